// Viewer callbacks: the table of application functions the viewer may call, the messages that
// call them, and the requests that register them with the viewer. A callback message names a
// registration by its handle; the functions and their client data never leave this process.
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "emsc.h"
#include "esmg.h"
#include "evue.h"
#include "evue_internal.h"
#include "guard.h"
#include "internal.h"
#include "owned_records.h"
#include "egda_points.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;

namespace {

using AnyFunction = void (*)();

struct Registration {
  int32_t kind = 0; // the message that calls it
  AnyFunction function = nullptr;
  void *clientData = nullptr;
  int32_t uses = 0; // registrations not yet withdrawn; none: its messages call nothing
};

// Registrations live as long as the process: a message may come for one at any time, even
// while the process ends.
struct Table {
  std::mutex mutex;
  std::vector<Registration> entries;
};
Table &Registrations() {
  static Table *table = new Table;
  return *table;
}

int32_t Find(const Table &table, const Registration &wanted) {
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    const Registration &entry = table.entries[i];
    if (entry.kind == wanted.kind && entry.function == wanted.function &&
        entry.clientData == wanted.clientData)
      return static_cast<int32_t>(i + 1);
  }
  return 0;
}

int32_t Register(int32_t kind, AnyFunction function, void *clientData) {
  if (!function) return 0;
  Table &table = Registrations();
  std::lock_guard lock(table.mutex);
  const Registration wanted{kind, function, clientData, 1};
  if (int32_t handle = Find(table, wanted)) {
    Registration &entry = table.entries[static_cast<std::size_t>(handle) - 1];
    if (entry.uses < INT32_MAX) ++entry.uses;
    return handle;
  }
  if (table.entries.size() >= static_cast<std::size_t>(INT32_MAX)) throw std::length_error("callback handles used up");
  table.entries.push_back(wanted);
  return static_cast<int32_t>(table.entries.size());
}

int32_t Lookup(int32_t kind, AnyFunction function, void *clientData) {
  if (!function) return 0;
  Table &table = Registrations();
  std::lock_guard lock(table.mutex);
  return Find(table, {kind, function, clientData});
}

// The registration of the handle when it is of the kind.
bool Resolve(int32_t handle, int32_t kind, Registration *found) {
  Table &table = Registrations();
  std::lock_guard lock(table.mutex);
  if (handle < 1 || static_cast<std::size_t>(handle) > table.entries.size()) return false;
  const Registration &entry = table.entries[static_cast<std::size_t>(handle) - 1];
  if (entry.kind != kind || entry.uses == 0) return false;
  *found = entry;
  return true;
}

// A callback message: its bytes and their count, checked to hold the header.
struct Message {
  const unsigned char *bytes;
  int64_t count;
  // Payload word i.
  int32_t Word(int i) const { return evue::LoadInt(bytes + evue::kHeaderSize + 4 * i); }
  // True when the message holds the bytes up to the end of payload word i.
  bool HoldsWords(int i) const { return count >= evue::kHeaderSize + 4 * (i + 1); }
};

// 1026: words 0 and 1, the data block of word 4 bytes from byte 28, the callback of word 2.
int32_t CallBack(const Message &message) {
  constexpr int64_t kData = 28;
  Registration entry;
  if (!message.HoldsWords(4) || !Resolve(message.Word(2), EVUE_MSG_CALLBACK, &entry)) return 0;
  const int32_t n = message.Word(4) > 0 ? message.Word(4) : 0;
  if (kData + n > message.count) return 0;
  lower::HeapPtr<unsigned char> block;
  if (n) {
    block.reset(static_cast<unsigned char *>(emsc_HeapMalloc(static_cast<size_t>(n))));
    if (!block) return 0;
    std::memcpy(block.get(), message.bytes + kData, static_cast<size_t>(n));
  }
  lower::CalleeReport ignored; // the function's report is its own business
  return reinterpret_cast<Evue_CallbackFunction>(entry.function)(
      message.Word(0), message.Word(1), block.get(), n, entry.clientData, &ignored);
}

// 1028: the pick function of word 1 with word 5, the pick of word 0 and the word 8 points from
// byte 48 as a 2 x n matrix.
int32_t Pick(const Message &message) {
  constexpr int64_t kPoints = 48;
  Registration entry;
  if (!message.HoldsWords(8) || !Resolve(message.Word(1), EVUE_MSG_PICK, &entry)) return 0;
  const int32_t n = message.Word(8) > 0 ? message.Word(8) : 0;
  if (kPoints + 16 * static_cast<int64_t>(n) > message.count) return 0;
  lower::MatrixPtr points;
  if (n) {
    lower::CalleeReport inner;
    points.reset(egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
    if (!points) return 0;
    const lower::PointView view(*points);
    for (int32_t i = 0; i < n; ++i) {
      const unsigned char *at = message.bytes + kPoints + 16 * static_cast<int64_t>(i);
      view.Set(i, evue::LoadReal(at), evue::LoadReal(at + 8));
    }
  }
  lower::CalleeReport ignored;
  return reinterpret_cast<Evue_PickFunction>(entry.function)(
      message.Word(5), message.Word(0), points.get(), n, entry.clientData, &ignored);
}

// 1041: the tool function of word 7.
int32_t PickTool(const Message &message) {
  Registration entry;
  if (!message.HoldsWords(7) || !Resolve(message.Word(7), EVUE_MSG_PICK_TOOL, &entry)) return 0;
  lower::CalleeReport ignored;
  return reinterpret_cast<Evue_PickToolFunction>(entry.function)(entry.clientData, &ignored);
}

struct MessageKind {
  int32_t opcode;
  int32_t (*dispatch)(const Message &message);
};
constexpr MessageKind kMessages[] = {
    {EVUE_MSG_CALLBACK, CallBack}, {EVUE_MSG_PICK, Pick}, {EVUE_MSG_PICK_TOOL, PickTool}};

// Builds and sends a callback request.
void SendCallbackRequest(Evue_Connection *connection, int32_t opcode, int32_t value1,
                         int32_t value2, int32_t handle, const char *reporter,
                         Eerr_ErrorReport **err) {
  if (!connection) {
    lower::Report(err, reporter, 1, "Invalid viewer connection");
    return;
  }
  evue::CommandWriter(connection, opcode, 28).Int(8, value1).Int(12, value2).Int(16, handle).Int(20, 0);
  evue_SendCommandNoWait(connection, connection->command, err);
}

} // namespace

namespace taviron::evue {

int32_t RegisterCallback(Evue_CallbackFunction function, void *clientData) {
  return Register(EVUE_MSG_CALLBACK, reinterpret_cast<AnyFunction>(function), clientData);
}
int32_t RegisterPick(Evue_PickFunction function, void *clientData) {
  return Register(EVUE_MSG_PICK, reinterpret_cast<AnyFunction>(function), clientData);
}
int32_t RegisterPickTool(Evue_PickToolFunction function, void *clientData) {
  return Register(EVUE_MSG_PICK_TOOL, reinterpret_cast<AnyFunction>(function), clientData);
}
int32_t FindCallback(Evue_CallbackFunction function, void *clientData) {
  return Lookup(EVUE_MSG_CALLBACK, reinterpret_cast<AnyFunction>(function), clientData);
}
int32_t FindPick(Evue_PickFunction function, void *clientData) {
  return Lookup(EVUE_MSG_PICK, reinterpret_cast<AnyFunction>(function), clientData);
}
int32_t FindPickTool(Evue_PickToolFunction function, void *clientData) {
  return Lookup(EVUE_MSG_PICK_TOOL, reinterpret_cast<AnyFunction>(function), clientData);
}

void Withdraw(int32_t handle) {
  Table &table = Registrations();
  std::lock_guard lock(table.mutex);
  if (handle < 1 || static_cast<std::size_t>(handle) > table.entries.size()) return;
  Registration &entry = table.entries[static_cast<std::size_t>(handle) - 1];
  if (entry.uses > 0) --entry.uses;
}

int32_t Dispatch(const unsigned char *bytes, int64_t count) {
  if (!bytes || count < kHeaderSize || count > kAreaSize) return 0;
  const Message message{bytes, count};
  const int32_t opcode = LoadInt(bytes);
  for (const MessageKind &kind : kMessages)
    if (kind.opcode == opcode) return kind.dispatch(message);
  return 0;
}

int32_t ProtocolCallback(Esmg_Protocol *record, void *) {
  try {
    if (!record || record->type != ESMG_PROTOCOL_VIEWER_COMMAND) return 0;
    return Dispatch(record->w[4].bytes, record->w[3].i);
  } catch (...) {
    return 0;
  }
}

} // namespace taviron::evue

extern "C" {

int32_t evue_SessionManagerAPCCB(Evue_Connection *connection) try {
  return connection ? evue::Dispatch(connection->command, evue::kAreaSize) : 0;
} TAVIRON_GUARD_QUIET(0)

void evue_AddCallback(Evue_Connection *connection, int32_t value1, int32_t value2,
                      Evue_CallbackFunction function, void *clientData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A request that never reaches the viewer registers nothing: a registration it left would
  // outlive the caller's removal, and a later message naming its handle would still call the
  // function with its client data.
  const int32_t handle = connection ? evue::RegisterCallback(function, clientData) : 0;
  lower::CalleeReport inner;
  SendCallbackRequest(connection, EVUE_OP_ADD_CALLBACK, value1, value2, handle, "evue_AddCallback", &inner);
  if (!inner) return;
  evue::Withdraw(handle);
  lower::PassOn(err, inner);
} TAVIRON_GUARD_VOID(err)

void evue_RemoveCallback(Evue_Connection *connection, int32_t value1, int32_t value2,
                         Evue_CallbackFunction function, void *clientData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t handle = evue::FindCallback(function, clientData);
  SendCallbackRequest(connection, EVUE_OP_REMOVE_CALLBACK, value1, value2, handle, "evue_RemoveCallback", err);
  evue::Withdraw(handle);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
