// What the two generations of a grid/tic group's children (on the layer, and on paper through the
// grid/tick engine) share.
#ifndef TAVIRON_ANNOTATION_MAPGROUPS_EANT_GRIDTICGEN_INTERNAL_H
#define TAVIRON_ANNOTATION_MAPGROUPS_EANT_GRIDTICGEN_INTERNAL_H

#include <utility>

#include "eant_element.h"
#include "ellm.h"
#include "estr.h"

namespace taviron::eant::gridtic {

// A list of elements being made, freed unless taken.
struct ElementList {
  Eant_Element *head = nullptr;
  Eant_Element *tail = nullptr;
  ~ElementList() { eant_ElementListFree(&head); }
  // Appends an element, or a list of them (nothing for null).
  void Append(Eant_Element *element) {
    if (!element) return;
    if (!head) {
      head = element;
    } else {
      ellm_Add(tail, ELLM_AFTER, element);
    }
    tail = element;
    while (tail->next) tail = tail->next;
  }
  // Appends what a maker appended to a list of its own.
  void Take(Eant_Element *&list) {
    Append(list);
    list = nullptr;
  }
  Eant_Element *Release() {
    tail = nullptr;
    return std::exchange(head, nullptr);
  }
};

// Whether a label list holds a label with text.
inline bool HasLabelText(const Estr_StringList *list) {
  if (!list || !list->strings) return false;
  for (int32_t i = 0; i < list->count; ++i)
    if (list->strings[i] && list->strings[i][0]) return true;
  return false;
}

} // namespace taviron::eant::gridtic

#endif
