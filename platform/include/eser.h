/* Serial ports, as the digitizing tablet uses them, over termios.

   A port is a terminal device opened for reading and writing (never as the controlling
   terminal), in raw mode: no echo, no line editing, no translation, no flow control, reads that
   return what has arrived (VMIN 0, VTIME 0). Every wait has a bound in milliseconds (a negative
   bound waits without limit). A port carries a wake-up for a thread waiting for input on it, so
   that another thread can end that wait. Calls may come from two threads at once: one waiting for
   input (eser_WaitInput) while the other reads, writes or wakes it; closing is done once both
   are done with the port. */
#ifndef TAVIRON_ESER_H
#define TAVIRON_ESER_H

#include <stdint.h>

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

typedef struct Eser_Port Eser_Port;

/* Parity of eser_SetLine. */
#define ESER_PARITY_NONE 0
#define ESER_PARITY_ODD 1
#define ESER_PARITY_EVEN 2

/* Opens the device; null when it does not open or is not a terminal. */
Eser_Port *eser_Open(const char *device);
/* Closes the port and its wake-up; null is accepted. */
void eser_Close(Eser_Port *port);

/* Applies the line settings in raw mode: the speed in bits per second (one of the standard
   speeds), 7 or 8 data bits, ESER_PARITY_..., 1 or 2 stop bits, the modem lines ignored (CLOCAL)
   and the receiver on (CREAD). Non-zero on success; 0 for a speed termios does not know, a value
   out of range, or when the device refuses. A pseudo-terminal keeps 8 data bits without parity
   whatever is asked; the rest of the settings applied, that counts as success there. */
int32_t eser_SetLine(Eser_Port *port, int32_t baudRate, int32_t dataBits, int32_t parity,
                     int32_t stopBits);
/* Raises (on non-zero) or lowers DTR. Non-zero on success; a pseudo-terminal has no modem lines
   and refuses. */
int32_t eser_SetDtr(Eser_Port *port, int32_t on);
/* Drops what is waiting in both directions. Non-zero on success. On a pseudo-terminal the
   output dropped includes what the other side has not read yet. */
int32_t eser_Purge(Eser_Port *port);
/* Drops the input waiting to be read. Non-zero on success. */
int32_t eser_PurgeInput(Eser_Port *port);
/* Waits at most timeoutMs (negative: without limit) until every byte written has left the port:
   non-zero when it has, 0 when the time ran out first or on failure. */
int32_t eser_Drain(Eser_Port *port, int32_t timeoutMs);

/* Bytes received and not read yet; -1 on failure. */
int32_t eser_BytesWaiting(Eser_Port *port);
/* Reads at most count bytes, waiting at most timeoutMs for the first: the count read, 0 when
   nothing came in time, -1 on failure. */
int32_t eser_Read(Eser_Port *port, void *buffer, int32_t count, int32_t timeoutMs);
/* Writes the count bytes, waiting at most timeoutMs in all for the device to take them: the
   count taken (below count when the time ran out), -1 on failure. */
int32_t eser_Write(Eser_Port *port, const void *bytes, int32_t count, int32_t timeoutMs);

/* Waits at most timeoutMs (negative: without limit) for input: 1 when bytes are waiting, 0 when
   the wait was woken (eser_Wake) or the time ran out, -1 on failure (the device hung up). A
   wake-up given while nobody waits ends the next wait. */
int32_t eser_WaitInput(Eser_Port *port, int32_t timeoutMs);
/* Ends the current or next eser_WaitInput on the port; callable from any thread. */
void eser_Wake(Eser_Port *port);

TAVIRON_END_DECLS

#endif
