// Drawing a vector layer: the incremental walk over the feature kinds with its render data, the
// drawers of each kind (time-budgeted for polygons, arcs and label points, count-budgeted for
// nodes, label texts and tics), the text elements and the layer's extent, and the small helpers
// of drawing (render hooks, line-style data, display queries).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "eant_coord.h"
#include "eant_info.h"
#include "efio.h"
#include "eint.h"
#include "etim.h"
#include "evec_layer_internal.h"
#include "evec_render.h"
#include "evec_symbology_internal.h"
#include "owned_records.h"

namespace taviron::vec {
namespace {

using RenderData = Evec_RenderData;

// The conversion's map transform is the given one while the scope lives.
class MapTransformScope {
public:
  // Remembers the transform in place at construction and puts it back on every way out of the
  // scope, early returns and exceptions included. A null conversion is tolerated by both ends.
  MapTransformScope(Eant_CoordSysConversion *conversion, _exfr_XForm *transform)
      : conversion_(conversion), saved_(conversion ? conversion->mapTransform : nullptr) {
    if (conversion_) conversion_->mapTransform = transform;
  }
  ~MapTransformScope() {
    if (conversion_) conversion_->mapTransform = saved_;
  }
  MapTransformScope(const MapTransformScope &) = delete;
  MapTransformScope &operator=(const MapTransformScope &) = delete;

private:
  Eant_CoordSysConversion *conversion_;
  _exfr_XForm *saved_;
};

// What every drawer is handed.
struct Step {
  // Layer, render data and conversion are borrowed: a drawer uses them for the length of one call.
  // What has to last from call to call lives in the render data, not here.
  MVS *layer;
  RenderData *data;
  int32_t checkInterval;
  _exfr_XForm *transform;
  Eant_CoordSysConversion *conversion;
  Eevg_Drawing *drawing;
  Eint_InitToolkitData *toolkit;
  // Identifier list of the kind being drawn, null when the state has none. PrepareListed turns it
  // into a selection only if the layer's useIdLists is 1.
  int32_t *ids;
  int32_t idCount;
  SymbolDrawings *symbols = nullptr; // the point drawer's prepared label symbols
};

// Any non-zero flag counts here, while DisplayedOne wants exactly 1. A flag of 2 therefore shows
// arcs, nodes, labels and tics, but not polygons.
bool Displayed(const Evec_SymbologyFeature &feature) { return feature.displayed != 0; }
bool DisplayedOne(const Evec_SymbologyFeature &feature) { return feature.displayed == 1; }

bool PolygonsDisplayed(const Evec_Symbology &s) {
  return DisplayedOne(s.polygon) || DisplayedOne(s.noLabel) || DisplayedOne(s.multiLabel);
}
bool NodesDisplayed(const Evec_Symbology &s) {
  return Displayed(s.node) || Displayed(s.psNode) || Displayed(s.dangNode);
}

bool IsCoverage(MVS *layer) {
  // A failed check is dropped and counts as "not a coverage", as does a layer without a name.
  lower::CalleeReport dropped;
  return layer->layerName && efio_FileIsArcCover(layer->layerName, &dropped) == 1;
}

// The listed-feature selection of the kind, made once per kind from its identifier list: a bit for
// each record 0 .. total. A selection has no bit for the largest record number: a kind of the
// largest count leaves its last record out of the selection (drawn only when no list is in use).
bool PrepareListed(const Step &step, int32_t total) {
  RenderData &data = *step.data;
  // An existing selection is reused, so a kind drawn over several calls builds it once.
  // evec_RenderDataReset frees it between kinds; otherwise the next kind would be filtered by the
  // wrong record numbers. When no list is in use the selection stays null and the call still
  // succeeds.
  if (data.listedFeatures || step.layer->useIdLists != 1 || !step.ids || step.idCount < 1) return true;
  Esel_Selection *listed = esel_SelectionCreate(total < std::numeric_limits<int32_t>::max() ? total + 1 : total);
  if (!listed) return false;
  // Identifiers outside 0 .. total are skipped, as they have no bit in the selection. With a total
  // of 10 the selection has 11 bits: identifier 10 is set, 11 is ignored.
  for (int32_t i = 0; i < step.idCount; ++i)
    if (step.ids[i] >= 0 && step.ids[i] <= total) esel_SelectionSet(listed, step.ids[i]);
  data.listedFeatures = listed;
  return true;
}

// The render data's points matrix of 2 x columns.
bool PreparePoints(RenderData &data, int32_t columns, const char *reporter, Eerr_ErrorReport **err) {
  // Keeps whatever matrix is there without looking at its width. This relies on MoveTo resetting
  // the render data between kinds: polygons ask for 501 columns, points for 1.
  if (data.points) return true;
  lower::CalleeReport inner;
  if ((data.points = evec_MatrixCreate(2, columns, &inner))) return true;
  lower::ReportCallee(err, inner, reporter, 1, "efga_MatrixCreate");
  return false;
}

// N of the drawers: the render data's interval, else the caller's, else the kind's total.
int32_t Interval(const Step &step, int32_t total) {
  // Never less than 1, even for an empty kind. When neither interval is given the result is the
  // total, and DrawTimed then draws the kind without looking at the clock.
  if (step.data->checkInterval >= 1) return step.data->checkInterval;
  if (step.checkInterval >= 1) return step.checkInterval;
  return std::max(total, 1);
}

// ---- Time-budgeted drawers ----

// A kind drawn against the clock.
struct TimedKind {
  // DrawTimed is one loop for three kinds; this table row supplies everything that differs. The
  // member pointers say which query of the render data and which cache of the cache set belong to
  // the kind.
  const char *reporter;
  int32_t elementClass;
  int32_t (*total)(MVS *);
  int32_t pointColumns; // of the render data's points matrix; 0 none
  Evec_SpatialCacheQuery *RenderData::*query;
  Evec_SpatialCache *Evec_CacheRequestNode::*cache;
  int32_t (*nextIndex)(Evec_SpatialCache *, Evec_SpatialCacheQuery *);
  Evec_SpatialCacheQuery *(*begin)(Evec_SpatialCache *, Evec_Bbox *);
  Evec_SpatialCache *(*create)(MVS *, _exfr_XForm *);
  // False ends the whole kind, not just the record. A feature that is merely not fetched must
  // therefore return true, or the features after it would be lost.
  bool (*draw)(const Step &step, int32_t record, Eerr_ErrorReport **err); // false: stop with 1
};

Evec_SpatialCacheQuery *BeginArcs(Evec_SpatialCache *cache, Evec_Bbox *box) {
  return evec_SpatialCacheBeginArc(cache, box, 0.0);
}
Evec_SpatialCacheQuery *BeginPolygons(Evec_SpatialCache *cache, Evec_Bbox *box) {
  return evec_SpatialCacheBeginPoly(cache, box, 0.0);
}

bool DrawArc(const Step &step, int32_t record, Eerr_ErrorReport **err) {
  static const char *const reporter = "evec_ArcRender";
  MVS *layer = step.layer;
  RenderData &data = *step.data;
  lower::CalleeReport inner;
  // The arc comes from one of three sources, tried in this order: the cache set, the plug-in's
  // ReadArcM slot, or a plain read into a block of one part. A report from any of them is looked
  // at once, after the branches.
  int32_t fetched = 0;
  lower::Owned<Efga_CoordinateBlock, evec_CoordBlockDelete> parts; // every part of an arc read whole
  if (data.cacheSet) {
    fetched = evec_GetCachedArcForRendering(layer, data.cacheSet, data.cacheToDrawing, data.viewBox, record,
                                            data.listedFeatures, &data.block, &inner);
  } else if (SlotOf<&EvecFuncts::ReadArcM>(layer)) {
    Efga_CoordinateBlock *read = nullptr;
    fetched = GetArcPartsForRendering(layer, record, data.listedFeatures, step.transform, &read, &inner);
    // This block is new for each arc and freed on return, unlike data.block, which the other two
    // branches keep for the next arc.
    parts.reset(read);
  } else {
    // One block of one part serves every arc of the kind.
    if (!data.block && !(data.block = evec_CoordBlockCreate(2, 2, 1, &inner)))
      return lower::ReportCallee(err, inner, reporter, 1, "efga_CoordBlockCreate"), false;
    fetched = evec_GetArcForRendering(layer, record, data.listedFeatures, data.block->parts[0], step.transform, &inner);
  }
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_GetArcForRendering"), false;
  // Not fetched, for instance because the arc is not among the listed features: there is nothing
  // to draw, and the walk goes on.
  if (fetched != 1) return true;
  Efga_CoordinateBlock *drawn = parts ? parts.get() : data.block;
  Eevg_LineStyle *own = nullptr;
  // A style from the plug-in takes precedence over the symbology and belongs to this call. The one
  // from the symbology is only borrowed, so just the plug-in's goes into owned.
  if (SlotOf<&EvecFuncts::GetLineStyle>(layer)) {
    own = static_cast<Eevg_LineStyle *>(evec_GetLineStyle(layer, record, &inner));
    if (inner) return false; // the plug-in's report is dropped
  }
  lower::Owned<Eevg_LineStyle, eevg_LineStyleFree> owned(own);
  Eevg_LineStyle *style = own;
  if (!style && !(style = evec_SymbologyGetArcLineStyle(layer, record, step.conversion, step.toolkit, &inner)))
    return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyGetArcLineStyle"), false;
  eevg_DrawPolyLine(step.drawing, style, 0, drawn, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eevg_DrawPolyLine"), false;
  return true;
}

// Draws every part of a record (one at least) with drawPart, bracketed as a multi-part feature
// when it has more than one; false when a part failed (reported).
template <class DrawPart>
bool DrawParts(MVS *layer, int32_t type, int32_t record, int32_t parts, const DrawPart &drawPart) {
  // A count of 0 still draws once. With 3 parts, drawPart runs three times between begin and end
  // without being told the part number: the begin call puts the layer into part reading and the
  // fetches move along. The end call is made after a failed part too, so that the bracket is
  // closed.
  const int32_t count = std::max(parts, 1);
  if (count > 1) evec_ReadFeaturePartBegin(layer, type, record);
  bool ok = true;
  for (int32_t part = 1; part <= count && ok; ++part) ok = drawPart();
  if (count > 1) evec_ReadFeaturePartEnd(layer, type, record);
  return ok;
}

// Fetches, styles and draws one part. DrawPolygon calls it through DrawParts and passes the full
// part count, which the cache fetch needs as well.
bool DrawPolygonPart(const Step &step, int32_t record, int32_t parts, Eerr_ErrorReport **err) {
  static const char *const reporter = "evec_PolygonRender";
  MVS *layer = step.layer;
  RenderData &data = *step.data;
  lower::CalleeReport inner;
  Evec_FillStyleFunction styleFunction = nullptr;
  // A polygon from the cache is copied into the block of the one before (kept in the render data).
  Efga_CoordinateBlock *block = data.cacheSet ? std::exchange(data.block, nullptr) : nullptr;
  // The rings are drawn from the block alone: no outline matrix is filled beside it.
  const int32_t fetched =
      data.cacheSet ? evec_GetCachedPolygonForRendering(layer, data.cacheSet, data.cacheToDrawing, data.viewBox, record,
                                                        data.listedFeatures, nullptr, &block, &styleFunction, parts,
                                                        &inner)
                    : evec_GetPolygonForRendering(layer, record, data.listedFeatures, nullptr, step.transform, &block,
                                                  &styleFunction, &inner);
  // Owns the block on every return. The exchange above emptied data.block, so the block has a
  // single owner while the fetch may replace it.
  lower::Owned<Efga_CoordinateBlock, evec_CoordBlockDelete> held(block);
  // Declared after held, so its destructor runs first and can move the block back to the render
  // data before held would free it. That happens on each way out when a cache set is in use.
  // Without one, keep is false and held frees the block.
  struct Keep {
    lower::Owned<Efga_CoordinateBlock, evec_CoordBlockDelete> &held;
    Efga_CoordinateBlock *&slot;
    bool keep;
    ~Keep() {
      if (keep) slot = held.release();
    }
  } kept{held, data.block, data.cacheSet != nullptr};
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_GetPolygonForRendering"), false;
  if (fetched != 1) return true;
  Eevg_FillStyle *own = nullptr;
  // Same order as for arcs: a fill style from the plug-in is owned and freed here, otherwise the
  // style function chosen by the fetch supplies a borrowed one.
  if (SlotOf<&EvecFuncts::GetFillStyle>(layer)) {
    own = static_cast<Eevg_FillStyle *>(evec_GetFillStyle(layer, record, &inner));
    if (inner) return false; // the plug-in's report is dropped
  }
  lower::Owned<Eevg_FillStyle, eevg_FillStyleFree> owned(own);
  Eevg_FillStyle *style = own;
  if (!style && !(style = styleFunction(layer, record, step.conversion, step.drawing, step.toolkit, &inner)))
    return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyGetPolygonFillStyle"), false;
  eevg_DrawPolygon(step.drawing, style, block, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eevg_DrawPolygon"), false;
  return true;
}

bool DrawPolygon(const Step &step, int32_t record, Eerr_ErrorReport **err) {
  // The part count comes from the cache if it already holds this record, else from the layer. The
  // cache is filled while drawing, so both cases can turn up within one walk.
  Evec_SpatialCache *cache = step.data->cacheSet ? step.data->cacheSet->polygonCache : nullptr;
  const int32_t parts = cache && evec_SpatialCacheHasPoly(cache, record) ? evec_SpatialCacheGetPolyCount(cache, record)
                                                                         : evec_GetPolygonPartsCount(step.layer, record);
  return DrawParts(step.layer, EVEC_CLASS_POLYGON, record, parts,
                   [&] { return DrawPolygonPart(step, record, parts, err); });
}

// The identity transform symbols from the cache are drawn with (cached points are in drawing space).
_exfr_XForm *Identity() {
  // Made on first use and kept for the rest of the process, shared by all drawings. Nobody may
  // change or free it.
  static _exfr_XForm *identity = exfr_XFormNew();
  return identity;
}

// Draws one part of a point in two ways: from a drawing prepared earlier for the same symbol, or
// in full through the symbology's render function, after which the symbol is prepared for the
// points that follow.
bool DrawPointPart(const Step &step, int32_t record, int32_t parts, Eerr_ErrorReport **err) {
  static const char *const reporter = "evec_PointRender";
  MVS *layer = step.layer;
  RenderData &data = *step.data;
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  const int32_t fetched =
      data.cacheSet ? evec_GetCachedPointForRendering(layer, data.cacheSet, data.cacheToDrawing, record,
                                                      data.listedFeatures, data.points, parts, &inner)
                    : evec_GetPointForRendering(layer, record, data.listedFeatures, data.points, step.transform, &inner);
  if (inner) return lower::ReportChained(err, inner, reporter, 2, "Error at evec_GetPointForRendering"), false;
  if (fetched != 1) return true;
  if (symbology->annotationInfo) {
    // Smart text of the symbol reads this feature's attributes.
    const int32_t row = evec_GetRowNumberFromRecord(layer, record, &inner);
    if (!inner) eant_AnnotationDBIDataCurrentRowSet(symbology->annotationInfo, row, &inner);
    // A row that cannot be found does not stop the point. The report must go, though, because the
    // calls below take a set inner for a failure of their own.
    inner.Drop();
  }
  Evec_SymbologyStyleInfo *entry = LabelSymbolEntry(layer, record, &inner);
  if (!entry) return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyGetLabelSymbolAndRenderFunc"), false;
  // Cached points have already been brought to drawing space. Using the step's transform on them
  // would apply it twice.
  _exfr_XForm *transform = data.cacheSet ? Identity() : step.transform;
  lower::PointView at;
  // A points matrix that cannot be viewed counts as holding no point. Both uses of the prepared
  // drawings test at.n before reading coordinate 0.
  if (!lower::ViewPoints(data.points, at, 2)) at.n = 0;
  // A symbol prepared for its state is placed from its prepared drawing; one drawn in full is
  // prepared afterwards.
  Eant_Element *element = step.symbols ? CachedLabelSymbol(layer, entry, record) : nullptr;
  // Drawn and Failed are final. Only NotPrepared falls through to the full drawing below, so a
  // symbol is not drawn twice.
  if (element && at.n >= 1) {
    switch (step.symbols->Draw(element, symbology->annotationInfo, at.X(0), at.Y(0), transform, step.conversion,
                               step.drawing, &inner)) {
    case SymbolDrawings::Outcome::Drawn:
      return true;
    case SymbolDrawings::Outcome::Failed:
      return lower::ReportCallee(err, inner, reporter, 4, "renderFunc"), false;
    case SymbolDrawings::Outcome::NotPrepared:
      break;
    }
  }
  Evec_SymbolRenderFunction render = nullptr;
  const int32_t symbol = LabelSymbolAndRenderFunc(layer, record, entry, step.conversion, data.points, step.toolkit,
                                                  &render, &inner);
  if (inner || !render)
    return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyGetLabelSymbolAndRenderFunc"), false;
  render(symbology->annotationInfo, transform, step.conversion, step.drawing, symbol, data.points, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "renderFunc"), false;
  // Only symbols rendered as vectors from the annotation's elements can be prepared. This comes
  // after render, when LabelSymbolAndRenderFunc has set up the symbol for this record and the full
  // drawing has succeeded.
  if (step.symbols && render == evec_RenderSymbolsAsVectors && symbology->annotationInfo && at.n >= 1)
    step.symbols->Prepare(symbology->annotationInfo->elements, symbology->annotationInfo, at.X(0), at.Y(0), transform,
                          step.conversion, step.drawing);
  return true;
}

bool DrawPoint(const Step &step, int32_t record, Eerr_ErrorReport **err) {
  Evec_SpatialCache *cache = step.data->cacheSet ? step.data->cacheSet->pointCache : nullptr;
  const int32_t parts = cache && evec_SpatialCacheHasPoint(cache, record) ? evec_SpatialCacheGetPointCount(cache, record)
                                                                          : evec_GetPointPartsCount(step.layer, record);
  return DrawParts(step.layer, EVEC_CLASS_POINT, record, parts,
                   [&] { return DrawPointPart(step, record, parts, err); });
}

// The kind's cache query over the view box; without a view box, over everything, as the fetches
// take every box to be in view then.
Evec_SpatialCacheQuery *BeginQuery(const TimedKind &kind, Evec_SpatialCache *cache, Evec_Bbox *viewBox) {
  if (viewBox) return kind.begin(cache, viewBox);
  // Stands in for a missing view box: corners at minus and plus infinity, so that every finite box
  // lies inside. Left at its initial values the box would not be certain to take in the whole
  // layer.
  lower::Owned<Evec_Bbox, evec_BboxDelete> everything(evec_BboxCreate(nullptr));
  if (!everything) return nullptr;
  const double infinity = std::numeric_limits<double>::infinity();
  const lower::PointView corners(*everything);
  corners.Set(0, -infinity, -infinity);
  corners.Set(1, infinity, infinity);
  return kind.begin(cache, everything.get());
}

// Draws features of the kind until the first look at the clock that finds the budget used, or to
// the end of the kind (1).
int32_t DrawTimed(const TimedKind &kind, Etim_PreciseTimer &timer, const Step &step, Eerr_ErrorReport **err) {
  lower::Clear(err);
  MVS *layer = step.layer;
  RenderData &data = *step.data;
  if (!layer || !layer->symbology) return lower::Report(err, kind.reporter, 1, "Invalid input MVS"), 1;
  // Tells the layer which kind is being read. It is set on each call, not just the first, because
  // the layer may have been used for another kind between two calls.
  layer->elementClass = kind.elementClass;
  if (kind.elementClass == EVEC_CLASS_POINT) layer->renderState = 0;
  const int32_t total = kind.total(layer);
  if (!PrepareListed(step, total)) return lower::Report(err, kind.reporter, 1, "Error allocating selection"), 1;
  // Arcs have a column count of 0 and skip this: their coordinates go into blocks, not into the
  // points matrix.
  if (kind.pointColumns > 0 && !PreparePoints(data, kind.pointColumns, kind.reporter, err)) return 1;
  // A cache the set does not hold yet is made for it, and filled by the drawing.
  if (data.cacheSet && !(data.cacheSet->*kind.cache))
    data.cacheSet->*kind.cache = vec::CacheFor(layer, data.cacheSet->xform, kind.create);
  Evec_SpatialCache *cache = data.cacheSet ? data.cacheSet->*kind.cache : nullptr;
  if (data.cacheSet && !cache) return lower::Report(err, kind.reporter, 1, "Error creating the cache"), 1;
  // The query is kept in the render data, so a kind interrupted by the budget goes on where it
  // was. Start throws it away for a new drawing. Making it anew on each call would begin the kind
  // again from its first feature.
  if (cache && !(data.*kind.query) && !(data.*kind.query = BeginQuery(kind, cache, data.viewBox)))
    return lower::Report(err, kind.reporter, 1, "Error creating the cache query"), 1;
  const bool skipUniverse = kind.elementClass == EVEC_CLASS_POLYGON && IsCoverage(layer);
  const int32_t interval = Interval(step, total);
  // The budget counts from here, so each call gets a full one however long the caller waited
  // between calls.
  etim_initPreciseTimer(&timer);
  double elapsed = 0.0;
  // The loop adds 1 before it uses a record, so the start is one below the record wanted. With
  // nextRecord 7 this is 6 and the first record looked at is 7; nextRecord 0 is taken as 1. With a
  // cache the value is replaced by the query's number.
  int32_t record = std::max(data.nextRecord, 1) - 1;
  int32_t counter = 0;
  for (;;) {
    // A cache query hands each number out once: a stop is looked at before the next number is
    // taken from it, so that the drawing taken up again goes on with that number.
    if (cache && data.stop == 1) return 0;
    // A number past the last ends the kind, also past the largest number there can be.
    const int64_t next = cache ? kind.nextIndex(cache, data.*kind.query) : int64_t{record} + 1;
    // Returning 1 tells evec_RenderIncremental that the kind is finished. A number below 1 ends
    // the walk too, which covers a query that has run out.
    if (next > total || next < 1) return 1;
    record = static_cast<int32_t>(next);
    // In a coverage polygon 1 is the universe polygon, the outside of all the others. It is passed
    // over without being counted, in line with the feature total made in Start.
    if (skipUniverse && record == 1) continue;
    // The clock is read only on the record that exceeds the interval. With an interval of 100,
    // records 1 to 100 run freely and the 101st takes the lap; then the count starts again. If the
    // interval equals the total, the count cannot exceed it and the kind is drawn in one call.
    if (++counter > interval) {
      elapsed = etim_lapPreciseTimer(&timer);
      counter = 0;
    }
    if (data.stop == 1) {
      // This record has been reached but not drawn, so it is stored itself, not its successor.
      // After the budget test below, where the record is done, record + 1 is stored instead.
      data.nextRecord = record;
      return 0;
    }
    if (evec_FeatureIsVisible(layer, record, nullptr) == 1 && !kind.draw(step, record, err)) return 1;
    // Hidden features count as done as well, because the total in Start is made from the kinds'
    // full numbers.
    ++data.featuresDone;
    // Tested after the drawing, so the record that read the clock is still finished. Each call
    // thus gets at least one record further, even if a single feature uses up the budget.
    if (elapsed >= EVEC_RENDER_BUDGET) {
      if (record == std::numeric_limits<int32_t>::max()) return 1; // nothing can come after it
      data.nextRecord = record + 1;
      return 0;
    }
  }
}

// These give the tables one signature for all kinds. They also have to agree with the counts Start
// adds up, since the walks end at these totals.
int32_t TotalPolygons(MVS *layer) { return evec_GetTotalNumberPolyElements(layer); }
int32_t TotalArcs(MVS *layer) { return evec_GetTotalNumberArcElements(layer); }
int32_t TotalPoints(MVS *layer) { return evec_GetTotalNumberPointElements(layer); }
int32_t TotalTics(MVS *layer) { return evec_GetTotalNumberTicElements(layer); }
int32_t TotalNodes(MVS *layer) { return evec_GetNumberNodeElements(layer); }

// In the polygon row 501 is the width of the points matrix and DrawPolygon the drawer. The rows
// are positional, so a new field in TimedKind has to be added at the same place in all three.
constexpr TimedKind kPolygons{"evec_PolygonRender", EVEC_CLASS_POLYGON, TotalPolygons, 501,
                              &RenderData::polygonQuery, &Evec_CacheRequestNode::polygonCache,
                              evec_SpatialCacheGetNextPolyIndex, BeginPolygons, evec_SpatialCacheCreatePoly,
                              DrawPolygon};
// Arcs use the polygon kind's cache constructor, and their query is likewise freed with the
// polygon query's delete in Start and evec_RenderDataDelete.
constexpr TimedKind kArcs{"evec_ArcRender", EVEC_CLASS_ARC, TotalArcs, 0, &RenderData::arcQuery,
                          &Evec_CacheRequestNode::arcCache, evec_SpatialCacheGetNextArcIndex, BeginArcs,
                          evec_SpatialCacheCreatePoly, DrawArc};
constexpr TimedKind kPoints{"evec_PointRender", EVEC_CLASS_POINT, TotalPoints, 1, &RenderData::pointQuery,
                            &Evec_CacheRequestNode::pointCache, evec_SpatialCacheGetNextPointIndex,
                            evec_SpatialCacheBeginPoint, evec_SpatialCacheCreatePoint, DrawPoint};

// One timer per drawer and thread.
int32_t PolygonRender(const Step &step, Eerr_ErrorReport **err) {
  // Drawings on different threads do not disturb each other's clock. The timer carries nothing
  // from call to call, as DrawTimed restarts it, so a drawing may also be continued on another
  // thread.
  thread_local Etim_PreciseTimer timer{};
  return DrawTimed(kPolygons, timer, step, err);
}
int32_t ArcRender(const Step &step, Eerr_ErrorReport **err) {
  thread_local Etim_PreciseTimer timer{};
  return DrawTimed(kArcs, timer, step, err);
}
int32_t PointRender(const Step &step, Eerr_ErrorReport **err) {
  thread_local Etim_PreciseTimer timer{};
  // The prepared symbols live for this one call. A kind spread over several calls prepares its
  // symbols again in each, so they cannot outlast the transform and drawing they were made for.
  SymbolDrawings symbols;
  Step withSymbols = step;
  withSymbols.symbols = &symbols;
  return DrawTimed(kPoints, timer, withSymbols, err);
}

// ---- Count-budgeted drawers ----

struct CountedKind {
  const char *reporter;
  int32_t elementClass; // -1: left alone
  int32_t (*total)(MVS *);
  const char *fetcher;
  // Fetches and draws one feature: -1 failed (reported), else 0 or 1 fetched.
  int32_t (*one)(const Step &step, int32_t record, const char *reporter, Eerr_ErrorReport **err);
};

// Draws by number of features instead of time. With 250 records and an interval of 100, three
// calls handle 1 to 100, 101 to 200 and 201 to 250; the first two return 0, the last returns 1. It
// does not read the timer or the spatial cache.
int32_t DrawCounted(const CountedKind &kind, const Step &step, Eerr_ErrorReport **err) {
  lower::Clear(err);
  MVS *layer = step.layer;
  RenderData &data = *step.data;
  if (!layer || !layer->symbology) return lower::Report(err, kind.reporter, 1, "Invalid input MVS"), 1;
  // Nodes pass -1 and keep the layer's element class as it is; tics and label texts set their own.
  if (kind.elementClass >= 0) layer->elementClass = kind.elementClass;
  layer->renderState = 0;
  const int32_t total = kind.total(layer);
  if (!PrepareListed(step, total)) return lower::Report(err, kind.reporter, 1, "Error allocating selection"), 1;
  if (!PreparePoints(data, 1, kind.reporter, err)) return 1;
  // Only the render data's interval counts here. The caller's checkInterval, which Interval falls
  // back to for the timed kinds, is not consulted.
  const int32_t interval = data.checkInterval > 0 ? data.checkInterval : std::max(total, 1);
  int32_t handled = 0;
  // Counted in 64 bits: a kind whose last record is the largest number there can be ends after it.
  for (int64_t record = std::max(data.nextRecord, 1);; ++record) {
    // The end is tested before the interval. With 200 records and an interval of 100 the second
    // call already returns 1, and no third call is needed just to find the end.
    if (record > total) return 1;
    if (handled >= interval || data.stop == 1) {
      // This record has not been handled yet, so the next call begins with it.
      data.nextRecord = static_cast<int32_t>(record);
      return 0;
    }
    if (kind.one(step, static_cast<int32_t>(record), kind.reporter, err) < 0) return 1;
    ++handled;
    ++data.featuresDone;
  }
}

// Negative results end the kind; 0 and 1 both let DrawCounted go on and both count as handled. The
// fetch also chooses the symbol function, which in turn chooses the render function, so the three
// steps cannot change places.
int32_t NodeOne(const Step &step, int32_t record, const char *reporter, Eerr_ErrorReport **err) {
  RenderData &data = *step.data;
  lower::CalleeReport inner;
  Evec_NodeSymbolFunction symbolFunction = nullptr;
  const int32_t fetched = evec_GetNodeForRendering(data.listedFeatures, record, step.layer, data.points, step.transform,
                                                   &symbolFunction, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_GetNodeForRendering"), -1;
  if (fetched != 1) return 0;
  Evec_SymbolRenderFunction render = nullptr;
  const int32_t symbol = symbolFunction(step.layer, step.conversion, data.points, step.toolkit, &render, &inner);
  // A missing render function is treated as a failure even without a report, as it is about to be
  // called.
  if (inner || !render) return lower::ReportCallee(err, inner, reporter, 3, "symbolFunc"), -1;
  render(step.layer->symbology->annotationInfo, step.transform, step.conversion, step.drawing, symbol, data.points,
         &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "renderFunc"), -1;
  return 1;
}

int32_t TicOne(const Step &step, int32_t record, const char *reporter, Eerr_ErrorReport **err) {
  RenderData &data = *step.data;
  lower::CalleeReport inner;
  // Same three steps as for a node, except that the symbology gives the symbol and render function
  // for the tic's record directly.
  const int32_t fetched = evec_GetTicForRendering(data.listedFeatures, data.points, step.transform, &inner, record,
                                                  step.layer);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_GetTicForRendering"), -1;
  if (fetched != 1) return 0;
  Evec_SymbolRenderFunction render = nullptr;
  const int32_t symbol = evec_SymbologyGetTiePointSymbolAndRenderFunc(step.layer, record, step.conversion, data.points,
                                                                      step.toolkit, &render, &inner);
  if (inner || !render)
    return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyGetTiePointSymbolAndRenderFunc"), -1;
  render(step.layer->symbology->annotationInfo, step.transform, step.conversion, step.drawing, symbol, data.points,
         &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "renderFunc"), -1;
  return 1;
}

// Room for 256 characters and the terminating zero. The size is passed along with the buffer, so
// the two must change together.
constexpr int32_t kTextBufferSize = 257;

// Draws the attribute text of a label point. The style call does two jobs: it returns the style
// and writes this record's text into the buffer that render then draws.
int32_t AttributeOne(const Step &step, int32_t record, const char *reporter, Eerr_ErrorReport **err) {
  RenderData &data = *step.data;
  lower::CalleeReport inner;
  const int32_t fetched = evec_GetAttributeForRendering(data.listedFeatures, data.points, step.transform, &inner,
                                                        record, step.layer);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_GetAttributeForRendering"), -1;
  if (fetched != 1) return 0;
  char text[kTextBufferSize] = {};
  Evec_TextRenderFunction render = nullptr;
  Eevg_TextStyle *style = evec_SymbologyGetAttributeTextStyleAndRenderFunc(
      step.layer, record, step.conversion, step.toolkit, text, kTextBufferSize, &render, &inner);
  if (!style || !render)
    return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyGetAttributeTextStyleAndRenderFunc"), -1;
  render(step.transform, step.drawing, text, style, data.points, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "renderFunc"), -1;
  return 1;
}

constexpr CountedKind kNodes{"evec_NodeRender", -1, TotalNodes, "evec_GetNodeForRendering", NodeOne};
constexpr CountedKind kTics{"evec_TiePointRender", EVEC_CLASS_TIC, TotalTics, "evec_GetTicForRendering", TicOne};
constexpr CountedKind kAttributes{"evec_AttributeRender", EVEC_CLASS_POINT, TotalPoints,
                                  "evec_GetAttributeForRendering", AttributeOne};

int32_t NodeRender(const Step &step, Eerr_ErrorReport **err) { return DrawCounted(kNodes, step, err); }
int32_t TiePointRender(const Step &step, Eerr_ErrorReport **err) { return DrawCounted(kTics, step, err); }
int32_t AttributeRender(const Step &step, Eerr_ErrorReport **err) { return DrawCounted(kAttributes, step, err); }

// ---- Text elements: all in one call ----

int32_t TextRender(const Step &step, Eerr_ErrorReport **err) {
  // Draws every text element before returning and gives 1 on all paths. The interval, the budget
  // and data.stop have no effect here, and text elements are left out of both the feature total
  // and the done count.
  static const char *const reporter = "evec_TextRender";
  lower::Clear(err);
  MVS *layer = step.layer;
  RenderData &data = *step.data;
  layer->elementClass = EVEC_CLASS_TEXT;
  const int32_t n = evec_GetNumberTextElements(layer);
  lower::CalleeReport inner;
  if (!data.points && !(data.points = evec_MatrixCreate(2, 1, &inner)))
    return lower::ReportCallee(err, inner, reporter, 1453, "efga_MatrixCreate"), 1;
  lower::Owned<Evec_Bbox, evec_BboxDelete> box(evec_BboxCreate(&inner));
  if (!box) return lower::ReportChained(err, inner, reporter, 1453, "Couldn't create matrix"), 1;
  const lower::PointView points(*data.points), corners(*box);
  for (int32_t i = 0; i < n; ++i) {
    evec_GetTextData(layer, i, 0, &inner);
    // An element that cannot be read is passed over: its report is dropped so that it does not
    // count against a later step. The test on textData below then decides whether there is
    // something to draw.
    inner.Drop();
    const Evec_TextData *text = layer->textData;
    if (!text || !text->text) continue;
    points.Set(0, text->x, text->y);
    // The length in characters times the character size is used as reach to every side of the
    // position. Five characters of size 2 at (100, 50) give w = 10 and the box (90, 40) to (110,
    // 60), which is tested against the view box.
    const double w = static_cast<double>(std::strlen(text->text)) * text->charSize;
    corners.Set(0, text->x - w, text->y - w);
    corners.Set(1, text->x + w, text->y + w);
    // Without a view box every element counts as visible.
    if (data.viewBox && evec_BboxOverlapBbox(box.get(), data.viewBox, nullptr) != 1) continue;
    char buffer[kTextBufferSize] = {};
    Evec_TextRenderFunction render = nullptr;
    Eevg_TextStyle *style = evec_SymbologyGetAttributeTextStyleAndRenderFunc(
        layer, i + 1, step.conversion, step.toolkit, buffer, kTextBufferSize, &render, &inner);
    if (!style || !render)
      return lower::ReportChained(err, inner, reporter, 1490, "Error getting text style and render func."), 1;
    render(step.transform, step.drawing, text->text, style, data.points, &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, 1493, "Couldn't render text"), 1;
  }
  return 1;
}

// ---- The layer's extent ----

void BboxRender(const Step &step, Eerr_ErrorReport **err) {
  // Draws the outline of the layer's extent. Called from Finish, after all the kinds, so it is
  // drawn last.
  static const char *const reporter = "evec_BboxRender";
  lower::Clear(err);
  MVS *layer = step.layer;
  lower::PointView extent;
  if (!layer->bBox || !lower::ViewPoints(layer->bBox, extent, 2, 2) || extent.n < 2)
    return lower::Report(err, reporter, 1, "Invalid bBox in input mvs");
  const double x0 = extent.X(0), y0 = extent.Y(0), x1 = extent.X(1), y1 = extent.Y(1);
  // An extent that is not finite has no outline to draw (a part of one would be a wrong line).
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    // Counted as done although nothing is drawn, because Start added 1 for the outline and the
    // progress should still reach its total.
    ++step.data->featuresDone;
    return;
  }
  lower::CalleeReport inner;
  lower::Owned<Efga_CoordinateBlock, evec_CoordBlockDelete> block(evec_CoordBlockCreate(2, 4, 1, &inner));
  if (!block) return lower::ReportCallee(err, inner, reporter, 2, "efga_CoordBlockCreate");
  const lower::PointView ring(*block->parts[0]);
  // The four corners in order round the box, the first not repeated. An extent of (0, 0) to (10,
  // 5) gives (0, 0), (0, 5), (10, 5), (10, 0). The whole block is then transformed in place, so
  // under a rotation the outline turns with the layer.
  ring.Set(0, x0, y0);
  ring.Set(1, x0, y1);
  ring.Set(2, x1, y1);
  ring.Set(3, x1, y0);
  if (step.transform && !exfr_CoordBlockTransform(step.transform, block.get(), block.get(), &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "exfr_CoordBlockTransform");
  Eevg_LineStyle *style = evec_SymbologyGetBboxLineStyle(layer, step.conversion, step.toolkit, &inner);
  if (!style) return lower::ReportCallee(err, inner, reporter, 4, "evec_SymbologyGetBboxLineStyle");
  eevg_DrawPolyLine(step.drawing, style, 1, block.get(), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eevg_DrawPolyLine");
  ++step.data->featuresDone;
}

// ---- The states ----

struct State {
  // One row of the state table. The states form a chain through next, and a row also says whether
  // its kind is shown, where its identifier list is, which drawer runs and how a failure is
  // reported.
  int32_t what;
  int32_t next;
  bool (*displayed)(const MVS &layer);
  int32_t *MVS::*list; // null: no identifier list
  int32_t MVS::*count;
  int32_t (*drawer)(const Step &step, Eerr_ErrorReport **err);
  int32_t code;
  const char *drawerName;
};

bool PolygonKind(const MVS &l) { return PolygonsDisplayed(*l.symbology); }
bool ArcKind(const MVS &l) { return Displayed(l.symbology->arc); }
bool NodeKind(const MVS &l) { return NodesDisplayed(*l.symbology); }
bool PointKind(const MVS &l) { return Displayed(l.symbology->label); }
bool AttributeKind(const MVS &l) { return Displayed(l.symbology->attribute); }
bool TicKind(const MVS &l) { return Displayed(l.symbology->tic); }
bool TextKind(const MVS &l) { return l.hasText == 1; }

// The drawing states in the order they run.
constexpr State kStates[] = {
    {EVEC_RENDER_POLYGONS, EVEC_RENDER_ARCS, PolygonKind, &MVS::poly_id_list, &MVS::poly_id_count, PolygonRender, 6,
     "evec_PolygonRender"},
    {EVEC_RENDER_ARCS, EVEC_RENDER_NODES, ArcKind, &MVS::arc_id_list, &MVS::arc_id_count, ArcRender, 7,
     "evec_ArcRender"},
    {EVEC_RENDER_NODES, EVEC_RENDER_POINTS, NodeKind, &MVS::node_id_list, &MVS::node_id_count, NodeRender, 8,
     "evec_NodeRender"},
    {EVEC_RENDER_POINTS, EVEC_RENDER_ATTRIBUTES, PointKind, &MVS::label_id_list, &MVS::label_id_count, PointRender, 9,
     "evec_PointRender"},
    {EVEC_RENDER_ATTRIBUTES, EVEC_RENDER_TICS, AttributeKind, &MVS::label_id_list, &MVS::label_id_count,
     AttributeRender, 10, "evec_AttributeRender"},
    {EVEC_RENDER_TICS, EVEC_RENDER_TEXT, TicKind, &MVS::tic_id_list, &MVS::tic_id_count, TiePointRender, 11,
     "evec_TiePointRender"},
    {EVEC_RENDER_TEXT, EVEC_RENDER_FINISH, TextKind, nullptr, nullptr, TextRender, 9, "evec_textRender"},
};

// The start and finish states have no row, so null means either one of these or an unknown value.
// evec_RenderIncremental tells them apart.
const State *FindState(int32_t what) {
  for (const State &state : kStates)
    if (state.what == what) return &state;
  return nullptr;
}

// Whether the state has anything to draw. When identifier lists are in use, a kind without a list
// of its own is passed over; the text state has no list member and depends on its display flag
// alone.
bool Stays(const State &state, const MVS &layer, const RenderData &data) {
  if (!state.displayed(layer)) return false;
  return !state.list || data.drawAll == 1 || layer.*state.list;
}

void MoveTo(RenderData &data, int32_t what) {
  // The reset frees the selection, the points and the block, all of which belong to the kind being
  // left. Nothing fetched for one kind may reach the next.
  evec_RenderDataReset(&data);
  data.what = what;
  data.nextRecord = 1;
}

// The initial state: the layer reset, the cached styles dropped, the feature total counted. The
// cache queries of an earlier drawing with the record have handed out their numbers (or belong
// to another cache or view box): the drawing that begins takes fresh ones.
int32_t Start(MVS *layer, RenderData &data, const char *reporter, Eerr_ErrorReport **err) {
  // Each pointer is nulled as its query is freed. DrawTimed makes a query only when it finds null,
  // so a pointer left behind would be used after its release.
  evec_SpatialCacheQueryDeletePoint(std::exchange(data.pointQuery, nullptr));
  evec_SpatialCacheQueryDeletePoly(std::exchange(data.polygonQuery, nullptr));
  evec_SpatialCacheQueryDeletePoly(std::exchange(data.arcQuery, nullptr));
  lower::CalleeReport inner;
  evec_LayerReset(layer, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "evec_LayerReset"), 1;
  Evec_Symbology &s = *layer->symbology;
  evec_SymbologyStyleDataDelete(&s, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyStyleDataDelete"), 1;
  evec_ClearStyleData(layer, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 13, "evec_ClearStyleData"), 1;
  const bool lists = layer->poly_id_list || layer->arc_id_list || layer->label_id_list || layer->node_id_list ||
                     layer->tic_id_list;
  // Draw everything unless lists are in use and at least one exists. With only an arc list,
  // drawAll becomes 0: polygons, nodes, points, attributes and tics are passed over, and Finish
  // leaves out the extent's outline.
  data.drawAll = layer->useIdLists && lists ? 0 : 1;
  const bool coverage = IsCoverage(layer);
  // Summed in 64 bits: the kinds may together hold more features than a count can; the progress
  // total is then held at the largest.
  int64_t total = 0;
  // Label symbols and attribute texts are drawn by two separate states over the same points, so 40
  // points with both displayed count as 80.
  if (Displayed(s.label)) total += evec_GetTotalNumberPointElements(layer);
  if (Displayed(s.attribute)) total += evec_GetTotalNumberPointElements(layer);
  if (Displayed(s.arc)) total += evec_GetTotalNumberArcElements(layer);
  // The universe polygon of a coverage is not drawn and so not counted: 10 polygons add 9.
  if (Displayed(s.polygon)) total += int64_t{evec_GetTotalNumberPolyElements(layer)} - (coverage ? 1 : 0);
  if (Displayed(s.noLabel)) total += evec_GetNumberPolyElements(layer);
  if (Displayed(s.multiLabel)) total += evec_GetNumberPolyElements(layer);
  for (const Evec_SymbologyFeature *node : {&s.node, &s.psNode, &s.dangNode})
    if (Displayed(*node)) total += evec_GetNumberNodeElements(layer);
  if (Displayed(s.tic)) total += evec_GetTotalNumberTicElements(layer);
  if (Displayed(s.bBox)) total += 1;
  data.featureTotal = static_cast<int32_t>(std::clamp<int64_t>(data.featureTotal + total, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
  // MoveTo sets nextRecord to 1, so the coverage's start at record 2 has to be written after it.
  // If polygons are not displayed, moving on to the next state puts it back to 1.
  MoveTo(data, EVEC_RENDER_POLYGONS);
  data.nextRecord = coverage ? 2 : 1;
  return 0;
}

int32_t Finish(const Step &step, const char *reporter, Eerr_ErrorReport **err) {
  MVS *layer = step.layer;
  lower::CalleeReport inner;
  // The outline belongs to the layer as a whole and is drawn only when the drawing is not limited
  // to listed features. A failure is reported, but the clean-up below still runs.
  if (Displayed(layer->symbology->bBox) && step.data->drawAll == 1) {
    BboxRender(step, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 12, "evec_BboxRender");
  }
  // The styles collected while drawing are dropped here as they are in Start. Start's part is
  // needed because an earlier drawing may have been given up before it came this far.
  evec_SymbologyStyleDataDelete(layer->symbology, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 13, "evec_SymbologyStyleDataDelete");
  evec_ClearStyleData(layer, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 13, "evec_ClearStyleData");
  return 1;
}

} // namespace
} // namespace taviron::vec

using namespace taviron;
using namespace taviron::vec;

extern "C" {

Evec_RenderData *evec_RenderDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *data = lower::HeapNew<Evec_RenderData>();
  if (!data) return lower::Report(err, "evec_RenderDataCreate", 1, "Error allocating renderData"), nullptr;
  // Keeps Stays from passing over kinds for want of a list until Start works out the real value.
  data->drawAll = 1;
  return data;
} TAVIRON_GUARD(err, nullptr)

void evec_RenderDataReset(Evec_RenderData *renderData) try {
  // Clears what belongs to a single kind. The cache queries, the view box and the cache transform
  // are left alone because they serve the whole drawing.
  if (!renderData) return;
  renderData->nextRecord = 1;
  esel_SelectionDestroy(std::exchange(renderData->listedFeatures, nullptr));
  evec_MatrixDelete(std::exchange(renderData->points, nullptr), nullptr);
  evec_CoordBlockDelete(std::exchange(renderData->block, nullptr), nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evec_RenderDataDelete(Evec_RenderData *renderData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!renderData) return;
  // Frees the per-kind parts first, then the queries, the transform to drawing space and the view
  // box, which the record owns. The cache set is not freed here.
  evec_RenderDataReset(renderData);
  evec_SpatialCacheQueryDeletePoint(renderData->pointQuery);
  evec_SpatialCacheQueryDeletePoly(renderData->polygonQuery);
  evec_SpatialCacheQueryDeletePoly(renderData->arcQuery);
  exfr_XFormFree(&renderData->cacheToDrawing, nullptr);
  evec_BboxDelete(renderData->viewBox, nullptr);
  lower::HeapDelete(renderData);
} TAVIRON_GUARD_VOID(err)

int32_t evec_RenderIncremental(MVS *layer, Evec_RenderData *renderData, int32_t checkInterval,
                               _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                               Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_RenderIncremental";
  lower::Clear(err);
  // Returns 1 when the drawing is over or cannot start, and 0 when it should be called again. Bad
  // input gives 1, so that a loop on the result ends.
  if (!renderData) return lower::Report(err, reporter, 1, "Invalid input renderData"), 1;
  if (!layer || !layer->symbology || !conversion) return lower::Report(err, reporter, 15, "Invalid input MVS"), 1;
  // The conversion sees the transform for the length of this call only. Each call must therefore
  // be given the transform anew.
  const MapTransformScope scope(conversion, transform);
  lower::CalleeReport inner;
  // Done once for each conversion: the centre of the layer's extent is stored as reference point,
  // and later calls find it there. The conversion takes ownership through release; a centre that
  // is not finite is freed on leaving the block.
  if (!conversion->referenceCoord) {
    lower::Owned<Eevg_Coord, eevg_CoordFree> reference(eevg_CoordCreate(&inner));
    if (!reference) return lower::ReportCallee(err, inner, reporter, 2, "eevg_CoordCreate"), 1;
    lower::Owned<Evec_Bbox, evec_BboxDelete> extent(evec_GetBbox(layer, &inner));
    lower::PointView corners;
    if (!extent || !lower::ViewPoints(extent.get(), corners, 2, 2) || corners.n < 2)
      return lower::ReportCallee(err, inner, reporter, 3, "evec_GetBbox"), 1;
    // Halves first: the centre of an extent near the largest doubles stays finite. An extent that
    // has no finite centre (not a number, or infinite as a plug-in gives it for no features)
    // sets no reference: the conversion keeps measuring at the origin.
    reference->x = corners.X(0) * 0.5 + corners.X(1) * 0.5;
    reference->y = corners.Y(0) * 0.5 + corners.Y(1) * 0.5;
    if (std::isfinite(reference->x) && std::isfinite(reference->y)) conversion->referenceCoord = reference.release();
  }
  const DrawingPixelScope pixels(conversion, drawing);
  RenderData &data = *renderData;
  // Passes over all states with nothing to draw within one call. If only arcs are shown and they
  // fit in one call, three calls make the drawing: the first runs Start, the second skips polygons
  // and draws arcs, the third skips the rest and runs Finish.
  for (const State *state = FindState(data.what); state && !Stays(*state, *layer, data);
       state = FindState(data.what))
    MoveTo(data, state->next);
  // The first call only prepares and counts, so a caller can read featureTotal before anything is
  // drawn.
  if (data.what == EVEC_RENDER_START) return Start(layer, data, reporter, err);
  const Step base{layer, renderData, checkInterval, transform, conversion, drawing, toolkit, nullptr, 0};
  if (data.what == EVEC_RENDER_FINISH) return Finish(base, reporter, err);
  const State *state = FindState(data.what);
  if (!state) return lower::Report(err, reporter, 14, "Invalid renderData what option"), 1;
  Step step = base;
  if (state->list) {
    step.ids = layer->*state->list;
    step.idCount = layer->*state->count;
  }
  const int32_t finished = state->drawer(step, &inner);
  // A failure in a drawer is reported but does not end the drawing as such: the result is still 0,
  // and the caller decides whether to go on with the next kind.
  if (inner) lower::ReportChained(err, inner, reporter, state->code, "Error returned from %s", state->drawerName);
  // Drawers return 1 on failure too, so a failing kind is left, not tried again on the next call.
  // With 0 the state stays, and the next call resumes at the stored record.
  if (finished == 1) MoveTo(data, state->next);
  return 0;
} TAVIRON_GUARD(err, 1)

void evec_Render(MVS *layer, int32_t checkInterval, _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                 Eevg_Drawing *drawing, void *, void *, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::Owned<Evec_RenderData, evec_RenderDataDelete> data(evec_RenderDataCreate(&inner));
  if (!data) return lower::PassOn(err, inner);
  // The report is collected locally because it also ends the loop. If the caller's err were used
  // and happened to be null, a failure would go unnoticed here.
  Eerr_ErrorReport *report = nullptr;
  // Runs until the drawing is finished or the first report appears, so unlike a caller stepping
  // for itself it does not go on to the next kind after an error. The report is then handed over
  // or, without an err to take it, deleted.
  while (!evec_RenderIncremental(layer, data.get(), checkInterval, transform, conversion, drawing, toolkit, &report) &&
         !report) {
  }
  if (report) {
    if (err)
      *err = report;
    else
      eerr_DeleteErrorReportEx(&report);
  }
} TAVIRON_GUARD_VOID(err)

void evec_LayerRender(const char *layerName, int32_t openArgument, int32_t *ids, int32_t idCount,
                      _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                      Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_LayerRender";
  lower::Clear(err);
  if (!layerName) return lower::Report(err, reporter, 1, "Invalid input vector layer name");
  if (!ids) return lower::Report(err, reporter, 2, "Invalid vector id list");
  if (!conversion) return lower::Report(err, reporter, 3, "Invalid input coordConvert");
  // The units are required before anything is opened, so bad input costs no file access.
  if (!conversion->mapUnits) return lower::Report(err, reporter, 4, "Invalid input coordConvert");
  conversion->mapTransform = transform;
  const DrawingPixelScope pixels(conversion, drawing);
  lower::CalleeReport inner;
  lower::Owned<MVS, evec_LayerClose> layer(evec_LayerOpen(layerName, openArgument, 1, &inner));
  if (!layer) return lower::ReportCallee(err, inner, reporter, 5, "evec_LayerOpen");
  // The layer did open, so a report that came with it is dropped, leaving inner empty for the
  // checks that follow.
  inner.Drop();
  lower::Owned<Evec_RenderData, evec_RenderDataDelete> data(evec_RenderDataCreate(&inner));
  if (!data) return lower::ReportCallee(err, inner, reporter, 8, "evec_RenderDataCreate");
  // The interval is 0, so unless the render data has one of its own the total is used, and the
  // single call below draws the whole kind. The states of evec_RenderIncremental are not run: no
  // text, no outline and no feature total.
  const Step step{layer.get(), data.get(), 0, transform, conversion, drawing, eint_GetInit(), ids, idCount};
  switch (layer->layerType) {
  case EVEC_LAYER_ARC:
    ArcRender(step, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "evec_ArcRender");
    break;
  case EVEC_LAYER_POLYGON:
    PolygonRender(step, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 7, "evec_PolygonRender");
    break;
  // Point layers are accepted but draw nothing; they are kept apart from the default case so that
  // no message is written for them.
  case EVEC_LAYER_POINT:
    break;
  default:
    lower::Write(lower::Stream::Err, std::string("Layer not supported yet.\n"));
  }
} TAVIRON_GUARD_VOID(err)

void evec_RenderSymbolsAsVectors(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                 Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing, int32_t,
                                 Egda_BaseData *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The symbol number and the points are not used: the annotation already holds the elements to
  // draw, so it must have been set up for the feature beforehand. DrawPointPart compares against
  // this function's address to learn whether a symbol can be prepared.
  eant_AnnotationRender(info, transform, conversion, drawing, err);
} TAVIRON_GUARD_VOID(err)

void evec_RenderTextAsVectors(_exfr_XForm *transform, Eevg_Drawing *drawing, const char *text,
                              Eevg_TextStyle *textStyle, Egda_BaseData *point, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Works on a transformed or plain copy, because the point belongs to the caller; the drawers
  // pass the render data's points matrix, which they go on using for later features.
  lower::MatrixPtr moved(
      transform ? exfr_Transform(transform, point, nullptr, &inner) : egda_BaseDataCopy(point, nullptr, &inner));
  if (!moved) return lower::PassOn(err, inner);
  lower::PointView view;
  if (!lower::ViewPoints(moved.get(), view, 2) || view.n < 1)
    return lower::Report(err, "evec_RenderTextAsVectors", 1, "Invalid input point");
  const Eevg_Coord location{view.X(0), view.Y(0)};
  eevg_DrawText(drawing, textStyle, &location, text, err);
} TAVIRON_GUARD_VOID(err)

int32_t evec_RenderUsingWorldTransform(const int32_t *record) try {
  // Only the first word is read, and the values 1 and 2 give 1. Null gives 0.
  return record && (record[0] == 1 || record[0] == 2) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

void evec_SetRotateTextWhenRendering(MVS *layer, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return lower::Report(err, "evec_SetRotateTextWhenRendering", 1, "Invalid input MVS");
  layer->rotateText = flag;
} TAVIRON_GUARD_VOID(err)

int32_t evec_PolygonSymbologyTableDisplayed(MVS *layer) try {
  // Gives 1 or 0, and only a flag of exactly 1 counts. The arc, point and tic queries below return
  // the stored flag itself, so a flag of 2 comes back as 2 there, while here it does not count.
  return layer && layer->symbology && PolygonsDisplayed(*layer->symbology) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t evec_ArcSymbologyTableDisplayed(MVS *layer) try {
  return layer && layer->symbology ? layer->symbology->arc.displayed : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t evec_PointSymbologyTableDisplayed(MVS *layer) try {
  return layer && layer->symbology ? layer->symbology->label.displayed : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t evec_TicSymbologyTableDisplayed(MVS *layer) try {
  return layer && layer->symbology ? layer->symbology->tic.displayed : 0;
} TAVIRON_GUARD_QUIET(0)

Evec_LineStyleData *evec_LineStyleDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *data = lower::HeapNew<Evec_LineStyleData>();
  if (!data) lower::Report(err, "evec_LineStyleDataCreate", 1, "Error allocating Evec_LineStyleData");
  return data;
} TAVIRON_GUARD(err, nullptr)

void evec_LineStyleDataDelete(Evec_LineStyleData *data, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!data) return;
  // The colour and units belong to the record, which is why evec_LineStyleDataSetValues stores new
  // objects of its own in it.
  eevg_ColorFree(&data->color);
  eant_CoordDefinitionFree(&data->units);
  lower::HeapDelete(data);
} TAVIRON_GUARD_VOID(err)

Evec_LineStyleData *evec_LineStyleDataSetValues(Evec_LineStyleData *data, double red, double green, double blue,
                                                double width, int32_t unitsCode, const char *unitsName,
                                                Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_LineStyleDataSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Holds a record made here until everything has succeeded, so that a later failure frees it. A
  // record passed in is not put under its care.
  lower::Owned<Evec_LineStyleData, evec_LineStyleDataDelete> made;
  if (!data) {
    made.reset(evec_LineStyleDataCreate(&inner));
    if (!(data = made.get())) return lower::ReportCallee(err, inner, reporter, 1, "evec_LineStyleDataCreate"), nullptr;
  }
  // The colour and the units are both made before the record changes: a failure leaves a given
  // record as it was.
  Eevg_Color *colour = eevg_ColorCreate(&inner);
  if (!colour) return lower::ReportCallee(err, inner, reporter, 2, "eevg_ColorCreate"), nullptr;
  colour->red = vec::TruncatedInt32(red);
  colour->green = vec::TruncatedInt32(green);
  colour->blue = vec::TruncatedInt32(blue);
  Eant_CoordDefinition *units = eant_CoordDefinitionSetValues(nullptr, unitsCode, unitsName, &inner);
  if (!units) {
    // The colour is not yet attached to the record, so neither made nor the caller would free it
    // on this way out.
    eevg_ColorFree(&colour);
    return lower::ReportCallee(err, inner, reporter, 3, "eant_CoordDefinitionSetValues"), nullptr;
  }
  eevg_ColorFree(&data->color);
  data->color = colour;
  data->width = width;
  eant_CoordDefinitionFree(&data->units);
  data->units = units;
  made.release();
  return data;
} TAVIRON_GUARD(err, nullptr)

Eevg_LineStyle *evec_MakeEevgLineStyle(const Evec_LineStyleData *data, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err) try {
  // Builds a drawable style from the stored data: one line of the given width and colour with a
  // pattern of one segment. The caller owns the result and frees it with eevg_LineStyleFree.
  static const char *const reporter = "evec_MakeEevgLineStyle";
  lower::Clear(err);
  if (!data) return lower::Report(err, reporter, 1, "Invalid input data"), nullptr;
  lower::CalleeReport inner;
  lower::Owned<Eevg_LineStyle, eevg_LineStyleFree> style(eevg_LineStyleCreate(&inner));
  if (!style) return lower::ReportCallee(err, inner, reporter, 2, "eevg_LineStyleCreate"), nullptr;
  if (!eevg_LineCompositionCreate(1, &style->composition, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "eevg_LineCompositionCreate"), nullptr;
  Eevg_LineDescription &line = style->composition.data[0];
  // The width is stored in the record's own units and converted here, so the style fits only the
  // conversion it was made with and has to be rebuilt when the scale changes.
  line.width = eant_CoordSysConversionScaleAndTransformX(conversion, data->units, data->width, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_CoordSysConversionScaleAndTransformX"), nullptr;
  // Without a colour in the data the line keeps what the composition was created with; a null copy
  // counts as a failure only if there was a colour to copy.
  if (data->color && !(line.color = eevg_ColorCopy(data->color, line.color, &inner)))
    return lower::ReportCallee(err, inner, reporter, 4, "eevg_ColorCopy"), nullptr;
  if (!eevg_LinePatternCreate(1, &style->pattern, &inner))
    return lower::ReportCallee(err, inner, reporter, 5, "eevg_LinePatternCreate"), nullptr;
  style->pattern.data[0] = Eevg_LinePatternSegment{1.0, 0.0};
  return style.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
