// What the neighbourhood kernels share: options, value and centre sets with their bin lookup, the
// window and its matrix, the choice of path, typed views of the layers and the copy into further
// output layers. Every kernel is written once over its element type on top of these.
#ifndef TAVIRON_EGDA_NF_INTERNAL_H
#define TAVIRON_EGDA_NF_INTERNAL_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "edsc.h"
#include "egda.h"
#include "egda_nf.h"
#include "egda_pixel.h"
#include "internal.h"

namespace taviron::raster {

// The bin lookup of the sets; tests put in a bin function that misbehaves (BinApplyOverride).
using BinApply = int32_t (*)(const Edsc_BinFunction *function, double value, Eerr_ErrorReport **err);
BinApply &BinApplyFunction();

// Call sites of the bin lookup, the code of its severity-0 report.
inline constexpr int32_t kValueSetSite = 1;
inline constexpr int32_t kCentreSetSite = 2;

// A value or centre set: one byte per bin (non-zero: in the set), optionally a bin function.
class Set {
public:
  Set() = default;
  Set(const Egda_BaseData &layer, int32_t site);
  explicit operator bool() const { return table_ != nullptr; }
  // Whether the bin of the value is in the set. With a bin function the bin is clamped to the
  // bins (a failing lookup is shown and dropped); without one it is the value truncated toward
  // zero. A bin outside the table is not in the set.
  bool Contains(double value) const {
    if (bins_) return Entry(Bin(value));
    if (!(value > -1.0 && value < static_cast<double>(entries_))) return false;
    return table_[static_cast<int64_t>(value)] != 0;
  }

private:
  int32_t Bin(double value) const;
  bool Entry(int64_t bin) const { return bin >= 0 && bin < entries_ && table_[bin] != 0; }

  const uint8_t *table_ = nullptr;
  int64_t entries_ = 0;
  const Edsc_BinFunction *bins_ = nullptr;
  int32_t highest_ = 0;
  int32_t site_ = 0;
};

// The rows and columns of a layer from its origin, which may lie inside a border.
using lower::HeldFromOrigin;

// The option list of a kernel, read by position.
class Options {
public:
  explicit Options(const Egda_ArgumentList *list) : list_(list) {}
  // The first layer of the option, or null when the list is shorter, the option was not given,
  // or it holds no layer with data.
  const Egda_BaseData *Layer(int32_t position) const;
  Set SetAt(int32_t position, int32_t site) const {
    const Egda_BaseData *layer = Layer(position);
    return layer ? Set(*layer, site) : Set();
  }
  // The option's data as an array of at least `entries` elements of T, or null.
  template <class T> T *Array(int32_t position, int64_t entries) const {
    const Egda_BaseData *layer = Layer(position);
    if (!layer || entries < 0) return nullptr;
    const int64_t bytes = int64_t{layer->count} * std::max<int32_t>(layer->elementSize, 0);
    if (bytes < entries * static_cast<int64_t>(sizeof(T)) || bytes < static_cast<int64_t>(sizeof(T))) return nullptr;
    return reinterpret_cast<T *>(layer->data);
  }

private:
  const Egda_ArgumentList *list_;
};

// The neighbourhood matrix: window cell (i, j) takes part where its element is non-zero.
class Matrix {
public:
  bool Read(const Egda_BaseData *matrix, const Egda_Window &window);
  // Every cell of the window takes part (kernels without a matrix, or a cell count that says the
  // matrix is full).
  void Full(const Egda_Window &window);
  bool operator()(int32_t i, int32_t j) const {
    return origin_[std::ptrdiff_t{i} * rowStep_ + std::ptrdiff_t{j} * columnStep_] != 0;
  }
  int32_t Cells() const { return cells_; }

private:
  const uint8_t *origin_ = nullptr;
  std::ptrdiff_t rowStep_ = 0, columnStep_ = 0;
  int32_t cells_ = 0;
};

// A layer seen as rows of T, element (r, c) counted from the origin (negative into the border).
template <class T> struct Plane {
  uint8_t *origin;
  std::ptrdiff_t pitch;
  explicit Plane(const Egda_BaseData &m) : origin(m.origin), pitch(m.pitch) {}
  T *Row(int32_t r) const { return reinterpret_cast<T *>(origin + std::ptrdiff_t{r} * pitch); }
  T &At(int32_t r, int32_t c) const { return Row(r)[c]; }
};

// One call of a kernel: the stacks, the window, the matrix and the path.
struct Frame {
  Egda_BaseDataStack *output = nullptr;
  const Egda_BaseDataStack *input = nullptr;
  const Egda_BaseData *mask = nullptr; // the arguments' mask, whichever the path
  bool masked = false;                 // the masked path: the mask holds a zero byte
  Egda_Window w{};
  int32_t rows = 0, columns = 0;       // of the output region
  int32_t layers = 0;                  // computed layers
  Matrix matrix;

  const uint8_t *MaskRow(int32_t r) const { return mask->origin + std::ptrdiff_t{r} * mask->pitch; }
  // Whether the mask (on the masked path) lets output element (r, c) be computed.
  bool Computed(int32_t r, int32_t c) const { return !masked || MaskRow(r)[c] != 0; }
  const Egda_BaseData &In(int32_t k) const { return *input->layers[k]; }
  Egda_BaseData &Out(int32_t k) const { return *output->layers[k]; }
};

// Whether a kernel reads a neighbourhood matrix in option 0.
enum class MatrixOption { Read, None };

// Starts a kernel of pixel type `type`: checks the stacks, the window and the matrix (option 0,
// or every window cell for a kernel without one), and takes the masked path when the mask holds a
// zero byte anywhere in its buffer. False after a report (code 1 from `reporter`); the output is
// then untouched.
bool Begin(Frame &frame, Egda_BaseDataStack *output, Egda_ArgumentList *arguments, const Egda_Window *window,
           const Options &options, int32_t type, const char *reporter, Eerr_ErrorReport **err,
           MatrixOption matrix = MatrixOption::Read);
// Reports an option that is missing or whose array is too small (severity 2, code `code`).
void ReportOption(Eerr_ErrorReport **err, const char *reporter, int32_t code, int32_t position, const char *what,
                  int64_t entries);
// After the last layer: when the input has one layer and the output more, the first output layer
// is copied into the others (the copy entry of `type`).
void CopyRemaining(const Frame &frame, int32_t type);
// Copies the input region of layer k (without its border) into output layer k.
void CopyRegion(const Frame &frame, int32_t k);

// Calls take(value) for every window cell of output element (r, c) that takes part, in row
// order: a non-zero matrix cell, on the masked path a non-zero mask byte under it, and, when
// `values` is given, a value in it.
template <class T, class Take>
inline void ForTakingPart(const Frame &f, const Plane<const T> &in, int32_t r, int32_t c, const Set &values,
                          Take &&take) {
  for (int32_t i = 0; i < f.w.height; ++i) {
    const int32_t row = r + f.w.y + i;
    const T *cell = in.Row(row) + (c + f.w.x);
    const uint8_t *mask = f.masked ? f.MaskRow(row) + (c + f.w.x) : nullptr;
    for (int32_t j = 0; j < f.w.width; ++j) {
      if (!f.matrix(i, j) || (mask && !mask[j])) continue;
      if constexpr (std::is_arithmetic_v<T>) {
        if (values && !values.Contains(static_cast<double>(cell[j]))) continue;
      }
      take(cell[j]);
    }
  }
}

// Calls add(from) for every non-zero matrix cell of output row r, in row order, `from` the input
// row shifted under the cell (element c of it is the cell of output element c): the caller's loop
// runs along the whole row.
template <class T, class Add> inline void ForMatrixRows(const Frame &f, const Plane<const T> &in, int32_t r, Add &&add) {
  for (int32_t i = 0; i < f.w.height; ++i) {
    const T *from = in.Row(r + f.w.y + i) + f.w.x;
    for (int32_t j = 0; j < f.w.width; ++j)
      if (f.matrix(i, j)) add(from + j);
  }
}

// Calls fold(outputRow, rows, count, first) for every output row with the shifted input rows
// under the non-zero matrix cells, up to four at a time in row order, the row loop outermost so
// that the output row stays in cache; `first` marks the first fold of a row. The caller's inner
// loop runs along contiguous elements; finish(outputRow) follows the last fold of each row (also
// of a row no fold reached, when the matrix holds no non-zero cell), while the row is in cache.
template <class T, class Fold, class Finish = void (*)(T *)>
inline void ForShiftedRows(const Frame &f, const Plane<const T> &in, const Plane<T> &out, Fold &&fold,
                           Finish &&finish = [](T *) {}) {
  for (int32_t r = 0; r < f.rows; ++r) {
    T *to = out.Row(r);
    const T *group[4];
    int32_t count = 0;
    bool first = true;
    for (int32_t i = 0; i < f.w.height; ++i) {
      const T *from = in.Row(r + f.w.y + i) + f.w.x;
      for (int32_t j = 0; j < f.w.width; ++j) {
        if (!f.matrix(i, j)) continue;
        group[count++] = from + j;
        if (count == 4) {
          fold(to, group, count, first);
          count = 0;
          first = false;
        }
      }
    }
    if (count) fold(to, group, count, first);
    finish(to);
  }
}

// For k below n and one to four rows that never overlap the output row:
// to[k] = op(...op(op(s, rows[0][k]), rows[1][k])..., rows[count - 1][k]), where s is to[k], or,
// on a row's first fold, the first row's element is taken by start(rows[0][k]) instead of
// op(to[k], rows[0][k]) (a sum starts from 0, an extreme from the first value).
template <bool First, class T, class Op, class Start>
inline void FoldRowsFrom(T *__restrict to, const T *const *rows, int32_t count, int32_t n, Op op, Start start) {
  const T *__restrict a = rows[0];
  const auto lead = [&](int32_t k) {
    if constexpr (First) return start(a[k]);
    else return op(to[k], a[k]);
  };
  if (count == 1) {
    for (int32_t k = 0; k < n; ++k) to[k] = lead(k);
    return;
  }
  const T *__restrict b = rows[1];
  if (count == 2) {
    for (int32_t k = 0; k < n; ++k) to[k] = op(lead(k), b[k]);
    return;
  }
  const T *__restrict c = rows[2];
  if (count == 3) {
    for (int32_t k = 0; k < n; ++k) to[k] = op(op(lead(k), b[k]), c[k]);
    return;
  }
  const T *__restrict d = rows[3];
  for (int32_t k = 0; k < n; ++k) to[k] = op(op(op(lead(k), b[k]), c[k]), d[k]);
}

template <class T, class Op, class Start>
inline void FoldRows(T *to, const T *const *rows, int32_t count, int32_t n, bool first, Op op, Start start) {
  if (first) FoldRowsFrom<true>(to, rows, count, n, op, start);
  else FoldRowsFrom<false>(to, rows, count, n, op, start);
}

// Calls visit(value) for the window cells of output element (r, c) in row order that have a
// non-zero matrix cell and, on the masked path, a non-zero mask byte, until visit returns true;
// whether it did.
template <class T, class Visit>
inline bool FindCell(const Frame &f, const Plane<const T> &in, int32_t r, int32_t c, Visit &&visit) {
  for (int32_t i = 0; i < f.w.height; ++i) {
    const int32_t row = r + f.w.y + i;
    const T *cell = in.Row(row) + (c + f.w.x);
    const uint8_t *mask = f.masked ? f.MaskRow(row) + (c + f.w.x) : nullptr;
    for (int32_t j = 0; j < f.w.width; ++j) {
      if (!f.matrix(i, j) || (mask && !mask[j])) continue;
      if (visit(cell[j])) return true;
    }
  }
  return false;
}

// ---- Whole rectangular windows ----

// Whether every cell of the window takes part on the plain path (every matrix cell non-zero).
inline bool WholeWindow(const Frame &f) {
  return f.matrix.Cells() > 0 && int64_t{f.matrix.Cells()} == int64_t{f.w.width} * f.w.height;
}

// Levels 1 .. top of FoldAlong hold the folds of 2^level elements.
inline int32_t FoldLevels(int32_t span) {
  int32_t top = 0;
  while ((int64_t{2} << top) <= span) ++top;
  return top;
}

// to[x] = op(...op(op(spans[0][x], spans[1][x]), spans[2][x])..., spans[K][x]) for x below n, K
// the length of I, in one pass.
template <class T, class Op, std::size_t... I>
inline void FoldSpans(T *__restrict to, const T *const *spans, int32_t n, Op op, std::index_sequence<I...>) {
  const std::array<const T *__restrict, sizeof...(I) + 1> s{spans[0], spans[I + 1]...};
  for (int32_t x = 0; x < n; ++x) {
    T acc = s[0][x];
    ((acc = op(acc, s[I + 1][x])), ...);
    to[x] = acc;
  }
}

// to[x] for x below n = op over the `span` elements from[x .. x + span - 1], by spans doubled
// from 1: with `Overlap` (extremes) two overlapping spans of the largest power of two, otherwise
// (sums) one disjoint span per bit of `span`, the longest first. The levels below the top are
// kept in `levels` (scratch); the top level is folded where it is used, in the last pass.
template <bool Overlap, class T, class Op>
void FoldAlong(const T *from, T *to, int32_t n, int32_t span, Op op, std::vector<T> &levels) {
  if (span == 1) {
    std::copy(from, from + n, to);
    return;
  }
  const std::size_t wide = std::size_t(n) + std::size_t(span) - 1;
  const int32_t top = FoldLevels(span);
  levels.resize(wide * std::size_t(top)); // the caller made room
  const auto level = [&](int32_t l) -> T * { return l == 0 ? const_cast<T *>(from) : levels.data() + wide * std::size_t(l - 1); };
  for (int32_t l = 1; l < top; ++l) {
    const T *__restrict a = level(l - 1);
    T *__restrict b = level(l);
    const std::size_t half = std::size_t{1} << (l - 1), count = wide - (std::size_t{2} << (l - 1)) + 1;
    for (std::size_t x = 0; x < count; ++x) b[x] = op(a[x], a[x + half]);
  }
  const int32_t longest = int32_t{1} << top, half = longest / 2;
  const T *__restrict a = level(top - 1);
  if constexpr (Overlap) {
    const T *__restrict b = a + (span - longest);
    for (int32_t x = 0; x < n; ++x) to[x] = op(op(a[x], a[x + half]), op(b[x], b[x + half]));
  } else {
    const T *spans[34];
    int32_t count = 0, offset = longest;
    spans[count++] = a;
    spans[count++] = a + half;
    for (int32_t l = top - 1; l >= 0; --l) {
      if (!(span >> l & 1)) continue;
      spans[count++] = level(l) + offset;
      offset += int32_t{1} << l;
    }
    switch (count) {
    case 2: return FoldSpans(to, spans, n, op, std::make_index_sequence<1>());
    case 3: return FoldSpans(to, spans, n, op, std::make_index_sequence<2>());
    case 4: return FoldSpans(to, spans, n, op, std::make_index_sequence<3>());
    case 5: return FoldSpans(to, spans, n, op, std::make_index_sequence<4>());
    default: FoldSpans(to, spans, n, op, std::make_index_sequence<5>());
    }
    for (int32_t i = 6; i < count; ++i) {
      const T *__restrict b = spans[i];
      for (int32_t x = 0; x < n; ++x) to[x] = op(to[x], b[x]);
    }
  }
}

// Folds every whole window of a layer with an associative and commutative op over the values
// load(v) of its cells, in A: the folds of output row r go to target(r) (a row of n elements that
// overlaps no input row; null: a scratch row), then emit(r, row) takes them. Down the columns by
// blocks of `height` rows (the folds of each block's rows from each row to the block's end, then
// of the next block's rows from its start, so that a window of any height costs three row folds),
// then along each row (FoldAlong). The cost per element does not grow with the window's height
// and grows with the log of its width. False, with nothing emitted, when there is no room for the
// scratch rows.
template <bool Overlap, class A, class T, class Load, class Op, class Emit, class Target = A *(*)(int32_t)>
bool FoldWindows(const Frame &f, const Plane<const T> &in, Load load, Op op, Emit emit,
                 Target target = [](int32_t) -> A * { return nullptr; }) {
  const int32_t h = f.w.height, n = f.columns;
  const std::size_t wide = std::size_t(n) + std::size_t(f.w.width) - 1;
  std::vector<A> suffix, prefix, column, levels, result;
  try {
    suffix.resize(wide * std::size_t(h));
    prefix.resize(wide);
    column.resize(wide);
    levels.resize(wide * std::size_t(FoldLevels(f.w.width)));
    result.resize(std::size_t(n));
  } catch (const std::bad_alloc &) {
    return false;
  }
  const auto row = [&](int32_t t) { return in.Row(t + f.w.y) + f.w.x; };
  for (int32_t b = 0; b < f.rows; b += h) {
    // suffix row i: rows b + i .. b + h - 1.
    const auto tail = [&](int32_t i) { return suffix.data() + wide * std::size_t(i); };
    {
      const T *__restrict a = row(b + h - 1);
      A *__restrict s = tail(h - 1);
      for (std::size_t x = 0; x < wide; ++x) s[x] = load(a[x]);
    }
    for (int32_t i = h - 2; i >= 0; --i) {
      const T *__restrict a = row(b + i);
      const A *__restrict next = tail(i + 1);
      A *__restrict s = tail(i);
      for (std::size_t x = 0; x < wide; ++x) s[x] = op(load(a[x]), next[x]);
    }
    const int32_t end = std::min(b + h, f.rows);
    for (int32_t r = b; r < end; ++r) {
      const A *folded = tail(0);
      if (r > b) {
        const T *__restrict enter = row(r + h - 1);
        A *__restrict p = prefix.data();
        const A *__restrict s = tail(r - b);
        A *__restrict c = column.data();
        if (r == b + 1)
          for (std::size_t x = 0; x < wide; ++x) {
            const A v = load(enter[x]);
            p[x] = v;
            c[x] = op(s[x], v);
          }
        else
          for (std::size_t x = 0; x < wide; ++x) {
            const A v = op(p[x], load(enter[x]));
            p[x] = v;
            c[x] = op(s[x], v);
          }
        folded = c;
      }
      A *to = target(r);
      if (!to) to = result.data();
      FoldAlong<Overlap>(folded, to, n, f.w.width, op, levels);
      emit(r, static_cast<const A *>(to));
    }
  }
  return true;
}

// FoldWindows of the values themselves into the output layer.
template <bool Overlap, class T, class Op>
bool FoldWholeWindows(const Frame &f, const Plane<const T> &in, const Plane<T> &out, Op op) {
  return FoldWindows<Overlap, T>(f, in, [](T v) { return v; }, op, [](int32_t, const T *) {},
                                 [&](int32_t r) { return out.Row(r); });
}

// A count times a fraction, truncated toward zero and held within 32 bits.
inline int32_t Threshold(int32_t count, double fraction) {
  const double t = static_cast<double>(count) * fraction;
  if (!(t > -2147483648.0)) return t != t ? 0 : std::numeric_limits<int32_t>::min();
  if (t >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(t);
}

// ---- Counting the values of a window (class frequencies, medians) ----

// The smallest and largest value that could take part.
struct Range {
  bool any = false;
  int32_t low = 0, high = 0;
  // Computed in 64 bits: the values of one layer may lie near both ends of s32.
  int64_t Span() const { return int64_t{high} - int64_t{low} + 1; }
};

// Scans the whole input buffer of layer k (border included) for the values that could take part:
// on the masked path under a non-zero mask byte, and in `values` when the set is given.
template <class T> Range ScanLayer(const Frame &f, int32_t k, const Set &values) {
  const Egda_BaseData &in = f.In(k);
  Range range;
  for (int32_t r = 0; r < in.rows; ++r) {
    const T *row = reinterpret_cast<const T *>(in.data + std::ptrdiff_t{r} * in.pitch);
    const uint8_t *allow = f.masked ? f.mask->data + std::ptrdiff_t{r} * f.mask->pitch : nullptr;
    for (int32_t c = 0; c < in.columns; ++c) {
      if (allow && !allow[c]) continue;
      const int32_t v = row[c];
      if (values && !values.Contains(static_cast<double>(v))) continue;
      if (!range.any) {
        range = {true, v, v};
        continue;
      }
      range.low = std::min(range.low, v);
      range.high = std::max(range.high, v);
    }
  }
  return range;
}

// The values of one window counted in a list of distinct values (`values`, in order of first
// appearance, with their counts in `counts` when given) or in a histogram of `span` counters
// (`counts`) from `low`. Ties go to the value met first (list) or the lowest value (histogram).
template <class V> class Tally {
public:
  Tally(V *values, int32_t *counts, bool histogram, int32_t low, int64_t span)
      : values_(values), counts_(counts), histogram_(histogram), low_(low), span_(histogram ? span : 0) {}

  void Reset() {
    total = 0;
    size_ = 0;
    if (histogram_) std::fill(counts_, counts_ + span_, 0);
  }
  void Add(int32_t v) {
    if (histogram_) {
      const int64_t at = int64_t{v} - low_;
      if (at < 0 || at >= span_) return; // outside the scanned range: cannot take part
      ++counts_[at];
      ++total;
      return;
    }
    ++total;
    for (int32_t e = size_ - 1; e >= 0; --e)
      if (static_cast<int32_t>(values_[e]) == v) {
        if (counts_) ++counts_[e];
        return;
      }
    values_[size_] = static_cast<V>(v);
    if (counts_) counts_[size_] = 1;
    ++size_;
  }
  int32_t Distinct() const {
    if (!histogram_) return size_;
    return static_cast<int32_t>(std::count_if(counts_, counts_ + span_, [](int32_t n) { return n != 0; }));
  }
  // The value with the highest count and that count (0 when the window is empty).
  std::pair<int32_t, int32_t> Most() const {
    return Pick([](int32_t n, int32_t best) { return n > best; });
  }
  // Among the values counted at least once, the one with the lowest count, and that count.
  std::pair<int32_t, int32_t> Least() const {
    return Pick([](int32_t n, int32_t best) { return n >= 1 && (best == 0 || n < best); });
  }
  // The value of rank n / 2 in the histogram: the first whose running count exceeds n / 2.
  int32_t Median() const {
    int64_t sum = 0;
    for (int64_t at = 0; at < span_; ++at)
      if ((sum += counts_[at]) > total / 2) return static_cast<int32_t>(low_ + at);
    return low_;
  }

  int32_t total = 0;

private:
  template <class Better> std::pair<int32_t, int32_t> Pick(Better &&better) const {
    int32_t value = 0, best = 0;
    const int64_t entries = histogram_ ? span_ : size_;
    for (int64_t e = 0; e < entries; ++e)
      if (better(counts_[e], best)) {
        best = counts_[e];
        value = histogram_ ? static_cast<int32_t>(low_ + e) : static_cast<int32_t>(values_[e]);
      }
    return {value, best};
  }

  V *values_;
  int32_t *counts_;
  bool histogram_;
  int32_t low_;
  int64_t span_;
  int32_t size_ = 0;
};

// Widest histograms: s32 values, and one-byte values.
inline constexpr int32_t kWidestS32 = 1000;
inline constexpr int32_t kWidestBytes = 256;
// Windows of this many cells or more (s32; more than this for one-byte values) may be counted in
// a histogram.
inline constexpr int32_t kHistogramCells = 50;

// ---- The operator objects ----

// The kernels of one neighbourhood object: the one-byte types (u1 to u8), s32, f64 and c128;
// every other slot, and a kernel not given, holds egda_NfNoOperation.
struct Kernels {
  Egda_NeighbourhoodSlotFunction bytes = nullptr, s32 = nullptr, f64 = nullptr, c128 = nullptr;
};

// A neighbourhood object: 13 slots and the reference word that holds their address.
struct NeighbourhoodObject {
  std::array<Egda_StackFunctionSlot, EGDA_NEIGHBOURHOOD_SLOT_COUNT> slots;
  Egda_StackFunction word;
  explicit NeighbourhoodObject(const Kernels &k) : slots{}, word{nullptr} {
    word.slots = slots.data();
    const Egda_NeighbourhoodSlotFunction none = &egda_NfNoOperation;
    for (int32_t type = 0; type < EGDA_NEIGHBOURHOOD_SLOT_COUNT; ++type) {
      Egda_NeighbourhoodSlotFunction kernel = nullptr;
      if (type <= EGDA_TYPE_U8) kernel = k.bytes;
      else if (type == EGDA_TYPE_S32) kernel = k.s32;
      else if (type == EGDA_TYPE_F64) kernel = k.f64;
      else if (type == EGDA_TYPE_C128) kernel = k.c128;
      slots[type] = {reinterpret_cast<Egda_SlotFunction>(kernel ? kernel : none), {0, 0}};
    }
  }
  NeighbourhoodObject(const NeighbourhoodObject &) = delete;
};

inline const Egda_StackFunction *Neighbourhood(const NeighbourhoodObject &object) { return &object.word; }

} // namespace taviron::raster

#endif
