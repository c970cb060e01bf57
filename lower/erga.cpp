// Raster analysis helpers: masks, default bin functions and histograms, histogram matching.
#include "erga.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "egda_pixel.h"
#include "eimg_internal.h"
#include "emsc.h"
#include "esta_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace esta = taviron::esta;

// Gives the value range of an integer pixel type of one or two bytes and returns true. For other
// types it returns false and leaves low and high as they were, so a caller must look at the result
// before using them. The upper end is looked up by pixel type rather than by the C++ type that
// holds the pixel.
bool taviron::esta::SmallIntegerRange(int32_t pixelType, double &low, double &high) {
  bool small = false;
  lower::DispatchPixelType(pixelType, [&](auto type) {
    constexpr int32_t kType = decltype(type)::value;
    using T = lower::Pixel<kType>;
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
      small = true;
      low = static_cast<double>(std::numeric_limits<T>::lowest());
      high = lower::TopOf<kType>();
    }
  });
  return small;
}

namespace {

int32_t SetMask(Egda_BaseData *mask, uint8_t value, const char *reporter, Eerr_ErrorReport **err) {
  if (!mask || !mask->origin || mask->elementSize != 1) {
    lower::Report(err, reporter, 1, "No mask of one-byte elements given");
    return -1;
  }
  // Lines of memory are columns in a column-major mask and rows otherwise. Elements are one byte,
  // so the element count of a line is also its byte count. Filling line by line leaves the bytes
  // between the end of a line and the next pitch step untouched, which matters when the mask is a
  // window into a larger one.
  const bool columnMajor = lower::IsColumnMajor(*mask);
  const int32_t outer = columnMajor ? mask->columns : mask->rows, inner = columnMajor ? mask->rows : mask->columns;
  for (int32_t k = 0; k < outer; ++k) std::memset(mask->origin + std::ptrdiff_t{k} * mask->pitch, value, std::size_t(inner));
  return 0;
}


// Picks the bins by pixel type: one bin per whole number for the small integers, 256 equal bins
// for the rest. The result belongs to the caller, and null means the reason is already in err.
Edsc_BinFunction *DefaultBins(double minimum, double maximum, int32_t pixelType, const char *reporter,
                              Eerr_ErrorReport **err) {
  // NaN and infinite limits have to go before floor, ceil and the conversion to a bin count below.
  // Equal limits pass, and both branches handle them.
  if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum) {
    lower::Report(err, reporter, 2, "Invalid range %g to %g for a bin function", minimum, maximum);
    return nullptr;
  }
  lower::CalleeReport inner;
  double low = 0, high = 0;
  Edsc_BinFunction *f = nullptr;
  if (esta::SmallIntegerRange(pixelType, low, high)) {
    // The range is widened to whole numbers, then cut to what the type can hold. For unsigned
    // bytes, 3.2 to 9.7 gives first 3, last 10 and so 8 bins. A range outside the type, such as
    // 300 to 400, gives last 255 and a count of -44, which the lower limit of 1 turns into a
    // single bin.
    const double first = std::max(low, std::floor(minimum)), last = std::min(high, std::ceil(maximum));
    f = edsc_BinFunctionCreateDirect(first, static_cast<int32_t>(std::max(1.0, last - first + 1)), &inner);
  } else {
    double bottom = minimum, top = maximum;
    // A linear function needs a width above zero. At 1e17 neighbouring doubles are 16 apart, so
    // adding 1 changes nothing and the next double becomes the top.
    if (!(top > bottom)) {
      // One value: bins over [value, value + 1], or up to the next double where adding 1 is lost
      // (below the value at the top of the doubles).
      top = bottom + 1 > bottom ? bottom + 1 : std::nextafter(bottom, HUGE_VAL);
      // Only the largest finite double gets here, as its upper neighbour is infinite. The one bin
      // range then ends at the value instead of starting there.
      if (!std::isfinite(top)) {
        top = bottom;
        bottom = std::nextafter(top, -HUGE_VAL);
      }
    }
    f = edsc_BinFunctionCreateLinear(bottom, top, 256, &inner);
  }
  if (!f) lower::ReportCallee(err, inner, reporter, 3, "edsc_BinFunctionCreate");
  return f;
}

// Adds the band's pixels to the counts already in the histogram, so successive blocks can go into
// the same one. The caller has checked the band, the mask's size and the histogram; the loop
// itself checks none of them.
template <int32_t Type> void CountPixels(Esta_Histogram &h, const Egda_BaseData &band, const Egda_BaseData *mask) {
  using T = lower::Pixel<Type>;
  const esta::BinRule rule(*h.binFunction);
  double *counts = esta::Counts(h);
  for (int32_t r = 0; r < band.rows; ++r)
    for (int32_t c = 0; c < band.columns; ++c) {
      if (mask && *lower::ElementAddress(*mask, r, c) == 0) continue;
      T v;
      // The copy reads the pixel without asking for an aligned address.
      std::memcpy(&v, lower::ElementAddress(band, r, c), sizeof v);
      // NaN belongs to no bin and must be dropped before the rule turns the value into an index.
      // Integer types have no NaN, so the test is not compiled for them.
      if constexpr (std::is_floating_point_v<T>)
        if (std::isnan(v)) continue;
      counts[rule(static_cast<double>(v))] += 1;
    }
}

// ---- Operators over blocks ----

// The arguments of the class operators: the statistics array and the class index table (entry k:
// the statistics stack of class value k, or -1).
struct ClassArguments {
  Esta_AllStatsStackArray *array = nullptr;
  const Egda_BaseData *table = nullptr;
  int32_t entries = 0;
};

// Checks in one place what ClassMaxMin and ClassStats later index without looking. The fields of
// out may be set even when false is returned, so they may be used only after true.
bool ClassArgumentsOf(const Egda_BaseDataStackArray *pixels, const Egda_ArgumentList *arguments, ClassArguments &out,
                      const char *reporter, Eerr_ErrorReport **err) {
  if (!pixels || pixels->count < 1 || !pixels->stacks || !pixels->stacks[0] || pixels->stacks[0]->count < 2 ||
      !pixels->stacks[0]->layers || !arguments || arguments->count < 2 || !arguments->stacks) {
    lower::Report(err, reporter, 1, "The class operators need bands, a class layer, statistics and a class table");
    return false;
  }
  // The operators read every layer as f64 at the class layer's positions (the f64 entry may be
  // handed blocks of another pixel type).
  const Egda_BaseDataStack &layers = *pixels->stacks[0];
  // The last layer holds the class values and those before it are the bands: four layers mean
  // three bands and a class layer.
  const Egda_BaseData *classes = layers.layers[layers.count - 1];
  // The loop takes in the class layer too, since it is also read as f64.
  for (int32_t i = 0; i < layers.count; ++i) {
    const Egda_BaseData *l = layers.layers[i];
    if (!l || !classes || !l->origin || l->pixelType != EGDA_TYPE_F64 || !lower::ElementsFit(*l) ||
        l->rows != classes->rows || l->columns != classes->columns) {
      lower::Report(err, reporter, 1, "Layer %d of the pixels is not an f64 layer of the class layer's size",
                    i);
      return false;
    }
  }
  const Egda_BaseData *mask = pixels->mask;
  if (mask && (!mask->origin || mask->elementSize != 1 || mask->rows < classes->rows ||
               mask->columns < classes->columns)) {
    lower::Report(err, reporter, 1, "The mask does not cover the class layer");
    return false;
  }
  // The argument list has one pointer type for its entries, so the statistics array travels in
  // entry 0 and the class table in entry 1, both under a cast. The cast cannot be verified here; a
  // caller has to keep this order.
  out.array = reinterpret_cast<Esta_AllStatsStackArray *>(arguments->stacks[0]);
  out.table = reinterpret_cast<const Egda_BaseData *>(arguments->stacks[1]);
  // The table must be a single row or a single column, because StackOf looks entries up by one
  // index.
  if (!out.array || (out.array->count > 0 && !out.array->stacks) || !out.table ||
      out.table->pixelType > EGDA_TYPE_F64 || !lower::ElementsFit(*out.table) || !out.table->origin ||
      (out.table->rows != 1 && out.table->columns != 1)) {
    lower::Report(err, reporter, 2, "Invalid statistics array or class index table");
    return false;
  }
  out.entries = out.table->count;
  const int32_t bands = pixels->stacks[0]->count - 1;
  // The operators use one band index for both the pixels and the statistics, so a stack with
  // another band count would be indexed out of step or past its end.
  for (int32_t s = 0; s < out.array->count; ++s)
    if (!out.array->stacks[s] || out.array->stacks[s]->count != bands) {
      lower::Report(err, reporter, 3, "Statistics %d do not have the %d bands of the pixels", s, bands);
      return false;
    }
  return true;
}

// The statistics stack of a class value, or -1 (a value outside the table, or an entry of -1).
int32_t StackOf(const ClassArguments &a, double classValue) {
  // Written as a negation so that a NaN class value is refused as well. The limits are tested
  // before the conversion, since converting a double outside the int32_t range is undefined.
  if (!(classValue >= 0) || classValue >= a.entries) return -1;
  // The fraction is dropped, so a class value of 2.7 uses entry 2.
  const auto k = static_cast<int32_t>(classValue);
  double entry = -1;
  lower::DispatchPixelType(a.table->pixelType, [&](auto type) {
    using T = lower::Pixel<decltype(type)::value>;
    if constexpr (!lower::IsComplex<T>::value && !std::is_pointer_v<T>) {
      T v;
      std::memcpy(&v, a.table->columns == 1 ? lower::ElementAddress(*a.table, k, 0) : lower::ElementAddress(*a.table, 0, k),
                  sizeof v);
      entry = static_cast<double>(v);
    }
  });
  // The entry is tested against the array as well, so a table naming a stack that does not exist
  // gives -1 and the pixel is skipped. A NaN entry fails the comparison and ends the same way.
  return entry >= 0 && entry < a.array->count ? static_cast<int32_t>(entry) : -1;
}

// Follows each pixel from its class value through the table to a statistics stack and updates that
// stack's bands in place. Results carry over from block to block, so the pixel counts must be zero
// before the first one.
void ClassMaxMin(Egda_BaseDataStackArray *pixels, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) {
  ClassArguments a;
  if (!ClassArgumentsOf(pixels, arguments, a, "erga_AoiFeatAccumClassMaxMin", err)) return;
  const Egda_BaseDataStack &layers = *pixels->stacks[0];
  const int32_t bands = layers.count - 1;
  const Egda_BaseData &classes = *layers.layers[bands];
  for (int32_t r = 0; r < classes.rows; ++r)
    for (int32_t c = 0; c < classes.columns; ++c) {
      if (pixels->mask && *lower::ElementAddress(*pixels->mask, r, c) == 0) continue;
      const int32_t s = StackOf(a, lower::At<double>(classes, r, c));
      if (s < 0) continue;
      for (int32_t b = 0; b < bands; ++b) {
        Esta_AllStats &band = a.array->stacks[s]->bands[b];
        const double v = lower::At<double>(*layers.layers[b], r, c);
        // A NaN drops the pixel for this band alone; its other bands still count.
        if (std::isnan(v)) continue;
        Esta_Statistics &st = band.statistics;
        // A count of zero marks the first value, which replaces whatever minimum and maximum were
        // stored. The values 5, 2, 9 give 5 to 5, then 2 to 5, then 2 to 9. The count must
        // therefore be raised after both limits are set.
        st.minimum = band.pixelCount == 0 ? v : std::min(st.minimum, v);
        st.maximum = band.pixelCount == 0 ? v : std::max(st.maximum, v);
        band.pixelCount += 1;
      }
    }
}

// Works in two steps: the block is first sorted into signatures, then esta_AllStatsAccumulate runs
// once for each signature found, with a mask that selects its pixels.
void ClassStats(Egda_BaseDataStackArray *pixels, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "erga_AoiFeatAccumClassStats";
  ClassArguments a;
  if (!ClassArgumentsOf(pixels, arguments, a, kReporter, err)) return;
  Egda_BaseDataStack &layers = *pixels->stacks[0];
  const int32_t bands = layers.count - 1;
  const Egda_BaseData &classes = *layers.layers[bands];
  // The signature of each pixel (-1: none), then one accumulation per signature present.
  std::vector<int32_t> signature(std::size_t(classes.rows) * std::size_t(classes.columns));
  // Starts as zeros. With 200 signatures of which 3 occur in the block, the accumulation runs 3
  // times rather than 200.
  std::vector<uint8_t> present(std::size_t(a.array->count));
  for (int32_t r = 0; r < classes.rows; ++r)
    for (int32_t c = 0; c < classes.columns; ++c) {
      const bool inside = !pixels->mask || *lower::ElementAddress(*pixels->mask, r, c) != 0;
      const int32_t s = inside ? StackOf(a, lower::At<double>(classes, r, c)) : -1;
      // The row is widened before the multiplication, so the index of a large block does not
      // overflow 32 bits. A masked pixel gets -1 and so matches no signature later.
      signature[std::size_t(r) * classes.columns + c] = s;
      if (s >= 0) present[std::size_t(s)] = 1;
    }
  lower::CalleeReport inner;
  lower::MatrixPtr mask(
      egda_BaseDataCreate(classes.rows, classes.columns, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
  if (!mask) {
    lower::ReportCallee(err, inner, kReporter, 4, "egda_BaseDataCreate");
    return;
  }
  // Shares the block's layer pointers but counts just the bands, which keeps the class layer at
  // the end out of the statistics.
  Egda_BaseDataStack bandStack{bands, 0, layers.layers};
  Egda_BaseDataStack *stacks[] = {&bandStack};
  // Holds the mask by pointer, so one list serves the whole loop while the mask's bytes are
  // rewritten for each signature.
  const Egda_ArgumentList list{1, stacks, mask.get()};
  for (int32_t s = 0; s < a.array->count; ++s) {
    if (!present[std::size_t(s)]) continue;
    // Index k runs row by row as in the signature table. This relies on the new raster mask having
    // no gap between its rows.
    for (std::size_t k = 0; k < signature.size(); ++k) mask->origin[k] = signature[k] == s;
    // A failure ends the loop, and signatures handled earlier keep what was added to them.
    if (esta_AllStatsAccumulate(a.array->stacks[s], &list, &inner) != 0) {
      lower::ReportCallee(err, inner, kReporter, 5, "esta_AllStatsAccumulate");
      return;
    }
  }
}

// Every layer of the block into its histogram (the argument stack's layer i is histogram i).
void RasterHistograms(Egda_BaseDataStackArray *pixels, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "erga_FeatureRasterHistogram";
  if (!pixels || pixels->count < 1 || !pixels->stacks || !pixels->stacks[0] || !arguments || arguments->count < 1 ||
      !arguments->stacks || !arguments->stacks[0] || arguments->stacks[0]->count < pixels->stacks[0]->count ||
      (arguments->stacks[0]->count > 0 && !arguments->stacks[0]->layers)) {
    lower::Report(err, kReporter, 1, "A histogram is needed for every layer");
    return;
  }
  const Egda_BaseDataStack &layers = *pixels->stacks[0];
  for (int32_t i = 0; i < layers.count; ++i) {
    // The argument stack's layer pointers really point to histograms, hence the cast. A null one
    // means that the layer is not counted.
    auto *h = reinterpret_cast<Esta_Histogram *>(arguments->stacks[0]->layers[i]);
    lower::CalleeReport inner;
    if (h && erga_AoiFeatRasterAccumHistogram(h, layers.layers[i], pixels->mask, &inner) != 0) {
      lower::ReportCallee(err, inner, kReporter, 2, "erga_AoiFeatRasterAccumHistogram");
      return;
    }
  }
}

// An operator object whose f64 entry is the function (the other entries are null).
const Egda_StackFunction *ObjectOf(Eimg_FunctionalSlotFunction f64, Egda_StackFunctionSlot (&slots)[EGDA_STRING_SLOT_COUNT],
                                   Egda_StackFunction &object) {
  // The function is stored under the general slot type and has to be cast back to
  // Eimg_FunctionalSlotFunction before it is called, as CallSlot does. The object points into the
  // caller's slots, so both must live as long as the returned pointer is used.
  slots[EGDA_TYPE_F64].function = reinterpret_cast<Egda_SlotFunction>(f64);
  object.slots = slots;
  return &object;
}

// What CallSlot needs beyond the pixels, handed through the block loop as an untyped context.
struct SlotCall {
  Egda_SlotFunction function;
  Egda_ArgumentList *arguments;
};
bool CallSlot(void *context, Egda_BaseDataStackArray &pixels, int32_t, int32_t, Eerr_ErrorReport **err) {
  const auto &call = *static_cast<SlotCall *>(context);
  lower::CalleeReport inner;
  reinterpret_cast<Eimg_FunctionalSlotFunction>(call.function)(&pixels, call.arguments, &inner);
  // The operator returns nothing, so a report left in inner is the one sign of failure. It is
  // passed on, and false tells the block loop that this block failed.
  if (!inner) return true;
  lower::PassOn(err, inner);
  return false;
}

// ---- The feature total ----

constexpr const char *kTotal = "erga_FeatureTotal";

// Finds the input for output layer i. A stack of one layer serves all outputs: three outputs over
// one input read it three times. With two inputs, output 2 gets null, which FeatureTotal reports
// as an error.
const Egda_BaseData *InputLayer(const Egda_ArgumentList *arguments, int32_t i) {
  const Egda_BaseDataStack *stack = arguments && arguments->count > 0 && arguments->stacks ? arguments->stacks[0] : nullptr;
  if (!stack || stack->count < 1 || !stack->layers) return nullptr;
  return stack->count == 1 ? stack->layers[0] : i < stack->count ? stack->layers[i] : nullptr;
}

// Sums each input layer under the mask into the first element of its output layer. The template
// type is that of the output; the input's type is found for each layer at run time.
template <int32_t Type> void FeatureTotal(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!output || output->count < 0 || (output->count && !output->layers)) {
    lower::Report(err, kTotal, 1, "Needs an output stack and an input stack");
    return;
  }
  const Egda_BaseData *mask = arguments ? arguments->mask : nullptr;
  // Every layer is checked before any is written.
  for (int32_t i = 0; i < output->count; ++i) {
    const Egda_BaseData *out = output->layers[i], *in = InputLayer(arguments, i);
    if (!out || !out->origin || out->rows < 1 || out->columns < 1 || out->pixelType != Type || !lower::ElementsFit(*out) ||
        !in || (in->count > 0 && !in->origin) || in->pixelType < EGDA_TYPE_U1 || in->pixelType > EGDA_TYPE_C128 ||
        !lower::ElementsFit(*in)) {
      lower::Report(err, kTotal, 2, "Layer %d: needs an output element and a numeric input layer", i);
      return;
    }
    // The mask may be larger than the input, as both are read from the same first row and column.
    if (mask && (!mask->origin || mask->elementSize != 1 || mask->rows < in->rows || mask->columns < in->columns)) {
      lower::Report(err, kTotal, 3, "Layer %d: mask smaller than the input", i);
      return;
    }
  }
  for (int32_t i = 0; i < output->count; ++i) {
    const Egda_BaseData &in = *InputLayer(arguments, i);
    // One complex sum serves real and complex inputs alike; real pixels leave the imaginary part
    // at zero. An empty or fully masked layer stores a total of zero. Whole numbers above 2^53 are
    // no longer all exact in a double.
    std::complex<double> sum = 0;
    lower::DispatchPixelType(in.pixelType, [&](auto t) {
      using E = lower::Pixel<decltype(t)::value>;
      if constexpr (!std::is_pointer_v<E>)
        for (int32_t c = 0; c < in.columns; ++c)
          for (int32_t r = 0; r < in.rows; ++r) {
            if (mask && *lower::ElementAddress(*mask, r, c) == 0) continue;
            E v;
            std::memcpy(&v, lower::ElementAddress(in, r, c), sizeof v);
            if constexpr (lower::IsComplex<E>::value)
              sum += std::complex<double>(v.real(), v.imag());
            else
              sum += static_cast<double>(v);
          }
    });
    const lower::Pixel<Type> stored = lower::ConvertPixel<EGDA_TYPE_C128, Type>(sum);
    // Just element (0, 0) is written; a larger output layer keeps its other elements.
    std::memcpy(lower::ElementAddress(*output->layers[i], 0, 0), &stored, sizeof stored);
  }
}

// Strings have no total, so their slot stays null and FeatureTotal is not instantiated for them.
template <int32_t Type> Egda_StackFunctionSlot TotalSlot() {
  if constexpr (Type == EGDA_TYPE_STRING)
    return {nullptr, {0, 0}};
  else
    return {reinterpret_cast<Egda_SlotFunction>(&FeatureTotal<Type>), {0, 0}};
}

// The types are expanded in rising order, which makes the position in the table equal to the
// output pixel type that the slot handles.
template <int32_t... Types>
std::array<Egda_StackFunctionSlot, sizeof...(Types)> MakeTotalTable(std::integer_sequence<int32_t, Types...>) {
  return {TotalSlot<Types>()...};
}

} // namespace

extern "C" {

const Egda_StackFunction *emsc_AddressOf_erga_AoiFeatAccumClassMaxMin(void) try {
  static Egda_StackFunctionSlot slots[EGDA_STRING_SLOT_COUNT] = {};
  static Egda_StackFunction object{};
  // A function-local static is set up once, even with several threads calling, and later calls
  // return the same object.
  static const Egda_StackFunction *made = ObjectOf(ClassMaxMin, slots, object);
  return made;
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erga_AoiFeatAccumClassStats(void) try {
  static Egda_StackFunctionSlot slots[EGDA_STRING_SLOT_COUNT] = {};
  static Egda_StackFunction object{};
  static const Egda_StackFunction *made = ObjectOf(ClassStats, slots, object);
  return made;
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erga_FeatureRasterHistogram(void) try {
  static Egda_StackFunctionSlot slots[EGDA_STRING_SLOT_COUNT] = {};
  static Egda_StackFunction object{};
  static const Egda_StackFunction *made = ObjectOf(RasterHistograms, slots, object);
  return made;
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erga_FeatureTotal(void) try {
  // Four reference words, all holding the slot table.
  static const std::array<Egda_StackFunctionSlot, EGDA_STRING_SLOT_COUNT> slots =
      MakeTotalTable(std::make_integer_sequence<int32_t, EGDA_STRING_SLOT_COUNT>{});
  static const Egda_StackFunction object[4] = {{slots.data()}, {slots.data()}, {slots.data()}, {slots.data()}};
  return object;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t erga_RasterFeatureFunction(Eimg_LayerStack *stack, const Egda_Window *window, const Egda_StackFunction *op,
                                   Egda_ArgumentList *arguments, Emet_MeterInfo *meter, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_RasterFeatureFunction";
  lower::Clear(err);
  if (!stack || !op || !op->slots || !op->slots[EGDA_TYPE_F64].function) {
    lower::Report(err, kReporter, 1, "No layer stack or operator given");
    return -1;
  }
  // The call lives on this function's stack, and CallSlot reads it through the context pointer
  // while the blocks are processed. The f64 entry goes with the F64 type requested from
  // ApplyBlocks; the class operators refuse other layers.
  SlotCall call{op->slots[EGDA_TYPE_F64].function, arguments};
  return taviron::eimg::ApplyBlocks(&stack, 1, window, EGDA_TYPE_F64, meter, CallSlot, &call, kReporter, err) ? 0 : -1;
} TAVIRON_GUARD(err, -1)

int32_t erga_FeatureSingleRasterHistogram(Eimg_Layer *layer, const Egda_Window *window, Esta_Histogram *histogram,
                                          Emet_MeterInfo *meter, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_FeatureSingleRasterHistogram";
  lower::Clear(err);
  if (!layer || !esta::Countable(histogram)) {
    lower::Report(err, kReporter, 1, "No layer or histogram given");
    return -1;
  }
  // The block loop takes layer stacks, so the single layer is wrapped in a local one.
  Eimg_Layer *layers[] = {layer};
  Eimg_LayerStack one{1, layers};
  Eimg_LayerStack *stack = &one;
  // The lambda captures nothing, as the callback has a context argument of its own; the histogram
  // travels there. The accumulator's 0 for success is turned into true.
  auto count = [](void *context, Egda_BaseDataStackArray &pixels, int32_t, int32_t, Eerr_ErrorReport **e) {
    return erga_AoiFeatRasterAccumHistogram(static_cast<Esta_Histogram *>(context), pixels.stacks[0]->layers[0],
                                            pixels.mask, e) == 0;
  };
  return taviron::eimg::ApplyBlocks(&stack, 1, window, EGDA_TYPE_F64, meter, count, histogram, kReporter, err) ? 0 : -1;
} TAVIRON_GUARD(err, -1)

int32_t erga_MaskSetToFalse(Egda_BaseData *mask, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SetMask(mask, 0, "erga_MaskSetToFalse", err);
} TAVIRON_GUARD(err, -1)

int32_t erga_MaskSetToTrue(Egda_BaseData *mask, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Readers of masks in this code test for nonzero, so 1 selects a pixel.
  return SetMask(mask, 1, "erga_MaskSetToTrue", err);
} TAVIRON_GUARD(err, -1)

int32_t erga_DataToBin(const Edsc_BinFunction *function, double value) try {
  // No report is requested, so a caller learns of a failure from the returned number alone.
  return edsc_BinFunctionApply(function, value, nullptr);
} TAVIRON_GUARD_QUIET(-1)

Edsc_BinFunction *erga_CreateDefaultBinfunction(const Esta_Statistics *statistics, int32_t pixelType,
                                                Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_CreateDefaultBinfunction";
  lower::Clear(err);
  if (!statistics || pixelType < EGDA_TYPE_U1 || pixelType > EGDA_TYPE_C128) {
    lower::Report(err, kReporter, 1, "No statistics or an invalid pixel type %d given", pixelType);
    return nullptr;
  }
  // Complex types are accepted too and get the 256 linear bins, as they are not small integers.
  return DefaultBins(statistics->minimum, statistics->maximum, pixelType, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

Esta_Histogram *erga_CreateDefaultHistogramStructure(Eimg_Layer *layer, const Esta_Histogram *parameters,
                                                     const Esta_Statistics *statistics, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_CreateDefaultHistogramStructure";
  lower::Clear(err);
  if (!layer) {
    lower::Report(err, kReporter, 1, "No layer given");
    return nullptr;
  }
  lower::CalleeReport inner;
  // A bin function in the parameters wins over the statistics, which are then not looked at.
  if (parameters && parameters->binFunction) {
    Esta_Histogram *h = esta_HistogramCreate(parameters->binFunction->numBins, parameters->binFunction, &inner);
    if (!h) lower::ReportCallee(err, inner, kReporter, 4, "esta_HistogramCreate");
    return h;
  }
  double low = 0, high = 0;
  // The condition also fills low and high, which are used below when there are no statistics. An
  // unsigned byte layer then gets 0 to 255, that is 256 bins.
  if (!statistics && !esta::SmallIntegerRange(layer->pixelType, low, high)) {
    lower::Report(err, kReporter, 2, "A layer of pixel type %d needs statistics for its histogram", layer->pixelType);
    return nullptr;
  }
  lower::BinFunctionPtr bins(
      statistics ? DefaultBins(statistics->minimum, statistics->maximum, layer->pixelType, kReporter, err)
                 : DefaultBins(low, high, layer->pixelType, kReporter, err));
  // DefaultBins has already filled the report.
  if (!bins) return nullptr;
  Esta_Histogram *h = esta_HistogramCreate(bins->numBins, bins.get(), &inner);
  if (!h) lower::ReportCallee(err, inner, kReporter, 4, "esta_HistogramCreate");
  return h;
} TAVIRON_GUARD(err, nullptr)

int32_t erga_CreateDefaultHistogramForClasses(Esta_AllStatsStackArray *array, Eimg_LayerStack *stack,
                                              Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_CreateDefaultHistogramForClasses";
  lower::Clear(err);
  if (!array || (array->count > 0 && !array->stacks) || !stack || !stack->layers) {
    lower::Report(err, kReporter, 1, "No statistics array or layer stack given");
    return -1;
  }
  // Every band's layer is checked before any histogram is replaced.
  for (int32_t s = 0; s < array->count; ++s) {
    // A statistics stack may have fewer bands than the layer stack; band b goes with layer b.
    const Esta_AllStatsStack *stats = array->stacks[s];
    if (!stats || stats->count > stack->count) {
      lower::Report(err, kReporter, 1, "Statistics %d have more bands than the layer stack", s);
      return -1;
    }
    for (int32_t b = 0; b < stats->count; ++b)
      if (!stack->layers[b]) {
        lower::Report(err, kReporter, 1, "Layer %d of the layer stack is missing", b + 1);
        return -1;
      }
  }
  // Every histogram is made before any replaces a band's: a band whose statistics give no bins, or
  // memory running out, leaves every band with the histogram it had.
  std::vector<lower::HistogramPtr> made;
  for (int32_t s = 0; s < array->count; ++s) {
    const Esta_AllStatsStack *stats = array->stacks[s];
    for (int32_t b = 0; b < stats->count; ++b) {
      lower::CalleeReport inner;
      const Esta_Statistics &st = stats->bands[b].statistics;
      Edsc_BinFunction *bins = DefaultBins(st.minimum, st.maximum, stack->layers[b]->pixelType, kReporter, &inner);
      lower::HistogramPtr h(bins ? esta_HistogramCreate(bins->numBins, bins, &inner) : nullptr);
      edsc_BinFunctionDelete(bins, nullptr);
      if (!h) {
        // Inner may come from DefaultBins or from the histogram's creation; both are reported
        // under the same step.
        lower::ReportCallee(err, inner, kReporter, 2, "esta_HistogramCreate");
        return -1;
      }
      made.push_back(std::move(h));
    }
  }
  // Walks the new histograms in the order in which they were made. With stacks of 2 and 3 bands,
  // index 2 is the first band of the second stack, so both loops must keep the same nesting.
  std::size_t next = 0;
  for (int32_t s = 0; s < array->count; ++s) {
    Esta_AllStatsStack *stats = array->stacks[s];
    for (int32_t b = 0; b < stats->count; ++b) {
      esta_HistogramDelete(stats->bands[b].histogram, nullptr);
      // Releasing hands the histogram over to the band, so the vector does not delete it at the
      // end.
      stats->bands[b].histogram = made[next++].release();
    }
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t erga_InitStatsStackArray(Esta_AllStatsStackArray *array, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_InitStatsStackArray";
  lower::Clear(err);
  if (!array || (array->count > 0 && !array->stacks)) {
    lower::Report(err, kReporter, 1, "No statistics array given");
    return -1;
  }
  for (int32_t s = 0; s < array->count; ++s) {
    lower::CalleeReport inner;
    // The first failure ends the loop, and stacks before it stay initialized.
    if (esta_AllStatsStackInit(array->stacks[s], &inner) != 0) {
      lower::ReportCallee(err, inner, kReporter, 2, "esta_AllStatsStackInit");
      return -1;
    }
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t erga_AoiFeatRasterAccumHistogram(Esta_Histogram *histogram, const Egda_BaseData *band,
                                         const Egda_BaseData *mask, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_AoiFeatRasterAccumHistogram";
  lower::Clear(err);
  if (!esta::Countable(histogram) || !band || !band->origin || band->pixelType > EGDA_TYPE_F64 ||
      !lower::ElementsFit(*band)) {
    lower::Report(err, kReporter, 1, "No histogram or real band given");
    return -1;
  }
  // The sizes must be equal here, whereas the class operators and FeatureTotal accept a larger
  // mask. A mask without data passes if it has no elements.
  if (mask && (mask->rows != band->rows || mask->columns != band->columns || mask->elementSize != 1 ||
               (!mask->origin && mask->rows > 0 && mask->columns > 0))) {
    lower::Report(err, kReporter, 2, "The mask does not match the band of %d x %d pixels", band->rows, band->columns);
    return -1;
  }
  lower::DispatchPixelType(band->pixelType, [&](auto type) {
    constexpr int32_t kType = decltype(type)::value;
    // Keeps CountPixels from being instantiated for the types above F64, which the check above has
    // refused.
    if constexpr (kType <= EGDA_TYPE_F64) CountPixels<kType>(*histogram, *band, mask);
  });
  return 0;
} TAVIRON_GUARD(err, -1)

Egda_BaseData *erga_FeatureHistogramMatchLUTlayer(int32_t reserved, const Esta_Histogram *reference,
                                                  const Esta_Histogram *histogram, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "erga_FeatureHistogramMatchLUTlayer";
  lower::Clear(err);
  if (reserved != 0 || !esta::Countable(reference) || !esta::Countable(histogram)) {
    lower::Report(err, kReporter, 1, "Invalid histograms");
    return nullptr;
  }
  const double *ref = esta::Counts(*reference), *counts = esta::Counts(*histogram);
  const int32_t nr = reference->histdata.count, n = histogram->histdata.count;
  double totalRef = 0, total = 0;
  for (int32_t r = 0; r < nr; ++r) totalRef += ref[r];
  for (int32_t v = 0; v < n; ++v) total += counts[v];
  // The negated tests also catch a NaN total. Both totals serve as scale factors below, so a zero
  // would make all shares equal.
  if (!(totalRef > 0) || !(total > 0)) {
    lower::Report(err, kReporter, 2, "An empty histogram cannot be matched");
    return nullptr;
  }
  lower::CalleeReport inner;
  lower::MatrixPtr lut(egda_BaseDataCreate(n, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner));
  if (!lut) {
    lower::ReportCallee(err, inner, kReporter, 3, "egda_BaseDataCreate");
    return nullptr;
  }
  auto *out = reinterpret_cast<double *>(lut->origin);
  // Shares in whole counts scaled to a common total, so that equal histograms compare exactly:
  // through[r] is the reference's share up to and including bin r, summed in bin order. Where it
  // never falls and the reference's bin values are finite and never fall, the bins that qualify
  // and the nearest of them are found by halving (a sparse histogram of many bins has long runs
  // of empty bins that would otherwise be walked for every bin of the other).
  std::vector<double> through(static_cast<std::size_t>(nr)), refValues(static_cast<std::size_t>(nr));
  bool ordered = true;
  for (int32_t r = 0; r < nr; ++r) {
    // Each side is multiplied by the other's total instead of divided by its own. Reference counts
    // 1, 3 and counts 2, 6 have totals 4 and 8, so both sides reach 8 and then 32, with no
    // rounding from a division.
    through[r] = r == 0 ? ref[0] * total : through[r - 1] + ref[r] * total;
    refValues[r] = edsc_BinFunctionApplyInverse(reference->binFunction, r, nullptr);
    // A negative count, a NaN, or bin values that fall or are infinite clear the flag. Halving
    // would then give wrong answers, and the plain scans are used instead.
    ordered = ordered && !std::isnan(through[r]) && std::isfinite(refValues[r]) &&
              (r == 0 || (through[r] >= through[r - 1] && refValues[r] >= refValues[r - 1]));
  }
  const double *const values = refValues.data();
  double share = 0;
  // Kept from one bin to the next, since the share does not fall while counts are not negative. It
  // stops at the last reference bin, so rounding in the sums cannot push it past the end.
  int32_t low = 0; // first reference bin whose cumulative share reaches `share`
  for (int32_t v = 0; v < n; ++v) {
    share += counts[v] * totalRef;
    while (low < nr - 1 && through[low] < share) ++low;
    // The reference bins from low whose cumulative share before them is still <= share qualify
    // (up to `high`); the one whose value is nearest to bin v's is taken (the lower on a tie).
    int32_t high = low;
    // The last bin is left out of the search because it needs no test of its own: it qualifies
    // when the share before it does. With sums 8, 32 and a share of 8, low is 0 and high is 1.
    if (ordered)
      high = int32_t(std::partition_point(through.begin() + low, through.end() - 1,
                                          [&](double cumulative) { return cumulative <= share; }) -
                     through.begin());
    else
      while (high + 1 < nr && through[high] <= share) ++high;
    const double value = edsc_BinFunctionApplyInverse(histogram->binFunction, v, nullptr);
    const auto distance = [&](double refValue) { return std::fabs(refValue - value); };
    int32_t best = low;
    if (ordered && std::isfinite(value)) {
      // The distances fall up to the first value at or above bin v's, then rise.
      const int32_t above = int32_t(std::lower_bound(values + low, values + high + 1, value) - values);
      // Above is high + 1 if no qualifying value reaches bin v's. The lower neighbour wins then,
      // and also on a tie: for 15 between 10 and 20 both distances are 5, and 10 is taken.
      if (above > low && !(above <= high && distance(values[above]) < distance(values[above - 1]))) {
        const double nearest = distance(values[above - 1]);
        // Goes back to the first of several bins with the same distance, as the plain scan would.
        // For values 10, 10, 20 and a bin value of 12, the result is bin 0 and not bin 1.
        best = int32_t(std::partition_point(values + low, values + above - 1,
                                            [&](double x) { return distance(x) > nearest; }) -
                       values);
      } else {
        best = above;
      }
    } else {
      // The strict comparison keeps the lowest bin on a tie. If bin v's value is NaN, no
      // comparison holds and low is taken.
      for (int32_t r = low + 1; r <= high; ++r)
        if (distance(values[r]) < distance(values[best])) best = r;
    }
    // The table holds the reference bin's value, not its index.
    out[v] = values[best];
  }
  // Ownership passes to the caller; on the error paths the holder frees the table.
  return lut.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
