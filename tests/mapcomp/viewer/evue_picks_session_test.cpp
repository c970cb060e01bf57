// Picks against a fake viewer in another process: the pick creators send registration handles,
// and the viewer's pick and tool messages, built from those handles, reach the application's
// functions with their client data. One test per process (session_fixture.h).
#include "evue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "egda_points.h"
#include "esmg.h"
#include "fake_viewer.h"
#include "session_fixture.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::FakeViewer;
using taviron::testing::WaitDeadline;
using Bytes = FakeViewer::Bytes;
using Messages = FakeViewer::Messages;

std::vector<std::string> calls;
int32_t Picked(int32_t value, int32_t pickId, Egda_BaseData *points, int32_t count, void *clientData, Eerr_ErrorReport **) {
  std::string call = "pick " + std::to_string(value) + " " + std::to_string(pickId) + " " + std::to_string(count) +
                     " data " + std::to_string(*static_cast<int *>(clientData));
  const taviron::lower::PointView view(*points);
  for (int32_t i = 0; i < count; ++i) call += " " + std::to_string(view.X(i)).substr(0, 3) + "," + std::to_string(view.Y(i)).substr(0, 3);
  calls.push_back(call);
  return 1;
}
int32_t Tool(void *clientData, Eerr_ErrorReport **) {
  calls.push_back("tool data " + std::to_string(*static_cast<int *>(clientData)));
  return 2;
}

class ViewerPicks : public taviron::testing::SessionFixture {
protected:
  void TearDown() override {
    if (connection_) evue_Close(connection_, nullptr);
    if (viewer_) viewer_->Stop();
    SessionFixture::TearDown();
  }
  std::unique_ptr<FakeViewer> viewer_;
  Evue_Connection *connection_ = nullptr;
};

TEST_F(ViewerPicks, PicksCallTheirFunctionsThroughTheirHandles) {
  StartManager({});
  // The viewer answers a pick creator with the pick's identifier, then picks: two points for the
  // pick function (handle at 12), and a tool message for the tool function (handle at 36).
  viewer_ = std::make_unique<FakeViewer>(Folder() / "viewer", [](const Bytes &command) {
    const int32_t opcode = FakeViewer::Get(command, 0);
    if (opcode != EVUE_OP_PICK_CREATE && opcode != EVUE_OP_PICK_TOOL_CREATE) return Messages{};
    const int32_t pickId = opcode == EVUE_OP_PICK_CREATE ? 61 : 62;
    // Word 0 the pick, 1 its function, 2 the client-data word, 5 the int at byte 28, 8 the count.
    Bytes points = FakeViewer::Message(EVUE_MSG_PICK, {pickId, FakeViewer::Get(command, 12), FakeViewer::Get(command, 16), 0, 0,
                                                       FakeViewer::Get(command, 28), 0, 0, 2, 0});
    for (double v : {1.0, 2.0, 3.0, 4.0}) FakeViewer::PutReal(points, points.size(), v);
    Messages messages{FakeViewer::Feedback(12, {pickId}), points};
    if (opcode == EVUE_OP_PICK_TOOL_CREATE)
      messages.push_back(FakeViewer::Message(EVUE_MSG_PICK_TOOL, {0, 0, FakeViewer::Get(command, 16), 0, 0, 0, 0,
                                                                  FakeViewer::Get(command, 36)}));
    messages.push_back(FakeViewer::Status(0));
    return messages;
  });
  ASSERT_TRUE(viewer_->Start());
  Connect("client", ESMG_CONNECT_APPLICATION);
  ErrorSlot err;
  connection_ = evue_Open(nullptr, &err);
  ASSERT_NE(connection_, nullptr);

  int pickData = 7, toolData = 8;
  std::vector<int32_t> results;
  auto deliver = [&] {
    WaitDeadline deadline;
    EXPECT_EQ(evue_GetStatus(connection_), 0); // the pick messages are queued meanwhile
    EXPECT_FALSE(deadline.Expired());
    while (Esmg_Protocol *record = esmg_GetProtocolFromQ(ESMG_PROTOCOL_VIEWER_COMMAND)) {
      results.push_back(esmg_CallAppProtoFunc(record));
      esmg_FreeProtocol(record);
    }
  };
  {
    WaitDeadline deadline;
    EXPECT_EQ(evue_PickCreate(connection_, 1, 22, 3, Picked, &pickData, &err), 61);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
  }
  deliver();
  {
    WaitDeadline deadline;
    EXPECT_EQ(evue_PickToolCreate(connection_, 1, 23, 3, Picked, &toolData, Tool, &err), 62);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
  }
  deliver();
  EXPECT_EQ(results, (std::vector<int32_t>{1, 1, 2}));
  EXPECT_EQ(calls, (std::vector<std::string>{"pick 22 61 2 data 7 1.0,2.0 3.0,4.0", "pick 23 62 2 data 8 1.0,2.0 3.0,4.0",
                                             "tool data 8"}));
  // What the viewer was sent: handles, never the client data.
  const std::vector<Bytes> commands = viewer_->Commands(2);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(FakeViewer::Get(commands[0], 16), 0);
  EXPECT_EQ(FakeViewer::Get(commands[1], 16), 0);
  EXPECT_NE(FakeViewer::Get(commands[1], 36), 0);
}

} // namespace
