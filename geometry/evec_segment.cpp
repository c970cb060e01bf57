// Segments, arcs and intersections. The intersections run on plain doubles: the exported
// operations that walk an arc need no work matrices.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "evec.h"
#include "evec_internal.h"
#include "guard.h"

namespace geo = taviron::geometry;

namespace {

// The parallel test of Parallel below for directions whose squared lengths multiply to less than
// 1e-150, where the squares lose their precision (and reach 0): each direction is first scaled
// by a power of two (exactly) to a length near 1, which leaves the test's answer as it is.
[[gnu::cold, gnu::noinline]] bool ParallelShort(double dax, double day, double dbx, double dby) {
  const double ma = std::max(std::fabs(dax), std::fabs(day));
  const double mb = std::max(std::fabs(dbx), std::fabs(dby));
  if (ma == 0.0 || mb == 0.0) return true;
  const int ea = std::ilogb(ma), eb = std::ilogb(mb);
  dax = std::ldexp(dax, -ea), day = std::ldexp(day, -ea);
  dbx = std::ldexp(dbx, -eb), dby = std::ldexp(dby, -eb);
  const double den = dbx * day - dby * dax;
  const double lengths2 = (dax * dax + day * day) * (dbx * dbx + dby * dby);
  return !(den * den >= 1e-16 * lengths2) || den == 0.0;
}

// Lines whose directions dA and dB give the cross product den are taken as parallel when
// |den| < 1e-8 * min(1, |dA| * |dB|): an absolute bound for segments of unit length and longer,
// scaled down with shorter ones so that short segments at a clear angle still cross. Compared
// squared, without square roots. A segment of zero length is parallel to anything; NaN and
// infinite coordinates give no crossing either (a NaN fails every comparison).
template <class T> inline bool Parallel(T den, T dax, T day, T dbx, T dby) {
  const T lengths2 = (dax * dax + day * day) * (dbx * dbx + dby * dby);
  if (lengths2 < T(1e-150)) [[unlikely]]
    return ParallelShort(static_cast<double>(dax), static_cast<double>(day), static_cast<double>(dbx),
                         static_cast<double>(dby));
  const T bound = lengths2 < 1 ? lengths2 : T(1); // a NaN gives 1
  return !(den * den >= T(1e-16) * bound) || den == 0;
}

// The class of the crossing in T (double, or long double for coordinates whose products leave
// the range of doubles); 0 with nothing stored, and `wide` set when T's range was left on the way.
template <class T>
int32_t IntersectIn(T a1x, T a1y, T a2x, T a2y, T b1x, T b1y, T b2x, T b2y, double *cx, double *cy,
                    bool &wide) {
  const T dax = a2x - a1x, day = a2y - a1y;
  const T dbx = b2x - b1x, dby = b2y - b1y;
  const T ex = b1x - a1x, ey = b1y - a1y;
  const T den = dbx * day - dby * dax;
  if (Parallel(den, dax, day, dbx, dby)) return 0;
  T t = (ey * dbx - ex * dby) / den;
  T s = (ey * dax - ex * day) / den;
  // A determinant beyond the range divides the other products down to nothing, and a product
  // beyond it gives no position: either is worked out again in long double. (All three tested at
  // once, so that the two divisions run side by side.)
  if (!(static_cast<int>(std::isfinite(t)) & static_cast<int>(std::isfinite(s)) &
        static_cast<int>(std::isfinite(den)))) [[unlikely]] {
    wide = true;
    return 0;
  }
  if (std::fabs(s - 1) < T(1e-8)) s = 1;
  if (std::fabs(t - 1) < T(1e-8)) t = 1;
  if (std::fabs(s) < T(1e-8)) s = 0;
  if (std::fabs(t) < T(1e-8)) t = 0;
  // The crossing, A1 + t dA: a snapped end is that end itself, and where A is over a million
  // times longer than B (one of its ends far away) the crossing is measured along B, whose
  // parameter keeps the bits that A's would lose. A crossing beyond the range of doubles is no
  // crossing.
  T px = a1x + t * dax, py = a1y + t * day;
  if (t == 1) {
    px = a2x, py = a2y;
  } else if (std::max(std::fabs(dax), std::fabs(day)) >
             T(0x1p20) * std::max(std::fabs(dbx), std::fabs(dby))) {
    px = b1x + s * dbx, py = b1y + s * dby;
  }
  const double x = static_cast<double>(px), y = static_cast<double>(py);
  if (!std::isfinite(x) || !std::isfinite(y)) return 0;
  const int32_t row = t < 0 ? 0 : (t > 1 ? 2 : 1);
  const int32_t column = s < 0 ? 0 : (s > 1 ? 2 : 1);
  if (cx) *cx = x;
  if (cy) *cy = y;
  return row * 3 + column + 1;
}

} // namespace

namespace taviron::geometry {

int32_t IntersectClass(double a1x, double a1y, double a2x, double a2y, double b1x, double b1y,
                       double b2x, double b2y, double *cx, double *cy) {
  bool wide = false;
  const int32_t cls = IntersectIn(a1x, a1y, a2x, a2y, b1x, b1y, b2x, b2y, cx, cy, wide);
  if (!wide) [[likely]]
    return cls;
  // Finite coordinates whose differences or products overflow: long double holds their range
  // (and NaN or infinite ones give no crossing there either).
  using W = long double;
  bool again = false;
  return IntersectIn<W>(a1x, a1y, a2x, a2y, b1x, b1y, b2x, b2y, cx, cy, again);
}

double NearestOnSegmentWide(double px, double py, double ax, double ay, double bx, double by, double &nx,
                            double &ny) {
  using Wide = long double;
  const Wide dx = Wide{bx} - ax, dy = Wide{by} - ay;
  const Wide t = ((Wide{px} - ax) * dx + (Wide{py} - ay) * dy) / (dx * dx + dy * dy);
  nx = ax;
  ny = ay;
  if (!(t > 0)) return 0.0;
  if (!(t < 1)) {
    nx = bx;
    ny = by;
    return 1.0;
  }
  nx = static_cast<double>(ax + t * dx);
  ny = static_cast<double>(ay + t * dy);
  return static_cast<double>(t);
}

int32_t SegmentCrossesArc(double px, double py, double qx, double qy, const Steps &arc) {
  if (arc.n < 2) return 0;
  double x0 = arc.X(0), y0 = arc.Y(0);
  for (int32_t k = 1; k < arc.n; ++k) {
    const double x1 = arc.X(k), y1 = arc.Y(k);
    if (IntersectClass(px, py, qx, qy, x0, y0, x1, y1, nullptr, nullptr) == 5) return 1;
    x0 = x1;
    y0 = y1;
  }
  return 0;
}

} // namespace taviron::geometry

namespace {

bool IsSegment(const Egda_BaseData *m) { return geo::IsCoordMatrix(m, 2, 2) && m->columns == 2; }
bool IsArc(const Egda_BaseData *m) { return geo::IsCoordMatrix(m, 2, 2); }

// Direction angle of the vector (dx, dy) as the segment operations define it.
double DirectionAngle(double dx, double dy) {
  if (dx != 0.0) {
    const double a = std::atan(dy / dx);
    if (dx < 0.0) return a > 0.0 ? a - std::numbers::pi : a + std::numbers::pi;
    return a;
  }
  return dy > 0.0 ? std::numbers::pi / 2 : -std::numbers::pi / 2;
}

// Squared distance from (px, py) to the segment a -> b, t clamped to 0 .. 1; the distance to a
// for a segment of zero length. A square that overflows (offsets beyond 1e154) or underflows
// (below 1e-154) is worked out again in long double, whose range holds it, so that such distances
// still compare as they stand instead of all becoming infinite or 0.
long double SquaredDistance(double px, double py, double ax, double ay, double bx, double by) {
  double nx, ny;
  geo::NearestOnSegment(px, py, ax, ay, bx, by, nx, ny);
  const double ex = nx - px, ey = ny - py;
  const double square = ex * ex + ey * ey;
  if (geo::NormalSquare(square) || (ex == 0.0 && ey == 0.0)) [[likely]]
    return square;
  using Wide = long double;
  const Wide wx = Wide{nx} - px, wy = Wide{ny} - py;
  return wx * wx + wy * wy;
}

// The number (1 .. N-1) of the arc segment closest to the point, the first on a tie.
int32_t ClosestSegment(const geo::Steps &arc, double px, double py) {
  int32_t best = 1;
  long double bestDistance = std::numeric_limits<long double>::infinity();
  for (int32_t k = 1; k < arc.n; ++k) {
    const long double d = SquaredDistance(px, py, arc.X(k - 1), arc.Y(k - 1), arc.X(k), arc.Y(k));
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

} // namespace

extern "C" {

int32_t evec_IntersectSegments(const Egda_BaseData *segmentOne, const Egda_BaseData *segmentTwo,
                               Evec_Coord *crossing, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsSegment(segmentOne)) {
    geo::Report(err, "evec_IntersectSegments", 1, "Invalid input segment one");
    return 0;
  }
  if (!IsSegment(segmentTwo)) {
    geo::Report(err, "evec_IntersectSegments", 2, "Invalid input segment two");
    return 0;
  }
  const geo::Steps a(*segmentOne), b(*segmentTwo);
  double cx = 0.0, cy = 0.0;
  const int32_t cls =
      geo::IntersectClass(a.X(0), a.Y(0), a.X(1), a.Y(1), b.X(0), b.Y(0), b.X(1), b.Y(1), &cx, &cy);
  if (cls != 0 && crossing) {
    crossing->x = cx;
    crossing->y = cy;
  }
  return cls;
} TAVIRON_GUARD(err, 0)

double evec_AngleBetweenSegments(const Egda_BaseData *segmentOne,
                                 const Egda_BaseData *segmentTwo, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsSegment(segmentOne)) {
    geo::Report(err, "evec_AngleBetweenSegments", 1, "Invalid input segment one");
    return 0.0;
  }
  if (!IsSegment(segmentTwo)) {
    geo::Report(err, "evec_AngleBetweenSegments", 2, "Invalid input segment two");
    return 0.0;
  }
  const geo::Steps a(*segmentOne), b(*segmentTwo);
  return DirectionAngle(a.X(1) - a.X(0), a.Y(1) - a.Y(0)) -
         DirectionAngle(b.X(1) - b.X(0), b.Y(1) - b.Y(0));
} TAVIRON_GUARD(err, 0.0)

double evec_PointDistanceToSegment(const Evec_Coord *point, const Egda_BaseData *segment,
                                   double *distance, Evec_Coord *nearest, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsSegment(segment)) {
    geo::Report(err, "evec_PointDistanceToSegment", 1, "Invalid input segment");
    return -1.0;
  }
  if (!point) {
    geo::Report(err, "evec_PointDistanceToSegment", 2, "Invalid input point");
    return -1.0;
  }
  const geo::Steps v(*segment);
  double nx, ny;
  const double t = geo::NearestOnSegment(point->x, point->y, v.X(0), v.Y(0), v.X(1), v.Y(1), nx, ny);
  if (distance) *distance = geo::Length(nx - point->x, ny - point->y);
  if (nearest) {
    nearest->x = nx;
    nearest->y = ny;
  }
  return t;
} TAVIRON_GUARD(err, -1.0)

double evec_DistanceBetweenTwoPoints(const Evec_Coord *a, const Evec_Coord *b,
                                     Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!a || !b) return -1.0;
  return geo::Length(b->x - a->x, b->y - a->y);
} TAVIRON_GUARD(err, -1.0)

double evec_LengthOfArc(const Egda_BaseData *arc, Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsArc(arc)) {
    geo::Report(err, "evec_LengthOfArc", 1, "Invalid input arc");
    return 0.0;
  }
  const geo::Steps v(*arc);
  double length = 0.0;
  for (int32_t k = 1; k < v.n; ++k) {
    length += geo::Length(v.X(k) - v.X(k - 1), v.Y(k) - v.Y(k - 1));
  }
  return length;
} TAVIRON_GUARD(err, 0.0)

int32_t evec_FindClosestSegmentOfArc(const Egda_BaseData *arc, const Evec_Coord *point,
                                     Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsArc(arc)) {
    geo::Report(err, "evec_FindClosestSegmentOfArc", 1, "Invalid input arc");
    return 0;
  }
  if (!point) {
    geo::Report(err, "evec_FindClosestSegmentOfArc", 2, "Invalid input point");
    return 0;
  }
  return ClosestSegment(geo::Steps(*arc), point->x, point->y);
} TAVIRON_GUARD(err, 0)

int32_t evec_ExtendSegmentToArc(const Egda_BaseData *arc, Egda_BaseData *segment,
                                Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsArc(arc)) {
    geo::Report(err, "evec_ExtendSegmentToArc", 1, "Invalid input arc");
    return 0;
  }
  if (!IsSegment(segment)) {
    geo::Report(err, "evec_ExtendSegmentToArc", 2, "Invalid input segment");
    return 0;
  }
  const geo::Steps a(*arc), s(*segment);
  const int32_t k = ClosestSegment(a, s.X(0), s.Y(0));
  double cx = 0.0, cy = 0.0;
  const int32_t cls = geo::IntersectClass(a.X(k - 1), a.Y(k - 1), a.X(k), a.Y(k), s.X(0), s.Y(0),
                                          s.X(1), s.Y(1), &cx, &cy);
  if (cls != 4 && cls != 5) return 0;
  s.Set(0, cx, cy);
  return k;
} TAVIRON_GUARD(err, 0)

int32_t evec_SegmentIntersectsArc(const Egda_BaseData *segment, const Egda_BaseData *arc,
                                  Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsSegment(segment)) {
    geo::Report(err, "evec_SegmentIntersectsArc", 1, "Invalid input segment");
    return 0;
  }
  if (!IsArc(arc)) {
    geo::Report(err, "evec_SegmentIntersectsArc", 2, "Invalid input arc");
    return 0;
  }
  const geo::Steps s(*segment);
  return geo::SegmentCrossesArc(s.X(0), s.Y(0), s.X(1), s.Y(1), geo::Steps(*arc));
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcIntersectsArc(const Egda_BaseData *arcA, const Egda_BaseData *arcB,
                              Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!IsArc(arcA)) {
    geo::Report(err, "evec_ArcIntersectsArc", 1, "Invalid input arc");
    return 0;
  }
  if (!IsArc(arcB)) {
    geo::Report(err, "evec_ArcIntersectsArc", 2, "Invalid input arc");
    return 0;
  }
  const geo::Steps a(*arcA), b(*arcB);
  if (!geo::ExtentsOverlap(geo::ExtentOf(a, a.n), geo::ExtentOf(b, b.n))) return 0;
  for (int32_t k = 1; k < a.n; ++k)
    if (geo::SegmentCrossesArc(a.X(k - 1), a.Y(k - 1), a.X(k), a.Y(k), b)) return 1;
  return 0;
} TAVIRON_GUARD(err, 0)

} // extern "C"
