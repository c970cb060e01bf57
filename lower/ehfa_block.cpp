// The raster block table of hierarchical files, for the raster layers.
#include <climits>
#include <cstring>
#include <string>

#include "ehfa_internal.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace taviron::ehfa {

void (*openingHook)(const char *name) = nullptr;

int64_t CurrentEntryId(Ehfa_File *file) {
  if (!file || !file->internal || !StateOf(file).db) return 0;
  return StateOf(file).current;
}

namespace {

// Reads stored blocks from their rows straight into the caller's memory (one handle moved from
// row to row). A block's size comes from the handle: a query asking for it (length(data)) would
// copy every block that fits in its page.
class BlobReader {
public:
  explicit BlobReader(State &state) : state_(state) {}
  ~BlobReader() { Close(); }
  BlobReader(const BlobReader &) = delete;
  BlobReader &operator=(const BlobReader &) = delete;

  // Moves to the block of that row: true with its size (-1 when it holds no bytes: a null or a
  // number), false when the file fails (state.error set).
  bool Open(int64_t rowid, int32_t &size) {
    const int rc = blob_ ? sqlite3_blob_reopen(blob_, rowid)
                         : sqlite3_blob_open(state_.db, "main", "block", "data", rowid, 0, &blob_);
    if (rc == SQLITE_OK) {
      size = sqlite3_blob_bytes(blob_);
      return true;
    }
    if (rc == SQLITE_ERROR) { // a value of another type: the handle cannot move on from it
      Close();
      size = -1;
      return true;
    }
    Close();
    Fail();
    return false;
  }
  // Reads the size bytes of the block it is on, whose record keeps `header` bytes before them
  // (0: not known).
  bool Read(void *buffer, int32_t size, int32_t header) {
    const bool runs = size > 0 && !state_.transaction;
    if (runs && header > 0 && ReadBlobDirect(state_.db, blob_, buffer, size, header)) return true;
    if (runs) BeginBlobRead(state_.db, size);
    const int rc = size > 0 ? sqlite3_blob_read(blob_, buffer, size, 0) : SQLITE_OK;
    if (runs) EndBlobRead(state_.db);
    if (rc != SQLITE_OK) Fail();
    return rc == SQLITE_OK;
  }

private:
  void Close() {
    if (blob_) sqlite3_blob_close(blob_);
    blob_ = nullptr;
  }
  void Fail() {
    if (state_.error.empty()) state_.error = sqlite3_errmsg(state_.db);
  }
  State &state_;
  sqlite3_blob *blob_ = nullptr;
};

// Whether the entry is in the file, so that raster blocks may be stored for it (inside the
// write transaction: another handle may have deleted the entry since its layer found it, and
// blocks of no entry would be lost, and found again by an entry made later under its id). An
// entry is looked up once per transaction. False with a report.
bool EntryLive(Ehfa_File *file, int64_t entry, const char *reporter, Eerr_ErrorReport **err) {
  State &state = StateOf(file);
  if (entry != 0 && state.liveEntry == entry) return true;
  if (Exists(state, entry)) {
    state.liveEntry = entry;
    return true;
  }
  if (!SqlFailed(file, reporter, 3, err))
    lower::Report(err, reporter, 4, "Entry %lld of %s no longer exists", static_cast<long long>(entry), file->fileName);
  return false;
}

// The bytes a row of the tile table keeps before its tile of that size: the record's header (its
// length, the key's type, which stands in the row's number, and the tile's type: 12 + twice its
// size, in 7 bits a byte).
int32_t TileRecordHeader(int32_t size) {
  int32_t bytes = 3;
  for (int64_t type = 12 + 2 * int64_t{size}; type >= 128; type >>= 7) ++bytes;
  return bytes;
}

// The bytes a row of the block table keeps before its block of that size: the record's header
// (its length, the types of entry, row and col and the block's type) and the three integers' own
// bytes, as new files lay them out (0 and 1 in their types alone, others in the fewest of 1, 2,
// 3, 4, 6 or 8 bytes). A file that lays them out otherwise has its blocks read the usual way: the
// direct read checks where the block begins.
int32_t BlockRecordHeader(int64_t entry, int64_t row, int64_t col, int32_t size) {
  const auto body = [](int64_t v) -> int32_t {
    if (v == 0 || v == 1) return 0;
    for (const int32_t bytes : {1, 2, 3, 4, 6})
      if (v >= -(int64_t{1} << (8 * bytes - 1)) && v < (int64_t{1} << (8 * bytes - 1))) return bytes;
    return 8;
  };
  int32_t bytes = 5; // the header's length, the three integers' types, the block's type
  for (int64_t type = 12 + 2 * int64_t{size}; type >= 128; type >>= 7) ++bytes;
  return bytes + body(entry) + body(row) + body(col);
}

} // namespace

int32_t BlockRead(Ehfa_File *file, int64_t entry, int32_t row, int32_t col, void *buffer, int32_t size,
                  Eerr_ErrorReport **err) {
  static const char *const kReporter = "ehfa_BlockRead";
  lower::Clear(err);
  if (!Usable(file, kReporter, err)) return -1;
  State &state = StateOf(file);
  Query q(state, "SELECT rowid FROM block WHERE entry = ?1 AND row = ?2 AND col = ?3");
  q.Bind(1, entry).Bind(2, int64_t{row}).Bind(3, int64_t{col});
  if (!q.Step()) return SqlFailed(file, kReporter, 2, err) ? -1 : 0;
  BlobReader reader(state);
  int32_t stored = 0;
  if (!reader.Open(q.Int(0), stored)) return SqlFailed(file, kReporter, 2, err), -1;
  if (stored != size) {
    lower::Report(err, kReporter, 3, "Block (%d, %d) of entry %lld in %s holds %d bytes instead of %d", row, col,
                  static_cast<long long>(entry), file->fileName, stored, size);
    return -1;
  }
  if (!reader.Read(buffer, size, BlockRecordHeader(entry, row, col, size)))
    return SqlFailed(file, kReporter, 2, err), -1;
  return 1;
}

int32_t BlockRangeRead(Ehfa_File *file, int64_t entry, int32_t firstRow, int32_t lastRow, int32_t firstCol,
                       int32_t lastCol,
                       bool (*target)(void *context, int32_t row, int32_t col, int32_t size, uint8_t **into,
                                      Eerr_ErrorReport **err),
                       void *context, Eerr_ErrorReport **err) {
  static const char *const kReporter = "ehfa_BlockRead";
  lower::Clear(err);
  if (!Usable(file, kReporter, err)) return -1;
  State &state = StateOf(file);
  Query q(state, "SELECT row, col, rowid FROM block WHERE entry = ?1 AND row BETWEEN ?2 AND ?3 "
                 "AND col BETWEEN ?4 AND ?5 ORDER BY row, col");
  q.Bind(1, entry).Bind(2, int64_t{firstRow}).Bind(3, int64_t{lastRow});
  q.Bind(4, int64_t{firstCol}).Bind(5, int64_t{lastCol});
  BlobReader reader(state);
  while (q.Step()) {
    int32_t size = 0;
    if (!reader.Open(q.Int(2), size)) break;
    uint8_t *into = nullptr;
    const int64_t row = q.Int(0), col = q.Int(1);
    if (!target(context, static_cast<int32_t>(row), static_cast<int32_t>(col), size, &into, err)) return -1;
    if (into && !reader.Read(into, size, BlockRecordHeader(entry, row, col, size))) break;
  }
  return SqlFailed(file, kReporter, 2, err) ? -1 : 0;
}

int32_t BlockWrite(Ehfa_File *file, int64_t entry, int32_t row, int32_t col, const void *data, int32_t size,
                   Eerr_ErrorReport **err) {
  static const char *const kReporter = "ehfa_BlockWrite";
  lower::Clear(err);
  if (!Usable(file, kReporter, err) || !Writable(file, kReporter, 2, err)) return -1;
  State &state = StateOf(file);
  if (!Begin(file)) return SqlFailed(file, kReporter, 3, err), -1;
  if (!EntryLive(file, entry, kReporter, err)) return -1;
  Query q(state, "INSERT OR REPLACE INTO block(entry, row, col, data) VALUES(?1, ?2, ?3, ?4)");
  static const uint8_t kEmpty = 0;
  q.Bind(1, entry).Bind(2, int64_t{row}).Bind(3, int64_t{col});
  q.BindStaticBlob(4, size > 0 ? data : &kEmpty, size); // stepped before the caller's bytes change
  if (!q.Run()) return SqlFailed(file, kReporter, 3, err), -1;
  state.changed = true;
  return 0;
}

namespace {

// Deletes the tiles of the entry but those of the numbers in keep (sorted), a range between them
// at a time. False after a failed statement (state.error set).
bool DeleteTiles(State &state, int64_t entry, std::span<const int64_t> keep) {
  int64_t from = 0;
  for (std::size_t i = 0; i <= keep.size(); ++i) {
    const int64_t to = i < keep.size() ? keep[i] - 1 : kMaxTiles - 1;
    if (to >= from) {
      Query q(state, "DELETE FROM tile WHERE id BETWEEN ?1 AND ?2");
      q.Bind(1, TileKey(entry, from)).Bind(2, TileKey(entry, to));
      if (!q.Run()) return false;
    }
    if (i < keep.size()) from = keep[i] + 1;
  }
  return true;
}

} // namespace

int32_t BlocksDelete(Ehfa_File *file, int64_t entry, Eerr_ErrorReport **err, std::span<const int64_t> keep) {
  static const char *const kReporter = "ehfa_BlocksDelete";
  lower::Clear(err);
  if (!Usable(file, kReporter, err) || !Writable(file, kReporter, 2, err)) return -1;
  State &state = StateOf(file);
  if (!Begin(file)) return SqlFailed(file, kReporter, 3, err), -1;
  {
    Query q(state, "DELETE FROM block WHERE entry = ?1");
    q.Bind(1, entry);
    if (!q.Run()) return SqlFailed(file, kReporter, 3, err), -1;
  }
  const int tiles = HasTiles(state);
  if (tiles < 0) return SqlFailed(file, kReporter, 3, err), -1;
  if (tiles > 0) {
    // Only entries 1 to kMaxTiledEntry have tiles: the keys of another entry's would leave the
    // 64-bit row ids, and wrapped round they would name the tiles of some other entry.
    if (entry >= 1 && entry <= kMaxTiledEntry && !DeleteTiles(state, entry, keep))
      return SqlFailed(file, kReporter, 3, err), -1;
    Query q(state, "DELETE FROM tiling WHERE entry = ?1");
    q.Bind(1, entry);
    if (!q.Run()) return SqlFailed(file, kReporter, 3, err), -1;
  }
  state.changed = true;
  return 0;
}

int HasTiles(State &state) {
  // Tables of tiles, once committed, stay: a file found with them outside a change of its own is
  // not asked again.
  if (state.tiles) return 1;
  Query q(state, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('tile', 'tiling')");
  if (!q.Step()) return -1;
  const bool found = q.Int(0) == 2;
  if (found && !state.transaction) state.tiles = true;
  return found ? 1 : 0;
}

int32_t TilingRead(Ehfa_File *file, int64_t entry, int32_t &across, int32_t &down, Eerr_ErrorReport **err) {
  static const char *const kReporter = "ehfa_TilingRead";
  lower::Clear(err);
  if (!Usable(file, kReporter, err)) return -1;
  State &state = StateOf(file);
  ReadScope scope(state);
  const int tiles = HasTiles(state);
  if (tiles <= 0) return SqlFailed(file, kReporter, 2, err) ? -1 : 0;
  Query q(state, "SELECT across, down FROM tiling WHERE entry = ?1");
  q.Bind(1, entry);
  if (!q.Step()) return SqlFailed(file, kReporter, 2, err) ? -1 : 0;
  const int64_t a = q.Int(0), d = q.Int(1);
  if (a < 1 || d < 1 || a > INT32_MAX || d > INT32_MAX || entry < 1 || entry > kMaxTiledEntry) {
    lower::Report(err, kReporter, 3, "Invalid tiling %lld x %lld of entry %lld in %s", static_cast<long long>(a),
                  static_cast<long long>(d), static_cast<long long>(entry), file->fileName);
    return -1;
  }
  across = static_cast<int32_t>(a);
  down = static_cast<int32_t>(d);
  return 1;
}

int32_t TilingWrite(Ehfa_File *file, int64_t entry, int32_t across, int32_t down, Eerr_ErrorReport **err,
                    std::span<const int64_t> keep) {
  static const char *const kReporter = "ehfa_TilingWrite";
  lower::Clear(err);
  if (!Usable(file, kReporter, err) || !Writable(file, kReporter, 2, err)) return -1;
  State &state = StateOf(file);
  if (!Begin(file)) return SqlFailed(file, kReporter, 3, err), -1;
  // A file made before tiles gets their tables with its first tiled entry.
  if (!Exec(state, "CREATE TABLE IF NOT EXISTS tile(id INTEGER PRIMARY KEY, data BLOB);"
                   "CREATE TABLE IF NOT EXISTS tiling(entry INTEGER PRIMARY KEY, across INTEGER NOT NULL, "
                   "down INTEGER NOT NULL)"))
    return SqlFailed(file, kReporter, 3, err), -1;
  // Tiles a writer unaware of them left behind with an entry of this id go first.
  if (!DeleteTiles(state, entry, keep)) return SqlFailed(file, kReporter, 3, err), -1;
  Query q(state, "INSERT OR REPLACE INTO tiling(entry, across, down) VALUES(?1, ?2, ?3)");
  q.Bind(1, entry).Bind(2, int64_t{across}).Bind(3, int64_t{down});
  if (!q.Run()) return SqlFailed(file, kReporter, 3, err), -1;
  state.changed = true;
  return 0;
}

namespace {

// The bytes the connection's page cache holds; 0 when they cannot be asked (then no tile is
// written in place).
int64_t PageCacheBytes(State &state) {
  Query pages(state, "PRAGMA cache_size"); // pages, or KiB when negative
  const int64_t cache = pages.Step() ? pages.Int(0) : 0;
  Query size(state, "PRAGMA page_size");
  const int64_t page = size.Step() ? size.Int(0) : 0;
  state.error.clear(); // a failure here only keeps the plain insert
  return cache < 0 ? -cache * 1024 : cache * page;
}

// Whether tile `key` is stored: 1 yes, 0 no, -1 when the file fails (state.error set).
int TileStored(State &state, int64_t key) {
  Query q(state, "SELECT 1 FROM tile WHERE id = ?1");
  q.Bind(1, key);
  if (q.Step()) return 1;
  return state.error.empty() ? 0 : -1;
}

} // namespace

TileWriter::TileWriter(Ehfa_File *file) : file_(file) {}

TileWriter::~TileWriter() {
  if (blob_) sqlite3_blob_close(blob_);
}

bool TileWriter::InsertInPlace(int64_t key, const void *data, int32_t size) {
  State &state = StateOf(file_);
  {
    Query q(state, "INSERT INTO tile(id, data) VALUES(?1, zeroblob(?2))");
    q.Bind(1, key).Bind(2, int64_t{size});
    if (!q.Run()) return false;
  }
  int rc = blob_ ? sqlite3_blob_reopen(blob_, key) : SQLITE_ERROR;
  if (rc != SQLITE_OK) { // no handle yet, or one that cannot move on: a new one
    if (blob_) sqlite3_blob_close(blob_);
    blob_ = nullptr;
    rc = sqlite3_blob_open(state.db, "main", "tile", "data", key, 1, &blob_);
  }
  if (rc == SQLITE_OK) rc = sqlite3_blob_write(blob_, data, size, 0);
  if (rc == SQLITE_OK) return true;
  state.error = sqlite3_errmsg(state.db);
  if (blob_) sqlite3_blob_close(blob_);
  blob_ = nullptr;
  return false;
}

int32_t TileWriter::Write(int64_t key, const void *data, int32_t size, bool fresh, Eerr_ErrorReport **err) {
  static const char *const kReporter = "ehfa_TileWrite";
  lower::Clear(err);
  if (!Usable(file_, kReporter, err) || !Writable(file_, kReporter, 2, err)) return -1;
  State &state = StateOf(file_);
  if (!Begin(file_)) return SqlFailed(file_, kReporter, 3, err), -1;
  if (!EntryLive(file_, key / kMaxTiles, kReporter, err)) return -1;
  if (roomBytes_ < 0) roomBytes_ = PageCacheBytes(state);
  // A tile not stored yet goes into its pages with one copy when they all stay in the page cache
  // from the insert to the write; any other is bound to the insert, which copies it into a record
  // and that into the pages (the first pages of a tile too large for that would be written out
  // and read back), and a stored one is written over in place.
  if (size > 0 && int64_t{size} <= roomBytes_ / 4 * 3) {
    const int stored = fresh ? 0 : TileStored(state, key);
    if (stored < 0) return SqlFailed(file_, kReporter, 3, err), -1;
    if (stored == 0) {
      if (!InsertInPlace(key, data, size)) return SqlFailed(file_, kReporter, 3, err), -1;
      state.changed = true;
      return 0;
    }
  }
  Query q(
      state,
      fresh ? "INSERT INTO tile(id, data) VALUES(?1, ?2)"
            : "INSERT INTO tile(id, data) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET data = excluded.data");
  static const uint8_t kEmpty = 0;
  q.Bind(1, key);
  q.BindStaticBlob(2, size > 0 ? data : &kEmpty, size); // stepped before the caller's bytes change
  if (!q.Run()) return SqlFailed(file_, kReporter, 3, err), -1;
  state.changed = true;
  return 0;
}

TileReader::TileReader(Ehfa_File *file) : file_(file) {
  State &state = StateOf(file);
  own_ = state.db && !state.transaction && sqlite3_get_autocommit(state.db);
}

TileReader::~TileReader() {
  State &state = StateOf(file_);
  if (blob_) sqlite3_blob_close(blob_);
  if (scope_ && !RunCached(state, "COMMIT")) RunCached(state, "ROLLBACK");
}

int TileReader::Open(int64_t key) {
  State &state = StateOf(file_);
  const int rc = blob_ ? sqlite3_blob_reopen(blob_, key) : sqlite3_blob_open(state.db, "main", "tile", "data", key, 0, &blob_);
  if (rc != SQLITE_OK) {
    // The handle cannot move on from a row it could not open: no such row, or a value that is no
    // blob.
    if (blob_) sqlite3_blob_close(blob_);
    blob_ = nullptr;
  }
  return rc;
}

int32_t TileReader::Read(int64_t key, void *buffer, int32_t size, Eerr_ErrorReport **err) {
  static const char *const kReporter = "ehfa_TileRead";
  lower::Clear(err);
  if (!Usable(file_, kReporter, err)) return -1;
  State &state = StateOf(file_);
  // A second tile is read in the read transaction of the first: the handle that read the first
  // holds the file's read lock, which the transaction keeps from here on.
  if (own_ && !scope_ && blob_) scope_ = RunCached(state, "BEGIN");
  int rc = Open(key);
  if (rc == SQLITE_ERROR && own_ && !scope_) {
    // The read lock went with the handle: this tile and those after it are read in a transaction.
    scope_ = RunCached(state, "BEGIN");
    if (scope_) rc = Open(key);
  }
  if (rc == SQLITE_OK) {
    const int stored = sqlite3_blob_bytes(blob_);
    if (stored != size) {
      lower::Report(err, kReporter, 3, "Tile %lld of entry %lld in %s holds %d bytes instead of %d",
                    static_cast<long long>(key % kMaxTiles), static_cast<long long>(key / kMaxTiles),
                    file_->fileName, stored, size);
      return -1;
    }
    const bool runs = !state.transaction;
    if (runs && ReadBlobDirect(state.db, blob_, buffer, size, TileRecordHeader(size))) return 1;
    if (runs) BeginBlobRead(state.db, size);
    const int read = sqlite3_blob_read(blob_, buffer, size, 0);
    if (runs) EndBlobRead(state.db);
    if (read == SQLITE_OK) return 1;
    state.error = sqlite3_errmsg(state.db);
    return SqlFailed(file_, kReporter, 2, err), -1;
  }
  if (rc != SQLITE_ERROR) {
    state.error = sqlite3_errmsg(state.db);
    return SqlFailed(file_, kReporter, 2, err), -1;
  }
  Query q(state, "SELECT typeof(data) FROM tile WHERE id = ?1");
  q.Bind(1, key);
  if (!q.Step()) return SqlFailed(file_, kReporter, 2, err) ? -1 : 0;
  lower::Report(err, kReporter, 3, "Tile %lld of entry %lld in %s holds a %s instead of %d bytes",
                static_cast<long long>(key % kMaxTiles), static_cast<long long>(key / kMaxTiles), file_->fileName,
                q.Text(0).c_str(), size);
  return -1;
}

} // namespace taviron::ehfa
