// Arbitrary type specifications ("name(item, item, ...)") loaded into a type list: the types or
// none, never a crash, an overrun or a leak, whatever the nesting, quoting and lengths. Each
// type is then extended and cut as a file name. No filter plug-in is on the path, so every
// specification gives plain types. The first byte chooses the selectors.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "eflt.h"
#include "emsc.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  static const bool prepared = [] {
    unsetenv("NORIX_FILE_FILTERS_PATH");
    setenv("NORIX_PREFERENCES_PATH", taviron::fuzz::ScratchDirectory().c_str(), 1);
    return true;
  }();
  (void)prepared;
  taviron::fuzz::Reader in{data, size};
  const uint8_t selectors = in.Byte();
  const std::string specification = taviron::fuzz::TextOf(data + in.at, size - in.at);
  Eflt_FileTypeList *list = eflt_FileTypeLoadEx(nullptr, specification.c_str(), nullptr, 1 + selectors % 3,
                                                1 + selectors / 3 % 3, 1 + selectors / 9 % 3);
  for (Eflt_FileType *type = eflt_FileGetFirstType(list); type; type = type->next) {
    Eerr_ErrorReport *err = nullptr;
    char *name = eflt_AutoExtend(type, "fuzzname", type->templateName, &err);
    eerr_DeleteErrorReportEx(&err);
    if (name) eflt_DeExtend(type, name, type->templateName);
    emsc_HeapFree(name);
  }
  Eflt_FileTypeList *copy = eflt_FileTypeListDup(list);
  eflt_FileTypeListFree(copy);
  eflt_FileTypeListFree(list);
  return 0;
}
