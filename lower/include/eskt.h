/* Network services: the host name, connections to servers and transfers on connected sockets. */
#ifndef TAVIRON_ESKT_H
#define TAVIRON_ESKT_H

#include <stdint.h>

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Copies this machine's host name into buffer, never more than size bytes, always terminated
   (when size is at least 1). 0 when the whole name fitted; -1 when there is no buffer, the name
   cannot be read (buffer holds "") or it was cut to fit. */
int32_t eskt_GetHostname(char *buffer, int32_t size);

/* Called with the server's name when a connection to it cannot be made; its result is not used. */
typedef int32_t (*Eskt_FailureCallback)(const char *server);

/* A stream socket connected to the server: to the Unix socket at socketPath when the server is
   this host (its host name or "localhost"), else over TCP to the server's address at the port of
   the named TCP service, or at port (1 to 65535; another fails with errno EINVAL) when the system
   knows no such service. The socket, or -1 with errno set after calling onFailure (when given)
   with the server's name. */
int32_t eskt_ConnectToServer(const char *server, const char *socketPath, const char *service,
                             int32_t port, Eskt_FailureCallback onFailure);
/* SIGPIPE is ignored by the process from now on: 0, or -1. */
int32_t eskt_IgnoreSIGPIPE(void);
/* The socket's calls no longer wait: 0, or -1 (errno set). */
int32_t eskt_SetNonBlocking(int32_t socket);
/* Closes the socket: 0, or -1 (errno set; EBADF for a negative one). */
int32_t eskt_CloseSocket(int32_t socket);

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
