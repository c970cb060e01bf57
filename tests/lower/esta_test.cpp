/*
 * Checks bin functions first, then the statistics and histograms built on them. A statistics stack
 * is created, fed pixel blocks through an argument list, and finished, which turns running sums
 * into mean, deviation, covariance, median and mode; it can then be fed and finished again. Small
 * helpers own the library's records and release them through its own calls. Refusals are checked
 * by the reporting function's name and error number, and often also by showing that earlier
 * results stayed as they were.
 */
#include "esta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "edsc.h"
#include "emsc.h"
#include "esta_internal.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// Releases a record through its library call, without an error slot. unique_ptr skips its deleter
// for null, so the result of a refused creation can be held as well.
struct BinFunctionDeleter {
  void operator()(Edsc_BinFunction *f) const { edsc_BinFunctionDelete(f, nullptr); }
};
using BinFunctionPtr = std::unique_ptr<Edsc_BinFunction, BinFunctionDeleter>;
struct StackDeleter {
  void operator()(Esta_AllStatsStack *s) const { esta_AllStatsStackDelete(s, nullptr); }
};
using StackPtr = std::unique_ptr<Esta_AllStatsStack, StackDeleter>;
struct MatrixDeleter {
  void operator()(Egda_BaseData *m) const { egda_BaseDataDelete(m, nullptr); }
};
using MatrixPtr = std::unique_ptr<Egda_BaseData, MatrixDeleter>;

// An explicit bin function over the given limits (built as a reader would find it).
BinFunctionPtr Explicit(const std::vector<double> &limits) {
  // The record is to be released by edsc_BinFunctionDelete, so it comes from the library's heap
  // and not from new.
  auto *f = static_cast<Edsc_BinFunction *>(emsc_HeapMalloc(sizeof(Edsc_BinFunction)));
  // Neighbouring limits bound one bin, so {0, 1, 5, 50} makes 3 bins. The list must not be empty,
  // since its first and last values are read below.
  const int32_t bins = static_cast<int32_t>(limits.size()) - 1;
  *f = {bins, EDSC_BIN_EXPLICIT, limits.front(), limits.back(), nullptr, EDSC_BIN_LIMITS_GIVEN};
  f->binLimits = egda_BaseDataCreate(bins + 1, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
  std::memcpy(f->binLimits->origin, limits.data(), limits.size() * sizeof(double));
  return BinFunctionPtr(f);
}

TEST(EdscBinFunction, BinsOfEachType) {
  BinFunctionPtr direct(edsc_BinFunctionCreateDirect(0.0, 256, nullptr));
  BinFunctionPtr linear(edsc_BinFunctionCreateLinear(0, 100, 10, nullptr));
  BinFunctionPtr log(edsc_BinFunctionCreateLogarithm(1, 1000, 3, nullptr));
  BinFunctionPtr given = Explicit({0, 1, 5, 50});
  ASSERT_TRUE(direct && linear && log && given);
  // A bin holds its lower limit but not its upper one: with linear bins 10 wide, 9.99 is in bin 0
  // and 10 in bin 1. The last bin also takes the overall maximum, so 100 gives 9. Values outside
  // the limits go to the nearest end bin, as 300 gives 255. The logarithmic bins are the decades 1
  // to 10, 10 to 100 and 100 to 1000.
  const struct {
    const Edsc_BinFunction *f;
    double value;
    int32_t bin;
  } cases[] = {
      {direct.get(), 0, 0},     {direct.get(), 37, 37},   {direct.get(), 255, 255}, {direct.get(), -3, 0},
      {direct.get(), 300, 255}, {direct.get(), 37.5, 37}, {direct.get(), NAN, 0},   {linear.get(), 0, 0},
      {linear.get(), 9.99, 0},  {linear.get(), 10, 1},    {linear.get(), 100, 9},   {linear.get(), -1e300, 0},
      {log.get(), 1, 0},        {log.get(), 9.9, 0},      {log.get(), 10.5, 1},     {log.get(), 1000, 2},
      {log.get(), -5, 0},       {given.get(), 0.5, 0},    {given.get(), 1, 1},      {given.get(), 49, 2},
      {given.get(), 60, 2},     {given.get(), -1, 0},
      // NaN falls in the first bin, whatever the type.
      {linear.get(), NAN, 0},   {log.get(), NAN, 0},      {given.get(), NAN, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(edsc_BinFunctionApply(c.f, c.value, nullptr), c.bin) << c.f->type << " " << c.value;
  // Logarithmic bins are monotone between the limits.
  BinFunctionPtr fine(edsc_BinFunctionCreateLogarithm(0.5, 4000, 64, nullptr));
  int32_t previous = 0;
  // Each of the 64 bins is about 15 percent wide (the 64th root of 8000), so steps of 1 percent
  // land in a bin several times before the next.
  for (double v = 0.5; v <= 4000; v *= 1.01) {
    const int32_t bin = edsc_BinFunctionApply(fine.get(), v, nullptr);
    EXPECT_GE(bin, previous) << v;
    previous = bin;
  }
  // The growing steps need not hit 4000 exactly, so the upper limit is tried by itself.
  EXPECT_EQ(edsc_BinFunctionApply(fine.get(), 4000, nullptr), 63);
  // Inverses: direct gives back whole values; the others the bin's centre.
  for (int32_t v : {0, 37, 255}) EXPECT_EQ(edsc_BinFunctionApplyInverse(direct.get(), edsc_BinFunctionApply(direct.get(), v, nullptr), nullptr), v);
  // Bin 1 runs from 10 to 20, so its centre is 15.
  EXPECT_DOUBLE_EQ(edsc_BinFunctionApplyInverse(linear.get(), 1, nullptr), 15);
  // The centre of a logarithmic bin is the geometric mean of its ends: for 10 to 100 that is the
  // root of 1000, about 31.6, and not 55.
  EXPECT_DOUBLE_EQ(edsc_BinFunctionApplyInverse(log.get(), 1, nullptr), std::sqrt(10.0) * 10);
  EXPECT_DOUBLE_EQ(edsc_BinFunctionApplyInverse(given.get(), 2, nullptr), 27.5);
  ErrorSlot err;
  // The last bin is 255. The 0.0 returned for a refused bin is also the honest value of bin 0, so
  // only the error slot tells the two apart.
  EXPECT_EQ(edsc_BinFunctionApplyInverse(direct.get(), 256, &err), 0.0);
  EXPECT_TRUE(Reported(err, "edsc_BinFunctionApplyInverse", 2));
  EXPECT_EQ(edsc_BinFunctionBinCount(linear.get(), nullptr), 10);
  // The maximum of direct bins is one past the last whole value, 0 + 256, although the highest
  // value with a bin of its own is 255.
  EXPECT_EQ(edsc_BinFunctionMaxLimit(direct.get(), nullptr), 256);
  EXPECT_EQ(edsc_BinFunctionType(log.get(), nullptr), EDSC_BIN_LOGARITHMIC);
}

// Linear bins whose limits are further apart than the largest double, or whose distance times the
// bin count is, still divide the span evenly, and each centre falls in its own bin; so does each
// centre of explicit limits that near the largest double.
TEST(EdscBinFunction, LinearBinsOfLimitsFarApart) {
  constexpr double kMax = std::numeric_limits<double>::max();
  BinFunctionPtr whole(edsc_BinFunctionCreateLinear(-kMax, kMax, 10, nullptr));
  BinFunctionPtr half(edsc_BinFunctionCreateLinear(-1e308, 1e308, 4, nullptr));
  BinFunctionPtr widest(edsc_BinFunctionCreateLinear(-1e308, 1e308, 256, nullptr));
  // This span, 2e306, is still a double, but times 256 bins it is 5.12e308, past the largest at
  // about 1.8e308. The three functions above overflow already in the span.
  BinFunctionPtr wide(edsc_BinFunctionCreateLinear(-1e306, 1e306, 256, nullptr));
  ASSERT_TRUE(whole && half && widest && wide);
  // The expected bins come from the share of the span. In half each bin is 5e307 wide, so -6e307
  // is in bin 0 and -4e307 in bin 1. In widest, 5e307 lies three quarters of the way up, and 0.75
  // * 256 is 192. Infinite values go to the end bins.
  const struct {
    const Edsc_BinFunction *f;
    double value;
    int32_t bin;
  } cases[] = {
      {whole.get(), -kMax, 0},     {whole.get(), -0.5 * kMax, 2}, {whole.get(), -0.1 * kMax, 4}, {whole.get(), 0, 5},
      {whole.get(), 0.5 * kMax, 7}, {whole.get(), kMax, 9},        {whole.get(), INFINITY, 9},    {whole.get(), NAN, 0},
      {half.get(), -6e307, 0},     {half.get(), -4e307, 1},       {half.get(), 4e307, 2},        {half.get(), 6e307, 3},
      {widest.get(), -1e308, 0},   {widest.get(), 0, 128},        {widest.get(), 5e307, 192},    {widest.get(), 1e308, 255},
      {widest.get(), -HUGE_VAL, 0}, {widest.get(), HUGE_VAL, 255}, {wide.get(), 0, 128},          {wide.get(), 0.99e306, 254},
      {wide.get(), -0.99e306, 1},  {wide.get(), 1e306, 255},
  };
  for (const auto &c : cases)
    EXPECT_EQ(edsc_BinFunctionApply(c.f, c.value, nullptr), c.bin) << c.f->minLimit << " " << c.value;
  // The centres of the bins.
  const double step = 0.2 * kMax;
  for (int32_t bin = 0; bin < 10; ++bin) {
    const double centre = edsc_BinFunctionApplyInverse(whole.get(), bin, nullptr);
    // The lower limit is -5 steps, so the centre of a bin lies at bin + 0.5 - 5 steps: -4.5 for
    // bin 0 and 4.5 for bin 9. Dividing by the step first keeps the compared numbers small enough
    // for a tolerance of 1e-12.
    EXPECT_NEAR(centre / step, bin - 4.5, 1e-12) << bin;
    EXPECT_EQ(edsc_BinFunctionApply(whole.get(), centre, nullptr), bin);
  }
  EXPECT_DOUBLE_EQ(edsc_BinFunctionApplyInverse(half.get(), 0, nullptr), -7.5e307);
  // A bin is 2e308 / 256 wide, but 2e308 is not a double, so the half width is written as 1e308 /
  // 256. The tolerance 1e293 is about five steps between neighbouring doubles of this size.
  EXPECT_NEAR(edsc_BinFunctionApplyInverse(widest.get(), 0, nullptr), -1e308 + 1e308 / 256, 1e293);
  EXPECT_NEAR(edsc_BinFunctionApplyInverse(widest.get(), 255, nullptr), 1e308 - 1e308 / 256, 1e293);
  EXPECT_NEAR(edsc_BinFunctionApplyInverse(widest.get(), 128, nullptr), 1e308 / 256, 1e293);
  // Explicit limits whose sum passes the largest double have their centres all the same.
  BinFunctionPtr top = Explicit({-kMax, 1e308, 1.7e308, kMax});
  // The centre is the plain mean of two limits. For bin 1 that is 1.35e308, though 1e308 + 1.7e308
  // would overflow; the expected value for bin 2 halves each limit before adding for the same
  // reason.
  EXPECT_DOUBLE_EQ(edsc_BinFunctionApplyInverse(top.get(), 0, nullptr), 0.5 * (1e308 - kMax));
  EXPECT_DOUBLE_EQ(edsc_BinFunctionApplyInverse(top.get(), 1, nullptr), 1.35e308);
  EXPECT_DOUBLE_EQ(edsc_BinFunctionApplyInverse(top.get(), 2, nullptr), 0.5 * 1.7e308 + 0.5 * kMax);
  for (int32_t bin = 0; bin < 3; ++bin)
    EXPECT_EQ(edsc_BinFunctionApply(top.get(), edsc_BinFunctionApplyInverse(top.get(), bin, nullptr), nullptr), bin);
}

TEST(EdscBinFunction, UnusableFunctionsAreRefusedAtCreation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char *what;
    // The linear and logarithmic creators share this signature, so one table can drive both. The
    // direct one takes no upper limit and is tried on its own after the loop.
    Edsc_BinFunction *(*make)(double, double, int32_t, Eerr_ErrorReport **);
    double low, high;
    int32_t bins;
  } cases[] = {
      {"no bins", edsc_BinFunctionCreateLinear, 0, 1, 0},
      {"empty range", edsc_BinFunctionCreateLinear, 5, 5, 10},
      {"crossed", edsc_BinFunctionCreateLinear, 6, 5, 10},
      {"NaN", edsc_BinFunctionCreateLinear, nan, 5, 10},
      {"log of zero", edsc_BinFunctionCreateLogarithm, 0, 5, 10},
      {"log of negatives", edsc_BinFunctionCreateLogarithm, -10, -1, 10},
      {"log empty range", edsc_BinFunctionCreateLogarithm, 2, 2, 10},
  };
  for (const auto &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(c.make(c.low, c.high, c.bins, &err), nullptr) << c.what;
    EXPECT_TRUE(err) << c.what;
  }
  // A fresh slot, since those in the loop end with each round.
  ErrorSlot err;
  EXPECT_EQ(edsc_BinFunctionCreateDirect(0, 0, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edsc_BinFunctionCreateDirect", 1));
}

// The "Edsc_BinFunction" design as a file's reader finds it.
Emif_Design *BinFunctionDesign() {
  // Made at the first call and shared by the tests after it, so a caller must not free it.
  static Emif_Design *design = taviron::record::Define(taviron::esta::kBinFunction, nullptr, nullptr);
  return design;
}

TEST(EdscBinFunction, StoredRecordsConvertBackEqual) {
  // One function of each of the four types, with limits below zero where the type allows them.
  BinFunctionPtr made[] = {BinFunctionPtr(edsc_BinFunctionCreateDirect(-5, 20, nullptr)),
                           BinFunctionPtr(edsc_BinFunctionCreateLinear(-1, 3, 7, nullptr)),
                           BinFunctionPtr(edsc_BinFunctionCreateLogarithm(0.25, 9, 4, nullptr)),
                           Explicit({-2, 0, 0.5, 8})};
  Emif_Design *design = BinFunctionDesign();
  ASSERT_NE(design, nullptr);
  for (const auto &f : made) {
    uint8_t *bytes = nullptr;
    int32_t size = 0;
    // The record goes through three forms, each released by its own call: the encoded bytes, the
    // decoded record, and the bin function converted from it.
    ASSERT_EQ(emif_ObjectEncode(design, f.get(), &bytes, &size, nullptr), 0);
    void *stored = emif_ObjectDecode(design, design, bytes, size, nullptr, nullptr);
    emsc_HeapFree(bytes);
    ASSERT_NE(stored, nullptr);
    // Starting from null, the conversion makes a new record, which the test then owns and deletes
    // itself.
    Edsc_BinFunction *back = nullptr;
    ErrorSlot err;
    ASSERT_EQ(edsc_BinFunctionConvertFromMIFable(&back, stored, design, &err), 0) << taviron::testing::Chain(err);
    // Freed before the comparison, so the converted function cannot lean on the stored record's
    // memory, which matters most for the explicit type with its table of limits.
    emif_ObjectFree(design, stored);
    EXPECT_TRUE(taviron::record::Equal(taviron::esta::kBinFunction, f.get(), back)) << f->type;
    BinFunctionPtr copy(edsc_BinFunctionCopy(back, nullptr, nullptr));
    EXPECT_TRUE(taviron::record::Equal(taviron::esta::kBinFunction, copy.get(), back));
    edsc_BinFunctionDelete(back, nullptr);
  }
}

TEST(EdscBinFunction, DamagedRecordsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Three bins need four limits, so this table is one short.
  MatrixPtr three(egda_BaseDataCreate(3, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr));
  // Four limits are the right number for three bins, so this table has to be refused for what it
  // holds and not for its row count.
  MatrixPtr falling(egda_BaseDataCreate(4, 1, EGDA_TYPE_F32, EGDA_TABLE, nullptr, nullptr));
  reinterpret_cast<float *>(falling->origin)[1] = 3;
  // Applied as they stand (the record is public), those whose bins cannot be told are refused too:
  // neither a bin nor a value is made up, and no limit is read beyond the table.
  const struct {
    const char *what;
    Edsc_BinFunction record;
    // Marks the records that are also applied directly, without conversion. The others are tried
    // only in the conversion. With INT32_MAX bins the number of limits needed, bins + 1, does not
    // fit an int32_t, so a check that computes it in that type would overflow.
    bool unapplicable = false;
  } cases[] = {
      {"type 4", {3, 4, 0, 3, nullptr, 1}, true},
      {"type -1", {3, -1, 0, 3, nullptr, 1}, true},
      {"no bins", {0, EDSC_BIN_LINEAR, 0, 3, nullptr, 1}, true},
      {"NaN minimum", {3, EDSC_BIN_LINEAR, nan, 3, nullptr, 1}},
      {"infinite maximum", {3, EDSC_BIN_LINEAR, 0, HUGE_VAL, nullptr, 1}},
      {"crossed limits", {3, EDSC_BIN_LINEAR, 4, 3, nullptr, 1}},
      {"direct past its bins", {3, EDSC_BIN_DIRECT, 0, 99, nullptr, 1}},
      {"log from zero", {3, EDSC_BIN_LOGARITHMIC, 0, 3, nullptr, 1}},
      {"explicit without limits", {3, EDSC_BIN_EXPLICIT, 0, 3, nullptr, 0}, true},
      {"explicit short limits", {3, EDSC_BIN_EXPLICIT, 0, 3, three.get(), 0}, true},
      {"explicit falling limits", {3, EDSC_BIN_EXPLICIT, 0, 3, falling.get(), 0}, true},
      {"explicit with the most bins", {INT32_MAX, EDSC_BIN_EXPLICIT, 0, 3, three.get(), 0}, true},
  };
  for (const auto &c : cases) {
    // The conversion gets an existing record here. A refusal must leave the caller's pointer on
    // it, since kept still owns that record and deletes it at the end of the round.
    BinFunctionPtr kept(edsc_BinFunctionCreateDirect(0, 2, nullptr));
    Edsc_BinFunction *f = kept.get();
    ErrorSlot err;
    EXPECT_EQ(edsc_BinFunctionConvertFromMIFable(&f, &c.record, BinFunctionDesign(), &err), -1) << c.what;
    EXPECT_TRUE(err) << c.what;
    EXPECT_EQ(f, kept.get()) << c.what;
    if (!c.unapplicable) continue;
    // The value 1.5 lies between the limits 0 and 3, so a refusal can only be due to the record.
    // The result -1 cannot be taken for a bin.
    EXPECT_EQ(-1, edsc_BinFunctionApply(&c.record, 1.5, &err)) << c.what;
    EXPECT_TRUE(Reported(err, "edsc_BinFunctionApply", 2)) << c.what;
    EXPECT_EQ(0.0, edsc_BinFunctionApplyInverse(&c.record, 2, &err)) << c.what;
    EXPECT_TRUE(Reported(err, "edsc_BinFunctionApplyInverse", 3)) << c.what;
  }
}

// A pixel stack of bands (each a 1 x n f64 raster) and an optional mask.
struct Pixels {
  Egda_BaseDataStack *stack = nullptr;
  Egda_BaseData *mask = nullptr;
  Egda_ArgumentList list{};
  Pixels(const std::vector<std::vector<double>> &bands, const std::vector<uint8_t> &maskBytes = {}) {
    // The first band sets the width, so there must be at least one band, and the others must be
    // equally long because each is copied by its own length.
    const int32_t n = static_cast<int32_t>(bands[0].size());
    stack = egda_BaseDataStackCreate(static_cast<int32_t>(bands.size()), 1, n, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    for (std::size_t b = 0; b < bands.size(); ++b)
      std::memcpy(stack->layers[b]->origin, bands[b].data(), bands[b].size() * sizeof(double));
    // An empty vector means no mask, and the list then carries null. In a mask, 1 admits a pixel
    // and 0 leaves it out.
    if (!maskBytes.empty()) {
      mask = egda_BaseDataCreate(1, static_cast<int32_t>(maskBytes.size()), EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
      std::memcpy(mask->origin, maskBytes.data(), maskBytes.size());
    }
    list = {1, &stack, mask};
  }
  ~Pixels() {
    egda_BaseDataStackDelete(stack, nullptr);
    egda_BaseDataDelete(mask, nullptr);
  }
};

double Covariance(const Esta_AllStatsStack &s, int32_t i, int32_t j) {
  return taviron::lower::At<double>(*s.covariance, i, j);
}

TEST(EstaAllStats, StatisticsAndCovariance) {
  // Deviation and covariance divide by n - 1. For 1, 2, 3, 4 the squared distances from 2.5 add up
  // to 5, giving the root of 5 / 3. For the two bands the products add up to -1 * 2 + 0 * 4 + 1 *
  // 7 = 5, and 5 / 2 is 2.5. The masked case keeps the same 1, 2, 3, 4. One pixel has a spread of
  // 0, and no pixels give 0 throughout.
  const struct {
    const char *what;
    std::vector<std::vector<double>> bands;
    std::vector<uint8_t> mask;
    double count, minimum, maximum, mean, stddev, covariance01;
  } cases[] = {
      {"one band", {{1, 2, 3, 4}}, {}, 4, 1, 4, 2.5, std::sqrt(5.0 / 3), 0},
      {"two bands", {{1, 2, 3}, {2, 4, 7}}, {}, 3, 1, 3, 2, 1, 2.5},
      {"masked", {{1, 100, 2, 3, -50, 4}}, {1, 0, 1, 1, 0, 1}, 4, 1, 4, 2.5, std::sqrt(5.0 / 3), 0},
      {"one pixel", {{7}}, {}, 1, 7, 7, 7, 0, 0},
      {"nothing", {{7, 8}}, {0, 0}, 0, 0, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    Pixels pixels(c.bands, c.mask);
    const int32_t bands = static_cast<int32_t>(c.bands.size());
    StackPtr stats(esta_AllStatsStackCreate(bands, 0, nullptr, nullptr));
    ASSERT_TRUE(stats);
    // A newly created stack can also be fed without this call, as the later tests do.
    ASSERT_EQ(esta_AllStatsStackInit(stats.get(), nullptr), 0);
    ErrorSlot err;
    ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, &err), 0) << taviron::testing::Chain(err);
    ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
    const Esta_AllStats &b0 = stats->bands[0];
    EXPECT_EQ(b0.pixelCount, c.count) << c.what;
    EXPECT_EQ(b0.statistics.minimum, c.minimum) << c.what;
    EXPECT_EQ(b0.statistics.maximum, c.maximum) << c.what;
    EXPECT_DOUBLE_EQ(b0.statistics.mean, c.mean) << c.what;
    EXPECT_NEAR(b0.statistics.stddev, c.stddev, 1e-12) << c.what;
    if (bands > 1) {
      EXPECT_NEAR(Covariance(*stats, 0, 1), c.covariance01, 1e-12) << c.what;
    }
    // The diagonal of the covariance holds the band's variance, the square of its deviation.
    EXPECT_NEAR(Covariance(*stats, 0, 0), c.stddev * c.stddev, 1e-12) << c.what;
    // The stack was made with 0 bins, so there are no counts to take a median from, and one case
    // admits no pixel. Neither may leave a NaN behind.
    EXPECT_FALSE(std::isnan(b0.statistics.median) || std::isnan(Covariance(*stats, 0, 0))) << c.what;
  }
}

TEST(EstaAllStats, AccumulationKeepsItsDigits) {
  // 10^6 pixels alternating 1e9 and 1e9 + 2 in blocks of 1000; the sample deviation is
  // sqrt(n / (n - 1)).
  StackPtr stats(esta_AllStatsStackCreate(1, 0, nullptr, nullptr));
  std::vector<double> block(1000);
  // Each value lies 1 from the mean 1e9 + 1, so the squared distances add up to n. The square of
  // 1e9 is 1e18, where neighbouring doubles are 128 apart, so a sum of plain squares would lose
  // that 1.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 2 ? 1e9 + 2 : 1e9;
  Pixels pixels({block});
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, nullptr), 0);
  ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
  EXPECT_EQ(stats->bands[0].pixelCount, 1e6);
  // The tolerance works out at 1, so the deviation on the next line is the sharper check.
  EXPECT_NEAR(stats->bands[0].statistics.mean, 1e9 + 1, 1e-9 * 1e9);
  EXPECT_NEAR(stats->bands[0].statistics.stddev, std::sqrt(1e6 / (1e6 - 1)), 1e-9);
}

// Equal, both not a number, or within a relative 1e-12.
bool Close(double got, double want) {
  // These are compared exactly, because the difference of two equal infinities is NaN and would
  // fail the test below.
  if (std::isnan(want) || std::isinf(want)) return std::isnan(want) ? std::isnan(got) : got == want;
  // If want is 0 the tolerance is 0 too, and only an exact 0 passes.
  return std::fabs(got - want) <= 1e-12 * std::fabs(want);
}

TEST(EstaAllStats, ExtremeAndInfiniteValues) {
  constexpr double kMax = std::numeric_limits<double>::max(), kInf = HUGE_VAL;
  constexpr double kDenormal = std::numeric_limits<double>::denorm_min();
  // Each call of blocks adds one block; the statistics of band 0. A value beyond the largest
  // double (a standard deviation of two opposite largest doubles) is infinite; an infinite value
  // makes the mean infinite (not a number for both signs) and the spread infinite.
  const struct {
    const char *what;
    // Blocks must combine as if they were one. For 1, 3, -1e300, 1e300 and 2e300 the mean is 2e300
    // / 5 = 4e299. The squares add up to 6e600, less 5 * 1.6e599 leaves 5.2e600, and a quarter of
    // that is 1.3e600, whose root is the deviation.
    std::vector<std::vector<double>> blocks;
    // Deviation and variance are given separately because one may be a double where the other is
    // not: a deviation of 1e155 has the variance 1e310, which is infinite, and one of 1e-170 has
    // 1e-340, which is 0. A single pixel has no spread even when it is infinite.
    double minimum, maximum, mean, stddev, variance;
  } cases[] = {
      {"largest of both signs", {{-1e308, 1e308, 0, 1}}, -1e308, 1e308, 0, 1e308 * std::sqrt(2.0 / 3), kInf},
      {"above the root of the largest", {{1e155, 2e155, 3e155}}, 1e155, 3e155, 2e155, 1e155, kInf},
      {"one value repeated", {{1e300, 1e300, 1e300}}, 1e300, 1e300, 1e300, 0, 0},
      {"large over blocks", {{1, 3}, {-1e300, 1e300}, {2e300}}, -1e300, 2e300, 4e299, std::sqrt(1.3) * 1e300, kInf},
      {"ordinary then large", {{1e200, 3e200}, {2e200}}, 1e200, 3e200, 2e200, 1e200, kInf},
      // Values whose differences square below the normal doubles (their variance itself may not
      // be a double above 0).
      {"tiny", {{0, 1e-170, 2e-170}}, 0, 2e-170, 1e-170, 1e-170, 0},
      {"tiny over blocks", {{1e-300, 3e-300}, {2e-300}}, 1e-300, 3e-300, 2e-300, 1e-300, 0},
      {"below the normal doubles", {{0, 1000 * kDenormal, 2000 * kDenormal}}, 0, 2000 * kDenormal, 1000 * kDenormal,
       1000 * kDenormal, 0},
      {"tiny then ordinary", {{1e-200, 3e-200}, {1}}, 1e-200, 1, 1 / 3.0, std::sqrt(1 / 3.0), 1 / 3.0},
      {"beyond the largest", {{kMax, -kMax}}, -kMax, kMax, 0, kInf, kInf},
      {"positive infinity", {{1, 2, kInf}}, 1, kInf, kInf, kInf, kInf},
      {"negative infinity", {{3, -kInf}, {2}}, -kInf, 3, -kInf, kInf, kInf},
      {"both infinities", {{-kInf, 2, kInf}}, -kInf, kInf, NAN, kInf, kInf},
      {"one infinite pixel", {{kInf}}, kInf, kInf, kInf, 0, 0},
  };
  for (const auto &c : cases) {
    StackPtr stats(esta_AllStatsStackCreate(1, 0, nullptr, nullptr));
    double count = 0;
    for (const auto &block : c.blocks) {
      // The pixels are released at the end of each round, so the stack cannot rely on an earlier
      // block's memory when it finishes.
      Pixels pixels({block});
      ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, nullptr), 0) << c.what;
      count += double(block.size());
    }
    ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
    const Esta_AllStats &b0 = stats->bands[0];
    EXPECT_EQ(b0.pixelCount, count) << c.what;
    EXPECT_EQ(b0.statistics.minimum, c.minimum) << c.what;
    EXPECT_EQ(b0.statistics.maximum, c.maximum) << c.what;
    // A mean of 0 stands for one within 1 of 0 (the values cancel).
    EXPECT_TRUE(c.mean == 0 ? std::fabs(b0.statistics.mean) <= 1 : Close(b0.statistics.mean, c.mean))
        << c.what << " " << b0.statistics.mean;
    EXPECT_TRUE(Close(b0.statistics.stddev, c.stddev)) << c.what << " " << b0.statistics.stddev;
    EXPECT_TRUE(Close(Covariance(*stats, 0, 0), c.variance)) << c.what << " " << Covariance(*stats, 0, 0);
  }
}

TEST(EstaAllStats, OrdinaryBandsKeepTheirDigitsBesideExtremeOnes) {
  // Band 1 is finished exactly as alone whatever band 0 holds; their covariance is that of the
  // values, or not a number beside an infinite value.
  const std::vector<double> ordinary{0.1, 0.2, 0.7, 1e-3};
  // The reference: the ordinary band accumulated in a stack of its own.
  StackPtr alone(esta_AllStatsStackCreate(1, 0, nullptr, nullptr));
  Pixels one({ordinary});
  ASSERT_EQ(esta_AllStatsAccumulate(alone.get(), &one.list, nullptr), 0);
  ASSERT_EQ(esta_AllStatsStackFinish(alone.get(), nullptr), 0);
  const struct {
    const char *what;
    std::vector<double> band0;
    // For the large band the values 1e300 and -1e300 meet 0.1 and 0.2, so the products add up to
    // -1e299, beside which the pixel of 5 vanishes; n - 1 is 3.
    double covariance01;
  } cases[] = {
      {"large", {1e300, -1e300, 5, 0}, -1e299 / 3},
      {"infinite", {1, HUGE_VAL, 2, 3}, NAN},
  };
  for (const auto &c : cases) {
    StackPtr stats(esta_AllStatsStackCreate(2, 0, nullptr, nullptr));
    Pixels pixels({c.band0, ordinary});
    ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, nullptr), 0) << c.what;
    ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
    // Compared byte for byte, since the digits must be the same and not merely close.
    EXPECT_EQ(std::memcmp(&stats->bands[1].statistics, &alone->bands[0].statistics, sizeof(Esta_Statistics)), 0)
        << c.what;
    EXPECT_EQ(Covariance(*stats, 1, 1), Covariance(*alone, 0, 0)) << c.what;
    if (std::isnan(c.covariance01))
      EXPECT_TRUE(std::isnan(Covariance(*stats, 0, 1)) && std::isnan(Covariance(*stats, 1, 0))) << c.what;
    else
      EXPECT_TRUE(Close(Covariance(*stats, 0, 1), c.covariance01)) << c.what << " " << Covariance(*stats, 0, 1);
  }
}

TEST(EstaAllStats, HistogramsCountTheUnmaskedPixels) {
  BinFunctionPtr bins(edsc_BinFunctionCreateDirect(0, 8, nullptr));
  StackPtr stats(esta_AllStatsStackCreate(2, 8, bins.get(), nullptr));
  ASSERT_TRUE(stats);
  Pixels pixels({{0, 1, 1, 3, 3, 3, 9, -2}, {7, 7, 7, 7, 7, 7, 7, 0}}, {1, 1, 1, 1, 1, 1, 1, 0});
  ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, nullptr), 0);
  ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
  const double *counts = taviron::esta::Counts(*stats->bands[0].histogram);
  // The last pixel, -2, is masked out, and 9 lies past the limits and counts in bin 7. The seven
  // counted pixels fall in bins 0, 1, 1, 3, 3, 3, 7, so the fourth, the median, is 3, and 3 is
  // also the most frequent.
  EXPECT_EQ(std::vector<double>(counts, counts + 8), (std::vector<double>{1, 2, 0, 3, 0, 0, 0, 1}));
  EXPECT_EQ(stats->bands[0].statistics.mode, 3);
  EXPECT_EQ(stats->bands[0].statistics.median, 3);
  EXPECT_EQ(taviron::esta::Counts(*stats->bands[1].histogram)[7], 7);
  // Init empties the counts for a new accumulation.
  ASSERT_EQ(esta_AllStatsStackInit(stats.get(), nullptr), 0);
  // The pointer was taken before Init, so the counts must be emptied in place and not moved to
  // another buffer.
  EXPECT_EQ(counts[3], 0);
}

TEST(EstaAllStats, MismatchedPixelsAreRefusedBeforeAnythingIsAdded) {
  // No bin function is given, so the library supplies the bins; the check at the end shows the
  // value 1 counted in bin 1.
  StackPtr stats(esta_AllStatsStackCreate(2, 4, nullptr, nullptr));
  // Accumulated first, so that the checks after the loop can tell whether a refused call added
  // something.
  Pixels good({{1, 2}, {3, 4}});
  ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &good.list, nullptr), 0);
  Pixels oneBand({{5, 6}});
  Pixels wideMask({{5, 6}, {7, 8}}, {1, 1, 1});
  // A stack of two bands whose layer list is missing.
  Egda_BaseDataStack noLayers{2, 0, nullptr};
  Egda_BaseDataStack *noLayersStacks[] = {&noLayers};
  const Egda_ArgumentList noLayersList{1, noLayersStacks, nullptr};
  // A mask of the right size whose bytes are missing (it was read through a null pointer).
  Pixels hollowMask({{5, 6}, {7, 8}}, {1, 1});
  // The real mask is released here and the member set to null below, so that the destructor does
  // not release it again. The list then borrows a record on the stack, which must not be deleted.
  egda_BaseDataDelete(hollowMask.mask, nullptr);
  // The braces leave the pointer to the bytes null. The other fields are filled in to describe a
  // proper 1 x 2 mask, so only the missing bytes can cause the refusal.
  Egda_BaseData noBytes{};
  noBytes.rows = 1;
  noBytes.columns = 2;
  noBytes.pixelType = EGDA_TYPE_U8;
  noBytes.objectType = EGDA_RASTER;
  noBytes.elementSize = 1;
  noBytes.pitch = 2;
  noBytes.count = 2;
  hollowMask.mask = nullptr;
  hollowMask.list.mask = &noBytes;
  // Bands of four-byte elements labelled f64 (each pixel was read as a double across two
  // elements, the last past the buffer).
  Egda_BaseDataStack *narrow = egda_BaseDataStackCreate(2, 1, 2, EGDA_TYPE_F32, EGDA_RASTER, nullptr);
  for (int32_t b = 0; b < 2; ++b) narrow->layers[b]->pixelType = EGDA_TYPE_F64;
  const Egda_ArgumentList narrowList{1, &narrow, nullptr};
  const struct {
    const char *what;
    const Egda_ArgumentList *list;
    // The number tells which check refused the call: 1 the list, 2 the number of bands, 3 the
    // pixels of a band, 4 the mask.
    int32_t code;
  } cases[] = {{"band count", &oneBand.list, 2},
               {"mask size", &wideMask.list, 4},
               {"no pixels", nullptr, 1},
               {"no band layers", &noLayersList, 3},
               {"mask without bytes", &hollowMask.list, 4},
               {"narrow elements", &narrowList, 3}};
  for (const auto &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(esta_AllStatsAccumulate(stats.get(), c.list, &err), -1) << c.what;
    EXPECT_TRUE(Reported(err, "esta_AllStatsAccumulate", c.code)) << c.what;
  }
  egda_BaseDataStackDelete(narrow, nullptr);
  ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
  // Still the two pixels of the first call. Had the pixels 7 and 8 been added, the maximum would
  // be 8 and not 4.
  EXPECT_EQ(stats->bands[1].pixelCount, 2);
  EXPECT_EQ(stats->bands[1].statistics.maximum, 4);
  EXPECT_EQ(taviron::esta::Counts(*stats->bands[0].histogram)[1], 1);
}

// The histograms are the caller's records: one whose bin function was changed to give bins its
// counts do not hold is refused before anything is added (the counts were written past their end).
TEST(EstaAllStats, HistogramsThatDoNotMatchTheirBinsAreRefused) {
  const struct {
    const char *what;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*damage)(Edsc_BinFunction &);
  } cases[] = {
      {"more bins than counts", [](Edsc_BinFunction &f) { f.numBins = 100, f.maxLimit = 100; }},
      {"explicit without limits", [](Edsc_BinFunction &f) { f.type = EDSC_BIN_EXPLICIT; }},
      {"no bins", [](Edsc_BinFunction &f) { f.numBins = 0; }},
  };
  for (const auto &c : cases) {
    StackPtr stats(esta_AllStatsStackCreate(2, 4, nullptr, nullptr));
    ASSERT_TRUE(stats);
    // Only the second band is damaged, while the check below looks at the first. Its value 1 would
    // be counted in bin 1 if the bands were checked one by one during counting, so all must be
    // checked beforehand.
    c.damage(*stats->bands[1].histogram->binFunction);
    Pixels pixels({{1, 2, 3}, {50, 60, 70}});
    ErrorSlot err;
    EXPECT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, &err), -1) << c.what;
    EXPECT_TRUE(Reported(err, "esta_AllStatsAccumulate", 5)) << c.what;
    EXPECT_EQ(taviron::esta::Counts(*stats->bands[0].histogram)[1], 0) << c.what;
  }
}

// A histogram whose counts are stored as another type than f64 (a record read as it was stored):
// the stack's init empties them as that type (they were written over as doubles, past their
// buffer), and the median and mode are not taken from them (they were read as doubles).
TEST(EstaAllStats, CountsOfAnotherTypeAreNeitherOverwrittenNorReadAsDoubles) {
  BinFunctionPtr bins(edsc_BinFunctionCreateDirect(100, 4, nullptr));
  StackPtr stats(esta_AllStatsStackCreate(1, 4, bins.get(), nullptr));
  ASSERT_TRUE(stats);
  Esta_Histogram &h = *stats->bands[0].histogram;
  // The histogram's own counts are released first, because the assignment below overwrites the
  // only pointer to them.
  taviron::lower::FreeContents(&h.histdata);
  Egda_BaseData *u32 = egda_BaseDataCreate(4, 1, EGDA_TYPE_U32, EGDA_TABLE, nullptr, nullptr);
  h.histdata = *u32; // the histogram takes over the buffer
  // Only the outer record is freed; its buffer now belongs to the histogram and goes with the
  // stack.
  emsc_HeapFree(u32);
  auto *counts = reinterpret_cast<uint32_t *>(h.histdata.origin);
  // Filled with 7 so that zeros can come only from Init. The four counts take 16 bytes, where
  // doubles would take 32.
  std::fill_n(counts, 4, 7u);
  ASSERT_EQ(esta_AllStatsStackInit(stats.get(), nullptr), 0);
  EXPECT_EQ(std::vector<uint32_t>(counts, counts + 4), std::vector<uint32_t>(4, 0u));
  Pixels pixels({{101, 102, 102}});
  ErrorSlot err;
  EXPECT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, &err), -1);
  EXPECT_TRUE(Reported(err, "esta_AllStatsAccumulate", 5));
  // Filled again so that there are counts to be misread. The bins start at 100, so a median or
  // mode taken from one of them could not be 0.
  std::fill_n(counts, 4, 7u);
  ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
  EXPECT_EQ(stats->bands[0].statistics.median, 0);
  EXPECT_EQ(stats->bands[0].statistics.mode, 0);
}

// A band count whose covariance matrix no buffer holds (more than 2^31 bytes from 16384 bands on)
// is refused at once: before, the running sums made two matrices of that size first (gigabytes,
// zero-filled) and only then the covariance was refused.
TEST(EstaAllStats, BandCountsBeyondTheCovarianceAreRefusedFirst) {
  // At 16384 bands the matrix of doubles takes 16384 * 16384 * 8 = 2^31 bytes, one more than an
  // int32_t holds. At 1000000 bands even the number of elements is beyond that type.
  for (int32_t bands : {16384, 40000, 1000000}) {
    ErrorSlot err;
    StackPtr stats(esta_AllStatsStackCreate(bands, 0, nullptr, &err));
    EXPECT_FALSE(stats) << bands;
    EXPECT_TRUE(Reported(err, "esta_AllStatsStackCreate", 3)) << bands;
  }
}

TEST(EstaAllStats, CopiesAreEqualAndIndependent) {
  StackPtr stats(esta_AllStatsStackCreate(2, 4, nullptr, nullptr));
  Pixels pixels({{1, 2, 3}, {2, 4, 7}});
  ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, nullptr), 0);
  ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
  StackPtr copy(esta_AllStatsStackCopy(stats.get(), nullptr, nullptr));
  ASSERT_TRUE(copy);
  // Compares the results exactly, band by band, with statistics by their bytes and histograms by
  // their contents. It goes by the first stack's band count, so both must have the same number of
  // bands.
  auto same = [](const Esta_AllStatsStack &a, const Esta_AllStatsStack &b) {
    for (int32_t i = 0; i < a.count; ++i) {
      if (a.bands[i].pixelCount != b.bands[i].pixelCount ||
          std::memcmp(&a.bands[i].statistics, &b.bands[i].statistics, sizeof(Esta_Statistics)) != 0 ||
          !taviron::record::Equal(taviron::esta::kHistogram, a.bands[i].histogram, b.bands[i].histogram))
        return false;
      for (int32_t j = 0; j < a.count; ++j)
        if (Covariance(a, i, j) != Covariance(b, i, j)) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(*stats, *copy));
  // Accumulating into the copy leaves the original alone, and both finish the same pixels alike.
  ASSERT_EQ(esta_AllStatsAccumulate(copy.get(), &pixels.list, nullptr), 0);
  ASSERT_EQ(esta_AllStatsStackFinish(copy.get(), nullptr), 0);
  // Accumulation goes on after Finish: the 3 pixels copied over and the 3 new ones make 6.
  EXPECT_EQ(copy->bands[0].pixelCount, 6);
  EXPECT_EQ(stats->bands[0].pixelCount, 3);
  ASSERT_EQ(esta_AllStatsAccumulate(stats.get(), &pixels.list, nullptr), 0);
  ASSERT_EQ(esta_AllStatsStackFinish(stats.get(), nullptr), 0);
  // Both stacks have now seen the pixels twice, so equal results show that the copy took over the
  // running sums and not just the finished numbers.
  EXPECT_TRUE(same(*stats, *copy));
  // One band record.
  Esta_AllStats band{};
  // Copies into a record the caller provides and returns its address. The histogram inside is a
  // separate one, which the test deletes itself at the end.
  ASSERT_EQ(esta_AllStatsCopy(&stats->bands[1], &band, nullptr), &band);
  EXPECT_EQ(band.statistics.maximum, 7);
  ASSERT_NE(band.histogram, stats->bands[1].histogram);
  EXPECT_TRUE(taviron::record::Equal(taviron::esta::kHistogram, band.histogram, stats->bands[1].histogram));
  taviron::esta::Counts(*band.histogram)[0] = 99;
  EXPECT_NE(taviron::esta::Counts(*stats->bands[1].histogram)[0], 99);
  esta_HistogramDelete(band.histogram, nullptr);
}

TEST(EstaAllStats, AllocationFailuresLeaveNothing) {
  BinFunctionPtr bins(edsc_BinFunctionCreateLinear(0, 10, 5, nullptr));
  Pixels pixels({{1, 2, 3}, {2, 4, 7}}, {1, 0, 1});
  // Declared outside because the two lambdas share it: the first stores the stack, the second
  // releases it.
  Esta_AllStatsStack *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        made = esta_AllStatsStackCreate(2, 5, bins.get(), err);
        if (!made) return false;
        // If a later step fails, the stack already exists and is released here before false is
        // returned, so a failed round leaves nothing for the second lambda.
        if (esta_AllStatsStackInit(made, err) != 0 || esta_AllStatsAccumulate(made, &pixels.list, err) != 0 ||
            esta_AllStatsStackFinish(made, err) != 0) {
          esta_AllStatsStackDelete(made, nullptr);
          return false;
        }
        return true;
      },
      [&] { esta_AllStatsStackDelete(made, nullptr); });
}

TEST(EstaHistogram, BinFunctionsAreCheckedAndOwned) {
  BinFunctionPtr four(edsc_BinFunctionCreateLinear(0, 1, 4, nullptr));
  BinFunctionPtr five(edsc_BinFunctionCreateLinear(0, 1, 5, nullptr));
  ErrorSlot err;
  // The number of counts must match the bins of the function: 5 against 4 is refused.
  EXPECT_EQ(esta_HistogramCreate(5, four.get(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "esta_HistogramCreate", 1));
  Esta_Histogram *h = esta_HistogramCreate(4, four.get(), &err);
  ASSERT_NE(h, nullptr);
  // The histogram keeps a copy of its own, so the caller's function stays with the caller, here in
  // its smart pointer.
  EXPECT_NE(h->binFunction, four.get());
  EXPECT_EQ(esta_HistogramBinFunctionReplace(h, five.get(), &err), -1);
  EXPECT_TRUE(Reported(err, "esta_HistogramBinFunctionReplace", 2));
  BinFunctionPtr other(edsc_BinFunctionCreateDirect(10, 4, nullptr));
  // A replacement may differ in type and limits as long as its number of bins stays 4.
  EXPECT_EQ(esta_HistogramBinFunctionReplace(h, other.get(), &err), 0);
  EXPECT_EQ(h->binFunction->minLimit, 10);
  Esta_Histogram *copy = esta_HistogramCopy(h, nullptr, &err);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(taviron::record::Equal(taviron::esta::kBinFunction, copy->binFunction, h->binFunction));
  esta_HistogramDelete(copy, nullptr);
  esta_HistogramDelete(h, nullptr);
}

} // namespace
