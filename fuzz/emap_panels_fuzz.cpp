// The panel splitter and the best fit on arbitrary sizes, densities and printable areas (zero,
// negative, not finite and huge included), in every mode: a set whose panels are all there and
// whose count the limit bounds, or a report; never a crash or a huge allocation.
#include <cstdint>
#include <string>

#include "emap.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  taviron::fuzz::Reader input{data, size};
  const double width = input.Number(2.0), height = input.Number(2.0);
  const double densityWide = input.Number(40000.0), densityHigh = input.Number(40000.0);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderCreate(nullptr);
  Emap_Composition *composition =
      emap_CompositionCreate(nullptr, nullptr, width, height, "meters", 255, 255, 255, nullptr);
  if (!header || !composition) {
    emap_PlotFileHeaderDelete(header, nullptr);
    emap_CompositionDelete(composition, nullptr);
    return 0;
  }
  header->dotsDensityWidth = densityWide;
  header->dotsDensityHeight = densityHigh;
  // Mostly printers of a few thousand dots, sometimes any 32-bit count.
  const uint8_t kind = input.Byte();
  header->totalWidthDots = kind & 1 ? input.Word(4) : input.Word(2) % 5000;
  header->totalHeightDots = kind & 2 ? input.Word(4) : input.Word(2) % 5000;
  header->postScriptLevel = kind & 4 ? 2 : 0;
  const int32_t mode = static_cast<int32_t>(input.Word(1)) % 5 - 1;
  const int32_t abutting = input.Byte() & 1, keepName = input.Byte() & 1;
  const std::string base = input.Part();
  Eerr_ErrorReport *err = nullptr;
  Emap_PanelSet *set = emap_PanelsSplit(header, composition, 1, base.empty() ? nullptr : base.c_str(), 2, abutting,
                                        keepName, mode, 0, 1.0, &err);
  if (set) {
    if (err || set->count < 0 || set->count > EMAP_PANELS_MAX ||
        static_cast<int64_t>(set->columns) * set->rows != set->count)
      __builtin_trap();
    for (int32_t i = 0; i < set->count; ++i) {
      const Emap_Panel *panel = set->panels[i];
      if (!panel || !panel->dataWindow || !panel->pageWindow || panel->index != i) __builtin_trap();
    }
  } else if (!err) {
    __builtin_trap();
  }
  emap_PanelsDelete(set, nullptr);
  eerr_DeleteErrorReportEx(&err);
  (void)emap_BestFit(header, composition, mode, nullptr);
  emap_PlotFileHeaderDelete(header, nullptr);
  emap_CompositionDelete(composition, nullptr);
  return 0;
}
