#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ecls.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "taviron_testing.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

using Band = std::function<double(int32_t column, int32_t row)>;

// The image library keeps state made at its first use, so the heap's balance is checked by the
// sweep, not per test.
class IsodataMeans : public ::testing::Test {
protected:
  void TearDown() override { estr_StringListDelete(names, nullptr); }
  std::string Path(const std::string &name) const { return dir_ / name; }
  // An f64 image of the bands (width x height), its statistics stored at close.
  void MakeImage(const std::vector<Band> &bands, int32_t width, int32_t height) {
    const std::string file = Path("in.img");
    const auto count = static_cast<int32_t>(bands.size());
    names = eimg_LayerNameStackCreate(file.c_str(), count, nullptr);
    ErrorSlot e;
    Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_F64, width, height, nullptr, &e,
                                                   EIMG_OPTION_STATISTICS, 0);
    ASSERT_NE(stack, nullptr) << Chain(e);
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(count, width, height, EGDA_TYPE_F64, nullptr);
    for (int32_t b = 0; b < count; ++b)
      for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c) lower::At<double>(*rects->layers[b], r, c) = bands[b](c, r);
    ASSERT_EQ(eimg_LayerStackWrite(stack, 0, 0, width, height, rects, &e), 0) << Chain(e);
    eimg_PixelRectStackDelete(rects, nullptr);
    eimg_LayerStackClose(stack, &e);
    ASSERT_FALSE(e) << Chain(e);
  }
  // The means as rows of doubles (and frees them).
  static std::vector<std::vector<double>> Take(double **means, int32_t n, int32_t bands) {
    std::vector<std::vector<double>> rows;
    if (!means) return rows;
    for (int32_t k = 0; k < n; ++k) rows.emplace_back(means[k], means[k] + bands);
    ecls_MeansForIsodataDelete(means, n);
    return rows;
  }
  std::vector<std::vector<double>> FromStats(int32_t n, int32_t mode, double multiplier, int32_t bands = 1) {
    return Take(ecls_IsodataMeansFromStats(names, nullptr, 1, 1, n, mode, multiplier, nullptr, nullptr, &err), n,
                bands);
  }

  TempDir dir_{"isodata"};
  Estr_StringList *names = nullptr;
  ErrorSlot err;
};

// Band 1 alternates 90 and 110 (mean 100, deviation 10), band 2 alternates 45 and 55.
const Band kHundred = [](int32_t c, int32_t r) { return (c + r) % 2 ? 110.0 : 90.0; };
const Band kFifty = [](int32_t c, int32_t r) { return (c + r) % 2 ? 55.0 : 45.0; };

TEST_F(IsodataMeans, StartMeansSpanOneDeviationOnTheDiagonal) {
  MakeImage({kHundred, kFifty}, 100, 100);
  const auto means = Take(ecls_StartMeansForIsodata(names, nullptr, 5, nullptr, nullptr, &err), 5, 2);
  ASSERT_EQ(means.size(), 5u) << Chain(err);
  const double expected[5][2] = {{90, 45}, {95, 47.5}, {100, 50}, {105, 52.5}, {110, 55}};
  for (int32_t k = 0; k < 5; ++k)
    for (int32_t b = 0; b < 2; ++b) EXPECT_NEAR(means[k][b], expected[k][b], 0.01) << k << " " << b;
  // A single cluster sits at the band means, on both roads.
  const auto one = Take(ecls_StartMeansForIsodata(names, nullptr, 1, nullptr, nullptr, &err), 1, 2);
  ASSERT_EQ(one.size(), 1u) << Chain(err);
  EXPECT_NEAR(one[0][0], 100, 1e-9);
  EXPECT_NEAR(one[0][1], 50, 1e-9);
  for (int32_t mode : {ECLS_ISODATA_DIAGONAL, ECLS_ISODATA_PRINCIPAL_AXIS}) {
    const auto single = FromStats(1, mode, 0.0, 2);
    ASSERT_EQ(single.size(), 1u) << Chain(err);
    EXPECT_NEAR(single[0][0], 100, 1e-9);
    EXPECT_NEAR(single[0][1], 50, 1e-9);
  }
}

// The multiplier from the normal table, and the means clamped into the band's range [90, 110].
TEST_F(IsodataMeans, TableMultiplierAndClamping) {
  MakeImage({kHundred}, 100, 100);
  const struct {
    int32_t n;
    double multiplier;
    std::vector<double> means;
  } cases[] = {
      {2, 0.0, {99.5, 100.5}},                                   // L = 0.05
      {4, 0.0, {94, 98, 102, 106}},                              // L = 0.6
      {10, 0.0, {90, 100 - 12 + 24.0 / 9, 100 - 12 + 48.0 / 9}}, // L = 1.2, the first raised to 90
      {3, 2.0, {90, 100, 110}},                                  // +-20 clamped
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    const auto means = FromStats(c.n, ECLS_ISODATA_DIAGONAL, c.multiplier);
    ASSERT_EQ(means.size(), static_cast<size_t>(c.n)) << Chain(err);
    for (size_t k = 0; k < c.means.size(); ++k) EXPECT_NEAR(means[k][0], c.means[k], 0.01) << k;
    if (c.n == 10) {
      EXPECT_NEAR(means[9][0], 110, 1e-9);
    }
  }
  // The statistics are announced with their skip factors.
  CapturedOutput out;
  EXPECT_EQ(Take(ecls_IsodataMeansFromStats(names, nullptr, 2, 3, 2, 0, 0.0, nullptr, nullptr, &err), 2, 1).size(), 2u);
  EXPECT_NE(out.Err().find("Computing statistics (using entire file with skip factors: 2, 3)"), std::string::npos)
      << out.Err();
}

TEST_F(IsodataMeans, PrincipalAxisThroughTheMean) {
  // Band 2 = 300 - 2 x band 1: the first principal axis runs along (-1, 2) (its larger component
  // positive), across the diagonal on which mode 0 would put the means. No band holds 0, which the
  // statistics would leave out.
  MakeImage({[](int32_t c, int32_t) { return c + 1.0; }, [](int32_t c, int32_t) { return 298.0 - 2 * c; }},
            100, 10);
  const double mean = 50.5, deviation = std::sqrt((100.0 * 100.0 - 1) / 12);
  const auto means = FromStats(5, ECLS_ISODATA_PRINCIPAL_AXIS, 1.0, 2);
  ASSERT_EQ(means.size(), 5u) << Chain(err);
  for (int32_t k = 0; k < 5; ++k) {
    const double along = (k / 2.0 - 1.0) * deviation;  // -1 .. +1 deviations of band 1
    EXPECT_NEAR(means[k][0], mean - along, 0.05) << k;
    EXPECT_NEAR(means[k][1], 300 - 2 * mean + 2 * along, 0.1) << k;
  }
}

// A multiplier so large that the steps between clusters overflow: a band without spread (7
// everywhere) keeps its mean, the others are held within their ranges, on both roads; an
// infinite multiplier is refused.
TEST_F(IsodataMeans, HugeMultipliersKeepEveryMeanInItsBandsRange) {
  MakeImage({kHundred, [](int32_t, int32_t) { return 7.0; }}, 10, 10);
  for (int32_t mode : {ECLS_ISODATA_DIAGONAL, ECLS_ISODATA_PRINCIPAL_AXIS}) {
    SCOPED_TRACE(mode);
    const auto means = FromStats(3, mode, 1e308, 2);
    ASSERT_EQ(means.size(), 3u) << Chain(err);
    for (const auto &mean : means) {
      EXPECT_GE(mean[0], 90);
      EXPECT_LE(mean[0], 110);
      EXPECT_EQ(mean[1], 7);
    }
    EXPECT_EQ(means[0][0], 90);
    EXPECT_EQ(means[2][0], 110);
    EXPECT_EQ(ecls_IsodataMeansFromStats(names, nullptr, 1, 1, 3, mode, INFINITY, nullptr, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "ecls_IsodataMeansFromStats", 13, "Invalid multiplier inf"));
  }
}

TEST_F(IsodataMeans, ZerosAreLeftOutOfTheStatistics) {
  // The left half is 0 (background), the right half alternates 90 and 110: the band mean of the
  // statistics, taken by a single cluster, is 100, not 50.
  MakeImage({[](int32_t c, int32_t r) { return c < 50 ? 0.0 : kHundred(c, r); }}, 100, 10);
  for (int32_t mode : {ECLS_ISODATA_DIAGONAL, ECLS_ISODATA_PRINCIPAL_AXIS}) {
    const auto means = FromStats(1, mode, 0.0);
    ASSERT_EQ(means.size(), 1u) << Chain(err);
    EXPECT_DOUBLE_EQ(means[0][0], 100.0) << mode;
  }
}

TEST_F(IsodataMeans, FailuresAreReported) {
  names = eimg_LayerNameStackCreate(Path("missing.img").c_str(), 1, nullptr);
  EXPECT_EQ(ecls_StartMeansForIsodata(names, nullptr, 3, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_StartMeansForIsodata", 1, "Error reported from eimg_LayerStackOpen"));
  EXPECT_EQ(ecls_IsodataMeansFromStats(names, nullptr, 1, 1, 3, 0, 0.0, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_IsodataMeansFromStats", 1, "Error reported from eimg_LayerStackOpen"));
  estr_StringListDelete(names, nullptr);

  // An image without stored statistics.
  names = eimg_LayerNameStackCreate(Path("bare.img").c_str(), 1, nullptr);
  ErrorSlot e;
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_F64, 4, 4, nullptr, &e, 0);
  ASSERT_NE(stack, nullptr) << Chain(e);
  eimg_LayerStackClose(stack, nullptr);
  EXPECT_EQ(ecls_StartMeansForIsodata(names, nullptr, 3, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_StartMeansForIsodata", 7, "Error reported by function eimg_StatisticsRead"));
  EXPECT_EQ(err->next, nullptr);

  EXPECT_EQ(ecls_StartMeansForIsodata(names, nullptr, 0, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_StartMeansForIsodata", 9));
  for (const auto &[n, mode] : {std::pair{0, 0}, std::pair{3, 2}, std::pair{3, -1}}) {
    EXPECT_EQ(ecls_IsodataMeansFromStats(names, nullptr, 1, 1, n, mode, 0.0, nullptr, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "ecls_IsodataMeansFromStats", 12));
  }
}

TEST_F(IsodataMeans, OutOfMemoryLeavesAReport) {
  MakeImage({kHundred, kFifty}, 16, 16);
  double **made = nullptr;
  const auto cleanUp = [&] { ecls_MeansForIsodataDelete(made, 4); };
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = ecls_StartMeansForIsodata(names, nullptr, 4, nullptr, nullptr, e)); },
                          cleanUp);
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (made = ecls_IsodataMeansFromStats(names, nullptr, 1, 1, 4, ECLS_ISODATA_PRINCIPAL_AXIS, 0.0, nullptr, nullptr, e));
      },
      cleanUp);
  // The tables an application starts a run with.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = ecls_InitSumsForIsodata(4, 3, e)); }, cleanUp);
  Ecls_ClassValues *values = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (values = ecls_InitValuesForIsodata(4, e)); },
                          [&] { ecls_ClassValuesDelete(std::exchange(values, nullptr)); });
}

TEST(IsodataTables, ValuesSumsCountsAndPrint) {
  Ecls_ClassValues *values = ecls_InitValuesForIsodata(3, nullptr);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(std::vector<int32_t>(values->values, values->values + 3), (std::vector<int32_t>{1, 2, 3}));
  ASSERT_EQ(values->indexCount, 4);
  EXPECT_EQ(std::vector<int32_t>(values->indexOfValue, values->indexOfValue + 4), (std::vector<int32_t>{-1, 0, 1, 2}));
  ecls_ClassValuesDelete(values);
  // Tables of no clusters (or fewer bands than none) are refused with a report in the slot.
  for (const auto &[n, bands] : {std::pair{0, 3}, std::pair{-5, 3}, std::pair{2, -1}}) {
    ErrorSlot err;
    if (bands >= 0) {
      EXPECT_EQ(ecls_InitValuesForIsodata(n, &err), nullptr) << n;
      EXPECT_TRUE(Reported(err, "ecls_InitValuesForIsodata", 1)) << n;
    }
    EXPECT_EQ(ecls_InitSumsForIsodata(n, bands, &err), nullptr) << n << " " << bands;
    EXPECT_TRUE(Reported(err, "ecls_InitSumsForIsodata", 1)) << n << " " << bands;
  }

  double **sums = ecls_InitSumsForIsodata(2, 3, nullptr);
  ASSERT_NE(sums, nullptr);
  for (int32_t k = 0; k < 2; ++k)
    for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(sums[k][b], 0.0);
  sums[0][0] = 1.5, sums[0][1] = -2, sums[0][2] = 1234.567, sums[1][0] = 7;
  CapturedOutput out;
  ecls_PrintMeansForIsodata(sums, 2, 3);
  EXPECT_EQ(out.Out(), "Class 1        1.50       -2.00     1234.57\nClass 2        7.00        0.00        0.00\n\n");
  ecls_MeansForIsodataDelete(sums, 2);
  ecls_MeansForIsodataDelete(nullptr, 2);

  double *counts = ecls_InitClassCounts(4);
  ASSERT_NE(counts, nullptr);
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(counts[k], 0.0);
  emsc_HeapFree(counts);
}

// Sums of more clusters and bands than memory holds are refused at once (null), with nothing left
// allocated; ordinary sizes are made. (While a case runs, the heap refuses one allocation far past
// any ordinary table, so that arrays made cluster by cluster stop there instead of filling the
// machine.)
TEST(IsodataTables, SumsThatMemoryCannotHoldAreRefusedAtOnce) {
  const struct {
    const char *what;
    int32_t n, bands;
    bool made;
  } cases[] = {{"2^27 clusters of 1000 bands", 1 << 27, 1000, false},
               {"2^26 clusters of 2^20 bands", 1 << 26, 1 << 20, false},
               {"255 clusters of 7 bands", 255, 7, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t live = emsc_TestLiveBlocks();
    double **sums = nullptr;
    const int64_t before = emsc_TestAllocationCount();
    ErrorSlot err;
    {
      FailAllocation bound(100000);
      sums = ecls_InitSumsForIsodata(c.n, c.bands, &err);
    }
    EXPECT_EQ(c.made, sums != nullptr);
    EXPECT_EQ(c.made, !Reported(err, "ecls_InitSumsForIsodata", 2));
    if (!c.made) {
      EXPECT_LT(emsc_TestAllocationCount() - before, 10) << "not refused at once";
    }
    ecls_MeansForIsodataDelete(sums, c.n);
    EXPECT_EQ(live, emsc_TestLiveBlocks());
  }
}

} // namespace
