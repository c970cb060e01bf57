/*
 * Checks two-dimensional transforms in memory: creating, composing, inverting, comparing, applying
 * and printing them, and how the calls fail. Most tests build transforms from coefficients or
 * small polynomials and judge them by where known points land, through ExpectMaps, which runs a
 * single point through exfr_Transform. The print tests send a transform through PrintToFile and
 * let StatementReader build a second one from the text, so that the two can be compared. Tests own
 * what they create and free it at the end. An error pointer shared by several calls has to be null
 * again before the next one, so each expected failure deletes its report.
 */
#include "exfr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "emsc.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::SweepAllocationFailures;

const double kPi = std::acos(-1.0);

// Addresses row r of column c in a block stored by columns; the pitch is in bytes, hence the cast
// after the offset. It returns a reference, so it also serves for writing. It checks neither the
// bounds nor the element type, and does not suit a raster, which is stored by rows.
double &E(Egda_BaseData *m, int r, int c) {
  return reinterpret_cast<double *>(m->origin + static_cast<std::ptrdiff_t>(c) * m->pitch)[r];
}

// Makes a block with a column per point, x in row 0 and y in row 1. The caller deletes it.
Egda_BaseData *Points(std::initializer_list<std::pair<double, double>> pts) {
  Egda_BaseData *m = egda_BaseDataCreate(2, static_cast<int32_t>(pts.size()), EGDA_TYPE_F64,
                                         EGDA_MATRIX, nullptr, nullptr);
  int c = 0;
  for (auto [x, y] : pts) {
    E(m, 0, c) = x;
    // The column index advances here, after both coordinates of the point have been written.
    E(m, 1, c++) = y;
  }
  return m;
}

// Maps one point in place, which also checks that the call returns the target it was given and
// reports nothing. A null transform is accepted and acts as the identity.
std::pair<double, double> Apply(const _exfr_XForm *x, double px, double py) {
  Egda_BaseData *pt = Points({{px, py}});
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(exfr_Transform(x, pt, pt, &err), pt);
  EXPECT_EQ(err, nullptr);
  // The coordinates are copied out before the block that holds them is deleted.
  const std::pair<double, double> out{E(pt, 0, 0), E(pt, 1, 0)};
  egda_BaseDataDelete(pt, nullptr);
  return out;
}

// The tolerance is absolute, not relative to the expected value, so callers with inexact
// conversion factors pass a wider one.
void ExpectMaps(const _exfr_XForm *x, double px, double py, double ex, double ey,
                double tolerance = 1e-12) {
  const auto [ox, oy] = Apply(x, px, py);
  EXPECT_NEAR(ox, ex, tolerance) << "(" << px << ", " << py << ")";
  EXPECT_NEAR(oy, ey, tolerance) << "(" << px << ", " << py << ")";
}

// Values fill the term columns first, and whatever follows goes to the constant: at order 1, {2,
// 1, 5} means 2x + y + 5. At order 2 the terms are x, y, x², xy, y², so a full list has six
// values.
Efga_Polynomial *Poly(int32_t order, std::initializer_list<double> x, std::initializer_list<double> y) {
  Efga_Polynomial *p = efga_BasePolynomialCreate(order, 2, 2, EGDA_TYPE_F64, nullptr);
  int t = 0;
  for (double v : x) {
    if (t < p->coefficients->columns) E(p->coefficients, 0, t++) = v;
    else E(p->constants, 0, 0) = v;
  }
  t = 0;
  for (double v : y) {
    if (t < p->coefficients->columns) E(p->coefficients, 1, t++) = v;
    else E(p->constants, 1, 0) = v;
  }
  return p;
}

// A quadratic warp and its order-2 polynomial: x' = x + 0.01 x^2 + 1, y' = y - 0.02 xy.
Efga_Polynomial *Warp() { return Poly(2, {1, 0, 0.01, 0, 0, 1}, {0, 1, 0, -0.02, 0, 0}); }

// The list holds copies of the pointers, so the caller's own variables keep their old values and
// must not be used afterwards.
void Free(std::initializer_list<_exfr_XForm *> xs) {
  for (_exfr_XForm *x : xs) exfr_XFormFree(&x, nullptr);
}

TEST(ExfrCreate, EachCreatorMapsPointsAsDescribed) {
  Efga_Polynomial *affine = Poly(1, {2, 1, 5}, {0, 3, -1});
  Efga_Polynomial *warp = Warp();
  Efga_Polynomial *inverseAffine = efga_PolynomialInvert(affine, nullptr, nullptr);
  Eerr_ErrorReport *err = nullptr;
  // Coefficients are given a row at a time with the offset last: 1, 2, 3, 4, 5, 6 takes (1, 1) to
  // (1 + 2 + 3, 4 + 5 + 6) = (6, 15). The quadratic takes (10, 5) to (10 + 1 + 1, 5 - 0.02 × 50) =
  // (12, 4).
  const struct {
    const char *what;
    _exfr_XForm *x;
    double px, py, ex, ey;
  } cases[] = {
      {"new", exfr_XFormNew(), 3, 4, 3, 4},
      {"unity", exfr_XFormCreateUnity(), 3, 4, 3, 4},
      {"coefficients", exfr_XFormCreateUsingCoeffs(1, 2, 3, 4, 5, 6, &err), 1, 1, 6, 15},
      {"affine polynomial", exfr_XFormCreateFromAffinePoly(affine, &err), 1, 2, 9, 5},
      {"first-order polynomial", exfr_XFormCreate(affine, 0, &err), 1, 2, 9, 5},
      {"quadratic polynomial", exfr_XFormCreate(warp, 0, &err), 10, 5, 12, 4},
      {"polynomial pair", exfr_XFormCreateFromPolyPair(affine, inverseAffine, &err), 1, 2, 9, 5},
      {"new translation", exfr_XFormTranslate(nullptr, -1, 2, &err), 3, 4, 2, 6},
  };
  for (const auto &c : cases) {
    ASSERT_NE(c.x, nullptr) << c.what;
    ExpectMaps(c.x, c.px, c.py, c.ex, c.ey);
  }
  EXPECT_EQ(err, nullptr);
  // Translating an existing transform appends the shift after it.
  EXPECT_EQ(exfr_XFormTranslate(cases[5].x, 100, 0, &err), cases[5].x);
  // The shift acts on the curve's result: (12, 4) becomes (112, 4). Had it come first, the curve
  // would have seen (110, 5) and given (232, -6).
  ExpectMaps(cases[5].x, 10, 5, 112, 4);

  // Shapes that are not 2-D mappings are reported.
  Efga_Polynomial *oneD = efga_BasePolynomialCreate(5, 1, 1, EGDA_TYPE_F64, nullptr);
  // The calls are wrapped in functions so that they run one at a time, with the shared error
  // checked and deleted after each.
  const struct {
    const char *what;
    std::function<_exfr_XForm *()> call;
  } bad[] = {
      {"affine from quadratic", [&] { return exfr_XFormCreateFromAffinePoly(warp, &err); }},
      {"one-dimensional", [&] { return exfr_XFormCreate(oneD, 0, &err); }},
      {"null polynomial", [&] { return exfr_XFormCreate(nullptr, 0, &err); }},
      {"one-dimensional reverse", [&] { return exfr_XFormCreateFromPolyPair(affine, oneD, &err); }},
  };
  for (const auto &b : bad) {
    EXPECT_EQ(b.call(), nullptr) << b.what;
    EXPECT_NE(err, nullptr) << b.what;
    eerr_DeleteErrorReportEx(&err);
  }
  for (const auto &c : cases) Free({c.x});
  for (Efga_Polynomial *p : {affine, warp, inverseAffine, oneD}) efga_PolynomialDelete(p, nullptr);
}

TEST(ExfrCompose, TheTwoCompositionCallsTakeOppositeOrders) {
  _exfr_XForm *shift = exfr_XFormTranslate(nullptr, 1, 0, nullptr);
  _exfr_XForm *scale = exfr_XFormCreateUsingCoeffs(2, 0, 0, 0, 3, 0, nullptr);
  Eerr_ErrorReport *err = nullptr;
  _exfr_XForm *composed = exfr_XFormCompose(shift, scale, nullptr, &err); // scale, then shift
  _exfr_XForm *composition = exfr_XFormComposition(shift, scale, &err);  // shift, then scale
  // Scale first: (1, 1) becomes (2, 3), then the shift gives (3, 3).
  ExpectMaps(composed, 1, 1, 3, 3);
  // Shift first: (1, 1) becomes (2, 1), then the scale gives (4, 3).
  ExpectMaps(composition, 1, 1, 4, 3);

  // Null operands are the identity.
  _exfr_XForm *onlyA = exfr_XFormCompose(shift, nullptr, nullptr, &err);
  _exfr_XForm *onlyB = exfr_XFormComposition(nullptr, scale, &err);
  // With both operands null the result is still a real transform that has to be freed.
  _exfr_XForm *neither = exfr_XFormCompose(nullptr, nullptr, nullptr, &err);
  ExpectMaps(onlyA, 1, 1, 2, 1);
  ExpectMaps(onlyB, 1, 1, 2, 3);
  ExpectMaps(neither, 1, 1, 1, 1);

  // The result may be an operand; polynomial steps keep their place in the chain.
  _exfr_XForm *warp = nullptr;
  {
    Efga_Polynomial *w = Warp();
    // The polynomial is deleted right after this while warp is used further on, so the transform
    // must hold coefficients of its own.
    warp = exfr_XFormCreate(w, 0, nullptr);
    efga_PolynomialDelete(w, nullptr);
  }
  EXPECT_EQ(exfr_XFormCompose(warp, shift, shift, &err), shift); // shift := warp after shift
  // The shift takes (9, 5) to (10, 5) and the quadratic takes that to (12, 4).
  ExpectMaps(shift, 9, 5, 12, 4);
  EXPECT_EQ(err, nullptr);
  Free({shift, scale, composed, composition, onlyA, onlyB, neither, warp});
}

// Finite steps whose merged coefficients leave the doubles are refused, the transform written to
// left as it was; a result that is not finite only because an operand is not stays as it is.
TEST(ExfrCompose, CoefficientsThatLeaveTheDoublesAreRefused) {
  // The largest double is about 1.8e308. Composing huge with itself needs 1e616 and two shifts by
  // 1e308 need 2e308, while the inverse of tiny has an offset of -1e300 / 1e-300 = -1e600.
  _exfr_XForm *huge = exfr_XFormCreateUsingCoeffs(1e308, 0, 0, 0, 1e308, 0, nullptr);
  _exfr_XForm *far = exfr_XFormTranslate(nullptr, 1e308, 0, nullptr);
  _exfr_XForm *tiny = exfr_XFormCreateUsingCoeffs(1e-300, 0, 1e300, 0, 1, 0, nullptr);
  _exfr_XForm *target = exfr_XFormCreateUsingCoeffs(2, 0, 1, 0, 3, 0, nullptr);
  const struct {
    const char *what, *reporter;
    int32_t code;
    _exfr_XForm *written; // the transform the call would change
    std::function<_exfr_XForm *(Eerr_ErrorReport **)> call;
  } refused[] = {
      {"compose", "exfr_XFormCompose", 3, target, [&](Eerr_ErrorReport **e) { return exfr_XFormCompose(huge, huge, target, e); }},
      {"composition", "exfr_XFormComposition", 3, nullptr, [&](Eerr_ErrorReport **e) { return exfr_XFormComposition(huge, huge, e); }},
      {"shifts", "exfr_XFormCompose", 3, nullptr, [&](Eerr_ErrorReport **e) { return exfr_XFormCompose(far, far, nullptr, e); }},
      {"translate", "exfr_XFormTranslate", 3, far, [&](Eerr_ErrorReport **e) { return exfr_XFormTranslate(far, 1e308, 0, e); }},
      {"inverse", "exfr_XFormInvert", 5, target, [&](Eerr_ErrorReport **e) { return exfr_XFormInvert(tiny, target, e); }},
  };
  for (const auto &r : refused) {
    // A snapshot taken before the call shows whether a refused call changed its destination. Cases
    // that create a new transform have null here, and the copy of null still compares as the same
    // as null.
    _exfr_XForm *before = exfr_XFormCopy(r.written, nullptr, nullptr);
    // Declared inside the loop, so each refused call starts without an earlier report.
    taviron::testing::ErrorSlot err;
    EXPECT_EQ(r.call(&err), nullptr) << r.what;
    EXPECT_TRUE(taviron::testing::Reported(err, r.reporter, r.code)) << r.what;
    EXPECT_TRUE(exfr_XFormIsSame(r.written, before, nullptr)) << r.what << ": left as it was";
    Free({before});
  }
  // An operand that is not finite is taken as it stands.
  _exfr_XForm *nan = exfr_XFormCreateUsingCoeffs(NAN, 0, 0, 0, 1, 0, nullptr);
  Eerr_ErrorReport *err = nullptr;
  _exfr_XForm *withNan = exfr_XFormCompose(nan, target, nullptr, &err);
  EXPECT_NE(withNan, nullptr);
  EXPECT_EQ(err, nullptr);
  Free({huge, far, tiny, target, nan, withNan});
}

TEST(ExfrInvert, InversesUndoTheTransform) {
  Efga_Polynomial *warp = Warp();
  // This is deliberately not the inverse of the quadratic, so the result shows whether the stored
  // reverse was used or something was computed instead.
  Efga_Polynomial *fakeReverse = Poly(2, {1, 0, 0, 0, 0, -1}, {0, 1, 0, 0, 0, 0});
  _exfr_XForm *affine = exfr_XFormCreateUsingCoeffs(2, 1, 5, -1, 3, -4, nullptr);
  _exfr_XForm *pair = exfr_XFormCreateFromPolyPair(warp, fakeReverse, nullptr);
  Eerr_ErrorReport *err = nullptr;

  _exfr_XForm *inverse = exfr_XFormInvert(affine, nullptr, &err);
  // Applying the transform and then its inverse must lead (7, -3) back to itself.
  _exfr_XForm *round = exfr_XFormComposition(affine, inverse, &err);
  ExpectMaps(round, 7, -3, 7, -3);
  // The explicit inverse of a pair is used as it stands (here a plain shift by -1).
  _exfr_XForm *pairInverse = exfr_XFormInvert(pair, nullptr, &err);
  // The stored reverse only subtracts 1 from x, so (10, 5) gives (9, 5).
  ExpectMaps(pairInverse, 10, 5, 9, 5);
  // Inverting into itself.
  EXPECT_EQ(exfr_XFormInvert(affine, affine, &err), affine);
  // The transform now holds its own inverse, so inverting once more gives the original: (1, 1)
  // goes to (2 + 1 + 5, -1 + 3 - 4) = (8, -2).
  _exfr_XForm *again = exfr_XFormInvert(affine, nullptr, &err);
  ExpectMaps(again, 1, 1, 8, -2);
  // The null transform inverts to the identity.
  _exfr_XForm *identity = exfr_XFormInvert(nullptr, nullptr, &err);
  ExpectMaps(identity, 1, 2, 1, 2);
  EXPECT_EQ(err, nullptr);

  _exfr_XForm *warpOnly = exfr_XFormCreate(warp, 0, nullptr);
  // The rows are proportional, with determinant 1 × 4 - 2 × 2 = 0, so the whole plane falls on a
  // line.
  _exfr_XForm *flat = exfr_XFormCreateUsingCoeffs(1, 2, 0, 2, 4, 0, nullptr);
  // The linear part is zero, so every point lands on (1, 1) and nothing can be recovered.
  _exfr_XForm *zero = exfr_XFormCreateUsingCoeffs(0, 0, 1, 0, 0, 1, nullptr);
  const struct {
    const char *what;
    _exfr_XForm *x;
    int32_t code;
  } bad[] = {{"order 2 without inverse", warpOnly, 2}, {"singular", flat, 3}, {"collapses", zero, 3}};
  for (const auto &b : bad) {
    // The destination starts as a copy of a known transform, so a refused inversion that wrote
    // part of its result would be noticed.
    _exfr_XForm *keep = exfr_XFormCopy(affine, nullptr, nullptr);
    EXPECT_EQ(exfr_XFormInvert(b.x, keep, &err), nullptr) << b.what;
    ASSERT_NE(err, nullptr) << b.what;
    EXPECT_EQ(err->code, b.code) << b.what;
    eerr_DeleteErrorReportEx(&err);
    EXPECT_TRUE(exfr_XFormIsSame(keep, affine, nullptr)) << "destination left as it was";
    Free({keep});
  }
  Free({affine, pair, inverse, round, pairInverse, again, identity, warpOnly, flat, zero});
  efga_PolynomialDelete(warp, nullptr);
  efga_PolynomialDelete(fakeReverse, nullptr);
}

// Linear parts whose determinant leaves the doubles (very small or very large scales) are still
// inverted; ones singular at any scale are still refused.
TEST(ExfrInvert, ScalesAtTheEndsOfTheDoubles) {
  // Both arrays use the order of exfr_XFormCreateUsingCoeffs: two linear terms and an offset for
  // x, then the same for y. In the first case the determinant is 2e-600, which becomes 0 in a
  // double, although each entry of the inverse can be represented.
  const struct {
    double m[6];
    double inverse[6];
  } cases[] = {
      {{1e-300, 0, 5, 0, 2e-300, -4}, {1e300, 0, -5e300, 0, 5e299, 2e300}},
      {{0, 1e-200, 0, -4e-200, 0, 0}, {0, -2.5e199, 0, 1e200, 0, 0}},
      {{3e200, 1e200, 1, -1e200, 2e200, 2}, {2 / 7e200, -1 / 7e200, 0, 1 / 7e200, 3 / 7e200, 0}},
      // Determinants below the normal doubles (which keep only a few of their bits).
      {{1e-160, 0, 0, 0, 1e-160, 0}, {1e160, 0, 0, 0, 1e160, 0}},
      {{1e-150, 0, 1, 0, 1e-170, 1}, {1e150, 0, -1e150, 0, 1e170, -1e170}},
  };
  for (const auto &c : cases) {
    _exfr_XForm *x = exfr_XFormCreateUsingCoeffs(c.m[0], c.m[1], c.m[2], c.m[3], c.m[4], c.m[5], nullptr);
    Eerr_ErrorReport *err = nullptr;
    _exfr_XForm *inverse = exfr_XFormInvert(x, nullptr, &err);
    ASSERT_NE(inverse, nullptr) << c.m[0];
    EXPECT_EQ(err, nullptr);
    double got[6];
    // Reads the inverse back as six plain numbers. The tolerances below are relative, so a 0
    // listed in the linear part asks for exactly 0.
    ASSERT_TRUE(exfr_XFormAffineExtractIfPresent(inverse, got, nullptr));
    // The translation follows from the linear part; the linear part is checked exactly.
    for (int i : {0, 1, 3, 4}) EXPECT_NEAR(got[i], c.inverse[i], 1e-15 * std::abs(c.inverse[i])) << c.m[0] << " " << i;
    // An offset listed as 0 is skipped, because the relative tolerance would be zero there. In the
    // third case the true y offset is -(1 × 1 + 3 × 2) / 7e200 = -1e-200, which the table leaves
    // as 0.
    for (int i : {2, 5}) {
      if (c.inverse[i] != 0) {
        EXPECT_NEAR(got[i], c.inverse[i], 1e-15 * std::abs(c.inverse[i])) << c.m[0] << " " << i;
      }
    }
    Free({x, inverse});
  }
  // The second row is twice the first, so the determinant is zero at either scale. The plain
  // products underflow to 0 at 1e-300 and overflow to infinity at 1e300, yet both must be refused
  // as singular with code 3.
  for (double scale : {1e-300, 1e300}) {
    _exfr_XForm *flat = exfr_XFormCreateUsingCoeffs(scale, 2 * scale, 0, 2 * scale, 4 * scale, 0, nullptr);
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(exfr_XFormInvert(flat, nullptr, &err), nullptr) << scale;
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 3);
    eerr_DeleteErrorReportEx(&err);
    Free({flat});
  }
}

TEST(ExfrCompare, SameMappingBuiltDifferentlyAndAffineExtraction) {
  _exfr_XForm *direct = exfr_XFormCreateUsingCoeffs(2, 0, 1, 0, 3, 0, nullptr);
  _exfr_XForm *scale = exfr_XFormCreateUsingCoeffs(2, 0, 0, 0, 3, 0, nullptr);
  // Scaling and then shifting gives x' = 2x + 1, y' = 3y, the same mapping as direct, which was
  // made in one call. The copy keeps scale itself unshifted.
  _exfr_XForm *built = exfr_XFormTranslate(exfr_XFormCopy(scale, nullptr, nullptr), 1, 0, nullptr);
  _exfr_XForm *back = exfr_XFormInvert(scale, nullptr, nullptr);
  // A scale followed by its inverse leaves nothing, and must compare equal to a new transform as
  // well as to null.
  _exfr_XForm *cancelled = exfr_XFormComposition(scale, back, nullptr);
  _exfr_XForm *fresh = exfr_XFormNew();
  Efga_Polynomial *w = Warp();
  _exfr_XForm *warp1 = exfr_XFormCreate(w, 0, nullptr);
  _exfr_XForm *warp2 = exfr_XFormCopy(warp1, nullptr, nullptr);
  _exfr_XForm *warpShifted = exfr_XFormTranslate(exfr_XFormCopy(warp1, nullptr, nullptr), 0, 1, nullptr);
  const struct {
    _exfr_XForm *a, *b;
    int32_t same;
  } pairs[] = {
      {direct, built, 1},      {direct, scale, 0},      {cancelled, fresh, 1}, {cancelled, nullptr, 1},
      {warp1, warp2, 1},       {warp1, warpShifted, 0}, {warp1, direct, 0},    {nullptr, nullptr, 1},
  };
  for (const auto &p : pairs) EXPECT_EQ(exfr_XFormIsSame(p.a, p.b, nullptr), p.same);
  // A transform is the same as itself and its copies whatever its coefficients hold.
  _exfr_XForm *nan = exfr_XFormCreateUsingCoeffs(1, NAN, 0, 0, 1, 0, nullptr);
  // NAN is unequal to itself, so comparing the coefficients with plain equality would make such a
  // transform differ from its own copy.
  _exfr_XForm *nanCopy = exfr_XFormCopy(nan, nullptr, nullptr);
  Efga_Polynomial *nanWarp = Poly(2, {1, 0, NAN, 0, 0, 1}, {0, 1, 0, -0.02, 0, 0});
  _exfr_XForm *nanPoly = exfr_XFormCreate(nanWarp, 0, nullptr);
  for (const auto &p : {std::pair{nan, nan}, std::pair{nan, nanCopy}, std::pair{nanPoly, nanPoly}})
    EXPECT_EQ(exfr_XFormIsSame(p.first, p.second, nullptr), 1);
  // Accepting NAN against NAN must not go as far as accepting NAN against an ordinary number.
  EXPECT_EQ(exfr_XFormIsSame(nan, direct, nullptr), 0);
  Free({nan, nanCopy, nanPoly});
  efga_PolynomialDelete(nanWarp, nullptr);

  double c[6] = {};
  EXPECT_TRUE(exfr_XFormAffineExtractIfPresent(built, c, nullptr));
  EXPECT_EQ(std::vector<double>(c, c + 6), (std::vector<double>{2, 0, 1, 0, 3, 0}));
  // Null yields the coefficients of the identity, overwriting what the previous extraction left in
  // the array.
  EXPECT_TRUE(exfr_XFormAffineExtractIfPresent(nullptr, c, nullptr));
  EXPECT_EQ(std::vector<double>(c, c + 6), (std::vector<double>{1, 0, 0, 0, 1, 0}));
  // A second-order step cannot be expressed by six coefficients, so the extraction says no.
  EXPECT_FALSE(exfr_XFormAffineExtractIfPresent(warp1, c, nullptr));
  // A first-order pair with its own inverse still counts as affine.
  Efga_Polynomial *a = Poly(1, {0, -1, 4}, {1, 0, 0});
  // The polynomial is x' = 4 - y, y' = x, a quarter turn with an offset, and this is its true
  // inverse.
  Efga_Polynomial *ai = efga_PolynomialInvert(a, nullptr, nullptr);
  _exfr_XForm *pair = exfr_XFormCreateFromPolyPair(a, ai, nullptr);
  EXPECT_TRUE(exfr_XFormAffineExtractIfPresent(pair, c, nullptr));
  EXPECT_EQ(std::vector<double>(c, c + 6), (std::vector<double>{0, -1, 4, 1, 0, 0}));

  // Rotation angles: of an affine rotation, and measured along the x axis otherwise.
  Efga_Polynomial *r = efga_PolyCreate2DAffine(5, 5, kPi / 6, 2, 2, nullptr);
  // Both axes have length 2, so the linear part is a rotation by 30° times a uniform scale, which
  // must not affect the angle.
  _exfr_XForm *rotation = exfr_XFormCreate(r, 0, nullptr);
  EXPECT_NEAR(exfr_XFormFindRotationAngle(rotation, nullptr), kPi / 6, 1e-12);
  // The direction (1, 0) is taken to (0, 1), which is a turn of 90°.
  EXPECT_NEAR(exfr_XFormFindRotationAngle(pair, nullptr), kPi / 2, 1e-12);
  EXPECT_EQ(exfr_XFormFindRotationAngle(nullptr, nullptr), 0);
  // The warp takes (0, 0) to (1, 0) and (1, 0) to (2.01, 0): no turn; after the rotation, 30°.
  _exfr_XForm *turned = exfr_XFormComposition(warp1, rotation, nullptr);
  // The curve keeps the direction of the x axis between the two probe points, so the angle comes
  // from the rotation that follows it.
  EXPECT_NEAR(exfr_XFormFindRotationAngle(turned, nullptr), kPi / 6, 1e-12);

  Free({direct, scale, built, back, cancelled, fresh, warp1, warp2, warpShifted, pair, rotation, turned});
  for (Efga_Polynomial *p : {w, a, ai, r}) efga_PolynomialDelete(p, nullptr);
}

TEST(ExfrTransform, PointsMatricesAndBlocks) {
  // The transform is x' = 10 - y, y' = x. The three points below go to (10, 1), (7, 2) and (6,
  // -1).
  _exfr_XForm *x = exfr_XFormCreateUsingCoeffs(0, -1, 10, 1, 0, 0, nullptr);
  Egda_BaseData *src = Points({{1, 0}, {2, 3}, {-1, 4}});
  Eerr_ErrorReport *err = nullptr;

  // A null target makes the call create one with as many columns as the source.
  Egda_BaseData *fresh = exfr_Transform(x, src, nullptr, &err);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->columns, 3);
  EXPECT_EQ(E(fresh, 0, 1), 7);
  EXPECT_EQ(E(fresh, 1, 2), -1);
  EXPECT_EQ(E(src, 0, 1), 2); // source untouched

  // TransformN takes the first n points and leaves the rest of the target alone.
  Egda_BaseData *target = Points({{0, 0}, {0, 0}, {99, 99}});
  // The third point, (99, 99), is a marker: it lies beyond the two points asked for and has to
  // keep its value.
  EXPECT_EQ(exfr_TransformN(x, src, target, 2, &err), target);
  EXPECT_EQ(E(target, 0, 1), 7);
  EXPECT_EQ(E(target, 0, 2), 99);
  // With no target given, the new block is sized by the count and not by the source.
  Egda_BaseData *two = exfr_TransformN(x, src, nullptr, 2, &err);
  EXPECT_EQ(two->columns, 2);

  // In place, also through a row-by-row raster holding the same points and a polynomial step.
  Efga_Polynomial *w = Warp();
  _exfr_XForm *chain = exfr_XFormCreate(w, 0, nullptr);
  // The destination is the second operand, which runs first, so chain now applies the quadratic
  // and then the quarter turn.
  chain = exfr_XFormCompose(x, chain, chain, nullptr);
  Egda_BaseData *raster = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
  // In a raster the pitch steps from row to row and the column indexes within a row, the reverse
  // of what E does.
  auto rasterAt = [&](int r, int c) -> double & { return reinterpret_cast<double *>(raster->origin + r * raster->pitch)[c]; };
  for (int c = 0; c < 3; ++c) {
    // The points are copied before src is transformed in place below; afterwards the originals
    // would be gone.
    rasterAt(0, c) = E(src, 0, c);
    rasterAt(1, c) = E(src, 1, c);
  }
  EXPECT_EQ(exfr_Transform(chain, src, src, &err), src);
  EXPECT_EQ(exfr_Transform(chain, raster, raster, &err), raster);
  for (int c = 0; c < 3; ++c) {
    // Both layouts must give the same results for the same points, allowing for a difference in
    // the last few bits.
    EXPECT_DOUBLE_EQ(rasterAt(0, c), E(src, 0, c));
    EXPECT_DOUBLE_EQ(rasterAt(1, c), E(src, 1, c));
  }
  // (2, 3) -> warp (3.04, 2.88) -> (10 - 2.88, 3.04)
  EXPECT_NEAR(E(src, 0, 1), 7.12, 1e-12);
  EXPECT_NEAR(E(src, 1, 1), 3.04, 1e-12);
  EXPECT_EQ(err, nullptr);

  Egda_BaseData *small = Points({{0, 0}});
  Egda_BaseData *threeRows = egda_BaseDataCreate(3, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *ints = egda_BaseDataCreate(2, 3, EGDA_TYPE_S32, EGDA_MATRIX, nullptr, nullptr);
  // Four-byte elements labelled f64: each point was read and written as doubles over the
  // neighbouring elements, the last past the buffer.
  Egda_BaseData *narrow = egda_BaseDataCreate(2, 3, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
  for (int i = 0; i < 6; ++i) reinterpret_cast<float *>(narrow->data)[i] = static_cast<float>(i);
  // Only the label changes: the six elements still take 24 bytes, where six doubles need 48. A
  // check of the pixel type alone would let this block through.
  narrow->pixelType = EGDA_TYPE_F64;
  // The bytes are saved before the refused calls, since the elements can no longer be read
  // according to their label.
  const std::string narrowBytes(reinterpret_cast<const char *>(narrow->data), 6 * sizeof(float));
  const struct {
    const char *what;
    std::function<Egda_BaseData *()> call;
  } bad[] = {
      {"target too small", [&] { return exfr_Transform(x, src, small, &err); }},
      {"three rows", [&] { return exfr_Transform(x, threeRows, nullptr, &err); }},
      {"not f64", [&] { return exfr_Transform(x, ints, nullptr, &err); }},
      {"null source", [&] { return exfr_Transform(x, nullptr, nullptr, &err); }},
      {"count past the end", [&] { return exfr_TransformN(x, src, nullptr, 4, &err); }},
      {"narrow elements in place", [&] { return exfr_Transform(x, narrow, narrow, &err); }},
      {"narrow target", [&] { return exfr_Transform(x, src, narrow, &err); }},
  };
  for (const auto &b : bad) {
    EXPECT_EQ(b.call(), nullptr) << b.what;
    EXPECT_NE(err, nullptr) << b.what;
    eerr_DeleteErrorReportEx(&err);
  }
  // The refused calls must not have written anything, either in place or with the narrow block as
  // target.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(narrow->data), narrowBytes.size()), narrowBytes);

  // Blocks: a new target, in place, and into a block of another shape.
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 2, 2, EGDA_TYPE_F64, nullptr);
  // Sets point 1 of part 1 to (1, 0), which the transform takes to (10, 1).
  E(block->parts[1], 0, 1) = 1;
  Efga_CoordinateBlock *out = exfr_CoordBlockTransform(x, block, nullptr, &err);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(E(out->parts[1], 0, 1), 10);
  EXPECT_EQ(E(out->parts[1], 1, 1), 1);
  EXPECT_EQ(E(block->parts[1], 0, 1), 1);
  // This block starts with one part of seven points, and must take on the source's shape of two
  // parts with two points each.
  Efga_CoordinateBlock *other = efga_BaseCoordBlockCreate(2, 7, 1, EGDA_TYPE_F64, nullptr);
  EXPECT_EQ(exfr_CoordBlockTransform(nullptr, out, other, &err), other); // null: a copy
  EXPECT_EQ(other->count, 2);
  EXPECT_EQ(other->parts[1]->columns, 2);
  EXPECT_EQ(E(other->parts[1], 0, 1), 10);
  // The block still held (1, 0) because the earlier call wrote to a new one, so transforming in
  // place gives 10 here as well.
  EXPECT_EQ(exfr_CoordBlockTransform(x, block, block, &err), block);
  EXPECT_EQ(E(block->parts[1], 0, 1), 10);
  EXPECT_EQ(err, nullptr);

  for (Egda_BaseData *m : {src, fresh, target, two, raster, small, threeRows, ints, narrow}) egda_BaseDataDelete(m, nullptr);
  for (Efga_CoordinateBlock *b : {block, out, other}) efga_CoordBlockDelete(b, nullptr);
  efga_PolynomialDelete(w, nullptr);
  Free({x, chain});
}

TEST(ExfrTransform, ObjectPolynomialCarriesLocalScale) {
  // The polynomial maps (u, v) to (10 + 3u, 20 + 2v): the constants are the centre and the columns
  // the two axes.
  Efga_Polynomial *ellipse = efga_PolyCreate2DAffine(10, 20, 0, 3, 2, nullptr); // semi-axes 3, 2
  Eerr_ErrorReport *err = nullptr;

  // Affine transform: the exact composition.
  _exfr_XForm *zoom = exfr_XFormCreateUsingCoeffs(0, -2, 1, 2, 0, 0, nullptr); // turn and double
  Efga_Polynomial *p = exfr_TransformObjectPoly(zoom, ellipse, 1, 1, &err);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->order, 1);
  // Substituting into x' = 1 - 2y, y' = 2x gives x' = 1 - 2(20 + 2v) = -4v - 39 and y' = 2(10 +
  // 3u) = 6u + 20. Each row lists the u term, the v term and the constant.
  const double expected[2][3] = {{0, -4, -39}, {6, 0, 20}};
  for (int r = 0; r < 2; ++r) {
    EXPECT_NEAR(E(p->coefficients, r, 0), expected[r][0], 1e-12);
    EXPECT_NEAR(E(p->coefficients, r, 1), expected[r][1], 1e-12);
    EXPECT_NEAR(E(p->constants, r, 0), expected[r][2], 1e-12);
  }
  // No transform: the polynomial itself.
  Efga_Polynomial *same = exfr_TransformObjectPoly(nullptr, ellipse, 1, 1, &err);
  // Two entries stand for the whole: the first axis and the y of the centre come back unchanged.
  EXPECT_NEAR(E(same->coefficients, 0, 0), 3, 1e-15);
  EXPECT_NEAR(E(same->constants, 1, 0), 20, 1e-15);

  // A curved transform: differences over the given steps of the polynomial's frame.
  Efga_Polynomial *w = Warp();
  _exfr_XForm *warp = exfr_XFormCreate(w, 0, nullptr);
  Efga_Polynomial *local = exfr_TransformObjectPoly(warp, ellipse, 1, 1, &err);
  ASSERT_NE(local, nullptr);
  // The centre and the ends of the two unit steps, mapped through the curve: (10, 20) gives (12,
  // 16), (13, 20) gives (15.69, 14.8) and (10, 22) gives (12, 17.6).
  const auto [ox, oy] = Apply(warp, 10, 20);
  const auto [ux, uy] = Apply(warp, 13, 20);
  const auto [vx, vy] = Apply(warp, 10, 22);
  EXPECT_NEAR(E(local->constants, 0, 0), ox, 1e-12);
  EXPECT_NEAR(E(local->constants, 1, 0), oy, 1e-12);
  // The columns are differences from the mapped centre: (3.69, -1.2) for the first axis and (0,
  // 1.6) for the second. The result is therefore a linear picture of the curve near the centre.
  EXPECT_NEAR(E(local->coefficients, 0, 0), ux - ox, 1e-12);
  EXPECT_NEAR(E(local->coefficients, 1, 0), uy - oy, 1e-12);
  EXPECT_NEAR(E(local->coefficients, 0, 1), vx - ox, 1e-12);
  EXPECT_NEAR(E(local->coefficients, 1, 1), vy - oy, 1e-12);

  // A step of zero has no difference to measure along that axis, so the call must refuse it.
  EXPECT_EQ(exfr_TransformObjectPoly(warp, ellipse, 0, 1, &err), nullptr);
  ASSERT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  Efga_Polynomial *oneD = efga_BasePolynomialCreate(5, 1, 1, EGDA_TYPE_F64, nullptr);
  EXPECT_EQ(exfr_TransformObjectPoly(zoom, oneD, 1, 1, &err), nullptr);
  ASSERT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  for (Efga_Polynomial *q : {ellipse, p, same, w, local, oneD}) efga_PolynomialDelete(q, nullptr);
  Free({zoom, warp});
}

// Reads the statements exfr_XFormPrint writes, the way a composition file reader does: each
// statement makes a transform, linked after the previous one.
class StatementReader {
public:
  // Splits the text into words at white space. Commas, semicolons and braces are tokens of their
  // own even when they touch a word, so "2, 0" becomes "2", ",", "0".
  explicit StatementReader(const std::string &text) {
    std::string word;
    // Ends the current word. An empty one is dropped, so runs of spaces, or a space after a comma,
    // add no token.
    auto end = [&] {
      if (!word.empty()) tokens_.push_back(word);
      word.clear();
    };
    for (char c : text) {
      // The cast is needed because std::isspace is undefined for negative values other than EOF,
      // which a plain char may hold.
      if (std::isspace(static_cast<unsigned char>(c))) end();
      else if (c == ',' || c == ';' || c == '{' || c == '}') { end(); tokens_.push_back(std::string(1, c)); }
      else word += c;
    }
    // Stores a last word that no separator follows.
    end();
  }

  // Links the statements in text order, the first one acting first. Returns null when a statement
  // cannot be read, and also for text without tokens. The caller frees the result.
  _exfr_XForm *Read() {
    _exfr_XForm *chain = nullptr;
    while (pos_ < tokens_.size()) {
      _exfr_XForm *next = Statement();
      if (!next) {
        exfr_XFormFree(&chain, nullptr);
        return nullptr;
      }
      // On the first pass chain is null, which counts as the identity. Each link makes a new
      // transform, so both operands are freed afterwards.
      _exfr_XForm *linked = exfr_XFormComposition(chain, next, nullptr);
      exfr_XFormFree(&chain, nullptr);
      exfr_XFormFree(&next, nullptr);
      chain = linked;
    }
    return chain;
  }

private:
  // Past the end this gives an empty string, which matches no keyword and is not a number, so
  // truncated text fails without an index check at each call.
  const std::string &Next() {
    static const std::string none;
    return pos_ < tokens_.size() ? tokens_[pos_++] : none;
  }
  // The token is consumed whether it matches or not; callers give up on a mismatch and do not try
  // another reading.
  bool Expect(const char *t) { return Next() == t; }
  // The whole token must be a number: an empty token or one with trailing characters clears ok_.
  // The value is returned anyway, so callers have to look at ok_ before using it.
  double Number() {
    const std::string &t = Next();
    char *end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || *end) ok_ = false;
    return v;
  }
  // Reads up to the next semicolon but does not consume it. Each call to Number moves on by one
  // token, so the loop ends even when a token is not a number.
  std::vector<double> Numbers() {
    std::vector<double> v;
    while (pos_ < tokens_.size() && tokens_[pos_] != ";") v.push_back(Number());
    return v;
  }
  // Builds a polynomial of n terms from a flat list: n terms and a constant for x, then the same
  // for y. With n = 5 that is 12 values, with the constants at positions 5 and 11.
  Efga_Polynomial *List(int n, const std::vector<double> &v) {
    // An empty list means that there is no such polynomial, as in "REVERSE ;", and is not an
    // error.
    if (v.empty()) return nullptr;
    if (static_cast<int>(v.size()) != 2 * (n + 1)) { ok_ = false; return nullptr; }
    // The text gives a term count and no order, so the polynomial is sized by n to get a column
    // for each term.
    Efga_Polynomial *p = efga_BasePolynomialCreate(1, 2, n, EGDA_TYPE_F64, nullptr);
    for (int t = 0; t < n; ++t) {
      E(p->coefficients, 0, t) = v[static_cast<std::size_t>(t)];
      E(p->coefficients, 1, t) = v[static_cast<std::size_t>(n + 1 + t)];
    }
    E(p->constants, 0, 0) = v[static_cast<std::size_t>(n)];
    E(p->constants, 1, 0) = v[static_cast<std::size_t>(2 * n + 1)];
    return p;
  }
  // Reads one statement through its closing token and returns a new transform, or null if the text
  // does not follow the form.
  _exfr_XForm *Statement() {
    const std::string keyword = Next();
    if (keyword == "IDENTITY") return Expect(";") ? exfr_XFormCreateUnity() : nullptr;
    if (keyword == "AFFINE") {
      double c[6];
      for (int k = 0; k < 6; ++k) {
        c[k] = Number();
        // A comma is accepted between terms but not required. One after the sixth term is left in
        // place and then fails the check for the semicolon.
        if (k < 5 && pos_ < tokens_.size() && tokens_[pos_] == ",") ++pos_;
      }
      // Bad numbers come to light here, since Number only clears ok_ and carries on.
      if (!Expect(";") || !ok_) return nullptr;
      return exfr_XFormCreateUsingCoeffs(c[0], c[1], c[2], c[3], c[4], c[5], nullptr);
    }
    // The tests short-circuit, so tokens are consumed strictly in the order of the text and
    // reading stops at the first mismatch.
    if (keyword != "POLYPAIR" || !Expect("{") || !Expect("TERMCOUNT")) return nullptr;
    const int n = static_cast<int>(Number());
    if (!Expect(";") || !Expect("FORWARD")) return nullptr;
    Efga_Polynomial *forward = List(n, Numbers());
    Efga_Polynomial *reverse = nullptr;
    if (Expect(";") && Expect("REVERSE")) reverse = List(n, Numbers());
    _exfr_XForm *x = nullptr;
    // The forward polynomial is required and the reverse one optional. ok_ also covers a list of
    // the wrong length, which List reports by returning null.
    if (Expect(";") && Expect("}") && ok_ && forward) x = exfr_XFormCreateFromPolyPair(forward, reverse, nullptr);
    // Both are deleted on success and failure alike, so the transform returned must not depend on
    // them.
    efga_PolynomialDelete(forward, nullptr);
    efga_PolynomialDelete(reverse, nullptr);
    return x;
  }

  std::vector<std::string> tokens_;
  // Index of the next token to read; it only moves forward.
  std::size_t pos_ = 0;
  // Cleared by the first bad number or list and not set again, so one reader serves for one text.
  bool ok_ = true;
};

// Prints to a temporary file and returns what was written. It goes through a real stream because
// exfr_XFormPrint writes to a FILE.
std::string PrintToFile(const _exfr_XForm *x, int32_t indent) {
  FILE *f = std::tmpfile();
  EXPECT_EQ(exfr_XFormPrint(f, indent, x), 0);
  std::string text;
  // Changing from writing to reading on one stream requires a repositioning call in between.
  std::rewind(f);
  // c is an int so that EOF stays distinct from every byte value.
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  std::fclose(f);
  return text;
}

TEST(ExfrPrint, NumbersKeepTheirDecimalPointUnderADecimalCommaLocale) {
  // Several coefficients have fractions on purpose; whole numbers print alike under either decimal
  // sign.
  _exfr_XForm *affine = exfr_XFormCreateUsingCoeffs(2, 0.25, -1.5, 0, 2, 3.125, nullptr);
  taviron::testing::DecimalCommaLocale comma;
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  // The form separates its affine terms by commas: a decimal comma would split every fraction.
  EXPECT_EQ(PrintToFile(affine, 0), "AFFINE 2, 0.25, -1.5, 0, 2, 3.125 ;\n");
  Free({affine});
}

TEST(ExfrPrint, TextFormAndItsRoundTrip) {
  _exfr_XForm *affine = exfr_XFormCreateUsingCoeffs(2, 0, -1.5, 0, 2, 3, nullptr);
  // The indent is counted in columns and written with a tab for every 8: 16 gives two tabs, and 10
  // below gives a tab and two spaces.
  EXPECT_EQ(PrintToFile(affine, 16), "\t\tAFFINE 2, 0, -1.5, 0, 2, 3 ;\n");
  EXPECT_EQ(PrintToFile(nullptr, 10), "\t  IDENTITY ;\n");
  {
    // The capture is limited to this block, which reads the text while the capture object still
    // exists.
    taviron::testing::CapturedOutput out;
    EXPECT_EQ(exfr_XFormPrint(nullptr, 0, affine), 0); // no stream: standard output
    EXPECT_EQ(out.Out(), "AFFINE 2, 0, -1.5, 0, 2, 3 ;\n");
  }
  Efga_Polynomial *w = Warp();
  _exfr_XForm *warp = exfr_XFormCreate(w, 0, nullptr);
  // The term count leaves out the constant, so 5 terms mean 6 numbers for each output. The lines
  // inside the braces are indented 8 columns further, and a missing reverse leaves its list empty.
  EXPECT_EQ(PrintToFile(warp, 8), "\tPOLYPAIR {\n"
                                  "\t\tTERMCOUNT 5 ;\n"
                                  "\t\tFORWARD 1 0 0.01 0 0 1 0 1 0 -0.02 0 0 ;\n"
                                  "\t\tREVERSE ;\n"
                                  "\t}\n");

  // Chains of every kind read back into the same transform.
  Efga_Polynomial *cubic = efga_BasePolynomialCreate(3, 2, 2, EGDA_TYPE_F64, nullptr);
  Efga_Polynomial *cubicBack = efga_BasePolynomialCreate(3, 2, 2, EGDA_TYPE_F64, nullptr);
  // Order 3 has 2 + 3 + 4 = 9 terms. Thirds, roots and widely spread magnitudes need many digits,
  // so a print that rounded them would not compare as the same when read back.
  for (int t = 0; t < 9; ++t) {
    E(cubic->coefficients, 0, t) = 1.0 / (t + 3);
    E(cubic->coefficients, 1, t) = -1e-7 * t;
    E(cubicBack->coefficients, 0, t) = std::sqrt(t + 0.5);
    E(cubicBack->coefficients, 1, t) = 1e12 / (t + 7);
  }
  _exfr_XForm *pair = exfr_XFormCreateFromPolyPair(cubic, cubicBack, nullptr);
  // Takes in a value near the bottom of the range, a very large one and a negative zero beside
  // plain fractions.
  _exfr_XForm *odd = exfr_XFormCreateUsingCoeffs(1.0 / 3, -1e-300, 6.02214076e23, -0.0, 2.0 / 7, -kPi, nullptr);
  // These compositions lengthen the chain at its end, so last applies odd, warp, pair and affine
  // in that order.
  _exfr_XForm *chain = exfr_XFormComposition(odd, warp, nullptr);
  _exfr_XForm *longer = exfr_XFormComposition(chain, pair, nullptr);
  _exfr_XForm *last = exfr_XFormComposition(longer, affine, nullptr);
  // The cast gives the null the element type that the list needs. Null prints as IDENTITY and
  // reads back as a unity transform, which compares as the same.
  for (_exfr_XForm *x : {static_cast<_exfr_XForm *>(nullptr), affine, warp, pair, odd, chain, longer, last}) {
    const std::string text = PrintToFile(x, 16);
    _exfr_XForm *read = StatementReader(text).Read();
    ASSERT_NE(read, nullptr) << text;
    EXPECT_TRUE(exfr_XFormIsSame(read, x, nullptr)) << text;
    exfr_XFormFree(&read, nullptr);
  }
  Free({affine, warp, pair, odd, chain, longer, last});
  for (Efga_Polynomial *p : {w, cubic, cubicBack}) efga_PolynomialDelete(p, nullptr);
}

// A pair whose forward and reverse polynomials are of different orders has one term count in the
// text: both term lists are written in it, so that the text reads back into a transform that maps
// both ways as the pair does.
TEST(ExfrPrint, PairsOfDifferentOrdersReadBackMappingAlike) {
  const struct {
    int32_t forward, reverse;
  } cases[] = {{2, 1}, {1, 2}, {3, 2}, {2, 3}, {1, 3}};
  const std::pair<double, double> probes[] = {{0, 0}, {3, -2}, {-7.5, 11}, {100, 40}};
  for (const auto &c : cases) {
    Efga_Polynomial *forward = efga_BasePolynomialCreate(c.forward, 2, 2, EGDA_TYPE_F64, nullptr);
    Efga_Polynomial *reverse = efga_BasePolynomialCreate(c.reverse, 2, 2, EGDA_TYPE_F64, nullptr);
    for (Efga_Polynomial *p : {forward, reverse}) {
      // The sign makes the two polynomials clearly different, so mixing up forward and reverse
      // would move the probe points.
      const double sign = p == forward ? 1 : -1;
      for (int t = 0; t < p->coefficients->columns; ++t) {
        // At order 1 the forward polynomial comes out as x' = 2x + 0.0005y + 7, y' = 0.5y - 3, and
        // the reverse one has the small terms and the constants negated. Higher orders add small
        // terms to this.
        E(p->coefficients, 0, t) = t == 0 ? 2 : sign * 1e-3 / (t + 1);
        E(p->coefficients, 1, t) = t == 1 ? 0.5 : -sign * 1e-4 * t;
      }
      E(p->constants, 0, 0) = sign * 7;
      E(p->constants, 1, 0) = -sign * 3;
    }
    _exfr_XForm *pair = exfr_XFormCreateFromPolyPair(forward, reverse, nullptr);
    ASSERT_NE(pair, nullptr);
    const std::string text = PrintToFile(pair, 0);
    _exfr_XForm *read = StatementReader(text).Read();
    ASSERT_NE(read, nullptr) << c.forward << ", " << c.reverse << ":\n" << text;
    // The inverse maps through the stored reverse polynomial, so comparing inverses checks the
    // second term list of the text.
    _exfr_XForm *inverse = exfr_XFormInvert(pair, nullptr, nullptr);
    _exfr_XForm *readInverse = exfr_XFormInvert(read, nullptr, nullptr);
    ASSERT_NE(readInverse, nullptr) << text;
    for (auto [x, y] : probes) {
      const auto [fx, fy] = Apply(pair, x, y);
      const auto [ix, iy] = Apply(inverse, x, y);
      // The transforms are compared by where points land, since the polynomials read back share
      // one term count and may have more columns than the originals.
      ExpectMaps(read, x, y, fx, fy);
      ExpectMaps(readInverse, x, y, ix, iy);
    }
    Free({pair, read, inverse, readInverse});
    efga_PolynomialDelete(forward, nullptr);
    efga_PolynomialDelete(reverse, nullptr);
  }
}

TEST(ExfrMemory, AllocationFailuresReportWithoutLeaks) {
  Efga_Polynomial *w = Warp();
  Efga_Polynomial *a = Poly(1, {2, 1, 5}, {0, 3, -1});
  _exfr_XForm *warp = exfr_XFormCreate(w, 0, nullptr);
  _exfr_XForm *affine = exfr_XFormCreateFromAffinePoly(a, nullptr);
  _exfr_XForm *made = nullptr;
  // Serves the three sweeps that produce a transform, freeing whatever the last attempt stored in
  // made.
  auto freeMade = [&] { exfr_XFormFree(&made, nullptr); };
  // The affine polynomial is not the inverse of the quadratic; that does not matter here, as the
  // pair is only built and freed. The assignment keeps the pointer for the cleanup, and its value
  // tells the sweep whether the call succeeded.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = exfr_XFormCreateFromPolyPair(w, a, e)); }, freeMade);
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = exfr_XFormComposition(warp, affine, e)); }, freeMade);
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = exfr_XFormInvert(affine, nullptr, e)); }, freeMade);
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 3, 2, EGDA_TYPE_F64, nullptr);
  Efga_CoordinateBlock *out = nullptr;
  // The same pattern for a call that has to build a block of several parts, with its own cleanup.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (out = exfr_CoordBlockTransform(warp, block, nullptr, e)); },
                          [&] { efga_CoordBlockDelete(out, nullptr); });
  efga_CoordBlockDelete(block, nullptr);
  Free({warp, affine});
  efga_PolynomialDelete(w, nullptr);
  efga_PolynomialDelete(a, nullptr);
}

} // namespace

TEST(ExfrCreate, FromMapInformationBothDirections) {
  Eerr_ErrorReport *err = nullptr;
  Eprj_MapInfo *info = eprj_MapInfoCreate(&err);
  ASSERT_NE(info, nullptr);
  // The centres are 99 units apart in both directions and the pixels are 1 unit wide, which makes
  // an image of 100 by 100 pixels.
  eprj_MapInfoUpperLeftCenterSet(info, 1000.5, 2000.5, &err);
  eprj_MapInfoLowerRightCenterSet(info, 1099.5, 1901.5, &err); // rows run down
  eprj_MapInfoPixelSizeSet(info, 1.0, 1.0, &err);
  ASSERT_EQ(err, nullptr);
  // Direction 0 goes from pixels to map coordinates and 1 goes back; other values, such as the 2
  // below, are refused.
  _exfr_XForm *toMap = exfr_XFormCreateFromMapInfo(info, 0, &err);
  _exfr_XForm *toPixel = exfr_XFormCreateFromMapInfo(info, 1, &err);
  ASSERT_NE(toMap, nullptr);
  ASSERT_NE(toPixel, nullptr);
  ExpectMaps(toMap, 0, 0, 1000.5, 2000.5);
  // Pixel positions count from the centre of the upper left pixel, and y falls as rows increase:
  // (2, 3) gives (1000.5 + 2, 2000.5 - 3).
  ExpectMaps(toMap, 2, 3, 1002.5, 1997.5);
  // The lower right centre lies 99 pixels from the first in each direction.
  ExpectMaps(toPixel, 1099.5, 1901.5, 99, 99);
  Free({toMap, toPixel});

  EXPECT_EQ(exfr_XFormCreateFromMapInfo(info, 2, &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(exfr_XFormCreateFromMapInfo(nullptr, 0, &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  eprj_MapInfoFree(&info);
}

TEST(ExfrCreate, FromUnits) {
  // The factors follow from the units: a foot is 0.3048 m, so 10 feet are 3.048 m, and at 72
  // points to the inch 2 inches are 144 points.
  const struct {
    const char *from, *to;
    double in, out;
  } cases[] = {
      {"feet", "meters", 10.0, 3.048},
      {"meters", "meters", 7.0, 7.0},
      {"inches", "points", 2.0, 144.0},
      {"other", "meters", 5.0, 5.0}, // "other" passes values unchanged
  };
  for (const auto &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    _exfr_XForm *x = exfr_XFormCreateFromUnits(c.from, c.to, &err);
    ASSERT_NE(x, nullptr) << c.from << " -> " << c.to;
    EXPECT_EQ(err, nullptr);
    // Using the value for x and its negative for y checks that both axes are scaled alike. The
    // tolerance is wider than the default because of the conversion factors.
    ExpectMaps(x, c.in, -c.in, c.out, -c.out, 1e-9);
    Free({x});
  }
  // Neither pair has a usable factor: the first goes from a length to an angular unit, and the
  // second starts from a unit name that the call does not accept.
  for (const auto &bad : {std::pair{"meters", "dd"}, std::pair{"furlongs", "meters"}}) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(exfr_XFormCreateFromUnits(bad.first, bad.second, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->reporter, "exfr_XFormCreateFromUnits");
    eerr_DeleteErrorReportEx(&err);
  }
}
