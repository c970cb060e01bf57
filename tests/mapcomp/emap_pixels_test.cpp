#include "emap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "egda_pixel.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

namespace lower = taviron::lower;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::TempDir;

// Every type that has a read rule, and two that have none.
constexpr int32_t kReadTypes[] = {EGDA_TYPE_U1, EGDA_TYPE_U2, EGDA_TYPE_U4, EGDA_TYPE_U8,
                                  EGDA_TYPE_S8, EGDA_TYPE_U16, EGDA_TYPE_S16, EGDA_TYPE_U32};

// A raster of the type holding the values row by row.
Egda_BaseData *Rect(int32_t type, int32_t width, int32_t rows, const std::vector<int64_t> &values) {
  Egda_BaseData *rect = eimg_PixelRectCreate(width, rows, type, nullptr);
  for (int32_t y = 0; y < rows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int64_t v = values[size_t(y * width + x) % values.size()];
      lower::DispatchPixelType(type, [&](auto tag) {
        using T = lower::Pixel<decltype(tag)::value>;
        if constexpr (std::is_integral_v<T>) lower::At<T>(*rect, y, x) = static_cast<T>(v);
      });
    }
  return rect;
}

// A stack of count u8 planes, each holding the plane's values.
Egda_BaseDataStack *Planes(int32_t width, int32_t rows, const std::vector<std::vector<int64_t>> &planes,
                           int32_t type = EGDA_TYPE_U8) {
  Egda_BaseDataStack *stack = egda_BaseDataStackCreate(int32_t(planes.size()), rows, width, type, EGDA_RASTER, nullptr);
  for (size_t i = 0; i < planes.size(); ++i) {
    lower::PixelRectPtr made(Rect(type, width, rows, planes[i]));
    egda_BaseDataCopy(made.get(), stack->layers[i], nullptr);
  }
  return stack;
}

// A lookup table of n tables of m entries, freed at the end.
class LookupTable {
public:
  LookupTable(int32_t n, int32_t m) : n_(n), table_(emap_LookupTableCreate(n, m, nullptr)) {}
  ~LookupTable() { emap_LookupTableFree(table_, n_); }
  LookupTable(const LookupTable &) = delete;
  LookupTable &operator=(const LookupTable &) = delete;
  Emap_LookupTable *get() const { return table_; }
  Emap_LookupTable *operator->() const { return table_; }

private:
  int32_t n_;
  Emap_LookupTable *table_;
};

std::vector<int> Bytes(const Egda_BaseData &rect) {
  std::vector<int> values;
  for (int32_t y = 0; y < rect.rows; ++y)
    for (int32_t x = 0; x < rect.columns; ++x) values.push_back(lower::At<uint8_t>(rect, y, x));
  return values;
}

TEST(EmapPixrectMap, EveryReadRuleIndexesTheTableAndOtherTypesAreRefused) {
  std::vector<int32_t> table(256);
  for (int32_t i = 0; i < 256; ++i) table[i] = 0x1200 + 255 - i; // the low byte is used
  for (int32_t type : kReadTypes) {
    SCOPED_TRACE(type);
    lower::PixelRectPtr data(Rect(type, 4, 2, {0, 1, 2, 3, 4, 5, 6, 7}));
    lower::PixelRectPtr color(Rect(EGDA_TYPE_U8, 4, 2, {9}));
    ErrorSlot err;
    emap_PixrectMap(data.get(), color.get(), 3, 2, table.data(), &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(Bytes(*color), (std::vector<int>{255, 254, 253, 9, 251, 250, 249, 9})); // first 3 columns
  }
  for (int32_t type : {EGDA_TYPE_S32, EGDA_TYPE_F32}) {
    lower::PixelRectPtr data(eimg_PixelRectCreate(2, 2, type, nullptr));
    lower::PixelRectPtr color(Rect(EGDA_TYPE_U8, 2, 2, {9}));
    ErrorSlot err;
    emap_PixrectMap(data.get(), color.get(), 2, 2, table.data(), &err);
    EXPECT_TRUE(Reported(err, "emap_PixrectMap", 1, "Unsupported data type"));
    EXPECT_EQ(Bytes(*color), (std::vector<int>{9, 9, 9, 9}));
  }
}

TEST(EmapPixrectMap, ValuesOutsideTheTableMapToColourZero) {
  // A lookup table knows its count: u16 300 and s8 -3 both miss a 256-entry table.
  LookupTable lut(1, 256);
  ASSERT_EQ(lut->count, 256);
  for (int32_t j = 0; j < 256; ++j) lut->tables[0][j] = 77;
  for (auto [type, value] : {std::pair{EGDA_TYPE_U16, 300}, {EGDA_TYPE_S8, -3}, {EGDA_TYPE_S16, -3},
                             {EGDA_TYPE_U32, 256}, {EGDA_TYPE_U16, 255}}) {
    SCOPED_TRACE(value);
    lower::MatrixStackPtr data(Planes(1, 1, {{value}}, type));
    lower::MatrixStackPtr color(Planes(1, 1, {{9}}));
    ErrorSlot err;
    emap_PixrectStackMap(data.get(), color.get(), 1, 1, lut.get(), &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(Bytes(*color->layers[0])[0], value == 255 ? 77 : 0);
  }
  // A bare table is the caller's to size, but a negative value never indexes it.
  std::vector<int32_t> table(256, 77);
  lower::PixelRectPtr data(Rect(EGDA_TYPE_S8, 2, 1, {-3, 3}));
  lower::PixelRectPtr color(Rect(EGDA_TYPE_U8, 2, 1, {9}));
  emap_PixrectMap(data.get(), color.get(), 2, 1, table.data(), nullptr);
  EXPECT_EQ(Bytes(*color), (std::vector<int>{0, 77}));
}

TEST(EmapPixrectStackMap, OneDataPlaneGoesThroughEveryTableElsePlaneByPlane) {
  LookupTable lut(3, 4);
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 4; ++j) lut->tables[i][j] = 10 * (i + 1) + j;
  lower::MatrixStackPtr color(Planes(2, 1, {{0}, {0}, {0}}));
  lower::MatrixStackPtr one(Planes(2, 1, {{1, 3}}));
  ErrorSlot err;
  emap_PixrectStackMap(one.get(), color.get(), 2, 1, lut.get(), &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Bytes(*color->layers[0]), (std::vector<int>{11, 13}));
  EXPECT_EQ(Bytes(*color->layers[1]), (std::vector<int>{21, 23}));
  EXPECT_EQ(Bytes(*color->layers[2]), (std::vector<int>{31, 33}));
  lower::MatrixStackPtr three(Planes(2, 1, {{0, 1}, {2, 3}, {1, 1}}));
  emap_PixrectStackMap(three.get(), color.get(), 2, 1, lut.get(), &err);
  EXPECT_EQ(Bytes(*color->layers[0]), (std::vector<int>{10, 11}));
  EXPECT_EQ(Bytes(*color->layers[1]), (std::vector<int>{22, 23}));
  EXPECT_EQ(Bytes(*color->layers[2]), (std::vector<int>{31, 31}));
  // More data planes than colour planes: the colour planes there are.
  lower::MatrixStackPtr two(Planes(2, 1, {{9}, {9}}));
  emap_PixrectStackMap(three.get(), two.get(), 2, 1, lut.get(), &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Bytes(*two->layers[1]), (std::vector<int>{22, 23}));
  // A plane of a type without a read rule stops the work with the stack's own report.
  lower::MatrixStackPtr wide(Planes(2, 1, {{1}, {1}, {1}}, EGDA_TYPE_F32));
  emap_PixrectStackMap(wide.get(), color.get(), 2, 1, lut.get(), &err);
  EXPECT_TRUE(Reported(err, "emap_PixrectStackMap", 1, "Error mapping pseudo color imagery"));
  EXPECT_EQ(err.get()->next, nullptr);
  emap_PixrectStackMap(wide.get(), color.get(), 2, 1, nullptr, &err);
  EXPECT_FALSE(err);
}

TEST(EmapPixrectStackMap, StacksNeedingMoreTablesThanTheLookupTableHoldsAreRefused) {
  // A grey layer's single table over an RGB output, say: the planes without a table of their own
  // are refused before anything is written, where they read pointers past the table array.
  const struct {
    int32_t tables, dataPlanes, colorPlanes;
    bool mapped;
  } cases[] = {{1, 1, 3, false}, {2, 3, 3, false}, {0, 1, 1, false}, {1, 1, 1, true},
               {2, 3, 2, true},  {3, 1, 3, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tables << " tables, " << c.dataPlanes << " data planes, " << c.colorPlanes
                                    << " colour planes");
    LookupTable lut(c.tables, 4);
    ASSERT_EQ(lut->tableCount, c.tables);
    for (int32_t i = 0; i < c.tables; ++i)
      for (int32_t j = 0; j < 4; ++j) lut->tables[i][j] = 10 * (i + 1) + j;
    lower::MatrixStackPtr data(Planes(2, 1, std::vector<std::vector<int64_t>>(size_t(c.dataPlanes), {1, 3})));
    lower::MatrixStackPtr color(Planes(2, 1, std::vector<std::vector<int64_t>>(size_t(c.colorPlanes), {9})));
    ErrorSlot err;
    emap_PixrectStackMap(data.get(), color.get(), 2, 1, lut.get(), &err);
    if (c.mapped) {
      EXPECT_FALSE(err) << taviron::testing::Chain(err);
      EXPECT_EQ(Bytes(*color->layers[c.colorPlanes - 1]), (std::vector<int>{10 * c.colorPlanes + 1, 10 * c.colorPlanes + 3}));
    } else {
      EXPECT_TRUE(Reported(err, "emap_PixrectStackMap", 1, "Error mapping pseudo color imagery"));
      for (int32_t i = 0; i < c.colorPlanes; ++i) EXPECT_EQ(Bytes(*color->layers[i]), (std::vector<int>{9, 9}));
    }
  }
}

TEST(EmapPixrectOpacity, BlendsByTheWeightOfEveryReadRule) {
  std::vector<double> weights(256, 0.0);
  weights[1] = 0.5;
  weights[2] = 1.0;
  for (int32_t type : kReadTypes) {
    SCOPED_TRACE(type);
    lower::PixelRectPtr data(Rect(type, 4, 1, {1, 1, 2, 0}));
    lower::PixelRectPtr color(Rect(EGDA_TYPE_U8, 4, 1, {200, 100, 100, 100}));
    lower::PixelRectPtr output(Rect(EGDA_TYPE_U8, 4, 1, {100, 201, 7, 7}));
    ErrorSlot err;
    emap_PixrectOpacity(color.get(), data.get(), output.get(), 4, 1, weights.data(), &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(Bytes(*output), (std::vector<int>{150, 150, 100, 7})); // 150.5 is cut to 150
  }
  // Another type leaves the output; a negative value weighs 0.
  lower::PixelRectPtr color(Rect(EGDA_TYPE_U8, 2, 1, {200}));
  lower::PixelRectPtr output(Rect(EGDA_TYPE_U8, 2, 1, {100}));
  lower::PixelRectPtr f32(Rect(EGDA_TYPE_F32, 2, 1, {0}));
  emap_PixrectOpacity(color.get(), f32.get(), output.get(), 2, 1, weights.data(), nullptr);
  lower::PixelRectPtr s8(Rect(EGDA_TYPE_S8, 2, 1, {-3, -128}));
  emap_PixrectOpacity(color.get(), s8.get(), output.get(), 2, 1, weights.data(), nullptr);
  EXPECT_EQ(Bytes(*output), (std::vector<int>{100, 100}));
}

TEST(EmapPixrectStackOpacity, DataPlaneZeroWeighsOneColourPlaneIntoEveryOutputPlane) {
  const double weights[4] = {0.0, 0.5, 1.0, 0.25};
  lower::MatrixStackPtr data(Planes(3, 1, {{1, 2, 3}, {0, 0, 0}}));
  lower::MatrixStackPtr output(Planes(3, 1, {{100}, {0}, {40}}));
  lower::MatrixStackPtr one(Planes(3, 1, {{200}}));
  ErrorSlot err;
  emap_PixrectStackOpacity(one.get(), data.get(), output.get(), 3, 1, weights, nullptr, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Bytes(*output->layers[0]), (std::vector<int>{150, 200, 125}));
  EXPECT_EQ(Bytes(*output->layers[1]), (std::vector<int>{100, 200, 50}));
  EXPECT_EQ(Bytes(*output->layers[2]), (std::vector<int>{120, 200, 80}));
  lower::MatrixStackPtr two(Planes(3, 1, {{0}, {100}}));
  emap_PixrectStackOpacity(two.get(), data.get(), output.get(), 3, 1, weights, nullptr, &err);
  EXPECT_EQ(Bytes(*output->layers[0]), (std::vector<int>{75, 0, 93}));
  EXPECT_EQ(Bytes(*output->layers[1]), (std::vector<int>{100, 100, 62}));
  EXPECT_EQ(Bytes(*output->layers[2]), (std::vector<int>{120, 200, 80})); // no colour plane 2
  emap_PixrectStackOpacity(two.get(), data.get(), output.get(), 3, 1, nullptr, nullptr, &err);
  EXPECT_EQ(Bytes(*output->layers[0]), (std::vector<int>{75, 0, 93}));
}

TEST(EmapPixrectFill, FillsTheFirstBytesOfTheFirstRowsOfEveryPlane) {
  lower::MatrixStackPtr stack(Planes(3, 2, {{1}, {1}}));
  ErrorSlot err;
  emap_PixrectStackFill(stack.get(), 2, 1, 0x1FF, &err);
  EXPECT_FALSE(err);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(Bytes(*stack->layers[i]), (std::vector<int>{255, 255, 1, 1, 1, 1}));
  lower::PixelRectPtr wide(eimg_PixelRectCreate(2, 2, EGDA_TYPE_U16, nullptr));
  emap_PixrectFill(wide.get(), 1000, 1000, 7, &err); // bytes, whatever the type, within the raster
  EXPECT_EQ(lower::At<uint16_t>(*wide, 1, 1), 0x0707);
}

// A rectangle whose origin lies inside a border (one row above, one column left) holds its rows and
// columns less the border from the origin: a window of its full size is cut there, for the
// rectangles written and those read. The rectangle is 4 x 4 in a 6 x 6 block whose other cells
// (9) would show a write or read past it.
TEST(EmapPixels, AnOriginInsideABorderCutsTheWindow) {
  struct Bordered {
    std::vector<uint8_t> block = std::vector<uint8_t>(36, 9);
    lower::PixelRectPtr rect;
    Bordered() {
      rect.reset(egda_BaseDataCreate(6, 6, EGDA_TYPE_U8, EGDA_RASTER, block.data(), nullptr));
      rect->rows = rect->columns = 4;
      rect->count = 16;
      rect->origin = rect->data + rect->pitch + 1;
      for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 4; ++x) block[size_t(y * 6 + x)] = 1;
    }
    // The block with the rectangle's 3 x 3 cells from its origin at inside, every other cell at 9.
    static std::vector<uint8_t> Expected(uint8_t inside) {
      std::vector<uint8_t> expected(36, 9);
      for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 4; ++x) expected[size_t(y * 6 + x)] = inside;
      return expected;
    }
  };
  std::vector<int32_t> identity(256);
  for (int32_t i = 0; i < 256; ++i) identity[size_t(i)] = i;
  std::vector<double> opaque(256, 1.0);
  const struct {
    const char *label;
    void (*call)(Egda_BaseData *bordered, Egda_BaseData *plain, const int32_t *table, const double *weights);
    uint8_t inside; // the bordered rectangle's cells afterwards
  } written[] = {
      {"emap_PixrectFill", [](Egda_BaseData *b, Egda_BaseData *, const int32_t *, const double *) {
         emap_PixrectFill(b, 4, 4, 7, nullptr);
       }, 7},
      {"emap_PixrectStackFill", [](Egda_BaseData *b, Egda_BaseData *, const int32_t *, const double *) {
         Egda_BaseData *planes[1] = {b};
         Egda_BaseDataStack stack{1, 0, planes};
         emap_PixrectStackFill(&stack, 4, 4, 7, nullptr);
       }, 7},
      {"emap_PixrectMap", [](Egda_BaseData *b, Egda_BaseData *plain, const int32_t *table, const double *) {
         emap_PixrectMap(plain, b, 4, 4, table, nullptr);
       }, 5},
      {"emap_PixrectOpacity", [](Egda_BaseData *b, Egda_BaseData *plain, const int32_t *, const double *weights) {
         emap_PixrectOpacity(plain, plain, b, 4, 4, weights, nullptr);
       }, 5},
      {"emap_PixrectStackRGBToCMYK", [](Egda_BaseData *b, Egda_BaseData *plain, const int32_t *, const double *) {
         Egda_BaseData *rgb[3] = {plain, plain, plain}, *grey[1] = {b};
         Egda_BaseDataStack input{3, 0, rgb}, output{1, 0, grey};
         emap_PixrectStackRGBToCMYK(&input, &output, 4, 4, EMAP_ADDITIVE, nullptr, nullptr);
       }, 5},
  };
  for (const auto &c : written) {
    SCOPED_TRACE(c.label);
    Bordered bordered;
    lower::PixelRectPtr plain(Rect(EGDA_TYPE_U8, 4, 4, {5}));
    c.call(bordered.rect.get(), plain.get(), identity.data(), opaque.data());
    EXPECT_EQ(bordered.block, Bordered::Expected(c.inside));
  }
  // Read from the bordered rectangle: its 3 x 3 cells, nothing of the block around them.
  Bordered source;
  lower::PixelRectPtr mapped(Rect(EGDA_TYPE_U8, 4, 4, {0}));
  emap_PixrectMap(source.rect.get(), mapped.get(), 4, 4, identity.data(), nullptr);
  EXPECT_EQ(Bytes(*mapped), (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0}));
}

// A 2-row, 4-column data rectangle at the start of a 64-byte block, laid out as given: its rows
// (2 x pitch bytes) hold the values, the block's other bytes a pattern (5, 0, 0, 0, ...) that a read
// past the rectangle would show.
struct Laid {
  std::vector<uint8_t> block = std::vector<uint8_t>(64);
  lower::PixelRectPtr rect;
  Laid(int32_t type, int32_t elementSize, int32_t pitch, const std::vector<uint8_t> &rows) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = i % 4 == 0 ? 5 : 0;
    std::copy(rows.begin(), rows.end(), block.begin());
    rect.reset(egda_BaseDataCreate(2, 4, EGDA_TYPE_U8, EGDA_RASTER, block.data(), nullptr));
    rect->pixelType = type;
    rect->elementSize = elementSize;
    rect->pitch = pitch;
  }
};

// Data whose elements are narrower (or wider) than its pixel type says is refused like a type
// without a read rule, by every call that reads data values: nothing is written.
TEST(EmapPixels, DataWhoseElementsAreNotOfItsTypeIsRefused) {
  const struct {
    const char *label;
    int32_t type, elementSize;
  } cases[] = {{"bytes labelled u16", EGDA_TYPE_U16, 1},
               {"bytes labelled s16", EGDA_TYPE_S16, 1},
               {"u16 labelled u32", EGDA_TYPE_U32, 2},
               {"two-byte elements labelled u8", EGDA_TYPE_U8, 2}};
  std::vector<int32_t> table(65536, 1);
  const std::vector<double> weights(65536, 1.0);
  LookupTable lut(3, 65536);
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t v = 0; v < 65536; ++v) lut->tables[i][v] = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const int32_t pitch = 4 * c.elementSize;
    std::vector<uint8_t> rows(size_t(2 * pitch));
    for (size_t i = 0; i < rows.size(); i += 4) rows[i] = 1; // small values, however they are read
    Laid data(c.type, c.elementSize, pitch, rows);
    Egda_BaseData *planes[3] = {data.rect.get(), data.rect.get(), data.rect.get()};
    Egda_BaseDataStack one{1, 0, planes}, three{3, 0, planes};
    lower::PixelRectPtr color(Rect(EGDA_TYPE_U8, 4, 2, {9}));
    lower::PixelRectPtr output(Rect(EGDA_TYPE_U8, 4, 2, {9}));
    lower::MatrixStackPtr colors(Planes(4, 2, {{9}, {9}, {9}}));
    lower::MatrixStackPtr outputs(Planes(4, 2, {{9}, {9}, {9}}));
    lower::MatrixStackPtr keyed(Planes(4, 2, {{9}, {9}, {9}}));
    lower::MatrixStackPtr grey(Planes(4, 2, {{100}, {100}, {100}}));
    ErrorSlot err, stackErr;
    emap_PixrectMap(data.rect.get(), color.get(), 4, 2, table.data(), &err);
    EXPECT_TRUE(Reported(err, "emap_PixrectMap", 1, "Unsupported data type"));
    emap_PixrectStackMap(&one, colors.get(), 4, 2, lut.get(), &stackErr);
    EXPECT_TRUE(Reported(stackErr, "emap_PixrectStackMap", 1, "Error mapping pseudo color imagery"));
    emap_PixrectOpacity(grey->layers[0], data.rect.get(), output.get(), 4, 2, weights.data(), nullptr);
    emap_PixrectStackOpacity(grey.get(), &one, outputs.get(), 4, 2, weights.data(), nullptr, nullptr);
    emap_PixrectOpacityTransparent(grey.get(), &three, keyed.get(), 4, 2, weights.data(), 0, 0, 0, 0, 0.5, nullptr);
    EXPECT_EQ(Bytes(*color), std::vector<int>(8, 9));
    EXPECT_EQ(Bytes(*output), std::vector<int>(8, 9));
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(Bytes(*colors->layers[i]), std::vector<int>(8, 9)) << i;
      EXPECT_EQ(Bytes(*outputs->layers[i]), std::vector<int>(8, 9)) << i;
      EXPECT_EQ(Bytes(*keyed->layers[i]), std::vector<int>(8, 9)) << i;
    }
  }
}

// Rows shorter than the rectangle's columns (a pitch of two u16 elements for four columns) hold
// the columns their pitch gives: the rest of the window is left, nothing past the rows is read.
TEST(EmapPixels, DataRowsShorterThanTheColumnsHoldWhatThePitchGives) {
  std::vector<int32_t> identity(65536);
  for (int32_t i = 0; i < 65536; ++i) identity[size_t(i)] = i;
  const std::vector<double> weights(65536, 1.0);
  Laid data(EGDA_TYPE_U16, 2, 4, {1, 0, 2, 0, 3, 0, 4, 0});
  lower::PixelRectPtr color(Rect(EGDA_TYPE_U8, 4, 2, {9}));
  ErrorSlot err;
  emap_PixrectMap(data.rect.get(), color.get(), 4, 2, identity.data(), &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(Bytes(*color), (std::vector<int>{1, 2, 9, 9, 3, 4, 9, 9}));
  lower::PixelRectPtr white(Rect(EGDA_TYPE_U8, 4, 2, {255}));
  lower::PixelRectPtr output(Rect(EGDA_TYPE_U8, 4, 2, {9}));
  emap_PixrectOpacity(white.get(), data.rect.get(), output.get(), 4, 2, weights.data(), nullptr);
  EXPECT_EQ(Bytes(*output), (std::vector<int>{255, 255, 9, 9, 255, 255, 9, 9}));
  // A fill of every byte of the rows stops at the last row's end.
  emap_PixrectFill(data.rect.get(), 8, 2, 0x11, nullptr);
  std::vector<uint8_t> filled = Laid(EGDA_TYPE_U16, 2, 4, std::vector<uint8_t>(8, 0x11)).block;
  EXPECT_EQ(data.block, filled);
}

// Separation cases: input red, green, blue and the planes expected.
struct Separation {
  int red, green, blue;
  std::vector<int> four;  // k, c, m, y
  std::vector<int> three; // c + k, m + k, y + k
};

TEST(EmapPixrectStackRGBToCMYK, SeparatesIntoFourOrThreeInkPlanes) {
  const Separation cases[] = {
      {255, 255, 255, {0, 0, 0, 0}, {0, 0, 0}},
      {0, 0, 0, {255, 0, 0, 0}, {255, 255, 255}},
      {100, 120, 200, {0, 100, 40, 0}, {100, 40, 0}},
      {50, 60, 150, {60, 100, 45, 0}, {160, 105, 60}},
      {128, 128, 128, {127, 0, 0, 0}, {127, 127, 127}}, // grey keeps its black
  };
  for (const Separation &s : cases) {
    SCOPED_TRACE(testing::Message() << s.red << " " << s.green << " " << s.blue);
    lower::MatrixStackPtr rgb(Planes(1, 1, {{s.red}, {s.green}, {s.blue}}));
    lower::MatrixStackPtr four(Planes(1, 1, {{9}, {9}, {9}, {9}}));
    lower::MatrixStackPtr three(Planes(1, 1, {{9}, {9}, {9}}));
    ErrorSlot err;
    emap_PixrectStackRGBToCMYK(rgb.get(), four.get(), 1, 1, EMAP_SUBTRACTIVE, nullptr, &err);
    emap_PixrectStackRGBToCMYK(rgb.get(), three.get(), 1, 1, EMAP_SUBTRACTIVE, nullptr, &err);
    EXPECT_FALSE(err);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Bytes(*four->layers[i])[0], s.four[size_t(i)]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Bytes(*three->layers[i])[0], s.three[size_t(i)]) << i;
  }
  // A black-generation table replaces the curve (not for greys).
  std::vector<int32_t> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = 300 + i; // stored through its low 8 bits
  lower::MatrixStackPtr rgb(Planes(2, 1, {{50, 128}, {60, 128}, {150, 128}}));
  lower::MatrixStackPtr four(Planes(2, 1, {{9}, {9}, {9}, {9}}));
  emap_PixrectStackRGBToCMYK(rgb.get(), four.get(), 2, 1, EMAP_SUBTRACTIVE, table.data(), nullptr);
  EXPECT_EQ(Bytes(*four->layers[0]), (std::vector<int>{(300 + 105) & 255, 127}));
}

TEST(EmapPixrectStackRGBToCMYK, GreyAndSinglePlaneCases) {
  lower::MatrixStackPtr rgb(Planes(2, 1, {{255, 10}, {255, 200}, {255, 30}}));
  lower::MatrixStackPtr grey(Planes(2, 1, {{9}}));
  emap_PixrectStackRGBToCMYK(rgb.get(), grey.get(), 2, 1, EMAP_SUBTRACTIVE, nullptr, nullptr);
  const int g = int(0.587 * 200 + 0.299 * 10 + 0.114 * 30);
  EXPECT_EQ(Bytes(*grey->layers[0]), (std::vector<int>{0, 255 - g}));
  emap_PixrectStackRGBToCMYK(rgb.get(), grey.get(), 2, 1, EMAP_ADDITIVE, nullptr, nullptr);
  EXPECT_EQ(Bytes(*grey->layers[0]), (std::vector<int>{255, g}));
  // One plane into three, subtractive: each inverted; any other pairing inverts plane 0 only.
  lower::MatrixStackPtr one(Planes(2, 1, {{0, 55}}));
  lower::MatrixStackPtr three(Planes(2, 1, {{9}, {9}, {9}}));
  emap_PixrectStackRGBToCMYK(one.get(), three.get(), 2, 1, EMAP_SUBTRACTIVE, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Bytes(*three->layers[i]), (std::vector<int>{255, 200}));
  lower::MatrixStackPtr again(Planes(2, 1, {{9}, {9}, {9}}));
  emap_PixrectStackRGBToCMYK(one.get(), again.get(), 2, 1, EMAP_ADDITIVE, nullptr, nullptr);
  EXPECT_EQ(Bytes(*again->layers[0]), (std::vector<int>{255, 200}));
  EXPECT_EQ(Bytes(*again->layers[1]), (std::vector<int>{9, 9}));
}

// Two one-band u8 images and the output of a composition of them.
class EmapRasterLayerList : public ::testing::Test {
protected:
  TempDir dir_{"emap_rasterlist"};
  std::vector<lower::LayerStackPtr> layers_;
  std::vector<lower::MatrixStackPtr> data_;
  std::vector<std::unique_ptr<LookupTable>> tables_;
  std::vector<Emap_RasterLayerEntry> entries_;

  // An image of 4 x 2 pixels holding value + column, with a table mapping v to v + tint in every
  // plane, with weight 1.0 but for the values weighed 0.
  void Entry(const char *file, int value, int tint, std::vector<int> transparent = {}) {
    ErrorSlot err;
    lower::LayerNamesPtr names(eimg_LayerNameStackCreate((dir_ / file).c_str(), 1, &err));
    layers_.emplace_back(eimg_LayerStackCreate(names.get(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 4, 2, nullptr, &err, 0));
    ASSERT_TRUE(layers_.back()) << taviron::testing::Chain(err);
    lower::PixelRectPtr rect(Rect(EGDA_TYPE_U8, 4, 2, {value, value + 1, value + 2, value + 3}));
    ASSERT_EQ(eimg_LayerWrite(layers_.back()->layers[0], 0, 0, 4, 2, rect.get(), &err), 0);
    data_.emplace_back(eimg_PixelRectStackCreate(1, 4, 2, EGDA_TYPE_U8, nullptr));
    tables_.push_back(std::make_unique<LookupTable>(3, 256));
    Emap_LookupTable &table = *tables_.back()->get();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 256; ++j) table.tables[i][j] = j + tint * (i + 1);
    for (int v : transparent) table.weights[v] = 0.0;
    entries_.push_back({layers_.back().get(), data_.back().get(), 0, 0, &table, 0, {}});
  }
  void Read(int32_t x, int32_t y, int32_t width, int32_t height, Egda_BaseDataStack *output, Eerr_ErrorReport **err) {
    std::vector<Emap_RasterLayerEntry *> pointers;
    for (auto &entry : entries_) pointers.push_back(&entry);
    const Emap_RasterLayerList list{int32_t(pointers.size()), pointers.data()};
    emap_RasterLayerListRead(&list, x, y, width, height, output, err);
  }
};

TEST_F(EmapRasterLayerList, LaterEntriesAreDrawnOverEarlierOnes) {
  Entry("a.img", 10, 1);
  Entry("b.img", 50, 2, {51}); // its column 1 is transparent
  lower::MatrixStackPtr output(eimg_PixelRectStackCreate(3, 4, 2, EGDA_TYPE_U8, nullptr));
  ErrorSlot err;
  Read(0, 0, 4, 2, output.get(), &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(Bytes(*output->layers[0]), (std::vector<int>{52, 12, 54, 55, 52, 12, 54, 55}));
  EXPECT_EQ(Bytes(*output->layers[2]), (std::vector<int>{56, 14, 58, 59, 56, 14, 58, 59}));
}

TEST_F(EmapRasterLayerList, AnEntryWhoseReadFailsIsSkippedWithAReport) {
  Entry("a.img", 10, 0);
  Entry("b.img", 50, 0);
  Entry("c.img", 90, 0);
  entries_[1].data = nullptr; // the read has nowhere to go
  entries_[2].lookupTable->count = 91; // values above 90 are out of the table: weight 0
  lower::MatrixStackPtr output(eimg_PixelRectStackCreate(3, 4, 2, EGDA_TYPE_U8, nullptr));
  ErrorSlot err;
  Read(0, 0, 4, 2, output.get(), &err);
  EXPECT_TRUE(Reported(err, "emap_RasterLayerListRead", 2, "Could not read the layers of entry 1; it is not drawn"));
  EXPECT_EQ(Bytes(*output->layers[1]), (std::vector<int>{90, 11, 12, 13, 90, 11, 12, 13}));
}

TEST_F(EmapRasterLayerList, AnEntryWithTooFewTablesForTheOutputIsNotDrawn) {
  Entry("a.img", 10, 0);
  Entry("b.img", 50, 0);
  tables_.push_back(std::make_unique<LookupTable>(1, 256)); // one table for three output planes
  entries_[1].lookupTable = tables_.back()->get();
  lower::MatrixStackPtr output(eimg_PixelRectStackCreate(3, 4, 2, EGDA_TYPE_U8, nullptr));
  ErrorSlot err;
  Read(0, 0, 4, 2, output.get(), &err);
  EXPECT_TRUE(Reported(err, "emap_RasterLayerListRead", 4, "Could not map the data of entry 1; it is not drawn"));
  EXPECT_EQ(Bytes(*output->layers[2]), (std::vector<int>{10, 11, 12, 13, 10, 11, 12, 13}));
}

TEST_F(EmapRasterLayerList, NegativeCornersClipTheWindow) {
  Entry("a.img", 10, 0);
  lower::MatrixStackPtr output(Planes(4, 2, {{1}, {1}, {1}}));
  ErrorSlot err;
  Read(-1, -1, 3, 2, output.get(), &err); // the window 0, 0, 2 x 1
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(Bytes(*output->layers[0]), (std::vector<int>{10, 11, 1, 1, 1, 1, 1, 1}));
  Read(-4, 0, 4, 2, output.get(), &err); // nothing left
  Read(0, 0, 4, 0, output.get(), &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Bytes(*output->layers[0]), (std::vector<int>{10, 11, 1, 1, 1, 1, 1, 1}));
}

} // namespace
