// Segment clipping, thin lines, the pixel and run writers and the trace pen.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using namespace taviron::graphics::testing;
using namespace taviron::testing;
using Log = std::vector<std::string>;

// The window is inclusive at 800, so y 801 is rejected while an end cut at the border lands on 800
// itself. A swap count of 1 tells the caller that the ends came back exchanged: (100, 100)-(100,
// 1000) returns as (100, 800)-(100, 100). The last case is cut at both ends and still reports 1 in
// clipped, so that value does not count ends.
TEST(EevgClip, CutsSegmentsToTheWindow) {
  struct Case {
    int32_t in[4];
    int32_t result;
    int32_t out[4];
    int32_t swaps, clipped;
  } cases[] = {
      {{-80, 40, 160, 40}, 1, {0, 40, 160, 40}, 0, 1},
      {{10, 900, 500, 801}, 0, {}, 0, 0},            // both ends above yMax
      {{10, 20, 30, 40}, 1, {10, 20, 30, 40}, 0, 0}, // wholly inside
      {{100, 100, 100, 1000}, 1, {100, 800, 100, 100}, 1, 1},
      {{-100, -100, 900, 900}, 1, {800, 800, 0, 0}, 1, 1},
  };
  for (const Case &c : cases) {
    int32_t s[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    // Starting at -1 proves that both values are written, even as 0 for the segment that is
    // rejected.
    int32_t swaps = -1, clipped = -1;
    EXPECT_EQ(eevg_Clip(&s[0], &s[1], &s[2], &s[3], 0, 0, 800, 800, &swaps, &clipped), c.result);
    EXPECT_EQ(swaps, c.swaps) << c.in[0];
    EXPECT_EQ(clipped, c.clipped) << c.in[0];
    // Coordinates are compared only for a segment that survives; what a rejected one leaves in
    // them is not pinned.
    if (c.result) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(s[k], c.out[k]) << c.in[0] << " " << k;
    }
    // The counts are optional; an end that is missing leaves nothing to clip.
    int32_t t[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    EXPECT_EQ(eevg_Clip(&t[0], &t[1], &t[2], &t[3], 0, 0, 800, 800, nullptr, nullptr), c.result);
    if (c.result) {
      EXPECT_EQ(std::vector<int32_t>(t, t + 4), std::vector<int32_t>(s, s + 4));
    }
    // The missing y pointer must give 0 even for the case lying wholly inside the window.
    EXPECT_EQ(eevg_Clip(&t[0], nullptr, &t[2], &t[3], 0, 0, 800, 800, &swaps, &clipped), 0);
  }
}

// The device has putPixel only, so thin lines are walked pixel by pixel; the log gives image
// rows (device y = 9 - row).
TEST(EevgClip, ThinPolylineWalksEveryPixelOnce) {
  // Points here are whole device pixels, not sub-pixels. In the last case the joint (4, 0) is
  // shared by three segments, one of them of no length, and must still be logged once.
  struct Case {
    std::vector<int32_t> points;
    Log pixels;
  } cases[] = {
      {{0, 0, 3, 1}, {"pixel 0,9", "pixel 1,9", "pixel 2,8", "pixel 3,8"}},
      {{0, 0, 1, 3}, {"pixel 0,9", "pixel 0,8", "pixel 1,7", "pixel 1,6"}},
      {{0, 0, 4, 0, 4, 0, 4, 2},
       {"pixel 0,9", "pixel 1,9", "pixel 2,9", "pixel 3,9", "pixel 4,9", "pixel 4,8",
        "pixel 4,7"}},
  };
  for (const Case &c : cases) {
    Canvas canvas(10, 10);
    canvas.io.putPixel = Canvas::PutPixel;
    RasterDrawing drawing(canvas);
    ErrorSlot err;
    // The routine takes the number of segments, one less than the points: 8 values are 4 points
    // and give 3.
    const int32_t n = static_cast<int32_t>(c.points.size() / 2) - 1;
    EXPECT_EQ(eevg_Thinply(RasterOf(*drawing.get()), kRed, n, c.points.data(), &err), 0) << Chain(err.get());
    EXPECT_EQ(canvas.log, c.pixels);
  }
}

// Eight sub-pixels make a pixel: y 40 is device y 5, image row 9 - 5 = 4, and x 160 is pixel 20.
// The start at -80 is cut to 0.
TEST(EevgClip, ThinVectorGoesToPutVectorAfterClipping) {
  Canvas canvas(30, 10);
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  const int32_t segment[4] = {-80, 40, 160, 40}; // sub-pixels
  EXPECT_EQ(eevg_ThinVector(RasterOf(*drawing.get()), kRed, segment, &err), 0);
  EXPECT_EQ(canvas.log, (Log{"vector 0,4 20,4"}));
  // A segment wholly outside draws nothing.
  const int32_t outside[4] = {-80, 40, -8, 50};
  // The log is not cleared in between, so a size of 1 below means that this call added nothing.
  EXPECT_EQ(eevg_ThinVector(RasterOf(*drawing.get()), kRed, outside, &err), 0);
  EXPECT_EQ(canvas.log.size(), 1u);
}

// The arguments after the raster are x, y and length. The run from -5 of length 10 covers -5 to 4
// and is cut to 0 to 4, on image row 9 - 2 = 7. A run outside the window is dropped with success
// and no report.
TEST(EevgClip, RunWriterClipsAndRoutesToTheDevice) {
  Canvas canvas(10, 10);
  canvas.io.putVector = Canvas::PutVector;
  canvas.io.putPixelOpacity = Canvas::PutPixelOpacity;
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  EXPECT_EQ(eevg_WrHlin(RasterOf(*drawing.get()), -5, 2, 10, kRed, &err), 0);
  EXPECT_EQ(eevg_WrHlin(RasterOf(*drawing.get()), 0, 10, 5, kRed, &err), 0); // above clipYMax
  EXPECT_FALSE(err);
  EXPECT_EQ(canvas.log, (Log{"vector 0,7 4,7"}));
  canvas.log.clear();
  // A translucent run must bypass putVector, which carries no opacity here, and go pixel by pixel
  // to putPixelOpacity: x 3 with length 3 gives 3, 4 and 5.
  Eevg_DeviceColor half = kRed;
  half.opacity = 128;
  EXPECT_EQ(eevg_WrHlin(RasterOf(*drawing.get()), 3, 0, 3, half, &err), 0);
  EXPECT_EQ(canvas.log, (Log{"opacity pixel 3,9", "opacity pixel 4,9", "opacity pixel 5,9"}));
}

// The opacity vector may decline a run. With polygonDone 0 the same run must follow through
// putVector; with 1 it must not, or it would be drawn twice.
TEST(EevgClip, RunWriterAsksTheOpacityVectorFirst) {
  for (int32_t done = 0; done < 2; ++done) {
    Canvas canvas(10, 10);
    canvas.io.putVector = Canvas::PutVector;
    canvas.io.putVectorOpacity = Canvas::PutVectorOpacity;
    canvas.polygonDone = done;
    RasterDrawing drawing(canvas);
    ErrorSlot err;
    EXPECT_EQ(eevg_WrHlin(RasterOf(*drawing.get()), 1, 0, 2, kRed, &err), 0);
    Log expected{"opacity vector 1,9 2,9"};
    if (!done) expected.push_back("vector 1,9 2,9");
    EXPECT_EQ(canvas.log, expected);
  }
}

// With no device writer set the run fails with -1 and exactly one report, since no deeper call has
// failed.
TEST(EevgClip, RunWriterNeedsAWriter) {
  Canvas canvas(10, 10);
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  EXPECT_EQ(eevg_WrHlin(RasterOf(*drawing.get()), 0, 0, 3, kRed, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_WrHline", 1, "No PutVector or PutPixel Defined"));
  EXPECT_EQ(err->next, nullptr);
}

// Without an opacity writer a translucent pixel is either written whole or left out, depending on
// its place in the image. Leaving it out still returns 0.
TEST(EevgClip, TranslucentPixelsAreDitheredWithoutAnOpacityWriter) {
  Canvas canvas(10, 10);
  canvas.io.putPixel = Canvas::PutPixel;
  RasterDrawing drawing(canvas);
  Eevg_DeviceColor half = kRed;
  half.opacity = 128; // level 12
  ErrorSlot err;
  EXPECT_EQ(eevg_Wrdot(RasterOf(*drawing.get()), 0, 9, half, &err), 0); // row 0
  EXPECT_EQ(eevg_Wrdot(RasterOf(*drawing.get()), 2, 6, half, &err), 0); // row 3: threshold 25
  // The full colour is used so that the window, not the dither, has to be what drops this pixel.
  EXPECT_EQ(eevg_Wrdot(RasterOf(*drawing.get()), 12, 6, kRed, &err), 0); // outside: dropped
  EXPECT_EQ(canvas.log, (Log{"pixel 0,0"}));
}

// Each level puts its own report in front of the one it received, so the chain reads from the
// outermost call down to the device's message. The checks on the links are ASSERTs because the
// following lines dereference the next link.
TEST(EevgClip, DevicePixelFailureIsChained) {
  Canvas canvas(10, 10);
  canvas.io.putPixel = Canvas::PutPixel;
  canvas.failPut = true;
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  const int32_t points[4] = {0, 0, 3, 0};
  EXPECT_EQ(eevg_Thinply(RasterOf(*drawing.get()), kRed, 1, points, &err), -1);
  ASSERT_TRUE(Reported(err.get(), "eevg_Thinply", 1, "Unable to begin thin polyline"));
  ASSERT_TRUE(Reported(err->next, "eevg_Wrdot", 1, "Unable to write pixel"));
  EXPECT_EQ(std::string(err->next->next->message), "disk full");
}

// Blending needs the old pixel, so it happens only when the device has getPixel. Coverage 128 of
// red over blue gives red 255 * 128 / 255 = 128 and leaves blue 255 * 127 / 255 = 127. Without
// getPixel the same coverage writes the full colour.
TEST(EevgClip, AntiAliasedDotsBlendWithTheTarget) {
  struct Case {
    bool getPixel;
    int32_t coverage;
    int32_t red;
  } cases[] = {{true, 128, 128}, {true, 255, 255}, {false, 128, 255}, {true, 64, 64}};
  for (const Case &c : cases) {
    Canvas canvas(4, 4);
    canvas.io.putPixel = Canvas::PutPixel;
    if (c.getPixel) canvas.io.getPixel = Canvas::GetPixel;
    canvas.Device(1, 1) = {0, 0, 0, 255, 255};
    RasterDrawing drawing(canvas);
    ErrorSlot err;
    EXPECT_EQ(eevg_Wrdota(RasterOf(*drawing.get()), 1, 1, c.coverage, kRed, &err), 0);
    EXPECT_EQ(canvas.Device(1, 1).red, c.red) << c.coverage;
    EXPECT_EQ(canvas.Device(1, 1).blue, c.getPixel ? 255 - c.red : 0) << c.coverage;
  }
}

TEST(EevgClip, ExtremeComponentsBlendAsTheEndsOfTheirRange) {
  // Colours far outside 0..255, given or read back from the device, blend like 0 and 255.
  struct Case {
    Eevg_DeviceColor colour;
    Eevg_Color old;
  } cases[] = {
      {{INT32_MAX, INT32_MIN, 1000000, 1, 255}, {0, 0, 0, 0, 255}},
      {{-5, 256, INT32_MIN + 1, 1, 255}, {0, INT32_MIN, INT32_MAX, 300, 255}},
  };
  for (const Case &c : cases) {
    Canvas canvas(4, 4);
    canvas.io.putPixel = Canvas::PutPixel;
    canvas.io.getPixel = Canvas::GetPixel;
    canvas.Device(1, 1) = c.old;
    RasterDrawing drawing(canvas);
    ErrorSlot err;
    EXPECT_EQ(eevg_Wrdota(RasterOf(*drawing.get()), 1, 1, 128, c.colour, &err), 0);
    // Both components are clamped before they are weighted, which also keeps the products within
    // 32 bits. A value above 255 over one below 0 gives (255 * 128 + 0 * 127) / 255 = 128.
    auto expected = [](int32_t now, int32_t before) {
      return (std::clamp(now, 0, 255) * 128 + std::clamp(before, 0, 255) * 127) / 255;
    };
    EXPECT_EQ(canvas.Device(1, 1).red, expected(c.colour.red, c.old.red));
    EXPECT_EQ(canvas.Device(1, 1).green, expected(c.colour.green, c.old.green));
    EXPECT_EQ(canvas.Device(1, 1).blue, expected(c.colour.blue, c.old.blue));
  }
}

// The tile's phase comes from the image position, not from where the run starts. Column 13 is tile
// column 13 % 8 = 5, so on tile row 1 the run reads 15, 16, 17 and then wraps to 10, 11.
TEST(EevgClip, PatternTileRepeatsFromTheImageCorner) {
  Canvas canvas(40, 10);
  canvas.io.putSpan = Canvas::PutSpan;
  RasterDrawing drawing(canvas);
  Eevg_FillPattern pattern{};
  pattern.usePattern = 1;
  pattern.patternStack = egda_BaseDataStackCreate(4, 8, 8, EGDA_TYPE_U8, EGDA_RASTER, nullptr);
  ASSERT_TRUE(pattern.patternStack);
  for (int32_t row = 0; row < 8; ++row)
    for (int32_t column = 0; column < 8; ++column) {
      auto *red = pattern.patternStack->layers[0];
      red->origin[row * red->pitch + column] = static_cast<uint8_t>(10 * row + column);
      auto *alpha = pattern.patternStack->layers[3];
      alpha->origin[row * alpha->pitch + column] = 255;
    }
  drawing->output.fillPattern = &pattern;
  ErrorSlot err;
  // Device y 8 is image row 1.
  EXPECT_EQ(eevg_WrHlin(RasterOf(*drawing.get()), 13, 8, 5, kRed, &err), 0) << Chain(err.get());
  EXPECT_EQ(canvas.log, (Log{"span 13,1 5: 15 16 17 10 11"}));
  // The drawing is declared before the pattern and so is destroyed after it; the pointer is
  // cleared before the stack is freed so that it never dangles.
  drawing->output.fillPattern = nullptr;
  egda_BaseDataStackDelete(pattern.patternStack, nullptr);
}

// A pattern stack of layers kept column by column is no tile: the fill paints in its colour, and
// nothing is read past the layers (a tall matrix read row by row would reach far past its two
// columns).
TEST(EevgClip, PatternLayersKeptByColumnPaintTheColour) {
  // The square matrix has the shape of a valid tile, so only its object type can rule it out.
  struct Case {
    const char *what;
    int32_t objectType, rows, columns;
  } cases[] = {
      {"tall matrix", EGDA_MATRIX, 30, 2},
      {"square matrix", EGDA_MATRIX, 8, 8},
      {"table", EGDA_TABLE, 30, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Forty rows exceed the tallest layer's 30, so the fill also runs past the end of a tile.
    Canvas canvas(4, 40);
    canvas.io.putSpan = Canvas::PutSpan;
    canvas.io.putVector = Canvas::PutVector;
    canvas.io.putPixel = Canvas::PutPixel;
    RasterDrawing drawing(canvas);
    Eevg_FillPattern pattern{};
    pattern.usePattern = 1;
    pattern.patternStack = egda_BaseDataStackCreate(4, c.rows, c.columns, EGDA_TYPE_U8, c.objectType, nullptr);
    ASSERT_TRUE(pattern.patternStack);
    for (int32_t b = 0; b < 4; ++b) {
      Egda_BaseData *layer = pattern.patternStack->layers[b];
      // Layers kept by column have a pitch that spans a column, hence pitch times columns for the
      // size. The value 17 differs from the fill's red, so a pixel taken from the pattern would be
      // missed by the count below.
      std::memset(layer->origin, b == 3 ? 255 : 17, static_cast<std::size_t>(layer->pitch) * c.columns);
    }
    drawing->output.fillPattern = &pattern;
    ErrorSlot err;
    for (int32_t y = 0; y < 40; ++y)
      ASSERT_EQ(eevg_WrHlin(RasterOf(*drawing.get()), 0, y, 2, kRed, &err), 0) << Chain(err.get());
    int32_t red = 0;
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 2; ++x) red += canvas.Device(x, y).red == kRed.red ? 1 : 0;
    // 40 rows of 2 pixels each: every pixel of the fill must have the plain colour.
    EXPECT_EQ(red, 80);
    drawing->output.fillPattern = nullptr;
    egda_BaseDataStackDelete(pattern.patternStack, nullptr);
  }
}

// The width in sub-pixels selects one of three ways to draw: a thin polyline, a square pen stamped
// at each step, or a filled outline.
TEST(EevgClip, TracePenWritesEachPixelOnce) {
  Canvas canvas(10, 10);
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  // A 2 x 2 pen (width 23) along 24 sub-pixels from the left edge of pixel 1.
  const int32_t points[4] = {8, 8, 32, 8};
  // Part i runs from starts[i] up to starts[i + 1] in points, so one part needs two entries.
  const int32_t starts[2] = {0, 2};
  // Width 23 holds two whole pixels. The path visits x 1 to 4, and each position stamps two runs
  // of two pixels, on image rows 8 and 7, which makes eight vectors. Neighbouring stamps overlap
  // by a column.
  EXPECT_EQ(eevg_TracePolygon(WidePenOf(*drawing.get()), 1, starts, points, kRed, 23, &err), 0)
      << Chain(err.get());
  EXPECT_EQ(canvas.log, (Log{"vector 1,8 2,8", "vector 1,7 2,7", "vector 2,8 3,8",
                             "vector 2,7 3,7", "vector 3,8 4,8", "vector 3,7 4,7",
                             "vector 4,8 5,8", "vector 4,7 5,7"}));
  // Width 15 is a thin polyline (one vector), width 24 the wide path.
  canvas.log.clear();
  EXPECT_EQ(eevg_TracePolygon(WidePenOf(*drawing.get()), 1, starts, points, kRed, 15, &err), 0);
  EXPECT_EQ(canvas.log, (Log{"vector 1,8 4,8"}));
  // The wide path fills an outline: runs of rows instead of the pen's blocks.
  canvas.log.clear();
  EXPECT_EQ(eevg_TracePolygon(WidePenOf(*drawing.get()), 1, starts, points, kRed, 24, &err), 0)
      << Chain(err.get());
  EXPECT_FALSE(canvas.log.empty());
  // Device pixel (2, 1) lies on the path itself, so the outline has to cover it; its exact runs
  // are left open.
  EXPECT_TRUE(canvas.Set(2, 1));
}

} // namespace
