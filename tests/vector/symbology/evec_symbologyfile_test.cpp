// The symbology's sidecar file: writing, reading, versions, the symbology-layer life cycle, and
// what a failed write leaves.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eant_style.h"
#include "eant_stylelib.h"
#include "efnp.h"
#include "ehfa.h"
#include "emif.h"
#include "evec_symbology_internal.h"
#include "symbology_testing.h"

namespace {

using namespace taviron::testing;
using namespace taviron::vec;

class SidecarTest : public taviron::testing::SymbologyTest {
protected:
  // The sidecar of a layer "roads.shp", as the layer-opening code names it.
  std::string Sidecar() const { return Path("roads.shp.evs"); }

  // A symbology with attribute-based entries, every class displayed, subset lists and options 1.
  Evec_Symbology *Rich() {
    ErrorSlot err;
    Evec_Symbology *s = evec_SymbologyCreate(&err);
    EXPECT_NE(nullptr, s) << Chain(err);
    s->attrBasedSymb = EMSC_TRUE;
    s->selectColor = evec_SymbologyCreateColor(s->styleLibrary, 1, 2, 3, 0.25, &err);
    for (const auto &cls : kSymbologyClasses) (s->*cls.feature).displayed = EMSC_TRUE;
    s->polygon.precision = 3;
    const int32_t fill = evec_SymbologyCreateSolidFill(s->styleLibrary, s->selectColor, 0, &err);
    for (const char *expression : {"$n.AREA > 10", "$n.AREA <= 10"}) {
      Evec_SymbologyStyleInfo *entry = evec_SymbologyStyleInfoSetValues(nullptr, fill, expression, "mm", 2, &err);
      entry->params[0] = 1.5, entry->params[1] = -2.5;
      evec_SymbologyFeatureAddStyleInfo(&s->polygon, entry, &err);
    }
    Evec_SymbologyStyleInfo *symbol = evec_SymbologyStyleInfoSetValues(nullptr, 3, "$n.TYPE == 2", "points", 3, &err);
    symbol->params[0] = 9.0, symbol->params[1] = 1.0, symbol->params[2] = 1.0;
    evec_SymbologyFeatureAddStyleInfo(&s->label, symbol, &err);
    s->subsetListsPresent = 1;
    for (Esel_Selection **subset : {&s->arcSubset, &s->polygonSubset, &s->pointSubset, &s->ticSubset})
      *subset = esel_SelectionCreate(subset == &s->ticSubset ? 0 : 12);
    esel_SelectionSet(s->arcSubset, 2);
    esel_SelectionSet(s->polygonSubset, 11);
    esel_SelectionSet(s->pointSubset, 0);
    EXPECT_FALSE(err) << Chain(err);
    return s;
  }

  // Writes the symbology to a new sidecar node (the default one unless given) and frees it.
  void Store(Evec_Symbology *s, const std::string &node = "") {
    ErrorSlot err;
    const std::string name = node.empty() ? Sidecar() : Sidecar() + node;
    ASSERT_EQ(s, evec_SymbologyLayerNew(toolkit_, name.c_str(), s, &err)) << Chain(err);
    EXPECT_EQ(1, s->modified);
    evec_SymbologyLayerClose(s, &err);
    ASSERT_FALSE(err) << Chain(err);
  }

  Evec_Symbology *Load(const char *mode = "r", const std::string &node = "") {
    ErrorSlot err;
    const std::string name = node.empty() ? Sidecar() : Sidecar() + node;
    Evec_Symbology *s = evec_SymbologyLayerOpen(toolkit_, name.c_str(), mode, nullptr, &err);
    EXPECT_NE(nullptr, s) << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    return s;
  }

  // The names of the entries below path, sorted (a library rewritten in place goes last).
  std::vector<std::string> Children(const char *path) {
    std::vector<std::string> names;
    Ehfa_File *file = ehfa_FileOpen(Sidecar().c_str(), "r", toolkit_, nullptr);
    if (!file) return {"(no file)"};
    if (ehfa_EntrySeek(file, EHFA_PATH, path, nullptr) && ehfa_EntrySeek(file, EHFA_FIRST_CHILD, nullptr, nullptr)) {
      do names.push_back(file->currentEntry->name);
      while (ehfa_EntrySeek(file, EHFA_NEXT, nullptr, nullptr));
    }
    ehfa_FileClose(file, nullptr);
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::vector<double> Params(const Evec_SymbologyStyleInfo &info) {
  return std::vector<double>(info.params, info.params + (info.params ? info.paramCount : 0));
}

std::string Text(const char *text) { return text ? text : "(null)"; }

void ExpectEntry(const Evec_SymbologyStyleInfo &want, const Evec_SymbologyStyleInfo &got) {
  EXPECT_EQ(want.style, got.style);
  EXPECT_EQ(Text(want.expression), Text(got.expression));
  EXPECT_EQ(Text(want.units), Text(got.units));
  EXPECT_EQ(Params(want), Params(got));
  EXPECT_EQ(nullptr, got.clientData);
  EXPECT_EQ(nullptr, got.renderStyle);
}

// Every list of a style library holds equal styles at equal numbers.
template <class Style>
void ExpectList(Edlm_List *want, Edlm_List *got, int32_t (*compare)(const Style *, const Style *, Eerr_ErrorReport **)) {
  const int32_t count = edlm_CountList(want, nullptr);
  ASSERT_EQ(count, edlm_CountList(got, nullptr));
  for (int32_t i = 0; i < count; ++i) {
    Style *a = nullptr, *b = nullptr;
    edlm_Element(want, i, &a, nullptr);
    edlm_Element(got, i, &b, nullptr);
    EXPECT_EQ(1, compare(a, b, nullptr)) << "style " << i;
  }
}

void ExpectLibrary(Eant_StyleLibrary *want, Eant_StyleLibrary *got) {
  ExpectList(want->colors, got->colors, eant_ColorCompare);
  ExpectList(want->lineStyles, got->lineStyles, eant_LineStyleCompare);
  ExpectList(want->fillStyles, got->fillStyles, eant_FillStyleCompare);
  ExpectList(want->textStyles, got->textStyles, eant_TextStyleCompare);
}

void ExpectEqual(Evec_Symbology *want, Evec_Symbology *got) {
  EXPECT_EQ(want->attrBasedSymb, got->attrBasedSymb);
  EXPECT_EQ(want->selectColor, got->selectColor);
  EXPECT_EQ(want->options & 1, got->options);
  for (const auto &cls : kSymbologyClasses) {
    SCOPED_TRACE(cls.singular);
    Evec_SymbologyFeature &a = want->*cls.feature, &b = got->*cls.feature;
    EXPECT_EQ(a.displayed, b.displayed);
    EXPECT_EQ(a.attributeNumber, b.attributeNumber);
    EXPECT_EQ(a.precision, b.precision);
    ExpectEntry(a.defaultStyle, b.defaultStyle);
    const int32_t count = a.styleInfoList ? edlm_CountList(a.styleInfoList, nullptr) : 0;
    ASSERT_EQ(count, b.styleInfoList ? edlm_CountList(b.styleInfoList, nullptr) : 0);
    for (int32_t i = 0; i < count; ++i)
      ExpectEntry(*evec_SymbologyFeatureGetStyleInfo(&a, i, nullptr), *evec_SymbologyFeatureGetStyleInfo(&b, i, nullptr));
    EXPECT_EQ(nullptr, b.featureStyleRows);
    EXPECT_EQ(nullptr, b.featureStyleCode);
  }
  ExpectLibrary(want->styleLibrary, got->styleLibrary);
  ExpectLibrary(want->symbolLibrary->styleLibrary, got->symbolLibrary->styleLibrary);
  const int32_t symbols = edlm_CountList(want->symbolLibrary->symbolDataList, nullptr);
  ASSERT_EQ(symbols, edlm_CountList(got->symbolLibrary->symbolDataList, nullptr));
  for (int32_t i = 0; i < symbols; ++i)
    EXPECT_EQ(1, eant_SymbolDataCompare(eant_SymbolDataLookupInList(want->symbolLibrary->symbolDataList, i, nullptr),
                                        eant_SymbolDataLookupInList(got->symbolLibrary->symbolDataList, i, nullptr),
                                        nullptr))
        << "symbol " << i;
  EXPECT_EQ(want->subsetListsPresent, got->subsetListsPresent);
  if (want->subsetListsPresent) {
    for (auto member : {&Evec_Symbology::arcSubset, &Evec_Symbology::polygonSubset, &Evec_Symbology::pointSubset,
                        &Evec_Symbology::ticSubset}) {
      const Esel_Selection *a = want->*member, *b = got->*member;
      ASSERT_NE(nullptr, b);
      ASSERT_EQ(a->count, b->count);
      for (int32_t bit = 0; bit < a->count; ++bit) EXPECT_EQ(esel_SelectionIsSet(a, bit), esel_SelectionIsSet(b, bit));
    }
  }
}

TEST_F(SidecarTest, ASymbologyReadsBackAsItWasWritten) {
  Evec_Symbology *s = Rich();
  ErrorSlot err;
  Evec_Symbology *kept = evec_SymbologyCopy(s, nullptr, &err);
  ASSERT_NE(nullptr, kept) << Chain(err);
  Store(s);
  Evec_Symbology *read = Load();
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(nullptr, read->file) << "a read-only open closes the file";
  EXPECT_STREQ(EVEC_SYMBOLOGY_DEFAULT_NODE, read->nodeName);
  EXPECT_EQ(0, read->modified);
  ExpectEqual(kept, read);
  EXPECT_EQ(1, read->label.defaultStyle.noSmartData);
  // Read-only: nothing can be written back.
  evec_SymbologyLayerWrite(read, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyLayerWrite", 3, "Input symb layer is not open"));
  evec_SymbologyLayerClose(read, &err);
  EXPECT_FALSE(err);

  // Written again over the same node: one node tree.
  read = Load("r+");
  ASSERT_NE(nullptr, read);
  read->polygon.precision = 5;
  evec_SymbologyLayerWrite(read, &err);
  ASSERT_FALSE(err) << Chain(err);
  evec_SymbologyLayerClose(read, &err);
  EXPECT_EQ((std::vector<std::string>{"Symbology"}), Children(":"));
  EXPECT_EQ((std::vector<std::string>{"StyleLibrary", "SymbolLibrary", "SymbologyOptions", "SymbologySubsetLists",
                                      "SymbologyVersion"}),
            Children(":Symbology"));
  read = Load();
  kept->polygon.precision = 5;
  ExpectEqual(kept, read);
  evec_SymbologyLayerClose(read, nullptr);
  evec_SymbologyDelete(kept, nullptr);
}

// A symbology copied into the symbology of an open layer (an edited copy put back) leaves the
// target its own file and node: closing it writes the copy there and lets the file go.
TEST_F(SidecarTest, ACopyIntoAnOpenLayerIsWrittenToItsFile) {
  Store(Rich());
  ErrorSlot err;
  Evec_Symbology *open = Load("r+");
  ASSERT_NE(nullptr, open);
  Ehfa_File *file = open->file;
  ASSERT_NE(nullptr, file);
  Evec_Symbology *edited = evec_SymbologyCopy(open, nullptr, &err);
  ASSERT_NE(nullptr, edited) << Chain(err);
  edited->polygon.precision = 9;
  edited->modified = 1;
  ASSERT_EQ(open, evec_SymbologyCopy(edited, open, &err)) << Chain(err);
  EXPECT_EQ(file, open->file);
  EXPECT_EQ(Sidecar(), Text(open->fileName));
  EXPECT_STREQ(EVEC_SYMBOLOGY_DEFAULT_NODE, open->nodeName);
  evec_SymbologyLayerClose(open, &err);
  EXPECT_FALSE(err) << Chain(err);
  Evec_Symbology *read = Load();
  ASSERT_NE(nullptr, read);
  ExpectEqual(edited, read);
  evec_SymbologyLayerClose(read, nullptr);
  evec_SymbologyDelete(edited, nullptr);
}

// A symbology that holds an open file, opened again or tied to a new node, lets its old file go.
TEST_F(SidecarTest, AnOpenSymbologyOpenedAgainClosesItsOldFile) {
  Store(Rich());
  const struct {
    const char *what;
    std::function<Evec_Symbology *(Evec_Symbology *, Eerr_ErrorReport **)> call;
  } cases[] = {
      {"opened again", [&](Evec_Symbology *s, Eerr_ErrorReport **e) {
         return evec_SymbologyLayerOpen(toolkit_, Sidecar().c_str(), "r+", s, e);
       }},
      {"tied to a new file", [&](Evec_Symbology *s, Eerr_ErrorReport **e) {
         return evec_SymbologyLayerNew(toolkit_, Path("other.evs").c_str(), s, e);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("other.evs"));
    Evec_Symbology *open = Load("r+");
    ASSERT_NE(nullptr, open);
    ErrorSlot err;
    ASSERT_EQ(open, c.call(open, &err)) << Chain(err);
    ASSERT_NE(nullptr, open->file);
    open->modified = 0;
    evec_SymbologyLayerClose(open, &err);
    EXPECT_FALSE(err) << Chain(err);
  }
}

// Only bit 0 of the options is stored, and it is kept whatever other bits are set.
TEST_F(SidecarTest, OptionsKeepTheUprightBit) {
  for (uint32_t options : {5u, 4u, 1u}) {
    SCOPED_TRACE(options);
    std::filesystem::remove(Sidecar());
    Evec_Symbology *s = evec_SymbologyCreate(nullptr);
    s->options = options;
    Store(s);
    Evec_Symbology *read = Load();
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(options & 1, read->options);
    evec_SymbologyLayerClose(read, nullptr);
  }
}

// An entry stored with fewer parameters than its class uses keeps the stored count; what it
// lacks reads as the defaults.
TEST_F(SidecarTest, AnEntryWithOneParameterReadsWithDefaults) {
  Evec_Symbology *s = evec_SymbologyCreate(nullptr);
  ASSERT_NE(nullptr, evec_SymbologyStyleInfoSetValues(&s->label.defaultStyle, 0, nullptr, "points", 1, nullptr));
  s->label.defaultStyle.params[0] = 6.0;
  evec_SymbologyStyleInfoSetValues(&s->tic.defaultStyle, 4, nullptr, "points", 0, nullptr);
  Store(s);
  Evec_Symbology *read = Load();
  ASSERT_NE(nullptr, read);
  const Evec_SymbologyStyleInfo *label = &read->label.defaultStyle;
  EXPECT_EQ(1, label->paramCount);
  EXPECT_EQ(6.0, Param(label, EVEC_PARAM_SIZE, taviron::vec::kDefaultSize));
  EXPECT_EQ(-1.0, Param(label, EVEC_PARAM_OVERRIDE_COLOR, taviron::vec::kNoOverrideColor));
  EXPECT_EQ(4.0, Param(label, EVEC_PARAM_COORDSYS, taviron::vec::kDefaultCoordSys));
  EXPECT_EQ(nullptr, read->tic.defaultStyle.params);
  EXPECT_EQ(0.0, Param(&read->tic.defaultStyle, EVEC_PARAM_SIZE, taviron::vec::kDefaultSize));
  evec_SymbologyLayerClose(read, nullptr);
}

// Subset lists the symbology gave up are not brought back by the next read.
TEST_F(SidecarTest, RemovedSubsetListsStayRemoved) {
  Store(Rich());
  ErrorSlot err;
  Evec_Symbology *s = Load("r+");
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(1, s->subsetListsPresent);
  s->subsetListsPresent = 0;
  for (Esel_Selection **subset : {&s->arcSubset, &s->polygonSubset, &s->pointSubset, &s->ticSubset})
    esel_SelectionDestroy(std::exchange(*subset, nullptr));
  s->modified = 1;
  evec_SymbologyLayerClose(s, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<std::string>{"StyleLibrary", "SymbolLibrary", "SymbologyOptions", "SymbologyVersion"}),
            Children(":Symbology"));
  s = Load();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, s->subsetListsPresent);
  EXPECT_EQ(nullptr, s->arcSubset);
  evec_SymbologyLayerClose(s, nullptr);
}

// A write that fails part way (here at the symbol library, whose design the file's dictionary
// now holds in another layout) leaves the file with the symbology it held: the node's style
// numbers never refer to libraries of another write.
TEST_F(SidecarTest, AFailedWriteLeavesThePreviousSymbology) {
  Evec_Symbology *first = Rich();
  Evec_Symbology *kept = evec_SymbologyCopy(first, nullptr, nullptr);
  Store(first);
  ErrorSlot err;
  Evec_Symbology *s = Load("r+");
  ASSERT_NE(nullptr, s);
  s->attrBasedSymb = EMSC_FALSE;
  s->polygon.defaultStyle.style = evec_SymbologyCreateColor(s->styleLibrary, 9, 9, 9, 1.0, nullptr);
  evec_SymbologyCreateSolidFill(s->styleLibrary, 0, 0, nullptr);
  Emif_Dictionary *dictionary = s->file->dictionary;
  emif_DesignDelete(dictionary, "SymbolLibrary_4_Eant", nullptr);
  ASSERT_NE(nullptr, emif_DesignCreate(dictionary, "SymbolLibrary_4_Eant", &err, EMIF_TYPE_S32, "other", 0))
      << Chain(err);
  s->modified = 1;
  evec_SymbologyLayerWrite(s, &err);
  EXPECT_TRUE(InChain(err, "evec_SymbologyWrite", 22, "Error returned from eant_SymbolLibraryLayerWrite"));
  EXPECT_EQ(1, s->modified);
  // Another reader finds the symbology of the first write, whole.
  Evec_Symbology *read = Load();
  ASSERT_NE(nullptr, read);
  ExpectEqual(kept, read);
  evec_SymbologyLayerClose(read, nullptr);
  s->modified = 0;
  evec_SymbologyLayerClose(s, nullptr);
  evec_SymbologyDelete(kept, nullptr);
}

// The node's version decides whether it is read.
TEST_F(SidecarTest, VersionsOtherThanTwoAreRefused) {
  Store(evec_SymbologyCreate(nullptr));
  struct Case {
    int32_t version;
    int32_t code;
    std::string message;
  };
  for (const Case &c : {Case{1, 6, "TAVIRON 8.1 Beta 1 and Beta 2 format Vector Symbology files are no longer supported."},
                        Case{3, 11, "Invalid symbology layer version number 3"}}) {
    SCOPED_TRACE(c.version);
    ErrorSlot err;
    Ehfa_File *file = ehfa_FileOpen(Sidecar().c_str(), "r+", toolkit_, &err);
    ASSERT_NE(nullptr, file) << Chain(err);
    const taviron::vec::VersionPrivate version{c.version};
    ASSERT_NE(nullptr, ehfa_ObjectWrite(file, ":Symbology:SymbologyVersion", nullptr, nullptr, EHFA_OVERWRITE, &version,
                                        emif_FindDesignByName(file->dictionary, "Evec_SymbologyVersion", nullptr), &err))
        << Chain(err);
    ehfa_FileClose(file, &err);
    EXPECT_EQ(nullptr, evec_SymbologyLayerOpen(toolkit_, Sidecar().c_str(), "r", nullptr, &err));
    EXPECT_TRUE(InChain(err, "evec_SymbologyRead", c.code, c.message));
    EXPECT_TRUE(Reported(err, "evec_SymbologyLayerOpen", 9, "Error returned from evec_SymbologyLayerRead"));
  }
}

TEST_F(SidecarTest, LayerFunctionsRefuseWhatTheyCannotDo) {
  ErrorSlot err;
  Store(evec_SymbologyCreate(nullptr));
  // A node of another design.
  Ehfa_File *file = ehfa_FileOpen(Sidecar().c_str(), "r+", toolkit_, &err);
  ASSERT_NE(nullptr, file);
  const taviron::vec::VersionPrivate other{2};
  ehfa_ObjectWrite(file, ":", "Other", nullptr, EHFA_CHILD, &other,
                   emif_FindDesignByName(file->dictionary, "Evec_SymbologyVersion", nullptr), &err);
  ehfa_FileClose(file, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(nullptr, evec_SymbologyLayerOpen(toolkit_, (Sidecar() + ":Other").c_str(), "r", nullptr, &err));
  EXPECT_TRUE(InChain(err, "evec_SymbologyRead", 3, "Nodepath is not a symbology layer"));
  for (const char *mode : {"w", "a", "r+w"}) {
    EXPECT_EQ(nullptr, evec_SymbologyLayerOpen(toolkit_, Sidecar().c_str(), mode, nullptr, &err));
    EXPECT_TRUE(Reported(err, "evec_SymbologyLayerOpen", 2, "Invalid input mode"));
  }
  // New nodes: not over an existing one, not below another node of a new file.
  Evec_Symbology *s = evec_SymbologyCreateStructure(nullptr);
  EXPECT_EQ(s, evec_SymbologyLayerNew(toolkit_, Sidecar().c_str(), s, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyLayerNew", 7, "Symbology already exists"));
  EXPECT_EQ(s, evec_SymbologyLayerNew(toolkit_, (Path("new.evs") + ":a:b").c_str(), s, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyLayerNew", 9, "Nodepath is not valid for new file"));
  EXPECT_FALSE(std::filesystem::exists(Path("new.evs")));
  evec_SymbologyLayerWrite(s, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyLayerWrite", 2, "Input symb not associated with a file"));
  // A second node of an existing file; nothing is written until the symbology is.
  Evec_Symbology *second = evec_SymbologyLayerNew(toolkit_, (Sidecar() + ":Second").c_str(), nullptr, &err);
  ASSERT_NE(nullptr, second) << Chain(err);
  EXPECT_EQ((std::vector<std::string>{"Other", "Symbology"}), Children(":"));
  second->modified = 0;
  evec_SymbologyLayerClose(second, &err);
  EXPECT_EQ((std::vector<std::string>{"Other", "Symbology"}), Children(":"));
  evec_SymbologyDelete(s, nullptr);
}

// Tied to a new file with the heap failing, a given symbology stays the caller's as it was, tied to
// no file, and no file is left behind.
TEST_F(SidecarTest, OutOfMemoryTyingToANewFileKeepsTheGivenSymbology) {
  const std::string name = Path("new.evs");
  ErrorSlot err;
  Evec_Symbology *s = evec_SymbologyCreate(&err);
  ASSERT_NE(nullptr, s) << Chain(err);
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        Evec_Symbology *tied = evec_SymbologyLayerNew(toolkit_, name.c_str(), s, e);
        if (!*e) return true;
        EXPECT_EQ(s, tied) << Chain(*e);
        if (tied != s) s = evec_SymbologyCreate(nullptr); // the given one is gone
        EXPECT_EQ(nullptr, s->file);
        EXPECT_EQ(nullptr, s->fileName);
        EXPECT_FALSE(std::filesystem::exists(name));
        std::filesystem::remove(name);
        return false;
      },
      [&] {
        ASSERT_NE(nullptr, s->file);
        EXPECT_STREQ(name.c_str(), s->fileName);
        EXPECT_STREQ(EVEC_SYMBOLOGY_DEFAULT_NODE, s->nodeName);
        ehfa_FileClose(std::exchange(s->file, nullptr), nullptr);
        emsc_HeapFree(std::exchange(s->fileName, nullptr));
        emsc_HeapFree(std::exchange(s->nodeName, nullptr));
        s->modified = 0;
        std::filesystem::remove(name);
      });
  evec_SymbologyDelete(s, nullptr);
}

// A write back that runs out of memory, whichever allocation fails, either reports the failure
// and leaves the file with the symbology it held, or reports nothing and the file holds the new
// one: never a write that reports nothing while a reader still finds the old symbology.
TEST_F(SidecarTest, OutOfMemoryWritingBackIsReportedOrWritten) {
  Store(Rich());
  const auto stored = [&] {
    Evec_Symbology *read = Load();
    const Emsc_Boolean value = read ? read->attrBasedSymb : EMSC_FALSE;
    evec_SymbologyLayerClose(read, nullptr);
    return value;
  };
  for (const Failing kind : {Failing::Heap, Failing::New}) {
    SCOPED_TRACE(NameOf(kind));
    const auto count = [kind] { return kind == Failing::New ? NewCount() : emsc_TestAllocationCount(); };
    for (int64_t n = 1; n <= 1000; ++n) {
      SCOPED_TRACE(n);
      const int64_t live = emsc_TestLiveBlocks();
      Evec_Symbology *s = Load("r+");
      ASSERT_NE(nullptr, s);
      s->attrBasedSymb = EMSC_FALSE;
      s->modified = 1;
      ErrorSlot err;
      const int64_t before = count();
      {
        std::unique_ptr<FailAllocation> heap;
        std::unique_ptr<FailNew> operatorNew;
        if (kind == Failing::New) operatorNew = std::make_unique<FailNew>(n);
        else heap = std::make_unique<FailAllocation>(n);
        evec_SymbologyLayerWrite(s, &err);
      }
      const bool failed = count() - before >= n;
      s->modified = 0;
      evec_SymbologyLayerClose(s, nullptr);
      EXPECT_EQ(live, emsc_TestLiveBlocks());
      const bool reported = err.get() != nullptr;
      ASSERT_EQ(stored(), reported ? EMSC_TRUE : EMSC_FALSE) << Chain(err);
      if (!reported) {
        // Written: the old symbology back for the next run.
        Evec_Symbology *back = Load("r+");
        ASSERT_NE(nullptr, back);
        back->attrBasedSymb = EMSC_TRUE;
        back->modified = 1;
        evec_SymbologyLayerClose(back, &err);
        ASSERT_FALSE(err) << Chain(err);
      }
      if (!failed) break;
    }
  }
}

TEST_F(SidecarTest, OutOfMemoryWhileReading) {
  Store(Rich());
  Evec_Symbology *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (made = evec_SymbologyLayerOpen(toolkit_, Sidecar().c_str(), "r", nullptr, e)) != nullptr;
      },
      [&] { evec_SymbologyLayerClose(made, nullptr); });
}

} // namespace
