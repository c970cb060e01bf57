// The tape command executor: runs the command left in a tape record's command slot against the
// tape device and leaves the reply (and its data) where the client's receive takes it.
#include "etap_internal.h"

#include "emsc.h"
#include "estr.h"
#include "etdv.h"
#include "guard.h"
#include "ownership.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace taviron::etap {
namespace {

std::atomic<DriveQuery> driveQuery{etdv_GetDriveParameters};

constexpr int32_t kQueryRepeats = 10;     // repeats of a drive or media query that fails
constexpr int32_t kDrainPiece = 65536;    // the piece in which announced data is dropped
constexpr int32_t kStatusTextSize = 608;  // room for the status text
constexpr char kDriveName[] = "PC TapeServer";
constexpr char kDevicePrefix[] = "\\\\.\\";

int32_t Reply(Emta_Tape *tape, char opcode, int32_t argument = 0) {
  Emta_Command reply{};
  emta_ClearCommand(&reply);
  reply.opcode[0] = opcode;
  reply.argument = argument;
  return emta_SendCommand(tape, &reply);
}

int32_t Send(Emta_Tape *tape, const Emta_Command &reply) { return emta_SendCommand(tape, &reply); }

void SetFlag(Emta_Tape *tape, uint32_t flag, bool on) {
  if (on)
    Word(tape, EMTA_INFO_FLAGS) |= flag;
  else
    Word(tape, EMTA_INFO_FLAGS) &= ~flag;
}

// The drive query, repeated while it fails, at most kQueryRepeats times: 0 or its last error.
int32_t QueryDrive(int32_t handle, Etdv_DriveParameters *drive) {
  int32_t code = driveQuery.load()(handle, drive);
  for (int32_t repeat = 0; code != 0 && repeat < kQueryRepeats; ++repeat) code = driveQuery.load()(handle, drive);
  return code;
}

int32_t QueryMedia(int32_t handle, Etdv_MediaParameters *media) {
  int32_t code = etdv_GetMediaParameters(handle, media);
  for (int32_t repeat = 0; code != 0 && repeat < kQueryRepeats; ++repeat) code = etdv_GetMediaParameters(handle, media);
  return code;
}

// Receives the data phase of count bytes into a new buffer: null when it cannot be had.
Ebuf_Buffer *ReceiveData(Emta_Tape *tape, int32_t count) {
  Ebuf_Buffer *data = NewBuffer(count);
  if (!data) return nullptr;
  if (emta_ConnectionDataInput(tape, data) < 0 || data->writePosition != count) {
    FreeBuffer(data);
    return nullptr;
  }
  return data;
}

// Drops an announced data phase of count bytes without holding it whole: true when it was read.
bool Drain(Emta_Tape *tape, int32_t count) {
  if (count <= 0) return true;
  if (tape->mode == EMTA_MODE_IN_PROCESS) { // the client parked it already
    FreeBuffer(tape->pendingData);
    tape->pendingData = nullptr;
    return true;
  }
  for (int32_t left = count; left > 0;) {
    const int32_t take = std::min(left, kDrainPiece);
    Ebuf_Buffer *piece = NewBuffer(take);
    const bool ok = piece && emta_ConnectionDataInput(tape, piece) >= 0;
    FreeBuffer(piece);
    if (!ok) return false;
    left -= take;
  }
  return true;
}

// A first queued entry that a byte read used up: it holds nothing more of its record.
void DropUsedUp(Emta_Tape *tape) {
  for (;;) {
    const auto *first = static_cast<const Etap_BlockEntry *>(QueueFirst(tape->blocks));
    if (!first || first->status != 0 || first->fresh || Unread(first->block) != 0) return;
    Etap_BlockEntry used{};
    DeQueue(tape->blocks, &used);
    FreeBuffer(used.block);
  }
}

// ---- Handlers ---------------------------------------------------------------------------------

int32_t Unrecognised(Emta_Tape *tape) {
  if (!Drain(tape, tape->command.argument)) return -1;
  return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
}

int32_t Open(Emta_Tape *tape) {
  if (etap_SetState(tape, EMTA_STATE_IDLE) < 0) return -1;
  const int32_t length = tape->command.argument;
  const char access = tape->command.opcode[1];
  if (length <= 0) return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  // The name's bytes go however the open ends (memory that runs out for the name included).
  lower::Owned<Ebuf_Buffer, FreeBuffer> data(ReceiveData(tape, length));
  if (!data) return -1;
  const std::string name(reinterpret_cast<const char *>(data->data),
                         strnlen(reinterpret_cast<const char *>(data->data), static_cast<std::size_t>(length)));
  data.reset();
  if (tape->deviceHandle >= 0) return Reply(tape, EMTA_REPLY_ERROR, EAGAIN);
  // Write-only access is read and write on these devices.
  const int32_t wanted = (access == 'U' || access == 'X' || access == 'W') ? ETDV_ACCESS_READ_WRITE : ETDV_ACCESS_READ;
  const std::string path = name.rfind(kDevicePrefix, 0) == 0 ? name : kDevicePrefix + name;
  int32_t handle = etdv_Open(path.c_str(), wanted);
  if (handle < 0 && access != 'X' && wanted != ETDV_ACCESS_READ) handle = etdv_Open(path.c_str(), ETDV_ACCESS_READ);
  if (handle < 0) return Reply(tape, EMTA_REPLY_ERROR, errno);
  if (SD_InitInfo(path.c_str(), handle, &tape->info) < 0) {
    etdv_Close(handle);
    tape->deviceHandle = -1;
    return Reply(tape, EMTA_REPLY_ERROR, EMTA_NOT_SUPPORTED);
  }
  tape->deviceHandle = handle;
  etdv_Prepare(handle, ETDV_LOAD);
  Etdv_MediaParameters media{};
  QueryMedia(handle, &media);
  etdv_SetMediaBlockSize(handle, 0);
  char *copy = estr_Duplicate(name.c_str());
  if (!copy) return -1;
  emsc_HeapFree(tape->name);
  tape->name = copy;
  Word(tape, EMTA_INFO_FLAGS) = 0;
  return Reply(tape, EMTA_REPLY_ACCEPTED);
}

// What is queued for writing goes to the tape first: the error of a write that failed there (0:
// none), or -1 when the writes could not be run.
int32_t FinishWrites(Emta_Tape *tape) {
  return tape->state == EMTA_STATE_WRITING ? etap_WriteAll(tape) : 0;
}

int32_t Close(Emta_Tape *tape) {
  // A failed write is the close's answer; what was queued behind it can no longer be written
  // in its place and goes with the device.
  const int32_t failedWrite = FinishWrites(tape);
  if (failedWrite < 0) return -1;
  if (failedWrite > 0) etap_DropQueued(tape);
  if (etap_SetState(tape, EMTA_STATE_IDLE) < 0) return -1;
  Etdv_DriveParameters drive{};
  if (QueryDrive(tape->deviceHandle, &drive) == 0) etdv_SetMediaBlockSize(tape->deviceHandle, drive.defaultBlockSize);
  const int32_t code = etdv_Close(tape->deviceHandle);
  if (code != 0) return Reply(tape, EMTA_REPLY_ERROR, code);
  emsc_HeapFree(tape->name);
  tape->name = nullptr;
  tape->deviceHandle = -1;
  return failedWrite > 0 ? Reply(tape, EMTA_REPLY_ERROR, failedWrite) : Reply(tape, EMTA_REPLY_ACCEPTED);
}

int32_t Status(Emta_Tape *tape) {
  char text[kStatusTextSize];
  int32_t length = 0;
  for (int word = 0; word < EMTA_INFO_WORDS; ++word)
    length += std::snprintf(text + length, sizeof(text) - static_cast<std::size_t>(length), "%*.*x", 8, 8,
                            static_cast<unsigned>(tape->info.words[word]));
  const std::size_t nameLength = strnlen(tape->info.driveName, EMTA_DRIVE_NAME_SIZE - 1);
  std::memcpy(text + length, tape->info.driveName, nameLength);
  length += static_cast<int32_t>(nameLength);
  text[length++] = '\0';
  Ebuf_Buffer *data = NewBuffer(kStatusTextSize);
  if (!data || CopyToBuffer(data, text, length) < 0) {
    FreeBuffer(data);
    return -1;
  }
  int32_t result = Reply(tape, EMTA_REPLY_ACCEPTED, length);
  if (result == 0) result = emta_ConnectionDataOutput(tape, data);
  FreeBuffer(data);
  return result;
}

int32_t Echo(Emta_Tape *tape) {
  const int32_t count = tape->command.argument;
  if (count <= 0) return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  Ebuf_Buffer *data = ReceiveData(tape, count);
  if (!data) return -1;
  int32_t result = Reply(tape, EMTA_REPLY_ECHO, count);
  if (result == 0) result = emta_ConnectionDataOutput(tape, data);
  FreeBuffer(data);
  return result;
}

int32_t SetParameter(Emta_Tape *tape) {
  const int32_t value = tape->command.argument;
  switch (tape->command.opcode[1]) {
  case 'A':
    if (value < 0 || static_cast<uint32_t>(value) > Word(tape, EMTA_INFO_LARGEST_RECORD))
      return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
    Word(tape, EMTA_INFO_FIXED_BLOCK) = static_cast<uint32_t>(value);
    SetFlag(tape, EMTA_FLAG_FIXED_BLOCK, value > 0);
    break;
  case 'C': SetFlag(tape, EMTA_FLAG_OPTION_C, value != 0); break;
  case 'D':
    tape->readRoutine = value != 0 ? eaio_Sread : eaio_Aread;
    tape->writeRoutine = value != 0 ? eaio_Swrite : eaio_Awrite;
    SetFlag(tape, EMTA_FLAG_SYNCHRONOUS, value != 0);
    break;
  default: SetFlag(tape, EMTA_FLAG_OPTION_E, value != 0); break;
  }
  return Reply(tape, EMTA_REPLY_ACCEPTED);
}

int32_t Rewind(Emta_Tape *tape) {
  // A failed write stays where it was met: the tape is not moved.
  if (const int32_t failedWrite = FinishWrites(tape); failedWrite > 0)
    return Reply(tape, EMTA_REPLY_ERROR, failedWrite);
  if (etap_SetState(tape, EMTA_STATE_IDLE) < 0) return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  Emta_Command reply{};
  TapeControl(tape->deviceHandle, 6, 1, &reply);
  Word(tape, EMTA_INFO_FILE_NUMBER) = Word(tape, EMTA_INFO_RECORD_NUMBER) = Word(tape, EMTA_INFO_BYTE_POSITION) = 0;
  tape->fileMarkRun = 0;
  return Send(tape, reply);
}

// Forward over n files by records taken from the tape (the queue is empty): the reply.
Emta_Command SkipFilesForward(Emta_Tape *tape, int32_t r) {
  Emta_Command reply{};
  emta_ClearCommand(&reply);
  reply.opcode[0] = EMTA_REPLY_ACCEPTED;
  const uint32_t synchronous = Word(tape, EMTA_INFO_FLAGS) & EMTA_FLAG_SYNCHRONOUS;
  Word(tape, EMTA_INFO_FLAGS) |= EMTA_FLAG_SYNCHRONOUS; // no read is started ahead
  const uint32_t fileBefore = Word(tape, EMTA_INFO_FILE_NUMBER);
  int32_t passes = 0, error = 0, movedOnTape = 0;
  while (passes < r && !error) {
    Etap_BlockEntry record{};
    if (!etap_TakeRecord(tape, &record)) break;
    ++passes;
    if (record.status != 0) {
      reply.opcode[0] = EMTA_REPLY_ERROR;
      reply.argument = record.status;
      error = 1;
    } else if (Unread(record.block) > 0) {
      // Inside a file: on to the next file mark on the tape.
      Emta_Command moved{};
      TapeControl(tape->deviceHandle, 1, 1, &moved);
      if (moved.opcode[0] != EMTA_REPLY_ACCEPTED) {
        reply = moved;
        error = 1;
      } else {
        ++movedOnTape;
      }
      tape->fileMarkRun = 1;
    }
    FreeBuffer(record.block);
  }
  SetFlag(tape, EMTA_FLAG_SYNCHRONOUS, synchronous != 0);
  const int32_t notRun = r - passes;
  Word(tape, EMTA_INFO_RECORD_NUMBER) = Word(tape, EMTA_INFO_BYTE_POSITION) = 0;
  // The file marks taken from the tape were counted as they were passed; those passed by
  // positioning are counted here.
  Word(tape, EMTA_INFO_FILE_NUMBER) = std::max(Word(tape, EMTA_INFO_FILE_NUMBER), fileBefore) +
                                      static_cast<uint32_t>(movedOnTape);
  Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(error + notRun);
  return reply;
}

// Back by -r files (r <= 0) from where word 5 counts the tape to stand: to the start of the
// tape when that is as far as the way goes (further is E 5 there), otherwise by file marks.
int32_t SkipFilesBack(Emta_Tape *tape, int32_t r) {
  Emta_Command reply{};
  const uint32_t files = Word(tape, EMTA_INFO_FILE_NUMBER);
  const int64_t back = -int64_t{r};
  if (back >= files) {
    TapeControl(tape->deviceHandle, 6, 1, &reply);
    if (back > files) {
      emta_ClearCommand(&reply);
      reply.opcode[0] = EMTA_REPLY_ERROR;
      reply.argument = EIO;
      Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(r);
    } else {
      Word(tape, EMTA_INFO_RESIDUAL) = 0;
    }
    Word(tape, EMTA_INFO_FILE_NUMBER) = 0;
    tape->fileMarkRun = 0;
  } else {
    SD_SkipFilesNonPositive(tape->deviceHandle, r, &reply);
    Word(tape, EMTA_INFO_FILE_NUMBER) += static_cast<uint32_t>(r);
    tape->fileMarkRun = 1;
    Word(tape, EMTA_INFO_RESIDUAL) = 0;
  }
  Word(tape, EMTA_INFO_RECORD_NUMBER) = Word(tape, EMTA_INFO_BYTE_POSITION) = 0;
  return Send(tape, reply);
}

int32_t SkipFiles(Emta_Tape *tape) {
  const int32_t n = tape->command.argument;
  Emta_Command reply{};
  if (tape->state == EMTA_STATE_IDLE) {
    // Backward the idle tape is where word 5 says, as a reading one is: the same answers.
    if (n <= 0) return SkipFilesBack(tape, n);
    TapeControl(tape->deviceHandle, 1, n, &reply);
    tape->fileMarkRun = 1;
    const int32_t residual = SD_Residual(tape->deviceHandle);
    if (reply.opcode[0] == EMTA_REPLY_ACCEPTED) Word(tape, EMTA_INFO_FILE_NUMBER) += static_cast<uint32_t>(n - residual);
    Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(residual);
    return Send(tape, reply);
  }
  if (etap_SetState(tape, EMTA_STATE_READING) < 0) return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  if (etap_ReadWait(tape) < 0) return -1;
  int32_t passed = n > 0 ? n : 0;
  const int32_t status = etap_SkipQueued(tape, 0, &passed);
  if (status == -1) return -1;
  if (status != 0) {
    Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(n > 0 ? n - passed : -int64_t{n});
    return Reply(tape, EMTA_REPLY_ERROR, status);
  }
  const int32_t r = n - passed;
  if (n > 0) {
    if (r <= 0) {
      Word(tape, EMTA_INFO_RESIDUAL) = 0;
      return Reply(tape, EMTA_REPLY_ACCEPTED);
    }
    return Send(tape, SkipFilesForward(tape, r));
  }
  // The file marks the read-ahead passed are counted in word 5 and lie behind the device: the
  // way back is measured from there.
  return SkipFilesBack(tape, r);
}

int32_t SkipRecords(Emta_Tape *tape) {
  const int32_t n = tape->command.argument;
  if (etap_SetState(tape, EMTA_STATE_READING) < 0 || n < 0) return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  if (n == 0) return Reply(tape, EMTA_REPLY_ACCEPTED);
  if (etap_ReadWait(tape) < 0) return -1;
  DropUsedUp(tape);
  int32_t skipped = n;
  const int32_t status = etap_SkipQueued(tape, 1, &skipped);
  if (status == -1) return -1;
  if (status != 0) return Reply(tape, EMTA_REPLY_ERROR, status);
  const int32_t r = n - skipped;
  if (r <= 0) return Reply(tape, EMTA_REPLY_ACCEPTED);
  if (QueueCount(tape->blocks) > 0) { // a file mark stopped the skip
    Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(r);
    return Reply(tape, EMTA_REPLY_ERROR, EIO);
  }
  // On the tape, a record at a time, so that a file mark stops the skip before it as it does in
  // the queue; records passed there end any run of file marks.
  Emta_Command reply{};
  int32_t spaced = 0;
  for (; spaced < r; ++spaced) {
    TapeControl(tape->deviceHandle, 3, 1, &reply);
    if (reply.opcode[0] != EMTA_REPLY_ACCEPTED) break;
  }
  if (spaced > 0) tape->fileMarkRun = 0;
  Word(tape, EMTA_INFO_BYTE_POSITION) += static_cast<uint32_t>(spaced) * Word(tape, EMTA_INFO_CURRENT_RECORD);
  Word(tape, EMTA_INFO_RECORD_NUMBER) += static_cast<uint32_t>(spaced);
  if (spaced == r) return Send(tape, reply);
  Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(r - spaced);
  if (reply.argument != ETDV_ERROR_FILEMARK_DETECTED) return Send(tape, reply);
  // The spacing stopped just past the file mark: back before it, where the next read meets it.
  Emta_Command back{};
  TapeControl(tape->deviceHandle, 4, 1, &back);
  if (back.opcode[0] != EMTA_REPLY_ACCEPTED && back.argument != ETDV_ERROR_FILEMARK_DETECTED) return Send(tape, back);
  return Reply(tape, EMTA_REPLY_ERROR, EIO);
}

int32_t SkipBytes(Emta_Tape *tape) {
  const int32_t n = tape->command.argument;
  if (etap_SetState(tape, EMTA_STATE_READING) < 0 || n < 0) return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  if (n == 0) return Reply(tape, EMTA_REPLY_ACCEPTED);
  const auto *first = static_cast<const Etap_BlockEntry *>(QueueFirst(tape->blocks));
  if (first && first->fresh && Unread(first->block) == 0) {
    Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(n);
    return Reply(tape, EMTA_REPLY_ERROR, EMTA_SKIP_MET_FILE_MARK);
  }
  Etap_BlockEntry gathered{};
  if (!etap_GatherBytes(tape, &gathered)) {
    Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(n);
    return Reply(tape, EMTA_REPLY_ERROR, 0);
  }
  const int32_t got = Unread(gathered.block);
  FreeBuffer(gathered.block);
  if (gathered.status != 0) {
    Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(n - got);
    return Reply(tape, EMTA_REPLY_ERROR, gathered.status);
  }
  if (got == n) return Reply(tape, EMTA_REPLY_ACCEPTED);
  Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(n - got);
  return Reply(tape, EMTA_REPLY_ERROR, EMTA_SKIP_MET_FILE_MARK);
}

int32_t WriteFileMark(Emta_Tape *tape) {
  if (tape->state == EMTA_STATE_READING || etap_SetState(tape, EMTA_STATE_WRITING) < 0) return -1;
  // No file mark after records that did not reach the tape: the failed write is the answer.
  const int32_t failedWrite = etap_WriteAll(tape);
  if (failedWrite < 0) return -1;
  if (failedWrite > 0) return Reply(tape, EMTA_REPLY_ERROR, failedWrite);
  Emta_Command reply{};
  TapeControl(tape->deviceHandle, 0, 1, &reply);
  if (reply.opcode[0] == EMTA_REPLY_ACCEPTED) {
    ++Word(tape, EMTA_INFO_FILE_NUMBER);
    Word(tape, EMTA_INFO_RECORD_NUMBER) = Word(tape, EMTA_INFO_BYTE_POSITION) = 0;
  }
  return Send(tape, reply);
}

int32_t Read(Emta_Tape *tape) {
  if (etap_SetState(tape, EMTA_STATE_READING) < 0) return -1;
  const bool record = tape->command.opcode[0] == 'Q';
  const int32_t count = tape->command.argument;
  if (count < 0 || (record && static_cast<uint32_t>(count) > Word(tape, EMTA_INFO_LARGEST_RECORD)))
    return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  Etap_BlockEntry taken{};
  if (!record) {
    if (!etap_GatherBytes(tape, &taken)) return -1;
  } else {
    if (!etap_TakeRecord(tape, &taken)) return -1;
    if (!taken.fresh && taken.block) { // the rest of a record that a byte read began
      FreeBuffer(taken.block);
      taken = {};
      if (!etap_TakeRecord(tape, &taken)) return -1;
    }
  }
  int32_t result;
  if (taken.status != 0) {
    result = Reply(tape, EMTA_REPLY_ERROR, taken.status);
  } else {
    const int32_t bytes = Unread(taken.block);
    result = Reply(tape, EMTA_REPLY_ACCEPTED, bytes);
    if (result == 0 && bytes > 0) result = emta_ConnectionDataOutput(tape, taken.block);
  }
  FreeBuffer(taken.block);
  return result;
}

int32_t Write(Emta_Tape *tape) {
  const int32_t count = tape->command.argument;
  const bool record = tape->command.opcode[0] == 'V';
  if (count <= 0) return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  if (record && static_cast<uint32_t>(count) > Word(tape, EMTA_INFO_LARGEST_RECORD)) {
    if (!Drain(tape, count)) return -1;
    return Reply(tape, EMTA_REPLY_ERROR, EINVAL);
  }
  Ebuf_Buffer *data = ReceiveData(tape, count);
  if (!data) return -1;
  if (etap_SetState(tape, EMTA_STATE_WRITING) < 0) {
    FreeBuffer(data);
    return -1;
  }
  int32_t result;
  if (record) {
    result = etap_QueueRecord(tape, data);
    if (result != 0) FreeBuffer(data);
  } else {
    result = etap_AppendStream(tape, data);
    FreeBuffer(data);
  }
  if (result < 0) return -1;
  return result == 0 ? Reply(tape, EMTA_REPLY_ACCEPTED, count) : Reply(tape, EMTA_REPLY_ERROR, result);
}

using Handler = int32_t (*)(Emta_Tape *);

struct Row {
  char command;
  char refinement; // 0: any
  Handler handler;
};

constexpr Row kHandlers[] = {
    {'C', 0, Close},         {'I', 'A', SetParameter}, {'I', 'C', SetParameter}, {'I', 'D', SetParameter},
    {'I', 'E', SetParameter}, {'I', 'B', SkipBytes},   {'I', 'F', SkipFiles},    {'I', 'H', Rewind},
    {'I', 'R', SkipRecords}, {'I', 'T', WriteFileMark}, {'O', 0, Open},          {'P', 0, Echo},
    {'Q', 0, Read},          {'R', 0, Read},           {'S', 0, Status},         {'V', 0, Write},
    {'W', 0, Write},
};

} // namespace

void SetDriveQuery(DriveQuery query) { driveQuery.store(query ? query : etdv_GetDriveParameters); }

} // namespace taviron::etap

extern "C" {

int32_t SD_Residual(int32_t) try { return 0; } TAVIRON_GUARD_QUIET(0)

int32_t SD_InitInfo(const char *, int32_t handle, Emta_TapeInfo *info) try {
  if (!info) return -1;
  Etdv_DriveParameters drive{};
  if (taviron::etap::QueryDrive(handle, &drive) != 0) return -1; // a drive that cannot be described
  for (int word = EMTA_INFO_FILE_NUMBER; word <= EMTA_INFO_FLAGS; ++word) info->words[word] = 0;
  std::memset(info->driveName, 0, sizeof(info->driveName));
  std::memcpy(info->driveName, taviron::etap::kDriveName, sizeof(taviron::etap::kDriveName));
  info->words[EMTA_INFO_LARGEST_RECORD] = EMTA_LARGEST_RECORD;
  info->words[EMTA_INFO_STREAM_BLOCK] = static_cast<uint32_t>(drive.minimumBlockSize);
  info->words[2] = info->words[EMTA_INFO_CURRENT_RECORD] = 0;
  Etdv_MediaParameters media{};
  taviron::etap::QueryMedia(handle, &media);
  return 0;
} TAVIRON_GUARD_QUIET(-1)

int32_t etap_ExecCommand(Emta_Tape *tape) try {
  if (!tape) return -1;
  const char command = tape->command.opcode[0], refinement = tape->command.opcode[1];
  for (const auto &row : taviron::etap::kHandlers)
    if (row.command == command && (row.refinement == 0 || row.refinement == refinement)) return row.handler(tape);
  return taviron::etap::Unrecognised(tape);
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"
