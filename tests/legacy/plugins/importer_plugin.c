/* Importer plug-ins of the tests, written as command-line programs are (in C), one source built
   four ways:
     writer   writes its arguments, one a line, into the file after "-outputfile" and returns 0;
     quitter  ends the process through the exit path with the code of its second argument;
     nester   imports its output through the format "Writer Format" first, then ends the process
              through the exit path with code 4 (5 when that import did not return 0);
     noentry  has no ImportFromArguments. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "esmg.h"
#ifdef TEST_IMPORTER_NESTER
#include "erfi.h"
#endif

#ifdef TEST_IMPORTER_NOENTRY
int32_t SomethingElse(void) { return 0; }
#else
int32_t ImportFromArguments(int32_t argc, char **argv) {
#ifdef TEST_IMPORTER_WRITER
  const char *output = NULL;
  for (int32_t i = 0; i + 1 < argc; ++i)
    if (strcmp(argv[i], "-outputfile") == 0) output = argv[i + 1];
  if (!output || argv[argc] != NULL) return 9;
  FILE *file = fopen(output, "w");
  if (!file) return 8;
  for (int32_t i = 0; i < argc; ++i) fprintf(file, "%s\n", argv[i]);
  fclose(file);
  return 0;
#elif defined(TEST_IMPORTER_NESTER)
  const char *output = NULL;
  for (int32_t i = 0; i + 1 < argc; ++i)
    if (strcmp(argv[i], "-outputfile") == 0) output = argv[i + 1];
  const int32_t inner = erfi_FormatImport("Writer Format", "nested.raw", output, NULL, NULL);
  esmg_ProcessExit(inner == 0 ? 4 : 5);
  return 99; /* never reached */
#else
  esmg_ProcessExit(argc > 1 ? atoi(argv[1]) : 1);
  return 99; /* never reached */
#endif
}
#endif
