// Relates and join tables: the lookup table of target keys, the nearest search, relate columns
// reading and writing through them, and the join table's operations over two plug-in tables.
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>
#include <functional>

#include "edbs_internal.h"
#include "edbs_testing.h"

namespace {

using namespace taviron::testing;

Edbs_RelateInfo Info(const std::string &database, const char *table, const char *sourceColumn = "key",
                     const char *targetColumn = "key", int32_t mode = 2) {
  static std::deque<std::string> kept; // the names outlive the infos of a test
  kept.push_back(database);
  return {const_cast<char *>("rel"), const_cast<char *>(sourceColumn), kept.back().data(), const_cast<char *>(table),
          const_cast<char *>(targetColumn), 0, mode};
}

class EdbsRelateTest : public EdbsTest {
protected:
  // The target "codes" (rows 0 .. 4 keyed 10 .. 50, with a label and a score) saved in
  // target.db, and the source "sites" keyed 30, 25, 35, 5, 55.
  void SetUp() override {
    EdbsTest::SetUp();
    Edbs_ConnectId *t = Connect(Path("target.db"));
    Edbs_TableId *codes = MakeTable(t, "codes", {{"key", EDBS_TYPE_REAL}, {"label", EDBS_TYPE_STRING}, {"score", EDBS_TYPE_INTEGER}},
                                    {{10.0, std::string("ten"), 1.0},
                                     {20.0, std::string("twenty"), 2.0},
                                     {30.0, std::string("thirty"), 3.0},
                                     {40.0, std::string("forty"), 4.0},
                                     {50.0, std::string("fifty"), 5.0}});
    ErrorSlot err;
    edbs_TableSave(codes, nullptr, &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    Edbs_ConnectId *s = Connect(Path("source.db"));
    sites_ = MakeTable(s, "sites", {{"site", EDBS_TYPE_STRING}, {"key", EDBS_TYPE_REAL}},
                       {{std::string("a"), 30.0}, {std::string("b"), 25.0}, {std::string("c"), 35.0},
                        {std::string("d"), 5.0}, {std::string("e"), 55.0}});
  }

  Edbs_TableId *Join(const Edbs_RelateInfo &info) {
    ErrorSlot err;
    Edbs_TableId *join = edbs_JoinTableCreateFromRelateInfo(sites_, &info, &err);
    EXPECT_NE(join, sites_) << Chain(err);
    return join == sites_ ? nullptr : join;
  }

  Edbs_TableId *sites_ = nullptr;
};

TEST_F(EdbsRelateTest, ReadsTakeTheNearestKeyWritesTheExactOne) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  EXPECT_STREQ(join->name, "sites//codes");
  EXPECT_EQ(join->rowCount, 5);
  ASSERT_EQ(join->columnCount, 5);
  Edbs_ColumnId *label = Column(join, "//label");
  ASSERT_NE(label, nullptr);
  ErrorSlot err;
  // Source keys 30, 25, 35, 5, 55: the rows of 30, 20, 40, 10 and 50.
  const char *expected[] = {"thirty", "twenty", "forty", "ten", "fifty"};
  for (int32_t row = 0; row < 5; ++row) {
    EXPECT_EQ(ReadText(label, row, &err), expected[row]) << row;
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
  }
  EXPECT_EQ(ReadNumber(Column(join, "//score"), 2, &err), 4.0);
  // A write needs the exact key: 25 has no row of its own.
  char text[] = "changed";
  EXPECT_NE(edbs_ColumnWrite(label, 1, text, sizeof text, &err), nullptr);
  EXPECT_TRUE(Reported(err, "RelateColumnWrite", 8, "No row of the target table holds the key 25."));
  EXPECT_EQ(ReadText(label, 1, &err), "twenty");
  EXPECT_EQ(edbs_ColumnWrite(label, 0, text, sizeof text, &err), nullptr) << Chain(err);
  {
    // Row 2 of the target (key 30) holds it.
    EXPECT_EQ(edlm_CountList(join->columns, &err), 5);
    Edbs_TableId *target = taviron::edbs::JoinOf(join)->target;
    EXPECT_EQ(ReadText(Column(target, "label"), 2, &err), "changed");
    EXPECT_EQ(ReadText(Column(target, "label"), 1, &err), "twenty");
  }
  // The relate column's information: the relate's name form, its place in the join, the key
  // column's flag cleared.
  Edbs_ColumnInfo *info = edbs_GetColumnInfoByIndex(join, 2, &err);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "//key");
  EXPECT_EQ(info->position, 2);
  EXPECT_EQ(info->flags, 0);
  edbs_ColumnInfoDelete(info);
  info = edbs_GetColumnInfoByName(join, "//label", &err);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->position, 3);
  EXPECT_EQ(info->flags, 1);
  edbs_ColumnInfoDelete(info);
  EXPECT_EQ(edbs_ColumnRowCountGet(label, &err), 5);
  Edbs_ColumnId *copy = edbs_ColumnIdCopy(label, &err);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ReadText(copy, 3, &err), "ten");
  edbs_ColumnIdFree(copy);
  Keep(join);
}

TEST_F(EdbsRelateTest, JoinTableOperations) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  EXPECT_EQ(edbs_IsTableEditable(join, &err), 1);
  EXPECT_EQ(edbs_TableEnableEdit(join, &err), nullptr) << Chain(err);
  // Position 0, a name only the source has: the column goes to the target. (The wrapper refuses
  // a name the join already shows, so the join's own slot is called.)
  Edbs_ColumnInfo added{};
  added.name = const_cast<char *>("site");
  added.dataType = EDBS_TYPE_STRING;
  EXPECT_EQ(edbs_ColumnAdd(join, &added, &err), 5);
  EXPECT_TRUE(Reported(err, "edbs_ColumnAdd", 1, "Column site already exists."));
  EXPECT_EQ(join->connection->functions->ColumnAdd(join, &added, &err), 6) << Chain(err);
  EXPECT_NE(edbs_TableColumnIdGetByName(join, "//site", &err), nullptr);
  // A fresh name goes to the source.
  added.name = const_cast<char *>("note");
  EXPECT_EQ(edbs_ColumnAdd(join, &added, &err), 7) << Chain(err);
  EXPECT_EQ(sites_->columnCount, 3);
  // The relate reads on through the rebuilt columns.
  EXPECT_EQ(ReadText(Column(join, "//label"), 2, &err), "forty");
  EXPECT_EQ(edbs_ColumnDrop(join, "//site", &err), 6) << Chain(err);
  EXPECT_EQ(edbs_TableColumnIdGetByName(join, "//site", &err), nullptr);
  EXPECT_EQ(edbs_ColumnDrop(join, "nothing", &err), 6);
  EXPECT_TRUE(Reported(err, "edbs_ColumnDrop", 1, "Column nothing does not exist!"));
  EXPECT_EQ(join->connection->functions->ColumnDrop(join, "nothing", &err), 6);
  EXPECT_TRUE(Reported(err, "JoinTableColumnDrop", 1, "Column nothing does not exists."));
  // Rows go to the source; undo takes back the last transaction of both.
  EXPECT_EQ(edbs_StartNewTransaction(join, &err), nullptr) << Chain(err);
  EXPECT_EQ(edbs_DefaultRowAdd(join, &err), 6);
  EXPECT_EQ(sites_->rowCount, 6);
  EXPECT_EQ(edbs_UndoLastEdit(join, &err), nullptr) << Chain(err);
  EXPECT_EQ(join->rowCount, 5);
  EXPECT_EQ(edbs_RowDelete(join, 4, &err), nullptr);
  EXPECT_EQ(join->rowCount, 4);
  // Save and save as.
  EXPECT_EQ(edbs_TableSave(join, nullptr, &err), nullptr) << Chain(err);
  EXPECT_EQ(edbs_TableSaveAs(join, nullptr, nullptr, "places", &err), nullptr) << Chain(err);
  EXPECT_STREQ(join->name, "places//codes");
  EXPECT_EQ(edbs_TableExists2(Path("source.db").c_str(), "places"), 1);
  EXPECT_EQ(edbs_TableReOpen(join, EDBS_OPEN_READ, &err), nullptr) << Chain(err);
  EXPECT_EQ(edbs_IsTableEditable(join, &err), 0);
  EXPECT_EQ(ReadText(Column(join, "//label"), 0, &err), "thirty");
  // Dropping the relate gives the source table back and closes the target.
  Forget(join);
  EXPECT_EQ(edbs_TableDropLastRelate(join, &err), sites_);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  // A join connection has no connection-level entries.
  Edbs_TableId *again = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(edbs_TableExists(again->connection, "codes"), 0);
  EXPECT_NE(edbs_TableRename(again->connection, "a", "b", &err), nullptr);
  EXPECT_TRUE(Reported(err, "edbs_TableRename", 2, "Table a does not exists! Cannot rename"));
  EXPECT_EQ(edbs_TableClose(again, &err), nullptr) << Chain(err);
}

// Starting to edit a join whose tables cannot both be edited is refused: the caller is not told
// that editing began while a write through the join would meet a table opened for reading.
TEST_F(EdbsRelateTest, AJoinThatCannotBeEditedRefusesToStartEditing) {
  const struct {
    const char *what;
    int32_t targetMode;
    bool sourceRead;
  } cases[] = {{"target opened for reading", EDBS_OPEN_READ, false}, {"source reopened for reading", 2, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Edbs_TableId *join = Join(Info(Path("target.db"), "codes", "key", "key", c.targetMode));
    ASSERT_NE(join, nullptr);
    ErrorSlot err;
    if (c.sourceRead) {
      ASSERT_EQ(edbs_TableReOpen(sites_, EDBS_OPEN_READ, &err), nullptr) << Chain(err);
    }
    EXPECT_EQ(edbs_IsTableEditable(join, &err), 0);
    EXPECT_NE(edbs_TableEnableEdit(join, &err), nullptr);
    EXPECT_TRUE(Reported(err, "JoinTableEnableEdit", 4, "Join table sites//codes cannot be edited.")) << Chain(err);
    EXPECT_EQ(edbs_TableClose(join, &err), nullptr) << Chain(err);
  }
}

// A column added through a join goes to the table of the column at its place, and the caller's
// column information is left as the caller gave it, also when the place lies in the target.
TEST_F(EdbsRelateTest, ColumnAddedThroughAJoinKeepsTheCallersInfo) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  ASSERT_EQ(edbs_TableEnableEdit(join, &err), nullptr) << Chain(err);
  // The join's columns: site, key, //key, //label, //score; a column added to the source comes
  // after the source's.
  const struct {
    const char *name;
    int32_t position;
    const char *shown; // the name the join shows it under
    Edbs_TableId *table;
  } cases[] = {{"first", 0, "first", sites_}, {"second", 2, "second", sites_}, {"third", 6, "//third", nullptr}};
  for (const auto &c : cases) {
    Edbs_ColumnInfo added{};
    added.name = const_cast<char *>(c.name);
    added.dataType = EDBS_TYPE_STRING;
    added.position = c.position;
    const int32_t before = join->columnCount;
    EXPECT_EQ(edbs_ColumnAdd(join, &added, &err), before + 1) << c.name << Chain(err);
    EXPECT_EQ(added.position, c.position) << c.name;
    EXPECT_STREQ(added.name, c.name);
    EXPECT_NE(edbs_TableColumnIdGetByName(join, c.shown, &err), nullptr) << c.name;
    if (c.table) {
      EXPECT_EQ(edbs_TableColumnExists(c.table, c.name), 1) << c.name;
    }
  }
  EXPECT_EQ(ReadText(Column(join, "//label"), 2, &err), "forty");
}

// An undo that gives a table its columns back as they were (one added and another dropped in
// the transaction undone) leaves the plug-in's column records made anew: the join shows and
// reads the tables' columns of now, never the records the undo freed.
TEST_F(EdbsRelateTest, UndoneColumnsAreReadAnew) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  ASSERT_EQ(edbs_TableEnableEdit(join, &err), nullptr) << Chain(err);
  const auto names = [&] {
    std::vector<std::string> shown;
    for (int32_t i = 0; i < join->columnCount; ++i) {
      Edbs_ColumnInfo *info = edbs_GetColumnInfoByIndex(join, i, &err);
      shown.emplace_back(info && info->name ? info->name : "<none>");
      edbs_ColumnInfoDelete(info);
    }
    return shown;
  };
  const std::vector<std::string> before = names(); // site, key, //key, //label, //score
  const struct {
    const char *table;
    const char *added;
    int32_t position; // 0: by name (a fresh one goes to the source), else after that column
    const char *dropped;
  } cases[] = {{"target", "extra", 5, "//label"}, {"source", "note", 0, "site"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.table);
    ASSERT_EQ(edbs_StartNewTransaction(join, &err), nullptr) << Chain(err);
    Edbs_ColumnInfo added{};
    added.name = const_cast<char *>(c.added);
    added.dataType = EDBS_TYPE_STRING;
    added.position = c.position;
    ASSERT_EQ(edbs_ColumnAdd(join, &added, &err), 6) << Chain(err);
    ASSERT_EQ(edbs_ColumnDrop(join, c.dropped, &err), 5) << Chain(err);
    ASSERT_EQ(edbs_UndoLastEdit(join, &err), nullptr) << Chain(err);
    EXPECT_EQ(names(), before);
    // Source keys 30, 25, 35, 5, 55.
    const char *sites[] = {"a", "b", "c", "d", "e"};
    const char *labels[] = {"thirty", "twenty", "forty", "ten", "fifty"};
    const double scores[] = {3, 2, 4, 1, 5};
    for (int32_t row = 0; row < 5; ++row) {
      EXPECT_EQ(ReadText(Column(join, "site"), row, &err), sites[row]) << row << Chain(err);
      EXPECT_EQ(ReadText(Column(join, "//label"), row, &err), labels[row]) << row << Chain(err);
      EXPECT_EQ(ReadNumber(Column(join, "//score"), row, &err), scores[row]) << row << Chain(err);
    }
  }
}

// The join's column ids a caller holds live on through the operations that change no column:
// starting to edit, a transaction, saves and reopens.
TEST_F(EdbsRelateTest, JoinColumnIdsOutliveOperationsThatChangeNoColumn) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  std::vector<Edbs_ColumnId *> held;
  for (int32_t i = 0; i < join->columnCount; ++i) held.push_back(edbs_TableColumnIdGetByIndex(join, i, &err));
  Edbs_ColumnId *site = held[0], *label = held[3];
  const struct {
    const char *name;
    std::function<Eerr_ErrorReport *(Eerr_ErrorReport **)> call;
  } steps[] = {
      {"enable edit", [&](Eerr_ErrorReport **e) { return edbs_TableEnableEdit(join, e); }},
      {"transaction", [&](Eerr_ErrorReport **e) { return edbs_StartNewTransaction(join, e); }},
      {"save", [&](Eerr_ErrorReport **e) { return edbs_TableSave(join, nullptr, e); }},
      {"save as", [&](Eerr_ErrorReport **e) { return edbs_TableSaveAs(join, nullptr, nullptr, "places", e); }},
      {"reopen", [&](Eerr_ErrorReport **e) { return edbs_TableReOpen(join, EDBS_OPEN_READ, e); }},
  };
  for (const auto &step : steps) {
    EXPECT_EQ(step.call(&err), nullptr) << step.name << Chain(err);
    for (int32_t i = 0; i < join->columnCount; ++i)
      EXPECT_EQ(edbs_TableColumnIdGetByIndex(join, i, &err), held[static_cast<std::size_t>(i)]) << step.name << " " << i;
    EXPECT_EQ(ReadText(site, 2, &err), "c") << step.name << Chain(err);
    EXPECT_EQ(ReadText(label, 2, &err), "forty") << step.name << Chain(err);
  }
}

// The key columns of a join's relate are refused to a drop through the join: the relate reads
// through them, so a drop would leave its columns reading a column that is gone.
TEST_F(EdbsRelateTest, JoinKeysAreNotDropped) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  ASSERT_EQ(edbs_TableEnableEdit(join, &err), nullptr) << Chain(err);
  for (const char *key : {"key", "//key"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(join->connection->functions->ColumnDrop(join, key, &err), 5);
    EXPECT_TRUE(Reported(err, "JoinTableColumnDrop", 4,
                         (std::string("Column ") + key + " is a key of the relate and cannot be dropped.").c_str()))
        << Chain(err);
    EXPECT_EQ(ReadText(Column(join, "//label"), 2, &err), "forty");
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
  }
}

// Columns changed on the source table itself while a join reads through it: the join's relate
// columns find the key column again, or report that it is gone.
TEST_F(EdbsRelateTest, SourceEditsUnderAJoin) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  ASSERT_EQ(edbs_TableEnableEdit(sites_, &err), nullptr) << Chain(err);
  Edbs_ColumnInfo added{};
  added.name = const_cast<char *>("extra");
  added.dataType = EDBS_TYPE_STRING;
  edbs_ColumnAdd(sites_, &added, &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(ReadText(Column(join, "//label"), 2, &err), "forty");
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  edbs_ColumnDrop(sites_, "key", &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  char text[64] = {};
  EXPECT_NE(edbs_ColumnRead(Column(join, "//label"), 2, text, sizeof text, &err), nullptr);
  EXPECT_TRUE(Reported(err, "RelateColumnRead", 4, "Error reading from source table.")) << Chain(err);
}

// Rows added to and deleted from the source table itself while a join reads through it: the
// join's own row edits answer with the source's row count of now.
TEST_F(EdbsRelateTest, JoinRowCountFollowsTheSource) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  ASSERT_EQ(edbs_TableEnableEdit(join, &err), nullptr) << Chain(err);
  const struct {
    const char *step;
    bool onJoin;
    bool add;
  } steps[] = {{"source add", false, true},  {"join add", true, true},      {"source add", false, true},
               {"join delete", true, false}, {"source delete", false, false}, {"join add", true, true},
               {"source delete", false, false}, {"join delete", true, false}};
  for (const auto &s : steps) {
    Edbs_TableId *table = s.onJoin ? join : sites_;
    if (s.add) {
      EXPECT_EQ(edbs_DefaultRowAdd(table, &err), sites_->rowCount) << s.step << Chain(err);
    } else {
      EXPECT_EQ(edbs_RowDelete(table, 0, &err), nullptr) << s.step << Chain(err);
    }
    if (s.onJoin) {
      EXPECT_EQ(join->rowCount, sites_->rowCount) << s.step;
    }
    // The join's information tells the source's rows of now, whichever table was edited.
    Edbs_TableInfo *info = edbs_GetTableInfo(join, &err);
    ASSERT_NE(info, nullptr) << Chain(err);
    EXPECT_EQ(info->rowCount, sites_->rowCount) << s.step;
    edbs_TableInfoDelete(info, &err);
  }
}

// A column added to the source table itself: the join's columns added and dropped through it
// take their places among the tables' columns of now.
TEST_F(EdbsRelateTest, JoinColumnEditsAfterSourceColumnEdits) {
  Edbs_TableId *join = Join(Info(Path("target.db"), "codes"));
  ASSERT_NE(join, nullptr);
  Keep(join);
  ErrorSlot err;
  ASSERT_EQ(edbs_TableEnableEdit(sites_, &err), nullptr) << Chain(err);
  ASSERT_EQ(edbs_TableEnableEdit(join, &err), nullptr) << Chain(err);
  Edbs_ColumnInfo added{};
  added.name = const_cast<char *>("extra");
  added.dataType = EDBS_TYPE_STRING;
  ASSERT_EQ(edbs_ColumnAdd(sites_, &added, &err), 3) << Chain(err);
  // The join's columns of now: site, key, extra, //key, //label, //score.
  EXPECT_EQ(edbs_ColumnDrop(join, "//score", &err), 5) << Chain(err);
  EXPECT_EQ(edbs_TableColumnIdGetByName(join, "//score", &err), nullptr);
  EXPECT_NE(edbs_TableColumnIdGetByName(join, "extra", &err), nullptr);
  added.name = const_cast<char *>("more");
  added.position = 5; // at //label, a column of the target
  EXPECT_EQ(edbs_ColumnAdd(join, &added, &err), 6) << Chain(err);
  EXPECT_NE(edbs_TableColumnIdGetByName(join, "//more", &err), nullptr);
  EXPECT_EQ(edbs_TableColumnExists(sites_, "more"), 0);
  EXPECT_EQ(ReadText(Column(join, "//label"), 2, &err), "forty");
}

TEST_F(EdbsRelateTest, FailedJoinGivesTheSourceBack) {
  struct Case {
    const char *name;
    Edbs_RelateInfo info;
    const char *reporter;
    int32_t code;
    std::string message;
  };
  const std::string target = Path("target.db");
  const Case cases[] = {
      {"source column", Info(target, "codes", "nokey"), "edbs_JoinTableCreateFromRelateInfo", 1,
       "Column nokey does not exist in table sites. Cannot build relate."},
      {"target table", Info(target, "nothing"), "edbs_JoinTableCreateFromRelateInfo", 4, "Error openning target table."},
      {"target database", Info(Path("garbage.db"), "codes"), "edbs_JoinTableCreateFromRelateInfo", 3,
       "Error openning target database."},
      {"target column", Info(target, "codes", "key", "nokey"), "edbs_JoinTableCreateFromRelateInfo", 1,
       "Column nokey does not exist in table codes. Cannot build relate."},
      {"types", Info(target, "codes", "site", "key"), "edbs_JoinTableCreateFromRelateInfo", 1, "Error creating relate."},
  };
  WriteText(Path("garbage.db"), std::string(4096, 'x'));
  for (const Case &c : cases) {
    Edbs_RelateInfo info = c.info;
    ErrorSlot err;
    EXPECT_EQ(edbs_JoinTableCreateFromRelateInfo(sites_, &info, &err), sites_) << c.name;
    EXPECT_TRUE(Reported(err, c.reporter, c.code, c.message.c_str())) << c.name;
  }
  // The types' report beneath.
  Edbs_RelateInfo info = Info(target, "codes", "site", "key");
  ErrorSlot err;
  edbs_JoinTableCreateFromRelateInfo(sites_, &info, &err);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_TRUE(Reported(err.get()->next, "edbs_RelateCreate", 2,
                       "Data types of source column site mismatches target column key. Cannot create relate."));
}

// A join whose tables cannot be reopened says so under its own name: the reopen is not reported
// as a start of editing.
TEST_F(EdbsRelateTest, AFailedReopenOfAJoinIsReportedAsAReopen) {
  ErrorSlot err;
  ASSERT_EQ(edbs_TableSave(sites_, nullptr, &err), nullptr) << Chain(err);
  // The source through the plug-in that has no reopen.
  Edbs_ConnectId *partial = Connect(Path("source.db"), "partial.dll");
  ASSERT_NE(partial, nullptr);
  Edbs_TableId *source = Keep(edbs_TableOpen(partial, "sites", 2, &err));
  ASSERT_NE(source, nullptr) << Chain(err);
  Edbs_RelateInfo info = Info(Path("target.db"), "codes");
  Edbs_TableId *join = edbs_JoinTableCreateFromRelateInfo(source, &info, &err);
  ASSERT_NE(join, source) << Chain(err);
  EXPECT_NE(edbs_TableReOpen(join, EDBS_OPEN_READ, &err), nullptr);
  EXPECT_TRUE(Reported(err, "JoinTableReOpen", 1, "Cannot reopen table sites.")) << Chain(err);
  EXPECT_EQ(edbs_TableClose(join, &err), nullptr) << Chain(err);
}

// Memory that runs out while a join is made or its normal columns are listed is reported and
// leaves nothing behind: neither the relate of a join record that could not be made, nor the
// names a relate column had filled in before its own failure.
TEST_F(EdbsRelateTest, JoinsAndTheirColumnListsLeaveNothingWhenMemoryRunsOut) {
  const Edbs_RelateInfo info = Info(Path("target.db"), "codes");
  // Some failures are absorbed (the plug-in does without a statement cache): the sweep goes on.
  const SweepOptions options{.heapThrough = 300};
  Edbs_TableId *join = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return (join = edbs_JoinTableCreateFromRelateInfo(sites_, &info, err)) != sites_; },
      [&] { edbs_TableClose(join, nullptr); }, options);
  join = Keep(Join(info));
  ASSERT_NE(join, nullptr);
  Estr_StringList *names = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **err) { return (names = edbs_TableGetNormalColList(join, err)) != nullptr; },
                          [&] { estr_StringListDelete(names, nullptr); }, options);
}

// Relates built directly over two tables of one database.
TEST_F(EdbsRelateTest, StringKeysRepeatsAndEmptyTargets) {
  Edbs_ConnectId *c = Connect(Path("words.db"));
  Edbs_TableId *words = MakeTable(c, "words", {{"word", EDBS_TYPE_STRING}, {"n", EDBS_TYPE_INTEGER}},
                                  {{std::string("pear"), 1.0},
                                   {std::string("apple"), 2.0},
                                   {std::string("pear"), 3.0},
                                   {std::string(300, 'z'), 4.0}});
  Edbs_TableId *empty = MakeTable(c, "empty", {{"word", EDBS_TYPE_STRING}, {"n", EDBS_TYPE_INTEGER}}, {});
  ErrorSlot err;
  Edbs_RelateId *relate = edbs_RelateCreate("r", Column(words, "word"), Column(words, "word"), &err);
  ASSERT_NE(relate, nullptr) << Chain(err);
  EXPECT_EQ(relate->keyKind, EDBS_KEY_STRING);
  ASSERT_EQ(ebst_TreeCount(relate->tree), 3);
  // Sorted, one entry per key, the first row of a repeated key; the long key cut by the buffer.
  EXPECT_STREQ(relate->sorted[0]->key.text, "apple");
  EXPECT_STREQ(relate->sorted[1]->key.text, "pear");
  EXPECT_EQ(relate->sorted[1]->row, 0);
  EXPECT_EQ(std::strlen(relate->sorted[2]->key.text), EDBS_KEY_BUFFER_SIZE - 1u);
  Edbs_ColumnId *n = edbs_RelateColumnCreate(words, relate, Column(words, "n"), &err);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(ReadNumber(n, 2, &err), 1.0); // the second "pear" reads the first one's row
  edbs_ColumnIdFree(n);
  edbs_RelateIdFree(relate);
  // An empty target: no sorted list, and reads find nothing.
  relate = edbs_RelateCreate("r", Column(words, "word"), Column(empty, "word"), &err);
  ASSERT_NE(relate, nullptr) << Chain(err);
  EXPECT_EQ(relate->sorted, nullptr);
  n = edbs_RelateColumnCreate(words, relate, Column(empty, "n"), &err);
  EXPECT_NE(edbs_ColumnRead(n, 0, nullptr, 0, &err), nullptr);
  EXPECT_TRUE(Reported(err, "RelateColumnRead", 2, "Error returned from edbs_BSearchNearest."));
  edbs_ColumnIdFree(n);
  edbs_RelateIdFree(relate);
  // Numeric keys on an empty target: code 5.
  relate = edbs_RelateCreate("r", Column(words, "n"), Column(empty, "n"), &err);
  ASSERT_NE(relate, nullptr);
  n = edbs_RelateColumnCreate(words, relate, Column(empty, "n"), &err);
  double value = 0;
  EXPECT_NE(edbs_ColumnRead(n, 0, &value, sizeof value, &err), nullptr);
  EXPECT_TRUE(Reported(err, "RelateColumnRead", 5, "Error returned from edbs_BSearchNearest."));
  edbs_ColumnIdFree(n);
  edbs_RelateIdFree(relate);
  edbs_RelateIdFree(nullptr);
  // Source rows past the source's end.
  relate = edbs_RelateCreate("r", Column(empty, "word"), Column(words, "word"), &err);
  ASSERT_NE(relate, nullptr);
  n = edbs_RelateColumnCreate(words, relate, Column(words, "n"), &err);
  EXPECT_NE(edbs_ColumnRead(n, 0, &value, sizeof value, &err), nullptr);
  EXPECT_TRUE(Reported(err, "RelateColumnRead", 1, "Error reading from source table."));
  EXPECT_NE(edbs_ColumnWrite(n, 0, &value, sizeof value, &err), nullptr);
  EXPECT_TRUE(Reported(err, "RelateColumnWrite", 1, "Error reading from source table."));
  edbs_ColumnIdFree(n);
  edbs_RelateIdFree(relate);
}

// Keys longer than the key buffer that differ only past it share one entry of the lookup table:
// a read still reads the row whose whole key is the source's (the nearest entry's without one),
// a write lands only on that row, or is refused.
TEST_F(EdbsRelateTest, LongStringKeysReadAndWriteTheirOwnRow) {
  const std::string stem(300, 'z');
  Edbs_ConnectId *c = Connect(Path("long.db"));
  Edbs_TableId *target = MakeTable(c, "target", {{"word", EDBS_TYPE_STRING}, {"n", EDBS_TYPE_INTEGER}},
                                   {{stem + "a", 1.0}, {stem + "b", 2.0}, {std::string(EDBS_KEY_BUFFER_SIZE - 1, 'z'), 3.0}});
  Edbs_TableId *source = MakeTable(c, "source", {{"word", EDBS_TYPE_STRING}},
                                   {{stem + "b"}, {stem + "c"}, {std::string(EDBS_KEY_BUFFER_SIZE - 1, 'z')}, {stem + "a"}});
  ErrorSlot err;
  Edbs_RelateId *relate = edbs_RelateCreate("r", Column(source, "word"), Column(target, "word"), &err);
  ASSERT_NE(relate, nullptr) << Chain(err);
  Edbs_ColumnId *n = edbs_RelateColumnCreate(source, relate, Column(target, "n"), &err);
  ASSERT_NE(n, nullptr);
  const double read[] = {2, 1, 3, 1}; // the row of "...c" is the nearest entry's
  for (int32_t row = 0; row < 4; ++row) {
    EXPECT_EQ(ReadNumber(n, row, &err), read[row]) << row;
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
  }
  const struct {
    int32_t sourceRow;
    double value;
    int32_t targetRow; // -1: refused
  } cases[] = {{0, 20, 1}, {1, 99, -1}, {2, 30, 2}, {3, 10, 0}};
  std::vector<double> expected = {1, 2, 3};
  for (const auto &k : cases) {
    double value = k.value;
    edbs_ColumnWrite(n, k.sourceRow, &value, sizeof value, &err);
    if (k.targetRow < 0) {
      EXPECT_TRUE(Reported(err, "RelateColumnWrite", 8, nullptr)) << k.sourceRow << Chain(err);
    } else {
      EXPECT_EQ(err.get(), nullptr) << k.sourceRow << Chain(err);
      expected[static_cast<std::size_t>(k.targetRow)] = k.value;
    }
    for (int32_t row = 0; row < 3; ++row)
      EXPECT_EQ(ReadNumber(Column(target, "n"), row, &err), expected[static_cast<std::size_t>(row)])
          << "after source row " << k.sourceRow << ", target row " << row;
  }
  edbs_ColumnIdFree(n);
  edbs_RelateIdFree(relate);
}

// A numeric column of the caller's own, held in memory (plug-ins give their columns so), whose
// values may be any double, NaN included.
struct MemoryColumn {
  std::vector<double> values;
  Edbs_ColumnFuncs funcs{};
  Edbs_ColumnId id{};

  explicit MemoryColumn(std::vector<double> v) : values(std::move(v)) {
    funcs.ColumnRead = [](Edbs_ColumnId *c, int32_t row, void *buffer, int32_t size, Eerr_ErrorReport **) {
      const auto &values = static_cast<MemoryColumn *>(c->privateData)->values;
      if (row >= 0 && row < static_cast<int32_t>(values.size()) && size >= 8) std::memcpy(buffer, &values[row], 8);
      return static_cast<Eerr_ErrorReport *>(nullptr);
    };
    funcs.ColumnWrite = [](Edbs_ColumnId *c, int32_t row, void *buffer, int32_t, Eerr_ErrorReport **) {
      std::memcpy(&static_cast<MemoryColumn *>(c->privateData)->values.at(static_cast<std::size_t>(row)), buffer, 8);
      return static_cast<Eerr_ErrorReport *>(nullptr);
    };
    funcs.ColumnInfoGet = [](Edbs_ColumnId *, Edbs_ColumnInfo *info, Eerr_ErrorReport **) {
      info->name = estr_Duplicate("k");
      info->dataType = EDBS_TYPE_REAL;
      return static_cast<Eerr_ErrorReport *>(nullptr);
    };
    funcs.ColumnRowCountGet = [](Edbs_ColumnId *c, Eerr_ErrorReport **) {
      return static_cast<int32_t>(static_cast<MemoryColumn *>(c->privateData)->values.size());
    };
    funcs.IsNotNormal = [](Edbs_ColumnId *) { return 0; };
    id = {nullptr, &funcs, this};
  }
};

// A target key that is no number (NaN) stands after every number and equals only itself, so
// the keys around it keep their order and every present key is found, for reading and writing.
TEST(EdbsRelateKeys, NotANumberKeysKeepTheOthersInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  MemoryColumn targetKeys({1, 2, nan, 5, nan, 3}), values({10, 20, 30, 50, 31, 40});
  MemoryColumn sourceKeys({1, 2, 3, 5, nan});
  ErrorSlot err;
  Edbs_RelateId *relate = edbs_RelateCreate("r", &sourceKeys.id, &targetKeys.id, &err);
  ASSERT_NE(relate, nullptr) << Chain(err);
  ASSERT_EQ(ebst_TreeCount(relate->tree), 5); // one entry for both NaN keys
  for (int32_t i = 0; i + 1 < 4; ++i) EXPECT_LT(relate->sorted[i]->key.number, relate->sorted[i + 1]->key.number);
  EXPECT_TRUE(std::isnan(relate->sorted[4]->key.number));
  Edbs_ColumnId *v = edbs_RelateColumnCreate(nullptr, relate, &values.id, &err);
  ASSERT_NE(v, nullptr);
  const double expected[] = {10, 20, 40, 50, 30}; // a repeated key reads its first row
  for (int32_t row = 0; row < 5; ++row) {
    double read = -1;
    EXPECT_EQ(edbs_ColumnRead(v, row, &read, sizeof read, &err), nullptr) << Chain(err);
    EXPECT_EQ(read, expected[row]) << row;
  }
  double value = 22;
  EXPECT_EQ(edbs_ColumnWrite(v, 1, &value, sizeof value, &err), nullptr) << Chain(err);
  EXPECT_EQ(values.values[1], 22.0);
  edbs_ColumnIdFree(v);
  edbs_RelateIdFree(relate);
}

int32_t CompareNumbers(void *key, void *entry, Eerr_ErrorReport **) {
  const double a = static_cast<Edbs_LookupEntry *>(key)->key.number;
  const double b = static_cast<Edbs_LookupEntry *>(entry)->key.number;
  return a < b ? -1 : (a == b ? 0 : 1);
}

TEST(EdbsNearest, HalvingRules) {
  std::vector<Edbs_LookupEntry> entries(6);
  std::vector<Edbs_LookupEntry *> list;
  for (int32_t i = 0; i < 6; ++i) {
    entries[i].key.number = 10.0 * (i + 1);
    entries[i].row = i;
    list.push_back(&entries[i]);
  }
  struct Case {
    double key;
    int32_t start, count;
    int32_t row; // -1: none
  };
  const Case cases[] = {
      {30, 0, 5, 2}, {25, 0, 5, 1}, {35, 0, 5, 3}, {5, 0, 5, 0}, {55, 0, 5, 4}, // the table
      {60, 0, 6, 5}, {10, 0, 6, 0}, {45, 0, 6, 4}, {15, 0, 1, 0}, {15, 1, 1, 0}, // below a later start
      {25, 1, 2, 1}, {35, 1, 2, 2}, {30, 0, 0, -1}, {30, -1, 3, -1},
      {30, INT32_MAX - 1, 10, -1}, {30, INT32_MAX - 4, 6, -1}, // ranges past the last 32-bit index
  };
  for (const Case &c : cases) {
    Edbs_LookupEntry probe{};
    probe.key.number = c.key;
    Edbs_LookupEntry *found = edbs_BSearchNearest(&probe, list.data(), c.start, c.count, CompareNumbers);
    EXPECT_EQ(found ? found->row : -1, c.row) << c.key << " " << c.start << " " << c.count;
  }
  Edbs_LookupEntry probe{};
  EXPECT_EQ(edbs_BSearchNearest(nullptr, list.data(), 0, 6, CompareNumbers), nullptr);
  EXPECT_EQ(edbs_BSearchNearest(&probe, nullptr, 0, 6, CompareNumbers), nullptr);
  // Every present key is found whatever the count.
  for (int32_t count = 1; count <= 6; ++count)
    for (int32_t i = 0; i < count; ++i) {
      probe.key.number = entries[i].key.number;
      EXPECT_EQ(edbs_BSearchNearest(&probe, list.data(), 0, count, CompareNumbers), &entries[i]);
    }
}

} // namespace
