// The transforms in this library's layouts: the complex transforms run in place, the real ones
// repack FFTW's half spectrum (n/2 + 1 cells a row) into n/2 cells with the Nyquist terms folded
// into cell 0, and unfold it again for the inverse.
#include <cstring>

#include "edsp.h"
#include "edsp_internal.h"
#include "internal.h"

namespace taviron::raster::fft {

namespace {

// One-dimensional packing: cells 1 .. c-1 as they are, cell 0 = (F(0), F(c)).
void Pack(const Cell *spectrum, Cell *out, int32_t c) {
  const Cell zero = spectrum[0], nyquist = spectrum[c];
  if (out + 1 != spectrum + 1) std::memmove(out + 1, spectrum + 1, sizeof(Cell) * std::size_t(c - 1));
  out[0] = Cell(zero.real(), nyquist.real());
}
void Unpack(const Cell *packed, Cell *spectrum, int32_t c) {
  const Cell first = packed[0];
  std::memcpy(spectrum + 1, packed + 1, sizeof(Cell) * std::size_t(c - 1));
  spectrum[0] = Cell(first.real(), 0.0f);
  spectrum[c] = Cell(first.imag(), 0.0f);
}

// The real transform of n reals (n >= 2), forward or inverse (scaled), `in` may be `out`.
void Real1D(const float *in, float *out, int32_t n, bool forward) {
  const int32_t c = n / 2;
  Cell *spectrum = Scratch(0, std::size_t(c) + 1);
  if (forward) {
    Run(Kind::RealToSpectrum, 1, n, spectrum, const_cast<float *>(in));
    Pack(spectrum, reinterpret_cast<Cell *>(out), c);
    return;
  }
  Unpack(reinterpret_cast<const Cell *>(in), spectrum, c);
  Run(Kind::SpectrumToReal, 1, n, spectrum, out);
  Scale(out, std::size_t(n), 1.0f / static_cast<float>(n));
}

// The complex transform of rows x columns cells in place, by the direction code.
void Complex(Cell *data, int32_t rows, int32_t columns, int32_t isign) {
  Run(isign == EDSP_FORWARD ? Kind::Forward : Kind::Backward, rows, columns, data, nullptr);
  if (isign == EDSP_INVERSE)
    Scale(reinterpret_cast<float *>(data), 2 * std::size_t(rows) * std::size_t(columns),
          1.0f / static_cast<float>(int64_t{rows} * columns));
}

// Two-dimensional packing of ny rows (ny >= 2) of c + 1 spectrum cells into ny rows of c cells.
void Pack2D(const Cell *s, Cell *out, int32_t ny, int32_t c) {
  const std::size_t in = std::size_t(c) + 1;
  const int32_t g = ny / 2;
  const Cell f00 = s[0], fg0 = s[g * in], f0c = s[c], fgc = s[g * in + c];
  for (int32_t k = 0; k < ny; ++k) {
    const Cell *from = s + k * in;
    Cell *to = out + std::size_t(k) * c;
    std::memcpy(to + 1, from + 1, sizeof(Cell) * std::size_t(c - 1));
    if (k > 0 && k < g) to[0] = from[0];
    else if (k > g) to[0] = from[c];
  }
  out[0] = Cell(f00.real(), fg0.real());
  out[std::size_t(g) * c] = Cell(f0c.real(), fgc.real());
}
void Unpack2D(const Cell *p, Cell *s, int32_t ny, int32_t c) {
  const std::size_t in = std::size_t(c) + 1;
  const int32_t g = ny / 2;
  for (int32_t k = 0; k < ny; ++k)
    std::memcpy(s + k * in + 1, p + std::size_t(k) * c + 1, sizeof(Cell) * std::size_t(c - 1));
  for (int32_t k = 1; k < g; ++k) {
    const Cell zero = p[std::size_t(k) * c], nyquist = p[std::size_t(ny - k) * c];
    s[k * in] = zero;
    s[(ny - k) * in] = std::conj(zero);
    s[(ny - k) * in + c] = nyquist;
    s[k * in + c] = std::conj(nyquist);
  }
  const Cell a = p[0], b = p[std::size_t(g) * c];
  s[0] = Cell(a.real(), 0.0f);
  s[g * in] = Cell(a.imag(), 0.0f);
  s[c] = Cell(b.real(), 0.0f);
  s[g * in + c] = Cell(b.imag(), 0.0f);
}

} // namespace

} // namespace taviron::raster::fft

namespace fft = taviron::raster::fft;
namespace lower = taviron::lower;
using fft::Cell;

extern "C" {

int32_t edsp_OneDComplexFFT(const Edsp_Complex *in, Edsp_Complex *out, int32_t n, int32_t isign,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fft::PowerOfTwo(n) || !in || !out) return 0;
  if (in != out) std::memmove(out, in, sizeof(Edsp_Complex) * std::size_t(n));
  fft::Complex(reinterpret_cast<Cell *>(out), 1, n, isign);
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t edsp_OneDRealFFT(const float *in, float *out, int32_t n, int32_t isign, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fft::PowerOfTwo(n) || !in || !out) return 0;
  // One value is its own spectrum, and its own inverse.
  if (n == 1) {
    out[0] = in[0];
    return 0;
  }
  fft::Real1D(in, out, n, isign == EDSP_FORWARD);
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t edsp_OneDIndexedComplexFFT(Edsp_Complex **rows, int32_t n, const int32_t *rowIndex,
                                   const int32_t *colIndex, int32_t colOffset, int32_t isign,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fft::PowerOfTwo(n) || !rows || !rowIndex || !colIndex) return 0;
  Cell *path = fft::Scratch(1, std::size_t(n));
  for (int32_t k = 0; k < n; ++k) {
    const Edsp_Complex &v = rows[rowIndex[k]][colOffset + colIndex[k]];
    path[k] = Cell(v.re, v.im);
  }
  fft::Complex(path, 1, n, isign);
  for (int32_t k = 0; k < n; ++k) rows[rowIndex[k]][colOffset + colIndex[k]] = {path[k].real(), path[k].imag()};
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t edsp_OneDIndexedRealFFT(float **rows, int32_t n, const int32_t *rowIndex, const int32_t *colIndex,
                                int32_t colOffset, int32_t isign, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fft::PowerOfTwo(n) || n < 2 || !rows || !rowIndex || !colIndex) return 0;
  auto *path = reinterpret_cast<float *>(fft::Scratch(1, std::size_t(n) / 2));
  for (int32_t k = 0; k < n; ++k) path[k] = rows[rowIndex[k]][colOffset + colIndex[k]];
  fft::Real1D(path, path, n, isign == EDSP_FORWARD);
  for (int32_t k = 0; k < n; ++k) rows[rowIndex[k]][colOffset + colIndex[k]] = path[k];
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t edsp_TwoDComplexFFT(Edsp_Complex *data, int32_t nx, int32_t ny, int32_t isign, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fft::PowerOfTwo(nx) || !fft::PowerOfTwo(ny) || !data) return 0;
  fft::Complex(reinterpret_cast<Cell *>(data), ny, nx, isign);
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t edsp_TwoDRealFFT(float *data, int32_t nx, int32_t ny, int32_t isign, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fft::PowerOfTwo(nx) || !fft::PowerOfTwo(ny) || nx < 2 || !data) return 0;
  const int32_t c = nx / 2;
  auto *cells = reinterpret_cast<Cell *>(data);
  if (ny == 1) {
    fft::Real1D(data, data, nx, isign == EDSP_FORWARD);
  } else if (isign == EDSP_FORWARD) {
    Cell *spectrum = fft::Scratch(0, std::size_t(ny) * (std::size_t(c) + 1));
    fft::Run(fft::Kind::RealToSpectrum, ny, nx, spectrum, data);
    fft::Pack2D(spectrum, cells, ny, c);
  } else {
    Cell *spectrum = fft::Scratch(0, std::size_t(ny) * (std::size_t(c) + 1));
    fft::Unpack2D(cells, spectrum, ny, c);
    fft::Run(fft::Kind::SpectrumToReal, ny, nx, spectrum, data);
    fft::Scale(data, std::size_t(nx) * std::size_t(ny), 1.0f / static_cast<float>(int64_t{nx} * ny));
  }
  // Any other direction stops at the complex spectrum of the rows read as complex pairs: the
  // forward complex transform of what the inverse gave.
  if (isign != EDSP_FORWARD && isign != EDSP_INVERSE) fft::Complex(cells, ny, c, EDSP_FORWARD);
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t edsp_CeilPowerOfTwo(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  for (int32_t k = 0; k <= 30; ++k)
    if ((int32_t{1} << k) >= n) return int32_t{1} << k;
  return 0;
} TAVIRON_GUARD(err, 0)

} // extern "C"
