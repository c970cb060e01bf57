// Layer utilities: the per-layer list of spatial caches (one node per transform into cache space),
// the tolerance names, temporary layer names, file operations on layers through a format table,
// and the byte-order conversion of raw data.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "etxt.h"
#include "evec_layer_internal.h"

namespace lower = taviron::lower;

namespace {

struct ToleranceName {
  int32_t code;
  const char *name;
};
// The table ends with code 11, which has no name.
constexpr ToleranceName kTolerances[] = {{1, "Fuzzy"},   {2, "Generalize"}, {3, "NodeMatch"}, {4, "Dangle"},
                                         {5, "Ticmatch"}, {6, "Edit"},      {7, "Nodesnap"},  {8, "Weed"},
                                         {9, "Grain"},   {10, "Snap"},      {11, nullptr}};

// Temporary layer names are made from a counter that runs once per process.
constexpr int32_t kTempNameLimit = 10000;
std::atomic<int32_t> tempNameCounter{0};

void FreeNode(Evec_CacheRequestNode *node) {
  evec_SpatialCacheDeletePoint(node->pointCache);
  evec_SpatialCacheDeletePoly(node->polygonCache);
  evec_SpatialCacheDeletePoly(node->arcCache);
  if (node->xform) exfr_XFormFree(&node->xform, nullptr);
  emsc_HeapFree(node);
}

bool SearchRuns(const MVS *layer) { return layer->arcQuery || layer->polygonQuery || layer->pointQuery; }

bool Listed(const MVS *layer, const Evec_CacheRequestNode *node) {
  for (const Evec_CacheRequestNode *n = layer->cacheRequests; n; n = n->next)
    if (n == node) return true;
  return false;
}

// A node taken out of the layer's list. The running search's queries hand out each number once
// from where they stand: had they gone with the node, the next read would begin the search
// again and find its matches twice. So a node a search reads stays the search's until the search
// ends (EndSearch); any other goes now.
void Unlisted(MVS *layer, Evec_CacheRequestNode *node) {
  if (layer->searchCache == node) {
    if (SearchRuns(layer)) return;
    layer->searchCache = nullptr;
  }
  FreeNode(node);
}

// The slot's failure chained beneath the reporter's message; an empty slot reported.
template <class Slot, class... A>
void CallFileSlot(Slot slot, const char *reporter, int32_t missingCode, const char *missing, int32_t failedCode,
                  const char *failed, Eerr_ErrorReport **err, A... args) {
  if (!slot) {
    lower::Report(err, reporter, missingCode, "%s", missing);
    return;
  }
  lower::CalleeReport inner;
  slot(args..., &inner);
  if (inner) lower::ReportChained(err, inner, reporter, failedCode, "%s", failed);
}

} // namespace

namespace taviron::vec {

Evec_CacheRequestNode *SearchNode(MVS *layer, _exfr_XForm *xform) {
  if (layer->searchCache && SearchRuns(layer) && !Listed(layer, layer->searchCache)) return layer->searchCache;
  return evec_CacheRequest(layer, xform);
}

void EndSearch(MVS *layer) {
  evec_SpatialCacheQueryDeletePoly(std::exchange(layer->arcQuery, nullptr));
  evec_SpatialCacheQueryDeletePoly(std::exchange(layer->polygonQuery, nullptr));
  evec_SpatialCacheQueryDeletePoint(std::exchange(layer->pointQuery, nullptr));
  if (layer->searchCache && !Listed(layer, layer->searchCache)) FreeNode(std::exchange(layer->searchCache, nullptr));
}

} // namespace taviron::vec

extern "C" {

Evec_CacheRequestNode *evec_CacheRequest(MVS *layer, _exfr_XForm *xform) try {
  if (!layer) return nullptr;
  Evec_CacheRequestNode **tail = &layer->cacheRequests;
  for (Evec_CacheRequestNode *node = layer->cacheRequests; node; node = node->next) {
    if (exfr_XFormIsSame(node->xform, xform, nullptr)) {
      ++node->useCount;
      return node;
    }
    tail = &node->next;
  }
  auto *node = static_cast<Evec_CacheRequestNode *>(emsc_HeapMalloc(sizeof(Evec_CacheRequestNode)));
  if (!node) return nullptr;
  node->xform = xform;
  node->useCount = 1;
  *tail = node;
  return node;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t evec_CacheReturn(MVS *layer, Evec_CacheRequestNode *node) try {
  if (!layer || !node) return 0;
  for (Evec_CacheRequestNode **link = &layer->cacheRequests; *link; link = &(*link)->next) {
    if (*link != node) continue;
    if (--node->useCount <= 0) {
      *link = node->next;
      Unlisted(layer, node);
    }
    return 1;
  }
  return 0;
} TAVIRON_GUARD_QUIET(0)

void evec_CacheDelete(MVS *layer) try {
  if (!layer) return;
  while (Evec_CacheRequestNode *node = layer->cacheRequests) {
    layer->cacheRequests = node->next;
    Unlisted(layer, node);
  }
} TAVIRON_GUARD_QUIET_VOID

int32_t evec_ToleranceNameToCode(const char *name) try {
  if (!name) return -1;
  for (const ToleranceName &entry : kTolerances)
    if (entry.name && etxt_Text_strcmp(entry.name, name) == 0) return entry.code;
  return -1;
} TAVIRON_GUARD_QUIET(-1)

char *evec_ToleranceCodeToName(int32_t code) try {
  for (const ToleranceName &entry : kTolerances)
    if (entry.code == code) return entry.name ? estr_Duplicate(entry.name) : nullptr;
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

char *evec_TmpLayerNameCreate(void) try {
  for (;;) {
    int32_t number = tempNameCounter.load();
    do {
      if (number >= kTempNameLimit) return nullptr;
    } while (!tempNameCounter.compare_exchange_weak(number, number + 1));
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "EVEC%d", static_cast<int>(number));
    char *name = efio_TempNameInTmpdir(prefix);
    if (!name) return nullptr;
    char *shape = estr_Sprintf(nullptr, "%s.shp", nullptr, name);
    if (!shape) {
      emsc_HeapFree(name);
      return nullptr;
    }
    const int32_t exists = efio_FileExists(shape, nullptr);
    emsc_HeapFree(shape);
    if (!exists) return name;
    emsc_HeapFree(name);
  }
} TAVIRON_GUARD_QUIET(nullptr)

int32_t evec_LayerExists(EvecFuncts *functs, const char *name) try {
  return functs && functs->LayerExists ? functs->LayerExists(name) : 0;
} TAVIRON_GUARD_QUIET(0)

void evec_LayerDelete(EvecFuncts *functs, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  CallFileSlot(functs ? functs->FileDelete : nullptr, "evec_LayerDelete", 15489, "Invalid FileDelete function pointer.",
               15498, "Error returned from LayerDelete.", err, name);
} TAVIRON_GUARD_VOID(err)

void evec_LayerCopy(EvecFuncts *functs, const char *name, const char *newName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  CallFileSlot(functs ? functs->LayerCopy : nullptr, "evec_LayerCopy", 15532, "Invalid LayerCopy function pointer.",
               15541, "Error returned from LayerCopy.", err, name, newName);
} TAVIRON_GUARD_VOID(err)

void evec_LayerRename(EvecFuncts *functs, const char *name, const char *newName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  CallFileSlot(functs ? functs->LayerRename : nullptr, "evec_LayerRename", 15576,
               "Invalid LayerRename function pointer.", 15585, "Error returned from LayerRename.", err, name, newName);
} TAVIRON_GUARD_VOID(err)

void evec_SwapDataToHost(const void *source, void *target, int32_t byteOrder, int32_t byteCount, int32_t wordSize,
                         Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SwapDataToHost";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, kReporter, 15229, "NULL source");
    return;
  }
  if (!target || byteCount <= 0) return;
  const auto *from = static_cast<const uint8_t *>(source);
  auto *to = static_cast<uint8_t *>(target);
  if (wordSize == 1 || byteOrder == 1) {
    if (to != from) std::memmove(to, from, static_cast<size_t>(byteCount));
    return;
  }
  if (byteOrder != 0) {
    lower::Report(err, kReporter, 15283, "Unknown source byte order");
    return;
  }
  if (wordSize <= 0) return;
  // Whole words only: a trailing part word (outside the caller's contract) is left untouched. A
  // buffer converted in place has each word reversed where it stands, not read back half written.
  for (int32_t offset = 0; byteCount - offset >= wordSize; offset += wordSize) {
    if (to == from)
      std::reverse(to + offset, to + offset + wordSize);
    else
      std::reverse_copy(from + offset, from + offset + wordSize, to + offset);
  }
} TAVIRON_GUARD_VOID(err)

void evec_SwapDataToFile(const void *source, void *target, int32_t byteOrder, int32_t byteCount, int32_t wordSize,
                         Eerr_ErrorReport **err) try {
  evec_SwapDataToHost(source, target, byteOrder, byteCount, wordSize, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
