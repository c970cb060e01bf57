// The tape tests' fixture: a simulated tape opened on the device and an in-process tape record
// over it, with a client that sends commands and their data and collects replies.
#ifndef TAVIRON_TESTS_LEGACY_TAPE_TESTING_H
#define TAVIRON_TESTS_LEGACY_TAPE_TESTING_H

#include "emta.h"
#include "emta_internal.h"
#include "etap_internal.h"
#include "etdv.h"
#include "lower_testing.h"

#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taviron::testing {

// A reply and the data that came with it.
struct Reply {
  char opcode = ' ';
  int32_t argument = 0;
  std::string data;
  int32_t result = 0; // emta_RecvCommand's
};

inline Etdv_SimSettings SimSettings(int32_t minimum = 16, int32_t maximum = 65536) {
  Etdv_SimSettings settings{};
  settings.minimumBlockSize = minimum;
  settings.maximumBlockSize = maximum;
  return settings;
}

// The settings with the second write failing: with the error, or short of all but shortBytes
// bytes when the error is 0.
inline Etdv_SimSettings SecondWriteFails(int32_t error, int32_t shortBytes) {
  Etdv_SimSettings settings = SimSettings();
  if (error) {
    settings.writeErrorAt = 2;
    settings.writeError = error;
  } else {
    settings.shortWriteAt = 2;
    settings.shortWriteBytes = shortBytes;
  }
  return settings;
}

// What to record on a fresh tape: records as their bytes, file marks as "|" entries.
inline constexpr const char *kMark = "|";

class TapeTest : public FolderTest {
protected:
  void TearDown() override {
    Close();
    eaio_TestDelayCompletion(0);
    FolderTest::TearDown();
  }

  // Formats the simulated tape with the settings, records what is given on it (through the
  // device) and opens it for the executor, rewound.
  void Load(const std::vector<std::string> &recorded, Etdv_SimSettings settings = SimSettings()) {
    path_ = "sim:" + Path("tape.sim");
    // Recorded without the faults, which are for the executor's transfers.
    const Etdv_SimSettings clean = SimSettings(settings.minimumBlockSize, settings.maximumBlockSize);
    ASSERT_EQ(etdv_SimFormat(Path("tape.sim").c_str(), &clean), 0);
    {
      const int32_t handle = etdv_Open(path_.c_str(), ETDV_ACCESS_READ_WRITE);
      ASSERT_GT(handle, 0);
      for (const std::string &record : recorded) {
        if (record == kMark)
          ASSERT_EQ(etdv_WriteFileMark(handle), 0);
        else
          ASSERT_EQ(etdv_Write(handle, record.data(), static_cast<int32_t>(record.size())),
                    static_cast<int32_t>(record.size()));
      }
      ASSERT_EQ(etdv_Close(handle), 0);
      Refault(settings);
    }
    Open();
  }

  // Puts the faults of the settings into the tape's header, keeping what is recorded.
  void Refault(const Etdv_SimSettings &settings) {
    std::string bytes = ReadText(Path("tape.sim"));
    const int32_t words[] = {settings.readErrorAt, settings.readError, settings.writeErrorAt,
                             settings.writeError, settings.shortWriteAt, settings.shortWriteBytes};
    for (std::size_t i = 0; i < std::size(words); ++i)
      for (int b = 0; b < 4; ++b)
        bytes[20 + 4 * i + b] = static_cast<char>(static_cast<uint32_t>(words[i]) >> (8 * b));
    WriteText(Path("tape.sim"), bytes);
  }

  void Open() {
    tape_ = emta::NewTapeRecord();
    ASSERT_NE(tape_, nullptr);
    ASSERT_TRUE(emta::LocalInit(tape_));
    tape_->deviceHandle = etdv_Open(path_.c_str(), ETDV_ACCESS_READ_WRITE);
    ASSERT_GT(tape_->deviceHandle, 0);
    Etdv_DriveParameters drive{};
    ASSERT_EQ(etdv_GetDriveParameters(tape_->deviceHandle, &drive), 0);
    tape_->info.words[EMTA_INFO_LARGEST_RECORD] = EMTA_LARGEST_RECORD;
    tape_->info.words[EMTA_INFO_STREAM_BLOCK] = static_cast<uint32_t>(drive.minimumBlockSize);
  }

  void Close() {
    emta::FreeTapeRecord(tape_);
    tape_ = nullptr;
  }

  // Sends a command (with its data phase) and receives the reply (with its data phase).
  Reply Send(char op0, char op1, int32_t argument, const std::string &data = "") {
    Emta_Command command{{op0, op1}, argument};
    Reply reply;
    if (emta_SendCommand(tape_, &command) < 0) return reply.result = -100, reply;
    if (!data.empty()) {
      Ebuf_Buffer *buffer = NewBuffer(static_cast<int32_t>(data.size()));
      CopyToBuffer(buffer, data.data(), static_cast<int32_t>(data.size()));
      const int32_t sent = emta_ConnectionDataOutput(tape_, buffer);
      FreeBuffer(buffer);
      if (sent < 0) return reply.result = -101, reply;
    }
    reply.result = emta_RecvCommand(tape_);
    reply.opcode = tape_->command.opcode[0];
    reply.argument = tape_->command.argument;
    const bool withData = reply.result >= 0 && reply.argument > 0 &&
                          ((reply.opcode == 'A' && (op0 == 'R' || op0 == 'Q' || op0 == 'S')) || reply.opcode == 'P');
    if (withData) {
      Ebuf_Buffer *buffer = NewBuffer(reply.argument);
      if (emta_ConnectionDataInput(tape_, buffer) < 0) reply.result = -102;
      reply.data.assign(reinterpret_cast<const char *>(buffer->data) + buffer->readPosition,
                        static_cast<std::size_t>(buffer->writePosition - buffer->readPosition));
      FreeBuffer(buffer);
    }
    return reply;
  }

  // The queued count agrees with the bytes the queue's blocks hold.
  int32_t QueuedInBlocks() const {
    int32_t total = 0;
    const Eque_Queue *queue = tape_->blocks;
    for (int32_t i = 0, slot = queue->head; i < QueueCount(queue); ++i, slot = (slot + 1) % queue->capacity) {
      const auto *entry = reinterpret_cast<const Etap_BlockEntry *>(queue->storage + slot * queue->recordSize);
      if (entry->block) total += entry->block->writePosition - entry->block->readPosition;
    }
    return total;
  }

  const Etap_BlockEntry *Entry(int32_t index) const {
    const Eque_Queue *queue = tape_->blocks;
    if (index >= QueueCount(queue)) return nullptr;
    const int32_t slot = (queue->head + index) % queue->capacity;
    return reinterpret_cast<const Etap_BlockEntry *>(queue->storage + slot * queue->recordSize);
  }

  uint32_t Word(int word) const { return tape_->info.words[word]; }

  // The records now on the tape, read through a handle of its own ("|" for a file mark), up to
  // the end of the data.
  std::vector<std::string> Recorded() {
    std::vector<std::string> out;
    const int32_t handle = etdv_Open(path_.c_str(), ETDV_ACCESS_READ);
    if (handle < 0) return out;
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const int32_t got = etdv_Read(handle, buffer.data(), static_cast<int32_t>(buffer.size()));
      if (got < 0) break;
      out.push_back(got == 0 ? std::string(kMark) : std::string(buffer.data(), static_cast<std::size_t>(got)));
    }
    etdv_Close(handle);
    return out;
  }

  std::string path_;
  Emta_Tape *tape_ = nullptr;
};

// A record of n bytes counting up from a seed.
inline std::string Bytes(std::size_t n, int seed = 0) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) & 0xFF);
  return bytes;
}

} // namespace taviron::testing

#endif
