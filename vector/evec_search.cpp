// Spatial search reading: a search shape set on the layer (a point with a tolerance, a line, a box,
// a polygon or an ellipse) and the arcs that meet it, read one at a time. A plug-in that fills a
// search slot runs the search itself; otherwise the shape is kept in the layer record, the layer's
// spatial cache supplies the candidates near it and each candidate is read and tested here.
#include <algorithm>
#include <limits>

#include "egda_points.h"
#include "efga.h"
#include "emsc.h"
#include "evec_layer_internal.h"

namespace lower = taviron::lower;
namespace vec = taviron::vec;

namespace {

enum SearchType : int32_t { kNone = 0, kPoint = 1, kLine = 2, kBox = 3, kPolygon = 4, kEllipse = 5 };

using Matrix = lower::Owned<Egda_BaseData, egda_BaseDataDelete>;
using Block = lower::Owned<Efga_CoordinateBlock, efga_CoordBlockDelete>;

// Drops the running queries of the three readers (before their caches go).
void DropQueries(MVS *layer) {
  evec_SpatialCacheQueryDeletePoly(std::exchange(layer->arcQuery, nullptr));
  evec_SpatialCacheQueryDeletePoly(std::exchange(layer->polygonQuery, nullptr));
  evec_SpatialCacheQueryDeletePoint(std::exchange(layer->pointQuery, nullptr));
}

// Deselects the label points, arcs and polygons; elementClass is left at polygons.
void DeselectAll(MVS *layer) {
  const auto deselect = vec::SlotOf<&EvecFuncts::DeselectAllElements>(layer);
  for (int32_t elementClass : {EVEC_CLASS_POINT, EVEC_CLASS_ARC, EVEC_CLASS_POLYGON}) {
    layer->elementClass = elementClass;
    if (deselect) deselect(layer);
  }
}

// The generic initialiser of a shape search: the shape copied into the layer record.
void InitShape(MVS *layer, const Egda_BaseData *shape, SearchType type, int32_t minimum, const char *reporter,
               const char *what, Eerr_ErrorReport **err) {
  DropQueries(layer);
  lower::PointView view;
  const int32_t columns = type == kBox || type == kEllipse ? 2 : minimum;
  if (!shape || !lower::ViewPoints(shape, view) || view.n < columns) {
    lower::Report(err, reporter, 1, "Insufficient coordinates in %s", what);
    return;
  }
  const int32_t n = type == kBox || type == kEllipse ? 2 : view.n;
  Matrix copy(evec_MatrixCreate(2, n, nullptr));
  if (!copy) {
    lower::Report(err, reporter, type == kBox || type == kEllipse ? 1 : 2, "Error returned from efga_MatrixCreate");
    return;
  }
  DeselectAll(layer);
  lower::PointView target(*copy);
  for (int32_t j = 0; j < n; ++j) target.Set(j, view.X(j), view.Y(j));
  egda_BaseDataDelete(layer->searchShape, nullptr);
  layer->searchShape = copy.release();
  layer->searchTolerance = 0.0;
  layer->searchType = type;
}

// The box of the search shape widened by the tolerance on every side.
Evec_Bbox *QueryBox(const MVS *layer, Eerr_ErrorReport **err) {
  Evec_Bbox *box = evec_MatrixCreate(2, 2, err);
  if (!box) return nullptr;
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  lower::PointView shape(*layer->searchShape);
  for (int32_t j = 0; j < shape.n; ++j) {
    x0 = std::min(x0, shape.X(j));
    x1 = std::max(x1, shape.X(j));
    y0 = std::min(y0, shape.Y(j));
    y1 = std::max(y1, shape.Y(j));
  }
  const double t = layer->searchTolerance;
  lower::PointView corners(*box);
  corners.Set(0, x0 - t, y0 - t);
  corners.Set(1, x1 + t, y1 + t);
  return box;
}

// The ring of the tolerance square about the point of a point search, or of the box of a box
// search.
Egda_BaseData *SearchRing(const MVS *layer) {
  lower::PointView shape(*layer->searchShape);
  Matrix corners(evec_MatrixCreate(2, 2, nullptr));
  if (!corners) return nullptr;
  lower::PointView view(*corners);
  if (layer->searchType == kPoint) {
    const double t = layer->searchTolerance;
    view.Set(0, shape.X(0) - t, shape.Y(0) - t);
    view.Set(1, shape.X(0) + t, shape.Y(0) + t);
  } else {
    view.Set(0, shape.X(0), shape.Y(0));
    view.Set(1, shape.X(1), shape.Y(1));
  }
  return evec_GetPolyCoordsFromLLUR(corners.get(), nullptr);
}

// Whether the parts of an arc meet the search shape (ring: the square or box ring, when the
// search uses one).
bool ArcMatches(const MVS *layer, const Efga_CoordinateBlock &arc, const Egda_BaseData *ring) {
  const Egda_BaseData *shape = layer->searchShape;
  const bool inside = layer->searchInside != 0 && layer->searchType >= kBox;
  bool any = false, all = true;
  for (int32_t i = 0; i < arc.count; ++i) {
    const Egda_BaseData *part = arc.parts[i];
    if (!part) continue;
    int32_t meets = 0;
    switch (layer->searchType) {
    case kPoint: meets = evec_ArcPartiallyInsideConvexPolygon(part, ring, nullptr); break;
    case kLine: meets = evec_ArcIntersectsArc(part, shape, nullptr); break;
    case kBox:
      meets = inside ? evec_ArcInsideConcavePolygon(part, ring, nullptr)
                     : evec_ArcPartiallyInsideConcavePolygon(part, ring, nullptr);
      break;
    case kPolygon:
      meets = inside ? evec_ArcInsideConcavePolygon(part, shape, nullptr)
                     : evec_ArcPartiallyInsideConcavePolygon(part, shape, nullptr);
      break;
    case kEllipse:
      meets = inside ? evec_ArcInsideEllipse(part, shape, nullptr) : evec_ArcPartiallyInsideEllipse(part, shape, nullptr);
      break;
    default: break;
    }
    any = any || meets == 1;
    all = all && meets == 1;
  }
  if (arc.count <= 0) return false;
  return inside ? all : any;
}

// Copies the first part of the arc into the caller's matrix; its vertex count, or 0.
int32_t ReturnFirstPart(const Efga_CoordinateBlock &arc, Egda_BaseData *points, Eerr_ErrorReport **err) {
  const Egda_BaseData *first = arc.count > 0 ? arc.parts[0] : nullptr;
  if (!first || !points) return 0;
  lower::CalleeReport inner;
  if (!evec_MatrixReallocate(points, 2, first->columns, &inner)) {
    lower::ReportCallee(err, inner, "evec_ReadNextArcGeneric", 3, "evec_MatrixReallocate");
    return 0;
  }
  lower::PointView from(*first), to(*points);
  for (int32_t j = 0; j < from.n; ++j) to.Set(j, from.X(j), from.Y(j));
  return first->columns;
}

// The generic arc reader.
int32_t ReadNextArcGeneric(MVS *layer, Egda_BaseData *points, int32_t *feature, int32_t *out1, int32_t *out2,
                           Eerr_ErrorReport **err) {
  static constexpr const char *kReporter = "evec_ReadNextArcGeneric";
  if (out1) *out1 = 0;
  if (out2) *out2 = 0;
  // Feature numbers run to the total: deleted features keep their numbers and are skipped.
  const int32_t total = evec_GetTotalNumberArcElements(layer);
  if (layer->searchType == kNone || !layer->searchShape) {
    lower::Report(err, kReporter, 18781, "No spatial search criteria has been specified.");
    return 0;
  }
  int32_t number = 0;
  int32_t &found = feature ? *feature : number;
  lower::CalleeReport inner;
  if (!layer->arcQuery) {
    Matrix box(QueryBox(layer, &inner));
    if (!box) {
      lower::ReportChained(err, inner, kReporter, 18741, "Could not allocate bbox.");
      found = 0;
      return 0;
    }
    _exfr_XForm *xform = exfr_XFormNew();
    Evec_CacheRequestNode *node = evec_CacheRequest(layer, xform);
    // A node of an equal transform keeps its own.
    if (!node || node->xform != xform) exfr_XFormFree(&xform, nullptr);
    if (!node) {
      lower::Report(err, kReporter, 18765, "Error retrieving cache");
      found = 0;
      return 0;
    }
    layer->searchCache = node;
    if (!node->arcCache) node->arcCache = evec_SpatialCacheCreatePoly(layer, node->xform);
    layer->arcQuery = evec_SpatialCacheBeginPoly(node->arcCache, box.get(), 0.0);
    if (!layer->arcQuery) {
      lower::Report(err, kReporter, 18765, "Error retrieving cache");
      found = 0;
      return 0;
    }
  }
  Evec_SpatialCache *cache = layer->searchCache ? layer->searchCache->arcCache : nullptr;
  Matrix ring(layer->searchType == kPoint || layer->searchType == kBox ? SearchRing(layer) : nullptr);
  for (;;) {
    found = evec_SpatialCacheGetNextPolyIndex(cache, layer->arcQuery);
    if (found <= 0 || found > total) {
      if (found <= 0) found = total + 1;
      return 0;
    }
    {
      lower::CalleeReport dropped;
      if (evec_FeatureIsDeleted(layer, found, &dropped) == 1) continue;
    }
    int32_t parts = 0, word = 0;
    lower::CalleeReport unread;
    Block arc(evec_ReadArcM(layer, found, &parts, &word, &unread));
    if (!arc || unread) continue;
    if (ArcMatches(layer, *arc, ring.get())) return ReturnFirstPart(*arc, points, err);
  }
}

// A shape search: the plug-in's slot, else the generic initialiser (success: no report).
template <auto Slot>
int32_t InitShapeSearch(MVS *layer, Egda_BaseData *shape, SearchType type, int32_t minimum, const char *reporter,
                        const char *what, Eerr_ErrorReport **err) {
  if (const auto search = vec::SlotOf<Slot>(layer)) return search(layer, shape, err);
  lower::Clear(err);
  if (!layer) return 0;
  lower::CalleeReport inner;
  InitShape(layer, shape, type, minimum, reporter, what, &inner);
  if (!inner) return 1;
  lower::PassOn(err, inner);
  return 0;
}

} // namespace

extern "C" {

int32_t evec_InitPointSearch(MVS *layer, double x, double y, double tolerance, Eerr_ErrorReport **err) try {
  if (const auto slot = vec::SlotOf<&EvecFuncts::InitPointSearch>(layer)) return slot(layer, x, y, tolerance, err);
  lower::Clear(err);
  if (!layer) return 0;
  DropQueries(layer);
  lower::CalleeReport inner;
  Matrix point(evec_MatrixCreate(2, 1, &inner));
  if (!point) {
    lower::ReportChained(err, inner, "evec_InitPointSearchGeneric", 18387, "Error returned from efga_MatrixCreate.");
    return 0;
  }
  lower::PointView(*point).Set(0, x, y);
  egda_BaseDataDelete(layer->searchShape, nullptr);
  layer->searchShape = point.release();
  layer->searchTolerance = tolerance;
  layer->searchType = kPoint;
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t evec_InitLineSearch(MVS *layer, Egda_BaseData *line, Eerr_ErrorReport **err) try {
  return InitShapeSearch<&EvecFuncts::InitLineSearch>(layer, line, kLine, 2, "evec_InitLineSearchGeneric", "line",
                                                       err);
} TAVIRON_GUARD(err, 0)

int32_t evec_InitBoxSearch(MVS *layer, Egda_BaseData *box, Eerr_ErrorReport **err) try {
  return InitShapeSearch<&EvecFuncts::InitBoxSearch>(layer, box, kBox, 2, "evec_InitBoxSearchGeneric", "box", err);
} TAVIRON_GUARD(err, 0)

int32_t evec_InitPolygonSearch(MVS *layer, Egda_BaseData *polygon, Eerr_ErrorReport **err) try {
  return InitShapeSearch<&EvecFuncts::InitPolygonSearch>(layer, polygon, kPolygon, 3, "evec_InitPolygonSearchGeneric",
                                                          "polygon", err);
} TAVIRON_GUARD(err, 0)

int32_t evec_InitEllipseSearch(MVS *layer, Egda_BaseData *box, Eerr_ErrorReport **err) try {
  return InitShapeSearch<&EvecFuncts::InitEllipseSearch>(layer, box, kEllipse, 2, "evec_InitPolygonSearchGeneric",
                                                          "ellipse", err);
} TAVIRON_GUARD(err, 0)

int32_t evec_ReadNextArc(MVS *layer, Egda_BaseData *points, int32_t zero, int32_t *feature, int32_t *out1,
                         int32_t *out2, Eerr_ErrorReport **err) try {
  if (const auto slot = vec::SlotOf<&EvecFuncts::ReadNextArc>(layer))
    return slot(layer, points, zero, feature, out1, out2, err);
  lower::Clear(err);
  if (!layer) return 0;
  return ReadNextArcGeneric(layer, points, feature, out1, out2, err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
