/* Raster-format importers: plug-ins of the class "RasterFormatImporters", each a command-line
   program with the entry ImportFromArguments(argc, argv), announced by tag files ("*.tag" on
   NORIX_ETC_PATH, the plug-ins on NORIX_RASTER_FORMAT_IMPORTERS_PATH) with the keys "name",
   "command" (its first word names the plug-in), "internationalname", "input", "inputtypedef",
   "titlesupported", "dllbandsubset" and "dllareasubset". An import runs inside the caller's
   process; an importer that ends the process (esmg_ProcessExit) returns instead. No call here
   hands a report to its caller. */
#ifndef TAVIRON_ERFI_H
#define TAVIRON_ERFI_H

#include <stdint.h>

#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The entry of an importer plug-in: the argument list of the import (argv[argc] is null); the
   result is the import's. */
typedef int32_t (*Erfi_ImportFromArgumentsFunc)(int32_t argc, char **argv);

/* Lists the formats anew (when both search variables are set) and returns a new list of their
   names (free with estr_StringListDelete); null when it cannot be made. */
Estr_StringList *erfi_FormatNamesGet(void);
/* The input wildcard of a listed format ("input", else the first item of the parenthesised list
   of "inputtypedef"), as a new string, or null. Reads the format's tag details once per
   listing. */
char *erfi_FormatGetWildcard(const char *formatName);
/* Imports inputFile into outputFile with the importer of a listed format; outputTitle (passed to
   formats that support titles) and meter may be null. The importer's result, or its exit code
   when it ended the process; -1 when the import does not start, -2 when the exit guard cannot be
   set. */
int32_t erfi_FormatImport(const char *formatName, const char *inputFile, const char *outputFile,
                          const char *outputTitle, const char *meter);

TAVIRON_END_DECLS

#endif
