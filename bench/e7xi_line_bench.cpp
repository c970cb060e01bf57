// Band-lines of legacy images: e7xi_ReadLine and e7xi_WriteLine over a whole 8192 x 8192 image of
// 3 bands, for 4-, 8- and 16-bit pixels, beside a plain sequential read() of the same file in 1 MiB
// pieces, the floor of what reading the file costs. Rates are bytes of the file per CPU second.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e7xi.h"

namespace {

constexpr int32_t kSide = 8192;
constexpr int32_t kBands = 3;

// The folder of the images, removed with them when the program ends.
struct Files {
  std::string dir = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/e7xi_benchXXXXXX";
    return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
  }();
  std::map<int32_t, std::string> made;
  ~Files() {
    for (const auto &file : made) std::remove(file.second.c_str());
    std::remove(dir.c_str());
  }
};
Files &TheFiles() {
  static Files files;
  return files;
}

int64_t FileBytes(int32_t ipack) {
  const int64_t pixels = int64_t{kSide} * kSide * kBands;
  return E7XI_HEADER_SIZE + (ipack == E7XI_PACK_4BIT ? pixels / 2 : ipack == E7XI_PACK_8BIT ? pixels : 2 * pixels);
}

// Writes every band-line of the image once.
bool WriteAll(E7xi_File *file) {
  for (int32_t row = 0; row < kSide; ++row)
    for (int32_t band = 0; band < kBands; ++band)
      if (e7xi_WriteLine(file, band, 0, row, file->line, kSide, nullptr) != 0) return false;
  return true;
}

// The image of that packing, made once.
std::string Image(int32_t ipack) {
  Files &files = TheFiles();
  auto it = files.made.find(ipack);
  if (it != files.made.end()) return it->second;
  const std::string path = files.dir + "/image" + std::to_string(ipack) + ".lan";
  E7xi_File *file = e7xi_FileCreate(path.c_str(), ipack, kBands, kSide, kSide, nullptr, nullptr, nullptr);
  if (!file) return "";
  for (int32_t i = 0; i < file->line->count * file->line->elementSize; ++i) file->line->origin[i] = static_cast<uint8_t>(i * 7 % 16);
  const bool ok = WriteAll(file);
  e7xi_FileClose(file, nullptr);
  return ok ? files.made[ipack] = path : "";
}

void BM_ReadLine(benchmark::State &state) {
  const auto ipack = static_cast<int32_t>(state.range(0));
  E7xi_File *file = e7xi_FileOpen(Image(ipack).c_str(), "r", nullptr, nullptr);
  if (!file) {
    state.SkipWithError("no image");
    return;
  }
  for (auto _ : state) {
    for (int32_t row = 0; row < kSide; ++row)
      for (int32_t band = 0; band < kBands; ++band)
        if (e7xi_ReadLine(file, band, 0, row, file->line, kSide, nullptr) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(file->line->origin[0]);
  }
  state.SetBytesProcessed(state.iterations() * FileBytes(ipack));
  e7xi_FileClose(file, nullptr);
}

void BM_WriteLine(benchmark::State &state) {
  const auto ipack = static_cast<int32_t>(state.range(0));
  const std::string path = Image(ipack);
  E7xi_File *file = e7xi_FileOpen(path.c_str(), "r+b", nullptr, nullptr);
  if (!file) {
    state.SkipWithError("no image");
    return;
  }
  for (auto _ : state)
    if (!WriteAll(file)) state.SkipWithError("write failed");
  state.SetBytesProcessed(state.iterations() * FileBytes(ipack));
  e7xi_FileClose(file, nullptr);
}

// The floor: the same file read sequentially with read() into a 1 MiB buffer.
void BM_PlainRead(benchmark::State &state) {
  const auto ipack = static_cast<int32_t>(state.range(0));
  const int fd = ::open(Image(ipack).c_str(), O_RDONLY);
  if (fd < 0) {
    state.SkipWithError("no image");
    return;
  }
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetBytesProcessed(state.iterations() * FileBytes(ipack));
  ::close(fd);
}

} // namespace

// Argument: ipack (0 8-bit, 1 4-bit, 2 16-bit).
BENCHMARK(BM_PlainRead)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLine)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLine)->Arg(1)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
