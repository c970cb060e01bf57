/*
 * Tests the conversion of RGB to intensity, hue and saturation, and the rainbow ramp made by
 * eclb_ROYGBIV. The conversion is compared with known colours, then with the same hues at scales
 * where squaring a component leaves the range of a double. The ramp arrives as a stack of three
 * one-column tables, red, green and blue, read entry by entry and deleted by the caller. Refused
 * arguments and failed allocations must give a null ramp.
 */
#include "eclb.h"

#include <gtest/gtest.h>

#include <cmath>

#include "emsc.h"
#include "taviron_testing.h"

// Intensity is the mean of the components and saturation is 1 - min / intensity: pink has
// intensity 2/3, so 1 - 0.5 / (2/3) = 0.25. Dark orange lies halfway from red (0) to yellow (60),
// hence hue 30. Greys, black and white have no hue and are expected to give 0 for it.
TEST(EclbRgbToIhs, KnownColours) {
  const struct {
    const char *name;
    double r, g, b;
    double intensity, hue, saturation;
  } colours[] = {
      {"red", 1, 0, 0, 1.0 / 3, 0, 1},        {"green", 0, 1, 0, 1.0 / 3, 120, 1},
      {"blue", 0, 0, 1, 1.0 / 3, 240, 1},     {"yellow", 1, 1, 0, 2.0 / 3, 60, 1},
      {"cyan", 0, 1, 1, 2.0 / 3, 180, 1},     {"magenta", 1, 0, 1, 2.0 / 3, 300, 1},
      {"white", 1, 1, 1, 1, 0, 0},            {"black", 0, 0, 0, 0, 0, 0},
      {"grey", 0.5, 0.5, 0.5, 0.5, 0, 0},     {"dark orange", 0.5, 0.25, 0, 0.25, 30, 1},
      {"pink", 1, 0.5, 0.5, 2.0 / 3, 0, 0.25},
  };
  for (const auto &c : colours) {
    // No expected value is -1, so an output left unwritten fails the comparison.
    double i = -1, h = -1, s = -1;
    eclb_RgbToIhs(c.r, c.g, c.b, &i, &h, &s);
    EXPECT_NEAR(i, c.intensity, 1e-12) << c.name;
    EXPECT_NEAR(h, c.hue, 1e-9) << c.name;
    EXPECT_NEAR(s, c.saturation, 1e-12) << c.name;
  }
  // The hue of a colour does not depend on its scale: values whose squares vanish or overflow
  // keep the hue of the same colour near 1.
  const struct {
    double r, g, b, hue;
  } scaled[] = {{0, 1e-200, 0, 120},   {0, 0, 3e-310, 240},    {1e-250, 1e-250, 0, 60},
                {2e-300, 1e-300, 0, 30}, {1e308, 0, 1e308, 300}, {0, 1e300, 1e300, 180}};
  for (const auto &c : scaled) {
    double h = -1;
    eclb_RgbToIhs(c.r, c.g, c.b, nullptr, &h, nullptr);
    EXPECT_NEAR(h, c.hue, 1e-9) << c.r << ", " << c.g << ", " << c.b;
  }
  // Out pointers may be null.
  double i = 0;
  eclb_RgbToIhs(1, 1, 1, &i, nullptr, nullptr);
  EXPECT_EQ(i, 1);
}

TEST(EclbROYGBIV, RampThroughTheSevenColours) {
  Eerr_ErrorReport *err = nullptr;
  Egda_BaseDataStack *ramp = eclb_ROYGBIV(7, 7, &err);
  ASSERT_NE(ramp, nullptr);
  ASSERT_EQ(ramp->count, 3);
  // With seven steps each entry falls exactly on one anchor colour, so this table is the list of
  // anchors itself.
  const double want[7][3] = {{1, 0, 0}, {1, 0.5, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {75 / 255.0, 0, 130 / 255.0}, {143 / 255.0, 0, 1}};
  for (int c = 0; c < 3; ++c) {
    const Egda_BaseData *column = ramp->layers[c];
    EXPECT_EQ(column->rows, 7);
    EXPECT_EQ(column->columns, 1);
    EXPECT_EQ(column->pixelType, EGDA_TYPE_F64);
    EXPECT_EQ(column->objectType, EGDA_TABLE);
    for (int k = 0; k < 7; ++k) EXPECT_DOUBLE_EQ(reinterpret_cast<const double *>(column->data)[k], want[k][c]) << k << "," << c;
  }
  egda_BaseDataStackDelete(ramp, nullptr);

  // Between anchors the ramp is linear; past the steps it stays violet; one step is all red.
  const struct {
    int32_t count, steps, entry;
    // Entry k of n steps lies at 6k / (n - 1) along the seven anchors. Entry 1 of 13 is at 0.5,
    // between red and orange, so green is 0.25; entry 1 of 3 is at 3, which is green. Entry 4 of 5
    // is beyond the 3 steps.
    double r, g, b;
  } cases[] = {{13, 13, 1, 1, 0.25, 0}, {13, 13, 12, 143 / 255.0, 0, 1}, {5, 3, 4, 143 / 255.0, 0, 1},
               {5, 3, 1, 0, 1, 0},      {2, 1, 1, 1, 0, 0}};
  for (const auto &k : cases) {
    ramp = eclb_ROYGBIV(k.count, k.steps, &err);
    ASSERT_NE(ramp, nullptr);
    const double got[3] = {reinterpret_cast<double *>(ramp->layers[0]->data)[k.entry],
                           reinterpret_cast<double *>(ramp->layers[1]->data)[k.entry],
                           reinterpret_cast<double *>(ramp->layers[2]->data)[k.entry]};
    EXPECT_NEAR(got[0], k.r, 1e-12) << k.count << "/" << k.steps << " entry " << k.entry;
    EXPECT_NEAR(got[1], k.g, 1e-12) << k.count << "/" << k.steps << " entry " << k.entry;
    EXPECT_NEAR(got[2], k.b, 1e-12) << k.count << "/" << k.steps << " entry " << k.entry;
    egda_BaseDataStackDelete(ramp, nullptr);
  }
  // A count of zero is valid and gives a stack of empty columns, unlike the negative count below.
  ramp = eclb_ROYGBIV(0, 1, &err);
  ASSERT_NE(ramp, nullptr);
  EXPECT_EQ(ramp->layers[2]->rows, 0);
  egda_BaseDataStackDelete(ramp, nullptr);

  for (auto [count, steps] : {std::pair{-1, 1}, std::pair{3, 0}}) {
    EXPECT_EQ(eclb_ROYGBIV(count, steps, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->reporter, "eclb_ROYGBIV");
    EXPECT_EQ(err->code, 1);
    eerr_DeleteErrorReportEx(&err);
  }
}

TEST(EclbROYGBIV, SurvivesAllocationFailures) {
  const auto counts = taviron::testing::SweepAllocationFailures([](Eerr_ErrorReport **err, taviron::testing::Failing kind) {
    Egda_BaseDataStack *ramp = eclb_ROYGBIV(4, 4, err);
    // The report is checked for heap failures alone: code 2, with the report of the cause chained
    // behind it.
    if (!ramp && kind == taviron::testing::Failing::Heap) {
      EXPECT_TRUE(taviron::testing::Reported(*err, "eclb_ROYGBIV", 2));
      EXPECT_NE((*err)->next, nullptr);
    }
    egda_BaseDataStackDelete(ramp, nullptr);
    return ramp != nullptr;
  });
  EXPECT_LT(counts.heap, 20);
}
