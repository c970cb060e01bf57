/* The tape command executor: serves the tape command protocol inside the process on a tape
   device, for tapes opened without a server or with the server ".". */
#ifndef TAVIRON_ETAP_H
#define TAVIRON_ETAP_H

#include <stdint.h>

#include "emta.h"
#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Runs the command in the tape's command slot (and its data phase) and leaves the reply there
   (with its data phase): the handler's result (0, or -1 when it ended without a reply), -1 for
   no record. */
int32_t etap_ExecCommand(Emta_Tape *tape);

/* One positioning or file-mark operation on the device: 0 end the file, 1 to the start of a file
   count files on (count <= 0: back; the start of the first file is no failure), 2 the same with
   the count negated, 3 and 4 count blocks forward and backward, 6 rewind, any other E 22. The
   reply is A, or E with the device's error code. */
void TapeControl(int32_t handle, int32_t operation, int32_t count, Emta_Command *reply);
/* Back to the start of a file count files earlier (count <= 0); E 22 for a positive count;
   nothing without a reply record. */
void SD_SkipFilesNonPositive(int32_t handle, int32_t count, Emta_Command *reply);
/* The residual count of the last positioning: always 0. */
int32_t SD_Residual(int32_t handle);
/* Fills the information image from the drive: words 0 to 3 and 5 to 9 and the drive name
   "PC TapeServer" (the path is not used). 0, or -1 for no image or a drive whose parameters
   cannot be read after 10 repeats of the query. */
int32_t SD_InitInfo(const char *path, int32_t handle, Emta_TapeInfo *info);

TAVIRON_END_DECLS

#endif
