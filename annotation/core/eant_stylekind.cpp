// The four kinds of style a style library holds (line styles, fill styles, text styles,
// colours): their records' create, copy and free, and what a library does with one of its lists
// (free, copy, and the stored arrays of each library version). Each kind is one C++ type below,
// registered in StyleKinds; what every kind shares is written once as templates over the kind.
//
// A list holds style pointers; a null entry is an empty slot, and a style's number is its index.
// The current stored forms of colours, line and text styles are the leading members of the
// records in memory (the kit's leading designs); the fill style's parts and every older form are
// structs of their own (eant_internal.h), converted field by field.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "eant_elementtype_internal.h"
#include "eant_styleforms_internal.h"
#include "eant_stylekind_internal.h"
#include "internal.h"
#include "eant_info.h"
#include "efio.h"
#include "emsc.h"
#include "keywords.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// ---- Style lists ---------------------------------------------------------------------------

Edlm_List *NewList(Eerr_ErrorReport **err) { return edlm_InitList(sizeof(void *), 1, err); }

// A null list counts as empty, so the loops below run zero times over a list a library does not
// have. Functions that must tell a missing list from an empty one test the pointer themselves
// before they count.
int32_t Count(Edlm_List *list) { return list ? edlm_CountList(list, nullptr) : 0; }

// Gives the slot itself, not a copy of its pointer: assigning through the reference fills or
// empties the list at that number. The address from edlm_GetAddr is dereferenced without a test,
// so the index must lie in 0 to Count(list) - 1; callers loop up to Count or check the range
// first.
template <class Record> Record *&At(Edlm_List *list, int32_t index) {
  return *static_cast<Record **>(edlm_GetAddr(list, index, nullptr));
}

// Appends a style (or an empty slot for null); false with the report in err.
bool Append(Edlm_List *list, void *style, Eerr_ErrorReport **err) { return edlm_Add(list, &style, err) >= 0; }

// Puts a style into the first empty slot of the list, else appends it.
bool Place(Edlm_List *list, void *style, Eerr_ErrorReport **err) {
  // The scan goes from slot 0 upwards, so the lowest free number is reused. With slots {A, empty,
  // B} a new C becomes number 1; with {A, B} there is no gap and C is appended as number 2. The
  // older stored forms come in this way, through FromArray without slots.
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

// Moves what every stored form shares. The name, description and base reference are owned, so they
// are taken and the entry is left with empty members; the use count and mask are plain values and
// are copied. FromArray may free the entry afterwards, and the moved parts must not be freed with
// it.
void TakeHeader(auto &to, auto &from) {
  to.useCount = from.useCount;
  to.styleName = Take(from.styleName);
  to.description = Take(from.description);
  to.baseStyle = Take(from.baseStyle);
  to.mask = from.mask;
}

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
  // A record copied onto itself is returned as it is, without a report. Going on would throw away
  // its renderer cache and replace its members with copies of themselves.
  if (source == target) return target;
  // The deep copy is built aside before the target is touched. If it fails, the target still holds
  // its old members and its cache, and a null target stays null.
  Record copy{};
  if (!record::Copy(design, source, &copy)) {
    lower::Report(err, reporter, 3, "Error copying %s", type);
    return target;
  }
  if (!target) {
    // The target is made only once the copy has succeeded. The creator reports into a report of
    // its own, so that its message can be wrapped as code 2 under the caller's name instead of
    // being the whole report.
    lower::CalleeReport inner;
    target = create(&inner);
    if (!target) {
      // The copied members belong to no record at this point, so they are freed here or they leak.
      record::FreeContents(design, &copy);
      lower::ReportCallee(err, inner, reporter, 2, createName);
      return nullptr;
    }
  }
  // From here on no step can fail. The old members go first, then the renderer object built from
  // them, and last the new members are laid over the freed pointers; in another order the old
  // pointers would be overwritten and lost.
  record::FreeContents(design, target);
  dropCache(*target);
  // A plain byte copy hands the copied members over, so the local copy must not be freed
  // afterwards. The length is the design's size, not the record's, which is why members beyond the
  // design, such as the cache pointer, are not touched.
  std::memcpy(static_cast<void *>(target), &copy, static_cast<std::size_t>(design.size));
  return target;
}

// The shared allocation of the exported Create functions. It reports failure as code 1 under the
// exported name and returns null; the caller then sets the defaults that its record needs, such as
// -1 for a style number that names nothing.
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
  // Frees the styles and then the list that holds them. Empty slots need no test here, because the
  // Free of each of the four kinds returns at once when the pointer it is given the address of is
  // null.
  if (!list) return;
  const int32_t count = Count(list);
  for (int32_t i = 0; i < count; ++i) Kind::Free(&At<typename Kind::Record>(list, i));
  edlm_FreeList(list);
}

// Builds a new list with the same numbering as the source: an empty slot is copied as an empty
// slot, so style i of the copy is style i of the source. Styles name one another by number, and
// closing the gaps would make those numbers point at the wrong style.
template <class Kind> Edlm_List *CopyList(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) {
  const char *reporter = Kind::kListCopy;
  lower::Clear(err);
  // The given target is used up in any case: it is freed here before the source is looked at. A
  // null source therefore means an emptied target and a null result without a report. The caller
  // must carry on with the returned list and drop its old pointer.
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
    // An empty slot skips the copy and leaves copy null, which is then appended as an empty slot.
    // A null from Copy is a failure only when there was a style to copy.
    if (style && !(copy = Kind::Copy(style, nullptr, &inner))) {
      lower::ReportCallee(err, inner, reporter, 2, Kind::kCopy);
      FreeList<Kind>(list);
      return nullptr;
    }
    if (!Append(list, copy, &inner)) {
      // The copy is not in the list yet, so freeing the list would miss it. It is freed on its own
      // first, then the list with the styles added so far.
      Kind::Free(&copy);
      lower::ReportCallee(err, inner, reporter, 3, "edlm_Add");
      FreeList<Kind>(list);
      return nullptr;
    }
  }
  return list;
}

// Makes an array of the current stored form, one entry per slot. The entries share names,
// descriptions and other parts with the styles in the list, so the caller frees the array block
// alone and must not use it after a style of the list is changed or freed.
template <class Kind> void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
  const char *reporter = Kind::kToArray;
  lower::Clear(err);
  // The count is set to 0 before anything can fail, so a caller that gets null back does not read
  // a stale number of entries.
  if (count) *count = 0;
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input %s list", Kind::kWords);
    return nullptr;
  }
  const int32_t n = Count(list);
  auto *array = Kind::NewArray(n);
  if (!array) {
    lower::Report(err, reporter, 2, "Error allocating %s data", Kind::kData);
    return nullptr;
  }
  // Entry i is style number i. For slots {A, empty, B} the count is 3, entries 0 and 2 are filled
  // and entry 1 gets a useCount of -1. FromArray with slots set reads the same mark back as an
  // empty slot, so the numbers survive storing and loading.
  for (int32_t i = 0; i < n; ++i) {
    if (const typename Kind::Record *style = At<typename Kind::Record>(list, i))
      Kind::ToStored(*style, array, i, n);
    else
      array[i].useCount = -1;
  }
  if (count) *count = n;
  return array;
}

// Converts the entries of a stored array of the form's design into styles of the list. With
// `slots`, an entry of useCount -1 is an empty slot and every entry is appended at its number;
// otherwise every entry becomes a style placed in the first empty slot or appended. Whatever
// happens, the entries own nothing afterwards (what a failure leaves is freed).
template <class Kind, class Stored>
void FromArray(const record::Design &form, bool slots, const char *reporter, void *array, int32_t count,
               Edlm_List *list, Eerr_ErrorReport **err) {
  lower::Clear(err);
  // A null array is accepted when the count is 0: that is simply a library without styles of this
  // kind. With a positive count it is reported, and there is nothing to free.
  if (!array && count > 0) {
    lower::Report(err, reporter, 1, "Invalid input %sArray", Kind::kArgument);
    return;
  }
  auto *entries = static_cast<Stored *>(array);
  // The index outlives the conversion loop on purpose. Wherever that loop stops, i is the first
  // entry that was not handed to the list, and the last loop frees from there. With a null list i
  // stays 0, so the whole array is released.
  int32_t i = 0;
  if (!list) {
    lower::Report(err, reporter, 2, "Invalid input %sList", Kind::kArgument);
  } else {
    lower::CalleeReport inner;
    for (; i < count; ++i) {
      Stored &entry = entries[i];
      // A stored empty slot still takes a place in the list, so the entries after it keep their
      // numbers. Its contents are freed before the append, because the continue below moves past
      // this entry and the last loop will not reach it.
      if (slots && entry.useCount == -1) {
        record::FreeContents(form, &entry);
        if (!Append(list, nullptr, &inner)) {
          lower::ReportCallee(err, inner, reporter, 4, "edlm_Add");
          break;
        }
        continue;
      }
      typename Kind::Record *style = Kind::Create(&inner);
      // The style is created with its defaults first and then filled, so a member that an older
      // form lacks keeps its default. A converter that returns false and a creator that returns
      // null share this branch; freeing a null style does nothing.
      if (!style || !Kind::FromStored(entry, *style)) {
        lower::ReportCallee(err, inner, reporter, 3, Kind::kCreate);
        Kind::Free(&style);
        break;
      }
      // With slots the style is appended, since the entries before it have all taken a place and
      // its number must equal its position. Without slots it fills the first gap. After a
      // successful call the list owns the style; after a failure it is freed here together with
      // the parts it took.
      if (!(slots ? Append(list, style, &inner) : Place(list, style, &inner))) {
        lower::ReportCallee(err, inner, reporter, 4, "edlm_Add");
        Kind::Free(&style);
        break;
      }
    }
  }
  // Frees the entry at which the loop broke off and those after it. If five entries were given and
  // entry 2 failed, styles 0 and 1 stay in the list and entries 2 to 4 are freed. Parts already
  // moved out of entry 2 are empty in it by now, so they are not freed twice.
  for (; i < count; ++i) record::FreeContents(form, &entries[i]);
}

// ---- Colours ---------------------------------------------------------------------------------

void DropColorCache(Eant_Color &color) { eevg_ColorFree(&color.evaluatedStyle); }

// The colour kind. Its functions forward to the exported eant_Color functions, and those are in
// turn built from the templates above with this type as the argument. The templates thus get the
// kind's names and forms from here, while outside callers and the registry go through the exported
// entry points.
struct Colors {
  static constexpr int32_t kCode = kColors;
  // A pointer to the library's member for this kind. Family::ListOf and the registry use it to
  // reach the right list of a library without a switch over the kinds.
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::colors;
  using Record = Eant_Color;
  static constexpr const char *kCreate = "eant_ColorCreate", *kCopy = "eant_ColorCopy",
                              *kListCopy = "eant_ColorListCopy", *kToArray = "eant_ColorListToPrivateArray";
  static constexpr const char *kWords = "color", *kData = "color", *kArgument = "color";
  static Eant_Color *Create(Eerr_ErrorReport **err) { return eant_ColorCreate(err); }
  static Eant_Color *Copy(const Eant_Color *s, Eant_Color *t, Eerr_ErrorReport **err) { return eant_ColorCopy(s, t, err); }
  static void Free(Eant_Color **style) { eant_ColorFree(style); }
  static Color2 *NewArray(int32_t n) { return lower::HeapNewArray<Color2>(n); }
  // The current form is the record's leading members: an entry is a record whose cache is unused.
  static void ToStored(const Eant_Color &style, Color2 *array, int32_t i, int32_t) {
    // The entry gets the record's own pointers, not copies of what they point to. That is cheap,
    // but it means that the entry must be dropped without freeing its contents.
    std::memcpy(static_cast<void *>(&array[i]), &style, static_cast<std::size_t>(kColor2.size));
    // The flags are not carried into storage. Converting back clears them again, so a loaded style
    // starts with flags of 0 whatever the array held.
    array[i].flags = 0;
  }
  // Moves the whole entry in one copy and then clears it. The style now owns the name, description
  // and base; if the entry kept its pointers as well, a later free of the entry's contents would
  // release them a second time.
  static bool FromStored(Color2 &entry, Eant_Color &style) {
    std::memcpy(static_cast<void *>(&style), &entry, static_cast<std::size_t>(kColor2.size));
    std::memset(static_cast<void *>(&entry), 0, static_cast<std::size_t>(kColor2.size));
    style.flags = 0;
    return true;
  }
  // This form has no opacity. The style keeps the 1.0 that eant_ColorCreate gave it just before,
  // so colours from such a library load as fully opaque.
  static bool FromStored(Color0 &entry, Eant_Color &style) {
    TakeHeader(style, entry);
    style.red = entry.red;
    style.green = entry.green;
    style.blue = entry.blue;
    return true;
  }
  // Goes through the exported function rather than the template directly, so that the registry's
  // entry has the same report handling as a call from outside.
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) { return eant_ColorListCopy(s, t, err); }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_ColorListToPrivateArray(list, count, err);
  }
  // Indexed by library version. Versions 0 and 1 store the first form and versions 2 to 4 the
  // current one. The design, the converter and the converter's name at one index must describe the
  // same form, since the registry copies the three side by side into one table.
  static constexpr const record::Design *kForms[] = {&kColor0, &kColor0, &kColor2, &kColor2, &kColor2};
  // Must stay in step with kForms: a converter that reads entries of another design than the one
  // listed for its version would take the array's bytes for the wrong members.
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_ColorPrivate0ArrayToList, eant_ColorPrivate0ArrayToList, eant_ColorPrivate2ArrayToList,
      eant_ColorPrivate2ArrayToList, eant_ColorPrivate2ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_ColorPrivate0ArrayToList", "eant_ColorPrivate0ArrayToList", "eant_ColorPrivate2ArrayToList",
      "eant_ColorPrivate2ArrayToList", "eant_ColorPrivate2ArrayToList"};
  static constexpr const char *kListName = "colors";
  static constexpr const char *kCreateDefault = "eant_ColorCreateDefault";
  // Passing no colour makes the default black, with an opacity of 1.0; the signature is the one
  // the registry needs for every kind.
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_ColorCreateDefault(library, nullptr, err);
  }
};

// ---- Line styles -----------------------------------------------------------------------------

void DropLineCache(Eant_LineStyle &style) { eevg_LineStyleFree(&style.evaluatedStyle); }
// An empty composition may have a null data pointer, but a positive count needs data. The copying,
// comparing and printing functions test this before they index the lines.
bool ValidComposition(const Eant_LineComposition &c) { return c.count >= 0 && (c.count == 0 || c.data); }

// The members that the three older line forms have in common. The composition and the dash pattern
// are moved as whole structures, count and pointer together, so the entry is left with a count of
// 0 and no data rather than with a count that points nowhere.
template <class Stored> void TakeLineParts(Stored &entry, Eant_LineStyle &style) {
  TakeHeader(style, entry);
  style.styleUnits = Take(entry.styleUnits);
  style.overLines = Take(entry.overLines);
  style.linePattern = Take(entry.linePattern);
}
// The joins, marks and ends, which the oldest line form does not have. The arrow end is an owned
// pointer and is moved; the others are plain values.
template <class Stored> void TakeLineEnds(Stored &entry, Eant_LineStyle &style) {
  style.lineJoin = entry.lineJoin;
  style.markEnd = entry.markEnd;
  style.startLineEnd = entry.startLineEnd;
  style.endLineEnd = entry.endLineEnd;
  style.arrowEnd = Take(entry.arrowEnd);
}

// The line style kind, with the most stored forms of the four: versions 0 and 1 have a form each,
// versions 2 and 3 share one, and version 4 is the current one. An older form becomes a record
// member by member, the current one by a single copy.
struct LineStyles {
  static constexpr int32_t kCode = kLineStyles;
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::lineStyles;
  using Record = Eant_LineStyle;
  static constexpr const char *kCreate = "eant_LineStyleCreate", *kCopy = "eant_LineStyleCopy",
                              *kListCopy = "eant_LineStyleListCopy", *kToArray = "eant_LineStyleListToPrivateArray";
  // The three words go into different messages. kWords is prose, as in "Invalid input line style
  // list"; kData and kArgument are spelled like identifiers, so that FromArray reports "Invalid
  // input lineStyleArray" for a missing array.
  static constexpr const char *kWords = "line style", *kData = "lineStyle", *kArgument = "lineStyle";
  static Eant_LineStyle *Create(Eerr_ErrorReport **err) { return eant_LineStyleCreate(err); }
  static Eant_LineStyle *Copy(const Eant_LineStyle *s, Eant_LineStyle *t, Eerr_ErrorReport **err) {
    return eant_LineStyleCopy(s, t, err);
  }
  static void Free(Eant_LineStyle **style) { eant_LineStyleFree(style); }
  static LineStyle4 *NewArray(int32_t n) { return lower::HeapNewArray<LineStyle4>(n); }
  static void ToStored(const Eant_LineStyle &style, LineStyle4 *array, int32_t i, int32_t) {
    std::memcpy(static_cast<void *>(&array[i]), &style, static_cast<std::size_t>(kLineStyle4.size));
    array[i].flags = 0;
  }
  // Taken whole, then cleared, as for the colours: the entry must own nothing once the style has
  // its pointers.
  static bool FromStored(LineStyle4 &entry, Eant_LineStyle &style) {
    std::memcpy(static_cast<void *>(&style), &entry, static_cast<std::size_t>(kLineStyle4.size));
    std::memset(static_cast<void *>(&entry), 0, static_cast<std::size_t>(kLineStyle4.size));
    style.flags = 0;
    return true;
  }
  // Joins, ends and the arrow are left as eant_LineStyleCreate made them, because this form does
  // not store them. The same holds for displayLine, which stays true, so lines from old libraries
  // remain visible.
  static bool FromStored(LineStyle0 &entry, Eant_LineStyle &style) {
    TakeLineParts(entry, style);
    return true;
  }
  // Adds the joins and ends to the older parts. The line symbol and the two switches displayLine
  // and useSymbol keep what eant_LineStyleCreate set.
  static bool FromStored(LineStyle1 &entry, Eant_LineStyle &style) {
    TakeLineParts(entry, style);
    TakeLineEnds(entry, style);
    return true;
  }
  static bool FromStored(LineStyle2 &entry, Eant_LineStyle &style) {
    TakeLineParts(entry, style);
    TakeLineEnds(entry, style);
    return true;
  }
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) {
    return eant_LineStyleListCopy(s, t, err);
  }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_LineStyleListToPrivateArray(list, count, err);
  }
  // One entry per library version from 0 to 4. Version 3 repeats the form of version 2, so the two
  // rows must be changed together if that form ever changes.
  static constexpr const record::Design *kForms[] = {&kLineStyle0, &kLineStyle1, &kLineStyle2, &kLineStyle2,
                                                     &kLineStyle4};
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_LineStylePrivate0ArrayToList, eant_LineStylePrivate1ArrayToList, eant_LineStylePrivate2ArrayToList,
      eant_LineStylePrivate2ArrayToList, eant_LineStylePrivate4ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_LineStylePrivate0ArrayToList", "eant_LineStylePrivate1ArrayToList", "eant_LineStylePrivate2ArrayToList",
      "eant_LineStylePrivate2ArrayToList", "eant_LineStylePrivate4ArrayToList"};
  static constexpr const char *kListName = "lineStyles";
  static constexpr const char *kCreateDefault = "eant_LineStyleCreateDefault";
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_LineStyleCreateDefault(library, err);
  }
};

// ---- Text styles -----------------------------------------------------------------------------

void DropTextCache(Eant_TextStyle &style) { eevg_TextStyleFree(&style.renderStyle); }

// The text style kind. It has two stored forms: versions 0 and 1 use the first, versions 2 to 4
// the current one. The fill, underline and shadow styles inside a text style are numbers in the
// same library, not pointers, so they are copied without any ownership to settle.
struct TextStyles {
  static constexpr int32_t kCode = kTextStyles;
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::textStyles;
  using Record = Eant_TextStyle;
  static constexpr const char *kCreate = "eant_TextStyleCreate", *kCopy = "eant_TextStyleCopy",
                              *kListCopy = "eant_TextStyleListCopy", *kToArray = "eant_TextStyleListToPrivateArray";
  static constexpr const char *kWords = "text style", *kData = "textStyle", *kArgument = "textStyle";
  static Eant_TextStyle *Create(Eerr_ErrorReport **err) { return eant_TextStyleCreate(err); }
  static Eant_TextStyle *Copy(const Eant_TextStyle *s, Eant_TextStyle *t, Eerr_ErrorReport **err) {
    return eant_TextStyleCopy(s, t, err);
  }
  static void Free(Eant_TextStyle **style) { eant_TextStyleFree(style); }
  static TextStyle2 *NewArray(int32_t n) { return lower::HeapNewArray<TextStyle2>(n); }
  static void ToStored(const Eant_TextStyle &style, TextStyle2 *array, int32_t i, int32_t) {
    std::memcpy(static_cast<void *>(&array[i]), &style, static_cast<std::size_t>(kTextStyle2.size));
    array[i].flags = 0;
  }
  // The same move as for colours and lines: copy the leading members, clear the entry so that it
  // owns nothing, and start with flags of 0.
  static bool FromStored(TextStyle2 &entry, Eant_TextStyle &style) {
    std::memcpy(static_cast<void *>(&style), &entry, static_cast<std::size_t>(kTextStyle2.size));
    std::memset(static_cast<void *>(&entry), 0, static_cast<std::size_t>(kTextStyle2.size));
    style.flags = 0;
    return true;
  }
  // Only the header, the units and the font name are owned and taken. The shadow is a structure of
  // plain values and is copied whole. The style numbers are kept as stored and go on naming slots
  // of the library that is being filled.
  static bool FromStored(TextStyle0 &entry, Eant_TextStyle &style) {
    TakeHeader(style, entry);
    style.styleUnits = Take(entry.styleUnits);
    style.fontName = Take(entry.fontName);
    style.textSlant = entry.textSlant;
    style.textChSpace = entry.textChSpace;
    style.textLnSpace = entry.textLnSpace;
    style.textChExt = entry.textChExt;
    style.fillStyle = entry.fillStyle;
    style.underline = entry.underline;
    style.underlineStyle = entry.underlineStyle;
    style.shadow = entry.shadow;
    style.textShadow = entry.textShadow;
    style.underlineDist = entry.underlineDist;
    return true;
  }
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) {
    return eant_TextStyleListCopy(s, t, err);
  }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_TextStyleListToPrivateArray(list, count, err);
  }
  static constexpr const record::Design *kForms[] = {&kTextStyle0, &kTextStyle0, &kTextStyle2, &kTextStyle2,
                                                     &kTextStyle2};
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_TextStylePrivate0ArrayToList, eant_TextStylePrivate0ArrayToList, eant_TextStylePrivate2ArrayToList,
      eant_TextStylePrivate2ArrayToList, eant_TextStylePrivate2ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_TextStylePrivate0ArrayToList", "eant_TextStylePrivate0ArrayToList", "eant_TextStylePrivate2ArrayToList",
      "eant_TextStylePrivate2ArrayToList", "eant_TextStylePrivate2ArrayToList"};
  static constexpr const char *kListName = "textStyles";
  static constexpr const char *kCreateDefault = "eant_TextStyleCreateDefault";
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_TextStyleCreateDefault(library, err);
  }
};

// ---- Fill styles -----------------------------------------------------------------------------
// In memory a pattern fill carries a pixel stack the stored form does not, so the fill style's
// parts are copied and converted member by member.

// A stored array of fill styles: one block holding the entries, then a fill pattern and a pattern
// fill per entry for the entries to point to (so the caller frees the array alone).
struct FillArray {
  FillStyle2 *entries;
  FillPattern2 *patterns;
  PatternFill *fills;
};
// Allocates count entries, count patterns and count pattern fills in one block and returns the
// start of each part, or three null pointers on failure. With a count of 3 the patterns begin 3 *
// sizeof(FillStyle2) bytes in, and the pattern fills another 3 * sizeof(FillPattern2) bytes later.
// Only the entries pointer may be freed.
FillArray NewFillArray(int32_t count) {
  constexpr std::size_t each = sizeof(FillStyle2) + sizeof(FillPattern2) + sizeof(PatternFill);
  // The parts follow one another without padding. That is correct only while the size of each
  // leading structure is a multiple of the alignment the next one needs; a change to these
  // structures that breaks this stops the build here.
  static_assert(sizeof(FillStyle2) % alignof(FillPattern2) == 0 && sizeof(FillPattern2) % alignof(PatternFill) == 0);
  // The limit is divided rather than the count multiplied, so the test itself cannot overflow. A
  // negative count is refused before the cast would turn it into a huge one.
  if (count < 0 || static_cast<std::size_t>(count) > lower::kMaxBlockBytes / each) return {};
  // An empty list still allocates one byte. A null pointer thus means a failed allocation, and
  // ToArray can return a valid empty array with a count of 0.
  auto *block = static_cast<uint8_t *>(emsc_HeapMalloc(count ? static_cast<std::size_t>(count) * each : 1));
  if (!block) return {};
  auto *entries = reinterpret_cast<FillStyle2 *>(block);
  auto *patterns = reinterpret_cast<FillPattern2 *>(block + static_cast<std::size_t>(count) * sizeof(FillStyle2));
  auto *fills = reinterpret_cast<PatternFill *>(reinterpret_cast<uint8_t *>(patterns) +
                                                static_cast<std::size_t>(count) * sizeof(FillPattern2));
  return {entries, patterns, fills};
}

void DropFillCache(Eant_FillStyle &style) { eevg_FillStyleFree(&style.evaluatedStyle); }

struct FillStyles {
  static constexpr int32_t kCode = kFillStyles;
  static constexpr Edlm_List *Eant_StyleLibrary::*kList = &Eant_StyleLibrary::fillStyles;
  using Record = Eant_FillStyle;
  static constexpr const char *kCreate = "eant_FillStyleCreate", *kCopy = "eant_FillStyleCopy",
                              *kListCopy = "eant_FillStyleListCopy", *kToArray = "eant_FillStyleListToPrivateArray";
  static constexpr const char *kWords = "fill style", *kData = "fillStyle", *kArgument = "fillStyle";
  static Eant_FillStyle *Create(Eerr_ErrorReport **err) { return eant_FillStyleCreate(err); }
  static Eant_FillStyle *Copy(const Eant_FillStyle *s, Eant_FillStyle *t, Eerr_ErrorReport **err) {
    return eant_FillStyleCopy(s, t, err);
  }
  static void Free(Eant_FillStyle **style) { eant_FillStyleFree(style); }
  // The array's entries, with room for their patterns behind them in the same block.
  static FillStyle2 *NewArray(int32_t n) { return NewFillArray(n).entries; }
  // Needs the number of entries as well as the index, because NewArray handed on the entries
  // pointer alone: the start of the two other parts is worked out again from it. The count must be
  // the one the block was allocated with, or the patterns would land on top of entries.
  static void ToStored(const Eant_FillStyle &style, FillStyle2 *array, int32_t i, int32_t count) {
    // The patterns of entry i stand at place i of the block's second and third parts.
    auto *patterns = reinterpret_cast<FillPattern2 *>(array + count);
    auto *fills = reinterpret_cast<PatternFill *>(patterns + count);
    FillStyle2 &entry = array[i];
    entry.useCount = style.useCount;
    entry.styleName = style.styleName;
    entry.description = style.description;
    entry.baseStyle = style.baseStyle;
    entry.mask = style.mask;
    entry.fill = style.fill;
    entry.trace = style.trace;
    entry.traceStyle = style.traceStyle;
    if (const Eant_FillPattern *pattern = style.pattern) {
      entry.pattern = &patterns[i];
      *entry.pattern = {pattern->solidFill, pattern->color, pattern->patternFill, nullptr};
      // The stored pattern fill shares the units and the symbol with the style. The pixel stack is
      // left out and the last member is set to 0, so the stored form does not refer to memory that
      // belongs to drawing.
      if (const Eant_PatternFill *fill = pattern->pattern) {
        entry.pattern->pattern = &fills[i];
        fills[i] = {fill->scaleUnits,      fill->positionUnits, fill->scale, fill->xsep, fill->ysep, fill->symbol,
                    fill->colorOverrideFlag, fill->overrideColor, 0};
      }
    }
  }
  // Allocates the new pattern and pattern fill before it takes anything from the entry. If it
  // returns false, the entry is still complete and FromArray frees it with its design; if it
  // succeeds, the entry owns nothing.
  static bool FromStored(FillStyle2 &entry, Eant_FillStyle &style) {
    if (FillPattern2 *stored = entry.pattern) {
      Eant_FillPattern *pattern = lower::HeapNew<Eant_FillPattern>();
      if (!pattern) return false;
      if (PatternFill *storedFill = stored->pattern) {
        Eant_PatternFill *fill = lower::HeapNew<Eant_PatternFill>();
        // The pattern was allocated a moment ago and nothing has been moved into it yet, so
        // freeing the bare block is enough.
        if (!fill) {
          emsc_HeapFree(pattern);
          return false;
        }
        fill->scaleUnits = Take(storedFill->scaleUnits);
        fill->positionUnits = Take(storedFill->positionUnits);
        fill->scale = storedFill->scale;
        fill->xsep = storedFill->xsep;
        fill->ysep = storedFill->ysep;
        fill->symbol = Take(storedFill->symbol);
        fill->colorOverrideFlag = storedFill->colorOverrideFlag;
        fill->overrideColor = storedFill->overrideColor;
        pattern->pattern = fill;
        // The stored pattern fill is freed as a block of its own once its members have moved. An
        // array made by ToArray must therefore not be given to this converter: there the patterns
        // lie inside the array's block and share their members with living styles.
        emsc_HeapFree(Take(stored->pattern));
      }
      pattern->solidFill = stored->solidFill;
      pattern->color = stored->color;
      pattern->patternFill = stored->patternFill;
      style.pattern = pattern;
      // Take clears the entry's pointer before the block is freed, so freeing the entry's contents
      // later does not meet it again.
      emsc_HeapFree(Take(entry.pattern));
    }
    TakeHeader(style, entry);
    style.fill = entry.fill;
    style.trace = entry.trace;
    style.traceStyle = entry.traceStyle;
    return true;
  }
  // The oldest form knows only the solid colour of a pattern.
  static bool FromStored(FillStyle0 &entry, Eant_FillStyle &style) {
    if (entry.pattern) {
      // The created pattern is a solid fill already, so the stored colour number is all that is
      // left to set. A failure is not reported here: the null report is passed on purpose, and
      // FromArray reports when it sees false.
      Eant_FillPattern *pattern = eant_FillPatternCreate(nullptr);
      if (!pattern) return false;
      pattern->color = entry.pattern->color;
      style.pattern = pattern;
      emsc_HeapFree(Take(entry.pattern));
    }
    TakeHeader(style, entry);
    style.fill = entry.fill;
    style.trace = entry.trace;
    style.traceStyle = entry.traceStyle;
    return true;
  }
  static Edlm_List *CopyList(Edlm_List *s, Edlm_List *t, Eerr_ErrorReport **err) {
    return eant_FillStyleListCopy(s, t, err);
  }
  static void *ToArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) {
    return eant_FillStyleListToPrivateArray(list, count, err);
  }
  // Versions 0 and 1 store the solid-colour form, versions 2 to 4 the current one with patterns.
  // The converters and their names below follow the same order.
  static constexpr const record::Design *kForms[] = {&kFillStyle0, &kFillStyle0, &kFillStyle2, &kFillStyle2,
                                                     &kFillStyle2};
  static constexpr void (*kFromArray[])(void *, int32_t, Edlm_List *, Eerr_ErrorReport **) = {
      eant_FillStylePrivate0ArrayToList, eant_FillStylePrivate0ArrayToList, eant_FillStylePrivate2ArrayToList,
      eant_FillStylePrivate2ArrayToList, eant_FillStylePrivate2ArrayToList};
  static constexpr const char *kFromArrayNames[] = {
      "eant_FillStylePrivate0ArrayToList", "eant_FillStylePrivate0ArrayToList", "eant_FillStylePrivate2ArrayToList",
      "eant_FillStylePrivate2ArrayToList", "eant_FillStylePrivate2ArrayToList"};
  static constexpr const char *kListName = "fillStyles";
  static constexpr const char *kCreateDefault = "eant_FillStyleCreateDefault";
  static void CreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    eant_FillStyleCreateDefault(library, err);
  }
};

} // namespace

// ---- The registry of the kinds ------------------------------------------------------------------

template <> struct taviron::lower::TableFiller<StyleKindFunctions> {
  // Collects what one kind offers into a table of function pointers and names, so that code which
  // has only a kind's code can free, copy, store and load its list without knowing the type.
  template <class Kind> static constexpr StyleKindFunctions Make() {
    StyleKindFunctions t{};
    t.list = Kind::kList;
    // Freeing a list has no exported function of its own, so the template is taken directly. The
    // leading :: picks the file's template and not a name from the namespace this specialisation
    // belongs to.
    t.freeList = &::FreeList<Kind>;
    TAVIRON_SLOT(t, Kind, copyList, CopyList);
    TAVIRON_SLOT(t, Kind, toArray, ToArray);
    // Runs up to and including the current version, so each kind's three arrays need
    // EANT_ANNOTATION_VERSION + 1 entries. Raising the version means adding an entry to kForms,
    // kFromArray and kFromArrayNames of all four kinds.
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

namespace taviron::eant {

// The kinds, in the order of their codes (the order the library stores its lists).
using StyleKinds = lower::KindTables<StyleKindFunctions, LineStyles, FillStyles, TextStyles, Colors>;

// The result of Find is dereferenced without a test, so the code must be that of one of the four
// registered kinds.
const StyleKindFunctions &StyleKind(int32_t code) { return *StyleKinds::Find(code); }

} // namespace taviron::eant

extern "C" {

// ---- Colours ---------------------------------------------------------------------------------

Eant_Color *eant_ColorCreate(Eerr_ErrorReport **err) try {
  Eant_Color *color = Create<Eant_Color>("eant_ColorCreate", "Color", err);
  // Opaque is the default. FromArray depends on it too: a colour read from the form without an
  // opacity keeps this value.
  if (color) color->opacity = 1.0;
  return color;
} TAVIRON_GUARD(err, nullptr)

Eant_Color *eant_ColorCopy(const Eant_Color *source, Eant_Color *target, Eerr_ErrorReport **err) try {
  return CopyByDesign(kColor2Memory, source, target, "eant_ColorCopy", "Eant_Color", eant_ColorCreate, "eant_ColorCreate",
                      DropColorCache, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ColorFree(Eant_Color **color) try {
  if (!color || !*color) return;
  // The contents, the cached renderer object and the record are three separate allocations and are
  // freed in that order, since the first two are reached through the record. The address of the
  // pointer is passed to the last call, and callers such as DeleteFromList rely on finding the
  // pointer null afterwards.
  record::FreeContents(kColor2Memory, *color);
  DropColorCache(**color);
  emsc_HeapFreeEx(color);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_ColorListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<Colors>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_ColorListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<Colors>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ColorPrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // No slot marks are looked for in this form: whatever an entry's useCount is, the entry becomes
  // a colour, placed in the first empty slot of the list or at its end.
  FromArray<Colors, Color0>(kColor0, false, "eant_ColorPrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_ColorPrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // With slot marks, an entry whose useCount is -1 keeps its place as an empty slot. The list
  // should be empty when this is called if the colours are to keep their stored numbers, because
  // entries are appended behind what is there.
  FromArray<Colors, Color2>(kColor2, true, "eant_ColorPrivate2ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

// ---- Line styles -----------------------------------------------------------------------------

Eant_LineSymbol *eant_LineSymbolCreate(Eerr_ErrorReport **err) try {
  Eant_LineSymbol *symbol = Create<Eant_LineSymbol>("eant_LineSymbolCreate", "LineSymbol", err);
  // -1 means that no colour of the library is named. LineFamily::Move tests for it before it
  // copies the colour to another library; 0 would be the number of a real colour.
  if (symbol) symbol->overrideColor = -1;
  return symbol;
} TAVIRON_GUARD(err, nullptr)

Eant_LineSymbol *eant_LineSymbolCopy(const Eant_LineSymbol *source, Eant_LineSymbol *target,
                                     Eerr_ErrorReport **err) try {
  // The record type is written out because a lambda does not take part in deducing it; with the
  // type known, the empty lambda converts to the function pointer that CopyByDesign expects. A
  // line symbol has no renderer cache, so there is nothing for it to drop.
  return CopyByDesign<Eant_LineSymbol>(kLineSymbol, source, target, "eant_LineSymbolCopy", "Eant_LineSymbol",
                                       eant_LineSymbolCreate, "eant_LineSymbolCreate", [](Eant_LineSymbol &) {}, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LineSymbolFree(Eant_LineSymbol **symbol) try {
  if (!symbol || !*symbol) return;
  record::FreeContents(kLineSymbol, *symbol);
  emsc_HeapFreeEx(symbol);
} TAVIRON_GUARD_QUIET_VOID

Eant_LineStyle *eant_LineStyleCreate(Eerr_ErrorReport **err) try {
  Eant_LineStyle *style = Create<Eant_LineStyle>("eant_LineStyleCreate", "LineStyle", err);
  // A new line style is drawn unless it is told otherwise. Styles loaded from the older stored
  // forms depend on this default as well, since those forms carry no such switch.
  if (style) style->displayLine = EMSC_TRUE;
  return style;
} TAVIRON_GUARD(err, nullptr)

// The overlaid lines are copied without shrinking: a destination with more lines than the source
// keeps its extra lines after the source's.
Eant_LineStyle *eant_LineStyleCopy(const Eant_LineStyle *source, Eant_LineStyle *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Eant_LineComposition lines{};
  // The merge is prepared only when the target really has more lines than the source and both
  // compositions are usable. In the other cases the plain copy below already gives the right
  // lines.
  if (source && target && source != target && ValidComposition(source->overLines) &&
      ValidComposition(target->overLines) && target->overLines.count > source->overLines.count) {
    // The target's lines are copied first and the source's laid over them with shrinking off. A
    // source with lines {s0, s1} and a target with {t0, t1, t2, t3} gives {s0, s1, t2, t3}. This
    // is done before the target is touched, so that a failure here returns it unchanged.
    if (!eant_LineCompositionCopy(&target->overLines, &lines, 1, nullptr) ||
        !eant_LineCompositionCopy(&source->overLines, &lines, 0, nullptr)) {
      eant_LineCompositionFree(&lines);
      lower::Report(err, "eant_LineStyleCopy", 3, "Error copying Eant_LineStyle");
      return target;
    }
  }
  lower::CalleeReport inner;
  Eant_LineStyle *copy = CopyByDesign(kLineStyle4Memory, source, target, "eant_LineStyleCopy", "Eant_LineStyle",
                                      eant_LineStyleCreate, "eant_LineStyleCreate", DropLineCache, &inner);
  // The copy now holds the source's lines alone. Swapping puts the merged lines in place and the
  // replaced ones into the local, which the next statement frees. After a report the swap is
  // skipped, so a target that could not be copied to keeps its lines.
  if (copy && !inner && lines.data) std::swap(copy->overLines, lines);
  eant_LineCompositionFree(&lines);
  // CopyByDesign has already written its report under this function's name, so it is passed on as
  // it stands instead of being wrapped once more.
  lower::PassOn(err, inner);
  return copy;
} TAVIRON_GUARD(err, nullptr)

void eant_LineStyleFree(Eant_LineStyle **style) try {
  if (!style || !*style) return;
  record::FreeContents(kLineStyle4Memory, *style);
  DropLineCache(**style);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_LineStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<LineStyles>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_LineStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<LineStyles>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LineStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // Entries of this form are placed in gaps or appended, with no mark for empty slots. The same is
  // true of the next two forms; the current form further down is the one that keeps stored
  // numbers.
  FromArray<LineStyles, LineStyle0>(kLineStyle0, false, "eant_LineStylePrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_LineStylePrivate1ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<LineStyles, LineStyle1>(kLineStyle1, false, "eant_LineStylePrivate1ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_LineStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<LineStyles, LineStyle2>(kLineStyle2, false, "eant_LineStylePrivate2ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_LineStylePrivate4ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // The current form marks empty slots, so entry i is appended as the i-th style of this call,
  // empty or not, and line styles named by number from fills and texts still match.
  FromArray<LineStyles, LineStyle4>(kLineStyle4, true, "eant_LineStylePrivate4ArrayToList", array, count, list,
                                        err);
} TAVIRON_GUARD_VOID(err)

// ---- Text styles -----------------------------------------------------------------------------

Eant_TextStyle *eant_TextStyleCreate(Eerr_ErrorReport **err) try {
  Eant_TextStyle *style = Create<Eant_TextStyle>("eant_TextStyleCreate", "TextStyle", err);
  if (style) {
    // Spacing and character expansion are factors, so their neutral value is 1.0. The three style
    // numbers start at -1, which the functions below read as no style; 0 would name the first fill
    // or line style of the library.
    style->textChSpace = 1.0;
    style->textChExt = 1.0;
    style->fillStyle = -1;
    style->underlineStyle = -1;
    style->textShadow.style = -1;
  }
  return style;
} TAVIRON_GUARD(err, nullptr)

Eant_TextStyle *eant_TextStyleCopy(const Eant_TextStyle *source, Eant_TextStyle *target, Eerr_ErrorReport **err) try {
  // Every member but flags: the target keeps its own.
  const uint32_t flags = target ? target->flags : 0;
  Eant_TextStyle *copy = CopyByDesign(kTextStyle2Memory, source, target, "eant_TextStyleCopy", "Eant_TextStyle",
                                      eant_TextStyleCreate, "eant_TextStyleCreate", DropTextCache, err);
  // CopyByDesign overwrites the flags along with the other leading members, so the value saved
  // above is put back: the target's own, or 0 for a record made here. When source and target are
  // the same record, nothing was copied and the flags are left alone.
  if (copy && copy != source) copy->flags = flags;
  return copy;
} TAVIRON_GUARD(err, nullptr)

void eant_TextStyleFree(Eant_TextStyle **style) try {
  if (!style || !*style) return;
  record::FreeContents(kTextStyle2Memory, *style);
  DropTextCache(**style);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_TextStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<TextStyles>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_TextStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<TextStyles>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_TextStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<TextStyles, TextStyle0>(kTextStyle0, false, "eant_TextStylePrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // Slot marks are read here, unlike in the older text form above: an entry with a useCount of -1
  // becomes an empty slot.
  FromArray<TextStyles, TextStyle2>(kTextStyle2, true, "eant_TextStylePrivate2ArrayToList", array, count, list,
                                        err);
} TAVIRON_GUARD_VOID(err)

// ---- Fill styles -----------------------------------------------------------------------------

Eant_PatternFill *eant_PatternFillCreate(Eerr_ErrorReport **err) try {
  Eant_PatternFill *fill = Create<Eant_PatternFill>("eant_PatternFillCreate", "PatternFill", err);
  // -1 stands for no override colour, as in the line symbol; FillFamily::Move skips it.
  if (fill) fill->overrideColor = -1;
  return fill;
} TAVIRON_GUARD(err, nullptr)

Eant_PatternFill *eant_PatternFillCopy(const Eant_PatternFill *source, Eant_PatternFill *target,
                                       Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PatternFillCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_PatternFill");
    return target;
  }
  if (source == target) return target;
  lower::CalleeReport inner;
  // The parts are copied first, so that a failure leaves the target as it was.
  Eant_PatternFill parts{};
  // The chain stops at the first part that cannot be copied. A part the source does not have is
  // passed over and stays null in parts, which tells a missing part from a failed one.
  const bool copied =
      (!source->scaleUnits || (parts.scaleUnits = eant_CoordDefinitionCopy(source->scaleUnits, nullptr, &inner))) &&
      (!source->positionUnits ||
       (parts.positionUnits = eant_CoordDefinitionCopy(source->positionUnits, nullptr, &inner))) &&
      (!source->symbol || (parts.symbol = eant_StyleCopy(source->symbol, nullptr, &inner)));
  Eant_PatternFill *made = nullptr;
  // The record is made last. When it cannot be made, the same branch frees the copied parts and
  // returns the target, which is then still null.
  if (copied && !target) target = made = eant_PatternFillCreate(&inner);
  if (!copied || !target) {
    eant_CoordDefinitionFree(&parts.scaleUnits);
    eant_CoordDefinitionFree(&parts.positionUnits);
    eant_StyleFree(&parts.symbol);
    lower::ReportChained(err, inner, reporter, 2, "Error copying Eant_PatternFill");
    return target; // null when the call was to make it
  }
  eant_CoordDefinitionFree(&target->scaleUnits);
  eant_CoordDefinitionFree(&target->positionUnits);
  eant_StyleFree(&target->symbol);
  // The pixel stack was built from the old pattern. It is deleted before the assignment below,
  // which sets the pointer to null; the copy starts without a stack.
  egda_BaseDataStackDelete(target->pixelRectStack, nullptr);
  *target = parts;
  // The plain values are set after the whole-structure assignment, because parts holds nothing for
  // them and would overwrite them.
  target->scale = source->scale;
  target->xsep = source->xsep;
  target->ysep = source->ysep;
  target->colorOverrideFlag = source->colorOverrideFlag;
  target->overrideColor = source->overrideColor;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_PatternFillFree(Eant_PatternFill **fill) try {
  if (!fill || !*fill) return;
  eant_CoordDefinitionFree(&(*fill)->scaleUnits);
  eant_CoordDefinitionFree(&(*fill)->positionUnits);
  eant_StyleFree(&(*fill)->symbol);
  // The pixel stack is not part of the stored form, so it needs its own call here. The other parts
  // are owned pointers with a free function each.
  egda_BaseDataStackDelete((*fill)->pixelRectStack, nullptr);
  emsc_HeapFreeEx(fill);
} TAVIRON_GUARD_QUIET_VOID

Eant_FillPattern *eant_FillPatternCreate(Eerr_ErrorReport **err) try {
  Eant_FillPattern *pattern = Create<Eant_FillPattern>("eant_FillPatternCreate", "FillPattern", err);
  if (pattern) {
    // A new pattern is a solid fill without a colour. The conversion of the oldest fill form
    // relies on this and sets just the colour number.
    pattern->solidFill = EMSC_TRUE;
    pattern->color = -1;
  }
  return pattern;
} TAVIRON_GUARD(err, nullptr)

Eant_FillPattern *eant_FillPatternCopy(const Eant_FillPattern *source, Eant_FillPattern *target,
                                       Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_FillPatternCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_FillPattern");
    return target;
  }
  if (source == target) return target;
  lower::CalleeReport inner;
  Eant_PatternFill *fill = nullptr;
  // The nested pattern fill is copied before the target is made or changed. If that fails, the
  // target comes back as it was; a source without one goes on with fill null.
  if (source->pattern && !(fill = eant_PatternFillCopy(source->pattern, nullptr, &inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_PatternFillCopy");
    return target;
  }
  Eant_FillPattern *made = nullptr;
  if (!target && !(target = made = eant_FillPatternCreate(&inner))) {
    // The copied pattern fill has no owner yet, so it is freed here when the pattern that should
    // hold it cannot be made.
    eant_PatternFillFree(&fill);
    lower::ReportCallee(err, inner, reporter, 2, "eant_FillPatternCreate");
    return nullptr;
  }
  // The target's old pattern fill is released only now that the replacement is ready. The new one
  // is then handed over, so it must not be freed in this function.
  eant_PatternFillFree(&target->pattern);
  target->solidFill = source->solidFill;
  target->color = source->color;
  target->patternFill = source->patternFill;
  target->pattern = fill;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_FillPatternFree(Eant_FillPattern **pattern) try {
  if (!pattern || !*pattern) return;
  eant_PatternFillFree(&(*pattern)->pattern);
  emsc_HeapFreeEx(pattern);
} TAVIRON_GUARD_QUIET_VOID

Eant_FillStyle *eant_FillStyleCreate(Eerr_ErrorReport **err) try {
  Eant_FillStyle *style = Create<Eant_FillStyle>("eant_FillStyleCreate", "FillStyle", err);
  // -1 means that no line style is named for the outline.
  if (style) style->traceStyle = -1;
  return style;
} TAVIRON_GUARD(err, nullptr)

Eant_FillStyle *eant_FillStyleCopy(const Eant_FillStyle *source, Eant_FillStyle *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_FillStyleCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_FillStyle");
    return target;
  }
  if (source == target) return target;
  lower::CalleeReport inner;
  // The parts are copied first, so that a failure leaves the target as it was.
  Eant_FillStyle parts{};
  // Copies the owned parts one after another into a local record and stops at the first failure.
  // The name and description are copied even when they are empty, by a call that returns success
  // or not; the base and the pattern are skipped when the source has none.
  const bool copied = eant_CharStrCopy(&source->styleName, &parts.styleName, &inner) &&
                      eant_CharStrCopy(&source->description, &parts.description, &inner) &&
                      (!source->baseStyle || (parts.baseStyle = eant_StyleCopy(source->baseStyle, nullptr, &inner))) &&
                      (!source->pattern || (parts.pattern = eant_FillPatternCopy(source->pattern, nullptr, &inner)));
  Eant_FillStyle *made = nullptr;
  if (copied && !target) target = made = eant_FillStyleCreate(&inner);
  if (!copied || !target) {
    eant_CharStrFree(&parts.styleName);
    eant_CharStrFree(&parts.description);
    // Frees whatever was copied before the failure; the parts that were not reached are still
    // null.
    eant_StyleFree(&parts.baseStyle);
    eant_FillPatternFree(&parts.pattern);
    lower::ReportChained(err, inner, reporter, 2, "Error copying Eant_FillStyle");
    return target; // null when the call was to make it
  }
  eant_CharStrFree(&target->styleName);
  eant_CharStrFree(&target->description);
  eant_StyleFree(&target->baseStyle);
  eant_FillPatternFree(&target->pattern);
  // The cached renderer object belongs to the old values. It must be dropped before the assignment
  // below, which replaces the pointer with the null of the local record.
  DropFillCache(*target);
  parts.useCount = source->useCount;
  parts.mask = source->mask;
  // The flags are copied with the other values here. This differs from eant_TextStyleCopy, where
  // the target keeps its own.
  parts.flags = source->flags;
  parts.fill = source->fill;
  parts.trace = source->trace;
  parts.traceStyle = source->traceStyle;
  *target = parts;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_FillStyleFree(Eant_FillStyle **style) try {
  if (!style || !*style) return;
  Eant_FillStyle *s = *style;
  eant_CharStrFree(&s->styleName);
  eant_CharStrFree(&s->description);
  eant_StyleFree(&s->baseStyle);
  eant_FillPatternFree(&s->pattern);
  // The renderer object is released through the style, so this has to come before the style's own
  // memory is given back.
  DropFillCache(*s);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_FillStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  return CopyList<FillStyles>(source, target, err);
} TAVIRON_GUARD(err, nullptr)

void *eant_FillStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err) try {
  return ToArray<FillStyles>(list, count, err);
} TAVIRON_GUARD(err, nullptr)

void eant_FillStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  FromArray<FillStyles, FillStyle0>(kFillStyle0, false, "eant_FillStylePrivate0ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

void eant_FillStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err) try {
  // The fill styles' current form keeps empty slots. The entries' patterns are expected to be
  // separate heap blocks, since the conversion frees them one by one.
  FromArray<FillStyles, FillStyle2>(kFillStyle2, true, "eant_FillStylePrivate2ArrayToList", array, count, list, err);
} TAVIRON_GUARD_VOID(err)

// ---- Designs ---------------------------------------------------------------------------------

Emif_Design *eant_ColorDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_ColorDesignDefine", {{&kColor0, true}, {&kColor2, true}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_LineDescriptionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_LineDescriptionDesignDefine", {{&kLineDescription}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_LineSymbolDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_LineSymbolDesignDefine", {{&kLineSymbol}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_PatternFillDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_PatternFillDesignDefine", {{&kPatternFill, true}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_FillPatternDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_FillPatternDesignDefine", {{&kFillPattern2, true}, {&kFillPattern0, true}},
                       err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_LineStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_LineStyleDesignDefine",
                       {{&kLineStyle0}, {&kLineStyle1}, {&kLineStyle2}, {&kLineStyle4}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_FillStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_FillStyleDesignDefine", {{&kFillStyle0, true}, {&kFillStyle2, true}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_TextShadowDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_TextShadowDesignDefine", {{&kTextShadow}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_TextStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  // The shadow's design is named ahead of the two text style designs, whose records hold a shadow
  // as a member.
  return DefineDesigns(dictionary, "eant_TextStyleDesignDefine", {{&kTextShadow}, {&kTextStyle0}, {&kTextStyle2}},
                       err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"

// =================================================================================================
// The numbered-style family: what a library does with the styles of one kind (adding, deleting,
// looking up, use counts, evaluation of base chains, copying between libraries, renderer objects,
// keyword lists). Written once over the kind; each kind below adds to its list kind the names of
// its operations and messages, its keywords, its parts by mask bit, its comparison, its defaults,
// the numbers of other styles it holds, and how it fills its renderer object.

namespace {

using V = lower::Value;

// The number of a list's slots; the style in a slot (null: empty).
template <class Record> Record *StyleAt(Edlm_List *list, int32_t number) { return At<Record>(list, number); }

// A name joined from parts at compile time, so that reports name their callees without taking
// memory at the moment an allocation may just have failed.
struct FixedName {
  // Room for 79 characters and the closing zero. The longest joined name here, "eant_LineStyle"
  // with "IncrementUseCountByStyle", takes 14 + 24 = 38.
  char text[80] = {};
  // The text starts out filled with zeros and the loop stops one place before the end, so the
  // result is terminated even if the parts were too long; they would be cut off.
  constexpr FixedName(const char *a, const char *b, const char *c = "") {
    std::size_t n = 0;
    for (const char *part : {a, b, c})
      for (; *part && n + 1 < sizeof text; ++part) text[n++] = *part;
  }
};
// The callee names that the family's reports quote, built from the kind's prefix. Being static
// constants, they exist for the whole run, so a report can refer to them at the very moment memory
// has run out.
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
bool SetUnits(Eant_CoordDefinition *&slot, int32_t coordSys, const char *units, Eerr_ErrorReport **err) {
  // The result goes into a local first. Assigning it straight to the slot would lose the old
  // definition when the call fails and returns null.
  Eant_CoordDefinition *set = eant_CoordDefinitionSetValues(slot, coordSys, units, err);
  if (!set) return false;
  slot = set;
  return true;
}

// Makes the slot hold a copy of the source. A null source is a valid request and empties the slot,
// so a keyword list can take a symbol away again. The source stays with the caller, and on failure
// the slot keeps its old reference.
bool SetReference(Eant_Style *&slot, const Eant_Style *source, Eerr_ErrorReport **err) {
  if (!source) {
    eant_StyleFree(&slot);
    return true;
  }
  Eant_Style *copy = eant_StyleCopy(source, slot, err);
  if (!copy) return false;
  slot = copy;
  return true;
}

// Two missing definitions are equal, and a missing one differs from a given one. The compare call
// gets no report, so a comparison that fails counts as different.
bool SameUnits(const Eant_CoordDefinition *a, const Eant_CoordDefinition *b) {
  if (!a || !b) return a == b;
  return eant_CoordDefinitionCompare(a, b, nullptr) == 1;
}

// A length in a style's units as map units of the layer (unchanged without a conversion).
double MapLength(Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *units, double value,
                 Eerr_ErrorReport **err) {
  // Without a conversion or without units there is nothing to scale by, and the number is passed
  // through as it is, without a report. Callers look at the report to see a failed conversion,
  // since the returned value does not show it.
  if (!conversion || !units) return value;
  return eant_CoordSysConversionScaleX(conversion, units, value, err);
}

// One switch for the whole process, read each time a renderer colour is filled. The relaxed order
// is enough because no other data is published through it.
std::atomic<int32_t> ignoreOpacity{0};

// An opacity of 0.0 to 1.0 as the renderer's 0 to 255, truncated; nothing clamps the value but
// what no 32-bit number can hold.
int32_t Opacity(double opacity) {
  // 1.0 gives 255 and 0.5 gives 127, since 127.5 is cut off and not rounded. A value outside 0.0
  // to 1.0 is let through: 2.0 gives 510.
  const double scaled = std::trunc(opacity * 255.0);
  // Written as a negated comparison so that a NaN, for which comparisons are false, ends up here
  // too and becomes 0. Values at or below the smallest 32-bit number become that number.
  // Converting either of them directly would be undefined behaviour.
  if (!(scaled > -2147483648.0)) return scaled != scaled ? 0 : INT32_MIN;
  if (scaled > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(scaled);
}

// ---- Colours ---------------------------------------------------------------------------------

struct ColorFamily : Colors {
  using Target = Eevg_Color;
  using Renderer = Eevg_Color;
  static constexpr const char *kPrefix = "eant_Color", *kName = "Color";
  static constexpr auto kSetValues = eant_ColorSetValues;
  // The parts of a colour that can be set at one level and inherited at another. Family::Evaluate
  // walks these bits from 0x2 upwards and stops at the first one missing, so the mask must have no
  // gap.
  static constexpr uint32_t kBits = EANT_COLOR_RED | EANT_COLOR_GREEN | EANT_COLOR_BLUE | EANT_COLOR_OPACITY;
  // The value kinds say how the arguments behind a keyword are read from the variable argument
  // list. Their number, order and type must match the positions that Apply reads: position 0, 1
  // and 2 for red, green and blue.
  static constexpr lower::Keyword kKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS,
                                                 {EANT_KEY_RGB, {V::Int, V::Int, V::Int}},
                                                 {EANT_KEY_OPACITY, {V::Double}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for color"};
  static void DropCache(Eant_Color &style) { DropColorCache(style); }
  static Eevg_Color *&Cache(Eant_Color &style) { return style.evaluatedStyle; }

  // The name, description and base keywords are handled in Family::SetValues, so of this kind's
  // keywords just the two colour ones arrive here, and what is not RGB is the opacity. RGB sets
  // three mask bits at once: a style cannot define its red alone through keywords.
  static bool Apply(Eant_Color &style, int32_t code, const lower::KeywordValues &v, const char *,
                    Eerr_ErrorReport **) {
    if (code == EANT_KEY_RGB) {
      style.red = v.Int(0);
      style.green = v.Int(1);
      style.blue = v.Int(2);
      style.mask |= EANT_COLOR_RED | EANT_COLOR_GREEN | EANT_COLOR_BLUE;
    } else {
      style.opacity = v.Double(0);
      style.mask |= EANT_COLOR_OPACITY;
    }
    return true;
  }
  // Exchanges one part of two records. Swapping instead of assigning matters for the kinds with
  // owned parts: the displaced part moves into the other record and is freed with it.
  static void SwapPart(Eant_Color &a, Eant_Color &b, uint32_t bit) {
    switch (bit) {
      case EANT_COLOR_RED:
        std::swap(a.red, b.red);
        break;
      case EANT_COLOR_GREEN:
        std::swap(a.green, b.green);
        break;
      case EANT_COLOR_BLUE:
        std::swap(a.blue, b.blue);
        break;
      case EANT_COLOR_OPACITY:
        std::swap(a.opacity, b.opacity);
        break;
      default:
        break;
    }
  }
  // Works on two shallow copies, so the styles themselves are not changed when the members that do
  // not count are cleared. The copies share their pointers with a and b and must not be freed.
  static bool Equal(const Eant_Color &a, const Eant_Color &b) {
    // The stored members but useCount and flags, compared through the record's design.
    Eant_Color x = a, y = b;
    x.useCount = y.useCount = 0;
    x.flags = y.flags = 0;
    return record::Equal(kColor2Memory, &x, &y);
  }
  // Fills in what no level of the chain has set: black and fully opaque. All parts are marked
  // afterwards, so an evaluated colour without a base counts as completely defined.
  static bool Defaults(Eant_Color &style, Eerr_ErrorReport **) {
    if (!(style.mask & EANT_COLOR_RED)) style.red = 0;
    if (!(style.mask & EANT_COLOR_GREEN)) style.green = 0;
    if (!(style.mask & EANT_COLOR_BLUE)) style.blue = 0;
    if (!(style.mask & EANT_COLOR_OPACITY)) style.opacity = 1.0;
    style.mask |= kBits;
    return true;
  }
  static bool FillTarget(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_Color &style, Eevg_Color *target,
                         Eant_CoordSysConversion *, const char *, Eerr_ErrorReport **) {
    target->index = style.red;
    target->red = style.red;
    target->green = style.green;
    target->blue = style.blue;
    // The switch is read at the time the object is filled. A colour that is already cached keeps
    // the opacity it was built with.
    target->opacity = ignoreOpacity.load(std::memory_order_relaxed) ? 255 : Opacity(style.opacity);
    return true;
  }
  static Eevg_Color *NewRenderer(Eerr_ErrorReport **err) { return eevg_ColorCreate(err); }
  static void FreeRenderer(Eevg_Color **renderer) { eevg_ColorFree(renderer); }
  // For a colour the object that evaluation fills and the renderer object are the same, so nothing
  // is left for Complete to do. Line styles differ: there the target is one part of the renderer
  // object.
  static Eevg_Color *TargetOf(Eevg_Color *renderer) { return renderer; }
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_Color &, Eevg_Color *,
                       Eant_CoordSysConversion *, const char *, Eerr_ErrorReport **) {
    return true;
  }
  // A colour names no other colour or style.
  static bool Move(Eant_Color &, Eant_StyleLibrary *, Eant_StyleLibrary *, int32_t, bool, const char *,
                   Eerr_ErrorReport **) {
    return true;
  }
  static void PrintParts(const Eant_Color &style) {
    efio_Printf("   red - %ld\n", static_cast<long>(style.red));
    efio_Printf("   green - %ld\n", static_cast<long>(style.green));
    efio_Printf("   blue - %ld\n", static_cast<long>(style.blue));
    efio_Printf("   opacity - %lg\n", style.opacity);
  }
};

// ---- Line styles -----------------------------------------------------------------------------

// Sets the line at position, growing the composition with lines {-1, 0.0}; on failure the
// composition stays as it was.
bool PutLine(Eant_LineComposition &composition, int32_t position, double width, int32_t color,
             const char *reporter, Eerr_ErrorReport **err) {
  if (position >= composition.count) {
    // The new block is filled before the old one is given up, so running out of memory leaves the
    // composition usable with its old lines.
    auto *grown = lower::HeapNewArray<Eant_LineDescription>(position + 1);
    if (!grown) {
      lower::Report(err, reporter, 3, "Error reallocating lineComp->data");
      return false;
    }
    for (int32_t i = 0; i <= position; ++i)
      grown[i] = i < composition.count ? composition.data[i] : Eant_LineDescription{-1, 0.0};
    // By now the old lines are in the new block. Pointer and count are changed together, which
    // keeps the rule that a positive count has data behind it.
    emsc_HeapFree(composition.data);
    composition.data = grown;
    composition.count = position + 1;
  }
  composition.data[position] = {color, width};
  return true;
}

// A position past this is refused rather than allocated.
constexpr int32_t kMaxLinePosition = 0xffff;

// Puts a limit on the position before any memory is asked for: 0 to 65535 are accepted. It writes
// its report directly, so its caller must return at once and not report again.
bool SetOverLine(Eant_LineComposition &composition, int32_t position, double width, int32_t color,
                 const char *reporter, Eerr_ErrorReport **err) {
  if (position < 0 || position > kMaxLinePosition) {
    lower::Report(err, reporter, 3, "Invalid overLine position %d", position);
    return false;
  }
  return PutLine(composition, position, width, color, reporter, err);
}


void PrintDescription(const Eant_LineDescription &line) {
  efio_Printf("LineDescription:\n   color - %ld\n   width - %lg\n", static_cast<long>(line.color), line.width);
}

void PrintComposition(const Eant_LineComposition &composition) {
  efio_Printf("LineComposition:\n");
  for (int32_t i = 0; i < composition.count; ++i) PrintDescription(composition.data[i]);
}

// The line style's family traits. The evaluation target is the renderer's line composition alone,
// because the lines hold colour numbers that must be resolved in the library of the level which
// set them. The remaining members are filled once at the end by Complete, from the merged style.
struct LineFamily : LineStyles {
  using Target = Eevg_LineComposition;
  using Renderer = Eevg_LineStyle;
  static constexpr const char *kPrefix = "eant_LineStyle", *kName = "LineStyle";
  static constexpr auto kSetValues = eant_LineStyleSetValues;
  // Bits 1 to 11, one for each of the eleven parts that SwapPart knows. A new part takes the next
  // bit and needs a case in SwapPart, or Evaluate would mark it as replaced without moving it.
  static constexpr uint32_t kBits = 0xffeu;
  static constexpr lower::Keyword kKeywords[] = {
      TAVIRON_EANT_COMMON_KEYWORDS,
      {EANT_KEY_STYLEUNITS, {V::Int, V::Pointer}},
      {EANT_KEY_OVERLINE, {V::Int, V::Double, V::Int}},
      {EANT_KEY_LINEPATTERN, {V::Int, V::Double, V::Double}},
      {EANT_KEY_LINEJOIN, {V::Int}},
      {EANT_KEY_MARKEND, {V::Int}},
      {EANT_KEY_STARTLINEEND, {V::Int}},
      {EANT_KEY_ENDLINEEND, {V::Int}},
      {EANT_KEY_ARROWEND, {V::Double, V::Double, V::Double, V::Int, V::Int}},
      {EANT_KEY_DISPLAYLINE, {V::Int}},
      {EANT_KEY_USESYMBOL, {V::Int}},
      {EANT_KEY_LINESYMBOL,
       {V::Int, V::Pointer, V::Int, V::Pointer, V::Double, V::Double, V::Double, V::Int, V::Pointer, V::Int,
        V::Int}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for lineStyle"};
  static void DropCache(Eant_LineStyle &style) { DropLineCache(style); }
  static Eevg_LineStyle *&Cache(Eant_LineStyle &style) { return style.evaluatedStyle; }

  // A case that succeeds returns true. A case that fails breaks out of the switch, so that the
  // shared report at the end names the keyword. The mask bit is set after the value has been
  // taken, so a part that failed is not marked as defined.
  static bool Apply(Eant_LineStyle &style, int32_t code, const lower::KeywordValues &v, const char *reporter,
                    Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    switch (code) {
      case EANT_KEY_STYLEUNITS:
        if (!SetUnits(style.styleUnits, v.Int(0), v.Pointer<const char>(1), &inner)) break;
        style.mask |= EANT_LINE_STYLEUNITS;
        return true;
      case EANT_KEY_OVERLINE:
        // SetOverLine has already reported into err, so this returns directly; leaving by break
        // would report the same failure again.
        if (!SetOverLine(style.overLines, v.Int(0), v.Double(1), v.Int(2), reporter, err)) return false;
        style.mask |= EANT_LINE_OVERLINES;
        return true;
      case EANT_KEY_LINEPATTERN:
        // A negative first value is refused before the renderer library sees it. There is no inner
        // report in that case, and the message below stands alone.
        if (v.Int(0) < 0 ||
            !eevg_LinePatternSetValues(&style.linePattern, v.Int(0), v.Double(1), v.Double(2), &inner))
          break;
        style.mask |= EANT_LINE_LINEPATTERN;
        return true;
      case EANT_KEY_LINEJOIN:
        style.lineJoin = v.Int(0);
        style.mask |= EANT_LINE_LINEJOIN;
        return true;
      case EANT_KEY_MARKEND:
        style.markEnd = v.Int(0);
        style.mask |= EANT_LINE_MARKEND;
        return true;
      case EANT_KEY_STARTLINEEND:
        style.startLineEnd = v.Int(0);
        style.mask |= EANT_LINE_STARTLINEEND;
        return true;
      case EANT_KEY_ENDLINEEND:
        style.endLineEnd = v.Int(0);
        style.mask |= EANT_LINE_ENDLINEEND;
        return true;
      case EANT_KEY_DISPLAYLINE:
        style.displayLine = v.Int(0);
        style.mask |= EANT_LINE_DISPLAYLINE;
        return true;
      case EANT_KEY_USESYMBOL:
        style.useSymbol = v.Int(0);
        style.mask |= EANT_LINE_USESYMBOL;
        return true;
      case EANT_KEY_ARROWEND: {
        // The existing arrow end is passed in to be changed and may be null. The result is kept in
        // a local until it is known to be good, so a failure does not lose the old one.
        Eevg_ArrowEnd *arrow = eevg_ArrowEndSetValues(style.arrowEnd, v.Double(0), v.Double(1), v.Double(2),
                                                      v.Int(3), v.Int(4), &inner);
        if (!arrow) break;
        style.arrowEnd = arrow;
        style.mask |= EANT_LINE_ARROWEND;
        return true;
      }
      case EANT_KEY_LINESYMBOL: {
        // The symbol is made at the first use of this keyword and reused afterwards. If one of the
        // next steps fails, the symbol stays in the style, but the mask bit is not set and
        // evaluation does not treat it as this level's own.
        if (!style.lineSymbol && !(style.lineSymbol = eant_LineSymbolCreate(&inner))) break;
        Eant_LineSymbol &symbol = *style.lineSymbol;
        // Positions 0 and 1 give the scale units, 2 and 3 the position units, and 8 the symbol
        // reference, which is copied, so the caller keeps its own. These can fail and come first;
        // the plain values follow once they have worked.
        if (!SetUnits(symbol.scaleUnits, v.Int(0), v.Pointer<const char>(1), &inner) ||
            !SetUnits(symbol.positionUnits, v.Int(2), v.Pointer<const char>(3), &inner) ||
            !SetReference(symbol.symbol, v.Pointer<const Eant_Style>(8), &inner))
          break;
        symbol.scale = v.Double(4);
        symbol.spacing = v.Double(5);
        symbol.offset = v.Double(6);
        symbol.effect = v.Int(7);
        symbol.colorOverrideFlag = v.Int(9);
        symbol.overrideColor = v.Int(10);
        style.mask |= EANT_LINE_LINESYMBOL;
        return true;
      }
      default:
        break;
    }
    lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of lineStyle", code);
    return false;
  }
  // Used by Evaluate to put one part of a style in the place of its base's. Pointers such as the
  // units, the arrow and the symbol change owners by the swap, and the replaced ones are freed
  // with the record that received them.
  static void SwapPart(Eant_LineStyle &a, Eant_LineStyle &b, uint32_t bit) {
    switch (bit) {
      case EANT_LINE_STYLEUNITS:
        std::swap(a.styleUnits, b.styleUnits);
        break;
      // The lines are exchanged as a whole. A style that sets a single overlaid line thus replaces
      // all lines of its base; lines are not merged one by one.
      case EANT_LINE_OVERLINES:
        std::swap(a.overLines, b.overLines);
        break;
      case EANT_LINE_LINEPATTERN:
        std::swap(a.linePattern, b.linePattern);
        break;
      case EANT_LINE_LINEJOIN:
        std::swap(a.lineJoin, b.lineJoin);
        break;
      case EANT_LINE_MARKEND:
        std::swap(a.markEnd, b.markEnd);
        break;
      case EANT_LINE_STARTLINEEND:
        std::swap(a.startLineEnd, b.startLineEnd);
        break;
      case EANT_LINE_ENDLINEEND:
        std::swap(a.endLineEnd, b.endLineEnd);
        break;
      case EANT_LINE_ARROWEND:
        std::swap(a.arrowEnd, b.arrowEnd);
        break;
      case EANT_LINE_DISPLAYLINE:
        std::swap(a.displayLine, b.displayLine);
        break;
      case EANT_LINE_USESYMBOL:
        std::swap(a.useSymbol, b.useSymbol);
        break;
      case EANT_LINE_LINESYMBOL:
        std::swap(a.lineSymbol, b.lineSymbol);
        break;
      default:
        break;
    }
  }
  // The use count and the flags say how a style is used, not how it looks, so they are cleared in
  // shallow copies before the comparison. With them included, AddToList would not recognise an
  // equal style that is in use.
  static bool Equal(const Eant_LineStyle &a, const Eant_LineStyle &b) {
    Eant_LineStyle x = a, y = b;
    x.useCount = y.useCount = 0;
    x.flags = y.flags = 0;
    return record::Equal(kLineStyle4Memory, &x, &y);
  }
  // Without a base, the style units are output units unless the style names its own.
  static bool Defaults(Eant_LineStyle &style, Eerr_ErrorReport **err) {
    if (style.mask & EANT_LINE_STYLEUNITS) return true;
    if (!SetUnits(style.styleUnits, EEVG_OUTPUT, nullptr, err)) return false;
    style.mask |= EANT_LINE_STYLEUNITS;
    return true;
  }
  // The overlaid lines this level defines, as renderer lines: widths in map units, colours of
  // this level's library.
  static bool FillTarget(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Eant_LineStyle &style,
                         Eevg_LineComposition *target, Eant_CoordSysConversion *conversion,
                         const char *reporter, Eerr_ErrorReport **err) {
    // The bit is cleared once the lines are built. When an outer level is evaluated, the bit is
    // set again only if that level has its own lines; otherwise the renderer lines made by the
    // base, with colours from the base's library, are left in place.
    if (!(style.mask & EANT_LINE_OVERLINES)) return true;
    lower::CalleeReport inner;
    // The units used are those the merged style has at this level, so a base's widths are scaled
    // with the units in force at the base.
    if (!eant_GetLineComposition(toolkit, library, &style.overLines, target, style.styleUnits, conversion,
                                 &inner)) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_GetLineComposition");
      return false;
    }
    style.mask &= ~EANT_LINE_OVERLINES;
    return true;
  }
  static Eevg_LineStyle *NewRenderer(Eerr_ErrorReport **err) { return eevg_LineStyleCreate(err); }
  static void FreeRenderer(Eevg_LineStyle **renderer) { eevg_LineStyleFree(renderer); }
  // The target lies inside the renderer object and has no life of its own. It is filled in place
  // and freed with the renderer.
  static Eevg_LineComposition *TargetOf(Eevg_LineStyle *renderer) { return &renderer->composition; }
  // What the composition does not carry: the dashes in map units, joins and ends, the arrow head,
  // the symbol drawn along the line.
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *library, Eant_LineStyle &style,
                       Eevg_LineStyle *renderer, Eant_CoordSysConversion *conversion, const char *reporter,
                       Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // Dashes are scaled once, from the final merged style with its final units, whereas the lines
    // were done level by level. Plain numbers need no library, so it does not matter which level
    // they came from.
    if (!eant_GetLinePattern(&style.linePattern, &renderer->pattern, style.styleUnits, conversion, &inner)) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_GetLinePattern");
      return false;
    }
    renderer->lineJoin = style.lineJoin;
    renderer->markEnd = style.markEnd;
    renderer->startLineEnd = style.startLineEnd;
    renderer->endLineEnd = style.endLineEnd;
    if (style.arrowEnd) {
      Eevg_ArrowEnd *arrow = eant_GetArrowEnd(style.arrowEnd, style.styleUnits, conversion, &inner);
      if (!arrow) {
        lower::ReportCallee(err, inner, reporter, 6, "eant_GetArrowEnd");
        return false;
      }
      // The old arrow end is freed only after its replacement has been made, and then the pointer
      // is overwritten.
      eevg_ArrowEndFree(&renderer->arrowEnd);
      renderer->arrowEnd = arrow;
    }
    renderer->displayLine = style.displayLine;
    renderer->useSymbol = style.useSymbol;
    // The symbol object is built only when the style both has a symbol and switches it on. A
    // symbol that is switched off is not looked up, so a bad reference in it causes no failure.
    if (style.useSymbol == 1 && style.lineSymbol &&
        !(renderer->lineSymbol = eant_GetLineSymbol(style.lineSymbol, library, conversion, &inner))) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_GetLineSymbol");
      return false;
    }
    return true;
  }
  // Rewrites the colour numbers of an evaluated copy so that they name colours in the target
  // library; the source style itself is not changed. Number 5 in the source may become number 2 in
  // the target, depending on what the target holds.
  static bool Move(Eant_LineStyle &style, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                   int32_t unique, bool replace, const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    for (int32_t i = 0; i < style.overLines.count; ++i) {
      int32_t &color = style.overLines.data[i].color;
      if (color == -1) continue;
      color = eant_ColorCopyBetweenLibraries(color, source, target, replace ? 1 : unique, &inner);
      // The report decides, not the returned number: after a failure the call can return 0, and 0
      // is also the number of the first colour.
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 4, "eant_ColorCopyBetweenLibraries for line color");
        return false;
      }
    }
    // The symbol's override colour is moved with unique 1 in a plain copy too, so an equal colour
    // in the target is shared even when the caller asked for separate ones.
    if (style.lineSymbol && style.lineSymbol->overrideColor != -1) {
      int32_t &color = style.lineSymbol->overrideColor;
      color = eant_ColorCopyBetweenLibraries(color, source, target, 1, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 5,
                            "eant_ColorCopyBetweenLibraries for lineSymbol overrideColor");
        return false;
      }
    }
    return true;
  }
  static void PrintParts(const Eant_LineStyle &style) {
    eant_CoordDefinitionPrint(style.styleUnits, nullptr);
    PrintComposition(style.overLines);
    eevg_LinePatternPrint(&style.linePattern, nullptr);
    efio_Printf("   lineJoin - %d\n   markEnd - %d\n   startLineEnd - %d\n   endLineEnd - %d\n",
                style.lineJoin, style.markEnd, style.startLineEnd, style.endLineEnd);
    if (style.arrowEnd) eevg_ArrowEndPrint(style.arrowEnd, nullptr);
    if (style.lineSymbol) eant_LineSymbolPrint(style.lineSymbol, nullptr);
  }
};

// ---- Fill styles -----------------------------------------------------------------------------

struct FillFamily : FillStyles {
  using Target = Eevg_FillStyle;
  using Renderer = Eevg_FillStyle;
  static constexpr const char *kPrefix = "eant_FillStyle", *kName = "FillStyle";
  static constexpr auto kSetValues = eant_FillStyleSetValues;
  // Four parts in adjoining bits, as the loop in Evaluate needs. Fill and pattern are set together
  // by the keywords below, and so are trace and its line style.
  static constexpr uint32_t kBits =
      EANT_FILL_FILL | EANT_FILL_TRACE | EANT_FILL_PATTERN | EANT_FILL_TRACESTYLE;
  // Position 0 is the fill switch for both fill keywords, which lets Apply read it before it tells
  // them apart. EANT_KEY_FILL adds a colour number; EANT_KEY_PATTERN has 14 values, with the
  // symbol reference at position 11.
  static constexpr lower::Keyword kKeywords[] = {
      TAVIRON_EANT_COMMON_KEYWORDS,
      {EANT_KEY_FILL, {V::Int, V::Int}},
      {EANT_KEY_TRACE, {V::Int, V::Int}},
      {EANT_KEY_PATTERN,
       {V::Int, V::Int, V::Int, V::Int, V::Int, V::Pointer, V::Int, V::Pointer, V::Double, V::Double,
        V::Double, V::Pointer, V::Int, V::Int}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for fillStyle"};
  static void DropCache(Eant_FillStyle &style) { DropFillCache(style); }
  static Eevg_FillStyle *&Cache(Eant_FillStyle &style) { return style.evaluatedStyle; }

  static bool Apply(Eant_FillStyle &style, int32_t code, const lower::KeywordValues &v, const char *reporter,
                    Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    if (code == EANT_KEY_TRACE) {
      style.trace = v.Int(0);
      style.traceStyle = v.Int(1);
      style.mask |= EANT_FILL_TRACE | EANT_FILL_TRACESTYLE;
      return true;
    }
    style.fill = v.Int(0);
    // Both bits are set even when the fill is switched off. The missing pattern is then this
    // level's own setting and replaces the base's pattern during evaluation instead of inheriting
    // it.
    style.mask |= EANT_FILL_FILL | EANT_FILL_PATTERN;
    // Without a fill the pattern has no use and is freed; the remaining values of the keyword are
    // ignored.
    if (style.fill != 1) {
      eant_FillPatternFree(&style.pattern);
      return true;
    }
    Eant_FillPattern *pattern = nullptr;
    if (code == EANT_KEY_FILL) {
      pattern = eant_FillPatternSetValues(style.pattern, v.Int(1), &inner);
    } else {
      // The list's symbol reference stays the caller's: the pattern fill takes a copy.
      Eant_Style *symbol = nullptr;
      // The reference is copied before the pattern is set, since the pattern keeps the pointer
      // that it is given. Passing the caller's own would leave two owners.
      if (!SetReference(symbol, v.Pointer<const Eant_Style>(11), &inner)) {
        lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of fillStyle", code);
        return false;
      }
      pattern = eant_FillPatternSetAllValues(style.pattern, v.Int(1), v.Int(2), v.Int(3), v.Int(4),
                                             v.Pointer<const char>(5), v.Int(6), v.Pointer<const char>(7),
                                             v.Double(8), v.Double(9), v.Double(10), symbol, v.Int(12),
                                             v.Int(13), &inner);
      if (!pattern || v.Int(3) != 1) eant_StyleFree(&symbol); // not taken over
    }
    if (!pattern) {
      lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of fillStyle", code);
      return false;
    }
    style.pattern = pattern;
    return true;
  }
  // The pattern is the one owned part here. It moves by pointer, with whatever pixel stack it
  // carries, and the other record frees the one it gets in exchange.
  static void SwapPart(Eant_FillStyle &a, Eant_FillStyle &b, uint32_t bit) {
    switch (bit) {
      case EANT_FILL_FILL:
        std::swap(a.fill, b.fill);
        break;
      case EANT_FILL_TRACE:
        std::swap(a.trace, b.trace);
        break;
      case EANT_FILL_PATTERN:
        std::swap(a.pattern, b.pattern);
        break;
      case EANT_FILL_TRACESTYLE:
        std::swap(a.traceStyle, b.traceStyle);
        break;
      default:
        break;
    }
  }
  // Compared member by member, because the pattern in memory holds more than the stored design
  // describes. The results are tested against 1, so a comparison that fails counts as not equal.
  // The use count and flags are left out.
  static bool Equal(const Eant_FillStyle &a, const Eant_FillStyle &b) {
    return eant_CharStrCompare(&a.styleName, &b.styleName, nullptr) == 1 &&
           eant_CharStrCompare(&a.description, &b.description, nullptr) == 1 &&
           eant_StyleCompare(a.baseStyle, b.baseStyle, nullptr) == 1 && a.mask == b.mask &&
           a.fill == b.fill && a.trace == b.trace && eant_FillPatternCompare(a.pattern, b.pattern, nullptr) == 1 &&
           a.traceStyle == b.traceStyle;
  }
  // A fill style has no parts that need a value at the root of a chain: what no level sets stays
  // as stored and unmarked.
  static bool Defaults(Eant_FillStyle &, Eerr_ErrorReport **) { return true; }
  // Each level turns the numbers it sets into renderer objects of its own library.
  static bool FillTarget(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Eant_FillStyle &style,
                         Eevg_FillStyle *target, Eant_CoordSysConversion *conversion, const char *reporter,
                         Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    target->fill = style.fill;
    target->trace = style.trace;
    // The pattern is built at the level that defines it, because its colour number belongs to that
    // level's library. The object made by the base is released first. A level without a pattern of
    // its own leaves the base's object alone, since the bit was cleared there.
    if (style.mask & EANT_FILL_PATTERN) {
      eevg_FillPatternFree(&target->pattern);
      if (style.pattern && !(target->pattern = eant_GetFillPattern(toolkit, library, style.pattern, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetFillPattern");
        return false;
      }
      style.mask &= ~EANT_FILL_PATTERN;
    }
    // The outline is resolved only when it is drawn. A number of -1 leaves the renderer without an
    // outline style and is not an error.
    if (style.trace == 1 && (style.mask & EANT_FILL_TRACESTYLE)) {
      eevg_LineStyleFree(&target->traceStyle);
      if (style.traceStyle != -1 &&
          !(target->traceStyle = eant_GetLineStyle(toolkit, library, style.traceStyle, conversion, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetLineStyle");
        return false;
      }
      style.mask &= ~EANT_FILL_TRACESTYLE;
    }
    return true;
  }
  static Eevg_FillStyle *NewRenderer(Eerr_ErrorReport **err) { return eevg_FillStyleCreate(err); }
  static void FreeRenderer(Eevg_FillStyle **renderer) { eevg_FillStyleFree(renderer); }
  static Eevg_FillStyle *TargetOf(Eevg_FillStyle *renderer) { return renderer; }
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_FillStyle &, Eevg_FillStyle *,
                       Eant_CoordSysConversion *, const char *, Eerr_ErrorReport **) {
    return true;
  }
  // The pattern's colours and the outline's line style move with the fill style: a copy moves
  // them with the caller's flag (the outline only when it is drawn), a replacement the colours
  // with unique 1 and the outline with 0.
  static bool Move(Eant_FillStyle &style, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                   int32_t unique, bool replace, const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // Moves one colour number in place. It is shared by the pattern's colour and the override
    // colour, which differ just in the name given in the report; it returns true for -1, as there
    // is nothing to move.
    auto color = [&](int32_t &number, const char *callee) {
      if (number == -1) return true;
      number = eant_ColorCopyBetweenLibraries(number, source, target, replace ? 1 : unique, &inner);
      if (!inner) return true;
      lower::ReportCallee(err, inner, reporter, 4, callee);
      return false;
    };
    if (Eant_FillPattern *pattern = style.pattern) {
      if (!color(pattern->color, replace ? "eant_ColorCopyBetweenLibraries for color"
                                         : "eant_ColorCopyBetweenLibraries for solid color"))
        return false;
      if (pattern->pattern &&
          !color(pattern->pattern->overrideColor,
                 replace ? "eant_ColorCopyBetweenLibraries for patternFill overrideColor"
                         : "eant_ColorCopyBetweenLibraries for pattern override color"))
        return false;
    }
    if (style.traceStyle != -1 && (replace || style.trace == 1)) {
      style.traceStyle =
          eant_LineStyleCopyBetweenLibraries(style.traceStyle, source, target, replace ? 0 : unique, &inner);
      // Tested through the report, since the number that comes back from a failed copy can look
      // valid.
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleCopyBetweenLibraries for traceStyle");
        return false;
      }
    }
    return true;
  }
  static void PrintParts(const Eant_FillStyle &style) {
    efio_Printf("   fill - %s\n   trace - %s\n", style.fill == 1 ? "true" : "false",
                style.trace == 1 ? "true" : "false");
    eant_FillPatternPrint(style.pattern, nullptr);
    efio_Printf("   traceStyle - %ld\n", static_cast<long>(style.traceStyle));
  }
};

// ---- The family, over the kind -----------------------------------------------------------------

// The most levels of base styles one evaluation follows.
constexpr int32_t kMaxBaseDepth = 256;

// What the drawing forms of an evaluation carry to the kinds that build renderer objects for a
// drawing (the character fill of a text style): the drawing and the symbol library.
struct Rendering {
  Eevg_Drawing *drawing;
  Eant_SymbolLibrary *symbols;
};

// The operations on numbered styles, written once for the four kinds. It holds no data. The caller
// passes the name to report under, so one function can be reached from different exported names;
// calls between members use a separate inner report, which is then wrapped with the step's code.
template <class Kind> struct Family {
  using Record = typename Kind::Record;
  using Target = typename Kind::Target;
  using Renderer = typename Kind::Renderer;

  static Edlm_List *ListOf(Eant_StyleLibrary *library) { return library->*Kind::kList; }

  // Two null styles are equal, and a null differs from a style. The kind's own comparison thus
  // gets two real records.
  static bool Equal(const Record *a, const Record *b) {
    if (!a || !b) return a == b;
    return Kind::Equal(*a, *b);
  }

  // Stores a style and returns its number. On success the list has taken the style over, and with
  // unique 1 it may even have been freed, so the caller must not use the pointer again. On failure
  // the style stays the caller's. A failure returns 0, which is also a valid number, so the report
  // must be checked.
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
    // A style the list holds already keeps its number (it is neither stored twice nor freed).
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i)
      if (At<Record>(list, i) == style) return i;
    // The walk stops at the first slot that is empty or, with unique 1, holds an equal style.
    for (int32_t i = 0; i < count; ++i) {
      Record *&slot = At<Record>(list, i);
      if (!slot) {
        slot = style;
        return i;
      }
      // The given style is dropped and the number of the one already stored is returned. Gaps win
      // over equal styles further on: with slots {A, empty, B} a style equal to B goes into slot
      // 1, because the walk does not get as far as B.
      if (unique == 1 && Equal(slot, style)) {
        Kind::Free(&style);
        return i;
      }
    }
    lower::CalleeReport inner;
    if (!Append(list, style, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "edlm_Add");
      return 0;
    }
    // The number of styles before the append is the index of the one just added.
    return count;
  }

  // Gives up one use of a style and frees it when no use is left. A useCount of 2 becomes 1 and
  // the style stays; 1 becomes 0 and the style is freed; one that was never counted is freed at
  // the first call.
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
    if (number >= Count(list)) {
      lower::Report(err, reporter, 3, "Invalid %s list", Kind::kWords);
      return;
    }
    Record *&slot = At<Record>(list, number);
    if (!slot) return; // already deleted
    if (slot->useCount > 0) --slot->useCount;
    // The slot remains in the list as an empty one, so the styles after it keep their numbers.
    // AddToList can fill the gap later.
    if (slot->useCount <= 0) Kind::Free(&slot);
  }

  // The library's list of the kind, or null after the report (codes 1 and 2).
  static Edlm_List *LibraryList(const char *reporter, Eant_StyleLibrary *library, const char *missing,
                                Eerr_ErrorReport **err) {
    if (!library) {
      lower::Report(err, reporter, 1, "Invalid input style library");
      return nullptr;
    }
    Edlm_List *list = ListOf(library);
    // The text goes through "%s" so that it is printed as it is and not read as a format.
    if (!list) lower::Report(err, reporter, 2, "%s", missing);
    return list;
  }

  // Returns the library's own style, not a copy: the caller must not free it, and it lasts until
  // the style is deleted or replaced. A number out of range and the number of an empty slot get
  // different codes, 3 and 4.
  static Record *Lookup(const char *reporter, Eant_StyleLibrary *library, int32_t number,
                        Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, Names<Kind>::notInLibrary.text, err);
    if (!list) return nullptr;
    if (number < 0 || number >= Count(list)) {
      lower::Report(err, reporter, 3, "Requested %s number is out of range", Kind::kWords);
      return nullptr;
    }
    Record *style = At<Record>(list, number);
    if (!style) lower::Report(err, reporter, 4, "%s has been deleted", Kind::kName);
    return style;
  }

  // Adds to the library's list for this kind. If it reports, the style has been neither stored nor
  // freed, which is why callers such as CopyBetween free it themselves. The 0 returned then says
  // nothing about a number.
  static int32_t AddToLibrary(const char *reporter, Record *style, Eant_StyleLibrary *library, int32_t unique,
                              Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, Names<Kind>::notInLibrary.text, err);
    if (!list) return 0;
    lower::CalleeReport inner;
    const int32_t number = AddToList(Names<Kind>::addToList.text, style, list, unique, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, Names<Kind>::addToList.text);
    return inner ? 0 : number;
  }

  // Takes a use away from the style at this number; the style itself disappears once no use is
  // left. The missing-list message differs from the other functions' and is passed in as text.
  static void DeleteFromLibrary(const char *reporter, int32_t number, Eant_StyleLibrary *library,
                                Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, "Invalid styleNum in input style library", err);
    if (!list) return;
    lower::CalleeReport inner;
    DeleteFromList(Names<Kind>::deleteFromList.text, number, list, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, Names<Kind>::deleteFromList.text);
  }

  // Puts another style at a number, so that everything that names the number now gets the new one.
  // The library takes the style over on success; after a report it still belongs to the caller. An
  // empty slot can be filled in this way too.
  static void ReplaceInLibrary(const char *reporter, Record *style, int32_t number,
                               Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    lower::Clear(err);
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
    Record *&slot = At<Record>(list, number);
    // Replacing a style with itself must stop here, because the next line would free the very
    // record that is to be stored.
    if (slot == style) return;
    // The old style is freed whatever its use count is. Its uses refer to the number and not to
    // the record, and the number stays valid.
    Kind::Free(&slot);
    slot = style;
  }

  // Returns the lowest number whose name matches exactly, with upper and lower case kept apart, or
  // -1. Empty slots and styles without a name are passed over.
  static int32_t ByName(const char *reporter, Eant_StyleLibrary *library, const char *name,
                        Eerr_ErrorReport **err) {
    lower::Clear(err);
    Edlm_List *list = LibraryList(reporter, library, Names<Kind>::notInLibrary.text, err);
    if (!list) return -1;
    if (!name) {
      lower::Report(err, reporter, 3, "Invalid input styleName");
      return -1;
    }
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i) {
      const Record *style = At<Record>(list, i);
      const char *text = style ? Text(style->styleName) : nullptr;
      if (text && std::strcmp(text, name) == 0) return i;
    }
    lower::Report(err, reporter, 4, "Requested %s \"%s\" not found", Kind::kWords, name);
    return -1;
  }

  static void IncrementUseCount(const char *reporter, Eant_StyleLibrary *library, int32_t number,
                                Eerr_ErrorReport **err) {
    lower::Clear(err);
    lower::CalleeReport inner;
    Record *style = Lookup(Names<Kind>::lookup.text, library, number, &inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 1, Names<Kind>::lookup.text);
      return;
    }
    // Counts directly in the library's record. The number was checked by Lookup, so an empty slot
    // or a number out of range is reported and not counted.
    ++style->useCount;
  }

  // Counts a use of a style that is given by reference. The reference is first resolved to a
  // library, which may be another one than the library passed in, and the number is then counted
  // there.
  static void IncrementByStyle(const char *reporter, Eint_InitToolkitData *toolkit,
                               Eant_StyleLibrary *library, const Eant_Style *reference,
                               Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!reference) {
      lower::Report(err, reporter, 1, "Invalid input style");
      return;
    }
    lower::CalleeReport inner;
    Eant_StyleLibrary *found = eant_StyleLibraryGetFromStyle(toolkit, library, reference, &inner);
    // The library can be missing with or without a report from the callee. Both cases end with
    // code 2, but without an inner report a message has to be supplied here.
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

  // The entries are structures held in the list itself, not pointers. Their strings are freed one
  // entry at a time through the address of the entry, and the list's storage goes last.
  static void FreeNamed(Edlm_List *named) {
    if (!named) return;
    const int32_t count = Count(named);
    for (int32_t i = 0; i < count; ++i)
      eant_StyleFreeContents(static_cast<Eant_Style *>(edlm_GetAddr(named, i, nullptr)));
    edlm_FreeList(named);
  }

  // Lists references to the styles that have a name, for a user to choose from. Each entry has the
  // style's number in the original list: for slots {"a", empty, unnamed, "b"} the result holds the
  // numbers 0 and 3. The caller owns the result and its strings.
  static Edlm_List *NamedFromList(const char *reporter, Edlm_List *list, const char *fileNodeName,
                                  Eerr_ErrorReport **err) {
    lower::Clear(err);
    const int32_t count = Count(list);
    // A missing or empty list gives null without a report. A list that has styles but no names
    // gives an empty result list instead, so callers must be ready for both.
    if (count == 0) return nullptr;
    lower::CalleeReport inner;
    Edlm_List *named = edlm_InitList(sizeof(Eant_Style), 8, &inner);
    if (!named) {
      lower::ReportCallee(err, inner, reporter, 1, "edlm_InitList");
      return nullptr;
    }
    for (int32_t i = 0; i < count; ++i) {
      const Record *style = At<Record>(list, i);
      if (!style || !Text(style->styleName)) continue;
      Eant_Style entry{};
      entry.number = i;
      // The add copies the bytes of the entry, so from then on the strings belong to the list and
      // the local entry is not freed. If one of the three steps fails, the entry is still ours and
      // is freed apart from the list.
      if (!eant_CharStrCreate(fileNodeName, &entry.fileNodeName, &inner) ||
          !eant_CharStrCopy(&style->styleName, &entry.name, &inner) || edlm_Add(named, &entry, &inner) < 0) {
        eant_StyleFreeContents(&entry);
        lower::ReportCallee(err, inner, reporter, 2, "edlm_Add");
        FreeNamed(named);
        return nullptr;
      }
    }
    return named;
  }

  static Edlm_List *NamedFromLibrary(const char *reporter, Eant_AnnotationInfo *info,
                                     const char *fileNodeName, Eerr_ErrorReport **err) {
    lower::Clear(err);
    Eant_StyleLibrary *library = nullptr;
    // A file node name selects another library, and the annotation info may then be missing, in
    // which case the global toolkit data is used. Without a name the info is needed, because its
    // own library is the one listed.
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
    // A library that cannot be found, or has no list of this kind, gives null without a report.
    if (!library || !ListOf(library)) return nullptr;
    lower::CalleeReport inner;
    Edlm_List *named = NamedFromList(Names<Kind>::namedFromList.text, ListOf(library), fileNodeName, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, Names<Kind>::namedFromList.text);
    return named;
  }

  // Throws away the renderer objects cached by Ptr, so that the next request builds them anew.
  // Pointers that Ptr handed out earlier for these styles must not be used after this. The styles
  // themselves and their numbers are not changed.
  static void ClearEvaluated(const char *reporter, Edlm_List *list, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!list) {
      lower::Report(err, reporter, 1, "Invalid input %ss", Kind::kData);
      return;
    }
    const int32_t count = Count(list);
    for (int32_t i = 0; i < count; ++i)
      if (Record *style = At<Record>(list, i)) Kind::DropCache(*style);
  }

  // The styles being evaluated above one of its bases, innermost first (a list on the stack).
  struct Chain {
    const Record *style;
    const Chain *above;
  };
  // Evaluation. `chain` holds the styles being evaluated above this one: a base chain that comes
  // back to one of them is refused instead of followed for ever.
  static Record *Evaluate(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                          const Record *style, int32_t followExternal, Target *target,
                          Eant_CoordSysConversion *conversion, const Chain *chain, Eerr_ErrorReport **err,
                          const Rendering *rendering = nullptr) {
    // Returns a new record that the caller must free: the style with its base's parts merged in.
    // It recurses to the root of the chain first and works outwards, so the target, if given, is
    // filled at the root and refined at each level above it.
    if (!style) {
      lower::Report(err, reporter, 1, "Invalid input %s", Kind::kData);
      return nullptr;
    }
    // A chain deeper than any library holds is taken for a loop as well, so that evaluation never
    // runs out of stack.
    int32_t depth = 0;
    // Walks the styles above this one by address. If A is based on B and B on A, the third call
    // meets A again in the chain {B, A} and reports it. The same walk counts the levels, so a long
    // chain without a loop is refused once 256 styles are above it.
    for (const Chain *above = chain; above; above = above->above)
      if (above->style == style || ++depth >= kMaxBaseDepth) {
        lower::Report(err, reporter, 2, "Base style chain loops");
        return nullptr;
      }
    lower::CalleeReport inner;
    const Eant_Style *base = style->baseStyle;
    Record *result = nullptr;
    // A base in the same library is followed in any case, a base in another file only when the
    // caller asks for it. If it is not followed, the style is copied as it is and keeps its
    // reference to that base.
    if (base && (!Text(base->fileNodeName) || followExternal)) {
      Eant_StyleLibrary *baseLibrary = eant_StyleLibraryGetFromStyle(toolkit, library, base, &inner);
      // The callee may return no library without a report, so a message of our own is needed for
      // that case.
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
      // This link lives on the stack of the present call. That is sufficient, because it is used
      // by the calls below and those have returned before this one does.
      const Chain here{style, chain};
      // The base is evaluated in the library it was found in. The numbers it holds for colours and
      // other styles belong to that library, and so do the renderer objects made from them.
      result =
          Evaluate(reporter, toolkit, baseLibrary, baseStyle, followExternal, target, conversion, &here, err, rendering);
      // The recursive call has already reported under the same name, so nothing is added here;
      // wrapping at each level would pile up one message per base.
      if (!result) return nullptr;
      // This style's own parts replace the base's.
      Record *own = Kind::Copy(style, nullptr, &inner);
      // Parts are moved out of a copy, because the style itself belongs to its library and must
      // not lose them.
      if (!own) {
        Kind::Free(&result);
        lower::ReportCallee(err, inner, reporter, 5, Kind::kCopy);
        return nullptr;
      }
      // Goes through the kind's parts from 0x2 upwards and takes over those this style defines. If
      // a base sets red, green and blue and the style sets just the opacity, the result has the
      // base's three values and the style's opacity. Members outside the mask, such as the base
      // reference, stay those of the root.
      for (uint32_t bit = 0x2; bit & Kind::kBits; bit <<= 1)
        if (style->mask & bit) {
          Kind::SwapPart(*result, *own, bit);
          result->mask |= bit;
        }
      // After the swaps this record holds the base's replaced parts along with the unused rest of
      // the copy, and both are freed together.
      Kind::Free(&own);
    } else {
      if (!(result = Kind::Copy(style, nullptr, &inner))) {
        lower::ReportCallee(err, inner, reporter, 5, Kind::kCopy);
        return nullptr;
      }
      // Defaults are filled in at a true root, not where an external base was left unfollowed.
      // There the missing parts must stay unmarked, so that they can still come from that base in
      // a later evaluation.
      if (!base && !Kind::Defaults(*result, &inner)) {
        Kind::Free(&result);
        lower::ReportCallee(err, inner, reporter, 6, "the defaults");
        return nullptr;
      }
    }
    // The kinds differ in what FillTarget takes: a text style also needs the drawing for its
    // character fill. The requires test picks the matching call at compile time, so the other
    // kinds need no unused parameter. Without a target nothing is filled and that counts as
    // success.
    bool filled = true;
    if constexpr (requires { Kind::FillTarget(toolkit, library, *result, target, conversion, rendering, reporter, err); })
      filled = !target || Kind::FillTarget(toolkit, library, *result, target, conversion, rendering, reporter, err);
    else
      filled = !target || Kind::FillTarget(toolkit, library, *result, target, conversion, reporter, err);
    if (!filled) {
      // FillTarget has written its own report. The target may be partly filled at this point; its
      // owner, for example Get, frees it.
      Kind::Free(&result);
      return nullptr;
    }
    return result;
  }
  static Record *Evaluate(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                          const Record *style, int32_t followExternal, Target *target,
                          Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                          const Rendering *rendering = nullptr) {
    // The entry for outside callers: clears the report once and starts with an empty chain. The
    // recursive form does not clear, since it shares err with the levels above it.
    lower::Clear(err);
    return Evaluate(reporter, toolkit, library, style, followExternal, target, conversion, nullptr, err, rendering);
  }

  // Evaluates a style given by reference. It is looked up and evaluated in the library the
  // reference resolves to, not in the one passed in, which serves just as the starting point for
  // the search.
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
    // The reported step carries the name of the evaluation function, and its own messages are kept
    // inside as the cause.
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
    // Codes 1 to 3 are used here, for the lookup, the evaluation and the target library.
    // Kind::Move goes on from 4, and the callers use 6 for the last step.
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 1, Names<Kind>::lookup.text);
      return nullptr;
    }
    // Evaluated without a toolkit and without a target: no renderer object is needed, just the
    // merged record. External bases are not followed, so the moved style goes on referring to the
    // other file instead of absorbing it.
    Record *evaluated =
        Evaluate(Names<Kind>::evaluate.text, nullptr, source, style, 0, nullptr, nullptr, &inner);
    if (!evaluated) {
      lower::ReportCallee(err, inner, reporter, 2, Names<Kind>::evaluate.text);
      return nullptr;
    }
    if (!target) {
      Kind::Free(&evaluated);
      lower::Report(err, reporter, 3, "Invalid input style library");
      return nullptr;
    }
    // Rewrites the numbers in our own copy. Colours or styles that were copied into the target
    // library before a later one failed stay there.
    if (!Kind::Move(*evaluated, source, target, unique, replace, reporter, err)) {
      Kind::Free(&evaluated);
      return nullptr;
    }
    return evaluated;
  }

  // Copies a style with everything it names into another library and returns its number there. It
  // returns -1 when the style could not be prepared and 0 when it could not be added, so callers
  // look at the report and not at the number.
  static int32_t CopyBetween(const char *reporter, int32_t number, Eant_StyleLibrary *source,
                             Eant_StyleLibrary *target, int32_t unique, Eerr_ErrorReport **err) {
    lower::Clear(err);
    Record *evaluated = EvaluatedForMove(reporter, number, source, target, unique, false, err);
    if (!evaluated) return -1;
    lower::CalleeReport inner;
    const int32_t added = AddToLibrary(Names<Kind>::addToLibrary.text, evaluated, target, unique, &inner);
    // AddToLibrary leaves the style with us when it reports, so it is freed here. Without a report
    // it belongs to the target library or has been dropped in favour of an equal one.
    if (inner) {
      Kind::Free(&evaluated);
      lower::ReportCallee(err, inner, reporter, 6, Names<Kind>::addToLibrary.text);
      return 0;
    }
    return added;
  }

  // Overwrites the style at targetNumber with a copy of the source's, with the names it needs
  // moved first. The number in the target library does not change, so styles and elements that use
  // it show the new look.
  static void ReplaceBetween(const char *reporter, int32_t sourceNumber, Eant_StyleLibrary *source,
                             int32_t targetNumber, Eant_StyleLibrary *target, Eerr_ErrorReport **err) {
    lower::Clear(err);
    Record *evaluated = EvaluatedForMove(reporter, sourceNumber, source, target, 1, true, err);
    if (!evaluated) return;
    lower::CalleeReport inner;
    ReplaceInLibrary(Names<Kind>::replaceInLibrary.text, evaluated, targetNumber, target, &inner);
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
    // The old base may be reused for the new values, so the result replaces it only when the call
    // has worked.
    Eant_Style *base = eant_StyleSetValues(style.baseStyle, fileNodeName, name, number, &inner);
    if (!base) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_StyleSetValues");
      return false;
    }
    style.baseStyle = base;
    // The use is counted in the library where the base lives, so that deleting the base there does
    // not free it while this style depends on it. A base that cannot be found is reported here,
    // and setting the style fails.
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
    Record *made = nullptr;
    // made remembers that the record was created here. After a failure a created record is freed,
    // but one that the caller passed in must be left to the caller.
    if (!style && !(style = made = Kind::Create(&inner))) {
      lower::ReportCallee(err, inner, reporter, 1, Kind::kCreate);
      return nullptr;
    }
    // Reads keywords until the end mark and calls the function for each. Returning false stops the
    // reading at once; the values after the failed keyword are not read.
    const bool ended = lower::ReadKeywords(
        Kind::kKeywordList, ap, reporter, 4, err, [&](int32_t code, const lower::KeywordValues &v) {
          switch (code) {
            case EANT_KEY_STYLENAME:
            case EANT_KEY_DESCRIPTION:
              // Both strings are set by the same call and differ in the member that receives them.
              // They have no mask bit, because a name or description is not inherited from a base.
              if (!eant_CharStrCreate(v.Pointer<const char>(0),
                                      code == EANT_KEY_STYLENAME ? &style->styleName : &style->description,
                                      &inner)) {
                lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCreate");
                return false;
              }
              return true;
            case EANT_KEY_BASESTYLE:
              return SetBase(reporter, toolkit, library, *style, v.Pointer<const char>(0),
                             v.Pointer<const char>(1), v.Int(2), err);
            default:
              return Kind::Apply(*style, code, v, reporter, err);
          }
        });
    if (!ended) {
      if (!made) return style; // a given record keeps the keywords applied before the failure
      Kind::Free(&made);
      return nullptr;
    }
    // The cached renderer object shows the old values, so it is dropped. The next call of Ptr
    // builds it from the changed style.
    Kind::DropCache(*style);
    return style;
  }

  // Gives a style of another file a number in the local library. The local style consists of
  // nothing but a base reference, so its look comes from the other file whenever it is evaluated.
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
    // A reference without a file name is local already, so its number is returned unchanged and
    // nothing is added.
    if (reference->fileNodeName.count < 0 || !reference->fileNodeName.data) return reference->number;
    lower::CalleeReport inner;
    Record *style = Kind::Create(&inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 3, Kind::kCreate);
      return 0;
    }
    if (!SetBase(reporter, info->initToolkitData, info->styleLib, *style, Text(reference->fileNodeName),
                 Text(reference->name), reference->number, err)) {
      Kind::Free(&style);
      return 0;
    }
    // Added with unique 1: a second request for the same external style finds the equal local one,
    // and the same number comes back.
    const int32_t number = AddToLibrary(Names<Kind>::addToLibrary.text, style, info->styleLib, 1, &inner);
    if (inner) {
      Kind::Free(&style);
      lower::ReportCallee(err, inner, reporter, 4, Names<Kind>::addToLibrary.text);
      return 0;
    }
    return number;
  }

  // Builds a renderer object that the caller owns and must free. A null result has two meanings:
  // for number -1 it stands for no style and nothing is reported; otherwise it is a failure with a
  // report. Callers that pass on -1 must look at the report.
  static Renderer *Get(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                       int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                       const Rendering *rendering = nullptr) {
    lower::Clear(err);
    if (number == -1) return nullptr;
    if (!toolkit) {
      lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
      return nullptr;
    }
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
    // The renderer object has to exist before the evaluation, because the evaluation writes into
    // it, or into a part of it, level by level.
    Renderer *renderer = Kind::NewRenderer(&inner);
    if (!renderer) {
      lower::ReportChained(err, inner, reporter, 4, "Error allocating the renderer's %s", Kind::kWords);
      return nullptr;
    }
    // External bases are followed here, since a drawing needs the complete style. The evaluated
    // record that comes back serves Complete and is freed below.
    Record *evaluated = Evaluate(Names<Kind>::evaluate.text, toolkit, library, style, 1,
                                 Kind::TargetOf(renderer), conversion, &inner, rendering);
    if (!evaluated) {
      Kind::FreeRenderer(&renderer);
      lower::ReportCallee(err, inner, reporter, 5, Names<Kind>::evaluate.text);
      return nullptr;
    }
    // On failure the renderer is freed through its pointer and the function then returns that
    // pointer, so this depends on the free function leaving it null. The evaluated style is freed
    // on both ways out.
    if (!Kind::Complete(toolkit, library, *evaluated, renderer, conversion, reporter, err))
      Kind::FreeRenderer(&renderer);
    Kind::Free(&evaluated);
    return renderer;
  }

  // Like Get, but the object is kept in the style and handed out again at the next call. It
  // belongs to the style: the caller must not free it, and it becomes invalid when the style is
  // changed through keywords, replaced, freed or has its cache cleared.
  static Renderer *Ptr(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                       int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                       const Rendering *rendering = nullptr) {
    lower::Clear(err);
    if (number == -1) return nullptr;
    if (!toolkit) {
      lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
      return nullptr;
    }
    lower::CalleeReport inner;
    Record *style = Lookup(Names<Kind>::lookup.text, library, number, &inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 2, Names<Kind>::lookup.text);
      return nullptr;
    }
    // The cached object is returned whatever conversion is passed in. Its lengths are those of the
    // first call, so a change of conversion takes effect only after the cache has been cleared.
    if (Renderer *cached = Kind::Cache(*style)) return cached;
    Renderer *renderer = Get(reporter, toolkit, library, number, conversion, err, rendering);
    if (!renderer) return nullptr;
    Kind::Cache(*style) = renderer;
    // Marks the library as holding cached renderer objects. It is set after the object has been
    // stored, so a failed build does not mark it.
    library->evaluated = 1;
    return renderer;
  }

  static void Print(const Record *style) {
    efio_Printf("%s:\n", Kind::kName);
    // A null style prints the heading alone and is not an error.
    if (!style) return;
    efio_Printf("   useCount - %ld\n", static_cast<long>(style->useCount));
    const char *name = Text(style->styleName), *description = Text(style->description);
    if (name)
      efio_Printf("   styleName - %s\n", name);
    else
      efio_Printf("   styleName - NULL\n");
    if (description)
      efio_Printf("   description - %s\n", description);
    else
      efio_Printf("   description - NULL\n");
    eant_StylePrint(style->baseStyle, nullptr);
    efio_Printf("   mask - %ld\n", static_cast<long>(style->mask));
    Kind::PrintParts(*style);
  }

  // Builds a style from a keyword list and adds it with unique 1.
  template <class... Keywords>
  static int32_t AddDefault(const char *reporter, Eant_StyleLibrary *library, const char *what,
                            Eerr_ErrorReport **err, Keywords... keywords) {
    // The arguments go on into a C variable argument list without conversion to the expected type.
    // A keyword that expects a double must get 1.0 and not 1, and one that expects an integer must
    // get a 32-bit integer; otherwise the values behind it are read wrongly.
    lower::Clear(err);
    lower::CalleeReport inner;
    // Toolkit and library are null because they serve just to resolve a base style, and the
    // defaults name none. The style belongs to no library until it is added below.
    Record *style = Kind::kSetValues(nullptr, nullptr, nullptr, &inner, keywords...);
    if (!style) {
      lower::ReportChained(err, inner, reporter, 1, "Error returned from %sSetValues for %s", Kind::kPrefix,
                           what);
      return -1;
    }
    const int32_t number = AddToLibrary(Names<Kind>::addToLibrary.text, style, library, 1, &inner);
    // The style was not taken over, so it is freed here. Failures return -1, which cannot be
    // confused with a number.
    if (inner) {
      Kind::Free(&style);
      lower::ReportChained(err, inner, reporter, 2, "Error returned from %sAddToLibrary for %s",
                           Kind::kPrefix, what);
      return -1;
    }
    return number;
  }
};

} // namespace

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

namespace {

// Evaluates a numbered line style (following external bases) and measures it with measure
// (evaluated style, report) -> map units; 0 whenever something reports.
template <class Measure>
double MeasureLineStyle(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                        int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                        Measure measure) {
  // Shared frame of the four measuring functions below: look up the style, merge it with its
  // bases, let measure read the result and free it. Since 0 is also a valid measurement, a caller
  // that needs to know about a failure must check the report.
  lower::Clear(err);
  if (!toolkit) {
    lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
    return 0;
  }
  lower::CalleeReport inner;
  const Eant_LineStyle *style = Family<LineFamily>::Lookup("eant_LineStyleLookup", library, number, &inner);
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_LineStyleLookup");
    return 0;
  }
  // No target is given, so no renderer objects are built; the lengths of the merged style are
  // enough to measure.
  Eant_LineStyle *evaluated = Family<LineFamily>::Evaluate("eant_LineStyleEvaluate", toolkit, library, style, 1,
                                                           nullptr, conversion, &inner);
  if (!evaluated) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_LineStyleEvaluate");
    return 0;
  }
  const double value = measure(*evaluated, &inner);
  // The evaluated style is freed before the report is looked at, so both ways out are covered.
  eant_LineStyleFree(&evaluated);
  if (!inner) return value;
  // The measuring function has reported under the right name and with its own code, so its report
  // is passed on unwrapped.
  lower::PassOn(err, inner);
  return 0;
}

// The first overlaid line's width in map units, reported (code 4) when the style has none.
double FirstWidth(const Eant_LineStyle &style, Eant_CoordSysConversion *conversion, const char *reporter,
                  Eerr_ErrorReport **err) {
  if (style.overLines.count < 1 || !style.overLines.data) {
    lower::Report(err, reporter, 4, "Line style has no widths");
    return 0;
  }
  lower::CalleeReport inner;
  const double width = MapLength(conversion, style.styleUnits, style.overLines.data[0].width, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionScaleX");
  return width;
}

} // namespace

namespace {

// ---- Text styles -----------------------------------------------------------------------------

// A length in a text style's units as map units of the layer, carried through the map transform
// (unchanged without a conversion or units).
double TextLength(double (*scale)(Eant_CoordSysConversion *, const Eant_CoordDefinition *, double,
                                  Eerr_ErrorReport **),
                  Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *units, double value,
                  Eerr_ErrorReport **err) {
  // The scaling function is a parameter because horizontal and vertical lengths can be transformed
  // differently. Without a conversion or units the length stays in the style's own units.
  if (!conversion || !units) return value;
  return scale(conversion, units, value, err);
}

// The text style's family traits. The target is the whole renderer object: evaluation fills in the
// font, the spacings and the objects built from style numbers, and Complete adds the lengths that
// depend on the final units.
struct TextFamily : TextStyles {
  using Target = Eevg_TextStyle;
  using Renderer = Eevg_TextStyle;
  static constexpr const char *kPrefix = "eant_TextStyle", *kName = "TextStyle";
  static constexpr auto kSetValues = eant_TextStyleSetValues;
  // Bits 1 to 14, one for each part in SwapPart. The shadow takes four of them: its switch, its
  // style and its two offsets, so that a style can inherit some and set others.
  static constexpr uint32_t kBits = 0x7ffeu;
  static constexpr lower::Keyword kKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS,
                                                 {EANT_KEY_TEXTUNITS, {V::Int, V::Pointer}},
                                                 {EANT_KEY_FONTNAME, {V::Pointer}},
                                                 {EANT_KEY_TEXTSLANT, {V::Double}},
                                                 {EANT_KEY_TEXTCHSPACE, {V::Double}},
                                                 {EANT_KEY_TEXTLNSPACE, {V::Double}},
                                                 {EANT_KEY_TEXTCHEXT, {V::Double}},
                                                 {EANT_KEY_TEXTFILL, {V::Int}},
                                                 {EANT_KEY_UNDERLINE, {V::Int, V::Double}},
                                                 {EANT_KEY_UNDERLINESTYLE, {V::Int}},
                                                 {EANT_KEY_SHADOW, {V::Int, V::Double, V::Double}},
                                                 {EANT_KEY_SHADOWSTYLE, {V::Int}}};
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for textStyle"};
  static void DropCache(Eant_TextStyle &style) { DropTextCache(style); }
  static Eevg_TextStyle *&Cache(Eant_TextStyle &style) { return style.renderStyle; }

  // Follows the pattern of the line styles: success returns from within its case, failure breaks
  // out to the shared report, and a part is marked only after it has been set.
  static bool Apply(Eant_TextStyle &style, int32_t code, const lower::KeywordValues &v, const char *reporter,
                    Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    switch (code) {
      case EANT_KEY_TEXTUNITS:
        if (!SetUnits(style.styleUnits, v.Int(0), v.Pointer<const char>(1), &inner)) break;
        style.mask |= EANT_TEXTSTYLE_STYLEUNITS;
        return true;
      case EANT_KEY_FONTNAME:
        if (!eant_CharStrCreate(v.Pointer<const char>(0), &style.fontName, &inner)) break;
        style.mask |= EANT_TEXTSTYLE_FONTNAME;
        return true;
      case EANT_KEY_TEXTSLANT:
        style.textSlant = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_SLANT;
        return true;
      case EANT_KEY_TEXTCHSPACE:
        style.textChSpace = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_CHSPACE;
        return true;
      case EANT_KEY_TEXTLNSPACE:
        style.textLnSpace = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_LNSPACE;
        return true;
      case EANT_KEY_TEXTCHEXT:
        style.textChExt = v.Double(0);
        style.mask |= EANT_TEXTSTYLE_CHEXT;
        return true;
      case EANT_KEY_TEXTFILL:
        style.fillStyle = v.Int(0);
        style.mask |= EANT_TEXTSTYLE_FILLSTYLE;
        return true;
      // One keyword sets the switch and the distance, so both are marked. The line style of the
      // underline has a keyword of its own and can be inherited separately.
      case EANT_KEY_UNDERLINE:
        style.underline = v.Int(0);
        style.underlineDist = v.Double(1);
        style.mask |= EANT_TEXTSTYLE_UNDERLINE | EANT_TEXTSTYLE_UNDERLINEDIST;
        return true;
      case EANT_KEY_UNDERLINESTYLE:
        style.underlineStyle = v.Int(0);
        style.mask |= EANT_TEXTSTYLE_UNDERLINESTYLE;
        return true;
      // The switch and the two offsets come together and mark three parts. The shadow's fill style
      // is not touched; it is set by its own keyword below.
      case EANT_KEY_SHADOW:
        style.shadow = v.Int(0);
        style.textShadow.dx = v.Double(1);
        style.textShadow.dy = v.Double(2);
        style.mask |= EANT_TEXTSTYLE_SHADOW | EANT_TEXTSTYLE_SHADOWDX | EANT_TEXTSTYLE_SHADOWDY;
        return true;
      case EANT_KEY_SHADOWSTYLE:
        style.textShadow.style = v.Int(0);
        style.mask |= EANT_TEXTSTYLE_SHADOWSTYLE;
        return true;
      default:
        break;
    }
    lower::ReportChained(err, inner, reporter, 3, "Error setting keyword %d of textStyle", code);
    return false;
  }
  // Exchanges one of the fourteen parts. The units and the font name are owned, and the displaced
  // ones are freed with the other record; the rest are plain values.
  static void SwapPart(Eant_TextStyle &a, Eant_TextStyle &b, uint32_t bit) {
    switch (bit) {
      case EANT_TEXTSTYLE_STYLEUNITS:
        std::swap(a.styleUnits, b.styleUnits);
        break;
      case EANT_TEXTSTYLE_FONTNAME:
        std::swap(a.fontName, b.fontName);
        break;
      case EANT_TEXTSTYLE_SLANT:
        std::swap(a.textSlant, b.textSlant);
        break;
      case EANT_TEXTSTYLE_CHSPACE:
        std::swap(a.textChSpace, b.textChSpace);
        break;
      case EANT_TEXTSTYLE_LNSPACE:
        std::swap(a.textLnSpace, b.textLnSpace);
        break;
      case EANT_TEXTSTYLE_CHEXT:
        std::swap(a.textChExt, b.textChExt);
        break;
      case EANT_TEXTSTYLE_FILLSTYLE:
        std::swap(a.fillStyle, b.fillStyle);
        break;
      case EANT_TEXTSTYLE_UNDERLINE:
        std::swap(a.underline, b.underline);
        break;
      case EANT_TEXTSTYLE_UNDERLINESTYLE:
        std::swap(a.underlineStyle, b.underlineStyle);
        break;
      case EANT_TEXTSTYLE_UNDERLINEDIST:
        std::swap(a.underlineDist, b.underlineDist);
        break;
      case EANT_TEXTSTYLE_SHADOW:
        std::swap(a.shadow, b.shadow);
        break;
      // The shadow is exchanged member by member, not as a whole structure. A style that changes
      // just the shadow's fill keeps the offsets of its base.
      case EANT_TEXTSTYLE_SHADOWSTYLE:
        std::swap(a.textShadow.style, b.textShadow.style);
        break;
      case EANT_TEXTSTYLE_SHADOWDX:
        std::swap(a.textShadow.dx, b.textShadow.dx);
        break;
      case EANT_TEXTSTYLE_SHADOWDY:
        std::swap(a.textShadow.dy, b.textShadow.dy);
        break;
      default:
        break;
    }
  }
  // Compared on shallow copies with the use count and flags cleared, so that two styles that look
  // the same count as equal however often they are used.
  static bool Equal(const Eant_TextStyle &a, const Eant_TextStyle &b) {
    Eant_TextStyle x = a, y = b;
    x.useCount = y.useCount = 0;
    x.flags = y.flags = 0;
    return record::Equal(kTextStyle2Memory, &x, &y);
  }
  // At the root of a chain: output units without a unit name, the default font, plain spacing,
  // no underline and no shadow. The numbers of other styles and the lengths keep what is stored.
  static bool Defaults(Eant_TextStyle &style, Eerr_ErrorReport **err) {
    // The two parts that need memory are set first and can fail. The evaluated record is then
    // freed by Evaluate, so what has been set up to that point needs no clean-up here.
    if (!(style.mask & EANT_TEXTSTYLE_STYLEUNITS) && !SetUnits(style.styleUnits, EEVG_OUTPUT, nullptr, err))
      return false;
    if (!(style.mask & EANT_TEXTSTYLE_FONTNAME) && !eant_CharStrCreate(kDefaultFont, &style.fontName, err))
      return false;
    if (!(style.mask & EANT_TEXTSTYLE_SLANT)) style.textSlant = 0.0;
    if (!(style.mask & EANT_TEXTSTYLE_CHSPACE)) style.textChSpace = 1.0;
    if (!(style.mask & EANT_TEXTSTYLE_LNSPACE)) style.textLnSpace = 0.0;
    if (!(style.mask & EANT_TEXTSTYLE_CHEXT)) style.textChExt = 1.0;
    if (!(style.mask & EANT_TEXTSTYLE_UNDERLINE)) style.underline = EMSC_FALSE;
    if (!(style.mask & EANT_TEXTSTYLE_SHADOW)) style.shadow = EMSC_FALSE;
    // Marks what has been filled in. The bits for the fill style, the underline's style and
    // distance, and the shadow's style and offsets are left as they were: a number that nobody has
    // set is not turned into a renderer object by FillTarget.
    style.mask |= EANT_TEXTSTYLE_STYLEUNITS | EANT_TEXTSTYLE_FONTNAME | EANT_TEXTSTYLE_SLANT |
                  EANT_TEXTSTYLE_CHSPACE | EANT_TEXTSTYLE_LNSPACE | EANT_TEXTSTYLE_CHEXT | EANT_TEXTSTYLE_UNDERLINE |
                  EANT_TEXTSTYLE_SHADOW;
    return true;
  }
  // Each level copies the font and spacings, and turns the style numbers it sets itself into
  // renderer objects of its own library (the bits are cleared once built, so that an outer level
  // builds only what it overrides).
  // The drawing forms (rendering given) build the character fill for the drawing.
  static bool FillTarget(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Eant_TextStyle &style,
                         Eevg_TextStyle *target, Eant_CoordSysConversion *conversion, const Rendering *rendering,
                         const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // A text cannot be drawn without a font, so a missing name is treated like a failed copy. The
    // name is duplicated before the old one is freed, and the target thus keeps a valid font if
    // this fails.
    char *font = Text(style.fontName) ? estr_Duplicate(Text(style.fontName)) : nullptr;
    if (!font) {
      lower::Report(err, reporter, 7, "Error duplicating fontName");
      return false;
    }
    emsc_HeapFree(target->fontName);
    target->fontName = font;
    target->textSlant = style.textSlant;
    target->textChSpace = style.textChSpace;
    target->textChExt = style.textChExt;
    target->textLnSpace = style.textLnSpace;
    // The object made by the base is released before this level's own is built. A number of -1
    // means no character fill and leaves the pointer empty.
    if (style.mask & EANT_TEXTSTYLE_FILLSTYLE) {
      eevg_FillStyleFree(&target->charFillStyle);
      if (style.fillStyle != -1 &&
          !(target->charFillStyle =
                rendering ? eant_GetFillStyleForRendering(toolkit, rendering->drawing, conversion, library,
                                                          rendering->symbols, style.fillStyle, &inner)
                          : eant_GetFillStyle(toolkit, library, style.fillStyle, conversion, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7,
                            rendering ? "eant_GetFillStyleForRendering" : "eant_GetFillStyle");
        return false;
      }
      // Cleared so that the next level up does not build the fill again: the number belongs to
      // this level's library and could name something else in another.
      style.mask &= ~EANT_TEXTSTYLE_FILLSTYLE;
    }
    target->underline = style.underline;
    // Resolved only when the text is underlined. A number of -1 leaves the underline without a
    // style.
    if (style.underline == EMSC_TRUE && (style.mask & EANT_TEXTSTYLE_UNDERLINESTYLE)) {
      eevg_LineStyleFree(&target->underlineStyle);
      if (style.underlineStyle != -1 &&
          !(target->underlineStyle =
                eant_GetLineStyle(toolkit, library, style.underlineStyle, conversion, &inner))) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetLineStyle");
        return false;
      }
      style.mask &= ~EANT_TEXTSTYLE_UNDERLINESTYLE;
    }
    target->shadow = style.shadow;
    if (style.shadow == EMSC_TRUE && (style.mask & EANT_TEXTSTYLE_SHADOWSTYLE)) {
      // A fill number of -1 gives null without a report, so the report is tested first and the
      // missing pattern separately below. A shadow needs a pattern to be drawn with, and lacking
      // one is an error.
      Eevg_FillStyle *fill = eant_GetFillStyle(toolkit, library, style.textShadow.style, conversion, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 7, "eant_GetFillStyle");
        return false;
      }
      if (!fill || !fill->pattern) {
        eevg_FillStyleFree(&fill);
        lower::Report(err, reporter, 7, "Text shadow style has no fill pattern");
        return false;
      }
      eevg_FillPatternFree(&target->shadowPattern);
      // The renderer wants the pattern alone. It is taken out of the temporary fill style, leaving
      // null there, so that freeing the fill style on the next line does not free the pattern too.
      target->shadowPattern = std::exchange(fill->pattern, nullptr);
      eevg_FillStyleFree(&fill);
      style.mask &= ~EANT_TEXTSTYLE_SHADOWSTYLE;
    }
    return true;
  }
  static Eevg_TextStyle *NewRenderer(Eerr_ErrorReport **err) { return eevg_TextStyleCreate(err); }
  static void FreeRenderer(Eevg_TextStyle **renderer) { eevg_TextStyleFree(renderer); }
  static Eevg_TextStyle *TargetOf(Eevg_TextStyle *renderer) { return renderer; }
  // The lengths in map units of the layer: the underline's distance and the shadow's offset.
  static bool Complete(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_TextStyle &style, Eevg_TextStyle *renderer,
                       Eant_CoordSysConversion *conversion, const char *reporter, Eerr_ErrorReport **err) {
    // The three lengths are converted here and not level by level, because the units are known
    // only when the whole chain is merged. After the first failure the others are skipped, so the
    // report tells of the first.
    lower::CalleeReport inner;
    renderer->underlineDist =
        TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, style.styleUnits, style.underlineDist, &inner);
    if (!inner)
      renderer->dropShadowX =
          TextLength(eant_CoordSysConversionScaleAndTransformX, conversion, style.styleUnits, style.textShadow.dx, &inner);
    if (!inner)
      renderer->dropShadowY =
          TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, style.styleUnits, style.textShadow.dy, &inner);
    if (!inner) return true;
    lower::ReportCallee(err, inner, reporter, 6, "eant_CoordSysConversionScaleAndTransform");
    return false;
  }
  // The character fill, the underline and the shadow's fill move with the text style: a copy
  // moves those in use with the caller's flag, a replacement every one that is set with 0.
  static bool Move(Eant_TextStyle &style, Eant_StyleLibrary *source, Eant_StyleLibrary *target, int32_t unique,
                   bool replace, const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // A replacement moves the styles it names with unique 0, which adds them as separate styles; a
    // copy uses what the caller asked for.
    const int32_t flag = replace ? 0 : unique;
    // The character fill is moved in both modes whenever it is set. The underline and shadow
    // styles below are moved by a plain copy only if they are switched on; otherwise their numbers
    // stay as they are.
    if (style.fillStyle != -1) {
      style.fillStyle = eant_FillStyleCopyBetweenLibraries(style.fillStyle, source, target, flag, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleCopyBetweenLibraries for fillStyle");
        return false;
      }
    }
    if (style.underlineStyle != -1 && (replace || style.underline == EMSC_TRUE)) {
      style.underlineStyle =
          eant_LineStyleCopyBetweenLibraries(style.underlineStyle, source, target, flag, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleCopyBetweenLibraries for underlineStyle");
        return false;
      }
    }
    if (style.textShadow.style != -1 && (replace || style.shadow == EMSC_TRUE)) {
      style.textShadow.style =
          eant_FillStyleCopyBetweenLibraries(style.textShadow.style, source, target, flag, &inner);
      // As with the other numbers, the report is checked, because a failed copy can return 0.
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleCopyBetweenLibraries for shadow style");
        return false;
      }
    }
    return true;
  }
  static void PrintParts(const Eant_TextStyle &style) {
    eant_CoordDefinitionPrint(style.styleUnits, nullptr);
    if (Text(style.fontName))
      efio_Printf("   fontName - %s\n", Text(style.fontName));
    else
      efio_Printf("   fontName - NULL\n");
    efio_Printf("   textSlant - %lg\n   textChSpace - %lg\n   textLnSpace - %lg\n   textChExt - %lg\n",
                style.textSlant, style.textChSpace, style.textLnSpace, style.textChExt);
    efio_Printf("   fillStyle - %ld\n", static_cast<long>(style.fillStyle));
    efio_Printf(style.underline == EMSC_TRUE ? "   underline - true\n" : "   underline - false\n");
    efio_Printf("   underlineStyle - %ld\n   underlineDist - %lg\n", static_cast<long>(style.underlineStyle),
                style.underlineDist);
    efio_Printf(style.shadow == EMSC_TRUE ? "   shadow - true\n" : "   shadow - false\n");
    efio_Printf("      dx - %lg\n      dy - %lg\n   textShadow style - %ld\n", style.textShadow.dx,
                style.textShadow.dy, static_cast<long>(style.textShadow.style));
  }
  static constexpr const char *kDefaultFont = "galaxy.otl";
};

} // namespace

#define TAVIRON_EANT_NO_CONVERSION
// The comma is part of the text, so that the parameter can be put into a function's parameter list
// or left out as a whole. Colours use the empty variant above and pass a null conversion on to the
// template.
#define TAVIRON_EANT_CONVERSION , Eant_CoordSysConversion *conversion

extern "C" {

// Each use defines one kind's exported functions. The template takes the name to report from
// __func__, so messages carry the exported name without it being spelled out again.
TAVIRON_EANT_FAMILY_FACES(Color, ColorFamily, Eant_Color, Eevg_Color, TAVIRON_EANT_NO_CONVERSION, nullptr)
TAVIRON_EANT_FAMILY_FACES(FillStyle, FillFamily, Eant_FillStyle, Eevg_FillStyle, TAVIRON_EANT_CONVERSION,
                          conversion)
TAVIRON_EANT_FAMILY_FACES(LineStyle, LineFamily, Eant_LineStyle, Eevg_LineComposition,
                          TAVIRON_EANT_CONVERSION, conversion)
TAVIRON_EANT_FAMILY_FACES(TextStyle, TextFamily, Eant_TextStyle, Eevg_TextStyle, TAVIRON_EANT_CONVERSION,
                          conversion)

Eevg_Color *eant_GetColor(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                          Eerr_ErrorReport **err) try {
  // Colours have no lengths, so no conversion is passed. The caller owns the object that is
  // returned.
  return Family<ColorFamily>::Get(__func__, toolkit, library, number, nullptr, err);
}
TAVIRON_GUARD(err, nullptr)

Eevg_Color *eant_GetColorPtr(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                             Eerr_ErrorReport **err) try {
  // The object is the style's cached one and must not be freed by the caller, unlike the result of
  // eant_GetColor.
  return Family<ColorFamily>::Ptr(__func__, toolkit, library, number, nullptr, err);
}
TAVIRON_GUARD(err, nullptr)

Eevg_FillStyle *eant_GetFillStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  return Family<FillFamily>::Get(__func__, toolkit, library, number, conversion, err);
}
TAVIRON_GUARD(err, nullptr)

Eevg_FillPattern *eant_GetFillPattern(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                      const Eant_FillPattern *pattern, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetFillPattern";
  lower::Clear(err);
  // No pattern is a valid input and gives null without a report; callers test the style's pattern
  // first if they need to tell this from a failure.
  if (!pattern) return nullptr;
  lower::CalleeReport inner;
  Eevg_FillPattern *made = eevg_FillPatternCreate(&inner);
  if (!made) {
    lower::ReportCallee(err, inner, reporter, 1, "eevg_FillPatternCreate");
    return nullptr;
  }
  made->usePattern = pattern->patternFill == 1 ? 1 : 0;
  // A pattern without a colour gets no colour object. On failure the half-built pattern is freed
  // through its pointer, and the shared return below then gives back null.
  if (pattern->color != -1 && !(made->color = eant_GetColor(toolkit, library, pattern->color, &inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_GetColor");
    eevg_FillPatternFree(&made);
  }
  return made;
}
TAVIRON_GUARD(err, nullptr)

Eevg_LineStyle *eant_GetLineStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  return Family<LineFamily>::Get(__func__, toolkit, library, number, conversion, err);
}
TAVIRON_GUARD(err, nullptr)

Eevg_LineStyle *eant_GetLineStylePtr(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                     int32_t number, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err) try {
  return Family<LineFamily>::Ptr(__func__, toolkit, library, number, conversion, err);
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_ColorSetIgnoreOpacityForEevg(int32_t flag) try {
  // Takes effect for colours built from now on. Renderer colours that are already cached in a
  // library keep their opacity until their cache is cleared.
  ignoreOpacity.store(flag, std::memory_order_relaxed);
  return flag;
}
TAVIRON_GUARD_QUIET(flag)

void eant_ColorCreateDefault(Eant_StyleLibrary *library, const Eevg_Color *color,
                             Eerr_ErrorReport **err) try {
  // A null colour makes the default black. The colour's own opacity is not used here; 1.0 is
  // stored whatever it is. Since AddDefault adds with unique 1, a library that already has an
  // equal colour does not get a second one, provided no empty slot comes first.
  Family<ColorFamily>::AddDefault(__func__, library, "black", err, EANT_KEY_STYLENAME, "default color",
                                  EANT_KEY_RGB, color ? color->red : 0, color ? color->green : 0,
                                  color ? color->blue : 0, EANT_KEY_OPACITY, 1.0, EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

void eant_ColorCreateDefaultWithOpacity(Eant_StyleLibrary *library, const Eevg_Color *color,
                                        Eerr_ErrorReport **err) try {
  // The renderer's opacity runs from 0 to 255 and the style's from 0.0 to 1.0, hence the division:
  // 255 becomes 1.0 and 51 becomes 0.2. Dividing by 255.0 keeps the fraction, and both branches
  // give the double that the keyword needs.
  Family<ColorFamily>::AddDefault(__func__, library, "black", err, EANT_KEY_STYLENAME, "default color",
                                  EANT_KEY_RGB, color ? color->red : 0, color ? color->green : 0,
                                  color ? color->blue : 0, EANT_KEY_OPACITY,
                                  color ? color->opacity / 255.0 : 1.0, EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

void eant_FillStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  // Fills with colour number 0 and draws no outline. The number is not checked here, so the
  // library should have its default colour in slot 0 first.
  Family<FillFamily>::AddDefault(__func__, library, "default", err, EANT_KEY_STYLENAME,
                                 "Filled default color", EANT_KEY_FILL, 1, 0, EANT_KEY_TRACE, 0, -1,
                                 EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

int32_t eant_FillStyleCreateOutlineDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  // The fill is switched off, so no pattern is made and the colour value is ignored. The outline
  // is on and uses line style number 0, which is not checked here either. The new style's number
  // is returned, or -1.
  return Family<FillFamily>::AddDefault(__func__, library, "outline", err, EANT_KEY_STYLENAME,
                                        "Filled default color", EANT_KEY_FILL, 0, -1, EANT_KEY_TRACE, 1, 0,
                                        EANT_KEY_END);
}
TAVIRON_GUARD(err, -1)

void eant_LineStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  // A line of width 2.0 in points with colour number 0, so the default colour has to be in slot 0
  // when the line is drawn. The widths are written as doubles because the keywords read them as
  // such.
  Family<LineFamily>::AddDefault(__func__, library, "default", err, EANT_KEY_STYLENAME,
                                 "Medium solid default color line", EANT_KEY_STYLEUNITS, EEVG_OUTPUT,
                                 "points", EANT_KEY_OVERLINE, 0, 2.0, 0, EANT_KEY_LINEPATTERN, 0, 1.0, 0.0,
                                 EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

Eant_LineComposition *eant_LineCompositionCreate(int32_t count, Eant_LineComposition *composition,
                                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionCreate";
  lower::Clear(err);
  if (!composition) {
    lower::Report(err, reporter, 1, "Invalid output Eant_LineComposition");
    return nullptr;
  }
  if (count < 0) {
    lower::Report(err, reporter, 2, "Count is less than 0");
    return nullptr;
  }
  // Existing storage is reused if it already has the right size; otherwise it is freed and
  // allocated again. A count of 0 leaves an empty composition after the free.
  if (count == 0 || composition->count != count || !composition->data) {
    eant_LineCompositionFree(composition);
    if (count == 0) return composition;
    // The highest allowed position is 65535, so the highest count is 65536. When this fails the
    // old lines are already gone, and the composition is left empty.
    if (count > kMaxLinePosition + 1 || !(composition->data = lower::HeapNewArray<Eant_LineDescription>(count))) {
      lower::Report(err, reporter, 3, "Error allocating lineComp->data");
      return nullptr;
    }
    composition->count = count;
  }
  // Reused storage is reset as well, so the caller gets lines without colour or width in either
  // case.
  for (int32_t i = 0; i < count; ++i) composition->data[i] = {-1, 0.0};
  return composition;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineComposition *eant_LineCompositionSetValues(Eant_LineComposition *composition, int32_t position,
                                                    double width, int32_t color, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionSetValues";
  lower::Clear(err);
  if (!composition) {
    lower::Report(err, reporter, 1, "Invalid input Eant_LineComposition");
    return nullptr;
  }
  // The same limits as for the overlaid-line keyword, but with this function's own code. PutLine
  // itself does not check the position.
  if (position < 0 || position > kMaxLinePosition) {
    lower::Report(err, reporter, 2, "Invalid input position");
    return nullptr;
  }
  return PutLine(*composition, position, width, color, reporter, err) ? composition : nullptr;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineComposition *eant_LineCompositionCopy(const Eant_LineComposition *source,
                                               Eant_LineComposition *target, int32_t shrink,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionCopy";
  lower::Clear(err);
  if (!source || !ValidComposition(*source)) {
    lower::Report(err, reporter, 1, "Invalid input Eant_LineComposition");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid output Eant_LineComposition");
    return nullptr;
  }
  if (source == target) return target;
  // The target is made anew when it is too small, when its data is missing, or when it is larger
  // and shrink is set. Copying two lines onto four gives two with shrink; without it the first two
  // are overwritten, the last two stay and the count remains 4. eant_LineStyleCopy builds on the
  // second behaviour.
  if (target->count < source->count || (shrink && target->count > source->count) || !ValidComposition(*target)) {
    lower::CalleeReport inner;
    if (!eant_LineCompositionCreate(source->count, target, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_LineCompositionCreate");
      return nullptr;
    }
  }
  for (int32_t i = 0; i < source->count; ++i) target->data[i] = source->data[i];
  return target;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_LineCompositionCompare(const Eant_LineComposition *a, const Eant_LineComposition *b,
                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineCompositionCompare";
  lower::Clear(err);
  // Null pointers compare by identity and without a report, while a composition that has a count
  // but no data is reported and counts as different.
  if (!a || !b) return a == b ? 1 : 0;
  if (!ValidComposition(*a)) {
    lower::Report(err, reporter, 1, "First input lineComposition is not valid");
    return 0;
  }
  if (!ValidComposition(*b)) {
    lower::Report(err, reporter, 2, "Second input lineComposition is not valid");
    return 0;
  }
  if (a->count != b->count) return 0;
  // Widths are compared exactly, without a tolerance, so two lines match only if their numbers are
  // the same.
  for (int32_t i = 0; i < a->count; ++i)
    if (a->data[i].color != b->data[i].color || a->data[i].width != b->data[i].width) return 0;
  return 1;
}
TAVIRON_GUARD(err, 0)

void eant_LineCompositionPrint(const Eant_LineComposition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!composition || !ValidComposition(*composition)) {
    lower::Report(err, "eant_LineCompositionPrint", 1, "Invalid input Eant_LineComposition");
    return;
  }
  PrintComposition(*composition);
}
TAVIRON_GUARD_VOID(err)

Eevg_LineComposition *eant_GetLineComposition(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                              const Eant_LineComposition *composition, Eevg_LineComposition *target,
                                              const Eant_CoordDefinition *units, Eant_CoordSysConversion *conversion,
                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetLineComposition";
  lower::Clear(err);
  if (!composition || !ValidComposition(*composition)) {
    lower::Report(err, reporter, 1, "Invalid input antLineComp");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid input eevgLineComp");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The renderer's lines are made anew only when their number differs; otherwise the existing ones
  // are overwritten in place. A base's lines can be replaced by an outer level's in this way.
  if (target->count != composition->count && !eevg_LineCompositionCreate(composition->count, target, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eevg_LineCompositionCreate");
    return nullptr;
  }
  if (target->count > 0 && !target->data) {
    lower::Report(err, reporter, 4, "No data allocated for eevgLineComp");
    return nullptr;
  }
  for (int32_t i = 0; i < composition->count; ++i) {
    const Eant_LineDescription &line = composition->data[i];
    Eevg_LineDescription &out = target->data[i];
    // The report shows whether the width could be converted. After a failure the lines before this
    // one are already filled in, and the target is left for its owner to free.
    out.width = MapLength(conversion, units, line.width, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionScaleX");
      return nullptr;
    }
    // The line may still hold the colour of a base level, so that is freed before the pointer is
    // replaced. A colour number of -1 leaves the line without a colour object.
    eevg_ColorFree(&out.color);
    if (line.color != -1 && !(out.color = eant_GetColor(toolkit, library, line.color, &inner))) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_GetColor");
      return nullptr;
    }
  }
  return target;
}
TAVIRON_GUARD(err, nullptr)

Eevg_LinePattern *eant_GetLinePattern(const Eevg_LinePattern *pattern, Eevg_LinePattern *target,
                                      const Eant_CoordDefinition *units, Eant_CoordSysConversion *conversion,
                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetLinePattern";
  lower::Clear(err);
  if (!pattern || pattern->count < 0 || (pattern->count > 0 && !pattern->data)) {
    lower::Report(err, reporter, 1, "Invalid input inLinePattern");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid input outLinePattern");
    return nullptr;
  }
  lower::CalleeReport inner;
  // As for the line composition: allocate when the number of dashes differs, else write over what
  // is there.
  if (target->count != pattern->count && !eevg_LinePatternCreate(pattern->count, target, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eevg_LinePatternCreate");
    return nullptr;
  }
  if (target->count > 0 && !target->data) {
    lower::Report(err, reporter, 4, "No data allocated for outLinePattern");
    return nullptr;
  }
  for (int32_t i = 0; i < pattern->count; ++i) {
    // Marks and gaps are lengths along the line and are scaled alike. The gap is skipped when the
    // mark has failed, so the first failure is the one reported.
    target->data[i].lineMark = MapLength(conversion, units, pattern->data[i].lineMark, &inner);
    if (!inner) target->data[i].lineSpace = MapLength(conversion, units, pattern->data[i].lineSpace, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionScaleX");
      return nullptr;
    }
  }
  return target;
}
TAVIRON_GUARD(err, nullptr)

Eevg_ArrowEnd *eant_GetArrowEnd(const Eevg_ArrowEnd *arrowEnd, const Eant_CoordDefinition *units,
                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetArrowEnd";
  lower::Clear(err);
  if (!arrowEnd) return nullptr;
  lower::CalleeReport inner;
  // The arrow end is copied whole and then its length alone is replaced by the converted one. The
  // tip angle is not a length and does not change with the scale. A null arrow end gives null
  // without a report.
  Eevg_ArrowEnd *copy = eevg_ArrowEndCopy(arrowEnd, nullptr, &inner);
  if (!copy) {
    lower::ReportCallee(err, inner, reporter, 1, "eevg_ArrowEndCopy");
    return nullptr;
  }
  copy->length = MapLength(conversion, units, arrowEnd->length, &inner);
  if (inner) {
    // Frees the copy through its pointer, so that the return below gives null after a failed
    // conversion.
    eevg_ArrowEndFree(&copy);
    lower::ReportCallee(err, inner, reporter, 2, "eant_CoordSysConversionScaleX");
  }
  return copy;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineDescription *eant_LineDescriptionCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *line = lower::HeapNew<Eant_LineDescription>();
  if (!line) {
    lower::Report(err, "eant_LineDescriptionCreate", 1, "Error allocating LineDescription");
    return nullptr;
  }
  *line = {-1, 0.0};
  return line;
}
TAVIRON_GUARD(err, nullptr)

Eant_LineDescription *eant_LineDescriptionCopy(const Eant_LineDescription *source, Eant_LineDescription *target,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineDescriptionCopy";
  lower::Clear(err);
  // Returns null for a missing source even when a target was given. The copy functions of the
  // larger records return the target in that case.
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_LineDescription");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (!target && !(target = eant_LineDescriptionCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_LineDescriptionCreate");
    return nullptr;
  }
  *target = *source;
  return target;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_LineDescriptionCompare(const Eant_LineDescription *a, const Eant_LineDescription *b,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!a || !b) return a == b ? 1 : 0;
  return a->color == b->color && a->width == b->width ? 1 : 0;
}
TAVIRON_GUARD(err, 0)

void eant_LineDescriptionPrint(const Eant_LineDescription *description, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!description) {
    lower::Report(err, "eant_LineDescriptionPrint", 1, "Invalid input Eant_LineDescription");
    return;
  }
  PrintDescription(*description);
}
TAVIRON_GUARD_VOID(err)

void eant_LineDescriptionFree(Eant_LineDescription **description) try {
  if (description) emsc_HeapFreeEx(description);
}
TAVIRON_GUARD_QUIET_VOID

double eant_LineStyleGetWidth(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetWidth";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) {
                            // Here the width itself is the result. eant_ModifyBboxByLineStyle
                            // halves it, since a line reaches half its width to either side.
                            return FirstWidth(style, conversion, reporter, out);
                          });
}
TAVIRON_GUARD(err, 0)

double eant_LineStyleGetArrowWingLength(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        int32_t number, Eant_CoordSysConversion *conversion,
                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetArrowWingLength";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) -> double {
                            // A style with no arrow at either end has a wing length of 0, and that
                            // is no error. An arrow end is required only once one of the ends is
                            // an arrow.
                            if (style.startLineEnd != EEVG_ARROW_END && style.endLineEnd != EEVG_ARROW_END)
                              return 0;
                            if (!style.arrowEnd) {
                              lower::Report(out, reporter, 4, "Line style has no arrowEnd");
                              return 0;
                            }
                            lower::CalleeReport inner;
                            const double length =
                                MapLength(conversion, style.styleUnits, style.arrowEnd->length, &inner);
                            if (inner) lower::ReportCallee(out, inner, reporter, 5, "eant_CoordSysConversionScaleX");
                            // The tip angle is in radians. A length of 10 with an angle of pi/6
                            // gives 10 * 0.5 = 5, the distance from the line's axis to the tip of
                            // the wing.
                            return length * std::sin(style.arrowEnd->tipAngle);
                          });
}
TAVIRON_GUARD(err, 0)

double eant_LineStyleGetMitreLength(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                    Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetMitreLength";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) -> double {
                            // Other joins have no spike, so they add nothing, and the toolkit data
                            // that holds the limit is not needed for them.
                            if (style.lineJoin != EEVG_MITRE_JOIN) return 0;
                            const Eant_InitData *package = PackageData(toolkit);
                            if (!package) {
                              lower::Report(out, reporter, 6, "%s", kPackageNotInitialized);
                              return 0;
                            }
                            // The limit bounds how far a sharp corner can reach as a multiple of
                            // the line width. This gives the longest possible spike, not that of
                            // an actual corner, so a box widened by it may be larger than needed.
                            return FirstWidth(style, conversion, reporter, out) * package->mitreLimit;
                          });
}
TAVIRON_GUARD(err, 0)

double eant_LineStyleGetSymbolScaleAndOffset(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                             int32_t number, Eant_CoordSysConversion *conversion,
                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineStyleGetSymbolScaleAndOffset";
  return MeasureLineStyle(reporter, toolkit, library, number, conversion, err,
                          [&](const Eant_LineStyle &style, Eerr_ErrorReport **out) -> double {
                            if (style.useSymbol != 1 || !style.lineSymbol) return 0;
                            const Eant_LineSymbol &symbol = *style.lineSymbol;
                            lower::CalleeReport inner;
                            // Offset and size have units of their own in a line symbol and are
                            // converted separately. The size is skipped once the offset has
                            // failed.
                            const double offset = MapLength(conversion, symbol.positionUnits, symbol.offset, &inner);
                            const double scale =
                                inner ? 0 : MapLength(conversion, symbol.scaleUnits, symbol.scale, &inner);
                            if (inner) lower::ReportCallee(out, inner, reporter, 5, "eant_CoordSysConversionScaleX");
                            // The symbol's centre lies the offset away from the line and the
                            // symbol extends half its size beyond it. An offset of -3 and a size
                            // of 4 reach 3 + 2 = 5; the sign does not matter because the box is
                            // widened on both sides.
                            return std::fabs(offset) + scale / 2;
                          });
}
TAVIRON_GUARD(err, 0)

void eant_ModifyBboxByLineStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox, int32_t withArrows,
                                int32_t withMitre, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ModifyBboxByLineStyle";
  lower::Clear(err);
  if (!IsCorners(bbox)) {
    lower::Report(err, reporter, 1, "Invalid input bounding box");
    return;
  }
  lower::CalleeReport inner;
  // d is the farthest that anything drawn with this style reaches from the line. It starts with
  // half the line width and grows by comparison, not by adding: half a width of 1, a wing of 5 and
  // a symbol reach of 3 give 5.
  double d = eant_LineStyleGetWidth(toolkit, library, number, conversion, &inner) / 2;
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_LineStyleGetWidth");
    return;
  }
  if (withArrows == 1) {
    // The wing length is measured from the axis already, so it is not halved, in contrast to the
    // width and the mitre length.
    d = std::max(d, eant_LineStyleGetArrowWingLength(toolkit, library, number, conversion, &inner));
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_LineStyleGetArrowWingLength");
      return;
    }
  }
  if (withMitre == 1) {
    d = std::max(d, eant_LineStyleGetMitreLength(toolkit, library, number, conversion, &inner) / 2);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_LineStyleGetMitreLength");
      return;
    }
  }
  // The symbol is taken into account without a switch of its own; a style without one gives 0 and
  // changes nothing.
  d = std::max(d, eant_LineStyleGetSymbolScaleAndOffset(toolkit, library, number, conversion, &inner));
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleGetSymbolScaleAndOffset");
    return;
  }
  double angle = 0, cx = 0, cy = 0;
  // The box may be turned, so it is brought upright at the origin, widened there along the axes
  // and turned back. Up to this point the caller's box has not been changed, so the failures above
  // leave it as it was.
  const MatrixPtr ortho(eant_OrthoBboxAtOrigin(bbox, &angle, &cx, &cy, &inner));
  if (!ortho) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_OrthoBboxAtOrigin");
    return;
  }
  // The corners run from lower left to upper left, upper right and lower right. Each moves
  // outwards by d in both directions: a box from (0, 0) to (10, 4) with d = 1 becomes (-1, -1) to
  // (11, 5).
  constexpr double kSide[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  for (int32_t c = 0; c < 4; ++c) {
    lower::At<double>(*ortho, 0, c) += kSide[c][0] * d;
    lower::At<double>(*ortho, 1, c) += kSide[c][1] * d;
  }
  if (!eant_RotateAndTranslateBbox(ortho.get(), angle, cx, cy, bbox, &inner))
    lower::ReportCallee(err, inner, reporter, 7, "eant_RotateAndTranslateBbox");
}
TAVIRON_GUARD_VOID(err)

void eant_ModifyBboxByFillStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox, int32_t withMitre,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ModifyBboxByFillStyle";
  lower::Clear(err);
  if (!toolkit) {
    lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
    return;
  }
  lower::CalleeReport inner;
  const Eant_FillStyle *style = Family<FillFamily>::Lookup("eant_FillStyleLookup", library, number, &inner);
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_FillStyleLookup");
    return;
  }
  Eant_FillStyle *evaluated = Family<FillFamily>::Evaluate("eant_FillStyleEvaluate", toolkit, library, style, 1,
                                                           nullptr, conversion, &inner);
  if (!evaluated) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_FillStyleEvaluate");
    return;
  }
  // The two values are read out before the evaluated style is freed, so that this one free covers
  // both the traced and the untraced case.
  const bool traced = evaluated->trace == 1;
  const int32_t traceStyle = evaluated->traceStyle;
  eant_FillStyleFree(&evaluated);
  // A fill does not reach beyond its own area. Without an outline the box stays as it is.
  if (!traced) return;
  // Arrow heads are left out of an outline's reach. The number is looked up in the library passed
  // in.
  eant_ModifyBboxByLineStyle(toolkit, library, traceStyle, conversion, bbox, 0, withMitre, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_ModifyBboxByLineStyle");
}
TAVIRON_GUARD_VOID(err)

Eant_LineSymbol *eant_LineSymbolSetValues(Eant_LineSymbol *symbol, int32_t scaleCoordSys, const char *scaleUnits,
                                          int32_t positionCoordSys, const char *positionUnits, double scale,
                                          double spacing, double offset, int32_t effect, Eant_Style *reference,
                                          int32_t colorOverrideFlag, int32_t overrideColor,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineSymbolSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_LineSymbol *made = nullptr;
  // made is set only when the symbol was created here, which is what the failure branch below
  // frees. A symbol given by the caller survives a failure, possibly with its scale units already
  // changed.
  if (!symbol && !(symbol = made = eant_LineSymbolCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_LineSymbolCreate");
    return nullptr;
  }
  // Sets the two units in order and stops at the first failure, keeping its name for the message.
  // Null means that both were set.
  const char *failed = !SetUnits(symbol->scaleUnits, scaleCoordSys, scaleUnits, &inner) ? "scaleUnits"
                       : !SetUnits(symbol->positionUnits, positionCoordSys, positionUnits, &inner)
                           ? "positionUnits"
                           : nullptr;
  if (failed) {
    lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_CoordDefinitionSetValues for %s",
                         failed);
    eant_LineSymbolFree(&made);
    return nullptr;
  }
  symbol->scale = scale;
  symbol->spacing = spacing;
  symbol->offset = offset;
  symbol->effect = effect;
  // If the caller passes the reference that the symbol already holds, it must not be freed,
  // because the next line stores the same pointer again.
  if (symbol->symbol != reference) eant_StyleFree(&symbol->symbol);
  symbol->symbol = reference; // taken over, not copied
  symbol->colorOverrideFlag = colorOverrideFlag;
  symbol->overrideColor = overrideColor;
  return symbol;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_LineSymbolCompare(const Eant_LineSymbol *a, const Eant_LineSymbol *b, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!a || !b) return a == b ? 1 : 0;
  // Two symbols are equal when the units, the numbers and the referenced symbol agree. The numbers
  // are compared exactly.
  return SameUnits(a->scaleUnits, b->scaleUnits) && SameUnits(a->positionUnits, b->positionUnits) &&
                 a->scale == b->scale && a->spacing == b->spacing && a->offset == b->offset &&
                 a->effect == b->effect && a->colorOverrideFlag == b->colorOverrideFlag &&
                 a->overrideColor == b->overrideColor && eant_StyleCompare(a->symbol, b->symbol, nullptr) == 1
             ? 1
             : 0;
}
TAVIRON_GUARD(err, 0)

void eant_LineSymbolPrint(const Eant_LineSymbol *symbol, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineSymbolPrint";
  lower::Clear(err);
  efio_Printf("LineSymbol:\n");
  if (!symbol) return;
  lower::CalleeReport inner;
  // The scale units come first and the position units are skipped if that fails, so a single
  // report is made for the two calls.
  eant_CoordDefinitionPrint(symbol->scaleUnits, &inner);
  if (!inner) eant_CoordDefinitionPrint(symbol->positionUnits, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionPrint");
    return;
  }
  efio_Printf("   scale - %lg\n   spacing - %lg\n   offset - %lg\n   effect - %d\n", symbol->scale,
              symbol->spacing, symbol->offset, symbol->effect);
  eant_StylePrint(symbol->symbol, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_StylePrint");
    return;
  }
  efio_Printf("   colorOverrideFlag - %s\n   overrideColor - %ld\n", symbol->colorOverrideFlag == 1 ? "true" : "false",
              static_cast<long>(symbol->overrideColor));
}
TAVIRON_GUARD_VOID(err)

_exfr_XForm *eant_LineSymbolEffectMakeTransform(int32_t effect, double x, double y, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LineSymbolEffectMakeTransform";
  lower::Clear(err);
  // Quarter turns about (x, y); any other value draws the symbol as it is.
  if (effect < EANT_LINESYMBOL_ROTATE90 || effect > EANT_LINESYMBOL_ROTATE270) return nullptr;
  // The effect counts quarter turns: 1 gives pi/2, 2 gives pi and 3 gives three quarters of a full
  // turn.
  const double angle = effect * (M_PI / 2);
  lower::CalleeReport inner;
  // Turning about (x, y) takes three steps: move that point to the origin, turn, move back. With
  // the point at (10, 5) it goes to (0, 0), stays there during the turn and returns to (10, 5), so
  // the symbol turns on the spot. The smart pointers free the steps on every return.
  const PolynomialPtr away(eant_TranslatePolynomialCreate(nullptr, -x, -y, &inner));
  if (!away) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_TranslatePolynomialCreate");
    return nullptr;
  }
  const PolynomialPtr turn(eant_RotatePolynomialCreate(nullptr, angle, &inner));
  if (!turn) {
    lower::ReportChained(err, inner, reporter, 2, "Error creating effect polynomial");
    return nullptr;
  }
  const PolynomialPtr back(eant_TranslatePolynomialCreate(nullptr, x, y, &inner));
  if (!back) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_TranslatePolynomialCreate");
    return nullptr;
  }
  // The steps are joined from the inside out: first the turn after the move to the origin, then
  // the move back after both. Exchanging the order would turn the symbol about the wrong point.
  const PolynomialPtr turned(efga_PolynomialComposition(turn.get(), away.get(), &inner));
  // If the first composition failed, the second is not tried and whole is null too, so a single
  // test and report serve both.
  const PolynomialPtr whole(turned ? efga_PolynomialComposition(back.get(), turned.get(), &inner) : nullptr);
  if (!whole) {
    lower::ReportCallee(err, inner, reporter, 4, "efga_PolynomialComposition");
    return nullptr;
  }
  _exfr_XForm *transform = exfr_XFormCreateFromAffinePoly(whole.get(), &inner);
  if (!transform) lower::ReportCallee(err, inner, reporter, 5, "exfr_XFormCreateFromAffinePoly");
  return transform;
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"

// ---- Text styles for drawing -------------------------------------------------------------------
// The character fill is the fill style's renderer object of the style's library made for the
// drawing (a pattern tile drawn with the symbol library).

extern "C" {

void eant_TextStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The fill style has to come first, because the text style stores its number. With unique 1 an
  // equal default fill that is found before a gap is used again, and its number is returned.
  const int32_t fill = Family<FillFamily>::AddDefault(__func__, library, "default", &inner, EANT_KEY_STYLENAME,
                                                      "Filled default color", EANT_KEY_FILL, 1, 0, EANT_KEY_TRACE, 0,
                                                      -1, EANT_KEY_END);
  // Without a fill there is no number to give to the text style, so nothing more is added. The
  // report already has this function's name and is passed on as it is.
  if (inner) {
    lower::PassOn(err, inner);
    return;
  }
  Family<TextFamily>::AddDefault(__func__, library, "default", err, EANT_KEY_STYLENAME, "Solid default color Zorude",
                                 EANT_KEY_TEXTUNITS, EEVG_OUTPUT, "points", EANT_KEY_FONTNAME,
                                 TextFamily::kDefaultFont, EANT_KEY_TEXTFILL, fill, EANT_KEY_END);
}
TAVIRON_GUARD_VOID(err)

Eant_TextStyle *eant_TextStyleEvaluateForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                   Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                   const Eant_TextStyle *style, int32_t followExternal,
                                                   Eevg_TextStyle *target, Eant_CoordSysConversion *conversion,
                                                   Eerr_ErrorReport **err) try {
  // Built on the stack and passed by address. It is needed only while the evaluation runs, and the
  // style that comes back keeps no pointer to it.
  const Rendering rendering{drawing, symbols};
  return Family<TextFamily>::Evaluate(__func__, toolkit, library, style, followExternal, target, conversion, err,
                                      &rendering);
}
TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *eant_GetTextStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, const Eevg_Align *align,
                                  int32_t number, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  Eevg_TextStyle *style = Family<TextFamily>::Get(__func__, toolkit, library, number, conversion, err);
  // The alignment is not part of a text style but of the text that uses it, so it is set on the
  // finished object. Without one, the object keeps the alignment that it was created with.
  if (style && align) {
    style->yalign = align->yalign;
    style->xalign = align->xalign;
  }
  return style;
}
TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *eant_GetTextStyleForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                              Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                              const Eevg_Align *align, int32_t number,
                                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  const Rendering rendering{drawing, symbols};
  // The same as eant_GetTextStyle except for the rendering data, which makes FillTarget build the
  // character fill for this drawing. The caller owns the result.
  Eevg_TextStyle *style = Family<TextFamily>::Get(__func__, toolkit, library, number, conversion, err, &rendering);
  if (style && align) {
    style->yalign = align->yalign;
    style->xalign = align->xalign;
  }
  return style;
}
TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *eant_GetTextStyleForRenderingPtr(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                 Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                 const Eevg_Align *align, int32_t number,
                                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  // The cached style keeps the lengths of its first conversion; only the alignment is the caller's.
  const Rendering rendering{drawing, symbols};
  Eevg_TextStyle *style = Family<TextFamily>::Ptr(__func__, toolkit, library, number, conversion, err, &rendering);
  // The alignment is written into the shared cached object, so it holds for everyone who has this
  // pointer until the next call sets another. A caller has to use the object before it asks for
  // the same style again.
  if (style && align) {
    style->yalign = align->yalign;
    style->xalign = align->xalign;
  }
  return style;
}
TAVIRON_GUARD(err, nullptr)

void eant_ModifyBboxByTextStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ModifyBboxByTextStyle";
  lower::Clear(err);
  if (!IsCorners(bbox)) {
    lower::Report(err, reporter, 1, "Invalid input bounding box");
    return;
  }
  if (!toolkit) {
    lower::Report(err, reporter, 2, "%s", kToolkitNotInitialized);
    return;
  }
  lower::CalleeReport inner;
  const Eant_TextStyle *style = Family<TextFamily>::Lookup("eant_TextStyleLookupInLibrary", library, number, &inner);
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_TextStyleLookupInLibrary");
    return;
  }
  // Frees the evaluated style when the function is left, by whichever of the returns below. A null
  // style is accepted by the free function, so the test that follows needs no special care.
  struct Evaluated {
    Eant_TextStyle *style;
    ~Evaluated() { eant_TextStyleFree(&style); }
  } evaluated{Family<TextFamily>::Evaluate("eant_TextStyleEvaluate", toolkit, library, style, 1, nullptr, conversion,
                                           &inner)};
  if (!evaluated.style) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_TextStyleEvaluate");
    return;
  }
  const Eant_TextStyle &text = *evaluated.style;
  // A style without a character fill has no outline to widen the box by.
  if (text.fillStyle != -1) {
    // Widens the caller's box directly, without mitre joins. The height and the upright box are
    // worked out after this, so the steps below start from the widened box. A later failure leaves
    // this first widening in place.
    eant_ModifyBboxByFillStyle(toolkit, library, text.fillStyle, conversion, bbox, 0, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_ModifyBboxByFillStyle");
      return;
    }
  }
  const bool underline = text.underline == EMSC_TRUE, shadow = text.shadow == EMSC_TRUE;
  // Plain text needs no more room than its fill, so turning the box forth and back is saved.
  if (text.textSlant == 0.0 && !underline && !shadow) return;
  // The sides move in the text's own frame: the box turned so that corner 1 to 2 runs along +x.
  const double height = std::hypot(lower::At<double>(*bbox, 0, 1) - lower::At<double>(*bbox, 0, 0),
                                   lower::At<double>(*bbox, 1, 1) - lower::At<double>(*bbox, 1, 0));
  double angle = 0, cx = 0, cy = 0;
  const MatrixPtr ortho(eant_OrthoBboxAtOrigin(bbox, &angle, &cx, &cy, &inner));
  if (!ortho) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_OrthoBboxAtOrigin");
    return;
  }
  // These return references into the upright box: x is row 0 and y is row 1. Corners 0 and 1 form
  // the left side, 2 and 3 the right side, and 0 and 3 the lower edge.
  auto x = [&](int32_t corner) -> double & { return lower::At<double>(*ortho, 0, corner); };
  auto y = [&](int32_t corner) -> double & { return lower::At<double>(*ortho, 1, corner); };
  if (text.textSlant != 0.0) {
    // A slanted letter is shifted at its top by the tangent of the angle times the height. A slant
    // of pi/4 on a box 10 high gives 10. A negative slant gives a negative v, which moves the left
    // side further left.
    const double v = std::tan(text.textSlant) * height;
    const int32_t first = text.textSlant > 0 ? 2 : 0; // the side the slant leans out of
    x(first) += v;
    x(first + 1) += v;
  }
  if (underline) {
    // The distance is vertical, so it is scaled with the Y function, the same as Complete uses for
    // the renderer; the box and the drawing then agree.
    const double d = TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, text.styleUnits,
                                text.underlineDist, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 8, "eant_CoordSysConversionScaleAndTransformY");
      return;
    }
    // An underline without a line style of its own is drawn without width.
    const double m = text.underlineStyle == -1
                         ? 0.0
                         : eant_LineStyleGetWidth(toolkit, library, text.underlineStyle, conversion, &inner) / 2;
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_LineStyleGetWidth");
      return;
    }
    // m is half the underline's width and d its distance below the text. With a width of 2 and a
    // distance of 3 the lower corners go down by 1 + 3 = 4.
    y(0) -= m + d;
    y(3) -= m + d;
    // The ends of the underline reach half its width past the text, so both sides move outwards by
    // m.
    x(0) -= m;
    x(1) -= m;
    x(2) += m;
    x(3) += m;
  }
  if (shadow) {
    // The offsets are converted like those in Complete: dx with the X function and dy with the Y
    // function, the second only if the first has worked.
    const double sx = TextLength(eant_CoordSysConversionScaleAndTransformX, conversion, text.styleUnits,
                                 text.textShadow.dx, &inner);
    const double sy = inner ? 0.0
                            : TextLength(eant_CoordSysConversionScaleAndTransformY, conversion, text.styleUnits,
                                         text.textShadow.dy, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 8, "eant_CoordSysConversionScaleAndTransform");
      return;
    }
    // The larger of the two offsets is added on all four sides, whatever the direction. Offsets of
    // 2 and -3 widen the box by 3 all round, which covers the shadow and needs no case for each
    // direction.
    const double g = std::max(std::fabs(sx), std::fabs(sy));
    constexpr double kSide[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int32_t c = 0; c < 4; ++c) {
      x(c) += kSide[c][0] * g;
      y(c) += kSide[c][1] * g;
    }
  }
  // Turns the widened box back to its old angle and place and stores it in the caller's box. Until
  // here the slant, underline and shadow have changed the upright copy alone.
  if (!eant_RotateAndTranslateBbox(ortho.get(), angle, cx, cy, bbox, &inner))
    lower::ReportCallee(err, inner, reporter, 9, "eant_RotateAndTranslateBbox");
}
TAVIRON_GUARD_VOID(err)

} // extern "C"
