// What other processes leave for the session transport to find: endpoint names in the runtime
// folder and the blocks they publish under a name. The first byte chooses what stands under the
// endpoint name: a plain file, a socket nobody listens on (left by a process that ended) or a
// listening one. The rest, split at its first 0x01 byte, is the endpoint's name after the class
// prefix (any bytes but "/" and 0: well or badly encoded) and the bytes published under the
// device-mode name and under the argument-block name of this process. The windows of the class
// are then looked up (any title, and the name's bytes as a title) and asked for their title and
// process; the published bytes are read as a printer's device mode and as the arguments another
// process hands on. Every answer must be a window, blocks within the bytes published, or
// nothing, never a crash or a leak.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emsc.h"
#include "esmg.h"
#include "ewin.h"
#include "fuzz_support.h"

namespace {

constexpr const char *kClass = "fuzzClass";
constexpr const char *kDevice = "fuzzPrinter";
constexpr uint32_t kHandle = 0x2a;

void Setup() {
  static const bool done = [] {
    setenv("TAVIRON_RUNTIME_DIR", taviron::fuzz::ScratchDirectory().c_str(), 1);
    // No printer of the machine's table: the device name is only the published one.
    setenv("TAVIRON_PRINTER_TABLE", taviron::fuzz::ScratchFile("printers").c_str(), 1);
    // An argument block naming "-logfile" sets the batch log only when none is set yet.
    esmg_LogFileSet(taviron::fuzz::ScratchFile("batch.log").c_str());
    return true;
  }();
  (void)done;
}

// Makes the entry at path: a plain file (kind 0), a socket bound but not listening (1) or a
// listening socket (2, its descriptor returned to be closed by the caller).
int MakeEndpoint(const std::string &path, int kind) {
  if (kind == 0 || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    taviron::fuzz::WriteFile(path, "", 0);
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      (kind == 2 && listen(fd, 4) != 0)) {
    close(fd);
    return -1;
  }
  if (kind == 2) return fd;
  close(fd);
  return -1;
}

// Publishes the bytes under the name (nothing for no bytes); true when published.
bool Publish(const char *name, const std::string &bytes) {
  if (bytes.empty()) return false;
  const Ewin_Handle mapping = ewin_CreateFileMapping(static_cast<uint32_t>(bytes.size()));
  if (!mapping) return false;
  bool published = false;
  if (void *view = ewin_MapViewOfFile(mapping)) {
    std::memcpy(view, bytes.data(), bytes.size());
    ewin_UnmapViewOfFile(view);
    published = ewin_PublishFileMapping(mapping, name) != 0;
  }
  ewin_CloseHandle(mapping);
  return published;
}

void Windows(const std::string &title) {
  for (const char *asked : {static_cast<const char *>(nullptr), title.c_str()}) {
    const Ewin_Window window = ewin_FindWindow(kClass, asked);
    if (!window) continue;
    char text[300];
    const int32_t length = ewin_GetWindowText(window, text, sizeof text);
    if (length < 0 || length >= static_cast<int32_t>(sizeof text) ||
        std::strlen(text) != static_cast<size_t>(length))
      __builtin_trap();
    int32_t process = 0;
    ewin_GetWindowThreadProcessId(window, &process);
    ewin_IsWindow(window);
    ewin_DestroyWindow(window);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  Setup();
  taviron::fuzz::Reader in{data, size};
  const uint8_t choice = in.Byte();
  std::string name = in.Part();
  for (char &c : name)
    if (c == '/' || c == '\0') c = '_';
  const std::string blocks = in.Bytes(size);
  const std::string dir = taviron::fuzz::ScratchDirectory();
  const std::string path = dir + "/" + kClass + "." + name.substr(0, 200);
  const int listening = MakeEndpoint(path, choice % 3);
  Windows(name);
  if (listening >= 0) close(listening);
  unlink(path.c_str());

  // The device mode, and the arguments handed on, from what was published.
  const size_t half = blocks.size() / 2;
  const std::string devMode = choice & 0x10 ? blocks.substr(0, half) : blocks;
  const std::string arguments = choice & 0x10 ? blocks.substr(half) : blocks;
  const int32_t pid = ewin_GetCurrentProcessId();
  char argumentName[64];
  std::snprintf(argumentName, sizeof argumentName, ESMG_ARGUMENT_BLOCK_NAME_FORMAT, pid, kHandle);
  const bool modePublished = Publish(kDevice, devMode);
  const bool argumentsPublished = Publish(argumentName, arguments);
  void *mode = nullptr, *names = nullptr;
  int32_t modeSize = -1, namesSize = -1;
  if (esmg_GetDevMode(kDevice, &mode, &modeSize, &names, &namesSize)) {
    if (!modePublished || modeSize < 0 || namesSize < 0 ||
        4 + static_cast<size_t>(modeSize) + static_cast<size_t>(namesSize) > devMode.size())
      __builtin_trap();
  }
  emsc_HeapFree(mode);
  emsc_HeapFree(names);
  char source[64];
  std::snprintf(source, sizeof source, "0x%x %d", kHandle, static_cast<int>(pid));
  int32_t argc = 0;
  char **argv = nullptr;
  esmg_ComLineArgsGet(source, &argc, &argv);
  if (argc > 0 && !argumentsPublished) __builtin_trap();
  for (int32_t i = 0; i < argc; ++i) emsc_HeapFree(argv[i]);
  emsc_HeapFree(argv);
  ewin_WithdrawFileMapping(kDevice);
  ewin_WithdrawFileMapping(argumentName);
  return 0;
}
