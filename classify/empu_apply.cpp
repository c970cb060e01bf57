// The block-apply driver: the plain and skewed walks over a window's blocks, and the layer-stack
// forms that read and write pixel rectangles of raster layer stacks around a point or warp
// function.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "eerr.h"
#include "emet.h"
#include "empu.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace {

// The CPU count: always 1, kept because the interface has it.
int32_t gCpuCount = 1;

// The callbacks and the window of one run.
struct Run {
  Empu_InitFunc init;
  Empu_BlockFunc read;
  Empu_BlockFunc write;
  Empu_BlockFunc process;
  Empu_DoneFunc done;
  Empu_Window window;
  int32_t blockWidth;
  int32_t blockHeight;
  void *context;
  Emet_MeterInfo *meter;
};

void ShowProgress(Emet_MeterInfo *meter, double percent) {
  if (!meter) return;
  lower::CalleeReport ignored;  // the meter's own reports are not examined
  emet_MeterInfoPrint(meter, percent, &ignored);
}

bool CancelRequested() {
  lower::CalleeReport ignored;
  return emet_MeterCancelQuery(nullptr, &ignored) != 0;
}

// Done after a failing block callback: its own slot, a report there printed and deleted.
void DoneAfterFailure(const Run &run) {
  if (!run.done) return;
  Eerr_ErrorReport *report = nullptr;
  run.done(run.context, &report);
  if (report) {
    eerr_PrintErrorReport(report, 1, nullptr);
    eerr_DeleteErrorReportEx(&report);
  }
}

// The counters of a walk: blocks met and blocks written.
struct Progress {
  int64_t blocks = 0;
  int64_t written = 0;
  double total = 0;
};

enum class Step { Next, Stop };

// One block: the cancel query, then read, process, write. Stop when the run has ended (done has
// been called).
Step HandleBlock(const Run &run, Progress &progress, int32_t x, int32_t y, int32_t width,
                 int32_t height, Eerr_ErrorReport **slot) {
  if (CancelRequested()) {
    if (run.done) run.done(run.context, slot);
    return Step::Stop;
  }
  if (progress.blocks % gCpuCount == 0) {
    for (Empu_BlockFunc callback : {run.read, run.process, run.write}) {
      if (!callback) continue;
      callback(run.context, x, y, width, height, slot);
      if (*slot) {
        DoneAfterFailure(run);
        return Step::Stop;
      }
    }
    if (run.write) {
      ++progress.written;
      ShowProgress(run.meter, static_cast<double>(progress.written) / progress.total * 100.0);
    }
  }
  ++progress.blocks;
  return Step::Next;
}

// Checks the block size and calls init. False when the run ends here (with a report in slot).
bool Start(Run &run, const char *reporter, Eerr_ErrorReport **slot) {
  if (!run.init) {
    lower::Report(slot, reporter, 1, "No init function was given");
    return false;
  }
  if (run.blockWidth < 1 || run.blockHeight < 1) {
    lower::Report(slot, reporter, 2, "Block size %d x %d is invalid: both must be at least 1",
                  run.blockWidth, run.blockHeight);
    return false;
  }
  run.context = run.init(run.blockWidth, run.blockHeight, run.context, slot);
  return *slot == nullptr;
}

int32_t BlocksAlong(int32_t length, int32_t block) {
  return length <= 0 ? 0 : static_cast<int32_t>(std::ceil(static_cast<double>(length) / block));
}

void PlainWalk(Run run, Eerr_ErrorReport **slot) {
  if (!Start(run, "empu_GenericApplyFunctions", slot)) return;
  const Empu_Window &w = run.window;
  Progress progress;
  progress.total = static_cast<double>(BlocksAlong(w.width, run.blockWidth)) *
                   BlocksAlong(w.height, run.blockHeight);
  ShowProgress(run.meter, 0.0);
  // 64-bit positions: a window near the end of the 32-bit range must not wrap.
  const int64_t right = int64_t{w.x0} + w.width, bottom = int64_t{w.y0} + w.height;
  for (int64_t y = w.y0; y < bottom; y += run.blockHeight) {
    const auto height = static_cast<int32_t>(std::min<int64_t>(run.blockHeight, bottom - y));
    for (int64_t x = w.x0; x < right; x += run.blockWidth) {
      const auto width = static_cast<int32_t>(std::min<int64_t>(run.blockWidth, right - x));
      if (HandleBlock(run, progress, static_cast<int32_t>(x), static_cast<int32_t>(y), width, height,
                      slot) == Step::Stop)
        return;
    }
  }
  if (run.done) run.done(run.context, slot);
}

int64_t Nint(double value) {
  return static_cast<int64_t>(value >= 0 ? value + 0.5 : value - 0.5);
}

void SkewedWalk(Run run, double angle, Eerr_ErrorReport **slot) {
  constexpr const char *kReporter = "empu_GenericApplyFunctionsBIL";
  if (!Start(run, kReporter, slot)) return;
  const Empu_Window &w = run.window;
  const int32_t nx = BlocksAlong(w.width, run.blockWidth), ny = BlocksAlong(w.height, run.blockHeight);
  Progress progress;
  progress.total = static_cast<double>(nx) * ny;

  // The offset table: its length, the line count and whether a line takes one block per block
  // column (column form) or per block row.
  const double radians = angle * M_PI / 180.0;
  const double t = std::tan(M_PI / 2 - radians);
  // Entry k of the table is Nint(slope * (k, or k + 1 - n for the reversed forms)) - shift; the
  // rule is plain numbers, so nothing is allocated between init and the table (done is owed).
  struct Entry {
    double slope = 0;
    int64_t shift = 0, n = 0;
    bool reversed = false;
    int64_t operator()(int64_t k) const { return Nint((reversed ? k + 1 - n : k) * slope) - shift; }
  } entry;
  bool columnForm = true;
  int64_t length = nx, lines = ny;
  if (angle > 0.1 && angle < 45) {
    const double ta = std::tan(radians);
    entry = {ta, Nint((nx - 1) * ta), 0, false};
    lines = ny + 2 * entry.shift;
  } else if (angle >= 45 && angle < 90) {
    columnForm = false;
    length = ny;
    entry = {t, Nint((ny - 1) * t), 0, false};
    lines = nx + 2 * entry.shift;
  } else if (angle >= 90 && angle < 135) {
    columnForm = false;
    length = ny;
    entry = {t, Nint((1 - ny) * t), ny, true};
    lines = nx + 2 * entry.shift;
  } else if (angle >= 135 && angle < 179.9) {
    const double ta = std::tan(radians);
    entry = {ta, Nint((1 - nx) * ta), nx, true};
    lines = ny + 2 * entry.shift;
  }
  lower::HeapPtr<int64_t> table;
  if (length > 0) {
    table.reset(static_cast<int64_t *>(emsc_HeapMalloc(static_cast<std::size_t>(length) * sizeof(int64_t))));
    if (!table) {
      if (run.done) run.done(run.context, slot);
      lower::Report(slot, kReporter, 3, "Out of memory for the block order table");
      return;
    }
    for (int64_t k = 0; k < length; ++k) table.get()[k] = entry(k);
  }

  // A line visits the steps k whose block lies in the window: 0 <= i + entry(k) < limit. The
  // entries only rise or only fall with k, so those steps are one run, found by halving; the
  // steps before and after it visit nothing (a window one block high and 100,000 wide at 30
  // degrees has 1e10 of them).
  const int64_t limit = columnForm ? ny : nx;
  const int64_t *const first = table.get(), *const last = first + (length > 0 ? length : 0);
  bool rising = true, falling = true;
  for (const int64_t *e = first; e + 1 < last; ++e) {
    rising = rising && e[0] <= e[1];
    falling = falling && e[0] >= e[1];
  }
  auto stepsOf = [&](int64_t i, int64_t &from, int64_t &to) {
    from = 0, to = length;
    if (rising) {
      from = std::partition_point(first, last, [&](int64_t e) { return i + e < 0; }) - first;
      to = std::partition_point(first + from, last, [&](int64_t e) { return i + e < limit; }) - first;
    } else if (falling) {
      from = std::partition_point(first, last, [&](int64_t e) { return i + e >= limit; }) - first;
      to = std::partition_point(first + from, last, [&](int64_t e) { return i + e >= 0; }) - first;
    }
  };
  ShowProgress(run.meter, 0.0);
  for (int64_t i = 0; i < lines; ++i) {
    int64_t from, to;
    stepsOf(i, from, to);
    for (int64_t k = from; k < to; ++k) {
      const int64_t along = i + table.get()[k];
      const int64_t column = columnForm ? k : along, row = columnForm ? along : k;
      if (row < 0 || row >= ny || column < 0 || column >= nx) continue;
      const int64_t left = column * run.blockWidth, top = row * run.blockHeight;
      const auto width = static_cast<int32_t>(std::min<int64_t>(run.blockWidth, w.width - left));
      const auto height = static_cast<int32_t>(std::min<int64_t>(run.blockHeight, w.height - top));
      if (HandleBlock(run, progress, static_cast<int32_t>(w.x0 + left), static_cast<int32_t>(w.y0 + top),
                      width, height, slot) == Step::Stop)
        return;
    }
  }
  if (run.done) run.done(run.context, slot);
}

// ---- The layer-stack forms -------------------------------------------------------------------

constexpr const char *kStackInitReporter = "empu_LayerStackApplyInit";

void *StackInit(int32_t blockWidth, int32_t blockHeight, void *data, Eerr_ErrorReport **err) {
  auto *context = static_cast<Empu_LayerStackApplyContext *>(data);
  {
    lower::CalleeReport closing;
    eimg_LayerStackClose(context->inputStack, &closing);
    context->inputStack = nullptr;
  }
  // A failing reopen leaves its report in the slot and ends the run as any failing init does.
  lower::CalleeReport inner;
  context->inputStack = context->reopen(context->reopenData, &inner);
  if (!context->inputStack || context->inputStack->count < 1) {
    if (inner) lower::PassOn(err, inner);
    else lower::Report(err, kStackInitReporter, 1, "The reopened input stack has no layers");
    return nullptr;
  }
  const int32_t count = context->inputStack->count;
  context->inputRects = eimg_PixelRectStackCreate(count, blockWidth, blockHeight,
                                                  context->inputStack->layers[0]->pixelType, &inner);
  if (!context->inputRects) {
    lower::ReportCallee(err, inner, kStackInitReporter, 2, "eimg_PixelRectStackCreate");
    return nullptr;
  }
  context->outputRects = eimg_PixelRectStackCreate(count, blockWidth, blockHeight,
                                                   context->outputStack->layers[0]->pixelType, &inner);
  if (!context->outputRects) {
    lower::ReportCallee(err, inner, kStackInitReporter, 3, "eimg_PixelRectStackCreate");
    return nullptr;
  }
  return context;
}

int32_t StackRead(void *data, int32_t x, int32_t y, int32_t width, int32_t height, Eerr_ErrorReport **err) {
  auto *context = static_cast<Empu_LayerStackApplyContext *>(data);
  return eimg_LayerStackRead(context->inputStack, x, y, width, height, context->inputRects, err);
}

int32_t StackWrite(void *data, int32_t x, int32_t y, int32_t width, int32_t height, Eerr_ErrorReport **err) {
  auto *context = static_cast<Empu_LayerStackApplyContext *>(data);
  return eimg_LayerStackWrite(context->outputStack, x, y, width, height, context->outputRects, err);
}

int32_t PointProcess(void *data, int32_t x, int32_t y, int32_t width, int32_t height, Eerr_ErrorReport **err) {
  auto *context = static_cast<Empu_LayerStackApplyContext *>(data);
  return reinterpret_cast<Empu_PointFunc>(context->function)(context->inputRects, x, y, width, height,
                                                             context->outputRects, context->functionData, err);
}

int32_t WarpProcess(void *data, int32_t x, int32_t y, int32_t width, int32_t height, Eerr_ErrorReport **err) {
  auto *context = static_cast<Empu_LayerStackApplyContext *>(data);
  return reinterpret_cast<Empu_WarpFunc>(context->function)(context->inputStack, x, y, width, height,
                                                            context->outputRects, context->functionData, err);
}

// Closes the input stack and deletes the rectangles (what is left of them).
void Release(Empu_LayerStackApplyContext *context, Eerr_ErrorReport **err) {
  eimg_LayerStackClose(context->inputStack, err);
  context->inputStack = nullptr;
  eimg_PixelRectStackDelete(context->inputRects, nullptr);
  context->inputRects = nullptr;
  eimg_PixelRectStackDelete(context->outputRects, nullptr);
  context->outputRects = nullptr;
}

int32_t StackDone(void *data, Eerr_ErrorReport **err) {
  Release(static_cast<Empu_LayerStackApplyContext *>(data), err);
  return 0;
}

enum class Order { Plain, Skewed };

void ApplyToStacks(const char *reporter, Eimg_LayerStack *input, Eimg_LayerStack *output, void *function,
                   bool point, void *functionData, void *meter, void *printArgument, Empu_ReopenFunc reopen,
                   void *reopenData, Order order, double angle, Eerr_ErrorReport **err) {
  lower::HeapPtr<Empu_LayerStackApplyContext> context(lower::HeapNew<Empu_LayerStackApplyContext>());
  if (!context) {
    eimg_LayerStackClose(input, nullptr);
    lower::Report(err, reporter, 1, "Out of memory");
    return;
  }
  *context = {input, output, function, functionData, printArgument, reopen, reopenData, nullptr, nullptr};
  if (!output || output->count < 1 || !output->layers || !output->layers[0]) {
    Release(context.get(), nullptr);
    lower::Report(err, reporter, 2, "The output stack has no layers");
    return;
  }
  if (!function || !reopen) {
    Release(context.get(), nullptr);
    lower::Report(err, reporter, 3, "No %s function was given", function ? "reopen" : "point or warp");
    return;
  }
  const Eimg_Layer *first = output->layers[0];
  Run run{StackInit, point ? StackRead : nullptr, StackWrite, point ? PointProcess : WarpProcess, StackDone,
          Empu_Window{first->width, first->height, 0, 0}, first->blockWidth, first->blockHeight,
          context.get(), static_cast<Emet_MeterInfo *>(meter)};
  if (order == Order::Plain) PlainWalk(run, err);
  else SkewedWalk(run, angle, err);
  // What a failing init made (done is not called then) goes with the context.
  Release(context.get(), nullptr);
}

// Whether the window's last column and row can be handed to the callbacks as 32-bit positions.
bool WithinPositions(const Empu_Window &w) {
  return int64_t{w.x0} + w.width - 1 <= INT32_MAX && int64_t{w.y0} + w.height - 1 <= INT32_MAX;
}

// The window of a generic driver: false after the report (code: none given; code + 1: one
// reaching past the 32-bit positions).
bool CheckWindow(const Empu_Window *window, const char *reporter, int32_t code, Eerr_ErrorReport **slot) {
  if (!window) {
    lower::Report(slot, reporter, code, "No window was given");
    return false;
  }
  if (!WithinPositions(*window)) {
    lower::Report(slot, reporter, code + 1, "Window of %d x %d at column %d, row %d reaches past the 32-bit positions",
                  window->width, window->height, window->x0, window->y0);
    return false;
  }
  return true;
}

// The slot the drivers test for callback reports: the caller's, or one of their own when the
// caller gave none.
class Slot {
public:
  explicit Slot(Eerr_ErrorReport **err) : slot_(err ? err : &own_) { *slot_ = nullptr; }
  ~Slot() { eerr_DeleteErrorReportEx(&own_); }
  Slot(const Slot &) = delete;
  Slot &operator=(const Slot &) = delete;
  Eerr_ErrorReport **get() const { return slot_; }

private:
  Eerr_ErrorReport *own_ = nullptr;
  Eerr_ErrorReport **slot_;
};

} // namespace

extern "C" {

void empu_Init(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  gCpuCount = 1;
} TAVIRON_GUARD_VOID(err)

void empu_SetCpuCount(int32_t) try { gCpuCount = 1; } TAVIRON_GUARD_QUIET_VOID

int32_t empu_GetCpuCount(void) try { return 1; } TAVIRON_GUARD_QUIET(1)

int32_t empu_GetCpuNumber(void) try { return 0; } TAVIRON_GUARD_QUIET(0)

void empu_GenericApplyFunctions(Empu_InitFunc init, Empu_BlockFunc read, Empu_BlockFunc write,
                                Empu_BlockFunc process, Empu_SpareFunc, Empu_SpareFunc, Empu_DoneFunc done,
                                const Empu_Window *window, int32_t blockWidth, int32_t blockHeight,
                                void *context, void *meter, void *, Eerr_ErrorReport **err) try {
  const Slot slot(err);
  if (!CheckWindow(window, "empu_GenericApplyFunctions", 3, slot.get())) return;
  PlainWalk(Run{init, read, write, process, done, *window, blockWidth, blockHeight, context,
                static_cast<Emet_MeterInfo *>(meter)},
            slot.get());
} TAVIRON_GUARD_VOID(err)

void empu_GenericApplyFunctionsBIL(Empu_InitFunc init, Empu_BlockFunc read, Empu_BlockFunc write,
                                   Empu_BlockFunc process, Empu_SpareFunc, Empu_SpareFunc, Empu_DoneFunc done,
                                   const Empu_Window *window, int32_t blockWidth, int32_t blockHeight,
                                   void *context, void *meter, void *, double angle, Eerr_ErrorReport **err) try {
  const Slot slot(err);
  if (!CheckWindow(window, "empu_GenericApplyFunctionsBIL", 4, slot.get())) return;
  SkewedWalk(Run{init, read, write, process, done, *window, blockWidth, blockHeight, context,
                 static_cast<Emet_MeterInfo *>(meter)},
             angle, slot.get());
} TAVIRON_GUARD_VOID(err)

void empu_LayerStackApplyPointFunction(Eimg_LayerStack *input, Eimg_LayerStack *output, Empu_PointFunc function,
                                       void *functionData, void *meter, void *printArgument, Empu_ReopenFunc reopen,
                                       void *reopenData, Eerr_ErrorReport **err) try {
  const Slot slot(err);
  ApplyToStacks(__func__, input, output, reinterpret_cast<void *>(function), true, functionData, meter,
                printArgument, reopen, reopenData, Order::Plain, 0.0, slot.get());
} TAVIRON_GUARD_VOID(err)

void empu_LayerStackApplyWarpFunction(Eimg_LayerStack *input, Eimg_LayerStack *output, Empu_WarpFunc function,
                                      void *functionData, void *meter, void *printArgument, Empu_ReopenFunc reopen,
                                      void *reopenData, Eerr_ErrorReport **err) try {
  const Slot slot(err);
  ApplyToStacks(__func__, input, output, reinterpret_cast<void *>(function), false, functionData, meter,
                printArgument, reopen, reopenData, Order::Plain, 0.0, slot.get());
} TAVIRON_GUARD_VOID(err)

void empu_LayerStackApplyWarpFunctionBIL(Eimg_LayerStack *input, Eimg_LayerStack *output, Empu_WarpFunc function,
                                         void *functionData, void *meter, void *printArgument,
                                         Empu_ReopenFunc reopen, void *reopenData, double angle,
                                         Eerr_ErrorReport **err) try {
  const Slot slot(err);
  ApplyToStacks(__func__, input, output, reinterpret_cast<void *>(function), false, functionData, meter,
                printArgument, reopen, reopenData, Order::Skewed, angle, slot.get());
} TAVIRON_GUARD_VOID(err)

} // extern "C"
