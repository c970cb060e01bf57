// Network services: the host name and transfers on connected sockets.
#include "eskt.h"
#include "guard.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Waits until the socket is ready for the events (no time limit): false when the wait failed.
bool WaitFor(int32_t socket, short events) {
  pollfd entry{socket, events, 0};
  for (;;) {
    // A closed or broken socket also makes poll return above 0, so true only means that the next
    // send or recv need not wait; that call then finds the error.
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
      // recv leaves errno alone when the peer has closed, so an old EAGAIN could still stand
      // there. Clearing it lets callers tell the two zero results apart.
      errno = 0;
      return 0;
    }
    if (errno == EINTR) continue;
    // POSIX lets the two names differ in value; handing on one of them means callers compare with
    // EAGAIN alone.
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
    // MSG_DONTWAIT holds for this call whatever the socket's own mode, so eskt_Write returns at
    // once even on a blocking socket.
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

// A stream socket connected to the Unix socket at path: the socket, or -1.
int32_t ConnectLocal(const char *path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The test is >= because the closing zero needs a byte too, and the strcpy below relies on it.
  if (std::strlen(path) >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::strcpy(address.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  for (;;) {
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) return fd;
    if (errno != EINTR) break;
  }
  // close may change errno, and the caller is to see why connect failed.
  const int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

// A TCP connection to the host at the port: the socket, or -1. A port outside 1 to 65535 is
// refused (EINVAL) rather than handed on as text, which the resolver takes modulo 65536.
int32_t ConnectTcp(const char *host, int32_t port) {
  if (port < 1 || port > 65535) {
    errno = EINVAL;
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char service[16];
  std::snprintf(service, sizeof service, "%d", static_cast<int>(port));
  addrinfo *found = nullptr;
  // getaddrinfo reports through its own codes rather than errno, so a failure to resolve is turned
  // into EHOSTUNREACH for the caller.
  if (getaddrinfo(host, service, &hints, &found) != 0 || !found) {
    errno = EHOSTUNREACH;
    return -1;
  }
  int fd = -1;
  for (const addrinfo *entry = found; entry && fd < 0; entry = entry->ai_next) {
    fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    int result;
    do result = connect(fd, entry->ai_addr, entry->ai_addrlen);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
      const int saved = errno;
      close(fd);
      // Back to -1, or the loop would end here with a closed descriptor instead of trying the next
      // address.
      fd = -1;
      errno = saved;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // commands are small packets
  }
  return fd;
}

// The port of the named TCP service, or the given port when the system does not know it.
int32_t ServicePort(const char *service, int32_t port) {
  if (!service || !*service) return port;
  servent entry{};
  servent *result = nullptr;
  char scratch[1024];
  // An unknown service can return 0 with a null result, so both are tested. The port comes in
  // network byte order: on a little-endian machine 80 reads as 20480 until ntohs swaps it.
  if (getservbyname_r(service, "tcp", &entry, scratch, sizeof scratch, &result) == 0 && result)
    return ntohs(static_cast<uint16_t>(result->s_port));
  return port;
}

} // namespace

extern "C" {

// Uses the Unix socket when a path is given and the server names this machine, otherwise TCP. A
// failed local connection is not tried again over TCP. The callback runs after a failed
// connection, but not for a missing server name.
int32_t eskt_ConnectToServer(const char *server, const char *socketPath, const char *service,
                             int32_t port, Eskt_FailureCallback onFailure) try {
  if (!server || !*server) {
    errno = EINVAL;
    return -1;
  }
  char host[256];
  // The host name is looked up only when the server is not "localhost". A name too long for the
  // buffer gives -1 and so counts as no match.
  const bool thisHost = socketPath && *socketPath &&
                        (strcasecmp(server, "localhost") == 0 ||
                         (eskt_GetHostname(host, sizeof host) == 0 && strcasecmp(server, host) == 0));
  const int32_t fd = thisHost ? ConnectLocal(socketPath) : ConnectTcp(server, ServicePort(service, port));
  if (fd >= 0) return fd;
  // The callback may change errno, so the reason for the failure is put back after it.
  const int saved = errno;
  if (onFailure) onFailure(server);
  errno = saved;
  return -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_IgnoreSIGPIPE(void) try {
  // This holds for the whole process: writing to a closed connection then fails with EPIPE instead
  // of ending the program. SendOnce does not depend on it.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGPIPE, &action, nullptr) == 0 ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_SetNonBlocking(int32_t socket) try {
  // F_SETFL replaces the status flags as a set, so the present ones are read first and kept.
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_CloseSocket(int32_t socket) try {
  if (socket < 0) {
    errno = EBADF;
    return -1;
  }
  return close(socket) == 0 ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t eskt_GetHostname(char *buffer, int32_t size) try {
  if (!buffer || size <= 0) return -1;
  buffer[0] = '\0';
  struct utsname names {};
  if (uname(&names) != 0) return -1;
  const std::size_t length = strnlen(names.nodename, sizeof names.nodename);
  // One byte is kept for the closing zero. With size 4 the name "alpha" has room for 3 characters:
  // the buffer gets "alp" and the result is -1.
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
    // Bytes already sent cannot be taken back, so a failure part way returns their count; a result
    // below n therefore means the transfer broke off.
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
    // Unlike eskt_BlockingWrite, this gives -1 even after a partial transfer: if 60 of 100 bytes
    // arrive before the failure, they are in the buffer but their count is lost.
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
  // A recv of 0 bytes could return 0, which ReceiveOnce would report as a closed peer; EAGAIN
  // keeps an empty request apart from that.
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
