// Coordinate transforms as chains of affine and polynomial steps.
#include "exfr.h"


#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "c_numbers.h"
#include "ecvt.h"
#include "efga_internal.h"
#include "exfr_affine.h"
#include "exfr_internal.h"
#include "egda_pixel.h"
#include "ehfa_internal.h"
#include "emsc.h"
#include "eprj_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "projection_pair.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;

namespace {

// The kind selects the branch taken when a chain is applied, inverted, compared, printed or
// written. The number itself does not go into a file: WriteSteps picks a design name for it
// instead.
enum StepKind : int32_t { kAffine = 1, kPolynomial = 2, kProjection = 3 };

// One step of a chain. Affine: m = a, b, c, d, e, f. Polynomial: forward (2-D, 2 outputs) and
// the explicit inverse or null. Projection: a pair reprojecting from its source to its
// destination (native units), or back when `inverse` is set. A step owns its polynomials and
// its pair.
struct Step {
  int32_t kind;
  double m[6];
  Efga_Polynomial *forward;
  // Null when no explicit inverse was given; exfr_XFormInvert then accepts the step only if its
  // forward polynomial is of first order.
  Efga_Polynomial *reverse;
  Eprj_ProjectionPair *pair;
  // Kept as 0 or 1, since exfr_XFormIsSame compares the flags as numbers.
  int32_t inverse;
};

} // namespace

// A point goes through steps[0] first and through the last step at the end. A null pointer and a
// count of 0 both stand for the identity. What Chain::Install puts here holds no identity step and
// no two affine steps side by side.
struct _exfr_XForm {
  int32_t count;
  Step *steps; // emsc heap array of count steps (null when count is 0)
};

namespace {

using Affine = lower::Affine;

constexpr Affine kIdentity = lower::kAffineIdentity;

// b first, then a.
Affine Then(const Affine &a, const Affine &b) { return lower::AffineThen(a, b); }

// Asked before and after a merge or an inversion, to tell coefficients that overflowed there from
// ones that came in infinite or NaN.
bool Finite(const Affine &a) {
  return std::all_of(a.begin(), a.end(), [](double v) { return std::isfinite(v); });
}

// Coefficients compare equal when their values are, NaN to NaN included: a transform is the
// same as itself whatever it holds.
bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool SameAffine(const Affine &a, const Affine &b) {
  return std::equal(a.begin(), a.end(), b.begin(), SameValue);
}

// Inverts only the linear part m[0], m[1], m[3], m[4] and leaves zero offsets for InvertAffine to
// fill in. With 2, 0, 0, 4 the determinant is 8 and the inverse is 0.5, 0, 0, 0.25.
bool InvertLinear(const Affine &m, Affine &out) {
  const double det = m[0] * m[4] - m[1] * m[3];
  // The yardstick for cancellation in the determinant: 1, 2, 2, 4 gives a determinant of 0 against
  // a scale of 8, so that part counts as singular.
  const double scale = std::abs(m[0] * m[4]) + std::abs(m[1] * m[3]);
  // A determinant below the normal doubles has lost its precision: the caller scales the part.
  if (!std::isfinite(det) || !(std::abs(det) >= std::numeric_limits<double>::min()) ||
      !(std::abs(det) > 1e-14 * scale))
    return false;
  out = {m[4] / det, -m[1] / det, 0, -m[3] / det, m[0] / det, 0};
  return true;
}

bool InvertAffine(const Affine &m, Affine &out) {
  if (!InvertLinear(m, out)) {
    // The determinant of a very large or very small (yet regular) linear part leaves the
    // doubles: invert it scaled by a power of two, which is exact, and scale the inverse back.
    const double largest = std::max({std::abs(m[0]), std::abs(m[1]), std::abs(m[3]), std::abs(m[4])});
    // A linear part of zeros has no inverse, and neither zero nor infinity has an exponent to
    // scale by.
    if (!std::isfinite(largest) || largest == 0) return false;
    // With 2^-600 on the diagonal the determinant 2^-1200 underflows to 0. Here shift is -600, the
    // scaled diagonal is 1, its inverse is 1, and scaling that by 2^600 gives the true inverse
    // 2^600.
    const int shift = std::ilogb(largest);
    Affine scaled = m;
    for (int i : {0, 1, 3, 4}) scaled[i] = std::ldexp(m[i], -shift);
    // Scaling by a power of two keeps the ratio of determinant to scale, so a part that is
    // singular in itself fails here again.
    if (!InvertLinear(scaled, out)) return false;
    for (int i : {0, 1, 3, 4}) {
      // The inverse of the scaled part is 2^shift times the inverse wanted, hence -shift a second
      // time and not its opposite.
      out[i] = std::ldexp(out[i], -shift);
      // The inverse of a very small part can lie beyond the doubles: 2^-1060 on the diagonal would
      // need 2^1060.
      if (!std::isfinite(out[i])) return false;
    }
  }
  // The offset of the inverse is the old offset sent through the inverted linear part and negated.
  // With a linear inverse of 0.5, 0, 0, 0.25 and offsets 10 and 20 it is -5 and -5.
  out[2] = -(out[0] * m[2] + out[1] * m[5]);
  out[5] = -(out[3] * m[2] + out[4] * m[5]);
  return true;
}

Affine AffineOf(const Step &s) {
  Affine a;
  std::copy(std::begin(s.m), std::end(s.m), a.begin());
  return a;
}

// The step starts out zeroed, so its polynomial and pair pointers are null and FreeStep can be
// called on it as on the other kinds.
Step AffineStep(const Affine &a) {
  Step s{};
  s.kind = kAffine;
  std::copy(a.begin(), a.end(), s.m);
  return s;
}

// The value is read as a double with no look at the pixel type: the matrices of a step's
// polynomials must hold f64 values.
double Coef(const Efga_Polynomial *p, int32_t r, int32_t c) {
  return lower::At<double>(*p->coefficients, r, c);
}
double Const(const Efga_Polynomial *p, int32_t r) { return lower::At<double>(*p->constants, r, 0); }

// Coefficients of a first-order 2-D polynomial.
Affine AffineOfPoly(const Efga_Polynomial *p) {
  return {Coef(p, 0, 0), Coef(p, 0, 1), Const(p, 0), Coef(p, 1, 0), Coef(p, 1, 1), Const(p, 1)};
}

// A first-order polynomial step passes even when it has an explicit reverse. exfr_XFormInvert
// looks for the reverse before it asks here, so a given inverse wins over a computed one.
bool IsFirstOrder(const Step &s) {
  return s.kind == kAffine || (s.kind == kPolynomial && s.forward->order == 1);
}

// Only for steps that pass IsFirstOrder: of a higher polynomial this would take the first two
// columns and lose the other terms.
Affine LinearOf(const Step &s) { return s.kind == kAffine ? AffineOf(s) : AffineOfPoly(s.forward); }

// One routine serves each kind of step because the pointers a kind does not use are null. The
// polynomial pointers are cleared so that a second call on the same step does not free them again.
void FreeStep(Step &s) {
  efga_PolynomialDelete(s.forward, nullptr);
  efga_PolynomialDelete(s.reverse, nullptr);
  s.forward = s.reverse = nullptr;
  eprj_ProjectionPairFree(&s.pair);
}

// Makes a deep copy: the new step owns polynomials or a pair of its own. On failure a report is
// left and the new step owns nothing, so the caller has nothing to free.
bool CopyStep(const Step &from, Step &to, const char *reporter, int32_t code,
              Eerr_ErrorReport **err) {
  // The assignment also brings over the pointers of the original. They are cleared at once, or the
  // FreeStep call on a failed copy would free what the original still owns.
  to = from;
  to.forward = to.reverse = nullptr;
  to.pair = nullptr;
  if (from.kind == kProjection) {
    lower::CalleeReport inner;
    to.pair = eprj_ProjectionPairCopy(from.pair, &inner);
    if (!to.pair) {
      lower::ReportCallee(err, inner, reporter, code, "eprj_ProjectionPairCopy");
      return false;
    }
    return true;
  }
  if (from.kind != kPolynomial) return true;
  to.forward = efga_PolynomialCopy(from.forward, nullptr, err);
  if (to.forward && from.reverse) to.reverse = efga_PolynomialCopy(from.reverse, nullptr, err);
  // Either copy may be the one that failed; FreeStep drops the one that was made.
  if (!to.forward || (from.reverse && !to.reverse)) {
    FreeStep(to);
    lower::Report(err, reporter, code, "Error returned from efga_PolynomialCopy");
    return false;
  }
  return true;
}

// Steps under construction; owns the polynomials of its steps until installed.
class Chain {
public:
  Chain() = default;
  // Two chains holding the same pointers would free them twice.
  Chain(const Chain &) = delete;
  Chain &operator=(const Chain &) = delete;
  // Frees the steps that were not installed. After a successful Install the list is empty and
  // nothing happens here; on an early return of the caller this is what releases the steps
  // gathered so far.
  ~Chain() {
    for (Step &s : steps_) FreeStep(s);
  }

  // Takes over the step, merging adjacent affine steps and dropping identities. The room is made
  // first: a step that cannot be kept is freed before the exception goes on.
  void Add(Step s) {
    try {
      // Room grows from 4 to 8 to 16 steps and so on. Since it is made here, the push_back calls
      // below do not allocate, so they cannot throw and lose the step.
      if (steps_.size() == steps_.capacity()) steps_.reserve(std::max<std::size_t>(4, 2 * steps_.size()));
    } catch (...) {
      FreeStep(s);
      throw;
    }
    if (s.kind == kAffine) {
      Affine a = AffineOf(s);
      // Only the last step can be a neighbour of the new one. A scale by 2 followed by a shift of
      // x by 3 merges into 2, 0, 3, 0, 2, 0, which takes x = 1 to 5. In the other order the result
      // would be 2, 0, 6, 0, 2, 0, which takes it to 8.
      if (!steps_.empty() && steps_.back().kind == kAffine) {
        const Affine before = AffineOf(steps_.back());
        const Affine merged = Then(a, before);
        // Coefficients that came in infinite or NaN do not count, only an overflow made by this
        // merge. The flag stays set for the life of the chain, even if the merged step is merged
        // again.
        if (!Finite(merged) && Finite(a) && Finite(before)) overflowed_ = true;
        a = merged;
        steps_.pop_back();
      }
      // An identity is left out also when it comes from a merge: a shift by 5 and one by -5 leave
      // no step at all. NaN compares unequal, so a step holding one is kept.
      if (a != kIdentity) steps_.push_back(AffineStep(a));
      return;
    }
    steps_.push_back(s);
  }

  // Whether two finite affine steps were merged into one whose coefficients are not finite (the
  // products left the doubles).
  bool Overflowed() const { return overflowed_; }

  // Appends deep copies of the steps of x; null adds nothing and succeeds. Copies made before a
  // failure stay in the chain, whose destructor frees them.
  bool AddCopies(const _exfr_XForm *x, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
    if (!x) return true;
    for (int32_t i = 0; i < x->count; ++i) {
      Step s;
      if (!CopyStep(x->steps[i], s, reporter, code, err)) return false;
      Add(s);
    }
    return true;
  }

  // Moves the steps into target (its old steps freed) or a new transform.
  _exfr_XForm *Install(_exfr_XForm *target, const char *reporter, int32_t code,
                       Eerr_ErrorReport **err) {
    Step *array = nullptr;
    // An empty chain is valid: it installs the identity, with a count of 0 and a null array. A
    // null result from Install therefore means that an allocation failed.
    if (!steps_.empty()) {
      array = static_cast<Step *>(emsc_HeapMalloc(steps_.size() * sizeof(Step)));
      if (!array) {
        lower::Report(err, reporter, code, "Error allocating transform steps");
        return nullptr;
      }
    }
    // Both allocations come before the target is changed. If either fails, the target keeps its
    // old steps and the new ones still belong to the chain.
    _exfr_XForm *x = target;
    if (!x) {
      x = static_cast<_exfr_XForm *>(emsc_HeapMalloc(sizeof(_exfr_XForm)));
      if (!x) {
        emsc_HeapFree(array);
        lower::Report(err, reporter, code, "Error allocating transform");
        return nullptr;
      }
    }
    // For a new transform this loop and the free below read a block fresh from emsc_HeapMalloc, so
    // they count on its being zeroed. A target that was also a source loses nothing here, as the
    // chain holds copies of its steps.
    for (int32_t i = 0; i < x->count; ++i) FreeStep(x->steps[i]);
    emsc_HeapFree(x->steps);
    // The bytes carry the ownership of the polynomials and pairs over to the transform. The
    // clear() below then drops the pointers from the chain without freeing what they point to.
    if (!steps_.empty()) std::memcpy(static_cast<void *>(array), steps_.data(), steps_.size() * sizeof(Step));
    x->steps = array;
    x->count = static_cast<int32_t>(steps_.size());
    steps_.clear();
    return x;
  }

private:
  std::vector<Step> steps_;
  bool overflowed_ = false;
};

// False with a report (code) when the chain merged finite steps into coefficients that are not
// finite: such a transform maps every point to infinity or NaN.
bool CheckFinite(const Chain &chain, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  // Coefficients that were given as infinity or NaN pass; only an overflow in a merge is refused.
  // Callers ask before Install, so a refused result leaves their target as it was.
  if (!chain.Overflowed()) return true;
  lower::Report(err, reporter, code, "The coefficients of the resulting transform are not finite");
  return false;
}

// A copy of a polynomial as a 2-D polynomial of 2 outputs. A first-order polynomial whose term
// count is that of a 2-D polynomial of order k is read as that polynomial.
Efga_Polynomial *Copy2D(const Efga_Polynomial *p, const char *reporter, int32_t code,
                        Eerr_ErrorReport **err) {
  const int32_t inputs = efga_PolynomialInputCount(p);
  // The two rows are the outputs x and y. AffineOfPoly and PrintTerms read exactly these two, so
  // other shapes have to be stopped before they become a step.
  if (inputs < 1 || p->coefficients->rows != 2) {
    lower::Report(err, reporter, code, "Invalid polynomial: a 2-D polynomial with 2 outputs is needed");
    return nullptr;
  }
  int32_t order = p->order;
  if (inputs != 2) {
    order = 0;
    if (p->order == 1)
      for (int32_t k = 1; order == 0; ++k) {
        // Besides its constant, a full 2-D polynomial has 2 terms at order 1, 5 at order 2 and 9
        // at order 3. A first-order polynomial with 5 columns is thus taken as order 2, while one
        // with 3 columns matches none: 5 is already too many and the loop stops.
        const int32_t terms = efga_PolynomialTermCount(k, 2);
        if (terms < 0 || terms > p->coefficients->columns) break;
        if (terms == p->coefficients->columns) order = k;
      }
    if (order == 0) {
      lower::Report(err, reporter, code,
                    "Invalid polynomial: %d inputs where a 2-D polynomial is needed", inputs);
      return nullptr;
    }
  }
  Efga_Polynomial *copy = efga_PolynomialCopy(p, nullptr, err);
  if (!copy) {
    lower::Report(err, reporter, code, "Error returned from efga_PolynomialCopy");
    return nullptr;
  }
  // Only the order changes. The coefficients are in the copy already, one column for each term,
  // and now count as the terms of that order.
  copy->order = order;
  return copy;
}

// True when the points lie as x, y pairs of doubles without gaps, 16 bytes to a point, so that a
// plain pointer can walk them.
bool Compact(const Egda_BaseData &m) {
  return lower::IsColumnMajor(m) && m.elementSize == 8 && m.pitch == 16;
}

// A matrix of 0 columns passes, provided it has an origin. The type and element size are checked
// because the points are read as doubles from here on.
bool ValidPoints(const Egda_BaseData *m) {
  return m && m->pixelType == EGDA_TYPE_F64 && m->elementSize == sizeof(double) && m->origin && m->rows == 2 &&
         m->columns >= 0;
}

void ApplyAffine(const Affine &a, Egda_BaseData &m, int32_t n) {
  if (Compact(m)) {
    double *p = reinterpret_cast<double *>(m.origin);
    for (int32_t k = 0; k < n; ++k, p += 2) lower::AffineMap(a, p[0], p[1], p[0], p[1]);
    return;
  }
  // Other layouts, such as padded columns, go element by element. In both branches the caller has
  // made sure that m has at least n columns.
  for (int32_t k = 0; k < n; ++k) {
    double &x = lower::At<double>(m, 0, k);
    double &y = lower::At<double>(m, 1, k);
    lower::AffineMap(a, x, y, x, y);
  }
}

// Reprojects the first n points of m in place (all or nothing).
bool ApplyProjection(const Step &s, Egda_BaseData &m, int32_t n, const char *reporter, int32_t code,
                     Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  int32_t status;
  // The pair works on packed x, y pairs. A compact matrix is handed over directly; other layouts
  // go through a packed copy, which is written back only when the call succeeded.
  if (Compact(m)) {
    status = eprj_ProjectionPairTransform(s.pair, s.inverse, n, reinterpret_cast<double *>(m.origin),
                                          &inner);
  } else {
    std::vector<double> xy(2 * static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
      xy[2 * k] = lower::At<double>(m, 0, k);
      xy[2 * k + 1] = lower::At<double>(m, 1, k);
    }
    status = eprj_ProjectionPairTransform(s.pair, s.inverse, n, xy.data(), &inner);
    if (status == 0)
      for (int32_t k = 0; k < n; ++k) {
        lower::At<double>(m, 0, k) = xy[2 * k];
        lower::At<double>(m, 1, k) = xy[2 * k + 1];
      }
  }
  if (status != 0) lower::ReportCallee(err, inner, reporter, code, "eprj_ProjectionPairTransform");
  return status == 0;
}

// Applies the chain, from step `first` on, in place to the first n points of m.
bool ApplyInPlace(const _exfr_XForm *x, Egda_BaseData &m, int32_t n, const char *reporter,
                  int32_t code, Eerr_ErrorReport **err, int32_t first = 0) {
  // No transform is the identity, so the points stay as they are.
  if (!x) return true;
  for (int32_t i = first; i < x->count; ++i) {
    const Step &s = x->steps[i];
    if (s.kind == kAffine) {
      ApplyAffine(AffineOf(s), m, n);
      continue;
    }
    if (s.kind == kProjection) {
      // A failure leaves the points as the steps before this one made them. Callers that need all
      // or nothing therefore run the chain on a TransformedCopy.
      if (!ApplyProjection(s, m, n, reporter, code, err)) return false;
      continue;
    }
    // The polynomial call takes its number of points from the matrix header, so a header narrowed
    // to n columns keeps later points out of it. The view shares the data of m, which makes the
    // change one in place.
    Egda_BaseData view = m; // the first n columns
    view.columns = n;
    view.count = 2 * n;
    if (!efga_PolyTransCoords(&view, &view, s.forward, 0, err)) {
      lower::Report(err, reporter, code, "Error returned from efga_PolyTransCoords");
      return false;
    }
  }
  return true;
}

} // namespace

namespace taviron::lower {

// Gives 0 for the identity, 1 for a single affine step with its coefficients in a, and -1 for
// other chains, where a is set to the identity. A first-order polynomial step also gives -1,
// though AffineOfChain would accept it.
int32_t XFormAffineStep(const _exfr_XForm *xform, Affine &a) {
  a = kAffineIdentity;
  if (!xform || xform->count == 0) return 0;
  if (xform->count != 1 || xform->steps[0].kind != kAffine) return -1;
  a = AffineOf(xform->steps[0]);
  return 1;
}

// True when the chain does nothing but shift by whole numbers. One step with offsets 3 and -2
// gives dx = 3, dy = -2, and a null or empty transform gives 0, 0. An offset of 0.5 or a scale
// gives false, with dx and dy left as they were.
bool XFormWholeShift(const _exfr_XForm *xform, int64_t &dx, int64_t &dy) {
  constexpr double kFar = 1099511627776.0; // 2^40
  double x = 0, y = 0;
  for (int32_t i = 0; xform && i < xform->count; ++i) {
    const Step &s = xform->steps[i];
    if (s.kind != kAffine || s.m[0] != 1 || s.m[1] != 0 || s.m[3] != 0 || s.m[4] != 1) return false;
    // Written as a negated "less than" so that NaN fails as well. Whole numbers below 2^40 are
    // exact in a double and fit int64_t, so with the same limit on the sums below neither the
    // additions nor the casts lose anything.
    if (!(std::fabs(s.m[2]) < kFar) || !(std::fabs(s.m[5]) < kFar) || std::floor(s.m[2]) != s.m[2] ||
        std::floor(s.m[5]) != s.m[5])
      return false;
    x += s.m[2];
    y += s.m[5];
    if (!(std::fabs(x) < kFar) || !(std::fabs(y) < kFar)) return false;
  }
  dx = static_cast<int64_t>(x);
  dy = static_cast<int64_t>(y);
  return true;
}

} // namespace taviron::lower

namespace {

// Whether the chain holds a step that can fail for some points (a reprojection).
bool CanFail(const _exfr_XForm *x) {
  // The answer decides whether TransformPoints and exfr_CoordBlockTransform first run the chain on
  // a copy of the points.
  for (int32_t i = 0; x && i < x->count; ++i)
    if (x->steps[i].kind == kProjection) return true;
  return false;
}

// The first n points of m, transformed by the whole chain, into xy (x0, y0, x1, ...); m itself
// is not touched, so a failure changes nothing.
bool TransformedCopy(const _exfr_XForm *x, const Egda_BaseData &m, int32_t n, std::vector<double> &xy,
                     const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  xy.resize(2 * static_cast<std::size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    xy[2 * k] = lower::At<double>(m, 0, k);
    xy[2 * k + 1] = lower::At<double>(m, 1, k);
  }
  // A matrix header laid over xy, in the packed layout of two doubles to a column, so ApplyInPlace
  // works in the vector itself. It holds a raw pointer: xy must not be resized while the view is
  // in use.
  Egda_BaseData view = {};
  view.rows = 2;
  view.columns = n;
  view.pixelType = EGDA_TYPE_F64;
  view.objectType = EGDA_MATRIX;
  view.data = view.origin = reinterpret_cast<uint8_t *>(xy.data());
  view.pitch = 16;
  view.count = 2 * n;
  view.elementSize = 8;
  return ApplyInPlace(x, view, n, reporter, code, err);
}

// Writes packed results back point by point, whatever the layout of m, which must have at least n
// columns.
void Store(const std::vector<double> &xy, Egda_BaseData &m, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    lower::At<double>(m, 0, k) = xy[2 * k];
    lower::At<double>(m, 1, k) = xy[2 * k + 1];
  }
}

// The common body of exfr_Transform and exfr_TransformN. It returns the target, or a new 2 x n
// matrix when target is null, and null with a report on failure. The target may be the source
// itself.
Egda_BaseData *TransformPoints(const _exfr_XForm *xform, const Egda_BaseData *source,
                               Egda_BaseData *target, int32_t n, const char *reporter,
                               Eerr_ErrorReport **err) {
  if (!ValidPoints(source)) {
    lower::Report(err, reporter, 1, "Invalid source: a 2 x N f64 matrix is needed");
    return nullptr;
  }
  // Fewer points than the matrix holds may be asked for; in a target with more than n columns the
  // rest is left alone.
  if (n < 0 || n > source->columns) {
    lower::Report(err, reporter, 2, "Invalid point count %d for %d points", n, source->columns);
    return nullptr;
  }
  Egda_BaseData *out = target;
  lower::MatrixPtr made; // a new target goes again however the call fails (a C++ allocation too)
  if (!out) {
    // The new matrix belongs to made until release(). With a target from the caller made stays
    // empty, so no return path here frees the caller's matrix.
    made.reset(out = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err));
    if (!out) {
      lower::Report(err, reporter, 3, "Error returned from egda_BaseDataCreate");
      return nullptr;
    }
  } else if (!ValidPoints(out) || out->columns < n) {
    lower::Report(err, reporter, 4, "Invalid target: a 2 x %d f64 matrix is needed", n);
    return nullptr;
  }
  if (CanFail(xform)) { // all or nothing: the target is written only when every point made it
    std::vector<double> xy;
    if (!TransformedCopy(xform, *source, n, xy, reporter, 5, err)) return nullptr;
    Store(xy, *out, n);
    made.release();
    return out;
  }
  int32_t done = 0; // steps already applied
  // The source is left unchanged: the target gets the points, or the result of the first step, and
  // the rest of the chain runs in place on the target. When both are the same matrix no copy is
  // needed.
  if (out != source) {
    if (Compact(*out) && Compact(*source) && xform && xform->count > 0 &&
        xform->steps[0].kind == kAffine) {
      // One pass: the first step reads the source and writes the target.
      const Affine a = AffineOf(xform->steps[0]);
      const double *p = reinterpret_cast<const double *>(source->origin);
      double *q = reinterpret_cast<double *>(out->origin);
      for (int32_t k = 0; k < n; ++k, p += 2, q += 2) {
        // Both coordinates are read before either is written, since the second output needs the
        // old x as well. With 2, 0, 3, 0, 2, 1 the point (1, 4) becomes (5, 9).
        const double x = p[0], y = p[1];
        q[0] = a[0] * x + a[1] * y + a[2];
        q[1] = a[3] * x + a[4] * y + a[5];
      }
      // Makes ApplyInPlace start with the second step; from 0 it would apply the first one twice.
      done = 1;
    } else if (Compact(*out) && Compact(*source)) {
      // Used when the chain is empty or starts with a polynomial. memmove allows the two matrices
      // to overlap in memory.
      std::memmove(out->origin, source->origin, static_cast<std::size_t>(n) * 16);
    } else {
      for (int32_t k = 0; k < n; ++k) {
        lower::At<double>(*out, 0, k) = lower::At<double>(*source, 0, k);
        lower::At<double>(*out, 1, k) = lower::At<double>(*source, 1, k);
      }
    }
  }
  if (!ApplyInPlace(xform, *out, n, reporter, 5, err, done)) return nullptr;
  made.release();
  return out;
}

// Two missing polynomials are equal, so steps that both lack a reverse can match; a missing one
// never equals a present one. Orders and sizes are compared before values, which keeps the loops
// inside both matrices.
bool SamePoly(const Efga_Polynomial *a, const Efga_Polynomial *b) {
  if (!a || !b) return a == b;
  if (a->order != b->order || a->coefficients->rows != b->coefficients->rows ||
      a->coefficients->columns != b->coefficients->columns)
    return false;
  for (int32_t r = 0; r < a->coefficients->rows; ++r) {
    if (!SameValue(Const(a, r), Const(b, r))) return false;
    for (int32_t c = 0; c < a->coefficients->columns; ++c)
      if (!SameValue(Coef(a, r, c), Coef(b, r, c))) return false;
  }
  return true;
}

// Folds the chain into a single affine map. It gives false at the first reprojection or polynomial
// above first order, and out then holds only the steps before it. A null chain gives the identity.
bool AffineOfChain(const _exfr_XForm *x, Affine &out) {
  out = kIdentity;
  if (!x) return true;
  for (int32_t i = 0; i < x->count; ++i) {
    if (!IsFirstOrder(x->steps[i])) return false;
    // The map gathered so far is the second argument, the one that Then applies first.
    out = Then(LinearOf(x->steps[i]), out);
  }
  return true;
}

// A number of the text form, as "%.17g" writes it in the C locale: the form is read with a decimal
// point whatever the locale of the process that wrote it.
std::string Number(double v) { return lower::CNumber(v, std::chars_format::general, 17); }

// One tab for 8 columns and blanks for the rest: 20 columns give two tabs and four blanks.
// Negative counts are taken as 0.
std::string Indent(int32_t columns) {
  if (columns < 0) columns = 0;
  return std::string(static_cast<std::size_t>(columns / 8), '\t') +
         std::string(static_cast<std::size_t>(columns % 8), ' ');
}

// The term list of a polynomial in `terms` terms. The terms of a lower order are the first ones
// of a higher order (the terms are graded), so the terms a polynomial lacks are written as 0.
void PrintTerms(std::string &out, const Efga_Polynomial *p, int32_t terms) {
  // A missing reverse writes nothing, so its list comes out empty after the word REVERSE.
  if (!p) return;
  for (int32_t r = 0; r < 2; ++r) {
    // Each output is written as its terms followed by its constant. In 5 terms, the first-order x'
    // = 2x + 3y + 7 becomes 2 3 0 0 0 7.
    for (int32_t c = 0; c < terms; ++c)
      out += " " + (c < p->coefficients->columns ? Number(Coef(p, r, c)) : std::string("0"));
    out += " " + Number(Const(p, r));
  }
}

// A string statement argument: double-quoted, with backslash escapes.
std::string Quoted(const Eprj_CharStr &s) {
  std::string out = "\"";
  // The count takes in the closing null, hence the - 1: "abc" with a count of 4 gives three
  // characters. A null found earlier ends the text there.
  if (s.count > 0 && s.data)
    for (const char *c = s.data; *c && c < s.data + s.count - 1; ++c) {
      if (*c == '"' || *c == '\\') out += '\\';
      out += *c;
    }
  return out + "\"";
}

// The projection statements of a PROJPAIR block's INPUT or OUTPUT part.
void PrintProjection(std::string &out, const std::string &lead, const Eprj_ProParameters *p) {
  if (!p) return;
  if (p->proType == EPRJ_INTERNAL)
    out += lead + lower::Format("PROTYPE I %d ;\n", p->proNumber);
  else if (p->proType == EPRJ_EXTERNAL)
    out += lead + "PROTYPE X ;\n";
  else
    out += lead + "PROTYPE \"UNKNOWN\" ;\n";
  if (p->proName.count > 0 && p->proName.data) out += lead + "PRONAME " + Quoted(p->proName) + " ;\n";
  out += lead + lower::Format("ZONE %d ;\n", p->proZone);
  const Eprj_Spheroid &sphere = p->proSpheroid;
  // The datum is written only below a spheroid name: without that name a datum name that is set
  // does not appear in the text.
  if (sphere.sphereName.count > 0 && sphere.sphereName.data) {
    out += lead + "SPHEROID " + Quoted(sphere.sphereName) + " ;\n";
    if (sphere.datum.datumname.count > 0 && sphere.datum.datumname.data)
      out += lead + "DATUM " + Quoted(sphere.datum.datumname) + " ;\n";
  }
  // A missing array counts as 0 parameters, so the number written agrees with the values that
  // follow it.
  const int32_t n = p->proParams.data ? std::max(p->proParams.count, 0) : 0;
  out += lead + lower::Format("PARAMETERS %d", n);
  for (int32_t i = 0; i < n; ++i) out += " " + Number(p->proParams.data[i]);
  out += " ;\n";
}

// A transform of one projection step (empty pair: reported), between optional unit scalings:
// the source's units `fromUnits` are taken to the pair's source units first, and the
// destination's native units to `toUnits` last (null names: native units).
_exfr_XForm *FromPair(const Eprj_ProjectionPair *pair, const char *fromUnits, const char *toUnits,
                      const char *reporter, Eerr_ErrorReport **err) {
  if (!pair || !eprj_ProjectionPairParameters(pair, 0)) {
    lower::Report(err, reporter, 1, "Invalid input: an initialised projection pair is needed");
    return nullptr;
  }
  Chain chain;
  lower::CalleeReport inner;
  // Index 0 is the source side of the pair and index 1 its destination side.
  const char *native[2] = {eprj_ProjectionPairUnits(pair, 0), eprj_ProjectionPairUnits(pair, 1)};
  // Row 0 leads into the pair, from fromUnits to its source units; row 1 leads out of it, from its
  // destination units to toUnits. A null at either end of a row means no scaling on that side.
  const char *ends[2][2] = {{fromUnits, native[0]}, {native[1], toUnits}};
  _exfr_XForm *scale[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    if (!ends[k][0] || !ends[k][1]) continue;
    scale[k] = exfr_XFormCreateFromUnits(ends[k][0], ends[k][1], &inner);
    if (!scale[k]) {
      // Only the first scaling can exist at this point, namely when the second one failed.
      exfr_XFormFree(&scale[0], nullptr);
      lower::ReportCallee(err, inner, reporter, 2, "exfr_XFormCreateFromUnits");
      return nullptr;
    }
  }
  // The order of the three additions is the order in which a point meets them: scaling,
  // reprojection, scaling. A scaling that was not made is null, which AddCopies takes as no steps.
  bool ok = chain.AddCopies(scale[0], reporter, 3, err);
  Step s{};
  s.kind = kProjection;
  if (ok) {
    s.pair = eprj_ProjectionPairCopy(pair, &inner);
    if (!s.pair) {
      lower::ReportCallee(err, inner, reporter, 3, "eprj_ProjectionPairCopy");
      ok = false;
    } else {
      // From here on the chain owns the pair, also when Add throws.
      chain.Add(s);
    }
  }
  ok = ok && chain.AddCopies(scale[1], reporter, 3, err);
  exfr_XFormFree(&scale[0], nullptr);
  exfr_XFormFree(&scale[1], nullptr);
  return ok ? chain.Install(nullptr, reporter, 4, err) : nullptr;
}

// A transform of one step applying forward (inverse: reverse when given).
_exfr_XForm *FromPolys(const Efga_Polynomial *forward, const Efga_Polynomial *reverse,
                       const char *reporter, Eerr_ErrorReport **err) {
  if (!forward) {
    lower::Report(err, reporter, 1, "Invalid polynomial");
    return nullptr;
  }
  Step s{};
  s.kind = kPolynomial;
  s.forward = Copy2D(forward, reporter, 2, err);
  if (!s.forward) return nullptr;
  if (reverse) {
    s.reverse = Copy2D(reverse, reporter, 3, err);
    if (!s.reverse) {
      FreeStep(s);
      return nullptr;
    }
  }
  Chain chain;
  // Without a reverse a first-order polynomial becomes an affine step, which can merge with its
  // neighbours. With one it stays a polynomial step, as an affine step has no place for the given
  // inverse.
  if (s.forward->order == 1 && !s.reverse) {
    // The coefficients are taken out before FreeStep releases the polynomial that holds them.
    const Affine a = AffineOfPoly(s.forward);
    FreeStep(s);
    chain.Add(AffineStep(a));
  } else {
    chain.Add(s);
  }
  return chain.Install(nullptr, reporter, 4, err);
}

} // namespace

extern "C" {

_exfr_XForm *exfr_XFormNew(void) try {
  // The block is handed out as it comes. It is an identity when count is 0 and steps is null, so
  // this counts on emsc_HeapMalloc returning zeroed memory.
  return static_cast<_exfr_XForm *>(emsc_HeapMalloc(sizeof(_exfr_XForm)));
} TAVIRON_GUARD_QUIET(nullptr)

_exfr_XForm *exfr_XFormCreateUnity(void) try { return exfr_XFormNew(); } TAVIRON_GUARD_QUIET(nullptr)

_exfr_XForm *exfr_XFormCreate(const Efga_Polynomial *poly, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return FromPolys(poly, nullptr, "exfr_XFormCreate", err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateFromAffinePoly(const Efga_Polynomial *poly, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Stricter than exfr_XFormCreate, which may read a first-order polynomial of more inputs as a
  // higher 2-D one. Here the result has one affine step, or none for the identity.
  if (!poly || poly->order != 1 || efga_PolynomialInputCount(poly) != 2 ||
      poly->coefficients->rows != 2) {
    lower::Report(err, "exfr_XFormCreateFromAffinePoly", 1,
                  "Invalid polynomial: a first-order 2-D polynomial is needed");
    return nullptr;
  }
  Chain chain;
  chain.Add(AffineStep(AffineOfPoly(poly)));
  return chain.Install(nullptr, "exfr_XFormCreateFromAffinePoly", 2, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateUsingCoeffs(double a, double b, double c, double d, double e,
                                         double f, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chain chain;
  // The map is x' = a x + b y + c and y' = d x + e y + f. The values 1, 0, 0, 0, 1, 0 give a
  // transform with no steps, not a null one.
  chain.Add(AffineStep({a, b, c, d, e, f}));
  return chain.Install(nullptr, "exfr_XFormCreateUsingCoeffs", 1, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateFromMapInfo(const Eprj_MapInfo *info, int32_t direction,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "exfr_XFormCreateFromMapInfo";
  lower::Clear(err);
  // Direction 0 returns the pixel to map transform as it is built below, direction 1 its inverse.
  if (!info || (direction != 0 && direction != 1)) {
    lower::Report(err, reporter, 1, "Invalid map information or direction");
    return nullptr;
  }
  lower::CalleeReport inner;
  Efga_Polynomial *poly = eprj_MapInfoToPolynomial(info, 0, &inner);
  if (!poly) {
    lower::ReportCallee(err, inner, reporter, 2, "eprj_MapInfoToPolynomial");
    return nullptr;
  }
  _exfr_XForm *pixelToMap = exfr_XFormCreateFromAffinePoly(poly, &inner);
  efga_PolynomialDelete(poly, nullptr);
  if (!pixelToMap) {
    lower::ReportCallee(err, inner, reporter, 3, "exfr_XFormCreateFromAffinePoly");
    return nullptr;
  }
  if (direction == 0) return pixelToMap;
  _exfr_XForm *mapToPixel = exfr_XFormInvert(pixelToMap, nullptr, &inner);
  exfr_XFormFree(&pixelToMap, nullptr);
  if (!mapToPixel) lower::ReportCallee(err, inner, reporter, 4, "exfr_XFormInvert");
  return mapToPixel;
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateFromUnits(const char *fromUnits, const char *toUnits,
                                       Eerr_ErrorReport **err) try {
  static const char *reporter = "exfr_XFormCreateFromUnits";
  lower::Clear(err);
  // Unit conversions are affine in one variable: the images of 0 and 1 give offset and scale.
  const double values[2] = {0.0, 1.0};
  double results[2] = {0.0, 1.0};
  lower::CalleeReport inner;
  ecvt_UnitsConvertByName(values, fromUnits, results, toUnits, 2, &inner);
  // A warning lets the call go on, while a report of another severity ends it.
  if (inner && inner->severity != EERR_WARNING) {
    lower::ReportCallee(err, inner, reporter, 1, "ecvt_UnitsConvertByName");
    return nullptr;
  }
  inner.Drop(); // "other" units: the values pass unchanged
  // For feet to metres the images of 0 and 1 are 0 and 0.3048, so the offset is 0 and the scale
  // 0.3048. Both are used for x and y alike.
  const double offset = results[0], scale = results[1] - results[0];
  Chain chain;
  chain.Add(AffineStep({scale, 0.0, offset, 0.0, scale, offset}));
  return chain.Install(nullptr, reporter, 2, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateFromPolyPair(const Efga_Polynomial *forward,
                                          const Efga_Polynomial *reverse, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return FromPolys(forward, reverse, "exfr_XFormCreateFromPolyPair", err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateFromProjPair(const Eprj_ProjectionPair *pair, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return FromPair(pair, nullptr, nullptr, "exfr_XFormCreateFromProjPair", err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateFromProjPairAndMapInfo(const Eprj_ProjectionPair *pair,
                                                    const Eprj_MapInfo *info,
                                                    const char *fromUnits, const char *toUnits,
                                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Units named by the caller win; those of the map information serve only when fromUnits is null.
  if (!fromUnits && info) fromUnits = taviron::eprj::Text(info->units);
  return FromPair(pair, fromUnits, toUnits, "exfr_XFormCreateFromProjPairAndMapInfo", err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCreateReprojFromProjPair(const Eprj_ProjectionPair *pair,
                                                const Eprj_MapInfo *info, int32_t /*option*/,
                                                int32_t /*reserved*/, Eerr_ErrorReport **err) try {
  static const char *reporter = "exfr_XFormCreateReprojFromProjPair";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input map information");
    return nullptr;
  }
  lower::CalleeReport inner;
  _exfr_XForm *toPixel = exfr_XFormCreateFromMapInfo(info, 1, &inner);
  if (!toPixel) {
    lower::ReportCallee(err, inner, reporter, 2, "exfr_XFormCreateFromMapInfo");
    return nullptr;
  }
  // Without a pair there is nothing to reproject, and map to pixel is the whole answer.
  if (!pair) return toPixel;
  const char *units = taviron::eprj::Text(info->units);
  // The output of the pair is scaled to the units of the map information, because toPixel takes
  // its input in those units.
  _exfr_XForm *reproject = exfr_XFormCreateFromProjPairAndMapInfo(pair, nullptr, nullptr, units, &inner);
  _exfr_XForm *result = nullptr;
  if (!reproject)
    lower::ReportCallee(err, inner, reporter, 3, "exfr_XFormCreateFromProjPairAndMapInfo");
  else if (!(result = exfr_XFormComposition(reproject, toPixel, &inner)))
    lower::ReportCallee(err, inner, reporter, 4, "exfr_XFormComposition");
  // The composition holds copies of both parts, so both go on success as well as on failure.
  exfr_XFormFree(&reproject, nullptr);
  exfr_XFormFree(&toPixel, nullptr);
  return result;
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormTranslate(_exfr_XForm *xform, double dx, double dy, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chain chain;
  // The shift comes after the steps already there, so dx and dy are in output units: 2, 0, 3, 0,
  // 2, 0 shifted by 10, 0 becomes 2, 0, 13, 0, 2, 0. A null xform gives a new transform.
  if (!chain.AddCopies(xform, "exfr_XFormTranslate", 1, err)) return nullptr;
  chain.Add(AffineStep({1, 0, dx, 0, 1, dy}));
  // Comes before Install, so that xform keeps its old steps when the shift overflows.
  if (!CheckFinite(chain, "exfr_XFormTranslate", 3, err)) return nullptr;
  return chain.Install(xform, "exfr_XFormTranslate", 2, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCompose(const _exfr_XForm *a, const _exfr_XForm *b, _exfr_XForm *result,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chain chain;
  // b goes in first: a point passes through b and then through a. The result may be a or b itself,
  // since both are copied before Install replaces any steps.
  if (!chain.AddCopies(b, "exfr_XFormCompose", 1, err) ||
      !chain.AddCopies(a, "exfr_XFormCompose", 1, err))
    return nullptr;
  if (!CheckFinite(chain, "exfr_XFormCompose", 3, err)) return nullptr;
  return chain.Install(result, "exfr_XFormCompose", 2, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormComposition(const _exfr_XForm *first, const _exfr_XForm *second,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chain chain;
  // The arguments are in order of use, unlike those of exfr_XFormCompose: a point passes through
  // first and then through second.
  if (!chain.AddCopies(first, "exfr_XFormComposition", 1, err) ||
      !chain.AddCopies(second, "exfr_XFormComposition", 1, err))
    return nullptr;
  if (!CheckFinite(chain, "exfr_XFormComposition", 3, err)) return nullptr;
  return chain.Install(nullptr, "exfr_XFormComposition", 2, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormInvert(const _exfr_XForm *xform, _exfr_XForm *destination,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chain chain;
  // To undo A followed by B, B has to be undone first, so the steps are taken from last to first.
  // A null transform starts at -1, skips the loop and gives the identity.
  for (int32_t i = xform ? xform->count - 1 : -1; i >= 0; --i) {
    const Step &s = xform->steps[i];
    if (s.kind == kProjection) { // the same pair, the other way
      Step copy;
      if (!CopyStep(s, copy, "exfr_XFormInvert", 1, err)) return nullptr;
      copy.inverse = !copy.inverse;
      chain.Add(copy);
      continue;
    }
    if (s.kind == kPolynomial && s.reverse) { // the explicit inverse: swap the pair
      Step copy;
      if (!CopyStep(s, copy, "exfr_XFormInvert", 1, err)) return nullptr;
      // The old forward polynomial is kept as the new reverse, so inverting the result once more
      // brings back the original step.
      std::swap(copy.forward, copy.reverse);
      chain.Add(copy);
      continue;
    }
    // What is left is either of first order or cannot be undone. Returning here leaves the
    // destination unchanged, because nothing is installed before the loop has ended.
    if (!IsFirstOrder(s)) {
      lower::Report(err, "exfr_XFormInvert", 2,
                    "Transform holds a polynomial of order %d without an inverse", s.forward->order);
      return nullptr;
    }
    Affine inverse;
    if (!InvertAffine(LinearOf(s), inverse)) {
      lower::Report(err, "exfr_XFormInvert", 3, "Transform is singular and cannot be inverted");
      return nullptr;
    }
    // A finite linear part can still send the offset beyond the doubles. A step whose own offset
    // was already infinite or NaN is let through.
    if (!Finite(inverse) && Finite(LinearOf(s))) {
      lower::Report(err, "exfr_XFormInvert", 5, "The coefficients of the inverse are not finite");
      return nullptr;
    }
    chain.Add(AffineStep(inverse));
  }
  // The destination may be xform itself: its steps have all been read by the time Install frees
  // them.
  return chain.Install(destination, "exfr_XFormInvert", 4, err);
} TAVIRON_GUARD(err, nullptr)

_exfr_XForm *exfr_XFormCopy(const _exfr_XForm *xform, _exfr_XForm *destination,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Copying a transform onto itself changes nothing. The test for null keeps two null arguments
  // out of this return: they go on and give a new identity.
  if (xform && xform == destination) return destination;
  Chain chain;
  if (!chain.AddCopies(xform, "exfr_XFormCopy", 1, err)) return nullptr;
  return chain.Install(destination, "exfr_XFormCopy", 2, err);
} TAVIRON_GUARD(err, nullptr)

void exfr_XFormFree(_exfr_XForm **xform, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!xform || !*xform) return;
  // What the steps own goes first, since the pointers to it are in the array freed next.
  for (int32_t i = 0; i < (*xform)->count; ++i) FreeStep((*xform)->steps[i]);
  emsc_HeapFree((*xform)->steps);
  emsc_HeapFreeEx(xform);
} TAVIRON_GUARD_VOID(err)

int32_t exfr_XFormIsSame(const _exfr_XForm *a, const _exfr_XForm *b, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Null counts as no steps, so a null transform and an empty one are the same.
  const int32_t na = a ? a->count : 0, nb = b ? b->count : 0;
  if (na != nb) return 0;
  // The steps are compared as they are stored, in order. Two chains that map points alike but hold
  // different kinds of steps, such as an affine step and an equal polynomial pair, count as
  // different.
  for (int32_t i = 0; i < na; ++i) {
    const Step &s = a->steps[i], &t = b->steps[i];
    if (s.kind != t.kind) return 0;
    if (s.kind == kAffine) {
      if (!SameAffine(AffineOf(s), AffineOf(t))) return 0;
    } else if (s.kind == kProjection) {
      // Each step owns a pair of its own, so pointers would differ even between copies. The
      // parameters of both sides are compared instead, along with the direction.
      if (s.inverse != t.inverse ||
          !eprj_ProParametersEqual(eprj_ProjectionPairParameters(s.pair, 0),
                                   eprj_ProjectionPairParameters(t.pair, 0), nullptr) ||
          !eprj_ProParametersEqual(eprj_ProjectionPairParameters(s.pair, 1),
                                   eprj_ProjectionPairParameters(t.pair, 1), nullptr))
        return 0;
    } else if (!SamePoly(s.forward, t.forward) || !SamePoly(s.reverse, t.reverse)) {
      return 0;
    }
  }
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t exfr_XFormAffineExtractIfPresent(const _exfr_XForm *xform, double coefficients[6],
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Affine a;
  // A result of 0 means that the chain is not affine, and coefficients is then left as it was. The
  // array may be null when only the answer is wanted.
  if (!AffineOfChain(xform, a)) return 0;
  if (coefficients) std::copy(a.begin(), a.end(), coefficients);
  return 1;
} TAVIRON_GUARD(err, 0)

double exfr_XFormFindRotationAngle(const _exfr_XForm *xform, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Affine a;
  // This is the direction in which the x axis comes out, in radians. The coefficients 0, -1, 0, 1,
  // 0, 0 take (1, 0) to (0, 1), and atan2(1, 0) is pi / 2.
  if (AffineOfChain(xform, a)) return std::atan2(a[3], a[0]);
  // For other chains the points (0, 0) and (1, 0) are carried through, and the angle is that of
  // the line between their images. It is measured at the origin; a curved chain may turn
  // differently elsewhere.
  double xy[4] = {0, 0, 1, 0};
  Egda_BaseData points = {};
  points.rows = 2;
  points.columns = 2;
  points.pixelType = EGDA_TYPE_F64;
  points.objectType = EGDA_MATRIX;
  points.data = points.origin = reinterpret_cast<uint8_t *>(xy);
  points.pitch = 16;
  points.count = 4;
  points.elementSize = 8;
  // An angle of 0.0 is also a valid answer, so only err tells a failure apart.
  if (!ApplyInPlace(xform, points, 2, "exfr_XFormFindRotationAngle", 1, err)) return 0.0;
  return std::atan2(xy[3] - xy[1], xy[2] - xy[0]);
} TAVIRON_GUARD(err, 0.0)

Egda_BaseData *exfr_Transform(const _exfr_XForm *xform, const Egda_BaseData *source,
                              Egda_BaseData *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The source may be null here. TransformPoints reports that, but its columns are read before the
  // call, hence the test.
  return TransformPoints(xform, source, target, source ? source->columns : 0, "exfr_Transform", err);
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *exfr_TransformN(const _exfr_XForm *xform, const Egda_BaseData *source,
                               Egda_BaseData *target, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TransformPoints(xform, source, target, n, "exfr_TransformN", err);
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *exfr_CoordBlockTransform(const _exfr_XForm *xform,
                                               const Efga_CoordinateBlock *source,
                                               Efga_CoordinateBlock *target,
                                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source || source->count < 0 || (source->count > 0 && !source->parts)) {
    lower::Report(err, "exfr_CoordBlockTransform", 1, "Invalid coordinate block");
    return nullptr;
  }
  // The parts are checked before any is transformed, so a bad one leaves the target untouched.
  // Null parts are allowed and skipped in each loop.
  for (int32_t i = 0; i < source->count; ++i)
    if (source->parts[i] && !ValidPoints(source->parts[i])) {
      lower::Report(err, "exfr_CoordBlockTransform", 2, "Part %d is not a 2 x N f64 matrix", i);
      return nullptr;
    }
  // A chain that can fail is run on every part first, so that a failure changes nothing.
  std::vector<std::vector<double>> results;
  if (CanFail(xform)) {
    // One result for each part, left empty where the part is null. When the chain cannot fail, the
    // outer vector stays empty, which is how the last loop chooses between storing results and
    // working in place.
    results.resize(static_cast<std::size_t>(source->count));
    for (int32_t i = 0; i < source->count; ++i)
      if (source->parts[i] && !TransformedCopy(xform, *source->parts[i], source->parts[i]->columns,
                                               results[i], "exfr_CoordBlockTransform", 4, err))
        return nullptr;
  }
  Efga_CoordinateBlock *out = target;
  // With the source as target the parts are changed where they are; otherwise out starts as a copy
  // of the source and the chain works on that.
  if (out != source) {
    out = efga_CoordBlockCopy(source, target, err);
    if (!out) {
      lower::Report(err, "exfr_CoordBlockTransform", 3, "Error returned from efga_CoordBlockCopy");
      return nullptr;
    }
  }
  for (int32_t i = 0; i < out->count; ++i) {
    Egda_BaseData *part = out->parts[i];
    if (!part) continue;
    if (!results.empty()) {
      // The results are numbered by the parts of the source, so the copy has to keep their order
      // and sizes.
      Store(results[i], *part, part->columns);
      continue;
    }
    if (!ApplyInPlace(xform, *part, part->columns, "exfr_CoordBlockTransform", 4, err)) {
      // A block made by this call goes again. One that the caller passed in stays with the caller,
      // holding what was done so far.
      if (!target) efga_CoordBlockDelete(out, nullptr);
      return nullptr;
    }
  }
  return out;
} TAVIRON_GUARD(err, nullptr)

Efga_Polynomial *exfr_TransformObjectPoly(const _exfr_XForm *xform, const Efga_Polynomial *poly,
                                          double du, double dv, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!poly || efga_PolynomialInputCount(poly) != 2 || poly->coefficients->rows != 2) {
    lower::Report(err, "exfr_TransformObjectPoly", 1, "Invalid polynomial: a 2-D polynomial is needed");
    return nullptr;
  }
  // The steps are divisors further down, so zero is refused along with infinity and NaN. An affine
  // chain makes no use of them, but the check comes before that is known.
  if (!std::isfinite(du) || !std::isfinite(dv) || du == 0.0 || dv == 0.0) {
    lower::Report(err, "exfr_TransformObjectPoly", 2, "Invalid steps %g, %g", du, dv);
    return nullptr;
  }
  Affine a;
  // An affine chain is put around the polynomial by composition, which keeps its higher terms. For
  // other chains the result is a first-order polynomial drawn from three points.
  if (AffineOfChain(xform, a)) {
    Efga_Polynomial *outer = efga_BasePolynomialCreate(1, 2, 2, EGDA_TYPE_F64, err);
    if (!outer) {
      lower::Report(err, "exfr_TransformObjectPoly", 3, "Error returned from efga_BasePolynomialCreate");
      return nullptr;
    }
    // The places are those that AffineOfPoly reads: one row for each output, x in column 0, y in
    // column 1, and the offsets in the constants.
    lower::At<double>(*outer->coefficients, 0, 0) = a[0];
    lower::At<double>(*outer->coefficients, 0, 1) = a[1];
    lower::At<double>(*outer->coefficients, 1, 0) = a[3];
    lower::At<double>(*outer->coefficients, 1, 1) = a[4];
    lower::At<double>(*outer->constants, 0, 0) = a[2];
    lower::At<double>(*outer->constants, 1, 0) = a[5];
    Efga_Polynomial *result = efga_PolynomialComposition(outer, poly, err);
    efga_PolynomialDelete(outer, nullptr);
    if (!result) lower::Report(err, "exfr_TransformObjectPoly", 4, "Error returned from efga_PolynomialComposition");
    return result;
  }
  // The polynomial's origin and its two unit steps, carried through the polynomial and the
  // transform.
  double xy[6] = {0, 0, du, 0, 0, dv};
  Egda_BaseData points = {};
  points.rows = 2;
  points.columns = 3;
  points.pixelType = EGDA_TYPE_F64;
  points.objectType = EGDA_MATRIX;
  points.data = points.origin = reinterpret_cast<uint8_t *>(xy);
  points.pitch = 16;
  points.count = 6;
  points.elementSize = 8;
  if (!efga_PolyTransCoords(&points, &points, poly, 0, err)) {
    lower::Report(err, "exfr_TransformObjectPoly", 5, "Error returned from efga_PolyTransCoords");
    return nullptr;
  }
  if (!ApplyInPlace(xform, points, 3, "exfr_TransformObjectPoly", 6, err)) return nullptr;
  Efga_Polynomial *result = efga_BasePolynomialCreate(1, 2, 2, EGDA_TYPE_F64, err);
  if (!result) {
    lower::Report(err, "exfr_TransformObjectPoly", 7, "Error returned from efga_BasePolynomialCreate");
    return nullptr;
  }
  for (int32_t r = 0; r < 2; ++r) {
    // The change of the image over the step is the coefficient. If the origin comes out at x = 100
    // and (du, 0) at x = 120 with du = 10, the coefficient is 2 and the constant 100. Points 1 and
    // 2 start at xy[2] and xy[4].
    lower::At<double>(*result->coefficients, r, 0) = (xy[2 + r] - xy[r]) / du;
    lower::At<double>(*result->coefficients, r, 1) = (xy[4 + r] - xy[r]) / dv;
    lower::At<double>(*result->constants, r, 0) = xy[r];
  }
  return result;
} TAVIRON_GUARD(err, nullptr)

int32_t exfr_XFormPrint(FILE *stream, int32_t indent, const _exfr_XForm *xform) try {
  // Each level of nesting goes 8 columns further in, which Indent writes as one more tab.
  const std::string lead = Indent(indent), inner = Indent(indent + 8);
  std::string out;
  // A transform without steps would otherwise leave no text at all, so the identity gets a
  // statement of its own.
  if (!xform || xform->count == 0) out = lead + "IDENTITY ;\n";
  for (int32_t i = 0; xform && i < xform->count; ++i) {
    const Step &s = xform->steps[i];
    if (s.kind == kAffine) {
      out += lead + "AFFINE";
      // A shift by 5 and 7 comes out as AFFINE 1, 0, 5, 0, 1, 7 ; with commas between the numbers
      // but none after the last.
      for (int k = 0; k < 6; ++k) out += " " + Number(s.m[k]) + (k < 5 ? "," : " ;\n");
      continue;
    }
    if (s.kind == kProjection) {
      const std::string deeper = Indent(indent + 16);
      out += lead + "PROJPAIR {\n";
      out += inner + "INPUT {\n";
      // INPUT is the side this step reads from, so a step with inverse set prints the destination
      // of the pair there. The text needs no mark for the direction.
      PrintProjection(out, deeper, eprj_ProjectionPairParameters(s.pair, s.inverse ? 1 : 0));
      out += inner + "}\n" + inner + "OUTPUT {\n";
      PrintProjection(out, deeper, eprj_ProjectionPairParameters(s.pair, s.inverse ? 0 : 1));
      out += inner + "}\n" + lead + "}\n";
      continue;
    }
    // One term count for both lists: that of the higher order of the two.
    const int32_t terms =
        std::max(s.forward->coefficients->columns, s.reverse ? s.reverse->coefficients->columns : 0);
    out += lead + "POLYPAIR {\n";
    out += inner + lower::Format("TERMCOUNT %d ;\n", terms);
    out += inner + "FORWARD";
    PrintTerms(out, s.forward, terms);
    out += " ;\n" + inner + "REVERSE";
    PrintTerms(out, s.reverse, terms);
    out += " ;\n" + lead + "}\n";
  }
  // The text is built whole before any of it is written, so an exception while formatting leaves
  // no partial output.
  if (!stream) {
    lower::Write(lower::Stream::Out, out);
    return 0;
  }
  if (std::fwrite(out.data(), 1, out.size(), stream) != out.size()) return -1;
  return 0;
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"

// ---- Transforms in hierarchical files ----------------------------------------------------------

namespace {

// The stored forms: the "XForm" node and one child per step.
struct XFormRecord {
  int32_t present; // EMSC_FALSE for a null transform
  // Number of children below the node, named Step_1, Step_2 and so on.
  int32_t stepCount;
};
struct AffineRecord {
  double coefficients[6];
};
struct PolynomialRecord {
  // When writing, the private forms made for the call, freed by WriteSteps. After a read they
  // belong to the record and go with emif_ObjectFreeContents.
  Efga_PolynomialPrivate *forward;
  Efga_PolynomialPrivate *reverse; // null when no inverse is known
};

// A reprojection step: the pair's two parameter records and the direction.
struct ProjectionRecord {
  int32_t inverse;
  // When writing, the parameters are borrowed from the pair and must not be freed. After a read
  // they belong to the record and go with emif_ObjectFreeContents.
  Eprj_ProParameters *source;
  Eprj_ProParameters *destination;
};

// These names are stored as the types of the entries, and the readers compare them letter by
// letter: with a changed name, files written before can no longer be read.
constexpr const char *kXFormDesign = "Exfr_XForm";
constexpr const char *kAffineDesign = "Exfr_AffineStep";
constexpr const char *kPolynomialDesign = "Exfr_PolynomialStep";
constexpr const char *kProjectionDesign = "Exfr_ProjectionStep";

constexpr const char *kBooleans[] = {"EMSC_FALSE", "EMSC_TRUE"};
constexpr record::Item kXFormItems[] = {TAVIRON_ITEM(XFormRecord, present, EMIF_TYPE_ENUM).Enum(kBooleans),
                                        TAVIRON_ITEM(XFormRecord, stepCount, EMIF_TYPE_S32)};
constexpr record::Design kXFormRecord = record::DesignOf<XFormRecord>(kXFormDesign, kXFormItems);
constexpr record::Item kAffineItems[] = {TAVIRON_ITEM(AffineRecord, coefficients, EMIF_FIXED_ARRAY + EMIF_TYPE_F64)};
constexpr record::Design kAffineRecord = record::DesignOf<AffineRecord>(kAffineDesign, kAffineItems);
// Both polynomials are stored through pointers, so a step without an inverse can be written with a
// null reverse.
constexpr record::Item kPolynomialItems[] = {
    TAVIRON_ITEM(PolynomialRecord, forward, EMIF_POINTER + EMIF_TYPE_RECORD).Nested(taviron::efga::kPolynomialDesign),
    TAVIRON_ITEM(PolynomialRecord, reverse, EMIF_POINTER + EMIF_TYPE_RECORD).Nested(taviron::efga::kPolynomialDesign)};
constexpr record::Design kPolynomialRecord = record::DesignOf<PolynomialRecord>(kPolynomialDesign, kPolynomialItems);
constexpr record::Item kProjectionItems[] = {
    TAVIRON_ITEM(ProjectionRecord, inverse, EMIF_TYPE_S32),
    TAVIRON_ITEM(ProjectionRecord, source, EMIF_POINTER + EMIF_TYPE_RECORD).Nested(taviron::eprj::kProParametersDesign),
    TAVIRON_ITEM(ProjectionRecord, destination, EMIF_POINTER + EMIF_TYPE_RECORD)
        .Nested(taviron::eprj::kProParametersDesign)};
constexpr record::Design kProjectionRecord = record::DesignOf<ProjectionRecord>(kProjectionDesign, kProjectionItems);
// The build stops unless all four designs match, so a record struct and its list of items have to
// be changed together.
static_assert(kXFormRecord.Matches() && kAffineRecord.Matches() && kPolynomialRecord.Matches() &&
              kProjectionRecord.Matches());

// The designs of the stored forms, in a dictionary made for one call.
class XFormDesigns {
public:
  XFormDesigns() = default;
  XFormDesigns(const XFormDesigns &) = delete;
  XFormDesigns &operator=(const XFormDesigns &) = delete;
  // The design pointers come from this dictionary, so they may be used only as long as this object
  // lives.
  ~XFormDesigns() { emif_DictionaryDelete(dictionary_, nullptr); }

  // Designs that others nest go in before them: the polynomial design ahead of the polynomial
  // step, the projection parameters ahead of the projection step. On failure the destructor still
  // deletes the dictionary.
  bool Make(const char *reporter, int32_t code, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    dictionary_ = emif_DictionaryCreate(&inner);
    if (!dictionary_) {
      lower::ReportCallee(err, inner, reporter, code, "emif_NewDictionary");
      return false;
    }
    if (!efga_PolynomialDesignDefine(dictionary_, &inner)) {
      lower::ReportCallee(err, inner, reporter, code, "efga_PolynomialDesignDefine");
      return false;
    }
    xform = record::Define(kXFormRecord, dictionary_, &inner);
    // Each definition runs only when the one before it succeeded. A projection design at the end
    // therefore stands for all four, and after a failure inner still holds its report.
    if (xform) affine = record::Define(kAffineRecord, dictionary_, &inner);
    if (affine) polynomial = record::Define(kPolynomialRecord, dictionary_, &inner);
    if (polynomial && !eprj_ProParametersDesignDefine(dictionary_, &inner)) {
      lower::ReportCallee(err, inner, reporter, code, "eprj_ProParametersDesignDefine");
      return false;
    }
    if (polynomial) projection = record::Define(kProjectionRecord, dictionary_, &inner);
    if (!projection) lower::ReportCallee(err, inner, reporter, code, "emif_DefineObject");
    return projection != nullptr;
  }

  const Emif_Design *xform = nullptr;
  const Emif_Design *affine = nullptr;
  const Emif_Design *polynomial = nullptr;
  const Emif_Design *projection = nullptr;

private:
  Emif_Dictionary *dictionary_ = nullptr;
};

// Makes the entry at path (null: the current entry) the base of a node operation, and tells
// whether it has an "XForm" child. False with a report (code) when it cannot.
bool FindBase(Ehfa_File *file, const char *path, EhfaSavedEntry &start, bool &hasNode,
              const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  // The position is taken before the seek, so that start can lead back to the caller's entry when
  // the operation fails later.
  if (!start.Position()) {
    lower::ReportCallee(err, start.problem, reporter, code, "ehfa_EntryPositionGet");
    return false;
  }
  lower::CalleeReport inner;
  if (path && !ehfa_EntrySeek(file, EHFA_PATH, path, &inner)) {
    // No entry and no report means that the path does not exist, which gets a message of its own.
    if (inner) lower::ReportCallee(err, inner, reporter, code, "ehfa_EntrySeek");
    else lower::Report(err, reporter, code, "No entry %s in %s", path, file->fileName);
    return false;
  }
  hasNode = ehfa_EntryPeek(file, EHFA_CHILD_NAMED, EXFR_XFORM_NODE, &inner) != nullptr;
  // A missing node is not a failure: hasNode is false and inner is empty. Only a report makes it
  // one, and each caller decides what a missing node means.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "ehfa_EntryPeek");
    return false;
  }
  return true;
}

// Which "XForm" children of an entry a write leaves.
enum class Keep { First, Last, None };

// Deletes the "XForm" children of the entry at base but the one to keep. A write appends its new
// node after the old one, and readers take the first, so the old node stays in force until the
// new one is complete; this prunes the rest afterwards. True when the entry is left as asked.
bool PruneNodes(Ehfa_File *file, const Ehfa_EntryPosition *base, Keep keep, Eerr_ErrorReport **err) {
  // Counts by walking the named children from base, giving 0 when base cannot be reached. The walk
  // moves the current entry, so whoever calls PruneNodes has to set the position again before
  // going on.
  auto count = [&]() {
    int32_t n = 0;
    if (ehfa_EntryPositionSet(file, base, nullptr) == 0 &&
        ehfa_EntrySeek(file, EHFA_CHILD_NAMED, EXFR_XFORM_NODE, nullptr))
      for (n = 1; ehfa_EntrySeek(file, EHFA_NEXT_NAMED, EXFR_XFORM_NODE, nullptr); ++n) {
      }
    return n;
  };
  int32_t n = count();
  // Where there is no node, none can be kept, so an entry without one is already as asked.
  const int32_t wanted = keep == Keep::None || n == 0 ? 0 : 1;
  lower::CalleeReport inner;
  // The number of tries is bounded by the first count, so the loop ends even if deletions change
  // nothing. With 2 nodes, Keep::Last deletes the first one once; with 3 nodes, Keep::First
  // deletes the second one twice.
  for (int32_t tries = n; n > wanted && tries > 0; --tries) {
    // The node to delete: the first unless it is the one kept, then the second. A call may fail
    // after its change was made, so the children are counted again either way.
    inner.Drop();
    const bool done = ehfa_EntryPositionSet(file, base, &inner) == 0 &&
                      ehfa_EntrySeek(file, EHFA_CHILD_NAMED, EXFR_XFORM_NODE, &inner) &&
                      (keep != Keep::First || ehfa_EntrySeek(file, EHFA_NEXT_NAMED, EXFR_XFORM_NODE, &inner)) &&
                      ehfa_EntryDelete(file, &inner) == 0;
    n = count();
    if (!done) break;
  }
  if (n == wanted) {
    // The count decides and not the last call: a report from a deletion that did its work all the
    // same is dropped.
    inner.Drop();
    return true;
  }
  lower::PassOn(err, inner);
  return false;
}

// Writes the steps of the chain as the children of the current entry.
bool WriteSteps(Ehfa_File *file, const _exfr_XForm *xform, const XFormDesigns &designs,
                const char *reporter, Eerr_ErrorReport **err) {
  for (int32_t i = 0; xform && i < xform->count; ++i) {
    const Step &s = xform->steps[i];
    // The names count from 1, and ReadStep looks each step up by the same name, so both have to
    // use the same format.
    const std::string name = lower::Format("Step_%d", i + 1);
    // The first step becomes a child of the node just written, each later one the entry after its
    // predecessor. This relies on ehfa_ObjectWrite making the entry it wrote the current one.
    const int32_t code = i == 0 ? EHFA_CHILD : EHFA_NEXT;
    lower::CalleeReport inner;
    Ehfa_Entry *written = nullptr;
    if (s.kind == kAffine) {
      AffineRecord record;
      std::copy(std::begin(s.m), std::end(s.m), record.coefficients);
      written = ehfa_ObjectWrite(file, nullptr, name.c_str(), kAffineDesign, code, &record,
                                 designs.affine, &inner);
    } else if (s.kind == kProjection) {
      ProjectionRecord record{};
      record.inverse = s.inverse;
      // The parameters stay with the pair and are only lent to the record for the write; the cast
      // merely fits them to the type of the item.
      record.source = const_cast<Eprj_ProParameters *>(eprj_ProjectionPairParameters(s.pair, 0));
      record.destination = const_cast<Eprj_ProParameters *>(eprj_ProjectionPairParameters(s.pair, 1));
      written = ehfa_ObjectWrite(file, nullptr, name.c_str(), kProjectionDesign, code, &record,
                                 designs.projection, &inner);
    } else {
      PolynomialRecord record{};
      record.forward = efga_PolynomialCopyToPrivate(s.forward, &inner);
      if (record.forward && s.reverse) record.reverse = efga_PolynomialCopyToPrivate(s.reverse, &inner);
      // Covers a failure of either copy. If only the reverse failed, the forward form made before
      // it is freed here.
      if (!record.forward || (s.reverse && !record.reverse)) {
        emsc_HeapFree(record.forward);
        lower::ReportCallee(err, inner, reporter, 5, "efga_PolynomialCopyToPrivate");
        return false;
      }
      written = ehfa_ObjectWrite(file, nullptr, name.c_str(), kPolynomialDesign, code, &record,
                                 designs.polynomial, &inner);
      emsc_HeapFree(record.forward); // private forms are single blocks
      emsc_HeapFree(record.reverse);
    }
    if (!written) {
      lower::ReportCallee(err, inner, reporter, 5, "ehfa_ObjectWrite");
      // The steps written so far stay in the file for now; exfr_XFormWrite removes the unfinished
      // node as a whole.
      return false;
    }
  }
  return true;
}

// A polynomial step read back: a 2-D polynomial with 2 outputs, or null with a report.
Efga_Polynomial *StepPolynomial(const Efga_PolynomialPrivate *form, int32_t step, const char *part,
                                const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Efga_Polynomial *poly = efga_PolynomialCopyFromPrivate(form, &inner);
  if (!poly) {
    lower::ReportCallee(err, inner, reporter, 5, "efga_PolynomialCopyFromPrivate");
    return nullptr;
  }
  // A chain takes 2 inputs and 2 outputs for granted wherever it reads coefficients, so a
  // polynomial from a file is checked before it can become a step.
  if (efga_PolynomialInputCount(poly) != 2 || poly->coefficients->rows != 2) {
    lower::Report(err, reporter, 5, "The %s polynomial of step %d is not a 2-D polynomial of 2 outputs",
                  part, step);
    efga_PolynomialDelete(poly, nullptr);
    return nullptr;
  }
  return poly;
}

// Reads a reprojection step: the pair is made again from its two parameter records.
bool ReadProjectionStep(Ehfa_File *file, int32_t step, const std::string &name,
                        const XFormDesigns &designs, Chain &chain, const char *reporter,
                        Eerr_ErrorReport **err) {
  // Starts out zeroed, so a parameter record that the file does not supply stays null and is
  // caught below.
  ProjectionRecord record{};
  lower::CalleeReport inner;
  if (!ehfa_ObjectRead(file, nullptr, name.c_str(), EHFA_CHILD_NAMED, &record, designs.projection,
                       &inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "ehfa_ObjectRead");
    return false;
  }
  Step s{};
  s.kind = kProjection;
  // Any value but 0 is brought to 1, so that exfr_XFormIsSame can compare the flags directly.
  s.inverse = record.inverse != 0;
  bool ok = record.source && record.destination;
  if (!ok)
    lower::Report(err, reporter, 5, "Step %d of the transform in %s lacks a projection", step,
                  file->fileName);
  if (ok) {
    s.pair = lower::NewProjectionPair(record.source, record.destination, &inner);
    if (!s.pair) {
      lower::ReportCallee(err, inner, reporter, 5, "eprj_ProjectionPairInit");
      ok = false;
    }
  }
  // Runs on success and failure alike, so that the two parameter records just read are not lost.
  emif_ObjectFreeContents(designs.projection, &record);
  if (ok) chain.Add(s);
  return ok;
}

// Reads step `step` (from 1), a child of the current entry, into the chain.
bool ReadStep(Ehfa_File *file, int32_t step, const XFormDesigns &designs, Chain &chain,
              const char *reporter, Eerr_ErrorReport **err) {
  const std::string name = lower::Format("Step_%d", step);
  lower::CalleeReport inner;
  // The entry is looked at first because its type decides which record it is read into.
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_CHILD_NAMED, name.c_str(), &inner);
  if (!entry) {
    if (inner) lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntryPeek");
    else lower::Report(err, reporter, 5, "Step %d of the transform in %s is missing", step, file->fileName);
    return false;
  }
  const bool affine = std::strcmp(entry->type, kAffineDesign) == 0;
  if (std::strcmp(entry->type, kProjectionDesign) == 0)
    return ReadProjectionStep(file, step, name, designs, chain, reporter, err);
  if (!affine && std::strcmp(entry->type, kPolynomialDesign) != 0) {
    lower::Report(err, reporter, 5, "Step %d of the transform in %s is of design %s, which is not known",
                  step, file->fileName, entry->type);
    return false;
  }
  if (affine) {
    AffineRecord record{};
    if (!ehfa_ObjectRead(file, nullptr, name.c_str(), EHFA_CHILD_NAMED, &record, designs.affine, &inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "ehfa_ObjectRead");
      return false;
    }
    Affine a;
    std::copy(std::begin(record.coefficients), std::end(record.coefficients), a.begin());
    // Add merges and drops identities here as well, so the transform read back can have fewer
    // steps than the node has children.
    chain.Add(AffineStep(a));
    return true;
  }
  PolynomialRecord record{};
  if (!ehfa_ObjectRead(file, nullptr, name.c_str(), EHFA_CHILD_NAMED, &record, designs.polynomial, &inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "ehfa_ObjectRead");
    return false;
  }
  Step s{};
  s.kind = kPolynomial;
  bool ok = true;
  if (!record.forward) {
    lower::Report(err, reporter, 5, "Step %d of the transform in %s has no polynomial", step, file->fileName);
    ok = false;
  }
  // The public copies are made before the private forms are freed below. A step of the chain owns
  // only the copies.
  if (ok) ok = (s.forward = StepPolynomial(record.forward, step, "forward", reporter, err)) != nullptr;
  if (ok && record.reverse)
    ok = (s.reverse = StepPolynomial(record.reverse, step, "reverse", reporter, err)) != nullptr;
  emif_ObjectFreeContents(designs.polynomial, &record);
  if (!ok) {
    // The forward polynomial may exist already when it was the reverse that failed.
    FreeStep(s);
    return false;
  }
  chain.Add(s);
  return true;
}

} // namespace

extern "C" {

int32_t exfr_XFormWrite(Ehfa_File *file, const char *path, const _exfr_XForm *xform,
                        Eerr_ErrorReport **err) try {
  static const char *const kReporter = "exfr_XFormWrite";
  lower::Clear(err);
  if (!file) {
    lower::Report(err, kReporter, 1, "Invalid file");
    return -1;
  }
  // Comes before the file is touched, so a step that cannot be stored leaves no unfinished node
  // behind.
  for (int32_t i = 0; xform && i < xform->count; ++i)
    if (xform->steps[i].kind != kAffine && xform->steps[i].kind != kPolynomial &&
        xform->steps[i].kind != kProjection) {
      lower::Report(err, kReporter, 2, "Step %d of the transform is of kind %d, which has no stored form",
                    i + 1, xform->steps[i].kind);
      return -1;
    }
  XFormDesigns designs;
  if (!designs.Make(kReporter, 3, err)) return -1;
  EhfaSavedEntry start(file);
  bool hasOld = false;
  if (!FindBase(file, path, start, hasOld, kReporter, 4, err)) return -1;
  // start holds the entry the caller was at, base the one that gets the node. Both lead back on an
  // early return, and the position of base is also the fixed point for each prune and seek below.
  EhfaSavedEntry base(file);
  lower::CalleeReport inner;
  // Nodes left after the first by an earlier write that failed go first.
  if (!base.Position()) {
    lower::ReportCallee(err, base.problem, kReporter, 4, "ehfa_EntryPositionGet");
    return -1;
  }
  if (!PruneNodes(file, base.Position(), Keep::First, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 4, "ehfa_EntryDelete");
    return -1;
  }
  // The prune moved the current entry, and the new node has to go below base.
  ehfa_EntryPositionSet(file, base.Position(), nullptr);
  // A null transform is stored as not present with 0 steps, an identity as present with 0 steps,
  // so that reading gives back null for the one and an empty transform for the other.
  const XFormRecord header{xform ? EMSC_TRUE : EMSC_FALSE, xform ? xform->count : 0};
  bool ok = ehfa_ObjectWrite(file, nullptr, EXFR_XFORM_NODE, kXFormDesign, EHFA_CHILD, &header,
                             designs.xform, &inner) != nullptr;
  if (!ok) lower::ReportCallee(err, inner, kReporter, 5, "ehfa_ObjectWrite");
  ok = ok && WriteSteps(file, xform, designs, kReporter, err);
  if (!ok) {
    // Behind an old node the unfinished one is second, and keeping the first removes it. Without
    // an old node it is the only one, so none is kept. The cause is in err already, so this call
    // asks for no report.
    PruneNodes(file, base.Position(), hasOld ? Keep::First : Keep::None, nullptr);
    return -1; // the keepers put the current entry back
  }
  // The new node is complete: the old one goes, and the new one becomes current.
  if (!PruneNodes(file, base.Position(), Keep::Last, &inner) ||
      ehfa_EntryPositionSet(file, base.Position(), &inner) != 0 ||
      !ehfa_EntrySeek(file, EHFA_CHILD_NAMED, EXFR_XFORM_NODE, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 6, "ehfa_EntryDelete");
    return -1;
  }
  // On success the new node stays the current entry, so neither keeper may lead back.
  base.restore = false;
  start.restore = false;
  return 0;
} TAVIRON_GUARD(err, -1)

_exfr_XForm *exfr_XFormRead(Ehfa_File *file, const char *path, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "exfr_XFormRead";
  lower::Clear(err);
  if (!file) {
    lower::Report(err, kReporter, 1, "Invalid file");
    return nullptr;
  }
  XFormDesigns designs;
  if (!designs.Make(kReporter, 2, err)) return nullptr;
  EhfaSavedEntry start(file);
  bool hasNode = false;
  if (!FindBase(file, path, start, hasNode, kReporter, 3, err)) return nullptr;
  if (!hasNode) {
    // The path serves the message only; a null one is replaced by plain words.
    char *at = ehfa_CurrentEntryPath(file, nullptr);
    lower::Report(err, kReporter, 3, "No node %s below %s in %s", EXFR_XFORM_NODE,
                  at ? at : "the entry", file->fileName);
    emsc_HeapFree(at);
    return nullptr;
  }
  lower::CalleeReport inner;
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_CHILD_NAMED, EXFR_XFORM_NODE, &inner);
  if (!entry || std::strcmp(entry->type, kXFormDesign) != 0) {
    if (inner) lower::ReportCallee(err, inner, kReporter, 4, "ehfa_EntryPeek");
    else lower::Report(err, kReporter, 4, "Node %s of %s is not of design %s", EXFR_XFORM_NODE,
                       file->fileName, kXFormDesign);
    return nullptr;
  }
  XFormRecord header{-1, -1}; // items the stored design lacks stay invalid
  if (!ehfa_ObjectRead(file, nullptr, EXFR_XFORM_NODE, EHFA_CHILD_NAMED, &header, designs.xform, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 4, "ehfa_ObjectRead");
    return nullptr;
  }
  // Accepts a present transform with 0 or more steps and an absent one with 0 steps. The -1 that
  // both items start with fails here when the file did not supply them.
  if ((header.present != EMSC_FALSE && header.present != EMSC_TRUE) || header.stepCount < 0 ||
      (header.present == EMSC_FALSE && header.stepCount != 0)) {
    lower::Report(err, kReporter, 5, "Transform node of %s is corrupt (present %d, %d steps)",
                  file->fileName, header.present, header.stepCount);
    return nullptr;
  }
  // Reading the header made the node the current entry, and ReadStep looks for its children there.
  // The position is kept so that the loop can return to it.
  EhfaSavedEntry node(file);
  if (!node.Position()) {
    lower::ReportCallee(err, node.problem, kReporter, 4, "ehfa_EntryPositionGet");
    return nullptr;
  }
  Chain chain;
  for (int32_t i = 1; i <= header.stepCount; ++i) {
    const bool ok = ReadStep(file, i, designs, chain, kReporter, err);
    // Reading a step moves the current entry, so the node is made current again each time. After a
    // failed step no new report is asked for, and the one from ReadStep stands.
    if (ehfa_EntryPositionSet(file, node.Position(), ok ? &inner : nullptr) != 0 && ok) {
      lower::ReportCallee(err, inner, kReporter, 4, "ehfa_EntryPositionSet");
      return nullptr;
    }
    if (!ok) return nullptr;
  }
  // The node is the current entry already, whether steps were read or there were none, so there is
  // nothing to lead back from.
  node.restore = false;
  // A stored null transform comes back as null without a report, so only err tells it from a
  // failure. As after other successful reads, the node stays the current entry.
  if (header.present == EMSC_FALSE) {
    start.restore = false;
    return nullptr;
  }
  _exfr_XForm *xform = chain.Install(nullptr, kReporter, 6, err);
  // The node stays current when the transform was made; if Install failed, start leads back to the
  // caller's entry.
  start.restore = xform == nullptr;
  return xform;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
