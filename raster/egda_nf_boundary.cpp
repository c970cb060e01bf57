// Class-map clean-up: boundary (pixels with a differently classed neighbour) and aggregation (the
// most frequent class of the highest priority in the window), for s32 and one-byte values.
#include <vector>

#include "egda_nf_internal.h"

namespace taviron::raster {
namespace {

// The first element of an s32 option, or false after a report.
bool Int32Option(const Options &o, int32_t position, const char *what, const char *reporter, int32_t code,
                 Eerr_ErrorReport **err, int32_t &value) {
  const int32_t *given = o.Array<const int32_t>(position, 1);
  if (!given) {
    ReportOption(err, reporter, code, position, what, 1);
    return false;
  }
  value = *given;
  return true;
}

// The outputs of one row where no set applies and every element is computed: differs[c] tells
// whether a window cell under a non-zero matrix cell differs from the centre. Whole shifted rows,
// one matrix cell at a time.
template <class T>
void MarkDiffering(const Frame &f, const Plane<const T> &in, int32_t r, uint8_t *__restrict differs) {
  const int32_t n = f.columns;
  const T *__restrict centre = in.Row(r);
  for (int32_t c = 0; c < n; ++c) differs[c] = 0;
  ForMatrixRows<T>(f, in, r, [&](const T *row) {
    const T *__restrict v = row;
    for (int32_t c = 0; c < n; ++c) differs[c] |= static_cast<uint8_t>(v[c] != centre[c]);
  });
}

template <class T>
void Boundary(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
              const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool wide = std::is_same_v<T, int32_t>;
  constexpr int32_t type = wide ? EGDA_TYPE_S32 : EGDA_TYPE_U8;
  const Options o(options);
  Frame f;
  // The one-byte kernel has no masked path: its mask is never read.
  Egda_ArgumentList unmasked{};
  if (!wide && arguments) {
    unmasked = *arguments;
    unmasked.mask = nullptr;
    arguments = &unmasked;
  }
  if (!Begin(f, output, arguments, window, o, type, reporter, err)) return;
  int32_t boundary = 0, interior = 0;
  if (!Int32Option(o, 1, "boundary value", reporter, 2, err, boundary) ||
      !Int32Option(o, 2, "interior value", reporter, 3, err, interior))
    return;
  const T onBoundary = static_cast<T>(boundary), inside = static_cast<T>(interior);
  const Set values = wide ? o.SetAt(3, kValueSetSite) : Set();
  const Set centres = wide ? o.SetAt(4, kCentreSetSite) : Set();
  const bool rows = !f.masked && !values && !centres;
  std::vector<uint8_t> differs(rows ? std::size_t(f.columns) : 0);

  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    if (rows) {
      for (int32_t r = 0; r < f.rows; ++r) {
        MarkDiffering(f, in, r, differs.data());
        const T *__restrict centre = in.Row(r);
        T *__restrict to = out.Row(r);
        for (int32_t c = 0; c < f.columns; ++c) {
          // One-byte values equal to the interior value stay interior whatever their neighbours.
          const bool interiorValue = !wide && int32_t{centre[c]} == interior;
          to[c] = differs[c] && !interiorValue ? onBoundary : inside;
        }
      }
      continue;
    }
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        const T centre = in.At(r, c);
        bool eligible = !values || values.Contains(static_cast<double>(centre));
        if (eligible && !f.masked && centres) eligible = centres.Contains(static_cast<double>(centre));
        const bool edge = eligible && FindCell<T>(f, in, r, c, [&](T v) {
          return v != centre && (!values || values.Contains(static_cast<double>(v)));
        });
        out.At(r, c) = edge ? onBoundary : inside;
      }
  }
  CopyRemaining(f, type);
}

template <class T>
void Aggregation(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                 Egda_ArgumentList *options, const char *reporter, Eerr_ErrorReport **err) {
  constexpr bool wide = std::is_same_v<T, int32_t>;
  constexpr int32_t type = wide ? EGDA_TYPE_S32 : EGDA_TYPE_U8;
  const Options o(options);
  Frame f;
  if (!Begin(f, output, arguments, window, o, type, reporter, err, MatrixOption::None)) return;
  const Egda_BaseData *table = o.Layer(0);
  const int64_t priorities = table ? int64_t{table->count} * std::max<int32_t>(table->elementSize, 0) / 4 : 0;
  const int32_t *priority = o.Array<const int32_t>(0, 1);
  if (!priority) return ReportOption(err, reporter, 2, 0, "priority table", 1);
  const int64_t cells = int64_t{f.w.width} * f.w.height;
  T *values = o.Array<T>(1, cells);
  if (!values) return ReportOption(err, reporter, 3, 1, "value array", cells);
  int32_t *counts = o.Array<int32_t>(2, cells);
  if (!counts) return ReportOption(err, reporter, 4, 2, "count array", cells);
  // The priority of a value, or none (below every priority met) for a value outside the table.
  const auto priorityOf = [&](T v, int32_t &p) {
    const int64_t at = int64_t{v};
    if (at < 0 || at >= priorities) return false;
    p = priority[at];
    return true;
  };

  for (int32_t k = 0; k < f.layers; ++k) {
    const Plane<const T> in(f.In(k));
    const Plane<T> out(f.Out(k));
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t c = 0; c < f.columns; ++c) {
        if (!f.Computed(r, c)) continue;
        // Every entry appended has a priority at least that of the entries before it, so the
        // entries of the highest priority met form the tail of the list.
        int32_t running = -1, size = 0;
        ForTakingPart<T>(f, in, r, c, Set(), [&](T v) {
          int32_t p;
          if (!priorityOf(v, p) || p < running) return;
          running = p;
          for (int32_t e = size - 1; e >= 0; --e)
            if (values[e] == v) {
              ++counts[e];
              return;
            }
          values[size] = v;
          counts[size++] = 1;
        });
        if (!size) {
          out.At(r, c) = in.At(r, c); // nothing counted: the centre stays
          continue;
        }
        int32_t winner = size - 1;
        for (int32_t e = size - 2; e >= 0; --e) {
          int32_t p;
          if (!priorityOf(values[e], p) || p != running) break;
          if (counts[e] > counts[winner]) winner = e;
        }
        out.At(r, c) = values[winner];
      }
  }
  CopyRemaining(f, type);
}

} // namespace
} // namespace taviron::raster

using namespace taviron::raster;

extern "C" {

void egda_NfBoundaryS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                        Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Boundary<int32_t>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfBoundaryU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Boundary<uint8_t>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfAggregationS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                           Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Aggregation<int32_t>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_NfAggregationU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                          Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Aggregation<uint8_t>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
