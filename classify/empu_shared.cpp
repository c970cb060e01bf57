// Memory blocks published under a name: the address goes into a small file in the home folder.
// The block is memory of this process, so a process-wide set of the live blocks decides which
// addresses an address file may name.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>

#include "eerr.h"
#include "efio.h"
#include "empu.h"
#include "emsc.h"
#include "ewin_global.h"
#include "internal.h"
#include "regular_file.h"

namespace lower = taviron::lower;

namespace {

constexpr std::size_t kPathLimit = 256;  // "$HOME/", the name and the terminator

// The blocks made by Create and not yet closed.
struct LiveBlocks {
  std::mutex mutex;
  std::set<const void *> blocks;
};
LiveBlocks &Live() {
  static LiveBlocks live;
  return live;
}
void Register(const void *block) {
  std::lock_guard lock(Live().mutex);
  Live().blocks.insert(block);
}
void Unregister(const void *block) {
  std::lock_guard lock(Live().mutex);
  Live().blocks.erase(block);
}
bool IsLive(const void *block) {
  std::lock_guard lock(Live().mutex);
  return Live().blocks.count(block) != 0;
}

// Whether the name keeps its file inside the home folder: no ".." part, and no "$", which the
// file functions would expand into a variable's value.
bool StaysHome(const std::string &name) {
  if (name.find('$') != std::string::npos) return false;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Checks the name (code `nameCode`: none, or one that leads out of the home folder; `nameCode` + 1:
// too long for the path) and makes the record with the heap copy of its path ("No memory" with
// the codes of the path and the record).
Empu_SharedMemory *MakeRecord(const char *name, const char *reporter, int32_t nameCode,
                              int32_t pathCode, int32_t recordCode, Eerr_ErrorReport **err) {
  if (!name || !*name) {
    lower::Report(err, reporter, nameCode, "Invalid name");
    return nullptr;
  }
  if (!StaysHome(name)) {
    lower::Report(err, reporter, nameCode, "Invalid name \"%.200s\": it leads out of the home folder", name);
    return nullptr;
  }
  const std::string path = std::string("$HOME/") + name;
  if (path.size() + 1 > kPathLimit) {
    lower::Report(err, reporter, nameCode + 1, "Name too long for a path of %zu bytes: %.40s...",
                  kPathLimit, name);
    return nullptr;
  }
  char *copy = lower::HeapCopy(path.data(), path.size());
  if (!copy) {
    lower::Report(err, reporter, pathCode, "No memory");
    return nullptr;
  }
  auto *memory = static_cast<Empu_SharedMemory *>(emsc_HeapMalloc(sizeof(Empu_SharedMemory)));
  if (!memory) {
    emsc_HeapFree(copy);
    lower::Report(err, reporter, recordCode, "No memory");
    return nullptr;
  }
  memory->path = copy;
  return memory;
}

void FreeRecord(Empu_SharedMemory *memory) {
  emsc_HeapFree(memory->path);
  emsc_HeapFree(memory);
}

// The record's path with $HOME (and any other variable) expanded. An unset or empty HOME would
// put the file at the root, so it fails with a report in `inner`.
bool FilePath(const Empu_SharedMemory *memory, std::string &out, lower::CalleeReport &inner,
              const char *reporter) {
  const char *home = std::getenv("HOME");
  if (!home || !*home) {
    lower::Report(&inner, reporter, 0, "HOME is not set");
    return false;
  }
  return lower::ExpandVariables(memory->path, out, &inner, reporter);
}

// Closes a file whose close may not fail the call: a report is printed and deleted.
void CloseQuietly(FILE *file) {
  lower::CalleeReport inner;
  if (efio_Close(file, &inner) != 0 && inner) eerr_PrintErrorReport(inner.Get(), 0, nullptr);
}

// The address an open address file holds, read as text and converted so that no value of the
// file is out of range; the file is closed. False when it holds no number.
bool ReadAddress(FILE *file, long long &value) {
  char digits[24] = {};
  const int32_t read = efio_Fscanf(file, " %21[-0-9]", digits);
  CloseQuietly(file);
  const char *end = digits + std::strlen(digits);
  const auto [stop, status] = std::from_chars(digits, end, value);
  return read == 1 && status == std::errc() && stop == end;
}

void *AddressOf(long long value) { return reinterpret_cast<void *>(static_cast<intptr_t>(value)); }

using Record = lower::Owned<Empu_SharedMemory, FreeRecord>;

// What a Create has made so far, undone when it ends before Publish: the open file, the file,
// the block and its registration, the record.
class PendingCreate {
public:
  explicit PendingCreate(Empu_SharedMemory *memory) : memory_(memory) {}
  PendingCreate(const PendingCreate &) = delete;
  PendingCreate &operator=(const PendingCreate &) = delete;
  ~PendingCreate() {
    if (!memory_) return;
    if (file) CloseQuietly(file);
    if (madeFile) efio_FileUnlink(path.c_str(), nullptr);
    if (registered) Unregister(memory_->block);
    ewin_GlobalFree(memory_->block);
  }
  Empu_SharedMemory *operator->() const { return memory_.get(); }
  Empu_SharedMemory *Get() const { return memory_.get(); }
  Empu_SharedMemory *Publish() { return memory_.release(); }

  FILE *file = nullptr;
  std::string path;
  bool madeFile = false;
  bool registered = false;

private:
  Record memory_;
};

} // namespace

extern "C" {

Empu_SharedMemory *empu_SharedMemoryCreate(const char *name, int32_t size,
                                           Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "empu_SharedMemoryCreate";
  lower::Clear(err);
  Empu_SharedMemory *record = MakeRecord(name, kReporter, 158, 161, 164, err);
  if (!record) return nullptr;
  PendingCreate memory(record);
  memory->owner = 1;
  memory->block = size < 0 ? nullptr : ewin_GlobalAlloc(EWIN_GMEM_FIXED, static_cast<size_t>(size));
  if (!memory->block) {
    lower::Report(err, kReporter, 165, "No memory");
    return nullptr;
  }
  memory->address = memory->block;
  Register(memory->block);
  memory.registered = true;

  lower::CalleeReport inner;
  if (!FilePath(memory.Get(), memory.path, inner, kReporter)) {
    lower::ReportChained(err, inner, kReporter, 204, "efio_Open fail for %s", memory->path);
    return nullptr;
  }
  const char *path = memory.path.c_str();
  // Whatever stands at the path goes, a link that leads nowhere too: the file is made in its
  // place, never where a link would lead.
  struct stat standing {};
  if (::lstat(path, &standing) == 0 && efio_FileUnlink(path, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 199, "efio_FileUnlink fail");
    return nullptr;
  }
  // The address is private to this process's user: the file is made before it is opened.
  memory.madeFile = efio_Create(path, 0600, &inner) == 0;
  if (memory.madeFile) memory.file = efio_Open(path, "w", &inner);
  if (!memory.file) {
    lower::ReportChained(err, inner, kReporter, 204, "efio_Open fail for %s", path);
    return nullptr;
  }
  if (efio_Fprintf(memory.file, "%lld\n", static_cast<long long>(reinterpret_cast<intptr_t>(memory->address))) < 0) {
    lower::Report(err, kReporter, 213, "fprintf fail");
    return nullptr;
  }
  if (efio_Close(std::exchange(memory.file, nullptr), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 217, "efio_Close fail");
    return nullptr;
  }
  return memory.Publish();
} TAVIRON_GUARD(err, nullptr)

Empu_SharedMemory *empu_SharedMemoryOpen(const char *name, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "empu_SharedMemoryOpen";
  lower::Clear(err);
  Record memory(MakeRecord(name, kReporter, 318, 321, 324, err));
  if (!memory) return nullptr;
  lower::CalleeReport inner;
  std::string path;
  FILE *file = nullptr;
  if (!FilePath(memory.get(), path, inner, kReporter) || !(file = lower::OpenRegularInput(path.c_str(), "r", &inner))) {
    lower::ReportChained(err, inner, kReporter, 331, "efio_Open fail for %s",
                         path.empty() ? memory->path : path.c_str());
    return nullptr;
  }
  long long value = 0;
  if (!ReadAddress(file, value)) {
    lower::Report(err, kReporter, 341, "fscanf fail");
    return nullptr;
  }
  void *address = AddressOf(value);
  if (!IsLive(address)) {
    lower::Report(err, kReporter, 342, "%lld is not a memory block of this process", value);
    return nullptr;
  }
  memory->address = address;
  memory->block = address;
  memory->owner = 0;
  return memory.release();
} TAVIRON_GUARD(err, nullptr)

void empu_SharedMemoryClose(Empu_SharedMemory *memory, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!memory) return;
  if (memory->owner == 1) {
    // The file goes only while it names this block: a later Create under the same name has
    // published its own block there.
    std::string path;
    lower::CalleeReport ignored;
    FILE *file = FilePath(memory, path, ignored, "empu_SharedMemoryClose")
                     ? lower::OpenRegularInput(path.c_str(), "r", nullptr)
                     : nullptr;
    long long value = 0;
    if (file && ReadAddress(file, value) && AddressOf(value) == memory->block)
      efio_FileUnlink(path.c_str(), nullptr);
    Unregister(memory->block);
    ewin_GlobalFree(memory->block);
  }
  FreeRecord(memory);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
