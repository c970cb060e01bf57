// Writing an edited style back over a style of another library under that library's number: the
// edited style is evaluated into a self-contained copy, what it refers to is brought across, and
// the copy takes the place of the old entry.
#include "eant_element.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "eint.h"
#include "evec_layer_internal.h"
#include "evec_symbology.h"

namespace lower = taviron::lower;

namespace {

using Conversion = lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree>;

// The fixed conversion styles are evaluated against, so that no layer's units enter the copy.
bool MakeConversion(const char *reporter, int32_t code, Conversion &conversion, Eerr_ErrorReport **err) {
  // Errors of the calls below are collected in a local report first, and that is passed on through
  // `err` under this file's own reporter and code.
  lower::CalleeReport inner;
  conversion.reset(eant_CoordSysConversionSetValues(nullptr, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0, "points", "points", &inner));
  // Both must hold: a conversion returned together with a report counts as a failure. It then
  // stays in `conversion`, whose owner frees it.
  if (conversion && !inner) return true;
  lower::ReportCallee(err, inner, reporter, code, "eant_CoordSysConversionSetValues");
  return false;
}

// Copies a colour of the new library into the old one (an equal colour reused) and puts its
// number there in place; -1 stays -1.
bool MoveColor(const char *reporter, int32_t code, const char *message, int32_t &color, Eant_StyleLibrary *from,
               Eant_StyleLibrary *to, Eerr_ErrorReport **err) {
  // -1 stands for no colour, so there is nothing to look up in `from`, and the record keeps its
  // -1.
  if (color == -1) return true;
  lower::CalleeReport inner;
  const int32_t moved = eant_ColorCopyBetweenLibraries(color, from, to, 1, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, code, "%s", message);
    return false;
  }
  // Written after the check, so a failed copy leaves the number of the new library in the record.
  // The callers then return and drop the evaluated record instead of storing it.
  color = moved;
  return true;
}

// A style a fill or text style refers to, moved by the rule: released when only the old style
// had one, copied when only the new one has, replaced in place when both have.
struct DependentRule {
  // The three are references to functions, not pointers, so a rule cannot be built with one of
  // them missing.
  void (&release)(int32_t, Eant_StyleLibrary *, Eerr_ErrorReport **);
  int32_t (&copy)(int32_t, Eant_StyleLibrary *, Eant_StyleLibrary *, int32_t, Eerr_ErrorReport **);
  void (&replace)(int32_t, Eant_StyleLibrary *, int32_t, Eant_StyleLibrary *, Eerr_ErrorReport **);
  // Codes and messages stand in the order copy, replace, release, while the functions above start
  // with release. Keep to this when filling in a rule by position.
  int32_t copyCode, replaceCode, releaseCode;
  const char *copyMessage, *replaceMessage, *releaseMessage;
};

// The number the evaluated copy takes goes into `number` (the new dependent's on entry).
bool MoveDependent(const char *reporter, const DependentRule &rule, int32_t &number, Eant_StyleLibrary *from,
                   int32_t old, Eant_StyleLibrary *to, Eerr_ErrorReport **err) {
  // Worked through with new number 5 and old number 3: entry 3 of `to` gets the content of style
  // 5, and `number` becomes 3. With old -1, style 5 is copied and `number` becomes what the copy
  // returns. With new -1, entry 3 is released and `number` stays -1.
  lower::CalleeReport inner;
  // The edited style has no dependent. Its -1 is already right for the old library, so at most the
  // old dependent has to go.
  if (number == -1) {
    if (old == -1) return true;
    rule.release(old, to, &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, rule.releaseCode, "%s", rule.releaseMessage), false;
    return true;
  }
  if (old == -1) {
    const int32_t copied = rule.copy(number, from, to, 0, &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, rule.copyCode, "%s", rule.copyMessage), false;
    // The copy's number is one of the `to` library. Leaving 5 here would make the stored style
    // point at whatever has that number in the old library.
    number = copied;
    return true;
  }
  rule.replace(number, from, old, to, &inner);
  if (inner) return lower::ReportChained(err, inner, reporter, rule.replaceCode, "%s", rule.replaceMessage), false;
  // The old dependent keeps its number and gets new content, so the evaluated copy has to name
  // that number and not the one from the new library.
  number = old;
  return true;
}

// Hands the evaluated record to the library's replace; the record is freed when that fails.
template <class Record, class Owner, class Library>
void Replace(const char *reporter, int32_t code, const char *callee,
             void (&replace)(Record *, int32_t, Library *, Eerr_ErrorReport **), Owner &record, int32_t number,
             Library *library, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The raw pointer is passed while `record` still owns it, so on failure the caller's owner frees
  // the record as it goes out of scope.
  replace(record.get(), number, library, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, code, callee);
  // The library has the record now, and letting the owner free it as well would leave the library
  // with a dangling entry. An emptied owner also tells the caller that the replace worked, which
  // the symbol function below relies on.
  record.release();
}

// The style of a number evaluated into a self-contained record against the fixed conversion
// (codes: 1 lookup, 2 conversion, 3 evaluation); empty after a report.
template <class Owner, class Record, class Evaluate>
Owner EvaluatedStyle(const char *reporter, Eant_StyleLibrary *library, int32_t number,
                     Record *(&lookup)(Eant_StyleLibrary *, int32_t, Eerr_ErrorReport **), const char *lookupName,
                     Evaluate &evaluate, const char *evaluateName, Eerr_ErrorReport **err) {
  // The one local report serves the lookup and the evaluation. It is still empty at the evaluation
  // because a report from the lookup returns first.
  lower::CalleeReport inner;
  // The looked-up style is read as const and not freed here. Changes are made to the evaluated
  // record, so the entry in the new library stays as it was.
  const Record *style = lookup(library, number, &inner);
  if (!style || inner) return lower::ReportCallee(err, inner, reporter, 1, lookupName), Owner();
  Conversion conversion;
  if (!MakeConversion(reporter, 2, conversion, err)) return Owner();
  // The conversion is freed when this function returns, so it has to outlive just this call. The
  // evaluator is a template parameter so that line and fill styles can share these steps.
  Owner evaluated(evaluate(eint_GetInit(), library, style, 0, nullptr, conversion.get(), &inner));
  // The comma form reports and returns an empty owner in one statement. Callers test just the
  // owner, so each failing path here must leave a report and return it empty.
  if (!evaluated || inner) return lower::ReportCallee(err, inner, reporter, 3, evaluateName), Owner();
  return evaluated;
}

} // namespace

// Evaluates the new line style, rewrites the colour numbers inside that copy for the old library,
// and stores it under `oldNumber`. The colours are moved before the replace because the copy then
// belongs to the library. Fill and text styles reach this function through the rules kOutline and
// kUnderline.
extern "C" void evec_SymbologyReplaceLineStyleBetweenLibs(int32_t newNumber, Eant_StyleLibrary *newLibrary,
                                                          int32_t oldNumber, Eant_StyleLibrary *oldLibrary,
                                                          Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyReplaceLineStyleBetweenLibs";
  lower::Clear(err);
  auto evaluated = EvaluatedStyle<lower::Owned<Eant_LineStyle, eant_LineStyleFree>>(
      kReporter, newLibrary, newNumber, eant_LineStyleLookupInLibrary, "eant_LineStyleLookupInLibrary",
      eant_LineStyleEvaluate, "eant_LineStyleEvaluate", err);
  if (!evaluated) return;
  // A reference into the evaluated record: MoveColor writes the moved numbers straight into the
  // copy that is stored at the end.
  Eant_LineComposition &lines = evaluated->overLines;
  // The data pointer is tested along with the count, so a composition without lines passes through
  // with no colour moved.
  for (int32_t i = 0; lines.data && i < lines.count; ++i)
    if (!MoveColor(kReporter, 4, "Error returned from eant_ColorCopyBetweenLibraries", lines.data[i].color, newLibrary,
                   oldLibrary, err))
      return;
  // A line style may come without a symbol; its override colour is a number of the new library
  // like the line colours and needs the same move.
  if (evaluated->lineSymbol &&
      !MoveColor(kReporter, 5, "Error returned from eant_ColorCopyBetweenLibraries for lineSymbol overrideColor",
                 evaluated->lineSymbol->overrideColor, newLibrary, oldLibrary, err))
    return;
  Replace(kReporter, 6, "eant_LineStyleReplaceInLibrary", eant_LineStyleReplaceInLibrary, evaluated, oldNumber,
          oldLibrary, err);
} TAVIRON_GUARD_VOID(err)

namespace {

// The rule for a fill's `traceStyle`. Its codes start at 7 because the fill function uses 1 to 6
// itself.
constexpr DependentRule kOutline{eant_LineStyleDeleteFromLibrary, eant_LineStyleCopyBetweenLibraries,
                                 evec_SymbologyReplaceLineStyleBetweenLibs, 7, 8, 9,
                                 "Error returned from eant_LineStyleCopyBetweenLibraries",
                                 "Error returned from evec_SymbologyReplaceLineStyleBetweenLibs",
                                 "Error returned from eant_LineStyleDeleteFromLibrary"};

} // namespace

// Evaluates the new fill style, moves its colours and its outline to the old library, and then
// stores the copy under `oldNumber`. The outline goes before the replace because the copy must
// already hold the outline's final number when the library takes it.
extern "C" void evec_SymbologyReplaceFillStyleBetweenLibs(int32_t newNumber, Eant_StyleLibrary *newLibrary,
                                                          int32_t oldNumber, Eant_StyleLibrary *oldLibrary,
                                                          Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyReplaceFillStyleBetweenLibs";
  lower::Clear(err);
  auto evaluated = EvaluatedStyle<lower::Owned<Eant_FillStyle, eant_FillStyleFree>>(
      kReporter, newLibrary, newNumber, eant_FillStyleLookupInLibrary, "eant_FillStyleLookupInLibrary",
      eant_FillStyleEvaluate, "eant_FillStyleEvaluate", err);
  if (!evaluated) return;
  // A fill without a pattern has no colours to move and goes straight on to its outline.
  if (Eant_FillPattern *fill = evaluated->pattern) {
    if (!MoveColor(kReporter, 4, "Error returned from eant_ColorCopyBetweenLibraries for color", fill->color,
                   newLibrary, oldLibrary, err))
      return;
    if (fill->pattern &&
        !MoveColor(kReporter, 5, "Error returned from eant_ColorCopyBetweenLibraries for patternFill overrideColor",
                   fill->pattern->overrideColor, newLibrary, oldLibrary, err))
      return;
  }
  lower::CalleeReport inner;
  // The old entry is needed for its outline number, and it must be read before the replace below
  // puts the copy in its place.
  const Eant_FillStyle *old = eant_FillStyleLookupInLibrary(oldLibrary, oldNumber, &inner);
  if (!old || inner) return lower::ReportCallee(err, inner, kReporter, 6, "eant_FillStyleLookupInLibrary");
  // The old outline number is passed by value, so `old` is not read again once the library starts
  // to change.
  if (!MoveDependent(kReporter, kOutline, evaluated->traceStyle, newLibrary, old->traceStyle, oldLibrary, err)) return;
  Replace(kReporter, 6, "eant_FillStyleReplaceInLibrary", eant_FillStyleReplaceInLibrary, evaluated, oldNumber,
          oldLibrary, err);
} TAVIRON_GUARD_VOID(err)

namespace {

// The rule for a text's shadow, which is a fill style, so a shadow replaced in place brings its
// own outline along through the fill function.
constexpr DependentRule kShadow{eant_FillStyleDeleteFromLibrary, eant_FillStyleCopyBetweenLibraries,
                                evec_SymbologyReplaceFillStyleBetweenLibs, 7, 8, 9,
                                "Error returned from eant_FillStyleCopyBetweenLibraries",
                                "Error returned from evec_SymbologyReplaceFillStyleBetweenLibs for shadow",
                                "Error returned from eant_FillStyleDeleteFromLibrary"};
// The rule for a text's underline. Its codes go on from 10 so that a failure here can be told from
// one of the shadow, as both rules are used by the same function.
constexpr DependentRule kUnderline{eant_LineStyleDeleteFromLibrary, eant_LineStyleCopyBetweenLibraries,
                                   evec_SymbologyReplaceLineStyleBetweenLibs, 10, 11, 12,
                                   "Error returned from eant_LineStyleCopyBetweenLibraries",
                                   "Error returned from evec_SymbologyReplaceLineStyleBetweenLibs",
                                   "Error returned from eant_LineStyleDeleteFromLibrary"};

using TextRecord = lower::Owned<Eant_TextStyle, eant_TextStyleFree>;

// A text style of a library evaluated against the conversion (codes: lookup, then evaluate).
bool EvaluateText(const char *reporter, int32_t code, const char *which, int32_t number, Eant_StyleLibrary *library,
                  Eant_CoordSysConversion *conversion, TextRecord &evaluated, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The lookup fails under `code` and the evaluation under `code + 1`: 2 and 3 for the new style,
  // 4 and 5 for the old one.
  const Eant_TextStyle *style = eant_TextStyleLookupInLibrary(library, number, &inner);
  if (!style || inner) {
    lower::ReportChained(err, inner, reporter, code, "Error returned from eant_TextStyleLookupInLibrary for %s", which);
    return false;
  }
  evaluated.reset(eant_TextStyleEvaluate(eint_GetInit(), library, style, 0, nullptr, conversion, &inner));
  if (evaluated && !inner) return true;
  lower::ReportChained(err, inner, reporter, code + 1, "Error returned from eant_TextStyleEvaluate for %s",
                       code == 2 ? "newTextStyle" : "oldTextStyle");
  return false;
}

} // namespace

// Evaluates the new and the old text style, moves fill, shadow and underline one after the other,
// and stores the new copy under `oldNumber`. The old style is evaluated just to learn the numbers
// of its dependents in the old library.
extern "C" void evec_SymbologyReplaceTextStyleBetweenLibs(int32_t newNumber, Eant_StyleLibrary *newLibrary,
                                                          int32_t oldNumber, Eant_StyleLibrary *oldLibrary,
                                                          Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyReplaceTextStyleBetweenLibs";
  lower::Clear(err);
  Conversion conversion;
  if (!MakeConversion(kReporter, 1, conversion, err)) return;
  TextRecord evaluated, old;
  // One conversion serves both evaluations. The `||` stops at the first failure, which has already
  // been reported.
  if (!EvaluateText(kReporter, 2, "newStyleNum", newNumber, newLibrary, conversion.get(), evaluated, err) ||
      !EvaluateText(kReporter, 4, "oldStyleNum", oldNumber, oldLibrary, conversion.get(), old, err))
    return;
  conversion.reset();
  // The text's fill is always replaced in place.
  lower::CalleeReport inner;
  // Both numbers are passed on without the -1 test that MoveDependent makes, so both text styles
  // are expected to have a fill.
  evec_SymbologyReplaceFillStyleBetweenLibs(evaluated->fillStyle, newLibrary, old->fillStyle, oldLibrary, &inner);
  if (inner)
    return lower::ReportChained(err, inner, kReporter, 6,
                                "Error returned from evec_SymbologyReplaceFillStyleBetweenLibs for fillStyle");
  // The fill now sits under the old number, so the copy has to name that one, as in the last case
  // of MoveDependent.
  evaluated->fillStyle = old->fillStyle;
  // Shadow first, then underline; a failure of the shadow skips the underline and the final
  // replace.
  if (!MoveDependent(kReporter, kShadow, evaluated->textShadow.style, newLibrary, old->textShadow.style, oldLibrary,
                     err) ||
      !MoveDependent(kReporter, kUnderline, evaluated->underlineStyle, newLibrary, old->underlineStyle, oldLibrary,
                     err))
    return;
  // The old numbers are used up at this point. What is freed is the evaluated copy, not the
  // library's entry, which the next call replaces.
  old.reset();
  Replace(kReporter, 13, "eant_TextStyleReplaceInLibrary", eant_TextStyleReplaceInLibrary, evaluated, oldNumber,
          oldLibrary, err);
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SymbologyReplaceSymbolDataBetweenLibs(int32_t newNumber, Eant_SymbolLibrary *newLibrary,
                                                           int32_t oldNumber, Eant_SymbolLibrary *oldLibrary,
                                                           Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyReplaceSymbolDataBetweenLibs";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Unlike the style functions, this one stores the evaluated definition first and moves the
  // styles of its elements afterwards.
  const Eant_SymbolData *symbol = eant_SymbolDataLookupInLibrary(newLibrary, newNumber, &inner);
  if (!symbol || inner) return lower::ReportCallee(err, inner, kReporter, 1, "eant_SymbolDataLookupInLibrary");
  lower::Owned<Eant_SymbolData, eant_SymbolDataFree> evaluated(
      eant_SymbolDataEvaluate(eint_GetInit(), newLibrary, symbol, 0, &inner));
  if (!evaluated || inner) return lower::ReportCallee(err, inner, kReporter, 2, "eant_SymbolDataEvaluate");
  // From here the definition belongs to the old library.
  Eant_SymbolData *placed = evaluated.get();
  Replace(kReporter, 6, "eant_SymbolDataReplaceInLibrary", eant_SymbolDataReplaceInLibrary, evaluated, oldNumber,
          oldLibrary, err);
  // Replace empties the owner on success. An owner that still holds the definition means that the
  // replace failed and was reported, and `placed` is about to be freed with it.
  if (evaluated) return;
  if (placed->elementList) {
    // The elements are changed through `placed`, inside the definition the old library now holds.
    // A null symbol library is passed on as a null style library.
    eant_ElementListCopyStyleBetweenLibs(placed->elementList, newLibrary ? newLibrary->styleLibrary : nullptr,
                                         oldLibrary ? oldLibrary->styleLibrary : nullptr, &inner);
    if (inner) lower::ReportCallee(err, inner, kReporter, 7, "eant_ElementListCopyStyleBetweenLibs");
  }
} TAVIRON_GUARD_VOID(err)
