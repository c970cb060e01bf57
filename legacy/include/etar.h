/* Tar archives in files and on tapes: 512-byte headers with octal fields and the magic
   "ustar  ", data in 512-byte blocks, two zero blocks at the end, the whole padded to records of
   10240 bytes. Writing archives files and directory trees; reading scans the headers, finds
   entries by number or name, reads and seeks inside an entry and extracts entries. Every call
   but etar_Open takes the error slot last (etar_Open first) and reports under its own name with
   the codes below (severity 2 unless stated). */
#ifndef TAVIRON_ETAR_H
#define TAVIRON_ETAR_H

#include <stdint.h>
#include <stdio.h>

#include "eerr.h"
#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Keywords of etar_Open, in pairs (keyword, value), ended by 0. */
#define ETAR_KEY_MODE 1     /* int: ETAR_MODE_READ or ETAR_MODE_WRITE */
#define ETAR_KEY_FILE 2     /* const char *: the archive is this file */
#define ETAR_KEY_TAPE 3     /* const char *: the archive is on this tape, opened by etar_Open */
#define ETAR_KEY_TAPE_ID 4  /* int: the archive is on this tape, opened by the caller */
#define ETAR_KEY_VERBOSE 5  /* int: 1 prints "Archiving %s" and "Extracting %s" */

#define ETAR_MODE_READ 0
#define ETAR_MODE_WRITE 1
#define ETAR_DEVICE_FILE 1
#define ETAR_DEVICE_TAPE 2

#define ETAR_BLOCK 512
#define ETAR_RECORD 10240

/* Entry types. */
#define ETAR_TYPE_REGULAR '0'
#define ETAR_TYPE_SYMLINK '2' /* a symbolic link: no data, the link in the entry's linkName */
#define ETAR_TYPE_DIRECTORY '5'

/* Codes of the reports. */
#define ETAR_ERR_MEMORY 142
#define ETAR_ERR_KEYWORD 179
#define ETAR_ERR_NO_FILE_NAME 188
#define ETAR_ERR_OPEN_FILE 199
#define ETAR_ERR_CREATE_FILE 209
#define ETAR_ERR_ACCESS_MODE 216
#define ETAR_ERR_NO_TAPE_NAME 227
#define ETAR_ERR_OPEN_TAPE 236
#define ETAR_ERR_NO_DEVICE 247
#define ETAR_ERR_FIRST_HEADER 259
#define ETAR_ERR_CLOSE_END 299
#define ETAR_ERR_CLOSE_PAD 318
#define ETAR_ERR_NEXT_SEEK 399
#define ETAR_ERR_NEXT_READ 408
#define ETAR_ERR_CHECKSUM 420     /* a header whose checksum does not match */
#define ETAR_ERR_FIELD 425        /* a header field that is not an octal number that fits */
#define ETAR_ERR_ENTRY_DATA 452
#define ETAR_ERR_NUM_SEEK 488
#define ETAR_ERR_NUM_READ 502
#define ETAR_ERR_NUM_REWIND 514
#define ETAR_ERR_NAME_CASE_SEEK 553
#define ETAR_ERR_NAME_CASE_READ 568
#define ETAR_ERR_NAME_CASE_REWIND 576
#define ETAR_ERR_NAME_SEEK 618
#define ETAR_ERR_NAME_READ 641
#define ETAR_ERR_NAME_REWIND 649
#define ETAR_ERR_SCAN_READ 683
#define ETAR_ERR_SCAN_REWIND 690
#define ETAR_ERR_OUTSIDE 743
#define ETAR_ERR_SEEK 759
#define ETAR_ERR_SHORT_READ 804
#define ETAR_ERR_FIND_ENTRY 836
#define ETAR_ERR_EXTRACT_ENTRY 842
#define ETAR_ERR_EXTRACT_ALL 865
#define ETAR_ERR_EXTRACT_NEXT 872
#define ETAR_ERR_UNSAFE_NAME 890  /* severity 1: an absolute name, ".." or a link on the way */
#define ETAR_ERR_MAKE_DIRECTORY 909
#define ETAR_ERR_CREATE_ENTRY 921
#define ETAR_ERR_ENTRY_START 928
#define ETAR_ERR_ENTRY_READ 938
#define ETAR_ERR_ENTRY_WRITE 945
#define ETAR_ERR_NOT_PROCESSED 958 /* severity 1: neither a regular file nor a directory */
#define ETAR_ERR_MOD_TIME 967
#define ETAR_ERR_PERMISSIONS 977
#define ETAR_ERR_EXAMINE 1017
#define ETAR_ERR_HEADER 1027
#define ETAR_ERR_WRITE_HEADER 1034
#define ETAR_ERR_LIST_DIRECTORY 1051
#define ETAR_ERR_ARCHIVE_CHILD 1064
#define ETAR_ERR_OPEN_INPUT 1077
#define ETAR_ERR_READ_INPUT 1088
#define ETAR_ERR_WRITE_DATA 1096
#define ETAR_ERR_WRITE_FILL 1113
#define ETAR_ERR_TAPE_REWIND 1155
#define ETAR_ERR_SEEK_PARAMETER 1162
#define ETAR_ERR_TAPE_SEEK 1169
#define ETAR_ERR_TAPE_SKIP 1179
#define ETAR_ERR_FILE_SKIP 1192
#define ETAR_ERR_TAPE_READ 1221
#define ETAR_ERR_FILE_READ 1230
#define ETAR_ERR_TAPE_WRITE 1259
#define ETAR_ERR_FILE_WRITE 1268
#define ETAR_ERR_REWIND 1292
#define ETAR_ERR_HEADER_MEMORY 1342
#define ETAR_ERR_LONG_NAME 1350   /* a name of more than 99 characters */
#define ETAR_ERR_TOO_LARGE 1355   /* a size, id or time that its octal field cannot hold */
#define ETAR_ERR_CLIMBING_NAME 1360 /* a path with a ".." component */
#define ETAR_ERR_NOT_REGULAR 1369

typedef struct Etar_Entry Etar_Entry;

/* The open archive. */
typedef struct Etar_TarFile {
  int32_t device;      /* ETAR_DEVICE_... */
  char *name;          /* the file or tape name, owned */
  int32_t mode;        /* ETAR_MODE_... */
  FILE *file;          /* the open file (device file) */
  int32_t tapeId;      /* the tape (device tape) */
  int32_t tapeGiven;   /* 1: the caller opened the tape and closes it */
  int32_t entryCount;
  Etar_Entry **entries; /* the entries read so far, in archive order */
  int64_t position;    /* the byte position in the archive */
  int32_t scanned;     /* 1 once every header was read */
  int32_t cacheSize;   /* entries of 1 .. cacheSize bytes are held in memory; 0 by default */
  int64_t written;     /* bytes written (write mode) */
  int32_t verbose;
  char *temporary;     /* write mode on a file: where it is written until etar_Close renames it */
  int32_t capacity;    /* room of entries */
} Etar_TarFile;

/* One entry of an archive. */
struct Etar_Entry {
  Etar_TarFile *archive;
  char *name;
  int32_t permissions;
  int32_t userId;
  int32_t groupId;
  int64_t size;
  int64_t modificationTime;
  char type;
  char *linkName;
  char *userName;
  char *groupName;
  int64_t dataOffset;   /* the entry's data in the archive: its header's offset + 512 */
  int64_t blockCount;   /* (size + 511) / 512 */
  int64_t readPosition; /* within the entry's data */
  uint8_t *cachedData;  /* the entry's bytes when held in memory */
};

/* An archive written to a file is written beside it under a new name "<name>.etar-part"
   followed by a mark of this library, the machine and the process (efio_TempName), and takes the
   place of the file at etar_Close: what stands beside the file is neither removed nor written
   through, but for the partial copies of writers that were killed, which that close removes. */
Etar_TarFile *etar_Open(Eerr_ErrorReport **err, ...);
/* Ends a written archive (two zero blocks, zeros to a multiple of 10240 bytes) and frees it; the
   archive is freed even when that fails (reported). An archive on a file that lost bytes to a
   failed write earlier never takes the place of the file, and its close reports so (299), whatever
   the calls after the failure did. */
void etar_Close(Etar_TarFile *archive, Eerr_ErrorReport **err);
int32_t etar_CacheSizeSet(Etar_TarFile *archive, int32_t size);
/* An archive opened for writing is written by etar_Archive only, one opened for reading is read by
   the seeks, etar_Scan and the extractions only: each refuses an archive of the other mode (or
   none) with report 216 (ETAR_ERR_ACCESS_MODE) and leaves it as it was. */
/* Appends the file, the symbolic link (stored as the link, never what it points to) or the
   directory tree: 0, or -1. Entries are named by the path as given, without its leading "/"s;
   a path with a ".." component is refused whole with a report naming it (1360). An entry that
   cannot be archived (neither a regular file, a directory nor a link, a name or link of more
   than 99 characters, a size of 8 GiB or more, an id or time its field cannot hold) is left out
   with a report naming it, and the rest of the tree goes on. The archive itself, when the tree
   holds it, is left out with a warning (1017, severity 1) and does not make the call fail; so is
   the file of the archive's name, whose place it takes at etar_Close. A file
   that cannot be opened fails the call (1077) and leaves no entry; one that gives fewer bytes
   than its size fails it (1088) and, as a failed write does, keeps the archive from taking the
   place of the file at etar_Close; on a tape its entry is made up to that size with zeros, so
   that the entries written after it stay in place. */
int32_t etar_Archive(Etar_TarFile *archive, const char *path, Eerr_ErrorReport **err);
/* The entry after the last one read, or null at the end of the archive (a block of zeros) or on
   failure, with a report: a header block that is not all zeros is checked as a header even when
   its name is empty (420 when its checksum fails). etar_Open in read mode has read the first entry already: etar_EntrySeekNext right
   after it returns the second. A listing starts with the entry the open read:
     Etar_Entry *entry = archive->entryCount > 0 ? archive->entries[0] : NULL;
     for (; entry; entry = etar_EntrySeekNext(archive, &err))
       printf("%s\n", entry->name);
     if (err) ... a damaged header ended the listing early ... */
Etar_Entry *etar_EntrySeekNext(Etar_TarFile *archive, Eerr_ErrorReport **err);
Etar_Entry *etar_EntrySeekNum(Etar_TarFile *archive, int32_t index, Eerr_ErrorReport **err);
/* The first entry whose name matches the pattern ("*" and "?") or equals it; null when none
   does (the archive is then scanned and rewound). */
Etar_Entry *etar_EntrySeekName(Etar_TarFile *archive, const char *pattern, Eerr_ErrorReport **err);
Etar_Entry *etar_EntrySeekNameCaseInsensitive(Etar_TarFile *archive, const char *pattern, Eerr_ErrorReport **err);
void etar_Scan(Etar_TarFile *archive, Eerr_ErrorReport **err);
/* Moves the read position by offset: the new position, or 0 with a report. */
int64_t etar_Seek(Etar_Entry *entry, int64_t offset, Eerr_ErrorReport **err);
/* Reads at most count bytes of the entry from its read position: the bytes read. Fewer bytes than
   count (the entry's end reached, or the archive short) come with report 804; a listing that reads
   an entry whole asks for its size. */
int32_t etar_Read(Etar_Entry *entry, void *buffer, int32_t count, Eerr_ErrorReport **err);
/* Extracts the entry below the current directory: a regular file or a directory (a directory
   entry whose name holds something else already fails with 909 and leaves it as it was). An
   absolute name, a ".." component or a link already on the way is skipped with a warning (890);
   another type, and an entry whose whole name stands in a record before it (a long name), is
   skipped with a warning (958). Warnings stay in the slot, or are printed without one. A file is
   written beside its place under a new name "<name>.etar-part" followed by a mark of this
   library, the machine and the process, and renamed into its place when whole: what stands beside
   it is left as it is. */
void etar_EntryExtract(Etar_Entry *entry, Eerr_ErrorReport **err);
void etar_Extract(Etar_TarFile *archive, const char *pattern, Eerr_ErrorReport **err);
/* Extracts every entry; each directory takes its permissions and time once the entries after it
   are in place (until then it stays open to its owner), the deepest first, so that a folder that
   came after one inside it takes its own last. */
void etar_ExtractAll(Etar_TarFile *archive, Eerr_ErrorReport **err);
void etar_EntryPrint(const Etar_Entry *entry);

TAVIRON_END_DECLS

#endif
