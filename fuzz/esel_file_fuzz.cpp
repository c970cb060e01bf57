// Selection files on random bytes: the input is the whole file. A file the reader accepts is
// written back and read again, and must come back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eerr.h"
#include "esel.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = taviron::fuzz::ScratchFile("input.sel");
  const std::string copy = taviron::fuzz::ScratchFile("copy.sel");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Esel_Selection *read = esel_SelectionRead(path.c_str(), &err);
  if (!read) {
    if (!err) std::abort(); // a refusal is reported
    eerr_DeleteErrorReportEx(&err);
    return 0;
  }
  if (esel_SelectionWrite(read, copy.c_str(), nullptr) != 0) std::abort();
  Esel_Selection *again = esel_SelectionRead(copy.c_str(), nullptr);
  if (!again || again->count != read->count) std::abort();
  for (int32_t bit = esel_SelectionFirst(read); bit >= 0; bit = esel_SelectionNext(read, bit + 1))
    if (!esel_SelectionIsSet(again, bit)) std::abort();
  if (esel_SelectionCount(again) != esel_SelectionCount(read)) std::abort();
  esel_SelectionDestroy(again);
  esel_SelectionDestroy(read);
  return 0;
}
