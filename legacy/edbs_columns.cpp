// Columns of a table by position and by name, column and table information, and their lists.
#include <cstring>

#include "edbs_internal.h"
#include "emsc.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::edbs;

namespace {

// Finds a table's columns by position or name and builds column information, table information and
// lists that the caller must free. A column's details are fetched through edbs_ColumnInfoGet each
// time they are needed, so a search by name queries the columns one after another. InfoOf fills a
// plain record that ClearInfo must empty afterwards, while InfoInto fills a heap record and
// returns it to the caller. The list builders free whatever they have gathered when a step fails,
// so a caller gets a complete list or null. A null or uncountable list counts as zero here, which
// makes the loops over it do nothing.
int32_t ListCount(Edlm_List *list) {
  if (!list) return 0;
  lower::CalleeReport dropped;
  const int32_t count = edlm_CountList(list, &dropped);
  return count > 0 ? count : 0;
}

// The column at position i of the table's list, null when there is none.
Edbs_ColumnId *ColumnAt(Edbs_TableId *table, int32_t i) {
  // The report is kept local: callers of this helper see only the null.
  lower::CalleeReport dropped;
  auto **slot = static_cast<Edbs_ColumnId **>(edlm_GetAddr(table->columns, i, &dropped));
  return slot ? *slot : nullptr;
}

// The position of the first column whose name is exactly name; -1 for none.
int32_t FindByName(Edbs_TableId *table, const char *name) {
  // A null table or name is simply not found; no report is made.
  if (!table || !name) return -1;
  const int32_t count = ListCount(table->columns);
  for (int32_t i = 0; i < count; ++i) {
    Edbs_ColumnInfo info{};
    lower::CalleeReport dropped;
    // A column whose information cannot be fetched is passed over and the search continues, so one
    // failing column does not hide those after it.
    const bool known = InfoOf(ColumnAt(table, i), info, &dropped);
    // The comparison is case-sensitive and has to come before ClearInfo, which frees the name
    // being compared.
    const bool same = known && info.name && std::strcmp(info.name, name) == 0;
    ClearInfo(info);
    if (same) return i;
  }
  return -1;
}

// Returns null when the allocation fails; each caller checks this and reports under its own name.
Edbs_ColumnInfo *NewInfo() { return static_cast<Edbs_ColumnInfo *>(emsc_HeapMalloc(sizeof(Edbs_ColumnInfo))); }

// Whether the column is a normal one; false with a report when its column table has no test.
bool IsNormal(Edbs_ColumnId *column, bool &normal, const char *reporter, Eerr_ErrorReport **err) {
  const auto test = SlotOf<&Edbs_ColumnFuncs::IsNotNormal>(column);
  if (!test) {
    lower::Report(err, reporter, 3, "Invalid non-normal test function pointer in columnId.");
    return false;
  }
  // The plug-in's test asks the opposite question, so 0 means normal. normal is left untouched
  // when the test is absent.
  normal = test(column) == 0;
  return true;
}

} // namespace

namespace taviron::edbs {

bool InfoOf(Edbs_ColumnId *column, Edbs_ColumnInfo &info, Eerr_ErrorReport **err) {
  // Overwrites the record without freeing it, so info must not own strings on entry. After success
  // the caller owns name and text and releases them with ClearInfo, or moves them out first.
  info = Edbs_ColumnInfo{};
  lower::CalleeReport inner;
  edbs_ColumnInfoGet(column, &info, &inner);
  if (inner) {
    // A column that fails may have filled some fields first (a relate column its target's name):
    // they go with the failure.
    ClearInfo(info);
    lower::PassOn(err, inner);
    return false;
  }
  return true;
}

void ClearInfo(Edbs_ColumnInfo &info) {
  emsc_HeapFree(info.name);
  emsc_HeapFree(info.text);
  // Resetting the fields leaves no dangling pointers, so the record can be cleared again or filled
  // anew.
  info = Edbs_ColumnInfo{};
}

// Fills a new info from the column's plug-in and hands it over; a failing plug-in leaves its
// report beneath the caller's and the info freed.
Edbs_ColumnInfo *InfoInto(Edbs_ColumnInfo *info, Edbs_ColumnId *column, const char *reporter, int32_t code,
                          Eerr_ErrorReport **err) {
  // Takes ownership at once, so the early return frees info along with any fields the plug-in had
  // filled; the caller must not free it after a failure.
  lower::Owned<Edbs_ColumnInfo, edbs_ColumnInfoDelete> held(info);
  lower::CalleeReport inner;
  edbs_ColumnInfoGet(column, info, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "edbs_ColumnInfoGet");
    return nullptr;
  }
  return held.release();
}

} // namespace taviron::edbs

extern "C" {

Edbs_ColumnId *edbs_TableColumnIdGetByIndex(Edbs_TableId *table, int32_t position, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Positions run from 0 to columnCount - 1: with 3 columns, 2 is accepted and 3 is reported.
  if (!table || position < 0 || position >= table->columnCount) {
    lower::Report(err, __func__, 1, "Invalid column position %d", position);
    return nullptr;
  }
  lower::CalleeReport inner;
  auto **slot = static_cast<Edbs_ColumnId **>(edlm_GetAddr(table->columns, position, &inner));
  if (!slot) {
    lower::ReportChained(err, inner, __func__, 1, "Error returned from edlm_Element");
    return nullptr;
  }
  // Hands out the column held in the table's own list, so it stays the table's.
  return *slot;
} TAVIRON_GUARD(err, nullptr)

Edbs_ColumnId *edbs_TableColumnIdGetByName(Edbs_TableId *table, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t i = FindByName(table, name);
  // An unknown name gives null without a report made here, so null alone does not mean an error.
  return i < 0 ? nullptr : ColumnAt(table, i);
} TAVIRON_GUARD(err, nullptr)

int32_t edbs_TableColumnExists(Edbs_TableId *table, const char *name) try {
  return FindByName(table, name) >= 0 ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

Edbs_ColumnInfo *edbs_GetColumnInfoByName(Edbs_TableId *table, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t i = FindByName(table, name);
  if (i < 0) return nullptr;
  Edbs_ColumnInfo *info = NewInfo();
  if (!info) {
    lower::Report(err, __func__, 1, "Error allocating Edbs_ColumnInfo");
    return nullptr;
  }
  // The column is queried a second time, because FindByName cleared the record it matched on.
  return InfoInto(info, ColumnAt(table, i), __func__, 2, err);
} TAVIRON_GUARD(err, nullptr)

Edbs_ColumnInfo *edbs_GetColumnInfoByIndex(Edbs_TableId *table, int32_t index, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Edbs_ColumnId *column = edbs_TableColumnIdGetByIndex(table, index, &inner);
  if (!column) {
    // The ordinal in 64 bits: the last index has one beyond the 32-bit range.
    lower::ReportChained(err, inner, __func__, 1, "Cannot get columnId for the %lldth column.",
                         static_cast<long long>(index) + 1);
    return nullptr;
  }
  Edbs_ColumnInfo *info = NewInfo();
  if (!info) {
    lower::Report(err, __func__, 2, "Error allocating Edbs_ColumnInfo");
    return nullptr;
  }
  return InfoInto(info, column, __func__, 3, err);
} TAVIRON_GUARD(err, nullptr)

Edbs_TableInfo *edbs_GetTableInfo(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_GetTableInfo";
  lower::Clear(err);
  if (!table) {
    lower::Report(err, reporter, 1, "Invalid tableId");
    return nullptr;
  }
  const int32_t count = ListCount(table->columns);
  // One entry more than needed keeps the request above zero bytes for a table with no columns,
  // where a null would otherwise be ambiguous.
  lower::HeapPtr<char *> names(static_cast<char **>(emsc_HeapMalloc(sizeof(char *) * (count + 1))));
  lower::Owned<Edbs_TableInfo, edbs_TableInfoDelete> info(
      static_cast<Edbs_TableInfo *>(emsc_HeapMalloc(sizeof(Edbs_TableInfo))));
  // A table without a name is allowed and leaves info->name alone; only a failed duplication of an
  // existing name is an error.
  if (!names || !info || (table->name && !(info->name = estr_Duplicate(table->name)))) {
    lower::Report(err, reporter, 2, "Error allocating Edbs_TableInfo");
    return nullptr;
  }
  // A join's rows are its source's, which may have been edited itself since the join counted.
  if (const JoinRecord *join = JoinOf(table); join && join->source) table->rowCount = join->source->rowCount;
  info->rowCount = table->rowCount;
  info->columnCount = table->columnCount;
  info->extra = table->extra;
  lower::CalleeReport inner;
  bool known = true;
  for (int32_t i = 0; i < count && known; ++i) {
    Edbs_ColumnInfo column{};
    known = InfoOf(ColumnAt(table, i), column, &inner);
    names.get()[i] = column.name;
    // The name now belongs to the names array; nulling it here makes ClearInfo free just the rest
    // of the record.
    column.name = nullptr;
    ClearInfo(column);
  }
  if (known) info->columnNames = estr_StringToStringList(count, names.get(), &inner);
  // Runs before either error return, so the names are released on all paths. When the loop above
  // stopped early, the entries it did not reach must be null, which depends on emsc_HeapMalloc
  // zeroing the array.
  for (int32_t i = 0; i < count; ++i) emsc_HeapFree(names.get()[i]);
  if (!known) {
    lower::ReportCallee(err, inner, reporter, 2, "edbs_ColumnInfoGet");
    return nullptr;
  }
  if (inner || !info->columnNames) {
    lower::ReportChained(err, inner, reporter, 3, "Error returned from estr_StringToStringList");
    return nullptr;
  }
  return info.release();
} TAVIRON_GUARD(err, nullptr)

void edbs_TableInfoDelete(Edbs_TableInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return;
  emsc_HeapFree(info->name);
  // Also serves as the deleter of the Owned pointer in edbs_GetTableInfo, so it has to cope with a
  // record whose name or columnNames were not filled in yet.
  estr_StringListDelete(info->columnNames, err);
  emsc_HeapFree(info);
} TAVIRON_GUARD_VOID(err)

Estr_StringList *edbs_TableGetNormalColList(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_TableGetNormalColList";
  lower::Clear(err);
  if (!table) {
    lower::Report(err, reporter, 1, "Invalid tableId");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Owned frees the partial list on each early return below; only release at the end hands it to
  // the caller.
  lower::Owned<Estr_StringList, estr_StringListDelete> list(estr_StringListCreate(0, &inner));
  if (!list) {
    lower::ReportChained(err, inner, reporter, 2, "Error reported from estr_StringListCreate");
    return nullptr;
  }
  const int32_t count = ListCount(table->columns);
  for (int32_t i = 0; i < count; ++i) {
    Edbs_ColumnId *column = ColumnAt(table, i);
    bool normal = false;
    // IsNormal has already reported under this function's name, so nothing is added here.
    if (!IsNormal(column, normal, reporter, err)) return nullptr;
    if (!normal) continue;
    Edbs_ColumnInfo info{};
    if (!InfoOf(column, info, &inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "edbs_ColumnInfoGet");
      return nullptr;
    }
    // Success needs both a non-null result and an empty report. It is worked out before ClearInfo
    // because the append reads info.name.
    const bool added = estr_StringListAppend(list.get(), info.name, &inner) != nullptr && !inner;
    ClearInfo(info);
    if (!added) {
      lower::ReportCallee(err, inner, reporter, 2, "estr_StringListAppend");
      return nullptr;
    }
  }
  return list.release();
} TAVIRON_GUARD(err, nullptr)

Edlm_List *edbs_TableGetNormalColInfoList(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_TableGetNormalColInfoList";
  lower::Clear(err);
  if (!table) {
    lower::Report(err, reporter, 1, "Invalid tableId");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The elements are pointers to records, not records, which is why edlm_Add below is given the
  // address of info.
  Edlm_List *list = edlm_InitList(sizeof(Edbs_ColumnInfo *), 1, &inner);
  if (!list) {
    lower::ReportChained(err, inner, reporter, 2, "Error reported from edlm_NewList");
    return nullptr;
  }
  // Frees the list together with the records already added. A record not yet in the list is out of
  // its reach and must be deleted before calling it.
  const auto fail = [&] {
    edlm_FreeListAndContents(list, edbs_ColumnInfoDeleteFromList);
    return nullptr;
  };
  const int32_t count = ListCount(table->columns);
  for (int32_t i = 0; i < count; ++i) {
    Edbs_ColumnId *column = ColumnAt(table, i);
    bool normal = false;
    if (!IsNormal(column, normal, reporter, err)) return fail();
    if (!normal) continue;
    Edbs_ColumnInfo *info = NewInfo();
    if (!info) {
      lower::Report(err, reporter, 2, "Error allocating Edbs_ColumnInfo");
      return fail();
    }
    if (!InfoOf(column, *info, &inner)) {
      edbs_ColumnInfoDelete(info);
      lower::ReportCallee(err, inner, reporter, 4, "edbs_ColumnInfoGet");
      return fail();
    }
    // Once added, the record belongs to the list; if adding fails it is still held here and is
    // deleted separately.
    if (edlm_Add(list, &info, &inner) < 0) {
      edbs_ColumnInfoDelete(info);
      lower::ReportCallee(err, inner, reporter, 2, "edlm_Add");
      return fail();
    }
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

Edbs_ColumnInfo *edbs_ColumnInfoCopy(const Edbs_ColumnInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, __func__, 1, "Input ColumnInfo is NULL.");
    return nullptr;
  }
  Edbs_ColumnInfo *copy = NewInfo();
  if (copy) {
    *copy = *info;
    // Both string pointers taken over by the plain copy are replaced before any check, so deleting
    // a half-made copy cannot free the source's strings.
    copy->name = info->name ? estr_Duplicate(info->name) : nullptr;
    copy->text = info->text ? estr_Duplicate(info->text) : nullptr;
  }
  // A null string in the copy is a failure only where the source has one; a source without text
  // yields a valid copy without text.
  if (!copy || (info->name && !copy->name) || (info->text && !copy->text)) {
    edbs_ColumnInfoDelete(copy);
    lower::Report(err, __func__, 2, "Error allocating Edbs_ColumnInfo");
    return nullptr;
  }
  return copy;
} TAVIRON_GUARD(err, nullptr)

void edbs_ColumnInfoDelete(Edbs_ColumnInfo *info) try {
  if (!info) return;
  ClearInfo(*info);
  emsc_HeapFree(info);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *edbs_ColumnInfoListCopy(Edlm_List *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_ColumnInfoListCopy";
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "Input ColumnInfo list is NULL.");
    return nullptr;
  }
  lower::CalleeReport inner;
  Edlm_List *copy = edlm_InitList(sizeof(Edbs_ColumnInfo *), 1, &inner);
  if (!copy) {
    lower::ReportCallee(err, inner, reporter, 2, "edlm_InitList");
    return nullptr;
  }
  const int32_t count = ListCount(list);
  for (int32_t i = 0; i < count; ++i) {
    auto **slot = static_cast<Edbs_ColumnInfo **>(edlm_GetAddr(list, i, &inner));
    Edbs_ColumnInfo *info = slot ? edbs_ColumnInfoCopy(*slot, &inner) : nullptr;
    if (!info || edlm_Add(copy, &info, &inner) < 0) {
      // info is null when the slot was missing or the copy failed, and edbs_ColumnInfoDelete
      // accepts that. If only the add failed, this frees the one copy the list does not hold.
      edbs_ColumnInfoDelete(info);
      edlm_FreeListAndContents(copy, edbs_ColumnInfoDeleteFromList);
      lower::ReportChained(err, inner, reporter, 3, "Error copying column info %d", i);
      return nullptr;
    }
  }
  return copy;
} TAVIRON_GUARD(err, nullptr)

void edbs_ColumnInfoDeleteFromList(void *element) try {
  if (!element) return;
  // The list passes the address of its element, which is itself a pointer, so one dereference
  // reaches the record. The slot is nulled afterwards so that it does not keep a freed pointer.
  auto **slot = static_cast<Edbs_ColumnInfo **>(element);
  edbs_ColumnInfoDelete(*slot);
  *slot = nullptr;
} TAVIRON_GUARD_QUIET_VOID

void edbs_ColumnIdDeleteFromList(void *element) try {
  if (!element) return;
  auto **slot = static_cast<Edbs_ColumnId **>(element);
  edbs_ColumnIdFree(*slot);
  *slot = nullptr;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
