// What the feature-space units and the decision rules share: the cell of a pixel in a pair's grid.
#ifndef TAVIRON_CLASSIFY_EFSP_INTERNAL_H
#define TAVIRON_CLASSIFY_EFSP_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "efsp.h"

namespace taviron::efsp {

// The grid cell of the value pair (x, y): column trunc(x xscale - xoffset), row height - 1 -
// trunc(y yscale - yoffset), the scales left out when both are exactly 1. False when the cell lies
// off the grid (or a value is not a number). The pair's numbers are copied, so that a loop over
// pixels keeps them in registers (writes into a grid could otherwise change them).
struct CellRule {
  explicit CellRule(const Efsp_Pair &pair)
      : xscale(pair.xscale), xoffset(pair.xoffset), yscale(pair.yscale), yoffset(pair.yoffset),
        width(pair.width), height(pair.height), rows(pair.height), scaled(!(pair.xscale == 1.0 && pair.yscale == 1.0)) {}
  // The unbounded grid coordinates of (x, y), before truncation.
  void Place(double x, double y, double &gx, double &gy) const {
    gx = scaled ? x * xscale - xoffset : x - xoffset;
    gy = scaled ? y * yscale - yoffset : y - yoffset;
  }
  bool operator()(double x, double y, int32_t &row, int32_t &column) const {
    double gx, gy;
    Place(x, y, gx, gy);
    // trunc(g) lies in 0 .. n - 1 exactly when -1 < g < n; the conversion then truncates toward
    // zero (without a call to trunc, which is not an instruction on every target).
    if (!(gx > -1.0 && gx < width && gy > -1.0 && gy < height)) return false;
    column = static_cast<int32_t>(gx);
    row = rows - 1 - static_cast<int32_t>(gy);
    return true;
  }
  double xscale, xoffset, yscale, yoffset, width, height;
  int32_t rows;
  bool scaled;
};

// The grid place of the value pair (x, y) before the bounds test: column trunc(x xscale -
// xoffset), row height - 1 - trunc(y yscale - yoffset) (NaN for a value that is not a number).
inline void GridPlace(const Efsp_Pair &pair, double x, double y, double &r, double &c) {
  double gx, gy;
  CellRule(pair).Place(x, y, gx, gy);
  c = std::trunc(gx);
  r = pair.height - std::trunc(gy) - 1.0;
}

inline bool CellOf(const Efsp_Pair &pair, double x, double y, int32_t &row, int32_t &column) {
  return CellRule(pair)(x, y, row, column);
}

// A pixel edge of a box coordinate, already whole, held within low..high: a box far off the image
// (beyond the 32-bit range too) gives an edge at the image's side, and one that is not a number
// the value given for it, so that its span is empty.
inline int32_t PixelEdge(double value, int32_t low, int32_t high, int32_t notANumber) {
  if (std::isnan(value)) return notANumber;
  return static_cast<int32_t>(std::clamp(value, double(low), double(high)));
}

// Marks one cell of a mask: 0 takes the value; another mark becomes the conflict value when there
// is one, while a cell already holding the value keeps it.
inline void Mark(uint8_t &cell, int32_t value, int32_t conflict) {
  if (cell == 0)
    cell = static_cast<uint8_t>(value);
  else if (cell != value && conflict != 0)
    cell = static_cast<uint8_t>(conflict);
}

// A stack record of one borrowed matrix, for the calls that take stacks.
struct BorrowedStack {
  explicit BorrowedStack(Egda_BaseData *matrix) : layer(matrix), stack{1, 0, &layer} {}
  BorrowedStack(const BorrowedStack &) = delete;
  BorrowedStack &operator=(const BorrowedStack &) = delete;
  Egda_BaseData *layer;
  Egda_BaseDataStack stack;
};

// The sieve of efsp_SieveData; with cancellable false the meter shows progress but is not asked
// whether to stop (a builder finishing an image after a cancel).
Estr_StringList *Sieve(Egda_BaseDataStack *image, int32_t valueCount, int32_t *classCount, Emet_MeterInfo *meter,
                       bool cancellable, Eerr_ErrorReport **err);

} // namespace taviron::efsp

#endif
