// The test peers of the viewer client.
//
// FakeViewer: a viewer in another process. It connects to the test session manager of the
// environment (session_fixture.h) as the application "viewer", records the bytes of every
// viewer command it receives, and answers each with the messages its script gives for it,
// addressed to the client application (found by name through the session manager, as the viewer
// client finds the viewer). Start it before the test's own process connects.
//
//   FakeViewer viewer(Folder() / "viewer", [](const FakeViewer::Bytes &command) {
//     return FakeViewer::Messages{FakeViewer::Feedback(40, {7}), FakeViewer::Status(0)};
//   });
//   ASSERT_TRUE(viewer.Start());
//   ... viewer.Commands(1) ...                      // what it received, waiting for one
//
// InProcessViewer: the viewer's own handler (evue_ThisIsTheViewer) in the test's process, with
// the same scripts: it records each command, writes the first feedback message of the answer into
// the reply area and a status message into the status word, and returns `result`.
//
// WaitDeadline: the viewer client's waits have no time-out; a test that waits for a reply holds
// a deadline that ends the wait (as a lost connection would) when no reply has come in time, so
// that a missing reply fails the test instead of hanging it.
#ifndef TAVIRON_TESTS_SUPPORT_FAKE_VIEWER_H
#define TAVIRON_TESTS_SUPPORT_FAKE_VIEWER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "esmg.h"
#include "evue.h"
#include "ewin.h"
#include "peer_process.h"

namespace taviron::testing {

// Builders and readers of viewer messages (little-endian words).
struct ViewerBytes {
  using Bytes = std::vector<unsigned char>;
  using Messages = std::vector<Bytes>;

  static void Put(Bytes &bytes, std::size_t at, int32_t value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i)
      bytes[at + i] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * i));
  }
  static void PutReal(Bytes &bytes, std::size_t at, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bytes.size() < at + 8) bytes.resize(at + 8);
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
  static int32_t Get(const Bytes &bytes, std::size_t at) {
    if (bytes.size() < at + 4) return INT32_MIN;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[at + i];
    return static_cast<int32_t>(v);
  }
  // A message of the opcode whose payload holds the words; the length word counts the message.
  static Bytes Message(int32_t opcode, const std::vector<int32_t> &words) {
    Bytes bytes;
    Put(bytes, 0, opcode);
    for (std::size_t i = 0; i < words.size(); ++i) Put(bytes, 8 + 4 * i, words[i]);
    if (bytes.size() < 8) bytes.resize(8);
    Put(bytes, 4, static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  // A feedback reply whose length word is length and whose payload starts with the words; it
  // carries `sent` bytes (default: length), cut or padded with zeros.
  static Bytes Feedback(int32_t length, const std::vector<int32_t> &words = {}, int32_t sent = -1) {
    Bytes bytes = Message(EVUE_OP_FEEDBACK, words);
    Put(bytes, 4, length);
    bytes.resize(static_cast<std::size_t>(sent >= 0 ? sent : length));
    return bytes;
  }
  static Bytes Status(int32_t status) {
    Bytes bytes;
    Put(bytes, 0, status);
    return bytes;
  }
  static std::string Hex(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
      out += digits[b >> 4];
      out += digits[b & 15];
    }
    return out;
  }
  static Bytes FromHex(const std::string &hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
  }
};

class FakeViewer : public ViewerBytes {
public:
  // The messages answering one command, in the order they are sent.
  using Script = std::function<Messages(const Bytes &command)>;

  FakeViewer(std::string recordFile, Script script, std::string client = "client",
             std::string name = EVUE_DEFAULT_NAME)
      : record_(std::move(recordFile)), script_(std::move(script)), client_(std::move(client)),
        name_(std::move(name)) {}
  FakeViewer(const FakeViewer &) = delete;
  FakeViewer &operator=(const FakeViewer &) = delete;
  ~FakeViewer() { Stop(); }

  // Starts the viewer and waits (5 s at most) until it is connected; false when it did not.
  bool Start() {
    const pid_t self = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      EndWithParent(self);
      Run(); // never returns
    }
    if (pid_ < 0) return false;
    for (int i = 0; i < 500; ++i) {
      for (const std::string &line : Lines())
        if (line.rfind("READY ", 0) == 0) return true;
      usleep(10000);
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Its application handle (process id).
  int32_t Handle() const { return pid_; }

  // The commands received, waiting up to `seconds` for count of them.
  std::vector<Bytes> Commands(std::size_t count, int seconds = 5) const {
    std::vector<Bytes> commands;
    for (int i = 0; i <= seconds * 100; ++i) {
      commands = Received();
      if (commands.size() >= count) break;
      usleep(10000);
    }
    return commands;
  }
  // The commands received after letting the viewer read for a while.
  std::vector<Bytes> Settled(int milliseconds = 300) const {
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return Received();
  }

private:
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);)
      if (!in.eof()) lines.push_back(line);
    return lines;
  }
  std::vector<Bytes> Received() const {
    std::vector<Bytes> commands;
    for (const std::string &line : Lines())
      if (line.rfind("COMMAND ", 0) == 0) commands.push_back(FromHex(line.substr(8)));
    return commands;
  }
  void Record(const std::string &line) const {
    if (FILE *file = std::fopen(record_.c_str(), "a")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }
  // The viewer process: it ends when the session manager goes.
  [[noreturn]] void Run() {
    esmg_SessionConnect(name_.c_str(), ESMG_CONNECT_APPLICATION, nullptr);
    if (!esmg_SessionIsStarted()) _exit(1);
    Record("READY " + std::to_string(getpid()));
    int32_t client = 0;
    for (;;) {
      Esmg_Protocol *record = esmg_WaitForProtocol(0, ESMG_PROTOCOL_VIEWER_COMMAND);
      if (!record) _exit(0);
      Bytes command;
      if (record->w[4].bytes && record->w[3].i > 0)
        command.assign(record->w[4].bytes, record->w[4].bytes + record->w[3].i);
      esmg_FreeProtocol(record);
      Record("COMMAND " + Hex(command));
      for (const Bytes &message : script_(command)) {
        if (!client) client = esmg_GetAppHandle(client_.c_str(), nullptr);
        esmg_Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_VIEWER_COMMAND, static_cast<int>(client),
                       static_cast<int>(message.size()), message.data());
      }
    }
  }

  std::string record_;
  Script script_;
  std::string client_, name_;
  pid_t pid_ = 0;
};

class InProcessViewer : public ViewerBytes {
public:
  using Script = std::function<Messages(const Bytes &command)>;

  explicit InProcessViewer(Script script = {}) : script_(std::move(script)) {
    current_ = this;
    evue_ThisIsTheViewer(Handler);
  }
  InProcessViewer(const InProcessViewer &) = delete;
  InProcessViewer &operator=(const InProcessViewer &) = delete;
  ~InProcessViewer() {
    evue_ThisIsTheViewer(nullptr);
    current_ = nullptr;
  }

  // What the handler returns.
  int32_t result = 0;
  // The report the handler leaves with a failing result (reporter "viewer", code 1).
  const char *report = nullptr;
  // The commands handled: the first length bytes (8 for a header-only command).
  std::vector<Bytes> commands;

private:
  static int32_t Handler(Evue_Connection *connection, Eerr_ErrorReport **err) {
    InProcessViewer &viewer = *current_;
    const int32_t length = Get(Bytes(connection->command, connection->command + 8), 4);
    const int32_t size = length >= 8 && length <= EVUE_AREA_SIZE ? length : 8;
    Bytes command(connection->command, connection->command + size);
    viewer.commands.push_back(command);
    if (viewer.script_)
      for (const Bytes &message : viewer.script_(command)) {
        if (message.size() == 4)
          connection->status = Get(message, 0);
        else if (!message.empty() && message.size() <= EVUE_AREA_SIZE)
          std::memcpy(connection->reply, message.data(), message.size());
      }
    if (viewer.result && viewer.report && err)
      *err = eerr_CreateErrorReport("viewer", 1, EERR_FATAL, *err, "%s", viewer.report);
    return viewer.result;
  }

  Script script_;
  static inline InProcessViewer *current_ = nullptr;
};

class WaitDeadline {
public:
  explicit WaitDeadline(std::chrono::milliseconds after = std::chrono::seconds(10))
      : thread_([this, after] {
          std::unique_lock lock(mutex_);
          if (stop_.wait_for(lock, after, [this] { return stopped_; })) return;
          expired_ = true;
          // An empty packet message ends the wait on the packet message at once.
          ewin_PostMessage(0, ewin_RegisterWindowMessage("NORIX_APP_PACKET_DATA"), 0, 0);
        }) {}
  WaitDeadline(const WaitDeadline &) = delete;
  WaitDeadline &operator=(const WaitDeadline &) = delete;
  ~WaitDeadline() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }
  bool Expired() const { return expired_; }

private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  std::atomic<bool> expired_ = false;
  std::thread thread_;
};

} // namespace taviron::testing

#endif
