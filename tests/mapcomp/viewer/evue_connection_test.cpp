// The viewer connection without a session manager: the record, copies and chains, opening
// without a session and in-process, and the table of viewer statuses.
#include "evue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "esmg.h"
#include "fake_viewer.h"
#include "taviron_testing.h"
#include "viewer_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::InProcessViewer;
using taviron::testing::Reported;
using taviron::testing::ReportedWarning;

class ViewerConnection : public taviron::testing::FolderTest {};

TEST_F(ViewerConnection, NewRecordHasItsDefaults) {
  ErrorSlot err;
  // Null has to give the default name "viewer" and a given name has to be kept. The cast gives the
  // braced list a single element type, which a bare nullptr beside a string literal would not.
  for (const char *name : {static_cast<const char *>(nullptr), "second viewer"}) {
    Evue_Connection *connection = evue_ConnectionCreate(name, &err);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(err);
    EXPECT_STREQ(connection->name, name ? name : "viewer");
    EXPECT_EQ(connection->next, nullptr);
    EXPECT_EQ(connection->handler, nullptr);
    EXPECT_EQ(connection->timeout, EVUE_DEFAULT_TIMEOUT);
    // A new record has no viewer behind it yet, so its status, pipe, handle, ready flag and
    // reserved words must all start at zero.
    for (int32_t word : {connection->reserved, connection->status, connection->reserved2[0], connection->reserved2[1],
                         connection->reserved2[2], connection->menuPipe, connection->viewerHandle, connection->ready})
      EXPECT_EQ(word, 0);
    evue_SetTimeout(connection, 45, &err);
    EXPECT_EQ(connection->timeout, 45);
    evue_ConnectionDelete(connection);
  }
  // The callable tells the sweep by its result whether a record was made. It deletes whatever it
  // got, so a failed creation also passes null to evue_ConnectionDelete, which has to accept it.
  taviron::testing::SweepAllocationFailures(
      [](Eerr_ErrorReport **e) {
        Evue_Connection *made = evue_ConnectionCreate("v", e);
        evue_ConnectionDelete(made);
        return made != nullptr;
      },
      {.reports = false});
}

TEST_F(ViewerConnection, CopiesAreWholeWithTheirOwnName) {
  ErrorSlot err;
  Evue_Connection *source = evue_ConnectionCreate("source", &err);
  Evue_Connection *other = evue_ConnectionCreate("other", &err);
  source->next = other;
  source->viewerHandle = 31;
  source->ready = 1;
  // The first and last bytes of the command area are marked, so a copy that starts late or stops
  // one byte short shows up in the comparison below.
  source->command[0] = 7;
  source->command[EVUE_AREA_SIZE - 1] = 9;
  source->reply[100] = 5;

  // A null target asks for a new record, which the caller then owns.
  Evue_Connection *copy = evue_ConnectionCopy(source, nullptr, &err);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->name, source->name);
  EXPECT_STREQ(copy->name, "source");
  // Only the pointer is copied, not the records behind it: source and copy now share other, and
  // deleting both with their chains would free it twice.
  EXPECT_EQ(copy->next, other);
  // The compared span runs from the start of command to the end of ready, so whatever is laid out
  // between them is covered too. The name pointer differs on purpose and has its own checks above.
  EXPECT_EQ(std::memcmp(&copy->command, &source->command, offsetof(Evue_Connection, ready) + sizeof(int32_t) -
                                                              offsetof(Evue_Connection, command)),
            0);

  // Into a given record: its name is replaced, the rest overwritten.
  EXPECT_EQ(evue_ConnectionCopy(other, copy, &err), copy);
  EXPECT_STREQ(copy->name, "other");
  // The 31 taken over from source must give way to the 0 of other, which shows that the whole
  // record is overwritten and not only the name.
  EXPECT_EQ(copy->viewerHandle, 0);
  EXPECT_EQ(copy->next, nullptr);

  // Memory running out leaves the given target as it was.
  {
    // The new name has to be allocated before the target is changed; freeing the old name first
    // would leave copy without a valid one. The braces end the forced failure before the next
    // calls.
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(evue_ConnectionCopy(source, copy, &err), nullptr);
  }
  EXPECT_STREQ(copy->name, "other");
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        Evue_Connection *made = evue_ConnectionCopy(source, nullptr, e);
        if (made) made->next = nullptr; // the chain behind it is the source's
        evue_ConnectionDelete(made);
        return made != nullptr;
      },
      {.reports = false});

  // Deleting a record deletes its chain, so source has to let go of other, which is deleted by
  // itself below. The copy needs no such cut, because its last successful copy came from other and
  // left its next null.
  source->next = nullptr;
  evue_ConnectionDelete(copy);
  evue_ConnectionDelete(source);
  evue_ConnectionDelete(other);
}

TEST_F(ViewerConnection, AddNewCommandAppendsTheCurrentCommandToAChain) {
  ErrorSlot err;
  // This record is both the head of the chain and the template: its command area is refilled for
  // each opcode and copied into a new record at the end.
  Evue_Connection *first = evue_ConnectionCreate(nullptr, &err);
  Evue_Connection *last = first;
  for (int32_t opcode : {11, 12, 13}) {
    first->command[0] = static_cast<unsigned char>(opcode);
    // From the second round on first->next is already set, so the new record must not keep the
    // copied pointer: the record for 12 would point back to the one for 11 and the walk below
    // would never end.
    ASSERT_EQ(evue_AddNewCommand(&last->next, first, nullptr, &err), last->next);
    last = last->next;
  }
  // The walk starts behind first, whose own command area still holds 13 from the last round and
  // would add an extra entry.
  std::string opcodes;
  for (Evue_Connection *record = first->next; record; record = record->next)
    opcodes += std::to_string(record->command[0]) + " ";
  EXPECT_EQ(opcodes, "11 12 13 ");
  // Without a place to go the copy is only returned.
  Evue_Connection *loose = evue_AddNewCommand(nullptr, last, nullptr, &err);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(last->next, nullptr);
  evue_ConnectionDelete(loose);
  evue_ConnectionDelete(first); // the whole chain
}

TEST_F(ViewerConnection, StatusTable) {
  struct Case {
    int32_t status, code;
    const char *message;
  };
  // The named statuses map to codes 1 to 12. The last three rows have no entry of their own; the
  // raw status 5 among them shows that the lookup goes by status and not by code, since code 5
  // belongs to the file format error.
  const Case cases[] = {{EVUE_STATUS_WRITE_ERROR, 1, "Error Writing to Pipe."},
                        {EVUE_STATUS_READ_ERROR, 2, "Error Reading Pipe."},
                        {EVUE_STATUS_WRITE_TIMEOUT, 3, "Write to Pipe Timeout."},
                        {EVUE_STATUS_READ_TIMEOUT, 4, "Read from Pipe Timeout."},
                        {EVUE_STATUS_FILE_FORMAT, 5, "Incorrect File Format."},
                        {EVUE_STATUS_KERNEL_FILE, 6, "Invalid Kernel File."},
                        {EVUE_STATUS_PSEUDOCOLOR_LAYER, 7, "Invalid Pseudocolor Layer."},
                        {EVUE_STATUS_RED_LAYER, 8, "Invalid Red Layer."},
                        {EVUE_STATUS_GREEN_LAYER, 9, "Invalid Green Layer."},
                        {EVUE_STATUS_BLUE_LAYER, 10, "Invalid Blue Layer."},
                        {EVUE_STATUS_UNNAMED, 11, " ?????????????  ."},
                        {EVUE_STATUS_MAP_COMPOSITION, 12, "Invalid Map Composition."},
                        {5, EVUE_UNKNOWN_STATUS_CODE, "Unknown Error Message."},
                        {102, EVUE_UNKNOWN_STATUS_CODE, "Unknown Error Message."},
                        {-1, EVUE_UNKNOWN_STATUS_CODE, "Unknown Error Message."}};
  for (const Case &c : cases) {
    // Each case hands over an earlier report, which must end up behind the new one as its next. It
    // is therefore not deleted separately; only the head is.
    Eerr_ErrorReport *previous = eerr_CreateErrorReport("inner", 9, EERR_FATAL, nullptr, "below");
    Eerr_ErrorReport *report = evue_CreateErrorReportFromStatus(c.status, "caller", previous);
    EXPECT_TRUE(ReportedWarning(report, "caller", c.code, c.message)) << c.status;
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->next, previous);
    eerr_DeleteErrorReportEx(&report);
  }
  // Status 0 is no report; a previous report handed over is freed.
  EXPECT_EQ(evue_CreateErrorReportFromStatus(EVUE_STATUS_OK, "caller", nullptr), nullptr);
  EXPECT_EQ(evue_CreateErrorReportFromStatus(
                EVUE_STATUS_OK, "caller", eerr_CreateErrorReport("inner", 9, EERR_FATAL, nullptr, "below")),
            nullptr);
}

TEST_F(ViewerConnection, OpenWithoutSessionManager) {
  // The expected errors depend on this process having no session, so that is checked before any
  // open is tried.
  ASSERT_EQ(esmg_SessionIsStarted(), 0);
  ErrorSlot err;
  EXPECT_EQ(evue_Open("my viewer", &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_Open", 1,
                       "Calling process is not registered with Session Manager, cannot connect to my viewer"));
  // Without a name the message falls back to "viewer", the same default a new record gets.
  EXPECT_EQ(evue_Open(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_Open", 1,
                       "Calling process is not registered with Session Manager, cannot connect to viewer"));
  EXPECT_EQ(evue_OpenBypass("v2", &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_OpenBypass", 1,
                       "Calling process is not registered with Session Manager, cannot connect to v2"));
}

// In the viewer process itself an open makes an in-process connection, without a session;
// the bypass still goes through the session manager.
TEST_F(ViewerConnection, TheViewerItselfOpensInProcess) {
  // While this object lives the process counts as the viewer. It has to exist before evue_Open,
  // which would otherwise fail as in the test above.
  InProcessViewer viewer;
  ErrorSlot err;
  Evue_Connection *connection = evue_Open("anything", &err);
  ASSERT_NE(connection, nullptr) << taviron::testing::Chain(err);
  // The requested name is not used in-process: "anything" still gives "viewer". Commands go to the
  // handler, so the viewer handle stays 0.
  EXPECT_STREQ(connection->name, "viewer");
  EXPECT_EQ(connection->viewerHandle, 0);
  EXPECT_NE(connection->handler, nullptr);
  evue_Close(connection, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(evue_OpenBypass("anything", &err), nullptr);
  EXPECT_TRUE(Reported(err, "evue_OpenBypass", 1));

  taviron::testing::SweepAllocationFailures([](Eerr_ErrorReport **e, taviron::testing::Failing kind) {
    Evue_Connection *made = evue_Open(nullptr, e);
    // The exact message is checked for heap failures only; for another kind of failure the
    // callable just returns whether a connection was made.
    if (!made && kind == taviron::testing::Failing::Heap) {
      EXPECT_TRUE(Reported(*e, "evue_Open", 1, "Can't get enough memory internally"));
    }
    evue_Close(made, nullptr);
    return made != nullptr;
  });
}

TEST_F(ViewerConnection, VersionLineAndTimers) {
  taviron::testing::CapturedOutput output;
  evue_c_version();
  evue_StartTimer();
  evue_StopTimer();
  // The version line goes to standard error, with $Revision$ and $Date$ as literal text. Comparing
  // the whole output also shows that starting and stopping the timer prints nothing.
  EXPECT_EQ(output.Err(), "evue $Revision$ $Date$\n");
  EXPECT_EQ(output.Out(), "");
}

} // namespace
