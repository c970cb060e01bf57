// The spatial questions asked of elements: the layer's clip window (the criterion "Clip Window",
// which keeps an element whose box meets every box of the window), the hit tests the element
// types answer with (near a vertex, near a polyline, inside polygons, inside a rotated box) and
// the search for the topmost element under a coordinate.
#include "eant_box_internal.h"
#include "eant_info.h"
#include "internal.h"
#include "egda_pixel.h"
#include "emsc.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// Filters elements by a clip window and answers whether a coordinate hits them. The window's boxes
// live in one Eant_ClipData that hangs on a named criterion and is also reachable from the
// annotation info, so adding and clearing must keep both pointers in step. The criterion's
// callback measures an element into scratch matrices of that same data and compares the result
// with the window. Near tests share one tolerance helper, while polygon and box tests count on a
// checked coordinate. Selection walks a list, asking the criteria first and the hit test second.
// Failures come back as 0 or null plus a numbered report, so a caller has to look at the report to
// tell them from a plain miss.
constexpr const char *kClipWindow = EANT_CLIP_WINDOW_CRITERIA;

// A coordinate argument: a 2 x 1 f64 matrix whose values can be read.
bool IsCoordinate(const Egda_BaseData *m) {
  // The shape and type tests come before any read because CoordOf fetches two doubles without
  // checks of its own; a null matrix or one without values is refused here.
  return m && m->rows == 2 && m->columns == 1 && m->pixelType == EGDA_TYPE_F64 && m->elementSize == 8 && m->origin;
}

// Precondition: IsCoordinate has accepted the matrix. Row 0 holds x and row 1 holds y.
Evec_Coord CoordOf(const Egda_BaseData &m) { return {lower::At<double>(m, 0, 0), lower::At<double>(m, 1, 0)}; }

// The tolerance of the near tests: the larger of 2 NDU in map units and the width of the style's
// first line. False after a report under the caller's name (codes 2 and 3).
bool Tolerance(const Eevg_LineStyle *lineStyle, Eant_CoordSysConversion *conversion, const char *reporter,
               double &tolerance, Eerr_ErrorReport **err) {
  Eant_CoordDefinition ndu{EEVG_NDU, {0, nullptr}};
  lower::CalleeReport inner;
  // The conversion runs before the style is looked at, so when both are bad the caller sees code
  // 2, not 3.
  const double length = eant_CoordSysConversionScaleAndTransformX(conversion, &ndu, 2.0, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 2, "Error returned by eant_CoordSysConversionScaleAndTransformX");
    return false;
  }
  if (!lineStyle || lineStyle->composition.count <= 0 || !lineStyle->composition.data) {
    lower::Report(err, reporter, 3, "Invalid lineStyle");
    return false;
  }
  // Only the first line of the composition counts, however many follow. If 2 NDU come to 1.5 map
  // units, a width of 4 gives a tolerance of 4, and a width of 0 still leaves 1.5, so thin lines
  // stay selectable.
  const double width = lineStyle->composition.data[0].width;
  tolerance = width >= length ? width : length;
  return true;
}

// The near tests within that tolerance: `test(tolerance, slot)` answers; its failure is reported
// as code 4 with `failure` above it.
template <class Test>
int32_t NearWithin(const Eevg_LineStyle *lineStyle, Eant_CoordSysConversion *conversion, const char *reporter,
                   const char *failure, Eerr_ErrorReport **err, Test test) {
  double tolerance = 0;
  if (!Tolerance(lineStyle, conversion, reporter, tolerance, err)) return 0;
  lower::CalleeReport inner;
  // The test's answer is held back until its report has been looked at, since 0 is also the
  // ordinary answer for "not near".
  const int32_t near = test(tolerance, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 4, "%s", failure);
    return 0;
  }
  return near;
}

// The arguments of adding or setting a clip window (codes 1 and 2).
bool CheckClipArguments(const Eant_AnnotationInfo *info, const Evec_Bbox *box, const char *reporter,
                        Eerr_ErrorReport **err) {
  // Clearing the caller's report here is why eant_AddClipWindow and eant_SetClipWindow do not
  // clear it themselves; keep this call first.
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return false;
  }
  if (!IsBox(box)) {
    lower::Report(err, reporter, 2, "Invalid input clipping window");
    return false;
  }
  return true;
}

// The criterion "Clip Window" of the info, or null (the lookup's report dropped).
Eant_Criteria *ClipCriterion(Eant_AnnotationInfo *info) {
  // A failed lookup looks the same as a missing criterion: adding a window then tries to create
  // one, and clearing returns without a report.
  lower::CalleeReport inner;
  return eant_CriteriaListLookup(info, kClipWindow, &inner);
}

} // namespace

extern "C" {

// ---- The clip window ---------------------------------------------------------------------------

Eant_ClipData *eant_ClipDataCreate(Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ClipDataCreate";
  lower::Clear(err);
  auto *data = static_cast<Eant_ClipData *>(emsc_HeapMalloc(sizeof(Eant_ClipData)));
  if (!data) {
    lower::Report(err, reporter, 1, "Error allocating Fill ClipData");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Every failure after the allocation leaves through this lambda, which reports first and then
  // releases the holder together with the parts made so far.
  auto fail = [&](int32_t code, const char *callee) -> Eant_ClipData * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    eant_ClipDataFree(&data);
    return nullptr;
  };
  // The matrix has one column for each of the four corners, with x and y as its rows. It and the
  // two boxes below are work space that eant_ElementIntersectClipWind reuses for each element it
  // checks.
  if (!(data->corners = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)))
    return fail(2, "efga_MatrixCreate");
  if (!(data->elementBox = evec_BboxCreate(&inner))) return fail(3, "evec_BboxCreate for bBox");
  if (!(data->intersection = evec_BboxCreate(&inner))) return fail(4, "evec_BboxCreate for intersection");
  return data;
} TAVIRON_GUARD(err, nullptr)

void eant_ClipDataFree(Eant_ClipData **clipData) try {
  if (!clipData || !*clipData) return;
  Eant_ClipData *data = *clipData;
  // The holder owns its window and its three work matrices, so they go before the holder itself.
  // Reports of these deletions are dropped.
  evec_ClipWindDelete(data->clipWindow, nullptr);
  egda_BaseDataDelete(data->corners, nullptr);
  evec_BboxDelete(data->elementBox, nullptr);
  evec_BboxDelete(data->intersection, nullptr);
  emsc_HeapFreeEx(clipData);
} TAVIRON_GUARD_QUIET_VOID

void eant_AddClipWindow(Eant_AnnotationInfo *info, const Evec_Bbox *box, Eerr_ErrorReport **err) try {
  // Appends a copy of the box to the window. The larger window is completed first, and the old one
  // is touched only after the last step that can fail, so a failed call leaves the existing boxes
  // as they were.
  static const char *reporter = "eant_AddClipWindow";
  if (!CheckClipArguments(info, box, reporter, err)) return;
  lower::CalleeReport inner;
  Eant_Criteria *criterion = ClipCriterion(info);
  // Recorded before the criterion is created, because afterwards the pointer no longer tells a new
  // criterion from an existing one, and only a new one may be removed on failure.
  const bool added = !criterion;
  if (added && !(criterion = eant_CriteriaAdd(info, kClipWindow, &eant_ElementIntersectClipWind, nullptr, &inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CriteriaAdd");
    return;
  }
  // A criterion added here goes again when the window cannot be made: without data it would
  // fail every element it checks.
  auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (added) eant_CriteriaDelete(info, kClipWindow, nullptr);
  };
  auto *data = static_cast<Eant_ClipData *>(criterion->data);
  ClipWind *old = data ? data->clipWindow : nullptr;
  // A missing window, or one without a box array, counts as empty. With two boxes present, count
  // is 2: the new window gets three slots, the copy goes to index 2 and the old boxes keep 0 and
  // 1.
  const int32_t count = old && old->boxes && old->count > 0 ? old->count : 0;
  ClipWind *window = evec_ClipWindCreate(count + 1, &inner);
  if (!window) return fail(4, "evec_ClipWindCreate");
  Evec_Bbox *copy = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
  if (!copy) {
    // The copy does not exist yet, so the window is all there is to release here.
    evec_ClipWindDelete(window, nullptr);
    return fail(5, "efga_MatrixCreate");
  }
  window->boxes[count] = copy; // the new window owns the copy from here on
  if (!egda_BaseDataCopy(box, copy, &inner) || inner) {
    evec_ClipWindDelete(window, nullptr);
    return fail(6, "efga_MatrixCopy");
  }
  // Only the first box needs a holder. Later calls swap the window inside the existing one, so the
  // pointers in the criterion and the info stay valid.
  if (!data) {
    if (!(data = eant_ClipDataCreate(&inner))) {
      evec_ClipWindDelete(window, nullptr);
      return fail(7, "eant_ClipDataCreate");
    }
    criterion->data = data;
    info->clipWindow = data;
  }
  // The existing boxes move into the new window, in their order.
  for (int32_t i = 0; i < count; ++i) {
    window->boxes[i] = old->boxes[i];
    old->boxes[i] = nullptr;
  }
  // The moved slots were set to null above, so deleting the old window does not take the boxes now
  // owned by the new one with it.
  evec_ClipWindDelete(old, nullptr);
  data->clipWindow = window;
} TAVIRON_GUARD_VOID(err)

void eant_ClearClipWindow(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ClearClipWindow";
  // Clearing when no window is set is not an error: the call returns without a report.
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return;
  }
  Eant_Criteria *criterion = ClipCriterion(info);
  if (!criterion) return;
  auto *data = static_cast<Eant_ClipData *>(criterion->data);
  // The info's pointer is dropped before the data is freed, and only if it refers to this data;
  // otherwise it would be left dangling.
  if (info->clipWindow == data) info->clipWindow = nullptr;
  eant_ClipDataFree(&data);
  // The criterion is deleted by name afterwards, so it must not still carry a pointer to freed
  // data.
  criterion->data = nullptr;
  lower::CalleeReport inner;
  eant_CriteriaDelete(info, kClipWindow, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_CriteriaDelete");
} TAVIRON_GUARD_VOID(err)

void eant_SetClipWindow(Eant_AnnotationInfo *info, const Evec_Bbox *box, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SetClipWindow";
  if (!CheckClipArguments(info, box, reporter, err)) return;
  lower::CalleeReport inner;
  // The old window goes before the new box is copied. The box must therefore not be one the
  // current window owns, and if adding fails, the info is left with no window at all.
  eant_ClearClipWindow(info, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ClearClipWindow");
    return;
  }
  eant_AddClipWindow(info, box, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_AddClipWindow");
} TAVIRON_GUARD_VOID(err)

int32_t eant_ElementIntersectClipWind(Eant_Element *element, _exfr_XForm *transform, void *clipData,
                                      Eerr_ErrorReport **err) try {
  // Callback of the clip criterion. Its result is written through the shared clip data, so two
  // checks must not run on the same data at once.
  static const char *reporter = "eant_ElementIntersectClipWind";
  lower::Clear(err);
  auto *data = static_cast<Eant_ClipData *>(clipData);
  if (!data) {
    lower::Report(err, reporter, 1, "Invalid input clipData");
    return 0;
  }
  if (!data->clipWindow) {
    lower::Report(err, reporter, 2, "Invalid clipping window in input clipData");
    return 0;
  }
  if (!element) {
    lower::Report(err, reporter, 3, "Invalid input element");
    return 0;
  }
  // A group without children has no box: nothing of it lies in the window.
  if (element->elmType == EANT_GROUP && !element->child && !element->bBox) return 0;
  lower::CalleeReport inner;
  // The element's own matrix and the caller's transform both enter the box, which overwrites the
  // one from the previous element.
  if (!eant_GetBoundingBox(element->bBox, data->corners, element->xformMatrix, transform, data->elementBox,
                           &inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_GetBoundingBox");
    return 0;
  }
  const int32_t meets = evec_BboxIntersectClipWind(data->clipWindow, data->elementBox, data->intersection, &inner);
  // The report decides, not the return value, because 0 is a valid answer for an element outside
  // the window.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "evec_BboxIntersectClipWind");
    return 0;
  }
  return meets;
} TAVIRON_GUARD(err, 0)

// ---- Hit tests ---------------------------------------------------------------------------------

int32_t eant_CoordNearPoint(const Egda_BaseData *coordinate, const Efga_CoordinateBlock *points,
                            const Eevg_LineStyle *lineStyle, Eant_CoordSysConversion *conversion,
                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordNearPoint";
  lower::Clear(err);
  // The coordinate and points are handed on unchecked by this function; a report from
  // evec_CoordNearPoint comes back as code 4.
  return NearWithin(lineStyle, conversion, reporter, "Error returned from evec_CoordNearPoint", err,
                    [&](double tolerance, Eerr_ErrorReport **inner) {
                      return evec_CoordNearPoint(coordinate, points, tolerance, inner);
                    });
} TAVIRON_GUARD(err, 0)

int32_t eant_CoordNearPolyline(const Egda_BaseData *coordinate, const Efga_CoordinateBlock *lines, int32_t closed,
                               const Eevg_LineStyle *lineStyle, Eant_CoordSysConversion *conversion,
                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordNearPolyline";
  lower::Clear(err);
  // The closed flag passes straight through, which lets eant_CoordInPolygon reuse this test for
  // outlines by passing 1.
  return NearWithin(lineStyle, conversion, reporter, "Error returned by evec_CoordNearPolyline", err,
                    [&](double tolerance, Eerr_ErrorReport **inner) {
                      return evec_CoordNearPolyline(coordinate, lines, closed, tolerance, inner);
                    });
} TAVIRON_GUARD(err, 0)

int32_t eant_CoordInPolygon(const Egda_BaseData *coordinate, const Efga_CoordinateBlock *polygons,
                            const Eevg_FillStyle *fillStyle, Eant_CoordSysConversion *conversion,
                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInPolygon";
  lower::Clear(err);
  if (!IsCoordinate(coordinate)) {
    lower::Report(err, reporter, 1, "Invalid input coord");
    return 0;
  }
  // A block with a count of 0 may have no parts array; it simply is not hit when filled.
  if (!polygons || (polygons->count > 0 && !polygons->parts)) {
    lower::Report(err, reporter, 2, "Invalid input polygons");
    return 0;
  }
  lower::CalleeReport inner;
  // Without a fill style there is no trace style either, so the near test refuses the null line
  // style and the call ends with code 11.
  if (!fillStyle || fillStyle->fill != 1) {
    // An unfilled polygon is hit on its outline only.
    const int32_t near = eant_CoordNearPolyline(coordinate, polygons, 1, fillStyle ? fillStyle->traceStyle : nullptr,
                                                conversion, &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, 11, "Error returned by eant_CoordNearPolyline");
      return 0;
    }
    return near;
  }
  // Filled: inside an odd number of parts (a point in a hole lies inside two).
  const Evec_Coord point = CoordOf(*coordinate);
  int32_t inside = 0;
  for (int32_t i = 0; i < polygons->count; ++i) {
    const Egda_BaseData *part = polygons->parts[i];
    if (!part) continue;
    // Only an answer of exactly 1 is counted. A point on an island within a hole lies inside three
    // parts, and 3 % 2 gives 1, a hit; where two separate parts overlap, the count of 2 gives a
    // miss.
    inside += evec_CoordInsideConcavePolygon(&point, part, &inner) == 1;
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 7, "evec_CoordInsideConcavePolygon");
      return 0;
    }
  }
  return inside % 2;
} TAVIRON_GUARD(err, 0)

int32_t eant_CoordInBoundingBox(const Egda_BaseData *corners, const Efga_Polynomial *polynomial,
                                const _exfr_XForm *transform, const Egda_BaseData *coordinate,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInBoundingBox";
  lower::Clear(err);
  if (!IsCoordinate(coordinate)) {
    lower::Report(err, reporter, 1, "Input coord is not valid");
    return 0;
  }
  lower::CalleeReport inner;
  // The owning pointer releases the carried corners on each way out.
  lower::MatrixPtr carried(eant_GetRotatedBoundingBox(corners, polynomial, transform, nullptr, &inner));
  if (!carried || inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_GetRotatedBoundingBox");
    return 0;
  }
  const Evec_Coord point = CoordOf(*coordinate);
  // A rotated box need not have sides parallel to the axes, so its corners are tested as a polygon
  // instead of comparing x and y with limits.
  const int32_t inside = evec_CoordInsideConcavePolygon(&point, carried.get(), &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "evec_CoordCreate");
    return 0;
  }
  return inside;
} TAVIRON_GUARD(err, 0)

// ---- Selection by coordinate -------------------------------------------------------------------

Eant_Element *eant_SelectNextElementByCoord(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                            Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                                            Eant_Element *element, _exfr_XForm *transform,
                                            Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectNextElementByCoord";
  lower::Clear(err);
  // An empty list selects nothing and is not an error.
  if (!element) return nullptr;
  // Later elements are drawn on top: the search runs from the last element of the list back.
  Eant_Element *last = element;
  while (last->next) last = last->next;
  lower::CalleeReport inner;
  // Walking back goes on to the head of the list, past the element passed in. For a list A, B, C
  // and a call with B, the order is C, B, A, so any member may be passed.
  for (Eant_Element *at = last; at; at = at->previous) {
    const int32_t passes = eant_CriteriaCheck(at, transform, criteria, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_CriteriaCheck");
      return nullptr;
    }
    // Elements the criteria reject are skipped before the hit test, so a hidden element on top
    // does not block the ones beneath it.
    if (passes != 1) continue;
    const int32_t hit =
        eant_ElementCoordInElement(toolkit, styles, symbols, criteria, at, transform, conversion, coordinate, &inner);
    // One failing element ends the whole search with null, even if an element further down would
    // have been hit.
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_ElementCoordInElement");
      return nullptr;
    }
    if (hit) return at;
  }
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
