// Whole files of arbitrary bytes opened as a layer's symbology sidecar (".evs"): a symbology or a
// report, never a crash. The seeds are sidecars written by the library (parameter counts, subset
// lists, attribute-based entries, symbol libraries with their own styles); a symbology that opens
// for update is copied, written back and closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "eant_init.h"
#include "eint.h"
#include "evec_symbology.h"
#include "fuzz_support.h"

namespace {

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

struct Setup {
  Eint_InitToolkitData *toolkit = nullptr;
  Setup() {
    setenv("NORIX_PREFERENCES_PATH", taviron::fuzz::ScratchDirectory().c_str(), 1);
    setenv("NORIX_SYMBOL_PATH", taviron::fuzz::ScratchDirectory().c_str(), 1);
    toolkit = eint_InitToolkit(nullptr);
    eant_Init(toolkit, nullptr);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Setup setup;
  if (size > (1 << 18)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("roads.shp.evs");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  Eerr_ErrorReport *err = nullptr;
  Evec_Symbology *read = evec_SymbologyLayerOpen(setup.toolkit, path.c_str(), "r", nullptr, &err);
  Drop(&err);
  if (read) {
    Evec_Symbology *copy = evec_SymbologyCopy(read, nullptr, &err);
    Drop(&err);
    evec_SymbologyDelete(copy, nullptr);
    evec_SymbologyLayerClose(read, &err);
    Drop(&err);
    Evec_Symbology *open = evec_SymbologyLayerOpen(setup.toolkit, path.c_str(), "r+", nullptr, &err);
    Drop(&err);
    if (open) {
      open->modified = 1;
      evec_SymbologyLayerClose(open, &err);
      Drop(&err);
    }
  }
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
