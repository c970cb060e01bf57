// The tape executor's block pipeline driven by arbitrary command sequences on a simulated tape
// recorded from the input: no crash, no hang, the queued count agrees with the queued blocks and
// the read-ahead keeps its limit.
#include "emta_internal.h"
#include "etap_internal.h"
#include "etdv.h"

#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using taviron::fuzz::Reader;
namespace etap = taviron::etap;

void Check(Emta_Tape *tape) {
  int64_t held = 0;
  Eque_Queue *queue = tape->blocks;
  for (int32_t i = 0, slot = queue->head; i < QueueCount(queue); ++i, slot = (slot + 1) % queue->capacity) {
    const auto *entry = reinterpret_cast<const Etap_BlockEntry *>(queue->storage + int64_t{slot} * queue->recordSize);
    if (entry->block) held += entry->block->writePosition - entry->block->readPosition;
  }
  if (held != tape->queuedBytes) std::abort();
  if (tape->state == EMTA_STATE_READING && tape->queuedBytes > etap::kQueueLimit) std::abort();
  if (tape->state == EMTA_STATE_WRITING && tape->queuedBytes > etap::kQueueLimit + 65536) std::abort();
}

void Command(Emta_Tape *tape, char op, int32_t argument) {
  emta_ClearCommand(&tape->command);
  tape->command.opcode[0] = op;
  tape->command.argument = argument;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  const std::string file = taviron::fuzz::ScratchFile("tape.sim");
  Etdv_SimSettings settings{};
  settings.minimumBlockSize = 1 + in.Byte() * 16;
  settings.maximumBlockSize = 4096 + static_cast<int32_t>(in.Word(2));
  settings.capacity = in.Byte() < 32 ? static_cast<int32_t>(in.Word(2)) * 4 : 0;
  if (etdv_SimFormat(file.c_str(), &settings) != 0) std::abort();
  const std::string path = "sim:" + file;
  int32_t handle = etdv_Open(path.c_str(), ETDV_ACCESS_READ_WRITE);
  if (handle < 0) std::abort();
  std::vector<char> bytes(70000, 'b');
  for (int objects = in.Byte() % 40; objects > 0; --objects) {
    const uint32_t size = in.Word(2);
    if (size % 5 == 0)
      etdv_WriteFileMark(handle);
    else
      etdv_Write(handle, bytes.data(), static_cast<int32_t>(size));
  }
  etdv_Close(handle);
  // Faults for the pipeline's own transfers go into the recorded tape's header.
  if (in.Byte() & 1) {
    std::vector<uint8_t> header(48);
    FILE *f = std::fopen(file.c_str(), "r+b");
    if (f && std::fread(header.data(), 1, 48, f) == 48) {
      const int32_t faults[] = {in.Byte() % 8, 5, in.Byte() % 8, 5, in.Byte() % 8, in.Byte()};
      for (int i = 0; i < 6; ++i)
        for (int b = 0; b < 4; ++b) header[20 + 4 * i + b] = static_cast<uint8_t>(static_cast<uint32_t>(faults[i]) >> (8 * b));
      std::fseek(f, 0, SEEK_SET);
      std::fwrite(header.data(), 1, 48, f);
    }
    if (f) std::fclose(f);
  }

  Emta_Tape *tape = taviron::emta::NewTapeRecord();
  if (!tape || !taviron::emta::LocalInit(tape)) std::abort();
  tape->deviceHandle = etdv_Open(path.c_str(), ETDV_ACCESS_READ_WRITE);
  tape->info.words[EMTA_INFO_LARGEST_RECORD] = EMTA_LARGEST_RECORD;
  tape->info.words[EMTA_INFO_STREAM_BLOCK] = static_cast<uint32_t>(settings.minimumBlockSize);
  // Synchronous transfers unless the input asks otherwise: the runs repeat.
  tape->readRoutine = eaio_Sread;
  tape->writeRoutine = eaio_Swrite;
  tape->info.words[EMTA_INFO_FLAGS] |= EMTA_FLAG_SYNCHRONOUS;

  for (int steps = 0; in.More() && steps < 64; ++steps) {
    const uint8_t op = in.Byte() % 12;
    const int32_t argument = static_cast<int32_t>(in.Word(3)) - 0x100;
    Etap_BlockEntry entry{};
    switch (op) {
    case 0: // R
    case 1: // Q
      if (etap_SetState(tape, EMTA_STATE_READING) < 0) break;
      Command(tape, op == 0 ? 'R' : 'Q', std::min(argument, 200000));
      if ((op == 0 ? etap_GatherBytes(tape, &entry) : etap_TakeRecord(tape, &entry)) && entry.block)
        FreeBuffer(entry.block);
      break;
    case 2: // V
    case 3: { // W
      if (argument < 1 || etap_SetState(tape, EMTA_STATE_WRITING) < 0) break;
      // A record goes in whole and is at most the largest record, as the executor sends them
      // (the queue's limit leaves room for one). A stream goes out in records of the fixed or
      // the streaming block size, however small: at most 500 of them a step, so that a run
      // stays short (records of a few bytes over 64 steps made half a million writes).
      int32_t size = std::min(argument, op == 2 ? int32_t{EMTA_LARGEST_RECORD} : 70000);
      const uint32_t record = (tape->info.words[EMTA_INFO_FLAGS] & EMTA_FLAG_FIXED_BLOCK) != 0
                                  ? tape->info.words[EMTA_INFO_FIXED_BLOCK]
                                  : tape->info.words[EMTA_INFO_STREAM_BLOCK];
      if (record > 0) size = static_cast<int32_t>(std::min<int64_t>(size, int64_t{record} * 500));
      Ebuf_Buffer *block = NewBuffer(size);
      if (!block) break;
      CopyToBuffer(block, bytes.data(), block->size);
      Command(tape, op == 2 ? 'V' : 'W', block->size);
      if (op == 3) {
        etap_AppendStream(tape, block);
        FreeBuffer(block);
      } else if (etap_QueueRecord(tape, block) != 0) {
        FreeBuffer(block);
      }
      break;
    }
    case 4: { // IT
      if (tape->state == EMTA_STATE_READING || etap_SetState(tape, EMTA_STATE_WRITING) < 0) break;
      etap_CloseTailBlock(tape);
      bool failed = false;
      while (!failed && QueueCount(tape->blocks) > 0) failed = etap_WritePump(tape, 1) < 0;
      if (!failed) {
        Emta_Command reply{};
        TapeControl(tape->deviceHandle, 0, 1, &reply);
      }
      break;
    }
    case 5: // IH
      if (etap_SetState(tape, EMTA_STATE_IDLE) == 0) {
        Emta_Command reply{};
        TapeControl(tape->deviceHandle, 6, 1, &reply);
      }
      break;
    case 6: { // ID
      const bool on = argument & 1;
      tape->readRoutine = on ? eaio_Sread : eaio_Aread;
      tape->writeRoutine = on ? eaio_Swrite : eaio_Awrite;
      tape->info.words[EMTA_INFO_FLAGS] =
          on ? tape->info.words[EMTA_INFO_FLAGS] | EMTA_FLAG_SYNCHRONOUS : tape->info.words[EMTA_INFO_FLAGS] & ~uint32_t{EMTA_FLAG_SYNCHRONOUS};
      break;
    }
    case 7: // IA
      if (argument >= 0 && argument <= EMTA_LARGEST_RECORD) {
        tape->info.words[EMTA_INFO_FIXED_BLOCK] = static_cast<uint32_t>(argument);
        if (argument > 0)
          tape->info.words[EMTA_INFO_FLAGS] |= EMTA_FLAG_FIXED_BLOCK;
        else
          tape->info.words[EMTA_INFO_FLAGS] &= ~uint32_t{EMTA_FLAG_FIXED_BLOCK};
      }
      break;
    case 8: // skip queued records or files
    case 9: {
      if (etap_SetState(tape, EMTA_STATE_READING) < 0 || etap_ReadWait(tape) < 0) break;
      int32_t count = std::max(argument, 0) % 8;
      etap_SkipQueued(tape, op == 8, &count);
      break;
    }
    case 10: // a pump step
      if (tape->pump) tape->pump(tape, argument & 1);
      break;
    default: // the state by name
      etap_SetState(tape, "URWX"[argument & 3]);
      break;
    }
    Check(tape);
  }
  etap_SetState(tape, EMTA_STATE_IDLE);
  taviron::emta::FreeTapeRecord(tape);
  return 0;
}
