// Opening, creating, changing and closing hierarchical files.
#include "ehfa.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ehfa_internal.h"
#include "emif_internal.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "folder_sync.h"
#include "internal.h"
#include "keywords.h"

namespace lower = taviron::lower;
namespace emif = taviron::emif;

using namespace taviron::ehfa;

namespace {

constexpr int kBusyMilliseconds = 2000;
// Pages of new files: a raster block of a layer is read with one page or a few (blocks of 16 to
// 64 KiB take up to a third more room than with small pages: the price of the speed).
constexpr int kPageSize = 65536;
// A connection serves one open file, which one thread at a time uses (the file's own state is not
// locked either; the raster layers hold the file's mutex around it): the connection's own mutex,
// taken by every call into the database, is left out.
constexpr int kConnectionFlags = SQLITE_OPEN_NOMUTEX;

const char *const kNameIndex = "CREATE INDEX IF NOT EXISTS entry_names ON entry(parent, name, seq)";
const char *const kSchema =
    "CREATE TABLE entry(id INTEGER PRIMARY KEY, parent INTEGER, seq INTEGER NOT NULL, "
    "name TEXT NOT NULL, type TEXT NOT NULL DEFAULT '', mtime REAL NOT NULL, data BLOB);"
    "CREATE INDEX entry_children ON entry(parent, seq);"
    "CREATE INDEX entry_names ON entry(parent, name, seq);"
    "CREATE TABLE design(name TEXT PRIMARY KEY, definition BLOB NOT NULL);"
    "CREATE TABLE block(entry INTEGER NOT NULL, row INTEGER NOT NULL, col INTEGER NOT NULL, "
    "data BLOB, PRIMARY KEY(entry, row, col));";

// ---- Opening ----

// A file that is neither a regular file nor a folder (a pipe, a device, a socket): opening it may
// wait for ever, replacing it would take away what others use, and it is never a hierarchical file.
bool SpecialFile(const char *name) {
  struct stat st;
  return ::stat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The same of the name itself (a symbolic link is not followed): what a rename would replace.
bool SpecialEntry(const char *name) {
  struct stat st;
  return ::lstat(name, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

bool IsOurHeader(const uint8_t (&header)[100]) {
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  const uint32_t id = (uint32_t{header[68]} << 24) | (uint32_t{header[69]} << 16) |
                      (uint32_t{header[70]} << 8) | uint32_t{header[71]};
  return id == static_cast<uint32_t>(kApplicationId);
}

// Whether the file behind a database file handle is ours, its header read through the handle:
// 1 ours, 0 not ours (shorter than a header included), -1 unreadable (errno set).
int HeaderThrough(sqlite3_file *handle) {
  if (!handle || !handle->pMethods) {
    errno = EIO;
    return -1;
  }
  uint8_t header[100] = {};
  errno = 0;
  const int rc = handle->pMethods->xRead(handle, header, static_cast<int>(sizeof header), 0);
  if (rc == SQLITE_OK) return IsOurHeader(header) ? 1 : 0;
  if (rc == SQLITE_IOERR_SHORT_READ) return 0;
  if (!errno) errno = EIO;
  return -1;
}

// Opens the database of a file in the mode given, which reads nothing yet, and reads its header
// through the connection's own file handle, without a lock (so that nothing of a file that is not
// ours is read as a database, nor a journal beside it played into it): 1 ours (db open), 0 not
// ours, -1 unreadable (errno set); db is left null unless 1.
int OpenIfOurs(const char *name, bool readOnly, sqlite3 *&db) {
  db = nullptr;
  if (SpecialFile(name)) return 0;
  sqlite3 *opened = nullptr;
  int result = -1, error = 0;
  if (sqlite3_open_v2(name, &opened, (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | kConnectionFlags, FileLayer()) !=
      SQLITE_OK) {
    error = !opened ? ENOMEM : sqlite3_system_errno(opened) ? sqlite3_system_errno(opened) : EIO;
  } else if ((result = HeaderThrough(ConnectionFile(opened))) < 0) {
    error = errno;
  }
  if (result == 1) db = opened;
  else sqlite3_close(opened);
  if (result < 0) errno = error;
  return result;
}

// 1 ours, 0 not ours, -1 unreadable (errno set), for a file no connection is wanted of. The header
// is read through the system's file layer of the databases, never by a descriptor of our own:
// closing any descriptor of a file drops every lock this process holds on it, those of the
// connections that have it open (another handle's transaction, the one whose journal is being
// settled) included, and that layer keeps a descriptor it opened of a file that its connections
// hold locked until their locks go.
int CheckHeader(const char *name) {
  if (SpecialFile(name)) return 0;
  sqlite3_vfs *system = sqlite3_vfs_find(nullptr);
  if (!system || system->szOsFile <= 0) {
    errno = ENOSYS;
    return -1;
  }
  // The layer takes a database's name as the database itself would hand it over.
  const sqlite3_filename path = sqlite3_create_filename(name, "", "", 0, nullptr);
  void *room = path ? sqlite3_malloc(system->szOsFile) : nullptr;
  if (!room) {
    sqlite3_free_filename(path);
    errno = ENOMEM;
    return -1;
  }
  std::memset(room, 0, static_cast<std::size_t>(system->szOsFile));
  auto *handle = static_cast<sqlite3_file *>(room);
  int outFlags = 0;
  int result = -1, error = 0;
  errno = 0;
  if (system->xOpen(system, path, handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags) != SQLITE_OK) {
    error = errno ? errno : EIO;
  } else if ((result = HeaderThrough(handle)) < 0) {
    error = errno;
  }
  if (handle->pMethods) handle->pMethods->xClose(handle);
  sqlite3_free(room);
  sqlite3_free_filename(path);
  if (result < 0) errno = error;
  return result;
}

bool ValidMode(const char *mode, bool &readOnly) {
  static const char *const kRead[] = {"r", "rb"};
  static const char *const kUpdate[] = {"r+", "r+b", "rb+"};
  for (const char *m : kRead)
    if (std::strcmp(mode, m) == 0) {
      readOnly = true;
      return true;
    }
  for (const char *m : kUpdate)
    if (std::strcmp(mode, m) == 0) {
      readOnly = false;
      return true;
    }
  return false;
}

void Configure(sqlite3 *db) {
  sqlite3_busy_timeout(db, kBusyMilliseconds);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_extended_result_codes(db, 1);
  // Statement journals and sorts stay in memory: a process killed while SQLite holds a scratch
  // file would leave it in the user's temporary folder.
  sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  // Pages a change frees (the chains of deleted tiles) go to the free list as they are, not
  // overwritten with zeros: overwriting them would put every one into the change's journal and
  // write it twice, megabytes for a layer made over another. The pages of the tables still drop
  // what is deleted from them.
  sqlite3_exec(db, "PRAGMA secure_delete = FAST", nullptr, nullptr, nullptr);
  UseRuns(db);
}

Ehfa_File *NewFileRecord(const char *name, Eint_InitToolkitData *init) {
  auto *file = static_cast<Ehfa_File *>(emsc_HeapMalloc(sizeof(Ehfa_File)));
  if (!file) return nullptr;
  file->fileName = lower::HeapCopy(name, std::strlen(name));
  State *state = lower::HeapNew<State>();
  file->dictionary = emif_DictionaryCreate(nullptr);
  if (!file->fileName || !state || !file->dictionary) {
    emsc_HeapFree(file->fileName);
    lower::HeapDelete(state);
    emif_DictionaryDelete(file->dictionary, nullptr);
    emsc_HeapFree(file);
    return nullptr;
  }
  file->internal = state;
  file->init = init;
  file->changeProcess = static_cast<int32_t>(getpid());
  return file;
}

// ---- Connections kept for the next open ----
//
// The raster layers open and close the same files again and again (a program reading an image
// window by window, pass after pass). A handle they opened keeps its connection when it closes
// with nothing left to commit: the connection, its prepared statements and what it read of the
// tree wait for the next open of the same name by the layers (kKeptConnections at most, the
// newest first). That open takes the connection over only when the name still names the file the
// connection has open and that file is unchanged since it was kept: the same size and times, and
// the same header bytes (the change counter every commit of a rollback journal rewrites first,
// the page count and free list, the journal mode), read through the connection's own file
// handle. The checks the connection made at its open then hold for those very bytes and are not
// made again. A file that changed in any of these gets a fresh connection and every check. A
// kept connection holds no lock: other handles and processes read and write the file as before.
// A kept connection whose name no longer names its file (the file deleted, or another put in its
// place) can never be taken: it is closed at the next open, creation or keep, so that the room of
// a deleted file is given back then, not when the connection would have grown old.

constexpr std::size_t kKeptConnections = 4;

using HeaderStamp = std::array<uint8_t, TreeCache::kStampBytes>;

struct Kept {
  std::string name;
  bool readOnly = false;
  pid_t process = 0;
  struct stat seen {}; // the file of the name when the connection was kept
  HeaderStamp stamp{};
  sqlite3 *db = nullptr;
  std::map<const char *, sqlite3_stmt *> statements;
  TreeCache cache;
  std::unordered_set<std::string> types; // the texts the cache's rows point at
  int64_t root = 0;
  uint64_t device = 0, inode = 0;
  bool tiles = false;
};

std::mutex keptMutex;
// Newest first. Never destroyed: a handle may still close while the process ends.
std::list<Kept> &kept = *new std::list<Kept>;

void CloseKept(Kept &k) {
  for (auto &entry : k.statements) sqlite3_finalize(entry.second);
  k.statements.clear();
  sqlite3_close(k.db);
  k.db = nullptr;
}

bool SameTime(const struct timespec &a, const struct timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool Unchanged(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim) &&
         SameTime(a.st_ctim, b.st_ctim);
}

// Closes the kept connections whose names no longer name their files (the caller holds keptMutex).
void CloseUnreachable() {
  for (auto it = kept.begin(); it != kept.end();) {
    auto next = std::next(it);
    struct stat now;
    if (::stat(it->name.c_str(), &now) != 0 || static_cast<uint64_t>(now.st_dev) != it->device ||
        static_cast<uint64_t>(now.st_ino) != it->inode) {
      CloseKept(*it);
      kept.erase(it);
    }
    it = next;
  }
}

// Header bytes 16 to 39 as they are on disk, read without a lock through the connection's own
// file handle (ReadStampThrough).
bool ReadHeaderStamp(sqlite3 *db, HeaderStamp &stamp) { return ReadStampThrough(ConnectionFile(db), stamp); }

// Connections another process kept (this one is its child) are not this process's to use or
// close; they are set aside, untouched.
std::list<Kept> &foreign = *new std::list<Kept>;
void ForgetForeign() {
  const pid_t self = getpid();
  for (auto it = kept.begin(); it != kept.end();) {
    auto next = std::next(it);
    if (it->process != self) foreign.splice(foreign.end(), kept, it);
    it = next;
  }
}

// Whether the file of the name is ours, read through the handle of a connection kept of that file
// (no descriptor opened or closed): 1 ours, 0 not ours, -1 when none is kept or it cannot be read.
int KeptHeader(const char *name) {
  struct stat named;
  if (::stat(name, &named) != 0) return -1;
  std::lock_guard<std::mutex> lock(keptMutex);
  ForgetForeign();
  for (const Kept &k : kept) {
    if (k.device == static_cast<uint64_t>(named.st_dev) && k.inode == static_cast<uint64_t>(named.st_ino))
      return HeaderThrough(ConnectionFile(k.db));
  }
  return -1;
}

// Takes the kept connection of the name when its file is unchanged since it was kept; a kept
// connection of the name whose file changed is closed. False when there is none to take.
bool TakeKept(const char *name, bool readOnly, Kept &out) {
  std::lock_guard<std::mutex> lock(keptMutex);
  ForgetForeign();
  CloseUnreachable();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->name != name || it->readOnly != readOnly) continue;
    Kept k = std::move(*it);
    kept.erase(it);
    struct stat now;
    HeaderStamp stamp;
    if (::stat(name, &now) != 0 || !Unchanged(now, k.seen) || !ReadHeaderStamp(k.db, stamp) || stamp != k.stamp) {
      CloseKept(k);
      return false;
    }
    out = std::move(k);
    return true;
  }
  return false;
}

// Keeps the connection of a handle the layers opened, as it closes with nothing left to commit
// and the file as it was opened (a file the handle, or another, changed meanwhile is likely to
// change again: its connection is closed, and the room of a file deleted meanwhile is given back
// at once); false when it is not kept (the caller closes it).
bool Keep(Ehfa_File *file) noexcept {
  State &state = StateOf(file);
  if (!state.keepable || !state.db || state.inode == 0 || !state.stamped || !state.pending.empty() ||
      state.transaction || !sqlite3_get_autocommit(state.db))
    return false;
  try {
    Kept k;
    if (::stat(file->fileName, &k.seen) != 0 || static_cast<uint64_t>(k.seen.st_dev) != state.device ||
        static_cast<uint64_t>(k.seen.st_ino) != state.inode || !ReadHeaderStamp(state.db, k.stamp) ||
        k.stamp != state.openedStamp)
      return false;
    k.name = file->fileName;
    k.readOnly = file->readOnly != 0;
    k.process = getpid();
    k.root = state.root;
    k.device = state.device;
    k.inode = state.inode;
    k.tiles = state.tiles;
    std::lock_guard<std::mutex> lock(keptMutex);
    ForgetForeign();
    CloseUnreachable();
    kept.emplace_front();
    Kept &slot = kept.front();
    slot = std::move(k);
    slot.db = state.db;
    slot.statements = std::move(state.statements);
    slot.cache = std::move(state.cache);
    slot.types = std::move(state.types); // the nodes move, so the rows' pointers stay good
    slot.cache.usable = false;
    // The records handed out go with this handle: the next one hands out its own.
    slot.cache.nodes.ForEach([](CachedNode &node) { node.holder = nullptr; });
    state.statements.clear();
    state.db = nullptr;
    while (kept.size() > kKeptConnections) {
      CloseKept(kept.back());
      kept.pop_back();
    }
    return true;
  } catch (...) { // out of memory: the connection is closed instead
    return false;
  }
}

// Frees the record and closes its connection, unless keep and the connection is kept.
void FreeFileRecordOrKeep(Ehfa_File *file, bool keep) {
  State &state = StateOf(file);
  if (keep) Keep(file);
  FinalizeAll(state);
  if (state.db) sqlite3_close(state.db);
  if (!state.pending.empty()) { // never put in place: the old file stays
    lower::RemoveMadeFile(state.pending);
  }
  state.entries.ForEach([](EntryHolder &holder) { emsc_HeapFree(holder.entry.name); });
  lower::HeapDelete(&state);
  emif_DictionaryDelete(file->dictionary, nullptr);
  emsc_HeapFree(file->fileName);
  emsc_HeapFree(file);
}

void FreeFileRecord(Ehfa_File *file) { FreeFileRecordOrKeep(file, false); }

// An opened file gets the database's integrity check of what reading it trusts: the pages, and
// that both indexes of the entries hold exactly the rows of the entry table (the steps between
// entries go by the indexes, so an index that lost or misplaced an entry would hide it from every
// walk, and the check of each step cannot see an entry it never reaches). A file up to 1 MiB is
// checked whole (about 2 ms at 1 MiB with the 64 KiB pages of this library's files, 9 ms with
// 512-byte pages); a larger file has its entry table and their indexes checked, which takes time
// with the number of entries (some 1 us each, a small part of reading them), not with the raster
// blocks it holds, whose damage is met where they are read.
constexpr off_t kWholeCheckLimit = off_t{1} << 20;

// The check of a file; false with state.error set when it finds damage.
bool IntegrityCheck(State &state, const char *name) {
  struct stat st;
  const bool whole = ::stat(name, &st) == 0 && st.st_size <= kWholeCheckLimit;
  Query q(state, whole ? "PRAGMA integrity_check(1)" : "PRAGMA integrity_check(entry)");
  const bool ran = q.Step();
  const std::string verdict = ran ? q.Text(0) : std::string();
  if (ran && verdict == "ok") return true;
  const std::string problem = ran ? verdict : state.error.empty() ? std::string("the check failed") : state.error;
  state.error = "the database is damaged (" + problem + ")";
  return false;
}

// Opens the database of an existing file and checks that it is one of ours; false with
// state.error set.
// A connection already open (OpenIfOurs) is used as it is.
bool Connect(State &state, const char *name, bool readOnly) {
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | kConnectionFlags;
  if (!state.db && sqlite3_open_v2(name, &state.db, flags, FileLayer()) != SQLITE_OK) {
    state.error = state.db ? sqlite3_errmsg(state.db) : "cannot open the database";
    return false;
  }
  Configure(state.db);
  {
    Query q(state, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')");
    if (!q.Step() || q.Int(0) != 0) {
      if (state.error.empty()) state.error = "the database holds triggers or views";
      return false;
    }
  }
  // The rest of the checks read under one lock of the file (the first query above meets a
  // journal left by a dead writer, which a reader cannot roll back, before any scope begins).
  const ReadScope scope(state);
  {
    Query q(state, "PRAGMA application_id");
    if (!q.Step() || q.Int(0) != kApplicationId) {
      if (state.error.empty()) state.error = "the database is not a hierarchical file";
      return false;
    }
  }
  for (const char *sql : {"SELECT id, parent, seq, name, type, mtime, data FROM entry LIMIT 0",
                          "SELECT name, definition FROM design LIMIT 0",
                          "SELECT entry, row, col, data FROM block LIMIT 0"}) {
    Query q(state, sql);
    if (!q.Ok()) return false;
    q.Step();
    if (!state.error.empty()) return false;
  }
  if (!IntegrityCheck(state, name)) return false;
  Query q(state, "SELECT id FROM entry WHERE parent IS NULL ORDER BY id LIMIT 2");
  if (!q.Step()) {
    if (state.error.empty()) state.error = "the file has no root entry";
    return false;
  }
  state.root = q.Int(0);
  if (q.Step()) {
    state.error = "the file has more than one root entry";
    return false;
  }
  if (!state.error.empty()) return false;
  state.current = state.root;
  return true;
}

bool LoadDictionary(Ehfa_File *file, Eerr_ErrorReport **inner) {
  State &state = StateOf(file);
  std::vector<std::pair<std::string, std::string>> rows;
  {
    Query q(state, "SELECT name, definition FROM design ORDER BY rowid");
    while (q.Step()) {
      int32_t size = 0;
      const uint8_t *blob = q.Blob(1, size);
      rows.emplace_back(q.Text(0), blob ? std::string(reinterpret_cast<const char *>(blob), static_cast<std::size_t>(size)) : std::string());
    }
  }
  if (!state.error.empty()) return false;
  for (const auto &row : rows) {
    if (!emif::DictionaryAddDefinition(file->dictionary, row.first, row.second, inner)) return false;
    state.storedDesigns.insert(row.first);
  }
  state.savedSerial = emif::DictionarySerial(file->dictionary);
  return true;
}

// Files made before lookups by name had their index get it when they are opened for writing.
// Without it (a file open for reading only, or a file another process is writing) lookups still
// work, by a scan of the siblings.
void AddNameIndex(State &state) {
  bool present = false;
  {
    Query q(state, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'entry_names'");
    present = q.Step();
  }
  if (!present && state.error.empty()) {
    const int busy = kBusyMilliseconds / 10;
    sqlite3_busy_timeout(state.db, busy);
    Exec(state, kNameIndex);
    sqlite3_busy_timeout(state.db, kBusyMilliseconds);
  }
  state.error.clear();
}

// Rolls back what a writer killed in the middle of a change left in the journal of a file, so
// that the journal cannot be played into a file put in its place. A journal that belongs to no
// database of ours is removed. It allocates nothing of the C++ heap: it runs while the file's
// connection is closed, which a failed allocation would leave closed for good.
void SettleJournal(const char *name) noexcept {
  constexpr char kJournal[] = "-journal";
  char journal[PATH_MAX];
  const std::size_t length = std::strlen(name);
  if (length + sizeof kJournal > sizeof journal) return;
  std::memcpy(journal, name, length);
  std::memcpy(journal + length, kJournal, sizeof kJournal);
  if (access(journal, F_OK) != 0) return;
  if (CheckHeader(name) == 1) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(name, &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      Configure(db);
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
  }
  unlink(journal);
}

// Reopens the database at path after a rename; false with state.error set.
bool Reconnect(State &state, const std::string &path) {
  if (sqlite3_open_v2(path.c_str(), &state.db, SQLITE_OPEN_READWRITE | kConnectionFlags, FileLayer()) == SQLITE_OK) {
    Configure(state.db);
    return true;
  }
  state.error = "cannot reopen " + path + ": " + (state.db ? sqlite3_errmsg(state.db) : "out of memory");
  sqlite3_close(state.db);
  state.db = nullptr;
  return false;
}

// Puts a file made over an existing one in place, once it holds a commit: its database is
// closed, renamed over the old file and reopened under the file's name. False with state.error
// set; the file then stays where it was, open, for a later commit to try again.
bool Place(Ehfa_File *file) {
  State &state = StateOf(file);
  if (state.pending.empty()) return true;
  const std::string name = file->fileName;
  FinalizeAll(state);
  sqlite3_close(state.db);
  state.db = nullptr;
  SettleJournal(name.c_str());
  // The new file takes the permission bits of the one it replaces, as a file written over keeps
  // them: a file kept private stays private.
  const int pendingFd = ::open(state.pending.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const bool kept = pendingFd >= 0 && lower::KeepModeOf(name, pendingFd);
  const int keepErrno = errno;
  if (pendingFd >= 0) ::close(pendingFd);
  if (!kept) {
    state.error = lower::Format("cannot keep the permissions of %s: %s", name.c_str(), std::strerror(keepErrno));
    const std::string saved = state.error;
    if (Reconnect(state, state.pending)) state.error = saved;
    return false;
  }
  if (std::rename(state.pending.c_str(), name.c_str()) != 0) {
    state.error = lower::Format("cannot replace %s: %s", name.c_str(), std::strerror(errno));
    const std::string saved = state.error;
    if (Reconnect(state, state.pending)) state.error = saved;
    return false;
  }
  state.pending.clear();
  const bool synced = lower::SyncFolderOf(name);
  const int syncErrno = errno;
  if (!Reconnect(state, name)) return false;
  lower::RemoveStaleTemporaries(name);
  if (!synced) {
    state.error = lower::Format("the replacing of %s may not last: %s", name.c_str(), std::strerror(syncErrno));
    return false;
  }
  return true;
}

// Commits the file's changes and, for a new file made over an old one, puts it in place.
bool CommitFile(Ehfa_File *file) { return Commit(file) && Place(file); }

Ehfa_File *OpenExisting(const char *reporter, const char *name, const char *mode,
                        Eint_InitToolkitData *init, Eerr_ErrorReport **err, bool keepable = false) {
  lower::Clear(err);
  if (!name || !*name) {
    lower::Report(err, reporter, 1, "Invalid file name");
    return nullptr;
  }
  bool readOnly = false;
  if (!mode || !ValidMode(mode, readOnly)) {
    lower::Report(err, reporter, 2, "Invalid mode %s for hierarchical file %s", mode ? mode : "(null)", name);
    return nullptr;
  }
  if (openingHook) openingHook(name);
  // A connection kept for the layers, of a file unchanged since, is taken over as it is.
  Kept taken;
  const bool reused = keepable && TakeKept(name, readOnly, taken);
  // The file the connection opens: the one the name names before and after (kept only then, and
  // known to be the one at its name while it stays there).
  struct stat before {}, after {};
  const bool named = !reused && ::stat(name, &before) == 0;
  sqlite3 *db = nullptr;
  const int header = reused ? 1 : OpenIfOurs(name, readOnly, db);
  if (header < 0) {
    lower::Report(err, reporter, 3, "Unable to open %s: %s", name, std::strerror(errno));
    return nullptr;
  }
  if (header == 0) {
    lower::Report(err, reporter, 4, "%s is not a hierarchical file", name);
    return nullptr;
  }
  Ehfa_File *file = NewFileRecord(name, init);
  if (!file) {
    if (reused) CloseKept(taken);
    sqlite3_close(db);
    lower::Report(err, reporter, 5, "Error allocating the file record of %s", name);
    return nullptr;
  }
  State &state = StateOf(file);
  state.db = db;
  file->readOnly = readOnly ? 1 : 0;
  if (reused) {
    state.db = taken.db;
    state.statements = std::move(taken.statements);
    state.cache = std::move(taken.cache);
    state.types = std::move(taken.types);
    state.root = state.current = taken.root;
    state.device = taken.device;
    state.inode = taken.inode;
    state.tiles = taken.tiles;
    state.openedStamp = taken.stamp;
    state.stamped = true;
  }
  try {
    state.mode = readOnly ? "r" : "r+";
    bool connected = reused || Connect(state, name, readOnly);
    if (!connected && readOnly && state.db &&
        sqlite3_extended_errcode(state.db) == SQLITE_READONLY_ROLLBACK) {
      // A writer died in the middle of a change: let a writable connection roll it back first.
      FinalizeAll(state);
      sqlite3_close(state.db);
      state.db = nullptr;
      state.error.clear();
      if (Connect(state, name, false)) {
        FinalizeAll(state);
        sqlite3_close(state.db);
        state.db = nullptr;
        connected = Connect(state, name, true);
      }
    }
    if (!connected) {
      lower::Report(err, reporter, 6, "%s is not a readable hierarchical file: %s", name, state.error.c_str());
      FreeFileRecord(file);
      return nullptr;
    }
    if (named && ::stat(name, &after) == 0 && before.st_dev == after.st_dev && before.st_ino == after.st_ino) {
      state.device = static_cast<uint64_t>(after.st_dev);
      state.inode = static_cast<uint64_t>(after.st_ino);
      if (keepable) state.stamped = ReadHeaderStamp(state.db, state.openedStamp);
    }
    lower::CalleeReport inner;
    auto scope = std::make_unique<ReadScope>(state); // the designs and the root under one lock
    if (!LoadDictionary(file, &inner)) {
      scope.reset();
      if (!state.error.empty()) lower::Report(&inner, "ehfa_FileOpen", 7, "%s", state.error.c_str());
      lower::ReportCallee(err, inner, reporter, 7, "the reading of the file's designs");
      FreeFileRecord(file);
      return nullptr;
    }
    MoveTo(file, state.root);
    scope.reset();
    if (!file->currentEntry) {
      lower::Report(err, reporter, 6, "%s is not a readable hierarchical file: %s", name, state.error.c_str());
      FreeFileRecord(file);
      return nullptr;
    }
    if (!readOnly && !reused) AddNameIndex(state);
    state.keepable = keepable;
  } catch (const std::bad_alloc &) {
    lower::Report(err, reporter, 5, "Out of memory opening %s", name);
    FreeFileRecord(file);
    return nullptr;
  }
  return file;
}

bool Rename(Ehfa_File *file, const char *target, const char *reporter, Eerr_ErrorReport **err) {
  State &state = StateOf(file);
  if (!target || !*target) {
    lower::Report(err, reporter, 5, "Invalid file name to rename to");
    return false;
  }
  if (!Writable(file, reporter, 6, err)) return false;
  if (SpecialEntry(target)) {
    lower::Report(err, reporter, 9, "Unable to rename %s to %s: %s is not a regular file", file->fileName, target, target);
    return false;
  }
  if (!CommitFile(file)) {
    lower::Report(err, reporter, 7, "Changes to %s could not be written: %s", file->fileName, state.error.c_str());
    return false;
  }
  char *newName = lower::HeapCopy(target, std::strlen(target));
  if (!newName) {
    lower::Report(err, reporter, 8, "Error allocating the file name");
    return false;
  }
  // What the names need is made while the connection is open: running out of memory between its
  // close and its reopening would leave the handle without a file.
  std::string targetPath, oldPath;
  try {
    targetPath = target;
    oldPath = file->fileName;
  } catch (...) {
    emsc_HeapFree(newName);
    throw;
  }
  FinalizeAll(state);
  sqlite3_close(state.db);
  state.db = nullptr;
  SettleJournal(target);
  const bool moved = std::rename(file->fileName, target) == 0;
  const int savedErrno = errno;
  const bool synced = moved && lower::SyncFolderOf(targetPath) && lower::SyncFolderOf(oldPath);
  const int syncErrno = errno;
  const char *reopen = moved ? newName : file->fileName;
  bool reopened = sqlite3_open_v2(reopen, &state.db, SQLITE_OPEN_READWRITE | kConnectionFlags, FileLayer()) == SQLITE_OK;
  // The file it has open now stands at its new name.
  if (struct stat named{}; reopened && moved && ::stat(reopen, &named) == 0) {
    state.device = static_cast<uint64_t>(named.st_dev);
    state.inode = static_cast<uint64_t>(named.st_ino);
  }
  if (reopened) Configure(state.db);
  else if (state.db) {
    sqlite3_close(state.db);
    state.db = nullptr;
  }
  if (moved) {
    emsc_HeapFree(file->fileName);
    file->fileName = newName;
  } else {
    emsc_HeapFree(newName);
  }
  if (!moved) {
    lower::Report(err, reporter, 9, "Unable to rename %s to %s: %s", file->fileName, target, std::strerror(savedErrno));
    return false;
  }
  if (!reopened) {
    lower::Report(err, reporter, 10, "Unable to reopen %s after renaming it", file->fileName);
    return false;
  }
  if (!synced) {
    lower::Report(err, reporter, 11, "The renaming of %s may not last: %s", file->fileName, std::strerror(syncErrno));
    return false;
  }
  lower::RemoveStaleTemporaries(targetPath);
  return true;
}

bool OpenBracket(State &state, int32_t &depth) {
  (void)state;
  ++depth;
  return true;
}

bool CloseBracket(Ehfa_File *file, int32_t &depth, const char *what, const char *reporter,
                  Eerr_ErrorReport **err) {
  State &state = StateOf(file);
  if (depth <= 0) {
    lower::Report(err, reporter, 4, "No %s bracket is open on %s", what, file->fileName);
    return false;
  }
  --depth;
  if (state.WriteDepth() == 0 && !file->readOnly && !CommitFile(file)) {
    lower::Report(err, reporter, 7, "Changes to %s could not be written: %s", file->fileName, state.error.c_str());
    return false;
  }
  return true;
}

// Closes a write bracket; the outermost drops what was written since the last commit.
bool AbandonBracket(Ehfa_File *file, const char *reporter, Eerr_ErrorReport **err) {
  State &state = StateOf(file);
  if (state.writeBrackets <= 0) {
    lower::Report(err, reporter, 4, "No %s bracket is open on %s", "write", file->fileName);
    return false;
  }
  --state.writeBrackets;
  if (state.WriteDepth() == 0) Rollback(file);
  return true;
}

using V = lower::Value;
constexpr lower::Keyword kChangeKeywords[] = {
    {EHFA_CHANGE_BRACKET, {V::Int, V::Int, V::Int, V::Int}},    // open, write, a, b
    {EHFA_CHANGE_WRITE_MODE, {V::Int, V::Int, V::Int, V::Int}}, // a, b, on, c
    {EHFA_CHANGE_LIST, {V::Int}},                               // 0 opens, non-zero closes
    {EHFA_CHANGE_RENAME, {V::Pointer}},                         // the new name
    {EHFA_CHANGE_ABANDON, {}},                                  // no values
};
constexpr lower::KeywordList kChangeList{{kChangeKeywords}, "Invalid keyword %d"};

int32_t ChangeV(Ehfa_File *file, Eerr_ErrorReport **err, va_list ap, const char *reporter) {
  lower::Clear(err);
  if (!Usable(file, reporter, err)) return -1;
  State &state = StateOf(file);
  const bool ended = lower::ReadKeywords(kChangeList, ap, reporter, 2, err, [&](int32_t keyword, const lower::KeywordValues &v) {
    switch (keyword) {
    case EHFA_CHANGE_BRACKET: {
      const bool write = v.Int(1) != 0;
      int32_t &depth = write ? state.writeBrackets : state.readBrackets;
      return v.Int(0) ? OpenBracket(state, depth) : CloseBracket(file, depth, write ? "write" : "read", reporter, err);
    }
    case EHFA_CHANGE_WRITE_MODE:
      return v.Int(2) ? OpenBracket(state, state.modeBrackets)
                      : CloseBracket(file, state.modeBrackets, "write mode", reporter, err);
    case EHFA_CHANGE_LIST:
      return !v.Int(0) ? OpenBracket(state, state.listBrackets)
                       : CloseBracket(file, state.listBrackets, "list", reporter, err);
    case EHFA_CHANGE_RENAME: return Rename(file, v.Pointer<const char>(0), reporter, err);
    case EHFA_CHANGE_ABANDON: return AbandonBracket(file, reporter, err);
    }
    return false;
  });
  return ended ? 0 : -1;
}

} // namespace

extern "C" {

Ehfa_FileChangedCallback ehfa_SetFileChangedCallback(Ehfa_FileChangedCallback callback) try {
  Ehfa_FileChangedCallback previous = changedCallback;
  changedCallback = callback;
  return previous;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t ehfa_IsHFAFile(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!name) {
    lower::Report(err, "ehfa_IsHFAFile", 1, "Invalid file name");
    return 0;
  }
  // A file whose connection is kept (a layer closed and opened again) is read through it.
  const int kept = KeptHeader(name);
  if (kept >= 0) return kept;
  const int header = CheckHeader(name);
  if (header < 0) {
    const int error = errno;
    if (access(name, F_OK) != 0) return 0; // no such file: not ours, nothing to report
    lower::Report(err, "ehfa_IsHFAFile", 2, "Unable to read %s: %s", name, std::strerror(error));
    return 0;
  }
  return header;
} TAVIRON_GUARD(err, 0)

Ehfa_File *ehfa_FileOpen(const char *name, const char *mode, Eint_InitToolkitData *init,
                         Eerr_ErrorReport **err, ...) try {
  return OpenExisting("ehfa_FileOpen", name, mode, init, err);
} TAVIRON_GUARD(err, nullptr)

Ehfa_File *ehfa_FileCreate(const char *name, Eint_InitToolkitData *init, Eerr_ErrorReport **err, ...) try {
  static const char *const kReporter = "ehfa_FileCreate";
  lower::Clear(err);
  if (!name || !*name) {
    lower::Report(err, kReporter, 1, "Invalid file name");
    return nullptr;
  }
  // Held until it is complete: what follows formats and queries, which may throw.
  lower::Owned<Ehfa_File, FreeFileRecord> file(NewFileRecord(name, init));
  if (!file) {
    lower::Report(err, kReporter, 2, "Error allocating the file record of %s", name);
    return nullptr;
  }
  State &state = StateOf(file.get());
  state.mode = "r+";
  {
    std::lock_guard<std::mutex> lock(keptMutex);
    ForgetForeign();
    CloseUnreachable();
  }
  // The new file is made whole under a temporary name beside the old one. A new name gets it at
  // once; an existing file is replaced only by the new file's first commit (flush, close, the
  // end of a write bracket), so that a process killed before that leaves the old file as it was.
  struct stat existing;
  const bool exists = ::lstat(name, &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    lower::Report(err, kReporter, 3, "Unable to replace %s: %s", name, std::strerror(EISDIR));
    return nullptr;
  }
  if (exists && SpecialEntry(name)) {
    lower::Report(err, kReporter, 3, "Unable to replace %s: it is not a regular file", name);
    return nullptr;
  }
  std::vector<char> directory(std::strlen(name) + 2);
  estr_GetPathPart(name, directory.data(), static_cast<int32_t>(directory.size()));
  if (!directory[0]) std::strcpy(directory.data(), ".");
  // The temporary is named in the folder as the system resolves it: the database library reads
  // ".." in a name by its text, so that "missing/../a.img" would make the temporary in "." where
  // nothing could remove it again, and a ".." after a link would make it in another folder.
  const std::unique_ptr<char, void (*)(void *)> folder(::realpath(directory.data(), nullptr), std::free);
  if (!folder) {
    lower::Report(err, kReporter, 3, "Unable to create %s: %s", name, std::strerror(errno));
    return nullptr;
  }
  std::vector<char> base(std::strlen(name) + 1);
  estr_GetNamePart(name, base.data(), static_cast<int32_t>(base.size()));
  lower::CalleeReport inner;
  lower::HeapPtr<char> temporary(efio_TempName(folder.get(), (std::string(".") + base.data()).c_str(), &inner));
  if (!temporary) {
    lower::ReportCallee(err, inner, kReporter, 3, "efio_TempName");
    return nullptr;
  }
  const std::string made = temporary.get();
  temporary.reset();
  // Until the file record holds it, the temporary file goes on every way out, a failed
  // allocation too.
  struct Scratch {
    const std::string &path;
    bool kept = false;
    ~Scratch() {
      if (!kept) lower::RemoveMadeFile(path);
    }
  } scratch{made};
  bool ok = sqlite3_open_v2(made.c_str(), &state.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | kConnectionFlags, FileLayer()) == SQLITE_OK;
  if (ok) {
    Configure(state.db);
    ok = Exec(state, lower::Format("PRAGMA page_size = %d", kPageSize).c_str()) && Exec(state, "BEGIN") &&
         Exec(state, lower::Format("PRAGMA application_id = %d", kApplicationId).c_str()) &&
         Exec(state, kSchema);
    if (ok) {
      Query q(state, "INSERT INTO entry(id, parent, seq, name, type, mtime, data) VALUES(1, NULL, 0, '', '', ?1, NULL)");
      q.Bind(1, Now());
      ok = q.Run() && Exec(state, "COMMIT");
    }
  }
  if (!ok) {
    lower::Report(err, kReporter, 4, "Unable to create %s: %s", name,
                  !state.error.empty() ? state.error.c_str() : state.db ? sqlite3_errmsg(state.db) : "cannot open");
    return nullptr;
  }
  state.pending = made;
  scratch.kept = true;
  // A new name that got the file holds it from here on: a failure below removes it again.
  const auto unmake = [&] {
    if (!exists && state.pending.empty()) lower::RemoveMadeFile(name);
  };
  try { // a failed allocation too
    if (!exists && !Place(file.get())) {
      lower::Report(err, kReporter, 3, "Unable to create %s: %s", name, state.error.c_str());
      unmake();
      return nullptr;
    }
    state.root = 1;
    MoveTo(file.get(), state.root);
  } catch (...) {
    unmake();
    throw;
  }
  if (!file->currentEntry) {
    lower::Report(err, kReporter, 5, "Error allocating the root entry of %s", name);
    unmake();
    return nullptr;
  }
  return file.release();
} TAVIRON_GUARD(err, nullptr)

Ehfa_File *ehfa_FileCreateWithOptions(const char *name, Eint_InitToolkitData *init,
                                      Eerr_ErrorReport **err, ...) try {
  lower::CalleeReport inner;
  struct stat before;
  const bool existed = name && ::lstat(name, &before) == 0;
  Ehfa_File *file = ehfa_FileCreate(name, init, &inner);
  lower::Clear(err);
  if (!file) {
    lower::ReportCallee(err, inner, "ehfa_FileCreateWithOptions", 1, "ehfa_FileCreate");
    return nullptr;
  }
  va_list ap;
  va_start(ap, err);
  const int32_t rc = ChangeV(file, &inner, ap, "ehfa_FileCreateWithOptions");
  va_end(ap);
  if (rc != 0) {
    lower::ReportCallee(err, inner, "ehfa_FileCreateWithOptions", 2, "ehfa_FileChange");
    // A create that failed leaves what was there: the new file is dropped uncommitted, so that a
    // file of that name stays as it was, and a file made under a new name goes again.
    FreeFileRecord(file);
    if (!existed) lower::RemoveMadeFile(name);
    return nullptr;
  }
  return file;
} TAVIRON_GUARD(err, nullptr)

Ehfa_File *ehfa_SearchListFileOpen(const Efio_SearchList *list, const char *name, const char *mode,
                                   Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "ehfa_SearchListFileOpen";
  lower::Clear(err);
  if (!list || !name) {
    lower::Report(err, kReporter, 1, "Invalid search list or file name");
    return nullptr;
  }
  lower::CalleeReport inner;
  char *path = efio_Which(list, name, &inner);
  if (!path) {
    if (inner) lower::ReportCallee(err, inner, kReporter, 2, "efio_Which");
    else lower::Report(err, kReporter, 2, "%s is not in any directory of the search list", name);
    return nullptr;
  }
  Ehfa_File *file = OpenExisting("ehfa_FileOpen", path, mode, init, &inner);
  emsc_HeapFree(path);
  if (!file) lower::ReportCallee(err, inner, kReporter, 3, "ehfa_FileOpen");
  return file;
} TAVIRON_GUARD(err, nullptr)

void ehfa_FileClose(Ehfa_File *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) return;
  // The record goes even when the commit runs out of memory.
  struct Free {
    Ehfa_File *file;
    bool keep = false; // everything committed: the connection may be kept for the next open
    ~Free() { FreeFileRecordOrKeep(file, keep); }
  } freed{file};
  if (file->internal && StateOf(file).db) {
    State &state = StateOf(file);
    state.error.clear();
    if (!file->readOnly && !CommitFile(file))
      lower::Report(err, "ehfa_FileClose", 1, "Changes to %s could not be written: %s", file->fileName,
                    state.error.c_str());
    else freed.keep = true;
  }
} TAVIRON_GUARD_VOID(err)

void ehfa_FileFlush(Ehfa_File *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!Usable(file, "ehfa_FileFlush", err)) return;
  State &state = StateOf(file);
  if (file->readOnly || state.WriteDepth() > 0) return;
  if (!CommitFile(file))
    lower::Report(err, "ehfa_FileFlush", 2, "Changes to %s could not be written: %s", file->fileName,
                  state.error.c_str());
} TAVIRON_GUARD_VOID(err)

int32_t ehfa_FileChange(Ehfa_File *file, Eerr_ErrorReport **err, ...) try {
  va_list ap;
  va_start(ap, err);
  const int32_t rc = ChangeV(file, err, ap, "ehfa_FileChange");
  va_end(ap);
  return rc;
} TAVIRON_GUARD(err, -1)

} // extern "C"

void taviron::lower::CommitCallersChanges(Ehfa_File *file, Eerr_ErrorReport **err) {
  if (file && file->internal) {
    const State &state = StateOf(file);
    // A file made over an existing one that holds nothing of the caller's yet: committing it would
    // put the empty file in place of the old one ahead of the writer's unit.
    if (!state.pending.empty() && !state.lost && !(state.transaction && state.changed)) {
      lower::Clear(err);
      return;
    }
  }
  ehfa_FileFlush(file, err);
}

namespace taviron::ehfa {

Ehfa_File *OpenKept(const char *name, const char *mode, Eint_InitToolkitData *init, Eerr_ErrorReport **err) {
  return OpenExisting("ehfa_FileOpen", name, mode, init, err, true);
}

void DropKept(const char *name) {
  struct stat named;
  const bool exists = name && ::stat(name, &named) == 0;
  std::lock_guard<std::mutex> lock(keptMutex);
  ForgetForeign();
  for (auto it = kept.begin(); it != kept.end();) {
    const bool same = (name && it->name == name) ||
                      (exists && it->device == static_cast<uint64_t>(named.st_dev) &&
                       it->inode == static_cast<uint64_t>(named.st_ino));
    if (!same) {
      ++it;
      continue;
    }
    CloseKept(*it);
    it = kept.erase(it);
  }
}

} // namespace taviron::ehfa

namespace taviron::lower {

bool StillAtItsName(Ehfa_File *file) noexcept {
  if (!file || !file->internal || !file->fileName) return true;
  const State &state = StateOf(file);
  if (state.inode == 0) return true;
  struct stat named {};
  return ::stat(file->fileName, &named) == 0 && static_cast<uint64_t>(named.st_dev) == state.device &&
         static_cast<uint64_t>(named.st_ino) == state.inode;
}

} // namespace taviron::lower
