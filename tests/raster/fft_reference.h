// Naive double-precision discrete Fourier transforms and the packings of the real transforms,
// written from their definitions; shared by the transform tests and the differential fuzz
// target (no test framework).
#ifndef TAVIRON_TESTS_RASTER_FFT_REFERENCE_H
#define TAVIRON_TESTS_RASTER_FFT_REFERENCE_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace taviron::testing {

using Spectrum = std::vector<std::complex<double>>;

// The DFT along one dimension of n values lying `step` apart, by its definition (a table of the n
// roots of unity, exact index arithmetic).
inline void NaiveDft1(std::complex<double> *v, int32_t n, std::size_t step, int sign, Spectrum &scratch) {
  const double pi = 3.14159265358979323846;
  Spectrum roots(static_cast<std::size_t>(n));
  for (int32_t j = 0; j < n; ++j) roots[std::size_t(j)] = std::polar(1.0, sign * 2.0 * pi * j / n);
  scratch.assign(std::size_t(n), 0.0);
  for (int32_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (int32_t x = 0; x < n; ++x) sum += v[std::size_t(x) * step] * roots[std::size_t(int64_t{k} * x % n)];
    scratch[std::size_t(k)] = sum;
  }
  for (int32_t k = 0; k < n; ++k) v[std::size_t(k) * step] = scratch[std::size_t(k)];
}

// F(k, m) = sum over y, x of d(y, x) e^(sign 2 pi i (k y / ny + m x / nx)), rows ny of nx values
// (computed along the rows, then along the columns).
inline Spectrum NaiveDft(Spectrum d, int32_t nx, int32_t ny, int sign) {
  Spectrum scratch;
  for (int32_t y = 0; y < ny; ++y) NaiveDft1(d.data() + std::size_t(y) * nx, nx, 1, sign, scratch);
  if (ny > 1)
    for (int32_t x = 0; x < nx; ++x) NaiveDft1(d.data() + x, ny, std::size_t(nx), sign, scratch);
  return d;
}

// The packed forward real transform of ny rows of nx reals (ny = 1: one dimension), as floats.
inline std::vector<double> PackedRealSpectrum(const std::vector<double> &reals, int32_t nx, int32_t ny) {
  const Spectrum f = NaiveDft(Spectrum(reals.begin(), reals.end()), nx, ny, -1);
  const int32_t c = nx / 2, g = ny / 2;
  std::vector<double> out(std::size_t(nx) * ny);
  auto put = [&](int32_t k, int32_t m, std::complex<double> v) {
    out[2 * (std::size_t(k) * c + m)] = v.real();
    out[2 * (std::size_t(k) * c + m) + 1] = v.imag();
  };
  auto F = [&](int32_t k, int32_t m) { return f[std::size_t(k) * nx + m]; };
  for (int32_t k = 0; k < ny; ++k)
    for (int32_t m = 1; m < c; ++m) put(k, m, F(k, m));
  if (ny == 1) {
    put(0, 0, {F(0, 0).real(), F(0, c).real()});
    return out;
  }
  for (int32_t k = 1; k < g; ++k) put(k, 0, F(k, 0));
  for (int32_t k = g + 1; k < ny; ++k) put(k, 0, F(k, c));
  put(0, 0, {F(0, 0).real(), F(g, 0).real()});
  put(g, 0, {F(0, c).real(), F(g, c).real()});
  return out;
}

// The RMS of a - b over the RMS of b (b's RMS taken as 1 when it is 0).
template <class A, class B> double RelativeRms(const A &a, const B &b) {
  double diff = 0.0, ref = 0.0;
  for (std::size_t k = 0; k < b.size(); ++k) {
    diff += std::norm(std::complex<double>(a[k]) - std::complex<double>(b[k]));
    ref += std::norm(std::complex<double>(b[k]));
  }
  return std::sqrt(diff / (ref > 0.0 ? ref : 1.0));
}

} // namespace taviron::testing

#endif
