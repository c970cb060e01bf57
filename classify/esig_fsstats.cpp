// Signature statistics from a feature-space area: the pixels of an image whose values in the
// pair's two bands fall inside the signature's feature-space area of interest.
#include <cmath>
#include <string>
#include <vector>

#include "eaoi.h"
#include "ecls.h"
#include "efio.h"
#include "eirf.h"
#include "emsc.h"
#include "erga.h"
#include "esig.h"
#include "efsp_internal.h"
#include "esig_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace esig = taviron::esig;

namespace {

// Computes a signature's per-band statistics and histograms from the image pixels that its
// feature-space area selects. FeatureSpaceMask renders the area once into a memory mask; Walk then
// steps through the image in blocks, and for each block the mask is carried over to image pixels
// and limits what is accumulated. Bands whose histogram bins need the band's range wait for a
// second walk over the same blocks. Results gather in a separate stats object, which replaces the
// signature's own only after both walks have succeeded; histogram reduction, covariance inversion
// and limits follow in that order.
constexpr const char *kReporter = "eimg_LayerStackComputeAllStatsStack";

using RectStack = lower::Owned<Egda_BaseDataStack, eimg_PixelRectStackDelete>;
using Stats = lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete>;

// The feature-space mask of the signature's area in its pair's space, read whole from a
// temporary image that is removed afterwards; null with a report.
Egda_BaseData *FeatureSpaceMask(const Esig_Signature *signature, Eint_InitToolkitData *init, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::Owned<char, emsc_HeapFree> temporary(efio_TempNameInTmpdir("EIMG_"));
  if (!temporary) {
    lower::Report(err, kReporter, 2, "Error return from ecls_FeatureSpaceAoiMaskFile");
    return nullptr;
  }
  const std::string layerName = lower::Format("%s(:Layer_%d)", temporary.get(), 1);
  // The mask image is the call's own: it goes with the call.
  struct Remove {
    // Holds a reference, so layerName must outlive this guard; it is declared earlier and is
    // therefore destroyed later.
    const std::string &name;
    ~Remove() { eimg_FileDestroy(name.c_str(), nullptr); }
  } remove{layerName};
  // The guard above is already in place here, so the cleanup also runs when creating the mask file
  // fails. The layer opened below is declared after the guard, so it is released before the file
  // is destroyed.
  const Efsp_Pair *pair = signature->featurePair;
  if (ecls_FeatureSpaceAoiMaskFile(layerName.c_str(), signature->featureAoi, nullptr, 0, pair, pair->mapinfo, init,
                                   &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Error return from ecls_FeatureSpaceAoiMaskFile");
    return nullptr;
  }
  lower::LayerPtr layer(eimg_LayerOpen(layerName.c_str(), init, &inner, 0));
  if (!layer) {
    lower::ReportChained(err, inner, kReporter, 3, "Error return from eimg_LayerOpen");
    return nullptr;
  }
  lower::PixelRectPtr mask(eimg_PixelRectCreate(layer->width, layer->height, EGDA_TYPE_U8, &inner));
  if (!mask) {
    lower::ReportChained(err, inner, kReporter, 4, "Error return from eimg_PixelRectCreate");
    return nullptr;
  }
  if (eimg_LayerRead(layer.get(), 0, 0, layer->width, layer->height, mask.get(), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 5, "Error return from eimg_LayerRead");
    return nullptr;
  }
  // The caller takes ownership. The pixels are in memory by now, so the mask stays usable after
  // the temporary image is gone.
  return mask.release();
}

// The upper-left width x height of a raster, sharing its pixels.
Egda_BaseData View(const Egda_BaseData &whole, int32_t width, int32_t height) {
  // All fields not set below keep the values of the whole raster. A 64 x 64 buffer viewed as 10 x
  // 64 gets a count of 640. With ownsData at 0 the view does not claim the pixels, so it must not
  // be used after the whole raster is released.
  Egda_BaseData part = whole;
  part.rows = height;
  part.columns = width;
  part.count = width * height;
  part.ownsData = 0;
  return part;
}

// Walks the blocks of the area: visit(x, y, width, height) for each; false stops the walk.
struct Area {
  int32_t x0, y0, x1, y1; // x from x0 while below x1, likewise y
};

// (The steps are counted in 64 bits: the step past the last block of an area that ends near
// 2^31 leaves the 32.)
template <class Visit> bool Walk(const Area &area, const Eimg_Layer &layer, Visit visit) {
  // Blocks start at the area's corner, not on multiples of the block size: with x0 = 5, x1 = 130
  // and a block width of 64, the columns are 5 and 69. An empty area gives no visit and still
  // returns true.
  for (int64_t row = area.y0; row < area.y1; row += layer.blockHeight)
    for (int64_t column = area.x0; column < area.x1; column += layer.blockWidth) {
      const auto x = static_cast<int32_t>(column), y = static_cast<int32_t>(row);
      // The size is cut at the layer's edge to keep the read inside the image: in a layer 200
      // wide, a block 64 wide that starts at 192 is 8 wide. The area's x1 and y1 bound only where
      // a block may start.
      if (!visit(x, y, std::min(layer.blockWidth, layer.width - x), std::min(layer.blockHeight, layer.height - y)))
        return false;
    }
  return true;
}

} // namespace

// Returns 0 on success, 1 when the user cancels and -1 on failure. Cancelling adds no report and
// leaves the signature as it was.
extern "C" int32_t esig_SignatureStatsComputeFromFS(Eimg_LayerStack *stack, Esig_Signature *signature,
                                                    Emet_MeterInfo *meter, Eint_InitToolkitData *init,
                                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Later code relies on these checks: layers[0] is used without a test, and both pair bands must
  // index the stack from zero, so 4 bands allow 0 to 3.
  if (!signature || !signature->featureAoi || !signature->featurePair || !stack || stack->count < 1 ||
      stack->count != signature->bandcount ||
      signature->featurePair->xband < 0 || signature->featurePair->yband < 0 ||
      signature->featurePair->xband >= stack->count || signature->featurePair->yband >= stack->count) {
    lower::Report(err, kReporter, 1, "Error - invalid signature");
    return -1;
  }
  const char *name = signature->name ? signature->name : "";
  const std::string task = std::string("Computing ") + name;
  emet_MeterInfoChangeTaskName(meter, task.c_str(), nullptr);
  emet_MeterInfoSet(meter, 0.0, 100.0, nullptr);
  emet_MeterInfoPrint(meter, 0.0, nullptr);

  lower::CalleeReport inner;
  lower::PixelRectPtr fsMask(FeatureSpaceMask(signature, init, err));
  // FeatureSpaceMask has already written its report to err, so none is added here.
  if (!fsMask) return -1;
  const int32_t bands = stack->count;
  Stats stats(esta_AllStatsStackCreate(bands, 0, nullptr, &inner));
  if (!stats || esta_AllStatsStackInit(stats.get(), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function esta_AllStatsStackCreate");
    return -1;
  }
  // Histograms: the stored bins, else the default bins of an integer layer; the others after the
  // first pass, from the band's range.
  std::vector<int32_t> later;
  for (int32_t b = 0; b < bands; ++b) {
    Eimg_Layer *layer = stack->layers[b];
    // No report is taken, because a layer without a stored histogram is not an error: it falls
    // through to the cases below.
    lower::HistogramPtr stored(eimg_HistogramRead(layer, nullptr, 0, -1, nullptr));
    Esta_AllStats &band = stats->bands[b];
    if (stored && stored->binFunction) {
      if (!(band.histogram = esta_HistogramCreate(stored->binFunction->numBins, stored->binFunction, &inner))) {
        lower::ReportChained(err, inner, kReporter, 5, "Error reported by function esta_HistogramCreate");
        return -1;
      }
    } else if (layer->pixelType < EGDA_TYPE_U16) {
      if (!(band.histogram = erga_CreateDefaultHistogramStructure(layer, nullptr, nullptr, &inner))) {
        lower::ReportChained(err, inner, kReporter, 6, "Error reported by function erga_CreateDefaultHistogramStructure");
        return -1;
      }
    } else {
      later.push_back(b);
    }
  }
  const Eimg_Layer &first = *stack->layers[0];
  // One buffer per band, sized by the first layer's block and reused for every block. The first
  // layer also sets the extent and step of both walks.
  RectStack pixels(eimg_PixelRectStackCreate(bands, first.blockWidth, first.blockHeight, EGDA_TYPE_F64, &inner));
  if (!pixels) {
    lower::ReportChained(err, inner, kReporter, 8, "Error reported by function eimg_PixelRectStackCreate");
    return -1;
  }
  lower::PixelRectPtr mask(eimg_PixelRectCreate(first.blockWidth, first.blockHeight, EGDA_TYPE_U8, &inner));
  if (!mask) {
    lower::ReportChained(err, inner, kReporter, 10, "Error reported by function eimg_PixelRectStackCreate");
    return -1;
  }
  Area area{0, 0, first.width, first.height};
  if (first.aoi) {
    lower::RectanglePtr box(eaoi_FindAoiBoundingBox(stack->layers[0], &inner));
    if (!box) {
      lower::ReportChained(err, inner, kReporter, 11, "Error reported by function eaoi_FindAoiBoundingBox");
      return -1;
    }
    using taviron::efsp::PixelEdge;
    // The box's right and bottom are the last pixels inside, while x1 and y1 are exclusive, hence
    // the + 1. Rounding goes outwards: before PixelEdge, a left of 10.7 becomes 10 and a right of
    // 99.5 becomes 101.
    area.x0 = PixelEdge(std::floor(box->left), 0, first.width, first.width);
    area.y0 = PixelEdge(std::floor(box->top), 0, first.height, first.height);
    area.x1 = PixelEdge(std::ceil(box->right + 1), 0, first.width, 0);
    area.y1 = PixelEdge(std::ceil(box->bottom + 1), 0, first.height, 0);
  }
  // Progress counts a block once per band in the first walk and once per late band in the second.
  // With 6 bands, 2 of them late, that makes 8 passes, so the first walk ends near 75 percent.
  const double passes = bands + double(later.size());
  // The floor of 1 keeps the division in progress valid when the area is empty.
  const double total = std::max(1.0, double(area.x1 - area.x0 + 1) * double(area.y1 - area.y0 + 1) * passes);
  double done = 0;

  // The views of one block and its mask of the pixels inside the feature-space area.
  std::vector<Egda_BaseData> views(static_cast<std::size_t>(bands));
  std::vector<Egda_BaseData *> viewPointers(static_cast<std::size_t>(bands));
  // Points into viewPointers, which must not be resized from here on.
  Egda_BaseDataStack blockStack{bands, 0, viewPointers.data()};
  Egda_BaseData maskView{};
  bool cancelled = false;
  // Fills the shared views and maskView for one block; both walks must call it before they use
  // either. It reports its own failures, so callers just stop.
  auto readBlock = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    if (eimg_LayerStackRead(stack, x, y, w, h, pixels.get(), &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 18, "Error reported by function eimg_LayerStackRead");
      return false;
    }
    for (int32_t b = 0; b < bands; ++b) {
      views[std::size_t(b)] = View(*pixels->layers[b], w, h);
      viewPointers[std::size_t(b)] = &views[std::size_t(b)];
    }
    maskView = View(*mask, w, h);
    // The mask buffer still holds the previous block's result, so it is cleared before the new one
    // is worked out.
    erga_MaskSetToFalse(&maskView, nullptr);
    if (efsp_FSMaskToImageMaskBlock(&blockStack, &maskView, fsMask.get(), signature->featurePair, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 18, "Error reported by function efsp_FSMaskToImageMaskBlock");
      return false;
    }
    return true;
  };
  auto progress = [&](double pixelsOfBlock) {
    if (emet_MeterCancelQuery(meter, nullptr)) {
      // Walk returns false for a cancel and for an error alike; this flag tells them apart
      // afterwards.
      cancelled = true;
      return false;
    }
    done += pixelsOfBlock;
    emet_MeterInfoPrint(meter, 100.0 * done / total, nullptr);
    return true;
  };

  Egda_BaseDataStack *blockStacks[] = {&blockStack};
  const bool firstPass = Walk(area, first, [&](int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!readBlock(x, y, w, h)) return false;
    for (int32_t b = 0; b < bands; ++b)
      if (!progress(double(w) * h)) return false;
    const Egda_ArgumentList list{1, blockStacks, &maskView};
    if (esta_AllStatsAccumulate(stats.get(), &list, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 18, "Error reported by function esta_AllStatsAccumulate");
      return false;
    }
    return true;
  });
  // Tested before firstPass, since a cancelled walk also counts as an unfinished one.
  if (cancelled) return 1;
  if (!firstPass) return -1;
  if (esta_AllStatsStackFinish(stats.get(), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 27, "Error reported by function esta_AllStatsStackFinish");
    return -1;
  }
  // Band 0 answers for the whole stack because all bands are accumulated under the same mask.
  if (!(stats->bands[0].pixelCount > 0)) {
    lower::Report(err, kReporter, 31, "No image pixels found for: %s", name);
    return -1;
  }
  if (!later.empty()) {
    for (int32_t b : later) {
      Esta_AllStats &band = stats->bands[b];
      // Unlike the call before the first walk, this one passes the band's finished statistics,
      // from which the bins take their range.
      if (!(band.histogram = erga_CreateDefaultHistogramStructure(stack->layers[b], nullptr, &band.statistics, &inner))) {
        lower::ReportChained(err, inner, kReporter, 19, "Error reported by function erga_CreateDefaultHistogramStructure");
        return -1;
      }
    }
    // The pixels were not kept, so the blocks are read and masked again. Only the late bands are
    // accumulated; the others got their histograms in the first walk and would be counted twice.
    const bool secondPass = Walk(area, first, [&](int32_t x, int32_t y, int32_t w, int32_t h) {
      if (!readBlock(x, y, w, h)) return false;
      for (int32_t b : later) {
        if (!progress(double(w) * h)) return false;
        if (erga_AoiFeatRasterAccumHistogram(stats->bands[b].histogram, &views[std::size_t(b)], &maskView, &inner) != 0) {
          lower::ReportChained(err, inner, kReporter, 26, "Error reported by function erga_AoiFeatRasterAccumHistogram");
          return false;
        }
      }
      return true;
    });
    if (cancelled) return 1;
    if (!secondPass) return -1;
    if (esta_AllStatsStackFinish(stats.get(), &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 27, "Error reported by function esta_AllStatsStackFinish");
      return -1;
    }
  }

  // Install: the signature changes only now.
  esta_AllStatsStackDelete(signature->stats, nullptr);
  // Ownership moves to the signature, so the error returns below no longer free the new
  // statistics; they stay installed.
  signature->stats = stats.release();
  signature->hist_flag = 1;
  if (esig_SignatureHistogramReduce(signature, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 12, "Error reported by function esig_SignatureHistogramReduce");
    return -1;
  }
  signature->stats_current = 1;
  // The result is not tested: a failed inversion does not fail the call.
  esig_SignatureCovarianceInvert(signature, nullptr);
  // Runs last because the limits are derived from the statistics just installed.
  if (!esig::LimitsFromStatistics(signature)) {
    lower::Report(err, kReporter, 4, "Error reported by function egda_BaseDataCopy");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)
