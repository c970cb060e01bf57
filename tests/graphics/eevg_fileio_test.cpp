// The file device: callbacks drawing into unsigned 8-bit raster layers.
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "eevg_internal.h"
#include "eevg.h"
#include "eimg.h"
#include "emsc.h"
#include "graphics_testing.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
using taviron::testing::Chain;
using taviron::testing::Reported;
using taviron::testing::ErrorSlot;
using Pixels = std::vector<std::pair<int32_t, int32_t>>;

// Runs WalkVector and returns the pixels in the order it visited them. The callback accepts every
// pixel, so the list is the whole walk, with no clipping. This makes it the reference for what the
// file device should write.
Pixels Walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Pixels pixels;
  // The lambda captures nothing, so it can be passed where a plain callback with a context pointer
  // is expected; the vector to fill travels through that pointer.
  taviron::graphics::WalkVector(
      x0, y0, x1, y1,
      [](void *context, int32_t x, int32_t y) {
        static_cast<Pixels *>(context)->emplace_back(x, y);
        return true;
      },
      &pixels);
  return pixels;
}

// Fixes both the pixels and the order of the walk. It starts at the end with the larger row, so
// swapping the ends of 0,0 to 3,1 gives the same list from (3, 1) down to (0, 0). The longer axis
// moves one pixel per step: in that case the row stays 1 for columns 3, 2 and 1 and becomes 0 only
// on the last pixel.
TEST(FileDeviceVector, PixelsAndTheirOrder) {
  struct Case {
    int32_t x0, y0, x1, y1;
    Pixels expected;
  } cases[] = {
      {0, 0, 3, 1, {{3, 1}, {2, 1}, {1, 1}, {0, 0}}},
      {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 1}, {0, 0}}},
      {5, 5, 5, 5, {{5, 5}}},
      {0, 2, 3, 2, {{3, 2}, {2, 2}, {1, 2}, {0, 2}}}, // equal rows: from the second end
      {0, 0, 0, 3, {{0, 3}, {0, 2}, {0, 1}, {0, 0}}},
      {0, 0, 1, 3, {{1, 3}, {1, 2}, {1, 1}, {0, 0}}},
      {4, 0, 0, 4, {{0, 4}, {1, 3}, {2, 2}, {3, 1}, {4, 0}}},
      {-2, 1, 2, -1, {{-2, 1}, {-1, 1}, {0, 0}, {1, 0}, {2, -1}}},
      // One diagonal step reaches the other end, never a pixel beside it.
      {0, 0, 1, 1, {{1, 1}, {0, 0}}},
      {1, 0, 0, 1, {{0, 1}, {1, 0}}},
      {7, -3, 6, -2, {{6, -2}, {7, -3}}},
      {0, 0, 1, 0, {{1, 0}, {0, 0}}},
      {0, 0, 0, 1, {{0, 1}, {0, 0}}},
      {0, 0, 2, 2, {{2, 2}, {1, 1}, {0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1);
    EXPECT_EQ(Walk(c.x0, c.y0, c.x1, c.y1), c.expected);
  }
  // The walk stops at the first refused pixel.
  int calls = 0;
  // The callback counts its calls and returns true for the first two and false for the third. Ten
  // pixels lie on this line, so a count of 3 shows that nothing is visited after the refusal, and
  // the false result passes the refusal on to the caller.
  EXPECT_FALSE(taviron::graphics::WalkVector(
      0, 0, 9, 0, [](void *context, int32_t, int32_t) { return ++*static_cast<int *>(context) < 3; }, &calls));
  EXPECT_EQ(calls, 3);
}

// Three 40 x 30 unsigned 8-bit layers in a scratch file, and a float layer.
class FileDeviceTest : public ::testing::Test {
protected:
  // Creates the four layers in one file, told apart by the layer name in parentheses after the
  // path. The tests rely on the 40 x 30 size in their loops and in their choice of points outside
  // the layers.
  void SetUp() override {
    const std::string file = File();
    ErrorSlot err;
    for (int i = 0; i < 3; ++i) {
      layers_[i] = eimg_LayerCreate((file + "(:Layer_" + std::to_string(i + 1) + ")").c_str(), EIMG_ATHEMATIC,
                                    EGDA_TYPE_U8, 40, 30, nullptr, &err, 0);
      ASSERT_NE(layers_[i], nullptr) << Chain(err.get());
    }
    // The float layer has the same size as the others, so its pixel type is the only thing for
    // which a check could refuse it.
    floats_ = eimg_LayerCreate((file + "(:Layer_4)").c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, 40, 30, nullptr, &err, 0);
    ASSERT_NE(floats_, nullptr) << Chain(err.get());
  }
  // Frees the device before the layers its callbacks draw into. Freeing a device leaves its layers
  // open, so they are closed here. A test that has already freed its device leaves a null device_,
  // which eevg_GrIOInfoFree accepts.
  void TearDown() override {
    eevg_GrIOInfoFree(&device_);
    for (Eimg_Layer *layer : layers_) eimg_LayerClose(layer, nullptr);
    eimg_LayerClose(floats_, nullptr);
  }
  std::string File() const { return dir_ / "image.img"; }
  // Reads one pixel straight from the layer, not through the device, so that a test does not check
  // the device's writing with the device's own reading. It uses EXPECT because the ASSERT macros
  // return without a value and cannot stand in a function that returns int.
  int Pixel(int layer, int32_t x, int32_t y) {
    Egda_BaseData *rect = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, nullptr);
    EXPECT_EQ(eimg_LayerRasterPixelRectGet(layers_[layer], x, y, 1, 1, rect, nullptr), 0);
    const int value = *rect->origin;
    eimg_PixelRectDelete(rect, nullptr);
    return value;
  }
  // Lists the nonzero pixels row by row, and by column within a row. Expected lists must follow
  // that order, and tests that use it must draw with values whose low byte is not 0, or the pixels
  // would not show up.
  Pixels Set(int layer) {
    Pixels set;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x)
        if (Pixel(layer, x, y)) set.emplace_back(x, y);
    return set;
  }

  taviron::testing::TempDir dir_{"eevg_fileio"};
  Eimg_Layer *layers_[3] = {};
  Eimg_Layer *floats_ = nullptr;
  // Kept in the fixture instead of in each test, so that TearDown still frees it when a failed
  // ASSERT leaves the test early.
  Eevg_GrIOInfo *device_ = nullptr;
};

// Each layer has two codes, one for a null layer and the next for a wrong pixel type. Each case
// has one fault, or has the expected one first in the order red, green, blue: in the third case
// green and blue are both null, and the report names green.
TEST_F(FileDeviceTest, InitChecksTheLayers) {
  Eimg_Layer *r = layers_[0], *g = layers_[1], *b = layers_[2], *f = floats_;
  struct Case {
    int32_t mode;
    Eimg_Layer *red, *green, *blue;
    int code;
    const char *message;
  } cases[] = {
      {0, nullptr, g, b, 1, "Invalid input red Layer"},
      {1, f, g, b, 2, "Input red Layer is not unsigned 8-bit data"},
      {0, r, nullptr, nullptr, 3, "Invalid input green Layer"},
      {0, r, f, b, 4, "Input green Layer is not unsigned 8-bit data"},
      {0, r, g, nullptr, 5, "Invalid input blue Layer"},
      {0, r, g, f, 6, "Input blue Layer is not unsigned 8-bit data"},
      {2, r, g, b, 7, "Invalid input colorMode"},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(eevg_GrIOInfoInitFile(c.mode, c.red, c.green, c.blue, &err), nullptr);
    EXPECT_TRUE(Reported(err.get(), "eevg_GrIOInfoInitFile", c.code, c.message));
  }
  ErrorSlot err;
  // In pseudo-colour only the red layer counts: a null green layer and a float blue one, both
  // refused in the true-colour cases above, are accepted here.
  device_ = eevg_GrIOInfoInitFile(EEVG_PSEUDOCOLOR, r, nullptr, f, &err);
  ASSERT_NE(device_, nullptr) << Chain(err.get());
  EXPECT_TRUE(device_->putPixel && device_->putVector && device_->getBlock && device_->putBlock &&
              device_->drawingEnd && device_->free);
  // These callbacks stay null on the file device, so code that uses a device record has to test a
  // slot before calling through it.
  EXPECT_FALSE(device_->getPixel || device_->putSpan || device_->putPolygon || device_->putPoint ||
               device_->putPixelOpacity || device_->putTextUC);
}

TEST_F(FileDeviceTest, PseudoColourWritesTheIndexLowByte) {
  ErrorSlot err;
  device_ = eevg_GrIOInfoInitFile(EEVG_PSEUDOCOLOR, layers_[0], nullptr, nullptr, &err);
  ASSERT_NE(device_, nullptr);
  // The index does not fit in a byte: 300 - 256 = 44 is what the layer should hold. The red, green
  // and blue values 1, 2 and 3 differ from 44, so writing one of them instead would be noticed.
  const Eevg_Color color{300, 1, 2, 3, 255};
  // Coordinates are cut to whole pixels, not rounded: 2.9 and 1.2 give column 2, row 1, where
  // rounding would give column 3.
  const double at[2] = {2.9, 1.2};
  device_->putPixel(device_->userData, &color, at, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(Pixel(0, 2, 1), 44);
  EXPECT_EQ(Set(0), (Pixels{{2, 1}}));

  device_->putPixel(device_->userData, nullptr, at, &err);
  EXPECT_TRUE(Reported(err.get(), "putPixel", 1, "Invalid input color"));
  device_->putPixel(device_->userData, &color, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "putPixel", 2, "Invalid input 1st coordinate"));
  // putPixel checks the colour and the coordinate itself, but null user data is found only in
  // placePixel. The report is therefore a chain, with putPixel's on top and the cause in next; the
  // ASSERT guards the step to next.
  device_->putPixel(nullptr, &color, at, &err);
  ASSERT_TRUE(Reported(err.get(), "putPixel", 3, "Error returned from placePixel"));
  EXPECT_TRUE(Reported(err->next, "placePixel", 1, "Invalid input RGB LayerDescription"));
}

TEST_F(FileDeviceTest, TrueColourVectorWritesTheWalkIntoEachPlane) {
  ErrorSlot err;
  device_ = eevg_GrIOInfoInitFile(EEVG_TRUECOLOR, layers_[0], layers_[1], layers_[2], &err);
  ASSERT_NE(device_, nullptr);
  // Each component keeps its low byte in its own plane: 0x1ff becomes 0xff in red, 0x102 becomes 2
  // in green, and 3 stays 3 in blue. The index 9 must not appear in true-colour.
  const Eevg_Color color{9, 0x1ff, 0x102, 3, 255};
  const double from[2] = {0, 0}, to[2] = {3.7, 1.9};
  device_->putVector(device_->userData, &color, from, to, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The end 3.7, 1.9 is cut to (3, 1), so these are the pixels of the first case of the walk test.
  // They are listed here by row and column, as Set returns them, not in drawing order.
  const Pixels walk{{0, 0}, {1, 1}, {2, 1}, {3, 1}};
  EXPECT_EQ(Set(0), walk);
  EXPECT_EQ(Set(1), walk);
  EXPECT_EQ(Set(2), walk);
  EXPECT_EQ(Pixel(0, 1, 1), 0xff);
  EXPECT_EQ(Pixel(1, 1, 1), 2);
  EXPECT_EQ(Pixel(2, 1, 1), 3);
  // Pixels outside the layers are dropped.
  const double far[2] = {-5, 2};
  // Both ends are the same point, so the walk is the single pixel (-5, 2). Its column is left of
  // the layers, and dropping it is not an error.
  device_->putVector(device_->userData, &color, far, far, &err);
  EXPECT_FALSE(err);

  device_->putVector(device_->userData, &color, nullptr, to, &err);
  EXPECT_TRUE(Reported(err.get(), "putVector", 1, "Invalid input 1st coordinate"));
  // A null colour passes putVector's own checks and is reported when the first pixel is placed, so
  // the cause is again one step down the chain.
  device_->putVector(device_->userData, nullptr, from, to, &err);
  ASSERT_TRUE(Reported(err.get(), "putVector", 3, "Error returned from placePixel for first pixel"));
  EXPECT_TRUE(Reported(err->next, "placePixel", 2, "Invalid input color"));
}

// A vector is written where its walk crosses the layers, however far past them its ends lie:
// each pixel within them where the whole walk places it, and a walk of billions of pixels
// outside them takes no longer than one across them.
TEST_F(FileDeviceTest, VectorsFarPastTheLayersWriteTheirPixelsWithin) {
  ErrorSlot err;
  device_ = eevg_GrIOInfoInitFile(EEVG_PSEUDOCOLOR, layers_[0], nullptr, nullptr, &err);
  ASSERT_NE(device_, nullptr);
  const Eevg_Color color{9, 0, 0, 0, 255};
  struct Case {
    double from[2], to[2];
  } cases[] = {{{-3000, -1000}, {3050, 1017}}, {{20, -5000}, {21, 5000}}, {{5000, 40}, {-5000, -10}},
               {{-100, 29}, {39, 0}},          {{39, -700}, {-30, 700}},  {{-6, 35}, {45, -6}}};
  // All the vectors go into the same layer without clearing it, so the expected pixels are the
  // union over the cases. A set also absorbs pixels where two vectors cross.
  std::set<std::pair<int32_t, int32_t>> within;
  for (const Case &c : cases) {
    device_->putVector(device_->userData, &color, c.from, c.to, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    // The reference is the full walk between the ends, filtered to the layer afterwards. A device
    // that clipped the ends first and walked between the clipped points could place pixels on
    // slightly different rows and would fail here.
    Pixels walk = Walk(static_cast<int32_t>(c.from[0]), static_cast<int32_t>(c.from[1]),
                       static_cast<int32_t>(c.to[0]), static_cast<int32_t>(c.to[1]));
    for (const auto &p : walk)
      if (p.first >= 0 && p.first < 40 && p.second >= 0 && p.second < 30) within.insert(p);
  }
  const Pixels set = Set(0);
  // Set lists pixels by row, while a set of pairs sorts by column first; putting both sides into
  // sets makes them comparable.
  const std::set<std::pair<int32_t, int32_t>> written(set.begin(), set.end());
  EXPECT_EQ(written, within);

  // Four billion columns across, one pixel in each of the layers' columns, about its middle row.
  const Eevg_Color far{7, 0, 0, 0, 255};
  // The line rises 13 rows over 4 billion columns, so at columns 0 to 39 the exact row is just
  // above 7 + 13 / 2 = 13.5, and the pixel may fall on row 13 or 14. Each end fits in an int32_t,
  // but the distance between them, 4e9, does not. The value 7 tells these pixels from the 9s drawn
  // before.
  const double from[2] = {-2e9, 7}, to[2] = {2e9, 20};
  device_->putVector(device_->userData, &far, from, to, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  int32_t count = 0;
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      if (Pixel(0, x, y) == 7) {
        ++count;
        EXPECT_TRUE(y == 13 || y == 14) << x << "," << y;
      }
  // One pixel for each of the 40 columns: fewer would mean a gap, more would mean a column written
  // twice on different rows.
  EXPECT_EQ(count, 40);
}

TEST_F(FileDeviceTest, BlocksReadAndWriteTheLayers) {
  ErrorSlot err;
  device_ = eevg_GrIOInfoInitFile(EEVG_TRUECOLOR, layers_[0], layers_[1], layers_[2], &err);
  ASSERT_NE(device_, nullptr);
  // Put a 3 x 1 block at column 10, row 20 and read it back through the corner positions.
  Eevg_RGBPixelRect *block = eevg_RGBPixelRectCreateWithData(nullptr, 3, 1, EEVG_TRUECOLOR, &err);
  ASSERT_NE(block, nullptr) << Chain(err.get());
  for (int i = 0; i < 3; ++i) {
    // Every plane and column gets its own value, red 10 to 12, green 20 to 22 and blue 30 to 32,
    // so a swapped plane or a shifted column shows up in the reads below.
    block->red->origin[i] = static_cast<uint8_t>(10 + i);
    block->green->origin[i] = static_cast<uint8_t>(20 + i);
    block->blue->origin[i] = static_cast<uint8_t>(30 + i);
  }
  // The corners are cut to whole pixels and both belong to the block: columns 10 to 12 make 12 -
  // 10 + 1 = 3, and row 20 alone makes 1, which matches the 3 x 1 block.
  const double upperLeft[2] = {10.7, 20.2}, lowerRight[2] = {12.9, 20.9};
  EXPECT_EQ(device_->putBlock(device_->userData, block, upperLeft, lowerRight, &err), 0) << Chain(err.get());
  EXPECT_EQ(Pixel(0, 12, 20), 12);
  EXPECT_EQ(Pixel(2, 10, 20), 30);

  // With a null rect getBlock makes one of the size the corners give, and the caller then owns it
  // and its planes.
  Eevg_RGBPixelRect *read = device_->getBlock(device_->userData, nullptr, upperLeft, lowerRight, &err);
  ASSERT_NE(read, nullptr) << Chain(err.get());
  ASSERT_EQ(read->red->columns, 3);
  ASSERT_EQ(read->red->rows, 1);
  EXPECT_EQ(read->green->origin[2], 22);
  // A rect handed in is reused.
  EXPECT_EQ(device_->getBlock(device_->userData, read, upperLeft, lowerRight, &err), read);

  // A red plane one pixel too narrow writes nothing.
  Eevg_RGBPixelRect *narrow = eevg_RGBPixelRectCreateWithData(nullptr, 2, 1, EEVG_TRUECOLOR, &err);
  // 99 occurs nowhere in the layers, so it would give away a partial write; the pixels checked
  // below must still hold 10 and 20 from the first block.
  narrow->red->origin[0] = narrow->green->origin[0] = 99;
  EXPECT_EQ(device_->putBlock(device_->userData, narrow, upperLeft, lowerRight, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "putBlock", 5, "Invalid input red PixelRect"));
  EXPECT_EQ(Pixel(0, 10, 20), 10);
  EXPECT_EQ(Pixel(1, 10, 20), 20);

  struct Case {
    void *user;
    Eevg_RGBPixelRect *rect;
    const double *a, *b;
    int code;
    const char *message;
  } cases[] = {
      {nullptr, block, upperLeft, lowerRight, 1, "Invalid input RGB LayerDescription"},
      {device_->userData, nullptr, upperLeft, lowerRight, 2, "Invalid input RGBPixelRect"},
      {device_->userData, block, nullptr, lowerRight, 3, "Invalid input upperLeft coordinate"},
      {device_->userData, block, upperLeft, nullptr, 4, "Invalid input lowerRight coordinate"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(device_->putBlock(c.user, c.rect, c.a, c.b, &err), -1);
    EXPECT_TRUE(Reported(err.get(), "putBlock", c.code, c.message));
  }
  // A null rect is a valid request to getBlock, unlike putBlock, so the missing corner is reported
  // with code 3 here and with code 4 there.
  EXPECT_EQ(device_->getBlock(device_->userData, nullptr, upperLeft, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "getBlock", 3, "Invalid input lowerRight coordinate"));
  // Corners the wrong way round give no block; a rect made by the call is freed.
  const int64_t live = emsc_TestLiveBlocks();
  // With the corners swapped the width comes out as 10 - 12 + 1 = -1. It is creating the planes
  // that fails, so the report comes from that step and not from a check of the corners.
  EXPECT_EQ(device_->getBlock(device_->userData, nullptr, lowerRight, upperLeft, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "getBlock", 4, "Error returned from eevg_RGBPixelRectCreateWithData"));
  EXPECT_EQ(emsc_TestLiveBlocks(), live);

  EXPECT_EQ(device_->drawingEnd(device_->userData, &err), 0) << Chain(err.get());
  EXPECT_EQ(device_->drawingEnd(nullptr, &err), -1);
  // The routine name in this report ends in a space, and the expected string has to match it.
  EXPECT_TRUE(Reported(err.get(), "drawingEnd ", 1, "Invalid input RGB LayerDescription"));

  // Freeing a pixel rect does not free its planes, so they are deleted first, while the rect can
  // still be used to reach them. Only the loop's copy of the pointer is set to null; block, read
  // and narrow keep their old values and must not be used afterwards.
  for (Eevg_RGBPixelRect *rect : {block, read, narrow}) {
    eimg_PixelRectDelete(rect->red, nullptr);
    eimg_PixelRectDelete(rect->green, nullptr);
    eimg_PixelRectDelete(rect->blue, nullptr);
    eevg_RGBPixelRectFree(&rect);
  }
}

// A true-colour block with a plane of the wrong size, or without one, is refused before any
// plane is written: the layers keep what they held, the red one too.
TEST_F(FileDeviceTest, ARefusedBlockWritesNoPlane) {
  ErrorSlot err;
  device_ = eevg_GrIOInfoInitFile(EEVG_TRUECOLOR, layers_[0], layers_[1], layers_[2], &err);
  ASSERT_NE(device_, nullptr);
  // The corners ask for columns 4 to 6 of row 6, a block of 3 x 1. The red plane fits in every
  // case, so a refusal must come from green or blue.
  const double upperLeft[2] = {4, 6}, lowerRight[2] = {6, 6};
  struct Case {
    const char *what;
    int32_t greenWidth, blueWidth; // 0: no plane
    int code;
    const char *message;
  } cases[] = {
      {"green too narrow", 2, 3, 7, "Invalid input green PixelRect"},
      {"green missing", 0, 3, 7, "Invalid input green PixelRect"},
      {"blue too wide", 3, 4, 9, "Invalid input blue PixelRect"},
      {"blue missing", 3, 0, 9, "Invalid input blue PixelRect"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Created in pseudo-colour so that the rect has a red plane only; green and blue are then
    // attached by hand with the width the case wants, or left null.
    Eevg_RGBPixelRect *rect = eevg_RGBPixelRectCreateWithData(nullptr, 3, 1, EEVG_PSEUDOCOLOR, &err);
    ASSERT_NE(rect, nullptr) << Chain(err.get());
    if (c.greenWidth) rect->green = eimg_PixelRectCreate(c.greenWidth, 1, EGDA_TYPE_U8, nullptr);
    if (c.blueWidth) rect->blue = eimg_PixelRectCreate(c.blueWidth, 1, EGDA_TYPE_U8, nullptr);
    // The planes hold one row, so columns is also their size in bytes. Filling them with a nonzero
    // value makes any write to the layers visible to Set, which skips zeros.
    for (Egda_BaseData *plane : {rect->red, rect->green, rect->blue})
      if (plane) std::memset(plane->origin, 77, static_cast<std::size_t>(plane->columns));
    EXPECT_EQ(device_->putBlock(device_->userData, rect, upperLeft, lowerRight, &err), -1);
    EXPECT_TRUE(Reported(err.get(), "putBlock", c.code, c.message)) << Chain(err.get());
    for (int layer = 0; layer < 3; ++layer) EXPECT_EQ(Set(layer), Pixels{}) << "layer " << layer;
    for (Egda_BaseData *plane : {rect->red, rect->green, rect->blue}) eimg_PixelRectDelete(plane, nullptr);
    eevg_RGBPixelRectFree(&rect);
  }
}

TEST_F(FileDeviceTest, PixelRectsFollowTheColourMode) {
  const int64_t live = emsc_TestLiveBlocks();
  ErrorSlot err;
  Eevg_RGBPixelRect *rect = eevg_RGBPixelRectCreateWithData(nullptr, 4, 2, EEVG_TRUECOLOR, &err);
  ASSERT_NE(rect, nullptr);
  Egda_BaseData *red = rect->red;
  // Going from true-colour to pseudo-colour at the same size keeps the red plane, by pointer, and
  // drops the other two.
  EXPECT_EQ(eevg_RGBPixelRectCreateWithData(rect, 4, 2, EEVG_PSEUDOCOLOR, &err), rect);
  EXPECT_EQ(rect->red, red); // same size: kept
  EXPECT_EQ(rect->green, nullptr);
  EXPECT_EQ(rect->blue, nullptr);
  EXPECT_EQ(eevg_RGBPixelRectCreateWithData(rect, 5, 2, EEVG_PSEUDOCOLOR, &err), rect);
  EXPECT_EQ(rect->red->columns, 5);
  EXPECT_EQ(rect->red->pixelType, EGDA_TYPE_U8);
  // The change to 5 columns may have replaced the plane, so the pointer is taken again before it
  // serves as the reference for the checks below.
  red = rect->red;
  // An unknown colour mode leaves the rect as it was, its red plane and that plane's pixels.
  rect->red->origin[0] = 42;
  // The sizes are the current one, a different valid one and an impossible one. All three must
  // report the colour mode, which shows that the mode is checked before the size is looked at and
  // before the red plane could be replaced.
  for (const auto &[width, height] : {std::pair{5, 2}, std::pair{6, 3}, std::pair{-1, 2}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    EXPECT_EQ(eevg_RGBPixelRectCreateWithData(rect, width, height, 3, &err), rect);
    EXPECT_TRUE(Reported(err.get(), "eevg_RGBPixelRectCreateWithData", 10, "Invalid colorMode"));
    ASSERT_EQ(rect->red, red);
    EXPECT_EQ(rect->red->columns, 5);
    EXPECT_EQ(rect->red->rows, 2);
    EXPECT_EQ(rect->red->origin[0], 42);
  }
  EXPECT_EQ(eevg_RGBPixelRectCreateWithData(nullptr, 5, 2, 3, &err), nullptr);
  // Here the mode is valid, so the width of -1 gets as far as creating the red plane and is
  // reported from there. The call returns null because it was given no rect to hand back.
  EXPECT_EQ(eevg_RGBPixelRectCreateWithData(nullptr, -1, 2, 0, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_RGBPixelRectCreateWithData", 3,
                       "Error returned from eimg_PixelRectCreate for red"));
  eimg_PixelRectDelete(rect->red, nullptr);
  eevg_RGBPixelRectFree(&rect);
  EXPECT_EQ(rect, nullptr);
  // The count is back where it was at the start, so the planes dropped or replaced on the way, and
  // the rect of the failed call, were all released.
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

TEST_F(FileDeviceTest, CreateSurvivesAllocationFailures) {
  // The callback is run again and again with allocations failing, so it has to clean up after any
  // outcome: no device, a device without a rect, or both. It returns whether everything was made,
  // which lets the sweep tell a complete run from a failed one.
  const auto counts = taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) {
    Eevg_GrIOInfo *device = eevg_GrIOInfoInitFile(EEVG_TRUECOLOR, layers_[0], layers_[1], layers_[2], err);
    Eevg_RGBPixelRect *rect = device ? eevg_RGBPixelRectCreateWithData(nullptr, 3, 2, EEVG_TRUECOLOR, err) : nullptr;
    const bool made = rect != nullptr;
    if (rect) {
      for (Egda_BaseData *plane : {rect->red, rect->green, rect->blue}) eimg_PixelRectDelete(plane, nullptr);
      eevg_RGBPixelRectFree(&rect);
    }
    eevg_GrIOInfoFree(&device);
    return made;
  });
  // A lower bound guards against a sweep that met hardly any allocations and so proved nothing;
  // the device, the rect and its three planes already account for five.
  EXPECT_GE(counts.heap, 5);
}

TEST_F(FileDeviceTest, DrawingEndFlushesAndFreeLeavesTheLayersOpen) {
  ErrorSlot err;
  Eevg_Control *control = eevg_Init(&err);
  ASSERT_NE(control, nullptr) << Chain(err.get());
  device_ = eevg_GrIOInfoInitFile(EEVG_PSEUDOCOLOR, layers_[0], nullptr, nullptr, &err);
  Eevg_DeviceInfo *device = eevg_DeviceInfoCreate(&err);
  Eevg_WorldInfo *world = eevg_WorldInfoCreate(&err);
  device->width = 40;
  device->height = 30;
  device->colorMode = EEVG_PSEUDOCOLOR;
  world->upperRight->x = world->upperRight->y = 1;
  Eevg_Drawing *drawing = eevg_DrawingInit(control, device, world, device_, &err);
  ASSERT_NE(drawing, nullptr) << Chain(err.get());
  // The file device leaves putPoint null, so the query answers 0.
  EXPECT_EQ(eevg_PutPointQuery(drawing, &err), 0);
  const Eevg_Color color{7, 0, 0, 0, 255};
  // The last column and row of the 40 x 30 layer. The pixel is written by calling the device
  // directly, not by drawing, so the test needs no world coordinates.
  const double at[2] = {39, 29};
  device_->putPixel(device_->userData, &color, at, &err);
  EXPECT_EQ(eevg_DrawingEnd(drawing, &err), 0) << Chain(err.get());
  // The drawing goes before the descriptions it was made from. It does not own the device record,
  // which is freed separately below.
  eevg_DrawingFree(&drawing, &err);
  eevg_WorldInfoFree(&world);
  eevg_DeviceInfoFree(&device);
  eevg_GrIOInfoFree(&device_);
  EXPECT_EQ(device_, nullptr);
  // Read through the fixture's layer after the device is gone, which works only if freeing the
  // device left the layer open.
  EXPECT_EQ(Pixel(0, 39, 29), 7);
}

// A filled square drawn through a drawing onto the file device reaches the image file: the file,
// opened afresh, holds it in the planes of the colour mode, for each kind of device description
// the file device serves (it has no getPixel, so anti-aliasing needs the strip file).
TEST_F(FileDeviceTest, DrawingsReachTheFile) {
  struct Case {
    int32_t deviceType, colorMode, antiAlias;
    int32_t initCode; // the report of eevg_DrawingInit, 0 for none
  } cases[] = {
      {0, EEVG_TRUECOLOR, 0, 0},   {2, EEVG_PSEUDOCOLOR, 0, 0}, {1, EEVG_TRUECOLOR, 0, 0},
      {1, EEVG_PSEUDOCOLOR, 0, 0}, {1, EEVG_TRUECOLOR, 1, 0},   {0, EEVG_TRUECOLOR, 1, 15},
  };
  ErrorSlot err;
  Eevg_Control *control = eevg_Init(&err);
  ASSERT_NE(control, nullptr) << Chain(err.get());
  const Eevg_Color colour{5, 200, 100, 50, 255};
  int number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.deviceType << " mode " << c.colorMode << " antiAlias "
                                      << c.antiAlias);
    // Each case gets its own file, so its layers start without pixels from the case before.
    const std::string file = dir_ / ("drawing" + std::to_string(++number) + ".img");
    auto layer = [&](int plane) { return file + "(:Layer_" + std::to_string(plane + 1) + ")"; };
    Eimg_Layer *layers[3];
    for (int plane = 0; plane < 3; ++plane) {
      layers[plane] = eimg_LayerCreate(layer(plane).c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 40, 30, nullptr, &err, 0);
      ASSERT_NE(layers[plane], nullptr) << Chain(err.get());
    }
    // All three layers are passed even in pseudo-colour, where the device must leave green and
    // blue alone; the comparison below expects 0 in them.
    device_ = eevg_GrIOInfoInitFile(c.colorMode, layers[0], layers[1], layers[2], &err);
    ASSERT_NE(device_, nullptr) << Chain(err.get());
    Eevg_DeviceInfo *device = eevg_DeviceInfoCreate(&err);
    Eevg_WorldInfo *world = eevg_WorldInfoCreate(&err);
    ASSERT_TRUE(device && world);
    *device = {c.deviceType, 40, 30, 1, c.antiAlias, 16, 8, const_cast<char *>("file device"), c.colorMode};
    *world->upperRight = {39, 29}; // world units are device pixels, pixel centres at whole units
    Eevg_Drawing *drawing = eevg_DrawingInit(control, device, world, device_, &err);
    // Type 0 with anti-aliasing is refused with code 15 and yields no drawing, so this branch only
    // checks the report. The device, world and layers are released after the branch for both
    // outcomes.
    if (c.initCode) {
      EXPECT_EQ(drawing, nullptr);
      EXPECT_TRUE(Reported(err, "eevg_DrawingInit", c.initCode));
    } else {
      ASSERT_NE(drawing, nullptr) << Chain(err.get());
      Eevg_FillStyle *fill = eevg_FillStyleCreate(&err);
      fill->fill = 1;
      fill->pattern = eevg_FillPatternCreate(&err);
      fill->pattern->color = eevg_ColorCreate(&err);
      *fill->pattern->color = colour;
      // Columns 10 to 19 of device rows 5 to 14 (y upward): image rows 15 to 24.
      Efga_CoordinateBlock *square = efga_CoordBlockPtrCreate(1, &err);
      square->parts[0] = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
      // Four x, y pairs on pixel borders, half a unit outside the centres of columns 10 to 19 and
      // rows 5 to 14, so no centre lies on an edge. Image rows count downward: device row 14
      // becomes 29 - 14 = 15, and device row 5 becomes 24.
      const double corners[8] = {9.5, 4.5, 19.5, 4.5, 19.5, 14.5, 9.5, 14.5};
      std::memcpy(square->parts[0]->origin, corners, sizeof corners);
      EXPECT_EQ(eevg_DrawPolygon(drawing, fill, square, &err), 0) << Chain(err.get());
      EXPECT_EQ(eevg_DrawingEnd(drawing, &err), 0) << Chain(err.get());
      eevg_DrawingFree(&drawing, &err);
      EXPECT_FALSE(err) << Chain(err.get());
      efga_CoordBlockDelete(square, nullptr);
      eevg_FillStyleFree(&fill);
    }
    eevg_WorldInfoFree(&world);
    eevg_DeviceInfoFree(&device);
    eevg_GrIOInfoFree(&device_);
    // Closing the layers before they are opened again by name makes the check below read what is
    // in the file, not what the open layers still hold.
    for (Eimg_Layer *open : layers) eimg_LayerClose(open, nullptr);
    if (c.initCode) continue;

    // In pseudo-colour the red plane holds the index 5 and the others stay 0; in true-colour the
    // planes hold 200, 100 and 50.
    const int32_t values[3] = {c.colorMode == EEVG_PSEUDOCOLOR ? colour.index : colour.red,
                               c.colorMode == EEVG_PSEUDOCOLOR ? 0 : colour.green,
                               c.colorMode == EEVG_PSEUDOCOLOR ? 0 : colour.blue};
    for (int plane = 0; plane < 3; ++plane) {
      Eimg_Layer *read = eimg_LayerOpen(layer(plane).c_str(), nullptr, &err, 0);
      ASSERT_NE(read, nullptr) << Chain(err.get());
      Egda_BaseData *rect = eimg_PixelRectCreate(40, 30, EGDA_TYPE_U8, nullptr);
      ASSERT_EQ(eimg_LayerRasterPixelRectGet(read, 0, 0, 40, 30, rect, &err), 0) << Chain(err.get());
      int wrong = 0;
      for (int32_t row = 0; row < 30; ++row)
        for (int32_t column = 0; column < 40; ++column) {
          // With anti-aliasing a ring two pixels wide around the border is left out of the
          // comparison: columns 9, 10, 19 and 20, and rows 14, 15, 24 and 25. Columns 11 to 18 of
          // rows 16 to 23 must still have the full colour, and everything beyond the ring must be
          // 0.
          const bool inside = column >= 10 && column <= 19 && row >= 15 && row <= 24;
          // Anti-aliased edges may blend into the pixels next to them.
          const bool edge = c.antiAlias && column >= 9 && column <= 20 && row >= 14 && row <= 25 &&
                            !(column >= 11 && column <= 18 && row >= 16 && row <= 23);
          // The count comes last in the condition, so it grows only for a real mismatch. The first
          // three are printed and the rest only counted, which keeps a badly wrong image from
          // flooding the output.
          if (!edge && rect->origin[row * 40 + column] != (inside ? values[plane] : 0) && ++wrong <= 3)
            ADD_FAILURE() << "plane " << plane << " column " << column << " row " << row << ": "
                          << int(rect->origin[row * 40 + column]);
        }
      EXPECT_EQ(wrong, 0) << "plane " << plane;
      eimg_PixelRectDelete(rect, nullptr);
      eimg_LayerClose(read, nullptr);
    }
  }
}

// A drawing narrower than the layers changes only the columns it covers. On a strip-file device
// the last block of a row of blocks reaches past the drawing's right edge (columns 30 to 31 of
// blocks of 16 over 30 columns): those columns go back to the layers as they were read, never
// as copies of the drawing's own pixels.
TEST_F(FileDeviceTest, ADrawingNarrowerThanTheLayersLeavesTheColumnsPastItAlone) {
  struct Case {
    int32_t deviceType, colorMode, burnInValue;
  } cases[] = {{0, EEVG_TRUECOLOR, 16}, {1, EEVG_TRUECOLOR, 16}, {1, EEVG_PSEUDOCOLOR, 16}, {1, EEVG_TRUECOLOR, 64}};
  ErrorSlot err;
  Eevg_Control *control = eevg_Init(&err);
  ASSERT_NE(control, nullptr) << Chain(err.get());
  const Eevg_Color colour{5, 200, 100, 50, 255};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.deviceType << " mode " << c.colorMode << " blocks of "
                                      << c.burnInValue);
    // Every pixel of the 40 x 30 layers holds 9 beforehand.
    Egda_BaseData *rect = eimg_PixelRectCreate(40, 30, EGDA_TYPE_U8, nullptr);
    ASSERT_NE(rect, nullptr);
    // 9 differs from 0 and from every component of the drawing colour, so a pixel that was cleared
    // and one that was drawn over can both be told from one left alone.
    std::memset(rect->origin, 9, 40 * 30);
    for (Eimg_Layer *layer : layers_) ASSERT_EQ(eimg_LayerRasterPixelRectSet(layer, 0, 0, 40, 30, rect, &err), 0);
    device_ = eevg_GrIOInfoInitFile(c.colorMode, layers_[0], layers_[1], layers_[2], &err);
    ASSERT_NE(device_, nullptr) << Chain(err.get());
    // The device, world and corner records live on the stack, unlike in the tests above, so they
    // must not go to the library's free functions; they only have to outlive the drawing.
    Eevg_DeviceInfo device{c.deviceType, 30, 30, 1, 0, c.burnInValue, 8, const_cast<char *>("file device"),
                           c.colorMode};
    // 0 to 29 over 30 pixels is one world unit per pixel, with centres at whole units, so the
    // square's corners mean the same pixels as in the test above.
    Eevg_Coord lowerLeft{0, 0}, upperRight{29, 29};
    Eevg_WorldInfo world{&lowerLeft, &upperRight};
    Eevg_Drawing *drawing = eevg_DrawingInit(control, &device, &world, device_, &err);
    ASSERT_NE(drawing, nullptr) << Chain(err.get());
    Eevg_FillStyle *fill = eevg_FillStyleCreate(&err);
    fill->fill = 1;
    fill->pattern = eevg_FillPatternCreate(&err);
    fill->pattern->color = eevg_ColorCreate(&err);
    *fill->pattern->color = colour;
    // Columns 10 to 19 of device rows 5 to 14 (y upward): image rows 15 to 24.
    Efga_CoordinateBlock *square = efga_CoordBlockPtrCreate(1, &err);
    square->parts[0] = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
    const double corners[8] = {9.5, 4.5, 19.5, 4.5, 19.5, 14.5, 9.5, 14.5};
    std::memcpy(square->parts[0]->origin, corners, sizeof corners);
    EXPECT_EQ(eevg_DrawPolygon(drawing, fill, square, &err), 0) << Chain(err.get());
    EXPECT_EQ(eevg_DrawingEnd(drawing, &err), 0) << Chain(err.get());
    eevg_DrawingFree(&drawing, &err);
    efga_CoordBlockDelete(square, nullptr);
    eevg_FillStyleFree(&fill);
    // The next case stores a new device in device_, so this one is freed here. The layers stay
    // open and are filled with 9 again at the top of the loop.
    eevg_GrIOInfoFree(&device_);

    const int32_t values[3] = {c.colorMode == EEVG_PSEUDOCOLOR ? colour.index : colour.red, colour.green, colour.blue};
    // In pseudo-colour only the red plane is drawn, so only the first entry of values is compared.
    for (int plane = 0; plane < (c.colorMode == EEVG_PSEUDOCOLOR ? 1 : 3); ++plane) {
      ASSERT_EQ(eimg_LayerRasterPixelRectGet(layers_[plane], 0, 0, 40, 30, rect, &err), 0) << Chain(err.get());
      int wrong = 0;
      for (int32_t row = 0; row < 30; ++row)
        for (int32_t column = 0; column < 40; ++column) {
          const bool inside = column >= 10 && column <= 19 && row >= 15 && row <= 24;
          // The loop covers all 40 columns, so columns 30 to 39, past the drawing, must still hold
          // 9, just like the pixels around the square.
          if (rect->origin[row * 40 + column] != (inside ? values[plane] : 9) && ++wrong <= 3)
            ADD_FAILURE() << "plane " << plane << " column " << column << " row " << row << ": "
                          << int(rect->origin[row * 40 + column]);
        }
      EXPECT_EQ(wrong, 0) << "plane " << plane;
    }
    eimg_PixelRectDelete(rect, nullptr);
  }
}

// Gives putTextUC a non-null address to copy; the test does not call it.
void TextUC(void *, Eevg_TextStyle *, ...) {}

TEST(GrIOInfo, CreateCopyAndFree) {
  ErrorSlot err;
  Eevg_GrIOInfo *a = eevg_GrIOInfoCreate(&err);
  Eevg_GrIOInfo *b = eevg_GrIOInfoCreate(&err);
  ASSERT_TRUE(a && b);
  // A record of exactly 34 pointer-sized slots has no padding, which is what lets the test walk it
  // as an array of pointers and compare two records with memcmp.
  static_assert(sizeof(Eevg_GrIOInfo) == 34 * sizeof(void *));
  const auto *slots = reinterpret_cast<void *const *>(a);
  for (int i = 0; i < 34; ++i) EXPECT_EQ(slots[i], nullptr) << i;
  static int freed;
  // A static keeps its value if the test is run again in the same process, so the count is reset
  // here and not only at its definition.
  freed = 0;
  a->userData = &freed;
  a->putTextUC = TextUC;
  // The callback captures nothing and finds its counter through userData, as the device callbacks
  // find their data.
  a->free = [](Eevg_GrIOInfo *record) { ++*static_cast<int *>(record->userData); };
  // The copy takes over every slot, userData and free included, so both records now point to the
  // same counter.
  EXPECT_EQ(eevg_GrIOInfoCopy(b, a, &err), 0);
  EXPECT_EQ(std::memcmp(a, b, sizeof *a), 0);
  EXPECT_EQ(eevg_GrIOInfoCopy(b, nullptr, &err), -1);
  EXPECT_EQ(eevg_GrIOInfoCopy(nullptr, a, &err), -1);
  // Freeing calls the record's own free callback once and sets the caller's pointer to null. The
  // copy b then adds its own call, so the count goes from 1 to 2.
  eevg_GrIOInfoFree(&a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(freed, 1);
  eevg_GrIOInfoFree(&b);
  EXPECT_EQ(freed, 2);
  // b is already null here, and freeing a null pointer again must do nothing.
  eevg_GrIOInfoFree(&b);
}

} // namespace
