// Shared by the renderer tests: the font search path of the fixture, and a fixture holding the
// records a drawing is made of.
#ifndef TAVIRON_TESTS_GRAPHICS_TESTING_H
#define TAVIRON_TESTS_GRAPHICS_TESTING_H

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "eevg.h"
#include "taviron_testing.h"

namespace taviron::graphics::testing {

inline const std::string kFontDir = std::string(TAVIRON_TEST_DATA_DIR) + "/fonts";

// The renderer reads its font data base from NORIX_FONT_PATH; the tests point it at the fixture
// before anything runs.
inline const bool kFontPathSet = [] {
  setenv("NORIX_FONT_PATH", kFontDir.c_str(), 1);
  return true;
}();

// The shared kit's error slot and report checks (taviron_testing.h).
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// The records a drawing is made of (control, device, world and a callback record), made for each
// test; Init makes the drawing of them afresh, and the drawing is freed before them.
class DrawingRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorSlot err;
    control_ = eevg_Init(&err);
    ASSERT_NE(control_, nullptr) << Chain(err.get());
    device_ = eevg_DeviceInfoCreate(nullptr);
    world_ = eevg_WorldInfoCreate(nullptr);
    grio_ = eevg_GrIOInfoCreate(nullptr);
    ASSERT_TRUE(device_ && world_ && grio_);
  }
  void TearDown() override {
    eevg_DrawingFree(&drawing_, nullptr);
    eevg_GrIOInfoFree(&grio_);
    eevg_WorldInfoFree(&world_);
    eevg_DeviceInfoFree(&device_);
  }
  Eevg_Drawing *MakeDrawing(Eerr_ErrorReport **err) {
    eevg_DrawingFree(&drawing_, nullptr);
    drawing_ = eevg_DrawingInit(control_, device_, world_, grio_, err);
    return drawing_;
  }

  Eevg_Control *control_ = nullptr;
  Eevg_DeviceInfo *device_ = nullptr;
  Eevg_WorldInfo *world_ = nullptr;
  Eevg_GrIOInfo *grio_ = nullptr;
  Eevg_Drawing *drawing_ = nullptr;
};

} // namespace taviron::graphics::testing

#endif
