// Connections to database-connection plug-ins, and the wrappers that call a table's, a
// connection's or a column's slot: each wrapper is one row (its name, the slot, the report of an
// empty slot) handed to one caller.
#include <cstring>
#include <string>
#include <type_traits>

#include "edbs_internal.h"
#include "edll.h"
#include "efio.h"
#include "emsc.h"
#include "inside_folder.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::edbs;

namespace {

// ---- Loading a plug-in --------------------------------------------------------------------

// The entry names in the order of the table's slots; the drop-last-relate slot has no entry.
const char *const kEntryNames[] = {"DBConnectOpen", "DBConnectClose", "TableCreate", "TableCreateWithTemplate",
                                   "TableExists", "TableOpen", "TableReOpen", "TableSave", "TableSaveAs",
                                   "TableClose", "IsTableEditable", "TableEnableEdit", "StartNewTransaction",
                                   "RowDelete", "DefaultRowAdd", "ColumnAdd", "ColumnDrop", "UndoLastEdit",
                                   "TableDelete", "TableRename", "TableCopy", "GetTableNamesInDB", "TableJoin",
                                   nullptr, // the drop-last-relate slot
                                   "TableStructDelete", "SaveRelatesToTable", "IsRelationTable",
                                   "ReadRelatesFromTable"};
// The 28 names, counting the null one, and the instance name make 29 pointers, so a slot added to
// the struct without a name here stops the build. The order is not checked: two swapped names
// still compile and put each entry in the other's slot.
static_assert(sizeof(Edbs_ConnectFuncs) == (std::size(kEntryNames) + 1) * sizeof(void *),
              "one name per slot of Edbs_ConnectFuncs");
// Standard layout keeps the members in memory in the order of their declaration, the first one at
// the struct's own address. The byte arithmetic of SlotAt rests on that.
static_assert(std::is_standard_layout_v<Edbs_ConnectFuncs>);

// The slot of position i (after the instance name) of the table, as a generic pointer.
void **SlotAt(Edbs_ConnectFuncs *functions, std::size_t i) {
  // Position 0 lands one pointer into the struct, on DBConnectOpen, and position 23 on the
  // drop-last-relate slot, so an index into kEntryNames can be used here unchanged.
  return reinterpret_cast<void **>(reinterpret_cast<char *>(functions) + (i + 1) * sizeof(void *));
}

// Takes a void pointer because it is handed to the instance manager as a callback beside
// LoadFunctions. LoadFunctions also calls it on a half-made table, which may itself be null.
void FreeFunctions(void *object) {
  auto *functions = static_cast<Edbs_ConnectFuncs *>(object);
  if (!functions) return;
  emsc_HeapFree(functions->instanceName);
  emsc_HeapFree(functions);
}

// The instance manager's load operation: the plug-in's entries by name. A plug-in that cannot be
// opened or closed is refused.
void *LoadFunctions(const char *instanceName, Edll_Handle handle, const char *dllName, int32_t,
                    Eerr_ErrorReport **err) {
  static const char *reporter = "DBConnectLoad";
  lower::Clear(err);
  // The loop below skips the drop-last-relate slot, so that slot keeps what the allocation left in
  // it. Like the records of NewTableRecord, the table counts on emsc_HeapMalloc handing out zeroed
  // memory.
  auto *functions = static_cast<Edbs_ConnectFuncs *>(emsc_HeapMalloc(sizeof(Edbs_ConnectFuncs)));
  // A missing instance name is stored as an empty string, so a null instanceName in the next test
  // can mean just one thing, a failed allocation.
  if (functions) functions->instanceName = estr_Duplicate(instanceName ? instanceName : "");
  if (!functions || !functions->instanceName) {
    FreeFunctions(functions);
    lower::Report(err, reporter, 1, "Error allocating Edbs_ConnectFuncs");
    return nullptr;
  }
  for (std::size_t i = 0; i < std::size(kEntryNames); ++i) {
    if (!kEntryNames[i]) continue;
    lower::CalleeReport inner;
    void *entry = edll_FindIfPresent(handle, kEntryNames[i], dllName, &inner);
    // A report ends the load, but a null entry that comes without one is stored as it is. The slot
    // is then empty, and its wrapper deals with that at the time of the call.
    if (inner) {
      FreeFunctions(functions);
      lower::ReportCallee(err, inner, reporter, 2, "edll_FindIfPresent");
      return nullptr;
    }
    *SlotAt(functions, i) = entry;
  }
  // These two entries are the only ones a plug-in must have. Any other slot may stay empty, which
  // allows a plug-in that offers just part of the operations.
  if (!functions->DBConnectOpen || !functions->DBConnectClose) {
    // If the open entry was found, the close entry must be the missing one; if both are missing,
    // the report names DBConnectOpen alone. The choice reads the table, so the table is freed
    // after the report and not before.
    lower::Report(err, reporter, 3, "%s lacks %s: not a database-connection plug-in", dllName ? dllName : "",
                  functions->DBConnectOpen ? "DBConnectClose" : "DBConnectOpen");
    FreeFunctions(functions);
    return nullptr;
  }
  // From here the table belongs to the instance manager, which was given FreeFunctions for it. A
  // connection borrows the pointer and must not free it.
  return functions;
}

// ---- Wrappers ------------------------------------------------------------------------------

// The report of a wrapper whose slot is empty.
struct Empty {
  // The exported function's name, under which the report is filed, as Call itself serves many of
  // them.
  const char *wrapper;
  // Counted per wrapper: it leaves room for the codes of the checks a wrapper makes before it
  // reaches the slot.
  int32_t code;
  const char *message;
};

// A slot that returns a report gets the one just written to err, or null when the caller passed no
// err. Any other result type is zero or a null pointer, so a wrapper for which zero would be a
// misleading answer has to test its slot before using Call.
template <class R> R EmptyResult(Eerr_ErrorReport **err) {
  if constexpr (std::is_same_v<R, Eerr_ErrorReport *>)
    return err ? *err : nullptr;
  else
    return R{};
}

// Calls the slot of the object's table: the empty slot's report, or the entry with an error slot
// that is never null (the report is dropped when the caller gave none).
template <auto Member, class Object, class... Args>
auto Call(const Empty &empty, Object *object, Eerr_ErrorReport **err, Args... args) {
  // The caller's old report goes first, so that whatever err holds afterwards comes from this
  // call.
  lower::Clear(err);
  const auto slot = SlotOf<Member>(object);
  using R = decltype(slot(object, args..., err));
  if (!slot) {
    // The message is passed as an argument and not as the format, so a percent sign in it would be
    // printed as it stands.
    lower::Report(err, empty.wrapper, empty.code, "%s", empty.message);
    return EmptyResult<R>(err);
  }
  // err comes before the arguments in Call but last in the slot's signature. For a rename the slot
  // receives the connection, the old name, the new name and then err.
  if (err) return slot(object, args..., err);
  lower::CalleeReport local;
  const R result = slot(object, args..., &local);
  // A report returned by the slot may be the very one local holds, and it goes away with local on
  // return. Null is therefore returned in its place, while a count or another value is handed on.
  if constexpr (std::is_same_v<R, Eerr_ErrorReport *>)
    return static_cast<Eerr_ErrorReport *>(nullptr);
  else
    return result;
}

constexpr Empty kTableSave{"edbs_TableSave", 1, "Invalid TableSave function pointer in connectId."};
constexpr Empty kTableSaveAs{"edbs_TableSaveAs", 1, "Invalid TableSaveAs function pointer in connectId."};
constexpr Empty kTableReOpen{"edbs_TableReOpen", 1, "Invalid TableReOpen funct ptr in connectId."};
constexpr Empty kIsTableEditable{"edbs_IsTableEditable", 1, "Invalid IsTableEditable funct ptr in connectId."};
constexpr Empty kTableEnableEdit{"edbs_TableEnableEdit", 1, "Invalid TableEnableEdit funct ptr in connectId."};
constexpr Empty kStartNewTransaction{"edbs_StartNewTransaction", 1,
                                     "Invalid StartNewTransaction funct ptr in connectId."};
constexpr Empty kUndoLastEdit{"edbs_UndoLastEdit", 1, "Invalid UndoLastEdit function pointer in connectId."};
constexpr Empty kRowDelete{"edbs_RowDelete", 1, "Invalid RowDelete funct ptr in connectId."};
constexpr Empty kDefaultRowAdd{"edbs_DefaultRowAdd", 1, "Invalid DefaultRowAdd funct ptr in connectId."};
// Code 1 is taken by the check of edbs_ColumnAdd for a column that already exists, so the empty
// slot is code 2.
constexpr Empty kColumnAdd{"edbs_ColumnAdd", 2, "Invalid ColumnAdd funct ptr in connectId."};
constexpr Empty kColumnDrop{"edbs_ColumnDrop", 2, "Invalid ColumnDrop funct ptr in connectId."};
constexpr Empty kDropLastRelate{"edbs_TableDropLastRelate", 1,
                                "Invalid TableDropLastRelate function pointer in connectId."};
constexpr Empty kTableStructDelete{"edbs_TableStructDelete", 1,
                                   "Invalid TableStructDelete function pointer in connectId."};
constexpr Empty kTableClose{"edbs_TableClose", 1, "Invalid TableClose function pointer in connectId."};
constexpr Empty kTableRename{"edbs_TableRename", 2, "Invalid TableRename funct ptr in connectId."};
// Codes 1 and 2 belong to the checks of edbs_TableCopy on its two table names.
constexpr Empty kTableCopy{"edbs_TableCopy", 3, "Invalid TableCopy funct ptr in connectId."};
constexpr Empty kTableDelete{"edbs_TableDelete", 1, "Invalid TableDelete funct ptr in connectId."};
constexpr Empty kGetTableNames{"edbs_GetTableNamesInDB", 1, "Invalid TableCreate function pointer in connectId."};
// The checks of edbs_TableJoin use codes 2 and 3, for the two tables and the relate item.
constexpr Empty kTableJoin{"edbs_TableJoin", 4, "Invalid TableCreate function pointer in connectId."};
constexpr Empty kSaveRelates{"edbs_SaveRelatesToTable", 1, "Invalid SaveRelatesToTable funct ptr in connectId."};
constexpr Empty kReadRelates{"edbs_ReadRelatesFromTable", 1,
                             "Invalid ReadRelatesFromTable funct ptr in connectId."};
// From this row on to the row count, the slots are those of the column's own function table. A
// column therefore needs no connection to be read, and relate columns can bring a table of their
// own.
constexpr Empty kColumnRead{"edbs_ColumnRead", 1, "Invalid ColumnRead function pointer in columnId."};
constexpr Empty kColumnWrite{"edbs_ColumnWrite", 1, "Invalid ColumnWrite function pointer in columnId."};
constexpr Empty kColumnInfoGet{"edbs_ColumnInfoGet", 1, "Invalid ColumnInfoGet function pointer in columnId."};
constexpr Empty kColumnIdDelete{"edbs_ColumnIdDelete", 1, "Invalid ColumnIdDelete function pointer in columnId."};
constexpr Empty kColumnCopy{"edbs_ColumnIdCopy", 1, "Invalid ColumnCopy function pointer in columnId."};
// The row count is a required slot: an empty one is a broken column table.
constexpr Empty kColumnRowCount{"edbs_ColumnRowCountGet", 1,
                                "Invalid ColumnRowCountGet function pointer in columnId."};
// MakeTable uses code 2 of the same wrapper for a failed allocation, hence code 1 here.
constexpr Empty kTableCreate{"edbs_TableCreate", 1, "Invalid TableCreate function pointer in connectId."};
constexpr Empty kTableCreateWithTemplate{"edbs_TableCreateWithTemplate", 1,
                                         "Invalid TableCreate function pointer in connectId."};
// Read field by field in edbs_TableOpen, which goes through neither Call nor MakeTable.
constexpr Empty kTableOpen{"edbs_TableOpen", 1, "Invalid TableOpen function pointer in connectId."};

// A table made by the package and filled by the plug-in's create or open entry.
template <auto Member, class Argument>
Edbs_TableId *MakeTable(const Empty &empty, Edbs_ConnectId *connection, const char *name, Argument argument,
                        Eerr_ErrorReport **err) {
  lower::Clear(err);
  // Looked up before the record is made, so an empty slot leaves nothing to clean up.
  const auto slot = SlotOf<Member>(connection);
  if (!slot) {
    lower::Report(err, empty.wrapper, empty.code, "%s", empty.message);
    return nullptr;
  }
  // The record carries its connection before the plug-in sees it. The entry can reach the
  // connection through the table, and DeleteTableRecord needs it to find the TableStructDelete
  // slot after a failure.
  Edbs_TableId *table = NewTableRecord(connection, name);
  if (!table) {
    lower::Report(err, empty.wrapper, 2, "Error allocating Edbs_TableId");
    return nullptr;
  }
  lower::CalleeReport local;
  // Never null, so a failure is noticed even when the caller asked for no report; it then shows
  // only as the null result.
  Eerr_ErrorReport **slotErr = err ? err : &local;
  slot(table, argument, slotErr);
  // The report alone decides about success; the slot's own return value is not looked at.
  if (*slotErr) {
    DeleteTableRecord(table);
    return nullptr;
  }
  return table;
}

} // namespace

namespace taviron::edbs {

Edbs_TableId *NewTableRecord(Edbs_ConnectId *connection, const char *name) {
  auto *table = static_cast<Edbs_TableId *>(emsc_HeapMalloc(sizeof(Edbs_TableId)));
  if (!table) return nullptr;
  table->connection = connection;
  // A null name is no error and leaves the record unnamed. When the copy fails, the record is
  // freed directly: DeleteTableRecord would hand the plug-in a record it has not seen yet.
  if (name && !(table->name = estr_Duplicate(name))) {
    emsc_HeapFree(table);
    return nullptr;
  }
  return table;
}

void DeleteTableRecord(Edbs_TableId *table) {
  if (!table) return;
  // The plug-in comes first because it may have hung data of its own on the record, which the
  // fallback below knows nothing of. Its entry has to free the record too, as nothing is freed
  // here after it.
  if (const auto slot = SlotOf<&Edbs_ConnectFuncs::TableStructDelete>(table)) {
    lower::CalleeReport dropped;
    slot(table, &dropped);
    return;
  }
  // The columns and the name are reached through the record, so the record goes last.
  edlm_FreeListAndContents(table->columns, edbs_ColumnIdDeleteFromList);
  emsc_HeapFree(table->name);
  emsc_HeapFree(table);
}

} // namespace taviron::edbs

extern "C" {

Edbs_ConnectId *edbs_DBConnectOpen(const char *dllName, const char *databaseName, Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_DBConnectOpen";
  lower::Clear(err);
  lower::CalleeReport inner;
  // The list is released on every way out of the function. A failure shows either as a report or
  // as a null list, and both end here with code 280.
  lower::Owned<Efio_SearchList, efio_FreeSL> list(efio_CreateSLFromEnv(0, "NORIX_DBCONNECT_PATH", "./", &inner));
  if (inner || !list) {
    lower::ReportChained(err, inner, reporter, 280, "Error returned from efio_CreateSLFromEnv.");
    return nullptr;
  }
  // A plug-in is one file of the search list's folders: a name with a folder part (an absolute
  // one, or one leading up and out with "..") would load a shared object from anywhere.
  if (dllName && !lower::PlainEntryName(dllName)) {
    // Written to inner and then chained, so that a refused name ends in the same outer report,
    // code 284, as a plug-in that was not found, with the reason beneath it. The precision cuts
    // the quoted name at 200 characters.
    lower::Report(&inner, reporter, 284, "Plug-in name \"%.200s\" is no file name of the search list's folders",
                  dllName);
    lower::ReportChained(err, inner, reporter, 284, "Error finding dbconnect dll to load.");
    return nullptr;
  }
  // A null name skips the search and leaves the path empty, which the next test turns into the
  // not-found report. Past that test dllName is known to be non-null, as the string built below
  // requires.
  lower::HeapPtr<char> path(dllName ? efio_Which(list.get(), dllName, &inner) : nullptr);
  if (inner || !path) {
    lower::ReportChained(err, inner, reporter, 284, "Error finding dbconnect dll to load.");
    return nullptr;
  }
  // For info.dll the class is DBConnect_info.dll, so each plug-in file name has a class of its
  // own.
  const std::string className = std::string("DBConnect_") + dllName;
  auto *functions = static_cast<Edbs_ConnectFuncs *>(
      edll_InstanceOpenByClassName(className.c_str(), path.get(), nullptr, 1, LoadFunctions, FreeFunctions, &inner));
  if (inner || !functions) {
    lower::ReportChained(err, inner, reporter, 308, "Error returned from edll_InstanceOpenByClassName.");
    return nullptr;
  }
  // The instance is given up again unless the connection is made (also when the plug-in throws).
  // The instance is named by the path, which outlives the hold.
  struct Hold {
    const char *instance;
    bool kept = false;
    ~Hold() {
      if (!kept) edll_InstanceClose(instance);
    }
  } hold{path.get()};
  // Declared after hold and so destroyed before it: on a failure the connection record is freed
  // first and the instance is given up second.
  lower::HeapPtr<Edbs_ConnectId> connection(static_cast<Edbs_ConnectId *>(emsc_HeapMalloc(sizeof(Edbs_ConnectId))));
  if (!connection) {
    lower::Report(err, reporter, 1, "Error allocating Edbs_ConnectId");
    return nullptr;
  }
  connection->functions = functions;
  // The plug-in's own handle for this database. The package only stores it and hands it back to
  // DBConnectClose.
  connection->handle = functions->DBConnectOpen(databaseName, &inner);
  // Only a report counts as failure. A null handle without one is accepted, as its meaning is the
  // plug-in's affair.
  if (inner) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  // Nothing can fail after this point, so the instance now stays until edbs_DBConnectClose gives
  // it up together with the record.
  hold.kept = true;
  return connection.release();
} TAVIRON_GUARD(err, nullptr)

void edbs_DBConnectClose(Edbs_ConnectId *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!connection) return;
  const auto close = SlotOf<&Edbs_ConnectFuncs::DBConnectClose>(connection);
  lower::CalleeReport inner;
  // A connection without a close entry takes the same path as a close that failed, and the outer
  // report is code 1 in both cases.
  if (!close) lower::Report(&inner, "edbs_DBConnectClose", 2, "Connection without DBConnectClose");
  else close(connection->handle, &inner);
  // After a failed close neither the instance nor the record is released, so the connection is
  // still the caller's and can still be used.
  if (inner) {
    lower::ReportChained(err, inner, "edbs_DBConnectClose", 1, "Error at closing database connection.");
    return;
  }
  // The name is copied because giving up the instance may run FreeFunctions, which frees
  // instanceName. The functions pointer needs no test here: without it the close slot would have
  // been empty and the function would have returned above.
  const std::string instance = connection->functions->instanceName ? connection->functions->instanceName : "";
  edll_InstanceClose(instance.c_str());
  emsc_HeapFree(connection);
} TAVIRON_GUARD_VOID(err)

Edbs_TableId *edbs_TableStructCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A record without a connection. Until the caller sets one, the wrappers find no slot through it
  // and answer with their empty-slot reports.
  auto *table = static_cast<Edbs_TableId *>(emsc_HeapMalloc(sizeof(Edbs_TableId)));
  if (!table) lower::Report(err, __func__, 1, "Error allocating Edbs_TableId");
  return table;
} TAVIRON_GUARD(err, nullptr)

Eerr_ErrorReport *edbs_TableStructDelete(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  // Unlike DeleteTableRecord this has no fallback: with an empty slot the caller gets the report
  // and the record is left alone.
  return Call<&Edbs_ConnectFuncs::TableStructDelete>(kTableStructDelete, table, err);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Edbs_TableId *edbs_TableCreate(Edbs_ConnectId *connection, const char *tableName, void *argument,
                               Eerr_ErrorReport **err) try {
  return MakeTable<&Edbs_ConnectFuncs::TableCreate>(kTableCreate, connection, tableName, argument, err);
} TAVIRON_GUARD(err, nullptr)

Edbs_TableId *edbs_TableCreateWithTemplate(Edbs_ConnectId *connection, const char *tableName, void *templateArgument,
                                           Eerr_ErrorReport **err) try {
  return MakeTable<&Edbs_ConnectFuncs::TableCreateWithTemplate>(kTableCreateWithTemplate, connection, tableName,
                                                                templateArgument, err);
} TAVIRON_GUARD(err, nullptr)

Edbs_TableId *edbs_TableOpen(Edbs_ConnectId *connection, const char *tableName, int32_t openMode,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Made before the slot is looked up, so the empty-slot branch below must delete it again. A null
  // connection gets this far as well and ends in that branch.
  Edbs_TableId *table = NewTableRecord(connection, tableName);
  if (!table) {
    lower::Report(err, __func__, 2, "Error allocating Edbs_TableId");
    return nullptr;
  }
  const auto open = SlotOf<&Edbs_ConnectFuncs::TableOpen>(connection);
  if (!open) {
    lower::Report(err, kTableOpen.wrapper, kTableOpen.code, "%s", kTableOpen.message);
    DeleteTableRecord(table);
    return nullptr;
  }
  lower::CalleeReport local;
  Eerr_ErrorReport **slot = err ? err : &local;
  open(table, openMode, slot);
  if (*slot) {
    // Closing lets the plug-in release what it had opened before it failed, and edbs_TableClose
    // then frees the record. The close writes to a report of its own, since with the same one it
    // would clear the reason the open failed.
    lower::CalleeReport dropped;
    edbs_TableClose(table, &dropped);
    return nullptr;
  }
  return table;
} TAVIRON_GUARD(err, nullptr)

Eerr_ErrorReport *edbs_TableClose(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  // Without a close entry the table stays whole: Call only writes the report, and the record is
  // not deleted.
  if (!SlotOf<&Edbs_ConnectFuncs::TableClose>(table)) return Call<&Edbs_ConnectFuncs::TableClose>(kTableClose, table, err);
  Eerr_ErrorReport *closed = Call<&Edbs_ConnectFuncs::TableClose>(kTableClose, table, err);
  lower::CalleeReport inner;
  // The record is deleted even when the close reported a failure, so the caller must not touch the
  // table afterwards. For a join table this order is needed: its close still reads the join
  // record, which the delete then frees.
  edbs_TableStructDelete(table, &inner);
  if (inner) {
    lower::ReportChained(err, inner, "edbs_TableClose", 2, "Error returned from edbs_TableStructDelete.");
    return err ? *err : nullptr;
  }
  return closed;
} TAVIRON_GUARD(err, err ? *err : nullptr)

int32_t edbs_TableExists(Edbs_ConnectId *connection, const char *tableName) try {
  const auto exists = SlotOf<&Edbs_ConnectFuncs::TableExists>(connection);
  // Takes no error slot, so a plug-in without the entry looks the same as a missing table.
  return exists ? exists(connection, tableName) : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t edbs_TableExists2(const char *databaseName, const char *tableName) try {
  lower::CalleeReport inner;
  // Opens a connection just for this question. If that fails, the answer is 0, as for a missing
  // table.
  Edbs_ConnectId *connection = edbs_DBConnectOpen(kInfoDll, databaseName, &inner);
  if (!connection) return 0;
  const int32_t exists = edbs_TableExists(connection, tableName);
  edbs_DBConnectClose(connection, &inner);
  return exists;
} TAVIRON_GUARD_QUIET(0)

Eerr_ErrorReport *edbs_TableRename(Edbs_ConnectId *connection, const char *oldName, const char *newName,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The new name is checked first, so renaming an existing table to its own name is refused with
  // code 1.
  if (edbs_TableExists(connection, newName)) {
    lower::Report(err, __func__, 1, "Table %s already exists! Cannot rename.", newName ? newName : "");
    return err ? *err : nullptr;
  }
  if (!edbs_TableExists(connection, oldName)) {
    lower::Report(err, __func__, 2, "Table %s does not exists! Cannot rename", oldName ? oldName : "");
    return err ? *err : nullptr;
  }
  return Call<&Edbs_ConnectFuncs::TableRename>(kTableRename, connection, err, oldName, newName);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_TableCopy(Edbs_ConnectId *connection, const char *name, Edbs_ConnectId *connection2,
                                 const char *name2, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Each name is looked up in its own connection, so a table may be copied under the same name
  // into another database. The entry called at the end is that of the first connection, which gets
  // the second as an argument.
  if (!edbs_TableExists(connection, name)) {
    lower::Report(err, __func__, 1, "Table %s does not exist!", name ? name : "");
    return err ? *err : nullptr;
  }
  if (edbs_TableExists(connection2, name2)) {
    lower::Report(err, __func__, 2, "Table %s already exists. Cannot copy.", name2 ? name2 : "");
    return err ? *err : nullptr;
  }
  return Call<&Edbs_ConnectFuncs::TableCopy>(kTableCopy, connection, err, name, connection2, name2);
} TAVIRON_GUARD(err, err ? *err : nullptr)

int32_t edbs_TableDelete(Edbs_ConnectId *connection, const char *tableName, void *argument,
                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Deleting a table that is not there is no error: the result is 0 and err stays empty. An empty
  // delete slot also gives 0, but with a report.
  if (!edbs_TableExists(connection, tableName)) return 0;
  return Call<&Edbs_ConnectFuncs::TableDelete>(kTableDelete, connection, err, tableName, argument);
} TAVIRON_GUARD(err, 0)

Eerr_ErrorReport *edbs_GetTableNamesInDB(Edbs_ConnectId *connection, void *a, void *b, void *c,
                                         Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::GetTableNamesInDB>(kGetTableNames, connection, err, a, b, c);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_TableJoin(Edbs_ConnectId *connection, const char *name, Edbs_ConnectId *connection2,
                                 const char *name2, void *a, void *b, const char *relateItem, void *c, void *d,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "edbs_TableJoin";
  lower::Clear(err);
  if (!edbs_TableExists(connection, name)) {
    lower::Report(err, reporter, 2, "Table %s does not exist!", name ? name : "");
    return err ? *err : nullptr;
  }
  if (!edbs_TableExists(connection2, name2)) {
    lower::Report(err, reporter, 3, "Table %s does not exist!", name2 ? name2 : "");
    return err ? *err : nullptr;
  }
  lower::CalleeReport inner;
  Edbs_TableId *table = edbs_TableOpen(connection2, name2, EDBS_OPEN_READ, &inner);
  if (!table) {
    // Makes sure the caller gets a report even when the open returned null without giving a
    // reason.
    if (!inner) lower::Report(&inner, "edbs_TableOpen", 2, "No table %s", name2 ? name2 : "");
    lower::PassOn(err, inner);
    return err ? *err : nullptr;
  }
  // The answer is taken while the table is open. The table is closed again before the plug-in's
  // join runs, and a report of that close is dropped because it does not change the answer.
  const bool hasItem = edbs_TableColumnExists(table, relateItem) != 0;
  lower::CalleeReport dropped;
  edbs_TableClose(table, &dropped);
  if (!hasItem) {
    lower::Report(err, reporter, 3, "Table %s does not contain relate item %s!", name2 ? name2 : "",
                  relateItem ? relateItem : "");
    return err ? *err : nullptr;
  }
  return Call<&Edbs_ConnectFuncs::TableJoin>(kTableJoin, connection, err, name, connection2, name2, a, b,
                                             relateItem, c, d);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_SaveRelatesToTable(Edbs_ConnectId *connection, void *a, void *b, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::SaveRelatesToTable>(kSaveRelates, connection, err, a, b);
} TAVIRON_GUARD(err, err ? *err : nullptr)

int32_t edbs_IsRelationTable(Edbs_ConnectId *connection, void *argument) try {
  const auto slot = SlotOf<&Edbs_ConnectFuncs::IsRelationTable>(connection);
  // This slot has no error argument and cannot go through Call; an empty one counts as no relation
  // table.
  return slot ? slot(connection, argument) : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t edbs_ReadRelatesFromTable(Edbs_ConnectId *connection, void *argument, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::ReadRelatesFromTable>(kReadRelates, connection, err, argument);
} TAVIRON_GUARD(err, 0)

Eerr_ErrorReport *edbs_TableSave(Edbs_TableId *table, void *argument, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::TableSave>(kTableSave, table, err, argument);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_TableSaveAs(Edbs_TableId *table, void *a, void *b, const char *newName,
                                   Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::TableSaveAs>(kTableSaveAs, table, err, a, b, newName);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_TableReOpen(Edbs_TableId *table, int32_t openMode, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::TableReOpen>(kTableReOpen, table, err, openMode);
} TAVIRON_GUARD(err, err ? *err : nullptr)

int32_t edbs_IsTableEditable(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::IsTableEditable>(kIsTableEditable, table, err);
} TAVIRON_GUARD(err, 0)

Eerr_ErrorReport *edbs_TableEnableEdit(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::TableEnableEdit>(kTableEnableEdit, table, err);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_StartNewTransaction(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::StartNewTransaction>(kStartNewTransaction, table, err);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_UndoLastEdit(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::UndoLastEdit>(kUndoLastEdit, table, err);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_RowDelete(Edbs_TableId *table, int32_t row, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ConnectFuncs::RowDelete>(kRowDelete, table, err, row);
} TAVIRON_GUARD(err, err ? *err : nullptr)

int32_t edbs_DefaultRowAdd(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  // Join tables take this result as the new row count, so a plug-in's entry has to return the
  // count and not the index of the new row.
  return Call<&Edbs_ConnectFuncs::DefaultRowAdd>(kDefaultRowAdd, table, err);
} TAVIRON_GUARD(err, 0)

int32_t edbs_ColumnAdd(Edbs_TableId *table, Edbs_ColumnInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Taken before the plug-in runs and returned when nothing was added: a table of 5 columns
  // answers 5 with a report. A null table counts 0.
  const int32_t count = table ? table->columnCount : 0;
  if (info && edbs_TableColumnExists(table, info->name)) {
    lower::Report(err, __func__, 1, "Column %s already exists.", info->name);
    return count;
  }
  // Tested here because Call would answer 0 for an empty slot, which reads as a table that lost
  // its columns.
  if (!SlotOf<&Edbs_ConnectFuncs::ColumnAdd>(table)) {
    lower::Report(err, kColumnAdd.wrapper, kColumnAdd.code, "%s", kColumnAdd.message);
    return count;
  }
  return Call<&Edbs_ConnectFuncs::ColumnAdd>(kColumnAdd, table, err, info);
} TAVIRON_GUARD(err, table ? table->columnCount : 0)

int32_t edbs_ColumnDrop(Edbs_TableId *table, const char *columnName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t count = table ? table->columnCount : 0;
  if (!edbs_TableColumnExists(table, columnName)) {
    lower::Report(err, __func__, 1, "Column %s does not exist!", columnName ? columnName : "");
    return count;
  }
  if (!SlotOf<&Edbs_ConnectFuncs::ColumnDrop>(table)) {
    lower::Report(err, kColumnDrop.wrapper, kColumnDrop.code, "%s", kColumnDrop.message);
    return count;
  }
  return Call<&Edbs_ConnectFuncs::ColumnDrop>(kColumnDrop, table, err, columnName);
} TAVIRON_GUARD(err, table ? table->columnCount : 0)

Edbs_TableId *edbs_TableDropLastRelate(Edbs_TableId *table, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // An empty slot gives the table back and not null, so a caller that assigns the result to its
  // own variable does not lose the table.
  if (!SlotOf<&Edbs_ConnectFuncs::TableDropLastRelate>(table)) {
    lower::Report(err, kDropLastRelate.wrapper, kDropLastRelate.code, "%s", kDropLastRelate.message);
    return table;
  }
  // The entry may free the table and return another, as the one for joins does with the source
  // table. The caller must go on with the result alone.
  return Call<&Edbs_ConnectFuncs::TableDropLastRelate>(kDropLastRelate, table, err);
} TAVIRON_GUARD(err, table)

Eerr_ErrorReport *edbs_ColumnRead(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                  Eerr_ErrorReport **err) try {
  return Call<&Edbs_ColumnFuncs::ColumnRead>(kColumnRead, column, err, row, buffer, size);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_ColumnWrite(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                   Eerr_ErrorReport **err) try {
  return Call<&Edbs_ColumnFuncs::ColumnWrite>(kColumnWrite, column, err, row, buffer, size);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_ColumnInfoGet(Edbs_ColumnId *column, Edbs_ColumnInfo *info, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ColumnFuncs::ColumnInfoGet>(kColumnInfoGet, column, err, info);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Eerr_ErrorReport *edbs_ColumnIdDelete(Edbs_ColumnId *column, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ColumnFuncs::ColumnIdDelete>(kColumnIdDelete, column, err);
} TAVIRON_GUARD(err, err ? *err : nullptr)

Edbs_ColumnId *edbs_ColumnIdCopy(Edbs_ColumnId *column, Eerr_ErrorReport **err) try {
  return Call<&Edbs_ColumnFuncs::ColumnCopy>(kColumnCopy, column, err);
} TAVIRON_GUARD(err, nullptr)

int32_t edbs_ColumnRowCountGet(Edbs_ColumnId *column, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // An empty slot is told apart from a column without rows: -1 for the first, 0 for the second.
  if (!SlotOf<&Edbs_ColumnFuncs::ColumnRowCountGet>(column)) {
    lower::Report(err, kColumnRowCount.wrapper, kColumnRowCount.code, "%s", kColumnRowCount.message);
    return -1;
  }
  return Call<&Edbs_ColumnFuncs::ColumnRowCountGet>(kColumnRowCount, column, err);
} TAVIRON_GUARD(err, -1)

void edbs_ColumnIdFree(Edbs_ColumnId *column) try {
  // The silent counterpart of edbs_ColumnIdDelete: a null column or an empty slot is passed over,
  // so error paths can call it without a test.
  if (const auto slot = SlotOf<&Edbs_ColumnFuncs::ColumnIdDelete>(column)) {
    lower::CalleeReport dropped;
    slot(column, &dropped);
  }
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
