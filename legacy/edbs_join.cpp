// Join tables: a source table with one relate column per column of the relate's target table,
// behind a connection of its own whose slots drive both tables through their plug-ins.
#include <algorithm>
#include <cstring>
#include <string>

#include "edbs_internal.h"
#include "emsc.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::edbs;

namespace {

// The operations below use the result without a null test. They are reached through the slots of
// joinConnection, and a table with that connection is what JoinOf accepts.
JoinRecord *Join(Edbs_TableId *table) { return JoinOf(table); }
// Gives a string in every case, so reports can print a missing or unnamed table with %s. The
// pointer is the table's own and lasts only as long as its name does.
const char *NameOf(const Edbs_TableId *table) { return table && table->name ? table->name : ""; }
// A missing list and a failed count both give 0, so loops over the result need no check of their
// own.
int32_t ListCount(Edlm_List *list) {
  lower::CalleeReport dropped;
  return list ? std::max(edlm_CountList(list, &dropped), 0) : 0;
}

// Rebuilds the column list: copies of the source's columns, then a relate column per target
// column.
bool UpdateColumnIdList(Edbs_TableId *table, Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableUpdateColumnIdList";
  JoinRecord *join = Join(table);
  // Column ids of the join that a caller still holds are invalid from here on, which is why
  // InPlace avoids this rebuild when it can.
  edlm_FreeListAndContents(table->columns, edbs_ColumnIdDeleteFromList);
  // Set to null at once, so that no way out before the new list stands leaves the freed one for
  // JoinTableStructDelete to free again.
  table->columns = nullptr;
  lower::CalleeReport inner;
  table->columns = edlm_InitList(sizeof(Edbs_ColumnId *), 8, &inner);
  if (!table->columns) {
    lower::ReportCallee(err, inner, reporter, 1, "edlm_InitList");
    return false;
  }
  // Takes over the column: either the list holds it afterwards or it is freed here. A null column,
  // from a failed copy or a missing entry, takes the failure path too. The list stores pointers,
  // hence the address of the pointer in the call.
  const auto add = [&](Edbs_ColumnId *column) {
    if (column && edlm_Add(table->columns, &column, &inner) >= 0) return true;
    edbs_ColumnIdFree(column);
    if (!inner) lower::Report(&inner, reporter, 3, "Error allocating a column");
    lower::ReportChained(err, inner, reporter, 2, "Error building the column list");
    return false;
  };
  const int32_t sources = ListCount(join->source->columns);
  for (int32_t i = 0; i < sources; ++i) {
    auto **slot = static_cast<Edbs_ColumnId **>(edlm_GetAddr(join->source->columns, i, &inner));
    // The join owns these copies, so freeing its list leaves the source's own column records
    // untouched.
    if (!add(slot ? edbs_ColumnIdCopy(*slot, &inner) : nullptr)) return false;
  }
  const int32_t targets = ListCount(join->target->columns);
  for (int32_t i = 0; i < targets; ++i) {
    auto **slot = static_cast<Edbs_ColumnId **>(edlm_GetAddr(join->target->columns, i, &inner));
    // A relate column keeps a pointer to the target's column record and does not copy it. It goes
    // stale when the target makes its records anew, which ListCurrent checks for.
    if (!add(slot ? edbs_RelateColumnCreate(table, join->relate, *slot, &inner) : nullptr)) return false;
  }
  // With 4 source and 3 target columns the count is 7: positions 0 to 3 are the copies and 4 to 6
  // the relate columns. ColumnAdd and ColumnDrop translate positions by this split. The count
  // changes only after the whole list stands.
  table->columnCount = sources + targets;
  return true;
}

// Fetches the relate's key columns again (the tables' columns change with their edits).
bool UpdateRelate(JoinRecord *join, Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableUpdateRelate";
  lower::CalleeReport inner;
  Edbs_ColumnId *source = edbs_TableColumnIdGetByName(join->source, join->info->sourceColumn, &inner);
  if (!source) {
    lower::ReportChained(err, inner, reporter, 1, "Error getting columId for source column %s.",
                         join->info->sourceColumn);
    return false;
  }
  Edbs_ColumnId *target = edbs_TableColumnIdGetByName(join->target, join->info->targetColumn, &inner);
  if (!target) {
    lower::ReportChained(err, inner, reporter, 1, "Error getting columId for target column %s.",
                         join->info->targetColumn);
    return false;
  }
  // Both columns are found before either is stored, so a failed lookup leaves the old pair
  // together. The relate record itself stays the same one, because the relate columns were created
  // with a pointer to it.
  join->relate->sourceColumn = source;
  join->relate->targetColumn = target;
  return true;
}

// The column-id update run after every change; its failure is code 3 of the operation.
bool Update(Edbs_TableId *table, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (UpdateColumnIdList(table, &inner) && UpdateRelate(Join(table), &inner)) return true;
  lower::ReportChained(err, inner, reporter, 3, "Error at updating columnIds for join table.");
  return false;
}

// Works only for wrappers called with an error slot: without one they return null even on failure.
bool Failed(Eerr_ErrorReport *report) { return report != nullptr; }

// The list's elements are pointers, so the address found is read once more. Null stands for an
// element that could not be reached.
Edbs_ColumnId *ColumnAt(Edlm_List *list, int32_t i) {
  lower::CalleeReport dropped;
  auto **slot = static_cast<Edbs_ColumnId **>(edlm_GetAddr(list, i, &dropped));
  return slot ? *slot : nullptr;
}

// Whether the join's columns still show its tables' columns of now: the copies named as the
// source's columns, and the relate columns reading the target's column records themselves. A
// plug-in may make its column records anew when its columns change, also when an undo gives
// them back as they were: the relate columns would then read freed records.
bool ListCurrent(Edbs_TableId *table) {
  JoinRecord *join = Join(table);
  const int32_t sources = ListCount(join->source->columns);
  const int32_t targets = ListCount(join->target->columns);
  // The cheap test comes first: a column added to or dropped from either table changes the sum,
  // and the columns need not be compared.
  if (ListCount(table->columns) != sources + targets || table->columnCount != sources + targets) return false;
  for (int32_t i = 0; i < sources; ++i) {
    Edbs_ColumnInfo shown{}, now{};
    lower::CalleeReport dropped;
    const bool same = InfoOf(ColumnAt(table->columns, i), shown, &dropped) &&
                      InfoOf(ColumnAt(join->source->columns, i), now, &dropped) && shown.name && now.name &&
                      std::strcmp(shown.name, now.name) == 0;
    // Both infos may hold allocated strings, so they are cleared before the result is acted on,
    // also when the second was never filled.
    ClearInfo(shown);
    ClearInfo(now);
    if (!same) return false;
  }
  for (int32_t i = 0; i < targets; ++i) {
    Edbs_ColumnId *column = ColumnAt(table->columns, sources + i);
    // The private data is read as RelateColumnData only after the function table proves the kind
    // of column; a column of a plug-in keeps something else there.
    const auto *data = column && column->functions == &kRelateColumnFuncs
                           ? static_cast<const RelateColumnData *>(column->privateData)
                           : nullptr;
    // The record's address is compared and not its name: a new record under the old name is still
    // a different one, and the relate column would point to the old.
    if (!data || data->value != ColumnAt(join->target->columns, i)) return false;
  }
  return true;
}

// The join's columns made anew when its tables' columns changed under it (an edit made on the
// source table itself, or an operation after which the plug-in made its column records anew):
// the places of a column added or dropped through the join are those of the tables' columns of
// now. Columns that still stand are kept, so that a caller's column ids live on through saves,
// reopens and the start of editing. False with the update's report.
bool InPlace(Edbs_TableId *table, const char *reporter, Eerr_ErrorReport **err) {
  return ListCurrent(table) || Update(table, reporter, err);
}

Eerr_ErrorReport *JoinTableReOpen(Edbs_TableId *table, int32_t openMode, Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableReOpen";
  JoinRecord *join = Join(table);
  lower::CalleeReport inner;
  if (Failed(edbs_TableReOpen(join->source, openMode, &inner))) {
    lower::ReportChained(err, inner, reporter, 1, "Cannot reopen table %s.", NameOf(join->source));
    return *err;
  }
  if (Failed(edbs_TableReOpen(join->target, openMode, &inner))) {
    lower::ReportChained(err, inner, reporter, 2, "Cannot reopen table %s.", NameOf(join->target));
    return *err;
  }
  // Reopening may show rows changed in the meantime, so the count is read from the source again.
  table->rowCount = join->source->rowCount;
  // The result can be ignored, as a failure is already in err, which is returned next. Slots
  // reached through Call get an error slot that is never null, so reading *err needs no test.
  InPlace(table, reporter, err);
  return *err;
}

Eerr_ErrorReport *JoinTableSave(Edbs_TableId *table, void *argument, Eerr_ErrorReport **err) {
  JoinRecord *join = Join(table);
  if (Failed(edbs_TableSave(join->source, argument, err))) return *err;
  lower::CalleeReport inner;
  // A failure here does not end the save at once: the source is already saved, and its columns may
  // have been made anew, so they are still checked below.
  edbs_TableSave(join->target, argument, &inner);
  lower::PassOn(err, inner);
  if (!InPlace(table, "JoinTableSave", &inner)) {
    // err may already hold the report of the target's save. That one is deleted, and the report of
    // the column update takes its place.
    eerr_DeleteErrorReportEx(err);
    lower::PassOn(err, inner);
  }
  return *err;
}

Eerr_ErrorReport *JoinTableSaveAs(Edbs_TableId *table, void *a, void *b, const char *newName,
                                  Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableSaveAs";
  JoinRecord *join = Join(table);
  lower::CalleeReport inner;
  if (Failed(edbs_TableSaveAs(join->source, a, b, newName, &inner))) {
    lower::ReportChained(err, inner, reporter, 1, "Error occured while saving table as %s.", newName ? newName : "");
    return *err;
  }
  // Only the source is written under the new name; the target is saved where it is.
  if (Failed(edbs_TableSave(join->target, a, &inner))) {
    lower::ReportChained(err, inner, reporter, 2, "Error occured while saving table %s.", NameOf(join->target));
    return *err;
  }
  InPlace(table, reporter, err);
  // Built from the names the two tables have now: a source roads and a target owners give
  // roads//owners. The old name is freed only once the new one exists, so a failure leaves the
  // join named.
  char *name = estr_Sprintf(nullptr, "%s//%s", &inner, NameOf(join->source), NameOf(join->target));
  if (!name) {
    lower::ReportCallee(err, inner, reporter, 4, "estr_Sprintf");
    return *err;
  }
  emsc_HeapFree(table->name);
  table->name = name;
  return *err;
}

// Closing a join closes the target table and the connection opened for it; the source table
// stays the caller's.
void CloseTarget(JoinRecord *join, Eerr_ErrorReport **err) {
  if (!join->target) return;
  // Read now because closing the table frees its record, and the connection could not be found
  // through it afterwards.
  Edbs_ConnectId *connection = join->target->connection;
  edbs_TableClose(join->target, err);
  // Marks the target as closed, so that a second call returns at the top.
  join->target = nullptr;
  // The connection's close clears the error slot it is given, so it gets one of its own and cannot
  // wipe out a report of the table's close.
  lower::CalleeReport inner;
  edbs_DBConnectClose(connection, &inner);
  lower::PassOn(err, inner);
}

Eerr_ErrorReport *JoinTableClose(Edbs_TableId *table, Eerr_ErrorReport **err) {
  // The join record and the table record survive this. They are freed by the TableStructDelete
  // slot, which edbs_TableClose calls next.
  CloseTarget(Join(table), err);
  return *err;
}

int32_t JoinTableIsEditable(Edbs_TableId *table, Eerr_ErrorReport **err) {
  JoinRecord *join = Join(table);
  // A report counts as not editable, and the target is asked only when the source said yes.
  if (!edbs_IsTableEditable(join->source, err) || *err) return 0;
  return edbs_IsTableEditable(join->target, err) && !*err ? 1 : 0;
}

// Both tables back in read mode after a failed start of editing.
void ReopenBoth(JoinRecord *join) {
  lower::CalleeReport dropped;
  edbs_TableReOpen(join->source, EDBS_OPEN_READ, &dropped);
  edbs_TableReOpen(join->target, EDBS_OPEN_READ, &dropped);
}

Eerr_ErrorReport *JoinTableEnableEdit(Edbs_TableId *table, Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableEnableEdit";
  JoinRecord *join = Join(table);
  lower::CalleeReport inner;
  // Both tables must take edits: a join that cannot be edited says so rather than answer as if
  // editing had begun.
  if (JoinTableIsEditable(table, &inner) != 1) {
    // When a table simply refuses edits, inner is empty and this report stands alone; otherwise it
    // is put on top of the reason.
    lower::ReportChained(err, inner, reporter, 4, "Join table %s cannot be edited.", NameOf(table));
    return *err;
  }
  if (Failed(edbs_TableEnableEdit(join->source, &inner))) {
    lower::ReportChained(err, inner, reporter, 1, "Cannot enable editing for %s.", NameOf(join->source));
    // The target has not been switched yet, but both are reopened in read mode, so the pair ends
    // in the same mode wherever the start failed.
    ReopenBoth(join);
    return *err;
  }
  if (Failed(edbs_TableEnableEdit(join->target, &inner))) {
    lower::ReportChained(err, inner, reporter, 2, "Cannot enable editing for %s.", NameOf(join->target));
    ReopenBoth(join);
    return *err;
  }
  // Editing with columns that could not be brought up to date is given up as well, and err keeps
  // the report of the update.
  if (!InPlace(table, reporter, err)) ReopenBoth(join);
  return *err;
}

Eerr_ErrorReport *JoinTableStartNewTransaction(Edbs_TableId *table, Eerr_ErrorReport **err) {
  JoinRecord *join = Join(table);
  if (Failed(edbs_StartNewTransaction(join->source, err))) return *err;
  return edbs_StartNewTransaction(join->target, err);
}

// The join's rows are the source's: its count is taken from the source after each change, as
// the source may have been edited itself since the join counted.
Eerr_ErrorReport *JoinTableRowDelete(Edbs_TableId *table, int32_t row, Eerr_ErrorReport **err) {
  // The row number is one of the source's, and the target's rows are left alone. After a failed
  // delete the count stays as it was.
  if (!Failed(edbs_RowDelete(Join(table)->source, row, err))) table->rowCount = Join(table)->source->rowCount;
  return *err;
}

int32_t JoinTableDefaultRowAdd(Edbs_TableId *table, Eerr_ErrorReport **err) {
  const int32_t rows = edbs_DefaultRowAdd(Join(table)->source, err);
  if (*err) return 0;
  table->rowCount = rows;
  return rows;
}

int32_t JoinTableColumnAdd(Edbs_TableId *table, Edbs_ColumnInfo *info, Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableColumnAdd";
  JoinRecord *join = Join(table);
  if (!info || !info->name) {
    lower::Report(err, reporter, 2, "Invalid column info");
    return table->columnCount;
  }
  // Done before any position is worked out, since the split between source and target columns must
  // match the tables as they are now.
  if (!InPlace(table, reporter, err)) return table->columnCount;
  Edbs_TableId *chosen = nullptr;
  // The position is the caller's: a place in the target is handed to the target's plug-in as its
  // own, and given back as it was afterwards.
  const int32_t asked = info->position;
  // No place is asked for, so the source gets the column. If the source already has the name, the
  // target gets it, and if both have it the add is refused.
  if (info->position <= 0) {
    const bool inSource = edbs_TableColumnExists(join->source, info->name) != 0;
    const bool inTarget = edbs_TableColumnExists(join->target, info->name) != 0;
    if (inSource && inTarget) {
      lower::Report(err, reporter, 1, "Column %s already exist in both tables.", info->name);
      return table->columnCount;
    }
    chosen = inSource ? join->target : join->source;
  } else {
    // Positions count from 1 here and indexes from 0. The column now standing at the asked place
    // decides which table receives the new one.
    lower::Owned<Edbs_ColumnInfo, edbs_ColumnInfoDelete> at(edbs_GetColumnInfoByIndex(table, info->position - 1, err));
    if (*err || !at) return table->columnCount;
    if (edbs_TableColumnExists(join->source, at->name)) {
      chosen = join->source;
    } else {
      chosen = join->target;
      // With 4 source columns, position 6 of the join becomes position 2 of the target.
      info->position -= join->source->columnCount;
    }
  }
  lower::CalleeReport inner;
  edbs_ColumnAdd(chosen, info, &inner);
  // Put back before the result is examined, so the caller's info is unchanged after a failure too.
  info->position = asked;
  if (inner) {
    lower::ReportChained(err, inner, reporter, 1, "Cannot add column %s to %s.", info->name, NameOf(chosen));
    return table->columnCount;
  }
  // The column exists from here on, so it is counted even if the update below fails. A successful
  // update sets the same sum again.
  ++table->columnCount;
  Update(table, reporter, err);
  return table->columnCount;
}

int32_t JoinTableColumnDrop(Edbs_TableId *table, const char *name, Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableColumnDrop";
  JoinRecord *join = Join(table);
  if (!InPlace(table, reporter, err)) return table->columnCount;
  lower::CalleeReport inner;
  lower::Owned<Edbs_ColumnInfo, edbs_ColumnInfoDelete> found(edbs_GetColumnInfoByName(table, name, &inner));
  const int32_t q = found ? found->position : -1;
  if (!found || q < 0) {
    lower::Report(err, reporter, 1, "Column %s does not exists.", name ? name : "");
    return table->columnCount;
  }
  const int32_t sources = join->source->columnCount;
  Edbs_TableId *chosen = join->source;
  std::string dropped = name;
  // Positions from lookups count from 0: with 4 source columns, position 5 is the target's column
  // 1.
  if (q >= sources) {
    if (q >= table->columnCount) {
      lower::Report(err, reporter, 2, "Column %s does not exists.", name);
      return table->columnCount;
    }
    chosen = join->target;
    lower::Owned<Edbs_ColumnInfo, edbs_ColumnInfoDelete> target(edbs_GetColumnInfoByIndex(chosen, q - sources, &inner));
    if (!target || !target->name) {
      lower::ReportChained(err, inner, reporter, 2, "Column %s does not exists.", name);
      return table->columnCount;
    }
    // The target's plug-in is given the name its own table uses, found by position, as a relate
    // column may be listed under another name in the join.
    dropped = target->name;
  }
  // The relate reads through its key columns: dropping one would leave it reading a column that
  // is gone.
  if (Edbs_ColumnId *column = edbs_TableColumnIdGetByName(chosen, dropped.c_str(), &inner);
      column && join->relate && (column == join->relate->sourceColumn || column == join->relate->targetColumn)) {
    lower::Report(err, reporter, 4, "Column %s is a key of the relate and cannot be dropped.", name);
    return table->columnCount;
  }
  // The key lookup may have left a report, which says nothing about the drop and must not be taken
  // for its failure.
  inner.Drop();
  edbs_ColumnDrop(chosen, dropped.c_str(), &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 3, "Cannot drop column %s from %s.", name, NameOf(chosen));
    return table->columnCount;
  }
  // Lowered by hand for the case that the update fails; when it succeeds it stores the same
  // number.
  --table->columnCount;
  Update(table, reporter, err);
  return table->columnCount;
}

Eerr_ErrorReport *JoinTableUndoLastEdit(Edbs_TableId *table, Eerr_ErrorReport **err) {
  static const char *reporter = "JoinTableUndoLastEdit";
  JoinRecord *join = Join(table);
  lower::CalleeReport inner;
  if (Failed(edbs_UndoLastEdit(join->source, &inner))) {
    lower::ReportChained(err, inner, reporter, 1, "Cannot undo last editing for %s.", NameOf(join->source));
    return *err;
  }
  // No return here: the source's edit is already undone, so the counts and columns must be brought
  // up to date whatever the target did.
  if (Failed(edbs_UndoLastEdit(join->target, &inner)))
    lower::ReportChained(err, inner, reporter, 1, "Cannot undo last editing for %s.", NameOf(join->target));
  table->rowCount = join->source->rowCount;
  const int32_t columns = join->source->columnCount + join->target->columnCount;
  // The sum shows an undone add or drop of a column. ListCurrent also catches an undo that keeps
  // the number of columns but makes their records anew.
  if (columns != table->columnCount || !ListCurrent(table)) {
    table->columnCount = columns;
    Update(table, reporter, err);
  }
  return *err;
}

Eerr_ErrorReport *JoinTableStructDelete(Edbs_TableId *table, Eerr_ErrorReport **) {
  if (!table) return nullptr;
  JoinRecord *join = Join(table);
  // The columns go before the relate, because the relate columns point to it.
  edlm_FreeListAndContents(table->columns, edbs_ColumnIdDeleteFromList);
  emsc_HeapFree(table->name);
  // The join record is missing when the creation ran out of memory for it. The source and target
  // tables are not closed here, so CloseTarget or CloseOpened has to take care of the target.
  if (join) {
    edbs_RelateInfoDelete(join->info);
    edbs_RelateIdFree(join->relate);
    emsc_HeapFree(join);
  }
  emsc_HeapFree(table);
  return nullptr;
}

Edbs_TableId *JoinTableDropLastRelate(Edbs_TableId *table, Eerr_ErrorReport **err) {
  JoinRecord *join = Join(table);
  // Read before the join record that holds it is freed. The source goes back to the caller, who
  // had it before the join was made.
  Edbs_TableId *source = join->source;
  CloseTarget(join, err);
  JoinTableStructDelete(table, nullptr);
  return source;
}

// Static storage, unlike the names LoadFunctions allocates, so this table must not reach
// FreeFunctions.
char kJoinInstanceName[] = "JoinTableFuncs";

Edbs_ConnectFuncs MakeJoinFuncs() {
  // The slots not set below stay null: creating, opening or renaming through a join's connection
  // gives an empty-slot report, and asking whether a table exists gives 0.
  Edbs_ConnectFuncs f{};
  f.instanceName = kJoinInstanceName;
  f.TableReOpen = JoinTableReOpen;
  f.TableSave = JoinTableSave;
  f.TableSaveAs = JoinTableSaveAs;
  f.TableClose = JoinTableClose;
  f.IsTableEditable = JoinTableIsEditable;
  f.TableEnableEdit = JoinTableEnableEdit;
  f.StartNewTransaction = JoinTableStartNewTransaction;
  f.RowDelete = JoinTableRowDelete;
  f.DefaultRowAdd = JoinTableDefaultRowAdd;
  f.ColumnAdd = JoinTableColumnAdd;
  f.ColumnDrop = JoinTableColumnDrop;
  f.UndoLastEdit = JoinTableUndoLastEdit;
  f.TableDropLastRelate = JoinTableDropLastRelate;
  f.TableStructDelete = JoinTableStructDelete;
  return f;
}

Edbs_ConnectFuncs joinTableFuncs = MakeJoinFuncs();
// One connection shared by all joins, with no database handle behind it. Its address is what marks
// a table as a join, so there must be just one.
Edbs_ConnectId joinConnection = {nullptr, nullptr, &joinTableFuncs};

// Closes what a failed join creation opened.
void CloseOpened(Edbs_TableId *target, Edbs_ConnectId *connection) {
  lower::CalleeReport dropped;
  // The table goes first, as its close entry is found through the connection.
  if (target) edbs_TableClose(target, &dropped);
  edbs_DBConnectClose(connection, &dropped);
}

} // namespace

namespace taviron::edbs {

JoinRecord *JoinOf(const Edbs_TableId *table) {
  // The private data of other tables belongs to their plug-ins, so the connection is compared
  // before the cast.
  return table && table->connection == &joinConnection ? static_cast<JoinRecord *>(table->privateData) : nullptr;
}

} // namespace taviron::edbs

// Returns the source table itself on failure, so a non-null result does not mean success: the
// caller checks err or compares the result with source. On success the join owns the target table
// and its connection, while the source stays the caller's and must outlive the join.
extern "C" Edbs_TableId *edbs_JoinTableCreateFromRelateInfo(Edbs_TableId *source, const Edbs_RelateInfo *info,
                                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_JoinTableCreateFromRelateInfo";
  lower::Clear(err);
  if (!source || !info) {
    lower::Report(err, reporter, 1, "Invalid source table or relate info.");
    return source;
  }
  if (!edbs_TableColumnExists(source, info->sourceColumn)) {
    lower::Report(err, reporter, 1, "Column %s does not exist in table %s. Cannot build relate.",
                  info->sourceColumn ? info->sourceColumn : "", NameOf(source));
    return source;
  }
  lower::CalleeReport inner;
  Edbs_ColumnId *sourceColumn = edbs_TableColumnIdGetByName(source, info->sourceColumn, &inner);
  if (!sourceColumn) {
    lower::ReportChained(err, inner, reporter, 2, "Error getting columId for source column %s.", info->sourceColumn);
    return source;
  }
  // The relate info names no plug-in; the target is opened through the one for relate targets
  // whatever plug-in the source uses.
  Edbs_ConnectId *connection = edbs_DBConnectOpen(kInfoDll, info->targetDatabase, &inner);
  if (!connection) {
    lower::ReportChained(err, inner, reporter, 3, "Error openning target database.");
    return source;
  }
  Edbs_TableId *target = edbs_TableOpen(connection, info->targetTable, info->openMode, &inner);
  if (!target) {
    lower::ReportChained(err, inner, reporter, 4, "Error openning target table.");
    CloseOpened(nullptr, connection);
    return source;
  }
  // For failures after both the connection and the target are open: it chains the reason, closes
  // the two and gives the source back.
  const auto fail = [&](int32_t code, const char *format, const char *name) {
    lower::ReportChained(err, inner, reporter, code, format, name);
    CloseOpened(target, connection);
    return source;
  };
  if (!edbs_TableColumnExists(target, info->targetColumn)) {
    lower::Report(err, reporter, 1, "Column %s does not exist in table %s. Cannot build relate.",
                  info->targetColumn ? info->targetColumn : "", NameOf(target));
    CloseOpened(target, connection);
    return source;
  }
  Edbs_ColumnId *targetColumn = edbs_TableColumnIdGetByName(target, info->targetColumn, &inner);
  if (!targetColumn) return fail(1, "Error getting columId for target column %s.", info->targetColumn);
  Edbs_RelateId *relate = edbs_RelateCreate(info->relateName, sourceColumn, targetColumn, &inner);
  if (!relate) return fail(1, "%s", "Error creating relate.");
  auto *join = static_cast<JoinRecord *>(emsc_HeapMalloc(sizeof(JoinRecord)));
  Edbs_TableId *table = static_cast<Edbs_TableId *>(emsc_HeapMalloc(sizeof(Edbs_TableId)));
  // The record takes over the relate and a copy of the info. The copy is kept because UpdateRelate
  // looks the key columns up by name after later changes, when the caller's info may be gone.
  if (join) *join = {source, target, relate, edbs_RelateInfoCopy(info, &inner)};
  if (table) {
    table->connection = &joinConnection;
    table->privateData = join;
    table->name = estr_Sprintf(nullptr, "%s//%s", &inner, NameOf(source), NameOf(target));
    table->rowCount = source->rowCount;
    table->columnCount = source->columnCount + target->columnCount;
  }
  // The list is built last, since it reads the join record and the table set up before it. The
  // short-circuit keeps it from running when one of them is missing.
  if (!join || !table || !join->info || !table->name || !UpdateColumnIdList(table, &inner)) {
    if (!inner) lower::Report(&inner, reporter, 5, "Error allocating the join table");
    if (table) {
      // The relate must be freed exactly once. With a join record JoinTableStructDelete does it,
      // and without one it is done here; in the branch without a table the pieces are freed one by
      // one.
      if (!join) edbs_RelateIdFree(relate); // the join record would have taken it
      JoinTableStructDelete(table, nullptr);
    } else {
      if (join) edbs_RelateInfoDelete(join->info);
      emsc_HeapFree(join);
      edbs_RelateIdFree(relate);
    }
    // The relate and the columns are gone by now, so the target whose records they pointed to can
    // be closed.
    return fail(1, "%s", "Error at JoinTableUpdateColumnIdList.");
  }
  return table;
} TAVIRON_GUARD(err, source)
