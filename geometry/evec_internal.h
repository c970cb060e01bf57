// Plumbing shared by the geometry sources: error reports, views of coordinate matrices and the
// kernels that several operations run on plain doubles. Not installed.
#ifndef TAVIRON_GEOMETRY_EVEC_PRIVATE_H
#define TAVIRON_GEOMETRY_EVEC_PRIVATE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>

#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "egda_points.h"
#include "evec.h"
#include "internal.h"

namespace taviron::geometry {

// ---- Error reports: the lower layer's helpers ---------------------------------------------------

using lower::Clear;
using lower::Report;
using lower::ReportCallee;
using lower::ReportChained;

// ---- Coordinate matrices ------------------------------------------------------------------------

inline double Load(const uint8_t *p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(uint8_t *p, double v) { std::memcpy(p, &v, sizeof v); }

// An f64 matrix of at least minRows rows and minColumns columns whose values can be read.
inline bool IsCoordMatrix(const Egda_BaseData *m, int32_t minRows = 2, int32_t minColumns = 0) {
  return m && m->pixelType == EGDA_TYPE_F64 && m->elementSize == 8 && m->rows >= minRows &&
         m->columns >= minColumns && (m->columns == 0 || m->origin);
}

// The points of a matrix through its row and column steps (lower/egda_points.h).
using Steps = lower::PointView;

// The stored values read in order: x0, y0, x1, y1, ... (for matrices laid out point by point).
inline lower::PointView Stored(const Egda_BaseData &m) {
  return lower::PointView(reinterpret_cast<const double *>(m.origin), m.columns);
}

// Sets the column count of a matrix shortened in place (its storage stays).
inline void SetColumns(Egda_BaseData *m, int32_t columns) {
  m->columns = columns;
  m->count = m->rows * columns;
}

// ---- Kernels ------------------------------------------------------------------------------------

// The mean of two values; the sum of the halves where the sum itself overflows (which is the same
// value wherever both are exact).
inline double Middle(double a, double b) {
  const double middle = (a + b) / 2.0;
  return std::isfinite(middle) ? middle : a / 2.0 + b / 2.0;
}

// Whether a squared length is a normal double, neither overflowed nor underflowed (nor NaN).
inline bool NormalSquare(double l2) {
  return l2 >= std::numeric_limits<double>::min() && l2 <= std::numeric_limits<double>::max();
}

// The length of the vector (dx, dy): the root of the sum of squares, or where that sum overflows
// (components beyond 1e154) or underflows (below 1e-154) the scaled root of std::hypot.
inline double Length(double dx, double dy) {
  const double square = dx * dx + dy * dy;
  if (NormalSquare(square)) [[likely]]
    return std::sqrt(square);
  return std::hypot(dx, dy);
}

// Axis-aligned extent of points.
struct Extent {
  double x1, y1, x2, y2;
};

// The extent of the first n (>= 1) points: both corners start at point 0, later points lower
// x1/y1 or else raise x2/y2.
template <class View> Extent ExtentOf(const View &v, int32_t n) {
  Extent e{v.X(0), v.Y(0), v.X(0), v.Y(0)};
  for (int32_t j = 1; j < n; ++j) {
    const double x = v.X(j), y = v.Y(j);
    if (x < e.x1) e.x1 = x;
    else if (x > e.x2) e.x2 = x;
    if (y < e.y1) e.y1 = y;
    else if (y > e.y2) e.y2 = y;
  }
  return e;
}

// Overlap of two extents, corners as they stand (touching extents overlap).
inline bool ExtentsOverlap(const Extent &a, const Extent &b) {
  return !(a.x1 > b.x2 || b.x1 > a.x2 || a.y1 > b.y2 || b.y1 > a.y2);
}

// Intersection class of segment one (a1 -> a2) and segment two (b1 -> b2); writes the crossing
// into (*cx, *cy) unless the class is 0.
int32_t IntersectClass(double a1x, double a1y, double a2x, double a2y, double b1x, double b1y,
                       double b2x, double b2y, double *cx, double *cy);

// The point of segment a -> b nearest to (px, py), into (nx, ny), for a segment whose difference
// (dx, dy) = b - a has a normal squared length l2: its position t is clamped to 0 .. 1, and at 0
// and 1 the end point itself is taken (a + 1 * (b - a) may round off b). A walk over many points
// against one segment tests the segment once and calls this for each point.
inline double NearestOnNormalSegment(double px, double py, double ax, double ay, double bx, double by, double dx,
                                     double dy, double l2, double &nx, double &ny) {
  nx = ax;
  ny = ay;
  const double t = ((px - ax) * dx + (py - ay) * dy) / l2;
  if (!(t > 0.0)) return 0.0;
  if (!(t < 1.0)) {
    nx = bx;
    ny = by;
    return 1.0;
  }
  nx = ax + t * dx;
  ny = ay + t * dy;
  return t;
}

// The same for any segment: one of zero length gives -1 and a; one whose squared length
// overflows (beyond 1e154) or underflows (below 1e-154) is worked out in long double
// (NearestOnSegmentWide). Inline: the distance measures call it once per vertex.
double NearestOnSegmentWide(double px, double py, double ax, double ay, double bx, double by, double &nx,
                            double &ny);
inline double NearestOnSegment(double px, double py, double ax, double ay, double bx, double by,
                               double &nx, double &ny) {
  const double dx = bx - ax, dy = by - ay;
  const double l2 = dx * dx + dy * dy;
  if (!NormalSquare(l2)) [[unlikely]] {
    nx = ax;
    ny = ay;
    if (dx == 0.0 && dy == 0.0) return -1.0;
    return NearestOnSegmentWide(px, py, ax, ay, bx, by, nx, ny);
  }
  return NearestOnNormalSegment(px, py, ax, ay, bx, by, dx, dy, l2, nx, ny);
}

// 1 when segment (p, q) crosses (class 5) some segment of the arc.
int32_t SegmentCrossesArc(double px, double py, double qx, double qy, const Steps &arc);

// The vertices of the ellipse polygon of evec_DivideEllipseIntoAnArc: 360 / step + 1 points
// (2 values each) into out, from the two corners of the ellipse box.
void EllipseVertices(int32_t step, double x1, double y1, double x2, double y2, double *out);

// The sum over the rings of a block of measure(i, ring, inner slot), which gives ring i's
// contribution. A block without rings is reported as invalidMessage (1) with the result 0; a ring
// whose measure reports stops the sum with failureMessage (2) chained above that report, and the
// sum reached so far is returned.
template <class Measure>
double SumRings(const Efga_CoordinateBlock *block, const char *reporter, const char *invalidMessage,
                const char *failureMessage, Measure &&measure, Eerr_ErrorReport **err) {
  if (!block || block->count <= 0 || !block->parts) {
    Report(err, reporter, 1, "%s", invalidMessage);
    return 0.0;
  }
  double sum = 0.0;
  for (int32_t i = 0; i < block->count; ++i) {
    Eerr_ErrorReport *inner = nullptr;
    const double ring = measure(i, block->parts[i], &inner);
    if (inner) {
      ReportChained(err, inner, reporter, 2, "%s", failureMessage);
      return sum;
    }
    sum += ring;
  }
  return sum;
}

} // namespace taviron::geometry

#endif
