// Feeds arbitrary bytes to the readers of stored bin functions and histograms, as a signature
// file holds them: the first four bytes give the length of a stored "Edsc_BinFunction" record,
// the rest is a stored "Esta_Histogram" record. Each must be refused with a report or give a
// usable record: a bin function whose bins and inverses stay inside it, a histogram whose counts
// match its bin function.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "edsc.h"
#include "emif.h"
#include "emsc.h"
#include "esta.h"

namespace {

// The designs as a reader of signature files makes them, once.
struct Designs {
  Emif_Design *bins = emif_DesignCreate(nullptr, "Edsc_BinFunction", nullptr, EMIF_TYPE_S32, "numBins", EMIF_TYPE_ENUM,
                                        "binFunctionType", "direct", "linear", "logarithmic", "explicit", nullptr,
                                        EMIF_TYPE_F64, "minLimit", EMIF_TYPE_F64, "maxLimit",
                                        EMIF_POINTER + EMIF_TYPE_BASEDATA, "binLimits", EMIF_TYPE_ENUM,
                                        "binLimitsType", "given", "compute", nullptr, 0);
  Emif_Design *histogram =
      emif_DesignCreate(nullptr, "Esta_Histogram", nullptr, EMIF_TYPE_BASEDATA, "histdata", 0);
};

void Check(bool ok) {
  if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const Designs designs;
  Check(designs.bins && designs.histogram);
  if (size < 4 || size > (1u << 20)) return 0;
  uint32_t first = 0;
  std::memcpy(&first, data, 4);
  const size_t binBytes = first % (size - 3);
  std::vector<uint8_t> bins(data + 4, data + 4 + binBytes), counts(data + 4 + binBytes, data + size);

  Eerr_ErrorReport *err = nullptr;
  Edsc_BinFunction *function = nullptr;
  void *stored = emif_ObjectDecode(designs.bins, designs.bins, bins.data(), static_cast<int32_t>(bins.size()), nullptr, &err);
  if (!stored) {
    Check(err != nullptr);
    eerr_DeleteErrorReportEx(&err);
  } else if (edsc_BinFunctionConvertFromMIFable(&function, stored, designs.bins, &err) != 0) {
    Check(err != nullptr && function == nullptr);
    eerr_DeleteErrorReportEx(&err);
  } else {
    // Every bin's value falls back in that bin's neighbourhood and inside the bins.
    const int32_t n = edsc_BinFunctionBinCount(function, nullptr);
    Check(n >= 1);
    for (int32_t b = 0; b < n && b < 4096; ++b) {
      const double v = edsc_BinFunctionApplyInverse(function, b, &err);
      Check(err == nullptr);
      const int32_t back = edsc_BinFunctionApply(function, v, nullptr);
      Check(back >= 0 && back < n);
    }
  }
  emif_ObjectFree(designs.bins, stored);

  void *record = emif_ObjectDecode(designs.histogram, designs.histogram, counts.data(),
                                   static_cast<int32_t>(counts.size()), nullptr, &err);
  if (!record) {
    Check(err != nullptr);
    eerr_DeleteErrorReportEx(&err);
  } else if (function) {
    // The stored counts are taken only with a bin function of as many bins (nothing is made
    // from the stored bin count itself).
    const Egda_BaseData &storedCounts = *static_cast<const Egda_BaseData *>(record);
    Esta_Histogram loose{storedCounts, nullptr};
    const int32_t replaced = esta_HistogramBinFunctionReplace(&loose, function, &err);
    Check((replaced == 0) == (storedCounts.count == function->numBins));
    if (replaced != 0) eerr_DeleteErrorReportEx(&err);
    edsc_BinFunctionDelete(loose.binFunction, nullptr);
  }
  emif_ObjectFree(designs.histogram, record);
  edsc_BinFunctionDelete(function, nullptr);
  return 0;
}
