// Relates: the lookup table of a target key column (a search tree flattened into a sorted list),
// the nearest search over it, and relate columns that read and write through it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "edbs_internal.h"
#include "emsc.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::edbs;

namespace {

Edbs_LookupEntry *EntryOf(void *p) { return static_cast<Edbs_LookupEntry *>(p); }

int32_t RelateDataStrCompare(void *key, void *entry, Eerr_ErrorReport **err) {
  const char *a = key ? EntryOf(key)->key.text : nullptr;
  const char *b = entry ? EntryOf(entry)->key.text : nullptr;
  if (!a || !b) {
    lower::Report(err, "RelateDataStrCompare", 1, "Invalid strings to compare.");
    return 0;
  }
  const int c = std::strcmp(a, b); // strcmp compares as unsigned characters
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Numbers in their order; a key that is no number (NaN) after every number and equal to
// another such key, so that the tree and its sorted list keep one order.
int32_t RelateDataDoubleCompare(void *key, void *entry, Eerr_ErrorReport **) {
  const double a = EntryOf(key)->key.number;
  const double b = EntryOf(entry)->key.number;
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
  return a < b ? -1 : (a == b ? 0 : 1);
}

void FreeStringEntry(void *entry) {
  if (!entry) return;
  emsc_HeapFree(EntryOf(entry)->key.text);
  emsc_HeapFree(entry);
}

void FreeNumberEntry(void *entry) { emsc_HeapFree(entry); }

Edbs_CompareFunc CompareOf(int32_t keyKind) {
  return keyKind == EDBS_KEY_STRING ? RelateDataStrCompare : RelateDataDoubleCompare;
}

// A key read from a column: the text in a bounded buffer, or the number; as a probe entry.
struct Key {
  char text[EDBS_KEY_BUFFER_SIZE] = {};
  Edbs_LookupEntry probe{};

  // Reads row of the column; false with the column's report.
  bool Read(Edbs_ColumnId *column, int32_t row, int32_t keyKind, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    if (keyKind == EDBS_KEY_STRING) {
      edbs_ColumnRead(column, row, text, sizeof text, &inner);
      text[sizeof text - 1] = '\0';
      probe.key.text = text;
    } else {
      double number = 0;
      edbs_ColumnRead(column, row, &number, sizeof number, &inner);
      probe.key.number = number;
    }
    if (inner) {
      lower::PassOn(err, inner);
      return false;
    }
    return true;
  }
};

// The lookup tree of the target key column: one entry per distinct key, holding its first row.
Ebst_Tree *MakeLookupTree(Edbs_RelateId *relate, Eerr_ErrorReport **err) {
  static const char *reporter = "RelateLUTCreate";
  const bool strings = relate->keyKind == EDBS_KEY_STRING;
  const int32_t shift = strings ? 0 : 4; // the codes of numeric keys follow those of strings
  lower::CalleeReport inner;
  const int32_t rows = edbs_ColumnRowCountGet(relate->targetColumn, &inner);
  if (inner || rows < 0) {
    lower::ReportChained(err, inner, reporter, 1, "Error returned from edbs_ColumnRowCountGet.");
    return nullptr;
  }
  lower::Owned<Ebst_Tree, ebst_TreeFree> tree(ebst_TreeCreate(
      EBST_KEY_CALLER, CompareOf(relate->keyKind), strings ? FreeStringEntry : FreeNumberEntry, nullptr, &inner));
  if (!tree) {
    lower::ReportChained(err, inner, reporter, 2 + shift, "Error creating binary tree for lookup table.");
    return nullptr;
  }
  for (int32_t row = 0; row < rows; ++row) {
    Key key;
    if (!key.Read(relate->targetColumn, row, relate->keyKind, &inner)) {
      lower::ReportChained(err, inner, reporter, 3 + shift, "Error reading row %d.", row);
      return nullptr;
    }
    auto *entry = static_cast<Edbs_LookupEntry *>(emsc_HeapMalloc(sizeof(Edbs_LookupEntry)));
    if (entry) {
      entry->row = row;
      if (strings)
        entry->key.text = estr_Duplicate(key.text);
      else
        entry->key.number = key.probe.key.number;
    }
    Ebst_Data data{};
    data.pointer = entry;
    Ebst_Node *node = entry && (!strings || entry->key.text) ? ebst_NodeCreate(tree.get(), data, &inner) : nullptr;
    if (!node) {
      (strings ? FreeStringEntry : FreeNumberEntry)(entry);
      if (!inner) lower::Report(&inner, reporter, 10, "Error allocating lookup entry");
      lower::ReportChained(err, inner, reporter, 4 + shift, "Error creating node.");
      return nullptr;
    }
    ebst_NodeInsert(tree.get(), node, &inner);
    if (inner) {
      ebst_NodeFree(node); // the entry goes with it
      lower::ReportChained(err, inner, reporter, 5 + shift, "Error inserting node.");
      return nullptr;
    }
  }
  return tree.release();
}

RelateColumnData *DataOf(Edbs_ColumnId *column) {
  return column ? static_cast<RelateColumnData *>(column->privateData) : nullptr;
}

// The entry related to the source key of the row, for reading (nearest) or writing (exact).
// Reports under the reporter with the codes of the key kind.
struct Lookup {
  const char *reporter;
  int32_t readSource;
  int32_t search;
  int32_t absent; // 0: the nearest entry is taken
};

// True when the column is one of the table's columns now (found by address, so that a column
// the table dropped is never touched; the address may since hold another column).
bool Holds(const Edbs_TableId *table, const Edbs_ColumnId *column) {
  lower::CalleeReport dropped;
  const int32_t count = table && table->columns ? edlm_CountList(table->columns, &dropped) : 0;
  for (int32_t i = 0; i < count; ++i) {
    auto **slot = static_cast<Edbs_ColumnId **>(edlm_GetAddr(table->columns, i, &dropped));
    if (slot && *slot == column) return true;
  }
  return false;
}

// The source key column of a join's relate, found again when the source table's columns changed
// under the join (an edit made on the source table itself); false when it is gone.
bool SourceKeyInPlace(Edbs_ColumnId *column, Edbs_RelateId *relate, Eerr_ErrorReport **err) {
  const JoinRecord *join = JoinOf(column->table);
  if (!join || !join->source || !join->info || !join->info->sourceColumn) return true;
  if (Holds(join->source, relate->sourceColumn)) {
    Edbs_ColumnInfo info{};
    lower::CalleeReport dropped;
    const bool same = InfoOf(relate->sourceColumn, info, &dropped) && info.name &&
                      std::strcmp(info.name, join->info->sourceColumn) == 0;
    ClearInfo(info);
    if (same) return true;
  }
  relate->sourceColumn = edbs_TableColumnIdGetByName(join->source, join->info->sourceColumn, err);
  return relate->sourceColumn != nullptr;
}

Edbs_LookupEntry *Related(Edbs_ColumnId *column, int32_t row, const Lookup &codes, Eerr_ErrorReport **err) {
  RelateColumnData *data = DataOf(column);
  Edbs_RelateId *relate = data ? data->relate : nullptr;
  lower::CalleeReport inner;
  Key key;
  if (!relate || !SourceKeyInPlace(column, relate, &inner) || !key.Read(relate->sourceColumn, row, data->keyKind, &inner)) {
    lower::ReportChained(err, inner, codes.reporter, codes.readSource, "Error reading from source table.");
    return nullptr;
  }
  const Edbs_CompareFunc compare = CompareOf(data->keyKind);
  Edbs_LookupEntry *entry =
      edbs_BSearchNearest(&key.probe, relate->sorted, 0, ebst_TreeCount(relate->tree), compare);
  if (!entry) {
    lower::Report(err, codes.reporter, codes.search, "Error returned from edbs_BSearchNearest.");
    return nullptr;
  }
  if (codes.absent && compare(&key.probe, entry, &inner) != 0) {
    if (data->keyKind == EDBS_KEY_STRING)
      lower::Report(err, codes.reporter, codes.absent, "No row of the target table holds the key %s.", key.text);
    else
      lower::Report(err, codes.reporter, codes.absent, "No row of the target table holds the key %g.",
                    key.probe.key.number);
    return nullptr;
  }
  return entry;
}

// The whole text of a string key, read again in larger buffers while it fills the one it was
// read in (up to kWholeKeyLimit bytes); false with the column's report.
constexpr int32_t kWholeKeyLimit = 1 << 20;
bool WholeKey(Edbs_ColumnId *column, int32_t row, std::string &text, Eerr_ErrorReport **err) {
  for (int32_t size = 2 * EDBS_KEY_BUFFER_SIZE;; size *= 2) {
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    lower::CalleeReport inner;
    edbs_ColumnRead(column, row, buffer.data(), size, &inner);
    if (inner) {
      lower::PassOn(err, inner);
      return false;
    }
    const std::size_t length = strnlen(buffer.data(), buffer.size());
    if (length + 1 < buffer.size() || size >= kWholeKeyLimit) {
      text.assign(buffer.data(), std::min(length, buffer.size() - 1));
      return true;
    }
  }
}

// Whether an entry's key may have been cut by the key buffer (keys that differ only past it
// share the cut one's entry).
bool MayBeCut(const Edbs_LookupEntry *entry) {
  return entry->key.text && std::strlen(entry->key.text) + 1 >= EDBS_KEY_BUFFER_SIZE;
}

// The first target row whose whole key is the source row's whole key: the row, -1 for none
// (the source's whole key in key), -2 with a report under the reporter (code 1 reading the
// source, 3 the target).
constexpr int32_t kNoRow = -1;
constexpr int32_t kKeyUnread = -2;
int32_t WholeKeyRow(Edbs_RelateId *relate, int32_t row, std::string &key, const char *reporter, int32_t targetCode,
                    Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (!WholeKey(relate->sourceColumn, row, key, &inner)) {
    lower::ReportChained(err, inner, reporter, 1, "Error reading from source table.");
    return kKeyUnread;
  }
  const int32_t rows = edbs_ColumnRowCountGet(relate->targetColumn, &inner);
  for (int32_t target = 0; !inner && target < rows; ++target) {
    std::string text;
    if (!WholeKey(relate->targetColumn, target, text, &inner)) break;
    if (text == key) return target;
  }
  if (!inner) return kNoRow;
  lower::ReportChained(err, inner, reporter, targetCode, "Error reading the keys of the target table.");
  return kKeyUnread;
}

Eerr_ErrorReport *RelateColumnRead(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                   Eerr_ErrorReport **err) {
  const bool strings = DataOf(column) && DataOf(column)->keyKind == EDBS_KEY_STRING;
  const int32_t base = strings ? 0 : 3;
  Edbs_LookupEntry *entry = Related(column, row, {"RelateColumnRead", 1 + base, 2 + base, 0}, err);
  if (!entry) return *err;
  // A key the buffer may have cut reads the row of its whole key; without one, the nearest.
  int32_t target = entry->row;
  if (strings && MayBeCut(entry)) {
    std::string key;
    const int32_t whole = WholeKeyRow(DataOf(column)->relate, row, key, "RelateColumnRead", 3, err);
    if (whole == kKeyUnread) return *err;
    if (whole != kNoRow) target = whole;
  }
  lower::CalleeReport inner;
  edbs_ColumnRead(DataOf(column)->value, target, buffer, size, &inner);
  if (inner) lower::ReportChained(err, inner, "RelateColumnRead", 3 + base, "Error reading from target table.");
  return *err;
}

// A write lands only on the row whose key equals the source key: the nearest entry of an absent
// key is another key's row.
Eerr_ErrorReport *RelateColumnWrite(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                    Eerr_ErrorReport **err) {
  const bool strings = DataOf(column) && DataOf(column)->keyKind == EDBS_KEY_STRING;
  const Lookup codes = strings ? Lookup{"RelateColumnWrite", 1, 2, 8} : Lookup{"RelateColumnWrite", 4, 6, 8};
  Edbs_LookupEntry *entry = Related(column, row, codes, err);
  if (!entry) return *err;
  int32_t target = entry->row;
  if (strings && MayBeCut(entry)) {
    std::string key;
    target = WholeKeyRow(DataOf(column)->relate, row, key, "RelateColumnWrite", 3, err);
    if (target == kKeyUnread) return *err;
    if (target == kNoRow) {
      lower::Report(err, "RelateColumnWrite", 8, "No row of the target table holds the key %.200s...", key.c_str());
      return *err;
    }
  }
  lower::CalleeReport inner;
  edbs_ColumnWrite(DataOf(column)->value, target, buffer, size, &inner);
  if (inner) lower::ReportChained(err, inner, "RelateColumnWrite", strings ? 3 : 7, "Error writing to target table.");
  return *err;
}

Eerr_ErrorReport *RelateColumnGetInfo(Edbs_ColumnId *column, Edbs_ColumnInfo *info, Eerr_ErrorReport **err) {
  static const char *reporter = "RelateColumnGetInfo";
  RelateColumnData *data = DataOf(column);
  if (!data || !info) {
    lower::Report(err, reporter, 2, "Invalid relate column");
    return *err;
  }
  lower::CalleeReport inner;
  edbs_ColumnInfoGet(data->value, info, &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 1, "Error getting column info from target col.");
  JoinRecord *join = JoinOf(column->table);
  const char *keyName = join && join->info ? join->info->targetColumn : nullptr;
  if (info->name && keyName && estr_Eqic(info->name, keyName)) info->flags = 0;
  if (info->name) {
    char *named = estr_Sprintf(nullptr, "%R//%s", &inner, info->name);
    if (named) {
      emsc_HeapFree(info->name);
      info->name = named;
    } else {
      lower::ReportCallee(err, inner, reporter, 3, "estr_Sprintf");
    }
  }
  if (join && join->source) info->position += join->source->columnCount;
  return *err;
}

Eerr_ErrorReport *RelateColumnDelete(Edbs_ColumnId *column, Eerr_ErrorReport **) {
  if (column) emsc_HeapFree(column->privateData);
  emsc_HeapFree(column);
  return nullptr;
}

Edbs_ColumnId *RelateColumnCopy(Edbs_ColumnId *column, Eerr_ErrorReport **err) {
  RelateColumnData *data = DataOf(column);
  if (!data) {
    lower::Report(err, "RelateColumnCopy", 1, "Invalid relate column");
    return nullptr;
  }
  return edbs_RelateColumnCreate(column->table, data->relate, data->value, err);
}

int32_t RelateColumnRowCount(Edbs_ColumnId *column, Eerr_ErrorReport **err) {
  RelateColumnData *data = DataOf(column);
  return edbs_ColumnRowCountGet(data && data->relate ? data->relate->sourceColumn : nullptr, err);
}

int32_t RelateColumnIsNotNormal(Edbs_ColumnId *column) {
  RelateColumnData *data = DataOf(column);
  const auto test = SlotOf<&Edbs_ColumnFuncs::IsNotNormal>(data ? data->value : nullptr);
  return test ? test(data->value) : 0;
}

} // namespace

namespace taviron::edbs {

Edbs_ColumnFuncs kRelateColumnFuncs = {RelateColumnRead,  RelateColumnWrite,    RelateColumnGetInfo,
                                       RelateColumnDelete, RelateColumnCopy,    RelateColumnRowCount,
                                       RelateColumnIsNotNormal};

} // namespace taviron::edbs

extern "C" {

Edbs_RelateId *edbs_RelateCreate(const char *relateName, Edbs_ColumnId *sourceColumn, Edbs_ColumnId *targetColumn,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_RelateCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  Edbs_ColumnInfo source{}, target{};
  const auto clear = [&] {
    ClearInfo(source);
    ClearInfo(target);
  };
  if (!InfoOf(sourceColumn, source, &inner)) {
    clear();
    lower::ReportChained(err, inner, reporter, 1, "Error getting column info for source col.");
    return nullptr;
  }
  if (!InfoOf(targetColumn, target, &inner)) {
    clear();
    lower::ReportChained(err, inner, reporter, 2, "Error getting column info for dest. col.");
    return nullptr;
  }
  if (source.dataType != target.dataType) {
    lower::Report(err, reporter, 2, "Data types of source column %s mismatches target column %s. Cannot create relate.",
                  source.name ? source.name : "", target.name ? target.name : "");
    clear();
    return nullptr;
  }
  const int32_t type = target.dataType;
  clear();
  lower::Owned<Edbs_RelateId, edbs_RelateIdFree> relate(
      static_cast<Edbs_RelateId *>(emsc_HeapMalloc(sizeof(Edbs_RelateId))));
  if (!relate || (relateName && !(relate->name = estr_Duplicate(relateName)))) {
    lower::Report(err, reporter, 6, "Error allocating Edbs_RelateId");
    return nullptr;
  }
  relate->sourceColumn = sourceColumn;
  relate->targetColumn = targetColumn;
  if (type == EDBS_TYPE_STRING) {
    relate->keyKind = EDBS_KEY_STRING;
  } else if (type == EDBS_TYPE_INTEGER || type == EDBS_TYPE_REAL || type == EDBS_TYPE_NUMBER) {
    relate->keyKind = EDBS_KEY_NUMBER;
  } else {
    lower::Report(err, reporter, 3, "Unknown dest column data type.");
    return nullptr;
  }
  relate->tree = MakeLookupTree(relate.get(), &inner);
  if (!relate->tree) {
    lower::ReportChained(err, inner, reporter, 4, "Error creating lookup table for relate.");
    return nullptr;
  }
  relate->sorted = edbs_CreateSortedListFromLUT(relate->tree, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error creating lookup table for relate.");
    return nullptr;
  }
  return relate.release();
} TAVIRON_GUARD(err, nullptr)

void edbs_RelateIdFree(Edbs_RelateId *relate) try {
  if (!relate) return;
  emsc_HeapFree(relate->name);
  ebst_TreeFree(relate->tree);
  emsc_HeapFree(relate->sorted);
  emsc_HeapFree(relate);
} TAVIRON_GUARD_QUIET_VOID

Edbs_LookupEntry **edbs_CreateSortedListFromLUT(Ebst_Tree *tree, Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_CreateSortedListFromLUT";
  lower::Clear(err);
  const int32_t m = ebst_TreeCount(tree);
  if (m <= 0) return nullptr;
  lower::HeapPtr<Edbs_LookupEntry *> list(
      static_cast<Edbs_LookupEntry **>(emsc_HeapMalloc(sizeof(Edbs_LookupEntry *) * static_cast<size_t>(m))));
  if (!list) {
    lower::Report(err, reporter, 1, "Error allocating the sorted list");
    return nullptr;
  }
  lower::CalleeReport inner;
  Ebst_Node *node = ebst_TreeMin(tree, &inner);
  if (inner || !node) {
    lower::ReportChained(err, inner, reporter, 2, "Error returned from ebst_TreeMin.");
    return nullptr;
  }
  list.get()[0] = EntryOf(ebst_NodeData(node).pointer);
  for (int32_t i = 1; i < m; ++i) {
    node = ebst_NodeNext(node, &inner);
    if (inner || !node) {
      lower::ReportChained(err, inner, reporter, 3, "Error getting node %d.", i);
      return nullptr;
    }
    list.get()[i] = EntryOf(ebst_NodeData(node).pointer);
  }
  return list.release();
} TAVIRON_GUARD(err, nullptr)

Edbs_LookupEntry *edbs_BSearchNearest(void *key, Edbs_LookupEntry **list, int32_t start, int32_t count,
                                      Edbs_CompareFunc compare) try {
  // A range that would pass the last 32-bit index holds no entries to search.
  if (!key || !list || !compare || int64_t{start} + count - 1 > INT32_MAX) return nullptr;
  lower::CalleeReport inner;
  while (count > 0 && start >= 0) {
    const int32_t half = count / 2;
    const int32_t mid = start + half;
    const int32_t c = compare(key, list[mid], &inner);
    if (inner) return nullptr; // keys that cannot be compared have no neighbour
    if (count >= 3) {
      if (c == 0) return list[mid];
      if (c < 0) {
        count = half;
      } else {
        start = mid + 1;
        count = count - half - 1;
      }
      continue;
    }
    if (count == 2) return c < 0 ? list[mid - 1] : list[mid];
    return c < 0 && start > 0 ? list[start - 1] : list[start];
  }
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Edbs_ColumnId *edbs_RelateColumnCreate(Edbs_TableId *table, Edbs_RelateId *relate, Edbs_ColumnId *valueColumn,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *column = static_cast<Edbs_ColumnId *>(emsc_HeapMalloc(sizeof(Edbs_ColumnId)));
  auto *data = static_cast<RelateColumnData *>(emsc_HeapMalloc(sizeof(RelateColumnData)));
  if (!column || !data) {
    emsc_HeapFree(column);
    emsc_HeapFree(data);
    lower::Report(err, __func__, 1, "Error allocating relate column");
    return nullptr;
  }
  *data = {relate ? relate->keyKind : EDBS_KEY_STRING, valueColumn, relate};
  column->table = table;
  column->functions = &kRelateColumnFuncs;
  column->privateData = data;
  return column;
} TAVIRON_GUARD(err, nullptr)

Edbs_RelateInfo *edbs_RelateInfoCopy(const Edbs_RelateInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, __func__, 1, "Input RelateInfo is NULL.");
    return nullptr;
  }
  auto *copy = static_cast<Edbs_RelateInfo *>(emsc_HeapMalloc(sizeof(Edbs_RelateInfo)));
  bool ok = copy != nullptr;
  if (ok) {
    *copy = Edbs_RelateInfo{nullptr, nullptr, nullptr, nullptr, nullptr, info->value, info->openMode};
    const auto dup = [&](char *Edbs_RelateInfo::*member) {
      if (info->*member && !(copy->*member = estr_Duplicate(info->*member))) ok = false;
    };
    dup(&Edbs_RelateInfo::relateName);
    dup(&Edbs_RelateInfo::sourceColumn);
    dup(&Edbs_RelateInfo::targetDatabase);
    dup(&Edbs_RelateInfo::targetTable);
    dup(&Edbs_RelateInfo::targetColumn);
  }
  if (!ok) {
    edbs_RelateInfoDelete(copy);
    lower::Report(err, __func__, 2, "Error allocating Edbs_RelateInfo");
    return nullptr;
  }
  return copy;
} TAVIRON_GUARD(err, nullptr)

void edbs_RelateInfoDelete(Edbs_RelateInfo *info) try {
  if (!info) return;
  emsc_HeapFree(info->relateName);
  emsc_HeapFree(info->sourceColumn);
  emsc_HeapFree(info->targetDatabase);
  emsc_HeapFree(info->targetTable);
  emsc_HeapFree(info->targetColumn);
  emsc_HeapFree(info);
} TAVIRON_GUARD_QUIET_VOID

void edbs_RelateInfoDeleteFromList(void *element) try {
  if (!element) return;
  auto **slot = static_cast<Edbs_RelateInfo **>(element);
  edbs_RelateInfoDelete(*slot);
  *slot = nullptr;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
