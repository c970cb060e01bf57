// The warp-information record and its accessors.
#include "ewrp.h"

#include "emsc.h"
#include "guard.h"
#include "internal.h"

namespace lower = taviron::lower;

extern "C" {

Ewrp_WarpInfo *ewrp_WarpInfoCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return static_cast<Ewrp_WarpInfo *>(emsc_HeapMalloc(sizeof(Ewrp_WarpInfo)));
} TAVIRON_GUARD(err, nullptr)

void ewrp_WarpInfoDelete(Ewrp_WarpInfo *info) try { emsc_HeapFree(info); } TAVIRON_GUARD_QUIET_VOID

char *ewrp_InputfilenameGet(const Ewrp_WarpInfo *info) try { return info->inputFilename; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_InputWidthGet(const Ewrp_WarpInfo *info) try { return info->inputWidth; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_InputHeightGet(const Ewrp_WarpInfo *info) try { return info->inputHeight; } TAVIRON_GUARD_QUIET({})
Eprj_ProParameters *ewrp_RefProparmGet(const Ewrp_WarpInfo *info) try { return info->refProparm; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_RefUnitsGet(const Ewrp_WarpInfo *info) try { return info->refUnits; } TAVIRON_GUARD_QUIET({})
void *ewrp_RefElevInfoGet(const Ewrp_WarpInfo *info) try { return info->refElevInfo; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_ElevUnitsGet(const Ewrp_WarpInfo *info) try { return info->elevUnits; } TAVIRON_GUARD_QUIET({})
void *ewrp_ZavRootGet(const Ewrp_WarpInfo *info) try { return info->zavRoot; } TAVIRON_GUARD_QUIET({})
void *ewrp_ViewerConnectionGet(const Ewrp_WarpInfo *info) try { return info->viewerConnection; } TAVIRON_GUARD_QUIET({})
void *ewrp_TranslationTableGet(const Ewrp_WarpInfo *info) try { return info->translationTable; } TAVIRON_GUARD_QUIET({})
void *ewrp_InputControlGet(const Ewrp_WarpInfo *info) try { return info->inputControl; } TAVIRON_GUARD_QUIET({})
void *ewrp_ReferenceControlGet(const Ewrp_WarpInfo *info) try { return info->referenceControl; } TAVIRON_GUARD_QUIET({})
void *ewrp_InputCheckGet(const Ewrp_WarpInfo *info) try { return info->inputCheck; } TAVIRON_GUARD_QUIET({})
void *ewrp_ReferenceCheckGet(const Ewrp_WarpInfo *info) try { return info->referenceCheck; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_InLiteFlagGet(const Ewrp_WarpInfo *info) try { return info->inLiteFlag; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_DisplayIDGet(const Ewrp_WarpInfo *info) try { return info->displayID; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_DisplayIDMagGet(const Ewrp_WarpInfo *info) try { return info->displayIDMag; } TAVIRON_GUARD_QUIET({})
void *ewrp_ModelInfoGet(const Ewrp_WarpInfo *info) try { return info->modelInfo; } TAVIRON_GUARD_QUIET({})
int32_t ewrp_InPelvimorFlagGet(const Ewrp_WarpInfo *info) try { return info->inPelvimorFlag; } TAVIRON_GUARD_QUIET({})

void ewrp_RefProparmSet(Ewrp_WarpInfo *info, Eprj_ProParameters *value) try { info->refProparm = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_RefUnitsSet(Ewrp_WarpInfo *info, int32_t value) try { info->refUnits = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_RefElevInfoSet(Ewrp_WarpInfo *info, void *value) try { info->refElevInfo = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_ElevConstantSet(Ewrp_WarpInfo *info, double value) try { info->elevConstant = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_ElevFilenameSet(Ewrp_WarpInfo *info, char *value) try { info->elevFilename = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_ElevUnitsSet(Ewrp_WarpInfo *info, int32_t value) try { info->elevUnits = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_ParseResultSet(Ewrp_WarpInfo *info, void *value) try { info->parseResult = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_ModelInfoSet(Ewrp_WarpInfo *info, void *value) try { info->modelInfo = value; } TAVIRON_GUARD_QUIET_VOID
void ewrp_ResidualsSet(Ewrp_WarpInfo *info, void *value) try { info->residuals = value; } TAVIRON_GUARD_QUIET_VOID

} // extern "C"
