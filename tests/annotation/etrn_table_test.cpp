// The transaction table: counts, the undo back to a transaction, the record layout in the file,
// refused record numbers, damaged files and the temporary file's life.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "efio.h"
#include "etrn.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

class EtrnTest : public taviron::testing::FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    before_ = efio_DirectorySetTemporary(dir_.str().c_str());
  }
  void TearDown() override {
    efio_DirectorySetTemporary(before_.c_str());
    FolderTest::TearDown();
  }
  struct Record {
    int32_t add, del;
    bool operator==(const Record &) const = default;
  };
  static Record Read(Etrn_Table *table, int32_t n) {
    Record r{-9, -9};
    ErrorSlot err;
    int32_t del = -9;
    r.del = etrn_TableRecordRead(table, n, &r.add, &del, &err);
    EXPECT_EQ(r.del, del);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    return r;
  }
  std::string before_;
};

TEST_F(EtrnTest, CreateDeleteAndCount) {
  ErrorSlot err;
  Etrn_Table *table = etrn_TableCreate(3, &err);
  ASSERT_NE(table, nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(std::filesystem::path(table->fileName).parent_path(), dir_.path());
  EXPECT_EQ(std::filesystem::path(table->fileName).filename().string().rfind("ETRN", 0), 0u);
  for (int32_t n = 1; n <= 3; ++n) EXPECT_EQ(Read(table, n), (Record{1, 0}));
  EXPECT_EQ(etrn_NumOfRecsMain(table), 3);
  EXPECT_EQ(etrn_TotalNumOfRecs(table), 3);

  EXPECT_EQ(etrn_ElementDelete(table, 2, 5, &err), 2);
  EXPECT_EQ(etrn_NumOfUndeletedRecs(table), 2);
  EXPECT_EQ(etrn_NumOfDeletedRecs(table), 1);
  EXPECT_EQ(etrn_ElementIsDeleted(table, 2), 1);
  EXPECT_EQ(etrn_ElementIsDeleted(table, 1), 0);
  EXPECT_EQ(etrn_ElementDeletedInUndo(table, 2), 0);
  // Deleting a deleted record again moves no count; undeleting an existing one neither.
  EXPECT_EQ(etrn_ElementDelete(table, 2, 6, &err), 2);
  EXPECT_EQ(etrn_ElementUnDelete(table, 1, &err), 2);
  EXPECT_EQ(etrn_ElementUnDelete(table, 2, &err), 3);
  EXPECT_EQ(Read(table, 2), (Record{1, 0}));

  // Updates move the count on transitions only.
  EXPECT_EQ(etrn_TableRecordUpdate(table, 3, 2, 4, &err), 2);
  EXPECT_EQ(etrn_TableRecordUpdate(table, 3, 2, 7, &err), 2);
  EXPECT_EQ(etrn_TableRecordUpdate(table, 3, 2, 0, &err), 3);
  EXPECT_EQ(Read(table, 3), (Record{2, 0}));

  int32_t main = -1;
  EXPECT_EQ(etrn_TableRecordAdd(table, 6, 0, &err), 4);
  EXPECT_EQ(etrn_TableRecordAdd(table, 6, 0, &err), 5);
  EXPECT_EQ(etrn_TrueRecNumGet(table, etrn_NumOfRecsMain(table) + 2, &main, &err), 2);
  EXPECT_EQ(main, 0);
  EXPECT_EQ(etrn_TrueRecNumGet(table, 3, &main, &err), 3);
  EXPECT_EQ(main, 1);

  const std::string name = table->fileName;
  etrn_TableClose(table);
  EXPECT_FALSE(std::filesystem::exists(name));
}

// The count is of the records whose deleteTransaction is 0, however a record gets there: through
// a negative number, an undelete of a record added with one, or a later undo. After every step it
// matches the records as read back, and never passes the total.
TEST_F(EtrnTest, CountFollowsRecordsThroughNegativeNumbers) {
  struct Step {
    enum { Update, UnDelete, Delete, Undo } what;
    int32_t n, add, del;
  };
  const Step steps[] = {
      {Step::Update, 1, 1, -1}, {Step::Update, 1, 1, 5},  {Step::Update, 1, 1, 0},
      {Step::Update, 2, 1, -4}, {Step::UnDelete, 2, 0, 0}, {Step::UnDelete, 3, 0, 0},
      {Step::Update, 3, 6, -2}, {Step::Delete, 3, 0, 7},  {Step::Undo, 0, 0, 5},
      {Step::Update, 2, 1, 6},  {Step::Update, 2, 1, -6}, {Step::Undo, 0, 0, 1},
  };
  ErrorSlot err;
  Etrn_Table *table = etrn_TableCreate(2, &err);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(etrn_TableRecordAdd(table, 3, -1, &err), 3);
  for (const Step &s : steps) {
    switch (s.what) {
    case Step::Update: ASSERT_GE(etrn_TableRecordUpdate(table, s.n, s.add, s.del, &err), 0); break;
    case Step::UnDelete: ASSERT_GE(etrn_ElementUnDelete(table, s.n, &err), 0); break;
    case Step::Delete: ASSERT_GE(etrn_ElementDelete(table, s.n, s.del, &err), 0); break;
    case Step::Undo: ASSERT_EQ(etrn_UndoLastEdit(table, s.del, &err), 0); break;
    }
    int32_t zero = 0;
    for (int32_t n = 1; n <= etrn_TotalNumOfRecs(table); ++n) zero += Read(table, n).del == 0 ? 1 : 0;
    EXPECT_EQ(etrn_NumOfUndeletedRecs(table), zero) << "after step on record " << s.n << " to " << s.del;
    EXPECT_GE(etrn_NumOfDeletedRecs(table), 0);
  }
  etrn_TableClose(table);
}

// The file holds two 32-bit little-endian words per record at (n - 1) x 8, with no header.
TEST_F(EtrnTest, RecordLayout) {
  ErrorSlot err;
  Etrn_Table *table = etrn_TableCreate(1, &err);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(etrn_TableRecordAdd(table, 0x01020304, -2, &err), 2);
  EXPECT_EQ(etrn_ElementDelete(table, 1, 0x0a0b0c0d, &err), 0); // {.., -2} never counted as existing
  ASSERT_EQ(efio_Flush(table->file, &err), 0);
  const std::string bytes = taviron::testing::ReadText(table->fileName);
  EXPECT_EQ(bytes, std::string("\1\0\0\0\x0d\x0c\x0b\x0a\x04\x03\x02\x01\xfe\xff\xff\xff", 16));
  etrn_TableClose(table);
}

// Undo to t = 5: added after 5 ends deleted by the undo, deleted after 5 (and added by it) comes
// back, the rest stays; counts move only on real transitions.
TEST_F(EtrnTest, UndoLastEdit) {
  struct Case {
    Record before, after;
    int32_t countChange;
  };
  const Case cases[] = {
      {{6, 0}, {6, 5}, -1}, // added after t: deleted by the undo
      {{1, 7}, {1, 0}, +1}, // deleted after t: back
      {{6, 7}, {6, 5}, 0},  // added and deleted after t: stays deleted, now by the undo
      {{6, 3}, {6, 5}, 0},  // deleted by an earlier undo: stays deleted
      {{6, 5}, {6, 5}, 0},  // deleted by this undo already
      {{1, 3}, {1, 3}, 0},  // deleted before t
      {{5, 5}, {5, 5}, 0},  // added and deleted in t
      {{1, 0}, {1, 0}, 0},  // untouched
      {{5, 0}, {5, 0}, 0},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    Etrn_Table *table = etrn_TableCreate(1, &err);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(etrn_TableRecordAdd(table, c.before.add, c.before.del, &err), 2);
    const int32_t undeleted = etrn_NumOfUndeletedRecs(table);
    EXPECT_EQ(etrn_UndoLastEdit(table, 5, &err), 0) << taviron::testing::Chain(err);
    EXPECT_EQ(Read(table, 2), c.after) << c.before.add << "," << c.before.del;
    EXPECT_EQ(etrn_NumOfUndeletedRecs(table), undeleted + c.countChange) << c.before.add << "," << c.before.del;
    EXPECT_EQ(etrn_ElementDeletedInUndo(table, 2), c.after.del > 0 && c.after.del < c.after.add ? 1 : 0);
    EXPECT_EQ(Read(table, 1), (Record{1, 0}));
    etrn_TableClose(table);
  }
}

// The undo reads the records in runs: records beyond the first run are undone too, and what it
// wrote is what a later read sees.
TEST_F(EtrnTest, UndoOverManyRecords) {
  ErrorSlot err;
  Etrn_Table *table = etrn_TableCreate(20000, &err);
  ASSERT_NE(table, nullptr);
  for (int32_t n = 2; n <= 20000; n += 3) ASSERT_EQ(etrn_ElementDelete(table, n, 9, &err), 20000 - (n + 1) / 3);
  for (int32_t i = 0; i < 10000; ++i) ASSERT_EQ(etrn_TableRecordAdd(table, 10, 0, &err), 20001 + i);
  ASSERT_EQ(etrn_ElementIsDeleted(table, 20000), 1);
  ASSERT_EQ(etrn_UndoLastEdit(table, 8, &err), 0);
  EXPECT_EQ(etrn_NumOfUndeletedRecs(table), 20000);
  EXPECT_EQ(Read(table, 20000), (Record{1, 0}));
  EXPECT_EQ(Read(table, 29999), (Record{10, 8}));
  etrn_TableClose(table);
}

// Numbers outside 1 to totalCount are refused with each operation's report; nothing changes.
TEST_F(EtrnTest, RefusesRecordNumbersOutside) {
  ErrorSlot err;
  Etrn_Table *table = etrn_TableCreate(2, &err);
  ASSERT_NE(table, nullptr);
  for (int32_t n : {0, -1, 3, INT32_MIN, INT32_MAX}) {
    int32_t add = -7;
    EXPECT_EQ(etrn_TableRecordRead(table, n, &add, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "etrn_TableRecordRead", ETRN_ERR_READ, "Error reading transaction record."));
    EXPECT_EQ(add, -7);
    EXPECT_EQ(etrn_TableRecordUpdate(table, n, 1, 0, &err), -1);
    EXPECT_TRUE(Reported(err, "etrn_TableRecordUpdate", ETRN_ERR_UPDATE, "Error writing transaction record."));
    EXPECT_EQ(etrn_ElementDelete(table, n, 4, &err), -1);
    EXPECT_TRUE(Reported(err, "etrn_ElementDelete", ETRN_ERR_DELETE, "Error returned from etrn_DelTranUpdate."));
    EXPECT_EQ(etrn_ElementUnDelete(table, n, &err), -1);
    EXPECT_TRUE(Reported(err, "etrn_ElementUnDelete", ETRN_ERR_UNDELETE, "Error returned from etrn_DelTranUpdate."));
    EXPECT_EQ(etrn_ElementIsDeleted(table, n), 0);
    EXPECT_EQ(etrn_ElementDeletedInUndo(table, n), 0);
    int32_t main = -7;
    EXPECT_EQ(etrn_TrueRecNumGet(table, n, &main, &err), -1);
    EXPECT_TRUE(Reported(err, "etrn_TrueRecNumGet", ETRN_ERR_READ, "Error reading transaction record."));
    EXPECT_EQ(main, -7);
  }
  EXPECT_EQ(etrn_TotalNumOfRecs(table), 2);
  EXPECT_EQ(etrn_NumOfUndeletedRecs(table), 2);
  ASSERT_EQ(efio_Flush(table->file, &err), 0);
  EXPECT_EQ(std::filesystem::file_size(table->fileName), 16u);
  EXPECT_EQ(etrn_UndoLastEdit(table, 0, &err), -1);
  EXPECT_TRUE(Reported(err, "etrn_UndoLastEdit", ETRN_ERR_UNDO_TRANSACTION));
  EXPECT_EQ(etrn_ElementDelete(table, 1, 0, nullptr), -1); // a null slot is accepted
  etrn_TableClose(table);
  etrn_TableClose(nullptr);
}

// A file cut short behind the table's back gives reports, not garbage.
TEST_F(EtrnTest, DamagedFile) {
  ErrorSlot err;
  Etrn_Table *table = etrn_TableCreate(3, &err);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(efio_Flush(table->file, &err), 0);
  ASSERT_EQ(::truncate(table->fileName, 12), 0);
  EXPECT_EQ(etrn_TableRecordRead(table, 2, nullptr, nullptr, &err), -1); // half a record left
  EXPECT_TRUE(Reported(err, "etrn_TableRecordRead", ETRN_ERR_READ));
  EXPECT_EQ(etrn_UndoLastEdit(table, 5, &err), -1);
  EXPECT_TRUE(Reported(err, "etrn_UndoLastEdit", ETRN_ERR_UNDO_READ, "Error returned from etrn_TableRecordRead."));
  EXPECT_TRUE(Reported(err->next, "etrn_TableRecordRead", ETRN_ERR_READ));
  etrn_TableClose(table);
}

TEST_F(EtrnTest, CreateFailures) {
  ErrorSlot err;
  {
    const std::string missing = dir_ / "missing";
    efio_DirectorySetTemporary(missing.c_str());
    EXPECT_EQ(etrn_TableCreate(2, &err), nullptr);
    EXPECT_TRUE(Reported(err, "etrn_TableCreate", ETRN_ERR_OPEN, "Error returned from efio_Open."));
    efio_DirectorySetTemporary(dir_.str().c_str());
  }
  Etrn_Table *made = nullptr;
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = etrn_TableCreate(4, e)) != nullptr; },
                                            [&] { etrn_TableClose(made); });
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

} // namespace
