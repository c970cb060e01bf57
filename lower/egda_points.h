// The points of a coordinate matrix: an f64 matrix whose column j is point j (row 0 its x, row 1
// its y, further rows further values), in either storage order.
//
//   lower::PointView points;
//   if (!lower::ViewPoints(matrix, points)) return Fail();    // checked: f64, steps in range
//   for (int32_t j = 0; j < points.n; ++j) Use(points.X(j), points.Y(j));
//   lower::PointView trusted(*matrix);                        // a matrix the caller has checked
//
// Values are read and written through memcpy: a caller's matrix need not be aligned.
#ifndef TAVIRON_EGDA_POINTS_H
#define TAVIRON_EGDA_POINTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "egda.h"
#include "egda_pixel.h"

namespace taviron::lower {

struct PointView {
  uint8_t *origin = nullptr;
  std::ptrdiff_t column = 0; // bytes from point to point
  std::ptrdiff_t row = 0;    // bytes from one value of a point to the next (x to y)
  int32_t rows = 0;          // values of a point
  int32_t n = 0;             // points

  PointView() = default;
  // Points held as x0, y0, x1, y1, ...
  PointView(const double *values, int32_t count)
      : origin(reinterpret_cast<uint8_t *>(const_cast<double *>(values))), column(2 * sizeof(double)),
        row(sizeof(double)), rows(2), n(count) {}
  // A matrix taken as it is: column-major (table, matrix) or row-major (scalar, raster).
  explicit PointView(const Egda_BaseData &m) : origin(m.origin), rows(m.rows), n(m.columns) {
    const bool columnMajor = m.objectType == EGDA_TABLE || m.objectType == EGDA_MATRIX;
    column = columnMajor ? m.pitch : m.elementSize;
    row = columnMajor ? m.elementSize : m.pitch;
  }

  double At(int32_t r, int32_t j) const {
    double v;
    std::memcpy(&v, Address(r, j), sizeof v);
    return v;
  }
  void SetAt(int32_t r, int32_t j, double v) const { std::memcpy(Address(r, j), &v, sizeof v); }
  double X(int32_t j) const { return At(0, j); }
  double Y(int32_t j) const { return At(1, j); }
  void Set(int32_t j, double x, double y) const {
    SetAt(0, j, x);
    SetAt(1, j, y);
  }

private:
  uint8_t *Address(int32_t r, int32_t j) const { return origin + j * column + r * row; }
};

// Views an f64 matrix of minRows to maxRows rows whose steps reach every element within its
// pitch; false for anything else (the view is then unspecified). A matrix of no columns needs no
// values (its view has no origin).
inline bool ViewPoints(const Egda_BaseData *m, PointView &view, int32_t minRows = 2,
                       int32_t maxRows = std::numeric_limits<int32_t>::max()) {
  if (!m || m->pixelType != EGDA_TYPE_F64 || m->elementSize != 8 || m->columns < 0) return false;
  // The values and points held from the origin, which may lie inside a border.
  int64_t rows = m->rows, columns = m->columns;
  if (m->origin && !HeldFromOrigin(*m, rows, columns)) return false;
  if (rows < minRows || rows > maxRows || columns < 0) return false;
  view = PointView{};
  view.rows = static_cast<int32_t>(rows);
  view.n = static_cast<int32_t>(columns);
  if (columns == 0) return true;
  if (!m->origin) return false;
  view.origin = m->origin;
  if (m->objectType == EGDA_MATRIX || m->objectType == EGDA_TABLE) {
    if (static_cast<int64_t>(m->pitch) < static_cast<int64_t>(m->rows) * 8) return false;
    view.column = m->pitch;
    view.row = 8;
  } else if (m->objectType == EGDA_SCALAR || m->objectType == EGDA_RASTER) {
    if (static_cast<int64_t>(m->pitch) < static_cast<int64_t>(m->columns) * 8) return false;
    view.column = 8;
    view.row = m->pitch;
  } else {
    return false;
  }
  return true;
}

} // namespace taviron::lower

#endif
