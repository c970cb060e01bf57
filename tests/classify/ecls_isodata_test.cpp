#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ecls.h"
#include "ecls_testing.h"
#include "empu.h"
#include "taviron_testing.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

constexpr int32_t kClusters = 3, kBands = 2;

// Three clusters at (0, 0), (10, 10) and (20, 20) over a worker area published in a home of
// the test's own, and the rule's data record over them.
class IsodataRule : public ::testing::Test {
protected:
  void SetUp() override {
    means = ecls_InitSumsForIsodata(kClusters, kBands, nullptr);
    for (int32_t c = 0; c < kClusters; ++c) means[c][0] = means[c][1] = 10.0 * c;
    nearest = ecls_FindNearestDistances(nullptr, means, kClusters, kBands, nullptr);
    values = ecls_InitValuesForIsodata(kClusters, nullptr);
    memory = empu_SharedMemoryCreate(
        "isodata", static_cast<int32_t>(sizeof(double)) * (kClusters * (kBands + 1) + kBands + 1), nullptr);
    ASSERT_NE(memory, nullptr);
    std::memset(memory->address, 0, sizeof(double) * (kClusters * (kBands + 1) + kBands + 1));
    worker = ecls_IsodataSMCreate(kClusters, 0, nullptr);
    ASSERT_NE(worker, nullptr);
    ecls_MapSharedMemory(memory, worker, 0, kClusters, kBands, nullptr);
    record = {&n, &b, nullptr, &iteration, means, nullptr, nearest, nullptr, values, memory, worker, nullptr, nullptr,
              &zeros};
    function = {nullptr, &record};
  }
  void TearDown() override {
    ecls_IsodataSMDelete(worker, 0, nullptr);
    empu_SharedMemoryClose(memory, nullptr);
    ecls_MeansForIsodataDelete(means, kClusters);
    emsc_HeapFree(nearest);
    ecls_ClassValuesDelete(values);
  }
  void Run(PixelBlock &block) {
    ErrorSlot err;
    ecls_Isodata_F64(block.output, &block.input, &function, &err);
    EXPECT_FALSE(err);
  }
  std::vector<double> ClassDeltas() const { return {worker->classDeltas, worker->classDeltas + kClusters}; }
  std::vector<double> SumDeltas(int32_t c) const { return {worker->sumDeltas[c], worker->sumDeltas[c] + kBands}; }

  TempDir home_{"isodata_home"};
  ScopedEnv env_{"HOME", home_.str().c_str()};
  int32_t n = kClusters, b = kBands, iteration = 0, zeros = 0;
  double **means = nullptr, *nearest = nullptr;
  Ecls_ClassValues *values = nullptr;
  Empu_SharedMemory *memory = nullptr;
  Ecls_IsodataSM *worker = nullptr;
  Ecls_IsodataData record{};
  Ecls_FunctionData function{};
};

TEST_F(IsodataRule, WorkerRecordLiesInItsRegion) {
  const auto *area = static_cast<double *>(memory->address);
  EXPECT_EQ(static_cast<void *>(worker->changes), static_cast<const void *>(area));
  EXPECT_EQ(worker->classDeltas, area + 1);
  for (int32_t c = 0; c < kClusters; ++c) EXPECT_EQ(worker->sumDeltas[c], area + 1 + kClusters + c * kBands);
  EXPECT_EQ(worker->pixel, area + 1 + kClusters + kClusters * kBands);
  *worker->changes = 4;
  worker->classDeltas[1] = 2;
  worker->sumDeltas[2][1] = -1.5;
  CapturedOutput out;
  ecls_PrintSharedMemory(worker, 2, 2);
  EXPECT_EQ(out.Out(), "changecount = 4\n"
                       "  classdelta[0] = 0.000000\n    sumdelta[0][0] = 0.000000\n    sumdelta[0][1] = 0.000000\n"
                       "  classdelta[1] = 2.000000\n    sumdelta[1][0] = 0.000000\n    sumdelta[1][1] = 0.000000\n\n\n");
}

TEST_F(IsodataRule, FirstIterationBooksEveryClusteredPixel) {
  // Nearest means; a tie between (0, 0) and (10, 10) keeps the earlier; zeros and the masked
  // pixel stay unclustered.
  PixelBlock block({{1, 2}, {9, 12}, {19, 25}, {5, 5}, {0, 0}, {30, 30}}, 1, 1);
  block.MaskOut({5});
  Run(block);
  const double expected[] = {1, 2, 3, 1, 0, 0};
  for (int32_t p = 0; p < 6; ++p) EXPECT_EQ(block.Class(p), expected[p]) << p;
  EXPECT_EQ(*worker->changes, 4);
  EXPECT_EQ(ClassDeltas(), (std::vector<double>{2, 1, 1}));
  EXPECT_EQ(SumDeltas(0), (std::vector<double>{6, 7}));
  EXPECT_EQ(SumDeltas(2), (std::vector<double>{19, 25}));

  // With classifyZeros the all-zero pixel joins the nearest cluster.
  zeros = 1;
  *worker->changes = 0;
  PixelBlock zero({{0, 0}});
  Run(zero);
  EXPECT_EQ(zero.Class(0), 1);
  EXPECT_EQ(*worker->changes, 1);
}

TEST_F(IsodataRule, LaterIterationsBookOnlyTheMoves) {
  iteration = 1;
  PixelBlock block({{1, 1}, {11, 11}, {12, 12}, {19, 19}, {20, 20}}, 1, 1);
  // Previous values: kept, moved from 1 to 2, never clustered (0), and two beyond the class-value
  // table (a wider image type read back).
  const double previous[] = {1, 1, 0, 7, 300};
  for (int32_t p = 0; p < 5; ++p) lower::At<double>(*block.output->stacks[0]->layers[0], 0, p) = previous[p];
  Run(block);
  const double expected[] = {1, 2, 2, 3, 3};
  for (int32_t p = 0; p < 5; ++p) EXPECT_EQ(block.Class(p), expected[p]) << p;
  // The move of pixel 1 from cluster 1 to 2, and the two pixels whose old value names no cluster
  // added to cluster 3; pixel 2 (old 0) is not booked.
  EXPECT_EQ(*worker->changes, 3);
  EXPECT_EQ(ClassDeltas(), (std::vector<double>{-1, 1, 2}));
  EXPECT_EQ(SumDeltas(0), (std::vector<double>{-11, -11}));
  EXPECT_EQ(SumDeltas(1), (std::vector<double>{11, 11}));
  EXPECT_EQ(SumDeltas(2), (std::vector<double>{39, 39}));
}

TEST_F(IsodataRule, DroppedClustersAreSkipped) {
  emsc_HeapFree(means[1]);
  means[1] = nullptr;
  PixelBlock block({{9, 9}, {11, 11}});
  Run(block);
  EXPECT_EQ(block.Class(0), 1);
  EXPECT_EQ(block.Class(1), 3);
  // With every mean gone nothing is clustered or booked.
  for (int32_t c : {0, 2}) {
    emsc_HeapFree(means[c]);
    means[c] = nullptr;
  }
  *worker->changes = 0;
  PixelBlock none({{5, 5}});
  Run(none);
  EXPECT_EQ(none.Class(0), 0);
  EXPECT_EQ(*worker->changes, 0);
}

// One band count and block shape of the test below.
void TiledAssignmentAgreesWithPixelByPixel(int32_t kB, int32_t kRows = 6, int32_t kColumns = 29) {
  constexpr int32_t kN = 7;
  TempDir home("isodata_tiles_home");
  ScopedEnv env("HOME", home.str().c_str());
  const int32_t area = static_cast<int32_t>(sizeof(double)) * (kN * (kB + 1) + kB + 1);
  Empu_SharedMemory *memory = empu_SharedMemoryCreate("isodata_tiles", area, nullptr);
  ASSERT_NE(memory, nullptr);
  Ecls_IsodataSM *worker = ecls_IsodataSMCreate(kN, 0, nullptr);
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<double>> centres(kN, std::vector<double>(kB));
  for (auto &m : centres)
    for (double &v : m) v = normal(random) * 6;
  centres[4] = centres[1];
  std::vector<std::vector<double>> pixels;
  std::vector<int32_t> masked;
  std::vector<double> previous;
  for (int32_t p = 0; p < kRows * kColumns; ++p) {
    std::vector<double> x = centres[p % kN];
    for (double &v : x) v += normal(random) * 3;
    const double draw = uniform(random);
    if (draw < 0.05) x.assign(kB, 0.0);
    else if (draw < 0.08) x[p % kB] = NAN;
    else if (draw < 0.12) masked.push_back(p);
    else if (draw < 0.15) x = centres[1];
    pixels.push_back(x);
    previous.push_back(static_cast<double>(static_cast<int32_t>(uniform(random) * (kN + 3))));
  }
  for (const bool stop : {false, true})
    for (const int32_t iteration : {0, 3})
      for (const int32_t zeros : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "stop " << stop << " iteration " << iteration << " zeros " << zeros);
        double **means = ecls_InitSumsForIsodata(kN, kB, nullptr);
        for (int32_t c = 0; c < kN; ++c) std::copy(centres[c].begin(), centres[c].end(), means[c]);
        emsc_HeapFree(means[5]);
        means[5] = nullptr;
        double *nearest = stop ? ecls_FindNearestDistances(nullptr, means, kN, kB, nullptr) : nullptr;
        Ecls_ClassValues *values = ecls_InitValuesForIsodata(kN, nullptr);
        std::memset(memory->address, 0, static_cast<std::size_t>(area));
        ecls_MapSharedMemory(memory, worker, 0, kN, kB, nullptr);
        int32_t n = kN, b = kB, it = iteration, z = zeros;
        Ecls_IsodataData record{&n, &b, nullptr, &it, means, nullptr, nearest, nullptr, values, memory, worker,
                                nullptr, nullptr, &z};
        Ecls_FunctionData function{nullptr, &record};
        PixelBlock block(pixels, 1, kRows);
        block.MaskOut({});
        for (int32_t p : masked) lower::At<uint8_t>(*block.mask, p / kColumns, p % kColumns) = 0;
        for (int32_t p = 0; p < kRows * kColumns; ++p)
          lower::At<double>(*block.output->stacks[0]->layers[0], p / kColumns, p % kColumns) = previous[p];
        ecls_Isodata_F64(block.output, &block.input, &function, nullptr);
        // The reference, booking into its own deltas in pixel order.
        int32_t changes = 0;
        std::vector<double> counts(kN, 0.0), sums(kN * kB, 0.0);
        const auto book = [&](int32_t c, const std::vector<double> &x, double sign) {
          counts[c] += sign;
          for (int32_t k = 0; k < kB; ++k) sums[c * kB + k] += sign * x[k];
        };
        for (int32_t p = 0; p < kRows * kColumns; ++p) {
          double expected = 0.0;
          const std::vector<double> &x = pixels[p];
          const bool zero = std::all_of(x.begin(), x.end(), [](double v) { return v == 0.0; });
          if (std::find(masked.begin(), masked.end(), p) == masked.end() && !(zero && !zeros)) {
            double best = DBL_MAX;
            int32_t chosen = -1;
            for (int32_t c = 0; c < kN; ++c) {
              if (!means[c]) continue;
              double d = 0.0;
              for (int32_t k = 0; k < kB; ++k) d += (x[k] - means[c][k]) * (x[k] - means[c][k]);
              if (!(d < best)) continue;
              chosen = c;
              if (nearest && d <= nearest[c]) break;
              best = d;
            }
            if (chosen >= 0) {
              expected = chosen + 1;
              const double old = previous[p];
              if (iteration == 0) {
                ++changes;
                book(chosen, x, 1.0);
              } else if (old != 0.0 && old != expected) {
                ++changes;
                book(chosen, x, 1.0);
                if (old >= 1.0 && old <= kN) book(static_cast<int32_t>(old) - 1, x, -1.0);
              }
            }
          }
          ASSERT_EQ(block.Class(p), expected) << "pixel " << p;
        }
        EXPECT_EQ(*worker->changes, changes);
        for (int32_t c = 0; c < kN; ++c) {
          EXPECT_EQ(worker->classDeltas[c], counts[c]) << c;
          for (int32_t k = 0; k < kB; ++k) EXPECT_EQ(worker->sumDeltas[c][k], sums[c * kB + k]) << c;
        }
        ecls_MeansForIsodataDelete(means, kN);
        emsc_HeapFree(nearest);
        ecls_ClassValuesDelete(values);
      }
  ecls_IsodataSMDelete(worker, 0, nullptr);
  empu_SharedMemoryClose(memory, nullptr);
}

// Tiles of pixels against a pixel-by-pixel reference: random pixels round seven clusters (one
// the copy of another, so that they tie, and one dropped), with masked, zero and NaN pixels, in
// the first and a later iteration, with and without the nearest-mean stop and zero pixels, for
// the band counts with loops of their own and others; and blocks of fewer pixels than clusters
// (searched without the per-mean proofs).
TEST(IsodataTiles, TiledAssignmentAgreesWithPixelByPixel) {
  for (const int32_t kB : {1, 2, 3, 4, 5, 6, 9}) {
    SCOPED_TRACE(::testing::Message() << kB << " bands");
    TiledAssignmentAgreesWithPixelByPixel(kB);
    if (HasFatalFailure()) return;
  }
  for (const int32_t kB : {1, 3, 4}) {
    SCOPED_TRACE(::testing::Message() << kB << " bands, 1 x 5 block");
    TiledAssignmentAgreesWithPixelByPixel(kB, 1, 5);
    if (HasFatalFailure()) return;
  }
}

// The cluster the search of one pixel chooses: the first strictly nearer mean, stopping at a mean
// within its nearest-neighbour distance (-1: none).
int32_t SearchedCluster(const std::vector<double> &x, double *const *means, const double *nearest, int32_t n) {
  double best = DBL_MAX;
  int32_t chosen = -1;
  for (int32_t c = 0; c < n; ++c) {
    if (!means[c]) continue;
    double d = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) d += (x[k] - means[c][k]) * (x[k] - means[c][k]);
    if (!(d < best)) continue;
    chosen = c;
    if (nearest && d <= nearest[c]) break;
    best = d;
  }
  return chosen;
}

// Pixels in fields of one cluster, so that a tile's neighbours usually share its cluster, against
// the pixel-by-pixel search: pixels near their mean, on and about the midpoints between two means
// (where the nearest differ by rounding), on a mean, NaN and out of range; means far apart, close,
// coincident and dropped, at ordinary, tiny and huge scales; with the usual nearest-mean
// distances, none, and arbitrary ones (scaled, zero, negative, NaN, infinite). Then a later
// iteration over the clusters written, most of them kept, without a mask.
TEST(IsodataTiles, NeighbourGuessesAgreeWithTheSearch) {
  constexpr int32_t kN = 9, kRows = 9, kColumns = 45;
  TempDir home("isodata_guess_home");
  ScopedEnv env("HOME", home.str().c_str());
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  enum Stops { kUsual, kNone, kArbitrary };
  for (const int32_t kB : {1, 2, 3, 4, 6, 7})
    for (const double scale : {1.0, 1e-120, 1e90})
      for (const Stops stops : {kUsual, kNone, kArbitrary}) {
        SCOPED_TRACE(::testing::Message() << kB << " bands, scale " << scale << ", stops " << stops);
        const int32_t area = static_cast<int32_t>(sizeof(double)) * (kN * (kB + 1) + kB + 1);
        Empu_SharedMemory *memory = empu_SharedMemoryCreate("isodata_guess", area, nullptr);
        ASSERT_NE(memory, nullptr);
        std::memset(memory->address, 0, static_cast<std::size_t>(area));
        Ecls_IsodataSM *worker = ecls_IsodataSMCreate(kN, 0, nullptr);
        ecls_MapSharedMemory(memory, worker, 0, kN, kB, nullptr);
        double **means = ecls_InitSumsForIsodata(kN, kB, nullptr);
        for (int32_t c = 0; c < kN; ++c)
          for (int32_t k = 0; k < kB; ++k) means[c][k] = normal(random) * 20 * scale;
        for (int32_t k = 0; k < kB; ++k) {
          means[3][k] = means[2][k];                    // coincident
          means[6][k] = means[5][k] + 0.5 * scale;      // close
        }
        emsc_HeapFree(means[7]);
        means[7] = nullptr;
        double *nearest = stops == kNone ? nullptr : ecls_FindNearestDistances(nullptr, means, kN, kB, nullptr);
        if (stops == kArbitrary) {
          for (int32_t c = 0; c < kN; ++c) nearest[c] *= 0.2 + 4 * uniform(random);
          nearest[0] = HUGE_VAL;
          nearest[1] = NAN;
          nearest[4] = -1.0;
          nearest[8] = 0.0;
        }
        std::vector<std::vector<double>> pixels;
        std::vector<int32_t> field(static_cast<std::size_t>(kColumns / 5 + 1));
        for (int32_t r = 0; r < kRows; ++r) {
          if (r % 3 == 0)
            for (int32_t &f : field) f = static_cast<int32_t>(uniform(random) * kN);
          for (int32_t col = 0; col < kColumns; ++col) {
            const int32_t own = field[static_cast<std::size_t>(col / 5)] == 7 ? 8 : field[static_cast<std::size_t>(col / 5)];
            int32_t other = (own + 1 + static_cast<int32_t>(uniform(random) * (kN - 1))) % kN;
            if (other == 7) other = own == 0 ? 1 : 0; // the dropped one
            std::vector<double> x(means[own], means[own] + kB);
            const double draw = uniform(random);
            if (draw < 0.6) {
              for (double &v : x) v += normal(random) * 4 * scale;
            } else if (draw < 0.85) {
              // On or about the midpoint towards another mean.
              const double s = draw < 0.7 ? 0.5 : 0.5 + (uniform(random) - 0.5) * 1e-6;
              for (int32_t k = 0; k < kB; ++k) x[k] += s * (means[other][k] - means[own][k]);
            } else if (draw < 0.9) {
              x[static_cast<std::size_t>(col % kB)] = NAN;
            } else if (draw < 0.93) {
              x[0] = 1e200;
            } else if (draw >= 0.97) {
              for (double &v : x) v += normal(random) * 40 * scale;
            } // else on the mean
            pixels.push_back(x);
          }
        }
        Ecls_ClassValues *values = ecls_InitValuesForIsodata(kN, nullptr);
        int32_t n = kN, b = kB, it = 0, z = 1;
        Ecls_IsodataData record{&n, &b, nullptr, &it, means, nullptr, nearest, nullptr, values, memory, worker,
                                nullptr, nullptr, &z};
        Ecls_FunctionData function{nullptr, &record};
        PixelBlock block(pixels, 1, kRows);
        ecls_Isodata_F64(block.output, &block.input, &function, nullptr);
        std::vector<int32_t> searched;
        for (int32_t p = 0; p < kRows * kColumns; ++p) {
          searched.push_back(SearchedCluster(pixels[static_cast<std::size_t>(p)], means, nearest, kN));
          ASSERT_EQ(block.Class(p), searched.back() + 1.0) << "pixel " << p;
        }
        // A later iteration over what the first wrote, a few values changed (to another cluster,
        // to either zero, to NaN): only the moves are booked, in pixel order.
        std::vector<double> previous;
        for (int32_t p = 0; p < kRows * kColumns; ++p) {
          const double draw = uniform(random);
          previous.push_back(draw < 0.1    ? 1.0 + static_cast<int32_t>(uniform(random) * kN)
                             : draw < 0.13 ? 0.0
                             : draw < 0.16 ? -0.0
                             : draw < 0.18 ? NAN
                                           : searched[static_cast<std::size_t>(p)] + 1.0);
          lower::At<double>(*block.output->stacks[0]->layers[0], p / kColumns, p % kColumns) = previous.back();
        }
        std::memset(memory->address, 0, static_cast<std::size_t>(area));
        it = 2;
        ecls_Isodata_F64(block.output, &block.input, &function, nullptr);
        int32_t changes = 0;
        std::vector<double> counts(kN, 0.0), sums(kN * kB, 0.0);
        const auto book = [&](int32_t c, const std::vector<double> &x, double sign) {
          counts[c] += sign;
          for (int32_t k = 0; k < kB; ++k) sums[c * kB + k] += sign * x[k];
        };
        for (int32_t p = 0; p < kRows * kColumns; ++p) {
          const int32_t c = searched[static_cast<std::size_t>(p)];
          const double old = previous[static_cast<std::size_t>(p)];
          const std::vector<double> &x = pixels[static_cast<std::size_t>(p)];
          if (c >= 0 && old != 0.0 && old != c + 1.0) {
            ++changes;
            book(c, x, 1.0);
            if (old >= 1.0 && old <= kN) book(static_cast<int32_t>(old) - 1, x, -1.0);
          }
          ASSERT_EQ(block.Class(p), c + 1.0) << "pixel " << p;
        }
        EXPECT_EQ(*worker->changes, changes);
        for (int32_t c = 0; c < kN; ++c) {
          EXPECT_EQ(worker->classDeltas[c], counts[c]) << c;
          for (int32_t k = 0; k < kB; ++k) EXPECT_EQ(worker->sumDeltas[c][k], sums[c * kB + k]) << c;
        }
        ecls_MeansForIsodataDelete(means, kN);
        emsc_HeapFree(nearest);
        ecls_ClassValuesDelete(values);
        ecls_IsodataSMDelete(worker, 0, nullptr);
        empu_SharedMemoryClose(memory, nullptr);
      }
}

TEST(IsodataWorker, CreateAndDelete) {
  SweepAllocationFailures([](Eerr_ErrorReport **e) {
    Ecls_IsodataSM *made = ecls_IsodataSMCreate(5, 0, e);
    ecls_IsodataSMDelete(made, 0, nullptr);
    return made != nullptr;
  });
  ErrorSlot err;
  EXPECT_EQ(ecls_IsodataSMCreate(-1, 0, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_IsodataSMCreate", 2, "Unable to allocate Isodata shared memory structure"));
  ecls_IsodataSMDelete(nullptr, 0, &err);
  EXPECT_FALSE(err);
}

} // namespace
