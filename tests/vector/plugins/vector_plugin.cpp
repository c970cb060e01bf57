// A format plug-in that hands out its table (or, built without the entry point, nothing).
#include "evec_plugin.h"

#ifndef TAVIRON_NO_ENTRY_POINT
namespace {
EvecFuncts table{};
int32_t Count(MVS *) { return 42; }
} // namespace

extern "C" __attribute__((visibility("default"))) EvecFuncts *VectorInterfaceGet() {
  table.GetNumberArcElements = Count;
  return &table;
}
#else
extern "C" __attribute__((visibility("default"))) int NotAFormat() { return 0; }
#endif
