// The tablet capability file: arbitrary "digcap.wk" text is read entry by entry, every field the
// tablet uses is looked up, and the first entry is opened as a tablet on a device that does not
// exist, so that its commands, formats, buttons and template are all built (and refused) first.
#include "etab.h"

#include "emsc.h"
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Free(char **formats) {
  if (!formats) return;
  for (char **at = formats; *at; ++at) emsc_HeapFree(*at);
  emsc_HeapFree(formats);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 20000) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  const std::string path = taviron::fuzz::ScratchFile("digcap.wk");
  if (!taviron::fuzz::WriteFile(path, text.data(), text.size())) std::abort();
  FILE *file = std::fopen(path.c_str(), "r");
  if (!file) std::abort();
  static const char *const kStrings[] = {"is", "sh", "pr", "sm", "pm", "br", "r1", "ky", "kc", "bi", "tk", "tn"};
  for (int entries = 0; entries < 64; ++entries) {
    Eerr_ErrorReport *err = nullptr;
    char *entry = etab_GetNewEntry(file, &err);
    eerr_DeleteErrorReportEx(&err);
    if (!entry) break;
    const size_t length = std::strlen(entry);
    if (length == 0 || entry[length - 1] != ':') std::abort(); // every entry ends its last field
    for (const char *name : kStrings) {
      char *value = etab_GetString(entry, name, &err);
      eerr_DeleteErrorReportEx(&err);
      if (value && std::strlen(value) > 1023) std::abort();
      emsc_HeapFree(value);
    }
    for (const char *name : {"dr", "nx", "ny"}) {
      etab_GetNumber(name, entry, &err);
      eerr_DeleteErrorReportEx(&err);
    }
    etab_GetFlag("st", entry);
    etab_GetFlag("mk", entry);
    int32_t dr = 0;
    Free(etab_GetTabletFormats(entry, nullptr, &dr, &err));
    eerr_DeleteErrorReportEx(&err);
    emsc_HeapFree(entry);
  }
  std::fclose(file);
  setenv("NORIX_ETC_PATH", taviron::fuzz::ScratchDirectory().c_str(), 1);
  Eerr_ErrorReport *err = nullptr;
  const std::string device = taviron::fuzz::ScratchFile("no-such-device");
  if (etab_OpenTablet("", device.c_str(), 0, &err)) std::abort(); // the device never opens
  if (!err) std::abort();
  eerr_DeleteErrorReportEx(&err);
  return 0;
}
