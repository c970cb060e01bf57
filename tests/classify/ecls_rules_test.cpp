#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ecls.h"
#include "ecls_testing.h"
#include "taviron_testing.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

const std::vector<double> kUnit2 = {1, 0, 0, 1};

// ---- Precasts ----

TEST(EclsPrecast, ClassValueTableLeavesUnsetValuesAtMinusOne) {
  RuleSetup s(MakeSet({{1, {0}, {}}, {3, {0}, {}}, {2, {0}, {}}}));
  ASSERT_EQ(s.values->indexCount, 4);
  EXPECT_EQ(std::vector<int32_t>(s.values->values, s.values->values + 3), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(std::vector<int32_t>(s.values->indexOfValue, s.values->indexOfValue + 4),
            (std::vector<int32_t>{-1, 0, 2, 1}));
  RuleSetup gaps(MakeSet({{5, {0}, {}}}));
  EXPECT_EQ(std::vector<int32_t>(gaps.values->indexOfValue, gaps.values->indexOfValue + 6),
            (std::vector<int32_t>{-1, -1, -1, -1, -1, 0}));
}

// The index of class values runs to the largest one: values up to what a block can index give a
// table, a value near the 32-bit limit gives none, and the empty slot says why.
TEST(EclsPrecast, ClassValueTableBeyondABlockIsReported) {
  const struct {
    int32_t largest;
    bool made;
  } cases[] = {{1000, true}, {1 << 20, true}, {std::numeric_limits<int32_t>::max(), false}, {1 << 30, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.largest);
    Esig_SignatureArray *set = MakeSet({{2, {0}, {}}, {c.largest, {1}, {}}, {-4, {2}, {}}});
    ErrorSlot err;
    Ecls_ClassValues *values = ecls_ValuesPreCast(set, &err);
    if (c.made) {
      ASSERT_NE(values, nullptr) << Chain(err);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(values->indexCount, c.largest + 1);
      EXPECT_EQ(values->indexOfValue[c.largest], 1);
      EXPECT_EQ(values->indexOfValue[2], 0);
    } else {
      EXPECT_EQ(values, nullptr);
      const std::string message =
          "No class-value table of 3 classes indexed up to class value " + std::to_string(c.largest);
      EXPECT_TRUE(Reported(err, "ecls_ValuesPreCast", 1, message.c_str()));
    }
    ecls_ClassValuesDelete(values);
    esig_SignatureArrayDelete(set, nullptr);
  }
}

TEST(EclsPrecast, PackedInverseAndFactorLayouts) {
  // The inverse of this covariance is [[4, 2], [2, 5]] = U^T U with U = [[2, 1], [0, 2]].
  const Eigen::Matrix2d inverse{{4, 2}, {2, 5}};
  const Eigen::Matrix2d covariance = inverse.inverse();
  RuleSetup s(MakeSet({{1, {0, 0}, {covariance(0, 0), covariance(0, 1), covariance(1, 0), covariance(1, 1)}},
                       {2, {1, 1}, {}}}));
  double **packed = ecls_InverseCovariancePrecast(s.set, nullptr);
  ASSERT_NE(packed, nullptr);
  ASSERT_NE(packed[0], nullptr);
  EXPECT_EQ(packed[1], nullptr);
  const double expectInverse[] = {2.0, 2.0, 2.5}; // lower triangle by rows, diagonal halved
  const double expectFactor[] = {2.0, 2.0, 1.0};  // U11, then U00 U01
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(packed[0][i], expectInverse[i], 1e-12) << i;
    EXPECT_NEAR(s.factors[0][i], expectFactor[i], 1e-12) << i;
  }
  EXPECT_EQ(s.factors[1], nullptr);
  ecls_InverseCovarianceDelete(packed, 2);
}

// An inverse covariance that does not cover the set's bands (smaller, or not f64) counts as none:
// the precasts leave the class out rather than read past the matrix.
TEST(EclsPrecast, AnInverseSmallerThanTheBandsCountsAsNone) {
  const Egda_BaseData *(*const make[])() = {
      [] { return static_cast<const Egda_BaseData *>(egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr)); },
      [] { return static_cast<const Egda_BaseData *>(egda_BaseDataCreate(2, 2, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr)); }};
  for (const auto &inverse : make) {
    RuleSetup s(MakeSet({{1, {0, 0}, {2, 0, 0, 2}}, {2, {1, 1}, {3, 1, 1, 3}}}));
    Esig_Signature *first = SignatureOf(s.set, 0);
    egda_BaseDataDelete(first->inverseCovariance, nullptr);
    first->inverseCovariance = const_cast<Egda_BaseData *>(inverse());
    double **packed = ecls_InverseCovariancePrecast(s.set, nullptr);
    double **factors = ecls_InverseCovarianceDecompose(s.set, nullptr);
    double *constants = ecls_CalculateClassConstants(s.set, 0, nullptr);
    ASSERT_NE(packed, nullptr);
    ASSERT_NE(factors, nullptr);
    ASSERT_NE(constants, nullptr);
    EXPECT_EQ(packed[0], nullptr);
    EXPECT_EQ(factors[0], nullptr);
    EXPECT_EQ(constants[0], 0.0);
    EXPECT_NE(packed[1], nullptr);
    EXPECT_NE(factors[1], nullptr);
    ecls_InverseCovarianceDelete(packed, 2);
    ecls_InverseCovarianceDelete(factors, 2);
    emsc_HeapFree(constants);
  }
}

// Memory running out gives no array, never one whose missing entries would read as classes
// without means, inverse or factor (the precasts report nothing).
TEST(EclsPrecast, AnExhaustedHeapGivesNoArrayRatherThanMissingEntries) {
  RuleSetup s(MakeSet({{1, {0, 0}, {2, 0, 0, 2}}, {2, {1, 1}, {3, 1, 1, 3}}, {3, {4, 4}, {}}}));
  const struct {
    const char *name;
    double **(*precast)(const Esig_SignatureArray *, Eerr_ErrorReport **);
    int32_t classes; // the classes that get an entry
  } cases[] = {{"means", ecls_MeansPreCast, 3},
               {"inverse", ecls_InverseCovariancePrecast, 2},
               {"factor", ecls_InverseCovarianceDecompose, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    double **made = nullptr;
    SweepAllocationFailures(
        [&](Eerr_ErrorReport **e) {
          made = c.precast(s.set, e);
          for (int32_t k = 0; made && k < c.classes; ++k) EXPECT_NE(made[k], nullptr) << "class " << k;
          return made != nullptr;
        },
        [&] { ecls_MeansDelete(made, 3); }, {.reports = false});
  }
}

// Limits are optional (a signature file may store none): the limit precasts refuse a set with a
// signature without them, where they read through a null matrix before, and alias the columns of
// every signature's limits otherwise.
TEST(EclsPrecast, LimitPrecastsNeedEverySignaturesLimits) {
  RuleSetup s(MakeSet({{1, {0, 0}, kUnit2}, {2, {5, 5}, kUnit2}}));
  const struct {
    const char *name;
    double **(*precast)(const Esig_SignatureArray *, Eerr_ErrorReport **);
    int32_t column;
  } cases[] = {{"ecls_UseflagPrecast", ecls_UseflagPrecast, 0},
               {"ecls_LolimPrecast", ecls_LolimPrecast, 1},
               {"ecls_HilimPrecast", ecls_HilimPrecast, 2}};
  const int32_t use[2] = {1, 1};
  const double low[2] = {-1, -2}, high[2] = {3, 4};
  for (int32_t withLimits = 0; withLimits <= 2; ++withLimits) {
    if (withLimits > 0) esig_SignatureSetLimits(SignatureOf(s.set, withLimits - 1), use, low, high);
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", signatures with limits: " << withLimits);
      ErrorSlot err;
      double **columns = c.precast(s.set, &err);
      if (withLimits < 2) {
        EXPECT_EQ(columns, nullptr);
        EXPECT_TRUE(Reported(err, c.name, 1)) << Chain(err);
        continue;
      }
      ASSERT_NE(columns, nullptr) << Chain(err);
      for (int32_t k = 0; k < 2; ++k)
        EXPECT_EQ(columns[k], &lower::At<double>(*SignatureOf(s.set, k)->limits, 0, c.column));
      emsc_HeapFree(columns);
    }
  }
}

TEST(EclsPrecast, ClassConstantsKeepLogDeterminantAndPriorBelowOne) {
  const double e = std::exp(1.0);
  struct Case {
    double variance; // both bands: determinant variance^2
    int32_t flag;
    double expected;
  } cases[] = {{e, 1, 2.0 * (1.0 - std::log(0.5))},
               {e, 0, 2.0},
               // A determinant below 1 keeps its (negative) log-determinant and the prior.
               {0.1, 1, 2 * std::log(0.1) - 2 * std::log(0.5)},
               {0.1, 0, 2 * std::log(0.1)}};
  for (const Case &c : cases) {
    RuleSetup s(MakeSet({{1, {0, 0}, {c.variance, 0, 0, c.variance}, 0.5}, {2, {1, 1}, {}, 0.5}}), c.flag);
    EXPECT_NEAR(s.constants[0], c.expected, 1e-9) << c.variance << " " << c.flag;
    EXPECT_EQ(s.constants[1], 0.0);
  }
}

TEST(EclsPrecast, NearestDistancesAreAQuarterOfTheNearestOtherMean) {
  double a[] = {0, 0}, b[] = {4, 0}, c[] = {0, 10};
  double *means[] = {a, b, c, nullptr};
  double out[4];
  ASSERT_EQ(ecls_FindNearestDistances(out, means, 4, 2, nullptr), out);
  EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{4.0, 4.0, 25.0, 0.0}));
  double *one[] = {a};
  ecls_FindNearestDistances(out, one, 1, 2, nullptr);
  EXPECT_EQ(out[0], 0.0);
}

TEST(EclsPrecast, ClassWithoutCholeskyFactorIsReportedAndSkipped) {
  RuleSetup s(MakeSet({{1, {0, 0}, kUnit2}, {2, {5, 5}, kUnit2}}));
  // An indefinite inverse covariance has no factor.
  Esig_Signature *bad = SignatureOf(s.set, 0);
  lower::At<double>(*bad->inverseCovariance, 0, 1) = lower::At<double>(*bad->inverseCovariance, 1, 0) = 3.0;
  ErrorSlot err;
  double **factors = ecls_InverseCovarianceDecompose(s.set, &err);
  ASSERT_NE(factors, nullptr);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_EQ(err.get()->severity, EERR_WARNING);
  EXPECT_STREQ(err.get()->reporter, "ecls_InverseCovarianceDecompose");
  EXPECT_EQ(factors[0], nullptr);
  EXPECT_NE(factors[1], nullptr);
  std::swap(s.maxLike.factors, factors);
  PixelBlock block({{0.1, 0.1}, {5, 5}});
  Ecls_FunctionData data{nullptr, &s.maxLike};
  ecls_MaxLike_F64(block.output, &block.input, &data, nullptr);
  EXPECT_EQ(block.Class(0), 2.0); // the nearer class has no factor
  EXPECT_EQ(block.Class(1), 2.0);
  std::swap(s.maxLike.factors, factors);
  ecls_InverseCovarianceDelete(factors, 2);
}

// Covariances of strongly correlated bands (conditions of ten million and more, far from what the
// inversion refuses) keep the factor of their inverse, and the covariance rules decide by it: a
// pixel at such a class's mean is that class's.
TEST(EclsPrecast, IllConditionedCovariancesKeepTheirFactor) {
  constexpr int32_t kBands = 4;
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  for (const double condition : {1e7, 1e8, 1e9}) {
    for (int32_t trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(testing::Message() << condition << " " << trial);
      // Bands that follow one another closely: 500 w w^T, and a little of their own.
      Eigen::VectorXd w(kBands);
      for (int32_t b = 0; b < kBands; ++b) w(b) = 1 + normal(random);
      Eigen::MatrixXd cov = 500 * w * w.transpose();
      cov.array() += 100 / condition;
      cov.diagonal().array() += 900 / condition;
      RuleSetup s(MakeSet({{1, {10, 20, 30, 40}, std::vector<double>(cov.data(), cov.data() + cov.size())},
                           {2, {60, 80, 100, 120}, {40, 0, 0, 0, 0, 40, 0, 0, 0, 0, 40, 0, 0, 0, 0, 40}}}));
      ASSERT_NE(SignatureOf(s.set, 0)->inverseCovariance, nullptr);
      ErrorSlot err;
      double **factors = ecls_InverseCovarianceDecompose(s.set, &err);
      ASSERT_NE(factors, nullptr);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_NE(factors[0], nullptr);
      ecls_InverseCovarianceDelete(factors, 2);
      ASSERT_NE(s.factors[0], nullptr);
      PixelBlock block({{10, 20, 30, 40}, {60, 80, 100, 120}});
      for (Ecls_ClassifyFunction rule : {ecls_MaxLike_F64, ecls_Mahalan_F64}) {
        Ecls_FunctionData data{nullptr, s.Record(rule)};
        rule(block.output, &block.input, &data, nullptr);
        EXPECT_EQ(block.Class(0), 1.0);
        EXPECT_EQ(block.Class(1), 2.0);
      }
    }
  }
}

// ---- One-class rules ----

TEST(EclsRules, MinimumDistanceWritesTheSquaredDistanceAndKeepsTheEarlierOfTies) {
  RuleSetup s(MakeSet({{7, {0, 0}, {}}}));
  PixelBlock block({{3, 4}});
  Ecls_FunctionData data{nullptr, &s.minDist};
  ecls_MinDist_F64(block.output, &block.input, &data, nullptr);
  EXPECT_EQ(block.Class(0), 7.0);
  EXPECT_EQ(block.Distance(0), 25.0);
  EXPECT_EQ(s.countArray[0], 1);

  RuleSetup tie(MakeSet({{1, {0, 0}, {}}, {2, {2, 0}, {}}}));
  Ecls_FunctionData tieData{nullptr, &tie.minDist};
  PixelBlock middle({{1, 0}});
  ecls_MinDist_F64(middle.output, &middle.input, &tieData, nullptr);
  EXPECT_EQ(middle.Class(0), 1.0);
  tie.candidates = {1, 0};
  ecls_MinDist_F64(middle.output, &middle.input, &tieData, nullptr);
  EXPECT_EQ(middle.Class(0), 2.0);
}

// Counts carried over to the largest 32-bit count stay there, whichever way a rule counts (pixel
// by pixel, in tallies added at the end of a block, with or without a pre-selection); they
// overflowed or wrapped round to negative counts.
TEST(EclsRules, CountsStopAtTheLargest32BitCount) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  for (Ecls_ClassifyFunction rule : {ecls_MinDist_F64, ecls_MaxLike_F64, ecls_Mahalan_F64,
                                     ecls_MinDistBest_F64, ecls_MaxLikeBest_F64, ecls_MahalanBest_F64}) {
    for (bool limits : {false, true}) {
      SCOPED_TRACE(testing::Message() << (limits ? "with" : "without") << " limits, rule " << (void *)rule);
      RuleSetup s(MakeSet({{4, {1, 1}, kUnit2}, {5, {9, 9}, kUnit2}}));
      if (limits) {
        const int32_t use[2] = {1, 1};
        const double low[2] = {0, 0}, high[2] = {10, 10};
        for (int32_t k = 0; k < 2; ++k) esig_SignatureSetLimits(SignatureOf(s.set, k), use, low, high);
        s.UseLimits();
      }
      PixelBlock block(std::vector<std::vector<double>>(64, {1, 1}), 1, 4);
      s.countArray[0] = kMax - 3;
      s.countArray[1] = 7;
      Ecls_FunctionData data{nullptr, s.Record(rule)};
      rule(block.output, &block.input, &data, nullptr);
      EXPECT_EQ(block.Class(63), 4.0);
      EXPECT_EQ(s.countArray, (std::vector<int32_t>{kMax, 7}));
    }
  }
}

TEST(EclsRules, MaskAndZeroPixelsStayUnclassifiedAndUncounted) {
  for (Ecls_ClassifyFunction rule : {ecls_MinDist_F64, ecls_MaxLike_F64, ecls_Mahalan_F64}) {
    RuleSetup s(MakeSet({{4, {1, 1}, kUnit2}}));
    PixelBlock block({{0, 0}, {1, 1}, {1, 1}});
    block.MaskOut({2});
    Ecls_FunctionData data{nullptr, s.Record(rule)};
    s.zeros = 0;
    rule(block.output, &block.input, &data, nullptr);
    EXPECT_EQ(std::vector<double>({block.Class(0), block.Class(1), block.Class(2)}),
              (std::vector<double>{0, 4, 0}));
    EXPECT_EQ(block.Distance(0), 0.0);
    EXPECT_EQ(s.countArray[0], 1);
    s.zeros = 1;
    rule(block.output, &block.input, &data, nullptr);
    EXPECT_EQ(block.Class(0), 4.0);
    EXPECT_EQ(s.countArray[0], 3);
  }
}

TEST(EclsRules, MaximumLikelihoodFollowsTheClosedFormDiscriminant) {
  // Equal means; determinants 0.01 and 0.04, priors 0.9 and 0.1: D = ln|S| - 2 ln p + r^2 / v.
  RuleSetup s(MakeSet({{1, {0, 0}, {0.1, 0, 0, 0.1}, 0.9}, {2, {0, 0}, {0.2, 0, 0, 0.2}, 0.1}}));
  std::vector<std::vector<double>> pixels;
  for (double r = 0.05; r < 3; r += 0.1) pixels.push_back({r / std::sqrt(2.0), r / std::sqrt(2.0)});
  PixelBlock block(pixels);
  Ecls_FunctionData data{nullptr, &s.maxLike};
  ecls_MaxLike_F64(block.output, &block.input, &data, nullptr);
  bool sawFirst = false;
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    const double r2 = 2 * pixels[p][0] * pixels[p][0];
    const double d1 = std::log(0.01) - 2 * std::log(0.9) + r2 / 0.1;
    const double d2 = std::log(0.04) - 2 * std::log(0.1) + r2 / 0.2;
    EXPECT_EQ(block.Class(p), d1 < d2 ? 1.0 : 2.0) << r2;
    EXPECT_NEAR(block.Distance(p), d1 < d2 ? r2 / 0.1 : r2 / 0.2, 1e-9);
    sawFirst |= d1 < d2;
  }
  EXPECT_TRUE(sawFirst);
}

TEST(EclsRules, ParallelepipedOverlapAndUnclassifiedRules) {
  // Six classes; the pixel (5, 5) lies in the boxes of classes 2 and 5; class 0's mean is nearest.
  std::vector<ClassSpec> classes;
  for (int32_t c = 0; c < 6; ++c) classes.push_back({10 + c, {c == 0 ? 5.0 : 5.0 + c, 5.0}, kUnit2});
  struct Case {
    int32_t overlap, unclassified;
    std::vector<double> pixel;
    double expected;
    double distance;
  } cases[] = {
      {ECLS_OVERLAP_FIRST, 0, {5, 5}, 12, 0.0},
      {ECLS_OVERLAP_UNCLASSIFIED, 0, {5, 5}, 0, 0.0},
      {ECLS_OVERLAP_PARAMETRIC, 0, {5, 5}, 12, 4.0}, // class 2 (mean 7, 5) is nearer than class 5
      {ECLS_OVERLAP_PARAMETRIC, 0, {50, 5}, 0, 0.0},
      {ECLS_OVERLAP_PARAMETRIC, 1, {50, 5}, 15, 1600.0}, // all classes, whatever the candidates say
      {ECLS_OVERLAP_FIRST, 0, {4, 5}, 0, 0.0},           // 4 lies below class 2's box
  };
  for (const Case &c : cases) {
    RuleSetup s(MakeSet(classes));
    const int32_t off[] = {0, 0}, on[] = {1, 1}, firstOnly[] = {1, 0};
    const double low[] = {5, 0}, high[] = {5, 10}, none[] = {0, 0};
    // Class 5's box holds band 0 at exactly 5, class 2's band 0 from 5 to 9 (band 1 unused).
    const double low2[] = {5, -1e9}, high2[] = {9, -1e9};
    for (int32_t k = 0; k < 6; ++k)
      esig_SignatureSetLimits(SignatureOf(s.set, k),
                              k == 2   ? firstOnly
                              : k == 5 ? on
                                       : off,
                              k == 2   ? low2
                              : k == 5 ? low
                                       : none,
                              k == 2   ? high2
                              : k == 5 ? high
                                       : none);
    s.UseLimits();
    s.overlap = c.overlap;
    s.unclassified = c.unclassified;
    s.candidates = {5, 2, 1, 3, 4, 0};
    PixelBlock block({c.pixel});
    Ecls_FunctionData data{nullptr, &s.minDist};
    ecls_MinDist_F64(block.output, &block.input, &data, nullptr);
    EXPECT_EQ(block.Class(0), c.expected) << c.overlap << " " << c.pixel[0];
    EXPECT_EQ(block.Distance(0), c.distance) << c.overlap << " " << c.pixel[0];
    int32_t counted = 0;
    for (int32_t n : s.countArray) counted += n;
    EXPECT_EQ(counted, c.expected == 0 ? 0 : 1);
  }
}

TEST(EclsRules, FeatureSpaceCellsChooseClassesWithinTheTable) {
  // Classes of values 1 and 2 (indexes 0, 1) on bands 0 and 1; a 4 x 4 grid, one cell per unit.
  RuleSetup s(MakeSet({{1, {0, 0}, {}}, {2, {3, 2}, {}}}));
  for (int32_t c = 0; c < 2; ++c) {
    Esig_Signature *sig = SignatureOf(s.set, c);
    sig->featurePair = efsp_PairCreate(nullptr);
    sig->featurePair->xband = 0;
    sig->featurePair->yband = 1;
  }
  Efsp_PairList *pairs = efsp_PairListCreate(1, nullptr);
  pairs->fspair[0]->xband = 0;
  pairs->fspair[0]->yband = 1;
  pairs->fspair[0]->width = pairs->fspair[0]->height = 4;
  // Cell (x, y) is row 3 - y, column x. Cells: (0, 0) 1, (1, 0) 2, (2, 0) 255, (3, 0) 7 (no class).
  Egda_BaseDataStack *image = egda_BaseDataStackCreate(1, 4, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr);
  const uint8_t cells[] = {1, 2, 255, 7};
  for (int32_t x = 0; x < 4; ++x) lower::At<uint8_t>(*image->layers[0], 3, x) = cells[x];
  struct Case {
    int32_t overlap, unclassified;
    double x;
    double expected;
  } cases[] = {{ECLS_OVERLAP_FIRST, 0, 0.5, 1},      {ECLS_OVERLAP_FIRST, 0, 1.5, 2},
               {ECLS_OVERLAP_FIRST, 0, 2.5, 0},      {ECLS_OVERLAP_UNCLASSIFIED, 0, 2.5, 0},
               {ECLS_OVERLAP_PARAMETRIC, 0, 2.5, 0}, // no hit: the overlap additions are dropped
               {ECLS_OVERLAP_PARAMETRIC, 2, 2.5, 2}, // both classes share the pair: the nearer wins
               {ECLS_OVERLAP_FIRST, 0, 3.5, 0},      {ECLS_OVERLAP_FIRST, 1, 3.5, 2},
               {ECLS_OVERLAP_FIRST, 0, -1.5, 0}};
  for (const Case &c : cases) {
    PixelBlock block({{c.x, 0.5}});
    block.stacks.push_back(image);
    block.Sync();
    s.pairs = pairs;
    s.overlap = c.overlap;
    s.unclassified = c.unclassified;
    Ecls_FunctionData data{nullptr, &s.minDist};
    ecls_MinDist_F64(block.output, &block.input, &data, nullptr);
    EXPECT_EQ(block.Class(0), c.expected) << c.overlap << " " << c.x;
    block.stacks.pop_back();
  }
  // Two pairs over the same image, both on a conflict cell, and every class let in when none is
  // hit: more candidates than classes, which the rule holds in a list of its own.
  Efsp_PairList *twice = efsp_PairListCreate(2, nullptr);
  efsp_PairCopy(pairs->fspair[0], twice->fspair[0], nullptr);
  efsp_PairCopy(pairs->fspair[0], twice->fspair[1], nullptr);
  PixelBlock block({{2.5, 0.5}});
  block.stacks.push_back(image);
  block.stacks.push_back(image);
  block.Sync();
  s.pairs = twice;
  s.overlap = ECLS_OVERLAP_PARAMETRIC;
  s.unclassified = ECLS_UNCLASSIFIED_PARAMETRIC;
  Ecls_FunctionData data{nullptr, &s.minDist};
  ecls_MinDist_F64(block.output, &block.input, &data, nullptr);
  EXPECT_EQ(block.Class(0), 2.0);
  block.stacks.resize(1);
  efsp_PairListDelete(twice, nullptr);
  egda_BaseDataStackDelete(image, nullptr);
  efsp_PairListDelete(pairs, nullptr);
}

TEST(EclsRules, CandidatesWithoutMeansOrFactorsLeavePixelsUnclassified) {
  for (Ecls_ClassifyFunction rule : {ecls_MinDist_F64, ecls_MaxLike_F64, ecls_Mahalan_F64}) {
    RuleSetup s(MakeSet({{3, {1, 1}, {}}}));
    if (rule == ecls_MinDist_F64) s.means[0] = (emsc_HeapFree(s.means[0]), nullptr);
    PixelBlock block({{1, 1}});
    Ecls_FunctionData data{nullptr, s.Record(rule)};
    rule(block.output, &block.input, &data, nullptr);
    EXPECT_EQ(block.Class(0), 0.0);
    EXPECT_EQ(s.countArray[0], 0);
  }
}

TEST(EclsRules, RowsDecidedTogetherAgreeWithPixelByPixel) {
  // Patches of one class each (so neighbouring chunks share classes), two identical classes (ties
  // that the earlier one must win) and a mask; pixel by pixel is forced by boxes that hold every
  // pixel, with overlaps left to the rule.
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  std::vector<ClassSpec> classes;
  for (int32_t c = 0; c < 6; ++c)
    classes.push_back({c + 1,
                       {normal(random) * 4, normal(random) * 4, normal(random) * 4},
                       {1 + c * 0.1, 0.2, 0.1, 0.2, 1.2, 0.3, 0.1, 0.3, 0.9},
                       0.1 + c * 0.1});
  classes.push_back(classes[3]);
  classes.back().value = 9;
  constexpr int32_t kRows = 40, kColumns = 150;
  std::vector<std::vector<double>> pixels;
  for (int32_t i = 0; i < kRows * kColumns; ++i) {
    const ClassSpec &c = classes[((i / kColumns) / 13 * 7 + (i % kColumns) / 23) % classes.size()];
    pixels.push_back({c.means[0] + normal(random), c.means[1] + normal(random), c.means[2] + normal(random)});
  }
  pixels[5] = pixels[6] = {0, 0, 0};
  for (Ecls_ClassifyFunction rule : {ecls_MinDist_F64, ecls_MaxLike_F64, ecls_Mahalan_F64}) {
    RuleSetup s(MakeSet(classes));
    s.zeros = 0;
    const int32_t on[] = {1, 1, 1};
    const double low[] = {-1e300, -1e300, -1e300}, high[] = {1e300, 1e300, 1e300};
    PixelBlock together(pixels, 1, kRows), alone(pixels, 1, kRows);
    together.MaskOut({7, 400, 401});
    alone.MaskOut({7, 400, 401});
    Ecls_FunctionData data{nullptr, s.Record(rule)};
    rule(together.output, &together.input, &data, nullptr);
    const std::vector<int32_t> counts = s.countArray;
    std::fill(s.countArray.begin(), s.countArray.end(), 0);
    for (int32_t c = 0; c < s.n; ++c) esig_SignatureSetLimits(SignatureOf(s.set, c), on, low, high);
    s.UseLimits();
    s.overlap = ECLS_OVERLAP_PARAMETRIC;
    rule(alone.output, &alone.input, &data, nullptr);
    for (int32_t p = 0; p < kRows * kColumns; ++p) {
      ASSERT_EQ(together.Class(p), alone.Class(p)) << p;
      ASSERT_EQ(together.Distance(p), alone.Distance(p)) << p;
    }
    EXPECT_EQ(s.countArray, counts);
    EXPECT_EQ(counts[6], 0); // the copy of class 3 never wins a tie
  }
}

// ---- K best classes ----

TEST(EclsBest, RanksTheNearestClassesAndCountsTheBest) {
  // Squared distances 5, 9, 7, 6 from the pixel (0, 0), in candidate order.
  RuleSetup s(MakeSet(
      {{1, {1, 2}, {}}, {2, {3, 0}, {}}, {3, {std::sqrt(7.0), 0}, {}}, {4, {std::sqrt(6.0), 0}, {}}}));
  PixelBlock block({{0, 0}}, 3);
  Ecls_FunctionData data{nullptr, &s.minDist};
  ecls_MinDistBest_F64(block.output, &block.input, &data, nullptr);
  EXPECT_EQ(std::vector<double>({block.Class(0, 0), block.Class(0, 1), block.Class(0, 2)}),
            (std::vector<double>{1, 4, 3}));
  EXPECT_NEAR(block.Distance(0, 0), 5.0, 1e-12);
  EXPECT_NEAR(block.Distance(0, 1), 6.0, 1e-12);
  EXPECT_NEAR(block.Distance(0, 2), 7.0, 1e-12);
  EXPECT_EQ(s.countArray, (std::vector<int32_t>{1, 0, 0, 0}));
}

TEST(EclsBest, FewerClassesThanRanksLeaveTheLastRanksEmpty) {
  RuleSetup s(MakeSet({{1, {0, 0}, kUnit2}, {2, {3, 0}, kUnit2}, {3, {1, 0}, kUnit2}}));
  const int32_t on[] = {1, 1};
  const double low[] = {-5, -5}, high[] = {5, 5}, lowFar[] = {50, 50}, highFar[] = {60, 60};
  for (int32_t c = 0; c < 3; ++c)
    esig_SignatureSetLimits(SignatureOf(s.set, c), on, c == 1 ? lowFar : low, c == 1 ? highFar : high);
  s.UseLimits();
  s.overlap = ECLS_OVERLAP_PARAMETRIC;
  for (Ecls_ClassifyFunction rule : {ecls_MinDistBest_F64, ecls_MaxLikeBest_F64, ecls_MahalanBest_F64}) {
    std::fill(s.countArray.begin(), s.countArray.end(), 0);
    PixelBlock block({{0.9, 0}}, 3);
    Ecls_FunctionData data{nullptr, s.Record(rule)};
    rule(block.output, &block.input, &data, nullptr);
    EXPECT_EQ(std::vector<double>({block.Class(0, 0), block.Class(0, 1), block.Class(0, 2)}),
              (std::vector<double>{3, 1, 0}));
    EXPECT_EQ(block.Distance(0, 2), 0.0);
    EXPECT_LT(block.Distance(0, 0), block.Distance(0, 1));
    EXPECT_EQ(s.countArray, (std::vector<int32_t>{0, 0, 1}));
  }
}

// Equal distances rank in the order the classes are tried, as the one-class rules decide ties: the
// first rank is the class those rules choose, and of equal distances at the last rank the earlier
// class is kept. Over a row of equal pixels (the tiled ranking) and through a feature-space image
// that holds no class, so that every class is ranked pixel by pixel.
TEST(EclsBest, EqualDistancesRankInTheOrderTried) {
  struct Case {
    std::vector<double> means;    // band 0 of each class (value c + 1); band 1 at 0; the pixel (0, 0.5)
    bool reversed;                // the candidates in reverse order
    std::vector<double> expected; // the class values of the ranks
  };
  const Case cases[] = {
      {{5, 1, 1}, false, {2, 3}},                // a tie behind a class it replaces
      {{5, 1, 1}, true, {3, 2}},                 // the caller's order decides
      {{3, 3, 1, 2}, false, {3, 4, 1}},          // of the tie at the last rank the earlier is kept
      {{3, 3, 1, 2, -1}, false, {3, 5, 4, 1}},   // more ranks than the register forms hold
      {{1, 2, 2, 2}, false, {1, 2, 3}},
  };
  const std::pair<Ecls_ClassifyFunction, Ecls_ClassifyFunction> rules[] = {
      {ecls_MinDist_F64, ecls_MinDistBest_F64},
      {ecls_MaxLike_F64, ecls_MaxLikeBest_F64},
      {ecls_Mahalan_F64, ecls_MahalanBest_F64}};
  Egda_BaseDataStack *empty = egda_BaseDataStackCreate(1, 4, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr);
  Efsp_PairList *pairs = efsp_PairListCreate(1, nullptr);
  pairs->fspair[0]->xband = 0;
  pairs->fspair[0]->yband = 1;
  pairs->fspair[0]->width = pairs->fspair[0]->height = 4;
  for (const Case &c : cases) {
    std::vector<ClassSpec> classes;
    for (std::size_t i = 0; i < c.means.size(); ++i)
      classes.push_back({static_cast<int32_t>(i) + 1, {c.means[i], 0}, {1, 0, 0, 1}});
    const auto ranks = static_cast<int32_t>(c.expected.size());
    for (const auto &[one, best] : rules) {
      RuleSetup s(MakeSet(classes));
      if (c.reversed) std::reverse(s.candidates.begin(), s.candidates.end());
      Ecls_FunctionData data{nullptr, s.Record(one)};
      const std::vector<std::vector<double>> row(37, {0, 0.5});
      PixelBlock decided(row), ranked(row, ranks);
      one(decided.output, &decided.input, &data, nullptr);
      std::fill(s.countArray.begin(), s.countArray.end(), 0);
      best(ranked.output, &ranked.input, &data, nullptr);
      for (int32_t p = 0; p < 37; ++p) {
        ASSERT_EQ(decided.Class(p), c.expected[0]) << c.means.size() << " classes, pixel " << p;
        for (int32_t k = 0; k < ranks; ++k)
          ASSERT_EQ(ranked.Class(p, k), c.expected[k])
              << c.means.size() << " classes, pixel " << p << " rank " << k;
      }
      EXPECT_EQ(s.countArray[static_cast<std::size_t>(c.expected[0]) - 1], 37);
      if (c.reversed) continue; // every class the image leaves in is tried in the set's order
      PixelBlock alone({{0, 0.5}}, ranks);
      alone.stacks.push_back(empty);
      alone.Sync();
      s.pairs = pairs;
      s.unclassified = ECLS_UNCLASSIFIED_PARAMETRIC;
      best(alone.output, &alone.input, &data, nullptr);
      for (int32_t k = 0; k < ranks; ++k)
        EXPECT_EQ(alone.Class(0, k), c.expected[k])
            << c.means.size() << " classes, pixel by pixel, rank " << k;
      alone.stacks.pop_back();
      s.pairs = nullptr;
    }
  }
  efsp_PairListDelete(pairs, nullptr);
  egda_BaseDataStackDelete(empty, nullptr);
}

TEST(EclsBest, OneRankAgreesWithTheOneClassRules) {
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  std::vector<ClassSpec> classes;
  for (int32_t c = 0; c < 5; ++c)
    classes.push_back({c + 1, {normal(random) * 3, normal(random) * 3}, {1 + c * 0.2, 0.3, 0.3, 1.5}, 0.2});
  std::vector<std::vector<double>> pixels;
  for (int i = 0; i < 200; ++i) pixels.push_back({normal(random) * 4, normal(random) * 4});
  const std::pair<Ecls_ClassifyFunction, Ecls_ClassifyFunction> rules[] = {
      {ecls_MinDist_F64, ecls_MinDistBest_F64},
      {ecls_MaxLike_F64, ecls_MaxLikeBest_F64},
      {ecls_Mahalan_F64, ecls_MahalanBest_F64}};
  for (const auto &[one, best] : rules) {
    RuleSetup s(MakeSet(classes));
    PixelBlock a(pixels, 1, 10), b(pixels, 1, 10);
    Ecls_FunctionData data{nullptr, s.Record(one)};
    one(a.output, &a.input, &data, nullptr);
    const std::vector<int32_t> counts = s.countArray;
    std::fill(s.countArray.begin(), s.countArray.end(), 0);
    best(b.output, &b.input, &data, nullptr);
    for (std::size_t p = 0; p < pixels.size(); ++p) EXPECT_EQ(a.Class(p), b.Class(p)) << p;
    EXPECT_EQ(s.countArray, counts);
  }
}

// ---- Agreement with a straightforward reference ----

TEST(EclsRules, AgreeWithAReferenceOnRandomPixels) {
  constexpr int32_t kBands = 6, kClasses = 10, kRows = 100, kColumns = 1000;
  std::mt19937 random(42);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.05, 1.0);
  std::vector<ClassSpec> classes;
  for (int32_t c = 0; c < kClasses; ++c) {
    Eigen::MatrixXd a = Eigen::MatrixXd::NullaryExpr(kBands, kBands, [&] { return normal(random); });
    Eigen::MatrixXd cov =
        a * a.transpose() * uniform(random) + Eigen::MatrixXd::Identity(kBands, kBands) * 0.1;
    ClassSpec spec{c + 1, {}, std::vector<double>(cov.data(), cov.data() + kBands * kBands), uniform(random)};
    for (int32_t b = 0; b < kBands; ++b) spec.means.push_back(normal(random) * 3);
    classes.push_back(spec);
  }
  std::vector<std::vector<double>> pixels;
  for (int32_t i = 0; i < kRows * kColumns; ++i) {
    const ClassSpec &c = classes[i % kClasses];
    std::vector<double> x(kBands);
    for (int32_t b = 0; b < kBands; ++b) x[b] = c.means[b] + normal(random) * 2;
    pixels.push_back(x);
  }
  RuleSetup s(MakeSet(classes));
  double total = 0;
  for (int32_t c = 0; c < kClasses; ++c) total += classes[c].probability;
  // The reference: per class the inverse, the log-determinant and the normalised prior.
  std::vector<Eigen::MatrixXd> inverses;
  std::vector<double> constants;
  for (const ClassSpec &c : classes) {
    const Eigen::Map<const Eigen::MatrixXd> cov(c.covariance.data(), kBands, kBands);
    inverses.push_back(cov.inverse());
    constants.push_back(std::log(cov.determinant()) - 2 * std::log(c.probability / total));
  }
  for (Ecls_ClassifyFunction rule : {ecls_MaxLike_F64, ecls_MinDist_F64}) {
    PixelBlock block(pixels, 1, kRows);
    Ecls_FunctionData data{nullptr, s.Record(rule)};
    rule(block.output, &block.input, &data, nullptr);
    int32_t checked = 0, wrong = 0;
    for (std::size_t p = 0; p < pixels.size(); ++p) {
      const Eigen::Map<const Eigen::VectorXd> x(pixels[p].data(), kBands);
      double best = INFINITY, second = INFINITY;
      int32_t chosen = -1;
      for (int32_t c = 0; c < kClasses; ++c) {
        const Eigen::Map<const Eigen::VectorXd> m(classes[c].means.data(), kBands);
        const double d = rule == ecls_MinDist_F64 ? (x - m).squaredNorm()
                                                  : constants[c] + (x - m).dot(inverses[c] * (x - m));
        if (d < best)
          second = best, best = d, chosen = c;
        else
          second = std::min(second, d);
      }
      if (second - best <= 1e-9) continue;
      ++checked;
      wrong += block.Class(static_cast<int32_t>(p)) != classes[chosen].value;
    }
    EXPECT_EQ(wrong, 0) << (rule == ecls_MinDist_F64 ? "minimum distance" : "maximum likelihood");
    EXPECT_GT(checked, kRows * kColumns * 9 / 10);
  }
}

} // namespace
