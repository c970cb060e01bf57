/* Importer plug-ins of the tests, written as command-line programs are (in C), one source built
   three ways:
     writer   writes its arguments, one a line, into the file after "-outputfile" and returns 0;
     quitter  ends the process through the exit path with the code of its second argument;
     noentry  has no ImportFromArguments. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "esmg.h"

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
#else
  esmg_ProcessExit(argc > 1 ? atoi(argv[1]) : 1);
  return 99; /* never reached */
#endif
}
#endif
