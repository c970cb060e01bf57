// Stored compositions, damaged, read back: a composition or a report, never a crash or a leak.
// The input is a hierarchical file (its length is the page size times the page count of its
// header; the seeds are files the round-trip tests wrote) followed by edits made to it at the SQL
// level before it is read: node names, layer-type texts and other record bytes, counts and
// string counts at any offset, entries deleted and design definitions patched. Each edit is an
// operation byte and its values:
//   0 entry, name          rename the entry
//   1 entry, type          change the entry's design name
//   2 entry, offset, bytes overwrite the entry's record bytes from offset (growing it)
//   3 entry, length        cut the entry's record to length bytes
//   4 entry, offset, word  put a 32-bit little-endian word into the record at offset
//   5 entry                delete the entry (its children stay, orphaned)
//   6 design, offset, bytes overwrite a design definition from offset
// An entry or design is chosen by its place in the table (modulo its size); offsets and lengths
// are two bytes, words four; texts and byte strings end at a byte 0x01 (Reader::Part).
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "emap.h"
#include "fuzz_support.h"

namespace {

using taviron::fuzz::Reader;

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

// The length of the hierarchical file at the start of the input: page size times page count.
size_t FileLength(const uint8_t *data, size_t size) {
  if (size < 100) return size;
  uint32_t page = (uint32_t{data[16]} << 8) | data[17];
  if (page == 1) page = 65536;
  const uint32_t pages =
      (uint32_t{data[28]} << 24) | (uint32_t{data[29]} << 16) | (uint32_t{data[30]} << 8) | uint32_t{data[31]};
  const uint64_t length = uint64_t{page} * pages;
  return length == 0 || length > size ? size : static_cast<size_t>(length);
}

struct Statement {
  sqlite3_stmt *statement = nullptr;
  Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
  ~Statement() { sqlite3_finalize(statement); }
  explicit operator bool() const { return statement != nullptr; }
};

// The rowid of the n-th row of the table (modulo its count); 0 when it is empty.
int64_t Pick(sqlite3 *db, const char *table, const char *key, uint32_t n) {
  const std::string count = std::string("SELECT count(*) FROM ") + table;
  Statement c(db, count.c_str());
  if (!c || sqlite3_step(c.statement) != SQLITE_ROW) return 0;
  const int64_t rows = sqlite3_column_int64(c.statement, 0);
  if (rows <= 0) return 0;
  const std::string sql = std::string("SELECT ") + key + " FROM " + table + " ORDER BY " + key + " LIMIT 1 OFFSET ?1";
  Statement s(db, sql.c_str());
  if (!s) return 0;
  sqlite3_bind_int64(s.statement, 1, static_cast<int64_t>(n) % rows);
  return sqlite3_step(s.statement) == SQLITE_ROW ? sqlite3_column_int64(s.statement, 0) : 0;
}

// The blob of a row, patched by `change`, stored back.
template <class Change> void Patch(sqlite3 *db, const char *table, const char *column, int64_t row, Change change) {
  const std::string read = std::string("SELECT ") + column + " FROM " + table + " WHERE rowid = ?1";
  std::string bytes;
  {
    Statement s(db, read.c_str());
    if (!s) return;
    sqlite3_bind_int64(s.statement, 1, row);
    if (sqlite3_step(s.statement) != SQLITE_ROW) return;
    const void *blob = sqlite3_column_blob(s.statement, 0);
    bytes.assign(static_cast<const char *>(blob ? blob : ""), static_cast<size_t>(sqlite3_column_bytes(s.statement, 0)));
  }
  change(bytes);
  const std::string write = std::string("UPDATE ") + table + " SET " + column + " = ?1 WHERE rowid = ?2";
  Statement u(db, write.c_str());
  if (!u) return;
  sqlite3_bind_blob(u.statement, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(u.statement, 2, row);
  sqlite3_step(u.statement);
}

void SetText(sqlite3 *db, const char *column, int64_t row, const std::string &text) {
  const std::string sql = std::string("UPDATE entry SET ") + column + " = ?1 WHERE id = ?2";
  Statement u(db, sql.c_str());
  if (!u) return;
  sqlite3_bind_text(u.statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(u.statement, 2, row);
  sqlite3_step(u.statement);
}

void Edit(const std::string &path, Reader &in) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; BEGIN", nullptr, nullptr, nullptr);
  for (int edits = 0; in.More() && edits < 64; ++edits) {
    const uint8_t op = in.Byte() % 7;
    const uint32_t which = in.Byte();
    if (op == 6) {
      const int64_t design = Pick(db, "design", "rowid", which);
      const size_t offset = in.Word(2);
      const std::string bytes = in.Part();
      Patch(db, "design", "definition", design, [&](std::string &b) {
        if (offset <= b.size()) b.replace(offset, bytes.size(), bytes);
      });
      continue;
    }
    const int64_t entry = Pick(db, "entry", "id", which);
    switch (op) { // the edit operations of the input
    case 0:
      SetText(db, "name", entry, in.Part());
      break;
    case 1:
      SetText(db, "type", entry, in.Part());
      break;
    case 2: {
      const size_t offset = in.Word(2);
      const std::string bytes = in.Part();
      Patch(db, "entry", "data", entry, [&](std::string &b) {
        if (offset <= b.size()) b.replace(offset, bytes.size(), bytes);
      });
      break;
    }
    case 3: {
      const size_t length = in.Word(2);
      Patch(db, "entry", "data", entry, [&](std::string &b) {
        if (length < b.size()) b.resize(length);
      });
      break;
    }
    case 4: {
      const size_t offset = in.Word(2);
      const uint32_t word = in.Word(4);
      Patch(db, "entry", "data", entry, [&](std::string &b) {
        for (size_t i = 0; i < 4 && offset + i < b.size(); ++i) b[offset + i] = static_cast<char>(word >> (8 * i));
      });
      break;
    }
    default: {
      Statement d(db, "DELETE FROM entry WHERE id = ?1 AND id <> 1");
      if (d) {
        sqlite3_bind_int64(d.statement, 1, entry);
        sqlite3_step(d.statement);
      }
    }
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  static FILE *const sink = std::fopen("/dev/null", "w");
  const std::string path = taviron::fuzz::ScratchFile("composition.map");
  const size_t length = FileLength(data, size);
  if (!taviron::fuzz::WriteFile(path, data, length)) return 0;
  Reader edits{data + length, size - length};
  const bool verify = edits.More() && (data[length] & 0x80) != 0;
  Edit(path, edits);
  Eerr_ErrorReport *err = nullptr;
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r", nullptr, &err);
  Drop(&err);
  if (file) {
    Emap_VueReader reader{};
    reader.file = file;
    reader.verify = verify ? 1 : 0;
    Emap_Composition *composition = emap_CompositionReadFromVue(&reader, ":", "Map Composition", &err);
    if (!composition && !err) __builtin_trap(); // a failure always says why
    Drop(&err);
    if (composition) {
      if (sink) emap_CompositionPrint(sink, composition, nullptr);
      emap_CompositionDelete(composition, &err);
      Drop(&err);
    }
    ehfa_FileClose(file, &err);
    Drop(&err);
  }
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
