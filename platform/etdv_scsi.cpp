// SCSI tape drives of the system (the st driver's non-rewinding devices), through the magnetic
// tape ioctls. Records are read and written one system call each; a file mark reads as 0 bytes.
#include "etdv.h"
#include "etdv_internal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace taviron::etdv {
namespace {

// The block size the drive is taken to stream in when it does not say (the st driver does not
// report the drive's block limits).
constexpr int32_t kStreamBlock = 512;
constexpr int32_t kLargestBlock = 16777216;

class ScsiTape final : public Device {
 public:
  ScsiTape(int fd, bool write) : fd_(fd), write_(write) {}
  ~ScsiTape() override { close(fd_); }

  int32_t Read(void *buffer, int32_t size) override {
    for (;;) {
      const ssize_t got = read(fd_, buffer, static_cast<std::size_t>(size));
      if (got >= 0) return static_cast<int32_t>(got);
      if (errno != EINTR) return -errno;
    }
  }

  int32_t Write(const void *data, int32_t size) override {
    for (;;) {
      const ssize_t put = write(fd_, data, static_cast<std::size_t>(size));
      if (put >= 0) return static_cast<int32_t>(put);
      if (errno == ENOSPC) return -ETDV_ERROR_END_OF_MEDIA;
      if (errno != EINTR) return -errno;
    }
  }

  int32_t WriteFileMark() override { return Operate(MTWEOF, 1); }

  int32_t SetPosition(int32_t method, int32_t count) override {
    if (method == ETDV_REWIND) return Operate(MTREW, 1);
    return ScsiSpace(method, count, [this](short operation, int32_t n) { return Operate(operation, n); });
  }

  int32_t Prepare(int32_t operation) override { return operation == ETDV_LOAD ? Operate(MTLOAD, 1) : EINVAL; }

  int32_t GetDrive(Etdv_DriveParameters &drive) override {
    mtget status{};
    if (ioctl(fd_, MTIOCGET, &status) != 0) return errno;
    drive.defaultBlockSize = 0;
    drive.maximumBlockSize = kLargestBlock;
    drive.minimumBlockSize = kStreamBlock;
    return 0;
  }

  int32_t GetMedia(Etdv_MediaParameters &media) override {
    mtget status{};
    if (ioctl(fd_, MTIOCGET, &status) != 0) return errno;
    media.blockSize = static_cast<int32_t>((status.mt_dsreg & MT_ST_BLKSIZE_MASK) >> MT_ST_BLKSIZE_SHIFT);
    media.writeProtected = GMT_WR_PROT(status.mt_gstat) || !write_ ? 1 : 0;
    return 0;
  }

  int32_t SetBlockSize(int32_t blockSize) override {
    if (blockSize < 0) return EINVAL;
    return Operate(MTSETBLK, blockSize);
  }

 private:
  int32_t Operate(short operation, int32_t count) {
    mtop op{};
    op.mt_op = operation;
    op.mt_count = count;
    for (;;) {
      if (ioctl(fd_, MTIOCTOP, &op) == 0) return 0;
      if (errno != EINTR) break;
    }
    const int code = errno;
    if (code == EIO && (operation == MTBSF || operation == MTBSR)) {
      mtget status{};
      if (ioctl(fd_, MTIOCGET, &status) == 0 && GMT_BOT(status.mt_gstat)) return ETDV_ERROR_BEGINNING_OF_MEDIA;
    }
    if (code == EIO && operation == MTFSR) { // a block spacing that ran into a file mark
      mtget status{};
      if (ioctl(fd_, MTIOCGET, &status) == 0 && GMT_EOF(status.mt_gstat)) return ETDV_ERROR_FILEMARK_DETECTED;
    }
    return code;
  }

  int fd_;
  bool write_;
};

} // namespace

int32_t ScsiSpace(int32_t method, int32_t count, const std::function<int32_t(short, int32_t)> &operate) {
  if (method != ETDV_SPACE_FILEMARKS && method != ETDV_SPACE_RELATIVE_BLOCKS) return EINVAL;
  const bool marks = method == ETDV_SPACE_FILEMARKS;
  const short operation = count > 0 ? (marks ? MTFSF : MTFSR) : (marks ? MTBSF : MTBSR);
  // A count beyond what one command carries would reach the drive cut to its low 24 bits: a
  // move by another count, or in the other direction. It goes in parts.
  for (int64_t left = count < 0 ? -static_cast<int64_t>(count) : count; left > 0;) {
    const auto part = static_cast<int32_t>(std::min<int64_t>(left, kScsiLargestSpacing));
    if (const int32_t code = operate(operation, part)) return code;
    left -= part;
  }
  return 0;
}

// "TapeN" names the non-rewinding device of drive N; any other name is a path.
std::string ScsiDevicePath(const std::string &name) {
  if (name.size() > 4 && name.compare(0, 4, "Tape") == 0) {
    bool digits = true;
    for (std::size_t i = 4; i < name.size(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
    if (digits) return "/dev/nst" + name.substr(4);
  }
  return name;
}

std::unique_ptr<Device> OpenScsi(const std::string &path, bool write) {
  const std::string device = ScsiDevicePath(path);
  // Only a character device can be a drive: anything else is refused unopened (the opening of a
  // pipe would wait for a writer). The node is held first, without opening it, and checked; the
  // drive opened is then that node, whatever the name has come to name meanwhile.
  const int node = open(device.c_str(), O_PATH | O_CLOEXEC);
  if (node < 0) return nullptr;
  struct stat held {};
  if (fstat(node, &held) != 0 || !S_ISCHR(held.st_mode)) {
    close(node);
    errno = ENOTTY;
    return nullptr;
  }
  const int fd = open(("/proc/self/fd/" + std::to_string(node)).c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  const int saved = errno;
  close(node);
  errno = saved;
  if (fd < 0) return nullptr;
  mtget status{};
  if (ioctl(fd, MTIOCGET, &status) != 0) { // not a tape drive
    close(fd);
    errno = ENOTTY;
    return nullptr;
  }
  try {
    return std::make_unique<ScsiTape>(fd, write);
  } catch (...) {
    close(fd);
    throw;
  }
}

} // namespace taviron::etdv
