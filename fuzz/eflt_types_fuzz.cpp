// Arbitrary type tables of a file-filter plug-in: the plug-in of this target (plugins/
// eflt_types_plugin.cpp) hands its instance titles and its FileFilterGetTypes tables (any type
// count and column count, strings missing, unknown words) from the input, and the registry's
// load operation converts them: filters and types, or a refused table with a log line, never a
// read past the table or a leak. The filters registered are forgotten after each input.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "eflt.h"
#include "eflt_internal.h"
#include "esmg.h"
#include "fuzz_support.h"

// Defined by the build (taviron_tree_paths in the top CMakeLists.txt).
extern const char TAVIRON_FUZZ_TYPES_PLUGIN[];

namespace {

int32_t Quiet(int32_t, const char *, Eerr_ErrorReport **) { return 1; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  using Setter = void (*)(const uint8_t *, size_t);
  static void *handle = dlopen(TAVIRON_FUZZ_TYPES_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  static Setter setInput = handle ? reinterpret_cast<Setter>(dlsym(handle, "FuzzInputSet")) : nullptr;
  if (!setInput) std::abort();
  static const bool prepared = [] {
    unsetenv("NORIX_FILE_FILTERS_PATH");
    setenv("NORIX_PREFERENCES_PATH", taviron::fuzz::ScratchDirectory().c_str(), 1);
    return true;
  }();
  (void)prepared;
  esmg_SetLogFunction(&Quiet);
  setInput(data, size);
  Eerr_ErrorReport *err = nullptr;
  eflt_DLLLoad("fuzz", handle, TAVIRON_FUZZ_TYPES_PLUGIN, 1, &err);
  eerr_DeleteErrorReportEx(&err);
  taviron::eflt::ForgetFilters();
  return 0;
}
