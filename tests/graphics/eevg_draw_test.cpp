// Lines drawn through the public polyline call down to the pixels: the whole-pixel width rule of
// drawings without anti-aliasing, dash patterns, and lines at the edges of the device.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster_testing.h"

namespace taviron::graphics::testing {
namespace {

// A line style of one black line of the width (pixels: the drawing's unit is set to 1).
struct Line {
  Eevg_LineStyle *style = eevg_LineStyleCreate(nullptr);
  explicit Line(double width) {
    eevg_LineCompositionCreate(1, &style->composition, nullptr);
    style->composition.data[0].color = eevg_ColorCreate(nullptr);
    *style->composition.data[0].color = {0, 0, 0, 0, 255};
    style->composition.data[0].width = width;
    style->startLineEnd = style->endLineEnd = style->markEnd = EEVG_BUTT_END;
    style->lineJoin = EEVG_BUTT_JOIN;
  }
  ~Line() { eevg_LineStyleFree(&style); }
};

// One part of world points.
struct Points {
  Efga_CoordinateBlock *block;
  explicit Points(const std::vector<double> &xy)
      : block(efga_BaseCoordBlockCreate(2, static_cast<int32_t>(xy.size() / 2), 1, 10, nullptr)) {
    auto *values = reinterpret_cast<double *>(block->parts[0]->origin);
    for (std::size_t i = 0; i < xy.size(); ++i) values[i] = xy[i];
  }
  ~Points() { efga_CoordBlockDelete(block, nullptr); }
};

// Draws the polyline through xy on the canvas, pixel by pixel, with the line (its widths in pixels).
::testing::AssertionResult DrawPixelLine(Canvas &canvas, const Line &line, const std::vector<double> &xy) {
  canvas.io.putPixel = Canvas::PutPixel;
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  drawing->line.lineWidthUnit = 1;
  Points points(xy);
  ErrorSlot err;
  if (eevg_DrawPolyLine(drawing.get(), line.style, 0, points.block, &err) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << Chain(err.get());
}

int32_t SetInColumn(Canvas &canvas, int32_t column) {
  int32_t count = 0;
  for (int32_t y = 0; y < canvas.height; ++y) count += canvas.Set(column, y) ? 1 : 0;
  return count;
}

TEST(EevgDraw, LineWidthsBecomeOddWholePixelsWithoutAntiAliasing) {
  struct Case {
    double width;
    int32_t rows;
  };
  const Case cases[] = {{0, 1},   {0.5, 1}, {1, 1}, {1.5, 1}, {1.99, 1},
                        {2, 3},   {2.5, 3}, {3, 3}, {4, 5},   {6, 7}};
  for (const Case &c : cases) {
    // On pixel centres: the outline of a wide line is half a pixel narrower than its width, so
    // off centre it may cover a row less.
    for (double y : {20.0, 13.0}) {
      Canvas canvas(64, 40);
      ASSERT_TRUE(DrawPixelLine(canvas, Line(c.width), {5, y, 45, y}));
      EXPECT_EQ(SetInColumn(canvas, 25), c.rows) << "width " << c.width << " at y " << y;
    }
  }
}

TEST(EevgDraw, DashesLeaveTheirSpacesEmpty) {
  // Marks of 16 and spaces of 8 pixels along a run of 40 pixels, one pixel wide and five wide.
  for (double width : {1.0, 5.0}) {
    Canvas canvas(64, 20);
    Line line(width);
    eevg_LinePatternSetValues(&line.style->pattern, 0, 16, 8, nullptr);
    ASSERT_TRUE(DrawPixelLine(canvas, line, {10, 10, 50, 10}));
    std::string row;
    for (int32_t x = 0; x < 64; ++x) row += canvas.Set(x, 10) ? '#' : '.';
    // The marks cover 10..26 and 34..50; the space between them stays empty.
    for (int32_t x = 11; x <= 25; ++x) EXPECT_EQ(row[x], '#') << "width " << width << ": " << row;
    for (int32_t x = 28; x <= 32; ++x) EXPECT_EQ(row[x], '.') << "width " << width << ": " << row;
    for (int32_t x = 35; x <= 49; ++x) EXPECT_EQ(row[x], '#') << "width " << width << ": " << row;
    EXPECT_EQ(row.substr(0, 9), std::string(9, '.')) << row;
    EXPECT_EQ(row.substr(52), std::string(12, '.')) << row;
  }
}

// Widths and dash lengths in world units are lengths, whichever way the world's axes run: the
// same line seen through a world mirrored left to right, top to bottom or both lies on the same
// pixels, five wide and dashed (a world whose x axis ran right to left gave them negative, and
// the line came out one pixel wide and solid).
TEST(EevgDraw, WorldUnitWidthsAndDashesInAMirroredWorld) {
  struct Case {
    const char *what;
    bool mirrorX, mirrorY;
  };
  const Case cases[] = {{"as the device", false, false},
                        {"right to left", true, false},
                        {"top to bottom", false, true},
                        {"both", true, true}};
  std::string reference;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas(20, 12);
    canvas.io.putPixel = Canvas::PutPixel;
    canvas.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(canvas);
    drawing->line.lineWidthUnit = 3;
    ErrorSlot err;
    eevg_World(drawing.get(), c.mirrorX ? 19 : 0, c.mirrorY ? 11 : 0, c.mirrorX ? 0 : 19, c.mirrorY ? 0 : 11, &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err.get());
    EXPECT_EQ(eevg_LineUnitsToPixels(drawing.get(), 5), 40);
    Line line(5);
    eevg_LinePatternSetValues(&line.style->pattern, 0, 4, 2, nullptr);
    const auto x = [&](double v) { return c.mirrorX ? 19 - v : v; };
    const auto y = [&](double v) { return c.mirrorY ? 11 - v : v; };
    Points points({x(3), y(6), x(16), y(6)});
    ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), line.style, 0, points.block, &err), 0) << Chain(err.get());
    const std::string drawn = Picture(canvas);
    if (reference.empty()) {
      reference = drawn;
      // Five rows, the marks from column 3 and the spaces of 2 pixels between them.
      EXPECT_EQ(SetInColumn(canvas, 5), 5) << drawn;
      EXPECT_EQ(SetInColumn(canvas, 8), 0) << drawn;
    }
    EXPECT_EQ(drawn, reference);
  }
}

// One-pixel lines reach the last column and row of the device and of a clip window as they reach
// the first ones (the last pixel centres lay past the clip bounds, so such lines were dropped).
TEST(EevgDraw, OnePixelLinesReachEveryEdgeOfTheWindow) {
  struct Case {
    const char *what;
    std::vector<double> xy;
    bool clip; // inside the clip window of columns 4..12 and rows 3..8
    bool column;
    int32_t at, from, to; // the pixels of column (or row) `at` from..to
  };
  const Case cases[] = {
      {"first column", {0, 2, 0, 9}, false, true, 0, 2, 9},
      {"last column", {19, 2, 19, 9}, false, true, 19, 2, 9},
      {"first row", {3, 0, 16, 0}, false, false, 0, 3, 16},
      {"last row", {3, 11, 16, 11}, false, false, 11, 3, 16},
      {"clip's first column", {4, 0, 4, 11}, true, true, 4, 3, 8},
      {"clip's last column", {12, 0, 12, 11}, true, true, 12, 3, 8},
      {"clip's first row", {0, 3, 19, 3}, true, false, 3, 4, 12},
      {"clip's last row", {0, 8, 19, 8}, true, false, 8, 4, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Canvas canvas(20, 12);
    canvas.io.putPixel = Canvas::PutPixel;
    RasterDrawing drawing(canvas);
    drawing->line.lineWidthUnit = 1;
    ErrorSlot err;
    if (c.clip) {
      const Eevg_Coord corner1{4, 3}, corner2{12, 8};
      eevg_SetClipWindow(drawing.get(), &corner1, &corner2, &err);
      ASSERT_EQ(err.get(), nullptr) << Chain(err.get());
    }
    Line line(1);
    Points points(c.xy);
    ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), line.style, 0, points.block, &err), 0) << Chain(err.get());
    std::string expected, drawn;
    for (int32_t y = 0; y < canvas.height; ++y)
      for (int32_t x = 0; x < canvas.width; ++x) {
        const int32_t along = c.column ? y : x;
        expected += (c.column ? x : y) == c.at && along >= c.from && along <= c.to ? '#' : '.';
        drawn += canvas.Set(x, y) ? '#' : '.';
      }
    EXPECT_EQ(drawn, expected) << Picture(canvas);
  }
}

// A true-colour anti-aliased device of white pixels, drawn on through getPixel, putPixel and
// putVector; a position outside it is counted, never written.
struct SmoothDevice {
  int32_t width, height;
  std::vector<Eevg_Color> pixels;
  int32_t outside = 0;
  Eevg_GrIOInfo io{};

  SmoothDevice(int32_t w, int32_t h)
      : width(w), height(h), pixels(static_cast<size_t>(w) * h, Eevg_Color{0, 255, 255, 255, 255}) {
    io.userData = this;
    io.getPixel = [](void *user, Eevg_Color *color, const double *p, Eerr_ErrorReport **) {
      if (Eevg_Color *at = Of(user).At(p[0], p[1])) *color = *at;
    };
    io.putPixel = [](void *user, const Eevg_Color *color, const double *p, Eerr_ErrorReport **) {
      if (Eevg_Color *at = Of(user).At(p[0], p[1])) *at = *color;
    };
    io.putVector = [](void *user, const Eevg_Color *color, const double *a, const double *b,
                      Eerr_ErrorReport **) {
      SmoothDevice &d = Of(user);
      if (!d.At(a[0], a[1]) || !d.At(b[0], b[1]) || a[1] != b[1]) return;
      for (double x = std::min(a[0], b[0]); x <= std::max(a[0], b[0]); ++x) *d.At(x, a[1]) = *color;
    };
  }
  static SmoothDevice &Of(void *user) { return *static_cast<SmoothDevice *>(user); }
  // The pixel at (column, image row), null (and counted) outside the device.
  Eevg_Color *At(double column, double row) {
    if (!(column >= 0 && column < width && row >= 0 && row < height) || column != std::floor(column) ||
        row != std::floor(row)) {
      ++outside;
      return nullptr;
    }
    return &pixels[static_cast<size_t>(row) * width + static_cast<size_t>(column)];
  }
  // How much black the pixel at device position (x, y upward) took, 0 to 255.
  int32_t Ink(int32_t x, int32_t y) const {
    return 255 - pixels[static_cast<size_t>(height - 1 - y) * width + x].red;
  }
};

// The share of pixel (x, y) (the square of side 1 round its centre) that the line from a to b,
// one pixel wide with butt ends, covers, from a grid of 64 x 64 points in the pixel.
double CoveredShare(const double *a, const double *b, int32_t x, int32_t y) {
  const double dx = b[0] - a[0], dy = b[1] - a[1], length = std::hypot(dx, dy);
  const double ux = dx / length, uy = dy / length;
  int32_t in = 0;
  for (int32_t i = 0; i < 64; ++i) {
    for (int32_t j = 0; j < 64; ++j) {
      const double px = x - 0.5 + (i + 0.5) / 64 - a[0], py = y - 0.5 + (j + 0.5) / 64 - a[1];
      const double along = px * ux + py * uy, across = px * uy - py * ux;
      in += along >= 0 && along <= length && std::fabs(across) <= 0.5;
    }
  }
  return in / 4096.0;
}

// Anti-aliased one-pixel lines ink every pixel of the device whose area they cover, as cairo
// inks it, at its last column and top row as at its first ones: lines beyond the centres of the
// last column or top row, and a diagonal across the top right corner, were dropped there. The
// renderer's 4 x 4 samples lie a quarter pixel from where an exact coverage would take them, so
// each pixel may be one row or column of samples (64) from the share of it that the line covers;
// no callback sees a position outside the device.
TEST(EevgDraw, SmoothOnePixelLinesInkTheEdgesOfTheDevice) {
  constexpr int32_t kWidth = 10, kHeight = 8;
  struct Case {
    const char *what;
    double a[2], b[2];
  };
  const Case cases[] = {
      {"on the last column's centres", {9, -3}, {9, 11}},
      {"a quarter right of them", {9.25, -3}, {9.25, 11}},
      {"0.4 right of them", {9.4, -3}, {9.4, 11}},
      {"on the top row's centres", {-3, 7}, {13, 7}},
      {"a quarter above them", {-3, 7.25}, {13, 7.25}},
      {"0.4 above them", {-3, 7.4}, {13, 7.4}},
      {"a quarter left of the first column's centres", {-0.25, -3}, {-0.25, 11}},
      {"a quarter below the bottom row's centres", {-3, -0.25}, {13, -0.25}},
      {"a diagonal into the top right corner", {1, -1}, {12, 10}},
      {"a diagonal through the corner pixel's centre", {12, 4}, {6, 10}},
      {"a diagonal across the corner beyond the last centres", {12, 4.3}, {6, 10.3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SmoothDevice device(kWidth, kHeight);
    ErrorSlot err;
    Eevg_Control *control = eevg_Init(&err);
    ASSERT_NE(control, nullptr) << Chain(err.get());
    Eevg_DeviceInfo *info = eevg_DeviceInfoCreate(nullptr);
    Eevg_WorldInfo *world = eevg_WorldInfoCreate(nullptr);
    info->width = kWidth;
    info->height = kHeight;
    info->lineWidthUnit = 1;
    info->antiAlias = 1;
    info->colorMode = EEVG_TRUECOLOR;
    world->upperRight->x = kWidth - 1;
    world->upperRight->y = kHeight - 1;
    Eevg_Drawing *drawing = eevg_DrawingInit(control, info, world, &device.io, &err);
    ASSERT_NE(drawing, nullptr) << Chain(err.get());
    Line line(1);
    Points points({c.a[0], c.a[1], c.b[0], c.b[1]});
    EXPECT_EQ(eevg_DrawPolyLine(drawing, line.style, 0, points.block, &err), 0) << Chain(err.get());
    eevg_DrawingFree(&drawing, nullptr);
    eevg_WorldInfoFree(&world);
    eevg_DeviceInfoFree(&info);
    EXPECT_EQ(device.outside, 0);
    std::string drawn, expected;
    bool near = true;
    for (int32_t y = kHeight - 1; y >= 0; --y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const int32_t ink = device.Ink(x, y);
        const int32_t share = static_cast<int32_t>(std::lround(255 * CoveredShare(c.a, c.b, x, y)));
        drawn += " " + std::to_string(ink);
        expected += " " + std::to_string(share);
        near = near && std::abs(ink - share) <= 64;
      }
      drawn += '\n';
      expected += '\n';
    }
    EXPECT_TRUE(near) << "drawn\n" << drawn << "covered\n" << expected;
  }
}

} // namespace
} // namespace taviron::graphics::testing
