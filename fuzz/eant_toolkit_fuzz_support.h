// What the fuzz targets over the annotation package, and over the packages that stand on it,
// share: the toolkit with the package started, and reports dropped.
#ifndef TAVIRON_FUZZ_EANT_TOOLKIT_FUZZ_SUPPORT_H
#define TAVIRON_FUZZ_EANT_TOOLKIT_FUZZ_SUPPORT_H

#include <cstdlib>

#include "eant_init.h"
#include "eerr.h"
#include "eint.h"
#include "fuzz_support.h"

namespace taviron::fuzz {

// Deletes the report a call left (the targets look at results, not at messages).
inline void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

// The toolkit with the annotation package started. The preferences and symbol folders are the
// scratch folder (a new layer looks for the default styles file there), so that no target reads
// the user's own.
inline Eint_InitToolkitData *AnnotationToolkit() {
  setenv("NORIX_PREFERENCES_PATH", ScratchDirectory().c_str(), 1);
  setenv("NORIX_SYMBOL_PATH", ScratchDirectory().c_str(), 1);
  Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
  eant_Init(toolkit, nullptr);
  return toolkit;
}

} // namespace taviron::fuzz

#endif
