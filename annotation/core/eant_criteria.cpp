// Named criteria that elements must pass to be drawn or hit: a singly linked list per
// annotation info, at most one criterion of a name.
#include <cstring>

#include "eant_info.h"
#include "internal.h"
#include "efio.h"
#include "emsc.h"

namespace lower = taviron::lower;

namespace {

// Two null names count as equal and a null never equals a real name, so strcmp is reached only
// with two non-null strings.
bool SameName(const char *a, const char *b) { return a && b ? std::strcmp(a, b) == 0 : a == b; }

// Frees the node and its name but not data, which stays the business of whoever passed it in. It
// doesn't unlink, so the node must already be out of any list that lives on.
void FreeOne(Eant_Criteria *criterion) {
  emsc_HeapFree(criterion->name);
  emsc_HeapFree(criterion);
}

} // namespace

extern "C" {

Eant_Criteria *eant_CriteriaCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *criterion = lower::HeapNew<Eant_Criteria>();
  if (!criterion) lower::Report(err, "eant_CriteriaCreate", 1, "Error allocating Criteria");
  return criterion;
} TAVIRON_GUARD(err, nullptr)

Eant_Criteria *eant_CriteriaAdd(Eant_AnnotationInfo *info, const char *name, Eant_CriteriaFunction check,
                                void *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CriteriaAdd";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return nullptr;
  }
  lower::CalleeReport inner;
  Eant_Criteria *criterion = eant_CriteriaCreate(&inner);
  if (!criterion) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CriteriaCreate");
    return nullptr;
  }
  if (!name) {
    lower::Report(err, reporter, 3, "Invalid input criteria name");
    FreeOne(criterion);
    return nullptr;
  }
  // The node holds its own duplicate because FreeOne later releases the name.
  criterion->name = estr_Duplicate(name);
  if (!criterion->name) {
    lower::Report(err, reporter, 3, "Error returned from estr_Duplicate");
    FreeOne(criterion);
    return nullptr;
  }
  criterion->check = check;
  criterion->data = data;
  Eant_Criteria *list = eant_CriteriaAddToList(info->criteria, criterion, &inner);
  // The report decides here, not the return value: on a duplicate name eant_CriteriaAddToList
  // still returns the old, non-null list. The new node was not linked in that case, so freeing it
  // leaves the list intact.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_CriteriaAddToList");
    FreeOne(criterion);
    return nullptr;
  }
  // This matters for the first criterion, when the returned head is the new node; later additions
  // return the same head.
  info->criteria = list;
  return criterion;
} TAVIRON_GUARD(err, nullptr)

Eant_Criteria *eant_CriteriaAddToList(Eant_Criteria *list, Eant_Criteria *criterion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // With an empty list the criterion itself becomes the head, so callers must store the returned
  // pointer.
  if (!list) return criterion;
  if (!criterion) return list;
  Eant_Criteria *last = list;
  for (Eant_Criteria *at = list; at; at = at->next) {
    // Matching the node itself also stops a second insertion, which could link the list into a
    // cycle. The scan doubles as the search for the tail.
    if (at == criterion || SameName(at->name, criterion->name)) {
      lower::Report(err, "eant_CriteriaAddToList", 1, "Criteria of same name already exists");
      return list;
    }
    last = at;
  }
  criterion->next = nullptr;
  last->next = criterion;
  return list;
} TAVIRON_GUARD(err, list)

Eant_Criteria *eant_CriteriaListLookup(Eant_AnnotationInfo *info, const char *name, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CriteriaListLookup";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return nullptr;
  }
  if (!name) {
    lower::Report(err, reporter, 2, "Invalid input criteria name");
    return nullptr;
  }
  // The result still belongs to the list and dangles once eant_CriteriaDelete or eant_CriteriaFree
  // releases it.
  for (Eant_Criteria *at = info->criteria; at; at = at->next)
    if (SameName(at->name, name)) return at;
  lower::Report(err, reporter, 3, "Criteria not found");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_CriteriaCheck(Eant_Element *element, _exfr_XForm *transform, Eant_Criteria *list,
                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CriteriaCheck";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return 0;
  }
  int32_t result = 1;
  // Criteria run in the order they were added, and the first result other than 1 ends the walk and
  // is returned as it is: with results 1, 0, 1 the third is not called and the answer is 0. An
  // empty list passes with 1.
  for (Eant_Criteria *at = list; at && result == 1; at = at->next) {
    // A criterion without a function neither passes nor fails; the previous result stands.
    if (!at->check) continue;
    lower::CalleeReport inner;
    result = at->check(element, transform, at->data, &inner);
    // A reported error overrides whatever the function returned, so the element fails with 0.
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "criteria function");
      return 0;
    }
  }
  return result;
} TAVIRON_GUARD(err, 0)

void eant_CriteriaDelete(Eant_AnnotationInfo *info, const char *name, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CriteriaDelete";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation info");
    return;
  }
  if (!name) {
    lower::Report(err, reporter, 2, "Invalid input criteria name");
    return;
  }
  // link addresses the pointer that leads to the current node, so the head needs no special case.
  // Deleting B from A, B, C finds link at A's next, which then receives C; deleting A rewrites
  // info->criteria.
  for (Eant_Criteria **link = &info->criteria; *link; link = &(*link)->next) {
    if (!SameName((*link)->name, name)) continue;
    Eant_Criteria *found = *link;
    *link = found->next;
    FreeOne(found);
    return;
  }
  lower::Report(err, reporter, 3, "Criteria not found");
} TAVIRON_GUARD_VOID(err)

void eant_CriteriaPrint(const Eant_Criteria *criterion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("Criteria:\n");
  // A null criterion prints the heading alone and is no error.
  if (!criterion) return;
  if (criterion->name)
    efio_Printf("name - %s\n", criterion->name);
  else
    efio_Printf("name - NULL\n");
} TAVIRON_GUARD_VOID(err)

void eant_CriteriaFree(Eant_Criteria **list) try {
  if (!list) return;
  for (Eant_Criteria *at = *list; at;) {
    // The successor must be read before FreeOne releases the node that holds it.
    Eant_Criteria *next = at->next;
    FreeOne(at);
    at = next;
  }
  *list = nullptr;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
