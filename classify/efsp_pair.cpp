// Feature-space pairs and pair lists: the records, their designs, and their stored forms below
// an entry ("FS_Pair") and in a file of their own (":FS_PairList").
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "efio.h"
#include "efsp.h"
#include "emsc.h"
#include "eprj_designs.h"
#include "esig_internal.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace eprj = taviron::eprj;

namespace {

// This table drives the freeing, copying, storing and reading of a pair, because each of those
// goes through the design built from it. A member of Efsp_Pair that owns memory must be listed
// here, or a copy and a delete would pass it by. The map information is a pointer with a nested
// design, so that its own contents are followed as well.
constexpr record::Item kPairItems[] = {
    TAVIRON_ITEM(Efsp_Pair, infilename, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Efsp_Pair, inthemename, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Efsp_Pair, xband, EMIF_TYPE_S32),
    TAVIRON_ITEM(Efsp_Pair, yband, EMIF_TYPE_S32),
    TAVIRON_ITEM(Efsp_Pair, xlayer, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Efsp_Pair, ylayer, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Efsp_Pair, outdirname, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Efsp_Pair, outfilename, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Efsp_Pair, width, EMIF_TYPE_S32),
    TAVIRON_ITEM(Efsp_Pair, height, EMIF_TYPE_S32),
    TAVIRON_ITEM(Efsp_Pair, xscale, EMIF_TYPE_F64),
    TAVIRON_ITEM(Efsp_Pair, xoffset, EMIF_TYPE_F64),
    TAVIRON_ITEM(Efsp_Pair, yscale, EMIF_TYPE_F64),
    TAVIRON_ITEM(Efsp_Pair, yoffset, EMIF_TYPE_F64),
    TAVIRON_ITEM(Efsp_Pair, mapinfo, eprj::kPointerToRecord).Nested(eprj::kMapInfoDesign)};
constexpr record::Design kPair = record::DesignOf<Efsp_Pair>("Efsp_Pair", kPairItems);
// A struct and a table that drift apart stop the build here, before a record could be stored or
// freed by the wrong layout.
static_assert(kPair.Matches(), "Efsp_Pair does not match its design");

// The stored list keeps its pairs as one array of records, tied to count, while Efsp_PairList
// holds an array of pointers to separate pairs. efsp_PairListToNode and efsp_NodeToPairList
// convert between the two.
constexpr record::Item kPairListItems[] = {
    TAVIRON_COUNTED_ITEM(Efsp_PairListNode, count, fspair, EMIF_COUNTED_ARRAY + EMIF_TYPE_RECORD).Nested(kPair)};
constexpr record::Design kPairList = record::DesignOf<Efsp_PairListNode>("Efsp_PairList", kPairListItems);
static_assert(kPairList.Matches(), "Efsp_PairListNode does not match its design");

constexpr const char *kPairNodeName = "FS_Pair";
// The list is created under this name below the root but looked up by the path
// EFSP_PAIR_LIST_NODE. Both must lead to the same node, or a list just written would not be found
// again.
constexpr const char *kPairListNodeName = "FS_PairList";

// Overwrites the record without freeing anything, so it is only for a pair that owns nothing: a
// new one, or one whose contents were just freed. The scales start at 1 because a scale of 0 would
// put every value into the same row or column.
void SetDefaults(Efsp_Pair &pair) {
  pair = Efsp_Pair{};
  pair.xscale = 1.0;
  pair.yscale = 1.0;
}

// Replaces what target holds by what source holds (source then owns nothing).
void MoveInto(Efsp_Pair &source, Efsp_Pair &target) {
  // The old contents go first, since the plain assignment below overwrites the only pointers to
  // them. Source and target must be two different records, or the contents just freed would be
  // handed on.
  record::FreeContents(kPair, &target);
  target = source;
  // Emptying the source leaves one owner for the strings and the map information. It ends up all
  // zero, scales included, which differs from the defaults of a new pair.
  source = Efsp_Pair{};
}

// A string never set has a null pointer, which must not reach a %s of the print routine.
const char *Text(const Emif_String &text) { return text.string ? text.string : ""; }

bool SetText(Emif_String &target, const char *text) {
  return emif_EmifStringFromString(&target, text) != nullptr;
}

// The path of the child `name` of the entry at path.
std::string ChildPath(const char *path, const char *name) {
  // A null or empty path stands for the root. With the name FS_Pair, an empty path gives
  // ":FS_Pair" and ":red" gives ":red:FS_Pair"; a path that already ends in a colon gets no second
  // one.
  std::string full = path && *path ? path : ":";
  if (full.back() != ':') full += ':';
  return full + name;
}

// A new list of count pairs; reports under the caller's name (codes 1 to 3 as efsp_PairListCreate).
Efsp_PairList *NewList(int32_t count, const char *reporter, Eerr_ErrorReport **err) {
  if (count < 0) {
    lower::Report(err, reporter, 4, "Invalid pair count %d", count);
    return nullptr;
  }
  // The list is owned from here on, so each early return below deletes it together with the pairs
  // made so far.
  lower::Owned<Efsp_PairList, efsp_PairListDelete> list(lower::HeapNew<Efsp_PairList>());
  if (!list) {
    lower::Report(err, reporter, 1, "Error allocating memory for Efsp_PairList");
    return nullptr;
  }
  // A list of no pairs is valid and keeps a null array, so code that walks a list must go by count
  // and not by the pointer.
  if (count > 0) {
    // Pairs past what memory holds are refused at once, as an allocation that fails.
    const bool fits = taviron::esig::FitsInMemory(double(count) * double(sizeof(Efsp_Pair) + sizeof(Efsp_Pair *)));
    // The size is computed in size_t, because count times the pointer size may not fit in 32 bits.
    list->fspair = fits ? static_cast<Efsp_Pair **>(emsc_HeapMalloc(static_cast<std::size_t>(count) * sizeof(Efsp_Pair *)))
                        : nullptr;
    if (!list->fspair) {
      lower::Report(err, reporter, 2, "Error allocating memory for Efsp_Pair");
      return nullptr;
    }
  }
  // The count grows only after a slot holds a pair, so it is right at every moment for
  // efsp_PairListDelete. If the third of three pairs fails, count is 2 and just the pairs 0 and 1
  // are deleted.
  for (; list->count < count; ++list->count) {
    lower::CalleeReport inner;
    list->fspair[list->count] = efsp_PairCreate(&inner);
    if (!list->fspair[list->count]) {
      lower::ReportChained(err, inner, reporter, 3, "Error reported from  efsp_PairCreate");
      return nullptr;
    }
  }
  return list.release();
}

// The projection package's dictionary of the toolkit record (initialised when needed).
Emif_Dictionary *ProjectionDictionary(Eint_InitToolkitData *init, Eerr_ErrorReport **err) {
  // The projection data may be read only after eprj_Init has succeeded, so this order must stay.
  if (eprj_Init(init, err) != 0) return nullptr;
  return static_cast<Eprj_PackageData *>(init->projectionData)->dictionary;
}

// The pair design in the dictionary, its failure reported as `reporter`.
Emif_Design *DefinePair(Emif_Dictionary *dictionary, const char *reporter, Eerr_ErrorReport **err) {
  // The inner failure is chained under the name of the public function that asked, with code 8, so
  // that callers see their own call in the report.
  lower::CalleeReport inner;
  Emif_Design *design = record::Define(kPair, dictionary, &inner);
  if (!design) lower::ReportChained(err, inner, reporter, 8, "Unable to define Efsp_Pair design");
  return design;
}

} // namespace

extern "C" {

Efsp_Pair *efsp_PairCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Efsp_Pair *pair = lower::HeapNew<Efsp_Pair>();
  if (!pair) {
    lower::Report(err, __func__, 1, "Error allocating memory for Efsp_Pair");
    return nullptr;
  }
  // A new pair has no strings and no map information, and scales of 1. The caller owns it and
  // gives it back through efsp_PairDelete.
  SetDefaults(*pair);
  return pair;
} TAVIRON_GUARD(err, nullptr)

void efsp_PairDelete(Efsp_Pair *pair, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!pair) return;
  // The contents are freed before the record, since the pointers to them lie inside it.
  record::FreeContents(kPair, pair);
  lower::HeapDelete(pair);
} TAVIRON_GUARD_VOID(err)

Efsp_Pair *efsp_PairCopy(const Efsp_Pair *source, Efsp_Pair *destination, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, __func__, 1, "Error - Invalid Efsp_Pair");
    return nullptr;
  }
  // The copy is built in a local record and moved over only when complete. A failed copy therefore
  // leaves the destination as it was, and copying a pair onto itself works, because its contents
  // are freed only after they were duplicated.
  Efsp_Pair copy{};
  if (!record::Copy(kPair, source, &copy)) {
    lower::Report(err, __func__, 3, "Error reported from eprj_MapInfoCopy");
    return nullptr;
  }
  if (!destination) {
    lower::CalleeReport inner;
    destination = efsp_PairCreate(&inner);
    if (!destination) {
      // Nothing else owns the finished copy at this point, so it must be freed by hand when there
      // is no pair to put it in.
      record::FreeContents(kPair, &copy);
      lower::ReportChained(err, inner, __func__, 2, "Error reported from efsp_PairCreate");
      return nullptr;
    }
  }
  // Releases whatever the destination held before; pointers a caller kept to its old strings are
  // no longer valid after this.
  MoveInto(copy, *destination);
  return destination;
} TAVIRON_GUARD(err, nullptr)

void efsp_PairPrint(const Efsp_Pair *pair) try {
  if (!pair) return;
  efio_Printf("    Input file name = %s\n", Text(pair->infilename));
  efio_Printf("    Input theme name = %s\n", Text(pair->inthemename));
  // The 32-bit fields are widened to long to match %ld, whose argument must have exactly that type
  // on every platform.
  efio_Printf("    xband = %ld\n", static_cast<long>(pair->xband));
  efio_Printf("    yband = %ld\n", static_cast<long>(pair->yband));
  efio_Printf("    xlayer = %s\n", Text(pair->xlayer));
  efio_Printf("    ylayer = %s\n", Text(pair->ylayer));
  efio_Printf("    Output directory name = %s\n", Text(pair->outdirname));
  efio_Printf("    Output file name = %s\n", Text(pair->outfilename));
  efio_Printf("    width = %ld\n", static_cast<long>(pair->width));
  efio_Printf("    height = %ld\n", static_cast<long>(pair->height));
  efio_Printf("    xscale = %lf\n", pair->xscale);
  efio_Printf("    xoffset = %lf\n", pair->xoffset);
  efio_Printf("    yscale = %lf\n", pair->yscale);
  efio_Printf("    yoffset = %lf\n", pair->yoffset);
  efio_Printf(pair->mapinfo ? "    mapinfo is valid\n" : "    mapinfo is not valid\n");
} TAVIRON_GUARD_QUIET_VOID

Efsp_PairList *efsp_PairListCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Passing __func__ makes the reports of the shared helper carry the public name.
  return NewList(count, __func__, err);
} TAVIRON_GUARD(err, nullptr)

void efsp_PairListDelete(Efsp_PairList *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) return;
  // The loop trusts count, so every slot below it must hold a pair the list owns. A failure to
  // delete one pair is not reported and does not stop the rest.
  for (int32_t i = 0; i < list->count; ++i) efsp_PairDelete(list->fspair[i], nullptr);
  emsc_HeapFree(list->fspair);
  lower::HeapDelete(list);
} TAVIRON_GUARD_VOID(err)

Efsp_PairList *efsp_PairListCopy(const Efsp_PairList *source, Efsp_PairList *destination,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, __func__, 1, "Error - Invalid Efsp_PairList.");
    return nullptr;
  }
  // A destination is filled slot by slot and never resized, so it must already have as many pairs
  // as the source.
  if (destination && destination->count != source->count) {
    lower::Report(err, __func__, 2, "Error - Counts in pairlists not the same.");
    return nullptr;
  }
  // Holds only a list made by this call. It stays empty when the caller brings a destination, so
  // that a failure never deletes the caller's list.
  lower::Owned<Efsp_PairList, efsp_PairListDelete> made;
  if (!destination) {
    lower::CalleeReport inner;
    made.reset(efsp_PairListCreate(source->count, &inner));
    if (!made) {
      lower::ReportChained(err, inner, __func__, 3, "Error reported from efsp_PairListCreate");
      return nullptr;
    }
    destination = made.get();
  }
  // Each pair is replaced whole or not at all, but the list is not: if pair 2 fails, pairs 0 and 1
  // of a caller's destination already hold the new contents.
  for (int32_t i = 0; i < source->count; ++i) {
    lower::CalleeReport inner;
    if (!efsp_PairCopy(source->fspair[i], destination->fspair[i], &inner)) {
      lower::ReportChained(err, inner, __func__, 4, "Error reported from efsp_PairCopy");
      return nullptr;
    }
  }
  // Gives up ownership of a new list, which now belongs to the caller; without this it would be
  // deleted on return.
  made.release();
  return destination;
} TAVIRON_GUARD(err, nullptr)

void efsp_PairListPrint(const Efsp_PairList *list) try {
  if (!list) return;
  efio_Printf("\nNumber of pairs = %ld\n", static_cast<long>(list->count));
  for (int32_t i = 0; i < list->count; ++i) {
    efio_Printf("Pair %ld\n", static_cast<long>(i));
    efsp_PairPrint(list->fspair[i]);
  }
  efio_Printf("\n");
} TAVIRON_GUARD_QUIET_VOID

Efsp_PairList *efsp_PairListReduce(const Efsp_PairList *list, const Esel_Selection *selection,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  if (!list) {
    lower::Report(err, __func__, 1, "Error reported from efsp_PairListCopy");
    return nullptr;
  }
  // The selected pairs are counted first because a list is made at its final size. Only positions
  // below count are asked for, so marks beyond the end of the list have no effect.
  int32_t selected = 0;
  for (int32_t i = 0; i < list->count; ++i) selected += esel_SelectionIsSet(selection, i) ? 1 : 0;
  // An empty selection means the whole list: four pairs with none selected give a copy of all
  // four, not an empty list.
  if (selected == 0) {
    Efsp_PairList *copy = efsp_PairListCopy(list, nullptr, &inner);
    if (!copy) lower::ReportChained(err, inner, __func__, 1, "Error reported from efsp_PairListCopy");
    return copy;
  }
  lower::Owned<Efsp_PairList, efsp_PairListDelete> reduced(efsp_PairListCreate(selected, &inner));
  if (!reduced) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported from efsp_PairListCreate");
    return nullptr;
  }
  // The index next moves only on a selected pair, which closes the gaps and keeps the order. With
  // pairs 1 and 3 of four selected, pair 1 goes to slot 0 and pair 3 to slot 1. The copies are
  // deep, so the source list may be deleted afterwards.
  for (int32_t i = 0, next = 0; i < list->count; ++i) {
    if (!esel_SelectionIsSet(selection, i)) continue;
    if (!efsp_PairCopy(list->fspair[i], reduced->fspair[next++], &inner)) {
      lower::ReportChained(err, inner, __func__, 3, "Error reported from efsp_PairCopy");
      return nullptr;
    }
  }
  return reduced.release();
} TAVIRON_GUARD(err, nullptr)

Efsp_PairList *efsp_PairListCreateFromFile(const char *fileName, Eimg_LayerStack *stack, int32_t scalingMode,
                                           int32_t lowerOnX, int32_t size, Eint_InitToolkitData *init,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null stack counts as one without layers and is refused by the same test.
  const int32_t n = stack ? stack->count : 0;
  if (n < 2) {
    lower::Report(err, __func__, 1, "Must have at least 2 layers");
    return nullptr;
  }
  if (!fileName) {
    lower::Report(err, __func__, 2, "Error reported from eimg_LayerGetNames");
    return nullptr;
  }
  if (scalingMode < EFSP_SCALE_UNIT || scalingMode > EFSP_SCALE_FILL) {
    lower::Report(err, __func__, 6, "Invalid scaling mode %d", scalingMode);
    return nullptr;
  }
  // The cell size below divides by size - 1, so a size of 1 would divide by zero. The unit mode
  // does not use size, which is why it is exempt.
  if (scalingMode != EFSP_SCALE_UNIT && size < 2) {
    lower::Report(err, __func__, 7, "Feature space size %d is invalid: it must be at least 2", size);
    return nullptr;
  }
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(eimg_LayerGetNames(fileName, init, &inner));
  // The names are indexed by layer number up to n - 1 further down, so a file that names fewer
  // layers than the stack holds is refused before any index can run past them.
  if (!names || names->count < n) {
    if (names) lower::Report(&inner, __func__, 8, "The file has %d layers, the stack %d", names->count, n);
    lower::ReportChained(err, inner, __func__, 2, "Error reported from eimg_LayerGetNames");
    return nullptr;
  }
  // Each two layers meet once, so 4 layers give 6 pairs. The product is taken in 64 bits, since it
  // can overflow where its half still fits: 50000 layers give 2499950000 before the division and
  // 1249975000 after.
  const int32_t count = static_cast<int32_t>(int64_t{n} * (n - 1) / 2);
  lower::Owned<Efsp_PairList, efsp_PairListDelete> list(efsp_PairListCreate(count, &inner));
  if (!list) {
    lower::ReportChained(err, inner, __func__, 3, "Error reported from efsp_PairListCreate");
    return nullptr;
  }
  // Layer i keeps its minimum at 2i and its maximum at 2i + 1, so layer 3 uses places 6 and 7. The
  // statistics are read once for each layer here, not again for each pair it takes part in.
  lower::HeapPtr<double> range(static_cast<double *>(emsc_HeapMalloc(2 * static_cast<std::size_t>(n) * sizeof(double))));
  if (!range) {
    lower::Report(err, __func__, 4, "Out of memory");
    return nullptr;
  }
  Esta_Statistics statistics{};
  for (int32_t i = 0; i < n; ++i) {
    if (!eimg_StatisticsRead(stack->layers[i], &statistics, &inner)) {
      lower::ReportChained(err, inner, __func__, 4, "Error reported from eimg_StatisticsRead");
      return nullptr;
    }
    range.get()[2 * i] = statistics.minimum;
    range.get()[2 * i + 1] = statistics.maximum;
  }
  // The flag lowerOnX decides which axis gets the lower layer number: the first pair is (0, 1)
  // when it is set and (1, 0) otherwise. The stepping at the end of the loop keeps to the same
  // choice.
  int32_t x = lowerOnX ? 0 : 1, y = lowerOnX ? 1 : 0;
  for (int32_t p = 0; p < count; ++p) {
    Efsp_Pair &pair = *list->fspair[p];
    const char *xName = names->strings[x] ? names->strings[x] : "";
    const char *yName = names->strings[y] ? names->strings[y] : "";
    // Takes the layer part from the last opening parenthesis on, with the parenthesis kept:
    // "scene.img(:red)" gives "(:red)". Searching from the end keeps a parenthesis in a directory
    // name from being taken for it. A name without one gives an empty text.
    const char *xLayer = std::strrchr(xName, '('), *yLayer = std::strrchr(yName, '(');
    if (!SetText(pair.infilename, fileName) || !SetText(pair.outdirname, " ") || !SetText(pair.outfilename, " ") ||
        !SetText(pair.xlayer, xLayer ? xLayer : "") || !SetText(pair.ylayer, yLayer ? yLayer : "")) {
      lower::Report(err, __func__, 4, "Out of memory");
      return nullptr;
    }
    pair.xband = x;
    pair.yband = y;
    const double minX = range.get()[2 * x], maxX = range.get()[2 * x + 1];
    const double minY = range.get()[2 * y], maxY = range.get()[2 * y + 1];
    const double rx = maxX - minX, ry = maxY - minY;
    double cx = 1, cy = 1;
    // The square mode takes the larger cell size for both axes, so that neither exceeds size
    // cells; the fill mode cuts each axis by itself. For x in 0..510, y in 0..255 and size 256,
    // square gives cells of 2 by 2 and a grid of 256 by 129, fill gives cells of 2 by 1 and 256 by
    // 256, and unit gives 511 by 256.
    if (scalingMode == EFSP_SCALE_SQUARE) cx = cy = std::max(rx / (size - 1), ry / (size - 1));
    else if (scalingMode == EFSP_SCALE_FILL) cx = rx / (size - 1), cy = ry / (size - 1);
    // A band of one value has no range to cut: one cell per unit along it.
    if (!(cx > 0)) cx = 1;
    // The negated test also catches a cell size that is not a number. It becomes 1 here, but the
    // range is still not a number, so the check of the grid size below refuses it.
    if (!(cy > 0)) cy = 1;
    // The added 1 gives both end values a cell of their own: 0..255 in unit cells makes 256
    // columns, not 255.
    const double columns = std::floor(rx / cx + 0.5) + 1, rows = std::floor(ry / cy + 0.5) + 1;
    // This must come before the conversions to int32_t, which are undefined for a value out of
    // range, infinite or not a number.
    if (!std::isfinite(columns) || !std::isfinite(rows) || columns > INT32_MAX || rows > INT32_MAX) {
      lower::Report(err, __func__, 9, "A feature space of %g x %g cells is too large", columns, rows);
      return nullptr;
    }
    pair.width = static_cast<int32_t>(columns);
    pair.height = static_cast<int32_t>(rows);
    // The pair owns the map information at once, so a failure in one of the settings below frees
    // it with the list. The upper left centre is (minX, maxY): row 0 holds the largest y, which
    // agrees with the flipped row of CellRule.
    pair.mapinfo = eprj_MapInfoCreate(&inner);
    if (!pair.mapinfo || eprj_MapInfoProjectionNameSet(pair.mapinfo, "Unknown", &inner) != 0 ||
        eprj_MapInfoUnitsSet(pair.mapinfo, "other", &inner) != 0 ||
        eprj_MapInfoUpperLeftCenterSet(pair.mapinfo, minX, maxY, &inner) != 0 ||
        eprj_MapInfoLowerRightCenterSet(pair.mapinfo, maxX, minY, &inner) != 0 ||
        eprj_MapInfoPixelSizeSet(pair.mapinfo, cx, cy, &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 5, "Error reported from eprj_MapInfoCreate");
      return nullptr;
    }
    // Scale and offset are chosen so that x * xscale - xoffset equals (x - minX) / cx, which puts
    // the minimum in column 0. With minX 100 and cx 2, the scale is 0.5 and the offset 50, and the
    // value 610 lands at 305 - 50 = 255.
    pair.xscale = 1 / cx;
    pair.xoffset = minX / cx;
    pair.yscale = 1 / cy;
    pair.yoffset = minY / cy;
    // Walks through the pairs without repeats. For three layers the order is (0,1), (0,2), (1,2)
    // with lowerOnX and (1,0), (2,0), (2,1) without. The step after the last pair leaves one index
    // at n, which is never used because the loop ends on count.
    if (lowerOnX) {
      if (++y == n) ++x, y = x + 1;
    } else {
      if (++x == n) ++y, x = y + 1;
    }
  }
  // The stack is closed only on success, and the caller must not use it afterwards. On every
  // failure above it stays open and remains the caller's to close.
  eimg_LayerStackClose(stack, nullptr);
  return list.release();
} TAVIRON_GUARD(err, nullptr)

Emif_Design *efsp_PairDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) {
    lower::Report(err, __func__, 1, "Unable to initialize projections package");
    return nullptr;
  }
  // The design goes into the file's own dictionary, so the result is meant for reads and writes of
  // that file.
  return DefinePair(file->dictionary, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *efsp_PairDefineDesignGeneric(Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // A null toolkit record is caught here, since the helper would read through it.
  Emif_Dictionary *dictionary = init ? ProjectionDictionary(init, &inner) : nullptr;
  if (!dictionary) {
    lower::ReportChained(err, inner, __func__, 1, "Unable to initialize projections package");
    return nullptr;
  }
  return DefinePair(dictionary, __func__, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *efsp_PairListDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The list's design nests that of the pair, so the pair's is put into the dictionary first and
  // its failure gets a code of its own.
  if (!efsp_PairDefineDesign(file, &inner)) {
    lower::ReportCallee(err, inner, __func__, 1, "efsp_PairDefineDesign");
    return nullptr;
  }
  Emif_Design *design = record::Define(kPairList, file->dictionary, &inner);
  // Only a name already taken in the dictionary leads to the replacement and the second try. Any
  // other failure keeps its first report and falls through to code 3.
  if (!design && emif_FindDesignByName(file->dictionary, kPairList.name, nullptr)) {
    // The file's list design of another layout goes; the list is written anew by ours.
    inner.Drop();
    emif_DesignDelete(file->dictionary, kPairList.name, &inner);
    // The deletion is judged by the report it leaves, not by a return value, so the report of the
    // first attempt has to be dropped before it.
    if (inner) {
      lower::ReportCallee(err, inner, __func__, 2, "emif_DesignDelete");
      return nullptr;
    }
    design = record::Define(kPairList, file->dictionary, &inner);
  }
  if (!design) lower::ReportChained(err, inner, __func__, 3, "Unable to define Efsp_PairList design");
  return design;
} TAVIRON_GUARD(err, nullptr)

Efsp_Pair *efsp_PairRead(Ehfa_File *file, const char *path, Efsp_Pair *pair, int32_t search,
                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !file->init) {
    lower::Report(err, __func__, 1, "Toolkit has not been initialized");
    return nullptr;
  }
  lower::CalleeReport inner;
  Emif_Design *design = efsp_PairDefineDesign(file, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function efsp_PairDefineDesign");
    return nullptr;
  }
  // Read into a record of its own, so that the caller's pair stays as it was on failure.
  Efsp_Pair read;
  // The defaults must be in place before the first attempt, because a failed attempt frees the
  // contents of this record.
  SetDefaults(read);
  // Each attempt starts with an empty report, so that the final error tells of the last place
  // tried. A failed read may have filled some members; they are freed and the defaults restored,
  // so that the next attempt starts from a fresh record.
  auto attempt = [&](const char *at, int32_t code) {
    inner.Drop();
    if (ehfa_ObjectRead(file, at, kPair.name, code, &read, design, &inner)) return true;
    record::FreeContents(kPair, &read);
    SetDefaults(read);
    return false;
  };
  const std::string start = path && *path ? path : ":";
  bool found = attempt(start.c_str(), EHFA_CHILD_OF);
  // Without search only the first place counts, and a pair stored elsewhere is not looked for.
  if (!found && !search) {
    lower::ReportChained(err, inner, __func__, 3, "Could not find FS_Pair node");
    return nullptr;
  }
  // Shortens the path by one name after each miss. From ":a:b" it tries ":a:b", then ":a", and
  // gives up when only the leading colon is left to cut, which also guarantees that the loop ends.
  for (std::string at = start; !found;) {
    found = attempt(at.c_str(), EHFA_BELOW_OF);
    if (found) break;
    const std::size_t cut = at.rfind(':');
    if (cut == std::string::npos || cut == 0) {
      lower::ReportChained(err, inner, __func__, 4, "Could not find FS_Pair node");
      return nullptr;
    }
    at.resize(cut);
  }
  // The record for the caller is made only once the read has succeeded. If that fails, the
  // contents just read have no other owner and are freed here.
  if (!pair) {
    pair = efsp_PairCreate(&inner);
    if (!pair) {
      record::FreeContents(kPair, &read);
      lower::PassOn(err, inner);
      return nullptr;
    }
  }
  // The caller's pair loses its former contents only now, when nothing can fail any more.
  MoveInto(read, *pair);
  return pair;
} TAVIRON_GUARD(err, nullptr)

int32_t efsp_PairWrite(Ehfa_File *file, const char *path, const Efsp_Pair *pair, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !file->init) {
    lower::Report(err, __func__, 1, "Toolkit has not been initialized");
    return -1;
  }
  lower::CalleeReport inner;
  const std::string node = ChildPath(path, kPairNodeName);
  // A node of that name that holds something else (a raster layer named "FS_Pair" below the root,
  // say) is not the pair's to replace: writing over it would lose what it holds.
  if (const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_PATH_PEEK, node.c_str(), nullptr);
      entry && std::strcmp(entry->type, kPair.name) != 0) {
    // This refusal comes before the design is defined, so the file's dictionary is not changed by
    // it.
    lower::Report(err, __func__, 2, "The node %s is a %s, not a feature-space pair", node.c_str(), entry->type);
    return -1;
  }
  Emif_Design *design = efsp_PairDefineDesign(file, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function efsp_PairDefineDesign");
    return -1;
  }
  if (!pair) {
    lower::Report(err, __func__, 3, "Error - Invalid Efsp_Pair");
    return -1;
  }
  // After the check above, a node found here is a pair's and may be overwritten. A report from
  // looking for an absent node is no failure of the write, so it is dropped.
  const bool exists = ehfa_EntryPeek(file, EHFA_PATH_PEEK, node.c_str(), &inner) != nullptr;
  inner.Drop();
  if (exists) {
    // An overwrite names the node by its full path and passes no name, while a new node is given
    // as its parent's path and its own name.
    if (!ehfa_ObjectWrite(file, node.c_str(), nullptr, kPair.name, EHFA_OVERWRITE, pair, design, &inner)) {
      lower::ReportChained(err, inner, __func__, 2, "Error reported by function ehfa_ObjectWrite");
      return -1;
    }
  } else if (!ehfa_ObjectWrite(file, path && *path ? path : ":", kPairNodeName, kPair.name, EHFA_LAST_CHILD, pair,
                               design, &inner)) {
    lower::ReportChained(err, inner, __func__, 4, "Error reported by function ehfa_ObjectWrite");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"

namespace {

// The file and node path (":node") of a layer stored in a hierarchical file; false with a report
// (code 1) for a layer of another format.
bool LayerPlace(const Eimg_Layer *layer, const char *reporter, std::string &file, std::string &node,
                Eerr_ErrorReport **err) {
  // Only a layer without a driver lies in a hierarchical file; a layer with one belongs to another
  // format and has no nodes to hold a pair.
  if (!layer || layer->driver || !layer->name) {
    lower::Report(err, reporter, 1, "This function is not supported for %s files",
                  layer ? "foreign-format" : "(null)");
    return false;
  }
  // The parser hands back two heap strings. They are copied into the caller's strings and freed
  // here, so nothing has to be released outside.
  char *fileName = nullptr, *layerName = nullptr;
  lower::CalleeReport inner;
  if (eimg_LayerNameParse(layer->name, &fileName, &layerName, &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, 1, "eimg_LayerNameParse");
    return false;
  }
  file = fileName;
  // The layer name becomes a path from the root: "red" gives ":red".
  node = std::string(":") + layerName;
  emsc_HeapFree(fileName);
  emsc_HeapFree(layerName);
  return true;
}

// The pair design of the toolkit record and the name of the pair node of the layer for the
// generic data access; null with a report (as `reporter`).
const Emif_Design *GenericPlace(const Eimg_Layer *layer, Eint_InitToolkitData *init, const char *reporter,
                                std::string &name, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const Emif_Design *design = efsp_PairDefineDesignGeneric(init, &inner);
  if (!design) {
    lower::ReportCallee(err, inner, reporter, 1, "efsp_PairDefineDesignGeneric");
    return nullptr;
  }
  std::string file, node;
  if (!LayerPlace(layer, reporter, file, node, err)) return nullptr;
  // Builds the form file(path): the file a.img and the layer red give "a.img(:red:FS_Pair)".
  name = file + "(" + ChildPath(node.c_str(), kPairNodeName) + ")";
  return design;
}

} // namespace

extern "C" {

Efsp_Pair *efsp_PairReadFromLayer(Eimg_Layer *layer, Efsp_Pair *pair, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::string file, node;
  if (!LayerPlace(layer, __func__, file, node, err)) return nullptr;
  lower::CalleeReport inner;
  Eint_InitToolkitData *init = eint_InitToolkit(&inner);
  // The handle closes the file at every way out. When the toolkit or the open fails, the null
  // result is carried on to the single report below, which takes in the first cause.
  lower::HfaFilePtr opened(init ? ehfa_FileOpen(file.c_str(), "rb", init, &inner) : nullptr);
  // The search is off, so a layer without a pair of its own gives an error and not the pair of
  // another node.
  Efsp_Pair *read = opened ? efsp_PairRead(opened.get(), node.c_str(), pair, 0, &inner) : nullptr;
  if (!read) lower::ReportCallee(err, inner, __func__, 2, "efsp_PairRead");
  return read;
} TAVIRON_GUARD(err, nullptr)

int32_t efsp_PairWriteToLayer(Eimg_Layer *layer, const Efsp_Pair *pair, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::string file, node;
  if (!LayerPlace(layer, __func__, file, node, err)) return -1;
  lower::CalleeReport inner;
  Eint_InitToolkitData *init = eint_InitToolkit(&inner);
  Ehfa_File *opened = init ? ehfa_FileOpen(file.c_str(), "r+b", init, &inner) : nullptr;
  // The steps run in order and stop at the first failure, so inner holds the report of the step
  // that failed.
  if (!opened || efsp_PairWrite(opened, node.c_str(), pair, &inner) != 0) {
    ehfa_FileClose(opened, nullptr);  // a failed write commits nothing of its own
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function efsp_PairWrite");
    return -1;
  }
  // Closing is part of the write: an error reported by it makes the call fail, even though the
  // pair itself was written without one.
  ehfa_FileClose(opened, &inner);
  if (inner) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function efsp_PairWrite");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Efsp_Pair *efsp_PairReadFromLayerGeneric(Eimg_Layer *layer, Efsp_Pair *pair, Eint_InitToolkitData *init,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::string name;
  const Emif_Design *design = GenericPlace(layer, init, __func__, name, err);
  if (!design) return nullptr;
  lower::CalleeReport inner;
  void *data = nullptr;
  // The design is passed by address, and the free below uses the pointer as it stands after this
  // call.
  if (!eimg_FileDataRead(name.c_str(), &design, &data, &inner)) {
    lower::ReportCallee(err, inner, __func__, 2, "eimg_FileDataRead");
    return nullptr;
  }
  // The record read gives its contents to the pair, then goes.
  auto *read = static_cast<Efsp_Pair *>(data);
  if (!pair) pair = efsp_PairCreate(&inner);
  // Moving empties the record that was read, so the free below cannot release strings the pair now
  // owns. If no pair could be made, the record still holds its contents and they go with it.
  if (pair) MoveInto(*read, *pair);
  emif_ObjectFree(design, read);
  if (!pair) lower::PassOn(err, inner);
  return pair;
} TAVIRON_GUARD(err, nullptr)

int32_t efsp_PairWriteToLayerGeneric(Eimg_Layer *layer, const Efsp_Pair *pair, Eint_InitToolkitData *init,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::string name;
  const Emif_Design *design = GenericPlace(layer, init, __func__, name, err);
  if (!design) return -1;
  lower::CalleeReport inner;
  // The layer is checked first, so a null pair is reported with code 3 only for a layer that can
  // hold one.
  if (!pair) {
    lower::Report(err, __func__, 3, "Error - Invalid Efsp_Pair");
    return -1;
  }
  if (eimg_FileDataWrite(name.c_str(), design, pair, &inner, 0) != 0) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function eimg_FileDataWrite");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efsp_PairListWrite(const char *fileName, const Efsp_PairList *list, Eint_InitToolkitData *init,
                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!init) {
    lower::Report(err, __func__, 1, "Toolkit has not been initialized");
    return -1;
  }
  if (!fileName || !*fileName) {
    lower::Report(err, __func__, 2, "Error reported by function efnp_FileNodeListParse");
    return -1;
  }
  lower::CalleeReport inner;
  // The list is checked before the file is touched: a refused list makes no file.
  lower::HeapPtr<Efsp_PairListNode> node(efsp_PairListToNode(list, &inner));
  if (!node) {
    lower::ReportChained(err, inner, __func__, 6, "Error returned from ehfa_ObjectWrite");
    return -1;
  }
  // The node and its array are two plain blocks, each with its own owner. Freeing the node's
  // contents through the design instead would release the strings and map information of the
  // caller's list.
  const lower::HeapPtr<Efsp_Pair> records(node->fspair);  // shares the list's strings: freed alone
  // Decides between updating a file and creating one, and with it which code, 3 or 4, reports a
  // failure to open.
  const bool exists = efio_FileExists(fileName, &inner) != 0;
  inner.Drop();
  // A file this call makes goes again when the write gives up.
  lower::MadeFile made(fileName);
  // Must stay declared after made: locals are destroyed in reverse order, so the file is closed
  // before made deals with it by name.
  lower::HfaFilePtr file(exists ? ehfa_FileOpen(fileName, "r+b", init, &inner)
                                : ehfa_FileCreate(fileName, init, &inner));
  if (!file) {
    lower::ReportChained(err, inner, __func__, exists ? 3 : 4,
                         exists ? "Error reported by function ehfa_FileOpen" : "Error reported by function ehfa_FileCreate");
    return -1;
  }
  // A node of that name that holds something else (a raster layer, say) is not the list's to
  // replace: writing over it would lose what it holds. The file is left as it was.
  if (const Ehfa_Entry *entry = ehfa_EntryPeek(file.get(), EHFA_PATH_PEEK, EFSP_PAIR_LIST_NODE, nullptr);
      entry && std::strcmp(entry->type, kPairList.name) != 0) {
    lower::Report(err, __func__, 6, "The node %s of %s is a %s, not a pair list", EFSP_PAIR_LIST_NODE, fileName,
                  entry->type);
    return -1;
  }
  // Comes after the check of the node's type, because this call may delete a list design of
  // another layout from the file's dictionary.
  Emif_Design *design = efsp_PairListDefineDesign(file.get(), &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 5, "Error reported by function efsp_PairListDefineDesign");
    return -1;
  }
  const bool present = ehfa_EntryPeek(file.get(), EHFA_PATH_PEEK, EFSP_PAIR_LIST_NODE, &inner) != nullptr;
  inner.Drop();
  // An existing list is replaced as a whole; its former pairs are not merged with the new ones.
  const bool written =
      present ? ehfa_ObjectWrite(file.get(), EFSP_PAIR_LIST_NODE, nullptr, kPairList.name, EHFA_OVERWRITE, node.get(),
                                 design, &inner) != nullptr
              : ehfa_ObjectWrite(file.get(), ":", kPairListNodeName, kPairList.name, EHFA_CHILD, node.get(), design,
                                 &inner) != nullptr;
  if (!written) {
    lower::ReportChained(err, inner, __func__, 6, "Error returned from ehfa_ObjectWrite");
    return -1;
  }
  // From here on the file stays, even when the close below reports an error and the call returns
  // -1.
  made.Keep();
  // The file is closed by hand so that an error from the close reaches the caller. The release
  // hands over the handle, so it is not closed a second time on return.
  ehfa_FileClose(file.release(), &inner);
  if (inner) {
    lower::ReportCallee(err, inner, __func__, 7, "ehfa_FileClose");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Efsp_PairList *efsp_PairListRead(const char *fileName, Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fileName || !*fileName) {
    lower::Report(err, __func__, 1, "Error reported by function efnp_FileNodeListParse");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The toolkit record is optional for reading, unlike for writing: a null one is replaced by the
  // one eint_InitToolkit returns.
  if (!init) init = eint_InitToolkit(&inner);
  lower::HfaFilePtr file(init ? ehfa_FileOpen(fileName, "rb", init, &inner) : nullptr);
  if (!file) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function ehfa_FileOpen");
    return nullptr;
  }
  // The stored list is decoded by the file's design into the package's own.
  Emif_Dictionary *dictionary = ProjectionDictionary(init, &inner);
  if (!dictionary) {
    lower::ReportCallee(err, inner, __func__, 3, "eprj_Init");
    return nullptr;
  }
  const Emif_Design *design = nullptr;
  // The file's dictionary is only asked whether it knows the list type at all. The design used for
  // reading is defined in the package's dictionary, so the file opened for reading gets no new
  // design. A lookup that finds nothing and reports nothing gets a report here, so that the error
  // has a cause.
  if (emif_FindDesignByName(file->dictionary, kPairList.name, &inner))
    design = record::Define(kPairList, dictionary, &inner);
  else if (!inner)
    lower::Report(&inner, __func__, 3, "The file holds no %s", kPairList.name);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 3, "Error reported by function emif_FindDesignByName");
    return nullptr;
  }
  // Starts all zero, so that freeing the contents after a failed read touches only what the read
  // has filled in.
  Efsp_PairListNode node{};
  if (!ehfa_ObjectRead(file.get(), EFSP_PAIR_LIST_NODE, nullptr, EHFA_PATH_PEEK, &node, design, &inner)) {
    record::FreeContents(kPairList, &node);
    lower::ReportChained(err, inner, __func__, 4, "Error returned from ehfa_ObjectRead");
    return nullptr;
  }
  Efsp_PairList *list = efsp_NodeToPairList(&node, &inner);
  // Runs on success and failure alike. Pairs already moved into the list are empty records by now,
  // so this frees the array and whatever was not moved.
  record::FreeContents(kPairList, &node);
  if (!list) lower::ReportCallee(err, inner, __func__, 5, "efsp_NodeToPairList");
  return list;
} TAVIRON_GUARD(err, nullptr)

Efsp_PairListNode *efsp_PairListToNode(const Efsp_PairList *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A list whose count claims pairs it does not hold is no list (its pairs would be read from null).
  const auto holds = [](const Efsp_PairList &l) {
    // A count above zero with a null array, or a null slot below count, is refused here, because
    // the copying loop further down reads through each of these pointers.
    if (l.count > 0 && !l.fspair) return false;
    for (int32_t i = 0; i < l.count; ++i)
      if (!l.fspair[i]) return false;
    return true;
  };
  if (!list || list->count < 0 || !holds(*list)) {
    lower::Report(err, __func__, 1, "Error - Invalid Efsp_PairList.");
    return nullptr;
  }
  lower::HeapPtr<Efsp_PairListNode> node(lower::HeapNew<Efsp_PairListNode>());
  // An empty list leaves this null, so a null pointer means a failed allocation only when count is
  // above zero, as the test below has it.
  Efsp_Pair *records =
      list->count > 0 ? static_cast<Efsp_Pair *>(emsc_HeapMalloc(static_cast<std::size_t>(list->count) * sizeof(Efsp_Pair)))
                      : nullptr;
  if (!node || (list->count > 0 && !records)) {
    // The node frees itself, but the array has no owner yet and may have been allocated when the
    // node was not.
    emsc_HeapFree(records);
    lower::Report(err, __func__, 2, "Error allocating memory for Efsp_PairList");
    return nullptr;
  }
  // A plain member copy: the strings and map information still belong to the list. The node must
  // not outlive the list, and only its two blocks may be freed, never its contents.
  for (int32_t i = 0; i < list->count; ++i) records[i] = *list->fspair[i];
  node->count = list->count;
  node->fspair = records;
  return node.release();
} TAVIRON_GUARD(err, nullptr)

Efsp_PairList *efsp_NodeToPairList(Efsp_PairListNode *node, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A count of zero with a null array passes and gives an empty list.
  if (!node || node->count < 0 || (node->count > 0 && !node->fspair)) {
    lower::Report(err, __func__, 1, "Error - Invalid Efsp_PairList.");
    return nullptr;
  }
  lower::CalleeReport inner;
  Efsp_PairList *list = efsp_PairListCreate(node->count, &inner);
  if (!list) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported from efsp_PairListCreate");
    return nullptr;
  }
  // The contents are moved, not copied, so the node's records are left empty while the array stays
  // the caller's to free. A node made by efsp_PairListToNode shares its strings with a list, so
  // passing it here would give them two owners.
  for (int32_t i = 0; i < node->count; ++i) MoveInto(node->fspair[i], *list->fspair[i]);
  return list;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
