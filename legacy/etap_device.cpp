// The executor's positioning and file-mark operations on the tape device.
#include "etap_internal.h"

#include "etdv.h"
#include "guard.h"

#include <cerrno>

namespace {

void Answer(Emta_Command *reply, int32_t code) {
  emta_ClearCommand(reply);
  reply->opcode[0] = code == 0 ? EMTA_REPLY_ACCEPTED : EMTA_REPLY_ERROR;
  reply->argument = code;
}

// To the start of a file: forward past count file marks (count > 0), or back past 1 - count of
// them and forward past the last (count <= 0); meeting the beginning of the tape on the way back
// from the start of the first file is no failure.
int32_t ToFileStart(int32_t handle, int32_t count) {
  if (count > 0) return etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, count);
  const int64_t back = int64_t{count} - 1;
  if (back < INT32_MIN) return EINVAL;
  const int32_t moved = etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, static_cast<int32_t>(back));
  if (moved == ETDV_ERROR_BEGINNING_OF_MEDIA && count == 0) return 0;
  if (moved != 0) return moved;
  return etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, 1);
}

int32_t Negated(int32_t count) { return count == INT32_MIN ? INT32_MAX : -count; }

} // namespace

extern "C" {

void TapeControl(int32_t handle, int32_t operation, int32_t count, Emta_Command *reply) try {
  if (!reply) return;
  int32_t code = EINVAL;
  switch (operation) {
  case 0: code = etdv_WriteFileMark(handle); break;
  case 1: code = ToFileStart(handle, count); break;
  case 2: code = ToFileStart(handle, Negated(count)); break;
  case 3: code = etdv_SetPosition(handle, ETDV_SPACE_RELATIVE_BLOCKS, count); break;
  case 4: code = etdv_SetPosition(handle, ETDV_SPACE_RELATIVE_BLOCKS, Negated(count)); break;
  case 6: code = etdv_SetPosition(handle, ETDV_REWIND, 0); break;
  default: break;
  }
  Answer(reply, code);
} TAVIRON_GUARD_QUIET_VOID

void SD_SkipFilesNonPositive(int32_t handle, int32_t count, Emta_Command *reply) try {
  if (!reply) return;
  if (count > 0) {
    Answer(reply, EINVAL);
    return;
  }
  TapeControl(handle, 1, count, reply);
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
