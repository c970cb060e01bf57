// Fetching the features of a layer for drawing: whether each record is to be drawn, and its
// coordinates in drawing space, read straight from the format plug-in or through the caller's
// feature cache (which the fetch fills as it goes). Features that cannot be read are logged and
// passed over.
#include <algorithm>
#include <cstring>
#include <utility>

#include "epmg.h"
#include "esmg.h"
#include "evec_layer_internal.h"
#include "evec_render.h"
#include "owned_records.h"

namespace taviron::vec {
namespace {

// A scratch box of the thread, made on first use and kept until the thread ends (layers drawn on
// other threads at the same time have boxes of their own).
struct ThreadBox {
  lower::Owned<Evec_Bbox, evec_BboxDelete> box;
  // Creation is tried again on a later call if it failed, because the box then stays empty; the
  // caller gets null and has to test for it. The contents are whatever the last use left, so each
  // fetch fills the box before reading it.
  Evec_Bbox *Get(Eerr_ErrorReport **err) {
    if (!box) box.reset(evec_BboxCreate(err));
    return box.get();
  }
};

// Not deleted, selected when only the selection is displayed, listed, and in the kind's subset.
// -1 after a failure (reported), else 0 or 1.
int32_t Eligible(MVS *layer, int32_t record, const Esel_Selection *listed, Esel_Selection *Evec_Symbology::*subset,
                 const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Deletion is tested first and is the one test here that can fail with a report. Callers compare
  // the result with 1, so -1 and 0 both end the fetch, and err tells a failure from a record that
  // is merely not drawn.
  const int32_t deleted = evec_FeatureIsDeleted(layer, record, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_FeatureIsDeleted"), -1;
  if (deleted) return 0;
  if (layer->selectedOnly && !evec_ElementIsSelectedByRecNum(layer, record)) return 0;
  // A null list admits every record, so callers without a list of their own pass null.
  if (listed && !esel_SelectionIsSet(listed, record)) return 0;
  const Evec_Symbology *symbology = layer->symbology;
  // The kind's subset narrows the drawing only when the symbology says that subset lists are
  // present. Without that flag, or with a null member pointer, the record passes whatever the list
  // holds.
  if (symbology && symbology->subsetListsPresent && subset && !esel_SelectionIsSet(symbology->*subset, record))
    return 0;
  return 1;
}

// The logger gets an error report of its own, deleted straight after, so a failure to log does not
// reach the err of the fetch and the record is simply passed over.
void LogUnreadable(const char *kind, int32_t record) {
  Eerr_ErrorReport *ignored = nullptr;
  esmg_LogMessage(1, &ignored, "Error reading %s %d for rendering.", kind, record);
  eerr_DeleteErrorReportEx(&ignored);
}

// "Empty Record %d", unless the preference vector/err_suppress says "Yes" (its default).
void LogEmpty(int32_t record) {
  lower::CalleeReport dropped;
  char *suppress = epmg_GetEnumPreference("vector", "err_suppress", "Yes", &dropped);
  // A preference that comes back null counts as "Yes", so a failed lookup keeps the log quiet. The
  // comparison has to come before the free, since it reads the string.
  const bool quiet = !suppress || std::strcmp(suppress, "Yes") == 0;
  emsc_HeapFree(suppress);
  if (!quiet) eerr_MessageLog(-1, "Empty Record %d", record);
}

// The tests run from the outside in, each guarding the dereference after it. Only the first part
// is looked at: a block whose first part has 0 columns is empty here, whatever later parts hold.
bool EmptyBlock(const Efga_CoordinateBlock *block) {
  return !block || block->count < 1 || !block->parts || !block->parts[0] || block->parts[0]->columns < 1;
}

// The style function of a polygon by its label count and the displayed classes; null: not drawn.
Evec_FillStyleFunction PolygonStyleClass(MVS *layer, int32_t record) {
  // Polygons displayed as a whole win over the label classes, and the labels are then not even
  // read. Otherwise the count decides: with both label classes displayed, 0 labels gives the
  // no-label style, 2 or more the multi-label style, and exactly 1 gives null, so that polygon is
  // not drawn.
  const Evec_Symbology *symbology = layer->symbology;
  if (!symbology) return nullptr;
  if (symbology->polygon.displayed == 1) return evec_SymbologyGetPolygonFillStyle;
  int32_t labels = 0;
  lower::CalleeReport dropped;
  // Only the count is wanted, so the returned list is freed at once. An error of the read is
  // dropped rather than passed to the caller.
  emsc_HeapFree(evec_GetLabelsForPolygonByRecNum(layer, record, &labels, &dropped));
  if (symbology->noLabel.displayed == 1 && labels == 0) return evec_SymbologyGetNoLabelFillStyle;
  if (symbology->multiLabel.displayed == 1 && labels >= 2) return evec_SymbologyGetMultiLabelFillStyle;
  return nullptr;
}

// The polygon read through the plug-in into *block; false when it is empty or unreadable (logged).
bool ReadPolygon(MVS *layer, int32_t record, Egda_BaseData *points, Efga_CoordinateBlock **block) {
  // The result overwrites *block without a look at what it held, so a caller with a block of its
  // own there must free it first, as the cached polygon fetch does.
  lower::CalleeReport inner;
  *block = evec_GetPolyCoords(layer, record, points, &inner);
  if (inner) {
    // The exchange leaves *block null before the delete, so the caller cannot free the same block
    // a second time. An empty block, by contrast, stays in *block when false is returned.
    evec_CoordBlockDelete(std::exchange(*block, nullptr), nullptr);
    LogUnreadable("polygon", record);
    return false;
  }
  if (EmptyBlock(*block)) {
    LogEmpty(record);
    return false;
  }
  return true;
}

// 1 when the first point of the matrix, carried by the transform (a copy), lies in the clip window
// widened by the buffer distance; codes of the caller for the transform and the test.
int32_t PointInWindow(MVS *layer, Egda_BaseData *points, _exfr_XForm *transform, const char *reporter,
                      int32_t transformCode, int32_t copyCode, int32_t testCode, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Both branches produce a separate matrix, so the caller's points keep their coordinates; the
  // copy is freed on each return. With a transform the window test sees the moved point, while the
  // caller still has the unmoved one.
  lower::MatrixPtr copy(
      transform ? exfr_Transform(transform, points, nullptr, &inner) : egda_BaseDataCopy(points, nullptr, &inner));
  if (!copy) {
    if (transform) return lower::ReportCallee(err, inner, reporter, transformCode, "exfr_Transform"), 0;
    return lower::ReportCallee(err, inner, reporter, copyCode, "efga_MatrixCopy"), 0;
  }
  lower::PointView view;
  // A matrix that cannot be viewed as points, or that has none, gives 0 without a report: nothing
  // to draw, not an error.
  if (!lower::ViewPoints(copy.get(), view, 2) || view.n < 1) return 0;
  // A window of no boxes clips nothing, for points as for the boxes of arcs and polygons.
  if (!layer->clipWindow || layer->clipWindow->count <= 0) return 1;
  const Evec_Coord coord{view.X(0), view.Y(0)};
  // The buffer distance lets a point just outside the window still count as inside. The result of
  // the test goes back as it is.
  const int32_t inside = evec_CoordInClipWindWithBufferDistance(layer->clipWindow, &coord, layer->pointBufferDistance,
                                                                &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, testCode, "evec_CoordInClipWindWithBufferDistance"), 0;
  return inside;
}

// Whether the box in cache space overlaps the view box (no view box: every box does).
int32_t InView(const Evec_Bbox *box, const Evec_Bbox *viewBox, const char *reporter, Eerr_ErrorReport **err) {
  // Both boxes must be in the same space, which for the callers here is cache space, before any
  // move to drawing space. A failed test gives -1, and callers go on only when the result is 1.
  if (!viewBox) return 1;
  lower::CalleeReport inner;
  const int32_t overlap = evec_BboxOverlapBbox(box, viewBox, &inner);
  if (inner) return lower::ReportChained(err, inner, reporter, 6, "Error returned from evec_BboxOverlapBbox"), -1;
  return overlap;
}

// A fetch of a point-like feature read straight from the plug-in.
struct PointFetch {
  const char *reporter;
  // A member pointer rather than a list, so a constant description can name the subset before any
  // layer is known; Eligible applies it to the symbology of the layer at hand.
  Esel_Selection *Evec_Symbology::*subset;
  // The signature shared by the point and tic readers, which lets one routine fetch both.
  int32_t (*read)(MVS *, Egda_BaseData *, int32_t, int32_t *, int32_t *, Eerr_ErrorReport **);
  const char *unreadable; // code 0: the kind logged ("Error reading <kind> ..."), else the reader reported
  // Decides how a failed read ends: 0 logs the record and leaves err clear, so the drawing can go
  // on, while another value is the code reported to the caller.
  int32_t readCode;
  int32_t windowCodes[3]; // the transform, the copy, the window test
};

// Eligibility comes before the read, so records that are not drawn cost no coordinate access. The
// window test comes last and works on a copy, so points returns with the coordinates as read,
// without the transform applied.
int32_t FetchPoint(const PointFetch &how, MVS *layer, int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                   _exfr_XForm *transform, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!layer || !points) return lower::Report(err, how.reporter, 1, "Invalid input MVS"), 0;
  if (Eligible(layer, record, listed, how.subset, how.reporter, err) != 1) return 0;
  lower::CalleeReport inner;
  int32_t scratch1 = 0, scratch2 = 0;
  // The reader's return value and the two scratch numbers are not used; whether the read worked is
  // judged from the report alone.
  how.read(layer, points, record, &scratch1, &scratch2, &inner);
  if (inner) {
    if (how.readCode == 0) return LogUnreadable(how.unreadable, record), 0;
    return lower::ReportCallee(err, inner, how.reporter, how.readCode, how.unreadable), 0;
  }
  return PointInWindow(layer, points, transform, how.reporter, how.windowCodes[0], how.windowCodes[1],
                       how.windowCodes[2], err);
}

bool ToDrawing(_exfr_XForm *cacheToDrawing, Efga_CoordinateBlock *block, const char *reporter,
               Eerr_ErrorReport **err) {
  // With no transform the cache space is already the drawing space, and the block stays as it is.
  if (!cacheToDrawing) return true;
  lower::CalleeReport inner;
  // Source and target are the same block, and the returned pointer is only tested, so the caller's
  // pointer stays the one to use.
  if (exfr_CoordBlockTransform(cacheToDrawing, block, block, &inner)) return true;
  lower::ReportCallee(err, inner, reporter, 2, "exfr_CoordBlockTransform");
  return false;
}

} // namespace

// Hands over the arc as a block of parts, and only when it meets the clip window; in the other
// cases *block is null and the return is 0. Neither layer nor block is tested, so the caller must
// pass both non-null.
int32_t GetArcPartsForRendering(MVS *layer, int32_t record, Esel_Selection *listed, _exfr_XForm *transform,
                                Efga_CoordinateBlock **block, Eerr_ErrorReport **err) {
  static const char *const reporter = "evec_GetArcForRendering";
  thread_local ThreadBox box, scratch;
  lower::Clear(err);
  *block = nullptr;
  if (Eligible(layer, record, listed, &Evec_Symbology::arcSubset, reporter, err) != 1) return 0;
  lower::CalleeReport inner;
  int32_t parts = 0, word = 0;
  // The owner frees the block on each early return below; ownership leaves it only through the
  // release at the end.
  lower::Owned<Efga_CoordinateBlock, evec_CoordBlockDelete> read(evec_ReadArcM(layer, record, &parts, &word, &inner));
  if (inner) return LogUnreadable("arc", record), 0;
  if (EmptyBlock(read.get())) return 0;
  if (transform && !exfr_CoordBlockTransform(transform, read.get(), read.get(), &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "exfr_CoordBlockTransform"), 0;
  Evec_Bbox *extent = box.Get(&inner);
  if (!extent || !evec_GetBboxFromCoordBlock(read.get(), extent, &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 4, "evec_GetBboxFromCoordBlock"), 0;
  Evec_Bbox *output = scratch.Get(&inner);
  if (!output) return lower::ReportCallee(err, inner, reporter, 5, "evec_BboxCreate"), 0;
  // The box is tested after the transform, so box and clip window are compared in drawing space.
  // The output box only receives the intersection and is not read here.
  const int32_t meets = evec_BboxIntersectClipWind(layer->clipWindow, extent, output, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 6, "evec_BboxIntersectClipWind"), 0;
  if (meets == 1) *block = read.release();
  return meets == 1 ? 1 : 0;
}

} // namespace taviron::vec

using namespace taviron;
using namespace taviron::vec;

extern "C" {

// Reads the arc into the caller's matrix and moves it there in place, so on success points holds
// drawing coordinates, unlike the point fetches, which move a copy.
int32_t evec_GetArcForRendering(MVS *layer, int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                _exfr_XForm *transform, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_GetArcForRendering";
  thread_local ThreadBox box, scratch;
  lower::Clear(err);
  if (!layer || !points) return lower::Report(err, reporter, 1, "Invalid input MVS"), 0;
  const int32_t eligible = Eligible(layer, record, listed, &Evec_Symbology::arcSubset, reporter, err);
  if (eligible != 1) return 0;
  lower::CalleeReport inner;
  int32_t scratch1 = 0, scratch2 = 0;
  const int32_t n = evec_ReadArc(layer, points, 0, record, &scratch1, &scratch2, &inner);
  if (inner) return LogUnreadable("arc", record), 0;
  if (n <= 0) return 0;
  // The matrix can be wider than the arc, so it is cut to the points read before the transform and
  // the box see it; leftover columns would otherwise stretch the box. With 2 rows, 100 columns and
  // n = 5, columns becomes 5 and count 10. With n = 120 the columns stay at 100.
  points->columns = std::min(n, points->columns);
  points->count = points->rows * points->columns;
  if (transform && !exfr_Transform(transform, points, points, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "exfr_Transform"), 0;
  Evec_Bbox *extent = box.Get(&inner);
  if (!extent || !evec_GetBboxFromMatrix(extent, points, &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 4, "evec_GetBboxFromMatrix"), 0;
  Evec_Bbox *output = scratch.Get(&inner);
  if (!output) return lower::ReportCallee(err, inner, reporter, 5, "evec_BboxCreate"), 0;
  const int32_t meets = evec_BboxIntersectClipWind(layer->clipWindow, extent, output, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 6, "evec_BboxIntersectClipWind"), 0;
  return meets;
} TAVIRON_GUARD(err, 0)

int32_t evec_GetCachedArcForRendering(MVS *layer, Evec_CacheRequestNode *cacheSet, _exfr_XForm *cacheToDrawing,
                                      Evec_Bbox *viewBox, int32_t record, Esel_Selection *listed,
                                      Efga_CoordinateBlock **block, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_GetCachedArcForRendering";
  thread_local ThreadBox box;
  lower::Clear(err);
  if (!layer || !cacheSet || !block) return lower::Report(err, reporter, 1, "Invalid input MVS"), 0;
  if (Eligible(layer, record, listed, &Evec_Symbology::arcSubset, reporter, err) != 1) return 0;
  lower::CalleeReport inner;
  Evec_Bbox *extent = box.Get(&inner);
  if (!extent) return lower::ReportCallee(err, inner, reporter, 5, "evec_BboxCreate"), 0;
  // Remembered because it decides two steps: where the box comes from, and whether the coordinates
  // still have to be copied out after the view test.
  const bool cached = evec_SpatialCacheHasArc(cacheSet->arcCache, record) != 0;
  if (cached) {
    // Only the box is taken at first, so a cached arc outside the view costs no copy of its
    // coordinates.
    evec_SpatialCacheGetArcBbox(extent, cacheSet->arcCache, record);
  } else {
    int32_t parts = 0, scratch = 0;
    lower::Owned<Efga_CoordinateBlock, evec_CoordBlockDelete> read(evec_ReadArcM(layer, record, &parts, &scratch, &inner));
    if (inner) return LogUnreadable("arc", record), 0;
    if (EmptyBlock(read.get()) || parts < 1) return 0;
    // A transform that fails leaves the caller's block to the caller, as a failed copy does.
    Efga_CoordinateBlock *moved = exfr_CoordBlockTransform(cacheSet->xform, read.get(), *block, &inner);
    if (!moved) return lower::ReportCallee(err, inner, reporter, 2, "exfr_CoordBlockTransform"), 0;
    *block = moved;
    read.reset();
    if (!evec_GetBboxFromCoordBlock(*block, extent, &inner) || inner)
      return lower::ReportCallee(err, inner, reporter, 3, "evec_GetBboxFromCoordBlock"), 0;
    // Caching comes before both the view test and the move to drawing space. An arc outside the
    // view is therefore kept for later requests, and the box and coordinates handed over are in
    // cache space, as the view test and later fetches expect.
    evec_SpatialCacheIndexArc(cacheSet->arcCache, record, parts, extent, *block);
  }
  const int32_t overlap = InView(extent, viewBox, reporter, err);
  if (overlap != 1) return 0;
  if (cached) {
    // A copy that fails leaves the caller's block to the caller.
    Efga_CoordinateBlock *copy = evec_SpatialCacheGetArc(cacheSet->arcCache, record, *block);
    // The cache call takes no error report, so a failed copy shows up only as a return of 0 with
    // err clear.
    if (!copy) return 0;
    *block = copy;
  }
  return ToDrawing(cacheToDrawing, *block, reporter, err) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_GetPolygonForRendering(MVS *layer, int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                    _exfr_XForm *transform, Efga_CoordinateBlock **block,
                                    Evec_FillStyleFunction *styleFunction, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_GetPolygonForRendering";
  thread_local ThreadBox box, scratch;
  lower::Clear(err);
  if (!layer || !block || !styleFunction) return lower::Report(err, reporter, 1, "Invalid input MVS"), 0;
  if (Eligible(layer, record, listed, &Evec_Symbology::polygonSubset, reporter, err) != 1) return 0;
  // The style is settled before the coordinates are read, so a polygon of a class not displayed
  // costs no read. *styleFunction is then null; on later returns of 0 it keeps the function chosen
  // here.
  if (!(*styleFunction = PolygonStyleClass(layer, record))) return 0;
  if (!ReadPolygon(layer, record, points, block)) return 0;
  lower::CalleeReport inner;
  // Every failure after the read ends here: the report is passed on, then the block is freed and
  // *block set to null, so the caller has nothing left to free.
  const auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, code, callee);
    evec_CoordBlockDelete(std::exchange(*block, nullptr), nullptr);
    return 0;
  };
  if (transform && !exfr_CoordBlockTransform(transform, *block, *block, &inner))
    return fail(2, "exfr_CoordBlockTransform");
  Evec_Bbox *extent = box.Get(&inner);
  if (!extent || !evec_GetBboxFromCoordBlock(*block, extent, &inner) || inner)
    return fail(3, "evec_GetBboxFromCoordBlock");
  Evec_Bbox *output = scratch.Get(&inner);
  if (!output) return fail(5, "evec_BboxCreate");
  const int32_t meets = evec_BboxIntersectClipWind(layer->clipWindow, extent, output, &inner);
  if (inner) return fail(4, "evec_BboxIntersectClipWind");
  // A polygon that misses the window also returns normally, with its block still in *block and
  // owned by the caller.
  return meets;
} TAVIRON_GUARD(err, 0)

int32_t evec_GetCachedPolygonForRendering(MVS *layer, Evec_CacheRequestNode *cacheSet, _exfr_XForm *cacheToDrawing,
                                          Evec_Bbox *viewBox, int32_t record, Esel_Selection *listed,
                                          Egda_BaseData *points, Efga_CoordinateBlock **block,
                                          Evec_FillStyleFunction *styleFunction, int32_t partCount,
                                          Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_GetCachedPolygonForRendering";
  thread_local ThreadBox box;
  lower::Clear(err);
  if (!layer || !cacheSet || !block || !styleFunction) return lower::Report(err, reporter, 1, "Invalid input MVS"), 0;
  if (Eligible(layer, record, listed, &Evec_Symbology::polygonSubset, reporter, err) != 1) return 0;
  if (!(*styleFunction = PolygonStyleClass(layer, record))) return 0;
  lower::CalleeReport inner;
  // This also covers a failure before any read, so the block that the caller passed in may be the
  // one freed. The caller must go by *block afterwards and not by a pointer kept from before.
  const auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, code, callee);
    evec_CoordBlockDelete(std::exchange(*block, nullptr), nullptr);
    return 0;
  };
  Evec_Bbox *extent = box.Get(&inner);
  if (!extent) return fail(5, "evec_BboxCreate");
  // Unlike the arc fetch, a cached polygon is copied out together with its box, before the view
  // test. One outside the view therefore returns 0 with its coordinates in *block.
  if (evec_SpatialCacheHasPoly(cacheSet->polygonCache, record)) {
    evec_SpatialCacheGetPolyBbox(extent, cacheSet->polygonCache, record);
    // The caller's block takes the copy; one the copy could not use is freed.
    Efga_CoordinateBlock *into = *block;
    if (!(*block = evec_SpatialCacheGetPoly(cacheSet->polygonCache, record, into))) {
      evec_CoordBlockDelete(into, nullptr);
      return 0;
    }
  } else {
    // The polygon read replaces the caller's block.
    evec_CoordBlockDelete(std::exchange(*block, nullptr), nullptr);
    if (!ReadPolygon(layer, record, points, block)) return 0;
    if (!exfr_CoordBlockTransform(cacheSet->xform, *block, *block, &inner)) return fail(2, "exfr_CoordBlockTransform");
    if (!evec_GetBboxFromCoordBlock(*block, extent, &inner) || inner) return fail(3, "evec_GetBboxFromCoordBlock");
    // The part count comes from the caller and is raised to at least 1: 0 is stored as 1, 3 stays
    // 3. As with arcs, the polygon is cached in cache space and before the view test.
    evec_SpatialCacheIndexPoly(cacheSet->polygonCache, record, std::max(partCount, 1), extent, *block);
  }
  const int32_t overlap = InView(extent, viewBox, reporter, err);
  if (overlap != 1) return 0;
  if (!ToDrawing(cacheToDrawing, *block, reporter, err)) {
    evec_CoordBlockDelete(std::exchange(*block, nullptr), nullptr);
    return 0;
  }
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t evec_GetPointForRendering(MVS *layer, int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                  _exfr_XForm *transform, Eerr_ErrorReport **err) try {
  // A read that fails is logged as "point" and passed over. The window codes are 3 for the
  // transform, 4 for the copy and 5 for the test.
  static constexpr PointFetch kHow{"evec_GetPointForRendering", &Evec_Symbology::pointSubset, evec_ReadPoint,
                                   "point", 0, {3, 4, 5}};
  return FetchPoint(kHow, layer, record, listed, points, transform, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_GetCachedPointForRendering(MVS *layer, Evec_CacheRequestNode *cacheSet, _exfr_XForm *cacheToDrawing,
                                        int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                        int32_t partCount, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_GetCachedPointForRendering";
  lower::Clear(err);
  if (!layer || !cacheSet || !points) return lower::Report(err, reporter, 1, "Invalid input MVS"), 0;
  if (Eligible(layer, record, listed, &Evec_Symbology::pointSubset, reporter, err) != 1) return 0;
  lower::CalleeReport inner;
  if (evec_SpatialCacheHasPoint(cacheSet->pointCache, record)) {
    if (!evec_SpatialCacheGetPoint(cacheSet->pointCache, record, points)) return 0;
  } else {
    int32_t scratch1 = 0, scratch2 = 0;
    evec_ReadPoint(layer, points, record, &scratch1, &scratch2, &inner);
    if (inner) return LogUnreadable("point", record), 0;
    // Checked before caching, so a record without coordinates does not enter the cache and is read
    // again at the next request.
    if (points->columns < 1 || !points->origin) return 0;
    if (cacheSet->xform && !exfr_TransformN(cacheSet->xform, points, points, 1, &inner))
      return lower::ReportCallee(err, inner, reporter, 2, "exfr_TransformN"), 0;
    // The point is cached after the move to cache space and before the move to drawing space, so a
    // later hit starts from the same coordinates as this read.
    evec_SpatialCacheIndexPoint(cacheSet->pointCache, record, std::max(partCount, 1), points);
  }
  // Cached and freshly read points meet here, both in cache space, and are moved in place. The
  // window test below therefore gets no transform, as a second one would shift the point twice.
  if (cacheToDrawing && !exfr_Transform(cacheToDrawing, points, points, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "exfr_Transform"), 0;
  return PointInWindow(layer, points, nullptr, reporter, 3, 4, 5, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_GetAttributeForRendering(Esel_Selection *listed, Egda_BaseData *points, _exfr_XForm *transform,
                                      Eerr_ErrorReport **err, int32_t record, MVS *layer) try {
  // Uses the reader and subset of points, but a failed read is reported to the caller with code 2
  // instead of being logged.
  static constexpr PointFetch kHow{"evec_GetAttributeForRendering", &Evec_Symbology::pointSubset, evec_ReadPoint,
                                   "evec_ReadPoint", 2, {3, 4, 5}};
  return FetchPoint(kHow, layer, record, listed, points, transform, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_GetTicForRendering(Esel_Selection *listed, Egda_BaseData *points, _exfr_XForm *transform,
                                Eerr_ErrorReport **err, int32_t record, MVS *layer) try {
  // A failed read is reported with code 1, and the transform and the copy share code 2, so the
  // callee named in the report tells those two apart.
  static constexpr PointFetch kHow{"evec_GetTicForRendering", &Evec_Symbology::ticSubset, evec_ReadTic,
                                   "evec_ReadTic", 1, {2, 2, 3}};
  return FetchPoint(kHow, layer, record, listed, points, transform, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_GetNodeForRendering(Esel_Selection *listed, int32_t record, MVS *layer, Egda_BaseData *points,
                                 _exfr_XForm *transform, Evec_NodeSymbolFunction *symbolFunction,
                                 Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_GetNodeForRendering";
  lower::Clear(err);
  // The symbology is required here, because it picks the symbol function; the other fetches accept
  // a layer without one.
  if (!layer || !layer->symbology || !points || !symbolFunction)
    return lower::Report(err, reporter, 1, "Invalid input MVS"), 0;
  if (listed && !esel_SelectionIsSet(listed, record)) return 0;
  const Evec_Symbology *symbology = layer->symbology;
  const int32_t arcs = evec_GetNumberArcsAtNode(layer, record);
  // The order is a precedence. With nodes displayed, any node with at least one arc gets the
  // general symbol, even one with 1 or 2 arcs. Otherwise exactly 2 or exactly 1 arc picks its own
  // class if displayed; a node with 3 arcs is then not drawn, and *symbolFunction is left
  // untouched.
  if (symbology->node.displayed && arcs > 0)
    *symbolFunction = evec_SymbologyGetNodeSymbolAndRenderFunc;
  else if (symbology->psNode.displayed && arcs == 2)
    *symbolFunction = evec_SymbologyGetPsNodeSymbolAndRenderFunc;
  else if (symbology->dangNode.displayed && arcs == 1)
    *symbolFunction = evec_SymbologyGetDangNodeSymbolAndRenderFunc;
  else
    return 0;
  lower::CalleeReport inner;
  evec_ReadNode(layer, points, record, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_ReadNode"), 0;
  // The symbol function is already set by now, so a return of 0 from here does not clear it; the
  // caller must go by the return value.
  return PointInWindow(layer, points, transform, reporter, 2, 2, 3, err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
