// Arbitrary importer tag files: the input is the tag file "fuzzimport.tag" on NORIX_ETC_PATH, with a
// plug-in file "fuzzimport.dll" on the importers' path (an empty file: nothing is loaded). Listing
// the formats and asking each for its input wildcard reads every key of the tag; a damaged,
// truncated or huge tag gives no format or no wildcard, never a crash or a leak.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "emsc.h"
#include "erfi.h"
#include "estr.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  static const std::string etc = [] {
    const std::string folder = taviron::fuzz::ScratchFile("etc"), dlls = taviron::fuzz::ScratchFile("dlls");
    mkdir(folder.c_str(), 0700);
    mkdir(dlls.c_str(), 0700);
    taviron::fuzz::WriteFile(dlls + "/fuzzimport.dll", "", 0);
    setenv("NORIX_ETC_PATH", folder.c_str(), 1);
    setenv("NORIX_RASTER_FORMAT_IMPORTERS_PATH", dlls.c_str(), 1);
    return folder;
  }();
  const std::string tag = etc + "/fuzzimport.tag";
  if (!taviron::fuzz::WriteFile(tag, data, size)) return 0;
  Estr_StringList *names = erfi_FormatNamesGet();
  for (int32_t i = 0; names && i < names->count; ++i) emsc_HeapFree(erfi_FormatGetWildcard(names->strings[i]));
  estr_StringListDelete(names, nullptr);
  return 0;
}
