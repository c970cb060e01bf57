// Tape devices: the table of open handles and the choice of the kind of device by its path.
#include "etdv.h"
#include "etdv_internal.h"

#include "guard.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <new>

namespace {

using taviron::etdv::Device;

// One open handle: the mutex belongs to the entry and not to the table, so a long tape movement
// holds up callers of this device only, while other handles stay usable.
struct Entry {
  std::mutex calls; // one call on the device at a time
  std::unique_ptr<Device> device;
};

struct Table {
  std::mutex mutex;
  std::map<int32_t, std::shared_ptr<Entry>> open;
  // Handles count up from 1, which keeps them apart from the -1 that a failed open returns.
  int32_t next = 1;
};

Table &Handles() {
  static Table table;
  return table;
}

// Returns a shared owner, so the entry and its mutex outlive the table's lock even if the handle
// is erased meanwhile; null for an unknown handle.
std::shared_ptr<Entry> Find(int32_t handle) {
  Table &table = Handles();
  std::lock_guard lock(table.mutex);
  auto found = table.open.find(handle);
  return found == table.open.end() ? nullptr : found->second;
}

// Runs call(device) with the device's calls serialised; `missing` for a handle not open.
template <class Call>
int32_t WithDevice(int32_t handle, int32_t missing, Call &&call) {
  std::shared_ptr<Entry> entry = Find(handle);
  if (!entry) return missing;
  std::lock_guard lock(entry->calls);
  return call(*entry->device);
}

} // namespace

extern "C" {

int32_t etdv_Open(const char *path, int32_t access) try {
  if (!path || (access != ETDV_ACCESS_READ && access != ETDV_ACCESS_READ_WRITE)) {
    errno = EINVAL;
    return -1;
  }
  std::string name(path);
  // A Windows device prefix is dropped before the kind is chosen: "\\.\Tape0" becomes "Tape0",
  // which the SCSI side opens as /dev/nst0.
  if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
  const bool write = access == ETDV_ACCESS_READ_WRITE;
  // rfind from position 0 tests the prefix only: "sim:/tmp/t" opens the simulated tape in /tmp/t.
  // The opening runs before the table is locked, so a slow drive does not block other handles.
  std::unique_ptr<Device> device = name.rfind("sim:", 0) == 0
                                       ? taviron::etdv::OpenSimulated(name.substr(4), write)
                                       : taviron::etdv::OpenScsi(name, write);
  // The opener has already left the reason in errno.
  if (!device) return -1;
  auto entry = std::make_shared<Entry>();
  entry->device = std::move(device);
  Table &table = Handles();
  std::lock_guard lock(table.mutex);
  while (table.open.count(table.next) || table.next <= 0)
    table.next = table.next <= 0 ? 1 : table.next + 1;
  const int32_t handle = table.next++;
  table.open.emplace(handle, std::move(entry));
  return handle;
} catch (const std::bad_alloc &) { // what was made on the way has gone with it
  errno = ENOMEM;
  return -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t etdv_Close(int32_t handle) try {
  std::shared_ptr<Entry> entry;
  {
    Table &table = Handles();
    std::lock_guard lock(table.mutex);
    auto found = table.open.find(handle);
    if (found == table.open.end()) return EBADF;
    // Taking the entry out under the table's lock makes later lookups, and a second close, get
    // EBADF at once; the wait for a running call comes after that lock is released.
    entry = std::move(found->second);
    table.open.erase(found);
  }
  std::lock_guard lock(entry->calls); // a call under way ends first
  entry->device.reset();
  return 0;
} TAVIRON_GUARD_QUIET(EIO)

int32_t etdv_Read(int32_t handle, void *buffer, int32_t size) try {
  // Transfers negate their error codes because a positive result is a byte count. A size of 0 is
  // refused, so a read result of 0 can stand for a file mark.
  if (!buffer || size <= 0) return -EINVAL;
  return WithDevice(handle, -EBADF, [&](Device &device) { return device.Read(buffer, size); });
} TAVIRON_GUARD_QUIET(-EIO)

int32_t etdv_Write(int32_t handle, const void *data, int32_t size) try {
  if (!data || size <= 0) return -EINVAL;
  return WithDevice(handle, -EBADF, [&](Device &device) { return device.Write(data, size); });
} TAVIRON_GUARD_QUIET(-EIO)

int32_t etdv_WriteFileMark(int32_t handle) try {
  // No count is returned here, so error codes are positive and 0 is success.
  return WithDevice(handle, EBADF, [&](Device &device) { return device.WriteFileMark(); });
} TAVIRON_GUARD_QUIET(EIO)

int32_t etdv_SetPosition(int32_t handle, int32_t method, int32_t count) try {
  // A negative count moves backward. On the simulated tape a block spacing that meets a file mark
  // stops just past it: spacing 3 over record, mark, record ends before the last record with
  // ETDV_ERROR_FILEMARK_DETECTED.
  return WithDevice(handle, EBADF, [&](Device &device) { return device.SetPosition(method, count); });
} TAVIRON_GUARD_QUIET(EIO)

int32_t etdv_Prepare(int32_t handle, int32_t operation) try {
  // Both kinds of device accept ETDV_LOAD only and answer EINVAL to other operations.
  return WithDevice(handle, EBADF, [&](Device &device) { return device.Prepare(operation); });
} TAVIRON_GUARD_QUIET(EIO)

int32_t etdv_GetDriveParameters(int32_t handle, Etdv_DriveParameters *drive) try {
  if (!drive) return EINVAL;
  return WithDevice(handle, EBADF, [&](Device &device) { return device.GetDrive(*drive); });
} TAVIRON_GUARD_QUIET(EIO)

int32_t etdv_GetMediaParameters(int32_t handle, Etdv_MediaParameters *media) try {
  // Media opened for reading only is reported as write-protected, whatever the tape itself says.
  if (!media) return EINVAL;
  return WithDevice(handle, EBADF, [&](Device &device) { return device.GetMedia(*media); });
} TAVIRON_GUARD_QUIET(EIO)

int32_t etdv_SetMediaBlockSize(int32_t handle, int32_t blockSize) try {
  // On the simulated tape a nonzero size makes writes come in multiples: with 512, a write of 1000
  // bytes gets -EINVAL; 0 lifts this.
  return WithDevice(handle, EBADF, [&](Device &device) { return device.SetBlockSize(blockSize); });
} TAVIRON_GUARD_QUIET(EIO)

} // extern "C"
