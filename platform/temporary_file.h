// The temporary file of a writer that replaces a file by a rename: a new file of its own in the
// folder of the file it replaces, made with O_EXCL, so that whatever stands at a name already (a
// file left by a writer killed part way, a pipe, a link to another file) is neither opened,
// waited on nor written through: such a name is passed over for another. Header only, as the
// other helpers the platform stand-ins take.
#ifndef TAVIRON_PLATFORM_TEMPORARY_FILE_H
#define TAVIRON_PLATFORM_TEMPORARY_FILE_H

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace taviron::platform {

// A temporary file name of the folder for this process: its id, its count of names and a random
// part, which a name left by an earlier process of the same id does not share.
inline std::string TemporaryName(const std::string &folder) {
  static std::atomic<uint32_t> serial{0};
  thread_local std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  char part[17];
  std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(random()));
  return folder + "/.tmp" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + part;
}

// Makes a new temporary file in the folder for writing: its descriptor (close-on-exec), its name
// in *name; -1 with errno set when none could be made.
inline int CreateTemporaryFile(const std::string &folder, std::string *name) {
  constexpr int kAttempts = 16;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kAttempts; ++attempt) {
    *name = TemporaryName(folder);
    fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

} // namespace taviron::platform

#endif
