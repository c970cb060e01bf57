// The tape client's handling of a server's replies: a peer in this process answers a client
// over a Unix socket with the bytes of the input (packets, counts, data, status texts, whatever
// they are) and then goes quiet; the client opens, reads, writes, positions, asks for the status
// and pings as the input chooses. No crash, no hang, no write past a buffer.
#include "emta.h"
#include "emta_internal.h"
#include "eerr.h"

#include "fuzz_support.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using taviron::fuzz::Reader;

// The listening socket, made once per process.
int Listener(const std::string &path) {
  static const int fd = [&] {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (s < 0 || path.size() >= sizeof address.sun_path) std::abort();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    if (bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(s, 4) != 0) std::abort();
    return s;
  }();
  return fd;
}

// Accepts one client, hands it all the replies at once, ends its side of the stream and drops
// whatever the client sends until it goes.
void Peer(int listener, std::string replies) {
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  for (size_t at = 0; at < replies.size();) {
    const ssize_t put = send(fd, replies.data() + at, replies.size() - at, MSG_NOSIGNAL);
    if (put <= 0) break;
    at += static_cast<size_t>(put);
  }
  shutdown(fd, SHUT_WR);
  char sink[4096];
  while (recv(fd, sink, sizeof sink, 0) > 0) {
  }
  close(fd);
}

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 6000) return 0; // the replies stay within the socket's buffer
  Reader in{data, size};
  // The client's steps first: an opcode-like choice and a parameter each.
  std::vector<std::pair<uint8_t, uint8_t>> steps(in.Byte() % 10);
  for (auto &step : steps) step = {in.Byte(), in.Byte()};
  const std::string replies = in.Bytes(size);

  static const std::string path = taviron::fuzz::ScratchFile("mt.sock");
  const int listener = Listener(path);
  taviron::emta::SetServerAddress(path.c_str(), 0);
  std::thread peer(Peer, listener, replies);

  Eerr_ErrorReport *err = nullptr;
  const int32_t id = emta_TapeOpen("localhost:tape0", &err);
  Drop(&err);
  if (id < 0) { // a failed open leaves no connection: the peer sees the client go
    peer.join();
    return 0;
  }
  std::vector<char> buffer(70000);
  for (const auto &[choice, parameter] : steps) {
    const int32_t length = 1 + parameter * 64;
    switch (choice % 9) {
    case 0: {
      const int32_t got = emta_TapeRead(choice & 0x10 ? 'Q' : 'R', id, buffer.data(), length, &err);
      if (got > length) std::abort();
      break;
    }
    case 1:
      emta_TapeReadInitiate(choice & 0x10 ? 'Q' : 'R', id, length, &err);
      break;
    case 2:
      emta_TapeWrite(choice & 0x10 ? 'V' : 'W', id, buffer.data(), length, &err);
      break;
    case 3:
      emta_TapeControl("ACDEBFHRTX"[parameter % 10], id, static_cast<int32_t>(parameter) - 128, &err);
      break;
    case 4: {
      Emta_TapeInfo info{};
      emta_TapeGetInfo(id, &info, &err);
      break;
    }
    case 5: {
      char text[64];
      std::memset(text, 'p', sizeof text);
      text[parameter % sizeof text] = '\0';
      emta_TapePing(id, text, &err);
      if (std::memchr(text, '\0', sizeof text) == nullptr) std::abort();
      break;
    }
    case 6: {
      char text[16] = "hello";
      emta_TapePingX(id, static_cast<char>(parameter), text, &err);
      break;
    }
    case 7:
      emta_TapeFastForward();
      break;
    default:
      emta_TapeClose(id + 1 + parameter % 3, &err); // ids that are not open
      break;
    }
    Drop(&err);
  }
  emta_TapeClose(id, &err);
  Drop(&err);
  peer.join();
  return 0;
}
