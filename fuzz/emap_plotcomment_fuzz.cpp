// The comment and panel-list files of a plot on arbitrary bytes: the input up to its first 0x01 is
// the key, the rest the file, read both as comment values and as a panel list. Either gives a
// value, a list or a report.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emap.h"
#include "emsc.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = taviron::fuzz::ScratchFile("job");
  taviron::fuzz::Reader input{data, size};
  const std::string key = input.Part();
  const std::string text = input.Bytes(size);
  if (!taviron::fuzz::WriteFile(path, text.data(), text.size())) return 0;
  Eerr_ErrorReport *err = nullptr;
  char *value = emap_PlotFileConfigInfoGet(path.c_str(), key.c_str(), &err);
  if (!value == !err) std::abort(); // a value or a report, never both or neither
  emsc_HeapFree(value);
  eerr_DeleteErrorReportEx(&err);
  Estr_StringList *list = emap_PlotFilePanelListGet(path.c_str(), &err);
  if (list && err) std::abort();
  for (int32_t i = 0; list && i < list->count; ++i)
    if (!list->strings[i] || !*list->strings[i] || list->strings[i][0] == '#') std::abort();
  estr_StringListDelete(list, nullptr);
  eerr_DeleteErrorReportEx(&err);
  std::remove(path.c_str());
  return 0;
}
