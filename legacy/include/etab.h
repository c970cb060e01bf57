/* Digitizing tablets on a serial port, driven from the capability file "digcap.wk".

   The capability file, found through the search list NORIX_ETC_PATH (".;./etc" when unset),
   holds one entry per tablet model: fields separated by ":", each a two-letter name followed by
   "#" and a number, by "=" and a text, or by nothing (a flag). An entry is one logical line; a
   backslash before the newline continues it. Escapes: \E 27, \b, \f, \n, \r, \t, a backslash and
   octal digits, "^" and a character (its code minus 64), a backslash before any other character
   that character; a character whose code comes out 0 is dropped.

   Command strings (is, sh, pr, sm, pm) are sent as they stand but for %i"c", which sends what
   precedes it and waits for the tablet to send c. Record formats (r1, r2, ...) describe a record
   the tablet sends: x and y digits, s a sign, b the button code, a space any one character, "."
   the decimal mark ("..": the mark over one character), %e<c> the record's terminator, %i"c" a
   wait for c, %o"text" a text sent to the tablet. How many characters of a run are sent or
   expected is its character count: one per character, a single "." 0, ".." 1, "%" and another
   character 2.

   An open tablet has a reader thread of its own that waits for characters on the port and posts
   the registered message "EEML_COMM_SIGNAL" to the application's main window
   (esmg_GetAppMainWindowHandle), wParam the tablet, lParam the address of etab_StreamHandler; the
   application answers it by calling that function with the tablet on its own thread. One
   message is outstanding at a time: the reader posts again only once the port has been read. Every
   other operation runs on the application's thread.

   Waits: a read of the port waits at most 15000 ms, a write 5000 ms; a record whose characters
   stop coming is given up after 10 tries 100 ms apart. */
#ifndef TAVIRON_ETAB_H
#define TAVIRON_ETAB_H

#include <stdint.h>
#include <stdio.h>

#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "eprj.h"
#include "eser.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Modes of etab_CmdHandling. */
#define ETAB_READ_MODE 0  /* a record format: the record read is handed out */
#define ETAB_WRITE_MODE 1 /* a command sent to the tablet */

/* Third argument of etab_TtyDrain that drains. */
#define ETAB_DRAIN_INPUT 4

/* Capacity of the line buffer of a streamed record, its terminator included. */
#define ETAB_LINE_SIZE 258

/* Waits of the serial link, in milliseconds, and the tries of etab_Read. */
#define ETAB_READ_TIMEOUT_MS 15000
#define ETAB_WRITE_TIMEOUT_MS 5000
#define ETAB_READ_TRIES 10
#define ETAB_READ_TRY_MS 100

/* The registered message of the reader thread. */
#define ETAB_COMM_SIGNAL "EEML_COMM_SIGNAL"

typedef struct Etab_TtyLink Etab_TtyLink; /* the ready event, the reader thread and its stop */

/* The serial port's state. */
typedef struct TTYINFO {
  Eser_Port *port;     /* null while closed */
  int32_t connected;   /* 1 while the port is open and its reader runs */
  uint8_t byteSize;    /* 7 or 8 */
  uint8_t flowCtrl;    /* always 0 */
  uint8_t parity;      /* ESER_PARITY_... */
  uint8_t stopBits;    /* 0: one stop bit */
  int32_t baudRate;
  Etab_TtyLink *link;  /* the ready event (created signalled) and the reader thread */
  uint64_t threadId;   /* the reader thread's id while it runs, 0 once it has ended */
  int64_t readOffset;  /* bytes read from the port */
  int64_t writeOffset; /* bytes written to the port */
} TTYINFO;

/* A button of the tablet's puck or of its menu template. */
typedef struct Etab_ButtonKey {
  char *label; /* one character */
  char code;   /* the character the tablet sends for the button */
  int32_t number;
} Etab_ButtonKey;

/* A cell of the menu template; the last element of a template is its whole area, with no label
   and the number -1. The rectangle is set by etab_InitTemplate. */
typedef struct Etab_TemplateCell {
  double x0, y0, x1, y1;
  char *label; /* one character; null for the whole area */
  int32_t number;
} Etab_TemplateCell;

/* A point handed to callbacks. */
typedef struct Etab_Point {
  int32_t button;
  int32_t transformed; /* 1 once the tablet's polynomial was applied */
  double x, y;
} Etab_Point;

typedef struct Etab_Tablet Etab_Tablet;
typedef void (*Etab_Callback)(Etab_Tablet *tablet, Etab_Point *point, void *userData);

typedef struct Etab_CallbackEntry {
  Etab_Callback function;
  void *userData;
} Etab_CallbackEntry;

/* The open tablet. */
struct Etab_Tablet {
  Eser_Port *port;
  TTYINFO *tty;
  char *initCommand;   /* is */
  char *resetCommand;  /* sh */
  char *promptCommand; /* pr */
  char *streamCommand; /* sm */
  char *pointCommand;  /* pm */
  int32_t streamMode;  /* st */
  int32_t hasTemplate; /* mk */
  char **formats;      /* r1, r2, ...: formatCount texts */
  int32_t formatCount;
  int32_t defaultFormat; /* dr, -1 when absent */
  Etab_ButtonKey *keys;
  int32_t keyCount;
  int32_t columns; /* nx */
  int32_t rows;    /* ny */
  Etab_TemplateCell *cells; /* cellCount elements, the last one the whole area */
  int32_t cellCount;
  char *lineSettings; /* br */
  Etab_CallbackEntry *rawCallbacks;
  int32_t rawCallbackCount;
  Etab_CallbackEntry *callbacks;
  int32_t callbackCount;
  int32_t lineLength;  /* characters of the streamed record collected so far */
  int32_t lineDropped; /* 1 while an overlong streamed record is passed over */
  char *tabletName;
  char *deviceName;
  Efga_Polynomial *polynomial; /* the identity after etab_InitTabletDigitizer */
  int32_t transform; /* 1: points are transformed by the polynomial (nothing sets it) */
  Egda_BaseData *pointIn;  /* 2 x 1 f64 */
  Egda_BaseData *pointOut; /* 2 x 1 f64 */
  Eprj_MapProjection *projection; /* released at close when set */
  const char *format;  /* the selected record format (one of formats) */
  char terminator;     /* the record terminator of the selected format */
  char line[ETAB_LINE_SIZE];
};

/* ---- The capability file ---- */

/* The entry whose text holds name anywhere, as a new string ending in ":"; null when no entry
   does (no report). Codes 1 and 2 "Error openning digcap file." (no search list; the file does
   not open), 3 and 4 "Error while reading entries in digcap file." (the first or a later entry). */
char *etab_GetEntry(const char *name, Eerr_ErrorReport **err);
/* The next entry of the file with its escapes decoded and ":" appended, as a new string; null at
   the end of the file. Code 1 when memory runs out, 2 when the file cannot be read. */
char *etab_GetNewEntry(FILE *file, Eerr_ErrorReport **err);
/* The number field: -1 when absent (no report); code 1 with -1 when its text is not a number
   within 32 bits (blanks may stand before and after the digits; empty text, text without
   digits or with other characters after them, such as "12abc", is no number). */
int32_t etab_GetNumber(const char *name, const char *entry, Eerr_ErrorReport **err);
/* The string field (at most 1023 characters) as a new string; null when absent (no report). */
char *etab_GetString(const char *entry, const char *name, Eerr_ErrorReport **err);
/* 1 when the entry has the flag field, else 0. */
int32_t etab_GetFlag(const char *name, const char *entry);
/* The record formats r1, r2, ... up to the first missing number, as a new array of new strings
   ended by null (free each and the array with emsc_HeapFree); *defaultNumber gets dr (-1 when
   absent). Without an entry the entry of name is read (2: reading failed, 3: no entry). 11: dr
   is not a number, 15: a format cannot be read, 16: out of memory. */
char **etab_GetTabletFormats(const char *entry, const char *name, int32_t *defaultNumber,
                             Eerr_ErrorReport **err);

/* ---- The serial link ---- */

/* A port state for the line settings (parity ESER_PARITY_...), its ready event signalled; null
   when memory runs out. */
TTYINFO *etab_TtyCreate(int32_t baudRate, int32_t byteSize, int32_t parity);
/* Opens the device for the tablet's port state (tablet->tty), applies the line settings, starts
   the reader thread, raises DTR and drains pending input; the port, or null with nothing left
   open. */
Eser_Port *etab_TtyOpen(Etab_Tablet *tablet, const char *device);
/* Applies the state's line settings to its port; non-zero on success. */
int32_t etab_TtySetup(TTYINFO *state);
/* Reads at most count of the bytes waiting (none waiting: 0 at once), waiting at most 15000 ms. */
int32_t etab_TtyRead(TTYINFO *state, void *buffer, int32_t count);
/* Writes the bytes within 5000 ms: the count written, 0 on failure. */
int32_t etab_TtyWrite(TTYINFO *state, const void *bytes, int32_t count);
/* With ETAB_DRAIN_INPUT: reads and drops what is waiting (at most 4096 bytes), then signals the
   ready event. The handle is not used. */
void etab_TtyDrain(TTYINFO *state, Eser_Port *handle, int32_t what);
/* Stops the reader thread (it has ended on return), lowers DTR, drops the input and any output
   that has not left the port, and closes the port. */
void etab_TtyClose(TTYINFO *state);
/* Closes the port when connected and frees the state; null is accepted. */
void etab_TtyFree(TTYINFO *state);
/* The reader thread's body: runs until the port is closed. */
void etab_TtyWatch(Etab_Tablet *tablet);
/* Reads a record up to the terminator into buffer (null: the bytes are dropped), storing at most
   capacity - 1 bytes and a terminating 0; *count gets the bytes stored. Code 2 when nothing came
   for 10 tries 100 ms apart, 3 when the record did not fit (it is read to its terminator and
   dropped). Signals the ready event. Returns the count, -1 on failure. */
int32_t etab_Read(Etab_Tablet *tablet, char *buffer, int32_t capacity, int32_t *count,
                  char terminator, Eerr_ErrorReport **err);
/* Writes the bytes; code 2 when nothing was written. 0, or -1 on failure. */
int32_t etab_Write(Eerr_ErrorReport **err, Etab_Tablet *tablet, const char *bytes, int32_t count);
/* Executes a command (ETAB_WRITE_MODE) or a record format (ETAB_READ_MODE; the record read is
   handed out in *response as a new string, null when the format reads none). The reader thread
   neither waits on the port nor posts meanwhile. Codes 1 to 10; 0, or -1 on failure. */
int32_t etab_CmdHandling(Etab_Tablet *tablet, Eerr_ErrorReport **err, int32_t writeMode,
                         const char *text, char **response);

/* ---- Tablet operations ---- */

/* Opens the tablet of the capability file on the device; formatNumber picks the record format
   (from 1; 0: the entry's dr). Null with a report (codes 1 to 29). */
Etab_Tablet *etab_OpenTablet(const char *tabletName, const char *deviceName, int32_t formatNumber,
                             Eerr_ErrorReport **err);
/* Opens and initialises the tablet and sets up its identity transform. The two int arguments
   are not used. */
Etab_Tablet *etab_InitTabletDigitizer(const char *tabletName, const char *deviceName,
                                      int32_t unused1, int32_t unused2, int32_t formatNumber,
                                      Eerr_ErrorReport **err);
/* Sends is, then sets point mode; on failure the port is closed. 0, or -1. */
int32_t etab_InitTablet(Etab_Tablet *tablet, Eerr_ErrorReport **err);
int32_t etab_SetPointMode(Etab_Tablet *tablet, Eerr_ErrorReport **err);
/* Code 2, severity 1, sending nothing, for a tablet without stream mode. */
int32_t etab_SetStreamMode(Etab_Tablet *tablet, Eerr_ErrorReport **err);
/* Sends sh, waits (at most 5000 ms) until it has left the port, and frees the tablet; when sh
   cannot be sent or does not leave the port the tablet stays open (code 1). */
int32_t etab_CloseTablet(Etab_Tablet *tablet, int32_t unused, Eerr_ErrorReport **err);
/* Prompts for a point and reads it in the dr format. 0, or -1. */
int32_t etab_GetPointRaw(Etab_Tablet *tablet, int32_t *button, double *x, double *y,
                         Eerr_ErrorReport **err);
/* etab_GetPointRaw, then the template cell strictly containing the point gives the button (-1
   for a point inside the template's area on no cell). */
int32_t etab_GetPoint(Etab_Tablet *tablet, int32_t *button, double *x, double *y,
                      Eerr_ErrorReport **err);
/* Places the template's cells over the rectangle; the whole-area element, or null (code 1). */
Etab_TemplateCell *etab_InitTemplate(Etab_Tablet *tablet, double x0, double y0, double x1,
                                     double y1, Eerr_ErrorReport **err);
/* The label of the first key with the number (the key's own string), or null (code 1). */
const char *etab_QueryButtonLabel(Etab_Tablet *tablet, int32_t number, Eerr_ErrorReport **err);
/* The number of button keys; 0 with code 1. */
int32_t etab_QueryButtonNumber(Etab_Tablet *tablet, Eerr_ErrorReport **err);
/* Appends to the callback lists; non-zero on success, 0 when memory runs out. */
int32_t etab_AddCallback(Etab_Tablet *tablet, Etab_Callback function, void *userData);
int32_t etab_AddRawCallback(Etab_Tablet *tablet, Etab_Callback function, void *userData);
/* Empty the callback lists. */
void etab_RemoveCallback(Etab_Tablet *tablet);
void etab_RemoveRawCallback(Etab_Tablet *tablet);
/* Takes the characters waiting on the port in stream mode and hands each complete record to the
   raw callbacks (then, with the transform on, transformed to the callbacks). */
void etab_StreamHandler(Etab_Tablet *tablet);

TAVIRON_END_DECLS

#endif
