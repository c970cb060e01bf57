// The viewer connection: the record, opening and closing, copies for command chains, the
// in-process mode and the table of viewer statuses.
#include <cstdlib>
#include <cstring>

#include "emsc.h"
#include "esmg.h"
#include "estr.h"
#include "evue.h"
#include "evue_internal.h"
#include "guard.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;

namespace {

// The viewer's own handler, set by the viewer program (one user at a time, like the protocol
// function of the session services).
Evue_ViewerHandler viewerHandler = nullptr;

struct StatusRow {
  int32_t status;
  int32_t code;
  const char *message;
};
constexpr StatusRow kStatuses[] = {
    {EVUE_STATUS_WRITE_ERROR, 1, "Error Writing to Pipe."},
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
};

const char *NameOrDefault(const char *name) { return name ? name : EVUE_DEFAULT_NAME; }

// The common part of evue_Open and evue_OpenBypass, from the session check on.
Evue_Connection *OpenThroughSession(const char *name, const char *reporter, Eerr_ErrorReport **err) {
  // The numbers reported from here on tell the stages apart: 1 for no session, 2 for memory, 3 for
  // a viewer that gave no handle.
  if (!esmg_SessionIsStarted()) {
    lower::Report(err, reporter, 1,
                  "Calling process is not registered with Session Manager, cannot connect to %s",
                  NameOrDefault(name));
    return nullptr;
  }
  // When the variable is set, its number is the viewer handle and the session is not asked for
  // one. Text without a leading number gives handle 0 through atoi.
  lower::HeapPtr<char> driver(estr_GetEnv(EVUE_VIEWER_DRIVER_VARIABLE));
  Evue_Connection *connection = evue_ConnectionCreate(name, nullptr);
  // A set variable that could not be copied is memory running out, not an unset variable.
  if (!connection || (!driver && estr_CheckEnv(EVUE_VIEWER_DRIVER_VARIABLE))) {
    // The connection may be null here, when its creation failed; the delete loop then does
    // nothing.
    evue_ConnectionDelete(connection);
    lower::Report(err, reporter, 2, "Can't get enough memory to connect to %s", NameOrDefault(name));
    return nullptr;
  }
  lower::CalleeReport inner;
  connection->viewerHandle =
      driver ? std::atoi(driver.get()) : esmg_GetAppHandle(connection->name, &inner);
  // Failure is judged by the report alone; the handle's value is not tested.
  if (inner) {
    evue_ConnectionDelete(connection);
    lower::Report(err, reporter, 3, "Can not start viewer process!");
    return nullptr;
  }
  // Set last, so the failure returns above leave the session's protocol function as it was.
  esmg_SetAppProtoFunc(evue::ProtocolCallback, connection);
  return connection;
}

} // namespace

extern "C" {

Evue_ViewerHandler evue_ThisIsTheViewer(Evue_ViewerHandler handler) try {
  // The return value is the handler just passed in, not the one it replaces. Passing null sends
  // later evue_Open calls back through the session.
  viewerHandler = handler;
  return handler;
} TAVIRON_GUARD_QUIET(nullptr)

Evue_Connection *evue_Open(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // With a viewer handler set, name is not used and no session is needed. evue_OpenBypass skips
  // this test and goes through the session in either case.
  if (Evue_ViewerHandler handler = viewerHandler) return evue_OpenInternal(handler, err);
  return OpenThroughSession(name, "evue_Open", err);
} TAVIRON_GUARD(err, nullptr)

Evue_Connection *evue_OpenBypass(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return OpenThroughSession(name, "evue_OpenBypass", err);
} TAVIRON_GUARD(err, nullptr)

Evue_Connection *evue_OpenInternal(Evue_ViewerHandler handler, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Evue_Connection *connection = evue_ConnectionCreate(EVUE_DEFAULT_NAME, nullptr);
  if (!connection) {
    // The report names evue_Open even when evue_OpenInternal was called directly.
    lower::Report(err, "evue_Open", 1, "Can't get enough memory internally");
    return nullptr;
  }
  connection->handler = handler;
  return connection;
} TAVIRON_GUARD(err, nullptr)

void evue_Close(Evue_Connection *connection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Frees this one record and does not follow next; evue_ConnectionDelete is the one that frees a
  // whole chain.
  if (connection) {
    emsc_HeapFree(connection->name);
    emsc_HeapFree(connection);
  }
  // Runs for a null connection too, so after a close the session no longer calls ProtocolCallback.
  esmg_SetAppProtoFunc(nullptr, nullptr);
} TAVIRON_GUARD_VOID(err)

Evue_Connection *evue_ConnectionCreate(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The name is held by a HeapPtr until the record exists, so a failed second allocation frees it.
  // Both failures return null without a report, which leaves the reporting to the caller.
  lower::HeapPtr<char> copy(estr_Duplicate(NameOrDefault(name)));
  if (!copy) return nullptr;
  // The heap's blocks are zero-filled: links, words and both areas start at 0.
  auto *connection = static_cast<Evue_Connection *>(emsc_HeapMalloc(sizeof(Evue_Connection)));
  if (!connection) return nullptr;
  connection->name = copy.release();
  connection->timeout = EVUE_DEFAULT_TIMEOUT;
  return connection;
} TAVIRON_GUARD_QUIET(nullptr)

void evue_ConnectionDelete(Evue_Connection *first) try {
  while (first) {
    // The link is read before the record that holds it is freed.
    Evue_Connection *next = first->next;
    emsc_HeapFree(first->name);
    emsc_HeapFree(first);
    first = next;
  }
} TAVIRON_GUARD_QUIET_VOID

Evue_Connection *evue_ConnectionCopy(const Evue_Connection *source, Evue_Connection *target,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) return nullptr;
  // Everything that can fail comes first, so that a given target is left whole.
  lower::HeapPtr<char> name(source->name ? estr_Duplicate(source->name) : nullptr);
  if (source->name && !name) return nullptr;
  lower::HeapPtr<Evue_Connection> made;
  if (!target) {
    made.reset(static_cast<Evue_Connection *>(emsc_HeapMalloc(sizeof(Evue_Connection))));
    if (!made) return nullptr;
    target = made.get();
  } else {
    // The new name was duplicated above, so this is sound even when target and source are the same
    // record and the name being freed is the one that was copied.
    emsc_HeapFree(target->name);
  }
  // This copies the source's name pointer and its next link as well. The name is replaced on the
  // next line, so that two records never own one string; the link stays shared unless the caller
  // resets it, as evue_AddNewCommand does.
  if (target != source) std::memcpy(target, source, sizeof(Evue_Connection));
  target->name = name.release();
  made.release();
  return target;
} TAVIRON_GUARD_QUIET(nullptr)

Evue_Connection *evue_AddNewCommand(Evue_Connection **out, const Evue_Connection *source, void *,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Evue_Connection *copy = evue_ConnectionCopy(source, nullptr, nullptr);
  if (!copy) return nullptr;
  // The copy ends the chain it is appended to: carrying the source's link would close a loop
  // when the source is in the chain, or share its tail.
  copy->next = nullptr;
  // The copy is handed back twice, through out and as the result, but it is one record with one
  // owner. Nothing is linked to it here, and out is left untouched when the copy fails.
  if (out) *out = copy;
  return copy;
} TAVIRON_GUARD_QUIET(nullptr)

void evue_SetTimeout(Evue_Connection *connection, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (connection) connection->timeout = value;
} TAVIRON_GUARD_VOID(err)

Eerr_ErrorReport *evue_CreateErrorReportFromStatus(int32_t status, const char *reporter,
                                                   Eerr_ErrorReport *previous) try {
  if (status == EVUE_STATUS_OK) {
    // A good status ends the chain: the previous reports are deleted, so the caller must not use
    // that pointer afterwards and should store the null returned here.
    eerr_DeleteErrorReportEx(&previous);
    return nullptr;
  }
  // These stand for a status that has no row in kStatuses.
  int32_t code = EVUE_UNKNOWN_STATUS_CODE;
  const char *message = "Unknown Error Message.";
  for (const StatusRow &row : kStatuses)
    if (row.status == status) {
      code = row.code;
      message = row.message;
    }
  return eerr_CreateErrorReport(reporter, code, EERR_WARNING, previous, "%s", message);
} TAVIRON_GUARD_QUIET(previous)

void evue_c_version(void) try {
  lower::Write(lower::Stream::Err, lower::Format("%s $Revision$ $Date$\n", "evue"));
} TAVIRON_GUARD_QUIET_VOID

void evue_StartTimer(void) try {} TAVIRON_GUARD_QUIET_VOID

void evue_StopTimer(void) try {} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
