// The kinds of tape device behind the handles of etdv.h.
#ifndef TAVIRON_PLATFORM_ETDV_INTERNAL_H
#define TAVIRON_PLATFORM_ETDV_INTERNAL_H

#include "etdv.h"

#include <functional>
#include <memory>
#include <string>

namespace taviron::etdv {

// One open device. The handle table serialises the calls on a device; results are as in etdv.h
// (counts or negated codes for transfers, 0 or a code for the rest).
class Device {
 public:
  virtual ~Device() = default;
  virtual int32_t Read(void *buffer, int32_t size) = 0;
  virtual int32_t Write(const void *data, int32_t size) = 0;
  virtual int32_t WriteFileMark() = 0;
  virtual int32_t SetPosition(int32_t method, int32_t count) = 0;
  virtual int32_t Prepare(int32_t operation) = 0;
  virtual int32_t GetDrive(Etdv_DriveParameters &drive) = 0;
  virtual int32_t GetMedia(Etdv_MediaParameters &media) = 0;
  virtual int32_t SetBlockSize(int32_t blockSize) = 0;
};

// Open a device of each kind; null with errno set on failure.
std::unique_ptr<Device> OpenSimulated(const std::string &file, bool write);
std::unique_ptr<Device> OpenScsi(const std::string &path, bool write);
// The system device of a drive name: "TapeN" is the non-rewinding device of drive N, any other
// name a path as it stands.
std::string ScsiDevicePath(const std::string &name);
// The largest count one spacing of a SCSI drive carries: its command holds a 24-bit signed count.
constexpr int32_t kScsiLargestSpacing = 0x7FFFFF;
// Spaces a SCSI drive count file marks (ETDV_SPACE_FILEMARKS) or blocks
// (ETDV_SPACE_RELATIVE_BLOCKS), forward or backward (negative count), through operate (a magnetic
// tape operation, MTFSF, MTBSF, MTFSR or MTBSR, and its count from 1 to kScsiLargestSpacing;
// 0 or an error code): in as many operations as the count needs, stopping at the first that
// fails. 0, the failing operation's code, or EINVAL for another method.
int32_t ScsiSpace(int32_t method, int32_t count, const std::function<int32_t(short, int32_t)> &operate);

} // namespace taviron::etdv

#endif
