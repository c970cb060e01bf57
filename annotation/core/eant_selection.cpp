// The selection of a layer: its list of entries, toggling, counting, copying, and picking at a
// point, inside a box or inside a polygon. The element's selected flag answers whether it is
// selected, and the first entry keeps the list's last, so that selecting n elements touches each
// entry once.
#include <unordered_set>

#include "eant_box_internal.h"
#include "eant_callback.h"
#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_undo_internal.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// The last entry of the list: the one the first entry keeps when it still is the last, else found
// by walking (a list linked by hand).
Eant_SelectedElement *LastEntry(Eant_SelectedElement *list) {
  // An empty list has no last entry, and callers use the null to tell that the new entry becomes
  // the head.
  if (!list) return nullptr;
  // The kept last is trusted only while nothing follows it. In A→B→C where A still keeps B, B has
  // a next, so the walk starts at A and ends at C.
  Eant_SelectedElement *last = list->last && !list->last->next ? list->last : list;
  while (last->next) last = last->next;
  return last;
}

// Appends the entry to the info's list and keeps the list's last.
void AppendEntry(Eant_AnnotationInfo *info, Eant_SelectedElement *entry) {
  // The next pointer has to be null before linking, because LastEntry walks until it finds a null
  // next and an entry put back may have been linked before.
  entry->next = entry->last = nullptr;
  if (Eant_SelectedElement *last = LastEntry(info->selectedElements)) {
    last->next = entry;
    // Only the head carries the last pointer, so the former last entry needs no update.
    info->selectedElements->last = entry;
  } else {
    info->selectedElements = entry;
    // A single entry is head and last at once, so it points to itself.
    entry->last = entry;
  }
}

// Takes the element's entry out of the info's list; null when it has none.
Eant_SelectedElement *UnlinkEntry(Eant_AnnotationInfo *info, const Eant_Element *element) {
  // The list is linked one way only, so the walk remembers the entry before the match in order to
  // close the gap.
  Eant_SelectedElement *previous = nullptr, *entry = info->selectedElements;
  while (entry && entry->element != element) previous = entry, entry = entry->next;
  if (!entry) return nullptr;
  // The last entry is looked up before any link changes, since afterwards the head that keeps it
  // may already be out of the list.
  Eant_SelectedElement *last = LastEntry(info->selectedElements);
  if (previous) {
    previous->next = entry->next;
    // Removing C from A→B→C leaves B as the end, and the head A must now keep B.
    if (last == entry) info->selectedElements->last = previous;
  } else if ((info->selectedElements = entry->next)) {
    // The old head takes its last pointer with it, so the new head has to receive it: taking A out
    // of A→B→C leaves B keeping C.
    info->selectedElements->last = last == entry ? info->selectedElements : last;
  }
  // The entry leaves with no links, ready to be freed by the deselect or appended again. The
  // caller holds it from here.
  entry->next = entry->last = nullptr;
  return entry;
}

// Selects the element (not selected yet): a new entry at the end of the list and the selected
// callbacks. False after a report under `code`.
bool Select(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
            Eant_SelectionCreateFunction create, void *userData, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // This also sets the element's selected flag, so the entry must go into the list right after it
  // to keep flag and list in step.
  Eant_SelectedElement *entry = eant_SelectedElementNew(element, create, userData, &inner);
  if (!entry) {
    // The wording of the report tells whether the entry would have been the first of the list or a
    // later one.
    lower::ReportCallee(err, inner, reporter, code,
                        info->selectedElements ? "eant_SelectedElementNew for previous->next"
                                               : "eant_SelectedElementNew for selElmList");
    return false;
  }
  // The entry is linked before the callbacks run, so a callback that reads the selection already
  // finds the element in it. If a callback reports, the result is false but the element stays
  // selected.
  AppendEntry(info, entry);
  eant_DoElementSelectedCallbacks(info, element, &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code, "eant_DoElementSelectedCallbacks");
  return false;
}

// Deselects the whole selection; false after a report under `code`.
bool DeselectAll(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_SelectionDeleteFunction remove,
                 Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The list is passed by address because the callee empties it, or after a failure puts the
  // entries still selected back into it.
  eant_SelectedElementListDeselect(&info->selectedElements, remove, &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code, "eant_SelectedElementListDeselect");
  return false;
}

// The x and y of every corner of a corner box, in order.
void CornerAt(const Egda_BaseData *corners, int32_t index, Evec_Coord &coord) {
  // Row 0 holds the x values and row 1 the y values, with one corner per index.
  coord.x = At(corners, 0, index);
  coord.y = At(corners, 1, index);
}

} // namespace

extern "C" {

// ---- The list ----

Eant_SelectedElement *eant_SelectedElementCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *entry = lower::HeapNew<Eant_SelectedElement>();
  if (!entry) lower::Report(err, "eant_SelectedElementCreate", 1, "Error allocating selElm");
  return entry;
} TAVIRON_GUARD(err, nullptr)

Eant_SelectedElement *eant_SelectedElementNew(Eant_Element *element, Eant_SelectionCreateFunction create,
                                              void *userData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementNew";
  lower::Clear(err);
  if (!element) return lower::Report(err, reporter, 1, "Invalid input element"), nullptr;
  lower::CalleeReport inner;
  // The holder owns the entry until the release at the end, so a failing create callback does not
  // leave it behind.
  lower::HeapPtr<Eant_SelectedElement> entry(eant_SelectedElementCreate(&inner));
  if (!entry) return lower::ReportCallee(err, inner, reporter, 2, "eant_SelectedElementCreate"), nullptr;
  // The element is set before the create callback, which receives only the user data and the entry
  // and may need to know the element.
  entry->element = element;
  if (create) {
    create(userData, entry.get(), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "selectionCreate"), nullptr;
  }
  // The flag is raised only once nothing can fail any more, so a failed creation leaves the
  // element as it was. The entry is not in a list yet; linking it is up to the caller.
  element->selected = 1;
  return entry.release();
} TAVIRON_GUARD(err, nullptr)

int32_t eant_SelectedElementListLookup(const Eant_SelectedElement *list, const Eant_Element *element,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null element is simply not found and gives no report.
  if (!element) return 0;
  // The search compares pointers and ignores the selected flag, so it also answers for a list that
  // is not the layer's own.
  for (; list; list = list->next)
    if (list->element == element) return 1;
  return 0;
} TAVIRON_GUARD(err, 0)

void eant_SelectedElementDeselect(Eant_SelectedElement **entry, Eant_SelectionDeleteFunction remove,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementDeselect";
  lower::Clear(err);
  // The entry must already be out of its list, because it is freed below without touching its
  // neighbours. Afterwards a null *entry means it was freed, while one still set means the delete
  // function refused.
  if (!entry || !*entry) return lower::Report(err, reporter, 1, "Invalid input selElm");
  Eant_SelectedElement *selected = *entry;
  lower::CalleeReport inner;
  // The delete function is called only for an entry that carries user data.
  if (remove && selected->userData) {
    remove(selected, &inner);
    // Returning here leaves the entry and the selected flag untouched, so the element still counts
    // as selected.
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, "selectionDelete");
  }
  // The element is read out first because the entry is gone after the next step.
  Eant_Element *element = selected->element;
  lower::HeapDelete(selected);
  *entry = nullptr;
  if (!element) return;
  // The flag drops before the callbacks, so they see the element as deselected.
  element->selected = 0;
  // The callbacks belong to the layer's info, so an element without one is deselected silently.
  if (!element->antInfo) return;
  eant_DoElementDeselectedCallbacks(element->antInfo, element, &inner);
  // A report from here comes after the entry was freed, so the caller gets both a null entry and
  // an error.
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_DoElementDeselectedCallbacks");
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementListDeselect(Eant_SelectedElement **list, Eant_SelectionDeleteFunction remove,
                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementListDeselect";
  lower::Clear(err);
  if (!list || !*list) return;
  // The list reversed, so that the last entry is deselected first; what a failure leaves is turned
  // back into selection order.
  Eant_SelectedElement *reversed = nullptr;
  // Each entry is moved to the front of the new chain, so A→B→C becomes C→B→A. The last pointers
  // are cleared because the head that kept one is no longer the head.
  for (Eant_SelectedElement *entry = *list, *next; entry; entry = next) {
    next = entry->next;
    entry->next = reversed;
    entry->last = nullptr;
    reversed = entry;
  }
  *list = nullptr;
  // The entries not deselected (a reversed chain) become the list again, in selection order.
  const auto keep = [&](Eant_SelectedElement *rest) {
    // The first entry of the reversed chain is the last in selection order, so it is remembered
    // before turning: the rest B→A becomes A→B with A keeping B.
    Eant_SelectedElement *kept = nullptr, *last = rest;
    for (Eant_SelectedElement *at = rest, *after; at; at = after) {
      after = at->next;
      at->next = kept;
      kept = at;
    }
    // With nothing left the list becomes null and there is no head to keep a last entry.
    if ((*list = kept)) kept->last = last;
  };
  lower::CalleeReport inner;
  // While this runs the caller's list is null, so a callback that reads the selection through it
  // finds it empty rather than half taken apart.
  while (reversed) {
    // The next entry is saved first, because a successful deselect frees the current one.
    Eant_SelectedElement *entry = reversed, *next = reversed->next;
    entry->next = nullptr;
    eant_SelectedElementDeselect(&entry, remove, &inner);
    if (entry) entry->next = next; // refused: it and the entries before it stay selected
    // Two failures end the loop: the entry was refused and still exists, or it was freed and a
    // deselected callback reported.
    if (entry || inner) {
      // With A, B, C selected, a refusal of C restores A→B→C, whereas a callback report after C
      // was freed restores A→B.
      keep(entry ? entry : next);
      return lower::ReportCallee(err, inner, reporter, 1, "eant_SelectedElementDeselect");
    }
    reversed = next;
  }
} TAVIRON_GUARD_VOID(err)

void eant_SelectedElementListFree(Eant_SelectedElement **list) try {
  if (!list) return;
  // Only the entries are freed here: the elements keep their selected flags and no delete function
  // or callback is called. Use the deselect above when the elements should be told.
  for (Eant_SelectedElement *entry = *list, *next; entry; entry = next) {
    next = entry->next;
    lower::HeapDelete(entry);
  }
  *list = nullptr;
} TAVIRON_GUARD_QUIET_VOID

void eant_ToggleElementSelectDeselect(Eant_AnnotationInfo *info, Eant_Element *element,
                                      Eant_SelectionCreateFunction create, Eant_SelectionDeleteFunction remove,
                                      void *userData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ToggleElementSelectDeselect";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info");
  // A null element is no error, so a caller can pass the result of a pick that hit nothing.
  if (!element) return;
  lower::CalleeReport inner;
  if (element->selected) {
    // The entry is unlinked before the deselect because the deselect frees it, and the list must
    // not still point to it when the callbacks run.
    if (Eant_SelectedElement *entry = UnlinkEntry(info, element)) {
      eant_SelectedElementDeselect(&entry, remove, &inner);
      if (entry) AppendEntry(info, entry); // refused: it stays selected, now the last
      // A report does not imply that the entry survived: after a failing callback it is already
      // freed and nothing was appended again.
      if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_SelectedElementDeselect");
      return;
    }
    element->selected = 0; // a flag no entry stands behind
  }
  // Reached for an unselected element and for one whose flag had no entry. The result can be
  // dropped because Select has already filled the caller's report.
  Select(reporter, 3, info, element, create, userData, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_SelectedElementsCount(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Zero is also the count of an empty selection, so only the report tells the two apart.
  if (!info) return lower::Report(err, "eant_SelectedElementsCount", 1, "Invalid input annotation info"), 0;
  int32_t count = 0;
  for (const Eant_SelectedElement *entry = info->selectedElements; entry; entry = entry->next) ++count;
  return count;
} TAVIRON_GUARD(err, 0)

int32_t eant_SelectedElementsCanBeFlipped(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsCanBeFlipped";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info"), 0;
  lower::CalleeReport inner;
  for (const Eant_SelectedElement *entry = info->selectedElements; entry; entry = entry->next) {
    const int32_t can = eant_ElementCanBeFlipped(entry->element, &inner);
    if (inner) return lower::Report(err, reporter, 2, "Error returned by eant_ElementCanBeFlipped"), 0;
    // One element that cannot be flipped settles the answer, and the rest are not asked.
    if (can != 1) return 0;
  }
  // An empty selection ends here too and therefore counts as flippable.
  return 1;
} TAVIRON_GUARD(err, 0)

void eant_SelectedElementsApplyFunction(Eant_AnnotationInfo *info, void *context, Eant_SelectedElementFunction function,
                                        void *argument, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsApplyFunction";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info");
  if (!function) return lower::Report(err, reporter, 2, "Invalid input function");
  // The function may deselect (free the entry of) the element it is given or any other: after each
  // call the walk starts again at the head and goes to the first element not yet visited, so it
  // never steps from a freed entry and still visits every element left selected once.
  std::unordered_set<const Eant_Element *> visited;
  lower::CalleeReport inner;
  for (Eant_SelectedElement *entry = info->selectedElements; entry;) {
    // A failed insert means the element had its turn, so the walk steps on. This step is harmless
    // because no function call lies between reading the entry and leaving it.
    if (!visited.insert(entry->element).second) {
      entry = entry->next;
      continue;
    }
    function(info, context, entry->element, argument, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "function");
    // With A, B, C kept selected, the walk goes A, then A B, then A B C, so the steps grow with
    // the square of the selection. Elements the function newly selects are visited as well.
    entry = info->selectedElements;
  }
} TAVIRON_GUARD_VOID(err)

Eant_Element *eant_SelectedElementsCopy(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SelectedElementsCopy";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info"), nullptr;
  // The holder frees the copies made so far when a later copy fails.
  lower::Owned<Eant_Element, eant_ElementListFree> copies;
  Eant_Element *last = nullptr;
  lower::CalleeReport inner;
  // The walk follows the layer, not the selection list, so the copies come in layer order:
  // selecting C and then A still yields the copy of A first. Children of groups are not looked at
  // on their own.
  for (Eant_Element *element = info->elements; element; element = element->next) {
    if (!element->selected) continue;
    Eant_Element *copy = eant_ElementCopyElement(element, nullptr, &inner);
    if (!copy || inner) {
      // This copy is not linked to the others yet, so the holder would not free it.
      if (copy) DiscardElement(copy);
      return lower::ReportCallee(err, inner, reporter, 2, "eant_ElementCopyElement"), nullptr;
    }
    // The copy must stand alone before it is linked, so that the returned list never leads into
    // other elements.
    copy->next = copy->previous = nullptr;
    if (last) LinkAfter(copy, last);
    else copies.reset(copy);
    last = copy;
  }
  // The caller takes over the list. Null without a report means that nothing was selected.
  return copies.release();
} TAVIRON_GUARD(err, nullptr)

// ---- Picking ----

int32_t eant_CreateSelectedElementListFromCoordExt(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                   Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                                                   int32_t toggle, Eant_SelectionCreateFunction create,
                                                   Eant_SelectionDeleteFunction remove, void *userData,
                                                   Eerr_ErrorReport **err) try {
  // Both entry points of this pick report under this one name.
  static const char *reporter = "eant_CreateSelectedElementListFromCoord";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo"), 0;
  // Exactly one point is accepted, given as a single column.
  if (!coordinate || coordinate->columns != 1) return lower::Report(err, reporter, 2, "Input coord is not valid"), 0;
  lower::CalleeReport inner;
  Eant_Element *hit = eant_SelectNextElementByCoord(info->initToolkitData, info->styleLib, info->symbolLib,
                                                    info->criteria, info->elements, transform, conversion,
                                                    coordinate, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_SelectNextElementByCoord"), 0;
  if (toggle == 1) {
    // In toggle mode a miss leaves the selection as it is.
    if (hit) eant_ToggleElementSelectDeselect(info, hit, create, remove, userData, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ToggleElementSelectDeselect"), 0;
    // The result says whether something was hit, not whether it is now selected: toggling a
    // selected element off also returns 1.
    return hit ? 1 : 0;
  }
  // Hitting an element that is already selected keeps the whole selection, so with A and B
  // selected a pick on A leaves both.
  if (hit && hit->selected) return 1;
  // A plain pick replaces the selection, and a pick that hits nothing only clears it.
  if (!DeselectAll(reporter, 5, info, remove, err)) return 0;
  if (hit && !Select(reporter, 6, info, hit, create, userData, err)) return 0;
  return hit ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t eant_CreateSelectedElementListFromCoord(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                                                int32_t toggle, Eant_SelectionCreateFunction create,
                                                Eant_SelectionDeleteFunction remove, void *userData,
                                                Eerr_ErrorReport **err) try {
  return eant_CreateSelectedElementListFromCoordExt(info, transform, conversion, coordinate, toggle, create, remove,
                                                    userData, err);
} TAVIRON_GUARD(err, 0)

void eant_CreateSelectedElementListFromBbox(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                            Eant_CoordSysConversion *conversion, Evec_Bbox *box,
                                            Eant_SelectionCreateFunction create, Eant_SelectionDeleteFunction remove,
                                            void *userData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CreateSelectedElementListFromBbox";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  if (!IsBox(box)) return lower::Report(err, reporter, 2, "Invalid input bBox");
  if (!conversion) return lower::Report(err, reporter, 3, "Invalid input coordConvert");
  // The arguments are checked before this, so an invalid call leaves the old selection in place.
  if (!DeselectAll(reporter, 4, info, remove, err)) return;
  lower::CalleeReport inner;
  // One box is reused to take the intersection for each element of the loop below.
  BoxPtr common(evec_BboxCreate(&inner));
  if (!common) return lower::ReportCallee(err, inner, reporter, 5, "evec_BboxCreate");
  // For the pick, the conversion measures through the given transform at the centre of the layer.
  struct Restore {
    Eant_CoordSysConversion *conversion;
    _exfr_XForm *transform;
    Eevg_Coord *reference;
    // The destructor restores both fields on the early returns as well. Without it the conversion
    // would keep pointing to the local centre after this function ends.
    ~Restore() {
      conversion->mapTransform = transform;
      conversion->referenceCoord = reference;
    }
  } restore{conversion, conversion->mapTransform, conversion->referenceCoord};
  Eevg_Coord centre{};
  const Egda_BaseData *layer = info->antHead ? info->antHead->bBox : nullptr;
  if (IsCorners(layer)) {
    for (int32_t corner = 0; corner < 4; ++corner) {
      // Adding a quarter of each corner gives their mean: x values 0, 100, 100 and 0 add up to 50.
      centre.x += At(layer, 0, corner) / 4;
      centre.y += At(layer, 1, corner) / 4;
    }
    // Without a usable layer box the caller's reference point stays in force.
    conversion->referenceCoord = &centre;
  }
  conversion->mapTransform = transform;
  for (Eant_Element *element = info->elements; element; element = element->next) {
    // A group without children has no box: nothing of it lies inside.
    if (element->elmType == EANT_GROUP && !element->child) continue;
    BoxPtr own(eant_ElementBoundingBoxCalculateNoSave(element, transform, conversion, &inner));
    if (inner) return lower::ReportCallee(err, inner, reporter, 6, "eant_ElementBoundingBoxCalculateNoSave");
    // An element without a usable box, or whose box does not meet the given one, is left out
    // without a report.
    if (!IsBox(own.get()) || !evec_BboxIntersectBbox(own.get(), box, common.get(), nullptr)) continue;
    bool inside = true;
    // A box lies inside exactly when the intersection gives it back unchanged. For a given box
    // from 0 to 10, an element from 2 to 5 yields 2 to 5 and is inside, while one from 8 to 12
    // yields 8 to 10 and is not.
    for (int32_t row = 0; row < 2 && inside; ++row)
      for (int32_t column = 0; column < 2 && inside; ++column)
        inside = At(common.get(), row, column) == At(own.get(), row, column);
    // The flag check prevents a second entry for an element that is already selected. If selecting
    // fails, the pick stops and the elements selected before it stay so.
    if (inside && !element->selected && !Select(reporter, 7, info, element, create, userData, err)) return;
  }
} TAVIRON_GUARD_VOID(err)

void eant_CreateSelectedElementListFromPolygonalArea(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                     Egda_BaseData *area, Eant_SelectionCreateFunction create,
                                                     Eant_SelectionDeleteFunction remove, void *userData,
                                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CreateSelectedElementListFromPolygonalArea";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  if (!area) return lower::Report(err, reporter, 2, "Invalid input area");
  if (!DeselectAll(reporter, 3, info, remove, err)) return;
  lower::CalleeReport inner;
  for (Eant_Element *element = info->elements; element; element = element->next) {
    // Elements without a box are skipped here because missing corners further down would end the
    // whole pick with a report.
    if (!element->bBox) continue;
    // The rotated corners follow the element's own orientation, so a slanted element is judged by
    // its own box and not by a larger upright one around it.
    lower::MatrixPtr corners(eant_ElementRotatedBoundingBoxGet(element, transform, &inner));
    if (inner || !IsCorners(corners.get()))
      return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementRotatedBoundingBoxGet");
    bool inside = true;
    Evec_Coord corner{};
    // The element counts as inside when its four corners are; the first corner outside ends the
    // test.
    for (int32_t index = 0; index < 4 && inside; ++index) {
      CornerAt(corners.get(), index, corner);
      // No report is requested, and a result other than 1 counts as outside.
      inside = evec_CoordInsideConcavePolygon(&corner, area, nullptr) == 1;
    }
    if (inside && !element->selected && !Select(reporter, 5, info, element, create, userData, err)) return;
  }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
