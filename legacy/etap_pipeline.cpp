// The tape executor's block pipeline: reads run ahead of the client in blocks, writes run behind
// it, and the command handlers take records, gather byte counts, skip and queue through here.
#include "etap_internal.h"

#include <algorithm>

namespace {

using taviron::etap::kQueueLimit;
using taviron::etap::Room;
using taviron::etap::Unread;
using taviron::etap::Word;

Etap_BlockEntry *First(Emta_Tape *tape) { return static_cast<Etap_BlockEntry *>(QueueFirst(tape->blocks)); }
Etap_BlockEntry *Last(Emta_Tape *tape) { return static_cast<Etap_BlockEntry *>(QueueLast(tape->blocks)); }
bool Empty(Emta_Tape *tape) { return QueueCount(tape->blocks) == 0; }

// A fresh block that holds nothing: a file mark (status 0), an error or the end of the data.
bool IsMarker(const Etap_BlockEntry *entry) { return entry->fresh && Unread(entry->block) == 0; }

// No transfer, nothing outstanding: the request block's words as before its first transfer.
void ClearOutstanding(Emta_Tape *tape) {
  tape->outstandingBlock = nullptr;
  tape->outstanding = 0;
  if (tape->request) {
    tape->request->error = EAIO_NOT_STARTED;
    tape->request->returned = 0;
  }
}

// With a pump installed and nothing queued, one pump step that waits: false when it failed.
bool FillWhenEmpty(Emta_Tape *tape) {
  return !tape->pump || !Empty(tape) || tape->pump(tape, 1) >= 0;
}

// With a pump installed and the queue at its limit, wait for the write-behind until the queue is
// under its limit again (records at its head may be smaller than the one to come): false on
// failure. A step that writes nothing (an error at the head stops the write-behind) ends the
// wait; the caller meets the error.
bool WaitForRoom(Emta_Tape *tape) {
  while (tape->pump && tape->queuedBytes >= kQueueLimit) {
    const auto before = tape->queuedBytes;
    if (tape->pump(tape, 1) < 0) return false;
    if (tape->queuedBytes >= before) break;
  }
  return true;
}

// The error of an earlier write met at the head of the queue, or 0.
int32_t PendingWriteError(Emta_Tape *tape) {
  const Etap_BlockEntry *first = First(tape);
  return first && first->status != 0 && first->status != EAIO_INPROGRESS ? first->status : 0;
}

// Passing a file mark: the next file begins.
void PassFileMark(Emta_Tape *tape) {
  ++Word(tape, EMTA_INFO_FILE_NUMBER);
  Word(tape, EMTA_INFO_RECORD_NUMBER) = 0;
  Word(tape, EMTA_INFO_BYTE_POSITION) = 0;
}

} // namespace

int32_t etap_SetState(Emta_Tape *tape, char state) {
  if (!tape) return -1;
  if (state == tape->state) return 0;
  switch (state) {
  case EMTA_STATE_READING:
    if (tape->state == EMTA_STATE_WRITING) return -1;
    tape->state = EMTA_STATE_READING;
    tape->fileMarkRun = 0;
    ClearOutstanding(tape);
    tape->pump = etap_ReadPump;
    return 0;
  case EMTA_STATE_WRITING:
    if (tape->state == EMTA_STATE_READING) return -1;
    ClearOutstanding(tape);
    tape->state = EMTA_STATE_WRITING;
    tape->pump = etap_WritePump;
    return 0;
  case EMTA_STATE_IDLE:
    break;
  default:
    return -1;
  }
  if (tape->state == EMTA_STATE_READING) {
    if (etap_ReadWait(tape) < 0) return -1;
    ClearOutstanding(tape);
    etap_DropQueued(tape);
  } else if (tape->state == EMTA_STATE_WRITING) {
    if (etap_WriteAll(tape) != 0) return -1; // a failed write stays queued
    ClearOutstanding(tape);
  }
  tape->state = EMTA_STATE_IDLE;
  tape->pump = nullptr;
  for (int word = EMTA_INFO_FILE_NUMBER; word <= EMTA_INFO_RESIDUAL; ++word) Word(tape, word) = 0;
  // The settings in force (fixed block size, options, synchronous transfers) outlive the change;
  // the error bits collected while reading start afresh.
  Word(tape, EMTA_INFO_FLAGS) &= ~uint32_t{0xFF};
  return 0;
}

int32_t etap_ReadStart(Emta_Tape *tape) {
  if (tape->outstanding) return 0;
  const Etap_BlockEntry *last = Last(tape);
  if (last && last->status != 0) return 0; // an error or the end of the data stops the read-ahead
  const auto room = static_cast<int32_t>(std::min<uint32_t>(Word(tape, EMTA_INFO_LARGEST_RECORD), kQueueLimit));
  // A block holds at most `room` bytes, so the queue never passes its limit.
  if (tape->queuedBytes > kQueueLimit - room) return 0;
  Ebuf_Buffer *block = NewBuffer(room);
  if (!block) return -1;
  tape->request->buffer = block->data + block->writePosition;
  tape->request->count = Room(block);
  if (!tape->readRoutine || tape->readRoutine(tape->deviceHandle, tape->request) < 0) {
    FreeBuffer(block);
    return -1;
  }
  tape->outstandingBlock = block;
  tape->outstanding = 1;
  return 0;
}

int32_t etap_ReadComplete(Emta_Tape *tape) {
  if (!tape->outstanding) return 0;
  Etap_BlockEntry entry{eaio_Error(tape->request), 1, tape->outstandingBlock};
  if (entry.status == EAIO_INPROGRESS) return 0;
  int32_t count = 0;
  if (entry.status == 0) {
    count = eaio_Return(tape->request);
    if (count < 0 || count > Room(entry.block)) { // never past the block's end
      entry.status = taviron::etap::kBlockTooLarge;
      count = 0;
    }
  }
  int32_t run = tape->fileMarkRun;
  if (entry.status == 0) {
    run = count == 0 ? run + 1 : 0;
    if (run > 1) entry.status = EMTA_END_OF_DATA;
  }
  if (!EnQueue(tape->blocks, &entry)) return -1;
  tape->outstandingBlock = nullptr;
  tape->outstanding = 0;
  if (entry.status != 0 && entry.status != EMTA_END_OF_DATA) {
    ShrinkBuffer(entry.block);
    return 0;
  }
  tape->fileMarkRun = run;
  if (entry.status == EMTA_END_OF_DATA) {
    // Two file marks in a row: back between them, where new data would be written.
    Emta_Command reply{};
    SD_SkipFilesNonPositive(tape->deviceHandle, -1, &reply);
  }
  CopyToBuffer(entry.block, nullptr, count);
  ShrinkBuffer(entry.block);
  tape->queuedBytes += count;
  return 1;
}

int32_t etap_ReadWait(Emta_Tape *tape) {
  if (!tape->outstanding) return 0;
  Eaio_Request *list[1] = {tape->request};
  if (eaio_Suspend(1, list) < 0) return -1;
  return etap_ReadComplete(tape);
}

int32_t etap_PumpStep(Emta_Tape *tape, int32_t (*start)(Emta_Tape *), int32_t wait,
                      int32_t (*complete)(Emta_Tape *)) {
  if (wait) {
    if (start(tape) < 0 || !tape->outstanding) return -1;
    Eaio_Request *list[1] = {tape->request};
    if (eaio_Suspend(1, list) < 0) return -1;
  }
  if (complete(tape) < 0) return -1;
  if (!(Word(tape, EMTA_INFO_FLAGS) & EMTA_FLAG_SYNCHRONOUS) && start(tape) < 0) return -1;
  return tape->outstanding;
}

int32_t etap_ReadPump(Emta_Tape *tape, int32_t wait) {
  return etap_PumpStep(tape, etap_ReadStart, wait, etap_ReadComplete);
}

int32_t etap_WritePump(Emta_Tape *tape, int32_t wait) {
  return etap_PumpStep(tape, etap_WriteStart, wait, etap_WriteComplete);
}

int32_t etap_WriteStart(Emta_Tape *tape) {
  if (tape->outstanding) return 0;
  Etap_BlockEntry *first = First(tape);
  if (!first || first->status != 0 || !first->fresh) return 0;
  Ebuf_Buffer *block = first->block;
  tape->request->buffer = block->data + block->readPosition;
  tape->request->count = Unread(block);
  if (!tape->writeRoutine || tape->writeRoutine(tape->deviceHandle, tape->request) < 0) return -1;
  tape->outstandingBlock = block;
  tape->outstanding = 1;
  first->status = EAIO_INPROGRESS;
  return 0;
}

int32_t etap_WriteComplete(Emta_Tape *tape) {
  if (!tape->outstanding) return 0;
  Etap_BlockEntry *first = First(tape);
  if (!first) return -1;
  first->status = eaio_Error(tape->request);
  if (first->status == EAIO_INPROGRESS) return 0;
  if (first->status == 0 && eaio_Return(tape->request) != tape->request->count)
    first->status = taviron::etap::kShortWrite;
  if (first->status != 0) {
    // The error stays at the head of the queue and stops the write-behind.
    tape->outstandingBlock = nullptr;
    tape->outstanding = 0;
    return 0;
  }
  Etap_BlockEntry done{};
  DeQueue(tape->blocks, &done);
  tape->queuedBytes -= Unread(done.block);
  FreeBuffer(done.block);
  tape->outstandingBlock = nullptr;
  tape->outstanding = 0;
  return 1;
}

int32_t etap_WriteAll(Emta_Tape *tape) {
  etap_CloseTailBlock(tape);
  while (!Empty(tape)) {
    // A failed write stops the write-behind: the pump would find nothing to start.
    if (const int32_t error = PendingWriteError(tape)) return error;
    if (etap_WritePump(tape, 1) < 0) return -1;
  }
  return 0;
}

void etap_DropQueued(Emta_Tape *tape) {
  Etap_BlockEntry entry{};
  while (DeQueue(tape->blocks, &entry) == 0) FreeBuffer(entry.block);
  tape->queuedBytes = 0;
}

int32_t etap_CloseTailBlock(Emta_Tape *tape) {
  if (Etap_BlockEntry *last = Last(tape)) last->fresh = 1;
  return 0;
}

bool etap_TakeRecord(Emta_Tape *tape, Etap_BlockEntry *record) {
  if (!FillWhenEmpty(tape)) return false;
  Etap_BlockEntry *first = First(tape);
  if (!first) return false;
  if (IsMarker(first)) {
    if (first->status != 0) { // met again by the next take
      *record = {first->status, first->fresh, nullptr};
      return true;
    }
    DeQueue(tape->blocks, record);
    PassFileMark(tape);
    return true;
  }
  DeQueue(tape->blocks, record);
  const int32_t bytes = Unread(record->block);
  tape->queuedBytes -= bytes;
  if (record->fresh) ++Word(tape, EMTA_INFO_RECORD_NUMBER);
  int32_t size = bytes;
  if (tape->command.opcode[0] == 'Q')
    size = std::max(tape->command.argument, int32_t{0});
  else if (Word(tape, EMTA_INFO_CURRENT_RECORD) != 0)
    size = static_cast<int32_t>(Word(tape, EMTA_INFO_CURRENT_RECORD));
  // The position moves by the bytes handed out.
  Word(tape, EMTA_INFO_BYTE_POSITION) += static_cast<uint32_t>(std::min(size, bytes));
  Word(tape, EMTA_INFO_RESIDUAL) = static_cast<uint32_t>(bytes > size ? bytes - size : 0);
  Word(tape, EMTA_INFO_CURRENT_RECORD) = static_cast<uint32_t>(size);
  TruncateBuffer(record->block, size);
  return true;
}

bool etap_GatherBytes(Emta_Tape *tape, Etap_BlockEntry *result) {
  if (!FillWhenEmpty(tape)) return false;
  const int32_t count = tape->command.argument;
  Ebuf_Buffer *gathered = NewBuffer(count);
  if (!gathered) return false;
  auto fail = [&] {
    FreeBuffer(gathered);
    return false;
  };
  Word(tape, EMTA_INFO_RESIDUAL) = 0;
  int32_t wanted = count;
  const bool fixed = Word(tape, EMTA_INFO_FLAGS) & EMTA_FLAG_FIXED_BLOCK;
  while (wanted > 0) {
    Etap_BlockEntry *first = First(tape);
    if (!first) return fail();
    if (IsMarker(first)) break; // a file mark, an error or the end of the data
    if (Unread(first->block) == 0) {
      // A read block used up by earlier gathers.
      Etap_BlockEntry used{};
      if (DeQueue(tape->blocks, &used) < 0) return fail();
      FreeBuffer(used.block);
    } else {
      int32_t size = Unread(first->block);
      if (!fixed || etap_CutToBlockSize(tape, first->block, &size) == 0) {
        if (!fixed) Word(tape, EMTA_INFO_CURRENT_RECORD) = static_cast<uint32_t>(Unread(first->block));
        if (first->fresh) ++Word(tape, EMTA_INFO_RECORD_NUMBER);
        const int32_t move = std::min(Unread(first->block), wanted);
        if (TransferBuffer(gathered, first->block, move) < 0) return fail();
        tape->queuedBytes -= move;
        wanted -= move;
        Word(tape, EMTA_INFO_BYTE_POSITION) += static_cast<uint32_t>(move);
        first->fresh = 0;
      }
    }
    if (!FillWhenEmpty(tape)) return fail();
  }
  Etap_BlockEntry *first = First(tape);
  if (!first) return fail();
  if (Unread(gathered) > 0 || !IsMarker(first)) {
    // Data (a file mark or an error ahead stays queued for the next read), or nothing asked.
    *result = {0, 0, gathered};
    return true;
  }
  if (first->status == 0) {
    FreeBuffer(gathered);
    DeQueue(tape->blocks, result);
    PassFileMark(tape);
    return true;
  }
  Word(tape, EMTA_INFO_FLAGS) |= static_cast<uint32_t>(first->status) & 0xFF;
  *result = {first->status, 0, gathered};
  return true;
}

int32_t etap_CutToBlockSize(Emta_Tape *tape, Ebuf_Buffer *block, int32_t *size) {
  if (!block || !size) return -1;
  const auto fixedSize = static_cast<int32_t>(std::min<uint32_t>(Word(tape, EMTA_INFO_FIXED_BLOCK), INT32_MAX));
  Word(tape, EMTA_INFO_CURRENT_RECORD) = static_cast<uint32_t>(fixedSize);
  const int32_t bytes = Unread(block);
  const int32_t beyond = bytes > fixedSize ? bytes - fixedSize : 0;
  if (TruncateBuffer(block, fixedSize) < 0) return -1;
  Word(tape, EMTA_INFO_RESIDUAL) += static_cast<uint32_t>(beyond);
  tape->queuedBytes -= beyond; // the bytes cut off are queued no longer
  *size = std::min(fixedSize, Unread(block));
  return 0;
}

int32_t etap_SkipQueued(Emta_Tape *tape, int32_t recordMode, int32_t *count) {
  const int32_t limit = count ? *count : 0;
  int32_t passed = 0;
  int32_t status = 0;
  const Emta_Pump pump = tape->pump;
  tape->pump = nullptr; // only what is queued already is skipped
  while (limit <= 0 || passed < limit) {
    const Etap_BlockEntry *first = First(tape);
    if (!first) break;
    if (first->status != 0) {
      status = first->status;
      break;
    }
    const bool mark = IsMarker(first);
    if (recordMode && mark) break;
    Etap_BlockEntry record{};
    if (!etap_TakeRecord(tape, &record)) break;
    if (recordMode || mark) ++passed;
    FreeBuffer(record.block);
  }
  // Going back, the end of the data that the read-ahead met lies ahead of the way: two file marks
  // in a row, or the drive's end of the recorded data (a tape whose last file has no mark after
  // it, as an archive written and closed leaves it).
  if (!recordMode && limit <= 0 && (status == EMTA_END_OF_DATA || status == ETDV_ERROR_NO_DATA_DETECTED)) {
    Etap_BlockEntry end{};
    DeQueue(tape->blocks, &end);
    FreeBuffer(end.block);
    if (Empty(tape)) status = 0;
  }
  tape->pump = pump;
  if (count) *count = passed;
  return status;
}

int32_t etap_QueueRecord(Emta_Tape *tape, Ebuf_Buffer *block) {
  // An earlier failure is met before any wait: the write-behind is stopped by it.
  if (const int32_t error = PendingWriteError(tape)) return error;
  if (!WaitForRoom(tape)) return -1;
  if (const int32_t error = PendingWriteError(tape)) return error;
  etap_CloseTailBlock(tape);
  const Etap_BlockEntry entry{0, 1, block};
  if (!EnQueue(tape->blocks, &entry)) return -1;
  const int32_t bytes = Unread(block);
  tape->queuedBytes += bytes;
  ++Word(tape, EMTA_INFO_RECORD_NUMBER);
  Word(tape, EMTA_INFO_BYTE_POSITION) += static_cast<uint32_t>(bytes);
  Word(tape, EMTA_INFO_CURRENT_RECORD) = static_cast<uint32_t>(bytes);
  return 0;
}

int32_t etap_AppendStream(Emta_Tape *tape, Ebuf_Buffer *data) {
  while (Unread(data) > 0) {
    if (const int32_t error = PendingWriteError(tape)) return error;
    if (!WaitForRoom(tape)) return -1;
    if (const int32_t error = PendingWriteError(tape)) return error;
    Etap_BlockEntry *last = Last(tape);
    if (!last || last->fresh || last->status != 0 || Room(last->block) == 0) {
      if (last) last->fresh = 1; // complete: the write-behind may take it
      uint32_t &current = Word(tape, EMTA_INFO_CURRENT_RECORD);
      const uint32_t fixedSize = Word(tape, EMTA_INFO_FIXED_BLOCK);
      const uint32_t streamBlock = Word(tape, EMTA_INFO_STREAM_BLOCK);
      if (Word(tape, EMTA_INFO_FLAGS) & EMTA_FLAG_FIXED_BLOCK) {
        // Records of the fixed size, whatever the drive's own streaming size: a reader that
        // asks for records of that size (a tar archive's 10240 bytes) finds them so.
        if (current != fixedSize) {
          etap_CloseTailBlock(tape);
          current = fixedSize;
        }
      } else {
        current = streamBlock;
      }
      // A drive that names no block size streams in records of the largest size.
      if (current == 0) current = Word(tape, EMTA_INFO_LARGEST_RECORD);
      if (current == 0 || current > INT32_MAX) return -1;
      Ebuf_Buffer *block = NewBuffer(static_cast<int32_t>(current));
      if (!block) return -1;
      const Etap_BlockEntry entry{0, 0, block};
      if (!EnQueue(tape->blocks, &entry)) {
        FreeBuffer(block);
        return -1;
      }
      ++Word(tape, EMTA_INFO_RECORD_NUMBER);
      last = Last(tape);
    }
    const int32_t move = std::min(Room(last->block), Unread(data));
    if (TransferBuffer(last->block, data, move) < 0) return -1;
    tape->queuedBytes += move;
    Word(tape, EMTA_INFO_BYTE_POSITION) += static_cast<uint32_t>(move);
  }
  return 0;
}
