// Sequential reading and writing of 1 GiB through the tape executor's block pipeline on a
// simulated tape, with asynchronous and with synchronous transfers, beside reading and writing
// the same bytes in the same pieces straight to a file. Throughput in MB/s of elapsed time; the
// processor time is the whole process's, the worker threads that run the transfers included.
#include <benchmark/benchmark.h>

#include "emta_internal.h"
#include "etap_internal.h"
#include "etdv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int64_t kTotal = int64_t{1} << 30;
constexpr int32_t kRecord = 32768;
constexpr int64_t kRecords = kTotal / kRecord;

// A folder of this run under TMPDIR, removed with its files when the program ends.
const std::string &Folder() {
  struct Made {
    std::string path;
    Made() {
      const char *tmp = std::getenv("TMPDIR");
      path = std::string(tmp && *tmp ? tmp : "/tmp") + "/etap_bench_XXXXXX";
      if (!mkdtemp(path.data())) std::abort();
    }
    ~Made() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Made folder;
  return folder.path;
}

std::string TapePath() { return "sim:" + Folder() + "/tape.sim"; }

Emta_Tape *OpenTape(bool synchronous) {
  Emta_Tape *tape = taviron::emta::NewTapeRecord();
  if (!tape || !taviron::emta::LocalInit(tape)) std::abort();
  tape->deviceHandle = etdv_Open(TapePath().c_str(), ETDV_ACCESS_READ_WRITE);
  if (tape->deviceHandle < 0) std::abort();
  tape->info.words[EMTA_INFO_LARGEST_RECORD] = EMTA_LARGEST_RECORD;
  tape->info.words[EMTA_INFO_STREAM_BLOCK] = kRecord;
  if (synchronous) {
    tape->readRoutine = eaio_Sread;
    tape->writeRoutine = eaio_Swrite;
    tape->info.words[EMTA_INFO_FLAGS] |= EMTA_FLAG_SYNCHRONOUS;
  }
  return tape;
}

void Format() {
  Etdv_SimSettings settings{};
  settings.minimumBlockSize = kRecord;
  settings.maximumBlockSize = kRecord;
  if (etdv_SimFormat((Folder() + "/tape.sim").c_str(), &settings) != 0) std::abort();
}

// The client's records, queued one by one as the write command does, then flushed.
void BM_PipelineWrite(benchmark::State &state) {
  const std::vector<uint8_t> data(kRecord, 0x5A);
  for (auto _ : state) {
    state.PauseTiming();
    Format();
    Emta_Tape *tape = OpenTape(state.range(0) != 0);
    state.ResumeTiming();
    if (etap_SetState(tape, EMTA_STATE_WRITING) < 0) std::abort();
    for (int64_t i = 0; i < kRecords; ++i) {
      Ebuf_Buffer *block = NewBuffer(kRecord);
      CopyToBuffer(block, data.data(), kRecord);
      if (etap_QueueRecord(tape, block) != 0) std::abort();
    }
    if (etap_SetState(tape, EMTA_STATE_IDLE) < 0) std::abort();
    state.PauseTiming();
    taviron::emta::FreeTapeRecord(tape);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PipelineWrite)->ArgName("synchronous")->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// Byte reads of one record's size each, as the read command gathers them.
void BM_PipelineRead(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Emta_Tape *tape = OpenTape(state.range(0) != 0);
    state.ResumeTiming();
    if (etap_SetState(tape, EMTA_STATE_READING) < 0) std::abort();
    emta_ClearCommand(&tape->command);
    tape->command.opcode[0] = 'R';
    tape->command.argument = kRecord;
    int64_t total = 0;
    for (;;) {
      Etap_BlockEntry entry{};
      if (!etap_GatherBytes(tape, &entry)) std::abort();
      const int32_t got = entry.block ? entry.block->writePosition - entry.block->readPosition : 0;
      FreeBuffer(entry.block);
      if (entry.status != 0 || got == 0) break;
      total += got;
    }
    if (total != kTotal) std::abort();
    state.PauseTiming();
    taviron::emta::FreeTapeRecord(tape);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PipelineRead)->ArgName("synchronous")->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The same bytes in the same pieces, written to and read from a plain file.
void BM_RawWrite(benchmark::State &state) {
  const std::vector<uint8_t> data(kRecord, 0x5A);
  const std::string file = Folder() + "/raw.bin";
  for (auto _ : state) {
    state.PauseTiming();
    unlink(file.c_str()); // as the tape is formatted afresh outside the timing
    state.ResumeTiming();
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int64_t i = 0; i < kRecords; ++i)
      if (write(fd, data.data(), kRecord) != kRecord) std::abort();
    close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_RawWrite)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_RawRead(benchmark::State &state) {
  std::vector<uint8_t> data(kRecord);
  const std::string file = Folder() + "/raw.bin";
  for (auto _ : state) {
    const int fd = open(file.c_str(), O_RDONLY);
    int64_t total = 0;
    for (ssize_t got; (got = read(fd, data.data(), kRecord)) > 0;) total += got;
    close(fd);
    if (total != kTotal) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_RawRead)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace
