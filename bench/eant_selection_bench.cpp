// The selection of a large annotation layer: 100,000 polylines on a grid, half of them picked by a
// box (each element's box computed afresh by its type), then brought to the front (with and
// without an undo stack recording the change), and the same half toggled into the selection one
// by one and out again.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ecfg.h"
#include "eant.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"
#include "eudo.h"
#include "evec.h"

namespace {

constexpr int32_t kColumns = 1000, kRows = 100; // 100,000 elements, one per grid cell

struct Layer {
  Eint_InitToolkitData *toolkit = nullptr;
  Eant_AnnotationInfo *info = nullptr;
  Eant_CoordSysConversion *conversion = nullptr;
  Evec_Bbox *half = nullptr; // the box around the lower half of the rows

  Layer() {
    ecfg_Init(nullptr);
    toolkit = eint_InitToolkit(nullptr);
    eant_Init(toolkit, nullptr);
    info = eant_AnnotationInfoCreate(toolkit, nullptr);
    eant_AnnotationInfoInit(info, nullptr, nullptr, nullptr);
    conversion = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", nullptr);
    const int32_t red = eant_ColorAddToLibrary(
        eant_ColorSetValues(nullptr, nullptr, nullptr, nullptr, EANT_KEY_RGB, 255, 0, 0, 0), info->styleLib, 0, nullptr);
    const int32_t hairline = eant_LineStyleAddToLibrary(
        eant_LineStyleSetValues(toolkit, info->styleLib, nullptr, nullptr, EANT_KEY_STYLENAME, "hairline",
                                EANT_KEY_STYLEUNITS, EEVG_MAP, "meters", EANT_KEY_OVERLINE, 0, 0.0, red, 0),
        info->styleLib, 0, nullptr);
    Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(1, nullptr);
    block->parts[0] = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    Eant_Element *last = nullptr;
    for (int32_t row = 0; row < kRows; ++row) {
      for (int32_t column = 0; column < kColumns; ++column) {
        const double xy[] = {2.0 * column, 2.0 * row, 2.0 * column + 1, 2.0 * row + 1};
        std::memcpy(block->parts[0]->origin, xy, sizeof xy);
        Eerr_ErrorReport *err = nullptr;
        Eant_Element *line = eant_PolylineElementSetValues(info, nullptr, conversion, &err,
                                                           EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                           EANT_ELEMKEY_LINESTYLE, hairline, EANT_ELEMKEY_END);
        if (!line || err) { // the layer could not be built: measuring it would mean nothing
          eerr_PrintErrorReportNoZAV(err);
          std::abort();
        }
        if (last) {
          last->next = line;
          line->previous = last;
        } else {
          info->elements = line;
        }
        last = line;
      }
    }
    efga_CoordBlockDelete(block, nullptr);
    half = evec_BboxCreate(nullptr);
    const double box[] = {-0.5, -0.5, 2.0 * kColumns, kRows - 0.5}; // rows 0 to 49
    std::memcpy(half->origin, box, sizeof box);
  }
  void PickHalf() {
    eant_CreateSelectedElementListFromBbox(info, nullptr, conversion, half, nullptr, nullptr, nullptr, nullptr);
  }
};

Layer &TheLayer() {
  static Layer layer;
  return layer;
}

void BM_PickHalfByBox(benchmark::State &state) {
  Layer &layer = TheLayer();
  for (auto _ : state) {
    layer.PickHalf();
    benchmark::DoNotOptimize(layer.info->selectedElements);
  }
  state.counters["selected"] = eant_SelectedElementsCount(layer.info, nullptr);
}
BENCHMARK(BM_PickHalfByBox)->Unit(benchmark::kMillisecond);

// Bring to front of the picked half (the pick outside the timing); with a stack the change is
// recorded (one list-modification item and one reposition item per element) and purged outside
// the timing.
void BM_BringHalfToFront(benchmark::State &state) {
  Layer &layer = TheLayer();
  Eudo_UndoStack *stack = nullptr;
  const bool recorded = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (recorded) stack = eudo_UndoStackStartNewTransaction(stack, "front", 0, nullptr, nullptr);
    layer.info->undoStack = stack;
    layer.PickHalf();
    state.ResumeTiming();
    eant_SelectedElementsBringToFront(layer.info, nullptr);
    state.PauseTiming();
    eudo_UndoStackPurgeAll(stack);
    state.ResumeTiming();
  }
  layer.info->undoStack = nullptr;
  edlm_FreeList(stack);
}
BENCHMARK(BM_BringHalfToFront)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Toggling 50,000 elements into the selection one at a time, then out again in the same order.
void BM_ToggleHalfInAndOut(benchmark::State &state) {
  Layer &layer = TheLayer();
  eant_SelectedElementListDeselect(&layer.info->selectedElements, nullptr, nullptr);
  for (auto _ : state) {
    int32_t count = 0;
    for (Eant_Element *element = layer.info->elements; element && count < kColumns * kRows / 2;
         element = element->next, ++count)
      eant_ToggleElementSelectDeselect(layer.info, element, nullptr, nullptr, nullptr, nullptr);
    count = 0;
    for (Eant_Element *element = layer.info->elements; element && count < kColumns * kRows / 2;
         element = element->next, ++count)
      eant_ToggleElementSelectDeselect(layer.info, element, nullptr, nullptr, nullptr, nullptr);
  }
}
BENCHMARK(BM_ToggleHalfInAndOut)->Unit(benchmark::kMillisecond);

} // namespace
