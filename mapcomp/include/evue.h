/* The viewer client: the connection record through which an application drives the viewer
   process, the framing of viewer commands and replies, sending through the session manager (or
   straight into the viewer's own handler when the viewer itself uses this library), feedback and
   status, and the callback messages with which the viewer calls application functions.

   A command is laid out in the connection's command area: the opcode (int32) at byte 0, the
   length (int32) at byte 4, counting the bytes sent from byte 0, then the payload. Integers are
   32-bit and reals 64-bit IEEE, both little-endian; a character field has a fixed size and holds
   a NUL-terminated 8-bit string. A length of 0 marks a header-only command: its 8 header bytes
   are sent. A feedback reply has the same framing with opcode EVUE_OP_FEEDBACK and its own
   length; a status reply is a message of exactly 4 bytes holding one int32 status. */
#ifndef TAVIRON_EVUE_H
#define TAVIRON_EVUE_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Bytes of the command area and of the reply area; no command or reply is longer. */
#define EVUE_AREA_SIZE 66080
/* Bytes of a command's header (opcode and length). */
#define EVUE_HEADER_SIZE 8
/* The time-out of a new connection. */
#define EVUE_DEFAULT_TIMEOUT 20
/* The environment variable that names the viewer's application handle in decimal; when it is
   set the session manager is not asked for it. */
#define EVUE_VIEWER_DRIVER_VARIABLE "viewer_driver"
/* The application name under which the viewer is looked up when none is given. */
#define EVUE_DEFAULT_NAME "viewer"

/* Opcodes of the commands and replies of this header. */
#define EVUE_OP_TEST_COMMUNICATIONS 2
#define EVUE_OP_ENABLE_STATUS_CHECKING 3
#define EVUE_OP_DISABLE_STATUS_CHECKING 4
#define EVUE_OP_MENU_PIPE 122
#define EVUE_OP_FEEDBACK 1000
#define EVUE_OP_GET_LAST_STATUS 1013
#define EVUE_OP_ADD_CALLBACK 1024
#define EVUE_OP_REMOVE_CALLBACK 1025
/* Callback messages from the viewer. */
#define EVUE_MSG_CALLBACK 1026  /* words 0, 1, 2 = callback, 3, 4 = n, then n bytes at byte 28 */
#define EVUE_MSG_PICK 1028      /* word 0 = pick, 1 = function, 2, 5, 8 = n, n points at byte 48 */
#define EVUE_MSG_PICK_TOOL 1041 /* word 2, word 7 = tool function */

/* Viewer status codes (0: success). */
#define EVUE_STATUS_OK 0
#define EVUE_STATUS_WRITE_ERROR 1
#define EVUE_STATUS_READ_ERROR 2
#define EVUE_STATUS_WRITE_TIMEOUT 3
#define EVUE_STATUS_READ_TIMEOUT 4
#define EVUE_STATUS_FILE_FORMAT 100
#define EVUE_STATUS_KERNEL_FILE 101
#define EVUE_STATUS_PSEUDOCOLOR_LAYER 200
#define EVUE_STATUS_RED_LAYER 201
#define EVUE_STATUS_GREEN_LAYER 202
#define EVUE_STATUS_BLUE_LAYER 203
#define EVUE_STATUS_UNNAMED 204
#define EVUE_STATUS_MAP_COMPOSITION 205
/* The code of the report of a status the table does not know. */
#define EVUE_UNKNOWN_STATUS_CODE 300

typedef struct Evue_Connection Evue_Connection;

/* The viewer's own handler of commands, in the viewer process: called with the connection whose
   command area holds the command; it may write a reply into the reply area and set the status
   and menu-pipe words. Returns a status code (0: success). */
typedef int32_t (*Evue_ViewerHandler)(Evue_Connection *connection, Eerr_ErrorReport **err);

/* Application functions the viewer calls back (registered by evue_AddCallback and the pick
   creators). The data block and the points are the caller's only during the call. */
typedef int32_t (*Evue_CallbackFunction)(int32_t value1, int32_t value2, void *data, int32_t count,
                                         void *clientData, Eerr_ErrorReport **err);
typedef int32_t (*Evue_PickFunction)(int32_t value, int32_t pickId, Egda_BaseData *points,
                                     int32_t count, void *clientData, Eerr_ErrorReport **err);
typedef int32_t (*Evue_PickToolFunction)(void *clientData, Eerr_ErrorReport **err);

/* One connection (heap record, fields in this order). */
struct Evue_Connection {
  Evue_Connection *next;                  /* next record of a command chain, or null */
  char *name;                             /* owned: the application name of the viewer */
  unsigned char command[EVUE_AREA_SIZE];  /* the command being built */
  unsigned char reply[EVUE_AREA_SIZE];    /* the last feedback reply */
  int32_t reserved;                       /* 0 */
  Evue_ViewerHandler handler;             /* in-process handler, or null */
  int32_t status;                         /* set by an in-process handler only */
  int32_t reserved2[3];                   /* 0 */
  int32_t menuPipe;                       /* set by an in-process handler only */
  int32_t timeout;                        /* EVUE_DEFAULT_TIMEOUT at creation; kept for the handler */
  int32_t viewerHandle;                   /* the viewer's application handle; 0: no viewer process */
  int32_t ready;                          /* non-zero once the viewer answered ready */
};

/* Connection (an error slot is cleared on entry and receives the report of a failure) */

/* Keeps the handler process-wide (null removes it) and returns it: afterwards evue_Open in this
   process returns in-process connections. Called by the viewer program itself. */
Evue_ViewerHandler evue_ThisIsTheViewer(Evue_ViewerHandler handler);
/* Opens a connection to the viewer named name (null: EVUE_DEFAULT_NAME) through the session
   manager, or an in-process connection after evue_ThisIsTheViewer. Reports: 1 not registered
   with the session manager, 2 out of memory, 3 the viewer's handle could not be had. Each open
   makes the new record the one to which viewer callbacks are delivered. */
Evue_Connection *evue_Open(const char *name, Eerr_ErrorReport **err);
/* evue_Open always through the session manager. */
Evue_Connection *evue_OpenBypass(const char *name, Eerr_ErrorReport **err);
/* An in-process connection named EVUE_DEFAULT_NAME with the handler and viewer handle 0. */
Evue_Connection *evue_OpenInternal(Evue_ViewerHandler handler, Eerr_ErrorReport **err);
/* Frees the record (not the rest of its chain) and stops the delivery of viewer callbacks. */
void evue_Close(Evue_Connection *connection, Eerr_ErrorReport **err);
/* A new record (name copied; EVUE_DEFAULT_NAME for null), or null when memory runs out (no
   report). */
Evue_Connection *evue_ConnectionCreate(const char *name, Eerr_ErrorReport **err);
/* Frees every record of the chain from first on. */
void evue_ConnectionDelete(Evue_Connection *first);
/* A whole copy of source (command, reply, handles, next link) with its own copy of the name, in
   target (whose name is freed) or, for a null target, in a new record; null when memory runs out
   (target is then left as it was). */
Evue_Connection *evue_ConnectionCopy(const Evue_Connection *source, Evue_Connection *target,
                                     Eerr_ErrorReport **err);
/* A new copy of source that ends a chain (its next link is null), stored through out when out
   is not null (the address of the last record's next field appends it to a chain); unused is not
   read. Null when memory runs out. */
Evue_Connection *evue_AddNewCommand(Evue_Connection **out, const Evue_Connection *source,
                                    void *unused, Eerr_ErrorReport **err);
void evue_SetTimeout(Evue_Connection *connection, int32_t value, Eerr_ErrorReport **err);
/* Sends EVUE_OP_MENU_PIPE (length 12), then stores the connection's menu-pipe word through pipe
   (when given) and returns it. */
int32_t evue_MenuGetPipe(Evue_Connection *connection, int32_t *pipe, Eerr_ErrorReport **err);
/* The report of a viewer status under the reporter, severity 1, chaining previous (which it
   takes over); null for status 0 (previous is then freed). Unknown statuses give code
   EVUE_UNKNOWN_STATUS_CODE and "Unknown Error Message.". */
Eerr_ErrorReport *evue_CreateErrorReportFromStatus(int32_t status, const char *reporter,
                                                   Eerr_ErrorReport *previous);
/* Writes the version line to the standard error stream. */
void evue_c_version(void);
/* Do nothing. */
void evue_StartTimer(void);
void evue_StopTimer(void);

/* Commands, replies and callbacks */

/* Sends the command at command (normally the connection's command area). An in-process
   connection calls its handler instead (a non-zero status is reported through the status table,
   above the handler's report); a connection with neither handler nor viewer handle does nothing.
   Reports: 1 the viewer is not ready (nothing sent; the next send asks again), 2 a length word
   that is negative, from 1 to 7 or above EVUE_AREA_SIZE (nothing sent). */
void evue_SendCommandNoWait(Evue_Connection *connection, const void *command, Eerr_ErrorReport **err);
/* The same. */
void evue_SendCommand(Evue_Connection *connection, const void *command, Eerr_ErrorReport **err);
/* Sends the command area and waits for feedback; a failed feedback read is reported as status 2
   under "evue_SendQuery". */
void evue_SendQuery(Evue_Connection *connection, Eerr_ErrorReport **err);
/* Waits for a feedback reply and copies it into the reply area: EVUE_STATUS_OK when the bytes
   received match the reply's length word, else EVUE_STATUS_READ_ERROR (a reply longer than the
   reply area is not copied; no reply at all is a failure). In-process connections and
   connections without viewer give EVUE_STATUS_OK at once. */
int32_t evue_GetFeedback(Evue_Connection *connection);
/* The viewer's status: the status word of an in-process connection, else the next 4-byte status
   message (EVUE_STATUS_READ_ERROR when none comes); 0 without viewer. */
int32_t evue_GetStatus(Evue_Connection *connection);
/* Sends the command of every record of the chain, then reads one status; a non-zero status is
   reported under "SendMultipleCommands". An in-process chain sends its first command only. */
void evue_SendMultipleCommands(Evue_Connection *first, Eerr_ErrorReport **err);
/* Sends EVUE_OP_TEST_COMMUNICATIONS and waits for a status message; none is reported as status
   4 ("Read from Pipe Timeout."), as it is for a connection without viewer process. */
void evue_TestCommunications(Evue_Connection *connection, Eerr_ErrorReport **err);
void evue_EnableStatusChecking(Evue_Connection *connection, Eerr_ErrorReport **err);
void evue_DisableStatusChecking(Evue_Connection *connection, Eerr_ErrorReport **err);
/* Asks for the viewer's last status (reply word at byte 8), stored through status when nothing
   was reported. */
void evue_GetLastStatus(Evue_Connection *connection, int32_t *status, Eerr_ErrorReport **err);
/* Asks the viewer to call function with clientData (EVUE_OP_ADD_CALLBACK, length 28: value1,
   value2, the function's registration handle, 0). The function and its client data stay in this
   process: the viewer only ever sees the handle. */
void evue_AddCallback(Evue_Connection *connection, int32_t value1, int32_t value2,
                      Evue_CallbackFunction function, void *clientData, Eerr_ErrorReport **err);
/* The same with EVUE_OP_REMOVE_CALLBACK; the viewer's messages for the function stop calling it
   once it is removed as often as it was added. */
void evue_RemoveCallback(Evue_Connection *connection, int32_t value1, int32_t value2,
                         Evue_CallbackFunction function, void *clientData, Eerr_ErrorReport **err);
/* Dispatches the callback message held in the command area: calls the registered function its
   handle names and returns its result; 0 when nothing is called (another opcode, an unknown
   handle, counts beyond the area). */
int32_t evue_SessionManagerAPCCB(Evue_Connection *connection);

TAVIRON_END_DECLS

#endif
