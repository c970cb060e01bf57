// Statistics records, histograms, statistics stacks, colour tables and class names.
#include "esta.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "emsc.h"
#include "esta_internal.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace esta = taviron::esta;
namespace record = taviron::record;

namespace {

// ---- Designs ----

std::mutex dictionaryMutex;
// Read and written only under dictionaryMutex, in DesignOf.
Emif_Dictionary *dictionary = nullptr; // the layer's designs; made on first use, kept for the process

// Looks up or defines the design in the shared dictionary while holding the lock, so two threads
// cannot both create the dictionary. If creation fails the pointer stays null and the next call
// tries again.
Emif_Design *DesignOf(const record::Design &design, const char *reporter, Eerr_ErrorReport **err) {
  std::lock_guard<std::mutex> lock(dictionaryMutex);
  lower::CalleeReport inner;
  if (!dictionary && !(dictionary = emif_DictionaryCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "emif_DictionaryCreate");
    return nullptr;
  }
  Emif_Design *defined = record::Define(design, dictionary, &inner);
  if (!defined) lower::ReportChained(err, inner, reporter, 2, "Unable to define %s design.", design.name);
  return defined;
}

// ---- Histograms ----

void FreeHistogram(Esta_Histogram *h) {
  // The counts record is embedded in the histogram, so only its contents are released here; its
  // own memory goes with the histogram's.
  if (!h) return;
  lower::FreeContents(&h->histdata);
  edsc_BinFunctionDelete(h->binFunction, nullptr);
  emsc_HeapFree(h);
}

// A new histogram of numBins zero counts over a copy of the function (null: direct from 0).
Esta_Histogram *NewHistogram(int32_t numBins, const Edsc_BinFunction *function, const char *reporter,
                             Eerr_ErrorReport **err) {
  // A given function must have exactly numBins bins, because its bin numbers index the counts
  // directly.
  if (numBins < 1 || (function && function->numBins != numBins)) {
    lower::Report(err, reporter, 1, "Invalid histogram of %d bins (the bin function has %d)", numBins,
                  function ? function->numBins : numBins);
    return nullptr;
  }
  lower::HeapPtr<Esta_Histogram> h(static_cast<Esta_Histogram *>(emsc_HeapMalloc(sizeof(Esta_Histogram))));
  if (!h) {
    lower::Report(err, reporter, 2, "Out of memory");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The histogram owns its bin function in both cases; the caller keeps the one passed in.
  h->binFunction = function ? edsc_BinFunctionCopy(function, nullptr, &inner)
                            : edsc_BinFunctionCreateDirect(0.0, numBins, &inner);
  if (!h->binFunction) {
    lower::ReportCallee(err, inner, reporter, 3, function ? "edsc_BinFunctionCopy" : "edsc_BinFunctionCreateDirect");
    return nullptr;
  }
  Egda_BaseData *counts = egda_BaseDataCreate(numBins, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner);
  if (!counts) {
    // The bin function has to be released by hand on this path: the smart pointer is relied on for
    // the histogram's memory alone.
    edsc_BinFunctionDelete(h->binFunction, nullptr);
    lower::ReportCallee(err, inner, reporter, 4, "egda_BaseDataCreate");
    return nullptr;
  }
  h->histdata = *counts; // the record takes over the buffer
  // Only the outer record is freed. Its buffer now belongs to h->histdata, so deleting the whole
  // of counts would leave the histogram pointing at freed memory.
  emsc_HeapFree(counts);
  return h.release();
}

// Copies source into destination (a zeroed record); false when memory runs out (destination
// zeroed again).
bool CopyHistogramInto(const Esta_Histogram &source, Esta_Histogram &destination) {
  // Both parts are copied before the destination is written, so a failure at either one leaves it
  // untouched.
  Egda_BaseData *counts = egda_BaseDataCopy(&source.histdata, nullptr, nullptr);
  if (!counts) return false;
  Edsc_BinFunction *function = source.binFunction ? edsc_BinFunctionCopy(source.binFunction, nullptr, nullptr) : nullptr;
  if (source.binFunction && !function) {
    egda_BaseDataDelete(counts, nullptr);
    return false;
  }
  destination.histdata = *counts;
  destination.histdata.binFunction = nullptr;
  emsc_HeapFree(counts);
  destination.binFunction = function;
  return true;
}

// ---- Statistics stacks ----

void FreeBands(Esta_AllStats *bands, int32_t count) {
  if (!bands) return;
  // FreeHistogram accepts null, which is what bands have in a stack made with 0 bins.
  for (int32_t b = 0; b < count; ++b) FreeHistogram(bands[b].histogram);
  emsc_HeapFree(bands);
}

// Also the cleanup for a stack that NewStack gives up on half way, so the members not yet made
// must be null by then.
void FreeStack(Esta_AllStatsStack *stack) {
  if (!stack) return;
  FreeBands(stack->bands, stack->count);
  egda_BaseDataDelete(stack->covariance, nullptr);
  lower::HeapDelete(static_cast<esta::Sums *>(stack->internal));
  emsc_HeapFree(stack);
}

// Builds a stack whose bands, covariance matrix and running sums all have the same band count.
// With numBins 0 the bands get no histograms; otherwise each gets its own, with its own copy of
// the function. Every early return after the allocation lets the owner free what exists so far.
Esta_AllStatsStack *NewStack(int32_t bandCount, int32_t numBins, const Edsc_BinFunction *function,
                             const char *reporter, Eerr_ErrorReport **err) {
  if (bandCount < 1 || numBins < 0) {
    lower::Report(err, reporter, 1, "Invalid statistics of %d bands with %d bins", bandCount, numBins);
    return nullptr;
  }
  lower::Owned<Esta_AllStatsStack, FreeStack> stack(
      static_cast<Esta_AllStatsStack *>(emsc_HeapMalloc(sizeof(Esta_AllStatsStack))));
  if (!stack || !(stack->bands = lower::HeapNewArray<Esta_AllStats>(bandCount))) {
    lower::Report(err, reporter, 2, "Out of memory");
    return nullptr;
  }
  // Set as soon as the bands exist, because FreeStack uses it to find their histograms.
  stack->count = bandCount;
  // The covariance first: a band count whose matrix no buffer can hold is refused before the
  // running sums (two more matrices of that size) are made.
  lower::CalleeReport inner;
  if (!(stack->covariance = egda_BaseDataCreate(bandCount, bandCount, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "egda_BaseDataCreate");
    return nullptr;
  }
  if (!(stack->internal = lower::HeapNew<esta::Sums>(bandCount))) {
    lower::Report(err, reporter, 2, "Out of memory");
    return nullptr;
  }
  // The numBins test in the loop condition skips the loop entirely for a stack without histograms.
  for (int32_t b = 0; numBins > 0 && b < bandCount; ++b) {
    if (!(stack->bands[b].histogram = NewHistogram(numBins, function, "esta_HistogramCreate", &inner))) {
      lower::ReportCallee(err, inner, reporter, 4, "esta_HistogramCreate");
      return nullptr;
    }
  }
  return stack.release();
}

// Goes through the element accessor rather than clearing the buffer in one go, so any padding
// between columns or rows is respected. The matrix must hold doubles.
void ZeroMatrix(Egda_BaseData &m) {
  for (int32_t c = 0; c < m.columns; ++c)
    for (int32_t r = 0; r < m.rows; ++r) lower::At<double>(m, r, c) = 0.0;
}

// A pixel layer read with strides: element (r, c) at origin + r * rowStep + c * columnStep.
struct Plane {
  // Borrowed from the layer, which must outlive the plane.
  const uint8_t *origin;
  std::ptrdiff_t rowStep, columnStep;
  const uint8_t *At(int32_t r, int32_t c) const { return origin + r * rowStep + c * columnStep; }
};
// In column-major order neighbouring rows are one element apart and neighbouring columns one pitch
// apart; in row-major order it is the other way round. With 2-byte elements, a pitch of 200 and
// column-major order, element (3, 2) lies at 3 * 2 + 2 * 200 = 406 bytes.
Plane PlaneOf(const Egda_BaseData &m) {
  const bool columnMajor = lower::IsColumnMajor(m);
  return {m.origin, columnMajor ? m.elementSize : m.pitch, columnMajor ? m.pitch : m.elementSize};
}

// Values of at most this size are summed as they are: their squares, and sums of those over more
// pixels than a layer can hold, stay far from overflow. A band holding larger values keeps its
// centred values scaled below it by a power of two (which changes no digit).
constexpr int kPlainExponent = 400;
// Two values within this limit differ by at most 2^401, and the square of that is 2^802. Doubles
// reach almost 2^1024, which leaves a factor of about 2^222 for adding up pixels.
constexpr double kPlainLimit = 0x1p400;
// Values below this size lie so close together that the squares of their differences leave the
// normal doubles (below 2^-485 they are lost whole): a band whose first values are all such keeps
// its centred values scaled up, below 1.
constexpr double kTinyLimit = 0x1p-400;

// Whether a block's values of a band are such values (and not zeros alone).
bool Tiny(double largest) { return largest > 0.0 && largest < kTinyLimit; }

// The centred sums of a block (count > 0 pixels, its extremes and histogram counted) holding
// values above kPlainLimit or infinite ones, or a band of values below kTinyLimit, or of bands
// already scaled. A band's scale grows to bring its finite values below kPlainLimit (its running
// products rescaled with it); a band of tiny values without products yet takes a negative scale
// that brings them to below 1; an infinite
// value is flagged and counts as the band's first finite value in the sums. A band of plain values
// is summed in the same order as in AccumulateBlock, so its digits do not depend on the others.
template <typename Load>
void AccumulateLarge(esta::Sums &s, int32_t rows, int32_t columns, double count, const Load &load) {
  // Three more passes over the pixels follow: one for finite extremes and infinities, one for the
  // scaled means, one for the products. The histograms must not be counted again here, since the
  // first pass in AccumulateBlock has done so. `load` overwrites `centred` each time, which is why
  // that array can serve as scratch space between passes.
  const int32_t n = s.bands;
  // Starting with the minimum above the maximum marks a band as having no finite value yet; the
  // tests of blockFiniteMin > blockFiniteMax below depend on it.
  std::fill(s.blockFiniteMin.begin(), s.blockFiniteMin.end(), HUGE_VAL);
  std::fill(s.blockFiniteMax.begin(), s.blockFiniteMax.end(), -HUGE_VAL);
  // The sums from the first pass cannot be reused: an infinite value may have made them infinite
  // or not a number.
  std::fill(s.blockSum.begin(), s.blockSum.end(), 0.0);
  // The bands' first finite values (in shift), finite extremes and infinities.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      if (!load(r, c)) continue;
      for (int32_t b = 0; b < n; ++b) {
        const double v = s.centred[b];
        if (std::isinf(v)) {
          (v > 0 ? s.positiveInfinity : s.negativeInfinity)[b] = 1;
          continue;
        }
        // True only at the band's first finite value, before the extremes are updated on the next
        // two lines.
        if (s.blockFiniteMin[b] > s.blockFiniteMax[b]) s.shift[b] = v;
        s.blockFiniteMin[b] = std::min(s.blockFiniteMin[b], v);
        s.blockFiniteMax[b] = std::max(s.blockFiniteMax[b], v);
      }
    }
  // Each band's scale: its running products follow a larger one.
  for (int32_t b = 0; b < n; ++b) {
    // The largest finite size in the band. The 0.0 covers a band without finite values, where the
    // other two are both minus infinity.
    const double largest = std::max({-s.blockFiniteMin[b], s.blockFiniteMax[b], 0.0});
    // For a largest value of 2^500 this gives 500 + 1 - 400 = 101, and 2^500 scaled by 2^-101 is
    // 2^399, just below the limit.
    const int32_t needed = largest > kPlainLimit ? std::ilogb(largest) + 1 - kPlainExponent : 0;
    // The change of scale, for the rescaling below: the first pixels may set a scale below 0, and a
    // scale below 0 grows only as far as values scaled by it pass kPlainLimit.
    if (s.count == 0 && Tiny(largest))
      s.centred[b] = std::ilogb(largest) + 1;
    else if (s.scale[b] < 0)
      s.centred[b] = std::ldexp(largest, -s.scale[b]) > kPlainLimit
                         ? std::ilogb(largest) + 1 - kPlainExponent - s.scale[b]
                         : 0;
    else
      s.centred[b] = std::max(needed - s.scale[b], 0);
  }
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i; j < n; ++j)
      if (const int32_t growth = static_cast<int32_t>(s.centred[i] + s.centred[j]); growth != 0)
        s.products[std::size_t(i) * n + j] = std::ldexp(s.products[std::size_t(i) * n + j], -growth);
  for (int32_t b = 0; b < n; ++b) {
    // Must follow the rescaling above, which needs the change and not the new total.
    s.scale[b] += static_cast<int32_t>(s.centred[b]);
    if (s.blockFiniteMin[b] > s.blockFiniteMax[b]) s.shift[b] = 0; // no finite value
    // From here to the end of the last pass `shift` is in scaled units, like the values that
    // `centre` returns.
    s.shift[b] = std::ldexp(s.shift[b], -s.scale[b]);
  }
  // The block's means, scaled, then the centred products.
  auto centre = [&](int32_t b) { return std::isinf(s.centred[b]) ? s.shift[b] : std::ldexp(s.centred[b], -s.scale[b]); };
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      if (!load(r, c)) continue;
      for (int32_t b = 0; b < n; ++b) s.blockSum[b] += centre(b) - s.shift[b];
    }
  // `count` includes the pixels whose value in this band is infinite, as every band shares one
  // pixel count.
  for (int32_t b = 0; b < n; ++b) s.scaledMean[b] = s.shift[b] + s.blockSum[b] / count;
  std::fill(s.blockProducts.begin(), s.blockProducts.end(), 0.0);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      if (!load(r, c)) continue;
      // An infinite value takes part as a zero deviation. The products it touches stay finite, and
      // esta_AllStatsStackFinish gives that band's spread and covariances without reading them.
      for (int32_t b = 0; b < n; ++b)
        s.centred[b] = std::isinf(s.centred[b]) ? 0.0 : std::ldexp(s.centred[b], -s.scale[b]) - s.scaledMean[b];
      for (int32_t i = 0; i < n; ++i) {
        double *row = &s.blockProducts[std::size_t(i) * n];
        const double di = s.centred[i];
        // Only the upper triangle is filled, and only the diagonal when no covariance is wanted.
        for (int32_t j = i; j < (s.covariance ? n : i + 1); ++j) row[j] += di * s.centred[j];
      }
    }
  // MergeBlock expects the block's means in `shift` in plain units and applies the scales itself,
  // while the block's products are left scaled.
  for (int32_t b = 0; b < n; ++b) s.shift[b] = std::ldexp(s.scaledMean[b], s.scale[b]);
  esta::MergeBlock(s, count);
  // Kept apart from the block's ordinary extremes, which include infinities.
  for (int32_t b = 0; b < n; ++b) {
    s.finiteMin[b] = std::min(s.finiteMin[b], s.blockFiniteMin[b]);
    s.finiteMax[b] = std::max(s.finiteMax[b], s.blockFiniteMax[b]);
  }
}

// Adds the pixels of bands of pixel type Type: the block's count and centred sums (about the
// block's own mean: a first pass finds it, a second sums the centred products), merged into the
// running sums by the pairwise rule.
template <int32_t Type>
void AccumulateBlock(Esta_AllStatsStack &stack, const Egda_BaseDataStack &layers, const Egda_BaseData *mask) {
  using T = lower::Pixel<Type>;
  constexpr bool kFloating = std::is_floating_point_v<T>;
  esta::Sums &s = esta::SumsOf(stack);
  // All layers have the first one's size and type; esta_AllStatsAccumulate has checked that before
  // this runs.
  const int32_t n = s.bands, rows = layers.layers[0]->rows, columns = layers.layers[0]->columns;
  // Up to 16 planes on the stack; more bands take the layers' planes one at a time.
  Plane planes[16];
  // For example, 20 bands keep planes for bands 0 to 15, and bands 16 to 19 have theirs worked out
  // again at each read in `value`.
  const int32_t held = std::min(n, 16);
  for (int32_t b = 0; b < held; ++b) planes[b] = PlaneOf(*layers.layers[b]);
  auto value = [&](int32_t b, int32_t r, int32_t c) {
    T v;
    // Copying the bytes avoids reading through a pointer that might not be aligned for T.
    std::memcpy(&v, (b < 16 ? planes[b] : PlaneOf(*layers.layers[b])).At(r, c), sizeof v);
    return static_cast<double>(v);
  };
  const Plane maskPlane = mask ? PlaneOf(*mask) : Plane{};
  // Loads pixel (r, c) of every band into `centred`; false when the mask leaves it out or a
  // value is NaN.
  auto load = [&](int32_t r, int32_t c) {
    // A pixel is left out for all bands or for none: one NaN in any band drops it everywhere. That
    // is what lets the bands share a single count and keeps the covariances over the same pixels.
    // After false, `centred` may be partly overwritten and must not be used.
    if (mask && *maskPlane.At(r, c) == 0) return false;
    for (int32_t b = 0; b < n; ++b) {
      s.centred[b] = value(b, r, c);
      if constexpr (kFloating)
        if (std::isnan(s.centred[b])) return false;
    }
    return true;
  };
  double *counts[16] = {};
  // The bin rule of each band is worked out once per call, not per pixel. Histograms without a bin
  // function are not counted.
  for (int32_t b = 0; b < n; ++b) {
    const Esta_Histogram *h = stack.bands[b].histogram;
    if (h && h->binFunction) s.rules[b] = esta::BinRule(*h->binFunction);
    if (b < 16) counts[b] = h && h->binFunction ? esta::Counts(*h) : nullptr;
  }
  double count = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      if (!load(r, c)) continue;
      // The first counted pixel starts the block: its values become the shift and both extremes.
      if (count == 0)
        for (int32_t b = 0; b < n; ++b) {
          s.shift[b] = s.blockMin[b] = s.blockMax[b] = s.centred[b];
          s.blockSum[b] = 0;
        }
      ++count;
      for (int32_t b = 0; b < n; ++b) {
        const double v = s.centred[b];
        // Summing differences from the first value keeps digits that a sum of large values would
        // lose. For 1000001, 1000002 and 1000003 the sum is 0 + 1 + 2 = 3, and the mean is 1000001
        // + 3 / 3 = 1000002.
        s.blockSum[b] += v - s.shift[b];
        s.blockMin[b] = std::min(s.blockMin[b], v);
        s.blockMax[b] = std::max(s.blockMax[b], v);
        // The rule's result is used as an index without a range check, which is why the caller
        // refuses histograms that lack a count for each bin.
        if (double *h = b < 16 ? counts[b] : nullptr) h[s.rules[b](v)] += 1;
        else if (b >= 16 && stack.bands[b].histogram && stack.bands[b].histogram->binFunction)
          esta::Counts(*stack.bands[b].histogram)[s.rules[b](v)] += 1;
      }
    }
  // Without this, merging an empty block into empty sums would divide 0 by 0 and turn the means
  // into NaN. An empty layer or a mask of zeros therefore changes nothing.
  if (count == 0) return;
  bool large = false;
  for (int32_t b = 0; b < n; ++b) {
    const double largest = std::max(-s.blockMin[b], s.blockMax[b]);
    // One such band sends the whole block down the scaled path, because the covariance products
    // join bands. A band that already has a scale must go there too, since its running products
    // are in scaled units. The negated comparison also catches infinite values.
    large |= s.scale[b] != 0 || !(largest <= kPlainLimit) || (s.count == 0 && Tiny(largest));
  }
  if (large) {
    AccumulateLarge(s, rows, columns, count, load);
    return;
  }
  for (int32_t b = 0; b < n; ++b) s.shift[b] += s.blockSum[b] / count; // the block's means
  std::fill(s.blockProducts.begin(), s.blockProducts.end(), 0.0);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) {
      // This pass must select exactly the pixels of the first one, as the mean and count come from
      // there; using the same `load` ensures it.
      if (!load(r, c)) continue;
      for (int32_t b = 0; b < n; ++b) s.centred[b] -= s.shift[b];
      for (int32_t i = 0; i < n; ++i) {
        double *row = &s.blockProducts[std::size_t(i) * n];
        const double di = s.centred[i];
        // The products are symmetric, so only j >= i is stored; esta_AllStatsStackFinish mirrors
        // them into the matrix.
        for (int32_t j = i; j < (s.covariance ? n : i + 1); ++j) row[j] += di * s.centred[j];
      }
    }
  esta::MergeBlock(s, count);
  // No value here is infinite, as that would have taken the other path, so the block's extremes
  // are finite ones too.
  for (int32_t b = 0; b < n; ++b) {
    s.finiteMin[b] = std::min(s.finiteMin[b], s.blockMin[b]);
    s.finiteMax[b] = std::max(s.finiteMax[b], s.blockMax[b]);
  }
}

// Median and mode of a histogram (values of bins), or 0 when it counts nothing.
void MedianAndMode(const Esta_Histogram &h, Esta_Statistics &st) {
  st.median = st.mode = 0.0;
  if (!h.binFunction) return;
  const double *counts = esta::Counts(h);
  const int32_t bins = h.histdata.count;
  double total = 0;
  int32_t fullest = 0;
  for (int32_t i = 0; i < bins; ++i) {
    total += counts[i];
    // The strict comparison makes the lowest bin win when several are equally full.
    if (counts[i] > counts[fullest]) fullest = i;
  }
  // An empty histogram keeps the zeros set at the start.
  if (total <= 0) return;
  double running = 0;
  int32_t median = 0;
  // Finds the first bin at which the running count reaches half the total. For counts 1, 3, 2 half
  // is 3 and the running counts are 1 and 4, so bin 1 is taken. Stopping at bins - 1 leaves the
  // last bin as the answer when no earlier one qualifies.
  for (; median < bins - 1; ++median)
    if ((running += counts[median]) >= total / 2) break;
  // Both results are the values the bin function assigns to the bins, so they are only as fine as
  // the bins are.
  st.median = edsc_BinFunctionApplyInverse(h.binFunction, median, nullptr);
  st.mode = edsc_BinFunctionApplyInverse(h.binFunction, fullest, nullptr);
}

// Replaces the destination's histogram as well as its figures. The new histogram is complete
// before the old one is freed, so a failure leaves the destination as it was.
bool CopyBand(const Esta_AllStats &source, Esta_AllStats &destination) {
  Esta_Histogram *copy = nullptr;
  if (source.histogram) {
    copy = static_cast<Esta_Histogram *>(emsc_HeapMalloc(sizeof(Esta_Histogram)));
    if (!copy || !CopyHistogramInto(*source.histogram, *copy)) {
      // CopyHistogramInto leaves nothing behind when it fails, so freeing the bare record is
      // enough.
      emsc_HeapFree(copy);
      return false;
    }
  }
  FreeHistogram(destination.histogram);
  destination.pixelCount = source.pixelCount;
  destination.statistics = source.statistics;
  destination.histogram = copy;
  return true;
}

// Shared by the colour, contrast and class name tables, which differ only in element type. A count
// of 0 passes the check here, unlike the 0 bins refused by NewHistogram.
Egda_BaseData *NewTable(int32_t count, int32_t pixelType, const char *reporter, Eerr_ErrorReport **err) {
  if (count < 0) {
    lower::Report(err, reporter, 1, "Invalid entry count %d", count);
    return nullptr;
  }
  lower::CalleeReport inner;
  Egda_BaseData *table = egda_BaseDataCreate(count, 1, pixelType, EGDA_TABLE, nullptr, &inner);
  if (!table) lower::ReportCallee(err, inner, reporter, 2, "egda_BaseDataCreate");
  return table;
}

} // namespace

// Expects the block's means in `shift`, its centred products in `blockProducts` and its extremes
// in `blockMin` and `blockMax`; `count` must be above 0. `centred` is overwritten with the
// differences of the means.
void esta::MergeBlock(Sums &s, double count) {
  // Merge: mean += delta * nB / n; products += block products + delta_i delta_j nA nB / n.
  // A scaled band takes the difference of its means scaled, so that it cannot overflow.
  const int32_t n = s.bands;
  // Two earlier pixels 0 and 2 (mean 1, products 2) joined with 4 and 6 (mean 5, products 2) have
  // a difference of 4. The products become 2 + 2 + 4 * 4 * 2 * 2 / 4 = 20 and the mean 1 + 4 * 2 /
  // 4 = 3, the same as for all four at once.
  const double before = s.count, total = before + count;
  for (int32_t b = 0; b < n; ++b)
    s.centred[b] = s.scale[b] == 0 ? s.shift[b] - s.mean[b]
                                   : std::ldexp(s.shift[b], -s.scale[b]) - std::ldexp(s.mean[b], -s.scale[b]);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i; j < n; ++j)
      s.products[std::size_t(i) * n + j] +=
          s.blockProducts[std::size_t(i) * n + j] + s.centred[i] * s.centred[j] * before * count / total;
  for (int32_t b = 0; b < n; ++b) {
    // The new mean is formed in scaled units and scaled back at the end, so the stored mean is in
    // plain units whatever the band's scale.
    if (s.scale[b] != 0 && before != 0)
      s.mean[b] = std::ldexp(std::ldexp(s.mean[b], -s.scale[b]) + s.centred[b] * count / total, s.scale[b]);
    else
      s.mean[b] = before == 0 ? s.shift[b] : s.mean[b] + s.centred[b] * count / total;
    s.minimum[b] = before == 0 ? s.blockMin[b] : std::min(s.minimum[b], s.blockMin[b]);
    s.maximum[b] = before == 0 ? s.blockMax[b] : std::max(s.maximum[b], s.blockMax[b]);
  }
  // Updated last, after every band has been merged with the old count.
  s.count = total;
}

// Gives callers outside the unnamed namespace the designs from the same locked dictionary. Unlike
// the fetch functions below, it does not clear the error report first.
Emif_Design *esta::StoredDesign(const record::Design &design, const char *reporter, Eerr_ErrorReport **err) {
  return DesignOf(design, reporter, err);
}

extern "C" {

Esta_Statistics *esta_StatisticsCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *s = static_cast<Esta_Statistics *>(emsc_HeapMalloc(sizeof(Esta_Statistics)));
  if (!s) lower::Report(err, "esta_StatisticsCreate", 1, "Out of memory");
  return s;
} TAVIRON_GUARD(err, nullptr)

void esta_StatisticsDelete(Esta_Statistics *statistics, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  emsc_HeapFree(statistics);
} TAVIRON_GUARD_VOID(err)

int32_t esta_Init(Eint_InitToolkitData *, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esta_Init";
  lower::Clear(err);
  // Defines the four designs in turn and stops at the first failure; those defined before it stay
  // in the dictionary.
  for (const record::Design *d : {&esta::kStatistics, &esta::kCovariance, &esta::kHistogram, &esta::kBinFunction})
    if (!DesignOf(*d, kReporter, err)) return -1;
  return 0;
} TAVIRON_GUARD(err, -1)

Emif_Design *esta_StatisticsDesignFetch(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return DesignOf(esta::kStatistics, "esta_StatisticsDesignFetch", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *esta_CovarianceDesignFetch(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return DesignOf(esta::kCovariance, "esta_CovarianceDesignFetch", err);
} TAVIRON_GUARD(err, nullptr)

// ---- Histograms ----

Esta_Histogram *esta_HistogramCreate(int32_t numBins, const Edsc_BinFunction *function, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewHistogram(numBins, function, "esta_HistogramCreate", err);
} TAVIRON_GUARD(err, nullptr)

Esta_Histogram *esta_HistogramCopy(const Esta_Histogram *source, Esta_Histogram *destination,
                                   Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esta_HistogramCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, kReporter, 1, "No histogram given");
    return nullptr;
  }
  // Copying a histogram onto itself is done already, and nothing is allocated or freed for it.
  if (source == destination) return destination;
  // The copy is built in a local record first. The destination's old contents are released only
  // when nothing more can fail, so on an error it still holds its former counts.
  Esta_Histogram copy{};
  if (!CopyHistogramInto(*source, copy)) {
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  Esta_Histogram *out = destination;
  if (!out && !(out = static_cast<Esta_Histogram *>(emsc_HeapMalloc(sizeof(Esta_Histogram))))) {
    // The local record has no owner that would clean it up, so both of its parts are released by
    // hand.
    lower::FreeContents(&copy.histdata);
    edsc_BinFunctionDelete(copy.binFunction, nullptr);
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  if (destination) {
    lower::FreeContents(&destination->histdata);
    edsc_BinFunctionDelete(destination->binFunction, nullptr);
  }
  *out = copy;
  return out;
} TAVIRON_GUARD(err, nullptr)

void esta_HistogramDelete(Esta_Histogram *histogram, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeHistogram(histogram);
} TAVIRON_GUARD_VOID(err)

int32_t esta_HistogramBinFunctionReplace(Esta_Histogram *histogram, const Edsc_BinFunction *function,
                                         Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esta_HistogramBinFunctionReplace";
  lower::Clear(err);
  if (!histogram || !function) {
    lower::Report(err, kReporter, 1, "No histogram or bin function given");
    return -1;
  }
  // Only the function is exchanged, never the counts: they are not sorted into new bins, but read
  // through the new function from now on. The number of bins must therefore stay the same.
  if (function->numBins != histogram->histdata.count) {
    lower::Report(err, kReporter, 2, "The bin function has %d bins, the histogram %d", function->numBins,
                  histogram->histdata.count);
    return -1;
  }
  // The histogram already holds this very function, so there is nothing to copy or delete.
  if (function == histogram->binFunction) return 0;
  lower::CalleeReport inner;
  Edsc_BinFunction *copy = edsc_BinFunctionCopy(function, nullptr, &inner);
  if (!copy) {
    lower::ReportCallee(err, inner, kReporter, 3, "edsc_BinFunctionCopy");
    return -1;
  }
  edsc_BinFunctionDelete(histogram->binFunction, nullptr);
  histogram->binFunction = copy;
  return 0;
} TAVIRON_GUARD(err, -1)

// ---- Statistics stacks ----

Esta_AllStatsStack *esta_AllStatsStackCreate(int32_t bandCount, int32_t numBins, const Edsc_BinFunction *function,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewStack(bandCount, numBins, function, "esta_AllStatsStackCreate", err);
} TAVIRON_GUARD(err, nullptr)

int32_t esta_AllStatsStackInit(Esta_AllStatsStack *stack, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!stack || !stack->internal) {
    lower::Report(err, "esta_AllStatsStackInit", 1, "No statistics stack given");
    return -1;
  }
  // Readies the stack for a new accumulation while keeping its allocations and bin functions;
  // sums, band figures, counts and covariance are all emptied.
  esta::SumsOf(*stack).Clear();
  for (int32_t b = 0; b < stack->count; ++b) {
    Esta_AllStats &band = stack->bands[b];
    band.pixelCount = 0;
    band.statistics = Esta_Statistics{};
    // Counts of another type than f64 (a histogram read as stored) are emptied as their type holds
    // them, not written over as doubles.
    if (Esta_Histogram *h = band.histogram) {
      Egda_BaseData &counts = h->histdata;
      if (counts.pixelType == EGDA_TYPE_F64 && counts.elementSize == sizeof(double) && counts.origin)
        std::fill_n(esta::Counts(*h), counts.count, 0.0);
      else if (counts.data)
        egda_BaseDataSetScalar(&counts, 0.0, 0.0, 0, nullptr);
    }
  }
  ZeroMatrix(*stack->covariance);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t esta_AllStatsAccumulate(Esta_AllStatsStack *stack, const Egda_ArgumentList *pixels,
                                Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esta_AllStatsAccumulate";
  lower::Clear(err);
  // Only the first pixel stack of the list is read, so only that one is checked.
  if (!stack || !stack->internal || !pixels || pixels->count < 1 || !pixels->stacks || !pixels->stacks[0]) {
    lower::Report(err, kReporter, 1, "No statistics stack or pixels given");
    return -1;
  }
  const Egda_BaseDataStack &layers = *pixels->stacks[0];
  // The stack was made with at least one band, so equal counts also ensure that layer 0 exists.
  if (layers.count != stack->count) {
    lower::Report(err, kReporter, 2, "The pixels have %d bands, the statistics %d", layers.count, stack->count);
    return -1;
  }
  if (!layers.layers) {
    lower::Report(err, kReporter, 3, "The pixels have no band layers");
    return -1;
  }
  const Egda_BaseData *first = layers.layers[0];
  for (int32_t b = 0; b < layers.count; ++b) {
    const Egda_BaseData *l = layers.layers[b];
    // Everything is checked before any pixel is added, so a refused call leaves the sums and
    // histograms unchanged. AccumulateBlock relies on it: it reads all layers with one type and
    // one size, without further tests.
    if (!l || !first || l->rows != first->rows || l->columns != first->columns || l->pixelType != first->pixelType ||
        l->pixelType > EGDA_TYPE_F64 || l->elementSize != egda_PixelTypeSize(l->pixelType) || !l->origin) {
      lower::Report(err, kReporter, 3, "Band %d is not a real layer of the first band's type and size", b);
      return -1;
    }
  }
  const Egda_BaseData *mask = pixels->mask;
  // A mask has one byte per pixel: 0 leaves the pixel out and any other value keeps it.
  if (mask && (mask->rows != first->rows || mask->columns != first->columns || mask->elementSize != 1)) {
    lower::Report(err, kReporter, 4, "The mask of %d x %d bytes does not match the pixels of %d x %d", mask->rows,
                  mask->columns, first->rows, first->columns);
    return -1;
  }
  // A mask without pixels may lack a buffer. The product is taken in 64 bits, as two 32-bit sizes
  // can overflow 32 bits: 65536 * 65536 would.
  if (mask && !mask->origin && int64_t{mask->rows} * mask->columns > 0) {
    lower::Report(err, kReporter, 4, "The mask of %d x %d bytes holds no bytes", mask->rows, mask->columns);
    return -1;
  }
  if (!stack->bands) {
    lower::Report(err, kReporter, 5, "The statistics stack has no bands");
    return -1;
  }
  for (int32_t b = 0; b < stack->count; ++b) {
    const Esta_Histogram *h = stack->bands[b].histogram;
    // A histogram without a bin function is let through, because AccumulateBlock skips it.
    if (h && h->binFunction && !esta::Countable(h)) {
      lower::Report(err, kReporter, 5, "The histogram of band %d does not hold a count for each bin of its bin function", b);
      return -1;
    }
  }
  lower::DispatchPixelType(first->pixelType, [&](auto type) {
    constexpr int32_t kType = decltype(type)::value;
    // The compile-time test keeps AccumulateBlock from being built for types past EGDA_TYPE_F64,
    // which have been refused above.
    if constexpr (kType <= EGDA_TYPE_F64) AccumulateBlock<kType>(*stack, layers, mask);
  });
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t esta_AllStatsStackFinish(Esta_AllStatsStack *stack, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!stack || !stack->internal) {
    lower::Report(err, "esta_AllStatsStackFinish", 1, "No statistics stack given");
    return -1;
  }
  // The sums are only read, so more pixels can be accumulated after a finish and the stack
  // finished again.
  const esta::Sums &s = esta::SumsOf(*stack);
  const int32_t n = stack->count;
  // Dividing by the count less one gives the sample variance: products of 20 over 4 pixels give 20
  // / 3, a deviation of about 2.58. With fewer than two pixels the 0 marks that there is no
  // spread, and the code below never divides by it.
  const double divisor = s.count > 1 ? s.count - 1 : 0;
  // A band holding infinite values has the mean their sum gives (not a number for both signs)
  // and an infinite spread; its covariance with another band is not a number.
  for (int32_t b = 0; b < n; ++b) {
    Esta_AllStats &band = stack->bands[b];
    band.pixelCount = s.count;
    Esta_Statistics &st = band.statistics;
    // A stack without pixels ends with all its figures zero.
    st = Esta_Statistics{};
    if (s.count > 0) {
      st.minimum = s.minimum[b];
      st.maximum = s.maximum[b];
      st.mean = !s.Infinite(b)          ? s.mean[b]
                : !s.negativeInfinity[b] ? HUGE_VAL
                : !s.positiveInfinity[b] ? -HUGE_VAL
                                         : std::nan("");
      // The product on the diagonal carries the band's scale twice, so its square root carries it
      // once and is scaled back by `scale` alone.
      st.stddev = divisor == 0   ? 0.0
                  : s.Infinite(b) ? HUGE_VAL
                                  : std::ldexp(std::sqrt(std::max(0.0, s.products[std::size_t(b) * n + b] / divisor)),
                                               s.scale[b]);
      // Median and mode stay 0 for a band without a usable histogram.
      if (esta::Countable(band.histogram)) MedianAndMode(*band.histogram, st);
    }
  }
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = i; j < n; ++j) {
      double v = 0.0;
      // Variances on the diagonal are always worked out; without covariance the other elements
      // become 0 rather than keeping old values.
      if (divisor > 0 && (i == j || s.covariance))
        v = s.Infinite(i) || s.Infinite(j)
                ? (i == j ? HUGE_VAL : std::nan(""))
                : std::ldexp(s.products[std::size_t(i) * n + j] / divisor, s.scale[i] + s.scale[j]);
      // The sums hold only the upper triangle, so each value is written to both places to make the
      // matrix symmetric.
      lower::At<double>(*stack->covariance, i, j) = v;
      lower::At<double>(*stack->covariance, j, i) = v;
    }
  return 0;
} TAVIRON_GUARD(err, -1)

Esta_AllStatsStack *esta_AllStatsStackCopy(const Esta_AllStatsStack *source, Esta_AllStatsStack *destination,
                                           Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esta_AllStatsStackCopy";
  lower::Clear(err);
  // A given destination must have the same band count, since its bands are exchanged as a whole
  // and its count is not touched.
  if (!source || !source->internal || (destination && destination->count != source->count)) {
    lower::Report(err, kReporter, 1, "Invalid statistics stacks");
    return nullptr;
  }
  if (source == destination) return destination;
  // Made with 0 bins, as CopyBand brings in each band's histogram from the source.
  lower::Owned<Esta_AllStatsStack, FreeStack> copy(NewStack(source->count, 0, nullptr, kReporter, err));
  if (!copy) return nullptr;
  for (int32_t b = 0; b < source->count; ++b)
    if (!CopyBand(source->bands[b], copy->bands[b])) {
      lower::Report(err, kReporter, 2, "Out of memory");
      return nullptr;
    }
  lower::CalleeReport inner;
  if (!egda_BaseDataCopy(source->covariance, copy->covariance, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 3, "egda_BaseDataCopy");
    return nullptr;
  }
  // The running sums are copied too, so accumulation can go on in the copy independently of the
  // source.
  esta::SumsOf(*copy) = esta::SumsOf(*source);
  if (!destination) return copy.release();
  // Nothing can fail from here on. After the exchange `copy` holds the destination's former
  // contents, and its owner frees them on return.
  std::swap(destination->bands, copy->bands);
  std::swap(destination->covariance, copy->covariance);
  std::swap(destination->internal, copy->internal);
  return destination;
} TAVIRON_GUARD(err, nullptr)

Esta_AllStats *esta_AllStatsCopy(const Esta_AllStats *source, Esta_AllStats *destination,
                                 Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esta_AllStatsCopy";
  lower::Clear(err);
  if (!source || !destination) {
    lower::Report(err, kReporter, 1, "No band record given");
    return nullptr;
  }
  // The figures and histogram of one band alone are copied; the running sums belong to the stack
  // and do not come along.
  if (source != destination && !CopyBand(*source, *destination)) {
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  return destination;
} TAVIRON_GUARD(err, nullptr)

void esta_AllStatsStackDelete(Esta_AllStatsStack *stack, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeStack(stack);
} TAVIRON_GUARD_VOID(err)

Esta_AllStatsStackArray *esta_AllStatsStackArrayCreate(int32_t stackCount, int32_t bandCount, int32_t numBins,
                                                       const Edsc_BinFunction *function, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esta_AllStatsStackArrayCreate";
  lower::Clear(err);
  if (stackCount < 0) {
    lower::Report(err, kReporter, 1, "Invalid stack count %d", stackCount);
    return nullptr;
  }
  Esta_AllStatsStack **stacks = nullptr;
  lower::Owned<Esta_AllStatsStackArray, esta_AllStatsStackArrayDelete> array(
      lower::HeapNewWithArray<Esta_AllStatsStackArray>(stackCount, stacks));
  if (!array) {
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  array->stacks = stacks;
  for (int32_t i = 0; i < stackCount; ++i) {
    lower::CalleeReport inner;
    // Each stack is independent, with its own histograms and copies of the bin function.
    if (!(stacks[i] = NewStack(bandCount, numBins, function, "esta_AllStatsStackCreate", &inner))) {
      lower::ReportCallee(err, inner, kReporter, 3, "esta_AllStatsStackCreate");
      return nullptr;
    }
    // Raised only after a stack is complete. If the next one fails, the owner's delete goes
    // through exactly the stacks that exist.
    array->count = i + 1;
  }
  return array.release();
} TAVIRON_GUARD(err, nullptr)

void esta_AllStatsStackArrayDelete(Esta_AllStatsStackArray *array, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!array) return;
  for (int32_t i = 0; i < array->count; ++i) FreeStack(array->stacks[i]);
  // The pointer array was allocated together with the record, so one free releases both.
  emsc_HeapFree(array);
} TAVIRON_GUARD_VOID(err)

// ---- Tables ----

Esta_ColorTable *esta_ColorTableCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewTable(count, EGDA_TYPE_F64, "esta_ColorTableCreate", err);
} TAVIRON_GUARD(err, nullptr)

Esta_ColorTable *esta_ColorTableCopy(const Esta_ColorTable *source, Esta_ColorTable *destination,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // With a null destination or a given one alike, the outcome is egda_BaseDataCopy's, and its
  // failure is passed on under this function's name.
  Esta_ColorTable *copy = egda_BaseDataCopy(source, destination, &inner);
  if (!copy) lower::ReportCallee(err, inner, "esta_ColorTableCopy", 1, "egda_BaseDataCopy");
  return copy;
} TAVIRON_GUARD(err, nullptr)

void esta_ColorTableDelete(Esta_ColorTable *table, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  egda_BaseDataDelete(table, nullptr);
} TAVIRON_GUARD_VOID(err)

Esta_ClassNames *esta_ClassNamesCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The elements are strings rather than numbers, one for each class.
  return NewTable(count, EGDA_TYPE_STRING, "esta_ClassNamesCreate", err);
} TAVIRON_GUARD(err, nullptr)

void esta_ClassNamesDelete(Esta_ClassNames *names, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  egda_BaseDataDelete(names, nullptr);
} TAVIRON_GUARD_VOID(err)

Esta_ContrastTable *esta_ContrastTableCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewTable(count, EGDA_TYPE_F64, "esta_ContrastTableCreate", err);
} TAVIRON_GUARD(err, nullptr)

void esta_ContrastTableDelete(Esta_ContrastTable *table, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  egda_BaseDataDelete(table, nullptr);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
