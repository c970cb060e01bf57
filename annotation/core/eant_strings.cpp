// Counted 8-bit and UTF-16 strings held inside annotation records.
#include <cstring>

#include "eant_package_internal.h"
#include "eant_style.h"
#include "internal.h"
#include "emsc.h"

namespace lower = taviron::lower;
using taviron::eant::Valid;

namespace {

// Count 0 passes whatever data holds, a positive count needs data, and a negative count is
// refused. A caller may therefore read data only after it has seen count > 0.
bool ValidUnicode(const Eant_UnicodeStr *string) {
  return string && (string->count == 0 || (string->count > 0 && string->data));
}

// Frees a counted pair {count, data}.
template <class Pair> void FreePair(Pair *pair) {
  if (!pair) return;
  emsc_HeapFreeEx(&pair->data);
  // Count goes to 0 together with the data. The empty test in eant_CharStrCompare looks at count
  // before data, so a freed string is never read through its old pointer there.
  pair->count = 0;
}

} // namespace

extern "C" {

// Gives the string its own copy of the text. The string must be initialised beforehand, since its
// old block is either reused or freed. Each failure returns before the string is changed, so it
// then keeps its former text.
Eant_CharStr *eant_CharStrCreate(const char *text, Eant_CharStr *string, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CharStrCreate";
  lower::Clear(err);
  if (!string) {
    lower::Report(err, reporter, 3, "Invalid output Eant_CharStrPtr");
    return nullptr;
  }
  // A null text empties the string to count 0, while "" is stored as a lone terminator with count
  // 1.
  if (!text) {
    FreePair(string);
    return string;
  }
  const std::size_t length = std::strlen(text);
  // The bound comes before the length is narrowed to int32_t for count, and before anything is
  // copied.
  if (length >= lower::kMaxBlockBytes) {
    lower::Report(err, reporter, 2, "Error allocating charStr->data");
    return nullptr;
  }
  const auto count = static_cast<int32_t>(length + 1);
  // The terminator is counted, so "abc" over "xyz" is 4 against 4: the block is overwritten in
  // place and pointers to data stay good.
  if (string->count == count && string->data) {
    std::memmove(string->data, text, length + 1); // the text may be the string's own
    return string;
  }
  char *data = lower::HeapCopy(text, length);
  if (!data) {
    lower::Report(err, reporter, 2, "Error allocating charStr->data");
    return nullptr;
  }
  // The old block goes only once the copy exists, because the text may point into it.
  emsc_HeapFree(string->data);
  string->data = data;
  string->count = count;
  return string;
} TAVIRON_GUARD(err, nullptr)

Eant_CharStr *eant_CharStrCopy(const Eant_CharStr *source, Eant_CharStr *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CharStrCopy";
  lower::Clear(err);
  if (!Valid(source)) {
    lower::Report(err, reporter, 1, "Invalid input Eant_CharStrPtr");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid output Eant_CharStrPtr");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The count is measured again from the text, so nothing behind its first terminator reaches the
  // target.
  if (!eant_CharStrCreate(taviron::eant::Text(*source), target, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCreate");
    return nullptr;
  }
  return target;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_CharStrCompare(const Eant_CharStr *a, const Eant_CharStr *b, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CharStrCompare";
  lower::Clear(err);
  if (!Valid(a)) {
    lower::Report(err, reporter, 1, "Invalid input first Eant_CharStrPtr");
    return 0;
  }
  if (!Valid(b)) {
    lower::Report(err, reporter, 2, "Invalid input second Eant_CharStrPtr");
    return 0;
  }
  // The empty string has two forms: count 0 without data, and the terminator alone (count 1, as
  // eant_CharStrCreate makes it of ""); they are the same text.
  const auto empty = [](const Eant_CharStr *s) { return s->count == 0 || (s->count == 1 && s->data[0] == '\0'); };
  // This has to precede the comparison of counts: {0, null} against {1, ""} would fail there as 0
  // != 1, though both are the empty text.
  if (empty(a) || empty(b)) return empty(a) && empty(b) ? 1 : 0;
  if (a->count != b->count) return 0;
  return std::memcmp(a->data, b->data, static_cast<std::size_t>(a->count)) == 0 ? 1 : 0;
} TAVIRON_GUARD(err, 0)

void eant_CharStrFree(Eant_CharStr *string) try { FreePair(string); } TAVIRON_GUARD_QUIET_VOID

void eant_LineCompositionFree(Eant_LineComposition *composition) try {
  FreePair(composition);
} TAVIRON_GUARD_QUIET_VOID

Eant_UnicodeStr *eant_UnicodeStrCreate(const char16_t *text, Eant_UnicodeStr *string, Eerr_ErrorReport **err) try {
  // Counts are in char16_t units with the terminator: u"ab" gives 3. A null text leaves no data
  // and count 0.
  static const char *reporter = "eant_UnicodeStrCreate";
  lower::Clear(err);
  if (!string) {
    lower::Report(err, reporter, 2, "Invalid output Eant_UnicodeStrPtr");
    return nullptr;
  }
  char16_t *data = nullptr;
  int32_t count = 0;
  if (text) {
    // The copy comes first: the text may be the string's own.
    data = estr_UnicodeStrDup(text);
    if (!data) {
      lower::Report(err, reporter, 1, "Error allocating unicodeStr->data");
      return nullptr;
    }
    count = estr_UnicodeStrLen(text) + 1;
  }
  // Freed only after the text has been both copied and measured. If the text is the string's own
  // data, an earlier free would leave the length to be read from released memory.
  emsc_HeapFree(string->data);
  string->data = data;
  string->count = count;
  return string;
} TAVIRON_GUARD(err, nullptr)

Eant_UnicodeStr *eant_UnicodeStrCopy(const Eant_UnicodeStr *source, Eant_UnicodeStr *target,
                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UnicodeStrCopy";
  lower::Clear(err);
  if (!ValidUnicode(source)) {
    lower::Report(err, reporter, 1, "Invalid input Eant_UnicodeStrPtr");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid output Eant_UnicodeStrPtr");
    return nullptr;
  }
  lower::CalleeReport inner;
  // With count 0 the source's data is not looked at; null is passed instead, which empties the
  // target.
  if (!eant_UnicodeStrCreate(source->count > 0 ? source->data : nullptr, target, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_UnicodeStrCreate");
    return nullptr;
  }
  return target;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
