// The tape command executor on a simulated tape: open, close and status, parameters, positioning
// by files, records and bytes, file marks, reads and writes, and commands it refuses.
#include "tape_testing.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <random>

namespace {

using taviron::testing::Bytes;
using taviron::testing::kMark;
using taviron::testing::Reply;
using taviron::testing::SecondWriteFails;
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

// Back by files from where word 5 says the tape stands, idle (after the open or a rewind, where
// file skips leave the tape idle) or reading: the same answers.
TEST_F(EtapExec, SkipFilesBackIdleOrReading) {
  const struct {
    int32_t from, n;
    char opcode;
    uint32_t file; // word 5 after it, and the file the next read is in
  } cases[] = {{3, -3, 'A', 0}, {3, -4, 'E', 0}, {2, -3, 'E', 0}, {3, -1, 'A', 2}, {3, 0, 'A', 3}, {1, -1, 'A', 0}};
  for (const bool reading : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(reading ? "reading" : "idle") + " from " + std::to_string(c.from) + " by " +
                   std::to_string(c.n));
      Load({Bytes(30, 0), kMark, Bytes(30, 1), kMark, Bytes(30, 2), kMark, Bytes(30, 3), kMark, Bytes(30, 4), kMark,
            kMark});
      if (reading) {
        ASSERT_EQ(Send('Q', ' ', 100).data, Bytes(30, 0));
      }
      ASSERT_EQ(Send('I', 'F', c.from).opcode, 'A');
      ASSERT_EQ(tape_->state, reading ? EMTA_STATE_READING : EMTA_STATE_IDLE);
      ASSERT_EQ(Word(EMTA_INFO_FILE_NUMBER), static_cast<uint32_t>(c.from));
      const Reply reply = Send('I', 'F', c.n);
      EXPECT_EQ(reply.opcode, c.opcode);
      if (c.opcode == 'E') {
        EXPECT_EQ(reply.argument, EIO);
        // (Reading, the count also holds the file marks the read-ahead had passed.)
        if (!reading) {
          EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), static_cast<uint32_t>(c.n));
        }
      }
      EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), c.file);
      EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(30, static_cast<int>(c.file)));
      Close();
    }
  }
}

TEST_F(EtapExec, BackToTheFileStartAfterTheReadAheadPassedAMark) {
  Load({Bytes(20, 1), kMark, Bytes(20, 2)});
  ReadAhead(3); // the first file, its mark and a record of the next are queued
  const Reply reply = Send('I', 'F', 0);
  EXPECT_EQ(reply.opcode, 'A') << reply.argument;
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 0u);
  EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(20, 1));
}

// Back to the last file's start, or to a file before it, once the reads have met the end of the
// recorded data where that file has no mark after it (an archive written and closed leaves its
// tape so): the end met ahead is no error of the way back, and the tape reads on from there.
TEST_F(EtapExec, BackFromTheEndOfTheRecordedData) {
  const struct {
    int32_t files, n; // the files on the tape (the last one read to the end), the skip back
    uint32_t landing; // the file the next read is in
  } cases[] = {{1, 0, 0}, {2, 0, 1}, {2, -1, 0}, {3, -1, 1}, {3, -2, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.files) + " files, by " + std::to_string(c.n));
    std::vector<std::string> recorded;
    for (int32_t f = 0; f < c.files; ++f) {
      if (f > 0) recorded.push_back(kMark);
      recorded.push_back(Bytes(20, f));
      recorded.push_back(Bytes(20, 10 + f));
    }
    Load(recorded);
    const int32_t last = c.files - 1;
    if (last > 0) {
      ASSERT_EQ(Send('I', 'F', last).opcode, 'A');
    }
    ASSERT_EQ(Send('Q', ' ', 100).data, Bytes(20, last));
    ASSERT_EQ(Send('Q', ' ', 100).data, Bytes(20, 10 + last));
    const Reply end = Send('Q', ' ', 100);
    EXPECT_EQ(end.opcode, 'E');
    EXPECT_EQ(end.argument, ETDV_ERROR_NO_DATA_DETECTED);
    const Reply reply = Send('I', 'F', c.n);
    EXPECT_EQ(reply.opcode, 'A') << reply.argument;
    EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), c.landing);
    EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(20, static_cast<int>(c.landing)));
    EXPECT_EQ(Send('Q', ' ', 100).data, Bytes(20, 10 + static_cast<int>(c.landing)));
    Close();
  }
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

// Records queued behind the client's back that the tape refuses: the file mark, the rewind and
// the close after them answer with the failed write's error (a reply, never silence), no file
// mark follows the lost records, and the close still lets the device go.
TEST_F(EtapExec, AFailedQueuedWriteIsTheAnswerOfTheCommandsAfterIt) {
  const struct {
    const char *name;
    int32_t writeError, shortBytes, expected;
    std::vector<std::string> recorded;
  } cases[] = {{"error", EIO, 0, EIO, {Bytes(20, 1)}},
               {"short write", 0, 7, etap::kShortWrite, {Bytes(20, 1), Bytes(20, 2).substr(0, 7)}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Load({}, SecondWriteFails(c.writeError, c.shortBytes));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Send('V', ' ', 20, Bytes(20, i)).opcode, 'A') << i;
    for (const char command : {'T', 'H'}) {
      SCOPED_TRACE(command);
      const Reply reply = Send('I', command, 0);
      EXPECT_EQ(reply.result, 0);
      EXPECT_EQ(reply.opcode, 'E');
      EXPECT_EQ(reply.argument, c.expected);
    }
    EXPECT_EQ(Send('V', ' ', 20, Bytes(20, 4)).argument, c.expected);
    EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 0u);
    const Reply closed = Send('C', ' ', 0);
    EXPECT_EQ(closed.result, 0);
    EXPECT_EQ(closed.opcode, 'E');
    EXPECT_EQ(closed.argument, c.expected);
    EXPECT_EQ(tape_->deviceHandle, -1);
    EXPECT_EQ(tape_->state, EMTA_STATE_IDLE);
    EXPECT_EQ(tape_->queuedBytes, 0);
    EXPECT_EQ(tape_->sentCount, tape_->receivedCount);
    EXPECT_EQ(Recorded(), c.recorded);
    Close();
  }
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

// ---- Against a model tape ----------------------------------------------------------------------

// A tape of files of records, each file ended by a file mark and the data by a second one; where
// the reads, skips and rewinds leave the reader, and what each answers.
struct ModelTape {
  std::vector<std::vector<std::string>> files;
  std::size_t file = 0, record = 0; // the next record: files[file][record]; record == size: the mark
  bool ended = false;               // the end of the data was read: every read answers it again

  std::vector<std::string> Recorded() const {
    std::vector<std::string> out;
    for (const auto &records : files) {
      out.insert(out.end(), records.begin(), records.end());
      out.push_back(kMark);
    }
    out.push_back(kMark);
    return out;
  }

  // Q: the record, "" for a file mark, nullopt for the end of the data.
  std::optional<std::string> Read() {
    if (ended || file == files.size()) {
      ended = true;
      return std::nullopt;
    }
    if (record < files[file].size()) return files[file][record++];
    ++file;
    record = 0;
    return std::string();
  }

  // IR n: true when the records were there; a file mark or the end stops the skip before it.
  bool SkipRecords(std::size_t n) {
    if (n == 0) return true;
    if (ended || file == files.size()) return false;
    const std::size_t left = files[file].size() - record;
    record += std::min(n, left);
    return n <= left;
  }

  // IF n: forward to the start of a later file, or back (n <= 0) to the start of the file -n
  // before this one; further back than the first file rewinds and fails.
  bool SkipFiles(int n) {
    const bool ok = n > 0 || static_cast<std::size_t>(-n) <= file;
    file = n > 0 ? file + static_cast<std::size_t>(n) : ok ? file - static_cast<std::size_t>(-n) : 0;
    record = 0;
    ended = false;
    return ok;
  }

  void Rewind() { file = record = 0, ended = false; }
};

// Random reads, record skips, file skips and rewinds in both transfer modes: each answer is the
// model tape's.
TEST_F(EtapExec, BothModesReadWhatAModelTapeHolds) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 random(seed);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    ModelTape tape;
    tape.files.resize(static_cast<std::size_t>(1 + below(4)));
    int made = 0;
    for (auto &records : tape.files)
      for (int r = 1 + below(4); r > 0; --r) records.push_back(Bytes(static_cast<std::size_t>(1 + below(300)), ++made));
    // The steps: 0 read, 1 skip records, 2 skip files, 3 rewind, each with its count.
    std::vector<std::pair<int, int>> steps;
    for (int i = 0; i < 40; ++i) {
      const int roll = below(20);
      const int kind = roll < 9 ? 0 : roll < 14 ? 1 : roll < 18 ? 2 : 3;
      steps.push_back({kind, kind == 1 ? below(5) : kind == 2 ? below(6) - 3 : 0});
    }
    for (const int synchronous : {1, 0}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (synchronous ? " synchronous" : " asynchronous"));
      ModelTape model = tape;
      Load(model.Recorded());
      eaio_TestDelayCompletion(synchronous ? 0 : 1);
      ASSERT_EQ(Send('I', 'D', synchronous).opcode, 'A');
      std::string trail;
      for (const auto &[kind, count] : steps) {
        if (kind == 0) {
          trail += " Q";
          const std::optional<std::string> wanted = model.Read();
          const Reply reply = Send('Q', ' ', 4096);
          ASSERT_EQ(reply.result, 0) << trail;
          if (!wanted) {
            ASSERT_EQ(reply.opcode, 'E') << trail;
            ASSERT_EQ(reply.argument, EMTA_END_OF_DATA) << trail;
          } else {
            ASSERT_EQ(reply.opcode, 'A') << trail;
            ASSERT_EQ(reply.data, *wanted) << trail;
          }
        } else if (kind == 1) {
          trail += " IR" + std::to_string(count);
          const bool inFile = !model.ended && model.file < model.files.size();
          const bool whole = model.SkipRecords(static_cast<std::size_t>(count));
          const Reply reply = Send('I', 'R', count);
          ASSERT_EQ(reply.result, 0) << trail;
          ASSERT_EQ(reply.opcode, whole ? 'A' : 'E') << trail;
          if (!whole && inFile) {
            ASSERT_EQ(reply.argument, EIO) << trail; // stopped by the file mark
          }
        } else if (kind == 2) {
          // Forward only as far as the data goes.
          if (count > 0 && model.file + static_cast<std::size_t>(count) >= model.files.size()) continue;
          trail += " IF" + std::to_string(count);
          const bool ok = model.SkipFiles(count);
          const Reply reply = Send('I', 'F', count);
          ASSERT_EQ(reply.result, 0) << trail;
          ASSERT_EQ(reply.opcode, ok ? 'A' : 'E') << trail << " " << reply.argument;
          if (!ok) {
            ASSERT_EQ(reply.argument, EIO) << trail;
          }
          ASSERT_EQ(Word(EMTA_INFO_FILE_NUMBER), model.file) << trail;
        } else {
          trail += " IH";
          model.Rewind();
          ASSERT_EQ(Send('I', 'H', 0).opcode, 'A') << trail;
        }
      }
      Close();
    }
  }
}

} // namespace
