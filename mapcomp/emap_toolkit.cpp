// The map-composition package's share of the toolkit record.
#include "emap.h"

#include "emif.h"
#include "emsc.h"
#include "guard.h"
#include "registry.h"

namespace {

// The plot-file-header design in word 3 of the toolkit record, destroyed at the application's end.
void FreePackageData(Eint_InitToolkitData *toolkit) {
  Eerr_ErrorReport *fresh = nullptr;
  emap_ToolkitClose(toolkit, &fresh);
  eerr_DeleteErrorReportEx(&fresh);
}
constexpr taviron::lower::ToolkitTeardown kTeardown{&FreePackageData};
const taviron::lower::KindRegistration kTeardownEntry(taviron::lower::kToolkitTeardowns.name, 0, "mapcomp",
                                                      &kTeardown);

} // namespace

extern "C" {

void emap_ToolkitClose(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  if ((err && *err) || !toolkit || !toolkit->plotFileHeader) return;
  emif_DesignDestroy(static_cast<Emif_Design *>(*toolkit->plotFileHeader));
  emsc_HeapFree(toolkit->plotFileHeader);
  toolkit->plotFileHeader = nullptr;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
