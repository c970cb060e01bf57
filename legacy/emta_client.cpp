// The tape client: open a tape on a tape server or in this process, read, write, position, ask
// for its status, test the connection and close it, each as one request of the tape protocol.
#include "emta_internal.h"

#include "edlm.h"
#include "emsc.h"
#include "eskt.h"
#include "estr.h"
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace taviron::emta {
namespace {

// The index of a record here is the tape id callers hold, and a null element is a place whose tape
// was released. The table pointer itself is null until the first open, so each use of it checks
// for that.
Edlm_List *table = nullptr; // the open tapes (pointers to their records); one thread at a time

// emta_TapeOpen lends this string's characters to the connect call, so SetServerAddress must not
// replace it while an open is under way.
std::string serverPath = EMTA_SOCKET_PATH;
std::atomic<int32_t> serverPort{EMTA_PORT};

constexpr int32_t kPiece = 65536;         // a data phase is received in pieces of at most this
constexpr int32_t kLargestStatus = 4096;  // the longest status text taken from a server
constexpr int32_t kStatusWordDigits = 8;

// The number travels through errno because estr_ErrnoString takes no argument, so whatever errno
// held before the call is lost.
const char *ErrorText(int32_t number) {
  errno = number;
  return estr_ErrnoString();
}

// A table that holds no tape goes: it is built again by the next open.
void DropEmptyTable() {
  // Released places in the middle still count as elements, so zero is reached only after
  // TapeSlotRelease has trimmed the empty end of the list.
  if (table && edlm_CountList(table, nullptr) == 0) {
    edlm_FreeList(table);
    table = nullptr;
  }
}

// Returns the id of a place holding a fresh record, or -1. The lowest released place is taken
// first: with ids 0, 1 and 2 open and 1 closed, the next open gets 1 again. An id kept after its
// close can therefore come to mean another tape.
int32_t TapeSlotCreate() {
  if (!table) {
    table = edlm_InitList(static_cast<int32_t>(sizeof(Emta_Tape *)), 8, nullptr);
    if (!table) return -1;
  }
  // The record is made before a place is looked for, so running out of memory here leaves no
  // half-filled place to undo.
  Emta_Tape *record = NewTapeRecord();
  if (!record) {
    DropEmptyTable(); // a failed first open leaves no table behind
    return -1;
  }
  const int32_t count = edlm_CountList(table, nullptr);
  for (int32_t id = 0; id < count; ++id) { // a released place is used again
    auto **slot = static_cast<Emta_Tape **>(edlm_GetAddr(table, id, nullptr));
    if (slot && !*slot) {
      *slot = record;
      return id;
    }
  }
  // The elements are pointers, so the address of the local pointer is passed, not the record
  // itself. The index that comes back becomes the id.
  const int32_t id = edlm_Add(table, &record, nullptr);
  // The table did not take the record, so it still belongs to this function and must be freed
  // here.
  if (id < 0) {
    FreeTapeRecord(record);
    DropEmptyTable();
  }
  return id;
}

// Gives null for a negative id, one past the end, a released place or no table at all. The public
// calls rely on this to refuse an id that is not open, and the range is checked before the list is
// asked for an address.
Emta_Tape *TapeSlotFind(int32_t id) {
  if (!table || id < 0 || id >= edlm_CountList(table, nullptr)) return nullptr;
  auto **slot = static_cast<Emta_Tape **>(edlm_GetAddr(table, id, nullptr));
  return slot ? *slot : nullptr;
}

// Frees the record with all it holds and empties its place; the ids of the other tapes stay.
void TapeSlotRelease(int32_t id) {
  Emta_Tape *record = TapeSlotFind(id);
  // An id without a record is ignored, which lets the failure path of emta_TapeOpen call this
  // without checking first.
  if (!record) return;
  auto **slot = static_cast<Emta_Tape **>(edlm_GetAddr(table, id, nullptr));
  *slot = nullptr;
  // The place was emptied first, so the table does not point at a record that is being freed.
  FreeTapeRecord(record);
  // Only empty places at the end are removed, since deleting one in the middle would shift the ids
  // after it. With tapes at 0 and 2 and place 1 empty, releasing 2 deletes places 2 and 1 and
  // stops at 0.
  for (int32_t last = edlm_CountList(table, nullptr) - 1; last >= 0; --last) {
    auto **end = static_cast<Emta_Tape **>(edlm_GetAddr(table, last, nullptr));
    if (!end || *end) break;
    edlm_Delete(table, last, nullptr);
  }
  DropEmptyTable();
}

// The server (a copy, or null without one) and the record's name: 0, or -1.
int32_t TapeNameSplit(const char *text, char **server, Emta_Tape *record) {
  if (!text || !server || !record) return -1;
  *server = nullptr;
  // Only the first colon separates: "host:tape0" gives server "host" and name "tape0", "a:b:c"
  // gives "a" and "b:c", and "tape0" gives no server.
  const char *colon = std::strchr(text, ':');
  if (colon) {
    *server = lower::HeapCopy(text, static_cast<std::size_t>(colon - text));
    if (!*server) return -1;
  }
  char *name = estr_Duplicate(colon ? colon + 1 : text);
  if (!name) {
    // The copy is freed and the caller's pointer cleared together, because the caller frees that
    // pointer again on its own failure path.
    emsc_HeapFree(*server);
    *server = nullptr;
    return -1;
  }
  // The old name goes only once the new one exists, so a failed copy leaves the record's name as
  // it was.
  emsc_HeapFree(record->name);
  record->name = name;
  return 0;
}

int32_t Send(Emta_Tape *tape, char op0, char op1, int32_t argument) {
  Emta_Command command{{op0, op1}, argument};
  return emta_SendCommand(tape, &command);
}

// Sends the bytes as a data phase: 0, or the code of the failure (6, 7, 8).
int32_t SendData(Emta_Tape *tape, const void *bytes, int32_t n) {
  // The buffer is owned by this function and freed on each way out, so the send must be finished
  // with it when the call returns.
  lower::Owned<Ebuf_Buffer, FreeBuffer> buffer(NewBuffer(n));
  if (!buffer) return EMTA_ERR_MEMORY;
  if (CopyToBuffer(buffer.get(), bytes, n) < 0) return EMTA_ERR_BUFFER;
  return emta_ConnectionDataOutput(tape, buffer.get()) < 0 ? EMTA_ERR_SEND_DATA : 0;
}

// Receives a data phase of n bytes and keeps the first `keep` of them in `into`: 0, or the code
// of the failure (6, 9). A phase from a server is taken in pieces, never held whole; one that
// fails part way leaves the rest of its bytes on the stream, where the next reply would be read
// from them: the connection is closed, and the calls after it fail at once.
int32_t ReceiveData(Emta_Tape *tape, int32_t n, void *into, int32_t keep) {
  auto *out = static_cast<uint8_t *>(into);
  const bool whole = tape->mode == EMTA_MODE_IN_PROCESS; // the executor parked it whole
  // Only a server connection can be left out of step, so an in-process tape is not broken by a
  // failure here.
  const auto failed = [tape, whole](int32_t code) {
    if (!whole) BreakConnection(tape);
    return code;
  };
  // A phase of 0 bytes skips the loop and succeeds without touching the connection.
  for (int32_t done = 0; done < n;) {
    // For n = 150000 from a server the pieces are 65536, 65536 and 18928 bytes. In process a
    // single pass takes all n.
    const int32_t take = whole ? n : std::min(n - done, kPiece);
    lower::Owned<Ebuf_Buffer, FreeBuffer> piece(NewBuffer(take));
    if (!piece) return failed(EMTA_ERR_MEMORY);
    // A piece that arrives short counts as a failure too, because the bytes copied below are taken
    // to be exactly `take`.
    if (emta_ConnectionDataInput(tape, piece.get()) < 0 || piece->writePosition != take)
      return failed(EMTA_ERR_RECEIVE_DATA);
    // Bytes past `keep` are still received, to keep the stream in step, but not stored. With keep
    // = 100000 the pieces of 65536, 65536 and 18928 store 65536, 34464 and none, so `into` needs
    // room for `keep` bytes, not n.
    if (done < keep) std::memcpy(out + done, piece->data, static_cast<std::size_t>(std::min(take, keep - done)));
    done += take;
  }
  return 0;
}

// Reads the opcode from the record, so it must be called before another reply is received into it.
// The character is reported as a number, and the fixed -1 lets callers return the result directly.
int32_t Unrecognised(Eerr_ErrorReport **err, const char *reporter, const Emta_Tape *tape) {
  lower::Report(err, reporter, EMTA_ERR_OPCODE, "Unrecognized opcode: %d", static_cast<int>(tape->command.opcode[0]));
  return -1;
}

// A read started by emta_TapeReadInitiate waits for emta_TapeRead to collect its reply: another
// request sent meanwhile would take that reply as its own (or, in process, take the read's place).
bool RefusedWhilePending(const Emta_Tape *tape, Eerr_ErrorReport **err, const char *reporter) {
  // Equal counts mean no reply is outstanding. With 5 sent and 4 received, the fifth request still
  // waits for its reply and the new one is refused.
  if (tape->sentCount <= tape->receivedCount) return false;
  lower::Report(err, reporter, EMTA_ERR_PENDING, "Cannot execute request; request to server already pending");
  return true;
}

// Both fields hold the same socket, so it is closed once. Setting them to -1 makes a second call
// harmless and keeps a closed descriptor number from being used again.
void CloseConnection(Emta_Tape *tape) {
  if (tape->readSocket >= 0) eskt_CloseSocket(tape->readSocket);
  tape->readSocket = tape->writeSocket = -1;
}

} // namespace

// Affects later opens only, since a tape that is already connected keeps its socket. A negative
// port restores the fixed one just as 0 does.
void SetServerAddress(const char *socketPath, int32_t port) {
  serverPath = socketPath ? socketPath : EMTA_SOCKET_PATH;
  serverPort.store(port > 0 ? port : EMTA_PORT);
}

} // namespace taviron::emta

using namespace taviron::emta;
namespace lower = taviron::lower;

extern "C" {

int32_t emta_TapeOpen(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapeOpen";
  // The place is taken before the name is even parsed, so each later failure has to go through
  // `fail` to give it back.
  const int32_t id = TapeSlotCreate();
  if (id < 0) {
    lower::Report(err, kMe, EMTA_ERR_CREATE_ID, "Unable to create tape id");
    return -1;
  }
  Emta_Tape *tape = TapeSlotFind(id);
  char *server = nullptr;
  // Undoes whatever the open has reached so far. The socket is closed while the record that holds
  // its number still exists, because TapeSlotRelease frees that record.
  auto fail = [&] {
    if (tape) CloseConnection(tape);
    TapeSlotRelease(id);
    emsc_HeapFree(server);
    return -1;
  };
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return fail();
  }
  if (TapeNameSplit(name, &server, tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_PARSE_NAME, "Unable to parse server/tape name >%s<", name ? name : "");
    return fail();
  }
  // A tape without a server prefix, or with one that starts with a dot, is handled in this
  // process: "tape0" and ".:tape0" are local, "host:tape0" is remote. Only the first character of
  // the prefix is looked at.
  if (server && server[0] != '.') {
    tape->mode = EMTA_MODE_REMOTE;
    const int32_t socket = eskt_ConnectToServer(server, serverPath.c_str(), EMTA_SERVICE, serverPort.load(), StartServer);
    if (socket < 0) {
      lower::Report(err, kMe, EMTA_ERR_CONNECT, "Unable to connect to server >%s<", server);
      return fail();
    }
    tape->readSocket = tape->writeSocket = socket;
    // With SIGPIPE ignored, a write to a server that has gone fails with an error instead of
    // ending the process, so this comes before the first request.
    eskt_IgnoreSIGPIPE();
    eskt_SetNonBlocking(tape->readSocket);
    eskt_SetNonBlocking(tape->writeSocket);
  } else if (!LocalInit(tape)) {
    lower::Report(err, kMe, EMTA_ERR_MEMORY, "Out of memory");
    return fail();
  }
  // The terminating zero is counted and sent with the name, so "tape0" announces 6 bytes. The
  // announced length and the data phase after it must agree.
  const auto length = static_cast<int32_t>(std::strlen(tape->name) + 1);
  if (Send(tape, 'O', 'X', length) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
    return fail();
  }
  if (const int32_t code = SendData(tape, tape->name, length)) {
    lower::Report(err, kMe, code,
                  code == EMTA_ERR_MEMORY   ? "Out of memory"
                  : code == EMTA_ERR_BUFFER ? "Unable to copy from/to buffer"
                                            : "Unable to send data to server");
    return fail();
  }
  if (emta_RecvCommand(tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return fail();
  }
  const Emta_Command reply = tape->command;
  if (reply.opcode[0] == EMTA_REPLY_ERROR) {
    // A positive argument is an errno value, turned into text on this side. Zero or less carries
    // no errno and is reported as an unsupported device.
    if (reply.argument > 0)
      lower::Report(err, kMe, EMTA_ERR_OPEN, "Tape open error: %s", ErrorText(reply.argument));
    else
      lower::Report(err, kMe, EMTA_ERR_NOT_SUPPORTED, "Device not supported");
    return fail();
  }
  if (reply.opcode[0] != EMTA_REPLY_ACCEPTED) {
    Unrecognised(err, kMe, tape);
    return fail();
  }
  // The status is asked for at once to learn the version words. emta_TapeGetInfo returns nothing,
  // so a separate report is the only sign that it failed, and that report is then chained under
  // the one for the open.
  Emta_TapeInfo info{};
  lower::CalleeReport inner;
  emta_TapeGetInfo(id, &info, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kMe, EMTA_ERR_GET_INFO, "GetInfo failure");
    return fail();
  }
  // An older server only causes a printed warning, and the open still succeeds. The revision word
  // is tested as a signed number, so 80000000 hexadecimal and above counts as negative.
  if (info.words[EMTA_INFO_VERSION] < EMTA_VERSION || static_cast<int32_t>(info.words[EMTA_INFO_REVISION]) < 0) {
    Eerr_ErrorReport *warning = eerr_CreateErrorReport(
        kMe, EMTA_ERR_OLD_SERVER, EERR_WARNING, nullptr,
        "Tape server version, revison (%04ld, %04lo) is older than the current TAVIRON version, revision (%04ld, %04lo)",
        static_cast<long>(info.words[EMTA_INFO_VERSION]), static_cast<unsigned long>(info.words[EMTA_INFO_REVISION]),
        static_cast<long>(EMTA_VERSION), static_cast<unsigned long>(EMTA_REVISION));
    eerr_PrintErrorReportNoZAV(warning);
    eerr_DeleteErrorReportEx(&warning);
  }
  emsc_HeapFree(server);
  return id;
} TAVIRON_GUARD(err, -1)

void emta_TapeClose(int32_t id, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapeClose";
  Emta_Tape *tape = TapeSlotFind(id);
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return;
  }
  // None of the failures below returns early: the error is reported, but the connection and the id
  // are given up in each case, so the caller must not use or close the id again.
  if (Send(tape, 'C', ' ', 0) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
  } else if (emta_RecvCommand(tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
  } else if (tape->command.opcode[0] == EMTA_REPLY_ERROR) {
    lower::Report(err, kMe, EMTA_ERR_CLOSE, "Tape close error: %s", ErrorText(tape->command.argument));
  } else if (tape->command.opcode[0] != EMTA_REPLY_ACCEPTED) {
    Unrecognised(err, kMe, tape);
  }
  // This has to precede the release, which frees the record holding the socket number.
  CloseConnection(tape);
  TapeSlotRelease(id);
} TAVIRON_GUARD_VOID(err)

int32_t emta_TapeRead(char opcode, int32_t id, void *buffer, int32_t length, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapeRead";
  if (!buffer || length < 1) {
    lower::Report(err, kMe, EMTA_ERR_PARAMETERS, "Illegal paramters to function");
    return -1;
  }
  Emta_Tape *tape = TapeSlotFind(id);
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return -1;
  }
  // A pending request is the read that emta_TapeReadInitiate started: only its reply is taken.
  if (tape->sentCount <= tape->receivedCount && Send(tape, opcode, ' ', length) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
    return -1;
  }
  // After emta_TapeReadInitiate the request carried that call's opcode and length, and the ones
  // passed here were not sent. The reply can therefore announce more bytes than this buffer holds.
  if (emta_RecvCommand(tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return -1;
  }
  const Emta_Command reply = tape->command;
  if (reply.opcode[0] == EMTA_REPLY_ERROR) {
    // A positive argument is an errno value, while zero or less means the end of the media.
    if (reply.argument > 0)
      lower::Report(err, kMe, EMTA_ERR_READ, "Tape read error: %s", ErrorText(reply.argument));
    else
      lower::Report(err, kMe, EMTA_ERR_END_OF_MEDIA, "Attempt to read/write past end of media");
    return -1;
  }
  if (reply.opcode[0] != EMTA_REPLY_ACCEPTED) return Unrecognised(err, kMe, tape);
  const int32_t n = reply.argument;
  // No data phase is read for a count of zero, so callers must tell 0 from the -1 of a failure.
  if (n == 0) return 0; // a file mark
  if (n < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return -1;
  }
  // The whole announced phase is received, yet at most `length` bytes reach the buffer. If 8192
  // are announced for a buffer of 4096, the first 4096 are stored and the call still ends in the
  // EMSGSIZE error below.
  if (const int32_t code = ReceiveData(tape, n, buffer, length)) {
    lower::Report(err, kMe, code, code == EMTA_ERR_MEMORY ? "Out of memory" : "Failure receiving data from server");
    return -1;
  }
  if (n > length) { // more than the buffer holds: the rest was received and dropped
    lower::Report(err, kMe, EMTA_ERR_READ, "Tape read error: %s", ErrorText(EMSGSIZE));
    return -1;
  }
  return n;
} TAVIRON_GUARD(err, -1)

int32_t emta_TapeReadInitiate(char opcode, int32_t id, int32_t length, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapeReadInitiate";
  if (length < 1) {
    lower::Report(err, kMe, EMTA_ERR_PARAMETERS, "Illegal paramters to function");
    return -1;
  }
  Emta_Tape *tape = TapeSlotFind(id);
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return -1;
  }
  // One read at most can be outstanding on a tape, so a second start is refused until
  // emta_TapeRead has collected the first.
  if (RefusedWhilePending(tape, err, kMe)) return -1;
  if (Send(tape, opcode, ' ', length) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
    return -1;
  }
  // The reply is not waited for, so success means only that the request went out. An error of the
  // read itself appears in emta_TapeRead.
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t emta_TapeWrite(char opcode, int32_t id, const void *data, int32_t length, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapeWrite";
  if (!data || length < 1) {
    lower::Report(err, kMe, EMTA_ERR_PARAMETERS, "Illegal paramters to function");
    return -1;
  }
  Emta_Tape *tape = TapeSlotFind(id);
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return -1;
  }
  if (RefusedWhilePending(tape, err, kMe)) return -1;
  // The buffer is filled before the command goes out. Once the command has announced `length`
  // bytes, a failure to build them would leave the server waiting for data that does not come.
  lower::Owned<Ebuf_Buffer, FreeBuffer> buffer(NewBuffer(length));
  if (!buffer) {
    lower::Report(err, kMe, EMTA_ERR_MEMORY, "Out of memory");
    return -1;
  }
  if (CopyToBuffer(buffer.get(), data, length) < 0) {
    lower::Report(err, kMe, EMTA_ERR_BUFFER, "Unable to copy from/to buffer");
    return -1;
  }
  if (Send(tape, opcode, ' ', length) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
    return -1;
  }
  if (emta_ConnectionDataOutput(tape, buffer.get()) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND_DATA, "Unable to send data to server");
    return -1;
  }
  if (emta_RecvCommand(tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return -1;
  }
  const Emta_Command reply = tape->command;
  // The accepted count may be smaller than `length`, so callers must compare the two to notice a
  // partial write.
  if (reply.opcode[0] == EMTA_REPLY_ACCEPTED) {
    // A write accepts at most what was sent: any other count is no answer to it.
    if (reply.argument >= 0 && reply.argument <= length) return reply.argument;
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return -1;
  }
  if (reply.opcode[0] != EMTA_REPLY_ERROR) return Unrecognised(err, kMe, tape);
  if (reply.argument > 0)
    lower::Report(err, kMe, EMTA_ERR_WRITE, "Tape write error: %s", ErrorText(reply.argument));
  else
    lower::Report(err, kMe, EMTA_ERR_END_OF_MEDIA, "Attempt to read/write past end of media");
  return -1;
} TAVIRON_GUARD(err, -1)

void emta_TapeControl(char opcode, int32_t id, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapeControl";
  Emta_Tape *tape = TapeSlotFind(id);
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return;
  }
  if (RefusedWhilePending(tape, err, kMe)) return;
  // Here the first character is fixed and the caller's opcode goes second, unlike in reads and
  // writes. The value travels as the argument, with no data phase.
  if (Send(tape, 'I', opcode, value) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
    return;
  }
  if (emta_RecvCommand(tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return;
  }
  const Emta_Command reply = tape->command;
  if (reply.opcode[0] == EMTA_REPLY_ACCEPTED) return;
  if (reply.opcode[0] != EMTA_REPLY_ERROR) {
    Unrecognised(err, kMe, tape);
  } else if (reply.argument > 0) {
    // Positive arguments are errno values and are sorted out first. What remains is zero or
    // negative, where one value marks a skip stopped by a file mark and the others mean the end of
    // the media.
    lower::Report(err, kMe, EMTA_ERR_CONTROL, "Tape control error: %s", ErrorText(reply.argument));
  } else if (reply.argument == EMTA_SKIP_MET_FILE_MARK) {
    lower::Report(err, kMe, EMTA_ERR_END_OF_FILE, "Attempt to skip past end of file");
  } else {
    lower::Report(err, kMe, EMTA_ERR_END_OF_MEDIA, "Attempt to read/write past end of media");
  }
} TAVIRON_GUARD_VOID(err)

void emta_TapeGetInfo(int32_t id, Emta_TapeInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapeGetInfo";
  if (!info) {
    lower::Report(err, kMe, EMTA_ERR_PARAMETERS, "Illegal paramters to function");
    return;
  }
  Emta_Tape *tape = TapeSlotFind(id);
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return;
  }
  if (RefusedWhilePending(tape, err, kMe)) return;
  if (Send(tape, 'S', ' ', 0) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
    return;
  }
  if (emta_RecvCommand(tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return;
  }
  const Emta_Command reply = tape->command;
  if (reply.opcode[0] == EMTA_REPLY_ERROR) {
    lower::Report(err, kMe, EMTA_ERR_STATUS, "Tape status retrieval error: %s", ErrorText(reply.argument));
    return;
  }
  if (reply.opcode[0] != EMTA_REPLY_ACCEPTED) {
    Unrecognised(err, kMe, tape);
    return;
  }
  const int32_t n = reply.argument;
  // The limits are tested before the string is made, because a negative count converted to an
  // unsigned size would ask for an enormous allocation.
  if (n < 0 || n > kLargestStatus) { // no status text is that long
    BreakConnection(tape);           // its bytes are not read
    lower::Report(err, kMe, EMTA_ERR_RECEIVE_DATA, "Failure receiving data from server");
    return;
  }
  std::string text(static_cast<std::size_t>(n), '\0');
  if (const int32_t code = ReceiveData(tape, n, text.data(), n)) {
    lower::Report(err, kMe, code, code == EMTA_ERR_MEMORY ? "Out of memory" : "Failure receiving data from server");
    return;
  }
  // The answer is built in a local structure and copied out at the very end, so a failure leaves
  // the caller's `info` unchanged. Starting from zeros also terminates a short drive name.
  Emta_TapeInfo got{};
  std::size_t at = 0;
  // The words are filled in order from fixed-width fields: "0000001F" becomes 31. `at` moves on
  // only after a full field was found, so it cannot pass the end of the text and the subtraction
  // cannot wrap.
  for (uint32_t &word : got.words) {
    // Each word is 8 hexadecimal digits: a text cut short or holding anything else is no status.
    const bool whole = text.size() - at >= kStatusWordDigits &&
                       std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                                   text.begin() + static_cast<std::ptrdiff_t>(at + kStatusWordDigits),
                                   [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (!whole) {
      lower::Report(err, kMe, EMTA_ERR_BUFFER, "Unable to copy from/to buffer");
      return;
    }
    // The field is cut out first, since strtoul would otherwise run on into the digits of the next
    // word.
    const std::string digits = text.substr(at, kStatusWordDigits);
    word = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    at += kStatusWordDigits;
  }
  // Whatever follows the words is the drive name. It may be missing, and one too long for the
  // field is cut, with its last byte given up for the terminating zero.
  const std::size_t rest = std::min<std::size_t>(text.size() - at, EMTA_DRIVE_NAME_SIZE);
  std::memcpy(got.driveName, text.data() + at, rest);
  got.driveName[EMTA_DRIVE_NAME_SIZE - 1] = '\0';
  *info = got;
} TAVIRON_GUARD_VOID(err)

void emta_TapePingX(int32_t id, char opcode, char *text, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  static constexpr char kMe[] = "emta_TapePingX";
  if (!text) {
    lower::Report(err, kMe, EMTA_ERR_PARAMETERS, "Illegal paramters to function");
    return;
  }
  Emta_Tape *tape = TapeSlotFind(id);
  if (!tape) {
    lower::Report(err, kMe, EMTA_ERR_NO_SUCH_ID, "Non-existant tape id %d", id);
    return;
  }
  if (RefusedWhilePending(tape, err, kMe)) return;
  // `text` is both input and output: the echo replaces it in place with the same number of bytes,
  // so the caller's buffer needs no more room than the string it passes.
  const auto length = static_cast<int32_t>(std::strlen(text) + 1);
  // As in emta_TapeWrite, the data is made ready before the command that announces it.
  lower::Owned<Ebuf_Buffer, FreeBuffer> buffer(NewBuffer(length));
  if (!buffer) {
    lower::Report(err, kMe, EMTA_ERR_MEMORY, "Out of memory");
    return;
  }
  if (CopyToBuffer(buffer.get(), text, length) < 0) {
    lower::Report(err, kMe, EMTA_ERR_BUFFER, "Unable to copy from/to buffer");
    return;
  }
  if (Send(tape, opcode, ' ', length) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND, "Send protocol error");
    return;
  }
  if (emta_ConnectionDataOutput(tape, buffer.get()) < 0) {
    lower::Report(err, kMe, EMTA_ERR_SEND_DATA, "Unable to send data to server");
    return;
  }
  if (emta_RecvCommand(tape) < 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE, "Receive protocol error");
    return;
  }
  if (tape->command.opcode[0] == EMTA_REPLY_ERROR) {
    lower::Report(err, kMe, EMTA_ERR_PING, "Tape ping error");
    return;
  }
  if (tape->command.opcode[0] != EMTA_REPLY_ECHO) {
    Unrecognised(err, kMe, tape);
    return;
  }
  // The echo is as long as what was sent, whatever the reply announced.
  std::string echo(static_cast<std::size_t>(length), '\0');
  // The echo is received into its own string, so a phase that fails part way does not leave the
  // caller's text half replaced.
  if (ReceiveData(tape, length, echo.data(), length) != 0) {
    lower::Report(err, kMe, EMTA_ERR_RECEIVE_DATA, "Failure receiving data from server");
    return;
  }
  std::memcpy(text, echo.data(), static_cast<std::size_t>(length));
  // The peer decides what the echoed bytes are, so the end of the string is set here and not taken
  // from them.
  text[length - 1] = '\0';
} TAVIRON_GUARD_VOID(err)

void emta_TapePing(int32_t id, char *text, Eerr_ErrorReport **err) try {
  // The echo character serves as the request opcode here and is also the reply emta_TapePingX
  // expects.
  emta_TapePingX(id, EMTA_REPLY_ECHO, text, err);
} TAVIRON_GUARD_VOID(err)

void emta_TapeFastForward(void) try {
} TAVIRON_GUARD_QUIET_VOID

int32_t StartServer(const char *server) try {
  // Nothing is started: the result is -1 on both paths. The comparison only decides whether the
  // message is printed, which is skipped when USERDOMAIN matches the server name.
  char *domain = estr_GetEnv("USERDOMAIN");
  if (!(domain && server && estr_Eqic(domain, server))) {
    Eerr_ErrorReport *report = eerr_CreateErrorReport(
        "StartServer", EMTA_ERR_NO_SERVER, EERR_FATAL, nullptr,
        "The TapeServer is not running.\nStart the TapeServer on %s.\nRefer to your user's manual\nfor additional help.",
        server ? server : "");
    eerr_PrintErrorReport(report, 1, nullptr);
    eerr_DeleteErrorReportEx(&report);
  }
  emsc_HeapFree(domain);
  return -1;
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"
