/*
 * Checks how esig_SignatureStatsComputeFromFS fills a signature's statistics from the image pixels
 * whose values in two bands fall inside an area drawn in the feature space of those bands. The
 * fixture holds a signature with a 256 by 256 feature pair; a test writes an image with known band
 * values, sets the area, runs the computation, then compares the result with figures worked out
 * directly from the same value formula. The stack and the area must both be in place before a
 * successful computation. The failure cases check that a refused, empty or cancelled run leaves
 * the signature's earlier state alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "ecls_testing.h"
#include "emet.h"
#include "esig.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

constexpr int32_t kBands = 3;
constexpr int32_t kWidth = 150; // two blocks across and down with blocks of 128
constexpr int32_t kHeight = 140;

// Band b at (x, y); bands 0 and 1 span the feature space.
double Value(int32_t b, int32_t x, int32_t y, bool real) {
  // The remainders keep band 0 in 0..199, band 1 in 0..179 and band 2 in 20..116, so the values
  // fit u8 and the 256 by 256 grid. The extra 0.5 for real bands is exact in f32, which lets the
  // tests compare minimum and maximum for equality.
  const double v = b == 0 ? (x * 7 + y) % 200 : b == 1 ? (y * 5 + x * 3) % 180 : (x * y) % 97 + 20;
  return real ? v + 0.5 : v;
}

// The signature belongs to the array in set, so TearDown deletes the array and not the signature.
// The feature pair takes band 0 as x and band 1 as y, the order in which Area takes its arguments.
class EsigFeatureSpaceStats : public AoiTest {
protected:
  void SetUp() override {
    AoiTest::SetUp();
    set = esig_SignatureArrayCreate("image", 1, kBands, nullptr);
    signature = SignatureOf(set, 0);
    esig_SignatureSetName(signature, "water");
    signature->featurePair = efsp_PairCreate(nullptr);
    signature->featurePair->width = signature->featurePair->height = 256;
    signature->featurePair->xband = 0;
    signature->featurePair->yband = 1;
  }
  void TearDown() override {
    eimg_LayerStackClose(stack, nullptr);
    esig_SignatureArrayDelete(set, nullptr);
    AoiTest::TearDown();
  }
  // The image (u8 or f32 bands) opened as a stack.
  void Image(bool real) {
    const std::string file = dir_ / "image.img";
    Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), kBands, nullptr);
    Eimg_LayerStack *made =
        eimg_LayerStackCreate(names, EIMG_ATHEMATIC, real ? EGDA_TYPE_F32 : EGDA_TYPE_U8, kWidth, kHeight, nullptr, &err, 0);
    ASSERT_NE(made, nullptr) << Chain(err);
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(kBands, kWidth, kHeight, EGDA_TYPE_F64, nullptr);
    for (int32_t b = 0; b < kBands; ++b)
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) lower::At<double>(*rects->layers[b], y, x) = Value(b, x, y, real);
    ASSERT_EQ(eimg_LayerStackWrite(made, 0, 0, kWidth, kHeight, rects, &err), 0) << Chain(err);
    eimg_PixelRectStackDelete(rects, nullptr);
    eimg_LayerStackClose(made, nullptr);
    // The names serve both the creation and this reopening, so the list is deleted after the
    // second use.
    stack = eimg_LayerStackOpen(names, nullptr, &err, 0);
    eimg_LayerNameStackDelete(names, nullptr);
    ASSERT_NE(stack, nullptr) << Chain(err);
  }
  // The feature-space area of the values x0..x1 of band 0 and y0..y1 of band 1 (whole numbers):
  // grid columns x0..x1, rows 255 - y1 .. 255 - y0 (map coordinates (column, -row)).
  void Area(double x0, double x1, double y0, double y1) {
    // Rows count down from 255, so the highest band 1 value gives the top row. For y0 = 30 and y1
    // = 100, top is 155 and bottom is 225.
    const double top = 255 - y1, bottom = 255 - y0;
    // The edges lie 0.4 of a cell beyond the outer cell positions, so the first and last cells are
    // clearly inside and their neighbours, a whole cell away, clearly outside. For x0 = 40 and x1
    // = 120 the ring runs from 39.6 to 120.4. The first point is repeated to close it.
    Efga_CoordinateBlock *ring = Ring({{x0 - 0.4, -(top - 0.4)},
                                       {x1 + 0.4, -(top - 0.4)},
                                       {x1 + 0.4, -(bottom + 0.4)},
                                       {x0 - 0.4, -(bottom + 0.4)},
                                       {x0 - 0.4, -(top - 0.4)}});
    Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(nullptr, nullptr, ring, nullptr);
    efga_CoordBlockDelete(ring, nullptr);
    // Frees the area left by an earlier call, as happens on the second round of the u8 and f32
    // loop.
    eaoi_AreaOfInterestDelete(signature->featureAoi, nullptr);
    signature->featureAoi = eaoi_AreaOfInterestCreate(0, nullptr);
    ASSERT_EQ(eaoi_AddAoiObject(signature->featureAoi, member, nullptr), 0);
    eaoi_AoiObjectDelete(member, nullptr);
  }
  // The statistics computed over the image area of the box (x0, y0)-(x1, y1) (map coordinates
  // (column, -row)), set on the first band for the call.
  int32_t ComputeInImageBox(double x0, double y0, double x1, double y1) {
    Efga_CoordinateBlock *ring = Ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
    Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(0, nullptr);
    Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(nullptr, nullptr, ring, nullptr);
    efga_CoordBlockDelete(ring, nullptr);
    eaoi_AddAoiObject(aoi, member, nullptr);
    eaoi_AoiObjectDelete(member, nullptr);
    // An EXPECT is used because a gtest ASSERT cannot appear in a function that returns a value.
    EXPECT_EQ(eimg_LayerChangeOptions(stack->layers[0], nullptr, EIMG_OPTION_AOI, aoi, 0), 0);
    const int32_t result = esig_SignatureStatsComputeFromFS(stack, signature, nullptr, nullptr, &err);
    // The option is cleared before the area is deleted, so the layer is not left referring to a
    // freed area and later computations run without it.
    eimg_LayerChangeOptions(stack->layers[0], nullptr, EIMG_OPTION_AOI, nullptr, 0);
    eaoi_AreaOfInterestDelete(aoi, nullptr);
    return result;
  }
  Esig_SignatureArray *set = nullptr;
  Esig_Signature *signature = nullptr;
  Eimg_LayerStack *stack = nullptr;
  ErrorSlot err;
};

TEST_F(EsigFeatureSpaceStats, PixelsInsideTheAreaGiveTheStatistics) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "f32 bands: histograms in a second pass" : "u8 bands");
    // Image overwrites the stack pointer, so the stack of the previous round has to be closed
    // first.
    eimg_LayerStackClose(stack, nullptr);
    Image(real);
    Area(40, 120, 30, 100);
    ASSERT_EQ(esig_SignatureStatsComputeFromFS(stack, signature, nullptr, nullptr, &err), 0) << Chain(err);
    // What the test computes: the pixels whose band values fall in the box.
    std::vector<std::vector<double>> inside;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const double a = Value(0, x, y, real), b = Value(1, x, y, real);
        // A cell takes the values from its whole number up to the next one, hence the bounds 121
        // and 101 rather than 120 and 100. The f32 value 120.5 belongs to cell 120 and counts as
        // inside.
        if (a >= 40 && a < 121 && b >= 30 && b < 101) inside.push_back({a, b, Value(2, x, y, real)});
      }
    ASSERT_GT(inside.size(), 100u);
    ASSERT_NE(signature->stats, nullptr);
    // Pixel counts are stored as doubles, so the size is converted for an exact comparison.
    EXPECT_EQ(signature->stats->bands[0].pixelCount, double(inside.size()));
    EXPECT_EQ(signature->hist_flag, 1);
    EXPECT_EQ(signature->stats_current, 1);
    EXPECT_NE(signature->inverseCovariance, nullptr);
    for (int32_t b = 0; b < kBands; ++b) {
      double low = 1e300, high = -1e300, mean = 0;
      for (const auto &p : inside) low = std::min(low, p[b]), high = std::max(high, p[b]), mean += p[b] / inside.size();
      const Esta_AllStats &band = signature->stats->bands[b];
      EXPECT_EQ(band.statistics.minimum, low);
      EXPECT_EQ(band.statistics.maximum, high);
      EXPECT_NEAR(band.statistics.mean, mean, 1e-9);
      // The limits matrix has a row for each band; columns 1 and 2 must repeat the band's minimum
      // and maximum.
      EXPECT_EQ(lower::At<double>(*signature->limits, b, 1), low);
      EXPECT_EQ(lower::At<double>(*signature->limits, b, 2), high);
      ASSERT_NE(band.histogram, nullptr);
      double total = 0;
      for (int32_t v = 0; v < band.histogram->binFunction->numBins; ++v)
        total += lower::At<double>(band.histogram->histdata, v, 0);
      // The bins must add up to the pixel count, which shows that no pixel was lost at the ends of
      // the histogram's range.
      EXPECT_EQ(total, double(inside.size()));
      for (int32_t c = 0; c < kBands; ++c) {
        double covariance = 0;
        const double other = [&] {
          double m = 0;
          for (const auto &p : inside) m += p[c] / inside.size();
          return m;
        }();
        // This is the sample covariance, divided by n - 1; dividing by n would not match the
        // expected values. For b equal to c it gives the variance.
        for (const auto &p : inside) covariance += (p[b] - mean) * (p[c] - other) / (inside.size() - 1.0);
        EXPECT_NEAR(lower::At<double>(*signature->stats->covariance, b, c), covariance, 1e-6);
      }
    }
    // The u8 bands' direct histograms are trimmed to the range.
    if (!real) {
      // The lower end of the area is really reached: pixel (4, 12) has 4 * 7 + 12 = 40 in band 0
      // and 12 * 5 + 4 * 3 = 72 in band 1, which is inside 30..100.
      EXPECT_EQ(signature->stats->bands[0].histogram->binFunction->minLimit, 40);
    }
  }
}

TEST_F(EsigFeatureSpaceStats, NoPixelInsideKeepsTheOldStatistics) {
  Image(false);
  const double values[kBands] = {1, 2, 3}, rows[kBands][kBands] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double *covariance[kBands] = {rows[0], rows[1], rows[2]};
  // A count of 42 marks these statistics as the old ones, so a later change to them would show.
  // The pointer kept below also reveals a replacement by a new object.
  ASSERT_EQ(esig_SignatureSetStatistics(signature, 42, values, values, values, covariance, nullptr, nullptr), 0);
  const Esta_AllStatsStack *old = signature->stats;
  Area(230, 250, 200, 250); // band 0 stays below 200
  EXPECT_EQ(esig_SignatureStatsComputeFromFS(stack, signature, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "eimg_LayerStackComputeAllStatsStack", 31, "No image pixels found for: water"));
  EXPECT_EQ(signature->stats, old);
  EXPECT_EQ(signature->stats->bands[0].pixelCount, 42);

  eaoi_AreaOfInterestDelete(signature->featureAoi, nullptr);
  // The pointer is cleared because the area is freed and the signature lives on until TearDown.
  // The next call then meets a signature with no feature-space area, which is reported as invalid
  // and not as an empty result.
  signature->featureAoi = nullptr;
  EXPECT_EQ(esig_SignatureStatsComputeFromFS(stack, signature, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "eimg_LayerStackComputeAllStatsStack", 1, "Error - invalid signature"));
}

// A stack of another layer count than the signature's bands is refused and the signature keeps its
// statistics: statistics of fewer bands would be read past for the limits of the others, and
// either count would leave the signature's records disagreeing with its band count.
TEST_F(EsigFeatureSpaceStats, AStackOfAnotherBandCountIsRefused) {
  Image(false);
  // This area does hold pixels, so the refusals below come from the layer count and not from an
  // empty selection.
  Area(40, 120, 30, 100);
  const double values[kBands] = {1, 2, 3}, rows[kBands][kBands] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double *covariance[kBands] = {rows[0], rows[1], rows[2]};
  ASSERT_EQ(esig_SignatureSetStatistics(signature, 42, values, values, values, covariance, nullptr, nullptr), 0);
  const Esta_AllStatsStack *old = signature->stats;
  // Layer 0 is listed twice to reach four layers; a count of 2 uses the first two entries. The
  // temporary stack borrows the layers, so it is not closed.
  Eimg_Layer *layers[] = {stack->layers[0], stack->layers[1], stack->layers[2], stack->layers[0]};
  for (int32_t count : {2, 4}) {
    SCOPED_TRACE(count);
    Eimg_LayerStack other{count, layers};
    EXPECT_EQ(esig_SignatureStatsComputeFromFS(&other, signature, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "eimg_LayerStackComputeAllStatsStack", 1, "Error - invalid signature"));
    EXPECT_EQ(signature->stats, old);
    EXPECT_EQ(signature->stats->bands[0].pixelCount, 42);
  }
}

// An area of interest on the image far off it, past the 32-bit range, holds no pixel; one spanning
// far past every side holds them all.
TEST_F(EsigFeatureSpaceStats, AnImageAreaFarOffTheImageIsClippedToIt) {
  Image(false);
  Area(40, 120, 30, 100);
  ASSERT_EQ(esig_SignatureStatsComputeFromFS(stack, signature, nullptr, nullptr, &err), 0) << Chain(err);
  // The count without an image area is the reference that the box around the whole image must
  // reproduce.
  const double all = signature->stats->bands[0].pixelCount;
  // 3e9 is above the largest int32_t, 2147483647, so these coordinates cannot be converted to
  // 32-bit columns or rows before they are clipped.
  constexpr double kFar = 3e9;
  const struct {
    const char *where;
    double x0, y0, x1, y1; // map coordinates: (column, -row)
    bool inside;
  } cases[] = {{"around", -kFar, kFar, kFar, -kFar, true},
               {"right", kFar, -10, kFar + 5, -20, false},
               {"left", -kFar - 5, -10, -kFar, -20, false},
               {"below", 10, -kFar, 20, -kFar - 5, false},
               {"above", 10, kFar + 5, 20, kFar, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    const int32_t result = ComputeInImageBox(c.x0, c.y0, c.x1, c.y1);
    if (c.inside) {
      ASSERT_EQ(result, 0) << Chain(err);
      EXPECT_EQ(signature->stats->bands[0].pixelCount, all);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(Reported(err, "eimg_LayerStackComputeAllStatsStack", 31, "No image pixels found for: water")) << Chain(err);
    }
  }
}

// An image area at the last columns of a layer as wide as the 32 bits allow: its blocks are
// walked to the layer's end, where the walk stops.
TEST_F(EsigFeatureSpaceStats, AnImageAreaAtThe32BitEndIsWalkedToIt) {
  const std::string file = dir_ / "wide.img";
  Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), kBands, nullptr);
  stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, INT32_MAX, 1, nullptr, &err, 0);
  eimg_LayerNameStackDelete(names, nullptr);
  ASSERT_NE(stack, nullptr) << Chain(err);
  // The written columns run from INT32_MAX - 10 to INT32_MAX - 1, the last one of the layer. With
  // blocks of 128 the last block starts at 2^31 - 128, and the start of a next one, 2^31, would
  // not fit int32_t.
  constexpr int32_t kLast = 10, kFirst = INT32_MAX - kLast;
  Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(kBands, kLast, 1, EGDA_TYPE_F64, nullptr);
  for (int32_t b = 0; b < kBands; ++b)
    for (int32_t x = 0; x < kLast; ++x) lower::At<double>(*rects->layers[b], 0, x) = Value(b, x + 1, 0, false);
  ASSERT_EQ(eimg_LayerStackWrite(stack, kFirst, 0, kLast, 1, rects, &err), 0) << Chain(err);
  eimg_PixelRectStackDelete(rects, nullptr);
  // Covers the whole feature-space grid, so the image area alone decides which pixels count.
  Area(0, 255, 0, 255);
  // The right edge is the last column, INT32_MAX - 1, plus 0.4. Together with the left edge it
  // encloses exactly the ten written columns.
  const double left = kFirst - 0.4, right = double(INT32_MAX) - 0.6;
  const int32_t result = ComputeInImageBox(left, 0.4, right, -0.4);
  ASSERT_EQ(result, 0) << Chain(err);
  EXPECT_EQ(signature->stats->bands[0].pixelCount, kLast);
}

int32_t cancelAfter = 0;
// The counter drops before the test, so a value of 0 cancels at the first query and 5 lets five
// queries pass and cancels at the sixth. It stays negative afterwards, so further queries cancel
// too until it is set again.
int32_t CancelQuery(void *, void *, Eerr_ErrorReport **) { return --cancelAfter < 0; }

TEST_F(EsigFeatureSpaceStats, ACancelLeavesTheSignatureUnchanged) {
  // f32 bands are needed here because their histograms take a second pass, which the largest count
  // is meant to reach.
  Image(true);
  Area(40, 120, 30, 100);
  Emet_MeterFuncs table{};
  table.cancelQuery = CancelQuery;
  emet_SetAltMeterFuncs(&table, nullptr, nullptr);
  Emet_MeterInfo meter{};
  for (int32_t after : {0, 5, 13}) { // in the first pass, and in the second
    cancelAfter = after;
    // A cancel returns 1, unlike the -1 of a failure, and leaves no error report. The signature
    // had no statistics to begin with, so null pointers show that nothing partial was stored and
    // the next round can reuse it.
    EXPECT_EQ(esig_SignatureStatsComputeFromFS(stack, signature, &meter, nullptr, &err), 1);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(signature->stats, nullptr);
    EXPECT_EQ(signature->limits, nullptr);
  }
  // The replacement functions are not part of the fixture, so TearDown does not undo them; left in
  // place, they could cancel work in later tests.
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
}

} // namespace
