// The in-process tape executor: the block pipeline that reads ahead and writes behind, and the
// device glue it stands on.
#ifndef TAVIRON_LEGACY_ETAP_INTERNAL_H
#define TAVIRON_LEGACY_ETAP_INTERNAL_H

#include "emta.h"
#include "etap.h"
#include "etdv.h"
#include "equeue_internal.h"

// A block entry of the tape's queue.
struct Etap_BlockEntry {
  // 0 good; EAIO_INPROGRESS a write of the block is under way; EMTA_END_OF_DATA; otherwise the
  // error the transfer reported (kShortWrite for a write that moved fewer bytes than asked,
  // kBlockTooLarge for a record larger than the block).
  int32_t status;
  // A read block: 1 while no byte of it was handed out by a byte read. A write block: 1 when it
  // is complete and may be written, 0 while it is being filled.
  int32_t fresh;
  Ebuf_Buffer *block;
};

namespace taviron::etap {

inline constexpr int32_t kQueueLimit = 1048576; // bytes that may stay queued
inline constexpr int32_t kFirstEntries = 16;    // the block queue's first capacity
inline constexpr int32_t kShortWrite = 22;      // the status of a write that moved fewer bytes
inline constexpr int32_t kBlockTooLarge = 12;   // a device that moved more than the block holds

inline uint32_t &Word(Emta_Tape *tape, int word) { return tape->info.words[word]; }
inline int32_t Unread(const Ebuf_Buffer *block) { return block ? block->writePosition - block->readPosition : 0; }
inline int32_t Room(const Ebuf_Buffer *block) { return block ? block->size - block->writePosition : 0; }

} // namespace taviron::etap

// Transfer states (EMTA_STATE_...): 0, or -1 for a refused change (between reading and writing),
// a failed wait for the transfers under way, or an unknown state.
int32_t etap_SetState(Emta_Tape *tape, char state);

// The read-ahead: start a read (0; -1 when it cannot be started), finish one (1 when a block was
// queued, 0 when none was under way or it is still under way, -1 on failure), wait for one.
int32_t etap_ReadStart(Emta_Tape *tape);
int32_t etap_ReadComplete(Emta_Tape *tape);
int32_t etap_ReadWait(Emta_Tape *tape);
// The write-behind: start writing the first complete block, finish a write (1 when a block was
// written, 0 otherwise, -1 on failure).
int32_t etap_WriteStart(Emta_Tape *tape);
int32_t etap_WriteComplete(Emta_Tape *tape);
// One step of a pump: the outstanding flag after it, or -1.
int32_t etap_PumpStep(Emta_Tape *tape, int32_t (*start)(Emta_Tape *), int32_t wait,
                      int32_t (*complete)(Emta_Tape *));
int32_t etap_ReadPump(Emta_Tape *tape, int32_t wait);
int32_t etap_WritePump(Emta_Tape *tape, int32_t wait);

// The next record (false: none). The entry's block is the caller's; an error entry comes back
// without a block and stays queued.
bool etap_TakeRecord(Emta_Tape *tape, Etap_BlockEntry *record);
// The command's argument in bytes, across records up to a file mark or an error (false: none).
bool etap_GatherBytes(Emta_Tape *tape, Etap_BlockEntry *result);
// Skips what is queued, by records (recordMode) or file marks, up to *count (0: no limit); *count
// is then the number passed. The status where the skip stopped; by file marks with no limit, the
// end of the data is passed over (nothing queued then lies before it).
int32_t etap_SkipQueued(Emta_Tape *tape, int32_t recordMode, int32_t *count);
// Cuts the block to the fixed block size: 0, or -1 for no block.
int32_t etap_CutToBlockSize(Emta_Tape *tape, Ebuf_Buffer *block, int32_t *size);
// Closes the tail block and writes what is queued, waiting, until nothing is: 0, the error of a
// failed write (it stays at the head of the queue, with what was queued behind it), or -1.
int32_t etap_WriteAll(Emta_Tape *tape);
// Drops every queued entry with its block (nothing may be outstanding): nothing is queued after.
void etap_DropQueued(Emta_Tape *tape);
// Marks the last queued block complete: 0.
int32_t etap_CloseTailBlock(Emta_Tape *tape);
// Queues a record to be written (the queue owns the block on 0): 0, the error of an earlier
// write, or -1.
int32_t etap_QueueRecord(Emta_Tape *tape, Ebuf_Buffer *block);
// Appends the unread bytes of data to the stream blocks: 0, the error of an earlier write, or -1.
int32_t etap_AppendStream(Emta_Tape *tape, Ebuf_Buffer *data);

namespace taviron::etap {
// The drive query of the executor (etdv_GetDriveParameters); tests put a failing one in its
// place. Null puts the device's back.
using DriveQuery = int32_t (*)(int32_t handle, Etdv_DriveParameters *drive);
void SetDriveQuery(DriveQuery query);
} // namespace taviron::etap

#endif
