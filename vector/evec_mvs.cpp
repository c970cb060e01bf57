// The layer record and the format function table: creation and deletion, the clip window and the
// slot accessors that stay with the record.
#include <cstring>
#include <utility>

#include "emsc.h"
#include "evec_layer_internal.h"
#include "owned_records.h"

namespace vec = taviron::vec;
namespace lower = taviron::lower;

namespace taviron::vec {

// Every missing slot is reported with code 1; capitals changes only the spelling at the end of the
// message, "MVS" instead of "mvs", as evec_GetCoords asks for.
void ReportMissingSlot(Eerr_ErrorReport **err, const char *reporter, const char *slot, bool capitals) {
  lower::Report(err, reporter, 1, "Invalid %s function pointer in %s", slot, capitals ? "MVS" : "mvs");
}

// Takes the plug-in's chain out of inner, so inner is empty afterwards and must not be reported
// again by the caller. The chain is joined with whatever *err already holds, and the new report
// goes on top with severity EERR_MESSAGE.
void ReportPlugin(Eerr_ErrorReport **err, lower::CalleeReport &inner, const char *reporter, int32_t code,
                  const char *slot) {
  Eerr_ErrorReport *chain = inner.Release();
  // The chain has left inner by now, so with nowhere to put it, it has to be deleted here or it
  // would leak.
  if (!err) {
    eerr_DeleteErrorReportEx(&chain);
    return;
  }
  *err = eerr_CreateErrorReport(reporter, code, EERR_MESSAGE, lower::JoinChains(chain, *err),
                                "Error returned from %s", slot);
}

} // namespace taviron::vec

namespace {

constexpr int32_t kReserved36Fourth = 11;

// Two points of two doubles: point 0 is one corner, point 1 the opposite one. The layer's extent,
// its clipBox and the boxes of the clip window all have this shape.
Egda_BaseData *NewBox() { return egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr); }

// An empty window: count 0, no boxes; null when the heap is exhausted.
ClipWind *EmptyWindow() {
  // The error of the creation stays in this local report and ends with it; callers learn of a
  // failure from the null result and report it in their own words.
  lower::CalleeReport inner;
  return evec_ClipWindCreate(0, &inner);
}

// The pointer comes by reference so that the layer's field is null afterwards. The matrix and the
// block are reached through the record, so they go before it.
template <class Work> void DeleteWork(Work *&work) {
  if (!work) return;
  egda_BaseDataDelete(work->matrix, nullptr);
  emsc_HeapFree(work->block);
  emsc_HeapFree(work);
  work = nullptr;
}

void FreeIdList(int32_t *&list, int32_t &count) {
  emsc_HeapFree(list);
  list = nullptr;
  count = 0;
}

} // namespace

extern "C" EvecFuncts *evec_EvecFunctsCreate(void) try {
  return static_cast<EvecFuncts *>(emsc_HeapMalloc(sizeof(EvecFuncts)));
} TAVIRON_GUARD_QUIET(nullptr)

extern "C" void evec_EvecFunctsDestroy(EvecFuncts *functs) try { emsc_HeapFree(functs); } TAVIRON_GUARD_QUIET_VOID

extern "C" EvecFuncts *evec_DllFuncsCreate(const char *name, Edll_Handle module, const char *lookup, void *,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // A failed lookup fills inner and is passed on. A module that merely lacks the entry point gives
  // null with no report, so the caller tells the two apart by err, not by the result.
  void *entry = edll_FindIfPresent(module, "VectorInterfaceGet", lookup, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  if (!entry) return nullptr;
  auto get = reinterpret_cast<Evec_VectorInterfaceGet>(entry);
  EvecFuncts *functs = get();
  // The table gets its own heap copy of the name, which evec_DllFuncsDestroy gives back.
  if (functs) functs->dllName = estr_Duplicate(name);
  return functs;
} TAVIRON_GUARD(err, nullptr)

extern "C" void evec_DllFuncsDestroy(EvecFuncts *functs) try {
  // Only the name is released; the table itself stays. Clearing the field lets a second call pass
  // without freeing the name again.
  if (functs && functs->dllName) {
    emsc_HeapFree(functs->dllName);
    functs->dllName = nullptr;
  }
} TAVIRON_GUARD_QUIET_VOID

extern "C" MVS *evec_MVSCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *layer = static_cast<MVS *>(emsc_HeapMalloc(sizeof(MVS)));
  if (!layer) {
    lower::Report(err, "evec_MVSCreate", 1, "Error allocating MVS");
    return nullptr;
  }
  *layer = MVS{};
  layer->bBox = NewBox();
  layer->clipWindow = EmptyWindow();
  // A record without its extent or window is no layer record: the extent is read and the window
  // tested by every drawing.
  if (!layer->bBox || !layer->clipWindow) {
    // Either of the two may be null here, since the window is requested even when the box could
    // not be made.
    egda_BaseDataDelete(layer->bBox, nullptr);
    evec_ClipWindDelete(layer->clipWindow, nullptr);
    emsc_HeapFree(layer);
    lower::Report(err, "evec_MVSCreate", 1, "Error allocating MVS");
    return nullptr;
  }
  layer->elementClass = EVEC_CLASS_ARC;
  layer->useIdLists = 1;
  layer->reserved36[3] = kReserved36Fourth;
  layer->pointBufferDistance = 0.0;
  layer->reserved48[0] = 1;
  return layer;
} TAVIRON_GUARD(err, nullptr)

extern "C" void evec_MVSDelete(MVS *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return;
  eprj_MapInfoFree(&layer->mapInfo);
  eprj_ProParametersFree(&layer->proParameters);
  egda_BaseDataDelete(layer->bBox, nullptr);
  evec_ClipWindDelete(layer->clipWindow, nullptr);
  egda_BaseDataDelete(layer->clipBox, nullptr);
  DeleteWork(layer->polyWork);
  DeleteWork(layer->regionWork);
  DeleteWork(layer->arcWork);
  // The symbology is released by the code that attaches it, before the record goes.
  emsc_HeapFree(layer->layerName);
  emsc_HeapFree(layer->openName);
  FreeIdList(layer->poly_id_list, layer->poly_id_count);
  FreeIdList(layer->arc_id_list, layer->arc_id_count);
  FreeIdList(layer->label_id_list, layer->label_id_count);
  FreeIdList(layer->node_id_list, layer->node_id_count);
  FreeIdList(layer->tic_id_list, layer->tic_id_count);
  emsc_HeapFree(layer->reserved29);
  egda_BaseDataDelete(layer->reserved30, nullptr);
  egda_BaseDataDelete(layer->searchShape, nullptr);
  // The running search queries go before their caches.
  taviron::vec::EndSearch(layer);
  // Use counts are ignored: the nodes go with the layer even if some were never returned.
  // EndSearch has freed a search node that was no longer listed and left a listed one to this
  // loop, so each node is freed once. The head is moved on before its node is freed, because next
  // lies inside the node.
  while (Evec_CacheRequestNode *node = layer->cacheRequests) {
    layer->cacheRequests = node->next;
    evec_SpatialCacheDeletePoint(node->pointCache);
    evec_SpatialCacheDeletePoly(node->polygonCache);
    evec_SpatialCacheDeletePoly(node->arcCache);
    node->pointCache = node->polygonCache = node->arcCache = nullptr;
    // The node owns its transform: evec_CacheRequest stored the pointer it was given when it made
    // the node.
    if (node->xform) exfr_XFormFree(&node->xform, nullptr);
    emsc_HeapFree(node);
  }
  emsc_HeapFree(layer);
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SetClipWindow(MVS *layer, Egda_BaseData *box, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SetClipWindow";
  lower::Clear(err);
  if (!layer) return;
  // A box that holds no two corners would clip to whatever its copy held (a missing one to the
  // single point 0, 0): it is refused and the window stays as it was.
  lower::PointView corners;
  if (!lower::ViewPoints(box, corners) || corners.n < 2) {
    lower::Report(err, kReporter, 1, "Invalid input box");
    return;
  }
  const int32_t n = layer->clipWindow && layer->clipWindow->count > 0 ? layer->clipWindow->count : 0;
  lower::CalleeReport inner;
  lower::MatrixPtr copy(NewBox());
  ClipWind *grown = copy ? evec_ClipWindCreate(n + 1, &inner) : nullptr;
  // Nothing on the layer has changed up to here, so a failure leaves the old window in force;
  // evec_SetClipWindowQuads relies on this when it takes quarters back.
  if (!grown) {
    lower::ReportChained(err, inner, kReporter, 2, "Error allocating clip window");
    return;
  }
  const lower::PointView held(*copy);
  held.Set(0, corners.X(0), corners.Y(0));
  held.Set(1, corners.X(1), corners.Y(1));
  for (int32_t i = 0; i < n; ++i) grown->boxes[i] = layer->clipWindow->boxes[i];
  grown->boxes[n] = copy.release();
  // The boxes now belong to grown. With the count at 0 the old record no longer claims them when
  // it is deleted.
  if (layer->clipWindow) layer->clipWindow->count = 0;
  evec_ClipWindDelete(layer->clipWindow, nullptr);
  layer->clipWindow = grown;
  // Made along with the first box and then kept: clearing the window does not remove it, only
  // evec_MVSDelete does.
  if (!layer->clipBox) layer->clipBox = NewBox();
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_ClearClipWindow(MVS *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return;
  // The window record stays and loses its boxes: emptying needs no memory (a window made afresh
  // could fail, and a layer without one would draw no arc or polygon).
  if (ClipWind *window = layer->clipWindow) {
    // The array is null after an earlier clearing, when the count is 0 as well.
    if (window->boxes)
      for (int32_t i = 0; i < window->count; ++i) egda_BaseDataDelete(window->boxes[i], nullptr);
    emsc_HeapFree(std::exchange(window->boxes, nullptr));
    window->count = 0;
    return;
  }
  // Reached only when the layer has no window record at all.
  if (!(layer->clipWindow = EmptyWindow())) lower::Report(err, "evec_ClearClipWindow", 1, "Error allocating clip window");
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SetClipWindowQuads(MVS *layer, double *split, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer || !layer->bBox || !split) return;
  const lower::PointView extent(*layer->bBox);
  const double x0 = extent.X(0), y0 = extent.Y(0), x1 = extent.X(1), y1 = extent.Y(1);
  const double x = split[0], y = split[1];
  // Each row is one quarter as two opposite corners. An extent of (0,0) to (10,8) split at (4,3)
  // gives (0,0)-(4,3), (4,0)-(10,3), (4,3)-(10,8) and (0,3)-(4,8).
  const double corners[4][4] = {{x0, y0, x, y}, {x, y0, x1, y}, {x, y, x1, y1}, {x0, y, x, y1}};
  static constexpr const char *kReporter = "evec_SetClipWindowQuads";
  lower::MatrixPtr work(NewBox());
  if (!work) return lower::Report(err, kReporter, 1, "Error allocating clip window");
  // The four quarters go in together: a quarter that cannot be appended takes the ones before it
  // out again, so that the window is left as it was.
  const int32_t before = layer->clipWindow && layer->clipWindow->count > 0 ? layer->clipWindow->count : 0;
  // One work box serves all four quarters, because evec_SetClipWindow copies the corners out of
  // it.
  const lower::PointView quarter(*work);
  for (const auto &c : corners) {
    quarter.Set(0, c[0], c[1]);
    quarter.Set(1, c[2], c[3]);
    lower::CalleeReport inner;
    evec_SetClipWindow(layer, work.get(), &inner);
    if (!inner) continue;
    // Takes boxes off the end until the old count is back. With 2 boxes before and the third
    // quarter failing, the count stands at 4, so boxes 3 and 2 are deleted and the first two stay.
    for (ClipWind *window = layer->clipWindow; window && window->boxes && window->count > before;) {
      --window->count;
      egda_BaseDataDelete(std::exchange(window->boxes[window->count], nullptr), nullptr);
    }
    return lower::ReportCallee(err, inner, kReporter, 1, "evec_SetClipWindow");
  }
} TAVIRON_GUARD_VOID(err)

extern "C" int32_t evec_GetCoords(MVS *layer, int32_t a, int32_t b, int32_t c, Eerr_ErrorReport **err) try {
  static constexpr vec::Forwarding kHow{"evec_GetCoords", "GetCoords", vec::Reach::Wrapped, 2};
  lower::Clear(err);
  // The slot is tested here, ahead of the forwarding, so that the message carries the capital
  // spelling.
  if (!vec::SlotOf<&EvecFuncts::GetCoords>(layer)) {
    vec::ReportMissingSlot(err, kHow.reporter, kHow.slot, true);
    return 0;
  }
  return vec::ForwardWithSlot<&EvecFuncts::GetCoords>(kHow, 0, err, layer, a, b, c);
} TAVIRON_GUARD(err, 0)

extern "C" int32_t evec_GetTextData(MVS *layer, int32_t index, int32_t word, Eerr_ErrorReport **err) try {
  // Unlike evec_GetCoords, an empty slot gives 0 without a report, and the slot writes straight
  // into the caller's err with no message chained on top.
  const auto slot = vec::SlotOf<&EvecFuncts::GetTextData>(layer);
  return slot ? slot(layer, index, word, err) : 0;
} TAVIRON_GUARD(err, 0)

TAVIRON_EVEC_SILENT(evec_CopyTextData, CopyTextData, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_IsUniversalPolygon, IsUniversalPolygon, 0)
TAVIRON_EVEC_SILENT(evec_GetColumnDomainInfo, GetColumnDomainInfo, 0, int32_t)
