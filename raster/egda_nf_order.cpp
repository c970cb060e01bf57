// Order statistics and extremes: median (s32, one-byte, f64), maximum and minimum (s32,
// one-byte, f64) and rank (s32) of the values in a window.
#include <cstring>
#include <utility>
#include <vector>

#include "egda_nf_internal.h"

namespace taviron::raster {
namespace {

// Where a kernel finds its sets (-1: it has none).
struct SetsAt {
  // Positions in the options list, handed to SetAt; a negative one leaves that set empty, so the
  // kernel tests no membership.
  int32_t values, centres;
};

// ---- Medians of one-byte values over whole windows ----

// Selection networks: Batcher's odd-even merge sort of the next power of two, less the
// comparators that touch the positions past n (those would hold the largest values and never
// move) and those no path leads from to position n / 2.
struct Network {
  // Position pairs in the order they must run; the first of a pair ends with the smaller value,
  // the second with the larger. 256 entries are enough for n up to 32, whose full network has 191
  // comparators before any are dropped.
  std::array<std::array<uint8_t, 2>, 256> pairs{};
  int32_t count = 0;
};
// Runs at compile time, so a pair written past an array's end fails the build. The 64-bit mask of
// positions limits n to 64.
constexpr Network MedianNetwork(int32_t n) {
  int32_t size = 1;
  while (size < n) size <<= 1;
  std::array<std::array<uint8_t, 2>, 1024> all{};
  int32_t made = 0;
  // p is the length of the runs already sorted, k the distance compared. The quotient test keeps
  // both ends inside one block of 2p: with p = 2 and k = 1, (1, 2) passes as 0 == 0, while (3, 4)
  // is dropped as 0 != 1.
  for (int32_t p = 1; p < size; p += p)
    for (int32_t k = p; k > 0; k /= 2)
      for (int32_t j = k % p; j + k < size; j += k + k)
        for (int32_t i = 0; i < k && i + j + k < size; ++i)
          if ((i + j) / (p + p) == (i + j + k) / (p + p) && i + j + k < n)
            all[made++] = {uint8_t(i + j), uint8_t(i + j + k)};
  // Walks the comparators backwards, holding the positions whose value can still reach n / 2. For
  // n = 9 the mask starts as position 4: the last pairs (7, 8) and (5, 6) miss it and go, (3, 4)
  // is kept and adds position 3, and (1, 2) goes.
  uint64_t needed = uint64_t{1} << (n / 2);
  std::array<bool, 1024> kept{};
  int32_t count = 0;
  for (int32_t e = made - 1; e >= 0; --e) {
    // A kept comparator makes both its positions needed, since either input may become the output
    // that matters further on.
    const uint64_t touched = (uint64_t{1} << all[e][0]) | (uint64_t{1} << all[e][1]);
    if (!(needed & touched)) continue;
    needed |= touched;
    kept[e] = true;
    ++count;
  }
  Network network;
  // Copied forwards again, because the comparators give the right result only in their original
  // order.
  for (int32_t e = 0; e < made; ++e)
    if (kept[e]) network.pairs[network.count++] = all[e];
  return network;
}
// A constant for each N, so that Select can use the pairs as compile-time indices and unroll
// without a loop.
template <int32_t N> inline constexpr Network kMedianNetwork = MedianNetwork(N);

// Runs the network in place by a comma fold, which keeps the comparators in sequence. Afterwards
// only v[N / 2] is sure to be in its sorted place, because comparators that serve other positions
// were dropped. V may be a single byte or a Lanes vector, where the comparison and choice work
// lane by lane.
template <int32_t N, class V, std::size_t... E> inline V Select(V (&v)[N], std::index_sequence<E...>) {
  const auto order = [](V &a, V &b) {
    // The smaller value waits in low because the next line still reads the old a; writing a first
    // would lose the larger value whenever a had held it.
    const V low = a < b ? a : b;
    b = a < b ? b : a;
    a = low;
  };
  (order(v[kMedianNetwork<N>.pairs[E][0]], v[kMedianNetwork<N>.pairs[E][1]]), ...);
  return v[N / 2];
}

// Sixteen one-byte values, one lane per column.
typedef uint8_t Lanes __attribute__((vector_size(16)));

// Windows of N cells (3 x 3, 5 x 5): the network over the window's cells, sixteen columns at
// once (the last sixteen again where the row is not a multiple of them).
template <int32_t N> void MedianByNetwork(const Frame &f, const Plane<const uint8_t> &in, const Plane<uint8_t> &out) {
  // The window's height times width must equal N: the loop that fills cells writes one pointer for
  // each window cell into an array of N.
  constexpr int32_t kLanes = 16;
  const auto network = std::make_index_sequence<std::size_t(kMedianNetwork<N>.count)>{};
  for (int32_t r = 0; r < f.rows; ++r) {
    // cells[e] points at cell e of the window for output column 0, so cells[e] + c is the same
    // cell of the window for column c. Sixteen bytes read from there are that cell for sixteen
    // neighbouring windows.
    const uint8_t *cells[N];
    for (int32_t i = 0, e = 0; i < f.w.height; ++i)
      for (int32_t j = 0; j < f.w.width; ++j) cells[e++] = in.Row(r + f.w.y + i) + f.w.x + j;
    uint8_t *to = out.Row(r);
    // A row shorter than one vector cannot step back to a full block, so its columns go through
    // the same network byte by byte.
    if (f.columns < kLanes) {
      for (int32_t c = 0; c < f.columns; ++c) {
        uint8_t v[N];
        for (int32_t e = 0; e < N; ++e) v[e] = cells[e][c];
        to[c] = Select<N>(v, network);
      }
      continue;
    }
    for (int32_t c0 = 0; c0 < f.columns; c0 += kLanes) {
      // With 40 columns the blocks start at 0, 16 and 24. Columns 24 to 31 are computed twice with
      // the same result, and nothing is read or written past the row's last block.
      const int32_t c = std::min(c0, f.columns - kLanes);
      Lanes v[N];
      // memcpy because the cell addresses need not be aligned to sixteen bytes.
      for (int32_t e = 0; e < N; ++e) std::memcpy(&v[e], cells[e] + c, sizeof(Lanes));
      const Lanes median = Select<N>(v, network);
      std::memcpy(to + c, &median, sizeof(Lanes));
    }
  }
}

// Other windows: a histogram of the window slid along each row, the median followed from the
// last one by the count of the values below it.
bool MedianBySliding(const Frame &f, const Plane<const uint8_t> &in, const Plane<uint8_t> &out) {
  const int32_t w = f.w.width, h = f.w.height;
  // Zero-based rank, so an even count gives the upper of the two middle values: a 2 x 2 window of
  // 1, 3, 5, 9 has rank 2 and median 5. The product is taken in 64 bits so that it cannot overflow
  // before it is halved.
  const int32_t rank = int32_t(int64_t{w} * h / 2);
  std::vector<const uint8_t *> rows;
  try {
    rows.resize(std::size_t(h));
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (int32_t r = 0; r < f.rows; ++r) {
    for (int32_t i = 0; i < h; ++i) rows[std::size_t(i)] = in.Row(r + f.w.y + i) + f.w.x;
    // The histogram is rebuilt for each output row; sliding goes along columns only.
    std::array<int32_t, 256> counts{};
    for (const uint8_t *row : rows)
      for (int32_t j = 0; j < w; ++j) ++counts[row[j]];
    // Sets up what the slide relies on: below counts the values less than median, and below <=
    // rank < below + counts[median]. The counts add up to more than rank in a window that has
    // cells, so the search stops within the 256 entries.
    int32_t median = 0, below = 0;
    while (below + counts[std::size_t(median)] <= rank) below += counts[std::size_t(median++)];
    uint8_t *to = out.Row(r);
    to[0] = uint8_t(median);
    for (int32_t c = 1; c < f.columns; ++c) {
      // One column leaves on the left and one enters on the right: for width 3 and c = 1 these are
      // row[0] and row[3]. below is updated against the old median, and the two loops that follow
      // then restore the invariant. With 5, 7, 9 (rank 1, median 7, below 1), replacing 9 by 2
      // makes below 2; the median steps down to 5, where below is 1 again.
      for (const uint8_t *row : rows) {
        const uint8_t leave = row[c - 1], enter = row[c + w - 1];
        --counts[leave];
        ++counts[enter];
        below += int32_t{enter < median} - int32_t{leave < median};
      }
      while (below > rank) below -= counts[std::size_t(--median)];
      while (below + counts[std::size_t(median)] <= rank) below += counts[std::size_t(median++)];
      to[c] = uint8_t(median);
    }
  }
  return true;
}

template <class T>
void Median(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
            SetsAt at, const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool real = std::is_same_v<T, double>, wide = std::is_same_v<T, int32_t>;
  constexpr int32_t type = real ? EGDA_TYPE_F64 : wide ? EGDA_TYPE_S32 : EGDA_TYPE_U8;
  using V = std::conditional_t<real, double, int32_t>; // one-byte values are widened
  // Options are read by position: 1 holds the cell count, 2 the value array, 3 the index array.
  // The scratch memory is the caller's, and a missing option is reported before any layer is
  // worked on.
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, type, reporter, err)) return;
  const int32_t *cellCount = o.Array<const int32_t>(1, 1);
  if (!cellCount) return ReportOption(err, reporter, 2, 1, "cell count", 1);
  const int32_t cells = *cellCount;
  // Counting is tried for large windows of integer values; f64 values are always ordered. The
  // limit itself counts as large for s32 but not for one-byte values.
  const bool mayCount = !real && (wide ? cells >= kHistogramCells : cells > kHistogramCells);
  // The larger of the stated cell count and the matrix's own, so that a window in which every cell
  // takes part still fits both arrays.
  const int64_t need = std::max(int64_t{cells}, int64_t{f.matrix.Cells()});
  // The value array has two uses, as the list of values to be ordered or as the counters of the
  // histogram, so it must be long enough for either.
  const int64_t entries = std::max(need, int64_t{mayCount ? (wide ? kWidestS32 : kWidestBytes) : 0});
  V *values = o.Array<V>(2, entries);
  if (!values) return ReportOption(err, reporter, 3, 2, "value array", entries);
  int32_t *index = o.Array<int32_t>(3, need);
  if (!index) return ReportOption(err, reporter, 4, 3, "index array", need);
  const Set valueSet = at.values >= 0 ? o.SetAt(at.values, kValueSetSite) : Set();
  const Set centreSet = at.centres >= 0 ? o.SetAt(at.centres, kCentreSetSite) : Set();
  // One-byte values were widened to int32_t, so they share the s32 ordering function.
  const Egda_OrderFunction order = emsc_AddressOf_egda_GpfOrder()[real ? EGDA_TYPE_F64 : EGDA_TYPE_S32];

  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    if constexpr (std::is_same_v<T, uint8_t>) {
      // Every cell of the window takes part: the value of rank n / 2 whatever the path.
      if (!f.masked && WholeWindow(f)) {
        // The shortcuts look at neither set, which holds because the one-byte kernel is started
        // without any. Nine cells may have any shape, 1 x 9 as well as 3 x 3, since the network
        // sees only a list of cells.
        const int32_t n = f.matrix.Cells();
        if (n == 9) {
          MedianByNetwork<9>(f, in, out);
          continue;
        }
        if (n == 25) {
          MedianByNetwork<25>(f, in, out);
          continue;
        }
        if (MedianBySliding(f, in, out)) continue;
      }
    }
    // Stands in when the layer is not scanned. An s32 layer is scanned even for small windows,
    // because one without any value to use is copied as a whole.
    Range range{true, 0, 0};
    if (wide || mayCount) range = ScanLayer<T>(f, k, valueSet);
    if (wide && !range.any) {
      CopyRegion(f, k);
      continue;
    }
    // The span of the values sets how many counters are needed; an s32 layer whose values spread
    // wider than kWidestS32 goes back to ordering, whatever the window size.
    const bool histogram = mayCount && range.Span() <= kWidestS32;
    Tally<int32_t> tally(nullptr, reinterpret_cast<int32_t *>(values), histogram, range.low, range.Span());
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        // Skipped cells are not written here; CopyRemaining runs after the layers are done.
        if (!f.Computed(r, c)) continue;
        const T centre = in.At(r, c);
        // A centre outside the centre set keeps its value. With a mask this test is left out, as
        // Computed has already chosen the cells.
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
        // Gathers the values that take part and orders them through index: the median is read by
        // way of index[n / 2], not from values[n / 2]. With nothing gathered the centre is kept.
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
  // Any comparison with a not-a-number is false, so the negated form is true if either side is
  // one. The result therefore depends on order: the maximum of 3, NaN, 2 goes 3, NaN, 2 and ends
  // at 2. Equal values do not replace, so the first one met stays.
  if constexpr (std::is_floating_point_v<T>) {
    // A not-a-number value replaces a number, and a number replaces a not-a-number.
    return Maximum ? !(v <= run) : !(run <= v);
  } else {
    return Maximum ? v > run : v < run;
  }
}

// Whether the extremes of every window of layer k are the same in any order of its cells: no
// not-a-number (which the running value takes wherever it stands) and no negative zero (equal to
// a zero, so the first one met would stay) in the input buffer.
template <class T> bool Orderly(const Frame &f, int32_t k) {
  if constexpr (!std::is_floating_point_v<T>) {
    return true;
  } else {
    // Looks at the whole input buffer, not just the cells under windows. An odd value that no
    // window reaches costs speed but does not change the result.
    const Egda_BaseData &in = f.In(k);
    for (int32_t r = 0; r < in.rows; ++r) {
      const uint8_t *row = in.data + std::ptrdiff_t{r} * in.pitch;
      uint64_t odd = 0;
      for (int32_t c = 0; c < in.columns; ++c) {
        uint64_t bits;
        std::memcpy(&bits, row + std::size_t(c) * sizeof(T), sizeof bits);
        // With the sign bit cleared, patterns above that of infinity are the not-a-numbers;
        // infinities themselves pass. Findings are gathered over a row and tested once at its end,
        // which keeps the inner loop free of branches.
        const uint64_t magnitude = bits & 0x7fffffffffffffffu;
        odd |= uint64_t{magnitude > 0x7ff0000000000000u} | uint64_t{bits == 0x8000000000000000u};
      }
      if (odd) return false;
    }
    return true;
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
    // Neither this shortcut nor the next looks at the sets, which holds because the one-byte and
    // f64 kernels are started with none. If the fold reports that it was not done, the layer goes
    // on to the shifted rows.
    if (!wide && !f.masked && WholeWindow(f) && Orderly<T>(f, k)) {
      // Every cell of the window takes part and the order of the cells cannot show: separable.
      const bool done = FoldWholeWindows<true, T>(f, in, out, [](T a, T b) {
        if constexpr (Maximum) return a < b ? b : a;
        else return b < a ? b : a;
      });
      if (done) continue;
    }
    if (!wide && !f.masked) {
      // Whole shifted rows: the first non-zero cell starts the running value, the others combine.
      const int32_t n = f.columns;
      ForShiftedRows<T>(f, in, out, [n](T *to, const T *const *rows, int32_t count, bool first) {
        // Combines through Replaces with the running value first, the same rule as the cell loop,
        // so that not-a-numbers and signed zeros are treated alike on both paths.
        FoldRows(to, rows, count, n, first, [](T run, T v) { return Replaces<Maximum>(v, run) ? v : run; },
                 [](T v) { return v; });
      });
      continue;
    }
    // Reached by s32 layers and by masked layers of the other types.
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        const T centre = in.At(r, c);
        if (!f.masked && centreSet && !centreSet.Contains(static_cast<double>(centre))) {
          out.At(r, c) = centre;
          continue;
        }
        // run starts as zero, which is no neutral value: without any, the maximum of -5 and -3
        // would come out as 0.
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

// The result is the number of values that take part and are strictly less than the centre, so
// equal values add nothing: a centre of 4 among 2, 4, 4, 7 gives 1.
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
        // Unlike the median and the extremes, an excluded centre gives 0 and not its own value,
        // the same output as a centre with nothing below it. The value set is applied to the
        // centre even with a mask, the centre set only without one.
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

// The exported kernels are function-try-blocks closed by TAVIRON_GUARD_VOID, so the handler covers
// the whole body. __func__ passes the exported name on for error reports.
void egda_NfMedianS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  // Clears the error slot before the work starts. The sets are at 4 and 5, after the cell count
  // and the two scratch arrays.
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
  // The extremes need no cell count or scratch arrays, so their sets come first, at 1 and 2.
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
  // No set positions are passed: Rank reads its sets at the fixed positions 2 and 3.
  taviron::lower::Clear(err);
  Rank(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
