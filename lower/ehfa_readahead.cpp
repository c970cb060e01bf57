// The file layer the databases of hierarchical files are opened through: the system's own, with
// runs of small pages read together. A large raster tile in a file of small pages is a chain of
// many pages, which the database reads one call to the system each; when its reads of whole
// pages follow each other, the pages after them come in with one call, into a buffer the next
// reads are copied from. The buffer lives only while the file is locked (nothing can change the
// file under a lock the database holds) and is dropped by every change of lock and every write.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "ehfa_internal.h"

namespace taviron::ehfa {

namespace {

// Reads of at most this many bytes that follow the last one bring this many bytes at once.
constexpr int kSmallRead = 16384;
constexpr sqlite3_int64 kReadAhead = 256 * 1024;

sqlite3_vfs *base = nullptr; // the system's file layer
sqlite3_vfs shim;

struct File {
  sqlite3_file part; // first: the database sees a File as its sqlite3_file
  sqlite3_file *real;  // the system layer's file, allocated after this record
  bool mainDb;
  sqlite3_int64 lastEnd; // where the last read ended (-1: none)
  unsigned char *buffer;
  sqlite3_int64 bufferStart, bufferEnd; // the bytes the buffer holds (empty when equal)
};

File *Of(sqlite3_file *f) { return reinterpret_cast<File *>(f); }
void Drop(File *file) {
  file->bufferStart = file->bufferEnd = 0;
  file->lastEnd = -1;
}

int Close(sqlite3_file *f) {
  File *file = Of(f);
  const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  sqlite3_free(file->buffer);
  file->buffer = nullptr;
  return rc;
}

int Read(sqlite3_file *f, void *out, int amount, sqlite3_int64 offset) {
  File *file = Of(f);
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
  Drop(Of(f));
  return Of(f)->real->pMethods->xWrite(Of(f)->real, data, amount, offset);
}
int Truncate(sqlite3_file *f, sqlite3_int64 size) {
  Drop(Of(f));
  return Of(f)->real->pMethods->xTruncate(Of(f)->real, size);
}
int Sync(sqlite3_file *f, int flags) { return Of(f)->real->pMethods->xSync(Of(f)->real, flags); }
int FileSize(sqlite3_file *f, sqlite3_int64 *size) { return Of(f)->real->pMethods->xFileSize(Of(f)->real, size); }
int Lock(sqlite3_file *f, int level) {
  Drop(Of(f));
  return Of(f)->real->pMethods->xLock(Of(f)->real, level);
}
int Unlock(sqlite3_file *f, int level) {
  Drop(Of(f));
  return Of(f)->real->pMethods->xUnlock(Of(f)->real, level);
}
int CheckReservedLock(sqlite3_file *f, int *out) {
  return Of(f)->real->pMethods->xCheckReservedLock(Of(f)->real, out);
}
int FileControl(sqlite3_file *f, int op, void *arg) {
  Drop(Of(f));
  return Of(f)->real->pMethods->xFileControl(Of(f)->real, op, arg);
}
int SectorSize(sqlite3_file *f) { return Of(f)->real->pMethods->xSectorSize(Of(f)->real); }
int DeviceCharacteristics(sqlite3_file *f) {
  return Of(f)->real->pMethods->xDeviceCharacteristics(Of(f)->real);
}
int ShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out) {
  return Of(f)->real->pMethods->xShmMap(Of(f)->real, page, size, extend, out);
}
int ShmLock(sqlite3_file *f, int offset, int n, int flags) {
  return Of(f)->real->pMethods->xShmLock(Of(f)->real, offset, n, flags);
}
void ShmBarrier(sqlite3_file *f) { Of(f)->real->pMethods->xShmBarrier(Of(f)->real); }
int ShmUnmap(sqlite3_file *f, int remove) { return Of(f)->real->pMethods->xShmUnmap(Of(f)->real, remove); }
// No memory maps: every read goes through Read.
int Fetch(sqlite3_file *, sqlite3_int64, int, void **out) {
  *out = nullptr;
  return SQLITE_OK;
}
int Unfetch(sqlite3_file *, sqlite3_int64, void *) { return SQLITE_OK; }

const sqlite3_io_methods kMethods = {3,          Close,      Read,       Write,   Truncate,    Sync,
                                     FileSize,   Lock,       Unlock,     CheckReservedLock,    FileControl,
                                     SectorSize, DeviceCharacteristics,  ShmMap,  ShmLock,     ShmBarrier,
                                     ShmUnmap,   Fetch,      Unfetch};

int Open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags) {
  File *file = Of(f);
  file->part.pMethods = nullptr;
  file->real = reinterpret_cast<sqlite3_file *>(file + 1);
  file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  file->buffer = nullptr;
  Drop(file);
  const int rc = base->xOpen(base, name, file->real, flags, outFlags);
  if (file->real->pMethods) file->part.pMethods = &kMethods;
  return rc;
}

int Delete(sqlite3_vfs *, const char *name, int syncDir) { return base->xDelete(base, name, syncDir); }
int Access(sqlite3_vfs *, const char *name, int flags, int *out) { return base->xAccess(base, name, flags, out); }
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

} // namespace taviron::ehfa
