// Every accessor of a slot, over one table: an empty slot, a slot that reports and a slot that
// succeeds, each checked by the way the accessor reaches its slot.
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "taviron_testing.h"
#include "evec_layer_internal.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::LayerTest;
using taviron::testing::Reported;

// The value a test hands as argument i of type T (and a slot returns as index 99).
template <class T> T ArgValue(int i) {
  // A pointer argument becomes an address that must not be dereferenced, 16 bytes further for each
  // index (argument 2 is 0x1020); other types get 100 + i, so argument 2 is 102. Neighbouring
  // arguments differ, which is how swapped ones show.
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(static_cast<uintptr_t>(0x1000 + 16 * i));
  else
    return static_cast<T>(100 + i);
}
// Far above an argument's position, so the slot's result (199, or the address 0x1630) is not
// mistaken for a value passed in or for a default such as 0, 1 or -1.
constexpr int kResultIndex = 99;

// What the test slot saw on its last call.
struct Seen {
  MVS *layer = nullptr;
  bool report = false; // the slot reports a failure
  int calls = 0;
  // Starts true and is only and-ed, so one wrong argument keeps it false until the test resets
  // seen. It says nothing about a slot that was not called; read it together with calls.
  bool argumentsAsGiven = true;
  // The address the slot was handed, kept to tell the caller's own error slot from one the
  // accessor made. Stays null for a slot without an error argument.
  Eerr_ErrorReport **err = nullptr;
} seen;

// i is the position in the slot's parameter list, with the layer at 0. The error argument is
// recorded and not judged, since what it must be depends on the row.
template <class T> void See(int i, T value) {
  if constexpr (std::is_same_v<T, Eerr_ErrorReport **>)
    seen.err = value;
  else if constexpr (std::is_same_v<T, MVS *>)
    seen.argumentsAsGiven &= value == seen.layer;
  else
    seen.argumentsAsGiven &= value == ArgValue<T>(i);
}

template <class F> struct TestSlot;
template <class R, class... A> struct TestSlot<R (*)(A...)> {
  static R Call(A... a) {
    ++seen.calls;
    [&]<std::size_t... I>(std::index_sequence<I...>) { (See<A>(int(I), a), ...); }(std::index_sequence_for<A...>{});
    // What the error slot already holds is handed on, so an earlier report would stay in the
    // chain. Without an error argument seen.err is null and the slot cannot report.
    if (seen.report && seen.err) *seen.err = eerr_CreateErrorReport("plugin", 7, EERR_FATAL, *seen.err, "plug-in failed");
    // Returned even after a report, which is why the test can ask that a failing slot's value
    // still comes through.
    if constexpr (!std::is_void_v<R>) return ArgValue<R>(kResultIndex);
  }
};

// How errors travel, as the test checks it. Pass, PassCleared and Wrapped report an empty slot;
// the others give their default quietly. Pass and PassQuiet hand the caller's error slot straight
// on and leave it alone on success; PassCleared leaves it null. Wrapped and Unguarded give the
// plug-in another error slot and put a report of the accessor on top of the plug-in's. Silent rows
// skip the step with a reporting slot.
enum class Reach { Pass, PassCleared, Wrapped, Unguarded, Silent, PassQuiet };

// Both flags can be true: an accessor that returns nothing has no value to compare and passes
// either check.
struct Outcome {
  bool slotValue;     // the result is the slot's
  bool fallbackValue; // the result is the accessor's default
};

struct Row {
  const char *name, *slot;
  Reach reach;
  // Code of the accessor's own report when the slot fails; compared only for rows that wrap. The
  // report of an empty slot has code 1 in each guarded row.
  int32_t code;
  // Cast to the result type when compared; a pointer result ignores it and must be null.
  int64_t fallback;
  const char *in; // "mvs" or "MVS" in the message of an empty slot
  std::function<void(EvecFuncts *, bool)> fill;
  std::function<Outcome(MVS *, Eerr_ErrorReport **)> call;
};

// The caller's side of See: the same values by the same index, except that the error argument has
// to be a real address because slots write through it.
template <class T> T ArgFor(int i, Eerr_ErrorReport **err) {
  if constexpr (std::is_same_v<T, Eerr_ErrorReport **>)
    return err;
  else
    return ArgValue<T>(i);
}

template <class T> bool IsFallback(T value, int64_t fallback) {
  if constexpr (std::is_pointer_v<T>)
    return value == nullptr;
  else
    return value == static_cast<T>(fallback);
}

// Accessor and member are template arguments, so each pair gets lambdas of its own. That lets rows
// with quite different signatures sit in one vector behind two std::functions.
template <auto Export, auto Member>
Row MakeRow(const char *name, const char *slot, Reach reach, int32_t code, int64_t fallback, const char *in = "mvs") {
  Row row{name, slot, reach, code, fallback, in, {}, {}};
  row.fill = [](EvecFuncts *functs, bool filled) {
    using Slot = std::remove_reference_t<decltype(functs->*Member)>;
    functs->*Member = filled ? &TestSlot<Slot>::Call : nullptr;
  };
  row.call = [fallback](MVS *layer, Eerr_ErrorReport **err) {
    return [&]<class R, class... A>(R (*f)(MVS *, A...)) {
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
          f(layer, ArgFor<A>(int(I) + 1, err)...);
          return Outcome{true, true};
        } else {
          const R r = f(layer, ArgFor<A>(int(I) + 1, err)...);
          return Outcome{r == ArgValue<R>(kResultIndex), IsFallback(r, fallback)};
        }
      }(std::index_sequence_for<A...>{});
    }(Export);
  };
  return row;
}

#define ROW(name, slot, ...) MakeRow<&name, &EvecFuncts::slot>(#name, #slot, __VA_ARGS__)

// Built on the first call and shared by the tests below. A few defaults are not 0:
// evec_GetRowNumberFromRecord and evec_GetRecordNumberFromRow expect ArgValue<int32_t>(1), that is
// 101, so with an empty slot they return the number they were given; evec_GetColumnNumberFromName
// gives -1 and evec_AnythingSelected gives 1.
const std::vector<Row> &Rows() {
  static const std::vector<Row> rows = {
      ROW(evec_GetCoords, GetCoords, Reach::Wrapped, 2, 0, "MVS"),
      ROW(evec_GetTextData, GetTextData, Reach::PassQuiet, 0, 0),
      ROW(evec_CopyTextData, CopyTextData, Reach::Silent, 0, 0),
      ROW(evec_IsUniversalPolygon, IsUniversalPolygon, Reach::Silent, 0, 0),
      ROW(evec_GetColumnDomainInfo, GetColumnDomainInfo, Reach::Silent, 0, 0),
      ROW(evec_ReadArc, ReadArc, Reach::Pass, 0, 0),
      ROW(evec_ReadArcTopology, ReadArcTopology, Reach::Pass, 0, 0),
      ROW(evec_ReadPolygon, ReadPolygon, Reach::Pass, 0, 0),
      ROW(evec_ReadPolygon2, ReadPolygon2, Reach::Pass, 0, 0),
      ROW(evec_GetPolyCoords, GetPolyCoords, Reach::PassCleared, 0, 0),
      ROW(evec_ReadPoint, ReadPoint, Reach::Pass, 0, 0),
      ROW(evec_ReadTic, ReadTic, Reach::Pass, 0, 0),
      ROW(evec_ReadNextTic, ReadNextTic, Reach::Pass, 0, 0),
      ROW(evec_ReadTiePoint, ReadTiePoint, Reach::Pass, 0, 0),
      ROW(evec_ReadNode, ReadNode, Reach::Pass, 0, 0),
      ROW(evec_ReadText, ReadText, Reach::Silent, 0, 0),
      ROW(evec_WriteArc, WriteArc, Reach::Pass, 0, 0),
      ROW(evec_WritePoint, WritePoint, Reach::Pass, 0, 0),
      ROW(evec_WritePolygon, WritePolygon, Reach::Pass, 0, 0),
      ROW(evec_WriteTic, WriteTic, Reach::Pass, 0, 0),
      ROW(evec_DeleteFeature, DeleteFeature, Reach::Pass, 0, 0),
      ROW(evec_DeleteFeatureByRecNum, DeleteFeatureByRecNum, Reach::Pass, 0, 0),
      ROW(evec_DeleteAttributeByRecNum, DeleteAttributeByRecNum, Reach::Pass, 0, 0),
      ROW(evec_DeleteSelectedFeatures, DeleteSelectedFeatures, Reach::Pass, 0, 0),
      ROW(evec_DeleteSelectedAttributes, DeleteSelectedAttributes, Reach::Pass, 0, 0),
      ROW(evec_ReadPointM, ReadPointM, Reach::Pass, 0, 0),
      ROW(evec_ReadArcM, ReadArcM, Reach::Pass, 0, 0),
      ROW(evec_ReadPolygonM, ReadPolygonM, Reach::Pass, 0, 0),
      ROW(evec_WritePointM, WritePointM, Reach::Pass, 0, 0),
      ROW(evec_WriteArcM, WriteArcM, Reach::Pass, 0, 0),
      ROW(evec_WritePolygonM, WritePolygonM, Reach::Pass, 0, 0),
      ROW(evec_GetNumberArcElements, GetNumberArcElements, Reach::Silent, 0, 0),
      ROW(evec_GetTotalNumberArcElements, GetTotalNumberArcElements, Reach::Silent, 0, 0),
      ROW(evec_GetNumberPolyElements, GetNumberPolyElements, Reach::Silent, 0, 0),
      ROW(evec_GetTotalNumberPolyElements, GetTotalNumberPolyElements, Reach::Silent, 0, 0),
      ROW(evec_GetNumberPointElements, GetNumberPointElements, Reach::Silent, 0, 0),
      ROW(evec_GetTotalNumberPointElements, GetTotalNumberPointElements, Reach::Silent, 0, 0),
      ROW(evec_GetNumberTicElements, GetNumberTicElements, Reach::Silent, 0, 0),
      ROW(evec_GetTotalNumberTicElements, GetTotalNumberTicElements, Reach::Silent, 0, 0),
      ROW(evec_GetNumberTiePointElements, GetNumberTiePointElements, Reach::Silent, 0, 0),
      ROW(evec_GetNumberNodeElements, GetNumberNodeElements, Reach::Silent, 0, 0),
      ROW(evec_GetNumberTextElements, GetNumberTextElements, Reach::Silent, 0, 0),
      ROW(evec_GetNumberArcsAtNode, GetNumberArcsAtNode, Reach::Silent, 0, 0),
      ROW(evec_GetArcListAtNode, GetArcListAtNode, Reach::Silent, 0, 0),
      ROW(evec_GetNodeNumberAtPoint, GetNodeNumberAtPoint, Reach::Silent, 0, 0),
      ROW(evec_GetArcPartsCount, GetArcPartsCount, Reach::Silent, 0, 0),
      ROW(evec_GetPointPartsCount, GetPointPartsCount, Reach::Silent, 0, 0),
      ROW(evec_GetPolygonPartsCount, GetPolygonPartsCount, Reach::Silent, 0, 0),
      ROW(evec_ReadFeaturePartBegin, ReadFeaturePartBegin, Reach::Silent, 0, 0),
      ROW(evec_ReadFeaturePartEnd, ReadFeaturePartEnd, Reach::Silent, 0, 0),
      ROW(evec_LayerSupportMultiParts, LayerSupportMultiParts, Reach::Silent, 0, 0),
      ROW(evec_IsSymbolLayer, IsSymbolLayer, Reach::Silent, 0, 0),
      ROW(evec_AttFileExists, AttFileExists, Reach::Silent, 0, 0),
      ROW(evec_ObjectTypeEditable, ObjectTypeEditable, Reach::Silent, 0, 0),
      ROW(evec_GetBboxFromArc, GetBboxFromArc, Reach::Pass, 0, 0),
      ROW(evec_GetBboxFromSelection, GetBboxFromSelection, Reach::Pass, 0, 0),
      ROW(evec_HasStyle, HasStyle, Reach::Silent, 0, 0),
      ROW(evec_GetLineStyle, GetLineStyle, Reach::Unguarded, 2, 0),
      ROW(evec_GetFillStyle, GetFillStyle, Reach::Unguarded, 2, 0),
      ROW(evec_GetPointStyle, GetPointStyle, Reach::Unguarded, 2, 0),
      ROW(evec_GetTextStyle, GetTextStyle, Reach::Unguarded, 2, 0),
      ROW(evec_ClearStyleData, ClearStyleData, Reach::Unguarded, 2, 0),
      ROW(evec_FeatureIsDeleted, FeatureIsDeleted, Reach::Unguarded, 1, 0),
      ROW(evec_LayerTicsCopy, LayerTicsCopy, Reach::Pass, 0, 0, "MVS"),
      ROW(evec_StartNewTransaction, StartNewTransaction, Reach::Pass, 0, 0, "MVS"),
      ROW(evec_InitializeAttTable, InitializeAttTable, Reach::Wrapped, 2, 0),
      ROW(evec_GetAttTableInfo, GetAttTableInfo, Reach::Wrapped, 2, 0),
      ROW(evec_GetAttNames, GetAttNames, Reach::Wrapped, 2, 0),
      ROW(evec_GetAttNamesWithMode, GetAttNamesWithMode, Reach::Wrapped, 2, 0),
      ROW(evec_GetRealAttNames, GetRealAttNames, Reach::Wrapped, 2, 0),
      ROW(evec_GetRowNumberFromRecord, GetRowNumberFromRecord, Reach::Unguarded, 1, ArgValue<int32_t>(1)),
      ROW(evec_GetRecordNumberFromRow, GetRecordNumberFromRow, Reach::Unguarded, 1, ArgValue<int32_t>(1)),
      ROW(evec_GetColumnType, GetColumnType, Reach::Silent, 0, 0),
      ROW(evec_GetColumnInfo, GetColumnInfo, Reach::Silent, 0, 0),
      ROW(evec_DestroyAttTable, DestroyAttTable, Reach::Silent, 0, 0),
      ROW(evec_GetAttributeByRecNum, GetAttributeByRecNum, Reach::Wrapped, 2, 0),
      ROW(evec_PutAttributeByRecNum, PutAttributeByRecNum, Reach::Wrapped, 2, 0),
      ROW(evec_GetColumnNumberFromName, GetColumnNumberFromName, Reach::Wrapped, 2, -1),
      ROW(evec_FirstEditableColumn, FirstEditableColumn, Reach::Unguarded, 1, 0),
      ROW(evec_AddColumn, AddColumn, Reach::Wrapped, 2, 0),
      ROW(evec_CreateDefaultColumns, CreateDefaultColumns, Reach::Wrapped, 2, 0),
      ROW(evec_DeleteColumn, DeleteColumn, Reach::Wrapped, 2, 0),
      ROW(evec_AddAttributeRecord, AddAttributeRecord, Reach::Wrapped, 2, 0),
      ROW(evec_UpdateAttributeRecordByRecNum, UpdateAttributeRecordByRecNum, Reach::Wrapped, 2, 0),
      ROW(evec_MergeToAttributeFile, MergeToAttributeFile, Reach::Wrapped, 2, 0),
      ROW(evec_CopyColumnsToNewFile, CopyColumnsToNewFile, Reach::Wrapped, 2, 0),
      ROW(evec_ReInitRow2RecTables, ReInitRow2RecTables, Reach::Pass, 0, 0, "MVS"),
      ROW(evec_ElementIsSelectedByRecNum, ElementIsSelected, Reach::Silent, 0, 0),
      ROW(evec_SelectElementByRecNum, SelectElement, Reach::Silent, 0, 0),
      ROW(evec_DeselectElementByRecNum, DeselectElement, Reach::Silent, 0, 0),
      ROW(evec_DeselectAllElements, DeselectAllElements, Reach::Silent, 0, 0),
      ROW(evec_DeselectAllElementsOfCurrentType, DeselectAllElementsOfCurrentType, Reach::Silent, 0, 0),
      ROW(evec_GetSelectionCount, GetSelectionCount, Reach::Silent, 0, 0),
      ROW(evec_AnythingSelected, AnythingSelected, Reach::Silent, 0, 1),
      ROW(evec_UpdateSubsetFromSelections, UpdateSubsetFromSelections, Reach::Pass, 0, 0, "MVS"),
  };
  return rows;
}

class AccessorTest : public LayerTest {};

bool Guarded(Reach reach) { return reach == Reach::Pass || reach == Reach::PassCleared || reach == Reach::Wrapped; }
bool Wraps(Reach reach) { return reach == Reach::Wrapped || reach == Reach::Unguarded; }
// The slot meant here is the caller's error slot, not the entry in the table.
bool HasSlot(Reach reach) { return reach != Reach::Silent; }

// Each row goes through empty, succeeding and reporting in that order. The calls add up across the
// steps, so the check for exactly one call depends on the reporting step coming last.
TEST_F(AccessorTest, EveryAccessorReachesItsSlotTheWayGiven) {
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    // Clears what the row before left behind, above all report, which would make the succeeding
    // step fail.
    seen = Seen{};
    seen.layer = layer;

    // An empty slot.
    row.fill(functs, false);
    ErrorSlot err;
    Outcome out = row.call(layer, &err);
    EXPECT_TRUE(out.fallbackValue);
    if (Guarded(row.reach)) {
      const std::string message = std::string("Invalid ") + row.slot + " function pointer in " + row.in;
      EXPECT_TRUE(Reported(err, row.name, 1, message.c_str()));
    } else {
      EXPECT_FALSE(err) << taviron::testing::Chain(err);
    }
    EXPECT_EQ(seen.calls, 0);

    // A slot that succeeds: the caller's arguments reach it unchanged.
    row.fill(functs, true);
    // An earlier report shows what the accessor does with the caller's slot on success: leave it
    // or set it to null.
    Eerr_ErrorReport *earlier = eerr_CreateErrorReport("earlier", 1, EERR_FATAL, nullptr, "kept?");
    Eerr_ErrorReport *raw = earlier;
    out = row.call(layer, &raw);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.argumentsAsGiven);
    EXPECT_TRUE(out.slotValue);
    if (row.reach == Reach::Pass || row.reach == Reach::PassQuiet) {
      EXPECT_EQ(raw, earlier) << "a pass-through leaves the slot as it was";
      EXPECT_EQ(seen.err, &raw);
    } else if (HasSlot(row.reach)) {
      EXPECT_EQ(raw, nullptr);
      if (row.reach != Reach::PassCleared) {
        EXPECT_NE(seen.err, &raw) << "the plug-in gets a slot of its own";
      }
    }
    // Frees the earlier report once: through earlier if the accessor took it out of raw, through
    // raw if it is still there. This counts on the accessor only nulling the pointer and not
    // freeing the report.
    if (raw != earlier) eerr_DeleteErrorReportEx(&earlier);
    eerr_DeleteErrorReportEx(&raw);
    if (!HasSlot(row.reach)) continue;

    // A slot that reports.
    seen.report = true;
    out = row.call(layer, &err);
    EXPECT_TRUE(out.slotValue);
    ASSERT_TRUE(err);
    // Two reports are expected here, the accessor's own with severity EERR_MESSAGE first and the
    // plug-in's behind it.
    if (Wraps(row.reach)) {
      const std::string message = std::string("Error returned from ") + row.slot;
      EXPECT_STREQ(err->reporter, row.name);
      EXPECT_EQ(err->code, row.code);
      EXPECT_EQ(err->severity, EERR_MESSAGE);
      EXPECT_EQ(err.Message(), message);
      ASSERT_NE(err->next, nullptr);
      EXPECT_STREQ(err->next->reporter, "plugin");
    } else {
      EXPECT_STREQ(err->reporter, "plugin");
      EXPECT_EQ(err->next, nullptr);
    }
  }
}

TEST_F(AccessorTest, AccessorsOfALayerWithoutTableGiveTheirDefaults) {
  // With no table there is no slot to fill, so the rows are only called. Errors are not judged
  // here, just the result.
  layer->functs = nullptr;
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    ErrorSlot err;
    EXPECT_TRUE(row.call(layer, &err).fallbackValue);
  }
}

// The few accessors whose slots take other arguments than the accessor.
int32_t *LabelsOf(MVS *, int32_t record, int32_t *count, Eerr_ErrorReport **) {
  *count = 1;
  auto *labels = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t)));
  labels[0] = record * 10;
  return labels;
}
// Takes the first and last coordinate as they come, without looking for a minimum or maximum, so
// the input has to run from one corner to the other: {1, 2, 3} and {4, 5, 6} give (1, 4) and (3,
// 6).
Evec_Bbox *BoxOf(double *xs, double *ys, int32_t count, Eerr_ErrorReport **) {
  Evec_Bbox *box = evec_MatrixCreate(2, 2, nullptr);
  taviron::lower::PointView view(*box);
  view.Set(0, xs[0], ys[0]);
  view.Set(1, xs[count - 1], ys[count - 1]);
  return box;
}

TEST_F(AccessorTest, LabelsAndBoxesOfCoordinates) {
  // Not 0, so that the check below proves the accessor resets the count when the slot is empty.
  int32_t count = 5;
  ErrorSlot err;
  EXPECT_EQ(evec_GetLabelsForPolygonByRecNum(layer, 3, &count, &err), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(err);
  functs->GetLabelsForPolygonByRecNum = LabelsOf;
  int32_t *labels = evec_GetLabelsForPolygonByRecNum(layer, 3, &count, &err);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(labels[0], 30);
  emsc_HeapFree(labels);

  double xs[] = {1, 2, 3}, ys[] = {4, 5, 6};
  EXPECT_EQ(evec_GetBboxFromCoords(layer, xs, ys, 3, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_GetBboxFromCoords", 1, "Invalid GetBboxFromCoords function pointer in mvs"));
  functs->GetBboxFromCoords = BoxOf;
  Evec_Bbox *box = evec_GetBboxFromCoords(layer, xs, ys, 3, &err);
  ASSERT_NE(box, nullptr);
  taviron::lower::PointView view(*box);
  EXPECT_EQ(view.X(0), 1);
  EXPECT_EQ(view.Y(1), 6);
  evec_MatrixDelete(box, nullptr);
}

TEST(RectangleRing, ClosedRingOfTheCorners) {
  Evec_Bbox *box = evec_MatrixCreate(2, 2, nullptr);
  // Only corner 1 is set; the ring expected below starts at (0, 0), so it also relies on a new
  // matrix holding zeros.
  taviron::lower::PointView(*box).Set(1, 2, 1);
  ErrorSlot err;
  Egda_BaseData *ring = evec_GetPolyCoordsFromLLUR(box, &err);
  ASSERT_NE(ring, nullptr) << taviron::testing::Chain(err);
  ASSERT_EQ(ring->columns, 5);
  const taviron::lower::PointView view(*ring);
  // Up the left side, along the top, down the right side and back: four corners and the first
  // again, hence five columns.
  const double expected[5][2] = {{0, 0}, {0, 1}, {2, 1}, {2, 0}, {0, 0}};
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(view.X(j), expected[j][0]) << j;
    EXPECT_EQ(view.Y(j), expected[j][1]) << j;
  }
  evec_MatrixDelete(ring, nullptr);
  evec_MatrixDelete(box, nullptr);
  EXPECT_EQ(evec_GetPolyCoordsFromLLUR(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_GetPolyCoordsFromLLUR", 1, "Invalid rectangle"));
}


// Arc n has n vertices (x = n, y = vertex index) but arc 1 and up to 30 have one: the collector
// appends them in list order.
int32_t OneVertexArc(MVS *, Egda_BaseData *points, int32_t, int32_t record, int32_t *, int32_t *,
                     Eerr_ErrorReport **) {
  // Record 130 gives (130, 0), (130, 1) and (130, 2) while record 30 gives only (30, 0), so arcs
  // of unequal length have to be joined.
  const int32_t n = record > 100 ? 3 : 1;
  const taviron::lower::PointView view(*points);
  for (int32_t j = 0; j < n; ++j) view.Set(j, record, j);
  return n;
}
int32_t OnePoint(MVS *, Egda_BaseData *points, int32_t record, int32_t *, int32_t *, Eerr_ErrorReport **) {
  taviron::lower::PointView(*points).Set(0, record, -record);
  return 1;
}
int32_t *TwoArcs(MVS *, int32_t record, int32_t *count, Eerr_ErrorReport **) {
  *count = 2;
  auto *arcs = static_cast<int32_t *>(emsc_HeapMalloc(2 * sizeof(int32_t)));
  arcs[0] = record;
  arcs[1] = record + 100;
  return arcs;
}
// The same two arcs as a polygon's arc list gives them: the first run backwards (negative), a zero
// between two rings.
int32_t *TwoSignedArcs(MVS *, int32_t record, int32_t *count, Eerr_ErrorReport **) {
  *count = 3;
  auto *arcs = static_cast<int32_t *>(emsc_HeapMalloc(3 * sizeof(int32_t)));
  // For record 30 the list is -30, 0, 130. OneVertexArc writes the record it is given as x, so
  // passing on the sign would give -30 where 30 is expected, and reading the 0 would add a vertex.
  // Arc 30 has a single vertex, so its reversed order does not show.
  arcs[0] = -record;
  arcs[1] = 0;
  arcs[2] = record + 100;
  return arcs;
}

TEST_F(AccessorTest, CoordinateCollectorKeepsListOrder) {
  functs->ReadArc = OneVertexArc;
  functs->ReadPoint = OnePoint;
  functs->ReadPolygon = TwoArcs;
  std::vector<int32_t> records;
  // Falling from 30 to 1, so a collector that sorted the records would give another result.
  for (int32_t i = 30; i >= 1; --i) records.push_back(i);
  struct Case {
    // Going by the slots they read, 1 is points, 2 is arcs and 3 is polygons.
    int32_t kind;
    std::vector<double> xs, ys;
  };
  std::vector<double> arcXs(records.begin(), records.end());
  // One polygon, record 30, brings arc 30 and arc 130: 1 + 3 = 4 vertices, for the plain and the
  // signed list alike.
  const Case cases[] = {
      {2, arcXs, std::vector<double>(30, 0.0)},
      {1, {30, 29}, {-30, -29}},
      {3, {30, 130, 130, 130}, {0, 0, 1, 2}},
  };
  for (const Case &c : cases) {
    for (auto readPolygon : {TwoArcs, TwoSignedArcs}) {
      if (c.kind != 3 && readPolygon != TwoArcs) continue;
      SCOPED_TRACE(testing::Message() << c.kind << (readPolygon == TwoArcs ? "" : " signed"));
      functs->ReadPolygon = readPolygon;
      double *xs = nullptr, *ys = nullptr;
      ErrorSlot err;
      // Number of records, not of vertices: the polygon case passes 1 and gets 4 back.
      const int32_t count = c.kind == 2 ? 30 : c.kind == 1 ? 2 : 1;
      const int32_t n = taviron::vec::CollectCoordinates(layer, records.data(), count, c.kind, &xs, &ys, &err);
      ASSERT_EQ(n, int32_t(c.xs.size())) << taviron::testing::Chain(err);
      EXPECT_EQ(std::vector<double>(xs, xs + n), c.xs);
      EXPECT_EQ(std::vector<double>(ys, ys + n), c.ys);
      emsc_HeapFree(xs);
      emsc_HeapFree(ys);
    }
  }

  // ReadPolygon stays filled, so the polygon case gets its arc list and fails only at the first
  // arc.
  functs->ReadArc = nullptr;
  functs->ReadPoint = nullptr;
  const struct {
    int32_t kind;
    const char *reporter, *message, *callee;
  } failures[] = {{2, "evec_GetXYCoords", "Error from evec_ReadArc", "Invalid ReadArc function pointer in mvs"},
                  {1, "evec_GetXYCoords", "Error from evec_ReadPoint", "Invalid ReadPoint function pointer in mvs"},
                  {3, "evec_GetPolyXYCoords", "Error from evec_ReadArc", "Invalid ReadArc function pointer in mvs"}};
  for (const auto &f : failures) {
    SCOPED_TRACE(f.kind);
    // Not null and never read: on failure the collector has to overwrite both with null.
    double *xs = reinterpret_cast<double *>(1), *ys = xs;
    ErrorSlot err;
    EXPECT_EQ(taviron::vec::CollectCoordinates(layer, records.data(), 2, f.kind, &xs, &ys, &err), 0);
    EXPECT_EQ(xs, nullptr);
    EXPECT_EQ(ys, nullptr);
    EXPECT_TRUE(Reported(err, f.reporter, 1, f.message));
    ASSERT_NE(err->next, nullptr);
    EXPECT_STREQ(err->next->message, f.callee);
  }
}

} // namespace
