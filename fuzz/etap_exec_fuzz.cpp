// The tape command executor fed arbitrary command sequences (opcodes, arguments and data phases)
// on a simulated tape recorded from the input: no crash, no hang, every command that was answered
// is counted once, and the queued count agrees with the queued blocks.
#include "emta_internal.h"
#include "etap.h"
#include "etap_internal.h"
#include "etdv.h"

#include "fuzz_support.h"

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using taviron::fuzz::Reader;

// Recomputes the unread bytes of the queued blocks and compares them with the tape's running
// count. The walk starts at head and wraps at capacity: with capacity 4, head 3 and two entries it
// visits slots 3 and 0. An entry without a block adds nothing.
void Check(const Emta_Tape *tape) {
  int64_t held = 0;
  const Eque_Queue *queue = tape->blocks;
  for (int32_t i = 0, slot = queue->head; i < QueueCount(queue); ++i, slot = (slot + 1) % queue->capacity) {
    const auto *entry = reinterpret_cast<const Etap_BlockEntry *>(queue->storage + int64_t{slot} * queue->recordSize);
    if (entry->block) held += entry->block->writePosition - entry->block->readPosition;
  }
  if (held != tape->queuedBytes) std::abort();
  // Holds only between exchanges, so the caller runs this after the reply to each sent command has
  // been received.
  if (tape->sentCount != tape->receivedCount) std::abort();
}

// The commands the executor knows, and a few it does not.
constexpr const char *kOpcodes[] = {"C ", "IA", "IC", "ID", "IE", "IB", "IF", "IH", "IR", "IT", "O ", "P ",
                                    "Q ", "R ", "S ", "V ", "W ", "Z ", "I?", "  ", "\0\0", "o "};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader in{data, size};
  const std::string file = taviron::fuzz::ScratchFile("exec.sim");
  Etdv_SimSettings settings{};
  // Ranges from 1 to 4081, so it stays below the maximum block size, which starts at 4096.
  settings.minimumBlockSize = 1 + in.Byte() * 16;
  settings.maximumBlockSize = 4096 + static_cast<int32_t>(in.Word(2));
  settings.capacity = in.Byte() < 32 ? static_cast<int32_t>(in.Word(2)) * 4 : 0;
  if (etdv_SimFormat(file.c_str(), &settings) != 0) std::abort();
  const std::string path = "sim:" + file;
  {
    const int32_t handle = etdv_Open(path.c_str(), ETDV_ACCESS_READ_WRITE);
    if (handle < 0) std::abort();
    const std::string record(70000, 'r');
    for (int objects = in.Byte() % 24; objects > 0; --objects) {
      const uint32_t length = in.Word(2);
      // Length 0 is a multiple of 5 too, so it becomes a file mark and no write is ever empty.
      if (length % 5 == 0)
        etdv_WriteFileMark(handle);
      else
        etdv_Write(handle, record.data(), static_cast<int32_t>(length));
    }
    // The recording handle is closed before the executor gets to open the same file by its path.
    etdv_Close(handle);
  }

  Emta_Tape *tape = taviron::emta::NewTapeRecord();
  if (!tape || !taviron::emta::LocalInit(tape)) std::abort();
  // Synchronous transfers: the runs repeat.
  tape->readRoutine = eaio_Sread;
  tape->writeRoutine = eaio_Swrite;
  tape->info.words[EMTA_INFO_FLAGS] |= EMTA_FLAG_SYNCHRONOUS;

  for (int steps = 0; in.More() && steps < 48; ++steps) {
    const char *op = kOpcodes[in.Byte() % std::size(kOpcodes)];
    const uint8_t shape = in.Byte();
    // The offset lets small words give negative arguments: word 0 gives -256, or 256 once the top
    // bit of shape negates it.
    int32_t argument = static_cast<int32_t>(in.Word(3)) - 0x100;
    if (shape & 0x80) argument = -argument;
    std::string phase;
    if (op[0] == 'O') { // the open names the recorded tape (a name from the input could reach any file)
      // The terminating zero is part of the data phase and is counted in the argument.
      phase = path + std::string(1, '\0');
      if (shape & 1) phase = "sim:" + file + ".missing" + std::string(1, '\0');
      argument = static_cast<int32_t>(phase.size());
    } else if ((op[0] == 'V' || op[0] == 'W' || op[0] == 'P' || op[0] == 'Z') && argument > 0 && argument <= 70000) {
      // With argument 100, bit 0x40 asks for 100 bytes and pads a shortfall with 'w'; without it
      // at most 51 bytes are sent while the command still announces 100.
      phase = in.Bytes(static_cast<size_t>(shape & 0x40 ? argument : argument / 2 + 1)); // sometimes short
      phase.resize(static_cast<size_t>(shape & 0x40 ? argument : phase.size()), 'w');
    }
    Emta_Command command{{op[0], op[1]}, argument};
    if (emta_SendCommand(tape, &command) != 0) std::abort();
    if (!phase.empty()) {
      Ebuf_Buffer *buffer = NewBuffer(static_cast<int32_t>(phase.size()));
      if (!buffer) std::abort();
      CopyToBuffer(buffer, phase.data(), static_cast<int32_t>(phase.size()));
      emta_ConnectionDataOutput(tape, buffer);
      // The buffer stays owned by this loop after the call, so it is freed here on every step.
      FreeBuffer(buffer);
    }
    const int32_t result = emta_RecvCommand(tape);
    const char reply = tape->command.opcode[0];
    if (result == 0 && reply != 'A' && reply != 'E' && reply != 'P') std::abort();
    if (result == 0 && tape->pendingData) { // the reply's data phase
      const int32_t count = tape->pendingData->writePosition - tape->pendingData->readPosition;
      // An empty data phase still gets a buffer of one byte.
      Ebuf_Buffer *buffer = NewBuffer(count > 0 ? count : 1);
      if (!buffer) std::abort();
      emta_ConnectionDataInput(tape, buffer);
      FreeBuffer(buffer);
    }
    Check(tape);
  }
  // A sequence may end with the device open, so it is closed by command, and the reply taken,
  // before the record is freed.
  if (tape->deviceHandle >= 0) {
    Emta_Command close{{'C', ' '}, 0};
    emta_SendCommand(tape, &close);
    emta_RecvCommand(tape);
  }
  taviron::emta::FreeTapeRecord(tape);
  return 0;
}
