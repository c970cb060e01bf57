// Class frequency kernels: diversity, density, majority and minority of the classes in a window
// (s32, and one-byte values read as unsigned).
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "egda_nf_internal.h"

namespace taviron::raster {
namespace {

enum class Count { Diversity, Majority, Minority };

// Where a kernel finds its options (-1: it has none there).
struct Layout {
  int32_t values, counts, fraction, valueSet, centreSet;
};

// Windows of at most this many cells search their highest count.
inline constexpr int32_t kSearchedCells = 16;
// Histograms of at most this many values (and no more than the window's cells) search their counts.
inline constexpr int64_t kSearchedSpan = 64;

// Diversity and majority over whole windows without a value set: the counts of the window's
// values (from the layer's lowest) slid along each row, with the number of values held by each
// count, so that the highest count and the number of distinct values follow each step. The
// winner among equal highest counts is the one the plain path picks: the lowest value (the
// histogram) or the one met first in the window's row order (the list). False, with the output
// untouched, when there is no room for the counts.
template <class T, Count K>
bool SlideClasses(const Frame &f, const Plane<const T> &in, const Plane<T> &out, const Range &range, bool histogram,
                  int32_t threshold, const Set &centreSet) {
  const int32_t w = f.w.width, h = f.w.height, n = w * h;
  const int64_t span = range.Span();
  std::vector<int32_t> counts, held;
  std::vector<const T *> rows;
  try {
    counts.assign(std::size_t(span), 0);
    held.assign(std::size_t(n) + 1, 0);
    rows.resize(std::size_t(h));
  } catch (const std::bad_alloc &) {
    return false;
  }
  const int32_t low = range.low;
  // The highest count is followed step by step in larger windows; a small one is searched.
  // A histogram of few values is searched along its counts instead.
  const bool scanned = histogram && span <= std::min<int64_t>(n, kSearchedSpan);
  const bool tracked = K == Count::Majority && n > kSearchedCells && !scanned;
  int32_t best = 0, distinct = 0;
  const auto add = [&](T v) {
    int32_t &count = counts[std::size_t(int64_t{v} - low)];
    if constexpr (K == Count::Diversity) distinct += count == 0;
    ++count;
    if (tracked) {
      --held[std::size_t(count - 1)];
      ++held[std::size_t(count)];
      best = std::max(best, count);
    }
  };
  const auto remove = [&](T v) {
    int32_t &count = counts[std::size_t(int64_t{v} - low)];
    if (tracked && --held[std::size_t(count)] == 0 && count == best) --best;
    --count;
    if (tracked) ++held[std::size_t(count)];
    if constexpr (K == Count::Diversity) distinct -= count == 0;
  };
  const auto count = [&](T v) { return counts[std::size_t(int64_t{v} - low)]; };
  for (int32_t r = 0; r < f.rows; ++r) {
    for (int32_t i = 0; i < h; ++i) rows[std::size_t(i)] = in.Row(r + f.w.y + i) + f.w.x;
    for (const T *row : rows)
      for (int32_t j = 0; j < w; ++j) add(row[j]);
    T *to = out.Row(r);
    for (int32_t c = 0; c < f.columns; ++c) {
      if (c > 0)
        for (const T *row : rows) {
          remove(row[c - 1]);
          add(row[c + w - 1]);
        }
      const T centre = in.At(r, c);
      if (centreSet && !centreSet.Contains(static_cast<double>(centre))) {
        to[c] = K == Count::Diversity ? T{} : centre;
        continue;
      }
      if constexpr (K == Count::Diversity) {
        to[c] = static_cast<T>(distinct);
      } else {
        int64_t winner = 0;
        if (scanned) {
          // The first highest count from the lowest value up.
          best = 0;
          for (int64_t at = 0; at < span; ++at)
            if (counts[std::size_t(at)] > best) best = counts[std::size_t(at)], winner = at + low;
          to[c] = best >= threshold && best >= 1 ? static_cast<T>(winner) : centre;
          continue;
        }
        if (!tracked) {
          // One pass over the window's cells in row order: the highest count and its winner.
          best = 0;
          for (const T *row : rows)
            for (int32_t j = c; j < c + w; ++j) {
              const int32_t seen = count(row[j]);
              if (seen > best || (histogram && seen == best && row[j] < winner)) best = seen, winner = row[j];
            }
          to[c] = best >= threshold && best >= 1 ? static_cast<T>(winner) : centre;
          continue;
        }
        if (best < threshold || best < 1) {
          to[c] = centre;
          continue;
        }
        if (histogram && span <= n) {
          while (counts[std::size_t(winner)] != best) ++winner;
          winner += low;
        } else if (histogram) {
          winner = std::numeric_limits<int64_t>::max();
          for (const T *row : rows)
            for (int32_t j = 0; j < w; ++j)
              if (count(row[c + j]) == best) winner = std::min<int64_t>(winner, row[c + j]);
        } else {
          bool found = false;
          for (int32_t i = 0; i < h && !found; ++i)
            for (int32_t j = 0; j < w; ++j)
              if (count(rows[std::size_t(i)][c + j]) == best) {
                winner = rows[std::size_t(i)][c + j];
                found = true;
                break;
              }
        }
        to[c] = static_cast<T>(winner);
      }
    }
    for (const T *row : rows)
      for (int32_t j = f.columns - 1; j < f.columns - 1 + w; ++j) remove(row[j]);
  }
  return true;
}

// ---- The majority of 3 x 3 windows ----
//
// A window of nine cells is counted without a histogram: each cell's count is the number of the
// nine equal to it, from the 36 pairwise comparisons, made for a vector of neighbouring columns at
// once. The counts are kept as minus the count of the other equal cells (a comparison gives -1),
// so that the highest count is the lowest of these. The winner is the first cell in row order
// with the highest count, or with `kLowest` (the histogram's rule) the lowest value among them.

template <class T, int32_t kBytes> struct ClassLanes {
  typedef T Values __attribute__((vector_size(kBytes)));
  // What a comparison of two value vectors gives: 0 or -1 in lanes of the values' size.
  typedef std::conditional_t<sizeof(T) == 1, int8_t, int32_t> Lane;
  typedef Lane Counts __attribute__((vector_size(kBytes)));
  static constexpr int32_t kColumns = kBytes / int32_t(sizeof(T));
};

// to[0 .. kColumns - 1]: the majority of the windows whose rows start at rows[0..2]; `limit` is
// the highest kept count (minus the other equal cells) that still makes a majority.
template <class T, int32_t kBytes, bool kLowest>
[[gnu::always_inline]] inline void MajorityNine(const T *const *rows, const T *centre, T *to, int32_t limit) {
  using L = ClassLanes<T, kBytes>;
  typename L::Values v[9];
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) std::memcpy(&v[3 * i + j], rows[i] + j, kBytes);
  typename L::Counts n[9] = {};
  _Pragma("GCC unroll 9") for (int32_t a = 0; a < 9; ++a)
    _Pragma("GCC unroll 9") for (int32_t b = a + 1; b < 9; ++b) {
      const typename L::Counts equal = v[a] == v[b];
      n[a] += equal;
      n[b] += equal;
    }
  typename L::Counts best = n[0];
  typename L::Values winner = v[0];
  _Pragma("GCC unroll 9") for (int32_t i = 1; i < 9; ++i) {
    typename L::Counts better = n[i] < best;
    if constexpr (kLowest) better |= (n[i] == best) & (v[i] < winner);
    best = better ? n[i] : best;
    winner = better ? v[i] : winner;
  }
  typename L::Values middle;
  std::memcpy(&middle, centre, kBytes);
  const typename L::Counts most = typename L::Counts{} + static_cast<typename L::Lane>(limit);
  const typename L::Values result = best <= most ? winner : middle;
  std::memcpy(to, &result, kBytes);
}

// The majority of every 3 x 3 window of the output region. Columns past the last whole vector are
// done by the last vector again, ending at the row's end, or (in a short row) on a copy padded to
// a vector.
template <class T, int32_t kBytes, bool kLowest>
[[gnu::always_inline]] inline void MajorityRows(const Frame &f, const Plane<const T> &in, const Plane<T> &out,
                                                int32_t limit) {
  constexpr int32_t kColumns = ClassLanes<T, kBytes>::kColumns;
  for (int32_t r = 0; r < f.rows; ++r) {
    const T *rows[3];
    for (int32_t i = 0; i < 3; ++i) rows[i] = in.Row(r + f.w.y + i) + f.w.x;
    const T *centre = in.Row(r);
    T *to = out.Row(r);
    if (f.columns < kColumns) {
      T padded[3][kColumns + 2] = {}, middle[kColumns] = {}, result[kColumns];
      const T *from[3] = {padded[0], padded[1], padded[2]};
      for (int32_t i = 0; i < 3; ++i) std::memcpy(padded[i], rows[i], sizeof(T) * std::size_t(f.columns + 2));
      std::memcpy(middle, centre, sizeof(T) * std::size_t(f.columns));
      MajorityNine<T, kBytes, kLowest>(from, middle, result, limit);
      std::memcpy(to, result, sizeof(T) * std::size_t(f.columns));
      continue;
    }
    for (int32_t c = 0;; c += kColumns) {
      if (c > f.columns - kColumns) c = f.columns - kColumns;
      const T *at[3] = {rows[0] + c, rows[1] + c, rows[2] + c};
      MajorityNine<T, kBytes, kLowest>(at, centre + c, to + c, limit);
      if (c == f.columns - kColumns) break;
    }
  }
}

template <class T, bool kLowest>
[[gnu::target("avx2")]] void WideMajorityRows(const Frame &f, const Plane<const T> &in, const Plane<T> &out,
                                              int32_t limit) {
  MajorityRows<T, 32, kLowest>(f, in, out, limit);
}

bool WideVectors() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

// The majority of 3 x 3 windows whose every cell takes part: ties to the lowest value with
// `histogram`, else to the first in row order, as the counting paths break them; a centre outside
// the centre set keeps its value.
template <class T>
void MajorityOfNine(const Frame &f, const Plane<const T> &in, const Plane<T> &out, int32_t threshold, bool histogram,
                    const Set &centreSet) {
  if (threshold > 9) {
    // No count reaches the threshold: every element keeps its centre.
    for (int32_t r = 0; r < f.rows; ++r) std::copy(in.Row(r), in.Row(r) + f.columns, out.Row(r));
    return;
  }
  // Every window holds a count of at least 1.
  const int32_t limit = 1 - std::max(threshold, 1);
  if (WideVectors()) {
    if (histogram) WideMajorityRows<T, true>(f, in, out, limit);
    else WideMajorityRows<T, false>(f, in, out, limit);
  } else {
    if (histogram) MajorityRows<T, 16, true>(f, in, out, limit);
    else MajorityRows<T, 16, false>(f, in, out, limit);
  }
  if (!centreSet) return;
  for (int32_t r = 0; r < f.rows; ++r)
    for (int32_t c = 0; c < f.columns; ++c)
      if (!centreSet.Contains(static_cast<double>(in.At(r, c)))) out.At(r, c) = in.At(r, c);
}

// The widest range of values the sliding counts hold.
inline constexpr int64_t kSlidingSpan = int64_t{1} << 16;

template <class T, Count K>
void Classes(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
             const Layout &at, const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool wide = std::is_same_v<T, int32_t>;
  constexpr int32_t type = wide ? EGDA_TYPE_S32 : EGDA_TYPE_U8;
  using V = std::conditional_t<wide, int32_t, uint8_t>; // an entry of the value array
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, type, reporter, err)) return;
  const int32_t *cellCount = o.Array<const int32_t>(1, 1);
  if (!cellCount) return ReportOption(err, reporter, 2, 1, "cell count", 1);
  const int32_t cells = *cellCount;
  const bool mayCount = wide ? cells >= kHistogramCells : cells > kHistogramCells;
  // The scratch arrays must hold the window (the list) and the widest histogram it may build.
  const int64_t need = std::max(int64_t{cells}, int64_t{f.matrix.Cells()});
  const int64_t counters = std::max(need, int64_t{mayCount ? (wide ? kWidestS32 : kWidestBytes) : 0});
  V *values = nullptr;
  int32_t *counts = nullptr;
  if constexpr (K == Count::Diversity) {
    if (!(counts = o.Array<int32_t>(at.values, counters))) return ReportOption(err, reporter, 3, at.values, "work array", counters);
  } else {
    if (!(values = o.Array<V>(at.values, need))) return ReportOption(err, reporter, 3, at.values, "value array", need);
    if (!(counts = o.Array<int32_t>(at.counts, counters))) return ReportOption(err, reporter, 4, at.counts, "count array", counters);
  }
  double fraction = 0;
  if constexpr (K == Count::Majority) {
    const double *given = o.Array<const double>(at.fraction, 1);
    if (!given) return ReportOption(err, reporter, 5, at.fraction, "fraction", 1);
    fraction = *given;
  }
  const Set valueSet = at.valueSet >= 0 ? o.SetAt(at.valueSet, kValueSetSite) : Set();
  const Set centreSet = at.centreSet >= 0 ? o.SetAt(at.centreSet, kCentreSetSite) : Set();
  // Majority: one threshold for the call, unless it follows each window's count.
  const bool ownThreshold = f.masked || (wide && valueSet);
  const int32_t threshold = Threshold(f.matrix.Cells(), fraction);

  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    // The majority of 3 x 3 windows needs the layer's range only to choose the tie rule.
    const bool nine = K == Count::Majority && !f.masked && !valueSet && f.w.width == 3 && f.w.height == 3 && WholeWindow(f);
    Range range{true, 0, 0};
    if (mayCount || (wide && !nine)) range = ScanLayer<T>(f, k, valueSet);
    if (wide && !range.any) {
      // Nothing in this layer can take part.
      if constexpr (K == Count::Diversity) {
        for (int32_t r = 0; r < f.rows; ++r) std::fill(out.Row(r), out.Row(r) + f.columns, T{});
      } else {
        CopyRegion(f, k);
      }
      continue;
    }
    const bool histogram = mayCount && range.Span() <= kWidestS32;
    if (nine) {
      MajorityOfNine<T>(f, in, out, threshold, histogram, centreSet);
      continue;
    }
    if constexpr (K != Count::Minority) {
      if (!f.masked && !valueSet && WholeWindow(f)) {
        // One-byte values are read unsigned; the layer's range where it was scanned.
        const Range all = wide || (mayCount && range.any) ? range : Range{true, 0, 255};
        if (all.Span() <= kSlidingSpan && SlideClasses<T, K>(f, in, out, all, histogram, threshold, centreSet)) continue;
      }
    }
    Tally<V> tally(values ? values : reinterpret_cast<V *>(counts), values || histogram ? counts : nullptr, histogram,
                   range.low, range.Span());
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        const T centre = in.At(r, c);
        if (!f.masked && centreSet && !centreSet.Contains(static_cast<double>(centre))) {
          out.At(r, c) = K == Count::Diversity ? T{} : centre;
          continue;
        }
        tally.Reset();
        ForTakingPart<T>(f, in, r, c, valueSet, [&](T v) { tally.Add(v); });
        if constexpr (K == Count::Diversity) {
          out.At(r, c) = static_cast<T>(tally.Distinct());
        } else if constexpr (K == Count::Majority) {
          const auto [winner, n] = tally.Most();
          const int32_t least = ownThreshold ? Threshold(tally.total, fraction) : threshold;
          out.At(r, c) = n >= least && n >= 1 ? static_cast<T>(winner) : centre;
        } else {
          const auto [winner, n] = tally.Least();
          out.At(r, c) = n >= 1 ? static_cast<T>(winner) : centre;
        }
      }
  }
  CopyRemaining(f, type);
}

void Density(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
             const char *reporter, Eerr_ErrorReport **err) {
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, EGDA_TYPE_S32, reporter, err)) return;
  const Set valueSet = o.SetAt(1, kValueSetSite), centreSet = o.SetAt(2, kCentreSetSite);
  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const int32_t> in(f.In(k));
    const Plane<int32_t> out(f.Out(k));
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        const int32_t centre = in.At(r, c);
        // The value set is applied to the centre only (on either path).
        if (valueSet && !valueSet.Contains(centre)) {
          out.At(r, c) = 0;
          continue;
        }
        if (!f.Computed(r, c)) continue;
        if (!f.masked && centreSet && !centreSet.Contains(centre)) {
          out.At(r, c) = 0;
          continue;
        }
        int32_t same = 0;
        ForTakingPart<int32_t>(f, in, r, c, Set(), [&](int32_t v) { same += v == centre; });
        out.At(r, c) = same;
      }
  }
  CopyRemaining(f, EGDA_TYPE_S32);
}

} // namespace
} // namespace taviron::raster

using namespace taviron::raster;

extern "C" {

void egda_NfDiversityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                         Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Classes<int32_t, Count::Diversity>(output, arguments, window, options, {2, -1, -1, 3, 4}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfDensityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Density(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMajorityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                        Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Classes<int32_t, Count::Majority>(output, arguments, window, options, {2, 3, 4, 5, 6}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMajorityU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Classes<uint8_t, Count::Majority>(output, arguments, window, options, {2, 3, 4, -1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMinorityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                        Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Classes<int32_t, Count::Minority>(output, arguments, window, options, {2, 3, -1, 4, 5}, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfMinorityU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Classes<uint8_t, Count::Minority>(output, arguments, window, options, {2, 3, -1, -1, -1}, __func__, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
