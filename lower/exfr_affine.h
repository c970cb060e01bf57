// The affine steps of coordinate transforms: how a chain merges two of them and maps a point, for
// code that places the same drawing many times and must give the coordinates a transform would.
// Not part of the C interface.
#ifndef TAVIRON_LOWER_EXFR_AFFINE_H
#define TAVIRON_LOWER_EXFR_AFFINE_H

#include <array>
#include <cstdint>

#include "exfr.h"

namespace taviron::lower {

// x' = a[0] x + a[1] y + a[2], y' = a[3] x + a[4] y + a[5].
using Affine = std::array<double, 6>;

inline constexpr Affine kAffineIdentity = {1, 0, 0, 0, 1, 0};

// b first, then a: the one step a chain keeps for two adjacent affine steps.
inline Affine AffineThen(const Affine &a, const Affine &b) {
  return {a[0] * b[0] + a[1] * b[3], a[0] * b[1] + a[1] * b[4], a[0] * b[2] + a[1] * b[5] + a[2],
          a[3] * b[0] + a[4] * b[3], a[3] * b[1] + a[4] * b[4], a[3] * b[2] + a[4] * b[5] + a[5]};
}

// The image of (x, y) under a, as transforming coordinates computes it.
inline void AffineMap(const Affine &a, double x, double y, double &outX, double &outY) {
  outX = a[0] * x + a[1] * y + a[2];
  outY = a[3] * x + a[4] * y + a[5];
}

// A chain of at most one affine step, as a chain holds it: adding a step merges it with an affine
// step before it, and a result equal to the identity is dropped.
struct AffineChain {
  bool present = false;
  Affine step{};

  void Add(const Affine &next) {
    step = present ? AffineThen(next, step) : next;
    present = step != kAffineIdentity;
  }
};

// The steps of a transform when it is at most one affine step: 0 (none: the identity) or 1 (its
// coefficients in a); -1 when it holds anything else (a polynomial kept as one, a reprojection).
int32_t XFormAffineStep(const _exfr_XForm *xform, Affine &a);

} // namespace taviron::lower

#endif
