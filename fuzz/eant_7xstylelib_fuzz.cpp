// Whole files of arbitrary bytes read as legacy style libraries (".sty"): into a style library and
// the two style-number tables, and printed. Style counts (negative, larger than the file),
// npasses and strings without terminator give a report or a library, never a crash, a hang or a
// leak. The seeds are the libraries of the style tests.
#include <cstdint>
#include <cstdio>
#include <string>

#include "eant_7x.h"
#include "eant_toolkit_fuzz_support.h"
#include "emsc.h"
#include "fuzz_support.h"

namespace fz = taviron::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)quiet;
  const std::string path = fz::ScratchFile("lib.sty");
  if (!fz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Eant_7xAntFileInfo state{};
  Eant_StyleLibrary *library = eant_7xAntStyleLibTo8(path.c_str(), &state, nullptr, &err);
  fz::Drop(&err);
  eant_StyleLibraryFree(&library);
  emsc_HeapFree(state.lineStyleLookUp.data);
  emsc_HeapFree(state.textStyleLookUp.data);
  eant_7xAntStyleLibRead(path.c_str(), &err);
  fz::Drop(&err);
  std::remove(path.c_str());
  return 0;
}
