// The file layer the databases of hierarchical files are opened through: the system's own, with
// runs of pages read together. A large raster tile is a chain of pages, which the database would
// read one call to the system each, into its page cache, and copy from there.
// - While a blob is read (BeginBlobRead to EndBlobRead), the pages the database asks for through
//   its interface of mapped pages (xFetch) come from runs: the pages from the one asked for on, as
//   far as the blob can reach, read with one call into a buffer of this layer, and handed to the
//   database as the pages themselves; it copies each once, from there into the caller's memory.
//   A page a run does not hold is left to the database's own reading (xRead).
// - Otherwise, when its reads of small pages follow each other, the pages after them come in with
//   one call, into a buffer the next reads are copied from.
// What was read ahead lives only while the file stays locked (nothing can change the file under a
// lock the database holds), and a run only for its blob read; every change of lock and every
// write drops it. The memory of a run stays until the database gives back the last page it holds.
// - A blob read straight into the caller's memory (ReadBlobDirect): the database reads its part on
//   its table page and asks for the first page of its chain; this layer then reads the chain with
//   the file's descriptor, the data of each page into its place in the caller's memory and its
//   link to the next page into an array (runs of pages that follow each other with one call, one
//   run after another as the links go), and checks every link against the chain the database
//   would follow: pages of the file the database counts (not its first, nor the page of its
//   locks), the last one ending the chain. The database is then handed a copy of the first page
//   whose data marks its first byte, which it copies into the caller's memory: that byte at its
//   place proves the part on the table page was as long as this layer took it to be. Anything else
//   leaves the read to the database as before.
// Writes of pages that follow each other go to the file together (in the order the database made
// them): up to 1 MiB with one call where the system layer's descriptor of the file is known (see
// Descriptor), else up to 64 KiB through that layer (which writes at most 128 KiB - 1 with one
// call). A tile of many pages is written with a few calls, and the system keeps it in larger
// pieces of its cache (it keeps a file in pieces of the sizes it was written in), which are read
// again faster. They reach the file before anything else is done with it (a read of their bytes,
// its size, a sync, a change of lock, a file control: the database syncs, or at least names the
// sync, before it ends a transaction), so every sync follows the writes it follows in the
// database's order, and a failed write is reported by that call. Files in WAL mode are written as
// the database writes them.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "ehfa_internal.h"

namespace taviron::ehfa {

namespace {

// Reads of at most this many bytes that follow the last one bring this many bytes at once.
constexpr int kSmallRead = 16384;
constexpr sqlite3_int64 kReadAhead = 256 * 1024;
// Writes that follow each other are held up to this many bytes: written through the system layer
// (which writes at most 128 KiB - 1 with one call), or with the file's descriptor.
constexpr int kWriteBehind = 65536;
constexpr int kWriteBehindDirect = 1024 * 1024;
// A run reads at most this many bytes (a buffer the copies out of it find in the processor's
// cache).
constexpr sqlite3_int64 kMaxRun = 256 * 1024;
// The file control that starts (a BlobRead) and ends (null) the read of a blob.
constexpr int kBlobReadControl = 0x54564801;

struct BlobRead {
  sqlite3_int64 bytes; // the blob's size
};

// The file control that starts (a DirectRead) and ends (null) a blob read straight into the
// caller's memory.
constexpr int kDirectReadControl = 0x54564802;
// A direct read reads at most this many bytes of pages with one call.
constexpr sqlite3_int64 kMaxDirect = 1024 * 1024;
// The byte that stands first in the data of the copy of a chain's first page handed to the
// database (the bytes after it are zeros).
constexpr unsigned char kMark = 0xA5;

struct DirectRead {
  unsigned char *buffer;
  sqlite3_int64 bytes;  // the blob's size
  sqlite3_int64 header; // the bytes of its record before it
  // Set by the layer: the blob's bytes on its table page as the file's format places them (0: no
  // direct read), whether the database asked for a page, and whether that page began a chain
  // now read into buffer from local on, whose first byte is `first`.
  sqlite3_int64 local;
  bool asked;
  bool read;
  unsigned char first;
};

sqlite3_vfs *base = nullptr; // the system's file layer
sqlite3_vfs shim;

// Pages read together: the bytes start..end of the file in data; refs pages of it the database
// holds.
struct Run {
  unsigned char *data = nullptr;
  sqlite3_int64 capacity = 0;
  sqlite3_int64 start = 0, end = 0; // nothing held when equal
  int refs = 0;
  Run *next = nullptr; // in the list of runs given up while the database still held pages of them
};

struct File {
  sqlite3_file part; // first: the database sees a File as its sqlite3_file
  sqlite3_file *real;  // the system layer's file, allocated after this record
  bool mainDb;
  int lock;              // the lock level the database holds
  sqlite3_int64 size;    // the file's size, learnt under the lock (-1: not known)
  sqlite3_int64 lastEnd; // where the last read ended (-1: none)
  unsigned char *buffer;
  sqlite3_int64 bufferStart, bufferEnd; // the bytes the buffer holds (empty when equal)
  // The blob being read (0: none) and the pages of it handed out so far.
  sqlite3_int64 blobBytes;
  sqlite3_int64 served;
  Run *run;     // the current run (its memory kept for the next when it holds nothing)
  Run *retired; // runs given up while pages of them were held
  // Writes held: length bytes for the file from start on (none when 0).
  unsigned char *pending;
  sqlite3_int64 pendingStart;
  int pendingLength;
  int fd; // the system layer's descriptor of the file (-1: not known)
  bool wal; // the database uses its shared memory: a file in WAL mode
  // The header bytes 24 to 39 (the change counter every commit rewrites, the page count and the
  // free list) as the database read them under the lock it holds now, when it did.
  bool headerRead;
  unsigned char header[16];
  // What the system answered under a lock at the header `seen`: the file's size (-1: not asked),
  // and that there was no WAL file. It stands while a later lock finds the same header (see
  // FileSize and Access).
  bool seenValid;
  unsigned char seen[16];
  sqlite3_int64 seenSize;
  bool seenNoWal;
  // The first page as last read under a lock: its bytes 24 to 39, and whether bytes 18 and 19
  // named a rollback journal (not WAL mode). It stands while the header reads the same.
  bool pageOneRead;
  unsigned char pageOne[16];
  bool pageOneJournal;
  // Of the same first page: its page size (bytes 16 and 17, 1 for 65536), the bytes kept at the end
  // of each page (byte 20), and the change count its page count is valid for (bytes 92 to 95).
  int pageOneSize;
  int pageOneReserved;
  unsigned char pageOneValidFor[4];
  DirectRead *direct;     // the direct read under way (null: none)
  unsigned char *scratch; // a page for the database: the copy of a chain's first page
  unsigned char *spare;   // where the bytes of pages after their data go in a direct read
  int scratchSize;        // the size of both
  const char *walName; // the name the database asks about for the file's WAL file
};

// The files of the databases, for Access to find the one a name of a WAL file belongs to.
std::mutex filesMutex;
std::vector<File *> &Files() {
  static auto *files = new std::vector<File *>; // never destroyed: files may close as the process ends
  return *files;
}

File *Of(sqlite3_file *f) { return reinterpret_cast<File *>(f); }

void FreeRun(Run *run) {
  if (!run) return;
  sqlite3_free(run->data);
  sqlite3_free(run);
}

// Gives up the current run: its memory is kept for the next run, unless the database still holds
// pages of it, which stay valid until it gives them back.
void DropRun(File *file) {
  Run *run = file->run;
  if (!run) return;
  run->start = run->end = 0;
  if (run->refs > 0) {
    run->next = file->retired;
    file->retired = run;
    file->run = nullptr;
  }
}

// Drops what was read ahead (a change of lock, a write).
void Drop(File *file) {
  file->bufferStart = file->bufferEnd = 0;
  file->lastEnd = -1;
  file->size = -1;
  DropRun(file);
}

// The bytes held up for a file: the most it holds, and the first write it starts to hold.
int HoldLimit(const File *file) { return file->fd >= 0 ? kWriteBehindDirect : kWriteBehind; }

// Writes what is held; the failure of that write when it fails. With the descriptor, as the system
// layer writes (a write cut short goes on from where it stopped; a full disk is SQLITE_FULL).
int Flush(File *file) {
  if (file->pendingLength == 0) return SQLITE_OK;
  const int length = file->pendingLength;
  file->pendingLength = 0;
  if (file->fd < 0) return file->real->pMethods->xWrite(file->real, file->pending, length, file->pendingStart);
  for (int done = 0; done < length;) {
    const ssize_t wrote = ::pwrite(file->fd, file->pending + done, static_cast<std::size_t>(length - done),
                                   static_cast<off_t>(file->pendingStart + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != ENOSPC) return SQLITE_IOERR_WRITE;
    if (wrote <= 0) return SQLITE_FULL;
    done += static_cast<int>(wrote);
  }
  // A run of half the hold or more starts on its way to the disk now, while the database goes on
  // with the next pages: the sync of the commit then waits for less. (Nothing waits here, and a
  // failure to start it only leaves the pages to the sync.)
  if (length >= kWriteBehindDirect / 2)
    static_cast<void>(::sync_file_range(file->fd, static_cast<off_t>(file->pendingStart), length, SYNC_FILE_RANGE_WRITE));
  return SQLITE_OK;
}

// Forgets what was learnt at a header: the file changes (a write of this connection).
void Unlearn(File *file) {
  file->seenValid = false;
  file->headerRead = false;
  file->pageOneRead = false;
}

// Whether what was learnt at a header stands for the lock held now: the database read the same
// header under it, nothing was written since, and the file is kept with a rollback journal.
bool Known(const File *file) {
  return file->mainDb && !file->wal && file->lock > SQLITE_LOCK_NONE && file->headerRead && file->seenValid &&
         file->pendingLength == 0 && std::memcmp(file->header, file->seen, sizeof file->seen) == 0;
}

// Starts to learn at the header read under the lock held now (keeping what was learnt at it).
bool Learn(File *file) {
  if (!file->mainDb || file->wal || file->lock <= SQLITE_LOCK_NONE || !file->headerRead) return false;
  if (!file->seenValid || std::memcmp(file->header, file->seen, sizeof file->seen) != 0) {
    std::memcpy(file->seen, file->header, sizeof file->seen);
    file->seenValid = true;
    file->seenSize = -1;
    file->seenNoWal = false;
  }
  return true;
}

int Close(sqlite3_file *f) {
  File *file = Of(f);
  if (file->mainDb) {
    std::lock_guard<std::mutex> lock(filesMutex);
    std::vector<File *> &files = Files();
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
  }
  const int flushed = file->real->pMethods ? Flush(file) : SQLITE_OK;
  int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  if (flushed != SQLITE_OK) rc = flushed;
  sqlite3_free(file->pending);
  file->pending = nullptr;
  sqlite3_free(file->buffer);
  file->buffer = nullptr;
  sqlite3_free(file->scratch);
  sqlite3_free(file->spare);
  file->scratch = file->spare = nullptr;
  FreeRun(file->run);
  file->run = nullptr;
  while (Run *run = file->retired) {
    file->retired = run->next;
    FreeRun(run);
  }
  return rc;
}

int ReadBytes(File *file, void *out, int amount, sqlite3_int64 offset);

bool PageSized(int amount);

int Read(sqlite3_file *f, void *out, int amount, sqlite3_int64 offset) {
  File *file = Of(f);
  const int rc = ReadBytes(file, out, amount, offset);
  // A page after the first that ends past the file's end, read under a lock: the file was cut
  // short behind the database's back (it reads only pages of the size it was given), which it
  // would take as zeros. Refused, and what was learnt at the header is asked again.
  if (rc == SQLITE_IOERR_SHORT_READ && file->mainDb && file->lock > SQLITE_LOCK_NONE && PageSized(amount) &&
      offset >= amount) {
    Unlearn(file);
    return SQLITE_CORRUPT;
  }
  // The header the database reads as it takes its lock, to tell whether the file changed.
  if (rc == SQLITE_OK && offset == 24 && amount == 16 && file->lock > SQLITE_LOCK_NONE) {
    std::memcpy(file->header, out, sizeof file->header);
    file->headerRead = true;
  }
  if (rc == SQLITE_OK && offset == 0 && amount >= 40 && file->lock > SQLITE_LOCK_NONE) {
    const auto *page = static_cast<const unsigned char *>(out);
    std::memcpy(file->pageOne, page + 24, sizeof file->pageOne);
    file->pageOneJournal = page[18] == 1 && page[19] == 1;
    file->pageOneSize = amount >= 100 ? (page[16] << 8 | page[17]) : 0;
    file->pageOneReserved = page[20];
    if (amount >= 100) std::memcpy(file->pageOneValidFor, page + 92, sizeof file->pageOneValidFor);
    file->pageOneRead = true;
  }
  return rc;
}

int ReadBytes(File *file, void *out, int amount, sqlite3_int64 offset) {
  if (file->pendingLength > 0 && offset < file->pendingStart + file->pendingLength &&
      offset + amount > file->pendingStart) {
    const int rc = Flush(file);
    if (rc != SQLITE_OK) return rc;
  }
  if (file->bufferEnd > file->bufferStart && offset >= file->bufferStart && offset + amount <= file->bufferEnd) {
    std::memcpy(out, file->buffer + (offset - file->bufferStart), static_cast<std::size_t>(amount));
    file->lastEnd = offset + amount;
    return SQLITE_OK;
  }
  const bool follows = file->lastEnd >= 0 && offset >= file->lastEnd - 4 && offset <= file->lastEnd;
  if (file->mainDb && amount <= kSmallRead && follows) {
    if (!file->buffer) file->buffer = static_cast<unsigned char *>(sqlite3_malloc64(kReadAhead));
    sqlite3_int64 size = 0;
    if (file->buffer && file->real->pMethods->xFileSize(file->real, &size) == SQLITE_OK && offset + amount <= size) {
      const sqlite3_int64 length = std::min(kReadAhead, size - offset);
      file->bufferStart = file->bufferEnd = 0;
      if (file->real->pMethods->xRead(file->real, file->buffer, static_cast<int>(length), offset) == SQLITE_OK) {
        file->bufferStart = offset;
        file->bufferEnd = offset + length;
        std::memcpy(out, file->buffer, static_cast<std::size_t>(amount));
        file->lastEnd = offset + amount;
        return SQLITE_OK;
      }
    }
  }
  const int rc = file->real->pMethods->xRead(file->real, out, amount, offset);
  file->lastEnd = rc == SQLITE_OK ? offset + amount : -1;
  return rc;
}

int Write(sqlite3_file *f, const void *data, int amount, sqlite3_int64 offset) {
  File *file = Of(f);
  Drop(file);
  Unlearn(file);
  const int limit = HoldLimit(file);
  if (file->pendingLength > 0 && offset == file->pendingStart + file->pendingLength &&
      amount <= limit - file->pendingLength) {
    std::memcpy(file->pending + file->pendingLength, data, static_cast<std::size_t>(amount));
    file->pendingLength += amount;
    return SQLITE_OK;
  }
  const int rc = Flush(file);
  if (rc != SQLITE_OK) return rc;
  if (file->mainDb && !file->wal && amount < limit) {
    if (!file->pending) file->pending = static_cast<unsigned char *>(sqlite3_malloc(limit));
    if (file->pending) {
      std::memcpy(file->pending, data, static_cast<std::size_t>(amount));
      file->pendingStart = offset;
      file->pendingLength = amount;
      return SQLITE_OK;
    }
  }
  return file->real->pMethods->xWrite(file->real, data, amount, offset);
}
int Truncate(sqlite3_file *f, sqlite3_int64 size) {
  File *file = Of(f);
  Drop(file);
  Unlearn(file);
  const int rc = Flush(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xTruncate(file->real, size);
}
int Sync(sqlite3_file *f, int flags) {
  File *file = Of(f);
  const int rc = Flush(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xSync(file->real, flags);
}
// The size of a file whose header reads as it did when its size was last asked under a lock is
// that size: every commit rewrites the header first, and a change that never committed (a writer
// that died) is rolled back to the size it started from before anyone reads the file again.
int FileSize(sqlite3_file *f, sqlite3_int64 *size) {
  File *file = Of(f);
  if (Known(file) && file->seenSize >= 0) {
    *size = file->size = file->seenSize;
    return SQLITE_OK;
  }
  int rc = Flush(file);
  if (rc != SQLITE_OK) return rc;
  rc = file->real->pMethods->xFileSize(file->real, size);
  file->size = rc == SQLITE_OK && file->lock > SQLITE_LOCK_NONE ? *size : -1;
  if (rc == SQLITE_OK && Learn(file)) file->seenSize = *size;
  return rc;
}
int Lock(sqlite3_file *f, int level) {
  File *file = Of(f);
  Drop(file);
  if (file->lock == SQLITE_LOCK_NONE) file->headerRead = false; // not yet read under this lock
  const int flushed = Flush(file);
  if (flushed != SQLITE_OK) return flushed;
  const int rc = file->real->pMethods->xLock(file->real, level);
  if (rc == SQLITE_OK) file->lock = level;
  return rc;
}
int Unlock(sqlite3_file *f, int level) {
  File *file = Of(f);
  Drop(file);
  const int flushed = Flush(file); // before the lock goes, whatever the database makes of its failure
  const int rc = file->real->pMethods->xUnlock(file->real, level);
  file->lock = rc == SQLITE_OK ? level : SQLITE_LOCK_NONE;
  if (file->lock == SQLITE_LOCK_NONE) file->headerRead = false;
  return flushed != SQLITE_OK ? flushed : rc;
}
int CheckReservedLock(sqlite3_file *f, int *out) {
  return Of(f)->real->pMethods->xCheckReservedLock(Of(f)->real, out);
}

sqlite3_int64 DirectLocal(File *file, const DirectRead &read);

int FileControl(sqlite3_file *f, int op, void *arg) {
  File *file = Of(f);
  if (op == kDirectReadControl) {
    auto *read = static_cast<DirectRead *>(arg);
    file->direct = nullptr;
    if (read && Flush(file) == SQLITE_OK) {
      read->local = DirectLocal(file, *read);
      read->asked = read->read = false;
      if (read->local > 0) file->direct = read;
    }
    return SQLITE_OK;
  }
  if (op == kBlobReadControl) {
    file->blobBytes = arg && file->mainDb ? static_cast<const BlobRead *>(arg)->bytes : 0;
    file->served = 0;
    DropRun(file);
    return SQLITE_OK;
  }
  const int flushed = Flush(file);
  if (flushed != SQLITE_OK) return flushed;
  if (op == SQLITE_FCNTL_MMAP_SIZE) {
    // The database asks for mapped pages only to have runs handed to it: the system layer maps
    // nothing.
    *static_cast<sqlite3_int64 *>(arg) = 0;
    return SQLITE_OK;
  }
  Drop(file);
  return file->real->pMethods->xFileControl(file->real, op, arg);
}
int SectorSize(sqlite3_file *f) { return Of(f)->real->pMethods->xSectorSize(Of(f)->real); }
int DeviceCharacteristics(sqlite3_file *f) {
  return Of(f)->real->pMethods->xDeviceCharacteristics(Of(f)->real);
}
// A file in WAL mode: nothing is held from here on.
int ShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out) {
  File *file = Of(f);
  file->wal = true;
  const int rc = Flush(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xShmMap(file->real, page, size, extend, out);
}
int ShmLock(sqlite3_file *f, int offset, int n, int flags) {
  File *file = Of(f);
  file->wal = true;
  const int rc = Flush(file);
  return rc != SQLITE_OK ? rc : file->real->pMethods->xShmLock(file->real, offset, n, flags);
}
void ShmBarrier(sqlite3_file *f) { Of(f)->real->pMethods->xShmBarrier(Of(f)->real); }
int ShmUnmap(sqlite3_file *f, int remove) { return Of(f)->real->pMethods->xShmUnmap(Of(f)->real, remove); }

bool PageSized(int amount) { return amount >= 512 && amount <= 65536 && (amount & (amount - 1)) == 0; }

// Reads a run from the page at offset on, as far as the blob being read can reach; false when
// it cannot (the database then reads the page itself).
bool StartRun(File *file, int page, sqlite3_int64 offset) {
  if (!PageSized(page) || offset % page != 0 || file->lock <= SQLITE_LOCK_NONE) return false;
  // What is left of the blob fills at most this many pages (each holds its bytes after a link of
  // 4 bytes).
  const sqlite3_int64 left = std::max<sqlite3_int64>(file->blobBytes - file->served * (page - 4), 0);
  sqlite3_int64 span = (left + page - 5) / (page - 4) * page;
  if (file->size < 0) {
    sqlite3_int64 size = 0;
    if (file->real->pMethods->xFileSize(file->real, &size) != SQLITE_OK) return false;
    file->size = size;
  }
  span = std::min({span, kMaxRun, file->size - offset}) / page * page;
  if (span <= page) return false; // one page: nothing to gain
  DropRun(file);
  Run *run = file->run;
  if (!run) {
    run = static_cast<Run *>(sqlite3_malloc64(sizeof(Run)));
    if (!run) return false;
    *run = Run{};
    file->run = run;
  }
  if (run->capacity < span) {
    sqlite3_free(run->data);
    run->data = static_cast<unsigned char *>(sqlite3_malloc64(static_cast<sqlite3_uint64>(span)));
    run->capacity = run->data ? span : 0;
    if (!run->data) return false;
  }
  if (file->real->pMethods->xRead(file->real, run->data, static_cast<int>(span), offset) != SQLITE_OK) return false;
  run->start = offset;
  run->end = offset + span;
  return true;
}

// The page size of the file as its first page gives it under the lock held now (0 when unknown).
int PageSize(const File *file) {
  if (!file->pageOneRead || !file->headerRead || std::memcmp(file->pageOne, file->header, sizeof file->header) != 0)
    return 0;
  const int size = file->pageOneSize == 1 ? 65536 : file->pageOneSize;
  return PageSized(size) ? size : 0;
}

sqlite3_int64 Be32(const unsigned char *p) {
  return sqlite3_int64{p[0]} << 24 | sqlite3_int64{p[1]} << 16 | sqlite3_int64{p[2]} << 8 | p[3];
}

// The bytes of the blob on its table page where its chain can be read directly (0: none). The
// file's format keeps on a table page at most the usable size of a page less 35 bytes of a
// record; a longer record keeps there the least it must (its chain's pages then full) unless
// that would leave more than the most.
sqlite3_int64 DirectLocal(File *file, const DirectRead &read) {
  if (!file->mainDb || file->wal || file->fd < 0 || file->lock != SQLITE_LOCK_SHARED || read.bytes <= 0 ||
      read.header <= 0)
    return 0;
  const int page = PageSize(file);
  const sqlite3_int64 usable = page - file->pageOneReserved;
  if (page == 0 || usable < 480) return 0;
  const sqlite3_int64 payload = read.header + read.bytes;
  const sqlite3_int64 most = usable - 35, least = (usable - 12) * 32 / 255 - 23;
  if (payload <= most) return 0;
  sqlite3_int64 local = least + (payload - least) % (usable - 4);
  if (local > most) local = least;
  local -= read.header;
  return local > 0 && local < read.bytes ? local : 0;
}

// Reads the chain that begins at the page at offset into the direct read's buffer (see the top
// of the file); false when anything does not hold.
bool ReadChain(File *file, DirectRead &read, sqlite3_int64 offset, int page) {
  if (page != PageSize(file) || offset % page != 0 || file->fd < 0 || file->wal || file->lock != SQLITE_LOCK_SHARED)
    return false;
  const sqlite3_int64 each = page - file->pageOneReserved - 4; // the data of a page
  const sqlite3_int64 rest = read.bytes - read.local;
  const sqlite3_int64 count = (rest + each - 1) / each;
  if (file->size < 0) {
    sqlite3_int64 size = 0;
    if (file->real->pMethods->xFileSize(file->real, &size) != SQLITE_OK) return false;
    file->size = size;
  }
  // The pages the database counts: the count of the header when it is valid for this change of
  // the file, else the file's size; never past the file's end.
  sqlite3_int64 pages = file->size / page;
  const sqlite3_int64 counted = Be32(file->header + 4);
  if (std::memcmp(file->pageOneValidFor, file->header, 4) == 0 && counted > 0) pages = std::min(pages, counted);
  const sqlite3_int64 lockPage = sqlite3_int64{0x40000000} / page + 1;
  if (file->scratchSize < page) {
    sqlite3_free(file->scratch);
    sqlite3_free(file->spare);
    file->scratch = static_cast<unsigned char *>(sqlite3_malloc(page));
    file->spare = static_cast<unsigned char *>(sqlite3_malloc(page));
    file->scratchSize = file->scratch && file->spare ? page : 0;
    if (file->scratchSize == 0) return false;
    std::memset(file->scratch, 0, static_cast<std::size_t>(page));
  }
  constexpr int kMostPages = IOV_MAX / 3;
  iovec parts[kMostPages * 3];
  unsigned char links[kMostPages][4];
  const sqlite3_int64 most = std::max<sqlite3_int64>(1, std::min<sqlite3_int64>(kMostPages, kMaxDirect / page));
  unsigned char firstLink[4] = {};
  sqlite3_int64 number = offset / page + 1, index = 0;
  for (;;) {
    const sqlite3_int64 run = std::min(count - index, most);
    if (number < 2 || number + run - 1 > pages || (lockPage >= number && lockPage < number + run)) return false;
    int n = 0;
    for (sqlite3_int64 j = 0; j < run; ++j) {
      const sqlite3_int64 at = (index + j) * each;
      const sqlite3_int64 length = std::min(each, rest - at);
      parts[n++] = {links[j], 4};
      parts[n++] = {read.buffer + read.local + at, static_cast<std::size_t>(length)};
      parts[n++] = {file->spare, static_cast<std::size_t>(page - 4 - length)};
    }
    const ssize_t want = static_cast<ssize_t>(run * page);
    ssize_t got;
    do {
      got = ::preadv(file->fd, parts, n, static_cast<off_t>((number - 1) * page));
    } while (got < 0 && errno == EINTR);
    if (got != want) return false;
    if (index == 0) {
      std::memcpy(firstLink, links[0], sizeof firstLink);
      read.first = read.buffer[read.local];
    }
    bool end = false;
    sqlite3_int64 next = 0, j = 0;
    for (; j < run; ++j) {
      next = Be32(links[j]);
      if (index + j == count - 1) {
        end = true;
        break;
      }
      if (j + 1 == run || next != number + j + 1) break; // the next run begins at the link
    }
    if (end) {
      if (next != 0) return false;
      break;
    }
    index += j + 1;
    number = next;
  }
  std::memcpy(file->scratch, firstLink, sizeof firstLink);
  file->scratch[4] = kMark;
  return true;
}

// Pages of runs handed to the database as its mapped pages, during blob reads; none otherwise.
// During a direct read, the copy of the chain's first page when the chain was read.
int Fetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out) {
  File *file = Of(f);
  *out = nullptr;
  if (DirectRead *read = file->direct) {
    // A second page asked for: the part on the table page was not what it was taken to be.
    const bool first = !read->asked;
    read->asked = true;
    read->read = first && Flush(file) == SQLITE_OK && ReadChain(file, *read, offset, amount);
    if (read->read) *out = file->scratch;
    return SQLITE_OK;
  }
  if (file->blobBytes <= 0 || Flush(file) != SQLITE_OK) return SQLITE_OK;
  Run *run = file->run;
  const auto holds = [&] { return run && offset >= run->start && offset + amount <= run->end; };
  if (!holds()) {
    if (!StartRun(file, amount, offset)) return SQLITE_OK;
    run = file->run;
  }
  ++run->refs;
  ++file->served;
  *out = run->data + (offset - run->start);
  return SQLITE_OK;
}

// A page given back. A null page: what was handed out may be stale, none is handed out again.
int Unfetch(sqlite3_file *f, sqlite3_int64, void *page) {
  File *file = Of(f);
  if (!page) {
    DropRun(file);
    return SQLITE_OK;
  }
  const auto within = [&](const Run *run) {
    auto *p = static_cast<unsigned char *>(page);
    return p >= run->data && p < run->data + run->capacity;
  };
  if (file->run && within(file->run)) {
    --file->run->refs;
    return SQLITE_OK;
  }
  for (Run **slot = &file->retired; *slot; slot = &(*slot)->next) {
    Run *run = *slot;
    if (!within(run)) continue;
    if (--run->refs == 0) {
      *slot = run->next;
      if (!file->run) { // kept for the next run
        run->next = nullptr;
        file->run = run;
      } else {
        FreeRun(run);
      }
    }
    break;
  }
  return SQLITE_OK;
}

const sqlite3_io_methods kMethods = {3,          Close,      Read,       Write,   Truncate,    Sync,
                                     FileSize,   Lock,       Unlock,     CheckReservedLock,    FileControl,
                                     SectorSize, DeviceCharacteristics,  ShmMap,  ShmLock,     ShmBarrier,
                                     ShmUnmap,   Fetch,      Unfetch};

// How the record of an open file of the layer named "unix" begins. The layer does not publish it:
// Descriptor reads it only after checking that it reads as that layer's record of the very file
// opened, and every file for which it does not is written through the layer as before.
struct SystemFile {
  const sqlite3_io_methods *methods;
  sqlite3_vfs *vfs;
  void *inode;
  int fd;
  unsigned char lock;
  unsigned short flags;
  int lastErrno;
  void *lockingContext;
  void *unused;
  const char *path;
};

// The descriptor the system layer opened the file named with, or -1. It is taken only when the
// record reads as that layer's record of this very file: made by that layer, for that name, and
// its descriptor open on the file of that name. The layer keeps it open until the file is closed.
int Descriptor(const sqlite3_file *real, const char *name) {
  if (!name || std::strcmp(base->zName, "unix") != 0 || base->szOsFile < static_cast<int>(sizeof(SystemFile)))
    return -1;
  const auto *record = reinterpret_cast<const SystemFile *>(real);
  if (record->vfs != base || record->path != name || record->fd < 0) return -1;
  struct stat opened {}, named {};
  if (::fstat(record->fd, &opened) != 0 || ::stat(name, &named) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
    return -1;
  return record->fd;
}

int Open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags) {
  File *file = Of(f);
  file->part.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file *>(file + 1);
  file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  file->lock = SQLITE_LOCK_NONE;
  file->buffer = nullptr;
  file->blobBytes = file->served = 0;
  file->run = file->retired = nullptr;
  file->pending = nullptr;
  file->pendingStart = 0;
  file->pendingLength = 0;
  file->fd = -1;
  file->wal = false;
  file->headerRead = file->seenValid = file->seenNoWal = file->pageOneRead = file->pageOneJournal = false;
  file->pageOneSize = file->pageOneReserved = 0;
  std::memset(file->pageOneValidFor, 0, sizeof file->pageOneValidFor);
  file->direct = nullptr;
  file->scratch = file->spare = nullptr;
  file->scratchSize = 0;
  file->seenSize = -1;
  file->walName = nullptr;
  Drop(file);
  const int rc = base->xOpen(base, name, file->real, flags, outFlags);
  if (file->real->pMethods) file->part.pMethods = &kMethods;
  if (file->real->pMethods && file->mainDb && name) {
    file->fd = Descriptor(file->real, name);
    file->walName = sqlite3_filename_wal(name);
    std::lock_guard<std::mutex> lock(filesMutex);
    try {
      Files().push_back(file);
    } catch (...) { // out of memory: its WAL file is looked for every time
      file->walName = nullptr;
    }
  }
  return rc;
}

int Delete(sqlite3_vfs *, const char *name, int syncDir) { return base->xDelete(base, name, syncDir); }
// A database in a file kept with a rollback journal looks for a WAL file with every lock it
// takes. There is none while the header reads as it did when none was found and its first page
// names a rollback journal: a file goes into WAL mode by a commit that rewrites both, and a
// connection in WAL mode never asks.
int Access(sqlite3_vfs *, const char *name, int flags, int *out) {
  File *file = nullptr;
  if (flags == SQLITE_ACCESS_EXISTS && name) {
    std::lock_guard<std::mutex> lock(filesMutex);
    for (File *open : Files())
      if (open->walName == name) {
        file = open;
        break;
      }
  }
  if (file && Known(file) && file->seenNoWal && file->pageOneRead && file->pageOneJournal &&
      std::memcmp(file->pageOne, file->header, sizeof file->header) == 0) {
    *out = 0;
    return SQLITE_OK;
  }
  const int rc = base->xAccess(base, name, flags, out);
  if (file && rc == SQLITE_OK && *out == 0 && Learn(file)) file->seenNoWal = true;
  return rc;
}
int FullPathname(sqlite3_vfs *, const char *name, int size, char *out) {
  return base->xFullPathname(base, name, size, out);
}
void *DlOpen(sqlite3_vfs *, const char *name) { return base->xDlOpen(base, name); }
void DlError(sqlite3_vfs *, int size, char *out) { base->xDlError(base, size, out); }
void (*DlSym(sqlite3_vfs *, void *handle, const char *symbol))(void) { return base->xDlSym(base, handle, symbol); }
void DlClose(sqlite3_vfs *, void *handle) { base->xDlClose(base, handle); }
int Randomness(sqlite3_vfs *, int size, char *out) { return base->xRandomness(base, size, out); }
int Sleep(sqlite3_vfs *, int microseconds) { return base->xSleep(base, microseconds); }
int CurrentTime(sqlite3_vfs *, double *out) { return base->xCurrentTime(base, out); }
int LastError(sqlite3_vfs *, int size, char *out) { return base->xGetLastError ? base->xGetLastError(base, size, out) : 0; }
int CurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out) { return base->xCurrentTimeInt64(base, out); }

} // namespace

const char *FileLayer() {
  static std::once_flag once;
  static const char *name = nullptr;
  std::call_once(once, [] {
    base = sqlite3_vfs_find(nullptr);
    if (!base || base->iVersion < 2 || !base->xCurrentTimeInt64) return;
    shim = sqlite3_vfs{};
    shim.iVersion = 2;
    shim.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    shim.mxPathname = base->mxPathname;
    shim.zName = "taviron-hfa";
    shim.xOpen = Open;
    shim.xDelete = Delete;
    shim.xAccess = Access;
    shim.xFullPathname = FullPathname;
    shim.xDlOpen = DlOpen;
    shim.xDlError = DlError;
    shim.xDlSym = DlSym;
    shim.xDlClose = DlClose;
    shim.xRandomness = Randomness;
    shim.xSleep = Sleep;
    shim.xCurrentTime = CurrentTime;
    shim.xGetLastError = LastError;
    shim.xCurrentTimeInt64 = CurrentTimeInt64;
    if (sqlite3_vfs_register(&shim, 0) == SQLITE_OK) name = shim.zName;
  });
  return name;
}

void UseRuns(sqlite3 *db) {
  sqlite3_vfs *layer = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &layer) != SQLITE_OK || layer != &shim) return;
  // Any size turns the database's use of mapped pages on; this layer maps nothing.
  sqlite3_exec(db, "PRAGMA mmap_size = 1099511627776", nullptr, nullptr, nullptr);
}

void BeginBlobRead(sqlite3 *db, sqlite3_int64 bytes) {
  BlobRead read{bytes};
  sqlite3_file_control(db, "main", kBlobReadControl, &read);
}

void EndBlobRead(sqlite3 *db) { sqlite3_file_control(db, "main", kBlobReadControl, nullptr); }

// The database reads the blob's part on its table page and one byte more, which is the first of
// its chain's data exactly when that part is as long as the layer takes it to be: the layer reads
// the chain as the database asks for its first page, and hands it a page whose first byte of data
// is the mark (see the top of the file).
bool ReadBlobDirect(sqlite3 *db, sqlite3_blob *blob, void *buffer, int32_t bytes, int32_t header) {
  DirectRead read{static_cast<unsigned char *>(buffer), bytes, header, 0, false, false, 0};
  if (sqlite3_file_control(db, "main", kDirectReadControl, &read) != SQLITE_OK || read.local <= 0) {
    sqlite3_file_control(db, "main", kDirectReadControl, nullptr);
    return false;
  }
  const int rc = sqlite3_blob_read(blob, buffer, static_cast<int>(read.local + 1), 0);
  sqlite3_file_control(db, "main", kDirectReadControl, nullptr);
  if (rc != SQLITE_OK || !read.read || read.buffer[read.local] != kMark) return false;
  read.buffer[read.local] = read.first;
  return true;
}

bool SizeOnDisk(sqlite3_file *handle, sqlite3_int64 &size) {
  if (!handle || !handle->pMethods) return false;
  // This layer answers the size it learnt while the header reads the same; the file's own is asked.
  sqlite3_file *own = handle->pMethods == &kMethods ? Of(handle)->real : handle;
  return own->pMethods && own->pMethods->xFileSize(own, &size) == SQLITE_OK;
}

} // namespace taviron::ehfa
