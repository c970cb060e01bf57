// Feature-space block functions: the pixels of an image block carried into the cells of a pair's
// grid (counted, marked, or given their class), and the way back from a feature-space mask.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "edsc.h"
#include "efsp.h"
#include "efsp_internal.h"
#include "egda_pixel.h"
#include "internal.h"
#include "owned_records.h"

namespace lower = taviron::lower;
using taviron::efsp::CellRule;

namespace {

// The largest grid counted through a table of its own (4 MiB of counts).
constexpr int64_t kTableCells = int64_t{1} << 20;

bool IsGrid(const Egda_BaseData *grid, const Efsp_Pair &pair, int32_t pixelType) {
  return grid && grid->pixelType == pixelType && grid->rows >= pair.height && grid->columns >= pair.width;
}

// The two bands of the block, checked: both f64, or (where `bytes`) both u8, and at least the first
// band's size.
bool Bands(const Egda_BaseDataStack *block, int32_t xband, int32_t yband, const Egda_BaseData *&x,
           const Egda_BaseData *&y, bool bytes = true) {
  if (!block || block->count < 1 || xband < 0 || yband < 0 || xband >= block->count || yband >= block->count)
    return false;
  x = block->layers[xband];
  y = block->layers[yband];
  const Egda_BaseData *first = block->layers[0];
  if (!first || !x || !y || x->pixelType != y->pixelType) return false;
  if (x->pixelType != EGDA_TYPE_F64 && !(bytes && x->pixelType == EGDA_TYPE_U8)) return false;
  return x->rows >= first->rows && x->columns >= first->columns && y->rows >= first->rows &&
         y->columns >= first->columns;
}

bool AreBytes(const Egda_BaseData &x) { return x.pixelType == EGDA_TYPE_U8; }

// The walks read a band row by row: a band held column by column (a table or a coordinate matrix)
// is walked through a row-by-row copy of the block's extent, which `held` keeps for the call.
void RowByRow(const Egda_BaseData *&band, const Egda_BaseData &extent, lower::MatrixPtr &held) {
  if (!lower::IsColumnMajor(*band)) return;
  held.reset(
      egda_BaseDataCreate(extent.rows, extent.columns, band->pixelType, EGDA_RASTER, nullptr, nullptr));
  if (!held) throw std::bad_alloc();
  for (int32_t r = 0; r < extent.rows; ++r)
    for (int32_t c = 0; c < extent.columns; ++c)
      std::memcpy(lower::ElementAddress(*held, r, c), lower::ElementAddress(*band, r, c),
                  std::size_t(band->elementSize));
  band = held.get();
}

// The checked x and y bands of a block (Bands), each row by row (RowByRow).
struct BandPair {
  const Egda_BaseData *x = nullptr, *y = nullptr;
  lower::MatrixPtr xCopy, yCopy;
  bool Take(const Egda_BaseDataStack *block, int32_t xband, int32_t yband, bool bytes = true) {
    if (!Bands(block, xband, yband, x, y, bytes)) return false;
    RowByRow(x, *block->layers[0], xCopy);
    RowByRow(y, *block->layers[0], yCopy);
    return true;
  }
};

// The cells of byte values: per value, its column on x and its row on y by the cell rule's own
// arithmetic on the value as a double (-1: off the grid), so that a byte pixel takes the cell of
// the same pixel held as f64.
struct ByteCells {
  explicit ByteCells(const CellRule &cellOf) {
    for (int32_t v = 0; v < 256; ++v) {
      double gx, gy;
      cellOf.Place(v, v, gx, gy);
      column[v] = gx > -1.0 && gx < cellOf.width ? static_cast<int32_t>(gx) : -1;
      row[v] = gy > -1.0 && gy < cellOf.height ? cellOf.rows - 1 - static_cast<int32_t>(gy) : -1;
    }
  }
  bool operator()(uint8_t x, uint8_t y, int32_t &r, int32_t &c) const {
    r = row[y];
    c = column[x];
    return r >= 0 && c >= 0;
  }
  int32_t column[256], row[256];
};

// Calls cell(r, c, row, column) for every pixel of the block's extent that has a cell (skipping
// background pixels unless asked to keep them).
template <class Cell>
void ForEachCell(const Efsp_Pair &pair, const Egda_BaseData &first, const Egda_BaseData &x,
                 const Egda_BaseData &y, bool keepBackground, Cell cell) {
  const CellRule cellOf(pair);
  const int32_t rows = first.rows, columns = first.columns;
  const auto walk = [&](auto value, const auto &cellRule) {
    using T = decltype(value);
    for (int32_t r = 0; r < rows; ++r) {
      const auto *xs = reinterpret_cast<const T *>(lower::ElementAddress(x, r, 0));
      const auto *ys = reinterpret_cast<const T *>(lower::ElementAddress(y, r, 0));
      for (int32_t c = 0; c < columns; ++c) {
        if (!keepBackground && xs[c] == 0 && ys[c] == 0) continue;
        int32_t row, column;
        if (cellRule(xs[c], ys[c], row, column)) cell(r, c, row, column);
      }
    }
  };
  if (AreBytes(x))
    walk(uint8_t{}, ByteCells(cellOf));
  else
    walk(double{}, cellOf);
}

// Counts the pixels of the block's extent into a table of the grid's cells held by the call, then
// adds the table to the grid: the pixel loop keeps neither the cell's limit nor the running
// maximum, which the addition settles per cell with the pixel-by-pixel rule's result (a cell stops
// at INT32_MAX; the running maximum is the largest count reached, as no count ever falls).
//
// The pixels are taken four at a time in vectors where the processor has AVX2: the grid place,
// the bounds and the background test of the cell rule in vectors (the same operations, without
// fused multiply-adds), then one increment per pixel; a pixel without a cell adds to a spare
// cell past the table's end.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
typedef int64_t QuadMask __attribute__((vector_size(4 * sizeof(int64_t))));
typedef int32_t QuadIndex __attribute__((vector_size(4 * sizeof(int32_t))));

// Counts columns [from, to) of a row pixel by pixel.
inline void CountPixels(const CellRule &cellOf, const double *xs, const double *ys, int32_t from, int32_t to,
                        int32_t width, uint32_t *cells) {
  for (int32_t c = from; c < to; ++c) {
    if (xs[c] == 0.0 && ys[c] == 0.0) continue;
    int32_t row, column;
    if (cellOf(xs[c], ys[c], row, column)) ++cells[static_cast<std::ptrdiff_t>(row) * width + column];
  }
}

template <bool kScaled>
[[gnu::target("avx2")]] void CountRowsWide(const CellRule &cellOf, const Egda_BaseData &first, const Egda_BaseData &x,
                                           const Egda_BaseData &y, int32_t width, uint32_t *cells) {
  const Quad xscale = Quad{} + cellOf.xscale, xoffset = Quad{} + cellOf.xoffset;
  const Quad yscale = Quad{} + cellOf.yscale, yoffset = Quad{} + cellOf.yoffset;
  const Quad below = Quad{} - 1.0, columns = Quad{} + cellOf.width, rows = Quad{} + cellOf.height;
  const int32_t spare = width * cellOf.rows, top = cellOf.rows - 1;
  const int32_t quads = first.columns / 4 * 4;
  for (int32_t r = 0; r < first.rows; ++r) {
    const auto *xs = reinterpret_cast<const double *>(lower::ElementAddress(x, r, 0));
    const auto *ys = reinterpret_cast<const double *>(lower::ElementAddress(y, r, 0));
    for (int32_t c = 0; c < quads; c += 4) {
      Quad vx, vy;
      std::memcpy(&vx, xs + c, sizeof(Quad));
      std::memcpy(&vy, ys + c, sizeof(Quad));
      Quad gx, gy;
      if constexpr (kScaled) {
        gx = vx * xscale - xoffset;
        gy = vy * yscale - yoffset;
      } else {
        gx = vx - xoffset;
        gy = vy - yoffset;
      }
      const QuadMask background = (vx == 0.0) & (vy == 0.0);
      const QuadMask inside = (gx > below) & (gx < columns) & (gy > below) & (gy < rows) & ~background;
      // Lanes outside the grid may convert to anything: they take the spare cell.
      const QuadIndex column = __builtin_convertvector(inside ? gx : Quad{}, QuadIndex);
      const QuadIndex row = __builtin_convertvector(inside ? gy : Quad{}, QuadIndex);
      const QuadIndex taken = __builtin_convertvector(inside, QuadIndex);
      const QuadIndex cell = (((top - row) * width + column) & taken) | (spare & ~taken);
      ++cells[cell[0]];
      ++cells[cell[1]];
      ++cells[cell[2]];
      ++cells[cell[3]];
    }
    CountPixels(cellOf, xs, ys, quads, first.columns, width, cells);
  }
}

bool Wide() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

void CountThroughTable(const Efsp_Pair &pair, const Egda_BaseData &first, const Egda_BaseData &x,
                       const Egda_BaseData &y, const Egda_BaseData &grid, std::vector<uint32_t> &table,
                       int32_t &largest) {
  const CellRule cellOf(pair);
  const int32_t width = pair.width, height = pair.height;
  // One spare cell past the grid's for the pixels of the vector loop that have none.
  table.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) + 1, 0);
  uint32_t *cells = table.data();
  if (Wide() && cellOf.scaled) {
    CountRowsWide<true>(cellOf, first, x, y, width, cells);
  } else if (Wide()) {
    CountRowsWide<false>(cellOf, first, x, y, width, cells);
  } else {
    for (int32_t r = 0; r < first.rows; ++r)
      CountPixels(cellOf, reinterpret_cast<const double *>(lower::ElementAddress(x, r, 0)),
                  reinterpret_cast<const double *>(lower::ElementAddress(y, r, 0)), 0, first.columns, width, cells);
  }
  int32_t most = largest;
  for (int32_t row = 0; row < height; ++row) {
    const uint32_t *added = cells + static_cast<std::ptrdiff_t>(row) * width;
    auto *counts = reinterpret_cast<int32_t *>(lower::ElementAddress(grid, row, 0));
    for (int32_t column = 0; column < width; ++column) {
      if (added[column] == 0) continue;
      const int64_t v = std::min<int64_t>(int64_t{counts[column]} + added[column], INT32_MAX);
      counts[column] = static_cast<int32_t>(v);
      most = std::max(most, counts[column]);
    }
  }
  largest = most;
}

// The table pays when the block has at least as many pixels as the grid has cells, and the grid is
// stored row by row; a count of the table cannot wrap (fewer than 2^32 pixels).
bool TablePays(const Egda_BaseData &grid, const Efsp_Pair &pair, const Egda_BaseData &first) {
  const int64_t cells = int64_t{pair.width} * pair.height, pixels = int64_t{first.rows} * first.columns;
  return !lower::IsColumnMajor(grid) && grid.elementSize == static_cast<int32_t>(sizeof(int32_t)) && cells > 0 &&
         cells <= kTableCells && pixels >= cells && pixels < (int64_t{1} << 32);
}

// Byte bands are counted by value pair first (a table of 256 x 256 counts, which the pixel loop
// fills with nothing but increments), then each pair's count goes to its cell with the
// pixel-by-pixel rule's result, as in the table above. Worth it once the block has as many pixels
// as the pair table has entries; a count of the table cannot wrap (fewer than 2^32 pixels).
constexpr int64_t kBytePairs = int64_t{1} << 16;

bool PairTablePays(const Egda_BaseData &first) {
  const int64_t pixels = int64_t{first.rows} * first.columns;
  return pixels >= kBytePairs && pixels < (int64_t{1} << 32);
}

void CountBytePairs(const ByteCells &cells, const Egda_BaseData &first, const Egda_BaseData &x,
                    const Egda_BaseData &y, const Egda_BaseData &grid, int32_t &largest) {
  std::vector<uint32_t> pairs(static_cast<std::size_t>(kBytePairs), 0);
  uint32_t *byPair = pairs.data();
  const int32_t columns = first.columns;
  for (int32_t r = 0; r < first.rows; ++r) {
    const uint8_t *xs = lower::ElementAddress(x, r, 0), *ys = lower::ElementAddress(y, r, 0);
    for (int32_t c = 0; c < columns; ++c) ++byPair[static_cast<std::size_t>(ys[c]) << 8 | xs[c]];
  }
  byPair[0] = 0; // background: x and y both 0
  int32_t most = largest;
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t row = cells.row[v];
    if (row < 0) continue;
    const uint32_t *added = byPair + (static_cast<std::size_t>(v) << 8);
    for (int32_t u = 0; u < 256; ++u) {
      const int32_t column = cells.column[u];
      if (added[u] == 0 || column < 0) continue;
      int32_t &count = lower::At<int32_t>(grid, row, column);
      count = static_cast<int32_t>(std::min<int64_t>(int64_t{count} + added[u], INT32_MAX));
      most = std::max(most, count);
    }
  }
  largest = most;
}

} // namespace

extern "C" {

int32_t efsp_BlockConvertImageToCounts(const Efsp_Pair *pair, const Egda_BaseDataStack *block,
                                       Egda_BaseData *counts, int32_t *maximum, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  BandPair bands;
  if (!pair || !maximum || !IsGrid(counts, *pair, EGDA_TYPE_S32) || !bands.Take(block, 0, 1)) {
    lower::Report(err, __func__, 1, "Invalid arguments");
    return -1;
  }
  const Egda_BaseData *x = bands.x, *y = bands.y;
  // The running maximum and the grid's record stay in locals while the pixels are counted (a
  // count written could otherwise change them).
  int32_t largest = *maximum;
  const Egda_BaseData grid = *counts;
  if (AreBytes(*x) && PairTablePays(*block->layers[0])) {
    CountBytePairs(ByteCells(CellRule(*pair)), *block->layers[0], *x, *y, grid, largest);
    *maximum = largest;
    return 0;
  }
  if (!AreBytes(*x) && TablePays(grid, *pair, *block->layers[0])) {
    std::vector<uint32_t> table;
    CountThroughTable(*pair, *block->layers[0], *x, *y, grid, table, largest);
    *maximum = largest;
    return 0;
  }
  ForEachCell(*pair, *block->layers[0], *x, *y, false, [&](int32_t, int32_t, int32_t row, int32_t column) {
    int32_t &n = lower::At<int32_t>(grid, row, column);
    if (n < INT32_MAX) ++n;
    if (n >= largest) largest = n;
  });
  *maximum = largest;
  return 0;
}
TAVIRON_GUARD(err, -1)

int32_t efsp_BlockConvertImageToMask(const Efsp_Pair *pair, const Egda_BaseDataStack *block,
                                     Egda_BaseData *marks, int32_t value, int32_t conflict,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  BandPair bands;
  if (!pair || !IsGrid(marks, *pair, EGDA_TYPE_U8) || !bands.Take(block, 0, 1)) {
    lower::Report(err, __func__, 1, "Invalid arguments");
    return -1;
  }
  const Egda_BaseData *x = bands.x, *y = bands.y;
  // A cell is a byte: a mark it cannot hold would be stored as another.
  if (value < 0 || value > 255 || conflict < 0 || conflict > 255) {
    lower::Report(err, __func__, 2, "The value %d or the conflict value %d does not fit a mask cell (0 to 255)",
                  value, conflict);
    return -1;
  }
  ForEachCell(*pair, *block->layers[0], *x, *y, false, [&](int32_t, int32_t, int32_t row, int32_t column) {
    taviron::efsp::Mark(lower::At<uint8_t>(*marks, row, column), value, conflict);
  });
  return 0;
}
TAVIRON_GUARD(err, -1)

int32_t efsp_BlockConvertThematic(const Efsp_Pair *pair, const Egda_BaseDataStack *block,
                                  const Egda_BaseData *thematic, Egda_BaseData *classes,
                                  const Esta_Histogram *histogram, int32_t rule, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  BandPair bands;
  if (!pair || !IsGrid(classes, *pair, EGDA_TYPE_F64) || !bands.Take(block, 0, 1, false) || !thematic ||
      thematic->pixelType != EGDA_TYPE_F64 || thematic->rows < block->layers[0]->rows ||
      thematic->columns < block->layers[0]->columns) {
    lower::Report(err, __func__, 1, "Invalid arguments");
    return -1;
  }
  const Egda_BaseData *x = bands.x, *y = bands.y;
  double minimum = 0.0, conflictClass = 0.0;
  if (histogram && histogram->binFunction) {
    minimum = edsc_BinFunctionMinLimit(histogram->binFunction, nullptr);
    conflictClass = edsc_BinFunctionMaxLimit(histogram->binFunction, nullptr) + 1.0;
  }
  // The histogram's count of a class; -1 without one (the cell then keeps its class).
  const auto count = [&](double w) -> double {
    if (!histogram) return -1.0;
    const double bin = std::trunc(w - minimum);
    const Egda_BaseData &h = histogram->histdata;
    if (!(bin >= 0 && bin < static_cast<double>(h.count))) return 0.0;
    return std::trunc(
        *reinterpret_cast<const double *>(h.origin + static_cast<std::ptrdiff_t>(bin) * h.elementSize));
  };
  ForEachCell(*pair, *block->layers[0], *x, *y, true, [&](int32_t r, int32_t c, int32_t row, int32_t column) {
    double &v = lower::At<double>(*classes, row, column);
    const double t = lower::At<double>(*thematic, r, c);
    if (v == 0.0) {
      v = t;
      return;
    }
    if (v == t) return;
    switch (rule) {
      case EFSP_THEMATIC_MORE_PIXELS:
        if (histogram && count(t) > count(v)) v = t;
        break;
      case EFSP_THEMATIC_FEWER_PIXELS:
        if (histogram && count(t) < count(v)) v = t;
        break;
      case EFSP_THEMATIC_LARGER:
        v = std::max(v, t);
        break;
      case EFSP_THEMATIC_SMALLER:
        v = std::min(v, t);
        break;
      case EFSP_THEMATIC_LAST:
        v = t;
        break;
      case EFSP_THEMATIC_CONFLICT:
        v = conflictClass;
        break;
      default:
        break; // the first class stays
    }
  });
  return 0;
}
TAVIRON_GUARD(err, -1)

int32_t efsp_FSMaskToImageMaskBlock(const Egda_BaseDataStack *block, Egda_BaseData *imageMask,
                                    const Egda_BaseData *featureMask, const Efsp_Pair *pair,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!pair || !block || !imageMask || imageMask->pixelType != EGDA_TYPE_U8 ||
      !IsGrid(featureMask, *pair, EGDA_TYPE_U8)) {
    lower::Report(err, __func__, 1, "Invalid arguments");
    return -1;
  }
  BandPair bands;
  if (!bands.Take(block, pair->xband, pair->yband)) {
    lower::Report(err, __func__, 2, "Feature band definition exceeds input layerstack");
    return -1;
  }
  const Egda_BaseData *x = bands.x, *y = bands.y;
  Egda_BaseData extent = *imageMask;
  extent.rows = std::min(imageMask->rows, block->layers[0]->rows);
  extent.columns = std::min(imageMask->columns, block->layers[0]->columns);
  ForEachCell(*pair, extent, *x, *y, false, [&](int32_t r, int32_t c, int32_t row, int32_t column) {
    lower::At<uint8_t>(*imageMask, r, c) = lower::At<uint8_t>(*featureMask, row, column);
  });
  return 0;
}
TAVIRON_GUARD(err, -1)

} // extern "C"
