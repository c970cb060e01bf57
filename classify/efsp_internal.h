// What the feature-space units and the decision rules share: the cell of a pixel in a pair's grid.
#ifndef TAVIRON_CLASSIFY_EFSP_INTERNAL_H
#define TAVIRON_CLASSIFY_EFSP_INTERNAL_H

#include <cmath>
#include <cstdint>

#include "efsp.h"

namespace taviron::efsp {

// The grid place of the value pair (x, y) before the bounds test: column trunc(x xscale -
// xoffset), row height - 1 - trunc(y yscale - yoffset), the scales left out when both are exactly
// 1 (NaN for a value that is not a number).
inline void GridPlace(const Efsp_Pair &pair, double x, double y, double &r, double &c) {
  const bool scaled = !(pair.xscale == 1.0 && pair.yscale == 1.0);
  const double gx = scaled ? x * pair.xscale - pair.xoffset : x - pair.xoffset;
  const double gy = scaled ? y * pair.yscale - pair.yoffset : y - pair.yoffset;
  c = std::trunc(gx);
  r = pair.height - std::trunc(gy) - 1.0;
}

// The grid cell of the value pair (x, y) by GridPlace. False when the cell lies off the grid (or
// a value is not a number).
inline bool CellOf(const Efsp_Pair &pair, double x, double y, int32_t &row, int32_t &column) {
  double r, c;
  GridPlace(pair, x, y, r, c);
  if (!(c >= 0.0 && c < pair.width && r >= 0.0 && r < pair.height)) return false;
  row = static_cast<int32_t>(r);
  column = static_cast<int32_t>(c);
  return true;
}

// Marks one cell of a mask: 0 takes the value; another mark becomes the conflict value when there
// is one, while a cell already holding the value keeps it.
inline void Mark(uint8_t &cell, int32_t value, int32_t conflict) {
  if (cell == 0)
    cell = static_cast<uint8_t>(value);
  else if (cell != value && conflict != 0)
    cell = static_cast<uint8_t>(conflict);
}

} // namespace taviron::efsp

#endif
