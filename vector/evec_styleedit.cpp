// Editing style entries together with the library entries they number: copying an entry with its
// style into another library, releasing an entry's style, and the names of the styles of a list
// or of a class. One template over the four kinds of entry (line, fill and text styles of a style
// library, symbol definitions of a symbol library).
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "eant_style.h"
#include "eint.h"
#include "eant_symbol.h"
#include "estr.h"
#include "evec_layer_internal.h"
#include "evec_symbology_internal.h"
#include "owned_records.h"

namespace vec = taviron::vec;
namespace lower = taviron::lower;

namespace {

using Info = Evec_SymbologyStyleInfo;

// Supplies the templates below with what differs for line styles: the record and library types,
// the functions to call and the names reports give them. The templates read it through their Kind
// parameter and it has no state, so FillKind, TextKind and SymbolKind must offer the same members.
// A member missing from one of them shows up as a compile error when a template that reads it is
// instantiated.
struct LineKind {
  using Record = Eant_LineStyle;
  // A reference to the function, bound at compile time, so Kind::CopyRecord(...) is a direct call
  // with the function's own parameter types checked.
  static constexpr auto &CopyRecord = eant_LineStyleCopy;
  // Reports quote this text as the failed callee, so it has to change together with the function
  // bound above it. The other pairs of function and name in the kinds follow the same rule.
  static constexpr const char *kCopyRecord = "eant_LineStyleCopy";
  using Library = Eant_StyleLibrary;
  static constexpr auto &ReplaceBetween = evec_SymbologyReplaceLineStyleBetweenLibs;
  static constexpr const char *kReplaceBetween = "evec_SymbologyReplaceLineStyleBetweenLibs";
  static constexpr const char *kUpdate = "evec_SymbologyStyleInfoUpdateLineStyle";
  static constexpr const char *kReleaseFromOld = "eant_LineStyleDeleteFromLibrary";
  // Used by ListUpdate for surplus old entries. The callee's report goes into err unchanged and
  // ListUpdate wraps it with kReleaseFromOld and its own code, whereas Release below writes a
  // complete report under the reporter's name.
  static void ReleaseFromOld(Info &info, Library *library, Eerr_ErrorReport **err) {
    eant_LineStyleDeleteFromLibrary(info.style, library, err);
  }
  static constexpr auto &Lookup = eant_LineStyleLookupInLibrary;
  static constexpr auto &CopyBetween = eant_LineStyleCopyBetweenLibraries;
  static constexpr const char *kLookup = "eant_LineStyleLookupInLibrary";
  static constexpr const char *kCopyBetween = "eant_LineStyleCopyBetweenLibraries";
  static constexpr const char *kNameFailure = "Unable to duplicate style name";
  // Returns a reference into the record the library holds. Names copies the text out of it at
  // once, so a returned list does not depend on the library's record.
  static const Eant_CharStr &Name(const Eant_LineStyle &style) { return style.styleName; }
  // Returns true when the style has left the library, and false after a report. The Release
  // template clears the entry's number on true, so a version that returned true on failure would
  // lose the number of a style that still exists.
  static bool Release(const char *reporter, Info &info, Library *library, Eerr_ErrorReport **err) {
    return ReleaseOne(reporter, eant_LineStyleDeleteFromLibrary, "eant_LineStyleDeleteFromLibrary", info, library,
                      err);
  }
  // Shared by line and fill styles, whose delete functions have the same signature. The callee's
  // name is a separate argument because the function reference cannot supply it. Code 2 follows
  // code 1, which the Release template uses for a null entry.
  static bool ReleaseOne(const char *reporter, void (&release)(int32_t, Eant_StyleLibrary *, Eerr_ErrorReport **),
                         const char *callee, Info &info, Eant_StyleLibrary *library, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    release(info.style, library, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, callee);
    return !inner;
  }
};

// The kind for fill styles. It has the same shape as LineKind and borrows its ReleaseOne, since a
// fill style is released without looking at other styles.
struct FillKind {
  using Record = Eant_FillStyle;
  static constexpr auto &CopyRecord = eant_FillStyleCopy;
  static constexpr const char *kCopyRecord = "eant_FillStyleCopy";
  using Library = Eant_StyleLibrary;
  static constexpr auto &ReplaceBetween = evec_SymbologyReplaceFillStyleBetweenLibs;
  static constexpr const char *kReplaceBetween = "evec_SymbologyReplaceFillStyleBetweenLibs";
  static constexpr const char *kUpdate = "evec_SymbologyStyleInfoUpdateFillStyle";
  static constexpr const char *kReleaseFromOld = "eant_FillStyleDeleteFromLibrary";
  static void ReleaseFromOld(Info &info, Library *library, Eerr_ErrorReport **err) {
    eant_FillStyleDeleteFromLibrary(info.style, library, err);
  }
  static constexpr auto &Lookup = eant_FillStyleLookupInLibrary;
  static constexpr auto &CopyBetween = eant_FillStyleCopyBetweenLibraries;
  static constexpr const char *kLookup = "eant_FillStyleLookupInLibrary";
  static constexpr const char *kCopyBetween = "eant_FillStyleCopyBetweenLibraries";
  static constexpr const char *kNameFailure = "Unable to duplicate style name";
  static const Eant_CharStr &Name(const Eant_FillStyle &style) { return style.styleName; }
  static bool Release(const char *reporter, Info &info, Library *library, Eerr_ErrorReport **err) {
    return LineKind::ReleaseOne(reporter, eant_FillStyleDeleteFromLibrary, "eant_FillStyleDeleteFromLibrary", info,
                                library, err);
  }
};

// The kind for text styles. A text style refers by number to two fill styles and a line style of
// the same library, so its release is a sequence of deletions and not a single call.
struct TextKind {
  using Record = Eant_TextStyle;
  static constexpr auto &CopyRecord = eant_TextStyleCopy;
  static constexpr const char *kCopyRecord = "eant_TextStyleCopy";
  using Library = Eant_StyleLibrary;
  static constexpr auto &ReplaceBetween = evec_SymbologyReplaceTextStyleBetweenLibs;
  static constexpr const char *kReplaceBetween = "evec_SymbologyReplaceTextStyleBetweenLibs";
  static constexpr const char *kUpdate = "evec_SymbologyStyleInfoUpdateTextStyle";
  static constexpr const char *kReleaseFromOld = "evec_SymbologyStyleInfoDeleteTextStyle";
  // Goes through the public delete function, which runs Release<TextKind>, so that shortening a
  // list also releases the fill, shadow and underline styles. Calling
  // eant_TextStyleDeleteFromLibrary here would leave those three in the library.
  static void ReleaseFromOld(Info &info, Library *library, Eerr_ErrorReport **err) {
    evec_SymbologyStyleInfoDeleteTextStyle(&info, library, err);
  }
  static constexpr auto &Lookup = eant_TextStyleLookupInLibrary;
  static constexpr auto &CopyBetween = eant_TextStyleCopyBetweenLibraries;
  static constexpr const char *kLookup = "eant_TextStyleLookupInLibrary";
  static constexpr const char *kCopyBetween = "eant_TextStyleCopyBetweenLibraries";
  static constexpr const char *kNameFailure = "Unable to duplicate style name";
  static const Eant_CharStr &Name(const Eant_TextStyle &style) { return style.styleName; }
  // The text style's fill, shadow and underline styles go with it.
  static bool Release(const char *reporter, Info &info, Library *library, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    const Eant_TextStyle *style = eant_TextStyleLookupInLibrary(library, info.style, &inner);
    // A missing record counts as a failure even when the lookup reported nothing, because without
    // it the dependent styles cannot be found.
    if (!style || inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_TextStyleLookupInLibrary");
      return false;
    }
    // The three numbers are taken out of the record before the first deletion, so the steps below
    // do not read the borrowed style pointer while the library is changing.
    const int32_t fill = style->fillStyle, shadow = style->textShadow.style, underline = style->underlineStyle;
    // One row for each dependent style, in order of release. Fill and shadow use the same delete
    // function, so the code (3 or 4) and the message are what tell the two failures apart.
    const struct {
      int32_t number;
      void (&release)(int32_t, Eant_StyleLibrary *, Eerr_ErrorReport **);
      int32_t code;
      const char *message;
    } dependents[] = {
        {fill, eant_FillStyleDeleteFromLibrary, 3, "Error returned from eant_FillStyleDeleteFromLibrary for fill style"},
        {shadow, eant_FillStyleDeleteFromLibrary, 4,
         "Error returned from eant_FillStyleDeleteFromLibrary for shadow style"},
        {underline, eant_LineStyleDeleteFromLibrary, 5, "Error returned from eant_LineStyleDeleteFromLibrary"}};
    for (const auto &d : dependents) {
      // The number -1 means the text has no such style. With fill 4, shadow -1 and underline 2,
      // the loop deletes fill style 4, skips the shadow and deletes line style 2.
      if (d.number == -1) continue;
      d.release(d.number, library, &inner);
      if (inner) {
        lower::ReportChained(err, inner, reporter, d.code, "%s", d.message);
        return false;
      }
    }
    // The text style goes last. If a dependent style fails above, the text style is still in the
    // library and the entry still holds its number.
    eant_TextStyleDeleteFromLibrary(info.style, library, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_TextStyleDeleteFromLibrary");
    return !inner;
  }
};

// The kind for symbol definitions. These live in a symbol library, while the entry's override
// colour is a number of a style library. That is why Copy, Update and ListUpdate take a second
// pair of libraries, which the other kinds pass as null.
struct SymbolKind {
  using Record = Eant_SymbolData;
  static constexpr auto &CopyRecord = eant_SymbolDataCopy;
  static constexpr const char *kCopyRecord = "eant_SymbolDataCopy";
  using Library = Eant_SymbolLibrary;
  static constexpr auto &ReplaceBetween = evec_SymbologyReplaceSymbolDataBetweenLibs;
  static constexpr const char *kReplaceBetween = "evec_SymbologyReplaceSymbolDataBetweenLibs";
  static constexpr const char *kUpdate = "evec_SymbologyStyleInfoUpdateSymbolData";
  static constexpr const char *kReleaseFromOld = "eant_SymbolDataDeleteFromList";
  // Definitions are deleted from the list inside the symbol library and not through the library
  // itself. A null library is passed on as a null list, so it is not dereferenced here.
  static void ReleaseFromOld(Info &info, Library *library, Eerr_ErrorReport **err) {
    eant_SymbolDataDeleteFromList(info.style, library ? library->symbolDataList : nullptr, err);
  }
  static constexpr auto &Lookup = eant_SymbolDataLookupInLibrary;
  static constexpr auto &CopyBetween = eant_SymbolDataCopyBetweenLibraries;
  static constexpr const char *kLookup = "eant_SymbolDataLookupInLibrary";
  static constexpr const char *kCopyBetween = "eant_SymbolDataCopyBetweenLibraries";
  static constexpr const char *kNameFailure = "Unable to duplicate symbol name";
  static const Eant_CharStr &Name(const Eant_SymbolData &symbol) { return symbol.symbolName; }
  // The definition leaves the symbol library's list; the entry keeps no override colour.
  static bool Release(const char *reporter, Info &info, Library *library, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    eant_SymbolDataDeleteFromList(info.style, library ? library->symbolDataList : nullptr, &inner);
    // A failure returns before the entry is touched, so its flag and override colour still go with
    // the definition it numbers.
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataDeleteFromList");
      return false;
    }
    info.noSmartData = 1;
    // The slot exists when paramCount is greater than its index, so an entry with no parameters or
    // a shorter array is left as it is instead of being written past its end.
    if (info.params && info.paramCount > EVEC_PARAM_OVERRIDE_COLOR) info.params[EVEC_PARAM_OVERRIDE_COLOR] = vec::kNoOverrideColor;
    return true;
  }
};

// Tested with if constexpr, so the colour steps are left out for line, fill and text styles and
// their null style libraries are not used. ListUpdate also derives its report codes from it.
template <class Kind> constexpr bool kSymbolKind = std::is_same_v<Kind, SymbolKind>;

// Copies the override colour of a symbol entry from one style library into another.
void CopyOverrideColor(const Info *source, Eant_StyleLibrary *sourceLibrary, Info *target,
                       Eant_StyleLibrary *targetLibrary, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!source || !target) {
    lower::Report(err, "evec_SymbologyStyleInfoCopyOverrideColor", 1, "Invalid input newStyleInfo or oldStyleInfo");
    return;
  }
  // An entry stored with fewer parameters has no override colour; one that is no 32-bit number
  // names no colour to copy.
  int32_t color = -1;
  // A false result means the stored parameter does not fit a colour number. It is reported, but
  // the function carries on with -1 so that the write at the end still clears the target's slot.
  if (!vec::ParamNumber(source, EVEC_PARAM_OVERRIDE_COLOR, vec::kNoOverrideColor, color)) {
    color = -1;
    lower::Report(err, "evec_SymbologyStyleInfoCopyOverrideColor", 2, "Invalid override colour %g",
                  vec::Param(source, EVEC_PARAM_OVERRIDE_COLOR, vec::kNoOverrideColor));
  } else if (color != -1) {
    lower::CalleeReport inner;
    // A colour number has meaning within one library. Colour 7 of the source library may come back
    // as 12 in the target library, and 12 is what the target entry must hold.
    color = eant_ColorCopyBetweenLibraries(color, sourceLibrary, targetLibrary, 1, &inner);
    if (inner) {
      // After a failed copy the source's number would name some other colour of the target library
      // or none, so the target gets -1 while the callee's report is passed on.
      color = -1;
      lower::PassOn(err, inner);
    }
  }
  // Reached on every path past the null check, including the failing ones, so a slot that exists
  // ends up with a number of the target library or -1. A shorter parameter array has no slot and
  // is skipped.
  if (target->params && target->paramCount > EVEC_PARAM_OVERRIDE_COLOR) target->params[EVEC_PARAM_OVERRIDE_COLOR] = color;
}

// The entry copied into target (made when null) with a new copy of its style in the target
// library; the symbol's override colour follows into the target style library. When the style
// cannot be copied the entry holds no style (-1).
template <class Kind>
Info *Copy(const char *reporter, const Info *source, Info *target, typename Kind::Library *sourceLibrary,
           typename Kind::Library *targetLibrary, Eant_StyleLibrary *sourceStyles, Eant_StyleLibrary *targetStyles,
           Eerr_ErrorReport **err) {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The entry is copied before its style, so a failure here leaves the target library without a
  // new style that no entry numbers.
  Info *copy = evec_SymbologyStyleInfoCopy(source, target, &inner);
  if (!copy || inner) {
    lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyStyleInfoCopy");
    // Hands back the entry that was made, or else the caller's target, so that the caller does not
    // lose hold of its entry on failure.
    return copy ? copy : target;
  }
  const int32_t number = Kind::CopyBetween(source->style, sourceLibrary, targetLibrary, 0, &inner);
  if (inner) {
    // The source's number names nothing of the target library: the entry is left without a style.
    copy->style = -1;
    lower::ReportCallee(err, inner, reporter, 2, Kind::kCopyBetween);
    return copy;
  }
  // The copy now numbers the target library. Source style 4 may have become style 9 there; the
  // source entry keeps 4.
  copy->style = number;
  // This runs after the entry copy, so the translated colour is the value that stays in the slot.
  // A failure is reported with code 3, but the entry is still returned with its new style, since
  // CopyOverrideColor has already set the colour to -1.
  if constexpr (kSymbolKind<Kind>) {
    CopyOverrideColor(source, sourceStyles, copy, targetStyles, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyStyleInfoCopyOverrideColor");
  }
  return copy;
}

template <class Kind>
void Release(const char *reporter, Info *info, typename Kind::Library *library, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input styleInfo");
    return;
  }
  // The library is dealt with first, because the entry's number is needed to find the style. On
  // failure the function returns with that number still in the entry.
  if (!Kind::Release(reporter, *info, library, err)) return;
  // From here the number names nothing in the library. Setting it to -1 keeps a later use from
  // reaching another style, and the entry itself stays with the caller.
  info->style = -1;
  evec_SymbologyStyleInfoStyleDataDelete(info, nullptr);
}

// The names of the styles of a list's entries, in list order.
template <class Kind>
Estr_StringList *Names(const char *reporter, Edlm_List *list, typename Kind::Library *library,
                       Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input styleInfoList");
    return nullptr;
  }
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(list, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "edlm_CountList");
    return nullptr;
  }
  // The smart pointer owns the list until the end, so each early return below gives up the names
  // gathered so far. The caller gets a complete list or null.
  lower::StringListPtr names(estr_StringListCreate(count, &inner));
  if (!names) {
    lower::ReportCallee(err, inner, reporter, 3, "estr_StringListCreate");
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    Info *info = nullptr;
    // Three things count as failure: a false result, a report, or a null entry in the list. The
    // last would otherwise be dereferenced in the lookup below.
    if (!edlm_Element(list, i, &info, &inner) || inner || !info) {
      lower::ReportCallee(err, inner, reporter, 4, "edlm_Element");
      return nullptr;
    }
    const auto *style = Kind::Lookup(library, info->style, &inner);
    if (!style || inner) {
      lower::ReportCallee(err, inner, reporter, 5, Kind::kLookup);
      return nullptr;
    }
    const Eant_CharStr &name = Kind::Name(*style);
    // A style without name text gives an empty string, not a gap, so position i of the result
    // still belongs to entry i of the list.
    const char *text = name.data ? name.data : "";
    // The text is copied to the heap and held by the string list, so it can outlive the style it
    // came from. A null copy means the allocation failed and ends the whole call.
    if (!(names->strings[i] = lower::HeapCopy(text, std::strlen(text)))) {
      lower::Report(err, reporter, 6, "%s", Kind::kNameFailure);
      return nullptr;
    }
  }
  return names.release();
}

// The names of a class's styles: an empty list for a class without list.
template <class Kind>
Estr_StringList *ClassNames(const char *reporter, Evec_SymbologyFeature *feature, typename Kind::Library *library,
                            Estr_StringList *(&listNames)(Edlm_List *, typename Kind::Library *, Eerr_ErrorReport **),
                            const char *listReporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The list function is called through its public face, so its own report is chained under the
  // class function's. The caller has already checked the symbology, which makes the feature
  // pointer, the address of one of its members, usable here.
  Estr_StringList *names = feature->styleInfoList ? listNames(feature->styleInfoList, library, &inner)
                                                  : estr_StringListCreate(0, &inner);
  if (!names || inner) {
    // A list that came back together with a report is freed here, because the caller receives null
    // and could not free it.
    estr_StringListDelete(names, nullptr);
    // The code tells which of the two calls failed: 2 for the names of an existing list, 3 for the
    // creation of the empty one.
    lower::ReportCallee(err, inner, reporter, feature->styleInfoList ? 2 : 3,
                        feature->styleInfoList ? listReporter : "estr_StringListCreate");
    return nullptr;
  }
  return names;
}

// The old entry's library entry replaced by the new one's, then the new entry copied over the old:
// both number the old library's entry afterwards.
template <class Kind>
bool Update(const char *reporter, Info *newInfo, typename Kind::Library *newLibrary, Eant_StyleLibrary *newStyles,
            Info *oldInfo, typename Kind::Library *oldLibrary, Eant_StyleLibrary *oldStyles, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!newInfo || !oldInfo) {
    lower::Report(err, reporter, 1, "Invalid input newStyleInfo or oldStyleInfo");
    return false;
  }
  lower::CalleeReport inner;
  // The content of the old library's entry is replaced while its number stays. With new style 3
  // and old style 8, entry 8 of the old library takes over what entry 3 of the new library holds,
  // and other users of number 8 see the change.
  Kind::ReplaceBetween(newInfo->style, newLibrary, oldInfo->style, oldLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, Kind::kReplaceBetween), false;
  // Must come before the copy below, which would otherwise give the old entry a number of the new
  // library. It also changes the new entry: in the example it now holds 8, a number of the old
  // library, and must not be looked up in the new library again.
  newInfo->style = oldInfo->style;
  if (!evec_SymbologyStyleInfoCopy(newInfo, oldInfo, &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyStyleInfoCopy"), false;
  // The new entry's override colour still numbers the new style library. It is translated after
  // the entry copy, so that the old entry ends with a colour of its own style library.
  if constexpr (kSymbolKind<Kind>) {
    CopyOverrideColor(newInfo, newStyles, oldInfo, oldStyles, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "evec_SymbologyStyleInfoCopyOverrideColor"), false;
  }
  return true;
}

// The entry at index of a list of entries, or null after a report.
Info *EntryAt(const char *reporter, Edlm_List *list, int32_t index, int32_t code, const char *message,
              Eerr_ErrorReport **err) {
  Info *info = nullptr;
  lower::CalleeReport inner;
  // A null element is treated as a failure even when the list call succeeded, so callers can use a
  // non-null result without a further check. The caller supplies code and message because it knows
  // which list and which step is involved.
  if (edlm_Element(list, index, &info, &inner) && !inner && info) return info;
  lower::ReportChained(err, inner, reporter, code, "%s", message);
  return nullptr;
}

// Writes the first n entries of the new list back over the old list: entries the old list lacks
// are appended with copies of their styles, common ones updated in place, and old entries past n
// released from the end.
template <class Kind>
bool ListUpdate(const char *reporter, Edlm_List *newList, int32_t n, typename Kind::Library *newLibrary,
                Eant_StyleLibrary *newStyles, Edlm_List **oldAddress, typename Kind::Library *oldLibrary,
                Eant_StyleLibrary *oldStyles, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!newList || !oldAddress) return lower::Report(err, reporter, 1, "Invalid input newStyleInfoList"), false;
  // The symbol kind has one step more, the colour copy with code 7, which moves the later codes up
  // by one. A failed edlm_Add reports 7 for a line style and 8 for a symbol.
  constexpr int32_t s = kSymbolKind<Kind> ? 1 : 0; // the symbol kind's codes after its colour step
  lower::CalleeReport inner;
  // A count past the edit's entries is refused before the old list or a library changes.
  const int32_t available = edlm_CountList(newList, &inner);
  // A negative count passes this test and acts like 0: nothing is added or updated and every old
  // entry is released.
  if (inner || n > available)
    return lower::ReportChained(err, inner, reporter, 1, "Invalid input count %d for a newStyleInfoList of %d entries",
                                n, available),
           false;
  Edlm_List *list = *oldAddress;
  int32_t m = 0;
  // A list made here is the caller's only after success.
  lower::Owned<Edlm_List, evec_SymbologyStyleInfoListDelete> made;
  // An existing list is edited in place, so a failure further down returns with the steps before
  // it already done. The caller's pointer is written only at the end.
  if (list) {
    m = edlm_CountList(list, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, "edlm_CountList"), false;
  } else {
    // The list's elements are pointers to entries. With m still 0, the loop below appends all n
    // entries to the new list and the other two loops have nothing to do.
    made.reset(list = edlm_InitList(sizeof(Info *), 1, &inner));
    if (!list) return lower::ReportCallee(err, inner, reporter, 3, "edlm_NewList"), false;
  }
  // Covers the positions the old list lacks. With n = 5 and m = 3, entries 3 and 4 are appended
  // and 0 to 2 updated. With n = 2 and m = 4, nothing is appended, 0 and 1 are updated, then 3 and
  // 2 are released.
  for (int32_t i = m; i < n; ++i) {
    Info *entry = EntryAt(reporter, newList, i, 4, "Error returned from edlm_Element for newStyleInfo when add to oldStyleInfoList", err);
    if (!entry) return false;
    const int32_t number = Kind::CopyBetween(entry->style, newLibrary, oldLibrary, 0, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 5, Kind::kCopyBetween), false;
    // The edit's own entry is renumbered first, because the entry copy below takes the number from
    // it. Afterwards it names a style of the old library, as after Update.
    entry->style = number;
    // Held by an owner until the list has taken it, so a failure in the colour or add step frees
    // the entry.
    lower::Owned<Info, evec_SymbologyStyleInfoDelete> copy(evec_SymbologyStyleInfoCopy(entry, nullptr, &inner));
    if (!copy || inner) return lower::ReportCallee(err, inner, reporter, 6, "evec_SymbologyStyleInfoCopy"), false;
    if constexpr (kSymbolKind<Kind>) {
      CopyOverrideColor(entry, newStyles, copy.get(), oldStyles, &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 7, "evec_SymbologyStyleInfoCopyOverrideColor"), false;
    }
    Info *held = copy.get();
    // The list stores the pointer, so the address of a pointer variable is passed. Ownership moves
    // when the add has succeeded, hence the release of the owner comes after this line.
    if (edlm_Add(list, &held, &inner) < 0 || inner) return lower::ReportCallee(err, inner, reporter, 7 + s, "edlm_Add"), false;
    copy.release();
  }
  // Bounded by the old length m, so the entries just appended, which already number the old
  // library, are not run through Update a second time.
  for (int32_t i = 0; i < std::min(n, m); ++i) {
    Info *entry = EntryAt(reporter, newList, i, 8 + s, "Error returned from edlm_Element for newStyleInfo when updating oldStyleInfo", err);
    // The old entry is fetched only if the new one was found, so one null test below covers both
    // lookups and a single report has been written.
    Info *old = entry ? EntryAt(reporter, list, i, 9 + s, "Error returned from edlm_Element for oldStyleInfo when updating oldStyleInfo", err) : nullptr;
    if (!old) return false;
    // The template is called under the name of the public update function, so its report looks as
    // if that function had been called, and this one is chained on top.
    if (!Update<Kind>(Kind::kUpdate, entry, newLibrary, newStyles, old, oldLibrary, oldStyles, &inner))
      return lower::ReportCallee(err, inner, reporter, 10 + s, Kind::kUpdate), false;
  }
  // Runs from the end, so that deleting position i does not move the entries still to be visited.
  // The test against 0 stops the loop when the count is negative.
  for (int32_t i = m - 1; i >= n && i >= 0; --i) {
    Info *old = EntryAt(reporter, list, i, 11 + s, "Error returned from edlm_Element for oldStyleInfo when deleting oldStyleInfo", err);
    if (!old) return false;
    // The style goes before the entry because its number is read from the entry. Then the entry
    // itself is freed, and last its slot is taken out of the list.
    Kind::ReleaseFromOld(*old, oldLibrary, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 12 + s, Kind::kReleaseFromOld), false;
    evec_SymbologyStyleInfoDelete(old, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 13 + s, "evec_SymbologyStyleInfoDelete"), false;
    if (!edlm_Delete(list, i, &inner) || inner) return lower::ReportCallee(err, inner, reporter, 14 + s, "edlm_Delete"), false;
  }
  // Success from here on, so the owner must let go of a list made here before it is freed or
  // handed to the caller.
  made.release();
  // The list is empty by now, so just the container is freed. The caller gets null instead of an
  // empty list, which ClassNames in turn answers with an empty list of names.
  if (n <= 0) {
    edlm_FreeList(list);
    list = nullptr;
  }
  *oldAddress = list;
  return true;
}

// The first steps of a rebuild: the default entry's style copied over the entry's own record in
// place, so that the entry keeps its number (and the library its use count). The record, or null
// after a report.
template <class Kind>
typename Kind::Record *CopyDefault(const char *reporter, const Info *info, typename Kind::Library *library,
                                   const Info *defaultInfo, typename Kind::Library *defaultLibrary,
                                   Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info || !defaultInfo) return lower::Report(err, reporter, 1, "Invalid input styleInfo or defaultStyleInfo"), nullptr;
  lower::CalleeReport inner;
  // Both records are looked up before anything is written, so a missing default leaves the entry's
  // style as it was. The codes 2 and 3 tell the default's lookup from the entry's.
  const auto *source = Kind::Lookup(defaultLibrary, defaultInfo->style, &inner);
  if (!source || inner)
    return lower::ReportChained(err, inner, reporter, 2, "Error returned from %s for defaultStyle", Kind::kLookup), nullptr;
  auto *record = Kind::Lookup(library, info->style, &inner);
  if (!record || inner)
    return lower::ReportChained(err, inner, reporter, 3, "Error returned from %s for newStyle", Kind::kLookup), nullptr;
  // The record copy also overwrites the use count. If the entry's style is used 3 times and the
  // default once, the copy would leave 1, so the 3 is saved here and put back afterwards.
  const int32_t uses = record->useCount;
  if (!Kind::CopyRecord(source, record, &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 4, Kind::kCopyRecord), nullptr;
  record->useCount = uses;
  // The record still belongs to the library; callers go on changing it in place and do not free
  // it. Because the number is unchanged, other users of that number see the new style too.
  return record;
}

// A new (or reused) opaque colour of the library; -1 after a report.
int32_t ColorOf(const char *reporter, int32_t code, Eant_StyleLibrary *library, int32_t red, int32_t green,
                int32_t blue, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const int32_t color = evec_SymbologyCreateColor(library, red, green, blue, 1.0, &inner);
  // Success is judged by the report and not by the number. Callers need just test for a negative
  // result, since the failure has been reported here under their name and code.
  if (!inner) return color;
  lower::ReportCallee(err, inner, reporter, code, "evec_SymbologyCreateColor");
  return -1;
}

// A missing units definition is allowed: it gives a null name here and coordinate system 0 below.
// Callers pass the two values side by side, so both must treat null in the same way.
const char *UnitsName(const Eant_CoordDefinition *units) { return units ? units->units.data : nullptr; }
int32_t UnitsSystem(const Eant_CoordDefinition *units) { return units ? units->coordSys : 0; }

} // namespace

extern "C" void evec_SymbologyStyleInfoCopyOverrideColor(const Evec_SymbologyStyleInfo *source,
                                                         Eant_StyleLibrary *sourceLibrary,
                                                         Evec_SymbologyStyleInfo *target,
                                                         Eant_StyleLibrary *targetLibrary, Eerr_ErrorReport **err) try {
  // The function's try block takes its handlers from the guard macro after the body. In functions
  // that return a value, the macro's second argument is the result for that case, such as the
  // caller's target in the copy functions.
  CopyOverrideColor(source, sourceLibrary, target, targetLibrary, err);
} TAVIRON_GUARD_VOID(err)

// The families of the three kinds of a style library.
#define TAVIRON_EVEC_STYLE_EDIT_FACES(Name, Kind)                                                                   \
  extern "C" Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopy##Name(                                           \
      const Evec_SymbologyStyleInfo *source, Evec_SymbologyStyleInfo *target, Eant_StyleLibrary *sourceLibrary,    \
      Eant_StyleLibrary *targetLibrary, Eerr_ErrorReport **err) try {                                              \
    return Copy<Kind>(__func__, source, target, sourceLibrary, targetLibrary, nullptr, nullptr, err);              \
  }                                                                                                                \
  TAVIRON_GUARD(err, target)                                                                                       \
  extern "C" void evec_SymbologyStyleInfoDelete##Name(Evec_SymbologyStyleInfo *info, Eant_StyleLibrary *library,   \
                                                      Eerr_ErrorReport **err) try {                                \
    Release<Kind>(__func__, info, library, err);                                                                   \
  }                                                                                                                \
  TAVIRON_GUARD_VOID(err)                                                                                          \
  extern "C" void evec_SymbologyStyleInfoUpdate##Name(Evec_SymbologyStyleInfo *newInfo, Eant_StyleLibrary *newLibrary,  \
                                                      Evec_SymbologyStyleInfo *oldInfo, Eant_StyleLibrary *oldLibrary,  \
                                                      Eerr_ErrorReport **err) try {                                \
    Update<Kind>(__func__, newInfo, newLibrary, nullptr, oldInfo, oldLibrary, nullptr, err);                       \
  }                                                                                                                \
  TAVIRON_GUARD_VOID(err)                                                                                          \
  extern "C" void evec_SymbologyStyleInfoListUpdate##Name(Edlm_List *newList, int32_t count,                       \
                                                          Eant_StyleLibrary *newLibrary, Edlm_List **oldList,      \
                                                          Eant_StyleLibrary *oldLibrary, Eerr_ErrorReport **err) try { \
    ListUpdate<Kind>(__func__, newList, count, newLibrary, nullptr, oldList, oldLibrary, nullptr, err);            \
  }                                                                                                                \
  TAVIRON_GUARD_VOID(err)                                                                                          \
  extern "C" Estr_StringList *evec_SymbologyStyleInfoListGet##Name##Names(Edlm_List *list, Eant_StyleLibrary *library, \
                                                                         Eerr_ErrorReport **err) try {             \
    return Names<Kind>(__func__, list, library, err);                                                              \
  }                                                                                                                \
  TAVIRON_GUARD(err, nullptr)

TAVIRON_EVEC_STYLE_EDIT_FACES(LineStyle, LineKind)
TAVIRON_EVEC_STYLE_EDIT_FACES(FillStyle, FillKind)
TAVIRON_EVEC_STYLE_EDIT_FACES(TextStyle, TextKind)

extern "C" Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopySymbolData(
    const Evec_SymbologyStyleInfo *source, Evec_SymbologyStyleInfo *target, Eant_SymbolLibrary *sourceLibrary,
    Eant_SymbolLibrary *targetLibrary, Eant_StyleLibrary *sourceStyles, Eant_StyleLibrary *targetStyles,
    Eerr_ErrorReport **err) try {
  // The symbol libraries serve the definition and the style libraries the override colour, so both
  // pairs must belong to the same source and target.
  return Copy<SymbolKind>(__func__, source, target, sourceLibrary, targetLibrary, sourceStyles, targetStyles, err);
} TAVIRON_GUARD(err, target)

extern "C" void evec_SymbologyStyleInfoDeleteSymbolData(Evec_SymbologyStyleInfo *info, Eant_SymbolLibrary *library,
                                                        Eant_StyleLibrary *, Eerr_ErrorReport **err) try {
  Release<SymbolKind>(__func__, info, library, err);
} TAVIRON_GUARD_VOID(err)

extern "C" Estr_StringList *evec_SymbologyStyleInfoListGetSymbolDataNames(Edlm_List *list, Eant_SymbolLibrary *library,
                                                                         Eerr_ErrorReport **err) try {
  return Names<SymbolKind>(__func__, list, library, err);
} TAVIRON_GUARD(err, nullptr)

// The names of a class's styles, by class.
#define TAVIRON_EVEC_CLASS_NAMES(Class, member, Kind, library, ListName)                                            \
  extern "C" Estr_StringList *evec_SymbologyGet##Class##SymbologyClassNames(Evec_Symbology *symbology,             \
                                                                           Eerr_ErrorReport **err) try {           \
    lower::Clear(err);                                                                                             \
    if (!symbology) return lower::Report(err, __func__, 1, "Invalid input symbology"), nullptr;                    \
    return ClassNames<Kind>(__func__, &symbology->member, symbology->library,                                      \
                            evec_SymbologyStyleInfoListGet##ListName##Names,                                       \
                            "evec_SymbologyStyleInfoListGet" #ListName "Names", err);                             \
  }                                                                                                                \
  TAVIRON_GUARD(err, nullptr)

TAVIRON_EVEC_CLASS_NAMES(Arc, arc, LineKind, styleLibrary, LineStyle)
TAVIRON_EVEC_CLASS_NAMES(Polygon, polygon, FillKind, styleLibrary, FillStyle)
TAVIRON_EVEC_CLASS_NAMES(Attribute, attribute, TextKind, styleLibrary, TextStyle)
TAVIRON_EVEC_CLASS_NAMES(Point, label, SymbolKind, symbolLibrary, SymbolData)

extern "C" void evec_SymbologyStyleInfoUpdateSymbolData(Evec_SymbologyStyleInfo *newInfo, Eant_SymbolLibrary *newLibrary,
                                                        Eant_StyleLibrary *newStyles, Evec_SymbologyStyleInfo *oldInfo,
                                                        Eant_SymbolLibrary *oldLibrary, Eant_StyleLibrary *oldStyles,
                                                        Eerr_ErrorReport **err) try {
  // The template's bool is not passed on, because the C interface tells failure through err alone.
  // ListUpdate reads the bool when it calls the template itself.
  Update<SymbolKind>(__func__, newInfo, newLibrary, newStyles, oldInfo, oldLibrary, oldStyles, err);
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SymbologyStyleInfoListUpdateSymbolData(Edlm_List *newList, int32_t count,
                                                            Eant_SymbolLibrary *newLibrary, Eant_StyleLibrary *newStyles,
                                                            Edlm_List **oldList, Eant_SymbolLibrary *oldLibrary,
                                                            Eant_StyleLibrary *oldStyles, Eerr_ErrorReport **err) try {
  ListUpdate<SymbolKind>(__func__, newList, count, newLibrary, newStyles, oldList, oldLibrary, oldStyles, err);
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SymbologyStyleInfoCreateAndReplaceLineStyle(Evec_SymbologyStyleInfo *info,
                                                                 Eant_StyleLibrary *library,
                                                                 const Evec_SymbologyStyleInfo *defaultInfo,
                                                                 Eant_StyleLibrary *defaultLibrary, int32_t red,
                                                                 int32_t green, int32_t blue, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyStyleInfoCreateAndReplaceLineStyle";
  // CopyDefault uses the codes 1 to 4 and has already reported when it returns null, so the codes
  // of this function start at 5.
  Eant_LineStyle *style = CopyDefault<LineKind>(kReporter, info, library, defaultInfo, defaultLibrary, err);
  if (!style) return;
  lower::CalleeReport inner;
  // One line, of the first line's width.
  const bool lines = style->overLines.data && style->overLines.count > 0;
  // Width and colour are read before the composition is made anew below, which replaces the lines
  // they come from. Without lines they fall back to 0.0 and -1.
  const double width = lines ? style->overLines.data[0].width : 0.0;
  const int32_t firstColor = lines ? style->overLines.data[0].color : -1;
  // A default with three lines is cut down to one, which the next step fills with the saved width.
  // A style with one line or none keeps its composition.
  if (style->overLines.count > 1 && !eant_LineCompositionCreate(1, &style->overLines, &inner))
    return lower::ReportCallee(err, inner, kReporter, 5, "eant_LineCompositionCreate");
  const int32_t color = ColorOf(kReporter, 6, library, red, green, blue, err);
  if (color < 0) return;
  // A displayed line takes the new colour. A line that exists but is not displayed is given back
  // its first line's colour and width. With neither, no line is set.
  if (style->displayLine || lines) {
    // The arguments after a key are variadic, so the compiler does not check them. Their order and
    // types must be what the key expects; width, for instance, has to stay a double.
    eant_LineStyleSetValues(eint_GetInit(), library, style, &inner, EANT_KEY_OVERLINE, 0, width,
                            style->displayLine ? color : firstColor, 0);
    if (inner) return lower::ReportCallee(err, inner, kReporter, 7, "eant_LineStyleSetValues");
  }
  // The symbol's own units, scale, spacing, offset and effect are passed back unchanged; the
  // colour arguments are the ones that may differ. When the line is displayed the symbol keeps its
  // override flag. When it is not, the flag is forced to 1 so that the requested colour shows on
  // the symbol.
  if (style->useSymbol && style->lineSymbol) {
    const Eant_LineSymbol &symbol = *style->lineSymbol;
    eant_LineStyleSetValues(eint_GetInit(), library, style, &inner, EANT_KEY_LINESYMBOL, UnitsSystem(symbol.scaleUnits),
                            UnitsName(symbol.scaleUnits), UnitsSystem(symbol.positionUnits),
                            UnitsName(symbol.positionUnits), symbol.scale, symbol.spacing, symbol.offset, symbol.effect,
                            symbol.symbol, style->displayLine ? symbol.colorOverrideFlag : 1, color, 0);
    if (inner) return lower::ReportCallee(err, inner, kReporter, 8, "eant_LineStyleSetValues");
  }
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SymbologyStyleInfoCreateAndReplaceFillStyle(Evec_SymbologyStyleInfo *info,
                                                                 Eant_StyleLibrary *library,
                                                                 const Evec_SymbologyStyleInfo *defaultInfo,
                                                                 Eant_StyleLibrary *defaultLibrary, int32_t red,
                                                                 int32_t green, int32_t blue, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyStyleInfoCreateAndReplaceFillStyle";
  Eant_FillStyle *style = CopyDefault<FillKind>(kReporter, info, library, defaultInfo, defaultLibrary, err);
  if (!style) return;
  const int32_t color = ColorOf(kReporter, 5, library, red, green, blue, err);
  if (color < 0) return;
  lower::CalleeReport inner;
  const Eant_FillPattern *fill = style->pattern;
  // Needs the pattern record, its flag and the pattern itself. If one is missing, the fill is set
  // as a plain colour in the other branch.
  if (fill && fill->patternFill && fill->pattern) {
    // A pattern keeps its symbol: the solid part takes the colour, or else the pattern's override.
    const Eant_PatternFill &p = *fill->pattern;
    // Decides where the colour goes. With a solid part, that part takes it and the symbol keeps
    // its own flag and override colour. Without one, the fill's stored colour is kept, the flag
    // becomes 1 and the new colour becomes the symbol's override.
    const bool solid = fill->solidFill != 0;
    eant_FillStyleSetValues(eint_GetInit(), library, style, &inner, EANT_KEY_PATTERN, 1, fill->solidFill,
                            solid ? color : fill->color, fill->patternFill, UnitsSystem(p.scaleUnits),
                            UnitsName(p.scaleUnits), UnitsSystem(p.positionUnits), UnitsName(p.positionUnits), p.scale,
                            p.xsep, p.ysep, p.symbol, solid ? p.colorOverrideFlag : 1, solid ? p.overrideColor : color,
                            0);
  } else {
    eant_FillStyleSetValues(eint_GetInit(), library, style, &inner, EANT_KEY_FILL, 1, color, 0);
  }
  if (inner) return lower::ReportCallee(err, inner, kReporter, 6, "eant_FillStyleSetValues");
  // Done after both branches, so a trace that came over with the default's record is replaced
  // whichever kind of fill was set.
  eant_FillStyleSetValues(eint_GetInit(), library, style, &inner, EANT_KEY_TRACE, 0, -1, 0);
  if (inner) lower::ReportCallee(err, inner, kReporter, 8, "eant_FillStyleSetValues");
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SymbologyStyleInfoCreateAndReplaceTextStyle(Evec_SymbologyStyleInfo *info,
                                                                 Eant_StyleLibrary *library,
                                                                 const Evec_SymbologyStyleInfo *defaultInfo,
                                                                 Eant_StyleLibrary *defaultLibrary, int32_t red,
                                                                 int32_t green, int32_t blue, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyStyleInfoCreateAndReplaceTextStyle";
  lower::CalleeReport inner;
  // The entry's text keeps its own fill style.
  const Eant_TextStyle *before = info && defaultInfo ? eant_TextStyleLookupInLibrary(library, info->style, &inner) : nullptr;
  // Read before CopyDefault, which overwrites the record with the default's fill number. If the
  // entry's style cannot be found, -1 is kept for the moment and CopyDefault ends the call.
  const int32_t ownFill = before && !inner ? before->fillStyle : -1;
  // The early lookup's report is dropped because CopyDefault repeats the lookup and reports the
  // failure with its own code. Null entries skip the early lookup for the same reason.
  inner.Drop();
  Eant_TextStyle *style = CopyDefault<TextKind>(kReporter, info, library, defaultInfo, defaultLibrary, err);
  if (!style) return;
  // The copied number belongs to the default library. Putting the entry's own number back keeps
  // the text tied to a fill style of its own library, which is then recoloured in place.
  style->fillStyle = ownFill;
  Eant_FillStyle *fill = eant_FillStyleLookupInLibrary(library, ownFill, &inner);
  if (!fill || inner) return lower::ReportCallee(err, inner, kReporter, 5, "eant_FillStyleLookupInLibrary");
  const int32_t color = ColorOf(kReporter, 6, library, red, green, blue, err);
  if (color < 0) return;
  eant_FillStyleSetValues(eint_GetInit(), library, fill, &inner, EANT_KEY_FILL, 1, color, 0);
  if (inner) return lower::ReportCallee(err, inner, kReporter, 7, "eant_FillStyleSetValues");
  // The copied underline and shadow styles are also numbers of the default library. Setting them
  // to -1 detaches them, and the release of a text style skips a dependent numbered -1. The 0.0
  // arguments must stay doubles, as the call is variadic.
  eant_TextStyleSetValues(eint_GetInit(), library, style, &inner, EANT_KEY_UNDERLINE, 0, 0.0, EANT_KEY_UNDERLINESTYLE, -1,
                          EANT_KEY_SHADOW, 0, 0.0, 0.0, EANT_KEY_SHADOWSTYLE, -1, 0);
  if (inner) lower::ReportCallee(err, inner, kReporter, 8, "eant_TextStyleSetValues");
} TAVIRON_GUARD_VOID(err)

extern "C" int32_t evec_SymbologyStyleInfoCreateAndReplaceSymbolData(
    Evec_SymbologyStyleInfo *info, Eant_SymbolLibrary *symbolLibrary, Eant_StyleLibrary *styleLibrary,
    const Evec_SymbologyStyleInfo *defaultInfo, Eant_SymbolLibrary *defaultLibrary, int32_t red, int32_t green,
    int32_t blue, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyStyleInfoCreateAndReplaceSymbolData";
  // The record itself is not needed here, because the colour is kept in the entry and not in the
  // definition. A non-null result also shows that info is not null, which the lines below rely on.
  if (!CopyDefault<SymbolKind>(kReporter, info, symbolLibrary, defaultInfo, defaultLibrary, err)) return -1;
  // The colour is created in the style library, not in the symbol library that holds the
  // definition, since override colours are numbers of a style library.
  const int32_t color = ColorOf(kReporter, 5, styleLibrary, red, green, blue, err);
  if (color < 0) return -1;
  // An entry stored with fewer parameters has no place for the override colour.
  if (info->params && info->paramCount > EVEC_PARAM_OVERRIDE_COLOR) info->params[EVEC_PARAM_OVERRIDE_COLOR] = color;
  // The number is returned even if the entry had no slot for it, so the caller can still learn
  // which colour was made. A result of -1 means failure.
  return color;
} TAVIRON_GUARD(err, -1)
