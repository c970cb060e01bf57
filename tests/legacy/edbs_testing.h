// The database-connection tests' fixture: the test plug-ins on NORIX_DBCONNECT_PATH, database
// files in the test's folder, and tables written through the package.
#ifndef TAVIRON_TESTS_LEGACY_EDBS_TESTING_H
#define TAVIRON_TESTS_LEGACY_EDBS_TESTING_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "edbs.h"
#include "taviron_testing.h"

namespace taviron::testing {

using Value = std::variant<double, std::string>;

// The name is borrowed: MakeTable puts this pointer itself into an Edbs_ColumnInfo, so the text
// must last until the table has been created.
struct ColumnSpec {
  const char *name;
  int32_t type;
};

class EdbsTest : public FolderTest {
protected:
  // Connections and tables closed at the end of the test (tables first).
  Edbs_ConnectId *Connect(const std::string &database, const char *dll = "info.dll") {
    ErrorSlot err;
    Edbs_ConnectId *c = edbs_DBConnectOpen(dll, database.c_str(), &err);
    EXPECT_NE(c, nullptr) << Chain(err);
    // A failed open is recorded but does not end the test; the caller gets null and nothing is
    // kept for TearDown.
    if (c) connections_.push_back(c);
    return c;
  }
  Edbs_TableId *Keep(Edbs_TableId *table) {
    if (table) tables_.push_back(table);
    return table;
  }
  // For a test that closes a table itself: unless the pointer is dropped here, TearDown would
  // close the same table a second time.
  void Forget(Edbs_TableId *table) { std::erase(tables_, table); }

  void TearDown() override {
    // Both loops go backwards, so what was opened last is closed first. Each close has its own
    // error slot, and a failed one does not keep the rest from being closed.
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) {
      ErrorSlot err;
      edbs_TableClose(*it, &err);
      EXPECT_EQ(err.get(), nullptr) << Chain(err);
    }
    tables_.clear();
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
      ErrorSlot err;
      edbs_DBConnectClose(*it, &err);
      EXPECT_EQ(err.get(), nullptr) << Chain(err);
    }
    connections_.clear();
    FolderTest::TearDown();
  }

  // A new table of the connection holding the rows (one value per column), opened for editing.
  Edbs_TableId *MakeTable(Edbs_ConnectId *c, const char *name, const std::vector<ColumnSpec> &columns,
                          const std::vector<std::vector<Value>> &rows) {
    ErrorSlot err;
    // The elements are pointers, so edlm_Add is given the address of p. They point into storage,
    // which has its full size from the start and therefore never moves them.
    Edlm_List *infos = edlm_InitList(sizeof(Edbs_ColumnInfo *), 4, &err);
    std::vector<Edbs_ColumnInfo> storage(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      storage[i].name = const_cast<char *>(columns[i].name);
      storage[i].dataType = columns[i].type;
      Edbs_ColumnInfo *p = &storage[i];
      edlm_Add(infos, &p, &err);
    }
    Edbs_TableId *table = edbs_TableCreate(c, name, infos, &err);
    // Freed before the result is looked at, so that a failed creation releases the list too.
    edlm_FreeList(infos);
    EXPECT_NE(table, nullptr) << Chain(err);
    if (!table) return nullptr;
    // Kept before any row is written, so that TearDown closes the table even when a row fails.
    Keep(table);
    for (const auto &row : rows) {
      // The result is one more than the new row's index: 1 for the first row gives r = 0.
      const int32_t r = edbs_DefaultRowAdd(table, &err) - 1;
      EXPECT_EQ(err.get(), nullptr) << Chain(err);
      for (std::size_t i = 0; i < row.size(); ++i) Write(edbs_TableColumnIdGetByIndex(table, static_cast<int32_t>(i), &err), r, row[i]);
    }
    return table;
  }

  static void Write(Edbs_ColumnId *column, int32_t row, const Value &value) {
    ErrorSlot err;
    if (const auto *text = std::get_if<std::string>(&value)) {
      std::string copy = *text;
      // The size counts the terminating null: "abc" is written as 4 bytes.
      edbs_ColumnWrite(column, row, copy.data(), static_cast<int32_t>(copy.size() + 1), &err);
    } else {
      double number = std::get<double>(value);
      edbs_ColumnWrite(column, row, &number, sizeof number, &err);
    }
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
  }

  static std::string ReadText(Edbs_ColumnId *column, int32_t row, Eerr_ErrorReport **err) {
    // Zeroed, so a read that fails without writing gives an empty text. The error goes to the
    // caller here, whereas Write checks its own.
    char buffer[EDBS_KEY_BUFFER_SIZE] = {};
    edbs_ColumnRead(column, row, buffer, sizeof buffer, err);
    return buffer;
  }
  static double ReadNumber(Edbs_ColumnId *column, int32_t row, Eerr_ErrorReport **err) {
    double number = -1;
    edbs_ColumnRead(column, row, &number, sizeof number, err);
    return number;
  }
  static Edbs_ColumnId *Column(Edbs_TableId *table, const char *name) {
    ErrorSlot err;
    Edbs_ColumnId *column = edbs_TableColumnIdGetByName(table, name, &err);
    EXPECT_NE(column, nullptr) << name;
    return column;
  }

  // Being a member, it is set before SetUp and outlives TearDown, so the path holds for each
  // connection opened or closed in between.
  ScopedEnv path_{"NORIX_DBCONNECT_PATH", TAVIRON_TEST_DBCONNECT_DIR};
  std::vector<Edbs_ConnectId *> connections_;
  std::vector<Edbs_TableId *> tables_;
};

} // namespace taviron::testing

#endif
