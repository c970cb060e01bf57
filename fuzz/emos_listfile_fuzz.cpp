// Whole files of arbitrary bytes read as the image list of a mosaic: a list of names or a report,
// never a crash. The seeds are good lists and damaged ones: names too long, counts above the
// limit, missing and malformed lines.
#include <cstdint>
#include <fstream>
#include <string>

#include "emos.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("images.lst");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  Eerr_ErrorReport *err = nullptr;
  int32_t number = 0;
  Estr_StringList *list = readFileListFromFile(path.c_str(), &number, &err);
  if (list) {
    for (int32_t i = 0; i < list->count; ++i)
      if (!list->strings[i]) __builtin_trap(); // a list hands back every name it promises
    estr_StringListDelete(list, nullptr);
  }
  eerr_DeleteErrorReportEx(&err);
  return 0;
}
