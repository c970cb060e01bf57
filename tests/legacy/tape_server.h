// Tape servers for the client's tests, on the loopback address at a port the system chose:
// - TapeServer runs the tape command executor on a record of its own for every connection (each
//   on a thread of its own), as a tape server process would, and counts the connections;
// - ScriptedPeer accepts one connection and answers each request with bytes chosen by the test
//   (wrong opcodes, oversized counts, short texts, silence).
#ifndef TAVIRON_TESTS_LEGACY_TAPE_SERVER_H
#define TAVIRON_TESTS_LEGACY_TAPE_SERVER_H

#include "emta.h"
#include "emta_internal.h"
#include "eskt.h"
#include "etap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace taviron::testing {

// A listening socket on 127.0.0.1; its port in port.
inline int ListenOnLoopback(int32_t &port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// The packet of a reply.
inline std::string Packet(char op0, char op1, int32_t argument) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%c%08x", op0, op1, static_cast<unsigned>(argument));
  return std::string(text, 10);
}

// A status text with the given words (the rest 0) and drive name.
inline std::string StatusText(const std::vector<uint32_t> &words, const std::string &name) {
  std::string text;
  char digits[16];
  for (int i = 0; i < EMTA_INFO_WORDS; ++i) {
    std::snprintf(digits, sizeof digits, "%08x", i < static_cast<int>(words.size()) ? words[i] : 0u);
    text += digits;
  }
  return text + name + std::string(1, '\0');
}

class TapeServer {
public:
  TapeServer() {
    listener_ = ListenOnLoopback(port_);
    if (pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~TapeServer() {
    if (write(stop_[1], "x", 1) != 1) {
    }
    acceptor_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &connection : connections_) connection.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
  }
  TapeServer(const TapeServer &) = delete;
  TapeServer &operator=(const TapeServer &) = delete;

  int32_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }
  int Ended() const { return ended_.load(); }
  // Waits (at most 10 seconds) until count connections have ended: whether they did.
  bool WaitEnded(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_.load() >= count; });
  }

private:
  void Accept() {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (poll(waits, 2, -1) >= 0 && !(waits[1].revents & POLLIN)) {
      if (!(waits[0].revents & POLLIN)) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard<std::mutex> lock(mutex_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Receives each command and runs the executor on it, until the client goes or a handler
  // ends without a reply.
  void Serve(int fd) {
    Emta_Tape *tape = emta::NewTapeRecord();
    if (tape && emta::LocalInit(tape)) {
      tape->mode = EMTA_MODE_REMOTE;
      tape->readSocket = tape->writeSocket = fd;
      while (emta_RecvCommand(tape) == 0 && etap_ExecCommand(tape) == 0) {
      }
    }
    emta::FreeTapeRecord(tape);
    std::lock_guard<std::mutex> lock(mutex_);
    close(fd);
    std::erase(open_, fd);
    ++ended_;
    changed_.notify_all();
  }

  int listener_ = -1;
  int32_t port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
  std::atomic<int> accepted_{0};
  std::atomic<int> ended_{0};
};

class ScriptedPeer {
public:
  // Each reply answers one request, in order; after the last the peer keeps the connection
  // open without a word until it ends.
  explicit ScriptedPeer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ListenOnLoopback(port_);
    peer_ = std::thread([this] { Run(); });
  }
  ~ScriptedPeer() {
    shutdown(listener_, SHUT_RDWR);
    const int fd = connection_.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    peer_.join();
    if (fd >= 0) close(fd);
    close(listener_);
  }
  ScriptedPeer(const ScriptedPeer &) = delete;
  ScriptedPeer &operator=(const ScriptedPeer &) = delete;

  int32_t Port() const { return port_; }

private:
  void Run() {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    connection_.store(fd);
    for (const std::string &reply : replies_) {
      Emta_Command request{};
      if (emta_RecvProtocol(fd, &request) < 0) return;
      const char op = request.opcode[0];
      if ((op == 'O' || op == 'P' || op == 'V' || op == 'W') && request.argument > 0) {
        std::string data(static_cast<std::size_t>(request.argument), '\0');
        if (eskt_BlockingRead(fd, data.data(), request.argument) < 0) return;
      }
      if (!reply.empty() && eskt_BlockingWrite(fd, reply.data(), static_cast<int32_t>(reply.size())) < 0) return;
    }
    char byte;
    while (recv(fd, &byte, 1, 0) > 0) {
    }
  }

  std::vector<std::string> replies_;
  int listener_ = -1;
  int32_t port_ = 0;
  std::atomic<int> connection_{-1};
  std::thread peer_;
};

} // namespace taviron::testing

#endif
