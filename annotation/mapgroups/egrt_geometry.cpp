// The geometry of the grid/tick engine: polylines carried through a transform that need not be
// linear (each segment split at its middle until the image follows the curve within the
// tolerance), the tolerance in map units, boxes, the neat line moved off the frame, crossings of
// polylines and the clip of a polyline to a concave polygon.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "egrt.h"
#include "egrt_internal.h"
#include "egda_points.h"
#include "emsc.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::egrt;

namespace {

constexpr int32_t kMaxDepth = 10;        // of the halving of a segment: at most 2047 points inserted
constexpr double kParallel = 0.999;      // moved sides whose directions agree this well meet halfway
constexpr int32_t kLattice = 20;         // steps of the lattice of a box through a transform
constexpr double kCrossingSlack = 1e-7;  // relative room of the box test before a segment test

// Two rows by one column for each point, x in row 0 and y in row 1, so the column count of such a
// matrix is its point count. The caller owns the result, null on failure.
Egda_BaseData *NewMatrix(int32_t points, Eerr_ErrorReport **err) {
  return egda_BaseDataCreate(2, points, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
}

// A point of a projected segment: its image and its source.
struct Node {
  // Both pairs are kept because halving takes place in the source, while the distance from the
  // curve is measured on the image.
  double px, py, sx, sy;
};

// Carries points through a transform one at a time, through a scratch matrix of its own.
class Projector {
public:
  // The transform is borrowed and must outlive the projector. The tolerance is in the units of the
  // transform's output.
  Projector(const _exfr_XForm *transform, double tolerance) : transform_(transform), tolerance_(tolerance) {}

  // Must succeed before Project or Split, which use the scratch matrix without testing it.
  bool Ready(Eerr_ErrorReport **err) {
    point_.reset(NewMatrix(1, err));
    return point_ != nullptr;
  }
  bool Project(double x, double y, Node &node, Eerr_ErrorReport **err) {
    lower::PointView at(*point_);
    at.Set(0, x, y);
    // The scratch matrix is input and output at once, so the source point is gone after this call;
    // the node takes its source from the arguments instead.
    if (!exfr_Transform(transform_, point_.get(), point_.get(), err)) return false;
    node = {at.X(0), at.Y(0), x, y};
    return true;
  }
  // Appends the points between a and b (neither included) to out, in order from a to b.
  bool Split(const Node &a, const Node &b, int32_t depth, std::vector<Node> &out, Eerr_ErrorReport **err) {
    // Bounds the recursion where the image never settles, as at a jump or where it is not a
    // number: such a distance fails the test below and would otherwise split for ever.
    if (depth > kMaxDepth) return true;
    Node m;
    if (!Project((a.sx + b.sx) / 2, (a.sy + b.sy) / 2, m, err)) return false;
    // How far the image of the source's middle lies from the middle of the straight image. With
    // images (0,0) and (10,0) and a middle at (5,1) the distance is 1: a tolerance of 2 drops the
    // middle, one of 0.5 keeps it and splits both halves. Uneven spacing along a straight image
    // also counts as distance.
    const double dx = m.px - (a.px + b.px) / 2, dy = m.py - (a.py + b.py) / 2;
    if (std::hypot(dx, dy) <= tolerance_) return true;
    // First half, middle, second half: this order of calls is what leaves out sorted from a to b
    // without a later sort.
    if (!Split(a, m, depth + 1, out, err)) return false;
    out.push_back(m);
    return Split(m, b, depth + 1, out, err);
  }

private:
  const _exfr_XForm *transform_;
  double tolerance_;
  lower::MatrixPtr point_;
};

// The box of every point of the block: {xmin, ymin, xmax, ymax}; false for a block of no points
// or a part that is not a coordinate matrix.
bool BlockBox(const Efga_CoordinateBlock &block, std::array<double, 4> &box) {
  // An inverted box, so that the first point sets all four sides. A coordinate that is not a
  // number leaves its sides as they were, since min and max keep their first argument when the
  // comparison fails.
  box = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  bool any = false;
  for (int32_t i = 0; i < block.count; ++i) {
    lower::PointView points;
    if (!block.parts || !lower::ViewPoints(block.parts[i], points)) return false;
    for (int32_t j = 0; j < points.n; ++j) {
      box[0] = std::min(box[0], points.X(j));
      box[1] = std::min(box[1], points.Y(j));
      box[2] = std::max(box[2], points.X(j));
      box[3] = std::max(box[3], points.Y(j));
      any = true;
    }
  }
  return any;
}

// Whether every side of an outline is a coordinate matrix of at least two points.
bool ValidOutline(const Efga_CoordinateBlock *block) {
  if (!block || block->count < 1 || !block->parts) return false;
  for (int32_t k = 0; k < block->count; ++k) {
    lower::PointView side;
    if (!lower::ViewPoints(block->parts[k], side) || side.n < 2) return false;
  }
  return true;
}

// Solves point1 + t1 direction1 = point2 + t2 direction2 through the scratch matrices.
class LineCrossing {
public:
  // Each matrix is created only if the one before it was, so a non-null x_ proves that all three
  // exist. Must succeed before Meet.
  bool Ready(Eerr_ErrorReport **err) {
    a_.reset(egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err));
    if (a_) b_.reset(egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err));
    if (b_) x_.reset(egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err));
    return x_ != nullptr;
  }
  bool Meet(const Egrt_Line &one, const Egrt_Line &two, double &x, double &y, Eerr_ErrorReport **err) {
    // The directions are unit vectors, so the product is the cosine of the angle between them;
    // above 0.999 (about 2.6 degrees) the crossing would be ill-defined or far away. The absolute
    // value treats a line that turns back on itself the same way.
    if (std::fabs(one.dx * two.dx + one.dy * two.dy) > kParallel) {
      x = (one.x + two.x) / 2;
      y = (one.y + two.y) / 2;
      return true;
    }
    const lower::PointView a(*a_), b(*b_), t(*x_);
    // The unknowns are t1 and t2: the columns are the first direction and the second one negated,
    // the right side is point2 - point1. For (0,1) along (1,0) and (4,0) along (0,1) the right
    // side is (4,-1), which gives t1 = 4 and the meeting point (4,1).
    a.SetAt(0, 0, one.dx);
    a.SetAt(0, 1, -two.dx);
    a.SetAt(1, 0, one.dy);
    a.SetAt(1, 1, -two.dy);
    b.SetAt(0, 0, two.x - one.x);
    b.SetAt(1, 0, two.y - one.y);
    lower::CalleeReport inner;
    // A report left by the solver counts as failure even when it returns success.
    if (!efga_SolveLinearEqs(a_.get(), b_.get(), x_.get(), &inner) || inner) {
      lower::ReportChained(err, inner, "IntersectLines", kSolveCode, "Error solving linear equation");
      return false;
    }
    x = one.x + t.At(0, 0) * one.dx;
    y = one.y + t.At(0, 0) * one.dy;
    return true;
  }

private:
  lower::MatrixPtr a_, b_, x_;
};

// A segment as a 2 x 2 scratch matrix for evec_IntersectSegments.
struct Segment {
  // The view writes into this matrix, so Set changes what the intersection test reads, and the
  // view is usable only after Ready has succeeded.
  lower::MatrixPtr matrix;
  lower::PointView view;
  bool Ready(Eerr_ErrorReport **err) {
    matrix.reset(NewMatrix(2, err));
    if (matrix) view = lower::PointView(*matrix);
    return matrix != nullptr;
  }
  void Set(double x0, double y0, double x1, double y1) const {
    view.Set(0, x0, y0);
    view.Set(1, x1, y1);
  }
};

// A stretch of one polyline segment that lies inside the polygon, running in the direction of the
// polyline.
struct Piece {
  double x0, y0, x1, y1;
};

// The polygon's edges by horizontal bands: a segment is tested against the edges of the bands its
// height spans, each edge once.
class EdgeBands {
public:
  // The outline needs at least one point, as its first height starts the range. The marks start at
  // -1 because segment numbers start at 0; no edge counts as seen before the first segment.
  explicit EdgeBands(const lower::PointView &outline) : seen_(static_cast<std::size_t>(outline.n), -1) {
    const int32_t n = outline.n;
    y0_ = y1_ = outline.Y(0);
    for (int32_t k = 0; k < n; ++k) {
      y0_ = std::min(y0_, outline.Y(k));
      y1_ = std::max(y1_, outline.Y(k));
      const int32_t next = k + 1 == n ? 0 : k + 1;
      // The sum of both extents is at least the true length, so a margin taken from the longest
      // span covers that of every edge.
      span_ = std::max(span_, std::fabs(outline.X(next) - outline.X(k)) + std::fabs(outline.Y(next) - outline.Y(k)));
    }
    // About four edges to a band: 400 vertices give 100 bands, fewer than eight give one, and 1024
    // is the ceiling.
    bands_.resize(static_cast<std::size_t>(std::clamp(n / 4, 1, 1024)));
    // A polygon without height gets scale 0, which puts all its edges in band 0 and avoids a
    // division by zero.
    scale_ = y1_ > y0_ ? static_cast<double>(bands_.size()) / (y1_ - y0_) : 0;
    for (int32_t k = 0; k < n; ++k) {
      const double a = outline.Y(k), b = outline.Y(k + 1 == n ? 0 : k + 1);
      // An edge is entered in every band it touches. With heights 0 to 100 and 10 bands the scale
      // is 0.1, and an edge from 15 to 38 goes into bands 1, 2 and 3.
      for (std::size_t band = Band(std::min(a, b), 0); band <= Band(std::max(a, b), Last()); ++band)
        bands_[band].push_back(k);
    }
  }
  // The longest edge (its x and y extents added).
  double Span() const { return span_; }
  // Calls visit(k) once for every edge k of the bands from low to high, for segment number segment.
  template <class Visit> bool ForEdges(double low, double high, int32_t segment, Visit &&visit) {
    // A range wholly above or below the polygon is a success with nothing to visit; false is
    // returned only when visit stops the walk.
    if (high < y0_ || low > y1_) return true;
    for (std::size_t band = Band(low, 0); band <= Band(high, Last()); ++band)
      for (int32_t k : bands_[band]) {
        // An edge that spans several bands turns up once in each; the mark lets only the first
        // through. Marks are not reset between calls, so each segment needs a number of its own.
        if (seen_[static_cast<std::size_t>(k)] == segment) continue;
        seen_[static_cast<std::size_t>(k)] = segment;
        if (!visit(k)) return false;
      }
    return true;
  }

private:
  std::size_t Last() const { return bands_.size() - 1; }
  // The band of height y, held within the bands before it becomes an integer; a y without a band
  // (not a number) gives none, so that a range it bounds reaches that end.
  std::size_t Band(double y, std::size_t none) const {
    const double b = std::floor((y - y0_) * scale_);
    if (std::isnan(b)) return none;
    if (!(b > 0)) return 0;
    // The highest point lands one past the end: with 10 bands over 0 to 100, height 100 gives 10
    // and is held at band 9.
    return b >= static_cast<double>(Last()) ? Last() : static_cast<std::size_t>(b);
  }
  double y0_ = 0, y1_ = 0, scale_ = 0, span_ = 0;
  std::vector<std::vector<int32_t>> bands_;
  std::vector<int32_t> seen_;
};

} // namespace

extern "C" {

Egda_BaseData *egrt_ProjectPolyline(const Egda_BaseData *polyline, const _exfr_XForm *, const _exfr_XForm *transform,
                                    double tolerance, Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_ProjectPolyline";
  lower::Clear(err);
  lower::PointView source;
  if (!lower::ViewPoints(polyline, source) || source.n < 2) {
    lower::Report(err, reporter, kLineSegmentCode, "Error projecting line segment");
    return nullptr;
  }
  Projector projector(transform, tolerance);
  lower::CalleeReport inner;
  std::vector<Node> nodes;
  nodes.reserve(static_cast<std::size_t>(source.n));
  Node a, b;
  bool ok = projector.Ready(&inner) && projector.Project(source.X(0), source.Y(0), a, &inner);
  if (ok) nodes.push_back(a);
  // Each segment is split by itself; its first point is the last of the one before.
  for (int32_t j = 1; ok && j < source.n; ++j) {
    // The next point is projected before the split, because Split needs the images of both ends.
    // If either step fails the point pushed below does no harm, as the whole list is dropped.
    ok = projector.Project(source.X(j), source.Y(j), b, &inner) && projector.Split(a, b, 0, nodes, &inner);
    nodes.push_back(b);
    a = b;
  }
  if (!ok) {
    lower::ReportChained(err, inner, reporter, kLineSegmentCode, "Error projecting line segment");
    return nullptr;
  }
  // Created only now, since the number of points is known once every segment has been split. The
  // caller owns it.
  Egda_BaseData *out = NewMatrix(static_cast<int32_t>(nodes.size()), &inner);
  if (!out) {
    lower::ReportChained(err, inner, reporter, kLineMatrixCode, "Error creating matrix");
    return nullptr;
  }
  const lower::PointView points(*out);
  for (std::size_t j = 0; j < nodes.size(); ++j) points.Set(static_cast<int32_t>(j), nodes[j].px, nodes[j].py);
  return out;
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *egrt_ProjectCoordBlock(const Efga_CoordinateBlock *block, const _exfr_XForm *reverse,
                                             const _exfr_XForm *transform, double tolerance,
                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_ProjectCoordBlock";
  lower::Clear(err);
  lower::CalleeReport inner;
  // An empty block is valid and gives an empty result; a null block, a negative count or missing
  // parts lead to the error below.
  lower::CoordBlockPtr out(block && block->count >= 0 && (block->count == 0 || block->parts)
                   ? efga_CoordBlockPtrCreate(block->count, &inner)
                   : nullptr);
  if (!out) {
    lower::ReportChained(err, inner, reporter, kBlockCreateCode, "Error creating coordblock");
    return nullptr;
  }
  // Cleared first so that an early return, which releases the block with the parts done so far,
  // finds null in the others.
  for (int32_t i = 0; i < out->count; ++i) out->parts[i] = nullptr;
  for (int32_t i = 0; i < out->count; ++i) {
    out->parts[i] = egrt_ProjectPolyline(block->parts[i], reverse, transform, tolerance, &inner);
    if (!out->parts[i]) {
      lower::ReportChained(err, inner, reporter, kBlockProjectCode, "Error projecting polyline");
      return nullptr;
    }
  }
  return out.release();
} TAVIRON_GUARD(err, nullptr)

double egrt_ScaleThroughTransform(double x, double y, const _exfr_XForm *transform, double length,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_ScaleThroughTransform";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::MatrixPtr steps(NewMatrix(3, &inner));
  if (!steps) {
    lower::ReportChained(err, inner, reporter, kScaleFirstCode, "Error performing transform");
    return 0;
  }
  // The point and its two neighbours at the given length along x and along y. The result is the
  // mean of the two image distances: a transform that doubles x and triples y turns length 10 into
  // 20 and 30, so 25. A failure returns 0 with a report.
  const lower::PointView at(*steps);
  at.Set(0, x, y);
  at.Set(1, x + length, y);
  at.Set(2, x, y + length);
  if (!exfr_Transform(transform, steps.get(), steps.get(), &inner)) {
    lower::ReportChained(err, inner, reporter, kScaleSecondCode, "Error performing transform");
    return 0;
  }
  const double along = std::hypot(at.X(1) - at.X(0), at.Y(1) - at.Y(0));
  const double across = std::hypot(at.X(2) - at.X(0), at.Y(2) - at.Y(0));
  return (along + across) / 2;
} TAVIRON_GUARD(err, 0)

Evec_Bbox *egrt_GetBoundingBox(const Efga_CoordinateBlock *block, const void *, const _exfr_XForm *transform,
                               Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_GetBoundingBox";
  lower::Clear(err);
  // An empty block has no box: null without a report, unlike the failures below, which set one.
  if (block && block->count == 0) return nullptr;
  std::array<double, 4> box;
  if (!block || !BlockBox(*block, box)) {
    lower::Report(err, reporter, kBoxCode, "Error creating bounding box");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (transform) {
    // The image of a box under a curved transform can bulge beyond the images of its corners, so
    // 21 by 21 points spread over the box, 441 in all, are carried through and boxed again. The
    // result bounds those points, not the images of the block's own points.
    constexpr int32_t n = kLattice + 1;
    lower::MatrixPtr lattice(NewMatrix(n * n, &inner));
    if (!lattice) {
      lower::ReportChained(err, inner, reporter, kBoxCode, "Error creating bounding box");
      return nullptr;
    }
    const lower::PointView at(*lattice);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j)
        at.Set(i * n + j, box[0] + (box[2] - box[0]) * i / kLattice, box[1] + (box[3] - box[1]) * j / kLattice);
    if (!exfr_Transform(transform, lattice.get(), lattice.get(), &inner)) {
      lower::ReportChained(err, inner, reporter, kBoxCode, "Error creating bounding box");
      return nullptr;
    }
    // Wraps the lattice as a block of one part so that BlockBox can measure it. The lattice
    // pointer keeps ownership, and the box of the source is overwritten.
    Efga_CoordinateBlock images{2, 0, 1, nullptr};
    Egda_BaseData *part = lattice.get();
    images.parts = &part;
    BlockBox(images, box);
  }
  Evec_Bbox *out = evec_BboxCreate(&inner);
  if (!out) {
    lower::ReportChained(err, inner, reporter, kBoxCode, "Error creating bounding box");
    return nullptr;
  }
  const lower::PointView corners(*out);
  corners.Set(0, box[0], box[1]);
  corners.Set(1, box[2], box[3]);
  return out;
} TAVIRON_GUARD(err, nullptr)

double egrt_GetMapThreshold(const Efga_CoordinateBlock *block, const _exfr_XForm *transform, double tolerance,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::array<double, 4> box;
  if (!block || !BlockBox(*block, box)) {
    lower::Report(err, "egrt_GetMapThreshold", kThresholdBoxCode, "Error finding bounding box");
    return 0;
  }
  // Nine samples: the corners, the middles of the sides and the centre of the box. The smallest
  // scaled length is kept, so that the tolerance is fine enough at whichever sample the transform
  // shrinks most.
  const double xs[] = {box[0], (box[0] + box[2]) / 2, box[2]};
  const double ys[] = {box[1], (box[1] + box[3]) / 2, box[3]};
  double least = HUGE_VAL;
  lower::CalleeReport last; // the report of the last point stands
  for (double x : xs)
    for (double y : ys) {
      last.Drop();
      least = std::min(least, egrt_ScaleThroughTransform(x, y, transform, tolerance, &last));
    }
  if (last) lower::PassOn(err, last);
  return least;
} TAVIRON_GUARD(err, 0)

void egrt_GetLine(const Egda_BaseData *matrix, int32_t i, int32_t j, Egrt_Line *line) try {
  lower::PointView points;
  // Bad input leaves the line untouched, and nothing is returned to tell the caller.
  if (!line || !lower::ViewPoints(matrix, points) || i < 0 || j < 0 || i >= points.n || j >= points.n) return;
  // The direction runs from point j to point i and the line is anchored at i. With i at (3,4) and
  // j at (0,0) the result is {3, 4, 0.6, 0.8}; coincident points give the direction (0,0).
  const double dx = points.X(i) - points.X(j), dy = points.Y(i) - points.Y(j);
  const double length = std::hypot(dx, dy);
  *line = {points.X(i), points.Y(i), length > 0 ? dx / length : 0, length > 0 ? dy / length : 0};
} TAVIRON_GUARD_QUIET_VOID

Efga_CoordinateBlock *egrt_RenderNeatline(const Efga_CoordinateBlock *block, double offset,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_RenderNeatline";
  lower::Clear(err);
  // The check guarantees at least one segment on every side, on which the sizes and the front and
  // back lines used below rely.
  if (!ValidOutline(block)) {
    lower::Report(err, reporter, kNeatlineFrameCode, "Invalid frame outline");
    return nullptr;
  }
  lower::CalleeReport inner;
  lower::CoordBlockPtr copy(efga_CoordBlockCopy(block, nullptr, &inner));
  if (!copy || inner) {
    lower::ReportChained(err, inner, reporter, kNeatlineCopyCode, "Error copying coordinate block");
    return nullptr;
  }
  if (offset == 0) return copy.release();
  // The moved line of every segment, side by side, taken from the outline before any change.
  const int32_t sides = block->count;
  // Entry [k][s] is the moved line of segment s of side k. All are computed first because a corner
  // needs lines of two sides.
  std::vector<std::vector<Egrt_Line>> lines(static_cast<std::size_t>(sides));
  for (int32_t k = 0; k < sides; ++k) {
    const Egda_BaseData *side = block->parts[k];
    auto &moved = lines[static_cast<std::size_t>(k)];
    moved.resize(static_cast<std::size_t>(side->columns - 1));
    for (int32_t s = 0; s + 1 < side->columns; ++s) {
      Egrt_Line &line = moved[static_cast<std::size_t>(s)];
      egrt_GetLine(side, s + 1, s, &line);
      // Moves the line by offset times (-dy, dx), at right angles to its direction. A side running
      // along (1,0) moves from y = 0 to y = 5 for offset 5; a negative offset moves it the other
      // way.
      line.x -= offset * line.dy;
      line.y += offset * line.dx;
    }
  }
  LineCrossing crossing;
  if (!crossing.Ready(&inner)) {
    lower::ReportChained(err, inner, reporter, kNeatlineInteriorCode, "Error in line intersection");
    return nullptr;
  }
  double x = 0, y = 0;
  for (int32_t k = 0; k < sides; ++k) {
    const auto &moved = lines[static_cast<std::size_t>(k)];
    // The sides are taken as a closed ring in order, each starting where the one before ends: the
    // first follows the last, and a single side is its own neighbour. Adding sides before the
    // modulo keeps the index from going negative.
    const auto &before = lines[static_cast<std::size_t>((k + sides - 1) % sides)];
    const auto &after = lines[static_cast<std::size_t>((k + 1) % sides)];
    const lower::PointView points(*copy->parts[k]);
    const int32_t last = points.n - 1;
    // Point j joins segments j - 1 and j, so its new place is where their moved lines meet. The
    // two end points need the neighbouring sides and follow below.
    for (int32_t j = 1; j < last; ++j) {
      if (!crossing.Meet(moved[static_cast<std::size_t>(j - 1)], moved[static_cast<std::size_t>(j)], x, y, &inner)) {
        lower::ReportChained(err, inner, reporter, kNeatlineInteriorCode, "Error in line intersection");
        return nullptr;
      }
      points.Set(j, x, y);
    }
    // A corner is computed once for each side that shares it, from the same two lines, so the
    // sides still join. For a side along y = 0 followed by one up x = 10, offset 1 gives the lines
    // y = 1 and x = 9 and the corner (9,1).
    if (!crossing.Meet(moved.front(), before.back(), x, y, &inner)) {
      lower::ReportChained(err, inner, reporter, kNeatlineFirstCode, "Error in line intersection");
      return nullptr;
    }
    points.Set(0, x, y);
    if (!crossing.Meet(moved.back(), after.front(), x, y, &inner)) {
      lower::ReportChained(err, inner, reporter, kNeatlineLastCode, "Error in line intersection");
      return nullptr;
    }
    points.Set(last, x, y);
  }
  return copy.release();
} TAVIRON_GUARD(err, nullptr)

Edlm_List *egrt_IntersectPolylines(const Egda_BaseData *a, const Egda_BaseData *b, Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_IntersectPolylines";
  lower::Clear(err);
  lower::CalleeReport inner;
  // The list holds pointers to heap records, so whoever receives it must free the records as well
  // as the list. Polylines that do not cross give an empty list, not null.
  Edlm_List *list = edlm_InitList(sizeof(Egrt_Intersection *), 8, &inner);
  if (!list) {
    lower::ReportChained(err, inner, reporter, kIntersectListCode, "Error initializing dynamic list");
    return nullptr;
  }
  const auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, reporter, code, "%s", message);
    // The callback receives the address of the stored pointer, hence the extra dereference before
    // the record is freed.
    edlm_FreeListAndContents(list, [](void *item) { emsc_HeapFree(*static_cast<void **>(item)); });
    return nullptr;
  };
  lower::PointView one, two;
  if (!lower::ViewPoints(a, one) || !lower::ViewPoints(b, two))
    return fail(kIntersectTestCode, "Error testing segment intersection");
  Segment first, second;
  if (!first.Ready(&inner) || !second.Ready(&inner)) return fail(kIntersectListCode, "Error initializing dynamic list");
  // Every segment of one is tested against every segment of the other. Records come out ordered by
  // i and then j, so several crossings on one segment of the first polyline need not be in order
  // along it.
  for (int32_t i = 0; i + 1 < one.n; ++i) {
    first.Set(one.X(i), one.Y(i), one.X(i + 1), one.Y(i + 1));
    for (int32_t j = 0; j + 1 < two.n; ++j) {
      second.Set(two.X(j), two.Y(j), two.X(j + 1), two.Y(j + 1));
      Evec_Coord at{0, 0};
      const int32_t where = evec_IntersectSegments(first.matrix.get(), second.matrix.get(), &at, &inner);
      if (inner) return fail(kIntersectTestCode, "Error testing segment intersection");
      if (where != 5) continue;
      auto *record = static_cast<Egrt_Intersection *>(emsc_HeapMalloc(sizeof(Egrt_Intersection)));
      if (!record) return fail(kIntersectAddCode, "Error adding to intersection list");
      *record = {at.x, at.y, i, j};
      // A record that could not be added is not in the list, so it is freed here before fail frees
      // those that are.
      if (edlm_Add(list, &record, &inner) < 0) {
        emsc_HeapFree(record);
        return fail(kIntersectAddCode, "Error adding to intersection list");
      }
    }
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *egrt_ClipPolylineToPolygon(const Egda_BaseData *polyline, const Egda_BaseData *polygon,
                                                 double tolerance, Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_ClipPolylineToPolygon";
  lower::Clear(err);
  lower::PointView line, outline;
  if (!lower::ViewPoints(polyline, line) || line.n < 2 || !lower::ViewPoints(polygon, outline) || outline.n < 3) {
    lower::Report(err, reporter, kClipInputCode, "Invalid polyline or polygon");
    return nullptr;
  }
  lower::CalleeReport inner;
  Segment segment, edge;
  if (!segment.Ready(&inner) || !edge.Ready(&inner)) {
    lower::ReportChained(err, inner, reporter, kClipListCode, "Error initializing list");
    return nullptr;
  }
  std::vector<Piece> pieces;
  std::vector<Evec_Coord> points; // of one segment: its ends and its crossings
  const int32_t vertices = outline.n;
  EdgeBands bands(outline);
  for (int32_t i = 0; i + 1 < line.n; ++i) {
    const Evec_Coord start{line.X(i), line.Y(i)}, end{line.X(i + 1), line.Y(i + 1)};
    // Starts afresh with the two ends; a segment that crosses nothing still yields one stretch to
    // test.
    points.assign({start, end});
    segment.Set(start.x, start.y, end.x, end.y);
    const double sx0 = std::min(start.x, end.x), sx1 = std::max(start.x, end.x);
    const double sy0 = std::min(start.y, end.y), sy1 = std::max(start.y, end.y);
    // As far as the box test below reaches for the longest edge.
    const double reach = kCrossingSlack * (sx1 - sx0 + sy1 - sy0 + bands.Span());
    // The segment's index serves as its number for the marks of the bands. A false result can only
    // come from a reported error, since the visitor returns true in all other cases.
    const bool crossed = bands.ForEdges(sy0 - reach, sy1 + reach, i, [&](int32_t k) {
      const int32_t next = k + 1 == vertices ? 0 : k + 1;
      const double ex0 = outline.X(k), ey0 = outline.Y(k), ex1 = outline.X(next), ey1 = outline.Y(next);
      // Edges whose box is clear of the segment's cannot cross it; the slack covers the crossing
      // test's own rounding at the ends.
      const double slack = kCrossingSlack * (sx1 - sx0 + sy1 - sy0 + std::fabs(ex1 - ex0) + std::fabs(ey1 - ey0));
      // For a segment from (0,0) to (10,0) and an edge from (20,-5) to (20,5) the slack is 2e-6;
      // the edge starts at x = 20, beyond 10 plus the slack, and is skipped.
      if (std::max(ex0, ex1) < sx0 - slack || std::min(ex0, ex1) > sx1 + slack ||
          std::max(ey0, ey1) < sy0 - slack || std::min(ey0, ey1) > sy1 + slack)
        return true;
      edge.Set(ex0, ey0, ex1, ey1);
      Evec_Coord at{0, 0};
      const int32_t where = evec_IntersectSegments(segment.matrix.get(), edge.matrix.get(), &at, &inner);
      if (inner) return false;
      if (where == 5) points.push_back(at);
      return true;
    });
    if (!crossed) {
      lower::ReportChained(err, inner, reporter, kClipSegmentCode, "Error intersecting segment with polygon");
      return nullptr;
    }
    // Nearest to the segment's start first. Along a segment that order is the order of the
    // coordinate it runs farther in, which needs no difference from a start far away (such a
    // difference, or its square past 1e154, would leave every point tied).
    const bool alongX = std::fabs(end.x - start.x) >= std::fabs(end.y - start.y);
    // The sign makes the key grow from start to end. From (10,0) to (2,1) the keys are -x, so a
    // crossing at x = 6 sorts as -10, -6, -2.
    const double forward = (alongX ? end.x > start.x : end.y > start.y) ? 1 : -1;
    const auto along = [alongX, forward](const Evec_Coord &p) { return forward * (alongX ? p.x : p.y); };
    std::sort(points.begin(), points.end(),
              [&along](const Evec_Coord &p, const Evec_Coord &q) { return along(p) < along(q); });
    for (std::size_t j = 0; j + 1 < points.size(); ++j) {
      const Evec_Coord &p = points[j], &q = points[j + 1];
      if (p.x == q.x && p.y == q.y) continue; // a crossing met twice (at a vertex of the polygon)
      // Between neighbouring points the segment crosses no edge, so its middle decides for the
      // whole stretch. Two distinct crossings away from the ends make three stretches, each tested
      // by itself.
      const Evec_Coord middle{(p.x + q.x) / 2, (p.y + q.y) / 2};
      const int32_t inside = evec_CoordInsideConcavePolygon(&middle, polygon, &inner);
      if (inner) {
        lower::ReportChained(err, inner, reporter, kClipInsideCode, "Error testing point inside polygon");
        return nullptr;
      }
      if (inside) pieces.push_back({p.x, p.y, q.x, q.y});
    }
  }
  // Nothing inside is not an error: null comes back without a report, so callers must look at the
  // report to tell the two apart.
  if (pieces.empty()) return nullptr;
  // Runs of pieces that follow each other within the tolerance become one polyline each.
  std::vector<std::pair<std::size_t, std::size_t>> runs; // first piece, piece count
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (!runs.empty()) {
      const Piece &before = pieces[p - 1];
      // The tolerance applies to x and y separately. Pieces are in the order of the polyline, so
      // comparing with the previous one is enough: if piece 1 continues piece 0 and piece 2 does
      // not, the runs are {0,2} and {2,1}.
      if (std::fabs(pieces[p].x0 - before.x1) <= tolerance && std::fabs(pieces[p].y0 - before.y1) <= tolerance) {
        ++runs.back().second;
        continue;
      }
    }
    runs.emplace_back(p, 1);
  }
  lower::CoordBlockPtr out(efga_CoordBlockPtrCreate(static_cast<int32_t>(runs.size()), &inner));
  if (!out) {
    lower::ReportChained(err, inner, reporter, kClipListCode, "Error initializing list");
    return nullptr;
  }
  for (int32_t r = 0; r < out->count; ++r) out->parts[r] = nullptr;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const auto [first, count] = runs[r];
    // Joined pieces share their ends, so a run of count pieces has count + 1 points: the start of
    // the first and the end of each. The start of a joined piece is dropped in favour of the
    // previous end.
    Egda_BaseData *part = NewMatrix(static_cast<int32_t>(count + 1), &inner);
    if (!part) {
      lower::ReportChained(err, inner, reporter, kClipAddCode, "Error adding to list");
      return nullptr;
    }
    // Handed to the block at once, so that a failure in a later run releases this part too.
    out->parts[r] = part;
    const lower::PointView at(*part);
    at.Set(0, pieces[first].x0, pieces[first].y0);
    for (std::size_t p = 0; p < count; ++p)
      at.Set(static_cast<int32_t>(p + 1), pieces[first + p].x1, pieces[first + p].y1);
  }
  return out.release();
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *egrt_AddPolylineToCoordblock(Efga_CoordinateBlock *block, Egda_BaseData *matrix,
                                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "egrt_AddPolylineToCoordblock";
  lower::Clear(err);
  // Refused input is reported before anything is changed, so the block and the matrix stay as the
  // caller passed them.
  if (!matrix || (block && (block->ownsHeaderArray == 1 || block->count < 0 || (block->count > 0 && !block->parts)))) {
    lower::Report(err, reporter, kAddPolylineCode, "Error adding polyline to coordinate block");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (!block) {
    block = efga_CoordBlockPtrCreate(1, &inner);
    if (!block) {
      lower::ReportChained(err, inner, reporter, kAddPolylineCode, "Error adding polyline to coordinate block");
      return nullptr;
    }
    // The pointer itself is stored, not a copy, so after success the matrix belongs to the block's
    // parts and the caller must not free it separately.
    block->parts[0] = matrix;
    return block;
  }
  // Kept in a local until tested, so that a failure does not overwrite the block's pointer with
  // null.
  auto *parts = static_cast<Egda_BaseData **>(
      emsc_HeapRealloc(block->parts, (static_cast<std::size_t>(block->count) + 1) * sizeof(Egda_BaseData *)));
  if (!parts) {
    lower::Report(err, reporter, kAddPolylineCode, "Error adding polyline to coordinate block");
    return nullptr;
  }
  block->parts = parts;
  // The count grows only together with the stored pointer, so it does not cover an unfilled slot.
  // The same block is returned; callers should use the result, since a null block is replaced by a
  // new one.
  block->parts[block->count++] = matrix;
  return block;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
