// The family template of the style kinds (line styles, fill styles, text styles, colours): what
// a library does with one of its four lists (free, copy, the stored arrays of each library
// version) and the numbered-style operations (adding with the unique flag, use counts, lookups,
// keyword lists, base-chain evaluation, renderer objects and their cache, moves between
// libraries), written once over the kind. Each kind is one file (eant_color.cpp,
// eant_linestyle.cpp, eant_fillstyle.cpp, eant_textstyle.cpp) holding its C++ type, its exported
// faces and its registration in kStyleKinds. Only those files include this header.
//
// A list holds style pointers; a null entry is an empty slot, and a style's number is its index.
// The current stored forms of colours, line and text styles are the leading members of the
// records in memory (the kit's leading designs); the fill style's parts and every older form are
// structs of their own (eant_styleforms_internal.h), converted field by field.
#ifndef TAVIRON_ANNOTATION_CORE_EANT_STYLEFAMILY_INTERNAL_H
#define TAVIRON_ANNOTATION_CORE_EANT_STYLEFAMILY_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include "eant_elementtype_internal.h"
#include "eant_slots_internal.h"
#include "eant_info.h"
#include "eant_styleforms_internal.h"
#include "eant_stylekind_internal.h"
#include "internal.h"
#include "efio.h"
#include "emsc.h"
#include "keywords.h"

namespace taviron::eant::style {

// ---- Style lists ---------------------------------------------------------------------------

inline Edlm_List *NewList(Eerr_ErrorReport **err) { return edlm_InitList(sizeof(void *), 1, err); }

// Counts slots, not styles: empty slots are included, so every valid style number is below this
// value. A missing list has none.
inline int32_t Count(Edlm_List *list) { return list ? edlm_CountList(list, nullptr) : 0; }

// Returns the slot itself and not a copy of its pointer, so assigning to it or passing its address
// changes the list. The address is dereferenced without a test; the caller must keep index between
// 0 and Count - 1.
template <class Record> Record *&At(Edlm_List *list, int32_t index) {
  return *static_cast<Record **>(edlm_GetAddr(list, index, nullptr));
}

// Appends a style (or an empty slot for null); false with the report in err.
inline bool Append(Edlm_List *list, void *style, Eerr_ErrorReport **err) { return edlm_Add(list, &style, err) >= 0; }

// Puts a style into the first empty slot of the list, else appends it.
inline bool Place(Edlm_List *list, void *style, Eerr_ErrorReport **err) {
  // In a list {A, empty, B} the new style gets number 1, and in {A, B} it gets number 2. Either
  // way the styles already there keep their numbers, which base references depend on.
  const int32_t count = Count(list);
  for (int32_t i = 0; i < count; ++i) {
    void *&slot = At<void>(list, i);
    if (!slot) {
      slot = style;
      return true;
    }
  }
  return Append(list, style, err);
}

// Moves a value out of a stored entry, leaving the entry's slot empty.
template <class T> T Take(T &from) { return std::exchange(from, T{}); }

// ---- Records described by the kit -------------------------------------------------------------

// A deep copy of source's stored members into target (made when null) through a record-kit
// design; target's other members stay, its cache is dropped. On failure a target made here is
// freed and null returned; a given target is returned unchanged.
template <class Record>
Record *CopyByDesign(const record::Design &design, const Record *source, Record *target, const char *reporter,
                     const char *type, Record *(*create)(Eerr_ErrorReport **), const char *createName,
                     void (*dropCache)(Record &), Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input %s", type);
    return target;
  }
  if (source == target) return target;
  // The copy is built in a local record first, so that a source that cannot be copied leaves the
  // target with its old values.
  Record copy{};
  if (!record::Copy(design, source, &copy)) {
    lower::Report(err, reporter, 3, "Error copying %s", type);
    return target;
  }
  if (!target) {
    lower::CalleeReport inner;
    target = create(&inner);
    if (!target) {
      // The local copy already holds blocks of its own that nothing else refers to, so they must
      // be freed when there is no record to receive them.
      record::FreeContents(design, &copy);
      lower::ReportCallee(err, inner, reporter, 2, createName);
      return nullptr;
    }
  }
  // The order matters: the target's old parts are freed while its pointers still name them, the
  // cached object built from them is dropped, and only then are the pointers overwritten.
  record::FreeContents(design, target);
  dropCache(*target);
  // Hands the parts of the local copy over to the target, which is why copy is not freed
  // afterwards. Only design.size bytes move, so the design must describe the leading members of
  // Record; whatever lies behind them keeps the target's values.
  std::memcpy(static_cast<void *>(target), &copy, static_cast<std::size_t>(design.size));
  return target;
}

// Returns a new record that the caller owns, or null with code 1 in err. The text in `what` serves
// only the message.
template <class Record> Record *Create(const char *reporter, const char *what, Eerr_ErrorReport **err) {
  lower::Clear(err);
  auto *made = lower::HeapNew<Record>();
  if (!made) lower::Report(err, reporter, 1, "Error allocating %s", what);
  return made;
}

// ---- What every kind shares ------------------------------------------------------------------
//
// A kind supplies: Record; the exported Create, Copy and Free of its record; the names used in
// its reports; its stored forms with their converters (FromStored); and ToStored, which fills an
// entry of the current form sharing the style's parts.

template <class Kind> void FreeList(Edlm_List *list) {
  // Kind::Free is called for empty slots as well, with the address of a null pointer, so the Free
  // of a kind has to accept that. The styles go before the list, because the slots live in the
  // list.
  if (!list) return;
  const int32_t count = Count(list);
  for (int32_t i = 0; i < count; ++i) Kind::Free(&At<typename Kind::Record>(list, i));
  edlm_FreeList(list);
}

template <class Kind> Edlm_List *CopyList(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) {
  const char *reporter = Kind::kListCopy;
  lower::Clear(err);
  // The old target goes first, even when source is null and the result will be null. Source and
  // target must therefore be different lists, and the caller has to replace its target pointer
  // with the result.
  FreeList<Kind>(target);
  if (!source) return nullptr;
  lower::CalleeReport inner;
  Edlm_List *list = NewList(&inner);
  if (!list) {
    lower::ReportCallee(err, inner, reporter, 1, "edlm_NewList");
    return nullptr;
  }
  const int32_t count = Count(source);
  for (int32_t i = 0; i < count; ++i) {
    const typename Kind::Record *style = At<typename Kind::Record>(source, i);
    typename Kind::Record *copy = nullptr;
    // An empty slot is not an error: copy stays null and is appended as such. {A, empty, C}
    // becomes {A', empty, C'}, and C' keeps number 2.
    if (style && !(copy = Kind::Copy(style, nullptr, &inner))) {
      lower::ReportCallee(err, inner, reporter, 2, Kind::kCopy);
      FreeList<Kind>(list);
      return nullptr;
    }
    if (!Append(list, copy, &inner)) {
      // The copy is not in the list when the append fails, so FreeList would miss it; it is freed
      // on its own.
      Kind::Free(&copy);
      lower::ReportCallee(err, inner, reporter, 3, "edlm_Add");
      FreeList<Kind>(list);
      return nullptr;
    }
  }
  return list;
}

// Returns one entry per slot, empty slots included, so that an entry's index is the style's
// number. The entries share the styles' parts, so the array must not be freed as if it owned them.
template <class Kind> void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
  const char *reporter = Kind::kToArray;
  lower::Clear(err);
  // Set before the first check, so that each failing return leaves the caller with a count of 0;
  // the real count is written only at the end.
  if (count) *count = 0;
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input %s list", Kind::kWords);
    return nullptr;
  }
  const int32_t n = Count(list);
  auto *array = static_cast<uint8_t *>(Kind::NewArray(n));
  if (!array) {
    lower::Report(err, reporter, 2, "Error allocating %s data", Kind::kData);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(Kind::kCurrent.size);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t *entry = array + static_cast<std::size_t>(i) * size;
    if (const typename Kind::Record *style = At<typename Kind::Record>(list, i)) {
      Kind::ToStored(*style, array, i, n);
    } else {
      // An empty slot is marked by -1 in the leading useCount. A list {A, empty} gives two
      // entries, the second starting with -1, and FromArray with `slots` turns that one back into
      // an empty slot 1.
      const int32_t empty = -1;
      std::memcpy(entry, &empty, sizeof empty);
    }
  }
  if (count) *count = n;
  return array;
}

// A new stored array of n entries of the kind's current form (zero-filled).
template <class Kind> void *NewEntries(int32_t n) {
  const auto size = static_cast<std::size_t>(Kind::kCurrent.size);
  // Dividing the limit avoids forming n * size before it is known to fit; a product that wrapped
  // would allocate too little for the entries written later.
  if (n < 0 || static_cast<std::size_t>(n) > lower::kMaxBlockBytes / size) return nullptr;
  // With n 0 one byte is still requested, so that the array of an empty list is not null and
  // ToArray can take null as a failed allocation.
  return emsc_HeapMalloc(n ? static_cast<std::size_t>(n) * size : 1);
}

// The current form is the record's leading members: the entry shares the style's parts.
template <class Kind> void PutCurrent(const typename Kind::Record &style, void *array, int32_t i) {
  auto *entry = static_cast<uint8_t *>(array) + static_cast<std::size_t>(i) * static_cast<std::size_t>(Kind::kCurrent.size);
  record::PutVersion(Kind::kCurrent, &style, entry);
  // Clears the flags in the entry only; the style keeps its own. The offset of flags within Record
  // holds for the entry because the current form is the record's leading members.
  std::memset(entry + offsetof(typename Kind::Record, flags), 0, sizeof(uint32_t));
}

// An entry of any version into a new style, item by item; the flags are reserved (0).
template <class Kind> bool TakeEntry(const record::Design &form, void *entry, typename Kind::Record &style) {
  // The form tells which version the entry has. This conversion has no failure of its own, yet it
  // returns a bool because FromArray tests the result of the kind's FromStored.
  record::TakeVersion(form, entry, &style);
  style.flags = 0;
  return true;
}

// Converts the entries of a stored array of the form's design into styles of the list. With
// `slots`, an entry of useCount -1 is an empty slot and every entry is appended at its number;
// otherwise every entry becomes a style placed in the first empty slot or appended. Whatever
// happens, the entries own nothing afterwards (what a failure leaves is freed).
template <class Kind>
void FromArray(const record::Design &form, bool slots, const char *reporter, void *array, int32_t count,
               Edlm_List *list, Eerr_ErrorReport **err) {
  lower::Clear(err);
  // A null array is accepted when there is nothing to convert, so a library without styles of the
  // kind is not an error.
  if (!array && count > 0) {
    lower::Report(err, reporter, 1, "Invalid input %sArray", Kind::kArgument);
    return;
  }
  auto *entries = static_cast<uint8_t *>(array);
  const auto size = static_cast<std::size_t>(form.size);
  // Declared outside the loop because the cleanup at the end goes on from where the conversion
  // stopped. Without a list it is still 0, and every entry is freed.
  int32_t i = 0;
  if (!list) {
    lower::Report(err, reporter, 2, "Invalid input %sList", Kind::kArgument);
  } else {
    lower::CalleeReport inner;
    for (; i < count; ++i) {
      uint8_t *entry = entries + static_cast<std::size_t>(i) * size;
      int32_t useCount = 0;
      // Every form read here must begin with a 32-bit useCount. It is copied out as bytes, since
      // the entry is known only as a position in a byte array.
      std::memcpy(&useCount, entry, sizeof useCount);
      if (slots && useCount == -1) {
        record::FreeContents(form, entry);
        // The null keeps the place of the empty slot; skipping the entry would move each later
        // style down by one and break the references that name it by number.
        if (!Append(list, nullptr, &inner)) {
          lower::ReportCallee(err, inner, reporter, 4, "edlm_Add");
          break;
        }
        continue;
      }
      typename Kind::Record *style = Kind::Create(&inner);
      // One branch serves both failures, so style may be null when it reaches Kind::Free, and a
      // failed conversion is reported under the name of the kind's create function too.
      if (!style || !Kind::FromStored(form, entry, *style)) {
        lower::ReportCallee(err, inner, reporter, 3, Kind::kCreate);
        Kind::Free(&style);
        break;
      }
      // With `slots`, the number of a style equals its entry's index only if the list was empty at
      // the start. Entries {A, -1, C} then give numbers 0, an empty 1, and 2. Without `slots` the
      // -1 has no special meaning, and the second entry becomes a style as well.
      if (!(slots ? Append(list, style, &inner) : Place(list, style, &inner))) {
        lower::ReportCallee(err, inner, reporter, 4, "edlm_Add");
        Kind::Free(&style);
        break;
      }
    }
  }
  // If five entries are given and entry 2 fails, entries 2, 3 and 4 are freed here. After a full
  // run i equals count and the loop does nothing, as the entries before i have been dealt with
  // already.
  for (; i < count; ++i) record::FreeContents(form, entries + static_cast<std::size_t>(i) * size);
}

// =================================================================================================
// The numbered-style family: what a library does with the styles of one kind (adding, deleting,
// looking up, use counts, evaluation of base chains, copying between libraries, renderer objects,
// keyword lists). Written once over the kind; each kind adds to its list kind the names of its
// operations and messages, its keywords, its parts by mask bit, its comparison, its defaults, the
// numbers of other styles it holds, and how it fills its renderer object.

using V = lower::Value;

// The number of a list's slots; the style in a slot (null: empty).
template <class Record> Record *StyleAt(Edlm_List *list, int32_t number) { return At<Record>(list, number); }

// A name joined from parts at compile time, so that reports name their callees without taking
// memory at the moment an allocation may just have failed.
struct FixedName {
  // The zero fill supplies the terminator: the join below writes at most 79 characters, so the
  // last byte stays 0 and a longer name is cut instead of overrunning.
  char text[80] = {};
  constexpr FixedName(const char *a, const char *b, const char *c = "") {
    // n runs on across the parts, so "ab", "cd" and "" give "abcd"; an empty third part adds
    // nothing.
    std::size_t n = 0;
    for (const char *part : {a, b, c})
      for (; *part && n + 1 < sizeof text; ++part) text[n++] = *part;
  }
};
// One set of names for each kind, built from its prefix. They are used both as the reporter of a
// nested family call and as the callee named in the outer report, so the two always agree.
template <class Kind> struct Names {
  static constexpr FixedName addToList{Kind::kPrefix, "AddToList"},
      addToLibrary{Kind::kPrefix, "AddToLibrary"}, deleteFromList{Kind::kPrefix, "DeleteFromList"},
      evaluate{Kind::kPrefix, "Evaluate"}, namedFromList{Kind::kPrefix, "GetNamedFromList"},
      incrementUseCount{Kind::kPrefix, "IncrementUseCount"},
      incrementByStyle{Kind::kPrefix, "IncrementUseCountByStyle"}, lookup{Kind::kPrefix, "LookupInLibrary"},
      replaceInLibrary{Kind::kPrefix, "ReplaceInLibrary"},
      notInLibrary{"Invalid ", Kind::kData, " in input style library"};
};

// The keywords every kind reads: the name, the description, the base reference.
#define TAVIRON_EANT_COMMON_KEYWORDS                                                                         \
  {EANT_KEY_STYLENAME, {V::Pointer}}, {EANT_KEY_DESCRIPTION, {V::Pointer}}, {                                \
    EANT_KEY_BASESTYLE, { V::Pointer, V::Pointer, V::Int }                                                   \
  }

// Copies a coordinate definition into *slot (made when null); false with the report in err.
inline bool SetUnits(Eant_CoordDefinition *&slot, int32_t coordSys, const char *units, Eerr_ErrorReport **err) {
  // The slot is assigned only after success, so a failure does not overwrite the style's pointer
  // to its units with null.
  Eant_CoordDefinition *set = eant_CoordDefinitionSetValues(slot, coordSys, units, err);
  if (!set) return false;
  slot = set;
  return true;
}

// A null source removes the reference and frees what the slot held. Otherwise the source is copied
// into the slot's record, or into a new one when the slot is null; the source itself stays the
// caller's.
inline bool SetReference(Eant_Style *&slot, const Eant_Style *source, Eerr_ErrorReport **err) {
  if (!source) {
    eant_StyleFree(&slot);
    return true;
  }
  Eant_Style *copy = eant_StyleCopy(source, slot, err);
  if (!copy) return false;
  slot = copy;
  return true;
}

// Two missing definitions are the same and a missing one differs from a present one. Otherwise
// only a result of 1 counts as the same, so a comparison that fails, whose report is dropped here,
// reads as different.
inline bool SameUnits(const Eant_CoordDefinition *a, const Eant_CoordDefinition *b) {
  if (!a || !b) return a == b;
  return eant_CoordDefinitionCompare(a, b, nullptr) == 1;
}

// A length in a style's units as map units of the layer (unchanged without a conversion).
inline double MapLength(Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *units, double value,
                 Eerr_ErrorReport **err) {
  // A style without units has nothing to convert from, so its value is passed on as it is, just as
  // without a conversion.
  if (!conversion || !units) return value;
  return eant_CoordSysConversionScaleX(conversion, units, value, err);
}

// An opacity of 0.0 to 1.0 as the renderer's 0 to 255, truncated; nothing clamps the value but
// what no 32-bit number can hold.
inline int32_t Opacity(double opacity) {
  // 1.0 gives 255, 0.5 gives 127 from 127.5, 2.0 gives 510 and -0.5 gives -127: values outside the
  // usual range pass through.
  const double scaled = std::trunc(opacity * 255.0);
  // The test is written with a negation so that it also catches NaN, for which every comparison is
  // false. NaN gives 0 and a value too low gives INT32_MIN; casting either to int32_t would be
  // undefined behaviour.
  if (!(scaled > -2147483648.0)) return scaled != scaled ? 0 : INT32_MIN;
  if (scaled > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(scaled);
}

// ---- The family, over the kind -----------------------------------------------------------------


// What the drawing forms of an evaluation carry to the kinds that build renderer objects for a
// drawing (the character fill of a text style): the drawing and the symbol library.
struct Rendering {
  // The family only passes these on, from Get or Ptr down to Kind::FillTarget; it neither reads
  // nor frees them.
  Eevg_Drawing *drawing;
  Eant_SymbolLibrary *symbols;
};

// Has no state of its own: each function works on the list that Kind::kList selects in a library.
// `reporter` is the name under which errors are reported. A nested call reports into a local
// `inner`, which is then chained into err under the outer name with the outer code, so both levels
// remain visible.
template <class Kind> struct Family {
  using Record = typename Kind::Record;
  using Target = typename Kind::Target;
  using Renderer = typename Kind::Renderer;

  // Kind::kList is a pointer to a member of the library, which is what lets one body serve the
  // lists of all kinds. The library must not be null; LibraryList checks that first.
  static Edlm_List *ListOf(Eant_StyleLibrary *library) { return library->*Kind::kList; }

  // Settles missing records before Kind::Equal, which takes references: two nulls are equal, and
  // one null is not equal to a record.
  static bool Equal(const Record *a, const Record *b) {
    if (!a || !b) return a == b;
    return Kind::Equal(*a, *b);
  }

  // On success the list owns the style. With unique 1 it may already have been freed in favour of
  // an equal one, so the caller must go on with the returned number and not with its pointer. A
  // failure returns 0, which is also the first slot's number, so err has to be checked.
  static int32_t AddToList(const char *reporter, Record *style, Edlm_List *list, int32_t unique,
                           Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!style) {
      lower::Report(err, reporter, 1, "Invalid input %s", Kind::kWords);
      return 0;
    }
    if (!list) {
      lower::Report(err, reporter, 2, "Invalid input %s list", Kind::kWords);
      return 0;
    }
    lower::CalleeReport inner;
    // The search for an equal style ends at the first empty slot. Adding an equal of B to {A,
    // empty, B} with unique 1 therefore gives 1, and the list then holds both; in {A, B} it gives
    // 1 by finding B.
    const int32_t number = slots::Add(list, style, unique, Equal, Kind::Free, &inner);
    if (number < 0) {
      lower::ReportCallee(err, inner, reporter, 3, "edlm_Add");
      return 0;
    }
    return number;
  }

  static void DeleteFromList(const char *reporter, int32_t number, Edlm_List *list, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (number < 0) {
      lower::Report(err, reporter, 1, "Invalid input %s", Kind::kWords);
      return;
    }
    if (!list) {
      lower::Report(err, reporter, 2, "Invalid input %s list", Kind::kWords);
      return;
    }
    // slots::Release reads the slot without a range test, so the number has to be bounded here;
    // negative numbers were refused above.
    if (number >= Count(list)) {
      lower::Report(err, reporter, 3, "Invalid %s list", Kind::kWords);
      return;
    }
    // Gives back one use and does not always delete: a style with useCount 2 goes to 1 and stays,
    // while one with 1 or 0 is freed and leaves an empty slot.
    slots::Release<Record>(list, number, Kind::Free);
  }

  // The library's list of the kind, or null after the report (codes 1 and 2).
  static Edlm_List *LibraryList(const char *reporter, Eant_StyleLibrary *library, const char *missing,
                                Eerr_ErrorReport **err) {
    if (!library) {
      lower::Report(err, reporter, 1, "Invalid input style library");
      return nullptr;
    }
    Edlm_List *list = ListOf(library);
    // The text is passed as an argument of "%s" and not as the format, so a percent sign in it
    // could do no harm.
    if (!list) lower::Report(err, reporter, 2, "%s", missing);
    return list;
  }

  // Finds a style by number. The result still belongs to the library and must not be freed by the
  // caller. A number outside the list and an empty slot are told apart by codes 3 and 4.
  static Record *Lookup(const char *reporter, Eant_StyleLibrary *library, int32_t number,
                        Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, Names<Kind>::notInLibrary.text, err);
    if (!list) return nullptr;
    if (number < 0 || number >= Count(list)) {
      lower::Report(err, reporter, 3, "Requested %s number is out of range", Kind::kWords);
      return nullptr;
    }
    // The range test above has to come first, because At dereferences the slot's address without
    // checking it.
    Record *style = At<Record>(list, number);
    if (!style) lower::Report(err, reporter, 4, "%s has been deleted", Kind::kName);
    return style;
  }

  static int32_t AddToLibrary(const char *reporter, Record *style, Eant_StyleLibrary *library, int32_t unique,
                              Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, Names<Kind>::notInLibrary.text, err);
    if (!list) return 0;
    lower::CalleeReport inner;
    const int32_t number = AddToList(Names<Kind>::addToList.text, style, list, unique, &inner);
    // The report decides and not the number, since 0 is a valid slot as well as the failure value
    // of AddToList. When there is a report the style was not taken and still belongs to the
    // caller.
    if (inner) lower::ReportCallee(err, inner, reporter, 3, Names<Kind>::addToList.text);
    return inner ? 0 : number;
  }

  // Takes back one use of the style through DeleteFromList; the style leaves the library only when
  // no use remains. The library's list keeps its length either way.
  static void DeleteFromLibrary(const char *reporter, int32_t number, Eant_StyleLibrary *library,
                                Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, "Invalid styleNum in input style library", err);
    if (!list) return;
    lower::CalleeReport inner;
    DeleteFromList(Names<Kind>::deleteFromList.text, number, list, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, Names<Kind>::deleteFromList.text);
  }

  static void ReplaceInLibrary(const char *reporter, Record *style, int32_t number,
                               Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    lower::Clear(err);
    // Tested before the library, yet with code 3, because codes 1 and 2 belong to LibraryList.
    if (!style) {
      lower::Report(err, reporter, 3, "Invalid input %s", Kind::kWords);
      return;
    }
    Edlm_List *list = LibraryList(reporter, library, Names<Kind>::notInLibrary.text, err);
    if (!list) return;
    const int32_t count = Count(list);
    if (number < 0 || number >= count) {
      lower::Report(err, reporter, 4, "Invalid input %sNum.  Must be between 0 and %d", Kind::kData,
                    count - 1);
      return;
    }
    // The library takes the style over, and the former one is freed whatever its use count was;
    // that count is not carried to the new style. On each earlier return the style stays with the
    // caller, which ReplaceBetween relies on.
    slots::Replace(list, number, style, Kind::Free);
  }

  static int32_t ByName(const char *reporter, Eant_StyleLibrary *library, const char *name,
                        Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, Names<Kind>::notInLibrary.text, err);
    if (!list) return -1;
    // slots::ByName hands the name to strcmp, which may not be given null, so it is refused here.
    if (!name) {
      lower::Report(err, reporter, 3, "Invalid input styleName");
      return -1;
    }
    const int32_t number = slots::ByName<Record>(list, name, NameOf);
    if (number >= 0) return number;
    // A name that is not found is reported as an error too. A caller that only wants to know
    // whether a name exists has to be ready for the report.
    lower::Report(err, reporter, 4, "Requested %s \"%s\" not found", Kind::kWords, name);
    return -1;
  }

  static void IncrementUseCount(const char *reporter, Eant_StyleLibrary *library, int32_t number,
                                Eerr_ErrorReport **err) {
    lower::Clear(err);
    lower::CalleeReport inner;
    // Lookup refuses numbers outside the list and empty slots, so a use is never counted for a
    // deleted style.
    Record *style = Lookup(Names<Kind>::lookup.text, library, number, &inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 1, Names<Kind>::lookup.text);
      return;
    }
    // A count at the largest value (read from a file) stays there: one more would wrap to a
    // negative count, and the next delete would free a style still in use.
    if (style->useCount < INT32_MAX) ++style->useCount;
  }

  static void IncrementByStyle(const char *reporter, Eint_InitToolkitData *toolkit,
                               Eant_StyleLibrary *library, const Eant_Style *reference,
                               Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!reference) {
      lower::Report(err, reporter, 1, "Invalid input style");
      return;
    }
    lower::CalleeReport inner;
    // The reference decides which library is meant. Its number counts in the library found, so the
    // next step must use `found` and not the library passed in.
    Eant_StyleLibrary *found = eant_StyleLibraryGetFromStyle(toolkit, library, reference, &inner);
    // The callee can return null without a report. The branch below then writes one of its own, so
    // that a null result here always comes with code 2.
    if (!found) {
      if (inner)
        lower::ReportCallee(err, inner, reporter, 2, "eant_StyleLibraryGetFromStyle");
      else
        lower::Report(err, reporter, 2, "Invalid input style library");
      return;
    }
    IncrementUseCount(Names<Kind>::incrementUseCount.text, found, reference->number, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, Names<Kind>::incrementUseCount.text);
  }

  static void FreeNamed(Edlm_List *named) { slots::FreeNamed(named); }
  // The accessor that the slot functions use to reach the name of a record. It returns a reference
  // to the style's own string, so nothing is copied for a mere comparison.
  static const Eant_CharStr &NameOf(const Record &style) { return style.styleName; }

  static Edlm_List *NamedFromList(const char *reporter, Edlm_List *list, const char *fileNodeName,
                                  Eerr_ErrorReport **err) {
    lower::Clear(err);
    // Unnamed styles and empty slots are left out, but each entry keeps its slot's number: {A,
    // unnamed, C} gives entries numbered 0 and 2. An entry's place in the result must therefore
    // not be used as a style number.
    return slots::Named<Record>(reporter, list, fileNodeName, NameOf, err);
  }

  static Edlm_List *NamedFromLibrary(const char *reporter, Eant_AnnotationInfo *info,
                                     const char *fileNodeName, Eerr_ErrorReport **err) {
    lower::Clear(err);
    Eant_StyleLibrary *library = nullptr;
    // With a file name the library comes from that file, and info may be null: the toolkit data
    // then comes from eint_GetInit. Without a file name info is required, because its own library
    // is the one listed.
    if (fileNodeName) {
      lower::CalleeReport ignored; // a library that cannot be had names no styles
      library =
          eant_StyleLibraryListLookup(info ? info->initToolkitData : eint_GetInit(), fileNodeName, &ignored);
    } else if (!info) {
      lower::Report(err, reporter, 1, "Invalid input annotation info");
      return nullptr;
    } else {
      library = info->styleLib;
    }
    // A library without a list of this kind gives null and no report, so null alone does not mean
    // an error; err has to be looked at.
    if (!library || !ListOf(library)) return nullptr;
    lower::CalleeReport inner;
    // The file name goes into each entry, so the references name that library from elsewhere.
    // Without one the entries have no file and refer to the local library.
    Edlm_List *named = NamedFromList(Names<Kind>::namedFromList.text, ListOf(library), fileNodeName, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, Names<Kind>::namedFromList.text);
    return named;
  }

  static void ClearEvaluated(const char *reporter, Edlm_List *list, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!list) {
      lower::Report(err, reporter, 1, "Invalid input %ss", Kind::kData);
      return;
    }
    const int32_t count = Count(list);
    // Drops only the objects cached in the styles; the styles, their numbers and their use counts
    // stay. Renderer objects obtained through Ptr must not be used after this.
    for (int32_t i = 0; i < count; ++i)
      if (Record *style = At<Record>(list, i)) Kind::DropCache(*style);
  }

  // The styles being evaluated above one of its bases, innermost first.
  using Chain = slots::Chain<Record>;
  // Evaluation. `chain` holds the styles being evaluated above this one: a base chain that comes
  // back to one of them is refused instead of followed for ever.
  static Record *Evaluate(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                          const Record *style, int32_t followExternal, Target *target,
                          Eant_CoordSysConversion *conversion, const Chain *chain, Eerr_ErrorReport **err,
                          const Rendering *rendering = nullptr) {
    if (!style) {
      lower::Report(err, reporter, 1, "Invalid input %s", Kind::kData);
      return nullptr;
    }
    // Checked before anything is looked up or allocated. If A is based on B and B on A, the third
    // call gets A again, finds it in the chain and ends the recursion with code 2.
    if (Chain::Loops(chain, style)) {
      lower::Report(err, reporter, 2, "Base style chain loops");
      return nullptr;
    }
    lower::CalleeReport inner;
    const Eant_Style *base = style->baseStyle;
    Record *result = nullptr;
    // A base without a file name lies in the same library and is followed in every case; one in
    // another file only when followExternal is set. If it is not followed, the style takes the
    // other branch with its base reference still in place.
    if (base && (!Text(base->fileNodeName) || followExternal)) {
      Eant_StyleLibrary *baseLibrary = eant_StyleLibraryGetFromStyle(toolkit, library, base, &inner);
      if (!baseLibrary) {
        if (inner)
          lower::ReportCallee(err, inner, reporter, 3, "eant_StyleLibraryGetFromStyle");
        else
          lower::Report(err, reporter, 3, "Invalid input style library");
        return nullptr;
      }
      const Record *baseStyle = Lookup(Names<Kind>::lookup.text, baseLibrary, base->number, &inner);
      if (!baseStyle) {
        lower::ReportCallee(err, inner, reporter, 4, Names<Kind>::lookup.text);
        return nullptr;
      }
      // Lives on the stack of this call and points to the caller's link, so it is valid exactly as
      // long as the recursion below needs it, and there is nothing to free.
      const Chain here{style, chain};
      // The base is evaluated within its own library, since its number and any base without a file
      // name count there. The target goes along, so each level fills it on the way back and the
      // outermost style fills it last. The recursion writes straight to err, which is why its
      // failure is not reported again.
      result =
          Evaluate(reporter, toolkit, baseLibrary, baseStyle, followExternal, target, conversion, &here, err, rendering);
      if (!result) return nullptr;
      // This style's own parts replace the base's.
      Record *own = Kind::Copy(style, nullptr, &inner);
      if (!own) {
        // result is the evaluated base and belongs to this call; it would be lost if only the
        // failed copy were reported.
        Kind::Free(&result);
        lower::ReportCallee(err, inner, reporter, 5, Kind::kCopy);
        return nullptr;
      }
      // Starts at 0x2, so bit 0x1 is never merged, and stops at the first bit that kBits lacks.
      // The bits of kBits must follow one another from 0x2: 0xE visits 0x2, 0x4 and 0x8, but 0xA
      // would end at 0x4 and never reach 0x8.
      for (uint32_t bit = 0x2; bit & Kind::kBits; bit <<= 1)
        if (style->mask & bit) {
          // With a base mask of 0x6 and a style mask of 0x4, result keeps the base's part 0x2,
          // takes part 0x4 from own, and its mask stays 0x6. What the exchange leaves in own is
          // freed with it after the loop.
          Kind::SwapPart(*result, *own, bit);
          result->mask |= bit;
        }
      // own is a deep copy made only to give its parts away, which leaves the const style
      // untouched. It must go after the loop, not before.
      Kind::Free(&own);
    } else {
      if (!(result = Kind::Copy(style, nullptr, &inner))) {
        lower::ReportCallee(err, inner, reporter, 5, Kind::kCopy);
        return nullptr;
      }
      // Defaults go only into a style with no base at all, at the bottom of a chain; styles above
      // receive them through the merge. A style whose external base was not followed gets none,
      // since its unset parts still belong to that base.
      if (!base && !Kind::Defaults(*result, &inner)) {
        Kind::Free(&result);
        lower::ReportCallee(err, inner, reporter, 6, "the defaults");
        return nullptr;
      }
    }
    bool filled = true;
    // Decided at compile time: a kind whose FillTarget accepts the rendering gets it, the others
    // are called without. Without a target there is nothing to fill, and that counts as success.
    if constexpr (requires { Kind::FillTarget(toolkit, library, *result, target, conversion, rendering, reporter, err); })
      filled = !target || Kind::FillTarget(toolkit, library, *result, target, conversion, rendering, reporter, err);
    else
      filled = !target || Kind::FillTarget(toolkit, library, *result, target, conversion, reporter, err);
    if (!filled) {
      // The merged style is of no use once its target could not be filled. The target may be
      // partly filled by then, perhaps by a base, so a caller must not use it after a null result.
      Kind::Free(&result);
      return nullptr;
    }
    return result;
  }
  // The entry to evaluation: clears err once and starts with an empty chain. The overload above
  // does not clear err, as it also runs in the middle of a chain. The returned record is new and
  // the caller has to free it, whether or not a target was given.
  static Record *Evaluate(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                          const Record *style, int32_t followExternal, Target *target,
                          Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                          const Rendering *rendering = nullptr) {
    lower::Clear(err);
    return Evaluate(reporter, toolkit, library, style, followExternal, target, conversion, nullptr, err, rendering);
  }

  static Record *EvaluateFromStyle(const char *reporter, Eint_InitToolkitData *toolkit,
                                   Eant_StyleLibrary *library, const Eant_Style *reference,
                                   int32_t followExternal, Target *target,
                                   Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!reference) {
      lower::Report(err, reporter, 1, "Invalid input style");
      return nullptr;
    }
    lower::CalleeReport inner;
    // The style and its own local bases are looked up in the library found here, so a reference
    // into another file resolves there and not in the library passed in.
    Eant_StyleLibrary *found = eant_StyleLibraryGetFromStyle(toolkit, library, reference, &inner);
    const Record *style = nullptr;
    if (!found) {
      if (inner)
        lower::ReportCallee(err, inner, reporter, 2, "eant_StyleLibraryGetFromStyle");
      else
        lower::Report(err, reporter, 2, "Invalid input style library");
      return nullptr;
    }
    if (!(style = Lookup(Names<Kind>::lookup.text, found, reference->number, &inner))) {
      lower::ReportCallee(err, inner, reporter, 3, Names<Kind>::lookup.text);
      return nullptr;
    }
    // err is filled from `inner` under this function's name, with the report of the evaluation
    // chained beneath it, so the cause stays readable.
    Record *result = Evaluate(Names<Kind>::evaluate.text, toolkit, found, style, followExternal, target,
                              conversion, &inner);
    if (!result) lower::ReportCallee(err, inner, reporter, 4, Names<Kind>::evaluate.text);
    return result;
  }

  // The style evaluated without following external bases, its numbers moved into the target
  // library; null after the report.
  static Record *EvaluatedForMove(const char *reporter, int32_t number, Eant_StyleLibrary *source,
                                  Eant_StyleLibrary *target, int32_t unique, bool replace,
                                  Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    const Record *style = Lookup(Names<Kind>::lookup.text, source, number, &inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 1, Names<Kind>::lookup.text);
      return nullptr;
    }
    // No target and no conversion are given: only the merged values are wanted, not a renderer
    // object. With followExternal 0 a base in another file stays a reference and is not merged
    // into the copy.
    Record *evaluated =
        Evaluate(Names<Kind>::evaluate.text, nullptr, source, style, 0, nullptr, nullptr, &inner);
    if (!evaluated) {
      lower::ReportCallee(err, inner, reporter, 2, Names<Kind>::evaluate.text);
      return nullptr;
    }
    // Tested only now, so a bad source number is reported before a missing target library.
    if (!target) {
      Kind::Free(&evaluated);
      lower::Report(err, reporter, 3, "Invalid input style library");
      return nullptr;
    }
    // The numbers that the style holds are slots of the source library and would name other styles
    // in the target, so they have to be moved before the style is added. Kind::Move reports into
    // err itself.
    if (!Kind::Move(*evaluated, source, target, unique, replace, reporter, err)) {
      Kind::Free(&evaluated);
      return nullptr;
    }
    return evaluated;
  }

  static int32_t CopyBetween(const char *reporter, int32_t number, Eant_StyleLibrary *source,
                             Eant_StyleLibrary *target, int32_t unique, Eerr_ErrorReport **err) {
    lower::Clear(err);
    Record *evaluated = EvaluatedForMove(reporter, number, source, target, unique, false, err);
    if (!evaluated) return -1;
    lower::CalleeReport inner;
    // After success the target library owns the style, or has freed it because an equal one was
    // there, so `evaluated` must not be touched any more; only the number may be used.
    const int32_t added = AddToLibrary(Names<Kind>::addToLibrary.text, evaluated, target, unique, &inner);
    // A failed add leaves the style with the caller at each level below, so it is freed here
    // exactly once.
    if (inner) {
      Kind::Free(&evaluated);
      lower::ReportCallee(err, inner, reporter, 6, Names<Kind>::addToLibrary.text);
      return 0;
    }
    return added;
  }

  static void ReplaceBetween(const char *reporter, int32_t sourceNumber, Eant_StyleLibrary *source,
                             int32_t targetNumber, Eant_StyleLibrary *target, Eerr_ErrorReport **err) {
    lower::Clear(err);
    // The moved styles it refers to are shared with equal ones where possible (unique 1), and
    // `replace` tells Kind::Move that the style will take over an existing slot.
    Record *evaluated = EvaluatedForMove(reporter, sourceNumber, source, target, 1, true, err);
    if (!evaluated) return;
    lower::CalleeReport inner;
    ReplaceInLibrary(Names<Kind>::replaceInLibrary.text, evaluated, targetNumber, target, &inner);
    // ReplaceInLibrary takes the style only when it succeeds, for instance not when targetNumber
    // is out of range; otherwise it has to be freed here.
    if (inner) {
      Kind::Free(&evaluated);
      lower::ReportCallee(err, inner, reporter, 6, Names<Kind>::replaceInLibrary.text);
    }
  }

  // Sets the base reference and counts the use of the referenced style.
  static bool SetBase(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                      Record &style, const char *fileNodeName, const char *name, int32_t number,
                      Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // A base reference already present is filled anew, and with none a new one is made. The names
    // are copied, so the caller's texts need not outlive the call.
    Eant_Style *base = eant_StyleSetValues(style.baseStyle, fileNodeName, name, number, &inner);
    if (!base) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_StyleSetValues");
      return false;
    }
    // Stored before the use is counted, so the style owns the reference even when counting fails,
    // and freeing the style then frees the reference as well.
    style.baseStyle = base;
    // This also proves that the referenced style exists: a number outside the library or an empty
    // slot makes the whole call fail.
    IncrementByStyle(Names<Kind>::incrementByStyle.text, toolkit, library, base, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, Names<Kind>::incrementByStyle.text);
      return false;
    }
    return true;
  }

  static Record *SetValues(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                           Record *style, Eerr_ErrorReport **err, va_list ap) {
    lower::Clear(err);
    lower::CalleeReport inner;
    // Set only when the style is created here. It decides who cleans up: a style made here is
    // freed on failure, while a given one goes back to the caller.
    Record *made = nullptr;
    if (!style && !(style = made = Kind::Create(&inner))) {
      lower::ReportCallee(err, inner, reporter, 1, Kind::kCreate);
      return nullptr;
    }
    // Each keyword is applied as soon as it is read, in the order of the list, so a later one
    // overrides an earlier one. The first callback that returns false ends the reading and makes
    // `ended` false.
    const bool ended = lower::ReadKeywords(
        Kind::kKeywordList, ap, reporter, 4, err, [&](int32_t code, const lower::KeywordValues &v) {
          switch (code) {
            // Both keywords take one text and differ only in the string they fill. A null text
            // empties that string.
            case EANT_KEY_STYLENAME:
            case EANT_KEY_DESCRIPTION:
              if (!eant_CharStrCreate(v.Pointer<const char>(0),
                                      code == EANT_KEY_STYLENAME ? &style->styleName : &style->description,
                                      &inner)) {
                lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCreate");
                return false;
              }
              return true;
            case EANT_KEY_BASESTYLE:
              // err is passed on directly because SetBase writes its report itself, unlike the
              // string copy above, which reports into `inner`.
              return SetBase(reporter, toolkit, library, *style, v.Pointer<const char>(0),
                             v.Pointer<const char>(1), v.Int(2), err);
            default:
              // Keywords not common to all kinds belong to the kind. As the result ends the
              // reading without a further report here, Apply must report its own failures.
              return Kind::Apply(*style, code, v, reporter, err);
          }
        });
    // A kind may refuse to make a style that could never be drawn (its Check reports why); a
    // given record is changed as asked, as before.
    bool usable = ended;
    if constexpr (requires { Kind::Check(*style, library, reporter, err); })
      usable = usable && (!made || Kind::Check(*style, library, reporter, err));
    if (!usable) {
      if (!made) return style; // a given record keeps the keywords applied before the failure
      Kind::Free(&made);
      return nullptr;
    }
    // A cached renderer object was built from the values before these keywords; if it stayed, Ptr
    // would go on returning the old look.
    Kind::DropCache(*style);
    return style;
  }

  static int32_t AddToLocal(const char *reporter, Eant_AnnotationInfo *info, const Eant_Style *reference,
                            Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!info) {
      lower::Report(err, reporter, 1, "Invalid input annotation info");
      return 0;
    }
    if (!reference) {
      lower::Report(err, reporter, 2, "Invalid input style");
      return 0;
    }
    // A reference without a file already names a style of the local library, so its number is the
    // answer and nothing is added.
    if (reference->fileNodeName.count < 0 || !reference->fileNodeName.data) return reference->number;
    lower::CalleeReport inner;
    Record *style = Kind::Create(&inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 3, Kind::kCreate);
      return 0;
    }
    // The new style holds nothing but its base, the style in the other file, and takes its whole
    // appearance from there when evaluated. One use of that style is counted as well.
    if (!SetBase(reporter, info->initToolkitData, info->styleLib, *style, Text(reference->fileNodeName),
                 Text(reference->name), reference->number, err)) {
      Kind::Free(&style);
      return 0;
    }
    // With unique 1, asking again for the same external style can give back the number of the
    // earlier local one instead of adding another; the new style is then freed by the add. As 0 is
    // a valid number, failure is read from `inner`.
    const int32_t number = AddToLibrary(Names<Kind>::addToLibrary.text, style, info->styleLib, 1, &inner);
    if (inner) {
      Kind::Free(&style);
      lower::ReportCallee(err, inner, reporter, 4, Names<Kind>::addToLibrary.text);
      return 0;
    }
    return number;
  }

  // Whether a renderer object is asked for: not for style -1, nor without a toolkit (code 1).
  static bool Wanted(const char *reporter, const Eint_InitToolkitData *toolkit, int32_t number,
                     Eerr_ErrorReport **err) {
    lower::Clear(err);
    // Number -1 means no style: the answer is false without a report, so a null renderer object
    // with err empty stands for nothing wanted and not for a failure.
    if (number == -1) return false;
    if (!toolkit) {
      lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
      return false;
    }
    return true;
  }

  // Builds a new renderer object on each call and gives it to the caller to free. Ptr is the form
  // that keeps the object with the style.
  static Renderer *Get(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                       int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                       const Rendering *rendering = nullptr) {
    if (!Wanted(reporter, toolkit, number, err)) return nullptr;
    if (!library) {
      lower::Report(err, reporter, 2, "Invalid input style library");
      return nullptr;
    }
    lower::CalleeReport inner;
    const Record *style = Lookup(Names<Kind>::lookup.text, library, number, &inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 3, Names<Kind>::lookup.text);
      return nullptr;
    }
    // Made before the evaluation, because Evaluate writes its values straight into the part of it
    // that Kind::TargetOf returns. Each failure from here on has to free it.
    Renderer *renderer = Kind::NewRenderer(&inner);
    if (!renderer) {
      lower::ReportChained(err, inner, reporter, 4, "Error allocating the renderer's %s", Kind::kWords);
      return nullptr;
    }
    // External bases are followed here, unlike in a move between libraries, since an object for
    // drawing needs the values of the whole chain.
    Record *evaluated = Evaluate(Names<Kind>::evaluate.text, toolkit, library, style, 1,
                                 Kind::TargetOf(renderer), conversion, &inner, rendering);
    if (!evaluated) {
      Kind::FreeRenderer(&renderer);
      lower::ReportCallee(err, inner, reporter, 5, Names<Kind>::evaluate.text);
      return nullptr;
    }
    // Complete reports into err itself. On failure the object is freed and `renderer` is still
    // returned below, so the FreeRenderer of a kind must set the pointer to null.
    if (!Kind::Complete(toolkit, library, *evaluated, renderer, conversion, reporter, err))
      Kind::FreeRenderer(&renderer);
    // Freed whether Complete succeeded or not. The renderer object must therefore hold its own
    // copies and not point into the evaluated style.
    Kind::Free(&evaluated);
    return renderer;
  }

  static Renderer *Ptr(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                       int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                       const Rendering *rendering = nullptr) {
    if (!Wanted(reporter, toolkit, number, err)) return nullptr;
    lower::CalleeReport inner;
    Record *style = Lookup(Names<Kind>::lookup.text, library, number, &inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 2, Names<Kind>::lookup.text);
      return nullptr;
    }
    // The cache belongs to the style alone: conversion and rendering matter only to the call that
    // builds the object. Later calls get the same one, whatever they pass, until DropCache is
    // called for the style.
    if (Renderer *cached = Kind::Cache(*style)) return cached;
    // Runs under the same reporter and writes to err directly, so its codes appear as those of the
    // calling function. It looks the style up again by number.
    Renderer *renderer = Get(reporter, toolkit, library, number, conversion, err, rendering);
    if (!renderer) return nullptr;
    // From here on the object belongs to the style, so callers of Ptr must not free it as they
    // would a result of Get. Kind::Cache has to return a reference for this assignment to reach
    // the style.
    Kind::Cache(*style) = renderer;
    // Set only after an object has really been cached, so the flag stays as it was when Get fails.
    library->evaluated = 1;
    return renderer;
  }

  static void Print(const Record *style) {
    efio_Printf("%s:\n", Kind::kName);
    // For a missing style the heading alone is printed.
    if (!style) return;
    // The cast is needed because %ld expects a long, and int32_t is not one on every platform.
    efio_Printf("   useCount - %ld\n", static_cast<long>(style->useCount));
    // Both texts may be missing, and null must not be given to %s; the branches below print the
    // word NULL instead.
    const char *name = Text(style->styleName), *description = Text(style->description);
    if (name)
      efio_Printf("   styleName - %s\n", name);
    else
      efio_Printf("   styleName - NULL\n");
    if (description)
      efio_Printf("   description - %s\n", description);
    else
      efio_Printf("   description - NULL\n");
    // Called without a test, since eant_StylePrint accepts null and then prints just its heading.
    eant_StylePrint(style->baseStyle, nullptr);
    efio_Printf("   mask - %ld\n", static_cast<long>(style->mask));
    Kind::PrintParts(*style);
  }

  // Builds a style from a keyword list and adds it with unique 1.
  template <class... Keywords>
  static int32_t AddDefault(const char *reporter, Eant_StyleLibrary *library, const char *what,
                            Eerr_ErrorReport **err, Keywords... keywords) {
    lower::Clear(err);
    lower::CalleeReport inner;
    // The keywords pass through a C variadic call, where nothing converts them to the type
    // expected. Each value must already have the type its keyword reads: EANT_KEY_BASESTYLE, for
    // one, takes two pointers and an int.
    Record *style = Kind::kSetValues(nullptr, nullptr, nullptr, &inner, keywords...);
    if (!style) {
      lower::ReportChained(err, inner, reporter, 1, "Error returned from %sSetValues for %s", Kind::kPrefix,
                           what);
      return -1;
    }
    // With unique 1 a second call for the same default can find the first one and return its
    // number, so the library need not collect copies. The new style is then freed by the add.
    const int32_t number = AddToLibrary(Names<Kind>::addToLibrary.text, style, library, 1, &inner);
    // `inner` is tested because AddToLibrary returns 0 on failure; this function turns that into
    // -1, which cannot be mistaken for a slot.
    if (inner) {
      Kind::Free(&style);
      lower::ReportChained(err, inner, reporter, 2, "Error returned from %sAddToLibrary for %s",
                           Kind::kPrefix, what);
      return -1;
    }
    return number;
  }
};

// The default fill style of a library (a solid fill of colour 1), added unless an equal one is
// there; its number (the text styles' default fills with it), -1 after the report.
int32_t AddDefaultFill(const char *reporter, Eant_StyleLibrary *library, Eerr_ErrorReport **err);

} // namespace taviron::eant::style

// The table of a kind in the registry of style kinds.
template <> struct taviron::lower::TableFiller<taviron::eant::StyleKindFunctions> {
  // Builds the kind's table at compile time, through which code that does not know the kind
  // reaches these templates. A new kind has to supply every member named here or it does not
  // compile.
  template <class Kind> static constexpr taviron::eant::StyleKindFunctions Make() {
    taviron::eant::StyleKindFunctions t{};
    t.list = Kind::kList;
    t.freeList = &taviron::eant::style::FreeList<Kind>;
    TAVIRON_SLOT(t, Kind, copyList, CopyList);
    TAVIRON_SLOT(t, Kind, toArray, ToArray);
    // The end is included, so the three arrays of a kind need an entry for each version from 0 up
    // to EANT_ANNOTATION_VERSION: if that were 3, four entries. Raising the version means adding
    // one to all three in every kind.
    for (int32_t version = 0; version <= EANT_ANNOTATION_VERSION; ++version) {
      t.fromArray[version] = Kind::kFromArray[version];
      t.form[version] = Kind::kForms[version];
      t.fromArrayName[version] = Kind::kFromArrayNames[version];
    }
    t.toArrayName = Kind::kToArray;
    t.listName = Kind::kListName;
    t.createDefault = &Kind::CreateDefault;
    t.createDefaultName = Kind::kCreateDefault;
    return t;
  }
};

// The exported members of each kind's family, each a thin face over the template.
#define TAVIRON_EANT_FAMILY_FACES(KindName, Traits, Record, Target, CONV_PARAM, CONV_ARG)                    \
  int32_t eant_##KindName##Compare(const Record *a, const Record *b, Eerr_ErrorReport **err) try {           \
    lower::Clear(err);                                                                                       \
    return Family<Traits>::Equal(a, b) ? 1 : 0;                                                              \
  }                                                                                                          \
  TAVIRON_GUARD(err, 0)                                                                                      \
  void eant_##KindName##Print(const Record *style, Eerr_ErrorReport **err) try {                             \
    lower::Clear(err);                                                                                       \
    Family<Traits>::Print(style);                                                                            \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  Record *eant_##KindName##SetValues(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,              \
                                     Record *style, Eerr_ErrorReport **err, ...) try {                       \
    va_list ap;                                                                                              \
    va_start(ap, err);                                                                                       \
    Record *result = Family<Traits>::SetValues(__func__, toolkit, library, style, err, ap);                  \
    va_end(ap);                                                                                              \
    return result;                                                                                           \
  }                                                                                                          \
  TAVIRON_GUARD(err, nullptr)                                                                                \
  int32_t eant_##KindName##AddToList(Record *style, Edlm_List *list, int32_t unique,                         \
                                     Eerr_ErrorReport **err) try {                                           \
    return Family<Traits>::AddToList(__func__, style, list, unique, err);                                    \
  }                                                                                                          \
  TAVIRON_GUARD(err, 0)                                                                                      \
  void eant_##KindName##DeleteFromList(int32_t number, Edlm_List *list, Eerr_ErrorReport **err) try {        \
    Family<Traits>::DeleteFromList(__func__, number, list, err);                                             \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  int32_t eant_##KindName##AddToLibrary(Record *style, Eant_StyleLibrary *library, int32_t unique,           \
                                        Eerr_ErrorReport **err) try {                                        \
    return Family<Traits>::AddToLibrary(__func__, style, library, unique, err);                              \
  }                                                                                                          \
  TAVIRON_GUARD(err, 0)                                                                                      \
  void eant_##KindName##DeleteFromLibrary(int32_t number, Eant_StyleLibrary *library,                        \
                                          Eerr_ErrorReport **err) try {                                      \
    Family<Traits>::DeleteFromLibrary(__func__, number, library, err);                                       \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  void eant_##KindName##ReplaceInLibrary(Record *style, int32_t number, Eant_StyleLibrary *library,          \
                                         Eerr_ErrorReport **err) try {                                       \
    Family<Traits>::ReplaceInLibrary(__func__, style, number, library, err);                                 \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  Record *eant_##KindName##LookupInLibrary(Eant_StyleLibrary *library, int32_t number,                       \
                                           Eerr_ErrorReport **err) try {                                     \
    return Family<Traits>::Lookup(__func__, library, number, err);                                           \
  }                                                                                                          \
  TAVIRON_GUARD(err, nullptr)                                                                                \
  int32_t eant_##KindName##LookupInLibraryByName(Eant_StyleLibrary *library, const char *name,               \
                                                 Eerr_ErrorReport **err) try {                               \
    return Family<Traits>::ByName(__func__, library, name, err);                                             \
  }                                                                                                          \
  TAVIRON_GUARD(err, -1)                                                                                     \
  void eant_##KindName##IncrementUseCount(Eant_StyleLibrary *library, int32_t number,                        \
                                          Eerr_ErrorReport **err) try {                                      \
    Family<Traits>::IncrementUseCount(__func__, library, number, err);                                       \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  void eant_##KindName##IncrementUseCountByStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,  \
                                                 const Eant_Style *style, Eerr_ErrorReport **err) try {      \
    Family<Traits>::IncrementByStyle(__func__, toolkit, library, style, err);                                \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  Edlm_List *eant_##KindName##GetNamedFromList(Edlm_List *list, const char *fileNodeName,                    \
                                               Eerr_ErrorReport **err) try {                                 \
    return Family<Traits>::NamedFromList(__func__, list, fileNodeName, err);                                 \
  }                                                                                                          \
  TAVIRON_GUARD(err, nullptr)                                                                                \
  Edlm_List *eant_##KindName##GetNamedFromLibrary(Eant_AnnotationInfo *info, const char *fileNodeName,       \
                                                  Eerr_ErrorReport **err) try {                              \
    return Family<Traits>::NamedFromLibrary(__func__, info, fileNodeName, err);                              \
  }                                                                                                          \
  TAVIRON_GUARD(err, nullptr)                                                                                \
  void eant_##KindName##ListClearEvaluatedStyles(Edlm_List *list, Eerr_ErrorReport **err) try {              \
    Family<Traits>::ClearEvaluated(__func__, list, err);                                                     \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  Record *eant_##KindName##Evaluate(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,               \
                                    const Record *style, int32_t followExternal, Target *target CONV_PARAM,  \
                                    Eerr_ErrorReport **err) try {                                            \
    return Family<Traits>::Evaluate(__func__, toolkit, library, style, followExternal, target, CONV_ARG,     \
                                    err);                                                                    \
  }                                                                                                          \
  TAVIRON_GUARD(err, nullptr)                                                                                \
  Record *eant_##KindName##EvaluateFromStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,      \
                                             const Eant_Style *style, int32_t followExternal,                \
                                             Target *target CONV_PARAM, Eerr_ErrorReport **err) try {        \
    return Family<Traits>::EvaluateFromStyle(__func__, toolkit, library, style, followExternal, target,      \
                                             CONV_ARG, err);                                                 \
  }                                                                                                          \
  TAVIRON_GUARD(err, nullptr)                                                                                \
  int32_t eant_##KindName##CopyBetweenLibraries(int32_t number, Eant_StyleLibrary *source,                   \
                                                Eant_StyleLibrary *target, int32_t unique,                   \
                                                Eerr_ErrorReport **err) try {                                \
    return Family<Traits>::CopyBetween(__func__, number, source, target, unique, err);                       \
  }                                                                                                          \
  TAVIRON_GUARD(err, -1)                                                                                     \
  int32_t eant_##KindName##CopyBetweenLibs(int32_t number, Eant_StyleLibrary *source,                        \
                                           Eant_StyleLibrary *target, Eerr_ErrorReport **err) try {          \
    return Family<Traits>::CopyBetween(__func__, number, source, target, 1, err);                            \
  }                                                                                                          \
  TAVIRON_GUARD(err, -1)                                                                                     \
  void eant_##KindName##ReplaceBetweenLibraries(int32_t sourceNumber, Eant_StyleLibrary *source,             \
                                                int32_t targetNumber, Eant_StyleLibrary *target,             \
                                                Eerr_ErrorReport **err) try {                                \
    Family<Traits>::ReplaceBetween(__func__, sourceNumber, source, targetNumber, target, err);               \
  }                                                                                                          \
  TAVIRON_GUARD_VOID(err)                                                                                    \
  int32_t eant_##KindName##AddToLocalLibrary(Eant_AnnotationInfo *info, const Eant_Style *style,             \
                                             Eerr_ErrorReport **err) try {                                   \
    return Family<Traits>::AddToLocal(__func__, info, style, err);                                           \
  }                                                                                                          \
  TAVIRON_GUARD(err, 0)

#define TAVIRON_EANT_NO_CONVERSION
// The comma is part of the macro, because CONV_PARAM follows a parameter without one in the faces.
// The empty variant thus removes the parameter and its comma together. A kind that uses it must
// still give a CONV_ARG, such as nullptr, as the family always takes a conversion.
#define TAVIRON_EANT_CONVERSION , Eant_CoordSysConversion *conversion

#endif
