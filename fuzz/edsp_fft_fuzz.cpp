// The transforms against the naive double-precision DFT of the tests, for sizes and data the
// input chooses: the first byte picks the transform and the sizes (powers of two up to 256 in
// one dimension, 64 x 64 in two), the rest gives the values. A relative RMS error above 1e-4 of
// the forward transform or of the round trip is a finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "edsp.h"
#include "fft_reference.h"

namespace {

void Check(double error, const char *what, int32_t nx, int32_t ny) {
  if (error < 1e-4) return;
  std::fprintf(stderr, "%s %d x %d: relative RMS error %g\n", what, nx, ny, error);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace taviron::testing;
  if (size < 1) return 0;
  const int32_t kind = data[0] & 3;
  const bool two = kind >= 2;
  const int32_t nx = 1 << (two ? 1 + ((data[0] >> 2) % 6) : 1 + ((data[0] >> 2) % 8));
  const int32_t ny = two ? 1 << ((data[0] >> 5) % 7) : 1;
  const bool complex = kind == 0 || kind == 2;
  const std::size_t count = std::size_t(nx) * ny * (complex ? 2 : 1);
  std::vector<float> v(count, 0.0f);
  for (std::size_t k = 0; k < count; ++k) {
    const uint8_t b = 1 + k < size ? data[1 + k] : uint8_t(k * 37);
    v[k] = float(int(b) - 128) / 8.0f;
  }
  const std::vector<float> original = v;
  Spectrum input;
  for (std::size_t k = 0; k < count; k += complex ? 2 : 1)
    input.emplace_back(v[k], complex ? v[k + 1] : 0.0f);
  if (complex) {
    auto *cells = reinterpret_cast<Edsp_Complex *>(v.data());
    if (two) edsp_TwoDComplexFFT(cells, nx, ny, EDSP_FORWARD, nullptr);
    else edsp_OneDComplexFFT(cells, cells, nx, EDSP_FORWARD, nullptr);
    const Spectrum want = NaiveDft(input, nx, ny, -1);
    Spectrum got;
    for (std::size_t k = 0; k < count; k += 2) got.emplace_back(v[k], v[k + 1]);
    Check(RelativeRms(got, want), "complex forward", nx, ny);
    if (two) edsp_TwoDComplexFFT(cells, nx, ny, EDSP_INVERSE, nullptr);
    else edsp_OneDComplexFFT(cells, cells, nx, EDSP_INVERSE, nullptr);
  } else {
    if (two) edsp_TwoDRealFFT(v.data(), nx, ny, EDSP_FORWARD, nullptr);
    else edsp_OneDRealFFT(v.data(), v.data(), nx, EDSP_FORWARD, nullptr);
    Check(RelativeRms(v, PackedRealSpectrum(std::vector<double>(original.begin(), original.end()), nx, ny)),
          "real forward", nx, ny);
    if (two) edsp_TwoDRealFFT(v.data(), nx, ny, EDSP_INVERSE, nullptr);
    else edsp_OneDRealFFT(v.data(), v.data(), nx, EDSP_INVERSE, nullptr);
  }
  Check(RelativeRms(v, original), "round trip", nx, ny);
  return 0;
}
