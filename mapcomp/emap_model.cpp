// The composition model: compositions, frames, layers and their kind records, the lists and the
// colour planes.
#include "emap.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "emap_annotation_internal.h"
#include "emap_kinds_internal.h"
#include "emsc.h"
#include "internal.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;

// Also the limit in emap_RootFrameNameGet, which writes at most 255 characters and the closing
// null, so the caller's root buffer must hold 256 bytes.
constexpr size_t kNameSize = 256;

// n zero-filled records; null for n of 0 or less or when the heap cannot hold them.
template <class Record> Record *NewArray(int32_t n) {
  // The division keeps the byte count within int32_t without overflowing. For 8-byte records n may
  // be at most 268435455, which makes 2147483640 bytes; one more returns null as if memory had run
  // out.
  if (n <= 0 || static_cast<size_t>(n) > std::numeric_limits<int32_t>::max() / sizeof(Record)) return nullptr;
  return static_cast<Record *>(emsc_HeapMalloc(static_cast<size_t>(n) * sizeof(Record)));
}

// The creators' result: a failed allocation of n > 0 records is reported.
template <class Record>
Record *Made(Record *records, int32_t n, const char *reporter, Eerr_ErrorReport **err) {
  // A null for n of 0 or less stays unreported, so a caller of the creators tells an empty request
  // from a failure by the error slot.
  if (!records && n > 0) lower::Report(err, reporter, 1, "Out of memory");
  return records;
}

char *NewNameBuffer() { return static_cast<char *>(emsc_HeapMalloc(kNameSize)); }

// n records, each with the name buffers its members name; null (all released) when memory runs out.
template <class Record, class... Names>
Record *NewRecordsWithNames(int32_t n, void (*release)(Record *, int32_t, Eerr_ErrorReport **),
                            Names... names) {
  Record *records = NewArray<Record>(n);
  if (!records) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    // ok carries a failure through the fold: after one buffer fails, the record's remaining names
    // are not allocated and stay null.
    bool ok = true;
    ((ok = ok && ((records[i].*names) = NewNameBuffer()) != nullptr), ...);
    if (!ok) {
      // The release runs over all n records, even those the loop has not reached. It depends on
      // the zero fill of NewArray, which leaves their pointers null. No slot is passed because
      // Made reports the failure.
      release(records, n, nullptr);
      return nullptr;
    }
  }
  return records;
}

void FreeString(Emap_String &text) {
  emsc_HeapFreeEx(&text.string);
  text.count = 0;
}

void FreeMatrix(Egda_BaseData *&matrix) {
  egda_BaseDataDelete(matrix, nullptr);
  matrix = nullptr;
}

void FreeAnnotation(Emap_AnnotationLayer *&annotation) {
  emap_AnnotationLayerFree(annotation, 1, nullptr);
  annotation = nullptr;
}

// A report of a release that goes on: the first one made is kept in the slot.
void KeepFirst(Eerr_ErrorReport **err, lower::CalleeReport &inner) {
  if (err && *err) return;
  lower::PassOn(err, inner);
}

// Releases one node's kind record: an unknown kind is reported and its record left alone.
void FreeLayerData(Emap_Layer &node, Eerr_ErrorReport **err) {
  if (!node.data) return;
  const emap::KindFunctions *kind = emap::FindLayerKind(node.kind);
  auto release = lower::SlotOf(kind, &emap::KindFunctions::free);
  if (!release) {
    if (!(err && *err)) lower::Report(err, "emap_LayerFree", 1, "Invalid layer kind %d", node.kind);
    return;
  }
  // The release gets a slot of its own because the layer free functions start by clearing the one
  // they are given; passing err would wipe a report kept from an earlier node.
  lower::CalleeReport inner;
  release(node.data, 1, &inner);
  node.data = nullptr;
  KeepFirst(err, inner);
}

// Releases what one frame owns, and the frame (not the frames after it, nor its nested chain).
void FreeOneFrame(Emap_Frame *frame, Eerr_ErrorReport **err) {
  emsc_HeapFreeEx(&frame->name);
  efga_PolynomialDelete(frame->transformation, nullptr);
  frame->transformation = nullptr;
  exfr_XFormFree(&frame->transform, nullptr);
  eprj_ProParametersFree(&frame->projection);
  eprj_MapInfoFree(&frame->mapInfo);
  lower::CalleeReport inner;
  // The list is passed as an array of one: emap_LayerFree releases the head together with the
  // nodes chained behind it.
  emap_LayerFree(frame->layers, 1, &inner);
  frame->layers = nullptr;
  KeepFirst(err, inner);
  FreeAnnotation(frame->annotation);
  FreeString(frame->paperUnits);
  FreeString(frame->mapUnits);
  emsc_HeapFreeEx(&frame->auxiliary);
  emsc_HeapFree(frame);
}

// Terra model layers do not count as raster here, yet emap_NonRasterLayerSearch passes over them
// too, so they belong to neither group.
bool IsRaster(Emap_LayerKind kind) {
  return kind == EMAP_TRUECOLOR_LAYER || kind == EMAP_GREYSCALE_LAYER || kind == EMAP_PSEUDOCOLOR_LAYER;
}

struct PlaneName {
  uint32_t bit;
  const char *name;
};
constexpr PlaneName kPlaneNames[] = {{EMAP_BLACK, "Black"},   {EMAP_CYAN, "Cyan"}, {EMAP_MAGENTA, "Magenta"},
                                     {EMAP_YELLOW, "Yellow"}, {EMAP_RED, "Red"},   {EMAP_GREEN, "Green"},
                                     {EMAP_BLUE, "Blue"}};

} // namespace

extern "C" {

// ---- Creation -----------------------------------------------------------------------------------

Emap_Composition *emap_CompositionCreate(const char *name, Eint_InitToolkitData *toolkit, double width,
                                         double height, const char *units, int32_t red, int32_t green,
                                         int32_t blue, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_CompositionCreate";
  lower::Clear(err);
  // From here on an early return deletes the partly built composition. emap_CompositionDelete can
  // take it half made because the members not yet set are still zero.
  lower::Owned<Emap_Composition, emap_CompositionDelete> composition(NewArray<Emap_Composition>(1));
  if (!composition || !(composition->annotation = emap_AnnotationLayerCreate(1, nullptr)) ||
      !emif_EmifStringFromString(&composition->units, units)) {
    lower::Report(err, kReporter, 1, "Out of memory");
    return nullptr;
  }
  composition->width = width;
  composition->height = height;
  composition->background = {red, green, blue};
  composition->modified = 1;
  if (name) {
    if (!(composition->name = estr_Duplicate(name))) {
      lower::Report(err, kReporter, 1, "Out of memory");
      return nullptr;
    }
    if (emap::CreateNewAnnotation(composition.get(), toolkit, err) != 0) return nullptr;
  }
  return composition.release();
} TAVIRON_GUARD(err, nullptr)

Emap_Frame *emap_FrameCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Emap_Frame *frames = Made(NewArray<Emap_Frame>(n), n, __func__, err);
  if (!frames) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    frames[i].orientedToMapSystem = 1;
    if (!(frames[i].name = NewNameBuffer())) {
      // Cleaned up by hand because the frames share one block, while emap_FrameFree walks next and
      // frees one frame at a time. If the buffer for frame 2 fails, the names of frames 0 and 1
      // are freed, then the block.
      for (int32_t j = 0; j < i; ++j) emsc_HeapFree(frames[j].name);
      emsc_HeapFree(frames);
      return Made<Emap_Frame>(nullptr, n, __func__, err);
    }
  }
  return frames;
} TAVIRON_GUARD(err, nullptr)

Emap_Layer *emap_LayerCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Made(NewArray<Emap_Layer>(n), n, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Emap_TrueColorLayer *emap_TrueColorLayerCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Made(NewRecordsWithNames(n, emap_TrueColorLayerFree, &Emap_TrueColorLayer::redName,
                                  &Emap_TrueColorLayer::greenName, &Emap_TrueColorLayer::blueName),
              n, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Emap_GreyScaleLayer *emap_GreyScaleLayerCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Made(NewRecordsWithNames(n, emap_GreyScaleLayerFree, &Emap_GreyScaleLayer::name), n, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Emap_PseudoColorLayer *emap_PseudoColorLayerCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Made(NewRecordsWithNames(n, emap_PseudoColorLayerFree, &Emap_PseudoColorLayer::name), n, __func__,
              err);
} TAVIRON_GUARD(err, nullptr)

Emap_VectorLayer *emap_VectorLayerCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Made(NewRecordsWithNames(n, emap_VectorLayerFree, &Emap_VectorLayer::name), n, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Emap_AnnotationLayer *emap_AnnotationLayerCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Made(NewRecordsWithNames(n, emap_AnnotationLayerFree, &Emap_AnnotationLayer::name), n, __func__,
              err);
} TAVIRON_GUARD(err, nullptr)

Emap_TerraModelLayer *emap_TerraModelLayerCreate(int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // No name buffers are made here, unlike the other layer kinds: projectName and paletteName stay
  // null until something is assigned, so code that reads a new record must test them.
  return Made(NewArray<Emap_TerraModelLayer>(n), n, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Emap_LookupTable *emap_LookupTableCreate(int32_t n, int32_t m, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (n < 0 || m <= 0) {
    lower::Report(err, __func__, 2, "Invalid lookup table size %d x %d", n, m);
    return nullptr;
  }
  Emap_LookupTable *table = NewArray<Emap_LookupTable>(1);
  if (!table) return Made<Emap_LookupTable>(nullptr, 1, __func__, err);
  table->weights = NewArray<double>(m);
  table->tables = n > 0 ? NewArray<int32_t *>(n) : nullptr;
  bool ok = table->weights && (n == 0 || table->tables);
  for (int32_t i = 0; ok && i < n; ++i) ok = (table->tables[i] = NewArray<int32_t>(m)) != nullptr;
  if (!ok) {
    // The count goes in as an argument because tableCount is not set yet. Tables the loop did not
    // reach are null from the zero fill, and when the pointer array itself is missing the count is
    // 0.
    emap_LookupTableFree(table, table->tables ? n : 0);
    return Made<Emap_LookupTable>(nullptr, 1, __func__, err);
  }
  for (int32_t j = 0; j < m; ++j) table->weights[j] = 1.0;
  // count is the length of each table and tableCount the number of tables: n of 3 and m of 256
  // give three tables of 256 zeros and one array of 256 weights of 1.0. The caller has to hand the
  // table count back to emap_LookupTableFree.
  table->count = m;
  table->tableCount = n;
  return table;
} TAVIRON_GUARD(err, nullptr)

// ---- Release ------------------------------------------------------------------------------------

void emap_CompositionDelete(Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!composition) return;
  // A verification's correction run may still hold the composition as its context.
  lower::ForgetCorrectionContext(composition);
  FreeAnnotation(composition->annotation);
  emsc_HeapFreeEx(&composition->name);
  FreeString(composition->units);
  // Every frame is released; the first failure is the one reported.
  lower::CalleeReport inner;
  while (Emap_Frame *frame = composition->frames) {
    // The head is unlinked before it is freed, since emap_FrameFree follows next and would
    // otherwise release the whole list in one call. Moving the list head first also means the
    // composition does not point at a released frame.
    composition->frames = frame->next;
    if (frame->next) frame->next->previous = nullptr;
    frame->next = nullptr;
    lower::CalleeReport one;
    emap_FrameFree(frame, &one);
    if (one && !inner) lower::PassOn(&inner, one);
  }
  if (inner) {
    lower::ReportChained(err, inner, "emap_CompositionDelete", 1, "Error Cannot Free Frames");
    return;
  }
  emsc_HeapFree(composition);
} TAVIRON_GUARD_VOID(err)

void emap_FrameFree(Emap_Frame *frame, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  while (frame) {
    // Read before the call, because FreeOneFrame frees the memory that holds next.
    Emap_Frame *next = frame->next;
    FreeOneFrame(frame, err);
    frame = next;
  }
} TAVIRON_GUARD_VOID(err)

void emap_LayerFree(Emap_Layer *layers, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers) return;
  // layers is one block of n elements, and each element may head a chain of nodes that are heap
  // blocks of their own. The chained nodes are freed singly, the elements with the block at the
  // end. Elements of the array must therefore not be linked to one another through next, or
  // emsc_HeapFree would be given a pointer into the block.
  for (int32_t i = 0; i < n; ++i) {
    Emap_Layer *node = layers[i].next;
    layers[i].next = nullptr;
    while (node) {
      Emap_Layer *next = node->next;
      FreeLayerData(*node, err);
      emsc_HeapFree(node);
      node = next;
    }
    FreeLayerData(layers[i], err);
  }
  emsc_HeapFree(layers);
} TAVIRON_GUARD_VOID(err)

void emap_TrueColorLayerFree(Emap_TrueColorLayer *layers, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers) return;
  // What the records own is released one by one, the array in a single call after it, so layers
  // must be the start of the array and not a later element.
  for (int32_t i = 0; i < n; ++i) {
    Emap_TrueColorLayer &layer = layers[i];
    emsc_HeapFreeEx(&layer.redName);
    emsc_HeapFreeEx(&layer.greenName);
    emsc_HeapFreeEx(&layer.blueName);
    FreeMatrix(layer.kernel);
    emsc_HeapFreeEx(&layer.resampleMethod);
    FreeMatrix(layer.redContrast);
    FreeMatrix(layer.greenContrast);
    FreeMatrix(layer.blueContrast);
  }
  emsc_HeapFree(layers);
} TAVIRON_GUARD_VOID(err)

void emap_GreyScaleLayerFree(Emap_GreyScaleLayer *layers, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers) return;
  for (int32_t i = 0; i < n; ++i) {
    Emap_GreyScaleLayer &layer = layers[i];
    emsc_HeapFreeEx(&layer.name);
    FreeMatrix(layer.kernel);
    emsc_HeapFreeEx(&layer.resampleMethod);
    FreeMatrix(layer.contrast);
  }
  emsc_HeapFree(layers);
} TAVIRON_GUARD_VOID(err)

void emap_PseudoColorLayerFree(Emap_PseudoColorLayer *layers, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers) return;
  for (int32_t i = 0; i < n; ++i) {
    Emap_PseudoColorLayer &layer = layers[i];
    emsc_HeapFreeEx(&layer.name);
    FreeMatrix(layer.kernel);
    emsc_HeapFreeEx(&layer.resampleMethod);
    FreeMatrix(layer.red);
    FreeMatrix(layer.green);
    FreeMatrix(layer.blue);
    FreeMatrix(layer.opacity);
  }
  emsc_HeapFree(layers);
} TAVIRON_GUARD_VOID(err)

void emap_VectorLayerFree(Emap_VectorLayer *layers, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers) return;
  for (int32_t i = 0; i < n; ++i) {
    emsc_HeapFreeEx(&layers[i].name);
    FreeString(layers[i].widthUnits);
    emsc_HeapFreeEx(&layers[i].symbology);
  }
  emsc_HeapFree(layers);
} TAVIRON_GUARD_VOID(err)

void emap_AnnotationLayerFree(Emap_AnnotationLayer *layers, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers) return;
  for (int32_t i = 0; i < n; ++i) emsc_HeapFreeEx(&layers[i].name);
  emsc_HeapFree(layers);
} TAVIRON_GUARD_VOID(err)

void emap_TerraModelLayerFree(Emap_TerraModelLayer *layers, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers) return;
  for (int32_t i = 0; i < n; ++i) {
    emsc_HeapFreeEx(&layers[i].projectName);
    emsc_HeapFreeEx(&layers[i].paletteName);
    // The null slot drops a failure of the list's release, so it does not reach err.
    estr_StringListDelete(layers[i].layerNames, nullptr);
    layers[i].layerNames = nullptr;
  }
  emsc_HeapFree(layers);
} TAVIRON_GUARD_VOID(err)

void emap_LookupTableFree(Emap_LookupTable *table, int32_t n) try {
  if (!table) return;
  // n is not compared with tableCount here, so it must not exceed the number of tables the pointer
  // array holds. The test of tables covers a table whose pointer array was not allocated.
  for (int32_t i = 0; table->tables && i < n; ++i) emsc_HeapFree(table->tables[i]);
  emsc_HeapFree(table->tables);
  emsc_HeapFree(table->weights);
  emsc_HeapFree(table);
} TAVIRON_GUARD_QUIET_VOID

// ---- Lists and colours ---------------------------------------------------------------------------

void emap_ColorCopy(Emap_Color *destination, const Emap_Color *source, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null on either side leaves the destination as it was and reports nothing.
  if (destination && source) *destination = *source;
} TAVIRON_GUARD_VOID(err)

char *emap_SamplingTypeTranslateToResampleMethod(Emap_Sampling sampling) try {
  // The caller owns the copy. A sampling other than bilinear or cubic gives "Nearest Neighbor",
  // unknown values included.
  return estr_Duplicate(taviron::emap::ResampleMethodOf(sampling));
} TAVIRON_GUARD_QUIET(nullptr)

int32_t emap_MultiRasterLayerInFrame(const Emap_Frame *frame, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  int32_t count = 0;
  for (const Emap_Layer *layer = frame ? frame->layers : nullptr; layer; layer = layer->next)
    count += IsRaster(layer->kind) ? 1 : 0;
  return count;
} TAVIRON_GUARD(err, 0)

Emap_Layer *emap_LayerRewind(Emap_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer || !layer->data) {
    lower::Report(err, "emap_LayerRewind", 6468, "Failure:  Input layer is null");
    return nullptr;
  }
  while (layer->previous) layer = layer->previous;
  return layer;
} TAVIRON_GUARD(err, nullptr)

Emap_Layer *emap_NonRasterLayerSearch(Emap_Layer *layer, const void *stop, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer || !layer->data) {
    lower::Report(err, "emap_NonRasterLayerSearch", 6441, "Failure:  Input layer is null");
    return nullptr;
  }
  // stop is compared with the kind record, not with the layer node, so the caller passes a layer's
  // data. The starting layer is tested as well: a search that begins at the stop finds nothing.
  if (layer->data == stop) return nullptr;
  while (layer->kind != EMAP_VECTOR_LAYER && layer->kind != EMAP_ANNOTATION_LAYER) {
    layer = layer->next;
    if (!layer || layer->data == stop) return nullptr;
  }
  return layer;
} TAVIRON_GUARD(err, nullptr)

char *emap_RootFrameNameGet(char *root, const char *longFrameName, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_RootFrameNameGet";
  lower::Clear(err);
  if (!root) {
    lower::Report(err, kReporter, 1, "rootFrameName is NULL");
    return nullptr;
  }
  if (!longFrameName) {
    lower::Report(err, kReporter, 1, "LongFrameName is NULL");
    return nullptr;
  }
  const char *start = longFrameName;
  // Just the first underscore is examined, so a prefix is cut when that one is doubled:
  // "Map__Frame1(2)" goes on from "Frame1(2)", while "a_b__c" is kept whole.
  if (const char *underscore = std::strchr(longFrameName, '_'); underscore && underscore[1] == '_')
    start = underscore + 2;
  size_t length = std::strlen(start);
  // The last opening parenthesis decides: "Frame1(2)" gets length 6 and becomes "Frame1", and
  // "A(1)(2)" becomes "A(1)".
  if (const char *open = std::strrchr(start, '(')) length = static_cast<size_t>(open - start);
  length = std::min(length, kNameSize - 1);
  std::memcpy(root, start, length);
  root[length] = '\0';
  return root;
} TAVIRON_GUARD(err, nullptr)

int32_t emap_GetNoColor(uint32_t mask, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return __builtin_popcount(mask);
} TAVIRON_GUARD(err, 0)

uint32_t emap_GetColorValue(uint32_t mask, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // n counts from 1. A smaller n returns 1 whatever the mask holds, whereas a mask with fewer than
  // n bits set gives 0 below.
  if (n <= 0) return 1;
  int32_t count = 0;
  // Walks from the lowest bit up; the unsigned shift finally drops the top bit, which ends the
  // loop at 0. For a mask of 22, made of bits 2, 4 and 16, n of 2 returns 4.
  for (uint32_t bit = 1; bit != 0; bit <<= 1)
    if ((mask & bit) && ++count == n) return bit;
  return 0;
} TAVIRON_GUARD(err, 0)

const char *emap_GetColorName(uint32_t mask, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return emap_PrintColorName(emap_GetColorValue(mask, n, err));
} TAVIRON_GUARD(err, nullptr)

const char *emap_PrintColorName(uint32_t bit) try {
  // Whole values are compared, so the argument must be one plane's bit rather than a mask of
  // several. The result is constant text that the caller must not free.
  for (const PlaneName &plane : kPlaneNames)
    if (plane.bit == bit) return plane.name;
  return "BadColorValue";
} TAVIRON_GUARD_QUIET("BadColorValue")

} // extern "C"
