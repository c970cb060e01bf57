// Contrast matching of a mosaic's images: every image's histogram is matched to a reference's
// (over the whole images or over their overlaps, pair after pair), and the look-up table becomes
// the image layer's contrast table, which the mosaic reads the image through.
#include <algorithm>
#include <cmath>
#include <vector>

#include "eaoi.h"
#include "efga.h"
#include "emet.h"
#include "emos_internal.h"
#include "erga.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace emos = taviron::emos;

namespace {

using emos::Table;
using Statistics = lower::Owned<Esta_Statistics, esta_StatisticsDelete>;

constexpr const char *kNoDescriptor = "Layer has no descriptor tables";
constexpr const char *kWriteFailed = "The input IMG file(s) may not have write permission!";
constexpr const char *kInterrupted = "Operation interrupted by user";
// Tells a cancelled run from a failure: no other report made here carries this code.
constexpr int32_t kInterruptedCode = 11;

double *Values(const Egda_BaseData &table) { return reinterpret_cast<double *>(table.origin); }
double *Counts(const Esta_Histogram &histogram) { return Values(histogram.histdata); }

// Accepts a single f64 column whose values lie side by side, so that Values can index it as an
// array. Tables and matrices are taken on their type; other objects need a pitch of 8 bytes, the
// size of a double, or a single row, where the pitch does not matter.
bool IsF64Table(const Egda_BaseData *table) {
  return table && table->pixelType == EGDA_TYPE_F64 && table->columns == 1 && table->rows > 0 &&
         table->origin &&
         (table->objectType == EGDA_TABLE || table->objectType == EGDA_MATRIX || table->pitch == 8 ||
          table->rows == 1);
}

// One histogram per layer, each empty over the bins of the layer's descriptor (those its
// contrast table is indexed by), or the default bin function of its statistics without them.
class HistogramStack {
public:
  ~HistogramStack() {
    for (Esta_Histogram *h : histograms_) esta_HistogramDelete(h, nullptr);
  }
  // Histograms are added in layer order, so operator[] takes the layer number; what it returns
  // still belongs to the stack. After a failure the stack is incomplete, and the destructor frees
  // what was built.
  bool Build(Eimg_LayerStack *layers, Eerr_ErrorReport **err) {
    static constexpr const char *kReporter = "emos_CreateHistogramStack";
    lower::CalleeReport inner;
    Statistics statistics(esta_StatisticsCreate(&inner));
    if (!statistics) {
      lower::ReportChained(err, inner, kReporter, 3581, "StatisticsRead fail");
      return false;
    }
    for (int32_t i = 0; i < layers->count; ++i) {
      // The stored histogram lends just its bin count and bin function; its counts are not taken
      // over.
      lower::HistogramPtr stored(eimg_HistogramRead(layers->layers[i], nullptr, 0, -1, nullptr));
      if (stored && stored->binFunction) {
        Esta_Histogram *histogram = esta_HistogramCreate(stored->histdata.rows, stored->binFunction, &inner);
        if (!histogram) {
          lower::ReportChained(err, inner, kReporter, 3596, "%s", "");
          return false;
        }
        histograms_.push_back(histogram);
        continue;
      }
      if (!eimg_StatisticsRead(layers->layers[i], statistics.get(), &inner)) {
        lower::ReportChained(err, inner, kReporter, 3581, "StatisticsRead fail");
        return false;
      }
      lower::BinFunctionPtr bins(
          erga_CreateDefaultBinfunction(statistics.get(), layers->layers[i]->pixelType, &inner));
      if (!bins) {
        lower::ReportChained(err, inner, kReporter, 3589, "CreateBinFunction fail");
        return false;
      }
      Esta_Histogram *histogram =
          esta_HistogramCreate(edsc_BinFunctionBinCount(bins.get(), nullptr), bins.get(), &inner);
      if (!histogram) {
        lower::ReportChained(err, inner, kReporter, 3596, "%s", "");
        return false;
      }
      histograms_.push_back(histogram);
    }
    return true;
  }
  Esta_Histogram *operator[](int32_t i) const { return histograms_[i]; }

private:
  std::vector<Esta_Histogram *> histograms_;
};

// The layer's descriptor table, or null (no report).
Edsc_Table *Descriptor(Eimg_Layer *layer) { return eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, nullptr, 0); }

// The layer's contrast table, or null when it has none.
Table ReadContrast(Eimg_Layer *layer) {
  // A layer without a descriptor and one without a contrast table look the same to the caller: the
  // result is empty in both cases.
  Edsc_Table *descriptor = Descriptor(layer);
  return Table(descriptor ? esta_ContrastTableRead(descriptor, nullptr, 0, -1, nullptr) : nullptr);
}

// Matches `histogram` to `reference`, turns the look-up table into a contrast table through the
// reference's own (when it has one), fits it when asked and writes it as the layer's.
bool MatchInto(Eimg_Layer *layer, const Esta_Histogram *reference, const Esta_Histogram *histogram,
               const Esta_ContrastTable *referenceTable, int32_t curveFit, const char *reporter,
               int32_t matchCode, const char *matchMessage, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::MatrixPtr lut(erga_FeatureHistogramMatchLUTlayer(0, reference, histogram, &inner));
  if (!lut || !IsF64Table(lut.get())) {
    lower::ReportChained(err, inner, reporter, matchCode, "%s", matchMessage);
    return false;
  }
  // The look-up table gives reference values; the contrast table is indexed by reference bins.
  double *entries = Values(*lut);
  // Has to happen before emos_LutTocontrastTable, which takes the entries as bin numbers: with
  // bins 2 wide starting at 0, a value of 10 becomes bin 5.
  for (int32_t i = 0; i < lut->rows; ++i) entries[i] = erga_DataToBin(reference->binFunction, entries[i]);
  Edsc_Table *descriptor = Descriptor(layer);
  if (!descriptor) {
    lower::Report(err, reporter, 2, kNoDescriptor);
    return false;
  }
  Table table(emos_LutTocontrastTable(lut.get(), referenceTable, &inner));
  if (!table) {
    lower::ReportChained(err, inner, reporter, 2, "error from emos_LutTocontrastTable");
    return false;
  }
  // The fit clips its results to 0 to 1, so it has to follow the conversion from bins to
  // fractions.
  if (curveFit && emos_LUTcurveFitting(table.get(), 5, 15, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 2, "error from emos_LUTcurveFitting");
    return false;
  }
  // Writing comes last, so a failure in a step above leaves the layer's previous contrast table in
  // place.
  if (esta_ContrastTableWrite(descriptor, table.get(), 0, table->rows, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 5, kWriteFailed);
    return false;
  }
  return true;
}

bool Cancelled(Emet_MeterInfo *meter, const char *reporter, Eerr_ErrorReport **err) {
  if (!emet_MeterCancelQuery(meter, nullptr)) return false;
  lower::Report(err, reporter, kInterruptedCode, kInterrupted);
  return true;
}

} // namespace

extern "C" Esta_ContrastTable *emos_LutTocontrastTable(const Egda_BaseData *lut,
                                                       const Esta_ContrastTable *reference,
                                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // An unsuitable look-up table leaves `table` empty and takes the same error path as a failed
  // creation.
  Table table(IsF64Table(lut) ? esta_ContrastTableCreate(lut->rows, &inner) : nullptr);
  if (!table) {
    lower::ReportChained(err, inner, __func__, 1, "error from esta_HistogramCreate");
    return nullptr;
  }
  const double *in = Values(*lut);
  double *out = Values(*table);
  const int32_t n = lut->rows;
  if (IsF64Table(reference)) {
    const double *ref = Values(*reference);
    // Bins are rounded and held within the reference's rows: a reference of 0, 0.2, 0.7 and 1
    // turns entries 0, 2 and 9 into 0, 0.7 and 1.
    for (int32_t i = 0; i < n; ++i) out[i] = ref[std::clamp(emos::Nint(in[i]), 0, reference->rows - 1)];
    return table.release();
  }
  double largest = 0;
  // Without a reference table the largest entry becomes 1: entries 0, 50 and 200 give 0, 0.25 and
  // 1. The scale is the highest bin reached by the match, not the reference's last bin.
  for (int32_t i = 0; i < n; ++i) largest = std::max(largest, in[i]);
  // A table of zeros maps every value to 0.
  for (int32_t i = 0; i < n; ++i) out[i] = largest > 0 ? in[i] / largest : 0;
  return table.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" int32_t emos_LUTcurveFitting(Esta_ContrastTable *table, int32_t order, int32_t length,
                                        Eerr_ErrorReport **err) try {
  // Smooths the table piece by piece: a polynomial is fitted to `length` entries plus kLead
  // neighbours, and its values replace those entries. Sharing points with the piece before keeps
  // neighbouring fits close at the seam.
  lower::Clear(err);
  constexpr int32_t kLead = 3; // points before a segment that its fit also takes
  if (!IsF64Table(table) || order < 1 || length < 1) {
    lower::Report(err, __func__, 1, "error from egda_TableCreate");
    return -1;
  }
  const int32_t n = table->rows;
  // Too short for one segment and its lead (any length near the largest count included): the
  // table stays as it is.
  if (n < int64_t{length} + kLead) return 0;
  lower::CalleeReport inner;
  // Results go to a second table, so later segments read their lead points from the original
  // values, not from smoothed ones. The input changes only at the final copy, after the last fit
  // has succeeded.
  Table fitted(esta_ContrastTableCreate(n, &inner));
  if (!fitted) {
    lower::ReportChained(err, inner, __func__, 1, "error from egda_TableCreate");
    return -1;
  }
  const int32_t points = length + kLead;
  lower::PolynomialPtr poly(
      efga_BasePolynomialCreate(order, 1, 1, EGDA_TYPE_F64, &inner));
  lower::MatrixPtr x(poly ? egda_BaseDataCreate(1, points, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                          : nullptr);
  lower::MatrixPtr y(x ? egda_BaseDataCreate(1, points, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                       : nullptr);
  // x is made only if poly was, and y only if x was, so testing y covers the three.
  if (!y) {
    lower::ReportChained(err, inner, __func__, 2, "error from efga_PolynomialCreate");
    return -1;
  }
  const double *values = Values(*table);
  double *out = Values(*fitted);
  // Rounded up, so a remainder gets a segment too: 256 entries in pieces of 15 make 18. The sum is
  // taken in 64 bits because n and length together may exceed the 32-bit range.
  const auto segments = static_cast<int32_t>((int64_t{n} + length - 1) / length);
  for (int32_t s = 0; s < segments; ++s) {
    // A last segment with a remainder is moved back to finish at the table's end: with 256 entries
    // in pieces of 15 it starts at 241, not 255, and rewrites entries 241 to 254.
    const int32_t start = (s == segments - 1 && n % length != 0) ? n - length : s * length;
    // The first segment has nothing before it and takes its extra points from behind: for a length
    // of 15, entries 0 to 17 are fitted and 0 to 14 written. The second reads 12 to 29 and writes
    // 15 to 29.
    const int32_t from = s == 0 ? 0 : start - kLead;
    // The positions from + k are taken as t = 2k / (points - 1) - 1: the same polynomials over
    // -1 ... 1, whose powers the least-squares fit can tell apart.
    const lower::PointView px(*x), py(*y);
    for (int32_t k = 0; k < points; ++k) {
      px.SetAt(0, k, 2.0 * k / (points - 1) - 1);
      py.SetAt(0, k, values[from + k]);
    }
    if (!efga_DerivePolyCoefs(x.get(), y.get(), poly.get(), &inner)) {
      lower::ReportChained(err, inner, __func__, 2, "error from efga_DerivePolyCoefs");
      return -1;
    }
    if (!efga_PolyTransCoords(x.get(), y.get(), poly.get(), 0, &inner)) {
      lower::ReportChained(err, inner, __func__, 2, "error from efga_PolyTransCoords");
      return -1;
    }
    // The lead is skipped when writing. Clamping is needed because a polynomial can swing beyond
    // the range of the points it was fitted to.
    for (int32_t k = start - from; k < start - from + length; ++k)
      out[from + k] = std::clamp(py.At(0, k), 0.0, 1.0);
  }
  std::copy(out, out + n, Values(*table));
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" Esta_Histogram *emos_ChangeHistogramThroughLUT(const Esta_ContrastTable *table,
                                                          const Esta_Histogram *source,
                                                          Esta_Histogram *destination,
                                                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The table is indexed by the source's bins and so must have at least that many rows; further
  // rows go unused.
  if (!IsF64Table(table) || !source || !IsF64Table(&source->histdata) ||
      table->rows < source->histdata.rows) {
    lower::Report(err, __func__, 1, "error from esta_HistogramCreate");
    return nullptr;
  }
  lower::HistogramPtr made;
  if (!destination) {
    lower::CalleeReport inner;
    made.reset(esta_HistogramCreate(source->histdata.rows, source->binFunction, &inner));
    if (!made) {
      lower::ReportChained(err, inner, __func__, 1, "error from esta_HistogramCreate");
      return nullptr;
    }
    destination = made.get();
  } else if (!IsF64Table(&destination->histdata)) {
    lower::Report(err, __func__, 1, "error from esta_HistogramCreate");
    return nullptr;
  }
  const int32_t bins = destination->histdata.rows;
  double *to = Counts(*destination);
  const double *from = Counts(*source), *values = Values(*table);
  // A histogram carried into itself is read from a copy of its counts: they are cleared first.
  std::vector<double> held;
  if (destination == source || to == from) {
    held.assign(from, from + source->histdata.rows);
    from = held.data();
  }
  std::fill(to, to + bins, 0.0);
  // Moves the count of bin i to the bin its table value points at: with 256 destination bins, 0.2
  // leads to bin 51. Several bins may fall into one, hence the addition; clamping sends values
  // outside 0 to 1 to the end bins, so no count is lost.
  for (int32_t i = 0; i < source->histdata.rows; ++i)
    to[std::clamp(emos::Nint(values[i] * (bins - 1)), 0, bins - 1)] += from[i];
  // Ownership of a new histogram passes to the caller; if a destination was given, `made` is empty
  // and this does nothing.
  made.release();
  return destination;
} TAVIRON_GUARD(err, nullptr)

extern "C" int32_t emos_CreateContrastTableFromStats(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Edsc_Table *descriptor = Descriptor(layer);
  // An existing contrast table is kept. This, a missing descriptor, and missing statistics or bins
  // below all count as success with nothing written.
  if (!descriptor || ReadContrast(layer)) return 0;
  Statistics statistics(eimg_StatisticsRead(layer, nullptr, nullptr));
  lower::HistogramPtr stored(eimg_HistogramRead(layer, nullptr, 0, -1, nullptr));
  if (!statistics || !stored || !stored->binFunction) return 0;
  const int32_t n = stored->histdata.rows;
  const int32_t lo = erga_DataToBin(stored->binFunction, statistics->minimum);
  const int32_t hi = erga_DataToBin(stored->binFunction, statistics->maximum);
  lower::CalleeReport inner;
  Table table(esta_ContrastTableCreate(n, &inner));
  if (!table) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function esta_ContrastTableCreate");
    return -1;
  }
  double *out = Values(*table);
  // The table is 0 up to lo, rises in a straight line and is 1 from hi on: lo 50 and hi 150 give
  // 0.5 at bin 100. If lo equals hi it jumps from 0 to 1 and the division is not reached.
  for (int32_t i = 0; i < n; ++i) out[i] = i < lo ? 0 : i < hi ? double(i - lo) / (hi - lo) : 1;
  if (esta_ContrastTableWrite(descriptor, table.get(), 0, n, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 3, kWriteFailed);
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" int32_t emos_WholeAreaContrastMatching(Eimg_LayerStack *layers, int32_t reference,
                                                  int32_t curveFit, Emet_MeterInfo *meter, void *,
                                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layers || reference < 0 || reference >= layers->count) {
    lower::Report(err, __func__, 2, "Error reported by function emos_CreateHistogramStack");
    return -1;
  }
  emet_MeterInfoPrint(meter, 0, nullptr);
  HistogramStack histograms;
  lower::CalleeReport inner;
  if (!histograms.Build(layers, &inner)) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function emos_CreateHistogramStack");
    return -1;
  }
  const int32_t count = layers->count;
  // The first pass collects the counts and takes 80 of the meter's 100 parts: with 4 images the
  // second runs from 20 to 40. It must finish before matching starts, which needs the reference's
  // counts.
  for (int32_t i = 0; i < count; ++i) {
    if (Cancelled(meter, __func__, err)) return -1;
    emet_MeterInfoSet(meter, 80.0 * i / count, 80.0 * (i + 1) / count, nullptr);
    if (erga_FeatureSingleRasterHistogram(layers->layers[i], nullptr, histograms[i], meter, &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 2, "error from erga_FeatureSingleRasterHistogram");
      return -1;
    }
  }
  // Read once, since the loop below skips the reference and so does not replace its table.
  const Table referenceTable = ReadContrast(layers->layers[reference]);
  lower::HistogramPtr referenceCopy(esta_HistogramCopy(histograms[reference], nullptr, &inner));
  if (!referenceCopy) {
    lower::ReportChained(err, inner, __func__, 4, "Error reported by function esta_HistogramCopy");
    return -1;
  }
  emet_MeterInfoSet(meter, 80, 100, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    if (Cancelled(meter, __func__, err)) return -1;
    // Images matched before a failure or a cancellation keep their new tables.
    if (i != reference &&
        !MatchInto(layers->layers[i], referenceCopy.get(), histograms[i], referenceTable.get(), curveFit,
                   __func__, 5, "error from erga_FeatureHistogramMatchLUTlayer", err))
      return -1;
    emet_MeterInfoPrint(meter, (i + 1) * 100.0 / count, nullptr);
  }
  emet_MeterInfoSet(meter, 0, 100, nullptr);
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" int32_t emos_OverlapAreaContrastMatching(Eimg_LayerStack *layers, void *,
                                                    const Egda_BaseData *pairs,
                                                    const Emos_BboxStackStruc *boxes, int32_t curveFit,
                                                    Emet_MeterInfo *meter, void *,
                                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  HistogramStack histograms;
  // Boxes are looked up by layer number, so there must be at least as many as layers. Build comes
  // last in the condition, after `layers` is known not to be null.
  if (!layers || !emos::IsPairMatrix(pairs) || !boxes || boxes->count < layers->count ||
      !histograms.Build(layers, &inner)) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function emos_CreateHistogramStack");
    return -1;
  }
  const int32_t n = pairs->rows;
  for (int32_t k = 0; k < n; ++k) {
    if (Cancelled(meter, __func__, err)) return -1;
    const int32_t a = emos::PairAt(pairs, k, EMOS_PAIR_FIRST), b = emos::PairAt(pairs, k, EMOS_PAIR_SECOND);
    // A pair naming a layer that does not exist is passed over, as is one whose boxes do not
    // overlap; neither is an error.
    if (a < 0 || b < 0 || a >= layers->count || b >= layers->count) continue;
    emos::BoxPtr overlap(emos_FindOverlapRectangle(nullptr, boxes->boxes[a], boxes->boxes[b], nullptr));
    if (!overlap) continue;
    const int32_t images[2] = {a, b};
    for (int side = 0; side < 2; ++side) {
      Eimg_Layer *layer = layers->layers[images[side]];
      // A pair takes two steps of the meter: with 2 pairs, the first image of the second pair runs
      // from 50 to 75.
      emet_MeterInfoSet(meter, (2.0 * k + side) * 100 / (2.0 * n), (2.0 * k + side + 1) * 100 / (2.0 * n),
                        nullptr);
      lower::MapInfoPtr map(eimg_MapInfoRead(layer, nullptr, nullptr));
      // The overlap is converted through the image's own map information, since the same ground
      // may lie at different pixels in the two images.
      lower::Owned<Egda_Window, egda_WindowDelete> window(
          eaoi_MapBboxToWindow(nullptr, overlap.get(), map.get(), layer->width, layer->height, &inner));
      if (!window) {
        lower::ReportChained(err, inner, __func__, 1, "error from eaoi_MapBboxToPixelBbox");
        return -1;
      }
      // The counts add to the histogram's: an image of an earlier pair starts again from none.
      Esta_Histogram *histogram = histograms[images[side]];
      std::fill(Counts(*histogram), Counts(*histogram) + histogram->histdata.rows, 0.0);
      if (erga_FeatureSingleRasterHistogram(layer, window.get(), histogram, meter, &inner) != 0) {
        lower::ReportChained(err, inner, __func__, 1, "error from erga_FeatureSingleRasterHistogram");
        return -1;
      }
    }
    // Read anew for each pair, because the first image may have received its table as the second
    // of an earlier pair. With pairs 0-1 and 1-2, matching 1 to 0 carries on into 2, so the order
    // of the pairs matters.
    const Table referenceTable = ReadContrast(layers->layers[a]);
    if (!MatchInto(layers->layers[b], histograms[a], histograms[b], referenceTable.get(), curveFit, __func__,
                   3, "Error reported by function erga_FeatureHistogramMatchLUTlayer", err))
      return -1;
  }
  emet_MeterInfoSet(meter, 0, 100, nullptr);
  return 0;
} TAVIRON_GUARD(err, -1)
