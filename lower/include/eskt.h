/* Network services: the host name and transfers on connected sockets. */
#ifndef TAVIRON_ESKT_H
#define TAVIRON_ESKT_H

#include <stdint.h>

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Copies this machine's host name into buffer, never more than size bytes, always terminated
   (when size is at least 1). 0 when the whole name fitted; -1 when there is no buffer, the name
   cannot be read (buffer holds "") or it was cut to fit. */
int32_t eskt_GetHostname(char *buffer, int32_t size);

/* Transfers on a connected stream socket (blocking or not). None of them raises SIGPIPE: a peer
   that went is an error of the call. Interrupted system calls are repeated. */

/* Writes all n bytes, waiting for room as long as it takes; the count written (n), or fewer when
   the connection failed part way (errno tells why); -1 for no bytes, a negative n or a socket
   that is not open. */
int32_t eskt_BlockingWrite(int32_t socket, const void *bytes, int32_t n);
/* Reads exactly n bytes, waiting as long as it takes: n, or -1 when the peer closed first or the
   connection failed (errno tells why: 0 for a peer that closed), for no buffer or a negative n. */
int32_t eskt_BlockingRead(int32_t socket, void *bytes, int32_t n);
/* One read of at most n bytes without waiting: the count read; 0 with errno EAGAIN when nothing
   is there yet, 0 with errno 0 when the peer closed; -1 on failure. */
int32_t eskt_Read(int32_t socket, void *bytes, int32_t n);
/* One write of at most n bytes without waiting: the count written; 0 with errno EAGAIN when
   there is no room yet; -1 on failure (a peer that went included). */
int32_t eskt_Write(int32_t socket, const void *bytes, int32_t n);

TAVIRON_END_DECLS

#endif
