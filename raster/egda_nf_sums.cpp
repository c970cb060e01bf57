// Window sums and moments: total and average (f64, c128), sample standard deviation and variance
// (f64).
#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "egda_nf_internal.h"

namespace taviron::raster {
namespace {

using C128 = std::complex<double>;

// Every element the mask lets through (all of them without a mask) becomes 0.
template <class T> void ClearOutput(const Frame &f, const Plane<T> &out) {
  for (int32_t r = 0; r < f.rows; ++r) {
    T *row = out.Row(r);
    if (!f.mask) {
      std::fill(row, row + f.columns, T{});
      continue;
    }
    const uint8_t *allow = f.MaskRow(r);
    for (int32_t c = 0; c < f.columns; ++c)
      if (allow[c]) row[c] = T{};
  }
}

// The sums of the shifted input under every non-zero matrix cell, from 0, written over the
// output (every element: the unmasked path clears them all), each row then divided by the divisor
// when one is given.
template <class T> void AddShifted(const Frame &f, const Plane<const T> &in, const Plane<T> &out, double divisor = 0) {
  const int32_t n = f.columns;
  const bool none = f.matrix.Cells() == 0;
  ForShiftedRows<T>(
      f, in, out,
      [n](T *to, const T *const *rows, int32_t count, bool first) {
        FoldRows(to, rows, count, n, first, [](T sum, T v) { return sum + v; }, [](T v) { return T{} + v; });
      },
      [n, divisor, none](T *to) {
        if (none) std::fill(to, to + n, T{});
        if (divisor != 0)
          for (int32_t c = 0; c < n; ++c) to[c] /= divisor;
      });
}

// Whether a value (both parts of a complex one) is finite.
inline bool Finite(double v) { return std::isfinite(v); }
inline bool Finite(const C128 &v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }
// Zero exactly where the value is finite (v - v is +0 then, else not-a-number), in a form that
// a row loop folds with a bitwise or and keeps in the vector unit.
inline int64_t NotFiniteBits(double v) { return std::bit_cast<int64_t>(v - v); }
inline int64_t NotFiniteBits(const C128 &v) { return NotFiniteBits(v.real()) | NotFiniteBits(v.imag()); }

// The sum of the window of output element (r, c) in the window's row order, from 0: the sum
// AddShifted gives.
template <class T> T RowOrderSum(const Frame &f, const Plane<const T> &in, int32_t r, int32_t c) {
  T sum{};
  ForTakingPart<T>(f, in, r, c, Set(), [&](T v) { sum += v; });
  return sum;
}

// The same sums where every cell of the window takes part, separably (FoldWholeWindows): equal
// to those of AddShifted but for the rounding of the order of the additions. A sum from 0 has no
// negative zero, and neither has this one. A sum that is not finite is taken again in row order:
// where the fold passed the largest double, or met infinities of both signs part way, the order
// shows (the fold could give not-a-number or the wrong infinity for a sum that row order keeps
// finite or infinite).
// Each row is finished in one pass while it is in cache. A divisor is a cell count (none: 0), so a
// quotient is finite exactly where its sum is.
template <class T> bool SumWholeWindows(const Frame &f, const Plane<const T> &in, const Plane<T> &out, double divisor = 0) {
  const int32_t n = f.columns;
  return FoldWindows<false, T>(
      f, in, [](T v) { return v; }, [](T a, T b) { return a + b; },
      [&](int32_t r, const T *) {
        T *__restrict to = out.Row(r);
        int64_t odd = 0;
        if (divisor != 0)
          for (int32_t c = 0; c < n; ++c) {
            const T v = to[c] + T{};
            odd |= NotFiniteBits(v);
            to[c] = v / divisor;
          }
        else
          for (int32_t c = 0; c < n; ++c) {
            const T v = to[c] + T{};
            odd |= NotFiniteBits(v);
            to[c] = v;
          }
        if (odd != 0)
          for (int32_t c = 0; c < n; ++c)
            if (!Finite(to[c])) to[c] = divisor != 0 ? RowOrderSum(f, in, r, c) / divisor : RowOrderSum(f, in, r, c);
      },
      [&](int32_t r) { return out.Row(r); });
}

// Sum and number of the values taking part at (r, c).
template <class T> void SumAt(const Frame &f, const Plane<const T> &in, int32_t r, int32_t c, const Set &values,
                              T &sum, int32_t &n) {
  sum = T{};
  n = 0;
  ForTakingPart<T>(f, in, r, c, values, [&](T v) {
    sum += v;
    ++n;
  });
}

// The cell count of option 1, or false after a report.
bool CellCount(const Options &options, const char *reporter, Eerr_ErrorReport **err, int32_t &count) {
  const int32_t *cells = options.Array<const int32_t>(1, 1);
  if (!cells) {
    ReportOption(err, reporter, 2, 1, "cell count", 1);
    return false;
  }
  count = *cells;
  return true;
}

template <class T> void Total(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                              Egda_ArgumentList *options, const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool real = std::is_same_v<T, double>;
  constexpr int32_t type = real ? EGDA_TYPE_F64 : EGDA_TYPE_C128;
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, type, reporter, err)) return;
  const Set values = real ? o.SetAt(1, kValueSetSite) : Set();
  const Set centres = real ? o.SetAt(2, kCentreSetSite) : Set();
  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    if (!f.masked && !centres && !values) {
      if (!WholeWindow(f) || !SumWholeWindows(f, in, out)) AddShifted(f, in, out);
      continue;
    }
    ClearOutput(f, out);
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        if (!f.masked && centres && !centres.Contains(std::real(in.At(r, c)))) continue; // stays 0
        T sum;
        int32_t n;
        SumAt(f, in, r, c, values, sum, n);
        out.At(r, c) = sum;
      }
  }
  CopyRemaining(f, type);
}

template <class T> void Average(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                                Egda_ArgumentList *options, const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool real = std::is_same_v<T, double>;
  constexpr int32_t type = real ? EGDA_TYPE_F64 : EGDA_TYPE_C128;
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, type, reporter, err)) return;
  int32_t cells = 0;
  if (!CellCount(o, reporter, err, cells)) return;
  const Set values = real ? o.SetAt(2, kValueSetSite) : Set();
  const Set centres = real ? o.SetAt(3, kCentreSetSite) : Set();
  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    if (!f.masked && !centres && !values) {
      if (cells != 0) {
        if (!WholeWindow(f) || !SumWholeWindows(f, in, out, static_cast<double>(cells)))
          AddShifted(f, in, out, static_cast<double>(cells));
        continue;
      }
      AddShifted(f, in, out); // a count of 0: infinities and not-a-number, as the division gives
      for (int32_t r = 0; r < f.rows; ++r) {
        T *row = out.Row(r);
        for (int32_t c = 0; c < f.columns; ++c) row[c] /= 0.0;
      }
      continue;
    }
    ClearOutput(f, out);
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        const T centre = in.At(r, c);
        if (!f.masked && centres && !centres.Contains(std::real(centre))) {
          out.At(r, c) = centre;
          continue;
        }
        T sum;
        int32_t n;
        SumAt(f, in, r, c, values, sum, n);
        out.At(r, c) = n ? sum / static_cast<double>(n) : (f.masked ? T{} : centre);
      }
  }
  CopyRemaining(f, type);
}

// Adds the squares of one shifted input row about the means into the output row.
void AddSquares(double *__restrict to, const double *__restrict from, const double *__restrict mean, int32_t n) {
  for (int32_t c = 0; c < n; ++c) {
    const double d = from[c] - mean[c];
    to[c] += d * d;
  }
}

// v[c] = sqrt(v[c]) for c below n, in the vector unit where there is one (the square root is
// correctly rounded either way).
void SquareRoots(double *v, int32_t n) {
  int32_t c = 0;
#if defined(__SSE2__)
  for (; c + 2 <= n; c += 2) _mm_storeu_pd(v + c, _mm_sqrt_pd(_mm_loadu_pd(v + c)));
#endif
  for (; c < n; ++c) v[c] = std::sqrt(v[c]);
}

// A window's sum and sum of squares.
struct Moments {
  double sum, squares;
};

// The sample variance (or its root) over whole windows from one fold of the sums and the sums of
// the squares: the mean m is the sum over the cell count, as the average kernel gives it, and the
// sum of the squares about it is S2 - 2 m S1 + n m^2 with S1 = m * cells. Where the rounding of
// those sums could reach 2e-12 of the result (a mean large beside the spread, values that are not
// finite), the element is taken directly as the plain path takes it. False, with the output
// untouched, when there is no room for the scratch.
template <bool Root> bool MomentsOfWholeWindows(const Frame &f, const Egda_BaseData &layer, const Plane<double> &out,
                                                int32_t cells) {
  const Plane<const double> in(layer);
  const int32_t n = f.matrix.Cells();
  const double count = static_cast<double>(cells), spare = double(n) - 2.0 * count, root = std::sqrt(double(n));
  // Rounding of the sums: each term passes through at most this many additions and products.
  int32_t depth = 2 * f.w.height + 8;
  for (int32_t span = 1; span < f.w.width; span <<= 1) depth += 2;
  const double bound = double(depth) * std::numeric_limits<double>::epsilon() / 2 / 2e-12;
  constexpr double kLargest = std::numeric_limits<double>::max();
  return FoldWindows<false, Moments>(
      f, in, [](double v) { return Moments{v, v * v}; },
      [](const Moments &a, const Moments &b) { return Moments{a.sum + b.sum, a.squares + b.squares}; },
      [&](int32_t r, const Moments *row) {
        double *__restrict to = out.Row(r);
        const int32_t columns = f.columns;
        // The element from the sums where they are sure, without the root of the check: the
        // square of scale is at most 2 (S2 + n m^2), so a q that passes the check with a little
        // more than that (room for the rounding of scale) passes it with scale. The others are marked with not-a-number (a sure q is finite) and
        // taken again element by element below, with the check as it stands. The loop stays in
        // the vector unit.
        constexpr double kUnsure = std::numeric_limits<double>::quiet_NaN();
        int64_t unsure = 0;
        for (int32_t c = 0; c < columns; ++c) {
          const double m = (row[c].sum + 0.0) / count, s2 = row[c].squares;
          const double q = s2 + m * m * spare, over = 2.125 * (s2 + m * m * double(n));
          const bool sure = std::fabs(q) <= kLargest && std::fabs(over) <= kLargest && bound * over <= q;
          unsure |= sure ? int64_t{0} : int64_t{1};
          to[c] = sure ? q : kUnsure;
        }
        if (unsure)
          for (int32_t c = 0; c < columns; ++c) {
            if (!std::isnan(to[c])) continue;
            // The mean as the average kernel gives it: a sum that is not finite in row order.
            const double sum = std::isfinite(row[c].sum) ? row[c].sum : RowOrderSum(f, in, r, c);
            const double m = (sum + 0.0) / count, s2 = row[c].squares;
            const double q = s2 + m * m * spare, scale = std::sqrt(s2) + std::fabs(m) * root;
            if (std::isfinite(q) && std::isfinite(scale) && bound * scale * scale <= q) {
              to[c] = q;
              continue;
            }
            double direct = 0;
            ForTakingPart<double>(f, in, r, c, Set(), [&](double v) { direct += (v - m) * (v - m); });
            to[c] = direct;
          }
        if (n == 1) std::fill(to, to + columns, 0.0);
        else
          for (int32_t c = 0; c < columns; ++c) to[c] = to[c] / static_cast<double>(n - 1);
        if (Root) SquareRoots(to, columns);
      });
}

// The sample variance (or its root) about the window means of the f64 average.
template <bool Root> void Moment(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                                 Egda_ArgumentList *options, const char *reporter, Eerr_ErrorReport **err) {
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, EGDA_TYPE_F64, reporter, err)) return;
  int32_t cells = 0;
  if (!CellCount(o, reporter, err, cells)) return;
  const Set values = o.SetAt(2, kValueSetSite), centres = o.SetAt(3, kCentreSetSite);

  // One input layer for several output layers: the means and the moment of the first layer only,
  // copied into the others at the end.
  const int32_t kept = output->count;
  const bool single = output->count > f.input->count && f.input->count == 1;
  if (single) output->count = 1;
  struct Restore {
    Egda_BaseDataStack *stack;
    int32_t count;
    ~Restore() { stack->count = count; }
  } restore{output, kept};

  if (!f.masked && !centres && !values && WholeWindow(f) && cells != 0) {
    int32_t k = 0;
    while (k < f.layers && MomentsOfWholeWindows<Root>(f, f.In(k), Plane<double>(f.Out(k)), cells)) ++k;
    if (k == f.layers) {
      if (single) {
        output->count = kept;
        CopyRemaining(f, EGDA_TYPE_F64);
      }
      return;
    }
  }

  lower::CalleeReport ignored;
  const Egda_BaseData &first = f.Out(0);
  // The means are doubles whatever type the output layers name (the frame checks only the size of
  // their elements).
  lower::Owned<Egda_BaseDataStack, egda_BaseDataStackDelete> means(
      egda_BaseDataStackCreate(output->count, first.rows, first.columns, EGDA_TYPE_F64, first.objectType, &ignored));
  if (!means) {
    if (err) *err = eerr_CreateErrorReport(reporter, 1, EERR_FATAL, nullptr, nullptr);
    return;
  }
  lower::CalleeReport inner;
  egda_NfAverageF64(means.get(), arguments, window, options, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "egda_NfAverageF64");
    return;
  }
  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const double> in(f.In(k)), mean(*means->layers[k]);
    const Plane<double> out(f.Out(k));
    if (!f.masked && !centres && !values) {
      // Every non-zero matrix cell takes part: squares of whole shifted rows about the means,
      // each output row cleared while it is in cache.
      const int32_t n = f.matrix.Cells();
      for (int32_t r = 0; r < f.rows; ++r) {
        double *to = out.Row(r);
        std::fill(to, to + f.columns, 0.0);
        const double *m = mean.Row(r);
        for (int32_t i = 0; i < f.w.height; ++i) {
          const double *from = in.Row(r + f.w.y + i) + f.w.x;
          for (int32_t j = 0; j < f.w.width; ++j)
            if (f.matrix(i, j)) AddSquares(to, from + j, m, f.columns);
        }
        for (int32_t c = 0; c < f.columns; ++c) {
          const double variance = n == 1 ? 0.0 : to[c] / static_cast<double>(n - 1);
          to[c] = Root ? std::sqrt(variance) : variance;
        }
      }
      continue;
    }
    ClearOutput(f, out);
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        if (!f.masked && centres && !centres.Contains(in.At(r, c))) continue; // stays 0
        const double m = mean.At(r, c);
        double q = 0;
        int32_t n = 0;
        ForTakingPart<double>(f, in, r, c, values, [&](double v) {
          q += (v - m) * (v - m);
          ++n;
        });
        const double variance = n == 1 ? 0.0 : q / static_cast<double>(n - 1);
        out.At(r, c) = Root ? std::sqrt(variance) : variance;
      }
  }
  if (single) {
    output->count = kept;
    CopyRemaining(f, EGDA_TYPE_F64);
  }
}

} // namespace
} // namespace taviron::raster

using namespace taviron::raster;

extern "C" {

void egda_NfTotalF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                     Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Total<double>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfTotalC128(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Total<std::complex<double>>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfAverageF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Average<double>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfAverageC128(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                        Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Average<std::complex<double>>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfStDeviationF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                           Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Moment<true>(output, arguments, window, options, "egda_NfStDeviation", err);
} TAVIRON_GUARD_VOID(err)

void egda_NfVarianceF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                        Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Moment<false>(output, arguments, window, options, "egda_NfVariance", err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
