// What the two generations of a grid/tic group's children (on the layer, and on paper through the
// grid/tick engine) share.
#ifndef TAVIRON_ANNOTATION_MAPGROUPS_EANT_GRIDTICGEN_INTERNAL_H
#define TAVIRON_ANNOTATION_MAPGROUPS_EANT_GRIDTICGEN_INTERNAL_H

#include <cmath>
#include <utility>

#include "eant_element.h"
#include "eant_gridtic.h"
#include "eant_group.h"
#include "ellm.h"
#include "estr.h"
#include "internal.h"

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

// The grid/tic record of an element to generate: "Invalid input element" (code 1), "Input element
// is not a gridTic group" (2, also for one without a record), and a map projection when the grid
// is reprojected (3). Null after the report.
inline const Eant_GridTic *GenerationRecord(const char *reporter, const Eant_Element *element,
                                            const Eprj_ProParameters *mapProjection, Eerr_ErrorReport **err) {
  if (!element) return taviron::lower::Report(err, reporter, 1, "Invalid input element"), nullptr;
  const auto *group = element->elmType == EANT_GROUP ? static_cast<const Eant_Group *>(element->info) : nullptr;
  if (!group || group->type != EANT_GRIDTIC || !group->record)
    return taviron::lower::Report(err, reporter, 2, "Input element is not a gridTic group"), nullptr;
  const auto *r = static_cast<const Eant_GridTic *>(group->record);
  if (r->destProj && !mapProjection)
    return taviron::lower::Report(err, reporter, 3, "mapProParams required to reproject grid/ticks"), nullptr;
  return r;
}

// Whether every length, margin, grid value and label angle of the record has a finite value: one
// without would place the neat line, the tics or the labels nowhere.
inline bool HasFiniteNumbers(const Eant_GridTic &r) {
  for (double value : {r.neatLineMargin, r.horizLengthOutside, r.horizLengthInside, r.horizLengthIntersect,
                       r.horizStartPos, r.horizSpacing, r.horizInternalLabelParameter, r.vertLengthOutside,
                       r.vertLengthInside, r.vertLengthIntersect, r.vertStartPos, r.vertSpacing,
                       r.vertInternalLabelParameter, r.labelMargin, r.labelSize, r.horizTopLabelRotation,
                       r.horizBottomLabelRotation, r.vertLeftLabelRotation, r.vertRightLabelRotation})
    if (!std::isfinite(value)) return false;
  return true;
}

// What every generation needs of the record: the label lists, labelSizeUnits when there are labels
// to size, a unit the grid values can be given in and numbers with finite values.
inline bool HasGenerationData(const Eant_GridTic &r, bool labels) {
  return r.horizLabels && r.vertLabels && (!labels || r.labelSizeUnits) && r.unitType >= GT_METERS &&
         r.unitType <= GT_DD && HasFiniteNumbers(r);
}

// Gives the group the generated children in place of its own: the old ones (and the group's box)
// are set aside until the new ones are in, and come back when setting them fails, so that a
// failed generation leaves the group as it was. The children are taken in every case. False after
// the report (code, message).
bool ReplaceChildren(const char *reporter, int32_t code, const char *message, Eant_Element *group,
                     Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Eant_Element *children,
                     Eerr_ErrorReport **err);

} // namespace taviron::eant::gridtic

#endif
