/* The annotation package: the file context every reader and writer of an annotation layer or
   library file takes, and the version node of such a file. */
#ifndef TAVIRON_EANT_FILEIO_H
#define TAVIRON_EANT_FILEIO_H

#include <stdint.h>

#include "eant_base.h"
#include "eerr.h"
#include "ehfa.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   The file context and the version node */

/* What every reader and writer of an annotation layer or library file takes. */
struct Eant_FileIO {
  Ehfa_File *file;
  int32_t annotationVersion; /* read from "AnnotationVersion"; 0 when absent */
  int32_t reserved;          /* bits: 1, texts are parsed for database fields as they are read;
                                EANT_FILEIO_KEEP_READ_ELEMENTS, a damaged element record ends its
                                list with a warning (the elements before it are kept) instead of
                                failing the read */
  int32_t versionFlags;      /* 1: the layer may be read sequentially */
  int32_t depth;             /* reads and writes begun with this record */
};
#define EANT_FILEIO_KEEP_READ_ELEMENTS 2

Eant_FileIO *eant_FileIOCreate(Eerr_ErrorReport **err);
void eant_FileIOFree(Eant_FileIO **fileIO);

/* Writes the child "AnnotationVersion" (4) of the node at nodePath or of the current node; the
   written node is current afterwards. */
void eant_AnnotationVersionWrite(Eant_FileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err);
/* Reads the child "AnnotationVersion" of nodePath (absolute with a leading ":", else a child of
   the current node) into fileIO->annotationVersion (0 when absent); nodePath's node is current
   afterwards. A read that fails for another reason (memory) is reported with code 8 and leaves
   the version as it was. */
void eant_AnnotationVersionRead(Eant_FileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err);
/* With fileIO->versionFlags 1, writes the entry "AnnotationVersionFlags" (no data) below
   nodePath's node (or the current one) and returns to that node; otherwise writes nothing. */
void eant_AnnotationVersionFlagsWrite(Eant_FileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err);
/* Sets fileIO->versionFlags to 1 when nodePath's node (absolute with ":", else a child of the
   current node; null: the current node) has the child "AnnotationVersionFlags", else 0. */
void eant_AnnotationVersionFlagsRead(Eant_FileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
