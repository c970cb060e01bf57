// The warp-information record and its accessors.
#include "ewrp.h"

#include "emsc.h"
#include "guard.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace {

// A field of the record; zero (null) for a null record.
template <typename T> T Field(const Ewrp_WarpInfo *info, T Ewrp_WarpInfo::*member) {
  // T{} is 0 for the integer fields and null for the pointer fields, so the result alone does not
  // tell a null record from a stored zero.
  return info ? info->*member : T{};
}

// Stores a field of the record; nothing for a null record.
template <typename T, typename V> void Store(Ewrp_WarpInfo *info, T Ewrp_WarpInfo::*member, V value) {
  // V is deduced apart from T, so the argument converts to the field's type in this assignment. A
  // pointer field takes the address itself, and the one it held before is overwritten without
  // being released.
  if (info) info->*member = value;
}

} // namespace

extern "C" {

// The function try block spans the whole body, so the guard after it also covers a throw from the
// allocation. No constructor runs on the raw block, so the record has to stay a type that needs
// none. Pair it with ewrp_WarpInfoDelete, which hands it back to the same heap.
Ewrp_WarpInfo *ewrp_WarpInfoCreate(Eerr_ErrorReport **err) try {
  // Comes before the allocation, so that a report of a failure below is not wiped.
  lower::Clear(err);
  return static_cast<Ewrp_WarpInfo *>(emsc_HeapMalloc(sizeof(Ewrp_WarpInfo)));
}
TAVIRON_GUARD(err, nullptr)

void ewrp_WarpInfoDelete(Ewrp_WarpInfo *info) try { emsc_HeapFree(info); }
// The release has no error slot and no result, hence the quiet form without arguments. Only the
// record's own address is passed to the heap; pointers held in its fields are not followed here.
TAVIRON_GUARD_QUIET_VOID

char *ewrp_InputfilenameGet(const Ewrp_WarpInfo *info) try {
  // Returns the pointer the record holds, not a copy of the text.
  return Field(info, &Ewrp_WarpInfo::inputFilename);
}
// Empty braces fit integer and pointer results alike, so the getters can share this one form.
TAVIRON_GUARD_QUIET({})
int32_t ewrp_InputWidthGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::inputWidth); }
TAVIRON_GUARD_QUIET({})
int32_t ewrp_InputHeightGet(const Ewrp_WarpInfo *info) try {
  return Field(info, &Ewrp_WarpInfo::inputHeight);
}
TAVIRON_GUARD_QUIET({})
Eprj_ProParameters *ewrp_RefProparmGet(const Ewrp_WarpInfo *info) try {
  // The const covers the record only: the caller gets a pointer through which the parameters can
  // be changed.
  return Field(info, &Ewrp_WarpInfo::refProparm);
}
TAVIRON_GUARD_QUIET({})
int32_t ewrp_RefUnitsGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::refUnits); }
TAVIRON_GUARD_QUIET({})
void *ewrp_RefElevInfoGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::refElevInfo); }
TAVIRON_GUARD_QUIET({})
int32_t ewrp_ElevUnitsGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::elevUnits); }
TAVIRON_GUARD_QUIET({})
void *ewrp_ZavRootGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::zavRoot); }
TAVIRON_GUARD_QUIET({})
void *ewrp_ViewerConnectionGet(const Ewrp_WarpInfo *info) try {
  // The field is untyped, so the caller must cast it back to the type that was stored.
  return Field(info, &Ewrp_WarpInfo::viewerConnection);
}
TAVIRON_GUARD_QUIET({})
void *ewrp_TranslationTableGet(const Ewrp_WarpInfo *info) try {
  return Field(info, &Ewrp_WarpInfo::translationTable);
}
TAVIRON_GUARD_QUIET({})
void *ewrp_InputControlGet(const Ewrp_WarpInfo *info) try {
  return Field(info, &Ewrp_WarpInfo::inputControl);
}
TAVIRON_GUARD_QUIET({})
void *ewrp_ReferenceControlGet(const Ewrp_WarpInfo *info) try {
  return Field(info, &Ewrp_WarpInfo::referenceControl);
}
TAVIRON_GUARD_QUIET({})
void *ewrp_InputCheckGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::inputCheck); }
TAVIRON_GUARD_QUIET({})
void *ewrp_ReferenceCheckGet(const Ewrp_WarpInfo *info) try {
  return Field(info, &Ewrp_WarpInfo::referenceCheck);
}
TAVIRON_GUARD_QUIET({})
int32_t ewrp_InLiteFlagGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::inLiteFlag); }
TAVIRON_GUARD_QUIET({})
int32_t ewrp_DisplayIDGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::displayID); }
TAVIRON_GUARD_QUIET({})
int32_t ewrp_DisplayIDMagGet(const Ewrp_WarpInfo *info) try {
  // A null record gives 0 here, exactly as a stored 0 does; check the record first where 0 is a
  // meaningful ID.
  return Field(info, &Ewrp_WarpInfo::displayIDMag);
}
TAVIRON_GUARD_QUIET({})
void *ewrp_ModelInfoGet(const Ewrp_WarpInfo *info) try { return Field(info, &Ewrp_WarpInfo::modelInfo); }
TAVIRON_GUARD_QUIET({})
int32_t ewrp_InPelvimorFlagGet(const Ewrp_WarpInfo *info) try {
  // Returned as stored, not reduced to 0 or 1.
  return Field(info, &Ewrp_WarpInfo::inPelvimorFlag);
}
TAVIRON_GUARD_QUIET({})

void ewrp_RefProparmSet(Ewrp_WarpInfo *info, Eprj_ProParameters *value) try {
  Store(info, &Ewrp_WarpInfo::refProparm, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_RefUnitsSet(Ewrp_WarpInfo *info, int32_t value) try {
  Store(info, &Ewrp_WarpInfo::refUnits, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_RefElevInfoSet(Ewrp_WarpInfo *info, void *value) try {
  Store(info, &Ewrp_WarpInfo::refElevInfo, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_ElevConstantSet(Ewrp_WarpInfo *info, double value) try {
  // Touches this field alone: an elevation file name or elevation info set earlier stays in place.
  Store(info, &Ewrp_WarpInfo::elevConstant, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_ElevFilenameSet(Ewrp_WarpInfo *info, char *value) try {
  // Keeps the caller's pointer without duplicating the text, so the buffer must outlive its use
  // through the record.
  Store(info, &Ewrp_WarpInfo::elevFilename, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_ElevUnitsSet(Ewrp_WarpInfo *info, int32_t value) try {
  // Nothing is converted: a constant of 100.0 stays 100.0 when the units change.
  Store(info, &Ewrp_WarpInfo::elevUnits, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_ParseResultSet(Ewrp_WarpInfo *info, void *value) try {
  Store(info, &Ewrp_WarpInfo::parseResult, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_ModelInfoSet(Ewrp_WarpInfo *info, void *value) try {
  Store(info, &Ewrp_WarpInfo::modelInfo, value);
}
TAVIRON_GUARD_QUIET_VOID
void ewrp_ResidualsSet(Ewrp_WarpInfo *info, void *value) try {
  // To replace a pointer that is owned elsewhere, keep hold of the old one first, as it cannot be
  // recovered from the record afterwards.
  Store(info, &Ewrp_WarpInfo::residuals, value);
}
TAVIRON_GUARD_QUIET_VOID

} // extern "C"
