// Siblings in hierarchical files: a walk over N siblings (first child, then next sibling after
// next sibling), N lookups of a sibling by name and N reads of a sibling's record by name, for
// 1e4 and 1e5 siblings; beside SQLite doing the same job on the same file with its own statements
// (one ordered scan, one indexed query per name, the same query reading the record), the floor of
// what the file's layout allows.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "ehfa.h"
#include "emif.h"

namespace {

std::string Name(int64_t i) { return "s" + std::to_string(i); }

// The folder of the files made and the files, removed when the program ends.
struct Files {
  std::string dir = [] {
    char pattern[] = "/tmp/ehfa_benchXXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "");
  }();
  std::map<int64_t, std::string> made;
  ~Files() {
    for (const auto &file : made) std::remove(file.second.c_str());
    if (!dir.empty()) std::remove(dir.c_str());
  }
};

// A file whose entry ":P" has `count` children "s0" ... (made once per count).
std::string Siblings(int64_t count) {
  static Files files;
  auto &made = files.made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  const std::string file = (files.dir.empty() ? std::string("/tmp") : files.dir) + "/siblings" + std::to_string(count) + ".img";
  Ehfa_File *f = ehfa_FileCreate(file.c_str(), nullptr, nullptr);
  const Emif_Design *design = emif_DesignCreate(f->dictionary, "Num", nullptr, EMIF_TYPE_S32, "value", 0);
  int32_t value = 0;
  ehfa_ObjectWrite(f, ":", "P", "Num", EHFA_LAST_CHILD, &value, design, nullptr);
  for (int64_t i = 0; i < count; ++i) {
    value = static_cast<int32_t>(i);
    ehfa_ObjectWrite(f, nullptr, Name(i).c_str(), "Num", i ? EHFA_NEXT : EHFA_LAST_CHILD, &value, design, nullptr);
  }
  ehfa_FileClose(f, nullptr);
  return made[count] = file;
}

void BM_SiblingWalk(benchmark::State &state) {
  const int64_t count = state.range(0);
  Ehfa_File *f = ehfa_FileOpen(Siblings(count).c_str(), "r", nullptr, nullptr);
  for (auto _ : state) {
    int64_t walked = 0;
    ehfa_EntrySeek(f, EHFA_PATH, ":P", nullptr);
    for (Ehfa_Entry *e = ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, nullptr); e;
         e = ehfa_EntrySeek(f, EHFA_NEXT, nullptr, nullptr))
      ++walked;
    if (walked != count) state.SkipWithError("the walk missed siblings");
  }
  state.SetItemsProcessed(state.iterations() * count);
  ehfa_FileClose(f, nullptr);
}

void BM_SiblingLookups(benchmark::State &state) {
  const int64_t count = state.range(0);
  Ehfa_File *f = ehfa_FileOpen(Siblings(count).c_str(), "r", nullptr, nullptr);
  for (auto _ : state) {
    int64_t found = 0;
    for (int64_t i = 0; i < count; ++i)
      found += ehfa_EntryPeek(f, EHFA_PATH_PEEK, (":P:" + Name(i)).c_str(), nullptr) != nullptr;
    if (found != count) state.SkipWithError("lookups missed siblings");
  }
  state.SetItemsProcessed(state.iterations() * count);
  ehfa_FileClose(f, nullptr);
}

void BM_NodeReads(benchmark::State &state) {
  const int64_t count = state.range(0);
  Ehfa_File *f = ehfa_FileOpen(Siblings(count).c_str(), "r", nullptr, nullptr);
  const Emif_Design *design = emif_FindDesignByName(f->dictionary, "Num", nullptr);
  for (auto _ : state) {
    int64_t read = 0;
    for (int64_t i = 0; i < count; ++i) {
      int32_t value = -1;
      read += ehfa_ObjectRead(f, nullptr, (":P:" + Name(i)).c_str(), EHFA_PATH_PEEK, &value, design, nullptr) &&
              value == i;
    }
    if (read != count) state.SkipWithError("reads missed records");
  }
  state.SetItemsProcessed(state.iterations() * count);
  ehfa_FileClose(f, nullptr);
}

// The same jobs through SQLite's own statements: one statement over the file of count siblings,
// read only.
struct SiblingStatement {
  sqlite3 *db = nullptr;
  sqlite3_stmt *statement = nullptr;
  SiblingStatement(int64_t count, const char *sql) {
    sqlite3_open_v2(Siblings(count).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  }
  ~SiblingStatement() {
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  SiblingStatement(const SiblingStatement &) = delete;
  SiblingStatement &operator=(const SiblingStatement &) = delete;
};

void BM_SqliteSiblingWalk(benchmark::State &state) {
  const int64_t count = state.range(0);
  const SiblingStatement query(count, "SELECT e.id, e.name FROM entry e, entry p WHERE p.parent = 1 AND p.name = 'P' "
                                      "AND e.parent = p.id ORDER BY e.seq, e.id");
  sqlite3_stmt *walk = query.statement;
  for (auto _ : state) {
    int64_t walked = 0;
    while (sqlite3_step(walk) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(walk, 1));
      ++walked;
    }
    sqlite3_reset(walk);
    if (walked != count) state.SkipWithError("the walk missed siblings");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// The walk as the library makes it: one call per step, each its own read of the file (SQLite's
// own transaction per statement), so that a step sees what others committed since the last one;
// the next sibling found from the (seq, id) of the last, as the index of children orders them.
void BM_SqliteSiblingSteps(benchmark::State &state) {
  const int64_t count = state.range(0);
  const SiblingStatement first(count, "SELECT e.id, e.seq, e.name, e.parent FROM entry e, entry p WHERE "
                                      "p.parent = 1 AND p.name = 'P' AND e.parent = p.id ORDER BY e.seq, e.id LIMIT 1");
  const SiblingStatement next(count, "SELECT id, seq, name, parent FROM entry WHERE parent = ?3 AND (seq, id) > (?2, ?1) "
                                     "ORDER BY seq, id LIMIT 1");
  for (auto _ : state) {
    int64_t walked = 0;
    sqlite3_stmt *step = first.statement;
    while (sqlite3_step(step) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(step, 2));
      const sqlite3_int64 id = sqlite3_column_int64(step, 0), seq = sqlite3_column_int64(step, 1),
                          parent = sqlite3_column_int64(step, 3);
      sqlite3_reset(step);
      ++walked;
      step = next.statement;
      sqlite3_bind_int64(step, 1, id);
      sqlite3_bind_int64(step, 2, seq);
      sqlite3_bind_int64(step, 3, parent);
    }
    sqlite3_reset(step);
    if (walked != count) state.SkipWithError("the walk missed siblings");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_SqliteSiblingLookups(benchmark::State &state) {
  const int64_t count = state.range(0);
  const SiblingStatement query(count, "SELECT e.id FROM entry e, entry p WHERE p.parent = 1 AND p.name = 'P' "
                                      "AND e.parent = p.id AND e.name = ?1");
  sqlite3_stmt *lookup = query.statement;
  for (auto _ : state) {
    int64_t found = 0;
    for (int64_t i = 0; i < count; ++i) {
      const std::string name = Name(i);
      sqlite3_bind_text(lookup, 1, name.c_str(), -1, SQLITE_STATIC);
      found += sqlite3_step(lookup) == SQLITE_ROW;
      sqlite3_reset(lookup);
    }
    if (found != count) state.SkipWithError("lookups missed siblings");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// A record of the design "Num" is its one s32, little-endian.
void BM_SqliteNodeReads(benchmark::State &state) {
  const int64_t count = state.range(0);
  const SiblingStatement query(count, "SELECT e.data FROM entry e, entry p WHERE p.parent = 1 AND p.name = 'P' "
                                      "AND e.parent = p.id AND e.name = ?1");
  sqlite3_stmt *lookup = query.statement;
  for (auto _ : state) {
    int64_t read = 0;
    for (int64_t i = 0; i < count; ++i) {
      const std::string name = Name(i);
      sqlite3_bind_text(lookup, 1, name.c_str(), -1, SQLITE_STATIC);
      if (sqlite3_step(lookup) == SQLITE_ROW && sqlite3_column_bytes(lookup, 0) == 4) {
        const auto *bytes = static_cast<const uint8_t *>(sqlite3_column_blob(lookup, 0));
        const uint32_t value = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                               uint32_t{bytes[3]} << 24;
        read += static_cast<int32_t>(value) == i;
      }
      sqlite3_reset(lookup);
    }
    if (read != count) state.SkipWithError("reads missed records");
  }
  state.SetItemsProcessed(state.iterations() * count);
}

} // namespace

BENCHMARK(BM_SiblingWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiblingLookups)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeReads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSiblingWalk)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSiblingSteps)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSiblingLookups)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteNodeReads)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
