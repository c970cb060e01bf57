// Log messages: where a line goes, the batch log file, the application title, error chains as
// log lines, the session log callback, message boxes and the user interrupt.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "eerr.h"
#include "efio.h"
#include "emsc.h"
#include "esmg.h"
#include "esmg_session_internal.h"
#include "estr.h"
#include "NorixLog.h"
#include "ewin.h"
#include "guard.h"
#include "internal.h"

namespace {

constexpr std::size_t kLogBufferSize = 1025; // 1024 characters and the terminator
constexpr const char *kDefaultTitle = "NORIX TAVIRON";

// Process-wide; lives as long as the process.
struct LogState {
  Esmg_LogFunction logFunction = nullptr;
  bool terse = false;
  char *logFile = nullptr;
  char *pending = nullptr; // kLogBufferSize bytes
  std::size_t pendingLength = 0;
  char *title = nullptr;
  Esmg_SessionLogCallbackRecord *sessionLog = nullptr;
};

LogState &L() {
  static LogState *state = new LogState;
  return *state;
}

// Set while this thread logs an error chain here that the session manager did not take: its
// lines stay in the process too (sent to the session manager, they would be lost the same way).
thread_local bool tKeepLinesHere = false;

// Guards the batch log file's gathered text.
std::mutex &LogFileMutex() {
  static std::mutex *mutex = new std::mutex;
  return *mutex;
}

// Writes the gathered text and the piece after it to the batch log file (the mutex held), in one
// write at the end of the file, so that the lines of processes logging to the same file do not
// mix. The file is locked while the record goes: a write that stops short (a full disk, a size
// limit) is carried on from where it stopped, and a record that still cannot go whole is cut off
// the file again, so that no torn record stays in it. Text of which nothing reached the file (it
// cannot be opened, the disk is full) stays gathered for the next try while it fits; a record
// too long to wait that cannot be written is reported on standard error.
void WritePending(LogState &state, const char *piece, std::size_t length) {
  std::string record(state.pending, state.pendingLength);
  record.append(piece, length);
  std::size_t done = 0;
  int error = 0;
  // A pipe that nothing reads is not waited on: its open fails at once (the text waits for the
  // next piece), and one that is read is written as a file is, waiting while the reader catches up.
  const int fd = open(state.logFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) error = errno;
  if (fd >= 0) {
    if (const int flags = fcntl(fd, F_GETFL); flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Every writer of the library locks the file, so nothing lands between two parts of a record.
    int locked;
    while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    const off_t start = lseek(fd, 0, SEEK_END);
    while (done < record.size()) {
      const ssize_t put = write(fd, record.data() + done, record.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        error = put < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<std::size_t>(put);
    }
    // Only under the lock: without it another writer's lines may already follow the torn part.
    if (locked == 0 && done > 0 && done < record.size() && start >= 0 && ftruncate(fd, start) == 0)
      done = 0;
    // Unlocked before closing: a child forked meanwhile shares the descriptor, not the wait.
    if (locked == 0) flock(fd, LOCK_UN);
    close(fd);
  }
  if (done == record.size()) {
    state.pendingLength = 0;
    state.pending[0] = '\0';
    return;
  }
  if (done == 0 && record.size() < kLogBufferSize - 1) {
    std::memcpy(state.pending, record.c_str(), record.size() + 1);
    state.pendingLength = record.size();
    return;
  }
  state.pendingLength = 0;
  state.pending[0] = '\0';
  efio_Fprintf(stderr, "esmg_LogFileWrite: %zu of %zu characters could not be written to %s: %s\n",
               record.size() - done, record.size(), state.logFile, std::strerror(error));
}

// At the end of the process the text still gathered (a last piece without its line end) is
// written. A thread that holds the mutex at that moment keeps it: nothing is waited for.
void WritePendingAtExit() {
  std::unique_lock<std::mutex> lock(LogFileMutex(), std::try_to_lock);
  LogState &state = L();
  if (lock.owns_lock() && state.logFile && state.pendingLength > 0) WritePending(state, "", 0);
}

// Interrupt state; threads that log may ask at once.
struct InterruptState {
  std::atomic<int32_t> flag = 0;
  std::atomic<uint32_t> lastPoll = 0;
};

InterruptState &I() {
  static InterruptState *state = new InterruptState;
  return *state;
}

const char *SeverityName(int32_t severity) {
  if (severity == EERR_WARNING) return "WARNING";
  if (severity == EERR_FATAL) return "ERROR";
  return "UNKNOWN";
}

// The answer of a box that nobody can click: its default button.
int32_t DefaultAnswer(uint32_t style) {
  static const int32_t buttons[6][3] = {
      {ESMG_IDOK, ESMG_IDOK, ESMG_IDOK},
      {ESMG_IDOK, ESMG_IDCANCEL, ESMG_IDCANCEL},
      {ESMG_IDABORT, ESMG_IDRETRY, ESMG_IDIGNORE},
      {ESMG_IDYES, ESMG_IDNO, ESMG_IDCANCEL},
      {ESMG_IDYES, ESMG_IDNO, ESMG_IDNO},
      {ESMG_IDRETRY, ESMG_IDCANCEL, ESMG_IDCANCEL},
  };
  uint32_t set = style & 0xF;
  if (set > 5) set = 0;
  uint32_t which = (style >> 8) & 0xF; // 0, 1 (DEFBUTTON2), 2 (DEFBUTTON3)
  if (which > 2) which = 0;
  return buttons[set][which];
}

// The packages below the session services log through the lower layer's door, which hands their
// lines to the session's log once this library is loaded.
[[maybe_unused]] const bool kPackageLogInstalled = (taviron::lower::SetPackageLogFunction(esmg_LogMessageFunc), true);

} // namespace

namespace taviron::session {

void SetTerse(bool terse) { L().terse = terse; }

void LogCaughtException(const char *source, const char *function, int32_t code) noexcept {
  try {
    std::string text;
    try {
      throw;
    } catch (const NorixLog::Exception &caught) {
      text = caught.GetMessage().Text();
    } catch (const EerrException &caught) {
      EerrException logged(caught);
      logged.Log();
      return;
    } catch (const std::exception &caught) {
      text = caught.what();
    } catch (...) {
      text = "Unknown exception";
    }
    EerrException logged(source, function);
    logged.Assign(eerr_CreateErrorReport(function, code, EERR_FATAL, nullptr, "%s", text.c_str()));
    logged.Log();
  } catch (...) {
  }
}

} // namespace taviron::session

extern "C" {

int32_t esmg_MessageBox(const char *text, const char *caption, uint32_t style) try {
  efio_Fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return DefaultAnswer(style);
} TAVIRON_GUARD_QUIET(0)

int32_t esmg_IsBatchRun(void) try { return getenv("TAVIRON_BATCH_RUN") != nullptr ? 1 : 0; } TAVIRON_GUARD_QUIET(0)

int32_t esmg_LogMessageFunc(int32_t level, Eerr_ErrorReport **err, const char *format,
                            va_list ap) try {
  if (err && *err) return 0;
  if (!format) return 0;
  // Freed on every way out, an exception from the log function included.
  const std::unique_ptr<char, void (*)(void *)> line(estr_Vsprintf(format, ap), emsc_HeapFree);
  char *text = line.get();
  if (!text) return 0;
  LogState &state = L();
  if (state.logFunction) {
    state.logFunction(level, text, err);
    if (err && *err) eerr_DeleteErrorReportEx(err);
  } else if (!tKeepLinesHere && esmg_SessionIsStarted()) {
    if (!taviron::session::Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_LOG_LINE, level, text))
      return 0; // the line did not reach the session manager
  } else if (level == 0 && state.terse) {
    // a verbose line in a terse process
  } else if (esmg_IsBatchRun()) {
    // One piece, so that the line is not split from its end by another thread's line.
    esmg_LogFileWrite((std::string(text) + "\r\n").c_str());
  } else {
    esmg_MessageBox(text, esmg_ApplicationTitleGet(),
                    ESMG_MB_ICONINFORMATION | ESMG_MB_TASKMODAL);
  }
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t esmg_LogMessage(int32_t level, Eerr_ErrorReport **err, const char *format, ...) try {
  va_list ap;
  va_start(ap, format);
  int32_t result = esmg_LogMessageFunc(level, err, format, ap);
  va_end(ap);
  return result;
} TAVIRON_GUARD(err, 0)

Esmg_LogFunction esmg_SetLogFunction(Esmg_LogFunction function) try {
  L().logFunction = function;
  return function;
} TAVIRON_GUARD_QUIET(nullptr)

Esmg_LogFunction esmg_GetLogFunction(void) try { return L().logFunction; } TAVIRON_GUARD_QUIET(nullptr)

void esmg_LogError(void *context, Eerr_ErrorReport *chain, void *ignored,
                   Eerr_ErrorReport **err) try {
  (void)context;
  if (esmg_InterruptQuery()) return;
  if (esmg_SessionIsStarted() && esmg_Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_ERROR_REPORT, chain)) return;
  // No session, or a session manager that did not take the chain: it is logged here.
  struct KeepLinesHere {
    const bool was = std::exchange(tKeepLinesHere, true);
    ~KeepLinesHere() { tKeepLinesHere = was; }
  } keep;
  esmg_LogErrorContents(chain, ignored, err);
} TAVIRON_GUARD_VOID(err)

void esmg_LogErrorContents(Eerr_ErrorReport *chain, void *, Eerr_ErrorReport **err) try {
  for (const Eerr_ErrorReport *report = chain; report; report = report->next) {
    if (err && *err) return;
    if (report->severity == EERR_MESSAGE || report->severity == EERR_VERBOSE) {
      if (report->message)
        esmg_LogMessage(report->severity == EERR_MESSAGE ? 1 : 0, err, "%s", report->message);
      continue;
    }
    const char *name = SeverityName(report->severity);
    esmg_LogMessage(1, err, "%s: #%ld from %s", name, static_cast<long>(report->code),
                    report->reporter ? report->reporter : "");
    if (report->message)
      esmg_LogMessage(1, err, "%s: %s", name, report->message);
    else if (report->next && report->next->reporter)
      esmg_LogMessage(1, err, "%s:  %s failed", name, report->next->reporter);
  }
} TAVIRON_GUARD_VOID(err)

void esmg_LogFileSet(const char *name) try {
  LogState &state = L();
  const std::lock_guard<std::mutex> lock(LogFileMutex());
  if (state.logFile || !name) return;
  char *copy = estr_Duplicate(name);
  char *buffer = static_cast<char *>(emsc_HeapMalloc(kLogBufferSize));
  if (!copy || !buffer) {
    emsc_HeapFree(copy);
    emsc_HeapFree(buffer);
    return;
  }
  state.logFile = copy;
  state.pending = buffer;
  state.pendingLength = 0;
  std::atexit(WritePendingAtExit);
} TAVIRON_GUARD_QUIET_VOID

const char *esmg_LogFileGet(void) try { return L().logFile; } TAVIRON_GUARD_QUIET(nullptr)

void esmg_LogFileWrite(const char *text) try {
  if (!text || !*text) return;
  LogState &state = L();
  // Threads that log share the gathered text; each piece is taken whole before the next.
  const std::lock_guard<std::mutex> lock(LogFileMutex());
  if (!state.logFile) return;
  const std::size_t length = std::strlen(text);
  if (state.pendingLength + length < kLogBufferSize - 1 && text[length - 1] != '\n') {
    std::memcpy(state.pending + state.pendingLength, text, length + 1);
    state.pendingLength += length;
    return;
  }
  WritePending(state, text, length);
} TAVIRON_GUARD_QUIET_VOID

char *esmg_GetLogFileFromSessionManager(void) try {
  Esmg_Protocol *reply = esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_LOG_FILE_NAME);
  if (!reply) return nullptr;
  char *name = reply->type == ESMG_PROTOCOL_LOG_FILE_NAME && reply->w[2].s ? estr_Duplicate(reply->w[2].s) : nullptr;
  esmg_FreeProtocol(reply);
  return name;
} TAVIRON_GUARD_QUIET(nullptr)

const char *esmg_ApplicationTitleSet(const char *title) try {
  LogState &state = L();
  // The copy is made before the title kept so far goes: the text given may be that title.
  char *copy = title ? estr_Duplicate(title) : nullptr;
  // A title that cannot be copied (out of memory) leaves the title kept so far.
  if (title && !copy) return nullptr;
  emsc_HeapFree(state.title);
  state.title = copy;
  return state.title;
} TAVIRON_GUARD_QUIET(nullptr)

const char *esmg_ApplicationTitleGet(void) try { return L().title ? L().title : kDefaultTitle; } TAVIRON_GUARD_QUIET(nullptr)

void esmg_AddSessionLogCallback(Esmg_SessionLogCallback callback, void *userData,
                                int32_t processId, int32_t ownProcess) try {
  if (!esmg_IsSessionManager()) {
    esmg_Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_SESSION_LOG_CALLBACK_ADD, reinterpret_cast<void *>(callback), userData);
    return;
  }
  auto *record = static_cast<Esmg_SessionLogCallbackRecord *>(
      emsc_HeapMalloc(sizeof(Esmg_SessionLogCallbackRecord)));
  if (!record) return;
  record->callback = callback;
  record->userData = userData;
  record->processId = ownProcess == 1 ? ewin_GetCurrentProcessId() : processId;
  emsc_HeapFree(L().sessionLog);
  L().sessionLog = record;
} TAVIRON_GUARD_QUIET_VOID

void esmg_ClearSessionLogCallback(void) try {
  if (!esmg_IsSessionManager()) {
    esmg_Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_SESSION_LOG_CALLBACK_CLEAR);
    return;
  }
  emsc_HeapFreeEx(reinterpret_cast<void **>(&L().sessionLog));
} TAVIRON_GUARD_QUIET_VOID

void esmg_InvokeSessionLogCallback(const Esmg_SessionLogCallbackRecord *record) try {
  if (!record) record = L().sessionLog;
  if (!record) return;
  if (record->processId == ewin_GetCurrentProcessId()) {
    if (record->callback) record->callback(record->userData);
    return;
  }
  Esmg_Protocol *request =
      esmg_AssembleProtocol(ESMG_PROTOCOL_SESSION_LOG_CALLBACK_RUN, reinterpret_cast<void *>(record->callback), record->userData);
  if (!request) return;
  if (Esmg_BroadcastProtocolFunc broadcast = esmg_GetBroadcastProtocolFunc())
    broadcast(request, ESMG_DEST_PROCESS, record->processId);
  esmg_FreeProtocol(request);
} TAVIRON_GUARD_QUIET_VOID

int32_t esmg_DebugOutputLog(int32_t, Eerr_ErrorReport **err, const char *format, va_list ap) try {
  if ((err && *err) || !format) return 0;
  // Freed on every way out, a wrapped line that cannot be made included.
  const std::unique_ptr<char, void (*)(void *)> text(estr_Vsprintf(format, ap), emsc_HeapFree);
  if (!text) return 0;
  const std::string wrapped = std::string("\nJob: ") + text.get();
  ewin_OutputDebugString(wrapped.c_str());
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t esmg_InterruptQuery(void) try {
  InterruptState &state = I();
  uint32_t now = ewin_GetTickCount();
  if (now - state.lastPoll <= 1500) return state.flag;
  uint32_t cancel = taviron::session::MessageId(taviron::session::kAppCancel);
  Ewin_Msg msg;
  if (cancel && ewin_PeekMessage(&msg, taviron::session::AppMainWindow(), cancel, cancel,
                                 EWIN_PM_REMOVE)) {
    if (msg.message == EWIN_WM_QUIT)
      ewin_PostQuitMessage(static_cast<int32_t>(msg.wParam)); // not ours: put it back
    else
      state.flag = 1;
  }
  state.lastPoll = now;
  return state.flag;
} TAVIRON_GUARD_QUIET(0)

void esmg_InterruptSet(void) try { I().flag = 1; } TAVIRON_GUARD_QUIET_VOID

void esmg_InterruptClear(void) try { I().flag = 0; } TAVIRON_GUARD_QUIET_VOID

} // extern "C"
