// The command protocol in process: the command writer and reply reader, sending into the
// viewer's own handler, feedback and status there, and the dispatch of callback messages.
#include "evue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "egda_points.h"
#include "evue_internal.h"
#include "fake_viewer.h"
#include "taviron_testing.h"
#include "viewer_testing.h"

namespace {

namespace evue = taviron::evue;
using taviron::testing::ErrorSlot;
using taviron::testing::InProcessViewer;
using taviron::testing::Reported;
using taviron::testing::ReportedWarning;
using taviron::testing::ViewerBytes;
using Bytes = ViewerBytes::Bytes;

// Holds a bare connection made with evue_ConnectionCreate instead of evue_Open, so that tests can
// fill its command and reply areas by hand or watch sends that have nowhere to go. Tests that need
// a handler open a connection of their own.
class ViewerProtocol : public taviron::testing::FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    connection_ = evue_ConnectionCreate(nullptr, nullptr);
    // A fatal failure in SetUp keeps the test body from running, so the tests use connection_
    // without checking it again.
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    evue_ConnectionDelete(connection_);
    FolderTest::TearDown();
  }
  Evue_Connection *connection_ = nullptr;
};

TEST_F(ViewerProtocol, WriterLaysOutFieldsLittleEndian) {
  // The filler makes every byte the writer leaves alone recognisable. The 64 bytes cover the whole
  // 40-byte command checked below.
  std::memset(connection_->command, 0xAA, 64);
  // Text(24, 6, ...) has room for five characters and a NUL, so "abcdefgh" ends as "abcde" with
  // its NUL at byte 29, and byte 30 belongs to nobody. The null text writes a single NUL at byte
  // 32 and leaves the rest of its field as it was.
  evue::CommandWriter(connection_, 1039, 40).Int(8, -2).Real(16, 1.5).Text(24, 6, "abcdefgh").Text(32, 4, nullptr);
  const Bytes bytes(connection_->command, connection_->command + 40);
  EXPECT_EQ(ViewerBytes::Get(bytes, 0), 1039);
  EXPECT_EQ(ViewerBytes::Get(bytes, 4), 40);
  EXPECT_EQ(ViewerBytes::Get(bytes, 8), -2);
  EXPECT_EQ(bytes[12], 0xAA); // not set by this command
  Bytes real;
  ViewerBytes::PutReal(real, 0, 1.5);
  EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 24), real);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&bytes[24])), "abcde"); // cut to the field
  EXPECT_EQ(bytes[30], 0xAA);
  EXPECT_EQ(bytes[32], 0);
  EXPECT_EQ(bytes[33], 0xAA);
  // A field beyond the area is the caller's fault, never a write past it.
  evue::CommandWriter writer(connection_, 1, 12);
  // Each bad field misses by little: four bytes from EVUE_AREA_SIZE - 3 end one byte past the
  // area, and so do eleven from EVUE_AREA_SIZE - 10. The negative offset would write in front of
  // it.
  EXPECT_THROW(writer.Int(EVUE_AREA_SIZE - 3, 1), std::logic_error);
  EXPECT_THROW(writer.Text(EVUE_AREA_SIZE - 10, 11, "x"), std::logic_error);
  EXPECT_THROW(writer.Real(-8, 1), std::logic_error);
  // The last eight bytes of the area still fit. The writer was given a command length of 12, so
  // the limit is the area and not the length of the command.
  EXPECT_NO_THROW(writer.Real(EVUE_AREA_SIZE - 8, 1));
}

TEST_F(ViewerProtocol, ReaderStopsAtTheReplysLength) {
  struct Case {
    int32_t length;          // the reply's length word
    int32_t at, size;        // a field
    bool fits;
  };
  // A field fits when it starts at 0 or later and ends no later than the smaller of the length
  // word and the area. With length 40, four bytes at 36 end at 40 and fit, while at 37 they end at
  // 41 and do not. A length above EVUE_AREA_SIZE gains nothing, and a negative one leaves nothing
  // to read.
  const Case cases[] = {{40, 36, 4, true},    {40, 37, 4, false},   {36, 36, 4, false},
                        {12, 8, 4, true},     {8, 8, 4, false},     {-5, 0, 4, false},
                        {EVUE_AREA_SIZE + 100, EVUE_AREA_SIZE - 8, 8, true},
                        {EVUE_AREA_SIZE + 100, EVUE_AREA_SIZE - 4, 8, false},
                        {40, -4, 4, false},   {40, 16, 24, true},   {40, 16, 25, false}};
  for (const Case &c : cases) {
    Bytes reply = ViewerBytes::Feedback(8, {7});
    // Byte 4 holds the length word. Overwriting it lets each case claim a length that has nothing
    // to do with the bytes copied, since the reader has to go by that word.
    ViewerBytes::Put(reply, 4, c.length);
    std::memcpy(connection_->reply, reply.data(), reply.size());
    const evue::ReplyReader reader(connection_);
    int32_t word = 0;
    double real = 0;
    std::string text;
    // Int and Real have fixed widths, so they are tried only on fields of 4 and 8 bytes. Text
    // takes its size as an argument and is tried on every case, including the 24 and 25 byte ones.
    if (c.size == 4) {
      EXPECT_EQ(reader.Int(c.at, &word), c.fits) << c.length << " " << c.at;
    }
    if (c.size == 8) {
      EXPECT_EQ(reader.Real(c.at, &real), c.fits) << c.length << " " << c.at;
    }
    EXPECT_EQ(reader.Text(c.at, c.size, &text), c.fits) << c.length << " " << c.at;
  }
  // A short read through the error slot is the failed feedback read of a query.
  Bytes reply = ViewerBytes::Feedback(12, {42});
  std::memcpy(connection_->reply, reply.data(), reply.size());
  ErrorSlot err;
  int32_t word = 0;
  EXPECT_TRUE(evue::ReplyReader(connection_).Int(8, &word, &err));
  EXPECT_EQ(word, 42);
  // The reply is 12 bytes long, so the word at 8 was its last and a word at 12 would end at 16.
  EXPECT_FALSE(evue::ReplyReader(connection_).Int(12, &word, &err));
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
  // A text without its NUL ends with its field.
  std::memcpy(connection_->reply + 8, "abcd", 4);
  std::string text;
  // The field runs from 8 to 12, exactly the end of the reply, and all four of its bytes are
  // letters. The field size has to stop the read, as no terminator does.
  EXPECT_TRUE(evue::ReplyReader(connection_).Text(8, 4, &text));
  EXPECT_EQ(text, "abcd");
}

TEST_F(ViewerProtocol, FeedbackIsTakenOnlyWhenItsBytesMatchItsLength) {
  struct Case {
    Bytes message;
    int32_t result;
    bool copied;
  };
  // A mismatch of 40 and 36 is a read error whichever of the two is larger, yet the bytes still
  // land in the reply area. Eight bytes, the opcode and length alone, are the shortest message
  // accepted. Six bytes cannot hold that header and EVUE_AREA_SIZE + 4 would overrun the area, so
  // neither is copied.
  const Case cases[] = {
      {ViewerBytes::Feedback(40, {5}), EVUE_STATUS_OK, true},
      {ViewerBytes::Feedback(40, {5}, 36), EVUE_STATUS_READ_ERROR, true},
      {ViewerBytes::Feedback(36, {5}, 40), EVUE_STATUS_READ_ERROR, true},
      {ViewerBytes::Feedback(8, {}, 8), EVUE_STATUS_OK, true},
      {ViewerBytes::Feedback(6, {}, 6), EVUE_STATUS_READ_ERROR, false},
      {ViewerBytes::Feedback(EVUE_AREA_SIZE + 4), EVUE_STATUS_READ_ERROR, false},
  };
  for (const Case &c : cases) {
    std::memset(connection_->reply, 0x55, 64);
    EXPECT_EQ(evue::TakeFeedback(connection_, c.message.data(), static_cast<int64_t>(c.message.size())),
              c.result)
        << c.message.size();
    // The first byte tells whether anything was copied. This works only while the low byte of the
    // feedback opcode differs from the 0x55 filler.
    EXPECT_EQ(connection_->reply[0] != 0x55, c.copied) << c.message.size();
  }
}

TEST_F(ViewerProtocol, InProcessSendsGoToTheHandler) {
  // The handler captures this by reference, so changing it later in the test shortens the replies
  // that follow.
  int32_t replyLength = 12;
  InProcessViewer viewer([&](const Bytes &command) {
    if (ViewerBytes::Get(command, 0) != EVUE_OP_GET_LAST_STATUS) return ViewerBytes::Messages{};
    return ViewerBytes::Messages{ViewerBytes::Feedback(replyLength, {77})};
  });
  ErrorSlot err;
  Evue_Connection *connection = evue_Open(nullptr, &err);
  ASSERT_NE(connection, nullptr);

  evue::CommandWriter(connection, 50, 12).Int(8, 3);
  evue_SendCommandNoWait(connection, connection->command, &err);
  EXPECT_FALSE(err);
  evue_EnableStatusChecking(connection, &err);
  evue_DisableStatusChecking(connection, &err);
  int32_t status = -1;
  evue_GetLastStatus(connection, &status, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(status, 77);
  // The sends so far are opcode 50, the enabling and disabling of status checking, and the status
  // query, in that order. The indexes below depend on it.
  ASSERT_EQ(viewer.commands.size(), 4u);
  EXPECT_EQ(viewer.commands[0], (ViewerBytes::Message(50, {3})));
  // Commands without fields go out as eight bytes with a length word of 0, not 8. Zero therefore
  // has to stay an accepted length.
  EXPECT_EQ(viewer.commands[1], (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(viewer.commands[2], (Bytes{4, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ViewerBytes::Get(viewer.commands[3], 0), EVUE_OP_GET_LAST_STATUS);
  EXPECT_EQ(ViewerBytes::Get(viewer.commands[3], 4), 12);

  // A reply too short for the word the query reads: a failed read, nothing stored.
  replyLength = 8;
  // The status word sits at byte 8, where a reply of length 8 already ends. The -1 shows
  // afterwards that the failed read left the caller's variable alone.
  status = -1;
  evue_GetLastStatus(connection, &status, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_SendQuery", 2, "Error Reading Pipe."));
  EXPECT_EQ(status, -1);

  // Status and menu pipe are the handler's words.
  connection->status = 205;
  connection->menuPipe = 12;
  EXPECT_EQ(evue_GetStatus(connection), 205);
  int32_t pipe = 0;
  // The pipe comes back both as the result and through the pointer. The command is still sent to
  // the handler, although the value is taken from the connection.
  EXPECT_EQ(evue_MenuGetPipe(connection, &pipe, &err), 12);
  EXPECT_EQ(pipe, 12);
  EXPECT_EQ(ViewerBytes::Get(viewer.commands.back(), 0), EVUE_OP_MENU_PIPE);
  EXPECT_EQ(evue_GetFeedback(connection), EVUE_STATUS_OK);

  // No viewer process: the test of communications has nothing to wait for.
  evue_TestCommunications(connection, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_TestCommunications", 4, "Read from Pipe Timeout."));
  // The command itself did reach the handler; only the wait for an answer is reported as a
  // timeout.
  EXPECT_EQ(viewer.commands.back(), (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
  evue_Close(connection, &err);
}

TEST_F(ViewerProtocol, HandlerStatusIsReportedAboveItsReport) {
  InProcessViewer viewer;
  viewer.result = EVUE_STATUS_RED_LAYER;
  viewer.report = "no red band";
  ErrorSlot err;
  Evue_Connection *connection = evue_Open(nullptr, &err);
  ASSERT_NE(connection, nullptr);
  // The constructor alone writes the opcode and the length, which is all a send needs. The field
  // at byte 8 is left unset, as this handler does not look at it.
  evue::CommandWriter(connection, 21, 12);
  evue_SendCommandNoWait(connection, connection->command, &err);
  // Two reports are chained: the one on top is made from the status code and names the function
  // called, and the handler's own text hangs below it in next.
  EXPECT_TRUE(ReportedWarning(err, "evue_SendCommandNoWait", 8, "Invalid Red Layer."));
  ASSERT_NE(err->next, nullptr);
  EXPECT_STREQ(err->next->message, "no red band");
  evue_SendCommand(connection, connection->command, &err);
  EXPECT_TRUE(ReportedWarning(err, "evue_SendCommand", 8, "Invalid Red Layer."));

  // A chain in process sends its first command only.
  viewer.result = 0;
  viewer.commands.clear();
  // Links a second command behind the first, so the single command counted below shows that the
  // send did not follow next.
  evue_AddNewCommand(&connection->next, connection, nullptr, &err);
  evue_SendMultipleCommands(connection, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(viewer.commands.size(), 1u);
  evue_ConnectionDelete(connection);
}

// A connection with neither a viewer nor a handler takes no command: every send and query says so,
// and no reply or status reads as success.
TEST_F(ViewerProtocol, NoViewerAndNoHandlerIsAReportedFailure) {
  ErrorSlot err;
  // The length is bad as well, yet the report below is about the missing viewer with code 5. The
  // destination is checked before the length.
  evue::CommandWriter(connection_, 50, -4);
  evue_SendCommandNoWait(connection_, connection_->command, &err);
  EXPECT_TRUE(Reported(err, "evue_SendCommandNoWait", 5, "The viewer connection has neither a viewer nor a handler"));
  evue_SendCommand(connection_, connection_->command, &err);
  EXPECT_TRUE(Reported(err, "evue_SendCommand", 5, nullptr));
  EXPECT_EQ(evue_GetFeedback(connection_), EVUE_STATUS_READ_ERROR);
  EXPECT_EQ(evue_GetStatus(connection_), EVUE_STATUS_READ_ERROR);
  // The report carries the name evue_SendCommandNoWait, not that of the function called here, so
  // callers that match on the name must expect it.
  evue_SendMultipleCommands(connection_, &err);
  EXPECT_TRUE(Reported(err, "evue_SendCommandNoWait", 5, nullptr));
  evue_SendQuery(connection_, &err);
  EXPECT_TRUE(err) << "a query that went nowhere";
  // A null connection has its own code, 3, distinct from the 5 of a connection that leads nowhere.
  evue_SendCommandNoWait(nullptr, connection_->command, &err);
  EXPECT_TRUE(Reported(err, "evue_SendCommandNoWait", 3, "Invalid viewer connection"));
  EXPECT_EQ(evue_GetFeedback(nullptr), EVUE_STATUS_READ_ERROR);
}

// A command of a bad length goes nowhere, with a report; the readiness is not even asked.
TEST_F(ViewerProtocol, BadLengthsAreRefused) {
  // A non-zero handle makes the connection look as if it had a viewer; without it the send would
  // stop at the missing viewer and never reach the length check. No process stands behind the 17.
  connection_->viewerHandle = 17;
  connection_->ready = 1;
  ErrorSlot err;
  // 1 and 7 are too short for the eight-byte header, and EVUE_AREA_SIZE + 1 is the first length
  // too large. 0 is missing on purpose from the bad lengths, as commands without fields are sent
  // with it.
  for (int32_t length : {-1, 1, 7, EVUE_AREA_SIZE + 1, INT32_MIN}) {
    evue::CommandWriter(connection_, 50, length);
    evue_SendCommandNoWait(connection_, connection_->command, &err);
    EXPECT_TRUE(Reported(err, "evue_SendCommandNoWait", 2,
                         ("Invalid viewer command length " + std::to_string(length)).c_str()));
  }
}

// Callback functions of the tests: they note their arguments.
struct Call {
  std::string what;
  // A count of -1 marks a function that receives no count, so it cannot be confused with a real
  // count of 0.
  int32_t a = 0, b = 0, count = -1;
  Bytes data;
  std::vector<double> points;
  void *clientData = nullptr;
};
// The registered functions are plain function pointers and cannot capture anything, so they share
// this list. Tests clear it before each dispatch they want to examine.
std::vector<Call> calls;

// Returns 5, Picked 6 and Tool 42, so the result of a dispatch tells which function ran. It also
// sets an error report, and the dispatch is still expected to return the 5.
int32_t Callback(int32_t value1, int32_t value2, void *data, int32_t count, void *clientData, Eerr_ErrorReport **err) {
  Call call{"callback", value1, value2, count, {}, {}, nullptr};
  // The bytes are copied during the call, so the test does not depend on how long the block lives.
  // The 0xEE stands for a null block, which an empty vector could not tell from a block of no
  // bytes.
  if (data) call.data.assign(static_cast<unsigned char *>(data), static_cast<unsigned char *>(data) + count);
  else call.data = {0xEE};
  call.clientData = clientData;
  calls.push_back(call);
  *err = eerr_CreateErrorReport("Callback", 1, EERR_FATAL, nullptr, "not passed on");
  return 5;
}
int32_t Picked(int32_t value, int32_t pickId, Egda_BaseData *points, int32_t count, void *clientData,
               Eerr_ErrorReport **) {
  Call call{"pick", value, pickId, count, {}, {}, nullptr};
  // The points are expected as a matrix of doubles with two rows, x and y, and one column per
  // point. They are noted as x, y pairs, the order in which PickMessage takes them.
  if (points) {
    EXPECT_EQ(points->rows, 2);
    EXPECT_EQ(points->columns, count);
    EXPECT_EQ(points->pixelType, EGDA_TYPE_F64);
    taviron::lower::PointView view;
    EXPECT_TRUE(taviron::lower::ViewPoints(points, view));
    for (int32_t i = 0; i < count; ++i) {
      call.points.push_back(view.X(i));
      call.points.push_back(view.Y(i));
    }
  }
  call.clientData = clientData;
  calls.push_back(call);
  return 6;
}
int32_t Tool(void *clientData, Eerr_ErrorReport **) {
  calls.push_back(Call{"tool", 0, 0, -1, {}, {}, clientData});
  return 42;
}

// After the eight-byte header come the two values, the handle at byte 16, a zero, and the count at
// byte 24, with the data from byte 28. The count n is independent of the data, so a test can claim
// more bytes than it sends.
Bytes CallbackMessage(int32_t handle, int32_t n, const Bytes &data) {
  Bytes message = ViewerBytes::Message(EVUE_MSG_CALLBACK, {10, 20, handle, 0, n});
  message.insert(message.end(), data.begin(), data.end());
  // The appended data made the message longer, so the length word has to be set again. Otherwise a
  // message would be wrong in its length as well as in what the case is about.
  ViewerBytes::Put(message, 4, static_cast<int32_t>(message.size()));
  return message;
}
// Drops bytes from the end but leaves the length word as it was.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}
// Ten words follow the header: the pick in word 0, the handle in word 1, 99 as the value in word 5
// and the count in word 8. The coordinates start at byte 48, 16 bytes per point, and n need not
// agree with them.
Bytes PickMessage(int32_t handle, const std::vector<double> &xy, int32_t n) {
  Bytes message = ViewerBytes::Message(EVUE_MSG_PICK, {8, handle, 0, 0, 0, 99, 0, 0, n, 0});
  for (double v : xy) ViewerBytes::PutReal(message, message.size(), v);
  ViewerBytes::Put(message, 4, static_cast<int32_t>(message.size()));
  return message;
}

TEST_F(ViewerProtocol, CallbackMessagesCallTheRegisteredFunctions) {
  int clientData = 0, otherData = 0;
  const int32_t callback = evue::RegisterCallback(Callback, &clientData);
  const int32_t pick = evue::RegisterPick(Picked, &clientData);
  const int32_t tool = evue::RegisterPickTool(Tool, &otherData);
  // A registration is the pair of function and client data: the same pair gets its handle back,
  // and other client data gets a new one. 0 means no registration, both for a null function and
  // for a pair that was never registered.
  EXPECT_EQ(evue::RegisterCallback(Callback, &clientData), callback); // the same registration
  EXPECT_NE(evue::RegisterCallback(Callback, &otherData), callback);
  EXPECT_EQ(evue::RegisterCallback(nullptr, &otherData), 0);
  EXPECT_EQ(evue::FindPick(Picked, &otherData), 0);

  // Everything but the size is valid here, including the handle, so only the one byte beyond the
  // area can be the reason for refusing it.
  Bytes oversized = CallbackMessage(callback, 0, {});
  oversized.resize(EVUE_AREA_SIZE + 1);
  struct Case {
    const char *name;
    Bytes message;
    int32_t result;
    std::string what;
  };
  // Refused messages give 0 and call nothing. Three points need 48 bytes, so four doubles, 32
  // bytes, fall short. INT32_MAX points need far more bytes than 32 bits can count, so the size
  // check must not wrap. Cutting a callback message to 24 bytes removes its count word, and the
  // short tool message has seven words where the handle belongs in the eighth.
  const Case cases[] = {
      {"no data", CallbackMessage(callback, 0, {}), 5, "callback"},
      {"negative count", CallbackMessage(callback, -3, {}), 5, "callback"},
      {"three bytes", CallbackMessage(callback, 3, {1, 2, 3}), 5, "callback"},
      {"three points", PickMessage(pick, {1, 2, 3, 4, 5, 6}, 3), 6, "pick"},
      {"no points", PickMessage(pick, {}, 0), 6, "pick"},
      {"tool", ViewerBytes::Message(EVUE_MSG_PICK_TOOL, {0, 0, 0, 0, 0, 0, 0, tool}), 42, "tool"},
      {"unknown handle", CallbackMessage(9999, 0, {}), 0, ""},
      {"handle 0", CallbackMessage(0, 0, {}), 0, ""},
      {"handle of another kind", CallbackMessage(tool, 0, {}), 0, ""},
      {"fewer bytes than the count", CallbackMessage(callback, 4, {1, 2, 3}), 0, ""},
      {"fewer points than the count", PickMessage(pick, {1, 2, 3, 4}, 3), 0, ""},
      {"huge point count", PickMessage(pick, {1, 2}, INT32_MAX), 0, ""},
      {"words cut short", Cut(CallbackMessage(callback, 0, {}), 24), 0, ""},
      {"tool words cut short", ViewerBytes::Message(EVUE_MSG_PICK_TOOL, {0, 0, 0, 0, 0, 0, tool}), 0, ""},
      {"longer than the area", oversized, 0, ""},
      {"another opcode", ViewerBytes::Message(1027, {0, 0, callback, 0, 0}), 0, ""},
  };
  for (const Case &c : cases) {
    calls.clear();
    EXPECT_EQ(evue::Dispatch(c.message.data(), static_cast<int64_t>(c.message.size())), c.result) << c.name;
    // Stops the test on a wrong count, because the next check reads calls[0].
    ASSERT_EQ(calls.size(), c.what.empty() ? 0u : 1u) << c.name;
    if (!c.what.empty()) {
      EXPECT_EQ(calls[0].what, c.what) << c.name;
    }
  }

  // The table checked only which function ran; these three dispatches are kept together in calls
  // to check the arguments each one received.
  calls.clear();
  Bytes message = CallbackMessage(callback, 0, {});
  evue::Dispatch(message.data(), static_cast<int64_t>(message.size()));
  message = CallbackMessage(callback, 3, {7, 8, 9});
  evue::Dispatch(message.data(), static_cast<int64_t>(message.size()));
  message = PickMessage(pick, {1, 2, 3, 4, 5, 6}, 3);
  evue::Dispatch(message.data(), static_cast<int64_t>(message.size()));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].data, Bytes{0xEE}); // a null block
  EXPECT_EQ(calls[0].count, 0);
  EXPECT_EQ(calls[0].a, 10);
  EXPECT_EQ(calls[0].b, 20);
  EXPECT_EQ(calls[0].clientData, &clientData);
  EXPECT_EQ(calls[1].data, (Bytes{7, 8, 9}));
  EXPECT_EQ(calls[2].a, 99); // word 5
  EXPECT_EQ(calls[2].b, 8);  // the pick, word 0
  EXPECT_EQ(calls[2].points, (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(calls[2].clientData, &clientData);
}

// The message in the command area, as an application hands it over.
TEST_F(ViewerProtocol, SessionManagerAPCCBDispatchesTheCommandArea) {
  int clientData = 0;
  const int32_t tool = evue::RegisterPickTool(Tool, &clientData);
  taviron::testing::PutCommand(connection_, ViewerBytes::Message(EVUE_MSG_PICK_TOOL, {0, 0, 0, 0, 0, 0, 0, tool}));
  calls.clear();
  EXPECT_EQ(evue_SessionManagerAPCCB(connection_), 42);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].clientData, &clientData);
  // Handle 0 names no registration, so the message is well formed but has nobody to call.
  taviron::testing::PutCommand(connection_, CallbackMessage(0, 0, {}));
  EXPECT_EQ(evue_SessionManagerAPCCB(connection_), 0);
  EXPECT_EQ(evue_SessionManagerAPCCB(nullptr), 0);
}

// evue_AddCallback hands the viewer a handle: the message that comes back with it calls the
// function with its client data, and the removal names the same handle; once removed as often as
// added, the messages for it call nothing.
TEST_F(ViewerProtocol, AddCallbackSendsAHandleThatCallsBack) {
  InProcessViewer viewer;
  ErrorSlot err;
  Evue_Connection *connection = evue_Open(nullptr, &err);
  ASSERT_NE(connection, nullptr);
  int clientData = 0;
  evue_AddCallback(connection, 3, 4, Callback, &clientData, &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(viewer.commands.size(), 1u);
  const Bytes &add = viewer.commands[0];
  // The header and five words: the two values, the handle at byte 16, and two more, of which the
  // one at byte 20 must be 0.
  ASSERT_EQ(add.size(), 28u);
  EXPECT_EQ(ViewerBytes::Get(add, 0), EVUE_OP_ADD_CALLBACK);
  EXPECT_EQ(ViewerBytes::Get(add, 8), 3);
  EXPECT_EQ(ViewerBytes::Get(add, 12), 4);
  const int32_t handle = ViewerBytes::Get(add, 16);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(ViewerBytes::Get(add, 20), 0); // no address leaves the process

  // The message carries the values 10 and 20, while the callback was added for 3 and 4. The handle
  // alone decides which function is called.
  const Bytes message = CallbackMessage(handle, 2, {5, 6});
  auto dispatch = [&] {
    calls.clear();
    return evue::Dispatch(message.data(), static_cast<int64_t>(message.size()));
  };
  EXPECT_EQ(dispatch(), 5);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].clientData, &clientData);
  EXPECT_EQ(calls[0].data, (Bytes{5, 6}));

  // Other values but the same function and client data, so the registration is shared and now
  // counts two additions. The first removal below brings it to one and the second to none.
  evue_AddCallback(connection, 5, 6, Callback, &clientData, &err); // the same function again
  EXPECT_EQ(ViewerBytes::Get(viewer.commands.back(), 16), handle);
  evue_RemoveCallback(connection, 3, 4, Callback, &clientData, &err);
  EXPECT_EQ(ViewerBytes::Get(viewer.commands.back(), 0), EVUE_OP_REMOVE_CALLBACK);
  EXPECT_EQ(ViewerBytes::Get(viewer.commands.back(), 16), handle);
  EXPECT_EQ(dispatch(), 5); // still added once
  evue_RemoveCallback(connection, 5, 6, Callback, &clientData, &err);
  EXPECT_EQ(dispatch(), 0);
  EXPECT_TRUE(calls.empty());
  evue_AddCallback(connection, 3, 4, Callback, &clientData, &err);
  // The message still holds the first handle, so this passes only if adding the pair again gives
  // that same handle back.
  EXPECT_EQ(dispatch(), 5);
  evue_Close(connection, &err);
}

// An addition that never reaches the viewer (no connection, or a viewer that refuses it) registers
// nothing: the caller's one removal of the one addition that went out ends the callback, and the
// messages naming its handle call nothing more.
TEST_F(ViewerProtocol, AFailedAddCallbackLeavesNoRegistration) {
  InProcessViewer viewer;
  ErrorSlot err;
  Evue_Connection *connection = evue_Open(nullptr, &err);
  ASSERT_NE(connection, nullptr);
  int clientData = 0;
  const struct {
    const char *what;
    bool connected;
  } cases[] = {{"no connection", false}, {"refused by the viewer", true}};
  // Each round adds once successfully, fails once and removes once, so it leaves no registration
  // behind for the next.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    viewer.result = 0;
    evue_AddCallback(connection, 3, 4, Callback, &clientData, &err);
    ASSERT_FALSE(err);
    const int32_t handle = ViewerBytes::Get(viewer.commands.back(), 16);
    viewer.result = EVUE_STATUS_WRITE_ERROR;
    viewer.report = "refused";
    // Uses the same function and client data as the addition that succeeded, so a failed addition
    // that still counted would raise that registration to two.
    evue_AddCallback(c.connected ? connection : nullptr, 5, 6, Callback, &clientData, &err);
    EXPECT_TRUE(err);
    viewer.result = 0;
    evue_RemoveCallback(connection, 3, 4, Callback, &clientData, &err);
    EXPECT_FALSE(err);
    const Bytes message = CallbackMessage(handle, 0, {});
    calls.clear();
    // Had the failed addition been counted, one registration would be left after the removal and
    // this would call the function and return 5.
    EXPECT_EQ(evue::Dispatch(message.data(), static_cast<int64_t>(message.size())), 0);
    EXPECT_TRUE(calls.empty());
  }
  evue_Close(connection, &err);
}

} // namespace
