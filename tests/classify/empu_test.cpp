#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "eerr.h"
#include "eimg.h"
#include "emet.h"
#include "empu.h"
#include "crash_testing.h"
#include "taviron_testing.h"

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

namespace {

using Block = std::tuple<int32_t, int32_t, int32_t, int32_t>;

// What a run did: the callbacks in order, the blocks processed, the percentages shown.
struct Trace {
  std::vector<std::string> calls;
  std::vector<Block> blocks;
  std::vector<double> percents;
  int32_t cancelAt = -1;   // the cancel query answers yes at this query (0 = the first)
  int32_t queries = 0;
  int32_t failReadAt = -1; // read leaves a report at this block
  bool failInit = false;
  bool failDone = false;
};
Trace *trace = nullptr;

void *Init(int32_t bw, int32_t bh, void *context, Eerr_ErrorReport **err) {
  trace->calls.push_back("init " + std::to_string(bw) + "x" + std::to_string(bh));
  if (trace->failInit) *err = eerr_CreateErrorReport("Init", 1, EERR_FATAL, nullptr, "no memory for the context", 0);
  return context;
}
int32_t Read(void *, int32_t x, int32_t y, int32_t, int32_t, Eerr_ErrorReport **err) {
  trace->calls.push_back("read");
  if (static_cast<int32_t>(trace->blocks.size()) == trace->failReadAt)
    *err = eerr_CreateErrorReport("Read", 2, EERR_FATAL, nullptr, "bad block at %d %d", x, y, 0);
  return 0;
}
int32_t Process(void *, int32_t x, int32_t y, int32_t w, int32_t h, Eerr_ErrorReport **) {
  trace->calls.push_back("process");
  trace->blocks.emplace_back(x, y, w, h);
  return 0;
}
int32_t Write(void *, int32_t, int32_t, int32_t, int32_t, Eerr_ErrorReport **) {
  trace->calls.push_back("write");
  return 0;
}
int32_t Done(void *, Eerr_ErrorReport **err) {
  trace->calls.push_back("done");
  if (trace->failDone) *err = eerr_CreateErrorReport("Done", 3, EERR_FATAL, nullptr, "cleanup failed", 0);
  return 0;
}
int32_t CancelQuery(void *, void *, Eerr_ErrorReport **) { return trace->queries++ == trace->cancelAt ? 1 : 0; }
void Print(Emet_MeterInfo *, void *, double percent, Eerr_ErrorReport **) { trace->percents.push_back(percent); }

const Emet_MeterFuncs kMeterTable = {nullptr, nullptr, CancelQuery, Print, nullptr, nullptr, nullptr};

class EmpuDriver : public ::testing::Test {
protected:
  void SetUp() override {
    trace = &record;
    emet_SetAltMeterFuncs(&kMeterTable, nullptr, nullptr);
  }
  void TearDown() override {
    emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
    trace = nullptr;
  }
  void Plain(Empu_Window window, int32_t bw, int32_t bh, Empu_BlockFunc write = Write) {
    empu_GenericApplyFunctions(Init, Read, write, Process, nullptr, nullptr, Done, &window, bw, bh, nullptr, &meter,
                               nullptr, &err);
  }
  Trace record;
  Emet_MeterInfo meter{};
  ErrorSlot err;
};

const std::vector<Block> kFourBlocks = {{0, 0, 512, 512}, {512, 0, 488, 512}, {0, 512, 512, 188}, {512, 512, 488, 188}};

TEST_F(EmpuDriver, PlainOrderCutsTheWindowAndShowsProgressPerWrittenBlock) {
  Plain({1000, 700, 0, 0}, 512, 512);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(kFourBlocks, record.blocks);
  EXPECT_EQ((std::vector<double>{0, 25, 50, 75, 100}), record.percents);
  ASSERT_EQ(14u, record.calls.size());
  EXPECT_EQ("init 512x512", record.calls.front());
  EXPECT_EQ((std::vector<std::string>{"read", "process", "write"}),
            std::vector<std::string>(record.calls.begin() + 1, record.calls.begin() + 4));
  EXPECT_EQ("done", record.calls.back());
}

TEST_F(EmpuDriver, WindowOriginShiftsEveryBlock) {
  Plain({1000, 700, 100, 50}, 512, 512);
  std::vector<Block> shifted;
  for (auto [x, y, w, h] : kFourBlocks) shifted.emplace_back(x + 100, y + 50, w, h);
  EXPECT_EQ(shifted, record.blocks);
}

TEST_F(EmpuDriver, WithoutWriteTheMeterStaysAtZero) {
  Plain({1000, 700, 0, 0}, 512, 512, nullptr);
  EXPECT_EQ(kFourBlocks, record.blocks);
  EXPECT_EQ(std::vector<double>{0}, record.percents);
}

TEST_F(EmpuDriver, EmptyWindowRunsInitAndDoneOnly) {
  Plain({0, 700, 0, 0}, 512, 512);
  EXPECT_EQ((std::vector<std::string>{"init 512x512", "done"}), record.calls);
  EXPECT_EQ(std::vector<double>{0}, record.percents);
}

TEST_F(EmpuDriver, CancelCallsDoneAndLeavesNoReport) {
  for (int32_t at : {0, 2}) {
    SCOPED_TRACE(at);
    record = Trace{};
    record.cancelAt = at;
    Plain({1000, 700, 0, 0}, 512, 512);
    EXPECT_FALSE(err);
    EXPECT_EQ(static_cast<std::size_t>(at), record.blocks.size());
    EXPECT_EQ("done", record.calls.back());
  }
}

TEST_F(EmpuDriver, FailuresEndTheRunWithTheirReport) {
  // A failing read: no process or write of that block, done called, the read's report kept
  // (done's own report printed and dropped).
  record.failReadAt = 1;
  record.failDone = true;
  taviron::testing::CapturedOutput output;
  Plain({1000, 700, 0, 0}, 512, 512);
  EXPECT_TRUE(Reported(err, "Read", 2));
  EXPECT_EQ(1u, record.blocks.size());
  EXPECT_EQ((std::vector<std::string>{"read", "done"}),
            std::vector<std::string>(record.calls.end() - 2, record.calls.end()));

  // A failing init: nothing else runs.
  record = Trace{};
  record.failInit = true;
  Plain({1000, 700, 0, 0}, 512, 512);
  EXPECT_TRUE(Reported(err, "Init", 1));
  EXPECT_EQ(std::vector<std::string>{"init 512x512"}, record.calls);

  // A block size below 1 would never end the walk: refused before init.
  for (auto [bw, bh] : {std::pair{0, 512}, std::pair{512, 0}, std::pair{-4, 8}}) {
    record = Trace{};
    Plain({1000, 700, 0, 0}, bw, bh);
    EXPECT_TRUE(Reported(err, "empu_GenericApplyFunctions", 2));
    EXPECT_TRUE(record.calls.empty());
    Empu_Window window{1000, 700, 0, 0};
    empu_GenericApplyFunctionsBIL(Init, Read, Write, Process, nullptr, nullptr, Done, &window, bw, bh, nullptr,
                                  nullptr, nullptr, 30.0, &err);
    EXPECT_TRUE(Reported(err, "empu_GenericApplyFunctionsBIL", 2));
    EXPECT_TRUE(record.calls.empty());
  }
}

// The callbacks take 32-bit positions: a window whose last column or row lies past INT32_MAX is
// refused before init (its blocks would be handed wrapped, negative positions); one ending at
// INT32_MAX runs to its end (column by column in the skewed order, which is the plain order here).
TEST_F(EmpuDriver, WindowsPastThe32BitPositionsAreRefused) {
  constexpr int32_t kEnd = INT32_MAX;
  const struct {
    Empu_Window window;
    std::vector<Block> blocks; // empty: refused
  } cases[] = {
      {{100, 10, kEnd - 50, 0}, {}},
      {{10, 100, 0, kEnd - 50}, {}},
      {{51, 10, kEnd - 50, 0}, {{kEnd - 50, 0, 30, 10}, {kEnd - 20, 0, 21, 10}}},
      {{10, 51, -5, kEnd - 50}, {{-5, kEnd - 50, 10, 30}, {-5, kEnd - 20, 10, 21}}},
  };
  for (const auto &c : cases) {
    for (const bool skewed : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.window.x0 << " " << c.window.y0 << (skewed ? " skewed" : " plain"));
      record = Trace{};
      if (skewed)
        empu_GenericApplyFunctionsBIL(Init, Read, Write, Process, nullptr, nullptr, Done, &c.window, 30, 30, nullptr,
                                      nullptr, nullptr, 90.0, &err);
      else
        Plain(c.window, 30, 30);
      EXPECT_EQ(c.blocks, record.blocks);
      if (c.blocks.empty()) {
        EXPECT_TRUE(Reported(err, skewed ? "empu_GenericApplyFunctionsBIL" : "empu_GenericApplyFunctions",
                             skewed ? 5 : 4))
            << taviron::testing::Chain(err);
        EXPECT_TRUE(record.calls.empty());
      } else {
        EXPECT_FALSE(err) << taviron::testing::Chain(err);
        EXPECT_EQ("done", record.calls.back());
      }
    }
  }
}

// Memory running out in the skewed driver after init: done is still called (what init made is
// freed), and the run ends with a report.
TEST_F(EmpuDriver, SkewedDriverOutOfMemoryCallsDoneAndReports) {
  const Empu_Window window{25, 25, 5, 7};
  for (double angle : {30.0, 60.0, 100.0, 150.0}) {
    SCOPED_TRACE(angle);
    bool balanced = true, tableReported = false;
    const auto counts = taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **e) {
          empu_GenericApplyFunctionsBIL(Init, Read, Write, Process, nullptr, nullptr, Done, &window, 10, 10,
                                        nullptr, nullptr, nullptr, angle, e);
          const bool started = !record.calls.empty(), done = started && record.calls.back() == "done";
          balanced = balanced && (!started || done);
          tableReported = tableReported || (*e && std::strcmp((*e)->message, "Out of memory for the block order table") == 0);
          return *e == nullptr;
        },
        {.prepare = [&] {
          record = Trace{};
          record.calls.reserve(64);
          record.blocks.reserve(16);
        }});
    EXPECT_TRUE(balanced) << "init ran without done";
    EXPECT_TRUE(tableReported);
    EXPECT_LT(0, counts.heap);
  }
}

TEST_F(EmpuDriver, CpuCountIsAlwaysOne) {
  empu_SetCpuCount(4);
  EXPECT_EQ(1, empu_GetCpuCount());
  EXPECT_EQ(0, empu_GetCpuNumber());
  empu_Init(&err);
  EXPECT_FALSE(err);
  Plain({1000, 700, 0, 0}, 512, 512);
  EXPECT_EQ(kFourBlocks, record.blocks);
}

TEST_F(EmpuDriver, SkewedOrdersFollowTheAngle) {
  using Cells = std::vector<std::pair<int32_t, int32_t>>;
  const Cells plain = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  const struct {
    double angle;
    Cells order;
  } cases[] = {
      {0.0, plain},
      {0.1, plain},
      {179.9, plain},
      {30.0, {{1, 0}, {2, 0}, {0, 0}, {1, 1}, {2, 1}, {0, 1}, {1, 2}, {2, 2}, {0, 2}}},
      {45.0, {{0, 2}, {0, 1}, {1, 2}, {0, 0}, {1, 1}, {2, 2}, {1, 0}, {2, 1}, {2, 0}}},
      {90.0, {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
      {135.0, {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 1}, {2, 0}, {1, 2}, {2, 1}, {2, 2}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.angle);
    record = Trace{};
    // 3 x 3 blocks of 10 x 10 over a window of 25 x 25 at (5, 7): the edge blocks are 5 wide.
    const Empu_Window window{25, 25, 5, 7};
    empu_GenericApplyFunctionsBIL(Init, Read, Write, Process, nullptr, nullptr, Done, &window, 10, 10, nullptr,
                                  &meter, nullptr, c.angle, &err);
    EXPECT_FALSE(err);
    Cells visited;
    for (auto [x, y, w, h] : record.blocks) {
      visited.emplace_back((x - 5) / 10, (y - 7) / 10);
      EXPECT_EQ(x == 25 ? 5 : 10, w);
      EXPECT_EQ(y == 27 ? 5 : 10, h);
    }
    EXPECT_EQ(c.order, visited);
    ASSERT_EQ(10u, record.percents.size());
    EXPECT_DOUBLE_EQ(100.0, record.percents.back());
    EXPECT_EQ("done", record.calls.back());
  }
}

// A window a million blocks long and one block across: every block once, in the walk's order
// (the lines of the skew cross the window one block at a time), and no line steps through the
// whole table to find its one block: such a walk would take some 1e12 steps.
TEST_F(EmpuDriver, SkewedWalkOverALongNarrowWindowVisitsEveryBlockOnce) {
  constexpr int32_t kLong = 1000000;
  static std::vector<int32_t> visits;
  const auto count = [](void *, int32_t x, int32_t y, int32_t w, int32_t h, Eerr_ErrorReport **) {
    visits.push_back(w == 1 && h == 1 ? x + y : -1);
    return int32_t{0};
  };
  const struct {
    double angle;
    bool wide; // kLong x 1, else 1 x kLong
    bool rightFirst; // the order along the window: from its end (right or bottom) or its start
  } cases[] = {{30, true, true}, {150, true, false}, {60, false, true}, {100, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.angle);
    visits.clear();
    visits.reserve(kLong);
    const Empu_Window window{c.wide ? kLong : 1, c.wide ? 1 : kLong, 0, 0};
    empu_GenericApplyFunctionsBIL(Init, nullptr, nullptr, count, nullptr, nullptr, nullptr, &window, 1, 1, nullptr,
                                  nullptr, nullptr, c.angle, &err);
    EXPECT_FALSE(err);
    ASSERT_EQ(visits.size(), static_cast<size_t>(kLong));
    std::vector<bool> seen(kLong, false);
    for (int32_t v : visits) {
      ASSERT_TRUE(v >= 0 && v < kLong && !seen[v]) << v;
      seen[v] = true;
    }
    EXPECT_EQ(visits.front() > visits.back(), c.rightFirst);
  }
}

// ---- The layer-stack forms -------------------------------------------------------------------

class EmpuStacks : public ::testing::Test {
protected:
  // A stack of `bands` layers named in the folder.
  static Eimg_LayerStack *Create(const std::string &file, int32_t bands, int32_t pixelType, int32_t width,
                                 int32_t height, int32_t block, Eerr_ErrorReport **err) {
    Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), bands, nullptr);
    Eimg_LayerStack *stack =
        eimg_LayerStackCreate(names, EIMG_ATHEMATIC, pixelType, width, height, nullptr, err, EIMG_OPTION_BLOCK_SIZE,
                              block, block, 0);
    eimg_LayerNameStackDelete(names, nullptr);
    return stack;
  }
  static Eimg_LayerStack *Open(const std::string &file, int32_t bands, Eerr_ErrorReport **err) {
    Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), bands, nullptr);
    Eimg_LayerStack *stack = eimg_LayerStackOpen(names, nullptr, err, 0);
    eimg_LayerNameStackDelete(names, nullptr);
    return stack;
  }
  taviron::testing::TempDir dir{"empu"};
};

struct Reopen {
  std::string file;
  int32_t bands;
  int32_t calls = 0;
};
Eimg_LayerStack *ReopenStack(void *data, Eerr_ErrorReport **err) {
  auto *reopen = static_cast<Reopen *>(data);
  ++reopen->calls;
  Estr_StringList *names = eimg_LayerNameStackCreate(reopen->file.c_str(), reopen->bands, nullptr);
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names, nullptr, err, 0);
  eimg_LayerNameStackDelete(names, nullptr);
  return stack;
}

// The output pixel: the sum of the input bands' values, plus one per visit, so a block visited
// twice shows.
struct PointData {
  int32_t visits = 0;
  int64_t pixels = 0;
};
int32_t SumBands(Egda_BaseDataStack *in, int32_t, int32_t, int32_t width, int32_t height, Egda_BaseDataStack *out,
                 void *data, Eerr_ErrorReport **) {
  auto *point = static_cast<PointData *>(data);
  ++point->visits;
  point->pixels += int64_t{width} * height;
  const int32_t bands = in->count;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      double sum = 1;
      for (int32_t b = 0; b < bands; ++b) {
        const Egda_BaseData *plane = in->layers[b];
        sum += reinterpret_cast<const double *>(plane->origin + int64_t{r} * plane->pitch)[c];
      }
      Egda_BaseData *target = out->layers[0];
      target->origin[int64_t{r} * target->pitch + c] = static_cast<uint8_t>(sum);
    }
  return 0;
}

TEST_F(EmpuStacks, PointFunctionOverAStackLargerThanMemory) {
  // 8 f64 bands of 16384 x 8192: 8 GiB of pixels, of which only a few blocks are ever written
  // (blocks never written read as zeros, so the file stays small).
  constexpr int32_t kBands = 8, kWidth = 16384, kHeight = 8192, kBlock = 512;
  const std::string in = dir / "in.img", out = dir / "out.img";
  {
    ErrorSlot e;
    Eimg_LayerStack *stack = Create(in, kBands, EGDA_TYPE_F64, kWidth, kHeight, kBlock, &e);
    ASSERT_NE(nullptr, stack) << taviron::testing::Chain(e);
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(kBands, 2, 1, EGDA_TYPE_F64, nullptr);
    for (int32_t b = 0; b < kBands; ++b) {
      auto *values = reinterpret_cast<double *>(rects->layers[b]->origin);
      values[0] = b + 1;  // sum over bands: 36
      values[1] = 2 * b;  // sum: 56
    }
    ASSERT_EQ(0, eimg_LayerStackWrite(stack, 700, 300, 2, 1, rects, &e)) << taviron::testing::Chain(e);
    ASSERT_EQ(0, eimg_LayerStackWrite(stack, kWidth - 2, kHeight - 1, 2, 1, rects, &e));
    eimg_PixelRectStackDelete(rects, nullptr);
    eimg_LayerStackClose(stack, &e);
    ASSERT_FALSE(e);
    Eimg_LayerStack *output = Create(out, 1, EGDA_TYPE_U8, kWidth, kHeight, kBlock, &e);
    ASSERT_NE(nullptr, output);
    eimg_LayerStackClose(output, &e);
  }
  // The run in a child, whose peak resident set is its own.
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    Reopen reopen{in, kBands};
    PointData point;
    Eerr_ErrorReport *e = nullptr;
    Eimg_LayerStack *output = Open(out, 1, &e);
    if (!output) return 10;
    empu_LayerStackApplyPointFunction(Open(in, kBands, nullptr), output, SumBands, &point, nullptr, nullptr,
                                      ReopenStack, &reopen, &e);
    if (e) return 11;
    eimg_LayerStackClose(output, &e);
    if (e) return 12;
    const int32_t blocks = (kWidth / kBlock) * (kHeight / kBlock);
    if (reopen.calls != 1) return 13;
    if (point.visits != blocks || point.pixels != int64_t{kWidth} * kHeight) return 14;
    return 0;
  });
  ASSERT_EQ(0, run.status);
  // The stack is 8 GiB; the run keeps a block of each band and the layers' caches (64 MiB each at
  // most), far below. (KiB.)
  constexpr long kBoundKiB = 1536L * 1024;
  EXPECT_LT(run.peakKiB, kBoundKiB);

  ErrorSlot e;
  Eimg_LayerStack *output = Open(out, 1, &e);
  ASSERT_NE(nullptr, output);
  Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(1, 3, 1, EGDA_TYPE_U8, nullptr);
  ASSERT_EQ(0, eimg_LayerStackRead(output, 699, 300, 3, 1, rects, &e));
  EXPECT_EQ(1, rects->layers[0]->origin[0]);   // zeros read, plus the visit
  EXPECT_EQ(37, rects->layers[0]->origin[1]);
  EXPECT_EQ(57, rects->layers[0]->origin[2]);
  ASSERT_EQ(0, eimg_LayerStackRead(output, kWidth - 3, kHeight - 1, 3, 1, rects, &e));
  EXPECT_EQ(1, rects->layers[0]->origin[0]);
  EXPECT_EQ(37, rects->layers[0]->origin[1]);
  EXPECT_EQ(57, rects->layers[0]->origin[2]);
  eimg_PixelRectStackDelete(rects, nullptr);
  eimg_LayerStackClose(output, nullptr);
}

// The warp forms hand over the reopened stack and write the output block per block.
struct WarpData {
  std::vector<Block> blocks;
  Eimg_LayerStack *seen = nullptr;
};
int32_t FillWithColumn(Eimg_LayerStack *in, int32_t x, int32_t y, int32_t width, int32_t height,
                       Egda_BaseDataStack *out, void *data, Eerr_ErrorReport **) {
  auto *warp = static_cast<WarpData *>(data);
  warp->seen = in;
  warp->blocks.emplace_back(x, y, width, height);
  Egda_BaseData *target = out->layers[0];
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) target->origin[int64_t{r} * target->pitch + c] = static_cast<uint8_t>(x + c);
  return 0;
}

TEST_F(EmpuStacks, WarpFormsWriteEveryBlockInTheirOrder) {
  ErrorSlot e;
  Eimg_LayerStack *input = Create(dir / "in.img", 2, EGDA_TYPE_U8, 30, 20, 16, &e);
  ASSERT_NE(nullptr, input);
  eimg_LayerStackClose(input, &e);
  for (double angle : {-1.0, 90.0}) {
    SCOPED_TRACE(angle);
    Eimg_LayerStack *output = Create(dir / "out.img", 1, EGDA_TYPE_U8, 30, 20, 16, &e);
    ASSERT_NE(nullptr, output);
    Reopen reopen{dir / "in.img", 2};
    WarpData warp;
    if (angle < 0)
      empu_LayerStackApplyWarpFunction(Open(dir / "in.img", 2, nullptr), output, FillWithColumn, &warp, nullptr,
                                       nullptr, ReopenStack, &reopen, &e);
    else
      empu_LayerStackApplyWarpFunctionBIL(Open(dir / "in.img", 2, nullptr), output, FillWithColumn, &warp, nullptr,
                                          nullptr, ReopenStack, &reopen, angle, &e);
    EXPECT_FALSE(e) << taviron::testing::Chain(e);
    EXPECT_EQ(1, reopen.calls);
    ASSERT_NE(nullptr, warp.seen);
    const std::vector<Block> expected =
        angle < 0 ? std::vector<Block>{{0, 0, 16, 16}, {16, 0, 14, 16}, {0, 16, 16, 4}, {16, 16, 14, 4}}
                  : std::vector<Block>{{0, 0, 16, 16}, {0, 16, 16, 4}, {16, 0, 14, 16}, {16, 16, 14, 4}};
    EXPECT_EQ(expected, warp.blocks);
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(1, 30, 20, EGDA_TYPE_U8, nullptr);
    ASSERT_EQ(0, eimg_LayerStackRead(output, 0, 0, 30, 20, rects, &e));
    EXPECT_EQ(29, rects->layers[0]->origin[19 * rects->layers[0]->pitch + 29]);
    EXPECT_EQ(17, rects->layers[0]->origin[3 * rects->layers[0]->pitch + 17]);
    eimg_PixelRectStackDelete(rects, nullptr);
    eimg_LayerStackClose(output, &e);
  }
}

// A reopen function that fails: its report reaches the caller and the process goes on.
Eimg_LayerStack *FailingReopen(void *, Eerr_ErrorReport **err) {
  *err = eerr_CreateErrorReport("Reopen", 4, EERR_FATAL, nullptr, "cannot open the input", 0);
  return nullptr;
}

TEST_F(EmpuStacks, AFailingReopenLeavesItsReportAndTheProcessGoesOn) {
  ErrorSlot e;
  Eimg_LayerStack *output = Create(dir / "out.img", 1, EGDA_TYPE_U8, 30, 20, 16, &e);
  ASSERT_NE(nullptr, output);
  Eimg_LayerStack *input = Create(dir / "in.img", 1, EGDA_TYPE_U8, 30, 20, 16, &e);
  ASSERT_NE(nullptr, input);
  PointData point;
  empu_LayerStackApplyPointFunction(input, output, SumBands, &point, nullptr, nullptr, FailingReopen, nullptr, &e);
  EXPECT_TRUE(Reported(e, "Reopen", 4, "cannot open the input"));
  EXPECT_EQ(0, point.visits);
  // No reopen function: refused, and the caller's input stack is still taken over.
  empu_LayerStackApplyPointFunction(Open(dir / "in.img", 1, nullptr), output, SumBands, &point, nullptr, nullptr,
                                    nullptr, nullptr, &e);
  EXPECT_TRUE(Reported(e, "empu_LayerStackApplyPointFunction", 3));
  eimg_LayerStackClose(output, &e);
  EXPECT_FALSE(e);
}

} // namespace
