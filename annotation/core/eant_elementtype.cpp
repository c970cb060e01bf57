// The element types found by code, and the dispatchers through which the library calls the slots of
// an element's type. Each slot has one rule for a type that lacks it: reported, skipped (the style
// and symbol setters, selectors and copiers, so that they apply to a mixed selection) or a
// fallback of its own (free, flip, the box with a drawing, the single-style selection).
#include "eant_edit.h"
#include "eant_elementtype_internal.h"
#include "internal.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// Forwards each element operation to the matching function pointer in the table of the element's
// type. The public functions are mostly thin wrappers that name a slot, choose what happens when
// it is absent and pass their arguments on to one of two templates. Those templates clear the
// caller's report, check the element, look up the slot and wrap any report it makes. Free, flip,
// the single-style selection and the box with a drawing are written out by hand because their
// fallbacks do not fit that scheme. Two lookups by type code give access to the type table itself.
constexpr const char *kInvalidElement = "Invalid input Eant_Element";

// What a type lacking the slot gets.
enum class Missing { Reported, Skipped };

// Calls `slot` of the element's table with the arguments (the error slot last) and applies the
// dispatcher's rules: a null element is code 1, a missing slot code 3 (or nothing, when skipped),
// a report of the slot code 2 above the slot's chain. Returns the slot's result, `fallback` when
// it was not called.
template <class Slot, class Result, class... Args>
Result Dispatch(Slot Eant_ElementFunctions::*member, const char *reporter, const char *name, Missing missing,
                Result fallback, const Eant_Element *element, Eerr_ErrorReport **err, Args... args) {
  // The caller's report is cleared before any check, so a report found afterwards belongs to this
  // call.
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return fallback;
  }
  const Slot slot = lower::SlotOf(element->functions, member);
  if (!slot) {
    // Skipping leaves no trace at all: the caller sees an empty report and cannot tell a skipped
    // call from one that did its work.
    if (missing == Missing::Reported) lower::Report(err, reporter, 3, "Invalid %s function for input element", name);
    return fallback;
  }
  lower::CalleeReport inner;
  // The slot writes into a separate holder rather than the caller's report, so that its chain can
  // be placed beneath the dispatcher's own code 2.
  Result result = slot(args..., &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, name);
  // The slot's result is returned even when it reported an error; the fallback covers only calls
  // that never took place. Callers therefore have to look at the report as well as the value.
  return result;
}

// The void form (no fallback value).
template <class Slot, class... Args>
void DispatchVoid(Slot Eant_ElementFunctions::*member, const char *reporter, const char *name, Missing missing,
                  const Eant_Element *element, Eerr_ErrorReport **err, Args... args) {
  // A separate template is needed because a void result cannot be stored in a variable while the
  // report is examined. The checks and codes have to stay the same as in Dispatch.
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return;
  }
  const Slot slot = lower::SlotOf(element->functions, member);
  if (!slot) {
    if (missing == Missing::Reported) lower::Report(err, reporter, 3, "Invalid %s function for input element", name);
    return;
  }
  lower::CalleeReport inner;
  slot(args..., &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, name);
}

using F = Eant_ElementFunctions;

} // namespace

namespace taviron::eant {

bool FindElementType(int32_t code, ElementTypeEntry &entry) {
  const ElementType *type = kElementTypes.Find(code);
  // The entry is written only when the code is found; for an unknown code the caller's copy keeps
  // its earlier contents.
  if (type) entry = *type;
  return type != nullptr;
}

// Returns the table the type entry points to, not a copy, and null for an unknown code, so the
// result needs a check before a slot is read from it.
const Eant_ElementFunctions *ElementFunctionsOf(int32_t code) {
  const ElementType *type = kElementTypes.Find(code);
  return type ? type->functions : nullptr;
}

} // namespace taviron::eant

extern "C" {

Eant_Element *eant_ElementCopyElement(Eant_Element *element, Eant_Element *target, Eerr_ErrorReport **err) try {
  // The fallback is the caller's target, so for a null element or a type without this slot the
  // target comes back unchanged along with the report. A non-null result alone therefore does not
  // prove that a copy was made.
  return Dispatch(&F::copyElement, "eant_ElementCopyElement", "copyElement", Missing::Reported, target, element, err,
                  element, target);
} TAVIRON_GUARD(err, nullptr)

void eant_ElementPrintElement(Eant_Element *element, Eerr_ErrorReport **err) try {
  // A missing slot counts as a failure here, so printing a list stops at the first element whose
  // type cannot print.
  DispatchVoid(&F::printElement, "eant_ElementPrintElement", "printElement", Missing::Reported, element, err, element);
} TAVIRON_GUARD_VOID(err)

void eant_ElementRenderElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                               Eant_Criteria *criteria, Eevg_Drawing *drawing, Eant_Element *element,
                               _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                               Eerr_ErrorReport **err) try {
  // Only the element is checked before the call; the toolkit, libraries, criteria, drawing and
  // transform reach the slot as given.
  DispatchVoid(&F::renderElement, "eant_ElementRenderElement", "renderElement", Missing::Reported, element, err,
               toolkit, styles, symbols, criteria, drawing, element, transform, conversion);
} TAVIRON_GUARD_VOID(err)

void eant_ElementFreeElement(Eant_Element **element) try {
  // Both a null argument and a pointer to null are accepted silently, which lets clean-up code
  // call this without checks of its own.
  if (!element || !*element) return;
  // The slot receives the address of the caller's pointer, not just the element. A type without
  // the slot leaves both the element and that pointer as they are, and there is no report slot
  // through which to say so.
  if (auto free = lower::SlotOf((*element)->functions, &F::free)) free(element);
} TAVIRON_GUARD_QUIET_VOID

void eant_ElementWriteElement(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                              Eerr_ErrorReport **err) try {
  // The element is passed twice to the template: first to find the table and check for null, then
  // as the slot's own last argument.
  DispatchVoid(&F::writeElement, "eant_ElementWriteElement", "writeElement", Missing::Reported, element, err, fileIO,
               nodePath, position, element);
} TAVIRON_GUARD_VOID(err)

int32_t eant_ElementCoordInElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                   Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *element,
                                   _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                   Eerr_ErrorReport **err) try {
  // The braced zero makes the result type int32_t. A 0 can mean a miss, a null element or a
  // missing slot, and the report separates the last two from a miss.
  return Dispatch(&F::coordInElement, "eant_ElementCoordInElement", "coordInElement", Missing::Reported, int32_t{0},
                  element, err, toolkit, styles, symbols, criteria, element, transform, conversion, coord);
} TAVIRON_GUARD(err, 0)

void eant_ElementSetLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                              Eerr_ErrorReport **err) try {
  // Since a missing slot is skipped, one call per element can run over a mixed selection without
  // stopping at types that have no line style.
  DispatchVoid(&F::setLineStyle, "eant_ElementSetLineStyle", "setLineStyle", Missing::Skipped, element, err, info,
               element, style);
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetLineStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                           Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  // Unlike the plain line style setter, this one identifies the style by number and passes a
  // conversion on to the slot.
  DispatchVoid(&F::setLineStyleAndRecalcBbox, "eant_ElementSetLineStyleAndRecalcBbox", "setLineStyleAndRecalcBbox",
               Missing::Skipped, element, err, info, element, number, conversion);
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                              Eerr_ErrorReport **err) try {
  // The fill slot is looked up independently of the line slot, so a type may offer either one
  // without the other.
  DispatchVoid(&F::setFillStyle, "eant_ElementSetFillStyle", "setFillStyle", Missing::Skipped, element, err, info,
               element, style);
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetFillStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                           Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  DispatchVoid(&F::setFillStyleAndRecalcBbox, "eant_ElementSetFillStyleAndRecalcBbox", "setFillStyleAndRecalcBbox",
               Missing::Skipped, element, err, info, element, number, conversion);
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                              const char *heightUnits, Eant_CoordSysConversion *conversion,
                              Eerr_ErrorReport **err) try {
  // The height and its units go to the slot together, the units as text; the neighbouring setter
  // that takes a coordinate definition uses a different slot, and neither falls back to the other.
  DispatchVoid(&F::setTextStyle, "eant_ElementSetTextStyle", "setTextStyle", Missing::Skipped, element, err, info,
               element, number, height, heightUnits, conversion);
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetTextStyleAndHeight(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                       double height, Eant_CoordDefinition *heightUnits,
                                       Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  DispatchVoid(&F::setTextStyleAndHeight, "eant_ElementSetTextStyleAndHeight", "setTextStyleAndHeight",
               Missing::Skipped, element, err, info, element, number, height, heightUnits, conversion);
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetSymbolData(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double scale,
                               Eant_CoordDefinition *scaleUnits, int32_t overrideFlag, int32_t overrideColor,
                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  // Number, scale, units and the override pair travel in a single call, so a type without the slot
  // ignores all of them together.
  DispatchVoid(&F::setSymbolData, "eant_ElementSetSymbolData", "setSymbolData", Missing::Skipped, element, err, info,
               element, number, scale, scaleUnits, overrideFlag, overrideColor, conversion);
} TAVIRON_GUARD_VOID(err)

Egda_BaseData *eant_ElementCalculateBbox(Eant_Element *element, _exfr_XForm *transform,
                                         Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  // The cast gives the template a pointer type to return; a bare nullptr would make the result
  // type std::nullptr_t, which cannot take the slot's box.
  return Dispatch(&F::calculateBbox, "eant_ElementCalculateBbox", "calculateBbox", Missing::Reported,
                  static_cast<Egda_BaseData *>(nullptr), element, err, element, transform, conversion);
} TAVIRON_GUARD(err, nullptr)

void eant_ElementSelectStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                             Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err) try {
  // The callback and its data are passed through untouched and are not called here, so with a
  // missing slot the callback never runs.
  DispatchVoid(&F::selectStyle, "eant_ElementSelectStyle", "selectStyle", Missing::Skipped, element, err, info,
               element, flags, update, updateData);
} TAVIRON_GUARD_VOID(err)

void eant_ElementCopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                           Eerr_ErrorReport **err) try {
  // The list version depends on the skip: a type without this slot leaves the report empty, so the
  // walk carries on to the remaining elements instead of ending there.
  DispatchVoid(&F::copyStyle, "eant_ElementCopyStyle", "copyStyle", Missing::Skipped, element, err, element, from, to);
} TAVIRON_GUARD_VOID(err)

void eant_ElementCopySymbolData(Eant_Element *element, Eant_SymbolLibrary *from, Eant_SymbolLibrary *to,
                                Eerr_ErrorReport **err) try {
  DispatchVoid(&F::copySymbolData, "eant_ElementCopySymbolData", "copySymbolData", Missing::Skipped, element, err,
               element, from, to);
} TAVIRON_GUARD_VOID(err)

void eant_ElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  // A missing slot is reported, so a list update ends at the first element whose type lacks it,
  // unlike the style and symbol copies.
  DispatchVoid(&F::updateInfo, "eant_ElementUpdateInfo", "updateInfo", Missing::Reported, element, err, element,
               conversion);
} TAVIRON_GUARD_VOID(err)

void eant_ElementReplaceElementValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  // The source decides which table is used. The target is neither checked for null nor compared in
  // type before the slot gets it.
  DispatchVoid(&F::replaceValues, "eant_ElementReplaceElementValues", "replaceValues", Missing::Reported, source, err,
               source, target);
} TAVIRON_GUARD_VOID(err)

void eant_ElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  DispatchVoid(&F::convertToMap, "eant_ElementConvertToMap", "convertToMap", Missing::Reported, element, err, element,
               conversion);
} TAVIRON_GUARD_VOID(err)

void eant_ElementTransformMap(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *from,
                              Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                              Eerr_ErrorReport **err) try {
  // The progress pointer and both conversions are only handed on; this level does no progress
  // reporting of its own.
  DispatchVoid(&F::transformMap, "eant_ElementTransformMap", "transformMap", Missing::Reported, element, err, element,
               transform, from, to, mapUnits, progress);
} TAVIRON_GUARD_VOID(err)

void eant_ElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err) try {
  // Missing slots are reported rather than skipped, so an element that cannot be counted makes the
  // list tally fail instead of leaving it silently short.
  DispatchVoid(&F::incrementCount, "eant_ElementIncrementCount", "incrementCount", Missing::Reported, element, err,
               element, counts);
} TAVIRON_GUARD_VOID(err)

const char *eant_ElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err) try {
  return Dispatch(&F::getTypeString, "eant_ElementGetTypeString", "getTypeString", Missing::Reported,
                  static_cast<const char *>(nullptr), element, err, element);
} TAVIRON_GUARD(err, nullptr)

int32_t eant_ElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err) try {
  // Zero is also the value for a null element and for a missing slot, so a plain "cannot be
  // flipped" is a 0 with an empty report.
  return Dispatch(&F::canBeFlipped, "eant_ElementCanBeFlipped", "canBeFlipped", Missing::Reported, int32_t{0}, element,
                  err, element);
} TAVIRON_GUARD(err, 0)

void eant_ElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                      void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementFlip";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return;
  }
  lower::CalleeReport inner;
  // The type's own flip takes precedence, and it is the only path that receives the flip data; the
  // common update works from the polynomial alone.
  if (auto flip = lower::SlotOf(element->functions, &F::flipElement)) {
    flip(info, element, conversion, flipData, polynomial, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "flipElement");
    // Returning here even after a failure keeps the polynomial update from being applied on top of
    // a flip that was already attempted.
    return;
  }
  // A type that cannot mirror its own record is moved by the common polynomial update.
  eant_ElementUpdateByPoly(info, conversion, element, polynomial, &inner);
  // Code 3 stands for a failed fallback here, whereas in the template-based dispatchers it stands
  // for a missing slot.
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_ElementUpdateByPoly");
} TAVIRON_GUARD_VOID(err)

int32_t eant_ElementSelectSingleStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementSelectSingleStyleOnly";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return 0;
  }
  auto select = lower::SlotOf(element->functions, &F::selectSingleStyleOnly);
  // A type without the slot answers 0 with no report, so the caller can treat it as nothing
  // selected rather than as an error.
  if (!select) return 0;
  lower::CalleeReport inner;
  const int32_t kind = select(info, element, flags, &inner);
  // The kind is passed on only when the slot made no report; otherwise it is dropped in favour of
  // 0. The template would have returned it, which is one reason this function does not use it.
  if (!inner) return kind;
  lower::ReportCallee(err, inner, reporter, 2, "selectSingleStyleOnly");
  return 0;
} TAVIRON_GUARD(err, 0)

Egda_BaseData *eant_ElementCalculateBboxWithDrawing(Eant_Element *element, _exfr_XForm *transform,
                                                    Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementCalculateBboxWithDrawing";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return nullptr;
  }
  lower::CalleeReport inner;
  Egda_BaseData *corners = nullptr;
  // The slot that takes the drawing is preferred. The plain box is tried only when that slot is
  // absent, not when it fails, so an error from the first is never hidden by a second calculation.
  if (auto withDrawing = lower::SlotOf(element->functions, &F::calculateBboxWithDrawing)) {
    corners = withDrawing(element, transform, conversion, drawing, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "calculateBboxWithDrawing");
  } else if (auto plain = lower::SlotOf(element->functions, &F::calculateBbox)) {
    corners = plain(element, transform, conversion, &inner);
    // Both paths use code 2, and the callee name in the report shows which of them ran.
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "calculateBbox");
  } else {
    // Only a type with neither slot gets here. The message names the plain box slot, since
    // providing that one is enough to satisfy this function.
    lower::Report(err, reporter, 3, "Invalid calculateBbox function for input element");
  }
  // As in the template, corners returned by a slot are passed on even if it also made a report;
  // they are null when no slot was called.
  return corners;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
