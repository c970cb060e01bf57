// Block functions of feature space, thresholds and the alarm, over packed parameter blocks read
// field by field.
#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "efio.h"
#include "efla.h"
#include "efsp.h"
#include "efsp_internal.h"
#include "egda_pixel.h"
#include "emif_internal.h"
#include "emsc.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

// The two pieces print back to back in ReportOffGrid; the blank that ends the first keeps
// "greater" and "than" apart.
constexpr const char *kOutOfBoundsCause = "Signature statistics either had a skip factor greater ";
constexpr const char *kOutOfBoundsCause2 = "than one or specified a value to be ignored";

// A packed little-endian parameter block of `size` bytes.
class Params {
public:
  // Only the pointer is kept, so the block must outlive the reader. A negative size is accepted
  // here and makes Holds fail for every range.
  Params(const void *bytes, int32_t size) : p_(static_cast<const uint8_t *>(bytes)), size_(size) {}
  // Whether bytes [offset, offset + bytes) lie inside the block.
  bool Holds(int64_t offset, int64_t bytes) const { return offset >= 0 && bytes >= 0 && offset + bytes <= size_; }
  // Long and Double do no bounds check of their own; the caller must have covered the range with
  // Holds or by its own arithmetic. Fields need no alignment, since the value is assembled from
  // bytes: doubles do sit at offsets such as 4 and 12.
  int32_t Long(int64_t offset) const {
    return static_cast<int32_t>(static_cast<uint32_t>(taviron::emif::GetUnsigned(p_ + offset, 4)));
  }
  double Double(int64_t offset) const { return std::bit_cast<double>(taviron::emif::GetUnsigned(p_ + offset, 8)); }
  int32_t Size() const { return size_; }

private:
  const uint8_t *p_;
  int32_t size_;
};

// Reads a pair's scaling and grid size (four doubles, then width and height) at the offset.
void ReadGrid(const Params &params, int64_t at, Efsp_Pair &pair) {
  // The record takes 40 bytes from `at`. With at = 4 the doubles lie at 4, 12, 20 and 28, the
  // width at 36 and the height at 40, the offsets efla_GetSizeFromParams reads directly.
  pair.xscale = params.Double(at);
  pair.xoffset = params.Double(at + 8);
  pair.yscale = params.Double(at + 16);
  pair.yoffset = params.Double(at + 24);
  pair.width = params.Long(at + 32);
  pair.height = params.Long(at + 36);
}

// Whether the matrix is of the pixel type and covers rows x columns.
bool Covers(const Egda_BaseData *m, int32_t pixelType, int32_t rows, int32_t columns) {
  // A larger matrix passes too, so loops must run over the block's extent and not over the
  // matrix's own size.
  return m && m->pixelType == pixelType && m->rows >= rows && m->columns >= columns;
}

// Input stack `index` when it holds at least `layers` double matrices covering the block, null
// otherwise; the block's extent is its stack 0's first matrix.
const Egda_BaseDataStack *BandStack(const Egda_ArgumentList *input, int32_t index, int32_t layers) {
  if (!input || !input->stacks || index < 0 || index >= input->count) return nullptr;
  const Egda_BaseDataStack *stack = input->stacks[index];
  const Egda_BaseDataStack *first = input->stacks[0];
  // Stack 0 is tested again even when `index` names another stack, because its first matrix
  // supplies the extent that the others are measured against.
  if (!stack || !first || stack->count < layers || stack->count < 1 || !stack->layers || !first->layers ||
      first->count < 1 || !first->layers[0])
    return nullptr;
  const Egda_BaseData &extent = *first->layers[0];
  // The whole stack is checked, not just the first `layers` matrices. Callers pick bands by number
  // from the parameter block, and any number below stack->count must lead to a readable double
  // matrix.
  for (int32_t i = 0; i < stack->count; ++i)
    if (!Covers(stack->layers[i], EGDA_TYPE_F64, extent.rows, extent.columns)) return nullptr;
  return stack;
}

// The checked stack 0 of a block function (`layers` bands at least), the output and the mask
// covering it; false with the reporter's "Invalid argument(s)!" under the code when any is
// missing or too small.
bool BlockArguments(const Egda_ArgumentList *input, const Egda_BaseData *output, const void *params,
                    int32_t layers, const Egda_BaseDataStack *&bands, Eerr_ErrorReport **err, const char *reporter,
                    int32_t code) {
  bands = BandStack(input, 0, layers);
  const Egda_BaseData *extent = bands ? bands->layers[0] : nullptr;
  // The mask is optional, but one that is present must be bytes and cover the extent. The pixel
  // loops index output and mask without further checks on the strength of this test.
  if (extent && params && Covers(output, EGDA_TYPE_U8, extent->rows, extent->columns) &&
      (!input->mask || Covers(input->mask, EGDA_TYPE_U8, extent->rows, extent->columns)))
    return true;
  lower::Report(err, reporter, code, "Invalid argument(s)!");
  return false;
}

// Row r of a matrix of elements T, element c at start + c * step: the next element in a row-major
// matrix, the next column in a column-major one (a table or a coordinate matrix).
template <class T> struct RowOf {
  // A default RowOf has a null start, which the pixel loops use to mean that there is no mask.
  uint8_t *start = nullptr;
  std::ptrdiff_t step = 0;
  T &operator[](int32_t c) const { return *reinterpret_cast<T *>(start + c * step); }
};
// T must match the matrix's pixel type, which is not checked here. For doubles in a row-major
// matrix the step is 8, so element 3 lies 24 bytes on; in a column-major one with a pitch of 800
// it lies 2400 bytes on.
template <class T> RowOf<T> Row(const Egda_BaseData &m, int32_t r) {
  return {lower::ElementAddress(m, r, 0),
          lower::IsColumnMajor(m) ? std::ptrdiff_t{m.pitch} : std::ptrdiff_t{m.elementSize}};
}

// Replaces what the slot holds by a report of a cell off the grid.
void ReportOffGrid(Eerr_ErrorReport **err, int32_t code, const char *what) {
  // The earlier report is deleted first, so after a block with several off-grid cells the slot
  // describes the last one. The pixel loop carries on after such a report.
  if (err) eerr_DeleteErrorReportEx(err);
  lower::Report(err, "efla_FeatureSpaceToImageFunction", code, "Error - %s out of bounds:  %s%s", what,
                kOutOfBoundsCause, kOutOfBoundsCause2);
}

} // namespace

extern "C" {

Egda_BaseData *efla_ImageToFeatureSpaceFunction(const Egda_ArgumentList *input, Egda_BaseData *output,
                                                const void *params, int32_t size, Eerr_ErrorReport **err) try {
  // Failure shows only in `err`: the returns below hand back `output` whether or not the block was
  // converted.
  lower::Clear(err);
  if (!input || !input->stacks || input->count < 1 || !output || !params) {
    lower::Report(err, __func__, 2, "Invalid argument(s)!");
    return output;
  }
  const Params block(params, size);
  if (!block.Holds(0, EFLA_IMAGE_TO_FS_HEADER)) {
    lower::Report(err, __func__, 3, "Parameter block of %d bytes too short for its header", size);
    return output;
  }
  // The value table follows the header. Its length is computed in 64 bits, so a huge count cannot
  // wrap around and pass the size test.
  const int32_t count = block.Long(44);
  if (count < 0 || !block.Holds(EFLA_IMAGE_TO_FS_HEADER, 4 * int64_t{count})) {
    lower::Report(err, __func__, 3, "Parameter block of %d bytes too short for %d values", size, count);
    return output;
  }
  // The stacks carry no value index: the mark is always value 1.
  constexpr int32_t kIndex = 1;
  // A block whose table is empty stops here, before the first value is read from beyond the
  // header.
  if (kIndex > count) {
    lower::Report(err, __func__, 4, "Value index %d beyond the %d values", kIndex, count);
    return output;
  }
  lower::Owned<Efsp_Pair, efsp_PairDelete> pair(efsp_PairCreate(nullptr));
  if (!pair) {
    lower::Report(err, __func__, 1, "Error reported from efsp_PairCreate");
    return output;
  }
  // The grid record starts at 4 because the conflict value occupies the first four bytes.
  ReadGrid(block, 4, *pair);
  lower::CalleeReport inner;
  // The callee works on bands 0 and 1 of the stack and does the remaining checks: that the output
  // is a byte grid of at least height x width, and that the mark and the conflict value lie in 0
  // to 255.
  if (efsp_BlockConvertImageToMask(pair.get(), input->stacks[0], output,
                                   block.Long(EFLA_IMAGE_TO_FS_HEADER + 4 * (kIndex - 1)), block.Long(0),
                                   &inner) != 0)
    lower::ReportCallee(err, inner, __func__, 5, "efsp_BlockConvertImageToMask");
  return output;
}
// The macro supplies the handlers of the function-try-block. Locals are already destroyed when a
// handler runs, so it can work only with parameters such as `err` and `output`.
TAVIRON_GUARD(err, output)

Egda_BaseData *efla_FeatureSpaceToImageFunction(const Egda_ArgumentList *input, Egda_BaseData *output,
                                                const void *params, int32_t size, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Egda_BaseDataStack *bands;
  if (!BlockArguments(input, output, params, 1, bands, err, __func__, 3)) return output;
  const Params block(params, size);
  // A block too short for its header gives -1, so that case and a bad count share one report.
  const int32_t count = block.Holds(0, EFLA_FS_TO_IMAGE_HEADER) ? block.Long(0) : -1;
  if (count < 0 || !block.Holds(EFLA_FS_TO_IMAGE_HEADER, EFLA_FS_TO_IMAGE_ENTRY * int64_t{count})) {
    lower::Report(err, __func__, 4, "Parameter block of %d bytes too short for %d pairs", size, count);
    return output;
  }
  // A conflict value of 0 is allowed and means that the first mask value stays where pairs
  // overlap.
  const int32_t conflict = block.Long(4);
  if (conflict < 0 || conflict > 255) {
    lower::Report(err, __func__, 7, "Conflict value %d does not fit the byte output", conflict);
    return output;
  }
  lower::Owned<Efsp_PairList, efsp_PairListDelete> pairs(efsp_PairListCreate(count, nullptr));
  if (!pairs) {
    lower::Report(err, __func__, 1, "Error reported from efsp_PairCreate");
    return output;
  }
  // The pointers are borrowed from the input stacks. Entry k belongs to pair k and comes from
  // stack k + 1, as stack 0 holds the image bands.
  std::vector<const Egda_BaseData *> masks(static_cast<std::size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    Efsp_Pair &pair = *pairs->fspair[k];
    const int64_t at = EFLA_FS_TO_IMAGE_HEADER + EFLA_FS_TO_IMAGE_ENTRY * int64_t{k};
    ReadGrid(block, at, pair);
    pair.xband = block.Long(at + 40);
    pair.yband = block.Long(at + 44);
    // The pixel loop indexes the layers with these numbers unchecked, so each pair is settled
    // before any output byte is written.
    for (const int32_t band : {pair.xband, pair.yband})
      if (band < 0 || band >= bands->count) {
        lower::Report(err, __func__, 5, "Pair %d: band %d beyond the input's %d bands", k, band, bands->count);
        return output;
      }
    const Egda_BaseDataStack *stack = k + 1 < input->count ? input->stacks[k + 1] : nullptr;
    masks[k] = stack && stack->count >= 1 && stack->layers ? stack->layers[0] : nullptr;
    // The mask may be larger than the pair's grid but not smaller: a place inside width x height
    // must exist in it.
    if (!Covers(masks[k], EGDA_TYPE_U8, pair.height, pair.width)) {
      lower::Report(err, __func__, 6, "Pair %d: no feature-space mask of %d x %d in input stack %d", k,
                    pair.width, pair.height, k + 1);
      return output;
    }
  }
  const Egda_BaseData &extent = *bands->layers[0];
  for (int32_t r = 0; r < extent.rows; ++r) {
    const RowOf<uint8_t> out = Row<uint8_t>(*output, r);
    for (int32_t c = 0; c < extent.columns; ++c) {
      for (int32_t k = 0; k < count; ++k) {
        const Efsp_Pair &pair = *pairs->fspair[k];
        const double x = Row<double>(*bands->layers[pair.xband], r)[c];
        const double y = Row<double>(*bands->layers[pair.yband], r)[c];
        // A pixel that is zero in both bands ends the walk over the pairs for that pixel, whereas
        // an off-grid place below skips only the current pair.
        if (x == 0.0 && y == 0.0) break;
        double row, column;
        taviron::efsp::GridPlace(pair, x, y, row, column);
        // The place is tested as a double before it is cast, because converting an out-of-range
        // double to int32_t is undefined. Written in the negative, the test also turns away NaN.
        if (!(row >= 0.0 && row < pair.height)) {
          ReportOffGrid(err, 1, "Row");
          continue;
        }
        if (!(column >= 0.0 && column < pair.width)) {
          ReportOffGrid(err, 2, "Column");
          continue;
        }
        // The casts drop the fraction, so row 12.9 reads mask row 12.
        const uint8_t m = lower::At<uint8_t>(*masks[k], static_cast<int32_t>(row), static_cast<int32_t>(column));
        if (m == 0) continue;
        // The output byte itself records an earlier hit, so a byte that is nonzero on entry counts
        // as one. With conflict value 9 and masks giving 3 and then 5, the byte goes 0, 3, 9 and
        // later pairs are not consulted; with conflict value 0 it stays 3.
        if (out[c] == 0) {
          out[c] = m;
          continue;
        }
        if (conflict != 0) out[c] = static_cast<uint8_t>(conflict);
        break;
      }
    }
  }
  return output;
}
TAVIRON_GUARD(err, output)

Egda_BaseData *efla_ThreshFunction(const Egda_ArgumentList *input, Egda_BaseData *output, const void *params,
                                   int32_t size, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Egda_BaseDataStack *stack;
  // Two layers are required: layer 0 holds the classes and layer 1 the distances.
  if (!BlockArguments(input, output, params, 2, stack, err, __func__, 1)) return output;
  const Params block(params, size);
  // Bytes after the last whole double are ignored, so the reads below stay inside the block
  // without Holds. A block of 40 bytes gives 5 entries, for classes 0 to 4.
  const int32_t entries = size > 0 ? size / 8 : 0;
  // Class 0 always has an entry, even with an empty block. Entry 0 is not read from the block,
  // since class 0 is never compared with a threshold.
  std::vector<double> thresholds(static_cast<std::size_t>(std::max(entries, 1)), 0.0);
  for (int32_t c = 1; c < entries; ++c) thresholds[c] = block.Double(8 * int64_t{c});
  const Egda_BaseData &classes = *stack->layers[0];
  const Egda_BaseData &distances = *stack->layers[1];
  // Every class must have its threshold before a byte is written.
  for (int32_t r = 0; r < classes.rows; ++r) {
    const RowOf<double> k = Row<double>(classes, r);
    for (int32_t c = 0; c < classes.columns; ++c) {
      // Truncation matches the cast in the second pass, so 3.7 is class 3 in both. NaN fails the
      // range test and is reported. Pixels that the mask excludes are checked as well.
      const double t = std::trunc(k[c]);
      if (!(t >= 0.0 && t < static_cast<double>(thresholds.size()))) {
        lower::Report(err, __func__, 2, "Class %g at row %d, column %d beyond the threshold table of %d entries",
                      t, r, c, static_cast<int32_t>(thresholds.size()));
        return output;
      }
      // This can only trigger when the table has more than 256 entries.
      if (t > 255.0) {
        lower::Report(err, __func__, 3, "Class %g at row %d, column %d does not fit the byte output", t, r, c);
        return output;
      }
    }
  }
  for (int32_t r = 0; r < classes.rows; ++r) {
    const RowOf<double> k = Row<double>(classes, r), d = Row<double>(distances, r);
    const RowOf<uint8_t> mask = input->mask ? Row<uint8_t>(*input->mask, r) : RowOf<uint8_t>{};
    const RowOf<uint8_t> out = Row<uint8_t>(*output, r);
    for (int32_t c = 0; c < classes.columns; ++c) {
      const auto k32 = static_cast<int32_t>(k[c]);
      // A pixel is cleared only when its distance is strictly above the threshold: with 5.5 for
      // class 2, distance 6.0 gives 0 and 5.5 keeps 2. A NaN distance keeps the class, and so does
      // a mask byte of 0.
      const bool remove = k32 != 0 && d[c] > thresholds[k32] && (!mask.start || mask[c] != 0);
      out[c] = remove ? 0 : static_cast<uint8_t>(k32);
    }
  }
  return output;
}
TAVIRON_GUARD(err, output)

Egda_BaseData *efla_AlarmFunction(const Egda_ArgumentList *input, Egda_BaseData *output, const void *params,
                                  int32_t size, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Egda_BaseDataStack *bands;
  if (!BlockArguments(input, output, params, 1, bands, err, __func__, 1)) return output;
  lower::CalleeReport inner;
  // The parser reports into `inner`, and the class tree is freed on every way out of the function.
  lower::Owned<Efla_AlarmClasses, efla_AlarmClassesDelete> classes(efla_AlarmClassesFromParams(params, size, &inner));
  if (!classes) {
    lower::ReportCallee(err, inner, __func__, 2, "efla_AlarmClassesFromParams");
    return output;
  }
  // Values and band numbers are checked for the whole tree before the first pixel, so the loops
  // below can cast and index freely.
  for (int32_t i = 0; i < classes->count; ++i) {
    const Efla_AlarmClass &alarm = *classes->classes[i];
    if (alarm.value < 0 || alarm.value > 255) {
      lower::Report(err, __func__, 4, "Value %d of class %d does not fit the byte output", alarm.value, i);
      return output;
    }
    for (int32_t b = 0; b < alarm.count; ++b)
      if (alarm.bands[b]->band < 0 || alarm.bands[b]->band >= bands->count) {
        lower::Report(err, __func__, 3, "Band %d of class %d beyond the input's %d bands", alarm.bands[b]->band, i,
                      bands->count);
        return output;
      }
  }
  // The parser has already required a full header, so this field can be read without another
  // check.
  const bool multiple = Params(params, size).Long(0) != 0;
  const Egda_BaseData &extent = *bands->layers[0];
  // One row view per band, renewed for each row, spares the address calculation per pixel and lets
  // a limit pick its band by number.
  std::vector<RowOf<double>> values(static_cast<std::size_t>(bands->count));
  for (int32_t r = 0; r < extent.rows; ++r) {
    for (int32_t b = 0; b < bands->count; ++b) values[b] = Row<double>(*bands->layers[b], r);
    const RowOf<uint8_t> mask = input->mask ? Row<uint8_t>(*input->mask, r) : RowOf<uint8_t>{};
    const RowOf<uint8_t> out = Row<uint8_t>(*output, r);
    for (int32_t c = 0; c < extent.columns; ++c) {
      // Unlike in efla_ThreshFunction, a pixel with mask byte 0 is written as 0 here.
      if (mask.start && mask[c] == 0) {
        out[c] = 0;
        continue;
      }
      uint8_t result = 0;
      bool matched = false;
      for (int32_t i = 0; i < classes->count; ++i) {
        const Efla_AlarmClass &alarm = *classes->classes[i];
        // A pixel must satisfy all the limits of a class, both ends included. A class without
        // bands therefore matches every unmasked pixel, and a NaN value fails any limit it meets.
        bool inside = true;
        for (int32_t b = 0; b < alarm.count && inside; ++b) {
          const Efla_AlarmBand &limit = *alarm.bands[b];
          const double v = values[limit.band][c];
          inside = limit.low <= v && v <= limit.high;
        }
        if (!inside) continue;
        // With classes of value 10 and 20 that both hold the pixel, the output is 10 when
        // `multiple` is off, as the search stops at the first match, and 255 when it is on.
        if (matched) { // a second match
          result = 255;
          break;
        }
        result = static_cast<uint8_t>(alarm.value);
        matched = true;
        if (!multiple) break;
      }
      out[c] = result;
    }
  }
  return output;
}
TAVIRON_GUARD(err, output)

int32_t efla_GetSizeFromParams(const void *params, int32_t *width, int32_t *height) try {
  // A null block returns 0 and leaves width and height as they were.
  if (!params) return 0;
  // No size comes with the block, so the caller must guarantee a complete header. The offsets are
  // those of the grid record that starts at byte 4.
  const Params block(params, EFLA_IMAGE_TO_FS_HEADER);
  if (width) *width = block.Long(36);
  if (height) *height = block.Long(40);
  return block.Long(40);
}
TAVIRON_GUARD_QUIET(0)

int32_t efla_GetFScountFromParams(const void *params) try {
  // As above, the caller vouches for the header; the count is returned as stored.
  return params ? Params(params, EFLA_FS_TO_IMAGE_HEADER).Long(0) : 0;
}
TAVIRON_GUARD_QUIET(0)

Efla_AlarmClasses *efla_AlarmClassesFromParams(const void *params, int32_t size, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Params block(params, size);
  if (!params || !block.Holds(0, EFLA_ALARM_HEADER)) {
    lower::Report(err, __func__, 1, "Invalid argument(s)!");
    return nullptr;
  }
  // The count is bounded by the block's size before it sizes an allocation. The same test
  // guarantees the header of the first class, which the loop reads straight away.
  const int32_t count = block.Long(8);
  // Each class takes its header at least.
  if (count < 0 || !block.Holds(EFLA_ALARM_HEADER, EFLA_ALARM_CLASS_HEADER * int64_t{count})) {
    lower::Report(err, __func__, 2, "Parameter block of %d bytes too short for %d classes", size, count);
    return nullptr;
  }
  // Returning null is enough on failure: the owner `classes` frees whatever part of the tree has
  // been built.
  const auto outOfMemory = [&]() -> Efla_AlarmClasses * {
    lower::Report(err, __func__, 4, "Error allocating memory for Efla_AlarmClasses");
    return nullptr;
  };
  lower::Owned<Efla_AlarmClasses, efla_AlarmClassesDelete> classes(lower::HeapNew<Efla_AlarmClasses>());
  if (!classes) return outOfMemory();
  if (count > 0) {
    classes->classes = static_cast<Efla_AlarmClass **>(emsc_HeapMalloc(sizeof(Efla_AlarmClass *) * count));
    if (!classes->classes) return outOfMemory();
  }
  // `at` runs through the block once, over a class header, its bands, then the next header. The
  // check at the end of each round covers the header that the next round reads.
  int64_t at = EFLA_ALARM_HEADER;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t bandCount = block.Long(at + 4);
    if (bandCount < 0 || !block.Holds(at + EFLA_ALARM_CLASS_HEADER, EFLA_ALARM_BAND * int64_t{bandCount})) {
      lower::Report(err, __func__, 3, "Band limits of class %d (%d bands) reach past the parameter block of %d bytes",
                    i, bandCount, size);
      return nullptr;
    }
    auto *alarm = lower::HeapNew<Efla_AlarmClass>();
    if (!alarm) return outOfMemory();
    // The class joins the tree and the count rises before anything else can fail, so the deleter
    // reaches it and never looks at a slot that is still unset.
    classes->classes[i] = alarm;
    classes->count = i + 1;
    alarm->value = block.Long(at);
    at += EFLA_ALARM_CLASS_HEADER;
    if (bandCount > 0) {
      alarm->bands = static_cast<Efla_AlarmBand **>(emsc_HeapMalloc(sizeof(Efla_AlarmBand *) * bandCount));
      if (!alarm->bands) return outOfMemory();
    }
    // The loop relies on a new class starting with count 0. The count rises only once a band is
    // stored, so a failed allocation leaves it naming filled slots only.
    for (; alarm->count < bandCount; ++alarm->count, at += EFLA_ALARM_BAND) {
      auto *limit = lower::HeapNew<Efla_AlarmBand>();
      if (!limit) return outOfMemory();
      alarm->bands[alarm->count] = limit;
      // A band entry is packed: the number at 0, the low limit at 4 and the high limit at 12.
      limit->band = block.Long(at);
      limit->low = block.Double(at + 4);
      limit->high = block.Double(at + 12);
    }
    // The next class's header must lie inside the block too.
    if (i + 1 < count && !block.Holds(at, EFLA_ALARM_CLASS_HEADER)) {
      lower::Report(err, __func__, 2, "Parameter block of %d bytes too short for %d classes", size, count);
      return nullptr;
    }
  }
  // Ownership passes to the caller, who frees the tree with efla_AlarmClassesDelete.
  return classes.release();
}
TAVIRON_GUARD(err, nullptr)

void efla_AlarmClassesPrint(const Efla_AlarmClasses *classes) try {
  if (!classes) return;
  // The casts match %ld, as int32_t need not be a long.
  efio_Printf("Number of classes: %ld\n", static_cast<long>(classes->count));
  for (int32_t i = 0; i < classes->count; ++i) {
    const Efla_AlarmClass &alarm = *classes->classes[i];
    efio_Printf("Class #%ld, value: %ld\n", static_cast<long>(i), static_cast<long>(alarm.value));
    efio_Printf("    Number of bands %ld\n", static_cast<long>(alarm.count));
    for (int32_t b = 0; b < alarm.count; ++b)
      efio_Printf("    Band# %ld    %lf   %lf\n", static_cast<long>(alarm.bands[b]->band), alarm.bands[b]->low,
                  alarm.bands[b]->high);
  }
}
TAVIRON_GUARD_QUIET_VOID

void efla_AlarmClassesDelete(Efla_AlarmClasses *classes) try {
  if (!classes) return;
  // Records go before the arrays that point to them. The counts decide what is freed, which is why
  // the parser raises them step by step and a half-built tree can be deleted here too.
  for (int32_t i = 0; i < classes->count; ++i) {
    Efla_AlarmClass *alarm = classes->classes[i];
    for (int32_t b = 0; b < alarm->count; ++b) lower::HeapDelete(alarm->bands[b]);
    emsc_HeapFree(alarm->bands);
    lower::HeapDelete(alarm);
  }
  emsc_HeapFree(classes->classes);
  lower::HeapDelete(classes);
}
TAVIRON_GUARD_QUIET_VOID

} // extern "C"
