// Kernels over windows whose every cell takes part (the separable, sliding and network paths),
// against the naive reference on layers wide and tall enough to slide over: every window shape
// from one cell to 15 x 15 and off-centre anchors, layers of every value kind (the whole byte
// range, few classes, the ends of s32, reals with not-a-number, infinities, negative zeros and large values, a
// large mean over a small spread, values near the largest double whose window sums overflow), one
// input for several outputs.
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "focal_case.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Focal;
using taviron::testing::FocalKernel;
using taviron::testing::KernelNamed;

enum class Values { Bytes, FewClasses, Reals, Odd, LargeMean, Overflowing };

// A value of the kind for the kernel's type.
template <class T> T Value(Values kind, std::mt19937 &random) {
  const uint32_t d = random();
  if constexpr (std::is_same_v<T, uint8_t>) {
    return kind == Values::FewClasses ? uint8_t(d % 4 * 60) : uint8_t(d);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    if (kind == Values::Odd) return d % 7 == 0 ? INT32_MIN : d % 7 == 1 ? INT32_MAX : int32_t(d % 5);
    return kind == Values::FewClasses ? int32_t(d % 4) : int32_t(d % 300) - 100;
  } else {
    const double plain = double(int32_t(d % 200001) - 100000) / 1024.0 + double(d % 7) * 1e-7;
    switch (kind) {
    case Values::Odd: {
      const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), -0.0, 0.0, 1e300, -1e300};
      return d % 13 < 7 ? odd[d % 13] : plain;
    }
    case Values::LargeMean: return 1e6 + double(d % 1000) * 1e-4;
    case Values::Overflowing: {
      // Sums that pass the largest double part way in row order, or end there.
      const double near[] = {1.7e308, -1.7e308, 0.9e308, -0.9e308};
      return d % 6 < 4 ? near[d % 6] : plain;
    }
    case Values::FewClasses: return double(d % 4);
    default: return d % 29 == 0 ? -0.0 : plain;
    }
  }
}

struct Shape {
  int32_t width, height, x, y;
};

template <class T> void Compare(const FocalKernel &k, const Shape &s, Values kind, int32_t rows, int32_t columns,
                                int32_t outputs, uint32_t seed) {
  std::mt19937 random(seed);
  const Egda_Window window{s.width, s.height, s.x, s.y};
  Focal f(k.type, rows, columns, window, 1, outputs);
  const Egda_BaseData &in = *f.Input()->layers[0];
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.columns; ++c) f.In<T>(0, r + window.y, c + window.x) = Value<T>(kind, random);
  for (int32_t l = 0; l < outputs; ++l)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) f.Out<T>(l, r, c) = T(7);
  // Every other case: a majority of half the window, a centre set of some classes.
  if (seed % 2 && k.fraction >= 0) f.Double(k.fraction, 0.5);
  if (seed % 2 && k.centreSet >= 0) f.SetTable(k.centreSet, {1, 0, 1, 1, 0, 1});
  f.Standard(k);
  const std::vector<std::vector<T>> expected = taviron::testing::Expected<T>(k, f);
  // Sums in another order round otherwise: by at most 1e-12 of the sums of the magnitudes.
  const bool sums = k.family == taviron::testing::Family::Total || k.family == taviron::testing::Family::Average;
  std::vector<std::vector<T>> magnitudes;
  if constexpr (std::is_floating_point_v<T>) {
    if (sums) {
      Focal g(k.type, rows, columns, window, 1, outputs);
      for (int32_t r = 0; r < in.rows; ++r)
        for (int32_t c = 0; c < in.columns; ++c)
          g.In<T>(0, r + window.y, c + window.x) = std::fabs(f.In<T>(0, r + window.y, c + window.x));
      g.Standard(k);
      magnitudes = taviron::testing::Expected<T>(k, g);
    }
  }
  taviron::testing::ErrorSlot err;
  f.Run(k.function, &err);
  ASSERT_FALSE(err) << taviron::testing::Chain(err);
  for (int32_t l = 0; l < outputs; ++l)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c) {
        const T want = expected[std::size_t(l)][std::size_t(r) * columns + c], got = f.Out<T>(l, r, c);
        bool agrees = taviron::testing::Agrees(k, want, got);
        if constexpr (std::is_floating_point_v<T>) {
          const double magnitude = sums ? magnitudes[std::size_t(l)][std::size_t(r) * columns + c] : 0;
          if (sums && !agrees && std::isfinite(want)) agrees = std::fabs(want - got) <= 1e-12 * magnitude;
          // Row order may pass the largest double on the way to a sum that lies within it: a
          // finite sum then stands for the exact one (taken in long double).
          if (sums && !agrees && std::isfinite(got)) {
            long double exact = 0;
            for (int32_t i = 0; i < s.height; ++i)
              for (int32_t j = 0; j < s.width; ++j) exact += f.In<T>(l < f.Input()->count ? l : 0, r + s.y + i, c + s.x + j);
            if (k.family == taviron::testing::Family::Average) exact /= f.MatrixCells();
            agrees = std::fabs(exact) <= std::numeric_limits<double>::max() &&
                     std::fabs(double(exact) - got) <= 1e-12 * magnitude;
          }
          // The sign of a zero shows in a later division.
          if (agrees && want == 0 && got == 0) agrees = std::signbit(want) == std::signbit(got);
        }
        ASSERT_TRUE(agrees) << "layer " << l << " (" << r << ", " << c << "): " << double(got) << " for " << double(want);
      }
}

TEST(EgdaNfWholeWindows, AgreeWithTheReferenceOverEveryShapeAndValueKind) {
  const Shape shapes[] = {{1, 1, 0, 0},   {3, 3, -1, -1}, {5, 5, -2, -2},  {7, 7, -3, -3}, {15, 15, -7, -7},
                          {4, 9, 0, -8},  {9, 4, -8, 0},  {1, 11, 0, -5},  {11, 1, -5, 0}, {2, 2, -1, 0},
                          {3, 5, -2, -1}, {5, 3, 0, -2},  {6, 7, -1, -6},  {13, 2, -6, -1}};
  const struct {
    const char *kernel;
    std::vector<Values> kinds;
  } kernels[] = {
      {"egda_NfMedianU8", {Values::Bytes, Values::FewClasses, Values::Bytes}},
      {"egda_NfMaximumU8", {Values::Bytes, Values::FewClasses, Values::Bytes}},
      {"egda_NfMinimumU8", {Values::Bytes, Values::FewClasses, Values::Bytes}},
      {"egda_NfMaximumF64", {Values::Reals, Values::Odd, Values::FewClasses, Values::Overflowing}},
      {"egda_NfMinimumF64", {Values::Reals, Values::Odd, Values::FewClasses, Values::Overflowing}},
      {"egda_NfMajorityU8", {Values::Bytes, Values::FewClasses, Values::FewClasses}},
      {"egda_NfMajorityS32", {Values::Reals, Values::FewClasses, Values::Odd}},
      {"egda_NfDiversityS32", {Values::Reals, Values::FewClasses, Values::Odd}},
      {"egda_NfTotalF64", {Values::Reals, Values::Odd, Values::LargeMean, Values::Overflowing}},
      {"egda_NfAverageF64", {Values::Reals, Values::Odd, Values::LargeMean, Values::Overflowing}},
      {"egda_NfStDeviationF64", {Values::Reals, Values::Odd, Values::LargeMean, Values::Overflowing}},
      {"egda_NfVarianceF64", {Values::Reals, Values::Odd, Values::LargeMean, Values::Overflowing}},
  };
  uint32_t seed = 1;
  for (const auto &kernel : kernels) {
    const FocalKernel &k = KernelNamed(kernel.kernel);
    for (const Shape &s : shapes)
      for (Values kind : kernel.kinds) {
        SCOPED_TRACE(std::string(kernel.kernel) + " " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                     " at (" + std::to_string(s.x) + ", " + std::to_string(s.y) + "), values " +
                     std::to_string(int(kind)));
        // Rows past a multiple of the window's height, so that a block of rows ends inside the layer.
        const int32_t rows = 2 * s.height + 3 + int32_t(seed % 5), columns = 3 * s.width + 17;
        const int32_t outputs = seed % 3 == 0 ? 2 : 1;
        switch (k.type) {
        case EGDA_TYPE_U8: Compare<uint8_t>(k, s, kind, rows, columns, outputs, seed); break;
        case EGDA_TYPE_S32: Compare<int32_t>(k, s, kind, rows, columns, outputs, seed); break;
        default: Compare<double>(k, s, kind, rows, columns, outputs, seed); break;
        }
        ++seed;
        if (::testing::Test::HasFatalFailure()) return;
      }
  }
}

// One call of a majority kernel on a 3 x 3 window against the reference.
struct NineCase {
  const char *kernel;
  Values kind;
  int32_t columns, x, y;
  int32_t cellCount; // 9: the counts in a list (ties to the first in row order); 60: a histogram (the lowest)
  double fraction;
  bool centreSet, masked, valueSet;
};

template <class T> void CompareNine(const NineCase &n, uint32_t seed) {
  const FocalKernel &k = KernelNamed(n.kernel);
  std::mt19937 random(seed);
  const Egda_Window window{3, 3, n.x, n.y};
  const int32_t rows = 5;
  Focal f(k.type, rows, n.columns, window);
  const Egda_BaseData &in = *f.Input()->layers[0];
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.columns; ++c) f.In<T>(0, r + window.y, c + window.x) = Value<T>(n.kind, random);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < n.columns; ++c) f.Out<T>(0, r, c) = T(7);
  f.Double(k.fraction, n.fraction);
  f.Int(k.cellCount, n.cellCount);
  if (n.centreSet) f.SetTable(k.centreSet, {1, 0, 1, 1, 0, 1});
  if (n.valueSet) f.SetTable(k.valueSet, {0, 1, 1, 1, 1});
  if (n.masked)
    for (int32_t r = 0; r < in.rows; ++r) f.Mask(r + window.y, random() % 5 + window.x) = 0;
  f.Standard(k);
  const std::vector<T> expected = taviron::testing::Expected<T>(k, f)[0];
  taviron::testing::ErrorSlot err;
  f.Run(k.function, &err);
  ASSERT_FALSE(err) << taviron::testing::Chain(err);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < n.columns; ++c)
      ASSERT_EQ(int64_t{f.Out<T>(0, r, c)}, int64_t{expected[std::size_t(r) * n.columns + c]}) << "(" << r << ", " << c << ")";
}

TEST(EgdaNfWholeWindows, MajorityOfThreeByThreeWindowsBreaksTiesAsTheCounts) {
  // Few classes tie often (one-byte classes on both sides of 128, so that the lowest is taken
  // unsigned); rows shorter than a vector and rows whose end falls inside one; off-centre windows;
  // thresholds from none to past the window's nine cells; centre sets; the masked path and value
  // sets beside them.
  const NineCase cases[] = {
      {"egda_NfMajorityU8", Values::FewClasses, 1, -1, -1, 9, 0.5, false, false, false},
      {"egda_NfMajorityU8", Values::FewClasses, 13, -1, -1, 60, 0.0, false, false, false},
      {"egda_NfMajorityU8", Values::FewClasses, 45, 0, -2, 9, 0.0, false, false, false},
      {"egda_NfMajorityU8", Values::FewClasses, 70, -2, 0, 60, 0.34, false, false, false},
      {"egda_NfMajorityU8", Values::FewClasses, 33, -1, -1, 60, 0.5, false, true, false},
      {"egda_NfMajorityU8", Values::Bytes, 64, -1, -1, 9, 0.2, false, false, false},
      {"egda_NfMajorityU8", Values::Bytes, 40, -1, -1, 60, -1.0, false, false, false},
      {"egda_NfMajorityU8", Values::FewClasses, 35, -1, -1, 9, 1.0, false, false, false},
      {"egda_NfMajorityU8", Values::FewClasses, 35, -1, -1, 9, 1.2, false, false, false},
      {"egda_NfMajorityS32", Values::FewClasses, 2, -1, -1, 9, 0.0, false, false, false},
      {"egda_NfMajorityS32", Values::FewClasses, 11, -1, -1, 60, 0.0, true, false, false},
      {"egda_NfMajorityS32", Values::FewClasses, 19, 0, 0, 9, 0.5, true, false, false},
      {"egda_NfMajorityS32", Values::Reals, 23, -2, -1, 60, 0.25, false, false, false},
      {"egda_NfMajorityS32", Values::Odd, 17, -1, -1, 9, 0.0, false, false, false},
      {"egda_NfMajorityS32", Values::Odd, 9, -1, -1, 60, 0.4, true, false, false},
      {"egda_NfMajorityS32", Values::Odd, 31, -1, -2, 60, 1.0, false, false, false},
      {"egda_NfMajorityS32", Values::Odd, 8, -1, -1, 9, 2.0, true, false, false},
      {"egda_NfMajorityS32", Values::FewClasses, 21, -1, -1, 9, -0.5, false, false, false},
      {"egda_NfMajorityS32", Values::FewClasses, 21, -1, -1, 60, 0.5, false, true, false},
      {"egda_NfMajorityS32", Values::Odd, 21, -1, -1, 9, 0.0, true, false, true},
  };
  for (const NineCase &n : cases)
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::string(n.kernel) + " values " + std::to_string(int(n.kind)) + ", " + std::to_string(n.columns) +
                   " columns, anchor (" + std::to_string(n.x) + ", " + std::to_string(n.y) + "), cell count " +
                   std::to_string(n.cellCount) + ", fraction " + std::to_string(n.fraction) + ", seed " + std::to_string(seed));
      if (KernelNamed(n.kernel).type == EGDA_TYPE_U8) CompareNine<uint8_t>(n, seed);
      else CompareNine<int32_t>(n, seed);
      if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(EgdaNfWholeWindows, SumsPastTheLargestDoubleAreTakenInRowOrder) {
  // A window one column wide and four rows tall over 1.7e308, 1.7e308, -1.7e308, -1.7e308: in row
  // order the sum passes the largest double at the second value and stays infinite; added from
  // the bottom it would turn to minus infinity.
  const double column[] = {1.7e308, 1.7e308, -1.7e308, -1.7e308};
  const double inf = std::numeric_limits<double>::infinity();
  const char *kernels[] = {"egda_NfTotalF64", "egda_NfAverageF64", "egda_NfTotalC128", "egda_NfAverageC128"};
  for (const char *name : kernels) {
    SCOPED_TRACE(name);
    const FocalKernel &k = KernelNamed(name);
    Focal f(k.type, 1, 1, {1, 4, 0, 0});
    for (int32_t i = 0; i < 4; ++i) {
      if (k.type == EGDA_TYPE_F64) f.In<double>(0, i, 0) = column[i];
      else f.In<std::complex<double>>(0, i, 0) = {column[i], -column[i]};
    }
    f.Standard(k);
    taviron::testing::ErrorSlot err;
    f.Run(k.function, &err);
    ASSERT_FALSE(err) << taviron::testing::Chain(err);
    if (k.type == EGDA_TYPE_F64) {
      EXPECT_EQ(f.Out<double>(0, 0, 0), inf);
    } else {
      EXPECT_EQ(f.Out<std::complex<double>>(0, 0, 0).real(), inf);
      EXPECT_EQ(f.Out<std::complex<double>>(0, 0, 0).imag(), -inf);
    }
  }
}

} // namespace
