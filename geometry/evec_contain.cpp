// Containment and proximity tests: points in convex and concave polygons and in ellipses, points
// near vertices and polylines, and arcs wholly or partly inside such shapes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "evec.h"
#include "evec_internal.h"
#include "guard.h"

namespace geo = taviron::geometry;

namespace {

// Coordinates far apart (beyond 1e154) overflow the differences and products of the edge tests,
// and rings of tiny extent (below 1e-154) underflow them; such edges are worked out again in long
// double, whose range holds both, so that the answer keeps the sign of the exact one.
constexpr double kTinyProduct = 0x1p-960;

// The side of (px, py) relative to the edge (x0, y0) -> (x1, y1): positive on the inner side of a
// clockwise ring (y up), 0 on the edge's line.
inline double EdgeSide(double x0, double y0, double x1, double y1, double px, double py) {
  const double a = (y1 - y0) * (px - x0), b = (py - y0) * (x1 - x0);
  const double c = a - b;
  if (std::isfinite(c) && (std::fabs(a) >= kTinyProduct || std::fabs(b) >= kTinyProduct)) [[likely]]
    return c;
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1) &&
        std::isfinite(px) && std::isfinite(py)))
    return c;
  using Wide = long double;
  const Wide wide = (Wide{y1} - y0) * (Wide{px} - x0) - (Wide{py} - y0) * (Wide{x1} - x0);
  return wide > 0 ? 1.0 : (wide < 0 ? -1.0 : 0.0);
}

// Whether the edge (x1, y1) -> (x2, y2), whose half-open y span holds py, crosses the row py
// strictly right of px.
inline bool CrossesRight(double x1, double y1, double x2, double y2, double px, double py) {
  const double dx = x2 - x1;
  if (dx == 0.0) return x1 > px;
  const double rise = py - y1, slope = (y2 - y1) / dx;
  if (std::isfinite(rise) && std::isfinite(slope) && slope != 0.0) [[likely]]
    return rise / slope + x1 > px;
  using Wide = long double;
  return Wide{x1} + (Wide{py} - y1) / (Wide{y2} - y1) * (Wide{x2} - x1) > px;
}

// Convex test on the stored vertices: inside (or on the outline) when the point lies on the
// inner side of every edge of a clockwise ring (y up) and within the ring's box. The box matters
// for a ring of no area (its vertices one point, or on one line), whose edges have every point of
// their lines on their inner side.
bool InsideConvex(const taviron::lower::PointView &poly, double px, double py) {
  const int32_t n = poly.n;
  if (n == 0) return true;
  double x0 = poly.X(n - 1), y0 = poly.Y(n - 1);
  double left = x0, right = x0, bottom = y0, top = y0;
  // Edge from the last vertex back to vertex 0 first: the edges are independent.
  for (int32_t i = 0; i < n; ++i) {
    const double x1 = poly.X(i), y1 = poly.Y(i);
    if (!(EdgeSide(x0, y0, x1, y1, px, py) >= 0.0)) return false;
    left = std::min(left, x1);
    right = std::max(right, x1);
    bottom = std::min(bottom, y1);
    top = std::max(top, y1);
    x0 = x1;
    y0 = y1;
  }
  return left <= px && px <= right && bottom <= py && py <= top;
}

// Even-odd crossing count on the stored vertices: an edge counts when py lies in its half-open
// y span, and its crossing lies strictly right of the point.
bool InsideConcave(const taviron::lower::PointView &poly, double px, double py) {
  const int32_t n = poly.n;
  if (n == 0) return false;
  bool inside = false;
  double x1 = poly.X(n - 1), y1 = poly.Y(n - 1);
  for (int32_t j = 0; j < n; ++j) {
    const double x2 = poly.X(j), y2 = poly.Y(j);
    if (((py >= y1 && py < y2) || (py < y1 && py >= y2)) && CrossesRight(x1, y1, x2, y2, px, py))
      inside = !inside;
    x1 = x2;
    y1 = y2;
  }
  return inside;
}

// The ellipse of a box: centre the mean of the corners, semi-axes from the first corner.
struct Ellipse {
  double cx, cy, a, b;
};

Ellipse EllipseOf(const Egda_BaseData &box) {
  const geo::Steps v(box);
  const double cx = geo::Middle(v.X(0), v.X(1)), cy = geo::Middle(v.Y(0), v.Y(1));
  return {cx, cy, std::fabs(v.X(0) - cx), std::fabs(v.Y(0) - cy)};
}

bool InsideEllipse(const Ellipse &e, double px, double py) {
  if (!(e.a > 0.0) || !(e.b > 0.0)) return false; // a flat ellipse contains no point
  const double dy = py - e.cy, dx = px - e.cx;
  const double a2 = e.a * e.a, b2 = e.b * e.b;
  constexpr double kLeast = std::numeric_limits<double>::min(), kMost = std::numeric_limits<double>::max();
  if (a2 >= kLeast && b2 >= kLeast && a2 <= kMost && b2 <= kMost) [[likely]]
    return dy * dy / b2 + dx * dx / a2 <= 1.0;
  // Semi-axes whose squares overflow (beyond 1e154) or underflow (below 1e-154): the offsets are
  // taken in units of the axes first.
  const double u = dy / e.b, w = dx / e.a;
  return u * u + w * w <= 1.0;
}

bool IsEllipseBox(const Egda_BaseData *box) {
  return geo::IsCoordMatrix(box, 2, 2) && box->columns == 2;
}

// Measured as the other distances are (geo::Length), so that offsets whose squares overflow or
// underflow keep their length.
bool Near(double px, double py, double x, double y, double tolerance) {
  return geo::Length(px - x, py - y) <= tolerance;
}

// The shape an arc test runs against.
enum class Shape { Convex, Concave, Ellipse };

struct Region {
  Shape shape;
  const Egda_BaseData *matrix;
  Ellipse ellipse{};

  bool Contains(double x, double y) const {
    switch (shape) {
    case Shape::Convex: return InsideConvex(geo::Stored(*matrix), x, y);
    case Shape::Concave: return InsideConcave(geo::Stored(*matrix), x, y);
    case Shape::Ellipse: return InsideEllipse(ellipse, x, y);
    }
    return false;
  }
};

// Validates the arguments of an arc test; false (with the report) when they are not usable.
bool ArcArguments(const char *reporter, const Egda_BaseData *arc, const Egda_BaseData *shape,
                  Shape kind, Eerr_ErrorReport **err) {
  if (!geo::IsCoordMatrix(arc)) {
    geo::Report(err, reporter, 1, "Invalid input arc");
    return false;
  }
  if (kind == Shape::Ellipse ? !IsEllipseBox(shape) : !geo::IsCoordMatrix(shape)) {
    geo::Report(err, reporter, 2, kind == Shape::Ellipse ? "Invalid input ellipse" : "Invalid input polygon");
    return false;
  }
  return true;
}

// The box test: the arc's box must overlap the polygon's (or the ellipse's) box. An arc or
// polygon without points has no box and fails it.
bool BoxesOverlap(const geo::Steps &arc, const Egda_BaseData &shape, Shape kind) {
  if (arc.n == 0 || shape.columns == 0) return false;
  geo::Extent other{};
  if (kind == Shape::Ellipse) {
    // A caller's ellipse box may hold any two opposite corners.
    const geo::Steps v(shape);
    other = {std::min(v.X(0), v.X(1)), std::min(v.Y(0), v.Y(1)), std::max(v.X(0), v.X(1)),
             std::max(v.Y(0), v.Y(1))};
  } else {
    other = geo::ExtentOf(geo::Steps(shape), shape.columns);
  }
  return geo::ExtentsOverlap(geo::ExtentOf(arc, arc.n), other);
}

Region RegionOf(const Egda_BaseData &shape, Shape kind) {
  Region region{kind, &shape};
  if (kind == Shape::Ellipse) region.ellipse = EllipseOf(shape);
  return region;
}

// The start of both arc tests: the arc's points and the region to test them against. False when
// the arguments are not usable (with the report) or the boxes do not overlap: the arc is outside.
bool StartArcTest(const char *reporter, const Egda_BaseData *arc, const Egda_BaseData *shape, Shape kind,
                  Eerr_ErrorReport **err, geo::Steps &points, Region &region) {
  geo::Clear(err);
  if (!ArcArguments(reporter, arc, shape, kind, err)) return false;
  points = geo::Steps(*arc);
  if (!BoxesOverlap(points, *shape, kind)) return false;
  region = RegionOf(*shape, kind);
  return true;
}

int32_t ArcInside(const char *reporter, const Egda_BaseData *arc, const Egda_BaseData *shape,
                  Shape kind, Eerr_ErrorReport **err) {
  geo::Steps a;
  Region region{};
  if (!StartArcTest(reporter, arc, shape, kind, err, a, region)) return 0;
  for (int32_t j = 0; j < a.n; ++j)
    if (!region.Contains(a.X(j), a.Y(j))) return 0;
  return 1;
}

int32_t ArcPartiallyInside(const char *reporter, const Egda_BaseData *arc,
                           const Egda_BaseData *shape, Shape kind, Eerr_ErrorReport **err) {
  geo::Steps a;
  Region region{};
  if (!StartArcTest(reporter, arc, shape, kind, err, a, region)) return 0;
  for (int32_t j = 0; j < a.n; ++j)
    if (region.Contains(a.X(j), a.Y(j))) return 1;
  // The outline: the polygon's vertex list as an open polyline, or the ellipse's octagon.
  double octagon[18];
  geo::Steps outline;
  if (kind == Shape::Ellipse) {
    const geo::Steps v(*shape);
    geo::EllipseVertices(45, v.X(0), v.Y(0), v.X(1), v.Y(1), octagon);
    outline = geo::Steps(octagon, 9);
  } else {
    outline = geo::Steps(*shape);
  }
  for (int32_t k = 1; k < a.n; ++k)
    if (geo::SegmentCrossesArc(a.X(k - 1), a.Y(k - 1), a.X(k), a.Y(k), outline)) return 1;
  return 0;
}

// A one-column point matrix.
bool IsPointMatrix(const Egda_BaseData *point) {
  return geo::IsCoordMatrix(point, 2, 1) && point->columns == 1;
}

// 1 when the coordinate lies inside the polygon by the test given; a missing coordinate or a
// polygon that is no coordinate matrix is outside.
int32_t CoordInPolygon(const Evec_Coord *coord, const Egda_BaseData *polygon,
                       bool (*inside)(const taviron::lower::PointView &, double, double), Eerr_ErrorReport **err) {
  geo::Clear(err);
  if (!coord || !geo::IsCoordMatrix(polygon)) return 0;
  return inside(geo::Stored(*polygon), coord->x, coord->y) ? 1 : 0;
}

// 1 when `near` holds between the point and one of the block's coordinate parts (parts that are
// no coordinate matrix are passed over). A bad point is report 1, a bad block report 2.
template <typename Near>
int32_t NearAnyPart(const char *reporter, const Egda_BaseData *point, const Efga_CoordinateBlock *block,
                    const char *badBlock, Eerr_ErrorReport **err, Near near) {
  geo::Clear(err);
  if (!IsPointMatrix(point)) {
    geo::Report(err, reporter, 1, "Invalid input coord");
    return 0;
  }
  if (!block || (block->count > 0 && !block->parts)) {
    geo::Report(err, reporter, 2, "%s", badBlock);
    return 0;
  }
  const geo::Steps p(*point);
  const double px = p.X(0), py = p.Y(0);
  for (int32_t i = 0; i < block->count; ++i) {
    const Egda_BaseData *part = block->parts[i];
    if (geo::IsCoordMatrix(part) && near(px, py, geo::Steps(*part))) return 1;
  }
  return 0;
}

} // namespace

extern "C" {

int32_t evec_CoordInsideConvexPolygon(const Evec_Coord *coord, const Egda_BaseData *polygon,
                                      Eerr_ErrorReport **err) try {
  return CoordInPolygon(coord, polygon, InsideConvex, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_CoordInsideConcavePolygon(const Evec_Coord *coord, const Egda_BaseData *polygon,
                                       Eerr_ErrorReport **err) try {
  return CoordInPolygon(coord, polygon, InsideConcave, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_CoordInsideEllipse(const Evec_Coord *coord, const Egda_BaseData *ellipseBox,
                                Eerr_ErrorReport **err) try {
  geo::Clear(err);
  if (!coord) {
    geo::Report(err, "evec_CoordInsideEllipse", 1, "Invalid input coord");
    return 0;
  }
  if (!IsEllipseBox(ellipseBox)) {
    geo::Report(err, "evec_CoordInsideEllipse", 2, "Invalid input ellipse");
    return 0;
  }
  return InsideEllipse(EllipseOf(*ellipseBox), coord->x, coord->y) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_CoordNearPoint(const Egda_BaseData *point, const Efga_CoordinateBlock *points,
                            double tolerance, Eerr_ErrorReport **err) try {
  const double t = tolerance;
  return NearAnyPart("evec_CoordNearPoint", point, points, "Invalid input points", err,
                     [t](double px, double py, const geo::Steps &v) {
                       for (int32_t j = 0; j < v.n; ++j) {
                         const double x = v.X(j), y = v.Y(j);
                         if (x - t <= px && px <= x + t && y - t <= py && py <= y + t) return true;
                       }
                       return false;
                     });
} TAVIRON_GUARD(err, 0)

int32_t evec_CoordNearPolyline(const Egda_BaseData *point, const Efga_CoordinateBlock *lines,
                               int32_t closed, double tolerance, Eerr_ErrorReport **err) try {
  return NearAnyPart(
      "evec_CoordNearPolyline", point, lines, "Invalid input polylines", err,
      [closed, tolerance](double px, double py, const geo::Steps &v) {
        const int32_t n = v.n;
        const int32_t segments = closed == 1 ? n : n - 1;
        for (int32_t s = 0; s < segments; ++s) {
          const double ax = v.X(s), ay = v.Y(s);
          const int32_t e = s + 1 < n ? s + 1 : 0;
          const double bx = v.X(e), by = v.Y(e);
          if (Near(px, py, ax, ay, tolerance) || Near(px, py, bx, by, tolerance)) return true;
          if (ax == bx && ay == by) continue;
          // The point in the segment's frame: A at the origin, B on the positive x axis.
          const double angle = std::atan2(by - ay, bx - ax);
          const double c = std::cos(angle), sn = std::sin(angle);
          const double dx = px - ax, dy = py - ay;
          const double u = c * dx + sn * dy, w = -sn * dx + c * dy;
          const double length = geo::Length(bx - ax, by - ay);
          if (u >= 0.0 && u <= length && std::fabs(w) <= tolerance) return true;
        }
        return false;
      });
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcInsideConvexPolygon(const Egda_BaseData *arc, const Egda_BaseData *polygon,
                                    Eerr_ErrorReport **err) try {
  return ArcInside("evec_ArcInsideConvexPolygon", arc, polygon, Shape::Convex, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcInsideConcavePolygon(const Egda_BaseData *arc, const Egda_BaseData *polygon,
                                     Eerr_ErrorReport **err) try {
  return ArcInside("evec_ArcInsideConcavePolygon", arc, polygon, Shape::Concave, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcInsideEllipse(const Egda_BaseData *arc, const Egda_BaseData *ellipseBox,
                              Eerr_ErrorReport **err) try {
  return ArcInside("evec_ArcInsideEllipse", arc, ellipseBox, Shape::Ellipse, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcEntirelyInsideConcavePolygon(const Egda_BaseData *arc,
                                             const Egda_BaseData *polygon,
                                             Eerr_ErrorReport **err) try {
  if (!ArcInside("evec_ArcEntirelyInsideConcavePolygon", arc, polygon, Shape::Concave, err))
    return 0;
  const geo::Steps a(*arc), outline(*polygon);
  for (int32_t k = 1; k < a.n; ++k)
    if (geo::SegmentCrossesArc(a.X(k - 1), a.Y(k - 1), a.X(k), a.Y(k), outline)) return 0;
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcPartiallyInsideConvexPolygon(const Egda_BaseData *arc,
                                             const Egda_BaseData *polygon,
                                             Eerr_ErrorReport **err) try {
  return ArcPartiallyInside("evec_ArcPartiallyInsideConvexPolygon", arc, polygon, Shape::Convex,
                            err);
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcPartiallyInsideConcavePolygon(const Egda_BaseData *arc,
                                              const Egda_BaseData *polygon,
                                              Eerr_ErrorReport **err) try {
  return ArcPartiallyInside("evec_ArcPartiallyInsideConcavePolygon", arc, polygon,
                            Shape::Concave, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_ArcPartiallyInsideEllipse(const Egda_BaseData *arc, const Egda_BaseData *ellipseBox,
                                       Eerr_ErrorReport **err) try {
  return ArcPartiallyInside("evec_ArcPartiallyInsideEllipse", arc, ellipseBox, Shape::Ellipse,
                            err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
