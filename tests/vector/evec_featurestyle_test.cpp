// Attribute-based feature styles: the rows resolved per attribute row through the compiled code of a
// class's entries, their growth and editing, and the visibility of a feature by its entry.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emsc.h"
#include "evec_symbology.h"
#include "evec_symbology_internal.h"
#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::SweepAllocationFailures;

// The attribute table of the test layer: column 0 CLASS (integer), column 1 NAME (text); rows are
// records. A record past the table has no value.
struct Table {
  // Its length is the row count that TableInfo gives and the bound that ReadAttribute checks, so
  // names must be just as long; SetRows keeps the two equal.
  std::vector<int32_t> classes;
  std::vector<std::string> names;
  int32_t nameType = EVEC_COLUMN_TEXT;
  std::vector<int32_t> initialised; // element classes, in the order their tables were initialised
  int32_t visibleAnswer = -1;       // the plug-in's FeatureIsVisible; -1: no such slot
  // ColumnInfo hands out pointers to these, so they live in the global table and not in a local.
  // The table is global because the plug-in slots are plain functions that carry no test state.
  attrInfo classColumn{}, nameColumn{};
} table;

void TableInfo(MVS *, int32_t *rows, int32_t *columns, Eerr_ErrorReport **) {
  *rows = static_cast<int32_t>(table.classes.size());
  *columns = 2;
}
void ReadAttribute(MVS *, int32_t record, int32_t column, double *number, char **text, Eerr_ErrorReport **err) {
  // A record outside the table leaves both outputs untouched and only reports; this is what later
  // keeps row 301 unresolved.
  if (record < 0 || record >= static_cast<int32_t>(table.classes.size())) {
    *err = eerr_CreateErrorReport("plugin", 1, EERR_FATAL, *err, "no record %d", record);
    return;
  }
  // Text is handed out as a fresh heap copy, so freeing it cannot harm the table's own string.
  if (column == 1)
    *text = estr_Duplicate(table.names[record].c_str());
  else
    *number = table.classes[record];
}
attrInfo *ColumnInfo(MVS *, int32_t column) {
  // The type is copied at each request, so a test can change nameType after SetUp and still have
  // it seen.
  table.nameColumn.type = table.nameType;
  return column == 0 ? &table.classColumn : column == 1 ? &table.nameColumn : nullptr;
}
// Notes the layer's element class at the moment of the call, which shows whose table was being
// initialised.
void InitTable(MVS *layer, Eerr_ErrorReport **) { table.initialised.push_back(layer->elementClass); }

// Gives each test a layer whose four attribute slots read the global table, and a symbology with
// attribute-based drawing switched on. A test sets the rows with SetRows, adds entries to the arc
// class with AddEntry, then asks for the style of a record and looks at the stored row bytes. A
// byte of 0 means the default or not yet resolved, and n means entry n - 1 of the list.
class FeatureStyleTest : public taviron::testing::LayerTest {
protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The global table outlives a test, so it is reset before the columns are described; the other
    // way round would wipe them.
    table = Table{};
    table.classColumn = attrInfo{const_cast<char *>("CLASS"), EVEC_COLUMN_INTEGER, 0, 0, 0, nullptr, nullptr};
    table.nameColumn = attrInfo{const_cast<char *>("NAME"), EVEC_COLUMN_TEXT, 0, 0, 0, nullptr, nullptr};
    functs->GetAttTableInfo = TableInfo;
    functs->GetAttributeByRecNum = ReadAttribute;
    functs->GetColumnInfo = ColumnInfo;
    functs->InitializeAttTable = InitTable;
    layer->symbology = evec_SymbologyCreateStructure(nullptr);
    ASSERT_NE(layer->symbology, nullptr);
    layer->symbology->attrBasedSymb = EMSC_TRUE;
  }
  void TearDown() override {
    // The pointer is cleared as the symbology is handed to the delete, so the base TearDown finds
    // none left on the layer.
    evec_SymbologyDelete(std::exchange(layer->symbology, nullptr), nullptr);
    LayerTest::TearDown();
  }
  // Each name starts as "road"; a test that needs another one overwrites it afterwards.
  void SetRows(std::vector<int32_t> classes) {
    table.classes = std::move(classes);
    table.names.assign(table.classes.size(), "road");
  }
  // Appends an entry of the expression with the parameters given.
  Evec_SymbologyStyleInfo *AddEntry(Evec_SymbologyFeature &feature, const char *expression,
                                    std::vector<double> params = {}) {
    ErrorSlot err;
    // The list is made on first use and stores pointers, so the address returned below is the one
    // a lookup gives back, and tests can compare by identity.
    if (!feature.styleInfoList) feature.styleInfoList = edlm_InitList(sizeof(void *), 4, &err);
    Evec_SymbologyStyleInfo *info = evec_SymbologyStyleInfoSetValues(
        nullptr, static_cast<int32_t>(params.size()), expression, nullptr, static_cast<int32_t>(params.size()), &err);
    EXPECT_NE(info, nullptr) << Chain(err);
    // The entry was created with room for this many parameters but without values, so they are
    // filled in here.
    std::copy(params.begin(), params.end(), info->params);
    evec_SymbologyFeatureAddStyleInfo(&feature, info, &err);
    EXPECT_FALSE(err) << Chain(err);
    return info;
  }
  // Takes the half-open range from..to and widens the bytes to integers, so that a failed
  // comparison prints numbers and not characters.
  std::vector<int32_t> Bytes(const Evec_SymbologyFeature &feature, int32_t from, int32_t to) {
    return std::vector<int32_t>(feature.featureStyleRows + from, feature.featureStyleRows + to);
  }
  Evec_SymbologyFeature &Arcs() { return layer->symbology->arc; }
};

TEST_F(FeatureStyleTest, RowsResolveToTheEntryTheirExpressionSelectsAndElseToTheDefault) {
  SetRows({1, 2, 3, 1, 0, 2});
  // Only record 5 meets both halves of the second expression. Record 1 has class 2 too, but its
  // name is "road", so it falls through to the third entry.
  table.names[5] = "path";
  Evec_SymbologyStyleInfo *roads = AddEntry(Arcs(), "CLASS == 1");
  Evec_SymbologyStyleInfo *paths = AddEntry(Arcs(), R"(CLASS == 2 and NAME == "path")");
  Evec_SymbologyStyleInfo *tracks = AddEntry(Arcs(), "CLASS >= 2");
  // The first matching entry wins: record 5 also satisfies CLASS >= 2 but takes the second entry.
  // Record 4, with class 0, matches none and gets the default without an error.
  const Evec_SymbologyStyleInfo *expected[] = {roads, tracks, tracks, roads, &Arcs().defaultStyle, paths};
  for (int32_t record = 0; record < 6; ++record) {
    ErrorSlot err;
    EXPECT_EQ(evec_SymbologyFeatureGetFeatureStyle(layer, &Arcs(), record, &err), expected[record]) << record;
    EXPECT_FALSE(err) << Chain(err);
  }
  // Six records take one whole block of a hundred rows.
  EXPECT_EQ(Arcs().featureStyleRowCount, 100);
  EXPECT_EQ(Bytes(Arcs(), 0, 7), (std::vector<int32_t>{1, 3, 3, 1, 0, 2, 0}));

  // A row no entry selects is reported by the setter, keeps 0 and is evaluated again.
  ErrorSlot err;
  evec_SymbologyFeatureSetFeatureStyle(layer, &Arcs(), 4, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureSetFeatureStyle", 6, "Error returned from esel_CodeEvaluate"));
  EXPECT_TRUE(evec_SymbologyFeatureNeedsSetStyle(layer, &Arcs(), 4));
  EXPECT_FALSE(evec_SymbologyFeatureNeedsSetStyle(layer, &Arcs(), 0));
  // During attribute editing even a resolved row counts as needing a new answer, since its
  // attributes may have changed.
  layer->attEditMode = 1;
  EXPECT_TRUE(evec_SymbologyFeatureNeedsSetStyle(layer, &Arcs(), 0));
  layer->attEditMode = 0;

  // The first row drawn with the default entry, then with each entry.
  int32_t *first = evec_SymbologyFeatureGetFirstRowWithEachFeatureStyle(layer, &Arcs(), &err);
  ASSERT_NE(first, nullptr) << Chain(err);
  // Slot 0 is for the default and slot n for entry n. The row bytes 1, 3, 3, 1, 0, 2 therefore
  // give 4 for the default, then 0, 5 and 1 for the three entries.
  EXPECT_EQ(std::vector<int32_t>(first, first + 4), (std::vector<int32_t>{4, 0, 5, 1}));
  emsc_HeapFree(first);
  layer->symbology->attrBasedSymb = EMSC_FALSE;
  first = evec_SymbologyFeatureGetFirstRowWithEachFeatureStyle(layer, &Arcs(), &err);
  ASSERT_NE(first, nullptr) << Chain(err);
  // With attribute-based drawing off, the default draws from row 0 on, whatever the stored bytes
  // say.
  EXPECT_EQ(first[0], 0);
  emsc_HeapFree(first);

  // Clearing drops the rows' answers and the code.
  evec_SymbologyFeatureClearFeatureStyle(&Arcs(), 1000, &err);
  // The 1000 lies beyond the 100 rows held and is still no error.
  EXPECT_FALSE(err);
  evec_SymbologyClearAllFeatureStylesAndCodes(layer->symbology, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(Arcs().featureStyleCode, nullptr);
  EXPECT_EQ(Arcs().featureStyleObjects, nullptr);
  // The array keeps its length and is zeroed, while the code and its objects are gone.
  EXPECT_EQ(Arcs().featureStyleRowCount, 100);
  EXPECT_EQ(Bytes(Arcs(), 0, 6), std::vector<int32_t>(6, 0));
}

TEST_F(FeatureStyleTest, RowsGrowInBlocksOfAHundred) {
  SetRows(std::vector<int32_t>(250, 1));
  AddEntry(Arcs(), "CLASS == 1");
  ErrorSlot err;
  evec_SymbologyFeatureSetFeatureStyle(layer, &Arcs(), 0, &err);
  EXPECT_FALSE(err) << Chain(err);
  // The first call sizes the rows from the table, not from the row asked for: 250 records round up
  // to 300.
  EXPECT_EQ(Arcs().featureStyleRowCount, 300);
  // Row 301 has no attribute: the rows grow, and it stays unresolved.
  evec_SymbologyFeatureSetFeatureStyle(layer, &Arcs(), 301, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureSetFeatureStyle", 6, "Error returned from esel_CodeEvaluate"));
  // Row 301 does not fit into 0 to 299, so the length becomes the next multiple of a hundred above
  // it, 400. The growth stays even though the row itself could not be evaluated.
  EXPECT_EQ(Arcs().featureStyleRowCount, 400);
  // Growing must keep the answers already stored and zero the new part.
  EXPECT_EQ(Bytes(Arcs(), 0, 1), std::vector<int32_t>{1});
  EXPECT_EQ(Bytes(Arcs(), 300, 400), std::vector<int32_t>(100, 0));
  evec_SymbologyFeatureSetFeatureStyle(layer, &Arcs(), -1, &err);
  EXPECT_TRUE(err);
}

// A row past what the rows can hold (their length is a multiple of a hundred within 32 bits) is
// refused before anything is resolved or stored, whether the rows are made by the call or exist.
TEST_F(FeatureStyleTest, RowsPastWhatTheRowsCanHoldAreRefused) {
  SetRows({1, 1});
  // Matches every record, so a refusal below can only come from the row number.
  AddEntry(Arcs(), "1 == 1");
  // This is 2147483600. Holding that row would take 2147483700 rows, more than the 2147483647 an
  // int32_t can count.
  const int32_t kLargest = INT32_MAX / 100 * 100; // the first row the rows cannot hold
  for (bool existing : {false, true}) {
    for (int32_t row : {kLargest, INT32_MAX - 1, INT32_MAX}) {
      SCOPED_TRACE(std::to_string(row) + (existing ? " after rows exist" : " before any row"));
      evec_SymbologyFeatureClearFeatureStylesAndCode(&Arcs(), nullptr);
      // In the first pass the rows are removed, so the call would have to make them itself. The
      // second pass keeps the 100 rows that the last call of the first pass made.
      if (!existing) {
        emsc_HeapFree(std::exchange(Arcs().featureStyleRows, nullptr));
        Arcs().featureStyleRowCount = 0;
      }
      ErrorSlot err;
      evec_SymbologyFeatureSetFeatureStyle(layer, &Arcs(), row, &err);
      EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureSetFeatureStyle", 7,
                           ("Invalid input featRow " + std::to_string(row)).c_str()))
          << Chain(err);
      EXPECT_EQ(Arcs().featureStyleRowCount, existing ? 100 : 0);
      // The getter falls back to the default for such a row instead of indexing the array with it.
      EXPECT_EQ(evec_SymbologyFeatureGetFeatureStyle(layer, &Arcs(), row, &err), &Arcs().defaultStyle);
    }
    ErrorSlot err;
    evec_SymbologyFeatureSetFeatureStyle(layer, &Arcs(), 1, &err);
    ASSERT_FALSE(err) << Chain(err);
    // Only the row asked for is resolved; row 0 would match too but stays 0.
    EXPECT_EQ(Bytes(Arcs(), 0, 2), (std::vector<int32_t>{0, 1}));
  }
}

TEST_F(FeatureStyleTest, DeletingARowMovesTheLaterRowsDown) {
  SetRows({});
  Arcs().featureStyleRows = static_cast<uint8_t *>(emsc_HeapMalloc(100));
  Arcs().featureStyleRowCount = 100;
  // The bytes are written by hand, so the shift is tested without any expression being evaluated.
  const uint8_t rows[] = {1, 1, 2, 2, 3};
  std::memcpy(Arcs().featureStyleRows, rows, sizeof rows);
  Arcs().featureStyleRows[99] = 4;
  ErrorSlot err;
  evec_SymbologyFeatureDeleteFeatureStyleRow(&Arcs(), 3, &err);
  EXPECT_FALSE(err) << Chain(err);
  // Taking row 3 out of 1, 1, 2, 2, 3 brings the 3 down from row 4 to row 3.
  EXPECT_EQ(Bytes(Arcs(), 0, 5), (std::vector<int32_t>{1, 1, 2, 3, 0}));
  // The mark in the last row, 99, moves to 98 and the freed last row becomes 0, so the shift
  // covers the whole array while its length stays 100.
  EXPECT_EQ(Bytes(Arcs(), 98, 100), (std::vector<int32_t>{4, 0}));
  EXPECT_EQ(Arcs().featureStyleRowCount, 100);
  // These are the nearest rows outside the valid 0 to 99.
  for (int32_t row : {-1, 100}) {
    evec_SymbologyFeatureDeleteFeatureStyleRow(&Arcs(), row, &err);
    EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureDeleteFeatureStyleRow", 2,
                         ("Invalid input featRow " + std::to_string(row)).c_str()));
  }
}

// Editing a class's list (adding, replacing or taking out an entry) changes what each row
// resolves to: rows resolved before the edit are resolved again against the list as it is now.
TEST_F(FeatureStyleTest, RowsFollowTheEditedList) {
  SetRows({1, 2, 3});
  struct Case {
    const char *what;
    // Receives the class, a spare entry that it may put into the list, and the error slot.
    std::function<void(Evec_SymbologyFeature &, Evec_SymbologyStyleInfo *, ErrorSlot &)> edit;
    std::vector<int32_t> entries; // per row: the entry of the edited list, -1 the default
    bool listHoldsFirst, listHoldsSpare; // else they are the test's to free
  } cases[] = {
      {"an entry added",
       [](Evec_SymbologyFeature &f, Evec_SymbologyStyleInfo *spare, ErrorSlot &err) {
         // Record 2, class 3, had resolved to the default and must now find the new third entry.
         evec_SymbologyStyleInfoSetValues(spare, 0, "CLASS == 3", nullptr, 0, &err);
         evec_SymbologyFeatureAddStyleInfo(&f, spare, &err);
       },
       {0, 1, 2}, true, true},
      {"the first entry replaced",
       [](Evec_SymbologyFeature &f, Evec_SymbologyStyleInfo *spare, ErrorSlot &err) {
         // CLASS >= 2 now stands first, so record 1 moves from entry 1 to entry 0 although entry 1
         // still matches it, and record 0 is left with the default.
         evec_SymbologyStyleInfoSetValues(spare, 0, "CLASS >= 2", nullptr, 0, &err);
         evec_SymbologyFeatureReplaceStyleInfo(&f, spare, 0, &err);
       },
       {-1, 0, 0}, false, true},
      {"the first entry taken out",
       [](Evec_SymbologyFeature &f, Evec_SymbologyStyleInfo *, ErrorSlot &err) {
         // The remaining entry moves up to position 0, so a byte stored before the edit would now
         // name the wrong place.
         evec_SymbologyFeatureDeleteStyleInfo(&f, 0, &err);
       },
       {-1, 0, -1}, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Frees the entries still in the previous case's list, which is why a case must state exactly
    // what its list holds.
    evec_SymbologyFeatureFreeContents(&Arcs(), nullptr);
    Evec_SymbologyStyleInfo *first = AddEntry(Arcs(), "CLASS == 1");
    AddEntry(Arcs(), "CLASS == 2");
    ErrorSlot err;
    // Resolving each record before the edit creates the stored answers that the edit has to
    // invalidate.
    for (int32_t record = 0; record < 3; ++record) evec_SymbologyFeatureGetFeatureStyle(layer, &Arcs(), record, &err);
    Evec_SymbologyStyleInfo *spare = evec_SymbologyStyleInfoCreate(&err);
    c.edit(Arcs(), spare, err);
    ASSERT_FALSE(err) << Chain(err);
    // Replacing or deleting only detaches an entry. The test frees what the list no longer holds;
    // freeing one it still holds would free it twice.
    if (!c.listHoldsFirst) evec_SymbologyStyleInfoDelete(first, nullptr);
    if (!c.listHoldsSpare) evec_SymbologyStyleInfoDelete(spare, nullptr);
    for (int32_t record = 0; record < 3; ++record) {
      const int32_t entry = c.entries[static_cast<std::size_t>(record)];
      const Evec_SymbologyStyleInfo *want =
          entry < 0 ? &Arcs().defaultStyle : evec_SymbologyFeatureGetStyleInfo(&Arcs(), entry, nullptr);
      EXPECT_EQ(want, evec_SymbologyFeatureGetFeatureStyle(layer, &Arcs(), record, &err)) << "record " << record;
      EXPECT_FALSE(err) << Chain(err);
    }
  }
}

// Expressions are pasted into the code verbatim, so an entry can make the code answer a number
// that names no entry; such a row, like an unaddressable or expressionless list, is drawn with the
// default entry and never reads past the list.
TEST_F(FeatureStyleTest, AnswersBeyondTheListAndListsTheRowsCannotHoldGiveTheDefault) {
  SetRows({1, 2});
  // The first expression closes the parenthesis put round it and supplies 7 as its answer, though
  // only two entries exist. The last case has 256 entries, while a row byte with 0 reserved can
  // name only 1 to 255. The code is the one expected from building the compiled code, 0 where
  // building is not checked.
  struct Case {
    const char *what;
    std::vector<const char *> expressions;
    int32_t code;
  } cases[] = {
      {"answer 7 of two entries", {"CLASS == 1) 7, (CLASS == 1", "CLASS == 2"}, 0},
      {"entry without expression", {"CLASS == 1", nullptr}, 8},
      {"256 entries", std::vector<const char *>(256, "CLASS == 1"), 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    evec_SymbologyFeatureFreeContents(&Arcs(), nullptr);
    for (const char *expression : c.expressions) AddEntry(Arcs(), expression);
    ErrorSlot err;
    EXPECT_EQ(evec_SymbologyFeatureGetFeatureStyle(layer, &Arcs(), 0, &err), &Arcs().defaultStyle);
    // The getter hides the failure and just gives the default, so the cause has to be read from a
    // direct call to the code builder.
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(Arcs().featureStyleRows[0], 0);
    if (c.code) {
      evec_SymbologyFeatureCodeCreate(layer, &Arcs(), &err);
      EXPECT_TRUE(err && err->code == c.code && std::string(err->reporter) == "evec_SymbologyFeatureCodeCreate")
          << Chain(err);
      // A failed build leaves no code behind for a later lookup to run.
      EXPECT_EQ(Arcs().featureStyleCode, nullptr);
    }
  }
}

TEST_F(FeatureStyleTest, ObjectListHasOneObjectPerColumnOfItsKind) {
  SetRows({1});
  ErrorSlot err;
  Edlm_List *objects = evec_SymbologyMakeObjectListFromAttributes(layer, &err);
  ASSERT_NE(objects, nullptr) << Chain(err);
  ASSERT_EQ(edlm_CountList(objects, &err), 2);
  Esel_ExpressionObject *object = nullptr;
  const struct {
    const char *name;
    int32_t kind;
  } expected[] = {{"CLASS", ESEL_OBJECT_NUMBER}, {"NAME", ESEL_OBJECT_STRING}};
  for (int32_t c = 0; c < 2; ++c) {
    ASSERT_TRUE(edlm_Element(objects, c, &object, &err));
    EXPECT_STREQ(object->name, expected[c].name);
    EXPECT_EQ(object->kind, expected[c].kind);
    // Each object carries the layer and its column number, which together tell where its value is
    // to be read.
    EXPECT_EQ(object->data, layer);
    EXPECT_EQ(object->column, c);
  }
  edlm_FreeListAndContents(objects, emsc_FreePtrFunc);

  // A column type without a matching object kind makes the whole list fail; the column is not
  // skipped.
  table.nameType = 5;
  EXPECT_EQ(evec_SymbologyMakeObjectListFromAttributes(layer, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_SymbologyMakeObjectListFromAttributes", 4, "Invalid attribute type"));
}

TEST_F(FeatureStyleTest, EntryWhoseFourthParameterIsZeroHidesItsFeatures) {
  SetRows({1, 2, 3, 4});
  // Only the fourth parameter counts, and only zero hides: 0.0 hides class 1 and 0.5 shows class
  // 2. The third entry ends in 0.0 too, but as its third parameter, so class 3 stays visible.
  // Class 4 matches no entry and is visible through the default.
  AddEntry(Arcs(), "CLASS == 1", {1, 1, 1, 0.0});
  AddEntry(Arcs(), "CLASS == 2", {1, 1, 1, 0.5});
  AddEntry(Arcs(), "CLASS == 3", {1, 1, 0.0});
  layer->elementClass = EVEC_CLASS_ARC;
  ErrorSlot err;
  std::vector<int32_t> visible;
  for (int32_t record = 0; record < 4; ++record) visible.push_back(evec_FeatureIsVisible(layer, record, &err));
  EXPECT_EQ(visible, (std::vector<int32_t>{0, 1, 1, 1}));
  // The same record 0 becomes visible, because the arc entries do not apply to nodes.
  layer->elementClass = EVEC_CLASS_NODE;
  EXPECT_EQ(evec_FeatureIsVisible(layer, 0, &err), 1);
  // Once the plug-in fills this slot its answer is used, and the error it reports does not reach
  // the caller.
  functs->FeatureIsVisible = [](MVS *, int32_t record, Eerr_ErrorReport **e) {
    *e = eerr_CreateErrorReport("plugin", 1, EERR_FATAL, *e, "dropped");
    return record == 2 ? 0 : 1;
  };
  EXPECT_EQ(evec_FeatureIsVisible(layer, 2, &err), 0);
  EXPECT_FALSE(err);
}

TEST_F(FeatureStyleTest, InitAttributesInitialisesTheTablesOfTheDisplayedClasses) {
  SetRows({1});
  Evec_Symbology &symbology = *layer->symbology;
  symbology.polygon.displayed = symbology.arc.displayed = symbology.label.displayed = EMSC_TRUE;
  // The multi-label class uses the polygon table, so polygons are initialised a second time at the
  // end of the list.
  symbology.multiLabel.displayed = EMSC_TRUE;
  evec_SymbologyInitAttributes(layer, nullptr);
  EXPECT_EQ(table.initialised, (std::vector<int32_t>{EVEC_CLASS_POLYGON, EVEC_CLASS_ARC, EVEC_CLASS_POINT,
                                                     EVEC_CLASS_POLYGON}));
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_POLYGON);
  table.initialised.clear();
  // With attribute-based drawing off, the polygon, arc and label classes need no table although
  // they are still displayed; the attribute class alone asks for the point table.
  symbology.attrBasedSymb = EMSC_FALSE;
  symbology.multiLabel.displayed = EMSC_FALSE;
  symbology.attribute.displayed = EMSC_TRUE;
  evec_SymbologyInitAttributes(layer, nullptr);
  EXPECT_EQ(table.initialised, std::vector<int32_t>{EVEC_CLASS_POINT});
}

TEST_F(FeatureStyleTest, ResolvingARowSurvivesEveryAllocationFailure) {
  SetRows({1, 2});
  AddEntry(Arcs(), "CLASS == 1");
  AddEntry(Arcs(), "CLASS == 2");
  taviron::testing::SweepOptions options;
  // Returns the class to having no rows and no code, so another attempt has to allocate everything
  // again. Pointer and count are reset together, since a count of 100 without an array would
  // describe rows that do not exist.
  options.finish = [&] {
    emsc_HeapFree(std::exchange(Arcs().featureStyleRows, nullptr));
    Arcs().featureStyleRowCount = 0;
    evec_SymbologyFeatureClearFeatureStylesAndCode(&Arcs(), nullptr);
  };
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        evec_SymbologyFeatureSetFeatureStyle(layer, &Arcs(), 1, e);
        // An attempt succeeds only when nothing was reported and row 1, class 2, holds 2 for the
        // second entry; a silent wrong answer does not pass.
        return !*e && Arcs().featureStyleRows[1] == 2;
      },
      options);
}

} // namespace
