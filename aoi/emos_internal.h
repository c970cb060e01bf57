// What the units of mosaicking share: map boxes as four values, the rows of the pair matrix and
// the pixel window of a map box in a map-information grid.
#ifndef TAVIRON_AOI_EMOS_INTERNAL_H
#define TAVIRON_AOI_EMOS_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "egda_points.h"
#include "eimg.h"
#include "emos.h"
#include "eprj.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace taviron::emos {

// The records the units hold, freed by their families.
using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;
using Table = lower::Owned<Esta_ContrastTable, esta_ContrastTableDelete>;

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

// A map-information grid: the centre of the upper-left pixel and the cell size.
struct Grid {
  double ulx = 0, uly = 0, cellX = 1, cellY = 1;
  // False for null map information, a cell size that is not positive, or a grid that does not run
  // east and south.
  static bool Of(const Eprj_MapInfo *map, Grid &out);
};
// Whether the grid's columns run east and its rows south (its lower-right centre neither left of
// nor above its upper-left one), as the mosaic's grid does: the images are placed by their
// upper-left centres and copied row by row, so the pixels of any other grid would land mirrored
// and out of place.
bool RunsEastAndSouth(const Eprj_MapInfo *map);

// A pixel window of a grid.
struct Window {
  int32_t column = 0, row = 0, width = 0, height = 0;
};

// The window of a map box in the grid: its corners rounded to the nearest pixel centres, the part
// within the grid's first columns x rows pixels (a layer of that size on it), so that the work
// done for a box is bounded by the layer, not by the box.
Window WindowOf(const Box &box, const Grid &grid, int32_t columns, int32_t rows);
// The largest width and height of the stack's layers.
void LargestSize(const Eimg_LayerStack *stack, int32_t &width, int32_t &height);
// Columns and rows from the output grid's upper-left pixel to the input's (both at the output's
// cell size).
void InputOffset(const Grid &input, const Grid &output, int32_t &columns, int32_t &rows);
// An open stack of at least one layer, every one of them there.
inline bool Usable(const Eimg_LayerStack *stack) {
  return stack && stack->count >= 1 && stack->layers &&
         std::all_of(stack->layers, stack->layers + stack->count, [](const Eimg_Layer *l) { return l != nullptr; });
}
// The input's column or row of the output's column or row `at`, held within the 32-bit range (an
// input far from the output has none of its pixels there: a read at either end lies outside it).
inline int32_t InputPosition(int32_t at, int32_t offset) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{at} - offset, INT32_MIN, INT32_MAX));
}
// Whether an input of width x height cells lies on the output's cells: its pixels are copied cell
// for cell, so its cells must be the output's size to within half a cell over its whole extent.
bool SameCells(const Grid &input, const Grid &output, int32_t width, int32_t height);
// The mosaic's background: the layer's fill value (what reads outside it give) as a double.
double BackgroundValue(Eimg_Layer *layer);
// The layer's no-data value: the first of the values its statistics leave out, in whatever type
// they are held; false when none.
bool NoDataValue(Eimg_Layer *layer, double &value);
// Whether v is the no-data value: equal to it, or not a number when it is not a number.
inline bool IsNoData(double v, double noData) { return v == noData || (std::isnan(noData) && std::isnan(v)); }

// Walks the window in blocks of at most blockWidth x blockHeight, block rows top to bottom,
// each left to right; stops at the first block for which visit returns false. (The steps are
// counted in 64 bits: the step past the last block of a window near 2^31 pixels leaves the 32.)
template <class Visit>
bool ForEachBlock(const Window &window, int32_t blockWidth, int32_t blockHeight, Visit &&visit) {
  for (int64_t row = 0; row < window.height; row += blockHeight)
    for (int64_t column = 0; column < window.width; column += blockWidth)
      if (!visit(Window{static_cast<int32_t>(window.column + column), static_cast<int32_t>(window.row + row),
                        static_cast<int32_t>(std::min<int64_t>(blockWidth, window.width - column)),
                        static_cast<int32_t>(std::min<int64_t>(blockHeight, window.height - row))}))
        return false;
  return true;
}

// A contrast table made ready for a layer once, then applied to every block read from it: the
// layer's bin function (that of its stored histogram) and, for a layer of at most 8 bits, the
// table's value of each whole value it can hold. Inactive (reads left as they are) without a table
// of f64 values or without the layer's bins.
class ContrastLookup {
public:
  ContrastLookup() = default;
  ContrastLookup(Eimg_Layer *layer, const Esta_ContrastTable *table);
  ContrastLookup(const ContrastLookup &) = delete;
  ContrastLookup &operator=(const ContrastLookup &) = delete;
  ContrastLookup(ContrastLookup &&) = default;
  ContrastLookup &operator=(ContrastLookup &&) = default;
  // Every value of the f64 raster but the no-data value (when given) through the table; other
  // rectangles are left as they are.
  void Apply(Egda_BaseData *rect, const double *noData) const;
  // The value Apply gives for one value.
  double At(double v, const double *noData) const;

private:
  static constexpr int32_t kLow = -128, kHigh = 255;
  double Through(double v) const;
  lower::HistogramPtr bins_;
  const double *values_ = nullptr;
  int32_t count_ = 0;
  bool small_ = false;
  double mapped_[kHigh - kLow + 1] = {};
};

// The lookups of the layers of an input (one per layer; inactive without tables or useTables).
std::vector<ContrastLookup> ContrastLookups(Eimg_LayerStack *input, int32_t layers, Esta_ContrastTable **tables,
                                            bool useTables);

// Reads a block of the input (through its contrast lookup, when given) into the whole of rect;
// false with the reporter's report of code 2.
bool ReadBlock(Egda_BaseData *rect, Eimg_Layer *layer, const ContrastLookup *lookup, const double *noData,
               int32_t column, int32_t row, const char *reporter, Eerr_ErrorReport **err);
// Writes the block from the upper left of rect; false with the reporter's report of code 3.
bool WriteBlock(Eimg_Layer *layer, const Window &block, const Egda_BaseData *rect, const char *reporter,
                Eerr_ErrorReport **err);

} // namespace taviron::emos

#endif
