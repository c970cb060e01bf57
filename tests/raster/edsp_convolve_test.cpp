// The convolution slots against a naive weighted sum over the bordered input, the choice between
// the running-sum and direct forms, and the slots reached through egda_NfConvolution.
#include <bit>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "edsp.h"
#include "edsp_internal.h"
#include "egda_nf.h"
#include "focal_case.h"
#include "taviron_testing.h"

namespace {

using taviron::raster::ChooseForm;
using taviron::testing::ErrorSlot;
using taviron::testing::Focal;
using taviron::testing::Reported;
using C = std::complex<double>;

// The weights (window height x width, row by row) as option 0.
template <class T> void Weights(Focal &f, const std::vector<T> &k, int32_t type) {
  const Egda_Window &w = f.Window();
  Egda_BaseData *m = f.Option(0, w.height, w.width, type, EGDA_MATRIX);
  for (int32_t i = 0; i < w.height; ++i)
    for (int32_t j = 0; j < w.width; ++j) taviron::lower::At<T>(*m, i, j) = k[std::size_t(i) * w.width + j];
}

template <class T> void Fill(Focal &f, int32_t layer, std::mt19937 &rng) {
  std::uniform_int_distribution<int> value(-50, 50);
  const Egda_Window &w = f.Window();
  for (int32_t r = w.y; r < f.Rows() + w.y + w.height - 1; ++r)
    for (int32_t c = w.x; c < f.Columns() + w.x + w.width - 1; ++c) {
      if constexpr (std::is_same_v<T, C>) f.In<T>(layer, r, c) = C(value(rng), value(rng));
      else f.In<T>(layer, r, c) = value(rng) / 4.0;
    }
}

// out(y, x) = sum K(i, j) in(y + y0 + i, x + x0 + j), every weight taken.
template <class T> T Naive(const Focal &f, int32_t layer, const std::vector<T> &k, int32_t y, int32_t x) {
  const Egda_Window &w = f.Window();
  T sum{};
  for (int32_t i = 0; i < w.height; ++i)
    for (int32_t j = 0; j < w.width; ++j) sum += k[std::size_t(i) * w.width + j] * f.In<T>(layer, y + w.y + i, x + w.x + j);
  return sum;
}

template <class T> void ExpectNaive(const Focal &f, int32_t layers, const std::vector<T> &k) {
  for (int32_t layer = 0; layer < layers; ++layer)
    for (int32_t y = 0; y < f.Rows(); ++y)
      for (int32_t x = 0; x < f.Columns(); ++x)
        ASSERT_LT(std::abs(f.Out<T>(layer, y, x) - Naive(f, layer, k, y, x)), 1e-9)
            << "layer " << layer << " (" << y << ", " << x << ")";
}

// Weights chosen to take the running-sum form (mostly one value, some others and zeros) and the
// direct form, under windows placed off centre too, over two layers.
TEST(EdspConvolve, F64BothFormsEqualTheNaiveSum) {
  std::mt19937 rng(12);
  struct Case {
    const char *name;
    Egda_Window window;
    std::vector<double> weights;
    bool box;
  };
  const std::vector<Case> cases = {
      {"3x3 of nines", {3, 3, -1, -1}, std::vector<double>(9, 0.5), true},
      {"5x5 mean with a centre", {5, 5, -2, -2}, [] {
         std::vector<double> k(25, 1.0);
         k[12] = 4.0;
         k[0] = 0.0;
         return k;
       }(), true},
      {"7x4 off centre", {7, 4, -6, 0}, std::vector<double>(28, -2.0), true},
      {"3x3 Sobel", {3, 3, -1, -1}, {-1, 0, 1, -2, 0, 2, -1, 0, 1}, false},
      {"all zero", {3, 2, -1, -1}, std::vector<double>(6, 0.0), false},
      {"1x1", {1, 1, 0, 0}, {3.0}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Focal f(EGDA_TYPE_F64, 23, 31, c.window, 2, 2);
    Fill<double>(f, 0, rng);
    Fill<double>(f, 1, rng);
    Weights(f, c.weights, EGDA_TYPE_F64);
    EXPECT_EQ(ChooseForm(c.weights, c.window.height, c.window.width, 23, 31).box, c.box);
    ErrorSlot err;
    f.Run(&edsp_F64_Convolve, &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    ExpectNaive(f, 2, c.weights);
  }
}

// Equal to the bit, not-a-number equal to any not-a-number.
bool Same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b) || (a != a && b != b); }
bool Same(const C &a, const C &b) { return Same(a.real(), b.real()) && Same(a.imag(), b.imag()); }

// The direct form bit for bit: each output element is 0 plus the products of the weights that are
// not zero, added one at a time in row order (a complex product written out as its parts), over
// layers with not-a-number, infinities, negative zeros and large values in the border too, windows
// of 1 to 30 weights (several groups of products per row pass) placed off centre, two layers.
template <class T> void ExpectDirectInRowOrder(Egda_NeighbourhoodSlotFunction slot, int32_t type) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double odd[] = {nan, inf, -inf, -0.0, 1e300, -1e300, 0.0};
  struct Case {
    const char *name;
    Egda_Window window;
    int32_t zeros; // one weight in this many is 0 (0: none)
  };
  const Case cases[] = {{"3x3", {3, 3, -1, -1}, 0},    {"3x3 with zero weights", {3, 3, -1, -1}, 3},
                        {"5x5", {5, 5, -2, -2}, 7},    {"6x5 off centre", {6, 5, -5, 0}, 4},
                        {"1x1", {1, 1, 0, 0}, 0},      {"2x11 off centre", {2, 11, 0, -10}, 5},
                        {"1x9 along the row", {9, 1, -4, 0}, 0}};
  std::mt19937 rng(31);
  const auto value = [&]() -> double {
    const uint32_t d = rng();
    return d % 11 < 2 ? odd[d % 7] : double(int32_t(d % 20001) - 10000) / 64.0;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Egda_Window &w = c.window;
    std::vector<T> weights(std::size_t(w.width) * std::size_t(w.height));
    for (T &k : weights) {
      const double part = double(int32_t(rng() % 2001) - 1000) / 256.0;
      if constexpr (std::is_same_v<T, C>) k = c.zeros && rng() % c.zeros == 0 ? C(0, 0) : rng() % 4 == 0 ? C(0, part) : C(part, 1.5);
      else k = c.zeros && rng() % c.zeros == 0 ? 0.0 : part;
    }
    if constexpr (std::is_same_v<T, double>) {
      ASSERT_FALSE(ChooseForm(weights, w.height, w.width, 19, 37).box);
    }
    Focal f(type, 19, 37, w, 2, 2);
    for (int32_t layer = 0; layer < 2; ++layer)
      for (int32_t r = w.y; r < f.Rows() + w.y + w.height - 1; ++r)
        for (int32_t col = w.x; col < f.Columns() + w.x + w.width - 1; ++col) {
          if constexpr (std::is_same_v<T, C>) f.In<T>(layer, r, col) = C(value(), value());
          else f.In<T>(layer, r, col) = value();
        }
    Weights(f, weights, type);
    ErrorSlot err;
    f.Run(slot, &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    for (int32_t layer = 0; layer < 2; ++layer)
      for (int32_t y = 0; y < f.Rows(); ++y)
        for (int32_t x = 0; x < f.Columns(); ++x) {
          double re = 0.0, im = 0.0;
          for (int32_t i = 0; i < w.height; ++i)
            for (int32_t j = 0; j < w.width; ++j) {
              const T k = weights[std::size_t(i) * w.width + j];
              const T v = f.In<T>(layer, y + w.y + i, x + w.x + j);
              if constexpr (std::is_same_v<T, C>) {
                if (k.real() == 0.0 && k.imag() == 0.0) continue;
                re += k.real() * v.real() - k.imag() * v.imag();
                im += k.real() * v.imag() + k.imag() * v.real();
              } else {
                if (k == 0.0) continue;
                re += k * v;
              }
            }
          T want;
          if constexpr (std::is_same_v<T, C>) want = C(re, im);
          else want = re;
          ASSERT_TRUE(Same(f.Out<T>(layer, y, x), want)) << "layer " << layer << " (" << y << ", " << x << ")";
        }
  }
}

TEST(EdspConvolve, DirectFormAddsTheProductsInRowOrder) {
  ExpectDirectInRowOrder<double>(&edsp_F64_Convolve, EGDA_TYPE_F64);
  ExpectDirectInRowOrder<C>(&edsp_C128_Convolve, EGDA_TYPE_C128);
}

// The running-sum form against the naive sum where values far larger than the rest, infinities or
// not-a-number stand in some windows: every other window keeps to its own values, and a window
// holding such a value gives what the naive sum gives. Within 1e-12 of the sum of the magnitudes
// of the products.
TEST(EdspConvolve, F64RunningFormKeepsEachWindowToItsOwnValues) {
  constexpr double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> meanWithHole(25, 1.0);
  meanWithHole[12] = 4.0;
  meanWithHole[0] = 0.0;
  struct Case {
    const char *name;
    Egda_Window window;
    std::vector<double> weights;
    double (*value)(int32_t r, int32_t c, std::mt19937 &rng); // input element (r, c) from the buffer's corner
  };
  const std::vector<Case> cases = {
      {"1e16 in the first rows and columns, then small values", {3, 3, -1, -1}, std::vector<double>(9, 1.0),
       [](int32_t r, int32_t c, std::mt19937 &rng) { return r < 4 || c < 4 ? (rng() % 2 ? 1e16 : -1e16) : double(rng() % 7) - 3; }},
      {"one infinity", {5, 5, -2, -2}, meanWithHole,
       [](int32_t r, int32_t c, std::mt19937 &rng) { return r == 6 && c == 3 ? inf : double(rng() % 7) - 3; }},
      {"one not-a-number", {3, 3, -1, -1}, std::vector<double>(9, 0.5),
       [](int32_t r, int32_t c, std::mt19937 &rng) { return r == 2 && c == 2 ? nan : double(rng() % 7) - 3; }},
      {"an infinity under a zero weight only", {5, 5, -2, -2}, meanWithHole,
       [](int32_t r, int32_t c, std::mt19937 &rng) { return r == 0 && c == 0 ? -inf : double(rng() % 7) - 3; }},
      {"values near the largest double, weights of a ninth", {3, 3, -1, -1}, std::vector<double>(9, 1.0 / 9),
       [](int32_t, int32_t, std::mt19937 &rng) { return rng() % 2 ? 1e308 : 1.7e308; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(5);
    Focal f(EGDA_TYPE_F64, 17, 29, c.window);
    for (int32_t r = 0; r < f.Rows() + c.window.height - 1; ++r)
      for (int32_t col = 0; col < f.Columns() + c.window.width - 1; ++col)
        f.In<double>(0, r + c.window.y, col + c.window.x) = c.value(r, col, rng);
    Weights(f, c.weights, EGDA_TYPE_F64);
    ASSERT_TRUE(ChooseForm(c.weights, c.window.height, c.window.width, f.Rows(), f.Columns()).box);
    ErrorSlot err;
    f.Run(&edsp_F64_Convolve, &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    const Egda_Window &w = c.window;
    for (int32_t y = 0; y < f.Rows(); ++y)
      for (int32_t x = 0; x < f.Columns(); ++x) {
        // The weighted sum over the weights that are not zero, and the magnitudes of its products.
        double want = 0, magnitudes = 0;
        for (int32_t i = 0; i < w.height; ++i)
          for (int32_t j = 0; j < w.width; ++j) {
            const double weight = c.weights[std::size_t(i) * w.width + j];
            if (weight == 0) continue;
            want += weight * f.In<double>(0, y + w.y + i, x + w.x + j);
            magnitudes += std::fabs(weight * f.In<double>(0, y + w.y + i, x + w.x + j));
          }
        const double got = f.Out<double>(0, y, x);
        const bool agrees = std::isfinite(want) ? std::fabs(got - want) <= 1e-12 * magnitudes
                                                : got == want || (std::isnan(got) && std::isnan(want));
        ASSERT_TRUE(agrees) << "(" << y << ", " << x << "): " << got << " for " << want;
      }
  }
}

// The running-sum form where a cell whose weight is zero, or far smaller than the mode, holds a
// value far larger than the rest: the mode's window sum takes that value in and the weight's
// difference from the mode takes it out again, which must not cost the small values beside it.
// Within 1e-12 of the sum of the magnitudes of the products, as the naive sum.
TEST(EdspConvolve, F64RunningFormLosesNothingToLargeValuesUnderSmallWeights) {
  std::vector<double> neighbours(9, 1.0);
  neighbours[4] = 0.0;
  std::vector<double> meanWithHole(25, 1.0);
  meanWithHole[12] = 4.0;
  meanWithHole[0] = 0.0;
  std::vector<double> tinyCentre(9, 0.5);
  tinyCentre[4] = 1e-9;
  struct Case {
    const char *name;
    Egda_Window window;
    std::vector<double> weights;
    double large;
  };
  const std::vector<Case> cases = {
      {"neighbour sum, 1e20 at the centre", {3, 3, -1, -1}, neighbours, 1e20},
      {"neighbour sum, -3e17", {3, 3, -1, -1}, neighbours, -3e17},
      {"mean with a hole in its corner, 1e18", {5, 5, -2, -2}, meanWithHole, 1e18},
      {"a weight of 1e-9 among halves, 1e25", {3, 3, -1, -1}, tinyCentre, 1e25},
      {"neighbour sum, near the largest double", {3, 3, -1, -1}, neighbours, 1.5e308},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(9);
    Focal f(EGDA_TYPE_F64, 19, 23, c.window);
    const Egda_Window &w = c.window;
    // The large value in every fourth row and column, small integers elsewhere.
    for (int32_t r = 0; r < f.Rows() + w.height - 1; ++r)
      for (int32_t col = 0; col < f.Columns() + w.width - 1; ++col)
        f.In<double>(0, r + w.y, col + w.x) = r % 4 == 2 && col % 4 == 2 ? c.large : double(rng() % 9) - 4;
    Weights(f, c.weights, EGDA_TYPE_F64);
    ASSERT_TRUE(ChooseForm(c.weights, w.height, w.width, f.Rows(), f.Columns()).box);
    ErrorSlot err;
    f.Run(&edsp_F64_Convolve, &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    for (int32_t y = 0; y < f.Rows(); ++y)
      for (int32_t x = 0; x < f.Columns(); ++x) {
        double want = 0, magnitudes = 0;
        for (int32_t i = 0; i < w.height; ++i)
          for (int32_t j = 0; j < w.width; ++j) {
            const double weight = c.weights[std::size_t(i) * w.width + j];
            if (weight == 0) continue;
            want += weight * f.In<double>(0, y + w.y + i, x + w.x + j);
            magnitudes += std::fabs(weight * f.In<double>(0, y + w.y + i, x + w.x + j));
          }
        const double got = f.Out<double>(0, y, x);
        ASSERT_LE(std::fabs(got - want), 1e-12 * magnitudes) << "(" << y << ", " << x << "): " << got << " for " << want;
      }
  }
}

TEST(EdspConvolve, ModeTakesTheSmallerOfTiedRuns) {
  EXPECT_EQ(ChooseForm({1, 1, 2, 2}, 2, 2, 10, 10).mode, 1.0);
  EXPECT_EQ(ChooseForm({2, 2, 1, 1}, 2, 2, 10, 10).mode, 1.0);
  EXPECT_EQ(ChooseForm({3, 2, 3, 1}, 2, 2, 10, 10).mode, 3.0);
  EXPECT_EQ(ChooseForm({0, 0, 0, 5}, 2, 2, 10, 10).mode, 0.0);
  EXPECT_FALSE(ChooseForm({0, 0, 0, 5}, 2, 2, 10, 10).box); // mode 0: direct
}

// A zero weight is skipped, so an infinite input under it leaves the sum finite; a weight with
// only its imaginary part non-zero takes part.
TEST(EdspConvolve, C128SkipsOnlyWeightsZeroInBothParts) {
  std::mt19937 rng(5);
  Focal f(EGDA_TYPE_C128, 9, 11, {3, 3, -1, -1}, 1, 1);
  Fill<C>(f, 0, rng);
  const std::vector<C> k = {C(1, 2), C(0, 0), C(0, -1), C(0.5, 0), C(0, 0), C(-1, 1), C(2, 0), C(0, 0), C(0, 3)};
  Weights(f, k, EGDA_TYPE_C128);
  ErrorSlot err;
  f.Run(&edsp_C128_Convolve, &err);
  ASSERT_EQ(err.get(), nullptr);
  ExpectNaive(f, 1, k);
  f.In<C>(0, 4, 5) = C(INFINITY, 0); // under the centre weight (zero) of output (4, 5)
  f.Run(&edsp_C128_Convolve, &err);
  EXPECT_TRUE(std::isfinite(f.Out<C>(0, 4, 5).real()));
}

// Through the object and the lower layer's applier, which borders a plain layer itself.
TEST(EdspConvolve, ReachedThroughTheConvolutionObject) {
  const int32_t rows = 12, columns = 17;
  Egda_BaseDataStack *in = egda_BaseDataStackCreate(1, rows, columns, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
  Egda_BaseDataStack *out = egda_BaseDataStackCreate(1, rows, columns, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) taviron::lower::At<double>(*in->layers[0], r, c) = r * 100 + c;
  Focal weights(EGDA_TYPE_F64, 1, 1, {3, 3, -1, -1});
  Weights(weights, std::vector<double>(9, 1.0 / 9.0), EGDA_TYPE_F64);
  Egda_BaseDataStack *stacks[1] = {in};
  Egda_ArgumentList arguments{1, stacks, nullptr};
  const Egda_Window window{3, 3, -1, -1};
  ErrorSlot err;
  egda_BaseDataStackNeighbourhoodFunction(emsc_AddressOf_egda_NfConvolution(), out, &arguments, &window,
                                          &weights.options, &err);
  ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  // Inside, the mean of a linear ramp is the centre value.
  for (int32_t r = 1; r + 1 < rows; ++r)
    for (int32_t c = 1; c + 1 < columns; ++c) EXPECT_NEAR(taviron::lower::At<double>(*out->layers[0], r, c), r * 100 + c, 1e-9);
  egda_BaseDataStackDelete(in, nullptr);
  egda_BaseDataStackDelete(out, nullptr);
}

TEST(EdspConvolve, CallsThatDoNotFitAreReportedAndWriteNothing) {
  Focal f(EGDA_TYPE_F64, 4, 4, {3, 3, -1, -1});
  f.Out<double>(0, 0, 0) = 42.0;
  ErrorSlot err;
  f.Run(&edsp_F64_Convolve, &err); // no weights
  EXPECT_TRUE(Reported(err, "edsp_F64_Convolve", 1, "The weight matrix is missing, of another type or smaller than the window"));
  Weights(f, std::vector<C>(9, C(1, 0)), EGDA_TYPE_C128);
  f.Run(&edsp_F64_Convolve, &err); // weights of another type
  EXPECT_TRUE(Reported(err, "edsp_F64_Convolve", 1, "The weight matrix is missing, of another type or smaller than the window"));
  f.Run(&edsp_C128_Convolve, &err); // f64 layers in the c128 slot
  EXPECT_TRUE(Reported(err, "edsp_C128_Convolve", 1, "Output layer 0 is not a raster of the kernel's type and the first layer's size"));
  // Weights of the window's size whose origin lies inside a border hold fewer from there: they
  // were read past the end of their buffer.
  for (const int32_t objectType : {EGDA_MATRIX, EGDA_RASTER}) {
    Egda_BaseData *bordered = f.Option(0, 3, 3, EGDA_TYPE_F64, objectType);
    std::fill_n(reinterpret_cast<double *>(bordered->data), 9, 1.0);
    bordered->origin = taviron::lower::ElementAddress(*bordered, 1, 1);
    f.Run(&edsp_F64_Convolve, &err);
    EXPECT_TRUE(Reported(err, "edsp_F64_Convolve", 1,
                         "The weight matrix is missing, of another type or smaller than the window"));
  }
  // Windows whose buffer would pass the 32-bit sizes.
  Weights(f, std::vector<double>(9, 1.0), EGDA_TYPE_F64);
  for (Egda_Window large : {Egda_Window{3, INT_MAX, -1, 0}, Egda_Window{INT_MAX, 3, 0, -1}}) {
    edsp_F64_Convolve(f.Output(), &f.arguments, &large, &f.options, &err);
    EXPECT_TRUE(Reported(err, "edsp_F64_Convolve", 1, "Input layer 0 does not fit the output and the window"));
  }
  EXPECT_EQ(f.Out<double>(0, 0, 0), 42.0);
}

// Output records that claim a negative size (with an input record that claims the buffer such an
// output would need): the rows were cleared from their start to a point before it, far past the
// buffer, or the call reported success having written nothing.
TEST(EdspConvolve, NegativeOutputSizesAreReportedAndWriteNothing) {
  const struct {
    const char *name;
    Egda_NeighbourhoodSlotFunction slot;
    int32_t type;
    bool zeroWeights;
  } slots[] = {{"edsp_F64_Convolve", &edsp_F64_Convolve, EGDA_TYPE_F64, false},
               {"edsp_F64_Convolve", &edsp_F64_Convolve, EGDA_TYPE_F64, true},
               {"edsp_C128_Convolve", &edsp_C128_Convolve, EGDA_TYPE_C128, false}};
  const int32_t sizes[][2] = {{4, -4}, {-4, 4}, {-1, -1}};
  for (const auto &s : slots)
    for (const auto &size : sizes) {
      SCOPED_TRACE(testing::Message() << s.name << (s.zeroWeights ? " zero weights " : " ") << size[0] << " x "
                                      << size[1]);
      Focal f(s.type, 4, 4, {3, 3, -1, -1});
      if (s.type == EGDA_TYPE_F64) {
        Weights(f, std::vector<double>(9, s.zeroWeights ? 0.0 : 1.0), s.type);
        f.Out<double>(0, 0, 0) = 42.0;
      } else {
        Weights(f, std::vector<C>(9, C(1, 0)), s.type);
        f.Out<C>(0, 0, 0) = C(42.0, 0.0);
      }
      ErrorSlot err;
      f.RunSized(s.slot, size[0], size[1], &err);
      EXPECT_TRUE(Reported(err, s.name, 1, "Output layer 0 has a negative size"));
      if (s.type == EGDA_TYPE_F64) EXPECT_EQ(f.Out<double>(0, 0, 0), 42.0);
      else EXPECT_EQ(f.Out<C>(0, 0, 0), C(42.0, 0.0));
    }
}

} // namespace
