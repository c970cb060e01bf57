// Global memory of the Windows kernel over the C heap.
#include "ewin_global.h"

#include "guard.h"

#include <cstdlib>

extern "C" {

void *ewin_GlobalAlloc(uint32_t flags, size_t bytes) try {
  if (flags & ~(EWIN_GMEM_FIXED | EWIN_GMEM_ZEROINIT)) return nullptr;
  const size_t size = bytes ? bytes : 1;
  return (flags & EWIN_GMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
} TAVIRON_GUARD_QUIET(nullptr)

void *ewin_GlobalFree(void *block) try {
  std::free(block);
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
