// What is done to the selection of a layer: taking it out of the layer, changing the drawing
// order, aligning and distributing, restyling, grouping, ungrouping and deleting. Each operation
// registers its undo items when the layer has an undo stack (whose top transaction must be open);
// a layer without one is edited the same way and records nothing. No element is ever left out of
// the layer by a failure: what cannot be recorded is put back, or freed only when nothing refers
// to it any more.
#include <cstdlib>
#include <vector>

#include "eant_box_internal.h"
#include "eant_callback.h"
#include "eant_coord.h"
#include "eant_edit.h"
#include "eant_elementtype_internal.h"
#include "eant_group.h"
#include "eant_info.h"
#include "eant_symbol.h"
#include "eant_undo_internal.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

constexpr const char *kInvalidInfo = "Invalid input annotation info";

// Moves the run of selected elements that starts at element to the end of the subset (head and
// last), each element's formerNext set to the one that followed it; returns the element after the
// run. When the element heads the info's list, the head follows.
Eant_Element *TakeRun(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Element *&head, Eant_Element *&last) {
  // The follower is read before the element is unlinked and linked into the subset, since both
  // steps may change its next. formerNext may name an element that is itself about to be taken:
  // for b c D with b and c selected, b gets c and c gets D. PutBack relies on exactly that chain.
  while (element && element->selected) {
    Eant_Element *next = element->next;
    element->formerNext = next;
    UnlinkFromLayer(info, element);
    // Only an empty subset gets a new head. Otherwise the element goes after last, so several runs
    // taken one after another form one list in drawing order.
    if (last) LinkAfter(element, last);
    else head = element;
    last = element;
    element = next;
  }
  return element;
}

// Every selected element of the layer out of it, in drawing order.
Eant_Element *TakeSelected(Eant_AnnotationInfo *info) {
  Eant_Element *head = nullptr, *last = nullptr;
  // TakeRun hands back the first unselected element after the run, or null, so the walk goes on
  // from an element that is still in the layer. For A b c D e with b, c and e selected, the result
  // is b c e, with formerNext c, D and null.
  for (Eant_Element *element = info->elements; element;)
    element = element->selected ? TakeRun(info, element, head, last) : element->next;
  return head;
}

// Puts a list taken out of the layer back, the last first, each before its formerNext.
void PutBack(Eant_AnnotationInfo *info, Eant_Element *list) {
  // Going backwards means that each formerNext is in the layer again before it is needed: c
  // returns before D first, and only then can b return before c. The previous link is read first
  // because relinking overwrites it.
  for (Eant_Element *element = LastOf(list), *previous; element; element = previous) {
    previous = element->previous;
    Relink(info, element, element->formerNext);
  }
}

// Registers an undo item through the set-up when the layer has an undo stack; false after a report
// under `code`.
template <class Setup, class... Args>
bool Register(const char *reporter, int32_t code, const char *callee, Eant_AnnotationInfo *info, Setup setup,
              Eerr_ErrorReport **err, Args... args) {
  // No undo stack counts as success, so the callers carry on with the edit and need no second path
  // for layers that record nothing.
  if (!info->undoStack) return true;
  lower::CalleeReport inner;
  setup(info, args..., &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code, callee);
  return false;
}

// Each caller does this before it touches a link of the list. A failure here therefore leaves the
// drawing order as it was and the caller can simply return.
bool RegisterListModification(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
  return Register(reporter, code, "eant_UndoSetupUndoListModification", info, &eant_UndoSetupUndoListModification, err);
}

// Reposition items for the elements first to last, in order.
bool RegisterRepositions(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *first,
                         Eant_Element *last, Eerr_ErrorReport **err) {
  // The walk has to stop at last and not at the end of the list: after sending to the back or
  // moving a run by one place, unselected elements may follow last, and they have not moved.
  for (Eant_Element *element = first; element; element = element == last ? nullptr : element->next)
    if (!Register(reporter, code, "eant_UndoSetupUndoRepositionInList", info, &eant_UndoSetupUndoRepositionInList,
                  err, element))
      return false;
  return true;
}

// The callbacks are given the head of the list as it is now, so this is called once the links are
// final. A failure is reported only; the new order stays.
bool FireListModified(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  eant_DoElementListModifiedCallbacks(info, info->elements, &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code, "DoElementListModifiedCallbacks");
  return false;
}

// The moved run first..last (each formerNext set) recorded, the layer marked modified and the
// list-modified callbacks fired.
enum class Order { ToFront, ToBack, Forward, Backward };

// Shared by the four order operations. The list modification is registered first, then the links
// are changed, then a reposition item is registered for each moved element, and the callbacks come
// last. Reports use code 1 for a missing info, 2 for the list modification, 3 for a reposition and
// 4 for the callbacks. An empty selection returns without a report.
void ChangeOrder(const char *reporter, Order order, Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo);
  if (!info->selectedElements) return;
  if (!RegisterListModification(reporter, 2, info, err)) return;
  info->modified = 1;
  if (order == Order::ToFront || order == Order::ToBack) {
    // All selected elements leave the layer together and return as one block, so their order among
    // themselves is kept: a B c D with a and c selected becomes B D a c to the front, and a c B D
    // to the back.
    Eant_Element *moved = TakeSelected(info);
    if (!moved) return;
    Eant_Element *movedLast = LastOf(moved);
    // With every element selected the layer is empty at this point, and the block taken out simply
    // becomes the list again.
    if (!info->elements) {
      info->elements = moved;
    } else if (order == Order::ToFront) {
      // The end of the list is the front, because the elements are kept in drawing order and the
      // last one is drawn over the others.
      Eant_Element *last = LastOf(info->elements);
      last->next = moved;
      moved->previous = last;
    } else {
      movedLast->next = info->elements;
      info->elements->previous = movedLast;
      info->elements = moved;
    }
    if (!RegisterRepositions(reporter, 3, info, moved, movedLast, err)) return;
  } else {
    // Each run of selected elements changes places with the element after it (forward) or before
    // it (backward); a run at that end of the list stays.
    for (Eant_Element *element = info->elements; element;) {
      if (!element->selected) {
        element = element->next;
        continue;
      }
      // The run is extended over all neighbouring selected elements so that it moves as a unit.
      // Moved singly, adjacent selected elements would only change places with each other.
      Eant_Element *first = element, *last = element;
      while (last->next && last->next->selected) last = last->next;
      Eant_Element *before = first->previous, *after = last->next;
      Eant_Element *neighbour = order == Order::Forward ? after : before;
      // Going forward, the walk resumes beyond the neighbour, which now stands before the run.
      // Resuming at the neighbour would meet the same run again and carry it on to the end of the
      // list. For a B C with a selected, the result is B a C and the walk resumes at C. Going
      // backward, the element after the run has not moved and is the right place to resume.
      Eant_Element *resume = order == Order::Forward && after ? after->next : after;
      if (!neighbour) {
        element = resume;
        continue;
      }
      // This must happen while the run is still linked in its old place: last->next is then still
      // after, which both ends the loop and becomes the formerNext of last.
      for (Eant_Element *at = first; at != after; at = at->next) at->formerNext = at->next;
      // Out of the list...
      if (before) before->next = after;
      else info->elements = after;
      if (after) after->previous = before;
      // ...and in again on the other side of the neighbour.
      if (order == Order::Forward) {
        // The run goes between the neighbour and the neighbour's follower. The order of the
        // assignments matters: neighbour->next is needed for last->next and for the follower's
        // back link before it is overwritten with first.
        first->previous = neighbour;
        last->next = neighbour->next;
        if (neighbour->next) neighbour->next->previous = last;
        neighbour->next = first;
      } else {
        // The mirror case: the run goes between the neighbour and the neighbour's predecessor.
        // Without a predecessor the neighbour headed the list, so the run becomes the new head.
        // neighbour->previous is overwritten last because the lines above still read it.
        first->previous = neighbour->previous;
        if (neighbour->previous) neighbour->previous->next = first;
        else info->elements = first;
        last->next = neighbour;
        neighbour->previous = last;
      }
      // By now the run is already in its new place, so on a failure it stays there, as do the runs
      // moved before it, and the callbacks are not fired.
      if (!RegisterRepositions(reporter, 3, info, first, last, err)) return;
      element = resume;
    }
  }
  FireListModified(reporter, 4, info, err);
}

// The element's axis-aligned box into box (reused); false after a report under `code`.
bool BoxInto(const char *reporter, int32_t code, Eant_Element *element, BoxPtr &box, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // A null element makes no call and ends in the same report as a failed one. An empty box is
  // passed as null, and the box made by that first call is then kept by the caller's pointer and
  // passed in again for the following elements.
  Evec_Bbox *made = element ? eant_GetBoundingBox(element->bBox, nullptr, nullptr, nullptr, box.get(), &inner) : nullptr;
  if (!made || inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_GetBoundingBox");
    return false;
  }
  if (!box) box.reset(made);
  return true;
}

// A group without children: it has no box, and nothing to align or spread.
bool Boxless(const Eant_Element *element) {
  // A null element is not boxless, so it is not silently skipped: Align goes on to report it
  // through BoxInto and Distribute through its own check. A childless group that does have a box
  // is treated like any other element.
  return element && element->elmType == EANT_GROUP && !element->child && !element->bBox;
}

// In a box, row 0 holds x and row 1 holds y, with the low bound in column 0 and the high one in
// column 1. Bounds of 20 and 40 give (40 - 20) * 0.5 + 20 = 30.
double Centre(double low, double high) { return (high - low) * 0.5 + low; }
double CentreX(const Evec_Bbox *box) { return Centre(At(box, 0, 0), At(box, 0, 1)); }
double CentreY(const Evec_Bbox *box) { return Centre(At(box, 1, 0), At(box, 1, 1)); }

// Moves the element by (dx, dy) through the one translation polynomial; false after a report under
// `code`.
bool MoveBy(const char *reporter, int32_t code, Eant_AnnotationInfo *info,
            Eant_CoordSysConversion *conversion, Eant_Element *element, double dx, double dy,
            lower::PolynomialPtr &shift, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The polynomial is created on the first call and handed in again on later ones, so one pass
  // over the selection needs only one. Two codes are used, code here and code + 1 for the update,
  // and callers have to leave room for both: Align passes 3, Distribute 6.
  Efga_Polynomial *made = eant_TranslatePolynomialCreate(shift.get(), dx, dy, &inner);
  if (!made || inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_TranslatePolynomialCreate");
    return false;
  }
  if (!shift) shift.reset(made);
  eant_ElementUpdateByPoly(info, conversion, element, shift.get(), &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code + 1, "eant_ElementUpdateByPoly");
  return false;
}

// One restyling of every selected element (symbol elements only when asked), each backed up first
// and recorded as a modification when the layer has an undo stack. Codes from `code` on.
template <class Apply>
void Restyle(const char *reporter, int32_t code, Eant_AnnotationInfo *info, bool symbolsOnly, const char *callee,
             Apply &&apply, Eerr_ErrorReport **err) {
  // Four codes are used: code for an entry without an element, + 1 for the backup, + 2 for the
  // restyling itself and + 3 for the undo item. The first failure ends the walk; elements restyled
  // before it keep their new style and their undo items.
  lower::CalleeReport inner;
  for (Eant_SelectedElement *entry = info->selectedElements; entry; entry = entry->next) {
    Eant_Element *element = entry->element;
    if (!element) return lower::Report(err, reporter, code, "Invalid selectedElement in list");
    if (symbolsOnly && element->elmType != EANT_SYMBOL) continue;
    Eant_Element *backup = nullptr;
    // The backup has to be made before apply runs, since it is the state that undoing returns to.
    // Without an undo stack it stays null, and the steps that depend on it are skipped.
    if (info->undoStack && !(backup = eant_ElementBackup(element, &inner)))
      return lower::ReportCallee(err, inner, reporter, code + 1, "eant_ElementBackup");
    apply(element, &inner);
    if (inner) {
      // Until it is registered the backup belongs to this function, so a failed restyling has to
      // free it here. Once eant_UndoSetupUndoModification has been called it must not be touched
      // any more, even when that call reports a failure.
      if (backup) DiscardElement(backup);
      return lower::ReportCallee(err, inner, reporter, code + 2, callee);
    }
    info->modified = 1;
    if (backup) {
      eant_UndoSetupUndoModification(info, element, backup, &inner); // takes the backup
      if (inner) return lower::ReportCallee(err, inner, reporter, code + 3, "eant_UndoSetupUndoModification");
    }
  }
}

// The usual entry to Restyle, for operations whose only argument check is the one on info. Code 1
// is spent on that, so the walk reports codes 2 to 5.
template <class Apply>
void RestyleSelection(const char *reporter, Eant_AnnotationInfo *info, bool symbolsOnly, const char *callee,
                      Apply &&apply, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo);
  Restyle(reporter, 2, info, symbolsOnly, callee, apply, err);
}

} // namespace

extern "C" {

// ---- Taking the selection out ----

Eant_Element *eant_SelectedElementsSubsetOutConsecutive(Eant_Element *element, Eant_Element **subset,
                                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsSubsetOutConsecutive";
  lower::Clear(err);
  if (!element) return lower::Report(err, reporter, 1, "%s", kInvalidInfo), nullptr;
  if (!subset) return lower::Report(err, reporter, 2, "Invalid input subset"), nullptr;
  // The caller's subset may already hold elements, and the run is then added after its last one.
  // *subset is bound as the head, so an empty subset receives the first element taken. It must
  // therefore be null or a valid list on entry. If element is not selected, the subset is
  // unchanged and element itself is returned.
  Eant_Element *last = LastOf(*subset);
  return TakeRun(element->antInfo, element, *subset, last);
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_SelectedElementsSubsetOut(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return lower::Report(err, "eant_SelectedElementsSubsetOut", 1, "%s", kInvalidInfo), nullptr;
  return TakeSelected(info);
} TAVIRON_GUARD(err, nullptr)

// ---- Drawing order ----

void eant_SelectedElementsBringToFront(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  ChangeOrder("eant_SelectedElementsBringToFront", Order::ToFront, info, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsSendToBack(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  ChangeOrder("eant_SelectedElementsSendToBack", Order::ToBack, info, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsBringForward(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  ChangeOrder("eant_SelectedElementsBringForward", Order::Forward, info, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsSendBackward(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  ChangeOrder("eant_SelectedElementsSendBackward", Order::Backward, info, err);
} TAVIRON_GUARD_VOID(err)

// ---- Align and distribute ----

void eant_SelectedElementsAlign(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                int32_t horizontalMode, int32_t verticalMode, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsAlign";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo);
  if (!info->selectedElements) return;
  BoxPtr reference, box;
  // The first entry of the selection list is the reference for all the others, and that list need
  // not follow the drawing order. Its box is kept apart from box, which is overwritten for each
  // element in the loop.
  if (!BoxInto(reporter, 2, info->selectedElements->element, reference, err)) return;
  const double left = At(reference.get(), 0, 0), right = At(reference.get(), 0, 1);
  const double bottom = At(reference.get(), 1, 0), top = At(reference.get(), 1, 1);
  lower::PolynomialPtr shift;
  for (Eant_SelectedElement *entry = info->selectedElements; entry; entry = entry->next) {
    if (Boxless(entry->element)) continue; // nothing of it to align
    if (!BoxInto(reporter, 2, entry->element, box, err)) return;
    const Evec_Bbox *b = box.get();
    double dx = 0, dy = 0;
    // Each shift is the reference position minus the element's own. With a reference from 0 to 100
    // and an element from 20 to 40, left gives 0 - 20 = -20, centre 50 - 30 = 20 and right 100 -
    // 40 = 60. A mode not listed leaves that axis at 0. The reference element itself gets a shift
    // of 0.
    switch (horizontalMode) {
    case EANT_ALIGN_LEFT: dx = left - At(b, 0, 0); break;
    case EANT_ALIGN_CENTER: dx = Centre(left, right) - CentreX(b); break;
    case EANT_ALIGN_RIGHT: dx = right - At(b, 0, 1); break;
    default: break;
    }
    switch (verticalMode) {
    case EANT_ALIGN_TOP: dy = top - At(b, 1, 1); break;
    case EANT_ALIGN_CENTER: dy = Centre(bottom, top) - CentreY(b); break;
    case EANT_ALIGN_BOTTOM: dy = bottom - At(b, 1, 0); break;
    default: break;
    }
    if (!MoveBy(reporter, 3, info, conversion, entry->element, dx, dy, shift, err)) return;
  }
  info->modified = 1;
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsDistribute(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                     int32_t horizontalMode, double, int32_t verticalMode, double,
                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsDistribute";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo);
  // A group without children has no box: it is neither counted nor moved.
  int32_t count = 0;
  for (const Eant_SelectedElement *entry = info->selectedElements; entry; entry = entry->next)
    if (!Boxless(entry->element)) ++count;
  // Fewer than two elements have no spacing, and the division by count - 1 further down relies on
  // this check.
  if (count < 2) return;
  // One sort array per axis, in selection order: box, place in the selection, rank.
  struct Orders {
    Eant_GeoOrder *array = nullptr;
    int32_t count = 0;
    // The arrays are released by the destructor, so each early return below, including the one
    // after a failed box, needs no clean-up of its own.
    ~Orders() { eant_GeoOrderFree(&array, count); }
  } horizontal{nullptr, count}, vertical{nullptr, count};
  lower::CalleeReport inner;
  if (!(horizontal.array = eant_GeoOrderCreate(count, &inner)))
    return lower::Report(err, reporter, 2, "Error allocating horizontal array");
  if (!(vertical.array = eant_GeoOrderCreate(count, &inner)))
    return lower::Report(err, reporter, 3, "Error allocating vertical array");
  // index counts only the elements that have a box, exactly as count does, so it stays below
  // count. The second walk over the selection skips the same elements and so finds each one at the
  // same index.
  int32_t index = 0;
  for (Eant_SelectedElement *entry = info->selectedElements; entry; entry = entry->next) {
    if (!entry->element) return lower::Report(err, reporter, 4, "Invalid selectedElement in list");
    if (Boxless(entry->element)) continue;
    const int32_t at = index++;
    for (Orders *orders : {&horizontal, &vertical}) {
      Eant_GeoOrder &order = orders->array[at];
      order.sequence = at;
      if (!(order.bBox = eant_ElementBoundingBoxGet(entry->element, nullptr, &inner)) || inner)
        return lower::ReportCallee(err, inner, reporter, 5, "eant_ElementBoundingBoxGet");
    }
  }
  const auto spreads = [](int32_t mode) { return mode == EANT_DISTRIBUTE_SPREAD; };
  const auto known = [&](int32_t mode) { return spreads(mode) || mode == EANT_DISTRIBUTE_NONE; };
  // An unknown mode on either axis cancels the whole operation, even when the other axis has a
  // valid one. Nothing has been moved at this point.
  if (!known(horizontalMode) || !known(verticalMode)) return;
  // Ranks along an axis; the first centre and the spacing of the centres.
  struct Axis {
    double first = 0, spacing = 0;
  } x, y;
  // The array is sorted along the axis to find the two ends and number the places, then sorted
  // back by sequence so that its index matches the selection again. Centres at 0, 10 and 90 give a
  // spacing of (90 - 0) / 2 = 45.
  const auto rank = [&](Orders &orders, int (*compare)(const void *, const void *),
                        double (*centre)(const Evec_Bbox *), Axis &axis) {
    Eant_GeoOrder *array = orders.array;
    std::qsort(array, static_cast<std::size_t>(count), sizeof *array, compare);
    axis.first = centre(array[0].bBox);
    axis.spacing = (centre(array[count - 1].bBox) - axis.first) / (count - 1);
    for (int32_t i = 0; i < count; ++i) array[i].rank = i;
    std::qsort(array, static_cast<std::size_t>(count), sizeof *array, &eant_GeoOrderOrderSequential);
  };
  if (spreads(horizontalMode)) rank(horizontal, &eant_GeoOrderOrderHorizontal, &CentreX, x);
  if (spreads(verticalMode)) rank(vertical, &eant_GeoOrderOrderVertical, &CentreY, y);
  lower::PolynomialPtr shift;
  index = 0;
  for (Eant_SelectedElement *entry = info->selectedElements; entry; entry = entry->next) {
    if (Boxless(entry->element)) continue;
    const Eant_GeoOrder &h = horizontal.array[index], &v = vertical.array[index];
    ++index;
    // The target is the centre for the element's rank. With centres 0, 10 and 90 the middle
    // element goes to 0 + 1 * 45 = 45, a shift of 35, while the outermost two stay where they are.
    // An axis that is not spread keeps a shift of 0.
    const double dx = spreads(horizontalMode) ? x.first + h.rank * x.spacing - CentreX(h.bBox) : 0;
    const double dy = spreads(verticalMode) ? y.first + v.rank * y.spacing - CentreY(v.bBox) : 0;
    // A failed move ends the loop but not the function: elements before it may already have moved,
    // so the layer still has to be marked modified.
    if (!MoveBy(reporter, 6, info, conversion, entry->element, dx, dy, shift, err)) break;
  }
  info->modified = 1;
} TAVIRON_GUARD_VOID(err)

// ---- Restyling ----

void eant_SelectedElementsSetLineStyle(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                       int32_t number, Eerr_ErrorReport **err) try {
  RestyleSelection("eant_SelectedElementsSetLineStyle", info, false, "eant_ElementSetLineStyleAndRecalcBbox",
                   [&](Eant_Element *element, Eerr_ErrorReport **e) {
                     eant_ElementSetLineStyleAndRecalcBbox(info, element, number, conversion, e);
                   }, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsSetFillStyle(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                       int32_t number, Eerr_ErrorReport **err) try {
  RestyleSelection("eant_SelectedElementsSetFillStyle", info, false, "eant_ElementSetFillStyleAndRecalcBbox",
                   [&](Eant_Element *element, Eerr_ErrorReport **e) {
                     eant_ElementSetFillStyleAndRecalcBbox(info, element, number, conversion, e);
                   }, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsSetTextStyle(Eant_AnnotationInfo *info, int32_t number, double height,
                                       const char *heightUnits, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err) try {
  RestyleSelection("eant_SelectedElementsSetTextStyle", info, false, "eant_ElementSetTextStyle",
                   [&](Eant_Element *element, Eerr_ErrorReport **e) {
                     eant_ElementSetTextStyle(info, element, number, height, heightUnits, conversion, e);
                   }, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsSetTextStyleHeightAndScaleUnits(Eant_AnnotationInfo *info, int32_t number, double height,
                                                          Eant_CoordDefinition *heightUnits,
                                                          Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err) try {
  RestyleSelection("eant_SelectedElementsSetTextStyleHeightAndScaleUnits", info, false,
                   "eant_ElementSetTextStyleAndHeight", [&](Eant_Element *element, Eerr_ErrorReport **e) {
                     eant_ElementSetTextStyleAndHeight(info, element, number, height, heightUnits, conversion, e);
                   }, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsSetSymbolData(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                        Eant_Style *symbol, Eerr_ErrorReport **err) try {
  // Only symbol elements are touched. Others in the selection are passed over without a backup, an
  // undo item or a report.
  RestyleSelection("eant_SelectedElementsSetSymbolData", info, true, "eant_SymbolElementSetValues",
                   [&](Eant_Element *element, Eerr_ErrorReport **e) {
                     // The values are given as key and value pairs, and EANT_ELEMKEY_END has to
                     // close the list.
                     eant_SymbolElementSetValues(info, element, conversion, e, EANT_ELEMKEY_SYMBOLDATABYSTYLE, symbol,
                                                 EANT_ELEMKEY_END);
                   }, err);
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsSetSymbolDataScaleAndOverrideColor(Eant_AnnotationInfo *info,
                                                             Eant_CoordSysConversion *conversion, int32_t number,
                                                             double scale, Eant_CoordDefinition *scaleUnits,
                                                             int32_t overrideFlag, int32_t overrideColor,
                                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsSetSymbolDataScaleAndOverrideColor";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo);
  if (!scaleUnits) return lower::Report(err, reporter, 2, "Invalid input symbolScaleUnits");
  // Restyle is called directly because code 2 is taken by the check of scaleUnits; the walk
  // reports codes 3 to 6. Unlike eant_SelectedElementsSetSymbolData, this passes every selected
  // element on, whatever its type.
  Restyle(reporter, 3, info, false, "eant_ElementSetSymbolData",
          [&](Eant_Element *element, Eerr_ErrorReport **e) {
            eant_ElementSetSymbolData(info, element, number, scale, scaleUnits, overrideFlag, overrideColor,
                                      conversion, e);
          }, err);
} TAVIRON_GUARD_VOID(err)

// ---- Structure ----

Eant_Element *eant_SelectedElementsGroup(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                         const char *name, const char *description,
                                         Eant_SelectionCreateFunction create, Eant_SelectionDeleteFunction remove,
                                         void *userData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsGroup";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo), nullptr;
  // The group stands where the first selected element stood: after the element before it, or
  // before the first element after its run.
  Eant_Element *first = info->elements;
  while (first && !first->selected) first = first->next;
  // With nothing selected there is no group to make: null is returned without a report, and the
  // undo stack is left alone.
  if (!first) return nullptr;
  // Both neighbours are looked up before the selection is taken out, and both are unselected, so
  // they are still in the layer when the group is linked in. For A b c D e with b, c and e
  // selected, before is A and after is D, and the result is A G D.
  Eant_Element *before = first->previous, *after = first;
  while (after && after->selected) after = after->next;
  if (!RegisterListModification(reporter, 2, info, err)) return nullptr;
  Eant_Element *children = TakeSelected(info);
  lower::CalleeReport inner;
  // The group is first made without children, so that a failure here only requires the children to
  // go back. They are handed over by the second call, after which a failure also has to detach
  // them from the group.
  Eant_Element *group = eant_GroupElementSetValues(info, nullptr, conversion, &inner, EANT_ELEMKEY_NAME, name,
                                                   EANT_ELEMKEY_DESCRIPTION, description, EANT_ELEMKEY_END);
  if (!group || inner) {
    PutBack(info, children);
    return lower::ReportCallee(err, inner, reporter, 3, "eant_GroupElementSetValues"), nullptr;
  }
  eant_GroupElementSetValues(info, group, conversion, &inner, EANT_ELEMKEY_CHILDREN, children, EANT_ELEMKEY_END);
  const auto undo = [&] { // the children back where they stood, the group gone
    UnlinkFromLayer(info, group);
    // The group lets go of its children before it is discarded, so that freeing it cannot reach
    // elements that are back in the layer. Their parent is cleared for the same reason: it would
    // point to a freed group.
    group->child = nullptr;
    for (Eant_Element *child = children; child; child = child->next) child->parent = nullptr;
    PutBack(info, children);
    DiscardElement(group);
  };
  if (inner) {
    undo();
    return lower::ReportCallee(err, inner, reporter, 4, "eant_GroupElementSetValues"), nullptr;
  }
  if (before) {
    LinkAfter(group, before);
  } else {
    // Without an element before it the group heads the list, which has to be set here. If after is
    // null as well, every element was selected and the group is the whole layer.
    if (after) LinkBefore(group, after);
    info->elements = group;
  }
  if (!Register(reporter, 5, "eant_UndoSetupUndoGroup", info, &eant_UndoSetupUndoGroup, err, group, remove)) {
    undo();
    return nullptr;
  }
  info->modified = 1;
  // From here on the group stands and its undo item is registered, so failures are reported but
  // the group is still returned. The old selection, which refers to the children, is cleared
  // before the group is toggled, so that the toggle leaves the group as what is selected.
  eant_SelectedElementListDeselect(&info->selectedElements, remove, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 6, "eant_SelectedElementListDeselect"), group;
  if (!FireListModified(reporter, 7, info, err)) return group;
  eant_ToggleElementSelectDeselect(info, group, create, remove, userData, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 8, "eant_ToggleElementSelectDeselect");
  return group;
} TAVIRON_GUARD(err, nullptr)

void eant_SelectedElementsUngroup(Eant_AnnotationInfo *info, Eant_SelectionCreateFunction create,
                                  Eant_SelectionDeleteFunction remove, void *userData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsUngroup";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo);
  if (!info->selectedElements) return;
  if (!RegisterListModification(reporter, 2, info, err)) return;
  std::vector<Eant_Element *> children;
  lower::CalleeReport inner;
  bool failed = false;
  for (Eant_Element *element = info->elements; element && !failed;) {
    Eant_Element *group = element;
    // The next element is read before the group is replaced, so the walk passes over the children
    // put in its place. A group among them stays a group: one call undoes one level. Selected
    // elements that are not groups, and groups without children, are left as they are.
    element = element->next;
    if (!group->selected || group->elmType != EANT_GROUP || !group->child) continue;
    eant_ToggleElementSelectDeselect(info, group, nullptr, remove, nullptr, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_ToggleElementSelectDeselect");
      break;
    }
    // The children take the group's place, in their order.
    Eant_Element *first = group->child, *last = LastOf(first);
    // The children are first linked in behind the group, and unlinking the group then closes the
    // gap in front of them. A G B with x and y in G becomes A G x y B and then A x y B. A group at
    // the head of the list needs no case of its own here.
    last->next = group->next;
    if (group->next) group->next->previous = last;
    group->next = first;
    first->previous = group;
    // last->next is now the element that followed the group, or null at the end of the list, so
    // this loop covers just the children of this group.
    for (Eant_Element *child = first; child != last->next; child = child->next) child->parent = nullptr;
    UnlinkFromLayer(info, group);
    // The group must no longer refer to its children when it is recorded or discarded, since they
    // now belong to the layer. formerNext keeps the element that followed the group, as the
    // children now stand between the two.
    group->child = nullptr;
    group->formerNext = last->next;
    if (info->undoStack) {
      eant_UndoSetupUndoUngroup(info, group, first, last, remove, &inner); // the record owns the group
      if (inner) {
        // The children go back under the group. The loop then ends through failed, and because the
        // list of children is filled only further down, these are not selected afterwards.
        Rehang(info, group, first, last);
        lower::ReportCallee(err, inner, reporter, 4, "eant_UndoSetupUndoUngroup");
        failed = true;
        continue;
      }
    } else {
      DiscardElement(group); // nothing will bring it back
    }
    // Children are collected across all groups and selected only after the walk, so that the loop
    // above does not meet a selection that changes under it.
    for (Eant_Element *child = first; child != last->next; child = child->next) children.push_back(child);
    info->modified = 1;
  }
  // No group was taken apart, so there is no changed list to announce and nothing to select.
  if (children.empty()) return;
  // After a failure the groups ungrouped before it are finished all the same; its report stands.
  lower::CalleeReport later;
  Eerr_ErrorReport **slot = failed ? &later : err;
  if (!FireListModified(reporter, 5, info, slot)) return;
  for (Eant_Element *child : children) {
    eant_ToggleElementSelectDeselect(info, child, create, remove, userData, &inner);
    if (inner) return lower::ReportCallee(slot, inner, reporter, 6, "eant_ToggleElementSelectDeselect");
  }
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementsDelete(Eant_AnnotationInfo *info, Eant_SelectionDeleteFunction remove,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsDelete";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "%s", kInvalidInfo);
  if (!info->selectedElements) return;
  // The elements are taken out while they are still marked as selected, because TakeSelected goes
  // by that mark. If clearing the selection then fails, formerNext allows them to be put back
  // where they stood.
  Eant_Element *taken = TakeSelected(info);
  lower::CalleeReport inner;
  eant_SelectedElementListDeselect(&info->selectedElements, remove, &inner);
  if (inner) {
    PutBack(info, taken);
    return lower::ReportCallee(err, inner, reporter, 2, "eant_SelectedElementListDeselect");
  }
  info->modified = 1;
  // Undo records of earlier edits may point to the elements: with an open transaction the
  // elements go to deletion records, which undoing brings back; otherwise the records go first.
  Eudo_UndoStack *stack = UndoStackOf(info);
  bool recording = stack && eudo_UndoStackCount(stack) > 0;
  // Without an open transaction the elements are freed below, and older records could still point
  // to them. The stack therefore has to be emptied before the first element goes.
  if (stack && !recording) eudo_UndoStackPurgeAll(stack);
  for (Eant_Element *element = taken, *next; element; element = next) {
    next = element->next;
    // The element is cut off from the rest of the taken list, so that recording or freeing it
    // concerns this one alone. Its follower has been saved just before.
    element->next = element->previous = nullptr;
    if (recording) {
      eant_UndoSetupUndoDeletion(info, element, &inner);
      if (!inner) continue;
      lower::ReportCallee(err, inner, reporter, 3, "eant_UndoSetupUndoDeletion");
      eudo_UndoStackPurgeAll(stack); // frees the elements recorded so far
      // After one failed record the rest are freed directly, this element included. The report is
      // therefore made once, and the purged stack holds nothing that refers to them.
      recording = false;
    }
    eant_ElementListFree(&element);
  }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
