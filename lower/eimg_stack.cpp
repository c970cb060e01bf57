// Layer stacks, windows and pixel rectangles.
#include "eimg.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <complex>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "efnp.h"
#include "ehfa.h"
#include "ehfa_internal.h"
#include "eimg_convert.h"
#include "eimg_internal.h"
#include "eirf.h"
#include "emet.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace conv = taviron::lower::eimg;
using namespace taviron::eimg;

namespace {

// ---- Stacks ----

Eimg_LayerStack *NewStack(int32_t count, const char *reporter, Eerr_ErrorReport **err) {
  // Both blocks are requested before either is tested, so one failure branch frees whichever was
  // granted and reports once. The array has room for at least one pointer, so a count of 0 never
  // becomes a request for zero bytes.
  auto *stack = static_cast<Eimg_LayerStack *>(emsc_HeapMalloc(sizeof(Eimg_LayerStack)));
  auto **layers = static_cast<Eimg_Layer **>(emsc_HeapMalloc(sizeof(Eimg_Layer *) * std::size_t(std::max(count, 1))));
  if (!stack || !layers) {
    emsc_HeapFree(stack);
    emsc_HeapFree(layers);
    lower::Report(err, reporter, 2, "Error allocating the layer stack");
    return nullptr;
  }
  // The count starts at 0, not at the number of slots, because no slot holds a layer yet. StackOf
  // raises it as it makes each layer, so DropStack touches just the slots that are filled.
  stack->count = 0;
  stack->layers = layers;
  return stack;
}

// The layers of a stack whose making failed go without writing anything: a layer made over
// another leaves the old one whole.
void DropStack(Eimg_LayerStack *stack) {
  for (int32_t i = 0; i < stack->count; ++i) DiscardLayer(stack->layers[i]);
  emsc_HeapFree(stack->layers);
  emsc_HeapFree(stack);
}

// Checks the list itself but not its strings: a null name inside it reaches the make call of
// StackOf as it stands. StackOf calls this first because it sizes the stack by names->count.
bool ValidNames(const Estr_StringList *names, const char *reporter, Eerr_ErrorReport **err) {
  if (!names || names->count < 1 || !names->strings) {
    lower::Report(err, reporter, 1, "Invalid list of layer names");
    return false;
  }
  return true;
}

// A stack of the layers that make(name, slot) gives for the names; null with a report (the
// layers made so far are closed).
template <class Make>
Eimg_LayerStack *StackOf(const Estr_StringList *names, const char *callee, const char *reporter,
                         Eerr_ErrorReport **err, Make &&make) {
  if (!ValidNames(names, reporter, err)) return nullptr;
  Eimg_LayerStack *stack = NewStack(names->count, reporter, err);
  if (!stack) return nullptr;
  try {
    for (int32_t i = 0; i < names->count; ++i) {
      lower::CalleeReport inner;
      Eimg_Layer *layer = make(names->strings[i], &inner);
      if (!layer) {
        // If the third of five names fails, count is 2 here, and the layers at index 0 and 1 are
        // discarded with the stack. The callee's report is held in inner, so it outlasts the drop.
        DropStack(stack);
        lower::ReportCallee(err, inner, reporter, 3, callee);
        return nullptr;
      }
      // The count goes up only once there is a layer for the slot, which keeps DropStack right at
      // whatever later name make fails or throws.
      stack->layers[stack->count++] = layer;
    }
  } catch (...) {
    DropStack(stack); // a layer ran out of memory: those made so far are closed
    throw;
  }
  return stack;
}

// Moves one window between the layers of a stack and the rectangles, layer i with rectangle i.
// Mode 0 reads, 1 writes and 2 reads as a raster pixel rectangle; the mode also picks the callee
// name that the reports carry. Returns 0, or -1 with a report.
int32_t StackMove(Eimg_LayerStack *stack, int32_t column, int32_t row, int32_t width, int32_t height,
                  const Egda_BaseDataStack *rects, int mode, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!stack || !stack->layers) {
    lower::Report(err, reporter, 1, "Invalid layer stack");
    return -1;
  }
  // More rectangles than layers are accepted: with 3 layers and 5 rectangles the last two are not
  // touched.
  if (!rects || !rects->layers || rects->count < stack->count) {
    lower::Report(err, reporter, 2, "The pixel rectangle stack has fewer rectangles than the %d layers",
                  stack->count);
    return -1;
  }
  // Every layer and rectangle is checked before any pixel moves: a stack refused for one of them
  // leaves the others' pixels (a write) or the other rectangles (a read) as they were.
  for (int32_t i = 0; i < stack->count; ++i) {
    lower::CalleeReport inner;
    if (mode == 1 ? !WindowWritable(stack->layers[i], width, height, rects->layers[i], "eimg_LayerWrite", &inner)
                  : !WindowReadable(stack->layers[i], width, height, rects->layers[i],
                                    mode == 2 ? "eimg_LayerRasterPixelRectGet" : "eimg_LayerRead", &inner)) {
      // The layer's number goes into the callee's report before that is handed on, so the caller
      // learns the place as well as the cause. The number starts at 1: the layer at index 0 is
      // reported as layer 1.
      lower::Report(&inner, reporter, 3, "Error with layer %d of the stack", i + 1);
      lower::PassOn(err, inner);
      return -1;
    }
  }
  // Set for the two reading modes only, before the first ReadWindow, and held until the function
  // returns, so that it spans the whole loop. The optional is there because the object works by
  // its lifetime and a write must not hold one.
  std::optional<StampsOfCall> stamps;
  if (mode != 1) stamps.emplace(stack);
  for (int32_t i = 0; i < stack->count; ++i) {
    lower::CalleeReport inner;
    // The window's position is first used here, as the checks above take only its width and
    // height. When a layer fails in this loop, the layers before it have already been moved and
    // those after it are left alone.
    const int32_t result =
        mode == 1 ? WriteWindow(stack->layers[i], column, row, width, height, rects->layers[i], "eimg_LayerWrite", &inner)
                  : ReadWindow(stack->layers[i], column, row, width, height, rects->layers[i], mode == 2,
                               mode == 2 ? "eimg_LayerRasterPixelRectGet" : "eimg_LayerRead", &inner);
    if (result != 0) {
      lower::Report(&inner, reporter, 3, "Error with layer %d of the stack", i + 1);
      lower::PassOn(err, inner);
      return -1;
    }
  }
  return 0;
}

} // namespace

extern "C" {

// ---- Layer stacks ----

Eimg_LayerStack *eimg_LayerStackOpen(const Estr_StringList *names, Eint_InitToolkitData *init, Eerr_ErrorReport **err,
                                     ...) try {
  static const char *const kReporter = "eimg_LayerStackOpen";
  lower::Clear(err);
  std::vector<Option> options;
  va_list ap;
  va_start(ap, err);
  // The arguments are parsed once, before any layer is opened, and the result serves every layer.
  // va_end has to run on success and failure alike, so the outcome is kept and tested after it.
  const bool parsed = ParseOptions(ap, options, kReporter, 1, err);
  va_end(ap);
  if (!parsed) return nullptr;
  // The descriptor tables (9) are written once every layer is open: a stack refused for one of
  // its names leaves the tables of the others as they were.
  Eimg_LayerStack *stack =
      StackOf(names, "eimg_LayerOpen", kReporter, err, [&](const char *name, Eerr_ErrorReport **inner) {
        return OpenLayer(name, init, options, "eimg_LayerOpen", inner, false);
      });
  if (!stack) return nullptr;
  try {
    // Every layer's table is checked before any is written: one that holds more rows than an
    // option gives refuses the stack with the others' tables as they were.
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t i = 0; i < stack->count; ++i) {
        // With three layers the order is check 1, 2, 3 and then write 1, 2, 3. Pass 0 only asks
        // whether each table option fits, stopping at the first that does not; pass 1 applies the
        // table part of the options.
        Eimg_Layer *layer = stack->layers[i];
        if (layer->external) continue; // a foreign format's layer takes no options
        lower::CalleeReport inner;
        bool ok = true;
        for (std::size_t o = 0; ok && pass == 0 && o < options.size(); ++o)
          if (options[o].code == EIMG_OPTION_DESCRIPTOR_TABLE)
            ok = DescriptorTableFits(layer, options[o].a, "eimg_LayerOpen", 6, &inner);
        if (ok && pass == 1) ok = ApplyOptions(layer, options, "eimg_LayerOpen", 6, &inner, OptionPart::Tables);
        if (!ok) {
          // Reached from a refused check in pass 0 and from a failed write in pass 1. Either way
          // the caller gets no stack, and all its layers are discarded, including those that had
          // no trouble.
          DropStack(stack);
          lower::ReportCallee(err, inner, kReporter, 3, "eimg_LayerOpen");
          return nullptr;
        }
      }
  } catch (...) {
    // The stack is held by a plain pointer, so the exception has to be caught here for its layers
    // to be released before it travels on.
    DropStack(stack);
    throw;
  }
  return stack;
} TAVIRON_GUARD(err, nullptr)

Eimg_LayerStack *eimg_LayerStackCreate(const Estr_StringList *names, int32_t layerType, int32_t pixelType,
                                       int32_t width, int32_t height, Eint_InitToolkitData *init,
                                       Eerr_ErrorReport **err, ...) try {
  static const char *const kReporter = "eimg_LayerStackCreate";
  lower::Clear(err);
  std::vector<Option> options;
  va_list ap;
  va_start(ap, err);
  const bool parsed = ParseOptions(ap, options, kReporter, 1, err);
  va_end(ap);
  if (!parsed) return nullptr;
  // The files the stack's first layers made go again with them when a later layer is refused.
  MadeImageFiles made;
  // Every name is listed before the first layer is made. The list is tested here as well because
  // StackOf, which reports a bad one, runs later; with a null list this loop does nothing.
  for (int32_t i = 0; names && names->strings && i < names->count; ++i) made.Add(names->strings[i]);
  Eimg_LayerStack *stack =
      StackOf(names, "eimg_LayerCreate", kReporter, err, [&](const char *name, Eerr_ErrorReport **inner) {
        return CreateLayer(name, layerType, pixelType, width, height, init, options, "eimg_LayerCreate", inner);
      });
  // Without this call the destructor of made does the removal. By then StackOf has dropped its
  // layers, after a refusal as after an exception, so the files are dealt with once no layer of
  // the stack is left.
  if (stack) made.Keep();
  return stack;
} TAVIRON_GUARD(err, nullptr)

int32_t eimg_LayerStackChangeOptions(Eimg_LayerStack *stack, Eerr_ErrorReport **err, ...) try {
  static const char *const kReporter = "eimg_LayerStackChangeOptions";
  lower::Clear(err);
  std::vector<Option> options;
  va_list ap;
  va_start(ap, err);
  const bool parsed = ParseOptions(ap, options, kReporter, 2, err);
  va_end(ap);
  if (!stack || !stack->layers) {
    lower::Report(err, kReporter, 1, "Invalid layer stack");
    return -1;
  }
  if (!parsed) return -1;
  // Every layer is checked first, as eimg_LayerChangeOptions checks its one: a layer not set, or
  // one of a foreign format, has no options to change.
  for (int32_t i = 0; i < stack->count; ++i)
    if (!Usable(stack->layers[i], kReporter, err)) return -1;
  // A descriptor table (9) that a layer refuses (its table holds more rows) refuses the stack
  // before any layer's table is written and committed, as a stack's open does.
  for (int32_t i = 0; i < stack->count; ++i)
    for (const Option &o : options)
      if (o.code == EIMG_OPTION_DESCRIPTOR_TABLE && !DescriptorTableFits(stack->layers[i], o.a, kReporter, 3, err))
        return -1;
  // All layers have passed both checks by now. If ApplyOptions itself fails, the loop ends there,
  // and the layers before that one keep the options they were just given.
  for (int32_t i = 0; i < stack->count; ++i)
    if (!ApplyOptions(stack->layers[i], options, kReporter, 3, err)) return -1;
  return 0;
} TAVIRON_GUARD(err, -1)

void eimg_LayerStackClose(Eimg_LayerStack *stack, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_LayerStackClose";
  lower::Clear(err);
  if (!stack) return;
  // Keeps the report of the first layer that failed to close. The loop goes on past a failure and
  // drops later reports, so the caller hears of one layer even when several fail.
  lower::CalleeReport first;
  for (int32_t i = 0; i < stack->count; ++i) {
    lower::CalleeReport inner;
    bool closed = false;
    try {
      // Each layer has its own try, so an exception from one skips neither the remaining layers
      // nor the two frees after the loop. In that case closed stays false and the exception is
      // reported like an ordinary failure.
      closed = CloseLayer(stack->layers[i], "eimg_LayerClose", &inner);
    } catch (...) { // out of memory: that layer is gone all the same, the others are closed too
      lower::ReportException(&inner, "eimg_LayerClose");
    }
    if (!closed && !first)
      lower::ReportCallee(&first, inner, kReporter, 1, "eimg_LayerClose");
    else inner.Drop();
  }
  // The stack is freed whether or not its layers closed well: the caller must not use the pointer
  // again, even when err comes back set.
  emsc_HeapFree(stack->layers);
  emsc_HeapFree(stack);
  lower::PassOn(err, first);
} TAVIRON_GUARD_VOID(err)

int32_t eimg_LayerStackRead(Eimg_LayerStack *stack, int32_t column, int32_t row, int32_t width, int32_t height,
                            Egda_BaseDataStack *rects, Eerr_ErrorReport **err) try {
  return StackMove(stack, column, row, width, height, rects, 0, "eimg_LayerStackRead", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_LayerStackWrite(Eimg_LayerStack *stack, int32_t column, int32_t row, int32_t width, int32_t height,
                             const Egda_BaseDataStack *rects, Eerr_ErrorReport **err) try {
  return StackMove(stack, column, row, width, height, rects, 1, "eimg_LayerStackWrite", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_LayerStackRasterPixelRectStackGet(Eimg_LayerStack *stack, int32_t column, int32_t row, int32_t width,
                                               int32_t height, Egda_BaseDataStack *rects, Eerr_ErrorReport **err) try {
  return StackMove(stack, column, row, width, height, rects, 2, "eimg_LayerStackRasterPixelRectStackGet", err);
} TAVIRON_GUARD(err, -1)

Estr_StringList *eimg_LayerNameStackCreate(const char *fileName, int32_t count, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_LayerNameStackCreate";
  lower::Clear(err);
  // A count of 0 is accepted and leads to a list without names; a null or empty file name is
  // refused.
  if (!fileName || !*fileName || count < 0) {
    lower::Report(err, kReporter, 1, "Invalid file name or layer count");
    return nullptr;
  }
  lower::CalleeReport inner;
  Estr_StringList *list = estr_StringListCreate(count, &inner);
  if (!list) {
    lower::ReportCallee(err, inner, kReporter, 2, "estr_StringListCreate");
    return nullptr;
  }
  try {
    for (int32_t i = 0; i < count; ++i) {
      // Layers are numbered from 1: for a.img and a count of 2 the names are a.img(:Layer_1) and
      // a.img(:Layer_2). They are built from the arguments alone, without opening the file, so
      // they do not show that such layers exist.
      const std::string name = lower::Format("%s(:Layer_%d)", fileName, i + 1);
      // The list needs copies of its own, since name is gone at the end of each turn.
      if (!(list->strings[i] = lower::HeapCopy(name.data(), name.size()))) {
        estr_StringListDelete(list, nullptr);
        lower::Report(err, kReporter, 3, "Error allocating the layer names");
        return nullptr;
      }
    }
  } catch (...) {
    estr_StringListDelete(list, nullptr);
    throw;
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

void eimg_LayerNameStackDelete(Estr_StringList *names, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  estr_StringListDelete(names, nullptr);
} TAVIRON_GUARD_VOID(err)

// ---- Windows and pixel rectangles ----

Egda_Window *eimg_WindowCreate(int32_t width, int32_t height, int32_t x, int32_t y, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Egda_Window *window = egda_WindowCreate(width, height, x, y, &inner);
  if (!window) lower::ReportCallee(err, inner, "eimg_WindowCreate", 1, "egda_WindowCreate");
  return window;
} TAVIRON_GUARD(err, nullptr)

void eimg_WindowDelete(Egda_Window *window, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  egda_WindowDelete(window, nullptr);
} TAVIRON_GUARD_VOID(err)

Egda_BaseData *eimg_PixelRectCreate(int32_t width, int32_t height, int32_t pixelType, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_PixelRectCreate";
  lower::Clear(err);
  // A width or height of 0 passes this test; only negative sizes and invalid pixel types are
  // refused.
  if (!ValidPixelType(pixelType) || width < 0 || height < 0) {
    lower::Report(err, kReporter, 1, "Invalid pixel rectangle: %d x %d of pixel type %d", width, height, pixelType);
    return nullptr;
  }
  lower::CalleeReport inner;
  // The order of the sizes changes here: callers give width then height, while the data object
  // takes rows then columns. A rectangle 640 wide and 480 high becomes 480 rows of 640 columns.
  Egda_BaseData *rect = egda_BaseDataCreate(height, width, pixelType, EGDA_RASTER, nullptr, &inner);
  if (!rect) lower::ReportCallee(err, inner, kReporter, 2, "egda_BaseDataCreate");
  return rect;
} TAVIRON_GUARD(err, nullptr)

void eimg_PixelRectDelete(Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  egda_BaseDataDelete(rect, nullptr);
} TAVIRON_GUARD_VOID(err)

Egda_BaseDataStack *eimg_PixelRectStackCreate(int32_t count, int32_t width, int32_t height, int32_t pixelType,
                                              Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_PixelRectStackCreate";
  lower::Clear(err);
  if (!ValidPixelType(pixelType) || width < 0 || height < 0 || count < 0) {
    lower::Report(err, kReporter, 1, "Invalid pixel rectangle stack: %d of %d x %d of pixel type %d", count, width,
                  height, pixelType);
    return nullptr;
  }
  lower::CalleeReport inner;
  // As in eimg_PixelRectCreate, height is passed as the rows and width as the columns. One size
  // and one pixel type hold for all the rectangles of the stack.
  Egda_BaseDataStack *stack = egda_BaseDataStackCreate(count, height, width, pixelType, EGDA_RASTER, &inner);
  if (!stack) lower::ReportCallee(err, inner, kReporter, 2, "egda_BaseDataStackCreate");
  return stack;
} TAVIRON_GUARD(err, nullptr)

void eimg_PixelRectStackDelete(Egda_BaseDataStack *stack, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  egda_BaseDataStackDelete(stack, nullptr);
} TAVIRON_GUARD_VOID(err)

Egda_BaseDataStack *eimg_PixelRectStackCopy(const Egda_BaseDataStack *stack, Egda_BaseDataStack *destination,
                                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Egda_BaseDataStack *copy = egda_BaseDataStackCopy(stack, destination, &inner);
  if (!copy) lower::ReportCallee(err, inner, "eimg_PixelRectStackCopy", 1, "egda_BaseDataStackCopy");
  return copy;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
