// Statistics of layer stacks, block walks inside areas of interest, and the functional walk of
// layer stack arrays.
#include "eimg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <vector>

#include "emet.h"
#include "emsc.h"
#include "erga.h"
#include "esta.h"
#include "esta_internal.h"
#include "eimg_convert.h"
#include "eimg_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace esta = taviron::esta;
namespace conv = taviron::lower::eimg;
using namespace taviron::eimg;

namespace {

// The renderer that WindowMask calls for a layer with an area of interest, null until one is set.
// Being atomic, it can be replaced while another thread walks blocks; WindowMask loads it once per
// block, so a change takes effect from the next block on.
std::atomic<AoiMaskRenderer> aoiRenderer{nullptr};
// The renderer installed through the C interface, called by RenderThroughInterface.
std::atomic<Eimg_AoiMaskRenderFunction> interfaceRenderer{nullptr};

// Adapts the C interface's renderer to the AoiMaskRenderer form: the C function signals success
// with 0, this one with true. The pointer is loaded once, so the null test and the call see the
// same function even if another thread swaps it in between. With none installed the result is
// false, without a report.
bool RenderThroughInterface(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                            Egda_BaseData *mask, Eerr_ErrorReport **err) {
  const Eimg_AoiMaskRenderFunction renderer = interfaceRenderer.load();
  return renderer && renderer(layer, column, row, width, height, mask, err) == 0;
}

// Sets a rectangle's shape to rows x columns inside its buffer (made for the largest block).
void Shape(Egda_BaseData &m, int32_t rows, int32_t columns) {
  // Blocks at the right and bottom edges can be smaller, so the shape is set anew for each block.
  // The count has to follow the other two: 20 rows of 36 columns make 720.
  m.rows = rows;
  m.columns = columns;
  m.count = rows * columns;
}

// Owns the rectangles and the mask of one ApplyBlocks walk, so that every early return there frees
// them. A stack put in the list must not be deleted elsewhere.
struct Buffers {
  std::vector<Egda_BaseDataStack *> stacks;
  Egda_BaseData *mask = nullptr;
  ~Buffers() {
    for (Egda_BaseDataStack *s : stacks) egda_BaseDataStackDelete(s, nullptr);
    egda_BaseDataDelete(mask, nullptr);
  }
};

// Clears the mask where the band holds one of the excluded values.
void LeaveOutExcluded(Egda_BaseData &mask, const Egda_BaseData &band, const Egda_BaseData &excluded) {
  for (int32_t r = 0; r < mask.rows; ++r) {
    uint8_t *line = lower::ElementAddress(mask, r, 0);
    for (int32_t c = 0; c < mask.columns; ++c) {
      const double v = lower::At<double>(band, r, c);
      // The search stops once the pixel is cleared, and pixels already off in the mask are not
      // compared at all. The comparison is exact, between doubles, so a NaN among the excluded
      // values matches nothing.
      for (int32_t i = 0; i < excluded.count && line[c]; ++i)
        if (v == ExcludedValue(excluded, i)) line[c] = 0;
    }
  }
}

// The excluded values of a layer (option 22), or null when it has none.
const Egda_BaseData *ExcludedOf(Eimg_Layer *layer) {
  const LayerState &state = StateOf(layer);
  // An empty list is treated as no list, so callers need only a null test to skip the comparison
  // of pixels.
  return state.excluded && state.excluded->count > 0 ? state.excluded : nullptr;
}

// Statistics of a stack: the band pixels and the block mask with the skip factors applied and
// the pixels left out where a band holds one of its layer's excluded values.
struct StatsWalk {
  Esta_AllStatsStack *stats;
  int32_t skipX, skipY;
  std::vector<const Egda_BaseData *> excluded; // per band, null for none
};

// The block function of StackStatistics. The mask arrives holding the area of interest, and this
// only clears further pixels in it before adding the block, so a pixel counts when the area, the
// skip factors and the excluded values all let it through. Changing the mask is allowed because
// ApplyBlocks fills it again for each block.
bool AccumulateBlock(void *context, Egda_BaseDataStackArray &pixels, int32_t column, int32_t row,
                     Eerr_ErrorReport **err) {
  auto &walk = *static_cast<StatsWalk *>(context);
  Egda_BaseData &mask = *pixels.mask;
  if (walk.skipX > 1 || walk.skipY > 1)
    for (int32_t r = 0; r < mask.rows; ++r) {
      uint8_t *line = lower::ElementAddress(mask, r, 0);
      // The remainder is taken from the position in the layer, not in the block, so the pattern
      // runs on across block borders. With skipX 3 and a block starting at column 64, the first
      // column kept is index 2, since 66 is a multiple of 3.
      if ((row + r) % walk.skipY != 0) {
        std::memset(line, 0, std::size_t(mask.columns));
        continue;
      }
      for (int32_t c = 0; c < mask.columns; ++c)
        if ((column + c) % walk.skipX != 0) line[c] = 0;
    }
  // All bands share the one mask: a pixel excluded in one band is left out of every band, so the
  // bands are counted over the same pixels.
  for (std::size_t b = 0; b < walk.excluded.size(); ++b)
    if (walk.excluded[b]) LeaveOutExcluded(mask, *pixels.stacks[0]->layers[b], *walk.excluded[b]);
  Egda_ArgumentList list{1, pixels.stacks, &mask};
  return esta_AllStatsAccumulate(walk.stats, &list, err) == 0;
}

// Direct bins over the whole range of an integer type of at most 16 bits into out, else none;
// false with a report (code 2).
bool TypeBins(int32_t pixelType, lower::BinFunctionPtr &out, const char *reporter, Eerr_ErrorReport **err) {
  double low = 0, high = 0;
  // True with out left empty is a normal outcome for the other types; the caller tells it from
  // success with bins by testing out.
  if (!esta::SmallIntegerRange(pixelType, low, high)) return true;
  lower::CalleeReport inner;
  // One bin for each value: a range of 0 to 255 gives 255 - 0 + 1 = 256 bins.
  out.reset(edsc_BinFunctionCreateDirect(low, static_cast<int32_t>(high - low + 1), &inner));
  if (!out) lower::ReportCallee(err, inner, reporter, 2, "edsc_BinFunctionCreateDirect");
  return out != nullptr;
}

// A direct histogram over the whole range of an integer type of at most 16 bits, else none.
bool GiveTypeHistogram(Esta_AllStats &band, int32_t pixelType, Eerr_ErrorReport **err) {
  double low = 0, high = 0;
  if (!esta::SmallIntegerRange(pixelType, low, high)) return true;
  lower::BinFunctionPtr bins(
      edsc_BinFunctionCreateDirect(low, static_cast<int32_t>(high - low + 1), err));
  return bins && (band.histogram = esta_HistogramCreate(bins->numBins, bins.get(), err)) != nullptr;
}

// One pass of the stack statistics over the stack's blocks, band b with a histogram over bins[b]
// when it has one. Null with a report.
Esta_AllStatsStack *StackStatistics(Eimg_LayerStack *stack, const std::vector<lower::BinFunctionPtr> &bins,
                                    const char *reporter, Eerr_ErrorReport **err) {
  // The skip factors, the covariance setting and the meter come from the first layer alone; the
  // excluded values are asked of each layer.
  const LayerState &state = StateOf(stack->layers[0]);
  lower::CalleeReport inner;
  lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> stats(
      esta_AllStatsStackCreate(stack->count, 0, nullptr, &inner));
  if (!stats) {
    lower::ReportCallee(err, inner, reporter, 2, "esta_AllStatsStackCreate");
    return nullptr;
  }
  for (int32_t b = 0; b < stack->count; ++b) {
    const Edsc_BinFunction *f = bins[std::size_t(b)].get();
    // A band without a bin function gets no histogram. eimg_LayerStackComputeAllStatsStack relies
    // on such a pass to find the range from which that band's default bins are made.
    if (f && !(stats->bands[b].histogram = esta_HistogramCreate(f->numBins, f, &inner))) {
      lower::ReportCallee(err, inner, reporter, 2, "esta_HistogramCreate");
      return nullptr;
    }
  }
  esta::SumsOf(*stats).covariance = state.covariance;
  StatsWalk walk{stats.get(), state.skipX, state.skipY, {}};
  walk.excluded.reserve(std::size_t(stack->count));
  for (int32_t b = 0; b < stack->count; ++b) walk.excluded.push_back(ExcludedOf(stack->layers[b]));
  // The pixels are read as doubles whatever the layers' types, which LeaveOutExcluded depends on.
  // ApplyBlocks reports its own failures, so nothing is added here, and the partly counted
  // statistics are deleted on return.
  if (!ApplyBlocks(&stack, 1, nullptr, EGDA_TYPE_F64, state.meter, AccumulateBlock, &walk, reporter, err))
    return nullptr;
  if (esta_AllStatsStackFinish(stats.get(), &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, 3, "esta_AllStatsStackFinish");
    return nullptr;
  }
  return stats.release();
}

// Statistics of one layer leaving out its excluded values.
struct ExcludingWalk {
  Esta_AllStatsStack *stats;
  const Egda_BaseData *excluded; // or null
};

// The block function of LayerStatistics: as AccumulateBlock, but for a single band and without
// skip factors, so it counts each pixel of the area of interest that is not excluded.
bool AccumulateIncluded(void *context, Egda_BaseDataStackArray &pixels, int32_t, int32_t, Eerr_ErrorReport **err) {
  auto &walk = *static_cast<ExcludingWalk *>(context);
  Egda_BaseData &mask = *pixels.mask;
  if (walk.excluded) LeaveOutExcluded(mask, *pixels.stacks[0]->layers[0], *walk.excluded);
  Egda_ArgumentList list{1, pixels.stacks, &mask};
  return esta_AllStatsAccumulate(walk.stats, &list, err) == 0;
}

// The default bins of band b of finished statistics: over its finite values when it holds
// infinite ones too (those fall in the end bins), from 0 when it holds no finite value.
Edsc_BinFunction *DefaultBinsOf(const Esta_AllStatsStack &stats, int32_t b, int32_t pixelType,
                                Eerr_ErrorReport **err) {
  // A copy, so that the finite range set below reaches the bin function while the finished
  // statistics keep their own minimum and maximum.
  Esta_Statistics range = stats.bands[b].statistics;
  if (const esta::Sums &s = esta::SumsOf(stats); s.Infinite(b)) {
    // A smallest finite value above the largest marks a band without finite values, and both ends
    // become 0. A band holding 2, 7 and infinity gets the range 2 to 7.
    const bool finite = s.finiteMin[std::size_t(b)] <= s.finiteMax[std::size_t(b)];
    range.minimum = finite ? s.finiteMin[std::size_t(b)] : 0.0;
    range.maximum = finite ? s.finiteMax[std::size_t(b)] : 0.0;
  }
  return erga_CreateDefaultBinfunction(&range, pixelType, err);
}

} // namespace

namespace taviron::eimg {

// Gives value i of an excluded list as a double, whatever its type and layout. Tables and matrices
// are counted down the columns, other objects along the rows: value 5 is row 2, column 1 in a
// table of 3 rows, but row 1, column 2 in a raster of 3 columns. The index must lie within the
// list's count, which must not be 0.
double ExcludedValue(const Egda_BaseData &values, int32_t i) {
  const bool byColumn = values.objectType == EGDA_TABLE || values.objectType == EGDA_MATRIX;
  const int32_t across = byColumn ? values.rows : values.columns;
  double v = 0;
  conv::Converter(values.pixelType, EGDA_TYPE_F64)(
      lower::ElementAddress(values, byColumn ? i % across : i / across, byColumn ? i / across : i % across),
      values.elementSize, reinterpret_cast<uint8_t *>(&v), sizeof v, 1);
  return v;
}

// Counts one layer as a stack of one band, without covariance. Given bins, or a type of at most 16
// bits, need a single pass; otherwise the first pass finds the range and a second fills the
// histogram. The caller owns the result, and null comes with a report.
Esta_AllStatsStack *LayerStatistics(Eimg_Layer *layer, const Edsc_BinFunction *bins, const char *reporter,
                                    Eerr_ErrorReport **err) {
  const LayerState &state = StateOf(layer);
  const Egda_BaseData *excluded = ExcludedOf(layer);
  // ApplyBlocks walks stacks, so the layer is wrapped in one on this frame. The wrapper owns
  // nothing, and the layer stays open.
  Eimg_LayerStack one{1, &layer};
  Eimg_LayerStack *stacks = &one;
  lower::BinFunctionPtr defaults;
  for (int pass = 0;; ++pass) {
    lower::CalleeReport inner;
    lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> stats(
        esta_AllStatsStackCreate(1, bins ? bins->numBins : 0, bins, &inner));
    if (!stats || (!bins && !GiveTypeHistogram(stats->bands[0], layer->pixelType, &inner))) {
      lower::ReportCallee(err, inner, reporter, 7, "esta_AllStatsStackCreate");
      return nullptr;
    }
    esta::SumsOf(*stats).covariance = false;
    ExcludingWalk walk{stats.get(), excluded};
    if (!ApplyBlocks(&stacks, 1, nullptr, EGDA_TYPE_F64, state.meter, AccumulateIncluded, &walk, reporter, err))
      return nullptr;
    if (esta_AllStatsStackFinish(stats.get(), &inner) != 0) {
      lower::ReportCallee(err, inner, reporter, 7, "esta_AllStatsStackFinish");
      return nullptr;
    }
    // Without any pixel counted there is no range to make bins from, so the first result stands. A
    // second turn always ends here, since bins is set by then.
    if (bins || stats->bands[0].histogram || pass > 0 || stats->bands[0].pixelCount == 0) return stats.release();
    // Other layers: a second pass over the default bins of what the first one found.
    defaults.reset(DefaultBinsOf(*stats, 0, layer->pixelType, &inner));
    // From here on bins points to what defaults owns, which is why defaults is declared outside
    // the loop: the function has to live through the second pass.
    if (!(bins = defaults.get())) {
      lower::ReportCallee(err, inner, reporter, 7, "erga_CreateDefaultBinfunction");
      return nullptr;
    }
  }
}

// Hands back the renderer that was in place, so that a caller can restore it later.
AoiMaskRenderer SetAoiMaskRenderer(AoiMaskRenderer renderer) { return aoiRenderer.exchange(renderer); }

// Fills the mask for one window: all true for a layer without an area of interest, else what the
// renderer draws. An area without a renderer is a failure rather than a full mask, so pixels
// outside the area are not counted unnoticed. The caller chooses the code for both reports.
bool WindowMask(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height, Egda_BaseData *mask,
                const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (!layer->aoi) return erga_MaskSetToTrue(mask, nullptr) == 0;
  const AoiMaskRenderer renderer = aoiRenderer.load();
  if (!renderer) {
    lower::Report(err, reporter, code, "The layer %.400s has an area of interest and no renderer for it",
                  layer->name ? layer->name : "");
    return false;
  }
  lower::CalleeReport inner;
  if (!renderer(layer, column, row, width, height, mask, &inner)) {
    lower::ReportChained(err, inner, reporter, code, "The area of interest of %.400s was not rendered",
                         layer->name ? layer->name : "");
    return false;
  }
  return true;
}

// Walks a window block by block: the mask first, then the pixels of each layer of each stack, then
// the block function. The block size, the mask and the default window come from the first layer of
// the first stack, and the other layers are read at the same columns and rows. The first failure
// ends the walk with false and a report.
bool ApplyBlocks(Eimg_LayerStack *const *stacks, int32_t count, const Egda_Window *window, int32_t pixelType,
                 Emet_MeterInfo *meter, BlockFunction block, void *context, const char *reporter,
                 Eerr_ErrorReport **err) {
  if (count < 1 || !stacks[0] || stacks[0]->count < 1 || !ValidPixelType(pixelType)) {
    lower::Report(err, reporter, 1, "No layers to walk");
    return false;
  }
  for (int32_t s = 0; s < count; ++s) {
    if (!stacks[s] || stacks[s]->count < 0 || (stacks[s]->count > 0 && !stacks[s]->layers)) {
      lower::Report(err, reporter, 1, "Layer stack %d of the walk is not set", s + 1);
      return false;
    }
    for (int32_t i = 0; i < stacks[s]->count; ++i)
      if (!Usable(stacks[s]->layers[i], reporter, err)) return false;
  }
  Eimg_Layer *first = stacks[0]->layers[0];
  const Egda_Window whole{first->width, first->height, 0, 0};
  const Egda_Window area = window ? *window : whole;
  // Every column and row of the window has a 32-bit number.
  if (area.width < 0 || area.height < 0 || int64_t{area.x} + area.width - 1 > INT32_MAX ||
      int64_t{area.y} + area.height - 1 > INT32_MAX) {
    // A window at x = 2147483000 may be 648 wide, its last column being 2147483647, but not 649.
    // The sums are made in 64 bits, so the test itself cannot overflow.
    lower::Report(err, reporter, 1, "Invalid window of %d x %d at %d, %d", area.width, area.height, area.x, area.y);
    return false;
  }
  // The buffers are no larger than the window needs. The lower bound of 1 keeps an empty window
  // from making bw or bh 0, by which the window is divided below.
  const int32_t bw = std::min(first->blockWidth, std::max(area.width, 1));
  const int32_t bh = std::min(first->blockHeight, std::max(area.height, 1));
  Buffers buffers;
  buffers.stacks.reserve(std::size_t(count)); // a stack made below is listed without an allocation
  lower::CalleeReport inner;
  for (int32_t s = 0; s < count; ++s) {
    Egda_BaseDataStack *rects = egda_BaseDataStackCreate(stacks[s]->count, bh, bw, pixelType, EGDA_RASTER, &inner);
    if (!rects) {
      lower::ReportCallee(err, inner, reporter, 2, "egda_BaseDataStackCreate");
      return false;
    }
    buffers.stacks.push_back(rects);
  }
  if (!(buffers.mask = egda_BaseDataCreate(bh, bw, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "egda_BaseDataCreate");
    return false;
  }
  Egda_BaseDataStackArray pixels{count, buffers.stacks.data(), buffers.mask};
  const int64_t across = CeilDiv(area.width, bw), down = CeilDiv(area.height, bh);
  if (meter) emet_MeterInfoPrint(meter, 0.0, nullptr);
  for (int64_t by = 0; by < down; ++by) {
    for (int64_t bx = 0; bx < across; ++bx) {
      // The grid starts at the window's corner, not at the layer's: with x = 10 and bw = 64 the
      // blocks begin at columns 10 and 74. The 64-bit products stay below the window's size, so
      // the casts lose nothing.
      const int32_t column = area.x + static_cast<int32_t>(bx * bw), row = area.y + static_cast<int32_t>(by * bh);
      // The last block is cut at the window's edge: for a window of 100 columns at x = 10, the
      // block at column 74 is 10 + 100 - 74 = 36 wide.
      const int32_t w = static_cast<int32_t>(std::min<int64_t>(bw, int64_t{area.x} + area.width - column));
      const int32_t h = static_cast<int32_t>(std::min<int64_t>(bh, int64_t{area.y} + area.height - row));
      Shape(*buffers.mask, h, w);
      if (!WindowMask(first, column, row, w, h, buffers.mask, reporter, 3, err)) return false;
      for (int32_t s = 0; s < count; ++s)
        for (int32_t i = 0; i < stacks[s]->count; ++i) {
          Egda_BaseData &rect = *buffers.stacks[std::size_t(s)]->layers[i];
          Shape(rect, h, w);
          if (ReadWindow(stacks[s]->layers[i], column, row, w, h, &rect, false, "eimg_LayerRead", &inner) != 0) {
            lower::ReportCallee(err, inner, reporter, 4, "eimg_LayerRead");
            return false;
          }
        }
      if (!block(context, pixels, column, row, &inner)) {
        lower::ReportChained(err, inner, reporter, 5, "The operation failed on the block at %d, %d", column, row);
        return false;
      }
    }
    if (meter) {
      // Progress is printed and a cancel noticed after each row of blocks, so with 4 rows the
      // meter shows 25, 50, 75 and 100. A cancel ends the walk as a failure.
      emet_MeterInfoPrint(meter, 100.0 * double(by + 1) / double(down), nullptr);
      if (emet_MeterCancelQuery(meter, nullptr)) {
        lower::Report(err, reporter, 6, "Cancelled");
        return false;
      }
    }
  }
  // A window of height 0 has no row of blocks to print the final value after, so the meter is
  // brought to its end here.
  if (meter && down == 0) emet_MeterInfoPrint(meter, 100.0, nullptr);
  return true;
}

} // namespace taviron::eimg

// Stores the C function before setting its adapter, so RenderThroughInterface finds it when
// called. Null clears both. The result is the function last given through this call, not a
// renderer set directly with SetAoiMaskRenderer, though such a one is replaced too.
extern "C" Eimg_AoiMaskRenderFunction eimg_AoiMaskRendererSet(Eimg_AoiMaskRenderFunction renderer) try {
  const Eimg_AoiMaskRenderFunction before = interfaceRenderer.exchange(renderer);
  SetAoiMaskRenderer(renderer ? RenderThroughInterface : nullptr);
  return before;
} TAVIRON_GUARD_QUIET(nullptr)

extern "C" {

Esta_AllStatsStack *eimg_LayerStackComputeAllStatsStack(Eimg_LayerStack *stack, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eimg_LayerStackComputeAllStatsStack";
  lower::Clear(err);
  if (!stack || !stack->layers || stack->count < 1 || !Usable(stack->layers[0], kReporter, err)) {
    // When Usable refused the first layer it was given err to report in, so only an invalid stack
    // is reported here.
    if (!stack || !stack->layers || stack->count < 1) lower::Report(err, kReporter, 1, "Invalid layer stack");
    return nullptr;
  }
  for (int32_t b = 0; b < stack->count; ++b)
    if (!Usable(stack->layers[b], kReporter, err)) return nullptr;
  // Each band's histogram follows its bin function: direct bins over the range of an integer type
  // of at most 16 bits, else the layer's own (its descriptor table's), else the default bins of
  // what a first pass finds.
  std::vector<lower::BinFunctionPtr> bins(std::size_t(stack->count));
  bool secondPass = false;
  for (int32_t b = 0; b < stack->count; ++b) {
    Eimg_Layer *layer = stack->layers[b];
    if (!TypeBins(layer->pixelType, bins[std::size_t(b)], kReporter, err)) return nullptr;
    if (bins[std::size_t(b)]) continue;
    const int32_t found = LayerBinFunction(layer, bins[std::size_t(b)], kReporter, 2, err);
    if (found < 0) return nullptr;
    // A result of 0 leaves the band without bins; one such band is enough to call for a second
    // pass.
    secondPass |= found == 0;
  }
  Esta_AllStatsStack *first = StackStatistics(stack, bins, kReporter, err);
  if (!first || !secondPass) return first;
  lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> found(first);
  bool defaults = false;
  lower::CalleeReport inner;
  for (int32_t b = 0; b < stack->count; ++b) {
    lower::BinFunctionPtr &f = bins[std::size_t(b)];
    // Bands that already have bins keep them. One without a counted pixel has no range, so it
    // stays without a histogram.
    if (f || found->bands[b].pixelCount == 0) continue;
    f.reset(DefaultBinsOf(*found, b, stack->layers[b]->pixelType, &inner));
    if (!f) {
      lower::ReportCallee(err, inner, kReporter, 2, "erga_CreateDefaultBinfunction");
      return nullptr;
    }
    defaults = true;
  }
  // The second pass counts every band again, not just those that gained bins, and its result
  // replaces the first, which is deleted on return. If no band gained bins, the first result is
  // handed over as it is.
  return defaults ? StackStatistics(stack, bins, kReporter, err) : found.release();
} TAVIRON_GUARD(err, nullptr)

Eimg_LayerStackArrayStructure *eimg_LayerStackArrayStructureCreate(int32_t count, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eimg_LayerStackArrayStructureCreate";
  lower::Clear(err);
  Eimg_LayerStack **stacks = nullptr;
  auto *structure = count < 0 ? nullptr : lower::HeapNewWithArray<Eimg_LayerStackArrayStructure>(count, stacks);
  if (!structure) {
    lower::Report(err, kReporter, 1, "Cannot make a structure of %d layer stacks", count);
    return nullptr;
  }
  structure->count = count;
  structure->stacks = stacks;
  return structure;
} TAVIRON_GUARD(err, nullptr)

void eimg_LayerStackArrayStructureDelete(Eimg_LayerStackArrayStructure *structure, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // One free is enough because the structure and its pointer array were made together. The layer
  // stacks in the array are not closed and remain the caller's to close.
  emsc_HeapFree(structure);
} TAVIRON_GUARD_VOID(err)

int32_t eimg_LayerStackArrayApplyFunctional(Eimg_LayerStackArrayStructure *structure, const Egda_Window *window,
                                            const Egda_StackFunctionSlot *entry, int32_t pixelType,
                                            Egda_ArgumentList *arguments, Emet_MeterInfo *meter,
                                            Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eimg_LayerStackArrayApplyFunctional";
  lower::Clear(err);
  if (!structure || structure->count < 1 || !entry || !entry->function) {
    lower::Report(err, kReporter, 1, "No layer stacks or operator given");
    return -1;
  }
  // Carries the operator and its arguments through the walk's context pointer, since the lambda
  // below captures nothing. It lives on this frame until ApplyBlocks has returned.
  struct Call {
    Eimg_FunctionalSlotFunction function;
    Egda_ArgumentList *arguments;
  } call{reinterpret_cast<Eimg_FunctionalSlotFunction>(entry->function), arguments};
  auto block = [](void *context, Egda_BaseDataStackArray &pixels, int32_t, int32_t, Eerr_ErrorReport **e) {
    const auto &c = *static_cast<Call *>(context);
    lower::CalleeReport inner;
    // Success is judged by the report alone: if the operator leaves one in inner, the walk stops
    // at this block.
    c.function(&pixels, c.arguments, &inner);
    if (!inner) return true;
    lower::PassOn(e, inner);
    return false;
  };
  return ApplyBlocks(structure->stacks, structure->count, window, pixelType, meter, block, &call, kReporter, err) ? 0
                                                                                                                   : -1;
} TAVIRON_GUARD(err, -1)

} // extern "C"
