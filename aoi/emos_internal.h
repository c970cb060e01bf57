// What the units of mosaicking share: map boxes as four values, the rows of the pair matrix and
// the pixel window of a map box in a map-information grid.
#ifndef TAVIRON_AOI_EMOS_INTERNAL_H
#define TAVIRON_AOI_EMOS_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "egda_points.h"
#include "emos.h"
#include "internal.h"

namespace taviron::emos {

// A map box as its four values: (x1, y1) the first corner, (x2, y2) the second.
struct Box {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;

  // The values of a box; false for a null box or one that is not a 2 x 2 f64 matrix.
  static bool Read(const Evec_Bbox *box, Box &out) {
    lower::PointView view;
    if (!box || !lower::ViewPoints(box, view, 2, 2) || view.n < 2) return false;
    out = {view.X(0), view.Y(0), view.X(1), view.Y(1)};
    return true;
  }
  // Writes the values into a box the caller made (a 2 x 2 f64 matrix).
  void WriteTo(Evec_Bbox *box) const {
    const lower::PointView view(*box);
    view.Set(0, x1, y1);
    view.Set(1, x2, y2);
  }
  double Width() const { return x2 - x1; }
  double Height() const { return y2 - y1; }
};

// The overlap of two boxes; false when they do not overlap (touching boxes do not).
inline bool Overlap(const Box &a, const Box &b, Box &out) {
  out = {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
  return out.x1 < out.x2 && out.y1 < out.y2;
}

// Element (row, column) of the s32 pair matrix (a raster: row by row).
inline int32_t PairAt(const Egda_BaseData *pairs, int32_t row, int32_t column) {
  int32_t v;
  std::memcpy(&v, pairs->origin + static_cast<std::ptrdiff_t>(row) * pairs->pitch + column * 4, sizeof v);
  return v;
}
inline void SetPair(Egda_BaseData *pairs, int32_t row, int32_t first, int32_t second, int32_t direction) {
  const int32_t values[3] = {first, second, direction};
  std::memcpy(pairs->origin + static_cast<std::ptrdiff_t>(row) * pairs->pitch, values, sizeof values);
}
// True for an s32 matrix of three columns whose rows can be read as pairs.
inline bool IsPairMatrix(const Egda_BaseData *pairs) {
  return pairs && pairs->pixelType == EGDA_TYPE_S32 && pairs->columns == 3 && pairs->rows >= 0 &&
         (pairs->objectType == EGDA_RASTER || pairs->objectType == EGDA_SCALAR) && pairs->origin &&
         pairs->pitch >= 12;
}

// Nearest integer, halves away from zero, held within the 32-bit range.
inline int32_t Nint(double v) {
  if (!(v == v)) return 0;
  v = std::round(v);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

} // namespace taviron::emos

#endif
