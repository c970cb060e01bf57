// What the units of the database-connection package share: the slots of the function tables
// found through the records, and the records of relates and joins.
#ifndef TAVIRON_LEGACY_EDBS_INTERNAL_H
#define TAVIRON_LEGACY_EDBS_INTERNAL_H

#include <cstdint>
#include <type_traits>

#include "edbs.h"
#include "internal.h"

namespace taviron::edbs {

// The plug-in that holds relate targets.
inline constexpr const char *kInfoDll = "info.dll";

// The slot of a connection's table, null when the connection or its table is missing.
template <auto Member> auto SlotOf(const Edbs_ConnectId *connection) {
  using Slot = std::remove_reference_t<decltype(std::declval<Edbs_ConnectFuncs &>().*Member)>;
  return connection && connection->functions ? connection->functions->*Member : Slot{};
}
template <auto Member> auto SlotOf(const Edbs_TableId *table) {
  return SlotOf<Member>(table ? table->connection : nullptr);
}
template <auto Member> auto SlotOf(const Edbs_ColumnId *column) {
  using Slot = std::remove_reference_t<decltype(std::declval<Edbs_ColumnFuncs &>().*Member)>;
  return column && column->functions ? column->functions->*Member : Slot{};
}

// The column's information into info (zeroed first); false with the column's report (or the
// wrapper's empty-slot report) in err, and info empty again.
bool InfoOf(Edbs_ColumnId *column, Edbs_ColumnInfo &info, Eerr_ErrorReport **err);
// Frees what an info holds, not the record.
void ClearInfo(Edbs_ColumnInfo &info);

// Frees a table record through its TableStructDelete, or (with that slot empty) its name, columns
// and the record; reports are dropped.
void DeleteTableRecord(Edbs_TableId *table);
// A zeroed table record of the connection with a copy of the name; null when memory runs out.
Edbs_TableId *NewTableRecord(Edbs_ConnectId *connection, const char *name);

// The private record of a relate column.
struct RelateColumnData {
  int32_t keyKind;
  Edbs_ColumnId *value; // a column of the relate's target table
  Edbs_RelateId *relate;
};

// The private record of a join table.
struct JoinRecord {
  Edbs_TableId *source;
  Edbs_TableId *target;
  Edbs_RelateId *relate;
  Edbs_RelateInfo *info;
};

// The column table of relate columns.
extern Edbs_ColumnFuncs kRelateColumnFuncs;
// The join of a join column's table, null for a table that is no join.
JoinRecord *JoinOf(const Edbs_TableId *table);

} // namespace taviron::edbs

#endif
