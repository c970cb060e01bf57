// The transforms' engine: FFTW single-precision plans, made once per shape and kept for the
// process, and per-thread scratch buffers. The repacking into this library's layouts lives in
// edsp_fft.cpp, above this layer.
#ifndef TAVIRON_EDSP_INTERNAL_H
#define TAVIRON_EDSP_INTERNAL_H

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace taviron::raster::fft {

using Cell = std::complex<float>; // layout-compatible with fftwf_complex and Edsp_Complex

// Whether n is a power of two (1 included) and its base-2 logarithm.
inline bool PowerOfTwo(int64_t n) { return n >= 1 && (n & (n - 1)) == 0; }
inline int32_t Log2(int64_t n) {
  int32_t k = 0;
  while ((int64_t{1} << k) < n) ++k;
  return k;
}

// The transforms the engine runs. Complex ones are in place; real ones run between the caller's
// reals and a scratch spectrum of n/2 + 1 cells per row.
enum class Kind : int32_t { Forward, Backward, RealToSpectrum, SpectrumToReal };

// Runs the transform of `kind` over rows x columns (rows = 1 for one dimension; columns counted
// in complex cells for Forward/Backward, in reals for the real kinds). Complex kinds transform
// `cells` in place; RealToSpectrum reads `reals` into `cells`, SpectrumToReal reads (and spoils)
// `cells` into `reals`. Sizes are powers of two.
void Run(Kind kind, int32_t rows, int32_t columns, Cell *cells, float *reals);

// Scratch of at least `cells` complex cells, aligned for the engine's vector code, owned by the
// calling thread; `which` (0 or 1) names one of two independent buffers. It grows, never shrinks.
Cell *Scratch(int which, std::size_t cells);

// Multiplies count floats by factor.
void Scale(float *values, std::size_t count, float factor);

} // namespace taviron::raster::fft

namespace taviron::raster {

// The form of an f64 convolution: the mode of its weights (the most frequent, ties to the
// smaller) and whether running sums of the mode plus the other weights cost no more than the
// direct sum over the non-zero weights, for an output of rows x columns.
struct ConvolutionForm {
  double mode = 0.0;
  bool box = false;
};
ConvolutionForm ChooseForm(const std::vector<double> &weights, int32_t height, int32_t width, int32_t rows,
                           int32_t columns);

} // namespace taviron::raster

#endif
