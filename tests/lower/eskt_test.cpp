/*
 * Runs the host name and connection calls against the real system, with listeners opened in the
 * test process itself. One thread connects first and accepts afterwards, which works because a
 * listening socket queues connections until accept takes them. The callback records failures in
 * two globals shared by the tests, so a test that checks the count sets it to zero first.
 */
#include "eskt.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "taviron_testing.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

TEST(EsktHostname, IsTheMachinesName) {
  char expected[256] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
  char buffer[256];
  // Filled with letters so that the terminator EXPECT_STREQ relies on can come only from the call.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(eskt_GetHostname(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, expected);
}

TEST(EsktHostname, NeverOverflowsAndAlwaysTerminates) {
  char full[256] = {};
  ASSERT_EQ(eskt_GetHostname(full, sizeof full), 0);
  const auto length = static_cast<int32_t>(std::strlen(full));
  ASSERT_GT(length, 0);
  // The sizes are built around the real name. For a name of 5 letters, size 6 just holds it and
  // its terminator and gives 0, while size 5 gives -1 and keeps 4 letters.
  const struct {
    int32_t size;
    int32_t result;
  } cases[] = {{length + 1, 0}, {length + 10, 0}, {length, -1}, {2, length > 1 ? -1 : 0}, {1, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> buffer(static_cast<size_t>(c.size) + 1, '#'); // one guard byte
    EXPECT_EQ(eskt_GetHostname(buffer.data(), c.size), c.result);
    EXPECT_EQ(buffer.back(), '#');
    const std::string got = buffer.data();
    EXPECT_LT(got.size(), static_cast<size_t>(c.size));
    EXPECT_EQ(got, std::string(full).substr(0, static_cast<size_t>(c.size) - 1));
  }
  char one = 'x';
  // With no room at all not even a terminator may be written, so the letter must survive.
  EXPECT_EQ(eskt_GetHostname(&one, 0), -1);
  EXPECT_EQ(one, 'x');
  EXPECT_EQ(eskt_GetHostname(&one, -5), -1);
  EXPECT_EQ(eskt_GetHostname(nullptr, 16), -1);
}

namespace {

int failures = 0;
std::string failedServer;
int32_t CountFailure(const char *server) {
  ++failures;
  failedServer = server;
  return -1;
}

// A listening socket on the loopback address at a port the system chose.
int ListenTcp(int32_t &port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 from the braces, which asks the system for a free one; getsockname below
  // reads back which it chose.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return -1;
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

} // namespace

TEST(EsktConnect, ThisHostByUnixSocketOthersByTcpFailuresCalledBack) {
  taviron::testing::TempDir dir("eskt_test");
  const std::string path = dir / "mt";
  const int local = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(local, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(listen(local, 4), 0);
  int32_t port = 0;
  const int tcp = ListenTcp(port);
  ASSERT_GE(tcp, 0);
  char host[256];
  ASSERT_EQ(eskt_GetHostname(host, sizeof host), 0);
  failures = 0;

  for (const char *server : {static_cast<const char *>(host), "localhost"}) {
    SCOPED_TRACE(server);
    const int32_t fd = eskt_ConnectToServer(server, path.c_str(), "no-such-service-here", port, CountFailure);
    ASSERT_GE(fd, 0);
    // This accept blocks, so a connection that went to the TCP listener instead would hang the
    // test here.
    const int accepted = accept(local, nullptr, nullptr); // it came by the Unix socket
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(eskt_SetNonBlocking(fd), 0);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(eskt_BlockingWrite(fd, "ping", 4), 4);
    char got[4];
    EXPECT_EQ(eskt_BlockingRead(accepted, got, 4), 4);
    close(accepted);
    EXPECT_EQ(eskt_CloseSocket(fd), 0);
  }
  // The address also leads to this host, yet it must go by TCP: the server's name decides, not
  // where it points. The Unix listener is still open and would take a wrong choice.
  const int32_t fd = eskt_ConnectToServer("127.0.0.1", path.c_str(), "no-such-service-here", port, CountFailure);
  ASSERT_GE(fd, 0);
  const int accepted = accept(tcp, nullptr, nullptr);
  EXPECT_GE(accepted, 0);
  close(accepted);
  EXPECT_EQ(eskt_CloseSocket(fd), 0);
  EXPECT_EQ(failures, 0);

  close(tcp); // nobody listens there now
  // The Unix listener still accepts, so a failure here also shows that TCP does not fall back to
  // it.
  EXPECT_EQ(eskt_ConnectToServer("127.0.0.1", path.c_str(), nullptr, port, CountFailure), -1);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(failedServer, "127.0.0.1");
  EXPECT_EQ(eskt_CloseSocket(-1), -1);
  EXPECT_EQ(eskt_IgnoreSIGPIPE(), 0);
  close(local);
}

// A port that no TCP port is never taken for another: a listener at the port it would wrap to
// sees no connection, and the call fails with EINVAL after the failure callback.
TEST(EsktConnect, PortsOutsideTheirRangeAreRefused) {
  int32_t port = 0;
  const int tcp = ListenTcp(port);
  ASSERT_GE(tcp, 0);
  // Without O_NONBLOCK the accept in the loop would wait forever in the expected case, where no
  // connection came.
  ASSERT_EQ(fcntl(tcp, F_SETFL, fcntl(tcp, F_GETFL) | O_NONBLOCK), 0);
  // For port 40000 the first value is 105536, whose low 16 bits are 40000 again.
  for (const int32_t bad : {port + 65536, port - 65536, port + 2 * 65536, 0, -1, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(bad);
    failures = 0;
    // Cleared so that the EINVAL checked next comes from this call and not from an earlier round.
    errno = 0;
    const int32_t fd = eskt_ConnectToServer("127.0.0.1", nullptr, nullptr, bad, CountFailure);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(failures, 1);
    if (fd >= 0) close(fd);
    EXPECT_EQ(fd, -1);
    const int accepted = accept(tcp, nullptr, nullptr);
    EXPECT_EQ(accepted, -1) << "a connection came to port " << port;
    if (accepted >= 0) close(accepted);
  }
  close(tcp);
}
