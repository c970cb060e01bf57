// The annotation package started on the process's toolkit record, a folder, and the members the
// AOI tests build: polygons from coordinates, raster layers with a table.
#ifndef TAVIRON_TESTS_AOI_AOI_TESTING_H
#define TAVIRON_TESTS_AOI_AOI_TESTING_H

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "annotation_package.h"
#include "eant.h"
#include "eaoi.h"
#include "ecfg.h"
#include "eimg.h"
#include "emsc.h"
#include "eprf.h"
#include "taviron_testing.h"

namespace taviron::testing {

class AoiTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("NORIX_PREFERENCES_PATH", dir_.str().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(StartAnnotationPackage(toolkit_));
  }
  void TearDown() override { EndAnnotationPackage(toolkit_); }

  // A coordinate block of one ring through the points.
  static Efga_CoordinateBlock *Ring(std::initializer_list<std::pair<double, double>> points) {
    Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, static_cast<int32_t>(points.size()), 1, EGDA_TYPE_F64,
                                                            nullptr);
    const Egda_BaseData *part = block->parts[0];
    int32_t j = 0;
    for (const auto &[x, y] : points) {
      auto *column = reinterpret_cast<double *>(part->origin + static_cast<std::ptrdiff_t>(j++) * part->pitch);
      column[0] = x;
      column[1] = y;
    }
    return block;
  }
  // An annotation member of the square [x0, x0 + side] x [y0, y0 + side] in the projection given.
  static Eaoi_AoiObject *Square(double x0, double y0, double side, const Eprj_MapInfo *map = nullptr) {
    Efga_CoordinateBlock *block =
        Ring({{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}});
    ErrorSlot err;
    Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(map, nullptr, block, &err);
    EXPECT_NE(nullptr, member) << Chain(err);
    efga_CoordBlockDelete(block, nullptr);
    return member;
  }
  // A map information of the projection named.
  static Eprj_MapInfo *Map(const char *projection) {
    Eprj_MapInfo *map = eprj_MapInfoCreate(nullptr);
    eprj_MapInfoProjectionNameSet(map, projection, nullptr);
    eprj_MapInfoUnitsSet(map, "meters", nullptr);
    eprj_MapInfoPixelSizeSet(map, 1, 1, nullptr);
    return map;
  }
  // A thematic layer of width x height in the folder; its name.
  std::string Layer(const char *file, int32_t width, int32_t height) {
    const std::string name = dir_ / (std::string(file) + "(:Layer_1)");
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, width, height, nullptr, &err, 0);
    EXPECT_NE(nullptr, layer) << Chain(err);
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    return name;
  }

  // A thematic layer of width x height pixels of the type (an integer type) holding value(column,
  // row); its name.
  template <class F> std::string ValueLayer(const char *file, int32_t type, int32_t width, int32_t height, F value) {
    const std::string name = dir_ / (std::string(file) + "(:Layer_1)");
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, type, width, height, nullptr, &err, 0);
    EXPECT_NE(nullptr, layer) << Chain(err);
    Egda_BaseData *rect = eimg_PixelRectCreate(width, height, EGDA_TYPE_S32, nullptr);
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c)
        *reinterpret_cast<int32_t *>(rect->origin + std::ptrdiff_t(r) * rect->pitch + 4 * c) = int32_t(value(c, r));
    EXPECT_EQ(0, eimg_LayerWrite(layer, 0, 0, width, height, rect, &err)) << Chain(err);
    egda_BaseDataDelete(rect, nullptr);
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    return name;
  }

  TempDir dir_{"taviron_aoi"};
  Eint_InitToolkitData *toolkit_ = nullptr;
};

} // namespace taviron::testing

#endif
