// Shared by the tests of the conversions that hand back polynomials: a point carried through one.
#ifndef TAVIRON_TESTS_POLYNOMIAL_TESTING_H
#define TAVIRON_TESTS_POLYNOMIAL_TESTING_H

#include <gtest/gtest.h>

#include "efga.h"
#include "egda.h"

namespace taviron::testing {

// (x, y) carried through a 2-D first-order polynomial.
inline void Apply(const Efga_Polynomial *p, double x, double y, double &ox, double &oy) {
  Egda_BaseData *in = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *d = reinterpret_cast<double *>(in->origin);
  d[0] = x;
  d[1] = y;
  Egda_BaseData *out = efga_PolyTransCoords(in, nullptr, p, 0, nullptr);
  egda_BaseDataDelete(in, nullptr);
  ASSERT_NE(out, nullptr);
  ox = reinterpret_cast<double *>(out->origin)[0];
  oy = reinterpret_cast<double *>(out->origin)[1];
  egda_BaseDataDelete(out, nullptr);
}

} // namespace taviron::testing

#endif
