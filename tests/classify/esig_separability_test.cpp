/*
 * Checks the esig separability calls: counting band combinations, measuring the distance between
 * pairs of signatures, choosing the best combination and writing the listing. The tests build
 * small signature sets whose distances can be worked out by hand, hand them to an owner that holds
 * the set, the work record and the pair table, and compare table fields, error reports or captured
 * text with literal expectations. Band lists hold positions counted from 0, while listings and
 * messages show bands counted from 1. Pair tables are handed back in from one call to the next, so
 * a result must be read before the following Calculate on the same owner. Allocation failures, a
 * full disk and pair counts beyond 32 bits are covered too.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "ecls_testing.h"
#include "esig.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

using Matrix = Eigen::MatrixXd;
using Vector = Eigen::VectorXd;

// Owns what the separability calls make.
struct Separability {
  // Takes over the set, which the destructor deletes, so a caller passes a freshly made one and
  // doesn't delete it. k is the number of bands the work record is made for; a test that measures
  // a different number through Calculate replaces temp first.
  explicit Separability(Esig_SignatureArray *signatures, int32_t k) : set(signatures) {
    temp = esig_SeparabilityTempCreate(k, nullptr);
  }
  // Frees whatever temp and pairs hold at that moment, so a test may swap temp for another record
  // as long as it frees the old one itself.
  ~Separability() {
    esig_SeparabilityPairArrayFree(pairs);
    esig_SeparabilityTempFree(temp);
    esig_SignatureArrayDelete(set, nullptr);
  }
  // A copy would hold the same three pointers and free them a second time.
  Separability(const Separability &) = delete;
  Separability &operator=(const Separability &) = delete;
  // Passes the table of the previous call back in and stores the result over it. The first call
  // passes null and gets a new table; later calls pass that one. The returned pointer stays owned
  // by this object, and its contents are good until the next call.
  Esig_SeparabilityPairArray *Calculate(const std::vector<int32_t> &bands, int32_t measure, double scale = 1,
                                        const double *weights = nullptr,
                                        const Esel_Selection *selection = nullptr, Eerr_ErrorReport **err = nullptr) {
    pairs =
        esig_SeparabilityPairArrayCalculate(temp, pairs, set, selection, static_cast<int32_t>(bands.size()),
                                            bands.data(), measure, scale, weights, err);
    return pairs;
  }
  // Public on purpose of use: tests reach through it to alter signatures between two calls or to
  // pass the set to functions that take no work record.
  Esig_SignatureArray *set;
  Esig_SeparabilityTemp *temp = nullptr;
  Esig_SeparabilityPairArray *pairs = nullptr;
};

Matrix RandomSpd(std::mt19937 &random, int n) {
  std::uniform_real_distribution<double> u(-1, 1);
  Matrix a(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a(i, j) = u(random);
  // The product of a matrix and its transpose has no negative eigenvalue, and adding half the
  // identity lifts them all to at least 0.5. Each covariance cut out for a subset of bands is
  // therefore invertible and has a positive determinant, which the logarithms of the closed forms
  // need.
  return a * a.transpose() + 0.5 * Matrix::Identity(n, n);
}

// Writes row by row, whatever order Eigen stores the matrix in.
std::vector<double> Flat(const Matrix &m) {
  std::vector<double> out;
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j) out.push_back(m(i, j));
  return out;
}

TEST(EsigSeparability, CombinationCount) {
  struct Case {
    int32_t n, k, expected;
    int32_t code; // of the report: 0 none
  };
  // The limits sit side by side: 33 over 16 is 1166803110 and fits in an int32_t, 34 over 16 is
  // 2203961430 and doesn't. Likewise 65536 over 2 is 2147450880, just under 2147483647, and 65537
  // over 2 is 2147516416, just over it. A count that is refused comes back as 0, and the code
  // tells bad input (1) from a result too large (2).
  for (const Case &c :
       {Case{5, 2, 10, 0}, Case{5, 0, 1, 0}, Case{4, 4, 1, 0}, Case{10, 3, 120, 0}, Case{3, 4, 0, 1},
        Case{0, 0, 0, 1}, Case{33, 16, 1166803110, 0}, Case{100, 99, 100, 0}, Case{65536, 2, 2147450880, 0},
        // Counts past the 32-bit range, and ones whose products overflowed on the way.
        Case{34, 16, 0, 2}, Case{34, 17, 0, 2}, Case{40, 20, 0, 2}, Case{100, 50, 0, 2}, Case{65537, 2, 0, 2},
        Case{INT32_MAX, INT32_MAX - 2, 0, 2}}) {
    // A fresh slot per case, so a report from one case can't satisfy or spoil the next.
    ErrorSlot err;
    EXPECT_EQ(esig_SeparabilityComboCount(c.n, c.k, &err), c.expected) << c.n << " " << c.k;
    if (c.code == 1)
      EXPECT_TRUE(Reported(err, "esig_SeparabilityCombinationCount", 1,
                           "Invalid inputs to esig_SeparabilityCombinationCount"));
    else if (c.code == 2)
      EXPECT_TRUE(Reported(err, "esig_SeparabilityCombinationCount", 2)) << c.n << " " << c.k;
    else
      EXPECT_FALSE(err) << c.n << " " << c.k;
  }
}

// Two Gaussian signatures over four bands: every band subset gives the closed forms, the
// divergence from the inverse of the subset's own covariance.
TEST(EsigSeparability, MeasuresMatchClosedFormsOnEveryBandSubset) {
  // The fixed seed repeats the same matrices from run to run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 4; ++trial) {
    const Matrix s1 = RandomSpd(random, 4), s2 = RandomSpd(random, 4);
    Vector m1(4), m2(4);
    for (int b = 0; b < 4; ++b) m1(b) = u(random), m2(b) = u(random);
    // Made with k of 0 because the work record is replaced below for each subset size before
    // anything is measured.
    Separability sep(
        MakeSet({{1, {m1.data(), m1.data() + 4}, Flat(s1)}, {2, {m2.data(), m2.data() + 4}, Flat(s2)}}), 0);
    // Each bit of mask stands for one band, so 1 to 15 runs through the non-empty subsets of four
    // bands. Mask 5, binary 0101, gives bands 0 and 2.
    for (int mask = 1; mask < 16; ++mask) {
      std::vector<int32_t> bands;
      for (int b = 0; b < 4; ++b)
        if (mask & (1 << b)) bands.push_back(b);
      const int k = static_cast<int>(bands.size());
      Matrix a(k, k), b(k, k);
      Vector d(k);
      for (int r = 0; r < k; ++r) {
        d(r) = m1(bands[r]) - m2(bands[r]);
        // Picks the rows and columns of the chosen bands. The inverse has to be taken from this
        // smaller matrix, since cutting rows and columns out of the full inverse gives different
        // numbers when bands are correlated.
        for (int c = 0; c < k; ++c) a(r, c) = s1(bands[r], bands[c]), b(r, c) = s2(bands[r], bands[c]);
      }
      const Matrix ai = a.inverse(), bi = b.inverse(), mean = (a + b) / 2;
      // With one band, both variances 1 and means 2 apart, the trace term is 0 and the divergence
      // is 0.5 x 2 x (1 + 1) x 2 = 4.
      const double div = 0.5 * ((a - b) * (bi - ai)).trace() + 0.5 * d.dot((ai + bi) * d);
      // The Bhattacharyya distance: a term for the means and a term for the covariances. In the
      // same one-band example it is 4 / 8 + 0 = 0.5.
      const double alpha = d.dot(mean.inverse() * d) / 8 +
                           0.5 * (std::log(mean.determinant()) -
                                  0.5 * (std::log(a.determinant()) + std::log(b.determinant())));
      // Indexed by the measure's number, so the order must follow the measure values 0 to 3. The
      // scale of 1000 enters the two middle ones; divergence and Euclidean distance are expected
      // unscaled. In the one-band example the four values are 4, about 787, about 887 and 2.
      const double expected[] = {div, 1000 * 2 * (1 - std::exp(-div / 8)),
                                 1000 * std::sqrt(2 * (1 - std::exp(-alpha))), d.norm()};
      // The work record is remade for the size of this subset. The pair table is kept, since its
      // size follows from the number of signatures, which stays at two.
      esig_SeparabilityTempFree(sep.temp);
      sep.temp = esig_SeparabilityTempCreate(k, nullptr);
      for (int32_t measure = 0; measure < 4; ++measure) {
        const Esig_SeparabilityPairArray *p = sep.Calculate(bands, measure, 1000);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->count, 1);
        EXPECT_EQ(p->computed, 1);
        EXPECT_EQ(p->pairs[0]->first, 0);
        EXPECT_EQ(p->pairs[0]->second, 1);
        // The tolerance grows with the expected value: about 1e-7 near 0 and about 1e-4 for a
        // value of 1000.
        EXPECT_NEAR(p->pairs[0]->distance, expected[measure], 1e-7 * (1 + std::abs(expected[measure])))
            << "measure " << measure << " mask " << mask;
        // With a single pair, its distance is both the minimum and the average.
        EXPECT_DOUBLE_EQ(p->minimum, p->pairs[0]->distance);
        EXPECT_DOUBLE_EQ(p->average, p->pairs[0]->distance);
      }
    }
  }
}

TEST(EsigSeparability, EqualAndDistantSignatures) {
  const std::vector<double> cov = {2, 0.5, 0.5, 1};
  Separability same(MakeSet({{1, {3, 4}, cov}, {2, {3, 4}, cov}}), 2);
  Separability apart(MakeSet({{1, {0, 0}, cov}, {2, {1e4, 1e4}, cov}}), 2);
  for (int32_t measure = 0; measure < 4; ++measure) {
    // Identical means and covariances make the mean term and the covariance term vanish, so all
    // four measures come to 0.
    EXPECT_NEAR(same.Calculate({0, 1}, measure, 1000)->pairs[0]->distance, 0, 1e-9);
  }
  // Means this far apart give a divergence of about 1.1e8, so the exponential is 0 in a double and
  // both measures reach their upper limits: 2 x 1000 for transformed divergence and 1000 x sqrt(2)
  // for Jeffries-Matusita.
  EXPECT_NEAR(apart.Calculate({0, 1}, ESIG_SEPARABILITY_TRANSFORMED_DIVERGENCE, 1000)->pairs[0]->distance,
              2000, 1e-6);
  EXPECT_NEAR(apart.Calculate({0, 1}, ESIG_SEPARABILITY_JEFFRIES_MATUSITA, 1000)->pairs[0]->distance,
              1000 * std::sqrt(2.0), 1e-6);
  // An unknown measure computes nothing.
  const Esig_SeparabilityPairArray *none = apart.Calculate({0, 1}, 7);
  // The table still held the pair from the two calls above, so -1 here also shows that its slot
  // was cleared.
  EXPECT_EQ(none->computed, 0);
  EXPECT_EQ(none->pairs[0]->second, -1);
}

// Signatures of equal means whose covariances differ in the last bit of one element are as alike as
// two signatures get: their Jeffries-Matusita distance is 0, measured like any other pair (the
// rounding of their Bhattacharyya distance falls a little below 0 for these).
TEST(EsigSeparability, NearlyEqualSignaturesHaveJeffriesMatusitaZero) {
  // The other variance is 2 throughout, so the determinants stay positive: for variance 1 and
  // covariance 1 it is 1 x 2 - 1 x 1 = 1.
  const struct {
    double variance, covariance;
  } cases[] = {{4, 0}, {5, 0}, {7, 0.5}, {6, 0.5}, {1, 1}, {2.5, 0.5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.variance << " " << c.covariance);
    const std::vector<double> first = {c.variance, c.covariance, c.covariance, 2};
    std::vector<double> second = first;
    // Moves one representable step upward, the smallest change a double can show; 100 merely gives
    // the direction and must lie above all the variances listed.
    second[0] = std::nextafter(c.variance, 100.0);
    Separability sep(MakeSet({{1, {3, 4}, first}, {2, {3, 4}, second}}), 2);
    ErrorSlot err;
    const Esig_SeparabilityPairArray *p =
        sep.Calculate({0, 1}, ESIG_SEPARABILITY_JEFFRIES_MATUSITA, 1000, nullptr, nullptr, &err);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(p->computed, 1);
    EXPECT_EQ(p->pairs[0]->second, 1);
    // The square root magnifies rounding: an error of 1e-16 in the Bhattacharyya distance becomes
    // 1000 x sqrt(2e-16), about 1.4e-5, hence the wide tolerance. A root taken of a negative
    // number would be NaN, which fails this comparison.
    EXPECT_NEAR(p->pairs[0]->distance, 0, 1e-3);
    // Takes no signatures, so it works from what the Calculate above left in temp and has to come
    // after it.
    EXPECT_NEAR(esig_SeparabilityCalculatePair_JM(sep.temp, 1000), 0, 1e-3);
  }
}

// A pair whose mean covariance is singular is not measured (never given the work matrix's last
// content) and is left out of the count; a warning names it above the inversion's report.
TEST(EsigSeparability, SingularMeanCovarianceLeavesThePairOut) {
  // The first two covariances are invertible alone but cancel out, so their mean is the zero
  // matrix. The third is 3 times the identity and gives means of diag(2, 1) and diag(1, 2) with
  // them, both invertible. One pair out of three therefore fails.
  Separability sep(
      MakeSet({{1, {0, 0}, {1, 0, 0, -1}}, {2, {1, 1}, {-1, 0, 0, 1}}, {3, {5, 5}, {3, 0, 0, 3}}}), 2);
  ErrorSlot err;
  const Esig_SeparabilityPairArray *p =
      sep.Calculate({0, 1}, ESIG_SEPARABILITY_JEFFRIES_MATUSITA, 1, nullptr, nullptr, &err);
  ASSERT_NE(p, nullptr);
  // Asserted rather than expected, because the lines below read through the report.
  ASSERT_TRUE(err) << "the pair left out is named";
  EXPECT_STREQ("esig_SeparabilityPairArrayCalculate", err->reporter);
  EXPECT_EQ(3, err->code);
  EXPECT_EQ(EERR_WARNING, err->severity);
  EXPECT_STREQ("The pair of signatures 1 and 2 is left unmeasured", err->message);
  ASSERT_NE(nullptr, err->next);
  EXPECT_STREQ("esig_CovarianceMatrixInvert", err->next->reporter);
  EXPECT_EQ(nullptr, err->next->next) << "one pair left out, one warning";
  // Slots run by first signature, then second: (0, 1), (0, 2), (1, 2). The failed pair keeps slot
  // 0, marked by -1 in both indices, and the others aren't moved up to fill it.
  ASSERT_EQ(p->count, 3);
  EXPECT_EQ(p->computed, 2);
  EXPECT_EQ(p->pairs[0]->first, -1);
  EXPECT_EQ(p->pairs[0]->second, -1);
  EXPECT_EQ(p->pairs[1]->second, 2);
  EXPECT_EQ(p->pairs[2]->first, 1);
  for (int32_t s = 1; s < 3; ++s) EXPECT_TRUE(std::isfinite(p->pairs[s]->distance));
}

// The inversion of Jeffries-Matusita failing for want of memory leaves the pair out with a
// warning too, never silently.
TEST(EsigSeparability, AnInversionOutOfMemoryIsReported) {
  const std::vector<double> cov = {2, 0.5, 0.5, 1};
  Separability sep(MakeSet({{1, {0, 0}, cov}, {2, {3, 4}, cov}}), 2);
  ASSERT_NE(nullptr, sep.Calculate({0, 1}, ESIG_SEPARABILITY_JEFFRIES_MATUSITA)); // the pair table, kept
  int32_t unmeasured = 0, warned = 0;
  // The step allocates nothing of its own: only the library's allocations fail.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    const Esig_SeparabilityPairArray *p =
        sep.Calculate({0, 1}, ESIG_SEPARABILITY_JEFFRIES_MATUSITA, 1, nullptr, nullptr, e);
    // A failed inversion still returns a table, so a null check alone would take it for a success.
    // Returning false counts this run as a failed one, as for a null result.
    if (p && p->computed == 0) {
      ++unmeasured;
      // Adds 1 when the top report is the expected warning. The test of *e comes first because a
      // silent failure would leave it null.
      warned += *e && (*e)->code == 3 && (*e)->severity == EERR_WARNING &&
                std::strcmp((*e)->reporter, "esig_SeparabilityPairArrayCalculate") == 0;
      return false;
    }
    return p != nullptr;
  });
  // Equal counts mean that each unmeasured result came with its warning. The check below keeps 0
  // == 0 from passing when the sweep never reached the inversion.
  EXPECT_EQ(unmeasured, warned);
  EXPECT_GT(unmeasured, 0) << "no allocation of the inversion failed";
}

TEST(EsigSeparability, WeightsAndWeightedScores) {
  const std::vector<double> cov = {1, 0, 0, 1};
  Esig_SignatureArray *set = MakeSet({{1, {0, 0}, cov, 1}, {2, {3, 4}, cov, 3}, {3, {0, 1}, cov, 4}});
  Separability sep(set, 2);
  // The last numbers in the set, 1, 3 and 4, add up to 8, so the weights are 1/8, 3/8 and 4/8. The
  // array belongs to the caller and is released with emsc_HeapFree.
  double *weights = esig_SeparabilityGetWeights(set, nullptr, nullptr);
  ASSERT_NE(weights, nullptr);
  EXPECT_DOUBLE_EQ(weights[0], 0.125);
  EXPECT_DOUBLE_EQ(weights[1], 0.375);
  EXPECT_DOUBLE_EQ(weights[2], 0.5);
  const Esig_SeparabilityPairArray *p = sep.Calculate({0, 1}, ESIG_SEPARABILITY_EUCLIDEAN, 1, weights);
  // Distances 5, 1, sqrt(18); weighted 5 x 0.046875, 1 x 0.0625, sqrt(18) x 0.1875.
  EXPECT_DOUBLE_EQ(p->minimum, 1);
  // A pair's weight is the product of its signatures' weights: 0.125 x 0.375 = 0.046875 for the
  // first pair. The weighted distances are about 0.234, 0.0625 and 0.795, so the second is the
  // smallest.
  EXPECT_DOUBLE_EQ(p->weightedMinimum, 0.0625);
  EXPECT_DOUBLE_EQ(p->average, (6 + std::sqrt(18.0)) / 3);
  // The weighted sum is divided by the number of pairs, 3, and not by the sum of the weights.
  EXPECT_DOUBLE_EQ(p->weightedAverage, (5 * 0.046875 + 0.0625 + std::sqrt(18.0) * 0.1875) / 3);
  emsc_HeapFree(weights);

  // A selection of two: one slot, weights over the selected signatures only; a signature without
  // statistics weighs 0.
  Esel_Selection *selection = esel_SelectionCreate(3);
  esel_SelectionSet(selection, 0);
  esel_SelectionSet(selection, 2);
  // The pointer is cleared after the delete because sep still owns the set and will delete it at
  // the end; it must not find statistics already freed.
  esta_AllStatsStackDelete(SignatureOf(set, 0)->stats, nullptr);
  SignatureOf(set, 0)->stats = nullptr;
  // With a selection the weights are packed: index 0 is signature 0 and index 1 is signature 2.
  // The first has lost its statistics, so the other takes the whole weight.
  weights = esig_SeparabilityGetWeights(set, selection, nullptr);
  EXPECT_DOUBLE_EQ(weights[0], 0);
  EXPECT_DOUBLE_EQ(weights[1], 1);
  p = sep.Calculate({0, 1}, ESIG_SEPARABILITY_EUCLIDEAN, 1, nullptr, selection);
  // Two selected signatures make one pair, although the table held three before. That pair
  // includes the signature without statistics, so nothing is computed.
  EXPECT_EQ(p->count, 1);
  EXPECT_EQ(p->computed, 0);
  emsc_HeapFree(weights);
  esel_SelectionDestroy(selection);
}

// Pairs farther apart than the weighted minimum's starting value (999999999.9) are measured like
// any other: the smallest of them is the minimum, and it ranks its combination as the best.
TEST(EsigSeparability, MinimaBeyondTheStartingValue) {
  // Band 1 separates the two signatures by 2e9, band 2 by 3e9, band 3 by 4.
  Separability sep(MakeSet({{1, {0, 0, 0}, {}}, {2, {2e9, 3e9, 4}, {}}, {3, {5e9, 7e9, 10}, {}}}), 1);
  // The three distances are 2e9, 5e9 and 3e9 on the first band, 3e9, 7e9 and 4e9 on the second,
  // and 4, 10 and 6 on the third. A minimum started at 999999999.9 and merely lowered would stay
  // there for the first two.
  const struct {
    int32_t band;
    double minimum;
  } cases[] = {{0, 2e9}, {1, 3e9}, {2, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.band);
    const Esig_SeparabilityPairArray *p = sep.Calculate({c.band}, ESIG_SEPARABILITY_EUCLIDEAN);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->computed, 3);
    EXPECT_DOUBLE_EQ(p->minimum, c.minimum);
    // Without weights the weighted minimum equals the plain one.
    EXPECT_DOUBLE_EQ(p->weightedMinimum, c.minimum);
  }
  // No pair measured: the starting value stays.
  Esel_Selection *none = esel_SelectionCreate(3);
  // A single selected signature makes no pair.
  esel_SelectionSet(none, 0);
  const Esig_SeparabilityPairArray *p = sep.Calculate({0}, ESIG_SEPARABILITY_EUCLIDEAN, 1, nullptr, none);
  EXPECT_EQ(p->computed, 0);
  // Compared exactly, since the value is a constant that no arithmetic has touched.
  EXPECT_EQ(p->weightedMinimum, 999999999.9);
  esel_SelectionDestroy(none);

  const int32_t bands[] = {0, 1, 2};
  ErrorSlot err;
  // Tries each band alone, and the 1 before the null selection asks for the largest minimum. The
  // minima are 2e9, 3e9 and 4, so the band at position 1 wins. The caller owns the table returned.
  Esig_SeparabilityPairArray *best = esig_SeparabilityCalculatePair(
      nullptr, sep.set, nullptr, 3, bands, 1, ESIG_SEPARABILITY_EUCLIDEAN, 1, 0, 0, 1, nullptr, &err);
  ASSERT_NE(best, nullptr) << Chain(err);
  ASSERT_NE(best->combination, nullptr);
  EXPECT_EQ(best->combination->bands[0], 1);
  EXPECT_DOUBLE_EQ(best->minimum, 3e9);
  esig_SeparabilityPairArrayFree(best);
}

// A pair table handed back in holds only what the new calculation found: the slots it does not
// reach (those of a signature that has lost its statistics, or whose bands cannot be reduced)
// carry no pair of the earlier call.
TEST(EsigSeparability, AReusedPairTableKeepsNoPairOfTheEarlierCall) {
  // One change made to the set between two calls on the same table, with the pairs that should
  // remain measurable.
  struct Case {
    const char *what;
    std::function<void(Esig_SignatureArray *)> change;
    std::vector<std::pair<int32_t, int32_t>> measured; // the pairs the second call measures
  };
  const std::vector<double> cov = {2, 0.5, 0.5, 1};
  const Case cases[] = {
      {"the first signature without statistics",
       [](Esig_SignatureArray *set) {
         esta_AllStatsStackDelete(SignatureOf(set, 0)->stats, nullptr);
         SignatureOf(set, 0)->stats = nullptr;
       },
       {{1, 2}}},
      {"the first signature's covariance singular",
       [](Esig_SignatureArray *set) {
         // Turns the covariance into 2, 0.5, 0.5, 0.125, whose determinant is 2 x 0.125 - 0.25 =
         // 0. The three numbers are exact in binary, so it is exactly singular and not merely
         // close to it.
         taviron::lower::At<double>(*SignatureOf(set, 0)->stats->covariance, 1, 1) = 0.125;
       },
       {{1, 2}}},
      {"nothing changed", [](Esig_SignatureArray *) {}, {{0, 1}, {0, 2}, {1, 2}}},
  };
  for (const Case &c : cases) {
    Separability sep(MakeSet({{1, {0, 0}, cov}, {2, {3, 4}, cov}, {3, {6, 8}, cov}}), 2);
    const Esig_SeparabilityPairArray *first = sep.Calculate({0, 1}, ESIG_SEPARABILITY_DIVERGENCE);
    ASSERT_NE(first, nullptr);
    // The first call has to fill all three slots; otherwise an empty slot after the second call
    // would prove nothing.
    ASSERT_EQ(first->computed, 3);
    c.change(sep.set);
    // Reuses the table that first points to, so first isn't read from here on.
    const Esig_SeparabilityPairArray *p = sep.Calculate({0, 1}, ESIG_SEPARABILITY_DIVERGENCE);
    ASSERT_NE(p, nullptr) << c.what;
    ASSERT_EQ(p->count, 3) << c.what;
    std::vector<std::pair<int32_t, int32_t>> named;
    for (int32_t s = 0; s < p->count; ++s) {
      const Esig_SeparabilityPair &pair = *p->pairs[s];
      // A second index of 0 or more marks a measured slot. An empty one must have -1 in the first
      // index as well, so that no half of an old pair remains.
      if (pair.second >= 0)
        named.emplace_back(pair.first, pair.second);
      else
        EXPECT_EQ(pair.first, -1) << c.what << ", slot " << s;
    }
    // Compares order as well as content: pairs are expected by first signature, then by second.
    EXPECT_EQ(named, c.measured) << c.what;
    EXPECT_EQ(p->computed, static_cast<int32_t>(c.measured.size())) << c.what;
  }
}

// 65537 signatures make 2147516416 pairs: their count is computed without wrapping and refused
// before anything is measured or allocated.
TEST(EsigSeparability, MorePairsThanATableHoldsAreRefused) {
  // 65537 x 65536 / 2 = 2147516416 is 32769 above the largest int32_t; wrapped to 32 bits it would
  // be negative.
  Separability sep(esig_SignatureArrayCreate("many", 65537, 1, nullptr), 1);
  ASSERT_NE(sep.set, nullptr);
  ErrorSlot err;
  EXPECT_EQ(sep.Calculate({0}, ESIG_SEPARABILITY_EUCLIDEAN, 1, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "esig_SeparabilityPairArrayCalculate", 2,
                       "65537 signatures make 2147516416 pairs, more than a pair table holds"));
}

TEST(EsigSeparability, ReduceParametersChecksItsInput) {
  Esig_SignatureArray *set = MakeSet({{1, {1, 2, 3}, {4, 1, 0, 1, 5, 2, 0, 2, 6}}});
  Esig_Signature *s = SignatureOf(set, 0);
  // The caller makes the three outputs, sized for the number of bands asked for: 2 x 2 for the
  // covariance and its inverse, 2 x 1 for the mean.
  Egda_BaseData *cov = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *inv = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *mean = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  // The first list is out of order on purpose, to show that the result follows the list. Position
  // 3 in the second is one past the last band, and the message names it as band 4.
  const int32_t bands[] = {2, 0}, outside[] = {0, 3};
  ErrorSlot err;
  ASSERT_EQ(esig_SignatureReduceParameters(s, 2, bands, cov, inv, mean, &err), 0);
  // Band position 2 comes first, so the mean starts with 3 and the covariance becomes 6, 0, 0, 4.
  // Being diagonal, it has an inverse that starts with 1/6.
  EXPECT_EQ(taviron::lower::At<double>(*mean, 0, 0), 3);
  EXPECT_EQ(taviron::lower::At<double>(*cov, 0, 1), 0);
  EXPECT_EQ(taviron::lower::At<double>(*cov, 0, 0), 6);
  EXPECT_NEAR(taviron::lower::At<double>(*inv, 0, 0), 1.0 / 6, 1e-12);
  EXPECT_EQ(esig_SignatureReduceParameters(s, 2, outside, cov, inv, mean, &err), -1);
  EXPECT_TRUE(Reported(err, "esig_SignatureReduceParameters", 2, "Band 4 is not a band of the signature"));
  esta_AllStatsStackDelete(s->stats, nullptr);
  s->stats = nullptr;
  EXPECT_EQ(esig_SignatureReduceParameters(s, 2, bands, cov, inv, mean, &err), -1);
  EXPECT_TRUE(Reported(err, "esig_SignatureReduceParameters", 1, "Signature has no statistics"));
  for (Egda_BaseData *m : {cov, inv, mean}) egda_BaseDataDelete(m, nullptr);
  esig_SignatureArrayDelete(set, nullptr);
}

TEST(EsigSeparability, MakingRecordsReportsExhaustedMemory) {
  // Shared by both lambdas through the capture: the first stores the record, the second frees it.
  Esig_SeparabilityTemp *temp = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (temp = esig_SeparabilityTempCreate(3, e)); },
                          [&] { esig_SeparabilityTempFree(temp); });
  Esig_SeparabilityPairArray *pairs = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (pairs = esig_SeparabilityPairArrayCreate(6, e)); },
      [&] { esig_SeparabilityPairArrayFree(pairs); });
  Separability sep(MakeSet({{1, {0, 0, 0}, {}}, {2, {3, 3, 1}, {}}, {3, {1, 2, 3}, {}}}), 1);
  const int32_t bands[] = {0, 1, 2};
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (pairs = esig_SeparabilityCalculatePair(nullptr, sep.set, nullptr, 3, bands, 2,
                                                       ESIG_SEPARABILITY_EUCLIDEAN, 1, 0, 1, 1, nullptr, e));
      },
      [&] { esig_SeparabilityPairArrayFree(pairs); });
}

std::string Spaces(std::size_t n) { return std::string(n, ' '); }

// The tables that follow a listing's header, each as its lines.
std::vector<std::string> Tables(const std::string &listing) {
  // Cuts the text at each run of three newlines and keeps the first newline with the table, so
  // that Lines sees its last line as complete. A fourth newline stays at the start of the next
  // table as its blank first line. Text after the last run is dropped.
  std::vector<std::string> tables;
  std::size_t from = 0;
  for (std::size_t at; (at = listing.find("\n\n\n", from)) != std::string::npos; from = at + 3)
    tables.push_back(listing.substr(from, at + 1 - from));
  return tables;
}

std::vector<std::string> Lines(const std::string &text) {
  // A line counts once its newline is found: "a\n\nb" gives "a" and an empty line, and the
  // unfinished "b" is left out.
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  return lines;
}

// Three signatures over three bands whose Euclidean distances are whole numbers per band pair.
Esig_SignatureArray *ThreeClasses() {
  // Per band, signatures 1 and 2 differ by 3, 0, 10, signatures 1 and 3 by 0, 4, 20, and
  // signatures 2 and 3 by 3, 4, 10. The numbers in the listing tests follow from these. The caller
  // takes over the set.
  Esig_SignatureArray *set = MakeSet({{1, {0, 0, 0}, {}}, {2, {3, 0, 10}, {}}, {3, {0, 4, 20}, {}}});
  const char *names[] = {"water", "forest", "urban"};
  for (int32_t s = 0; s < 3; ++s) esig_SignatureSetName(SignatureOf(set, s), names[s]);
  return set;
}

TEST(EsigSeparabilityListing, HeaderTablesInOrderAndTheBestCombinations) {
  // Holds the set so that it is deleted when an assertion leaves the test early. Its work record
  // isn't used here, which is why k needn't match the two bands per combination.
  Separability owner(ThreeClasses(), 1);
  Esig_SignatureArray *set = owner.set;
  const int32_t bands[] = {0, 1, 2};
  CapturedOutput out;
  ErrorSlot err;
  ASSERT_EQ(esig_SeparabilityCalculate(stdout, "classes.sig", set, nullptr, 3, bands, 2,
                                       ESIG_SEPARABILITY_EUCLIDEAN, 1000, 1, 0, &err),
            0)
      << Chain(err);
  // Names are padded to 56 columns, so "water" is followed by 51 spaces and "forest" by 50.
  const std::string header = "Signature Separability Listing\n\n    File: classes.sig\n\n"
                             "    Distance measure: Euclidean Distance\n\n    Using bands: 1 2 3 \n\n"
                             "    Taken 2 at a time\n\n       Class\n\n"
                             "   1   water" +
                             Spaces(51) + "\n   2   forest" + Spaces(50) + "\n   3   urban" + Spaces(51) +
                             "\n\n\n";
  ASSERT_EQ(out.Out().substr(0, header.size()), header);
  const std::vector<std::string> tables = Tables(out.Out().substr(header.size()));
  // Three bands taken two at a time give three tables, followed by the best by minimum and the
  // best by average.
  ASSERT_EQ(tables.size(), 5u) << out.Out();
  // Bands (1, 2): 3, 4, 5; (1, 3): sqrt 109, 20, sqrt 109 (best minimum); (2, 3): 10, sqrt 416,
  // sqrt 116 (best average).
  const char *columns[] = {"  1  2", "  1  3", "  2  3", "  1  3", "  2  3"};
  // Values are rounded to the nearest whole number: average, minimum, then the three distances.
  // For bands 2 and 3 the distances are 10, 20.4 and 10.8, with an average of 13.72. Bands 1 and 3
  // average 13.63 but have a minimum of 10.44, so the two "best" tables differ although the
  // rounded averages and minima look the same.
  const char *numbers[] = {"       4      3       3      4      5", "      14     10      10     20     10",
                           "      14     10      10     20     11", "      14     10      10     20     10",
                           "      14     10      10     20     11"};
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const std::vector<std::string> lines = Lines(tables[t]);
    // A blank line, the title, a blank line, the column heading, the pair names and the distances.
    ASSERT_EQ(lines.size(), 6u) << tables[t];
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1],
              t < 3 ? Spaces(30) + "Separability Listing"
                    : Spaces(27) + (t == 3 ? "Best Minimum Separability" : "Best Average Separability"));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "   Bands         AVE    MIN    Class Pairs:");
    EXPECT_EQ(lines[4], Spaces(28) + "   1: 2   1: 3   2: 3");
    EXPECT_EQ(lines[5], columns[t] + Spaces(6) + numbers[t]);
  }
}

// Ten signatures give 45 pairs: both the pair list and the distances wrap after every seventh,
// the distance lines carrying the next three band columns.
TEST(EsigSeparabilityListing, TablesWrapSevenPairsALine) {
  std::vector<ClassSpec> classes;
  for (int32_t s = 0; s < 10; ++s) classes.push_back({s + 1, std::vector<double>(8, 100.0 * s), {}});
  Separability sep(MakeSet(classes), 8);
  const std::vector<int32_t> bands = {0, 1, 2, 3, 4, 5, 6, 7};
  const Esig_SeparabilityPairArray *p = sep.Calculate(bands, ESIG_SEPARABILITY_EUCLIDEAN);
  ASSERT_EQ(p->computed, 45);
  CapturedOutput out;
  // For the title number 99 no title line is written: the heading comes right after one blank
  // line.
  esig_SeparabilityPairArrayWriteData(stdout, p, 8, bands.data(), 99);
  const std::vector<std::string> lines = Lines(out.Out());
  // A blank line, the heading, seven lines of pairs, seven of distances and two blank lines at the
  // end. 45 pairs fill six lines of seven and leave three for the last.
  ASSERT_EQ(lines.size(), 1u + 1 + 7 + 7 + 2) << out.Out();
  EXPECT_EQ(lines[0], "");
  for (int32_t l = 0; l < 7; ++l) {
    const std::string &pairs = lines[2 + l];
    EXPECT_EQ(pairs.substr(0, 28), Spaces(28));
    // 28 columns come before the pairs, and each pair takes 7, so a full line has 77 characters
    // and the last one 49.
    EXPECT_EQ(pairs.size(), 28u + 7 * (l < 6 ? 7 : 3));
    const std::string &distances = lines[9 + l];
    EXPECT_EQ(distances.size(), 28u + 7 * (l < 6 ? 7 : 3)) << distances;
  }
  EXPECT_EQ(lines[2].substr(28, 14), "   1: 2   1: 3");
  EXPECT_EQ(lines[8].substr(28), "   8: 9   8:10   9:10");
  // The first distance line has room for four bands because they take up its first 12 columns; the
  // next line carries three and the third the one left of eight.
  EXPECT_EQ(lines[9].substr(0, 12), "  1  2  3  4");
  EXPECT_EQ(lines[10].substr(0, 28), "  5  6  7" + Spaces(19));
  EXPECT_EQ(lines[11].substr(0, 28), "  8" + Spaces(25));
  EXPECT_EQ(lines[16] + lines[17], "");
}

// Band positions the distance lines did not reach are listed after the table, four a line.
TEST(EsigSeparabilityListing, RemainingBandsFollowTheTable) {
  Separability sep(MakeSet({{1, std::vector<double>(6, 0), {}}, {2, std::vector<double>(6, 1), {}}}), 6);
  // Listed backwards to show that the bands are printed in the order given and not sorted.
  const std::vector<int32_t> bands = {5, 4, 3, 2, 1, 0};
  const Esig_SeparabilityPairArray *p = sep.Calculate(bands, ESIG_SEPARABILITY_EUCLIDEAN);
  CapturedOutput out;
  esig_SeparabilityPairArrayWriteData(stdout, p, 6, bands.data(), ESIG_SEPARABILITY_TITLE_BEST_AVERAGE);
  // A single pair fills one distance line, which carries four of the six bands; the other two
  // follow on their own line. The distance is sqrt(6), about 2.45, listed as 2.
  EXPECT_EQ(out.Out().substr(out.Out().rfind("Pairs:\n")),
            "Pairs:\n" + Spaces(28) + "   1: 2\n  6  5  4  3       2      2       2\n  2  1\n\n");
}

// Distances beyond the listing's whole numbers (means far apart in a band of f64 data, an infinite
// distance) are listed at the end of that range, as are the average and minimum they make; a
// distance is never listed as a negative number.
TEST(EsigSeparabilityListing, DistancesBeyondTheWholeNumbersAreListedAtTheirEnd) {
  const long top = std::numeric_limits<long>::max();
  const struct {
    const char *what;
    double apart;
    long listed;
  } cases[] = {{"1e30 apart", 1e30, top}, {"the largest doubles apart", 1.7e308, top}, {"3 apart", 3, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Placing the means on both sides of 0 keeps each of them well inside the range of a double.
    // For 1.7e308 their difference is still finite, while its square is not.
    Separability sep(MakeSet({{1, {-c.apart / 2}, {}}, {2, {c.apart / 2}, {}}}), 1);
    const std::vector<int32_t> bands = {0};
    const Esig_SeparabilityPairArray *p = sep.Calculate(bands, ESIG_SEPARABILITY_EUCLIDEAN);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->computed, 1);
    CapturedOutput out;
    esig_SeparabilityPairArrayWriteData(stdout, p, 1, bands.data(), ESIG_SEPARABILITY_TITLE_LISTING);
    const std::vector<std::string> lines = Lines(out.Out());
    ASSERT_GE(lines.size(), 6u) << out.Out();
    // The band column and three blank ones, then average, minimum and the pair's distance.
    char numbers[80];
    // The widths are minimums. With a 64-bit long, the largest value has 19 digits, so average and
    // minimum run together without a space, and the three numbers with the one blank take 58
    // characters, within the buffer.
    std::snprintf(numbers, sizeof numbers, "%8ld%7ld %7ld", c.listed, c.listed, c.listed);
    EXPECT_EQ(lines[5], "  1" + Spaces(9) + numbers);
  }
}

// A listing that cannot be written (a full disk) is a failure, code 4; into a file that takes it,
// the same call succeeds.
TEST(EsigSeparabilityListing, AListingThatCannotBeWrittenIsReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  Separability owner(ThreeClasses(), 1);
  const int32_t bands[] = {0, 1, 2};
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full disk" : "ordinary file");
    const TempDir dir("esig_separability");
    const std::string path = full ? std::string("/dev/full") : std::string(dir / "listing.txt");
    FILE *out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ErrorSlot err;
    // The result is taken before fclose. Output may sit in the stream's buffer until it is
    // flushed, so the call itself has to notice the failure.
    const int32_t result = esig_SeparabilityCalculate(out, nullptr, owner.set, nullptr, 3, bands, 2,
                                                      ESIG_SEPARABILITY_EUCLIDEAN, 1, 1, 0, &err);
    // Must come before ReadText below, since closing hands the buffered text to the file.
    std::fclose(out);
    if (full) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(Reported(err, "esig_SeparabilityCalculate", 4, "Cannot write the separability listing"))
          << Chain(err);
    } else {
      EXPECT_EQ(result, 0) << Chain(err);
      EXPECT_FALSE(err);
      // Searching backwards from position 0 can match at the start alone, so this tests for a
      // prefix.
      EXPECT_EQ(ReadText(path).rfind("Signature Separability Listing", 0), 0u);
    }
  }
}

TEST(EsigSeparabilityListing, RefusedInputsWriteNothing) {
  Separability owner(ThreeClasses(), 1);
  Esig_SignatureArray *set = owner.set;
  const int32_t bands[] = {0, 1, 2}, outside[] = {0, 3};
  // One row per reason to refuse: no bands per combination, more per combination than listed, a
  // band position past the last, and a measure that needs covariances these signatures lack.
  struct Case {
    int32_t count;
    const int32_t *list;
    int32_t k, measure, code;
    const char *message;
  };
  const Case cases[] = {
      {3, bands, 0, ESIG_SEPARABILITY_EUCLIDEAN, 1, "Invalid bands specification"},
      {1, bands, 2, ESIG_SEPARABILITY_EUCLIDEAN, 1, "Invalid bands specification"},
      {2, outside, 1, ESIG_SEPARABILITY_EUCLIDEAN, 1, "Invalid bands specification"},
      // No signature has an inverse covariance.
      {3, bands, 2, ESIG_SEPARABILITY_DIVERGENCE, 2, "Too few signatures with proper parameters specified"}};
  for (const Case &c : cases) {
    CapturedOutput out;
    ErrorSlot err;
    EXPECT_EQ(esig_SeparabilityCalculate(stdout, nullptr, set, nullptr, c.count, c.list, c.k, c.measure, 1, 0,
                                         0, &err),
              -1);
    EXPECT_TRUE(Reported(err, "esig_SeparabilityCalculate", c.code, c.message));
    EXPECT_EQ(out.Out(), "");
    Esel_Selection *work = esel_SelectionCreate(3);
    // The same input goes to the function that returns the best table; it must refuse for the same
    // reason under its own name, with null as the result.
    EXPECT_EQ(esig_SeparabilityCalculatePair(nullptr, set, nullptr, c.count, c.list, c.k, c.measure, 1, 0, 0,
                                             1, work, &err),
              nullptr);
    EXPECT_TRUE(Reported(err, "esig_SeparabilityCalculatePair", c.code, c.message));
    esel_SelectionDestroy(work);
  }
}

// A combination none of whose pairs can be measured (a band listed twice: the covariance over it is
// singular) is never the best while another is measured: its weighted minimum, which keeps the
// starting value 999999999.9, does not rank it first.
TEST(EsigSeparabilityListing, CombinationsWithoutMeasuredPairsAreNotTheBest) {
  Separability owner(MakeSet({{1, {0, 0}, {1, 0, 0, 1}}, {2, {3, 4}, {2, 0.5, 0.5, 1}}}), 2);
  struct Case {
    std::vector<int32_t> bands;
  };
  // Taken two at a time, the first list begins with the doubled band (1, 1), while the other two
  // end with theirs, so the unmeasurable combination is met both before and after good ones.
  for (const Case &c : {Case{{1, 1, 0}}, Case{{0, 1, 1}}, Case{{1, 0, 0}}}) {
    for (int32_t measure : {ESIG_SEPARABILITY_DIVERGENCE, ESIG_SEPARABILITY_TRANSFORMED_DIVERGENCE,
                            ESIG_SEPARABILITY_JEFFRIES_MATUSITA}) {
      for (int32_t bestBy : {0, 1}) {
        SCOPED_TRACE(testing::Message() << c.bands[0] << c.bands[1] << c.bands[2] << " measure " << measure
                                        << " by " << bestBy);
        ErrorSlot err;
        Esig_SeparabilityPairArray *best = esig_SeparabilityCalculatePair(
            nullptr, owner.set, nullptr, 3, c.bands.data(), 2, measure, 1000, 0, 0, bestBy, nullptr, &err);
        ASSERT_NE(best, nullptr) << Chain(err);
        ASSERT_NE(best->combination, nullptr);
        // Different bands show that the doubled combination did not win.
        EXPECT_NE(best->combination->bands[0], best->combination->bands[1]);
        EXPECT_EQ(best->computed, 1);
        EXPECT_GT(best->minimum, 0);
        EXPECT_LT(best->weightedMinimum, 999999999.9);
        esig_SeparabilityPairArrayFree(best);
      }
    }
  }
}

// The best pair by minimum or by average, with its bands and the signatures taking part; weights
// are listed with the classes; ties keep the earlier combination.
TEST(EsigSeparabilityListing, BestPairWeightsAndTies) {
  const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // On band 1 the means are 0, 2, 4, 9, with a smallest distance of 2 and an average of 29 / 6.
  // Band 2 has 0 and 27 / 6, band 3 has 0 and 33 / 6. The minimum thus favours band 1 and the
  // average band 3.
  Separability owner(MakeSet({{1, {0, 0, 0}, identity, 1},
                              {2, {2, 2, 6}, identity, 3},
                              {3, {4, 2, 0}, identity, 4},
                              {4, {9, 9, 9}, {}, 1}}),
                     1);
  Esig_SignatureArray *set = owner.set;
  SignatureOf(set, 0)->name = nullptr;
  esig_SignatureSetName(SignatureOf(set, 1), "b");
  const int32_t bands[] = {0, 1, 2};
  Esel_Selection *work = esel_SelectionCreate(4);
  ErrorSlot err;
  // Euclidean distance over one band, all four signatures (the fourth has no covariance): band 1
  // has the largest minimum (2), band 3 the largest average.
  struct Case {
    int32_t measure, bestBy, band, count, taking;
  };
  // The two Euclidean rows take all four signatures and six pairs. Divergence has to leave out the
  // fourth, which has no covariance, and so has three of each. It stays last because the check
  // after the loop looks at the selection it leaves.
  for (const Case &c :
       {Case{ESIG_SEPARABILITY_EUCLIDEAN, 1, 0, 6, 4}, Case{ESIG_SEPARABILITY_EUCLIDEAN, 0, 2, 6, 4},
        Case{ESIG_SEPARABILITY_DIVERGENCE, 0, 2, 3, 3}}) {
    // Set before each call, so that the divergence call has to clear it and can't pass on a bit
    // that was never set.
    esel_SelectionSet(work, 3);
    Esig_SeparabilityPairArray *best = esig_SeparabilityCalculatePair(
        nullptr, set, nullptr, 3, bands, 1, c.measure, 1, 0, 0, c.bestBy, work, &err);
    ASSERT_NE(best, nullptr) << Chain(err);
    ASSERT_NE(best->combination, nullptr);
    EXPECT_EQ(best->combination->count, 1);
    EXPECT_EQ(best->combination->bands[0], c.band);
    EXPECT_EQ(best->count, c.count);
    EXPECT_EQ(esel_SelectionCount(work), c.taking);
    esig_SeparabilityPairArrayFree(best);
  }
  EXPECT_FALSE(esel_SelectionIsSet(work, 3));

  // Bands 1 and 2 separate equally well: the first is the best by both scores.
  Separability tie(MakeSet({{1, {0, 0, 0}, {}}, {2, {3, 3, 1}, {}}}), 1);
  for (int32_t bestBy : {0, 1}) {
    Esig_SeparabilityPairArray *best = esig_SeparabilityCalculatePair(
        nullptr, tie.set, nullptr, 3, bands, 1, ESIG_SEPARABILITY_EUCLIDEAN, 1, 0, 0, bestBy, nullptr, &err);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->combination->bands[0], 0);
    esig_SeparabilityPairArrayFree(best);
  }

  CapturedOutput out;
  ASSERT_EQ(esig_SeparabilityCalculate(stdout, nullptr, set, nullptr, 3, bands, 1,
                                       ESIG_SEPARABILITY_DIVERGENCE, 1, 0, 1, &err),
            0);
  EXPECT_NE(out.Out().find("    File: No File\n\n    Distance measure: Divergence\n"), std::string::npos);
  // The weights cover the three signatures that divergence can use: 1, 3 and 4 out of 8. Were the
  // fourth counted, the first would be 1 / 9 = 0.1111. The signature without a name has blanks in
  // its place.
  EXPECT_NE(out.Out().find("       Class" + Spaces(45) + "Normalized Probability\n\n   1   " + Spaces(56) +
                           "0.1250\n   2   b" + Spaces(55) + "0.3750\n   3   " + Spaces(56) + "0.5000\n\n\n"),
            std::string::npos)
      << out.Out();
  esel_SelectionDestroy(work);
}

} // namespace
