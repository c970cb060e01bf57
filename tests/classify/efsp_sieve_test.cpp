/*
 * Tests the step that replaces the values of an image by consecutive class numbers and names each
 * class after its value, and the operator that builds a table of class numbers from a histogram
 * and a threshold. Image lays the test values along one row, the sieve overwrites them in place,
 * and Values reads them back as doubles for comparison. LutCall holds the matrices for one run of
 * the operator. The histograms only borrow their bin functions, so these are detached before a
 * histogram is deleted. The cancel test works through file-wide counters and a meter table that it
 * has to uninstall again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "edsc.h"
#include "efsp.h"
#include "egda.h"
#include "ecls_testing.h"
#include "egda_pixel.h"
#include "emet.h"
#include "estr.h"
#include "taviron_testing.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

// Writes the values along the first row of the stack's first layer.
void Fill(Egda_BaseDataStack *image, const std::vector<double> &values) {
  const Egda_BaseData &m = *image->layers[0];
  // The dispatch turns the run-time pixel type into a compile-time constant carried by the
  // lambda's argument, so the body is compiled once for each pixel type it may be called with.
  lower::DispatchPixelType(m.pixelType, [&](auto t) {
    constexpr int32_t Type = decltype(t)::value;
    using T = lower::Pixel<Type>;
    // Complex pixels are not arithmetic types, so for them the loop is left out at compile time
    // and nothing is written; without this check the store would have to compile for them too.
    if constexpr (std::is_arithmetic_v<T>)
      for (std::size_t i = 0; i < values.size(); ++i)
        lower::At<T>(m, 0, static_cast<int32_t>(i)) = lower::StoreReal<Type, T>(values[i]);
  });
}

// A one-layer image stack (one row) of the pixel type holding the values.
Egda_BaseDataStack *Image(const std::vector<double> &values, int32_t pixelType = EGDA_TYPE_S32) {
  Egda_BaseDataStack *image =
      egda_BaseDataStackCreate(1, 1, static_cast<int32_t>(values.size()), pixelType, EGDA_RASTER, nullptr);
  Fill(image, values);
  return image;
}

// Reads a matrix of one row or one column into doubles: a single column is read downwards,
// anything else along its first row. This serves both the images (one row) and the tables (one
// column). A complex matrix gives an empty vector.
std::vector<double> Values(const Egda_BaseData &m) {
  std::vector<double> out;
  lower::DispatchPixelType(m.pixelType, [&](auto t) {
    using T = lower::Pixel<decltype(t)::value>;
    if constexpr (std::is_arithmetic_v<T>)
      for (int32_t k = 0; k < m.count; ++k)
        out.push_back(static_cast<double>(m.columns == 1 ? lower::At<T>(m, k, 0) : lower::At<T>(m, 0, k)));
  });
  return out;
}

// Class 0 is there even when no pixel is 0: {7, 3, 3} gives the names for 0, 3 and 7, so 3 becomes
// class 1 and 7 becomes class 2.
TEST(EfspSieve, ValuesThatOccurBecomeClassesNamedAfterThem) {
  const struct {
    const char *name;
    std::vector<double> image;
    int32_t pixelType;
    // One more than the largest value allowed, so the values run from 0 to valueCount - 1; each
    // case sets it to its own maximum plus one, as in 10 for a maximum of 9.
    int32_t valueCount;
    std::vector<double> classes;
    std::vector<std::string> names;
  } cases[] = {
      {"counts 0, 5 and 9", {0, 5, 9, 5, 0, 9, 9}, EGDA_TYPE_S32, 10, {0, 1, 2, 1, 0, 2, 2}, {"FS# 0", "FS# 5", "FS# 9"}},
      {"marks", {1, 0, 1, 1}, EGDA_TYPE_U8, 2, {1, 0, 1, 1}, {"FS# 0", "FS# 1"}},
      {"no zero", {7, 3, 3}, EGDA_TYPE_S32, 8, {2, 1, 1}, {"FS# 0", "FS# 3", "FS# 7"}},
      {"only zeros", {0, 0}, EGDA_TYPE_U16, 1, {0, 0}, {"FS# 0"}},
  };
  for (const auto &c : cases) {
    Egda_BaseDataStack *image = Image(c.image, c.pixelType);
    // Starts at a count no result can have, so the check below shows that the call has set it.
    int32_t classCount = -1;
    ErrorSlot err;
    Estr_StringList *names = efsp_SieveData(image, c.valueCount, &classCount, nullptr, &err);
    ASSERT_NE(names, nullptr) << c.name << Chain(err);
    EXPECT_EQ(Values(*image->layers[0]), c.classes) << c.name;
    EXPECT_EQ(StringsOf(names), c.names) << c.name;
    EXPECT_EQ(classCount, static_cast<int32_t>(c.names.size())) << c.name;
    estr_StringListDelete(names, nullptr);
    egda_BaseDataStackDelete(image, nullptr);
  }
}

// The operator on its own: one table per output matrix from a threshold and a histogram.
struct LutCall {
  // The histogram is a column with one row per bin, the threshold a 1 by 1 matrix, and the table a
  // column whose length is chosen apart from the number of bins, so that the two can differ.
  LutCall(std::vector<double> counts, double threshold, int32_t tableLength, int32_t tableType = EGDA_TYPE_S32) {
    histogram = egda_BaseDataCreate(static_cast<int32_t>(counts.size()), 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
    for (std::size_t k = 0; k < counts.size(); ++k) lower::At<double>(*histogram, static_cast<int32_t>(k), 0) = counts[k];
    limit = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_SCALAR, nullptr, nullptr);
    lower::At<double>(*limit, 0, 0) = threshold;
    table = egda_BaseDataStackCreate(1, tableLength, 1, tableType, EGDA_TABLE, nullptr);
  }
  ~LutCall() {
    // The bin function belongs to the test, which may keep it on its stack or share it among
    // several calls, so the histogram must let go of it before it is deleted.
    histogram->binFunction = nullptr;
    egda_BaseDataDelete(histogram, nullptr);
    egda_BaseDataDelete(limit, nullptr);
    egda_BaseDataStackDelete(table, nullptr);
  }
  // Through the operator object, or straight to the function.
  void Run(Eerr_ErrorReport **err, bool direct = false) {
    // These stacks are plain wrappers around the members and own nothing, so they may end with the
    // call. The operator expects the thresholds first and the histograms second.
    Egda_BaseDataStack thresholds{1, 0, &limit}, histograms{1, 0, &histogram};
    Egda_BaseDataStack *stacks[] = {&thresholds, &histograms};
    Egda_ArgumentList arguments{2, stacks, nullptr};
    // The direct call reaches the checks the function makes by itself; the other way goes through
    // the general stack function first.
    if (direct)
      egda_SpecialGetSieveLUT(table, &arguments, err);
    else
      egda_BaseDataStackFunction(emsc_AddressOf_egda_SpecialGetSieveLUT(), table, &arguments, err);
  }
  // Owned by the struct and freed in its destructor, so a LutCall must not be copied.
  Egda_BaseData *histogram, *limit;
  Egda_BaseDataStack *table;
};

// A bin gets the next class number when its count reaches the threshold, and 0 otherwise. With
// counts {4, 0, 2, 1, 3} and threshold 2, bin 2 just reaches it and gets 1, bin 3 gets 0 and bin 4
// gets 2. Bin 0 stays 0 despite its count of 4 when it stands for the value 0.
TEST(EfspSieve, TheTableFollowsThresholdBinZeroAndLength) {
  // Here bin 0 stands for the value 10, so it is counted like the others: at threshold 1 it takes
  // class 1 and the later classes move up by one.
  Edsc_BinFunction *fromTen = edsc_BinFunctionCreateDirect(10.0, 5, nullptr);
  Edsc_BinFunction *fromZero = edsc_BinFunctionCreateDirect(0.0, 5, nullptr);
  const struct {
    const char *name;
    std::vector<double> counts;
    double threshold;
    Edsc_BinFunction *bins;
    int32_t tableLength;
    std::vector<double> table;
  } cases[] = {
      {"without bin function bin 0 stays 0", {4, 0, 2, 1, 3}, 1.0, nullptr, 5, {0, 0, 1, 2, 3}},
      {"bins from 0", {4, 0, 2, 1, 3}, 1.0, fromZero, 5, {0, 0, 1, 2, 3}},
      {"bins from 10 keep bin 0", {4, 0, 2, 1, 3}, 1.0, fromTen, 5, {1, 0, 2, 3, 4}},
      {"a threshold of 2", {4, 0, 2, 1, 3}, 2.0, nullptr, 5, {0, 0, 1, 0, 2}},
      {"a longer table ends in zeros", {4, 1, 1}, 1.0, nullptr, 6, {0, 1, 2, 0, 0, 0}},
      {"a shorter table", {4, 1, 1, 1}, 1.0, nullptr, 3, {0, 1, 2}},
  };
  for (const auto &c : cases) {
    LutCall call(c.counts, c.threshold, c.tableLength);
    call.histogram->binFunction = c.bins;
    ErrorSlot err;
    call.Run(&err);
    ASSERT_FALSE(err) << c.name << Chain(err);
    EXPECT_EQ(Values(*call.table->layers[0]), c.table) << c.name;
  }
  edsc_BinFunctionDelete(fromTen, nullptr);
  edsc_BinFunctionDelete(fromZero, nullptr);
}

TEST(EfspSieve, ComplexTablesPassUnchangedAndABadBinFunctionIsReported) {
  {
    // A complex table is no error: the call reports nothing and the entry keeps the zero it had.
    LutCall call({1, 1}, 1.0, 2, EGDA_TYPE_C64);
    ErrorSlot err;
    call.Run(&err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(lower::At<std::complex<float>>(*call.table->layers[0], 1, 0), std::complex<float>(0, 0));
  }
  {
    LutCall call({1, 1}, 1.0, 2);
    // With no bins at all, the inverse lookup for bin 0 cannot give a value, which makes the
    // operator fail.
    Edsc_BinFunction noBins{0, EDSC_BIN_DIRECT, 0.0, 0.0, nullptr, EDSC_BIN_LIMITS_COMPUTE};
    call.histogram->binFunction = &noBins;
    ErrorSlot err;
    egda_SpecialGetSieveLUT(call.table, nullptr, &err);
    EXPECT_TRUE(Reported(err, "egda_SpecialGetSieveLUT", 1,
                         "Needs an output stack, a threshold stack and a histogram stack"));
    call.Run(&err, true);
    EXPECT_TRUE(Reported(err, "egda_SpecialGetSieveLUT", 173, "edsc_BinFunctionApplyInverse failed")) << Chain(err);
    // The report of the inner function has to stay in the chain beneath the operator's own, so
    // that the cause can be seen.
    EXPECT_NE(Chain(err).find("edsc_BinFunctionApplyInverse"), std::string::npos);
  }
}

// Called straight, the operator checks the layer counts of its argument stacks itself: a stack
// of neither one layer nor one per table is refused, and so is a histogram whose bin function
// cannot give bin 0's value, however late in the stack, before any table is written.
TEST(EfspSieve, TooFewLayersOrAFailingBinFunctionAreRefusedAndNoTableIsWritten) {
  std::vector<Egda_BaseData *> limits, histograms;
  for (int32_t i = 0; i < 3; ++i) {
    limits.push_back(egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_SCALAR, nullptr, nullptr));
    lower::At<double>(*limits.back(), 0, 0) = 1.0;
    histograms.push_back(egda_BaseDataCreate(3, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr));
    // Only bin 1 gets a count, 2 against a threshold of 1, so a table that is filled reads 0, 1,
    // 0.
    lower::At<double>(*histograms.back(), 1, 0) = 2.0;
  }
  Edsc_BinFunction noBins{0, EDSC_BIN_DIRECT, 0.0, 0.0, nullptr, EDSC_BIN_LIMITS_COMPUTE};
  Edsc_BinFunction *fromZero = edsc_BinFunctionCreateDirect(0.0, 3, nullptr);
  // Layers are counted from zero in this message: with two layers given for three tables, layer 2
  // is the first one lacking.
  constexpr const char *kFewLayers = "Layer 2: tables, thresholds and histograms must be real matrices";
  constexpr const char *kNoBinValue = "edsc_BinFunctionApplyInverse failed";
  const struct {
    const char *name;
    int32_t thresholdLayers, histogramLayers;
    int32_t badBins; // the histogram whose bin function fails (-1: none)
    int32_t code;
    const char *message;
  } cases[] = {
      {"two thresholds for three tables", 2, 3, -1, 2, kFewLayers},
      {"two histograms for three tables", 3, 2, -1, 2, kFewLayers},
      {"two of each for three tables", 2, 2, -1, 2, kFewLayers},
      {"the second bin function fails", 3, 3, 1, 173, kNoBinValue},
      {"the last bin function fails", 3, 3, 2, 173, kNoBinValue},
  };
  for (const auto &c : cases) {
    // The layer arrays hold three matrices whatever count the stacks give.
    for (int32_t i = 0; i < 3; ++i) histograms[i]->binFunction = i == c.badBins ? &noBins : fromZero;
    Egda_BaseDataStack thresholds{c.thresholdLayers, 0, limits.data()},
        histogramStack{c.histogramLayers, 0, histograms.data()};
    Egda_BaseDataStack *stacks[] = {&thresholds, &histogramStack};
    Egda_ArgumentList arguments{2, stacks, nullptr};
    Egda_BaseDataStack *tables = egda_BaseDataStackCreate(3, 3, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr);
    // 77 cannot come from the operator, as a table of three bins holds class numbers of at most 3,
    // so any entry written shows up.
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t k = 0; k < 3; ++k) lower::At<int32_t>(*tables->layers[i], k, 0) = 77;
    ErrorSlot err;
    egda_SpecialGetSieveLUT(tables, &arguments, &err);
    EXPECT_TRUE(Reported(err, "egda_SpecialGetSieveLUT", c.code, c.message)) << c.name << Chain(err);
    // Table 0 is checked as well when only the last bin function fails, which proves that all
    // histograms are tested before the first table is filled.
    for (int32_t i = 0; i < 3; ++i)
      EXPECT_EQ(Values(*tables->layers[i]), (std::vector<double>{77, 77, 77})) << c.name << " table " << i;
    egda_BaseDataStackDelete(tables, nullptr);
  }
  // With every bin function sound the same call fills all three tables.
  for (auto *m : histograms) m->binFunction = fromZero;
  Egda_BaseDataStack thresholds{3, 0, limits.data()}, histogramStack{3, 0, histograms.data()};
  Egda_BaseDataStack *stacks[] = {&thresholds, &histogramStack};
  Egda_ArgumentList arguments{2, stacks, nullptr};
  Egda_BaseDataStack *tables = egda_BaseDataStackCreate(3, 3, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr);
  ErrorSlot err;
  egda_SpecialGetSieveLUT(tables, &arguments, &err);
  EXPECT_FALSE(err) << Chain(err);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Values(*tables->layers[i]), (std::vector<double>{0, 1, 0})) << i;
  egda_BaseDataStackDelete(tables, nullptr);
  for (auto *m : limits) egda_BaseDataDelete(m, nullptr);
  for (auto *m : histograms) {
    // All three histograms share fromZero, which is deleted once, after the last of them has let
    // go of it.
    m->binFunction = nullptr;
    egda_BaseDataDelete(m, nullptr);
  }
  edsc_BinFunctionDelete(fromZero, nullptr);
}

int32_t cancelAt = -1, queries = 0;
// Answers yes to one query only, the one whose number, counted from 0, equals cancelAt. With
// cancelAt 1 the first query passes and the second cancels.
int32_t CancelQuery(void *, void *, Eerr_ErrorReport **) { return queries++ == cancelAt ? 1 : 0; }
const Emet_MeterFuncs kCancelling = {nullptr, nullptr, CancelQuery, nullptr, nullptr, nullptr, nullptr};

TEST(EfspSieve, ACancelEndsWithoutAReportAndBadArgumentsAreRefused) {
  emet_SetAltMeterFuncs(&kCancelling, nullptr, nullptr);
  Emet_MeterInfo meter{};
  // Each position must really be reached: if the sieve asked fewer than three times, the run for 2
  // would end normally and return names instead of null.
  for (int32_t at : {0, 1, 2}) {
    cancelAt = at;
    queries = 0;
    Egda_BaseDataStack *image = Image({0, 5, 9});
    int32_t classCount = -1;
    ErrorSlot err;
    EXPECT_EQ(efsp_SieveData(image, 10, &classCount, &meter, &err), nullptr) << at;
    EXPECT_FALSE(err) << at << Chain(err);
    egda_BaseDataStackDelete(image, nullptr);
  }
  // The meter functions are set for the whole program, so they are taken out before the other
  // calls and tests run.
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
  Egda_BaseDataStack *image = Image({0, 5, 9});
  int32_t classCount = 0;
  ErrorSlot err;
  EXPECT_EQ(efsp_SieveData(nullptr, 10, &classCount, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "efsp_SieveData", 4, "Invalid arguments"));
  EXPECT_EQ(efsp_SieveData(image, 0, &classCount, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "efsp_SieveData", 4, "Invalid arguments"));
  egda_BaseDataStackDelete(image, nullptr);
}

// Values outside 0 .. valueCount - 1 have no bin of their own: the image is refused as it is,
// rather than folded into the first or last class and named after a value it does not hold.
TEST(EfspSieve, ValuesOutsideTheValueCountAreRefusedAndTheImageKept) {
  // A fraction such as -0.5 would become 0 if it were cut to an integer before the range check,
  // and a NaN fails every ordered comparison, so both need cases of their own.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char *name;
    std::vector<double> image;
    int32_t pixelType;
    const char *message;
  } cases[] = {
      {"a negative count", {0, 5, -3, 9}, EGDA_TYPE_S32, "Invalid arguments: the image holds -3, outside 0 .. 9"},
      {"the value count itself", {0, 5, 10, 9}, EGDA_TYPE_S32, "Invalid arguments: the image holds 10, outside 0 .. 9"},
      {"far past the value count", {0, 5, 70000, 9}, EGDA_TYPE_U32,
       "Invalid arguments: the image holds 70000, outside 0 .. 9"},
      {"a negative fraction", {0, 5, -0.5, 9}, EGDA_TYPE_F64, "Invalid arguments: the image holds -0.5, outside 0 .. 9"},
      {"not a number", {0, 5, nan, 9}, EGDA_TYPE_F64, "Invalid arguments: the image holds nan, outside 0 .. 9"},
      {"an infinity", {0, 5, inf, 9}, EGDA_TYPE_F32, "Invalid arguments: the image holds inf, outside 0 .. 9"},
  };
  for (const auto &c : cases) {
    Egda_BaseDataStack *image = Image(c.image, c.pixelType);
    const std::vector<double> before = Values(*image->layers[0]);
    int32_t classCount = -1;
    ErrorSlot err;
    EXPECT_EQ(efsp_SieveData(image, 10, &classCount, nullptr, &err), nullptr) << c.name;
    EXPECT_TRUE(Reported(err, "efsp_SieveData", 4, c.message)) << c.name << Chain(err);
    const std::vector<double> after = Values(*image->layers[0]);
    // A NaN is not equal to itself, so an unchanged NaN pixel is recognised by both sides being
    // NaN.
    for (std::size_t k = 0; k < before.size(); ++k)
      EXPECT_TRUE(after[k] == before[k] || (std::isnan(after[k]) && std::isnan(before[k]))) << c.name << " " << k;
    // A refused call leaves the caller's count alone too.
    EXPECT_EQ(classCount, -1) << c.name;
    egda_BaseDataStackDelete(image, nullptr);
  }
}

TEST(EfspSieve, EveryFailedAllocationIsReportedAndFreed) {
  Egda_BaseDataStack *image = Image({0, 5, 9, 5});
  Estr_StringList *names = nullptr;
  int32_t classCount = 0;
  SweepOptions options;
  // A sieve that succeeds leaves class numbers in the image, so the raw values have to be put back
  // before the image is used again.
  options.prepare = [&] { Fill(image, {0, 5, 9, 5}); };
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return (names = efsp_SieveData(image, 10, &classCount, nullptr, err)) != nullptr; },
      [&] { estr_StringListDelete(names, nullptr); }, options);
  EXPECT_EQ(Values(*image->layers[0]), (std::vector<double>{0, 1, 2, 1}));
  egda_BaseDataStackDelete(image, nullptr);
}

} // namespace
