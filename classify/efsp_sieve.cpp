// The sieve: a grid of counts or marks recoded into compact classes, each named after the value
// it replaced, through a look-up-table operator of the string form.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "edsc.h"
#include "efsp.h"
#include "efsp_internal.h"
#include "egda_pixel.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using taviron::efsp::BorrowedStack;

namespace {

constexpr const char *kLutReporter = "egda_SpecialGetSieveLUT";
constexpr const char *kSieveReporter = "efsp_SieveData";

bool IsReal(int32_t type) { return type >= EGDA_TYPE_U1 && type <= EGDA_TYPE_F64; }

// Element k of a matrix in its storage order (row by row for rasters, column by column for tables).
uint8_t *Element(const Egda_BaseData &m, int32_t k) {
  return lower::IsColumnMajor(m) ? lower::ElementAddress(m, k % m.rows, k / m.rows)
                                 : lower::ElementAddress(m, k / m.columns, k % m.columns);
}

// Layer i of an argument stack, or its one layer; null when the stack has neither.
const Egda_BaseData *LayerFor(const Egda_BaseDataStack *stack, int32_t i) {
  if (!stack || stack->count < 1 || !stack->layers) return nullptr;
  if (stack->count == 1) return stack->layers[0];
  return i < stack->count ? stack->layers[i] : nullptr;
}

// The entries of a real matrix as doubles, in storage order, handed to f(k, value).
template <class F> void ForEachValue(const Egda_BaseData &m, int32_t count, F &&f) {
  lower::DispatchPixelType(m.pixelType, [&](auto t) {
    using T = lower::Pixel<decltype(t)::value>;
    if constexpr (std::is_arithmetic_v<T>)
      for (int32_t k = 0; k < count; ++k) f(k, static_cast<double>(*reinterpret_cast<const T *>(Element(m, k))));
  });
}

// Whether every element of the matrix is a value 0 <= v < valueCount (NaN is not); the first
// that is not goes into outside.
bool WithinValueCount(const Egda_BaseData &m, int32_t valueCount, double &outside) {
  bool within = true;
  lower::DispatchPixelType(m.pixelType, [&](auto t) {
    using T = lower::Pixel<decltype(t)::value>;
    if constexpr (std::is_arithmetic_v<T>)
      for (int32_t r = 0; r < m.rows && within; ++r)
        for (int32_t c = 0; c < m.columns; ++c) {
          const double v = static_cast<double>(lower::At<T>(m, r, c));
          if (!(v >= 0.0 && v < valueCount)) {
            outside = v;
            within = false;
            break;
          }
        }
  });
  return within;
}

// The first bin of the histogram's walk: 1 when bin 0 holds the value 0 (always without a bin
// function), which takes no class, else 0; false with the report.
bool FirstBin(const Egda_BaseData &histogram, int32_t &first, Eerr_ErrorReport **err) {
  first = 1;
  if (!histogram.binFunction) return true;
  lower::CalleeReport inner;
  const double value = edsc_BinFunctionApplyInverse(histogram.binFunction, 0, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kLutReporter, 173, "edsc_BinFunctionApplyInverse failed");
    return false;
  }
  first = std::round(value) == 0.0 ? 1 : 0;
  return true;
}

// One table from its threshold and histogram, the walk starting at bin `first`.
void SieveTable(Egda_BaseData &table, const Egda_BaseData &threshold, const Egda_BaseData &histogram,
                int32_t first) {
  double t = 0.0;
  ForEachValue(threshold, 1, [&](int32_t, double v) { t = v; });
  const int32_t n = std::min(table.count, histogram.count);
  lower::DispatchPixelType(table.pixelType, [&](auto type) {
    constexpr int32_t Type = decltype(type)::value;
    using T = lower::Pixel<Type>;
    if constexpr (std::is_arithmetic_v<T>) {
      const auto put = [&](int32_t k, double v) {
        *reinterpret_cast<T *>(Element(table, k)) = lower::StoreReal<Type, T>(v);
      };
      if (first == 1 && table.count > 0) put(0, 0.0);
      int32_t next = 1;
      ForEachValue(histogram, n, [&](int32_t j, double count) {
        if (j >= first) put(j, count >= t ? next++ : 0);
      });
      for (int32_t k = std::max(n, first); k < table.count; ++k) put(k, 0.0);
    }
  });
}

} // namespace

namespace taviron::efsp {

Estr_StringList *Sieve(Egda_BaseDataStack *image, int32_t valueCount, int32_t *classCount, Emet_MeterInfo *meter,
                       bool cancellable, Eerr_ErrorReport **err) {
  if (!image || image->count < 1 || !image->layers || !image->layers[0] || !IsReal(image->layers[0]->pixelType) ||
      valueCount < 1 || !classCount) {
    lower::Report(err, kSieveReporter, 4, "Invalid arguments");
    return nullptr;
  }
  // A value without a bin of its own would fall into the first or last class and be named after
  // a value it is not: the image is refused before anything is counted or recoded.
  if (double outside = 0.0; !WithinValueCount(*image->layers[0], valueCount, outside)) {
    lower::Report(err, kSieveReporter, 4, "Invalid arguments: the image holds %g, outside 0 .. %d", outside,
                  valueCount - 1);
    return nullptr;
  }
  const auto cancelled = [&] { return cancellable && emet_MeterCancelQuery(meter, nullptr) != 0; };
  emet_MeterInfoPrint(meter, 0.0, nullptr);
  lower::CalleeReport inner;
  BorrowedStack band(image->layers[0]);
  lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> stats(
      esta_AllStatsStackCreate(1, valueCount, nullptr, &inner));
  if (!stats) return lower::Report(err, kSieveReporter, 1, "Error reported from esta_AllStatsStackCreate"), nullptr;
  if (esta_AllStatsStackInit(stats.get(), &inner) != 0)
    return lower::Report(err, kSieveReporter, 2, "Error reported from esta_AllStatsStackInit"), nullptr;
  Egda_BaseDataStack *pixelStacks[] = {&band.stack};
  const Egda_ArgumentList pixels{1, pixelStacks, nullptr};
  if (esta_AllStatsAccumulate(stats.get(), &pixels, &inner) != 0)
    return lower::Report(err, kSieveReporter, 3, "Error reported from esta_AllStatsAccumulate"), nullptr;
  emet_MeterInfoPrint(meter, 33.0, nullptr);
  if (cancelled()) return nullptr;

  // Every value that occurs at least once takes a class.
  lower::MatrixStackPtr table(
      egda_BaseDataStackCreate(1, valueCount, 1, EGDA_TYPE_S32, EGDA_TABLE, &inner));
  lower::MatrixPtr threshold(
      table ? egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_SCALAR, nullptr, &inner) : nullptr);
  if (!table || !threshold)
    return lower::ReportChained(err, inner, kSieveReporter, 5, "Error reported from egda_BaseDataStackCreate"),
           nullptr;
  lower::At<double>(*threshold, 0, 0) = 1.0;
  BorrowedStack thresholds(threshold.get()), histogram(&stats->bands[0].histogram->histdata);
  Egda_BaseDataStack *lutStacks[] = {&thresholds.stack, &histogram.stack};
  Egda_ArgumentList lutArguments{2, lutStacks, nullptr};
  egda_BaseDataStackFunction(emsc_AddressOf_egda_SpecialGetSieveLUT(), table.get(), &lutArguments, &inner);
  if (inner)
    return lower::ReportChained(err, inner, kSieveReporter, 5, "Error reported from egda_BaseDataStackFunction"),
           nullptr;
  emet_MeterInfoPrint(meter, 67.0, nullptr);
  if (cancelled()) return nullptr;
  stats.reset();

  // Each value becomes its entry of the table, in place.
  Egda_BaseDataStack *recodeStacks[] = {table.get(), &band.stack};
  Egda_ArgumentList recodeArguments{2, recodeStacks, nullptr};
  egda_BaseDataStackFunction(emsc_AddressOf_egda_SaoLUTtransformation(), &band.stack, &recodeArguments, &inner);
  if (inner)
    return lower::ReportChained(err, inner, kSieveReporter, 6, "Error reported from egda_BaseDataStackFunction"),
           nullptr;
  if (cancelled()) return nullptr;

  const Egda_BaseData &lut = *table->layers[0];
  int32_t classes = 1;
  for (int32_t v = 1; v < valueCount; ++v) classes += lower::At<int32_t>(lut, v, 0) > 0;
  lower::StringListPtr names(estr_StringListCreate(classes, &inner));
  if (!names)
    return lower::ReportChained(err, inner, kSieveReporter, 7, "Error reported from estr_StringListCreate"),
           nullptr;
  int32_t k = 0;
  for (int32_t v = 0; v < valueCount; ++v) {
    if (v > 0 && lower::At<int32_t>(lut, v, 0) <= 0) continue;
    if (!(names->strings[k++] = estr_Duplicate(lower::Format("FS# %ld", static_cast<long>(v)).c_str()))) {
      lower::Report(err, kSieveReporter, 7, "Error reported from estr_Duplicate");
      return nullptr;
    }
  }
  *classCount = classes;
  emet_MeterInfoPrint(meter, 100.0, nullptr);
  return names.release();
}

} // namespace taviron::efsp

extern "C" {

const Egda_StackFunction *emsc_AddressOf_egda_SpecialGetSieveLUT(void) try {
  static const std::array<Egda_StackFunctionSlot, EGDA_STRING_SLOT_COUNT> slots = [] {
    std::array<Egda_StackFunctionSlot, EGDA_STRING_SLOT_COUNT> s{};
    for (int32_t type = 0; type < EGDA_STRING_SLOT_COUNT; ++type)
      s[type].function = IsReal(type) ? reinterpret_cast<Egda_SlotFunction>(&egda_SpecialGetSieveLUT)
                                      : reinterpret_cast<Egda_SlotFunction>(&egda_NoOperation);
    return s;
  }();
  static const Egda_StackFunction object{slots.data()};
  return &object;
}
TAVIRON_GUARD_QUIET(nullptr)

void egda_SpecialGetSieveLUT(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!output || output->count < 1 || !output->layers || !arguments || arguments->count < 2 || !arguments->stacks) {
    lower::Report(err, kLutReporter, 1, "Needs an output stack, a threshold stack and a histogram stack");
    return;
  }
  for (int32_t i = 0; i < output->count; ++i) {
    const Egda_BaseData *table = output->layers[i];
    const Egda_BaseData *threshold = LayerFor(arguments->stacks[0], i);
    const Egda_BaseData *histogram = LayerFor(arguments->stacks[1], i);
    if (!table || !threshold || !histogram || !IsReal(table->pixelType) || !IsReal(threshold->pixelType) ||
        !IsReal(histogram->pixelType) || threshold->count < 1) {
      lower::Report(err, kLutReporter, 2, "Layer %d: tables, thresholds and histograms must be real matrices", i);
      return;
    }
  }
  // Every bin function is asked before any table is written: one that fails leaves all the
  // tables as they were.
  std::vector<int32_t> firsts(static_cast<std::size_t>(output->count));
  for (int32_t i = 0; i < output->count; ++i)
    if (!FirstBin(*LayerFor(arguments->stacks[1], i), firsts[static_cast<std::size_t>(i)], err)) return;
  for (int32_t i = 0; i < output->count; ++i)
    SieveTable(*output->layers[i], *LayerFor(arguments->stacks[0], i), *LayerFor(arguments->stacks[1], i),
               firsts[static_cast<std::size_t>(i)]);
}
TAVIRON_GUARD_VOID(err)

Estr_StringList *efsp_SieveData(Egda_BaseDataStack *image, int32_t valueCount, int32_t *classCount,
                                Emet_MeterInfo *meter, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return taviron::efsp::Sieve(image, valueCount, classCount, meter, true, err);
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"
