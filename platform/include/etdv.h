/* Tape devices: records and file marks on a tape drive, read and written in order, with
   positioning by file marks and blocks. Two kinds of device stand behind a path:
   - "sim:PATH", a simulated tape kept in the file PATH (made by etdv_SimFormat), and
   - a SCSI tape drive of the system: "TapeN" names the drive /dev/nstN (no rewind on close);
     any other path is opened as it stands. A leading "\\.\" is dropped from every path.
   Calls on one handle may come from several threads; each call runs whole before the next. */
#ifndef TAVIRON_ETDV_H
#define TAVIRON_ETDV_H

#include <stdint.h>

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Access of etdv_Open. */
#define ETDV_ACCESS_READ 1
#define ETDV_ACCESS_READ_WRITE 3

/* Error codes beyond the run time's error numbers. */
#define ETDV_ERROR_END_OF_MEDIA 1100       /* no room left on the media */
#define ETDV_ERROR_FILEMARK_DETECTED 1101  /* a block spacing met a file mark */
#define ETDV_ERROR_BEGINNING_OF_MEDIA 1102 /* a backward move met the beginning of the tape */
#define ETDV_ERROR_NO_DATA_DETECTED 1104   /* the end of the recorded data was reached */

/* Positioning methods of etdv_SetPosition. */
#define ETDV_REWIND 0
#define ETDV_SPACE_RELATIVE_BLOCKS 5
#define ETDV_SPACE_FILEMARKS 6

/* Operations of etdv_Prepare. */
#define ETDV_LOAD 0

typedef struct Etdv_DriveParameters {
  int32_t defaultBlockSize; /* 0: variable-length records */
  int32_t maximumBlockSize;
  int32_t minimumBlockSize;
} Etdv_DriveParameters;

typedef struct Etdv_MediaParameters {
  int32_t blockSize; /* 0: variable-length records */
  int32_t writeProtected;
} Etdv_MediaParameters;

/* Opens the device of the path: a handle (a token of this process, never a descriptor), or -1
   with errno set. Read-write access of a read-only file or device fails (EACCES or EROFS), and of
   a simulated tape another handle holds for writing (EBUSY). */
int32_t etdv_Open(const char *path, int32_t access);
/* Closes the handle: 0, or an error code (EBADF for a handle that is not open). */
int32_t etdv_Close(int32_t handle);

/* Reads the next record into buffer: its byte count; 0 when a file mark was passed; the negated
   error code on failure (ENOMEM for a record larger than size, which is passed over;
   ETDV_ERROR_NO_DATA_DETECTED past the last recorded object). */
int32_t etdv_Read(int32_t handle, void *buffer, int32_t size);
/* Writes size bytes as one record where the tape stands (what followed is lost): the count
   written, which is below size for a short write; the negated error code on failure (EINVAL for
   a size above the drive's largest block or not a multiple of the media's fixed block size, ETDV_ERROR_END_OF_MEDIA when the media is full). */
int32_t etdv_Write(int32_t handle, const void *data, int32_t size);
/* Writes a file mark where the tape stands, ending the file (what followed is lost): 0 or an
   error code. */
int32_t etdv_WriteFileMark(int32_t handle);
/* Moves the tape: ETDV_REWIND to its beginning; ETDV_SPACE_FILEMARKS count file marks forward
   (past them) or backward (stopping before the last one met); ETDV_SPACE_RELATIVE_BLOCKS count
   records forward or backward, stopping at a file mark (ETDV_ERROR_FILEMARK_DETECTED). 0 or an
   error code (ETDV_ERROR_BEGINNING_OF_MEDIA, ETDV_ERROR_NO_DATA_DETECTED where the move ran out of
   tape; EINVAL for an unknown method). A SCSI drive, whose commands carry at most 8388607,
   takes a larger count as several moves, stopping at the first that fails. */
int32_t etdv_SetPosition(int32_t handle, int32_t method, int32_t count);
/* Loads the tape (ETDV_LOAD): 0 or an error code. */
int32_t etdv_Prepare(int32_t handle, int32_t operation);
int32_t etdv_GetDriveParameters(int32_t handle, Etdv_DriveParameters *drive);
int32_t etdv_GetMediaParameters(int32_t handle, Etdv_MediaParameters *media);
/* Sets the media's block size (0: variable-length records): 0 or an error code. */
int32_t etdv_SetMediaBlockSize(int32_t handle, int32_t blockSize);

/* ---- The simulated tape ---------------------------------------------------------------------
   A file of a 48-byte header ("TSIM", then little-endian 32-bit words: version 1, minimum and
   maximum block size, capacity, and the faults below) followed by the recorded objects, each a
   32-bit little-endian length and that many bytes; length 0 is a file mark. The end of the file
   is the end of the recorded data; an object cut short at the end (a writer killed part way)
   counts as unrecorded. A header or an object length out of its range makes the file no tape.
   Records are kept in the file's order; each write goes to the file at once. */
#define ETDV_SIM_LARGEST_BLOCK 16777216

typedef struct Etdv_SimSettings {
  int32_t minimumBlockSize; /* 1 .. maximumBlockSize: the block size the drive streams in */
  int32_t maximumBlockSize; /* .. ETDV_SIM_LARGEST_BLOCK */
  int32_t capacity;         /* bytes of the media, length words included; 0: no limit */
  /* Faults, by the place of an object on the tape (1 = the first; 0 = none): */
  int32_t readErrorAt, readError;             /* reading the object there fails with readError */
  int32_t writeErrorAt, writeError;           /* writing a record there fails with writeError */
  int32_t shortWriteAt, shortWriteBytes;      /* a record written there keeps shortWriteBytes */
} Etdv_SimSettings;

/* Makes PATH a blank simulated tape with the given settings (replacing the file by rename):
   0, or an error code (EINVAL for settings out of range). */
int32_t etdv_SimFormat(const char *path, const Etdv_SimSettings *settings);

TAVIRON_END_DECLS

#endif
