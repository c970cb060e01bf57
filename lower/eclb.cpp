// Colour utilities.
#include "eclb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "internal.h"

namespace lower = taviron::lower;

extern "C" {

// Reduces a colour to its mean, to how far the smallest channel lies below that mean, and to an
// angle found by arc cosine. The arc cosine only covers 0 to 180, so blue above green selects the
// other half of the circle: (0, 0, 1) gives cosine -0.5, theta 120 and hue 240. Greys get hue 0, a
// mean of zero or less gets saturation 0, and a null output pointer is skipped.
void eclb_RgbToIhs(double red, double green, double blue, double *intensity, double *hue,
                   double *saturation) try {
  const double i = (red + green + blue) / 3.0;
  const double smallest = std::min({red, green, blue});
  const double s = i > 0 ? 1.0 - smallest / i : 0.0;
  // The hue depends on the ratios of the values alone: values so small that their squares vanish
  // (or so large that they overflow) are first brought near 1 by a power of two, which is exact.
  double r = red, g = green, b = blue;
  const double largest = std::max({std::fabs(r), std::fabs(g), std::fabs(b)});
  if (std::isfinite(largest) && largest > 0 && (largest < 0x1p-300 || largest > 0x1p300)) {
    const int exponent = std::ilogb(largest);
    r = std::ldexp(r, -exponent);
    g = std::ldexp(g, -exponent);
    b = std::ldexp(b, -exponent);
  }
  double h = 0.0;
  const double denominator = std::sqrt((r - g) * (r - g) + (r - b) * (g - b));
  if (denominator > 0) {
    // Rounding can carry the quotient just past 1 or -1, where acos would return NaN.
    const double cosine = std::clamp((2 * r - g - b) / (2 * denominator), -1.0, 1.0);
    const double theta = std::acos(cosine) * 180.0 / std::numbers::pi;
    h = b <= g ? theta : 360.0 - theta;
    // A trace of blue can leave theta at 0, and 360 - 0 has to wrap to keep the hue below 360.
    if (h >= 360.0) h -= 360.0;
  }
  if (intensity) *intensity = i;
  if (hue) *hue = h;
  if (saturation) *saturation = s;
} TAVIRON_GUARD_QUIET_VOID

Egda_BaseDataStack *eclb_ROYGBIV(int32_t count, int32_t steps, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *name = "eclb_ROYGBIV";
  if (count < 0 || steps < 1) {
    lower::Report(err, name, 1, "Invalid ramp of %d entries in %d steps", count, steps);
    return nullptr;
  }
  // Red, orange, yellow, green, blue, indigo, violet.
  static constexpr double anchors[7][3] = {{1.0, 0.0, 0.0},           {1.0, 0.5, 0.0},
                                           {1.0, 1.0, 0.0},           {0.0, 1.0, 0.0},
                                           {0.0, 0.0, 1.0},           {75 / 255.0, 0.0, 130 / 255.0},
                                           {143 / 255.0, 0.0, 1.0}};
  Egda_BaseDataStack *ramp = egda_BaseDataStackCreate(3, count, 1, EGDA_TYPE_F64, EGDA_TABLE, err);
  if (!ramp) {
    lower::Report(err, name, 2, "Error returned from egda_BaseDataStackCreate");
    return nullptr;
  }
  for (int32_t k = 0; k < count; ++k) {
    // The ramp spans steps entries, not count: later entries stay violet, a smaller count stops
    // partway, and a single step makes every entry red.
    const double t = steps > 1 ? std::min(1.0, double(k) / double(steps - 1)) : 0.0;
    const double position = t * 6.0;
    // At t = 1 the position is 6; holding the segment at 5 with f = 1 lands on the last anchor
    // without reading past it. With 13 steps, entry 1 has position 0.5 and becomes (1, 0.25, 0).
    const int segment = std::min(5, int(position));
    const double f = position - segment;
    for (int c = 0; c < 3; ++c) {
      const double v = anchors[segment][c] + f * (anchors[segment + 1][c] - anchors[segment][c]);
      reinterpret_cast<double *>(ramp->layers[c]->data)[k] = v;
    }
  }
  return ramp;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
