// Tar archives from the input: opened, scanned and extracted whole into a sandbox folder. Never
// a crash, and nothing is made outside the sandbox.
#include "etar.h"

#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Everything below the folder, as relative paths.
std::size_t Count(const fs::path &folder) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error))
    ++count;
  return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string root = taviron::fuzz::ScratchDirectory();
  const fs::path sandbox = fs::path(root) / "sandbox" / "inner";
  const fs::path archive = fs::path(root) / "input.tar";
  std::error_code error;
  fs::remove_all(fs::path(root) / "sandbox", error);
  fs::create_directories(sandbox);
  if (!taviron::fuzz::WriteFile(archive.string(), data, size)) std::abort();
  const std::size_t before = Count(root);
  const fs::path back = fs::current_path();
  fs::current_path(sandbox);
  Eerr_ErrorReport *err = nullptr;
  Etar_TarFile *tar = etar_Open(&err, ETAR_KEY_FILE, archive.c_str(), 0);
  if (tar) {
    etar_CacheSizeSet(tar, static_cast<int32_t>(size % 2048));
    etar_Scan(tar, &err);
    eerr_DeleteErrorReportEx(&err);
    etar_ExtractAll(tar, &err);
    eerr_DeleteErrorReportEx(&err);
    if (tar->entryCount > 0) {
      char buffer[64];
      Etar_Entry *entry = etar_EntrySeekNum(tar, 0, &err);
      eerr_DeleteErrorReportEx(&err);
      if (entry) {
        etar_Seek(entry, static_cast<int64_t>(size % 97), &err);
        eerr_DeleteErrorReportEx(&err);
        etar_Read(entry, buffer, sizeof buffer, &err);
      }
    }
    etar_Close(tar, nullptr);
  }
  eerr_DeleteErrorReportEx(&err);
  fs::current_path(back);
  // Whatever was made is inside the sandbox's inner folder.
  if (Count(root) - Count(sandbox) != before) std::abort();
  return 0;
}
