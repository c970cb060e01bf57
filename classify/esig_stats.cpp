// Signature statistics: from the pixels of a class image, from given numbers, and the trimming of
// histograms to the value range of each band.
#include <cmath>
#include <cstring>
#include <vector>

#include "eaoi.h"
#include "egda_pixel.h"
#include "eirf.h"
#include "emsc.h"
#include "erga.h"
#include "esig.h"
#include "esig_internal.h"
#include "esta_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace esig = taviron::esig;
namespace esta = taviron::esta;

namespace taviron::esig {

// Makes each band's limits its minimum and maximum, with the use flag set to 1 for all bands. A
// signature without statistics succeeds untouched. The limits call gets no error slot, so the
// outcome is read from signature->limits, and the caller writes the report.
bool LimitsFromStatistics(Esig_Signature *signature) {
  if (!signature->stats) return true;
  const int32_t n = signature->stats->count;
  std::vector<int32_t> use(static_cast<std::size_t>(n), 1);
  std::vector<double> low(static_cast<std::size_t>(n)), high(static_cast<std::size_t>(n));
  for (int32_t b = 0; b < n; ++b) {
    low[std::size_t(b)] = signature->stats->bands[b].statistics.minimum;
    high[std::size_t(b)] = signature->stats->bands[b].statistics.maximum;
  }
  esig_SignatureSetLimits(signature, use.data(), low.data(), high.data());
  return signature->limits != nullptr;
}

} // namespace taviron::esig

namespace {

using StatsArray = lower::Owned<Esta_AllStatsStackArray, esta_AllStatsStackArrayDelete>;

// Trims one band's histogram to [min, max] (whole numbers); false with a report.
bool ReduceBand(Esta_AllStats &band, const char *reporter, Eerr_ErrorReport **err) {
  // Returning true covers both "trimmed" and "nothing to trim". Only direct bins are handled,
  // because the offset computed below treats one bin as one whole value counted from minLimit.
  Esta_Histogram *old = band.histogram;
  if (!old || !old->binFunction || old->binFunction->type != EDSC_BIN_DIRECT) return true;
  const double minimum = std::trunc(band.statistics.minimum);
  const double maximum = std::trunc(band.statistics.maximum);
  const double first = old->binFunction->minLimit;
  // The tests are written negated so that a NaN minimum, maximum or first limit also ends here. A
  // histogram that already starts at the minimum is kept whole, even with bins above the maximum,
  // so a second trim changes nothing.
  if (!(first < minimum) || !(minimum <= maximum)) return true;
  const double offset = std::trunc(minimum - first);
  // Both ends are included, hence the + 1. With old bins from 0, 256 of them, and a band range of
  // 12 to 200, offset is 12 and bins is 189; 12 + 189 = 201 fits in 256, so counts 12 to 200 are
  // copied.
  const double bins = maximum - minimum + 1;
  // A range that leaves the old bins is left alone: nothing is read outside them.
  if (offset + bins > old->histdata.count || bins > INT32_MAX) return true;
  lower::CalleeReport inner;
  lower::BinFunctionPtr function(
      edsc_BinFunctionCreateDirect(minimum, static_cast<int32_t>(bins), &inner));
  if (!function) {
    lower::ReportCallee(err, inner, reporter, 1, "edsc_BinFunctionCreateDirect");
    return false;
  }
  Esta_Histogram *trimmed = esta_HistogramCreate(static_cast<int32_t>(bins), function.get(), &inner);
  if (!trimmed) {
    lower::ReportCallee(err, inner, reporter, 2, "esta_HistogramCreate");
    return false;
  }
  std::memcpy(esta::Counts(*trimmed), esta::Counts(*old) + static_cast<std::ptrdiff_t>(offset),
              static_cast<std::size_t>(bins) * sizeof(double));
  // The old histogram goes only once its replacement is filled, so both failure returns above
  // leave the band with the histogram it had.
  esta_HistogramDelete(old, nullptr);
  band.histogram = trimmed;
  return true;
}

// Gives the signature the statistics finished in `stats` (taken over), as the class-layer roads
// install them.
bool Install(Esig_Signature *signature, Esta_AllStatsStack *&stats, bool trim, const char *reporter,
             Eerr_ErrorReport **err) {
  // Ownership moves here: the old statistics are freed, the signature takes the new ones, and the
  // caller's pointer is nulled through the reference so that it no longer refers to them. A later
  // failure in this function therefore leaves the new statistics in the signature.
  esta_AllStatsStackDelete(signature->stats, nullptr);
  signature->stats = stats;
  stats = nullptr;
  // The result is not looked at and no report is asked for, so a failed inversion does not stop
  // the install. It comes after the assignment because it has to work on the new statistics, as
  // the limits do.
  esig_SignatureCovarianceInvert(signature, nullptr);
  if (!esig::LimitsFromStatistics(signature)) {
    lower::Report(err, reporter, 13, "Out of memory making the limits of %s", signature->name ? signature->name : "");
    return false;
  }
  // Must be set before the trimming call, which returns at once for a signature whose flag is 0.
  signature->hist_flag = 1;
  if (!trim) return true;
  lower::CalleeReport inner;
  if (esig_SignatureHistogramReduce(signature, &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, 12, "esig_SignatureHistogramReduce");
    return false;
  }
  return true;
}

// Makes the bands read through the polynomial with the first resample method offered for it.
bool ReadThroughTransform(Eimg_LayerStack *stack, int32_t bands, const Efga_Polynomial *polynomial,
                          const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  _exfr_XForm *made = exfr_XFormCreateFromAffinePoly(polynomial, &inner);
  if (!made) {
    lower::ReportCallee(err, inner, reporter, 6, "exfr_XFormCreateFromAffinePoly");
    return false;
  }
  // The free function takes the address of a pointer, so the lambda passes it its own copy; the
  // unique_ptr then releases the transform on every return.
  auto freeXForm = [](_exfr_XForm *x) { exfr_XFormFree(&x, nullptr); };
  std::unique_ptr<_exfr_XForm, decltype(freeXForm)> xform(made, freeXForm);
  Estr_StringList *offered = nullptr;
  const int32_t count = eirf_ResampleMethodsGet(xform.get(), -1, &offered, nullptr, &inner);
  // Ownership is taken before the count is tested, so a list that came back with an unusable count
  // is freed too.
  lower::StringListPtr methods(offered);
  if (count < 1 || !methods || methods->count < 1) {
    lower::Report(err, reporter, 3, "No valid resample techniques available");
    return false;
  }
  // Only the first `bands` layers are changed. The caller places the class layer right after them,
  // so it keeps its own grid and the bands are resampled onto it. A failure midway leaves the
  // earlier layers changed.
  for (int32_t b = 0; b < bands; ++b)
    if (eimg_LayerChangeOptions(stack->layers[b], &inner, EIMG_OPTION_READ_TRANSFORM, xform.get(),
                                methods->strings[0], 0) != 0) {
      lower::ReportChained(err, inner, reporter, 9, "Error reported from eimg_LayerChangeOptions");
      return false;
    }
  return true;
}

// Where the class-layer roads differ.
struct Road {
  // Name under which errors are reported: that of the exported function, not of the shared helper.
  const char *reporter;
  // Chooses the road itself, not whether a polynomial exists. When true, map information is not
  // compared, and the area of interest is set on the bands only.
  bool withPolynomial;
  // Borrowed from the caller; null on the polynomial road means the bands are read without a
  // transform.
  const Efga_Polynomial *polynomial;
};

// Opens the bands and the class image as one stack, lines the bands up with the class grid,
// accumulates statistics per class over a window, and moves the finished statistics into the
// signatures. Returns 0, or -1 with a report. Signatures are replaced one after another at the
// end, so a failure there leaves the earlier ones already updated, while any earlier failure
// leaves the set unchanged.
int32_t DeriveStats(const Road &road, const char *imageName, const char *classImageName, Esig_SignatureArray *set,
                    const Egda_BaseData *classTable, Eaoi_AreaOfInterest *aoi, Emet_MeterInfo *meter,
                    Eint_InitToolkitData *init, Eerr_ErrorReport **err) {
  const char *reporter = road.reporter;
  if (!set || !classTable || !imageName || !classImageName) {
    lower::Report(err, reporter, 1, "Error reported from eimg_LayerGetNames");
    return -1;
  }
  lower::CalleeReport inner;
  lower::StringListPtr bandNames(eimg_LayerGetNames(imageName, init, &inner));
  if (!bandNames || bandNames->count < 1) {
    lower::ReportChained(err, inner, reporter, 1, "Error reported from eimg_LayerGetNames");
    return -1;
  }
  lower::StringListPtr classNames(eimg_LayerGetNames(classImageName, init, &inner));
  if (!classNames || classNames->count < 1) {
    lower::ReportChained(err, inner, reporter, 2, "Error reported from eimg_LayerGetNames");
    return -1;
  }
  const int32_t n = bandNames->count;
  // Later loops use n for the image bands and for the statistics of each signature alike, so the
  // two counts must agree before anything is opened.
  if (n != set->bandcount) {
    lower::Report(err, reporter, 1, "The image has %d bands, the signature set %d", n, set->bandcount);
    return -1;
  }
  // The polynomial road opens all layers of the class image, the other only the first. Either way
  // just the first one is used, at index n.
  const int32_t classLayers = road.withPolynomial ? classNames->count : 1;
  lower::StringListPtr names(estr_StringListCreate(n + classLayers, &inner));
  if (!names) {
    lower::ReportChained(err, inner, reporter, 3, "Error reported from estr_StringListCreate");
    return -1;
  }
  // Bands come first, then class layers: with 4 bands and one class layer, index 4 takes
  // classNames->strings[0]. The class layer lookup and the stack handed to the operators both rely
  // on this order.
  for (int32_t i = 0; i < n + classLayers; ++i) {
    const char *name = i < n ? bandNames->strings[i] : classNames->strings[i - n];
    // The list gets its own heap copies, so it does not depend on bandNames and classNames, which
    // are released separately.
    if (!(names->strings[i] = lower::HeapCopy(name, std::strlen(name)))) {
      lower::Report(err, reporter, 3, "Error reported from estr_StringListCreate");
      return -1;
    }
  }
  lower::LayerStackPtr stack(eimg_LayerStackOpen(names.get(), init, &inner, 0));
  names.reset();
  bandNames.reset();
  classNames.reset();
  if (!stack) {
    lower::ReportChained(err, inner, reporter, 4, "Error reported from eimg_LayerStackOpen");
    return -1;
  }
  // Borrowed from the stack; not to be used once the stack is reset.
  Eimg_Layer *classLayer = stack->layers[n];

  if (!road.withPolynomial) {
    // These four reads pass no error slot: a layer without map information or projection is not
    // reported as a failure here, and the comparisons below decide what follows.
    lower::MapInfoPtr bandMap(eimg_MapInfoRead(stack->layers[0], nullptr, nullptr));
    lower::MapInfoPtr classMap(eimg_MapInfoRead(classLayer, nullptr, nullptr));
    lower::ProParametersPtr bandPro(
        eimg_ProParametersRead(stack->layers[0], nullptr, nullptr));
    lower::ProParametersPtr classPro(eimg_ProParametersRead(classLayer, nullptr, nullptr));
    if (!eprj_ProjectionsEqual(bandMap.get(), bandPro.get(), classMap.get(), classPro.get(), nullptr)) {
      lower::Report(err, reporter, 5, "Unable to transform between map systems");
      return -1;
    }
    // A transform is needed only when both layers have map information and it differs. If either
    // has none, pixels are matched by their position in the file.
    if (bandMap && classMap && !eprj_MapInfosEqual(classMap.get(), bandMap.get(), nullptr)) {
      // The class map is the source and the band map the target, since the walk is over class
      // pixels and the matching band pixel has to be found.
      lower::PolynomialPtr transform(
          eprj_ComputeTransformBetweenMapInfos(classMap.get(), bandMap.get(), &inner));
      if (!transform) {
        lower::ReportChained(err, inner, reporter, 6, "Error returned from eprj_ComputeTransformBetweenMapInfos");
        return -1;
      }
      if (!ReadThroughTransform(stack.get(), n, transform.get(), reporter, err)) return -1;
    }
  } else if (road.polynomial && !ReadThroughTransform(stack.get(), n, road.polynomial, reporter, err)) {
    return -1;
  }

  lower::Owned<Eimg_LayerStackArrayStructure, eimg_LayerStackArrayStructureDelete> structure(
      eimg_LayerStackArrayStructureCreate(1, &inner));
  if (!structure) {
    lower::ReportChained(err, inner, reporter, 7, "Error reported from eimg_LayerStackArrayStructureCreate");
    return -1;
  }
  // The class operators take the bands and the class layer, the last of the stack they are given.
  Eimg_LayerStack classStack{n + 1, stack->layers};
  // classStack shares the layer array of the opened stack and merely states a length of n + 1.
  // That keeps any further class layers, opened on the polynomial road, away from the operators.
  structure->stacks[0] = &classStack;
  // One statistics stack per signature, in the order of the signature set: the final loop pairs
  // stacks[s] with signature s.
  StatsArray array(esta_AllStatsStackArrayCreate(set->sigcount, n, 0, nullptr, &inner));
  if (!array) {
    lower::ReportChained(err, inner, reporter, 8, "Error reported from esta_AllStatsStackArrayStructureCreate");
    return -1;
  }

  // The window: the area's box clipped to the class layer, else the whole class layer.
  int32_t x0 = 0, y0 = 0, x1 = classLayer->width - 1, y1 = classLayer->height - 1;
  if (aoi) {
    Eimg_Layer *boxLayer = classLayer;
    // On the polynomial road the area is set on the bands and its box is taken from band 0;
    // otherwise it is set on the whole stack, class layer included, and the box comes from the
    // class layer.
    if (road.withPolynomial) {
      for (int32_t b = 0; b < n; ++b)
        if (eimg_LayerChangeOptions(stack->layers[b], &inner, EIMG_OPTION_AOI, aoi, 0) != 0) {
          lower::ReportChained(err, inner, reporter, 9, "Error reported from eimg_LayerChangeOptions");
          return -1;
        }
      boxLayer = stack->layers[0];
    } else if (eimg_LayerStackChangeOptions(stack.get(), &inner, EIMG_OPTION_AOI, aoi, 0) != 0) {
      lower::ReportChained(err, inner, reporter, 9, "Error reported from eimg_LayerStackChangeOptions");
      return -1;
    }
    lower::RectanglePtr box(eaoi_FindAoiBoundingBox(boxLayer, &inner));
    if (!box) {
      lower::ReportChained(err, inner, reporter, 10, "Error reported from eaoi_FindAoiBoundingBox");
      return -1;
    }
    // Edges are rounded outwards after clipping, so partly covered pixels stay in. For a class
    // image 100 wide and a box from 10.4 to 120.7, left becomes 10 and right 99, giving a window
    // 90 wide.
    const double left = std::floor(std::max(box->left, 0.0)), top = std::floor(std::max(box->top, 0.0));
    const double right = std::ceil(std::min(box->right, double(classLayer->width - 1)));
    const double bottom = std::ceil(std::min(box->bottom, double(classLayer->height - 1)));
    // Catches a box that is empty after clipping; written negated so that a NaN edge is refused
    // before the conversion to integers.
    if (!(left <= right && top <= bottom)) {
      lower::Report(err, reporter, 10, "The area of interest lies outside the class image");
      return -1;
    }
    x0 = int32_t(left), y0 = int32_t(top), x1 = int32_t(right), y1 = int32_t(bottom);
  }
  // The corner coordinates are inclusive, so each size is the difference plus one.
  lower::Owned<Egda_Window, eimg_WindowDelete> window(eimg_WindowCreate(x1 - x0 + 1, y1 - y0 + 1, x0, y0, &inner));
  if (!window) {
    lower::ReportChained(err, inner, reporter, 10, "Error reported from eimg_WindowCreate");
    return -1;
  }

  // The computed road for wide types or bands without a stored histogram.
  bool computed = false;
  std::vector<lower::HistogramPtr> stored(static_cast<std::size_t>(n));
  // A single unsuitable band sends all bands down the computed road, and the loop stops there. The
  // stored histograms are therefore complete only when computed stays false, which is the only
  // case in which they are read.
  for (int32_t b = 0; b < n && !computed; ++b) {
    if (stack->layers[b]->pixelType >= EGDA_TYPE_U16) computed = true;
    else {
      stored[std::size_t(b)].reset(eimg_HistogramRead(stack->layers[b], nullptr, 0, -1, nullptr));
      computed = !stored[std::size_t(b)] || !stored[std::size_t(b)]->binFunction;
    }
  }
  // The casts change only the pointer types. The operators receive the statistics array first and
  // the class table second, so this order must stay.
  lower::Owned<Egda_ArgumentList, egda_ArgumentListDelete> arguments(
      egda_ArgumentListCreate(&inner, reinterpret_cast<Egda_BaseDataStack *>(array.get()),
                              reinterpret_cast<Egda_BaseDataStack *>(const_cast<Egda_BaseData *>(classTable)), nullptr));
  if (!arguments) {
    lower::ReportChained(err, inner, reporter, 11, "Error reported from egda_ArgumentListCreate");
    return -1;
  }
  // Runs one operator over the window with f64 buffers, using its f64 slot to match. Both passes
  // share the structure, window and argument list, so the second pass adds to the same statistics
  // array as the first.
  auto apply = [&](const Egda_StackFunction *op) {
    if (eimg_LayerStackArrayApplyFunctional(structure.get(), window.get(), &op->slots[EGDA_TYPE_F64], EGDA_TYPE_F64,
                                            arguments.get(), meter, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 11, "Error reported from eimg_LayerStackArrayApplyFunctional");
      return false;
    }
    return true;
  };
  // No stored binning is available, so two passes are made: the first finds each class's extremes,
  // histograms are then created, and the second fills them. Each pass gets half of the meter.
  if (computed) {
    emet_MeterInfoSet(meter, 0.0, 50.0, nullptr);
    if (erga_InitStatsStackArray(array.get(), &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 11, "Error reported from erga_InitStatsStackArray");
      return -1;
    }
    if (!apply(emsc_AddressOf_erga_AoiFeatAccumClassMaxMin())) return -1;
    // The order matters: the histograms are created while the results of the first pass are still
    // in the array, and only then is the array initialised again for the second pass.
    if (erga_CreateDefaultHistogramForClasses(array.get(), &classStack, &inner) != 0 ||
        erga_InitStatsStackArray(array.get(), &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 11, "Error reported from erga_CreateDefaultHistogramForClasses");
      return -1;
    }
    emet_MeterInfoSet(meter, 50.0, 100.0, nullptr);
  } else {
    // One pass is enough here, because the layer's stored histogram already supplies the binning.
    // Each signature gets its own empty histogram per band with those bins; the layer's counts are
    // not copied.
    for (int32_t b = 0; b < n; ++b) {
      const Esta_Histogram &layerHistogram = *stored[std::size_t(b)];
      for (int32_t s = 0; s < array->count; ++s) {
        Esta_AllStats &band = array->stacks[s]->bands[b];
        Esta_Histogram *empty =
            esta_HistogramCreate(layerHistogram.binFunction->numBins, layerHistogram.binFunction, &inner);
        if (!empty) {
          lower::ReportChained(err, inner, reporter, 11, "Error reported from esta_HistogramCreate");
          return -1;
        }
        esta_HistogramDelete(band.histogram, nullptr);
        band.histogram = empty;
      }
    }
    // Comes after the histograms are swapped in, so that the accumulation starts from an array
    // initialised with its final histograms.
    if (erga_InitStatsStackArray(array.get(), &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 11, "Error reported from erga_InitStatsStackArray");
      return -1;
    }
  }
  if (!apply(emsc_AddressOf_erga_AoiFeatAccumClassStats())) return -1;

  for (int32_t s = 0; s < set->sigcount; ++s) {
    if (esta_AllStatsStackFinish(array->stacks[s], &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 12, "Error returned from esta_AllStatsStackFinish");
      return -1;
    }
    // Trimming is asked for only with stored binning, where each class started with the bins of
    // the whole layer. Install nulls stacks[s], so the array no longer holds what the signature
    // now owns.
    if (!Install(esig::SignatureAt(set, s), array->stacks[s], !computed, reporter, err)) return -1;
  }
  stack.reset();
  return 0;
}

} // namespace

extern "C" {

int32_t esig_DeriveStatsFromLayer(const char *imageName, const char *classImageName, Esig_SignatureArray *set,
                                  const Egda_BaseData *classTable, int32_t, Eaoi_AreaOfInterest *aoi,
                                  Emet_MeterInfo *meter, Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // __func__ is evaluated here so that reports carry this function's name. The unnamed integer
  // parameter is ignored.
  return DeriveStats({__func__, false, nullptr}, imageName, classImageName, set, classTable, aoi, meter, init, err);
} TAVIRON_GUARD(err, -1)

int32_t esig_DeriveStatsFromLayerWithPoly(const char *imageName, const char *classImageName,
                                          const Efga_Polynomial *polynomial, Esig_SignatureArray *set,
                                          const Egda_BaseData *classTable, int32_t, Eaoi_AreaOfInterest *aoi,
                                          Emet_MeterInfo *meter, Eint_InitToolkitData *init,
                                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null polynomial is accepted: the bands are then read as they are, still without comparing
  // map information.
  return DeriveStats({__func__, true, polynomial}, imageName, classImageName, set, classTable, aoi, meter, init, err);
} TAVIRON_GUARD(err, -1)

int32_t esig_SignatureSetStatistics(Esig_Signature *signature, int32_t pixelCount, const double *minima,
                                    const double *maxima, const double *means, const double *const *covariance,
                                    Esta_Histogram *const *histograms, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null histograms array is allowed and means that no band keeps one. The rows of covariance
  // are not checked one by one, so the caller must supply bandcount rows of bandcount values.
  if (!signature || signature->bandcount < 1 || !minima || !maxima || !means || !covariance) {
    lower::Report(err, __func__, 1, "Error - invalid signature or statistics");
    return -1;
  }
  const int32_t n = signature->bandcount;
  lower::CalleeReport inner;
  // Statistics are attached only after they have been initialised, so a failure leaves the
  // signature without any. An inverse covariance held without statistics cannot belong to the new
  // ones and is dropped.
  if (!signature->stats) {
    lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> made(esta_AllStatsStackCreate(n, 0, nullptr, &inner));
    if (!made || esta_AllStatsStackInit(made.get(), &inner) != 0) {
      lower::ReportCallee(err, inner, __func__, 2, "esta_AllStatsStackCreate");
      return -1;
    }
    signature->stats = made.release();
    egda_BaseDataDelete(signature->inverseCovariance, nullptr);
    signature->inverseCovariance = nullptr;
  }
  Esta_AllStatsStack &stats = *signature->stats;
  // The caller's arrays hold bandcount entries: statistics held for another number of bands would
  // be filled past their records and covariance, or read past the arrays.
  const Egda_BaseData *held = stats.covariance;
  if (stats.count != n || (held && (held->pixelType != EGDA_TYPE_F64 || held->rows != n || held->columns != n))) {
    lower::Report(err, __func__, 1, "Error - the statistics of %s hold %d bands, the signature %d",
                  signature->name ? signature->name : "", stats.count, n);
    return -1;
  }
  for (int32_t i = 0; i < n; ++i) {
    Esta_Statistics &st = stats.bands[i].statistics;
    st.minimum = minima[i];
    st.maximum = maxima[i];
    st.mean = means[i];
    // The standard deviation is derived from the diagonal and not passed in: a variance of 6.25
    // gives 2.5.
    st.stddev = std::sqrt(covariance[i][i]);
    // Statistics without a covariance matrix take only the per-band values; the off-diagonal
    // entries are then not kept.
    if (stats.covariance)
      for (int32_t j = 0; j < n; ++j) lower::At<double>(*stats.covariance, i, j) = covariance[i][j];
  }
  // The count is stored in the first band's record only; the other bands' pixelCount fields are
  // not written here.
  stats.bands[0].pixelCount = pixelCount;
  // Has to follow the loop above, which writes the covariance being inverted. No step here derives
  // new limits from the minima and maxima.
  esig_SignatureCovarianceInvert(signature, nullptr);
  signature->hist_flag = histograms ? 1 : 0;
  for (int32_t i = 0; i < stats.count; ++i) {
    Esta_AllStats &band = stats.bands[i];
    // The flag is tested first, which keeps a null histograms array from being indexed. If 4 bands
    // are given and entry 2 is null, bands 0 and 1 receive copies, bands 2 and 3 end up without,
    // and the flag finishes at 0.
    if (signature->hist_flag && histograms[i]) {
      // The band's present histogram is handed in as the destination, and the returned pointer is
      // what the band holds from here on.
      Esta_Histogram *copy = esta_HistogramCopy(histograms[i], band.histogram, &inner);
      if (!copy) {
        lower::ReportCallee(err, inner, __func__, 3, "esta_HistogramCopy");
        return -1;
      }
      band.histogram = copy;
      continue;
    }
    // From the first band without one on, no band keeps a histogram.
    signature->hist_flag = 0;
    esta_HistogramDelete(band.histogram, nullptr);
    band.histogram = nullptr;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t esig_SignatureHistogramReduce(Esig_Signature *signature, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Having nothing to trim counts as success, a null signature included.
  if (!signature || !signature->hist_flag || !signature->stats) return 0;
  // Bands are trimmed independently. If one fails, those before it stay trimmed and the rest keep
  // their old bins; calling again passes over the bands already starting at their minimum.
  for (int32_t b = 0; b < signature->stats->count; ++b)
    if (!ReduceBand(signature->stats->bands[b], __func__, err)) return -1;
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
