// Terrain kernels over an f64 layer of heights: percent and degree slope, aspect and shaded relief
// from the 3 x 3 cells around each pixel.
#include <cmath>
#include <vector>

#include "egda_nf_internal.h"

namespace taviron::raster {
namespace {

constexpr double kDegrees = 57.29577951308232;
constexpr double kFlat = 361.0;

// The three input rows around output row r, with `left` the column of the first of the three
// columns read for output column 0 (-1: the column west of the centre).
struct Rows3 {
  const double *north, *middle, *south;
  // North-south sum (top row minus bottom row) and east-west sum (right column minus left column)
  // of the three columns from `at`.
  double N(int32_t at) const {
    return (north[at] - south[at]) + (north[at + 1] - south[at + 1]) + (north[at + 2] - south[at + 2]);
  }
  double E(int32_t at) const {
    return (south[at + 2] - south[at]) + (middle[at + 2] - middle[at]) + (north[at + 2] - north[at]);
  }
};

enum class Terrain { PercentSlope, DegreeSlope, Aspect, Relief };

// What a kernel reads once per call.
struct Constants {
  double kx = 0, ky = 0;                      // slopes: 1 / (cell size x 3)
  double light[3] = {0, 0, 0};                // relief: east, north, up
  double gxDivisor = 0, gyDivisor = 0;        // relief
  double ambient = 0, brightness = 0;         // relief
};

// The f64 option values: `count` at least from the first layer of option `position`.
const double *Reals(const Options &o, int32_t position, int32_t count, const char *what, const char *reporter,
                    int32_t code, Eerr_ErrorReport **err) {
  const double *v = o.Array<const double>(position, count);
  if (!v) ReportOption(err, reporter, code, position, what, count);
  return v;
}

template <Terrain K> bool ReadConstants(const Options &o, Constants &k, const char *reporter, Eerr_ErrorReport **err) {
  if constexpr (K == Terrain::PercentSlope || K == Terrain::DegreeSlope) {
    const double *width = Reals(o, 0, 1, "cell width", reporter, 2, err);
    const double *height = width ? Reals(o, 1, 1, "cell height", reporter, 3, err) : nullptr;
    if (!height) return false;
    k.kx = 1.0 / (*width * 3.0);
    k.ky = 1.0 / (*height * 3.0);
  } else if constexpr (K == Terrain::Relief) {
    const double *light = Reals(o, 0, 3, "light vector", reporter, 2, err);
    const double *scale = light ? Reals(o, 1, 3, "scale triple", reporter, 3, err) : nullptr;
    const double *ambient = scale ? Reals(o, 2, 1, "ambient share", reporter, 4, err) : nullptr;
    const double *brightness = ambient ? Reals(o, 3, 1, "brightness factor", reporter, 5, err) : nullptr;
    if (!brightness) return false;
    std::copy(light, light + 3, k.light);
    k.gxDivisor = scale[0] * scale[2] * 3.0 * 2.0;
    k.gyDivisor = scale[1] * scale[2] * 3.0 * 2.0;
    k.ambient = *ambient;
    k.brightness = *brightness;
  }
  return true;
}

// The value of one pixel from the sums of its neighbourhood.
template <Terrain K> inline double Value(const Constants &k, double N, double E) {
  if constexpr (K == Terrain::PercentSlope || K == Terrain::DegreeSlope) {
    const double dx = E * k.kx, dy = N * k.ky;
    const double s = std::sqrt(dx * dx + dy * dy) * 0.5;
    if constexpr (K == Terrain::PercentSlope) return s > 1.0 ? 200.0 - 100.0 / s : 100.0 * s;
    // The arc tangent in double precision, its product with the degree factor in extended precision.
    else return static_cast<double>(static_cast<long double>(std::atan(s)) * static_cast<long double>(kDegrees));
  } else if constexpr (K == Terrain::Aspect) {
    const double dx = E / 3.0, dy = N / 3.0;
    if (dx == 0.0 && dy == 0.0) return kFlat;
    const double a = std::atan2(dy, dx) * kDegrees;
    return a > -90.0 ? 270.0 - a : -a - 90.0;
  } else {
    const double gy = -N / k.gyDivisor, gx = E / k.gxDivisor;
    double shade = (k.light[1] * gy - k.light[0] * gx + k.light[2]) / std::sqrt(gy * gy + gx * gx + 1.0);
    if (shade < 0.0) shade = 0.0;
    return (shade * (1.0 - k.ambient) + k.ambient) * k.brightness;
  }
}

template <Terrain K>
void Surface(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
             const char *reporter, Eerr_ErrorReport **err) {
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, EGDA_TYPE_F64, reporter, err, MatrixOption::None)) return;
  // The heights are the 3 x 3 cells around the centre, the mask block (and the relief's columns)
  // the 3 x 3 cells from the window's first cell: both must lie inside the window.
  const Egda_Window &w = f.w;
  if (w.x > -1 || w.y > -1 || w.x + w.width < 2 || w.y + w.height < 2) {
    lower::Report(err, reporter, 1, "The window must hold the 3 by 3 cells around its centre");
    return;
  }
  Constants k;
  if (!ReadConstants<K>(o, k, reporter, err)) return;
  // The relief reads its three columns from the window's first column, the others around the
  // centre.
  const int32_t left = K == Terrain::Relief ? w.x : -1;
  const bool maskBlock = f.masked;
  std::vector<uint8_t> allowed(maskBlock ? std::size_t(f.columns) : 0);

  for (int32_t layer = 0; layer < f.layers; ++layer) {
    const Plane<const double> in(f.In(layer));
    const Plane<double> out(f.Out(layer));
    for (int32_t r = 0; r < f.rows; ++r) {
      const Rows3 z{in.Row(r - 1) + left, in.Row(r) + left, in.Row(r + 1) + left};
      double *__restrict to = out.Row(r);
      if (!maskBlock) {
        for (int32_t c = 0; c < f.columns; ++c) to[c] = Value<K>(k, z.N(c), z.E(c));
        continue;
      }
      // Written only where the centre and the nine mask bytes of the block are non-zero.
      for (int32_t c = 0; c < f.columns; ++c) allowed[c] = f.MaskRow(r)[c] != 0;
      for (int32_t i = 0; i < 3; ++i) {
        const uint8_t *m = f.MaskRow(r + w.y + i) + w.x;
        for (int32_t c = 0; c < f.columns; ++c) allowed[c] &= (m[c] != 0) & (m[c + 1] != 0) & (m[c + 2] != 0);
      }
      for (int32_t c = 0; c < f.columns; ++c)
        if (allowed[c]) to[c] = Value<K>(k, z.N(c), z.E(c));
    }
  }
  CopyRemaining(f, EGDA_TYPE_F64);
}

} // namespace
} // namespace taviron::raster

using namespace taviron::raster;

extern "C" {

void egda_NfPercentSlopeF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                            Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Surface<Terrain::PercentSlope>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfDegreeSlopeF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                           Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Surface<Terrain::DegreeSlope>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfAspectF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Surface<Terrain::Aspect>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfReliefF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Surface<Terrain::Relief>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
