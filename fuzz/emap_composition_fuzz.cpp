// Arbitrary text read as a composition text file: a composition or a report, never a crash, a
// leak or a hang. A composition read is written out and read again, which must end the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emap.h"
#include "emap_text_internal.h"
#include "fuzz_support.h"

namespace {

// Reads the text: the composition, or null with a report (one of them, never both).
Emap_Composition *Read(const std::string &text) {
  Eerr_ErrorReport *err = nullptr;
  Emap_Composition *composition = taviron::emap::ParseCompositionText(nullptr, text.c_str(), &err);
  if (!composition == !err) __builtin_trap();
  eerr_DeleteErrorReportEx(&err);
  return composition;
}

std::string Written(const Emap_Composition *composition) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *file = open_memstream(&buffer, &size);
  if (!file) return {};
  emap_CompositionPrint(file, composition, nullptr);
  std::fclose(file);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string text = taviron::fuzz::TextOf(data, size);
  Emap_Composition *composition = Read(text);
  if (composition) {
    Emap_Composition *again = Read(Written(composition));
    emap_CompositionDelete(again, nullptr);
  }
  emap_CompositionDelete(composition, nullptr);
  return 0;
}
