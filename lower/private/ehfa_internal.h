// The hierarchical files' C++ side, for the families of the layer: the saved current entry, the
// raster block table, and what the units of the family share. Not part of the C interface.
//
// A file is one SQLite database. Schema (application_id 0x54564846, "TVHF"):
//   entry(id INTEGER PRIMARY KEY, parent INTEGER, seq INTEGER, name TEXT, type TEXT,
//         mtime REAL, data BLOB)   -- the root has parent NULL; siblings are ordered by seq, id;
//                                     indexed on (parent, seq) and (parent, name, seq)
//   design(name TEXT PRIMARY KEY, definition BLOB)   -- the file's dictionary, in adding order
//   block(entry INTEGER, row INTEGER, col INTEGER, data BLOB)   -- raster blocks of an entry
//   tile(id INTEGER PRIMARY KEY, data BLOB)   -- raster tiles of several blocks; id = entry << 32 | tile
//   tiling(entry INTEGER PRIMARY KEY, across INTEGER, down INTEGER)   -- blocks per tile of an entry
//   spent(id INTEGER PRIMARY KEY, top INTEGER)   -- one row: the highest entry id ever given
// (the tile and tiling tables are made with the first tiled entry of a file, spent with its
// first delete; entry ids are never given twice).
// A record is kept in `data` in its design's external form (emif_codec.cpp); `type` names the
// design.
#ifndef TAVIRON_LOWER_EHFA_INTERNAL_H
#define TAVIRON_LOWER_EHFA_INTERNAL_H

#include <sqlite3.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ehfa.h"
#include "emif_internal.h"
#include "ownership.h"

/* Saves the current entry of a file and puts it back when it goes out of scope, unless the
   operation keeps its move (restore = false). */
class EhfaSavedEntry {
public:
  explicit EhfaSavedEntry(Ehfa_File *file) : file_(file) {
    position_ = ehfa_EntryPositionGet(file, &problem);
  }
  ~EhfaSavedEntry() {
    if (restore && position_) ehfa_EntryPositionSet(file_, position_, nullptr);
    ehfa_EntryPositionFree(position_);
  }
  EhfaSavedEntry(const EhfaSavedEntry &) = delete;
  EhfaSavedEntry &operator=(const EhfaSavedEntry &) = delete;

  bool Saved() const { return position_ != nullptr; }
  const Ehfa_EntryPosition *Position() const { return position_; }
  /* The report of a failed save: the caller hands it on. */
  taviron::lower::CalleeReport problem;
  bool restore = true;

private:
  Ehfa_File *file_;
  Ehfa_EntryPosition *position_ = nullptr;
};

/* Raster blocks: the block table of a file keeps blocks of bytes under (entry, row, column).
   The raster layers (eimg) reach it through these calls.
   Blocks are written inside the file's lazy transaction (committed with the other changes) and
   deleted with their entry; stored blocks are read straight into the caller's memory. Reports
   name ehfa_BlockRead, ehfa_BlockWrite, ehfa_BlocksDelete. */
namespace taviron::ehfa {
/* The id of the current entry (the entry a layer record was just read from or written to); 0
   for an unusable file. */
int64_t CurrentEntryId(Ehfa_File *file);
/* Reads block (row, col) of the entry into buffer: 1 when it is there, 0 when it was never
   written (buffer untouched), -1 with a report when the stored block is not exactly size bytes
   or the file fails. */
int32_t BlockRead(Ehfa_File *file, int64_t entry, int32_t row, int32_t col, void *buffer,
                  int32_t size, Eerr_ErrorReport **err);
/* Reads every stored block (r, c) of the entry with firstRow <= r <= lastRow and firstCol <= c
   <= lastCol, in row then column order, with one query (and so under one read lock of the file):
   target(context, r, c, size, &into, err) tells where its size bytes go (into left null: the
   block is skipped) or fails with its own report in err (false). 0, or -1 with a report. */
int32_t BlockRangeRead(Ehfa_File *file, int64_t entry, int32_t firstRow, int32_t lastRow, int32_t firstCol,
                       int32_t lastCol,
                       bool (*target)(void *context, int32_t row, int32_t col, int32_t size, uint8_t **into,
                                      Eerr_ErrorReport **err),
                       void *context, Eerr_ErrorReport **err);
/* Stores (or replaces) block (row, col) of the entry. 0, or -1 with a report. */
int32_t BlockWrite(Ehfa_File *file, int64_t entry, int32_t row, int32_t col, const void *data,
                   int32_t size, Eerr_ErrorReport **err);
/* Deletes every block and tile of the entry, and its tiling, but the tiles of the numbers in keep
   (sorted; their writer writes over them in the same transaction). 0, or -1 with a report. */
int32_t BlocksDelete(Ehfa_File *file, int64_t entry, Eerr_ErrorReport **err,
                     std::span<const int64_t> keep = {});

/* Tiles: an entry whose raster is kept in tiles of across x down blocks has a row in the tiling
   table, and each tile is one row of the tile table, its row id the entry's id in the upper 32
   bits and the tile's number in the lower ones. Reports name ehfa_TileRead, ehfa_TileWrite,
   ehfa_TilingRead, ehfa_TilingWrite. */
inline constexpr int64_t kMaxTiledEntry = (int64_t{1} << 31) - 1; // entries of tiles have smaller ids
inline constexpr int64_t kMaxTiles = int64_t{1} << 32;              // tiles an entry holds at most
inline int64_t TileKey(int64_t entry, int64_t tile) { return entry * kMaxTiles + tile; }
/* The tiling of the entry: 1 found (across and down set), 0 none (its raster is in blocks), -1
   with a report. */
int32_t TilingRead(Ehfa_File *file, int64_t entry, int32_t &across, int32_t &down, Eerr_ErrorReport **err);
/* Records the tiling of the entry in the file's open transaction (the tables made when the file
   has none yet), deleting the tiles of the entry but those of the numbers in keep (sorted). 0, or
   -1 with a report. */
int32_t TilingWrite(Ehfa_File *file, int64_t entry, int32_t across, int32_t down, Eerr_ErrorReport **err,
                    std::span<const int64_t> keep = {});
/* Stores tiles in the file's open transaction, one blob handle moved from tile to tile. The
   handle ends with the writer, which the caller ends before the transaction (a handle still open
   keeps the commit from going through); the caller holds the file for the writer's life. */
class TileWriter {
public:
  explicit TileWriter(Ehfa_File *file);
  ~TileWriter();
  TileWriter(const TileWriter &) = delete;
  TileWriter &operator=(const TileWriter &) = delete;
  /* Stores tile `key`: a plain insert when the caller knows the tile is not stored yet (fresh),
     else written over the stored one in place (the pages whose bytes do not change are not
     written again). 0, or -1 with a report. */
  int32_t Write(int64_t key, const void *data, int32_t size, bool fresh, Eerr_ErrorReport **err);

private:
  // Inserts a fresh tile as a row of zeros of its size and writes its bytes into that row's pages
  // through the handle (the row's pages end as a plain insert leaves them). False after a failed
  // statement or handle (state.error set).
  bool InsertInPlace(int64_t key, const void *data, int32_t size);
  Ehfa_File *file_;
  int64_t roomBytes_ = -1; // the page cache's size in bytes (-1: not asked yet, 0: not known)
  sqlite3_blob *blob_ = nullptr;
};
/* Reads tiles under one read transaction of the file (none while a write transaction is open,
   whose reads see its changes), moving one blob handle from tile to tile; the handle and the
   transaction end with the reader. A reader that reads one tile reads it under the read lock of
   its handle alone; a transaction of its own begins with the second tile, or when a tile is
   missing. The caller holds the file for the reader's life. */
class TileReader {
public:
  explicit TileReader(Ehfa_File *file);
  ~TileReader();
  TileReader(const TileReader &) = delete;
  TileReader &operator=(const TileReader &) = delete;
  /* Reads tile `key` into buffer: 1 when it is there, 0 when it was never written (buffer
     untouched), -1 with a report when it is not exactly size bytes or the file fails. */
  int32_t Read(int64_t key, void *buffer, int32_t size, Eerr_ErrorReport **err);

private:
  // Moves the handle to the tile (opened when there is none); on failure the handle is closed.
  int Open(int64_t key);
  Ehfa_File *file_;
  bool own_ = false;   // the reader may open a read transaction of its own
  bool scope_ = false; // it has opened one
  sqlite3_blob *blob_ = nullptr;
};
/* Drops the changes of the open transaction (the blocks written since the last commit
   included). */
void Rollback(Ehfa_File *file);
/* Called with the name of a file another handle is about to open (ehfa_FileOpen): the raster
   layers write what their handles keep of the file's layers and must be found there (the records
   of new layers waiting for their first commit). Null: nothing to do. */
extern void (*openingHook)(const char *name);
/* Opens an existing file in the mode given as ehfa_FileOpen does, for the raster layers, which
   open and close the same files again and again: when such a handle closes with nothing left to
   commit and the file as it was opened, its connection (with its prepared statements and what it read of the tree) is kept,
   and the next such open of the same name takes it over when that name still names the same
   file and the file is unchanged since (its size and times, and the header every commit
   rewrites): it then skips the checks the connection already made of those very bytes. A file
   that changed gets a fresh connection and every check. Reports as ehfa_FileOpen's. */
Ehfa_File *OpenKept(const char *name, const char *mode, Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* Closes the kept connections of the file of that name (it is about to go away). */
void DropKept(const char *name);
} // namespace taviron::ehfa
// ---- Between the units of the family ----
// The tree of entries, its statements and transactions, shared by the units that open files,
// walk and write entries, and keep raster blocks.
namespace taviron::ehfa {

// The application id that marks a database as a hierarchical file of this system ("TVHF").
inline constexpr int32_t kApplicationId = 0x54564846;
// Entries on one path at most (guards a walk up a corrupt tree).
inline constexpr std::size_t kMaxDepth = 1u << 20;

// Called after a commit that changed a file (ehfa_SetFileChangedCallback).
extern Ehfa_FileChangedCallback changedCallback;

inline double Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

struct Row {
  int64_t id = 0;
  std::optional<int64_t> parent;
  int64_t seq = 0;
  std::string name;
  std::string type;
  double mtime = 0;
  int64_t dataSize = 0;
};

struct EntryHolder {
  Ehfa_Entry entry{};
};

// Records by the id of their entry, found by open addressing and kept in blocks that never move:
// a record stays where it is until the table is cleared. A record is kept beside its id, so a slot
// of the table is one pointer (a walk that keeps new records fills fewer fresh pages of slots as
// the table grows). Allocation failures throw.
// The blocks a table lets go of (cleared, or gone with its file) are kept for the tables of the
// process, up to kSpareBytes of each type of record: files are opened and closed again and again,
// and a table that takes blocks already in use fills them without the system's first touch of
// each of their pages.
template <class T>
class IdTable {
public:
  IdTable() = default;
  IdTable(IdTable &&other) noexcept
      : slots_(std::move(other.slots_)), blocks_(std::move(other.blocks_)), unplaced_(std::move(other.unplaced_)),
        used_(other.used_), count_(other.count_) {
    other.Reset();
  }
  IdTable &operator=(IdTable &&other) noexcept {
    if (this != &other) {
      clear();
      slots_ = std::move(other.slots_);
      blocks_ = std::move(other.blocks_);
      unplaced_ = std::move(other.unplaced_);
      used_ = other.used_;
      count_ = other.count_;
      other.Reset();
    }
    return *this;
  }
  IdTable(const IdTable &) = delete;
  IdTable &operator=(const IdTable &) = delete;
  ~IdTable() { clear(); }

  T *Find(int64_t id) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Home(id);; i = (i + 1) & (slots_.size() - 1)) {
      Stored *stored = slots_[i];
      if (!stored) return nullptr;
      if (stored->id == id) return &stored->record;
    }
  }
  // The record of id, value-initialised when it is new.
  T &Get(int64_t id) {
    if (T *record = Find(id)) return *record;
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Stored *stored = Take(id);
    Place(stored);
    return stored->record;
  }
  // A new record of id, value-initialised, that Find does not see until Place(): the caller
  // knows the table holds none of id, and keeps the record where it finds it again until then
  // (placing it costs no search of the slots while the caller has it at hand).
  T &Add(int64_t id) {
    unplaced_.push_back(nullptr);
    try {
      unplaced_.back() = Take(id);
    } catch (...) {
      unplaced_.pop_back();
      throw;
    }
    return unplaced_.back()->record;
  }
  // Gives the records added since the last call their places: Find sees them. A failure to make
  // room leaves them as they were.
  void Place() {
    while (2 * (count_ + unplaced_.size()) > slots_.size()) Grow();
    for (Stored *stored : unplaced_) Place(stored);
    unplaced_.clear();
  }
  std::size_t size() const { return count_ + unplaced_.size(); }
  void clear() noexcept {
    for (std::size_t b = 0; b < blocks_.size(); ++b) GiveBack(std::move(blocks_[b]), b + 1 < blocks_.size() ? kBlock : used_);
    blocks_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    unplaced_.clear();
    used_ = count_ = 0;
  }
  // Calls f(record) for every record (those not yet placed included).
  template <class F>
  void ForEach(F f) {
    for (Stored *stored : slots_)
      if (stored) f(stored->record);
    for (Stored *stored : unplaced_) f(stored->record);
  }

private:
  static constexpr std::size_t kBlock = 256;
  struct Stored {
    int64_t id = 0;
    T record{};
  };
  // Ids that follow each other (the entries of a file are mostly numbered in the order they were
  // made, and read in that order) have homes side by side in runs of kRun, so that a walk over
  // them, and the growth of the table, go through its memory in order; the runs are spread by a
  // hash of the rest of the id.
  static constexpr uint64_t kRun = 16;
  std::size_t Home(int64_t id) const {
    const uint64_t group = static_cast<uint64_t>(id) / kRun;
    const uint64_t spread = ((group * 0x9E3779B97F4A7C15ull) >> 32) * kRun + static_cast<uint64_t>(id) % kRun;
    return static_cast<std::size_t>(spread) & (slots_.size() - 1);
  }
  // A record of id from the blocks (a new block when the last is full).
  Stored *Take(int64_t id) {
    if (used_ == kBlock || blocks_.empty()) {
      blocks_.push_back(TakeSpare());
      used_ = 0;
    }
    Stored *stored = &blocks_.back()[used_++];
    stored->id = id;
    return stored;
  }
  // Puts a record in the first free slot from its home (the slots have room).
  void Place(Stored *stored) {
    std::size_t i = Home(stored->id);
    while (slots_[i]) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = stored;
    ++count_;
  }
  // A large table grows four times over: a walk over many entries fills it a step at a time,
  // and each growth puts every record in a fresh array (a round of misses and first touches of
  // its pages); the slots stay at least an eighth used.
  static constexpr std::size_t kQuadrupleFrom = 4096;
  void Grow() {
    const std::size_t factor = slots_.size() >= kQuadrupleFrom ? 4 : 2;
    std::vector<Stored *> old(std::max<std::size_t>(64, factor * slots_.size()));
    old.swap(slots_);
    for (Stored *stored : old) {
      if (!stored) continue;
      std::size_t i = Home(stored->id);
      while (slots_[i]) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = stored;
    }
  }
  using Block = std::unique_ptr<Stored[]>;
  // Blocks let go of, their records reset; the pool is never destroyed, so that tables that end
  // as the process exits still reach it.
  struct Spares {
    std::mutex mutex;
    std::vector<Block> blocks;
  };
  static constexpr std::size_t kSpareBytes = std::size_t{32} << 20;
  static constexpr std::size_t kSpareBlocks = std::max<std::size_t>(1, kSpareBytes / (kBlock * sizeof(Stored)));
  static Spares &SparesOfType() {
    static Spares *const spares = new Spares;
    return *spares;
  }
  static Block TakeSpare() {
    Spares &spares = SparesOfType();
    {
      std::lock_guard<std::mutex> lock(spares.mutex);
      if (!spares.blocks.empty()) {
        Block block = std::move(spares.blocks.back());
        spares.blocks.pop_back();
        return block;
      }
    }
    return std::make_unique<Stored[]>(kBlock);
  }
  // Resets the first `used` records of the block and keeps it, while the pool has room (else it
  // is freed).
  static void GiveBack(Block block, std::size_t used) noexcept {
    for (std::size_t i = 0; i < used; ++i) block[i] = Stored{};
    Spares &spares = SparesOfType();
    std::lock_guard<std::mutex> lock(spares.mutex);
    if (spares.blocks.size() >= kSpareBlocks) return;
    try {
      spares.blocks.push_back(std::move(block));
    } catch (...) { // no room to keep it: it is freed
    }
  }
  void Reset() noexcept {
    slots_.clear();
    blocks_.clear();
    unplaced_.clear();
    used_ = count_ = 0;
  }
  std::vector<Stored *> slots_; // a power of two of them, at most half used
  std::vector<Block> blocks_;
  std::vector<Stored *> unplaced_;   // records added and not yet placed (Add)
  std::size_t used_ = 0, count_ = 0; // records of the last block given out; records placed
};

struct CachedNode;

// A step from an entry (to its next or previous sibling, or its first child) once it is known:
// the entry it leads to, or none, and the cached node of that entry when it was kept with the step
// (the nodes of the cache go together, so it lives as long as the step). Two ids stand for "not
// known" and "none": a step to an entry of either id is never known (it is read from the file each
// time).
class Step {
public:
  bool Known() const { return to_ != kUnknown; }
  std::optional<int64_t> To() const { return to_ == kNone ? std::nullopt : std::optional<int64_t>(to_); }
  CachedNode *Node() const { return node_; }
  void Set(std::optional<int64_t> to, CachedNode *node = nullptr) {
    to_ = !to ? kNone : *to == kUnknown || *to == kNone ? kUnknown : *to;
    node_ = to_ == kUnknown || to_ == kNone ? nullptr : node;
  }

private:
  static constexpr int64_t kUnknown = INT64_MIN, kNone = INT64_MIN + 1;
  int64_t to_ = kUnknown;
  CachedNode *node_ = nullptr;
};

// An entry's row as the file holds it, with the steps from it found so far. Its type is the
// file's one copy of that text (State::types).
struct CachedNode {
  std::optional<int64_t> parent;
  int64_t seq = 0;
  std::string name;
  const std::string *type = nullptr;
  double mtime = 0;
  int64_t dataSize = 0;
  bool indexed = false; // met in the index of the children at the place its row gives
  bool textName = true; // its name is text (a lookup by name can find it)
  int32_t run = 0;      // siblings read by the scans that reached it (how far a walk has come)
  Step next, previous, child;
  // The record of the entry handed out (State::entries, kept until the file closes), once it was.
  mutable EntryHolder *holder = nullptr;
};

// What the calls that only read have learnt of the tree: rows and steps, read under the file's
// read lock and trusted for as long as the file is unchanged. The file is unchanged while its
// header's change counter (with the page count and free list beside it) reads the same: every
// commit of a rollback journal writes it before its changes count, so a header that reads the
// same tells, without the lock, that what was read under it still stands. Under the lock, SQLite's
// own count of the other connections' commits tells the same. Files in another journal mode are
// read without the cache.
struct TreeCache {
  static constexpr std::size_t kStampBytes = 24; // file header bytes 16 to 39
  static constexpr std::size_t kMaxNodes = std::size_t{1} << 18; // some 60 MiB of rows at most
  bool usable = false; // answers of the call in progress may come from here
  bool filled = false; // holds what was read under `stamp`
  std::array<uint8_t, kStampBytes> stamp{};
  int64_t version = 0; // SQLite's count of other connections' commits (PRAGMA data_version) then
  IdTable<CachedNode> nodes;
  // The first child of a name: the parent's id (8 bytes) followed by the name.
  std::unordered_map<std::string, std::optional<int64_t>> named;
  // How far the names of a parent's children were read in the order of the index of names: the
  // first child of every name up to `name` is in `named` (of all names when `complete`).
  struct Names {
    int32_t lookups = 0; // lookups among the children that the file answered
    bool started = false, complete = false, stopped = false;
    int32_t tries = 0; // times the names were looked for among the kept siblings
    std::string name;     // the last name read, with the seq and id of its last row read
    int64_t seq = 0, id = 0;
  };
  std::unordered_map<int64_t, Names> names;
  // The node last asked for or stepped to (a walk asks for the same entry again at its next step).
  int64_t lastId = 0;
  CachedNode *lastNode = nullptr;
  // The records the file hands out (State::entries): a record made for a kept node is found
  // through the node's holder alone until the node goes, and gets its place among the records
  // by id then. The link stays with the file when the rest of the cache moves (a cache kept
  // for another handle has none, and its nodes hold no records).
  struct RecordsLink {
    IdTable<EntryHolder> *table = nullptr;
    RecordsLink() = default;
    RecordsLink(RecordsLink &&) noexcept {}
    RecordsLink &operator=(RecordsLink &&) noexcept { return *this; }
  };
  RecordsLink records;

  void Clear() noexcept {
    filled = false;
    usable = false;
    Forget();
  }
  // Drops what was kept (answers read from here on are kept anew).
  void Forget() noexcept {
    if (records.table) {
      try {
        records.table->Place();
      } catch (...) { // no room: the nodes' records stay good, and their entries get new ones
      }
    }
    lastNode = nullptr;
    nodes.clear();
    named.clear();
    names.clear();
  }
};

class ReadScope;

// The private part of an open file.
struct State {
  State() { cache.records.table = &entries; }
  sqlite3 *db = nullptr;
  std::string mode;
  int64_t root = 0;
  int64_t current = 0;
  bool transaction = false; // an SQL transaction is open
  bool changed = false;     // the open transaction changed something
  // A failed write made SQLite roll the open transaction back on its own: what it held is gone,
  // so no later write may start afresh (it would reach the file alone, ahead of its commit) until
  // the next commit reports the loss (or an abandon drops the changes anyway).
  bool lost = false;
  uint64_t savedSerial = 0; // dictionary serial last written to the file
  // The designs of the file this handle has read or written; designs other handles add are kept
  // when this one writes its dictionary.
  std::set<std::string> storedDesigns;
  bool designsSaved = false; // the open transaction writes the dictionary
  int32_t readBrackets = 0, writeBrackets = 0, modeBrackets = 0, listBrackets = 0;
  std::map<const char *, sqlite3_stmt *> statements;
  // The records handed out, each kept until the file closes.
  IdTable<EntryHolder> entries;
  // The types of the entries read, each kept once until the file closes: the kept rows and the
  // records handed out point to them.
  std::unordered_set<std::string> types;
  const std::string *Type(const unsigned char *text, int bytes) {
    const std::size_t size = text ? static_cast<std::size_t>(bytes) : 0;
    // Siblings mostly share their type: the last one found is tried first.
    if (lastType && lastType->size() == size && (size == 0 || std::memcmp(lastType->data(), text, size) == 0))
      return lastType;
    std::string type = text ? std::string(reinterpret_cast<const char *>(text), size) : std::string();
    return lastType = &*types.insert(std::move(type)).first;
  }
  const std::string *lastType = nullptr;
  TreeCache cache;
  ReadScope *scope = nullptr; // the read scope of the call in progress
  // Each stored design is compared with the design a reader gives once for the open file.
  emif::LayoutVerdicts verdicts;
  std::string error; // the SQL failure of the operation in progress
  // A file made by ehfa_FileCreate over an existing one lives under this temporary name beside
  // it until its first commit puts it in place; empty once it is in place.
  std::string pending;
  // Opened for the raster layers (OpenKept): its connection may be kept for the next such open
  // when it closes. The file the connection has open (device and inode; 0 when not known).
  bool keepable = false;
  uint64_t device = 0, inode = 0;
  // Header bytes 16 to 39 as the file was opened (kept only when it closes as it was opened).
  bool stamped = false;
  std::array<uint8_t, TreeCache::kStampBytes> openedStamp{};
  bool tiles = false; // the file has the tables of tiles (HasTiles)
  bool spent = false; // the file has the table of the highest entry id given (SpentIds)
  bool spentAsked = false; // found without it in the open write transaction (none makes it meanwhile)
  // An entry found in the open write transaction, whose raster blocks may be written: it stays
  // there until the transaction ends or this handle deletes entries (0: none checked yet).
  int64_t liveEntry = 0;
  // The file handle of the connection's database (found once per connection; FinalizeAll forgets it).
  sqlite3 *handleOf = nullptr;
  sqlite3_file *handle = nullptr;

  int32_t WriteDepth() const { return writeBrackets + modeBrackets + listBrackets; }
};

inline State &StateOf(Ehfa_File *file) { return *static_cast<State *>(file->internal); }

// Takes the read lock of the call's scope before its first statement (ReadScope::Lock).
void LockScope(State &state);

// A cached statement of the file, reset when the query ends.
class Query {
public:
  Query(State &state, const char *sql) : state_(state) {
    if (state.scope) LockScope(state);
    auto it = state.statements.find(sql);
    if (it != state.statements.end()) {
      stmt_ = it->second;
    } else if (state.db && sqlite3_prepare_v2(state.db, sql, -1, &stmt_, nullptr) == SQLITE_OK) {
      try {
        state.statements[sql] = stmt_;
      } catch (...) { // a statement left out of the cache would keep the connection from closing
        sqlite3_finalize(stmt_);
        throw;
      }
    } else {
      if (state.db) Fail();
      else state.error = "the file is not open";
      stmt_ = nullptr;
    }
  }
  ~Query() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Query(const Query &) = delete;
  Query &operator=(const Query &) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  Query &Bind(int i, int64_t v) {
    if (stmt_) sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Query &Bind(int i, double v) {
    if (stmt_) sqlite3_bind_double(stmt_, i, v);
    return *this;
  }
  Query &Bind(int i, const std::string &v) {
    if (stmt_) sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query &BindBlob(int i, const void *data, int32_t size) {
    if (stmt_) {
      if (data) sqlite3_bind_blob(stmt_, i, data, size, SQLITE_TRANSIENT);
      else sqlite3_bind_null(stmt_, i);
    }
    return *this;
  }
  // Binds the caller's bytes without a copy: they must stay as they are until the query ends.
  Query &BindStaticBlob(int i, const void *data, int32_t size) {
    if (stmt_) sqlite3_bind_blob(stmt_, i, data, size, SQLITE_STATIC);
    return *this;
  }
  // True for a row; false at the end or on failure (then state.error is set).
  bool Step() {
    if (!stmt_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail();
    return false;
  }
  // Runs a statement that returns no rows.
  bool Run() {
    Step();
    return state_.error.empty();
  }
  // One column of the current row, taken from the statement once: reading its type and value
  // then costs no further call to the statement (each of which enters and leaves the connection).
  // Good until the statement steps or resets.
  class Column {
  public:
    explicit Column(sqlite3_value *value) : value_(value) {}
    bool Null() const { return sqlite3_value_type(value_) == SQLITE_NULL; }
    bool IsText() const { return sqlite3_value_type(value_) == SQLITE_TEXT; }
    int64_t Int() const { return sqlite3_value_int64(value_); }
    double Real() const { return sqlite3_value_double(value_); }
    // The text into `into`, reusing its room.
    void TextInto(std::string &into) const {
      const unsigned char *text = sqlite3_value_text(value_);
      const int n = sqlite3_value_bytes(value_);
      if (text) into.assign(reinterpret_cast<const char *>(text), static_cast<std::size_t>(n));
      else into.clear();
    }
    // The file's one copy of the text.
    const std::string *Type(State &state) const {
      const unsigned char *text = sqlite3_value_text(value_);
      return state.Type(text, sqlite3_value_bytes(value_));
    }

  private:
    sqlite3_value *value_;
  };
  Column At(int c) const { return Column(sqlite3_column_value(stmt_, c)); }
  int64_t Int(int c) const { return sqlite3_column_int64(stmt_, c); }
  double Real(int c) const { return sqlite3_column_double(stmt_, c); }
  bool Null(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  bool IsText(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_TEXT; }
  std::string Text(int c) const {
    const unsigned char *text = sqlite3_column_text(stmt_, c);
    const int n = sqlite3_column_bytes(stmt_, c);
    return text ? std::string(reinterpret_cast<const char *>(text), static_cast<std::size_t>(n)) : std::string();
  }
  // The text of column c into `into`, reusing its room.
  void TextInto(int c, std::string &into) const { At(c).TextInto(into); }
  // The file's one copy of the text of column c.
  const std::string *Type(int c) const { return At(c).Type(state_); }
  const uint8_t *Blob(int c, int32_t &size) const {
    const void *blob = sqlite3_column_blob(stmt_, c);
    size = sqlite3_column_bytes(stmt_, c);
    return static_cast<const uint8_t *>(blob);
  }

private:
  void Fail() {
    if (state_.error.empty()) state_.error = state_.db ? sqlite3_errmsg(state_.db) : "the file is not open";
  }
  State &state_;
  sqlite3_stmt *stmt_ = nullptr;
};

// Runs a statement without results through the file's cache of statements (prepared once per
// open file); false when it fails, without touching state.error. Never throws.
bool RunCached(State &state, const char *sql) noexcept;

// Thrown by a statement of a call that took answers from the tree cache when the file turns out
// to have changed since they were read; the call starts again under the read lock (ReadCall).
struct StaleCache {};

// Holds one read transaction over the statements of a call that only reads, so that the file is
// locked and checked once for the call instead of once for every statement. Nothing is done
// while a write transaction is open (its statements read under it), nor inside the scope of a
// call already in progress.
// A scope that may use the tree cache (`cached`) checks, without a lock, that the file is as it
// was when the cache was filled: then the call's answers come from the cache, and the first
// statement the call still needs takes the lock and checks again (throwing StaleCache when the
// file changed in between). Otherwise the lock is taken at once and the cache set to the file's
// present state.
class ReadScope {
public:
  explicit ReadScope(State &state, bool cached = false);
  ~ReadScope();
  ReadScope(const ReadScope &) = delete;
  ReadScope &operator=(const ReadScope &) = delete;
  void Lock();
  // Whether the call's answers come from the cache, not yet checked under the lock.
  bool Trusted() const { return trusted_; }

private:
  void Sync(); // under the lock: the cache follows the file
  void End() noexcept;
  State &state_;
  bool outer_ = false;   // the scope of the call (not one inside it)
  bool open_ = false;    // a read transaction is open
  bool trusted_ = false; // answers come from the cache, not yet checked under the lock
};

// Runs the body of a call that only reads in a read scope that may use the tree cache, and once
// more, under the lock from the start, when the cache turned out stale.
template <class Body>
auto ReadCall(State &state, Body body) -> decltype(body()) {
  if (state.scope) return body();
  try {
    ReadScope scope(state, true);
    return body();
  } catch (const StaleCache &) {
    state.error.clear();
  }
  ReadScope scope(state, true);
  return body();
}

// Whether the file has the tables of tiles: 1 yes, 0 no, -1 failed (state.error set).
int HasTiles(State &state);
// Runs SQL without results; false with state.error set.
bool Exec(State &state, const char *sql);
// Finalises the cached statements.
void FinalizeAll(State &state);
// The file handle of a connection's main database; null when it has none.
sqlite3_file *ConnectionFile(sqlite3 *db);
// Header bytes 16 to 39 of the file behind a connection's file handle, read without a lock (the
// file the handle has open, whatever has happened to its name since). False when there is no
// handle, the bytes cannot be read, or the file is not kept with a rollback journal (header bytes
// 18 and 19).
bool ReadStampThrough(sqlite3_file *handle, std::array<uint8_t, TreeCache::kStampBytes> &stamp);

enum class Match { Any, Name, TypeOrName };

std::optional<Row> LoadRow(State &state, int64_t id);
// The row of id: the cached node when the call may use the cache, else read into `scratch` (and
// kept in the cache when it may); null when there is no such entry.
const CachedNode *NodeRow(State &state, int64_t id, CachedNode &scratch);
bool Exists(State &state, int64_t id);
std::optional<int64_t> Parent(State &state, int64_t id);
std::optional<int64_t> FirstChild(State &state, int64_t id, Match match = Match::Any, const std::string &key = {});
std::optional<int64_t> NextSibling(State &state, int64_t id, Match match = Match::Any, const std::string &key = {});
std::optional<int64_t> PreviousSibling(State &state, int64_t id);
// The entry after id in file order (pre-order).
std::optional<int64_t> Following(State &state, int64_t id);
// The nearest entry below id (breadth first) whose type is `type`.
std::optional<int64_t> BelowOf(State &state, int64_t id, const std::string &type);
// The entry at a path: from the root when it begins with ":" or `absolute` is set, else from
// `from`.
std::optional<int64_t> Resolve(State &state, int64_t from, const std::string &path, bool absolute);
// The entry that the path codes (EHFA_PATH, EHFA_PATH_PEEK) name.
std::optional<int64_t> ResolveNamed(State &state, const char *path, const char *name);
// True for a relation code a seek or a read knows.
bool KnownCode(int32_t code);
// The entry at the code's place relative to `from`.
std::optional<int64_t> Locate(State &state, int32_t code, int64_t from, const char *path, const char *name);
// The entry record of id, refreshed from the file; null when there is no such entry.
Ehfa_Entry *Publish(Ehfa_File *file, int64_t id);
// Makes id the current entry (it stays where it was when the record cannot be published: false).
bool MoveTo(Ehfa_File *file, int64_t id);

// Opens the file's write transaction when none is open.
bool Begin(Ehfa_File *file);
// Commits the open transaction (writing the dictionary when it changed); false, rolled back, on
// failure.
bool Commit(Ehfa_File *file);

// Checks every call starts with: an open file (code 1).
bool Usable(Ehfa_File *file, const char *reporter, Eerr_ErrorReport **err);
// A file open for writing.
bool Writable(Ehfa_File *file, const char *reporter, int32_t code, Eerr_ErrorReport **err);
// Reports an SQL failure of the operation, if there was one.
bool SqlFailed(Ehfa_File *file, const char *reporter, int32_t code, Eerr_ErrorReport **err);

// The name of the file layer the databases of hierarchical files are opened through (the
// system's, with runs of pages read together: ehfa_readahead.cpp), registered on first use; null
// when it cannot be (the default layer is used).
const char *FileLayer();
// Lets a database opened through that layer take the pages of blobs read between
// BeginBlobRead and EndBlobRead from runs of pages read together (nothing for other databases).
void UseRuns(sqlite3 *db);
// Brackets the read of a blob of that many bytes under a read transaction of the file (no write
// transaction open): the pages of its chain come in runs, each copied once into the caller's
// memory.
void BeginBlobRead(sqlite3 *db, sqlite3_int64 bytes);
void EndBlobRead(sqlite3 *db);
// Reads the blob of the handle (`bytes`, the whole blob, after `header` bytes of its record) straight
// into buffer: the part on its table page through the database, the pages of its chain with one
// call each for runs of them, each checked to be the page the database would follow. Only under
// a read transaction of a file opened through that layer (no write transaction open), with the
// system's descriptor of the file. False when it did not (buffer's bytes then undefined): the
// blob is read as before.
bool ReadBlobDirect(sqlite3 *db, sqlite3_blob *blob, void *buffer, int32_t bytes, int32_t header);
// The size of the file behind a connection's file handle as the system tells it now (never a size
// the file layer learnt before); false when it cannot be told.
bool SizeOnDisk(sqlite3_file *handle, sqlite3_int64 &size);

} // namespace taviron::ehfa

#endif
