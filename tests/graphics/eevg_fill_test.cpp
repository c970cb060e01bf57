// The scan filler: coverage, the even-odd rule, clipping, the device's polygon callbacks and
// running out of memory.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taviron_testing.h"
#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using namespace taviron::graphics::testing;
using namespace taviron::testing;

// Rings of sub-pixel points, each closed by the builder.
struct Rings {
  std::vector<int32_t> starts{0};
  std::vector<int32_t> points;
  Rings &Add(std::vector<int32_t> ring) {
    ring.push_back(ring[0]);
    ring.push_back(ring[1]);
    points.insert(points.end(), ring.begin(), ring.end());
    starts.push_back(static_cast<int32_t>(points.size() / 2));
    return *this;
  }
  // A square with corners (x0, y0) and (x1, y1), in either direction.
  Rings &Square(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool reversed = false) {
    return reversed ? Add({x0, y0, x0, y1, x1, y1, x1, y0}) : Add({x0, y0, x1, y0, x1, y1, x0, y1});
  }
  int32_t Fill(Eevg_Drawing *drawing, Eerr_ErrorReport **err,
               const Eevg_DeviceColor &colour = kRed) {
    return eevg_LOFiller(RasterOf(*drawing), static_cast<int32_t>(starts.size()) - 1, starts.data(),
                         points.data(), colour, err);
  }
};

Canvas PixelDevice(int32_t w, int32_t h) {
  Canvas canvas(w, h);
  canvas.io.getPixel = Canvas::GetPixel;
  canvas.io.putPixel = Canvas::PutPixel;
  return canvas;
}

TEST(EevgFill, SquareWithoutAntiAliasing) {
  Canvas canvas(16, 16);
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  ASSERT_EQ(Rings().Square(0, 0, 80, 80).Fill(drawing.get(), &err), 0) << Chain(err.get());
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(canvas.Set(x, y), x < 10 && y < 10) << x << "," << y;
  // One run per row.
  EXPECT_EQ(canvas.log.size(), 10u);
}

TEST(EevgFill, SquareCoverageWithAntiAliasing) {
  Canvas canvas = PixelDevice(16, 16);
  for (auto &p : canvas.pixels) p = {0, 0, 0, 0, 255}; // black, so red = coverage
  RasterDrawing drawing(canvas, 1);
  ErrorSlot err;
  ASSERT_EQ(Rings().Square(0, 0, 80, 80).Fill(drawing.get(), &err), 0) << Chain(err.get());
  struct {
    int32_t x, y, coverage;
  } expected[] = {{5, 5, 255}, {0, 0, 208}, {10, 5, 64}, {5, 10, 64}, {10, 10, 16},
                  {11, 5, 0},  {5, 11, 0}};
  for (const auto &e : expected)
    EXPECT_EQ(canvas.Device(e.x, e.y).red, e.coverage) << e.x << "," << e.y;
}

TEST(EevgFill, EvenOddRule) {
  // A ring inside another is a hole whatever the direction of either.
  std::string first;
  for (int variant = 0; variant < 4; ++variant) {
    Canvas canvas = PixelDevice(12, 12);
    RasterDrawing drawing(canvas);
    ErrorSlot err;
    Rings rings;
    rings.Square(0, 0, 80, 80, variant & 1).Square(24, 24, 56, 56, variant & 2);
    ASSERT_EQ(rings.Fill(drawing.get(), &err), 0) << Chain(err.get());
    EXPECT_TRUE(canvas.Set(1, 1));
    EXPECT_TRUE(canvas.Set(8, 8));
    EXPECT_FALSE(canvas.Set(4, 4));
    EXPECT_FALSE(canvas.Set(5, 5));
    if (variant == 0) first = Picture(canvas);
    EXPECT_EQ(Picture(canvas), first) << variant;
  }
  // Two overlapping rings leave their overlap empty; the gap between two rings one above the
  // other stays empty.
  Canvas canvas = PixelDevice(12, 12);
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  ASSERT_EQ(Rings().Square(0, 0, 48, 48).Square(24, 24, 72, 72).Fill(drawing.get(), &err), 0);
  EXPECT_TRUE(canvas.Set(1, 1));
  EXPECT_TRUE(canvas.Set(7, 7));
  EXPECT_FALSE(canvas.Set(4, 4));
  EXPECT_FALSE(canvas.Set(1, 7));
  Canvas stacked = PixelDevice(4, 12);
  RasterDrawing second(stacked);
  ASSERT_EQ(Rings().Square(0, 0, 16, 16).Square(0, 48, 16, 64).Fill(second.get(), &err), 0);
  EXPECT_EQ(Picture(stacked),
            "....\n"
            "....\n"
            "....\n"
            "....\n"
            "##..\n"
            "##..\n"
            "....\n"
            "....\n"
            "....\n"
            "....\n"
            "##..\n"
            "##..\n");
}

// 120 rings side by side put 240 crossings on every quarter-line, some left of the window.
TEST(EevgFill, ManyCrossingsOnALine) {
  Canvas canvas = PixelDevice(100, 12);
  RasterDrawing drawing(canvas);
  Rings rings;
  for (int32_t k = 0; k < 120; ++k) rings.Square(16 * k - 160, 0, 16 * k - 152, 80, k & 1);
  ErrorSlot err;
  ASSERT_EQ(rings.Fill(drawing.get(), &err), 0) << Chain(err.get());
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 100; ++x)
      ASSERT_EQ(canvas.Set(x, y), y < 10 && x % 2 == 0) << x << "," << y;
}

TEST(EevgFill, UnclosedRingLeavesItsClosingEdgeOut) {
  Canvas canvas = PixelDevice(12, 12);
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  const int32_t points[] = {0, 0, 80, 0, 80, 80, 0, 80}; // no edge back down the left side
  const int32_t starts[] = {0, 4};
  EXPECT_EQ(eevg_LOFiller(RasterOf(*drawing.get()), 1, starts, points, kRed, &err), 0);
  EXPECT_TRUE(canvas.log.empty());
}

TEST(EevgFill, ClipWindowCutsTheFill) {
  Canvas canvas = PixelDevice(8, 8);
  RasterDrawing drawing(canvas);
  Eevg_Coord a{2, 2}, b{5, 5};
  ErrorSlot err;
  eevg_SetClipWindow(drawing.get(), &a, &b, &err);
  ASSERT_FALSE(err);
  ASSERT_EQ(Rings().Square(-800, -800, 800, 800).Fill(drawing.get(), &err), 0);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_EQ(canvas.Set(x, y), x >= 2 && x <= 5 && y >= 2 && y <= 5) << x << "," << y;
  // Wholly outside: nothing, no report.
  canvas.log.clear();
  EXPECT_EQ(Rings().Square(100, 100, 200, 200).Fill(drawing.get(), &err), 0);
  EXPECT_FALSE(err);
  EXPECT_TRUE(canvas.log.empty());

  // Anti-aliased, every pixel of the window is covered whole, its first and last rows too.
  Canvas black = PixelDevice(8, 8);
  for (auto &p : black.pixels) p = {0, 0, 0, 0, 255};
  RasterDrawing smooth(black, 1);
  eevg_SetClipWindow(smooth.get(), &a, &b, &err);
  ASSERT_EQ(Rings().Square(-800, -800, 800, 800).Fill(smooth.get(), &err), 0);
  for (int32_t y = 2; y <= 5; ++y)
    for (int32_t x = 2; x <= 5; ++x) EXPECT_EQ(black.Device(x, y).red, 255) << x << "," << y;
}

TEST(EevgFill, RingsAgainstTheWindow) {
  // Window columns and rows 4..11: samples in sub-pixels 32..96 (and the filler's rounding beside
  // them). A ring holds the window only when no edge comes near it.
  Canvas canvas = PixelDevice(16, 16);
  RasterDrawing drawing(canvas, 1);
  Eevg_Coord a{4, 4}, b{11, 11};
  eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
  constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
  struct Case {
    const char *name;
    Rings rings;
    WindowPart part;
  } cases[] = {
      {"around it", Rings().Square(-800, -800, 800, 800), WindowPart::kHolds},
      {"around it, the other way", Rings().Square(-800, -800, 800, 800, true), WindowPart::kHolds},
      {"the 32-bit plane", Rings().Square(kMin, kMin, kMax, kMax), WindowPart::kHolds},
      {"edges beyond the filler's rounding", Rings().Square(15, 15, 113, 113), WindowPart::kHolds},
      {"an edge within it", Rings().Square(16, 15, 113, 113), WindowPart::kPartly},
      {"across it", Rings().Square(-800, -800, 64, 800), WindowPart::kPartly},
      {"inside it", Rings().Square(48, 48, 64, 64), WindowPart::kPartly},
      {"a side through it", Rings().Add({-800, -800, 928, -800, -800, 928}), WindowPart::kPartly},
      {"beside it", Rings().Square(200, 0, 300, 800), WindowPart::kOutside},
      {"beside it, one edge passing", Rings().Add({120, -800, 130, 800, 800, 0}), WindowPart::kOutside},
      {"in a hole", Rings().Square(-800, -800, 800, 800).Square(-400, -400, 400, 400),
       WindowPart::kOutside},
      {"in a ring around a hole",
       Rings().Square(-800, -800, 800, 800).Square(-1600, -1600, 1600, 1600).Square(-200, -200, 0, 0),
       WindowPart::kOutside},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RingsAgainstWindow(drawing->view, static_cast<int32_t>(c.rings.starts.size()) - 1,
                                 c.rings.starts.data(), c.rings.points.data()),
              c.part)
        << c.name;
  // A ring that is not closed: the filler leaves its closing edge out.
  const std::vector<int32_t> open = {-800, -800, 800, -800, 800, 800, -800, 800}, starts = {0, 4};
  EXPECT_EQ(RingsAgainstWindow(drawing->view, 1, starts.data(), open.data()), WindowPart::kPartly);
}

TEST(EevgFill, WindowFillsDrawTheWholeWindowOnce) {
  // While a dashed line is drawn: fills holding the window are drawn once, fills beside it not at
  // all (not even offered to the device), the others as always.
  Canvas canvas = PixelDevice(16, 16);
  canvas.io.putPolygon = Canvas::PutPolygon; // declines, logged
  RasterDrawing drawing(canvas, 1);
  Eevg_Coord a{4, 4}, b{11, 11};
  eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
  drawing->fill.windowFills = kWindowFillsOn;
  ErrorSlot err;
  auto fill = [&](Rings rings) {
    canvas.log.clear();
    EXPECT_EQ(rings.Fill(drawing.get(), &err), 0) << Chain(err.get());
    return canvas.log.size();
  };
  EXPECT_EQ(fill(Rings().Square(-800, -800, 800, 800)), 1u + 64u); // offered, then 64 pixels
  EXPECT_EQ(drawing->fill.windowFills, kWindowFilled);
  EXPECT_EQ(fill(Rings().Square(-900, -900, 900, 900)), 0u);
  EXPECT_EQ(fill(Rings().Square(200, 0, 300, 800)), 0u);
  EXPECT_GT(fill(Rings().Square(48, 48, 64, 64)), 1u);
  // Off: every fill is drawn.
  drawing->fill.windowFills = kWindowFillsOff;
  EXPECT_EQ(fill(Rings().Square(-900, -900, 900, 900)), 1u + 64u);
  EXPECT_EQ(fill(Rings().Square(200, 0, 300, 800)), 1u);
}

// A vertex a billion sub-pixels away must not size the crossing table: the fill takes the
// window's rows only.
TEST(EevgFill, FarVerticesCostOnlyTheWindow) {
  for (int aa = 0; aa < 2; ++aa) {
    Canvas canvas = PixelDevice(64, 64);
    RasterDrawing drawing(canvas, aa);
    ErrorSlot err;
    Rings rings;
    rings.Add({-1000000000, -1000000000, 1000000000, -1000000000, 0, 1000000000});
    const double start = ThreadCpuSeconds();
    ASSERT_EQ(rings.Fill(drawing.get(), &err), 0) << Chain(err.get());
    EXPECT_LT(ThreadCpuSeconds() - start, 0.5); // a walk of the vertices' rows takes seconds
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) ASSERT_TRUE(canvas.Set(x, y)) << x << "," << y;
  }
}

TEST(EevgFill, DevicePolygonCallbacksComeFirst) {
  Eevg_DeviceColor half = kRed;
  half.opacity = 128;
  struct Case {
    bool pattern, translucent, span, opacityPolygon;
    int32_t done;
    std::vector<std::string> calls;
    bool scanned;
  } cases[] = {
      {false, false, false, true, 1, {"polygon"}, false},
      {false, false, false, true, 0, {"polygon"}, true},
      {false, true, false, true, 0, {"opacity polygon", "polygon"}, true},
      // Only putPolygon: a translucent fill falls back to it.
      {false, true, false, false, 1, {"polygon"}, false},
      // With a span writer there is no fallback; the fill is scan-converted (dithered).
      {false, true, true, false, 1, {}, true},
      {true, false, false, true, 1, {"pattern polygon"}, false},
      {true, true, false, true, 0, {"pattern polygon", "opacity polygon", "polygon"}, true},
  };
  for (const Case &c : cases) {
    Canvas canvas = PixelDevice(12, 12);
    canvas.io.putPolygon = Canvas::PutPolygon;
    if (c.opacityPolygon) canvas.io.putPolygonOpacity = Canvas::PutPolygonOpacity;
    canvas.io.putPatternPolygon = Canvas::PutPatternPolygon;
    if (c.span) canvas.io.putSpan = Canvas::PutSpan;
    canvas.polygonDone = c.done;
    RasterDrawing drawing(canvas);
    Eevg_Color patternColour{0, 1, 2, 3, c.translucent ? 128 : 255};
    Eevg_FillPattern pattern{};
    pattern.color = &patternColour;
    if (c.pattern) drawing->output.fillPattern = &pattern;
    ErrorSlot err;
    ASSERT_EQ(Rings().Square(0, 0, 80, 80).Fill(drawing.get(), &err, c.translucent ? half : kRed),
              0);
    std::vector<std::string> calls, pixels;
    for (const std::string &line : canvas.log)
      (line.find("polygon") != std::string::npos ? calls : pixels).push_back(line);
    EXPECT_EQ(calls, c.calls) << c.pattern << c.translucent << c.span;
    EXPECT_EQ(!pixels.empty(), c.scanned) << c.pattern << c.translucent << c.span;
    drawing->output.fillPattern = nullptr;
  }
}

// A polygon callback that takes the fill but reports a failure fails it, its report beneath the
// filler's (the fill was taken as drawn, the report lost); one that declines with a report is
// filled here as before.
TEST(EevgFill, DevicePolygonCallbackFailuresAreReported) {
  Eevg_DeviceColor half = kRed;
  half.opacity = 128;
  const Eevg_PutPolygonFunction failing = [](void *user, Eevg_FillPattern *, int32_t, const int32_t *,
                                              const int32_t *, Eerr_ErrorReport **err) -> int32_t {
    Canvas &c = Canvas::Of(user);
    c.log.push_back("polygon");
    *err = eerr_CreateErrorReport("device", 7, 2, nullptr, "polygon not written");
    return c.polygonDone;
  };
  struct Case {
    const char *what;
    Eevg_PutPolygonFunction Eevg_GrIOInfo::*slot;
    bool pattern, translucent;
  } cases[] = {
      {"putPolygon", &Eevg_GrIOInfo::putPolygon, false, false},
      {"putPolygonOpacity", &Eevg_GrIOInfo::putPolygonOpacity, false, true},
      {"putPatternPolygon", &Eevg_GrIOInfo::putPatternPolygon, true, false},
  };
  for (const Case &c : cases) {
    for (int32_t done : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + (done ? " taking" : " declining"));
      Canvas canvas = PixelDevice(12, 12);
      canvas.io.*c.slot = failing;
      canvas.polygonDone = done;
      RasterDrawing drawing(canvas);
      Eevg_Color patternColour{0, 1, 2, 3, 255};
      Eevg_FillPattern pattern{};
      pattern.color = &patternColour;
      if (c.pattern) drawing->output.fillPattern = &pattern;
      ErrorSlot err;
      const int32_t status = Rings().Square(0, 0, 80, 80).Fill(drawing.get(), &err, c.translucent ? half : kRed);
      drawing->output.fillPattern = nullptr;
      EXPECT_EQ(canvas.log.front(), "polygon");
      if (done) {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(Chain(err.get()), "eevg_LOFiller #2: Error in device polygon function\n"
                                    "device #7: polygon not written\n");
        EXPECT_EQ(canvas.log.size(), 1u);
      } else {
        EXPECT_EQ(status, 0) << Chain(err.get());
        EXPECT_EQ(err.get(), nullptr);
        EXPECT_GT(canvas.log.size(), 1u); // scanned here
      }
    }
  }
  // Through the public calls: a polygon and a wide line (filled piece by piece) fail.
  Canvas canvas = PixelDevice(40, 30);
  canvas.io.putPolygon = failing;
  canvas.polygonDone = 1;
  RasterDrawing drawing(canvas);
  drawing->line.lineWidthUnit = 1;
  Eevg_FillStyle *fill = eevg_FillStyleCreate(nullptr);
  fill->fill = 1;
  fill->pattern = eevg_FillPatternCreate(nullptr);
  fill->pattern->color = eevg_ColorCreate(nullptr);
  *fill->pattern->color = {0, 10, 20, 30, 255};
  Eevg_LineStyle *line = eevg_LineStyleCreate(nullptr);
  eevg_LineCompositionCreate(1, &line->composition, nullptr);
  line->composition.data[0].color = eevg_ColorCreate(nullptr);
  *line->composition.data[0].color = {0, 0, 0, 0, 255};
  line->composition.data[0].width = 5;
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 3, 1, 10, nullptr);
  const double xy[] = {5, 5, 30, 5, 20, 25};
  for (int32_t i = 0; i < 3; ++i) {
    auto *column = reinterpret_cast<double *>(block->parts[0]->origin + i * block->parts[0]->pitch);
    column[0] = xy[2 * i];
    column[1] = xy[2 * i + 1];
  }
  ErrorSlot err;
  EXPECT_EQ(eevg_DrawPolygon(drawing.get(), fill, block, &err), -1);
  EXPECT_NE(Chain(err.get()).find("device #7: polygon not written"), std::string::npos) << Chain(err.get());
  EXPECT_EQ(eevg_DrawPolyLine(drawing.get(), line, 0, block, &err), -1);
  EXPECT_NE(Chain(err.get()).find("device #7: polygon not written"), std::string::npos) << Chain(err.get());
  efga_CoordBlockDelete(block, nullptr);
  eevg_LineStyleFree(&line);
  eevg_FillStyleFree(&fill);
}

TEST(EevgFill, RunningOutOfMemoryIsReportedWithoutLeaks) {
  Canvas canvas = PixelDevice(32, 32);
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  ASSERT_TRUE(eevg_DrawingGetScanLineBuf(drawing.get(), &err));
  Rings rings;
  // Many crossings on one line: entries that outgrow their first room.
  std::vector<int32_t> comb;
  for (int32_t k = 0; k < 12; ++k) {
    comb.insert(comb.end(), {16 * k, 0, 16 * k + 8, 200});
  }
  comb.insert(comb.end(), {200, 0});
  rings.Add(comb);
  const auto counts = taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    if (rings.Fill(drawing.get(), e) == 0) return true;
    if (*e) {
      EXPECT_STREQ((*e)->reporter, "eevg_LOFiller");
    }
    return false;
  });
  EXPECT_LT(counts.heap, 10);
  // Growing a crossing array by hand.
  Eevg_CrossingArray line{nullptr, 0, 0, 0};
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(eevg_GetMoreRoom(&line, &err), 0);
    EXPECT_TRUE(Reported(err.get(), "eevg_GetMoreRoom", 1, "Out of Memory"));
  }
  EXPECT_EQ(eevg_GetMoreRoom(&line, &err), 1);
  EXPECT_EQ(line.capacity, 8);
  emsc_HeapFree(line.x);
}

TEST(EevgFill, EdgeClipSurvivesExtremeCoordinates) {
  int32_t x0 = INT32_MIN, y0 = INT32_MIN, x1 = INT32_MAX, y1 = INT32_MAX;
  ASSERT_EQ(eevg_AFillerClip(&x0, &y0, &x1, &y1, 0, 0, 0, 100), 1);
  EXPECT_EQ(y0 == 0 ? y1 : y0, 100);
  EXPECT_LE(std::abs(x0 - y0), 1);
  EXPECT_LE(std::abs(x1 - y1), 1);
  int32_t a = 3, b = 7;
  EXPECT_EQ(eevg_compare(&a, &b), -1);
  EXPECT_EQ(eevg_compare(&b, &a), 1);
  EXPECT_EQ(eevg_compare(&a, &a), 0);
  // Missing arguments are answered, not followed.
  EXPECT_EQ(eevg_AFillerClip(nullptr, &y0, &x1, &y1, 0, 0, 0, 100), 0);
  EXPECT_EQ(eevg_compare(nullptr, &b), 0);
  EXPECT_EQ(eevg_compare(&a, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// Rings monotone in y (wide-line pieces, ellipses, most pies) are walked as two chains of edges
// instead of through the active-edge list of any rings; the device must receive exactly the same
// calls and pixels either way.

// A closed ring going up one side and down the other: sorted random ordinates per side (repeats
// make horizontal edges), x anywhere (the sides may cross), some points far outside the window,
// the ring started anywhere along it.
Ring RandomMonotoneRing(std::mt19937 &random) {
  std::uniform_int_distribution<int32_t> spread(0, 3), coordinate(-100, 620), far(-4000, 4000),
      count(1, 9);
  const bool wide = spread(random) == 0;
  auto value = [&]() { return wide ? far(random) : coordinate(random); };
  int32_t y0 = value(), y1 = value();
  if (y0 > y1) std::swap(y0, y1);
  std::uniform_int_distribution<int32_t> between(y0, y1);
  std::vector<int32_t> up(count(random)), down(count(random));
  for (int32_t &y : up) y = spread(random) == 0 ? y0 : between(random);
  for (int32_t &y : down) y = spread(random) == 0 ? y1 : between(random);
  std::sort(up.begin(), up.end());
  std::sort(down.begin(), down.end(), std::greater<int32_t>());
  Ring ring = {value(), y0};
  for (int32_t y : up) ring.insert(ring.end(), {value(), y});
  ring.insert(ring.end(), {value(), y1});
  for (int32_t y : down) ring.insert(ring.end(), {value(), y});
  // Rotated to start anywhere, then closed.
  const size_t n = ring.size() / 2;
  std::rotate(ring.begin(), ring.begin() + 2 * (random() % n), ring.end());
  ring.push_back(ring[0]);
  ring.push_back(ring[1]);
  return ring;
}

// Fills the closed ring on the two canvases: through the general walk (canvases[0]) and the
// monotone one (canvases[1]), anti-aliased when antiAlias is set, else at `threshold` (below 0:
// the drawing's own), within the window (5, 9) - (50, 40) when `windowed`.
void DrawBothWays(const Ring &ring, int32_t antiAlias, int32_t threshold, bool windowed, Canvas (&canvases)[2]) {
  const int32_t count = static_cast<int32_t>(ring.size() / 2);
  int32_t xMin = INT32_MAX, yMin = INT32_MAX, xMax = INT32_MIN, yMax = INT32_MIN;
  for (int32_t i = 0; i < count; ++i) {
    xMin = std::min(xMin, ring[2 * i]), xMax = std::max(xMax, ring[2 * i]);
    yMin = std::min(yMin, ring[2 * i + 1]), yMax = std::max(yMax, ring[2 * i + 1]);
  }
  const int32_t starts[] = {0, count};
  for (int path = 0; path < 2; ++path) {
    Canvas &canvas = canvases[path];
    canvas.io.userData = &canvas;
    canvas.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(canvas, antiAlias);
    if (threshold >= 0) drawing->fill.antiAliasMask = threshold;
    ErrorSlot err;
    if (windowed) {
      Eevg_Coord a{5, 9}, b{50, 40};
      eevg_SetClipWindow(drawing.get(), &a, &b, &err);
    }
    EXPECT_EQ(AFillerWith(RasterOf(*drawing.get()), 1, starts, ring.data(), kRed, yMin, yMax, xMin, xMax,
                          path == 1, &err),
              0)
        << Chain(err.get());
  }
}

// Fills the ring both ways on fresh canvases of 64 x 64 pixels (clipped to a window for odd
// seeds) and compares what the devices received.
void ExpectSameFill(const Ring &ring, int32_t antiAlias, bool window, const std::string &what) {
  Canvas canvases[2] = {PixelDevice(64, 64), PixelDevice(64, 64)};
  DrawBothWays(ring, antiAlias, -1, window, canvases);
  EXPECT_EQ(canvases[0].log, canvases[1].log) << what;
  for (size_t i = 0; i < canvases[0].pixels.size(); ++i) {
    const Eevg_Color &a = canvases[0].pixels[i], &b = canvases[1].pixels[i];
    if (a.red != b.red || a.green != b.green || a.blue != b.blue || a.opacity != b.opacity) {
      ADD_FAILURE() << what << " pixel " << i;
      return;
    }
  }
}

TEST(EevgFill, MonotoneWalkMatchesTheGeneralWalk) {
  std::mt19937 random(5);
  // Random monotone rings.
  for (int k = 0; k < 400; ++k) {
    const Ring ring = RandomMonotoneRing(random);
    ASSERT_TRUE(FillsAsMonotone(ring.data(), static_cast<int32_t>(ring.size() / 2)));
    ExpectSameFill(ring, k % 2, k % 3 == 0, "random ring " + std::to_string(k));
  }
  // Ellipses, whole and tiny, flattened as the shape calls do.
  {
    Canvas canvas(64, 64);
    RasterDrawing drawing(canvas);
    std::uniform_real_distribution<double> where(-40, 560), radius(0.5, 300), angle(0, 6.3);
    for (int k = 0; k < 200; ++k) {
      drawing->path.pointCount = 0;
      drawing->path.polygonCount = 0;
      ErrorSlot err;
      ASSERT_EQ(FlattenEllipse(drawing->path, drawing->curve, where(random), where(random), radius(random),
                               radius(random) / (k % 4 + 1), angle(random), &err),
                0);
      const Ring ring(drawing->path.points + 2 * drawing->path.polygonStarts[0],
                      drawing->path.points + 2 * drawing->path.polygonStarts[1]);
      ASSERT_TRUE(FillsAsMonotone(ring.data(), static_cast<int32_t>(ring.size() / 2))) << k;
      ExpectSameFill(ring, k % 2, k % 3 == 0, "ellipse " + std::to_string(k));
    }
  }
  // Thin slanted strips, one to three pixels across: rows whose quarter-lines share no whole
  // column, often in several runs.
  {
    std::uniform_int_distribution<int32_t> where(-40, 560), width(8, 24);
    std::uniform_real_distribution<double> length(4, 400), angle(0, 6.3);
    for (int k = 0; k < 300; ++k) {
      const double a = angle(random), l = length(random), w = width(random);
      const int32_t x = where(random), y = where(random);
      const int32_t dx = static_cast<int32_t>(l * std::cos(a)), dy = static_cast<int32_t>(l * std::sin(a));
      const int32_t nx = static_cast<int32_t>(-w * std::sin(a)), ny = static_cast<int32_t>(w * std::cos(a));
      const Ring ring = {x, y, x + dx, y + dy, x + dx + nx, y + dy + ny, x + nx, y + ny, x, y};
      if (!FillsAsMonotone(ring.data(), 5)) continue;
      ExpectSameFill(ring, 0, k % 3 == 0, "thin strip " + std::to_string(k));
    }
  }
  // Wide-line pieces of every cap and join, as the line driver hands them to the filler.
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  drawing->line.lineWidthUnit = 1;
  for (int32_t end : {EEVG_ROUND_END, EEVG_BUTT_END, EEVG_SQUARE_END, EEVG_ARROW_END}) {
    for (int32_t join : {EEVG_ROUND_JOIN, EEVG_BUTT_JOIN, EEVG_BEVEL_JOIN, EEVG_MITRE_JOIN}) {
      Eevg_LineStyle *style = eevg_LineStyleCreate(nullptr);
      eevg_LineCompositionCreate(1, &style->composition, nullptr);
      style->composition.data[0].color = eevg_ColorCreate(nullptr);
      *style->composition.data[0].color = {0, 10, 20, 30, 255};
      style->composition.data[0].width = 2 + (end + join) % 5 * 1.7;
      style->startLineEnd = style->endLineEnd = style->markEnd = end;
      style->lineJoin = join;
      if (end == EEVG_ARROW_END) {
        style->arrowEnd = eevg_ArrowEndCreate(nullptr);
        eevg_ArrowEndSetValues(style->arrowEnd, 0.8, 0.4, 6, 1, 0, nullptr);
      }
      if (join == EEVG_BEVEL_JOIN) eevg_LinePatternSetValues(&style->pattern, 0, 7, 3, nullptr);
      std::uniform_real_distribution<double> where(2, 60);
      Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 8, 1, 10, nullptr);
      auto *values = reinterpret_cast<double *>(block->parts[0]->origin);
      for (int i = 0; i < 16; ++i) values[i] = where(random);
      ErrorSlot err;
      ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
      efga_CoordBlockDelete(block, nullptr);
      eevg_LineStyleFree(&style);
    }
  }
  int32_t monotone = 0;
  for (size_t k = 0; k < device.rings.size(); ++k) {
    const Ring &ring = device.rings[k];
    monotone += FillsAsMonotone(ring.data(), static_cast<int32_t>(ring.size() / 2)) ? 1 : 0;
    ExpectSameFill(ring, k % 2, k % 3 == 0, "wide-line piece " + std::to_string(k));
  }
  // Nearly every piece takes the monotone walk.
  EXPECT_GT(device.rings.size(), 100u);
  EXPECT_GT(monotone, static_cast<int32_t>(device.rings.size() * 3 / 4));
}

// Aliased rows whose four quarter-lines lie inside one edge of each chain are counted straight
// from their spans. Long-edged rings (few vertices, slopes from steep to nearly flat, rings
// reaching past the canvas and the window on either side), at every threshold a drawing may hold:
// the device gets the same calls and pixels as through the general walk.
// Closes `ring` and fills it without anti-aliasing at `threshold` on a 64 x 64 canvas each,
// through the general walk (canvases[0]) and the monotone one (canvases[1]), within the window
// (5, 9) - (50, 40) when `windowed`. False for a ring the monotone walk does not take.
bool FillBothWays(Ring &ring, int32_t threshold, bool windowed, Canvas (&canvases)[2]) {
  ring.insert(ring.end(), {ring[0], ring[1]});
  if (!FillsAsMonotone(ring.data(), static_cast<int32_t>(ring.size() / 2))) return false;
  DrawBothWays(ring, 0, threshold, windowed, canvases);
  return true;
}

TEST(EevgFill, AliasedRowsInsideEdgesMatchTheGeneralWalk) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> centre(-60, 580), radius(2, 900), angle(0, 6.2832);
  std::uniform_int_distribution<int32_t> corners(3, 7), slant(0, 3);
  for (int k = 0; k < 600; ++k) {
    // A convex ring: corners at sorted angles on an ellipse, squashed toward flat edges at times.
    const double cx = centre(random), cy = centre(random), rx = radius(random);
    const double ry = slant(random) == 0 ? rx / 40 : radius(random);
    std::vector<double> at(static_cast<size_t>(corners(random)));
    for (double &a : at) a = angle(random);
    std::sort(at.begin(), at.end());
    Ring ring;
    for (double a : at)
      ring.insert(ring.end(), {static_cast<int32_t>(cx + rx * std::cos(a)), static_cast<int32_t>(cy + ry * std::sin(a))});
    const int32_t threshold = (k / 2) % 16;
    Canvas canvases[2] = {PixelDevice(64, 64), PixelDevice(64, 64)};
    if (!FillBothWays(ring, threshold, k % 2 == 1, canvases)) continue;
    if (HasFailure()) return;
    ASSERT_EQ(canvases[0].log, canvases[1].log) << "ring " << k << " threshold " << threshold;
    for (size_t i = 0; i < canvases[0].pixels.size(); ++i)
      ASSERT_EQ(canvases[0].pixels[i].red, canvases[1].pixels[i].red) << "ring " << k << " pixel " << i;
  }
}

// Rings laid end to end as the filler takes them: their points one after another, where each
// ring starts (and where the last ends), and the box of all their points.
struct FlatRings {
  std::vector<int32_t> starts{0}, points;
  int32_t xMin = INT32_MAX, yMin = INT32_MAX, xMax = INT32_MIN, yMax = INT32_MIN;
  explicit FlatRings(const std::vector<Ring> &rings) {
    for (const Ring &ring : rings) {
      points.insert(points.end(), ring.begin(), ring.end());
      starts.push_back(static_cast<int32_t>(points.size() / 2));
      for (size_t i = 0; i < ring.size(); i += 2) {
        xMin = std::min(xMin, ring[i]), xMax = std::max(xMax, ring[i]);
        yMin = std::min(yMin, ring[i + 1]), yMax = std::max(yMax, ring[i + 1]);
      }
    }
  }
};

// The rules of the scan filler written out as plainly as they stand: one list of crossings per
// quarter-line, each sorted, its pairs counted sample by sample into the pixels of its row. The
// counts of the pixels of the window, by row (device y) and column.
std::vector<std::vector<int32_t>> ReferenceCounts(const std::vector<Ring> &rings, int32_t width,
                                                  int32_t height, const int32_t *window) {
  const FlatRings flat(rings);
  const int32_t xMin = flat.xMin, yMin = flat.yMin, xMax = flat.xMax, yMax = flat.yMax;
  std::vector<std::vector<int32_t>> counts(height, std::vector<int32_t>(width, 0));
  // A box wholly outside the window (in sub-pixels, its last column and row reaching to their
  // last sub-pixel) draws nothing.
  if ((yMin >> 3) > window[3] || yMax < 8 * window[1] || (xMin >> 3) > window[2] ||
      xMax < 8 * window[0])
    return counts;
  const int32_t first = std::max(xMin >> 3, window[0]);
  const int32_t last = std::min((xMax + 7) >> 3, window[2]);
  const int32_t left = 4 * first, right = 4 * last + 3;
  const int32_t base = 4 * (yMin >> 3), end = yMax >> 1;
  std::vector<std::vector<int32_t>> lines(end - base + 4);
  for (const Ring &ring : rings) {
    for (size_t i = 0; i + 3 < ring.size(); i += 2) {
      int32_t x0 = ring[i] >> 1, y0 = ring[i + 1] >> 1, x1 = ring[i + 2] >> 1,
              y1 = ring[i + 3] >> 1;
      // Cut from the last quarter-line below the window (where a cut edge counts twice) to the
      // first one above it.
      if (!eevg_AFillerClip(&x0, &y0, &x1, &y1, 0, std::max(base, 4 * window[1] - 1), 0,
                            std::min(end + 3, 4 * window[3] + 4)) ||
          y0 == y1)
        continue;
      if (y0 > y1) std::swap(x0, x1), std::swap(y0, y1);
      lines[y0 - base].push_back(x0);
      for (int32_t k = 0; k <= y1 - y0; ++k)
        lines[y0 - base + k].push_back(
            x0 + static_cast<int32_t>(std::trunc(static_cast<double>(k) * (x1 - x0) / (y1 - y0))));
    }
  }
  for (int32_t q = base; q <= end; ++q) {
    std::vector<int32_t> x = lines[q - base];
    const int32_t row = q >> 2;
    if (x.size() < 2 || row < window[1] || row > window[3]) continue;
    std::sort(x.begin(), x.end());
    const size_t n = x.size() & ~size_t{1};
    size_t i = 0;
    while (i < n && x[i + 1] < left) i += 2;
    for (; i < n; i += 2) {
      const int32_t s = std::max(x[i], left), e = x[i + 1];
      if (s > right) break;
      while (i + 3 < n && x[i + 3] == e) i += 2;
      for (int32_t position = s; position <= std::min(e, right); ++position)
        ++counts[row][position >> 2];
    }
  }
  return counts;
}

// After an aliased fill of the closed ring both ways at `threshold` (within the window (5, 9) -
// (50, 40) when `windowed`): the two devices received the same calls, and each pixel is set
// exactly where the reference counts more samples than the threshold. False (with the failure
// recorded) at the first difference.
bool SameCallsAndPixelsByTheRules(const Ring &ring, int32_t threshold, bool windowed, Canvas (&canvases)[2],
                                  const std::string &what) {
  const int32_t window[4] = {windowed ? 5 : 0, windowed ? 9 : 0, windowed ? 50 : 63, windowed ? 40 : 63};
  if (canvases[0].log != canvases[1].log) {
    ADD_FAILURE() << what << " threshold " << threshold << ": the two walks gave the device other calls";
    return false;
  }
  const auto counts = ReferenceCounts({ring}, 64, 64, window);
  for (int32_t row = 0; row < 64; ++row)
    for (int32_t column = 0; column < 64; ++column)
      if ((canvases[1].Device(column, row).red == 255) != ((counts[row][column] & 0xFF) > threshold)) {
        ADD_FAILURE() << what << " threshold " << threshold << " at " << column << "," << row;
        return false;
      }
  return true;
}

TEST(EevgFill, BothWalksFollowTheRules) {
  std::mt19937 random(9);
  std::uniform_int_distribution<int32_t> coordinate(-60, 560), points(3, 12), rings(1, 3);
  for (int k = 0; k < 250; ++k) {
    // Any rings, or one monotone ring; closed, some far outside.
    std::vector<Ring> shape;
    if (k % 2) {
      shape.push_back(RandomMonotoneRing(random));
    } else {
      for (int r = rings(random); r > 0; --r) {
        Ring ring;
        for (int p = points(random); p > 0; --p)
          ring.insert(ring.end(), {coordinate(random), coordinate(random) * (p == 1 ? 9 : 1)});
        ring.insert(ring.end(), {ring[0], ring[1]});
        shape.push_back(ring);
      }
    }
    const FlatRings flat(shape);
    const bool windowed = k % 3 == 0;
    const int32_t window[4] = {windowed ? 5 : 0, windowed ? 9 : 0, windowed ? 50 : 63,
                               windowed ? 40 : 63};
    const auto counts = ReferenceCounts(shape, 64, 64, window);
    for (int32_t antiAlias = 0; antiAlias < 2; ++antiAlias) {
      for (bool monotone : {false, true}) {
        Canvas canvas = PixelDevice(64, 64);
        canvas.io.userData = &canvas;
        RasterDrawing drawing(canvas, antiAlias);
        ErrorSlot err;
        if (windowed) {
          Eevg_Coord a{5, 9}, b{50, 40};
          eevg_SetClipWindow(drawing.get(), &a, &b, &err);
        }
        ASSERT_EQ(AFillerWith(RasterOf(*drawing.get()), static_cast<int32_t>(shape.size()),
                              flat.starts.data(), flat.points.data(), kRed, flat.yMin, flat.yMax, flat.xMin,
                              flat.xMax, monotone, &err),
                  0)
            << Chain(err.get());
        for (int32_t y = 0; y < 64; ++y) {
          for (int32_t x = 0; x < 64; ++x) {
            const int32_t count = counts[y][x] & 0xFF; // the coverage bytes wrap
            const int32_t expected =
                antiAlias ? (count >= 16 ? 255 : 16 * count) : (count > 7 ? 255 : 0);
            if (canvas.Device(x, y).red != expected)
              FAIL() << "shape " << k << (antiAlias ? " anti-aliased" : "")
                     << (monotone ? " monotone walk" : "") << " at " << x << "," << y << ": "
                     << canvas.Device(x, y).red << " instead of " << expected;
          }
        }
      }
    }
  }
}

} // namespace

namespace {

// Monotone rings on a coarse grid, so that vertices, horizontal edges and crossings often share a
// quarter-line: the rows drawn as single runs without anti-aliasing must keep to the rules too.
TEST(EevgFill, AliasedRowsOfCoarseMonotoneRingsFollowTheRules) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> cell(0, 12), count(1, 5);
  const int32_t window[4] = {0, 0, 63, 63};
  for (int k = 0; k < 3000; ++k) {
    // Ordinates on every second quarter-line, abscissae on a grid of 2.5 pixels.
    auto y = [&]() { return 4 * cell(random); };
    auto x = [&]() { return 20 * cell(random) + (k % 3); };
    int32_t y0 = y(), y1 = y();
    if (y0 > y1) std::swap(y0, y1);
    std::uniform_int_distribution<int32_t> between(y0 / 4, y1 / 4);
    std::vector<int32_t> up(count(random)), down(count(random));
    for (int32_t &v : up) v = 4 * between(random);
    for (int32_t &v : down) v = 4 * between(random);
    std::sort(up.begin(), up.end());
    std::sort(down.begin(), down.end(), std::greater<int32_t>());
    Ring ring = {x(), y0};
    for (int32_t v : up) ring.insert(ring.end(), {x(), v});
    ring.insert(ring.end(), {x(), y1});
    for (int32_t v : down) ring.insert(ring.end(), {x(), v});
    ring.insert(ring.end(), {ring[0], ring[1]});
    const int32_t n = static_cast<int32_t>(ring.size() / 2);
    if (!FillsAsMonotone(ring.data(), n)) continue;
    int32_t xMin = INT32_MAX, yMin = INT32_MAX, xMax = INT32_MIN, yMax = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
      xMin = std::min(xMin, ring[2 * i]), xMax = std::max(xMax, ring[2 * i]);
      yMin = std::min(yMin, ring[2 * i + 1]), yMax = std::max(yMax, ring[2 * i + 1]);
    }
    const auto counts = ReferenceCounts({ring}, 64, 64, window);
    Canvas canvas = PixelDevice(64, 64);
    canvas.io.userData = &canvas;
    canvas.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(canvas, 0);
    ErrorSlot err;
    const int32_t starts[] = {0, n};
    ASSERT_EQ(AFillerWith(RasterOf(*drawing.get()), 1, starts, ring.data(), kRed, yMin, yMax, xMin,
                          xMax, true, &err),
              0)
        << Chain(err.get());
    for (int32_t row = 0; row < 64; ++row)
      for (int32_t column = 0; column < 64; ++column)
        if ((canvas.Device(column, row).red == 255) != ((counts[row][column] & 0xFF) > 7))
          FAIL() << "ring " << k << " at " << column << "," << row;
  }
}

} // namespace

namespace {

// Small convex rings of many short edges, as the round ends and joins of wide lines come: rows
// where the chains pass vertices on their quarter-lines, one chain or both, at every threshold,
// inside the window and cut by it. The monotone walk gives the device the calls of the general
// walk, and the pixels keep to the rules.
TEST(EevgFill, AliasedRowsAcrossShortEdgesFollowTheRules) {
  std::mt19937 random(23);
  std::uniform_real_distribution<double> centre(-20, 540), radius(3, 140), angle(0, 6.2832), unit(0, 1);
  std::uniform_int_distribution<int32_t> corners(6, 48), shape(0, 3);
  for (int k = 0; k < 1500; ++k) {
    const double cx = centre(random), cy = centre(random), r = radius(random);
    const int32_t n = corners(random);
    Ring ring;
    if (shape(random) == 0) {
      // A piece: two half circles of n corners each, a straight stretch between them.
      const double along = angle(random), length = 4 * r * unit(random);
      const double ux = std::cos(along), uy = std::sin(along);
      for (int32_t end = 0; end < 2; ++end) {
        const double ex = cx + (end ? length : 0) * ux, ey = cy + (end ? length : 0) * uy;
        for (int32_t i = 0; i <= n; ++i) {
          const double a = along + 3.14159265 * (0.5 + end + static_cast<double>(i) / n);
          ring.insert(ring.end(), {static_cast<int32_t>(ex + r * std::cos(a)), static_cast<int32_t>(ey + r * std::sin(a))});
        }
      }
    } else {
      // Corners at sorted angles round an ellipse.
      const double ry = shape(random) == 1 ? r / 3 : r;
      std::vector<double> at(static_cast<size_t>(n));
      for (double &a : at) a = angle(random);
      std::sort(at.begin(), at.end());
      for (double a : at)
        ring.insert(ring.end(), {static_cast<int32_t>(cx + r * std::cos(a)), static_cast<int32_t>(cy + ry * std::sin(a))});
    }
    const int32_t threshold = k % 16;
    const bool windowed = k % 3 == 1;
    Canvas canvases[2] = {PixelDevice(64, 64), PixelDevice(64, 64)};
    if (!FillBothWays(ring, threshold, windowed, canvases)) continue;
    if (HasFailure() || !SameCallsAndPixelsByTheRules(ring, threshold, windowed, canvases, "ring " + std::to_string(k)))
      return;
  }
}

} // namespace

namespace {

// Pie slices of more than half a turn whose centre is a turn of the ordinates (their mouths face
// up or down, so that each has two lowest and two highest turns), of a few corners or many, some
// on a coarse grid so that corners and crossings share quarter-lines, at every threshold, inside
// the window and cut by it: the walk of their chains gives the device the calls of the general
// walk, and the pixels keep to the rules.
TEST(EevgFill, AliasedPieSlicesWalkedByTheirChainsFollowTheRules) {
  std::mt19937 random(53);
  std::uniform_real_distribution<double> centre(-20, 540), radius(3, 300), unit(0, 1);
  std::uniform_int_distribution<int32_t> corners(3, 40);
  for (int k = 0; k < 1500; ++k) {
    const double cx = centre(random), cy = centre(random), rx = radius(random);
    const double ry = k % 5 == 0 ? rx / 6 : radius(random);
    const double gap = 0.2 + 2.6 * unit(random);
    const double mouth = (k % 2 ? 1.5707963 : 4.7123890) + 0.9 * (unit(random) - 0.5) * (3.14159265 - gap);
    const int32_t n = corners(random);
    const bool coarse = k % 4 == 3;
    auto place = [&](double v) { return coarse ? 4 * static_cast<int32_t>(v / 4) : static_cast<int32_t>(v); };
    Ring ring{place(cx), place(cy)};
    for (int32_t i = 0; i <= n; ++i) {
      const double a = mouth + gap / 2 + (6.2831853 - gap) * i / n;
      ring.insert(ring.end(), {place(cx + rx * std::cos(a)), place(cy + ry * std::sin(a))});
    }
    ring.insert(ring.end(), {ring[0], ring[1]});
    const int32_t threshold = k % 16;
    const bool windowed = k % 3 == 1;
    Canvas canvases[2] = {PixelDevice(64, 64), PixelDevice(64, 64)};
    DrawBothWays(ring, 0, threshold, windowed, canvases);
    if (HasFailure() || !SameCallsAndPixelsByTheRules(ring, threshold, windowed, canvases, "slice " + std::to_string(k)))
      return;
  }
}

} // namespace

namespace {

// Flattened ellipses up to some 300 pixels across, flat and turned a little at times, on a wide
// canvas: aliased rows whose partial columns lie far from one another, and beside the columns
// all four quarter-lines cover whole, a few or many columns (and rows with none such), at every
// threshold. The monotone walk gives the device the calls of the general walk, and the pixels
// keep to the rules.
TEST(EevgFill, WideAliasedRowsOfEllipsesFollowTheRules) {
  constexpr int32_t kWidth = 320, kHeight = 48;
  std::mt19937 random(31);
  std::uniform_real_distribution<double> x(-200, 8 * kWidth + 200), y(-40, 8 * kHeight + 40);
  std::uniform_real_distribution<double> across(8, 8 * 160), unit(0, 1), angle(0, 6.2832);
  const int32_t window[4] = {0, 0, kWidth - 1, kHeight - 1};
  Canvas flattening(kWidth, kHeight);
  RasterDrawing drawing(flattening);
  for (int k = 0; k < 600; ++k) {
    const double rx = across(random);
    const double ry = k % 3 == 0 ? rx * unit(random) : 8 + 120 * unit(random) * unit(random);
    const double turn = k % 2 ? 0.3 * (unit(random) - 0.5) : angle(random);
    drawing->path.pointCount = 0;
    drawing->path.polygonCount = 0;
    ErrorSlot err;
    ASSERT_EQ(FlattenEllipse(drawing->path, drawing->curve, x(random), y(random), rx, ry, turn, &err), 0);
    // The ring without its closing point (FillBothWays closes it again).
    Ring ring(drawing->path.points + 2 * drawing->path.polygonStarts[0],
              drawing->path.points + 2 * drawing->path.polygonStarts[1] - 2);
    const int32_t threshold = k % 16;
    Canvas canvases[2] = {PixelDevice(kWidth, kHeight), PixelDevice(kWidth, kHeight)};
    if (!FillBothWays(ring, threshold, false, canvases)) continue;
    if (HasFailure()) return;
    ASSERT_EQ(canvases[0].log, canvases[1].log) << "ellipse " << k << " threshold " << threshold;
    const auto counts = ReferenceCounts({ring}, kWidth, kHeight, window);
    for (int32_t row = 0; row < kHeight; ++row)
      for (int32_t column = 0; column < kWidth; ++column)
        ASSERT_EQ(canvases[1].Device(column, row).red == 255, (counts[row][column] & 0xFF) > threshold)
            << "ellipse " << k << " threshold " << threshold << " at " << column << "," << row;
  }
}

// Slivers so nearly flat, on a canvas 40 000 pixels wide, that the four quarter-lines of a row
// start and end tens of thousands of sub-pixels apart beside the columns they all cover whole:
// a column's count takes each line's part whole however far its span reaches past the column,
// at every threshold. The monotone walk gives the device the calls of the general walk, and the
// pixels keep to the rules.
TEST(EevgFill, AliasedRowsOfVeryFlatSliversFollowTheRules) {
  constexpr int32_t kWidth = 40000, kHeight = 6;
  std::mt19937 random(43);
  std::uniform_int_distribution<int32_t> reach(-800, 800), low(8, 15), rise(1, 3), thickness(4, 8);
  const int32_t window[4] = {0, 0, kWidth - 1, kHeight - 1};
  for (int k = 0; k < 32; ++k) {
    // Across the canvas (ring units: eighths of a pixel), rising or falling one to three
    // quarter-lines on the way and some four to eight quarter-lines thick.
    const int32_t x0 = reach(random), x1 = 8 * kWidth + reach(random);
    const int32_t y0 = low(random), y1 = y0 + 2 * rise(random), t = 2 * thickness(random);
    Ring ring = k % 2 ? Ring{x0, y0, x1, y1, x1, y1 + t, x0, y0 + t} : Ring{x0, y1, x1, y0, x1, y0 + t, x0, y1 + t};
    const int32_t threshold = k % 16;
    Canvas canvases[2] = {PixelDevice(kWidth, kHeight), PixelDevice(kWidth, kHeight)};
    ASSERT_TRUE(FillBothWays(ring, threshold, false, canvases)) << "sliver " << k;
    if (HasFailure()) return;
    ASSERT_EQ(canvases[0].log, canvases[1].log) << "sliver " << k << " threshold " << threshold;
    const auto counts = ReferenceCounts({ring}, kWidth, kHeight, window);
    for (int32_t row = 0; row < kHeight; ++row)
      for (int32_t column = 0; column < kWidth; ++column)
        ASSERT_EQ(canvases[1].Device(column, row).red == 255, (counts[row][column] & 0xFF) > threshold)
            << "sliver " << k << " threshold " << threshold << " at " << column << "," << row;
  }
}

} // namespace

namespace {

// Fills the rings (each closed) without anti-aliasing at the threshold on a device of width x
// height, within the window when `windowed` (else the window is the whole device), and checks
// each pixel against the counts the rules give and the device's calls against each row's maximal
// runs, row by row, left to right. The runs are left in `runs`; a failure is recorded (fatal).
void FillsByTheRules(const std::vector<Ring> &shape, int32_t width, int32_t height,
                     const int32_t (&window)[4], bool windowed,
                     const std::vector<std::vector<int32_t>> &counts, int32_t threshold,
                     const std::string &what, std::vector<std::string> &runs) {
  const FlatRings flat(shape);
  Canvas canvas = PixelDevice(width, height);
  canvas.io.userData = &canvas;
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas, 0);
  drawing->fill.antiAliasMask = threshold;
  ErrorSlot err;
  if (windowed) {
    Eevg_Coord a{static_cast<double>(window[0]), static_cast<double>(window[1])};
    Eevg_Coord b{static_cast<double>(window[2]), static_cast<double>(window[3])};
    eevg_SetClipWindow(drawing.get(), &a, &b, &err);
  }
  ASSERT_EQ(AFillerWith(RasterOf(*drawing.get()), static_cast<int32_t>(shape.size()), flat.starts.data(),
                        flat.points.data(), kRed, flat.yMin, flat.yMax, flat.xMin, flat.xMax, false, &err),
            0)
      << Chain(err.get());
  runs.clear();
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t column = 0; column < width; ++column)
      ASSERT_EQ(canvas.Device(column, row).red == 255, (counts[row][column] & 0xFF) > threshold)
          << what << " at " << column << "," << row;
    const std::string y = std::to_string(height - 1 - row);
    for (const std::string &run : canvas.RunsWhere(row, [](const Eevg_Color &p) { return p.red == 255; })) {
      const size_t dash = run.find('-');
      runs.push_back("vector " + run.substr(0, dash) + "," + y + " " + run.substr(dash + 1) + "," + y);
    }
  }
  ASSERT_EQ(canvas.log, runs) << what;
}

// Fills of several rings through the general walk without anti-aliasing, at every threshold,
// inside a window and cut by it: rows of many runs (scattered small rings), rows whose crossings
// crowd a few columns beside rows of few crossings over many columns (a comb under open shapes),
// many spans ending and starting in one column (squares stacked in it inside a wide ring), rows
// of hundreds of runs, self-intersecting rings, and slices of more than half a turn with corners
// on the quarter-lines. The pixels keep to the rules, and the device gets one run per stretch of
// set pixels, row by row upward, left to right.
TEST(EevgFill, AliasedRowsOfManyRingsFollowTheRules) {
  constexpr int32_t kWidth = 640, kHeight = 24;
  using Shape = std::vector<Ring>;
  auto closed = [](Ring ring) {
    ring.insert(ring.end(), {ring[0], ring[1]});
    return ring;
  };
  auto square = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return closed({x0, y0, x1, y0, x1, y1, x0, y1});
  };
  std::mt19937 random(41);
  std::uniform_real_distribution<double> unit(0, 1);
  auto scattered = [&]() {
    Shape shape;
    for (int r = 0; r < 300; ++r) {
      const double cx = -40 + (8 * kWidth + 80) * unit(random), cy = -16 + (8 * kHeight + 32) * unit(random);
      const double radius = 4 + 28 * unit(random);
      Ring ring;
      for (int k = 0; k < 7; ++k)
        ring.insert(ring.end(), {static_cast<int32_t>(cx + radius * std::cos(0.9 * k)),
                                 static_cast<int32_t>(cy + radius * std::sin(0.9 * k))});
      shape.push_back(closed(ring));
    }
    return shape;
  };
  auto combUnderOpenShapes = [&]() {
    // Teeth a sub-pixel or two apart over 40 columns in the lower rows, then wide rings above.
    Ring comb;
    for (int32_t k = 0; k < 160; ++k) comb.insert(comb.end(), {800 + 2 * k, 4, 801 + 2 * k, 70});
    comb.insert(comb.end(), {1200, 4});
    Shape shape{closed(comb)};
    shape.push_back(square(20, 60, 8 * kWidth - 30, 150));
    for (int32_t k = 0; k < 20; ++k) shape.push_back(square(240 * k + 3, 100 + 3 * k, 240 * k + 90, 180));
    return shape;
  };
  auto stackedInOneColumn = [&]() {
    Shape shape{square(-50, 10, 8 * kWidth + 50, 170)};
    for (int32_t k = 0; k < 40; ++k)
      shape.push_back(square(2400 + 2 * (k % 2), 30 + (k % 3), 2403 + 2 * (k % 3), 120 + (k % 5)));
    return shape;
  };
  auto manyRunsInARow = [&]() {
    // Over two hundred narrow squares a column apart, from below the window: its first row
    // (counted from its spans) holds more runs than a row's groups keep at once.
    Shape shape;
    for (int32_t k = 0; 24 * k + 10 < 8 * kWidth; ++k)
      shape.push_back(square(24 * k + 2, 4, 24 * k + 10, 120 + k % 7));
    return shape;
  };
  auto selfIntersecting = [&]() {
    Shape shape;
    for (int r = 0; r < 4; ++r) {
      const double cx = 8 * kWidth * unit(random), cy = 8 * kHeight * unit(random);
      Ring ring;
      for (int k = 0; k < 10; ++k)
        ring.insert(ring.end(), {static_cast<int32_t>(cx + 1600 * (unit(random) - 0.5)),
                                 static_cast<int32_t>(cy + 200 * (unit(random) - 0.5))});
      shape.push_back(closed(ring));
    }
    return shape;
  };
  auto pies = [&]() {
    // Slices of more than half a turn (not monotone), some small enough for rows of few columns,
    // some wide and flat (rows whose lines start columns apart): many of their corners fall on
    // the quarter-lines.
    Shape shape;
    for (int r = 0; r < 6; ++r) {
      const double cx = 8 * kWidth * unit(random), cy = 8 * kHeight * unit(random);
      const double ry = 12 + 150 * unit(random), rx = r % 2 ? ry : ry * (1 + 8 * unit(random));
      const double start = 6.2832 * unit(random), turn = 3.3 + 2.8 * unit(random);
      Ring ring{static_cast<int32_t>(cx), static_cast<int32_t>(cy)};
      for (int k = 0; k <= 40; ++k)
        ring.insert(ring.end(), {static_cast<int32_t>(cx + rx * std::cos(start + turn * k / 40)),
                                 static_cast<int32_t>(cy + ry * std::sin(start + turn * k / 40))});
      shape.push_back(closed(ring));
    }
    return shape;
  };
  const struct {
    const char *what;
    std::function<Shape()> make;
    int repeats;
  } cases[] = {{"scattered small rings", scattered, 3},
               {"a comb under open shapes", combUnderOpenShapes, 1},
               {"squares stacked in one column", stackedInOneColumn, 1},
               {"a row of many narrow squares", manyRunsInARow, 1},
               {"self-intersecting rings", selfIntersecting, 8},
               {"pie slices", pies, 16}};
  for (const auto &c : cases) {
    for (int repeat = 0; repeat < c.repeats; ++repeat) {
      const Shape shape = c.make();
      for (bool windowed : {false, true}) {
        const int32_t window[4] = {windowed ? 37 : 0, windowed ? 3 : 0, windowed ? 590 : kWidth - 1,
                                   windowed ? 17 : kHeight - 1};
        const auto counts = ReferenceCounts(shape, kWidth, kHeight, window);
        for (int32_t threshold = 0; threshold < 16; ++threshold) {
          const std::string what = std::string(c.what) + " " + std::to_string(repeat) +
                                   (windowed ? " windowed" : "") + " threshold " + std::to_string(threshold);
          std::vector<std::string> runs;
          FillsByTheRules(shape, kWidth, kHeight, window, windowed, counts, threshold, what, runs);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A row wider than the groups are counted over, with more runs than a row gathers before it
// writes them, counted from the spans of its lines: each row's runs come out whole, maximal and
// in order, and its pixels as the rules count them, at every threshold.
TEST(EevgFill, AliasedRowsOfManyRunsFromTheirSpansFollowTheRules) {
  constexpr int32_t kWidth = 5200, kHeight = 4;
  // Squares two pixels wide or a little more, 34 pixels apart, each from another sub-pixel,
  // through every row.
  std::vector<Ring> shape;
  for (int32_t k = 0; k < 150; ++k) {
    const int32_t x0 = 8 * 34 * k + 5 + k % 8, x1 = x0 + 16 + k % 5, y0 = -5, y1 = 8 * kHeight + 4;
    shape.push_back({x0, y0, x1, y0, x1, y1, x0, y1, x0, y0});
  }
  const int32_t window[4] = {0, 0, kWidth - 1, kHeight - 1};
  const auto counts = ReferenceCounts(shape, kWidth, kHeight, window);
  for (int32_t threshold = 0; threshold < 16; ++threshold) {
    std::vector<std::string> runs;
    FillsByTheRules(shape, kWidth, kHeight, window, false, counts, threshold,
                    "threshold " + std::to_string(threshold), runs);
    if (HasFatalFailure()) return;
    // More runs a row, on the average, than a row gathers before it writes them.
    ASSERT_GT(runs.size(), size_t{kHeight} * 130) << "threshold " << threshold;
  }
}

} // namespace

namespace {

// A device whose vector writer fails on one call: a fill of scattered rings without
// anti-aliasing stops there with a report, in the middle of a row of several lines, and leaves
// the drawing's filler as it found it: the next fill of the drawing draws what a fresh drawing
// draws, call for call.
TEST(EevgFill, AliasedFillStoppedByTheDeviceLeavesTheFillerClear) {
  constexpr int32_t kWidth = 800, kHeight = 40;
  struct Failing {
    Canvas canvas = PixelDevice(kWidth, kHeight);
    int32_t calls = 0, failAt = 0;
    static void PutVector(void *user, const Eevg_Color *color, const double *a, const double *b,
                          Eerr_ErrorReport **err) {
      auto &f = *static_cast<Failing *>(user);
      if (++f.calls == f.failAt) {
        if (err) *err = eerr_CreateErrorReport("device", 7, 2, nullptr, "disk full");
        return;
      }
      Canvas::PutVector(&f.canvas, color, a, b, err);
    }
  };
  std::mt19937 random(53);
  std::uniform_real_distribution<double> unit(0, 1);
  Rings shape;
  for (int r = 0; r < 60; ++r) {
    const double cx = 8 * kWidth * unit(random), cy = 8 * kHeight * unit(random), radius = 6 + 40 * unit(random);
    std::vector<int32_t> ring;
    for (int k = 0; k < 7; ++k)
      ring.insert(ring.end(), {static_cast<int32_t>(cx + radius * std::cos(0.9 * k)),
                               static_cast<int32_t>(cy + radius * std::sin(0.9 * k))});
    shape.Add(ring);
  }
  auto devicePointing = [](Failing &f) {
    f.canvas.io.userData = &f;
    f.canvas.io.putVector = Failing::PutVector;
  };
  Failing fresh;
  devicePointing(fresh);
  {
    RasterDrawing drawing(fresh.canvas, 0);
    ErrorSlot err;
    ASSERT_EQ(shape.Fill(drawing.get(), &err), 0) << Chain(err.get());
  }
  ASSERT_GT(fresh.calls, 100);
  for (int32_t failAt : {1, 2, 17, 90, fresh.calls / 2, fresh.calls}) {
    Failing device;
    devicePointing(device);
    RasterDrawing drawing(device.canvas, 0);
    device.failAt = failAt;
    ErrorSlot err;
    EXPECT_EQ(shape.Fill(drawing.get(), &err), -1) << "failing at call " << failAt;
    EXPECT_NE(err.get(), nullptr);
    device.canvas.log.clear();
    device.canvas.pixels.assign(device.canvas.pixels.size(), Eevg_Color{});
    device.failAt = 0;
    ErrorSlot again;
    ASSERT_EQ(shape.Fill(drawing.get(), &again), 0) << Chain(again.get());
    EXPECT_EQ(device.canvas.log, fresh.canvas.log) << "after failing at call " << failAt;
  }
}

} // namespace
