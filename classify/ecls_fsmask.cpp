// Feature-space mask files: the feature-space areas of interest of signatures burnt into u8 grids,
// one file per band pair, each cell holding the class value of the area that covers it.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ecls.h"
#include "ecls_internal.h"
#include "efio.h"
#include "efsp_internal.h"
#include "egda_pixel.h"
#include "eirf.h"
#include "emsc.h"
#include "erga.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using taviron::ecls::SignatureAt;

namespace {

using Area = lower::Owned<Eaoi_AreaOfInterest, eaoi_AreaOfInterestDelete>;

// At most this many signatures share one mask file (values 1 to 254, 255 marks conflicts).
constexpr int32_t kSignaturesPerFile = 255;

// The largest value a cell of the pixel type holds, up to the 255 of a mask byte.
int32_t LargestCell(int32_t pixelType) {
  // Starts at the limit of a mask byte and is only lowered. A pixel type whose top is 15 gives 15,
  // one whose top is 65535 leaves 255, and types numbered above EGDA_TYPE_S32 are not asked and
  // leave 255 too.
  double top = 255;
  lower::DispatchPixelType(pixelType, [&](auto type) {
    constexpr int32_t kType = decltype(type)::value;
    if constexpr (kType <= EGDA_TYPE_S32) top = std::min(top, lower::TopOf<kType>());
  });
  return static_cast<int32_t>(top);
}

// Burns object `i` of the area into the image buffer with the value, through the layer.
bool BurnObject(Eimg_Layer *layer, const Eaoi_AoiObject *object, Egda_BaseData *image, Egda_BaseData *render,
                int32_t value, int32_t conflict, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // A wrapper of its own per object: the layer's render context follows the area it is given.
  Area wrapper(eaoi_AreaOfInterestCreate(0, &inner));
  if (!wrapper || eaoi_AddAoiObject(wrapper.get(), object, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 10, "Error reported from eaoi_AreaOfInterestCreate");
    return false;
  }
  if (eimg_LayerChangeOptions(layer, &inner, EIMG_OPTION_AOI, wrapper.get(), 0) != 0) {
    lower::ReportChained(err, inner, reporter, 11, "Error reported from eimg_LayerChangeOptions");
    return false;
  }
  // From here on failures fall through instead of returning, because the layer still refers to
  // wrapper and has to let go of it before wrapper is destroyed.
  bool ok = false;
  {
    lower::RectanglePtr box(eaoi_FindAoiBoundingBox(layer, &inner));
    if (!box) {
      lower::ReportChained(err, inner, reporter, 12, "Error reported from eaoi_FindAoiBoundingBox");
    } else {
      using taviron::efsp::PixelEdge;
      // The box is widened to whole cells with both ends included: left 2.3 and right 5.6 give
      // columns 2 to 6, so w is 5. The limits let x0 reach width and x1 drop to -1, so a box off
      // the layer can come out empty: on 100 columns, x0 = 100 and x1 = 99 give w = 0.
      const int32_t x0 = PixelEdge(std::floor(box->left), 0, layer->width, layer->width);
      const int32_t y0 = PixelEdge(std::floor(box->top), 0, layer->height, layer->height);
      const int32_t x1 = PixelEdge(std::ceil(box->right), -1, layer->width - 1, -1);
      const int32_t y1 = PixelEdge(std::ceil(box->bottom), -1, layer->height - 1, -1);
      const int32_t w = x1 - x0 + 1, h = y1 - y0 + 1;
      // The render buffer is shared by the objects of the area. Without this, cells left by the
      // previous object would be burnt again with this one's value.
      if (erga_MaskSetToFalse(render, &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 13, "Error reported from erga_MaskSetToFalse");
      } else if (w > 0 && h > 0 && eaoi_LayerAoiRender(layer, x0, y0, w, h, render, &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 14, "Error reported from eaoi_LayerAoiRender");
      } else {
        // The render buffer starts at the corner of the box, the image at the corner of the layer:
        // with x0 = 20 and y0 = 10, render cell (1, 2) is image cell (11, 22). An empty box passes
        // the loops without a step and still counts as burnt.
        for (int32_t i = 0; i < h; ++i)
          for (int32_t j = 0; j < w; ++j)
            if (lower::At<uint8_t>(*render, i, j))
              taviron::efsp::Mark(lower::At<uint8_t>(*image, y0 + i, x0 + j), value, conflict);
        ok = true;
      }
    }
  }
  // The wrapper goes with this call: take it off the layer first.
  eimg_LayerChangeOptions(layer, nullptr, EIMG_OPTION_AOI, nullptr, 0);
  return ok;
}

} // namespace

extern "C" {

int32_t ecls_FeatureSpaceAoiMaskFile(const char *fileName, Eaoi_AreaOfInterest *aoi, const int32_t *values,
                                     int32_t conflict, const Efsp_Pair *pair, const Eprj_MapInfo *mapInfo,
                                     Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fileName) return lower::Report(err, __func__, 1, "Error - Invalid filename"), -1;
  if (!pair) return lower::Report(err, __func__, 2, "Error - Invalid pair specification"), -1;
  if (!aoi) return lower::Report(err, __func__, 3, "Error - Invalid AOI"), -1;
  // Nothing to burn is a success, and it is settled before a file is opened or made.
  if (aoi->numobjects < 1) return 0;
  // A cell is a byte: a value it cannot hold would be burnt as another class.
  if (conflict < 0 || conflict > 255)
    return lower::Report(err, __func__, 17, "Error - Conflict value %d does not fit a mask cell (0 to 255)", conflict),
           -1;
  for (int32_t i = 0; values && i < aoi->numobjects; ++i)
    if (values[i] < 0 || values[i] > 255)
      return lower::Report(err, __func__, 17, "Error - Value %d of object %d does not fit a mask cell (0 to 255)",
                           values[i], i + 1),
             -1;
  lower::CalleeReport inner;
  // A file this call makes goes again when the burning gives up.
  lower::MadeFile made(fileName);
  // A failure to open is taken to mean that there is no layer yet: its report is dropped and
  // creation is tried, whose own failure is the one the caller sees.
  lower::LayerPtr layer(eimg_LayerOpen(fileName, init, &inner, 0));
  if (!layer) {
    inner.Drop();
    layer.reset(
        eimg_LayerCreate(fileName, EIMG_THEMATIC, EGDA_TYPE_U8, pair->width, pair->height, init, &inner, 0));
    if (!layer)
      return lower::ReportChained(err, inner, __func__, 4, "Error reported from eimg_LayerCreate"), -1;
  }
  // This matters for a layer that was already there, since a new one is made with the pair's size.
  if (layer->width != pair->width || layer->height != pair->height)
    return lower::Report(err, __func__, 6, "Error - Layer dimensions do not match pair"), -1;
  // An existing layer keeps its pixel type: a value its cells cannot hold would be stored as
  // another class's.
  int32_t largest = conflict;
  // The conflict value counts even if no objects overlap. With values 3 and 7 and conflict 255 the
  // largest is 255, so a layer whose cells hold at most 15 is refused; with conflict 10 it is
  // accepted. Without values, objects burn as 1.
  for (int32_t i = 0; i < aoi->numobjects; ++i) largest = std::max(largest, values ? values[i] : 1);
  if (largest > LargestCell(layer->pixelType))
    return lower::Report(err, __func__, 18, "Error - Value %d does not fit a cell of the mask layer's pixel type %d",
                         largest, layer->pixelType),
           -1;
  // Only a layer that is burnt takes the map information: a refused one stays as it was.
  if (mapInfo && eimg_MapInfoWrite(layer.get(), mapInfo, &inner) != 0)
    return lower::ReportChained(err, inner, __func__, 5, "Error reported from eimg_MapInfoWrite"), -1;
  // Collects the burnt objects in memory. The layer's earlier cells are not read into it, and the
  // write below covers the whole layer, so an existing mask is replaced rather than added to.
  lower::MatrixPtr image(
      egda_BaseDataCreate(layer->height, layer->width, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
  if (!image)
    return lower::ReportChained(err, inner, __func__, 7, "Error reported from egda_BaseDataCreate"), -1;
  lower::MatrixPtr render(
      egda_BaseDataCreate(layer->height, layer->width, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
  if (!render)
    return lower::ReportChained(err, inner, __func__, 8, "Error reported from egda_BaseDataCreate"), -1;
  for (int32_t i = 0; i < aoi->numobjects; ++i)
    if (!BurnObject(layer.get(), aoi->objects[i], image.get(), render.get(), values ? values[i] : 1, conflict,
                    __func__, err))
      return -1;
  if (eimg_LayerWrite(layer.get(), 0, 0, layer->width, layer->height, image.get(), &inner) != 0)
    return lower::ReportChained(err, inner, __func__, 15, "Error reported from eimg_LayerWrite"), -1;
  // The cells are written at this point. If the close fails the call still returns -1, but the
  // file stays.
  made.Keep();
  eimg_LayerClose(layer.release(), &inner);
  if (inner) return lower::ReportChained(err, inner, __func__, 16, "Error reported from eimf_LayerClose"), -1;
  return 0;
}
TAVIRON_GUARD(err, -1)

Estr_StringList *ecls_FeatureSpaceAoiMaskFileFromSigs(const Esig_SignatureArray *set, int32_t conflict,
                                                      Efsp_PairList **pairs, const Esel_Selection *selection,
                                                      Eint_InitToolkitData *init,
                                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t n = set ? std::max(set->sigcount, 0) : 0;
  // The pair is borrowed from a signature of the set, so it is copied before it is handed out.
  struct MaskFile {
    std::string name;
    const Efsp_Pair *pair;
  };
  std::vector<MaskFile> files;
  // Marks signatures that are settled, whether they joined a file or have no feature-space area to
  // burn.
  std::vector<bool> taken(static_cast<std::size_t>(n), false);
  lower::Owned<int32_t, emsc_HeapFree> order(n > 0 ? esig_OrderLookupCompute(set) : nullptr);
  if (n > 0 && !order) return lower::Report(err, __func__, 1, "Cannot allocate memory for infolist"), nullptr;
  const auto selected = [&](int32_t s) { return !selection || esel_SelectionIsSet(selection, s); };
  // Files made so far are removed when a later one fails.
  const auto fail = [&]() -> Estr_StringList * {
    // Reports of the removal are discarded, so err keeps the failure that led here.
    for (const MaskFile &f : files) eimg_FileDestroy(f.name.c_str(), nullptr);
    return nullptr;
  };
  lower::CalleeReport inner;
  for (int32_t i = 0; i < n; ++i) {
    // The lookup holds two numbers per signature, the second being its index in the set: position
    // 3 reads element 7.
    const int32_t s = order.get()[2 * i + 1];
    const Esig_Signature *first = SignatureAt(set, s);
    if (!selected(s) || taken[s]) continue;
    taken[s] = true;
    if (!first->featureAoi || !first->featurePair) continue;
    Area area(eaoi_AreaOfInterestCreate(0, &inner));
    if (!area)
      return lower::ReportChained(err, inner, __func__, 4, "Error returned from eaoi_AreaOfInterestCreate"),
             fail();
    std::vector<int32_t> values;
    // Adds a signature's objects to the area and keeps values in step with them, one per object: a
    // signature of value 7 with three objects adds 7, 7, 7. Values above 255 are lowered to 255.
    // The code tells the first signature of a file (5) from later ones (6).
    const auto join = [&](const Esig_Signature *sig, int32_t code) {
      for (int32_t k = 0; k < sig->featureAoi->numobjects; ++k) {
        if (eaoi_AddAoiObject(area.get(), sig->featureAoi->objects[k], &inner) != 0) {
          lower::ReportChained(err, inner, __func__, code, "Error returned from eaoi_AddAoiObject");
          return false;
        }
        values.push_back(std::min(sig->value, 255));
      }
      return true;
    };
    if (!join(first, 5)) return fail();
    int32_t members = 1;
    // Starting after i is enough, since earlier positions are settled or not selected. At the
    // limit the rest stay untaken and begin another file when the outer loop reaches them: 300
    // signatures of one band pair give files of 255 and 45.
    for (int32_t j = i + 1; j < n && members < kSignaturesPerFile; ++j) {
      const int32_t t = order.get()[2 * j + 1];
      const Esig_Signature *sig = SignatureAt(set, t);
      if (!selected(t) || taken[t]) continue;
      if (!sig->featureAoi || !sig->featurePair) {
        taken[t] = true;
        continue;
      }
      // Only the two bands decide which signatures share a file. Its size and map information come
      // from the first signature's pair.
      if (sig->featurePair->xband != first->featurePair->xband ||
          sig->featurePair->yband != first->featurePair->yband)
        continue;
      if (!join(sig, 6)) return fail();
      taken[t] = true;
      ++members;
    }
    lower::Owned<char, emsc_HeapFree> temporary(efio_TempNameInTmpdir("EIMG_"));
    if (!temporary)
      return lower::Report(err, __func__, 7, "Error returned from ecls_FeatureSpaceAoiMaskFile"), fail();
    const std::string name = lower::Format("%s(:Layer_%d)", temporary.get(), 1);
    if (ecls_FeatureSpaceAoiMaskFile(name.c_str(), area.get(), values.data(), conflict, first->featurePair,
                                     first->featurePair->mapinfo, init, &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 7, "Error returned from ecls_FeatureSpaceAoiMaskFile");
      // This file is not in the list yet, so fail would miss it.
      eimg_FileDestroy(name.c_str(), nullptr);
      return fail();
    }
    files.push_back({name, first->featurePair});
  }
  // No signature to burn is not an error: the result is null, err stays clear and *pairs is left
  // alone.
  if (files.empty()) return nullptr;
  lower::StringListPtr names(
      estr_StringListCreate(static_cast<int32_t>(files.size()), &inner));
  lower::Owned<Efsp_PairList, efsp_PairListDelete> list(
      efsp_PairListCreate(static_cast<int32_t>(files.size()), &inner));
  if (!names || !list) return lower::Report(err, __func__, 1, "Cannot allocate memory for infolist"), fail();
  // Both lists are filled by the same index, so name f belongs to pair f.
  for (std::size_t f = 0; f < files.size(); ++f) {
    names->strings[f] = estr_Duplicate(files[f].name.c_str());
    if (!names->strings[f] || !efsp_PairCopy(files[f].pair, list->fspair[f], &inner))
      return lower::Report(err, __func__, 1, "Cannot allocate memory for infolist"), fail();
  }
  // Handed over once nothing can fail any more, so a failed call leaves *pairs as it was. If the
  // caller passes no pairs, the list is deleted on return.
  if (pairs) *pairs = list.release();
  return names.release();
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"
