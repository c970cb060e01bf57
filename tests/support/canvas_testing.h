// A drawing of the renderer that keeps its pixels in memory, for the tests of the packages that
// draw (include it where the renderer's headers are seen).
#ifndef TAVIRON_TESTS_SUPPORT_CANVAS_TESTING_H
#define TAVIRON_TESTS_SUPPORT_CANVAS_TESTING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "eevg.h"
#include "taviron_testing.h"

namespace taviron::testing {

// A drawing of width x height pixels whose world is (0, 0) to (width - 1, height - 1): one
// pixel per map unit. It keeps what is drawn: pixels by image row (row 0 at the top).
struct Canvas {
  int32_t width, height;
  std::vector<Eevg_Color> pixels;
  Eevg_GrIOInfo *grIO = nullptr;
  Eevg_DeviceInfo *device = nullptr;
  Eevg_WorldInfo *world = nullptr;
  Eevg_Control *control = nullptr;
  Eevg_Drawing *drawing = nullptr;

  Canvas(int32_t w, int32_t h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {
    ErrorSlot err;
    grIO = eevg_GrIOInfoCreate(&err);
    device = eevg_DeviceInfoCreate(&err);
    world = eevg_WorldInfoCreate(&err);
    control = eevg_Init(&err);
    grIO->userData = this;
    grIO->putPixel = [](void *userData, const Eevg_Color *color, const double *position, Eerr_ErrorReport **) {
      auto *canvas = static_cast<Canvas *>(userData);
      const auto x = static_cast<int32_t>(position[0]), y = static_cast<int32_t>(position[1]);
      if (x >= 0 && y >= 0 && x < canvas->width && y < canvas->height)
        canvas->pixels[static_cast<std::size_t>(y) * canvas->width + x] = *color;
    };
    *device = {0, w, h, 1, 0, 0, 0, nullptr, EEVG_TRUECOLOR};
    *world->upperRight = {static_cast<double>(w - 1), static_cast<double>(h - 1)};
    drawing = eevg_DrawingInit(control, device, world, grIO, &err);
    EXPECT_NE(nullptr, drawing) << Chain(err);
  }
  ~Canvas() {
    eevg_DrawingFree(&drawing, nullptr);
    eevg_Free(&control, nullptr);
    eevg_GrIOInfoFree(&grIO);
    eevg_WorldInfoFree(&world);
    eevg_DeviceInfoFree(&device);
  }
  Canvas(const Canvas &) = delete;
  Canvas &operator=(const Canvas &) = delete;

  // The pixel at world (x, y), y upward.
  const Eevg_Color &At(int32_t x, int32_t y) const {
    return pixels[static_cast<std::size_t>(height - 1 - y) * width + x];
  }
  // How many pixels were written.
  int32_t Painted() const {
    return static_cast<int32_t>(std::count_if(pixels.begin(), pixels.end(), [](const Eevg_Color &c) { return c.opacity; }));
  }
};

} // namespace taviron::testing

#endif
