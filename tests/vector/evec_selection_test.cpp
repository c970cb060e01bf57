// Selection: counts per class, coordinates of selected features, identifier lists and the paste
// buffer.
#include <set>
#include <vector>

#include "egda_points.h"
#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::SweepAllocationFailures;

// A plug-in whose selection is a set of (class, record) with six features of each class; arc 5 is
// deleted, and feature 6 of every class cannot be read.
struct Selection {
  // Keyed by class and record together, so arc 4 and point 4 are separate entries and selecting
  // one says nothing of the other.
  std::set<std::pair<int32_t, int32_t>> selected;
  // Class the layer had at the latest call of Count, so a test can check that the class was
  // switched before the plug-in was asked; -1 until the first call.
  int32_t classAtCount = -1;
} plugin;

// The class comes from the layer and not from an argument, so a caller has to set elementClass
// before it asks about a record.
int32_t IsSelected(MVS *layer, int32_t record) { return plugin.selected.count({layer->elementClass, record}) ? 1 : 0; }
// Counts the entries of the layer's current class alone. Deletion plays no part: a selected arc 5
// is counted although Deleted answers 1 for it.
int32_t Count(MVS *layer) {
  plugin.classAtCount = layer->elementClass;
  int32_t n = 0;
  for (const auto &s : plugin.selected) n += s.first == layer->elementClass;
  return n;
}
int32_t Six(MVS *) { return 6; }
// Looks at the record number only, so record 5 counts as deleted in whichever class the layer is
// in.
int32_t Deleted(MVS *, int32_t record, Eerr_ErrorReport **) { return record == 5; }
// Passes the report already in the slot on as the new one's predecessor, and returns 0 so that a
// reader can hand the result straight back as its vertex count.
int32_t Unreadable(int32_t record, Eerr_ErrorReport **err) {
  *err = eerr_CreateErrorReport("plugin", 1, EERR_FATAL, *err, "feature %d is unreadable", record);
  return 0;
}
// Answers three vertices whose x is the record number and whose y runs 0, 1, 2, so arc 2 reads as
// (2,0), (2,1), (2,2) and a test can tell whose coordinates it got. It writes without looking at
// the matrix size, so the matrix needs at least three columns.
int32_t ReadArc(MVS *, Egda_BaseData *points, int32_t, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **err) {
  if (record == 6) return Unreadable(record, err);
  const taviron::lower::PointView view(*points);
  view.Set(0, record, 0);
  view.Set(1, record, 1);
  view.Set(2, record, 2);
  return 3;
}
// Writes the single vertex (record, -record) and answers 1. It also fills the tic slot, so points
// and tics of one number read alike and only the selection tells them apart.
int32_t ReadPoint(MVS *, Egda_BaseData *points, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **err) {
  if (record == 6) return Unreadable(record, err);
  taviron::lower::PointView(*points).Set(0, record, -record);
  return 1;
}

class SelectionTest : public taviron::testing::LayerTest {
protected:
  void SetUp() override {
    LayerTest::SetUp();
    // The plug-in state is a global that outlives each fixture, so it is reset here; otherwise one
    // test's selection would leak into the next.
    plugin = Selection{};
    functs->ElementIsSelected = IsSelected;
    functs->GetSelectionCount = Count;
    functs->GetTotalNumberArcElements = Six;
    functs->GetTotalNumberPointElements = Six;
    functs->GetTotalNumberTicElements = Six;
    functs->GetTotalNumberPolyElements = Six;
    functs->FeatureIsDeleted = Deleted;
    functs->ReadArc = ReadArc;
    functs->ReadPoint = ReadPoint;
    functs->ReadTic = ReadPoint;
  }
};

TEST_F(SelectionTest, CountsPerClassLeaveTheClassAsItWas) {
  // Arc 5 is deleted yet expected in the count of 2 arcs, because the number is the plug-in's own.
  // No point is selected, which gives the case of 0.
  plugin.selected = {{EVEC_CLASS_ARC, 2}, {EVEC_CLASS_ARC, 5}, {EVEC_CLASS_POLYGON, 1}, {EVEC_CLASS_TIC, 3}};
  const struct {
    int32_t (*count)(MVS *);
    int32_t elementClass, expected;
  } cases[] = {{evec_GetNumberSelectedArcs, EVEC_CLASS_ARC, 2},
               {evec_GetNumberSelectedPolygons, EVEC_CLASS_POLYGON, 1},
               {evec_GetNumberSelectedPoints, EVEC_CLASS_POINT, 0},
               {evec_GetNumberSelectedTics, EVEC_CLASS_TIC, 1}};
  for (const auto &c : cases) {
    // Text is none of the four classes counted, so a function that fails to switch the class, or
    // to put it back, shows up in the checks below.
    layer->elementClass = EVEC_CLASS_TEXT;
    EXPECT_EQ(c.count(layer), c.expected);
    EXPECT_EQ(plugin.classAtCount, c.elementClass);
    EXPECT_EQ(layer->elementClass, EVEC_CLASS_TEXT);
  }
  // With no count function in the table the answer is 0, although two arcs are still selected.
  functs->GetSelectionCount = nullptr;
  EXPECT_EQ(evec_GetNumberSelectedArcs(layer), 0);
}

TEST_F(SelectionTest, CoordinatesOnlyOfSelectedFeaturesNotDeleted) {
  // Arc 5 is selected but deleted, and point 4 is selected while tic 4 is not, so the cases below
  // separate selection, deletion and class.
  plugin.selected = {{EVEC_CLASS_ARC, 2}, {EVEC_CLASS_ARC, 5}, {EVEC_CLASS_POINT, 4}, {EVEC_CLASS_TIC, 1}};
  // Ten columns are more than a reader here fills, so the later checks can tell a block cut to the
  // vertices read from one that copies the whole matrix.
  Egda_BaseData *points = evec_MatrixCreate(2, 10, nullptr);
  const struct {
    int32_t (*read)(MVS *, int32_t, Egda_BaseData *, Efga_CoordinateBlock **);
    int32_t record, result;
    std::vector<double> xs;
  } cases[] = {{evec_GetArcCoordsIfSelected, 2, 1, {2, 2, 2}},  {evec_GetArcCoordsIfSelected, 5, 0, {}},
               {evec_GetArcCoordsIfSelected, 3, 0, {}},         {evec_GetPointCoordIfSelected, 4, 1, {4}},
               {evec_GetTicCoordIfSelected, 1, 1, {1}},         {evec_GetTicCoordIfSelected, 4, 0, {}},
               {evec_GetPolyCoordsIfSelected, 1, 0, {}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.record);
    layer->elementClass = EVEC_CLASS_TEXT;
    // Starts as null on each turn, so a null after an answer of 0 shows that no block was handed
    // out.
    Efga_CoordinateBlock *block = nullptr;
    EXPECT_EQ(c.read(layer, c.record, points, &block), c.result);
    EXPECT_EQ(layer->elementClass, EVEC_CLASS_TEXT);
    if (!c.result) {
      EXPECT_EQ(block, nullptr);
      continue;
    }
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->count, 1);
    const taviron::lower::PointView part(*block->parts[0]);
    // The part holds just the vertices read: 3 for arc 2 and 1 for a point or tic, not the 10
    // columns of the matrix.
    ASSERT_EQ(part.n, int32_t(c.xs.size()));
    for (int32_t j = 0; j < part.n; ++j) EXPECT_EQ(part.X(j), c.xs[j]);
    EXPECT_EQ(points->columns, 10) << "the caller's matrix keeps its shape";
    // The block belongs to the caller, apart from the matrix, which is used again on the next
    // turn.
    evec_CoordBlockDelete(block, nullptr);
  }
  evec_MatrixDelete(points, nullptr);
}

// A selected feature that cannot be read has no coordinates: the answer is 0 and no block is
// handed out, never a block of what the caller's matrix held before (the points of another
// feature) or a null block under an answer of 1.
TEST_F(SelectionTest, ASelectedFeatureThatCannotBeReadGivesNoCoordinates) {
  // Record 6 is selected in every class asked for, so the selection test passes and the answer of
  // 0 can come only from the failed or absent read.
  for (int32_t elementClass : {EVEC_CLASS_ARC, EVEC_CLASS_POINT, EVEC_CLASS_TIC, EVEC_CLASS_POLYGON})
    plugin.selected.insert({elementClass, 6});
  const struct {
    const char *what;
    int32_t (*read)(MVS *, int32_t, Egda_BaseData *, Efga_CoordinateBlock **);
    bool slotless; // the layer has no reader of the class
  } cases[] = {{"arc", evec_GetArcCoordsIfSelected, false},  {"arc, no reader", evec_GetArcCoordsIfSelected, true},
               {"point", evec_GetPointCoordIfSelected, false}, {"point, no reader", evec_GetPointCoordIfSelected, true},
               {"tic", evec_GetTicCoordIfSelected, false},     {"tic, no reader", evec_GetTicCoordIfSelected, true},
               {"polygon, no reader", evec_GetPolyCoordsIfSelected, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A null slot stands for a format with no reader of the class; otherwise the reader is present
    // and refuses record 6 with a report.
    functs->ReadArc = c.slotless ? nullptr : ReadArc;
    functs->ReadPoint = c.slotless ? nullptr : ReadPoint;
    functs->ReadTic = c.slotless ? nullptr : ReadPoint;
    Egda_BaseData *points = evec_MatrixCreate(2, 3, nullptr);
    const taviron::lower::PointView before(*points);
    for (int32_t j = 0; j < 3; ++j) before.Set(j, 99, 99); // what an earlier read left
    Efga_CoordinateBlock *block = nullptr;
    EXPECT_EQ(c.read(layer, 6, points, &block), 0);
    EXPECT_EQ(block, nullptr);
    evec_CoordBlockDelete(block, nullptr);
    evec_MatrixDelete(points, nullptr);
  }
}

TEST_F(SelectionTest, IdentifierListsAddReportAndClear) {
  EXPECT_EQ(evec_IDListsContainData(layer), 0);
  EXPECT_EQ(evec_IDListsContainData(nullptr), 0);
  ErrorSlot err;
  layer->elementClass = EVEC_CLASS_ARC;
  // The numbers are out of order on purpose: the list keeps the order of the calls, 7, 3, 9, and
  // is not sorted.
  for (int32_t record : {7, 3, 9}) evec_AddItemToIDList(layer, record, &err);
  ASSERT_EQ(layer->arc_id_count, 3);
  EXPECT_EQ(std::vector<int32_t>(layer->arc_id_list, layer->arc_id_list + 3), (std::vector<int32_t>{7, 3, 9}));
  layer->elementClass = EVEC_CLASS_TEXT;
  // Adding under the text class must pass without a report.
  evec_AddItemToIDList(layer, 1, &err);
  EXPECT_FALSE(err);
  layer->elementClass = EVEC_CLASS_POLYGON;
  evec_AddItemToIDList(layer, 4, &err);
  EXPECT_EQ(layer->poly_id_count, 1);
  EXPECT_EQ(evec_IDListsContainData(layer), 1);
  {
    // Fails the first allocation made while this object lives. The braces end its life before the
    // checks, so only the growth of the one-item polygon list is hit.
    taviron::testing::FailAllocation fail(1);
    evec_AddItemToIDList(layer, 5, &err);
  }
  EXPECT_TRUE(Reported(err, "evec_AddItemToIDList", 1, "Error reallocating poly_id_list"));
  // A failed growth leaves the list as it was: the count stays 1 and item 4 is still readable.
  EXPECT_EQ(layer->poly_id_count, 1);
  EXPECT_EQ(layer->poly_id_list[0], 4);

  evec_ClearIDLists(layer);
  EXPECT_EQ(evec_IDListsContainData(layer), 0);
  EXPECT_EQ(layer->arc_id_count, 0);
  EXPECT_EQ(layer->arc_id_list, nullptr);

  // A polygon of a label point is added only for label points of a polygon coverage outside edit
  // mode; this layer names no coverage.
  layer->elementClass = EVEC_CLASS_POINT;
  evec_AddPolygonOfPointToIDList(layer, 2, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(evec_IDListsContainData(layer), 0);
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_POINT);

  // The flag is stored as a truth value, so 5 reads back as 1. For a null layer, setting does
  // nothing and getting answers 0.
  evec_SetDisplayOnlySelectedFlag(layer, 5);
  EXPECT_EQ(evec_GetDisplayOnlySelectedFlag(layer), 1);
  evec_SetDisplayOnlySelectedFlag(nullptr, 1);
  EXPECT_EQ(evec_GetDisplayOnlySelectedFlag(nullptr), 0);
}

TEST_F(SelectionTest, RowsAreMappedBeforeSelecting) {
  // Row r maps to record r + 1. A negative row sets a report but still returns a number, so the
  // caller has to look at the report: row -3 would otherwise pass as record -2.
  functs->GetRecordNumberFromRow = [](MVS *, int32_t row, Eerr_ErrorReport **err) {
    if (row < 0) *err = eerr_CreateErrorReport("plugin", 1, EERR_FATAL, nullptr, "no row");
    return row + 1;
  };
  functs->SelectElement = [](MVS *l, int32_t record) { plugin.selected.insert({l->elementClass, record}); };
  functs->DeselectElement = [](MVS *l, int32_t record) { plugin.selected.erase({l->elementClass, record}); };
  // Row 3 becomes record 4, which is what the selection must hold; the unmapped 3 would show the
  // mapping was skipped.
  evec_SelectElement(layer, 3);
  EXPECT_EQ(plugin.selected, (std::set<std::pair<int32_t, int32_t>>{{EVEC_CLASS_ARC, 4}}));
  EXPECT_EQ(evec_ElementIsSelected(layer, 3), 1);
  EXPECT_EQ(evec_ElementIsSelected(layer, -3), 0);
  // The refused row must select nothing. The final check that the set is empty covers this as well
  // as the deselection of record 4.
  evec_SelectElement(layer, -3);
  evec_DeselectElement(layer, 3);
  EXPECT_TRUE(plugin.selected.empty());
}

TEST_F(SelectionTest, PasteBufferHoldsTheSelectionOfEachClass) {
  plugin.selected = {{EVEC_CLASS_ARC, 2}, {EVEC_CLASS_ARC, 5}};
  layer->elementClass = EVEC_CLASS_TEXT;
  ErrorSlot err;
  Evec_PasteBuffer *buffer = evec_PasteBufferCreateFromSelection(layer, &err);
  ASSERT_NE(buffer, nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(buffer->layer, layer);
  ASSERT_NE(buffer->arcs, nullptr);
  // Bits are indexed by record number and records start at 1, so six arcs need bits 0 to 6.
  // Deleted arc 5 keeps its bit.
  EXPECT_EQ(buffer->arcs->count, 7);
  for (int32_t bit = 0; bit < 7; ++bit) EXPECT_EQ(esel_SelectionIsSet(buffer->arcs, bit), bit == 2 || bit == 5) << bit;
  EXPECT_EQ(buffer->polygons, nullptr);
  EXPECT_EQ(buffer->points, nullptr);
  EXPECT_EQ(buffer->tics, nullptr);
  // Unlike the counting functions, this call does not put the class back: the layer entered as
  // text and leaves as polygon, so a caller that needs its class must save it.
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_POLYGON);
  evec_PasteBufferFree(&buffer);
  EXPECT_EQ(buffer, nullptr);
  // The first call set the pointer to null, and freeing again through it must do nothing.
  evec_PasteBufferFree(&buffer);
  EXPECT_EQ(evec_PasteBufferCreateFromSelection(nullptr, &err), nullptr);
  EXPECT_FALSE(err);

  // Tics and polygons join the arcs so that the sweep below also reaches the allocations made for
  // their parts of the buffer.
  plugin.selected.insert({EVEC_CLASS_TIC, 6});
  plugin.selected.insert({EVEC_CLASS_POLYGON, 1});
  Evec_PasteBuffer *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        made = evec_PasteBufferCreateFromSelection(layer, e);
        if (!made) {
          // The report's own code is passed as the expected one, so any code is accepted and only
          // the reporting function is checked.
          EXPECT_TRUE(Reported(*e, "evec_PasteBufferCreateFromSelection", (*e)->code)) << taviron::testing::Chain(*e);
        }
        return made != nullptr;
      },
      [&] { evec_PasteBufferFree(&made); });
}

} // namespace

namespace {

// A null list becomes an empty vector, so a cleared list can be compared without reading through
// the null pointer.
std::vector<int32_t> ListOf(const int32_t *list, int32_t count) {
  return list ? std::vector<int32_t>(list, list + count) : std::vector<int32_t>{};
}

// A plug-in whose selection count is off by a given amount from what it answers per feature.
int32_t countOffset = 0;
// Lets the announced count disagree with the per-feature answers: with three arcs selected and an
// offset of 2 it answers 5.
int32_t OffCount(MVS *layer) { return Count(layer) + countOffset; }
int32_t NotEditable(MVS *, int32_t) { return 0; }

// Polygon components: polygon p is bounded by the arcs its entry lists and holds label p + 10.
std::vector<int32_t> polygonArcs = {4, -7, 0, 9};
// Returns memory from emsc_HeapMalloc that nothing here frees; ownership goes to whoever called
// the plug-in function.
int32_t *HeapArray(const std::vector<int32_t> &values, int32_t *count) {
  *count = static_cast<int32_t>(values.size());
  auto *array = static_cast<int32_t *>(emsc_HeapMalloc(values.size() * sizeof(int32_t)));
  std::copy(values.begin(), values.end(), array);
  return array;
}
// Gives the same arcs for whichever polygon is asked. The list holds a negative number and a zero
// to exercise how arc references are turned into identifiers.
int32_t *ReadPolygon(MVS *, int32_t, int32_t *count, Eerr_ErrorReport **) { return HeapArray(polygonArcs, count); }
int32_t *Labels(MVS *, int32_t polygon, int32_t *count, Eerr_ErrorReport **) { return HeapArray({polygon + 10}, count); }
// Fails with a report, a null array and a count of 0, so the caller has nothing to free or walk.
int32_t *FailingLabels(MVS *, int32_t, int32_t *count, Eerr_ErrorReport **err) {
  *count = 0;
  *err = eerr_CreateErrorReport("plugin", 4, EERR_FATAL, *err, "no labels");
  return nullptr;
}

} // namespace

TEST_F(SelectionTest, SelectionIsAppendedToTheIdentifierListsOfItsClasses) {
  plugin.selected = {{EVEC_CLASS_POLYGON, 3}, {EVEC_CLASS_POLYGON, 8}, {EVEC_CLASS_ARC, 2}, {EVEC_CLASS_ARC, 5}};
  // Raises the number of polygons from the fixture's six to nine, so that selected polygon 8 lies
  // within the range of records.
  functs->GetTotalNumberPolyElements = [](MVS *) { return 9; };
  ErrorSlot err;
  evec_UpdateIDListsFromSelection(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(ListOf(layer->poly_id_list, layer->poly_id_count), (std::vector<int32_t>{3, 8}));
  // Selected arc 5 is listed although it is deleted: the selection alone decides here, unlike in
  // the coordinate functions.
  EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(layer->label_id_list, nullptr);
  EXPECT_EQ(layer->tic_id_list, nullptr);
  // The class is left at tic and not restored.
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_TIC);
  // A second run appends without looking for duplicates, so each number now stands twice; callers
  // that want a fresh list clear it first.
  evec_UpdateIDListsFromSelection(layer, &err);
  EXPECT_EQ(ListOf(layer->poly_id_list, layer->poly_id_count), (std::vector<int32_t>{3, 8, 3, 8}));
  EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), (std::vector<int32_t>{2, 5, 2, 5}));

  // In edit mode polygons count only when the plug-in lets them be edited.
  evec_ClearIDLists(layer);
  layer->editMode = 1;
  functs->ObjectTypeEditable = NotEditable;
  evec_UpdateIDListsFromSelection(layer, &err);
  // The refusal reaches polygons only: their list is never made, while the arcs are listed as
  // before.
  EXPECT_EQ(layer->poly_id_list, nullptr);
  EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), (std::vector<int32_t>{2, 5}));
  evec_ClearIDLists(layer);
}

TEST_F(SelectionTest, SelectionCountBoundsWhatIsStoredAndOnlyWhatIsStoredIsCounted) {
  plugin.selected = {{EVEC_CLASS_ARC, 1}, {EVEC_CLASS_ARC, 2}, {EVEC_CLASS_ARC, 4}};
  functs->GetSelectionCount = OffCount;
  const struct {
    int32_t offset;
    std::vector<int32_t> expected;
  } cases[] = {{-2, {1}}, {2, {1, 2, 4}}, {0, {1, 2, 4}}};
  for (const auto &c : cases) {
    // The announced count is 3 plus the offset. At -2 there is room for one, so only arc 1 is
    // stored; at 2 room for five is announced, yet the list's count must be the 3 stored.
    countOffset = c.offset;
    evec_UpdateIDListsFromSelection(layer, nullptr);
    EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), c.expected) << "offset " << c.offset;
    evec_ClearIDLists(layer);
  }
  // The offset is a global, so it is put back for the tests that follow.
  countOffset = 0;
}

TEST_F(SelectionTest, SelectionAppendsSurviveEveryAllocationFailure) {
  plugin.selected = {{EVEC_CLASS_POLYGON, 1}, {EVEC_CLASS_ARC, 2}, {EVEC_CLASS_POINT, 3}, {EVEC_CLASS_TIC, 4}};
  taviron::testing::SweepOptions options;
  options.prepare = [&] { // an arc list that exists is reallocated
    layer->elementClass = EVEC_CLASS_ARC;
    evec_AddItemToIDList(layer, 6, nullptr);
  };
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        evec_UpdateIDListsFromSelection(layer, err);
        const bool done = !*err;
        // A failed run can leave lists already filled, so they are cleared; leftovers would
        // otherwise show up in the exact contents checked after a run that succeeds.
        if (!done) evec_ClearIDLists(layer);
        return done;
      },
      [&] {
        // Arc 6 comes from the preparation and arc 2 from the selection, so growing the list has
        // kept what it held.
        EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), (std::vector<int32_t>{6, 2}));
        EXPECT_EQ(ListOf(layer->tic_id_list, layer->tic_id_count), (std::vector<int32_t>{4}));
        evec_ClearIDLists(layer);
      },
      options);
  ErrorSlot err;
  layer->elementClass = EVEC_CLASS_ARC;
  evec_AddItemToIDList(layer, 6, nullptr);
  {
    taviron::testing::FailAllocation fail(2); // the polygon list is made, the arc list's growth fails
    evec_UpdateIDListsFromSelection(layer, &err);
  }
  EXPECT_TRUE(Reported(err, "evec_UpdateIDListsFromSelection", 4, "Error reallocating arc_id_list")) << Chain(err);
  // The failure does not undo earlier work: the polygon list made before it stays, and the arc
  // list keeps its old content of 6.
  EXPECT_EQ(ListOf(layer->poly_id_list, layer->poly_id_count), (std::vector<int32_t>{1}));
  EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), (std::vector<int32_t>{6}));
  evec_ClearIDLists(layer);
}

TEST_F(SelectionTest, PolygonComponentsAddTheirArcsAndLabels) {
  functs->ReadPolygon = ReadPolygon;
  ErrorSlot err;
  evec_AddPolygonComponentsToIDLists(layer, &err); // no polygons: nothing to do
  EXPECT_FALSE(err);
  layer->elementClass = EVEC_CLASS_POLYGON;
  evec_AddItemToIDList(layer, 3, nullptr);
  evec_AddPolygonComponentsToIDLists(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  // Of 4, -7, 0, 9 the sign is dropped and the zero skipped, which leaves 4, 7, 9.
  EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), (std::vector<int32_t>{4, 7, 9}));
  EXPECT_EQ(layer->label_id_list, nullptr) << "a plug-in without labels adds arcs only";

  functs->GetLabelsForPolygonByRecNum = Labels;
  evec_AddPolygonComponentsToIDLists(layer, &err);
  // Running again for the same polygon adds its arcs a second time, while its label, 3 + 10 = 13,
  // appears once because only this run had a label function.
  EXPECT_EQ(ListOf(layer->arc_id_list, layer->arc_id_count), (std::vector<int32_t>{4, 7, 9, 4, 7, 9}));
  EXPECT_EQ(ListOf(layer->label_id_list, layer->label_id_count), (std::vector<int32_t>{13}));
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_POINT);

  functs->GetLabelsForPolygonByRecNum = FailingLabels;
  evec_AddPolygonComponentsToIDLists(layer, &err);
  EXPECT_TRUE(Reported(err, "evec_AddPolygonComponentsToIDLists", 1, "Error from evec_GetLabelsForPolygonByRecNum"));
  functs->ReadPolygon = nullptr;
  // Having no polygon reader is reported as an error once a polygon is listed, whereas having no
  // label function was accepted above.
  evec_AddPolygonComponentsToIDLists(layer, &err);
  EXPECT_TRUE(Reported(err, "evec_AddPolygonComponentsToIDLists", 1, "Error from evec_ReadPolygon"));
  evec_ClearIDLists(layer);
}
