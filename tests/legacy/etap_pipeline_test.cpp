// The executor's block pipeline on a simulated tape, driven directly and through the executor's
// commands (reads, writes, file marks, rewind and the transfer mode).
#include "tape_testing.h"

#include <cerrno>

namespace {

using taviron::testing::Bytes;
using taviron::testing::kMark;
using taviron::testing::Reply;
using taviron::testing::SecondWriteFails;
using taviron::testing::SimSettings;
using taviron::testing::TapeTest;
namespace etap = taviron::etap;

class EtapPipeline : public TapeTest {};

TEST_F(EtapPipeline, ByteReadsGatherAcrossRecords) {
  Load({Bytes(60, 1), Bytes(80, 2), kMark, Bytes(30, 3)});
  const uint32_t records = Word(EMTA_INFO_RECORD_NUMBER), position = Word(EMTA_INFO_BYTE_POSITION);
  Reply reply = Send('R', ' ', 100);
  ASSERT_EQ(reply.result, 0);
  EXPECT_EQ(reply.opcode, 'A');
  EXPECT_EQ(reply.argument, 100);
  EXPECT_EQ(reply.data, Bytes(60, 1) + Bytes(80, 2).substr(0, 40));
  ASSERT_GE(QueueCount(tape_->blocks), 1);
  EXPECT_EQ(Entry(0)->block->writePosition - Entry(0)->block->readPosition, 40);
  EXPECT_EQ(Entry(0)->fresh, 0);
  EXPECT_EQ(Word(EMTA_INFO_RECORD_NUMBER), records + 2);
  EXPECT_EQ(Word(EMTA_INFO_BYTE_POSITION), position + 100);
  EXPECT_EQ(QueuedInBlocks(), tape_->queuedBytes);

  // Some bytes before a file mark come back alone; the mark is passed by the next read.
  reply = Send('R', ' ', 100);
  EXPECT_EQ(reply.opcode, 'A');
  EXPECT_EQ(reply.data, Bytes(80, 2).substr(40));
  reply = Send('R', ' ', 100);
  EXPECT_EQ(reply.opcode, 'A');
  EXPECT_EQ(reply.argument, 0);
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 1u);
  EXPECT_EQ(Word(EMTA_INFO_RECORD_NUMBER), 0u);
  reply = Send('R', ' ', 100);
  EXPECT_EQ(reply.data, Bytes(30, 3));
  EXPECT_EQ(tape_->sentCount, tape_->receivedCount);
}

TEST_F(EtapPipeline, TwoFileMarksEndTheDataAndStepBack) {
  Load({Bytes(50), kMark, kMark, Bytes(20, 9)});
  EXPECT_EQ(Send('Q', ' ', 32768).data, Bytes(50));
  EXPECT_EQ(Send('Q', ' ', 32768).argument, 0); // the first mark
  // The read-ahead stopped at the second mark, queued as the end of the data.
  ASSERT_GE(etap_ReadWait(tape_), 0);
  ASSERT_EQ(QueueCount(tape_->blocks), 1);
  EXPECT_EQ(Entry(0)->status, EMTA_END_OF_DATA);
  EXPECT_EQ(Entry(0)->fresh, 1);
  Reply reply = Send('Q', ' ', 32768);
  EXPECT_EQ(reply.opcode, 'E');
  EXPECT_EQ(reply.argument, EMTA_END_OF_DATA);
  EXPECT_EQ(Send('R', ' ', 10).argument, EMTA_END_OF_DATA); // met again
  EXPECT_EQ(Word(EMTA_INFO_FLAGS) & 0xFF, static_cast<uint32_t>(EMTA_END_OF_DATA) & 0xFF);
  // The tape stands between the two marks: the next object is the second mark.
  char byte[64];
  EXPECT_EQ(etdv_Read(tape_->deviceHandle, byte, sizeof byte), 0);
  EXPECT_EQ(etdv_Read(tape_->deviceHandle, byte, sizeof byte), 20);
}

TEST_F(EtapPipeline, ReadErrorIsQueuedAndRepliedWhenReached) {
  Etdv_SimSettings settings = SimSettings();
  settings.readErrorAt = 3;
  settings.readError = EIO;
  Load({Bytes(40, 1), Bytes(40, 2), Bytes(40, 3), Bytes(40, 4)}, settings);
  EXPECT_EQ(Send('Q', ' ', 32768).data, Bytes(40, 1));
  ASSERT_EQ(etap_ReadWait(tape_), 1);
  while (etap_ReadPump(tape_, 0) > 0 && etap_ReadWait(tape_) >= 0) {
  }
  // Record 2, then the error as an empty fresh entry; the read-ahead stopped there.
  ASSERT_EQ(QueueCount(tape_->blocks), 2);
  EXPECT_EQ(Entry(1)->status, EIO);
  EXPECT_EQ(Entry(1)->fresh, 1);
  EXPECT_EQ(Entry(1)->block->writePosition, 0);
  EXPECT_EQ(Send('Q', ' ', 32768).data, Bytes(40, 2));
  for (int i = 0; i < 2; ++i) {
    const Reply reply = Send('Q', ' ', 32768);
    EXPECT_EQ(reply.opcode, 'E');
    EXPECT_EQ(reply.argument, EIO);
  }
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_IDLE), 0);
  EXPECT_EQ(QueueCount(tape_->blocks), 0);
  EXPECT_EQ(tape_->queuedBytes, 0);
}

TEST_F(EtapPipeline, UnderWayReadsCompleteLater) {
  Load({Bytes(100), Bytes(200, 1)});
  eaio_TestDelayCompletion(50);
  ASSERT_EQ(etap_SetState(tape_, EMTA_STATE_READING), 0);
  ASSERT_EQ(etap_ReadStart(tape_), 0);
  EXPECT_EQ(tape_->outstanding, 1);
  EXPECT_EQ(etap_ReadStart(tape_), 0); // one transfer at a time
  EXPECT_EQ(etap_ReadComplete(tape_), 0);
  EXPECT_EQ(QueueCount(tape_->blocks), 0);
  EXPECT_EQ(etap_ReadWait(tape_), 1);
  EXPECT_EQ(tape_->outstanding, 0);
  EXPECT_EQ(tape_->queuedBytes, 100);
  // A change to idle finishes a read under way and drops what is queued.
  ASSERT_EQ(etap_ReadStart(tape_), 0);
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_IDLE), 0);
  EXPECT_EQ(tape_->outstanding, 0);
  EXPECT_EQ(QueueCount(tape_->blocks), 0);
  EXPECT_EQ(tape_->queuedBytes, 0);
  EXPECT_EQ(tape_->pump, nullptr);
}

TEST_F(EtapPipeline, ReadAheadKeepsTheQueueLimit) {
  std::vector<std::string> records(48, Bytes(32768));
  records.push_back(Bytes(40000)); // larger than a block
  Etdv_SimSettings settings = SimSettings(16, 65536);
  Load(records, settings);
  EXPECT_EQ(Send('R', ' ', 1).argument, 1);
  for (int i = 0; i < 100; ++i) {
    ASSERT_GE(etap_ReadWait(tape_), 0);
    ASSERT_GE(etap_ReadPump(tape_, 0), 0);
    EXPECT_LE(tape_->queuedBytes, etap::kQueueLimit);
  }
  EXPECT_EQ(QueuedInBlocks(), tape_->queuedBytes);
  EXPECT_GT(tape_->queuedBytes, etap::kQueueLimit - 32768);
  // Everything comes through in order; the record larger than a block is an error.
  std::string all = Bytes(32768).substr(0, 1);
  for (;;) {
    const Reply reply = Send('R', ' ', 100000);
    if (reply.opcode != 'A' || reply.argument == 0) {
      EXPECT_EQ(reply.opcode, 'E');
      EXPECT_EQ(reply.argument, ENOMEM);
      break;
    }
    all += reply.data;
    EXPECT_LE(tape_->queuedBytes, etap::kQueueLimit);
  }
  EXPECT_EQ(all.size(), 48u * 32768);
}

TEST_F(EtapPipeline, ZeroByteReadKeepsTheRecord) {
  Load({Bytes(30), kMark});
  const Reply none = Send('R', ' ', 0);
  EXPECT_EQ(none.opcode, 'A');
  EXPECT_EQ(none.argument, 0);
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 0u); // no file mark was passed
  EXPECT_EQ(Send('R', ' ', 100).data, Bytes(30));
}

TEST_F(EtapPipeline, RecordReadsMoveThePositionByWhatTheyDeliver) {
  Load({Bytes(40), Bytes(300, 1)});
  const Reply whole = Send('Q', ' ', 100);
  EXPECT_EQ(whole.data, Bytes(40));
  EXPECT_EQ(Word(EMTA_INFO_BYTE_POSITION), 40u);
  EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), 0u);
  const Reply cut = Send('Q', ' ', 100);
  EXPECT_EQ(cut.data, Bytes(300, 1).substr(0, 100));
  EXPECT_EQ(Word(EMTA_INFO_BYTE_POSITION), 140u);
  EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), 200u);
  EXPECT_EQ(Word(EMTA_INFO_RECORD_NUMBER), 2u);
  EXPECT_EQ(Send('Q', ' ', 40000).argument, EINVAL); // above the largest record
}

TEST_F(EtapPipeline, FixedBlockCutsKeepTheQueuedCount) {
  Load({Bytes(120), Bytes(120, 1), Bytes(120, 2)});
  tape_->info.words[EMTA_INFO_FIXED_BLOCK] = 50;
  tape_->info.words[EMTA_INFO_FLAGS] |= EMTA_FLAG_FIXED_BLOCK;
  const Reply reply = Send('R', ' ', 80);
  EXPECT_EQ(reply.data, Bytes(120).substr(0, 50) + Bytes(120, 1).substr(0, 30));
  EXPECT_EQ(Word(EMTA_INFO_RESIDUAL), 140u);
  EXPECT_EQ(Word(EMTA_INFO_CURRENT_RECORD), 50u);
  ASSERT_GE(etap_ReadWait(tape_), 0);
  EXPECT_EQ(QueuedInBlocks(), tape_->queuedBytes);
}

TEST_F(EtapPipeline, SkippingQueuedRecordsAndFiles) {
  Load({Bytes(10), Bytes(11), kMark, Bytes(12), kMark, kMark});
  ASSERT_EQ(etap_SetState(tape_, EMTA_STATE_READING), 0);
  while (etap_ReadPump(tape_, 1) > 0 || tape_->outstanding) {
  }
  ASSERT_EQ(QueueCount(tape_->blocks), 6);
  int32_t count = 5;
  EXPECT_EQ(etap_SkipQueued(tape_, 1, &count), 0); // records up to the mark
  EXPECT_EQ(count, 2);
  count = 1;
  EXPECT_EQ(etap_SkipQueued(tape_, 0, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 1u);
  count = 0; // no limit: to the end of the data, which is dropped
  EXPECT_EQ(etap_SkipQueued(tape_, 0, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(QueueCount(tape_->blocks), 0);
  EXPECT_EQ(tape_->pump, etap_ReadPump); // put back
  EXPECT_EQ(tape_->queuedBytes, 0);
}

TEST_F(EtapPipeline, StreamWritesFillBlocksAndFlushOnIdle) {
  Load({});
  EXPECT_GE(Word(EMTA_INFO_STREAM_BLOCK), 10u);
  EXPECT_EQ(Send('W', ' ', 10, Bytes(10)).argument, 10);
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_IDLE), 0);
  EXPECT_EQ(Recorded(), std::vector<std::string>{Bytes(10)});
  // Longer streams go out in blocks of the stream size; a file mark closes the last one.
  const std::string stream = Bytes(100, 5);
  EXPECT_EQ(Send('W', ' ', 70, stream.substr(0, 70)).opcode, 'A');
  EXPECT_EQ(Send('W', ' ', 30, stream.substr(70)).opcode, 'A');
  EXPECT_EQ(Send('I', 'T', 0).opcode, 'A');
  EXPECT_EQ(Word(EMTA_INFO_FILE_NUMBER), 1u);
  EXPECT_EQ(Recorded(), (std::vector<std::string>{Bytes(10), stream.substr(0, 16), stream.substr(16, 16),
                                                  stream.substr(32, 16), stream.substr(48, 16),
                                                  stream.substr(64, 16), stream.substr(80, 16),
                                                  stream.substr(96), kMark}));
  EXPECT_EQ(Send('R', ' ', 5).result, -1); // no reading while writing
}

TEST_F(EtapPipeline, FailedWriteIsMetByTheNextWriteAndTheChangeToIdle) {
  const struct {
    const char *name;
    int32_t writeError, shortBytes, expected;
  } cases[] = {{"error", EIO, 0, EIO}, {"short write", 0, 7, 22}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Load({}, SecondWriteFails(c.writeError, c.shortBytes));
    EXPECT_EQ(Send('V', ' ', 20, Bytes(20)).opcode, 'A');
    EXPECT_EQ(Send('V', ' ', 20, Bytes(20, 1)).opcode, 'A');
    // The write-behind meets the failure on the second block, which stays at the head.
    while (etap_WritePump(tape_, 1) >= 0) {
    }
    ASSERT_EQ(QueueCount(tape_->blocks), 1);
    EXPECT_EQ(Entry(0)->status, c.expected);
    const int32_t queued = tape_->queuedBytes;
    const Reply reply = Send('V', ' ', 20, Bytes(20, 2));
    EXPECT_EQ(reply.opcode, 'E');
    EXPECT_EQ(reply.argument, c.expected);
    EXPECT_EQ(Send('W', ' ', 5, Bytes(5)).argument, c.expected);
    EXPECT_EQ(tape_->queuedBytes, queued); // nothing queued
    EXPECT_EQ(QueueCount(tape_->blocks), 1);
    EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_IDLE), -1);
    Close();
  }
}

TEST_F(EtapPipeline, FullWriteQueueWaitsForOneBlock) {
  Load({});
  EXPECT_EQ(Send('I', 'D', 1).opcode, 'A'); // nothing is written behind until the queue is full
  for (int i = 0; i < etap::kQueueLimit / 32768; ++i) ASSERT_EQ(Send('V', ' ', 32768, Bytes(32768, i)).opcode, 'A');
  EXPECT_EQ(tape_->queuedBytes, etap::kQueueLimit);
  EXPECT_TRUE(Recorded().empty());
  EXPECT_EQ(Send('V', ' ', 100, Bytes(100)).opcode, 'A');
  EXPECT_EQ(Recorded().size(), 1u);
  EXPECT_EQ(tape_->queuedBytes, etap::kQueueLimit - 32768 + 100);
  EXPECT_EQ(QueuedInBlocks(), tape_->queuedBytes);
}

TEST_F(EtapPipeline, AFullQueueOfSmallRecordsIsWrittenDownBelowItsLimit) {
  // Small records at the head of a full queue: each further record waits until the queue is
  // under its limit again, so the queue never holds more than its limit and one record.
  Load({});
  EXPECT_EQ(Send('I', 'D', 1).opcode, 'A'); // nothing is written behind until the queue is full
  for (int i = 0; i < etap::kQueueLimit / 100; ++i) ASSERT_EQ(Send('V', ' ', 100, Bytes(100, i)).opcode, 'A');
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(Send('V', ' ', 32768, Bytes(32768, i)).opcode, 'A');
    EXPECT_LT(tape_->queuedBytes, etap::kQueueLimit + 32768) << "record " << i;
  }
  EXPECT_EQ(QueuedInBlocks(), tape_->queuedBytes);
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_IDLE), 0);
  EXPECT_EQ(Recorded().size(), static_cast<std::size_t>(etap::kQueueLimit / 100 + 8));
}

TEST_F(EtapPipeline, IdleKeepsTheSettingsInForce) {
  Load({Bytes(20)});
  EXPECT_EQ(Send('I', 'D', 1).opcode, 'A');
  tape_->info.words[EMTA_INFO_FIXED_BLOCK] = 10;
  tape_->info.words[EMTA_INFO_FLAGS] |= EMTA_FLAG_FIXED_BLOCK | EMTA_FLAG_OPTION_C;
  EXPECT_EQ(Send('R', ' ', 10).data, Bytes(20).substr(0, 10));
  tape_->info.words[EMTA_INFO_FLAGS] |= 0x05; // an error met while reading
  EXPECT_EQ(Send('I', 'H', 0).opcode, 'A');
  EXPECT_EQ(Word(EMTA_INFO_FLAGS), uint32_t{EMTA_FLAG_SYNCHRONOUS | EMTA_FLAG_FIXED_BLOCK | EMTA_FLAG_OPTION_C});
  for (int word : {5, 6, 7, 8}) EXPECT_EQ(Word(word), 0u) << word;
  EXPECT_EQ(tape_->readRoutine, eaio_Sread);
}

TEST_F(EtapPipeline, DirectionChangesAreRefused) {
  Load({Bytes(20)});
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_READING), 0);
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_READING), 0);
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_WRITING), -1);
  EXPECT_EQ(etap_SetState(tape_, 'X'), -1);
  EXPECT_EQ(Send('W', ' ', 4, "abcd").result, -1); // ends without a reply
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_IDLE), 0);
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_WRITING), 0);
  EXPECT_EQ(etap_SetState(tape_, EMTA_STATE_READING), -1);
  EXPECT_EQ(Send('I', 'T', 0).opcode, 'A');
}

// A tape of records of many sizes and file marks, written and read back in both transfer modes.
TEST_F(EtapPipeline, SynchronousAndAsynchronousGiveTheSameBytes) {
  std::vector<std::string> results;
  for (int synchronous : {0, 1}) {
    SCOPED_TRACE(synchronous);
    Load({}, SimSettings(4096, 65536));
    eaio_TestDelayCompletion(synchronous ? 0 : 1);
    EXPECT_EQ(Send('I', 'D', synchronous).opcode, 'A');
    std::string written;
    for (int i = 0; i < 40; ++i) {
      const std::string record = Bytes(static_cast<std::size_t>(17 + i * 997 % 32000), i);
      const char op = i % 3 ? 'W' : 'V';
      ASSERT_EQ(Send(op, ' ', static_cast<int32_t>(record.size()), record).opcode, 'A');
      written += record;
      if (i % 13 == 12) {
        ASSERT_EQ(Send('I', 'T', 0).opcode, 'A');
        written += '|';
      }
    }
    ASSERT_EQ(Send('I', 'T', 0).opcode, 'A');
    ASSERT_EQ(Send('I', 'T', 0).opcode, 'A');
    ASSERT_EQ(Send('I', 'H', 0).opcode, 'A');
    std::string read;
    for (int guard = 0; guard < 10000; ++guard) {
      const Reply reply = Send('R', ' ', 5000);
      ASSERT_EQ(reply.result, 0);
      if (reply.opcode == 'E') {
        EXPECT_EQ(reply.argument, EMTA_END_OF_DATA);
        break;
      }
      read += reply.argument == 0 ? std::string("|") : reply.data;
    }
    EXPECT_EQ(read, written + "|");
    results.push_back(read);
    Close();
  }
  EXPECT_EQ(results[0], results[1]);
}

} // namespace
