// The style text file: its grammar for the lower layer's parser and the actions that build the
// library.
//
// Every style is made and added to the library when its value opens, so numbers follow the order
// of the opening braces; a whole entry names its style when it closes. The parse state keeps the
// style of each kind being filled (kinds never nest in themselves: colours sit in line and fill
// values, lines in fill and text values, fills in text values) and, for line and text styles, the
// units that "paperunits" named: a length is converted into the units of the innermost line or
// text style being filled, so an inline line inside a text style leaves the text's units alone.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "eant_stylefile.h"
#include "eant_stylelib.h"
#include "ecvt.h"
#include "efio.h"
#include "eint.h"
#include "elex.h"
#include "emsc.h"

namespace lower = taviron::lower;

namespace {

// Turns a style text, given as a string or a file, into a filled style library.
// eant_StyleFileParse hands kGrammar to elex_Parse, and each matched rule comes back through
// eant_StyleParseAction to Act, which picks the work by rule number. The actions share one parse
// state: Open makes a style current, the attribute rules write to it, and Close ends it, so the
// opening rule of a value has to run before its attributes. Results travel between rules in
// Elex_Value: style numbers in integer, lengths and angles in number, names in string.
constexpr const char *kReporter = "eant_StyleFileParse";
constexpr const char *kAction = "eant_StyleParseAction";

// The rules, numbered from 1 in the order of kRules.
enum Rule : int32_t {
  // kFile is 1 and the rest count up, so kRuleEnd is one more than the number of rules. A new rule
  // needs its enumerator and its text at the same place in both lists. The assert after kRules
  // compares only the totals: two swapped texts would pass it and run each other's actions.
  kFile = 1, kFileError, kSectionsFirst, kSectionsNext, kSectionColors, kSectionLines, kSectionFills,
  kSectionTexts, kColorEntriesFirst, kColorEntriesNext, kLineEntriesFirst, kLineEntriesNext, kFillEntriesFirst,
  kFillEntriesNext, kTextEntriesFirst, kTextEntriesNext, kColorEntry, kLineEntry, kFillEntry, kTextEntry,
  kColorBegin, kColorValue, kColorRefName, kColorRefValue,
  kLineBegin, kLineValue, kLineAttrsFirst, kLineAttrsNext, kLineBasedOn, kLinePaperUnits, kLineMapUnits,
  kLinePattern, kLineOverlay, kLineJoin, kLineStartEnd, kLineEndEnd, kLineArrow, kJoinRound, kJoinButt,
  kJoinBevel, kJoinMitre, kEndRound, kEndButt, kEndSquare, kEndArrow, kArrow, kArrowFillDefault, kArrowFilled,
  kArrowUnfilled, kArrowFlat, kArrowStick, kDashesFirst, kDashesNext, kDash, kOverlaysFirst, kOverlaysNext,
  kOverlay, kLineRefName, kLineRefValue,
  kFillBegin, kFillValue, kFillAttrsFirst, kFillAttrsNext, kFillBasedOn, kFillColor, kFillOutline, kFillRefName,
  kFillRefValue,
  kTextBegin, kTextValue, kTextAttrsFirst, kTextAttrsNext, kTextBasedOn, kTextPaperUnits, kTextMapUnits,
  kTextFont, kTextSlant, kTextLineSpacing, kTextCharSpacing, kTextExtension, kTextFill, kTextUnderline,
  kTextShadow,
  kNameWord, kNameString, kNumberInteger, kNumberFloat, kNumberNegative, kLength, kLengthUnit, kAngle,
  kAngleUnit,
  kRuleEnd
};

// The opening brace of a value is a rule of its own (colorbegin, linebegin, fillbegin, textbegin)
// so that an action can make the style before anything between the braces is reduced. With the
// brace written directly into the value rule, the attributes would be handled while no style is
// current. The list rules are left-recursive and start from one element, so an empty section or an
// empty line, fill or text value does not match; only arrowfill and arrowstick may be left out.
const char *const kRules[] = {
    "eant_StyleFile: sections",
    "eant_StyleFile: error",
    "sections: section",
    "sections: sections section",
    "section: COLORS '{' colorentries '}'",
    "section: LINESTYLES '{' lineentries '}'",
    "section: FILLSTYLES '{' fillentries '}'",
    "section: TEXTSTYLES '{' textentries '}'",
    "colorentries: colorentry",
    "colorentries: colorentries colorentry",
    "lineentries: lineentry",
    "lineentries: lineentries lineentry",
    "fillentries: fillentry",
    "fillentries: fillentries fillentry",
    "textentries: textentry",
    "textentries: textentries textentry",
    "colorentry: name STRING colorvalue",
    "lineentry: name STRING linevalue",
    "fillentry: name STRING fillvalue",
    "textentry: name STRING textvalue",
    "colorbegin: '{'",
    "colorvalue: colorbegin number number number '}'",
    "colorref: name",
    "colorref: colorvalue",
    "linebegin: '{'",
    "linevalue: linebegin lineattrs '}'",
    "lineattrs: lineattr",
    "lineattrs: lineattrs lineattr",
    "lineattr: BASEDON name",
    "lineattr: PAPERUNITS name",
    "lineattr: MAPUNITS",
    "lineattr: PATTERN '{' dashes '}'",
    "lineattr: OVERLAY '{' overlays '}'",
    "lineattr: LINEJOIN join",
    "lineattr: STARTLINEEND lineend",
    "lineattr: ENDLINEEND lineend",
    "lineattr: arrow",
    "join: ROUNDJOIN",
    "join: BUTTJOIN",
    "join: BEVELJOIN",
    "join: MITREJOIN",
    "lineend: ROUNDEND",
    "lineend: BUTTEND",
    "lineend: SQUAREEND",
    "lineend: arrow",
    "arrow: ARROWEND angle angle length arrowfill arrowstick",
    "arrowfill:",
    "arrowfill: FILLEDARROW",
    "arrowfill: UNFILLEDARROW",
    "arrowstick:",
    "arrowstick: STICKARROW",
    "dashes: dash",
    "dashes: dashes ',' dash",
    "dash: length length",
    "overlays: overlay",
    "overlays: overlays ',' overlay",
    "overlay: colorref length",
    "lineref: name",
    "lineref: linevalue",
    "fillbegin: '{'",
    "fillvalue: fillbegin fillattrs '}'",
    "fillattrs: fillattr",
    "fillattrs: fillattrs fillattr",
    "fillattr: BASEDON name",
    "fillattr: FILLCOLOR colorref",
    "fillattr: OUTLINE lineref",
    "fillref: name",
    "fillref: fillvalue",
    "textbegin: '{'",
    "textvalue: textbegin textattrs '}'",
    "textattrs: textattr",
    "textattrs: textattrs textattr",
    "textattr: BASEDON name",
    "textattr: PAPERUNITS name",
    "textattr: MAPUNITS",
    "textattr: FONTNAME name",
    "textattr: SLANT angle",
    "textattr: LINESPACING number",
    "textattr: CHARSPACING number",
    "textattr: EXTENSION number",
    "textattr: FILL fillref",
    "textattr: UNDERLINE lineref length",
    "textattr: SHADOW fillref length length",
    "name: NAME",
    "name: STRING",
    "number: INTEGER",
    "number: FLOAT",
    "number: '-' number",
    "length: number",
    "length: number name",
    "angle: number",
    "angle: number name",
};
static_assert(std::size(kRules) == kRuleEnd - 1, "one rule text per rule number");

// The first string is the word in the file, the second the symbol by which kRules refers to it. A
// new keyword has to be spelled the same way in both tables, and the count in the assert below
// goes up with it.
const Elex_Keyword kKeywords[] = {
    {"arrowend", "ARROWEND"},       {"basedon", "BASEDON"},         {"beveljoin", "BEVELJOIN"},
    {"buttend", "BUTTEND"},         {"buttjoin", "BUTTJOIN"},       {"charspacing", "CHARSPACING"},
    {"colors", "COLORS"},           {"endlineend", "ENDLINEEND"},   {"extension", "EXTENSION"},
    {"fill", "FILL"},               {"fillcolor", "FILLCOLOR"},     {"filledarrow", "FILLEDARROW"},
    {"fillstyles", "FILLSTYLES"},   {"fontname", "FONTNAME"},       {"linejoin", "LINEJOIN"},
    {"linespacing", "LINESPACING"}, {"linestyles", "LINESTYLES"},   {"mapunits", "MAPUNITS"},
    {"mitrejoin", "MITREJOIN"},     {"outline", "OUTLINE"},         {"overlay", "OVERLAY"},
    {"paperunits", "PAPERUNITS"},   {"pattern", "PATTERN"},         {"roundend", "ROUNDEND"},
    {"roundjoin", "ROUNDJOIN"},     {"shadow", "SHADOW"},           {"squareend", "SQUAREEND"},
    {"slant", "SLANT"},             {"startlineend", "STARTLINEEND"}, {"stickarrow", "STICKARROW"},
    {"textstyles", "TEXTSTYLES"},   {"underline", "UNDERLINE"},     {"unfilledarrow", "UNFILLEDARROW"},
};
static_assert(std::size(kKeywords) == 33);

// The parse state.
struct Eant_StyleParseLocalData {
  Eint_InitToolkitData *toolkit = nullptr;
  Eant_StyleLibrary *library = nullptr; // owned until the parse hands it out
  // The style of each kind being filled, and its number.
  Eant_Color *color = nullptr;
  // These pointers are borrowed. Once Open has added a style it belongs to the library, so closing
  // a value only clears the pointer and the state never frees a style through it.
  Eant_LineStyle *line = nullptr;
  Eant_FillStyle *fill = nullptr;
  Eant_TextStyle *text = nullptr;
  // Set by Open and read by Close. One number per kind is enough because an inline value is always
  // of another kind than the values around it: a colour inside a line leaves lineNumber alone.
  int32_t colorNumber = -1, lineNumber = -1, fillNumber = -1, textNumber = -1;
  int32_t number = -1;   // of the style last made or looked up
  int32_t position = 0;  // of the next dash segment or overlaid line
  // Empty means that lengths are not converted, which is the case at the start of a line or text
  // value and again after "mapunits".
  std::optional<std::string> lineUnits, textUnits; // named by "paperunits"
  // A name is listed here from the moment its rule is reduced, so a parse that stops between the
  // name and the rule that uses it does not leak the string.
  std::vector<char *> names; // name strings taken from the parser and not yet used
};
using Local = Eant_StyleParseLocalData;

// Makes the state for one parse, with an empty library in it. Either allocation may fail, and both
// cases end in the one report below; a state without a library is then released by the HeapPtr.
void *eant_AllocStyleParseLocalData(void *, Eerr_ErrorReport **err) {
  lower::HeapPtr<Local> local(lower::HeapNew<Local>());
  lower::CalleeReport inner;
  if (local) local->names.reserve(8);
  if (local) local->library = eant_StyleLibraryCreate(&inner);
  if (!local || !local->library) {
    lower::ReportChained(err, inner, "eant_AllocStyleParseLocalData", 1, "Error allocating the style parse state");
    return nullptr;
  }
  local->toolkit = eint_GetInit();
  return local.release();
}

// Runs after success and failure alike. After success kFile has already set library to null, so
// the library given to the caller is out of reach here; after a failure the partly filled library
// is freed with the names that no action used.
void FreeStyleParseLocalData(void *data) {
  auto *local = static_cast<Local *>(data);
  eant_StyleLibraryFree(&local->library);
  for (char *name : local->names) emsc_HeapFree(name);
  lower::HeapDelete(local);
}

// A name string the parse state holds until an action uses it.
char *Hold(Local &local, char *name) {
  // The list may have to grow, and that can throw. The string is not in the list at that point, so
  // it is freed here before the exception goes on; otherwise nobody would own it.
  try {
    local.names.push_back(name);
  } catch (...) {
    emsc_HeapFree(name);
    throw;
  }
  return name;
}
// Takes a name off the list and frees it. An action calls this once the name has been used, on its
// failing paths too, and must not touch the string afterwards.
void Drop(Local &local, char *name) {
  for (auto at = local.names.begin(); at != local.names.end(); ++at) {
    // Compares pointers, not text: two held names may be spelled alike, and only the one passed in
    // may leave the list. Without the removal FreeStyleParseLocalData would free the same string
    // again.
    if (*at != name) continue;
    local.names.erase(at);
    break;
  }
  emsc_HeapFree(name);
}

// The operations of each kind.
template <class Record> struct Kind;
// Each specialization binds the library's functions for one kind and two pointers to members of
// the parse state, so that Open, Close, Name, Find and BasedOn are written once. For example,
// local.*Kind<Eant_Color>::current is local.color.
template <> struct Kind<Eant_Color> {
  static constexpr auto &Create = eant_ColorCreate;
  static constexpr auto &SetValues = eant_ColorSetValues;
  static constexpr auto &Add = eant_ColorAddToLibrary;
  static constexpr auto &Find = eant_ColorLookupInLibraryByName;
  static constexpr auto &At = eant_ColorLookupInLibrary;
  static constexpr auto &Free = eant_ColorFree;
  static constexpr Eant_Color *Local::*current = &Local::color;
  static constexpr int32_t Local::*number = &Local::colorNumber;
};
template <> struct Kind<Eant_LineStyle> {
  static constexpr auto &Create = eant_LineStyleCreate;
  static constexpr auto &SetValues = eant_LineStyleSetValues;
  static constexpr auto &Add = eant_LineStyleAddToLibrary;
  static constexpr auto &Find = eant_LineStyleLookupInLibraryByName;
  static constexpr auto &At = eant_LineStyleLookupInLibrary;
  static constexpr auto &Free = eant_LineStyleFree;
  static constexpr Eant_LineStyle *Local::*current = &Local::line;
  static constexpr int32_t Local::*number = &Local::lineNumber;
};
template <> struct Kind<Eant_FillStyle> {
  static constexpr auto &Create = eant_FillStyleCreate;
  static constexpr auto &SetValues = eant_FillStyleSetValues;
  static constexpr auto &Add = eant_FillStyleAddToLibrary;
  static constexpr auto &Find = eant_FillStyleLookupInLibraryByName;
  static constexpr auto &At = eant_FillStyleLookupInLibrary;
  static constexpr auto &Free = eant_FillStyleFree;
  static constexpr Eant_FillStyle *Local::*current = &Local::fill;
  static constexpr int32_t Local::*number = &Local::fillNumber;
};
template <> struct Kind<Eant_TextStyle> {
  static constexpr auto &Create = eant_TextStyleCreate;
  static constexpr auto &SetValues = eant_TextStyleSetValues;
  static constexpr auto &Add = eant_TextStyleAddToLibrary;
  static constexpr auto &Find = eant_TextStyleLookupInLibraryByName;
  static constexpr auto &At = eant_TextStyleLookupInLibrary;
  static constexpr auto &Free = eant_TextStyleFree;
  static constexpr Eant_TextStyle *Local::*current = &Local::text;
  static constexpr int32_t Local::*number = &Local::textNumber;
};

// Applies a keyword list (without its closing 0) to style; a failing call's report goes on as it
// stands.
template <class Record, class... Values>
bool Apply(Local &local, Record *style, Eerr_ErrorReport **err, Values... values) {
  lower::CalleeReport inner;
  // SetValues takes a variable argument list, so the compiler converts nothing to the type a
  // keyword expects. Callers must pass the exact type, hence 0.0 rather than 0 for a length and
  // the casts on null pointers and enumerators.
  Kind<Record>::SetValues(local.toolkit, local.library, style, &inner, values..., EANT_KEY_END);
  // Success is judged by the absence of a report; the call's return value is not looked at.
  if (!inner) return true;
  lower::PassOn(err, inner);
  return false;
}

// The same on the style of that kind being filled.
template <class Record, class... Values> bool ApplyCurrent(Local &local, Eerr_ErrorReport **err, Values... values) {
  Record *style = local.*Kind<Record>::current;
  if (!style) {
    lower::Report(err, kAction, 2, "No style is being filled");
    return false;
  }
  return Apply(local, style, err, values...);
}

// The units (keyword key) of the style being filled: paper units by name, the name then kept in
// `named`, or map units (no name).
template <class Record>
bool ApplyUnits(Local &local, Eerr_ErrorReport **err, int32_t key, std::optional<std::string> Local::*named,
                bool paper, char *units = nullptr) {
  // Map units carry no name. Clearing the stored one stops kLengthUnit from converting the lengths
  // that follow in this value.
  if (!paper) {
    (local.*named).reset();
    return ApplyCurrent<Record>(local, err, key, static_cast<int32_t>(EEVG_MAP), static_cast<const char *>(nullptr));
  }
  const bool set =
      ApplyCurrent<Record>(local, err, key, static_cast<int32_t>(EEVG_OUTPUT), static_cast<const char *>(units));
  // The name is stored only when the style accepted it, so the conversion target and the style's
  // own units stay in step. The assignment copies the text and therefore has to come before Drop
  // frees it.
  if (set) local.*named = units;
  Drop(local, units);
  return set;
}

// A value opens: a new style, its defaults, added to the library at once.
template <class Record, class... Values> bool Open(Local &local, Eerr_ErrorReport **err, Values... defaults) {
  lower::CalleeReport inner;
  Record *style = Kind<Record>::Create(&inner);
  if (!style) {
    lower::PassOn(err, inner);
    return false;
  }
  if constexpr (sizeof...(Values) > 0) {
    // The defaults go in before the style is added. Until then the style belongs to this function,
    // and a failure is undone by simply freeing it.
    if (!Apply(local, style, err, defaults...)) {
      Kind<Record>::Free(&style);
      return false;
    }
  }
  // From a successful Add on, the library owns the style. Only a failed Add leaves it to be freed
  // here.
  const int32_t number = Kind<Record>::Add(style, local.library, 0, &inner);
  if (inner) {
    Kind<Record>::Free(&style);
    lower::PassOn(err, inner);
    return false;
  }
  // Set last, so a failed Open never leaves a pointer to a freed style as the current one.
  local.*Kind<Record>::current = style;
  local.*Kind<Record>::number = local.number = number;
  return true;
}

// A value closes: its number is the value's, and no style of the kind is being filled.
template <class Record> void Close(Local &local, Elex_Value *value) {
  // The number goes up as the value of the whole braces. An entry rule finds its style again by
  // it, and a reference such as "fillcolor { ... }" passes it on exactly as if a name had been
  // looked up.
  value->integer = local.number = local.*Kind<Record>::number;
  local.*Kind<Record>::current = nullptr;
}

// An entry ends: its style gets the name and the description.
template <class Record> bool Name(Local &local, Elex_Value *top, Eerr_ErrorReport **err) {
  // The entry is name, description, value, so the name lies two below the top, the description one
  // below, and top[0] holds the number that Close left.
  char *name = top[-2].string;
  lower::Owned<char, emsc_HeapFree> description(top[-1].string);
  // The description is taken straight from the parser's value, not from the names list. Clearing
  // the field leaves the Owned object above as its single owner.
  top[-1].string = nullptr;
  lower::CalleeReport inner;
  Record *style = Kind<Record>::At(local.library, top[0].integer, &inner);
  const bool named = style && Apply(local, style, &inner, EANT_KEY_STYLENAME, name, EANT_KEY_DESCRIPTION,
                                    description.get());
  Drop(local, name);
  if (!named) lower::PassOn(err, inner);
  return named;
}

// The number of the style of that name defined so far.
template <class Record> bool Find(Local &local, char *name, Elex_Value *value, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Only styles already in the library can be found, so a style has to stand in the file before
  // the entries that refer to it by name.
  const int32_t number = Kind<Record>::Find(local.library, name, &inner);
  Drop(local, name);
  if (inner || number < 0) {
    lower::PassOn(err, inner);
    return false;
  }
  value->integer = local.number = number;
  return true;
}

// "basedon" name: the named style of the kind as base of the one being filled.
template <class Record> bool BasedOn(Local &local, char *name, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const int32_t number = Kind<Record>::Find(local.library, name, &inner);
  const bool based = !inner && number >= 0 &&
                     ApplyCurrent<Record>(local, &inner, EANT_KEY_BASESTYLE, static_cast<const char *>(nullptr),
                                          static_cast<const char *>(name), number);
  Drop(local, name);
  if (!based) lower::PassOn(err, inner);
  return based;
}

// Converts value from the units named `from`; false after the report, also when the value has no
// finite number in the other units.
bool Convert(double &value, const char *from, const char *to, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  double converted = 0;
  if (ecvt_UnitsConvertByName(&value, from, &converted, to, 1, &inner) != 0) {
    lower::PassOn(err, inner);
    return false;
  }
  if (!std::isfinite(converted)) {
    lower::Report(err, kAction, 3, "%g %s is out of range in %s", value, from, to);
    return false;
  }
  // Written only after both checks, so a failed conversion leaves the caller's number as it was
  // and the message above shows the original value.
  value = converted; // a warning of the "other" units is of no consequence
  return true;
}

// A colour component: the number truncated, refused outside the range of a 32-bit integer.
bool Component(double number, int32_t &component, Eerr_ErrorReport **err) {
  // The limits are exclusive and lie one beyond the range because the cast cuts off the fraction:
  // -2147483648.5 becomes -2147483648 and 2147483647.9 becomes 2147483647, both of which fit. The
  // test is written as a negation so that a NaN, for which every comparison is false, is refused
  // too; casting a number outside the range would be undefined.
  if (!(number > -2147483649.0 && number < 2147483648.0)) {
    lower::Report(err, kAction, 1, "Color value %g is outside the range of a 32-bit integer", number);
    return false;
  }
  component = static_cast<int32_t>(number);
  return true;
}

// Does the work of one rule; false means that the parse has to fail. top[0] is the value of the
// rule's last symbol and top[-1] the one before it, with keywords and braces counted as well, so
// the offsets below have to change whenever a symbol is added to a rule's text.
bool Act(Local &local, int32_t rule, Elex_Value *top, Elex_Value *value, void **result, Eerr_ErrorReport **err) {
  switch (rule) {
  // The whole text has been read. The exchange moves the library out of the state, so that freeing
  // the state afterwards does not free the result.
  case kFile:
    *result = std::exchange(local.library, nullptr);
    return true;
  case kColorEntry: return Name<Eant_Color>(local, top, err);
  case kLineEntry: return Name<Eant_LineStyle>(local, top, err);
  case kFillEntry: return Name<Eant_FillStyle>(local, top, err);
  case kTextEntry: return Name<Eant_TextStyle>(local, top, err);

  case kColorBegin: return Open<Eant_Color>(local, err);
  case kColorValue: {
    // The last symbol is the closing brace at top[0], so the three numbers are top[-3], top[-2]
    // and top[-1], which is i - 3 for i from 0 to 2.
    int32_t rgb[3];
    for (int32_t i = 0; i < 3; ++i)
      if (!Component(top[i - 3].number, rgb[i], err)) return false;
    if (!ApplyCurrent<Eant_Color>(local, err, EANT_KEY_RGB, rgb[0], rgb[1], rgb[2])) return false;
    Close<Eant_Color>(local, value);
    return true;
  }
  case kColorRefName: return Find<Eant_Color>(local, top[0].string, value, err);

  case kLineBegin:
    // Units named in an earlier line value must not apply to this one.
    local.lineUnits.reset();
    return Open<Eant_LineStyle>(local, err);
  case kLineValue: Close<Eant_LineStyle>(local, value); return true;
  case kLineBasedOn: return BasedOn<Eant_LineStyle>(local, top[0].string, err);
  case kLinePaperUnits:
    return ApplyUnits<Eant_LineStyle>(local, err, EANT_KEY_STYLEUNITS, &Local::lineUnits, true, top[0].string);
  case kLineMapUnits: return ApplyUnits<Eant_LineStyle>(local, err, EANT_KEY_STYLEUNITS, &Local::lineUnits, false);
  case kLinePattern:
  // These run when the closing brace is reached, after the dashes or overlays have been numbered.
  // The reset is for the next list, so that a second pattern, or an overlay after a pattern,
  // starts at 0 again.
  case kLineOverlay: local.position = 0; return true;
  case kLineJoin: return ApplyCurrent<Eant_LineStyle>(local, err, EANT_KEY_LINEJOIN, top[0].integer);
  case kLineStartEnd: return ApplyCurrent<Eant_LineStyle>(local, err, EANT_KEY_STARTLINEEND, top[0].integer);
  case kLineEndEnd: return ApplyCurrent<Eant_LineStyle>(local, err, EANT_KEY_ENDLINEEND, top[0].integer);
  case kJoinRound:
  // Joins and line ends are numbered separately but share the cases: 0 is round, 1 butt, 2 bevel
  // or square, 3 mitre or arrow. lineattr passes the number on to the style.
  case kEndRound: value->integer = 0; return true;
  case kJoinButt:
  case kEndButt: value->integer = 1; return true;
  case kJoinBevel:
  case kEndSquare: value->integer = 2; return true;
  case kJoinMitre:
  case kEndArrow: value->integer = 3; return true;
  case kArrow:
    // The arrow's shape is written to the style here, whether the arrow stands alone or after
    // "startlineend" or "endlineend". The 3 is what a line end needs to select the arrow; an arrow
    // standing alone sets the shape but no end.
    value->integer = 3;
    return ApplyCurrent<Eant_LineStyle>(local, err, EANT_KEY_ARROWEND, top[-4].number, top[-3].number, top[-2].number,
                                        top[-1].integer, top[0].integer);
  case kArrowFillDefault:
  case kArrowFilled: value->integer = 1; return true;
  case kArrowUnfilled:
  case kArrowFlat: value->integer = 0; return true;
  case kArrowStick: value->integer = 1; return true;
  case kDash:
    // The position counts up from one dash to the next: "pattern { 2 1, 4 1 }" sets segment 0 to 2
    // and 1, then segment 1 to 4 and 1.
    return ApplyCurrent<Eant_LineStyle>(local, err, EANT_KEY_LINEPATTERN, local.position++, top[-1].number,
                                        top[0].number);
  case kOverlay:
    return ApplyCurrent<Eant_LineStyle>(local, err, EANT_KEY_OVERLINE, local.position++, top[0].number,
                                        top[-1].integer);
  case kLineRefName: return Find<Eant_LineStyle>(local, top[0].string, value, err);

  // A new fill has both its filling and its outline switched off; "fillcolor" and "outline" switch
  // them on by passing 1 with a style number.
  case kFillBegin: return Open<Eant_FillStyle>(local, err, EANT_KEY_FILL, 0, 0, EANT_KEY_TRACE, 0, 0);
  case kFillValue: Close<Eant_FillStyle>(local, value); return true;
  case kFillBasedOn: return BasedOn<Eant_FillStyle>(local, top[0].string, err);
  case kFillColor: return ApplyCurrent<Eant_FillStyle>(local, err, EANT_KEY_FILL, 1, top[0].integer);
  case kFillOutline: return ApplyCurrent<Eant_FillStyle>(local, err, EANT_KEY_TRACE, 1, top[0].integer);
  case kFillRefName: return Find<Eant_FillStyle>(local, top[0].string, value, err);

  case kTextBegin:
    local.textUnits.reset();
    // Underline and shadow start switched off, with zero lengths, until their own attributes pass
    // 1.
    return Open<Eant_TextStyle>(local, err, EANT_KEY_UNDERLINE, 0, 0.0, EANT_KEY_SHADOW, 0, 0.0, 0.0);
  case kTextValue: Close<Eant_TextStyle>(local, value); return true;
  case kTextBasedOn: return BasedOn<Eant_TextStyle>(local, top[0].string, err);
  case kTextPaperUnits:
    return ApplyUnits<Eant_TextStyle>(local, err, EANT_KEY_TEXTUNITS, &Local::textUnits, true, top[0].string);
  case kTextMapUnits: return ApplyUnits<Eant_TextStyle>(local, err, EANT_KEY_TEXTUNITS, &Local::textUnits, false);
  case kTextFont: {
    char *font = top[0].string;
    const bool set = ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_FONTNAME, static_cast<const char *>(font));
    Drop(local, font);
    return set;
  }
  case kTextSlant: return ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_TEXTSLANT, top[0].number);
  case kTextLineSpacing: return ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_TEXTLNSPACE, top[0].number);
  case kTextCharSpacing: return ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_TEXTCHSPACE, top[0].number);
  case kTextExtension: return ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_TEXTCHEXT, top[0].number);
  case kTextFill: return ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_TEXTFILL, top[0].integer);
  case kTextUnderline:
    // The symbols are lineref and length, so the line's number is one below the top. An inline
    // line is already closed when the length is reduced, so the length is converted into the
    // text's units and not the line's.
    return ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_UNDERLINE, 1, top[0].number, EANT_KEY_UNDERLINESTYLE,
                                        top[-1].integer);
  case kTextShadow:
    // The fill's number lies two below the top, beneath the two lengths.
    return ApplyCurrent<Eant_TextStyle>(local, err, EANT_KEY_SHADOW, 1, top[-1].number, top[0].number,
                                        EANT_KEY_SHADOWSTYLE, top[-2].integer);

  case kNameWord:
  // Ownership passes to the names list. Each rule that takes a name has to end in Drop, or the
  // string stays allocated until the state is freed.
  case kNameString: value->string = Hold(local, top[0].string); return true;
  // The rule refers to number itself, so signs may be repeated: "- - 5" gives -5 and then 5.
  case kNumberNegative: value->number = -top[0].number; return true;
  case kLengthUnit: {
    // Into the units of the innermost line or text style being filled, when it has some.
    const std::optional<std::string> &units = local.line ? local.lineUnits : local.textUnits;
    char *unit = top[0].string;
    double number = top[-1].number;
    // Without named units the number stays as written. With them it is converted only if
    // "paperunits" came earlier in the same value, so the order of the attributes matters.
    const bool done = !units || Convert(number, unit, units->c_str(), err);
    Drop(local, unit);
    value->number = number;
    return done;
  }
  case kAngleUnit: {
    char *unit = top[0].string;
    double number = top[-1].number;
    // Angles are kept in radians. One without a unit does not pass through here and is therefore
    // taken as radians already.
    const bool done = Convert(number, unit, "radians", err);
    Drop(local, unit);
    value->number = number;
    return done;
  }
  default: return true; // the value of the first symbol goes on
  }
}

int32_t eant_StyleParseAction(const Elex_Grammar *, void *data, int32_t rule, Elex_Value *top, Elex_Value *value,
                              void **result, Eerr_ErrorReport **err) {
  auto &local = *static_cast<Local *>(data);
  if (rule == kFileError) return ELEX_FAIL; // the syntax error's report goes on; the library is freed with the state
  if (!Act(local, rule, top, value, result, err)) return ELEX_FAIL;
  // The rule for the whole file ends the parse at once, since the library has left the state and
  // no further action may use it.
  return rule == kFile ? ELEX_STOP : ELEX_CONTINUE;
}

// Both counts are taken from the tables, so a new rule or keyword needs no change here.
const Elex_Grammar kGrammar = {"stylefile",
                               kRules,
                               static_cast<int32_t>(std::size(kRules)),
                               kKeywords,
                               static_cast<int32_t>(std::size(kKeywords)),
                               eant_StyleParseAction,
                               eant_AllocStyleParseLocalData,
                               FreeStyleParseLocalData,
                               200,
                               1000};

} // namespace

// Parses text or the named file and returns a library that the caller then owns, or null with a
// report in err.
extern "C" Eant_StyleLibrary *eant_StyleFileParse(const char *text, const char *fileName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The default style file is used only when neither argument is given.
  if (!text && !fileName) fileName = EANT_STYLE_FILE;
  lower::CalleeReport inner;
  lower::Owned<Efio_SearchList, efio_FreeSL> path(efio_CreateSLFromEnv(0, "NORIX_STYLE_PATH", ".", &inner));
  if (!path) {
    lower::ReportCallee(err, inner, kReporter, 1, "efio_CreateSLFromEnv");
    return nullptr;
  }
  auto *library = static_cast<Eant_StyleLibrary *>(
      elex_Parse(&kGrammar, nullptr, emsc_AddressOf_elex_Scanner(), text, fileName, path.get(), 0, &inner));
  // A report counts as failure even when a library came back, so the caller gets either a library
  // or a report, never both.
  if (!library || inner) {
    eant_StyleLibraryFree(&library);
    lower::ReportCallee(err, inner, kReporter, 2, "elex_Parse");
    return nullptr;
  }
  library->modified = 1;
  return library;
} TAVIRON_GUARD(err, nullptr)
