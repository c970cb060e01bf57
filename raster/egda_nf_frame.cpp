// The frame of the neighbourhood kernels (sets, options, matrix, path, copies) and the operator
// objects: the neighbourhood and string objects with their getters, the copy table and the filler
// of empty neighbourhood slots.
#include <array>
#include <cstring>

#include "edsp.h"
#include "egda_nf_internal.h"

namespace taviron::raster {

// Validates the arguments of a neighbourhood kernel, gathers them into a Frame, and builds the
// static function tables through which the operators are reached. Begin checks window, stacks,
// mask and matrix before it fills the Frame, and kernels index their layers relying on those
// checks; CopyRemaining then spreads the first output layer through the copy table. Set, Options
// and Matrix only borrow the caller's buffers, which must outlive them. Each operator getter
// builds its object on the first call and returns a pointer into it. The bin lookup returned here
// by reference is shared by the whole process, so assigning to it redirects later lookups of
// existing sets too.
BinApply &BinApplyFunction() {
  static BinApply apply = &edsc_BinFunctionApply;
  return apply;
}

// Keeps pointers into the layer and copies nothing. A negative count becomes 0 entries, so no bin
// is ever found in the table.
Set::Set(const Egda_BaseData &layer, int32_t site)
    : table_(layer.data), entries_(std::max<int32_t>(layer.count, 0)), bins_(layer.binFunction), site_(site) {
  if (bins_) {
    lower::CalleeReport ignored;
    // A bin function with 5 bins gives 4. A count of 0 gives -1, which Bin still turns into 0
    // because it applies its lower limit last.
    highest_ = edsc_BinFunctionBinCount(bins_, &ignored) - 1;
  }
}

// Called by Contains only when a bin function is present. The result is limited to the function's
// bins, not to the table; Entry makes that second check.
int32_t Set::Bin(double value) const {
  Eerr_ErrorReport *inner = nullptr;
  int32_t bin = BinApplyFunction()(bins_, value, &inner);
  if (inner) {
    // Shown to the user and dropped: the kernel goes on with the bin it was given.
    Eerr_ErrorReport *shown = eerr_CreateErrorReport("EGDA_NF_GETBINVALUE", site_, EERR_MESSAGE,
                                                     eerr_ErrorReportDuplicate(inner), "edsc_BinFunctionApply failed");
    // The shown report was built from a duplicate, so inner is still held here and both have to be
    // deleted.
    eerr_PrintErrorReport(shown, 0, nullptr);
    eerr_DeleteErrorReportEx(&shown);
    eerr_DeleteErrorReportEx(&inner);
  }
  // The upper limit comes first so that the lower one has the last word. With highest_ 4, bin 7
  // becomes 4 and bin -2 becomes 0; with highest_ -1, the result is 0 and not -1.
  if (bin > highest_) bin = highest_;
  if (bin < 0) bin = 0;
  return bin;
}

const Egda_BaseData *Options::Layer(int32_t position) const {
  // The checks run from the list inwards, so each pointer is tested before it is followed. A
  // position past the end of the list counts as an option that was not given.
  if (!list_ || position < 0 || position >= list_->count || !list_->stacks) return nullptr;
  const Egda_BaseDataStack *stack = list_->stacks[position];
  // EGDA_OPTION_NOT_GIVEN is a marker held in place of a stack, so it must be compared before the
  // stack's count is read.
  if (!stack || stack == EGDA_OPTION_NOT_GIVEN || stack->count < 1 || !stack->layers) return nullptr;
  const Egda_BaseData *layer = stack->layers[0];
  return layer && layer->data && layer->origin ? layer : nullptr;
}

bool Matrix::Read(const Egda_BaseData *matrix, const Egda_Window &window) {
  // The cells from the origin, which may lie inside a border, to the end of the buffer.
  int64_t rows = 0, columns = 0;
  // A matrix larger than the window is accepted and its extra cells are ignored. On failure the
  // object keeps its former contents, since nothing is assigned before this test passes.
  if (!matrix || matrix->elementSize != 1 || !HeldFromOrigin(*matrix, rows, columns) ||
      rows < window.height || columns < window.width)
    return false;
  origin_ = matrix->origin;
  const bool byColumns = lower::IsColumnMajor(*matrix);
  // The two steps hide the storage order from operator(). With a pitch of 8, cell (2, 3) lies at 2
  // * 8 + 3 = 19 when stored by rows and at 2 + 3 * 8 = 26 when stored by columns.
  rowStep_ = byColumns ? 1 : matrix->pitch;
  columnStep_ = byColumns ? matrix->pitch : 1;
  // Counted through operator(), so the origin and both steps must be set before this. WholeWindow
  // later compares the count with the window's area to choose the faster path.
  cells_ = 0;
  for (int32_t i = 0; i < window.height; ++i)
    for (int32_t j = 0; j < window.width; ++j) cells_ += (*this)(i, j);
  return true;
}

void Matrix::Full(const Egda_Window &window) {
  // Static because origin_ keeps its address after the call returns.
  static const uint8_t one = 1;
  origin_ = &one;
  // With both steps 0, each (i, j) reads the same non-zero byte, so no matrix the size of the
  // window is needed.
  rowStep_ = columnStep_ = 0;
  // The product fits 32 bits only because Begin has already refused larger windows.
  cells_ = window.width * window.height;
}

namespace {

// A layer of `rows` x `columns` elements of the type's size stored row by row, with its origin
// `top` rows and `left` columns into the buffer.
bool Fits(const Egda_BaseData *m, int64_t rows, int64_t columns, int32_t size, int32_t top, int32_t left) {
  // The pitch may exceed the row's bytes, but the origin must match exactly. For 8-byte elements,
  // a pitch of 96 and one border row and column, it has to be 96 + 8 = 104 bytes past data.
  return m && m->data && m->rows == rows && m->columns == columns && m->elementSize == size &&
         !lower::IsColumnMajor(*m) && int64_t{m->pitch} >= int64_t{columns} * size &&
         m->origin == m->data + std::ptrdiff_t{top} * m->pitch + std::ptrdiff_t{left} * size;
}

// Looks at the mask's border too, since windows at the region's edge read it. Padding between the
// columns and the pitch is left out, so a zero there does not select the masked path.
bool HasZeroByte(const Egda_BaseData &mask) {
  for (int32_t r = 0; r < mask.rows; ++r)
    if (std::memchr(mask.data + std::ptrdiff_t{r} * mask.pitch, 0, std::size_t(mask.columns))) return true;
  return false;
}

} // namespace

// The checks build on each other: later ones use sizes and pointers that earlier ones have
// established. The frame is written only once the stacks and the mask have passed, and a failing
// matrix leaves it unchanged.
bool Begin(Frame &f, Egda_BaseDataStack *output, Egda_ArgumentList *arguments, const Egda_Window *window,
           const Options &options, int32_t type, const char *reporter, Eerr_ErrorReport **err, MatrixOption matrix) {
  const int32_t size = egda_PixelTypeSize(type);
  // The offsets must keep the output element's own cell inside the window. A width of 3 allows x
  // of 0, -1 or -2; -3 would put the whole window to the left of the element.
  if (!window || window->width < 1 || window->height < 1 || window->x > 0 || window->y > 0 ||
      window->x <= -window->width || window->y <= -window->height) {
    lower::Report(err, reporter, 1, "Invalid window");
    return false;
  }
  // The window's cells are counted in 32 bits (the matrix's count, the cell count option).
  if (int64_t{window->width} * window->height > std::numeric_limits<int32_t>::max()) {
    // A window of 65536 x 32768 holds 2^31 cells, one more than the limit, and ends here.
    lower::Report(err, reporter, 1, "The window of %d x %d holds more cells than a count can give", window->width,
                  window->height);
    return false;
  }
  if (!output || output->count < 1 || !output->layers || !output->layers[0]) {
    lower::Report(err, reporter, 1, "Invalid output stack");
    return false;
  }
  // A missing argument list gives a null input and is reported below, so arguments can be followed
  // freely after that check.
  const Egda_BaseDataStack *input =
      arguments && arguments->count >= 1 && arguments->stacks ? arguments->stacks[0] : nullptr;
  if (!input || input->count < 1 || !input->layers) {
    lower::Report(err, reporter, 1, "Invalid input stack");
    return false;
  }
  const Egda_BaseData &first = *output->layers[0];
  // The window's negative offsets are the border widths before the origin: a window at x = -1, y =
  // -2 needs one column and two rows there.
  const int32_t rows = first.rows, columns = first.columns, top = -window->y, left = -window->x;
  if (rows < 0 || columns < 0) {
    lower::Report(err, reporter, 1, "Output layer 0 has a negative size");
    return false;
  }
  // Only this many layers are computed. Input layers beyond it are neither checked nor read.
  const int32_t layers = std::min(input->count, output->count);
  // Output layers beyond the computed ones are checked as well, because CopyRemaining may write to
  // them.
  for (int32_t k = 0; k < output->count; ++k)
    if (!Fits(output->layers[k], rows, columns, size, 0, 0) || output->layers[k]->pixelType != first.pixelType) {
      lower::Report(err, reporter, 1, "Output layer %d is not a raster of the kernel's type and the first layer's size", k);
      return false;
    }
  // In 64 bits: a window near the 32-bit limit makes a buffer no layer can have.
  const int64_t bufferRows = int64_t{rows} + window->height - 1, bufferColumns = int64_t{columns} + window->width - 1;
  for (int32_t k = 0; k < layers; ++k)
    if (!Fits(input->layers[k], bufferRows, bufferColumns, size, top, left)) {
      lower::Report(err, reporter, 1, "Input layer %d does not fit the output and the window", k);
      return false;
    }
  // The mask is optional; null means that each element may be computed.
  const Egda_BaseData *mask = arguments->mask;
  // The mask has to share the input buffers' shape and origin, because the kernels and ScanLayer
  // use the same row and column for both.
  if (mask && !Fits(mask, bufferRows, bufferColumns, 1, top, left)) {
    lower::Report(err, reporter, 1, "The mask does not fit the output and the window");
    return false;
  }
  if (matrix == MatrixOption::None) f.matrix.Full(*window);
  else if (!f.matrix.Read(options.Layer(0), *window)) {
    lower::Report(err, reporter, 1, "The neighbourhood matrix is missing or smaller than the window");
    return false;
  }
  f.output = output;
  f.input = input;
  f.mask = mask;
  // A mask without a zero byte excludes nothing, so the kernel can take the plain path and skip
  // the tests per cell.
  f.masked = mask && HasZeroByte(*mask);
  f.w = *window;
  f.rows = rows;
  f.columns = columns;
  // An empty region has nothing to compute (the sliding kernels would read a window past it).
  f.layers = rows == 0 || columns == 0 ? 0 : layers;
  return true;
}

void ReportOption(Eerr_ErrorReport **err, const char *reporter, int32_t code, int32_t position, const char *what,
                  int64_t entries) {
  lower::Report(err, reporter, code, "Option %d (%s) is missing or holds fewer than %lld entries", position, what,
                static_cast<long long>(entries));
}

void CopyRemaining(const Frame &f, int32_t type) {
  // With one input and three output layers, layer 0 is copied into layers 1 and 2. With two inputs
  // and three outputs nothing is copied, and the third layer stays as it was.
  if (f.output->count == f.input->count || f.input->count != 1) return;
  lower::CalleeReport ignored;
  // The output stack is both source and destination, which works because the copy starts at layer
  // 1. The type indexes the table directly and must be a valid slot number.
  emsc_AddressOf_egda_NfCopyRemainingRect()[type](f.output, f.output, &ignored);
}

// Both origins point at the first element of the region, so the input's border is skipped. Rows
// are copied one at a time because the two pitches differ in general.
void CopyRegion(const Frame &f, int32_t k) {
  const Egda_BaseData &in = f.In(k), &out = f.Out(k);
  const std::size_t bytes = std::size_t(f.columns) * std::size_t(out.elementSize);
  for (int32_t r = 0; r < f.rows; ++r)
    std::memcpy(out.origin + std::ptrdiff_t{r} * out.pitch, in.origin + std::ptrdiff_t{r} * in.pitch, bytes);
}

namespace {

// Copy of the first source layer into every destination layer from the second on, `Width` bytes
// per element (the rows and columns both layers hold from their origins).
template <std::size_t Width>
void CopyRemainingRect(Egda_BaseDataStack *destination, Egda_BaseDataStack *source, Eerr_ErrorReport **err) noexcept {
  // Cleared and not set again: layers that do not suit are passed over without a report.
  if (err) *err = nullptr;
  if (!destination || !destination->layers || !source || source->count < 1 || !source->layers || !source->layers[0])
    return;
  const Egda_BaseData &from = *source->layers[0];
  // Elements of another width than the slot's would be copied past the ends of their rows.
  int64_t fromRows = 0, fromColumns = 0;
  if (from.elementSize != int32_t(Width) || !HeldFromOrigin(from, fromRows, fromColumns)) return;
  // Starts at 1 because layer 0 is the source when both stacks are the same.
  for (int32_t k = 1; k < destination->count; ++k) {
    Egda_BaseData *to = destination->layers[k];
    int64_t toRows = 0, toColumns = 0;
    // An unsuitable layer is skipped alone and the following ones are still filled. The source
    // layer itself may appear again in the destination and must not be copied onto itself.
    if (!to || to == &from || to->elementSize != int32_t(Width) || !HeldFromOrigin(*to, toRows, toColumns))
      continue;
    // A 4 x 6 source and a 3 x 8 destination share 3 x 6 elements; the rest of the destination is
    // left untouched.
    const int32_t rows = int32_t(std::min(toRows, fromRows)),
                  columns = int32_t(std::min(toColumns, fromColumns));
    if (rows < 1 || columns < 1) continue;
    // Only when both layers are stored by rows is a row contiguous in each, so that one memcpy can
    // move it.
    if (!lower::IsColumnMajor(*to) && !lower::IsColumnMajor(from)) {
      for (int32_t r = 0; r < rows; ++r)
        std::memcpy(to->origin + std::ptrdiff_t{r} * to->pitch, from.origin + std::ptrdiff_t{r} * from.pitch,
                    std::size_t(columns) * Width);
      continue;
    }
    // Tables and matrices lie column by column: their pitch steps from one column to the next.
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c)
        std::memcpy(lower::ElementAddress(*to, r, c), lower::ElementAddress(from, r, c), Width);
  }
}

// Indexed by pixel type, so the entries must follow the order of the type codes: slots 0 to 4 copy
// one byte, 5 and 6 two, 7 to 9 four, 10 and 11 eight, and 12 sixteen.
constexpr std::array<Egda_NfCopyFunction, EGDA_NEIGHBOURHOOD_SLOT_COUNT> kCopyTable = {
    &CopyRemainingRect<1>, &CopyRemainingRect<1>, &CopyRemainingRect<1>, &CopyRemainingRect<1>,
    &CopyRemainingRect<1>, &CopyRemainingRect<2>, &CopyRemainingRect<2>, &CopyRemainingRect<4>,
    &CopyRemainingRect<4>, &CopyRemainingRect<4>, &CopyRemainingRect<8>, &CopyRemainingRect<8>,
    &CopyRemainingRect<16>};

// A string object: 14 slots and four reference words, each holding their address. Slot 13 holds
// the string function, every other slot the lower layer's egda_NoOperation.
struct StringObject {
  std::array<Egda_StackFunctionSlot, EGDA_STRING_SLOT_COUNT> slots;
  Egda_StackFunction words[4];
  // The default function is written to each slot first and the string slot is replaced afterwards;
  // the other order would lose the string function.
  explicit StringObject(Egda_StringSlotFunction strings) : slots{}, words{} {
    // The words point into this same object, so a copy would still refer to the slots of the
    // original. That is why copying is deleted.
    for (auto &word : words) word.slots = slots.data();
    for (auto &slot : slots) slot = {reinterpret_cast<Egda_SlotFunction>(&egda_NoOperation), {0, 0}};
    // The cast only serves storage: a caller has to convert the pointer back to the string
    // function's own type before calling it.
    slots[EGDA_TYPE_STRING].function = reinterpret_cast<Egda_SlotFunction>(strings);
  }
  StringObject(const StringObject &) = delete;
};

// Returns the first of the four words; the others follow it in memory and lead to the same slots.
const Egda_StackFunction *Strings(const StringObject &object) { return object.words; }

} // namespace

} // namespace taviron::raster

using taviron::raster::Kernels;
using taviron::raster::NeighbourhoodObject;
using taviron::raster::StringObject;
namespace lower = taviron::lower;

extern "C" {

const Egda_NfCopyFunction *emsc_AddressOf_egda_NfCopyRemainingRect(void) try {
  return taviron::raster::kCopyTable.data();
} TAVIRON_GUARD_QUIET(nullptr)

void egda_NfNoOperation(Egda_BaseDataStack *, Egda_ArgumentList *, Egda_Window *, Egda_ArgumentList *,
                        Eerr_ErrorReport **err) try {
  // The caller's report is cleared before the new one is made, so nothing from an earlier call is
  // mistaken for this result. The output is not touched.
  lower::Clear(err);
  lower::Report(err, "egda_NfNoOperation", 1, "no operation on this data");
} TAVIRON_GUARD_VOID(err)

// ---- Neighbourhood objects ----

const Egda_StackFunction *emsc_AddressOf_egda_NfConvolution(void) try {
  // The four kernels are given in the order one-byte, s32, f64, c128, and a null leaves
  // egda_NfNoOperation in the slot. As a local static the object is built once, even when threads
  // race to the first call, and its address stays valid afterwards.
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &edsp_F64_Convolve, &edsp_C128_Convolve});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfTotal(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfTotalF64, &egda_NfTotalC128});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfAverage(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfAverageF64, &egda_NfAverageC128});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfStDeviation(void) try {
  // There is no complex kernel here, so c128 data reaches egda_NfNoOperation and gets its report.
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfStDeviationF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfVariance(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfVarianceF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfDiversity(void) try {
  // Only s32 has a kernel; one-byte data is not widened here but ends in egda_NfNoOperation.
  static const NeighbourhoodObject object(Kernels{nullptr, &egda_NfDiversityS32, nullptr, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfDensity(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, &egda_NfDensityS32, nullptr, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfMajority(void) try {
  // The one-byte kernel fills each slot up to EGDA_TYPE_U8, so the narrower types below u8 share
  // it.
  static const NeighbourhoodObject object(Kernels{&egda_NfMajorityU8, &egda_NfMajorityS32, nullptr, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfMinority(void) try {
  static const NeighbourhoodObject object(Kernels{&egda_NfMinorityU8, &egda_NfMinorityS32, nullptr, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfMedian(void) try {
  // One-byte, s32 and f64 data each have their own kernel; the remaining slots report no
  // operation.
  static const NeighbourhoodObject object(Kernels{&egda_NfMedianU8, &egda_NfMedianS32, &egda_NfMedianF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfMaximum(void) try {
  static const NeighbourhoodObject object(Kernels{&egda_NfMaximumU8, &egda_NfMaximumS32, &egda_NfMaximumF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfMinimum(void) try {
  static const NeighbourhoodObject object(Kernels{&egda_NfMinimumU8, &egda_NfMinimumS32, &egda_NfMinimumF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfRank(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, &egda_NfRankS32, nullptr, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfBoundary(void) try {
  static const NeighbourhoodObject object(Kernels{&egda_NfBoundaryU8, &egda_NfBoundaryS32, nullptr, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfAggregation(void) try {
  static const NeighbourhoodObject object(Kernels{&egda_NfAggregationU8, &egda_NfAggregationS32, nullptr, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfPercentSlope(void) try {
  // Offered for f64 only, as are the degree slope, aspect and relief objects below, so other types
  // must be converted before the call.
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfPercentSlopeF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfDegreeSlope(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfDegreeSlopeF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfAspect(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfAspectF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_NfRelief(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &egda_NfReliefF64, nullptr});
  return taviron::raster::Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

// ---- String objects ----

const Egda_StackFunction *emsc_AddressOf_egda_StringEq(void) try {
  // The string getters differ only in the function put into the string slot; numeric slots hold
  // egda_NoOperation, not the neighbourhood filler egda_NfNoOperation.
  static const StringObject object(&egda_StringEq);
  return taviron::raster::Strings(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_StringWildEq(void) try {
  static const StringObject object(&egda_StringWildEq);
  return taviron::raster::Strings(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_StringNe(void) try {
  static const StringObject object(&egda_StringNe);
  return taviron::raster::Strings(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_StringCat(void) try {
  static const StringObject object(&egda_StringCat);
  return taviron::raster::Strings(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_StringLength(void) try {
  // Functions with different numbers of operands share this object layout, so a caller has to know
  // from the operator how many arguments to pass.
  static const StringObject object(&egda_StringLength);
  return taviron::raster::Strings(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_StringUpper(void) try {
  static const StringObject object(&egda_StringUpper);
  return taviron::raster::Strings(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_egda_StringLower(void) try {
  static const StringObject object(&egda_StringLower);
  return taviron::raster::Strings(object);
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
