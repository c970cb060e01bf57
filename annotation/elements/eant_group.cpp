// The group element: an ordered list of children that is drawn, hit, moved, flipped, restyled and
// stored as one element. A plain group carries nothing but the common part and its children; the
// kinds of map furniture (registered in kGroupKinds) add an Eant_Group naming the kind, stored as
// "Group Info", and replace some slots of the group's table. The group's box is always the union
// of its children's.
#include <algorithm>
#include <cstdarg>
#include <utility>
#include <vector>

#include "eant_element_internal.h"
#include "eant_edit.h"
#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_undo_internal.h"
#include "efio.h"
#include "egda_pixel.h"
#include "ehfa.h"
#include "ellm.h"
#include "emsc.h"
#include "estr.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// The invalid-input and not-a-group texts come in several wordings because each operation reports
// its own pair; Check takes them as arguments, so a new operation has to choose one of each.
constexpr const char *kInvalidInput = "Invalid input element";
constexpr const char *kInvalidEant = "Invalid input Eant_Element";
constexpr const char *kInvalid = "Invalid element";
constexpr const char *kNotGroup = "Input element is not group";
constexpr const char *kNotAGroup = "Input element is not a group";
// The design name is used for the dictionary lookup and for the object call, in both
// eant_GroupWrite and eant_GroupRead. Changing it would leave stored group records without a
// matching design.
constexpr const char *kGroupDesign = "Group_Eant";
// eant_GroupWrite gives the record's node this name and eant_GroupElementRead recognises the
// record by it, so the two must stay the same text.
constexpr const char *kGroupNode = "Group Info";

// One constant table serves the plain groups: elements made or read here point at it, while
// eant_GroupElementFunctionsCreate hands out a separate copy whose slots may be changed.
const Eant_ElementFunctions &Table() { return lower::kTableOf<Eant_ElementFunctions, GroupType>; }

// Being an object at namespace scope, this makes the registration by its construction, with no
// call from the code below.
const lower::RegisterKind<ElementType, GroupType> kRegistration{kElementTypes, "group"};

// The element as a group (codes 1 and 2 with the operation's texts); false after the report.
bool Check(const char *reporter, const Eant_Element *element, const char *invalid, const char *notGroup,
           Eerr_ErrorReport **err) {
  // The null test has to come first because the type test reads the element. As codes 1 and 2 are
  // used up here, the callers number their own failures from 3 on.
  if (!element) {
    lower::Report(err, reporter, 1, "%s", invalid);
    return false;
  }
  if (element->elmType != EANT_GROUP) {
    lower::Report(err, reporter, 2, "%s", notGroup);
    return false;
  }
  return true;
}


// The groups being read on this thread, one within another. Each reads its children through the
// element list reader, which reads a group through this one again: a stored nesting deeper than
// EANT_GROUP_MAX_NESTING is refused instead of followed until the stack runs out.
thread_local int32_t tReadNesting = 0;

// A scope guard for the nesting count: the destructor takes back what the constructor added on
// every way out of the reader, early returns and exceptions included, so a failed read cannot
// leave the count raised for the next one on the thread.
class ReadNesting {
public:
  ReadNesting() { ++tReadNesting; }
  ~ReadNesting() { --tReadNesting; }
  // A copy would lower the count a second time for a single increment, so copying is ruled out.
  ReadNesting(const ReadNesting &) = delete;
  ReadNesting &operator=(const ReadNesting &) = delete;
  // Ask this before constructing the guard. With a limit of N, the Nth nested group still sees N -
  // 1 and is read; the next one sees N and is refused.
  static bool Full() { return tReadNesting >= EANT_GROUP_MAX_NESTING; }
};

// Whether the chain from list holds the group or a group it lies in: taken as children, it would
// make the group its own descendant.
bool HoldsGroupOrAncestor(const Eant_Element *list, const Eant_Element *group) {
  // Each round compares one ancestor with the whole chain, starting with the group itself. For a
  // group G that is the third child of P, the chain is searched for G, then for P, then for
  // whatever P lies in.
  for (const Eant_Element *up = group; up;) {
    for (const Eant_Element *at = list; at; at = at->next)
      if (at == up) return true;
    while (up->previous) up = up->previous;
    // Only the first element of a child list carries the parent link, so the walk goes back along
    // the previous links before it steps up. Reading the parent of a later sibling directly would
    // end the search too early.
    up = up->parent;
  }
  return false;
}

// The group and the groups it lies in: one for the element and one for each parent above it.
int32_t GroupsAround(const Eant_Element *element) {
  // The count includes the element itself: a group in a top-level list gives 1, and a group inside
  // that one gives 2.
  int32_t groups = 0;
  for (const Eant_Element *up = element; up; up = up->parent) {
    ++groups;
    while (up->previous) up = up->previous;
  }
  return groups;
}

// The most groups one within another below the list's elements (0 when none holds children),
// walked without recursion.
int32_t NestingBelow(const Eant_Element *list) {
  // Example: a list with a line and a group, where that group holds a second group with a line in
  // it. The outer group sets deepest to 1 and queues its children with 1 above them; the inner one
  // then sets it to 2.
  int32_t deepest = 0;
  std::vector<std::pair<const Eant_Element *, int32_t>> pending; // a list and the groups above it
  if (list) pending.emplace_back(list, 0);
  while (!pending.empty()) {
    // The pair is copied out of the vector, not referenced, because the pop and the later
    // emplace_back calls would invalidate a reference into it.
    const auto [first, above] = pending.back();
    pending.pop_back();
    for (const Eant_Element *at = first; at; at = at->next) {
      // Elements without children add no level and queue nothing, so the loop ends once the last
      // child list has been taken off.
      if (!at->child) continue;
      deepest = std::max(deepest, above + 1);
      pending.emplace_back(at->child, above + 1);
    }
  }
  return deepest;
}

// One style setter handed to every child: the group (and, one by one, each child) backed up and
// registered as a modification when the layer records undo; `apply(child, inner)` calls the
// child's own slot through its dispatcher. The recomputing setters set the group's box after
// every child and fire its moved and modified callbacks once at the end. A failure stops at that
// child; the children done before it keep their new style.
template <class Apply>
void Propagate(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *group, bool recompute,
               const char *childOperation, Apply &&apply, Eerr_ErrorReport **err) {
  // The order in the undo record is the group first, then each child in list order. Codes 3 and 4
  // belong to the group's own record, 5 to 9 to the work on one child and 10 and 11 to the
  // callbacks.
  lower::Clear(err);
  if (!Check(reporter, group, kInvalidInput, kNotGroup, err)) return;
  if (!RecordModification(reporter, 3, info, group, err)) return;
  // The same condition as in RecordModification, so the group and its children are either recorded
  // together or not at all. A null info means no undo and no callbacks, but the style is still
  // applied.
  const bool recording = info && info->undoFlag == 1;
  // One report serves the whole loop. This works because a filled report leads straight to a
  // return, so each round starts with an empty one.
  lower::CalleeReport inner;
  for (Eant_Element *child = group->child; child; child = child->next) {
    Eant_Element *backup = nullptr;
    // The backup has to be taken before apply runs, as it must hold the child's old style for the
    // undo.
    if (recording && !(backup = eant_ElementBackup(child, &inner))) {
      return lower::ReportCallee(err, inner, reporter, 5, "eant_ElementBackup");
    }
    apply(child, &inner);
    if (inner) {
      // The backup has not been handed to the undo record yet, so it still belongs to this
      // function and must be discarded before leaving. The box failure below does the same.
      if (backup) DiscardElement(backup);
      return lower::ReportCallee(err, inner, reporter, 6, childOperation);
    }
    // SetGroupBoxFromChildren has already filled err, with code 7 or 8, so nothing more is
    // reported here. Setting the box inside the loop keeps it in step with the children even if a
    // later child fails.
    if (recompute && !SetGroupBoxFromChildren(reporter, 7, group, err)) {
      if (backup) DiscardElement(backup);
      return;
    }
    // The child is registered only after its change and the box have succeeded, so a child whose
    // setter failed leaves no entry of its own in the undo record.
    if (backup) {
      eant_UndoSetupUndoModification(info, child, backup, &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 9, "eant_UndoSetupUndoModification");
    }
  }
  // Setters that do not recompute end without firing any callback from here.
  if (recompute) FireMovedAndModified(reporter, 10, info, group, err);
}

// The first child alone passed to a selection dispatcher.
template <class Select> auto FirstChild(const char *reporter, Eant_Element *group, Select &&select,
                                        const char *callee, Eerr_ErrorReport **err) {
  using Result = decltype(select(group, static_cast<Eerr_ErrorReport **>(nullptr)));
  lower::Clear(err);
  // A null or wrong element and an empty group both give the zero value of the result type. The
  // caller tells them apart by err, which stays empty for the empty group.
  if (!Check(reporter, group, kInvalidInput, kNotGroup, err) || !group->child) return Result{};
  lower::CalleeReport inner;
  // Only the child is passed on and its siblings are not looked at: the first child speaks for the
  // whole group when a style is selected.
  Result result = select(group->child, &inner);
  if (!inner) return result;
  lower::ReportCallee(err, inner, reporter, 3, callee);
  return Result{};
}

// A list operation on the children; nothing for an empty group.
template <class Apply>
void ForChildren(const char *reporter, Eant_Element *group, const char *invalid, const char *notGroup,
                 const char *callee, Apply &&apply, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!Check(reporter, group, invalid, notGroup, err) || !group->child) return;
  lower::CalleeReport inner;
  // The callee gets the head of the child list in a single call and goes through the siblings
  // itself. Code 3 covers any failure among them.
  apply(group->child, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, callee);
}

// The read and peek codes of the file context: in file order, or by relation.
bool Sequential(const Eant_FileIO *fileIO) { return fileIO->versionFlags == 1; }

// The design of the element entries of the layer's version.
const char *ElementDesignName(const Eant_FileIO *fileIO) {
  // Example: version 1 gives the first name, versions 2 and up the second. eant_GroupElementRead
  // uses the result both to ask whether children exist and to seek the first one, so both steps
  // look for the same design.
  return fileIO->annotationVersion < 2 ? "Element_Eant" : "Element_2_Eant";
}

// The record exactly as it is passed to ehfa_ObjectWrite and filled by ehfa_ObjectRead, so its
// layout has to agree with the Group_Eant design. A field added to Eant_Group is not stored until
// it is added here, to the design and to both functions.
struct GroupStored {
  int32_t type;
};

} // namespace

namespace taviron::eant {

// Call this before changing the element: the backup is the state that undo returns to. It uses two
// codes, the given one for the backup and the next for the registration, so callers must leave
// both free.
bool RecordModification(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                        Eerr_ErrorReport **err) {
  // With undo off or no info there is nothing to record, which counts as success, so callers can
  // go on without testing for it themselves.
  if (!info || info->undoFlag != 1) return true;
  lower::CalleeReport inner;
  Eant_Element *backup = eant_ElementBackup(element, &inner);
  // A missing backup and a filled report are both failures. When a backup comes back together with
  // a report, it is discarded here because nothing else holds it.
  if (!backup || inner) {
    if (backup) DiscardElement(backup);
    lower::ReportCallee(err, inner, reporter, code, "eant_ElementBackup");
    return false;
  }
  eant_UndoSetupUndoModification(info, element, backup, &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code + 1, "eant_UndoSetupUndoModification");
  return false;
}

// Uses the given code for the moved callbacks and the next one for the modified callbacks. If the
// moved callbacks fail, the modified ones are not fired.
bool FireMovedAndModified(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                          Eerr_ErrorReport **err) {
  // The callbacks are reached through info, so without one there is nothing to fire and the call
  // succeeds.
  if (!info) return true;
  lower::CalleeReport inner;
  eant_DoElementMovedCallbacks(info, element, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_DoElementMovedCallbacks");
    return false;
  }
  eant_DoElementModifiedCallbacks(info, element, &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code + 1, "eant_DoElementModifiedCallbacks");
  return false;
}

// The closing steps of a flip, using three codes from the given one on. Unlike the two functions
// above, it needs an info that is not null, since it sets the modified flag in it;
// eant_GroupElementFlip has returned before this point when there is none.
void FinishFlip(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // An element without a box (a group without children) has nothing to grow the layer box by.
  if (element->bBox) {
    eant_AntBoundingBoxUpdateByElement(info, element, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, code, "eant_AntBoundingBoxUpdateByElement");
  }
  if (!FireMovedAndModified(reporter, code + 1, info, element, err)) return;
  // The flag is set last, so a failure in the layer box or in a callback returns without reaching
  // it.
  info->modified = 1;
}

bool SetGroupBoxFromChildren(const char *reporter, int32_t code, Eant_Element *group, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // BoxPtr owns the matrix, so it is released on each return below, failures included.
  BoxPtr box(eant_ElementListBoundingBoxGet(group->child, &inner));
  if (!box || inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_ElementListBoundingBoxGet");
    return false;
  }
  // Row 0 holds the x range and row 1 the y range, with the minimum in column 0 and the maximum in
  // column 1.
  const double xmin = lower::At<double>(*box, 0, 0), xmax = lower::At<double>(*box, 0, 1);
  const double ymin = lower::At<double>(*box, 1, 0), ymax = lower::At<double>(*box, 1, 1);
  // The corners go round the box from the minimum corner. For x from 2 to 5 and y from 1 to 4 they
  // are (2,1), (2,4), (5,4) and (5,1), the same order in which
  // eant_GroupElementBboxCalculateNoSave fills its columns.
  eant_ElementSetBBox(group, xmin, ymin, xmin, ymax, xmax, ymax, xmax, ymin, &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code + 1, "eant_ElementSetBBox");
  return false;
}

} // namespace taviron::eant

extern "C" {

// ---- The group record ----

Eant_Group *eant_GroupCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The caller owns the record and gives it back through eant_GroupFree.
  auto *group = lower::HeapNew<Eant_Group>();
  if (!group) lower::Report(err, "eant_GroupCreate", 1, "Error allocating Group");
  return group;
} TAVIRON_GUARD(err, nullptr)

Eant_Group *eant_GroupCopy(const Eant_Group *source, Eant_Group *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupCopy";
  lower::Clear(err);
  // Without a source the target comes back untouched, and the failure shows only in err.
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_Group");
    return target;
  }
  lower::CalleeReport inner;
  // A null target asks for a new record, which then belongs to the caller; a given target is
  // overwritten in place and returned.
  if (!target && !(target = eant_GroupCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_GroupCreate");
    return nullptr;
  }
  target->type = source->type;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_GroupPrint(const Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!group) return lower::Report(err, "eant_GroupPrint", 1, "Invalid input Eant_Group");
  efio_Printf("Group info:\n");
  efio_Printf("type - %d\n", static_cast<int>(group->type));
} TAVIRON_GUARD_VOID(err)

void eant_GroupFree(Eant_Group **group) try {
  // Accepts a null address as well as an address holding null. The caller's pointer is cleared
  // afterwards, so a second call does nothing; eant_GroupRead relies on this when it frees a
  // record it may not have made.
  if (!group || !*group) return;
  lower::HeapDelete(*group);
  *group = nullptr;
} TAVIRON_GUARD_QUIET_VOID

void eant_GroupWrite(Eant_FileIO *fileIO, const Eant_Group *group, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupWrite";
  lower::Clear(err);
  // CheckFileIO receives the reporter and err and reports by itself, so a null result only needs a
  // return. The codes of this function continue at 4.
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!group) return lower::Report(err, reporter, 4, "Invalid input group");
  lower::CalleeReport inner;
  // The design has to be in the file's own dictionary before an object is written with it, and the
  // design returned here is the one passed to the write.
  const Emif_Design *design = eant_PutDesignInDictionary(data, kGroupDesign, fileIO->file->dictionary, &inner);
  if (!design || inner)
    return lower::ReportCallee(err, inner, reporter, 5, "eant_PutDesignInDictionary for Group_Eant");
  const GroupStored stored{group->type};
  // The record becomes a child of the current entry, so the file must be positioned on the group's
  // element entry when this is called.
  if (!ehfa_ObjectWrite(fileIO->file, nullptr, kGroupNode, kGroupDesign, EHFA_CHILD, &stored, design, &inner) ||
      inner)
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectWrite");
} TAVIRON_GUARD_VOID(err)

Eant_Group *eant_GroupRead(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupRead";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  lower::CalleeReport inner;
  // Remembers a record allocated by this call. Failures free only this one, so a record passed in
  // by the caller is never freed here.
  Eant_Group *made = nullptr;
  if (!group && !(group = made = eant_GroupCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_GroupCreate");
    return nullptr;
  }
  // With no dictionary the lookup is skipped and the case is reported like a design that was not
  // found.
  const Emif_Design *design = data->dictionary ? emif_FindDesignByName(data->dictionary, kGroupDesign, &inner) : nullptr;
  if (!design) {
    eant_GroupFree(&made);
    lower::ReportCallee(err, inner, reporter, 5, "emif_FindDesignByName");
    return nullptr;
  }
  GroupStored stored{0};
  // In file order the record is simply the next entry; otherwise it is looked up below the current
  // entry by its design.
  const int32_t code = Sequential(fileIO) ? EHFA_FOLLOWING : EHFA_CHILD_OF;
  // A failed read is only a warning. A record supplied by the caller is returned with its old
  // type, while one made here is freed and null is returned.
  if (!ehfa_ObjectRead(fileIO->file, nullptr, kGroupDesign, code, &stored, design, &inner) || inner) {
    // This has to be noted before the free, which clears the pointer being tested.
    const bool madeHere = made != nullptr;
    eant_GroupFree(&made);
    ReportWarning(err, inner, reporter, 6, "Error returned from ehfa_ObjectRead for child");
    return madeHere ? nullptr : group;
  }
  group->type = stored.type;
  return group;
} TAVIRON_GUARD(err, nullptr)

// ---- The element ----

Eant_ElementFunctions *eant_GroupElementFunctionsCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // This call supplies the memory; its contents are then overwritten with the group's slots. The
  // caller ends up with a table of its own and can change slots without touching the shared one.
  Eant_ElementFunctions *table = eant_ElementFunctionsCreate(&inner);
  if (!table || inner) {
    emsc_HeapFree(table);
    lower::ReportCallee(err, inner, "eant_GroupElementFunctionsCreate", 1, "eant_ElementFunctionsCreate");
    return nullptr;
  }
  *table = Table();
  return table;
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_GroupElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_Element *element = eant_ElementCreate(info, &inner);
  if (!element) {
    lower::ReportCallee(err, inner, "eant_GroupElementCreate", 1, "eant_ElementCreate");
    return nullptr;
  }
  // Check tests this type, so without it the group operations below would refuse the new element.
  // The common part comes from eant_ElementCreate, and the group starts without children set here.
  element->elmType = EANT_GROUP;
  element->functions = &Table();
  return element;
} TAVIRON_GUARD(err, nullptr)

void eant_GroupElementSetChildren(Eant_Element *element, Eant_Element *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementSetChildren";
  lower::Clear(err);
  // A null list is not an error and leaves the present children in place. The group's box is not
  // updated in this function; a caller that needs it current has to call SetGroupBoxFromChildren
  // afterwards, as eant_GroupElementSetValues does.
  if (!Check(reporter, element, kInvalidInput, kNotGroup, err) || !list) return;
  // The list must be a chain of its own: one linked into another list (or the group itself) would
  // end up owned twice.
  if (list->previous || list->parent || list == element)
    return lower::Report(err, reporter, 3, "Input element list belongs to another list");
  // Looking at the list's own elements is enough. If the group lay deeper inside one of them, that
  // element would be one of the group's ancestors and would be found as such.
  if (HoldsGroupOrAncestor(list, element))
    return lower::Report(err, reporter, 3, "Input element list holds the group or a group it lies in");
  // Every walk of a group's descendants goes one call deeper for each group: a nesting without
  // bound would run the stack out. The bound is the reader's, so that a layer holding what was
  // built here reads back.
  if (static_cast<int64_t>(GroupsAround(element)) + NestingBelow(list) > EANT_GROUP_MAX_NESTING)
    return lower::Report(err, reporter, 5, "Groups nested more than %d deep", EANT_GROUP_MAX_NESTING);
  // Done after the checks above, so a list they refuse keeps its row numbers. Only the elements of
  // the list itself are reset, not those below them.
  for (Eant_Element *at = list; at; at = at->next) at->rowNumber = -1;
  // New children are added behind the present ones and replace nothing: a group holding A and B
  // that is given C and D ends with A, B, C, D.
  if (element->child) {
    if (!ellm_Add(element->child, ELLM_APPEND, list))
      return lower::Report(err, reporter, 4, "Input element list belongs to another list");
    return;
  }
  element->child = list;
  // The parent link is set for the first child only. Appended elements get none here; the upward
  // walks reach the parent by going back to the head of the list first.
  list->parent = element;
} TAVIRON_GUARD_VOID(err)

Eant_Element *eant_GroupElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                         Eant_CoordSysConversion *, Eerr_ErrorReport **err, ...) try {
  static const char *reporter = "eant_GroupElementSetValues";
  using V = lower::Value;
  // The keywords shared by the elements plus one of the group's own, whose value is a pointer to
  // the list of children.
  static constexpr lower::Keyword kKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS, {EANT_ELEMKEY_CHILDREN, {V::Pointer}}};
  static constexpr lower::KeywordList kList{{kKeywords}, "Invalid keyword option for group element"};
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_Element *made = nullptr;
  // A null element asks for a new one. It is also kept in made, so that a failure later on frees
  // only what this call created.
  if (!element && !(element = made = eant_GroupElementCreate(info, &inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_GroupElementCreate");
    return nullptr;
  }
  if (element->elmType != EANT_GROUP) {
    lower::Report(err, reporter, 2, "%s", kNotGroup);
    return element;
  }
  bool children = false;
  va_list ap;
  va_start(ap, err);
  const bool ended = lower::ReadKeywords(kList, ap, reporter, 10, err, [&](int32_t key, const lower::KeywordValues &v) {
    bool handled = false, moved = false;
    const bool applied = element::ApplyCommonKeyword(reporter, element, key, v, handled, moved, err);
    // A common keyword has been dealt with here, whether or not it succeeded. The only other key
    // in the list is the one for the children, so whatever gets past this line is treated as that.
    if (handled) return applied;
    if (!element::ApplyChildrenKeyword(reporter, 9, element, v, err)) return false;
    // Only noted for now: the box is computed once after all keywords have been read, however many
    // times children are given.
    children = true;
    return true;
  });
  // Must run before any of the returns below and whether or not the reading succeeded, since every
  // va_start needs its va_end in the same function.
  va_end(ap);
  bool ok = ended;
  if (ok && children) {
    // Takes codes 11 and 12 and reports by itself. The box is set before the callbacks so that
    // they see the group with its new extent.
    ok = SetGroupBoxFromChildren(reporter, 11, element, err);
    if (ok && info) {
      eant_DoElementMovedCallbacks(info, element, &inner);
      // The comma expression reports the failure and then yields false, so the modified callbacks
      // are skipped as well.
      if (inner) ok = (lower::ReportCallee(err, inner, reporter, 13, "eant_DoElementMovedCallbacks"), false);
    }
  }
  // The modified callbacks run after every successful call, the moved ones above only when
  // children were given.
  if (ok && info) {
    eant_DoElementModifiedCallbacks(info, element, &inner);
    if (inner) ok = (lower::ReportCallee(err, inner, reporter, 14, "eant_DoElementModifiedCallbacks"), false);
  }
  // A new element is freed together with the children attached to it by then, so the caller must
  // not go on using that list. An element passed in is returned even after a failure, with the
  // values set before the failure still in place.
  if (!ok && made) {
    eant_GroupElementFree(&made);
    return nullptr;
  }
  return element;
} TAVIRON_GUARD(err, nullptr)

void eant_GroupElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, Eant_Element *element,
                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementRead";
  lower::Clear(err);
  if (!Check(reporter, element, kInvalidInput, kNotGroup, err)) return;
  if (!fileIO || !fileIO->file) return lower::Report(err, reporter, 3, "Invalid input fileIO");
  // Set before the early returns below, so that an empty or refused group already has its table
  // when it is used or freed.
  element->functions = &Table();
  if (ReadNesting::Full())
    return lower::Report(err, reporter, 9, "Groups nested more than %d deep", EANT_GROUP_MAX_NESTING);
  // Counts this group until the function returns, and so during the child list read below, which
  // may come back here for inner groups.
  const ReadNesting nesting;
  Ehfa_File *file = fileIO->file;
  const bool sequential = Sequential(fileIO);
  // Nothing below the element's entry: an empty group. (Peeking in file order would find the
  // entry after the group instead.)
  if (!ehfa_EntryCurrentHasChild(file)) return;
  lower::CalleeReport inner;
  // Whether elements lie below the group's entry, asked before anything is read: a group kind's
  // own nodes may stand beside the group's node, and in file order what follows them is the
  // group's children only when it lies below the group (otherwise the group's next siblings).
  const bool children = ehfa_EntryPeek(file, EHFA_CHILD_OF, ElementDesignName(fileIO), &inner) != nullptr;
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_EntryPeek");
  // A peek reports an entry without moving to it. The current entry is known to have a child by
  // now, so in file order the following entry is its first child.
  const Ehfa_Entry *first = ehfa_EntryPeek(file, sequential ? EHFA_FOLLOWING : EHFA_FIRST_CHILD, nullptr, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_EntryPeek");
  if (!first) return;
  // An entry may have no name, hence the test before the comparison. If the first entry is not the
  // record, the group is a plain one and its children are read straight away.
  if (first->name && estr_Eqic(first->name, kGroupNode)) {
    auto *group = static_cast<Eant_Group *>(element->info);
    // The element may already hold a record, which is then filled again. Only one allocated by
    // this read may be freed when its type turns out to be unknown.
    const bool madeHere = group == nullptr;
    group = eant_GroupRead(fileIO, group, &inner);
    if (!group || inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_GroupRead");
    element->info = group;
    // The type is known only once the record has been read, and it decides which reader handles
    // the nodes of that kind. The record is put into the element first, so that reader finds it
    // there.
    const GroupKind *kind = kGroupKinds.Find(group->type);
    if (kind) kind->readKind(info, fileIO, element, &inner);
    if (!kind) {
      // A plain group's table frees no group record: the one read here goes now.
      if (madeHere) {
        eant_GroupFree(&group);
        element->info = nullptr;
      }
      return lower::Report(err, reporter, 4, "Invalid groupType");
    }
    if (inner) return lower::ReportCallee(err, inner, reporter, 5, "specific group read");
    // Read by relation, the position has moved down to the group's node. It must return to the
    // group's entry, or the seek for the children would search below the wrong entry.
    if (!sequential && (!ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &inner) || inner))
      return lower::ReportCallee(err, inner, reporter, 6, "ehfa_EntrySeek for parent");
  }
  // The answer was taken before the record was read, because in file order the position has moved
  // on by now.
  if (!children) return;
  // The children: in file order they follow; otherwise they are the entries of the element design
  // below the group's entry, after the group's own nodes.
  if (!sequential && !ehfa_EntrySeek(file, EHFA_CHILD_OF, ElementDesignName(fileIO), &inner)) {
    // A seek that finds nothing and reports nothing just leaves the group without children.
    if (inner) lower::ReportCallee(err, inner, reporter, 7, "eant_ElementListRead");
    return;
  }
  // By relation the seek above already stands on the first child, so reading starts with the
  // current entry; in file order it starts with the one that follows.
  Eant_Element *list = eant_ElementListRead(info, fileIO, nullptr, sequential ? EHFA_FOLLOWING : EHFA_CURRENT, &inner);
  // There is no return here: a list that comes back along with a report is still attached below,
  // so it belongs to the group and is freed with it.
  if (inner) lower::ReportCallee(err, inner, reporter, 7, "eant_ElementListRead");
  if (list) {
    element->child = list;
    list->parent = element;
  }
  if (!sequential) {
    // A separate report, because inner may still hold the failure of the list read. The step back
    // up is made in that case too, leaving the position on the group's entry for the caller.
    lower::CalleeReport seek;
    if (!ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &seek) || seek)
      lower::ReportCallee(err, seek, reporter, 8, "ehfa_EntrySeek for parent");
  }
} TAVIRON_GUARD_VOID(err)

// ---- Slots ----

Eant_Element *eant_GroupElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementCopy";
  lower::Clear(err);
  if (!Check(reporter, source, kInvalidEant, kNotAGroup, err)) return nullptr;
  // A destination linked into a list is refused: freeing it as a list would free its siblings
  // and leave its neighbours dangling.
  if (target && (target->next || target->previous || target->parent)) {
    lower::Report(err, reporter, 5, "Output element is linked into an element list");
    return nullptr;
  }
  // A destination that is the source itself goes only once the copy is made (and stays when it
  // fails): freed first, it would be read after it is gone.
  Eant_Element *replaced = target == source ? std::exchange(target, nullptr) : nullptr;
  // A target that gets this far has no siblings, so freeing it as a list frees just that one
  // element with what it holds.
  eant_ElementListFree(&target);
  lower::CalleeReport inner;
  Eant_Element *copy = eant_ElementCopy(source, nullptr, &inner);
  if (!copy || inner) {
    // At this point the copy holds only the common part, so the common free is used and not the
    // group's, which would also free the child list.
    if (copy) eant_ElementFree(&copy);
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementCopy");
    return nullptr;
  }
  // Whatever the common copy left in these two, the new group starts without a record and without
  // children. A pointer shared with the source would be freed twice, once with each group. A group
  // kind has to copy its own record after this.
  copy->info = nullptr;
  copy->child = nullptr;
  if (source->child) {
    Eant_Element *children = eant_ElementListCopy(source->child, nullptr, &inner);
    if (!children || inner) {
      // The copied children are not attached to the copy yet, so both have to be freed separately.
      eant_ElementListFree(&children);
      eant_ElementFree(&copy);
      lower::ReportCallee(err, inner, reporter, 4, "eant_ElementCopy");
      return nullptr;
    }
    copy->child = children;
    children->parent = copy;
  }
  // Frees the old element only now that the copy is complete. The caller must continue with the
  // returned pointer, as the one passed for both source and target is gone.
  eant_ElementListFree(&replaced);
  return copy;
} TAVIRON_GUARD(err, nullptr)

void eant_GroupElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementPrint";
  lower::Clear(err);
  lower::CalleeReport inner;
  eant_ElementPrint(element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_ElementPrint");
  if (!element->child) return;
  eant_ElementListPrint(element->child, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_ElementListPrint");
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                             Eant_Criteria *criteria, Eevg_Drawing *drawing, Eant_Element *element,
                             _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  ForChildren(
      "eant_GroupElementRender", element, kInvalid, kNotGroup, "eant_ElementListRender",
      [&](Eant_Element *children, Eerr_ErrorReport **inner) {
        // The group draws nothing of its own. Mind the argument order: the list renderer takes the
        // drawing last, this slot takes it before the element.
        eant_ElementListRender(toolkit, styles, symbols, criteria, children, xform, conversion, drawing, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementFree(Eant_Element **element) try {
  if (!element || !*element) return;
  // The children go first because their list is reached through the element, which no longer
  // exists after the next call. A group kind has to free its own record before it comes here.
  eant_ElementListFree(&(*element)->child);
  eant_ElementFree(element);
} TAVIRON_GUARD_QUIET_VOID

void eant_GroupElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementWrite";
  lower::Clear(err);
  if (!Check(reporter, element, kInvalidInput, kNotGroup, err)) return;
  lower::CalleeReport inner;
  // The element's own entry is written before its children, since eant_GroupElementRead looks for
  // them below that entry. No group record is written by this function; a plain group has none.
  eant_ElementWrite(fileIO, nodePath, position, element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementWrite");
  element::WriteChildrenAndReturn(reporter, 4, fileIO, element, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_CoordInGroupElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                 Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *element,
                                 _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInGroupElement";
  lower::Clear(err);
  // An empty group cannot be hit, and that is not an error.
  if (!Check(reporter, element, kInvalidEant, kNotAGroup, err) || !element->child) return 0;
  lower::CalleeReport inner;
  // The box is tested first, so the children are not examined for a point outside it. The stored
  // box must therefore be current: a child reaching beyond it could not be hit there.
  const int32_t inBox = eant_CoordInBoundingBox(element->bBox, element->xformMatrix, xform, coord, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CoordInBoundingBox");
    return 0;
  }
  if (!inBox) return 0;
  const Eant_Element *hit = eant_SelectNextElementByCoord(toolkit, styles, symbols, criteria, element->child, xform,
                                                          conversion, coord, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_SelectNextElementByCoord");
    return 0;
  }
  // Only the fact of a hit is passed on, not which child was hit, so the group answers as one
  // element.
  return hit ? 1 : 0;
} TAVIRON_GUARD(err, 0)

void eant_GroupElementSetLineStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                          Eerr_ErrorReport **err) try {
  // This variant leaves the group's box as it is and fires no callbacks from here. The same style
  // pointer is handed to each child.
  Propagate(
      __func__, info, element, false, "eant_ElementSetLineStyle",
      [&](Eant_Element *child, Eerr_ErrorReport **inner) { eant_ElementSetLineStyle(info, child, style, inner); }, err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementSetLineStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                       int32_t number, Eant_CoordSysConversion *conversion,
                                                       Eerr_ErrorReport **err) try {
  // Takes the style by number. Each child recomputes its own box with the new style, so the
  // group's box is taken again from the children after each one.
  Propagate(
      __func__, info, element, true, "eant_ElementSetLineStyleAndRecalcBbox",
      [&](Eant_Element *child, Eerr_ErrorReport **inner) {
        eant_ElementSetLineStyleAndRecalcBbox(info, child, number, conversion, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementSetFillStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                          Eerr_ErrorReport **err) try {
  Propagate(
      __func__, info, element, false, "eant_ElementSetFillStyle",
      [&](Eant_Element *child, Eerr_ErrorReport **inner) { eant_ElementSetFillStyle(info, child, style, inner); }, err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementSetFillStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                       int32_t number, Eant_CoordSysConversion *conversion,
                                                       Eerr_ErrorReport **err) try {
  // Follows the line style setter by number: the box is recomputed and the callbacks run once at
  // the end.
  Propagate(
      __func__, info, element, true, "eant_ElementSetFillStyleAndRecalcBbox",
      [&](Eant_Element *child, Eerr_ErrorReport **inner) {
        eant_ElementSetFillStyleAndRecalcBbox(info, child, number, conversion, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                             int32_t number, double height,
                                                             Eant_CoordDefinition *heightUnits,
                                                             Eant_CoordSysConversion *conversion,
                                                             Eerr_ErrorReport **err) try {
  // The height and its units reach each child unchanged, so all of them end up with the same text
  // height whatever they had before.
  Propagate(
      __func__, info, element, true, "eant_ElementSetTextStyleAndHeight",
      [&](Eant_Element *child, Eerr_ErrorReport **inner) {
        eant_ElementSetTextStyleAndHeight(info, child, number, height, heightUnits, conversion, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementSetTextStyleAndHeightByStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                                   double height, const char *heightUnits,
                                                   Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Here the units are given by name. The helper receives the setter above as the function to
  // call, along with its name for the reports, so the work on the children is done in one place
  // only.
  element::SetTextStyleAndHeightInUnits(__func__, eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle,
                                        "eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle", info, element,
                                        number, height, heightUnits, conversion, err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementSetSymbolDataScaleAndOverrideColor(Eant_AnnotationInfo *info, Eant_Element *element,
                                                         int32_t number, double scale,
                                                         Eant_CoordDefinition *scaleUnits, int32_t overrideFlag,
                                                         int32_t overrideColor, Eant_CoordSysConversion *conversion,
                                                         Eerr_ErrorReport **err) try {
  // The number, scale and override values go to each child as they are; a child without a symbol
  // is left to its own slot to deal with.
  Propagate(
      __func__, info, element, true, "eant_ElementSetSymbolData",
      [&](Eant_Element *child, Eerr_ErrorReport **inner) {
        eant_ElementSetSymbolData(info, child, number, scale, scaleUnits, overrideFlag, overrideColor, conversion,
                                  inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

Egda_BaseData *eant_GroupElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                    Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementBboxCalculateNoSave";
  lower::Clear(err);
  // Null without a report means an empty group, null with a report means a failure. The element's
  // stored box is not changed in either case.
  if (!Check(reporter, element, kInvalidInput, kNotGroup, err) || !element->child) return nullptr;
  lower::CalleeReport inner;
  BoxPtr box(eant_ElementListBoundingBoxCalculateNoSave(element->child, xform, conversion, &inner));
  if (!box || inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListBoundingBoxCalculateNoSave");
    return nullptr;
  }
  // Two rows, x and y, by four columns, one for each corner. On success the matrix passes to the
  // caller, who has to delete it.
  Egda_BaseData *corners = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
  if (!corners || inner) {
    egda_BaseDataDelete(corners, nullptr);
    lower::ReportCallee(err, inner, reporter, 4, "efga_MatrixCreate");
    return nullptr;
  }
  const double x[2] = {lower::At<double>(*box, 0, 0), lower::At<double>(*box, 0, 1)};
  const double y[2] = {lower::At<double>(*box, 1, 0), lower::At<double>(*box, 1, 1)};
  constexpr int kCorner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}}; // (x index, y index) of each corner
  // Example: for x from 10 to 30 and y from 5 to 8 the columns become (10,5), (10,8), (30,8) and
  // (30,5).
  for (int32_t i = 0; i < 4; ++i) {
    At(corners, 0, i) = x[kCorner[i][0]];
    At(corners, 1, i) = y[kCorner[i][1]];
  }
  return corners;
} TAVIRON_GUARD(err, nullptr)

void eant_GroupElementSelectStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                  Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err) try {
  FirstChild(
      __func__, element,
      [&](Eant_Element *child, Eerr_ErrorReport **inner) {
        eant_ElementSelectStyle(info, child, flags, update, updateData, inner);
        // The value is not used. FirstChild keeps the result in a variable, which it could not do
        // with void.
        return 0;
      },
      "eant_ElementSelectStyle", err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_GroupElementSelectSingleStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                               Eerr_ErrorReport **err) try {
  return FirstChild(
      __func__, element,
      [&](Eant_Element *child, Eerr_ErrorReport **inner) {
        return eant_ElementSelectSingleStyleOnly(info, child, flags, inner);
      },
      "eant_ElementSelectSingleStyleOnly", err);
} TAVIRON_GUARD(err, 0)

void eant_GroupElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                           Eerr_ErrorReport **err) try {
  ForChildren(
      __func__, element, kInvalidEant, kNotAGroup, "eant_ElementListCopyStyleBetweenLibs",
      [&](Eant_Element *children, Eerr_ErrorReport **inner) {
        eant_ElementListCopyStyleBetweenLibs(children, from, to, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementCopySymbolDataBetweenLibs(Eant_Element *element, Eant_SymbolLibrary *from,
                                                Eant_SymbolLibrary *to, Eerr_ErrorReport **err) try {
  ForChildren(
      __func__, element, kInvalidEant, kNotAGroup, "eant_ElementListCopySymbolDataBetweenLibs",
      [&](Eant_Element *children, Eerr_ErrorReport **inner) {
        eant_ElementListCopySymbolDataBetweenLibs(children, from, to, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err) try {
  ForChildren(
      __func__, element, kInvalidEant, kNotAGroup, "eant_ElementListUpdateInfo",
      [&](Eant_Element *children, Eerr_ErrorReport **inner) { eant_ElementListUpdateInfo(children, conversion, inner); },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementReplaceValues";
  lower::Clear(err);
  // Only the source has to be a group. A target without a record is accepted whatever its type;
  // one that holds a record is accepted only if it is a group and the source has a record too.
  if (!Check(reporter, source, kInvalidEant, kNotAGroup, err)) return;
  // A plain group holds no record: a target holding one (of another type, or a group of a kind)
  // would keep it unfreed under the plain group's table. (The group kinds replace their own
  // record after this common part.)
  if (!target || (target->info && (target->elmType != EANT_GROUP || !source->info)))
    return lower::Report(err, reporter, 3, "Invalid output Eant_Element");
  lower::CalleeReport inner;
  eant_ElementReplaceValues(source, target, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_ElementReplaceValues");
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                   Eerr_ErrorReport **err) try {
  ForChildren(
      __func__, element, kInvalidEant, kNotAGroup, "eant_ElementListConvertToMap",
      [&](Eant_Element *children, Eerr_ErrorReport **inner) {
        eant_ElementListConvertToMap(children, conversion, inner);
      },
      err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                   Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementTransformMap";
  lower::Clear(err);
  if (!Check(reporter, element, kInvalid, kNotGroup, err) || !element->child) return;
  lower::CalleeReport inner;
  eant_ElementListTransformMap(element->child, xform, from, to, mapUnits, progress, &inner);
  // When a child fails, the group's box keeps its former value.
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListTransformMap");
  // The box is taken from the transformed children and not transformed itself. It reports by
  // itself with codes 4 and 5, and being the last step it needs no test of the result.
  SetGroupBoxFromChildren(reporter, 4, element, err);
} TAVIRON_GUARD_VOID(err)

void eant_GroupElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementIncrementCount";
  lower::Clear(err);
  if (!Check(reporter, element, kInvalidEant, kNotAGroup, err)) return;
  if (!counts) return lower::Report(err, reporter, 3, "Invalid input Eant_ElementInfo");
  // A group adds one to the total and one to the groups, however many children it has; they are
  // not counted here.
  ++counts->total;
  ++counts->groups;
} TAVIRON_GUARD_VOID(err)

const char *eant_GroupElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementGetTypeString";
  lower::Clear(err);
  if (!Check(reporter, element, kInvalidEant, kNotAGroup, err)) return nullptr;
  // The caller gets a heap copy and owns it, which is why a failed allocation has to be reported.
  char *copy = estr_Duplicate("Group");
  if (!copy) lower::Report(err, reporter, 3, "Error allocating type string");
  return copy;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_GroupElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementCanBeFlipped";
  lower::Clear(err);
  if (!Check(reporter, element, kInvalidEant, kNotAGroup, err)) return 0;
  // Nothing in an empty group stands against a flip, and eant_GroupElementFlip handles that case.
  // Otherwise the children decide together.
  if (!element->child) return 1;
  lower::CalleeReport inner;
  const int32_t can = eant_ElementListCanBeFlipped(element->child, &inner);
  if (!inner) return can;
  lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListCanBeFlipped");
  return 0;
} TAVIRON_GUARD(err, 0)

void eant_GroupElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                           void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GroupElementFlip";
  lower::Clear(err);
  if (!Check(reporter, element, kInvalidEant, kNotGroup, err)) return;
  // The backup is made before any child moves. Codes 3 and 4 are used inside this call, so the
  // next free one is 5.
  if (!RecordModification(reporter, 3, info, element, err)) return;
  lower::CalleeReport inner;
  // The children's moved callbacks are held back: the group reports the move once. A group inside
  // a group being flipped finds them held back already and leaves them so: releasing them would
  // let the outer group's remaining children report their moves.
  const Eant_Callback *first = info ? info->callbacks[EANT_ELEMENT_MOVED] : nullptr;
  // The first moved callback is taken as the state of them all. Example: the outer group finds 1
  // and switches to 0; an inner group finds 0, so it neither switches nor releases, and its own
  // moved callbacks stay silent until the outer group sets 1 again.
  const bool holdBack = !first || first->doCall == 1;
  if (info && holdBack) eant_SetDocallForElementMovedCallbacks(info, 0, &inner);
  if (!info || inner) {
    // A missing info is put into inner as if the callee had reported it, so both failures leave
    // through the same return.
    if (!info) lower::Report(&inner, "eant_SetDocallForElementMovedCallbacks", 1, "Invalid input antInfo");
    return lower::ReportCallee(err, inner, reporter, 5, "eant_SetDocallForElementMovedCallbackS");
  }
  if (element->child) {
    eant_ElementListFlip(info, element->child, conversion, flipData, polynomial, &inner);
    if (inner) {
      // The callbacks are released even when a child fails, or they would stay silent for the rest
      // of the layer's life. Null is passed for the report so that inner keeps the children's
      // failure.
      if (holdBack) eant_SetDocallForElementMovedCallbacks(info, 1, nullptr);
      return lower::ReportCallee(err, inner, reporter, 6, "eant_ElementListFlip");
    }
  }
  if (holdBack) {
    // The release has to come before FinishFlip, which fires the group's own moved callbacks.
    eant_SetDocallForElementMovedCallbacks(info, 1, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 7, "eant_SetDocallForElementMovedCallbacks");
  }
  if (element->child) {
    // The box is computed after the children have their new places. An empty group has nothing to
    // compute it from and skips this.
    eant_ElementBboxComputeAndReset(element, conversion, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 8, "eant_ElementBboxComputeAndReset");
  }
  // Uses codes 9 to 11 and reports by itself, so nothing has to follow it.
  FinishFlip(reporter, 9, info, element, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
