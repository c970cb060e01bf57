// The viewer command protocol: sending commands through the session manager or into the
// in-process handler, waiting for feedback and status, command chains and the header-only
// commands.
#include <cstdint>

#include "esmg.h"
#include "evue.h"
#include "evue_internal.h"
#include "guard.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;

namespace {

constexpr const char *kInvalidConnection = "Invalid viewer connection";

// Stores the report of a viewer status in the slot, above what the slot held (or above
// previous, which it takes over); nothing for status 0.
void ReportStatus(Eerr_ErrorReport **err, int32_t status, const char *reporter,
                  Eerr_ErrorReport *previous = nullptr) {
  Eerr_ErrorReport *report = evue_CreateErrorReportFromStatus(status, reporter, previous);
  if (!report) return;
  if (err)
    *err = lower::JoinChains(report, *err);
  else
    eerr_DeleteErrorReportEx(&report);
}

int32_t FirstWord(const Esmg_Protocol *record) {
  return record->w[3].i >= 4 && record->w[4].bytes ? evue::LoadInt(record->w[4].bytes) : -1;
}

// The waits' tests: a feedback reply is a message whose first word is the feedback opcode; a
// status reply is a message of exactly 4 bytes.
int32_t IsFeedback(Esmg_Protocol *record, void *) {
  return record->type == ESMG_PROTOCOL_VIEWER_COMMAND && FirstWord(record) == EVUE_OP_FEEDBACK;
}
int32_t IsStatus(Esmg_Protocol *record, void *) {
  return record->type == ESMG_PROTOCOL_VIEWER_COMMAND && record->w[3].i == 4 && record->w[4].bytes;
}

// The next status message for the connection, or null when the wait ended without one.
Esmg_Protocol *WaitForStatus(Evue_Connection *connection) {
  return esmg_WaitForProtocolWithFunc(connection->viewerHandle, ESMG_PROTOCOL_VIEWER_COMMAND,
                                      IsStatus, connection);
}

// Sends one command for the connection; the reports name the reporter.
void Send(Evue_Connection *connection, const void *command, const char *reporter,
          Eerr_ErrorReport **err) {
  if (!connection) {
    lower::Report(err, reporter, 3, kInvalidConnection);
    return;
  }
  if (connection->viewerHandle == 0) {
    Evue_ViewerHandler handler = connection->handler;
    if (!handler) {
      // Neither a viewer nor a handler takes the command: it goes nowhere.
      lower::Report(err, reporter, 5, "The viewer connection has neither a viewer nor a handler");
      return;
    }
    lower::CalleeReport inner;
    const int32_t status = handler(connection, &inner);
    if (status != EVUE_STATUS_OK) ReportStatus(err, status, reporter, inner.Release());
    return;
  }
  if (!command) {
    lower::Report(err, reporter, 4, "Invalid viewer command");
    return;
  }
  // The length counts the header; 0 marks a command of the header alone.
  const auto *bytes = static_cast<const unsigned char *>(command);
  const int32_t length = evue::LoadInt(bytes + 4);
  if (length < 0 || (length > 0 && length < evue::kHeaderSize) || length > evue::kAreaSize) {
    lower::Report(err, reporter, 2, "Invalid viewer command length %d", length);
    return;
  }
  if (!connection->ready) {
    connection->ready = esmg_IsProcessReady(connection->viewerHandle, nullptr);
    if (!connection->ready) {
      lower::Report(err, reporter, 1, "Viewer is not ready to receive commands, Please try again...");
      return;
    }
  }
  const int32_t count = length == 0 ? evue::kHeaderSize : length;
  // A command the session manager did not take never reaches the viewer.
  if (!esmg_Broadcast(esmg_IsSessionManager() ? ESMG_DEST_PROCESS : ESMG_DEST_NONE, 0,
                      ESMG_PROTOCOL_VIEWER_COMMAND, static_cast<int>(connection->viewerHandle),
                      static_cast<int>(count), bytes))
    ReportStatus(err, EVUE_STATUS_WRITE_ERROR, reporter);
}

// Fills the header of a command without payload and sends it.
void SendHeaderOnly(Evue_Connection *connection, int32_t opcode, Eerr_ErrorReport **err) {
  evue::CommandWriter(connection, opcode, 0);
  evue_SendCommandNoWait(connection, connection->command, err);
}

} // namespace

namespace taviron::evue {

bool Query(Evue_Connection *connection, Eerr_ErrorReport **err, bool *sent) {
  if (sent) *sent = false;
  lower::CalleeReport inner;
  evue_SendCommandNoWait(connection, connection->command, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return false;
  }
  if (sent) *sent = true;
  if (evue_GetFeedback(connection) != EVUE_STATUS_OK) {
    ReportReadError(err);
    return false;
  }
  return true;
}

} // namespace taviron::evue

extern "C" {

void evue_SendCommandNoWait(Evue_Connection *connection, const void *command,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Send(connection, command, "evue_SendCommandNoWait", err);
} TAVIRON_GUARD_VOID(err)

void evue_SendCommand(Evue_Connection *connection, const void *command, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Send(connection, command, "evue_SendCommand", err);
} TAVIRON_GUARD_VOID(err)

void evue_SendQuery(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!connection) {
    lower::Report(err, "evue_SendQuery", 1, kInvalidConnection);
    return;
  }
  evue::Query(connection, err);
} TAVIRON_GUARD_VOID(err)

int32_t evue_GetFeedback(Evue_Connection *connection) try {
  if (!connection) return EVUE_STATUS_READ_ERROR;
  if (connection->handler) return EVUE_STATUS_OK;
  // Without a viewer no reply comes.
  if (connection->viewerHandle == 0) return EVUE_STATUS_READ_ERROR;
  Esmg_Protocol *record = esmg_WaitForProtocolWithFunc(
      connection->viewerHandle, ESMG_PROTOCOL_VIEWER_COMMAND, IsFeedback, connection);
  // No reply at all is a failed read, whatever the reply area held before.
  if (!record) return EVUE_STATUS_READ_ERROR;
  const int32_t result = evue::TakeFeedback(connection, record->w[4].bytes, record->w[3].i);
  esmg_FreeProtocol(record);
  return result;
} TAVIRON_GUARD_QUIET(EVUE_STATUS_READ_ERROR)

int32_t evue_GetStatus(Evue_Connection *connection) try {
  if (!connection) return EVUE_STATUS_READ_ERROR;
  if (connection->handler) return connection->status;
  if (connection->viewerHandle == 0) return EVUE_STATUS_READ_ERROR;
  Esmg_Protocol *record = WaitForStatus(connection);
  if (!record) return EVUE_STATUS_READ_ERROR;
  const int32_t status = evue::LoadInt(record->w[4].bytes);
  esmg_FreeProtocol(record);
  return status;
} TAVIRON_GUARD_QUIET(EVUE_STATUS_READ_ERROR)

void evue_SendMultipleCommands(Evue_Connection *first, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!first) {
    lower::Report(err, "SendMultipleCommands", 1, kInvalidConnection);
    return;
  }
  if (first->handler) {
    evue_SendCommandNoWait(first, first->command, err);
    return;
  }
  for (Evue_Connection *record = first; record; record = record->next) {
    lower::CalleeReport inner;
    evue_SendCommandNoWait(record, record->command, &inner);
    if (inner) {
      lower::PassOn(err, inner);
      return;
    }
  }
  ReportStatus(err, evue_GetStatus(first), "SendMultipleCommands");
} TAVIRON_GUARD_VOID(err)

void evue_TestCommunications(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!connection) {
    lower::Report(err, "evue_TestCommunications", 1, kInvalidConnection);
    return;
  }
  lower::CalleeReport inner;
  SendHeaderOnly(connection, EVUE_OP_TEST_COMMUNICATIONS, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return;
  }
  if (connection->viewerHandle) {
    if (Esmg_Protocol *record = WaitForStatus(connection)) {
      esmg_FreeProtocol(record);
      return;
    }
  }
  ReportStatus(err, EVUE_STATUS_READ_TIMEOUT, "evue_TestCommunications");
} TAVIRON_GUARD_VOID(err)

void evue_EnableStatusChecking(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!connection) {
    lower::Report(err, "evue_EnableStatusChecking", 1, kInvalidConnection);
    return;
  }
  SendHeaderOnly(connection, EVUE_OP_ENABLE_STATUS_CHECKING, err);
} TAVIRON_GUARD_VOID(err)

void evue_DisableStatusChecking(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!connection) {
    lower::Report(err, "evue_DisableStatusChecking", 1, kInvalidConnection);
    return;
  }
  SendHeaderOnly(connection, EVUE_OP_DISABLE_STATUS_CHECKING, err);
} TAVIRON_GUARD_VOID(err)

void evue_GetLastStatus(Evue_Connection *connection, int32_t *status, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!connection) {
    lower::Report(err, "evue_GetLastStatus", 1, kInvalidConnection);
    return;
  }
  evue::CommandWriter(connection, EVUE_OP_GET_LAST_STATUS, 12);
  int32_t value = 0;
  if (evue::Query(connection, err) && evue::ReplyReader(connection).Int(8, &value, err) && status)
    *status = value;
} TAVIRON_GUARD_VOID(err)

int32_t evue_MenuGetPipe(Evue_Connection *connection, int32_t *pipe, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!connection) {
    lower::Report(err, "evue_MenuGetPipe", 1, kInvalidConnection);
    return 0;
  }
  evue::CommandWriter(connection, EVUE_OP_MENU_PIPE, 12);
  evue_SendCommandNoWait(connection, connection->command, err);
  if (pipe) *pipe = connection->menuPipe;
  return connection->menuPipe;
} TAVIRON_GUARD(err, 0)

} // extern "C"
