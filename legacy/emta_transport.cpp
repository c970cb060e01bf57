// Moving commands, replies and data phases between the tape client and its server: over the
// tape's socket, or to the executor inside this process.
#include "emta.h"
#include "emta_internal.h"
#include "etap_internal.h"

#include "efio.h"
#include "emsc.h"
#include "eskt.h"
#include "guard.h"

#include <sys/time.h>

#include <atomic>
#include <cerrno>

namespace {

// Carries commands, replies and data phases by one of two routes, chosen by the tape's mode. In
// process, emta_SendCommand leaves the command in the tape record, emta_RecvCommand runs the
// executor on it and finds the reply in the same field, and a data phase travels as the single
// buffer in pendingData. Over sockets, replies and data phases go through WaitFor before each
// transfer. sentCount and receivedCount advance with the traffic on both routes, and losing the
// connection while receiving a reply levels them.
std::atomic<int32_t> waitMilliseconds{60000};

enum class Ready { Yes, TimedOut, Failed };

// Waits until the socket can be read (or written): interrupted waits are repeated.
Ready WaitFor(int32_t socket, bool write) {
  // Allocated once for all passes; every way out of the loop leads to the free at the end.
  Efio_FdSet *set = efio_NewFdSet();
  if (!set) return Ready::Failed;
  Ready ready = Ready::Failed;
  for (;;) {
    // select overwrites the set and may change the timeout, so both are rebuilt on each pass. An
    // interrupted wait therefore starts again with the full interval.
    efio_FD_ZERO(set);
    if (efio_FD_SET(socket, set) < 0) break;
    const int32_t wait = waitMilliseconds.load();
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000, which keeps the
    // second part below one million.
    timeval timeout{wait / 1000, (wait % 1000) * 1000};
    const int32_t result = efio_Select(socket + 1, write ? nullptr : set, write ? set : nullptr, nullptr, &timeout);
    if (result < 0 && errno == EINTR) continue;
    if (result == 0) ready = Ready::TimedOut;
    if (result > 0 && efio_FD_ISSET(socket, set)) ready = Ready::Yes;
    break;
  }
  emsc_HeapFree(set);
  return ready;
}

bool InProcess(const Emta_Tape *tape) { return tape->mode == EMTA_MODE_IN_PROCESS; }

} // namespace

namespace taviron::emta {

void BreakConnection(Emta_Tape *tape) {
  if (tape->readSocket >= 0) eskt_CloseSocket(tape->readSocket);
  // Both directions may share one descriptor, which must be closed only once: a second close could
  // hit a descriptor reopened elsewhere in the process.
  if (tape->writeSocket >= 0 && tape->writeSocket != tape->readSocket) eskt_CloseSocket(tape->writeSocket);
  tape->readSocket = tape->writeSocket = -1;
  // Levels the counts, so that a command whose reply was lost with the connection no longer counts
  // as unanswered.
  tape->receivedCount = tape->sentCount;
}

int32_t WaitMilliseconds() { return waitMilliseconds.load(); }
// At least 1: with a zero timeout select returns at once, and the loops that repeat after a
// timeout would spin.
void SetWaitMilliseconds(int32_t milliseconds) { waitMilliseconds.store(milliseconds > 0 ? milliseconds : 1); }

} // namespace taviron::emta

extern "C" {

int32_t emta_SendCommand(Emta_Tape *tape, const Emta_Command *command) try {
  if (!tape || !command) return -1;
  if (InProcess(tape)) {
    ++tape->sentCount;
    tape->command.opcode[0] = command->opcode[0];
    tape->command.opcode[1] = command->opcode[1];
    tape->command.argument = command->argument;
    return 0;
  }
  if (emta_SendProtocol(tape->writeSocket, command) < 0) return -1;
  // Counted only after the send succeeded, so a failed send leaves no reply owed.
  ++tape->sentCount;
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t emta_RecvCommand(Emta_Tape *tape) try {
  if (!tape) return -1;
  if (InProcess(tape)) {
    // Taken before the executor runs, to detect whether it replied. With 5 sent and 4 received, a
    // reply raises sentCount to 6; it is put back to 5, and receivedCount becomes 5 as well.
    const int32_t sent = tape->sentCount;
    const int32_t result = etap_ExecCommand(tape);
    ++tape->receivedCount;
    // The executor's reply went through emta_SendCommand and was counted sent once more; a
    // handler that ended without a reply counted nothing.
    if (tape->sentCount > sent) --tape->sentCount;
    return result;
  }
  // An opcode left from an earlier exchange would end the loop before anything was read.
  emta_ClearCommand(&tape->command);
  while (tape->command.opcode[0] == ' ') {
    switch (WaitFor(tape->readSocket, false)) {
    case Ready::TimedOut: continue; // a reply is waited for without limit
    case Ready::Failed:
      taviron::emta::BreakConnection(tape);
      return -1;
    case Ready::Yes: break;
    }
    if (emta_RecvProtocol(tape->readSocket, &tape->command) < 0) {
      taviron::emta::BreakConnection(tape);
      return -1;
    }
    // A command with a blank first opcode character is counted too, but the loop goes on to the
    // next one.
    ++tape->receivedCount;
  }
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t emta_ConnectionDataInput(Emta_Tape *tape, Ebuf_Buffer *buffer) try {
  if (!tape || ChkBuffer(buffer) < 0 || buffer->writePosition == buffer->size) return -1;
  if (InProcess(tape)) {
    Ebuf_Buffer *pending = tape->pendingData;
    if (!pending) return -1;
    // Detached before the copy: the phase is used up even when the transfer fails.
    tape->pendingData = nullptr;
    const int32_t moved = TransferBuffer(buffer, pending, pending->writePosition - pending->readPosition);
    FreeBuffer(pending);
    return moved;
  }
  // Succeeds only once the buffer is full. The time limit applies to each wait, not to the whole
  // phase, and follows SetWaitMilliseconds. On failure the bytes received so far stay in the
  // buffer and the sockets stay open.
  while (buffer->writePosition < buffer->size) {
    const Ready ready = WaitFor(tape->readSocket, false);
    if (ready != Ready::Yes) return -1; // 60 seconds of silence end the data phase
    const int32_t got = eskt_Read(tape->readSocket, buffer->data + buffer->writePosition,
                                  buffer->size - buffer->writePosition);
    if (got < 0) return -1;
    if (got == 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return -1; // the peer closed
    }
    // The bytes already lie in the buffer, so no source is passed; the loop relies on
    // writePosition moving on.
    CopyToBuffer(buffer, nullptr, got);
  }
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t emta_ConnectionDataOutput(Emta_Tape *tape, Ebuf_Buffer *buffer) try {
  if (!tape || ChkBuffer(buffer) < 0 || buffer->writePosition == buffer->readPosition) return -1;
  const int32_t unread = buffer->writePosition - buffer->readPosition;
  if (InProcess(tape)) {
    // The phase gets its own copy, so the caller keeps its buffer. An earlier pending phase is
    // replaced only after this copy has succeeded.
    Ebuf_Buffer *pending = NewBuffer(unread);
    if (!pending) return -1;
    if (TransferBuffer(pending, buffer, unread) < 0) {
      FreeBuffer(pending);
      return -1;
    }
    FreeBuffer(tape->pendingData); // a phase nobody took is dropped, not leaked
    tape->pendingData = pending;
    return 0;
  }
  // A write may take only part of the data; each pass offers what is still unread.
  while (buffer->writePosition > buffer->readPosition) {
    const Ready ready = WaitFor(tape->writeSocket, true);
    if (ready == Ready::TimedOut) continue; // a send never times out
    if (ready == Ready::Failed) return -1;
    const int32_t put = eskt_Write(tape->writeSocket, buffer->data + buffer->readPosition,
                                   buffer->writePosition - buffer->readPosition);
    if (put < 0) return -1;
    if (put == 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return -1;
    }
    CopyFromBuffer(buffer, nullptr, put);
  }
  return 0;
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"
