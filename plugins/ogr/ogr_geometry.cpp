// OGR geometries to points matrices and coordinate blocks, and back.
#include "ogr_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "egda_points.h"
#include "evec_layer.h"

namespace taviron::ogr {

namespace {

} // namespace

void Fail(Eerr_ErrorReport **err, Eerr_ErrorReport *inner, const char *reporter, int32_t code, const char *message) {
  if (!err) {
    eerr_DeleteErrorReportEx(&inner);
    return;
  }
  if (*err) {
    Eerr_ErrorReport *tail = inner;
    while (tail && tail->next) tail = tail->next;
    if (tail) tail->next = *err; else inner = *err;
  }
  *err = eerr_CreateErrorReport(reporter, code, EERR_FATAL, inner, "%s", message);
}

namespace {

// The largest part handed over: a points matrix is limited to int32 columns of 16 bytes.
constexpr int kMaxVertices = 1 << 26;

bool ReadPoints(OGRGeometryH line, int32_t minimum, Part &part, std::string &why) {
  const int n = OGR_G_GetPointCount(line);
  if (n < minimum) {
    why = minimum >= 4 ? "a ring has fewer than 4 vertices" : "a line has fewer than 2 vertices";
    return false;
  }
  if (n > kMaxVertices) {
    why = "a part has too many vertices";
    return false;
  }
  part.xy.resize(static_cast<std::size_t>(n) * 2);
  OGR_G_GetPoints(line, part.xy.data(), 2 * sizeof(double), part.xy.data() + 1, 2 * sizeof(double), nullptr, 0);
  for (double v : part.xy)
    if (!std::isfinite(v)) {
      why = "a coordinate is not finite";
      return false;
    }
  return true;
}

// Twice the area of a ring by the shoelace sum: above 0 when it runs counter-clockwise. The sum
// is taken in offsets from the first vertex: products of the coordinates themselves are as large
// as the ring is far from the origin, and their rounding would swamp the area of a small ring far
// out (a ring of a metre at 1e8 could come out of either sign, or none).
double TwiceSignedArea(const Part &ring) {
  if (ring.Count() < 1) return 0.0;
  const double x0 = ring.xy[0], y0 = ring.xy[1];
  double sum = 0.0;
  for (int32_t j = 0; j + 1 < ring.Count(); ++j)
    sum += (ring.xy[2 * j] - x0) * (ring.xy[2 * j + 3] - y0) - (ring.xy[2 * j + 2] - x0) * (ring.xy[2 * j + 1] - y0);
  return sum;
}

// Turns a ring to run clockwise (an outer ring) or counter-clockwise (a hole), the layer's
// convention, whatever direction the file gave it.
void Orient(Part &ring, bool outer) {
  const double sum = TwiceSignedArea(ring);
  if (sum == 0.0 || (sum < 0.0) == outer) return; // no area, no direction; or already right
  for (int32_t a = 0, b = ring.Count() - 1; a < b; ++a, --b) {
    std::swap(ring.xy[2 * a], ring.xy[2 * b]);
    std::swap(ring.xy[2 * a + 1], ring.xy[2 * b + 1]);
  }
}

bool AddSingle(OGRGeometryH g, int32_t layerType, int32_t polygon, std::vector<Part> &parts, std::string &why) {
  const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(g));
  if (OGR_G_IsEmpty(g)) return true; // an empty member adds nothing
  if (layerType == EVEC_LAYER_POINT && type == wkbPoint) {
    Part part;
    if (!ReadPoints(g, 1, part, why)) return false;
    parts.push_back(std::move(part));
    return true;
  }
  if (layerType == EVEC_LAYER_ARC && type == wkbLineString) {
    Part part;
    if (!ReadPoints(g, 2, part, why)) return false;
    parts.push_back(std::move(part));
    return true;
  }
  if (layerType == EVEC_LAYER_POLYGON && type == wkbPolygon) {
    const int rings = OGR_G_GetGeometryCount(g);
    for (int r = 0; r < rings; ++r) {
      Part part;
      part.polygon = polygon;
      if (!ReadPoints(OGR_G_GetGeometryRef(g, r), 4, part, why)) return false;
      Orient(part, r == 0);
      parts.push_back(std::move(part));
    }
    return true;
  }
  why = "the geometry is not of the layer's kind";
  return false;
}

} // namespace

int32_t LayerTypeOf(OGRwkbGeometryType type) {
  switch (wkbFlatten(type)) {
  case wkbPoint:
  case wkbMultiPoint:
    return EVEC_LAYER_POINT;
  case wkbLineString:
  case wkbMultiLineString:
    return EVEC_LAYER_ARC;
  case wkbPolygon:
  case wkbMultiPolygon:
    return EVEC_LAYER_POLYGON;
  default:
    return 0;
  }
}

bool PartsOf(OGRGeometryH geometry, int32_t layerType, std::vector<Part> &parts, std::string &why) {
  parts.clear();
  if (!geometry) {
    why = "the feature has no geometry";
    return false;
  }
  const OGRwkbGeometryType type = wkbFlatten(OGR_G_GetGeometryType(geometry));
  const bool collection = type == wkbMultiPoint || type == wkbMultiLineString || type == wkbMultiPolygon ||
                          type == wkbGeometryCollection;
  if (collection && (type == wkbGeometryCollection || LayerTypeOf(type) == layerType)) {
    const int count = OGR_G_GetGeometryCount(geometry);
    for (int i = 0; i < count; ++i) {
      OGRGeometryH member = OGR_G_GetGeometryRef(geometry, i);
      const OGRwkbGeometryType memberType = wkbFlatten(OGR_G_GetGeometryType(member));
      if (memberType == wkbMultiPoint || memberType == wkbMultiLineString || memberType == wkbMultiPolygon ||
          memberType == wkbGeometryCollection) {
        why = "the geometry is a nested collection";
        return false;
      }
      if (!AddSingle(member, layerType, i, parts, why)) return false;
    }
  } else if (!AddSingle(geometry, layerType, 0, parts, why)) {
    return false;
  }
  if (parts.empty()) {
    why = "the geometry is empty";
    return false;
  }
  return true;
}

int32_t ToMatrix(const Part &part, Egda_BaseData *points, const char *reporter, Eerr_ErrorReport **err) {
  lower::PointView view;
  if (!lower::ViewPoints(points, view, 2)) {
    Fail(err, nullptr, reporter, 10, "Invalid points matrix");
    return -1;
  }
  Eerr_ErrorReport *inner = nullptr;
  if (points->columns != part.Count() && !evec_MatrixReallocate(points, points->rows, part.Count(), &inner)) {
    Fail(err, inner, reporter, 11, "Unable to size the points matrix");
    return -1;
  }
  if (!lower::ViewPoints(points, view, 2)) {
    Fail(err, nullptr, reporter, 10, "Invalid points matrix");
    return -1;
  }
  for (int32_t j = 0; j < part.Count(); ++j) view.Set(j, part.xy[2 * j], part.xy[2 * j + 1]);
  return part.Count();
}

Egda_BaseData *NewMatrix(const Part &part, const char *reporter, Eerr_ErrorReport **err) {
  Eerr_ErrorReport *inner = nullptr;
  Egda_BaseData *points = evec_MatrixCreate(2, part.Count(), &inner);
  if (!points) {
    Fail(err, inner, reporter, 12, "Unable to allocate a points matrix");
    return nullptr;
  }
  if (ToMatrix(part, points, reporter, err) < 0) {
    evec_MatrixDelete(points, nullptr);
    return nullptr;
  }
  return points;
}

Efga_CoordinateBlock *ToBlock(const std::vector<Part> &parts, const char *reporter, Eerr_ErrorReport **err) {
  Eerr_ErrorReport *inner = nullptr;
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(static_cast<int32_t>(parts.size()), &inner);
  if (!block) {
    Fail(err, inner, reporter, 13, "Unable to allocate a coordinate block");
    return nullptr;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    block->parts[i] = NewMatrix(parts[i], reporter, err);
    if (!block->parts[i]) {
      evec_CoordBlockDelete(block, nullptr);
      return nullptr;
    }
  }
  return block;
}

namespace {

bool Finite(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

OGRGeometryH LineOf(const Egda_BaseData *points, int32_t count, int32_t minimum, OGRwkbGeometryType type,
                    std::string &why) {
  lower::PointView view;
  if (!lower::ViewPoints(points, view, 2)) {
    why = "invalid points matrix";
    return nullptr;
  }
  // A negative count takes every point; more points than the matrix holds would be a short write.
  if (count > view.n) {
    why = "the count " + std::to_string(count) + " is beyond the matrix's " + std::to_string(view.n) + " points";
    return nullptr;
  }
  if (count < 0) count = view.n;
  if (count < minimum) {
    why = minimum >= 4 ? "a ring has fewer than 4 vertices" : "a line has fewer than 2 vertices";
    return nullptr;
  }
  OGRGeometryH line = OGR_G_CreateGeometry(type);
  for (int32_t j = 0; j < count; ++j) {
    if (!Finite(view.X(j), view.Y(j))) {
      OGR_G_DestroyGeometry(line);
      why = "a coordinate is not finite";
      return nullptr;
    }
    OGR_G_AddPoint_2D(line, view.X(j), view.Y(j));
  }
  return line;
}

} // namespace

OGRGeometryH PointFromMatrix(const Egda_BaseData *points, std::string &why) {
  lower::PointView view;
  if (!lower::ViewPoints(points, view, 2) || view.n < 1) {
    why = "invalid points matrix";
    return nullptr;
  }
  if (!Finite(view.X(0), view.Y(0))) {
    why = "a coordinate is not finite";
    return nullptr;
  }
  OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
  OGR_G_SetPoint_2D(point, 0, view.X(0), view.Y(0));
  return point;
}

OGRGeometryH LineFromMatrix(const Egda_BaseData *points, int32_t count, std::string &why) {
  return LineOf(points, count, 2, wkbLineString, why);
}

namespace {

// Whether a place lies inside a ring (by the crossings of a ray to the right).
bool InsideRing(OGRGeometryH ring, double x, double y) {
  bool inside = false;
  const int n = OGR_G_GetPointCount(ring);
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const double xi = OGR_G_GetX(ring, i), yi = OGR_G_GetY(ring, i), xj = OGR_G_GetX(ring, j), yj = OGR_G_GetY(ring, j);
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Whether a place lies inside a polygon: inside its outer ring and inside none of its holes (an
// island in a lake lies outside the polygon of the lake).
bool InsidePolygon(OGRGeometryH polygon, double x, double y) {
  if (!InsideRing(OGR_G_GetGeometryRef(polygon, 0), x, y)) return false;
  for (int h = 1, rings = OGR_G_GetGeometryCount(polygon); h < rings; ++h)
    if (InsideRing(OGR_G_GetGeometryRef(polygon, h), x, y)) return false;
  return true;
}

// Whether a place lies on an edge of the ring (within a distance from the edge's line of a
// millionth of a millionth of the coordinates' size).
bool OnRingEdge(OGRGeometryH ring, double x, double y) {
  const int n = OGR_G_GetPointCount(ring);
  for (int i = 0, j = n - 1; i < n; j = i++) {
    const double xi = OGR_G_GetX(ring, i), yi = OGR_G_GetY(ring, i), xj = OGR_G_GetX(ring, j), yj = OGR_G_GetY(ring, j);
    if (x < std::min(xi, xj) || x > std::max(xi, xj) || y < std::min(yi, yj) || y > std::max(yi, yj)) continue;
    const double dx = xj - xi, dy = yj - yi;
    const double size = std::max({std::fabs(xi), std::fabs(yi), std::fabs(xj), std::fabs(yj), 1.0});
    if (std::fabs(dx * (y - yi) - dy * (x - xi)) <= 1e-12 * size * std::hypot(dx, dy)) return true;
  }
  return false;
}

bool OnPolygonEdge(OGRGeometryH polygon, double x, double y) {
  for (int r = 0, rings = OGR_G_GetGeometryCount(polygon); r < rings; ++r)
    if (OnRingEdge(OGR_G_GetGeometryRef(polygon, r), x, y)) return true;
  return false;
}

// Whether a ring lies inside a polygon. A ring may touch the polygon's rings at a vertex or along
// an edge, so only its places off the polygon's edges are asked: up to kSamples of its vertices
// spread along it, else (every vertex on an edge) the midpoints of its edges until one answers.
// It is inside when more of them lie inside than outside; a ring along the polygon's edges
// throughout is not.
bool RingInsidePolygon(OGRGeometryH polygon, OGRGeometryH ring) {
  constexpr int kSamples = 15;
  const int n = OGR_G_GetPointCount(ring);
  int inside = 0, outside = 0;
  const auto ask = [&](double x, double y) {
    if (!OnPolygonEdge(polygon, x, y)) ++(InsidePolygon(polygon, x, y) ? inside : outside);
  };
  const int step = std::max(1, n / kSamples);
  for (int i = 0; i < n && inside + outside < kSamples; i += step) ask(OGR_G_GetX(ring, i), OGR_G_GetY(ring, i));
  for (int i = 0; i + 1 < n && inside + outside == 0; ++i)
    ask((OGR_G_GetX(ring, i) + OGR_G_GetX(ring, i + 1)) / 2, (OGR_G_GetY(ring, i) + OGR_G_GetY(ring, i + 1)) / 2);
  return inside > outside;
}

} // namespace

OGRGeometryH PolygonFromBlock(const Efga_CoordinateBlock *rings, std::string &why) {
  if (!rings || rings->count < 1 || !rings->parts) {
    why = "no rings";
    return nullptr;
  }
  std::vector<OGRGeometryH> polygons;
  const auto fail = [&] {
    for (OGRGeometryH polygon : polygons) OGR_G_DestroyGeometry(polygon);
    return nullptr;
  };
  for (int32_t r = 0; r < rings->count; ++r) {
    OGRGeometryH ring = LineOf(rings->parts[r], -1, 4, wkbLinearRing, why);
    if (!ring) return fail();
    // A ring runs back to its first vertex whether or not the block repeats it (as the geometry's
    // polygons do); the file's rings repeat it, as the formats ask.
    const int last = OGR_G_GetPointCount(ring) - 1;
    if (OGR_G_GetX(ring, 0) != OGR_G_GetX(ring, last) || OGR_G_GetY(ring, 0) != OGR_G_GetY(ring, last))
      OGR_G_AddPoint_2D(ring, OGR_G_GetX(ring, 0), OGR_G_GetY(ring, 0));
    const bool hole = !polygons.empty() && RingInsidePolygon(polygons.back(), ring);
    if (!hole) polygons.push_back(OGR_G_CreateGeometry(wkbPolygon));
    OGR_G_AddGeometryDirectly(polygons.back(), ring);
  }
  if (polygons.size() == 1) return polygons.front();
  OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiPolygon);
  for (OGRGeometryH polygon : polygons) OGR_G_AddGeometryDirectly(multi, polygon);
  return multi;
}

OGRGeometryH LinesFromBlock(const Efga_CoordinateBlock *parts, std::string &why) {
  if (!parts || parts->count < 1 || !parts->parts) {
    why = "no parts";
    return nullptr;
  }
  if (parts->count == 1) return LineOf(parts->parts[0], -1, 2, wkbLineString, why);
  OGRGeometryH multi = OGR_G_CreateGeometry(wkbMultiLineString);
  for (int32_t i = 0; i < parts->count; ++i) {
    OGRGeometryH line = LineOf(parts->parts[i], -1, 2, wkbLineString, why);
    if (!line) {
      OGR_G_DestroyGeometry(multi);
      return nullptr;
    }
    OGR_G_AddGeometryDirectly(multi, line);
  }
  return multi;
}

} // namespace taviron::ogr
