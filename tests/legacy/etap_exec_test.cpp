// The tape command executor on a simulated tape: open, close and status, parameters, positioning
// by files, records and bytes, file marks, reads and writes, and commands it refuses.
#include "tape_testing.h"

#include <cerrno>
#include <cstdlib>

namespace {

using taviron::testing::Bytes;
using taviron::testing::kMark;
using taviron::testing::Reply;
using taviron::testing::SimSettings;
using taviron::testing::TapeTest;
namespace etap = taviron::etap;
namespace emta = taviron::emta;

class EtapExec : public TapeTest {
protected:
  void TearDown() override {
    etap::SetDriveQuery(nullptr);
    TapeTest::TearDown();
  }

  // A record prepared for the in-process mode with no device open.
  void Fresh() {
    Close();
    tape_ = emta::NewTapeRecord();
    ASSERT_NE(tape_, nullptr);
    ASSERT_TRUE(emta::LocalInit(tape_));
  }

  Reply OpenByName(const std::string &name, char access = 'X') {
    return Send('O', access, static_cast<int32_t>(name.size() + 1), name + std::string(1, '\0'));
  }

  // Queues `entries` blocks by reading ahead one transfer at a time.
  void ReadAhead(int entries) {
    ASSERT_EQ(etap_SetState(tape_, EMTA_STATE_READING), 0);
    for (int i = 0; i < entries; ++i) {
      ASSERT_EQ(etap_ReadStart(tape_), 0);
      ASSERT_EQ(etap_ReadWait(tape_), 1);
    }
  }
};

int driveQueries = 0;
int32_t DeadDrive(int32_t, Etdv_DriveParameters *) {
  ++driveQueries;
  return EIO;
}

TEST_F(EtapExec, OpenStatusAndClose) {
  Load({Bytes(40)}, SimSettings(64, 65536));
  Fresh();
  Reply reply = OpenByName(path_);
  ASSERT_EQ(reply.result, 0);
  EXPECT_EQ(reply.opcode, 'A');
  ASSERT_GT(tape_->deviceHandle, 0);
  EXPECT_STREQ(tape_->name, path_.c_str());

  reply = OpenByName(path_);
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EAGAIN); // a device is open already

  reply = Send('S', ' ', 0);
  ASSERT_EQ(reply.opcode, 'A');
  ASSERT_EQ(reply.argument, 96 + 14);
  ASSERT_EQ(reply.data.size(), 110u);
  const auto word = [&](int i) { return std::strtoul(reply.data.substr(8 * i, 8).c_str(), nullptr, 16); };
  EXPECT_EQ(reply.data.substr(0, 8), "00008000");
  EXPECT_EQ(word(EMTA_INFO_STREAM_BLOCK), 64u);
  EXPECT_EQ(word(EMTA_INFO_VERSION), 10u);
  EXPECT_EQ(word(EMTA_INFO_REVISION), 0u);
  EXPECT_EQ(reply.data.substr(96), std::string("PC TapeServer") + '\0');

  reply = Send('C', ' ', 0);
  EXPECT_EQ(reply.opcode, 'A');
  EXPECT_EQ(tape_->deviceHandle, -1);
  EXPECT_EQ(tape_->name, nullptr);
  EXPECT_EQ(tape_->sentCount, tape_->receivedCount);

  reply = OpenByName(Path("missing.sim"));
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, ENOENT);
}

TEST_F(EtapExec, ADeadDriveFailsTheOpenAfterTenRepeats) {
  Load({Bytes(40)});
  Fresh();
  driveQueries = 0;
  etap::SetDriveQuery(DeadDrive);
  const Reply reply = OpenByName(path_);
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EMTA_NOT_SUPPORTED);
  EXPECT_EQ(driveQueries, 11); // the query and 10 repeats
  EXPECT_EQ(tape_->deviceHandle, -1);
}

TEST_F(EtapExec, SetParameters) {
  Load({Bytes(40)});
  EXPECT_EQ(Send('I', 'A', 512).opcode, 'A');
  EXPECT_EQ(Word(EMTA_INFO_FIXED_BLOCK), 512u);
  EXPECT_TRUE(Word(EMTA_INFO_FLAGS) & EMTA_FLAG_FIXED_BLOCK);
  for (const int32_t bad : {EMTA_LARGEST_RECORD + 1, -1}) {
    const Reply reply = Send('I', 'A', bad);
    EXPECT_EQ(reply.opcode, 'E');
    EXPECT_EQ(reply.argument, EINVAL);
    EXPECT_EQ(Word(EMTA_INFO_FIXED_BLOCK), 512u); // kept
  }
  EXPECT_EQ(Send('I', 'A', 0).opcode, 'A');
  EXPECT_FALSE(Word(EMTA_INFO_FLAGS) & EMTA_FLAG_FIXED_BLOCK);

  const struct {
    char refinement;
    uint32_t flag;
  } options[] = {{'C', EMTA_FLAG_OPTION_C}, {'D', EMTA_FLAG_SYNCHRONOUS}, {'E', EMTA_FLAG_OPTION_E}};
  for (const auto &option : options) {
    SCOPED_TRACE(option.refinement);
    EXPECT_EQ(Send('I', option.refinement, 7).opcode, 'A');
    EXPECT_EQ(Word(EMTA_INFO_FLAGS) & option.flag, option.flag);
    EXPECT_EQ(Send('I', option.refinement, 0).opcode, 'A');
    EXPECT_EQ(Word(EMTA_INFO_FLAGS) & option.flag, 0u);
  }
  EXPECT_EQ(Send('I', 'D', 1).opcode, 'A');
  EXPECT_EQ(tape_->readRoutine, &eaio_Sread);
  EXPECT_EQ(tape_->writeRoutine, &eaio_Swrite);
}

TEST_F(EtapExec, SkipFiles) {
  Load({Bytes(30, 1), kMark, Bytes(30, 2), kMark, Bytes(30, 3), kMark, Bytes(30, 4)});
  // At the start of the tape the backward move meets its beginning: no failure.
  Reply reply = Send('I', 'F', 0);
  EXPECT_EQ(reply.opcode, 'A');
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(30, 1));

  // Forward from inside a file: the file marks taken from the tape are counted once.
  EXPECT_EQ(Send('I', 'D', 1).opcode, 'A');
  reply = Send('I', 'F', 2);
  EXPECT_EQ(reply.opcode, 'A');
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 2u);
  EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), 0u);
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(30, 3));

  // Further back than the first file: rewound, E 5.
  reply = Send('I', 'F', -3);
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EIO);
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 0u);
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(30, 1));

  // Back to the start of this file, then to the one before.
  EXPECT_EQ(Send('I', 'F', 2).opcode, 'A');
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(30, 3));
  EXPECT_EQ(Send('I', 'F', -1).opcode, 'A');
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 1u);
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(30, 2));
}

TEST_F(EtapExec, BackToTheFileStartAfterTheReadAheadPassedAMark) {
  Load({Bytes(20, 1), kMark, Bytes(20, 2)});
  ReadAhead(3); // the first file, its mark and a record of the next are queued
  const Reply reply = Send('I', 'F', 0);
  EXPECT_EQ(reply.opcode, 'A') << reply.argument;
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 0u);
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(20, 1));
}

TEST_F(EtapExec, SkipRecords) {
  Load({Bytes(20, 1), Bytes(20, 2), kMark, Bytes(20, 3), Bytes(20, 4), Bytes(20, 5)});
  ReadAhead(3); // two records and the file mark queued
  Reply reply = Send('I', 'R', 5);
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EIO);
  EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), 3u);
  EXPECT_EQ(Send('Q', ' ', 100).argument, 0); // the file mark

  // A byte read that used a record up exactly leaves nothing of it to skip.
  EXPECT_EQ(Send('R', ' ', 20).data, Bytes(20, 3));
  EXPECT_EQ(Send('I', 'R', 1).opcode, 'A');
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(20, 5));

  for (const int32_t bad : {-1}) {
    reply = Send('I', 'R', bad);
    EXPECT_EQ(reply.opcode, 'E');
    EXPECT_EQ(reply.argument, EINVAL);
  }
  EXPECT_EQ(Send('I', 'R', 0).opcode, 'A');
}

TEST_F(EtapExec, SkipBytes) {
  Load({Bytes(20, 1), Bytes(20, 2), kMark, Bytes(20, 3)});
  EXPECT_EQ(Send('I', 'B', 25).opcode, 'A');
  EXPECT_EQ(Send('R', ' ', 5).data, Bytes(20, 2).substr(5, 5));
  Reply reply = Send('I', 'B', 100); // runs into the file mark
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EMTA_SKIP_MET_FILE_MARK);
  EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), 90u);
  reply = Send('I', 'B', 1); // at the file mark
  EXPECT_EQ(reply.argument, EMTA_SKIP_MET_FILE_MARK);
  EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), 1u);
  EXPECT_EQ(Send('I', 'B', -1).argument, EINVAL);
}

TEST_F(EtapExec, FileMarksAndWritesThenReadBack) {
  Load({});
  EXPECT_EQ(Send('V', ' ', 10, Bytes(10, 1)).argument, 10);
  EXPECT_EQ(Send('I', 'T', 0).opcode, 'A');
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 1u);
  EXPECT_EQ(Send('V', ' ', 12, Bytes(12, 2)).argument, 12);
  EXPECT_EQ(Send('I', 'H', 0).opcode, 'A');
  EXPECT_EQ(Recorded(), (std::vector<std::string>{Bytes(10, 1), kMark, Bytes(12, 2)}));
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(10, 1));
  // Writing while reading is refused without a reply; so is a file mark.
  EXPECT_EQ(Send('W', ' ', 4, "abcd").result, -1);
  EXPECT_EQ(Send('I', 'T', 0).result, -1);
  EXPECT_EQ(tape_->sentCount, tape_->receivedCount);
}

TEST_F(EtapExec, AWriteErrorTravelsToTheNextWrite) {
  Etdv_SimSettings settings = SimSettings();
  settings.writeErrorAt = 3;
  settings.writeError = ENOSPC;
  Load({}, settings);
  Reply reply;
  int written = 0;
  // Written behind once the queue is full: the failure comes to light some writes later.
  while (written < 64 && (reply = Send('V', ' ', 32768, Bytes(32768, written))).opcode == 'A') ++written;
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, ENOSPC);
  EXPECT_GE(written, 3); // the third record's own write was accepted: its error came later
  EXPECT_EQ(Recorded().size(), 2u);
}

TEST_F(EtapExec, RefusedCommandsDrainTheirData) {
  Load({Bytes(40)});
  Reply reply = Send('Z', ' ', 4, "abcd");
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EINVAL);
  EXPECT_EQ(tape_->pendingData, nullptr);
  reply = Send('I', 'Q', 0); // I with an unknown second character
  EXPECT_EQ(reply.argument, EINVAL);
  // A record larger than the largest is drained and refused; nothing is written.
  reply = Send('V', ' ', EMTA_LARGEST_RECORD + 1, std::string(EMTA_LARGEST_RECORD + 1, 'x'));
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EINVAL);
  EXPECT_EQ(tape_->pendingData, nullptr);
  EXPECT_EQ(tape_->state, EMTA_STATE_IDLE);
  for (const char command : {'O', 'P', 'V', 'W', 'Q', 'R'}) {
    SCOPED_TRACE(command);
    reply = Send(command, ' ', -5);
    EXPECT_EQ(reply.opcode, 'E');
    EXPECT_EQ(reply.argument, EINVAL);
  }
  EXPECT_EQ(Send('Q', ' ', EMTA_LARGEST_RECORD + 1).argument, EINVAL);
  reply = Send('P', ' ', 6, std::string("hello") + '\0');
  EXPECT_EQ(reply.opcode, 'P');
  EXPECT_EQ(reply.data, std::string("hello") + '\0');
  EXPECT_EQ(tape_->sentCount, tape_->receivedCount);
}

} // namespace
