// Parses arbitrary text as a style file. A library comes exactly when no report does, and every
// style it holds can be looked up by its number.
#include <cstddef>
#include <cstdint>
#include <string>

#include "eant.h"
#include "fuzz_support.h"

namespace {

template <class Record> void Walk(Edlm_List *list, Record *(*at)(Eant_StyleLibrary *, int32_t, Eerr_ErrorReport **),
                                  Eant_StyleLibrary *library) {
  const int32_t count = edlm_CountList(list, nullptr);
  if (count < 0) __builtin_trap();
  for (int32_t i = 0; i < count; ++i) {
    Eerr_ErrorReport *err = nullptr;
    if (!at(library, i, &err) || err) __builtin_trap(); // the parser leaves no empty slot
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 15)) return 0;
  const std::string text = taviron::fuzz::TextOf(data, size);
  Eerr_ErrorReport *err = nullptr;
  Eant_StyleLibrary *library = eant_StyleFileParse(text.c_str(), nullptr, &err);
  if (!library == !err) __builtin_trap(); // a library exactly when no report
  if (library) {
    if (library->modified != 1) __builtin_trap();
    Walk(library->colors, eant_ColorLookupInLibrary, library);
    Walk(library->lineStyles, eant_LineStyleLookupInLibrary, library);
    Walk(library->fillStyles, eant_FillStyleLookupInLibrary, library);
    Walk(library->textStyles, eant_TextStyleLookupInLibrary, library);
  }
  eerr_DeleteErrorReportEx(&err);
  eant_StyleLibraryFree(&library);
  return 0;
}
