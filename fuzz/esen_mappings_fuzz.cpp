// Arbitrary text read as a wavelength mappings file: a list of named mappings (each copied and
// freed) or a report, never a crash, a leak or a hang.
#include <cstdint>
#include <string>

#include "esen.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string text = taviron::fuzz::TextOf(data, size);
  Eerr_ErrorReport *err = nullptr;
  Esen_WaveLengthMapping *list = esen_WaveLengthMappingsFileParse(text.c_str(), nullptr, &err);
  if (list && err) __builtin_trap();
  eerr_DeleteErrorReportEx(&err);
  for (const Esen_WaveLengthMapping *m = list; m; m = m->next) {
    if (!m->name || !m->units || (m->next && m->next->previous != m)) __builtin_trap();
    Esen_WaveLengthMapping *copy = esen_WaveLengthMappingCopy(m, nullptr, &err);
    if (!copy || err || std::string(copy->name) != m->name || copy->next) __builtin_trap();
    esen_WaveLengthMappingFree(&copy);
  }
  esen_WaveLengthMappingListFree(&list);
  if (list) __builtin_trap();
  return 0;
}
