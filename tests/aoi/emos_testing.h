// What the mosaic tests build: georeferenced multi-band images of known values, areas of interest
// of map rectangles, and the pixels of a layer read back.
#ifndef TAVIRON_TESTS_AOI_EMOS_TESTING_H
#define TAVIRON_TESTS_AOI_EMOS_TESTING_H

#include <functional>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "egda_pixel.h"
#include "emos.h"
#include "owned_records.h"
#include "ownership.h"

namespace taviron::testing {

class MosaicTest : public AoiTest {
protected:
  using Value = std::function<double(int32_t band, int32_t column, int32_t row)>;
  void TearDown() override {
    for (Eimg_LayerStack *stack : stacks_) eimg_LayerStackClose(stack, nullptr);
    for (Eaoi_AreaOfInterest *area : areas_) eaoi_AreaOfInterestDelete(area, nullptr);
    stacks_.clear();
    areas_.clear();
    eaoi_RenderHistoryClear(nullptr);
    AoiTest::TearDown();
  }
  // A map information of pixel size 1 whose upper-left pixel centre is (ulx, uly).
  static Eprj_MapInfo *Grid(double ulx, double uly, int32_t width, int32_t height) {
    Eprj_MapInfo *map = Map("UTM");
    eprj_MapInfoUpperLeftCenterSet(map, ulx, uly, nullptr);
    eprj_MapInfoLowerRightCenterSet(map, ulx + width - 1, uly - height + 1, nullptr);
    return map;
  }
  // An image file of `bands` layers width x height of the pixel type, its upper-left pixel centre
  // at (ulx, uly), holding value(band, column, row); open (closed by the fixture) unless closed.
  Eimg_LayerStack *Image(const char *file, int32_t bands, int32_t width, int32_t height, double ulx,
                         double uly, const Value &value, int32_t pixelType = EGDA_TYPE_F64) {
    const std::string path = dir_ / file;
    ErrorSlot err;
    lower::LayerNamesPtr names(
        eimg_LayerNameStackCreate(path.c_str(), bands, &err));
    Eimg_LayerStack *stack =
        eimg_LayerStackCreate(names.get(), EIMG_ATHEMATIC, pixelType, width, height, nullptr, &err, 0);
    EXPECT_NE(nullptr, stack) << Chain(err);
    if (!stack) return nullptr;
    lower::PixelRectPtr rect(
        eimg_PixelRectCreate(width, height, EGDA_TYPE_F64, nullptr));
    Eprj_MapInfo *map = Grid(ulx, uly, width, height);
    for (int32_t band = 0; band < bands; ++band) {
      for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) lower::At<double>(*rect, r, c) = value(band, c, r);
      EXPECT_EQ(0, eimg_LayerWrite(stack->layers[band], 0, 0, width, height, rect.get(), &err)) << Chain(err);
      EXPECT_EQ(0, eimg_MapInfoWrite(stack->layers[band], map, &err)) << Chain(err);
    }
    eprj_MapInfoFree(&map);
    stacks_.push_back(stack);
    return stack;
  }
  // Closes the image with its statistics computed (and a descriptor table with them) and opens it
  // again.
  Eimg_LayerStack *WithStatistics(Eimg_LayerStack *stack) {
    ErrorSlot err;
    EXPECT_EQ(0, eimg_LayerStackChangeOptions(stack, &err, EIMG_OPTION_STATISTICS, 0)) << Chain(err);
    lower::StringListPtr names(estr_StringListCreate(stack->count, nullptr));
    for (int32_t i = 0; i < stack->count; ++i) names->strings[i] = estr_Duplicate(stack->layers[i]->name);
    std::erase(stacks_, stack);
    eimg_LayerStackClose(stack, &err);
    EXPECT_FALSE(err) << Chain(err);
    Eimg_LayerStack *opened = eimg_LayerStackOpen(names.get(), nullptr, &err, 0);
    EXPECT_NE(nullptr, opened) << Chain(err);
    if (opened) stacks_.push_back(opened);
    return opened;
  }
  // An AOI of the map rectangle (x1, y1)-(x2, y2), kept by the fixture.
  Eaoi_AreaOfInterest *Area(double x1, double y1, double x2, double y2) {
    Efga_CoordinateBlock *block = Ring({{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}});
    Eprj_MapInfo *map = Map("UTM");
    ErrorSlot err;
    Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(map, nullptr, block, &err);
    Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
    EXPECT_EQ(0, eaoi_AddAoiObject(area, member, &err)) << Chain(err);
    eaoi_AoiObjectDelete(member, nullptr);
    efga_CoordBlockDelete(block, nullptr);
    eprj_MapInfoFree(&map);
    areas_.push_back(area);
    return area;
  }
  // Attaches the AOI to every layer of the stack.
  static void Attach(Eimg_LayerStack *stack, Eaoi_AreaOfInterest *area) {
    ErrorSlot err;
    EXPECT_EQ(0, eimg_LayerStackChangeOptions(stack, &err, EIMG_OPTION_AOI, area, 0)) << Chain(err);
  }
  // Row `row` of a layer, columns 0 to width - 1.
  static std::vector<double> Row(Eimg_Layer *layer, int32_t row) {
    lower::PixelRectPtr rect(
        eimg_PixelRectCreate(layer->width, 1, EGDA_TYPE_F64, nullptr));
    ErrorSlot err;
    EXPECT_EQ(0, eimg_LayerRead(layer, 0, row, layer->width, 1, rect.get(), &err)) << Chain(err);
    const auto *values = reinterpret_cast<const double *>(rect->origin);
    return std::vector<double>(values, values + layer->width);
  }
  static Eprj_MapInfo *MapOf(Eimg_LayerStack *stack) {
    return eimg_MapInfoRead(stack->layers[0], nullptr, nullptr);
  }

  std::vector<Eimg_LayerStack *> stacks_;
  std::vector<Eaoi_AreaOfInterest *> areas_;
};

} // namespace taviron::testing

#endif
