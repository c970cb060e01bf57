#include "eimg.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes(void); // the sanitizer's own count
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crash_testing.h"
#include "egda_pixel.h"
#include "ehfa.h"
#include "eimg_flush.h"
#include "eimg_stamps.h"
#include "emet.h"
#include "emsc.h"
#include "exfr.h"
#include "hfa_testing.h"
#include "projection_reference.h"
#include "taviron_testing.h"

namespace {

using taviron::lower::testing::Get;
using taviron::lower::testing::Set;
using taviron::lower::testing::Sql;

namespace lw = taviron::lower;


// A value every pixel type holds exactly, different from pixel to pixel.
std::complex<double> Pattern(int32_t type, int32_t x, int32_t y) {
  const int32_t mod = type == EGDA_TYPE_U1 ? 2 : type == EGDA_TYPE_U2 ? 4 : type == EGDA_TYPE_U4 ? 16 : 97;
  double v = (x * 7 + y * 13) % mod;
  if (type == EGDA_TYPE_S8 || type == EGDA_TYPE_S16 || type == EGDA_TYPE_S32 || type >= EGDA_TYPE_F32) v -= 40;
  if (type >= EGDA_TYPE_F32) v += 0.25;
  if (type >= EGDA_TYPE_C64) return {v, -v / 2};
  return {v, 0};
}

using taviron::testing::ErrorSlot;

class EimgTest : public taviron::testing::FolderTest {
protected:
  static void SetUpTestSuite() {
    // The layer's designs (kept for the process) are made on first use: make them before counting.
    const taviron::testing::TempDir warm("eimg_warm");
    Eimg_Layer *layer = eimg_LayerCreate((warm / "w.img(:Layer_1)").c_str(), 0, 3, 1, 1, nullptr, nullptr,
                                         EIMG_OPTION_STATISTICS, 0);
    eimg_LayerClose(layer, nullptr);
  }
  std::string Layer(const std::string &file, int n) const { return Path(file) + "(:Layer_" + std::to_string(n) + ")"; }
  // The boundary value as its keyword takes it: a 1 x 1 f64 rectangle.
  static Egda_BaseData *BoundaryValue(double value) {
    Egda_BaseData *boundary = eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr);
    reinterpret_cast<double *>(boundary->data)[0] = value;
    return boundary;
  }
};

TEST_F(EimgTest, EveryPixelTypeWrittenByStraddlingWindowsReadsBackAfterReopen) {
  constexpr int32_t kWidth = 150, kHeight = 97; // edge blocks of 22 x 33 pixels
  for (int32_t type = EGDA_TYPE_U1; type <= EGDA_TYPE_C128; ++type) {
    SCOPED_TRACE(type);
    const std::string name = Layer("types.img", type + 1);
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, type, kWidth, kHeight, nullptr, &err, 2, 64, 64, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(3, layer->blocksAcross);
    EXPECT_EQ(2, layer->blocksDown);
    // Windows of 40 x 30 from (-10, -7): they cross block borders and hang over every edge.
    Egda_BaseData *rect = eimg_PixelRectCreate(40, 30, type, &err);
    for (int32_t y = -7; y < kHeight; y += 30)
      for (int32_t x = -10; x < kWidth; x += 40) {
        for (int32_t r = 0; r < 30; ++r)
          for (int32_t c = 0; c < 40; ++c) Set(rect, r, c, Pattern(type, x + c, y + r));
        ASSERT_EQ(0, eimg_LayerWrite(layer, x, y, 40, 30, rect, &err)) << err.Message();
      }
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();

    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(kWidth, layer->width);
    EXPECT_EQ(type, layer->pixelType);
    EXPECT_EQ(1, layer->layerType);
    Egda_BaseData *all = eimg_PixelRectCreate(kWidth, kHeight, type, &err);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, kWidth, kHeight, all, &err)) << err.Message();
    int32_t wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) wrong += Get(all, y, x) != Pattern(type, x, y);
    EXPECT_EQ(0, wrong);
    eimg_PixelRectDelete(all, nullptr);
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << err.Message();
  }
}

TEST_F(EimgTest, SmallBlocksAndEvictedBlocksKeepWhatWasWritten) {
  // 4 x 3 blocks: a 100 x 90 layer has 750 blocks, far more than the cache keeps.
  const std::string name = Layer("small.img", 1);
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_S16, 100, 90, nullptr, &err, 2, 4, 3, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  EXPECT_EQ(4, layer->blockWidth);
  EXPECT_EQ(3, layer->blockHeight);
  EXPECT_EQ(25, layer->blocksAcross);
  EXPECT_EQ(30, layer->blocksDown);
  Egda_BaseData *row = eimg_PixelRectCreate(100, 1, EGDA_TYPE_S32, nullptr);
  for (int32_t y = 89; y >= 0; --y) { // bottom up, one row at a time
    for (int32_t x = 0; x < 100; ++x) reinterpret_cast<int32_t *>(row->data)[x] = x * 100 - y;
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, y, 100, 1, row, &err)) << err.Message();
  }
  // Columns read before closing come through evicted and cached blocks alike.
  Egda_BaseData *column = eimg_PixelRectCreate(1, 90, EGDA_TYPE_F64, nullptr);
  ASSERT_EQ(0, eimg_LayerRead(layer, 37, 0, 1, 90, column, &err)) << err.Message();
  for (int32_t y = 0; y < 90; ++y) EXPECT_EQ(3700 - y, reinterpret_cast<double *>(column->data)[y]);
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer);
  EXPECT_EQ(4, layer->blockWidth);
  ASSERT_EQ(0, eimg_LayerRead(layer, 99, 0, 1, 90, column, &err));
  for (int32_t y = 0; y < 90; ++y) EXPECT_EQ(9900 - y, reinterpret_cast<double *>(column->data)[y]);
  eimg_LayerClose(layer, nullptr);
  eimg_PixelRectDelete(row, nullptr);
  eimg_PixelRectDelete(column, nullptr);
}

struct ConversionCase {
  int32_t from;
  int32_t to;
  std::vector<double> in;
  std::vector<std::complex<double>> out;
};

TEST_F(EimgTest, PixelRectanglesOfAnotherTypeAreConvertedBothWays) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const std::vector<ConversionCase> cases = {
      // Narrower targets: rounded half away from zero, clamped, NaN 0.
      {EGDA_TYPE_F64, EGDA_TYPE_U8, {-1.5, 0.5, 2.5, 254.6, 300, nan, -0.5}, {0, 1, 3, 255, 255, 0, 0}},
      {EGDA_TYPE_F64, EGDA_TYPE_S16, {-40000, 40000, -2.5, 2.4, 7}, {-32768, 32767, -3, 2, 7}},
      {EGDA_TYPE_S32, EGDA_TYPE_U4, {20, -3, 7, 15, 16}, {15, 0, 7, 15, 15}},
      {EGDA_TYPE_S32, EGDA_TYPE_U1, {2, -1, 1, 0, 5}, {1, 0, 1, 0, 1}},
      {EGDA_TYPE_U32, EGDA_TYPE_S32, {4000000000.0, 5, 0, 2147483647, 1}, {2147483647, 5, 0, 2147483647, 1}},
      {EGDA_TYPE_S16, EGDA_TYPE_S8, {-200, 200, -128, 127, 0}, {-128, 127, -128, 127, 0}},
      {EGDA_TYPE_F64, EGDA_TYPE_F32, {1e300, -1e300, 0.5, inf, 3}, {inf, -inf, 0.5, inf, 3}},
      // Wider targets keep the value; real into complex has imaginary part 0.
      {EGDA_TYPE_U8, EGDA_TYPE_F64, {0, 255, 17, 3, 9}, {0, 255, 17, 3, 9}},
      {EGDA_TYPE_S8, EGDA_TYPE_C64, {-5, 5, 0, 1, 2}, {-5, 5, 0, 1, 2}},
      {EGDA_TYPE_F32, EGDA_TYPE_U16, {-3, 65535.4, 65535.6, 1.5, 2}, {0, 65535, 65535, 2, 2}},
  };
  int n = 0;
  for (const ConversionCase &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.from << " -> " << k.to);
    const int32_t count = static_cast<int32_t>(k.in.size());
    // Written from a rectangle of type `from` into a layer of type `to`...
    const std::string name = Layer("convert.img", ++n);
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, k.to, count, 1, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer);
    Egda_BaseData *in = eimg_PixelRectCreate(count, 1, k.from, nullptr);
    for (int32_t i = 0; i < count; ++i) Set(in, 0, i, k.in[i]);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, count, 1, in, &err)) << err.Message();
    Egda_BaseData *same = eimg_PixelRectCreate(count, 1, k.to, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, count, 1, same, &err));
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(k.out[i], Get(same, 0, i)) << i;
    eimg_LayerClose(layer, nullptr);
    // ... and read from a layer of type `from` into a rectangle of type `to`.
    const std::string back = Layer("convert.img", 100 + n);
    layer = eimg_LayerCreate(back.c_str(), 1, k.from, count, 1, nullptr, &err, 0);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, count, 1, in, &err));
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, count, 1, same, &err)) << err.Message();
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(k.out[i], Get(same, 0, i)) << i;
    eimg_LayerClose(layer, nullptr);
    eimg_PixelRectDelete(in, nullptr);
    eimg_PixelRectDelete(same, nullptr);
  }
}

TEST_F(EimgTest, RectanglesWhoseOriginLiesInsideABorderHoldTheirPixelsFromThere) {
  // A rectangle of 5 x 4 whose origin lies one row and one column into its buffer holds 4 x 3
  // pixels from there: a window of that size is read and written through it, its border left as
  // it was; one a row or a column larger is refused (code 4) before any pixel moves, where it was
  // read and written past the end of the buffer.
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("border.img", 1).c_str(), 1, EGDA_TYPE_U8, 8, 6, nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  Egda_BaseData *all = eimg_PixelRectCreate(8, 6, EGDA_TYPE_U8, nullptr);
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t c = 0; c < 8; ++c) all->origin[r * all->pitch + c] = static_cast<uint8_t>(10 * r + c);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 8, 6, all, &err)) << err.Message();
  Egda_BaseData *bordered = eimg_PixelRectCreate(5, 4, EGDA_TYPE_U8, nullptr);
  std::memset(bordered->data, 0xEE, static_cast<std::size_t>(bordered->pitch) * 4);
  bordered->origin = bordered->data + bordered->pitch + 1;
  auto border = [&] {
    std::string kept;
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 5; ++c)
        if (r == 0 || c == 0) kept += static_cast<char>(bordered->data[r * bordered->pitch + c]);
    return kept;
  };
  const std::string untouched = border();
  for (const auto &[width, height] : std::vector<std::pair<int32_t, int32_t>>{{5, 3}, {4, 4}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    EXPECT_EQ(-1, eimg_LayerRead(layer, 2, 1, width, height, bordered, &err));
    EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerRead", 4));
    EXPECT_EQ(-1, eimg_LayerWrite(layer, 2, 1, width, height, bordered, &err));
    EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerWrite", 4));
  }
  ASSERT_EQ(0, eimg_LayerRead(layer, 2, 1, 4, 3, bordered, &err)) << err.Message();
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(10 * (r + 1) + c + 2, bordered->origin[r * bordered->pitch + c]);
  EXPECT_EQ(untouched, border());
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c) bordered->origin[r * bordered->pitch + c] = static_cast<uint8_t>(200 + r + c);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 4, 3, 4, 3, bordered, &err)) << err.Message();
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 8, 6, all, &err));
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t c = 0; c < 8; ++c) {
      const bool written = r >= 3 && c >= 4;
      EXPECT_EQ(written ? 200 + (r - 3) + (c - 4) : 10 * r + c, all->origin[r * all->pitch + c]) << r << "," << c;
    }
  eimg_PixelRectDelete(bordered, nullptr);
  eimg_PixelRectDelete(all, nullptr);
  eimg_LayerClose(layer, nullptr);
}

// Bytes read into doubles go sixteen at a time where the processor allows, the rest one by one:
// every value, in windows of every width up to beyond four such runs, at every start in a run.
TEST_F(EimgTest, BytesReadIntoDoublesKeepEveryValue) {
  constexpr int32_t kWidth = 100, kHeight = 9;
  const std::string name = Layer("bytes.img", 1);
  ErrorSlot err;
  Eimg_Layer *layer =
      eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kWidth, kHeight, nullptr, &err, 2, 64, 64, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(kWidth * kHeight);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i < 256 ? i : random());
  std::shuffle(bytes.begin(), bytes.end(), random);
  Egda_BaseData *all = eimg_PixelRectCreate(kWidth, kHeight, EGDA_TYPE_U8, nullptr);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) lw::At<uint8_t>(*all, y, x) = bytes[std::size_t(y * kWidth + x)];
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, kWidth, kHeight, all, &err)) << err.Message();
  eimg_PixelRectDelete(all, nullptr);
  int32_t wrong = 0;
  for (int32_t width = 1; width <= 70; ++width)
    for (int32_t x = 0; x < 17; ++x) {
      Egda_BaseData *rect = eimg_PixelRectCreate(width, 2, EGDA_TYPE_F64, nullptr);
      ASSERT_EQ(0, eimg_LayerRead(layer, x, 3, width, 2, rect, &err)) << err.Message();
      for (int32_t r = 0; r < 2; ++r)
        for (int32_t c = 0; c < width; ++c)
          wrong += lw::At<double>(*rect, r, c) != bytes[std::size_t((3 + r) * kWidth + x + c)];
      eimg_PixelRectDelete(rect, nullptr);
    }
  EXPECT_EQ(0, wrong);
  eimg_LayerClose(layer, nullptr);
}

TEST_F(EimgTest, ComplexToRealTakesTheRealPartAndTablesAreColumnMajor) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("c.img", 1).c_str(), 2, EGDA_TYPE_C64, 3, 2, nullptr, &err, 0);
  ASSERT_NE(nullptr, layer);
  // A 2 x 3 f64 matrix (column by column) written as a window: element (r, c) is pixel (c, r).
  Egda_BaseData *m = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 3; ++c) Set(m, r, c, 10 * r + c + 0.5);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 3, 2, m, &err)) << err.Message();
  Egda_BaseData *s = eimg_PixelRectCreate(3, 2, EGDA_TYPE_S16, nullptr);
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 3, 2, s, &err));
  EXPECT_EQ(std::complex<double>(1), Get(s, 0, 0));  // 0.5 rounds away from zero
  EXPECT_EQ(std::complex<double>(13), Get(s, 1, 2)); // 12.5
  eimg_LayerClose(layer, nullptr);
  egda_BaseDataDelete(m, nullptr);
  eimg_PixelRectDelete(s, nullptr);
}

TEST_F(EimgTest, OutsideTheLayerReadsGiveTheBoundaryValueAndWritesAreDropped) {
  ErrorSlot err;
  const std::string name = Layer("edge.img", 1);
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
  ASSERT_NE(nullptr, layer);
  Egda_BaseData *big = eimg_PixelRectCreate(10, 10, EGDA_TYPE_U8, nullptr);
  std::memset(big->data, 9, 100);
  ASSERT_EQ(0, eimg_LayerWrite(layer, -5, -5, 10, 10, big, &err)); // only 5 x 5 lands
  ASSERT_EQ(0, eimg_LayerWrite(layer, 100, 100, 10, 10, big, &err)); // nothing lands
  Egda_BaseData *f = eimg_PixelRectCreate(12, 12, EGDA_TYPE_F32, nullptr);
  ASSERT_EQ(0, eimg_LayerRead(layer, -2, -2, 12, 12, f, &err));
  auto at = [&](int32_t x, int32_t y) { return Get(f, y + 2, x + 2).real(); };
  EXPECT_EQ(0, at(-1, -1)); // default boundary value 0
  EXPECT_EQ(9, at(4, 4));
  EXPECT_EQ(0, at(5, 4)); // never written: 0
  EXPECT_EQ(0, at(8, 8));
  // Keyword 6 sets the boundary value from a 1 x 1 f64 rectangle.
  Egda_BaseData *boundary = BoundaryValue(42.5);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 6, boundary, 0));
  ASSERT_EQ(0, eimg_LayerRead(layer, -2, -2, 12, 12, f, &err));
  EXPECT_EQ(42.5, at(-1, -1));
  EXPECT_EQ(42.5, at(9, 0));
  EXPECT_EQ(42.5, at(0, 9));
  EXPECT_EQ(9, at(0, 0));
  EXPECT_EQ(0, at(7, 7)); // inside the layer, never written: still 0
  Egda_BaseData *byte = eimg_PixelRectCreate(3, 1, EGDA_TYPE_U8, nullptr);
  ASSERT_EQ(0, eimg_LayerRead(layer, -1000, 50, 3, 1, byte, &err)); // wholly outside
  EXPECT_EQ(43, byte->data[0]);                                    // converted as a pixel
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 6, nullptr, 0));
  ASSERT_EQ(0, eimg_LayerRead(layer, -1000, 50, 3, 1, byte, &err));
  EXPECT_EQ(0, byte->data[0]);
  eimg_LayerClose(layer, nullptr);
  for (Egda_BaseData *m : {big, f, boundary, byte}) eimg_PixelRectDelete(m, nullptr);
}

TEST_F(EimgTest, BadWindowsAndRectanglesAreRefused) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("bad.img", 1).c_str(), 0, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
  Egda_BaseData *small = eimg_PixelRectCreate(2, 2, EGDA_TYPE_U8, nullptr);
  Egda_BaseData *strings = egda_BaseDataCreate(2, 2, EGDA_TYPE_STRING, EGDA_RASTER, nullptr, nullptr);
  struct Case {
    Eimg_Layer *layer;
    int32_t w, h;
    Egda_BaseData *rect;
  } cases[] = {{nullptr, 1, 1, small}, {layer, 3, 2, small}, {layer, -1, 1, small}, {layer, 1, 1, nullptr},
               {layer, 1, 1, strings}};
  for (const Case &c : cases) {
    EXPECT_EQ(-1, eimg_LayerRead(c.layer, 0, 0, c.w, c.h, c.rect, &err));
    EXPECT_TRUE(err);
    EXPECT_EQ(-1, eimg_LayerWrite(c.layer, 0, 0, c.w, c.h, c.rect, &err));
    EXPECT_TRUE(err);
  }
  EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, 0, 0, small, &err)); // an empty window does nothing
  eimg_LayerClose(layer, nullptr);
  eimg_PixelRectDelete(small, nullptr);
  egda_BaseDataDelete(strings, nullptr);
}

TEST_F(EimgTest, ReadTransformResamples) {
  ErrorSlot err;
  const std::string name = Layer("warp.img", 1);
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_F32, 6, 4, nullptr, &err, 0);
  Egda_BaseData *rect = eimg_PixelRectCreate(6, 4, EGDA_TYPE_F32, nullptr);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) Set(rect, y, x, 10 * y + x);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 6, 4, rect, &err));
  Egda_BaseData *boundary = BoundaryValue(-1);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 6, boundary, 0));
  Egda_BaseData *out = eimg_PixelRectCreate(3, 2, EGDA_TYPE_F64, nullptr);
  auto v = [&](int32_t x, int32_t y) { return Get(out, y, x).real(); };

  // Destination (x, y) reads source (x + 2, y + 1).
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 2, 0, 1, 1, nullptr);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 41, shift, "Nearest Neighbor", 0)) << err.Message();
  EXPECT_NE(nullptr, eimg_LayerTransformationQuery(layer));
  ASSERT_EQ(0, eimg_LayerRead(layer, 2, 1, 3, 2, out, &err)) << err.Message();
  EXPECT_EQ(24, v(0, 0));
  EXPECT_EQ(35, v(1, 1));
  EXPECT_EQ(-1, v(2, 1)); // source (6, 3) lies outside
  // The renderer's raster access never goes through the transform.
  ASSERT_EQ(0, eimg_LayerRasterPixelRectGet(layer, 2, 1, 3, 2, out, &err));
  EXPECT_EQ(12, v(0, 0));

  // Half a pixel: bilinear averages the neighbours, nearest takes the one below-right.
  _exfr_XForm *half = exfr_XFormCreateUsingCoeffs(1, 0, 0.5, 0, 1, 0.5, nullptr);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 41, half, "Bilinear Interpolation", 0));
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 3, 2, out, &err)) << err.Message();
  EXPECT_DOUBLE_EQ(5.5, v(0, 0));
  EXPECT_DOUBLE_EQ(17.5, v(2, 1));
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 41, half, "Cubic Convolution", 0));
  ASSERT_EQ(0, eimg_LayerRead(layer, 1, 1, 3, 1, out, &err));
  EXPECT_NEAR(16.5, v(0, 0), 1e-9); // a linear ramp is reproduced
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 41, half, "Nearest Neighbor", 0));
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 1, 1, out, &err));
  EXPECT_EQ(11, v(0, 0));
  // Into a narrower type: interpolated values are rounded.
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 41, half, "Bilinear Interpolation", 0));
  Egda_BaseData *bytes = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, nullptr);
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 1, 1, bytes, &err));
  EXPECT_EQ(6, bytes->data[0]);

  EXPECT_EQ(-1, eimg_LayerChangeOptions(layer, &err, 41, half, "Sinc", 0));
  EXPECT_TRUE(err);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, 41, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, eimg_LayerTransformationQuery(layer));
  ASSERT_EQ(0, eimg_LayerRead(layer, 2, 1, 1, 1, out, &err));
  EXPECT_EQ(12, v(0, 0));
  exfr_XFormFree(&shift, nullptr);
  exfr_XFormFree(&half, nullptr);
  eimg_LayerClose(layer, nullptr);
  for (Egda_BaseData *m : {rect, boundary, out, bytes}) eimg_PixelRectDelete(m, nullptr);
}

// A cubic kernel centred up to two pixels outside the layer still takes the layer's edge pixels,
// the pixels outside it counting with the boundary value, on every side.
TEST_F(EimgTest, CubicKernelsJustOutsideTheLayerTakeItsEdgePixels) {
  constexpr int32_t kW = 5, kH = 4;
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("edge.img", 1).c_str(), 1, EGDA_TYPE_F64, kW, kH, nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  Egda_BaseData *rect = eimg_PixelRectCreate(kW, kH, EGDA_TYPE_F64, nullptr);
  const auto pixel = [](int64_t x, int64_t y) {
    return x < 0 || y < 0 || x >= kW || y >= kH ? -4.0 : double(x * x + 7 * y);
  };
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) Set(rect, y, x, pixel(x, y));
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, kW, kH, rect, &err));
  Egda_BaseData *boundary = BoundaryValue(-4);
  // Destination (i, j) reads source (0.5 i - 3.25, 0.5 j - 3.25): from 3.25 pixels before the first
  // column and row to 2.75 past the last.
  _exfr_XForm *stretch = exfr_XFormCreateUsingCoeffs(0.5, 0, -3.25, 0, 0.5, -3.25, nullptr);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_BOUNDARY_VALUE, boundary, EIMG_OPTION_READ_TRANSFORM,
                                       stretch, "Cubic Convolution", 0))
      << err.Message();
  constexpr int32_t kOutW = 2 * kW + 11, kOutH = 2 * kH + 11;
  Egda_BaseData *out = eimg_PixelRectCreate(kOutW, kOutH, EGDA_TYPE_F64, nullptr);
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, kOutW, kOutH, out, &err)) << err.Message();
  const auto kernel = [](double t) {
    t = std::fabs(t);
    return t <= 1 ? (1.5 * t - 2.5) * t * t + 1 : t < 2 ? ((-0.5 * t + 2.5) * t - 4) * t + 2 : 0.0;
  };
  for (int32_t j = 0; j < kOutH; ++j)
    for (int32_t i = 0; i < kOutW; ++i) {
      const double x = 0.5 * i - 3.25, y = 0.5 * j - 3.25;
      const int64_t x0 = static_cast<int64_t>(std::floor(x)), y0 = static_cast<int64_t>(std::floor(y));
      double expected = 0;
      for (int64_t b = y0 - 1; b <= y0 + 2; ++b)
        for (int64_t a = x0 - 1; a <= x0 + 2; ++a) expected += pixel(a, b) * kernel(x - a) * kernel(y - b);
      EXPECT_NEAR(expected, Get(out, j, i).real(), 1e-9) << "source " << x << ", " << y;
    }
  exfr_XFormFree(&stretch, nullptr);
  eimg_LayerClose(layer, nullptr);
  for (Egda_BaseData *m : {rect, boundary, out}) eimg_PixelRectDelete(m, nullptr);
}

// Reads through a transform at the far end of a layer as wide as the 32-bit range, and with
// sources far beyond any layer: the samples inside take the layer's pixels, those beyond its edge
// the boundary value, and no position overflows on the way.
// Reads through a read transform that run out of memory (the source positions of a row, the
// window a row samples) give back every block they took, and the read after them is whole.
TEST_F(EimgTest, TransformedReadsRunningOutOfMemoryLeaveNothingBehind) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("bent.img", 1).c_str(), 1, EGDA_TYPE_F32, 30, 20, nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  Egda_BaseData *rect = eimg_PixelRectCreate(30, 20, EGDA_TYPE_F32, nullptr);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) Set(rect, y, x, 10 * y + x);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 30, 20, rect, &err)) << err.Message();
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 0.5, 0, 1, 1, nullptr);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_READ_TRANSFORM, shift, "Bilinear Interpolation", 0))
      << err.Message();
  Egda_BaseData *out = eimg_PixelRectCreate(8, 4, EGDA_TYPE_F64, nullptr);
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return eimg_LayerRead(layer, 2, 3, 8, 4, out, e) == 0; }, {.limit = 500});
  EXPECT_EQ(42.5, Get(out, 0, 0).real()); // source (2.5, 4)
  EXPECT_EQ(79.5, Get(out, 3, 7).real()); // source (9.5, 7)
  for (Egda_BaseData *r : {rect, out}) eimg_PixelRectDelete(r, nullptr);
  exfr_XFormFree(&shift, nullptr);
  eimg_LayerClose(layer, &err);
  EXPECT_FALSE(err) << err.Message();
}

TEST_F(EimgTest, TheResampleOptionReadsThroughItsTransformByNearestNeighbour) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("resample.img", 1).c_str(), 1, EGDA_TYPE_F32, 6, 4, nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  Egda_BaseData *rect = eimg_PixelRectCreate(6, 4, EGDA_TYPE_F32, nullptr);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) Set(rect, y, x, 10 * y + x);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 6, 4, rect, &err));
  // Destination (x, y) reads source (x + 0.6, y + 1.4): the nearest pixel is (x + 1, y + 1).
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 0.6, 0, 1, 1.4, nullptr);
  Egda_BaseData *work = eimg_PixelRectCreate(64, 64, EGDA_TYPE_F64, nullptr);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_RESAMPLE, shift, work, 0)) << err.Message();
  Egda_BaseData *out = eimg_PixelRectCreate(2, 2, EGDA_TYPE_F64, nullptr);
  ASSERT_EQ(0, eimg_LayerRead(layer, 1, 0, 2, 2, out, &err)) << err.Message();
  EXPECT_EQ(12, Get(out, 0, 0).real());
  EXPECT_EQ(23, Get(out, 1, 1).real());
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_RESAMPLE, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, eimg_LayerTransformationQuery(layer));
  for (Egda_BaseData *r : {rect, work, out}) eimg_PixelRectDelete(r, nullptr);
  exfr_XFormFree(&shift, nullptr);
  eimg_LayerClose(layer, &err);
}

TEST_F(EimgTest, ReadTransformSamplesAtTheEndOfTheWidestLayer) {
  constexpr int32_t kWidth = std::numeric_limits<int32_t>::max();
  constexpr int32_t kFirst = kWidth - 4; // the four last columns hold 0, 1, 2, 3 in every row
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("wide.img", 1).c_str(), 1, EGDA_TYPE_F32, kWidth, 3, nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << Chain(err);
  Egda_BaseData *rect = eimg_PixelRectCreate(4, 3, EGDA_TYPE_F32, nullptr);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) Set(rect, y, x, x);
  ASSERT_EQ(0, eimg_LayerWrite(layer, kFirst, 0, 4, 3, rect, &err)) << Chain(err);
  Egda_BaseData *boundary = BoundaryValue(-1);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_BOUNDARY_VALUE, boundary, 0));
  Egda_BaseData *out = eimg_PixelRectCreate(6, 1, EGDA_TYPE_F64, nullptr);
  struct Case {
    const char *method;
    double x; // the source column of destination column 0 (destination column j reads x + j)
    std::vector<double> expected;
  } cases[] = {
      {"Nearest Neighbor", kFirst, {0, 1, 2, 3, -1, -1}},
      {"Bilinear Interpolation", kFirst + 0.5, {0.5, 1.5, 2.5, 1, -1, -1}},
      // Half a pixel past the last column the kernel still takes it: 3 x -0.0625 + -1 x 1.0625.
      {"Cubic Convolution", kFirst + 1.5, {1.5, 2.8125, 1.0625, -1.25, -1, -1}},
      {"Cubic Convolution", 1e18, {-1, -1, -1, -1, -1, -1}},
      {"Bilinear Interpolation", -1e300, {-1, -1, -1, -1, -1, -1}},
      {"Nearest Neighbor", std::numeric_limits<double>::infinity(), {-1, -1, -1, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " from " + std::to_string(c.x));
    _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, c.x, 0, 1, 1, nullptr);
    ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_READ_TRANSFORM, shift, c.method, 0)) << Chain(err);
    exfr_XFormFree(&shift, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 6, 1, out, &err)) << Chain(err);
    for (int32_t j = 0; j < 6; ++j) EXPECT_NEAR(c.expected[static_cast<std::size_t>(j)], Get(out, 0, j).real(), 1e-9) << j;
  }
  eimg_LayerClose(layer, nullptr);
  for (Egda_BaseData *m : {rect, boundary, out}) eimg_PixelRectDelete(m, nullptr);
}

TEST_F(EimgTest, OptionKeywordsAreAcceptedWithTheirValuesAndUnknownOnesRefused) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("opts.img", 1).c_str(), 0, EGDA_TYPE_U8, 4, 4, nullptr, &err, 4, 256,
                                       25, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  Emet_MeterInfo meter{};
  Egda_BaseData *excluded = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
  int aoi = 0;
  EXPECT_EQ(0, eimg_LayerChangeOptions(layer, &err, 3, 26, 7, 14, &meter, 21, 11, 29, 9, "Descriptor_Table", 256,
                                       nullptr, 10, nullptr, nullptr, 22, excluded, 28, 1, 34, 2, 2, 27, &aoi, 2, 8,
                                       8, 0))
      << err.Message();
  EXPECT_EQ(&aoi, layer->aoi);
  egda_BaseDataDelete(excluded, nullptr); // the layer keeps its own copy
  // A render context stored by the rendering is freed when the area of interest changes.
  static int freed = 0;
  layer->aoiRenderContext = emsc_HeapMalloc(8);
  layer->aoiRenderContextFree = [](void *context) {
    ++freed;
    emsc_HeapFree(context);
  };
  EXPECT_EQ(0, eimg_LayerChangeOptions(layer, &err, 27, nullptr, 0));
  EXPECT_EQ(1, freed);
  EXPECT_EQ(nullptr, layer->aoi);
  EXPECT_EQ(-1, eimg_LayerChangeOptions(layer, &err, 99, 0));
  EXPECT_NE(std::string::npos, err.Message().find("99"));
  EXPECT_EQ(nullptr, eimg_LayerOpen(Layer("opts.img", 1).c_str(), nullptr, &err, 5, 0));
  EXPECT_TRUE(err);
  eimg_LayerClose(layer, nullptr);
  // Invalid block sizes and layer descriptions are refused at creation.
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("opts.img", 2).c_str(), 0, 3, 4, 4, nullptr, &err, 2, 0, 8, 0));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("opts.img", 2).c_str(), 0, EGDA_TYPE_F64, 4, 4, nullptr, &err, 2, 4096,
                                      4096, 0));
  EXPECT_TRUE(err); // blocks of 128 MiB
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("opts.img", 2).c_str(), 3, 3, 4, 4, nullptr, &err, 0));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("opts.img", 2).c_str(), 0, 13, 4, 4, nullptr, &err, 0));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("opts.img", 2).c_str(), 0, 3, 0, 4, nullptr, &err, 0));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, eimg_LayerCreate(Path("opts.img").c_str(), 0, 3, 4, 4, nullptr, &err, 0));
  EXPECT_TRUE(err);
  // Layers of more tiles (or blocks) than the keys of one entry number: their far tiles would be
  // stored as the next entry's.
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("opts.img", 2).c_str(), 0, 3, INT32_MAX, 524800, nullptr, &err, 0));
  EXPECT_NE(std::string::npos, err.Message().find("more blocks than a layer holds")) << err.Message();
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("opts.img", 2).c_str(), 0, 3, 511, INT32_MAX, nullptr, &err, 2, 1, 1, 0));
  EXPECT_NE(std::string::npos, err.Message().find("more blocks than a layer holds")) << err.Message();
}

// Excluded values are compared with pixels as numbers: a matrix of strings holds none, and was
// read as if it did by the statistics.
TEST_F(EimgTest, ExcludedValuesThatAreNotNumbersAreRefused) {
  ErrorSlot err;
  Egda_BaseData *zero = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
  Egda_BaseData *texts = egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("excluded.img", 1).c_str(), 1, EGDA_TYPE_F32, 4, 4, nullptr, &err,
                                      EIMG_OPTION_EXCLUDED_VALUES, texts, 0));
  EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerCreate", 6)) << Chain(err);

  Eimg_Layer *layer = eimg_LayerCreate(Layer("excluded.img", 1).c_str(), 1, EGDA_TYPE_F32, 4, 4, nullptr, &err,
                                       EIMG_OPTION_STATISTICS, EIMG_OPTION_EXCLUDED_VALUES, zero, 0);
  ASSERT_NE(nullptr, layer) << Chain(err);
  EXPECT_EQ(-1, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_EXCLUDED_VALUES, texts, 0));
  EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerChangeOptions", 3)) << Chain(err);
  Eimg_LayerStack stack{1, &layer};
  EXPECT_EQ(-1, eimg_LayerStackChangeOptions(&stack, &err, EIMG_OPTION_EXCLUDED_VALUES, texts, 0));
  EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerStackChangeOptions", 3)) << Chain(err);

  // The layer keeps the values it had: the zeros of the new layer are left out of its statistics.
  Egda_BaseData *kept = eimg_StatisticsAreValuesExcluded(layer, &err);
  ASSERT_NE(nullptr, kept) << Chain(err);
  EXPECT_EQ(EGDA_TYPE_F64, kept->pixelType);
  egda_BaseDataDelete(kept, nullptr);
  Esta_AllStatsStack *stats = eimg_LayerStackComputeAllStatsStack(&stack, &err);
  ASSERT_NE(nullptr, stats) << Chain(err);
  EXPECT_EQ(0, stats->bands[0].pixelCount);
  esta_AllStatsStackDelete(stats, nullptr);
  eimg_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  egda_BaseDataDelete(zero, nullptr);
  egda_BaseDataDelete(texts, nullptr);
}

std::vector<double> percents;
void RecordPercent(Emet_MeterInfo *, void *, double percent, Eerr_ErrorReport **) { percents.push_back(percent); }

TEST_F(EimgTest, TheMeterFollowsTheWritingOfBlocksAtClose) {
  Emet_MeterFuncs table{};
  table.print = &RecordPercent;
  emet_SetAltMeterFuncs(&table, nullptr, nullptr);
  percents.clear();
  Emet_MeterInfo meter{};
  emet_MeterInfoSet(&meter, 0, 100, nullptr);
  ErrorSlot err;
  Eimg_Layer *layer =
      eimg_LayerCreate(Layer("meter.img", 1).c_str(), 1, EGDA_TYPE_U8, 300, 300, nullptr, &err, 14, &meter, 0);
  Egda_BaseData *rect = eimg_PixelRectCreate(300, 300, EGDA_TYPE_U8, nullptr);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 300, 300, rect, &err));
  eimg_LayerClose(layer, &err);
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(0, percents.front());
  EXPECT_EQ(100, percents.back());
  eimg_PixelRectDelete(rect, nullptr);
}

TEST_F(EimgTest, NamesOfLayersAndFiles) {
  ErrorSlot err;
  for (int n : {1, 2, 3}) eimg_LayerClose(eimg_LayerCreate(Layer("n.img", n).c_str(), 0, 3, 2, 2, nullptr, &err, 0), nullptr);
  eimg_LayerClose(eimg_LayerCreate((Path("n.img") + "(:extra)").c_str(), 0, 3, 2, 2, nullptr, &err, 0), nullptr);
  const Emif_Design *design = emif_DesignCreate(nullptr, "EimgTestRecord", nullptr, EMIF_TYPE_S32, "value", 0);
  int32_t value = 5;
  ASSERT_EQ(0, eimg_FileDataWrite((Path("n.img") + "(:Other)").c_str(), design, &value, &err, 24)) << err.Message();
  Estr_StringList *names = eimg_LayerGetNames(Path("n.img").c_str(), nullptr, &err);
  ASSERT_NE(nullptr, names) << err.Message();
  ASSERT_EQ(4, names->count); // not the record node
  EXPECT_EQ(Layer("n.img", 1), names->strings[0]);
  EXPECT_EQ(Layer("n.img", 3), names->strings[2]);
  EXPECT_EQ(Path("n.img") + "(:extra)", names->strings[3]);
  eimg_LayerNameStackDelete(names, nullptr);

  // A name without a layer part opens the first layer.
  Eimg_Layer *first = eimg_LayerOpen(Path("n.img").c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(Layer("n.img", 1), first->name);
  eimg_LayerClose(first, nullptr);
  // A record at a node named as the layers' design, before the layers, is no layer either.
  ASSERT_EQ(0, eimg_FileDataWrite((Path("r.img") + "(:Eimg_Layer)").c_str(), design, &value, &err, 24));
  eimg_LayerClose(eimg_LayerCreate(Layer("r.img", 1).c_str(), 0, 3, 2, 2, nullptr, &err, 0), nullptr);
  names = eimg_LayerGetNames(Path("r.img").c_str(), nullptr, &err);
  ASSERT_NE(nullptr, names) << err.Message();
  ASSERT_EQ(1, names->count);
  EXPECT_EQ(Layer("r.img", 1), names->strings[0]);
  eimg_LayerNameStackDelete(names, nullptr);
  first = eimg_LayerOpen(Path("r.img").c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, first) << err.Message();
  EXPECT_EQ(Layer("r.img", 1), first->name);
  eimg_LayerClose(first, nullptr);

  struct ParseCase {
    const char *name;
    const char *file;
    const char *layer;
  } parses[] = {{"a/b.img(:Layer_2)", "a/b.img", "Layer_2"},
                {"b.img:Layer_1", "b.img", "Layer_1"},
                {"C:/x.img(:Band)", "C:/x.img", "Band"},
                {"plain.img", "plain.img", ""}};
  for (const ParseCase &c : parses) {
    char *file = nullptr, *layer = nullptr;
    ASSERT_EQ(0, eimg_LayerNameParse(c.name, &file, &layer, &err)) << c.name;
    EXPECT_STREQ(c.file, file);
    EXPECT_STREQ(c.layer, layer);
    emsc_HeapFree(file);
    emsc_HeapFree(layer);
  }
  EXPECT_EQ(-1, eimg_LayerNameParse("x.img(:Layer_1", nullptr, nullptr, &err));
  EXPECT_TRUE(err);

  Estr_StringList *made = eimg_LayerNameStackCreate("out.img", 2, &err);
  ASSERT_NE(nullptr, made);
  EXPECT_STREQ("out.img(:Layer_2)", made->strings[1]);
  eimg_LayerNameStackDelete(made, nullptr);

  // Missing files, layers and nodes that are not layers.
  struct Missing {
    std::string name;
  } missing[] = {{Path("none.img")}, {Layer("n.img", 9)}, {Path("n.img") + "(:Other)"}};
  for (const Missing &m : missing) {
    EXPECT_EQ(nullptr, eimg_LayerOpen(m.name.c_str(), nullptr, &err, 0)) << m.name;
    EXPECT_TRUE(err);
  }
  EXPECT_EQ(nullptr, eimg_LayerCreate((Path("n.img") + "(:Other)").c_str(), 0, 3, 2, 2, nullptr, &err, 0));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, eimg_LayerGetNames(Path("none.img").c_str(), nullptr, &err));
  EXPECT_TRUE(err);
  std::ofstream(Path("text.img")) << "not an image";
  EXPECT_EQ(nullptr, eimg_LayerGetNames(Path("text.img").c_str(), nullptr, &err));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("text.img", 1).c_str(), 0, 3, 2, 2, nullptr, &err, 0));
  EXPECT_TRUE(err); // an existing file that is not an image is never replaced
  emif_DesignDestroy(const_cast<Emif_Design *>(design));
}

// A layer node's name read from a file never makes a listed name that stands for another file or
// another node: a file whose node names cannot be written in a layer name is reported.
TEST_F(EimgTest, ListedNamesOfStoredNodesNeverLeadElsewhere) {
  ErrorSlot err;
  const std::string file = Path("listed.img");
  for (const char *stored : {"x)(:Layer_1", "x)/../../elsewhere.img(:Layer_1", "x,:Layer_1", "a:b", "x)("}) {
    SCOPED_TRACE(stored);
    std::remove(file.c_str());
    for (int n : {1, 2}) eimg_LayerClose(eimg_LayerCreate(Layer("listed.img", n).c_str(), 0, 3, 2, 2, nullptr, &err, 0), nullptr);
    ASSERT_FALSE(err) << err.Message();
    Sql(file, ("UPDATE entry SET name = '" + std::string(stored) + "' WHERE name = 'Layer_2'").c_str());
    Estr_StringList *names = eimg_LayerGetNames(file.c_str(), nullptr, &err);
    EXPECT_EQ(nullptr, names);
    EXPECT_TRUE(err);
    eimg_LayerNameStackDelete(names, nullptr);
  }
}

// A new layer below a node is made only where that node is: in the file, or a new layer still
// waiting for its first commit. A layer below no node is refused when it is made, not after its
// pixels were written (its close could not store them).
TEST_F(EimgTest, NewLayersBelowNodesThatAreNotThereAreRefusedWhenMade) {
  ErrorSlot err;
  eimg_LayerClose(eimg_LayerCreate(Layer("below.img", 1).c_str(), 0, 3, 2, 2, nullptr, &err, 0), nullptr);
  ASSERT_FALSE(err) << err.Message();
  struct Case {
    const char *node;
    bool made;
  } cases[] = {{":Layer_1:Sub", true}, {":None:Sub", false}, {":Layer_1:None:Sub", false}, {":Layer_2:Sub", true}};
  // :Layer_2 is made (and left waiting for its first commit) before the layer below it.
  Eimg_Layer *waiting = eimg_LayerCreate(Layer("below.img", 2).c_str(), 0, 3, 2, 2, nullptr, &err, 0);
  ASSERT_NE(nullptr, waiting) << err.Message();
  Egda_BaseData *rect = eimg_PixelRectCreate(2, 2, EGDA_TYPE_U8, nullptr);
  std::memset(rect->data, 5, 4);
  for (const Case &c : cases) {
    const std::string name = Path("below.img") + "(" + c.node + ")";
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 0, 3, 2, 2, nullptr, &err, 0);
    EXPECT_EQ(c.made, layer != nullptr) << c.node << ": " << err.Message();
    if (!layer) continue;
    EXPECT_EQ(0, eimg_LayerWrite(layer, 0, 0, 2, 2, rect, &err)) << err.Message();
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << c.node << ": " << err.Message();
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << c.node << ": " << err.Message();
    std::memset(rect->data, 0, 4);
    EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, 2, 2, rect, &err)) << err.Message();
    EXPECT_EQ(5, rect->data[3]) << c.node;
    eimg_LayerClose(layer, nullptr);
  }
  eimg_LayerClose(waiting, &err);
  EXPECT_FALSE(err) << err.Message();
  eimg_PixelRectDelete(rect, nullptr);
}

// A create refused for its options or its node makes no file: the image file a refused layer
// (or a stack with a refused layer) would have been the first of is not left on the disk, while
// one that stood before stays with its layers.
TEST_F(EimgTest, RefusedCreatesLeaveNoNewFileBehind) {
  ErrorSlot err;
  Egda_BaseData *strings = egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_RASTER, nullptr, nullptr);
  const std::function<Eimg_Layer *(const std::string &)> creates[] = {
      [&](const std::string &file) {
        return eimg_LayerCreate((file + "(:Layer_1)").c_str(), 0, EGDA_TYPE_U8, 5, 5, nullptr, &err, 9,
                                EIMG_DESCRIPTOR_TABLE, 0, nullptr, 0);
      },
      [&](const std::string &file) {
        return eimg_LayerCreate((file + "(:Layer_1)").c_str(), 1, EGDA_TYPE_U8, 5, 5, nullptr, &err, 22, strings, 0);
      },
      [&](const std::string &file) {
        return eimg_LayerCreate((file + "(:Layer_1)").c_str(), 1, EGDA_TYPE_U8, 5, 5, nullptr, &err, 34, 0, 1, 0);
      },
      [&](const std::string &file) {
        return eimg_LayerCreate((file + "(:None:Sub)").c_str(), 1, EGDA_TYPE_U8, 5, 5, nullptr, &err, 0);
      },
  };
  int32_t k = 0;
  for (const auto &create : creates) {
    SCOPED_TRACE(k);
    const std::string file = Path("refused" + std::to_string(k++) + ".img");
    EXPECT_EQ(nullptr, create(file));
    EXPECT_TRUE(err);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Into a file that stands, the same refusal leaves it and its layer.
    eimg_LayerClose(eimg_LayerCreate((file + "(:Old)").c_str(), 1, EGDA_TYPE_U8, 2, 2, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(nullptr, create(file));
    Estr_StringList *names = eimg_LayerGetNames(file.c_str(), nullptr, &err);
    ASSERT_NE(nullptr, names) << err.Message();
    ASSERT_EQ(1, names->count);
    EXPECT_EQ(file + "(:Old)", names->strings[0]);
    eimg_LayerNameStackDelete(names, nullptr);
  }
  // A stack whose second layer is refused leaves no file of its first.
  const std::string file = Path("stack.img");
  Estr_StringList *names = estr_StringListCreate(2, nullptr);
  names->strings[0] = estr_Duplicate((file + "(:Layer_1)").c_str());
  names->strings[1] = estr_Duplicate((file + "(:None:Sub)").c_str());
  EXPECT_EQ(nullptr, eimg_LayerStackCreate(names, 1, EGDA_TYPE_U8, 5, 5, nullptr, &err, 0));
  EXPECT_TRUE(err);
  EXPECT_FALSE(std::filesystem::exists(file));
  eimg_LayerNameStackDelete(names, nullptr);
  egda_BaseDataDelete(strings, nullptr);
}

// A layer made again over an old one leaves the old layer in the file, whole, until its first
// commit (a flush, its close, a record written below it) replaces it: until then the old layer's
// record, pixels and map information are what readers see, and the new layer sees none of them.
TEST_F(EimgTest, CreatingALayerAgainReplacesItAtItsFirstCommit) {
  ErrorSlot err;
  const std::string name = Layer("again.img", 1);
  Egda_BaseData *rect = eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr);
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(info, "UTM", nullptr);
  eprj_MapInfoUnitsSet(info, "meters", nullptr);
  eprj_MapInfoPixelSizeSet(info, 10, 10, nullptr);
  auto makeOld = [&] {
    Eimg_Layer *old = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
    ASSERT_NE(nullptr, old) << err.Message();
    std::memset(rect->data, 7, 16);
    ASSERT_EQ(0, eimg_LayerWrite(old, 0, 0, 4, 4, rect, &err)) << err.Message();
    ASSERT_EQ(0, eimg_MapInfoWrite(old, info, &err)) << err.Message();
    eimg_LayerClose(old, &err);
    ASSERT_FALSE(err) << err.Message();
  };
  // What a reader of the file finds: width, pixel (1, 1), map information stored or not.
  struct Seen {
    int32_t width, pixel;
    bool mapped;
    bool operator==(const Seen &) const = default;
  };
  auto seen = [&]() -> Seen {
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    EXPECT_NE(nullptr, layer) << err.Message();
    if (!layer) return {0, 0, false};
    EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, 4, 4, rect, &err)) << err.Message();
    Eprj_MapInfo *stored = eimg_MapInfoRead(layer, nullptr, &err);
    const Seen result{layer->width, rect->data[5], stored != nullptr};
    eprj_MapInfoFree(&stored);
    eimg_LayerClose(layer, nullptr);
    return result;
  };
  const Seen oldLayer{4, 7, true};
  for (const char *commit : {"flush", "close", "map information", "blocks with map information"}) {
    SCOPED_TRACE(commit);
    makeOld();
    Eimg_Layer *fresh = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U16, 5, 5, nullptr, &err, 0);
    ASSERT_NE(nullptr, fresh) << err.Message();
    EXPECT_EQ(oldLayer, seen());
    // The new layer holds nothing of the old one.
    ASSERT_EQ(0, eimg_LayerRead(fresh, 0, 0, 4, 4, rect, &err)) << err.Message();
    EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(rect->data, rect->data + 16));
    EXPECT_EQ(nullptr, eimg_MapInfoRead(fresh, nullptr, &err));
    EXPECT_FALSE(err) << err.Message();
    std::memset(rect->data, 3, 16);
    ASSERT_EQ(0, eimg_LayerWrite(fresh, 0, 0, 2, 2, rect, &err)) << err.Message();
    EXPECT_EQ(oldLayer, seen());
    Seen expected{5, 3, false};
    if (commit == std::string("flush")) {
      ASSERT_EQ(0, eimg_LayerRasterFlush(fresh, 0, &err)) << err.Message();
    } else if (commit == std::string("close")) {
      eimg_LayerClose(std::exchange(fresh, nullptr), &err);
      ASSERT_FALSE(err) << err.Message();
    } else if (commit == std::string("map information")) {
      ASSERT_EQ(0, eimg_MapInfoWrite(fresh, info, &err)) << err.Message();
      expected = {5, 0, true}; // the pixels wait for the flush
    } else {
      ASSERT_EQ(0, taviron::eimg::FlushWithMapInformation(fresh, info, nullptr, nullptr, &err))
          << err.Message();
      expected = {5, 3, true};
    }
    EXPECT_EQ(expected, seen());
    eimg_LayerClose(fresh, &err);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ((Seen{5, 3, commit != std::string("flush") && commit != std::string("close")}), seen());
  }
  Estr_StringList *names = eimg_LayerGetNames(Path("again.img").c_str(), nullptr, &err);
  ASSERT_NE(nullptr, names) << err.Message();
  EXPECT_EQ(1, names->count);
  eimg_LayerNameStackDelete(names, nullptr);
  eprj_MapInfoFree(&info);
  eimg_PixelRectDelete(rect, nullptr);
}

// Fills the layer of kSide x kSide pixels with 1 by fill(1), then, trials times, kills a child
// making it again with other values by fill(v) at a random moment and hands what a reader finds to
// look(layer, values): the open layer and the set of its pixel values. Fill returns false on a
// failure (the child then ends with a failure the test reports).
template <class Fill, class Look>
void KillWhileMakingAgain(const std::string &name, int32_t side, int32_t trials, uint32_t seed, Fill fill, Look look) {
  std::mt19937 random(seed);
  for (int32_t trial = 0; trial < trials; ++trial) {
    ASSERT_TRUE(fill(1));
    const std::string said = taviron::testing::RunAndKill(
        [&](const taviron::testing::ChildMessages &messages, auto end) {
          messages.Say("ready");
          for (int32_t generation = 2; std::chrono::steady_clock::now() < end; ++generation)
            if (!fill(2 + generation % 200)) _exit(1);
        },
        std::chrono::microseconds(random() % 40000));
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *all = eimg_PixelRectCreate(side, side, EGDA_TYPE_U8, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, side, side, all, &err)) << err.Message();
    const std::set<uint8_t> values(all->data, all->data + int64_t{side} * side);
    eimg_PixelRectDelete(all, nullptr);
    look(layer, values);
    eimg_LayerClose(layer, nullptr);
  }
}

// Counts of what readers found after the kills: the old layer, a new one, a layer of zeros, a
// torn one.
struct KillCounts {
  int32_t old = 0, replaced = 0, zero = 0, torn = 0;
  void Count(const std::set<uint8_t> &values) {
    if (values.size() > 1) ++torn;
    else if (*values.begin() == 0) ++zero;
    else if (*values.begin() == 1) ++old;
    else ++replaced;
  }
};

// Making a layer again over an old one, killed at random moments, leaves the old layer or the new
// one as of its last flush: never a layer of zeros, never a torn one.
TEST_F(EimgTest, CreatingALayerAgainKilledAtRandomLeavesTheOldLayerOrAFlushedNewOne) {
  constexpr int32_t kSide = 128, kTrials = 60;
  const std::string name = Layer("killed.img", 1);
  auto fill = [&](int32_t value) {
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kSide, kSide, nullptr, nullptr, 2, 32, 32, 0);
    Egda_BaseData *rect = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
    std::memset(rect->data, value, static_cast<std::size_t>(kSide) * kSide);
    const bool ok = layer && rect && eimg_LayerWrite(layer, 0, 0, kSide, kSide, rect, nullptr) == 0 &&
                    eimg_LayerRasterFlush(layer, 0, nullptr) == 0;
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
    return ok;
  };
  KillCounts counts;
  KillWhileMakingAgain(name, kSide, kTrials, 23, fill,
                       [&](Eimg_Layer *, const std::set<uint8_t> &values) { counts.Count(values); });
  EXPECT_EQ(0, counts.zero + counts.torn)
      << "of " << kTrials << " kills: " << counts.zero << " layers of zeros, " << counts.torn << " torn, "
      << counts.old << " old, " << counts.replaced << " replaced";
}

// Layers made over an old one whose blocks and map information are stored with one commit, killed
// at random moments: a reader finds the old layer or a new one, each whole with its own map
// information (the map information's pixel size is the layer's value).
TEST_F(EimgTest, BlocksWithMapInformationKilledAtRandomAreNeverTorn) {
  constexpr int32_t kSide = 128, kTrials = 40;
  const std::string name = Layer("killed_mapped.img", 1);
  auto fill = [&](int32_t value) {
    Eimg_Layer *layer =
        eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kSide, kSide, nullptr, nullptr, 2, 32, 32, 0);
    Egda_BaseData *rect = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
    Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
    std::memset(rect->data, value, static_cast<std::size_t>(kSide) * kSide);
    const bool ok = layer && rect && info && eprj_MapInfoPixelSizeSet(info, value, value, nullptr) == 0 &&
                    eimg_LayerWrite(layer, 0, 0, kSide, kSide, rect, nullptr) == 0 &&
                    taviron::eimg::FlushWithMapInformation(layer, info, nullptr, nullptr, nullptr) == 0;
    eprj_MapInfoFree(&info);
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
    return ok;
  };
  KillCounts counts;
  int32_t unmatched = 0;
  KillWhileMakingAgain(name, kSide, kTrials, 29, fill, [&](Eimg_Layer *layer, const std::set<uint8_t> &values) {
    ErrorSlot err;
    Eprj_MapInfo *stored = eimg_MapInfoRead(layer, nullptr, &err);
    EXPECT_FALSE(err) << err.Message();
    if (!stored || stored->pixelSize->width != *values.begin()) ++unmatched;
    eprj_MapInfoFree(&stored);
    counts.Count(values);
  });
  EXPECT_EQ(0, counts.zero + counts.torn + unmatched)
      << "of " << kTrials << " kills: " << counts.zero << " layers of zeros, " << counts.torn << " torn, "
      << unmatched << " without their map information, " << counts.old << " old, " << counts.replaced
      << " replaced";
}

// A stack call that fails on one of its names leaves the file as it was: the layers it made or
// opened before go without their first commit, their blocks or their statistics (a layer made
// over an old one took the old layer's pixels with it).
TEST_F(EimgTest, StacksThatFailLeaveTheFileAsItWas) {
  ErrorSlot err;
  const std::string file = Path("failing.img");
  Eimg_Layer *layer = eimg_LayerCreate(Layer("failing.img", 1).c_str(), 1, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << Chain(err);
  Egda_BaseData *pixels = eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr);
  std::memset(pixels->data, 7, 16);
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 4, 4, pixels, &err)) << Chain(err);
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err);

  const std::string missing = file + "(:Nowhere:Layer_3)";
  const std::string made[] = {Layer("failing.img", 1), Layer("failing.img", 2), missing};
  Estr_StringList names{3, nullptr};
  std::vector<char *> strings;
  for (const std::string &n : made) strings.push_back(const_cast<char *>(n.c_str()));
  names.strings = strings.data();
  EXPECT_EQ(nullptr, eimg_LayerStackCreate(&names, 1, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0));
  EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerStackCreate", 3)) << Chain(err);
  EXPECT_EQ(nullptr, eimg_LayerStackOpen(&names, nullptr, &err, EIMG_OPTION_STATISTICS, 0));
  EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerStackOpen", 3)) << Chain(err);

  Estr_StringList *listed = eimg_LayerGetNames(file.c_str(), nullptr, &err);
  ASSERT_NE(nullptr, listed) << Chain(err);
  EXPECT_EQ(1, listed->count);
  eimg_LayerNameStackDelete(listed, nullptr);
  layer = eimg_LayerOpen(Layer("failing.img", 1).c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << Chain(err);
  std::memset(pixels->data, 0, 16);
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 4, 4, pixels, &err)) << Chain(err);
  EXPECT_EQ(std::vector<uint8_t>(16, 7), std::vector<uint8_t>(pixels->data, pixels->data + 16));
  EXPECT_EQ(nullptr, eimg_StatisticsRead(layer, nullptr, &err)) << "statistics written by the failed open";
  eimg_LayerClose(layer, &err);
  eimg_PixelRectDelete(pixels, nullptr);
}

// Options refused for a keyword's value take none of the keywords before it, on a layer or on any
// layer of a stack: the boundary value set first stays the one the layers had.
TEST_F(EimgTest, OptionsRefusedForAValueTakeNoneOfTheOthers) {
  ErrorSlot err;
  Estr_StringList *names = eimg_LayerNameStackCreate(Path("refused.img").c_str(), 2, &err);
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_THEMATIC, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
  ASSERT_NE(nullptr, stack) << Chain(err);
  Egda_BaseData *boundary = BoundaryValue(42);
  Egda_BaseData *strings = egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_RASTER, nullptr, nullptr);
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 1, 0, 1, 0, nullptr);
  Egda_BaseData *outside = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, nullptr);
  auto boundaryOf = [&](Eimg_Layer *layer) {
    outside->data[0] = 7;
    EXPECT_EQ(0, eimg_LayerRead(layer, -10, -10, 1, 1, outside, nullptr));
    return outside->data[0];
  };
  // Each call sets the boundary value, then gives a value that is refused.
  using Call = std::function<int32_t(Eerr_ErrorReport **)>;
  const struct {
    const char *what;
    Call onStack, onLayer;
  } cases[] = {
      {"skip factors 0",
       [&](Eerr_ErrorReport **e) {
         return eimg_LayerStackChangeOptions(stack, e, 6, boundary, 41, shift, "Nearest Neighbor", 34, 0, 1, 0);
       },
       [&](Eerr_ErrorReport **e) { return eimg_LayerChangeOptions(stack->layers[1], e, 6, boundary, 34, 1, 0, 0); }},
      {"unknown resampling method",
       [&](Eerr_ErrorReport **e) { return eimg_LayerStackChangeOptions(stack, e, 6, boundary, 41, shift, "Sinc", 0); },
       [&](Eerr_ErrorReport **e) {
         return eimg_LayerChangeOptions(stack->layers[1], e, 6, boundary, 41, shift, "Sinc", 0);
       }},
      {"boundary value of strings",
       [&](Eerr_ErrorReport **e) { return eimg_LayerStackChangeOptions(stack, e, 6, boundary, 6, strings, 0); },
       [&](Eerr_ErrorReport **e) { return eimg_LayerChangeOptions(stack->layers[1], e, 6, boundary, 6, strings, 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(-1, c.onStack(&err));
    EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerStackChangeOptions", 3)) << Chain(err);
    EXPECT_EQ(-1, c.onLayer(&err));
    EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerChangeOptions", 3)) << Chain(err);
    for (int32_t i = 0; i < 2; ++i) {
      EXPECT_EQ(0, boundaryOf(stack->layers[i])) << "layer " << i;
      EXPECT_EQ(nullptr, eimg_LayerTransformationQuery(stack->layers[i])) << "layer " << i;
    }
  }
  ASSERT_EQ(0, eimg_LayerStackChangeOptions(stack, &err, 6, boundary, 34, 1, 1, 0)) << Chain(err);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(42, boundaryOf(stack->layers[i])) << "layer " << i;
  eimg_LayerStackClose(stack, &err);
  exfr_XFormFree(&shift, nullptr);
  egda_BaseDataDelete(strings, nullptr);
  for (Egda_BaseData *m : {boundary, outside}) eimg_PixelRectDelete(m, nullptr);
  estr_StringListDelete(names, nullptr);
}

// A stack's descriptor table (option 9) that one layer refuses, its table holding more rows, is
// written to none of them: the layers before it took and committed it.
TEST_F(EimgTest, StackOptionsRefusedForOneLayersTableWriteNoTable) {
  ErrorSlot err;
  Estr_StringList *names = eimg_LayerNameStackCreate(Path("tables.img").c_str(), 2, &err);
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_THEMATIC, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
  ASSERT_NE(nullptr, stack) << Chain(err);
  eimg_LayerStackClose(stack, &err);
  ASSERT_FALSE(err) << Chain(err);
  Eimg_Layer *second = eimg_LayerOpen(names->strings[1], nullptr, &err, EIMG_OPTION_DESCRIPTOR_TABLE,
                                      EIMG_DESCRIPTOR_TABLE, 10, nullptr, 0);
  ASSERT_NE(nullptr, second) << Chain(err);
  eimg_LayerClose(second, &err);
  stack = eimg_LayerStackOpen(names, nullptr, &err, 0);
  ASSERT_NE(nullptr, stack) << Chain(err);
  EXPECT_EQ(-1, eimg_LayerStackChangeOptions(stack, &err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, 5,
                                             nullptr, 0));
  EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerStackChangeOptions", 3)) << Chain(err);
  EXPECT_EQ(0, stack->layers[0]->numberOfClasses);
  eimg_LayerStackClose(stack, &err);
  Eimg_Layer *first = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
  ASSERT_NE(nullptr, first) << Chain(err);
  EXPECT_EQ(0, first->numberOfClasses);
  Esta_ColorTable *red = eimg_ColorTableRead(first, nullptr, EIMG_COLOR_RED, 0, -1, &err);
  EXPECT_EQ(nullptr, red) << "table written";
  esta_ColorTableDelete(red, nullptr);
  eimg_LayerClose(first, &err);
  eimg_LayerNameStackDelete(names, nullptr);
}

// A stack write refused for one layer's rectangle (too small, of strings, missing) writes none of
// the layers: the layers before it kept the window, and their close stored it.
TEST_F(EimgTest, StackWriteRefusedForOneRectangleWritesNoLayer) {
  Estr_StringList *names = eimg_LayerNameStackCreate(Path("refused.img").c_str(), 2, nullptr);
  Egda_BaseData *small = eimg_PixelRectCreate(2, 2, EGDA_TYPE_U8, nullptr);
  Egda_BaseData *strings = egda_BaseDataCreate(4, 4, EGDA_TYPE_STRING, EGDA_RASTER, nullptr, nullptr);
  const struct {
    const char *what;
    Egda_BaseData *second;
  } cases[] = {{"too small", small}, {"strings", strings}, {"missing", nullptr}};
  for (const auto &c : cases) {
    ErrorSlot err;
    Eimg_LayerStack *stack = eimg_LayerStackCreate(names, 1, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
    ASSERT_NE(nullptr, stack) << err.Message();
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(2, 4, 4, EGDA_TYPE_U8, nullptr);
    std::memset(rects->layers[0]->data, 7, 16);
    Egda_BaseData *own = std::exchange(rects->layers[1], c.second);
    EXPECT_EQ(-1, eimg_LayerStackWrite(stack, 0, 0, 4, 4, rects, &err)) << c.what;
    EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerStackWrite", 3)) << c.what << ": " << err.Message();
    rects->layers[1] = own;
    eimg_LayerStackClose(stack, &err);
    ASSERT_FALSE(err) << c.what << ": " << err.Message();
    Eimg_Layer *first = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
    ASSERT_NE(nullptr, first) << err.Message();
    ASSERT_EQ(0, eimg_LayerRead(first, 0, 0, 4, 4, rects->layers[0], &err));
    EXPECT_EQ(std::vector<uint8_t>(rects->layers[0]->data, rects->layers[0]->data + 16), std::vector<uint8_t>(16, 0))
        << c.what;
    eimg_LayerClose(first, &err);
    eimg_PixelRectStackDelete(rects, nullptr);
  }
  egda_BaseDataDelete(strings, nullptr);
  eimg_PixelRectDelete(small, nullptr);
  eimg_LayerNameStackDelete(names, nullptr);
}

// A stack read refused for one layer's rectangle (too small, of strings, missing) reads into none
// of the rectangles: those before it held the window afterwards, the caller's data overwritten.
TEST_F(EimgTest, StackReadRefusedForOneRectangleLeavesEveryRectangle) {
  Estr_StringList *names = eimg_LayerNameStackCreate(Path("unread.img").c_str(), 2, nullptr);
  ErrorSlot err;
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, 1, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
  ASSERT_NE(nullptr, stack) << err.Message();
  Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(2, 4, 4, EGDA_TYPE_U8, nullptr);
  std::memset(rects->layers[0]->data, 7, 16);
  std::memset(rects->layers[1]->data, 7, 16);
  ASSERT_EQ(0, eimg_LayerStackWrite(stack, 0, 0, 4, 4, rects, &err)) << err.Message();
  Egda_BaseData *small = eimg_PixelRectCreate(2, 2, EGDA_TYPE_U8, nullptr);
  Egda_BaseData *strings = egda_BaseDataCreate(4, 4, EGDA_TYPE_STRING, EGDA_RASTER, nullptr, nullptr);
  const struct {
    const char *what;
    Egda_BaseData *second;
  } cases[] = {{"too small", small}, {"strings", strings}, {"missing", nullptr}};
  for (const auto &c : cases) {
    for (const char *call : {"eimg_LayerStackRead", "eimg_LayerStackRasterPixelRectStackGet"}) {
      std::memset(rects->layers[0]->data, 3, 16);
      Egda_BaseData *own = std::exchange(rects->layers[1], c.second);
      const int32_t rc = std::strcmp(call, "eimg_LayerStackRead") == 0
                             ? eimg_LayerStackRead(stack, 0, 0, 4, 4, rects, &err)
                             : eimg_LayerStackRasterPixelRectStackGet(stack, 0, 0, 4, 4, rects, &err);
      rects->layers[1] = own;
      EXPECT_EQ(-1, rc) << c.what;
      EXPECT_TRUE(taviron::testing::Reported(err, call, 3)) << c.what << ": " << err.Message();
      EXPECT_EQ(std::vector<uint8_t>(16, 3), std::vector<uint8_t>(rects->layers[0]->data, rects->layers[0]->data + 16))
          << call << ", " << c.what;
    }
  }
  eimg_LayerStackClose(stack, &err);
  EXPECT_FALSE(err) << err.Message();
  eimg_PixelRectStackDelete(rects, nullptr);
  egda_BaseDataDelete(strings, nullptr);
  eimg_PixelRectDelete(small, nullptr);
  eimg_LayerNameStackDelete(names, nullptr);
}

TEST_F(EimgTest, StacksMoveOneWindowOfEveryLayer) {
  ErrorSlot err;
  Estr_StringList *names = eimg_LayerNameStackCreate(Path("stack.img").c_str(), 3, &err);
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, 1, EGDA_TYPE_S16, 70, 70, nullptr, &err, 7, 21, 25, 0);
  ASSERT_NE(nullptr, stack) << err.Message();
  ASSERT_EQ(3, stack->count);
  Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(3, 70, 70, EGDA_TYPE_S32, &err);
  for (int32_t k = 0; k < 3; ++k)
    for (int32_t i = 0; i < 70 * 70; ++i) reinterpret_cast<int32_t *>(rects->layers[k]->data)[i] = i * (k + 1) % 30000;
  // Layers sharing one file, written in turn.
  ASSERT_EQ(0, eimg_LayerStackWrite(stack, 0, 0, 70, 35, rects, &err)) << err.Message();
  ASSERT_EQ(0, eimg_LayerStackWrite(stack, 0, 0, 70, 70, rects, &err)) << err.Message();
  eimg_LayerStackClose(stack, &err);
  ASSERT_FALSE(err) << err.Message();
  stack = eimg_LayerStackOpen(names, nullptr, &err, 3, 0);
  ASSERT_NE(nullptr, stack) << err.Message();
  EXPECT_EQ(70, stack->layers[2]->width);
  Egda_BaseDataStack *back = eimg_PixelRectStackCreate(3, 70, 70, EGDA_TYPE_S32, &err);
  ASSERT_EQ(0, eimg_LayerStackRead(stack, 0, 0, 70, 70, back, &err));
  for (int32_t k = 0; k < 3; ++k)
    EXPECT_EQ(0, std::memcmp(rects->layers[k]->data, back->layers[k]->data, 70 * 70 * 4)) << k;
  Egda_BaseDataStack *copy = eimg_PixelRectStackCopy(back, nullptr, &err);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0, std::memcmp(copy->layers[1]->data, back->layers[1]->data, 70 * 70 * 4));
  ASSERT_EQ(0, eimg_LayerStackRasterPixelRectStackGet(stack, 0, 0, 70, 70, copy, &err));
  ASSERT_EQ(0, eimg_LayerStackChangeOptions(stack, &err, 6, nullptr, 0));
  // A stack with a layer not set is refused, not read through a null layer.
  Eimg_Layer *held = std::exchange(stack->layers[1], nullptr);
  EXPECT_EQ(-1, eimg_LayerStackChangeOptions(stack, &err, EIMG_OPTION_METER, nullptr, 0));
  EXPECT_TRUE(taviron::testing::Reported(err, "eimg_LayerStackChangeOptions", 1, "Invalid layer"));
  stack->layers[1] = held;
  // Too few rectangles.
  Egda_BaseDataStack *two = eimg_PixelRectStackCreate(2, 70, 70, EGDA_TYPE_S32, &err);
  EXPECT_EQ(-1, eimg_LayerStackRead(stack, 0, 0, 70, 70, two, &err));
  EXPECT_TRUE(err);
  eimg_LayerStackClose(stack, &err);
  // Results of eimg_PixelRectStackCreate are freed by either delete.
  egda_BaseDataStackDelete(two, nullptr);
  eimg_PixelRectStackDelete(copy, nullptr);
  eimg_PixelRectStackDelete(back, nullptr);
  eimg_PixelRectStackDelete(rects, nullptr);
  // A stack with a missing layer does not open.
  estr_StringListAppend(names, Layer("stack.img", 9).c_str(), nullptr);
  EXPECT_EQ(nullptr, eimg_LayerStackOpen(names, nullptr, &err, 0));
  EXPECT_TRUE(err);
  eimg_LayerNameStackDelete(names, nullptr);
}

TEST_F(EimgTest, TheRenderersRasterAccessWritesPixelsAndFlushes) {
  ErrorSlot err;
  const std::string name = Layer("render.img", 1);
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 20, 10, nullptr, &err, 0);
  Egda_BaseData *pixel = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, nullptr);
  pixel->data[0] = 200;
  ASSERT_EQ(0, eimg_LayerRasterPixelRectSet(layer, 19, 9, 1, 1, pixel, &err));
  ASSERT_EQ(0, eimg_LayerRasterFlush(layer, 4, &err));
  // Another opening of the same file sees the flushed pixel.
  Eimg_Layer *other = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  Egda_BaseData *block = eimg_PixelRectCreate(2, 2, EGDA_TYPE_U8, nullptr);
  ASSERT_EQ(0, eimg_LayerRasterPixelRectGet(other, 18, 8, 2, 2, block, &err));
  EXPECT_EQ(200, block->data[3]);
  eimg_LayerClose(other, nullptr);
  eimg_LayerClose(layer, nullptr);
  eimg_PixelRectDelete(pixel, nullptr);
  eimg_PixelRectDelete(block, nullptr);
}

// Transforms one point.
std::pair<double, double> Apply(const _exfr_XForm *xform, double x, double y) {
  Egda_BaseData *p = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *v = reinterpret_cast<double *>(p->data);
  v[0] = x;
  v[1] = y;
  exfr_Transform(xform, p, p, nullptr);
  const std::pair<double, double> result{v[0], v[1]};
  egda_BaseDataDelete(p, nullptr);
  return result;
}

TEST_F(EimgTest, ALayerWithoutGeoreferencingHasTheDefaultMapInformation) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("map.img", 1).c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, &err, 0);
  Eprj_MapInfo *info = eimg_LayerMapInfoGet(layer, &err);
  ASSERT_NE(nullptr, info) << err.Message();
  EXPECT_STREQ("Unknown", info->proName.data);
  EXPECT_STREQ("other", info->units.data);
  EXPECT_EQ(0, info->upperLeftCenter->x);
  EXPECT_EQ(9, info->lowerRightCenter->x);
  EXPECT_EQ(-4, info->lowerRightCenter->y);
  EXPECT_EQ(1, info->pixelSize->width);
  eprj_MapInfoFree(&info);
  // Nothing stored: null without a report.
  EXPECT_EQ(nullptr, eimg_MapInfoRead(layer, nullptr, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eimg_ProParametersRead(layer, nullptr, &err));
  EXPECT_FALSE(err);
  Eprj_MapProjection *projection = reinterpret_cast<Eprj_MapProjection *>(&err);
  EXPECT_EQ(0, eimg_LayerMapProjectionRead(layer, &projection, &err));
  EXPECT_EQ(nullptr, projection);
  // The transform of the triple is the default's map-to-pixel: column = x, row = -y.
  Eprj_MapInfo *stored = nullptr;
  _exfr_XForm *xform = nullptr;
  ASSERT_EQ(0, eimg_LayerMapInformationRead(layer, &stored, nullptr, &xform, &err)) << err.Message();
  EXPECT_EQ(nullptr, stored);
  ASSERT_NE(nullptr, xform);
  EXPECT_EQ(std::make_pair(3.0, 2.0), Apply(xform, 3, -2));
  exfr_XFormFree(&xform, nullptr);
  eimg_LayerClose(layer, nullptr);

  // A transform node that holds none (stored as absent, by another writer) stands for none: the
  // triple's transform is still the map information's, not a null one handed out as a success.
  Ehfa_File *file = ehfa_FileOpen(Path("map.img").c_str(), "r+", nullptr, &err);
  ASSERT_NE(nullptr, file) << err.Message();
  ASSERT_EQ(0, exfr_XFormWrite(file, ":Layer_1", nullptr, &err)) << err.Message();
  ehfa_FileClose(file, &err);
  ASSERT_FALSE(err) << err.Message();
  layer = eimg_LayerOpen(Layer("map.img", 1).c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  ASSERT_EQ(0, eimg_LayerMapInformationRead(layer, nullptr, nullptr, &xform, &err)) << err.Message();
  ASSERT_NE(nullptr, xform);
  EXPECT_EQ(std::make_pair(3.0, 2.0), Apply(xform, 3, -2));
  exfr_XFormFree(&xform, nullptr);
  eimg_LayerClose(layer, nullptr);
}

// UTM zone 32 on WGS 84 with its datum.
Eprj_ProParameters *Utm() { return projection_test::Parameters(1, 32, {}, "WGS 84", "WGS 84"); }

// The map information of a 10 x 5 layer of 10 m pixels in UTM.
Eprj_MapInfo *UtmInfo() {
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(info, "UTM", nullptr);
  eprj_MapInfoUnitsSet(info, "meters", nullptr);
  eprj_MapInfoUpperLeftCenterSet(info, 500000, 4000000, nullptr);
  eprj_MapInfoLowerRightCenterSet(info, 500090, 3999960, nullptr);
  eprj_MapInfoPixelSizeSet(info, 10, 10, nullptr);
  return info;
}

TEST_F(EimgTest, MapInformationAndProjectionAreStoredWithTheLayer) {
  ErrorSlot err;
  const std::string name = Layer("geo.img", 1);
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, &err, 0);
  Eprj_MapInfo *info = UtmInfo();
  Eprj_ProParameters *utm = Utm();
  ASSERT_EQ(0, eimg_MapInfoWrite(layer, info, &err)) << err.Message();
  ASSERT_EQ(0, eimg_ProParametersWrite(layer, utm, &err)) << err.Message();
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err);

  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  Eprj_MapInfo *read = eimg_MapInfoRead(layer, nullptr, &err);
  ASSERT_NE(nullptr, read) << err.Message();
  EXPECT_EQ(1, eprj_MapInfosEqual(info, read, nullptr));
  eprj_MapInfoFree(&read);
  read = eimg_LayerMapInfoGet(layer, &err);
  EXPECT_EQ(1, eprj_MapInfosEqual(info, read, nullptr));
  eprj_MapInfoFree(&read);
  Eprj_ProParameters *parameters = eimg_ProParametersRead(layer, nullptr, &err);
  ASSERT_NE(nullptr, parameters) << err.Message();
  EXPECT_EQ(1, eprj_ProParametersEqual(utm, parameters, nullptr));
  eprj_ProParametersFree(&parameters);
  Eprj_MapProjection *projection = nullptr;
  ASSERT_EQ(0, eimg_LayerMapProjectionRead(layer, &projection, &err)) << err.Message();
  ASSERT_NE(nullptr, projection);
  EXPECT_EQ(32, eprj_MapProjectionCSRGet(projection, "Eprj_ProParameters")->proZone);
  // Map to pixel through the stored map information.
  _exfr_XForm *xform = nullptr;
  ASSERT_EQ(0, eimg_LayerMapInformationRead(layer, &read, &parameters, &xform, &err)) << err.Message();
  EXPECT_EQ(1, eprj_MapInfosEqual(info, read, nullptr));
  EXPECT_NE(nullptr, parameters);
  EXPECT_EQ(std::make_pair(1.0, 2.0), Apply(xform, 500010, 3999980));
  // The triple written to another layer, with its own transform, reads back as written.
  Eimg_Layer *other = eimg_LayerCreate(Layer("geo.img", 2).c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, &err, 0);
  _exfr_XForm *shifted = exfr_XFormTranslate(exfr_XFormCopy(xform, nullptr, nullptr), -1, 0, nullptr);
  ASSERT_EQ(0, eimg_LayerMapInformationWrite(other, read, parameters, shifted, &err)) << err.Message();
  ASSERT_EQ(0, eimg_LayerMapProjectionWrite(other, projection, &err)) << err.Message();
  _exfr_XForm *back = nullptr;
  ASSERT_EQ(0, eimg_LayerMapInformationRead(other, nullptr, nullptr, &back, &err)) << err.Message();
  EXPECT_EQ(std::make_pair(0.0, 2.0), Apply(back, 500010, 3999980));
  EXPECT_EQ(-1, eimg_LayerMapProjectionWrite(other, nullptr, &err));
  EXPECT_TRUE(err);
  EXPECT_EQ(-1, eimg_MapInfoWrite(other, nullptr, &err));
  EXPECT_TRUE(err);
  eimg_LayerClose(other, nullptr);
  // Making the layer again drops what was stored below it.
  other = eimg_LayerCreate(Layer("geo.img", 2).c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, &err, 0);
  EXPECT_EQ(nullptr, eimg_MapInfoRead(other, nullptr, &err));
  eimg_LayerClose(other, nullptr);
  for (_exfr_XForm **x : {&xform, &shifted, &back}) exfr_XFormFree(x, nullptr);
  eprj_ProjectionFree(&projection);
  eprj_ProParametersFree(&parameters);
  eprj_ProParametersFree(&utm);
  eprj_MapInfoFree(&read);
  eprj_MapInfoFree(&info);
  eimg_LayerClose(layer, nullptr);
}

// The map information, projection and transform of one call are one change of the file: a call
// that fails at any step (memory running out, step by step) leaves none of them stored.
TEST_F(EimgTest, TheMapInformationTripleIsStoredWholeOrNotAtAll) {
  const std::string name = Layer("triple.img", 1);
  Eprj_MapInfo *info = UtmInfo();
  Eprj_ProParameters *utm = Utm();
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 2, 0, 1, 1, nullptr);
  Eimg_Layer *fresh = nullptr;
  bool written = false;
  taviron::testing::SweepOptions options{.limit = 5000};
  options.prepare = [&] { // the layer made again (its record committed), without what was stored below it
    ASSERT_NE(nullptr, fresh = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, nullptr, 0));
    ASSERT_EQ(0, eimg_LayerRasterFlush(fresh, 0, nullptr));
  };
  options.finish = [&] {
    // What the file holds now: all three after a successful call, none after a failed one.
    Eprj_MapInfo *storedInfo = eimg_MapInfoRead(fresh, nullptr, nullptr);
    Eprj_ProParameters *storedParameters = eimg_ProParametersRead(fresh, nullptr, nullptr);
    EXPECT_EQ(written, storedInfo != nullptr);
    EXPECT_EQ(written, storedParameters != nullptr);
    if (written) {
      _exfr_XForm *back = nullptr;
      EXPECT_EQ(0, eimg_LayerMapInformationRead(fresh, nullptr, nullptr, &back, nullptr));
      EXPECT_EQ(std::make_pair(5.0, 3.0), Apply(back, 3, 2));
      exfr_XFormFree(&back, nullptr);
    }
    eprj_MapInfoFree(&storedInfo);
    eprj_ProParametersFree(&storedParameters);
    eimg_LayerClose(fresh, nullptr);
  };
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        written = eimg_LayerMapInformationWrite(fresh, info, utm, shift, err) == 0;
        return written;
      },
      options);
  EXPECT_GT(counts.heap, 3); // failures reached every record, not only the first
  exfr_XFormFree(&shift, nullptr);
  eprj_ProParametersFree(&utm);
  eprj_MapInfoFree(&info);
}

// A layer made over an old one, its blocks and its map information stored together: after a
// successful call the file holds the new layer with its pixels and all three records, after a
// failed one the old layer whole; the blocks stay changed and the close stores them.
TEST_F(EimgTest, BlocksWithTheirMapInformationAreStoredWholeOrNotAtAll) {
  const std::string name = Layer("together.img", 1);
  Eprj_MapInfo *info = UtmInfo();
  Eprj_ProParameters *utm = Utm();
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 2, 0, 1, 1, nullptr);
  Egda_BaseData *rect = eimg_PixelRectCreate(10, 5, EGDA_TYPE_U8, nullptr);
  // What a second handle finds: width, pixel (9, 4), map information, projection, transform.
  struct Seen {
    int32_t width, pixel;
    bool info, parameters, transform;
    bool operator==(const Seen &) const = default;
  };
  auto seen = [&]() -> Seen {
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
    EXPECT_NE(nullptr, layer);
    if (!layer) return {};
    EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, 10, 5, rect, nullptr));
    Eprj_MapInfo *storedInfo = eimg_MapInfoRead(layer, nullptr, nullptr);
    Eprj_ProParameters *storedParameters = eimg_ProParametersRead(layer, nullptr, nullptr);
    _exfr_XForm *back = nullptr;
    EXPECT_EQ(0, eimg_LayerMapInformationRead(layer, nullptr, nullptr, &back, nullptr));
    const Seen result{layer->width, rect->data[4 * rect->pitch + 9], storedInfo != nullptr,
                      storedParameters != nullptr, back && Apply(back, 3, 2) == std::make_pair(5.0, 3.0)};
    exfr_XFormFree(&back, nullptr);
    eprj_MapInfoFree(&storedInfo);
    eprj_ProParametersFree(&storedParameters);
    eimg_LayerClose(layer, nullptr);
    return result;
  };
  Eimg_Layer *fresh = nullptr;
  bool written = false;
  taviron::testing::SweepOptions options{.limit = 5000};
  options.prepare = [&] { // an old layer of 12 x 5 pixels of 7, and a new one of 10 x 5 made over it, written
    Eimg_Layer *old = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 12, 5, nullptr, nullptr, 0);
    ASSERT_NE(nullptr, old);
    std::memset(rect->data, 7, 50);
    ASSERT_EQ(0, eimg_LayerWrite(old, 0, 0, 10, 5, rect, nullptr));
    eimg_LayerClose(old, nullptr);
    ASSERT_NE(nullptr, fresh = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, nullptr, 0));
    std::memset(rect->data, 3, 50);
    ASSERT_EQ(0, eimg_LayerWrite(fresh, 0, 0, 10, 5, rect, nullptr));
  };
  options.finish = [&] {
    EXPECT_EQ(written ? (Seen{10, 3, true, true, true}) : (Seen{12, 7, false, false, false}), seen());
    eimg_LayerClose(fresh, nullptr);
    EXPECT_EQ((Seen{10, 3, written, written, written}), seen()); // the close stores the blocks still changed
  };
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        written =
            false; // stays so when the call runs out of memory by throwing (it is the caller's to catch)
        written = taviron::eimg::FlushWithMapInformation(fresh, info, utm, shift, err) == 0;
        return written;
      },
      options);
  EXPECT_GT(counts.heap, 3); // failures reached the records, not only the first
  eimg_PixelRectDelete(rect, nullptr);
  exfr_XFormFree(&shift, nullptr);
  eprj_ProParametersFree(&utm);
  eprj_MapInfoFree(&info);
}

TEST_F(EimgTest, RecordsAtNodesOfImageFiles) {
  ErrorSlot err;
  struct Orig {
    int32_t width, height;
  } orig{300, 200};
  const Emif_Design *design =
      emif_DesignCreate(nullptr, "EimgTestOrig", nullptr, EMIF_TYPE_S32, "width", EMIF_TYPE_S32, "height", 0);
  const std::string node = Path("f.img") + "(:OrigLayer)";
  ASSERT_EQ(0, eimg_FileDataWrite(node.c_str(), design, &orig, &err, 24)) << err.Message();
  orig.width = 301;
  ASSERT_EQ(0, eimg_FileDataWrite(node.c_str(), design, &orig, &err, 24)); // rewritten in place
  const Emif_Design *given = design;
  void *data = nullptr;
  ASSERT_NE(nullptr, eimg_FileDataRead(node.c_str(), &given, &data, &err)) << err.Message();
  EXPECT_EQ(301, static_cast<Orig *>(data)->width);
  emif_ObjectFree(design, data);
  // Without a design the stored one is used; it is kept for the process (made once).
  const int64_t before = emsc_TestLiveBlocks();
  for (int pass = 0; pass < 2; ++pass) {
    const Emif_Design *stored = nullptr;
    ASSERT_NE(nullptr, eimg_FileDataRead(node.c_str(), &stored, &data, &err));
    ASSERT_NE(nullptr, stored);
    EXPECT_STREQ("EimgTestOrig", emif_DesignName(stored));
    EXPECT_EQ(200, static_cast<Orig *>(data)->height);
    emif_ObjectFree(stored, data);
    if (pass == 0) live_ += emsc_TestLiveBlocks() - before;
  }
  given = design;
  EXPECT_EQ(nullptr, eimg_FileDataRead((Path("f.img") + "(:Orig_Layer)").c_str(), &given, &data, &err));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, eimg_FileDataRead((Path("g.img") + "(:OrigLayer)").c_str(), &given, &data, &err));
  EXPECT_TRUE(err);
  // A record refused below a node that is not there makes no file.
  EXPECT_EQ(-1, eimg_FileDataWrite((Path("g.img") + "(:None:OrigLayer)").c_str(), design, &orig, &err, 24));
  EXPECT_TRUE(err);
  EXPECT_FALSE(std::filesystem::exists(Path("g.img")));
  emif_DesignDestroy(const_cast<Emif_Design *>(design));
}

// A record written again over its node while memory runs out: a successful write is read back,
// a failed one leaves the record as it was, and the node is never doubled (a second node of the
// name would be found by no reader).
TEST_F(EimgTest, RecordsWrittenAgainRunningOutOfMemoryReplaceTheirNode) {
  struct Orig {
    int32_t width, height;
  } orig{300, 200};
  const Emif_Design *design =
      emif_DesignCreate(nullptr, "EimgTestOrig", nullptr, EMIF_TYPE_S32, "width", EMIF_TYPE_S32, "height", 0);
  const std::string file = Path("again.img"), node = file + "(:OrigLayer)";
  ASSERT_EQ(0, eimg_FileDataWrite(node.c_str(), design, &orig, nullptr, 24));
  int32_t expected = 300;
  bool written = false;
  taviron::testing::SweepOptions options{.limit = 2000};
  options.prepare = [&] { orig.width = expected + 1; };
  options.finish = [&] {
    if (written) expected = orig.width;
    const Emif_Design *given = design;
    void *data = nullptr;
    ErrorSlot err;
    ASSERT_NE(nullptr, eimg_FileDataRead(node.c_str(), &given, &data, &err)) << err.Message();
    EXPECT_EQ(expected, static_cast<Orig *>(data)->width);
    emif_ObjectFree(design, data);
    Ehfa_File *f = ehfa_FileOpen(file.c_str(), "r", nullptr, &err);
    ASSERT_NE(nullptr, f) << err.Message();
    int32_t nodes = 0;
    for (Ehfa_Entry *e = ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, nullptr); e;
         e = ehfa_EntryCurrentHasNext(f) ? ehfa_EntrySeek(f, EHFA_NEXT, nullptr, nullptr) : nullptr)
      nodes += std::strcmp(e->name, "OrigLayer") == 0;
    EXPECT_EQ(1, nodes);
    ehfa_FileClose(f, nullptr);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        written = eimg_FileDataWrite(node.c_str(), design, &orig, err, 24) == 0;
        return written;
      },
      options);
  emif_DesignDestroy(const_cast<Emif_Design *>(design));
}

// Files written by different versions of a program may hold a design of one name in different
// layouts. Read by their stored designs, each file's record comes back whole, whichever file is
// read first, and a layout read again gets the design kept for it.
TEST_F(EimgTest, RecordsOfOneDesignNameInDifferentLayoutsAreEachReadByTheirOwn) {
  struct Narrow {
    int32_t width;
  };
  struct Wide {
    int32_t width;
    double scale;
    int32_t height;
  };
  Emif_Design *narrow = emif_DesignCreate(nullptr, "EimgTestVersioned", nullptr, EMIF_TYPE_S32, "width", 0);
  Emif_Design *wide = emif_DesignCreate(nullptr, "EimgTestVersioned", nullptr, EMIF_TYPE_S32, "width", EMIF_TYPE_F64,
                                        "scale", EMIF_TYPE_S32, "height", 0);
  ASSERT_NE(nullptr, narrow);
  ASSERT_NE(nullptr, wide);
  const Narrow n{11};
  const Wide w{21, 2.5, 22};
  ErrorSlot err;
  const std::string old = Path("old.img") + "(:Orig)", later = Path("new.img") + "(:Orig)";
  ASSERT_EQ(0, eimg_FileDataWrite(old.c_str(), narrow, &n, &err, 24)) << err.Message();
  ASSERT_EQ(0, eimg_FileDataWrite(later.c_str(), wide, &w, &err, 24)) << err.Message();
  std::vector<const Emif_Design *> keptOld, keptNew;
  const int64_t before = emsc_TestLiveBlocks();
  const std::string *reads[] = {&old, &later, &old, &later};
  for (int pass = 0; pass < 4; ++pass) {
    const std::string *node = reads[pass];
    SCOPED_TRACE(*node);
    const Emif_Design *stored = nullptr;
    void *data = nullptr;
    ASSERT_NE(nullptr, eimg_FileDataRead(node->c_str(), &stored, &data, &err)) << Chain(err);
    ASSERT_NE(nullptr, stored);
    EXPECT_STREQ("EimgTestVersioned", emif_DesignName(stored));
    if (node == &old) {
      ASSERT_EQ(emif_DesignSize(narrow), emif_DesignSize(stored));
      EXPECT_EQ(11, static_cast<Narrow *>(data)->width);
      keptOld.push_back(stored);
    } else {
      ASSERT_EQ(emif_DesignSize(wide), emif_DesignSize(stored));
      const auto *read = static_cast<Wide *>(data);
      EXPECT_EQ(21, read->width);
      EXPECT_EQ(2.5, read->scale);
      EXPECT_EQ(22, read->height);
      keptNew.push_back(stored);
    }
    emif_ObjectFree(stored, data);
    if (pass == 1) live_ += emsc_TestLiveBlocks() - before; // the designs kept for the process
  }
  EXPECT_EQ(keptOld[0], keptOld[1]);
  EXPECT_EQ(keptNew[0], keptNew[1]);
  emif_DesignDestroy(narrow);
  emif_DesignDestroy(wide);
}

// A record written at a layer's own node is refused, the layer left as it was, whichever way
// the node is named and whether the layer is open; a node below the layer takes it.
TEST_F(EimgTest, RecordsAreNotWrittenOverALayer) {
  struct Orig {
    int32_t width, height;
  } orig{300, 200};
  const Emif_Design *design =
      emif_DesignCreate(nullptr, "EimgTestOrig", nullptr, EMIF_TYPE_S32, "width", EMIF_TYPE_S32, "height", 0);
  const std::string file = Path("over.img");
  ErrorSlot err;
  {
    Eimg_Layer *layer = eimg_LayerCreate(Layer("over.img", 1).c_str(), 0, EGDA_TYPE_U8, 3, 2, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    Egda_BaseData *rect = eimg_PixelRectCreate(3, 2, EGDA_TYPE_U8, nullptr);
    for (int32_t i = 0; i < 6; ++i) rect->data[i] = static_cast<uint8_t>(10 + i);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 3, 2, rect, &err));
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    eimg_PixelRectDelete(rect, nullptr);
  }
  struct Case {
    std::string node;
    bool open; // the layer is open meanwhile
  };
  const Case cases[] = {{file + "(:Layer_1)", false}, {file + ":Layer_1", false}, {file + "(:Layer_1)", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.node + (c.open ? " open" : ""));
    Eimg_Layer *open = c.open ? eimg_LayerOpen(Layer("over.img", 1).c_str(), nullptr, &err, 0) : nullptr;
    EXPECT_EQ(-1, eimg_FileDataWrite(c.node.c_str(), design, &orig, &err, 24));
    EXPECT_TRUE(Reported(err, "eimg_FileDataWrite", 4, nullptr)) << Chain(err);
    if (open) eimg_LayerClose(open, nullptr);
    Eimg_Layer *layer = eimg_LayerOpen(Layer("over.img", 1).c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(3, layer->width);
    Egda_BaseData *rect = eimg_PixelRectCreate(3, 2, EGDA_TYPE_U8, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 3, 2, rect, &err)) << err.Message();
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(10 + i, rect->data[i]);
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
  const std::string below = file + "(:Layer_1:Orig)";
  ASSERT_EQ(0, eimg_FileDataWrite(below.c_str(), design, &orig, &err, 24)) << err.Message();
  const Emif_Design *given = design;
  void *data = nullptr;
  ASSERT_NE(nullptr, eimg_FileDataRead(below.c_str(), &given, &data, &err)) << err.Message();
  EXPECT_EQ(300, static_cast<Orig *>(data)->width);
  emif_ObjectFree(design, data);
  emif_DesignDestroy(const_cast<Emif_Design *>(design));
}

// A layer made over another (by another handle of this process, or by another process) while a
// handle of the old layer holds changed blocks: that handle's close reports that its changes are
// not written, and the new layer reads whole; before, the old handle's blocks went into the new
// layer, which no longer read.
TEST_F(EimgTest, AHandleOfAReplacedLayerLeavesTheNewLayerWhole) {
  const std::string name = Layer("replaced.img", 1);
  const auto fill = [](Eimg_Layer *layer, int32_t side, double value) {
    Egda_BaseData *rect = eimg_PixelRectCreate(side, side, EGDA_TYPE_F64, nullptr);
    for (int32_t i = 0; i < side * side; ++i) reinterpret_cast<double *>(rect->data)[i] = value;
    const int32_t rc = eimg_LayerWrite(layer, 0, 0, side, side, rect, nullptr);
    eimg_PixelRectDelete(rect, nullptr);
    return rc;
  };
  const auto replace = [&] {
    Eimg_Layer *made = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U16, 4, 4, nullptr, nullptr, 0);
    if (!made || fill(made, 4, 300) != 0) return false;
    Eerr_ErrorReport *err = nullptr;
    eimg_LayerClose(made, &err);
    const bool closed = !err;
    eerr_DeleteErrorReportEx(&err);
    return closed;
  };
  for (const bool byProcess : {false, true}) {
    SCOPED_TRACE(byProcess ? "another process" : "another handle");
    std::remove(Path("replaced.img").c_str());
    ErrorSlot err;
    Eimg_Layer *first = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
    ASSERT_NE(nullptr, first) << err.Message();
    ASSERT_EQ(0, fill(first, 8, 1));
    eimg_LayerClose(first, &err);
    ASSERT_FALSE(err) << err.Message();
    Eimg_Layer *old = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, old) << err.Message();
    ASSERT_EQ(0, fill(old, 8, 5));
    if (byProcess) {
      const pid_t child = fork();
      ASSERT_NE(-1, child);
      if (child == 0) _exit(replace() ? 0 : 1);
      int status = -1;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      ASSERT_TRUE(replace());
    }
    eimg_LayerClose(old, &err);
    EXPECT_TRUE(Reported(err, "eimg_LayerClose", 95)) << Chain(err);
    Eimg_Layer *now = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, now) << err.Message();
    EXPECT_EQ(4, now->width);
    EXPECT_EQ(EGDA_TYPE_U16, now->pixelType);
    Egda_BaseData *rect = eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr);
    EXPECT_EQ(0, eimg_LayerRead(now, 0, 0, 4, 4, rect, &err)) << err.Message();
    for (int32_t i = 0; i < 16; ++i) EXPECT_EQ(300, reinterpret_cast<double *>(rect->data)[i]) << i;
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(now, nullptr);
  }
}

// A stack's layers judge their cached blocks by their files as they are at each stack read: after
// another process committed to a file, every layer of it in the stack reads the new pixels, with
// its layers in one file or spread over two (the second file the one committed to). Reads under
// stamps held from before the commit (one window read in parts) read the file as of that moment,
// and the first read after the hold ends reads the new pixels.
TEST_F(EimgTest, StackReadsAfterAnotherCommitReadEveryLayerAgain) {
  const struct {
    const char *what;
    bool twoFiles, held;
  } cases[] = {{"one file", false, false}, {"two files", true, false}, {"one file, held", false, true},
               {"two files, held", true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    const std::string first = Path(std::string(c.what) + "-a.img"), second = Path(std::string(c.what) + "-b.img");
    Estr_StringList *names = eimg_LayerNameStackCreate(second.c_str(), 2, &err);
    ASSERT_NE(nullptr, names) << err.Message();
    if (c.twoFiles) {
      emsc_HeapFree(names->strings[0]);
      names->strings[0] = estr_Duplicate((first + "(:Layer_1)").c_str());
    }
    const auto write = [&](uint8_t value) {
      Eimg_LayerStack *stack = eimg_LayerStackCreate(names, 1, EGDA_TYPE_U8, 64, 64, nullptr, nullptr, 0);
      Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(2, 64, 64, EGDA_TYPE_U8, nullptr);
      bool ok = stack && rects;
      for (int32_t k = 0; ok && k < 2; ++k) std::memset(rects->layers[k]->data, value + k, 64 * 64);
      ok = ok && eimg_LayerStackWrite(stack, 0, 0, 64, 64, rects, nullptr) == 0;
      Eerr_ErrorReport *closing = nullptr;
      eimg_LayerStackClose(stack, &closing);
      ok = ok && !closing;
      eerr_DeleteErrorReportEx(&closing);
      eimg_PixelRectStackDelete(rects, nullptr);
      return ok;
    };
    ASSERT_TRUE(write(10));
    Eimg_LayerStack *open = eimg_LayerStackOpen(names, nullptr, &err, 0);
    ASSERT_NE(nullptr, open) << err.Message();
    std::optional<taviron::eimg::StampsOfCall> held;
    if (c.held) held.emplace(open);
    Egda_BaseDataStack *read = eimg_PixelRectStackCreate(2, 8, 8, EGDA_TYPE_F64, &err);
    ASSERT_EQ(0, eimg_LayerStackRead(open, 0, 0, 8, 8, read, &err)) << err.Message();
    EXPECT_EQ(10.0, lw::At<double>(*read->layers[0], 0, 0));
    EXPECT_EQ(11.0, lw::At<double>(*read->layers[1], 7, 7));
    // Another process writes the second layer's file (in one file: both layers).
    const pid_t child = fork();
    if (child == 0) {
      if (c.twoFiles) {
        Eimg_Layer *layer = eimg_LayerOpen(names->strings[1], nullptr, nullptr, 0);
        Egda_BaseData *rect = eimg_PixelRectCreate(64, 64, EGDA_TYPE_U8, nullptr);
        if (!layer || !rect) _exit(1);
        std::memset(rect->data, 21, 64 * 64);
        if (eimg_LayerWrite(layer, 0, 0, 64, 64, rect, nullptr) != 0) _exit(1);
        Eerr_ErrorReport *closing = nullptr;
        eimg_LayerClose(layer, &closing);
        _exit(closing ? 1 : 0);
      }
      _exit(write(20) ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (c.held) {
      ASSERT_EQ(0, eimg_LayerStackRead(open, 0, 0, 8, 8, read, &err)) << err.Message();
      EXPECT_EQ(10.0, lw::At<double>(*read->layers[0], 0, 0));
      EXPECT_EQ(11.0, lw::At<double>(*read->layers[1], 7, 7));
      held.reset();
    }
    ASSERT_EQ(0, eimg_LayerStackRead(open, 0, 0, 8, 8, read, &err)) << err.Message();
    EXPECT_EQ(c.twoFiles ? 10.0 : 20.0, lw::At<double>(*read->layers[0], 0, 0));
    EXPECT_EQ(21.0, lw::At<double>(*read->layers[1], 7, 7));
    eimg_PixelRectStackDelete(read, nullptr);
    eimg_LayerStackClose(open, &err);
    EXPECT_FALSE(err) << err.Message();
    eimg_LayerNameStackDelete(names, nullptr);
  }
}

// An open layer that read a block before someone else committed to its file reads the block as
// the file holds it now, and a pixel it then writes into the block joins what was committed
// instead of putting the old pixels back: whether the commit came from another handle of the
// layer, from the layer made again with the same shape, or from another process.
TEST_F(EimgTest, BlocksReadBeforeAnotherCommitAreReadAgain) {
  const std::string name = Layer("shared.img", 1);
  const auto pixel = [](Eimg_Layer *layer, int32_t x, int32_t y) {
    Egda_BaseData *rect = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, nullptr);
    const int32_t value = eimg_LayerRead(layer, x, y, 1, 1, rect, nullptr) == 0 ? rect->data[0] : -1;
    eimg_PixelRectDelete(rect, nullptr);
    return value;
  };
  const auto put = [](Eimg_Layer *layer, int32_t x, int32_t y, int32_t value) {
    Egda_BaseData *rect = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, nullptr);
    rect->data[0] = static_cast<uint8_t>(value);
    const int32_t rc = eimg_LayerWrite(layer, x, y, 1, 1, rect, nullptr);
    eimg_PixelRectDelete(rect, nullptr);
    return rc;
  };
  // Each commits 9 at (1, 1) and 4 at (3, 3) (0 elsewhere for the layer made again); true when done.
  const auto byHandle = [&](bool create) {
    Eimg_Layer *other = create ? eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U8, 64, 64, nullptr, nullptr, 0)
                               : eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
    if (!other || put(other, 1, 1, 9) != 0 || put(other, 3, 3, 4) != 0) return false;
    Eerr_ErrorReport *err = nullptr;
    eimg_LayerClose(other, &err);
    const bool closed = !err;
    eerr_DeleteErrorReportEx(&err);
    return closed;
  };
  const auto byProcess = [&] {
    const pid_t child = fork();
    if (child == 0) _exit(byHandle(false) ? 0 : 1);
    int status = -1;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  const struct {
    const char *what;
    std::function<bool()> commit;
    int32_t untouched; // (2, 2) after the commit
  } cases[] = {
      {"another handle", [&] { return byHandle(false); }, 5},
      {"the layer made again", [&] { return byHandle(true); }, 0},
      {"another process", byProcess, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Path("shared.img").c_str());
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U8, 64, 64, nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    ASSERT_EQ(0, put(layer, 1, 1, 5));
    ASSERT_EQ(0, put(layer, 2, 2, 5));
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    Eimg_Layer *open = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, open) << err.Message();
    EXPECT_EQ(5, pixel(open, 1, 1));
    ASSERT_TRUE(c.commit());
    EXPECT_EQ(9, pixel(open, 1, 1));
    EXPECT_EQ(4, pixel(open, 3, 3));
    EXPECT_EQ(0, put(open, 4, 4, 6));
    eimg_LayerClose(open, &err);
    EXPECT_FALSE(err) << err.Message();
    Eimg_Layer *now = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, now) << err.Message();
    EXPECT_EQ(9, pixel(now, 1, 1));
    EXPECT_EQ(c.untouched, pixel(now, 2, 2));
    EXPECT_EQ(4, pixel(now, 3, 3));
    EXPECT_EQ(6, pixel(now, 4, 4));
    eimg_LayerClose(now, nullptr);
  }
}

TEST_F(EimgTest, DestroyingImageFiles) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("d.img", 1).c_str(), 0, 3, 2, 2, nullptr, &err, 0);
  EXPECT_EQ(-1, eimg_FileDestroy(Path("d.img").c_str(), &err)); // still open
  EXPECT_TRUE(err);
  eimg_LayerClose(layer, nullptr);
  EXPECT_EQ(0, eimg_FileDestroy(Layer("d.img", 1).c_str(), &err)) << err.Message();
  struct stat st;
  EXPECT_NE(0, stat(Path("d.img").c_str(), &st));
  EXPECT_EQ(-1, eimg_FileDestroy(Path("d.img").c_str(), &err));
  EXPECT_TRUE(err);
  std::ofstream(Path("keep.txt")) << "text";
  EXPECT_EQ(-1, eimg_FileDestroy(Path("keep.txt").c_str(), &err));
  EXPECT_EQ(0, stat(Path("keep.txt").c_str(), &st));
}

TEST_F(EimgTest, CorruptAndTruncatedFilesGiveReports) {
  ErrorSlot err;
  const std::string file = Path("bad.img");
  auto make = [&] {
    std::remove(file.c_str());
    Eimg_Layer *layer = eimg_LayerCreate(Layer("bad.img", 1).c_str(), 1, EGDA_TYPE_F32, 100, 100, nullptr, &err, 2, 64, 64, 0);
    Egda_BaseData *rect = eimg_PixelRectCreate(100, 100, EGDA_TYPE_F32, nullptr);
    eimg_LayerWrite(layer, 0, 0, 100, 100, rect, &err);
    eimg_LayerClose(layer, nullptr);
    eimg_PixelRectDelete(rect, nullptr);
  };
  struct Case {
    const char *what;
    const char *sql;
    bool opens;
  } cases[] = {
      {"short block", "UPDATE block SET data = x'0102' WHERE row = 1 AND col = 1", true},
      {"null block", "UPDATE block SET data = NULL WHERE row = 0 AND col = 0", true},
      {"garbage record", "UPDATE entry SET data = x'01' WHERE type = 'Eimg_Layer'", false},
      {"negative width",
       "UPDATE entry SET data = x'9CFFFFFF64000000010000000900000040000000' || x'40000000' WHERE type = 'Eimg_Layer'",
       false},
      {"huge blocks",
       "UPDATE entry SET data = x'6400000064000000010000000900000000100000' || x'00100000' WHERE type = 'Eimg_Layer'",
       false},
      {"pixel type 20",
       "UPDATE entry SET data = x'6400000064000000010000001400000040000000' || x'40000000' WHERE type = 'Eimg_Layer'",
       false},
  };
  Egda_BaseData *rect = eimg_PixelRectCreate(100, 100, EGDA_TYPE_F32, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    make();
    Sql(file, c.sql);
    Eimg_Layer *layer = eimg_LayerOpen(Layer("bad.img", 1).c_str(), nullptr, &err, 0);
    if (!c.opens) {
      EXPECT_EQ(nullptr, layer);
      EXPECT_TRUE(err);
      continue;
    }
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(-1, eimg_LayerRead(layer, 0, 0, 100, 100, rect, &err));
    EXPECT_TRUE(err);
    eimg_LayerClose(layer, nullptr);
  }
  // A file cut short.
  make();
  struct stat st;
  ASSERT_EQ(0, stat(file.c_str(), &st));
  ASSERT_EQ(0, truncate(file.c_str(), st.st_size / 3));
  Eimg_Layer *layer = eimg_LayerOpen(Layer("bad.img", 1).c_str(), nullptr, &err, 0);
  if (layer) {
    eimg_LayerRead(layer, 0, 0, 100, 100, rect, &err);
    eimg_LayerClose(layer, nullptr);
  } else {
    EXPECT_TRUE(err);
  }
  eimg_PixelRectDelete(rect, nullptr);
}

// A read that runs out of memory while it takes tiles into the layer's cache leaves the cache
// whole: the next reads, after another handle changed the file (so that the cached tiles are
// dropped), find every pixel as stored.
TEST_F(EimgTest, ReadsRunningOutOfMemoryLeaveTheBlockCacheWhole) {
  const std::string name = Layer("cache.img", 1);
  constexpr int32_t kSide = 200;
  Egda_BaseData *rect = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
  ASSERT_NE(nullptr, rect);
  Eimg_Layer *made = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U8, kSide, kSide, nullptr, nullptr, 0);
  ASSERT_NE(nullptr, made);
  for (int32_t i = 0; i < kSide * kSide; ++i) rect->data[(i / kSide) * rect->pitch + i % kSide] = uint8_t(i % 251);
  ASSERT_EQ(0, eimg_LayerWrite(made, 0, 0, kSide, kSide, rect, nullptr));
  eimg_LayerClose(made, nullptr);
  Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
  ASSERT_NE(nullptr, layer);
  int32_t stamp = 0;
  taviron::testing::SweepOptions options{.limit = 2000, .heap = false, .steadyHeap = false};
  options.prepare = [&] { // another handle changes one pixel far from the window read
    Eimg_Layer *other = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(nullptr, other);
    Egda_BaseData *one = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, nullptr);
    one->data[0] = uint8_t(++stamp);
    EXPECT_EQ(0, eimg_LayerWrite(other, kSide - 1, kSide - 1, 1, 1, one, nullptr));
    eimg_LayerClose(other, nullptr);
    eimg_PixelRectDelete(one, nullptr);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        return eimg_LayerRead(layer, 0, 0, kSide, kSide - 1, rect, err) == 0;
      },
      options);
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, kSide, kSide - 1, rect, nullptr));
  int32_t wrong = 0;
  for (int32_t i = 0; i < kSide * (kSide - 1); ++i)
    wrong += rect->data[(i / kSide) * rect->pitch + i % kSide] != uint8_t(i % 251);
  EXPECT_EQ(0, wrong);
  eimg_LayerClose(layer, nullptr);
  eimg_PixelRectDelete(rect, nullptr);
}

// A close that runs out of memory while it writes the blocks or counts and stores the statistics
// still frees the layer and gives its file back (a stack's close closes every layer): nothing is
// left on the heap, and the file is not held open.
TEST_F(EimgTest, ClosesRunningOutOfMemoryFreeTheLayers) {
  const std::string file = Path("closing.img");
  Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), 2, nullptr);
  eimg_LayerStackClose(eimg_LayerStackCreate(names, 1, EGDA_TYPE_F32, 40, 30, nullptr, nullptr, 0), nullptr);
  Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(2, 40, 30, EGDA_TYPE_F32, nullptr);
  for (int32_t i = 0; i < 1200; ++i) reinterpret_cast<float *>(rects->layers[0]->data)[i] = float(i % 17) / 2;
  for (bool stacked : {false, true}) {
    SCOPED_TRACE(stacked ? "stack" : "layer");
    Eimg_LayerStack *stack = nullptr;
    taviron::testing::SweepOptions options{.limit = 3000};
    options.prepare = [&] {
      ASSERT_NE(nullptr, stack = eimg_LayerStackOpen(names, nullptr, nullptr, EIMG_OPTION_STATISTICS, 0));
      ASSERT_EQ(0, eimg_LayerStackWrite(stack, 0, 0, 40, 30, rects, nullptr));
      if (!stacked) eimg_LayerClose(stack->layers[1], nullptr); // the first layer alone is closed below
    };
    options.finish = [&] {
      // The file is held by no layer: it can be deleted (and is made again for the next run).
      ASSERT_EQ(0, eimg_FileDestroy(file.c_str(), nullptr));
      eimg_LayerStackClose(eimg_LayerStackCreate(names, 1, EGDA_TYPE_F32, 40, 30, nullptr, nullptr, 0), nullptr);
    };
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          if (stacked) {
            eimg_LayerStackClose(stack, err);
          } else {
            eimg_LayerClose(stack->layers[0], err);
            emsc_HeapFree(stack->layers);
            emsc_HeapFree(stack);
          }
          return !*err;
        },
        options);
  }
  eimg_PixelRectStackDelete(rects, nullptr);
  eimg_LayerNameStackDelete(names, nullptr);
}

TEST_F(EimgTest, CreateFunctionsSurviveAllocationFailures) {
  const std::string name = Layer("oom.img", 1);
  // Each call made with every allocation failing in turn; what a successful call made is freed.
  auto sweep = [&](const char *what, auto call, auto free) {
    SCOPED_TRACE(what);
    taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) { return call(err) != nullptr; }, free,
                                              {.limit = 500});
  };
  Eimg_Layer *layer = nullptr;
  const auto closeLayer = [&] { eimg_LayerClose(layer, nullptr); };
  sweep(
      "create",
      [&](Eerr_ErrorReport **err) {
        return layer = eimg_LayerCreate(name.c_str(), 0, EGDA_TYPE_U8, 100, 100, nullptr, err, 0);
      },
      closeLayer);
  sweep("open", [&](Eerr_ErrorReport **err) { return layer = eimg_LayerOpen(name.c_str(), nullptr, err, 0); },
        closeLayer);
  // Some allocations of a create or an open may fail without failing it, so every operator new
  // of one is made to fail in turn: whether the call fails or not, nothing is left behind.
  auto everyNew = [&](const char *what, const std::function<std::string()> &nameOf,
                      const std::function<Eimg_Layer *(const char *)> &call) {
    SCOPED_TRACE(what);
    for (int64_t n = 1; n <= 2000; ++n) {
      const std::string layerName = nameOf();
      const int64_t live = emsc_TestLiveBlocks(), before = taviron::testing::NewCount();
      {
        taviron::testing::FailNew failing(n);
        layer = call(layerName.c_str());
      }
      const bool reached = taviron::testing::NewCount() - before >= n;
      closeLayer();
      EXPECT_EQ(emsc_TestLiveBlocks(), live) << "operator new " << n;
      if (!reached) break; // a call with no failure: every operator new of it was made to fail
    }
  };
  // A layer the file does not hold yet waits on the file's list of new layers.
  int fresh = 0;
  everyNew(
      "create of a new layer",
      [&] { return name.substr(0, name.rfind("Layer_1")) + "Fresh_" + std::to_string(++fresh) + ")"; },
      [&](const char *other) { return eimg_LayerCreate(other, 0, EGDA_TYPE_U8, 100, 100, nullptr, nullptr, 0); });
  // An open that takes options after the layer is made: excluded values and a descriptor table.
  Egda_BaseData *excluded = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  ASSERT_NE(excluded, nullptr);
  everyNew("open with options", [&] { return name; }, [&](const char *opened) {
    return eimg_LayerOpen(opened, nullptr, nullptr, EIMG_OPTION_EXCLUDED_VALUES, excluded,
                          EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, 4, nullptr, 0);
  });
  egda_BaseDataDelete(excluded, nullptr);
  Egda_BaseData *rect = nullptr;
  sweep("pixel rectangle", [&](Eerr_ErrorReport **err) { return rect = eimg_PixelRectCreate(10, 10, EGDA_TYPE_F64, err); },
        [&] { eimg_PixelRectDelete(rect, nullptr); });
  Estr_StringList *names = nullptr;
  const auto makeNames = [&](Eerr_ErrorReport **err) {
    return names = eimg_LayerNameStackCreate(Path("oom.img").c_str(), 3, err);
  };
  sweep("names", makeNames, [&] { eimg_LayerNameStackDelete(names, nullptr); });
  ASSERT_NE(makeNames(nullptr), nullptr);
  Eimg_LayerStack *stack = nullptr;
  sweep(
      "stack",
      [&](Eerr_ErrorReport **err) {
        return stack = eimg_LayerStackCreate(names, 0, EGDA_TYPE_U8, 10, 10, nullptr, err, 0);
      },
      [&] { eimg_LayerStackClose(stack, nullptr); });
  eimg_LayerNameStackDelete(names, nullptr);
}

// ---- Layers of one file written side by side ----

// Two u8 layers of 640 x 1024 pixels (10 x 16 blocks of 64, more than the cache keeps) written one
// generation after the other, a generation being one value in every pixel written in 16 bands of
// one block row each.
class BandsTest : public EimgTest {
protected:
  static constexpr int32_t kBlock = 64, kWidth = 640, kHeight = 1024, kBands = 16, kBandRows = kHeight / kBands;

  // The value of every pixel of layer (0 or 1) after its generation g (0: never written).
  static int32_t Value(int32_t layer, int32_t generation) {
    return generation == 0 ? 0 : 1 + (generation * 2 + layer) % 250;
  }
  // A fresh "bands.img" with both layers, never written (a copy of one made once).
  void CreateLayers() {
    if (access(Path("empty_bands.img").c_str(), F_OK) != 0)
      for (int n = 1; n <= 2; ++n) {
        Eimg_Layer *layer = eimg_LayerCreate(Layer("empty_bands.img", n).c_str(), 1, EGDA_TYPE_U8, kWidth, kHeight,
                                             nullptr, nullptr, 2, kBlock, kBlock, 0);
        ASSERT_NE(nullptr, layer);
        eimg_LayerClose(layer, nullptr);
      }
    std::remove(Path("bands.img-journal").c_str());
    std::ifstream in(Path("empty_bands.img"), std::ios::binary);
    std::ofstream(Path("bands.img"), std::ios::binary | std::ios::trunc) << in.rdbuf();
  }
  static int32_t WriteBand(Eimg_Layer *layer, Egda_BaseData *rect, int32_t band, int32_t value) {
    std::memset(rect->data, value, static_cast<std::size_t>(kWidth) * kBandRows);
    return eimg_LayerWrite(layer, 0, band * kBandRows, kWidth, kBandRows, rect, nullptr);
  }
  // The values found in the layer's pixels.
  std::set<int32_t> Values(int n) const {
    std::set<int32_t> values;
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen(Layer("bands.img", n).c_str(), nullptr, &err, 0);
    EXPECT_NE(nullptr, layer) << err.Message();
    if (!layer) return values;
    Egda_BaseData *all = eimg_PixelRectCreate(kWidth, kHeight, EGDA_TYPE_U8, nullptr);
    EXPECT_EQ(0, eimg_LayerRead(layer, 0, 0, kWidth, kHeight, all, &err)) << err.Message();
    bool seen[256] = {};
    for (int64_t i = 0; i < int64_t{kWidth} * kHeight; ++i) seen[all->data[i]] = true;
    for (int32_t v = 0; v < 256; ++v)
      if (seen[v]) values.insert(v);
    eimg_PixelRectDelete(all, nullptr);
    eimg_LayerClose(layer, nullptr);
    return values;
  }
};

// A layer that was never flushed keeps its old pixels when another layer of its file is flushed
// and the process ends.
TEST_F(BandsTest, ALayerNeverFlushedKeepsItsOldPixelsWhenAnotherIsFlushed) {
  CreateLayers();
  const pid_t child = fork();
  if (child == 0) {
    Eimg_Layer *first = eimg_LayerOpen(Layer("bands.img", 1).c_str(), nullptr, nullptr, 0);
    Eimg_Layer *second = eimg_LayerOpen(Layer("bands.img", 2).c_str(), nullptr, nullptr, 0);
    Egda_BaseData *rect = eimg_PixelRectCreate(kWidth, kBandRows, EGDA_TYPE_U8, nullptr);
    for (int32_t band = 0; band < kBands; ++band)
      if (WriteBand(first, rect, band, Value(0, 1)) != 0 || WriteBand(second, rect, band, Value(1, 1)) != 0) _exit(1);
    _exit(eimg_LayerRasterFlush(second, 0, nullptr) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(std::set<int32_t>{Value(0, 0)}, Values(1));
  EXPECT_EQ(std::set<int32_t>{Value(1, 1)}, Values(2));
}

// A writer interleaving two layers of one file, killed at random moments, leaves each layer as of
// its last flush (or the flush under way), never torn.
TEST_F(BandsTest, InterleavedWritersKilledAtRandomLeaveEveryLayerAsOfItsLastFlush) {
  std::mt19937 random(15);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE(trial);
    CreateLayers();
    // Layer 1 flushes after bands 0..15 of each generation, layer 2 half a generation later.
    const std::string said = taviron::testing::RunAndKill(
        [&](const taviron::testing::ChildMessages &messages, auto end) {
          Eimg_Layer *layers[2] = {eimg_LayerOpen(Layer("bands.img", 1).c_str(), nullptr, nullptr, 0),
                                   eimg_LayerOpen(Layer("bands.img", 2).c_str(), nullptr, nullptr, 0)};
          Egda_BaseData *rect = eimg_PixelRectCreate(kWidth, kBandRows, EGDA_TYPE_U8, nullptr);
          if (!layers[0] || !layers[1] || !rect) _exit(1);
          int32_t generation[2] = {0, 0};
          messages.Say("ready");
          for (int32_t step = 0; std::chrono::steady_clock::now() < end; ++step)
            for (int32_t n = 0; n < 2; ++n) {
              const int32_t band = step - n * kBands / 2;
              if (band < 0) continue;
              if (WriteBand(layers[n], rect, band % kBands, Value(n, generation[n] + 1)) != 0) _exit(1);
              if (band % kBands != kBands - 1) continue;
              messages.Say("begin " + std::to_string(n) + " " + std::to_string(generation[n] + 1));
              if (eimg_LayerRasterFlush(layers[n], 0, nullptr) != 0) _exit(1);
              messages.Say("done " + std::to_string(n) + " " + std::to_string(++generation[n]));
            }
        },
        std::chrono::microseconds(random() % 200000));
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    // The generations each layer may hold: the last one flushed, and the one being flushed.
    std::set<int32_t> allowed[2] = {{0}, {0}};
    std::istringstream lines(said);
    std::string what;
    for (int32_t n, generation; lines >> what >> n >> generation;) {
      if (what == "done") allowed[n] = {};
      allowed[n].insert(Value(n, generation));
    }
    for (int32_t n = 0; n < 2; ++n) {
      const std::set<int32_t> values = Values(n + 1);
      EXPECT_EQ(1u, values.size()) << "layer " << n + 1 << " is torn";
      if (values.size() == 1) {
        EXPECT_EQ(1u, allowed[n].count(*values.begin())) << "layer " << n + 1 << " holds " << *values.begin();
      }
    }
  }
}

// The raster calls of map information report a failure to look for the stored records instead of
// answering as if there were none.
TEST_F(EimgTest, FailuresWhileLookingForMapInformationAreReported) {
  const std::string name = Layer("lookup.img", 1);
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, nullptr, 0);
  Eprj_MapInfo *info = UtmInfo();
  Eprj_ProParameters *utm = Utm();
  ASSERT_EQ(0, eimg_MapInfoWrite(layer, info, nullptr));
  ASSERT_EQ(0, eimg_ProParametersWrite(layer, utm, nullptr));
  eimg_LayerClose(layer, nullptr);
  eprj_MapInfoFree(&info);
  eprj_ProParametersFree(&utm);
  // Each allocation of each call fails in turn, the layer opened afresh every time.
  // The projection library does not survive a failing operator new (it writes through the null
  // it gets): the reads that reach it have their heap swept only.
  auto sweep = [&](const char *what, auto call, bool reachesProjections = false) {
    SCOPED_TRACE(what);
    Eimg_Layer *fresh = nullptr;
    taviron::testing::SweepOptions options{.limit = 2000, .operatorNew = !reachesProjections};
    options.prepare = [&] { ASSERT_NE(nullptr, fresh = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0)); };
    options.finish = [&] { eimg_LayerClose(fresh, nullptr); };
    taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) { return call(fresh, err); }, options);
  };
  // Success is the stored record; the default "Unknown" or no projection would be a lie.
  sweep("map information", [](Eimg_Layer *l, Eerr_ErrorReport **err) {
    Eprj_MapInfo *got = eimg_LayerMapInfoGet(l, err);
    const bool stored = got && std::string("UTM") == got->proName.data;
    EXPECT_TRUE(!got || stored) << got->proName.data;
    eprj_MapInfoFree(&got);
    return stored;
  });
  sweep("projection", [](Eimg_Layer *l, Eerr_ErrorReport **err) {
    Eprj_MapProjection *projection = nullptr;
    const int32_t rc = eimg_LayerMapProjectionRead(l, &projection, err);
    EXPECT_TRUE(rc != 0 || projection) << "0 without a projection";
    const bool found = rc == 0 && projection;
    eprj_ProjectionFree(&projection);
    return found;
  }, true);
}

// Bytes the process holds on its heap (freed memory an allocator keeps back not counted).
int64_t HeapBytes() {
#ifdef __SANITIZE_ADDRESS__
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// The block cache keeps within its 64 MiB whatever the block size: of 12 blocks of 16 MiB read
// one after the other, 4 stay.
TEST_F(EimgTest, TheBlockCacheKeepsItsCapWithLargeBlocks) {
  constexpr int32_t kBlocks = 12;
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(Layer("large.img", 1).c_str(), 1, EGDA_TYPE_F32, 4096, kBlocks * 1024, nullptr,
                                       &err, 2, 4096, 1024, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  Egda_BaseData *pixel = eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr);
  const int64_t before = HeapBytes();
  for (int32_t block = 0; block < kBlocks; ++block)
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, block * 1024, 1, 1, pixel, &err)) << err.Message();
  const int64_t grown = HeapBytes() - before;
  EXPECT_LE(grown, (int64_t{64} << 20) + (int64_t{1} << 20)) << grown / (1 << 20) << " MiB";
  eimg_PixelRectDelete(pixel, nullptr);
  eimg_LayerClose(layer, &err);
  EXPECT_FALSE(err) << err.Message();
}

// Changed blocks stay in memory until the flush only within the cache's 64 MiB: of 72 blocks of
// 1 MiB written whole, those beyond the cap wait in the spill file, and every block reads back
// after the close.
TEST_F(EimgTest, ChangedBlocksBeyondTheCapWaitForTheFlushAndAllReadBack) {
  constexpr int32_t kWidth = 4096, kSide = 256, kBlocks = 72;
  const std::string name = Layer("written.img", 1);
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kWidth, kBlocks * kSide, nullptr, &err, 2,
                                       kWidth, kSide, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  Egda_BaseData *block = eimg_PixelRectCreate(kWidth, kSide, EGDA_TYPE_U8, nullptr);
  const int64_t before = HeapBytes();
  int64_t most = 0;
  for (int32_t b = 0; b < kBlocks; ++b) {
    std::memset(block->data, b + 1, static_cast<std::size_t>(kWidth) * kSide);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, b * kSide, kWidth, kSide, block, &err)) << err.Message();
    most = std::max(most, HeapBytes() - before);
  }
  EXPECT_LE(most, (int64_t{64} << 20) + (int64_t{1} << 20)) << most / (1 << 20) << " MiB";
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  int32_t wrong = 0;
  for (int32_t b = 0; b < kBlocks; ++b) {
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, b * kSide, kWidth, kSide, block, &err)) << err.Message();
    for (int32_t i = 0; i < kWidth * kSide; i += 997) wrong += block->data[i] != b + 1;
  }
  EXPECT_EQ(0, wrong);
  eimg_LayerClose(layer, &err);
  EXPECT_FALSE(err) << err.Message();
  eimg_PixelRectDelete(block, nullptr);
}

// A window over more blocks than the cache keeps (of 1 MiB: 64 at most) comes in row of blocks by
// row of blocks: blocks stored, changed blocks not yet flushed (in memory, or let go to the spill
// file by the read itself) and blocks never written (zeros) all read right, before and after
// reopening.
TEST_F(EimgTest, AWindowOverMoreBlocksThanTheCacheKeepsReadsEveryBlock) {
  constexpr int32_t kWidth = 4096, kSide = 256, kBlocks = 70, kColumn = 1000, kRun = 10;
  const std::string name = Layer("tall.img", 1);
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), 1, EGDA_TYPE_U8, kWidth, kBlocks * kSide, nullptr, &err, 2,
                                       kWidth, kSide, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  const auto stored = [](int32_t block) { return block % 5 == 0; };    // flushed
  const auto changed = [](int32_t block) { return block % 7 == 3; };   // written after the flush
  const auto expected = [&](int32_t y) {
    const int32_t block = y / kSide, offset = y % kSide - 3;
    return (stored(block) || changed(block)) && offset >= 0 && offset < kRun ? (block + offset) % 251 + 1 : 0;
  };
  Egda_BaseData *run = eimg_PixelRectCreate(1, kRun, EGDA_TYPE_U8, nullptr);
  const auto write = [&](auto which) {
    for (int32_t block = 0; block < kBlocks; ++block) {
      if (!which(block)) continue;
      for (int32_t i = 0; i < kRun; ++i) run->data[i] = static_cast<uint8_t>((block + i) % 251 + 1);
      ASSERT_EQ(0, eimg_LayerWrite(layer, kColumn, block * kSide + 3, 1, kRun, run, &err)) << err.Message();
    }
  };
  Egda_BaseData *column = eimg_PixelRectCreate(1, kBlocks * kSide, EGDA_TYPE_U8, nullptr);
  const auto check = [&] {
    ASSERT_EQ(0, eimg_LayerRead(layer, kColumn, 0, 1, kBlocks * kSide, column, &err)) << err.Message();
    int32_t wrong = 0;
    for (int32_t y = 0; y < kBlocks * kSide; ++y) wrong += column->data[y] != expected(y);
    EXPECT_EQ(0, wrong);
  };
  write(stored);
  ASSERT_EQ(0, eimg_LayerRasterFlush(layer, 0, &err)) << err.Message();
  write(changed);
  check();
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  check();
  eimg_LayerClose(layer, &err);
  EXPECT_FALSE(err) << err.Message();
  eimg_PixelRectDelete(run, nullptr);
  eimg_PixelRectDelete(column, nullptr);
}

// While a layer of a file is open (and has evicted blocks), another handle on the file opens,
// reads and writes at once, and what both write is kept.
TEST_F(BandsTest, ASecondHandleOnTheFileWorksWhileALayerIsOpen) {
  CreateLayers();
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerOpen(Layer("bands.img", 1).c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << err.Message();
  Egda_BaseData *rect = eimg_PixelRectCreate(kWidth, kBandRows, EGDA_TYPE_U8, nullptr);
  for (int32_t band = 0; band < kBands; ++band) ASSERT_EQ(0, WriteBand(layer, rect, band, 7));
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(info, "UTM", nullptr);
  eprj_MapInfoUnitsSet(info, "meters", nullptr);
  ASSERT_EQ(0, eimg_MapInfoWrite(layer, info, &err)) << err.Message();
  eprj_MapInfoFree(&info);

  // A wait for the layer's lock would end in the busy timeout's failure, reported below.
  Ehfa_File *other = ehfa_FileOpen(Path("bands.img").c_str(), "r+", nullptr, &err);
  ASSERT_NE(nullptr, other) << err.Message();
  EXPECT_NE(nullptr, ehfa_EntrySeek(other, 8, ":Layer_1:Map_Info", &err)) << err.Message();
  const Emif_Design *num = emif_DesignCreate(other->dictionary, "Num", nullptr, EMIF_TYPE_S32, "value", 0);
  const int32_t value = 42;
  EXPECT_NE(nullptr, ehfa_ObjectWrite(other, ":", "note", "Num", 3, &value, num, &err)) << err.Message();
  ehfa_FileFlush(other, &err);
  EXPECT_FALSE(err) << err.Message();
  ehfa_FileClose(other, &err);
  EXPECT_FALSE(err) << err.Message();

  // The layer's side goes on (a design new to the file included) and keeps the other's entry.
  Eprj_ProParameters *utm = Utm();
  ASSERT_EQ(0, eimg_ProParametersWrite(layer, utm, &err)) << err.Message();
  eprj_ProParametersFree(&utm);
  eimg_LayerClose(layer, &err);
  EXPECT_FALSE(err) << err.Message();
  eimg_PixelRectDelete(rect, nullptr);
  EXPECT_EQ(std::set<int32_t>{7}, Values(1));
  other = ehfa_FileOpen(Path("bands.img").c_str(), "r", nullptr, &err);
  ASSERT_NE(nullptr, other) << err.Message();
  int32_t read = 0;
  const Emif_Design *stored = emif_FindDesignByName(other->dictionary, "Num", nullptr);
  ASSERT_NE(nullptr, stored);
  EXPECT_NE(nullptr, ehfa_ObjectRead(other, nullptr, ":note", 8, &read, stored, &err)) << err.Message();
  EXPECT_EQ(42, read);
  ehfa_FileClose(other, nullptr);
}

// Layers of a file written before the present block and page sizes read, and take new pixels.
TEST_F(EimgTest, LayersWrittenBeforeStillReadAndWrite) {
  const std::string file = Path("before.img");
  {
    std::ifstream in(std::string(TAVIRON_TEST_DATA_DIR) + "/layers_before_sibling_index.img", std::ios::binary);
    std::ofstream(file, std::ios::binary) << in.rdbuf();
  }
  auto check = [&](int n, int32_t changed) {
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen((file + "(:Layer_" + std::to_string(n) + ")").c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    EXPECT_EQ(n == 1 ? EGDA_TYPE_U8 : EGDA_TYPE_F32, layer->pixelType);
    EXPECT_EQ(64, layer->blockWidth);
    Egda_BaseData *all = eimg_PixelRectCreate(100, 70, EGDA_TYPE_F64, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 100, 70, all, &err)) << err.Message();
    int32_t wrong = 0;
    for (int32_t y = 0; y < 70; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        const double expected = x == 99 && y == 69 && changed ? changed : (x * 7 + y * 13) % 97 + (n == 2 ? 0.25 : 0);
        wrong += lw::At<double>(*all, y, x) != expected;
      }
    EXPECT_EQ(0, wrong);
    Eprj_MapInfo *info = eimg_LayerMapInfoGet(layer, &err);
    ASSERT_NE(nullptr, info) << err.Message();
    EXPECT_STREQ("UTM", info->proName.data);
    EXPECT_EQ(30, info->pixelSize->width);
    eprj_MapInfoFree(&info);
    if (!changed) {
      lw::At<double>(*all, 0, 0) = 5;
      EXPECT_EQ(0, eimg_LayerWrite(layer, 99, 69, 1, 1, all, &err)) << err.Message();
    }
    eimg_PixelRectDelete(all, nullptr);
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << err.Message();
  };
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    check(n, 0);
    check(n, 5);
  }
}

} // namespace

// The descriptors of this process that hold a file deleted since they were opened at this path.
int32_t DescriptorsOfDeleted(const std::string &path) {
  int32_t held = 0;
  for (const std::string &fd : taviron::testing::FolderEntries("/proc/self/fd")) {
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path + " (deleted)") ++held;
  }
  return held;
}

// The layers keep the connection of a file they closed for its next open. A file deleted by
// another hand meanwhile, or replaced by another file, can never be opened through it again: the
// connection goes at the next open or close of the layers, and with it the room of the old file.
TEST_F(EimgTest, TheConnectionKeptOfAFileDeletedOrReplacedGoesAtTheNextOpenOrClose) {
  const struct {
    bool replaced; // another file renamed over it, else it is deleted
    bool create;   // the next call makes another file, else it opens one
  } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.replaced ? "replaced" : "deleted") << (c.create ? ", create" : ", open"));
    ++n;
    const std::string old = Path("old" + std::to_string(n) + ".img"), other = Path("other" + std::to_string(n) + ".img");
    const std::string real = taviron::testing::RealPath(Path(""));
    for (const std::string &file : {old, other}) {
      ErrorSlot err;
      Eimg_Layer *layer = eimg_LayerCreate((file + "(:Layer_1)").c_str(), 0, EGDA_TYPE_U8, 64, 64, nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << err.Message();
      eimg_LayerClose(layer, &err);
      ASSERT_FALSE(err) << err.Message();
    }
    // Read once more, so that its connection is the one kept last.
    Eimg_Layer *read = eimg_LayerOpen((old + "(:Layer_1)").c_str(), nullptr, nullptr, 0);
    ASSERT_NE(nullptr, read);
    eimg_LayerClose(read, nullptr);
    const std::string held = real + "/old" + std::to_string(n) + ".img";
    if (c.replaced) ASSERT_EQ(0, std::rename(other.c_str(), old.c_str()));
    else ASSERT_EQ(0, std::remove(old.c_str()));
    ASSERT_EQ(1, DescriptorsOfDeleted(held)); // the kept connection holds it
    ErrorSlot err;
    const std::string next = c.create ? Path("next" + std::to_string(n) + ".img") + "(:Layer_1)"
                                      : (c.replaced ? old : other) + "(:Layer_1)";
    Eimg_Layer *layer = c.create ? eimg_LayerCreate(next.c_str(), 0, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0)
                                 : eimg_LayerOpen(next.c_str(), nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << err.Message();
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(0, DescriptorsOfDeleted(held));
  }
}
