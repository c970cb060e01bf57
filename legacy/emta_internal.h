// What the tape client's units share: the record of an in-process tape and the transport's wait.
#ifndef TAVIRON_LEGACY_EMTA_INTERNAL_H
#define TAVIRON_LEGACY_EMTA_INTERNAL_H

#include "emta.h"

namespace taviron::emta {

// How long one wait for the peer lasts: a reply is waited for again after it, a data phase
// received fails after it. 60 seconds; tests shorten it.
int32_t WaitMilliseconds();
void SetWaitMilliseconds(int32_t milliseconds);

// A tape record from the template: no name, no sockets, nothing queued, idle, remote mode; null
// when out of memory.
Emta_Tape *NewTapeRecord();
// Prepares a record for the in-process mode: the block queue, the request block, asynchronous
// transfer routines, the version words. False when out of memory (what was made is freed with
// the record).
bool LocalInit(Emta_Tape *tape);
// Frees the record with everything it holds: its name, the transfer under way (waited for), the
// queued blocks, the request block, the parked data; an open device is closed.
void FreeTapeRecord(Emta_Tape *tape);

// A reply or data phase that could not be read whole leaves the connection out of step: what
// comes next on it is no reply of a later request. The connection is closed and nothing counts as
// pending, so that later calls fail at once instead of taking stray bytes for their reply or
// waiting for one never asked for.
void BreakConnection(Emta_Tape *tape);

// Where the client reaches a tape server: the Unix socket path and the port (EMTA_SOCKET_PATH and
// EMTA_PORT); tests point it at their own server. Null path / port 0 put the fixed ones back.
void SetServerAddress(const char *socketPath, int32_t port);

} // namespace taviron::emta

#endif
