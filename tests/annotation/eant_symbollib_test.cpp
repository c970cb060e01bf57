// Symbol definitions and symbol libraries: slots, the default-symbol fallback, definitions made
// from groups, evaluation through base symbols, the stored form, library files on the symbol path
// with their safe rewrite, and the chain of loaded libraries with its fallback.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation_testing.h"
#include "ehfa.h"
#include "ellm.h"
#include "ordinary_user.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;

class SymbolDataTest : public ConversionTest {
protected:
  // Damage done through the file interface to the hierarchical file at a path.
  std::function<void(const std::string &)> ThroughFile(std::function<void(Ehfa_File *)> damage) {
    return [this, damage](const std::string &path) {
      ErrorSlot err;
      Ehfa_File *f = ehfa_FileOpen(path.c_str(), "r+b", toolkit_, &err);
      ASSERT_NE(nullptr, f) << Chain(err);
      damage(f);
      ehfa_FileClose(f, &err);
    };
  }
  // A line from (x0, y0) to (x1, y1) in the line style (a hairline unless given).
  Eant_Element *Line(double x0, double y0, double x1, double y1, int32_t lineStyle = 0) {
    ErrorSlot err;
    Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(1, nullptr);
    block->parts[0] = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    const double xy[] = {x0, y0, x1, y1};
    std::memcpy(block->parts[0]->origin, xy, sizeof xy);
    Eant_Element *line = eant_PolylineElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_NAME, "line",
                                                       EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                       EANT_ELEMKEY_LINESTYLE, lineStyle, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, line) << Chain(err);
    efga_CoordBlockDelete(block, nullptr);
    return line;
  }
  // A group named name of the diagonals of the box from (x0, y0) to (x1, y1).
  Eant_Element *Group(const char *name, double x0, double y0, double x1, double y1) {
    ErrorSlot err;
    Eant_Element *lines = static_cast<Eant_Element *>(ellm_Add(Line(x0, y0, x1, y1), ELLM_APPEND, Line(x0, y1, x1, y0)));
    Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_NAME, name,
                                                     EANT_ELEMKEY_CHILDREN, lines, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, group) << Chain(err);
    return group;
  }
  // A definition by name with elements (a group of two lines) or, with base, by reference only.
  static Eant_SymbolData *Definition(const char *name, const Eant_Style *base = nullptr, Eant_Element *elements = nullptr) {
    ErrorSlot err;
    Eant_SymbolData *made = eant_SymbolDataSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, name,
                                                     EANT_KEY_END);
    EXPECT_NE(nullptr, made) << Chain(err);
    if (base) made->baseSymbol = eant_StyleCopy(base, nullptr, &err);
    if (elements) eant_SymbolDataSetValues(nullptr, nullptr, made, &err, EANT_KEY_ELEMENTLIST, elements, EANT_KEY_END);
    EXPECT_FALSE(err) << Chain(err);
    return made;
  }
  // A library of the named definitions (null: an empty slot), each with a group of elements.
  Eant_SymbolLibrary *Library(std::initializer_list<const char *> names) {
    ErrorSlot err;
    Eant_SymbolLibrary *library = eant_SymbolLibraryCreate(&err);
    for (const char *name : names) {
      Eant_SymbolData *definition = nullptr;
      if (name) {
        Eant_Element *group = Group(name, -0.5, -0.5, 0.5, 0.5);
        definition = Definition(name, nullptr, group);
        eant_ElementListFree(&group);
      }
      edlm_Add(library->symbolDataList, &definition, &err);
    }
    EXPECT_FALSE(err) << Chain(err);
    return library;
  }
  static int32_t Slots(const Eant_SymbolLibrary *library) { return edlm_CountList(library->symbolDataList, nullptr); }
  static Eant_SymbolData *At(const Eant_SymbolLibrary *library, int32_t number) {
    return eant_SymbolDataLookupInList(library->symbolDataList, number, nullptr);
  }
  static std::string Name(const Eant_SymbolData *symbolData) {
    return symbolData && symbolData->symbolName.data ? symbolData->symbolName.data : "";
  }
  // The names of the slots, "-" for an empty one.
  static std::string Names(const Eant_SymbolLibrary *library) {
    std::string names;
    for (int32_t i = 0; i < Slots(library); ++i) names += (At(library, i) ? Name(At(library, i)) : "-") + " ";
    return names;
  }
  // The box of a definition's elements: x0, y0, x1, y1.
  std::vector<double> Box(const Eant_SymbolData *symbolData) {
    ErrorSlot err;
    Evec_Bbox *box = eant_SymbolDataGetBbox(toolkit_, nullptr, symbolData, conversion_, &err);
    EXPECT_NE(nullptr, box) << Chain(err);
    if (!box) return {};
    const auto *xy = reinterpret_cast<const double *>(box->origin);
    std::vector<double> corners{std::min(xy[0], xy[2]), std::min(xy[1], xy[3]), std::max(xy[0], xy[2]),
                                std::max(xy[1], xy[3])};
    evec_BboxDelete(box, nullptr);
    return corners;
  }
  // Writes the library alone into a new library file and returns the file's name.
  std::string WriteFile(const std::string &name, Eant_SymbolLibrary *library) {
    ErrorSlot err;
    const std::string file = Path(name);
    Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerNew(toolkit_, file.c_str(), library, &err);
    EXPECT_NE(nullptr, layer) << Chain(err);
    if (!layer) return file;
    eant_SymbolLibraryLayerWrite(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    layer->library = nullptr; // the caller's
    eant_SymbolLibraryLayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    return file;
  }
  std::string Children(const std::string &file, const char *path) {
    return taviron::annotation::testing::Children(file, path, toolkit_);
  }

};

using LibraryPtr = taviron::lower::Owned<Eant_SymbolLibrary, eant_SymbolLibraryFree>;

// Slots keep their numbers: a deleted definition leaves its slot empty for the next add, a use
// count keeps a definition through as many deletes, and only reference-only definitions met
// before an empty slot are shared by the duplicate test.
TEST_F(SymbolDataTest, SlotsKeepTheirNumbersAndFillTheFirstEmptyOne) {
  for (int32_t checkDups : {0, 1}) {
    SCOPED_TRACE(checkDups);
    ErrorSlot err;
    LibraryPtr library(Library({"a", "b", "c"}));
    eant_SymbolDataDeleteFromLibrary(2, library.get(), &err);
    EXPECT_EQ("a b - ", Names(library.get()));
    EXPECT_EQ(2, eant_SymbolDataAddToLibraryCheckDups(Definition("d"), library.get(), checkDups, &err));
    EXPECT_EQ("a b d ", Names(library.get())) << Chain(err);
  }
  {
    ErrorSlot err;
    LibraryPtr library(Library({"a", "b"}));
    At(library.get(), 1)->useCount = 3;
    const std::string left[] = {"a b ", "a b ", "a - "};
    for (const std::string &expected : left) {
      eant_SymbolDataDeleteFromLibrary(1, library.get(), &err);
      EXPECT_EQ(expected, Names(library.get())) << Chain(err);
    }
    eant_SymbolDataDeleteFromLibrary(1, library.get(), &err); // an empty slot is left alone
    EXPECT_EQ("a - ", Names(library.get())) << Chain(err);
    eant_SymbolDataDeleteFromLibrary(2, library.get(), &err);
    EXPECT_TRUE(Reported(err, "eant_SymbolDataDeleteFromLibrary", 2, nullptr)) << Chain(err);
  }
  Eant_Style *external = eant_StyleSetValues(nullptr, "other.slb", "x", 4, nullptr);
  const struct {
    int32_t checkDups;
    int32_t number;
    const char *names;
  } cases[] = {{1, 1, "a r "}, {0, 2, "a r r "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.checkDups);
    ErrorSlot err;
    LibraryPtr library(Library({"a"}));
    eant_SymbolDataAddToLibrary(Definition("r", external), library.get(), &err);
    EXPECT_EQ(c.number, eant_SymbolDataAddToLibraryCheckDups(Definition("r", external), library.get(), c.checkDups, &err));
    EXPECT_EQ(c.names, Names(library.get())) << Chain(err);
  }
  eant_StyleFree(&external);
  {
    // A local reference is already in the library; replacing a slot by what it holds changes nothing.
    ErrorSlot err;
    LibraryPtr library(Library({"a", "b"}));
    Eant_Style *local = eant_StyleSetValues(nullptr, nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(1, eant_SymbolDataAddToLibraryByStyle(local, library.get(), 1, &err));
    eant_StyleFree(&local);
    eant_SymbolDataReplaceInLibrary(At(library.get(), 1), 1, library.get(), &err);
    EXPECT_EQ("a b ", Names(library.get())) << Chain(err);
    eant_SymbolDataReplaceInLibrary(Definition("z"), 1, library.get(), &err);
    EXPECT_EQ("a z ", Names(library.get())) << Chain(err);
    Eant_SymbolData *stray = Definition("y");
    eant_SymbolDataReplaceInLibrary(stray, 2, library.get(), &err);
    EXPECT_TRUE(Reported(err, "eant_SymbolDataReplaceInLibrary", 4,
                         "Invalid input symbolDataNum.  Must be between 0 and 1"))
        << Chain(err);
    eant_SymbolDataFree(&stray);
    EXPECT_EQ(1, eant_SymbolDataLookupInLibraryByName(library.get(), "z", &err));
    EXPECT_EQ(-1, eant_SymbolDataLookupInLibraryByName(library.get(), "q", &err));
    EXPECT_TRUE(Reported(err, "eant_SymbolDataLookupInLibraryByName", 5, "Requested symbolData \"q\" not found"));
  }
}

// A missing number gives the library's default symbol: made on the first miss with its colour and
// line style, with one warning naming the library, and given again silently after.
TEST_F(SymbolDataTest, AMissingSymbolGivesTheDefaultWithOneWarning) {
  const struct {
    const char *fileNodeName;
    const char *named;
  } cases[] = {{nullptr, "\"Local\""}, {"marks.slb", "\"marks.slb\""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.named);
    ErrorSlot err;
    LibraryPtr library(Library({"a", "b", "c", "d", "e"}));
    if (c.fileNodeName) eant_CharStrCreate(c.fileNodeName, &library->fileNodeName, nullptr);
    library->styleLibrary = eant_StyleLibraryCreate(&err);
    CapturedOutput out;
    Eant_SymbolData *found = eant_SymbolDataLookupInLibrary(library.get(), 7, &err);
    ASSERT_NE(nullptr, found) << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_NE(std::string::npos, out.Err().find("has been deleted from symbol library " + std::string(c.named) +
                                                ".  Using default symbol."))
        << out.Err();
    EXPECT_EQ(6, Slots(library.get()));
    EXPECT_EQ(found, At(library.get(), 5));
    EXPECT_EQ("", Name(found));
    ASSERT_NE(nullptr, found->elementList);
    EXPECT_EQ(EANT_GROUP, found->elementList->elmType);
    EXPECT_STREQ("Crosshair", found->elementList->name.data);
    EXPECT_EQ(1, edlm_CountList(library->styleLibrary->colors, nullptr));
    EXPECT_EQ(1, edlm_CountList(library->styleLibrary->lineStyles, nullptr));
    out.Clear();
    EXPECT_EQ(found, eant_SymbolDataLookupInLibrary(library.get(), -1, &err));
    EXPECT_EQ("", out.Err());
    EXPECT_EQ(6, Slots(library.get()));
  }
  ErrorSlot err;
  LibraryPtr library(eant_SymbolLibraryCreateDefault(&err));
  ASSERT_NE(nullptr, library) << Chain(err);
  EXPECT_EQ("Crosshair symbol ", Names(library.get()));
  const std::vector<double> unit{-0.5, -0.5, 0.5, 0.5};
  EXPECT_EQ(unit, Box(At(library.get(), 0)));
}

// A group becomes a definition centred on the origin with its longer side 1; a group of no
// extent is refused rather than scaled to infinity.
TEST_F(SymbolDataTest, AGroupBecomesADefinitionOfUnitSize) {
  ErrorSlot err;
  Eant_Element *group = Group("roof", 8, 19, 12, 21); // 4 wide, 2 high, centred at (10, 20)
  Eant_SymbolData *made = eant_SymbolDataMakeFromGroup(group, conversion_, &err);
  ASSERT_NE(nullptr, made) << Chain(err);
  EXPECT_EQ("roof", Name(made));
  const std::vector<double> expected{-0.5, -0.25, 0.5, 0.25};
  const std::vector<double> box = Box(made);
  ASSERT_EQ(4u, box.size());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(expected[i], box[i], 1e-12) << i;
  eant_SymbolDataFree(&made);
  eant_ElementListFree(&group);

  Eant_Element *dot = Group("dot", 3, 3, 3, 3);
  EXPECT_EQ(nullptr, eant_SymbolDataMakeFromGroup(dot, conversion_, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolDataMakeFromGroup", 6, "Input group has no extent")) << Chain(err);
  Eant_Element *line = Line(0, 0, 1, 1);
  EXPECT_EQ(nullptr, eant_SymbolDataMakeFromGroup(line, conversion_, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolDataMakeFromGroup", 2, "Input element is not group")) << Chain(err);
  eant_ElementListFree(&dot);
  eant_ElementListFree(&line);

  LibraryPtr library(eant_SymbolLibraryCreate(&err));
  group = Group("roof", 8, 19, 12, 21);
  EXPECT_EQ(0, eant_SymbolDataMakeFromGroupAndAddToLibrary(library.get(), group, "house", conversion_, &err));
  EXPECT_EQ("house ", Names(library.get())) << Chain(err);
  // A null slot: the same work, and no report to take.
  EXPECT_EQ(1, eant_SymbolDataMakeFromGroupAndAddToLibrary(library.get(), group, "barn", conversion_, nullptr));
  EXPECT_EQ("house barn ", Names(library.get()));
  eant_ElementListFree(&group);
}

// Evaluation puts the base's elements before the definition's own; an external base is kept as it
// is unless followed; a base chain that comes back on itself is refused wherever it is followed.
TEST_F(SymbolDataTest, EvaluationFollowsBasesAndRefusesLoops) {
  ErrorSlot err;
  Eant_Element *b1 = Line(0, 0, 1, 0), *a1 = Line(0, 0, 0, 1);
  eant_CharStrCreate("b1", &b1->name, nullptr);
  eant_CharStrCreate("a1", &a1->name, nullptr);
  LibraryPtr library(eant_SymbolLibraryCreate(&err));
  eant_SymbolDataAddToLibrary(Definition("B", nullptr, b1), library.get(), &err);
  Eant_Style *toB = eant_StyleSetValues(nullptr, nullptr, nullptr, 0, nullptr);
  eant_SymbolDataAddToLibrary(Definition("A", toB, a1), library.get(), &err);
  Eant_SymbolData *evaluated = eant_SymbolDataEvaluate(toolkit_, library.get(), At(library.get(), 1), 0, &err);
  ASSERT_NE(nullptr, evaluated) << Chain(err);
  EXPECT_EQ(nullptr, evaluated->baseSymbol);
  ASSERT_NE(nullptr, evaluated->elementList);
  EXPECT_STREQ("b1", evaluated->elementList->name.data);
  ASSERT_NE(nullptr, evaluated->elementList->next);
  EXPECT_STREQ("a1", evaluated->elementList->next->name.data);
  eant_SymbolDataFree(&evaluated);

  Eant_Style *elsewhere = eant_StyleSetValues(nullptr, "elsewhere.slb", nullptr, 0, nullptr);
  Eant_SymbolData *external = Definition("A", elsewhere, a1);
  evaluated = eant_SymbolDataEvaluate(toolkit_, library.get(), external, 0, &err);
  ASSERT_NE(nullptr, evaluated) << Chain(err);
  EXPECT_EQ(1, eant_StyleCompare(elsewhere, evaluated->baseSymbol, nullptr));
  EXPECT_STREQ("a1", evaluated->elementList->name.data);
  EXPECT_EQ(nullptr, evaluated->elementList->next);
  eant_SymbolDataFree(&evaluated);
  eant_SymbolDataFree(&external);
  eant_StyleFree(&elsewhere);

  // B's base is A: A -> B -> A ...
  At(library.get(), 0)->baseSymbol = eant_StyleSetValues(nullptr, nullptr, nullptr, 1, nullptr);
  EXPECT_EQ(nullptr, eant_SymbolDataEvaluate(toolkit_, library.get(), At(library.get(), 1), 0, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolDataEvaluate", 4, "Base symbol chain loops")) << Chain(err);
  EXPECT_EQ(nullptr, eant_SymbolDataGetBbox(toolkit_, library.get(), At(library.get(), 1), conversion_, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolDataGetBbox", 3, "Base symbol chain loops")) << Chain(err);
  eant_SymbolDataRender(toolkit_, nullptr, library.get(), nullptr, At(library.get(), 1), nullptr, conversion_, nullptr,
                        &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolDataRender", 2, "Base symbol chain loops")) << Chain(err);
  eant_StyleFree(&toB);
  eant_ElementListFree(&a1);
  eant_ElementListFree(&b1);
}

// Stored: one node per live slot named by its number, empty slots kept by the count; a damaged
// library (a number outside the slots, a count out of bounds, a definition that cannot be read,
// one whose node's design name lost a bit) is refused and leaves a given library as it was.
TEST_F(SymbolDataTest, TheStoredFormKeepsNumbersAndRefusesDamage) {
  ErrorSlot err;
  LibraryPtr library(Library({"a", "b"}));
  eant_SymbolDataDeleteFromLibrary(0, library.get(), &err);
  eant_CharStrCreate("my marks", &library->description, nullptr);
  const std::string file = WriteFile("marks.slb", library.get());
  EXPECT_EQ("AnnotationVersion AnnotationVersionFlags SymbolData_2 ", Children(file, ":SymbolLibrary"));

  Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerOpen(toolkit_, file.c_str(), "r", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  EXPECT_EQ(nullptr, layer->file);
  EXPECT_EQ("- b ", Names(layer->library));
  EXPECT_STREQ("my marks", layer->library->description.data);
  EXPECT_EQ(0, layer->library->modified);
  ASSERT_NE(nullptr, At(layer->library, 1)->elementList);
  EXPECT_EQ(Box(At(library.get(), 1)), Box(At(layer->library, 1)));
  eant_SymbolLibraryLayerClose(layer, &err);

  // Damage, each into a copy of the file, then read into a given library.
  Eant_SymbolData *kept = Definition("kept");
  LibraryPtr given(eant_SymbolLibraryCreate(&err));
  eant_SymbolDataAddToLibrary(kept, given.get(), &err);
  const struct {
    const char *what;
    std::function<void(const std::string &)> damage; // of the file at the path
    int32_t code;
  } cases[] = {
      {"number", ThroughFile([](Ehfa_File *f) { ehfa_EntryWrite(f, ":SymbolLibrary:SymbolData_2", "SymbolData_3", nullptr, EHFA_OVERWRITE, nullptr); }), 17},
      {"huge count", ThroughFile([](Ehfa_File *f) {
         struct Stored4 {
           Eant_CharStr description;
           int32_t symbolDataCount;
           int32_t versionNumber;
         } s{{}, INT32_MAX, 4};
         ehfa_ObjectWrite(f, ":SymbolLibrary", nullptr, nullptr, EHFA_OVERWRITE, &s,
                          emif_FindDesignByName(f->dictionary, "SymbolLibrary_4_Eant", nullptr), nullptr);
       }), 13},
      {"negative count", ThroughFile([](Ehfa_File *f) {
         struct Stored4 {
           Eant_CharStr description;
           int32_t symbolDataCount;
           int32_t versionNumber;
         } s{{}, -5, 4};
         ehfa_ObjectWrite(f, ":SymbolLibrary", nullptr, nullptr, EHFA_OVERWRITE, &s,
                          emif_FindDesignByName(f->dictionary, "SymbolLibrary_4_Eant", nullptr), nullptr);
       }), 13},
      {"element list", ThroughFile([](Ehfa_File *f) {
         ehfa_EntrySeek(f, EHFA_PATH, ":SymbolLibrary:SymbolData_2:SymbolElementList", nullptr);
         while (ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, nullptr)) ehfa_EntryDelete(f, nullptr);
       }), 16},
      // One bit of the stored design name flipped ("SymbolData_Eant" becomes "SymbolData_Eanu"),
      // the record left as it was: the file's own bytes, below the file interface.
      {"design name", [](const std::string &path) {
         sqlite3 *db = nullptr;
         ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
         char *message = nullptr;
         EXPECT_EQ(sqlite3_exec(db, "UPDATE entry SET type = 'SymbolData_Eanu' WHERE name = 'SymbolData_2'", nullptr,
                                nullptr, &message),
                   SQLITE_OK)
             << (message ? message : "");
         EXPECT_EQ(sqlite3_changes(db), 1);
         sqlite3_free(message);
         sqlite3_close(db);
       }, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string damaged = Path(std::string("damaged_") + c.what + ".slb");
    std::filesystem::copy_file(file, damaged, std::filesystem::copy_options::overwrite_existing);
    c.damage(damaged);
    Ehfa_File *f = ehfa_FileOpen(damaged.c_str(), "r", toolkit_, &err);
    ASSERT_NE(nullptr, f) << Chain(err);
    Eant_FileIO io{f, 0, 0, 0, 0};
    EXPECT_EQ(nullptr, eant_SymbolLibraryRead(&io, ":SymbolLibrary", given.get(), &err));
    EXPECT_TRUE(Reported(err, "eant_SymbolLibraryReadWithOptions", c.code, nullptr)) << Chain(err);
    EXPECT_EQ("kept ", Names(given.get()));
    EXPECT_EQ(kept, At(given.get(), 0));
    ehfa_FileClose(f, nullptr);
  }
}

// A library holds as many slots as a read takes back, and no more is written: a library of one
// slot more is refused with the node written before left as it was, instead of being stored where
// no read would take it (a layer then opened without it, its symbols lost).
TEST_F(SymbolDataTest, NoMoreSlotsAreWrittenThanAReadTakesBack) {
  ErrorSlot err;
  Ehfa_File *file = ehfa_FileCreate(Path("marks.slb").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err);
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  LibraryPtr before(Library({"before"}));
  eant_SymbolLibraryWrite(&io, ":", "SymbolLibrary", before.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  // The largest library: empty slots, then one definition in the last slot.
  LibraryPtr largest(Library({}));
  for (int32_t i = 0; i < EANT_SYMBOLLIBRARY_MAX_SLOTS - 1; ++i) {
    Eant_SymbolData *empty = nullptr;
    edlm_Add(largest->symbolDataList, &empty, nullptr);
  }
  Eant_SymbolData *last = Definition("last");
  edlm_Add(largest->symbolDataList, &last, nullptr);
  ASSERT_EQ(EANT_SYMBOLLIBRARY_MAX_SLOTS, Slots(largest.get()));
  const auto read = [&](const std::string &node) {
    ehfa_EntrySeek(file, EHFA_PATH, ":", nullptr);
    return LibraryPtr(eant_SymbolLibraryRead(&io, (":" + node).c_str(), nullptr, &err));
  };
  eant_SymbolLibraryWrite(&io, ":", "Largest", largest.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  LibraryPtr back = read("Largest");
  ASSERT_NE(nullptr, back) << Chain(err);
  EXPECT_EQ(EANT_SYMBOLLIBRARY_MAX_SLOTS, Slots(back.get()));
  EXPECT_EQ("last", Name(At(back.get(), EANT_SYMBOLLIBRARY_MAX_SLOTS - 1)));
  // One slot more.
  Eant_SymbolData *beyond = Definition("beyond");
  edlm_Add(largest->symbolDataList, &beyond, nullptr);
  eant_SymbolLibraryWrite(&io, ":", "SymbolLibrary", largest.get(), &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryWriteWithOptions", 4, nullptr)) << Chain(err);
  err.Reset();
  back = read("SymbolLibrary");
  ASSERT_NE(nullptr, back) << Chain(err);
  EXPECT_EQ("before ", Names(back.get()));
  ehfa_FileClose(file, &err);
}

// Without NORIX_SYMBOL_PATH the default symbol library a new symbology names is found where the
// library keeps it (installed beside it; here, its build tree): its five symbols, nothing printed.
TEST_F(SymbolDataTest, TheDefaultSymbolLibraryIsFoundWithoutASearchPath) {
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", nullptr);
  taviron::testing::CapturedOutput out;
  int32_t number = 0;
  for (const char *name : {"circle", "crosshair", "rectangle with crosshair", "circle with crosshair", "diamond"}) {
    ErrorSlot err;
    EXPECT_EQ(number++, eant_SymbolDataGetNumberByName("misc.sml", name, &err)) << name << ": " << Chain(err);
  }
  EXPECT_EQ("", out.Err());
}

// A library file is found on the symbol path; a read-only layer lets its file go. Written alone in
// its file it is replaced whole through a new file; beside other nodes it is rewritten in place;
// a write that cannot be made leaves the old file and the layer as they were.
TEST_F(SymbolDataTest, LibraryFilesAreFoundOnThePathAndRewrittenSafely) {
  ErrorSlot err;
  LibraryPtr library(Library({"a", "b"}));
  const std::string file = WriteFile("marks.slb", library.get());
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());
  for (const char *mode : {"w", "a+"}) {
    EXPECT_EQ(nullptr, eant_SymbolLibraryLayerOpen(toolkit_, "marks.slb", mode, &err));
    EXPECT_TRUE(Reported(err, "eant_SymbolLibraryLayerOpen", 2, "Invalid input mode")) << mode;
  }
  Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerOpen(toolkit_, "marks.slb", "r+", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  ASSERT_NE(nullptr, layer->file);
  EXPECT_EQ("a b ", Names(layer->library));

  struct stat before {};
  ASSERT_EQ(0, stat(file.c_str(), &before));
  eant_SymbolDataAddToLibrary(Definition("c", nullptr, At(library.get(), 0)->elementList), layer->library, &err);
  eant_SymbolLibraryLayerWrite(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  struct stat after {};
  ASSERT_EQ(0, stat(file.c_str(), &after));
  EXPECT_NE(before.st_ino, after.st_ino);
  int entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(Dir())) entries += entry.is_regular_file();
  EXPECT_EQ(1, entries) << "a temporary file was left";

  // Beside an annotation layer: in place, nothing left under the old node's name.
  {
    Ehfa_File *f = ehfa_FileOpen(file.c_str(), "r+b", toolkit_, &err);
    ehfa_EntryWrite(f, ":", "Annotation", nullptr, EHFA_CHILD, &err);
    ehfa_FileClose(f, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  eant_SymbolLibraryLayerClose(layer, &err);
  layer = eant_SymbolLibraryLayerOpen(toolkit_, "marks.slb", "r+", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  EXPECT_EQ("a b c ", Names(layer->library));
  eant_SymbolDataDeleteFromLibrary(0, layer->library, &err);
  eant_SymbolLibraryLayerWrite(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("Annotation SymbolLibrary ", Children(file, ":"));
  eant_SymbolLibraryLayerClose(layer, &err);
  LibraryPtr read(eant_SymbolLibraryOpenAndRead(toolkit_, "marks.slb", &err));
  ASSERT_NE(nullptr, read) << Chain(err);
  EXPECT_EQ("- b c ", Names(read.get()));

  // Alone again, in a folder where no new file can be made (as an ordinary user: root may write
  // there anyway).
  const std::string single = WriteFile("single.slb", library.get());
  const std::string folder = Dir().string();
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&]() -> int {
        Eant_SymbolLibraryLayer *kept = eant_SymbolLibraryLayerOpen(toolkit_, "single.slb", "r+", nullptr);
        if (!kept) return 1;
        chmod(folder.c_str(), 0555);
        Eerr_ErrorReport *failure = nullptr;
        eant_SymbolLibraryLayerWrite(kept, &failure);
        chmod(folder.c_str(), 0755);
        if (!failure) return 2;
        eerr_DeleteErrorReportEx(&failure);
        if (!kept->file || !ehfa_EntryPeek(kept->file, EHFA_PATH_PEEK, ":SymbolLibrary", nullptr)) return 3;
        eant_SymbolLibraryLayerWrite(kept, &failure);
        if (failure) return 4;
        eant_SymbolLibraryLayerClose(kept, nullptr);
        return std::filesystem::exists(single) ? 0 : 5;
      },
      std::chrono::seconds(60), {folder, file, single});
  if (result == taviron::testing::kCannotDrop || result == taviron::testing::kUnreachable)
    GTEST_SKIP() << "no ordinary user can work in " << folder;
  EXPECT_EQ(0, result);
  int left = 0;
  for (const auto &entry : std::filesystem::directory_iterator(Dir())) left += entry.is_regular_file();
  EXPECT_EQ(2, left) << "a temporary file was left";
}

// A library written alone whose new file cannot take the old one's name (a folder now stands
// there) is not taken as written: it stays modified, and its layer's close tries the write again.
TEST_F(SymbolDataTest, AWriteThatCannotPutItsFileInPlaceKeepsTheLibraryModified) {
  ErrorSlot err;
  LibraryPtr library(Library({"a", "b"}));
  const std::string file = WriteFile("marks.slb", library.get());
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());
  Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerOpen(toolkit_, "marks.slb", "r+", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  eant_SymbolDataAddToLibrary(Definition("c", nullptr, At(library.get(), 0)->elementList), layer->library, &err);
  eant_SymbolLibrarySetModifiedFlag(layer->library, 1, &err);
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_TRUE(std::filesystem::remove(file));
  ASSERT_TRUE(std::filesystem::create_directories(file + "/kept"));
  eant_SymbolLibraryLayerWrite(layer, &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryLayerWrite", 11, "Error returned from eant_SymbolLibraryWriteWithOptions"))
      << Chain(err);
  EXPECT_EQ(1, layer->library->modified);
  eant_SymbolLibraryLayerClose(layer, &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryLayerClose", 3, "Error returned from eant_SymbolLibraryLayerWrite"))
      << Chain(err);
  std::filesystem::remove_all(file);
}

// A library rewritten in place beside nodes of the user's named like the name its old node steps
// aside under keeps them: the old node steps aside under a name none of them has.
TEST_F(SymbolDataTest, ARewriteInPlaceKeepsTheUsersNodesNamedLikeTheOldNode) {
  const std::vector<std::vector<const char *>> siblingSets = {{"OldSymbolLibrary"},
                                                              {"OldSymbolLibrary", "OldSymbolLibrary_1"}};
  int round = 0;
  for (const auto &siblings : siblingSets) {
    SCOPED_TRACE(siblings.size());
    ErrorSlot err;
    const std::string file = Path("beside" + std::to_string(round++) + ".slb");
    // The user's libraries come first, then the library that is rewritten.
    std::vector<std::string> nodes;
    for (const char *sibling : siblings) nodes.push_back(sibling);
    nodes.push_back("SymbolLibrary");
    for (const std::string &node : nodes) {
      LibraryPtr held(node == "SymbolLibrary" ? Library({"a", "b"}) : Library({"u", node.c_str()}));
      Eant_SymbolLibraryLayer *layer =
          eant_SymbolLibraryLayerNew(toolkit_, (file + "(:" + node + ")").c_str(), held.get(), &err);
      ASSERT_NE(nullptr, layer) << Chain(err);
      eant_SymbolLibraryLayerWrite(layer, &err);
      ASSERT_FALSE(err) << Chain(err);
      layer->library = nullptr; // the held one's
      eant_SymbolLibraryLayerClose(layer, &err);
    }
    const std::string before = Children(file, ":");

    Eant_SymbolLibraryLayer *layer =
        eant_SymbolLibraryLayerOpen(toolkit_, (file + "(:SymbolLibrary)").c_str(), "r+", &err);
    ASSERT_NE(nullptr, layer) << Chain(err);
    eant_SymbolDataAddToLibrary(Definition("c"), layer->library, &err);
    eant_SymbolLibraryLayerWrite(layer, &err);
    ASSERT_FALSE(err) << Chain(err);
    eant_SymbolLibraryLayerClose(layer, &err);
    EXPECT_EQ(before, Children(file, ":"));

    for (const std::string &node : nodes) {
      LibraryPtr read(eant_SymbolLibraryOpenAndRead(toolkit_, (file + "(:" + node + ")").c_str(), &err));
      ASSERT_NE(nullptr, read) << node << " " << Chain(err);
      EXPECT_EQ(node == "SymbolLibrary" ? std::string("a b c ") : "u " + node + " ", Names(read.get()));
    }
  }
}

// A reference names a library on the search path: an absolute name, which a reference read from
// a file could point at any file with, is refused and nothing is loaded; the same library named
// on the search path is found.
TEST_F(SymbolDataTest, AnAbsoluteLibraryReferenceIsRefused) {
  ErrorSlot err;
  LibraryPtr library(Library({"a", "b"}));
  const std::string file = WriteFile("marks.slb", library.get());
  taviron::testing::TempDir searched("taviron_eant_path");
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", searched.str().c_str());
  Eant_Style *reference = eant_StyleSetValues(nullptr, file.c_str(), nullptr, 1, nullptr);
  ASSERT_EQ('/', file[0]);
  CapturedOutput out;
  EXPECT_EQ(nullptr, eant_SymbolLibraryGetFromStyle(toolkit_, nullptr, reference, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryGetFromStyle", 3,
                       ("Symbol library reference " + file + " is not a name on the search path").c_str()))
      << Chain(err);
  EXPECT_EQ(nullptr, data_->symbolLibraryCache);
  eant_StyleFree(&reference);
  taviron::testing::ScopedEnv here("NORIX_SYMBOL_PATH", Dir().c_str());
  reference = eant_StyleSetValues(nullptr, "marks.slb", nullptr, 1, nullptr);
  EXPECT_NE(nullptr, eant_SymbolLibraryGetFromStyle(toolkit_, nullptr, reference, &err)) << Chain(err);
  eant_StyleFree(&reference);
  eant_SymbolLibraryDeleteByName(toolkit_, "marks.slb", &err);
}

// A reference with a ".." part climbs out of the folders of the search path as an absolute name
// reaches past them: a library beside the searched folder is not loaded through one, however the
// climb is written, and the name the report gives is the reference's.
TEST_F(SymbolDataTest, ALibraryReferenceClimbingOutOfTheSearchPathIsRefused) {
  ErrorSlot err;
  LibraryPtr library(Library({"a", "b"}));
  WriteFile("marks.slb", library.get());
  const std::string searched = Path("searched");
  std::filesystem::create_directories(searched + "/sub");
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", searched.c_str());
  CapturedOutput out;
  for (const char *name : {"../marks.slb", "sub/../../marks.slb", "./../marks.slb", "../marks.slb(:SymbolLibrary)"}) {
    SCOPED_TRACE(name);
    Eant_Style *reference = eant_StyleSetValues(nullptr, name, nullptr, 1, nullptr);
    EXPECT_EQ(nullptr, eant_SymbolLibraryGetFromStyle(toolkit_, nullptr, reference, &err));
    EXPECT_TRUE(Reported(err, "eant_SymbolLibraryGetFromStyle", 3,
                         ("Symbol library reference " + std::string(name) + " is not a name on the search path").c_str()))
        << Chain(err);
    EXPECT_EQ(nullptr, data_->symbolLibraryCache);
    eant_StyleFree(&reference);
  }
}

// The chain loads a library file once; a library that cannot be opened is warned of once and
// stands in as the one fallback library of the crosshair.
TEST_F(SymbolDataTest, TheChainLoadsOnceAndFallsBackOnce) {
  ErrorSlot err;
  LibraryPtr library(Library({"a", "b"}));
  WriteFile("marks.slb", library.get());
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());
  Eant_SymbolLibrary *loaded = eant_SymbolLibraryLookupByName(toolkit_, "marks.slb", &err);
  ASSERT_NE(nullptr, loaded) << Chain(err);
  EXPECT_EQ(loaded, eant_SymbolLibraryLookupByName(toolkit_, "marks.slb", &err));
  EXPECT_EQ(loaded, data_->symbolLibraryCache);
  EXPECT_EQ(1, eant_SymbolDataGetNumberByName("marks.slb", "b", &err)) << Chain(err);

  Eant_Style *reference = eant_StyleSetValues(nullptr, "marks.slb", nullptr, 1, nullptr);
  EXPECT_EQ(loaded, eant_SymbolLibraryGetFromStyle(toolkit_, nullptr, reference, &err));
  eant_StyleFree(&reference);

  CapturedOutput out;
  Eant_SymbolLibrary *fallback = eant_SymbolLibraryLookupByName(toolkit_, "missing.slb", &err);
  ASSERT_NE(nullptr, fallback) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_NE(std::string::npos, out.Err().find("Error opening symbol library \"missing.slb\""));
  out.Clear();
  EXPECT_EQ(fallback, eant_SymbolLibraryLookupByName(toolkit_, "missing.slb", &err));
  EXPECT_EQ("", out.Err());
  EXPECT_EQ(" ", Names(fallback));
  EXPECT_EQ(fallback, data_->fallbackSymbolLibrary);

  eant_SymbolLibraryDeleteByName(toolkit_, "marks.slb", &err);
  EXPECT_EQ(nullptr, data_->symbolLibraryCache) << Chain(err);
}

} // namespace

namespace {

// The pixels of every definition of the library drawn 40 pixels wide about (25, 25), as bytes.
std::vector<std::string> Drawn(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                           Eant_CoordSysConversion *conversion) {
  ErrorSlot err;
  _exfr_XForm *place = exfr_XFormCreateUsingCoeffs(40, 0, 25, 0, 40, 25, &err);
  std::vector<std::string> drawn;
  for (int32_t i = 0; i < edlm_CountList(library->symbolDataList, nullptr); ++i) {
    Canvas canvas(50, 50);
    const Eant_SymbolData *symbol = eant_SymbolDataLookupInLibrary(library, i, &err);
    eant_SymbolDataRender(toolkit, library->styleLibrary, library, nullptr, symbol, place, conversion,
                          canvas.drawing, &err);
    EXPECT_FALSE(err) << i << Chain(err);
    drawn.emplace_back(reinterpret_cast<const char *>(canvas.pixels.data()),
                       canvas.pixels.size() * sizeof(Eevg_Color));
  }
  exfr_XFormFree(&place, nullptr);
  return drawn;
}

// A definition made from a group draws the group's children in the group's order, the last child on
// top, as the group itself draws them: of two overlapping squares, the second covers the first.
TEST_F(SymbolDataTest, ASymbolMadeFromAGroupKeepsTheGroupsDrawingOrder) {
  ErrorSlot err;
  LibraryPtr library(eant_SymbolLibraryCreate(&err));
  library->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
  Eant_StyleLibrary *styles = library->styleLibrary;
  ASSERT_NE(nullptr, styles) << Chain(err);
  const auto fill = [&](int red, int blue) {
    Eant_Color *colour = eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, red, 0, blue, 0);
    const int32_t number = eant_ColorAddToLibrary(colour, styles, 0, &err);
    Eant_FillStyle *style = eant_FillStyleSetValues(toolkit_, styles, nullptr, &err, EANT_KEY_FILL, 1, number, 0);
    return eant_FillStyleAddToLibrary(style, styles, 0, &err);
  };
  const auto square = [&](double x0, double y0, double size, int32_t fillStyle) {
    Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, nullptr);
    const double xy[] = {x0, y0, x0 + size, y0, x0 + size, y0 + size, x0, y0 + size};
    std::memcpy(block->parts[0]->origin, xy, sizeof xy);
    Eant_Element *polygon = eant_PolygonElementSetValues(nullptr, nullptr, conversion_, &err,
                                                         EANT_ELEMKEY_POLYGONCOORDS, EANT_LOCAL, block,
                                                         EANT_ELEMKEY_FILLSTYLE, fillStyle, EANT_ELEMKEY_END);
    efga_CoordBlockDelete(block, nullptr);
    return polygon;
  };
  const int32_t red = fill(255, 0), blue = fill(0, 255);
  ASSERT_FALSE(err) << Chain(err);
  // Red from (0, 0) to (6, 6), blue over its upper right quarter from (3, 3) to (9, 9): the group is
  // 9 wide and becomes a definition of side 1 centred on the origin.
  Eant_Element *children = static_cast<Eant_Element *>(ellm_Add(square(0, 0, 6, red), ELLM_APPEND, square(3, 3, 6, blue)));
  Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_NAME, "pair",
                                                   EANT_ELEMKEY_CHILDREN, children, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, group) << Chain(err);
  // The group drawn by itself, 1 pixel a unit, moved to (10, 10).
  Canvas direct(50, 50);
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 10, 0, 1, 10, &err);
  eant_ElementListRender(toolkit_, styles, library.get(), nullptr, group, shift, conversion_, direct.drawing, &err);
  ASSERT_FALSE(err) << Chain(err);
  const int32_t number = eant_SymbolDataMakeFromGroupAndAddToLibrary(library.get(), group, "pair", conversion_, &err);
  ASSERT_GE(number, 0) << Chain(err);
  eant_ElementListFree(&group);
  // The definition drawn 36 pixels wide about (25, 25).
  Canvas symbol(50, 50);
  _exfr_XForm *place = exfr_XFormCreateUsingCoeffs(36, 0, 25, 0, 36, 25, &err);
  eant_SymbolDataRender(toolkit_, styles, library.get(), nullptr, eant_SymbolDataLookupInLibrary(library.get(), number, &err),
                        place, conversion_, symbol.drawing, &err);
  ASSERT_FALSE(err) << Chain(err);
  const auto colour = [](Canvas &canvas, int32_t x, int32_t y) {
    const Eevg_Color &c = canvas.At(x, y);
    return c.opacity == 0 ? std::string("none") : c.red == 255 && c.blue == 0 ? std::string("red")
                                                 : c.red == 0 && c.blue == 255 ? std::string("blue") : std::string("other");
  };
  // Where both squares lie, the second child; where only the first lies, the first.
  EXPECT_EQ("blue", colour(direct, 14, 14));   // group point (4, 4)
  EXPECT_EQ("red", colour(direct, 11, 11));    // (1, 1)
  EXPECT_EQ("blue", colour(symbol, 27, 27));   // definition point (0.06, 0.06): both squares
  EXPECT_EQ("red", colour(symbol, 12, 12));    // (-0.36, -0.36): the first only
  EXPECT_EQ("blue", colour(symbol, 38, 38));   // (0.36, 0.36): the second only
  exfr_XFormFree(&shift, nullptr);
  exfr_XFormFree(&place, nullptr);
}

// An annotation layer carries its own symbol library: a definition made from a group and one by
// reference to a library file come back slot by slot and draw the same pixels; the default styles
// file carries its symbol library the same way.
TEST_F(SymbolDataTest, ALayerKeepsItsSymbolLibrary) {
  ErrorSlot err;
  LibraryPtr marks(Library({"star"}));
  marks->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
  WriteFile("marks.slb", marks.get());
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());

  const std::string name = Path("roads.ovr") + "(:Roads)";
  Eant_Layer *layer = eant_LayerNew(toolkit_, nullptr, name.c_str(), nullptr, nullptr, &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  Eant_SymbolLibrary *own = layer->antInfo->symbolLib;
  ASSERT_NE(nullptr, own);
  Eant_Element *group = Group("roof", 8, 19, 12, 21);
  EXPECT_EQ(1, eant_SymbolDataMakeFromGroupAndAddToLibrary(own, group, "house", conversion_, &err)) << Chain(err);
  eant_ElementListFree(&group);
  Eant_Style *star = eant_StyleSetValues(nullptr, "marks.slb", "star", 0, nullptr);
  EXPECT_EQ(2, eant_SymbolDataAddToLocalLibrary(layer->antInfo, star, &err)) << Chain(err);
  eant_StyleFree(&star);
  const std::string names = Names(own);
  EXPECT_EQ("Crosshair symbol house  ", names);
  const auto before = Drawn(toolkit_, own, conversion_);
  layer->antInfo->modified = 1;
  eant_LayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err);

  layer = eant_LayerOpen(toolkit_, nullptr, name.c_str(), "r", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  Eant_SymbolLibrary *read = layer->antInfo->symbolLib;
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(names, Names(read));
  ASSERT_NE(nullptr, At(read, 2)->baseSymbol);
  EXPECT_STREQ("marks.slb", At(read, 2)->baseSymbol->fileNodeName.data);
  EXPECT_EQ(before, Drawn(toolkit_, read, conversion_));
  EXPECT_NE(std::string(before[1].size(), '\0'), before[1]) << "the group-made symbol draws nothing";

  // The default styles file.
  const std::string styles = Path("antstyles.ads");
  eant_DefaultStylesWrite(layer->antInfo, styles.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_NE(std::string::npos, Children(styles, ":").find("SymbolLibrary"));
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit_, &err);
  ASSERT_NE(nullptr, info) << Chain(err);
  eant_DefaultStylesRead(info, styles.c_str(), &err);
  ASSERT_NE(nullptr, info->symbolLib);
  EXPECT_EQ(names, Names(info->symbolLib));
  EXPECT_EQ(before, Drawn(toolkit_, info->symbolLib, conversion_));
  eant_AnnotationInfoFree(&info);
  eant_LayerClose(layer, &err);
}

// A test element standing for a symbol element: its value is the number of a definition of its
// library, and a copy into another library takes that definition along.
void CopyNestedSymbol(Eant_Element *element, Eant_SymbolLibrary *from, Eant_SymbolLibrary *to,
                      Eerr_ErrorReport **err) {
  TestRecord &record = TestType::Record(element);
  const int32_t number = eant_SymbolDataCopyBetweenLibs(record.value, from, to, err);
  if (number >= 0) record.value = number;
}
const Eant_ElementFunctions &NestingFunctions() {
  static const Eant_ElementFunctions table = [] {
    Eant_ElementFunctions t = TestType::Table();
    t.copySymbolData = &CopyNestedSymbol;
    return t;
  }();
  return table;
}

// Definitions that draw in a style of their own library and hold a nested symbol, and one by
// reference to a library file; copies and replacements take what they use along.
class SymbolCopyTest : public SymbolDataTest {
protected:
  void SetUp() override {
    SymbolDataTest::SetUp();
    ErrorSlot err;
    LibraryPtr marks(Library({"star"}));
    marks->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
    WriteFile("marks.slb", marks.get());
    path_ = std::make_unique<taviron::testing::ScopedEnv>("NORIX_SYMBOL_PATH", Dir().c_str());

    // "inner" and "outer" in a wide red line of the source's own, "outer" holding "inner".
    source_ = eant_SymbolLibraryCreate(&err);
    source_->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
    const int32_t red = eant_ColorAddToLibrary(
        eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, 255, 0, 0, EANT_KEY_END),
        source_->styleLibrary, 0, &err);
    const int32_t wide = eant_LineStyleAddToLibrary(
        eant_LineStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLEUNITS, 4, "points", EANT_KEY_OVERLINE, 0,
                                3.0, red, EANT_KEY_END),
        source_->styleLibrary, 0, &err);
    ASSERT_GT(wide, 0) << Chain(err);
    Eant_Element *innerLine = Line(-0.5, -0.5, 0.5, 0.5, wide);
    eant_SymbolDataAddToLibrary(Definition("inner", nullptr, innerLine), source_, &err);
    Eant_Element *nested = NewTestElement(0);
    nested->functions = &NestingFunctions();
    Eant_Element *outer = static_cast<Eant_Element *>(ellm_Add(Line(-0.5, 0.5, 0.5, -0.5, wide), ELLM_APPEND, nested));
    eant_SymbolDataAddToLibrary(Definition("outer", nullptr, outer), source_, &err);
    Eant_Style *star = eant_StyleSetValues(nullptr, "marks.slb", "star", 0, nullptr);
    eant_SymbolDataAddToLibrary(Definition("ref", star), source_, &err);
    eant_StyleFree(&star);
    eant_ElementListFree(&innerLine);
    eant_ElementListFree(&outer);
    ASSERT_EQ("inner outer ref ", Names(source_)) << Chain(err);
  }
  void TearDown() override {
    eant_SymbolLibraryFree(&source_);
    path_.reset();
    SymbolDataTest::TearDown();
  }
  // The number held by the nested-symbol element of a definition (-1: none).
  static int32_t Nested(const Eant_SymbolData *symbolData) {
    for (Eant_Element *e = symbolData ? symbolData->elementList : nullptr; e; e = e->next)
      if (e->functions == &NestingFunctions()) return TestType::Record(e).value;
    return -1;
  }

  Eant_SymbolLibrary *source_ = nullptr;
  std::unique_ptr<taviron::testing::ScopedEnv> path_;
};

TEST_F(SymbolCopyTest, CopiesTakeTheStylesAndSymbolsTheyUse) {
  const auto drawn = Drawn(toolkit_, source_, conversion_);
  Eant_SymbolLibrary *source = source_;
  const struct {
    const char *what;
    std::function<int32_t(Eant_SymbolLibrary *, Eerr_ErrorReport **)> copy;
    int32_t number;     // where the copy lands
    const char *names;  // the target's slots after
    int32_t nested;     // the number its nested symbol holds there
    const char *base;   // the file its base reference names ("" local, null none)
    int32_t drawnAs;    // the source slot it draws like
  } cases[] = {
      {"nested first", [&](Eant_SymbolLibrary *t, Eerr_ErrorReport **e) { return eant_SymbolDataCopyBetweenLibs(1, source, t, e); },
       1, "inner outer ", 0, nullptr, 1},
      {"external kept", [&](Eant_SymbolLibrary *t, Eerr_ErrorReport **e) { return eant_SymbolDataCopyBetweenLibraries(2, source, t, 0, e); },
       0, "ref ", -1, "marks.slb", 2},
      {"external followed", [&](Eant_SymbolLibrary *t, Eerr_ErrorReport **e) {
         return eant_SymbolDataCopyBetweenLibrariesExternal(2, source, t, 1, 1, e);
       }, 1, "star ref ", -1, "", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    LibraryPtr target(eant_SymbolLibraryCreate(&err));
    EXPECT_EQ(c.number, c.copy(target.get(), &err)) << Chain(err);
    EXPECT_EQ(c.names, Names(target.get()));
    const Eant_SymbolData *copied = At(target.get(), c.number);
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(c.nested, Nested(copied));
    if (!c.base) {
      EXPECT_EQ(nullptr, copied->baseSymbol);
    } else {
      ASSERT_NE(nullptr, copied->baseSymbol);
      EXPECT_EQ(c.base, std::string(copied->baseSymbol->fileNodeName.data ? copied->baseSymbol->fileNodeName.data : ""));
    }
    for (Eant_Element *e = copied->elementList; e; e = e->next) EXPECT_EQ(target.get(), e->symbolLibrary);
    EXPECT_EQ(drawn[c.drawnAs], Drawn(toolkit_, target.get(), conversion_)[c.number]) << "drawn differently";
  }

  // Only reference-only definitions are shared by the duplicate test.
  const struct {
    int32_t number, checkDups;
    const char *names;
  } twice[] = {{2, 1, "ref "}, {2, 0, "ref ref "}, {0, 1, "inner inner "}};
  for (const auto &c : twice) {
    SCOPED_TRACE(c.checkDups);
    ErrorSlot err;
    LibraryPtr target(eant_SymbolLibraryCreate(&err));
    for (int n = 0; n < 2; ++n) eant_SymbolDataCopyBetweenLibraries(c.number, source_, target.get(), c.checkDups, &err);
    EXPECT_EQ(c.names, Names(target.get())) << Chain(err);
  }

  // A replacement takes the slot it is given; its nested symbol comes after the last slot.
  ErrorSlot err;
  LibraryPtr target(Library({"x", "y"}));
  eant_SymbolDataReplaceBetweenLibraries(1, source_, 0, target.get(), &err);
  EXPECT_EQ("outer y inner ", Names(target.get())) << Chain(err);
  EXPECT_EQ(2, Nested(At(target.get(), 0)));
  EXPECT_EQ(drawn[1], Drawn(toolkit_, target.get(), conversion_)[0]) << "drawn differently";
  eant_SymbolDataReplaceBetweenLibraries(2, source_, 5, target.get(), &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolDataReplaceBetweenLibraries", 5, nullptr)) << Chain(err);
  EXPECT_EQ("outer y inner ", Names(target.get()));
  EXPECT_EQ(-1, eant_SymbolDataCopyBetweenLibs(0, source_, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolDataCopyBetweenLibrariesExternal", 1, "Invalid input symbol library"));
}

// A copy that runs out of memory at any step reports it and adds nothing to the target.
TEST_F(SymbolCopyTest, ACopyOutOfMemoryLeavesNothingBehind) {
  eant_SymbolLibraryLookupByName(toolkit_, "marks.slb", nullptr); // loaded once for the process
  Eant_SymbolLibrary *target = nullptr;
  taviron::testing::SweepOptions options;
  options.prepare = [&] { target = eant_SymbolLibraryCreate(nullptr); };
  options.finish = [&] { eant_SymbolLibraryFree(&target); };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        const int32_t number = eant_SymbolDataCopyBetweenLibrariesExternal(1, source_, target, 1, 1, e);
        if (*e) EXPECT_EQ(-1, number);
        else EXPECT_EQ("inner outer ", Names(target));
        return number >= 0;
      },
      options);
}

int32_t SmartWhenOdd(Eant_Element *element, Eerr_ErrorReport **) { return TestType::Record(element).value % 2; }

// Database fields are found in a definition's own elements and through its bases, local or in a
// library file; the default symbol has none.
TEST_F(SymbolDataTest, SmartDataIsFoundThroughBases) {
  TestElementType text(EANT_TEXT, &SmartWhenOdd);
  ErrorSlot err;
  Eant_Element *smart = NewTestElement(1, nullptr, EANT_TEXT), *plain = NewTestElement(2, nullptr, EANT_TEXT);
  LibraryPtr fields(eant_SymbolLibraryCreate(&err));
  eant_SymbolDataAddToLibrary(Definition("smart", nullptr, smart), fields.get(), &err);
  WriteFile("fields.slb", fields.get());
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());

  LibraryPtr library(eant_SymbolLibraryCreate(&err));
  Eant_Style *external = eant_StyleSetValues(nullptr, "fields.slb", "smart", 0, nullptr);
  Eant_Style *local = eant_StyleSetValues(nullptr, nullptr, nullptr, 1, nullptr);
  eant_SymbolDataAddToLibrary(Definition("plain", nullptr, plain), library.get(), &err);
  eant_SymbolDataAddToLibrary(Definition("smart", nullptr, smart), library.get(), &err);
  eant_SymbolDataAddToLibrary(Definition("external", external, plain), library.get(), &err);
  eant_SymbolDataAddToLibrary(Definition("local", local, plain), library.get(), &err);
  eant_StyleFree(&external);
  eant_StyleFree(&local);
  eant_ElementListFree(&smart);
  eant_ElementListFree(&plain);
  const struct {
    int32_t number, smart;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {9, 0}};
  CapturedOutput out; // the default symbol's warning
  for (const auto &c : cases) {
    EXPECT_EQ(c.smart, eant_SymbolDataCheckForSmartData(c.number, library.get(), &err)) << c.number << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
  }
  EXPECT_EQ(0, eant_SymbolDataCheckForSmartData(0, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolDataCheckForSmartData", 1, nullptr)) << Chain(err);
}

// A coordinate hits a definition on its base's elements or its own; a base chain that loops is
// refused.
TEST_F(SymbolDataTest, ACoordinateHitsTheBaseOrTheOwnElements) {
  ErrorSlot err;
  Eant_Element *across = Line(-0.5, 0, 0.5, 0), *up = Line(0, -0.5, 0, 0.5);
  LibraryPtr library(eant_SymbolLibraryCreate(&err));
  library->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
  Eant_StyleLibrary *styles = library->styleLibrary;
  eant_SymbolDataAddToLibrary(Definition("B", nullptr, across), library.get(), &err);
  Eant_Style *toB = eant_StyleSetValues(nullptr, nullptr, nullptr, 0, nullptr);
  eant_SymbolDataAddToLibrary(Definition("A", toB, up), library.get(), &err);
  eant_StyleFree(&toB);
  eant_ElementListFree(&across);
  eant_ElementListFree(&up);
  const struct {
    double x, y;
    int32_t hit;
  } cases[] = {{0.25, 0, 1}, {0, 0.25, 1}, {3, 3, 0}};
  for (const auto &c : cases) {
    Egda_BaseData *at = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    const double xy[] = {c.x, c.y};
    std::memcpy(at->origin, xy, sizeof xy);
    EXPECT_EQ(c.hit, eant_CoordInSymbolData(toolkit_, styles, library.get(), nullptr, At(library.get(), 1), nullptr,
                                            conversion_, at, &err))
        << c.x << ", " << c.y << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    if (c.hit == 0) {
      At(library.get(), 0)->baseSymbol = eant_StyleSetValues(nullptr, nullptr, nullptr, 1, nullptr); // B -> A -> B
      EXPECT_EQ(0, eant_CoordInSymbolData(toolkit_, styles, library.get(), nullptr, At(library.get(), 1), nullptr,
                                          conversion_, at, &err));
      EXPECT_TRUE(Reported(err, "eant_CoordInSymbolData", 2, "Base symbol chain loops")) << Chain(err);
      eant_StyleFree(&At(library.get(), 0)->baseSymbol);
    }
    egda_BaseDataDelete(at, nullptr);
  }
  EXPECT_EQ(0, eant_CoordInSymbolData(toolkit_, nullptr, library.get(), nullptr, nullptr, nullptr, conversion_,
                                      nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_CoordInSymbolData", 1, "Invalid input symbolData"));
}

// The prints show each definition's set texts, its base and its elements, and the library's live
// slots only.
TEST_F(SymbolDataTest, PrintsShowWhatIsSet) {
  ErrorSlot err;
  LibraryPtr library(Library({"a", nullptr}));
  Eant_Style *star = eant_StyleSetValues(nullptr, "marks.slb", "star", 4, nullptr);
  Eant_SymbolData *ref = Definition("r", star);
  eant_StyleFree(&star);
  eant_SymbolDataSetValues(nullptr, nullptr, ref, &err, EANT_KEY_DESCRIPTION, "d", EANT_KEY_END);
  ref->useCount = 3;
  eant_SymbolDataAddToLibrary(ref, library.get(), &err);
  eant_CharStrCreate("marks.slb", &library->fileNodeName, nullptr);
  eant_CharStrCreate("my marks", &library->description, nullptr);
  library->modified = 1;

  CapturedOutput out;
  eant_SymbolDataPrint(ref, &err);
  EXPECT_EQ(0u, out.Out().find("SymbolData:\n   useCount - 3\n   symbolName - r\n   description - d\n")) << out.Out();
  EXPECT_NE(std::string::npos, out.Out().find("marks.slb")) << "the base is not printed: " << out.Out();
  out.Clear();
  Eant_SymbolData *nameless = Definition(nullptr, nullptr, At(library.get(), 0)->elementList);
  eant_SymbolDataPrint(nameless, &err);
  EXPECT_EQ(0u, out.Out().find("SymbolData:\n   useCount - 0\n")) << out.Out();
  EXPECT_EQ(std::string::npos, out.Out().find("   symbolName - ")) << out.Out();
  EXPECT_EQ(std::string::npos, out.Out().find("   description - ")) << out.Out();
  EXPECT_NE(std::string::npos, out.Out().find("name - a\n")) << "the elements are not printed: " << out.Out();
  eant_SymbolDataFree(&nameless);
  out.Clear();
  eant_SymbolLibraryListPrint(library.get(), &err);
  EXPECT_FALSE(err) << Chain(err);
  const std::string &printed = out.Out();
  EXPECT_EQ(0u, printed.find("Symbol Library:\n    modified - true\n    fileNodeName - marks.slb\n"
                             "    description - my marks\nSymbolData:\n"))
      << printed;
  int definitions = 0;
  for (std::size_t at = printed.find("SymbolData:"); at != std::string::npos; at = printed.find("SymbolData:", at + 1))
    ++definitions;
  EXPECT_EQ(2, definitions) << printed;
  EXPECT_NE(std::string::npos, printed.find("symbolName - r")) << printed;

  eant_SymbolDataPrint(nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolDataPrint", 1, "Invalid input symbolData"));
  eant_SymbolLibraryListPrint(nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryListPrint", 1, "Invalid input symbolLibrary"));
}

// The named lists: one reference per named definition, carrying the library's name.
TEST_F(SymbolDataTest, NamedListsReferToTheNamedDefinitions) {
  ErrorSlot err;
  LibraryPtr marks(Library({"a", nullptr, "c"}));
  Eant_SymbolData *nameless = Definition(nullptr, nullptr, At(marks.get(), 0)->elementList);
  eant_SymbolDataAddToLibrary(nameless, marks.get(), &err);
  WriteFile("marks.slb", marks.get());
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit_, &err);
  ASSERT_NE(nullptr, info) << Chain(err);
  eant_SymbolLibraryFree(&info->symbolLib);
  info->symbolLib = Library({nullptr, "x"});

  auto listed = [](Edlm_List *list) {
    std::string text;
    for (int32_t i = 0; i < edlm_CountList(list, nullptr); ++i) {
      auto *style = static_cast<Eant_Style *>(edlm_GetAddr(list, i, nullptr));
      text += std::string(style->fileNodeName.data ? style->fileNodeName.data : "") + "/" +
              (style->name.data ? style->name.data : "") + "/" + std::to_string(style->number) + " ";
      eant_StyleFreeContents(style);
    }
    edlm_FreeList(list);
    return text;
  };
  EXPECT_EQ("marks.slb/a/0 marks.slb/c/2 ", listed(eant_SymbolDataGetNamedFromLibrary(info, "marks.slb", &err)))
      << Chain(err);
  EXPECT_EQ("/x/1 ", listed(eant_SymbolDataGetNamedFromLibrary(info, nullptr, &err))) << Chain(err);
  EXPECT_EQ("f/a/0 f/c/2 ", listed(eant_SymbolDataGetNamedFromList(marks->symbolDataList, "f", &err))) << Chain(err);
  LibraryPtr empty(eant_SymbolLibraryCreate(&err));
  EXPECT_EQ(nullptr, eant_SymbolDataGetNamedFromList(empty->symbolDataList, "f", &err));
  EXPECT_EQ(nullptr, eant_SymbolDataGetNamedFromList(nullptr, "f", &err));
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(nullptr, eant_SymbolDataGetNamedFromLibrary(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolDataGetNamedFromLibrary", 1, nullptr));
  eant_AnnotationInfoFree(&info);
}

// A library layer is refused where it cannot be made or found, and a refused new one leaves no
// file behind; an overwritable one takes the node that is there.
TEST_F(SymbolDataTest, LibraryLayersAreRefusedWhereTheyCannotBe) {
  ErrorSlot err;
  LibraryPtr library(Library({"a"}));
  const std::string file = WriteFile("marks.slb", library.get());
  const std::string fresh = Path("fresh.slb");
  const struct {
    std::string name;
    int32_t overwrite;
    int32_t code;
    const char *message; // null: the layer is made
  } made[] = {
      {file, 0, 6, "SymbolLibrary already exists"},
      {file + ":Missing:Library", 0, 7, "Error returned from ehfa_EntrySeek for parent"},
      {fresh + ":a:b", 0, 8, "Nodepath is not valid for new file"},
      {file + "(:a,:b)", 0, 3, "Input fileNodeName is not single node"},
      {file, 1, 0, nullptr},
  };
  for (const auto &c : made) {
    SCOPED_TRACE(c.name);
    Eant_SymbolLibraryLayer *layer =
        c.overwrite ? eant_SymbolLibraryLayerNewOverwritable(toolkit_, c.name.c_str(), nullptr, 1, &err)
                    : eant_SymbolLibraryLayerNew(toolkit_, c.name.c_str(), nullptr, &err);
    if (c.message) {
      EXPECT_EQ(nullptr, layer);
      EXPECT_TRUE(Reported(err, "eant_SymbolLibraryLayerNewOverwritable", c.code, c.message)) << Chain(err);
      continue;
    }
    ASSERT_NE(nullptr, layer) << Chain(err);
    eant_SymbolLibraryLayerWrite(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    eant_SymbolLibraryLayerClose(layer, &err);
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // Out of memory, a new file made for the layer goes again.
  Eant_SymbolLibraryLayer *layer = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        layer = eant_SymbolLibraryLayerNew(toolkit_, fresh.c_str(), nullptr, e);
        if (!layer) {
          EXPECT_FALSE(std::filesystem::exists(fresh)) << Chain(*e);
        }
        return layer != nullptr;
      },
      [&] {
        eant_SymbolLibraryLayerClose(layer, nullptr);
        std::filesystem::remove(fresh);
      });
  LibraryPtr read(eant_SymbolLibraryOpenAndRead(toolkit_, file.c_str(), &err));
  ASSERT_NE(nullptr, read) << Chain(err);
  EXPECT_EQ("", Names(read.get())) << "the overwritten node is not the new library's";

  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());
  const struct {
    const char *name;
    int32_t code;
    const char *message;
  } opened[] = {
      {nullptr, 1, "Invalid input file nodename"},
      {"marks.slb(:a,:b)", 4, "Input fileNodeName is not single node"},
      {"missing.slb", 6, "Error returned from ehfa_SearchListFileOpen.  Unable to open missing.slb"},
  };
  for (const auto &c : opened) {
    SCOPED_TRACE(c.name ? c.name : "null");
    EXPECT_EQ(nullptr, eant_SymbolLibraryLayerOpen(toolkit_, c.name, "r", &err));
    EXPECT_TRUE(Reported(err, "eant_SymbolLibraryLayerOpen", c.code, c.message)) << Chain(err);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("missing.slb")));
}

// A file that cannot be put in place when its layer closes: the close reports it, and a null slot
// takes no report (nor a crash).
TEST_F(SymbolDataTest, AFailedCloseIsReportedAndANullSlotTakesNone) {
  LibraryPtr library(Library({"a"}));
  const std::string file = WriteFile("marks.slb", library.get());
  for (const bool slot : {true, false}) {
    SCOPED_TRACE(slot ? "a slot" : "a null slot");
    ErrorSlot err;
    Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerCreate(&err);
    ASSERT_NE(nullptr, layer) << Chain(err);
    // A file made over an existing one takes its name when it is closed; a folder holding a file
    // stands at the name by then.
    layer->file = ehfa_FileCreate(file.c_str(), toolkit_, &err);
    ASSERT_NE(nullptr, layer->file) << Chain(err);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    taviron::testing::WriteText(file + "/kept", "x");
    eant_SymbolLibraryLayerClose(layer, slot ? &err : nullptr);
    if (slot) {
      EXPECT_TRUE(Reported(err, "eant_SymbolLibraryLayerClose", 4, "Error returned from ehfa_FileClose"))
          << Chain(err);
    }
    std::filesystem::remove_all(file);
    WriteFile("marks.slb", library.get());
  }
}

// A library stored before descriptions (versions 0 to 3) reads with an empty description and its
// definitions at their numbers.
TEST_F(SymbolDataTest, AnOlderLibraryReadsWithAnEmptyDescription) {
  ErrorSlot err;
  LibraryPtr library(Library({nullptr, "b"}));
  eant_CharStrCreate("not stored then", &library->description, nullptr);
  const std::string file = WriteFile("old.slb", library.get());
  for (int32_t version : {3, 0}) {
    SCOPED_TRACE(version);
    Ehfa_File *f = ehfa_FileOpen(file.c_str(), "r+b", toolkit_, &err);
    ASSERT_NE(nullptr, f) << Chain(err);
    struct {
      int32_t symbolDataCount;
      int32_t versionNumber;
    } stored{2, version};
    ehfa_ObjectWrite(f, ":SymbolLibrary", nullptr, "SymbolLibrary_Eant", EHFA_OVERWRITE, &stored,
                     emif_FindDesignByName(data_->dictionary, "SymbolLibrary_Eant", nullptr), &err);
    ASSERT_FALSE(err) << Chain(err);
    Eant_FileIO io{f, 0, 0, 0, 0};
    if (version == 0) {
      ASSERT_NE(nullptr, ehfa_EntrySeek(f, EHFA_PATH, ":SymbolLibrary:AnnotationVersion", &err));
      ehfa_EntryDelete(f, &err);
    } else {
      ASSERT_NE(nullptr, ehfa_ObjectWrite(f, ":SymbolLibrary:AnnotationVersion", nullptr, nullptr, EHFA_OVERWRITE,
                                          &version, emif_FindDesignByName(data_->dictionary, "AnnotationVersion_Eant",
                                                                          nullptr),
                                          &err))
          << Chain(err);
    }
    ehfa_FileClose(f, &err);
    ASSERT_FALSE(err) << Chain(err);
    f = ehfa_FileOpen(file.c_str(), "r", toolkit_, &err);
    io = {f, 0, 0, 0, 0};
    LibraryPtr read(eant_SymbolLibraryRead(&io, ":SymbolLibrary", nullptr, &err));
    ASSERT_NE(nullptr, read) << Chain(err);
    EXPECT_EQ(version, io.annotationVersion);
    EXPECT_EQ(nullptr, read->description.data);
    EXPECT_EQ("- b ", Names(read.get()));
    EXPECT_EQ(Box(At(library.get(), 1)), Box(At(read.get(), 1)));
    ehfa_FileClose(f, nullptr);
  }
}

// Writing a library layer and reading a library that run out of memory at any step report it: a
// failed write leaves the file as it was and the layer usable (alone in its file or beside an
// annotation layer), a failed read leaves a given library as it was.
TEST_F(SymbolDataTest, WritesAndReadsOutOfMemoryLoseNothing) {
  ErrorSlot err;
  LibraryPtr before(Library({"a"}));
  LibraryPtr library(Library({"a", nullptr, "c"}));
  library->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
  Eant_Style *external = eant_StyleSetValues(nullptr, "marks.slb", "star", 3, nullptr);
  eant_SymbolDataAddToLibrary(Definition("r", external), library.get(), &err);
  eant_StyleFree(&external);
  const int32_t styles = edlm_CountList(library->styleLibrary->lineStyles, nullptr);
  auto files = [&] {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(Dir())) count += entry.is_regular_file();
    return count;
  };

  for (bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside an annotation layer" : "alone");
    const std::string file = WriteFile(beside ? "beside.slb" : "alone.slb", before.get());
    if (beside) {
      Ehfa_File *f = ehfa_FileOpen(file.c_str(), "r+b", toolkit_, &err);
      ehfa_EntryWrite(f, ":", "Annotation", nullptr, EHFA_CHILD, &err);
      ehfa_FileClose(f, &err);
      ASSERT_FALSE(err) << Chain(err);
    }
    const int filesBefore = files();
    Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerOpen(toolkit_, file.c_str(), "r+", &err);
    ASSERT_NE(nullptr, layer) << Chain(err);
    // Each run writes the library the file does not hold.
    auto storedNames = [&] {
      LibraryPtr stored(eant_SymbolLibraryOpenAndRead(toolkit_, file.c_str(), nullptr));
      return stored ? Names(stored.get()) : "?";
    };
    Eant_SymbolLibrary *opened = layer->library;
    std::string storedBefore;
    taviron::testing::SweepOptions options;
    options.steadyHeap = false; // the file's dictionary grows by the designs written
    options.prepare = [&] {
      storedBefore = storedNames();
      layer->library = storedBefore == Names(library.get()) ? before.get() : library.get();
    };
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **e) {
          eant_SymbolLibraryLayerWrite(layer, e);
          if (!*e) return true;
          EXPECT_EQ(storedBefore, storedNames()) << Chain(*e);
          EXPECT_TRUE(layer->file && ehfa_EntryPeek(layer->file, EHFA_PATH_PEEK, ":SymbolLibrary", nullptr))
              << Chain(*e);
          EXPECT_EQ(filesBefore, files()) << Chain(*e);
          return false;
        },
        options);
    EXPECT_NE(storedBefore, storedNames());
    layer->library = opened;
    eant_SymbolLibraryLayerClose(layer, &err);
  }

  Ehfa_File *f = nullptr;
  Eant_FileIO io{};
  taviron::testing::SweepOptions options;
  options.finish = [&] { ehfa_FileClose(f, nullptr); };
  WriteFile("full.slb", library.get());
  const std::string full = Path("full.slb");
  LibraryPtr given(Library({"kept"}));
  options.prepare = [&] {
    f = ehfa_FileOpen(full.c_str(), "r", toolkit_, nullptr);
    io = {f, 0, 0, 0, 0};
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        Eant_SymbolLibrary *read = eant_SymbolLibraryRead(&io, ":SymbolLibrary", given.get(), e);
        if (*e) {
          EXPECT_EQ(nullptr, read);
          EXPECT_EQ("kept ", Names(given.get())) << Chain(*e);
          EXPECT_EQ(nullptr, given->styleLibrary) << Chain(*e);
          return false;
        }
        EXPECT_EQ("a r c ", Names(given.get()));
        EXPECT_TRUE(given->styleLibrary && edlm_CountList(given->styleLibrary->lineStyles, nullptr) == styles)
            << "the style library was lost";
        return true;
      },
      [&] { given.reset(Library({"kept"})); }, options);
}

} // namespace
