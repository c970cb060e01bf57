// The undo records of annotation edits: one record per kind of edit, pushed on the layer's undo
// stack with the callback that undoes it and the one that frees it. The records hold elements by
// pointer and know nothing of their types: what an element is, is its own table's business.
// A record that holds an element taken out of the layer (a deletion, an ungrouped group) owns it
// until its undo puts it back.
// Every record names its info first. The records not yet freed are known by their info, so that
// freeing an info cuts them off it: an edit of a layer that is gone is refused, never undone into
// freed memory.
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "eant_box_internal.h"
#include "eant_callback.h"
#include "eant_edit.h"
#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_undo_internal.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// A change of the layer's list order: only the list-modified callbacks run again.
struct ListRecord {
  Eant_AnnotationInfo *info;
};
struct TransformationRecord {
  Eant_AnnotationInfo *info;
  Eant_Element *element;
  Efga_Polynomial *inverse;
};
struct ModificationRecord {
  Eant_AnnotationInfo *info;
  Eant_Element *element;
  Eant_Element *backup;
};
struct CreationRecord {
  Eant_AnnotationInfo *info;
  Eant_Element *element;
  Eant_SelectionDeleteFunction remove;
};
// A deletion and a reposition: the element and the one that followed it.
struct PlaceRecord {
  Eant_AnnotationInfo *info;
  Eant_Element *element;
  Eant_Element *savedNext;
};
// A grouping: the group, and each child in order with the element that followed it when it was
// taken out of the layer (later edits reuse the children's formerNext).
struct Placed {
  Eant_Element *child, *follower;
};
struct GroupRecord {
  Eant_AnnotationInfo *info;
  Eant_Element *group;
  Eant_SelectionDeleteFunction remove;
  std::vector<Placed> children;
};
struct UngroupRecord {
  Eant_AnnotationInfo *info;
  Eant_Element *group;
  Eant_Element *savedNext;
  Eant_Element *firstChild;
  Eant_Element *lastChild;
  Eant_SelectionDeleteFunction remove;
};

// ---- The records not yet freed, by info ----

// The info slot of every record pushed and not yet freed, under the info it names.
std::unordered_map<const Eant_AnnotationInfo *, std::unordered_set<Eant_AnnotationInfo **>> &LiveRecords() {
  static std::unordered_map<const Eant_AnnotationInfo *, std::unordered_set<Eant_AnnotationInfo **>> records;
  return records;
}

void Track(Eant_AnnotationInfo **slot) { LiveRecords()[*slot].insert(slot); }

void Untrack(Eant_AnnotationInfo **slot) {
  auto &records = LiveRecords();
  const auto found = records.find(*slot);
  if (found == records.end()) return;
  found->second.erase(slot);
  if (found->second.empty()) records.erase(found);
}

// ---- Free callbacks ----

template <class Record> void RecordFree(void *data) {
  auto *record = static_cast<Record *>(data);
  Untrack(&record->info);
  lower::HeapDelete(record);
}

void TransformationFree(void *data) {
  auto *record = static_cast<TransformationRecord *>(data);
  Untrack(&record->info);
  efga_PolynomialDelete(record->inverse, nullptr);
  lower::HeapDelete(record);
}

void ModificationFree(void *data) {
  auto *record = static_cast<ModificationRecord *>(data);
  Untrack(&record->info);
  if (record->backup) DiscardElement(record->backup);
  lower::HeapDelete(record);
}

// Frees the element the record still holds (with its children), then the record.
template <class Record, Eant_Element *Record::*held> void HeldElementFree(void *data) {
  auto *record = static_cast<Record *>(data);
  Untrack(&record->info);
  eant_ElementListFree(&(record->*held));
  lower::HeapDelete(record);
}

// Pushes a record made of `values` on the info's stack (code 2 for the push, 3 for the record);
// false after the report, nothing pushed.
template <class Record>
bool Push(const char *reporter, Eant_AnnotationInfo *info, Record values, Eudo_UndoFunction undo,
          Eudo_FreeFunction free, Eerr_ErrorReport **err) {
  lower::HeapPtr<Record> record(lower::HeapNew<Record>(std::move(values)));
  if (!record) {
    lower::Report(err, reporter, 3, "Error allocating undoData");
    return false;
  }
  Track(&record->info);
  lower::CalleeReport inner;
  eudo_UndoStackPush(UndoStackOf(info), undo, record.get(), free, &inner);
  if (inner) {
    Untrack(&record->info);
    lower::ReportCallee(err, inner, reporter, 2, "eudo_UndoStackPush");
    return false;
  }
  record.release();
  return true;
}

bool CheckInfo(const char *reporter, const Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
  if (info) return true;
  lower::Report(err, reporter, 1, "Invalid input annotation info");
  return false;
}

// ---- Damaged areas ----

// Unites the box with the damaged area (either may be null); false after a report under `code`.
bool Unite(const char *reporter, int32_t code, BoxPtr &area, BoxPtr box, Eerr_ErrorReport **err) {
  if (!box) return true;
  if (!area) {
    area = std::move(box);
    return true;
  }
  lower::CalleeReport inner;
  BoxPtr both(eant_BoundingBoxUnion(area.get(), box.get(), &inner));
  if (!both || inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_BoundingBoxUnion");
    return false;
  }
  area = std::move(both);
  return true;
}

// Adds the element's box to the damaged area (an element without a box adds nothing); false after
// a report under `code`.
bool AddBox(const char *reporter, int32_t code, Eant_Element *element, BoxPtr &area, Eerr_ErrorReport **err) {
  if (!element->bBox) return true;
  lower::CalleeReport inner;
  BoxPtr box(eant_ElementBoundingBoxGet(element, nullptr, &inner));
  if (!box || inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_ElementBoundingBoxGet");
    return false;
  }
  return Unite(reporter, code, area, std::move(box), err);
}

// The undo switch of the layer held at 0 while an undo runs, so that the edits it makes are not
// recorded again.
class RecordingOff {
public:
  explicit RecordingOff(Eant_AnnotationInfo *info) : info_(info), saved_(info->undoFlag) { info_->undoFlag = 0; }
  ~RecordingOff() { info_->undoFlag = saved_; }
  RecordingOff(const RecordingOff &) = delete;
  RecordingOff &operator=(const RecordingOff &) = delete;

private:
  Eant_AnnotationInfo *info_;
  int32_t saved_;
};

// Takes the element out of the layer: unlinked, deselected (with remove) when selected, and the
// cut callbacks fired. False after a report under `code`.
bool CutElement(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                Eant_SelectionDeleteFunction remove, Eerr_ErrorReport **err) {
  UnlinkFromLayer(info, element);
  lower::CalleeReport inner;
  if (element->selected) {
    eant_ToggleElementSelectDeselect(info, element, nullptr, remove, nullptr, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, code, "eant_ToggleElementSelectDeselect");
      return false;
    }
  }
  eant_DoElementCutCallbacks(info, element, &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code, "eant_DoElementCutCallbacks");
  return false;
}

} // namespace

namespace taviron::eant {

void ForgetUndoRecords(const Eant_AnnotationInfo *info) {
  auto &records = LiveRecords();
  const auto found = records.find(info);
  if (found == records.end()) return;
  for (Eant_AnnotationInfo **slot : found->second) *slot = nullptr;
  records.erase(found);
}

void UnlinkFromLayer(Eant_AnnotationInfo *info, Eant_Element *element) {
  if (info && info->elements == element) info->elements = element->next;
  if (element->previous) element->previous->next = element->next;
  if (element->next) element->next->previous = element->previous;
  element->next = element->previous = nullptr;
}

void Relink(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Element *follower) {
  UnlinkFromLayer(info, element);
  if (follower) {
    LinkBefore(element, follower);
    if (info->elements == follower) info->elements = element;
  } else if (Eant_Element *last = LastOf(info->elements)) {
    LinkAfter(element, last);
  } else {
    info->elements = element;
  }
}

void Rehang(Eant_AnnotationInfo *info, Eant_Element *group, Eant_Element *first, Eant_Element *last) {
  Eant_Element *before = first->previous, *after = last->next;
  if (before) before->next = after;
  else if (info->elements == first) info->elements = after;
  if (after) after->previous = before;
  first->previous = last->next = nullptr;
  for (Eant_Element *child = first; child; child = child->next) child->parent = nullptr;
  group->child = first;
  first->parent = group;
  Relink(info, group, group->formerNext);
}

Evec_Bbox *RepositionElement(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                             Eant_Element *follower, Eerr_ErrorReport **err) {
  Relink(info, element, follower);
  BoxPtr box;
  if (!AddBox(reporter, code, element, box, err)) return nullptr;
  return box.release();
}

} // namespace taviron::eant

extern "C" {

// ---- Set-ups ----

void eant_UndoSetupUndoTransformation(Eant_AnnotationInfo *info, Eant_Element *element,
                                      const Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoTransformation";
  lower::Clear(err);
  if (!CheckInfo(reporter, info, err)) return;
  lower::CalleeReport inner;
  lower::PolynomialPtr inverse(polynomial ? efga_PolynomialInvert(polynomial, nullptr, &inner) : nullptr);
  if (!inverse || inner) return lower::ReportCallee(err, inner, reporter, 2, "efga_PolynomialCopy");
  if (Push(reporter, info, TransformationRecord{info, element, inverse.get()}, &eant_UndoTransformation,
           &TransformationFree, err))
    inverse.release();
} TAVIRON_GUARD_VOID(err)

void eant_UndoSetupUndoModification(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Element *backup,
                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoModification";
  lower::Clear(err);
  const auto discard = [&] {
    if (backup) DiscardElement(backup);
  };
  if (!CheckInfo(reporter, info, err)) return discard();
  if (!Push(reporter, info, ModificationRecord{info, element, backup}, &eant_UndoModification, &ModificationFree, err))
    discard();
} TAVIRON_GUARD_VOID(err)

void eant_UndoSetupUndoListModification(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoListModification";
  lower::Clear(err);
  if (!CheckInfo(reporter, info, err)) return;
  Push(reporter, info, ListRecord{info}, &eant_UndoListModification, &RecordFree<ListRecord>, err);
} TAVIRON_GUARD_VOID(err)

void eant_UndoSetupUndoCreation(Eant_AnnotationInfo *info, Eant_Element *element, Eant_SelectionDeleteFunction remove,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoCreation";
  lower::Clear(err);
  if (!CheckInfo(reporter, info, err)) return;
  Push(reporter, info, CreationRecord{info, element, remove}, &eant_UndoCreation, &RecordFree<CreationRecord>, err);
} TAVIRON_GUARD_VOID(err)

void eant_UndoSetupUndoDeletion(Eant_AnnotationInfo *info, Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoDeletion";
  lower::Clear(err);
  if (!CheckInfo(reporter, info, err)) return;
  Push(reporter, info, PlaceRecord{info, element, element ? element->formerNext : nullptr}, &eant_UndoDeletion,
       &HeldElementFree<PlaceRecord, &PlaceRecord::element>, err);
} TAVIRON_GUARD_VOID(err)

void eant_UndoSetupUndoRepositionInList(Eant_AnnotationInfo *info, Eant_Element *element,
                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoRepositionInList";
  lower::Clear(err);
  if (!CheckInfo(reporter, info, err)) return;
  Push(reporter, info, PlaceRecord{info, element, element ? element->formerNext : nullptr},
       &eant_UndoRepositionInList, &RecordFree<PlaceRecord>, err);
} TAVIRON_GUARD_VOID(err)

void eant_UndoSetupUndoGroup(Eant_AnnotationInfo *info, Eant_Element *group, Eant_SelectionDeleteFunction remove,
                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoGroup";
  lower::Clear(err);
  if (!CheckInfo(reporter, info, err)) return;
  std::vector<Placed> children;
  for (Eant_Element *child = group ? group->child : nullptr; child; child = child->next)
    children.push_back({child, child->formerNext});
  Push(reporter, info, GroupRecord{info, group, remove, std::move(children)}, &eant_UndoGroup,
       &RecordFree<GroupRecord>, err);
} TAVIRON_GUARD_VOID(err)

void eant_UndoSetupUndoUngroup(Eant_AnnotationInfo *info, Eant_Element *group, Eant_Element *firstChild,
                               Eant_Element *lastChild, Eant_SelectionDeleteFunction remove,
                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoSetupUndoUngroup";
  lower::Clear(err);
  if (!CheckInfo(reporter, info, err)) return;
  Push(reporter, info,
       UngroupRecord{info, group, group ? group->formerNext : nullptr, firstChild, lastChild, remove},
       &eant_UndoUngroup, &HeldElementFree<UngroupRecord, &UngroupRecord::group>, err);
} TAVIRON_GUARD_VOID(err)

// ---- Undo callbacks ----

Evec_Bbox *eant_UndoTransformation(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoTransformation";
  lower::Clear(err);
  auto *record = static_cast<TransformationRecord *>(undoData);
  if (!record) return lower::Report(err, reporter, 1, "Invalid undoData"), nullptr;
  if (!record->info) return lower::Report(err, reporter, 2, "Invalid annotation info"), nullptr;
  if (!record->element) return lower::Report(err, reporter, 3, "Invalid element pointer"), nullptr;
  BoxPtr area;
  if (!AddBox(reporter, 4, record->element, area, err)) return nullptr;
  lower::CalleeReport inner;
  {
    RecordingOff off(record->info);
    eant_ElementUpdateByPoly(record->info, nullptr, record->element, record->inverse, &inner);
  }
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_ElementUpdateByPoly"), nullptr;
  if (!AddBox(reporter, 6, record->element, area, err)) return nullptr;
  return area.release();
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_UndoModification(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoModification";
  lower::Clear(err);
  auto *record = static_cast<ModificationRecord *>(undoData);
  if (!record || !record->element || !record->backup) return lower::Report(err, reporter, 1, "Invalid undoData"), nullptr;
  if (!record->info) return lower::Report(err, reporter, 2, "Invalid annotation info"), nullptr;
  BoxPtr area;
  if (!AddBox(reporter, 3, record->backup, area, err) || !AddBox(reporter, 3, record->element, area, err))
    return nullptr;
  Eant_Element *element = record->element;
  const int32_t selected = element->selected;
  lower::CalleeReport inner;
  eant_ElementRestore(record->backup, element, &inner);
  element->selected = selected;
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementRestore"), nullptr;
  record->info->modified = 1;
  eant_DoElementMovedCallbacks(record->info, element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_DoElementMovedCallbacks"), nullptr;
  eant_DoElementModifiedCallbacks(record->info, element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 6, "eant_DoElementModifiedCallbacks"), nullptr;
  return area.release();
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_UndoListModification(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoListModification";
  lower::Clear(err);
  auto *record = static_cast<ListRecord *>(undoData);
  Eant_AnnotationInfo *info = record ? record->info : nullptr;
  if (!info) return lower::Report(err, reporter, 1, "Invalid antINfo"), nullptr;
  info->modified = 1;
  lower::CalleeReport inner;
  eant_DoElementListModifiedCallbacks(info, info->elements, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_DoElementListModifiedCallbacks");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_UndoCreation(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoCreation";
  lower::Clear(err);
  auto *record = static_cast<CreationRecord *>(undoData);
  if (!record || !record->info || !record->element)
    return lower::Report(err, reporter, 1, "Invalid input undoData"), nullptr;
  if (!CutElement(reporter, 2, record->info, record->element, record->remove, err)) return nullptr;
  record->info->modified = 1;
  BoxPtr area;
  const bool boxed = AddBox(reporter, 3, record->element, area, err);
  eant_ElementListFree(&record->element); // out of the layer: nothing but the element and its children
  return boxed ? area.release() : nullptr;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_UndoDeletion(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoDeletion";
  lower::Clear(err);
  auto *record = static_cast<PlaceRecord *>(undoData);
  if (!record || !record->info || !record->element) return lower::Report(err, reporter, 1, "Invalid undoData"), nullptr;
  Eant_Element *element = record->element;
  lower::CalleeReport inner;
  BoxPtr area(RepositionElement(reporter, 2, record->info, element, record->savedNext, &inner));
  record->element = nullptr; // back in the layer, which owns it again
  record->info->modified = 1;
  if (inner) return lower::PassOn(err, inner), nullptr;
  eant_DoElementCreatedCallbacks(record->info, element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_DoElementCreatedCallbacks"), nullptr;
  return area.release();
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_UndoRepositionInList(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoRepositionInList";
  lower::Clear(err);
  auto *record = static_cast<PlaceRecord *>(undoData);
  if (!record || !record->info || !record->element) return lower::Report(err, reporter, 1, "Invalid undoData"), nullptr;
  record->info->modified = 1;
  return RepositionElement(reporter, 2, record->info, record->element, record->savedNext, err);
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_UndoGroup(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoGroup";
  lower::Clear(err);
  auto *record = static_cast<GroupRecord *>(undoData);
  if (!record || !record->info || !record->group) return lower::Report(err, reporter, 1, "Invalid input undoData"), nullptr;
  Eant_AnnotationInfo *info = record->info;
  Eant_Element *group = record->group;
  // The group holds the children it was made of, in their order, or the record is not its own.
  size_t count = 0;
  for (Eant_Element *child = group->child; child; child = child->next, ++count)
    if (count == record->children.size() || record->children[count].child != child)
      return lower::Report(err, reporter, 5, "Group children differ from undoData"), nullptr;
  if (count != record->children.size())
    return lower::Report(err, reporter, 5, "Group children differ from undoData"), nullptr;
  if (!CutElement(reporter, 2, info, group, record->remove, err)) return nullptr;
  info->modified = 1;
  // The children go back, the last first, each before the element that followed it when the group
  // was made; every one is put back even when a box cannot be taken.
  group->child = nullptr;
  BoxPtr area;
  bool boxed = true;
  for (auto placed = record->children.rbegin(); placed != record->children.rend(); ++placed) {
    Eant_Element *child = placed->child;
    child->parent = nullptr;
    lower::CalleeReport inner;
    BoxPtr box(RepositionElement(reporter, 3, info, child, placed->follower, &inner));
    if (boxed && inner) boxed = (lower::PassOn(err, inner), false);
    if (boxed) boxed = Unite(reporter, 4, area, std::move(box), err);
  }
  DiscardElement(group);
  record->group = nullptr;
  return boxed ? area.release() : nullptr;
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *eant_UndoUngroup(int32_t, void *undoData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_UndoUngroup";
  lower::Clear(err);
  auto *record = static_cast<UngroupRecord *>(undoData);
  if (!record || !record->group || !record->firstChild || !record->lastChild)
    return lower::Report(err, reporter, 1, "Invalid input undoData"), nullptr;
  if (!record->info) return lower::Report(err, reporter, 2, "Invalid annotation info"), nullptr;
  Eant_AnnotationInfo *info = record->info;
  Eant_Element *group = record->group, *first = record->firstChild, *last = record->lastChild;
  lower::CalleeReport inner;
  for (Eant_Element *child = first; child; child = child == last ? nullptr : child->next) {
    if (!child->selected) continue;
    eant_ToggleElementSelectDeselect(info, child, nullptr, record->remove, nullptr, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ToggleElementSelectDeselect"), nullptr;
  }
  // The run of children leaves the layer in one piece and hangs under the group again; the group
  // goes back where it stood, and the layer owns it again.
  group->formerNext = record->savedNext;
  Rehang(info, group, first, last);
  record->group = nullptr;
  info->modified = 1;
  // The group's box is that of its children again, and it is the damaged area.
  if (!SetGroupBoxFromChildren(reporter, 4, group, err)) return nullptr;
  BoxPtr area;
  if (!AddBox(reporter, 6, group, area, err)) return nullptr;
  return area.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
