// Process control through the session manager (start, stop, watch, rename), commands to other
// applications, and functions of DLLs called inside the session manager.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <optional>

#include "edll.h"
#include "edlm.h"
#include "emsc.h"
#include "esmg.h"
#include "esmg_session_internal.h"
#include "estr.h"
#include "ewin.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace {

using taviron::session::Broadcast;

// While a function is stored here, the process calls below hand it a Request directly and send
// nothing to the session manager; null brings the messages back. Callers copy the pointer into a
// local before testing it, so a change on another thread cannot slip in between the test and the
// call.
std::atomic<Esmg_ProcessControlFunc> processControl{nullptr};

// A process request as the process control function takes it: on the stack, the arguments
// borrowed, every other word 0.
struct Request {
  // The braces zero the record before the constructor sets its type, so a control function reads 0
  // or null in a word that a caller does not fill. The request dies with the caller's block, so
  // its address is good only during the call.
  Esmg_Protocol record{};
  explicit Request(int32_t type) { record.type = type; }
};

// Hands a request to the process control function; its result.
int32_t Control(Request &request, Esmg_ProcessControlFunc function, Eerr_ErrorReport **err) {
  return function(&request.record, err);
}

// A process request sent to the session manager, waiting for the reply (null without one).
Esmg_Protocol *AskProcess(int32_t type, int32_t processId) {
  // The caller owns the reply and has to free it with esmg_FreeProtocol, either itself or by
  // passing it to Answer.
  return esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, type, static_cast<int>(processId));
}

// Accepts null, so callers can test the result of a wait directly. Words of a reply are read only
// after this test, because their meaning depends on the type.
bool IsReply(const Esmg_Protocol *reply, int32_t type) { return reply && reply->type == type; }

// Word `word` of the reply when it is the reply of that type (none without one); the reply freed.
std::optional<int32_t> Answer(Esmg_Protocol *reply, int32_t type, int word) {
  // An empty result means no usable reply and stays distinct from an answered 0, which is a real
  // value: code 0 means yes for the running and ready queries. The reply is consumed in either
  // case, so the caller must not touch it afterwards.
  std::optional<int32_t> value;
  if (IsReply(reply, type)) value = reply->w[word].i;
  esmg_FreeProtocol(reply);
  return value;
}

// ---------------------------------------------------------------------------------------------
// DLL invocations of the session manager

bool SameText(const char *a, const char *b) {
  // Two nulls match, but null and an empty string do not.
  return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
}

// The data text takes no part in the identity. Two requests for the same class, instance and
// function with data "a" and "b" count as one invocation, and the record made first stands for
// both.
bool SameInvocation(const Esmg_DLLInvocation &a, const Esmg_DLLInvocation &b) {
  return SameText(a.className, b.className) && SameText(a.instanceName, b.instanceName) &&
         SameText(a.functionName, b.functionName);
}

// Frees the strings and the block itself, so it suits only a record that is not in the list. Once
// edlm_Add has taken a record, its strings belong to the list's copy and only the outer block may
// be freed.
void FreeInvocation(Esmg_DLLInvocation *invocation) {
  if (!invocation) return;
  emsc_HeapFree(invocation->className);
  emsc_HeapFree(invocation->data);
  emsc_HeapFree(invocation->instanceName);
  emsc_HeapFree(invocation->functionName);
  emsc_HeapFree(invocation);
}

// The session manager's invocations, held by value; made on the first invocation.
Edlm_List *invocations = nullptr;

// A warning (severity 1) of the reporter above the callee's chain, into the slot.
__attribute__((format(printf, 5, 6))) void Warn(Eerr_ErrorReport **err,
                                                  lower::CalleeReport &beneath,
                                                  const char *reporter, int32_t code,
                                                  const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // Release hands the callee's chain to the new report, so the caller's holder no longer owns it
  // after this call.
  Eerr_ErrorReport *report =
      eerr_CreateErrorReportV(reporter, code, EERR_WARNING, beneath.Release(), format, ap);
  va_end(ap);
  // Reports already in the slot are kept by joining the chains. Without a slot nobody would take
  // the report, so it is deleted here together with the chain beneath it.
  if (err)
    *err = lower::JoinChains(report, *err);
  else
    eerr_DeleteErrorReportEx(&report);
}

// Whether the entry point lies in the shared object of the handle itself. A name looked up
// through a handle is found in the libraries it loads too, and the names come from other
// processes: a request naming, say, the C library's system() must not reach it.
bool DefinedIn(Edll_Handle handle, void *address) {
  // The loader is asked twice: dlinfo names the object that the handle opened, dladdr the object
  // that contains the address. For a function found in a dependency the names differ and the
  // result is false. A lookup that fails also gives false, so the caller refuses the function.
  link_map *map = nullptr;
  Dl_info found{};
  return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name &&
         dladdr(address, &found) != 0 && found.dli_fname && std::strcmp(found.dli_fname, map->l_name) == 0;
}

} // namespace

extern "C" {

Esmg_ProcessControlFunc esmg_SetProcessControlFunc(Esmg_ProcessControlFunc function) try {
  // The result is the function just stored, not the one it replaces, so a caller that wants to
  // restore the earlier one must remember it itself.
  processControl = function;
  return function;
} TAVIRON_GUARD_QUIET(function)

int32_t esmg_ProcessStart(int32_t kind, int32_t argc, char *const *argv,
                          Eerr_ErrorReport **err) try {
  static const char *reporter = "esmg_ProcessStart";
  lower::Clear(err);
  // argv[0] must exist because the error messages below print it. The entries after it are not
  // checked here, so argc has to match the array.
  if ((kind != ESMG_PROCESS_APPLICATION && kind != ESMG_PROCESS_NAMED) || argc < 1 || !argv ||
      !argv[0]) {
    lower::Report(err, reporter, 1, "Invalid process type or name!");
    return 0;
  }
  if (Esmg_ProcessControlFunc function = processControl) {
    Request request(ESMG_PROTOCOL_PROCESS_START);
    // The record holds the count, the array and then the kind, while the message below passes the
    // kind first. The array is only lent to the control function for the call.
    request.record.w[2].i = argc;
    request.record.w[3].sa = const_cast<char **>(argv);
    request.record.w[4].i = kind;
    return Control(request, function, err);
  }
  Esmg_Protocol *reply = esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_PROCESS_START, static_cast<int>(kind),
                                               static_cast<int>(argc), argv);
  // Stays 0 on both failure paths. Only a reply of the right type whose word 6 is 0 supplies the
  // id, from word 5.
  int32_t processId = 0;
  if (!IsReply(reply, ESMG_PROTOCOL_PROCESS_START))
    lower::Report(err, reporter, 1, "Improper response from session manager, Error starting process (%s)!",
                  argv[0]);
  else if (reply->w[6].i)
    lower::Report(err, reporter, 1, "Error starting process (%s)!", argv[0]);
  else
    processId = reply->w[5].i;
  esmg_FreeProtocol(reply);
  return processId;
} TAVIRON_GUARD(err, 0)

void esmg_ProcessStop(int32_t processId, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (Esmg_ProcessControlFunc function = processControl) {
    Request request(ESMG_PROTOCOL_PROCESS_STOP);
    request.record.w[5].i = processId;
    // The result is dropped on this route; a failure reaches the caller only through the error
    // slot.
    Control(request, function, err);
    return;
  }
  Esmg_Protocol *reply = AskProcess(ESMG_PROTOCOL_PROCESS_STOP, processId);
  // Code 1 means that no fitting reply came, so the state of the process is unknown; code 2 means
  // that the session manager answered with a nonzero code in word 6.
  if (!IsReply(reply, ESMG_PROTOCOL_PROCESS_STOP))
    lower::Report(err, "esmg_ProcessStop", 1,
                  "No response from session manager, unable to stop process (%ld)!",
                  static_cast<long>(processId));
  else if (reply->w[6].i)
    lower::Report(err, "esmg_ProcessStop", 2, "Unable to stop process (%ld)!",
                  static_cast<long>(processId));
  esmg_FreeProtocol(reply);
} TAVIRON_GUARD_VOID(err)

int32_t esmg_IsProcessRunning(int32_t processId, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (Esmg_ProcessControlFunc function = processControl) {
    Request request(ESMG_PROTOCOL_PROCESS_RUNNING);
    request.record.w[5].i = processId;
    // The two routes have opposite conventions: the control function answers nonzero for yes,
    // while the reply below carries 0 for yes.
    return Control(request, function, err) != 0 ? 1 : 0;
  }
  const std::optional<int32_t> code =
      Answer(AskProcess(ESMG_PROTOCOL_PROCESS_RUNNING, processId), ESMG_PROTOCOL_PROCESS_RUNNING, 6);
  if (!code)
    lower::Report(err, "esmg_IsProcessRunning", 1,
                  "Failed when waiting for response from process query");
  // An empty optional never equals 0, so a missing reply gives 0 along with the report. Code 0
  // gives 1, code 5 gives 0. A caller that must tell "not running" from "not known" has to look at
  // the error slot.
  return code == 0 ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t esmg_IsProcessReady(int32_t processId, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (Esmg_ProcessControlFunc function = processControl) {
    Request request(ESMG_PROTOCOL_PROCESS_READY);
    request.record.w[5].i = processId;
    return Control(request, function, err) != 0 ? 1 : 0;
  }
  const std::optional<int32_t> code =
      Answer(AskProcess(ESMG_PROTOCOL_PROCESS_READY, processId), ESMG_PROTOCOL_PROCESS_READY, 6);
  if (!code)
    lower::Report(err, "esmg_IsProcessReady", 1,
                  "Failed when waiting for response from process query");
  // The same inversion as in esmg_IsProcessRunning: reply code 0 gives 1, while any other code or
  // a missing reply gives 0.
  return code == 0 ? 1 : 0;
} TAVIRON_GUARD(err, 0)

void esmg_ProcessAddTermCallback(int32_t processId, Esmg_ProcessTermCallback callback,
                                 void *userData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (Esmg_ProcessControlFunc function = processControl) {
    Request request(ESMG_PROTOCOL_TERM_CALLBACK_ADD);
    request.record.w[5].i = processId;
    // The callback and its user data travel as plain addresses, which mean something only in the
    // process that registered them.
    request.record.w[7].p = reinterpret_cast<void *>(callback);
    request.record.w[8].p = userData;
    Control(request, function, err);
    return;
  }
  // Without a started session nothing is sent and nothing is reported. No reply is awaited either,
  // so an empty error slot does not prove that the callback was registered.
  if (esmg_SessionIsStarted() &&
      !Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_TERM_CALLBACK_ADD, static_cast<int>(processId),
                 reinterpret_cast<void *>(callback), userData))
    lower::Report(err, "esmg_ProcessAddTermCallback", 1,
                  "The callback was not sent to the session manager");
} TAVIRON_GUARD_VOID(err)

void esmg_ProcessRemoveTermCallback(int32_t processId, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (Esmg_ProcessControlFunc function = processControl) {
    Request request(ESMG_PROTOCOL_TERM_CALLBACK_REMOVE);
    // Both routes pass only the process id, so a caller cannot pick out one of several callbacks
    // for the same process.
    request.record.w[5].i = processId;
    Control(request, function, err);
    return;
  }
  if (esmg_SessionIsStarted() &&
      !Broadcast(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_TERM_CALLBACK_REMOVE, static_cast<int>(processId)))
    lower::Report(err, "esmg_ProcessRemoveTermCallback", 1,
                  "The callback removal was not sent to the session manager");
} TAVIRON_GUARD_VOID(err)

int32_t esmg_IsPreviousProcessReadyBySameName(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // With a control function installed the question is not asked at all, and the answer is 0
  // without a report.
  if (processControl) return 0;
  const std::optional<int32_t> other = Answer(
      esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_PREVIOUS_PROCESS, name, 0), ESMG_PROTOCOL_PREVIOUS_PROCESS, 3);
  if (!other)
    lower::Report(err, "esmg_IsPreviousProcessReadyBySameName", 1,
                  "No response from session manager, unable to look for a process named %s",
                  name ? name : "NULL");
  // The caller's own id does not count as another process. If this process is 41, a reply of 57
  // gives 1, while 41, 0 or no reply gives 0.
  return other && *other != 0 && *other != ewin_GetCurrentProcessId() ? 1 : 0;
} TAVIRON_GUARD(err, 0)

void esmg_ProcessChangeName(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // With a control function installed the call does nothing and reports nothing.
  if (processControl) return;
  Esmg_Protocol *reply = esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_PROCESS_NAME, name, 0);
  // The reply serves only as an acknowledgement: its type is checked and none of its words is
  // read.
  if (!IsReply(reply, ESMG_PROTOCOL_PROCESS_NAME))
    lower::Report(err, "esmg_ProcessChangeName", 1,
                  "No response from session manager, the process name was not changed");
  esmg_FreeProtocol(reply);
} TAVIRON_GUARD_VOID(err)

int32_t esmg_GetAppHandle(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (Esmg_ProcessControlFunc function = processControl) {
    // This route has no request of its own for a handle; it issues a start request of the named
    // kind with the name as sole argument. The closing null is not counted in word 2, and the
    // array lives only until the control function returns.
    char *arguments[] = {const_cast<char *>(name), nullptr};
    Request request(ESMG_PROTOCOL_PROCESS_START);
    request.record.w[2].i = 1;
    request.record.w[3].sa = arguments;
    request.record.w[4].i = ESMG_PROCESS_NAMED;
    return Control(request, function, err);
  }
  const std::optional<int32_t> handle =
      Answer(esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_APP_HANDLE, name, 0), ESMG_PROTOCOL_APP_HANDLE, 3);
  if (!handle)
    lower::Report(err, "esmg_GetAppHandle", 1,
                  "No response from session manager, unable to find the application %s",
                  name ? name : "NULL");
  // A reply of 0 and a missing reply both give 0; only the missing one leaves a report.
  return handle.value_or(0);
} TAVIRON_GUARD(err, 0)

void esmg_SendCommand(int32_t count, char *const *words, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // words[0] must be present because in the session manager it serves as the destination name as
  // well as the first word of the command.
  if (count <= 0 || !words || !words[0]) {
    lower::Report(err, "esmg_SendCommand", 1, "Invalid arguments!");
    return;
  }
  // In the session manager the command goes to the application it names.
  const bool manager = esmg_IsSessionManager() != 0;
  // Without a started session the command is dropped silently. An application addresses no one by
  // name and leaves the whole word list to the session manager.
  if (esmg_SessionIsStarted() &&
      !Broadcast(manager ? ESMG_DEST_NAMED : ESMG_DEST_NONE,
                 manager ? reinterpret_cast<intptr_t>(words[0]) : 0, ESMG_PROTOCOL_COMMAND,
                 static_cast<int>(count), words))
    lower::Report(err, "esmg_SendCommand", 2, "The command was not sent to %s",
                  manager ? words[0] : "the session manager");
} TAVIRON_GUARD_VOID(err)

Esmg_DLLInvocation *esmg_DLLInvocationCreate(const char *className, const char *data,
                                             const char *instanceName,
                                             const char *functionName) try {
  auto *invocation =
      static_cast<Esmg_DLLInvocation *>(emsc_HeapMalloc(sizeof(Esmg_DLLInvocation)));
  if (!invocation) return nullptr;
  // A null text is skipped and counts as success; the copy fails only when a text was given and
  // could not be duplicated. The chain below stops at the first failure.
  auto copy = [](const char *text, char *&to) { return !text || (to = estr_Duplicate(text)); };
  if (!copy(className, invocation->className) || !copy(data, invocation->data) ||
      !copy(instanceName, invocation->instanceName) ||
      !copy(functionName, invocation->functionName)) {
    FreeInvocation(invocation);
    return nullptr;
  }
  // The caller owns the record and its strings, which are copies of the arguments.
  return invocation;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t esmg_DoDLLFunctionInvoke(const char *className, const char *data,
                                 const char *instanceName, const char *functionName,
                                 int32_t repeat, Eerr_ErrorReport **err) try {
  static const char *reporter = "esmg_DoDLLFunctionInvoke";
  lower::Clear(err);
  lower::CalleeReport inner;
  // The list is made once and kept for later calls. If making it fails the pointer stays null, so
  // the next call tries again.
  if (!invocations && !(invocations = edlm_InitList(sizeof(Esmg_DLLInvocation), 8, &inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "edlm_InitList");
    return -1;
  }
  Esmg_DLLInvocation *fresh = esmg_DLLInvocationCreate(className, data, instanceName, functionName);
  if (!fresh) throw std::bad_alloc();
  int32_t index = -1; // the record's place in the list, once it is there
  const int32_t count = edlm_CountList(invocations, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    auto *item = static_cast<Esmg_DLLInvocation *>(edlm_GetAddr(invocations, i, nullptr));
    if (!item || !SameInvocation(*item, *fresh)) continue;
    index = i;
    FreeInvocation(fresh);
    // From here on null means that the list already holds the record: the adding step is skipped,
    // and FreeInvocation on the failure path returns at once.
    fresh = nullptr;
    if (!repeat) return 0; // it ran before: not again
    break;
  }
  auto text = [](const char *value) { return value ? value : "NULL"; };
  // Each step runs only if the one before it succeeded, so the messages below test path, handle
  // and function in the same order and name the first step that failed.
  char *path = edll_InstanceFind(className, instanceName, &inner);
  Edll_Handle handle = path ? edll_Open(path, &inner) : nullptr;
  void *entry = handle ? edll_Find(handle, functionName, &inner) : nullptr;
  auto function = entry && DefinedIn(handle, entry) ? reinterpret_cast<Esmg_DLLFunction>(entry) : nullptr;
  if (!path)
    Warn(err, inner, reporter, 311, "Could not locate instance %s of class %s", text(instanceName),
         text(className));
  else if (!handle)
    Warn(err, inner, reporter, 334, "Could not open %s", path);
  else if (!function)
    Warn(err, inner, reporter, 350, "Could not find %s in %s", text(functionName), path);
  // The path is freed only now because the warnings above print it.
  emsc_HeapFree(path);
  // A new record has not been added yet at this point, so a failed first call leaves no trace and
  // a later one tries again even with repeat 0. A record already in the list stays there.
  if (!function) {
    if (handle) dlclose(handle);
    FreeInvocation(fresh);
    return -1;
  }
  if (fresh) {
    // A new record is kept before its function runs: one that cannot be kept (out of memory)
    // fails the call before the function ran, instead of after, when it had run all the same.
    index = edlm_Add(invocations, fresh, &inner);
    if (index < 0) {
      dlclose(handle);
      FreeInvocation(fresh);
      lower::ReportCallee(err, inner, reporter, 2, "edlm_Add");
      return -1;
    }
    // The list holds the record's words from now on; the block that held them goes.
    emsc_HeapFree(fresh);
  }
  // The block behind a new record is gone by now, so new and known records alike are reached
  // through their index in the list.
  auto *invocation = static_cast<Esmg_DLLInvocation *>(edlm_GetAddr(invocations, index, nullptr));
  // The function gets the data kept from the first call and the number of earlier completed runs:
  // 0 the first time, 1 on the next call with repeat set.
  function(invocation->data, invocation->count);
  // The use of the shared object taken for the call is given back: the instance holds its own,
  // and its last close unloads it.
  dlclose(handle);
  ++invocation->count;
  return 0;
} TAVIRON_GUARD(err, -1)

void esmg_DLLFunctionInvoke(const char *className, const char *data, const char *instanceName,
                            const char *functionName, int32_t repeat,
                            Eerr_ErrorReport **err) try {
  static const char *reporter = "esmg_DLLFunctionInvoke";
  lower::Clear(err);
  auto text = [](const char *value) { return value ? value : "NULL"; };
  lower::CalleeReport inner;
  // This test comes first so that the session manager runs the function itself instead of sending
  // a request and waiting for the answer.
  if (esmg_IsSessionManager()) {
    // The caller learns of the failure, with what made it fail beneath.
    if (esmg_DoDLLFunctionInvoke(className, data, instanceName, functionName, repeat, &inner) != 0)
      Warn(err, inner, reporter, 450, "Could not invoke %s:%s->%s", text(className),
           text(instanceName), text(functionName));
    return;
  }
  if (esmg_SessionIsStarted()) {
    // Any nonzero repeat travels as 1. The call blocks until the wait for the reply ends.
    Esmg_Protocol *reply = esmg_BroadcastAndWait(ESMG_DEST_NONE, 0, ESMG_PROTOCOL_DLL_INVOKE, className, data,
                                                 instanceName, functionName, repeat ? 1 : 0);
    // A reply of another type answers another request, not this one.
    if (!IsReply(reply, ESMG_PROTOCOL_DLL_INVOKE))
      Warn(err, inner, reporter, 513, "Error invoking %s:%s->%s with %s", text(className),
           text(instanceName), text(functionName), text(data));
    esmg_FreeProtocol(reply);
    return;
  }
  // Unlike the termination callbacks and commands, which stay silent without a session, this call
  // reports that nothing was invoked. No callee has run on this path, so there is no chain beneath
  // the warning.
  Warn(err, inner, reporter, 474, "The Session Manager is not running!  Can not invoke %s:%s->%s",
       text(className), text(instanceName), text(functionName));
} TAVIRON_GUARD_VOID(err)

} // extern "C"
