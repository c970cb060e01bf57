// The classification shells: a decision rule run over an image block by block through the
// block-apply driver, into class (and distance) files or into a contingency matrix.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffer_pool.h"
#include "ecls.h"
#include "ecls_internal.h"
#include "edsc.h"
#include "efga.h"
#include "efnp.h"
#include "egda_pixel.h"
#include "eimg_stamps.h"
#include "eimg_statistics.h"
#include "eirf.h"
#include "erga.h"
#include "emet.h"
#include "empu.h"
#include "emsc.h"
#include "esta_internal.h"
#include "estr.h"
#include "exfr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

#include <immintrin.h>
#include <unistd.h>

namespace lower = taviron::lower;

namespace {

constexpr const char *kClassifyShell = "ecls_ClassifyPointsFunctionShell";
constexpr const char *kContingencyShell = "ecls_ContingencyPointsFunctionShell";

using StackArray = lower::Owned<Eimg_LayerStackArrayStructure, eimg_LayerStackArrayStructureDelete>;
using BufferArray = lower::Owned<Egda_BaseDataStackArray, egda_BaseDataStackArrayDelete>;
using StatisticsStack = lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete>;

// The number of blocks of a window of this length.
int64_t BlocksAlong(int32_t length, int32_t size) {
  return length <= 0 || size <= 0 ? 0 : (int64_t{length} + size - 1) / size;
}

// The statistics of a u8 class layer counted from the blocks the shell writes, the same to the
// bit as those its close would count reading the blocks back (its option 7): on the layer's own
// block grid, each block's mean and centred sum of squares over its pixels row by row, the
// blocks merged row by row, the histogram over the bin function of its descriptor table. The
// shell's blocks must hold whole blocks of the layer (or the blocks up to its edges).
class ClassStatistics {
public:
  explicit ClassStatistics(const Eimg_Layer &layer)
      : width_(layer.width), height_(layer.height), blockWidth_(std::max(layer.blockWidth, 1)),
        blockHeight_(std::max(layer.blockHeight, 1)), across_(BlocksAlong(width_, blockWidth_)),
        parts_(static_cast<std::size_t>(across_ * BlocksAlong(height_, blockHeight_))) {}

  // Whether a shell block of this size holds whole blocks of the layer.
  bool Fits(int32_t width, int32_t height) const {
    return width > 0 && height > 0 && width % blockWidth_ == 0 && height % blockHeight_ == 0;
  }

  // Counts the pixels of the rectangle written at (x, y) of the layer, a corner of its block grid:
  // its blocks a row of blocks at a time.
  void Count(const Egda_BaseData &pixels, int32_t x, int32_t y, int32_t width, int32_t height) {
    for (int32_t top = 0; top < height; top += blockHeight_) {
      slices_.clear();
      for (int32_t left = 0; left < width; left += blockWidth_) {
        const int32_t bx = (x + left) / blockWidth_, by = (y + top) / blockHeight_;
        const auto index = static_cast<std::size_t>(int64_t{by} * across_ + bx);
        if (bx >= across_ || index >= parts_.size()) continue;
        slices_.push_back({left, std::min(blockWidth_, width - left), &parts_[index], {}});
      }
      CountSlices(pixels, top, std::min(blockHeight_, height - top));
    }
  }

  // The statistics stack with its histogram over bins, once every block was counted; else null.
  Esta_AllStatsStack *Statistics(const Edsc_BinFunction *bins) const {
    if (!bins || std::any_of(parts_.begin(), parts_.end(), [](const Part &p) { return !p.counted; }))
      return nullptr;
    StatisticsStack stats(esta_AllStatsStackCreate(1, bins->numBins, bins, nullptr));
    if (!stats || !taviron::esta::Countable(stats->bands[0].histogram)) return nullptr;
    taviron::esta::Sums &sums = taviron::esta::SumsOf(*stats);
    sums.covariance = false;
    for (const Part &part : parts_) {
      sums.shift[0] = part.mean;
      sums.blockMin[0] = part.minimum;
      sums.blockMax[0] = part.maximum;
      sums.blockProducts[0] = part.products;
      taviron::esta::MergeBlock(sums, part.count);
    }
    const Esta_Histogram &histogram = *stats->bands[0].histogram;
    const taviron::esta::BinRule rule(*histogram.binFunction);
    double *counts = taviron::esta::Counts(histogram);
    for (int32_t v = 0; v < 256; ++v)
      if (values_[v] > 0) counts[rule(v)] += static_cast<double>(values_[v]);
    if (esta_AllStatsStackFinish(stats.get(), nullptr) != 0) return nullptr;
    return stats.release();
  }

private:
  // One block: its pixel count, mean, extremes and sum of squares about its mean.
  struct Part {
    double count = 0, mean = 0, minimum = 0, maximum = 0, products = 0;
    bool counted = false;
  };
  // A block of the row of blocks being counted: its columns of the rectangle and each pixel
  // value's distance from its mean.
  struct Slice {
    int32_t left = 0, columns = 0;
    Part *part = nullptr;
    std::array<double, 256> centred;
  };

  // The blocks of `rows` rows from row `top` of the rectangle: first each one's values, which give
  // its mean; then the sums of squares about the means, each block's in its own order (row by
  // row) but several blocks side by side, so that their additions, each waiting on the one before,
  // overlap.
  void CountSlices(const Egda_BaseData &pixels, int32_t top, int32_t rows) {
    for (Slice &slice : slices_) CountValues(pixels, top, rows, slice);
    for (std::size_t i = 0; i < slices_.size();) {
      std::size_t n = 1;
      while (n < 4 && i + n < slices_.size() && slices_[i + n].columns == slices_[i].columns) ++n;
      switch (n) {
        case 4:
          SumSquares(pixels, top, rows, &slices_[i], std::make_index_sequence<4>());
          break;
        case 3:
          SumSquares(pixels, top, rows, &slices_[i], std::make_index_sequence<3>());
          break;
        case 2:
          SumSquares(pixels, top, rows, &slices_[i], std::make_index_sequence<2>());
          break;
        default:
          SumSquares(pixels, top, rows, &slices_[i], std::make_index_sequence<1>());
          break;
      }
      i += n;
    }
  }

  // The block's pixels of each value (four tallies, so that a run of one value does not wait on
  // its own count; eight equal pixels with one addition), its mean, extremes and the distances
  // of the values from the mean.
  void CountValues(const Egda_BaseData &pixels, int32_t top, int32_t rows, Slice &slice) {
    std::array<std::array<int64_t, 256>, 4> tallies{};
    const int32_t columns = slice.columns;
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t *line = lower::ElementAddress(pixels, top + r, slice.left);
      int32_t c = 0;
      // Eight pixels of one value (a class image is mostly such runs) count with one addition.
      for (; c + 8 <= columns; c += 8) {
        uint64_t eight;
        std::memcpy(&eight, line + c, sizeof eight);
        if (eight == line[c] * uint64_t{0x0101010101010101}) {
          tallies[(c >> 3) & 3][line[c]] += 8;
          continue;
        }
        for (int32_t k = c; k < c + 8; k += 4) {
          ++tallies[0][line[k]];
          ++tallies[1][line[k + 1]];
          ++tallies[2][line[k + 2]];
          ++tallies[3][line[k + 3]];
        }
      }
      for (; c + 4 <= columns; c += 4) {
        ++tallies[0][line[c]];
        ++tallies[1][line[c + 1]];
        ++tallies[2][line[c + 2]];
        ++tallies[3][line[c + 3]];
      }
      for (; c < columns; ++c) ++tallies[0][line[c]];
    }
    // The sum about the block's first pixel is exact in integers, as it is in doubles.
    const int32_t first = *lower::ElementAddress(pixels, top, slice.left);
    int64_t sum = 0;
    int32_t low = 255, high = 0;
    for (int32_t v = 0; v < 256; ++v) {
      const int64_t n = tallies[0][v] + tallies[1][v] + tallies[2][v] + tallies[3][v];
      if (n == 0) continue;
      sum += n * (v - first);
      low = std::min(low, v);
      high = std::max(high, v);
      values_[v] += n;
    }
    Part &part = *slice.part;
    part.count = static_cast<double>(int64_t{rows} * columns);
    double shift = first;
    shift += static_cast<double>(sum) / part.count;
    part.mean = shift;
    slice.centred.fill(0.0);
    for (int32_t v = low; v <= high; ++v) {
      double d = v;
      d -= shift;
      slice.centred[v] = d;
    }
    part.products = 0;
    part.minimum = low;
    part.maximum = high;
    part.counted = true;
  }

  // The sums of squares of blocks of the same width side by side, one sum each (kept in registers).
  template <std::size_t... kBlock>
  static void SumSquares(const Egda_BaseData &pixels, int32_t top, int32_t rows, Slice *slices,
                         std::index_sequence<kBlock...>) {
    double products[] = {(static_cast<void>(kBlock), 0.0)...};
    const uint8_t *lines[sizeof...(kBlock)];
    const int32_t columns = slices[0].columns;
    for (int32_t r = 0; r < rows; ++r) {
      ((lines[kBlock] = lower::ElementAddress(pixels, top + r, slices[kBlock].left)), ...);
      for (int32_t c = 0; c < columns; ++c) {
        const auto add = [&](std::size_t k) {
          const double d = slices[k].centred[lines[k][c]];
          products[k] += d * d;
        };
        (add(kBlock), ...);
      }
    }
    ((slices[kBlock].part->products = products[kBlock]), ...);
  }

  int32_t width_, height_, blockWidth_, blockHeight_;
  int64_t across_;
  std::vector<Part> parts_; // the layer's blocks row by row
  std::array<int64_t, 256> values_{}; // pixels of each value
  std::vector<Slice> slices_;         // the row of blocks being counted
};

// Pixel buffers of the shells' band and class blocks kept from one run to the next, up to 32 MiB
// in all: a run takes those of the last one instead of fresh memory, which the system hands out
// page by page (megabytes a run).
lower::BufferPool &Kept() {
  static lower::BufferPool kept(std::size_t{32} << 20);
  return kept;
}

// A zero-filled buffer of `bytes`: a kept one, else a new one.
std::unique_ptr<uint8_t[]> TakeZeroed(std::size_t bytes) {
  std::unique_ptr<uint8_t[]> buffer = Kept().Take(bytes);
  std::memset(buffer.get(), 0, bytes);
  return buffer;
}

// A stack of rasters over kept buffers (a pointer stack of matrices borrowing them); the buffers
// go back to be kept when it ends.
class KeptStack {
public:
  KeptStack() = default;
  KeptStack(const KeptStack &) = delete;
  KeptStack &operator=(const KeptStack &) = delete;
  ~KeptStack() {
    for (std::unique_ptr<uint8_t[]> &buffer : buffers_) Kept().Give(std::move(buffer), bytes_);
  }
  // count rasters of rows x columns pixels of the type, zero-filled unless `zeroed` is false (then
  // their bytes are undefined: the caller writes every pixel); null with the callee's report.
  Egda_BaseDataStack *Make(int32_t count, int32_t rows, int32_t columns, int32_t pixelType,
                           Eerr_ErrorReport **err, bool zeroed = true) {
    const int32_t size = egda_PixelTypeSize(pixelType);
    if (count < 1 || rows < 0 || columns < 0 || size < 1 || pixelType == EGDA_TYPE_STRING)
      return egda_BaseDataStackCreate(count, rows, columns, pixelType, EGDA_RASTER, err); // its report
    bytes_ = std::max<std::size_t>(std::size_t(rows) * std::size_t(columns) * std::size_t(size), 1);
    stack_.reset(egda_BaseDataStackPtrCreate(count, err));
    if (!stack_) return nullptr;
    for (int32_t i = 0; i < count; ++i) {
      buffers_.push_back(zeroed ? TakeZeroed(bytes_) : Kept().Take(bytes_));
      layers_.emplace_back(egda_BaseDataCreate(rows, columns, pixelType, EGDA_RASTER, buffers_.back().get(), err));
      if (!layers_.back()) return nullptr;
      stack_->layers[i] = layers_.back().get();
    }
    return stack_.get();
  }

private:
  std::vector<std::unique_ptr<uint8_t[]>> buffers_;
  std::size_t bytes_ = 0;
  std::vector<lower::MatrixPtr> layers_; // borrowing the buffers
  lower::MatrixStackPtr stack_;          // a pointer stack of the layers
};

// The rows `row` to `row + rows - 1` of a raster as a raster of their own (borrowing its pixels).
Egda_BaseData RowsOf(const Egda_BaseData &m, int32_t row, int32_t rows) {
  Egda_BaseData part = m;
  part.origin = lower::ElementAddress(m, row, 0);
  part.data = part.origin;
  part.rows = rows;
  part.count = rows * m.columns;
  part.ownsData = 0;
  return part;
}

// A stack array of the same rows of every layer of another (which outlives it).
class RowViews {
public:
  void Over(const Egda_BaseDataStackArray &array) {
    std::size_t n = 0;
    for (int32_t s = 0; s < array.count; ++s) n += array.stacks[s] ? std::size_t(array.stacks[s]->count) : 0;
    whole_.clear();
    rows_.assign(n, Egda_BaseData{});
    layers_.assign(n, nullptr);
    stacks_.assign(std::size_t(array.count), Egda_BaseDataStack{});
    stackPointers_.assign(std::size_t(array.count), nullptr);
    for (int32_t s = 0, i = 0; s < array.count; ++s) {
      if (!array.stacks[s]) continue;
      stacks_[std::size_t(s)] = {array.stacks[s]->count, 0, layers_.data() + i};
      stackPointers_[std::size_t(s)] = &stacks_[std::size_t(s)];
      for (int32_t k = 0; k < array.stacks[s]->count; ++k, ++i) whole_.push_back(array.stacks[s]->layers[k]);
    }
    array_ = {array.count, stackPointers_.data(), array.mask};
  }
  // The views of rows row to row + rows - 1.
  Egda_BaseDataStackArray *At(int32_t row, int32_t rows) {
    for (std::size_t i = 0; i < whole_.size(); ++i) {
      layers_[i] = whole_[i] ? &rows_[i] : nullptr;
      if (whole_[i]) rows_[i] = RowsOf(*whole_[i], row, rows);
    }
    return &array_;
  }

private:
  std::vector<const Egda_BaseData *> whole_;
  std::vector<Egda_BaseData> rows_;
  std::vector<Egda_BaseData *> layers_;
  std::vector<Egda_BaseDataStack> stacks_;
  std::vector<Egda_BaseDataStack *> stackPointers_;
  Egda_BaseDataStackArray array_{};
};

// This library's rules that decide every pixel by its own bands alone, whatever the pixels around
// it: the shell may hand them a block a strip of rows at a time.
bool DecidesPixelsAlone(Ecls_ClassifyFunction function) {
  return function == ecls_MinDist_F64 || function == ecls_MaxLike_F64 || function == ecls_Mahalan_F64;
}

// The band buffers of a block of this width hold its rows a strip at a time, small enough to stay
// in the processor's cache between their read and the rule: they are converted from the layers'
// pixels and read back by the rule while still there. 0: whole blocks (another rule, or strips
// no shorter than the block).
int32_t StripRows(Ecls_ClassifyFunction function, int32_t bufferPixelType, int32_t bands, int32_t blockWidth,
                  int32_t blockHeight) {
  constexpr int64_t kStripBytes = int64_t{256} << 10;
  const int64_t row =
      int64_t{std::max(bands, 1)} * std::max(blockWidth, 1) * egda_PixelTypeSize(bufferPixelType);
  if (!DecidesPixelsAlone(function) || bufferPixelType != EGDA_TYPE_F64 || row <= 0) return 0;
  const int64_t rows = std::max<int64_t>(kStripBytes / row, 1);
  return rows < blockHeight ? static_cast<int32_t>(rows) : 0;
}

// The strips of a block whose bands are read whole as bytes (see BlockContext::bytes): a strip's
// output of the rule, in doubles, stays in the processor's cache until its classes are stored;
// fewer strips than of bands in doubles, since the bands take no room of their own. 0: the whole
// block.
int32_t ByteStripRows(int32_t layers, int32_t blockWidth, int32_t blockHeight) {
  constexpr int64_t kStripBytes = int64_t{512} << 10;
  const int64_t row = int64_t{std::max(layers, 1)} * std::max(blockWidth, 1) * int64_t{sizeof(double)};
  const int64_t rows = std::max<int64_t>(kStripBytes / row, 1);
  return rows < blockHeight ? static_cast<int32_t>(rows) : 0;
}

// One run of a shell.
struct ShellContext {
  const Estr_StringList *inputNames = nullptr;
  Eimg_LayerStackArrayStructure *outputStacks = nullptr; // null in the contingency shell
  int32_t bufferPixelType = EGDA_TYPE_F64;
  Ecls_ClassifyFunction function = nullptr;
  Ecls_FunctionData *functionData = nullptr;
  bool distances = false;
  int32_t layerCount = 1;
  const Estr_StringList *featureSpaceNames = nullptr;
  const Efsp_PairList *pairs = nullptr;
  Eaoi_AreaOfInterest *aoi = nullptr;
  Empu_Window window{};
  Eint_InitToolkitData *init = nullptr;
  int64_t blocksDone = 0; // blocks the rule decided
  // The rows of a block the rule decides at a time (0: the whole block; see StripRows).
  int32_t stripRows = 0;
  // The rule may take the bands as bytes where they are stored so (see BlockContext::bytes).
  bool bytesAllowed = false;
  // Per u8 class layer, its statistics counted as its blocks are written (none: its close counts
  // them); the classes are converted to u8 by the shell then.
  std::vector<ClassStatistics> classStatistics;
};

// The working context of the driver's callbacks.
struct BlockContext {
  ShellContext *shell = nullptr;
  StackArray inputStacks;
  KeptStack bands;
  std::vector<lower::MatrixStackPtr> inputStackBuffers; // the feature-space images
  std::vector<Egda_BaseDataStack *> inputStackPointers;
  lower::MatrixPtr mask;
  Ecls_InputBuffers input{};
  BufferArray output; // null in the contingency shell
  KeptStack classBytes;
  Egda_BaseDataStack *classes = nullptr; // the class layers' u8 pixels when their statistics are counted
  lower::LayerStackPtr openInput;
  RowViews outputRows;        // the outputs' rows of a strip
  bool classesStored = false; // the block's classes were stored (strip by strip, or by the rule)
  bool stripOutput = false;   // the rule's output holds one strip (at its row 0)
  // The rows of a block the rule decides at a time (0: the whole block).
  int32_t stripRows = 0;
  // With bands of unsigned bytes read inside their layers, the band buffers hold them as stored,
  // a whole block read at once (straight from the file where its blocks or tiles allow), and the
  // rule converts them as it goes: the same values as doubles, without a buffer of doubles. The
  // strips are then views of the buffers' rows.
  bool bytes = false;
  Egda_BaseDataStack *bandStack = nullptr;
  Egda_BaseDataStackArray bandArray{};
  RowViews bandRows; // the bands' rows of a strip
  taviron::ecls::StripOfRows strip; // what the rule keeps from strip to strip of a block
};

// Whether the run's bands can be read as stored, in bytes: every layer of the stack holds
// unsigned bytes of its own (no foreign format) and the window lies inside it, so that reading
// it as doubles converts each byte alone (nothing beyond the layer is filled in).
bool BandsAsBytes(const ShellContext &shell, const Eimg_LayerStack &stack) {
  if (!shell.bytesAllowed || !stack.layers || stack.count < 1) return false;
  const Empu_Window &w = shell.window;
  for (int32_t i = 0; i < stack.count; ++i) {
    const Eimg_Layer *layer = stack.layers[i];
    if (!layer || layer->external || layer->pixelType != EGDA_TYPE_U8 || w.x0 < 0 || w.y0 < 0 ||
        int64_t{w.x0} + w.width > layer->width || int64_t{w.y0} + w.height > layer->height)
      return false;
  }
  return true;
}

// ---- Callbacks ----

template <bool kOutputs> void *InitBlocks(int32_t bw, int32_t bh, void *context, Eerr_ErrorReport **err) {
  const char *reporter = kOutputs ? "classifyInitFunc" : "contingencyInitFunc";
  auto *shell = static_cast<ShellContext *>(context);
  auto block = std::make_unique<BlockContext>();
  block->shell = shell;
  lower::CalleeReport inner;
  // The input first: how its bands are stored decides the band buffers.
  block->inputStacks.reset(eimg_LayerStackArrayStructureCreate(1, &inner));
  if (block->inputStacks)
    block->openInput.reset(eimg_LayerStackOpen(shell->inputNames, shell->init, &inner, EIMG_OPTION_INPUT,
                                               EIMG_OPTION_AOI, shell->aoi, 0));
  if (!block->openInput) {
    lower::ReportChained(err, inner, reporter, kOutputs ? 6 : 5, "Error reported from eimg_LayerStackOpen");
    return nullptr;
  }
  block->inputStacks->stacks[0] = block->openInput.get();
  block->bytes = BandsAsBytes(*shell, *block->openInput);
  block->strip.bytes = block->bytes;
  block->stripRows = block->bytes ? ByteStripRows(shell->layerCount, bw, bh) : shell->stripRows;
  block->bandStack = block->bands.Make(shell->inputNames->count,
                                       shell->stripRows > 0 && !block->bytes ? shell->stripRows : bh, bw,
                                       block->bytes ? EGDA_TYPE_U8 : shell->bufferPixelType, &inner);
  if (!block->bandStack) {
    lower::ReportChained(err, inner, reporter, 1, "Error reported from egda_BaseDataStackCreate");
    return nullptr;
  }
  block->inputStackPointers.push_back(block->bandStack);
  if (block->bytes && block->stripRows > 0) {
    block->bandArray = {1, &block->bandStack, nullptr};
    block->bandRows.Over(block->bandArray);
  }
  // The feature-space images are read whole, once for the run.
  const int32_t images = shell->featureSpaceNames ? shell->featureSpaceNames->count : 0;
  for (int32_t k = 0; k < images; ++k) {
    const Efsp_Pair *pair = shell->pairs && k < shell->pairs->count ? shell->pairs->fspair[k] : nullptr;
    const int32_t rows = pair ? pair->height : 0, columns = pair ? pair->width : 0;
    block->inputStackBuffers.emplace_back(
        egda_BaseDataStackCreate(1, rows, columns, EGDA_TYPE_U8, EGDA_RASTER, &inner));
    if (!block->inputStackBuffers.back()) {
      lower::ReportChained(err, inner, reporter, 2, "Error reported from egda_BaseDataStackCreate");
      return nullptr;
    }
    lower::LayerPtr image(eimg_LayerOpen(shell->featureSpaceNames->strings[k], shell->init, &inner, 0));
    if (!image) {
      lower::ReportChained(err, inner, reporter, 3, "Error reported from eimg_LayerOpen");
      return nullptr;
    }
    if (eimg_LayerRead(image.get(), 0, 0, columns, rows, block->inputStackBuffers.back()->layers[0],
                       &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 4, "Error reported from eimg_LayerRead");
      return nullptr;
    }
  }
  for (lower::MatrixStackPtr &s : block->inputStackBuffers) block->inputStackPointers.push_back(s.get());
  block->input = {static_cast<int32_t>(block->inputStackPointers.size()), block->inputStackPointers.data(),
                  nullptr};
  if constexpr (kOutputs) {
    // In strips, with no distances and the classes stored as bytes strip by strip, the rule's
    // output is needed a strip at a time.
    block->stripOutput = block->stripRows > 0 && !shell->distances && !shell->classStatistics.empty();
    block->output.reset(egda_BaseDataStackArrayCreate(shell->distances ? 2 : 1, shell->layerCount,
                                                      block->stripOutput ? block->stripRows : bh, bw,
                                                      shell->bufferPixelType, EGDA_RASTER, &inner));
    if (!block->output) {
      lower::ReportChained(err, inner, reporter, 5, "Error reported from egda_BaseDataStackArrayCreate");
      return nullptr;
    }
    if (block->stripRows > 0) block->outputRows.Over(*block->output);
    if (!shell->classStatistics.empty()) {
      block->classes = block->classBytes.Make(shell->layerCount, bh, bw, EGDA_TYPE_U8, &inner);
      if (!block->classes) {
        lower::ReportChained(err, inner, reporter, 1, "Error reported from egda_BaseDataStackCreate");
        return nullptr;
      }
    }
  }
  if (shell->aoi) {
    block->mask.reset(egda_BaseDataCreate(bh, bw, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
    if (!block->mask) {
      lower::ReportChained(err, inner, reporter, kOutputs ? 7 : 6, "Error reported from egda_BaseDataCreate");
      return nullptr;
    }
    block->input.mask = block->mask.get();
  }
  return block.release();
}

// A real class value stored as a u8 pixel, as the layers store it (lower::ConvertPixel): rounded
// half away from zero, clamped to 0 and 255, NaN as 0. (Below 255 the value less its whole part
// is exact.)
inline uint8_t ClassByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  const auto whole = static_cast<int32_t>(v);
  return static_cast<uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
}

// ClassByte of four doubles as four 32-bit integers: clamped (NaN to 0: the maximum takes its
// second operand when either is NaN), cut to their whole parts and one more where the rest is a
// half or more (made in doubles, where the whole part is exact, before the one conversion).
[[gnu::target("avx2")]] inline __m128i FourClasses(const uint8_t *in) {
  const __m256d v = _mm256_min_pd(_mm256_max_pd(_mm256_loadu_pd(reinterpret_cast<const double *>(in)),
                                                _mm256_setzero_pd()),
                                  _mm256_set1_pd(255.0));
  const __m256d whole = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d up =
      _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(v, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ), _mm256_set1_pd(1.0));
  return _mm256_cvttpd_epi32(_mm256_add_pd(whole, up));
}

// ClassByte of n doubles, eight at a time.
[[gnu::target("avx2")]] void WideClassBytes(const uint8_t *in, uint8_t *out, int32_t n) {
  int32_t c = 0;
  for (; c + 8 <= n; c += 8) {
    const uint8_t *from = in + std::ptrdiff_t{c} * 8;
    const __m128i words = _mm_packus_epi32(FourClasses(from), FourClasses(from + 32));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(words, words));
  }
  for (; c < n; ++c) {
    double v;
    std::memcpy(&v, in + std::ptrdiff_t{c} * 8, sizeof v);
    out[c] = ClassByte(v);
  }
}

bool WideClasses() {
  static const bool wide = std::endian::native == std::endian::little && __builtin_cpu_supports("avx2");
  return wide;
}

// Stores rows top to top + rows - 1 of the block's classes into the class layers' type as the
// layers would, from the rule's output from its row `first`.
void StoreClasses(BlockContext &block, int32_t top, int32_t rows, int32_t width, int32_t first) {
  const Egda_BaseDataStack &from = *block.output->stacks[0];
  for (int32_t i = 0; i < block.classes->count && i < from.count; ++i) {
    const Egda_BaseData &in = *from.layers[i];
    Egda_BaseData &out = *block.classes->layers[i];
    if (in.pixelType == EGDA_TYPE_F64 && in.elementSize == 8 && !lower::IsColumnMajor(in) &&
        !lower::IsColumnMajor(out) && WideClasses()) {
      for (int32_t r = 0; r < rows; ++r)
        WideClassBytes(lower::ElementAddress(in, first + r, 0), lower::ElementAddress(out, top + r, 0),
                       width);
      continue;
    }
    lower::DispatchPixelType(in.pixelType, [&](auto type) {
      constexpr int32_t kType = decltype(type)::value;
      if constexpr (kType != EGDA_TYPE_STRING) {
        using T = lower::Pixel<kType>;
        for (int32_t r = 0; r < rows; ++r) {
          const uint8_t *source = lower::ElementAddress(in, first + r, 0);
          uint8_t *target = lower::ElementAddress(out, top + r, 0);
          for (int32_t c = 0; c < width; ++c) {
            T v;
            std::memcpy(&v, source + std::ptrdiff_t{c} * in.elementSize, sizeof v);
            if constexpr (std::is_floating_point_v<T>) target[c] = ClassByte(static_cast<double>(v));
            else target[c] = lower::ConvertPixel<kType, EGDA_TYPE_U8>(v);
          }
        }
      }
    });
  }
}

// Reads the bands' window into the band buffers; false with the read callback's report.
bool ReadBands(BlockContext &block, int32_t x, int32_t y, int32_t width, int32_t height,
               Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  for (int32_t i = 0; i < block.inputStacks->count; ++i)
    if (eimg_LayerStackRead(block.inputStacks->stacks[i], x, y, width, height, block.input.stacks[i],
                            &inner) != 0) {
      lower::ReportChained(err, inner, "classifyReadFileFunc", 2, "Error reported by eimg_LayerStackRead");
      return false;
    }
  return true;
}

int32_t ReadBlock(void *context, int32_t x, int32_t y, int32_t width, int32_t height,
                  Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "classifyReadFileFunc";
  auto *block = static_cast<BlockContext *>(context);
  if (block->input.count < block->inputStacks->count) {
    lower::Report(err, kReporter, 1, "Invalid count in layerstackarray");
    return -1;
  }
  // In strips of doubles the first is read here (the file's blocks with it); the others as the
  // rule goes. Bytes are read whole.
  const int32_t strip = block->bytes ? 0 : block->stripRows;
  if (!ReadBands(*block, x, y, width, strip > 0 ? std::min(strip, height) : height, err)) return -1;
  lower::CalleeReport inner;
  if (block->input.mask) {
    erga_MaskSetToFalse(block->input.mask, nullptr);
    if (eaoi_LayerAoiRender(block->inputStacks->stacks[0]->layers[0], x, y, width, height, block->input.mask,
                            &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 3, "Error reported by eaoi_LayerAoiRender");
      return -1;
    }
  }
  return 0;
}

int32_t ProcessBlock(void *context, int32_t x, int32_t y, int32_t width, int32_t height,
                     Eerr_ErrorReport **err) {
  auto *block = static_cast<BlockContext *>(context);
  // Edge blocks are smaller than the buffers: the rule walks the first band's rows and columns.
  Egda_BaseData &first = *block->input.stacks[0]->layers[0];
  const int32_t rows = first.rows, columns = first.columns;
  Egda_BaseData *const mask = block->input.mask;
  Egda_BaseDataStack *const bands = block->input.stacks[0];
  const int32_t strip = block->stripRows > 0 ? block->stripRows : height;
  // The strips after the first read the bands' file as of one moment, its stamp read once for
  // them, not once a strip.
  std::optional<taviron::eimg::StampsOfCall> stamps;
  if (strip < height && !block->bytes) stamps.emplace(block->inputStacks->stacks[0]);
  block->strip.hints.carried = false;
  for (int32_t top = 0; top < height; top += strip) {
    const int32_t n = std::min(strip, height - top);
    if (top > 0 && !block->bytes && !ReadBands(*block, x, y + top, width, n, err)) return -1;
    Egda_BaseData maskRows{};
    if (mask && strip < height) block->input.mask = &(maskRows = RowsOf(*mask, top, n));
    Egda_BaseData &walked = block->bytes && strip < height
                                ? *(block->input.stacks[0] = block->bandRows.At(top, n)->stacks[0])->layers[0]
                                : first;
    walked.rows = n;
    walked.columns = width;
    // From bytes, a single class layer counted here takes its classes from the rule as it stores
    // them.
    Egda_BaseData classRows{};
    block->strip.classBytes = nullptr;
    if (block->bytes && block->stripOutput && block->classes && block->classes->count == 1) {
      classRows = RowsOf(*block->classes->layers[0], top, n);
      block->strip.classBytes = &classRows;
      block->strip.byteOf = ClassByte;
    }
    lower::CalleeReport inner;
    Egda_BaseDataStackArray *output = strip < height && block->output
                                          ? block->outputRows.At(block->stripOutput ? 0 : top, n)
                                          : block->output.get();
    if (strip < height || block->bytes)
      taviron::ecls::DecideStrip(block->shell->function, output, &block->input, block->shell->functionData,
                                 block->strip, &inner);
    else
      block->shell->function(output, &block->input, block->shell->functionData, &inner);
    first.rows = rows;
    first.columns = columns;
    block->input.mask = mask;
    block->input.stacks[0] = bands;
    if (inner) {
      lower::ReportChained(err, inner, "classifyProcessFunc", 1,
                           "Error reported by user's classification function");
      return -1;
    }
    // The strip's classes as the class layers store them, while they are in the cache.
    if (strip < height && block->classes && !block->strip.classesStored)
      StoreClasses(*block, top, n, width, block->stripOutput ? 0 : top);
  }
  block->classesStored = block->classes && (strip < height || block->strip.classesStored);
  ++block->shell->blocksDone;
  return 0;
}

// Counts the classes of the block, stored into the class layers' type first unless the rule's
// strips were.
void CountClasses(BlockContext &block, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!block.classesStored) StoreClasses(block, 0, height, width, 0);
  std::vector<ClassStatistics> &statistics = block.shell->classStatistics;
  for (int32_t i = 0; i < block.classes->count && i < block.output->stacks[0]->count; ++i)
    statistics[static_cast<std::size_t>(i)].Count(*block.classes->layers[i], x, y, width, height);
}

int32_t WriteBlock(void *context, int32_t x, int32_t y, int32_t width, int32_t height,
                   Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "classifyWriteFileFunc";
  auto *block = static_cast<BlockContext *>(context);
  const Eimg_LayerStackArrayStructure *outputs = block->shell->outputStacks;
  if (block->output->count < outputs->count) {
    lower::Report(err, kReporter, 1, "Invalid count in layerstackarray");
    return -1;
  }
  lower::CalleeReport inner;
  const Empu_Window &window = block->shell->window;
  if (block->classes) CountClasses(*block, x - window.x0, y - window.y0, width, height);
  for (int32_t i = 0; i < outputs->count; ++i)
    if (eimg_LayerStackWrite(outputs->stacks[i], x - window.x0, y - window.y0, width, height,
                             i == 0 && block->classes ? block->classes : block->output->stacks[i],
                             &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reported by eimg_LayerStackWrite");
      return -1;
    }
  return 0;
}

int32_t WriteNothing(void *, int32_t, int32_t, int32_t, int32_t, Eerr_ErrorReport **) { return 0; }

template <bool kOutputs> int32_t DoneBlocks(void *context, Eerr_ErrorReport **err) {
  std::unique_ptr<BlockContext> block(static_cast<BlockContext *>(context));
  if (!block) return 0;
  lower::CalleeReport inner;
  eimg_LayerStackClose(block->openInput.release(), &inner);
  if (inner) {
    lower::ReportChained(err, inner, kOutputs ? "classifyDoneFunc" : "contingencyDoneFunc", 1,
                         "Error reported from eimg_LayerStackClose");
    return -1;
  }
  return 0;
}

// ---- What both shells share ----

// The meter's task, range and 0 per cent; false with the shell's report (codes 1 to 3).
bool StartMeter(void *meter, const char *task, const char *reporter, Eerr_ErrorReport **err) {
  auto *m = static_cast<Emet_MeterInfo *>(meter);
  lower::CalleeReport inner;
  emet_MeterInfoChangeTaskName(m, task, &inner);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 1,
                                "Error reported by function emet_MeterInfoChangeTaskName"),
           false;
  emet_MeterInfoSet(m, 0.0, 100.0, &inner);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 2, "Error reported by function emet_MeterInfoSet"),
           false;
  emet_MeterInfoPrint(m, 0.0, &inner);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 3, "Error reported by function emet_MeterInfoPrint"),
           false;
  return true;
}

// The toolkit record and the driver's CPU setting (codes 4 and 5).
Eint_InitToolkitData *StartToolkit(const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Eint_InitToolkitData *init = eint_GetInit();
  if (!init && !(init = eint_InitToolkit(&inner))) {
    lower::ReportChained(err, inner, reporter, 4, "Unable to initialize toolkit");
    return nullptr;
  }
  empu_Init(&inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error reported by function empu_Init");
    return nullptr;
  }
  return init;
}

// The first layer of the file (codes `code` for its names and `code` + 1 for the layer); null
// with the report.
lower::LayerPtr OpenFirstLayer(const char *file, Eint_InitToolkitData *init, const char *reporter,
                               int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(eimg_LayerGetNames(file, init, &inner));
  if (!names) {
    lower::ReportChained(err, inner, reporter, code, "Error reported by function eimg_LayerGetNames");
    return nullptr;
  }
  lower::LayerPtr layer(names->count > 0 ? eimg_LayerOpen(names->strings[0], init, &inner, 0) : nullptr);
  if (!layer)
    lower::ReportChained(err, inner, reporter, code + 1, "Error reported by function eimg_LayerOpen");
  return layer;
}

// The file and the node path of a layer name ("f.img(:Layer_1)" gives "f.img" and ":Layer_1"; a
// name without a node path gives an empty one); false for a name that does not parse.
bool SplitLayerName(const char *name, std::string &file, std::string &node) {
  if (!name) return false;
  lower::Owned<char, emsc_HeapFree> filePart(efnp_FileNodeListGet(name, EFNP_FILE_PART, 0, 0, nullptr));
  lower::Owned<char, emsc_HeapFree> nodePart(efnp_FileNodeListGet(name, EFNP_NODE_PART, 0, 0, nullptr));
  if (!filePart || !*filePart) return false;
  file = filePart.get();
  node = nodePart ? nodePart.get() : "";
  return true;
}

// Whether two file names stand for one file: the same file on disk when both exist, else the
// same path made absolute and normal.
bool SameFile(const std::string &a, const std::string &b) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  if (fs::exists(a, error) && fs::exists(b, error)) return false;
  const auto normal = [](const std::string &path) {
    std::error_code ignored;
    return fs::weakly_canonical(fs::absolute(path, ignored), ignored).lexically_normal();
  };
  return normal(a) == normal(b);
}

// The first of the layers a run reads that creating "<output>(:Layer_1)" .. "(:Layer_<count>)"
// would replace (a layer named by its file alone counts as the file's first), or null. Writing
// them would destroy the pixels while they are read.
const char *LayerOverwritten(const char *output, int32_t count,
                             std::initializer_list<const Estr_StringList *> reads) {
  std::string outputFile, outputNode;
  if (!SplitLayerName(output, outputFile, outputNode)) return nullptr;
  for (const Estr_StringList *list : reads)
    for (int32_t i = 0; list && i < list->count; ++i) {
      std::string file, node;
      if (!SplitLayerName(list->strings[i], file, node) || !SameFile(outputFile, file)) continue;
      for (int32_t k = 1; k <= count; ++k)
        if (node.empty() ? k == 1 : node == ":Layer_" + std::to_string(k)) return list->strings[i];
    }
  return nullptr;
}

// The meter's task and the toolkit record (codes 1 to 5), then the first layer of the input file
// (codes 6 and 7); null with the shell's report.
lower::LayerPtr StartShell(void *meter, const char *task, const char *inputFile, const char *reporter,
                 Eint_InitToolkitData *&init, Eerr_ErrorReport **err) {
  if (!StartMeter(meter, task, reporter, err) || !(init = StartToolkit(reporter, err))) return nullptr;
  return OpenFirstLayer(inputFile, init, reporter, 6, err);
}

// The window of the area of interest attached to the layer: its box clipped to the image.
bool AoiWindow(Eimg_Layer *layer, Eaoi_AreaOfInterest *aoi, Empu_Window &window, const char *reporter,
               int32_t attachCode, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (eimg_LayerChangeOptions(layer, &inner, EIMG_OPTION_AOI, aoi, 0) != 0) {
    lower::ReportChained(err, inner, reporter, attachCode,
                         "Error reported by function eimg_LayerChangeOptions");
    return false;
  }
  lower::RectanglePtr box(eaoi_FindAoiBoundingBox(layer, &inner));
  if (!box) {
    lower::ReportChained(err, inner, reporter, attachCode + 1,
                         "Error reported by function eaoi_FindAoiBoundingBox");
    return false;
  }
  const auto clip = [](double v, double high) {
    return static_cast<int32_t>(std::trunc(std::clamp(v, 0.0, high)));
  };
  const int32_t x0 = clip(box->left, layer->width - 1), y0 = clip(box->top, layer->height - 1);
  const int32_t x1 = clip(box->right, layer->width - 1), y1 = clip(box->bottom, layer->height - 1);
  window = {x1 - x0 + 1, y1 - y0 + 1, x0, y0};
  return true;
}

// Whether the layer carries map information worth copying: its own, or a transform that is not
// the one its default map information implies.
bool LayerIsGeoreferenced(Eimg_Layer *layer) {
  lower::CalleeReport ignored;
  if (lower::MapInfoPtr(eimg_MapInfoRead(layer, nullptr, &ignored))) return true;
  ignored.Drop();
  lower::MapInfoPtr fallback(eimg_LayerMapInfoGet(layer, &ignored));
  if (!fallback || !fallback->upperLeftCenter || !fallback->pixelSize) return false;
  const double ulx = fallback->upperLeftCenter->x, uly = fallback->upperLeftCenter->y;
  const double sx = fallback->pixelSize->width, sy = fallback->pixelSize->height;
  ignored.Drop();
  _exfr_XForm *raw = nullptr;
  if (eimg_LayerMapInformationRead(layer, nullptr, nullptr, &raw, &ignored) != 0 || !raw) return false;
  lower::XFormPtr xform(raw);
  double c[6] = {};
  ignored.Drop();
  if (!exfr_XFormAffineExtractIfPresent(xform.get(), c, &ignored)) return true;
  const double tolerance = 1e-10;
  return !(std::fabs(c[0] * sx - 1) < tolerance && std::fabs(c[1]) < tolerance &&
           std::fabs(c[2] * sx + ulx) < tolerance && std::fabs(c[3]) < tolerance &&
           std::fabs(c[4] * sy + 1) < tolerance && std::fabs(c[5] * sy - uly) < tolerance);
}

// The input's map information, kept to be written to the outputs shifted to the window.
struct Georeference {
  lower::MapInfoPtr info;
  lower::ProParametersPtr parameters;
  lower::XFormPtr xform;
  lower::ProjectionPtr projection;
  bool read = false;

  void Read(Eimg_Layer *layer) {
    if (!LayerIsGeoreferenced(layer)) return;
    lower::CalleeReport ignored;
    Eprj_MapInfo *i = nullptr;
    Eprj_ProParameters *p = nullptr;
    _exfr_XForm *x = nullptr;
    if (eimg_LayerMapInformationRead(layer, &i, &p, &x, &ignored) == 0) {
      info.reset(i);
      parameters.reset(p);
      xform.reset(x);
      read = true;
    }
    ignored.Drop();
    Eprj_MapProjection *projectionRead = nullptr;
    if (eimg_LayerMapProjectionRead(layer, &projectionRead, &ignored) == 0) projection.reset(projectionRead);
  }

  // Moves the map information's corners to the window's pixels (x0, y0) and its far corner.
  void Shift(const Empu_Window &window) {
    if (!info || !info->upperLeftCenter || !info->lowerRightCenter || !info->pixelSize) return;
    Eprj_Coordinate &ul = *info->upperLeftCenter, &lr = *info->lowerRightCenter;
    const double stepX = (lr.x < ul.x ? -1 : 1) * info->pixelSize->width;
    const double stepY = (lr.y > ul.y ? 1 : -1) * info->pixelSize->height;
    ul.x += window.x0 * stepX;
    ul.y += window.y0 * stepY;
    lr.x = ul.x + (window.width - 1) * stepX;
    lr.y = ul.y + (window.height - 1) * stepY;
  }

  // Writes what was read to every layer of the stack, the transform shifted by the window.
  void WriteTo(Eimg_LayerStack *stack, const _exfr_XForm *shifted) const {
    for (int32_t i = 0; stack && i < stack->count; ++i) {
      if (read)
        eimg_LayerMapInformationWrite(stack->layers[i], info.get(), parameters.get(), shifted, nullptr);
      if (projection) eimg_LayerMapProjectionWrite(stack->layers[i], projection.get(), nullptr);
    }
  }
};

} // namespace

extern "C" {

void ecls_ClassifyPointsFunctionShell(const char *inputFile, const char *classFile,
                                      const Estr_StringList *inputLayers, const char *distanceFile,
                                      int32_t layerCount, Eaoi_AreaOfInterest *aoi,
                                      const Estr_StringList *featureSpaceImages, const Efsp_PairList *pairs,
                                      Ecls_ClassifyFunction function, Ecls_FunctionData *functionData,
                                      int32_t classPixelType, Edsc_BinFunction *binFunction,
                                      int32_t bufferPixelType, const Egda_Window *window, void *meter,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = kClassifyShell;
  ShellContext shell;
  lower::LayerPtr first =
      StartShell(meter, "Performing Classification", inputFile, kReporter, shell.init, err);
  if (!first) return;
  lower::CalleeReport inner;
  Georeference geo;
  geo.Read(first.get());
  if (aoi) {
    if (!AoiWindow(first.get(), aoi, shell.window, kReporter, 8, err)) return;
  } else if (window) {
    shell.window = {window->width, window->height, window->x, window->y};
  } else {
    shell.window = {first->width, first->height, 0, 0};
  }
  const int32_t blockWidth = first->blockWidth, blockHeight = first->blockHeight;
  eimg_LayerClose(first.release(), &inner);
  if (inner)
    return lower::ReportChained(err, inner, kReporter, 10, "Error reported by function eimg_LayerClose");

  if (classPixelType >= EGDA_TYPE_U1 && classPixelType < EGDA_TYPE_U8) classPixelType = EGDA_TYPE_U8;
  shell.inputNames = inputLayers;
  shell.bufferPixelType = bufferPixelType;
  shell.function = function;
  shell.functionData = functionData;
  shell.stripRows =
      StripRows(function, bufferPixelType, inputLayers ? inputLayers->count : 0, blockWidth, blockHeight);
  shell.bytesAllowed = DecidesPixelsAlone(function) && bufferPixelType == EGDA_TYPE_F64 &&
                       !(featureSpaceImages && featureSpaceImages->count > 0);
  shell.distances = distanceFile != nullptr;
  shell.layerCount = std::max(layerCount, 1);
  shell.featureSpaceNames = featureSpaceImages;
  shell.pairs = pairs;
  shell.aoi = aoi;
  StackArray outputs(eimg_LayerStackArrayStructureCreate(shell.distances ? 2 : 1, &inner));
  if (!outputs)
    return lower::ReportChained(err, inner, kReporter, 11,
                                "Error reported by function eimg_LayerStackArrayStructureCreate");
  shell.outputStacks = outputs.get();
  lower::LayerNamesPtr classNames(eimg_LayerNameStackCreate(classFile, shell.layerCount, &inner));
  if (!classNames)
    return lower::ReportChained(err, inner, kReporter, 12,
                                "Error reported by function estr_StringListCreate");
  // An output never replaces a layer the run reads, nor the other output's layers.
  if (const char *read = LayerOverwritten(classFile, shell.layerCount, {inputLayers, featureSpaceImages}))
    return lower::Report(err, kReporter, 19, "The class file %s would replace the input layer %s", classFile,
                         read);
  if (const char *read = distanceFile ? LayerOverwritten(distanceFile, shell.layerCount,
                                                         {inputLayers, featureSpaceImages, classNames.get()})
                                      : nullptr)
    return lower::Report(err, kReporter, 19, "The distance file %s would replace the layer %s", distanceFile,
                         read);
  lower::BinFunctionPtr direct;
  if (!binFunction) {
    direct.reset(edsc_BinFunctionCreateDirect(0.0, 256, &inner));
    if (!direct)
      return lower::ReportChained(err, inner, kReporter, 13,
                                  "Error reported by function edsc_BinFunctionCreateDirect");
  }
  Edsc_BinFunction *bins = binFunction ? binFunction : direct.get();
  // A class file this call makes goes again when the run cannot start; once it runs, the outputs
  // hold what was classified and stay.
  lower::MadeFile madeClasses(classFile);
  lower::LayerStackPtr classes(eimg_LayerStackCreate(
      classNames.get(), EIMG_THEMATIC, classPixelType, shell.window.width, shell.window.height, shell.init,
      &inner, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, edsc_BinFunctionBinCount(bins, nullptr),
      bins, EIMG_OPTION_STATISTICS, EIMG_OPTION_METER, meter, 0));
  if (!classes)
    return lower::ReportChained(err, inner, kReporter, 14,
                                "Error reported by function eimg_LayerStackCreate");
  outputs->stacks[0] = classes.get();
  // The statistics of u8 class layers are counted as their blocks are written when the shell's
  // blocks hold whole blocks of theirs; else each layer's close reads its blocks back for them.
  if (classPixelType == EGDA_TYPE_U8 && classes->count == shell.layerCount && bufferPixelType != EGDA_TYPE_STRING &&
      egda_PixelTypeSize(bufferPixelType) > 0) {
    for (int32_t i = 0; i < classes->count; ++i) {
      ClassStatistics counted(*classes->layers[i]);
      if (!counted.Fits(blockWidth, blockHeight)) break;
      shell.classStatistics.push_back(std::move(counted));
    }
    if (static_cast<int32_t>(shell.classStatistics.size()) != classes->count) shell.classStatistics.clear();
  }
  lower::LayerStackPtr distances;
  if (distanceFile) {
    lower::LayerNamesPtr distanceNames(eimg_LayerNameStackCreate(distanceFile, shell.layerCount, &inner));
    if (!distanceNames)
      return lower::ReportChained(err, inner, kReporter, 15,
                                  "Error reported by function estr_StringListCreate");
    distances.reset(eimg_LayerStackCreate(distanceNames.get(), EIMG_ATHEMATIC, EGDA_TYPE_F64,
                                          shell.window.width, shell.window.height, shell.init, &inner,
                                          EIMG_OPTION_STATISTICS, EIMG_OPTION_METER, meter, 0));
    if (!distances)
      return lower::ReportChained(err, inner, kReporter, 16,
                                  "Error reported by function eimg_LayerStackCreate");
    outputs->stacks[1] = distances.get();
  }

  const Empu_Window run = shell.window;
  madeClasses.Keep();
  empu_GenericApplyFunctions(InitBlocks<true>, ReadBlock, WriteBlock, ProcessBlock, nullptr, nullptr,
                             DoneBlocks<true>, &run, blockWidth, blockHeight, &shell, meter, shell.init,
                             &inner);
  emet_MeterCancelQuery(static_cast<Emet_MeterInfo *>(meter), nullptr);
  const int64_t blocks = BlocksAlong(run.width, blockWidth) * BlocksAlong(run.height, blockHeight);
  const bool complete = !inner && shell.blocksDone == blocks;
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 17, "Error reported by function empu_GenericApplyFunctions");
  } else if (shell.blocksDone < blocks) {
    // A cancelled run: the outputs hold part of the image.
    lower::Report(err, kReporter, 17, "Operation interrupted by user");
  }

  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 100.0, nullptr);
  emet_MeterInfoChangeTaskName(static_cast<Emet_MeterInfo *>(meter), "Computing Statistics", nullptr);
  emet_MeterInfoSet(static_cast<Emet_MeterInfo *>(meter), 0.0, 100.0, nullptr);
  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 0.0, nullptr);
  lower::XFormPtr shifted;
  if (geo.read && geo.xform) {
    if (run.x0 != 0 || run.y0 != 0) {
      lower::XFormPtr shift(exfr_XFormTranslate(nullptr, -run.x0, -run.y0, nullptr));
      shifted.reset(exfr_XFormComposition(geo.xform.get(), shift.get(), nullptr));
    } else {
      shifted.reset(exfr_XFormCopy(geo.xform.get(), nullptr, nullptr));
    }
  }
  geo.Shift(run);
  for (Eimg_LayerStack *stack : {classes.get(), distances.get()}) geo.WriteTo(stack, shifted.get());
  if (complete)
    for (std::size_t i = 0; i < shell.classStatistics.size(); ++i)
      taviron::eimg::GiveLayerStatistics(classes->layers[i], shell.classStatistics[i].Statistics(bins));
  for (lower::LayerStackPtr *stack : {&classes, &distances}) {
    eimg_LayerStackClose(stack->release(), &inner);
    // What the close could not write is lost: say so unless the run already failed.
    if (inner && !(err && *err))
      lower::ReportChained(err, inner, kReporter, 18, "Error reported by function eimg_LayerStackClose");
    inner.Drop();
  }
  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 100.0, nullptr);
}
TAVIRON_GUARD_VOID(err)

void ecls_ContingencyPointsFunctionShell(const char *inputFile, const Estr_StringList *inputLayers,
                                         const Estr_StringList *featureSpaceImages,
                                         const Efsp_PairList *pairs, Ecls_ClassifyFunction function,
                                         Ecls_FunctionData *functionData, int32_t bufferPixelType,
                                         FILE *stream, int32_t printCounts, int32_t printPercentages,
                                         void *meter, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = kContingencyShell;
  ShellContext shell;
  lower::LayerPtr layer = StartShell(meter, "Initializing...", inputFile, kReporter, shell.init, err);
  if (!layer) return;
  empu_SetCpuCount(1);
  lower::CalleeReport inner;
  shell.inputNames = inputLayers;
  shell.bufferPixelType = bufferPixelType;
  shell.function = function;
  shell.functionData = functionData;
  shell.featureSpaceNames = featureSpaceImages;
  shell.pairs = pairs;

  // Every rule record begins with the counts variable and the signature set.
  struct Leading {
    Ecls_ClassCounts **counts;
    Esig_SignatureArray *signatures;
  };
  const Leading *record = functionData ? static_cast<const Leading *>(functionData->data) : nullptr;
  const Esig_SignatureArray *set = record ? record->signatures : nullptr;
  Ecls_ClassCounts *counts = record && record->counts ? *record->counts : nullptr;
  const int32_t n = set ? set->sigcount : 0;
  int32_t m = 0;
  for (int32_t s = 0; s < n; ++s) m += taviron::ecls::SignatureAt(set, s)->imageAoi != nullptr;
  std::vector<std::vector<double>> columns;
  lower::StringListPtr rowNames(estr_StringListCreate(n, &inner));
  if (!rowNames)
    return lower::ReportChained(err, inner, kReporter, 8, "Error reported by function estr_StringListCreate");
  lower::StringListPtr columnNames(estr_StringListCreate(m, &inner));
  if (!columnNames)
    return lower::ReportChained(err, inner, kReporter, 9, "Error reported by function estr_StringListCreate");

  bool stopped = false;
  for (int32_t s = 0; s < n && !stopped; ++s) {
    const Esig_Signature *signature = taviron::ecls::SignatureAt(set, s);
    rowNames->strings[s] = estr_Duplicate(signature->name ? signature->name : "");
    if (!signature->imageAoi) continue;
    if (!AoiWindow(layer.get(), signature->imageAoi, shell.window, kReporter, 10, err)) return;
    const int32_t bw = std::min(layer->blockWidth, shell.window.width);
    const int32_t bh = std::min(layer->blockHeight, shell.window.height);
    shell.aoi = signature->imageAoi;
    if (counts && counts->counts)
      for (int32_t c = 0; c < n; ++c) counts->counts[c] = 0;
    auto *meterInfo = static_cast<Emet_MeterInfo *>(meter);
    emet_MeterInfoChangeTaskName(
        meterInfo, lower::Format("Calculating for: %s", signature->name ? signature->name : "").c_str(),
        nullptr);
    emet_MeterInfoSet(meterInfo, 0.0, 100.0, nullptr);
    emet_MeterInfoPrint(meterInfo, 0.0, nullptr);
    shell.blocksDone = 0;
    const Empu_Window run = shell.window;
    empu_GenericApplyFunctions(InitBlocks<false>, ReadBlock, WriteNothing, ProcessBlock, nullptr, nullptr,
                               DoneBlocks<false>, &run, std::max(bw, 1), std::max(bh, 1), &shell, meter,
                               shell.init, &inner);
    if (inner) {
      lower::ReportChained(err, inner, kReporter, 12,
                           "Error reported by function empu_GenericApplyFunctions");
      stopped = true;
    } else if (shell.blocksDone <
               BlocksAlong(run.width, std::max(bw, 1)) * BlocksAlong(run.height, std::max(bh, 1))) {
      lower::Report(err, kReporter, 12, "Operation interrupted by user");
      stopped = true;
    }
    emet_MeterInfoPrint(meterInfo, 100.0, nullptr);
    std::vector<double> column(static_cast<std::size_t>(n), 0.0);
    for (int32_t c = 0; c < n && counts && counts->counts; ++c) column[c] = counts->counts[c];
    columnNames->strings[columns.size()] = estr_Duplicate(signature->name ? signature->name : "");
    columns.push_back(std::move(column));
  }
  if (!stopped && m > 0 && n > 0) {
    std::vector<double *> arrays;
    for (auto &c : columns) arrays.push_back(c.data());
    const struct {
      int32_t flag, percentages, code;
    } prints[] = {{printCounts, 0, 13}, {printPercentages, 1, 14}};
    for (const auto &p : prints) {
      if (!p.flag) continue;
      if (ecls_PrintRectMatrix(stream, arrays.data(), n, m, rowNames.get(), columnNames.get(), p.percentages,
                               p.percentages ? "%10.2lf\t" : nullptr, &inner))
        lower::ReportChained(err, inner, kReporter, p.code,
                             "Error reported by function ecls_PrintRectMatrix");
    }
  }
  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 100.0, nullptr);
}
TAVIRON_GUARD_VOID(err)

} // extern "C"

// ---- ISODATA clustering ----

int64_t &taviron::ecls::IsodataKeepLimit() {
  static int64_t limit = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    const int64_t quarter = pages > 0 && size > 0 ? int64_t{pages} * size / 4 : 0;
    return std::min<int64_t>(quarter, int64_t{1} << 30);
  }();
  return limit;
}

namespace {

constexpr const char *kIsodataShell = "ecls_IsodataPointsFunctionShell";
constexpr const char *kIsodataSignatures = "computeIsodataSignatures";
// The most direct bins of the cluster image's default descriptor table: the values of 16 bits.
constexpr int32_t kMostClusterBins = 65536;
using SignatureSet = lower::Owned<Esig_SignatureArray, esig_SignatureArrayDelete>;

// One clustering run: the shell's context, the cluster image's name and the read transform from
// the cluster image's pixels to the input's (null when they coincide).
//
// The band values of a block are the same in every iteration: the first iteration keeps the
// blocks it reads, up to `keepLimit` bytes, and later iterations take them from there instead of
// reading (and resampling) the image again; the blocks beyond the limit are read every time. The
// blocks kept lie in buffers kept from run to run (see Kept), so that a run does not fault in its
// megabytes of fresh memory page by page.
struct KeptBands {
  KeptStack buffers;
  lower::MatrixStackPtr owned;         // for a pixel type without kept buffers
  Egda_BaseDataStack *bands = nullptr; // over the buffers, or the owned stack
};

struct IsodataShell : ShellContext {
  const Estr_StringList *outputNames = nullptr;
  const Efga_Polynomial *transform = nullptr;
  int32_t x0 = 0, y0 = 0, xSkip = 1, ySkip = 1; // cluster pixel (i, j) is input pixel (i xSkip + x0, j ySkip + y0)
  const Ecls_IsodataData *data = nullptr;
  std::map<std::pair<int32_t, int32_t>, std::unique_ptr<KeptBands>> kept; // by the block's (y, x)
  std::unique_ptr<KeptBands> pending; // made for keeping, not yet read
  int64_t keptBytes = 0, keepLimit = 0;
};

// The block context of one iteration: the cluster image is opened for it, so that the rule reads
// back each pixel's previous cluster. The bands are opened when a block is first read from them.
struct IsodataBlock : BlockContext {
  lower::MatrixStackPtr inputBands;
  lower::LayerStackPtr plainInput;  // the bands as stored, for the decimating read
  lower::MatrixStackPtr inputRow;   // one input row of every band
  StackArray outputArray;
  lower::LayerStackPtr openOutput;
  int32_t blockWidth = 0, blockHeight = 0;
};

IsodataShell &IsodataOf(const BlockContext &block) { return *static_cast<IsodataShell *>(block.shell); }

// Opens the bands through the read transform with the first resample method offered for it.
Eimg_LayerStack *OpenThroughTransform(const IsodataShell &shell, const char *reporter,
                                      Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (!shell.transform) {
    Eimg_LayerStack *stack = eimg_LayerStackOpen(shell.inputNames, shell.init, &inner, EIMG_OPTION_INPUT,
                                                 EIMG_OPTION_AOI, shell.aoi, 0);
    if (!stack) lower::ReportChained(err, inner, reporter, 3, "Error reported from eimg_LayerStackOpen");
    return stack;
  }
  _exfr_XForm *made = exfr_XFormCreateFromAffinePoly(shell.transform, &inner);
  lower::XFormPtr xform(made);
  Estr_StringList *offered = nullptr;
  const int32_t count = made ? eirf_ResampleMethodsGet(made, -1, &offered, nullptr, &inner) : 0;
  lower::StringListPtr methods(offered);
  if (count < 1 || !methods || methods->count < 1) {
    lower::Report(err, reporter, 3, "No valid resample techniques available");
    return nullptr;
  }
  inner.Drop();
  Eimg_LayerStack *stack =
      eimg_LayerStackOpen(shell.inputNames, shell.init, &inner, EIMG_OPTION_INPUT, EIMG_OPTION_READ_TRANSFORM,
                          made, methods->strings[0], EIMG_OPTION_AOI, shell.aoi, 0);
  if (!stack) lower::ReportChained(err, inner, reporter, 3, "Error reported from eimg_LayerStackOpen");
  return stack;
}

void *InitIsodata(int32_t bw, int32_t bh, void *context, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "isodataInitFunc";
  auto &shell = *static_cast<IsodataShell *>(context);
  auto block = std::make_unique<IsodataBlock>();
  block->shell = &shell;
  lower::CalleeReport inner;
  block->blockWidth = bw;
  block->blockHeight = bh;
  block->inputStackPointers.push_back(nullptr);
  block->input = {1, block->inputStackPointers.data(), nullptr};
  block->output.reset(
      egda_BaseDataStackArrayCreate(1, 1, bh, bw, shell.bufferPixelType, EGDA_RASTER, &inner));
  if (!block->output) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported from egda_BaseDataStackArrayCreate");
    return nullptr;
  }
  block->inputStacks.reset(eimg_LayerStackArrayStructureCreate(1, &inner));
  if (!block->inputStacks) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported from eimg_LayerStackOpen");
    return nullptr;
  }
  block->outputArray.reset(eimg_LayerStackArrayStructureCreate(1, &inner));
  if (block->outputArray)
    block->openOutput.reset(eimg_LayerStackOpen(shell.outputNames, shell.init, &inner, 0));
  if (!block->openOutput) {
    lower::ReportChained(err, inner, kReporter, 4, "Error reported from eimg_LayerStackOpen");
    return nullptr;
  }
  block->outputArray->stacks[0] = block->openOutput.get();
  shell.outputStacks = block->outputArray.get();
  if (shell.aoi) {
    block->mask.reset(egda_BaseDataCreate(bh, bw, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
    if (!block->mask) {
      lower::ReportChained(err, inner, kReporter, 5, "Error reported from egda_BaseDataCreate");
      return nullptr;
    }
    block->input.mask = block->mask.get();
  }
  return static_cast<BlockContext *>(block.release());
}

// The bands opened through the read transform, at the first block that needs them.
Eimg_LayerStack *OpenInput(IsodataBlock &block, Eerr_ErrorReport **err) {
  if (!block.openInput) {
    block.openInput.reset(OpenThroughTransform(IsodataOf(block), "isodataInitFunc", err));
    block.inputStacks->stacks[0] = block.openInput.get();
  }
  return block.openInput.get();
}

// The bytes of one block's band buffer.
int64_t BandBytes(const IsodataBlock &block) {
  const IsodataShell &shell = IsodataOf(block);
  return int64_t{shell.inputNames->count} * block.blockWidth * block.blockHeight *
         std::max(egda_PixelTypeSize(shell.bufferPixelType), int32_t{1});
}

// Where the block's band values are read into: a buffer kept for later iterations while the run's
// limit allows, else the iteration's own buffer. Null (with a report) when none can be made.
Egda_BaseDataStack *BandBuffer(IsodataBlock &block, bool &keep, Eerr_ErrorReport **err) {
  IsodataShell &shell = IsodataOf(block);
  const int32_t bands = shell.inputNames->count;
  keep = shell.keptBytes + BandBytes(block) <= shell.keepLimit;
  lower::CalleeReport inner;
  const auto failed = [&] {
    lower::ReportChained(err, inner, "isodataInitFunc", 1, "Error reported from egda_BaseDataStackArrayCreate");
    return nullptr;
  };
  if (keep) {
    if (!shell.pending) {
      auto made = std::make_unique<KeptBands>();
      if (egda_PixelTypeSize(shell.bufferPixelType) >= 1 && shell.bufferPixelType != EGDA_TYPE_STRING) {
        // Not zero-filled: the read writes the block's pixels and ZeroBeyond the rest.
        made->bands =
            made->buffers.Make(bands, block.blockHeight, block.blockWidth, shell.bufferPixelType, &inner, false);
      } else {
        made->owned.reset(egda_BaseDataStackCreate(bands, block.blockHeight, block.blockWidth,
                                                   shell.bufferPixelType, EGDA_RASTER, &inner));
        made->bands = made->owned.get();
      }
      if (!made->bands) return failed();
      shell.pending = std::move(made);
    }
    return shell.pending->bands;
  }
  if (!block.inputBands) {
    block.inputBands.reset(egda_BaseDataStackCreate(bands, block.blockHeight, block.blockWidth,
                                                    shell.bufferPixelType, EGDA_RASTER, &inner));
    if (!block.inputBands) return failed();
  }
  return block.inputBands.get();
}

// Reads the block's band values straight from the bands as stored: of every ySkip-th input row
// only the span the block's columns cover, then every xSkip-th value of it (the nearest
// neighbours of the read transform, which is a decimation).
bool ReadDecimated(IsodataBlock &block, int32_t x, int32_t y, int32_t width, int32_t height,
                   Egda_BaseDataStack &bands, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "isodataReadFileFunc";
  IsodataShell &shell = IsodataOf(block);
  lower::CalleeReport inner;
  if (!block.plainInput) {
    block.plainInput.reset(eimg_LayerStackOpen(shell.inputNames, shell.init, &inner, EIMG_OPTION_INPUT, 0));
    if (!block.plainInput) {
      lower::ReportChained(err, inner, kReporter, 1, "Error reported from eimg_LayerStackOpen");
      return false;
    }
  }
  const int32_t span = (width - 1) * shell.xSkip + 1;
  if (!block.inputRow || block.inputRow->layers[0]->columns < span) {
    block.inputRow.reset(egda_BaseDataStackCreate(bands.count, 1, (block.blockWidth - 1) * shell.xSkip + 1,
                                                  shell.bufferPixelType, EGDA_RASTER, &inner));
    if (!block.inputRow) {
      lower::ReportChained(err, inner, kReporter, 1, "Error reported from egda_BaseDataStackCreate");
      return false;
    }
  }
  const int32_t size = bands.layers[0]->elementSize;
  for (int32_t j = 0; j < height; ++j) {
    const int64_t row = int64_t{y + j} * shell.ySkip + shell.y0, column = int64_t{x} * shell.xSkip + shell.x0;
    if (eimg_LayerStackRead(block.plainInput.get(), static_cast<int32_t>(column), static_cast<int32_t>(row), span, 1,
                            block.inputRow.get(), &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 1, "Error reported by eimg_LayerStackRead");
      return false;
    }
    for (int32_t b = 0; b < bands.count; ++b) {
      const uint8_t *from = lower::ElementAddress(*block.inputRow->layers[b], 0, 0);
      uint8_t *to = lower::ElementAddress(*bands.layers[b], j, 0);
      if (shell.xSkip == 1) {
        std::memcpy(to, from, std::size_t(width) * size);
        continue;
      }
      const std::ptrdiff_t step = std::ptrdiff_t{shell.xSkip} * size;
      if (size == 8)
        for (int32_t i = 0; i < width; ++i) std::memcpy(to + i * 8, from + i * step, 8);
      else
        for (int32_t i = 0; i < width; ++i) std::memcpy(to + std::ptrdiff_t{i} * size, from + i * step, size);
    }
  }
  return true;
}

// Zeroes the pixels of the bands' buffers outside their first `height` rows and `width` columns
// (those of an edge block that the read leaves), as in buffers made zero-filled.
void ZeroBeyond(Egda_BaseDataStack &bands, int32_t width, int32_t height) {
  for (int32_t b = 0; b < bands.count; ++b) {
    Egda_BaseData &m = *bands.layers[b];
    const std::size_t size = static_cast<std::size_t>(m.elementSize);
    for (int32_t j = 0; j < m.rows; ++j) {
      const int32_t from = j < height ? std::min(width, m.columns) : 0;
      if (from < m.columns)
        std::memset(lower::ElementAddress(m, j, from), 0, static_cast<std::size_t>(m.columns - from) * size);
    }
  }
}

int32_t ReadIsodata(void *context, int32_t x, int32_t y, int32_t width, int32_t height,
                    Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "isodataReadFileFunc";
  auto &block = *static_cast<IsodataBlock *>(static_cast<BlockContext *>(context));
  IsodataShell &shell = IsodataOf(block);
  lower::CalleeReport inner;
  const std::pair<int32_t, int32_t> at{y, x};
  if (const auto found = shell.kept.find(at); found != shell.kept.end()) {
    block.inputStackPointers[0] = found->second->bands;
  } else {
    bool keep = false;
    Egda_BaseDataStack *bands = BandBuffer(block, keep, err);
    if (!bands) return -1;
    if (shell.transform && !lower::IsColumnMajor(*bands->layers[0])) {
      if (!ReadDecimated(block, x, y, width, height, *bands, err)) return -1;
    } else if (Eimg_LayerStack *input = OpenInput(block, err); !input) {
      return -1;
    } else if (eimg_LayerStackRead(input, x, y, width, height, bands, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 1, "Error reported by eimg_LayerStackRead");
      return -1;
    }
    block.inputStackPointers[0] = bands;
    if (keep) {
      ZeroBeyond(*bands, width, height);
      shell.keptBytes += BandBytes(block);
      shell.kept.emplace(at, std::move(shell.pending));
    }
  }
  // Later iterations see each pixel's previous cluster in the output buffer.
  if (taviron::ecls::Variable(IsodataOf(block).data->iteration) >= 1 &&
      eimg_LayerStackRead(block.openOutput.get(), x, y, width, height, block.output->stacks[0], &inner) !=
          0) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported by eimg_LayerStackRead");
    return -1;
  }
  if (block.input.mask) {
    erga_MaskSetToFalse(block.input.mask, nullptr);
    Eimg_LayerStack *input = OpenInput(block, err);
    if (!input) return -1;
    if (eaoi_LayerAoiRender(input->layers[0], x, y, width, height, block.input.mask, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 3, "Error reported by eaoi_LayerAoiRender");
      return -1;
    }
  }
  return 0;
}

int32_t DoneIsodata(void *context, Eerr_ErrorReport **err) {
  std::unique_ptr<IsodataBlock> block(static_cast<IsodataBlock *>(static_cast<BlockContext *>(context)));
  if (!block) return 0;
  IsodataOf(*block).outputStacks = nullptr;
  lower::CalleeReport inner;
  int32_t code = 1;
  for (lower::LayerStackPtr *stack : {&block->openInput, &block->openOutput, &block->plainInput}) {
    if (!*stack) continue;
    eimg_LayerStackClose(stack->release(), &inner);
    if (inner) {
      lower::ReportChained(err, inner, "isodataDoneFunc", code, "Error reported from eimg_LayerStackClose");
      return -1;
    }
    ++code;
  }
  return 0;
}

// The text of the meter's task after an iteration.
std::string IterationText(int32_t iteration, double convergence) {
  return lower::Format("    Iteration: %ld    Convergence: %6.3lf", static_cast<long>(iteration),
                       convergence);
}

// Whether the record can run: its variables, tables and worker area given, one band per layer.
bool UsableIsodata(const Ecls_IsodataData *d, const Estr_StringList *layers) {
  if (!d || !d->classCount || !d->bandCount || !d->iteration || !d->means || !d->sums || !d->classCounts ||
      !d->values || !d->values->values || !d->workerMemory || !d->workerMemory->address || !d->workerRecord ||
      !d->workerRecord->sumDeltas || !layers)
    return false;
  if (*d->classCount < 1 || *d->bandCount < 1 || *d->bandCount != layers->count) return false;
  for (int32_t c = 0; c < *d->classCount; ++c)
    if (!d->sums[c]) return false;
  return true;
}

// The first cluster value (of the n clusters) that a layer of the pixel type would not store as
// itself (true when there is one): each iteration reads the pixels' former clusters back from the
// cluster image, so a value stored as another would book pixels to the wrong clusters.
bool ValueBeyondType(const Ecls_ClassValues &values, int32_t n, int32_t pixelType, int32_t &beyond) {
  double low = 0.0, high = 0.0;
  bool bounded = false;
  lower::DispatchPixelType(pixelType, [&](auto type) {
    constexpr int32_t kType = decltype(type)::value;
    if constexpr (kType <= EGDA_TYPE_S32) {
      low = kType == EGDA_TYPE_S8 || kType == EGDA_TYPE_S16 || kType == EGDA_TYPE_S32
                ? static_cast<double>(std::numeric_limits<lower::Pixel<kType>>::lowest())
                : 0.0;
      high = lower::TopOf<kType>();
      bounded = true;
    }
  });
  for (int32_t c = 0; bounded && c < n; ++c)
    if (values.values[c] < low || values.values[c] > high) {
      beyond = values.values[c];
      return true;
    }
  return false;
}

// Per cluster value of the cluster image, the signature that collects it (-1: none), and per
// signature its value.
struct ClusterValues {
  lower::MatrixPtr indexOf;
  std::vector<int32_t> valueOf;
};

bool FindClusterValues(const char *clusterFile, Eint_InitToolkitData *init, ClusterValues &found,
                       Eerr_ErrorReport **err) {
  lower::LayerPtr layer = OpenFirstLayer(clusterFile, init, kIsodataSignatures, 1, err);
  if (!layer) return false;
  lower::CalleeReport inner;
  lower::HistogramPtr histogram(
      eimg_HistogramRead(layer.get(), nullptr, 0, -1, &inner));
  if (!histogram) {
    lower::ReportChained(err, inner, kIsodataSignatures, 3, "Error reported by function eimg_HistogramRead");
    return false;
  }
  layer.reset();
  const Egda_BaseData &bins = histogram->histdata;
  const int32_t count = bins.count;
  found.indexOf.reset(egda_BaseDataCreate(std::max(count, 1), 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, &inner));
  if (!found.indexOf) {
    lower::ReportChained(err, inner, kIsodataSignatures, 3, "Error reported by function eimg_HistogramRead");
    return false;
  }
  const bool byColumn = bins.rows >= bins.columns;
  for (int32_t v = 0; v < std::max(count, 1); ++v) {
    const double n = v >= 1 && v < count ? lower::At<double>(bins, byColumn ? v : 0, byColumn ? 0 : v) : 0.0;
    int32_t &index = lower::At<int32_t>(*found.indexOf, v, 0);
    index = -1;
    if (n > 0) {
      index = static_cast<int32_t>(found.valueOf.size());
      found.valueOf.push_back(v);
    }
  }
  return true;
}

struct SignatureRun {
  const char *sourceFile, *outputFile, *inputFile, *clusterFile;
  const Estr_StringList *inputNames;
  const Efga_Polynomial *transform;
  bool fromSignatures;
  Eaoi_AreaOfInterest *aoi;
  Emet_MeterInfo *meter;
  Eint_InitToolkitData *init;
};

// A name or comment of a new signature that memory could not hold.
bool OutOfMemory(Eerr_ErrorReport **err) {
  lower::Report(err, kIsodataSignatures, 1, "Out of memory for the names and comments of the signatures");
  return false;
}

// Names, colours, values and order of the new signatures: "Class k" and grey, or those of the
// source signature of the same value.
bool NameSignatures(const SignatureRun &run, Esig_SignatureArray &set, const std::vector<int32_t> &valueOf,
                    Eerr_ErrorReport **err) {
  constexpr const char *kComment = "Created from Isodata.";
  if (!run.fromSignatures) {
    for (int32_t i = 0; i < set.sigcount; ++i) {
      Esig_Signature &s = *taviron::ecls::SignatureAt(&set, i);
      if (esig_SignatureSetName(&s, lower::Format("%s %ld", "Class", static_cast<long>(i) + 1).c_str()) != 0 ||
          esig_SignatureAppendComment(&s, kComment, 1, 1, 1) != 0)
        return OutOfMemory(err);
      s.value = valueOf[std::size_t(i)];
      s.order = i + 1;
      s.stats_current = s.hist_flag = 1;
    }
    esig_SignatureArraySetGrayScaleColors(&set, nullptr, nullptr);
    return true;
  }
  lower::CalleeReport inner;
  SignatureSet source(esig_SignatureArrayRead(run.sourceFile, "Signature_Array", nullptr, run.init, &inner));
  if (!source) {
    lower::ReportChained(err, inner, kIsodataSignatures, 8,
                         "Error reported by function esig_SignatureArrayRead");
    return false;
  }
  for (int32_t i = 0; i < set.sigcount; ++i) {
    const int32_t value = valueOf[std::size_t(i)];
    const Esig_Signature *from = nullptr;
    for (int32_t k = 0; k < source->sigcount && !from; ++k)
      if (const Esig_Signature *candidate = taviron::ecls::SignatureAt(source.get(), k);
          candidate->value == value)
        from = candidate;
    if (!from) {
      lower::Report(err, kIsodataSignatures, 9, "Error finding source signature for classified value %ld",
                    static_cast<long>(value));
      return false;
    }
    Esig_Signature &s = *taviron::ecls::SignatureAt(&set, i);
    if (esig_SignatureAppendComment(&s, kComment, 1, 1, 1) != 0) return OutOfMemory(err);
    s.value = from->value;
    s.order = from->order;
    s.probability = from->probability;
    s.stats_current = s.hist_flag = 1;
    esig_SignatureSetColor(&s, from->color.red, from->color.green, from->color.blue);
    if (esig_SignatureSetName(&s, from->name) != 0) return OutOfMemory(err);
  }
  return true;
}

// One signature per cluster value of the cluster image, its statistics from the input's pixels,
// written under "Signature_Array".
bool ComputeIsodataSignatures(const SignatureRun &run, Eerr_ErrorReport **err) {
  ClusterValues clusters;
  if (!FindClusterValues(run.clusterFile, run.init, clusters, err)) return false;
  lower::CalleeReport inner;
  const int32_t bands = run.inputNames->count;
  SignatureSet set(
      esig_SignatureArrayCreate(run.inputFile, static_cast<int32_t>(clusters.valueOf.size()), bands, &inner));
  if (!set) {
    lower::ReportChained(err, inner, kIsodataSignatures, 1,
                         "Error reported by function esig_SignatureArrayCreate");
    return false;
  }
  if (!StartMeter(run.meter, "Accumulating Signatures...", kIsodataSignatures, err)) return false;
  const int32_t derived =
      run.transform
          ? esig_DeriveStatsFromLayerWithPoly(run.inputFile, run.clusterFile, run.transform, set.get(),
                                              clusters.indexOf.get(), 0, run.aoi, run.meter, run.init, &inner)
          : esig_DeriveStatsFromLayer(run.inputFile, run.clusterFile, set.get(), clusters.indexOf.get(), 0,
                                      run.aoi, run.meter, run.init, &inner);
  if (derived != 0) {
    lower::ReportChained(err, inner, kIsodataSignatures, run.transform ? 6 : 7,
                         run.transform ? "Error reported in esig_DeriveStatsFromLayerWithPoly"
                                       : "Error reported in esig_DeriveStatsFromLayer");
    return false;
  }
  if (!NameSignatures(run, *set, clusters.valueOf, err)) return false;
  for (int32_t k = 0; k < bands && k < set->bandcount; ++k) {
    Esig_SignatureLayerInfo &band = *set->layerinfo[k];
    emsc_HeapFree(band.layername);
    band.layername = estr_Duplicate(run.inputNames->strings[k]);
    band.layernameLength = band.layername ? static_cast<int32_t>(std::strlen(band.layername)) + 1 : 0;
    band.datatype = EGDA_TYPE_U8;
  }
  lower::LogMessage(0, nullptr, "Creating signature file: %s", run.outputFile);
  if (esig_SignatureArrayWrite(run.outputFile, "Signature_Array", set.get(), run.init, &inner) != 0) {
    lower::ReportChained(err, inner, kIsodataSignatures, 10,
                         "Error reported by function esig_SignatureArrayWrite");
    return false;
  }
  return true;
}

} // namespace

extern "C" void ecls_IsodataPointsFunctionShell(
    const char *inputFile, const char *outputFile, const Estr_StringList *inputLayers, int32_t fromSignatures,
    const char *sourceSignatureFile, const char *outputSignatureFile, Eaoi_AreaOfInterest *aoi, int32_t xSkip,
    int32_t ySkip, Ecls_ClassifyFunction function, Ecls_FunctionData *functionData, int32_t classPixelType,
    Edsc_BinFunction *binFunction, int32_t bufferPixelType, const Egda_Window *window, void *meter,
    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = kIsodataShell;
  auto *meterInfo = static_cast<Emet_MeterInfo *>(meter);
  IsodataShell shell;
  lower::LayerPtr first = StartShell(meter, "Isodata Initializing...", inputFile, kReporter, shell.init, err);
  if (!first) return;
  auto *d = functionData ? static_cast<Ecls_IsodataData *>(functionData->data) : nullptr;
  if (!function || !UsableIsodata(d, inputLayers) || xSkip < 1 || ySkip < 1)
    return lower::Report(err, kReporter, 18, "Invalid Isodata function data, layers or skip factors");
  const int32_t n = *d->classCount, bands = *d->bandCount;
  lower::CalleeReport inner;
  Georeference geo;
  geo.Read(first.get());
  Empu_Window area{};
  if (aoi) {
    if (!AoiWindow(first.get(), aoi, area, kReporter, 8, err)) return;
  } else if (window) {
    area = {window->width, window->height, window->x, window->y};
  } else {
    area = {first->width, first->height, 0, 0};
  }
  const int32_t x0 = area.x0, y0 = area.y0;
  shell.window = {area.width / xSkip, area.height / ySkip, 0, 0};
  const int32_t blockWidth = first->blockWidth, blockHeight = first->blockHeight;
  eimg_LayerClose(first.release(), &inner);
  if (inner)
    return lower::ReportChained(err, inner, kReporter, 10, "Error reported by function eimg_LayerClose");

  if (classPixelType >= EGDA_TYPE_U1 && classPixelType < EGDA_TYPE_U8) classPixelType = EGDA_TYPE_U8;
  if (int32_t beyond = 0; ValueBeyondType(*d->values, n, classPixelType, beyond))
    return lower::Report(err, kReporter, 20, "The cluster value %d does not fit the cluster image's pixel type %d",
                         beyond, classPixelType);
  lower::LayerNamesPtr outputNames(eimg_LayerNameStackCreate(outputFile, 1, &inner));
  if (!outputNames)
    return lower::ReportChained(err, inner, kReporter, 11,
                                "Error reported by function estr_StringListCreate");
  // The cluster layer never replaces a band the iterations read.
  if (const char *read = LayerOverwritten(outputFile, 1, {inputLayers}))
    return lower::Report(err, kReporter, 19, "The cluster file %s would replace the input layer %s",
                         outputFile, read);
  // The default bins hold every cluster value: the histogram computed at close is what the
  // signatures take their values from, and a value past the last bin would be counted into it. A
  // value beyond both N and the default's most bins leaves the N + 1 bins, and signatures of such
  // values are refused before anything is written (a bin function given for them holds them).
  int32_t largest = 0;
  for (int32_t c = 0; c < n; ++c) largest = std::max(largest, d->values->values[c]);
  const bool beyondBins = largest > n && largest >= kMostClusterBins;
  if (!binFunction && beyondBins && outputSignatureFile)
    return lower::Report(err, kReporter, 12,
                         "The cluster value %d is beyond the %d direct bins of the default descriptor table, "
                         "which the signatures take their values from",
                         largest, kMostClusterBins);
  const int64_t binCount = beyondBins ? int64_t{n} + 1 : std::max(int64_t{n}, int64_t{largest}) + 1;
  lower::BinFunctionPtr direct;
  if (!binFunction) direct.reset(edsc_BinFunctionCreateDirect(0.0, static_cast<int32_t>(binCount), &inner));
  if (!binFunction && !direct)
    return lower::ReportChained(err, inner, kReporter, 12,
                                "Error reported by function edsc_BinFunctionCreateDirect");
  Edsc_BinFunction *bins = binFunction ? binFunction : direct.get();
  lower::LayerStackPtr clusters(eimg_LayerStackCreate(
      outputNames.get(), EIMG_THEMATIC, classPixelType, shell.window.width, shell.window.height, shell.init,
      &inner, EIMG_OPTION_BLOCK_SIZE, blockWidth, blockHeight, EIMG_OPTION_DESCRIPTOR_TABLE,
      EIMG_DESCRIPTOR_TABLE, edsc_BinFunctionBinCount(bins, nullptr), bins, 0));
  if (clusters) eimg_LayerStackClose(clusters.release(), &inner);
  if (inner)
    return lower::ReportChained(err, inner, kReporter, 13,
                                "Error reported by function eimg_LayerStackCreate");

  // Output pixel (i, j) is read from input pixel (i xSkip + x0, j ySkip + y0).
  lower::PolynomialPtr transform;
  if (xSkip > 1 || ySkip > 1 || x0 != 0 || y0 != 0)
    transform.reset(efga_PolyCreate2DAffine(x0, y0, 0.0, xSkip, ySkip, nullptr));
  shell.inputNames = inputLayers;
  shell.outputNames = outputNames.get();
  shell.bufferPixelType = bufferPixelType;
  shell.function = function;
  shell.functionData = functionData;
  shell.aoi = aoi;
  shell.transform = transform.get();
  shell.x0 = x0;
  shell.y0 = y0;
  shell.xSkip = xSkip;
  shell.ySkip = ySkip;
  shell.data = d;
  shell.keepLimit = taviron::ecls::IsodataKeepLimit();

  // The workers' deltas start at zero; the first iteration's replace the counts and sums.
  const int32_t workers = std::max(empu_GetCpuCount(), 1);
  const auto forEachWorker = [&](auto &&visit) {
    for (int32_t w = 0; w < workers; ++w) {
      ecls_MapSharedMemory(d->workerMemory, d->workerRecord, w, n, bands, nullptr);
      visit(*d->workerRecord);
    }
  };
  forEachWorker([&](Ecls_IsodataSM &worker) {
    *worker.changes = 0;
    for (int32_t c = 0; c < n; ++c) {
      worker.classDeltas[c] = 0.0;
      std::fill(worker.sumDeltas[c], worker.sumDeltas[c] + bands, 0.0);
    }
  });
  int32_t changesLocal = 0;
  int32_t &changes = d->changeCount ? *d->changeCount : changesLocal;
  int32_t &iteration = *d->iteration;
  const int32_t maxIterations = std::max(taviron::ecls::Variable(d->maxIterations), 1);
  const double threshold = taviron::ecls::Variable(d->convergenceThreshold);
  emet_MeterInfoChangeTaskName(meterInfo, lower::Format("    Iteration: %d", 1).c_str(), nullptr);
  const int64_t blocks =
      BlocksAlong(shell.window.width, blockWidth) * BlocksAlong(shell.window.height, blockHeight);
  double reference = 0.0, convergence = 0.0;
  bool stopped = false;
  iteration = 0;
  for (;;) {
    changes = 0;
    lower::LogMessage(0, nullptr, "Performing iteration: %d", iteration + 1);
    emet_MeterInfoPrint(meterInfo, 0.0, nullptr);
    shell.blocksDone = 0;
    const Empu_Window run = shell.window;
    empu_GenericApplyFunctions(InitIsodata, ReadIsodata, WriteBlock, ProcessBlock, nullptr, nullptr,
                               DoneIsodata, &run, blockWidth, blockHeight, &shell, meter, shell.init, &inner);
    const bool cancelled = emet_MeterCancelQuery(meterInfo, nullptr) != 0 || shell.blocksDone < blocks;
    if (inner) {
      lower::ReportChained(err, inner, kReporter, 14,
                           "Error reported by function empu_GenericApplyFunctions");
      stopped = true;
    } else if (cancelled) {
      lower::Report(err, kReporter, 14, "Operation interrupted by user");
      stopped = true;
    }
    forEachWorker([&](Ecls_IsodataSM &worker) {
      changes += *worker.changes;
      *worker.changes = 0;
      for (int32_t c = 0; c < n; ++c) {
        d->classCounts[c] = (iteration == 0 ? 0.0 : d->classCounts[c]) + worker.classDeltas[c];
        worker.classDeltas[c] = 0.0;
        for (int32_t b = 0; b < bands; ++b) {
          d->sums[c][b] = (iteration == 0 ? 0.0 : d->sums[c][b]) + worker.sumDeltas[c][b];
          worker.sumDeltas[c][b] = 0.0;
        }
      }
    });
    if (iteration == 0) reference = changes;
    ++iteration;
    convergence = reference > 0 ? 1.0 - changes / reference : 0.0;
    const bool ends = stopped || iteration >= maxIterations || convergence >= threshold;
    emet_MeterInfoChangeTaskName(
        meterInfo, IterationText(ends ? iteration : iteration + 1, convergence).c_str(), nullptr);
    lower::LogMessage(0, nullptr, "Convergence: %6.3lf", convergence);
    if (ends) break;
    for (int32_t c = 0; c < n; ++c) {
      if (!d->means[c]) continue;
      if (d->classCounts[c] == 0.0) {
        emsc_HeapFree(d->means[c]);
        d->means[c] = nullptr;
        continue;
      }
      for (int32_t b = 0; b < bands; ++b) d->means[c][b] = d->sums[c][b] / d->classCounts[c];
    }
    if (d->nearest) ecls_FindNearestDistances(d->nearest, d->means, n, bands, nullptr);
  }
  inner.Drop();

  emet_MeterInfoPrint(meterInfo, 100.0, nullptr);
  emet_MeterInfoChangeTaskName(meterInfo, "Computing Statistics", nullptr);
  emet_MeterInfoSet(meterInfo, 0.0, 100.0, nullptr);
  emet_MeterInfoPrint(meterInfo, 0.0, nullptr);
  clusters.reset(eimg_LayerStackOpen(outputNames.get(), shell.init, &inner, EIMG_OPTION_STATISTICS,
                                     EIMG_OPTION_METER, meter, 0));
  if (!clusters)
    return lower::ReportChained(err, inner, kReporter, 15, "Error reported by function eimg_LayerStackOpen");
  if (geo.read || geo.projection) {
    // The cluster image's pixels are the input's at every skip-th pixel from (x0, y0).
    lower::XFormPtr shifted;
    if (geo.xform && transform) {
      lower::PolynomialPtr toOutput(efga_PolyCreate2DAffine(-double(x0) / xSkip, -double(y0) / ySkip, 0.0,
                                                            1.0 / xSkip, 1.0 / ySkip, nullptr));
      lower::XFormPtr mapXForm(toOutput ? exfr_XFormCreateFromAffinePoly(toOutput.get(), nullptr) : nullptr);
      if (mapXForm) shifted.reset(exfr_XFormComposition(geo.xform.get(), mapXForm.get(), nullptr));
    } else if (geo.xform) {
      shifted.reset(exfr_XFormCopy(geo.xform.get(), nullptr, nullptr));
    }
    geo.Shift({1, 1, x0, y0});
    if (geo.info && geo.info->pixelSize) {
      geo.info->pixelSize->width *= xSkip;
      geo.info->pixelSize->height *= ySkip;
    }
    geo.Shift(shell.window);
    geo.WriteTo(clusters.get(), shifted.get());
  }
  eimg_LayerStackClose(clusters.release(), &inner);
  if (inner)
    return lower::ReportChained(err, inner, kReporter, 16, "Error reported by function eimg_LayerStackClose");

  if (outputSignatureFile && !stopped) {
    const SignatureRun signatures{sourceSignatureFile, outputSignatureFile, inputFile,           outputFile,
                                  inputLayers,         transform.get(),     fromSignatures != 0, aoi,
                                  meterInfo,           shell.init};
    if (!ComputeIsodataSignatures(signatures, &inner))
      lower::ReportChained(err, inner, kReporter, 17, "Error reported by function computeIsodataSignatures");
  }
  emet_MeterInfoChangeTaskName(meterInfo, IterationText(iteration, convergence).c_str(), nullptr);
  emet_MeterInfoPrint(meterInfo, 100.0, nullptr);
}
TAVIRON_GUARD_VOID(err)
