// Network services: the host name and transfers on connected sockets.
#include "eskt.h"
#include "guard.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace {

// Waits until the socket is ready for the events (no time limit): false when the wait failed.
bool WaitFor(int32_t socket, short events) {
  pollfd entry{socket, events, 0};
  for (;;) {
    const int ready = poll(&entry, 1, -1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// One receive without waiting: the count, 0 with errno EAGAIN (nothing there) or 0 (closed),
// -1 on failure.
ssize_t ReceiveOnce(int32_t socket, void *bytes, std::size_t n) {
  for (;;) {
    const ssize_t got = recv(socket, bytes, n, MSG_DONTWAIT);
    if (got > 0) return got;
    if (got == 0) {
      errno = 0;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      errno = EAGAIN;
      return 0;
    }
    return -1;
  }
}

// One send without waiting (never raising SIGPIPE): the count, 0 with errno EAGAIN, -1.
ssize_t SendOnce(int32_t socket, const void *bytes, std::size_t n) {
  for (;;) {
    const ssize_t put = send(socket, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) return put;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      errno = EAGAIN;
      return 0;
    }
    return -1;
  }
}

} // namespace

extern "C" {

int32_t eskt_GetHostname(char *buffer, int32_t size) try {
  if (!buffer || size <= 0) return -1;
  buffer[0] = '\0';
  struct utsname names {};
  if (uname(&names) != 0) return -1;
  const std::size_t length = strnlen(names.nodename, sizeof names.nodename);
  const std::size_t room = static_cast<std::size_t>(size) - 1;
  const std::size_t copied = length < room ? length : room;
  std::memcpy(buffer, names.nodename, copied);
  buffer[copied] = '\0';
  return copied == length ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_BlockingWrite(int32_t socket, const void *bytes, int32_t n) try {
  if (socket < 0 || n < 0 || (!bytes && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  const auto *from = static_cast<const uint8_t *>(bytes);
  int32_t done = 0;
  while (done < n) {
    const ssize_t put = SendOnce(socket, from + done, static_cast<std::size_t>(n - done));
    if (put < 0) return done > 0 ? done : -1;
    if (put == 0) {
      if (!WaitFor(socket, POLLOUT)) return done > 0 ? done : -1;
      continue;
    }
    done += static_cast<int32_t>(put);
  }
  return done;
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_BlockingRead(int32_t socket, void *bytes, int32_t n) try {
  if (socket < 0 || n < 0 || (!bytes && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  auto *into = static_cast<uint8_t *>(bytes);
  int32_t done = 0;
  while (done < n) {
    const ssize_t got = ReceiveOnce(socket, into + done, static_cast<std::size_t>(n - done));
    if (got < 0) return -1;
    if (got == 0) {
      if (errno != EAGAIN) return -1; // the peer closed
      if (!WaitFor(socket, POLLIN)) return -1;
      continue;
    }
    done += static_cast<int32_t>(got);
  }
  return done;
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_Read(int32_t socket, void *bytes, int32_t n) try {
  if (socket < 0 || n < 0 || (!bytes && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  if (n == 0) {
    errno = EAGAIN;
    return 0;
  }
  return static_cast<int32_t>(ReceiveOnce(socket, bytes, static_cast<std::size_t>(n)));
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_Write(int32_t socket, const void *bytes, int32_t n) try {
  if (socket < 0 || n < 0 || (!bytes && n > 0)) {
    errno = EINVAL;
    return -1;
  }
  if (n == 0) {
    errno = EAGAIN;
    return 0;
  }
  return static_cast<int32_t>(SendOnce(socket, bytes, static_cast<std::size_t>(n)));
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"
