// The mosaic run: into a new file and into the reference image's file.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "emos_internal.h"
#include "emos_testing.h"
#include "owned_records.h"
#include "projection_record.h"

namespace {

using namespace taviron::testing;
using taviron::emos::Box;

class EmosRunTest : public MosaicTest {
protected:
  void TearDown() override {
    emos_BboxStackDelete(boxes_, nullptr);
    eimg_LayerStackArrayStructureDelete(images_, nullptr);
    MosaicTest::TearDown();
  }
  // Images of 20 x 20 pixels of two bands, image i holding 10 (i + 1) (and 100 more in band 2),
  // their upper-left pixel centres at the corners given; their boxes.
  void Images(std::initializer_list<std::pair<double, double>> corners, const std::string &prefix = "image") {
    images_ = eimg_LayerStackArrayStructureCreate(static_cast<int32_t>(corners.size()), nullptr);
    int32_t i = 0;
    for (const auto &[x, y] : corners) {
      const std::string file = prefix + std::to_string(i) + ".img";
      const double value = 10.0 * (i + 1);
      images_->stacks[i++] = Image(file.c_str(), 2, 20, 20, x, y,
                                   [value](int32_t band, int32_t, int32_t) { return value + 100 * band; });
    }
    ErrorSlot err;
    boxes_ = emos_BboxStackCreate(images_->count, 1, &err);
    taviron::lower::MatrixPtr pairs(
        emos_SetUp(images_, 0, boxes_, nullptr, &err));
    EXPECT_FALSE(err) << Chain(err);
  }
  // The value of band `band` of the file at map (x, y) of a grid whose upper-left centre is (ulx, uly).
  double At(const std::string &file, int32_t band, double x, double y, double ulx, double uly) {
    ErrorSlot err;
    taviron::lower::LayerNamesPtr names(
        eimg_LayerGetNames(file.c_str(), nullptr, &err));
    Eimg_Layer *layer = names ? eimg_LayerOpen(names->strings[band], nullptr, &err, 0) : nullptr;
    EXPECT_NE(nullptr, layer) << Chain(err);
    if (!layer) return -1;
    const double value = Row(layer, static_cast<int32_t>(uly - y))[static_cast<size_t>(x - ulx)];
    eimg_LayerClose(layer, nullptr);
    return value;
  }
  // Runs a mosaic of the images into a new file.
  std::string Run(int32_t method, double percentage, ErrorSlot &err, Emet_MeterInfo *meter = nullptr) {
    const std::string output = dir_ / "mosaic.img";
    emos_Mosaicking(images_, 0, output.c_str(), EGDA_TYPE_F64, boxes_, method, percentage, EMOS_TRIM_ALL,
                    nullptr, meter, 0, nullptr, 0, &err);
    return output;
  }

  Eimg_LayerStackArrayStructure *images_ = nullptr;
  Emos_BboxStackStruc *boxes_ = nullptr;
};

TEST_F(EmosRunTest, FourImagesIntoANewFile) {
  // A 2 x 2 arrangement overlapping by 4 pixels: x 0..19 and 16..35, y 0..19 and 16..35.
  Images({{0, 19}, {16, 19}, {0, 35}, {16, 35}});
  ErrorSlot err;
  const std::string output = Run(EMOS_OVERLAY, 0, err);
  ASSERT_FALSE(err) << Chain(err);
  taviron::lower::LayerNamesPtr names(
      eimg_LayerGetNames(output.c_str(), nullptr, &err));
  ASSERT_EQ(2, names->count);
  EXPECT_EQ(output + "(:Layer_1)", names->strings[0]);
  EXPECT_EQ(output + "(:Layer_2)", names->strings[1]);
  Eimg_Layer *layer = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
  ASSERT_NE(nullptr, layer) << Chain(err);
  EXPECT_EQ(36, layer->width);
  EXPECT_EQ(36, layer->height);
  taviron::lower::MapInfoPtr map(eimg_MapInfoRead(layer, nullptr, &err));
  EXPECT_EQ(0, map->upperLeftCenter->x);
  EXPECT_EQ(35, map->upperLeftCenter->y);
  EXPECT_EQ(35, map->lowerRightCenter->x);
  EXPECT_EQ(0, map->lowerRightCenter->y);
  eimg_LayerClose(layer, nullptr);
  // Overlay: the image added last wins in each overlap.
  struct Case {
    double x, y, expected;
  } cases[] = {{2, 2, 10}, {17, 2, 20}, {30, 2, 20}, {2, 17, 30}, {17, 17, 40}, {30, 30, 40}, {2, 30, 30}};
  for (const Case &c : cases) {
    EXPECT_EQ(c.expected, At(output, 0, c.x, c.y, 0, 35)) << c.x << ", " << c.y;
    EXPECT_EQ(c.expected + 100, At(output, 1, c.x, c.y, 0, 35)) << c.x << ", " << c.y;
  }
}

TEST_F(EmosRunTest, BlendingMethodsInTheStrips) {
  Images({{0, 19}, {16, 19}});
  ErrorSlot err;
  std::string output = Run(EMOS_AVERAGE, 0, err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(15, At(output, 0, 17, 10, 0, 19));
  EXPECT_EQ(10, At(output, 0, 15, 10, 0, 19));
  EXPECT_EQ(20, At(output, 0, 20, 10, 0, 19));
  // Feathering: from the mosaic's value at the strip's left edge to the new image's at its right.
  output = Run(EMOS_FEATHERING, 0, err);
  ASSERT_FALSE(err) << Chain(err);
  double previous = 10;
  for (double x = 16; x <= 19; ++x) {
    const double v = At(output, 0, x, 10, 0, 19);
    EXPECT_LE(previous, v) << x;
    previous = v;
  }
  EXPECT_NEAR(10, At(output, 0, 16, 10, 0, 19), 1e-6);
  EXPECT_NEAR(20, At(output, 0, 19, 10, 0, 19), 1e-6);
}

// Every cell of an overlap is blended by the method, the last column (or row) of the overlap as
// well, whatever the side the new image meets the mosaic on: the image's own part starts beyond
// it instead of being copied over it.
TEST_F(EmosRunTest, EveryCellOfAnOverlapIsBlended) {
  // Image 0 covers x 0..19, y 0..19; image 1 overlaps it by four columns or rows. The cells are
  // walked across the overlap from image 0's side (along x or y from `from` by `step`).
  const struct {
    const char *what;
    std::pair<double, double> second; // the upper-left centre of image 1
    int32_t method;
    double blended;
    bool alongX;
    double from, step;
  } cases[] = {{"east, average", {16, 19}, EMOS_AVERAGE, 15, true, 16, 1},
               {"east, minimum", {16, 19}, EMOS_MINIMUM, 10, true, 16, 1},
               {"south, average", {0, 3}, EMOS_AVERAGE, 15, false, 3, -1},
               {"north, minimum", {0, 35}, EMOS_MINIMUM, 10, false, 16, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    emos_BboxStackDelete(std::exchange(boxes_, nullptr), nullptr);
    eimg_LayerStackArrayStructureDelete(std::exchange(images_, nullptr), nullptr);
    Images({{0, 19}, c.second}, std::string(c.what).substr(0, 5) + std::to_string(c.method) + "_");
    ErrorSlot err;
    const std::string output = Run(c.method, 0, err);
    ASSERT_FALSE(err) << Chain(err);
    const double uly = std::max(19.0, c.second.second);
    // One cell of image 0 alone, the four of the overlap, one of image 1 alone.
    for (int32_t k = -1; k <= 4; ++k) {
      const double along = c.from + c.step * k;
      const double x = c.alongX ? along : 10, y = c.alongX ? 10 : along;
      const double expected = k < 0 ? 10 : k > 3 ? 20 : c.blended;
      EXPECT_EQ(expected, At(output, 0, x, y, 0, uly)) << x << ", " << y;
    }
    std::filesystem::remove(output);
  }
}

// An image whose cells lie off the base image's grid by more than half a cell keeps its last
// column in the mosaic: the mosaic reaches to the cell its farthest centre falls in.
TEST_F(EmosRunTest, ImagesOffTheGridKeepTheirLastColumn) {
  for (const double x : {30.0, 30.4, 30.7, 29.7}) {
    SCOPED_TRACE(x);
    emos_BboxStackDelete(std::exchange(boxes_, nullptr), nullptr);
    eimg_LayerStackArrayStructureDelete(std::exchange(images_, nullptr), nullptr);
    Images({{0, 19}, {x, 19}}, "off" + std::to_string(static_cast<int>(x * 10)) + "_");
    ErrorSlot err;
    const std::string output = Run(EMOS_OVERLAY, 0, err);
    ASSERT_FALSE(err) << Chain(err);
    taviron::lower::LayerNamesPtr names(eimg_LayerGetNames(output.c_str(), nullptr, &err));
    Eimg_Layer *layer = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
    ASSERT_NE(nullptr, layer) << Chain(err);
    const std::vector<double> row = Row(layer, 10);
    const int32_t first = static_cast<int32_t>(std::lround(x));
    EXPECT_EQ(first + 20, layer->width);
    EXPECT_EQ(20, std::count(row.begin(), row.end(), 20.0));
    EXPECT_EQ(20.0, row.back());
    eimg_LayerClose(layer, nullptr);
    std::filesystem::remove(output);
  }
}

TEST_F(EmosRunTest, IntoTheReferenceFile) {
  // Image 1 overlaps the reference by 4 columns; image 2 lies apart and is passed over.
  Images({{0, 19}, {16, 19}, {100, 19}});
  ErrorSlot err;
  emos_Mosaicking(images_, 0, nullptr, EGDA_TYPE_F64, boxes_, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, nullptr,
                  nullptr, 0, nullptr, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  std::vector<double> expected(20, 10);
  std::fill(expected.begin() + 16, expected.end(), 20);
  for (int32_t row : {0, 10, 19}) EXPECT_EQ(expected, Row(images_->stacks[0]->layers[0], row)) << row;
  EXPECT_EQ(std::vector<double>(20, 20), Row(images_->stacks[1]->layers[0], 5));
  EXPECT_EQ(nullptr, images_->stacks[0]->layers[0]->aoi);
}

// The images are copied cell for cell onto the base image's grid: an image of other cells (its
// far edge half a cell or more from its place) is refused before anything is made or written,
// instead of being stretched or squeezed into the mosaic; a difference that leaves every cell
// within half a cell of its place is taken.
TEST_F(EmosRunTest, ImagesOfOtherCellSizesAreRefused) {
  Images({{0, 19}, {16, 19}});
  const struct {
    double size;
    bool refused;
  } cases[] = {{2.0, true}, {0.5, true}, {1.03, true}, {1.0 + 1e-4, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    // Image 2 at cells of the size, its upper-left pixel centre kept; the boxes set up again.
    Eprj_MapInfo *map = Grid(16, 19, 20, 20);
    eprj_MapInfoPixelSizeSet(map, c.size, c.size, nullptr);
    eprj_MapInfoLowerRightCenterSet(map, 16 + 19 * c.size, 19 - 19 * c.size, nullptr);
    ErrorSlot err;
    for (int32_t band = 0; band < 2; ++band)
      ASSERT_EQ(0, eimg_MapInfoWrite(images_->stacks[1]->layers[band], map, &err)) << Chain(err);
    eprj_MapInfoFree(&map);
    taviron::lower::MatrixPtr pairs(emos_SetUp(images_, 0, boxes_, nullptr, &err));
    ASSERT_FALSE(err) << Chain(err);

    const std::string output = Run(EMOS_OVERLAY, 0, err);
    EXPECT_EQ(c.refused, Reported(err, "emos_Mosaicking", 2)) << Chain(err);
    EXPECT_EQ(c.refused, !std::filesystem::exists(output));
    std::filesystem::remove(output);

    taviron::lower::MapInfoPtr imageMap(MapOf(images_->stacks[1])), baseMap(MapOf(images_->stacks[0]));
    taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(8, 8, EGDA_TYPE_F64, nullptr));
    EXPECT_EQ(c.refused ? -1 : 0, emos_WritePartOfImage(boxes_->boxes[1], images_->stacks[0], images_->stacks[1],
                                                         nullptr, imageMap.get(), baseMap.get(), rect.get(), 0,
                                                         &err));
    EXPECT_EQ(c.refused, Reported(err, "emos_WritePartOfImage", 1)) << Chain(err);
    emos_Mosaicking(images_, 0, nullptr, EGDA_TYPE_F64, boxes_, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, nullptr, nullptr,
                    0, nullptr, 0, &err);
    EXPECT_EQ(c.refused, Reported(err, "emos_Mosaicking", 2)) << Chain(err);
    if (c.refused) {
      EXPECT_EQ(std::vector<double>(20, 10), Row(images_->stacks[0]->layers[0], 10));
    }
  }
}

// The images are placed by their upper-left pixel centres and copied row by row onto a grid that
// runs east and south: an image whose rows run north or whose columns run west is refused before
// anything is made or written, by the run and by its steps. Such an image was placed by its
// upper-left centre as if it ran east and south, so it landed mirrored and out of place (one of
// rows running north over the same ground as the base image left all but one row outside the
// mosaic), and the run reported success.
TEST_F(EmosRunTest, ImagesNotRunningEastAndSouthAreRefused) {
  Images({{0, 19}, {16, 19}});
  const struct {
    const char *what;
    double ulx, uly, lrx, lry;
    bool refused;
  } cases[] = {{"rows north", 16, 0, 35, 19, true},
               {"columns west", 35, 19, 16, 0, true},
               {"both", 35, 0, 16, 19, true},
               {"east and south", 16, 19, 35, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Image 2 over the same ground, its grid running the case's way; the boxes set up again.
    Eprj_MapInfo *map = Grid(c.ulx, c.uly, 20, 20);
    eprj_MapInfoLowerRightCenterSet(map, c.lrx, c.lry, nullptr);
    ErrorSlot err;
    for (int32_t band = 0; band < 2; ++band)
      ASSERT_EQ(0, eimg_MapInfoWrite(images_->stacks[1]->layers[band], map, &err)) << Chain(err);
    eprj_MapInfoFree(&map);
    taviron::lower::MatrixPtr pairs(emos_SetUp(images_, 0, boxes_, nullptr, &err));
    ASSERT_FALSE(err) << Chain(err);

    const std::string output = Run(EMOS_OVERLAY, 0, err);
    EXPECT_EQ(c.refused, Reported(err, "emos_Mosaicking", 2, "Image 2 does not run east and south as the mosaic does"))
        << Chain(err);
    EXPECT_EQ(c.refused, !std::filesystem::exists(output));
    if (!c.refused) {
      for (double y : {0.0, 10.0, 19.0}) EXPECT_EQ(20, At(output, 0, 30, y, 0, 19)) << y;
    }
    std::filesystem::remove(output);

    taviron::lower::MapInfoPtr imageMap(MapOf(images_->stacks[1])), baseMap(MapOf(images_->stacks[0]));
    taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(8, 8, EGDA_TYPE_F64, nullptr));
    EXPECT_EQ(c.refused ? -1 : 0, emos_WritePartOfImage(boxes_->boxes[1], images_->stacks[0], images_->stacks[1],
                                                         nullptr, imageMap.get(), baseMap.get(), rect.get(), 0,
                                                         &err));
    EXPECT_EQ(c.refused, Reported(err, "emos_WritePartOfImage", 1)) << Chain(err);
    emos_Mosaicking(images_, 0, nullptr, EGDA_TYPE_F64, boxes_, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, nullptr, nullptr,
                    0, nullptr, 0, &err);
    EXPECT_EQ(c.refused, Reported(err, "emos_Mosaicking", 2)) << Chain(err);
    if (c.refused) {
      EXPECT_EQ(std::vector<double>(20, 10), Row(images_->stacks[0]->layers[0], 10));
    }
  }
}

// Band n of every image goes into band n of the mosaic: an image of fewer bands than the base
// image is refused before anything is made or written, instead of leaving the mosaic's other
// bands unfilled in its area; one of more bands gives the mosaic the base image's bands.
TEST_F(EmosRunTest, ImagesOfFewerBandsAreRefused) {
  Images({{0, 19}, {16, 19}});
  images_->stacks[1] = Image("one.img", 1, 20, 20, 16, 19, [](int32_t, int32_t, int32_t) { return 20.0; });
  ErrorSlot err;
  std::string output = Run(EMOS_OVERLAY, 0, err);
  EXPECT_TRUE(Reported(err, "emos_Mosaicking", 2, "Image 2 has 1 bands, the mosaic 2")) << Chain(err);
  EXPECT_FALSE(std::filesystem::exists(output));
  emos_Mosaicking(images_, 0, nullptr, EGDA_TYPE_F64, boxes_, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, nullptr, nullptr, 0,
                  nullptr, 0, &err);
  EXPECT_TRUE(Reported(err, "emos_Mosaicking", 2)) << Chain(err);
  taviron::lower::MapInfoPtr imageMap(MapOf(images_->stacks[1])), baseMap(MapOf(images_->stacks[0]));
  taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(8, 8, EGDA_TYPE_F64, nullptr));
  EXPECT_EQ(-1, emos_WritePartOfImage(boxes_->boxes[1], images_->stacks[0], images_->stacks[1], nullptr,
                                      imageMap.get(), baseMap.get(), rect.get(), 0, &err));
  EXPECT_TRUE(Reported(err, "emos_WritePartOfImage", 1, "The image has 1 bands, the mosaic 2")) << Chain(err);
  for (int32_t band = 0; band < 2; ++band)
    EXPECT_EQ(std::vector<double>(20, 10 + 100 * band), Row(images_->stacks[0]->layers[band], 10)) << band;

  // An image of more bands than the base image: the mosaic has the base image's two.
  images_->stacks[1] = Image("three.img", 3, 20, 20, 16, 19, [](int32_t band, int32_t, int32_t) { return 20.0 + 100 * band; });
  output = Run(EMOS_OVERLAY, 0, err);
  ASSERT_FALSE(err) << Chain(err);
  taviron::lower::LayerNamesPtr names(eimg_LayerGetNames(output.c_str(), nullptr, &err));
  ASSERT_NE(names, nullptr) << Chain(err);
  EXPECT_EQ(2, names->count);
  EXPECT_EQ(120, At(output, 1, 30, 10, 0, 19));
}

// The images are placed by their map coordinates: an image whose stored projection is not the
// base image's is refused before anything is made or written; one that stores none is taken.
TEST_F(EmosRunTest, ImagesInAnotherStoredProjectionAreRefused) {
  const struct {
    int32_t baseZone, imageZone; // 0: no projection stored
    bool refused;
  } cases[] = {{11, 12, true}, {11, 11, false}, {11, 0, false}, {0, 12, false}};
  for (const auto &c : cases) {
    const std::string name = std::to_string(c.baseZone) + "_" + std::to_string(c.imageZone) + "_";
    SCOPED_TRACE(name);
    emos_BboxStackDelete(std::exchange(boxes_, nullptr), nullptr);
    eimg_LayerStackArrayStructureDelete(std::exchange(images_, nullptr), nullptr);
    Images({{0, 19}, {16, 19}}, name);
    const std::pair<int32_t, int32_t> stored[] = {{0, c.baseZone}, {1, c.imageZone}};
    for (const auto &[image, zone] : stored) {
      if (zone == 0) continue;
      taviron::lower::ProParametersPtr utm(ProjectionRecord(1, zone));
      ErrorSlot err;
      for (int32_t band = 0; band < 2; ++band)
        ASSERT_EQ(0, eimg_ProParametersWrite(images_->stacks[image]->layers[band], utm.get(), &err)) << Chain(err);
    }
    ErrorSlot err;
    const std::string output = Run(EMOS_OVERLAY, 0, err);
    EXPECT_EQ(c.refused, Reported(err, "emos_Mosaicking", 2, "Image 2 is in another projection than the mosaic"))
        << Chain(err);
    EXPECT_EQ(c.refused, !std::filesystem::exists(output));
    if (!c.refused) {
      // Taken whole: an image that stores no projection joins the mosaic's area in the base's.
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(20, At(output, 0, 30, 10, 0, 19));
    }
    emos_Mosaicking(images_, 0, nullptr, EGDA_TYPE_F64, boxes_, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, nullptr, nullptr,
                    0, nullptr, 0, &err);
    EXPECT_EQ(c.refused, Reported(err, "emos_Mosaicking", 2)) << Chain(err);
    std::vector<double> expected(20, 10);
    if (!c.refused) std::fill(expected.begin() + 16, expected.end(), 20);
    EXPECT_EQ(expected, Row(images_->stacks[0]->layers[0], 10));
    std::filesystem::remove(output);
  }
}

// A new mosaic is never made into the file of one of its images, however the name is spelled: the
// image would be read after its layers were replaced. It is refused before anything is made.
TEST_F(EmosRunTest, TheFileOfAnImageIsRefusedAsTheOutput) {
  Images({{0, 19}, {16, 19}});
  const std::string names[] = {dir_ / "image0.img", dir_.str() + "/./image1.img"};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    ErrorSlot err;
    emos_Mosaicking(images_, 0, names[i].c_str(), EGDA_TYPE_F64, boxes_, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, nullptr,
                    nullptr, 0, nullptr, 0, &err);
    EXPECT_TRUE(Reported(err, "emos_Mosaicking", 2, ("The output " + names[i] + " is the file of image " +
                                                     std::to_string(i + 1)).c_str()))
        << Chain(err);
    taviron::lower::MapInfoPtr baseMap(MapOf(images_->stacks[0]));
    taviron::lower::MapInfoPtr made(eprj_MapInfoCreate(nullptr));
    taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(8, 8, EGDA_TYPE_F64, nullptr));
    EXPECT_EQ(nullptr, emos_SetUpOutPutFile(images_, 0, boxes_, names[i].c_str(), EGDA_TYPE_F64, baseMap.get(),
                                            nullptr, made.get(), nullptr, 0, nullptr, nullptr, rect.get(), 0, &err));
    EXPECT_TRUE(Reported(err, "emos_SetUpOutPutFile", 2)) << Chain(err);
  }
  // Each image's file holds its own layers as they were.
  for (Eimg_LayerStack *stack : stacks_) eimg_LayerStackClose(stack, nullptr);
  stacks_.clear();
  for (int32_t i = 0; i < 2; ++i) {
    const std::string file = dir_ / ("image" + std::to_string(i) + ".img");
    for (int32_t band = 0; band < 2; ++band) {
      ErrorSlot err;
      Eimg_Layer *layer = eimg_LayerOpen((file + "(:Layer_" + std::to_string(band + 1) + ")").c_str(), nullptr, &err, 0);
      ASSERT_NE(nullptr, layer) << Chain(err);
      EXPECT_EQ(std::vector<double>(20, 10.0 * (i + 1) + 100 * band), Row(layer, 10));
      eimg_LayerClose(layer, nullptr);
    }
  }
}

int32_t Cancel(void *, void *, Eerr_ErrorReport **) { return 1; }

TEST_F(EmosRunTest, ImagesNotSetAreRefused) {
  // An image entry left null, a stack of no layers or one of a null layer is reported before
  // anything is read or made, into a new file and into the reference's.
  Images({{0, 19}, {16, 19}});
  Eimg_LayerStack *kept = images_->stacks[1];
  Eimg_Layer *none = nullptr;
  Eimg_LayerStack noLayers{0, nullptr}, nullLayer{1, &none};
  const struct {
    const char *what;
    Eimg_LayerStack *stack;
    bool newFile;
  } cases[] = {{"null", nullptr, true},         {"no layers", &noLayers, true},  {"null layer", &nullLayer, true},
               {"null, same file", nullptr, false}, {"no layers, same file", &noLayers, false}};
  for (const auto &c : cases) {
    images_->stacks[1] = c.stack;
    ErrorSlot err;
    const std::string output = dir_ / "refused.img";
    emos_Mosaicking(images_, 0, c.newFile ? output.c_str() : nullptr, EGDA_TYPE_F64, boxes_, EMOS_OVERLAY, 0,
                    EMOS_TRIM_ALL, nullptr, nullptr, 0, nullptr, 0, &err);
    EXPECT_TRUE(Reported(err, "emos_Mosaicking", 2)) << c.what << Chain(err);
    EXPECT_FALSE(std::filesystem::exists(output)) << c.what;
  }
  images_->stacks[1] = kept;
}

// The steps of a run refuse a stack left null, of no layers or of a null layer as the base image,
// the output or the input, before anything is read or made (the base image's and the input's
// first layer were read through the null pointer).
TEST_F(EmosRunTest, TheStepsRefuseStacksNotSet) {
  Images({{0, 19}, {16, 19}});
  taviron::lower::MapInfoPtr map(MapOf(images_->stacks[0]));
  taviron::lower::MapInfoPtr outputMap(eprj_MapInfoCreate(nullptr));
  taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr));
  taviron::lower::PixelRectPtr maskA(eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr));
  taviron::lower::PixelRectPtr maskB(eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr));
  taviron::lower::PixelRectPtr a(eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr));
  taviron::lower::PixelRectPtr b(eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr));
  Eimg_LayerStack *good = images_->stacks[0];
  Eimg_Layer *none = nullptr;
  Eimg_LayerStack noLayers{0, nullptr}, nullLayer{1, &none};
  const std::string output = dir_ / "refused.img";
  for (Eimg_LayerStack *bad : {static_cast<Eimg_LayerStack *>(nullptr), &noLayers, &nullLayer}) {
    SCOPED_TRACE(bad ? bad->count : -1);
    ErrorSlot err;
    images_->stacks[0] = bad;
    EXPECT_EQ(nullptr, emos_SetUpOutPutFile(images_, 0, boxes_, output.c_str(), EGDA_TYPE_F64, map.get(), nullptr,
                                            outputMap.get(), nullptr, 0, nullptr, nullptr, rect.get(), 0, &err));
    EXPECT_TRUE(Reported(err, "emos_SetUpOutPutFile", 1, "Invalid images, boxes or map information")) << Chain(err);
    EXPECT_FALSE(std::filesystem::exists(output));
    images_->stacks[0] = good;
    for (const auto &[to, from] : {std::pair{good, bad}, {bad, good}}) {
      EXPECT_EQ(-1, emos_WritePartOfImage(boxes_->boxes[1], to, from, nullptr, map.get(), map.get(), rect.get(), 0,
                                          &err));
      EXPECT_TRUE(Reported(err, "emos_WritePartOfImage", 1, "Invalid layers, map information or rectangle"))
          << Chain(err);
      const Emos_FeatherRecord feather{};
      EXPECT_EQ(-1, emos_Feathering(boxes_->boxes[1], to, from, nullptr, EMOS_AVERAGE, map.get(), map.get(),
                                    maskA.get(), maskB.get(), rect.get(), a.get(), b.get(), feather, 0, &err));
      EXPECT_TRUE(Reported(err, "emos_Feathering", 1, "Invalid layers, map information or working rectangles"))
          << Chain(err);
    }
  }
  // Adding such an image's area of interest to the mosaic's, or to such an output's.
  Attach(good, Area(0, 0, 19, 19));
  for (Eimg_LayerStack *bad : {static_cast<Eimg_LayerStack *>(nullptr), &noLayers, &nullLayer}) {
    ErrorSlot err;
    for (const auto &[to, from] : {std::pair{good, bad}, {bad, good}}) {
      EXPECT_EQ(-1, emos_UpdateLayerAoi(to, from, map.get(), nullptr, map.get(), &err));
      EXPECT_TRUE(Reported(err, "emos_UpdateLayerAoi", 13, "error from eaoi_AddAoiObject")) << Chain(err);
    }
  }
  Attach(good, nullptr);
}

// An overlap percentage that is no finite number is refused before anything is made: it placed
// the strips and the image's own rectangle at no number (written over the mosaic's first pixel)
// or at windows of every column (a run without end).
TEST_F(EmosRunTest, OverlapPercentagesThatAreNoNumbersAreRefused) {
  Images({{0, 19}, {16, 19}});
  ErrorSlot err;
  const std::string output = Run(EMOS_OVERLAY, NAN, err);
  EXPECT_TRUE(Reported(err, "emos_Mosaicking", 2, "The overlap percentage nan is no finite number"))
      << Chain(err);
  EXPECT_FALSE(std::filesystem::exists(output));
}

// An overlap percentage beyond 0 to 100 is refused before anything is made: above 100 the image's
// own part reached back over the mosaic's pixels that it does not cover (making them background).
TEST_F(EmosRunTest, OverlapPercentagesBeyondTheOverlapAreRefused) {
  Images({{0, 19}, {16, 19}});
  for (const double percentage : {150.0, 1000.0, -10.0}) {
    ErrorSlot err;
    const std::string output = Run(EMOS_OVERLAY, percentage, err);
    EXPECT_TRUE(Reported(err, "emos_Mosaicking", 2)) << percentage << Chain(err);
    EXPECT_FALSE(std::filesystem::exists(output)) << percentage;
  }
  ErrorSlot err;
  const std::string output = Run(EMOS_OVERLAY, 100, err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(10, At(output, 0, 2, 10, 0, 19));
  EXPECT_EQ(20, At(output, 0, 16, 10, 0, 19));
}

TEST_F(EmosRunTest, CancelLeavesAReport) {
  Images({{0, 19}, {16, 19}});
  Emet_MeterFuncs table{};
  table.cancelQuery = Cancel;
  emet_SetAltMeterFuncs(&table, nullptr, nullptr);
  Emet_MeterInfo meter{};
  ErrorSlot err;
  const std::string output = Run(EMOS_OVERLAY, 0, err, &meter);
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
  EXPECT_TRUE(Reported(err, "emos_Mosaicking", 11, "Operation interrupted by user")) << Chain(err);
  // The base image was written before the cancel and stays.
  EXPECT_EQ(10, At(output, 0, 2, 2, 0, 19));
}

TEST_F(EmosRunTest, MosaicAreaGrowsWithEveryImage) {
  Images({{0, 19}, {30, 19}});
  taviron::lower::MapInfoPtr first(MapOf(images_->stacks[0])), second(MapOf(images_->stacks[1]));
  ErrorSlot err;
  taviron::lower::Owned<Eaoi_AreaOfInterest, eaoi_AreaOfInterestDelete> area(
      emos_CreateAoiForWholeImage(first.get(), nullptr, first.get(), &err));
  ASSERT_TRUE(area) << Chain(err);
  Attach(images_->stacks[0], area.get());
  ASSERT_EQ(0, emos_UpdateLayerAoi(images_->stacks[0], images_->stacks[1], second.get(), nullptr, first.get(),
                                   &err))
      << Chain(err);
  taviron::lower::Owned<Evec_Bbox, evec_BboxDelete> box(eaoi_AreaOfInterestMapBBoxCompute(area.get(), &err));
  Box b;
  ASSERT_TRUE(Box::Read(box.get(), b));
  EXPECT_EQ(std::make_tuple(0.0, 0.0, 49.0, 19.0), std::make_tuple(b.x1, b.y1, b.x2, b.y2));
  EXPECT_EQ(2, area->numobjects);
  // An image sharing the mosaic's area of interest adds the members it had (the loop over its
  // members met each one added, without end).
  Attach(images_->stacks[1], area.get());
  ASSERT_EQ(0, emos_UpdateLayerAoi(images_->stacks[0], images_->stacks[1], second.get(), nullptr, first.get(),
                                   &err))
      << Chain(err);
  EXPECT_EQ(4, area->numobjects);
  Attach(images_->stacks[1], nullptr);
  Attach(images_->stacks[0], nullptr);
  Eaoi_AreaOfInterest *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (made = emos_CreateAoiForWholeImage(second.get(), nullptr, first.get(), e)) != nullptr;
      },
      [&] { eaoi_AreaOfInterestDelete(made, nullptr); });
}

} // namespace
