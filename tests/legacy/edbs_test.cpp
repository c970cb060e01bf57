// Database-connection plug-ins: finding and loading them, the wrappers over their entries and
// the empty-slot reports, and the column and table information built over the column lists.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>

#include "edbs_testing.h"
#include "edll.h"

namespace {

using namespace taviron::testing;

// A working directory for the life of the object.
class ScopedDirectory {
public:
  // EXPECT is used because a constructor has no return value for an ASSERT to leave by, so a
  // failed step is reported and the test goes on. The old directory is read before chdir, since
  // afterwards it could no longer be asked for.
  explicit ScopedDirectory(const std::string &dir) {
    EXPECT_NE(getcwd(old_, sizeof old_), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // The working directory belongs to the whole process, so it is put back here for the tests that
  // follow. Objects alive together unwind in reverse order, each returning to the directory it
  // found.
  ~ScopedDirectory() { EXPECT_EQ(chdir(old_), 0); }

private:
  char old_[PATH_MAX] = {};
};

// The order sets the zero-based positions that the tests rely on: name 0, age 1, _id 2, height 3.
// _id is the one column that the normal-column calls leave out.
const std::vector<ColumnSpec> kPeople = {{"name", EDBS_TYPE_STRING}, {"age", EDBS_TYPE_INTEGER},
                                         {"_id", EDBS_TYPE_INTEGER}, {"height", EDBS_TYPE_REAL}};
// Values stand in the order of kPeople, and numbers are given as doubles even for the integer
// columns. Row 0 is ann and row 1 is bob.
const std::vector<std::vector<Value>> kPeopleRows = {{std::string("ann"), 31.0, 1.0, 1.6},
                                                     {std::string("bob"), 42.0, 2.0, 1.8}};

class EdbsConnectTest : public EdbsTest {};

// The same plug-in name is opened three times: with the search variable as the fixture leaves it,
// without the variable from the plug-in's own folder, and without it from a folder lacking the
// plug-in, where the open has to fail.
TEST_F(EdbsConnectTest, PluginIsFoundOnItsPathOrInTheCurrentFolder) {
  {
    ErrorSlot err;
    Edbs_ConnectId *c = edbs_DBConnectOpen("info.dll", Path("a.db").c_str(), &err);
    ASSERT_NE(c, nullptr) << Chain(err);
    // info.dll fills the join slot but leaves TableDropLastRelate empty. An empty slot does not
    // stop the plug-in from opening; the wrapper reports it when called, as
    // EditsUndoneSavedAndSavedAs checks.
    ASSERT_NE(c->functions, nullptr);
    EXPECT_NE(c->functions->TableJoin, nullptr);
    EXPECT_EQ(c->functions->TableDropLastRelate, nullptr);
    edbs_DBConnectClose(c, &err);
    EXPECT_EQ(err.get(), nullptr);
  }
  // This stays in force to the end of the test, so both opens below depend on the working
  // directory alone.
  ScopedEnv unset("NORIX_DBCONNECT_PATH", nullptr);
  {
    ScopedDirectory here(TAVIRON_TEST_DBCONNECT_DIR);
    ErrorSlot err;
    Edbs_ConnectId *c = edbs_DBConnectOpen("info.dll", Path("a.db").c_str(), &err);
    ASSERT_NE(c, nullptr) << Chain(err);
    edbs_DBConnectClose(c, &err);
  }
  // The fixture's directory holds the database but no info.dll, so with the variable gone there is
  // nowhere left to find the plug-in.
  ScopedDirectory elsewhere(dir_.str());
  ErrorSlot err;
  EXPECT_EQ(edbs_DBConnectOpen("info.dll", Path("a.db").c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_DBConnectOpen", 284, "Error finding dbconnect dll to load."));
}

// The report codes tell how far an open got: 280 while building the search list, 284 while looking
// for the file, 308 while loading it. A database that cannot be read is reported by the plug-in
// itself.
TEST_F(EdbsConnectTest, OpeningFailures) {
  ErrorSlot err;
  EXPECT_EQ(edbs_DBConnectOpen("absent.dll", "x", &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_DBConnectOpen", 284, "Error finding dbconnect dll to load."));
  {
    // The variable refers to itself, so its expansion cannot come to an end. The failure has to
    // surface as 280, from building the list, and not as 284 for a file not found.
    ScopedEnv loop("NORIX_DBCONNECT_PATH", "$NORIX_DBCONNECT_PATH");
    EXPECT_EQ(edbs_DBConnectOpen("info.dll", "x", &err), nullptr);
    EXPECT_TRUE(Reported(err, "edbs_DBConnectOpen", 280, "Error returned from efio_CreateSLFromEnv."));
  }
  // A plug-in without DBConnectOpen is refused rather than called.
  EXPECT_EQ(edbs_DBConnectOpen("noopen.dll", "x", &err), nullptr);
  // The outer report names only the failed step. The missing entry is named in a report further
  // down, so the next check searches the whole chain.
  EXPECT_TRUE(Reported(err, "edbs_DBConnectOpen", 308, "Error returned from edll_InstanceOpenByClassName."));
  EXPECT_NE(Chain(err).find("noopen.dll lacks DBConnectOpen"), std::string::npos) << Chain(err);
  // The plug-in's own report when it cannot open the database; the instance is given up.
  WriteText(Path("garbage.db"), std::string(4096, 'x'));
  // The 4096 bytes of x exist as a file but are not a database, so the plug-in loads and fails
  // inside its own open. The report on top is then the plug-in's, under the name InfoTransfer,
  // with no wrapper's report over it.
  EXPECT_EQ(edbs_DBConnectOpen("info.dll", Path("garbage.db").c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "InfoTransfer", 1, ("Cannot read database " + Path("garbage.db")).c_str()));
  // Instances are known by their full path. The -1 shows that no instance of info.dll was left to
  // close, so the failed open has already given up the one it loaded.
  EXPECT_EQ(edll_InstanceClose((std::string(TAVIRON_TEST_DBCONNECT_DIR) + "/info.dll").c_str()), -1);
}

// A plug-in is a file of the search list's folders: a name with a folder part never loads a
// shared object from elsewhere, though one stands there.
TEST_F(EdbsConnectTest, PluginNamesNeverLeaveTheSearchList) {
  std::filesystem::create_directories(Path("plugins"));
  std::filesystem::create_directories(Path("outside"));
  // A real, loadable copy is put outside the search list, so a refusal below cannot be explained
  // by a missing or broken file.
  std::filesystem::copy_file(std::string(TAVIRON_TEST_DBCONNECT_DIR) + "/info.dll", Path("outside/info.dll"));
  ScopedEnv plugins("NORIX_DBCONNECT_PATH", Path("plugins").c_str());
  // Seen from the plugins folder, the two relative names do reach the copy:
  // plugins/../outside/info.dll is outside/info.dll. The first name is the full path, which needs
  // no search folder to reach it.
  const std::string names[] = {Path("outside/info.dll"), "../outside/info.dll", "./../outside/info.dll"};
  for (const std::string &name : names) {
    ErrorSlot err;
    Edbs_ConnectId *c = edbs_DBConnectOpen(name.c_str(), Path("a.db").c_str(), &err);
    EXPECT_EQ(c, nullptr) << name;
    EXPECT_TRUE(Reported(err, "edbs_DBConnectOpen", 284, "Error finding dbconnect dll to load.")) << name << Chain(err);
    // The checks above do not end the test, so a connection opened by mistake is closed here and
    // the remaining names are still tried.
    if (c) edbs_DBConnectClose(c, &err);
  }
  // Checks the loader as well as the connection: nothing was loaded from the outside copy, not
  // even for a moment and then kept after the refusal.
  EXPECT_EQ(edll_InstanceClose(Path("outside/info.dll").c_str()), -1);
}

TEST_F(EdbsConnectTest, TablesThroughThePlugin) {
  Edbs_ConnectId *c = Connect(Path("people.db"));
  Edbs_TableId *table = MakeTable(c, "people", kPeople, kPeopleRows);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rowCount, 2);
  EXPECT_EQ(table->columnCount, 4);
  EXPECT_EQ(edbs_TableExists(c, "people"), 1);
  EXPECT_EQ(edbs_TableExists(c, "People"), 0);
  ErrorSlot err;
  // Rows count from zero, so row 1 is bob.
  EXPECT_EQ(ReadText(Column(table, "name"), 1, &err), "bob");
  EXPECT_EQ(ReadNumber(Column(table, "height"), 0, &err), 1.6);
  // Look-ups by name are exact.
  EXPECT_EQ(edbs_TableColumnIdGetByName(table, "Name", &err), nullptr);
  // A name that is not found gives null without a report. A position out of range, further down,
  // gives null with one, so callers looking up by name must test the result and not the error
  // slot.
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_EQ(edbs_TableColumnExists(table, "age"), 1);
  EXPECT_EQ(edbs_TableColumnExists(table, "AGE"), 0);
  EXPECT_EQ(edbs_GetColumnInfoByName(table, "nobody", &err), nullptr);
  EXPECT_EQ(err.get(), nullptr);
  {
    Edbs_ColumnInfo *info = edbs_GetColumnInfoByName(table, "height", &err);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->position, 3);
    EXPECT_EQ(info->dataType, EDBS_TYPE_REAL);
    // The copy must own its strings: name has equal text at a different address. Both records are
    // deleted afterwards, which would free the same string twice if the copy shared it.
    Edbs_ColumnInfo *copy = edbs_ColumnInfoCopy(info, &err);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "height");
    EXPECT_NE(copy->name, info->name);
    EXPECT_STREQ(copy->text, info->text);
    EXPECT_EQ(copy->flags, info->flags);
    edbs_ColumnInfoDelete(copy);
    edbs_ColumnInfoDelete(info);
  }
  // Positions outside the columns.
  EXPECT_EQ(edbs_TableColumnIdGetByIndex(table, 4, &err), nullptr);
  // Four columns have positions 0 to 3, so 4 is the first one past the end.
  EXPECT_TRUE(Reported(err, "edbs_TableColumnIdGetByIndex", 1, "Invalid column position 4"));
  EXPECT_EQ(edbs_GetColumnInfoByIndex(table, -1, &err), nullptr);
  // This message counts columns from one, so position -1 is reported as the 0th column.
  EXPECT_TRUE(Reported(err, "edbs_GetColumnInfoByIndex", 1, "Cannot get columnId for the 0th column."));
  // The table's information and its normal columns.
  Edbs_TableInfo *info = edbs_GetTableInfo(table, &err);
  ASSERT_NE(info, nullptr) << Chain(err);
  EXPECT_STREQ(info->name, "people");
  EXPECT_EQ(info->rowCount, 2);
  // The table information lists all four columns, _id among them at position 2, unlike the
  // normal-column lists that follow.
  ASSERT_EQ(estr_StringListCount(info->columnNames), 4);
  EXPECT_STREQ(info->columnNames->strings[2], "_id");
  edbs_TableInfoDelete(info, &err);
  Estr_StringList *normal = edbs_TableGetNormalColList(table, &err);
  ASSERT_NE(normal, nullptr) << Chain(err);
  // With _id left out, height moves from position 3 in the table to 2 in this list. An index into
  // the normal list is therefore not a table position.
  ASSERT_EQ(estr_StringListCount(normal), 3);
  EXPECT_STREQ(normal->strings[2], "height");
  estr_StringListDelete(normal, &err);
  Edlm_List *infos = edbs_TableGetNormalColInfoList(table, &err);
  ASSERT_NE(infos, nullptr);
  Edlm_List *copies = edbs_ColumnInfoListCopy(infos, &err);
  ASSERT_NE(copies, nullptr);
  ASSERT_EQ(edlm_CountList(copies, &err), 3);
  // The list stores pointers to records, so edlm_GetAddr yields the address of a pointer, and one
  // more dereference reaches the record.
  EXPECT_STREQ((*static_cast<Edbs_ColumnInfo **>(edlm_GetAddr(copies, 1, &err)))->name, "age");
  // Both lists are freed together with their records, so the copied list must hold records of its
  // own and not the pointers of the first.
  edlm_FreeListAndContents(infos, edbs_ColumnInfoDeleteFromList);
  edlm_FreeListAndContents(copies, edbs_ColumnInfoDeleteFromList);
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three lambdas would have three different types, and the braced list could not be deduced.
  for (auto call : {+[](Eerr_ErrorReport **e) { return edbs_GetTableInfo(nullptr, e) == nullptr; },
                    +[](Eerr_ErrorReport **e) { return edbs_TableGetNormalColList(nullptr, e) == nullptr; },
                    +[](Eerr_ErrorReport **e) { return edbs_TableGetNormalColInfoList(nullptr, e) == nullptr; }}) {
    EXPECT_TRUE(call(&err));
    // The reporter is taken from the report itself, so this compares just the code and the message
    // for the three functions. The empty string covers the case of no report at all.
    EXPECT_TRUE(Reported(err.get(), err.get() ? err.get()->reporter : "", 1, "Invalid tableId"));
  }
  EXPECT_EQ(edbs_ColumnInfoCopy(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_ColumnInfoCopy", 1, "Input ColumnInfo is NULL."));
  EXPECT_EQ(edbs_ColumnInfoListCopy(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_ColumnInfoListCopy", 1, "Input ColumnInfo list is NULL."));
}

// Positions outside a table's columns, to the ends of the 32-bit range: refused, and the
// report names the column asked for.
TEST_F(EdbsConnectTest, ColumnPositionsOutsideTheTable) {
  Edbs_ConnectId *c = Connect(Path("people.db"));
  Edbs_TableId *table = MakeTable(c, "people", kPeople, kPeopleRows);
  ASSERT_NE(table, nullptr);
  // One position with the two texts it must produce: byIndex from the column look-up, which prints
  // the position as given, and info from the information call, which prints it counted from one.
  struct Case {
    int32_t position;
    const char *byIndex;
    const char *info;
  };
  // The second text prints position + 1: 4 gives 5 and -1 gives 0. For INT32_MAX the result,
  // 2147483648, does not fit in 32 bits, so the sum has to be made in a wider type; INT32_MIN
  // gives -2147483647.
  const Case cases[] = {
      {4, "Invalid column position 4", "Cannot get columnId for the 5th column."},
      {-1, "Invalid column position -1", "Cannot get columnId for the 0th column."},
      {INT32_MAX, "Invalid column position 2147483647", "Cannot get columnId for the 2147483648th column."},
      {INT32_MIN, "Invalid column position -2147483648", "Cannot get columnId for the -2147483647th column."},
  };
  for (const Case &k : cases) {
    ErrorSlot err;
    EXPECT_EQ(edbs_TableColumnIdGetByIndex(table, k.position, &err), nullptr) << k.position;
    EXPECT_TRUE(Reported(err, "edbs_TableColumnIdGetByIndex", 1, k.byIndex)) << Chain(err);
    EXPECT_EQ(edbs_GetColumnInfoByIndex(table, k.position, &err), nullptr) << k.position;
    EXPECT_TRUE(Reported(err, "edbs_GetColumnInfoByIndex", 1, k.info)) << Chain(err);
  }
}

TEST_F(EdbsConnectTest, ColumnsAddedAndDropped) {
  Edbs_ConnectId *c = Connect(Path("people.db"));
  Edbs_TableId *table = MakeTable(c, "people", kPeople, kPeopleRows);
  ErrorSlot err;
  // The record lives on the stack and its name is a literal, so it is never passed to
  // edbs_ColumnInfoDelete. The cast is there because the field is a char pointer.
  Edbs_ColumnInfo existing{};
  existing.name = const_cast<char *>("age");
  existing.dataType = EDBS_TYPE_INTEGER;
  // The result is the table's column count after the call, not a status. A refused add returns the
  // unchanged 4, so failure shows in the error slot alone.
  EXPECT_EQ(edbs_ColumnAdd(table, &existing, &err), 4);
  EXPECT_TRUE(Reported(err, "edbs_ColumnAdd", 1, "Column age already exists."));
  Edbs_ColumnInfo fresh = existing;
  fresh.name = const_cast<char *>("town");
  fresh.dataType = EDBS_TYPE_STRING;
  // The count goes from 4 to 5, and the new column can be written and read at once through the
  // same table.
  EXPECT_EQ(edbs_ColumnAdd(table, &fresh, &err), 5);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  Write(Column(table, "town"), 0, std::string("york"));
  EXPECT_EQ(ReadText(Column(table, "town"), 0, &err), "york");
  // Dropping follows the same rule as adding: an unknown name leaves the count at 5 and reports,
  // and a real drop returns 4.
  EXPECT_EQ(edbs_ColumnDrop(table, "nowhere", &err), 5);
  EXPECT_TRUE(Reported(err, "edbs_ColumnDrop", 1, "Column nowhere does not exist!"));
  EXPECT_EQ(edbs_ColumnDrop(table, "age", &err), 4);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(edbs_TableColumnExists(table, "age"), 0);
}

TEST_F(EdbsConnectTest, EditsUndoneSavedAndSavedAs) {
  const std::string file = Path("people.db");
  Edbs_ConnectId *c = Connect(file);
  Edbs_TableId *table = MakeTable(c, "people", kPeople, kPeopleRows);
  ErrorSlot err;
  EXPECT_EQ(edbs_TableSave(table, nullptr, &err), nullptr) << Chain(err);
  EXPECT_EQ(edbs_IsTableEditable(table, &err), 1);
  EXPECT_EQ(edbs_TableEnableEdit(table, &err), nullptr);
  Write(Column(table, "name"), 0, std::string("cat"));
  // This marks the point that the undo returns to. The name is cat before it; after it come dan
  // and a third row. One undo takes back both later edits, leaving two rows and cat.
  EXPECT_EQ(edbs_StartNewTransaction(table, &err), nullptr);
  Write(Column(table, "name"), 0, std::string("dan"));
  // The result is 3 for a table that held two rows, while an empty slot gives 0.
  EXPECT_EQ(edbs_DefaultRowAdd(table, &err), 3);
  EXPECT_EQ(edbs_UndoLastEdit(table, &err), nullptr) << Chain(err);
  EXPECT_EQ(table->rowCount, 2);
  EXPECT_EQ(ReadText(Column(table, "name"), 0, &err), "cat");
  // Row 1 is bob, so the single row left to be saved is the one now named cat.
  EXPECT_EQ(edbs_RowDelete(table, 1, &err), nullptr);
  EXPECT_EQ(table->rowCount, 1);
  // After a save under a new name the open table itself goes by that name, while people stays in
  // the file, as the existence checks near the end show.
  EXPECT_EQ(edbs_TableSaveAs(table, nullptr, nullptr, "staff", &err), nullptr) << Chain(err);
  EXPECT_STREQ(table->name, "staff");
  // A new connection reads what was saved.
  Edbs_ConnectId *again = Connect(file);
  EXPECT_EQ(edbs_TableExists(again, "staff"), 1);
  Edbs_TableId *staff = Keep(edbs_TableOpen(again, "staff", EDBS_OPEN_READ, &err));
  ASSERT_NE(staff, nullptr) << Chain(err);
  EXPECT_EQ(staff->rowCount, 1);
  EXPECT_EQ(ReadText(Column(staff, "name"), 0, &err), "cat");
  // The mode given at opening decides whether a table can be edited: opened for reading it cannot,
  // and reopened with mode 2 the same handle can.
  EXPECT_EQ(edbs_IsTableEditable(staff, &err), 0);
  EXPECT_EQ(edbs_TableReOpen(staff, 2, &err), nullptr);
  EXPECT_EQ(edbs_IsTableEditable(staff, &err), 1);
  // Opening an absent table: the plug-in's report, no table.
  EXPECT_EQ(edbs_TableOpen(again, "nobody", EDBS_OPEN_READ, &err), nullptr);
  EXPECT_TRUE(Reported(err, "TableOpen", 1, "No table nobody"));
  // A plug-in table has no relate to drop.
  EXPECT_EQ(edbs_TableDropLastRelate(staff, &err), staff);
  // With the slot empty the wrapper gives back the table it was handed, so a caller that replaces
  // its handle with the result does not lose the table.
  EXPECT_TRUE(Reported(err, "edbs_TableDropLastRelate", 1, "Invalid TableDropLastRelate function pointer in connectId."));
  // This form takes the path of a database in place of an open connection. For a path where this
  // test wrote no database the answer is a plain 0.
  EXPECT_EQ(edbs_TableExists2(file.c_str(), "staff"), 1);
  EXPECT_EQ(edbs_TableExists2(file.c_str(), "people"), 1);
  EXPECT_EQ(edbs_TableExists2(Path("garbage.db").c_str(), "staff"), 0);
}

TEST_F(EdbsConnectTest, RenameCopyDeleteCheckNamesFirst) {
  Edbs_ConnectId *c = Connect(Path("a.db"));
  Edbs_ConnectId *d = Connect(Path("b.db"));
  MakeTable(c, "one", kPeople, kPeopleRows);
  MakeTable(c, "two", kPeople, {});
  ErrorSlot err;
  // The new name is looked at before the old one, which need not exist.
  EXPECT_NE(edbs_TableRename(c, "absent", "two", &err), nullptr);
  // Both names are wrong here, absent being missing and two being taken, and the report is about
  // two. With the free name three the check on the old name is reached and gives code 2.
  EXPECT_TRUE(Reported(err, "edbs_TableRename", 1, "Table two already exists! Cannot rename."));
  EXPECT_NE(edbs_TableRename(c, "absent", "three", &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableRename", 2, "Table absent does not exists! Cannot rename"));
  // Copying checks in the other order from renaming: the source first, with code 1, then the
  // target name, with code 2.
  EXPECT_NE(edbs_TableCopy(c, "absent", d, "x", &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableCopy", 1, "Table absent does not exist!"));
  EXPECT_EQ(edbs_TableCopy(c, "one", d, "copied", &err), nullptr) << Chain(err);
  EXPECT_NE(edbs_TableCopy(c, "one", d, "copied", &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableCopy", 2, "Table copied already exists. Cannot copy."));
  Edbs_TableId *copied = Keep(edbs_TableOpen(d, "copied", EDBS_OPEN_READ, &err));
  ASSERT_NE(copied, nullptr);
  // Reading a value through the second connection shows that the rows were copied and not just the
  // columns.
  EXPECT_EQ(ReadText(Column(copied, "name"), 1, &err), "bob");
  // Deleting a table that does not exist is no error: the result is 0 and the slot stays empty,
  // where a rename reports.
  EXPECT_EQ(edbs_TableDelete(c, "absent", nullptr, &err), 0);
  EXPECT_EQ(err.get(), nullptr);
  Estr_StringList *names = nullptr;
  EXPECT_EQ(edbs_GetTableNamesInDB(c, &names, nullptr, nullptr, &err), nullptr);
  // Just one and two are listed: the refused renames made nothing, and the copy went to the other
  // database. The list is handed to the caller, who deletes it.
  ASSERT_EQ(estr_StringListCount(names), 2);
  estr_StringListDelete(names, &err);
  // The join entry: names and the relate item checked first.
  EXPECT_NE(edbs_TableJoin(c, "absent", c, "two", nullptr, nullptr, "name", nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableJoin", 2, "Table absent does not exist!"));
  EXPECT_NE(edbs_TableJoin(c, "one", c, "absent", nullptr, nullptr, "name", nullptr, nullptr, &err), nullptr);
  // A missing second table and a missing relate item share code 3, so the message is what tells
  // them apart.
  EXPECT_TRUE(Reported(err, "edbs_TableJoin", 3, "Table absent does not exist!"));
  EXPECT_NE(edbs_TableJoin(c, "one", c, "two", nullptr, nullptr, "weight", nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableJoin", 3, "Table two does not contain relate item weight!"));
  // The parameter takes a writable char pointer, hence an array and not a literal; the names
  // passed to edbs_IsRelationTable below are arrays for the same reason.
  char joined[] = "joined";
  EXPECT_EQ(edbs_TableJoin(c, "one", c, "two", joined, nullptr, "name", nullptr, nullptr, &err), nullptr) << Chain(err);
  EXPECT_EQ(edbs_TableExists(c, "joined"), 1);
  // Relates kept in a table of the database.
  Edbs_RelateInfo relate{const_cast<char *>("r"), const_cast<char *>("name"), const_cast<char *>("b.db"),
                         const_cast<char *>("copied"), const_cast<char *>("name"), 7, 1};
  Edlm_List *list = edlm_InitList(sizeof(Edbs_RelateInfo *), 1, &err);
  // The list holds pointers, and edlm_Add takes the address of the item to store, so the pointer
  // needs a variable of its own.
  Edbs_RelateInfo *p = &relate;
  edlm_Add(list, &p, &err);
  EXPECT_EQ(edbs_SaveRelatesToTable(c, list, nullptr, &err), nullptr) << Chain(err);
  // The list alone is freed, because its one record is on the stack with literals for strings. The
  // list read back below holds allocated records and is freed with its contents.
  edlm_FreeList(list);
  char relatesName[] = "Relates", oneName[] = "one";
  EXPECT_EQ(edbs_IsRelationTable(c, relatesName), 1);
  EXPECT_EQ(edbs_IsRelationTable(c, oneName), 0);
  Edlm_List *read = edlm_InitList(sizeof(Edbs_RelateInfo *), 1, &err);
  EXPECT_EQ(edbs_ReadRelatesFromTable(c, read, &err), 1);
  // This points to a record belonging to the list and is valid until the list is freed. The copy
  // is deleted separately, before the list.
  Edbs_RelateInfo *back = *static_cast<Edbs_RelateInfo **>(edlm_GetAddr(read, 0, &err));
  EXPECT_STREQ(back->targetTable, "copied");
  EXPECT_EQ(back->value, 7);
  Edbs_RelateInfo *copy = edbs_RelateInfoCopy(back, &err);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->targetColumn, "name");
  EXPECT_EQ(copy->openMode, 1);
  edbs_RelateInfoDelete(copy);
  edlm_FreeListAndContents(read, edbs_RelateInfoDeleteFromList);
  EXPECT_EQ(edbs_RelateInfoCopy(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_RelateInfoCopy", 1, "Input RelateInfo is NULL."));
  // Rename and delete.
  EXPECT_EQ(edbs_TableRename(c, "joined", "three", &err), nullptr) << Chain(err);
  EXPECT_EQ(edbs_TableDelete(c, "three", nullptr, &err), 1);
  EXPECT_EQ(edbs_TableExists(c, "three"), 0);
}

// ---- Empty slots ----

// A connection whose plug-in filled no slot, with a table and a column of no column table.
struct Bare {
  // Member order matters: the connection points to the functions, the table to the connection, and
  // the column to the table and its own functions. A copied Bare would still point into the
  // original, so cases receive it by reference.
  Edbs_ConnectFuncs functions{};
  Edbs_ConnectId connection{nullptr, nullptr, &functions};
  // The 3 is the column count, which the edbs_ColumnAdd case expects back unchanged. There is no
  // column list, so cases that walk the columns must set one up.
  Edbs_TableId table{&connection, nullptr, nullptr, nullptr, 0, 3, 0};
  Edbs_ColumnFuncs columnFunctions{};
  Edbs_ColumnId column{&table, &columnFunctions, nullptr};
};

// One wrapper called on a Bare whose slot for it is empty, with the reporter name, code and
// message expected in the error slot.
struct EmptyCase {
  const char *wrapper;
  int32_t code;
  const char *message;
  std::function<bool(Bare &, Eerr_ErrorReport **)> call; // true when the result is the empty slot's
};

// The value returned for an empty slot differs with the wrapper, so each case checks its own: null
// for a new handle, 0 for a yes-or-no answer, -1 for a row count, the table itself for
// edbs_TableDropLastRelate.
std::vector<EmptyCase> EmptyCases() {
  // The read and write cases capture this by value, since the local is gone by the time they run.
  // Those lambdas are mutable because the captured copy is passed as a writable buffer.
  char buffer[8] = {};
  // Static storage lets the edbs_ColumnAdd case use the array without capturing it, and keeps it
  // alive after this function returns.
  static char name[] = "x";
  return {
      {"edbs_TableStructDelete", 1, "Invalid TableStructDelete function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_TableStructDelete(&b.table, e) == *e; }},
      {"edbs_TableCreate", 1, "Invalid TableCreate function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return !edbs_TableCreate(&b.connection, "t", nullptr, e); }},
      {"edbs_TableCreateWithTemplate", 1, "Invalid TableCreate function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return !edbs_TableCreateWithTemplate(&b.connection, "t", nullptr, e); }},
      {"edbs_TableOpen", 1, "Invalid TableOpen function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return !edbs_TableOpen(&b.connection, "t", 1, e); }},
      {"edbs_TableClose", 1, "Invalid TableClose function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_TableClose(&b.table, e) == *e; }},
      {"edbs_TableRename", 2, "Invalid TableRename funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) {
         // The name checks come before the slot, so they have to pass: old begins with o and
         // exists, new does not. Otherwise the report would be about a name.
         b.functions.TableExists = [](Edbs_ConnectId *, const char *n) { return n[0] == 'o' ? 1 : 0; };
         return edbs_TableRename(&b.connection, "old", "new", e) == *e;
       }},
      {"edbs_TableCopy", 3, "Invalid TableCopy funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) {
         // As for renaming, old must exist and new must be free before the empty slot is reached.
         // One connection serves as both source and target.
         b.functions.TableExists = [](Edbs_ConnectId *, const char *n) { return n[0] == 'o' ? 1 : 0; };
         return edbs_TableCopy(&b.connection, "old", &b.connection, "new", e) == *e;
       }},
      {"edbs_TableDelete", 1, "Invalid TableDelete funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) {
         // The table must seem to exist, because deleting an absent one returns 0 without a report
         // and would not get as far as the slot.
         b.functions.TableExists = [](Edbs_ConnectId *, const char *) { return 1; };
         return edbs_TableDelete(&b.connection, "old", nullptr, e) == 0;
       }},
      {"edbs_GetTableNamesInDB", 1, "Invalid TableCreate function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_GetTableNamesInDB(&b.connection, nullptr, nullptr, nullptr, e) == *e; }},
      {"edbs_SaveRelatesToTable", 1, "Invalid SaveRelatesToTable funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_SaveRelatesToTable(&b.connection, nullptr, nullptr, e) == *e; }},
      {"edbs_ReadRelatesFromTable", 1, "Invalid ReadRelatesFromTable funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_ReadRelatesFromTable(&b.connection, nullptr, e) == 0; }},
      {"edbs_TableSave", 1, "Invalid TableSave function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_TableSave(&b.table, nullptr, e) == *e; }},
      {"edbs_TableSaveAs", 1, "Invalid TableSaveAs function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_TableSaveAs(&b.table, nullptr, nullptr, "n", e) == *e; }},
      {"edbs_TableReOpen", 1, "Invalid TableReOpen funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_TableReOpen(&b.table, 1, e) == *e; }},
      {"edbs_IsTableEditable", 1, "Invalid IsTableEditable funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_IsTableEditable(&b.table, e) == 0; }},
      {"edbs_TableEnableEdit", 1, "Invalid TableEnableEdit funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_TableEnableEdit(&b.table, e) == *e; }},
      {"edbs_StartNewTransaction", 1, "Invalid StartNewTransaction funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_StartNewTransaction(&b.table, e) == *e; }},
      {"edbs_UndoLastEdit", 1, "Invalid UndoLastEdit function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_UndoLastEdit(&b.table, e) == *e; }},
      {"edbs_RowDelete", 1, "Invalid RowDelete funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_RowDelete(&b.table, 0, e) == *e; }},
      {"edbs_DefaultRowAdd", 1, "Invalid DefaultRowAdd funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_DefaultRowAdd(&b.table, e) == 0; }},
      {"edbs_ColumnAdd", 2, "Invalid ColumnAdd funct ptr in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) {
         // The name is looked up before the slot is used. The bare table has no columns, so x is
         // new and the call goes on to the empty slot, which gives code 2 and not 1.
         Edbs_ColumnInfo info{};
         info.name = name;
         return edbs_ColumnAdd(&b.table, &info, e) == 3;
       }},
      {"edbs_TableDropLastRelate", 1, "Invalid TableDropLastRelate function pointer in connectId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_TableDropLastRelate(&b.table, e) == &b.table; }},
      {"edbs_ColumnRead", 1, "Invalid ColumnRead function pointer in columnId.",
       [buffer](Bare &b, Eerr_ErrorReport **e) mutable { return edbs_ColumnRead(&b.column, 0, buffer, 8, e) == *e; }},
      {"edbs_ColumnWrite", 1, "Invalid ColumnWrite function pointer in columnId.",
       [buffer](Bare &b, Eerr_ErrorReport **e) mutable { return edbs_ColumnWrite(&b.column, 0, buffer, 8, e) == *e; }},
      {"edbs_ColumnInfoGet", 1, "Invalid ColumnInfoGet function pointer in columnId.",
       [](Bare &b, Eerr_ErrorReport **e) {
         Edbs_ColumnInfo info{};
         return edbs_ColumnInfoGet(&b.column, &info, e) == *e;
       }},
      {"edbs_ColumnIdDelete", 1, "Invalid ColumnIdDelete function pointer in columnId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_ColumnIdDelete(&b.column, e) == *e; }},
      {"edbs_ColumnIdCopy", 1, "Invalid ColumnCopy function pointer in columnId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_ColumnIdCopy(&b.column, e) == nullptr; }},
      // The two required slots of a column table: reported instead of called.
      {"edbs_ColumnRowCountGet", 1, "Invalid ColumnRowCountGet function pointer in columnId.",
       [](Bare &b, Eerr_ErrorReport **e) { return edbs_ColumnRowCountGet(&b.column, e) == -1; }},
      {"edbs_TableGetNormalColList", 3, "Invalid non-normal test function pointer in columnId.",
       [](Bare &b, Eerr_ErrorReport **e) {
         // This answers with success and fills in nothing, so the walk gets past describing the
         // column and on to the empty test for non-normal columns. The cast gives the lambda the
         // slot's return type.
         b.columnFunctions.ColumnInfoGet = [](Edbs_ColumnId *, Edbs_ColumnInfo *, Eerr_ErrorReport **) {
           return static_cast<Eerr_ErrorReport *>(nullptr);
         };
         Edbs_ColumnId *column = &b.column;
         b.table.columns = edlm_InitList(sizeof column, 1, nullptr);
         edlm_Add(b.table.columns, &column, nullptr);
         // Both list builders must return null. The second gets no error slot, so the report
         // checked later is still the one left by edbs_TableGetNormalColList.
         const bool none = edbs_TableGetNormalColList(&b.table, e) == nullptr &&
                           edbs_TableGetNormalColInfoList(&b.table, nullptr) == nullptr;
         // The column is a member of Bare, so the list is freed without its contents.
         edlm_FreeList(b.table.columns);
         b.table.columns = nullptr;
         return none;
       }},
  };
}

TEST_F(EdbsConnectTest, EveryWrapperReportsItsEmptySlot) {
  for (const EmptyCase &c : EmptyCases()) {
    // A fresh Bare for each case, because some cases fill slots to get past earlier checks, and a
    // filled slot would change the cases after them.
    Bare bare;
    ErrorSlot err;
    EXPECT_TRUE(c.call(bare, &err)) << c.wrapper;
    EXPECT_TRUE(Reported(err, c.wrapper, c.code, c.message)) << c.wrapper;
  }
  // Without an error slot too.
  Bare bare;
  // With nowhere to put the report the result is null, which is also what success returns. A
  // caller who passes no error slot cannot tell the two apart.
  EXPECT_EQ(edbs_TableSave(&bare.table, nullptr, nullptr), nullptr);
  // The answers of the slots without an error slot.
  EXPECT_EQ(edbs_TableExists(&bare.connection, "t"), 0);
  EXPECT_EQ(edbs_IsRelationTable(&bare.connection, nullptr), 0);
  // Nothing is returned to check; the call just has to come back with the slot empty.
  edbs_ColumnIdFree(&bare.column);
  // A connection whose close fails stays open.
  bare.functions.DBConnectClose = [](void *, Eerr_ErrorReport **e) {
    return *e = eerr_CreateErrorReport("Close", 1, 2, nullptr, "busy");
  };
  ErrorSlot err;
  // The connection lies inside bare and not on the heap, so the call must not free it when the
  // plug-in's close fails.
  edbs_DBConnectClose(&bare.connection, &err);
  EXPECT_TRUE(Reported(err, "edbs_DBConnectClose", 1, "Error at closing database connection."));
  // Closing a null connection does nothing and leaves no report.
  edbs_DBConnectClose(nullptr, &err);
  EXPECT_EQ(err.get(), nullptr);
}

// A plug-in that fails to describe a column: the info calls hand out no record, and report the
// plug-in's failure beneath their own. (Looking a column up by name reads the infos first: there
// the plug-in fails from its second answer on.)
TEST_F(EdbsConnectTest, ColumnInfoCallsReportAFailingPlugin) {
  // Static, because the lambda put in the slot must convert to a plain function pointer and so
  // cannot capture. Both are set again for each case.
  static int answers = 0, failFrom = 0;
  struct Case {
    const char *function;
    int32_t code;
    int failFrom; // the plug-in's answers before it fails
    std::function<Edbs_ColumnInfo *(Edbs_TableId *, Eerr_ErrorReport **)> call;
  };
  // By name, the first answer serves the search: 0 >= 1 is false, so the column is called x and
  // matches; the second, 1 >= 1, fails. By index there is no search, so the first answer already
  // fails, as 0 >= 0 holds.
  const Case cases[] = {
      {"edbs_GetColumnInfoByName", 2, 1, [](Edbs_TableId *t, Eerr_ErrorReport **e) { return edbs_GetColumnInfoByName(t, "x", e); }},
      {"edbs_GetColumnInfoByIndex", 3, 0, [](Edbs_TableId *t, Eerr_ErrorReport **e) { return edbs_GetColumnInfoByIndex(t, 0, e); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.function);
    Bare b;
    answers = 0;
    failFrom = c.failFrom;
    b.columnFunctions.ColumnInfoGet = [](Edbs_ColumnId *, Edbs_ColumnInfo *info, Eerr_ErrorReport **e) {
      if (answers++ >= failFrom) return *e = eerr_CreateErrorReport("plugin", 7, 2, nullptr, "column lost");
      // The name is duplicated for each answer and not pointed at a literal, so the record can be
      // deleted like one from a real plug-in.
      info->name = estr_Duplicate("x");
      return static_cast<Eerr_ErrorReport *>(nullptr);
    };
    Edbs_ColumnId *column = &b.column;
    b.table.columns = edlm_InitList(sizeof column, 1, nullptr);
    // The count must agree with the one-entry list, since a Bare starts with a count of 3 and no
    // list.
    b.table.columnCount = 1;
    edlm_Add(b.table.columns, &column, nullptr);
    ErrorSlot err;
    Edbs_ColumnInfo *info = c.call(&b.table, &err);
    EXPECT_EQ(nullptr, info);
    // On the expected path this receives null; it releases a record only if one was handed out by
    // mistake.
    edbs_ColumnInfoDelete(info);
    EXPECT_TRUE(Reported(err, c.function, c.code, "Error returned from edbs_ColumnInfoGet")) << Chain(err);
    // The plug-in's own text must survive in the chain beneath the wrapper's report, or the cause
    // of the failure would be lost.
    EXPECT_NE(std::string::npos, Chain(err).find("column lost")) << Chain(err);
    edlm_FreeList(b.table.columns);
    b.table.columns = nullptr;
  }
}

TEST_F(EdbsConnectTest, PartialPluginOpensWithItsMissingSlotsEmpty) {
  // The database written through the whole plug-in, read through the partial one.
  Edbs_ConnectId *whole = Connect(Path("p.db"));
  Edbs_TableId *written = MakeTable(whole, "people", kPeople, kPeopleRows);
  ErrorSlot err;
  // Saved before the second connection is opened, so that the table is in the file for it to find.
  edbs_TableSave(written, nullptr, &err);
  Edbs_ConnectId *c = Connect(Path("p.db"), "partial.dll");
  ASSERT_NE(c, nullptr);
  // Entries the plug-in lacks leave null slots and the open still succeeds. DBConnectOpen is the
  // exception: without it a plug-in is refused, as OpeningFailures checks with noopen.dll.
  EXPECT_EQ(c->functions->TableSave, nullptr);
  EXPECT_EQ(c->functions->TableCreate, nullptr);
  EXPECT_NE(c->functions->TableStructDelete, nullptr);
  EXPECT_EQ(edbs_TableExists(c, "people"), 1);
  Edbs_TableId *table = Keep(edbs_TableOpen(c, "people", EDBS_OPEN_READ, &err));
  ASSERT_NE(table, nullptr) << Chain(err);
  EXPECT_EQ(ReadText(Column(table, "name"), 0, &err), "ann");
  EXPECT_NE(edbs_TableSave(table, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableSave", 1, "Invalid TableSave function pointer in connectId."));
  EXPECT_EQ(edbs_TableCreate(c, "new", nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableCreate", 1, "Invalid TableCreate function pointer in connectId."));
  // The table exists, so the call gets as far as the empty slot. The 0 is the same as for an
  // absent table, and the report is what sets the two apart.
  EXPECT_EQ(edbs_TableDelete(c, "people", nullptr, &err), 0);
  EXPECT_TRUE(Reported(err, "edbs_TableDelete", 1, "Invalid TableDelete funct ptr in connectId."));
}

TEST_F(EdbsConnectTest, OutOfMemoryOpeningAndCreating) {
  // The instance loaded once beforehand, as the process keeps it while any connection is open.
  Edbs_ConnectId *kept = Connect(Path("m.db"));
  ASSERT_NE(kept, nullptr);
  Edbs_ConnectId *c = nullptr;
  // The first function makes one attempt and tells whether it succeeded; the second releases what
  // a successful attempt opened. They share c by reference.
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (c = edbs_DBConnectOpen("info.dll", Path("m.db").c_str(), err)) != nullptr; },
                          [&] { edbs_DBConnectClose(c, nullptr); });
  // The table is made outside the sweep, so the allocations made to fail below are those of
  // edbs_GetTableInfo and not those of building the table.
  Edbs_TableId *table = MakeTable(kept, "t", kPeople, kPeopleRows);
  Edbs_TableInfo *info = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (info = edbs_GetTableInfo(table, err)) != nullptr; },
                          [&] { edbs_TableInfoDelete(info, nullptr); });
}

} // namespace
