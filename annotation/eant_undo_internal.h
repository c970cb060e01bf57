// The undo records of the editing operations and the selection: what the units of the package
// share of them. Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_UNDO_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_UNDO_INTERNAL_H

#include "eant_base.h"
#include "eant_element.h"
#include "eant_info.h"
#include "eant_selection.h"
#include "eant_undo.h"
#include "eudo.h"

namespace taviron::eant {

// The info's undo stack (null when it has none).
inline Eudo_UndoStack *UndoStackOf(const Eant_AnnotationInfo *info) {
  return static_cast<Eudo_UndoStack *>(info->undoStack);
}

// Cuts the undo records of the info's edits still held by a stack off the info, which is being
// freed: their undo callbacks then refuse them as records without an info, and their free
// callbacks free what they hold as before.
void ForgetUndoRecords(const Eant_AnnotationInfo *info);

// Puts the element (out of any list, or in a chain it is unlinked from) back into the layer's
// list before `follower`, or at the end when follower is null; the layer's head follows.
void Relink(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Element *follower);
// The same, returning the element's box (new; null after a report under `code`, or when the element has none).
Evec_Bbox *RepositionElement(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                             Eant_Element *follower, Eerr_ErrorReport **err);
// Unlinks the element from its list (when it heads the layer's list, the head becomes its next)
// and clears its links.
void UnlinkFromLayer(Eant_AnnotationInfo *info, Eant_Element *element);
// Takes the run of children first to last out of the layer in one piece, hangs it under the group
// again and puts the group back before its formerNext (or at the end).
void Rehang(Eant_AnnotationInfo *info, Eant_Element *group, Eant_Element *first, Eant_Element *last);

// Links the element (its links clear) into a list before or after the reference, without walking
// the list; the layer's head is the caller's.
inline void LinkBefore(Eant_Element *element, Eant_Element *reference) {
  element->previous = reference->previous;
  element->next = reference;
  if (reference->previous) reference->previous->next = element;
  reference->previous = element;
}
inline void LinkAfter(Eant_Element *element, Eant_Element *reference) {
  element->next = reference->next;
  element->previous = reference;
  if (reference->next) reference->next->previous = element;
  reference->next = element;
}
// The last element of a list (null for null).
inline Eant_Element *LastOf(Eant_Element *list) {
  if (list)
    while (list->next) list = list->next;
  return list;
}

} // namespace taviron::eant

#endif
