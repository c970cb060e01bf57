// The tree of a hierarchical file: statements, navigation, the published entry records,
// transactions and the checks every call makes.
#include "ehfa.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ehfa_internal.h"
#include "emif_internal.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace emif = taviron::emif;

using namespace taviron::ehfa;

namespace {

std::vector<std::string> SplitPath(const std::string &path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = path.find(':', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string LastComponent(const std::string &path) {
  const auto parts = SplitPath(path);
  return parts.empty() ? std::string() : parts.back();
}

void SetString(char *&slot, const std::string &value) {
  if (slot && value == slot) return;
  char *copy = lower::HeapCopy(value.data(), value.size());
  if (!copy) return; // keep the old text rather than none
  emsc_HeapFree(slot);
  slot = copy;
}

} // namespace

namespace taviron::ehfa {

Ehfa_FileChangedCallback changedCallback = nullptr;

bool Exec(State &state, const char *sql) {
  char *message = nullptr;
  if (sqlite3_exec(state.db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    if (state.error.empty()) state.error = message ? message : sqlite3_errmsg(state.db);
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool RunCached(State &state, const char *sql) noexcept {
  if (!state.db) return false;
  sqlite3_stmt *stmt = nullptr;
  auto it = state.statements.find(sql);
  if (it != state.statements.end()) {
    stmt = it->second;
  } else {
    if (sqlite3_prepare_v2(state.db, sql, -1, &stmt, nullptr) != SQLITE_OK) return false;
    try {
      state.statements[sql] = stmt;
    } catch (...) {
      sqlite3_finalize(stmt);
      return sqlite3_exec(state.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  }
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

sqlite3_file *ConnectionFile(sqlite3 *db) {
  sqlite3_file *handle = nullptr;
  if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK) return nullptr;
  return handle;
}

bool ReadStampThrough(sqlite3_file *handle, std::array<uint8_t, TreeCache::kStampBytes> &stamp) {
  if (!handle || !handle->pMethods ||
      handle->pMethods->xRead(handle, stamp.data(), static_cast<int>(stamp.size()), 16) != SQLITE_OK)
    return false;
  return stamp[2] == 1 && stamp[3] == 1;
}

void FinalizeAll(State &state) {
  for (auto &entry : state.statements) sqlite3_finalize(entry.second);
  state.statements.clear();
  state.cache.Clear(); // the connection closes: what it read goes with it
  state.handleOf = nullptr;
  state.handle = nullptr;
}

namespace {

using Stamp = std::array<uint8_t, TreeCache::kStampBytes>;

// The stamp of the file as it is on disk, through the connection's own file handle (ReadStampThrough).
bool ReadStamp(State &state, Stamp &stamp) {
  if (!state.db) return false;
  if (state.handleOf != state.db) { // the handle lives as long as its connection
    if (!(state.handle = ConnectionFile(state.db))) return false;
    state.handleOf = state.db;
  }
  return ReadStampThrough(state.handle, stamp);
}

// Takes the read lock of the open read transaction (a statement that reads the file) and tells
// the count SQLite keeps of the commits other connections made to the file; false when the file
// cannot be read.
bool DataVersion(State &state, int64_t &version) {
  Query q(state, "PRAGMA data_version");
  if (!q.Step()) return false;
  version = q.Int(0);
  return true;
}

} // namespace

ReadScope::ReadScope(State &state, bool cached) : state_(state) {
  if (state.scope) return;
  outer_ = true;
  state.scope = this;
  if (!state.db || state.transaction || !sqlite3_get_autocommit(state.db)) return;
  if (cached && state.cache.filled) {
    Stamp now;
    if (ReadStamp(state, now) && now == state.cache.stamp) {
      trusted_ = true;
      state.cache.usable = true;
      return;
    }
  }
  open_ = RunCached(state, "BEGIN");
  try { // a scope that fails to start ends as one that ran: its transaction closed, the file free
    if (open_ && cached) Sync();
  } catch (...) {
    End();
    throw;
  }
}

ReadScope::~ReadScope() { End(); }

void ReadScope::End() noexcept {
  if (!outer_) return;
  if (open_ && !RunCached(state_, "COMMIT")) RunCached(state_, "ROLLBACK");
  open_ = false;
  state_.cache.usable = false;
  state_.scope = nullptr;
  outer_ = false;
}

// The commits of other connections since the cache was filled tell whether it still holds (this
// connection's own writes empty it when they begin); when not, it starts again, stamped with the
// header read under the lock.
void ReadScope::Sync() {
  TreeCache &cache = state_.cache;
  int64_t version = 0;
  const std::string before = state_.error;
  if (!DataVersion(state_, version)) {
    state_.error = before; // the call's own statements meet the failure and report it
    cache.Clear();
    return;
  }
  if (!cache.filled || version != cache.version) {
    cache.Clear();
    if (!ReadStamp(state_, cache.stamp)) return;
    cache.version = version;
    cache.filled = true;
  }
  cache.usable = true;
}

void ReadScope::Lock() {
  if (!trusted_) return;
  trusted_ = false;
  open_ = RunCached(state_, "BEGIN");
  int64_t version = 0;
  const std::string before = state_.error;
  if (open_ && DataVersion(state_, version) && version == state_.cache.version) return;
  state_.error = before;
  state_.cache.Clear();
  throw StaleCache{};
}

void LockScope(State &state) { state.scope->Lock(); }

namespace {

// Whether the file holds fewer bytes than the pages its header counts (header bytes 28 to 31, of
// the page size of bytes 16 and 17): cut short behind the back of every reader (another program).
// Its header and first page as they were, neither the cache nor the database's own cache of pages
// (nor the file layer, which keeps the size it learnt while the header reads the same) would see
// it: each would answer what it read before. False when it cannot be told (a file in WAL mode).
bool ShorterThanItsHeader(State &state) {
  Stamp stamp;
  sqlite3_int64 size = 0;
  if (!ReadStamp(state, stamp) || !SizeOnDisk(state.handle, size)) return false;
  const uint32_t pageSize = stamp[0] << 8 | stamp[1];
  const uint64_t pages = uint64_t{stamp[12]} << 24 | uint32_t{stamp[13]} << 16 | uint32_t{stamp[14]} << 8 | stamp[15];
  return static_cast<uint64_t>(size) < pages * (pageSize == 1 ? 65536 : pageSize);
}

// Where a walk over siblings finds no further one: a file cut short is not taken for the end of
// its entries. Looked at here alone (a read of the header and of the file's size), not at every
// step. A call answered from the cache starts again under the lock; under the lock the step is
// refused with state.error set.
void CheckEnd(State &state) {
  if (!state.error.empty() || state.transaction || !ShorterThanItsHeader(state)) return;
  if (state.scope && state.scope->Trusted()) {
    state.cache.Clear();
    throw StaleCache{};
  }
  state.error = "the file is shorter than its header says (a damaged file)";
}

// The cached node of id, when the call may use the cache.
CachedNode *Cached(State &state, int64_t id) {
  TreeCache &cache = state.cache;
  if (!cache.usable) return nullptr;
  if (cache.lastNode && cache.lastId == id) return cache.lastNode;
  CachedNode *node = cache.nodes.Find(id);
  if (node) {
    cache.lastId = id;
    cache.lastNode = node;
  }
  return node;
}

// The entry a known step leads to; its node, when the step holds it, is the next one asked for.
std::optional<int64_t> Follow(State &state, const Step &step) {
  const std::optional<int64_t> to = step.To();
  if (to && step.Node()) {
    state.cache.lastId = *to;
    state.cache.lastNode = step.Node();
  }
  return to;
}

// Keeps a row read under the lock (its steps known so far stay); null when the call may not use
// the cache.
CachedNode *Remember(State &state, int64_t id, CachedNode &&row) {
  TreeCache &cache = state.cache;
  if (!cache.usable) return nullptr;
  CachedNode *kept = cache.nodes.Find(id);
  if (!kept) {
    if (cache.nodes.size() >= TreeCache::kMaxNodes) cache.Forget();
    kept = &cache.nodes.Get(id);
    *kept = std::move(row);
  } else {
    CachedNode &node = *kept;
    node.parent = row.parent;
    node.seq = row.seq;
    node.name = std::move(row.name);
    node.type = row.type;
    node.mtime = row.mtime;
    node.dataSize = row.dataSize;
    node.textName = row.textName;
    node.indexed = node.indexed || row.indexed;
  }
  return kept;
}

// The cached node of id to fill with its row (its steps known so far stay); null when the call
// may not use the cache.
CachedNode *Keep(State &state, int64_t id) {
  TreeCache &cache = state.cache;
  if (!cache.usable) return nullptr;
  if (cache.nodes.size() >= TreeCache::kMaxNodes && !cache.nodes.Find(id)) cache.Forget();
  return &cache.nodes.Get(id);
}

} // namespace

const CachedNode *NodeRow(State &state, int64_t id, CachedNode &scratch) {
  if (const CachedNode *node = Cached(state, id)) return node;
  Query q(state, "SELECT parent, seq, name, type, mtime, length(data) FROM entry WHERE id = ?1");
  q.Bind(1, id);
  if (!q.Step()) return nullptr;
  scratch = CachedNode{};
  if (!q.Null(0)) scratch.parent = q.Int(0);
  scratch.seq = q.Int(1);
  scratch.name = q.Text(2);
  scratch.textName = q.IsText(2);
  scratch.type = q.Type(3);
  scratch.mtime = q.Real(4);
  scratch.dataSize = q.Null(5) ? 0 : q.Int(5);
  if (!state.cache.usable) return &scratch;
  if (CachedNode *kept = Remember(state, id, CachedNode(scratch))) return kept;
  return &scratch;
}

std::optional<Row> LoadRow(State &state, int64_t id) {
  CachedNode scratch;
  const CachedNode *node = NodeRow(state, id, scratch);
  if (!node) return std::nullopt;
  Row row;
  row.id = id;
  row.parent = node->parent;
  row.seq = node->seq;
  row.name = node->name;
  row.type = *node->type;
  row.mtime = node->mtime;
  row.dataSize = node->dataSize;
  return row;
}

bool Exists(State &state, int64_t id) {
  if (Cached(state, id)) return true;
  Query q(state, "SELECT 1 FROM entry WHERE id = ?1");
  q.Bind(1, id);
  return q.Step();
}

std::optional<int64_t> Parent(State &state, int64_t id) {
  if (id == state.root) return std::nullopt;
  if (const CachedNode *node = Cached(state, id)) return node->parent;
  Query q(state, "SELECT parent FROM entry WHERE id = ?1 AND parent IS NOT NULL");
  q.Bind(1, id);
  if (!q.Step()) return std::nullopt;
  return q.Int(0);
}

namespace {

// The parent and place among its siblings of an entry that has a parent.
struct Place {
  int64_t parent = 0, seq = 0;
};

std::optional<Place> PlaceOf(State &state, int64_t id) {
  if (id == state.root) return std::nullopt;
  if (state.cache.usable) {
    CachedNode scratch;
    const CachedNode *node = NodeRow(state, id, scratch);
    if (!node || !node->parent) return std::nullopt;
    return Place{*node->parent, node->seq};
  }
  Query q(state, "SELECT parent, seq FROM entry WHERE id = ?1 AND parent IS NOT NULL");
  q.Bind(1, id);
  if (!q.Step()) return std::nullopt;
  return Place{q.Int(0), q.Int(1)};
}

// The steps below find their entry through an index; the table (read by row id) must agree with
// it: the entry found stands, by the table, at the place the index gave it (below `parent`, at
// the index's seq), and that place is below (after, before) the place the step started from. An
// index that disagrees with its table (a damaged file) could otherwise send a walk back to an
// entry it has passed, round for ever, or on from a place the index does not hold, past the
// entries between. A step that does not hold is refused with state.error set, so that every walk
// made of these steps ends.
enum class Side { Below, After, Before };

// An entry a step found: its id and seq as the step's search read them (from the index it went by).
struct Found {
  int64_t id = 0, seq = 0;
};

void Disagrees(State &state, int64_t id) {
  if (state.error.empty())
    state.error = lower::Format("the index of the entries disagrees with their table at entry %lld (a damaged file)",
                                static_cast<long long>(id));
}

std::optional<int64_t> Checked(State &state, std::optional<Found> found, int64_t parent, Side side,
                               int64_t seq = 0, int64_t from = 0) {
  if (!found) return std::nullopt;
  const auto place = PlaceOf(state, found->id);
  bool holds = place && place->parent == parent && place->seq == found->seq;
  if (holds && side == Side::After) holds = place->seq > seq || (place->seq == seq && found->id > from);
  if (holds && side == Side::Before) holds = place->seq < seq || (place->seq == seq && found->id < from);
  if (holds) return found->id;
  Disagrees(state, found->id);
  return std::nullopt;
}

// Rows of a scan read first, and at most, as a walk that keeps going reads them.
constexpr int64_t kFirstScan = 16, kLongestScan = 1024;

// The children of `parent` in their order, read from the index of the children: the first ones,
// or those after `from` (its place: seq), at most `limit`, each with its row from the table (one
// search of the index and a read of each row, as one statement). The first row is the step the
// caller asked for, found and checked as that step alone would be (the index and the table must
// agree on it, and it must come after `from`); it is returned. When the call may use the cache,
// the rows read are kept with the steps between them: each one's next sibling is the row after it
// and, where the index holds the row before at its place, its previous sibling that row; the
// steps stop before a row that fails the check (its own step reports it), and the last sibling
// found has none after it when the scan ended before its limit.
std::optional<int64_t> ScanChildren(State &state, int64_t parent, std::optional<Place> from, int64_t fromId) {
  const bool keep = state.cache.usable;
  int64_t limit = 1;
  int32_t run = 0; // the place in a walk of the row scanned from
  if (keep) {
    const CachedNode *start = from ? Cached(state, fromId) : nullptr;
    run = start && start->indexed ? start->run : 0;
    limit = std::clamp<int64_t>(2 * int64_t{run}, kFirstScan, kLongestScan);
  }
  Query q(state, from ? "SELECT i.id, i.seq, t.parent, t.seq, t.name, t.type, t.mtime, length(t.data) "
                        "FROM entry i LEFT JOIN entry t ON t.id = i.id WHERE i.parent = ?1 AND (i.seq, i.id) > (?2, ?3) "
                        "ORDER BY i.seq, i.id LIMIT ?4"
                      : "SELECT i.id, i.seq, t.parent, t.seq, t.name, t.type, t.mtime, length(t.data) "
                        "FROM entry i LEFT JOIN entry t ON t.id = i.id WHERE i.parent = ?1 "
                        "ORDER BY i.seq, i.id LIMIT ?4");
  q.Bind(1, parent).Bind(4, limit);
  if (from) q.Bind(2, from->seq).Bind(3, fromId);
  const std::string before = state.error;
  std::optional<int64_t> first, previous;
  int64_t previousSeq = from ? from->seq : 0, previousId = fromId, count = 0;
  bool ended = true;
  while (q.Step()) {
    const int64_t id = q.Int(0), seq = q.Int(1);
    const Query::Column rowParent = q.At(2);
    bool holds = !rowParent.Null() && rowParent.Int() == parent && q.Int(3) == seq;
    if (holds && (from || count > 0)) holds = seq > previousSeq || (seq == previousSeq && id > previousId);
    if (!holds) {
      if (count == 0) {
        Disagrees(state, id);
        return std::nullopt;
      }
      ended = false;
      break;
    }
    ++count;
    if (!first) first = id;
    if (!keep) {
      ended = false;
      break;
    }
    CachedNode *node = Keep(state, id);
    if (node) {
      node->parent = parent;
      node->seq = seq;
      const Query::Column name = q.At(4), size = q.At(7);
      node->textName = name.IsText();
      name.TextInto(node->name);
      node->type = q.Type(5);
      node->mtime = q.Real(6);
      node->dataSize = size.Null() ? 0 : size.Int();
      node->indexed = true;
      node->run = run + static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX - run));
    }
    CachedNode *origin = previous ? Cached(state, *previous) : from ? Cached(state, fromId) : Cached(state, parent);
    if (node && origin) {
      Step &step = previous || from ? origin->next : origin->child;
      step.Set(id, node);
      if (!from && !previous) node->previous.Set(std::nullopt);
      else if (origin->indexed) node->previous.Set(previous ? *previous : fromId);
    }
    previous = id;
    previousSeq = seq;
    previousId = id;
  }
  if (state.error != before) {
    // A failure after the step asked for is left to the step that meets it.
    if (first) state.error = before;
    return first;
  }
  if (keep && ended && count < limit) {
    CachedNode *last = previous ? Cached(state, *previous) : from ? Cached(state, fromId) : Cached(state, parent);
    if (last) (previous || from ? last->next : last->child).Set(std::nullopt);
  }
  return first;
}

std::string NamedSlot(int64_t parent, const std::string &key) {
  std::string slot(reinterpret_cast<const char *>(&parent), sizeof parent);
  return slot += key;
}

// Lookups by name among a parent's children before their names are read in the order of the
// index of names, and rows read then per lookup made: each read goes on from where the last one
// stopped, after twice the lookups, so that reading the names costs about what the lookups made
// before did.
constexpr int32_t kLookupsBeforeNames = 16, kNamesPerLookup = 32;

// Reads on the names of the children of `parent` in the order of the index of names, at most
// `limit` rows, keeping the first child of each name (checked against its row as its lookup
// would be). A name whose first child does not hold, or a failure, stops the reading for good
// (its lookups go to the file and report it).
void ReadNames(State &state, int64_t parent, TreeCache::Names &names, int64_t limit) {
  const std::string before = state.error;
  Query q(state, names.started
                     ? "SELECT i.id, i.name, i.seq, t.parent, t.seq, t.name, t.type, t.mtime, length(t.data) "
                       "FROM entry i INDEXED BY entry_names LEFT JOIN entry t ON t.id = i.id WHERE i.parent = ?1 "
                       "AND (i.name, i.seq, i.id) > (?3, ?4, ?5) ORDER BY i.name, i.seq, i.id LIMIT ?2"
                     : "SELECT i.id, i.name, i.seq, t.parent, t.seq, t.name, t.type, t.mtime, length(t.data) "
                       "FROM entry i INDEXED BY entry_names LEFT JOIN entry t ON t.id = i.id WHERE i.parent = ?1 "
                       "ORDER BY i.name, i.seq, i.id LIMIT ?2");
  if (!q.Ok()) { // a file made before the index of names
    state.error = before;
    names.stopped = true;
    return;
  }
  q.Bind(1, parent).Bind(2, limit);
  if (names.started) q.Bind(3, names.name).Bind(4, names.seq).Bind(5, names.id);
  int64_t count = 0;
  while (q.Step()) {
    ++count;
    // Names that are not text (a file written by another program) sort before or after all text
    // and are never found by a lookup.
    if (!q.IsText(1)) continue;
    std::string name = q.Text(1);
    const int64_t id = q.Int(0), seq = q.Int(2);
    if (!names.started || name != names.name) {
      if (q.Null(3) || q.Int(3) != parent || q.Int(4) != seq) {
        names.stopped = true;
        break;
      }
      if (!Cached(state, id)) {
        CachedNode row;
        row.parent = parent;
        row.seq = seq;
        row.textName = q.IsText(5);
        row.name = q.Text(5);
        row.type = q.Type(6);
        row.mtime = q.Real(7);
        row.dataSize = q.Null(8) ? 0 : q.Int(8);
        Remember(state, id, std::move(row));
      }
      state.cache.named[NamedSlot(parent, name)] = id;
    }
    names.started = true;
    names.name = std::move(name);
    names.seq = seq;
    names.id = id;
  }
  if (state.error != before) {
    state.error = before;
    names.stopped = true;
    return;
  }
  if (!names.stopped && count < limit) names.complete = true;
}

// The names of the children of `parent` from the kept siblings, when the cache holds every one of
// them linked from the first to the last (a walk has gone over them to their end): the first child
// of each name is kept and the names are complete. False when it does not hold them all.
bool NamesFromSiblings(State &state, int64_t parent, TreeCache::Names &names) {
  TreeCache &cache = state.cache;
  const CachedNode *at = Cached(state, parent);
  if (!at || !at->child.Known()) return false;
  std::vector<std::pair<int64_t, const CachedNode *>> siblings;
  for (std::optional<int64_t> id = at->child.To(); id;) {
    const CachedNode *node = Cached(state, *id);
    if (!node || !node->next.Known() || node->parent != parent || siblings.size() >= cache.nodes.size()) return false;
    siblings.emplace_back(*id, node);
    id = node->next.To();
  }
  if (cache.named.size() + siblings.size() >= TreeCache::kMaxNodes) return false;
  for (const auto &[id, node] : siblings)
    if (node->textName) cache.named.try_emplace(NamedSlot(parent, node->name), id);
  names.complete = true;
  return true;
}

// The first child of `parent` named `key`, found by the index of names and checked against its
// row as the other steps are. A lookup read under the lock is kept, found or not, and a name up to
// where the parent's names were read is answered from them.
std::optional<int64_t> NamedChild(State &state, int64_t parent, const std::string &key) {
  std::string slot;
  if (state.cache.usable) {
    TreeCache &cache = state.cache;
    slot = NamedSlot(parent, key);
    if (const auto it = cache.named.find(slot); it != cache.named.end()) return it->second;
    TreeCache::Names &names = cache.names[parent];
    const auto read = [&] { return names.complete || (names.started && !names.stopped && key <= names.name); };
    if (read()) return std::nullopt;
    // Tried at the first lookups and then ever more seldom: the siblings walked first come in whole.
    if ((names.tries & (names.tries - 1)) == 0 && NamesFromSiblings(state, parent, names)) {
      const auto it = cache.named.find(slot);
      return it != cache.named.end() ? it->second : std::nullopt;
    }
    ++names.tries;
    if (++names.lookups >= kLookupsBeforeNames && (names.lookups & (names.lookups - 1)) == 0 && !names.stopped &&
        !names.complete) {
      const int64_t limit = int64_t{kNamesPerLookup} * names.lookups;
      if (cache.nodes.size() + static_cast<std::size_t>(limit) >= TreeCache::kMaxNodes ||
          cache.named.size() + static_cast<std::size_t>(limit) >= TreeCache::kMaxNodes) {
        cache.Forget(); // room for what is read next (`names` is gone with it)
      } else {
        ReadNames(state, parent, names, limit);
        if (const auto it = cache.named.find(slot); it != cache.named.end()) return it->second;
        if (read()) return std::nullopt;
      }
    }
  }
  Query q(state, "SELECT i.id, i.seq, t.parent, t.seq, t.name, t.type, t.mtime, length(t.data) "
                 "FROM entry i LEFT JOIN entry t ON t.id = i.id WHERE i.parent = ?1 AND i.name = ?2 "
                 "ORDER BY i.seq, i.id LIMIT 1");
  q.Bind(1, parent).Bind(2, key);
  std::optional<int64_t> found;
  if (q.Step()) {
    const int64_t id = q.Int(0);
    if (q.Null(2) || q.Int(2) != parent || q.Int(3) != q.Int(1)) {
      Disagrees(state, id);
      return std::nullopt;
    }
    found = id;
    if (state.cache.usable) {
      CachedNode row;
      row.parent = parent;
      row.seq = q.Int(3);
      row.textName = q.IsText(4);
      row.name = q.Text(4);
      row.type = q.Type(5);
      row.mtime = q.Real(6);
      row.dataSize = q.Null(7) ? 0 : q.Int(7);
      Remember(state, id, std::move(row));
    }
  }
  if (!state.error.empty()) return std::nullopt;
  if (state.cache.usable) {
    if (state.cache.named.size() >= TreeCache::kMaxNodes) state.cache.Forget();
    state.cache.named[slot] = found;
  }
  return found;
}

} // namespace

// The siblings are ordered by (seq, id); the indexes on (parent, seq) and (parent, name, seq)
// (both end in the row id) serve every step and lookup below with one range search, which
// reads the seq it returns from the index.
std::optional<int64_t> FirstChild(State &state, int64_t id, Match match,
                                  const std::string &key) {
  if (match == Match::Any) {
    if (const CachedNode *node = Cached(state, id); node && node->child.Known()) return Follow(state, node->child);
    if (state.cache.usable) {
      // The parent is kept first, to hold the step to its first child.
      CachedNode scratch;
      if (!NodeRow(state, id, scratch)) return state.error.empty() ? ScanChildren(state, id, std::nullopt, 0) : std::nullopt;
    }
    return ScanChildren(state, id, std::nullopt, 0);
  }
  if (match == Match::Name) return NamedChild(state, id, key);
  const char *sql =
      match == Match::Any
          ? "SELECT id, seq FROM entry WHERE parent = ?1 ORDER BY seq, id LIMIT 1"
          : match == Match::Name
                ? "SELECT id, seq FROM entry WHERE parent = ?1 AND name = ?2 ORDER BY seq, id LIMIT 1"
                : "SELECT id, seq FROM entry WHERE parent = ?1 AND (type = ?2 OR name = ?2) ORDER BY seq, id LIMIT 1";
  std::optional<Found> found;
  {
    Query q(state, sql);
    q.Bind(1, id);
    if (match != Match::Any) q.Bind(2, key);
    if (q.Step()) found = Found{q.Int(0), q.Int(1)};
  }
  return Checked(state, found, id, Side::Below);
}

namespace {

std::optional<int64_t> NextSiblingFound(State &state, int64_t id, Match match, const std::string &key) {
  if (match == Match::Any)
    if (const CachedNode *node = Cached(state, id); node && node->next.Known()) return Follow(state, node->next);
  const auto place = PlaceOf(state, id);
  if (!place) return std::nullopt;
  if (match == Match::Any) return ScanChildren(state, place->parent, place, id);
  const char *sql =
      match == Match::Any
          ? "SELECT id, seq FROM entry WHERE parent = ?1 AND (seq, id) > (?2, ?3) ORDER BY seq, id LIMIT 1"
          : match == Match::Name
                ? "SELECT id, seq FROM entry WHERE parent = ?1 AND name = ?4 AND (seq, id) > (?2, ?3) "
                  "ORDER BY seq, id LIMIT 1"
                : "SELECT id, seq FROM entry WHERE parent = ?1 AND (seq, id) > (?2, ?3) AND (type = ?4 OR name = ?4) "
                  "ORDER BY seq, id LIMIT 1";
  std::optional<Found> found;
  {
    Query q(state, sql);
    q.Bind(1, place->parent).Bind(2, place->seq).Bind(3, id);
    if (match != Match::Any) q.Bind(4, key);
    if (q.Step()) found = Found{q.Int(0), q.Int(1)};
  }
  return Checked(state, found, place->parent, Side::After, place->seq, id);
}

std::optional<int64_t> PreviousSiblingFound(State &state, int64_t id) {
  if (const CachedNode *node = Cached(state, id); node && node->previous.Known()) return node->previous.To();
  const auto place = PlaceOf(state, id);
  if (!place) return std::nullopt;
  std::optional<Found> found;
  {
    Query q(state, "SELECT id, seq FROM entry WHERE parent = ?1 AND (seq, id) < (?2, ?3) "
                   "ORDER BY seq DESC, id DESC LIMIT 1");
    q.Bind(1, place->parent).Bind(2, place->seq).Bind(3, id);
    if (q.Step()) found = Found{q.Int(0), q.Int(1)};
  }
  const auto previous = Checked(state, found, place->parent, Side::Before, place->seq, id);
  if (CachedNode *node = Cached(state, id); node && state.error.empty()) node->previous.Set(previous);
  return previous;
}

} // namespace

std::optional<int64_t> NextSibling(State &state, int64_t id, Match match, const std::string &key) {
  const auto next = NextSiblingFound(state, id, match, key);
  if (!next) CheckEnd(state);
  return next;
}

std::optional<int64_t> PreviousSibling(State &state, int64_t id) {
  const auto previous = PreviousSiblingFound(state, id);
  if (!previous) CheckEnd(state);
  return previous;
}

// The entry after id in file order (pre-order: first child, else the next sibling of the
// entry or of its nearest ancestor that has one).
std::optional<int64_t> Following(State &state, int64_t id) {
  if (auto child = FirstChild(state, id)) return child;
  int64_t at = id;
  for (std::size_t steps = 0; steps < kMaxDepth && state.error.empty(); ++steps) {
    if (auto next = NextSibling(state, at)) return next;
    auto parent = Parent(state, at);
    if (!parent) return std::nullopt;
    at = *parent;
  }
  return std::nullopt;
}

// The nearest entry below id (breadth first, siblings in order) whose type is `type`.
std::optional<int64_t> BelowOf(State &state, int64_t id, const std::string &type) {
  std::deque<int64_t> queue{id};
  std::set<int64_t> seen{id};
  while (!queue.empty() && state.error.empty()) {
    const int64_t at = queue.front();
    queue.pop_front();
    std::vector<std::pair<int64_t, std::string>> children;
    {
      Query q(state, "SELECT id, type FROM entry WHERE parent = ?1 ORDER BY seq, id");
      q.Bind(1, at);
      while (q.Step()) children.emplace_back(q.Int(0), q.Text(1));
    }
    for (const auto &child : children) {
      if (child.second == type) return child.first;
      if (seen.insert(child.first).second) queue.push_back(child.first);
    }
  }
  return std::nullopt;
}

// The entry at a path: from the root when it begins with ":" or `absolute` is set, else from
// `from`.
std::optional<int64_t> Resolve(State &state, int64_t from, const std::string &path, bool absolute) {
  int64_t at = (absolute || (!path.empty() && path[0] == ':')) ? state.root : from;
  for (const std::string &part : SplitPath(path)) {
    auto child = FirstChild(state, at, Match::Name, part);
    if (!child) return std::nullopt;
    at = *child;
  }
  return at;
}

// The entry the path codes name: an absolute name; the path joined with the name; the path
// itself when it already ends in that name (or no name is given).
std::optional<int64_t> ResolveNamed(State &state, const char *path, const char *name) {
  if (name && *name == ':') return Resolve(state, state.root, name, true);
  if (path && name) {
    if (auto joined = Resolve(state, state.root, std::string(path) + ":" + name, true)) return joined;
    if (LastComponent(path) == name) return Resolve(state, state.root, path, true);
    return std::nullopt;
  }
  if (path) return Resolve(state, state.root, path, true);
  if (name) return Resolve(state, state.root, name, true);
  return std::nullopt;
}

bool KnownCode(int32_t code) {
  switch (code) {
  case EHFA_NEXT: case EHFA_CHILD: case EHFA_LAST_CHILD: case EHFA_FIRST_CHILD: case EHFA_PARENT:
  case EHFA_PATH_PEEK: case EHFA_PATH: case EHFA_NEXT_OF: case EHFA_CHILD_NAMED: case EHFA_NEXT_NAMED:
  case EHFA_CHILD_OF: case EHFA_BELOW_OF: case EHFA_CURRENT: case EHFA_CURRENT_ENTRY: case EHFA_FOLLOWING:
    return true;
  default: return false;
  }
}

// The entry at the code's place relative to `from` (the path codes use path and name).
std::optional<int64_t> Locate(State &state, int32_t code, int64_t from, const char *path, const char *name) {
  const std::string key = name ? name : "";
  switch (code) {
  case EHFA_NEXT: return NextSibling(state, from);
  case EHFA_CHILD: case EHFA_LAST_CHILD: case EHFA_CURRENT: case EHFA_CURRENT_ENTRY: return from;
  case EHFA_FIRST_CHILD: return FirstChild(state, from);
  case EHFA_PARENT: return Parent(state, from);
  case EHFA_PATH_PEEK: case EHFA_PATH: return ResolveNamed(state, path, name);
  case EHFA_NEXT_OF: return NextSibling(state, from, name ? Match::TypeOrName : Match::Any, key);
  case EHFA_CHILD_NAMED: return name ? Resolve(state, from, key, false) : std::nullopt;
  case EHFA_NEXT_NAMED: return name ? NextSibling(state, from, Match::Name, key) : std::nullopt;
  case EHFA_CHILD_OF: return FirstChild(state, from, name ? Match::TypeOrName : Match::Any, key);
  case EHFA_BELOW_OF: return name ? BelowOf(state, from, key) : std::nullopt;
  case EHFA_FOLLOWING: return Following(state, from);
  default: return std::nullopt;
  }
}

// Fills the record of an entry from its row.
namespace {
Ehfa_Entry *PublishInto(State &state, EntryHolder &holder, const CachedNode &row) {
  SetString(holder.entry.name, row.name);
  // A type is kept once for the file, shared by the records of its entries.
  holder.entry.type = const_cast<char *>(row.type->c_str());
  if (!holder.entry.name) {
    if (state.error.empty()) state.error = "out of memory";
    return nullptr;
  }
  holder.entry.modTime = row.mtime;
  holder.entry.dataSize = row.dataSize > INT32_MAX ? INT32_MAX : static_cast<int32_t>(row.dataSize);
  return &holder.entry;
}
} // namespace

// The entry record of id, refreshed from the file; null when there is no such entry.
Ehfa_Entry *Publish(Ehfa_File *file, int64_t id) {
  State &state = StateOf(file);
  CachedNode scratch;
  const CachedNode *row = NodeRow(state, id, scratch);
  if (!row) return nullptr;
  if (!row->holder) {
    if (row == &scratch) {
      // A row read for this call alone: a kept node of the entry may hold its record, not yet
      // among the records by id.
      const CachedNode *node = state.cache.nodes.Find(id);
      return PublishInto(state, node && node->holder ? *node->holder : state.entries.Get(id), *row);
    }
    // A record made for the entry before is among the records by id (one made since is held
    // by its node alone, this one): a new record is added without a place there until the node
    // goes (TreeCache::Forget).
    EntryHolder *made = state.entries.Find(id);
    row->holder = made ? made : &state.entries.Add(id);
  }
  return PublishInto(state, *row->holder, *row);
}

// Makes id the current entry. When its record cannot be published (there is no such entry, or
// the state's error tells why), the current entry stays where it was, so the file record and the
// state always agree; false then.
bool MoveTo(Ehfa_File *file, int64_t id) {
  Ehfa_Entry *entry = Publish(file, id);
  if (!entry) return false;
  StateOf(file).current = id;
  file->currentEntry = entry;
  return true;
}

// ---- Transactions and the dictionary ----

// The changes since the last commit were lost when SQLite rolled their transaction back after a
// failure (a full disk, a file size limit, an I/O error): the state follows, and keeps the loss
// for the next commit to report.
static void NoteLostTransaction(Ehfa_File *file) {
  State &state = StateOf(file);
  if (!state.transaction || !state.db || !sqlite3_get_autocommit(state.db)) return;
  Rollback(file);
  state.lost = true;
}

static constexpr const char *kLostChanges =
    "a write failed and the changes made since the last commit were dropped with it";

bool Begin(Ehfa_File *file) {
  State &state = StateOf(file);
  NoteLostTransaction(file);
  if (state.lost) {
    if (state.error.empty()) state.error = kLostChanges;
    return false;
  }
  if (state.transaction) return true;
  state.cache.Clear(); // what the transaction writes is read through it
  if (!Exec(state, "BEGIN IMMEDIATE")) return false;
  state.transaction = true;
  state.liveEntry = 0;
  state.spentAsked = false;
  state.changed = false;
  return true;
}

// Writes the dictionary: the designs of this handle, added or changed, and those it dropped
// taken out; designs of the file that this handle never knew (another handle added them) stay.
static bool SaveDictionary(Ehfa_File *file) {
  State &state = StateOf(file);
  std::set<std::string> names;
  for (const Emif_Design *design : emif::DictionaryDesigns(file->dictionary)) {
    const std::string name = emif_DesignName(design);
    names.insert(name);
    const std::string definition = emif::DesignDefinition(design);
    Query q(state, "INSERT INTO design(name, definition) VALUES(?1, ?2) "
                   "ON CONFLICT(name) DO UPDATE SET definition = excluded.definition "
                   "WHERE definition IS NOT excluded.definition");
    q.Bind(1, name);
    q.BindBlob(2, definition.data(), static_cast<int32_t>(definition.size()));
    if (!q.Run()) return false;
  }
  for (const std::string &name : state.storedDesigns) {
    if (names.count(name)) continue;
    Query q(state, "DELETE FROM design WHERE name = ?1");
    q.Bind(1, name);
    if (!q.Run()) return false;
  }
  state.savedSerial = emif::DictionarySerial(file->dictionary);
  state.designsSaved = true;
  state.changed = true;
  return true;
}

void Rollback(Ehfa_File *file) {
  State &state = StateOf(file);
  if (!state.transaction) return;
  state.cache.Clear();
  const std::string saved = state.error;
  Exec(state, "ROLLBACK");
  state.error = saved;
  state.transaction = false;
  state.changed = false;
  state.liveEntry = 0;
  state.designsSaved = false;
  state.savedSerial = ~uint64_t{0}; // the dictionary is written again with the next commit
  state.lost = false;
  if (!Exists(state, state.current)) state.current = state.root;
  MoveTo(file, state.current);
  state.error = saved;
}

// Commits the open transaction (writing the dictionary when it changed); on failure the
// transaction is rolled back and false returned.
bool Commit(Ehfa_File *file) {
  State &state = StateOf(file);
  if (!state.db) {
    state.error = "the file is not open";
    return false;
  }
  if (state.mode == "r") return true;
  NoteLostTransaction(file);
  if (state.lost) {
    state.lost = false;
    state.error = kLostChanges;
    return false;
  }
  if (emif::DictionarySerial(file->dictionary) != state.savedSerial) {
    if (!Begin(file) || !SaveDictionary(file)) {
      Rollback(file);
      return false;
    }
  }
  if (!state.transaction) return true;
  const bool changed = state.changed;
  if (!Exec(state, "COMMIT")) {
    Rollback(file);
    return false;
  }
  state.transaction = false;
  state.changed = false;
  if (state.designsSaved) {
    state.storedDesigns.clear();
    for (const Emif_Design *design : emif::DictionaryDesigns(file->dictionary))
      state.storedDesigns.insert(emif_DesignName(design));
    state.designsSaved = false;
  }
  if (changed) {
    ++file->changeSerial;
    if (Ehfa_FileChangedCallback callback = changedCallback) callback(file);
  }
  return true;
}

// ---- Common checks ----

bool Usable(Ehfa_File *file, const char *reporter, Eerr_ErrorReport **err) {
  if (!file || !file->internal) {
    lower::Report(err, reporter, 1, "Invalid hierarchical file");
    return false;
  }
  State &state = StateOf(file);
  state.error.clear();
  if (!state.db) {
    lower::Report(err, reporter, 1, "Hierarchical file %s is not open", file->fileName);
    return false;
  }
  return true;
}

bool Writable(Ehfa_File *file, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (file->readOnly) {
    lower::Report(err, reporter, code, "Hierarchical file %s is open for reading only", file->fileName);
    return false;
  }
  return true;
}

// Reports an SQL failure of the operation, if there was one.
bool SqlFailed(Ehfa_File *file, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  State &state = StateOf(file);
  if (state.error.empty()) return false;
  lower::Report(err, reporter, code, "Error in hierarchical file %s: %s", file->fileName, state.error.c_str());
  state.error.clear();
  return true;
}

} // namespace taviron::ehfa
