/* The tape command protocol: the command packet, the tape information record, the tape record
   and the transport that carries commands, replies and data phases, either over a socket to a
   tape server or to the tape command executor inside this process. */
#ifndef TAVIRON_EMTA_H
#define TAVIRON_EMTA_H

#include <stdint.h>

#include "eaio.h"
#include "ebuf.h"
#include "eerr.h"
#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The packet of a command or reply: two opcode characters and the argument as 8 lower-case
   hexadecimal digits (two's complement for a negative one), 10 bytes, no terminator. */
#define EMTA_PACKET_SIZE 10

/* Reply opcodes. */
#define EMTA_REPLY_ACCEPTED 'A'
#define EMTA_REPLY_ERROR 'E'
#define EMTA_REPLY_ECHO 'P'

/* Error numbers of the protocol itself (beside the run time's: 5, 11, 22). */
#define EMTA_END_OF_DATA (-17)        /* two file marks in a row were read */
#define EMTA_NOT_SUPPORTED (-18)      /* the drive cannot be described */
#define EMTA_SKIP_MET_FILE_MARK (-23) /* a byte skip ran into a file mark */

/* The information words. */
#define EMTA_INFO_LARGEST_RECORD 0
#define EMTA_INFO_STREAM_BLOCK 1
#define EMTA_INFO_CURRENT_RECORD 3
#define EMTA_INFO_FIXED_BLOCK 4
#define EMTA_INFO_FILE_NUMBER 5
#define EMTA_INFO_RECORD_NUMBER 6
#define EMTA_INFO_BYTE_POSITION 7
#define EMTA_INFO_RESIDUAL 8
#define EMTA_INFO_FLAGS 9
#define EMTA_INFO_VERSION 10
#define EMTA_INFO_REVISION 11
#define EMTA_INFO_WORDS 12
#define EMTA_DRIVE_NAME_SIZE 256

/* Values of the executor: the largest record, the server's version and revision. */
#define EMTA_LARGEST_RECORD 32768
#define EMTA_VERSION 10
#define EMTA_REVISION 0

/* Bits of the flags word; its low 8 bits collect those of the read errors met. */
#define EMTA_FLAG_FIXED_BLOCK 0x10000
#define EMTA_FLAG_OPTION_E 0x20000
#define EMTA_FLAG_OPTION_C 0x40000
#define EMTA_FLAG_SYNCHRONOUS 0x80000

/* Modes of a tape record. */
#define EMTA_MODE_REMOTE 1
#define EMTA_MODE_IN_PROCESS 2

/* Transfer states of the executor. */
#define EMTA_STATE_IDLE 'U'
#define EMTA_STATE_READING 'R'
#define EMTA_STATE_WRITING 'W'

/* A command or reply. */
typedef struct Emta_Command {
  char opcode[2];   /* the command, and a refinement (a blank when not needed) */
  int32_t argument; /* a count, a size or an error number */
} Emta_Command;

/* The tape information record. */
typedef struct Emta_TapeInfo {
  uint32_t words[EMTA_INFO_WORDS];
  char driveName[EMTA_DRIVE_NAME_SIZE]; /* always terminated in its last character */
} Emta_TapeInfo;

struct Emta_Tape;
struct Eque_Queue;
/* A step of the executor's read-ahead or write-behind (waiting for a transfer when wait is set). */
typedef int32_t (*Emta_Pump)(struct Emta_Tape *tape, int32_t wait);
/* A transfer routine of the executor (eaio_Aread, eaio_Sread, eaio_Awrite, eaio_Swrite). */
typedef int32_t (*Emta_Transfer)(int32_t handle, Eaio_Request *request);

/* The tape record: one per open tape. */
typedef struct Emta_Tape {
  char *name;                  /* the tape (device) name, owned */
  int32_t readSocket;          /* the connection's socket (the same in both; -1 when none) */
  int32_t writeSocket;
  Emta_Command command;        /* remote: the last reply; in process: the command, then its reply */
  int32_t queuedBytes;         /* bytes held in the block queue */
  struct Eque_Queue *blocks;   /* the executor's block entries */
  Emta_TapeInfo info;          /* the executor's information image */
  int32_t sentCount;           /* commands sent */
  int32_t receivedCount;       /* replies received */
  char state;                  /* EMTA_STATE_... */
  int32_t fileMarkRun;         /* zero-length reads in a row */
  Emta_Pump pump;              /* the active read or write pump, or null */
  Ebuf_Buffer *outstandingBlock; /* the block of the transfer under way */
  int32_t outstanding;         /* 1 while a transfer is under way */
  Eaio_Request *request;       /* the transfer request block */
  Emta_Transfer readRoutine;
  Emta_Transfer writeRoutine;
  int32_t deviceHandle;        /* the open tape device, -1 when none */
  int32_t mode;                /* EMTA_MODE_... */
  Ebuf_Buffer *pendingData;    /* in process: the one data phase in flight */
} Emta_Tape;

/* Sets both opcode characters to a blank and the argument to 0; returns the record (null stays
   null). */
Emta_Command *emta_ClearCommand(Emta_Command *command);
/* Writes the command's packet to the socket: 0, or -1 for a null command or when fewer than 10
   bytes were written. */
int32_t emta_SendProtocol(int32_t socket, const Emta_Command *command);
/* Reads one packet from the socket into the command: 0, or -1 for a null command, a failed read
   or a packet that is no command (an opcode character that is not a printable letter or blank,
   or an argument that is not 8 hexadecimal digits); the command is unchanged on failure. */
int32_t emta_RecvProtocol(int32_t socket, Emta_Command *command);
/* Sends a command (in process: stores it in the tape's command slot): 0, or -1 for a null tape
   or command or a failed write. Counts it sent. */
int32_t emta_SendCommand(Emta_Tape *tape, const Emta_Command *command);
/* Receives the reply into the tape's command slot (in process: runs the executor on the command
   in the slot first): 0, or negative on failure. Counts it received. */
int32_t emta_RecvCommand(Emta_Tape *tape);
/* Receives a data phase until the buffer is full: 0, or -1 (a null or full buffer, no parked
   data in process, a peer that closed or was silent for 60 seconds). */
int32_t emta_ConnectionDataInput(Emta_Tape *tape, Ebuf_Buffer *buffer);
/* Sends every unread byte of the buffer as a data phase (in process: parks it for the other
   side), waiting for room as long as it takes: 0, or -1. */
int32_t emta_ConnectionDataOutput(Emta_Tape *tape, Ebuf_Buffer *buffer);

/* ---- The tape client ---------------------------------------------------------------------------
   Tapes are named "server:tape"; a name without a colon, or whose server begins with ".", is
   served inside this process by the tape command executor (etap.h); any other server is reached
   through a socket (a Unix socket at EMTA_SOCKET_PATH on this host, else TCP to the service
   EMTA_SERVICE or port EMTA_PORT). A tape is known by its id, its place in the process-wide tape
   table, valid until it is closed. Every operation clears its error slot on entry and reports
   under its own name with the codes below (severity 2 unless stated). The tape table is
   process-wide and not guarded: one thread at a time. */
#define EMTA_SOCKET_PATH "/tmp/.taviron/mt81"
#define EMTA_SERVICE "norix-mt81"
#define EMTA_PORT 5529

/* Codes of the client's reports. */
#define EMTA_ERR_CREATE_ID 0
#define EMTA_ERR_NO_SUCH_ID 1
#define EMTA_ERR_PARSE_NAME 2
#define EMTA_ERR_CONNECT 3
#define EMTA_ERR_SEND 5
#define EMTA_ERR_MEMORY 6
#define EMTA_ERR_BUFFER 7
#define EMTA_ERR_SEND_DATA 8
#define EMTA_ERR_RECEIVE_DATA 9
#define EMTA_ERR_RECEIVE 10
#define EMTA_ERR_OPEN 11
#define EMTA_ERR_CLOSE 12
#define EMTA_ERR_READ 13
#define EMTA_ERR_WRITE 14
#define EMTA_ERR_PARAMETERS 15
#define EMTA_ERR_OPCODE 16
#define EMTA_ERR_END_OF_MEDIA 17
#define EMTA_ERR_NOT_SUPPORTED 18
#define EMTA_ERR_CONTROL 19
#define EMTA_ERR_PING 20
#define EMTA_ERR_PENDING 21
#define EMTA_ERR_STATUS 22
#define EMTA_ERR_END_OF_FILE 23
#define EMTA_ERR_GET_INFO 1129
#define EMTA_ERR_OLD_SERVER 1138 /* severity 1, printed and dropped */
#define EMTA_ERR_NO_SERVER 2649

/* Opens the tape: its id, or -1. */
int32_t emta_TapeOpen(const char *name, Eerr_ErrorReport **err);
/* Closes the tape; its id is released even when the server reports an error. */
void emta_TapeClose(int32_t id, Eerr_ErrorReport **err);
/* Reads with opcode 'Q' (one record of at most length bytes) or 'R' (length bytes across
   records), or collects the read that emta_TapeReadInitiate started: the bytes delivered into
   buffer (0: a file mark was passed), or -1. A 'Q' read of a record longer than length is
   answered with the record's first length bytes, as a whole record: the information record's
   residual word (EMTA_INFO_RESIDUAL) then holds the bytes left out, which the tape has passed.
   A reply of more bytes than length is received, its first length bytes kept, and reported
   (code 13). */
int32_t emta_TapeRead(char opcode, int32_t id, void *buffer, int32_t length, Eerr_ErrorReport **err);
/* Starts a read without waiting for its reply: 0, or nonzero with a report (code 21 when a
   request is pending already). Until emta_TapeRead collects it, the other requests of the tape
   (write, control, information, ping) are refused with code 21. */
int32_t emta_TapeReadInitiate(char opcode, int32_t id, int32_t length, Eerr_ErrorReport **err);
/* Writes with opcode 'V' (one record) or 'W' (the byte stream): the count accepted, or -1. The
   executor writes behind: the error of a write the tape refuses after it was accepted answers the
   next write (code 14), file mark or rewind (code 19) and the close (code 12); the records after
   it are not written, and no file mark follows them. */
int32_t emta_TapeWrite(char opcode, int32_t id, const void *data, int32_t length, Eerr_ErrorReport **err);
/* Sends the control command 'I' with the given second character and value (A fixed block size,
   B skip bytes, C and E options, D synchronous transfers, F skip files, H rewind, R skip records,
   T write a file mark). */
void emta_TapeControl(char opcode, int32_t id, int32_t value, Eerr_ErrorReport **err);
/* The tape's information record. */
void emta_TapeGetInfo(int32_t id, Emta_TapeInfo *info, Eerr_ErrorReport **err);
/* Sends the text with the opcode and reads its echo back into it. */
void emta_TapePingX(int32_t id, char opcode, char *text, Eerr_ErrorReport **err);
void emta_TapePing(int32_t id, char *text, Eerr_ErrorReport **err);
/* Does nothing. */
void emta_TapeFastForward(void);
/* The connection-failure callback of the open: unless the environment variable USERDOMAIN names
   the server (ignoring case), prints a report (code 2649) that no tape server runs there. -1. */
int32_t StartServer(const char *server);

TAVIRON_END_DECLS

#endif
