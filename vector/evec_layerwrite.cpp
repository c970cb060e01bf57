// Writing a layer back to its files with its tolerances, and the layer-level forwarders: the
// projection, tolerances, flushing and undoing edits, workspaces, extents.
#include <cstring>

#include "emsc.h"
#include "etxt.h"
#include "evec_layer_internal.h"

namespace lower = taviron::lower;
namespace vec = taviron::vec;

// accessor, slot, reach, code of a plug-in's failure, result of an empty slot, argument types
TAVIRON_EVEC_ACCESSOR(evec_DetermineLayerType, DetermineLayerType, PassCapitals, 0, 0, const char *)
TAVIRON_EVEC_ACCESSOR(evec_MapProjRead, MapProjRead, Wrapped, 2, 0, const char *, Eprj_MapInfo *, void *)
TAVIRON_EVEC_ACCESSOR(evec_Flush, Flush, Wrapped, 2, 0)
TAVIRON_EVEC_ACCESSOR(evec_UndoLastEdit, UndoLastEdit, Wrapped, 2, 0)
TAVIRON_EVEC_ACCESSOR(evec_CreateWorkSpace, CreateWorkSpace, Unguarded, 2, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_GetTolerance, GetTolerance, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_SetTolerance, SetTolerance, 0, int32_t, double)
TAVIRON_EVEC_SILENT(evec_LayerSaveAsFileTypes, LayerSaveAsFileTypes, 0)

namespace {


// The extent of GetMaxTicsExtent or GetMaxLabelsExtent: an empty slot and the plug-in's failure
// are messages (severity 0), and the plug-in's result is returned either way.
template <auto Member> Evec_Bbox *MaxExtent(MVS *layer, const char *reporter, const char *slotName, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const auto slot = vec::SlotOf<Member>(layer);
  if (!slot) {
    if (err) *err = eerr_CreateErrorReport(reporter, 1, EERR_MESSAGE, *err, "%s undefined", slotName);
    return nullptr;
  }
  lower::CalleeReport inner;
  Evec_Bbox *extent = slot(layer, &inner);
  if (inner) vec::ReportPlugin(err, inner, reporter, 1, slotName);
  return extent;
}

bool SameName(const char *a, const char *b) { return a == b || (a && b && etxt_Text_strcmp(a, b) == 0); }

} // namespace

extern "C" {

int32_t evec_DirectoryIsWorkSpace(MVS *layer, int32_t directory, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const auto slot = vec::SlotOf<&EvecFuncts::DirectoryIsWorkSpace>(layer);
  return slot ? slot(layer, directory, err) : 1;
} TAVIRON_GUARD(err, 0)

Evec_Bbox *evec_GetMaxTicsExtent(MVS *layer, Eerr_ErrorReport **err) try {
  return MaxExtent<&EvecFuncts::GetMaxTicsExtent>(layer, "evec_GetMaxTicsExtent", "GetMaxTicsExtent", err);
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *evec_GetMaxLabelsExtent(MVS *layer, Eerr_ErrorReport **err) try {
  return MaxExtent<&EvecFuncts::GetMaxLabelsExtent>(layer, "evec_GetMaxLabelsExtent", "GetMaxLabelsExtent", err);
} TAVIRON_GUARD(err, nullptr)

Evec_Bbox *evec_GetBbox(MVS *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer || !layer->bBox) {
    lower::Report(err, "evec_GetBbox", 1, "Invalid input layer");
    return nullptr;
  }
  lower::CalleeReport inner;
  Evec_Bbox *box = evec_BboxCreate(&inner);
  if (!box) {
    lower::ReportCallee(err, inner, "evec_GetBbox", 2, "evec_BboxCreate");
    return nullptr;
  }
  evec_BboxCopy(box, layer->bBox, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, "evec_GetBbox", 3, "evec_BboxCopy");
    evec_BboxDelete(box, nullptr);
    return nullptr;
  }
  return box;
} TAVIRON_GUARD(err, nullptr)

void evec_LayerWrite(MVS *layer, const char *name, int32_t value1, int32_t value2, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_LayerWrite";
  lower::Clear(err);
  const auto write = vec::SlotOf<&EvecFuncts::LayerWrite>(layer);
  if (!write) {
    vec::ReportMissingSlot(err, kReporter, "LayerWrite");
    return;
  }
  const char *target = name ? name : layer->layerName;
  const bool renamed = !SameName(target, layer->layerName);
  // The record's new name is made before anything is written: a layer written under a name the
  // record could not take would be reported as not written.
  lower::HeapPtr<char> copy(renamed && target ? estr_Duplicate(target) : nullptr);
  if (renamed && target && !copy) {
    lower::Report(err, kReporter, 3, "Out of memory");
    return;
  }
  if (layer->writeState > 1 || renamed) {
    // The target name goes to the slot as a token it reads back with evec_TokenPointer.
    const int32_t token = target ? evec_TokenLend(target) : 0;
    if (target && !token) {
      lower::Report(err, kReporter, 3, "Out of memory");
      return;
    }
    lower::CalleeReport inner;
    write(layer, token, value1, value2, &inner);
    evec_TokenReturn(token);
    if (inner) {
      vec::ReportPlugin(err, inner, kReporter, 2, "LayerWrite");
      return;
    }
  }
  if (renamed) emsc_HeapFree(std::exchange(layer->layerName, copy.release()));
  if (const auto set = vec::SlotOf<&EvecFuncts::SetTolerance>(layer)) {
    set(layer, 7, layer->nodeSnap);
    set(layer, 10, layer->snap);
    set(layer, 8, layer->weed);
    set(layer, 9, layer->grain);
  }
  layer->writeState = 1;
} TAVIRON_GUARD_VOID(err)

} // extern "C"
