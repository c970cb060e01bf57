// Feature access through the format function table: one accessor per slot, written from the table
// below, plus the box of coordinate arrays, the ring of a rectangle and the coordinate collector.
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "emsc.h"
#include "evec_layer_internal.h"
#include "owned_records.h"

namespace vec = taviron::vec;
namespace lower = taviron::lower;

// accessor, slot, reach, code of a plug-in's failure, result of an empty slot, argument types
TAVIRON_EVEC_ACCESSOR(evec_ReadArc, ReadArc, Pass, 0, 0, Egda_BaseData *, int32_t, int32_t, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_ReadArcTopology, ReadArcTopology, Pass, 0, 0, int32_t, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_ReadPolygon, ReadPolygon, Pass, 0, 0, int32_t, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_ReadPolygon2, ReadPolygon2, Pass, 0, 0, int32_t, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_GetPolyCoords, GetPolyCoords, PassCleared, 0, 0, int32_t, Egda_BaseData *)
TAVIRON_EVEC_ACCESSOR(evec_ReadPoint, ReadPoint, Pass, 0, 0, Egda_BaseData *, int32_t, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_ReadTic, ReadTic, Pass, 0, 0, Egda_BaseData *, int32_t, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_ReadNextTic, ReadNextTic, Pass, 0, 0, Egda_BaseData *, int32_t *, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_ReadTiePoint, ReadTiePoint, Pass, 0, 0, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_ReadNode, ReadNode, Pass, 0, 0, Egda_BaseData *, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_WriteArc, WriteArc, Pass, 0, 0, int32_t, Egda_BaseData *, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_WritePoint, WritePoint, Pass, 0, 0, int32_t, Egda_BaseData *)
TAVIRON_EVEC_ACCESSOR(evec_WritePolygon, WritePolygon, Pass, 0, 0, int32_t, Efga_CoordinateBlock *)
TAVIRON_EVEC_ACCESSOR(evec_WriteTic, WriteTic, Pass, 0, 0, int32_t, Egda_BaseData *)
TAVIRON_EVEC_ACCESSOR(evec_DeleteFeature, DeleteFeature, Pass, 0, 0, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_DeleteFeatureByRecNum, DeleteFeatureByRecNum, Pass, 0, 0, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_DeleteAttributeByRecNum, DeleteAttributeByRecNum, Pass, 0, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_DeleteSelectedFeatures, DeleteSelectedFeatures, Pass, 0, 0)
TAVIRON_EVEC_ACCESSOR(evec_DeleteSelectedAttributes, DeleteSelectedAttributes, Pass, 0, 0)
TAVIRON_EVEC_ACCESSOR(evec_ReadPointM, ReadPointM, Pass, 0, 0, int32_t, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_ReadArcM, ReadArcM, Pass, 0, 0, int32_t, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_ReadPolygonM, ReadPolygonM, Pass, 0, 0, int32_t, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_WritePointM, WritePointM, Pass, 0, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_WriteArcM, WriteArcM, Pass, 0, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_WritePolygonM, WritePolygonM, Pass, 0, 0, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_GetBboxFromArc, GetBboxFromArc, Pass, 0, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_GetBboxFromSelection, GetBboxFromSelection, Pass, 0, 0)
TAVIRON_EVEC_ACCESSOR(evec_LayerTicsCopy, LayerTicsCopy, PassCapitals, 0, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_StartNewTransaction, StartNewTransaction, PassCapitals, 0, 0)
TAVIRON_EVEC_ACCESSOR(evec_GetLineStyle, GetLineStyle, Unguarded, 2, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_GetFillStyle, GetFillStyle, Unguarded, 2, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_GetPointStyle, GetPointStyle, Unguarded, 2, 0, int32_t, void *, void *)
TAVIRON_EVEC_ACCESSOR(evec_GetTextStyle, GetTextStyle, Unguarded, 2, 0, int32_t, void *, void *)
TAVIRON_EVEC_ACCESSOR(evec_ClearStyleData, ClearStyleData, Unguarded, 2, 0)
TAVIRON_EVEC_ACCESSOR(evec_FeatureIsDeleted, FeatureIsDeleted, Unguarded, 1, 0, int32_t)

// accessor, slot, result of an empty slot, argument types
TAVIRON_EVEC_SILENT(evec_ReadText, ReadText, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_GetNumberArcElements, GetNumberArcElements, 0)
TAVIRON_EVEC_SILENT(evec_GetTotalNumberArcElements, GetTotalNumberArcElements, 0)
TAVIRON_EVEC_SILENT(evec_GetNumberPolyElements, GetNumberPolyElements, 0)
TAVIRON_EVEC_SILENT(evec_GetTotalNumberPolyElements, GetTotalNumberPolyElements, 0)
TAVIRON_EVEC_SILENT(evec_GetNumberPointElements, GetNumberPointElements, 0)
TAVIRON_EVEC_SILENT(evec_GetTotalNumberPointElements, GetTotalNumberPointElements, 0)
TAVIRON_EVEC_SILENT(evec_GetNumberTicElements, GetNumberTicElements, 0)
TAVIRON_EVEC_SILENT(evec_GetTotalNumberTicElements, GetTotalNumberTicElements, 0)
TAVIRON_EVEC_SILENT(evec_GetNumberTiePointElements, GetNumberTiePointElements, 0)
TAVIRON_EVEC_SILENT(evec_GetNumberNodeElements, GetNumberNodeElements, 0)
TAVIRON_EVEC_SILENT(evec_GetNumberTextElements, GetNumberTextElements, 0)
TAVIRON_EVEC_SILENT(evec_GetNumberArcsAtNode, GetNumberArcsAtNode, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_GetArcListAtNode, GetArcListAtNode, 0, double, double, int32_t, int32_t, int32_t)
TAVIRON_EVEC_SILENT(evec_GetNodeNumberAtPoint, GetNodeNumberAtPoint, 0, double, double)
TAVIRON_EVEC_SILENT(evec_GetArcPartsCount, GetArcPartsCount, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_GetPointPartsCount, GetPointPartsCount, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_GetPolygonPartsCount, GetPolygonPartsCount, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_ReadFeaturePartBegin, ReadFeaturePartBegin, 0, int32_t, int32_t)
TAVIRON_EVEC_SILENT(evec_ReadFeaturePartEnd, ReadFeaturePartEnd, 0, int32_t, int32_t)
TAVIRON_EVEC_SILENT(evec_LayerSupportMultiParts, LayerSupportMultiParts, 0)
TAVIRON_EVEC_SILENT(evec_IsSymbolLayer, IsSymbolLayer, 0)
TAVIRON_EVEC_SILENT(evec_AttFileExists, AttFileExists, 0)
TAVIRON_EVEC_SILENT(evec_ObjectTypeEditable, ObjectTypeEditable, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_HasStyle, HasStyle, 0)

extern "C" int32_t *evec_GetLabelsForPolygonByRecNum(MVS *layer, int32_t record, int32_t *count,
                                                     Eerr_ErrorReport **err) try {
  // The count is zeroed before the slot is looked up, so a format with an empty slot leaves it 0
  // beside the null result. A null count skips this line but is still passed on to the slot as it
  // stands.
  if (count) *count = 0;
  // An empty slot is no error here: the result is null and no report is made, unlike in
  // evec_GetBboxFromCoords.
  const auto slot = vec::SlotOf<&EvecFuncts::GetLabelsForPolygonByRecNum>(layer);
  return slot ? slot(layer, record, count, err) : nullptr;
} TAVIRON_GUARD(err, nullptr)

extern "C" Evec_Bbox *evec_GetBboxFromCoords(MVS *layer, double *xs, double *ys, int32_t count,
                                             Eerr_ErrorReport **err) try {
  // The layer serves just to find the format's function; the slot itself takes the coordinates
  // without it. A missing function is reported, so a null result from an empty slot can be told
  // from a silent one.
  const auto slot = vec::SlotOf<&EvecFuncts::GetBboxFromCoords>(layer);
  if (!slot) {
    vec::ReportMissingSlot(err, "evec_GetBboxFromCoords", "GetBboxFromCoords");
    return nullptr;
  }
  return slot(xs, ys, count, err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Egda_BaseData *evec_GetPolyCoordsFromLLUR(Evec_Bbox *rectangle, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_GetPolyCoordsFromLLUR";
  lower::Clear(err);
  lower::PointView box;
  // The rectangle must give at least two points, taken as opposite corners; points after the
  // second are ignored. A null rectangle, one that cannot be viewed as points and one with a
  // single point all end in the same report.
  if (!rectangle || !lower::ViewPoints(rectangle, box, 2, 2) || box.n < 2) {
    lower::Report(err, kReporter, 1, "Invalid rectangle");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Five columns for four corners: the first corner is stored again as the last, which closes the
  // ring. The matrix passes to the caller on success.
  Egda_BaseData *ring = egda_BaseDataCreate(2, 5, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
  if (!ring) {
    lower::ReportCallee(err, inner, kReporter, 2, "egda_BaseDataCreate");
    return nullptr;
  }
  // The corners are not sorted. For (0,0) and (10,5) the ring runs (0,0), (0,5), (10,5), (10,0),
  // (0,0), clockwise with y upward. Corners given with just one axis swapped make it run the other
  // way round, so code that depends on the direction must order them first.
  const double x0 = box.X(0), y0 = box.Y(0), x1 = box.X(1), y1 = box.Y(1);
  // The view writes through to the ring's own storage; nothing has to be copied back.
  const lower::PointView out(*ring);
  out.Set(0, x0, y0);
  out.Set(1, x0, y1);
  out.Set(2, x1, y1);
  out.Set(3, x1, y0);
  out.Set(4, x0, y0);
  return ring;
} TAVIRON_GUARD(err, nullptr)

namespace {

// The two growing arrays of the collector. Capacity starts at 20 values and grows to exactly
// what the next feature needs.
class Collected {
public:
  // Whatever has not been given away by Hand is freed here, which lets the failure paths return
  // without cleaning up. The class holds raw owning pointers, so pass it by reference: a copy
  // would free the same arrays a second time.
  ~Collected() {
    emsc_HeapFree(xs_);
    emsc_HeapFree(ys_);
  }
  // Must succeed before the first Append. The capacity is set after both allocations, and if the
  // second one fails the first array is left to the destructor.
  bool Start(Eerr_ErrorReport **err, const char *reporter) {
    xs_ = static_cast<double *>(emsc_HeapMalloc(kFirst * sizeof(double)));
    if (!xs_) return Fail(err, reporter, "Could not allocate xcoors");
    ys_ = static_cast<double *>(emsc_HeapMalloc(kFirst * sizeof(double)));
    if (!ys_) return Fail(err, reporter, "Could not allocate ycoors");
    capacity_ = kFirst;
    return true;
  }
  // Appends the first n points. A count of zero or less, a matrix that cannot be viewed as points
  // and one holding fewer than n points add nothing and still return true; false means that an
  // array could not grow, and the report is then set.
  bool Append(const Egda_BaseData *points, int32_t n, Eerr_ErrorReport **err, const char *reporter) {
    if (n <= 0) return true;
    lower::PointView view;
    if (!lower::ViewPoints(points, view, 2, 2) || view.n < n) return true;
    // The sum is taken in 64 bits, since two large 32-bit counts could overflow before the
    // comparison. With 18 points held and 5 to come, 23 exceeds the first capacity of 20, and both
    // arrays grow to 23.
    if (int64_t(count_) + n > capacity_) {
      // Each array grows against its own copy of the capacity. With one shared variable the growth
      // of xs_ would raise it, and ys_ would then pass for large enough while still short.
      int32_t xCapacity = capacity_, yCapacity = capacity_;
      const lower::Growth exact{.first = 0, .exact = true};
      if (!lower::Grow(xs_, xCapacity, int64_t(count_) + n, sizeof(double), exact))
        return Fail(err, reporter, "Could not allocate xcoors");
      if (!lower::Grow(ys_, yCapacity, int64_t(count_) + n, sizeof(double), exact))
        return Fail(err, reporter, "Could not allocate ycoors");
      // Reached after both arrays have grown. If the second growth fails, capacity_ keeps the old
      // value, which both arrays still satisfy.
      capacity_ = xCapacity;
    }
    // The index advances with the y value, so both halves of a point land at the same place in the
    // two arrays.
    for (int32_t j = 0; j < n; ++j) {
      xs_[count_] = view.X(j);
      ys_[count_++] = view.Y(j);
    }
    return true;
  }
  // Every point of the matrix.
  bool AppendAll(const Egda_BaseData *points, Eerr_ErrorReport **err, const char *reporter) {
    lower::PointView view;
    // A matrix that cannot be viewed counts as having no points and is no failure. Since n is the
    // view's own count, the size test in Append cannot reject it.
    return !lower::ViewPoints(points, view, 2, 2) || Append(points, view.n, err, reporter);
  }
  // Gives both arrays to the caller and returns the number of points. The members become null, so
  // the destructor no longer holds what the caller now owns; the object is not meant to collect
  // further after this.
  int32_t Hand(double **xs, double **ys) {
    *xs = std::exchange(xs_, nullptr);
    *ys = std::exchange(ys_, nullptr);
    return count_;
  }
  // Its result is false in every case, so a caller can report and leave in one statement. The text
  // goes through "%s" so that a percent sign in it is not read as a format. It is static because
  // the collecting functions also use it for their own allocation failures.
  static bool Fail(Eerr_ErrorReport **err, const char *reporter, const char *message) {
    lower::Report(err, reporter, 1, "%s", message);
    return false;
  }

private:
  static constexpr int32_t kFirst = 20;
  // Both arrays are filled in step: entries 0 to count_ - 1 are valid in each, and count_ does not
  // exceed capacity_.
  double *xs_ = nullptr, *ys_ = nullptr;
  int32_t capacity_ = 0, count_ = 0;
};

// The names under which failures are reported: the first for points and arcs, the second for
// polygons. CollectCoordinates picks by the same division when the first allocation fails.
constexpr const char *kXYReporter = "evec_GetXYCoords";
constexpr const char *kPolyReporter = "evec_GetPolyXYCoords";

// Two rows, x and y, with one column per point. No report is passed in, so a caller has to test
// for null and report under its own name.
Egda_BaseData *PointsMatrix(int32_t columns) {
  return egda_BaseDataCreate(2, columns, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
}

// Reads arc `record` into the points matrix and appends its vertices.
bool AppendArc(MVS *layer, Egda_BaseData *points, int32_t record, Collected &out, Eerr_ErrorReport **err,
               const char *reporter) {
  // The reader demands these two outputs; their values are dropped.
  int32_t scratch1 = 0, scratch2 = 0;
  lower::CalleeReport inner;
  const int32_t n = evec_ReadArc(layer, points, 0, record, &scratch1, &scratch2, &inner);
  // Failure is judged by the report and not by the count: a count of 0 without a report is an arc
  // that adds nothing, and the collection goes on.
  if (inner) {
    lower::ReportChained(err, inner, reporter, 1, "Error from evec_ReadArc");
    return false;
  }
  // The values are copied out, so the caller may reuse the matrix for the next arc.
  return out.Append(points, n, err, reporter);
}

// Every part of each feature's block of parts, read by read(record, &a, &b, err) (a and b are the
// reader's counts, not needed here); a failed read is reported as "Error from <callee>".
template <class Read>
bool CollectBlockParts(const int32_t *records, int32_t count, Collected &out, Eerr_ErrorReport **err,
                       const char *reporter, const char *callee, Read read) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t scratch1 = 0, scratch2 = 0;
    lower::CalleeReport inner;
    // The block is owned before the report is examined, so one returned together with an error is
    // released too, as it is on the early return from the loop below.
    lower::CoordBlockPtr block(read(records[i], &scratch1, &scratch2, &inner));
    if (inner) {
      lower::ReportChained(err, inner, reporter, 1, "Error from %s", callee);
      return false;
    }
    // A null block or one without a parts array, when no error came with it, counts as a feature
    // without parts. The parts are joined end to end, with nothing in the output to mark where one
    // stops.
    for (int32_t p = 0; block && block->parts && p < block->count; ++p)
      if (!out.AppendAll(block->parts[p], err, reporter)) return false;
  }
  return true;
}

// Every part of each arc, where the format reads an arc's parts together.
bool CollectArcParts(MVS *layer, const int32_t *records, int32_t count, Collected &out, Eerr_ErrorReport **err) {
  return CollectBlockParts(records, count, out, err, kXYReporter, "evec_ReadArcM",
                           [layer](int32_t record, int32_t *parts, int32_t *scratch, Eerr_ErrorReport **e) {
                             return evec_ReadArcM(layer, record, parts, scratch, e);
                           });
}

bool CollectArcs(MVS *layer, const int32_t *records, int32_t count, Collected &out, Eerr_ErrorReport **err) {
  // The slot decides the route: a format that can read all parts of an arc at once takes that one,
  // the others read arc by arc through evec_ReadArc.
  if (vec::SlotOf<&EvecFuncts::ReadArcM>(layer)) return CollectArcParts(layer, records, count, out, err);
  // One matrix of 500 columns serves all the arcs. Each read overwrites it, which is harmless
  // because AppendArc has already copied the previous arc's points.
  lower::MatrixPtr points(PointsMatrix(500));
  if (!points) return Collected::Fail(err, kXYReporter, "Could not allocat points_matrix");
  for (int32_t i = 0; i < count; ++i)
    if (!AppendArc(layer, points.get(), records[i], out, err, kXYReporter)) return false;
  return true;
}

// Every point of each feature, where the format reads a feature's points together.
bool CollectPointParts(MVS *layer, const int32_t *records, int32_t count, Collected &out, Eerr_ErrorReport **err) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t points = 0, scratch = 0;
    lower::CalleeReport inner;
    // Owned at once, so the matrix is released in every turn of the loop, including the one that
    // returns on an error.
    lower::MatrixPtr read(evec_ReadPointM(layer, records[i], &points, &scratch, &inner));
    if (inner) {
      lower::ReportChained(err, inner, kXYReporter, 1, "Error from evec_ReadPointM");
      return false;
    }
    // The reader's point count is not used: AppendAll takes the count from the matrix itself. A
    // null matrix without a report is skipped.
    if (read && !out.AppendAll(read.get(), err, kXYReporter)) return false;
  }
  return true;
}

bool CollectPoints(MVS *layer, const int32_t *records, int32_t count, Collected &out, Eerr_ErrorReport **err) {
  if (vec::SlotOf<&EvecFuncts::ReadPointM>(layer)) return CollectPointParts(layer, records, count, out, err);
  // A single column suffices, as this route reads one point per record; features of several points
  // go through CollectPointParts.
  lower::MatrixPtr points(PointsMatrix(1));
  if (!points) return Collected::Fail(err, kXYReporter, "Could not allocate points_matrix");
  for (int32_t i = 0; i < count; ++i) {
    int32_t scratch1 = 0, scratch2 = 0;
    lower::CalleeReport inner;
    const int32_t n = evec_ReadPoint(layer, points.get(), records[i], &scratch1, &scratch2, &inner);
    if (inner) {
      lower::ReportChained(err, inner, kXYReporter, 1, "Error from evec_ReadPoint");
      return false;
    }
    if (!out.Append(points.get(), n, err, kXYReporter)) return false;
  }
  return true;
}

// Every ring of each polygon feature (every part of a feature of several), where the format reads
// them together; the arc of a polygon's number holds its first outline only.
bool CollectPolygonParts(MVS *layer, const int32_t *records, int32_t count, Collected &out, Eerr_ErrorReport **err) {
  return CollectBlockParts(records, count, out, err, kPolyReporter, "evec_ReadPolygon2",
                           [layer](int32_t record, int32_t *a, int32_t *b, Eerr_ErrorReport **e) {
                             return evec_ReadPolygon2(layer, record, a, b, e);
                           });
}

bool CollectPolygons(MVS *layer, const int32_t *records, int32_t count, Collected &out, Eerr_ErrorReport **err) {
  // With this slot the rings come as coordinates. Without it the polygon gives a list of arc
  // numbers, and each arc is then read separately.
  if (vec::SlotOf<&EvecFuncts::ReadPolygon2>(layer)) return CollectPolygonParts(layer, records, count, out, err);
  for (int32_t i = 0; i < count; ++i) {
    int32_t arcCount = 0;
    lower::CalleeReport inner;
    // The list was allocated for this function, which frees it through emsc_HeapFree at the end of
    // each turn.
    lower::Owned<int32_t, emsc_HeapFree> arcs(evec_ReadPolygon(layer, records[i], &arcCount, &inner));
    if (inner) {
      lower::ReportChained(err, inner, kPolyReporter, 1, "Error from evec_ReadPolygon");
      return false;
    }
    for (int32_t a = 0; arcs && a < arcCount; ++a) {
      // The list names its arcs signed by their direction round the polygon, zeros between its
      // rings: an arc is read by its number, a zero names none.
      const int32_t arc = arcs.get()[a];
      // A list of 5, -3, 0, 7 reads arcs 5, 3 and 7. The sign is dropped, so the points of arc 3
      // are appended in the order in which the arc is read, not turned round to follow the ring.
      if (arc == 0) continue;
      lower::MatrixPtr points(PointsMatrix(500));
      if (!points) return Collected::Fail(err, kPolyReporter, "Could not allocat points_matrix");
      // The smallest 32-bit value has no positive counterpart and std::abs on it is undefined, so
      // it is mapped to the largest number, 2147483647, instead.
      const int32_t number = arc == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : std::abs(arc);
      if (!AppendArc(layer, points.get(), number, out, err, kPolyReporter)) return false;
    }
  }
  return true;
}

} // namespace

namespace taviron::vec {

// Kind 1 collects points, 2 arcs, 3 polygons; another kind collects nothing and is no error. On
// failure the result is 0 with both pointers null. Success without points is also 0 but hands over
// two allocated arrays, so the caller must test the pointers or the report, not the count, and
// free the arrays even then.
int32_t CollectCoordinates(MVS *layer, const int32_t *records, int32_t count, int32_t kind, double **xs,
                           double **ys, Eerr_ErrorReport **err) {
  lower::Clear(err);
  *xs = *ys = nullptr;
  Collected out;
  if (!out.Start(err, kind == 3 ? kPolyReporter : kXYReporter)) return 0;
  // A null record list or a count of zero or less skips the reading and goes on to hand over the
  // empty arrays.
  if (count > 0 && records) {
    const bool done = kind == 1   ? CollectPoints(layer, records, count, out, err)
                      : kind == 2 ? CollectArcs(layer, records, count, out, err)
                      : kind == 3 ? CollectPolygons(layer, records, count, out, err)
                                  : true;
    // Points gathered before the failing record are discarded with the collector: the caller gets
    // all records or none.
    if (!done) return 0;
  }
  return out.Hand(xs, ys);
}

} // namespace taviron::vec
