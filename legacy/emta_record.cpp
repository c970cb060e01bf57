// The tape record: its template, its preparation for the in-process mode and its release.
#include "emta_internal.h"
#include "etap_internal.h"

#include "emsc.h"
#include "etdv.h"

#include <cstring>

namespace taviron::emta {

Emta_Tape *NewTapeRecord() {
  auto *tape = static_cast<Emta_Tape *>(emsc_HeapMalloc(sizeof(Emta_Tape)));
  if (!tape) return nullptr;
  // The heap's blocks are zero-filled: no name, nothing queued, no counts, no pump.
  tape->readSocket = tape->writeSocket = -1;
  emta_ClearCommand(&tape->command);
  tape->state = EMTA_STATE_IDLE;
  tape->deviceHandle = -1;
  tape->mode = EMTA_MODE_REMOTE;
  return tape;
}

bool LocalInit(Emta_Tape *tape) {
  tape->mode = EMTA_MODE_IN_PROCESS;
  tape->queuedBytes = 0;
  tape->blocks = NewQueue(static_cast<int32_t>(sizeof(Etap_BlockEntry)), taviron::etap::kFirstEntries);
  tape->sentCount = tape->receivedCount = 0;
  for (int word = 0; word <= EMTA_INFO_FIXED_BLOCK; ++word) tape->info.words[word] = 0;
  tape->info.words[EMTA_INFO_VERSION] = EMTA_VERSION;
  tape->info.words[EMTA_INFO_REVISION] = EMTA_REVISION;
  tape->state = EMTA_STATE_IDLE;
  tape->pump = nullptr;
  tape->outstanding = 0;
  tape->outstandingBlock = nullptr;
  tape->request = eaio_RequestCreate();
  tape->readRoutine = eaio_Aread;
  tape->writeRoutine = eaio_Awrite;
  tape->deviceHandle = -1;
  return tape->blocks && tape->request;
}

void FreeTapeRecord(Emta_Tape *tape) {
  if (!tape) return;
  eaio_RequestFree(tape->request); // waits for a transfer under way
  // A block being written is the queue's first; one being read is the record's alone.
  if (tape->state != EMTA_STATE_WRITING) FreeBuffer(tape->outstandingBlock);
  if (tape->blocks) {
    Etap_BlockEntry entry{};
    while (DeQueue(tape->blocks, &entry) == 0) FreeBuffer(entry.block);
    FreeQueue(tape->blocks);
  }
  FreeBuffer(tape->pendingData);
  if (tape->deviceHandle >= 0) etdv_Close(tape->deviceHandle);
  emsc_HeapFree(tape->name);
  emsc_HeapFree(tape);
}

} // namespace taviron::emta
