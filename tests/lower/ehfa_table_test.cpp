// The table of records by entry id that the tree cache and the handed-out entry records live in:
// every record is found again by its id, never moves while the table grows, and ids that share a
// home (runs of ids that follow each other, ids far apart, negative ids) stay apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "ehfa_internal.h"

namespace {

using taviron::ehfa::IdTable;

struct Record {
  int64_t value = 0;
  bool touched = false;
};

TEST(EhfaIdTable, RecordsAreFoundByTheirIdsAndStayInPlaceAsTheTableGrows) {
  struct Case {
    const char *what;
    std::vector<int64_t> ids;
  };
  const auto range = [](int64_t from, int64_t count, int64_t stride) {
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < count; ++i) ids.push_back(from + i * stride);
    return ids;
  };
  std::vector<int64_t> mixed = range(2, 3000, 1);
  for (int64_t id : range(1'000'000, 500, 16)) mixed.push_back(id); // other runs, interleaved below
  for (int64_t id : range(-40, 30, 1)) mixed.push_back(id);
  mixed.insert(mixed.end(), {INT64_MAX, INT64_MIN, INT64_MAX - 1, 0});
  const Case cases[] = {
      {"ids that follow each other", range(2, 5000, 1)},
      {"one id of each run", range(0, 4000, 16)},
      {"ids a power of two apart", range(7, 3000, 1 << 12)},
      {"ids made in reverse", range(9000, 4000, -1)},
      {"runs, far ids, negative and extreme ids", mixed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    IdTable<Record> table;
    std::map<int64_t, Record *> placed;
    for (int64_t id : c.ids) {
      ASSERT_EQ(nullptr, table.Find(id)) << id;
      Record &record = table.Get(id);
      EXPECT_EQ(0, record.value) << id; // new records start empty
      record.value = id ^ 0x5555;
      placed[id] = &record;
    }
    ASSERT_EQ(c.ids.size(), table.size());
    for (const auto &[id, record] : placed) {
      EXPECT_EQ(record, table.Find(id)) << id;
      EXPECT_EQ(record, &table.Get(id)) << id; // asked again, the same record
      EXPECT_EQ(id ^ 0x5555, record->value) << id;
    }
    EXPECT_EQ(c.ids.size(), table.size());
    for (int64_t absent : {int64_t{1}, int64_t{-41}, int64_t{999'999}, int64_t{INT64_MIN + 1}}) {
      if (!placed.count(absent)) {
        EXPECT_EQ(nullptr, table.Find(absent)) << absent;
      }
    }
    std::set<Record *> visited;
    table.ForEach([&](Record &record) {
      EXPECT_FALSE(record.touched);
      record.touched = true;
      visited.insert(&record);
    });
    EXPECT_EQ(c.ids.size(), visited.size());
    table.clear();
    EXPECT_EQ(0u, table.size());
    EXPECT_EQ(nullptr, table.Find(c.ids.front()));
  }
}

// Records added without a place are seen by ForEach and counted at once, found by id only once
// placed, and stay where they were through growth and placing.
TEST(EhfaIdTable, AddedRecordsAreFoundOnceTheyArePlaced) {
  IdTable<Record> table;
  std::map<int64_t, Record *> placed;
  for (int64_t id = 1; id <= 3000; id += 2) placed[id] = &table.Get(id); // their slots grow meanwhile
  std::map<int64_t, Record *> added;
  for (int64_t id = 2; id <= 6000; id += 2) {
    Record &record = table.Add(id);
    EXPECT_EQ(0, record.value) << id;
    record.value = id;
    added[id] = &record;
  }
  EXPECT_EQ(placed.size() + added.size(), table.size());
  for (const auto &[id, record] : added) EXPECT_EQ(nullptr, table.Find(id)) << id;
  std::set<Record *> visited;
  table.ForEach([&](Record &record) { visited.insert(&record); });
  EXPECT_EQ(placed.size() + added.size(), visited.size());
  table.Place();
  EXPECT_EQ(placed.size() + added.size(), table.size());
  for (const auto *records : {&placed, &added})
    for (const auto &[id, record] : *records) {
      EXPECT_EQ(record, table.Find(id)) << id;
      EXPECT_EQ(record, &table.Get(id)) << id;
    }
  for (const auto &[id, record] : added) EXPECT_EQ(id, record->value) << id;
  EXPECT_EQ(placed.size() + added.size(), table.size()); // asking again made none
  table.Place(); // nothing left to place
  EXPECT_EQ(placed.size() + added.size(), table.size());
}

// A table moved keeps its records where they were and leaves an empty, usable table behind; the
// records a table lets go of (cleared, moved over or ended) come to later tables empty.
TEST(EhfaIdTable, MovedTablesKeepTheirRecordsAndLaterTablesStartEmpty) {
  std::map<int64_t, Record *> placed;
  IdTable<Record> kept;
  {
    IdTable<Record> table;
    for (int64_t id = 1; id <= 3000; ++id) {
      Record &record = table.Get(id);
      record.value = id;
      placed[id] = &record;
    }
    kept.Get(9000).value = 9; // its own record goes when the table is moved over it
    kept = std::move(table);
    EXPECT_EQ(0u, table.size());
    EXPECT_EQ(nullptr, table.Find(1));
    table.Get(5).value = 5; // usable again; its record goes as it ends
  }
  IdTable<Record> moved(std::move(kept));
  EXPECT_EQ(0u, kept.size());
  ASSERT_EQ(placed.size(), moved.size());
  EXPECT_EQ(nullptr, moved.Find(9000));
  for (const auto &[id, record] : placed) {
    EXPECT_EQ(record, moved.Find(id)) << id;
    EXPECT_EQ(id, record->value) << id;
  }
  moved.clear();
  for (int round = 0; round < 2; ++round) {
    IdTable<Record> later;
    for (int64_t id = 1; id <= 4000; ++id) {
      Record &record = later.Get(id * 7);
      EXPECT_EQ(0, record.value) << id;
      EXPECT_FALSE(record.touched) << id;
      record.value = id;
      record.touched = true;
    }
  }
}

} // namespace
