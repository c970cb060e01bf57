// Control record, drawing set-up and tear-down, world transform, clip window and conversions.
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "eevg_internal.h"
#include "eevg.h"
#include "emsc.h"
#include "epmg.h"
#include "eprf.h"
#include "graphics_testing.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::Reported;
using taviron::testing::ErrorSlot;

// The four empty callbacks in this group only have to be non-null: eevg_DrawingInit refuses an
// anti-aliased set-up without pixel callbacks (code 15) and a strip device without block callbacks
// (code 14). The tests that install them draw nothing, so the bodies do no work.
void NoPixel(void *, const Eevg_Color *, const double *, Eerr_ErrorReport **) {}
void NoGetPixel(void *, Eevg_Color *, const double *, Eerr_ErrorReport **) {}
// Hands the caller's own rectangle back unchanged, which keeps the returned pointer valid without
// allocating anything.
Eevg_RGBPixelRect *NoGetBlock(void *, Eevg_RGBPixelRect *r, const double *, const double *,
                              Eerr_ErrorReport **) {
  return r;
}
int32_t NoPutBlock(void *, Eevg_RGBPixelRect *, const double *, const double *, Eerr_ErrorReport **) {
  return 0;
}

// A device of 1000 x 500 pixels over the world (0, 0) - (999, 499) with a callback record.
class DrawingTest : public taviron::graphics::testing::DrawingRecordsTest {
protected:
  // A fatal failure in the base set-up only returns from that function, so it is checked here
  // before device_ and world_ are dereferenced. The world spans 999 units over 1000 pixels, from
  // first pixel to last, which makes one world unit one pixel: the point (500, 250) converts to
  // (500, 250).
  void SetUp() override {
    DrawingRecordsTest::SetUp();
    if (HasFatalFailure()) return;
    device_->width = 1000;
    device_->height = 500;
    world_->upperRight->x = 999;
    world_->upperRight->y = 499;
  }
  // Builds a drawing from whatever the fixture's records hold at the time of the call. Tests
  // therefore change device_, world_ or grio_ first, and call Init again when a later change has
  // to take effect.
  Eevg_Drawing *Init(Eerr_ErrorReport **err = nullptr) { return MakeDrawing(err); }
};

TEST_F(DrawingTest, ControlRecordIsSizedByTheFontDataBase) {
  ErrorSlot err;
  EXPECT_EQ(eevg_Init(&err), control_);
  EXPECT_EQ(control_->loadedFontCount, eevg_FontDataBaseFontCountGet(nullptr));
  EXPECT_EQ(control_->loadedFontCount, 11);
  EXPECT_EQ(control_->loadedFontsUsed, 0);
  // eevg_Free clears the pointer it is given, so it gets a copy. control_ keeps the address, and
  // the last check uses it to show that eevg_Init still returns the same record after the free.
  Eevg_Control *copy = control_;
  eevg_Free(&copy, &err);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(eevg_Init(nullptr), control_);
}

TEST_F(DrawingTest, InitReportsEachCheckInOrder) {
  Eevg_GrIOInfo blockless{};
  // The first rows each supply one more pointer than the row before, so the next check in line is
  // the one that fails: with control_ alone the code is 2, with control_ and device_ it is 3. The
  // later rows have all four pointers and fail on the combination of device type, anti-aliasing,
  // colour mode and callbacks.
  struct Case {
    const char *what;
    Eevg_Control *control;
    Eevg_DeviceInfo *device;
    Eevg_WorldInfo *world;
    Eevg_GrIOInfo *grio;
    int32_t deviceType, antiAlias, colorMode;
    int code;
    const char *message;
  } cases[] = {
      {"all missing", nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 1, "NULL Eevg Control Pointer"},
      {"device", control_, nullptr, nullptr, nullptr, 0, 0, 0, 2, "NULL Eevg Device Pointer"},
      {"world", control_, device_, nullptr, nullptr, 0, 0, 0, 3, "NULL Eevg World Pointer"},
      {"graphics", control_, device_, world_, nullptr, 0, 0, 0, 4, "NULL Eevg Graphics Pointer"},
      {"strip without blocks", control_, device_, world_, &blockless, 1, 0, 7, 14,
       "NULL Eevg Graphics Get/Put Block Pointer"},
      {"anti-aliased without pixels", control_, device_, world_, &blockless, 0, 1, 7, 15,
       "NULL Eevg Graphics Get/Put Pixel Pointer"},
      {"type 2 anti-aliased without pixels", control_, device_, world_, &blockless, 2, 1, 0, 15,
       "NULL Eevg Graphics Get/Put Pixel Pointer"},
      {"colour mode", control_, device_, world_, &blockless, 0, 0, 2, 6, "Invalid Drawing Color Mode"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // All three fields are written on each pass because the rows share one device record. Values
    // left by an earlier row would otherwise decide which check answers.
    device_->deviceType = c.deviceType;
    device_->antiAlias = c.antiAlias;
    device_->colorMode = c.colorMode;
    // The count is compared while the report is still held in err. Equality therefore means both
    // that the refused set-up released what it had taken and that the report itself does not show
    // in this count.
    const int64_t live = emsc_TestLiveBlocks();
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawingInit(c.control, c.device, c.world, c.grio, &err), nullptr);
    EXPECT_TRUE(Reported(err.get(), "eevg_DrawingInit", c.code, c.message));
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

TEST_F(DrawingTest, InitFailsOnAnEmptyDeviceAndAFlatWorld) {
  ErrorSlot err;
  // A side of INT32_MIN pixels has no last pixel in 32 bits: it was taken for a device of
  // INT32_MAX pixels, and the first fill wrote far outside the scan-line buffer.
  for (const int32_t side : {0, -1, INT32_MIN + 1, INT32_MIN}) {
    for (const bool wide : {true, false}) {
      SCOPED_TRACE(::testing::Message() << side << (wide ? " wide" : " high"));
      device_->width = wide ? side : 1000;
      device_->height = wide ? 500 : side;
      EXPECT_EQ(Init(&err), nullptr);
      // This has to be an ASSERT, since the next line follows err->next. The outer report comes
      // from the set-up and the one linked behind it names the cause, here the clip window.
      ASSERT_TRUE(Reported(err.get(), "eevg_DrawingInit", 7, "Error setting drawing clip window"));
      EXPECT_TRUE(Reported(err->next, "eevg_SetClipWindow", 1, "Nonsense Clip Window"));
    }
  }

  // The last pass left the height at INT32_MIN. Both sides are put right so that the clip window
  // succeeds and the world is the part that fails.
  device_->width = 1000;
  device_->height = 500;
  // A height of 1e-11 is not zero, yet it is refused: the test for a flat world has a tolerance
  // and does not compare with zero exactly.
  world_->upperRight->y = 1e-11;
  EXPECT_EQ(Init(&err), nullptr);
  ASSERT_TRUE(Reported(err.get(), "eevg_DrawingInit", 10, "Error setting world for drawing"));
  EXPECT_TRUE(Reported(err->next, "eevg_World", 2, "Invalid World Coordinate System"));
}

// Devices up to 16777216 pixels on a side are drawn to their far corner; larger ones are refused
// (their far pixels lie past the sub-pixels a shape is converted to, and went undrawn).
TEST_F(DrawingTest, HugeDevicesAreDrawnToTheirFarCornerOrRefused) {
  // Counts what reaches the device instead of storing it, as a picture of 16777216 columns would
  // be needed otherwise. far counts writes in the last ten columns of the first three rows, and
  // outside counts writes beyond the device.
  struct Far {
    int32_t width, height;
    int64_t writes = 0, far = 0, outside = 0;
    static void Put(void *user, const Eevg_Color *, const double *p, Eerr_ErrorReport **) {
      auto &d = *static_cast<Far *>(user);
      ++d.writes;
      // The condition is written as the negation of being inside, so a position that is NaN, for
      // which every comparison is false, counts as outside too.
      if (!(p[0] >= 0 && p[0] < d.width && p[1] >= 0 && p[1] < d.height)) ++d.outside;
      if (p[0] >= d.width - 10.0 && p[1] <= 2) ++d.far;
    }
    // A run is judged by its two ends: if both lie on the device, so does everything between them.
    // It therefore adds two to writes.
    static void PutVector(void *user, const Eevg_Color *c, const double *a, const double *b,
                          Eerr_ErrorReport **err) {
      Put(user, c, a, err);
      Put(user, c, b, err);
    }
  };
  // The limit is tried at its exact edge on both axes: 1 << 24 is 16777216 and is drawn, one more
  // is refused. The sides up to INT32_MAX check that larger values do not wrap round and pass.
  const struct {
    int32_t width, height;
    bool drawn;
  } cases[] = {{1 << 24, 3, true},        {3, 1 << 24, true},  {(1 << 24) + 1, 3, false},
               {3, (1 << 24) + 1, false}, {1 << 26, 3, false}, {3, 1 << 28, false},
               {INT32_MAX, 2, false},     {2, INT32_MAX, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // The callbacks reach this object through userData, so it must outlive every draw of the pass.
    // The next pass replaces the pointer before anything is drawn again.
    Far far{c.width, c.height};
    grio_->userData = &far;
    grio_->putPixel = Far::Put;
    grio_->putVector = Far::PutVector;
    device_->width = c.width;
    device_->height = c.height;
    // Unit 1 makes the line width below a count of pixels, independent of the world window.
    device_->lineWidthUnit = 1;
    *world_->upperRight = {c.width - 1.0, c.height - 1.0};
    ErrorSlot err;
    if (!c.drawn) {
      EXPECT_EQ(Init(&err), nullptr);
      EXPECT_TRUE(Reported(err.get(), "eevg_DrawingInit", 17,
                           "Device larger than 16777216 pixels on a side"));
      continue;
    }
    ASSERT_NE(Init(&err), nullptr) << Chain(err.get());
    // A one-pixel line across the far columns of the second image row.
    Eevg_LineStyle *style = eevg_LineStyleCreate(nullptr);
    eevg_LineCompositionCreate(1, &style->composition, nullptr);
    style->composition.data[0].color = eevg_ColorCreate(nullptr);
    *style->composition.data[0].color = {0, 0, 0, 0, 255};
    style->composition.data[0].width = 1;
    style->displayLine = 1;
    Efga_CoordinateBlock *line = efga_BaseCoordBlockCreate(2, 2, 1, 10, nullptr);
    // World y grows upwards while the callbacks count rows from the top, so height - 2 arrives as
    // row 1. With a height of 16777216 that is world y 16777214, and it still satisfies the p[1]
    // <= 2 test in Put.
    const double top = c.height - 2.0;
    const double xy[] = {c.width - 8.0, top, c.width - 1.0, top};
    // The four doubles are two x, y pairs, running from width - 8 to width - 1. Both ends lie
    // within the last ten columns that Put counts as far.
    std::memcpy(line->parts[0]->origin, xy, sizeof xy);
    EXPECT_EQ(eevg_DrawPolyLine(drawing_, style, 0, line, &err), 0) << Chain(err.get());
    EXPECT_GT(far.far, 0);
    EXPECT_EQ(far.outside, 0);
    efga_CoordBlockDelete(line, nullptr);
    eevg_LineStyleFree(&style);
  }
}

TEST_F(DrawingTest, StripDeviceNeedsNoPixelCallbacks) {
  // Anti-aliasing is switched on and no pixel callback is installed, a combination that gives code
  // 15 for the device types 0 and 2. For type 1 the two block callbacks are enough, and the set-up
  // goes on to make the strip file.
  grio_->getBlock = NoGetBlock;
  grio_->putBlock = NoPutBlock;
  device_->deviceType = 1;
  device_->antiAlias = 1;
  device_->stripRows = 64;
  device_->burnInValue = 256;
  ErrorSlot err;
  ASSERT_NE(Init(&err), nullptr) << Chain(err.get());
  EXPECT_NE(drawing_->output.stripFile, nullptr);
}

TEST_F(DrawingTest, InitFillsTheRecord) {
  grio_->putPixel = NoPixel;
  grio_->getPixel = NoGetPixel;
  device_->colorMode = EEVG_PSEUDOCOLOR;
  device_->deviceType = 2;
  device_->antiAlias = 1;
  ErrorSlot err;
  ASSERT_NE(Init(&err), nullptr) << Chain(err.get());
  const Eevg_Drawing &d = *drawing_;
  EXPECT_EQ(d.output.grIOInfo, grio_);
  EXPECT_EQ(d.control, control_);
  EXPECT_EQ(d.output.pseudoColour, 1);
  EXPECT_EQ(d.output.deviceType2, 1);
  EXPECT_EQ(d.output.stripFileInUse, 0);
  EXPECT_EQ(d.output.antiAlias, 1);
  // The mask is 0 with anti-aliasing and 7 without, as the end of this test shows. 7 covers the
  // three low bits of a sub-pixel coordinate, in step with subPixelShift 3, which gives 8
  // sub-pixels to a pixel; the last row 499 accordingly becomes 499 * 8 = 3992 in subClipYMax.
  EXPECT_EQ(d.fill.antiAliasMask, 0);
  EXPECT_EQ(d.path.pointCapacity, 1000);
  EXPECT_EQ(d.path.polygonStartCapacity, 1000);
  EXPECT_EQ(d.curve.curveStackCapacity, 100);
  EXPECT_EQ(d.curve.curveFlatness, 2);
  EXPECT_EQ(d.view.subPixelShift, 3);
  EXPECT_EQ(d.view.deviceXMax, 999);
  EXPECT_EQ(d.view.deviceYMax, 499);
  EXPECT_EQ(d.view.clipXMax, 999);
  EXPECT_EQ(d.view.subClipYMax, 499 * 8);
  EXPECT_EQ(d.output.opaqueFallback, 1);
  EXPECT_EQ(d.view.worldLowerLeft, world_->lowerLeft);
  EXPECT_EQ(0, std::memcmp(&d.output.grIOInfoCopy, grio_, sizeof *grio_));
  EXPECT_GE(d.wide.mitreLimit, 1.0);
  // The drawing reads the caller's record; its copy is what eevg_GrIOInfoGet hands out.
  EXPECT_EQ(eevg_GrIOInfoGet(drawing_, &err), &drawing_->output.grIOInfoCopy);
  EXPECT_EQ(eevg_GrIOInfoInternalGet(drawing_, &err), grio_);
  EXPECT_EQ(eevg_GrIOInfoGet(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_GrIOInfoGet", 4, "Error finding the contents of the drawing"));

  // Any opacity writer turns the opaque fallback off.
  grio_->putVectorOpacity = [](void *, const Eevg_Color *, const double *, const double *,
                               Eerr_ErrorReport **) -> int32_t { return 0; };
  // Init is called a second time because these settings are worked out during set-up. d was bound
  // to the first record, so the checks from here on go through drawing_.
  device_->antiAlias = 0;
  ASSERT_NE(Init(&err), nullptr);
  EXPECT_EQ(drawing_->output.opaqueFallback, 0);
  EXPECT_EQ(drawing_->fill.antiAliasMask, 7);
}

TEST_F(DrawingTest, InitSurvivesEveryAllocationFailure) {
  const auto counts = taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) {
    Eevg_Drawing *drawing = eevg_DrawingInit(control_, device_, world_, grio_, err);
    // The outcome is noted before the free, which clears the pointer. In a failing run the free is
    // handed a null drawing; its complaint goes to nullptr, so the report in err that belongs to
    // the set-up is left alone.
    const bool made = drawing != nullptr;
    eevg_DrawingFree(&drawing, nullptr);
    return made;
  });
  // At least three heap allocations must have been made to fail in turn. A lower count would mean
  // the sweep no longer reaches the buffers inside the drawing.
  EXPECT_GE(counts.heap, 3);
}

TEST_F(DrawingTest, WorldCornersMapToPixelCentres) {
  device_->width = 100;
  device_->height = 50;
  world_->lowerLeft->x = 10;
  world_->lowerLeft->y = 20;
  world_->upperRight->x = 30;
  world_->upperRight->y = 40;
  ASSERT_NE(Init(), nullptr);
  const Eevg_Drawing &d = *drawing_;
  // Applies the transform by hand and rounds to eighths of a pixel. The scale is 99 / 20 = 4.95 in
  // x, and the offset contains half a pixel, so the corner x = 10 gives 4 eighths and x = 30 gives
  // 99.5 pixels, which is 796 eighths.
  auto sub = [&](double x, double y) {
    return std::make_pair(std::lround((x * d.view.scaleX + d.view.offsetX) * 8),
                          std::lround((y * d.view.scaleY + d.view.offsetY) * 8));
  };
  EXPECT_EQ(sub(10, 20), std::make_pair(4L, 4L));
  EXPECT_EQ(sub(30, 40), std::make_pair(8L * 100 - 4, 8L * 50 - 4));

  double dx = 0, dy = 0;
  ErrorSlot err;
  // This conversion leaves the half pixel out: x = 20 lies 10 units from the left edge and gives
  // 10 * 4.95 = 49.5, y = 30 gives 10 * 2.45 = 24.5. The scaling call below applies the factors
  // without any offset, so 2 units become 9.9 and 4.9.
  eevg_PointConvertToDevice(drawing_, 20, 30, &dx, &dy, &err);
  EXPECT_DOUBLE_EQ(dx, 49.5);
  EXPECT_DOUBLE_EQ(dy, 24.5);
  eevg_PointScaleToDevice(drawing_, 2, 2, &dx, &dy, &err);
  EXPECT_DOUBLE_EQ(dx, 9.9);
  EXPECT_DOUBLE_EQ(dy, 4.9);
  eevg_PointConvertToDevice(nullptr, 0, 0, &dx, &dy, &err);
  EXPECT_TRUE(Reported(err.get(), "eevg_PointConvertToDevice", 1, "NULL Eevg Drawing Pointer"));

  // A reversed window mirrors the drawing.
  eevg_World(drawing_, 30, 40, 10, 20, &err);
  EXPECT_FALSE(err);
  // With the x ends given as 30 and 10 the span is -20, so the scale is -4.95 and not an error.
  // Only the size of the span decides: 5e-11 is refused just below.
  EXPECT_LT(drawing_->view.scaleX, 0);
  EXPECT_LT(drawing_->view.scaleY, 0);
  eevg_World(drawing_, 0, 0, 5e-11, 1, &err);
  EXPECT_TRUE(Reported(err.get(), "eevg_World", 2, "Invalid World Coordinate System"));
}

// A window with a corner that is no finite number, or whose span overflows the doubles, is
// refused and the drawing keeps its window (such a window collapsed every point onto one pixel
// or made the transform NaN, while it was taken without a report).
TEST_F(DrawingTest, WorldWithoutFiniteCornersAndSpanIsRefused) {
  ASSERT_NE(Init(), nullptr);
  const double inf = HUGE_VAL, nan = std::nan("");
  // The rows try an infinite or NaN corner in different places. -1e308 to 1e308 has finite corners
  // but a span of 2e308, above the largest double, and four equal infinities give a span of NaN.
  const double cases[][4] = {{0, 0, inf, 499},     {-inf, 0, 999, 499},   {0, 0, 999, -inf},
                             {0, inf, 999, 499},   {nan, 0, 999, 499},    {0, 0, 999, nan},
                             {-1e308, 0, 1e308, 1}, {0, -1e308, 1, 1e308}, {inf, inf, inf, inf}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2] << " " << c[3]);
    ErrorSlot err;
    eevg_World(drawing_, c[0], c[1], c[2], c[3], &err);
    EXPECT_TRUE(Reported(err.get(), "eevg_World", 2, "Invalid World Coordinate System"));
    double dx = 0, dy = 0;
    // In the fixture's window this point converts to itself. Getting exactly (500, 250) after each
    // refusal shows that neither scale nor offset was partly overwritten.
    eevg_PointConvertToDevice(drawing_, 500, 250, &dx, &dy, nullptr);
    EXPECT_DOUBLE_EQ(dx, 500);
    EXPECT_DOUBLE_EQ(dy, 250);
  }
}

TEST_F(DrawingTest, ClipWindowMustOverlapTheDeviceAndIsClippedToIt) {
  ASSERT_NE(Init(), nullptr);
  // The corners may come in either order and fractions are cut off: 200.7 and 100.9 give the
  // columns 100 to 200. Infinite corners are accepted and clipped to the device, unlike NaN.
  struct Case {
    Eevg_Coord a, b;
    bool ok;
    int32_t xMin, yMin, xMax, yMax;
  } cases[] = {
      {{-50, -10}, {-1, 100}, false, 0, 0, 0, 0},     // left
      {{1000, 10}, {1200, 100}, false, 0, 0, 0, 0},   // right
      {{10, 500}, {20, 900}, false, 0, 0, 0, 0},      // above
      {{10, -90}, {20, -1}, false, 0, 0, 0, 0},       // below
      {{200.7, 300.2}, {100.9, 50.5}, true, 100, 50, 200, 300},
      {{-100, -100}, {5000, 5000}, true, 0, 0, 999, 499},
      // A corner that is no number lies nowhere (it was taken as the device's edge).
      {{std::nan(""), 10}, {20, 100}, false, 0, 0, 0, 0},
      {{10, 10}, {20, std::nan("")}, false, 0, 0, 0, 0},
      {{-HUGE_VAL, 50}, {HUGE_VAL, 60}, true, 0, 50, 999, 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a.x << " " << c.a.y << " " << c.b.x << " " << c.b.y);
    ErrorSlot err;
    // A full copy of the view is taken, because a refused window must leave the one in force
    // untouched, and that one differs from row to row as the accepted windows take effect.
    const Eevg_View before = drawing_->view;
    eevg_SetClipWindow(drawing_, &c.a, &c.b, &err);
    if (!c.ok) {
      ASSERT_TRUE(Reported(err.get(), "eevg_SetClipWindow", 2, "Error setting Clip Window for drawing"));
      EXPECT_TRUE(Reported(err->next, "eevg_SetClipWindow", 1, "Nonsense Clip Window"));
      EXPECT_EQ(drawing_->view.clipXMin, before.clipXMin);
      EXPECT_EQ(drawing_->view.clipYMin, before.clipYMin);
      EXPECT_EQ(drawing_->view.clipXMax, before.clipXMax);
      EXPECT_EQ(drawing_->view.clipYMax, before.clipYMax);
      continue;
    }
    EXPECT_FALSE(err) << Chain(err.get());
    EXPECT_EQ(drawing_->view.clipXMin, c.xMin);
    EXPECT_EQ(drawing_->view.clipYMin, c.yMin);
    EXPECT_EQ(drawing_->view.clipXMax, c.xMax);
    EXPECT_EQ(drawing_->view.clipYMax, c.yMax);
    EXPECT_EQ(drawing_->view.subClipXMax, c.xMax * 8);
  }
}

TEST_F(DrawingTest, LineUnitsToPixels) {
  ASSERT_NE(Init(), nullptr);
  world_->upperRight->x = 1998; // two world units per pixel
  ASSERT_NE(Init(), nullptr);
  // The result is in eighths of a pixel, cut towards zero. Units 1 and 2 count pixels: 1.5 gives
  // 12, and -0.99 gives -7.92, hence -7. Unit 3 counts world units, two to a pixel here, so 4.0 is
  // 2 pixels or 16. 0x10001 behaves as unit 1, and unit 4 yields 0.
  struct Case {
    int32_t unit;
    double value;
    int32_t expected;
  } cases[] = {{2, 1.5, 12}, {1, 1.5, 12}, {1, -0.99, -7}, {3, 4.0, 16}, {0x10001, 2.0, 16}, {4, 3.0, 0}};
  for (const Case &c : cases) {
    drawing_->line.lineWidthUnit = c.unit;
    EXPECT_EQ(eevg_LineUnitsToPixels(drawing_, c.value), c.expected) << c.unit << " " << c.value;
  }
  EXPECT_EQ(eevg_TestOpaque(255), 1);
  EXPECT_EQ(eevg_TestOpaque(254), 0);
}

TEST_F(DrawingTest, OverrideColourAndSetters) {
  ASSERT_NE(Init(), nullptr);
  const Eevg_Color red{7, 255, 1, 2, 128};
  ErrorSlot err;
  eevg_ColorOverride(drawing_, &red, &err);
  EXPECT_EQ(drawing_->output.overrideActive, 1);
  EXPECT_EQ(drawing_->output.overrideColour.index, 7);
  // Besides the colour as given, a device colour is kept; index and opacity must be carried into
  // it along with the red, green and blue values. Passing a null colour later switches the
  // override off.
  EXPECT_EQ(drawing_->output.overrideDeviceColour.red, 255);
  EXPECT_EQ(drawing_->output.overrideDeviceColour.index, 7);
  EXPECT_EQ(drawing_->output.overrideDeviceColour.opacity, 128);
  eevg_ColorOverride(drawing_, nullptr, &err);
  EXPECT_EQ(drawing_->output.overrideActive, 0);
  // The report carries the name eevg_OverrideColor although the function called is
  // eevg_ColorOverride, so code that matches on the reported name has to use the former.
  eevg_ColorOverride(nullptr, &red, &err);
  EXPECT_TRUE(Reported(err.get(), "eevg_OverrideColor", 1, "NULL Eevg Drawing Pointer"));
  eevg_DrawingSetPixelSize(drawing_, 3, -4);
  eevg_DrawingSetUsingWorldTransform(drawing_, 1);
  EXPECT_EQ(drawing_->view.pixelSizeX, 3);
  EXPECT_EQ(drawing_->view.pixelSizeY, -4);
  EXPECT_EQ(drawing_->view.usingWorldTransform, 1);
}

TEST_F(DrawingTest, EndCallsTheDrawingEndCallbackAndFreeClearsThePointer) {
  static int calls;
  // The counter is static and keeps its value when the test is repeated in one process, hence the
  // reset.
  calls = 0;
  grio_->userData = &calls;
  grio_->drawingEnd = [](void *user, Eerr_ErrorReport **) -> int32_t {
    ++*static_cast<int *>(user);
    return 42;
  };
  ASSERT_NE(Init(), nullptr);
  ErrorSlot err;
  // The callback's own return value is passed through. Without a callback the result is 0, and for
  // a null drawing it is -1 with a report.
  EXPECT_EQ(eevg_DrawingEnd(drawing_, &err), 42);
  EXPECT_EQ(calls, 1);
  grio_->drawingEnd = nullptr; // read at the time of the call
  EXPECT_EQ(eevg_DrawingEnd(drawing_, &err), 0);
  EXPECT_EQ(eevg_DrawingEnd(nullptr, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawingEnd", 1, "NULL Eevg Drawing Pointer"));

  uint8_t *line = eevg_DrawingGetScanLineBuf(drawing_, &err);
  ASSERT_NE(line, nullptr);
  // Writing the last byte checks that the buffer holds one byte for each of the 1000 columns. The
  // second call must return the same buffer, not a fresh one.
  line[999] = 1;
  EXPECT_EQ(eevg_DrawingGetScanLineBuf(drawing_, &err), line);

  eevg_DrawingFree(&drawing_, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(drawing_, nullptr);
  // drawing_ is null after the first free, so this is a second free through a cleared pointer. It
  // and a null pointer-to-pointer get the same report and no crash.
  eevg_DrawingFree(&drawing_, &err);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawingFree", 1, "NULL Eevg Drawing Pointer"));
  eevg_DrawingFree(nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawingFree", 1, "NULL Eevg Drawing Pointer"));
}

TEST_F(DrawingTest, PointBuffersMoveToTheCallerAndGrow) {
  ASSERT_NE(Init(), nullptr);
  drawing_->path.points[0] = 11;
  drawing_->path.pointCount = 1;
  drawing_->path.polygonCount = 1;
  int32_t polygonCount, startCapacity, pointCount, pointCapacity;
  int32_t *starts = nullptr, *points = nullptr;
  ErrorSlot err;
  // The arrays change owner: the caller receives the drawing's filled buffers with their counts
  // and capacities, and the drawing gets new ones with its point count back at 0. The caller must
  // release both with emsc_HeapFree, as done below.
  eevg_MovePointsToLocalPointers(drawing_, &err, &polygonCount, &startCapacity, &starts, &pointCount,
                                 &pointCapacity, &points);
  ASSERT_FALSE(err);
  EXPECT_EQ(points[0], 11);
  EXPECT_EQ(pointCount, 1);
  EXPECT_EQ(pointCapacity, 1000);
  EXPECT_NE(drawing_->path.points, points);
  EXPECT_EQ(drawing_->path.pointCount, 0);
  emsc_HeapFree(points);
  emsc_HeapFree(starts);

  {
    // The second allocation inside the call is the points array, which gives code 6. The braces
    // end the injected failure before the growth checks, which need allocations to work again.
    taviron::testing::FailAllocation fail(2);
    eevg_MovePointsToLocalPointers(drawing_, &err, &polygonCount, &startCapacity, &starts, &pointCount,
                                   &pointCapacity, &points);
  }
  EXPECT_TRUE(Reported(err.get(), "eevg_MovePointsToLocalPointers", 6, "Unable to allocate temporary points array"));

  // Growth keeps the contents and at least adds half the capacity.
  drawing_->path.points[1999] = 5;
  // 1001 points exceed the capacity of 1000, so it grows to the larger of the need and one and a
  // half times the old size, 1500. For 5000 the need wins over 2250. The last call asks for 10 and
  // shows that a buffer is not shrunk.
  ASSERT_TRUE(taviron::graphics::ReservePoints(drawing_->path, 1001, 2));
  EXPECT_EQ(drawing_->path.pointCapacity, 1500);
  EXPECT_EQ(drawing_->path.points[1999], 5);
  ASSERT_TRUE(taviron::graphics::ReservePoints(drawing_->path, 5000, 1001));
  EXPECT_EQ(drawing_->path.pointCapacity, 5000);
  EXPECT_EQ(drawing_->path.polygonStartCapacity, 1500);
  ASSERT_TRUE(taviron::graphics::ReservePoints(drawing_->path, 10, 10));
  EXPECT_EQ(drawing_->path.pointCapacity, 5000);
}

TEST_F(DrawingTest, MitreLimitPreferenceFollowsItsCallbackAndIsAtLeastOne) {
  ErrorSlot err;
  Epmg_Database *database = eprf_DefaultDatabaseGet(EPMG_DEFAULT_CLASS, &err);
  ASSERT_NE(database, nullptr) << Chain(err.get());
  // Looks up a preference by category and name only; the rest of the record stays zero. The caller
  // owns the returned list and releases it with epmg_FreeCallbackList.
  auto callbacks = [&](const char *key) {
    Epmg_Preference record{};
    record.category = const_cast<char *>("annotation");
    record.name = const_cast<char *>(key);
    return epmg_GetCallbackList(database, &record);
  };
  Epmg_CallbackNode *mitre = callbacks("mitre_limit");
  Epmg_CallbackNode *order = callbacks("text_fill_order");
  ASSERT_NE(mitre, nullptr);
  ASSERT_NE(order, nullptr);

  Epmg_Preference change{};
  change.valueType = EPMG_TYPE_NUMBER;
  change.value.number = 0.5;
  // The callback is invoked directly, so no stored preference is changed. It sets a value that the
  // next Init copies into the drawing, where 0.5 shows up raised to 1.0.
  mitre->callback(mitre->userData, &change);
  change.valueType = EPMG_TYPE_ENUM;
  change.value.string = const_cast<char *>("Fill-Last");
  order->callback(order->userData, &change);
  ASSERT_NE(Init(), nullptr);
  EXPECT_EQ(drawing_->wide.mitreLimit, 1.0);
  EXPECT_EQ(drawing_->text.textFillOrder, 1);

  change.value.string = const_cast<char *>("Sideways"); // other texts leave the value
  order->callback(order->userData, &change);
  change.valueType = EPMG_TYPE_NUMBER;
  change.value.number = 4;
  mitre->callback(mitre->userData, &change);
  ASSERT_NE(Init(), nullptr);
  EXPECT_EQ(drawing_->wide.mitreLimit, 4.0);
  EXPECT_EQ(drawing_->text.textFillOrder, 1);

  // The callbacks' values outlive the drawing and would reach the tests that run later, so the
  // fill order and the limit of 10 are set again before the lists are released.
  change.valueType = EPMG_TYPE_ENUM;
  change.value.string = const_cast<char *>("Fill-First");
  order->callback(order->userData, &change);
  change.valueType = EPMG_TYPE_NUMBER;
  change.value.number = 10;
  mitre->callback(mitre->userData, &change);
  epmg_FreeCallbackList(mitre);
  epmg_FreeCallbackList(order);
}

// A mitre limit changed as text reads with a decimal point whatever the process's numeric locale:
// a fraction is taken whole, not refused where the locale has a decimal comma.
TEST_F(DrawingTest, MitreLimitChangedAsTextKeepsItsFractionUnderADecimalCommaLocale) {
  ErrorSlot err;
  Epmg_Database *database = eprf_DefaultDatabaseGet(EPMG_DEFAULT_CLASS, &err);
  ASSERT_NE(database, nullptr) << Chain(err.get());
  Epmg_Preference key{};
  key.category = const_cast<char *>("annotation");
  key.name = const_cast<char *>("mitre_limit");
  Epmg_CallbackNode *mitre = epmg_GetCallbackList(database, &key);
  ASSERT_NE(mitre, nullptr);
  Epmg_Preference change{};
  {
    taviron::testing::DecimalCommaLocale comma;
    if (!comma.Set()) {
      // Skipping returns from the test at once, so the list has to be released first.
      epmg_FreeCallbackList(mitre);
      GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    change.valueType = EPMG_TYPE_STRING;
    change.value.string = const_cast<char *>("2.5");
    // The text is read during this call, while the comma locale is in force. A conversion that
    // followed the locale would stop at the point and give 2 instead of 2.5. Init can therefore
    // run after the guard has ended.
    mitre->callback(mitre->userData, &change);
  }
  ASSERT_NE(Init(), nullptr);
  EXPECT_EQ(drawing_->wide.mitreLimit, 2.5);
  change.valueType = EPMG_TYPE_NUMBER;
  change.value.number = 10;
  mitre->callback(mitre->userData, &change);
  epmg_FreeCallbackList(mitre);
}

TEST(WorldInfo, CreateFreesItsRecordWhenACornerCannotBeMade) {
  // The record, then each corner.
  int64_t run = 0;
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err, taviron::testing::Failing kind) {
        // The first run fails on the record itself, which is reported differently. From the second
        // run on, the failing allocation is a corner, and the record made before it must be
        // released.
        ++run;
        Eevg_WorldInfo *world = eevg_WorldInfoCreate(err);
        if (!world) {
          if (kind == taviron::testing::Failing::Heap && run > 1) {
            EXPECT_TRUE(Reported(*err, "eevg_CoordCreate", 1, "Error allocating Coord"));
          }
          return false;
        }
        EXPECT_EQ(world->lowerLeft->x, 0);
        eevg_WorldInfoFree(&world);
        return true;
      });
  EXPECT_EQ(counts.heap, 3);
  Eevg_DeviceInfo *device = eevg_DeviceInfoCreate(nullptr);
  ASSERT_NE(device, nullptr);
  // A new device record has width unit 2 and no size. Its sides must be filled in before it can be
  // used for a drawing, as a width of 0 is refused.
  EXPECT_EQ(device->lineWidthUnit, 2);
  EXPECT_EQ(device->width, 0);
  eevg_DeviceInfoFree(&device);
  EXPECT_EQ(device, nullptr);
  eevg_DeviceInfoFree(&device);
}

} // namespace
