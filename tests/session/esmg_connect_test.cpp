// The connection and the transport against the test session manager in another process.
#include "esmg.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ewin_frame.h"
#include "ordinary_user.h"
#include "session_fixture.h"
#include "efio.h"
#include "emsc.h"
#include "epmg.h"
#include "ewin.h"
#include "taviron_testing.h"

namespace {

using Clock = std::chrono::steady_clock;

class Session : public taviron::testing::SessionFixture {
protected:
  // A wait of another thread ends within 10 s, with nothing; false when it had to be ended (a
  // packet message without a mapping ends the wait that is left).
  static bool EndsWithNothing(std::future<Esmg_Protocol *> &wait) {
    const bool ended = wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) ewin_PostMessage(0, ewin_RegisterWindowMessage("NORIX_APP_PACKET_DATA"), 0, 0);
    EXPECT_EQ(wait.get(), nullptr);
    return ended;
  }
  // Clients post log lines to a session manager that reads slowly and wait for nothing else.
  // Every call is expected to accept its line while the manager reads, and each client's
  // farewell to report no loss. Returns the lines that arrived, by client, once every farewell
  // has arrived.
  std::map<int, std::vector<int>> PostToASlowManager(int clients, int lines,
                                                     std::vector<std::string> options) {
    options.insert(options.end(), {"--brief", "--read-delay-us", "200"});
    StartManager(options);
    // Long lines, so that a client posts far more than a connection holds for a slow reader.
    const std::string padding(400, 'x');
    std::vector<pid_t> children;
    for (int c = 0; c < clients; ++c)
      children.push_back(ClientProcess([&, c] {
        esmg_SessionConnect("poster", ESMG_CONNECT_APPLICATION, nullptr);
        if (!esmg_SessionIsStarted()) return 1;
        for (int i = 0; i < lines; ++i)
          if (!esmg_LogMessage(1, nullptr, "%d %d %s", c, i, padding.c_str())) return 2;
        Eerr_ErrorReport *err = nullptr;
        esmg_SessionDisconnect(&err);
        const bool delivered = err == nullptr;
        eerr_DeleteErrorReportEx(&err);
        return delivered ? 0 : 3;
      }));
    for (pid_t child : children) EXPECT_TRUE(Ended(child));
    std::map<int, std::vector<int>> received;
    std::size_t farewells = 0;
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
      received.clear();
      farewells = 0;
      for (const std::string &line : Lines()) { // one reading of the record for both
        int sender = 0, number = 0;
        if (std::sscanf(line.c_str(), "LINE %d %d", &sender, &number) == 2) {
          received[sender].push_back(number);
        } else if (line.rfind("POST ", 0) == 0) {
          std::vector<unsigned char> bytes;
          for (std::size_t i = 5; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
          Esmg_Protocol *record = esmg_ReadProtocolFromPipe(bytes.data(), bytes.size());
          farewells += record && record->type == 35;
          esmg_FreeProtocol(record);
        }
      }
      if (farewells == static_cast<std::size_t>(clients)) break;
      usleep(100000);
    }
    EXPECT_EQ(farewells, static_cast<std::size_t>(clients));
    return received;
  }
};

// A frame of the local-socket transport written by hand: the header and the name, with a
// descriptor passed beside it when fd is not -1.
void SendRawFrame(int socketFd, uint8_t kind, uint8_t flags, const std::string &name,
                  int64_t wParam, int64_t lParam, int fd = -1) {
  namespace frames = taviron::ewin;
  const std::string bytes = frames::FrameBytes({kind, flags, 0, 77, 0, wParam, lParam}, name);
  ASSERT_EQ(frames::SendFrame(socketFd, bytes.data(), bytes.size(), fd, MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// A memory file holding the bytes; sealed against any change when asked.
int MemoryFileWith(const std::vector<unsigned char> &bytes, bool sealed) {
  int fd = memfd_create("forged", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return -1;
  if (sealed) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  return fd;
}

std::vector<unsigned char> PacketOf(Esmg_Protocol *record) {
  Esmg_Packet *packet = esmg_BuildProtocolPacket(0, record);
  std::vector<unsigned char> bytes(packet->buffer, packet->buffer + packet->position);
  esmg_FreePacket(packet);
  esmg_FreeProtocol(record);
  return bytes;
}

TEST_F(Session, ConnectBroadcastLogAndDisconnect) {
  StartManager({});
  Connect("my app", ESMG_CONNECT_APPLICATION);
  EXPECT_EQ(Await([](const std::string &l) { return l.rfind("CONNECT", 0) == 0; }),
            "CONNECT " + std::to_string(getpid()) + " 1 0 my app");
  EXPECT_EQ(esmg_FindAppType(), 1);
  EXPECT_EQ(eerr_GetAltErrorFunction(), esmg_LogError);

  esmg_Broadcast(ESMG_DEST_NONE, 0, 6, 1, "hello");
  esmg_LogMessage(0, nullptr, "verbose %d", 2); // a started session gets every level
  Eerr_ErrorReport *chain = eerr_CreateErrorReport("inner", 4, 2, nullptr, "broke", 0);
  eerr_PrintErrorReport(chain, 1, nullptr); // through esmg_LogError: protocol 5
  eerr_DeleteErrorReportEx(&chain);
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionDisconnect(&err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  EXPECT_EQ(esmg_FindAppType(), 4);
  esmg_Broadcast(ESMG_DEST_NONE, 0, 6, 1, "after the end"); // no session: nothing

  std::vector<Esmg_Protocol *> posts = Received("POST", 4);
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0]->type, 6);
  EXPECT_EQ(posts[0]->w[2].i, 1);
  EXPECT_STREQ(posts[0]->w[3].s, "hello");
  EXPECT_EQ(posts[1]->type, 6);
  EXPECT_EQ(posts[1]->w[2].i, 0);
  EXPECT_STREQ(posts[1]->w[3].s, "verbose 2");
  ASSERT_EQ(posts[2]->type, 5);
  ASSERT_NE(posts[2]->w[2].report, nullptr);
  EXPECT_STREQ(posts[2]->w[2].report->reporter, "inner");
  EXPECT_STREQ(posts[2]->w[2].report->message, "broke");
  EXPECT_EQ(posts[3]->type, 35);
  Free(posts);
  usleep(200000);
  posts = Received("POST", 0);
  EXPECT_EQ(posts.size(), 4u);
  Free(posts);
}

// A process that ends connected says farewell on its way out.
TEST_F(Session, ExitDisconnectsOnce) {
  StartManager({});
  pid_t child = fork();
  if (child == 0) {
    Eerr_ErrorReport *err = nullptr;
    esmg_SessionConnect("short-lived", ESMG_CONNECT_APPLICATION, &err);
    std::exit(esmg_SessionIsStarted() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<Esmg_Protocol *> posts = Received("POST", 1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]->type, 35);
  Free(posts);
}

// A test process that ends without its tear-down, as a crash ends it, takes its session manager
// with it: no peer stays behind holding ctest's output open.
TEST_F(Session, TheManagerEndsWithTheTestProcess) {
  int channel[2];
  ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    const pid_t manager = SpawnManager({});
    const bool told = write(channel[1], &manager, sizeof manager) == sizeof manager;
    _exit(told && manager > 0 ? 0 : 1); // no tear-down
  }
  close(channel[1]);
  pid_t manager = 0;
  const bool told = read(channel[0], &manager, sizeof manager) == sizeof manager;
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(test, &status, 0), test);
  ASSERT_TRUE(told && manager > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Ended: gone, or a zombie not yet reaped by its new parent.
  auto ended = [manager] {
    std::ifstream stat("/proc/" + std::to_string(manager) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  bool gone = false;
  for (int i = 0; i < 500 && !(gone = ended()); ++i) usleep(10000);
  if (!gone) kill(manager, SIGKILL);
  EXPECT_TRUE(gone) << "the session manager outlived its test process";
}

TEST_F(Session, JobWaitsForRepliesAndAsksForTheLogFile) {
  StartManager({"--log-file", "/var/log/sm-session.log"});
  Connect("the job", ESMG_CONNECT_JOB);
  auto start = Clock::now();
  Esmg_Protocol *reply = esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, 43, 5);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->type, 43);
  EXPECT_EQ(reply->w[2].i, 5);
  EXPECT_EQ(reply->reserved, 0);
  esmg_FreeProtocol(reply);
  char *name = esmg_GetLogFileFromSessionManager();
  EXPECT_STREQ(name, "/var/log/sm-session.log");
  emsc_HeapFree(name);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));

  std::vector<Esmg_Protocol *> posts = Received("POST", 1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]->type, 10); // a job announces its name
  EXPECT_STREQ(posts[0]->w[2].s, "the job");
  Free(posts);
  // The connection asked for the temporary directory first ("zav"/"tmpdir").
  std::vector<Esmg_Protocol *> waits = Received("WAIT", 3);
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0]->type, 16);
  EXPECT_STREQ(waits[0]->w[4].s, "tmpdir");
  EXPECT_EQ(waits[1]->type, 43);
  EXPECT_EQ(waits[2]->type, 56);
  EXPECT_EQ(waits[2]->w[2].s, nullptr);
  Free(waits);
  EXPECT_EQ(esmg_IsProtocolQueue(), 0);
}

// "No reply" is a closed connection: the waiting send ends at once.
TEST_F(Session, NoReplyEndsTheWaitAtOnce) {
  StartManager({"--no-reply"});
  Connect("app", ESMG_CONNECT_APPLICATION);
  auto start = Clock::now();
  EXPECT_EQ(esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, 43, 1), nullptr);
  EXPECT_EQ(esmg_GetLogFileFromSessionManager(), nullptr); // found again, again no reply
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  std::vector<Esmg_Protocol *> waits = Received("WAIT", 3); // the connection's "zav"/"tmpdir" first
  EXPECT_EQ(waits.size(), 3u);
  Free(waits);
}

// The one test that waits out the real bound of 20000 ms.
TEST_F(Session, WaitingSendGivesUpAfter20Seconds) {
  StartManager({"--hang"});
  Connect("app", ESMG_CONNECT_APPLICATION);
  auto start = Clock::now();
  EXPECT_EQ(esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, 43, 1), nullptr);
  auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(19900));
  EXPECT_LT(took, std::chrono::seconds(35)); // not two bounds
}

TEST_F(Session, WaitQueuesOtherTypesAndTakesThemLater) {
  StartManager({"--on", "11=14,43"});
  Connect("viewer client", ESMG_CONNECT_APPLICATION);
  esmg_Broadcast(ESMG_DEST_NONE, 0, 11, "go"); // the manager answers with 14, then 43
  Esmg_Protocol *record = esmg_WaitForProtocol(0, 43);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, 43);
  esmg_FreeProtocol(record);
  EXPECT_EQ(esmg_IsProtocolQueue(), 1);
  // The manager is gone: the 14 comes from the queue without reading a message.
  StopManager();
  record = esmg_WaitForProtocol(0, 14);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, 14);
  EXPECT_EQ(record->w[2].i, 7);
  ASSERT_EQ(record->w[3].i, 3);
  EXPECT_EQ(std::memcmp(record->w[4].bytes, "xyz", 3), 0);
  esmg_FreeProtocol(record);
  EXPECT_EQ(esmg_IsProtocolQueue(), 0);
}

TEST_F(Session, ManagerThatEndsEndsTheWait) {
  StartManager({});
  Connect("app", ESMG_CONNECT_APPLICATION);
  StopManager();
  taviron::testing::CapturedOutput output;
  auto start = Clock::now();
  EXPECT_EQ(esmg_WaitForProtocol(0, 43), nullptr);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

// Two threads wait in a process that has a window of its own when the session manager ends: the
// one receiving sees the connection lost, and the one that takes its turn afterwards ends too
// instead of waiting for ever on the window that is left.
TEST_F(Session, AManagerThatEndsEndsTheWaitOfEveryThread) {
  StartManager({});
  taviron::testing::CapturedOutput output;
  ASSERT_EQ(esmg_MainWindowCreate(nullptr), 1);
  Connect("app", ESMG_CONNECT_APPLICATION);
  std::future<Esmg_Protocol *> waits[] = {
      std::async(std::launch::async, [] { return esmg_WaitForProtocol(0, 43); }),
      std::async(std::launch::async, [] { return esmg_WaitForProtocol(0, 14); })};
  usleep(200000); // both wait: one receives, the other waits for its turn
  StopManager();
  for (auto &wait : waits) EndsWithNothing(wait);
}

// A job whose other threads wait for records from the session manager ends: its farewell ends
// their waits (null), also that of the thread taking its turn after the first.
TEST_F(Session, AJobThatEndsEndsTheWaitOfEveryThread) {
  StartManager({});
  Connect("job", ESMG_CONNECT_JOB);
  std::future<Esmg_Protocol *> waits[] = {
      std::async(std::launch::async, [] { return esmg_WaitForProtocol(0, 43); }),
      std::async(std::launch::async, [] { return esmg_WaitForProtocol(0, 14); })};
  usleep(200000); // both wait: one receives, the other waits for its turn
  Eerr_ErrorReport *err = nullptr;
  esmg_JobEnd(&err);
  EXPECT_EQ(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  for (auto &wait : waits) EndsWithNothing(wait);
}

// The session manager ends and starts again: the application's next record finds the new one, and
// its wait takes the answer that comes through the new connection, not the end of the old one
// for the loss of its connection.
TEST_F(Session, AWaitAfterTheSessionManagerStartedAgainTakesItsRecords) {
  StartManager({"--on", "11=43"});
  Connect("app", ESMG_CONNECT_APPLICATION);
  StopManager();
  StartManager({"--on", "11=43"});
  auto started = [&] {
    int ready = 0;
    for (const std::string &line : Lines()) ready += line == "READY";
    return ready == 2;
  };
  for (int i = 0; i < 500 && !started(); ++i) usleep(10000);
  ASSERT_TRUE(started());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(esmg_Broadcast(ESMG_DEST_NONE, 0, 11, "go"), 1); // the new one answers with 43
    Esmg_Protocol *record = esmg_WaitForProtocol(0, 43);
    EXPECT_NE(record, nullptr);
    esmg_FreeProtocol(record);
  }
}

// The session ends (disconnected, or a job's end) in a process with a window of its own: a wait
// for a record in progress then, or begun after, takes what the queue holds and otherwise ends
// (null). The session manager sends nothing more, and a connection to it found again would be one
// it was never told of.
TEST_F(Session, AWaitWhenTheSessionEndsEnds) {
  StartManager({});
  taviron::testing::CapturedOutput output;
  ASSERT_EQ(esmg_MainWindowCreate(nullptr), 1);
  struct Case {
    int32_t kind;
    void (*end)(Eerr_ErrorReport **);
    bool waitsFirst;
  } cases[] = {{ESMG_CONNECT_APPLICATION, esmg_SessionDisconnect, false},
               {ESMG_CONNECT_JOB, esmg_JobEnd, false},
               {ESMG_CONNECT_APPLICATION, esmg_SessionDisconnect, true},
               {ESMG_CONNECT_JOB, esmg_JobEnd, true}};
  for (const Case &ending : cases) {
    SCOPED_TRACE(::testing::Message() << ending.kind << (ending.waitsFirst ? " waits first" : ""));
    Connect("ends", ending.kind);
    auto waitFor43 = [] { return esmg_WaitForProtocol(0, 43); };
    std::future<Esmg_Protocol *> wait;
    if (ending.waitsFirst) {
      wait = std::async(std::launch::async, waitFor43);
      usleep(200000); // it waits for messages
    }
    ending.end(nullptr);
    EXPECT_EQ(esmg_SessionIsStarted(), 0);
    if (!ending.waitsFirst) {
      ASSERT_TRUE(esmg_PutProtocolInQ(esmg_AssembleProtocol(13)));
      Esmg_Protocol *record = esmg_WaitForProtocol(0, 13);
      EXPECT_TRUE(record && record->type == 13);
      esmg_FreeProtocol(record);
      wait = std::async(std::launch::async, waitFor43);
    }
    if (!EndsWithNothing(wait)) return;
  }
}

// Another thread puts the records that two waiting threads wait for into the queue: the wait of
// the thread waiting for its turn ends with its record, and so does that of the thread receiving,
// with nothing arriving from the session manager meanwhile.
TEST_F(Session, ARecordPutIntoTheQueueEndsTheWaitForIt) {
  StartManager({});
  Connect("app", ESMG_CONNECT_APPLICATION);
  std::future<Esmg_Protocol *> receiving =
      std::async(std::launch::async, [] { return esmg_WaitForProtocol(0, 43); });
  usleep(100000); // it receives
  std::future<Esmg_Protocol *> waitingItsTurn =
      std::async(std::launch::async, [] { return esmg_WaitForProtocol(0, 13); });
  usleep(100000);
  struct Case {
    std::future<Esmg_Protocol *> &wait;
    int32_t type;
  } cases[] = {{waitingItsTurn, 13}, {receiving, 43}};
  for (Case &put : cases) {
    SCOPED_TRACE(put.type);
    ASSERT_TRUE(esmg_PutProtocolInQ(esmg_AssembleProtocol(put.type, 7)));
    const bool ended = put.wait.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) StopManager(); // the session manager's end ends the waits
    Esmg_Protocol *record = put.wait.get();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->type, put.type);
    esmg_FreeProtocol(record);
  }
  EXPECT_EQ(esmg_IsProtocolQueue(), 0);
}

TEST_F(Session, WaitWithTestTakesTheAcceptedRecordAndKeepsTheQueueOrder) {
  for (int32_t value : {1, 2, 3}) esmg_PutProtocolInQ(esmg_AssembleProtocol(43, value));
  esmg_PutProtocolInQ(esmg_AssembleProtocol(13));
  Esmg_Protocol *record = esmg_WaitForProtocolWithFunc(
      0, 43, [](Esmg_Protocol *r, void *) -> int32_t { return r->w[2].i == 2; }, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->w[2].i, 2);
  esmg_FreeProtocol(record);
  std::vector<int32_t> order;
  while (Esmg_Protocol *left = esmg_GetProtocolFromQ(ESMG_PROTOCOL_ANY)) {
    order.push_back(left->type * 100 + (left->type == 43 ? left->w[2].i : 0));
    esmg_FreeProtocol(left);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{4301, 4303, 1300}));

  // Nothing queued and no session manager: no endless wait.
  taviron::testing::CapturedOutput output;
  EXPECT_EQ(esmg_WaitForProtocol(0, 43), nullptr);
  EXPECT_EQ(output.Err(), "Error: Session Manager is not running.\n");
}

// While a wait's test looks at the queued records, another thread that takes the oldest record of
// the type gets the oldest, and a record it queues comes after those already there: the records
// the test passes over never leave the queue.
TEST_F(Session, AnotherThreadFindsTheQueueInOrderWhileAWaitTestsIt) {
  for (int32_t value : {1, 2, 3}) esmg_PutProtocolInQ(esmg_AssembleProtocol(43, value));
  struct Other {
    std::future<int32_t> taken; // the value of the record the other thread took
  } other;
  auto test = [](Esmg_Protocol *record, void *data) -> int32_t {
    auto &o = *static_cast<Other *>(data);
    if (!o.taken.valid()) {
      o.taken = std::async(std::launch::async, [] {
        Esmg_Protocol *oldest = esmg_GetProtocolFromQ(43);
        const int32_t value = oldest ? oldest->w[2].i : 0;
        esmg_FreeProtocol(oldest);
        esmg_PutProtocolInQ(esmg_AssembleProtocol(43, 4));
        return value;
      });
      // The other thread's turn, while this test runs (it waits for the queue, or not at all).
      o.taken.wait_for(std::chrono::milliseconds(200));
    }
    return record->w[2].i == 3;
  };
  Esmg_Protocol *record = esmg_WaitForProtocolWithFunc(0, 43, test, &other);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->w[2].i, 3);
  esmg_FreeProtocol(record);
  ASSERT_TRUE(other.taken.valid());
  EXPECT_EQ(other.taken.get(), 1);
  std::vector<int32_t> order;
  while (Esmg_Protocol *left = esmg_GetProtocolFromQ(ESMG_PROTOCOL_ANY)) {
    order.push_back(left->w[2].i);
    esmg_FreeProtocol(left);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{2, 4}));
}

// Two threads wait for records from the session manager, each for its own, while it sends a burst
// of numbered records and then the one record the first thread waits for: whichever thread takes
// a record the other waits for hands it on, and the records neither waits for stay queued in the
// order they were sent.
TEST_F(Session, ThreadsWaitingAtOnceKeepTheSendersOrder) {
  constexpr int32_t kRecords = 3000;
  StartManager({"--burst", "11=" + std::to_string(kRecords)});
  Connect("waiters", ESMG_CONNECT_APPLICATION);
  auto last = [](Esmg_Protocol *record, void *) -> int32_t { return record->w[2].i == kRecords - 1; };
  std::future<Esmg_Protocol *> command = std::async(std::launch::async, [] { return esmg_WaitForProtocol(0, 14); });
  std::future<Esmg_Protocol *> result =
      std::async(std::launch::async, [&] { return esmg_WaitForProtocolWithFunc(0, 43, last, nullptr); });
  ASSERT_TRUE(esmg_Broadcast(ESMG_DEST_NONE, 0, 11, "go"));
  // Only a guard against a wait that never ends: the session manager's end ends it.
  if (command.wait_for(std::chrono::seconds(60)) != std::future_status::ready ||
      result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    StopManager();
  Esmg_Protocol *got[] = {command.get(), result.get()};
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[0]->type, 14);
  ASSERT_NE(got[1], nullptr);
  EXPECT_EQ(got[1]->w[2].i, kRecords - 1);
  for (Esmg_Protocol *record : got) esmg_FreeProtocol(record);
  std::vector<int32_t> numbers;
  while (Esmg_Protocol *left = esmg_GetProtocolFromQ(ESMG_PROTOCOL_ANY)) {
    numbers.push_back(left->type == 43 ? left->w[2].i : -left->type);
    esmg_FreeProtocol(left);
  }
  std::vector<int32_t> sent(kRecords - 1);
  for (int32_t n = 0; n + 1 < kRecords; ++n) sent[n] = n;
  EXPECT_EQ(numbers, sent);
}

// The process goes on, unconnected, when it finds no session manager.
TEST_F(Session, NoSessionManagerLeavesTheProcessUnconnected) {
  taviron::testing::CapturedOutput output;
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionConnect("app", ESMG_CONNECT_APPLICATION, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  EXPECT_EQ(output.Err(),
            "Error: Session Manager is not running.\nError: Could not connect to Session "
            "Manager!\n");
  EXPECT_EQ(esmg_IsSessionManagerRunning(), 0);
  EXPECT_EQ(esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, 43, 1), nullptr);
}

// A session manager whose process cannot be reached gets no connect record at all.
TEST_F(Session, UnreachableManagerProcessGetsNothing) {
  StartManager({"--no-process"});
  taviron::testing::CapturedOutput output;
  esmg_SessionConnect("app", ESMG_CONNECT_APPLICATION, nullptr);
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  EXPECT_NE(output.Err().find("Error: Could not connect to Session Manager!\n"),
            std::string::npos);
  esmg_Broadcast(ESMG_DEST_NONE, 0, 6, 1, "not sent");
  usleep(200000);
  for (const std::string &line : Lines()) EXPECT_EQ(line, "READY");
}

TEST_F(Session, BatchRunConnectsToNothingAndLogsToItsFile) {
  StartManager({}); // even with a session manager there
  setenv("TAVIRON_BATCH_RUN", "1", 1);
  taviron::testing::CapturedOutput output;
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionConnect("job", ESMG_CONNECT_JOB, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  EXPECT_EQ(eerr_GetAltErrorFunction(), esmg_LogError);
  std::string file = dir_ + "/batch.log";
  esmg_LogFileSet(file.c_str());
  esmg_LogMessage(1, nullptr, "step %d done", 1);
  esmg_LogMessage(0, nullptr, "verbose, dropped"); // the preference is left at "terse"
  Eerr_ErrorReport *chain = eerr_CreateErrorReport("eimg_Open", 2, 2, nullptr, "no such file", 0);
  eerr_PrintErrorReport(chain, 1, nullptr);
  eerr_DeleteErrorReportEx(&chain);
  EXPECT_EQ(taviron::testing::ReadText(file),
            "step 1 done\r\nERROR: #2 from eimg_Open\r\nERROR: no such file\r\n");
  EXPECT_EQ(output.Err(), "");
  usleep(100000);
  for (const std::string &line : Lines()) EXPECT_EQ(line, "READY");
  unsetenv("TAVIRON_BATCH_RUN");
}

TEST_F(Session, SessionManagerNames) {
  unsetenv("TAVIRON_SESSION_MANAGER_NAME");
  EXPECT_STREQ(esmg_GetSessionManagerName(), "sessionmanager10");
  EXPECT_EQ(esmg_IsSessionManagerNameDefault(), 1);
  Eerr_ErrorReport *err = nullptr;
  esmg_InitSessionManagerName("SessionManager10", &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_STREQ(esmg_GetSessionManagerName(), "sessionmanager10");
  EXPECT_STREQ(getenv("TAVIRON_SESSION_MANAGER_NAME"), "SessionManager10");
  esmg_InitSessionManagerName("other", &err);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 1);
  EXPECT_STREQ(err->reporter, "esmg_InitSessionManagerName");
  EXPECT_STREQ(err->message, "Session manager name is already initialized to "
                             "'sessionmanager10', it cannot be reset to 'other'");
  eerr_DeleteErrorReportEx(&err);
  esmg_InitSessionManagerName(nullptr, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(std::strstr(err->message, "'NULL'"), nullptr);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_STREQ(esmg_GetSessionManagerName(), "sessionmanager10");
}

TEST_F(Session, NameResolvesFromTheManagerWindow) {
  unsetenv("TAVIRON_SESSION_MANAGER_NAME");
  ASSERT_NE(ewin_CreateWindow(ESMG_SESSION_MANAGER_CLASS, "custom manager", nullptr), 0);
  esmg_ResolveSessionManagerName();
  EXPECT_STREQ(esmg_GetSessionManagerName(), "custom manager");
  EXPECT_STREQ(getenv("TAVIRON_SESSION_MANAGER_NAME"), "custom manager");
  EXPECT_NE(esmg_FindSessionManagerWindow(), 0);
  EXPECT_EQ(esmg_IsSessionManagerNameDefault(), 0);
}

TEST_F(Session, SocketIoTypeIsExact) {
  setenv("TAVIRON_IO_TYPE", "Socket", 1); // not "socket": IO type 1
  EXPECT_EQ(esmg_SessionIdGet(), -1);
  EXPECT_EQ(esmg_SessionCreate(), getpid());
  EXPECT_EQ(esmg_SessionIdGet(), getpid());
  EXPECT_EQ(esmg_FindAppType(), 0);
  EXPECT_EQ(esmg_IsSessionManager(), 1);
}

TEST_F(Session, ManagerHandsRecordsToItsBroadcastFunction) {
  static std::vector<int32_t> seen;
  esmg_SessionCreate();
  esmg_SetBroadcastProtocolFunc(
      [](Esmg_Protocol *record, int32_t kind, intptr_t) { seen.push_back(record->type * 10 + kind); });
  esmg_Broadcast(ESMG_DEST_SPREAD, 0, 6, 1, "x"); // not started: nothing
  EXPECT_TRUE(seen.empty());
  esmg_SetSessionIsStarted(1);
  esmg_Broadcast(ESMG_DEST_SPREAD, 0, 6, 1, "x");
  EXPECT_EQ(esmg_BroadcastAndWait(ESMG_DEST_PROCESS, 77, 43, 0), nullptr);
  EXPECT_EQ(seen, (std::vector<int32_t>{64, 439}));
  Esmg_Protocol *record = esmg_AssembleProtocol(13);
  Esmg_Packet *packet = esmg_WriteProtocolToPipe(0, record); // returned unsent
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->position, 8);
  esmg_FreePacket(packet);
  esmg_FreeProtocol(record);
  esmg_SetSessionIsStarted(0);
}

// A session manager that installed no broadcast function sends nothing: a record is not taken for
// sent, and an error chain is logged here instead of vanishing.
TEST_F(Session, AManagerWithoutBroadcastFunctionSendsNothing) {
  esmg_SessionCreate();
  esmg_SetSessionIsStarted(1);
  ASSERT_EQ(esmg_GetBroadcastProtocolFunc(), nullptr);
  EXPECT_EQ(esmg_Broadcast(ESMG_DEST_SPREAD, 0, ESMG_PROTOCOL_LOG_LINE, 1, "x"), 0);
  {
    taviron::testing::CapturedOutput output;
    Eerr_ErrorReport *chain = eerr_CreateErrorReport("inner", 4, 2, nullptr, "broke", 0);
    taviron::testing::ErrorSlot err;
    esmg_LogError(nullptr, chain, nullptr, &err);
    eerr_DeleteErrorReportEx(&chain);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    const std::string printed = output.Err();
    EXPECT_NE(printed.find(": ERROR: #4 from inner\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find(": ERROR: broke\n"), std::string::npos) << printed;
  }
  esmg_SetSessionIsStarted(0);
}

TEST_F(Session, StoredWordsAndNameBase) {
  int word = 0;
  EXPECT_EQ(esmg_SetProcessMessageFunc(&word), &word);
  EXPECT_EQ(esmg_SetWorkProcInfo(&word, nullptr), &word);
  EXPECT_EQ(esmg_SetInputId(&word), &word);
  EXPECT_EQ(esmg_SetGetAppToSessionPipeFunc(&word), &word);
  EXPECT_EQ(esmg_GetSessionToAppPipe(), 0);
  EXPECT_EQ(esmg_GetAppToSessionPipe(), 0);
  EXPECT_EQ(esmg_CallAppProtoFunc(nullptr), 0);
  esmg_SetAppProtoFunc([](Esmg_Protocol *, void *data) { return *static_cast<int32_t *>(data); },
                       &word);
  word = 9;
  EXPECT_EQ(esmg_CallAppProtoFunc(nullptr), 9);

  char host[256];
  gethostname(host, sizeof host);
  const char *tmp = getenv("TMPDIR");
  efio_DirectorySetTemporary(dir_.c_str());
  std::string expected = std::string(tmp && *tmp ? tmp : "/tmp") + "/TavironSession." + host;
  EXPECT_EQ(std::string(esmg_SessionNameBase()), expected);
  EXPECT_STREQ(efio_DirectorySetTemporary(nullptr), dir_.c_str()); // put back
}

// Reading the name base leaves a temporary directory that was not set unset: it still follows
// TMPDIR afterwards.
TEST_F(Session, TheNameBaseLeavesTheDefaultTemporaryDirectoryFollowingTheEnvironment) {
  const std::string first = dir_ + "/first", second = dir_ + "/second";
  const char *old = getenv("TMPDIR");
  const std::string kept = old ? old : "";
  setenv("TMPDIR", first.c_str(), 1);
  efio_DirectorySetTemporary(nullptr);
  EXPECT_EQ(std::string(esmg_SessionNameBase()).rfind(first + "/TavironSession.", 0), 0u);
  setenv("TMPDIR", second.c_str(), 1);
  EXPECT_STREQ(efio_DirectorySetTemporary(nullptr), second.c_str());
  if (old)
    setenv("TMPDIR", kept.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// Many clients of an ordinary user (1024 descriptors) post at once: nothing is lost, nothing
// comes out of order, and every client says farewell once.
TEST_F(Session, SixteenClientsDeliverEveryRecordInOrderAsAnOrdinaryUser) {
  constexpr int kClients = 16, kRecords = 2000;
  int result = RunAsOrdinaryUser(
      [&] {
        pid_t manager = SpawnManager({});
        if (manager <= 0) return 10;
        std::vector<pid_t> clients;
        for (int c = 0; c < kClients; ++c)
          clients.push_back(ClientProcess([c] {
            esmg_SessionConnect("client", ESMG_CONNECT_APPLICATION, nullptr);
            if (!esmg_SessionIsStarted()) return 1;
            for (int i = 0; i < kRecords; ++i) esmg_LogMessage(1, nullptr, "%d %d", c, i);
            return 0;
          }));
        for (pid_t client : clients)
          if (!Ended(client)) return 11;
        return Received("POST", kClients * (kRecords + 1), 60).size() ==
                       kClients * (kRecords + 1)
                   ? 0
                   : 12;
      },
      std::chrono::seconds(120));
  if (const std::string why = NotRun(result); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(result, 0);
  std::map<int, std::vector<int>> lines = LinesBySender(kClients * (kRecords + 1), 5);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kClients));
  for (auto &[client, numbers] : lines) EXPECT_EQ(numbers, Sequence(kRecords)) << client;
  std::vector<Esmg_Protocol *> posts = Received("POST", kClients * (kRecords + 1));
  int farewells = 0;
  for (Esmg_Protocol *record : posts) farewells += record->type == 35;
  EXPECT_EQ(farewells, kClients);
  Free(posts);
}

// A session manager that answers every line, and a client that posts far more lines than a
// socket holds before it reads any answer: neither waits for the other.
TEST_F(Session, ManagerAnsweringEveryLineAndAPostingClientDoNotDeadlock) {
  constexpr int kLines = 10000;
  int result = RunAsOrdinaryUser(
      [&] {
        if (SpawnManager({"--on", "6=6"}) <= 0) return 10;
        pid_t client = ClientProcess([] {
          esmg_SessionConnect("chatty", ESMG_CONNECT_APPLICATION, nullptr);
          if (!esmg_SessionIsStarted()) return 1;
          for (int i = 0; i < kLines; ++i) esmg_LogMessage(1, nullptr, "0 %d", i);
          for (int i = 0; i < kLines; ++i) {
            Esmg_Protocol *answer = esmg_WaitForProtocol(0, 6);
            if (!answer) return 2;
            esmg_FreeProtocol(answer);
          }
          return 0;
        });
        return Ended(client) ? 0 : 11;
      },
      std::chrono::seconds(120));
  if (const std::string why = NotRun(result); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(result, 0);
  EXPECT_EQ(LinesBySender(kLines + 1, 30)[0], Sequence(kLines));
}

// Posting to a session manager that has stopped reading returns at once, also past what the
// system holds for it; what was posted arrives when it reads again, the farewell of the ending
// client last.
TEST_F(Session, PostsToAStoppedManagerReturnAndArriveLater) {
  constexpr int kLines = 5000;
  int result = RunAsOrdinaryUser(
      [&] {
        pid_t manager = SpawnManager({});
        int connected[2], go[2], posted[2];
        if (manager <= 0 || pipe(connected) || pipe(go) || pipe(posted)) return 10;
        pid_t client = ClientProcess([&] {
          esmg_SessionConnect("poster", ESMG_CONNECT_APPLICATION, nullptr);
          char c = 1;
          if (!esmg_SessionIsStarted() || write(connected[1], &c, 1) != 1 ||
              read(go[0], &c, 1) != 1)
            return 1;
          for (int i = 0; i < kLines; ++i) esmg_LogMessage(1, nullptr, "0 %d", i);
          return write(posted[1], &c, 1) == 1 ? 0 : 2;
        });
        char c = 1;
        if (read(connected[0], &c, 1) != 1) return 11;
        kill(manager, SIGSTOP);
        if (write(go[1], &c, 1) != 1) return 12;
        pollfd done{posted[0], POLLIN, 0};
        bool returned = poll(&done, 1, 10000) == 1;
        kill(manager, SIGCONT);
        if (!returned) return 13;
        if (!Ended(client)) return 14;
        // The manager goes with the scenario: it is given the time to read what it was sent.
        std::vector<Esmg_Protocol *> posts = Received("POST", kLines + 1, 60);
        const std::size_t count = posts.size();
        Free(posts);
        return count == kLines + 1 ? 0 : 15;
      },
      std::chrono::seconds(120));
  if (const std::string why = NotRun(result); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(result, 0);
  std::vector<Esmg_Protocol *> posts = Received("POST", kLines + 1, 60);
  const std::size_t count = posts.size();
  const bool farewellLast = count && posts.back()->type == 35;
  Free(posts);
  EXPECT_EQ(count, static_cast<std::size_t>(kLines + 1));
  EXPECT_TRUE(farewellLast);
  EXPECT_EQ(LinesBySender(kLines + 1, 5)[0], Sequence(kLines));
}

TEST_F(Session, EveryLineAcceptedReachesASlowManager) {
  constexpr int kLines = 12000;
  std::map<int, std::vector<int>> lines = PostToASlowManager(1, kLines, {});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Sequence(kLines));
}

// The same from several clients that end with the manager's answers to their lines unread.
TEST_F(Session, EveryLineAcceptedFromClientsLeavingAnswersUnreadReachesASlowManager) {
  constexpr int kClients = 4, kLines = 3000;
  std::map<int, std::vector<int>> lines = PostToASlowManager(kClients, kLines, {"--on", "6=6"});
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kClients));
  for (auto &[client, numbers] : lines) EXPECT_EQ(numbers, Sequence(kLines)) << client;
}

// One client logs 64,000 records to a session manager that reads slowly, both of them on one core
// beside a busy loop (the client is then often the one that waits, its socket full): no record is
// refused, the farewell says every one was delivered, and the manager receives each, in order.
// The work is bounded (the records); the wait for the last of them only guards against a hang.
TEST_F(Session, SixtyFourThousandRecordsToASlowManagerSharingOneCoreAllArrive) {
  constexpr int kRecords = 64000;
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int core = 0;
  while (core < CPU_SETSIZE && !CPU_ISSET(core, &all)) ++core;
  ASSERT_LT(core, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  // The processes started from here on share the one core; this one goes back to all of them.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const pid_t busy = fork();
  if (busy == 0)
    for (volatile int spin = 0;;) (void)spin; // reads until it is killed
  StartManager({"--brief", "--read-delay-us", "20"});
  const pid_t client = ClientProcess([] {
    esmg_SessionConnect("many", ESMG_CONNECT_APPLICATION, nullptr);
    if (!esmg_SessionIsStarted()) return 1;
    for (int i = 0; i < kRecords; ++i)
      if (!esmg_LogMessage(1, nullptr, "0 %d record of many", i)) return 2;
    Eerr_ErrorReport *err = nullptr;
    esmg_SessionDisconnect(&err);
    const bool delivered = err == nullptr;
    eerr_DeleteErrorReportEx(&err);
    return delivered ? 0 : 3;
  });
  sched_setaffinity(0, sizeof all, &all);
  int status = -1;
  ASSERT_EQ(waitpid(client, &status, 0), client);
  kill(busy, SIGKILL);
  waitpid(busy, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no session, 2: a record refused, 3: the farewell reported a loss";
  // The farewell comes after the last record.
  std::vector<int> numbers;
  bool farewell = false;
  for (auto guard = Clock::now() + std::chrono::minutes(10); !farewell && Clock::now() < guard;) {
    numbers.clear();
    for (const std::string &line : Lines()) {
      int sender = 0, number = 0;
      if (std::sscanf(line.c_str(), "LINE %d %d", &sender, &number) == 2) {
        numbers.push_back(number);
      } else if (line.rfind("POST ", 0) == 0) {
        std::vector<unsigned char> bytes;
        for (std::size_t i = 5; i + 1 < line.size(); i += 2)
          bytes.push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        Esmg_Protocol *record = esmg_ReadProtocolFromPipe(bytes.data(), bytes.size());
        farewell = farewell || (record && record->type == ESMG_PROTOCOL_DISCONNECT);
        esmg_FreeProtocol(record);
      }
    }
    if (!farewell) usleep(100000);
  }
  EXPECT_TRUE(farewell);
  EXPECT_EQ(numbers, Sequence(kRecords));
}

// A line that a session manager which has gone cannot take is refused, and the farewell says
// that what was posted did not all arrive.
TEST_F(Session, LinesToAManagerThatHasGoneAreRefusedAndTheFarewellSaysSo) {
  StartManager({});
  Connect("app", ESMG_CONNECT_APPLICATION);
  EXPECT_EQ(esmg_LogMessage(1, nullptr, "0 0"), 1);
  EXPECT_EQ(LinesBySender(1, 5)[0], Sequence(1));
  StopManager();
  taviron::testing::CapturedOutput output; // the lookup's message box
  EXPECT_EQ(esmg_LogMessage(1, nullptr, "0 1"), 0);
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionDisconnect(&err);
  EXPECT_TRUE(taviron::testing::Reported(err, "esmg_SessionDisconnect", 1,
                                         "Records posted to the session manager were not delivered"));
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
}

// An error chain that a session manager which has gone cannot take is logged in the process, as
// without a session: to the installed log function, else to a message box.
TEST_F(Session, AnErrorChainTheManagerDoesNotTakeIsLoggedHere) {
  StartManager({});
  Connect("app", ESMG_CONNECT_APPLICATION);
  StopManager();
  static std::string logged;
  const Esmg_LogFunction toString = [](int32_t level, const char *text, Eerr_ErrorReport **) {
    logged += std::to_string(level) + " " + text + "\n";
    return 1;
  };
  for (const Esmg_LogFunction function : {Esmg_LogFunction{}, toString}) {
    SCOPED_TRACE(function ? "log function" : "message box");
    logged.clear();
    esmg_SetLogFunction(function);
    taviron::testing::CapturedOutput output;
    Eerr_ErrorReport *chain = eerr_CreateErrorReport("inner", 4, 2, nullptr, "broke", 0);
    taviron::testing::ErrorSlot err;
    esmg_LogError(nullptr, chain, nullptr, &err);
    eerr_DeleteErrorReportEx(&chain);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    if (function) {
      EXPECT_EQ(logged, "1 ERROR: #4 from inner\n1 ERROR: broke\n");
    } else {
      const std::string printed = output.Err();
      EXPECT_NE(printed.find(": ERROR: #4 from inner\n"), std::string::npos) << printed;
      EXPECT_NE(printed.find(": ERROR: broke\n"), std::string::npos) << printed;
    }
  }
  esmg_SetLogFunction(nullptr);
}

// A session manager whose process has ended but still answers as running: the first record
// finds its connection broken, the later ones find no window at all. None of them is taken for
// sent, and the farewell says that what was posted did not all arrive.
TEST_F(Session, RecordsToAManagerThatEndedButStillAnswersAsRunningAreRefused) {
  StartManager({});
  Connect("app", ESMG_CONNECT_APPLICATION);
  EXPECT_EQ(esmg_LogMessage(1, nullptr, "0 0"), 1);
  EXPECT_EQ(LinesBySender(1, 5)[0], Sequence(1));
  EndManagerUnreaped();
  taviron::testing::CapturedOutput output; // the lookup's message box
  struct Case {
    const char *what;
    bool (*refused)();
  } cases[] = {
      {"log line", [] { return esmg_LogMessage(1, nullptr, "0 1") == 0; }},
      {"log line again", [] { return esmg_LogMessage(1, nullptr, "0 2") == 0; }},
      {"job state", [] { return esmg_Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_JOB_STATE, "x") == 0; }},
      {"meter print", [] {
         Emet_MeterInfo meter{};
         meter.end = 100;
         taviron::testing::ErrorSlot err;
         esmg_defaultmeterinfofunc(&meter, nullptr, 20, &err);
         return taviron::testing::Reported(err, "esmg_defaultmeterinfofunc", 1,
                                           "The job progress was not sent to the session manager") &&
                meter.lastValue != 20;
       }},
  };
  for (const Case &c : cases) EXPECT_TRUE(c.refused()) << c.what;
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionDisconnect(&err);
  EXPECT_TRUE(taviron::testing::Reported(err, "esmg_SessionDisconnect", 1,
                                         "Records posted to the session manager were not delivered"))
      << taviron::testing::Chain(err);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
}

// Every call with an error slot whose record a session manager that has gone cannot take says
// so, as a log line does; the same calls before it went say nothing.
TEST_F(Session, RecordsAManagerThatHasGoneCannotTakeAreReported) {
  struct Case {
    const char *reporter;
    int32_t code;
    const char *message;
    std::function<void(Eerr_ErrorReport **)> call;
  };
  static char *const words[] = {const_cast<char *>("viewer"), const_cast<char *>("zoom"), nullptr};
  static Epmg_Preference units{};
  units.className = const_cast<char *>(EPMG_DEFAULT_CLASS);
  units.category = const_cast<char *>("zav");
  units.name = const_cast<char *>("units");
  units.valueType = EPMG_TYPE_STRING;
  units.value.string = const_cast<char *>("feet");
  static Epmg_PreferenceCallbackRecord callback{};
  callback.className = units.className;
  callback.category = units.category;
  callback.name = units.name;
  Esmg_Sequence *chain = esmg_SequenceCreate(nullptr, "step", 1, words, nullptr);
  ASSERT_NE(chain, nullptr);
  const std::vector<Case> cases = {
      {"esmg_PutPreference", 4, "The preference was not sent to the session manager",
       [](Eerr_ErrorReport **err) { esmg_PutPreference(&units, err); }},
      {"esmg_AddPreferenceCallback", 3, "The callback request was not sent to the session manager",
       [](Eerr_ErrorReport **err) { esmg_AddPreferenceCallback(&callback, err); }},
      // Through the lower layer's preference interface: the connection's hook posts it.
      {"epmg_AddPreferenceCallback", 2, "Error returned from the add-callback hook",
       [](Eerr_ErrorReport **err) {
         epmg_AddPreferenceCallback("zav", "units", [](void *, Epmg_Preference *) {}, nullptr, err);
       }},
      {"esmg_RemovePreferenceCallback", 3, "The callback request was not sent to the session manager",
       [](Eerr_ErrorReport **err) { esmg_RemovePreferenceCallback(&callback, err); }},
      {"esmg_SaveUserPreference", 2, "The request to save was not sent to the session manager",
       esmg_SaveUserPreference},
      {"esmg_SaveGlobalPreference", 2, "The request to save was not sent to the session manager",
       esmg_SaveGlobalPreference},
      {"esmg_ProcessAddTermCallback", 1, "The callback was not sent to the session manager",
       [](Eerr_ErrorReport **err) { esmg_ProcessAddTermCallback(12, nullptr, nullptr, err); }},
      {"esmg_ProcessRemoveTermCallback", 1, "The callback removal was not sent to the session manager",
       [](Eerr_ErrorReport **err) { esmg_ProcessRemoveTermCallback(12, err); }},
      {"esmg_SendCommand", 2, "The command was not sent to the session manager",
       [](Eerr_ErrorReport **err) { esmg_SendCommand(2, words, err); }},
      {"esmg_SequenceStart", 2, "The sequence was not sent to the session manager",
       [chain](Eerr_ErrorReport **err) { esmg_SequenceStart(chain, err); }},
  };
  StartManager({});
  Connect("app", ESMG_CONNECT_APPLICATION);
  for (const Case &c : cases) {
    taviron::testing::ErrorSlot err;
    c.call(&err);
    EXPECT_FALSE(err) << c.reporter << ": " << taviron::testing::Chain(err);
  }
  std::vector<Esmg_Protocol *> posts = Received("POST", cases.size());
  EXPECT_EQ(Types(posts), (std::vector<int32_t>{17, 18, 18, 19, 21, 22, 41, 42, 4, 8}));
  Free(posts);
  StopManager();
  taviron::testing::CapturedOutput output; // the lookup's message box
  for (const Case &c : cases) {
    taviron::testing::ErrorSlot err;
    c.call(&err);
    EXPECT_TRUE(taviron::testing::Reported(err, c.reporter, c.code, c.message)) << c.reporter;
    if (std::string(c.reporter) == "epmg_AddPreferenceCallback") {
      EXPECT_TRUE(taviron::testing::Reported(err.get() ? err.get()->next : nullptr, "smPrefAddCB", 2,
                                             "The callback request was not sent to the session manager"))
          << taviron::testing::Chain(err);
    }
  }
  esmg_SequenceFree(chain);
}

// Log lines from several threads of one connected application.
TEST_F(Session, ThreadsLoggingAtOnceAllArrive) {
  constexpr int kThreads = 4, kLines = 2000;
  StartManager({});
  Connect("threads", ESMG_CONNECT_APPLICATION);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) esmg_LogMessage(1, nullptr, "%d %d", t, i);
    });
  for (std::thread &thread : threads) thread.join();
  esmg_SessionDisconnect(nullptr);
  std::map<int, std::vector<int>> lines = LinesBySender(kThreads * kLines + 1, 30);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads));
  for (auto &[thread, numbers] : lines) EXPECT_EQ(numbers, Sequence(kLines)) << thread;
}

// Threads send log lines, and others requests waiting for their replies, while another thread
// disconnects: each line a thread's send accepted arrives, and no record after the farewell (a
// send that found the session ended goes nowhere).
TEST_F(Session, RecordsOfThreadsEndingWithTheSessionNeverFollowItsFarewell) {
  constexpr int kThreads = 4;
  StartManager({"--brief"});
  Connect("threads", ESMG_CONNECT_APPLICATION);
  std::atomic<bool> ended{false};
  std::vector<std::thread> waiting;
  for (int t = 0; t < 2; ++t)
    waiting.emplace_back([&] {
      while (!ended) esmg_FreeProtocol(esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, 43, 1));
    });
  std::vector<std::future<int>> sent; // by thread: the lines accepted, numbered from 0
  for (int t = 0; t < kThreads; ++t)
    sent.push_back(std::async(std::launch::async, [t] {
      int accepted = 0;
      while (esmg_Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_LOG_LINE, 1,
                            (std::to_string(t) + " " + std::to_string(accepted)).c_str()))
        ++accepted;
      return accepted;
    }));
  usleep(50000);
  Eerr_ErrorReport *err = nullptr;
  esmg_SessionDisconnect(&err);
  EXPECT_EQ(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  ended = true;
  for (std::thread &thread : waiting) thread.join();
  std::map<int, std::vector<int>> expected;
  std::size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    expected[t] = Sequence(sent[t].get());
    total += expected[t].size();
  }
  // In the order recorded: the lines, then the farewell, and nothing after it.
  std::map<int, std::vector<int>> lines;
  std::size_t count = 0, afterFarewell = 0;
  bool farewell = false;
  auto read = [&] {
    lines.clear();
    count = afterFarewell = 0;
    farewell = false;
    for (const std::string &line : Lines()) {
      int sender = 0, number = 0;
      if (std::sscanf(line.c_str(), "LINE %d %d", &sender, &number) == 2) {
        lines[sender].push_back(number);
        afterFarewell += farewell;
        ++count;
      } else if (line.rfind("POST ", 0) == 0) {
        farewell = true; // the farewell is the only other record posted
      } else if (line.rfind("WAIT ", 0) == 0) {
        afterFarewell += farewell;
      }
    }
  };
  for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until; usleep(100000)) {
    read();
    if (farewell && count >= total) break;
  }
  usleep(200000); // what would still come after them
  read();
  EXPECT_TRUE(farewell);
  EXPECT_EQ(afterFarewell, 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lines[t], expected[t]) << t; // none for a thread too late
}

// Records of every size arrive whole: small ones inside the frame, large ones beside it.
TEST_F(Session, RecordsOfEverySizeArriveWhole) {
  StartManager({});
  Connect("sizes", ESMG_CONNECT_APPLICATION);
  const std::vector<std::size_t> sizes = {0, 1000, 65000, 65600, 70000, 3000000};
  for (std::size_t size : sizes) esmg_LogMessage(1, nullptr, "%s", std::string(size, 'a').c_str());
  std::vector<Esmg_Protocol *> posts = Received("POST", sizes.size(), 30);
  ASSERT_EQ(posts.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(posts[i]->type, 6);
    EXPECT_EQ(std::string(posts[i]->w[3].s), std::string(sizes[i], 'a'));
  }
  Free(posts);
}

// What another process may put in a frame: handle numbers without a handle, a memory file that
// its sender can still change, and claims to be another process. None of it harms the session
// manager or is taken for a record; a sealed memory file from its true sender is.
TEST_F(Session, ForgedHandlesAndMappingsAreRefusedWithoutHarm) {
  StartManager({});
  int raw = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s.%s", dir_.c_str(),
                ESMG_SESSION_MANAGER_CLASS, getenv("TAVIRON_SESSION_MANAGER_NAME"));
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  using taviron::ewin::kPost, taviron::ewin::kSend;
  constexpr uint8_t kHandle = taviron::ewin::kFlagHandle;
  for (int64_t number = 3; number <= 64; ++number) {
    SendRawFrame(raw, kPost, 0, "NORIX_SM_PACKET_DATA", getpid(), number);
    SendRawFrame(raw, kSend, 0, "NORIX_SM_CONNECT", getpid(), number);
  }
  int unsealed = MemoryFileWith(PacketOf(esmg_AssembleProtocol(6, 1, "0 100")), false);
  SendRawFrame(raw, kPost, kHandle, "NORIX_SM_PACKET_DATA", getpid(), 0, unsealed);
  ASSERT_EQ(ftruncate(unsealed, 0), 0); // shrunk under the receiver
  int claim = MemoryFileWith(PacketOf(esmg_AssembleProtocol(6, 1, "0 101")), true);
  SendRawFrame(raw, kPost, kHandle, "NORIX_SM_PACKET_DATA", getpid() + 1, 0, claim);
  std::vector<unsigned char> record = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0};
  const int32_t other = getpid() + 1;
  std::memcpy(record.data(), &other, 4);
  int connect = MemoryFileWith(record, true);
  SendRawFrame(raw, kSend, kHandle, "NORIX_SM_CONNECT", other, 0, connect);
  int sealed = MemoryFileWith(PacketOf(esmg_AssembleProtocol(6, 1, "0 1")), true);
  SendRawFrame(raw, kPost, kHandle, "NORIX_SM_PACKET_DATA", getpid(), 0, sealed);
  for (int fd : {unsealed, claim, connect, sealed}) close(fd);
  std::vector<Esmg_Protocol *> posts = Received("POST", 1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_STREQ(posts[0]->w[3].s, "0 1");
  Free(posts);

  // The session manager still takes connections and records.
  Connect("after", ESMG_CONNECT_APPLICATION);
  esmg_LogMessage(1, nullptr, "0 2");
  EXPECT_EQ(LinesBySender(2, 5)[0], (std::vector<int>{1, 2}));
  usleep(100000);
  int refused = 0;
  std::vector<std::string> connects;
  for (const std::string &line : Lines()) {
    refused += line == "BADCONNECT";
    if (line.rfind("CONNECT", 0) == 0) connects.push_back(line);
  }
  EXPECT_EQ(refused, 63);
  EXPECT_EQ(connects,
            std::vector<std::string>{"CONNECT " + std::to_string(getpid()) + " 1 0 after"});
  EXPECT_EQ(kill(manager_, 0), 0);
  close(raw);
}

// A build tree and a scratch folder reached only through a folder of mode 0700 (a checkout in
// root's home): a scenario of an ordinary user runs on copies within that user's reach, what it
// recorded is the test's afterwards, and the copies are gone. With the temporary folder out of
// reach as well, the scenario does not run and the reason names the folder.
TEST_F(Session, AScenarioBehindAPrivateFolderRunsOnCopiesWithinTheOrdinaryUsersReach) {
  if (getuid() != 0) GTEST_SKIP() << "the ordinary user is this user: nothing is out of its reach";
  namespace fs = std::filesystem;
  const taviron::testing::TempDir home("private_home");
  ASSERT_EQ(chmod(home.str().c_str(), 0700), 0);
  const std::string program = home / "build/tests/support/taviron_test_session_manager";
  fs::create_directories(fs::path(program).parent_path());
  fs::copy_file(managerProgram_, program);
  managerProgram_ = program;
  fs::create_directories(home / "scratch");
  ASSERT_EQ(chmod((home / "scratch").c_str(), 0700), 0);
  UseFolder(home / "scratch");

  constexpr int kLines = 100;
  auto scenario = [&] {
    if (SpawnManager({}) <= 0) return 10;
    pid_t client = ClientProcess([] {
      esmg_SessionConnect("client", ESMG_CONNECT_APPLICATION, nullptr);
      if (!esmg_SessionIsStarted()) return 1;
      for (int i = 0; i < kLines; ++i) esmg_LogMessage(1, nullptr, "0 %d", i);
      return 0;
    });
    if (!Ended(client)) return 11;
    std::vector<Esmg_Protocol *> posts = Received("POST", kLines + 1, 30);
    const std::size_t count = posts.size();
    Free(posts);
    return count == kLines + 1 ? 0 : 12;
  };
  const int result = RunAsOrdinaryUser(scenario, std::chrono::seconds(120));
  ASSERT_EQ(result, 0) << NotRun(result);
  const std::string copies = scenario_.CopiedTo();
  EXPECT_EQ(copies.rfind(taviron::testing::TempRoot().string(), 0), 0u) << copies;
  EXPECT_FALSE(fs::exists(copies)) << copies;
  EXPECT_EQ(LinesBySender(kLines + 1, 5)[0], Sequence(kLines));

  const taviron::testing::ScopedEnv hiddenTemporary("TMPDIR", home.str().c_str());
  const int unreachable = RunAsOrdinaryUser(scenario, std::chrono::seconds(120));
  EXPECT_EQ(unreachable, taviron::testing::kUnreachable);
  EXPECT_NE(NotRun(unreachable).find(home.str()), std::string::npos) << NotRun(unreachable);
}

// A WM_QUIT that arrives during a wait is dispatched, and the wait goes on.
TEST_F(Session, QuitDuringAWaitIsDispatchedAndTheWaitGoesOn) {
  StartManager({"--on", "11=43"});
  Connect("app", ESMG_CONNECT_APPLICATION);
  ewin_PostQuitMessage(3);
  esmg_Broadcast(ESMG_DEST_NONE, 0, 11, "go");
  Esmg_Protocol *record = esmg_WaitForProtocol(0, 43);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->type, 43);
  esmg_FreeProtocol(record);
}

// A session manager that never answers the connect leaves the process unconnected after the
// bound of a waiting send.
TEST_F(Session, ConnectGivesUpAfter20Seconds) {
  StartManager({"--hang-connect"});
  taviron::testing::CapturedOutput output;
  auto start = Clock::now();
  esmg_SessionConnect("app", ESMG_CONNECT_APPLICATION, nullptr);
  auto took = Clock::now() - start;
  EXPECT_EQ(esmg_SessionIsStarted(), 0);
  EXPECT_GE(took, std::chrono::milliseconds(19900));
  EXPECT_LT(took, std::chrono::seconds(35)); // not two bounds
  EXPECT_NE(output.Err().find("Error: Could not connect to Session Manager!\n"),
            std::string::npos);
}

} // namespace
