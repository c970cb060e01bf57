// Whole files of arbitrary bytes read as the address file of a published memory block: a record
// of the one live block or a report, never a crash and never another address. The seeds are
// numbers, signs, blanks, long digit runs and text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "empu.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  // HOME is the scratch folder; one block stays published for the whole run.
  static Empu_SharedMemory *const live = [] {
    setenv("HOME", taviron::fuzz::ScratchDirectory().c_str(), 1);
    return empu_SharedMemoryCreate("live", 16, nullptr);
  }();
  if (!live) __builtin_trap();
  if (!taviron::fuzz::WriteFile(taviron::fuzz::ScratchFile("addr"), data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Empu_SharedMemory *opened = empu_SharedMemoryOpen("addr", &err);
  if (opened) {
    if (opened->address != live->address || opened->owner != 0 || err) __builtin_trap();
    empu_SharedMemoryClose(opened, nullptr);
  } else if (!err) {
    __builtin_trap();  // a failure always says why
  }
  eerr_DeleteErrorReportEx(&err);
  return 0;
}
