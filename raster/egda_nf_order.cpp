// Order statistics and extremes: median (s32, one-byte, f64), maximum and minimum (s32,
// one-byte, f64) and rank (s32) of the values in a window.
#include "egda_nf_internal.h"

namespace taviron::raster {
namespace {

// Where a kernel finds its sets (-1: it has none).
struct SetsAt {
  int32_t values, centres;
};

template <class T>
void Median(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
            SetsAt at, const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool real = std::is_same_v<T, double>, wide = std::is_same_v<T, int32_t>;
  constexpr int32_t type = real ? EGDA_TYPE_F64 : wide ? EGDA_TYPE_S32 : EGDA_TYPE_U8;
  using V = std::conditional_t<real, double, int32_t>; // one-byte values are widened
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, type, reporter, err)) return;
  const int32_t *cellCount = o.Array<const int32_t>(1, 1);
  if (!cellCount) return ReportOption(err, reporter, 2, 1, "cell count", 1);
  const int32_t cells = *cellCount;
  const bool mayCount = !real && (wide ? cells >= kHistogramCells : cells > kHistogramCells);
  const int64_t need = std::max(int64_t{cells}, int64_t{f.matrix.Cells()});
  const int64_t entries = std::max(need, int64_t{mayCount ? (wide ? kWidestS32 : kWidestBytes) : 0});
  V *values = o.Array<V>(2, entries);
  if (!values) return ReportOption(err, reporter, 3, 2, "value array", entries);
  int32_t *index = o.Array<int32_t>(3, need);
  if (!index) return ReportOption(err, reporter, 4, 3, "index array", need);
  const Set valueSet = at.values >= 0 ? o.SetAt(at.values, kValueSetSite) : Set();
  const Set centreSet = at.centres >= 0 ? o.SetAt(at.centres, kCentreSetSite) : Set();
  const Egda_OrderFunction order = emsc_AddressOf_egda_GpfOrder()[real ? EGDA_TYPE_F64 : EGDA_TYPE_S32];

  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    Range range{true, 0, 0};
    if (wide || mayCount) range = ScanLayer<T>(f, k, valueSet);
    if (wide && !range.any) {
      CopyRegion(f, k);
      continue;
    }
    const bool histogram = mayCount && range.Span() <= kWidestS32;
    Tally<int32_t> tally(nullptr, reinterpret_cast<int32_t *>(values), histogram, range.low, range.Span());
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        const T centre = in.At(r, c);
        if (!f.masked && centreSet && !centreSet.Contains(static_cast<double>(centre))) {
          out.At(r, c) = centre;
          continue;
        }
        if (histogram) {
          if constexpr (!real) {
            tally.Reset();
            ForTakingPart<T>(f, in, r, c, valueSet, [&](T v) { tally.Add(v); });
            out.At(r, c) = tally.total ? static_cast<T>(tally.Median()) : centre;
          }
          continue;
        }
        int32_t n = 0;
        ForTakingPart<T>(f, in, r, c, valueSet, [&](T v) { values[n++] = static_cast<V>(v); });
        if (!n) {
          out.At(r, c) = centre;
          continue;
        }
        order(index, n, values);
        out.At(r, c) = static_cast<T>(values[index[n / 2]]);
      }
  }
  CopyRemaining(f, type);
}

// Running extremes: Larger(v, run) says whether v replaces the running value.
template <bool Maximum, class T> inline bool Replaces(T v, T run) {
  if constexpr (std::is_floating_point_v<T>) {
    // A not-a-number value replaces a number, and a number replaces a not-a-number.
    return Maximum ? !(v <= run) : !(run <= v);
  } else {
    return Maximum ? v > run : v < run;
  }
}

template <bool Maximum, class T>
void Extreme(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
             SetsAt at, const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool wide = std::is_same_v<T, int32_t>;
  constexpr int32_t type = std::is_same_v<T, double> ? EGDA_TYPE_F64 : wide ? EGDA_TYPE_S32 : EGDA_TYPE_U8;
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, type, reporter, err)) return;
  const Set valueSet = at.values >= 0 ? o.SetAt(at.values, kValueSetSite) : Set();
  const Set centreSet = at.centres >= 0 ? o.SetAt(at.centres, kCentreSetSite) : Set();
  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    if (!wide && !f.masked) {
      // Whole shifted rows: the first non-zero cell starts the running value, the others combine.
      const int32_t n = f.columns;
      ForShiftedRows<T>(f, in, out, [n](T *to, const T *const *rows, int32_t count, bool first) {
        FoldRows(to, rows, count, n, first, [](T run, T v) { return Replaces<Maximum>(v, run) ? v : run; },
                 [](T v) { return v; });
      });
      continue;
    }
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        const T centre = in.At(r, c);
        if (!f.masked && centreSet && !centreSet.Contains(static_cast<double>(centre))) {
          out.At(r, c) = centre;
          continue;
        }
        bool any = false;
        T run{};
        ForTakingPart<T>(f, in, r, c, valueSet, [&](T v) {
          if (!any || Replaces<Maximum>(v, run)) run = v;
          any = true;
        });
        if (any) out.At(r, c) = run;
        else if (wide) out.At(r, c) = centre; // the f64 and one-byte kernels leave it alone
      }
  }
  CopyRemaining(f, type);
}

void Rank(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
          const char *reporter, Eerr_ErrorReport **err) {
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, EGDA_TYPE_S32, reporter, err)) return;
  const Set valueSet = o.SetAt(2, kValueSetSite), centreSet = o.SetAt(3, kCentreSetSite);
  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const int32_t> in(f.In(k));
    const Plane<int32_t> out(f.Out(k));
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        const int32_t centre = in.At(r, c);
        if ((valueSet && !valueSet.Contains(centre)) || (!f.masked && centreSet && !centreSet.Contains(centre))) {
          out.At(r, c) = 0;
          continue;
        }
        int32_t below = 0;
        ForTakingPart<int32_t>(f, in, r, c, valueSet, [&](int32_t v) { below += v < centre; });
        out.At(r, c) = below;
      }
  }
  CopyRemaining(f, EGDA_TYPE_S32);
}

} // namespace
} // namespace taviron::raster

using namespace taviron::raster;

extern "C" {

void egda_NfMedianS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Median<int32_t>(output, arguments, window, options, {4, 5}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMedianU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                     Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Median<uint8_t>(output, arguments, window, options, {-1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMedianF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Median<double>(output, arguments, window, options, {-1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMaximumS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Extreme<true, int32_t>(output, arguments, window, options, {1, 2}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMaximumU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Extreme<true, uint8_t>(output, arguments, window, options, {-1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMaximumF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Extreme<true, double>(output, arguments, window, options, {-1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMinimumS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Extreme<false, int32_t>(output, arguments, window, options, {1, 2}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMinimumU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Extreme<false, uint8_t>(output, arguments, window, options, {-1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMinimumF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Extreme<false, double>(output, arguments, window, options, {-1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfRankS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                    Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Rank(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
