/*
 * Tests the merging of signatures (statistics, limits, names, areas and histograms), adding copies
 * to a set, and reducing a set to chosen bands and signatures. The helpers at the top build
 * signatures, histograms and sets as raw pointers, which the tests mostly hand to Owned wrappers
 * that free them at the end of the scope. Inputs are small enough that the expected values can be
 * worked out by hand. Failures are checked twice: by the returned null or count, and by the
 * function name and code left in the error slot. The last test repeats the main calls under
 * failing allocations, undoing the successful ones in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "eaoi.h"
#include "ecls_testing.h"
#include "efsp.h"
#include "egda_pixel.h"
#include "esel.h"
#include "esig.h"
#include "esta.h"
#include "ownership.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

namespace lw = taviron::lower;

// Follows stats and covariance without a check, so the signature must have both. The reference
// allows writing as well as reading.
double &Covariance(const Esig_Signature *s, int32_t i, int32_t j) { return lw::At<double>(*s->stats->covariance, i, j); }

// A signature whose statistics are those of the pixels (one vector of band values per pixel):
// minimum, maximum, mean and the sample covariance.
Esig_Signature *FromPixels(const char *name, const std::vector<std::vector<double>> &pixels) {
  // The first pixel decides the band count, so there must be at least one pixel and the others
  // need as many values.
  const auto n = static_cast<int32_t>(pixels[0].size());
  const double count = static_cast<double>(pixels.size());
  // Starting at plus and minus infinity lets the first pixel set both ends of the range, whatever
  // its sign.
  std::vector<double> minima(n, INFINITY), maxima(n, -INFINITY), means(n, 0);
  for (const auto &p : pixels)
    for (int32_t b = 0; b < n; ++b) {
      minima[b] = std::min(minima[b], p[b]);
      maxima[b] = std::max(maxima[b], p[b]);
      means[b] += p[b] / count;
    }
  std::vector<std::vector<double>> rows(n, std::vector<double>(n, 0));
  // Needs the finished means, hence a second pass over the pixels. Dividing by count - 1 gives the
  // sample covariance and needs at least two pixels; a single one would give 0 / 0.
  for (const auto &p : pixels)
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) rows[i][j] += (p[i] - means[i]) * (p[j] - means[j]) / (count - 1);
  // These pointers borrow the storage of rows, which must not change size until the statistics
  // have been set.
  std::vector<const double *> rowPointers;
  for (const auto &r : rows) rowPointers.push_back(r.data());
  Esig_Signature *s = esig_SignatureCreate(n, 0, name, nullptr, nullptr);
  esig_SignatureSetStatistics(s, static_cast<int32_t>(count), minima.data(), maxima.data(), means.data(),
                              rowPointers.data(), nullptr, nullptr);
  s->stats_current = 1;
  return s;
}

// One band of `pixels` pixels with this mean and variance.
Esig_Signature *OneBand(const char *name, int32_t pixels, double mean, double variance, double low, double high) {
  Esig_Signature *s = esig_SignatureCreate(1, 0, name, nullptr, nullptr);
  // With one band the covariance matrix is a single row of one element, the variance.
  const double row[] = {variance};
  const double *rows[] = {row};
  esig_SignatureSetStatistics(s, pixels, &low, &high, &mean, rows, nullptr, nullptr);
  s->stats_current = 1;
  return s;
}

// Takes over the bin function and deletes it once the histogram is made, so a caller must not use
// it afterwards and cannot pass the same one twice. Counts go into column 0, one row per bin.
Esta_Histogram *Histogram(Edsc_BinFunction *function, const std::vector<double> &counts) {
  Esta_Histogram *h = esta_HistogramCreate(function->numBins, function, nullptr);
  edsc_BinFunctionDelete(function, nullptr);
  for (std::size_t k = 0; k < counts.size(); ++k) lw::At<double>(h->histdata, static_cast<int32_t>(k), 0) = counts[k];
  return h;
}
// Bin k counts the value first + k: Direct(2, {1, 2, 3}) means one pixel of value 2, two of 3 and
// three of 4.
Esta_Histogram *Direct(double first, const std::vector<double> &counts) {
  return Histogram(edsc_BinFunctionCreateDirect(first, static_cast<int32_t>(counts.size()), nullptr), counts);
}
// The number of bins follows from the number of counts, so two histograms with the same limits but
// lists of different length have different bins.
Esta_Histogram *Linear(double low, double high, const std::vector<double> &counts) {
  return Histogram(edsc_BinFunctionCreateLinear(low, high, static_cast<int32_t>(counts.size()), nullptr), counts);
}

// Goes by the bin function's own bin count, so bins a merge added, empty ones too, show up in the
// result.
std::vector<double> CountsOf(const Esta_Histogram *h) {
  std::vector<double> out;
  for (int32_t k = 0; k < h->binFunction->numBins; ++k) out.push_back(lw::At<double>(h->histdata, k, 0));
  return out;
}

// The object is released as soon as it has been added; only the area passes to the caller.
Eaoi_AreaOfInterest *Area(const char *member) {
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  Eaoi_AoiObject *object = eaoi_VectorAoiObjectCreate(member, nullptr, 0, nullptr, nullptr, nullptr);
  eaoi_AddAoiObject(aoi, object, nullptr);
  eaoi_AoiObjectDelete(object, nullptr);
  return aoi;
}

Efsp_Pair *Pair(int32_t x, int32_t y) {
  Efsp_Pair *pair = efsp_PairCreate(nullptr);
  pair->xband = x;
  pair->yband = y;
  return pair;
}

// A signature with feature-space area and pair only (non-parametric).
Esig_Signature *FeatureOnly(const char *name, int32_t bands, int32_t x, int32_t y) {
  Esig_Signature *s = esig_SignatureCreate(bands, 0, name, nullptr, nullptr);
  s->featureAoi = Area(name);
  s->featurePair = Pair(x, y);
  return s;
}

// The count is the number of positions to choose from, and the bits are positions from 0:
// Select(4, {3}) picks the fourth of four.
Esel_Selection *Select(int32_t count, std::initializer_list<int32_t> bits) {
  Esel_Selection *selection = esel_SelectionCreate(count);
  for (int32_t bit : bits) esel_SelectionSet(selection, bit);
  return selection;
}

using Signature = lw::Owned<Esig_Signature, esig_SignatureDelete>;
using Set = lw::Owned<Esig_SignatureArray, esig_SignatureArrayDelete>;
using Selection = lw::Owned<Esel_Selection, esel_SelectionDestroy>;
using HistogramPtr = lw::Owned<Esta_Histogram, esta_HistogramDelete>;

// A set of named signatures (one band, no statistics), with these orders.
Esig_SignatureArray *Named(std::initializer_list<const char *> names, int32_t bands = 1) {
  Esig_SignatureArray *set = esig_SignatureArrayCreate("image.img", static_cast<int32_t>(names.size()), bands, nullptr);
  int32_t i = 0;
  for (const char *name : names) {
    Esig_Signature *s = SignatureOf(set, i++);
    esig_SignatureSetName(s, name);
    // The index was already advanced above, so values and orders run from 1: three names get 1, 2
    // and 3.
    s->value = s->order = i;
  }
  return set;
}

// Pools 100 pixels of mean 10 with 300 of mean 20: (1000 + 6000) / 400 = 17.5. The two means lie
// 7.5 and 2.5 away from that, which gives the squares 56.25 and 6.25 in the covariance check
// below.
TEST(EsigMerge, PooledStatisticsOfTwoSignatures) {
  Signature a(OneBand("a", 100, 10, 4, 2, 15)), b(OneBand("b", 300, 20, 9, 12, 30));
  // The two sets of limits are chosen so that no single signature supplies the whole result: the
  // flag and the low come from a, the high from b.
  const int32_t useA[] = {1}, useB[] = {0};
  const double lowA[] = {1}, highA[] = {14}, lowB[] = {3}, highB[] = {40};
  esig_SignatureSetLimits(a.get(), useA, lowA, highA);
  esig_SignatureSetLimits(b.get(), useB, lowB, highB);
  ErrorSlot err;
  Signature r(esig_SignatureMergePair(a.get(), b.get(), nullptr, &err));
  ASSERT_NE(r, nullptr) << Chain(err);
  EXPECT_STREQ(r->name, "a/b");
  EXPECT_EQ(r->stats->bands[0].pixelCount, 400);
  EXPECT_DOUBLE_EQ(r->stats->bands[0].statistics.mean, 17.5);
  // Spread within the signatures is 99 * 4 + 299 * 9 = 3087, spread between their means 5625 +
  // 1875 = 7500. Together 10587 / 399 is about 26.53. Averaging the two variances alone would lose
  // the second part.
  EXPECT_DOUBLE_EQ(Covariance(r.get(), 0, 0), (99 * 4 + 299 * 9 + 100 * 56.25 + 300 * 6.25) / 399);
  EXPECT_NEAR(Covariance(r.get(), 0, 0), 26.53, 0.005);
  EXPECT_DOUBLE_EQ(r->stats->bands[0].statistics.stddev, std::sqrt(Covariance(r.get(), 0, 0)));
  EXPECT_EQ(r->stats->bands[0].statistics.minimum, 2);
  EXPECT_EQ(r->stats->bands[0].statistics.maximum, 30);
  EXPECT_EQ(r->stats_current, 1);
  ASSERT_NE(r->inverseCovariance, nullptr);
  // Limits: either use flag, the lower low, the higher high.
  EXPECT_EQ(lw::At<double>(*r->limits, 0, 0), 1);
  // Columns of the limits are use flag, low and high. Here the low is the smaller of 1 and 3, and
  // the next line's high the larger of 14 and 40.
  EXPECT_EQ(lw::At<double>(*r->limits, 0, 1), 1);
  EXPECT_EQ(lw::At<double>(*r->limits, 0, 2), 40);
  // Neither input has a comment, so all that remains is the separator and the second name.
  EXPECT_STREQ(r->comment, " / b");

  // Into the first signature itself: its own name grows, the statistics are the same.
  ASSERT_EQ(esig_SignatureMergePair(a.get(), b.get(), a.get(), &err), a.get()) << Chain(err);
  // Here the result is also an input, so the old count, mean and covariance of a must be used
  // before they are overwritten; otherwise the covariance below would differ from the one merged
  // into a new signature.
  EXPECT_STREQ(a->name, "a/b");
  EXPECT_DOUBLE_EQ(Covariance(a.get(), 0, 0), Covariance(r.get(), 0, 0));
}

// The merged covariance is that of the union of both pixel sets, band pairs included.
TEST(EsigMerge, MergedStatisticsAreThoseOfThePooledPixels) {
  // The fixed seed repeats the same pixels from run to run, so a failure can be reproduced.
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 3);
  std::vector<std::vector<double>> first, second, both;
  for (int p = 0; p < 37; ++p) first.push_back({5 + noise(random), 2 * noise(random), noise(random)});
  // The group means differ by 4 in bands 0 and 1, so the covariance of that pair needs a part from
  // the distance between the means too: about 37 * 53 / 90 * 16 / 89, or 3.9. A merge that pooled
  // only the spread within the groups would fail here.
  for (int p = 0; p < 53; ++p) second.push_back({9 + noise(random), 4 + noise(random), -noise(random)});
  both = first;
  both.insert(both.end(), second.begin(), second.end());
  Signature a(FromPixels("a", first)), b(FromPixels("b", second)), expected(FromPixels("ab", both));
  ErrorSlot err;
  Signature r(esig_SignatureMergePair(a.get(), b.get(), nullptr, &err));
  ASSERT_NE(r, nullptr) << Chain(err);
  EXPECT_EQ(r->stats->bands[0].pixelCount, 90);
  for (int32_t i = 0; i < 3; ++i) {
    const Esta_Statistics &got = r->stats->bands[i].statistics, &want = expected->stats->bands[i].statistics;
    // Means are calculated along two different routes and may differ by rounding. Minimum and
    // maximum are picked from the pixels, not calculated, so they must match exactly.
    EXPECT_NEAR(got.mean, want.mean, 1e-12);
    EXPECT_EQ(got.minimum, want.minimum);
    EXPECT_EQ(got.maximum, want.maximum);
    for (int32_t j = 0; j < 3; ++j) EXPECT_NEAR(Covariance(r.get(), i, j), Covariance(expected.get(), i, j), 1e-10);
  }
}

// The smallest pixel totals, 1 and 0, where the divisions by N - 1 and by N would otherwise give
// infinities or NaN.
TEST(EsigMerge, FewPixelsGiveNoSpread) {
  // One pixel and none: the pooled covariance has no N - 1 to divide by.
  Signature one(OneBand("one", 1, 7, 0, 7, 7)), none(OneBand("none", 0, 0, 0, 0, 0));
  ErrorSlot err;
  Signature r(esig_SignatureMergePair(one.get(), none.get(), nullptr, &err));
  ASSERT_NE(r, nullptr) << Chain(err);
  EXPECT_EQ(r->stats->bands[0].statistics.mean, 7);
  EXPECT_EQ(Covariance(r.get(), 0, 0), 0);
  // The same signature serves as both inputs. The total is 0, so even the mean has nothing to
  // divide by and is expected as 0.
  Signature empty(esig_SignatureMergePair(none.get(), none.get(), nullptr, &err));
  ASSERT_NE(empty, nullptr) << Chain(err);
  EXPECT_EQ(empty->stats->bands[0].statistics.mean, 0);
  EXPECT_EQ(Covariance(empty.get(), 0, 0), 0);
}

// A signature of no pixels (a class the training areas never met) adds nothing to the pooled
// pixels: the merge holds the other signature's range and spread, whatever numbers the empty one
// carries, on either side.
TEST(EsigMerge, ASignatureOfNoPixelsAddsNothing) {
  struct Case {
    const char *what;
    double emptyMean, emptyVariance, emptyLow, emptyHigh;
  };
  // Either case would show if the empty signature were counted: its 0 lies below the true minimum
  // of 10, and -5 to 90 is wider than 10 to 20 at both ends.
  const Case cases[] = {
      {"zeros, as statistics of no pixels come out", 0, 0, 0, 0},
      {"numbers of its own", 75, 3, -5, 90},
  };
  // Both orders are tried, because a merge that starts from the first signature's numbers could
  // handle an empty second one and still go wrong with an empty first.
  for (const Case &c : cases)
    for (bool emptyFirst : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.what << (emptyFirst ? ", first" : ", second"));
      Signature some(OneBand("some", 30, 15, 4, 10, 20));
      Signature none(OneBand("none", 0, c.emptyMean, c.emptyVariance, c.emptyLow, c.emptyHigh));
      ErrorSlot err;
      Signature r(emptyFirst ? esig_SignatureMergePair(none.get(), some.get(), nullptr, &err)
                             : esig_SignatureMergePair(some.get(), none.get(), nullptr, &err));
      ASSERT_NE(r, nullptr) << Chain(err);
      const Esta_Statistics &merged = r->stats->bands[0].statistics;
      EXPECT_EQ(r->stats->bands[0].pixelCount, 30);
      EXPECT_DOUBLE_EQ(merged.mean, 15);
      EXPECT_EQ(merged.minimum, 10);
      EXPECT_EQ(merged.maximum, 20);
      // Only 29 * 4 / 29 = 4 is right. Weighting the empty signature's variance of 3 by its count
      // less one, which is -1, would give (116 - 3) / 29, about 3.9.
      EXPECT_DOUBLE_EQ(Covariance(r.get(), 0, 0), 4);
    }
  // One pixel beside none: its value, no spread.
  Signature one(OneBand("one", 1, 7, 0, 7, 7)), none(OneBand("none", 0, 0, 0, 0, 0));
  ErrorSlot err;
  Signature r(esig_SignatureMergePair(none.get(), one.get(), nullptr, &err));
  ASSERT_NE(r, nullptr) << Chain(err);
  // The range must be 7 to 7; taking in the zeros of the empty signature would make it 0 to 7.
  EXPECT_EQ(r->stats->bands[0].statistics.minimum, 7);
  EXPECT_EQ(r->stats->bands[0].statistics.maximum, 7);
  EXPECT_EQ(Covariance(r.get(), 0, 0), 0);
}

// Goes through the parts other than statistics, then through the pairs that cannot be merged. One
// result r is passed in again several times, so what an earlier merge left in it must be cleared
// by the next one.
TEST(EsigMerge, AreasHistogramsAndIncompatibleSignatures) {
  Signature a(OneBand("a", 10, 3, 1, 2, 4)), b(OneBand("b", 10, 5, 1, 4, 6));
  a->imageAoi = Area("a.arcinfo");
  b->imageAoi = Area("b.arcinfo");
  a->featureAoi = Area("fa");
  b->featureAoi = Area("fb");
  b->featurePair = Pair(0, 0);
  // The two histograms overlap in one value only: a covers 2 to 4 and b covers 4 to 6.
  Esta_Histogram *ha = Direct(2, {1, 2, 3}), *hb = Direct(4, {10, 20, 30});
  const double low = 2, high = 6, mean = 3, spread[] = {1};
  const double *rows[] = {spread};
  esig_SignatureSetStatistics(a.get(), 10, &low, &high, &mean, rows, &ha, nullptr);
  esig_SignatureSetStatistics(b.get(), 10, &low, &high, &mean, rows, &hb, nullptr);
  // The originals go before the merge, which must therefore work from what the signatures
  // themselves hold.
  esta_HistogramDelete(ha, nullptr);
  esta_HistogramDelete(hb, nullptr);
  ErrorSlot err;
  Signature r(esig_SignatureMergePair(a.get(), b.get(), nullptr, &err));
  ASSERT_NE(r, nullptr) << Chain(err);
  EXPECT_EQ(r->imageAoi->numobjects, 2);
  EXPECT_EQ(r->featureAoi->numobjects, 2);
  ASSERT_NE(r->featurePair, nullptr); // b's pair, a having none
  // The pair must be a separate object, since r and b each free their own.
  EXPECT_NE(r->featurePair, b->featurePair);
  EXPECT_EQ(r->hist_flag, 1);
  // The merged bins start at 0, so the index is the pixel value: nothing at 0 and 1, then 1 and 2
  // from a, 3 + 10 = 13 at the shared value 4, and 20 and 30 from b.
  EXPECT_EQ(CountsOf(r->stats->bands[0].histogram), (std::vector<double>{0, 0, 1, 2, 13, 20, 30}));

  // Pairs of other bands: no feature-space area, no pair.
  a->featurePair = Pair(0, 1);
  // Merges into the r of the previous merge, which still holds an area of two objects and a pair.
  // Both must be gone afterwards, as (0, 1) and (0, 0) name different bands. The statistics still
  // merge, so the call succeeds.
  ASSERT_NE(esig_SignatureMergePair(a.get(), b.get(), r.get(), &err), nullptr) << Chain(err);
  EXPECT_EQ(r->featureAoi, nullptr);
  EXPECT_EQ(r->featurePair, nullptr);

  // Parametric with non-parametric: no statistics, and no common feature space either.
  Signature plain(FeatureOnly("plain", 1, 1, 1)), other(FeatureOnly("other", 1, 0, 1));
  // Only a has statistics, and the pairs (0, 1) and (1, 1) differ, so nothing common is left to
  // merge. Null is returned although r was given, and r remains for its owner to free.
  EXPECT_EQ(esig_SignatureMergePair(a.get(), plain.get(), r.get(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureMergePair", 4, "Error merging signatures. Incompatible signature types."));
  EXPECT_EQ(r->stats, nullptr); // the given result stays the caller's, merged so far
  EXPECT_EQ(esig_SignatureMergePair(plain.get(), other.get(), plain.get(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureMergePair", 4, "Error merging signatures. Incompatible signature types."));
  // The name is joined before the failure is found, so a failed merge into an input leaves that
  // input changed.
  EXPECT_STREQ(plain->name, "plain/other");
  // Feature-space areas in the same bands merge without statistics.
  Signature third(FeatureOnly("third", 1, 0, 1));
  // Both have the pair (0, 1), which is enough for a merge of the areas even though neither has
  // statistics.
  Signature fs(esig_SignatureMergePair(other.get(), third.get(), nullptr, &err));
  ASSERT_NE(fs, nullptr) << Chain(err);
  EXPECT_EQ(fs->stats, nullptr);
  EXPECT_EQ(fs->featureAoi->numobjects, 2);

  // Other band counts, and statistics that do not cover the bands.
  Signature two(esig_SignatureCreate(2, 0, "two", nullptr, nullptr));
  // Differing band counts are reported with code 1, not the 4 of the failures above; a missing
  // second signature gets the same code.
  EXPECT_EQ(esig_SignatureMergePair(a.get(), two.get(), nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureMergePair", 1, "Error merging signatures. Incompatible signature types."));
  EXPECT_EQ(esig_SignatureMergePair(a.get(), nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureMergePair", 1, "Error merging signatures. Incompatible signature types."));
  // Statistics for one band in a signature of two. The partner below has two bands as well, so the
  // band counts agree and only the statistics can cause the refusal.
  two->stats = esta_AllStatsStackCreate(1, 0, nullptr, nullptr);
  Signature twoToo(esig_SignatureCreate(2, 0, "two", nullptr, nullptr));
  EXPECT_EQ(esig_SignatureMergePair(twoToo.get(), two.get(), nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureMergePair", 1, "Error merging signatures. Incompatible signature types."));
}

// Histograms merge only if their bins can be matched. Direct ones may cover different ranges,
// linear and logarithmic ones need the same limits and bins, and explicit ones are not merged at
// all.
TEST(EsigMerge, HistogramsOfTheFourTypes) {
  struct Case {
    const char *what;
    Esta_Histogram *first, *second;
    double start; // of the result (NAN: none)
    std::vector<double> counts;
  };
  Edsc_BinFunction *logarithm = edsc_BinFunctionCreateLogarithm(1, 100, 2, nullptr);
  // A second, equal function is needed because Histogram deletes the one it is given.
  Edsc_BinFunction *otherLogarithm = edsc_BinFunctionCreateLogarithm(1, 100, 2, nullptr);
  Edsc_BinFunction *explicitBins = edsc_BinFunctionCreateDirect(0, 2, nullptr);
  // Made as a direct function and turned into an explicit one by hand; its two bins need three
  // limits, here 0, 1 and 2.
  explicitBins->type = EDSC_BIN_EXPLICIT;
  explicitBins->binLimits = egda_BaseDataCreate(3, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  for (int32_t k = 0; k < 3; ++k) lw::At<double>(*explicitBins->binLimits, k, 0) = k;
  // The copy has to be made before the table below, where Histogram deletes the first one. Being
  // equal, the two show that explicit bins are refused for their type and not for different
  // limits.
  Edsc_BinFunction *explicitCopy = edsc_BinFunctionCopy(explicitBins, nullptr, nullptr);
  // Direct results start at 0 or at the lowest value below it. For the first case, values 2, 3 and
  // 4 get 1, 2 + 10 and 3 + 20. With -2 as the lowest value the bins stand for -2, -1, 0 and 1,
  // giving 1, 1, 0 and 5.
  Case cases[] = {
      {"direct, overlapping", Direct(2, {1, 2, 3}), Direct(3, {10, 20}), 0, {0, 0, 1, 12, 23}},
      {"direct, apart", Direct(5, {1}), Direct(1, {4, 4}), 0, {0, 4, 4, 0, 0, 1}},
      {"direct, below 0", Direct(-2, {1, 1}), Direct(1, {5}), -2, {1, 1, 0, 5}},
      {"linear", Linear(0, 10, {1, 2}), Linear(0, 10, {3, 4}), 0, {4, 6}},
      {"logarithmic", Histogram(logarithm, {1, 1}), Histogram(otherLogarithm, {2, 2}), 1, {3, 3}},
      {"linear, other limits", Linear(0, 10, {1, 2}), Linear(0, 20, {3, 4}), NAN, {}},
      {"linear, other bins", Linear(0, 10, {1, 2}), Linear(0, 10, {3, 4, 5}), NAN, {}},
      {"other types", Direct(0, {1, 2}), Linear(0, 2, {3, 4}), NAN, {}},
      {"explicit", Histogram(explicitBins, {1, 2}), Histogram(explicitCopy, {3, 4}), NAN, {}},
      {"one missing", Direct(0, {1}), nullptr, NAN, {}},
  };
  for (Case &c : cases) {
    ErrorSlot err;
    HistogramPtr merged(esig_SignatureHistogramMerge(c.first, c.second, &err));
    // Bins that do not match are no error: the result is null with nothing reported. A caller can
    // tell this from a real failure only by the error slot.
    EXPECT_FALSE(err) << c.what;
    if (std::isnan(c.start)) {
      EXPECT_EQ(merged, nullptr) << c.what;
    } else {
      ASSERT_NE(merged, nullptr) << c.what;
      EXPECT_EQ(merged->binFunction->type, c.first->binFunction->type) << c.what;
      EXPECT_EQ(merged->binFunction->minLimit, c.start) << c.what;
      EXPECT_EQ(CountsOf(merged.get()), c.counts) << c.what;
    }
    // The table owns its inputs and the merged histogram is freed separately, so the result must
    // not share anything with them.
    esta_HistogramDelete(c.first, nullptr);
    esta_HistogramDelete(c.second, nullptr);
  }
}

TEST(EsigMerge, SelectedSignaturesMergeInSetOrder) {
  Set set(Named({"a", "b", "c", "d"}));
  for (int32_t i = 0; i < 4; ++i) {
    Signature s(OneBand("x", 10 * (i + 1), i, 1, 0, 9));
    // Swapping gives the set's signature the statistics just built, while s takes the old ones and
    // frees them at the end of the loop pass. The name given by Named stays. Pixel counts become
    // 10, 20, 30 and 40, and means 0, 1, 2 and 3.
    std::swap(SignatureOf(set.get(), i)->stats, s->stats);
  }
  Selection abc(Select(4, {0, 1, 2}));
  ErrorSlot err;
  Signature r(esig_SignatureMergeSignatures(set.get(), nullptr, abc.get(), &err));
  ASSERT_NE(r, nullptr) << Chain(err);
  EXPECT_STREQ(r->name, "a/b/c");
  const std::string comment = r->comment;
  // Only the start and the end of the comment are compared; the text between them is left open.
  EXPECT_EQ(comment.rfind('*', 0), 0u) << comment;
  const std::string tail = " Created from merging: a / b / c \n";
  ASSERT_GT(comment.size(), tail.size());
  EXPECT_EQ(comment.substr(comment.size() - tail.size()), tail);
  // One past 4, the largest value and order in the set, although only the first three signatures
  // were merged.
  EXPECT_EQ(r->value, 5);
  EXPECT_EQ(r->order, 5);
  EXPECT_EQ(r->stats->bands[0].pixelCount, 60);
  // Works out to (0 + 20 + 60) / 60, about 1.33; the unselected fourth signature, with mean 3, has
  // no part in it.
  EXPECT_DOUBLE_EQ(r->stats->bands[0].statistics.mean, (10 * 0 + 20 * 1 + 30 * 2) / 60.0);
  // The merged signature is only returned; the set does not take it in, so the caller has to free
  // or add it.
  EXPECT_EQ(set->sigcount, 4);

  // One selected: a copy of it.
  Selection justD(Select(4, {3}));
  Signature copy(esig_SignatureMergeSignatures(set.get(), nullptr, justD.get(), &err));
  ASSERT_NE(copy, nullptr) << Chain(err);
  EXPECT_NE(copy.get(), SignatureOf(set.get(), 3));
  EXPECT_STREQ(copy->name, "d");

  // An existing selection with nothing set is an error, unlike a null selection in the reduce
  // calls further down, which stands for everything.
  Selection none(Select(4, {}));
  EXPECT_EQ(esig_SignatureMergeSignatures(set.get(), nullptr, none.get(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureMergeSignatures", 1, "Error - No signatures selected."));
  // A signature that cannot be merged: the result made for it is freed.
  esta_AllStatsStackDelete(SignatureOf(set.get(), 1)->stats, nullptr);
  // Cleared because the set still frees this signature at the end of the test and must not meet
  // the deleted statistics again.
  SignatureOf(set.get(), 1)->stats = nullptr;
  EXPECT_EQ(esig_SignatureMergeSignatures(set.get(), nullptr, abc.get(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureMergeSignatures", 4, "Error returned from esig_SignatureMergePair"));
}

TEST(EsigAdd, UniqueNamesValuesAndIds) {
  Set set(Named({"forest", "forest_NEW", "water"}));
  // Sets the largest order, 7, apart from the largest value, 3, so the copy's order 8 and value 4
  // show that the two are counted separately.
  SignatureOf(set.get(), 0)->order = 7;
  Signature forest(esig_SignatureCreate(1, 0, "forest", nullptr, nullptr));
  ErrorSlot err;
  Esig_Signature *added = esig_SignatureAddToArray(set.get(), forest.get(), &err);
  ASSERT_NE(added, nullptr) << Chain(err);
  EXPECT_EQ(set->sigcount, 4);
  EXPECT_EQ(SignatureOf(set.get(), 3), added);
  // The suffix is added until the name is free: forest and forest_NEW are both taken.
  EXPECT_STREQ(added->name, "forest_NEW_NEW");
  ASSERT_NE(added->comment, nullptr);
  const std::string comment = added->comment;
  EXPECT_EQ(comment.rfind('*', 0), 0u);
  // The comparison starts at the word Name, which skips whatever follows the leading asterisk.
  EXPECT_EQ(comment.substr(comment.find("Name")), "Name changed for uniqueness, formerly: forest\n");
  EXPECT_EQ(added->value, 4);
  EXPECT_EQ(added->order, 8);
  EXPECT_EQ(added->id, 3); // the set's next id, not the source's
  EXPECT_EQ(set->nextId, 4);

  // A free name stays; a taken one of 58 characters still grows, one of 59 cannot.
  const std::string fits(58, 'f'), tooLong(59, 'g');
  // Both names are free on this first round and go in unchanged. They are then taken for the
  // second round, where _NEW adds four characters: 58 becomes 62, while 59 would need 63 and is
  // refused.
  for (const std::string &name : {fits, tooLong}) {
    esig_SignatureSetName(forest.get(), name.c_str());
    ASSERT_NE(esig_SignatureAddToArray(set.get(), forest.get(), &err), nullptr) << Chain(err);
    EXPECT_STREQ(SignatureOf(set.get(), set->sigcount - 1)->name, name.c_str());
  }
  esig_SignatureSetName(forest.get(), fits.c_str());
  ASSERT_NE(esig_SignatureAddToArray(set.get(), forest.get(), &err), nullptr) << Chain(err);
  EXPECT_EQ(SignatureOf(set.get(), set->sigcount - 1)->name, fits + "_NEW");
  esig_SignatureSetName(forest.get(), tooLong.c_str());
  const int32_t count = set->sigcount;
  EXPECT_EQ(esig_SignatureAddToArray(set.get(), forest.get(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureAddToArray", 3, "Error creating unique signature name"));
  EXPECT_EQ(set->sigcount, count);
}

TEST(EsigAdd, AppendingASetToItselfDoublesItOnce) {
  // This name fits while it is unique, but a copy would need the suffix and cannot have it, so one
  // of the three additions below must fail.
  const std::string tooLong(59, 'g');
  Set set(Named({"a", "b", tooLong.c_str()}));
  ErrorSlot err;
  // The set grows while it is being read, so the append has to stop at the three signatures it
  // began with; otherwise it would go on to copy its own copies. Two succeed, and the return value
  // counts just those.
  EXPECT_EQ(esig_SignatureArrayAppend(set.get(), set.get(), &err), 2);
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayAppend", 1, ("Error from esig_SignatureAddToArray on " + tooLong).c_str()));
  ASSERT_EQ(set->sigcount, 5);
  EXPECT_STREQ(SignatureOf(set.get(), 3)->name, "a_NEW");
  EXPECT_STREQ(SignatureOf(set.get(), 4)->name, "b_NEW");
  // The copies continue the values of the set: a_NEW gets 4 and b_NEW 5.
  EXPECT_EQ(SignatureOf(set.get(), 4)->value, 5);

  Set other(Named({"c"}));
  EXPECT_EQ(esig_SignatureArrayAppend(set.get(), other.get(), &err), 1);
  EXPECT_FALSE(err);
  EXPECT_EQ(esig_SignatureArrayAppend(nullptr, other.get(), &err), 0);
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayAppend", 2, "Error - Invalid signature array."));
}

// The copy goes one past the largest order and takes the next id: a set with either at
// INT32_MAX has no room for it, and is left as it was; one below still takes the copy.
TEST(EsigAdd, ASetWithoutAnOrderOrIdLeftRefusesTheCopy) {
  const struct Case {
    int32_t order, nextId;
    // The first two cases put one number at the limit and leave the other at 1, so each is tested
    // alone. In the third both are one below: the copy gets order INT32_MAX and id INT32_MAX - 1.
    bool added;
  } cases[] = {{INT32_MAX, 1, false}, {1, INT32_MAX, false}, {INT32_MAX - 1, INT32_MAX - 1, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << " next id " << c.nextId);
    Set set(Named({"a"}));
    SignatureOf(set.get(), 0)->order = c.order;
    set->nextId = c.nextId;
    Signature other(esig_SignatureCreate(1, 0, "b", nullptr, nullptr));
    ErrorSlot err;
    Esig_Signature *added = esig_SignatureAddToArray(set.get(), other.get(), &err);
    EXPECT_EQ(c.added, added != nullptr) << Chain(err);
    if (added) {
      // Worked out only for an accepted copy; adding 1 to an order of INT32_MAX would overflow.
      EXPECT_EQ(c.order + 1, added->order);
      EXPECT_EQ(c.nextId, added->id);
      EXPECT_EQ(2, set->sigcount);
    } else {
      EXPECT_TRUE(Reported(err, "esig_SignatureAddToArray", 7)) << Chain(err);
      EXPECT_EQ(1, set->sigcount);
      // A refused copy must not use up an id.
      EXPECT_EQ(c.nextId, set->nextId);
    }
  }
}

// A signature of other bands than the set's is refused: the rules and the file read every
// signature of a set with the set's band count.
TEST(EsigAdd, SignaturesOfOtherBandCountsAreRefused) {
  // Tries fewer bands than the set's one as well as more, so a check in one direction only would
  // not pass.
  for (int32_t bands : {0, 2, 3}) {
    SCOPED_TRACE(bands);
    Set set(Named({"a"}));
    Signature other(esig_SignatureCreate(bands, 0, "other", nullptr, nullptr));
    ErrorSlot err;
    EXPECT_EQ(esig_SignatureAddToArray(set.get(), other.get(), &err), nullptr);
    EXPECT_TRUE(Reported(err, "esig_SignatureAddToArray", 6)) << Chain(err);
    EXPECT_EQ(set->sigcount, 1);
    // The stored count and the length of the list are kept separately and must agree after a
    // refusal.
    EXPECT_EQ(edlm_CountList(set->signatures, nullptr), 1);
    // Appending a set of those bands adds none of its signatures.
    Set wider(Named({"x", "y"}, bands));
    EXPECT_EQ(esig_SignatureArrayAppend(set.get(), wider.get(), &err), 0);
    EXPECT_TRUE(Reported(err, "esig_SignatureArrayAppend", 1)) << Chain(err);
    EXPECT_EQ(set->sigcount, 1);
  }
}

// 4 bands, 3 signatures whose orders run 3, 1, 2.
Esig_SignatureArray *FourBands() {
  Esig_SignatureArray *set = Named({"x", "y", "z"}, 4);
  const char *layers[] = {"l1", "l2", "l3", "l4"};
  for (int32_t b = 0; b < 4; ++b) {
    esig_SignatureSetLayerName(set->layerinfo[b], layers[b], nullptr);
    // A different number for each layer, so a test can tell which original layer a reduced one
    // came from.
    set->layerinfo[b]->datatype = b;
  }
  // The orders differ from the values 1, 2 and 3 that Named gave, so sorting by order gives y, z,
  // x instead of the stored sequence.
  const int32_t orders[] = {3, 1, 2};
  for (int32_t i = 0; i < 3; ++i) {
    Esig_Signature *s = SignatureOf(set, i);
    s->order = orders[i];
    s->hist_flag = 1;
    s->stats = esta_AllStatsStackCreate(4, 0, nullptr, nullptr);
    s->stats->bands[0].pixelCount = 50 + i;
    int32_t use[4];
    double low[4], high[4];
    for (int32_t b = 0; b < 4; ++b) {
      // The mean tells signature and band apart: band 3 of the third signature has 23.
      s->stats->bands[b].statistics.mean = 10 * i + b;
      use[b] = b % 2, low[b] = b, high[b] = 10 + b;
      // Symmetric, and in each row the diagonal outweighs the rest (2 against 0.6 in the first),
      // so the matrix and its parts can be inverted, which the reduce test relies on.
      for (int32_t c = 0; c < 4; ++c) lw::At<double>(*s->stats->covariance, b, c) = b == c ? 2 + b : 0.1 * (b + c);
    }
    esig_SignatureSetLimits(s, use, low, high);
    s->imageAoi = Area("image");
    s->featureAoi = Area("feature");
    s->featurePair = Pair(0, 2);
  }
  return set;
}

TEST(EsigReduce, KeepsTheSelectedBandsAndSignaturesInOrder) {
  Set set(FourBands());
  // Original bands 0 and 2 become bands 0 and 1 of the result, which is why index 1 is compared
  // with index 2 below.
  Selection bands(Select(4, {0, 2}));
  ErrorSlot err;
  // The null selection keeps all three signatures.
  Set reduced(esig_SignatureArrayReduce("first and third", set.get(), bands.get(), nullptr, &err));
  ASSERT_NE(reduced, nullptr) << Chain(err);
  ASSERT_EQ(reduced->bandcount, 2);
  EXPECT_STREQ(reduced->sourcename, "image.img");
  EXPECT_STREQ(reduced->layerinfo[1]->layername, "l3");
  EXPECT_EQ(reduced->layerinfo[1]->datatype, 2);
  ASSERT_EQ(reduced->sigcount, 3);
  const char *inOrder[] = {"y", "z", "x"};
  for (int32_t k = 0; k < 3; ++k) {
    const Esig_Signature *s = SignatureOf(reduced.get(), k);
    // Finds the source of each sorted signature: y, z and x sit at 1, 2 and 0 in the original set.
    const Esig_Signature *from = SignatureOf(set.get(), (k + 1) % 3);
    EXPECT_STREQ(s->name, inOrder[k]);
    EXPECT_EQ(s->order, k + 1);
    EXPECT_EQ(s->value, from->value);
    EXPECT_EQ(s->bandcount, 2);
    EXPECT_EQ(s->hist_flag, 1);
    ASSERT_EQ(s->stats->count, 2);
    EXPECT_EQ(s->stats->bands[0].pixelCount, from->stats->bands[0].pixelCount);
    EXPECT_EQ(s->stats->bands[1].statistics.mean, from->stats->bands[2].statistics.mean);
    // Picks rows and columns 0 and 2 of the original matrix: 2 + 0, 2 + 2, and 0.1 * (0 + 2)
    // between them.
    EXPECT_EQ(Covariance(s, 0, 0), 2);
    EXPECT_EQ(Covariance(s, 1, 1), 4);
    EXPECT_DOUBLE_EQ(Covariance(s, 0, 1), 0.2);
    EXPECT_NE(s->inverseCovariance, nullptr);
    ASSERT_EQ(s->limits->rows, 2);
    // The high limit of original band 2, 10 + 2; band 1 would have given 11.
    EXPECT_EQ(lw::At<double>(*s->limits, 1, 2), 12);
    EXPECT_NE(s->imageAoi, nullptr);
    EXPECT_NE(s->featurePair, nullptr);
    EXPECT_NE(std::string(s->comment).find("Subset from: first and third\n"), std::string::npos);
  }

  // The signatures of a selection, without areas or histograms; a long note is cut.
  Selection some(Select(3, {0, 2}));
  const std::string note(200, 'n');
  // Null for the bands keeps all four. The three zeros leave out histograms, areas and the pair.
  // Positions 0 and 2 are x and z with orders 3 and 2, so z comes first.
  Set forClass(esig_SignatureArrayReduceForClass(note.c_str(), set.get(), nullptr, some.get(), 0, 0, 0, &err));
  ASSERT_NE(forClass, nullptr) << Chain(err);
  EXPECT_EQ(forClass->bandcount, 4);
  ASSERT_EQ(forClass->sigcount, 2);
  EXPECT_STREQ(SignatureOf(forClass.get(), 0)->name, "z");
  EXPECT_STREQ(SignatureOf(forClass.get(), 1)->name, "x");
  for (int32_t k = 0; k < 2; ++k) {
    const Esig_Signature *s = SignatureOf(forClass.get(), k);
    EXPECT_EQ(s->hist_flag, 0);
    EXPECT_EQ(s->imageAoi, nullptr);
    EXPECT_EQ(s->featureAoi, nullptr);
    EXPECT_EQ(s->featurePair, nullptr);
    // Of the 200 characters of the note the first 118 are kept, and the line still ends with its
    // newline.
    EXPECT_EQ(std::string(s->comment).substr(std::string(s->comment).find("Subset")), "Subset from: " + note.substr(0, 118) + "\n");
  }

  // Statistics that do not cover the set's bands are refused, nothing returned.
  Esig_Signature *broken = SignatureOf(set.get(), 1);
  esta_AllStatsStackDelete(broken->stats, nullptr);
  // Two bands of statistics would match the two selected bands, but the check goes by the set's
  // four, so the signature is still refused.
  broken->stats = esta_AllStatsStackCreate(2, 0, nullptr, nullptr);
  EXPECT_EQ(esig_SignatureArrayReduceForClass(nullptr, set.get(), bands.get(), nullptr, 1, 1, 1, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayReduceForClass", 5, "Signature y does not match the bands of the set"));
  EXPECT_EQ(esig_SignatureArrayReduce(nullptr, nullptr, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayReduce", 1, "Error - Invalid signature array."));
}

// Repeats each operation while allocations fail. An attempt that succeeds is undone by the second
// function, so the sweeps neither leak nor build on an earlier result.
TEST(EsigMerge, ExhaustedMemoryIsReported) {
  Set set(FourBands());
  for (int32_t i = 0; i < 3; ++i) {
    Esig_Signature *s = SignatureOf(set.get(), i);
    Esta_Histogram *h = Direct(i, {1, 2, 3});
    // One copy per band, since each band's histogram is freed with its own statistics.
    for (int32_t b = 0; b < 4; ++b) s->stats->bands[b].histogram = esta_HistogramCopy(h, nullptr, nullptr);
    esta_HistogramDelete(h, nullptr);
  }
  Selection all(Select(3, {0, 1, 2}));
  // Captured by reference, so the cleanup function can free what the call before it returned.
  Esig_Signature *merged = nullptr;
  // Inverse covariances are made where they can be: some allocations may fail unnoticed.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (merged = esig_SignatureMergeSignatures(set.get(), nullptr, all.get(), e)); },
                          [&] { esig_SignatureDelete(merged, nullptr); }, {.heapThrough = 400});
  Esig_SignatureArray *reduced = nullptr;
  Selection bands(Select(4, {1, 3}));
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (reduced = esig_SignatureArrayReduce("note", set.get(), bands.get(), nullptr, e)); },
      [&] { esig_SignatureArrayDelete(reduced, nullptr); }, {.heapThrough = 400});
  // Already holds an x, the name of the signature to be added, so the sweep covers the renaming as
  // well as the copying.
  Set target(Named({"x"}, 4));
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return esig_SignatureAddToArray(target.get(), SignatureOf(set.get(), 0), e) != nullptr; },
      [&] {
        // Puts the set back to its one signature before the next attempt. The signature is found
        // through the list, so it has to be deleted before its list entry is removed, and the
        // count follows by hand.
        esig_SignatureDelete(SignatureOf(target.get(), 1), nullptr);
        edlm_Delete(target->signatures, 1, nullptr);
        --target->sigcount;
      });
  // A pair merged whole or not at all: a histogram merge that fails for memory fails the merge
  // with a report, never leaves the band without its histogram.
  Esig_Signature *pair = nullptr;
  bool whole = true;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        pair = esig_SignatureMergePair(SignatureOf(set.get(), 0), SignatureOf(set.get(), 1), nullptr, e);
        // Runs only when a pair came back, and one missing histogram keeps the flag false for the
        // rest of the sweep.
        for (int32_t band = 0; pair && band < 4; ++band) whole = whole && pair->stats->bands[band].histogram;
        return pair != nullptr;
      },
      [&] { esig_SignatureDelete(pair, nullptr); }, {.heapThrough = 400});
  EXPECT_TRUE(whole);
  // The histogram merge on its own, for direct and for linear bins. The linear ones share limits
  // and bin count, so they do merge, and a null result can only mean a failure.
  HistogramPtr a(Direct(0, {1, 2})), b(Linear(0, 1, {1})), c(Linear(0, 1, {2}));
  Esta_Histogram *h = nullptr;
  for (const auto &pair : {std::pair{a.get(), a.get()}, std::pair{b.get(), c.get()}})
    SweepAllocationFailures(
        [&](Eerr_ErrorReport **e) { return (h = esig_SignatureHistogramMerge(pair.first, pair.second, e)); },
        [&] { esta_HistogramDelete(h, nullptr); });
}

} // namespace
