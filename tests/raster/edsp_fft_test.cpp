// The transforms against a naive double-precision DFT, their packings, directions and scaling,
// the path transforms, and the power-of-two ceiling.
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "edsp.h"
#include "fft_reference.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::NaiveDft;
using taviron::testing::PackedRealSpectrum;
using taviron::testing::RelativeRms;
using taviron::testing::Spectrum;

constexpr double kTolerance = 1e-5;

std::vector<float> Random(std::size_t n, std::mt19937 &rng) {
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  std::vector<float> v(n);
  for (float &x : v) x = value(rng);
  return v;
}
Spectrum AsComplex(const std::vector<float> &pairs) {
  Spectrum s(pairs.size() / 2);
  for (std::size_t k = 0; k < s.size(); ++k) s[k] = {pairs[2 * k], pairs[2 * k + 1]};
  return s;
}
std::vector<double> AsDouble(const std::vector<float> &v) { return {v.begin(), v.end()}; }
Edsp_Complex *Cells(std::vector<float> &v) { return reinterpret_cast<Edsp_Complex *>(v.data()); }

TEST(EdspCeil, PowersOfTwo) {
  const struct {
    int32_t n, ceiling;
  } cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1 << 30, 1 << 30}, {(1 << 30) + 1, 0}, {INT32_MAX, 0}};
  for (const auto &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(edsp_CeilPowerOfTwo(c.n, &err), c.ceiling) << c.n;
    EXPECT_EQ(err.get(), nullptr);
  }
}

// A constant c of n reals: (n c, 0) in cell 0 and 0 elsewhere; two reals included, whose middle
// cell is cell 0 itself. The inverse gives the constant back.
TEST(EdspRealFft, ConstantSequence) {
  for (int32_t n : {2, 4, 8}) {
    std::vector<float> v(std::size_t(n), 3.0f);
    ErrorSlot err;
    edsp_OneDRealFFT(v.data(), v.data(), n, EDSP_FORWARD, &err);
    EXPECT_EQ(err.get(), nullptr);
    EXPECT_FLOAT_EQ(v[0], 3.0f * n) << n;
    for (int32_t k = 1; k < n; ++k) EXPECT_NEAR(v[std::size_t(k)], 0.0f, 1e-5) << n << " " << k;
    edsp_OneDRealFFT(v.data(), v.data(), n, EDSP_INVERSE, &err);
    for (float x : v) EXPECT_NEAR(x, 3.0f, 1e-5) << n;
  }
  // Two reals: (x0 + x1, x0 - x1) and back.
  std::vector<float> two = {5.0f, 2.0f}, out(2);
  edsp_OneDRealFFT(two.data(), out.data(), 2, EDSP_FORWARD, nullptr);
  EXPECT_EQ(out, (std::vector<float>{7.0f, 3.0f}));
  EXPECT_EQ(two, (std::vector<float>{5.0f, 2.0f})); // the input is left as it was
  edsp_OneDRealFFT(out.data(), out.data(), 2, EDSP_INVERSE, nullptr);
  EXPECT_EQ(out, two);
}

// Every one-dimensional transform and its inverse against the naive DFT, random sizes 2 .. 4096.
TEST(EdspFft, OneDimensionalAgainstNaiveDft) {
  std::mt19937 rng(85);
  for (int32_t log = 1; log <= 12; ++log) {
    const int32_t n = 1 << log;
    SCOPED_TRACE(n);
    // Complex, out of place (the input stays) and in place.
    std::vector<float> in = Random(2 * std::size_t(n), rng), out(in.size());
    edsp_OneDComplexFFT(Cells(in), Cells(out), n, EDSP_FORWARD, nullptr);
    EXPECT_LT(RelativeRms(AsComplex(out), NaiveDft(AsComplex(in), n, 1, -1)), kTolerance);
    std::vector<float> back = out;
    edsp_OneDComplexFFT(Cells(back), Cells(back), n, EDSP_INVERSE, nullptr);
    EXPECT_LT(RelativeRms(back, in), kTolerance);
    // Any other direction: the inverse kernel without the scaling.
    std::vector<float> unscaled = out;
    edsp_OneDComplexFFT(Cells(unscaled), Cells(unscaled), n, 0, nullptr);
    EXPECT_LT(RelativeRms(AsComplex(unscaled), NaiveDft(AsComplex(out), n, 1, +1)), kTolerance);
    // Real.
    std::vector<float> reals = Random(std::size_t(n), rng), packed(reals.size());
    edsp_OneDRealFFT(reals.data(), packed.data(), n, EDSP_FORWARD, nullptr);
    EXPECT_LT(RelativeRms(packed, PackedRealSpectrum(AsDouble(reals), n, 1)), kTolerance);
    std::vector<float> again(reals.size());
    edsp_OneDRealFFT(packed.data(), again.data(), n, 7, nullptr); // any other value: the inverse
    EXPECT_LT(RelativeRms(again, reals), kTolerance);
  }
}

// Two-dimensional transforms, square and oblong, 2 .. 256.
TEST(EdspFft, TwoDimensionalAgainstNaiveDft) {
  std::mt19937 rng(1085);
  const struct {
    int32_t nx, ny;
  } shapes[] = {{2, 2}, {4, 2}, {2, 8}, {8, 8}, {16, 4}, {32, 64}, {256, 256}, {128, 2}, {2, 128}, {256, 16}, {4, 1}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(testing::Message() << s.nx << " x " << s.ny);
    const std::size_t cells = std::size_t(s.nx) * s.ny;
    std::vector<float> data = Random(2 * cells, rng), original = data;
    ErrorSlot err;
    edsp_TwoDComplexFFT(Cells(data), s.nx, s.ny, EDSP_FORWARD, &err);
    EXPECT_EQ(err.get(), nullptr);
    EXPECT_LT(RelativeRms(AsComplex(data), NaiveDft(AsComplex(original), s.nx, s.ny, -1)), kTolerance);
    edsp_TwoDComplexFFT(Cells(data), s.nx, s.ny, EDSP_INVERSE, nullptr);
    EXPECT_LT(RelativeRms(data, original), kTolerance);

    std::vector<float> reals = Random(cells, rng), packed = reals;
    edsp_TwoDRealFFT(packed.data(), s.nx, s.ny, EDSP_FORWARD, nullptr);
    EXPECT_LT(RelativeRms(packed, PackedRealSpectrum(AsDouble(reals), s.nx, s.ny)), kTolerance);
    std::vector<float> back = packed;
    edsp_TwoDRealFFT(back.data(), s.nx, s.ny, EDSP_INVERSE, nullptr);
    EXPECT_LT(RelativeRms(back, reals), kTolerance);
    // Any other direction: the unscaled complex spectrum of the rows read as complex pairs.
    std::vector<float> half = packed;
    edsp_TwoDRealFFT(half.data(), s.nx, s.ny, 0, nullptr);
    EXPECT_LT(RelativeRms(AsComplex(half), NaiveDft(AsComplex(reals), s.nx / 2, s.ny, -1)), kTolerance);
  }
}

// A path through scattered cells of several rows transforms as the same values in a row.
TEST(EdspFft, PathTransformsMatchTheContiguousOnes) {
  std::mt19937 rng(7);
  const int32_t n = 16;
  std::vector<std::vector<float>> grid(4, Random(2 * 40, rng));
  for (auto &row : grid) row = Random(2 * 40, rng);
  std::vector<int32_t> rowIndex(n), colIndex(n);
  std::vector<float> line(2 * std::size_t(n));
  const int32_t offset = 3;
  for (int32_t k = 0; k < n; ++k) {
    rowIndex[k] = (k * 3) % 4;
    colIndex[k] = 2 * k;
    line[2 * k] = grid[rowIndex[k]][2 * (offset + colIndex[k])];
    line[2 * k + 1] = grid[rowIndex[k]][2 * (offset + colIndex[k]) + 1];
  }
  std::vector<Edsp_Complex *> rows;
  for (auto &row : grid) rows.push_back(Cells(row));
  edsp_OneDIndexedComplexFFT(rows.data(), n, rowIndex.data(), colIndex.data(), offset, EDSP_FORWARD, nullptr);
  edsp_OneDComplexFFT(Cells(line), Cells(line), n, EDSP_FORWARD, nullptr);
  for (int32_t k = 0; k < n; ++k) {
    EXPECT_FLOAT_EQ(rows[rowIndex[k]][offset + colIndex[k]].re, line[2 * k]);
    EXPECT_FLOAT_EQ(rows[rowIndex[k]][offset + colIndex[k]].im, line[2 * k + 1]);
  }
  // Real: pairs of adjacent floats with an even column, as the packing needs them.
  std::vector<float *> floats;
  for (auto &row : grid) floats.push_back(row.data());
  std::vector<float> reals(n);
  for (int32_t k = 0; k < n; ++k) {
    rowIndex[k] = (k / 2) % 4;
    colIndex[k] = 4 * (k / 2) + k % 2;
    reals[k] = floats[rowIndex[k]][offset + colIndex[k]];
  }
  const std::vector<float> original = reals;
  edsp_OneDIndexedRealFFT(floats.data(), n, rowIndex.data(), colIndex.data(), offset, EDSP_FORWARD, nullptr);
  edsp_OneDRealFFT(reals.data(), reals.data(), n, EDSP_FORWARD, nullptr);
  for (int32_t k = 0; k < n; ++k) EXPECT_FLOAT_EQ(floats[rowIndex[k]][offset + colIndex[k]], reals[k]);
  edsp_OneDIndexedRealFFT(floats.data(), n, rowIndex.data(), colIndex.data(), offset, EDSP_INVERSE, nullptr);
  for (int32_t k = 0; k < n; ++k) EXPECT_NEAR(floats[rowIndex[k]][offset + colIndex[k]], original[k], 1e-3);
}

// One value is its own spectrum and its own inverse: the real transform into another array gives
// it there, as the complex one does.
TEST(EdspFft, OneValueIsItsOwnTransform) {
  for (const int32_t isign : {EDSP_FORWARD, EDSP_INVERSE}) {
    SCOPED_TRACE(isign);
    const float real = 3.5f;
    float realOut = -1.0f;
    edsp_OneDRealFFT(&real, &realOut, 1, isign, nullptr);
    EXPECT_EQ(realOut, 3.5f);
    const Edsp_Complex cell = {2.0f, -1.0f};
    Edsp_Complex cellOut = {0.0f, 0.0f};
    edsp_OneDComplexFFT(&cell, &cellOut, 1, isign, nullptr);
    EXPECT_EQ(cellOut.re, 2.0f);
    EXPECT_EQ(cellOut.im, -1.0f);
  }
}

// Sizes that are not powers of two leave the data as it is; unaligned arrays transform alike.
TEST(EdspFft, OtherSizesAndUnalignedData) {
  std::vector<float> v = {1, 2, 3, 4, 5, 6}, kept = v;
  edsp_OneDComplexFFT(Cells(v), Cells(v), 3, EDSP_FORWARD, nullptr);
  edsp_OneDRealFFT(v.data(), v.data(), 6, EDSP_FORWARD, nullptr);
  edsp_TwoDRealFFT(v.data(), 3, 2, EDSP_FORWARD, nullptr);
  edsp_TwoDComplexFFT(Cells(v), 0, 2, EDSP_FORWARD, nullptr);
  EXPECT_EQ(v, kept);

  std::mt19937 rng(3);
  std::vector<float> buffer = Random(2 * 64 + 1, rng);
  std::vector<float> aligned(buffer.begin() + 1, buffer.end());
  edsp_OneDRealFFT(buffer.data() + 1, buffer.data() + 1, 128, EDSP_FORWARD, nullptr);
  edsp_OneDRealFFT(aligned.data(), aligned.data(), 128, EDSP_FORWARD, nullptr);
  for (std::size_t k = 0; k < aligned.size(); ++k) EXPECT_NEAR(buffer[k + 1], aligned[k], 1e-3);
}

} // namespace
