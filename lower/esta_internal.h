// What the statistics units (edsc, esta, erga) share: the stored designs of bin functions,
// histograms and statistics, the bin rule used in pixel loops, and the running sums of a
// statistics stack.
#ifndef TAVIRON_ESTA_INTERNAL_H
#define TAVIRON_ESTA_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "edsc.h"
#include "egda_pixel.h"
#include "esta.h"
#include "record.h"

namespace taviron::esta {

inline constexpr const char *kBinTypeNames[] = {"direct", "linear", "logarithmic", "explicit"};
inline constexpr const char *kLimitsTypeNames[] = {"given", "compute"};
inline constexpr record::Item kBinFunctionItems[] = {
    TAVIRON_ITEM(Edsc_BinFunction, numBins, EMIF_TYPE_S32),
    TAVIRON_ITEM(Edsc_BinFunction, type, EMIF_TYPE_ENUM).Named("binFunctionType").Enum(kBinTypeNames),
    TAVIRON_ITEM(Edsc_BinFunction, minLimit, EMIF_TYPE_F64),
    TAVIRON_ITEM(Edsc_BinFunction, maxLimit, EMIF_TYPE_F64),
    TAVIRON_ITEM(Edsc_BinFunction, binLimits, EMIF_POINTER + EMIF_TYPE_BASEDATA),
    TAVIRON_ITEM(Edsc_BinFunction, binLimitsType, EMIF_TYPE_ENUM).Enum(kLimitsTypeNames)};
inline constexpr record::Design kBinFunction = record::DesignOf<Edsc_BinFunction>("Edsc_BinFunction", kBinFunctionItems);
static_assert(kBinFunction.Matches(), "Edsc_BinFunction does not match its design");

inline constexpr record::Item kHistogramItems[] = {TAVIRON_ITEM(Esta_Histogram, histdata, EMIF_TYPE_BASEDATA)};
inline constexpr record::Design kHistogram =
    record::LeadingDesignOf<Esta_Histogram>("Esta_Histogram", kHistogramItems, offsetof(Esta_Histogram, binFunction));
static_assert(kHistogram.Matches(), "Esta_Histogram does not match its design");

inline constexpr record::Item kStatisticsItems[] = {
    TAVIRON_ITEM(Esta_Statistics, minimum, EMIF_TYPE_F64), TAVIRON_ITEM(Esta_Statistics, maximum, EMIF_TYPE_F64),
    TAVIRON_ITEM(Esta_Statistics, mean, EMIF_TYPE_F64),    TAVIRON_ITEM(Esta_Statistics, median, EMIF_TYPE_F64),
    TAVIRON_ITEM(Esta_Statistics, mode, EMIF_TYPE_F64),    TAVIRON_ITEM(Esta_Statistics, stddev, EMIF_TYPE_F64)};
inline constexpr record::Design kStatistics = record::DesignOf<Esta_Statistics>("Esta_Statistics", kStatisticsItems);
static_assert(kStatistics.Matches(), "Esta_Statistics does not match its design");

struct Covariance {
  Egda_BaseData covariance;
};
inline constexpr record::Item kCovarianceItems[] = {TAVIRON_ITEM(Covariance, covariance, EMIF_TYPE_BASEDATA)};
inline constexpr record::Design kCovariance = record::DesignOf<Covariance>("Esta_Covariance", kCovarianceItems);
static_assert(kCovariance.Matches(), "Esta_Covariance does not match its design");

// A raster layer's descriptor table as stored: its row count; its columns are entries below it,
// each its row count and an f64 or string table of that many rows, at most the table's.
struct StoredTable {
  int32_t numRows;
};
inline constexpr record::Item kTableItems[] = {TAVIRON_ITEM(StoredTable, numRows, EMIF_TYPE_S32)};
inline constexpr record::Design kTable = record::DesignOf<StoredTable>("Edsc_Table", kTableItems);
static_assert(kTable.Matches(), "Edsc_Table does not match its design");

struct StoredColumn {
  int32_t numRows;
  Egda_BaseData columnData;
};
inline constexpr record::Item kColumnItems[] = {TAVIRON_ITEM(StoredColumn, numRows, EMIF_TYPE_S32),
                                                TAVIRON_ITEM(StoredColumn, columnData, EMIF_TYPE_BASEDATA)};
inline constexpr record::Design kColumn = record::DesignOf<StoredColumn>("Edsc_Column", kColumnItems);
static_assert(kColumn.Matches(), "Edsc_Column does not match its design");

// The design in the layer's own dictionary (defined on first use, kept for the process); null
// with a report.
Emif_Design *StoredDesign(const record::Design &design, const char *reporter, Eerr_ErrorReport **err);

// Whether the bins of a bin function can be applied (BinRule then reads nothing outside the
// record): a known type, at least one bin, and for explicit bins numBins + 1 limits one after the
// other in an f64 table. False with a report (code) otherwise.
bool Applicable(const Edsc_BinFunction &f, const char *reporter, int32_t code, Eerr_ErrorReport **err);

// A bin function checked for use in pixel loops: bin = floor((g(v) - origin) * numBins / span),
// g the logarithm for logarithmic bins, or the place among the explicit limits; clamped.
class BinRule {
public:
  BinRule() = default;
  explicit BinRule(const Edsc_BinFunction &f) : bins_(f.numBins), last_(f.numBins - 1) {
    if (f.type == EDSC_BIN_EXPLICIT && f.binLimits) {
      limits_ = reinterpret_cast<const double *>(f.binLimits->origin);
      return;
    }
    log_ = f.type == EDSC_BIN_LOGARITHMIC;
    origin_ = log_ ? std::log(f.minLimit) : f.minLimit;
    const double top = f.type == EDSC_BIN_DIRECT ? f.minLimit + f.numBins : f.maxLimit;
    span_ = (log_ ? std::log(top) : top) - origin_;
    if (!log_ && !std::isfinite(span_)) { // limits further apart than the largest double: halved
      halved_ = true;
      origin_ = 0.5 * f.minLimit;
      span_ = 0.5 * top - origin_;
    }
  }
  int32_t operator()(double v) const {
    if (limits_) {
      if (!(v >= limits_[0])) return 0; // below the first limit, or NaN (which no limit orders)
      const double *end = limits_ + bins_ + 1;
      const std::ptrdiff_t at = std::upper_bound(limits_, end, v) - limits_ - 1;
      return static_cast<int32_t>(std::clamp<std::ptrdiff_t>(at, 0, last_));
    }
    const double g = halved_ ? 0.5 * v : log_ ? (v > 0 ? std::log(v) : -HUGE_VAL) : v;
    const double x = (g - origin_) * bins_ / span_;
    if (!(x >= 0)) return 0; // below, or NaN
    if (x >= last_) {
      if (std::isinf(x) && std::isfinite(v)) { // the product overflowed: the share of the span first
        const double share = (g - origin_) / span_ * bins_;
        if (share < last_) return static_cast<int32_t>(share);
      }
      return last_;
    }
    return static_cast<int32_t>(x);
  }

private:
  int32_t bins_ = 1;
  int32_t last_ = 0;
  const double *limits_ = nullptr;
  bool log_ = false;
  double origin_ = 0;
  double span_ = 1;
  bool halved_ = false; // values, origin and span halved
};

// The running sums of a statistics stack (its `internal`): pixel count, per band mean, minimum
// and maximum, and the centred sums of products (count x count, band i row i); scratch space of
// one accumulation call beside them, so that accumulating allocates nothing.
//
// Bands of very large values keep their centred values scaled by a power of two (scale[b]: the
// centred values of band b are held times 2^-scale[b], so that no square or sum overflows; the
// product of bands i and j is held times 2^-(scale[i] + scale[j])); means, extremes and the
// block means in shift are never scaled. Infinite values count as pixels and in the extremes
// and histograms, are flagged per band and take no part in the centred sums; finiteMin and
// finiteMax are a band's finite extremes (+inf and -inf while it has none).
struct Sums {
  int32_t bands = 0;
  bool covariance = true; // false: only each band's own centred sum of squares is kept
  double count = 0;
  std::vector<double> mean, minimum, maximum, products;
  std::vector<int32_t> scale;
  std::vector<uint8_t> positiveInfinity, negativeInfinity;
  std::vector<double> finiteMin, finiteMax;
  std::vector<double> shift, blockSum, blockMin, blockMax, blockProducts, centred;
  std::vector<double> blockFiniteMin, blockFiniteMax, scaledMean; // scratch of blocks of large values
  std::vector<BinRule> rules; // of the bands' histograms
  explicit Sums(int32_t n)
      : bands(n), mean(n), minimum(n), maximum(n), products(std::size_t(n) * n), scale(n), positiveInfinity(n),
        negativeInfinity(n), finiteMin(n, HUGE_VAL), finiteMax(n, -HUGE_VAL), shift(n), blockSum(n), blockMin(n),
        blockMax(n), blockProducts(std::size_t(n) * n), centred(n), blockFiniteMin(n), blockFiniteMax(n),
        scaledMean(n), rules(n) {}
  // Back to no pixels.
  void Clear() {
    count = 0;
    for (auto *v : {&mean, &minimum, &maximum, &products}) std::fill(v->begin(), v->end(), 0.0);
    std::fill(scale.begin(), scale.end(), 0);
    std::fill(positiveInfinity.begin(), positiveInfinity.end(), uint8_t{0});
    std::fill(negativeInfinity.begin(), negativeInfinity.end(), uint8_t{0});
    std::fill(finiteMin.begin(), finiteMin.end(), HUGE_VAL);
    std::fill(finiteMax.begin(), finiteMax.end(), -HUGE_VAL);
  }
  bool Infinite(int32_t b) const { return positiveInfinity[std::size_t(b)] || negativeInfinity[std::size_t(b)]; }
};

inline Sums &SumsOf(const Esta_AllStatsStack &stack) { return *static_cast<Sums *>(stack.internal); }

// Merges a block of count (> 0) pixels into the running sums by the pairwise rule: the block as
// the scratch members hold it (per band its mean in shift, its minimum and maximum in blockMin and
// blockMax, its sums of products centred on its means in blockProducts, scaled as the running
// sums are). The finite extremes of the band are the caller's.
void MergeBlock(Sums &s, double count);

// Counts of a histogram as a compact f64 array (histograms are made compact by this layer).
inline double *Counts(const Esta_Histogram &h) { return reinterpret_cast<double *>(h.histdata.origin); }

// Whether a histogram can be counted into by its bin rule: an applicable bin function and one f64
// count for each of its bins (the record is the caller's, and may have been changed since this
// layer made it).
inline bool Countable(const Esta_Histogram *h) {
  return h && h->binFunction && h->histdata.pixelType == EGDA_TYPE_F64 && h->histdata.origin &&
         h->histdata.count == h->binFunction->numBins && h->histdata.elementSize == sizeof(double) &&
         Applicable(*h->binFunction, "", 0, nullptr);
}

// Integer pixel types of at most 16 bits: (lowest, highest) of the type, or false.
bool SmallIntegerRange(int32_t pixelType, double &low, double &high);

} // namespace taviron::esta

#endif
