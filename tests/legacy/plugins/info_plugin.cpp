// The database-connection plug-in "info" of the tests: its tables live in an in-memory SQLite
// database per connection, loaded from the database file when it exists and written back to it
// by a save. Columns are TEXT (string) or INTEGER, REAL and NUMERIC (numbers read as doubles);
// columns whose name begins with "_" are not normal columns. Open mode 1 is read-only, any other
// mode editable; enabling edits starts a savepoint, each new transaction another, and undo rolls
// the last one back.
//
// Built three times: whole; INFO_PARTIAL keeps only opening, closing, TableExists, TableOpen,
// TableClose and TableStructDelete; INFO_NO_OPEN lacks DBConnectOpen.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "edbs.h"

// Exposes an in-memory SQLite database through C entry points that the host calls with its own
// Edbs_ records. DBConnectOpen hands out a Connection that the connection record carries as its
// handle, and TableOpen or one of the create calls hangs a TableState on the table record. Callers
// address rows by zero-based index, which the state maps to SQLite rowids, so code that changes
// rows or columns through a table record calls Refresh afterwards. Edits live in nested savepoints
// until Commit releases them, and they reach the database file when TableSave runs Transfer.
// Failures are reported through the err argument, which must point to a valid report pointer.
#define ENTRY extern "C" __attribute__((visibility("default")))

namespace {

// Owned by the host between DBConnectOpen and DBConnectClose. An empty path means a database with
// no file behind it, which TableSave then commits in memory without writing.
struct Connection {
  sqlite3 *db = nullptr;
  std::string path;
};

// Exists while the table is open: Fill creates it, TableClose and TableStructDelete delete it. A
// null privateData is how the other functions recognise a closed table.
struct TableState {
  int32_t mode = 1;
  // Names of the open savepoints, outermost first. Commit releases the front one, undo takes the
  // back one, and an empty list means editing has not been enabled.
  std::vector<std::string> savepoints;
  // Number of the last savepoint name handed out. It is not wound back by undo or commit, so a
  // name is not reused while this state lives.
  int32_t serial = 0;
  // The rowid of each row in ascending order, indexed by the row number callers use. With rowids
  // 1, 3 and 4, row 1 is the record with rowid 3.
  std::vector<sqlite3_int64> rowids;
  std::vector<std::string> schema; // "name type" per column, to tell when the columns changed
};

// Passes the report already in *err on to the new one and stores the result in its place, so err
// itself must not be null. Returning *err lets a caller report and leave in one statement.
Eerr_ErrorReport *Fail(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  *err = eerr_CreateErrorReportV(reporter, code, 2, *err, format, ap);
  va_end(ap);
  return *err;
}

// Makes an SQL identifier, doubling embedded quotes so that a name cannot end the quoting early:
// a"b becomes "a""b". A null name gives a pair of quotes with nothing between them.
std::string Quoted(const char *name) {
  std::string q = "\"";
  for (const char *p = name ? name : ""; *p; ++p) q += *p == '"' ? std::string("\"\"") : std::string(1, *p);
  return q + "\"";
}

// Yields null when the record or its handle is missing, so callers need no separate check before
// asking for the database.
sqlite3 *DbOf(Edbs_ConnectId *connection) {
  return connection && connection->handle ? static_cast<Connection *>(connection->handle)->db : nullptr;
}
sqlite3 *DbOf(Edbs_TableId *table) { return DbOf(table ? table->connection : nullptr); }
TableState *StateOf(Edbs_TableId *table) { return table ? static_cast<TableState *>(table->privateData) : nullptr; }

// Runs one or more statements separated by semicolons, stopping at the first that fails.
// Statements before the failing one keep their effect unless a surrounding savepoint is rolled
// back.
bool Exec(sqlite3 *db, const std::string &sql, const char *reporter, Eerr_ErrorReport **err) {
  char *message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  Fail(err, reporter, 1, "%s: %s", sql.c_str(), message ? message : "failed");
  // The message was allocated by SQLite and has to go back through its own free function, after
  // Fail has formatted it.
  sqlite3_free(message);
  return false;
}

// A prepared statement freed when it ends.
struct Statement {
  sqlite3_stmt *s = nullptr;
  // A failed prepare leaves s null, which the bool conversion shows to callers; finalizing a null
  // statement does nothing.
  Statement(sqlite3 *db, const std::string &sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr); }
  ~Statement() { sqlite3_finalize(s); }
  explicit operator bool() const { return s != nullptr; }
};

// Looks for fragments of the declared type, in upper case, and the order decides: INT is tried
// before CHAR, so VARCHAR(20) is a string, BIGINT an integer and DOUBLE PRECISION a real. NUMERIC,
// an empty type or a null one falls through to a plain number.
int32_t TypeCode(const char *declared) {
  std::string t = declared ? declared : "";
  for (char &c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t.find("INT") != std::string::npos) return EDBS_TYPE_INTEGER;
  if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos) return EDBS_TYPE_STRING;
  if (t.find("REAL") != std::string::npos || t.find("DOUB") != std::string::npos) return EDBS_TYPE_REAL;
  return EDBS_TYPE_NUMBER;
}

// Gives names that TypeCode maps back to the same code, so a column created here is later read
// with the type it was asked for. Unknown codes become NUMERIC. The callers are left out under
// INFO_PARTIAL, hence the attribute.
[[maybe_unused]] const char *TypeName(int32_t code) {
  switch (code) {
  case EDBS_TYPE_INTEGER:
    return "INTEGER";
  case EDBS_TYPE_REAL:
    return "REAL";
  case EDBS_TYPE_STRING:
    return "TEXT";
  default:
    return "NUMERIC";
  }
}

// The private data of a column is a copy of its name and nothing else; the column record owns it.
const char *ColumnName(Edbs_ColumnId *column) { return static_cast<const char *>(column->privateData); }

// ---- Columns ----

bool RowId(Edbs_ColumnId *column, int32_t row, sqlite3_int64 &rowid, const char *reporter, Eerr_ErrorReport **err) {
  // A column record can outlive the open state of its table, since TableClose leaves the column
  // list in place. Such a column ends here with an error.
  TableState *state = StateOf(column ? column->table : nullptr);
  if (!state) {
    Fail(err, reporter, 1, "Column of a closed table");
    return false;
  }
  // The sign is tested first because a negative row cast to size_t would turn into a huge number.
  if (row < 0 || static_cast<std::size_t>(row) >= state->rowids.size()) {
    Fail(err, reporter, 2, "Invalid row %d", row);
    return false;
  }
  rowid = state->rowids[static_cast<std::size_t>(row)];
  return true;
}

// The declared type of the column.
int32_t TypeOf(Edbs_ColumnId *column) {
  // The schema is asked anew on each call, so the answer follows added, dropped or rolled back
  // columns. In table_info, field 1 is the column name and field 2 the declared type; 0 means that
  // no column has this name.
  Statement st(DbOf(column->table), "PRAGMA table_info(" + Quoted(column->table->name) + ")");
  while (st && sqlite3_step(st.s) == SQLITE_ROW)
    if (std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 1)), ColumnName(column)) == 0)
      return TypeCode(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 2)));
  return 0;
}

// Strings are written as terminated text, numbers as one double, whatever the declared numeric
// type. The row index is translated through the rowids of the last Refresh, so a row removed by
// other means since then is reported as gone.
Eerr_ErrorReport *ColumnRead(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size, Eerr_ErrorReport **err) {
  sqlite3_int64 rowid = 0;
  if (!RowId(column, row, rowid, "InfoColumnRead", err)) return *err;
  Statement st(DbOf(column->table), "SELECT " + Quoted(ColumnName(column)) + " FROM " + Quoted(column->table->name) +
                                        " WHERE rowid = ?");
  if (!st) return Fail(err, "InfoColumnRead", 3, "%s", sqlite3_errmsg(DbOf(column->table)));
  sqlite3_bind_int64(st.s, 1, rowid);
  if (sqlite3_step(st.s) != SQLITE_ROW) return Fail(err, "InfoColumnRead", 4, "Row %d is gone", row);
  if (TypeOf(column) == EDBS_TYPE_STRING) {
    // At least one byte is needed for the terminator. Longer text is cut without an error: a size
    // of 4 turns "abcdef" into "abc". A NULL value reads as an empty string.
    if (size <= 0) return Fail(err, "InfoColumnRead", 5, "Buffer too small");
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(st.s, 0));
    std::snprintf(static_cast<char *>(buffer), static_cast<std::size_t>(size), "%s", text ? text : "");
  } else {
    if (size < static_cast<int32_t>(sizeof(double))) return Fail(err, "InfoColumnRead", 5, "Buffer too small");
    // SQLite converts a NULL to 0.0 here, so callers cannot tell it from a stored zero.
    const double value = sqlite3_column_double(st.s, 0);
    // Copied as bytes because the caller's buffer need not be aligned for a double.
    std::memcpy(buffer, &value, sizeof value);
  }
  return nullptr;
}

// A table that is not open counts as read-only too, so a true result also guarantees that
// StateOf(table) is not null. Callers rely on that and use the state without a further check.
bool Writable(Edbs_TableId *table, const char *reporter, Eerr_ErrorReport **err) {
  TableState *state = StateOf(table);
  if (state && state->mode != EDBS_OPEN_READ) return true;
  Fail(err, reporter, 6, "Table %s is read-only", table && table->name ? table->name : "");
  return false;
}

Eerr_ErrorReport *ColumnWrite(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size, Eerr_ErrorReport **err) {
  sqlite3_int64 rowid = 0;
  // RowId goes first because it also rejects a null column, which the second test would
  // dereference.
  if (!RowId(column, row, rowid, "InfoColumnWrite", err) || !Writable(column->table, "InfoColumnWrite", err))
    return *err;
  Statement st(DbOf(column->table), "UPDATE " + Quoted(column->table->name) + " SET " +
                                        Quoted(ColumnName(column)) + " = ? WHERE rowid = ?");
  if (TypeOf(column) == EDBS_TYPE_STRING) {
    // The text ends at the first zero byte or after size bytes, so the buffer need not be
    // terminated. SQLITE_TRANSIENT makes SQLite take its own copy.
    sqlite3_bind_text(st.s, 1, static_cast<const char *>(buffer),
                      static_cast<int>(strnlen(static_cast<const char *>(buffer), static_cast<std::size_t>(size))),
                      SQLITE_TRANSIENT);
  } else {
    if (size < static_cast<int32_t>(sizeof(double))) return Fail(err, "InfoColumnWrite", 5, "Buffer too small");
    double value = 0;
    std::memcpy(&value, buffer, sizeof value);
    // Numbers are bound as doubles for integer columns as well; the INTEGER affinity of the column
    // stores 3.0 as the integer 3, while 3.5 stays a real.
    sqlite3_bind_double(st.s, 1, value);
  }
  sqlite3_bind_int64(st.s, 2, rowid);
  if (sqlite3_step(st.s) != SQLITE_DONE) return Fail(err, "InfoColumnWrite", 3, "%s", sqlite3_errmsg(DbOf(column->table)));
  return nullptr;
}

// Fills info from the live schema. The name and text fields are fresh duplicates, separate from
// the statement's own text, which is gone once the statement is finalized.
Eerr_ErrorReport *ColumnInfoGet(Edbs_ColumnId *column, Edbs_ColumnInfo *info, Eerr_ErrorReport **err) {
  Statement st(DbOf(column->table), "PRAGMA table_info(" + Quoted(column->table->name) + ")");
  while (st && sqlite3_step(st.s) == SQLITE_ROW) {
    const char *name = reinterpret_cast<const char *>(sqlite3_column_text(st.s, 1));
    if (std::strcmp(name, ColumnName(column)) != 0) continue;
    const char *type = reinterpret_cast<const char *>(sqlite3_column_text(st.s, 2));
    info->name = estr_Duplicate(name);
    info->dataType = TypeCode(type);
    // A string column reports one less than the key buffer size, leaving room for the terminator;
    // a number reports the 8 bytes of the double that ColumnRead delivers.
    info->width = info->dataType == EDBS_TYPE_STRING ? EDBS_KEY_BUFFER_SIZE - 1 : 8;
    info->precision = 0;
    // Field 0 of table_info is the zero-based position of the column.
    info->position = sqlite3_column_int(st.s, 0);
    info->extra = 0;
    info->text = estr_Duplicate(type ? type : "");
    info->flags = 1;
    return nullptr;
  }
  return Fail(err, "InfoColumnInfoGet", 1, "No column %s", ColumnName(column));
}

// The name must be freed before the record that points to it. The column list of the table is not
// touched, so this suits copies and columns that never entered a list.
Eerr_ErrorReport *ColumnIdDelete(Edbs_ColumnId *column, Eerr_ErrorReport **) {
  if (column) emsc_HeapFree(column->privateData);
  emsc_HeapFree(column);
  return nullptr;
}

// Declared early to break a circle: NewColumn needs kColumnFuncs, which holds ColumnCopy, which
// calls NewColumn.
Edbs_ColumnId *NewColumn(Edbs_TableId *table, const char *name);

// The copy has its own name but shares the table pointer. It is not in the table's column list, so
// a later rebuild of that list leaves it alive and its holder must delete it.
Edbs_ColumnId *ColumnCopy(Edbs_ColumnId *column, Eerr_ErrorReport **err) {
  Edbs_ColumnId *copy = NewColumn(column->table, ColumnName(column));
  if (!copy) Fail(err, "InfoColumnCopy", 1, "Out of memory");
  return copy;
}

// Returns the count of the last Refresh. Failure is -1 because 0 is a valid count for an empty
// table.
int32_t ColumnRowCountGet(Edbs_ColumnId *column, Eerr_ErrorReport **err) {
  TableState *state = StateOf(column ? column->table : nullptr);
  if (!state) {
    Fail(err, "InfoColumnRowCountGet", 1, "Column of a closed table");
    return -1;
  }
  return static_cast<int32_t>(state->rowids.size());
}

// An empty name begins with its terminator and therefore counts as normal.
int32_t IsNotNormal(Edbs_ColumnId *column) { return ColumnName(column)[0] == '_' ? 1 : 0; }

// One table of functions serves the columns made by NewColumn. The entries are matched by
// position, so their order must follow the members of Edbs_ColumnFuncs.
Edbs_ColumnFuncs kColumnFuncs = {ColumnRead, ColumnWrite, ColumnInfoGet, ColumnIdDelete,
                                 ColumnCopy, ColumnRowCountGet, IsNotNormal};

Edbs_ColumnId *NewColumn(Edbs_TableId *table, const char *name) {
  auto *column = static_cast<Edbs_ColumnId *>(emsc_HeapMalloc(sizeof(Edbs_ColumnId)));
  if (!column) return nullptr;
  column->table = table;
  column->functions = &kColumnFuncs;
  column->privateData = estr_Duplicate(name);
  if (!column->privateData) { // a column without its name is none
    emsc_HeapFree(column);
    return nullptr;
  }
  return column;
}

// Callback for edlm_FreeListAndContents: the list stores column pointers, so the slot is the
// address of such a pointer and needs one more dereference.
void FreeColumn(void *slot) {
  auto **column = static_cast<Edbs_ColumnId **>(slot);
  ColumnIdDelete(*column, nullptr);
  *column = nullptr;
}

// ---- Tables ----

// Reads the rows, and the columns when they changed (the column records stay while they do not).
bool Refresh(Edbs_TableId *table, Eerr_ErrorReport **err) {
  // Needs a state to be in place already; Fill creates one before calling, and the other callers
  // check for it first.
  TableState *state = StateOf(table);
  sqlite3 *db = DbOf(table);
  std::vector<std::string> schema, names;
  {
    // The inner block finalizes this statement before the rest of the function goes on.
    Statement st(db, "PRAGMA table_info(" + Quoted(table->name) + ")");
    while (st && sqlite3_step(st.s) == SQLITE_ROW) {
      const char *name = reinterpret_cast<const char *>(sqlite3_column_text(st.s, 1));
      const char *type = reinterpret_cast<const char *>(sqlite3_column_text(st.s, 2));
      names.emplace_back(name);
      schema.push_back(std::string(name) + " " + (type ? type : ""));
    }
  }
  if (schema.empty()) {
    Fail(err, "InfoRefresh", 1, "No table %s", table->name);
    return false;
  }
  // A rebuild frees the old column records, so pointers taken from table->columns are invalid
  // after a column change, while plain row edits keep them. A table opened again starts with an
  // empty state->schema and is therefore rebuilt as well.
  if (schema != state->schema || !table->columns) {
    edlm_FreeListAndContents(table->columns, FreeColumn);
    table->columns = edlm_InitList(sizeof(Edbs_ColumnId *), 8, err);
    if (!table->columns) return false;
    for (const std::string &name : names) {
      Edbs_ColumnId *column = NewColumn(table, name.c_str());
      if (!column || edlm_Add(table->columns, &column, err) < 0) {
        ColumnIdDelete(column, nullptr);
        Fail(err, "InfoRefresh", 2, "Out of memory");
        return false;
      }
    }
    // Recorded after the list is complete; when building stops early, the state still holds the
    // earlier schema.
    state->schema = schema;
    table->columnCount = static_cast<int32_t>(names.size());
  }
  // Row numbers shift with the contents: deleting row 1 of rowids 1, 2, 3 leaves 1, 3, and row 1
  // then means rowid 3.
  state->rowids.clear();
  Statement rows(db, "SELECT rowid FROM " + Quoted(table->name) + " ORDER BY rowid");
  while (rows && sqlite3_step(rows.s) == SQLITE_ROW) state->rowids.push_back(sqlite3_column_int64(rows.s, 0));
  table->rowCount = static_cast<int32_t>(state->rowids.size());
  return true;
}

// The comparison is exact in case, although SQLite itself ignores the case of ASCII letters in
// table names. Views are not counted.
bool TableExistsIn(sqlite3 *db, const char *name) {
  Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  if (!st || !name) return false;
  sqlite3_bind_text(st.s, 1, name, -1, SQLITE_TRANSIENT);
  return sqlite3_step(st.s) == SQLITE_ROW;
}

// An existing state is kept, so a change of mode through TableReOpen preserves open savepoints and
// the serial. A failure of Refresh reaches the caller through *err.
Eerr_ErrorReport *Fill(Edbs_TableId *table, int32_t mode, Eerr_ErrorReport **err) {
  if (!table->privateData) table->privateData = new TableState;
  StateOf(table)->mode = mode;
  Refresh(table, err);
  return *err;
}

// Copies between a database file and the in-memory database; a file is written beside its place
// and renamed over it.
bool Transfer(sqlite3 *memory, const std::string &path, bool toFile, Eerr_ErrorReport **err) {
  const std::string written = toFile ? path + ".partial" : path;
  sqlite3 *file = nullptr;
  const int flags = toFile ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  // A leftover from an earlier failed write is removed first, so the backup starts with a new
  // file.
  if (toFile) std::remove(written.c_str());
  bool ok = sqlite3_open_v2(written.c_str(), &file, flags, nullptr) == SQLITE_OK;
  if (ok) {
    // The first pair of arguments is the destination. When reading, the backup replaces the whole
    // content of the in-memory database.
    sqlite3_backup *backup = toFile ? sqlite3_backup_init(file, "main", memory, "main")
                                    : sqlite3_backup_init(memory, "main", file, "main");
    // A count of -1 copies the remaining pages in a single step, so anything but SQLITE_DONE is a
    // failure.
    ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    if (backup) sqlite3_backup_finish(backup);
  }
  sqlite3_close(file);
  // The rename waits until the file is closed and complete. If a step before it fails, the
  // database at path keeps its old content.
  if (ok && toFile) ok = std::rename(written.c_str(), path.c_str()) == 0;
  if (!ok) Fail(err, "InfoTransfer", 1, "Cannot %s database %s", toFile ? "write" : "read", path.c_str());
  return ok;
}

// Names run edit1, edit2 and so on. The name is pushed after SQLite has accepted the savepoint, so
// the list holds no name that failed to open.
[[maybe_unused]] bool Savepoint(Edbs_TableId *table, Eerr_ErrorReport **err) {
  TableState *state = StateOf(table);
  const std::string name = "edit" + std::to_string(++state->serial);
  if (!Exec(DbOf(table), "SAVEPOINT " + name, "InfoSavepoint", err)) return false;
  state->savepoints.push_back(name);
  return true;
}

// Keeps every edit: the outermost savepoint released.
bool Commit(Edbs_TableId *table, Eerr_ErrorReport **err) {
  TableState *state = StateOf(table);
  if (!state || state->savepoints.empty()) return true;
  // Releasing a savepoint also releases those nested inside it: with edit1, edit2 and edit3 open,
  // RELEASE edit1 ends all three and keeps their changes. No open savepoint counts as success.
  const std::string outer = state->savepoints.front();
  state->savepoints.clear();
  return Exec(DbOf(table), "RELEASE " + outer, "InfoCommit", err);
}

} // namespace

#ifndef INFO_NO_OPEN
// A path whose file does not exist yet is no error: the database starts empty and the file appears
// at the first save. The result belongs to the caller until DBConnectClose.
ENTRY void *DBConnectOpen(const char *databaseName, Eerr_ErrorReport **err) {
  auto connection = std::make_unique<Connection>();
  connection->path = databaseName ? databaseName : "";
  struct stat info {};
  if (sqlite3_open(":memory:", &connection->db) != SQLITE_OK ||
      (!connection->path.empty() && stat(connection->path.c_str(), &info) == 0 &&
       !Transfer(connection->db, connection->path, false, err))) {
    // Transfer has already reported its own failure, so a report is added here just when none is
    // present.
    if (!*err) Fail(err, "DBConnectOpen", 1, "Cannot open %s", connection->path.c_str());
    // The unique_ptr frees the Connection but not the SQLite handle inside it, which has to be
    // closed by hand.
    sqlite3_close(connection->db);
    return nullptr;
  }
  return connection.release();
}
#endif

// Does not write the file, so changes since the last TableSave vanish with the memory database.
// When SQLite refuses to close, the Connection is kept and remains valid.
ENTRY Eerr_ErrorReport *DBConnectClose(void *handle, Eerr_ErrorReport **err) {
  auto *connection = static_cast<Connection *>(handle);
  if (!connection) return Fail(err, "DBConnectClose", 1, "No connection");
  if (sqlite3_close(connection->db) != SQLITE_OK) return Fail(err, "DBConnectClose", 2, "Tables still open");
  delete connection;
  return nullptr;
}

ENTRY int32_t TableExists(Edbs_ConnectId *connection, const char *name) {
  return TableExistsIn(DbOf(connection), name) ? 1 : 0;
}

// Opening in an editable mode starts no savepoint; undo becomes available after TableEnableEdit or
// StartNewTransaction.
ENTRY Eerr_ErrorReport *TableOpen(Edbs_TableId *table, int32_t mode, Eerr_ErrorReport **err) {
  if (!TableExistsIn(DbOf(table), table->name)) return Fail(err, "TableOpen", 1, "No table %s", table->name);
  return Fill(table, mode, err);
}

// Commits pending edits to the in-memory database, not to the file. The table record, its name and
// its columns stay until TableStructDelete.
ENTRY Eerr_ErrorReport *TableClose(Edbs_TableId *table, Eerr_ErrorReport **err) {
  Commit(table, err);
  delete StateOf(table);
  // Cleared so that StateOf reports the table as closed and a following TableStructDelete deletes
  // a null pointer, which is harmless.
  table->privateData = nullptr;
  return *err;
}

// Releases no savepoints, so a table with pending edits has to go through TableClose first. The
// record itself is freed, and the caller's pointer is invalid afterwards.
ENTRY Eerr_ErrorReport *TableStructDelete(Edbs_TableId *table, Eerr_ErrorReport **) {
  if (!table) return nullptr;
  edlm_FreeListAndContents(table->columns, FreeColumn);
  delete StateOf(table);
  emsc_HeapFree(table->name);
  emsc_HeapFree(table);
  return nullptr;
}

#ifndef INFO_PARTIAL

// The argument is a list of Edbs_ColumnInfo pointers, of which the name and data type are used.
// Columns a (string) and b (integer) of table t give CREATE TABLE "t" ("a" TEXT, "b" INTEGER). The
// new table is left open for editing.
ENTRY Eerr_ErrorReport *TableCreate(Edbs_TableId *table, void *argument, Eerr_ErrorReport **err) {
  auto *infos = static_cast<Edlm_List *>(argument);
  const int32_t count = infos ? edlm_CountList(infos, err) : 0;
  if (count <= 0) return Fail(err, "TableCreate", 1, "A table needs columns");
  std::string sql = "CREATE TABLE " + Quoted(table->name) + " (";
  for (int32_t i = 0; i < count; ++i) {
    auto *info = *static_cast<Edbs_ColumnInfo **>(edlm_GetAddr(infos, i, err));
    sql += (i ? ", " : "") + Quoted(info->name) + " " + TypeName(info->dataType);
  }
  if (!Exec(DbOf(table), sql + ")", "TableCreate", err)) return *err;
  return Fill(table, 2, err);
}

// The condition WHERE 0 matches no row, so the columns are taken over without contents. SQLite
// derives the declared types from the affinities, so VARCHAR becomes TEXT; keys and constraints
// are not carried over.
ENTRY Eerr_ErrorReport *TableCreateWithTemplate(Edbs_TableId *table, void *templateArgument, Eerr_ErrorReport **err) {
  const char *from = static_cast<const char *>(templateArgument);
  if (!TableExistsIn(DbOf(table), from)) return Fail(err, "TableCreateWithTemplate", 1, "No template table");
  if (!Exec(DbOf(table), "CREATE TABLE " + Quoted(table->name) + " AS SELECT * FROM " + Quoted(from) + " WHERE 0",
            "TableCreateWithTemplate", err))
    return *err;
  return Fill(table, 2, err);
}

ENTRY Eerr_ErrorReport *TableReOpen(Edbs_TableId *table, int32_t mode, Eerr_ErrorReport **err) {
  if (!StateOf(table)) return Fail(err, "TableReOpen", 1, "Table %s is closed", table->name);
  // Edits are committed before the table turns read-only. A change to an editable mode leaves the
  // savepoints open, and undo still reaches them.
  if (mode == EDBS_OPEN_READ && !Commit(table, err)) return *err;
  return Fill(table, mode, err);
}

// Writes the whole database of the connection, not just this table.
ENTRY Eerr_ErrorReport *TableSave(Edbs_TableId *table, void *, Eerr_ErrorReport **err) {
  if (!StateOf(table)) return Fail(err, "TableSave", 1, "Table %s is closed", table->name);
  const bool editing = !StateOf(table)->savepoints.empty();
  // The commit must come before Transfer, because an SQLite backup cannot copy from a source that
  // has a write transaction open on the same connection.
  if (!Commit(table, err)) return *err;
  const std::string &path = static_cast<Connection *>(table->connection->handle)->path;
  if (!path.empty() && !Transfer(DbOf(table), path, true, err)) return *err;
  // Editing continues in a new savepoint. Undo can therefore not go back past a save.
  if (editing) Savepoint(table, err);
  return *err;
}

// Copies the current rows, pending edits included, into a new table of the same database and makes
// the record stand for it. The old table remains in the database.
ENTRY Eerr_ErrorReport *TableSaveAs(Edbs_TableId *table, void *a, void *, const char *newName, Eerr_ErrorReport **err) {
  if (!StateOf(table)) return Fail(err, "TableSaveAs", 1, "Table %s is closed", table->name);
  if (!newName || TableExistsIn(DbOf(table), newName)) return Fail(err, "TableSaveAs", 2, "Cannot save as %s", newName ? newName : "");
  if (!Exec(DbOf(table), "CREATE TABLE " + Quoted(newName) + " AS SELECT * FROM " + Quoted(table->name), "TableSaveAs", err))
    return *err;
  emsc_HeapFree(table->name);
  table->name = estr_Duplicate(newName);
  // The copy numbers its rows afresh, so rowids 1, 3, 4 become 1, 2, 3 and the old mapping no
  // longer fits. Declared types can change too, for example INTEGER to INT, which makes Refresh
  // rebuild the columns.
  if (!Refresh(table, err)) return *err;
  return TableSave(table, a, err);
}

ENTRY int32_t IsTableEditable(Edbs_TableId *table, Eerr_ErrorReport **err) {
  if (!StateOf(table)) {
    Fail(err, "IsTableEditable", 1, "Table %s is closed", table->name);
    return 0;
  }
  // Reports the open mode alone; it does not tell whether a savepoint is open.
  return StateOf(table)->mode != EDBS_OPEN_READ ? 1 : 0;
}

ENTRY Eerr_ErrorReport *TableEnableEdit(Edbs_TableId *table, Eerr_ErrorReport **err) {
  if (!Writable(table, "TableEnableEdit", err)) return *err;
  // A repeated call changes nothing, so enabling edits twice does not add an undo step.
  if (StateOf(table)->savepoints.empty()) Savepoint(table, err);
  return *err;
}

ENTRY Eerr_ErrorReport *StartNewTransaction(Edbs_TableId *table, Eerr_ErrorReport **err) {
  if (!Writable(table, "StartNewTransaction", err)) return *err;
  // Each call adds one undo step: the next UndoLastEdit takes back what was changed after this
  // point.
  Savepoint(table, err);
  return *err;
}

ENTRY Eerr_ErrorReport *UndoLastEdit(Edbs_TableId *table, Eerr_ErrorReport **err) {
  TableState *state = StateOf(table);
  if (!state || state->savepoints.empty()) return Fail(err, "UndoLastEdit", 1, "Nothing to undo in %s", table->name);
  const std::string last = state->savepoints.back();
  state->savepoints.pop_back();
  // ROLLBACK TO undoes the changes but leaves the savepoint itself open, so a RELEASE has to
  // follow to match the shortened list.
  if (!Exec(DbOf(table), "ROLLBACK TO " + last + "; RELEASE " + last, "UndoLastEdit", err)) return *err;
  // With edit1 and edit2 open, the first undo leaves edit1; the second empties the list and opens
  // edit3.
  if (state->savepoints.empty()) Savepoint(table, err); // editing goes on
  // Column changes are rolled back along with rows, so both have to be read again.
  Refresh(table, err);
  return *err;
}

// Rows after the deleted one move down by one index, so a caller deleting several should go from
// the highest to the lowest.
ENTRY Eerr_ErrorReport *RowDelete(Edbs_TableId *table, int32_t row, Eerr_ErrorReport **err) {
  if (!Writable(table, "RowDelete", err)) return *err;
  TableState *state = StateOf(table);
  if (row < 0 || static_cast<std::size_t>(row) >= state->rowids.size()) return Fail(err, "RowDelete", 2, "Invalid row %d", row);
  if (!Exec(DbOf(table), "DELETE FROM " + Quoted(table->name) + " WHERE rowid = " + std::to_string(state->rowids[row]),
            "RowDelete", err))
    return *err;
  Refresh(table, err);
  return *err;
}

// Returns the new row count, or 0 when the insert failed. A new rowid is normally one above the
// largest, so the row sorts last and its index is the result minus one: rowids 1, 3 gain 4, the
// result is 3 and the index 2.
ENTRY int32_t DefaultRowAdd(Edbs_TableId *table, Eerr_ErrorReport **err) {
  if (!Writable(table, "DefaultRowAdd", err)) return 0;
  if (!Exec(DbOf(table), "INSERT INTO " + Quoted(table->name) + " DEFAULT VALUES", "DefaultRowAdd", err)) return 0;
  Refresh(table, err);
  return table->rowCount;
}

// Returns the column count in either case. After a failure, such as a name already taken, it is
// the old count, so err is what tells the outcome.
ENTRY int32_t ColumnAdd(Edbs_TableId *table, Edbs_ColumnInfo *info, Eerr_ErrorReport **err) {
  if (Writable(table, "ColumnAdd", err) &&
      Exec(DbOf(table), "ALTER TABLE " + Quoted(table->name) + " ADD COLUMN " + Quoted(info->name) + " " + TypeName(info->dataType),
           "ColumnAdd", err))
    Refresh(table, err);
  return table->columnCount;
}

// Column pointers held from before a successful drop are invalid, as Refresh rebuilds the list.
// The returned count is unchanged on failure.
ENTRY int32_t ColumnDrop(Edbs_TableId *table, const char *name, Eerr_ErrorReport **err) {
  if (Writable(table, "ColumnDrop", err) &&
      Exec(DbOf(table), "ALTER TABLE " + Quoted(table->name) + " DROP COLUMN " + Quoted(name), "ColumnDrop", err))
    Refresh(table, err);
  return table->columnCount;
}

// Works by name on the connection and returns 1 on success. Table records that refer to the
// dropped table are not updated.
ENTRY int32_t TableDelete(Edbs_ConnectId *connection, const char *name, void *, Eerr_ErrorReport **err) {
  return Exec(DbOf(connection), "DROP TABLE " + Quoted(name), "TableDelete", err) ? 1 : 0;
}

ENTRY Eerr_ErrorReport *TableRename(Edbs_ConnectId *connection, const char *oldName, const char *newName, Eerr_ErrorReport **err) {
  Exec(DbOf(connection), "ALTER TABLE " + Quoted(oldName) + " RENAME TO " + Quoted(newName), "TableRename", err);
  return *err;
}

// Moves the rows value by value through two statements, so source and target may be different
// databases. Declared types are reduced to the four of TypeName, for example VARCHAR(20) to TEXT.
ENTRY Eerr_ErrorReport *TableCopy(Edbs_ConnectId *connection, const char *name, Edbs_ConnectId *connection2,
                                  const char *name2, Eerr_ErrorReport **err) {
  sqlite3 *from = DbOf(connection), *to = DbOf(connection2);
  std::string columns, marks;
  {
    Statement st(from, "PRAGMA table_info(" + Quoted(name) + ")");
    while (st && sqlite3_step(st.s) == SQLITE_ROW) {
      columns += (columns.empty() ? "" : ", ") + Quoted(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 1))) +
                 " " + TypeName(TypeCode(reinterpret_cast<const char *>(sqlite3_column_text(st.s, 2))));
      // One placeholder per column, so three columns give "?, ?, ?".
      marks += marks.empty() ? "?" : ", ?";
    }
  }
  // An unknown source table leaves the column list empty, and the resulting statement is rejected
  // by SQLite and reported here.
  if (!Exec(to, "CREATE TABLE " + Quoted(name2) + " (" + columns + ")", "TableCopy", err)) return *err;
  Statement read(from, "SELECT * FROM " + Quoted(name) + " ORDER BY rowid");
  Statement write(to, "INSERT INTO " + Quoted(name2) + " VALUES (" + marks + ")");
  while (read && write && sqlite3_step(read.s) == SQLITE_ROW) {
    // Result columns count from 0 and parameters from 1, hence the shift.
    for (int i = 0; i < sqlite3_column_count(read.s); ++i) sqlite3_bind_value(write.s, i + 1, sqlite3_column_value(read.s, i));
    if (sqlite3_step(write.s) != SQLITE_DONE) return Fail(err, "TableCopy", 2, "%s", sqlite3_errmsg(to));
    // A statement must be reset before new values can be bound to it for the next row.
    sqlite3_reset(write.s);
  }
  return nullptr;
}

// a: an Estr_StringList ** that receives the names.
ENTRY Eerr_ErrorReport *GetTableNamesInDB(Edbs_ConnectId *connection, void *a, void *, void *, Eerr_ErrorReport **err) {
  auto **names = static_cast<Estr_StringList **>(a);
  if (!names) return Fail(err, "GetTableNamesInDB", 1, "No list given");
  *names = estr_StringListCreate(0, err);
  // Sorted by name, so the order does not depend on when the tables were created.
  Statement st(DbOf(connection), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (*names && st && sqlite3_step(st.s) == SQLITE_ROW)
    estr_StringListAppend(*names, reinterpret_cast<const char *>(sqlite3_column_text(st.s, 0)), err);
  return *err;
}

// a: the name of the table made of the two joined on the relate item (one database only).
ENTRY Eerr_ErrorReport *TableJoin(Edbs_ConnectId *connection, const char *name, Edbs_ConnectId *connection2,
                                  const char *name2, void *a, void *, const char *relateItem, void *, void *,
                                  Eerr_ErrorReport **err) {
  // Both names are resolved in one SQL statement, which needs the two records to share the same
  // SQLite handle.
  if (DbOf(connection) != DbOf(connection2) || !a) return Fail(err, "TableJoin", 1, "Joins within one database only");
  // An inner join: rows without a partner in the other table are left out. USING puts the shared
  // column into the result once.
  Exec(DbOf(connection), "CREATE TABLE " + Quoted(static_cast<const char *>(a)) + " AS SELECT * FROM " + Quoted(name) +
                             " JOIN " + Quoted(name2) + " USING (" + Quoted(relateItem) + ")",
       "TableJoin", err);
  return *err;
}

// The SQL texts below spell this name out themselves, so a change here has to be made there too.
constexpr const char *kRelates = "Relates";

// a: an Edlm_List of Edbs_RelateInfo *, kept in the table "Relates".
ENTRY Eerr_ErrorReport *SaveRelatesToTable(Edbs_ConnectId *connection, void *a, void *, Eerr_ErrorReport **err) {
  auto *list = static_cast<Edlm_List *>(a);
  sqlite3 *db = DbOf(connection);
  // The old relates are deleted before the new ones are inserted, so a save replaces the list. A
  // null or empty list leaves the table empty.
  if (!Exec(db, "CREATE TABLE IF NOT EXISTS Relates (relateName TEXT, sourceColumn TEXT, targetDatabase TEXT, "
                "targetTable TEXT, targetColumn TEXT, value INTEGER, openMode INTEGER); DELETE FROM Relates",
            "SaveRelatesToTable", err))
    return *err;
  Statement st(db, "INSERT INTO Relates VALUES (?, ?, ?, ?, ?, ?, ?)");
  const int32_t count = list ? edlm_CountList(list, err) : 0;
  for (int32_t i = 0; i < count; ++i) {
    auto *info = *static_cast<Edbs_RelateInfo **>(edlm_GetAddr(list, i, err));
    const char *texts[] = {info->relateName, info->sourceColumn, info->targetDatabase, info->targetTable, info->targetColumn};
    // Fills parameters 1 to 5 in the column order of the CREATE statement; value and openMode
    // follow as 6 and 7.
    for (int k = 0; k < 5; ++k) sqlite3_bind_text(st.s, k + 1, texts[k], -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st.s, 6, info->value);
    sqlite3_bind_int(st.s, 7, info->openMode);
    if (sqlite3_step(st.s) != SQLITE_DONE) return Fail(err, "SaveRelatesToTable", 2, "%s", sqlite3_errmsg(db));
    sqlite3_reset(st.s);
  }
  return nullptr;
}

// argument: a table name.
ENTRY int32_t IsRelationTable(Edbs_ConnectId *connection, void *argument) {
  const char *name = static_cast<const char *>(argument);
  return name && std::strcmp(name, kRelates) == 0 && TableExistsIn(DbOf(connection), name) ? 1 : 0;
}

// argument: an Edlm_List of Edbs_RelateInfo * that receives the relates; their count.
ENTRY int32_t ReadRelatesFromTable(Edbs_ConnectId *connection, void *argument, Eerr_ErrorReport **err) {
  auto *list = static_cast<Edlm_List *>(argument);
  if (!list || !TableExistsIn(DbOf(connection), kRelates)) {
    Fail(err, "ReadRelatesFromTable", 1, "No relates");
    return 0;
  }
  // SELECT * relies on the column order set by SaveRelatesToTable, and the rowid order returns the
  // relates as they were saved.
  Statement st(DbOf(connection), "SELECT * FROM Relates ORDER BY rowid");
  int32_t count = 0;
  while (st && sqlite3_step(st.s) == SQLITE_ROW) {
    // The records and their texts are allocated for the caller, who finds them in the list after
    // whatever it already held; the list is not emptied first.
    auto *info = static_cast<Edbs_RelateInfo *>(emsc_HeapMalloc(sizeof(Edbs_RelateInfo)));
    char **texts[] = {&info->relateName, &info->sourceColumn, &info->targetDatabase, &info->targetTable, &info->targetColumn};
    for (int k = 0; k < 5; ++k) *texts[k] = estr_Duplicate(reinterpret_cast<const char *>(sqlite3_column_text(st.s, k)));
    info->value = sqlite3_column_int(st.s, 5);
    info->openMode = sqlite3_column_int(st.s, 6);
    edlm_Add(list, &info, err);
    ++count;
  }
  return count;
}

#endif
