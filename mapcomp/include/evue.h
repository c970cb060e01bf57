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

#include "eant_base.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "eerr.h"
#include "egda.h"
#include "esel.h"
#include "estr.h"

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
/* The commands that create picks (their function words are registration handles). */
#define EVUE_OP_PICK_CREATE 1028
#define EVUE_OP_PICK_TOOL_CREATE 1040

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
   that is negative, from 1 to 7 or above EVUE_AREA_SIZE (nothing sent); a command the session
   manager did not take is reported as status EVUE_STATUS_WRITE_ERROR. */
void evue_SendCommandNoWait(Evue_Connection *connection, const void *command, Eerr_ErrorReport **err);
/* The same. */
void evue_SendCommand(Evue_Connection *connection, const void *command, Eerr_ErrorReport **err);
/* Sends the command area and waits for feedback; a failed feedback read is reported as status 2
   under "evue_SendQuery". */
void evue_SendQuery(Evue_Connection *connection, Eerr_ErrorReport **err);
/* Waits for a feedback reply and copies it into the reply area: EVUE_STATUS_OK when the bytes
   received match the reply's length word, else EVUE_STATUS_READ_ERROR (a reply longer than the
   reply area is not copied; no reply at all is a failure). In-process connections give
   EVUE_STATUS_OK at once; a connection without viewer (handle 0) gets no reply:
   EVUE_STATUS_READ_ERROR. */
int32_t evue_GetFeedback(Evue_Connection *connection);
/* The viewer's status: the status word of an in-process connection, else the next 4-byte status
   message (EVUE_STATUS_READ_ERROR when none comes, and without viewer). */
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

/* ---- Displays, views and layers ------------------------------------------------------------
   Each sender fills the command area with its opcode, length and fields; "fill" senders stop
   there (the application sends later), "send" senders send without waiting, and queries send,
   wait for feedback and read their results only when both succeeded: on any failure their outs
   and results are zero or null. A text is cut to its field's size less one and terminated. Every
   sender with an error slot reports a null connection (code 1, "Invalid viewer connection"). */

/* What a layer-information reply holds. */
#define EVUE_TEXT_SIZE 256
#define EVUE_NO_LAYER_NAME "NoLayerName"
typedef struct Evue_LayerInfo {
  char layerName[EVUE_TEXT_SIZE];
  int32_t word1;
  char fileNames[3][EVUE_TEXT_SIZE];  /* empty when the reply's is */
  int32_t word2;
  double reals[3];
  char layerNames[3][EVUE_TEXT_SIZE]; /* EVUE_NO_LAYER_NAME when the reply's is empty */
  int32_t word3;
} Evue_LayerInfo;

/* The text of a viewer application function that failed. */
#define EVUE_APPLICATION_FUNCTION_FAILED \
  "edis_Driver_ReadCommandsInternal:  Viewer application function failed"

int32_t evue_CreateDisplay(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                           int32_t value4, Eerr_ErrorReport **err);
int32_t evue_CreateDisplayWithCanvas(Evue_Connection *connection, int32_t value1, int32_t value2,
                                     int32_t value3, int32_t value4, Eerr_ErrorReport **err);
/* A null name returns 0 and sends nothing. */
int32_t evue_CreateDisplayNamed(Evue_Connection *connection, int32_t value1, int32_t value2,
                                int32_t value3, int32_t value4, const char *name, Eerr_ErrorReport **err);
void evue_DisplayCopy(Evue_Connection *connection, int32_t value1, int32_t value2, Eerr_ErrorReport **err);
void evue_SaveLayersInDisplay(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DestroyDisplay(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_ResetDisplay(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayEnableRefresh(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayDisableRefresh(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayFitToScreen(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayEnableAutoFit(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayDisableAutoFit(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_FitToFrame(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_FitFrameToImage(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayForceLockToULCorner(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayForceNotLockToULCorner(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayUseUserPrefLockToULCorner(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayPreserveCenter(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayRestoreCenter(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayLower(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayRaise(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayClose(Evue_Connection *connection, int32_t display, int32_t flag, Eerr_ErrorReport **err);
void evue_DisplayHide(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_DisplayShow(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
/* Failures are not reported (the slot is only cleared); they give 0. */
int32_t evue_DisplayIsWorkspace(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_MenubarShow(Evue_Connection *connection, Eerr_ErrorReport **err);
void evue_MenubarHide(Evue_Connection *connection, Eerr_ErrorReport **err);
void evue_MenuUsePipe(Evue_Connection *connection, Eerr_ErrorReport **err);
/* A null name sends " ". */
int32_t evue_SelectViewer(Evue_Connection *connection, const char *name, Eerr_ErrorReport **err);
void evue_ShowLayerTools(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);

void evue_DefineFrame(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                      int32_t value4, int32_t value5, Eerr_ErrorReport **err);
void evue_SetCanvasXY(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                      Eerr_ErrorReport **err);
/* Fills the command; then reads the two words of the reply area as it stands (a reply too short
   for them is reported and leaves the outs 0). */
void evue_GetCanvasXY(Evue_Connection *connection, int32_t *x, int32_t *y, Eerr_ErrorReport **err);
/* coefficients: six reals. */
void evue_SetAffineTransform(Evue_Connection *connection, int32_t value1, const double *coefficients,
                             int32_t value2, Eerr_ErrorReport **err);
void evue_Layer_SetAffineMapTransform(Evue_Connection *connection, const double *coefficients,
                                      Eerr_ErrorReport **err);
void evue_EnableTransform(Evue_Connection *connection, Eerr_ErrorReport **err);
void evue_DisableTransform(Evue_Connection *connection, Eerr_ErrorReport **err);
void evue_SetFrameLabel(Evue_Connection *connection, int32_t frame, const char *label, Eerr_ErrorReport **err);
void evue_GetFrame(Evue_Connection *connection, int32_t frame, int32_t *value1, int32_t *value2,
                   int32_t *value3, int32_t *value4, Eerr_ErrorReport **err);
void evue_GetWindow(Evue_Connection *connection, int32_t window, int32_t *value1, int32_t *value2,
                    int32_t *value3, int32_t *value4, Eerr_ErrorReport **err);
/* A new array (emsc heap) of the display numbers and their count, or null and 0. */
int32_t *evue_GetDisplayNumbers(Evue_Connection *connection, int32_t *count, Eerr_ErrorReport **err);
int32_t evue_GetViewHandleFromNumber(Evue_Connection *connection, int32_t view, Eerr_ErrorReport **err);
int32_t evue_GetViewNumberFromHandle(Evue_Connection *connection, int32_t handle, Eerr_ErrorReport **err);
Estr_StringList *evue_GetDisplayNames(Evue_Connection *connection, int32_t value, Eerr_ErrorReport **err);
void evue_CompositionBackground(Evue_Connection *connection, const char *name, double value1,
                                double value2, double value3, Eerr_ErrorReport **err);
void evue_ViewerToMap(Evue_Connection *connection, int32_t value1, const char *text, int32_t value2,
                      Eerr_ErrorReport **err);
void evue_SetViewArea(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t flag,
                      double x1, double y1, double x2, double y2, Eerr_ErrorReport **err);
void evue_LayerUpdateRegion(Evue_Connection *connection, int32_t layer, int32_t flag, double x1,
                            double y1, double x2, double y2, Eerr_ErrorReport **err);
void evue_ViewDumpState(Evue_Connection *connection, int32_t view, const char *file, Eerr_ErrorReport **err);
void evue_SessionDumpState(Evue_Connection *connection, int32_t view, const char *file, Eerr_ErrorReport **err);
int32_t evue_ViewLoadState(Evue_Connection *connection, int32_t view, const char *file, Eerr_ErrorReport **err);
int32_t evue_SessionLoadState(Evue_Connection *connection, int32_t view, const char *file,
                              Eerr_ErrorReport **err);
/* A new string (emsc heap), or null. */
char *evue_GetScreenToMapTransform(Evue_Connection *connection, int32_t value1, int32_t value2,
                                   Eerr_ErrorReport **err);
/* Copies six reals into coefficients (when given) and returns a new string, or null. */
char *evue_GetAffineTransform(Evue_Connection *connection, int32_t value, double *coefficients,
                              Eerr_ErrorReport **err);
void evue_ConvertCanvasToMapCoords(Evue_Connection *connection, int32_t value1, int32_t value2,
                                   int32_t canvasX, int32_t canvasY, double *mapX, double *mapY,
                                   Eerr_ErrorReport **err);
void evue_ConvertMapToCanvasCoords(Evue_Connection *connection, int32_t value1, int32_t value2,
                                   double mapX, double mapY, int32_t *canvasX, int32_t *canvasY,
                                   Eerr_ErrorReport **err);

/* unused is not read; a null name2 sends "none". */
void evue_DisplayMapComposition(Evue_Connection *connection, int32_t unused, const char *file,
                                int32_t display, const char *name2, double real1, double real2,
                                const char *shortText, double real3, int32_t int1, int32_t int2,
                                int32_t int3, int32_t int4, double real4, double real5, double real6,
                                Eerr_ErrorReport **err);

int32_t evue_OpenAnnotationLayerForFileorMapCoords(Evue_Connection *connection, int32_t display,
                                                   const char *file, int32_t value, Eerr_ErrorReport **err);
int32_t evue_OpenAnnotationLayer(Evue_Connection *connection, int32_t display, const char *file,
                                 Eerr_ErrorReport **err);
int32_t evue_OpenGrayScaleLayerWithStretch(Evue_Connection *connection, int32_t display, const char *file,
                                           int32_t value, int32_t stretch, Eerr_ErrorReport **err);
int32_t evue_OpenGrayScaleLayer(Evue_Connection *connection, int32_t display, const char *file,
                                int32_t value, Eerr_ErrorReport **err);
int32_t evue_OpenPseudoColorLayer(Evue_Connection *connection, int32_t display, const char *file,
                                  int32_t value, Eerr_ErrorReport **err);
int32_t evue_OpenReliefLayer(Evue_Connection *connection, int32_t display, const char *file, int32_t value,
                             int32_t stretch, Eerr_ErrorReport **err);
int32_t evue_OpenTrueColorLayerWithStretch(Evue_Connection *connection, int32_t display, const char *file,
                                           int32_t red, int32_t green, int32_t blue, int32_t stretch,
                                           Eerr_ErrorReport **err);
int32_t evue_OpenTrueColorLayer(Evue_Connection *connection, int32_t display, const char *file,
                                int32_t red, int32_t green, int32_t blue, Eerr_ErrorReport **err);
/* second is sent only when that file exists. */
int32_t evue_OpenVectorLayer(Evue_Connection *connection, int32_t display, const char *name,
                             const char *second, int32_t value, Eerr_ErrorReport **err);
int32_t evue_CreateVectorLayer(Evue_Connection *connection, int32_t display, const char *name1,
                               const char *name2, const char *name3, Eerr_ErrorReport **err);
void evue_LayerClose(Evue_Connection *connection, int32_t layer, Eerr_ErrorReport **err);
void evue_SetLayerTmpFlag(Evue_Connection *connection, int32_t layer, int32_t flag, Eerr_ErrorReport **err);
/* Failures are dropped. */
void evue_SaveLayer(Evue_Connection *connection, int32_t layer);
/* The file name is sent as it stands; failures are dropped (the slot is only cleared). */
void evue_SaveVectorLayerAs(Evue_Connection *connection, const char *file, int32_t layer,
                            Eerr_ErrorReport **err);
int32_t evue_GetTopLayerHandle(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
int32_t evue_GetTopRasterLayerHandle(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
int32_t evue_GetTopNonFrameLayerHandle(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
Estr_StringList *evue_GetLayerNamesFromHandle(Evue_Connection *connection, int32_t layer,
                                              Eerr_ErrorReport **err);
/* A new array (emsc heap) of count handles, or null when the count is not positive. */
int32_t *evue_GetLayerHandlesFromView(Evue_Connection *connection, int32_t view, int32_t *count,
                                      Eerr_ErrorReport **err);
/* A new record (emsc heap, freed with emsc_HeapFree), or null. */
Evue_LayerInfo *evue_GetLayerInfo(Evue_Connection *connection, int32_t layer, Eerr_ErrorReport **err);
void evue_Convolve_SetTopLayerKernel(Evue_Connection *connection, int32_t display, const char *library,
                                     const char *kernel, Eerr_ErrorReport **err);
void evue_Convolve_ClearTopLayerKernel(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_Contrast_Adjust_Simple(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_Contrast_Adjust_PiecewiseLinear(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_Contrast_Adjust_GrTab(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_Contrast_Librarian(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);

/* A viewer application function run with the strings that follow err, ending with a null one
   (the first is the function's name). A list too long for one command is refused (code 2) and
   nothing is sent; other failures are dropped. */
void evue_ApplicationFunctionCommand(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err, ...);
/* The same, answered with a list of texts: null when the viewer gives none, or reports its
   failure ("Viewer application function %s failed", code 1). */
Estr_StringList *evue_ApplicationFunctionQuery(Evue_Connection *connection, int32_t display,
                                               Eerr_ErrorReport **err, ...);

/* ---- Cursors, selectors, links, picks and areas of interest --------------------------------
   The argument after the connection of the cursor and box functions is not read. */

void evue_SetCursorCoords(Evue_Connection *connection, int32_t unused, int32_t x, int32_t y, Eerr_ErrorReport **err);
void evue_SetCursorState(Evue_Connection *connection, int32_t unused, int32_t state, Eerr_ErrorReport **err);
void evue_SetCursorColor(Evue_Connection *connection, int32_t unused, int32_t color, Eerr_ErrorReport **err);
void evue_GetCursorStatus(Evue_Connection *connection, int32_t unused, int32_t *value1, int32_t *value2,
                          int32_t *value3, int32_t *value4, Eerr_ErrorReport **err);
int32_t evue_StartInquireCursor(Evue_Connection *connection, int32_t unused, int32_t value, Eerr_ErrorReport **err);
void evue_SetBoxCoords(Evue_Connection *connection, int32_t unused, int32_t x1, int32_t y1, int32_t x2,
                       int32_t y2, Eerr_ErrorReport **err);
void evue_SetBoxState(Evue_Connection *connection, int32_t unused, int32_t state, Eerr_ErrorReport **err);
void evue_SetBoxColor(Evue_Connection *connection, int32_t unused, int32_t color, Eerr_ErrorReport **err);
void evue_GetBoxStatus(Evue_Connection *connection, int32_t unused, int32_t *value1, int32_t *value2,
                       int32_t *value3, int32_t *value4, int32_t *value5, int32_t *value6,
                       Eerr_ErrorReport **err);

/* Selectors: vertices are count pairs (x, y). A vertex list too long for one command is
   refused (code 2) and nothing is sent. The creators return the new selector (0 on failure;
   feedback failures are not reported). */
int32_t evue_SelectorCreate(Evue_Connection *connection, int32_t value1, int32_t value2, const char *name,
                            int32_t value3, int32_t count, const double *vertices, const char *text1,
                            const char *text2, Eerr_ErrorReport **err);
int32_t evue_SelectorCreateAlt(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t extra,
                               const char *name, int32_t value3, int32_t count, const double *vertices,
                               const char *text1, const char *text2, Eerr_ErrorReport **err);
void evue_SelectorMove(Evue_Connection *connection, int32_t selector, int32_t count, const double *vertices,
                       Eerr_ErrorReport **err);
void evue_SelectorUpdate(Evue_Connection *connection, int32_t selector, int32_t count, const double *vertices,
                         Eerr_ErrorReport **err);
/* A new array (emsc heap) of 2 count reals through vertices, or null and 0; failures dropped. */
void evue_SelectorGetVertices(Evue_Connection *connection, int32_t selector, int32_t *count, double **vertices);
void evue_SelectorDestroy(Evue_Connection *connection, int32_t selector, Eerr_ErrorReport **err);
void evue_SelectorHideAll(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_SelectorShowAll(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
void evue_SelectorHome(Evue_Connection *connection, int32_t value1, int32_t value2, Eerr_ErrorReport **err);
void evue_SelectorSetColor(Evue_Connection *connection, int32_t selector, double red, double green,
                           double blue, Eerr_ErrorReport **err);
void evue_SelectorDisable(Evue_Connection *connection, int32_t selector, Eerr_ErrorReport **err);
void evue_SelectorEnable(Evue_Connection *connection, int32_t selector, Eerr_ErrorReport **err);
/* Failures are dropped. */
void evue_SelectorRotBoxMarkCorner(Evue_Connection *connection, int32_t value1, int32_t value2);
void evue_CreateNamedBoxSelector(Evue_Connection *connection, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 const char *name, Eerr_ErrorReport **err);
void evue_CreateNamedCrosshairSelector(Evue_Connection *connection, int32_t x, int32_t y, const char *name,
                                       Eerr_ErrorReport **err);
/* Sends the name with its terminator (length 8 + its length + 1); a name too long for one command
   is refused (code 2). */
void evue_DestroyNamedSelector(Evue_Connection *connection, const char *name, Eerr_ErrorReport **err);
/* The strings after err, ending with a null one; a list too long for one command is refused
   (code 2), other failures dropped. */
void evue_SelectorSetArgs(Evue_Connection *connection, int32_t selector, int32_t value, Eerr_ErrorReport **err, ...);
Estr_StringList *evue_SelectorGetArgs(Evue_Connection *connection, int32_t unused, int32_t value,
                                      Eerr_ErrorReport **err, ...);

void evue_CreateScreenLink(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkCreate(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkKeepFixedToScreen(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkKeepFixedToData(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkEnableBox(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkDisableBox(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkSetBoxState(Evue_Connection *connection, int32_t display1, int32_t display2, int32_t flag,
                          Eerr_ErrorReport **err);
void evue_LinkEnableAutoDelete(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkDisableAutoDelete(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkSetAutoDeleteState(Evue_Connection *connection, int32_t display1, int32_t display2, int32_t flag,
                                 Eerr_ErrorReport **err);
void evue_LinkEnableAutoZoom(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkDisableAutoZoom(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_LinkSetAutoZoomState(Evue_Connection *connection, int32_t display1, int32_t display2, int32_t flag,
                               Eerr_ErrorReport **err);
void evue_SpectralLinkCreate(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);
void evue_SpectralLinkDisable(Evue_Connection *connection, int32_t display1, int32_t display2, Eerr_ErrorReport **err);

/* Picks: the viewer calls function (with clientData) for every pick through a 1028 message, and
   tool through a 1041 message; both stay in this process, the viewer sees registration handles.
   The creators return the pick identifier the viewer gives (0 on failure). */
int32_t evue_PickCreate(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                        Evue_PickFunction function, void *clientData, Eerr_ErrorReport **err);
int32_t evue_PickToolCreate(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                            Evue_PickFunction function, void *clientData, Evue_PickToolFunction tool,
                            Eerr_ErrorReport **err);
void evue_PickDestroy(Evue_Connection *connection, int32_t pick, Eerr_ErrorReport **err);
void evue_PickSetCoordType(Evue_Connection *connection, int32_t pick, int32_t type, Eerr_ErrorReport **err);

/* An area of interest as the application describes it (emsc heap record; owns its strings and
   its coordinate matrix). */
typedef struct Evue_AOIData {
  int32_t identifier;
  int32_t word2;
  char *name;
  char *description;
  int32_t word3;
  int32_t word4;
  double extent[4];
  int32_t flag; /* 1 at creation */
  int32_t word5;
  Egda_BaseData *coordinates;
} Evue_AOIData;

int32_t evue_NewAoi(Evue_Connection *connection, int32_t value, Eerr_ErrorReport **err);
void evue_LoadAoi(Evue_Connection *connection, int32_t value1, int32_t value2, const char *file,
                  Eerr_ErrorReport **err);
void evue_CloseAoi(Evue_Connection *connection, int32_t value1, int32_t value2, Eerr_ErrorReport **err);
/* A new string (emsc heap), or null. */
char *evue_GetAoi(Evue_Connection *connection, int32_t value1, int32_t value2, int32_t value3,
                  Eerr_ErrorReport **err);
void evue_GetCurrentAoi(Evue_Connection *connection, int32_t *value1, int32_t *value2, Eerr_ErrorReport **err);
int32_t evue_GetAoiInView(Evue_Connection *connection, int32_t view, Eerr_ErrorReport **err);
/* A null record is reported (code 1, severity 1, "NULL Area Of Interest passed as arg") and
   nothing is sent. */
void evue_RefreshAreaOfInterest(Evue_Connection *connection, const Evue_AOIData *aoi, Eerr_ErrorReport **err);
/* Fills the record *aoi (which must exist) from the reply; it is left alone on failure. */
void evue_GetAreaOfInterest(Evue_Connection *connection, int32_t unused, int32_t value1, int32_t value2,
                            Evue_AOIData **aoi, Eerr_ErrorReport **err);
Evue_AOIData *evue_AOIDataCreate(Eerr_ErrorReport **err);
/* Frees the strings, the coordinate matrix and the record; null is accepted. */
void evue_AOIDataDelete(Evue_AOIData *aoi, Eerr_ErrorReport **err);
/* A whole copy of source with its own strings and its own copy of the coordinate matrix, in
   target (whose strings and matrix are freed) or, for a null target, in a new record; null on
   failure (target is then left as it was). */
Evue_AOIData *evue_AOIDataCopy(const Evue_AOIData *source, Evue_AOIData *target, Eerr_ErrorReport **err);

/* ---- Lookup tables, colour schemes and file hand-off --------------------------------------- */

/* A colour scheme (emsc heap record; owns its names and its four tables, emsc heap blocks). */
typedef struct Evue_ColorData {
  int32_t layer;
  int32_t reserved1;
  char *name;
  int32_t reserved2;
  double real1;
  double real2;
  char *name2;
  uint32_t count;  /* at most 256 entries are sent */
  double *red;     /* values 0 to 1; with red, green and blue are given too */
  double *green;
  double *blue;
  double *opacity;
} Evue_ColorData;

/* The prefixes of the hand-off files in the temporary directory. */
#define EVUE_LUT_PREFIX "GETLUT"
#define EVUE_FUNCTIONAL_PREFIX "EFunc"
#define EVUE_SELECTION_PREFIX "EVec"
/* Entries of a colour-scheme command; a value becomes the byte round(v * 255), clamped to 0..255
   (NaN: 0). */
#define EVUE_COLOR_ENTRIES 256
/* Entries of the functional lookup tables. */
#define EVUE_FUNCTIONAL_ENTRIES 256

Evue_ColorData *evue_ColorDataCreate(Eerr_ErrorReport **err);
/* Frees the names and the four tables, then the record; null is accepted. */
void evue_ColorDataDelete(Evue_ColorData *colors, Eerr_ErrorReport **err);
/* unused is not read. A null record is reported (code 1, severity 1) and nothing is sent. */
void evue_UpdateLayerColorScheme(Evue_Connection *connection, int32_t unused, const Evue_ColorData *colors,
                                 Eerr_ErrorReport **err);
void evue_ReadLUTFile(Evue_Connection *connection, int32_t unused, int32_t value, const char *file,
                      Eerr_ErrorReport **err);
void evue_WriteLUTFile(Evue_Connection *connection, int32_t unused, int32_t value, const char *file,
                       Eerr_ErrorReport **err);
void evue_ReadBreakpointFile(Evue_Connection *connection, int32_t value1, int32_t value2, const char *file,
                             Eerr_ErrorReport **err);
void evue_WriteBreakpointFile(Evue_Connection *connection, int32_t value1, int32_t value2, const char *file,
                              Eerr_ErrorReport **err);
/* Writes the four tables (counts[i] reals each) to a fresh EVUE_LUT_PREFIX file, one "%g" per line,
   and sends its name; nothing is sent when the file cannot be written, and the file is removed
   when the command does not go out. Failures are dropped. */
void evue_LayerSetLUT(Evue_Connection *connection, int32_t value1, int32_t value2, const double *table1,
                      const double *table2, const double *table3, const double *table4,
                      const int32_t *counts);
/* Reads the four tables from the file the viewer names (new arrays, emsc heap, or null), which is
   then deleted; counts and words (four each) come from the reply. A name that is not an
   EVUE_LUT_PREFIX file of the temporary directory is reported (code 2) and touched in no way;
   a missing file gives null tables; a file holding fewer values than its counts is reported
   (code 3) and gives null tables. */
void evue_LayerGetLUT(Evue_Connection *connection, int32_t value, double **table1, double **table2,
                      double **table3, double **table4, int32_t *counts, int32_t *words,
                      Eerr_ErrorReport **err);
/* count at most EVUE_FUNCTIONAL_ENTRIES (more, or a negative one, is refused: code 2). */
void evue_SetFunctionalLuts(Evue_Connection *connection, int32_t value, const int32_t *table1,
                            const int32_t *table2, const int32_t *table3, int32_t count, Eerr_ErrorReport **err);
/* The data go to a fresh EVUE_FUNCTIONAL_PREFIX file whose name is sent; when it cannot be written
   the failure is reported and nothing is sent. A command that does not go out (the send's report
   is left) removes the file. */
int32_t evue_CreateFunctionalLayer(Evue_Connection *connection, int32_t view, const Estr_StringList *names,
                                   int32_t value, const void *data, int32_t size, const char *name,
                                   Eerr_ErrorReport **err);
void evue_UpdateFunctionalLayer(Evue_Connection *connection, int32_t layer, const void *data, int32_t size,
                                const char *name, Eerr_ErrorReport **err);
/* The selection goes to a fresh EVUE_SELECTION_PREFIX file whose name is sent; when it cannot be
   written the failure is reported and nothing is sent. A command that does not go out (the send's
   report is left) removes the file. */
void evue_SetVectorPointSelection(Evue_Connection *connection, int32_t display, const Esel_Selection *selection,
                                  Eerr_ErrorReport **err);
void evue_SetVectorArcSelection(Evue_Connection *connection, int32_t display, const Esel_Selection *selection,
                                Eerr_ErrorReport **err);
void evue_SetVectorPolySelection(Evue_Connection *connection, int32_t display, const Esel_Selection *selection,
                                 Eerr_ErrorReport **err);
/* The selection the viewer wrote to the file it names (then deleted), or null when it names none.
   A name that is not an EVUE_SELECTION_PREFIX file of the temporary directory is reported and
   touched in no way. */
Esel_Selection *evue_GetVectorPointSelection(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
Esel_Selection *evue_GetVectorArcSelection(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
Esel_Selection *evue_GetVectorPolySelection(Evue_Connection *connection, int32_t display, Eerr_ErrorReport **err);
/* Fills 256 bytes: entry i is (i + offset) * scale truncated, 0 for values of 0 or less, 255 for
   255 or more and for a value that is not a number. */
void evue_SetScaledLut(unsigned char *table, double offset, double scale, Eerr_ErrorReport **err);

/* ---- Overlay annotation objects and their callback data ------------------------------------ */

/* The overlay object record: the layout of the object commands (opcodes below) and of the
   viewer's annotation callback data. Integers are int32 and reals 64-bit, little-endian; the
   wire form is the first EVUE_OVR_OBJECT_SIZE bytes (on a little-endian machine the record's
   own bytes). */
#define EVUE_OVR_OBJECT_SIZE 2884
#define EVUE_OVR_NAME_SIZE 50       /* name and description: at most 48 characters, else empty */
#define EVUE_OVR_NAME_MOST 48
#define EVUE_OVR_UNITS_SIZE 32      /* units names: at most 31 characters, else empty */
#define EVUE_OVR_TEXT_SIZE 256      /* text: at most 255 characters, else empty */
#define EVUE_OVR_POINTS 100         /* points of the x and y arrays */
#define EVUE_OVR_TEXT_POINTS 96     /* points of a text: its four values follow them in x */
#define EVUE_OVR_MEMBERS 200        /* member identifiers of a group */

/* Element types of overlay objects. */
#define EVUE_OVR_SYMBOL 0
#define EVUE_OVR_POLYLINE 1
#define EVUE_OVR_POLYGON 2
#define EVUE_OVR_ELLIPSE 3
#define EVUE_OVR_ARC 4
#define EVUE_OVR_RECTANGLE 5
#define EVUE_OVR_TEXT 6
#define EVUE_OVR_GROUP 7

/* Kinds of annotation callback data. */
#define EVUE_OVR_KIND_FIRST 21
#define EVUE_OVR_KIND_LAST 28
#define EVUE_OVR_KIND_IDENTIFIERS 26 /* word 1 the count, word 2 the identifiers */
#define EVUE_OVR_KIND_KEPT 28        /* its element is the caller's */

typedef struct Evue_OvrObject {
  int32_t opcode;
  int32_t length;
  int32_t layer;                            /* 8: the viewer's handle of the annotation layer */
  char name[EVUE_OVR_NAME_SIZE];            /* 12 */
  char description[EVUE_OVR_NAME_SIZE];     /* 62 */
  int32_t scaleCoordSys;                    /* 112 */
  char scaleUnits[EVUE_OVR_UNITS_SIZE];     /* 116 */
  int32_t reserved1;                        /* 148 */
  int32_t positionCoordSys;                 /* 152 */
  char positionUnits[EVUE_OVR_UNITS_SIZE];  /* 156 */
  int32_t reserved2;                        /* 188 */
  int32_t type;                             /* 192: EVUE_OVR_SYMBOL ... EVUE_OVR_GROUP */
  int32_t style;                            /* 196: symbol, line, fill or text style number */
  int32_t identifier;                       /* 200 */
  int32_t kind;                             /* 204: callback data only */
  int32_t mode;                             /* 208: selection by area */
  int32_t subCommand;                       /* 212 */
  int32_t count;                            /* 216: points */
  int32_t reserved3;                        /* 220 */
  double x[EVUE_OVR_POINTS];                /* 224 */
  double y[EVUE_OVR_POINTS];                /* 1024 */
  char text[EVUE_OVR_TEXT_SIZE];            /* 1824 */
  int32_t members;                          /* 2080 */
  int32_t memberIds[EVUE_OVR_MEMBERS];      /* 2084 */
} Evue_OvrObject;

/* One word of callback data; which member holds depends on the kind. */
typedef union Evue_CallbackWord {
  int32_t value;
  Eant_Element *element;
  int32_t *identifiers;
} Evue_CallbackWord;

/* Decoded annotation callback data (emsc heap record, freed with evue_AnnotationCallbackDataFree):
   - kinds 21, 24, 25, 28: word1.element, the element built (a group for groups); for groups
     word2.value the member count and word3.identifiers the members;
   - kinds 22, 23, 27: word1.value, the object identifier;
   - kind 26: word1.value the identifier count, word2.identifiers the identifiers.
   The identifiers are the record's own copy (the data block may go as soon as it was decoded);
   a word a kind does not use is 0. */
typedef struct Evue_AnnotationCallbackData {
  int32_t kind;
  Evue_CallbackWord word1;
  Evue_CallbackWord word2;
  Evue_CallbackWord word3;
} Evue_AnnotationCallbackData;

/* Creates an overlay object (opcode 1053) and returns the identifier the viewer gave it (reply
   byte 200), or 0 when nothing was sent or no reply came. After the element type come its values:
   - EVUE_OVR_SYMBOL: style, x, y, scale, orientation (doubles), override colour (int32; -1 none);
   - EVUE_OVR_POLYLINE, EVUE_OVR_POLYGON: style, count, const double *x, const double *y
     (at most EVUE_OVR_POINTS points are sent);
   - EVUE_OVR_ELLIPSE, EVUE_OVR_RECTANGLE: style, x, y, first axis, second axis, orientation;
   - EVUE_OVR_ARC: style, x, y, first axis, second axis, orientation, first angle, second angle
     (doubles), arc type (int32);
   - EVUE_OVR_TEXT: style, count, const double *x, const double *y, two alignments (int32),
     scale, orientation (doubles), const char *text (at most EVUE_OVR_TEXT_POINTS points are
     sent);
   - EVUE_OVR_GROUP: member count, const int32_t *members (at most EVUE_OVR_MEMBERS are sent).
   Names longer than their fields take are sent empty. A count above 0 without its arrays sends
   nothing. Other element types send the header alone. */
int32_t evue_CreateOVRObject(Evue_Connection *connection, int32_t layer, int32_t identifier, const char *name,
                             const char *description, int32_t scaleCoordSys, const char *scaleUnits,
                             int32_t positionCoordSys, const char *positionUnits, int32_t type, ...);
/* The same record as opcode 1054, sent without waiting (a group's members are not sent). */
void evue_ReplaceOVRObject(Evue_Connection *connection, int32_t layer, int32_t identifier, const char *name,
                           const char *description, int32_t scaleCoordSys, const char *scaleUnits,
                           int32_t positionCoordSys, const char *positionUnits, int32_t type, ...);
void evue_SelectOvrObject(Evue_Connection *connection, int32_t layer, int32_t identifier);
void evue_DeselectOvrObject(Evue_Connection *connection, int32_t layer, int32_t identifier);
/* Mode 0 sends the point (x0, y0), mode 1 the four points (x0, y0) ... (x3, y3). Another mode is
   logged and nothing is sent. */
void evue_SelectObjectByArea(Evue_Connection *connection, int32_t layer, int32_t mode, double x0, double y0,
                             double x1, double y1, double x2, double y2, double x3, double y3);
void evue_DisableProperties(Evue_Connection *connection, int32_t layer);
void evue_EnableProperties(Evue_Connection *connection, int32_t layer);
/* Sub-commands 0 to 17; 7 sends the two values as x0 and x1. Another one is logged and nothing is
   sent. */
void evue_OVRCommand(Evue_Connection *connection, int32_t layer, int32_t subCommand, int32_t value1,
                     int32_t value2);
/* The element of the object the viewer holds under the identifier, built as the callback data of
   kind 21 (the caller owns it); null when the viewer has none ("Error getting requested element
   from viewer", code 1) or its record does not decode. */
Eant_Element *evue_AnnotationGetElementByID(Evue_Connection *connection, int32_t layer, Eant_AnnotationInfo *info,
                                            int32_t identifier, Eerr_ErrorReport **err);
void evue_CloseLayerNoSave(Evue_Connection *connection, int32_t layer);
int32_t evue_AnnotationGetElementSelector(Evue_Connection *connection, int32_t layer, int32_t identifier,
                                          Eerr_ErrorReport **err);
int32_t evue_AnnotationGetSelectorGroup(Evue_Connection *connection, int32_t layer, Eerr_ErrorReport **err);
/* The identifiers of the selected objects (emsc heap array of *count), or null when there are
   none; a reply whose count exceeds EVUE_OVR_MEMBERS or what it holds is reported and gives null
   with *count 0. */
int32_t *evue_AnnotationGetSelectedElementIDs(Evue_Connection *connection, int32_t layer, int32_t *count,
                                              Eerr_ErrorReport **err);
/* Decodes the callback data block of size bytes (an overlay object record). info (or null) lends
   its measuring drawing to the element. A block too short for what its kind and type need,
   counts above EVUE_OVR_POINTS (EVUE_OVR_TEXT_POINTS for a text, whose four values follow its
   points in x) or EVUE_OVR_MEMBERS, a text without its terminator, an integer
   value that is no int32, or an element the annotation package refuses give null and "Error
   getting callback data" (code 1). Kinds outside 21 to 28 give the kind alone. */
Evue_AnnotationCallbackData *evue_AnnotationCallbackDataGet(const void *block, int32_t size,
                                                            Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Frees the record, its identifiers and, for kinds 21, 24 and 25, its element; nulls the slot. */
void evue_AnnotationCallbackDataFree(Evue_AnnotationCallbackData **data);

/* ---- Overlay styles -------------------------------------------------------------------------
   Each registers a colour or style in the viewer's annotation layer and returns the number the
   viewer gave it, or -1 when the record is refused (nothing is sent) or no reply came (reported).
   Refusals: codes as listed, severity 2. */

/* Opcode 1086, length 144. Null: code 1 "Invalid input color". */
int32_t evue_CreateOVRColor(Evue_Connection *connection, int32_t layer, const Eant_Color *color,
                            Eerr_ErrorReport **err);
/* Opcode 1087, length 464; "Invalid input line style" with code 1 null, no styleUnits or its
   name missing or too long; 2 displayLine 1 without overLines; 3 an arrow line end without
   arrowEnd; 4 a lineSymbol whose units or their names are missing or too long; 5 a lineSymbol
   without symbol or whose file node name or name is missing or too long; 6 useSymbol 1 without
   lineSymbol. */
int32_t evue_CreateOVRLineStyle(Evue_Connection *connection, int32_t layer, const Eant_LineStyle *style,
                                Eerr_ErrorReport **err);
/* Opcode 1088, length 328; "Invalid input fill style" with code 1 null; 2 a pattern fill whose
   units or their names are missing or too long; 3 a pattern fill without symbol or whose file
   node name or name is missing or too long; 4 patternFill 1 without pattern fill; 5 fill 1
   without pattern. */
int32_t evue_CreateOVRFillStyle(Evue_Connection *connection, int32_t layer, const Eant_FillStyle *style,
                                Eerr_ErrorReport **err);
/* Opcode 1089, length 240; "Invalid input text style" (code 1): null, no styleUnits, its name or
   fontName missing or longer than 31 characters. */
int32_t evue_CreateOVRTextStyle(Evue_Connection *connection, int32_t layer, const Eant_TextStyle *style,
                                Eerr_ErrorReport **err);
/* Opcode 1090, length 188; "Invalid input symbol data" (code 1): null, an element list of its
   own, no baseSymbol, its file node name or name missing or longer than 31 characters. */
int32_t evue_CreateOVRSymbolStyle(Evue_Connection *connection, int32_t layer, const Eant_SymbolData *symbol,
                                  Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
