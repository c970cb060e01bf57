// Operations on whole element lists: lookup, print, counts, the smart-data test, identifiers,
// units and back pointers over a list and its child lists, style and symbol copies between
// libraries, free, copy, and rendering in one walk or in budgeted steps.
#include <cstdint>
#include <utility>

#include "eant_info.h"
#include "eant_package_internal.h"
#include "internal.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// Walks a linked list of elements and hands the work on each one to the per-type dispatchers or to
// a small callback. Some operations follow only the top-level next links; counting, numbering,
// units and back pointers use a preorder walk that also reaches child lists. A failing dispatcher
// call ends the operation, and its report is wrapped with a code local to the reporting function.
// Changes made to earlier elements are not undone. The incremental renderer keeps its position in
// a stack inside the render data, so consecutive calls continue one walk.
constexpr const char *kInvalidList = "Invalid input element list";

// Calls the dispatcher on every top-level element; the first failure is reported as
// "Error returned from <callee>" with `code` and ends the walk.
template <class Call>
void ForEachTopLevel(Eant_Element *list, const char *reporter, int32_t code, const char *callee, Call &&call,
                     Eerr_ErrorReport **err) {
  // One report holder serves the whole walk: the loop returns as soon as it is filled, so every
  // call starts with an empty one.
  lower::CalleeReport inner;
  // The next link is read after the call has returned, so a callee passed here must leave its
  // element alive and linked.
  for (Eant_Element *element = list; element; element = element->next) {
    call(element, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, code, callee);
      return;
    }
  }
}

} // namespace

extern "C" {

Eant_Element *eant_ElementListLookup(Eant_Element *list, Eant_CharStr name, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListLookup";
  lower::Clear(err);
  if (!Text(name)) {
    lower::Report(err, reporter, 1, "Invalid input file nodename");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Only the top level is searched, so a name that occurs solely inside a group's child list ends
  // in code 3. When names repeat, the element nearest the head wins. An empty list also gives code
  // 3.
  for (Eant_Element *element = list; element; element = element->next) {
    const int32_t same = eant_CharStrCompare(&element->name, &name, &inner);
    // The report is tested before the comparison result, so a failed comparison is never taken for
    // a match or a mismatch.
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_CharStrCompare");
      return nullptr;
    }
    if (same) return element;
  }
  lower::Report(err, reporter, 3, "Element not found in list");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementListPrint(Eant_Element *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListPrint";
  lower::Clear(err);
  // An empty list is an error for printing, whereas the counting, numbering and update functions
  // accept one and do nothing.
  if (!list) {
    lower::Report(err, reporter, 1, "Input element is NULL");
    return;
  }
  ForEachTopLevel(list, reporter, 2, "eant_ElementPrintElement", eant_ElementPrintElement, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_ElementListCount(Eant_Element *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  int32_t count = 0;
  // Groups count as well as their members: a list holding one element and one group of two gives
  // 4.
  ForEachInPreorder(list, [&count](Eant_Element *) { return ++count > 0; });
  return count;
} TAVIRON_GUARD(err, 0)

int32_t eant_ElementListCheckForSmartData(Eant_Element *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListCheckForSmartData";
  lower::Clear(err);
  lower::CalleeReport inner;
  for (Eant_Element *element = list; element; element = element->next) {
    const int32_t found = eant_ElementCheckForSmartData(element, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_ElementCheckForSmartData");
      return 0;
    }
    // The first hit settles the answer, so later elements are not examined and cannot cause a
    // report.
    if (found == 1) return 1;
  }
  return 0;
} TAVIRON_GUARD(err, 0)

Eant_ElementInfo *eant_ElementListGetElementInfo(Eant_Element *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListGetElementInfo";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_ElementInfo *counts = eant_ElementInfoCreate(&inner);
  if (!counts) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_ElementInfoCreate");
    return nullptr;
  }
  for (Eant_Element *element = list; element; element = element->next) {
    // All elements add to the same tally, which is why a failure has to discard it: the counts
    // gathered so far would cover only the front of the list.
    eant_ElementIncrementCount(element, counts, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_ElementIncrementCount");
      eant_ElementInfoFree(&counts);
      return nullptr;
    }
  }
  // The tally is handed over to the caller; an empty list yields one to which nothing was added.
  return counts;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementListCopyStyleBetweenLibs(Eant_Element *list, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListCopyStyleBetweenLibs";
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input element lsit");
    return;
  }
  // The lambda binds the two libraries so that the walk can call the dispatcher with just an
  // element and a report slot. If an element fails, those before it have already been switched to
  // the target library and those after it have not.
  ForEachTopLevel(
      list, reporter, 2, "eant_ElementCopyStyle",
      [from, to](Eant_Element *element, Eerr_ErrorReport **inner) { eant_ElementCopyStyle(element, from, to, inner); },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_ElementListCopySymbolDataBetweenLibs(Eant_Element *list, Eant_SymbolLibrary *from, Eant_SymbolLibrary *to,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListCopySymbolDataBetweenLibs";
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input element lsit");
    return;
  }
  ForEachTopLevel(
      list, reporter, 2, "eant_ElementCopySymbolData",
      [from, to](Eant_Element *element, Eerr_ErrorReport **inner) {
        eant_ElementCopySymbolData(element, from, to, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_ElementListUpdateInfo(Eant_Element *list, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  ForEachTopLevel(
      list, "eant_ElementListUpdateInfo", 1, "eant_ElementUpdateInfo",
      [conversion](Eant_Element *element, Eerr_ErrorReport **inner) { eant_ElementUpdateInfo(element, conversion, inner); },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_ElementListSetIDs(Eant_Element *list, int32_t id, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Every element, nested ones included, receives the same number; distinct numbers come from
  // eant_ElementListMakeUniqueIDs. The comma expression yields true so that the walk goes on.
  ForEachInPreorder(list, [id](Eant_Element *element) { return (element->id = id), true; });
} TAVIRON_GUARD_VOID(err)

int32_t eant_ElementListMakeUniqueIDs(Eant_Element *list, int32_t first, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The identifiers and the next free one must all be numbers an identifier holds.
  int64_t next = first;
  // This dry run counts in 64 bits and changes no element, so a refusal leaves all identifiers as
  // they were. Starting at 2147483646, one element passes with 2147483647 as the next free number;
  // two elements would bring it to 2147483648 and are refused.
  ForEachInPreorder(list, [&next](Eant_Element *) { return ++next <= INT32_MAX; });
  if (next > INT32_MAX) {
    lower::Report(err, "eant_ElementListMakeUniqueIDs", 1, "The elements cannot be numbered from %ld",
                  static_cast<long>(first));
    return first;
  }
  // The second pass can increment a 32-bit number without overflow because the first pass proved
  // that even the value after the last element fits. Numbers follow preorder, so a group comes
  // before its children. For first = 10 and three elements the identifiers are 10, 11 and 12, and
  // 13 is returned for numbering a further list.
  int32_t id = first;
  ForEachInPreorder(list, [&id](Eant_Element *element) { return (element->id = id++), true; });
  return id;
} TAVIRON_GUARD(err, first)

void eant_ElementListSetUnits(Eant_Element *list, int32_t coordSys, const char *units, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  ForEachInPreorder(list, [&](Eant_Element *element) {
    eant_ElementSetUnits(element, coordSys, units, &inner);
    // A false result asks the walk to stop at the first failure. Elements handled before it keep
    // their new units.
    return !inner;
  });
  if (inner) lower::ReportCallee(err, inner, "eant_ElementListSetUnits", 1, "eant_ElementSetUnits");
} TAVIRON_GUARD_VOID(err)

void eant_ElementListReplaceAntInfo(Eant_Element *list, Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Only the pointer is stored, and all elements share it; the previous info is neither freed nor
  // altered here.
  ForEachInPreorder(list, [info](Eant_Element *element) { return (element->antInfo = info), true; });
} TAVIRON_GUARD_VOID(err)

void eant_ElementListReplaceSymbolLib(Eant_Element *list, Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  ForEachInPreorder(list, [library](Eant_Element *element) { return (element->symbolLibrary = library), true; });
} TAVIRON_GUARD_VOID(err)

void eant_ElementListFree(Eant_Element **list) try {
  if (!list) return;
  for (Eant_Element *at = *list; at;) {
    // The link must be saved first, because the element may no longer exist after the free call.
    Eant_Element *next = at->next;
    eant_ElementFreeElement(&at);
    at = next;
  }
  *list = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eant_Element *eant_ElementListCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListCopy";
  lower::Clear(err);
  // A list copied over itself goes only once the copy is made (and stays when it fails).
  Eant_Element *replaced = target == source ? std::exchange(target, nullptr) : nullptr;
  // The old target goes before anything is copied, so it is lost even when copying fails later.
  // Only an identical head pointer is recognised as the same list; a target starting at a later
  // element of the source must not be passed, since its elements would be freed before they are
  // read.
  eant_ElementListFree(&target);
  lower::CalleeReport inner;
  Eant_Element *first = nullptr, *last = nullptr;
  for (Eant_Element *element = source; element; element = element->next) {
    // The null target means that no existing element is offered for reuse. It is also what the
    // dispatcher returns for a type without a copy slot, so that case ends up in the failure
    // branch.
    Eant_Element *copy = eant_ElementCopyElement(element, nullptr, &inner);
    if (!copy || inner) {
      // A copy that arrives together with a report is not linked into the new list yet, so freeing
      // that list would miss it.
      if (copy) eant_ElementFreeElement(&copy);
      // Code 2 means the very first element failed, code 3 a later one.
      lower::ReportCallee(err, inner, reporter, first ? 3 : 2, "eant_ElementCopyElement");
      eant_ElementListFree(&first);
      return nullptr;
    }
    // Both links are set anew, so whatever the type's copy slot left in them cannot tie the new
    // list to the source.
    copy->next = nullptr;
    copy->previous = last;
    (last ? last->next : first) = copy;
    last = copy;
  }
  // This is null unless source and target were the same list, and freeing a null list does
  // nothing.
  eant_ElementListFree(&replaced);
  return first;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementListRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                            Eant_Criteria *criteria, Eant_Element *list, _exfr_XForm *transform,
                            Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListRender";
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "%s", kInvalidList);
    return;
  }
  lower::CalleeReport inner;
  for (Eant_Element *element = list; element; element = element->next) {
    // The criteria are checked for top-level elements only; a group that passes is drawn as a
    // whole by its type's render slot.
    const int32_t passes = eant_CriteriaCheck(element, transform, criteria, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_CriteriaCheck");
      return;
    }
    if (passes != 1) continue;
    eant_ElementRenderElement(toolkit, styles, symbols, criteria, drawing, element, transform, conversion, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_ElementRenderElement");
      return;
    }
  }
} TAVIRON_GUARD_VOID(err)

int32_t eant_ElementListRenderIncremental(Eint_InitToolkitData *toolkit, Eant_RenderData *renderData,
                                          Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                                          Eant_Criteria *criteria, _exfr_XForm *transform,
                                          Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementListRenderIncremental";
  lower::Clear(err);
  if (!renderData) {
    lower::Report(err, reporter, 1, "Invalid input renderData");
    return 1;
  }
  if (renderData->budget <= 0) return 1; // nothing may be visited: the walk counts as complete
  lower::CalleeReport inner;
  // Only elements taken from the stack use up the budget; removing an ended level is free. A
  // return of 1 means finished or failed, which only the report tells apart, and 0 means the
  // budget ran out.
  for (int32_t visited = 0; visited < renderData->budget;) {
    const int32_t depth = edlm_CountList(renderData->stack, &inner);
    if (depth <= 0) {
      if (inner) lower::ReportCallee(err, inner, reporter, 2, "edlm_CountList");
      return 1; // the layer is drawn
    }
    // The top item is the element still to visit at the deepest level; null ends that level.
    Eant_Element *element = nullptr;
    if (!edlm_Element(renderData->stack, depth - 1, &element, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "edlm_Element");
      return 1;
    }
    if (!element) {
      if (!edlm_Pop(renderData->stack, nullptr, &inner)) {
        lower::ReportCallee(err, inner, reporter, 5, "edlm_Pop");
        return 1;
      }
      continue;
    }
    // The level moves on to the next sibling before the element is processed. The order matters
    // for groups: the children are pushed on top, and once they are done the level below already
    // points past the group. It also means that an element that fails is not met again.
    if (!edlm_Replace(renderData->stack, depth - 1, &element->next, &inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "edlm_Replace");
      return 1;
    }
    ++visited;
    // This total runs across calls, while the local counter starts at zero each time.
    ++renderData->visited;
    const int32_t passes = eant_CriteriaCheck(element, transform, criteria, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_CriteriaCheck");
      return 1;
    }
    // A rejected element has still used one unit of the budget. A rejected group is never pushed,
    // so its children are skipped without being checked.
    if (passes != 1) continue;
    if (element->elmType == EANT_GROUP) {
      // A group's children are visited one by one instead of through the group's own render.
      if (edlm_Push(renderData->stack, &element->child, &inner) < 0) {
        lower::ReportCallee(err, inner, reporter, 7, "edlm_Push");
        return 1;
      }
      continue;
    }
    eant_ElementRenderElement(toolkit, styles, symbols, criteria, drawing, element, transform, conversion, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 8, "eant_ElementRenderElement");
      return 1;
    }
  }
  // Zero does not promise that anything is left to draw. With a budget of 2 and the list A, G(B,
  // C), the first call takes A and G, the second B and C, and both return 0; the third only pops
  // the two ended levels and returns 1.
  return 0;
} TAVIRON_GUARD(err, 1)

} // extern "C"
