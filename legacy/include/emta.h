/* The tape command protocol: the command packet, the tape information record, the tape record
   and the transport that carries commands, replies and data phases, either over a socket to a
   tape server or to the tape command executor inside this process. */
#ifndef TAVIRON_EMTA_H
#define TAVIRON_EMTA_H

#include <stdint.h>

#include "eaio.h"
#include "ebuf.h"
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

TAVIRON_END_DECLS

#endif
