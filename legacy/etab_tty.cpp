// The tablet's serial link: the port state, its reader thread, reads and writes with their
// bounds, and the exchange of command and record-format strings.
//
// The reader thread and the application's thread share the port through two signals: the
// process-wide busy flag (set while etab_CmdHandling talks to a tablet; the reader neither waits
// on the port nor posts meanwhile) and the port's ready event (reset when the reader posts, set
// again once the application's thread has read what was waiting), so that one message is
// outstanding at a time. Both are waited for on condition variables that closing also wakes.
#include "etab_internal.h"

#include "efio.h"
#include "emsc.h"
#include "esmg.h"
#include "ewin.h"
#include "internal.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace lower = taviron::lower;
namespace etab = taviron::etab;

struct Etab_TtyLink {
  std::mutex mutex; // guards ready and the state's thread id
  std::condition_variable changed;
  bool ready = true;
  std::atomic<bool> stop{false};
  std::thread reader;
};

namespace {

constexpr int32_t kDrainChunk = 80;
constexpr int32_t kDrainLimit = 4096; // the size of the port's input queue

struct BusyFlag {
  std::mutex mutex;
  std::condition_variable cleared;
  std::atomic<bool> set{false};
};

BusyFlag &Busy() {
  static BusyFlag flag;
  return flag;
}

// Sets the busy flag for the life of an exchange.
class BusyScope {
public:
  BusyScope() { Busy().set.store(true); }
  ~BusyScope() {
    BusyFlag &busy = Busy();
    {
      std::lock_guard<std::mutex> lock(busy.mutex);
      busy.set.store(false);
    }
    busy.cleared.notify_all();
  }
  BusyScope(const BusyScope &) = delete;
  BusyScope &operator=(const BusyScope &) = delete;
};

uint32_t CommSignal() {
  static const uint32_t message = ewin_RegisterWindowMessage(ETAB_COMM_SIGNAL);
  return message;
}

// Waits until the busy flag is clear or the reader is to stop; false: stop.
bool WaitNotBusy(Etab_TtyLink *link) {
  BusyFlag &busy = Busy();
  std::unique_lock<std::mutex> lock(busy.mutex);
  busy.cleared.wait(lock, [&] { return !busy.set.load() || link->stop.load(); });
  return !link->stop.load();
}

enum class Turn { Post, Skip, Stop };

// Waits for the ready event; resets it when the reader is to post: characters wait and no
// exchange is under way.
Turn TakeReady(Etab_TtyLink *link, Eser_Port *port) {
  std::unique_lock<std::mutex> lock(link->mutex);
  link->changed.wait(lock, [&] { return link->ready || link->stop.load(); });
  if (link->stop.load()) return Turn::Stop;
  if (Busy().set.load() || eser_BytesWaiting(port) <= 0) return Turn::Skip;
  link->ready = false;
  return Turn::Post;
}

void Post(Etab_Tablet *tablet) {
  ewin_PostMessage(esmg_GetAppMainWindowHandle(), CommSignal(), reinterpret_cast<Ewin_Param>(tablet),
                   reinterpret_cast<Ewin_Param>(&etab_StreamHandler));
}

bool Open(const TTYINFO *state) { return state && state->port; }

} // namespace

namespace taviron::etab {

bool IsBusy() { return Busy().set.load(); }

void SignalReady(TTYINFO *state) {
  if (!state || !state->link) return;
  {
    std::lock_guard<std::mutex> lock(state->link->mutex);
    state->link->ready = true;
  }
  state->link->changed.notify_all();
}

} // namespace taviron::etab

extern "C" {

TTYINFO *etab_TtyCreate(int32_t baudRate, int32_t byteSize, int32_t parity) try {
  lower::HeapPtr<TTYINFO> state(static_cast<TTYINFO *>(emsc_HeapMalloc(sizeof(TTYINFO))));
  if (!state) return nullptr;
  state->link = lower::HeapNew<Etab_TtyLink>();
  if (!state->link) return nullptr;
  state->baudRate = baudRate;
  state->byteSize = static_cast<uint8_t>(byteSize);
  state->parity = static_cast<uint8_t>(parity);
  state->flowCtrl = 0;
  state->stopBits = 0;
  return state.release();
} TAVIRON_GUARD_QUIET(nullptr)

int32_t etab_TtySetup(TTYINFO *state) try {
  if (!Open(state)) return 0;
  return eser_SetLine(state->port, state->baudRate, state->byteSize, state->parity, state->stopBits == 2 ? 2 : 1);
} TAVIRON_GUARD_QUIET(0)

Eser_Port *etab_TtyOpen(Etab_Tablet *tablet, const char *device) try {
  TTYINFO *state = tablet ? tablet->tty : nullptr;
  if (!state || !state->link || state->port) return nullptr;
  state->port = eser_Open(device);
  if (!state->port) return nullptr;
  eser_Purge(state->port);
  if (!etab_TtySetup(state)) {
    eser_Close(state->port);
    state->port = nullptr;
    return nullptr;
  }
  Etab_TtyLink *link = state->link;
  link->stop.store(false);
  state->connected = 1;
  try {
    std::lock_guard<std::mutex> lock(link->mutex);
    link->ready = true;
    link->reader = std::thread([tablet] { etab_TtyWatch(tablet); });
    state->threadId = static_cast<uint64_t>(link->reader.native_handle());
  } catch (const std::system_error &) {
    state->connected = 0;
    eser_Close(state->port);
    state->port = nullptr;
    return nullptr;
  }
  eser_SetDtr(state->port, 1); // a pseudo-terminal has no modem lines
  etab_TtyDrain(state, state->port, ETAB_DRAIN_INPUT);
  return state->port;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t etab_TtyRead(TTYINFO *state, void *buffer, int32_t count) try {
  if (!Open(state) || !buffer || count <= 0) return 0;
  int32_t waiting = eser_BytesWaiting(state->port);
  if (waiting <= 0) return 0;
  if (waiting > count) waiting = count;
  const int32_t got = eser_Read(state->port, buffer, waiting, ETAB_READ_TIMEOUT_MS);
  if (got <= 0) return 0;
  state->readOffset += got;
  return got;
} TAVIRON_GUARD_QUIET(0)

int32_t etab_TtyWrite(TTYINFO *state, const void *bytes, int32_t count) try {
  if (!Open(state) || !bytes || count <= 0) return 0;
  const int32_t put = eser_Write(state->port, bytes, count, ETAB_WRITE_TIMEOUT_MS);
  if (put <= 0) return 0;
  state->writeOffset += put;
  return put;
} TAVIRON_GUARD_QUIET(0)

void etab_TtyDrain(TTYINFO *state, Eser_Port *, int32_t what) try {
  if (!Open(state) || !state->connected || what != ETAB_DRAIN_INPUT) return;
  char bytes[kDrainChunk];
  for (int32_t drained = 0; drained < kDrainLimit;) {
    const int32_t got = etab_TtyRead(state, bytes, kDrainChunk);
    if (got <= 0) break;
    drained += got;
  }
  etab::SignalReady(state);
} TAVIRON_GUARD_QUIET_VOID

void etab_TtyClose(TTYINFO *state) try {
  if (!state) return;
  state->connected = 0;
  Etab_TtyLink *link = state->link;
  if (link) {
    link->stop.store(true);
    if (state->port) eser_Wake(state->port);
    {
      std::lock_guard<std::mutex> lock(Busy().mutex);
    }
    Busy().cleared.notify_all();
    {
      std::lock_guard<std::mutex> lock(link->mutex);
    }
    link->changed.notify_all();
    if (link->reader.joinable()) link->reader.join();
  }
  if (state->port) {
    eser_SetDtr(state->port, 0);
    // Input is dropped. Output that has not left the port by now never will, and is dropped so
    // that the close does not wait for it; what has left stays with the tablet.
    eser_PurgeInput(state->port);
    if (!eser_Drain(state->port, 0)) eser_Purge(state->port);
    eser_Close(state->port);
    state->port = nullptr;
  }
} TAVIRON_GUARD_QUIET_VOID

void etab_TtyFree(TTYINFO *state) try {
  if (!state) return;
  if (state->connected || state->port) etab_TtyClose(state);
  lower::HeapDelete(state->link);
  emsc_HeapFree(state);
} TAVIRON_GUARD_QUIET_VOID

void etab_TtyWatch(Etab_Tablet *tablet) try {
  TTYINFO *state = tablet ? tablet->tty : nullptr;
  if (!Open(state) || !state->link) return;
  Etab_TtyLink *link = state->link;
  // Below normal priority: the thread's own niceness, one step up.
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, self);
  if (errno == 0) setpriority(PRIO_PROCESS, self, nice + 1);
  while (WaitNotBusy(link)) {
    const int32_t input = eser_WaitInput(state->port, -1);
    if (input < 0) break; // the device hung up
    if (input == 0) continue; // woken
    const Turn turn = TakeReady(link, state->port);
    if (turn == Turn::Stop) break;
    if (turn == Turn::Post) Post(tablet);
  }
  std::lock_guard<std::mutex> lock(link->mutex);
  state->threadId = 0;
} TAVIRON_GUARD_QUIET_VOID

int32_t etab_Read(Etab_Tablet *tablet, char *buffer, int32_t capacity, int32_t *count,
                  char terminator, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_Read";
  if (count) *count = 0;
  if (buffer && capacity > 0) buffer[0] = '\0';
  TTYINFO *state = tablet ? tablet->tty : nullptr;
  if (!Open(state)) {
    lower::Report(err, kReporter, 1, "Tablet device is not open.");
    return -1;
  }
  int32_t stored = 0, seen = 0, tries = 0;
  bool overlong = false, ended = false;
  while (!ended) {
    char byte;
    if (etab_TtyRead(state, &byte, 1) == 1) {
      tries = 0;
      if (byte == terminator) break;
      ++seen;
      if (buffer && stored + 1 < capacity)
        buffer[stored++] = byte;
      else if (buffer)
        overlong = true; // stop storing; the record is read to its end and dropped
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ETAB_READ_TRY_MS));
    if (++tries >= ETAB_READ_TRIES) ended = true;
  }
  if (buffer && capacity > 0) buffer[stored] = '\0';
  etab::SignalReady(state);
  if (ended) {
    lower::Report(err, kReporter, 2,
                  "Error reading from tablet device!. No data is transmited by tablet device. Check your table device type/connection etc.");
    return -1;
  }
  if (overlong) {
    if (buffer && capacity > 0) buffer[0] = '\0';
    lower::Report(err, kReporter, 3, "Record from tablet device longer than %d characters.", capacity > 0 ? capacity - 1 : 0);
    return -1;
  }
  if (count) *count = buffer ? stored : seen;
  return buffer ? stored : seen;
} TAVIRON_GUARD(err, -1)

int32_t etab_Write(Eerr_ErrorReport **err, Etab_Tablet *tablet, const char *bytes, int32_t count) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_Write";
  TTYINFO *state = tablet ? tablet->tty : nullptr;
  if (!Open(state)) {
    lower::Report(err, kReporter, 1, "Tablet device is not open.");
    return -1;
  }
  efio_Flush(stdout, nullptr);
  if (count <= 0) return 0;
  if (etab_TtyWrite(state, bytes, count) != count) {
    lower::Report(err, kReporter, 2, "Error occured while writing to Tablet Device!. Check your table device type/connection etc.");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t etab_CmdHandling(Etab_Tablet *tablet, Eerr_ErrorReport **err, int32_t writeMode,
                         const char *text, char **response) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_CmdHandling";
  if (response) *response = nullptr;
  if (!text) {
    lower::Report(err, kReporter, 1, "No command string to send to the digitizing tablet.");
    return -1;
  }
  const BusyScope busy;
  const bool writing = writeMode != ETAB_READ_MODE;
  lower::HeapPtr<char> record;
  char terminator = '\0';
  lower::CalleeReport inner;
  // Reads a record of at most `expected` characters into a fresh response buffer.
  const auto readRecord = [&](int32_t expected, int32_t allocCode, int32_t readCode, const char *readMessage) {
    record.reset(static_cast<char *>(emsc_HeapMalloc(static_cast<std::size_t>(expected) + 1)));
    if (!record) {
      lower::Report(err, kReporter, allocCode, "Unable to allocate I/O buffer.");
      return false;
    }
    int32_t got = 0;
    if (etab_Read(tablet, record.get(), expected + 1, &got, terminator, &inner) < 0) {
      lower::ReportChained(err, inner, kReporter, readCode, "%s", readMessage);
      return false;
    }
    return true;
  };
  const char *run = text;
  int32_t count = 0;
  for (const char *at = text; *at;) {
    if (*at == '.') {
      if (at[1] == '.') {
        ++count;
        at += 2;
      } else {
        ++at;
      }
      continue;
    }
    if (*at != '%') {
      ++count;
      ++at;
      continue;
    }
    const etab::Directive d = etab::ReadDirective(at);
    if (d.kind == etab::Directive::Terminator || (writing && d.kind == etab::Directive::BareTerminator)) {
      if (writing) {
        lower::Report(err, kReporter, 2, "Handshake control %% badly placed in a \t\t\t\t\twrite command.");
        return -1;
      }
      terminator = d.character;
      // The record's characters, the terminating one included, are the buffer's size.
      if (!readRecord(count, 3, 4, "Error reading tablet!")) return -1;
      count = 0;
    } else if (d.kind == etab::Directive::Wait) {
      if (writing) etab_Write(nullptr, tablet, run, count); // its outcome shows in the wait
      int32_t passed = 0;
      if (etab_Read(tablet, nullptr, 0, &passed, d.character, &inner) < 0) {
        lower::ReportChained(err, inner, kReporter, 5, "Error reading tablet!");
        return -1;
      }
      count = 0;
      run = at + d.consumed;
    } else if (d.kind == etab::Directive::Send) {
      if (writing) {
        lower::Report(err, kReporter, 6, "Handshake control %% badly  \t\t\t\t\t\tplaced in a write command.");
        return -1;
      }
      if (etab_Write(&inner, tablet, d.text, d.length) < 0) {
        lower::ReportChained(err, inner, kReporter, 7, "Error writing to tablet!");
        return -1;
      }
      count = 0;
    } else {
      count += d.kind == etab::Directive::Lone ? 1 : 2;
    }
    at += d.consumed;
  }
  if (count > 0) {
    if (writing) {
      if (etab_Write(&inner, tablet, run, count) < 0) {
        lower::ReportChained(err, inner, kReporter, 8, "Error writing to tablet!");
        return -1;
      }
    } else if (!readRecord(count, 9, 10, "Error reading from tablet!")) {
      return -1;
    }
  }
  if (!writing && response) *response = record.release();
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
