// Bin functions.
#include "edsc.h"

#include <cmath>
#include <cstring>

#include "emsc.h"
#include "esta_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace esta = taviron::esta;

// The record is the caller's, and may have been read from a file or changed since it was made.
bool taviron::esta::Applicable(const Edsc_BinFunction &f, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  // The error code is the caller's choice: edsc_BinFunctionApply reports an unfit record as 2,
  // edsc_BinFunctionApplyInverse as 3.
  if (f.type < EDSC_BIN_DIRECT || f.type > EDSC_BIN_EXPLICIT || f.numBins < 1) {
    lower::Report(err, reporter, code, "Invalid bin function of type %d with %d bins", f.type, f.numBins);
    return false;
  }
  // The other types work from minLimit, maxLimit and numBins alone, so their table is not looked
  // at.
  if (f.type != EDSC_BIN_EXPLICIT) return true;
  const Egda_BaseData *limits = f.binLimits;
  // n bins have n + 1 limits. The sum is taken in 64 bits so that the largest numBins does not
  // wrap.
  const int64_t needed = int64_t{f.numBins} + 1;
  // edsc_BinFunctionApplyInverse reads the limits as a plain run of doubles, so they must lie side
  // by side: down a column in a column-major table, along a row otherwise. More limits than needed
  // are accepted.
  if (!limits || !limits->origin || limits->pixelType != EGDA_TYPE_F64 || limits->elementSize != 8 ||
      (lower::IsColumnMajor(*limits) ? limits->rows : limits->columns) < needed) {
    lower::Report(err, reporter, code, "The explicit bin function does not hold %lld limits", static_cast<long long>(needed));
    return false;
  }
  return true;
}

namespace {

// Checks nothing, so callers must have checked the numbers. The record starts without a table of
// limits; edsc_BinFunctionConvertFromMIFable attaches one afterwards for explicit bins.
Edsc_BinFunction *Make(int32_t type, double minimum, double maximum, int32_t numBins, const char *reporter,
                       Eerr_ErrorReport **err) {
  auto *f = static_cast<Edsc_BinFunction *>(emsc_HeapMalloc(sizeof(Edsc_BinFunction)));
  if (!f) {
    lower::Report(err, reporter, 2, "Out of memory");
    return nullptr;
  }
  *f = Edsc_BinFunction{numBins, type, minimum, maximum, nullptr, EDSC_BIN_LIMITS_COMPUTE};
  return f;
}

bool Usable(const Edsc_BinFunction *f, const char *reporter, Eerr_ErrorReport **err) {
  if (f) return true;
  lower::Report(err, reporter, 1, "No bin function given");
  return false;
}

// Explicit limits of any real type as a compact f64 table, or null (reported) when they are not
// numBins + 1 ascending finite values.
Egda_BaseData *CheckedLimits(const Egda_BaseData *limits, int32_t numBins, const char *reporter,
                             Eerr_ErrorReport **err) {
  // The count must match exactly, unlike in Applicable. The element size must agree with the pixel
  // type because the copy below steps by the one and reads by the other.
  if (!limits || limits->count != int64_t{numBins} + 1 || !limits->origin || limits->rows < 1 || limits->columns < 1 ||
      limits->pixelType > EGDA_TYPE_F64 || limits->elementSize != egda_PixelTypeSize(limits->pixelType)) {
    lower::Report(err, reporter, 3, "The bin limits do not hold %lld values", static_cast<long long>(numBins) + 1);
    return nullptr;
  }
  lower::CalleeReport inner;
  // Owned by the smart pointer, so the table is freed when a value is refused below; only the
  // release at the end hands it to the caller.
  lower::MatrixPtr out(
      egda_BaseDataCreate(numBins + 1, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner));
  if (!out) {
    lower::ReportCallee(err, inner, reporter, 4, "egda_BaseDataCreate");
    return nullptr;
  }
  auto *values = reinterpret_cast<double *>(out->origin);
  int32_t k = 0;
  const bool columnMajor = lower::IsColumnMajor(*limits);
  lower::DispatchPixelType(limits->pixelType, [&](auto type) {
    using T = lower::Pixel<decltype(type)::value>;
    // The lambda body is compiled for several pixel types. Complex and pointer types are dropped
    // here because their values have no plain cast to double.
    if constexpr (!lower::IsComplex<T>::value && !std::is_pointer_v<T>) {
      // `outer` counts the lines, which lie `pitch` bytes apart, and `inner` the values within a
      // line. Stepping by pitch skips any padding, so the output is compact.
      const int32_t outer = columnMajor ? limits->columns : limits->rows;
      const int32_t inner = columnMajor ? limits->rows : limits->columns;
      for (int32_t a = 0; a < outer; ++a)
        for (int32_t b = 0; b < inner; ++b) {
          T v;
          // Copied bytewise, so the source needs no particular alignment.
          std::memcpy(&v, limits->origin + std::ptrdiff_t{a} * limits->pitch + std::ptrdiff_t{b} * limits->elementSize,
                      sizeof v);
          values[k++] = static_cast<double>(v);
        }
    }
  });
  for (int32_t i = 0; i <= numBins; ++i) {
    // Equal neighbours are refused too, so that no bin is empty of width: 0, 1, 1, 5 fails at i =
    // 2.
    if (!std::isfinite(values[i]) || (i > 0 && !(values[i] > values[i - 1]))) {
      lower::Report(err, reporter, 3, "The bin limits are not %lld ascending values", static_cast<long long>(numBins) + 1);
      return nullptr;
    }
  }
  return out.release();
}

// Checks a record's numbers; the message names what is wrong.
bool CheckNumbers(const Edsc_BinFunction &f, const char *reporter, Eerr_ErrorReport **err) {
  if (f.type < EDSC_BIN_DIRECT || f.type > EDSC_BIN_EXPLICIT) {
    lower::Report(err, reporter, 2, "Invalid bin function type %d", f.type);
    return false;
  }
  if (f.numBins < 1) {
    lower::Report(err, reporter, 2, "A bin function needs at least one bin (%d given)", f.numBins);
    return false;
  }
  // NaN and infinities go first, so the comparisons below deal only with ordinary numbers.
  if (!std::isfinite(f.minLimit) || !std::isfinite(f.maxLimit)) {
    lower::Report(err, reporter, 2, "The limits of a bin function must be finite");
    return false;
  }
  // Linear and logarithmic bins divide the span between the limits, so it must be greater than
  // zero: 3 to 3 is refused. For the other types equal limits pass this test.
  const bool spans = f.type == EDSC_BIN_LINEAR || f.type == EDSC_BIN_LOGARITHMIC;
  if (f.minLimit > f.maxLimit || (spans && !(f.maxLimit > f.minLimit))) {
    lower::Report(err, reporter, 2, "The minimum %g of the bin function is not below its maximum %g", f.minLimit,
                  f.maxLimit);
    return false;
  }
  // Zero and negative values have no finite logarithm. As the maximum is above the minimum by now,
  // it is positive as well.
  if (f.type == EDSC_BIN_LOGARITHMIC && !(f.minLimit > 0)) {
    lower::Report(err, reporter, 2, "Logarithmic bins need a positive minimum (%g given)", f.minLimit);
    return false;
  }
  return true;
}

} // namespace

extern "C" {

Edsc_BinFunction *edsc_BinFunctionCreateDirect(double firstValue, int32_t numBins, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "edsc_BinFunctionCreateDirect";
  lower::Clear(err);
  if (numBins < 1 || !std::isfinite(firstValue)) {
    lower::Report(err, kReporter, 1, "Invalid direct bin function of %d bins from %g", numBins, firstValue);
    return nullptr;
  }
  // Direct bins are one unit wide: 5 bins from 10 give the limits 10 and 15.
  // edsc_BinFunctionConvertFromMIFable tests for this same sum.
  return Make(EDSC_BIN_DIRECT, firstValue, firstValue + numBins, numBins, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

Edsc_BinFunction *edsc_BinFunctionCreateLinear(double minimum, double maximum, int32_t numBins,
                                               Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "edsc_BinFunctionCreateLinear";
  lower::Clear(err);
  // A temporary record that only feeds CheckNumbers, so nothing is allocated for bad numbers. The
  // code 2 report from the check ends up beneath this function's own code 1.
  const Edsc_BinFunction f{numBins, EDSC_BIN_LINEAR, minimum, maximum, nullptr, EDSC_BIN_LIMITS_COMPUTE};
  lower::CalleeReport inner;
  if (!CheckNumbers(f, kReporter, &inner)) {
    lower::ReportChained(err, inner, kReporter, 1, "Invalid linear bin function");
    return nullptr;
  }
  return Make(EDSC_BIN_LINEAR, minimum, maximum, numBins, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

Edsc_BinFunction *edsc_BinFunctionCreateLogarithm(double minimum, double maximum, int32_t numBins,
                                                  Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "edsc_BinFunctionCreateLogarithm";
  lower::Clear(err);
  // Takes the same path as the linear case, with the positive minimum as the extra condition: 1 to
  // 100 passes, 0 to 100 does not.
  const Edsc_BinFunction f{numBins, EDSC_BIN_LOGARITHMIC, minimum, maximum, nullptr, EDSC_BIN_LIMITS_COMPUTE};
  lower::CalleeReport inner;
  if (!CheckNumbers(f, kReporter, &inner)) {
    lower::ReportChained(err, inner, kReporter, 1, "Invalid logarithmic bin function");
    return nullptr;
  }
  return Make(EDSC_BIN_LOGARITHMIC, minimum, maximum, numBins, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

Edsc_BinFunction *edsc_BinFunctionCopy(const Edsc_BinFunction *source, Edsc_BinFunction *destination,
                                       Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "edsc_BinFunctionCopy";
  lower::Clear(err);
  if (!Usable(source, kReporter, err)) return nullptr;
  if (source == destination) return destination;
  // The copy is completed in a local record first, so running out of memory leaves the destination
  // as it was.
  Edsc_BinFunction copy{};
  if (!taviron::record::Copy(esta::kBinFunction, source, &copy)) {
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  Edsc_BinFunction *out = destination;
  // A null destination asks for a new record, which the caller later gives to
  // edsc_BinFunctionDelete.
  if (!out && !(out = static_cast<Edsc_BinFunction *>(emsc_HeapMalloc(sizeof(Edsc_BinFunction))))) {
    taviron::record::FreeContents(esta::kBinFunction, &copy);
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  // A given destination must already hold a valid record, because the contents it owns are freed
  // before it is overwritten.
  if (destination) taviron::record::FreeContents(esta::kBinFunction, destination);
  *out = copy;
  return out;
} TAVIRON_GUARD(err, nullptr)

void edsc_BinFunctionDelete(Edsc_BinFunction *function, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!function) return;
  // The contents go first, since the pointers to them are in the record itself.
  taviron::record::FreeContents(esta::kBinFunction, function);
  emsc_HeapFree(function);
} TAVIRON_GUARD_VOID(err)

int32_t edsc_BinFunctionApply(const Edsc_BinFunction *function, double value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Usable must come first, as Applicable takes a reference to the record. The result -1 is no bin
  // number, so it marks failure.
  if (!Usable(function, "edsc_BinFunctionApply", err) || !esta::Applicable(*function, "edsc_BinFunctionApply", 2, err))
    return -1;
  return esta::BinRule(*function)(value);
} TAVIRON_GUARD(err, -1)

double edsc_BinFunctionApplyInverse(const Edsc_BinFunction *function, int32_t bin, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "edsc_BinFunctionApplyInverse";
  lower::Clear(err);
  // The 0.0 returned on failure can also be a real bin centre, so callers have to look at the
  // report to tell them apart.
  if (!Usable(function, kReporter, err) || !esta::Applicable(*function, kReporter, 3, err)) return 0.0;
  const Edsc_BinFunction &f = *function;
  if (bin < 0 || bin >= f.numBins) {
    lower::Report(err, kReporter, 2, "Bin %d is outside the %d bins", bin, f.numBins);
    return 0.0;
  }
  // Gives the value the bin stands for, not a midpoint: with a minimum of 10, bin 3 gives 13.
  if (f.type == EDSC_BIN_DIRECT) return f.minLimit + bin;
  if (f.type == EDSC_BIN_EXPLICIT) {
    const auto *limits = reinterpret_cast<const double *>(f.binLimits->origin);
    // With limits 0, 1 and 4, bin 1 gives 2.5.
    const double centre = 0.5 * (limits[bin] + limits[bin + 1]);
    // Limits whose sum passes the largest double are halved first.
    return std::isfinite(centre) ? centre : 0.5 * limits[bin] + 0.5 * limits[bin + 1];
  }
  const bool log = f.type == EDSC_BIN_LOGARITHMIC;
  // Logarithmic bins are equally wide in the logarithm, so the centre is found there and turned
  // back at the end. For 1 to 100 in 2 bins, bin 0 gives about 3.16.
  const double low = log ? std::log(f.minLimit) : f.minLimit;
  const double high = log ? std::log(f.maxLimit) : f.maxLimit;
  // For 0 to 10 in 5 bins, bin 2 gives 0 + 2.5 * 10 / 5 = 5.
  double centre = low + (bin + 0.5) * (high - low) / f.numBins;
  // Working with halves and dividing before multiplying keeps the steps in range. For -1e308 to
  // 1e308 in 2 bins, bin 0 gives 2 * (-5e307 + 0.5 * 5e307) = -5e307.
  if (!std::isfinite(centre)) // limits further apart than the largest double
    centre = 2 * (0.5 * low + (bin + 0.5) * ((0.5 * high - 0.5 * low) / f.numBins));
  return log ? std::exp(centre) : centre;
} TAVIRON_GUARD(err, 0.0)

int32_t edsc_BinFunctionBinCount(const Edsc_BinFunction *function, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Usable(function, "edsc_BinFunctionBinCount", err) ? function->numBins : -1;
} TAVIRON_GUARD(err, -1)

double edsc_BinFunctionMinLimit(const Edsc_BinFunction *function, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // 0.0 can be a real limit as well as the sign of failure; only the report tells which.
  return Usable(function, "edsc_BinFunctionMinLimit", err) ? function->minLimit : 0.0;
} TAVIRON_GUARD(err, 0.0)

double edsc_BinFunctionMaxLimit(const Edsc_BinFunction *function, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Usable(function, "edsc_BinFunctionMaxLimit", err) ? function->maxLimit : 0.0;
} TAVIRON_GUARD(err, 0.0)

int32_t edsc_BinFunctionType(const Edsc_BinFunction *function, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Usable(function, "edsc_BinFunctionType", err) ? function->type : -1;
} TAVIRON_GUARD(err, -1)

int32_t edsc_BinFunctionConvertFromMIFable(Edsc_BinFunction **function, const void *record, const Emif_Design *design,
                                           Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "edsc_BinFunctionConvertFromMIFable";
  lower::Clear(err);
  if (!function || !record || !design) {
    lower::Report(err, kReporter, 1, "Invalid arguments");
    return -1;
  }
  const char *name = emif_DesignName(design);
  // Name, size and the offset of the one pointer member must all match before the bytes of
  // `record` are read as an Edsc_BinFunction.
  if (!name || std::strcmp(name, esta::kBinFunction.name) != 0 ||
      emif_DesignSize(design) != esta::kBinFunction.size ||
      emif_DesignItemOffset(design, "binLimits") != static_cast<int32_t>(offsetof(Edsc_BinFunction, binLimits))) {
    lower::Report(err, kReporter, 1, "The design is not the Edsc_BinFunction design");
    return -1;
  }
  const auto &stored = *static_cast<const Edsc_BinFunction *>(record);
  if (!CheckNumbers(stored, kReporter, err)) return -1;
  // The exact comparison works because edsc_BinFunctionCreateDirect computes the maximum with the
  // same sum.
  if (stored.type == EDSC_BIN_DIRECT && stored.maxLimit != stored.minLimit + stored.numBins) {
    lower::Report(err, kReporter, 2, "A direct bin function of %d bins from %g cannot end at %g", stored.numBins,
                  stored.minLimit, stored.maxLimit);
    return -1;
  }
  // Holds the checked table until the new record takes it over, so it is freed if Make fails. The
  // stored table is never shared with the new record.
  lower::MatrixPtr limits;
  if (stored.type == EDSC_BIN_EXPLICIT) {
    limits.reset(CheckedLimits(stored.binLimits, stored.numBins, kReporter, err));
    if (!limits) return -1;
  }
  Edsc_BinFunction *made = Make(stored.type, stored.minLimit, stored.maxLimit, stored.numBins, kReporter, err);
  if (!made) return -1;
  made->binLimits = limits.release();
  made->binLimitsType = made->binLimits ? EDSC_BIN_LIMITS_GIVEN : EDSC_BIN_LIMITS_COMPUTE;
  // The old function is deleted only once the new one is complete, so a failure above leaves
  // *function untouched. On entry it must be null or a valid record, never an unset pointer.
  edsc_BinFunctionDelete(*function, nullptr);
  *function = made;
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
