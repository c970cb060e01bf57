// The simulated tape: records and file marks kept in a file (the layout is in etdv.h).
#include "etdv.h"
#include "etdv_internal.h"

#include "folder_sync.h"
#include "guard.h"
#include "regular_file.h"
#include "temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace taviron::etdv {
namespace {

constexpr char kMagic[4] = {'T', 'S', 'I', 'M'};
constexpr int32_t kVersion = 1;
constexpr int32_t kHeaderWords = 12; // the magic, then eleven words
constexpr int64_t kHeaderBytes = 4 * kHeaderWords;

void PutWord(uint8_t *at, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t GetWord(const uint8_t *at) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(at[i]) << (8 * i);
  return static_cast<int32_t>(bits);
}

bool Valid(const Etdv_SimSettings &s) {
  auto fault = [](int32_t at, int32_t code) { return at >= 0 && (at == 0 || code > 0); };
  return s.minimumBlockSize >= 1 && s.maximumBlockSize >= s.minimumBlockSize &&
         s.maximumBlockSize <= ETDV_SIM_LARGEST_BLOCK && s.capacity >= 0 &&
         fault(s.readErrorAt, s.readError) && fault(s.writeErrorAt, s.writeError) &&
         s.shortWriteAt >= 0 && s.shortWriteBytes >= 0;
}

void Encode(const Etdv_SimSettings &s, uint8_t (&header)[kHeaderBytes]) {
  std::memset(header, 0, sizeof header);
  std::memcpy(header, kMagic, 4);
  const int32_t words[] = {kVersion,       s.minimumBlockSize, s.maximumBlockSize, s.capacity,
                           s.readErrorAt,  s.readError,        s.writeErrorAt,     s.writeError,
                           s.shortWriteAt, s.shortWriteBytes};
  for (std::size_t i = 0; i < std::size(words); ++i) PutWord(header + 4 * (i + 1), words[i]);
}

bool Decode(const uint8_t (&header)[kHeaderBytes], Etdv_SimSettings &s) {
  if (std::memcmp(header, kMagic, 4) != 0 || GetWord(header + 4) != kVersion) return false;
  int32_t *fields[] = {&s.minimumBlockSize, &s.maximumBlockSize, &s.capacity,  &s.readErrorAt,
                       &s.readError,        &s.writeErrorAt,     &s.writeError, &s.shortWriteAt,
                       &s.shortWriteBytes};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = GetWord(header + 8 + 4 * i);
  return Valid(s);
}

// Reads exactly n bytes at offset: false on failure or a short file.
bool ReadAt(int fd, void *into, std::size_t n, int64_t offset) {
  auto *bytes = static_cast<uint8_t *>(into);
  while (n > 0) {
    const ssize_t got = pread(fd, bytes, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    n -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

struct Object {
  int64_t offset; // of its length word
  int32_t length; // 0: a file mark
};

// Lists the recorded objects of a file of `size` bytes and the end of the last one: 0, or the
// error code (EMEDIUMTYPE for a length out of range).
int Scan(int fd, const Etdv_SimSettings &settings, int64_t size, std::vector<Object> &objects, int64_t &end) {
  objects.clear();
  int64_t at = kHeaderBytes;
  while (size - at >= 4) {
    uint8_t word[4];
    if (!ReadAt(fd, word, 4, at)) return EIO;
    const int32_t length = GetWord(word);
    if (length < 0 || length > settings.maximumBlockSize) return EMEDIUMTYPE;
    if (size - at - 4 < length) break; // cut short: unrecorded
    objects.push_back({at, length});
    at += 4 + length;
  }
  end = at;
  return 0;
}

// The clock the file system takes the times of changes from, read before the file's status.
timespec CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

// What tells one state of the file from another: its size and its times of change. Where the
// file system takes its times from the clock's ticks, a change made later within the tick of the
// last one leaves the same times (and, rewriting the same length, the same size): a stamp whose
// times are not older than the clock read before it tells no state apart, and the objects are
// listed again.
struct Stamp {
  int64_t size;
  timespec modified, changed;
  bool settled;
  Stamp(const struct stat &status, const timespec &before)
      : size(status.st_size), modified(status.st_mtim), changed(status.st_ctim),
        settled(Earlier(modified, before) && Earlier(changed, before)) {}
  bool operator==(const Stamp &other) const {
    auto same = [](const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return settled && other.settled && size == other.size && same(modified, other.modified) &&
           same(changed, other.changed);
  }
  static bool Earlier(const timespec &a, const timespec &b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }
};

class SimulatedTape final : public Device {
 public:
  SimulatedTape(int fd, bool write, const Etdv_SimSettings &settings, std::vector<Object> objects,
                int64_t end, const struct stat &status, const timespec &before)
      : fd_(fd), write_(write), settings_(settings), objects_(std::move(objects)), end_(end),
        fileSize_(status.st_size), seen_(status, before) {}
  ~SimulatedTape() override { close(fd_); }

  int32_t Read(void *buffer, int32_t size) override {
    if (const int code = Follow()) return -code;
    if (position_ >= objects_.size()) return -ETDV_ERROR_NO_DATA_DETECTED;
    const Object object = objects_[position_++];
    if (settings_.readErrorAt > 0 && position_ == static_cast<std::size_t>(settings_.readErrorAt))
      return -settings_.readError;
    if (object.length == 0) return 0;
    if (object.length > size) return -ENOMEM;
    if (!ReadAt(fd_, buffer, static_cast<std::size_t>(object.length), object.offset + 4)) return -EIO;
    return object.length;
  }

  int32_t Write(const void *data, int32_t size) override {
    if (!write_) return -EROFS;
    if (size > settings_.maximumBlockSize ||
        (blockSize_ > 0 && size % blockSize_ != 0))
      return -EINVAL;
    const int64_t place = static_cast<int64_t>(position_) + 1;
    if (settings_.writeErrorAt > 0 && place == settings_.writeErrorAt) return -settings_.writeError;
    int32_t kept = size;
    if (settings_.shortWriteAt > 0 && place == settings_.shortWriteAt)
      kept = std::min(size, settings_.shortWriteBytes);
    // A record of no bytes cannot stand on the tape (its length word would be a file mark): the
    // write has only dropped what followed.
    if (kept == 0) return DropFollowing();
    return Put(data, kept);
  }

  int32_t WriteFileMark() override {
    if (!write_) return EROFS;
    const int32_t put = Put(nullptr, 0);
    return put < 0 ? -put : 0;
  }

  int32_t SetPosition(int32_t method, int32_t count) override {
    if (method == ETDV_REWIND) {
      position_ = 0;
      return 0;
    }
    if (method != ETDV_SPACE_FILEMARKS && method != ETDV_SPACE_RELATIVE_BLOCKS) return EINVAL;
    if (const int code = Follow()) return code;
    const bool marksOnly = method == ETDV_SPACE_FILEMARKS;
    int64_t left = count < 0 ? -static_cast<int64_t>(count) : count;
    if (count > 0) {
      while (left > 0) {
        if (position_ >= objects_.size()) return ETDV_ERROR_NO_DATA_DETECTED;
        const bool mark = objects_[position_++].length == 0;
        if (mark && !marksOnly) return ETDV_ERROR_FILEMARK_DETECTED;
        if (mark || !marksOnly) --left;
      }
    } else {
      while (left > 0) {
        if (position_ == 0) return ETDV_ERROR_BEGINNING_OF_MEDIA;
        const bool mark = objects_[--position_].length == 0;
        if (mark && !marksOnly) return ETDV_ERROR_FILEMARK_DETECTED;
        if (mark || !marksOnly) --left;
      }
    }
    return 0;
  }

  int32_t Prepare(int32_t operation) override {
    if (operation != ETDV_LOAD) return EINVAL;
    position_ = 0;
    return 0;
  }

  int32_t GetDrive(Etdv_DriveParameters &drive) override {
    drive.defaultBlockSize = 0;
    drive.maximumBlockSize = settings_.maximumBlockSize;
    drive.minimumBlockSize = settings_.minimumBlockSize;
    return 0;
  }

  int32_t GetMedia(Etdv_MediaParameters &media) override {
    media.blockSize = blockSize_;
    media.writeProtected = write_ ? 0 : 1;
    return 0;
  }

  int32_t SetBlockSize(int32_t blockSize) override {
    if (blockSize != 0 && (blockSize < settings_.minimumBlockSize || blockSize > settings_.maximumBlockSize))
      return EINVAL;
    blockSize_ = blockSize;
    return 0;
  }

 private:
  // A reader follows what the writer (another handle, another process) made of the tape since it
  // last looked: the objects are listed again when the file changed, the tape standing at the
  // same place. The writer's own list is the tape: it alone writes. 0, or the error code.
  int Follow() {
    if (write_) return 0;
    const timespec before = CoarseNow();
    struct stat status {};
    if (fstat(fd_, &status) != 0) return errno;
    const Stamp now(status, before);
    if (now == seen_) return 0;
    if (const int code = Scan(fd_, settings_, status.st_size, objects_, end_)) return code;
    fileSize_ = status.st_size;
    seen_ = now;
    position_ = std::min(position_, objects_.size()); // cut before it: at the end of the data
    return 0;
  }

  // The offset of the object where the tape stands (the end of the recorded data past the last).
  int64_t Place() const { return position_ < objects_.size() ? objects_[position_].offset : end_; }

  // Cuts the file where the tape stands, dropping the objects from there on: 0, or the negated
  // error code.
  int32_t DropFollowing() {
    const int64_t offset = Place();
    if (fileSize_ > offset) {
      if (ftruncate(fd_, offset) != 0) return -errno;
      objects_.resize(position_);
      end_ = fileSize_ = offset;
    }
    return 0;
  }

  // Records `length` bytes of data (0: a file mark) where the tape stands; what followed is
  // dropped. The count, or the negated error code.
  int32_t Put(const void *data, int32_t length) {
    const int64_t offset = Place();
    const int64_t end = offset + 4 + length;
    if (settings_.capacity > 0 && end - kHeaderBytes > settings_.capacity) return -ETDV_ERROR_END_OF_MEDIA;
    // What followed goes first: a write stopped part way (a writer killed, a failure) then leaves
    // the new object cut short at the end, unrecorded, never its bytes over the old objects with
    // their remains after it.
    if (const int32_t cut = DropFollowing(); cut < 0) return cut;
    uint8_t word[4];
    PutWord(word, length);
    iovec parts[2] = {{word, 4}, {const_cast<void *>(data), static_cast<std::size_t>(length)}};
    int64_t at = offset;
    std::size_t wanted = 4 + static_cast<std::size_t>(length);
    int count = length > 0 ? 2 : 1;
    iovec *part = parts;
    while (wanted > 0) {
      const ssize_t put = pwritev(fd_, part, count, at);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return -(put < 0 ? errno : EIO);
      at += put;
      fileSize_ = std::max(fileSize_, at);
      wanted -= static_cast<std::size_t>(put);
      for (auto done = static_cast<std::size_t>(put); done > 0 && count > 0;) {
        const std::size_t step = std::min(done, part->iov_len);
        part->iov_base = static_cast<uint8_t *>(part->iov_base) + step;
        part->iov_len -= step;
        done -= step;
        if (part->iov_len == 0) {
          ++part;
          --count;
        }
      }
    }
    objects_.resize(position_);
    objects_.push_back({offset, length});
    ++position_;
    end_ = fileSize_ = end;
    return length;
  }

  int fd_;
  bool write_;
  Etdv_SimSettings settings_;
  std::vector<Object> objects_;
  int64_t end_;      // the end of the recorded objects
  int64_t fileSize_; // the file's size (beyond end_ only for an object cut short)
  Stamp seen_;       // the file as a reader last listed its objects
  std::size_t position_ = 0;
  int32_t blockSize_ = 0;
};

} // namespace

std::unique_ptr<Device> OpenSimulated(const std::string &file, bool write) {
  // Anything but a regular file is no tape (a pipe is never waited on for a writer).
  bool other = false;
  const int fd = taviron::lower::OpenRegularFile(file.c_str(), write ? O_RDWR : O_RDONLY, &other);
  if (fd < 0) {
    if (other) errno = EMEDIUMTYPE;
    return nullptr;
  }
  // The descriptor (and a writer's lock on it) goes however the open ends short of the device
  // taking it, memory that runs out listing the objects included.
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) close(fd);
    }
  } held{fd};
  auto fail = [&held](int code) -> std::unique_ptr<Device> {
    close(std::exchange(held.fd, -1));
    errno = code;
    return nullptr;
  };
  const timespec before = CoarseNow();
  struct stat status {};
  if (fstat(fd, &status) != 0) return fail(errno);
  // One writer at a time, as a drive is: a second one would see the tape as it was and write over
  // what the first records.
  if (write && flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
  uint8_t header[kHeaderBytes];
  Etdv_SimSettings settings{};
  if (!ReadAt(fd, header, sizeof header, 0) || !Decode(header, settings)) return fail(EMEDIUMTYPE);
  std::vector<Object> objects;
  int64_t at = kHeaderBytes;
  if (const int code = Scan(fd, settings, status.st_size, objects, at)) return fail(code);
  auto device = std::make_unique<SimulatedTape>(fd, write, settings, std::move(objects), at, status, before);
  held.fd = -1; // the device's now
  return device;
}

} // namespace taviron::etdv

extern "C" int32_t etdv_SimFormat(const char *path, const Etdv_SimSettings *settings) try {
  if (!path || !*path || !settings || !taviron::etdv::Valid(*settings)) return EINVAL;
  uint8_t header[taviron::etdv::kHeaderBytes];
  taviron::etdv::Encode(*settings, header);
  std::string temporary;
  const int fd = taviron::platform::CreateTemporaryFile(taviron::lower::FolderOf(path), &temporary);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < sizeof header) {
    const ssize_t put = write(fd, header + done, sizeof header - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int code = put < 0 ? errno : EIO;
      close(fd);
      unlink(temporary.c_str());
      return code;
    }
    done += static_cast<std::size_t>(put);
  }
  const bool synced = fsync(fd) == 0;
  const int syncCode = errno;
  if (close(fd) != 0 || !synced) {
    const int code = synced ? errno : syncCode;
    unlink(temporary.c_str());
    return code;
  }
  if (rename(temporary.c_str(), path) != 0) {
    const int code = errno;
    unlink(temporary.c_str());
    return code;
  }
  // The rename is kept only once the folder holding the tape is on the disk.
  return taviron::lower::SyncFolderOf(path) ? 0 : errno;
} TAVIRON_GUARD_QUIET(EIO)
