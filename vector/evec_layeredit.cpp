// Whole-layer edits through the format table: a fresh extent of what the layer holds now, and a
// feature rewritten as a new feature that keeps (or takes) its identifier.
#include <algorithm>
#include <cmath>

#include "evec_layer_internal.h"
#include "owned_records.h"

namespace vec = taviron::vec;
namespace lower = taviron::lower;

namespace {

// The running extent of the features read so far.
struct Extent {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;

  // A place with a coordinate that is no finite number (or an arc's box with one) is no place: it
  // is left out, wherever it comes in the layer.
  void Widen(double lowX, double lowY, double highX, double highY) {
    if (!(std::isfinite(lowX) && std::isfinite(lowY) && std::isfinite(highX) && std::isfinite(highY))) return;
    if (!any) {
      x0 = lowX, y0 = lowY, x1 = highX, y1 = highY, any = true;
      return;
    }
    x0 = std::min(x0, lowX), y0 = std::min(y0, lowY);
    x1 = std::max(x1, highX), y1 = std::max(y1, highY);
  }
  // Every point of the view.
  void Widen(const lower::PointView &points) {
    for (int32_t j = 0; j < points.n; ++j) Widen(points.X(j), points.Y(j), points.X(j), points.Y(j));
  }

  // The margin of 3 % on every side, each upper one taken from the size the lower one left; an
  // axis of no size is widened by 1 on both sides.
  void AddMargin() {
    x0 -= (x1 - x0) * 0.03;
    x1 += (x1 - x0) * 0.03;
    y0 -= (y1 - y0) * 0.03;
    y1 += (y1 - y0) * 0.03;
    if (std::fabs(x1 - x0) < 1e-6) x1 += 1, x0 -= 1;
    if (std::fabs(y1 - y0) < 1e-6) y1 += 1, y0 -= 1;
  }

  // A new box of the extent, or null when nothing widened it.
  Evec_Bbox *Box() const {
    if (!any) return nullptr;
    Evec_Bbox *box = evec_BboxCreate(nullptr);
    lower::PointView view;
    if (!box || !lower::ViewPoints(box, view) || view.n < 2) {
      evec_BboxDelete(box, nullptr);
      return nullptr;
    }
    view.Set(0, x0, y0);
    view.Set(1, x1, y1);
    return box;
  }
};

// Whether the forwarding test marks the feature as deleted (its report dropped).
bool Deleted(MVS *layer, int32_t record) {
  lower::CalleeReport inner;
  return evec_FeatureIsDeleted(layer, record, &inner) != 0;
}

void WidenByArcs(MVS *layer, int32_t total, Extent &extent) {
  layer->elementClass = EVEC_CLASS_ARC;
  for (int32_t record = 1; record <= total; ++record) {
    if (Deleted(layer, record)) continue;
    lower::CalleeReport inner;
    lower::Owned<Evec_Bbox, evec_BboxDelete> box(evec_GetBboxFromArc(layer, record, &inner));
    lower::PointView view;
    // A failed read gives no box: the arc is left out.
    if (inner || !lower::ViewPoints(box.get(), view) || view.n < 2) continue;
    extent.Widen(std::min(view.X(0), view.X(1)), std::min(view.Y(0), view.Y(1)), std::max(view.X(0), view.X(1)),
                 std::max(view.Y(0), view.Y(1)));
  }
}

// Label points and tics: each read into the point matrix and taken as a box of no size.
template <auto Member>
void WidenByPoints(MVS *layer, int32_t elementClass, int32_t total, Egda_BaseData *points, Extent &extent) {
  layer->elementClass = elementClass;
  const auto slot = vec::SlotOf<Member>(layer);
  if (!slot) return;
  for (int32_t record = 1; record <= total; ++record) {
    if (Deleted(layer, record)) continue;
    int32_t scratch1 = 0, scratch2 = 0;
    lower::CalleeReport inner;
    const int32_t read = slot(layer, points, record, &scratch1, &scratch2, &inner);
    lower::PointView view;
    if (inner || read < 1 || !lower::ViewPoints(points, view) || view.n < 1) continue;
    extent.Widen(view.X(0), view.Y(0), view.X(0), view.Y(0));
  }
}

// Label points: every point of each feature where the format reads them together (a feature of
// several points), else the one the single read gives.
void WidenByLabelPoints(MVS *layer, int32_t total, Egda_BaseData *points, Extent &extent) {
  const auto all = vec::SlotOf<&EvecFuncts::ReadPointM>(layer);
  if (!all) return WidenByPoints<&EvecFuncts::ReadPoint>(layer, EVEC_CLASS_POINT, total, points, extent);
  layer->elementClass = EVEC_CLASS_POINT;
  for (int32_t record = 1; record <= total; ++record) {
    if (Deleted(layer, record)) continue;
    int32_t count = 0, scratch = 0;
    lower::CalleeReport inner;
    lower::MatrixPtr read(all(layer, record, &count, &scratch, &inner));
    lower::PointView view;
    if (inner || !read || !lower::ViewPoints(read.get(), view)) continue;
    extent.Widen(view);
  }
}

void WidenByPolygons(MVS *layer, int32_t total, Egda_BaseData *points, Extent &extent) {
  layer->elementClass = EVEC_CLASS_POLYGON;
  const auto deleted = vec::SlotOf<&EvecFuncts::FeatureIsDeleted>(layer);
  const auto coords = vec::SlotOf<&EvecFuncts::GetPolyCoords>(layer);
  if (!coords) return;
  for (int32_t record = 1; record <= total; ++record) {
    if (deleted) {
      lower::CalleeReport inner;
      if (deleted(layer, record, &inner) && !inner) continue;
    }
    lower::CalleeReport inner;
    lower::CoordBlockPtr block(coords(layer, record, points, &inner));
    lower::PointView view;
    if (inner || !block || !lower::ViewPoints(points, view)) continue;
    extent.Widen(view);
  }
}

} // namespace

extern "C" Evec_Bbox *evec_ComputeNewLayerExtent(MVS *layer, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_ComputeNewLayerExtent";
  lower::Clear(err);
  if (!layer) return nullptr;
  const int32_t arcs = evec_GetNumberArcElements(layer);
  const int32_t points = evec_GetNumberPointElements(layer);
  const int32_t tics = evec_GetNumberTicElements(layer);
  const int32_t polygons = evec_GetNumberPolyElements(layer);
  if (arcs <= 0 && points <= 0 && tics <= 0 && polygons <= 0) return nullptr;

  Extent extent;
  if (arcs > 0) WidenByArcs(layer, evec_GetTotalNumberArcElements(layer), extent);
  lower::CalleeReport inner;
  lower::Owned<Egda_BaseData, evec_MatrixDelete> matrix(evec_MatrixCreate(2, 1, &inner));
  if (!matrix) {
    lower::ReportChained(err, inner, kReporter, 1, "Could not allocate point_matrix for bbox selection");
    return extent.Box();
  }
  if (points > 0) WidenByLabelPoints(layer, evec_GetTotalNumberPointElements(layer), matrix.get(), extent);
  if (polygons > 0) WidenByPolygons(layer, evec_GetTotalNumberPolyElements(layer), matrix.get(), extent);
  // Tics stand for the layer's extent only when it holds nothing else.
  if (arcs <= 0 && points <= 0 && polygons <= 0 && tics > 0)
    WidenByPoints<&EvecFuncts::ReadTic>(layer, EVEC_CLASS_TIC, evec_GetTotalNumberTicElements(layer),
                                        matrix.get(), extent);
  if (extent.any) extent.AddMargin();
  Evec_Bbox *box = extent.Box();
  if (extent.any && !box) lower::Report(err, kReporter, 1, "Could not allocate elebbox");
  return box;
} TAVIRON_GUARD(err, nullptr)

namespace {

// How one class is rewritten: the column of its identifier and the codes of its failures.
struct Rewrite {
  int32_t column;
  int32_t readCode, writeCode, deleteCode;
  const char *read, *write;
};

constexpr Rewrite kArcs{6, 2, 4, 5, "evec_ReadArc", "evec_WriteArc"};
constexpr Rewrite kArcParts{6, 2, 4, 5, "evec_ReadArcM", "evec_WriteArcM"};
constexpr Rewrite kPoints{5, 6, 8, 9, "evec_ReadPoint", "evec_WritePoint"};
constexpr Rewrite kTics{0, 10, 12, 13, "evec_ReadTic", "evec_WriteTic"};
constexpr Rewrite kPolygons{5, 6, 8, 9, "evec_ReadPolygon2", "evec_WritePolygon"};
constexpr const char *kUpdateReporter = "evec_UpdateFeature";
constexpr int32_t kTicIdentifierWarning = 11;

// The identifier to write: the one given, else the one the feature's column holds (truncated).
// A failed read gives 0; for tics it leaves a warning in the slot.
int32_t IdentifierOf(MVS *layer, int32_t record, int32_t given, const Rewrite &how, Eerr_ErrorReport **err) {
  if (given) return given;
  double value = 0;
  lower::CalleeReport inner;
  evec_GetAttributeByRecNum(layer, record, how.column, &value, nullptr, &inner);
  if (!inner) return vec::TruncatedInt32(value);
  if (&how == &kTics && err)
    *err = eerr_CreateErrorReport(kUpdateReporter, kTicIdentifierWarning, EERR_WARNING,
                                  lower::JoinChains(inner.Release(), *err), "Error returned from %s",
                                  "evec_GetAttributeByRecNum");
  return 0;
}

// Writes the feature read, then deletes the old record: the number written, 0 on failure.
template <class Write>
int32_t WriteThenDelete(MVS *layer, int32_t record, const Rewrite &how, Eerr_ErrorReport **err, Write write) {
  lower::CalleeReport inner;
  const int32_t written = write(&inner);
  if (inner || written < 1) {
    lower::ReportCallee(err, inner, kUpdateReporter, how.writeCode, how.write);
    return 0;
  }
  evec_DeleteFeatureByRecNum(layer, record, 0, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kUpdateReporter, how.deleteCode, "evec_DeleteFeatureByRecNum");
    return 0;
  }
  return written;
}

} // namespace

extern "C" int32_t evec_UpdateFeature(MVS *layer, int32_t record, int32_t identifier, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::Owned<Egda_BaseData, evec_MatrixDelete> matrix(evec_MatrixCreate(2, 1, &inner));
  if (!matrix) {
    lower::ReportCallee(err, inner, kUpdateReporter, 1, "efga_MatrixCreate");
    return 0;
  }
  if (!layer) return 0;
  int32_t scratch1 = 0, scratch2 = 0;
  // A read that reports or gives nothing stops the rewrite.
  const auto readFailed = [&](const Rewrite &how, bool failed) {
    if (!failed && !inner) return false;
    lower::ReportCallee(err, inner, kUpdateReporter, how.readCode, how.read);
    return true;
  };
  switch (layer->elementClass) {
  case EVEC_CLASS_ARC: {
    // An arc of several parts is read and written whole where the format reads and writes such
    // arcs (the block lent to the write under a token); the one-part read gives its first part only.
    using taviron::vec::SlotOf;
    if (SlotOf<&EvecFuncts::ReadArcM>(layer) && SlotOf<&EvecFuncts::WriteArcM>(layer) &&
        evec_GetArcPartsCount(layer, record) > 1) {
      int32_t parts = 0;
      lower::CoordBlockPtr block(evec_ReadArcM(layer, record, &parts, &scratch1, &inner));
      if (readFailed(kArcParts, !block)) return 0;
      return WriteThenDelete(layer, record, kArcParts, err, [&](Eerr_ErrorReport **e) {
        const int32_t token = evec_TokenLend(block.get());
        const int32_t written = evec_WriteArcM(layer, token, e);
        evec_TokenReturn(token);
        return written;
      });
    }
    const int32_t count = evec_ReadArc(layer, matrix.get(), 0, record, &scratch1, &scratch2, &inner);
    if (readFailed(kArcs, count < 1)) return 0;
    const int32_t id = IdentifierOf(layer, record, identifier, kArcs, err);
    return WriteThenDelete(layer, record, kArcs, err,
                           [&](Eerr_ErrorReport **e) { return evec_WriteArc(layer, id, matrix.get(), 0, count, e); });
  }
  case EVEC_CLASS_POINT:
  case EVEC_CLASS_TIC: {
    const bool tic = layer->elementClass == EVEC_CLASS_TIC;
    const Rewrite &how = tic ? kTics : kPoints;
    // The single write takes one point: a feature of several would lose all but its first.
    if (const int32_t parts = tic ? 0 : evec_GetPointPartsCount(layer, record); parts > 1) {
      lower::Report(err, kUpdateReporter, how.writeCode, "Feature %ld holds %ld points: a rewrite would keep the first only",
                    static_cast<long>(record), static_cast<long>(parts));
      return 0;
    }
    const int32_t count = (tic ? evec_ReadTic : evec_ReadPoint)(layer, matrix.get(), record, &scratch1, &scratch2, &inner);
    if (readFailed(how, count < 1)) return 0;
    const int32_t id = IdentifierOf(layer, record, identifier, how, err);
    return WriteThenDelete(layer, record, how, err, [&](Eerr_ErrorReport **e) {
      return (tic ? evec_WriteTic : evec_WritePoint)(layer, id, matrix.get(), e);
    });
  }
  case EVEC_CLASS_POLYGON: {
    lower::CoordBlockPtr block(
        evec_ReadPolygon2(layer, record, &scratch1, &scratch2, &inner));
    if (readFailed(kPolygons, !block)) return 0;
    const int32_t id = IdentifierOf(layer, record, identifier, kPolygons, err);
    return WriteThenDelete(layer, record, kPolygons, err,
                           [&](Eerr_ErrorReport **e) { return evec_WritePolygon(layer, id, block.get(), e); });
  }
  default:
    return 0;
  }
} TAVIRON_GUARD(err, 0)
