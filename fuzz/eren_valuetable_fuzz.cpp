// Value-table files of arbitrary bytes read for a number of entries taken from the first byte:
// long lines, "X" with and without newline, NaN and infinities, missing lines and empty files
// give a table (whose entries are read back) or a report, never a crash.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "eren.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const int32_t count = size > 0 ? data[0] % 64 : 0;
  const std::string path = taviron::fuzz::ScratchFile("values.txt");
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (size > 1) file.write(reinterpret_cast<const char *>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  Eerr_ErrorReport *err = nullptr;
  Eren_ValueTable *table = eren_ReadValueTable(path.c_str(), count, &err);
  if (table) {
    double sum = 0;
    for (int32_t k = 0; k < table->count; ++k)
      if (table->entries[k].valid) sum += std::fabs(table->entries[k].value);
    if (sum < 0) __builtin_trap();
  } else if (!err) {
    __builtin_trap(); // a failure always says why
  }
  eren_FreeValueTable(table);
  eerr_DeleteErrorReportEx(&err);
  return 0;
}
