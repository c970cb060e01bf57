// The default entries of a filter (plain files and the library's own images) and the layer
// information of a file through its type's filter.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <new>
#include <utility>

#include "eflt_internal.h"
#include "efio.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "eprj.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace eflt = taviron::eflt;

namespace {

// Answers questions about an image file (description, layers, map position, default bands) through
// the lower file and image calls, and gathers the answers into one heap record.
// eflt_FileGetLayerInfo drives the gathering: it picks a function table, calls getLayerInfo, then
// getDefaultBandCombo when there are layers, and the record owns the strings that come back until
// eflt_LayerInfoFree. The entries hand results back through the caller's slots and failures
// through err, and keep no state between calls.
constexpr const char *kPixelTypeNames[] = {"U1",  "U2",  "U4",  "U8",  "S8",  "U16", "S16",
                                           "U32", "S32", "F32", "F64", "C64", "C128"};

// A null slot means the caller does not want that value, so it is skipped.
template <class T> void Put(T *slot, T value) {
  if (slot) *slot = value;
}

using HeapText = lower::Owned<char, emsc_HeapFree>;

// A heap copy of text; out of memory when the heap cannot make it.
HeapText Copy(const char *text) {
  HeapText copy(estr_Duplicate(text));
  if (!copy) throw std::bad_alloc();
  return copy;
}

// The bounds check guards the table lookup: 0 gives "U1", 12 gives "C128", and -1 or 13 gives
// "Unknown".
const char *PixelTypeName(int32_t pixelType) {
  return pixelType >= 0 && pixelType < static_cast<int32_t>(std::size(kPixelTypeNames)) ? kPixelTypeNames[pixelType]
                                                                                        : "Unknown";
}

// The layer names of the file into parts (empty): the layer parts of its layer names, without
// the leading ":". Out of memory when one cannot be made; the names come from the lower layer's
// own list, so a name that does not parse failed for memory too (false, its report kept).
bool MakeLayerParts(const Estr_StringList &names, eflt::HeldStrings &parts, Eerr_ErrorReport **inner) {
  // At least one element is requested, so a null result means lack of memory even when there are
  // no names.
  parts.strings = lower::HeapNewArray<char *>(std::max(names.count, 1));
  if (!parts.strings) throw std::bad_alloc();
  // parts.count grows only after a string has been stored, so when a later name fails or throws,
  // the destructor of parts frees exactly the strings made so far.
  for (; parts.count < names.count; ++parts.count) {
    char *layer = nullptr;
    if (eimg_LayerNameParse(names.strings[parts.count], nullptr, &layer, inner) != 0 || !layer) return false;
    HeapText held(layer);
    // A layer part ":Layer_1" is stored as "Layer_1"; held frees the parsed text after the copy.
    parts.strings[parts.count] = Copy(layer[0] == ':' ? layer + 1 : layer).release();
  }
  return true;
}

} // namespace

extern "C" {

int32_t eflt_DefaultTest(int32_t, const char *, const char *, const char *, int32_t) try {
  return 1;
} TAVIRON_GUARD_QUIET(0)

void eflt_DefaultDescribe(int32_t, const char *path, char *buffer, int32_t length, void *, void *,
                          void *, void *, void *, void *, void *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // This check also protects the length - 1 below, which would wrap to a huge size for a length of
  // 0.
  if (!buffer || length <= 0) return;
  std::string text;
  lower::CalleeReport inner;
  // A null path or a failed size query leaves text empty, so the caller gets an empty string and
  // no report in err.
  const int64_t size = path ? efio_FileSizeGet(path, &inner) : -1;
  if (!inner && size >= 0) text = lower::Format("Filename: %s -- Size: %" PRId64, path, size);
  // The text is cut to the buffer and always terminated.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length) - 1);
  // With a length of 10 and a text of 30 characters, 9 are copied and the terminator goes into
  // buffer[9].
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
} TAVIRON_GUARD_VOID(err)

void eflt_DefaultGetLayerInfo(int32_t, const char *path, char **pixelType, char **layerType,
                              char ***layerNames, int32_t *layerCount, int32_t *width,
                              int32_t *height, double *upperLeftX, double *upperLeftY,
                              double *lowerRightX, double *lowerRightY, int32_t *mapInfoStored,
                              int32_t *mapInfoAvailable, double *cellWidth, double *cellHeight,
                              char **units, Eerr_ErrorReport **err) try {
  static const char *const reporter = "eflt_DefaultGetLayerInfo";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(eimg_LayerGetNames(path, eint_GetInit(), &inner));
  if (inner || !names) {
    lower::ReportChained(err, inner, reporter, 1717, "Error return from eimg_LayerGetNames");
    return;
  }
  // A file without layers is no error: the slots keep the caller's values and err stays clear.
  if (names->count < 1) return;
  // The first layer speaks for the whole file: its pixel type, size and map information are the
  // ones returned.
  lower::LayerPtr layer(eimg_LayerOpen(names->strings[0], eint_GetInit(), &inner, 0));
  if (!layer) {
    lower::ReportChained(err, inner, reporter, 1734, "Error return from eimg_LayerOpen");
    return;
  }
  // Everything is made first and given to the slots only once the layer has closed: a failure
  // (out of memory included) leaves every slot as it was.
  eflt::HeldStrings parts(nullptr, 0);
  if (!MakeLayerParts(*names, parts, &inner)) {
    lower::ReportChained(err, inner, reporter, lower::kGuardCode, "Out of memory");
    return;
  }
  HeapText pixelName = Copy(PixelTypeName(layer->pixelType));
  // The number of layers decides first, so two layers already count as "truecolor"; the layer's
  // own type only separates "greyscale" from "pseudocolor" when there is a single layer.
  HeapText typeName = Copy(names->count >= 2 ? "truecolor" : layer->layerType != 0 ? "greyscale" : "pseudocolor");
  // The size is copied now because the layer is closed before the slots are filled.
  const int32_t columns = layer->width, rows = layer->height;

  // Stored map information is preferred, and the layer is asked for its own only when none could
  // be read. Failure of either is no error, so both reports are dropped; one left in inner would
  // be mistaken for a failed close further down.
  lower::MapInfoPtr stored(eimg_MapInfoRead(layer.get(), nullptr, &inner));
  inner.Drop();
  lower::MapInfoPtr map(stored ? nullptr : eimg_LayerMapInfoGet(layer.get(), &inner));
  inner.Drop();
  // info only borrows from stored or map, which live to the end of the function, so it can still
  // be read after the layer has closed.
  const Eprj_MapInfo *info = stored ? stored.get() : map.get();
  // Both corners and the pixel size must be present. Partial map information counts as none, and
  // then mapInfoStored is 0 even if something was read.
  const bool mapped = info && info->upperLeftCenter && info->lowerRightCenter && info->pixelSize;
  HeapText unitName = Copy(mapped && info->units.data ? info->units.data : "unknown");
  // release() gives the layer up, so its holder does not close it a second time, and the explicit
  // call lets a failed close be reported.
  eimg_LayerClose(layer.release(), &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 1875, "Error return from eimg_LayerClose");
    return;
  }

  Put(layerCount, names->count);
  // The exchange leaves parts with null, so its destructor does not free the array now owned by
  // the caller. When layerNames is null, parts keeps the array and frees it.
  if (layerNames) *layerNames = std::exchange(parts.strings, nullptr);
  Put(width, columns);
  Put(height, rows);
  if (pixelType) *pixelType = pixelName.release();
  if (layerType) *layerType = typeName.release();
  if (mapped) {
    Put(mapInfoStored, stored ? 1 : 0);
    Put(mapInfoAvailable, 1);
    Put(upperLeftX, info->upperLeftCenter->x);
    Put(upperLeftY, info->upperLeftCenter->y);
    Put(lowerRightX, info->lowerRightCenter->x);
    Put(lowerRightY, info->lowerRightCenter->y);
    Put(cellWidth, info->pixelSize->width);
    Put(cellHeight, info->pixelSize->height);
  } else {
    // Without map information the corners are cell positions counted from 1: an image of 512 by
    // 256 runs from (1, 1) to (512, 256) with cells of size 1.
    Put(mapInfoStored, 0);
    Put(mapInfoAvailable, 0);
    Put(upperLeftX, 1.0);
    Put(upperLeftY, 1.0);
    Put(lowerRightX, static_cast<double>(columns));
    Put(lowerRightY, static_cast<double>(rows));
    Put(cellWidth, 1.0);
    Put(cellHeight, 1.0);
  }
  if (units) *units = unitName.release();
} TAVIRON_GUARD_VOID(err)

void eflt_DefaultGetDefaultBandCombo(int32_t, const char *path, int32_t *red, int32_t *green,
                                     int32_t *blue, Eerr_ErrorReport **err) try {
  static const char *const reporter = "eflt_DefaultGetDefaultBandCombo";
  lower::Clear(err);
  // The image's default portrayal: its first three layers, the last repeated when it has fewer.
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(eimg_LayerGetNames(path, eint_GetInit(), &inner));
  if (inner || !names) {
    lower::ReportChained(err, inner, reporter, 1905, "Error creating image portrayal");
    return;
  }
  if (names->count < 1) {
    lower::Report(err, reporter, 1909, "Error getting default raster band combination");
    return;
  }
  // One layer gives 1, 1, 1; two give 1, 2, 2; three or more give 1, 2, 3. The check for no layers
  // above keeps a band number of 0 from being returned.
  Put(red, 1);
  Put(green, std::min(2, names->count));
  Put(blue, std::min(3, names->count));
} TAVIRON_GUARD_VOID(err)

int32_t eflt_DefaultRename(int32_t, const char *oldPath, const char *newPath, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_FileNameChange(oldPath, newPath, 0, err);
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t eflt_DefaultDelete(int32_t, const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  efio_FileUnlink(path, &inner);
  // The outcome is read before PassOn hands the report on, so the return value does not depend on
  // what becomes of inner or on whether err is null.
  const bool failed = static_cast<bool>(inner);
  lower::PassOn(err, inner);
  return failed ? 0 : 1;
} TAVIRON_GUARD(err, 0)

char **eflt_DefaultGetTypes(int32_t, int32_t *typeCount, int32_t *columns) try {
  // There is no type table to convert, hence null and a count of 0.
  Put(typeCount, 0);
  Put(columns, 6);
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t eflt_DefaultCheckName(int32_t, const char *fileName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // One forbidden character is enough to refuse the name; a null name is accepted.
  if (fileName && std::strpbrk(fileName, EFLT_INVALID_NAME_CHARACTERS)) {
    lower::Report(err, "eflt_DefaultCheckName", 1611,
                  "The filename \"%s\" contained an invalid character. The characters \"%s\" are not "
                  "valid in filenames.",
                  fileName, EFLT_INVALID_NAME_CHARACTERS);
    return 0;
  }
  return 1;
} TAVIRON_GUARD(err, 0)

char *eflt_DefaultFileRetName(int32_t, const char *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eflt_LayerInfo *eflt_FileGetLayerInfo(const Eflt_FileType *type, const char *path) try {
  // held owns the record until the final release, so an exception on the way frees it together
  // with the strings and names already attached.
  lower::Owned<Eflt_LayerInfo, eflt_LayerInfoFree> held(
      static_cast<Eflt_LayerInfo *>(emsc_HeapMalloc(sizeof(Eflt_LayerInfo))));
  Eflt_LayerInfo *info = held.get();
  if (!info) throw std::bad_alloc();
  info->cellWidth = info->cellHeight = 1.0;
  // -1 stays in place when no band combination is obtained, for instance for a file without
  // layers.
  info->defaultRed = info->defaultGreen = info->defaultBlue = -1;
  // Without a type or a concrete path no filter is asked; the caller still gets a record, with the
  // fallback values.
  if (type && path && *path && !estr_IsWild(path)) {
    // A type without a usable function table is served by the default filter's.
    const Eflt_FilterFuncs &funcs =
        type->filter && type->filter->funcs ? *type->filter->funcs : *eflt::DefaultFilter()->funcs;
    const int32_t index = type->filter ? type->filter->index : -1;
    char **names = nullptr;
    int32_t count = 0, stored = 0, available = 0;
    lower::CalleeReport inner;
    // The strings are written straight into the record, so eflt_LayerInfoFree covers them whatever
    // happens next.
    funcs.getLayerInfo(index, path, &info->pixelType, &info->layerType, &names, &count, &info->width,
                       &info->height, &info->upperLeftX, &info->upperLeftY, &info->lowerRightX,
                       &info->lowerRightY, &stored, &available, &info->cellWidth, &info->cellHeight,
                       &info->units, &inner);
    // A report only withholds the valid mark; whatever the filter did fill in is kept.
    if (inner) {
      eerr_MessageLog(-1, "Layer Info may be incorrect");
    } else {
      info->valid = 1;
      info->mapInfoStored = stored ? 1 : 0;
      info->mapInfoAvailable = available ? 1 : 0;
    }
    inner.Drop();
    info->layerCount = count;
    // The filter's array is freed in every case; a name the list cannot take is out of memory
    // (a record short of a name would pass for the file's).
    const eflt::HeldStrings given{names, count};
    for (int32_t i = 0; names && i < count; ++i) {
      lower::CalleeReport appended;
      Estr_StringList *list = estr_StringListAppend(info->layerNames, names[i], &appended);
      // The append may return a new list head, so it is stored before the failure check; the
      // record then frees the right list if the next line throws.
      if (list) info->layerNames = list;
      if (!list || appended) throw std::bad_alloc();
    }
    if (count >= 1) {
      // A failure here is logged but leaves valid as it was, since the layer data itself has been
      // obtained.
      funcs.getDefaultBandCombo(index, path, &info->defaultRed, &info->defaultGreen, &info->defaultBlue, &inner);
      if (inner) eerr_MessageLog(-1, "Layer Info may be incorrect");
    }
  }
  // A returned record has non-null units and layerType; pixelType gets no such fallback, so
  // readers must allow for null.
  if (!info->units) info->units = Copy("unknown").release();
  if (!info->layerType) info->layerType = Copy("unknown").release();
  return held.release();
} TAVIRON_GUARD_QUIET(nullptr)

void eflt_LayerInfoFree(Eflt_LayerInfo *info) try {
  if (!info) return;
  emsc_HeapFree(info->pixelType);
  emsc_HeapFree(info->layerType);
  emsc_HeapFree(info->units);
  // The members go first, because their pointers are read from the record that is freed last.
  estr_StringListDelete(info->layerNames, nullptr);
  emsc_HeapFree(info);
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
