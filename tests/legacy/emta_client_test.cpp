// The tape client, in process and against tape servers over the loopback address.
#include "tape_server.h"
#include "tape_testing.h"

#include <cerrno>
#include <cstring>

namespace {

using taviron::testing::Bytes;
using taviron::testing::CapturedOutput;
using taviron::testing::ErrorSlot;
using taviron::testing::FolderTest;
using taviron::testing::kMark;
using taviron::testing::Packet;
using taviron::testing::Reported;
using taviron::testing::ScopedEnv;
using taviron::testing::ScriptedPeer;
using taviron::testing::SimSettings;
using taviron::testing::StatusText;
using taviron::testing::TapeServer;
namespace emta = taviron::emta;

class EmtaClient : public FolderTest {
protected:
  void TearDown() override {
    emta::SetServerAddress(nullptr, 0);
    emta::SetWaitMilliseconds(60000);
    FolderTest::TearDown();
  }

  // A blank simulated tape (or one with the given records) and its device name.
  std::string Tape(const std::vector<std::string> &records = {}) {
    const std::string file = Path("tape.sim");
    const Etdv_SimSettings settings = SimSettings(16, 65536);
    EXPECT_EQ(etdv_SimFormat(file.c_str(), &settings), 0);
    const std::string device = "sim:" + file;
    const int32_t handle = etdv_Open(device.c_str(), ETDV_ACCESS_READ_WRITE);
    for (const std::string &record : records) {
      if (record == kMark)
        EXPECT_EQ(etdv_WriteFileMark(handle), 0);
      else
        EXPECT_EQ(etdv_Write(handle, record.data(), static_cast<int32_t>(record.size())),
                  static_cast<int32_t>(record.size()));
    }
    etdv_Close(handle);
    return device;
  }
};

// Writes, positions, reads back, asks for the status and pings through the client.
void Scenario(const std::string &name) {
  ErrorSlot err;
  const int32_t id = emta_TapeOpen(name.c_str(), &err);
  ASSERT_GE(id, 0) << Chain(err);
  EXPECT_EQ(emta_TapeWrite('V', id, "first record", 12, &err), 12);
  EXPECT_EQ(emta_TapeWrite('V', id, "second", 6, &err), 6);
  emta_TapeControl('T', id, 0, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(emta_TapeWrite('W', id, "stream bytes", 12, &err), 12);
  emta_TapeControl('H', id, 0, &err);
  EXPECT_FALSE(err) << Chain(err);

  char buffer[64] = {};
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, sizeof buffer, &err), 12);
  EXPECT_EQ(std::string(buffer, 12), "first record");
  // A read started ahead and collected later; a second start while it is pending is refused.
  EXPECT_EQ(emta_TapeReadInitiate('Q', id, 64, &err), 0);
  EXPECT_NE(emta_TapeReadInitiate('Q', id, 64, &err), 0);
  EXPECT_TRUE(Reported(err, "emta_TapeReadInitiate", EMTA_ERR_PENDING));
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, sizeof buffer, &err), 6);
  EXPECT_EQ(std::string(buffer, 6), "second");
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, sizeof buffer, &err), 0); // the file mark
  EXPECT_FALSE(err);
  emta_TapeControl('B', id, 7, &err); // skip "stream "
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(emta_TapeRead('R', id, buffer, 5, &err), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");

  Emta_TapeInfo info{};
  emta_TapeGetInfo(id, &info, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(info.words[EMTA_INFO_LARGEST_RECORD], 32768u);
  EXPECT_EQ(info.words[EMTA_INFO_VERSION], 10u);
  EXPECT_EQ(info.words[EMTA_INFO_FILE_NUMBER], 1u);
  EXPECT_STREQ(info.driveName, "PC TapeServer");

  char text[] = "are you there?";
  emta_TapePing(id, text, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_STREQ(text, "are you there?");

  emta_TapeClose(id, &err);
  EXPECT_FALSE(err) << Chain(err);
  emta_TapeClose(id, &err);
  EXPECT_TRUE(Reported(err, "emta_TapeClose", EMTA_ERR_NO_SUCH_ID, ("Non-existant tape id " + std::to_string(id)).c_str()));
}

TEST_F(EmtaClient, InProcess) {
  const std::string device = Tape();
  Scenario(".:" + device);
  Scenario(".other:" + device); // any server beginning with "." is this process
}

// Memory that runs out while a tape is opened in this process is reported and leaves nothing
// behind: neither the table of tapes a first open made nor the name the executor received.
TEST_F(EmtaClient, AnOpenWithoutMemoryLeavesNothing) {
  const std::string device = ".:" + Tape();
  int32_t id = -1;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return (id = emta_TapeOpen(device.c_str(), err)) >= 0; },
      [&] { emta_TapeClose(id, nullptr); });
}

TEST_F(EmtaClient, OverTheLoopback) {
  const std::string device = Tape();
  TapeServer server;
  emta::SetServerAddress(nullptr, server.Port());
  Scenario("127.0.0.1:" + device);
  EXPECT_TRUE(server.WaitEnded(1));
  EXPECT_EQ(server.Accepted(), 1);
}

TEST_F(EmtaClient, WhereTheNameSendsTheTape) {
  TapeServer server;
  emta::SetServerAddress(nullptr, server.Port());
  ErrorSlot err;
  // No colon: this process, whose device does not exist.
  EXPECT_EQ(emta_TapeOpen(Path("absent").c_str(), &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeOpen", EMTA_ERR_OPEN, "Tape open error: No such file or directory"));
  EXPECT_EQ(server.Accepted(), 0);
  // A failed open on a server leaves no record and no connection.
  EXPECT_EQ(emta_TapeOpen(("127.0.0.1:sim:" + Path("absent")).c_str(), &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeOpen", EMTA_ERR_OPEN));
  EXPECT_TRUE(server.WaitEnded(1));
  EXPECT_EQ(server.Accepted(), 1);
  const std::string device = Tape();
  const int32_t id = emta_TapeOpen((".:" + device).c_str(), &err);
  EXPECT_EQ(id, 0) << Chain(err); // the failed opens left no record behind
  emta_TapeClose(id, &err);
}

TEST_F(EmtaClient, IdsOutliveTheCloseOfOthers) {
  const std::string device = Tape({"on the tape"});
  const std::string other = Path("other.sim");
  const Etdv_SimSettings settings = SimSettings();
  ASSERT_EQ(etdv_SimFormat(other.c_str(), &settings), 0);
  ErrorSlot err;
  const int32_t first = emta_TapeOpen((".:sim:" + other).c_str(), &err);
  const int32_t second = emta_TapeOpen((".:" + device).c_str(), &err);
  ASSERT_GE(second, 0) << Chain(err);
  emta_TapeClose(first, &err);
  EXPECT_FALSE(err);
  char buffer[32];
  EXPECT_EQ(emta_TapeRead('Q', second, buffer, sizeof buffer, &err), 11) << Chain(err);
  const int32_t third = emta_TapeOpen((".:sim:" + other).c_str(), &err);
  EXPECT_EQ(third, first); // the freed place is used again
  for (const int32_t id : {second, third}) emta_TapeClose(id, &err);
  emta_TapeClose(12345, &err);
  EXPECT_TRUE(Reported(err, "emta_TapeClose", EMTA_ERR_NO_SUCH_ID));
}

TEST_F(EmtaClient, ArgumentsAndUnknownIds) {
  ErrorSlot err;
  char buffer[8];
  EXPECT_EQ(emta_TapeRead('Q', 0, nullptr, 8, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_PARAMETERS, "Illegal paramters to function"));
  EXPECT_EQ(emta_TapeRead('Q', 0, buffer, 0, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_PARAMETERS));
  EXPECT_EQ(emta_TapeRead('Q', 77, buffer, 8, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_NO_SUCH_ID));
  EXPECT_EQ(emta_TapeWrite('V', 0, buffer, 0, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeWrite", EMTA_ERR_PARAMETERS));
  EXPECT_NE(emta_TapeReadInitiate('Q', 0, 0, &err), 0);
  EXPECT_TRUE(Reported(err, "emta_TapeReadInitiate", EMTA_ERR_PARAMETERS));
  emta_TapeGetInfo(0, nullptr, &err);
  EXPECT_TRUE(Reported(err, "emta_TapeGetInfo", EMTA_ERR_PARAMETERS));
  emta_TapePing(0, nullptr, &err);
  EXPECT_TRUE(Reported(err, "emta_TapePingX", EMTA_ERR_PARAMETERS));
  emta_TapeControl('H', 77, 0, &err);
  EXPECT_TRUE(Reported(err, "emta_TapeControl", EMTA_ERR_NO_SUCH_ID));
  EXPECT_EQ(emta_TapeOpen(nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeOpen", EMTA_ERR_PARSE_NAME));
  emta_TapeFastForward();
}

TEST_F(EmtaClient, NoServerThere) {
  int32_t port = 0;
  const int listener = taviron::testing::ListenOnLoopback(port);
  close(listener); // nothing listens at the port now
  emta::SetServerAddress(nullptr, port);
  ErrorSlot err;
  {
    ScopedEnv domain("USERDOMAIN", "elsewhere");
    CapturedOutput out;
    EXPECT_EQ(emta_TapeOpen("127.0.0.1:tape", &err), -1);
    EXPECT_TRUE(Reported(err, "emta_TapeOpen", EMTA_ERR_CONNECT, "Unable to connect to server >127.0.0.1<"));
    EXPECT_NE(out.Err().find("Start the TapeServer on 127.0.0.1."), std::string::npos) << out.Err();
  }
  ScopedEnv domain("USERDOMAIN", "127.0.0.1");
  CapturedOutput out;
  EXPECT_EQ(StartServer("127.0.0.1"), -1);
  EXPECT_EQ(out.Err(), "");
}

// A scripted server: the open's reply and a status text, then the test's replies.
std::vector<std::string> Opening(uint32_t version, std::vector<std::string> then) {
  const std::string status = StatusText({32768, 16, 0, 0, 0, 0, 0, 0, 0, 0, version, 0}, "Old Server");
  std::vector<std::string> replies = {Packet('A', ' ', 0),
                                      Packet('A', ' ', static_cast<int32_t>(status.size())) + status};
  replies.insert(replies.end(), then.begin(), then.end());
  return replies;
}

TEST_F(EmtaClient, RepliesOfAScriptedServer) {
  ScriptedPeer peer(Opening(9, {Packet('E', ' ', -23), Packet('E', ' ', -17), Packet('E', ' ', 5),
                                Packet('A', ' ', 12) + "abcdefghijkl", Packet('Q', ' ', 0),
                                Packet('E', ' ', -17), Packet('A', ' ', 16) + "only", Packet('A', ' ', 0)}));
  emta::SetServerAddress(nullptr, peer.Port());
  emta::SetWaitMilliseconds(300);
  ErrorSlot err;
  CapturedOutput out;
  const int32_t id = emta_TapeOpen("127.0.0.1:old", &err);
  ASSERT_GE(id, 0) << Chain(err);
  EXPECT_FALSE(err); // the old version is a printed warning only
  EXPECT_NE(out.Err().find("#1138"), std::string::npos) << out.Err();
  EXPECT_NE(out.Err().find("(0009, 0000) is older"), std::string::npos) << out.Err();

  const struct {
    int32_t code;
    const char *message;
  } controls[] = {{EMTA_ERR_END_OF_FILE, "Attempt to skip past end of file"},
                  {EMTA_ERR_END_OF_MEDIA, "Attempt to read/write past end of media"},
                  {EMTA_ERR_CONTROL, "Tape control error: Input/output error"}};
  for (const auto &control : controls) {
    emta_TapeControl('B', id, 100, &err);
    EXPECT_TRUE(Reported(err, "emta_TapeControl", control.code, control.message));
  }
  // More bytes than asked: all are received, the buffer's worth kept, and it is reported.
  char buffer[8] = {};
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, 8, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_READ));
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
  EXPECT_EQ(emta_TapeWrite('V', id, "x", 1, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeWrite", EMTA_ERR_OPCODE, "Unrecognized opcode: 81"));
  EXPECT_EQ(emta_TapeRead('R', id, buffer, 8, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_END_OF_MEDIA));
  // Silence part way through a data phase.
  EXPECT_EQ(emta_TapeRead('R', id, buffer, 16, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_RECEIVE_DATA, "Failure receiving data from server"));
  emta_TapeClose(id, &err);
}

// A status text cut short, or whose words are not all hexadecimal digits, is no status: the open
// fails rather than take the words as zeros or as the digits before the damage.
TEST_F(EmtaClient, ADamagedStatusTextFailsTheOpen) {
  std::string signed_ = StatusText({32768, 16, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0}, "drive");
  signed_.replace(8, 8, "-0000010");
  std::string letters = StatusText({32768, 16, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0}, "drive");
  letters.replace(80, 8, "0000000g");
  const struct {
    const char *what;
    std::string status;
  } cases[] = {{"cut short", std::string(20, '0')}, {"a sign", signed_}, {"a letter past f", letters}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer({Packet('A', ' ', 0), Packet('A', ' ', static_cast<int32_t>(c.status.size())) + c.status});
    emta::SetServerAddress(nullptr, peer.Port());
    ErrorSlot err;
    EXPECT_EQ(emta_TapeOpen("127.0.0.1:short", &err), -1);
    EXPECT_TRUE(Reported(err, "emta_TapeOpen", EMTA_ERR_GET_INFO, "GetInfo failure"));
    ASSERT_NE(err->next, nullptr);
    EXPECT_TRUE(Reported(err->next, "emta_TapeGetInfo", EMTA_ERR_BUFFER, "Unable to copy from/to buffer"));
  }
}

// A write is accepted with the count it sent at most: a reply of a negative count, or of more
// than was sent, is a broken exchange, never a count handed to the caller (nor -1 without a
// report).
TEST_F(EmtaClient, AWriteAcceptedWithACountItDidNotSendIsRefused) {
  ScriptedPeer peer(Opening(10, {Packet('A', ' ', -1), Packet('A', ' ', -5), Packet('A', ' ', 7), Packet('A', ' ', 6),
                                 Packet('A', ' ', 0)}));
  emta::SetServerAddress(nullptr, peer.Port());
  ErrorSlot err;
  const int32_t id = emta_TapeOpen("127.0.0.1:counts", &err);
  ASSERT_GE(id, 0) << Chain(err);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(emta_TapeWrite('V', id, "record", 6, &err), -1) << i;
    EXPECT_TRUE(Reported(err, "emta_TapeWrite", EMTA_ERR_RECEIVE, "Receive protocol error")) << i << Chain(err);
  }
  EXPECT_EQ(emta_TapeWrite('V', id, "record", 6, &err), 6);
  EXPECT_FALSE(err) << Chain(err);
  emta_TapeClose(id, &err);
}

// A reply that cannot be read (no opcode the protocol knows), or a status text longer than any,
// leaves the connection out of step: it is closed, and the calls after it fail at once instead
// of being refused for a request "already pending" or waiting for a reply never asked for.
TEST_F(EmtaClient, AReplyThatCannotBeReadEndsTheConnection) {
  for (const bool status : {false, true}) {
    SCOPED_TRACE(status ? "a status text too long" : "no opcode");
    ScriptedPeer peer(
        Opening(10, {status ? Packet('A', ' ', 5000) + std::string(5000, '0') : std::string("ZZ00000000"),
                     Packet('A', ' ', 0), Packet('A', ' ', 0)}));
    emta::SetServerAddress(nullptr, peer.Port());
    ErrorSlot err;
    const int32_t id = emta_TapeOpen("127.0.0.1:step", &err);
    ASSERT_GE(id, 0) << Chain(err);
    char buffer[8];
    if (status) {
      Emta_TapeInfo info{};
      emta_TapeGetInfo(id, &info, &err);
      EXPECT_TRUE(Reported(err, "emta_TapeGetInfo", EMTA_ERR_RECEIVE_DATA)) << Chain(err);
    } else {
      EXPECT_EQ(emta_TapeRead('Q', id, buffer, 8, &err), -1);
      EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_RECEIVE)) << Chain(err);
    }
    emta_TapeControl('H', id, 0, &err);
    // (Without the close the read below would wait for ever.)
    ASSERT_TRUE(Reported(err, "emta_TapeControl", EMTA_ERR_SEND)) << Chain(err);
    EXPECT_EQ(emta_TapeRead('Q', id, buffer, 8, &err), -1);
    EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_SEND)) << Chain(err);
    emta_TapeClose(id, &err);
  }
}

// A data phase that stops part way (the server silent past the wait) leaves the rest of its
// bytes on the stream; here they read as a reply of their own. The connection is closed: the
// next read fails at once rather than take those bytes for its reply and the real reply for its
// data.
TEST_F(EmtaClient, ADataPhaseCutShortEndsTheConnection) {
  ScriptedPeer peer(Opening(10, {Packet('A', ' ', 14) + "abcd",
                                 Packet('A', ' ', 3) + Packet('A', ' ', 2) + "ok", Packet('A', ' ', 0)}));
  emta::SetServerAddress(nullptr, peer.Port());
  emta::SetWaitMilliseconds(300);
  ErrorSlot err;
  const int32_t id = emta_TapeOpen("127.0.0.1:cut", &err);
  ASSERT_GE(id, 0) << Chain(err);
  char buffer[32] = {};
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, 32, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_RECEIVE_DATA, "Failure receiving data from server"));
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, 32, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeRead", EMTA_ERR_SEND)) << Chain(err);
  emta_TapeClose(id, &err);
}

TEST_F(EmtaClient, OpenRefusals) {
  ScriptedPeer peer({Packet('E', ' ', EMTA_NOT_SUPPORTED)});
  emta::SetServerAddress(nullptr, peer.Port());
  ErrorSlot err;
  EXPECT_EQ(emta_TapeOpen("127.0.0.1:drive", &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeOpen", EMTA_ERR_NOT_SUPPORTED, "Device not supported"));
}

// The second record is refused by the tape after its write was accepted (writes are queued): the
// file mark, the rewind and the close after it report that write's error, the exchange stays in
// step (the status is still answered), and the tape keeps only what went before the failure.
void WriteFaultScenario(const std::string &name, bool fileMark) {
  ErrorSlot err;
  const int32_t id = emta_TapeOpen(name.c_str(), &err);
  ASSERT_GE(id, 0) << Chain(err);
  EXPECT_EQ(emta_TapeWrite('V', id, "first record", 12, &err), 12) << Chain(err);
  EXPECT_EQ(emta_TapeWrite('V', id, "second", 6, &err), 6) << Chain(err);
  EXPECT_EQ(emta_TapeWrite('V', id, "third", 5, &err), 5) << Chain(err);
  if (fileMark) {
    emta_TapeControl('T', id, 0, &err);
    EXPECT_TRUE(Reported(err, "emta_TapeControl", EMTA_ERR_CONTROL, "Tape control error: Input/output error"))
        << Chain(err);
    EXPECT_EQ(emta_TapeWrite('V', id, "fourth", 6, &err), -1);
    EXPECT_TRUE(Reported(err, "emta_TapeWrite", EMTA_ERR_WRITE, "Tape write error: Input/output error")) << Chain(err);
    emta_TapeControl('H', id, 0, &err);
    EXPECT_TRUE(Reported(err, "emta_TapeControl", EMTA_ERR_CONTROL, "Tape control error: Input/output error"))
        << Chain(err);
    Emta_TapeInfo info{};
    emta_TapeGetInfo(id, &info, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(info.words[EMTA_INFO_FILE_NUMBER], 0u);
  }
  emta_TapeClose(id, &err);
  EXPECT_TRUE(Reported(err, "emta_TapeClose", EMTA_ERR_CLOSE, "Tape close error: Input/output error")) << Chain(err);
}

TEST_F(EmtaClient, AQueuedWriteTheTapeRefusesIsReportedByTheNextCalls) {
  const std::string file = Path("tape.sim");
  Etdv_SimSettings settings = SimSettings(16, 65536);
  settings.writeErrorAt = 2;
  settings.writeError = EIO;
  TapeServer server;
  emta::SetServerAddress(nullptr, server.Port());
  int served = 0;
  for (const char *where : {".:", "127.0.0.1:"}) {
    for (const bool fileMark : {true, false}) {
      SCOPED_TRACE(std::string(where) + (fileMark ? " file mark" : " close"));
      ASSERT_EQ(etdv_SimFormat(file.c_str(), &settings), 0);
      WriteFaultScenario(where + ("sim:" + file), fileMark);
      // The server closes its tape after the client has gone: the file is read, and formatted
      // again, only once it has.
      if (where[0] != '.') {
        ASSERT_TRUE(server.WaitEnded(++served));
      }
      const int32_t handle = etdv_Open(("sim:" + file).c_str(), ETDV_ACCESS_READ);
      char record[64];
      EXPECT_EQ(etdv_Read(handle, record, sizeof record), 12);
      EXPECT_EQ(std::string(record, 12), "first record");
      EXPECT_LT(etdv_Read(handle, record, sizeof record), 0); // nothing after it, no file mark
      etdv_Close(handle);
    }
  }
}

// A request sent while a started read waits for its reply is refused (code 21) and changes
// nothing: the read's reply is still the one collected.
void PendingScenario(const std::string &name) {
  ErrorSlot err;
  const int32_t id = emta_TapeOpen(name.c_str(), &err);
  ASSERT_GE(id, 0) << Chain(err);
  char buffer[64] = {};
  ASSERT_EQ(emta_TapeReadInitiate('Q', id, 64, &err), 0) << Chain(err);
  EXPECT_EQ(emta_TapeWrite('V', id, "late", 4, &err), -1);
  EXPECT_TRUE(Reported(err, "emta_TapeWrite", EMTA_ERR_PENDING)) << Chain(err);
  emta_TapeControl('H', id, 0, &err);
  EXPECT_TRUE(Reported(err, "emta_TapeControl", EMTA_ERR_PENDING)) << Chain(err);
  Emta_TapeInfo info{};
  emta_TapeGetInfo(id, &info, &err);
  EXPECT_TRUE(Reported(err, "emta_TapeGetInfo", EMTA_ERR_PENDING)) << Chain(err);
  char text[] = "ping";
  emta_TapePing(id, text, &err);
  EXPECT_TRUE(Reported(err, "emta_TapePingX", EMTA_ERR_PENDING)) << Chain(err);
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, sizeof buffer, &err), 5) << Chain(err);
  EXPECT_EQ(std::string(buffer, 5), "first");
  EXPECT_EQ(emta_TapeRead('Q', id, buffer, sizeof buffer, &err), 6) << Chain(err);
  EXPECT_EQ(std::string(buffer, 6), "second");
  emta_TapeClose(id, &err);
  EXPECT_FALSE(err) << Chain(err);
}

TEST_F(EmtaClient, RequestsWaitForAStartedRead) {
  const std::string device = Tape({"first", "second"});
  PendingScenario(".:" + device);
  TapeServer server;
  emta::SetServerAddress(nullptr, server.Port());
  PendingScenario("127.0.0.1:" + device);
}

} // namespace
