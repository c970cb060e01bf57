// Connection state and hooks shared by the session files; not installed.
#ifndef TAVIRON_SESSION_ESMG_SESSION_INTERNAL_H
#define TAVIRON_SESSION_ESMG_SESSION_INTERNAL_H

#include <cstdarg>
#include <cstdint>

#include "eerr.h"
#include "esmg.h"
#include "ewin.h"

namespace taviron::session {

// The registered messages of the exchange, in this order.
enum Message {
  kSmPacketData,
  kSmPacketDataWait,
  kAppPacketData,
  kSmConnect,
  kSmProcess,
  kAppCancel,
  kReqQuit,
  kAckQuit,
  kMessageCount
};
// The id of a registered message in this process (registered on first use).
uint32_t MessageId(Message message);

// The farewell of a started session: marks it disconnected, sends the type (35 disconnect, 13
// job end), forgets the session manager and clears the started flag. False when records posted
// to the session manager, the farewell among them, were not all delivered.
bool SessionFarewell(int32_t type);

// esmg_Broadcast: sends a record without waiting. False when it was not sent: no started session,
// a record that cannot be assembled, or a post that the connection did not take (the session
// manager is gone, or it took nothing for a long time).
bool Broadcast(int32_t kind, intptr_t destination, int32_t type, ...);
bool BroadcastV(int32_t kind, intptr_t destination, int32_t type, va_list ap);

// The oldest record of the queue of received records of the type (ESMG_PROTOCOL_ANY: any) that
// the test accepts (no test: any of the type), removed from the queue; null when there is none.
// The records the test passes over never leave the queue, and the test runs while the queue is
// held, so that no other thread takes or queues a record meanwhile: the queue keeps its order.
Esmg_Protocol *TakeFromQueue(int32_t type, Esmg_ProtocolTest test, void *userData);
// Appends the record to the queue of received records; false (the record stays the caller's)
// when no room can be had.
bool AppendToQueue(Esmg_Protocol *record);
// Tells the waits for records (esmg_WaitForProtocolWithFunc) that the queue gained a record put
// there from outside them (esmg_PutProtocolInQ): the threads waiting for their turn look in it,
// and so does the thread receiving, woken from its wait for messages.
void QueueGained();

// Log routing: the terse flag drops level-0 lines on the local routes.
void SetTerse(bool terse);

// Hooks filled by the services that come later; each does nothing until then.
// The preference and configuration methods of the connection (reports under "SessionOpen").
void InstallPreferenceMethods(int32_t *connectionKind, Eerr_ErrorReport **err);
// Progress metering from a configuration file: true when a listener was installed.
bool SetUpMetering(const char *configurationFile);
// The default meter table in the lower layer and its plug-in layer.
void InstallDefaultMeterTable(Eerr_ErrorReport **err);
// The sender of hierarchical-file changes (protocol 36).
void InstallFileChangedSender();
// The application's main window (0 while there is none).
Ewin_Window AppMainWindow();
// Ends the process with the exit code, running its exit handlers.
[[noreturn]] void EndProcess(int32_t exitCode);

// Logs the exception in flight (call only inside a handler) through the class layer's exception
// of the source and function: a report of the function with the code and the exception's text.
void LogCaughtException(const char *source, const char *function, int32_t code) noexcept;

} // namespace taviron::session

#endif
