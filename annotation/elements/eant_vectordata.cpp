// Vector data: the coordinates of the vertex elements, and their stored forms. The stored form
// shares the coordinate values with the block both ways: the writer's form holds copies of the
// matrix headers only, and a record read back builds its block over the reader's header array,
// which the block frees once.
#include <cstring>

#include "eant_elementforms_internal.h"
#include "internal.h"
#include "eant_box_internal.h"
#include "efio.h"
#include "egda_points.h"
#include "emsc.h"
#include "exfr.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// Set, get, copy, print, write and read all refuse this source with the same text, each under its
// own error code.
constexpr const char *kNonLocal = "Non-local vector data not yet supported";

// Whether the readers take the block back from the stored form: parts in an array, each part
// missing (stored empty) or coordinates. A block they refuse would make its layer unreadable.
bool StorableBlock(const Efga_CoordinateBlock &block) {
  // A count of zero passes with or without an array; a positive count needs one, because the loop
  // below indexes it.
  if (block.count > 0 && !block.parts) return false;
  lower::PointView points;
  for (int32_t i = 0; i < block.count; ++i)
    if (block.parts[i] && !IsCoordinatePart(*block.parts[i], points)) return false;
  return true;
}

// Reads an entry of either version into a new record (the old one has no smooth flag).
Eant_VectorData *FromPrivate(const record::Design &version, void *stored, const char *reporter,
                             Eerr_ErrorReport **err) {
  // Null means a record stored without coordinates, so it gives null with no report. Callers have
  // to look at the error, not the result, to tell this from a failure.
  if (!stored) return nullptr;
  // The source is checked before anything is allocated or taken over, so a refusal here leaves the
  // stored record whole for the caller to free.
  const int32_t source = record::StoredAt<int32_t>(version, offsetof(Eant_VectorData, source), stored);
  if (source != EANT_LOCAL) {
    if (source == EANT_VECTORDATA)
      lower::Report(err, reporter, 5, kNonLocal);
    else
      lower::Report(err, reporter, 6, "Invalid data source");
    return nullptr;
  }
  // This is a reference into the stored record, so the assignment that empties it further down
  // changes what the caller later frees.
  MatrixArrayStored &array = StoredMatrices(stored);
  if (array.count < 0 || (array.count > 0 && !array.data)) {
    lower::Report(err, reporter, 7, "Invalid coordinates in stored vector data");
    return nullptr;
  }
  lower::PointView points;
  // Headers lie here by value, so a missing part can't be a null pointer as in a block; it has to
  // be an empty matrix that passes the same test.
  for (int32_t i = 0; i < array.count; ++i)
    if (!IsCoordinatePart(array.data[i], points)) {
      lower::Report(err, reporter, 7, "Invalid coordinates in stored vector data");
      return nullptr;
    }
  auto *data = lower::HeapNew<Eant_VectorData>();
  if (!data) {
    lower::Report(err, reporter, 2, "Error allocating VectorData");
    return nullptr;
  }
  // An empty array makes no block. A block of count 0 therefore comes back as no coordinates,
  // which the getter reports as an error.
  if (array.count > 0) {
    lower::CalleeReport inner;
    Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(array.count, &inner);
    if (!block) {
      lower::HeapDelete(data);
      lower::ReportCallee(err, inner, reporter, 3, "efga_CoordBlockPtrCreate");
      return nullptr;
    }
    // With three headers, parts 0 to 2 point at data[0] to data[2] of a single allocation, so no
    // part's header may be freed by itself.
    for (int32_t i = 0; i < array.count; ++i) block->parts[i] = &array.data[i];
    block->ownsHeaderArray = 1; // the block now frees the reader's array
    data->coords = block;
    // Ownership has moved to the block. If the stored record kept the pointer, freeing its
    // contents after the read would free the headers a second time.
    array = {0, nullptr};
  }
  record::TakeVersion(version, stored, data); // the source and the smooth flag the version stores
  return data;
}

} // namespace

extern "C" {

Eant_VectorData *eant_VectorDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *data = lower::HeapNew<Eant_VectorData>();
  if (!data) lower::Report(err, __func__, 1, "Error allocating Vector Data");
  return data;
} TAVIRON_GUARD(err, nullptr)

void eant_VectorDataFree(Eant_VectorData **data) try {
  // Accepting a pointer to null lets the copy below call this on its failure path whether or not
  // it made a record.
  if (!data || !*data) return;
  efga_CoordBlockDelete((*data)->coords, nullptr);
  lower::HeapDelete(*data);
  *data = nullptr;
} TAVIRON_GUARD_QUIET_VOID

void eant_VectorDataSet(Eant_VectorData *data, int32_t source, const Efga_CoordinateBlock *block,
                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!data) return lower::Report(err, __func__, 1, "Invalid input vectorData");
  if (source == EANT_VECTORDATA) return lower::Report(err, __func__, 3, kNonLocal);
  if (source != EANT_LOCAL) return lower::Report(err, __func__, 4, "Invalid data source");
  // Refusing the block here keeps a record from holding coordinates that the writer would later
  // reject.
  if (block && !StorableBlock(*block)) return lower::Report(err, __func__, 5, "Invalid coordinates in vector data");
  lower::CalleeReport inner;
  Efga_CoordinateBlock *copy = nullptr;
  // The copy is made before the record is touched: a failure keeps the old coordinates, and the
  // block passed in may even be the record's own. A null block clears the coordinates.
  if (block && !(copy = efga_CoordBlockCopy(block, nullptr, &inner)))
    return lower::ReportCallee(err, inner, __func__, 2, "efga_CoordBlockCopy");
  data->source = EANT_LOCAL;
  efga_CoordBlockDelete(data->coords, nullptr);
  data->coords = copy;
} TAVIRON_GUARD_VOID(err)

Efga_CoordinateBlock *eant_VectorDataGet(Eant_VectorData *data, _exfr_XForm *xform, Efga_CoordinateBlock *block,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Each failure hands back the caller's block, which may be null or still hold old values, so a
  // non-null result doesn't prove success.
  if (!data) {
    lower::Report(err, __func__, 1, "Invalid input vectorData");
    return block;
  }
  if (data->source == EANT_VECTORDATA) {
    lower::Report(err, __func__, 3, kNonLocal);
    return block;
  }
  if (data->source != EANT_LOCAL) {
    lower::Report(err, __func__, 4, "Invalid data source");
    return block;
  }
  if (!data->coords) {
    lower::Report(err, __func__, 2, "Local coords do not exist");
    return block;
  }
  lower::CalleeReport inner;
  Efga_CoordinateBlock *result = nullptr;
  if (xform) {
    result = exfr_CoordBlockTransform(xform, data->coords, block, &inner);
    // A result can come back together with an error; both are passed on, and the caller must then
    // decide whether to free a block it didn't supply.
    if (!result || inner) lower::ReportCallee(err, inner, __func__, 5, "exfr_CoordBlockTransform");
    return result ? result : block;
  }
  // Without a transform the values are copied into the given block or into a new one.
  result = efga_CoordBlockCopy(data->coords, block, &inner);
  if (!result || inner) lower::ReportCallee(err, inner, __func__, 6, "efga_CoordBlockCopy");
  return result ? result : block;
} TAVIRON_GUARD(err, nullptr)

Eant_VectorData *eant_VectorDataCopy(const Eant_VectorData *source, Eant_VectorData *target,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, __func__, 1, "Invalid input Eant_VectorData");
    return target;
  }
  lower::CalleeReport inner;
  Eant_VectorData *made = nullptr;
  // The variable made stays null when the caller gave a target, so the cleanup below frees only a
  // record created here.
  if (!target && !(target = made = eant_VectorDataCreate(&inner))) {
    lower::ReportCallee(err, inner, __func__, 2, "eant_VectorDataCreate");
    return nullptr;
  }
  // The source kind is set before it is checked, so for an unsupported kind the target is returned
  // carrying that kind along with the report.
  target->source = source->source;
  if (source->source == EANT_VECTORDATA) {
    lower::Report(err, __func__, 4, kNonLocal);
    return target;
  }
  if (source->source != EANT_LOCAL) {
    lower::Report(err, __func__, 5, "Invalid data source");
    return target;
  }
  Efga_CoordinateBlock *copy = nullptr;
  // Copying before the target's block is deleted keeps its old coordinates on failure. Null is
  // then returned even though a given target still exists, so the caller must keep its own
  // pointer.
  if (source->coords && !(copy = efga_CoordBlockCopy(source->coords, nullptr, &inner))) {
    eant_VectorDataFree(&made);
    lower::ReportCallee(err, inner, __func__, 3, "efga_CoordBlockCopy");
    return nullptr;
  }
  efga_CoordBlockDelete(target->coords, nullptr);
  target->coords = copy;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_VectorDataPrint(const Eant_VectorData *data, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("Coordinates:\n");
  if (!data) return lower::Report(err, __func__, 1, "Invalid input Eant_VectorData");
  if (data->source == EANT_VECTORDATA) return lower::Report(err, __func__, 2, kNonLocal);
  if (data->source != EANT_LOCAL) return lower::Report(err, __func__, 3, "Invalid vector data source");
  const Efga_CoordinateBlock *block = data->coords;
  // A record without coordinates is valid and prints just the heading.
  if (!block) return;
  if (block->count > 0 && !block->parts) return lower::Report(err, __func__, 4, "Invalid coordinate block");
  for (int32_t i = 0; i < block->count; ++i) {
    efio_Printf("  Element %ld:\n", static_cast<long>(i));
    const Egda_BaseData *part = block->parts[i];
    lower::PointView points;
    // A missing or unsuitable part keeps its number: if part 1 of 3 is null, "Element 1:" is
    // printed with nothing under it.
    if (!part || !IsCoordinatePart(*part, points)) continue;
    for (int32_t c = 0; c < points.n; ++c) efio_Printf("    %lg, %lg\n", points.X(c), points.Y(c));
  }
} TAVIRON_GUARD_VOID(err)

void *eant_VectorDataCopyToPrivate(const Eant_VectorData *data, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // No record is stored as a null pointer without a report, matching how the reader treats null.
  if (!data) return nullptr;
  if (data->source == EANT_VECTORDATA) {
    lower::Report(err, __func__, 4, kNonLocal);
    return nullptr;
  }
  if (data->source != EANT_LOCAL) {
    lower::Report(err, __func__, 5, "Invalid data source");
    return nullptr;
  }
  const Efga_CoordinateBlock *block = data->coords;
  if (block && !StorableBlock(*block)) {
    lower::Report(err, __func__, 6, "Invalid coordinate block");
    return nullptr;
  }
  void *stored = emsc_HeapMalloc(static_cast<std::size_t>(kVectorData2.size)); // zero-filled
  if (!stored) {
    lower::Report(err, __func__, 2, "Error allocating VectorData");
    return nullptr;
  }
  record::PutVersion(kVectorData2, data, stored); // the source (local) and the smooth flag
  // For an empty block the zero-filled array fields stay as they are, a count of 0 and no headers.
  if (block && block->count > 0) {
    auto *headers = static_cast<Egda_BaseData *>(emsc_HeapMalloc(sizeof(Egda_BaseData) * block->count));
    if (!headers) {
      emsc_HeapFree(stored);
      lower::Report(err, __func__, 3, "Error allocating VectorData coords");
      return nullptr;
    }
    // The headers point at the block's values; the copies own nothing.
    for (int32_t i = 0; i < block->count; ++i) {
      if (block->parts[i]) {
        // This copies the header but not the values, so the block must outlive the stored record.
        headers[i] = *block->parts[i];
      } else {
        // The stored array has no way to hold a null part, so an empty two-row matrix of doubles
        // stands in for it. After a round trip the part is an empty matrix, no longer null.
        headers[i] = Egda_BaseData{};
        headers[i].rows = 2;
        headers[i].pixelType = EGDA_TYPE_F64;
        headers[i].objectType = EGDA_MATRIX;
        headers[i].elementSize = sizeof(double);
      }
      // The assignment above may have copied a set flag from a part that owns its values; left
      // set, freeing the stored form could release values the block still uses.
      headers[i].ownsData = 0;
    }
    StoredMatrices(stored) = {block->count, headers};
  }
  // The caller owns the result and must free it after writing, in a way that leaves the shared
  // values alone.
  return stored;
} TAVIRON_GUARD(err, nullptr)

Eant_VectorData *eant_VectorDataCopyFromPrivate(void *stored, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Used for annotation versions below 2. On success the header array is taken out of the stored
  // record, so one record can't be converted twice.
  return FromPrivate(kVectorData0, stored, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Eant_VectorData *eant_VectorDataCopyFromPrivate2(void *stored, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The counterpart of the writer above, which produces this form; the array is taken over in the
  // same way.
  return FromPrivate(kVectorData2, stored, __func__, err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
