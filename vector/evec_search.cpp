// Spatial search reading: a search shape set on the layer (a point with a tolerance, a line, a box,
// a polygon or an ellipse) and the arcs that meet it, read one at a time. A plug-in that fills a
// search slot runs the search itself; otherwise the shape is kept in the layer record, the layer's
// spatial cache supplies the candidates near it and each candidate is tested here.
//
// The search fills the cache as it goes: every feature it reads through the plug-in goes into the
// cache with its box, so the first search reads the layer once and later searches take the
// features near the shape from the cache, pass over those whose box misses the shape, and stop
// once the cache's tree has nothing more near the shape and the cache holds every feature.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "SpatialCache.h"
#include "egda_points.h"
#include "efga.h"
#include "emsc.h"
#include "evec_layer_internal.h"
#include "evec_symbology.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace vec = taviron::vec;

namespace {

enum SearchType : int32_t { kNone = 0, kPoint = 1, kLine = 2, kBox = 3, kPolygon = 4, kEllipse = 5 };


// Drops the running queries of the three readers (before their caches go).
void DropQueries(MVS *layer) { vec::EndSearch(layer); }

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
  // A shape with a coordinate that is no finite number meets nothing and everything alike.
  for (int32_t j = 0; j < n; ++j)
    if (!std::isfinite(view.X(j)) || !std::isfinite(view.Y(j))) {
      lower::Report(err, reporter, 3, "Coordinates of %s are not finite", what);
      return;
    }
  lower::MatrixPtr copy(evec_MatrixCreate(2, n, nullptr));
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

// A coordinate matrix of 2 x N on the stack (f64, compact, a buffer it does not own): the scratch
// a reader needs on every call, made without the heap.
template <int32_t N> class LocalPoints {
public:
  LocalPoints() {
    matrix_.rows = 2;
    matrix_.columns = N;
    matrix_.pixelType = EGDA_TYPE_F64;
    matrix_.objectType = EGDA_MATRIX;
    matrix_.data = matrix_.origin = reinterpret_cast<uint8_t *>(xy_);
    matrix_.pitch = 2 * sizeof(double);
    matrix_.count = 2 * N;
    matrix_.elementSize = sizeof(double);
  }
  LocalPoints(const LocalPoints &) = delete;
  LocalPoints &operator=(const LocalPoints &) = delete;
  Egda_BaseData *get() { return &matrix_; }

private:
  double xy_[2 * N] = {};
  Egda_BaseData matrix_{};
};

// The ring of the tolerance square about the point of a point search, or of the box of a box
// search, as evec_GetPolyCoordsFromLLUR makes it from the two corners.
class SearchRing {
public:
  explicit SearchRing(const MVS *layer) {
    lower::PointView shape(*layer->searchShape);
    double x0 = shape.X(0), y0 = shape.Y(0), x1 = 0, y1 = 0;
    if (layer->searchType == kPoint) {
      const double t = layer->searchTolerance;
      x1 = x0 + t;
      y1 = y0 + t;
      x0 -= t;
      y0 -= t;
    } else {
      x1 = shape.X(1);
      y1 = shape.Y(1);
    }
    const lower::PointView out(*ring_.get());
    out.Set(0, x0, y0);
    out.Set(1, x0, y1);
    out.Set(2, x1, y1);
    out.Set(3, x1, y0);
    out.Set(4, x0, y0);
  }
  const Egda_BaseData *get() { return ring_.get(); }

private:
  LocalPoints<5> ring_;
};

// The box of the search shape widened by the tolerance, and by a margin beyond it, so that a
// feature whose box lies outside it meets the shape under none of the tests below, whatever their
// rounding: a candidate outside it is passed over unread.
struct Reach {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid = false;

  explicit Reach(const MVS *layer) {
    lower::PointView shape(*layer->searchShape);
    if (shape.n < 1) return;
    valid = true;
    x0 = y0 = std::numeric_limits<double>::infinity();
    x1 = y1 = -x0;
    for (int32_t j = 0; j < shape.n; ++j) {
      x0 = std::min(x0, shape.X(j));
      x1 = std::max(x1, shape.X(j));
      y0 = std::min(y0, shape.Y(j));
      y1 = std::max(y1, shape.Y(j));
    }
    // A negative tolerance reaches as far as its size: the square about the point is the same.
    const double t = std::fabs(layer->searchTolerance);
    const double margin = 1e-9 * (std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}) + t) + 1e-12;
    x0 -= t + margin;
    y0 -= t + margin;
    x1 += t + margin;
    y1 += t + margin;
  }
  // False also for a box that is not finite or a shape that is not, so that such a candidate is
  // tested as it was.
  bool Misses(const Evec_Bbox *box) const {
    lower::PointView corners;
    if (!valid || !box || !lower::ViewPoints(box, corners) || corners.n < 2) return false;
    const double bx0 = std::min(corners.X(0), corners.X(1)), bx1 = std::max(corners.X(0), corners.X(1));
    const double by0 = std::min(corners.Y(0), corners.Y(1)), by1 = std::max(corners.Y(0), corners.Y(1));
    return bx1 < x0 || bx0 > x1 || by1 < y0 || by0 > y1;
  }
};

// Whether the query has handed out every feature whose box meets the search box: its tree phase
// is over, it left out no part of the tree, and every number up to the total was in the tree when
// it began, so that what it would hand out next are numbers past the total, none of which is a
// feature. The query's own record decides: features the cache took after the query began (this
// search's additions, or a drawing's through the same cache) were not in its tree, and the
// sequential phase still has to hand them out.
template <class T> bool NothingNear(Evec_SpatialCache *handle, Evec_SpatialCacheQuery *query, int32_t total) {
  auto *base = reinterpret_cast<SpatialCacheBase *>(handle);
  constexpr auto kind = std::is_same_v<T, Egda_BaseData> ? SpatialCacheBase::kPoints : SpatialCacheBase::kLines;
  if (!base || !query || base->kind() != kind) return false;
  const auto *q = reinterpret_cast<const SpatialCacheQuery *>(query);
  return q->treeDone && !q->pruned && q->firstUnheldAtBegin > total;
}

// The arcs or polygons a search reads through the plug-in, put into the cache a batch at a time
// (the lock taken once a batch): each read block is kept until its batch goes in, and the batch
// goes in when it is full and when the reader returns, so the cache holds every feature read once
// a reader call is over. A cache of another kind takes each block alone.
class Additions {
public:
  using Cache = SpatialCache<Efga_CoordinateBlock>;
  explicit Additions(Evec_SpatialCache *handle) : handle_(handle) {
    auto *base = reinterpret_cast<SpatialCacheBase *>(handle);
    if (base && base->kind() == SpatialCacheBase::kLines) cache_ = static_cast<Cache *>(base);
  }
  ~Additions() { Flush(); }
  Additions(const Additions &) = delete;
  Additions &operator=(const Additions &) = delete;

  // Hands the block to the batch (its box in `box`); the block stays valid until the reader call
  // is over.
  const Efga_CoordinateBlock *Add(int32_t number, int32_t parts, const Evec_Bbox *box, lower::CoordBlockPtr block) {
    const Efga_CoordinateBlock *kept = block.get();
    if (!cache_) {
      evec_SpatialCacheIndexPoly(handle_, number, parts, const_cast<Evec_Bbox *>(box), block.get());
      single_ = std::move(block);
      return kept;
    }
    lower::PointView corners(*box);
    // A full batch goes in first: the block just added stays for the caller's test.
    if (count_ == kBatch) Flush();
    const Cache::Addition addition{number, parts, BBox(corners.X(0), corners.Y(0), corners.X(1), corners.Y(1)), kept};
    // The first of a batch is kept beside the lists, which a reader call that reads one feature
    // (every call of a search that most features meet) never needs.
    if (count_ == 0) {
      first_.emplace(addition);
      firstBlock_ = std::move(block);
    } else {
      if (count_ == 1) additions_.push_back(*first_);
      additions_.push_back(addition);
      blocks_.push_back(std::move(block));
    }
    ++count_;
    return kept;
  }
  // Puts the batch into the cache (a failure leaves its features out of it, to be read again).
  void Flush() noexcept {
    if (cache_ && count_ > 0) {
      try {
        if (count_ == 1)
          cache_->IndexMany(&*first_, 1);
        else
          cache_->IndexMany(additions_.data(), additions_.size());
      } catch (...) {
      }
    }
    count_ = 0;
    first_.reset();
    additions_.clear();
    firstBlock_.reset();
    blocks_.clear();
  }

private:
  static constexpr std::size_t kBatch = 256;
  Evec_SpatialCache *handle_;
  Cache *cache_ = nullptr;
  std::size_t count_ = 0;
  std::optional<Cache::Addition> first_;
  lower::CoordBlockPtr firstBlock_;
  std::vector<Cache::Addition> additions_; // from the second on: every addition of the batch
  std::vector<lower::CoordBlockPtr> blocks_;
  lower::CoordBlockPtr single_;
};

// A candidate of a search: a block the caller owns (from the cache), or one the batch of additions
// keeps.
struct Candidate {
  lower::CoordBlockPtr owned;
  const Efga_CoordinateBlock *block = nullptr;
  explicit operator bool() const { return block != nullptr; }
  const Efga_CoordinateBlock &operator*() const { return *block; }
  const Efga_CoordinateBlock *operator->() const { return block; }
};

// A candidate arc or polygon of a search: taken from the cache when the cache holds it, else read
// through the plug-in with `read` and handed to the additions for the cache; none when its box
// misses the reach of the shape. Deleted features give none.
template <class Read>
Candidate CandidateBlock(MVS *layer, Evec_SpatialCache *cache, int32_t number, const Reach &reach,
                         Evec_Bbox *scratch, Additions &additions, Read read) {
  Candidate candidate;
  if (scratch && evec_SpatialCacheGetPolyBbox(scratch, cache, number)) {
    if (reach.Misses(scratch)) return candidate;
    lower::CalleeReport dropped;
    if (evec_FeatureIsDeleted(layer, number, &dropped) == 1) return candidate;
    if ((candidate.owned = lower::CoordBlockPtr{evec_SpatialCacheGetPoly(cache, number, nullptr)})) {
      candidate.block = candidate.owned.get();
      return candidate;
    }
  } else {
    lower::CalleeReport dropped;
    if (evec_FeatureIsDeleted(layer, number, &dropped) == 1) return candidate;
  }
  int32_t parts = 0;
  lower::CalleeReport unread;
  lower::CoordBlockPtr block(read(number, parts, &unread));
  if (!block || unread) return candidate;
  lower::CalleeReport inner;
  if (scratch && block->count > 0 && evec_GetBboxFromCoordBlock(block.get(), scratch, &inner) && !inner) {
    const Efga_CoordinateBlock *kept = additions.Add(number, std::max(parts, 1), scratch, std::move(block));
    if (!reach.Misses(scratch)) candidate.block = kept;
    return candidate;
  }
  candidate.owned = std::move(block);
  candidate.block = candidate.owned.get();
  return candidate;
}

// Whether a part of an arc has a vertex strictly inside the box of the ring (the box ring of a box
// search) while all its vertices are finite: such a part meets the ring under
// evec_ArcPartiallyInsideConcavePolygon (its boxes overlap, and the ring's crossing test counts one
// of its two upright edges for a place strictly between them), and the test is not needed.
bool VertexStrictlyInside(const Egda_BaseData *part, const Egda_BaseData *ring) {
  if (!part || part->pixelType != EGDA_TYPE_F64 || part->elementSize != 8 || part->rows < 2 || part->columns < 1 ||
      !part->origin)
    return false;
  const lower::PointView corners(*ring), points(*part);
  const double x0 = std::min(corners.X(0), corners.X(2)), x1 = std::max(corners.X(0), corners.X(2));
  const double y0 = std::min(corners.Y(0), corners.Y(2)), y1 = std::max(corners.Y(0), corners.Y(2));
  bool inside = false;
  for (int32_t j = 0; j < points.n; ++j) {
    const double x = points.X(j), y = points.Y(j);
    if (!std::isfinite(x) || !std::isfinite(y)) return false;
    inside = inside || (x0 < x && x < x1 && y0 < y && y < y1);
  }
  return inside;
}

// Whether the parts of an arc meet the search shape (ring: the square or box ring, when the
// search uses one). Kept out of the reader's loop, which passes over most numbers of a narrowed
// search without a test.
[[gnu::noinline]] bool ArcMatches(const MVS *layer, const Efga_CoordinateBlock &arc, const Egda_BaseData *ring) {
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
      meets = inside                             ? evec_ArcInsideConcavePolygon(part, ring, nullptr)
              : VertexStrictlyInside(part, ring) ? 1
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

// Copies the first part of the arc into the caller's matrix (when there is one); its vertex count,
// or 0.
int32_t ReturnFirstPart(const Efga_CoordinateBlock &arc, Egda_BaseData *points, Eerr_ErrorReport **err) {
  const Egda_BaseData *first = arc.count > 0 ? arc.parts[0] : nullptr;
  if (!first) return 0;
  // A caller that gives no matrix wants the numbers alone: the match is answered all the same.
  if (!points) return first->columns;
  lower::CalleeReport inner;
  // A matrix of the shape already, holding its own compact buffer, is the one a reallocation would
  // give: it takes the values where it stands.
  const bool fits = points->rows == 2 && points->columns == first->columns && points->pixelType == EGDA_TYPE_F64 &&
                    points->objectType == EGDA_MATRIX && points->ownsData && points->origin == points->data &&
                    points->elementSize == sizeof(double) && points->pitch == 2 * sizeof(double) &&
                    points->count == 2 * first->columns;
  if (!fits && !evec_MatrixReallocate(points, 2, first->columns, &inner)) {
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
    lower::MatrixPtr box(QueryBox(layer, &inner));
    if (!box) {
      lower::ReportChained(err, inner, kReporter, 18741, "Could not allocate bbox.");
      found = 0;
      return 0;
    }
    _exfr_XForm *xform = exfr_XFormNew();
    Evec_CacheRequestNode *node = vec::SearchNode(layer, xform);
    // A node of an equal transform keeps its own.
    if (!node || node->xform != xform) exfr_XFormFree(&xform, nullptr);
    if (!node) {
      lower::Report(err, kReporter, 18765, "Error retrieving cache");
      found = 0;
      return 0;
    }
    layer->searchCache = node;
    if (!node->arcCache) node->arcCache = vec::CacheFor(layer, node->xform, evec_SpatialCacheCreatePoly);
    layer->arcQuery = evec_SpatialCacheBeginPoly(node->arcCache, box.get(), 0.0);
    if (!layer->arcQuery) {
      lower::Report(err, kReporter, 18765, "Error retrieving cache");
      found = 0;
      return 0;
    }
  }
  Evec_SpatialCache *cache = layer->searchCache ? layer->searchCache->arcCache : nullptr;
  std::optional<SearchRing> ring;
  if (layer->searchType == kPoint || layer->searchType == kBox) ring.emplace(layer);
  const Reach reach(layer);
  LocalPoints<2> scratch;
  Additions additions(cache);
  // An arc whose parts are not all matrices of f64 points (or none) cannot be read: it is passed
  // over as an arc the plug-in fails to read is.
  const auto read = [&](int32_t number, int32_t &parts, Eerr_ErrorReport **unread) {
    int32_t word = 0;
    lower::CoordBlockPtr block(evec_ReadArcM(layer, number, &parts, &word, unread));
    if (block && (block->count < 0 || (block->count > 0 && !block->parts))) return lower::CoordBlockPtr();
    for (int32_t i = 0; block && i < block->count; ++i) {
      lower::PointView part;
      if (block->parts[i] && !lower::ViewPoints(block->parts[i], part)) return lower::CoordBlockPtr();
    }
    return block;
  };
  for (;;) {
    if (NothingNear<Efga_CoordinateBlock>(cache, layer->arcQuery, total)) {
      found = total + 1;
      return 0;
    }
    found = evec_SpatialCacheGetNextPolyIndex(cache, layer->arcQuery);
    if (found <= 0 || found > total) {
      if (found <= 0) found = total + 1;
      return 0;
    }
    const Candidate arc = CandidateBlock(layer, cache, found, reach, scratch.get(), additions, read);
    if (arc && ArcMatches(layer, *arc, ring ? ring->get() : nullptr)) return ReturnFirstPart(*arc, points, err);
  }
}


// Starts the query of a reader over the class's cache of the layer's cache node (made on first
// use): false with a report.
template <class MakeCache, class Begin>
bool StartQuery(MVS *layer, Evec_SpatialCache *Evec_CacheRequestNode::*cacheOf, Evec_SpatialCacheQuery *MVS::*queryOf,
                MakeCache make, Begin begin, const char *reporter, int32_t boxCode, int32_t cacheCode,
                Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::MatrixPtr box(QueryBox(layer, &inner));
  if (!box) {
    lower::ReportChained(err, inner, reporter, boxCode, "Could not allocate bbox.");
    return false;
  }
  _exfr_XForm *xform = exfr_XFormNew();
  Evec_CacheRequestNode *node = vec::SearchNode(layer, xform);
  // A node of an equal transform keeps its own.
  if (!node || node->xform != xform) exfr_XFormFree(&xform, nullptr);
  if (!node) {
    lower::Report(err, reporter, cacheCode, "Error retrieving cache");
    return false;
  }
  layer->searchCache = node;
  if (!(node->*cacheOf)) node->*cacheOf = vec::CacheFor(layer, node->xform, make);
  layer->*queryOf = begin(node->*cacheOf, box.get());
  if (!(layer->*queryOf)) {
    lower::Report(err, reporter, cacheCode, "Error retrieving cache");
    return false;
  }
  return true;
}

Evec_SpatialCacheQuery *BeginPoly(Evec_SpatialCache *cache, Evec_Bbox *box) {
  return evec_SpatialCacheBeginPoly(cache, box, 0.0);
}

bool Partly(const Egda_BaseData *a, const Egda_BaseData *b) {
  return evec_ArcPartiallyInsideConcavePolygon(a, b, nullptr) == 1;
}
bool Inside(const Egda_BaseData *a, const Egda_BaseData *b) { return evec_ArcInsideConcavePolygon(a, b, nullptr) == 1; }

// Whether a place lies in the area of the rings: inside an odd number of them, so a place in a
// hole is outside, whichever way the rings run and whichever polygon of a multi-polygon they
// belong to.
bool InArea(const Efga_CoordinateBlock &rings, double x, double y) {
  const Evec_Coord coord{x, y};
  int32_t containing = 0;
  for (int32_t i = 0; i < rings.count; ++i)
    if (rings.parts[i]) containing += evec_CoordInsideConcavePolygon(&coord, rings.parts[i], nullptr) == 1;
  return containing % 2 == 1;
}

// Whether the rings of a polygon meet the search shape (ring: the ring of the box or of the
// ellipse's box). The area meets the shape when one of its rings reaches into the shape (a vertex
// inside, or an edge across the shape's outline); otherwise the shape lies wholly on one side of
// every ring, and meets the area when one place of it lies in the area. A shape wholly in a hole
// therefore misses the polygon, as the containment tests of points say.
bool PolygonMatches(const MVS *layer, const Efga_CoordinateBlock &rings, const Egda_BaseData *ring) {
  const Egda_BaseData *shape = layer->searchShape;
  const int32_t type = layer->searchType;
  if (rings.count <= 0) return false;
  if (layer->searchInside != 0 && type >= kBox) {
    for (int32_t i = 0; i < rings.count; ++i) {
      const Egda_BaseData *g = rings.parts[i];
      if (!g) return false;
      const bool in = type == kBox       ? Inside(g, ring)
                      : type == kPolygon ? Inside(g, shape)
                                         : evec_ArcInsideEllipse(g, shape, nullptr) == 1;
      if (!in) return false;
    }
    return true;
  }
  lower::PointView view(*shape);
  if (view.n < 1) return false;
  if (type == kPoint) return InArea(rings, view.X(0), view.Y(0));
  for (int32_t i = 0; i < rings.count; ++i) {
    const Egda_BaseData *g = rings.parts[i];
    if (!g) continue;
    const bool reaches = type == kLine      ? evec_ArcIntersectsArc(shape, g, nullptr) == 1
                         : type == kBox     ? Partly(g, ring)
                         : type == kPolygon ? Partly(g, shape)
                         : type == kEllipse ? evec_ArcPartiallyInsideEllipse(g, shape, nullptr) == 1
                                            : false;
    if (reaches) return true;
  }
  switch (type) {
  case kLine:
  case kBox:
  case kPolygon: return InArea(rings, view.X(0), view.Y(0));
  case kEllipse: return view.n >= 2 && InArea(rings, (view.X(0) + view.X(1)) / 2, (view.Y(0) + view.Y(1)) / 2);
  default: return false;
  }
}

// Whether the points of a label point feature meet the search shape (square: the tolerance square
// of a point search).
bool PointsMatch(const MVS *layer, const Egda_BaseData &points, const lower::PointView &view,
                 const Egda_BaseData *square) {
  const Egda_BaseData *shape = layer->searchShape;
  const bool inside = layer->searchInside != 0;
  if (view.n <= 0) return false;
  switch (layer->searchType) {
  case kPoint:
    for (int32_t j = 0; j < view.n; ++j) {
      const Evec_Coord coord{view.X(j), view.Y(j)};
      if (evec_CoordInsideEllipse(&coord, square, nullptr) == 1) return true;
    }
    return false;
  case kBox: {
    lower::PointView box(*shape);
    const auto strictly = [&](int32_t j) {
      return box.X(0) < view.X(j) && view.X(j) < box.X(1) && box.Y(0) < view.Y(j) && view.Y(j) < box.Y(1);
    };
    bool any = false, all = true;
    for (int32_t j = 0; j < view.n; ++j) {
      any = any || strictly(j);
      all = all && strictly(j);
    }
    return inside ? all : any;
  }
  case kPolygon:
  case kEllipse: {
    const bool ellipse = layer->searchType == kEllipse;
    if (view.n == 1) {
      const Evec_Coord coord{view.X(0), view.Y(0)};
      return (ellipse ? evec_CoordInsideEllipse(&coord, shape, nullptr)
                      : evec_CoordInsideConcavePolygon(&coord, shape, nullptr)) == 1;
    }
    if (ellipse)
      return (inside ? evec_ArcInsideEllipse(&points, shape, nullptr)
                     : evec_ArcPartiallyInsideEllipse(&points, shape, nullptr)) == 1;
    return (inside ? evec_ArcInsideConvexPolygon(&points, shape, nullptr)
                   : evec_ArcPartiallyInsideConvexPolygon(&points, shape, nullptr)) == 1;
  }
  default: return false;
  }
}

// The generic polygon reader.
int32_t ReadNextPolygonGeneric(MVS *layer, Egda_BaseData *points, int32_t *feature, Eerr_ErrorReport **err) {
  static constexpr const char *kReporter = "evec_ReadNextPolygonGeneric";
  // Feature numbers run to the total: deleted features keep their numbers and are skipped.
  const int32_t total = evec_GetTotalNumberPolyElements(layer);
  if (layer->searchType == kNone || !layer->searchShape) {
    lower::Report(err, kReporter, 1, "No spatial search criteria has been specified");
    return 0;
  }
  int32_t number = 0;
  int32_t &found = feature ? *feature : number;
  if (!layer->polygonQuery &&
      !StartQuery(layer, &Evec_CacheRequestNode::polygonCache, &MVS::polygonQuery, evec_SpatialCacheCreatePoly,
                  BeginPoly, kReporter, 19053, 19076, err)) {
    found = 0;
    return 0;
  }
  Evec_SpatialCache *cache = layer->searchCache ? layer->searchCache->polygonCache : nullptr;
  const int32_t type = layer->searchType;
  std::optional<SearchRing> ring;
  if (type == kBox || type == kEllipse) ring.emplace(layer);
  const Reach reach(layer);
  LocalPoints<2> scratch;
  Additions additions(cache);
  bool fromCache = false;
  // A polygon is tested whenever the plug-in gives its rings, with a report or without.
  const auto read = [&](int32_t number, int32_t &parts, Eerr_ErrorReport **) {
    fromCache = false;
    lower::CalleeReport dropped;
    Efga_CoordinateBlock *rings = evec_GetPolyCoords(layer, number, points, &dropped);
    parts = rings ? rings->count : 0;
    return rings;
  };
  for (;;) {
    if (NothingNear<Efga_CoordinateBlock>(cache, layer->polygonQuery, total)) {
      found = total + 1;
      return 0;
    }
    found = evec_SpatialCacheGetNextPolyIndex(cache, layer->polygonQuery);
    if (found <= 0 || found > total) {
      if (found <= 0) found = total + 1;
      return 0;
    }
    fromCache = true;
    const Candidate rings = CandidateBlock(layer, cache, found, reach, scratch.get(), additions, read);
    if (!rings || !PolygonMatches(layer, *rings, ring ? ring->get() : nullptr)) continue;
    if (!fromCache || !points) return rings->count;
    // The caller's matrix takes the polygon's outline as the plug-in gives it.
    lower::CalleeReport unread;
    lower::CoordBlockPtr again(evec_GetPolyCoords(layer, found, points, &unread));
    if (again) return again->count;
  }
}

// The generic label point reader.
int32_t ReadNextPointGeneric(MVS *layer, int32_t *feature, int32_t *out1, int32_t *out2, Eerr_ErrorReport **err) {
  static constexpr const char *kReporter = "evec_ReadNextPointGeneric";
  const int32_t total = evec_GetTotalNumberPointElements(layer);
  if (layer->searchType == kNone || !layer->searchShape) {
    lower::Report(err, kReporter, 1, "No spatial search criteria has been specified");
    return 0;
  }
  // A line meets no point.
  if (layer->searchType == kLine) return 0;
  int32_t number = 0;
  int32_t &found = feature ? *feature : number;
  const auto end = [&] {
    found = -1;
    if (out1) *out1 = 0;
    if (out2) *out2 = 0;
    return 0;
  };
  if (!layer->pointQuery &&
      !StartQuery(layer, &Evec_CacheRequestNode::pointCache, &MVS::pointQuery, evec_SpatialCacheCreatePoint,
                  evec_SpatialCacheBeginPoint, kReporter, 19399, 19422, err))
    return end();
  Evec_SpatialCache *cache = layer->searchCache ? layer->searchCache->pointCache : nullptr;
  lower::MatrixPtr square;
  if (layer->searchType == kPoint) {
    lower::CalleeReport inner;
    square.reset(QueryBox(layer, &inner));
    if (!square) {
      lower::ReportChained(err, inner, kReporter, 19458, "Error returned from evec_CoordCreate...");
      return end();
    }
  }
  static constexpr int32_t kReadCodes[] = {0, 19465, 0, 19497, 19511, 19527};
  const Reach reach(layer);
  LocalPoints<2> scratch;
  for (;;) {
    if (NothingNear<Egda_BaseData>(cache, layer->pointQuery, total)) return end();
    found = evec_SpatialCacheGetNextPointIndex(cache, layer->pointQuery);
    if (found <= 0 || found > total) return end();
    // A held feature whose box misses the shape is passed over; the others are read through the
    // plug-in, which gives every point of the feature.
    const bool held = evec_SpatialCacheGetPointBbox(scratch.get(), cache, found) != nullptr;
    if (held && reach.Misses(scratch.get())) continue;
    {
      lower::CalleeReport dropped;
      if (evec_FeatureIsDeleted(layer, found, &dropped) == 1) continue;
    }
    int32_t count = 0, word = 0;
    lower::CalleeReport inner;
    lower::MatrixPtr read(evec_ReadPointM(layer, found, &count, &word, &inner));
    // A matrix that holds no f64 points of two values is no feature's points: a failed read.
    lower::PointView view;
    if (!read || inner || !lower::ViewPoints(read.get(), view)) {
      lower::ReportChained(err, inner, kReporter, kReadCodes[layer->searchType], "Error returned from evec_ReadPointM...");
      return end();
    }
    // A feature of one point is held with its point as its box; one of several points is not
    // held, since the cache boxes a point feature by its first point alone.
    if (!held && read->columns == 1) evec_SpatialCacheIndexPoint(cache, found, 1, read.get());
    if (PointsMatch(layer, *read, view, square.get())) {
      if (out1) *out1 = 0;
      if (out2) *out2 = 0;
      return 1;
    }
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

namespace taviron::vec {

// The largest magnitude of a coordinate that the spatial caches hold (SpatialCache.cpp).
constexpr double kCacheReach = 1e150;

Evec_SpatialCache *CacheFor(MVS *layer, _exfr_XForm *xform, Evec_SpatialCache *(*make)(MVS *, _exfr_XForm *)) {
  if (Evec_SpatialCache *cache = make(layer, xform)) return cache;
  lower::PointView corners;
  if (!layer || !lower::ViewPoints(layer->bBox, corners) || corners.n < 2) return nullptr;
  lower::MatrixPtr held(evec_MatrixCreate(2, 2, nullptr));
  if (!held) return nullptr;
  const auto clamp = [](double v) { return std::clamp(v, -kCacheReach, kCacheReach); }; // NaN stays NaN
  const lower::PointView within(*held);
  within.Set(0, clamp(corners.X(0)), clamp(corners.Y(0)));
  within.Set(1, clamp(corners.X(1)), clamp(corners.Y(1)));
  MVS bounded{};
  bounded.bBox = held.get();
  return make(&bounded, xform);
}

} // namespace taviron::vec

extern "C" {

int32_t evec_InitPointSearch(MVS *layer, double x, double y, double tolerance, Eerr_ErrorReport **err) try {
  if (const auto slot = vec::SlotOf<&EvecFuncts::InitPointSearch>(layer)) return slot(layer, x, y, tolerance, err);
  lower::Clear(err);
  if (!layer) return 0;
  DropQueries(layer);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(tolerance)) {
    lower::Report(err, "evec_InitPointSearchGeneric", 1, "Point or tolerance not finite");
    return 0;
  }
  lower::CalleeReport inner;
  lower::MatrixPtr point(evec_MatrixCreate(2, 1, &inner));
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

int32_t evec_ReadNextPolygon(MVS *layer, int32_t word, Egda_BaseData *points, int32_t *feature,
                             Eerr_ErrorReport **err) try {
  if (const auto slot = vec::SlotOf<&EvecFuncts::ReadNextPolygon>(layer)) return slot(layer, word, points, feature, err);
  lower::Clear(err);
  if (!layer) return 0;
  return ReadNextPolygonGeneric(layer, points, feature, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_ReadNextPolygon2(MVS *layer, int32_t word, Egda_BaseData *points, int32_t *feature, int32_t *done,
                              Eerr_ErrorReport **err) try {
  if (const auto slot = vec::SlotOf<&EvecFuncts::ReadNextPolygon2>(layer))
    return slot(layer, word, points, feature, done, err);
  const int32_t rings = evec_ReadNextPolygon(layer, word, points, feature, err);
  if (done) *done = rings <= 0 ? 1 : 0;
  return rings;
} TAVIRON_GUARD(err, 0)

int32_t evec_ReadNextPoint(MVS *layer, Egda_BaseData *points, int32_t *feature, int32_t *out1, int32_t *out2,
                           Eerr_ErrorReport **err) try {
  if (const auto slot = vec::SlotOf<&EvecFuncts::ReadNextPoint>(layer))
    return slot(layer, points, feature, out1, out2, err);
  lower::Clear(err);
  if (!layer) return 0;
  return ReadNextPointGeneric(layer, feature, out1, out2, err);
} TAVIRON_GUARD(err, 0)

void evec_SelectElementsBySearch(MVS *layer, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SelectElementsBySearch";
  lower::Clear(err);
  if (!layer || !layer->symbology) return;
  const Evec_Symbology &symbology = *layer->symbology;
  const auto select = vec::SlotOf<&EvecFuncts::SelectElement>(layer);
  // Reads one class to the end (a reader's result of 0 or below ends it), selecting each match.
  const auto run = [&](int32_t elementClass, int32_t columns, auto read) {
    layer->elementClass = elementClass;
    lower::CalleeReport inner;
    lower::MatrixPtr points(evec_MatrixCreate(2, columns, &inner));
    if (!points) {
      lower::ReportChained(err, inner, kReporter, 1, "Could not allocate points_matrix for search");
      return false;
    }
    for (;;) {
      int32_t feature = 0, flag = 0;
      lower::CalleeReport dropped;
      const int32_t result = read(points.get(), &feature, &flag, &dropped);
      if (result <= 0) break;
      if (flag == 0 && select) select(layer, feature);
    }
    return true;
  };
  if (symbology.arc.displayed &&
      !run(EVEC_CLASS_ARC, 500, [&](Egda_BaseData *m, int32_t *f, int32_t *flag, Eerr_ErrorReport **e) {
        int32_t first = 0;
        return evec_ReadNextArc(layer, m, 0, f, &first, flag, e);
      }))
    return;
  if (symbology.label.displayed &&
      !run(EVEC_CLASS_POINT, 2, [&](Egda_BaseData *m, int32_t *f, int32_t *flag, Eerr_ErrorReport **e) {
        int32_t first = 0;
        return evec_ReadNextPoint(layer, m, f, &first, flag, e);
      }))
    return;
  if (symbology.tic.displayed &&
      !run(EVEC_CLASS_TIC, 2, [&](Egda_BaseData *m, int32_t *f, int32_t *flag, Eerr_ErrorReport **e) {
        const auto tic = vec::SlotOf<&EvecFuncts::ReadNextTic>(layer);
        int32_t first = 0;
        return tic ? tic(layer, m, f, &first, flag, e) : 0;
      }))
    return;
  if (symbology.polygon.displayed == EMSC_TRUE || symbology.noLabel.displayed == EMSC_TRUE ||
      symbology.multiLabel.displayed == EMSC_TRUE)
    run(EVEC_CLASS_POLYGON, 500, [&](Egda_BaseData *m, int32_t *f, int32_t *flag, Eerr_ErrorReport **e) {
      return evec_ReadNextPolygon2(layer, 0, m, f, flag, e);
    });
} TAVIRON_GUARD_VOID(err)

Evec_Bbox *evec_GetBboxFromids(const char *path, int32_t word, const int32_t *ids, int32_t count, int32_t kind,
                               Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_GetBboxFromids";
  lower::Clear(err);
  if (!path) return lower::Report(err, kReporter, 1, "layername is NULL"), nullptr;
  if (!ids) return lower::Report(err, kReporter, 1, "element list is NULL"), nullptr;
  if (count <= 0) return lower::Report(err, kReporter, 1, "Number of ids is <=0"), nullptr;
  if (kind < 1 || kind > 3) return lower::Report(err, kReporter, 1, "Invalid element kind %d", kind), nullptr;
  lower::CalleeReport inner;
  MVS *layer = evec_LayerOpen(path, word, 1, &inner);
  if (!layer) {
    lower::ReportChained(err, inner, kReporter, 1, "Error from evec_LayerOpen");
    return nullptr;
  }
  inner.Drop();
  double *xs = nullptr, *ys = nullptr;
  const int32_t values = vec::CollectCoordinates(layer, ids, count, kind, &xs, &ys, &inner);
  if (inner) {
    // A listed feature that could not be read leaves no values: there is no box of the list to
    // ask for, and the reason is the read's.
    lower::ReportChained(err, inner, kReporter, 1, "Error from %s",
                         kind == 3 ? "evec_GetPolyXYCoords" : "evec_GetXYCoords");
    evec_LayerClose(layer, nullptr);
    return nullptr;
  }
  Evec_Bbox *box = evec_GetBboxFromCoords(layer, xs, ys, values, &inner);
  if (!box || inner) {
    lower::ReportChained(err, inner, kReporter, 1, "Error from evec_GetBboxFromCoords");
    evec_BboxDelete(box, nullptr);
    box = nullptr;
  }
  emsc_HeapFree(xs);
  emsc_HeapFree(ys);
  evec_LayerClose(layer, nullptr);
  return box;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
