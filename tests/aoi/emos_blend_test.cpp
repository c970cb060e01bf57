// Blending a zone of a mosaic: the methods, the masks, the no-data value and feathering.
#include <array>
#include <cmath>
#include <vector>

#include "eaoi_internal.h"
#include "emos_internal.h"
#include "emos_testing.h"
#include "epxm.h"
#include "owned_records.h"

namespace {

using namespace taviron::testing;
using taviron::emos::Box;

class EmosBlendTest : public MosaicTest {
protected:
  // Blends the zone of `input` into `output` with working rectangles of blockSize.
  int32_t Blend(const Box &zone, Eimg_LayerStack *output, Eimg_LayerStack *input, int32_t method,
                const Emos_FeatherRecord &feather, ErrorSlot &err, int32_t blockSize = 4,
                Esta_ContrastTable **tables = nullptr) {
    taviron::lower::PixelRectPtr a(eimg_PixelRectCreate(blockSize, blockSize, EGDA_TYPE_F64, nullptr));
    taviron::lower::PixelRectPtr b(eimg_PixelRectCreate(blockSize, blockSize, EGDA_TYPE_F64, nullptr));
    taviron::lower::PixelRectPtr result(eimg_PixelRectCreate(blockSize, blockSize, EGDA_TYPE_F64, nullptr));
    taviron::lower::PixelRectPtr maskA(eimg_PixelRectCreate(blockSize, blockSize, EGDA_TYPE_U8, nullptr));
    taviron::lower::PixelRectPtr maskB(eimg_PixelRectCreate(blockSize, blockSize, EGDA_TYPE_U8, nullptr));
    Evec_Bbox *box = taviron::aoi::NewBox(zone.x1, zone.y1, zone.x2, zone.y2);
    taviron::lower::MapInfoPtr inMap(MapOf(input)), outMap(MapOf(output));
    const int32_t status =
        emos_Feathering(box, output, input, tables, method, inMap.get(), outMap.get(), maskA.get(),
                        maskB.get(), result.get(), a.get(), b.get(), feather, tables != nullptr, &err);
    evec_BboxDelete(box, nullptr);
    return status;
  }
  // An output of 10 x 4 pixels (map x 0 to 9, y 3 to 0) holding 10, its AOI the whole image.
  Eimg_LayerStack *Mosaic(int32_t bands = 1) {
    Eimg_LayerStack *output =
        Image("out.img", bands, 10, 4, 0, 3, [](int32_t, int32_t, int32_t) { return 10.0; });
    Attach(output, Area(-0.5, -0.5, 9.5, 3.5));
    return output;
  }
  Eimg_LayerStack *Flat(double value, int32_t bands = 1) {
    return Image("in.img", bands, 10, 4, 0, 3, [value](int32_t, int32_t, int32_t) { return value; });
  }
  static constexpr Box kWhole{0, 0, 9, 3};
  static constexpr Emos_FeatherRecord kNoFeather{};
};

TEST_F(EmosBlendTest, MethodsOverAnOverlap) {
  struct Case {
    int32_t method;
    double expected;
  } cases[] = {
      {EMOS_OVERLAY, 30}, {EMOS_AVERAGE, 20}, {EMOS_MAXIMUM, 30}, {EMOS_MINIMUM, 10}, {EMOS_NO_BLENDING, 10}};
  for (const Case &c : cases) {
    Eimg_LayerStack *output = Mosaic(2);
    Eimg_LayerStack *input = Flat(30, 2);
    ErrorSlot err;
    EXPECT_EQ(0, Blend(kWhole, output, input, c.method, kNoFeather, err)) << Chain(err);
    for (int32_t band = 0; band < 2; ++band)
      EXPECT_EQ(std::vector<double>(10, c.expected), Row(output->layers[band], 2)) << c.method;
    TearDown();
    SetUp();
  }
  // A method outside 0 to 5 is refused before anything is written.
  Eimg_LayerStack *output = Mosaic();
  ErrorSlot err;
  EXPECT_EQ(-1, Blend(kWhole, output, Flat(30), 6, kNoFeather, err));
  EXPECT_TRUE(Reported(err, "emos_Feathering", 2, "No such option")) << Chain(err);
  EXPECT_EQ(std::vector<double>(10, 10), Row(output->layers[0], 0));
}

// The image is blended cell for cell: one whose cells are not the mosaic's is refused before
// anything is written.
TEST_F(EmosBlendTest, AnImageOfOtherCellsIsRefused) {
  Eimg_LayerStack *output = Mosaic();
  Eimg_LayerStack *input = Flat(30);
  Eprj_MapInfo *map = Grid(0, 3, 10, 4);
  eprj_MapInfoPixelSizeSet(map, 2, 2, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, 18, -3, nullptr);
  ErrorSlot err;
  ASSERT_EQ(0, eimg_MapInfoWrite(input->layers[0], map, &err)) << Chain(err);
  eprj_MapInfoFree(&map);
  EXPECT_EQ(-1, Blend(kWhole, output, input, EMOS_OVERLAY, kNoFeather, err));
  EXPECT_TRUE(Reported(err, "emos_Feathering", 1, "The image's cells of 2 x 2 are not the mosaic's of 1 x 1"))
      << Chain(err);
  for (int32_t row = 0; row < 4; ++row) EXPECT_EQ(std::vector<double>(10, 10), Row(output->layers[0], row));
}

// The image is blended band for band: one of fewer bands than the mosaic is refused before
// anything is written.
TEST_F(EmosBlendTest, AnImageOfFewerBandsIsRefused) {
  Eimg_LayerStack *output = Mosaic(2);
  ErrorSlot err;
  EXPECT_EQ(-1, Blend(kWhole, output, Flat(30), EMOS_OVERLAY, kNoFeather, err));
  EXPECT_TRUE(Reported(err, "emos_Feathering", 1, "The image has 1 bands, the mosaic 2")) << Chain(err);
  for (int32_t band = 0; band < 2; ++band)
    for (int32_t row = 0; row < 4; ++row) EXPECT_EQ(std::vector<double>(10, 10), Row(output->layers[band], row));
}

// A zone or box far larger than the mosaic is worked within the mosaic, its work bounded by the
// mosaic's pixels rather than by the zone's (a walk over every block of this one would not end),
// and every pixel of the mosaic is done.
TEST_F(EmosBlendTest, AZoneFarBeyondTheMosaicIsWorkedWithinIt) {
  constexpr Box kWorld{-1e9, -1e9, 1e9, 1e9};
  Eimg_LayerStack *output = Mosaic();
  ErrorSlot err;
  EXPECT_EQ(0, Blend(kWorld, output, Flat(30), EMOS_OVERLAY, kNoFeather, err)) << Chain(err);
  for (int32_t row = 0; row < 4; ++row) EXPECT_EQ(std::vector<double>(10, 30), Row(output->layers[0], row));

  Eimg_LayerStack *other = Flat(50);
  Evec_Bbox *box = taviron::aoi::NewBox(kWorld.x1, kWorld.y1, kWorld.x2, kWorld.y2);
  taviron::lower::MapInfoPtr inMap(MapOf(other)), outMap(MapOf(output));
  taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr));
  EXPECT_EQ(0, emos_WritePartOfImage(box, output, other, nullptr, inMap.get(), outMap.get(), rect.get(), 0, &err))
      << Chain(err);
  evec_BboxDelete(box, nullptr);
  for (int32_t row = 0; row < 4; ++row) EXPECT_EQ(std::vector<double>(10, 50), Row(output->layers[0], row));
}

// An image more than 2^31 cells from the mosaic is read where it has no pixels, as one a little way
// off is: its column and row in the image are held within the 32-bit range (they were worked out
// past it, an overflow the sanitizer build stops at).
TEST_F(EmosBlendTest, AnImageBeyondThe32BitRangeOfTheMosaicIsReadOutsideIt) {
  const auto blendAndCopy = [&](double ulx, double uly) {
    Eimg_LayerStack *output = Mosaic();
    Eimg_LayerStack *input = Image("far.img", 1, 10, 4, ulx, uly, [](int32_t, int32_t, int32_t) { return 30.0; });
    ErrorSlot err;
    EXPECT_EQ(0, Blend(kWhole, output, input, EMOS_AVERAGE, kNoFeather, err)) << Chain(err);
    std::vector<std::vector<double>> rows;
    for (int32_t row = 0; row < 4; ++row) rows.push_back(Row(output->layers[0], row));
    Evec_Bbox *box = taviron::aoi::NewBox(kWhole.x1, kWhole.y1, kWhole.x2, kWhole.y2);
    taviron::lower::MapInfoPtr inMap(MapOf(input)), outMap(MapOf(output));
    taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr));
    EXPECT_EQ(0, emos_WritePartOfImage(box, output, input, nullptr, inMap.get(), outMap.get(), rect.get(), 0, &err))
        << Chain(err);
    evec_BboxDelete(box, nullptr);
    for (int32_t row = 0; row < 4; ++row) rows.push_back(Row(output->layers[0], row));
    std::erase(stacks_, output);
    std::erase(stacks_, input);
    eimg_LayerStackClose(output, nullptr);
    eimg_LayerStackClose(input, nullptr);
    return rows;
  };
  const auto nearBy = blendAndCopy(-1000, 3);
  for (const auto &[x, y] : {std::pair{-3e9, 3.0}, {3e9, 3.0}, {0.0, 3e9}, {0.0, -3e9}}) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    EXPECT_EQ(nearBy, blendAndCopy(x, y));
  }
}

// A window as wide or as high as the 32 bits allow is walked in whole blocks to its end: the step
// past its last block is no column or row, and the walk stops there.
TEST(EmosBlocks, AWindowAtThe32BitEndIsWalkedOnceToItsEnd) {
  constexpr int32_t kHalf = (1 << 30) + 1;
  const struct Case {
    const char *what;
    taviron::emos::Window window;
    int32_t blockWidth, blockHeight;
    std::vector<std::array<int32_t, 4>> blocks; // column, row, width, height
  } cases[] = {
      {"widest", {0, 5, INT32_MAX, 1}, kHalf, 4, {{0, 5, kHalf, 1}, {kHalf, 5, INT32_MAX - kHalf, 1}}},
      {"highest", {7, 0, 2, INT32_MAX}, 4, kHalf, {{7, 0, 2, kHalf}, {7, kHalf, 2, INT32_MAX - kHalf}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::array<int32_t, 4>> visited;
    EXPECT_TRUE(taviron::emos::ForEachBlock(c.window, c.blockWidth, c.blockHeight, [&](const taviron::emos::Window &b) {
      visited.push_back({b.column, b.row, b.width, b.height});
      return visited.size() <= c.blocks.size();
    }));
    EXPECT_EQ(c.blocks, visited);
  }
}

TEST_F(EmosBlendTest, MasksDecideWhichPixelsCount) {
  // The mosaic holds columns 0 to 4; the new image, 6 columns from map x 4, holds columns 3 to 7
  // of the output (its own 0 to 4 hold 100 + column), so columns 8 and 9 are in neither.
  Eimg_LayerStack *output = Image("out.img", 1, 10, 4, 0, 3, [](int32_t, int32_t, int32_t) { return 10.0; });
  Attach(output, Area(-0.4, -0.4, 4.4, 3.4));
  Eimg_LayerStack *input =
      Image("in.img", 1, 6, 4, 3, 3, [](int32_t, int32_t c, int32_t) { return 100.0 + c; });
  Attach(input, Area(2.6, -0.4, 7.4, 3.4));
  ErrorSlot err;
  ASSERT_EQ(0, Blend(kWhole, output, input, EMOS_AVERAGE, kNoFeather, err)) << Chain(err);
  EXPECT_EQ((std::vector<double>{10, 10, 10, 55, 55.5, 102, 103, 104, 0, 0}), Row(output->layers[0], 1));
}

// The no-data value is the first excluded value of the mosaic's first layer, in whatever type it
// is given (one given in another type than f64 had been passed over); a no-data value that is not
// a number is met by pixels that are not numbers (none had been equal to it).
TEST_F(EmosBlendTest, NoDataCountsAsAbsent) {
  struct Case {
    int32_t method;
    double noData, expected;
    int32_t type = EGDA_TYPE_F64; // of the excluded value
    double image = 30;            // the new image's pixels
  } cases[] = {{EMOS_OVERLAY, 30, 10},
               {EMOS_OVERLAY, 10, 30},
               {EMOS_AVERAGE, 30, 10},
               {EMOS_AVERAGE, 10, 30},
               {EMOS_MINIMUM, 10, 30},
               {EMOS_OVERLAY, 30, 10, EGDA_TYPE_U8},
               {EMOS_AVERAGE, 30, 10, EGDA_TYPE_S32},
               {EMOS_OVERLAY, NAN, 10, EGDA_TYPE_F64, NAN},
               {EMOS_MAXIMUM, NAN, 10, EGDA_TYPE_F32, NAN},
               {EMOS_AVERAGE, NAN, 20, EGDA_TYPE_F64, 30}};
  for (const Case &c : cases) {
    Eimg_LayerStack *output = Mosaic();
    taviron::lower::PixelRectPtr excluded(eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr));
    *reinterpret_cast<double *>(excluded->origin) = c.noData;
    taviron::lower::PixelRectPtr given(eimg_PixelRectCreate(1, 1, c.type, nullptr));
    emsc_AddressOf_epxm_Convert()[EGDA_TYPE_F64 * EPXM_CONVERT_TYPES + c.type](excluded->origin, given->origin, 1);
    ErrorSlot err;
    ASSERT_EQ(0, eimg_LayerStackChangeOptions(output, &err, EIMG_OPTION_EXCLUDED_VALUES, given.get(), 0))
        << Chain(err);
    EXPECT_EQ(0, Blend(kWhole, output, Flat(c.image), c.method, kNoFeather, err)) << Chain(err);
    EXPECT_EQ(std::vector<double>(10, c.expected), Row(output->layers[0], 3))
        << c.method << " " << c.noData << " type " << c.type;
    TearDown();
    SetUp();
  }
}

TEST_F(EmosBlendTest, FeatheringRampsAcrossTheZone) {
  // A left strip: the mosaic keeps its pixels along the left edge (A = 10 at column 0) and the
  // new image takes over along the right (B = 100 at column 9); the lower and upper edges are
  // far away.
  const Emos_FeatherRecord strip{
      EMOS_FEATHER_STRIP, 0, 0, 9, -1000, 1000, EMOS_EDGE_MOSAIC, EMOS_EDGE_NEW, EMOS_EDGE_NEW,
      EMOS_EDGE_NEW,      0, 0};
  Eimg_LayerStack *output = Mosaic();
  ErrorSlot err;
  ASSERT_EQ(0, Blend(kWhole, output, Flat(100), EMOS_FEATHERING, strip, err, 3)) << Chain(err);
  const std::vector<double> row = Row(output->layers[0], 1);
  for (int32_t c = 0; c < 10; ++c) EXPECT_NEAR(100 - 90 * (9 - c) / 9.0, row[c], 1e-6) << c;
  TearDown();
  SetUp();
  // Over a whole rectangle 11 columns wide and far taller: A on the left and right edges, B in
  // the middle, a ramp between; reversed, the other way round.
  for (int32_t reverse = 0; reverse < 2; ++reverse) {
    Eimg_LayerStack *wide = Image("out.img", 1, 11, 4, 0, 3, [](int32_t, int32_t, int32_t) { return 10.0; });
    Attach(wide, Area(-0.5, -0.5, 10.5, 3.5));
    Eimg_LayerStack *input = Image("in.img", 1, 11, 4, 0, 3, [](int32_t, int32_t, int32_t) { return 110.0; });
    const Emos_FeatherRecord rectangle{EMOS_FEATHER_RECTANGLE, 0, 0, 10, -1000, 1000, 1, 1, 1, 1, reverse, 0};
    ASSERT_EQ(0, Blend({0, 0, 10, 3}, wide, input, EMOS_FEATHERING, rectangle, err)) << Chain(err);
    const std::vector<double> ramp = reverse
                                         ? std::vector<double>{110, 90, 70, 50, 30, 10, 30, 50, 70, 90, 110}
                                         : std::vector<double>{10, 30, 50, 70, 90, 110, 90, 70, 50, 30, 10};
    const std::vector<double> got = Row(wide->layers[0], 2);
    for (int32_t c = 0; c < 11; ++c) EXPECT_NEAR(ramp[c], got[c], 1e-6) << c << " reverse " << reverse;
    TearDown();
    SetUp();
  }
}

} // namespace
