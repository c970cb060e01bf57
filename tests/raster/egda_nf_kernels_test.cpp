// The kernels: the operators' worked cases, the wide value ranges, and every kernel against the
// naive reference over random windows, matrices, masks, sets and values.
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "focal_case.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Focal;
using taviron::testing::FocalKernel;
using taviron::testing::KernelNamed;
using taviron::testing::Reported;

// A 1 x 1 output over one window of width x height whose cells hold `values` in row order, the
// centre at cell `centre`. With `fifty` the window is 10 x 5 with a cell count of 50 and a mask
// that lets through only the cells given.
template <class T>
T OneWindow(const char *kernel, std::vector<T> values, int32_t width, int32_t centre = 0, bool fifty = false,
            double fraction = 0) {
  // Builds the smallest case that runs a kernel: one output element, so the result is a single
  // number. The kernel's row in the shared list supplies the element type, which has to match T,
  // because the elements are read and written as T.
  const FocalKernel &k = KernelNamed(kernel);
  const int32_t given = int32_t(values.size());
  // Must come before height and window are worked out: the centre's column and row are taken from
  // the final width, so with fifty the width passed in plays no part.
  if (fifty) width = 10;
  const int32_t height = fifty ? 5 : (given + width - 1) / width;
  // The offsets lead from the centre back to the window's top left cell. With width 3 and centre 4
  // they are -1 and -1; with centre 8 they are -2 and -2.
  const Egda_Window window{width, height, -(centre % width), -(centre / width)};
  Focal f(k.type, 1, 1, window);
  for (int32_t cell = 0; cell < width * height; ++cell) {
    // Coordinates are relative to the output element and may be negative. With width 3 and centre
    // 4, cell 0 is written at (-1, -1), cell 4 at (0, 0) and cell 8 at (1, 1).
    const int32_t i = cell / width + window.y, j = cell % width + window.x;
    f.In<T>(0, i, j) = cell < given ? values[cell] : T{};
    if (fifty) f.Mask(i, j) = cell < given;
  }
  // A negative index marks a kernel that takes no fraction. The majority cases with 0.5 rely on
  // this value still standing after Standard has run.
  if (k.fraction >= 0) f.Double(k.fraction, fraction);
  f.Standard(k);
  ErrorSlot err;
  f.Run(k.function, &err);
  // An ASSERT returns void from its function, which does not compile in one that returns T, so a
  // failure is recorded here and the caller still gets whatever the output holds.
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  return f.Out<T>(0, 0, 0);
}

TEST(EgdaNfKernels, SumsOverAConstantLayerThroughTheObjects) {
  // Nine cells of 2.0 add up to 18 and average 2 with no spread at all. These numbers are exact in
  // binary, so plain equality will do.
  const struct {
    const Egda_StackFunction *object;
    const char *kernel;
    double expected;
  } cases[] = {
      {emsc_AddressOf_egda_NfTotal(), "egda_NfTotalF64", 18.0},
      {emsc_AddressOf_egda_NfAverage(), "egda_NfAverageF64", 2.0},
      {emsc_AddressOf_egda_NfStDeviation(), "egda_NfStDeviationF64", 0.0},
      {emsc_AddressOf_egda_NfVariance(), "egda_NfVarianceF64", 0.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kernel);
    // One input layer serves three output layers, so the same expected value has to appear in each
    // output layer.
    Focal f(EGDA_TYPE_F64, 4, 5, {3, 3, -1, -1}, 1, 3);
    Egda_BaseData &in = *f.Input()->layers[0];
    // Fills the whole input buffer, including the margin that windows at the edge of the output
    // reach into. Without the margin a corner total would fall short of 18.
    std::fill_n(reinterpret_cast<double *>(in.data), in.count, 2.0);
    f.Standard(KernelNamed(c.kernel));
    ErrorSlot err;
    const Egda_Window window = f.Window();
    egda_BaseDataStackNeighbourhoodFunction(c.object, f.Output(), &f.arguments, &window, &f.options, &err);
    ASSERT_FALSE(err) << taviron::testing::Chain(err);
    for (int32_t l = 0; l < 3; ++l)
      for (int32_t r = 0; r < 4; ++r)
        for (int32_t col = 0; col < 5; ++col) EXPECT_EQ(f.Out<double>(l, r, col), c.expected);
  }
  // Density over a constant s32 layer: every cell of the window is the centre's class.
  Focal f(EGDA_TYPE_S32, 3, 3, {3, 3, -1, -1});
  // Nothing is written to the input here: the case relies on Focal starting with equal elements.
  // The nine cells then match the centre, margin included, and the corners give 9 too.
  f.Standard(KernelNamed("egda_NfDensityS32"));
  ErrorSlot err;
  const Egda_Window window = f.Window();
  egda_BaseDataStackNeighbourhoodFunction(emsc_AddressOf_egda_NfDensity(), f.Output(), &f.arguments, &window,
                                          &f.options, &err);
  ASSERT_FALSE(err) << taviron::testing::Chain(err);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(f.Out<int32_t>(0, r, c), 9);
}

TEST(EgdaNfKernels, ClassFrequencies) {
  // Pairs of rows with the same values set the two methods side by side. For 5, 5, 3, 3 the list
  // keeps the first tied value, 5, while counting over 50 cells gives the lowest, 3. With fraction
  // 0.5 over nine cells the limit is 4.5, yet four equal cells are expected to be enough; three
  // are not, and cell 4, the centre, supplies the 3. The median of an even count is the upper
  // middle one: 1, 2, 3, 4 gives 3. The rank counts the cells below the centre.
  const struct {
    const char *kernel;
    std::vector<int32_t> values;
    int32_t width, centre;
    bool fifty;
    double fraction;
    int32_t expected;
  } cases[] = {
      {"egda_NfDiversityS32", {3, 3, 5, 5, 7}, 5, 0, false, 0, 3},
      {"egda_NfDiversityS32", {3, 3, 5, 5, 7}, 5, 0, true, 0, 3},
      {"egda_NfMajorityS32", {3, 3, 5, 5, 7}, 5, 0, false, 0, 3},  // first of the tied values
      {"egda_NfMajorityS32", {3, 3, 5, 5, 7}, 5, 0, true, 0, 3},   // lowest of the tied values
      {"egda_NfMajorityS32", {5, 5, 3, 3}, 4, 0, false, 0, 5},
      {"egda_NfMajorityS32", {5, 5, 3, 3}, 4, 0, true, 0, 3},
      {"egda_NfMajorityS32", {1, 1, 1, 1, 2, 3, 4, 5, 6}, 3, 4, false, 0.5, 1}, // four of nine
      {"egda_NfMajorityS32", {1, 1, 1, 2, 3, 4, 5, 6, 7}, 3, 4, false, 0.5, 3}, // three: the centre
      {"egda_NfMinorityS32", {1, 1, 2, 2, 2, 4}, 6, 0, false, 0, 4},
      {"egda_NfMinorityS32", {1, 1, 2, 2, 2, 4}, 6, 0, true, 0, 4},
      {"egda_NfMinorityS32", {2, 2, 1, 1}, 4, 0, false, 0, 2},
      {"egda_NfMinorityS32", {2, 2, 1, 1}, 4, 0, true, 0, 1},
      {"egda_NfMedianS32", {4, 1, 3, 2}, 4, 0, false, 0, 3},
      {"egda_NfMedianS32", {4, 1, 3, 2}, 4, 0, true, 0, 3},
      {"egda_NfMedianS32", {5, 1, 3}, 3, 0, false, 0, 3},
      {"egda_NfRankS32", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 0, false, 0, 0},
      {"egda_NfRankS32", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 8, false, 0, 8},
      {"egda_NfMaximumS32", {4, INT_MIN, 9, INT_MAX}, 4, 0, false, 0, INT_MAX},
      {"egda_NfMinimumS32", {4, INT_MIN, 9, INT_MAX}, 4, 0, false, 0, INT_MIN},
  };
  for (const auto &c : cases)
    EXPECT_EQ(OneWindow<int32_t>(c.kernel, c.values, c.width, c.centre, c.fifty, c.fraction), c.expected)
        << c.kernel << (c.fifty ? " over 50 cells" : "") << " centre " << c.centre;
}

TEST(EgdaNfKernels, OneByteKernels) {
  const std::vector<uint8_t> tie{5, 5, 3, 3};
  // A cell count of exactly 50: the one-byte majority still lists, the s32 one counts.
  EXPECT_EQ(OneWindow<uint8_t>("egda_NfMajorityU8", tie, 4, 0, true), 5);
  EXPECT_EQ(OneWindow<int32_t>("egda_NfMajorityS32", {5, 5, 3, 3}, 4, 0, true), 3);
  // Class 255 occurs once, 200 twice and 7 three times, so the rarest class is also the largest
  // value a byte can hold.
  EXPECT_EQ(OneWindow<uint8_t>("egda_NfMinorityU8", {200, 200, 7, 7, 7, 255}, 6), 255);
  EXPECT_EQ(OneWindow<uint8_t>("egda_NfMedianU8", {4, 1, 3, 2}, 4), 3);
  // 250 lies above the signed byte range. Read as signed it would be -6, and the maximum would
  // come out as 4 and the minimum below as 250.
  EXPECT_EQ(OneWindow<uint8_t>("egda_NfMaximumU8", {4, 250, 3}, 3), 250);
  EXPECT_EQ(OneWindow<uint8_t>("egda_NfMinimumU8", {4, 250, 3}, 3), 3);
}

TEST(EgdaNfKernels, FloatOrderAndNotANumber) {
  const double nan = std::nan("");
  EXPECT_EQ(OneWindow<double>("egda_NfMedianF64", {4, 1, 3, 2}, 4), 3.0);
  // Position matters: these results fit a running extreme that a not-a-number replaces and that
  // the next number replaces in turn. One in the middle is therefore forgotten, while one in the
  // last cell remains.
  EXPECT_EQ(OneWindow<double>("egda_NfMaximumF64", {1.0, nan, 2.0}, 3), 2.0);
  // Needs isnan, since a not-a-number compares unequal even to itself.
  EXPECT_TRUE(std::isnan(OneWindow<double>("egda_NfMaximumF64", {1.0, 2.0, nan}, 3)));
  EXPECT_EQ(OneWindow<double>("egda_NfMinimumF64", {1.0, nan, 0.5}, 3), 0.5);
  EXPECT_EQ(OneWindow<double>("egda_NfMedianF64", {nan, 1, 2}, 3), 2.0); // not-a-number orders last
}

TEST(EgdaNfKernels, ValuesNearBothEndsOfS32KeepTheListAndStayInBounds) {
  // 50 cells, 48 of class 7: the range of INT_MIN to INT_MAX does not fit 32 bits.
  std::vector<int32_t> values(50, 7);
  // The two extremes are 4294967295 apart, so a table of counts indexed by value could not be
  // sized with 32-bit arithmetic.
  values[10] = INT_MIN;
  values[20] = INT_MAX;
  EXPECT_EQ(OneWindow<int32_t>("egda_NfMajorityS32", values, 10), 7);
  EXPECT_EQ(OneWindow<int32_t>("egda_NfDiversityS32", values, 10), 3);
  // INT_MIN and INT_MAX occur once each. INT_MIN is both the first met and the lowest, so either
  // tie rule gives the same answer.
  EXPECT_EQ(OneWindow<int32_t>("egda_NfMinorityS32", values, 10), INT_MIN);
  EXPECT_EQ(OneWindow<int32_t>("egda_NfMedianS32", values, 10), 7);
  // The centre is cell 20, which holds INT_MAX, so the other 49 cells lie below it.
  EXPECT_EQ(OneWindow<int32_t>("egda_NfRankS32", values, 10, 20), 49);
}

TEST(EgdaNfKernels, ElementsUnderAZeroMaskByteKeepTheirContent) {
  for (const char *name : {"egda_NfTotalF64", "egda_NfAverageF64", "egda_NfStDeviationF64", "egda_NfMedianF64",
                           "egda_NfMaximumF64"}) {
    const FocalKernel &k = KernelNamed(name);
    Focal f(k.type, 2, 2, {3, 3, -1, -1});
    Egda_BaseData &in = *f.Input()->layers[0];
    std::fill_n(reinterpret_cast<double *>(in.data), in.count, 3.0);
    f.Mask(0, 0) = 0;
    // A marker that no kernel here can compute: nine cells of 3.0 total at most 27, and the other
    // results are 3 or 0. Finding 42 afterwards means the element was not written.
    f.Out<double>(0, 0, 0) = 42;
    f.Standard(k);
    ErrorSlot err;
    f.Run(k.function, &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(f.Out<double>(0, 0, 0), 42) << name;
    EXPECT_NE(f.Out<double>(0, 1, 1), 42) << name;
  }
}

TEST(EgdaNfKernels, ListAndHistogramGiveTheSameMediansAndDiversities) {
  // A class map under a 9 x 9 window, counted once in histograms (the true cell count) and once
  // in lists (the cell count of a small window), unmasked and with a mask holding zeros.
  for (const char *name : {"egda_NfMedianS32", "egda_NfMedianU8", "egda_NfDiversityS32"})
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(std::string(name) + (masked ? " masked" : ""));
      const FocalKernel &k = KernelNamed(name);
      std::vector<std::vector<int32_t>> results;
      for (const int32_t cells : {81, 9}) {
        // Seeded again inside the loop, so both passes draw the same map and the same mask and
        // differ only in the cell count passed as an argument.
        std::mt19937 random(77);
        Focal f(k.type, 12, 10, {9, 9, -4, -4});
        const Egda_BaseData &in = *f.Input()->layers[0];
        for (int32_t r = 0; r < in.rows; ++r)
          for (int32_t c = 0; c < in.columns; ++c) {
            // Twelve classes from 3 to 223 in steps of 20, which fit a byte, so the same formula
            // serves both element types.
            const int32_t v = int32_t(random() % 12) * 20 + 3;
            if (k.type == EGDA_TYPE_U8) f.In<uint8_t>(0, r - 4, c - 4) = uint8_t(v);
            else f.In<int32_t>(0, r - 4, c - 4) = v;
            if (masked) f.Mask(r - 4, c - 4) = random() % 5 != 0;
          }
        f.Matrix();
        // The only difference between the passes. The window remains 9 x 9; just the count the
        // kernel is told changes.
        f.Int(1, cells);
        f.Standard(k);
        ErrorSlot err;
        f.Run(k.function, &err);
        ASSERT_FALSE(err) << taviron::testing::Chain(err);
        std::vector<int32_t> out;
        for (int32_t r = 0; r < f.Rows(); ++r)
          for (int32_t c = 0; c < f.Columns(); ++c)
            out.push_back(k.type == EGDA_TYPE_U8 ? f.Out<uint8_t>(0, r, c) : f.Out<int32_t>(0, r, c));
        results.push_back(out);
      }
      EXPECT_EQ(results[0], results[1]);
    }
}

TEST(EgdaNfKernels, DeviationWithoutRoomForItsMeansReportsAndKeepsTheLayerCount) {
  for (const char *name : {"egda_NfStDeviationF64", "egda_NfVarianceF64"}) {
    SCOPED_TRACE(name);
    const FocalKernel &k = KernelNamed(name);
    const std::string reporter = std::string(name, std::strlen(name) - 3); // without "F64"
    // One input layer for three outputs: the stack of means has one layer, made while the
    // output counts one. A matrix with a hole: a whole window takes no means.
    Focal f(k.type, 3, 4, {3, 3, -1, -1}, 1, 3);
    // Eight cells count and the middle one does not, which leads the kernel onto the path that
    // allocates the means.
    f.Matrix({1, 1, 1, 1, 0, 1, 1, 1, 1});
    f.Standard(k);
    Egda_BaseData &in = *f.Input()->layers[0];
    // Values run from 0 to 4, so neither a deviation nor a variance can reach the marker 42 used
    // below.
    for (int32_t e = 0; e < in.count; ++e) reinterpret_cast<double *>(in.data)[e] = e % 5;
    // The sweep calls this body repeatedly with allocations made to fail. It returns false after a
    // reported failure and true once a run completes without one.
    const auto counts = taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) {
      // Set again on each attempt, so what one run wrote cannot be taken for the work of the next.
      for (int32_t l = 0; l < 3; ++l) f.Out<double>(l, 1, 1) = 42;
      f.Run(k.function, err);
      // Stands before the error test so that it covers both outcomes: the count lowered during the
      // work has to be back at three after a failure as well.
      EXPECT_EQ(f.Output()->count, 3);
      if (!*err) return true;
      EXPECT_TRUE(Reported(*err, reporter.c_str(), 1, nullptr)) << taviron::testing::Chain(*err);
      EXPECT_EQ((*err)->message, nullptr);
      EXPECT_EQ((*err)->next, nullptr);
      for (int32_t l = 0; l < 3; ++l) EXPECT_EQ(f.Out<double>(l, 1, 1), 42) << "layer " << l;
      return false;
    });
    // Without at least one heap allocation the failure branch above would have checked nothing.
    EXPECT_GT(counts.heap, 0);
    for (int32_t l = 0; l < 3; ++l) EXPECT_NE(f.Out<double>(l, 1, 1), 42) << "layer " << l;
  }
}

TEST(EgdaNfKernels, EveryKernelAgreesWithTheNaiveReference) {
  for (const FocalKernel &k : taviron::testing::FocalKernels()) {
    // A fresh seed per kernel makes its trials independent of the kernels before it, so the trial
    // number in a failure can be reached again by repeating the same draws.
    std::mt19937 random(1234);
    // Captures the generator by reference: its state moves on from trial to trial, where a copy
    // would repeat the same case 400 times.
    const taviron::testing::Draw draw = [&] { return uint32_t(random()); };
    for (int32_t trial = 0; trial < 400; ++trial) {
      const std::string difference = taviron::testing::CompareRandom(k, draw);
      ASSERT_EQ(difference, "") << "trial " << trial;
    }
  }
}

} // namespace
