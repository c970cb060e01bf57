#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "edsc.h"
#include "efsp.h"
#include "efsp_internal.h"
#include "egda_pixel.h"
#include "esta.h"
#include "taviron_testing.h"

using taviron::testing::ErrorSlot;
using taviron::testing::Chain;
using taviron::testing::Reported;
namespace lower = taviron::lower;

namespace {

// A 4 x 4 grid over x 0..3 and y 10..13, one cell per unit.
struct Grid {
  Grid() {
    pair = efsp_PairCreate(nullptr);
    pair->width = pair->height = 4;
    pair->yoffset = 10;
  }
  ~Grid() {
    efsp_PairDelete(pair, nullptr);
    egda_BaseDataStackDelete(block, nullptr);
  }
  // A block of one row holding the (x, y) pixels.
  Egda_BaseDataStack *Pixels(const std::vector<std::pair<double, double>> &xy) {
    egda_BaseDataStackDelete(block, nullptr);
    block =
        egda_BaseDataStackCreate(2, 1, static_cast<int32_t>(xy.size()), EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    for (std::size_t i = 0; i < xy.size(); ++i) {
      lower::At<double>(*block->layers[0], 0, static_cast<int32_t>(i)) = xy[i].first;
      lower::At<double>(*block->layers[1], 0, static_cast<int32_t>(i)) = xy[i].second;
    }
    return block;
  }
  Efsp_Pair *pair = nullptr;
  Egda_BaseDataStack *block = nullptr;
};

using Cells = std::vector<std::vector<int32_t>>;

template <class T> Cells Read(const Egda_BaseData *grid) {
  Cells cells(static_cast<std::size_t>(grid->rows),
              std::vector<int32_t>(static_cast<std::size_t>(grid->columns)));
  for (int32_t r = 0; r < grid->rows; ++r)
    for (int32_t c = 0; c < grid->columns; ++c) cells[r][c] = static_cast<int32_t>(lower::At<T>(*grid, r, c));
  return cells;
}

TEST(EfspBlock, CountsFollowTheCellRule) {
  Grid g;
  Egda_BaseData *counts = egda_BaseDataCreate(4, 4, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
  int32_t maximum = 0;
  // y 10 is the last row, 13 the first; 9.5 still the last row (toward zero), 9 is off the grid;
  // (0, 0) is background.
  ASSERT_EQ(efsp_BlockConvertImageToCounts(g.pair,
                                           g.Pixels({{0, 10}, {3, 13}, {1.5, 9.5}, {1, 9}, {0, 0}, {1, 10}}),
                                           counts, &maximum, nullptr),
            0);
  EXPECT_EQ(Read<int32_t>(counts), (Cells{{0, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 0, 0}}));
  EXPECT_EQ(maximum, 2);
  egda_BaseDataDelete(counts, nullptr);
}

TEST(EfspBlock, MarksTakeTheValueOrTheConflict) {
  Grid g;
  Egda_BaseData *marks = egda_BaseDataCreate(4, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  Egda_BaseDataStack *twice = g.Pixels({{0, 13}, {0, 13}, {1, 13}});
  efsp_BlockConvertImageToMask(g.pair, twice, marks, 1, 0, nullptr);
  EXPECT_EQ(Read<uint8_t>(marks)[0], (std::vector<int32_t>{1, 1, 0, 0}));
  efsp_BlockConvertImageToMask(g.pair, twice, marks, 3, 9, nullptr); // cells of 1 become 9
  efsp_BlockConvertImageToMask(g.pair, g.Pixels({{2, 13}, {2, 13}}), marks, 3, 9, nullptr);
  EXPECT_EQ(Read<uint8_t>(marks)[0], (std::vector<int32_t>{9, 9, 3, 0}));
  egda_BaseDataDelete(marks, nullptr);
}

// A mark or conflict value a byte cannot hold is refused with the grid untouched, instead of being
// stored as another mark (300 as 44).
TEST(EfspBlock, MarksACellCannotHoldAreRefused) {
  Grid g;
  Egda_BaseData *marks = egda_BaseDataCreate(4, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  lower::At<uint8_t>(*marks, 0, 0) = 1;
  const Cells before = Read<uint8_t>(marks);
  const struct {
    int32_t value, conflict;
  } cases[] = {{300, 0}, {256, 9}, {-5, 9}, {3, 300}, {3, -1}, {INT32_MAX, INT32_MIN}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    SCOPED_TRACE(c.conflict);
    ErrorSlot err;
    EXPECT_EQ(efsp_BlockConvertImageToMask(g.pair, g.Pixels({{0, 13}, {1, 13}}), marks, c.value, c.conflict, &err),
              -1);
    EXPECT_TRUE(Reported(err, "efsp_BlockConvertImageToMask", 2)) << Chain(err);
    EXPECT_EQ(Read<uint8_t>(marks), before);
  }
  ASSERT_EQ(efsp_BlockConvertImageToMask(g.pair, g.Pixels({{0, 13}, {1, 13}}), marks, 255, 255, nullptr), 0);
  EXPECT_EQ(Read<uint8_t>(marks)[0], (std::vector<int32_t>{255, 255, 0, 0}));
  egda_BaseDataDelete(marks, nullptr);
}

TEST(EfspBlock, ThematicRules) {
  // Two pixels in one cell: class 2 first, then class 5; the histogram counts class 2 ten times,
  // class 5 three times, and its bins run from 0 to 7.
  Edsc_BinFunction *bins = edsc_BinFunctionCreateDirect(0.0, 8, nullptr);
  Esta_Histogram histogram{};
  histogram.binFunction = bins;
  std::vector<double> counts = {0, 0, 10, 0, 0, 3, 0, 0};
  Egda_BaseData *table = egda_BaseDataCreate(8, 1, EGDA_TYPE_F64, EGDA_TABLE, counts.data(), nullptr);
  histogram.histdata = *table;
  const struct {
    int32_t rule;
    bool withHistogram;
    int32_t expected;
  } cases[] = {{EFSP_THEMATIC_MORE_PIXELS, true, 2},
               {EFSP_THEMATIC_FEWER_PIXELS, true, 5},
               {EFSP_THEMATIC_MORE_PIXELS, false, 2},
               {EFSP_THEMATIC_LARGER, false, 5},
               {EFSP_THEMATIC_SMALLER, false, 2},
               {EFSP_THEMATIC_FIRST, false, 2},
               {EFSP_THEMATIC_LAST, false, 5},
               {EFSP_THEMATIC_CONFLICT, true, 9}}; // the bins' upper limit 8, plus 1
  for (const auto &c : cases) {
    Grid g;
    Egda_BaseDataStack *block = g.Pixels({{0, 10}, {0, 10}, {0, 0}});
    Egda_BaseData *thematic = egda_BaseDataCreate(1, 3, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
    lower::At<double>(*thematic, 0, 0) = 2;
    lower::At<double>(*thematic, 0, 1) = 5;
    lower::At<double>(*thematic, 0, 2) = 7; // (0, 0) is not background here: its cell is off the grid
    Egda_BaseData *classes = egda_BaseDataCreate(4, 4, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
    ASSERT_EQ(efsp_BlockConvertThematic(g.pair, block, thematic, classes,
                                        c.withHistogram ? &histogram : nullptr, c.rule, nullptr),
              0);
    EXPECT_EQ(Read<double>(classes)[3][0], c.expected) << c.rule;
    egda_BaseDataDelete(thematic, nullptr);
    egda_BaseDataDelete(classes, nullptr);
  }
  edsc_BinFunctionDelete(bins, nullptr);
  egda_BaseDataDelete(table, nullptr);
}

TEST(EfspBlock, ImageMaskFromAFeatureSpaceMask) {
  Grid g;
  g.pair->xband = 1; // the block's band 1 on x, band 0 on y
  g.pair->yband = 0;
  Egda_BaseData *fs = egda_BaseDataCreate(4, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  lower::At<uint8_t>(*fs, 0, 2) = 7;
  Egda_BaseDataStack *block = g.Pixels({{13, 2}, {10, 2}, {0, 0}, {20, 2}});
  Egda_BaseData *mask = egda_BaseDataCreate(1, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  for (int32_t c = 0; c < 4; ++c) lower::At<uint8_t>(*mask, 0, c) = 4;
  ASSERT_EQ(efsp_FSMaskToImageMaskBlock(block, mask, fs, g.pair, nullptr), 0);
  EXPECT_EQ(Read<uint8_t>(mask)[0], (std::vector<int32_t>{7, 0, 4, 4}));
  g.pair->xband = 2;
  ErrorSlot err;
  EXPECT_EQ(efsp_FSMaskToImageMaskBlock(block, mask, fs, g.pair, &err), -1);
  EXPECT_TRUE(
      Reported(err, "efsp_FSMaskToImageMaskBlock", 2, "Feature band definition exceeds input layerstack"));
  // A call that succeeds leaves the slot empty, whatever it held before (the caller's report stays
  // the caller's): a report left there would read as a failure.
  Eerr_ErrorReport *slot = err.get(); // still owned by err
  g.pair->xband = 1;
  EXPECT_EQ(efsp_FSMaskToImageMaskBlock(block, mask, fs, g.pair, &slot), 0);
  EXPECT_EQ(slot, nullptr);
  egda_BaseDataDelete(fs, nullptr);
  egda_BaseDataDelete(mask, nullptr);
}

// Bands held column by column (coordinate matrices) give each pixel the cell it has in bands held
// row by row, in every block function: two rows of three pixels, each in a cell of its own.
TEST(EfspBlock, BandsHeldColumnByColumnGiveThePixelsTheirCells) {
  // (x, y) by row: cells (row 0, column 0), (3, 3), (3, 1); (2, 2), (1, 0), (0, 3).
  const double xs[2][3] = {{0, 3, 1}, {2, 0, 3}}, ys[2][3] = {{13, 10, 10}, {11, 12, 13}};
  const Cells marked = {{1, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 1, 0, 1}};
  enum class Function { Counts, Marks, Thematic, ImageMask };
  for (const Function function :
       {Function::Counts, Function::Marks, Function::Thematic, Function::ImageMask}) {
    Cells results[2];
    const int32_t layouts[] = {EGDA_RASTER, EGDA_MATRIX};
    for (int32_t l = 0; l < 2; ++l) {
      Grid g;
      g.block = egda_BaseDataStackCreate(2, 2, 3, EGDA_TYPE_F64, layouts[l], nullptr);
      for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < 3; ++c) {
          lower::At<double>(*g.block->layers[0], r, c) = xs[r][c];
          lower::At<double>(*g.block->layers[1], r, c) = ys[r][c];
        }
      ErrorSlot err;
      int32_t result = -1;
      if (function == Function::ImageMask) {
        // Every cell of the feature-space mask holds 1 + row * 4 + column; each pixel gets its cell's.
        Egda_BaseData *fs = egda_BaseDataCreate(4, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
        for (int32_t r = 0; r < 4; ++r)
          for (int32_t c = 0; c < 4; ++c) lower::At<uint8_t>(*fs, r, c) = static_cast<uint8_t>(1 + r * 4 + c);
        Egda_BaseData *mask = egda_BaseDataCreate(2, 3, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
        g.pair->xband = 0;
        g.pair->yband = 1;
        result = efsp_FSMaskToImageMaskBlock(g.block, mask, fs, g.pair, &err);
        results[l] = Read<uint8_t>(mask);
        egda_BaseDataDelete(fs, nullptr);
        egda_BaseDataDelete(mask, nullptr);
      } else {
        const int32_t type = function == Function::Counts  ? EGDA_TYPE_S32
                             : function == Function::Marks ? EGDA_TYPE_U8
                                                           : EGDA_TYPE_F64;
        Egda_BaseData *grid = egda_BaseDataCreate(4, 4, type, EGDA_RASTER, nullptr, nullptr);
        Egda_BaseData *thematic = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
        egda_BaseDataSetScalar(thematic, 1, 0, 0, nullptr);
        int32_t maximum = 0;
        if (function == Function::Counts)
          result = efsp_BlockConvertImageToCounts(g.pair, g.block, grid, &maximum, &err);
        else if (function == Function::Marks)
          result = efsp_BlockConvertImageToMask(g.pair, g.block, grid, 1, 0, &err);
        else
          result =
              efsp_BlockConvertThematic(g.pair, g.block, thematic, grid, nullptr, EFSP_THEMATIC_FIRST, &err);
        results[l] = type == EGDA_TYPE_S32  ? Read<int32_t>(grid)
                     : type == EGDA_TYPE_U8 ? Read<uint8_t>(grid)
                                            : Read<double>(grid);
        egda_BaseDataDelete(grid, nullptr);
        egda_BaseDataDelete(thematic, nullptr);
      }
      ASSERT_EQ(result, 0) << Chain(err);
    }
    if (function == Function::ImageMask) {
      EXPECT_EQ(results[0], (Cells{{1, 16, 14}, {11, 5, 4}}));
    } else {
      EXPECT_EQ(results[0], marked) << static_cast<int>(function);
    }
    EXPECT_EQ(results[1], results[0]) << static_cast<int>(function);
  }
}

} // namespace

namespace {

// The pixel-by-pixel count: each pixel's cell by the cell rule, one increment at a time.
void CountOneByOne(const Efsp_Pair &pair, const Egda_BaseDataStack &block, Egda_BaseData &grid, int32_t &largest) {
  const Egda_BaseData &x = *block.layers[0], &y = *block.layers[1];
  for (int32_t r = 0; r < x.rows; ++r)
    for (int32_t c = 0; c < x.columns; ++c) {
      const double u = lower::At<double>(x, r, c), v = lower::At<double>(y, r, c);
      int32_t row, column;
      if ((u == 0.0 && v == 0.0) || !taviron::efsp::CellOf(pair, u, v, row, column)) continue;
      int32_t &n = lower::At<int32_t>(grid, row, column);
      if (n < INT32_MAX) ++n;
      if (n >= largest) largest = n;
    }
}

// A block of rows x columns counted into a grid of width x height cells with the scales and
// offsets given, its cells at start before (and start the running maximum).
struct GridCase {
  const char *what;
  int32_t rows, columns, width, height;
  double xscale, xoffset, yscale, yoffset;
  int32_t start, maximum; // every cell's count before, and the running maximum
};

// The pair of the case's grid.
Efsp_Pair *PairOf(const GridCase &k) {
  Efsp_Pair *pair = efsp_PairCreate(nullptr);
  pair->width = k.width;
  pair->height = k.height;
  pair->xscale = k.xscale;
  pair->yscale = k.yscale;
  pair->xoffset = k.xoffset;
  pair->yoffset = k.yoffset;
  return pair;
}

} // namespace

// Counting a block at once gives the pixel-by-pixel counts and running maximum, whichever way the
// block is counted (blocks with fewer pixels than the grid has cells and blocks with more).
TEST(EfspBlock, CountsOfWholeBlocksMatchThePixelByPixelRule) {
  using Case = GridCase;
  const Case cases[] = {
      {"u8 pairs on a 256 x 256 grid", 300, 301, 256, 256, 1, 0, 1, 0, 0, 0},
      {"a block smaller than the grid", 20, 30, 256, 256, 1, 0, 1, 0, 0, 0},
      {"offsets", 200, 211, 64, 40, 1, 3.5, 1, -2, 5, 3},
      {"scales", 150, 170, 50, 70, 0.3, 1, 0.25, -4, 0, 7},
      {"one scale only", 90, 90, 30, 20, 1, 0, 0.1, 0, 2, 100},
      {"counts at their limit", 120, 120, 16, 16, 1, 0, 1, 0, INT32_MAX - 3, INT32_MAX - 5},
      {"negative counts", 64, 64, 10, 10, 1, 0, 1, 0, -50, -100},
  };
  uint32_t seed = 7;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Efsp_Pair *pair = PairOf(k);
    Egda_BaseDataStack *block = egda_BaseDataStackCreate(2, k.rows, k.columns, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    const double span = 1.3 * std::max(k.width / k.xscale, k.height / k.yscale);
    for (int32_t r = 0; r < k.rows; ++r)
      for (int32_t c = 0; c < k.columns; ++c)
        for (int32_t b = 0; b < 2; ++b) {
          double &v = lower::At<double>(*block->layers[b], r, c);
          const uint32_t pick = next() % 100;
          // Whole values, fractions, the edges of the grid, background, NaN and infinities.
          v = pick < 50 ? double(next() % 256) : pick < 80 ? (double(next() % 10000) / 10000.0 - 0.1) * span
            : pick < 86 ? 0.0 : pick < 90 ? -0.999 : pick < 93 ? std::nan("") : pick < 95 ? -1.0 / 0.0
            : pick < 97 ? double(k.width) - 1e-9 : double(k.height);
        }
    Egda_BaseData *ours = egda_BaseDataCreate(k.height, k.width, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
    Egda_BaseData *theirs = egda_BaseDataCreate(k.height, k.width, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
    for (int32_t r = 0; r < k.height; ++r)
      for (int32_t c = 0; c < k.width; ++c)
        lower::At<int32_t>(*ours, r, c) = lower::At<int32_t>(*theirs, r, c) = k.start;
    int32_t largest = k.maximum, expected = k.maximum;
    // Twice, so that counts carry over from one block to the next.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(efsp_BlockConvertImageToCounts(pair, block, ours, &largest, nullptr), 0);
      CountOneByOne(*pair, *block, *theirs, expected);
    }
    EXPECT_EQ(Read<int32_t>(ours), Read<int32_t>(theirs));
    EXPECT_EQ(largest, expected);
    egda_BaseDataDelete(ours, nullptr);
    egda_BaseDataDelete(theirs, nullptr);
    egda_BaseDataStackDelete(block, nullptr);
    efsp_PairDelete(pair, nullptr);
  }
}

// Byte bands take the cells of the same values held as f64: counts (blocks counted pixel by pixel
// and by value pair), marks and the image mask, over grids whose offsets and scales leave some
// byte values off the grid and fold others into one cell.
TEST(EfspBlock, ByteBandsTakeTheCellsOfTheirValuesAsDoubles) {
  using Case = GridCase;
  const Case cases[] = {
      {"256 x 256, counted by value pair", 300, 301, 256, 256, 1, 0, 1, 0, 0, 0},
      {"256 x 256, pixel by pixel", 20, 30, 256, 256, 1, 0, 1, 0, 0, 0},
      {"offsets, by value pair", 256, 300, 64, 40, 1, 3.5, 1, -2, 5, 3},
      {"scales below one, by value pair", 260, 260, 50, 70, 0.3, 1, 0.25, -4, 0, 7},
      {"scales above one, pixel by pixel", 90, 90, 300, 200, 1.7, -0.5, 2.5, 10, 2, 100},
      {"counts at their limit, by value pair", 256, 256, 16, 16, 1, 0, 1, 0, INT32_MAX - 3, INT32_MAX - 5},
      {"negative counts, by value pair", 256, 257, 10, 10, 1, 0, 1, 0, -50, -100},
  };
  uint32_t seed = 11;
  const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Efsp_Pair *pair = PairOf(k);
    Egda_BaseDataStack *bytes = egda_BaseDataStackCreate(2, k.rows, k.columns, EGDA_TYPE_U8, EGDA_RASTER, nullptr);
    Egda_BaseDataStack *doubles = egda_BaseDataStackCreate(2, k.rows, k.columns, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    for (int32_t r = 0; r < k.rows; ++r)
      for (int32_t c = 0; c < k.columns; ++c)
        for (int32_t b = 0; b < 2; ++b) {
          // Every value, with more background, 255 and small values.
          const uint32_t pick = next() % 100;
          const auto v = static_cast<uint8_t>(pick < 10 ? 0 : pick < 15 ? 255 : pick < 30 ? next() % 8 : next() % 256);
          lower::At<uint8_t>(*bytes->layers[b], r, c) = v;
          lower::At<double>(*doubles->layers[b], r, c) = v;
        }
    const auto grid = [&](int32_t type, int32_t start) {
      Egda_BaseData *g = egda_BaseDataCreate(k.height, k.width, type, EGDA_RASTER, nullptr, nullptr);
      for (int32_t r = 0; type == EGDA_TYPE_S32 && r < k.height; ++r)
        for (int32_t c = 0; c < k.width; ++c) lower::At<int32_t>(*g, r, c) = start;
      return g;
    };
    Egda_BaseData *ours = grid(EGDA_TYPE_S32, k.start), *theirs = grid(EGDA_TYPE_S32, k.start);
    int32_t largest = k.maximum, expected = k.maximum;
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(efsp_BlockConvertImageToCounts(pair, bytes, ours, &largest, nullptr), 0);
      CountOneByOne(*pair, *doubles, *theirs, expected);
    }
    EXPECT_EQ(Read<int32_t>(ours), Read<int32_t>(theirs));
    EXPECT_EQ(largest, expected);

    Egda_BaseData *byteMarks = grid(EGDA_TYPE_U8, 0), *doubleMarks = grid(EGDA_TYPE_U8, 0);
    for (int32_t value = 1; value <= 2; ++value) {
      ASSERT_EQ(efsp_BlockConvertImageToMask(pair, bytes, byteMarks, value, 3, nullptr), 0);
      ASSERT_EQ(efsp_BlockConvertImageToMask(pair, doubles, doubleMarks, value, 3, nullptr), 0);
    }
    EXPECT_EQ(Read<uint8_t>(byteMarks), Read<uint8_t>(doubleMarks));

    // The mask's cells numbered 1 to 255 in turn: each pixel takes the number of its cell.
    for (int32_t r = 0; r < k.height; ++r)
      for (int32_t c = 0; c < k.width; ++c) lower::At<uint8_t>(*byteMarks, r, c) = uint8_t(1 + (r * k.width + c) % 255);
    Egda_BaseData *fromBytes = egda_BaseDataCreate(k.rows, k.columns, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
    Egda_BaseData *fromDoubles = egda_BaseDataCreate(k.rows, k.columns, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
    ASSERT_EQ(efsp_FSMaskToImageMaskBlock(bytes, fromBytes, byteMarks, pair, nullptr), 0);
    ASSERT_EQ(efsp_FSMaskToImageMaskBlock(doubles, fromDoubles, byteMarks, pair, nullptr), 0);
    EXPECT_EQ(Read<uint8_t>(fromBytes), Read<uint8_t>(fromDoubles));

    for (Egda_BaseData *m : {ours, theirs, byteMarks, doubleMarks, fromBytes, fromDoubles})
      egda_BaseDataDelete(m, nullptr);
    egda_BaseDataStackDelete(bytes, nullptr);
    egda_BaseDataStackDelete(doubles, nullptr);
    efsp_PairDelete(pair, nullptr);
  }
}

// A block of one byte band and one f64 band, and byte bands in the thematic converter, are refused.
TEST(EfspBlock, MixedOrThematicByteBandsAreRefused) {
  Grid g;
  Egda_BaseDataStack *block = g.Pixels({{1, 10}});
  Egda_BaseData *doubleY = block->layers[1];
  Egda_BaseData *byteY = egda_BaseDataCreate(1, 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  Egda_BaseData *counts = egda_BaseDataCreate(4, 4, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
  int32_t maximum = 0;
  block->layers[1] = byteY;
  ErrorSlot err;
  EXPECT_EQ(efsp_BlockConvertImageToCounts(g.pair, block, counts, &maximum, &err), -1);
  EXPECT_TRUE(Reported(err, "efsp_BlockConvertImageToCounts", 1, "Invalid arguments"));
  block->layers[1] = doubleY;

  Egda_BaseDataStack *bytes = egda_BaseDataStackCreate(2, 1, 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr);
  Egda_BaseData *thematic = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
  Egda_BaseData *classes = egda_BaseDataCreate(4, 4, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
  EXPECT_EQ(efsp_BlockConvertThematic(g.pair, bytes, thematic, classes, nullptr, EFSP_THEMATIC_FIRST, &err), -1);
  EXPECT_TRUE(Reported(err, "efsp_BlockConvertThematic", 1, "Invalid arguments"));
  for (Egda_BaseData *m : {byteY, counts, thematic, classes}) egda_BaseDataDelete(m, nullptr);
  egda_BaseDataStackDelete(bytes, nullptr);
}
