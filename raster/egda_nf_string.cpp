// The string operators of the model language, element by element over stacks of strings:
// equality and inequality regardless of case, wildcard matching, concatenation, length and case
// conversion.
#include <cstring>
#include <limits>

#include "emsc.h"
#include "egda_nf_internal.h"
#include "estr.h"

namespace taviron::raster {
namespace {

// Case mapping in the "C" locale: ASCII letters only, every other byte (Latin-1 included) as it
// stands.
inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// A null string element reads as "".
inline const char *Text(const char *s) { return s ? s : ""; }

// The walk over a layer: outer count columns and inner count rows for tables and matrices, outer
// count rows and inner count columns for scalars and rasters.
struct Walk {
  int32_t outer, inner;
  explicit Walk(const Egda_BaseData &m)
      : outer(lower::IsColumnMajor(m) ? m.columns : m.rows), inner(lower::IsColumnMajor(m) ? m.rows : m.columns) {}
};

// A layer addressed from its data: element (o, i) at data + o x outer step + i x inner step.
template <class T> struct Steps {
  uint8_t *data = nullptr;
  std::ptrdiff_t outer = 0, inner = 0;
  T &At(int32_t o, int32_t i) const {
    return *reinterpret_cast<T *>(data + std::ptrdiff_t{o} * outer + std::ptrdiff_t{i} * inner);
  }
};

// An argument layer: read at its single element for every output element when it is a scalar,
// else with its own pitch and one element at a time.
Steps<char *> ArgumentSteps(const Egda_BaseData &m) {
  if (m.objectType == EGDA_SCALAR) return {m.data, 0, 0};
  return {m.data, m.pitch, m.elementSize};
}

// Whether an argument layer holds strings for every element of the output's walk.
bool Covers(const Egda_BaseData *m, const Walk &out) {
  if (!m || !m->data || m->pixelType != EGDA_TYPE_STRING || m->elementSize != int32_t(sizeof(char *))) return false;
  if (m->objectType == EGDA_SCALAR) return m->rows >= 1 && m->columns >= 1;
  const Walk own(*m);
  return own.outer >= out.outer && own.inner >= out.inner && m->pitch >= int64_t{own.inner} * m->elementSize;
}

// Whether the mask holds a byte for every element of the output's walk, from its origin.
bool MaskCovers(const Egda_BaseData &m, const Walk &out) {
  if (!m.data || !m.origin || m.elementSize != 1 || m.origin < m.data) return false;
  if (out.outer < 1 || out.inner < 1) return true;
  const Walk own(m);
  if (own.outer < 1 || own.inner < 1 || m.pitch < own.inner) return false;
  const int64_t last = (m.origin - m.data) + int64_t{out.outer - 1} * m.pitch + out.inner;
  return last <= int64_t{own.outer - 1} * m.pitch + own.inner && out.inner <= m.pitch;
}

// ---- The operators: their arguments, output element and element operation ----
// Apply returns false when memory ran out (the element keeps what it held).

struct Equal {
  static constexpr int32_t kArguments = 2;
  using Out = uint8_t;
  static bool Same(const char *a, const char *b) {
    if (a == b) return true; // the same string: not read
    a = Text(a);
    b = Text(b);
    const std::size_t n = std::strlen(a);
    if (std::strlen(b) != n) return false;
    for (std::size_t k = 0; k < n; ++k)
      if (Upper(a[k]) != Upper(b[k])) return false;
    return true;
  }
  static bool Apply(uint8_t &out, const char *a, const char *b) {
    out = Same(a, b) ? 1 : 0;
    return true;
  }
};

struct NotEqual {
  static constexpr int32_t kArguments = 2;
  using Out = uint8_t;
  static bool Apply(uint8_t &out, const char *a, const char *b) {
    out = Equal::Same(a, b) ? 0 : 1;
    return true;
  }
};

struct WildEqual {
  static constexpr int32_t kArguments = 2;
  using Out = uint8_t;
  static bool Apply(uint8_t &out, const char *a, const char *b) {
    out = static_cast<uint8_t>(estr_WildCompare(Text(a), Text(b)));
    return true;
  }
};

struct Concatenate {
  static constexpr int32_t kArguments = 2;
  using Out = char *;
  static bool Apply(char *&out, const char *a, const char *b) {
    char *joined = estr_StringCat(out, a, b); // null on failure, the element's string untouched
    if (!joined) return false;
    out = joined;
    return true;
  }
};

struct Length {
  static constexpr int32_t kArguments = 1;
  using Out = int32_t;
  static bool Apply(int32_t &out, const char *a, const char *) {
    const std::size_t n = std::strlen(Text(a));
    out = n > std::size_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                : static_cast<int32_t>(n);
    return true;
  }
};

// The element's own string, resized to the argument's length (new when it held none), receives
// the argument's bytes mapped, its NUL included.
template <char (*Map)(char)> struct Case {
  static constexpr int32_t kArguments = 1;
  using Out = char *;
  static bool Apply(char *&out, const char *a, const char *) {
    a = Text(a);
    const std::size_t n = std::strlen(a) + 1;
    const bool own = a == out; // the argument is the element's own string
    char *block = static_cast<char *>(out ? emsc_HeapRealloc(out, n) : emsc_HeapMalloc(n));
    if (!block) return false;
    if (own) a = block;
    out = block;
    for (std::size_t k = 0; k < n; ++k) block[k] = Map(a[k]);
    return true;
  }
};

// The output pixel types an operator writes.
template <class Op> bool OutputType(int32_t type) {
  if constexpr (std::is_same_v<typename Op::Out, uint8_t>) return type >= EGDA_TYPE_U1 && type <= EGDA_TYPE_S8;
  else if constexpr (std::is_same_v<typename Op::Out, int32_t>) return type == EGDA_TYPE_S32;
  else return type == EGDA_TYPE_STRING;
}

// The layer of an argument stack for output layer i: its own layer i, or its only layer.
const Egda_BaseData *LayerFor(const Egda_BaseDataStack *stack, int32_t i) {
  if (!stack || !stack->layers || stack->count < 1) return nullptr;
  if (stack->count == 1) return stack->layers[0];
  return i < stack->count ? stack->layers[i] : nullptr;
}

// Checks every output layer with its argument layers and the mask; false after a report.
template <class Op> bool Check(const Egda_BaseDataStack *output, const Egda_ArgumentList *arguments,
                               const char *reporter, Eerr_ErrorReport **err) {
  if (!output || output->count < 1 || !output->layers) {
    lower::Report(err, reporter, 1, "Invalid output stack");
    return false;
  }
  if (!arguments || arguments->count < Op::kArguments || !arguments->stacks) {
    lower::Report(err, reporter, 1, "The operator takes %d string arguments", Op::kArguments);
    return false;
  }
  for (int32_t i = 0; i < output->count; ++i) {
    const Egda_BaseData *out = output->layers[i];
    if (!out || !out->data || !OutputType<Op>(out->pixelType) || out->elementSize != int32_t(sizeof(typename Op::Out)) ||
        out->rows < 0 || out->columns < 0 || (out->objectType != EGDA_SCALAR && out->pitch < int64_t{Walk(*out).inner} * out->elementSize)) {
      lower::Report(err, reporter, 1, "Output layer %d is not of the operator's pixel type", i);
      return false;
    }
    const Walk walk(*out);
    for (int32_t s = 0; s < Op::kArguments; ++s)
      if (!Covers(LayerFor(arguments->stacks[s], i), walk)) {
        lower::Report(err, reporter, 1, "Argument %d holds no string layer for every element of output layer %d", s, i);
        return false;
      }
    if (arguments->mask && !MaskCovers(*arguments->mask, walk)) {
      lower::Report(err, reporter, 1, "The mask does not cover output layer %d", i);
      return false;
    }
  }
  return true;
}

template <class Op> void Strings(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, const char *reporter,
                                 Eerr_ErrorReport **err) {
  if (!Check<Op>(output, arguments, reporter, err)) return;
  // The argument layers of the output layer being computed, one per argument stack.
  lower::Owned<const Egda_BaseData *, emsc_HeapFree> layers(
      static_cast<const Egda_BaseData **>(emsc_HeapMalloc(sizeof(const Egda_BaseData *) * std::size_t(arguments->count))));
  if (!layers) {
    lower::Report(err, reporter, 5, "Out of memory");
    return;
  }
  const Egda_BaseData *mask = arguments->mask;
  for (int32_t i = 0; i < output->count; ++i) {
    for (int32_t s = 0; s < arguments->count; ++s) layers.get()[s] = LayerFor(arguments->stacks[s], i);
    const Egda_BaseData &out = *output->layers[i];
    const Walk walk(out);
    const Steps<typename Op::Out> to{out.data, out.objectType == EGDA_SCALAR ? 0 : out.pitch, out.elementSize};
    const Steps<char *> a = ArgumentSteps(*layers.get()[0]);
    const Steps<char *> b = Op::kArguments > 1 ? ArgumentSteps(*layers.get()[1]) : Steps<char *>{};
    for (int32_t o = 0; o < walk.outer; ++o) {
      const uint8_t *allow = mask ? mask->origin + std::ptrdiff_t{o} * mask->pitch : nullptr;
      for (int32_t e = 0; e < walk.inner; ++e) {
        if (allow && !allow[e]) continue;
        if (!Op::Apply(to.At(o, e), a.At(o, e), Op::kArguments > 1 ? b.At(o, e) : nullptr)) {
          lower::Report(err, reporter, 5, "Out of memory");
          return;
        }
      }
    }
  }
}

} // namespace
} // namespace taviron::raster

using namespace taviron::raster;

extern "C" {

void egda_StringEq(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Strings<Equal>(output, arguments, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_StringNe(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Strings<NotEqual>(output, arguments, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_StringWildEq(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Strings<WildEqual>(output, arguments, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_StringCat(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Strings<Concatenate>(output, arguments, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_StringLength(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Strings<Length>(output, arguments, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_StringUpper(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Strings<Case<Upper>>(output, arguments, __func__, err);
} TAVIRON_GUARD_VOID(err)

void egda_StringLower(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Strings<Case<Lower>>(output, arguments, __func__, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
