// The viewer client against a fake viewer in another process, through the test session manager:
// opening, sending, feedback, status, chains and callback messages. Each test runs in a process
// of its own (session_fixture.h).
#include "evue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "egda_points.h"
#include "esmg.h"
#include "evue_internal.h"
#include "fake_viewer.h"
#include "session_fixture.h"
#include "taviron_testing.h"
#include "viewer_testing.h"

namespace {

namespace evue = taviron::evue;
using taviron::testing::ErrorSlot;
using taviron::testing::FakeViewer;
using taviron::testing::Reported;
using taviron::testing::ReportedWarning;
using taviron::testing::ScopedEnv;
using taviron::testing::WaitDeadline;
using Bytes = FakeViewer::Bytes;
using Messages = FakeViewer::Messages;

// Fixture for tests that need one open viewer connection. Most tests call Start with a script,
// which turns each command the fake viewer receives into the messages it sends back; a test that
// needs no viewer calls StartManager and Connect itself and leaves viewer_ null.
class ViewerSession : public taviron::testing::SessionFixture {
protected:
  // Goes in the reverse order of Start: the connection is closed while the viewer and the session
  // manager may still be there, then the viewer stops, then the base fixture clears up. A test
  // that closes the connection itself must set connection_ to null, or it would be closed twice
  // here.
  void TearDown() override {
    if (connection_) evue_Close(connection_, nullptr);
    if (viewer_) viewer_->Stop();
    SessionFixture::TearDown();
  }
  // The session manager with the options, the fake viewer with the script, this process
  // connected as "client" and a connection opened to the viewer.
  void Start(FakeViewer::Script script, std::vector<std::string> options = {}) {
    // The manager must run before the viewer and this process can join its session, and the viewer
    // must be there before evue_Open, which looks it up by name. The ASSERT macros need a function
    // that returns void, so failures are not passed back as a value.
    StartManager(options);
    viewer_ = std::make_unique<FakeViewer>(Folder() / "viewer", std::move(script));
    ASSERT_TRUE(viewer_->Start());
    Connect("client", ESMG_CONNECT_APPLICATION);
    ErrorSlot err;
    connection_ = evue_Open(nullptr, &err);
    ASSERT_NE(connection_, nullptr) << taviron::testing::Chain(err);
    // The handle the lookup gave must be that of the fake viewer, so that commands sent later
    // reach it and no other process.
    ASSERT_EQ(connection_->viewerHandle, viewer_->Handle());
  }
  // A command starts with an 8-byte header: the opcode in bytes 0 to 3, the length in bytes 4 to
  // 7. Its parameters follow from byte 8.
  static int32_t Opcode(const Bytes &command) { return FakeViewer::Get(command, 0); }
  // The requests the session manager answered, but for the preference each connection asks.
  std::vector<Esmg_Protocol *> Requests() const {
    // The preference records are freed here; those returned belong to the caller, which has to
    // hand them to Free.
    std::vector<Esmg_Protocol *> waits = Settled("WAIT"), requests;
    for (Esmg_Protocol *record : waits) {
      if (record->type == ESMG_PROTOCOL_PREFERENCE_GET)
        esmg_FreeProtocol(record);
      else
        requests.push_back(record);
    }
    return requests;
  }

  std::unique_ptr<FakeViewer> viewer_;
  // Owned by the fixture: whatever a test leaves here is closed by TearDown.
  Evue_Connection *connection_ = nullptr;
};

TEST_F(ViewerSession, OpenLooksUpTheViewerByName) {
  Start([](const Bytes &) { return Messages{}; });
  EXPECT_STREQ(connection_->name, "viewer");
  // Opening asks for the handle alone. Readiness stays unknown until the first send asks for it.
  EXPECT_EQ(connection_->ready, 0);
  std::vector<Esmg_Protocol *> waits = Requests();
  ASSERT_EQ(Types(waits), (std::vector<int32_t>{15}));
  EXPECT_STREQ(waits[0]->w[2].s, "viewer");
  Free(waits);
}

TEST_F(ViewerSession, ViewerDriverGivesTheHandleWithoutAsking) {
  // Has to be set before evue_Open reads it, and stays set for the allocation sweep below, whose
  // opens expect the handle 17 as well.
  ScopedEnv driver(EVUE_VIEWER_DRIVER_VARIABLE, "17");
  StartManager({});
  Connect("client", ESMG_CONNECT_APPLICATION);
  ErrorSlot err;
  connection_ = evue_Open("some viewer", &err);
  ASSERT_NE(connection_, nullptr);
  EXPECT_EQ(connection_->viewerHandle, 17);
  EXPECT_STREQ(connection_->name, "some viewer");
  std::vector<Esmg_Protocol *> waits = Requests();
  // No lookup went to the session manager, so the handle can only have come from the variable. No
  // viewer was started in this test.
  EXPECT_TRUE(waits.empty());
  Free(waits);
  // Memory running out, also while the variable is read, is reported as such.
  taviron::testing::SweepAllocationFailures([](Eerr_ErrorReport **e, taviron::testing::Failing kind) {
    // Runs once for each allocation made to fail and returns whether the open succeeded. A failed
    // open may leave no connection, and evue_Close is then called with null.
    Evue_Connection *made = evue_Open("v", e);
    // The message is checked only for failures of the heap kind; the name in it is the "v" given
    // to the open.
    if (!made && kind == taviron::testing::Failing::Heap) {
      EXPECT_TRUE(Reported(*e, "evue_Open", 2, "Can't get enough memory to connect to v"));
    }
    if (made) {
      EXPECT_EQ(made->viewerHandle, 17);
    }
    evue_Close(made, nullptr);
    return made != nullptr;
  });
}

// A lookup that reports gives code 3 alone, and nothing stays allocated.
TEST_F(ViewerSession, FailingLookupGivesCode3) {
  StartManager({});
  Connect("client", ESMG_CONNECT_APPLICATION);
  // Answers the lookup inside this process, in place of the session manager: a report together
  // with the handle 0 stands for a viewer that could not be started.
  esmg_SetProcessControlFunc([](Esmg_Protocol *, Eerr_ErrorReport **err) -> int32_t {
    *err = eerr_CreateErrorReport("control", 1, EERR_FATAL, nullptr, "no such program");
    return 0;
  });
  // Taken before the open, so that whatever the failed open allocates and does not free shows up
  // as a difference.
  const int64_t blocks = emsc_TestLiveBlocks();
  ErrorSlot err;
  EXPECT_EQ(evue_OpenBypass("viewer", &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_OpenBypass", 3, "Can not start viewer process!"));
  // The "control" report of the lookup is not chained behind the one of the open.
  EXPECT_EQ(err->next, nullptr);
  // The slot still holds the report, itself allocated memory, so it must be emptied before the
  // blocks are counted again.
  err.Reset();
  EXPECT_EQ(emsc_TestLiveBlocks(), blocks);
  esmg_SetProcessControlFunc(nullptr);
}

TEST_F(ViewerSession, CommandsGoOutWithTheirLengthInBytes) {
  Start([](const Bytes &) { return Messages{}; });
  ErrorSlot err;
  // Fills the area with a pattern, so that a byte of the command which the writer fails to set
  // would differ from the expected message.
  std::memset(connection_->command, 0xCC, 64);
  // Opcode 1030 with length 12: the 8 bytes of the header and one integer, 5, at byte 8.
  evue::CommandWriter(connection_, 1030, 12).Int(8, 5);
  evue_SendCommandNoWait(connection_, connection_->command, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_NE(connection_->ready, 0);
  evue_EnableStatusChecking(connection_, &err);
  evue_DisableStatusChecking(connection_, &err);
  // The largest length that is accepted; one byte more is refused below with code 2.
  evue::CommandWriter(connection_, 50, EVUE_AREA_SIZE);
  evue_SendCommand(connection_, connection_->command, &err);
  EXPECT_FALSE(err);
  // Refused: nothing goes out.
  evue::CommandWriter(connection_, 51, EVUE_AREA_SIZE + 1);
  evue_SendCommand(connection_, connection_->command, &err);
  EXPECT_TRUE(Reported(err, "evue_SendCommand", 2));

  std::vector<Bytes> commands = viewer_->Commands(4);
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0], (FakeViewer::Message(1030, {5})));
  EXPECT_EQ(commands[1], (Bytes{3, 0, 0, 0, 0, 0, 0, 0})); // the header, length 0
  EXPECT_EQ(commands[2], (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(commands[3].size(), static_cast<size_t>(EVUE_AREA_SIZE));
  // Still four once the traffic has settled: the refused command did not arrive late.
  EXPECT_EQ(viewer_->Settled().size(), 4u);
  // Readiness was asked once.
  std::vector<Esmg_Protocol *> waits = Requests();
  // One lookup (15) from the open and one readiness question (40) from the first send; the later
  // sends rely on the ready flag.
  EXPECT_EQ(Types(waits), (std::vector<int32_t>{15, 40}));
  Free(waits);
}

TEST_F(ViewerSession, ViewerNotReadyGetsNothingUntilItIs) {
  // The manager answers the first readiness question with no and later ones with yes.
  Start([](const Bytes &) { return Messages{}; }, {"--not-ready", "1"});
  ErrorSlot err;
  evue::CommandWriter(connection_, 1030, 12).Int(8, 1);
  evue_SendCommandNoWait(connection_, connection_->command, &err);
  EXPECT_TRUE(Reported(err, "evue_SendCommandNoWait", 1,
                       "Viewer is not ready to receive commands, Please try again..."));
  // The flag must stay 0 after a refusal, since that is what makes the next send ask again.
  EXPECT_EQ(connection_->ready, 0);
  EXPECT_TRUE(viewer_->Settled().empty());
  evue::CommandWriter(connection_, 1030, 12).Int(8, 2);
  evue_SendCommandNoWait(connection_, connection_->command, &err);
  EXPECT_FALSE(err);
  std::vector<Bytes> commands = viewer_->Commands(1);
  ASSERT_EQ(commands.size(), 1u);
  // The viewer's first command carries 2: the one with 1 was dropped, not kept for later.
  EXPECT_EQ(FakeViewer::Get(commands[0], 8), 2);
}

// A command that a session manager which has gone cannot take is a write error of the call that
// sent it, never a success; a query reports it without waiting for feedback.
TEST_F(ViewerSession, CommandsAManagerThatHasGoneCannotTakeAreWriteErrors) {
  Start([](const Bytes &) { return Messages{}; });
  struct Case {
    const char *reporter;
    void (*call)(Evue_Connection *, Eerr_ErrorReport **);
  };
  // Pairs each call with the function named in its report. Queries, status checking and chains
  // send through evue_SendCommandNoWait, so a failed write carries that name and not their own.
  // The connection itself serves as a chain of one.
  const Case cases[] = {
      {"evue_SendCommandNoWait",
       [](Evue_Connection *c, Eerr_ErrorReport **err) { evue_SendCommandNoWait(c, c->command, err); }},
      {"evue_SendCommand", [](Evue_Connection *c, Eerr_ErrorReport **err) { evue_SendCommand(c, c->command, err); }},
      {"evue_SendCommandNoWait", evue_SendQuery},
      {"evue_SendCommandNoWait", evue_EnableStatusChecking},
      {"evue_SendCommandNoWait", evue_SendMultipleCommands},
  };
  ErrorSlot err;
  // A good send first: it settles readiness while the manager can still answer, so the cases below
  // get as far as the write instead of failing on the readiness question.
  evue::CommandWriter(connection_, 1030, 12).Int(8, 1);
  evue_SendCommandNoWait(connection_, connection_->command, &err);
  ASSERT_FALSE(err) << taviron::testing::Chain(err);
  ASSERT_EQ(viewer_->Commands(1).size(), 1u);
  StopManager();
  taviron::testing::CapturedOutput output; // the lookup's message box
  // One deadline covers all the cases together, so a single call that waited for a reply would use
  // it up.
  WaitDeadline deadline;
  for (const Case &c : cases) {
    // Written anew for each case, so that none depends on what the call before left in the command
    // area.
    evue::CommandWriter(connection_, 1030, 12).Int(8, 2);
    c.call(connection_, &err);
    EXPECT_TRUE(ReportedWarning(err, c.reporter, 1, "Error Writing to Pipe.")) << c.reporter << ": "
                                                                              << taviron::testing::Chain(err);
  }
  EXPECT_FALSE(deadline.Expired());
}

TEST_F(ViewerSession, ChainSendsEveryCommandAndReadsOneStatus) {
  // Only the last opcode of a chain, 33 or 34, gets a status. If the sender waited for one after
  // 31 or 32 as well, the deadline would expire.
  Start([](const Bytes &command) {
    if (Opcode(command) == 33) return Messages{FakeViewer::Status(EVUE_STATUS_GREEN_LAYER)};
    if (Opcode(command) == 34) return Messages{FakeViewer::Status(EVUE_STATUS_OK)};
    return Messages{};
  });
  ErrorSlot err;
  for (int32_t last : {33, 34}) {
    // end points at the link to fill next: first chain itself, then the next field of the newest
    // item. This keeps the commands in the order they were added.
    Evue_Connection *chain = nullptr, **end = &chain;
    for (int32_t opcode : {31, 32, last}) {
      // The same command area is overwritten for each item. Each item must therefore hold its own
      // copy, or the viewer would see the last opcode three times instead of 31, 32, 33.
      evue::CommandWriter(connection_, opcode, 12).Int(8, opcode);
      ASSERT_NE(evue_AddNewCommand(end, connection_, nullptr, &err), nullptr);
      end = &(*end)->next;
    }
    WaitDeadline deadline;
    evue_SendMultipleCommands(chain, &err);
    EXPECT_FALSE(deadline.Expired());
    if (last == 33) {
      // A bad status is reported under the name without the evue_ prefix, unlike a failed write in
      // a chain.
      EXPECT_TRUE(ReportedWarning(err, "SendMultipleCommands", 9, "Invalid Green Layer."));
    } else {
      EXPECT_FALSE(err) << taviron::testing::Chain(err);
    }
    // Only the added items are deleted; connection_ is not part of the chain and serves the next
    // round.
    evue_ConnectionDelete(chain);
  }
  std::vector<Bytes> commands = viewer_->Commands(6);
  std::vector<int32_t> opcodes;
  for (const Bytes &command : commands) opcodes.push_back(Opcode(command));
  EXPECT_EQ(opcodes, (std::vector<int32_t>{31, 32, 33, 31, 32, 34}));
}

TEST_F(ViewerSession, FeedbackMustHoldAsManyBytesAsItSays) {
  Start([](const Bytes &command) {
    switch (Opcode(command)) {
    // The length word says 40 and the message is whole; the values 70 and 71 stand at bytes 8 and
    // 12.
    case 70: return Messages{FakeViewer::Feedback(40, {70, 71})};
    // Says 40 bytes but holds only 36, so the query must fail rather than use a reply cut short.
    case 71: return Messages{FakeViewer::Feedback(40, {71}, 36)};
    // A status before the feedback: the feedback is taken, the status waits for its reader.
    case 72: return Messages{FakeViewer::Status(EVUE_STATUS_KERNEL_FILE), FakeViewer::Feedback(12, {5})};
    default: return Messages{};
    }
  });
  ErrorSlot err;
  WaitDeadline deadline;
  evue::CommandWriter(connection_, 70, 12);
  evue_SendQuery(connection_, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  int32_t word = 0;
  // Byte 12 is the second value: 8 bytes of header, then 4 for the 70.
  EXPECT_TRUE(evue::ReplyReader(connection_).Int(12, &word));
  EXPECT_EQ(word, 71);

  evue::CommandWriter(connection_, 71, 12);
  evue_SendQuery(connection_, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
  EXPECT_EQ(err->next, nullptr);

  evue::CommandWriter(connection_, 72, 12);
  // Sent without waiting, so that the two messages can be read one by one below, in the opposite
  // order to their arrival.
  evue_SendCommandNoWait(connection_, connection_->command, &err);
  EXPECT_EQ(evue_GetFeedback(connection_), EVUE_STATUS_OK);
  EXPECT_EQ(evue_GetStatus(connection_), EVUE_STATUS_KERNEL_FILE);
  EXPECT_FALSE(deadline.Expired());
}

TEST_F(ViewerSession, GetLastStatusAndTestCommunications) {
  int answered = 0;
  Start([&](const Bytes &command) {
    // The length 12 covers the header and one word, the status 201. It is returned as a value and
    // raises no report, although it is not 0.
    if (Opcode(command) == EVUE_OP_GET_LAST_STATUS) return Messages{FakeViewer::Feedback(12, {201})};
    // The first test of communications is answered, the second is not.
    if (Opcode(command) == EVUE_OP_TEST_COMMUNICATIONS && answered++ == 0) return Messages{FakeViewer::Status(0)};
    return Messages{};
  });
  ErrorSlot err;
  int32_t status = 0;
  {
    WaitDeadline deadline;
    evue_GetLastStatus(connection_, &status, &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(status, 201);
    evue_TestCommunications(connection_, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    EXPECT_FALSE(deadline.Expired());
  }
  {
    // Shorter than the default deadline, because this wait is meant to run out: the script stays
    // silent for the second test.
    WaitDeadline deadline(std::chrono::milliseconds(1500));
    evue_TestCommunications(connection_, &err);
    EXPECT_TRUE(deadline.Expired());
    EXPECT_TRUE(ReportedWarning(err, "evue_TestCommunications", 4, "Read from Pipe Timeout."));
  }
  // A query that gets no reply at all fails, also when the reply area holds the zeros of a
  // fresh record (no bytes received, length word 0).
  std::memset(connection_->reply, 0, 64);
  WaitDeadline deadline(std::chrono::milliseconds(1500));
  evue::CommandWriter(connection_, 80, 12);
  // Comparing lengths alone is not enough here: 0 bytes received would agree with a length word of
  // 0, and the query would pass for answered.
  evue_SendQuery(connection_, &err);
  EXPECT_TRUE(deadline.Expired());
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
  std::vector<Bytes> commands = viewer_->Commands(4);
  ASSERT_EQ(commands.size(), 4u);
  // The test of communications is opcode 2, a bare header with length 0.
  EXPECT_EQ(commands[1], (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
}

// Callback functions of the tests: they note what they were called with.
std::vector<std::string> calls;
// The three functions return different values, 1, 2 and 42, so the list of results shows which one
// handled each message.
int32_t Callback(int32_t value1, int32_t value2, void *data, int32_t count, void *, Eerr_ErrorReport **) {
  calls.push_back("callback " + std::to_string(value1) + " " + std::to_string(value2) + " " +
                  (data ? "block " : "null ") + std::to_string(count));
  return 1;
}
// Notes the points as x y pairs, so three points from the reals 1 to 6 read "1 2 3 4 5 6".
int32_t Picked(int32_t value, int32_t pickId, Egda_BaseData *points, int32_t count, void *, Eerr_ErrorReport **) {
  std::string call = "pick " + std::to_string(value) + " " + std::to_string(pickId) + " " + std::to_string(count);
  const taviron::lower::PointView view(*points);
  for (int32_t i = 0; i < count; ++i)
    call += " " + std::to_string(static_cast<int>(view.X(i))) + " " + std::to_string(static_cast<int>(view.Y(i)));
  calls.push_back(call);
  return 2;
}
// clientData must point to an int that is still alive; the test passes its local 9.
int32_t Tool(void *clientData, Eerr_ErrorReport **) {
  calls.push_back("tool " + std::to_string(*static_cast<int *>(clientData)));
  return 42;
}

// Callback messages from the viewer reach the registered functions through the protocol
// function that the open registered (the application hands them over with esmg_CallAppProtoFunc);
// the command being built stays as it was, and a closed connection stops the delivery.
TEST_F(ViewerSession, CallbackMessagesReachTheirFunctions) {
  int clientData = 9;
  // Both identifiers are needed before Start, because the script puts them in the messages it
  // sends. Registering needs no open connection.
  const int32_t pick = evue::RegisterPick(Picked, &clientData);
  const int32_t tool = evue::RegisterPickTool(Tool, &clientData);
  Start([&](const Bytes &command) {
    if (Opcode(command) != EVUE_OP_ADD_CALLBACK) return Messages{};
    // The handle stands after the 8-byte header and two words. The viewer has to send it back for
    // a message to reach Callback.
    const int32_t handle = FakeViewer::Get(command, 16);
    // Of these words, 4 arrives as the pick id, pick selects the function, 6 is the value and 3
    // the number of points. The coordinates are appended behind them.
    Bytes points = FakeViewer::Message(EVUE_MSG_PICK, {4, pick, 0, 0, 0, 6, 0, 0, 3, 0});
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) FakeViewer::PutReal(points, points.size(), v);
    // Announces 10 data words but carries only two, so it must be turned away before Callback sees
    // it.
    Bytes shortData = FakeViewer::Message(EVUE_MSG_CALLBACK, {1, 2, handle, 0, 10, 1, 2});
    // Names a registered tool and is then stretched to 8 bytes more than an area holds, so that
    // its size is the reason it is not delivered.
    Bytes oversized = FakeViewer::Message(EVUE_MSG_PICK_TOOL, {0, 0, 0, 0, 0, 0, 0, tool});
    oversized.resize(EVUE_AREA_SIZE + 8);
    // The status goes last: once evue_GetStatus has it, the six messages sent before it have been
    // queued.
    return Messages{FakeViewer::Message(EVUE_MSG_CALLBACK, {11, 12, handle, 0, 0}),
                    points,
                    FakeViewer::Message(EVUE_MSG_PICK_TOOL, {0, 0, 0, 0, 0, 0, 0, tool}),
                    FakeViewer::Message(EVUE_MSG_PICK_TOOL, {0, 0, 0, 0, 0, 0, 0, 4321}),
                    shortData,
                    oversized,
                    FakeViewer::Status(0)};
  });
  ErrorSlot err;
  evue_AddCallback(connection_, 11, 12, Callback, &clientData, &err);
  EXPECT_FALSE(err);
  // A command being built while the messages come.
  evue::CommandWriter(connection_, 1030, 16).Int(8, 77);
  // A copy of the area, compared again after the delivery to show that incoming messages do not
  // overwrite a command half built.
  const Bytes built(connection_->command, connection_->command + 64);
  {
    WaitDeadline deadline;
    EXPECT_EQ(evue_GetStatus(connection_), 0); // the callback messages are queued meanwhile
    EXPECT_FALSE(deadline.Expired());
  }
  std::vector<int32_t> results;
  while (Esmg_Protocol *record = esmg_GetProtocolFromQ(ESMG_PROTOCOL_VIEWER_COMMAND)) {
    // Returns what the registered function returned, or 0 when none was called. The record stays
    // with the caller, which frees it.
    results.push_back(esmg_CallAppProtoFunc(record));
    esmg_FreeProtocol(record);
  }
  // In order of sending: callback, pick, tool, then 0 for the unknown tool 4321, the short data
  // and the oversized message.
  EXPECT_EQ(results, (std::vector<int32_t>{1, 2, 42, 0, 0, 0}));
  EXPECT_EQ(calls, (std::vector<std::string>{"callback 11 12 null 0", "pick 6 4 3 1 2 3 4 5 6", "tool 9"}));
  EXPECT_EQ(Bytes(connection_->command, connection_->command + 64), built);

  // Closed: nothing is delivered any more.
  evue_Close(connection_, &err);
  // Keeps TearDown from closing the connection a second time.
  connection_ = nullptr;
  // 40 bytes are the header and eight words. The temporary message may go at the end of this
  // statement because the record keeps its own copy of the bytes.
  Esmg_Protocol *record = esmg_AssembleProtocol(ESMG_PROTOCOL_VIEWER_COMMAND, 1, 40,
                                                FakeViewer::Message(EVUE_MSG_PICK_TOOL, {0, 0, 0, 0, 0, 0, 0, tool}).data());
  calls.clear();
  EXPECT_EQ(esmg_CallAppProtoFunc(record), 0);
  EXPECT_TRUE(calls.empty());
  // Opened again: delivered again.
  connection_ = evue_Open(nullptr, &err);
  ASSERT_NE(connection_, nullptr);
  // The same record is delivered this time. The tool was not registered again, so its registration
  // outlives the connection and only the delivery depends on an open one.
  EXPECT_EQ(esmg_CallAppProtoFunc(record), 42);
  EXPECT_EQ(calls, std::vector<std::string>{"tool 9"});
  esmg_FreeProtocol(record);
}

// What the viewer client relies on in the session services, checked once: the protocol-14
// record and packet, the routing inside the session manager, the readiness and handle answers of
// a process-control function and the queueing of a wait with a test.
TEST_F(ViewerSession, SessionServicesAsTheViewerClientUsesThem) {
  struct Sent {
    int32_t kind;
    intptr_t destination;
    int32_t type, handle;
    Bytes bytes;
  };
  // Static, so that the broadcast function below can reach it without a capture.
  static std::vector<Sent> sent;
  // This test starts no manager process: it makes this process act as the session manager, with
  // the two functions set below standing in for the outside.
  esmg_SessionCreate();
  esmg_SetSessionIsStarted(1);
  esmg_SetBroadcastProtocolFunc([](Esmg_Protocol *record, int32_t kind, intptr_t destination) {
    // Copies the bytes out, w[3] being their count, so that the checks do not depend on how long
    // the record lives.
    const Bytes bytes = record->w[4].bytes ? Bytes(record->w[4].bytes, record->w[4].bytes + record->w[3].i) : Bytes{};
    sent.push_back({kind, destination, record->type, record->w[2].i, bytes});
  });
  esmg_SetProcessControlFunc([](Esmg_Protocol *request, Eerr_ErrorReport **) -> int32_t {
    return request->type == ESMG_PROTOCOL_PROCESS_READY ? 1 : 23; // ready; the handle of any name
  });
  const Bytes command = FakeViewer::Message(1030, {5});
  const Bytes status = FakeViewer::Status(3), feedback = FakeViewer::Feedback(12, {8});

  struct Check {
    const char *what;
    std::function<bool()> holds;
  };
  // The order matters: the second check opens the connection that the third and fourth use.
  const Check checks[] = {
      {"protocol 14 keeps the handle, the count and a copy of the bytes, in that order in its packet",
       [&] {
         Esmg_Protocol *record = esmg_AssembleProtocol(ESMG_PROTOCOL_VIEWER_COMMAND, 17, 12, command.data());
         Esmg_Packet *packet = esmg_BuildProtocolPacket(0, record);
         Esmg_Protocol *read = esmg_ReadProtocolFromPipe(packet->buffer, static_cast<size_t>(packet->position));
         // In the packet the handle 17 takes bytes 8 to 11 and the count 12 takes bytes 12 to 15,
         // low byte first.
         const bool ok = record->w[2].i == 17 && record->w[3].i == 12 && record->w[4].bytes != command.data() &&
                         Bytes(record->w[4].bytes, record->w[4].bytes + 12) == command && read->type == 14 &&
                         read->w[2].i == 17 && read->w[3].i == 12 && Bytes(read->w[4].bytes, read->w[4].bytes + 12) == command &&
                         Bytes(packet->buffer + 8, packet->buffer + 16) == (Bytes{17, 0, 0, 0, 12, 0, 0, 0});
         esmg_FreePacket(packet);
         esmg_FreeProtocol(read);
         esmg_FreeProtocol(record);
         return ok;
       }},
      {"an open asks the process-control function for the handle",
       [&] {
         ErrorSlot err;
         connection_ = evue_Open(nullptr, &err);
         return connection_ && connection_->viewerHandle == 23;
       }},
      {"a send inside the session manager goes with routing 9",
       [&] {
         ErrorSlot err;
         std::memcpy(connection_->command, command.data(), command.size());
         evue_SendCommandNoWait(connection_, connection_->command, &err);
         // Exactly one record was broadcast: the readiness question went to the process-control
         // function and did not travel as a message.
         return !err && sent.size() == 1 && sent[0].kind == ESMG_DEST_PROCESS && sent[0].destination == 0 &&
                sent[0].type == 14 && sent[0].handle == 23 && sent[0].bytes == command;
       }},
      {"a wait with a test takes the accepted record first and keeps the others queued in order",
       [&] {
         // The status (4 bytes) is queued ahead of the feedback (12 bytes). evue_GetFeedback must
         // pass over it, and evue_GetStatus must then still find the 3, leaving the queue empty.
         esmg_PutProtocolInQ(esmg_AssembleProtocol(14, 1, 4, status.data()));
         esmg_PutProtocolInQ(esmg_AssembleProtocol(14, 1, 12, feedback.data()));
         const bool fed = evue_GetFeedback(connection_) == EVUE_STATUS_OK &&
                          Bytes(connection_->reply, connection_->reply + 12) == feedback;
         return fed && evue_GetStatus(connection_) == 3 && esmg_IsProtocolQueue() == 0;
       }},
  };
  for (const Check &check : checks) EXPECT_TRUE(check.holds()) << check.what;
  esmg_SetProcessControlFunc(nullptr);
}

} // namespace
