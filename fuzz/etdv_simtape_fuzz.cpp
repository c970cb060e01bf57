// Simulated tape files of any content, as another program or a killed writer may leave them:
// opened, read record by record, positioned by file marks and blocks both ways, written to and
// read again. Whatever the file holds, a tape or a refusal, never a crash, a hang, a read past the
// caller's buffer or an allocation of a stored length. The first byte chooses the file: 0, the
// rest of the input is the whole file; otherwise a tape the library formats (block sizes and
// capacity from the input) and records (records and file marks of lengths from the input), then
// damaged: a 32-bit word put at an offset (odd) or the file cut to a length (even).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "etdv.h"
#include "fuzz_support.h"

namespace {

using taviron::fuzz::Reader;

constexpr int32_t kMaxReads = 256;

// Reads records until the data ends, an error or the limit: a count never above the buffer.
void ReadAll(int32_t handle, std::vector<uint8_t> &buffer) {
  for (int32_t i = 0; i < kMaxReads; ++i) {
    const int32_t read = etdv_Read(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (read > static_cast<int32_t>(buffer.size())) __builtin_trap();
    if (read < 0 && read != -ENOMEM) return;
  }
}

bool Record(const std::string &file, Reader &in) {
  Etdv_SimSettings settings{};
  settings.minimumBlockSize = 1 + in.Byte();
  settings.maximumBlockSize = settings.minimumBlockSize + static_cast<int32_t>(in.Word(2));
  settings.capacity = in.Byte() < 64 ? static_cast<int32_t>(in.Word(2)) * 4 : 0;
  if (etdv_SimFormat(file.c_str(), &settings) != 0) return false;
  const int32_t handle = etdv_Open(("sim:" + file).c_str(), ETDV_ACCESS_READ_WRITE);
  if (handle < 0) return false;
  const std::string record(1 << 16, 'r');
  for (int objects = in.Byte() % 16; objects > 0; --objects) {
    const uint32_t length = in.Word(2);
    if (length % 7 == 0)
      etdv_WriteFileMark(handle);
    else
      etdv_Write(handle, record.data(), static_cast<int32_t>(length));
  }
  etdv_Close(handle);
  return true;
}

void Damage(const std::string &file, bool patch, Reader &in) {
  const uint32_t offset = in.Word(2);
  if (!patch) {
    if (truncate(file.c_str(), static_cast<off_t>(offset)) != 0) return;
    return;
  }
  const uint32_t word = in.Word(4);
  FILE *stream = std::fopen(file.c_str(), "r+b");
  if (!stream) return;
  const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                            static_cast<uint8_t>(word >> 24)};
  if (std::fseek(stream, static_cast<long>(offset), SEEK_SET) == 0) std::fwrite(bytes, 1, 4, stream);
  std::fclose(stream);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const std::string file = taviron::fuzz::ScratchFile("fuzz.sim");
  const std::string path = "sim:" + file;
  Reader in{data + 1, size - 1};
  const uint8_t mode = data[0];
  if (mode == 0) {
    if (!taviron::fuzz::WriteFile(file, data + 1, size - 1)) return 0;
  } else {
    if (!Record(file, in)) return 0;
    Damage(file, mode & 1, in);
  }
  std::vector<uint8_t> small(16), large(1 << 17);
  int32_t handle = etdv_Open(path.c_str(), ETDV_ACCESS_READ);
  if (handle >= 0) {
    ReadAll(handle, mode & 2 ? small : large);
    etdv_SetPosition(handle, ETDV_REWIND, 0);
    etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, 2);
    etdv_SetPosition(handle, ETDV_SPACE_RELATIVE_BLOCKS, -3);
    etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, -1);
    etdv_SetPosition(handle, ETDV_SPACE_RELATIVE_BLOCKS, 2);
    ReadAll(handle, small);
    Etdv_DriveParameters drive{};
    Etdv_MediaParameters media{};
    etdv_GetDriveParameters(handle, &drive);
    etdv_GetMediaParameters(handle, &media);
    etdv_Close(handle);
  }
  handle = etdv_Open(path.c_str(), ETDV_ACCESS_READ_WRITE);
  if (handle >= 0) {
    etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, 1);
    const std::string record(100, 'w');
    etdv_Write(handle, record.data(), static_cast<int32_t>(record.size()));
    etdv_WriteFileMark(handle);
    etdv_SetPosition(handle, ETDV_REWIND, 0);
    ReadAll(handle, large);
    etdv_Close(handle);
  }
  std::remove(file.c_str());
  return 0;
}
