// Render contexts of an AOI on a raster layer, the transforms between a layer's destination and
// source pixels and between raster AOI layers and their target grid, the projection warning, and
// the boxes of a layer's AOI.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "eaoi_internal.h"
#include "eaoi_render_internal.h"
#include "egda_points.h"
#include "emsc.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace aoi = taviron::aoi;

namespace {

using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;
using Context = lower::Owned<Eaoi_AoiInit, eaoi_AoiInitDestroy>;

// The AOI-to-destination transform: the inverse of the map-to-map form of the destination
// transform on the layer's grid.
_exfr_XForm *AoiToDestination(const Eprj_MapInfo *mapInfo, const _exfr_XForm *destination, const char *reporter,
                              int32_t mtmCode, int32_t invertCode, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The same grid stands at both ends, so the pixel transform is merely restated in map
  // coordinates: it still leads from destination to source, which is why it is inverted below.
  lower::XFormPtr mtm(eaoi_FtfXFormToMtmXForm(&inner, mapInfo, destination, mapInfo));
  if (!mtm) {
    lower::ReportChained(err, inner, reporter, mtmCode, "eaoi_FtfXFormToMtmXForm failed");
    return nullptr;
  }
  // The caller owns the returned transform. Reports go to err under the caller's name and codes,
  // so callers return without adding one of their own.
  _exfr_XForm *inverse = exfr_XFormInvert(mtm.get(), nullptr, &inner);
  if (!inverse) lower::ReportChained(err, inner, reporter, invertCode, "exfr_XFormInvert failed");
  return inverse;
}

// Installs the read transform of each raster member's layer onto the context's grid.
bool InstallReadTransforms(Eaoi_AoiInit *context, const char *reporter, int32_t computeCode, int32_t changeCode,
                           Eerr_ErrorReport **err) {
  for (int32_t i = 0; i < context->numobjects; ++i) {
    Eimg_Layer *layer = context->layers[i];
    // Slots are parallel to the AOI's members; a null one belongs to a member that is not a
    // raster.
    if (!layer) continue;
    lower::CalleeReport inner;
    // Computed from the context's own map information, projection parameters and destinationXForm,
    // so all three have to be in place before this function runs.
    lower::XFormPtr read(eaoi_RasterXFormCompute(&inner, layer, context->mapInfo, context->proParameters,
                                       context->destinationXForm));
    if (!read) {
      lower::ReportChained(err, inner, reporter, computeCode, "eaoi_RasterXFormCompute failed");
      return false;
    }
    // Nearest neighbour hands over the value of one cell unchanged; an interpolating method would
    // blend the values of neighbouring cells into new ones.
    if (eimg_LayerChangeOptions(layer, &inner, EIMG_OPTION_READ_TRANSFORM, read.get(), "Nearest Neighbor", 0) != 0) {
      lower::ReportChained(err, inner, reporter, changeCode, "eimg_LayerChangeOptions failed");
      // Layers handled earlier in the loop keep their new transforms. The context is then of mixed
      // state, and the callers drop it rather than use it.
      return false;
    }
  }
  return true;
}

// Adapts eaoi_AoiInitDestroy to the untyped callback the layer stores. The null written back lands
// in the local pointer, so the layer's own field is not cleared here.
void FreeLayerContext(void *context) {
  auto *c = static_cast<Eaoi_AoiInit *>(context);
  eaoi_AoiInitDestroy(&c);
}

// Tells whether a layer has only the map information of a plain pixel grid. For 100 by 50 pixels
// that is a first centre at (0, 0), a last one at (99, -49), pixels of 1 by 1 and the unknown
// projection. Exact comparison works because these are whole numbers; units are not looked at.
bool IsDefaultMapInfo(const Eprj_MapInfo *m, const Eimg_Layer *layer) {
  if (!m) return true;
  return m->upperLeftCenter->x == 0 && m->upperLeftCenter->y == 0 && m->lowerRightCenter->x == layer->width - 1 &&
         m->lowerRightCenter->y == 1 - layer->height && m->pixelSize->width == 1 && m->pixelSize->height == 1 &&
         m->proName.data && std::strcmp(m->proName.data, eprj_ProjectionNameUnknown()) == 0;
}

// The layer's projection parameters (a copy), or null without a projection.
bool LayerParameters(Eimg_Layer *layer, lower::ProParametersPtr &out, const char *reporter, int32_t code,
                     Eerr_ErrorReport **err) {
  // False means that the projection could not be read. A layer without a projection returns true
  // and leaves out as it was, so callers pass an empty pointer and take null as "no parameters".
  lower::CalleeReport inner;
  Eprj_MapProjection *raw = nullptr;
  if (eimg_LayerMapProjectionRead(layer, &raw, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, code, "eimg_LayerMapProjectionRead failed");
    return false;
  }
  // The projection is freed on return and the parameters found in it belong to it, hence the copy
  // below.
  lower::ProjectionPtr projection(raw);
  if (!projection) return true;
  if (const Eprj_ProParameters *p = eprj_MapProjectionCSRGet(projection.get(), "Eprj_ProParameters"))
    out.reset(eprj_ProParametersCopy(p, nullptr, &inner));
  return true;
}

// The raster layers render their areas of interest through this package from its loading on.
const Eimg_AoiMaskRenderFunction kInstalled [[maybe_unused]] = (eimg_AoiMaskRendererSet(eaoi_LayerAoiRender), nullptr);

} // namespace

// ---- Transforms ----

extern "C" _exfr_XForm *eaoi_LayerAoiDstPixToSrcPixXFormCompute(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The result takes a destination pixel through the layer's read transform and then back through
  // the inverse of the path that leads from the pixels of the map information to the raster,
  // ending in pixels of that map information.
  lower::MapInfoPtr info(eimg_LayerMapInfoGet(layer, &inner));
  if (!info) {
    lower::ReportChained(err, inner, __func__, 475, "eimg_LayerMapInfoGet failed");
    return nullptr;
  }
  // The queried transform stays with the layer, so it is copied. Without one a new transform takes
  // its place, and the composition at the end needs no special case.
  const _exfr_XForm *own = eimg_LayerTransformationQuery(layer);
  lower::XFormPtr t(own ? exfr_XFormCopy(own, nullptr, &inner) : exfr_XFormNew());
  if (!t) {
    lower::ReportChained(err, inner, __func__, own ? 492 : 499, own ? "exfr_XFormCopy failed" : "exfr_XFormNew failed");
    return nullptr;
  }
  _exfr_XForm *rawM = nullptr;
  if (eimg_LayerMapInformationRead(layer, nullptr, nullptr, &rawM, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 508, "eimg_LayerMapInformationRead failed");
    return nullptr;
  }
  lower::XFormPtr m(rawM);
  lower::XFormPtr p(exfr_XFormCreateFromMapInfo(info.get(), 0, &inner));
  if (!p) {
    lower::ReportChained(err, inner, __func__, 516, "exfr_XFormCreateFromMapInfo failed");
    return nullptr;
  }
  // Applied right to left: p takes a pixel of the map information to map coordinates, then m, read
  // with the layer's map information, is applied to those.
  lower::XFormPtr mp(exfr_XFormCompose(m.get(), p.get(), nullptr, &inner));
  if (!mp) {
    lower::ReportChained(err, inner, __func__, 524, "exfr_XFormCompose failed");
    return nullptr;
  }
  // Here the path is needed backward, since t has already arrived at its far end;
  // eaoi_RasterXFormCompute uses the same product forward.
  lower::XFormPtr inverse(exfr_XFormInvert(mp.get(), nullptr, &inner));
  if (!inverse) {
    lower::ReportChained(err, inner, __func__, 532, "exfr_XFormInvert failed");
    return nullptr;
  }
  // t runs first, then the inverse. The caller owns the result.
  _exfr_XForm *result = exfr_XFormCompose(inverse.get(), t.get(), nullptr, &inner);
  if (!result) lower::ReportChained(err, inner, __func__, 542, "exfr_XFormCompose failed");
  return result;
} TAVIRON_GUARD(err, nullptr)

extern "C" _exfr_XForm *eaoi_RasterXFormCompute(Eerr_ErrorReport **err, Eimg_Layer *layer, const Eprj_MapInfo *target,
                                                const Eprj_ProParameters *targetParameters,
                                                const _exfr_XForm *destination) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::MapInfoPtr own(eimg_LayerMapInfoGet(layer, &inner));
  if (!own) {
    lower::ReportChained(err, inner, __func__, 580, "eimg_LayerMapInfoGet failed");
    return nullptr;
  }
  const bool isDefault = IsDefaultMapInfo(own.get(), layer);
  lower::ProParametersPtr parameters;
  // LayerParameters has already reported under this function's name, so nothing is chained.
  if (!LayerParameters(layer, parameters, __func__, 587, err)) return nullptr;
  // Without a target grid, a layer with only default map information is compared as having none,
  // so that two plain pixel grids can match. Any other layer is compared with its real map
  // information, even if the target has none.
  const Eprj_MapInfo *compared = (!target && isDefault) ? nullptr : own.get();
  const int32_t equal = eprj_ProjectionsEqual(target, targetParameters, compared, parameters.get(), &inner);
  // The report is tested before the answer, because a failed comparison must not be taken for a
  // mismatch of the georeferencing.
  if (inner) {
    lower::ReportChained(err, inner, __func__, 599, "eprj_ProjectionsEqual failed");
    return nullptr;
  }
  if (!equal) {
    lower::Report(err, __func__, 602, "Georeferencing mismatch between Raster and Raster AOI");
    return nullptr;
  }
  lower::XFormPtr t;
  if (target) {
    // Leads from pixels of the target grid to pixels of the layer's own grid, which is what the
    // composition with destination and the product mp on either side of it require.
    lower::PolynomialPtr poly(
        eprj_ComputeTransformBetweenMapInfos(target, own.get(), &inner));
    if (!poly) {
      lower::ReportChained(err, inner, __func__, 618, "eprj_ComputeTransformBetweenMapInfos failed");
      return nullptr;
    }
    t.reset(exfr_XFormCreateFromAffinePoly(poly.get(), &inner));
    if (!t) {
      lower::ReportChained(err, inner, __func__, 624, "exfr_XFormCreateFromAffinePoly failed");
      return nullptr;
    }
    if (destination) {
      // destination runs first: destination pixel, target pixel, pixel of the layer. The old t is
      // an input of the composition and is freed by reset only after the new transform exists.
      t.reset(exfr_XFormCompose(t.get(), destination, nullptr, &inner));
      if (!t) {
        lower::ReportChained(err, inner, __func__, 637, "exfr_XFormCompose failed");
        return nullptr;
      }
    }
  } else {
    // Without a target both sides count as one pixel grid, so the destination transform alone does
    // the work of the branch above.
    t.reset(destination ? exfr_XFormCopy(destination, nullptr, &inner) : exfr_XFormNew());
    if (!t) {
      lower::ReportChained(err, inner, __func__, destination ? 651 : 661,
                           destination ? "exfr_XFormCopy failed" : "exfr_XFormNew failed");
      return nullptr;
    }
  }
  _exfr_XForm *rawM = nullptr;
  if (eimg_LayerMapInformationRead(layer, nullptr, nullptr, &rawM, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 676, "eimg_LayerMapInformationRead failed");
    return nullptr;
  }
  lower::XFormPtr m(rawM);
  lower::XFormPtr p(exfr_XFormCreateFromMapInfo(own.get(), 0, &inner));
  if (!p) {
    lower::ReportChained(err, inner, __func__, 684, "exfr_XFormCreateFromMapInfo failed");
    return nullptr;
  }
  // From a pixel of the layer's map information to the map through p, then through m. It is not
  // inverted here, because t ends in those pixels and the path goes on from them.
  lower::XFormPtr mp(exfr_XFormCompose(m.get(), p.get(), nullptr, &inner));
  if (!mp) {
    lower::ReportChained(err, inner, __func__, 691, "exfr_XFormCompose failed");
    return nullptr;
  }
  // The whole chain, read from the right: t, then p, then m. InstallReadTransforms sets the result
  // as the layer's read transform.
  _exfr_XForm *result = exfr_XFormCompose(mp.get(), t.get(), nullptr, &inner);
  if (!result) lower::ReportChained(err, inner, __func__, 700, "exfr_XFormCompose failed");
  return result;
} TAVIRON_GUARD(err, nullptr)

// ---- Contexts ----

extern "C" Eaoi_AoiInit *eaoi_AoiInitCreate(Eaoi_AreaOfInterest *area, const Eprj_MapInfo *mapInfo,
                                            const Eprj_ProParameters *proParameters,
                                            const _exfr_XForm *destination, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // No area gives null without a report, so callers that allow this have to look at the report to
  // recognise a failure.
  if (!area) return nullptr;
  eaoi_RenderHistoryClear(nullptr);
  // The owner destroys the partly built context at each early return, together with the layers
  // opened by then.
  Context context(lower::HeapNew<Eaoi_AoiInit>());
  if (!context) {
    lower::Report(err, __func__, 2047, "No memory");
    return nullptr;
  }
  context->warn = 1;
  // Set before the arrays exist, which is why eaoi_AoiInitDestroy tests both arrays before it
  // indexes them. Together with serialnum it lets CurrentContext see later that the members have
  // changed.
  context->numobjects = area->numobjects;
  context->serialnum = area->serialnum;
  lower::CalleeReport inner;
  // The context keeps its own copies of the map information and projection parameters;
  // eaoi_AoiInitThroughLayer frees the ones it passed as soon as it returns.
  if (mapInfo && !(context->mapInfo = eprj_MapInfoCopy(mapInfo, nullptr, &inner))) {
    lower::ReportChained(err, inner, __func__, 2059, "eprj_MapInfoCopy failed");
    return nullptr;
  }
  if (proParameters && !(context->proParameters = eprj_ProParametersCopy(proParameters, nullptr, &inner))) {
    lower::ReportChained(err, inner, __func__, 2071, "eprj_ProParametersCopy failed");
    return nullptr;
  }
  // An empty AOI still asks for one slot: an allocation of zero bytes may return null, which would
  // be reported as lack of memory.
  const size_t count = static_cast<size_t>(std::max(area->numobjects, 1));
  context->layers = static_cast<Eimg_Layer **>(emsc_HeapMalloc(count * sizeof(Eimg_Layer *)));
  if (!context->layers) {
    lower::Report(err, __func__, 2076, "No memory");
    return nullptr;
  }
  // Without a destination the field stays empty, and eaoi_LayerAoiMapBBoxCompute then leaves the
  // AOI's corners untransformed.
  if (destination) {
    if (!(context->aoiToDestination =
              AoiToDestination(context->mapInfo, destination, __func__, 2098, 2106, err)))
      return nullptr;
  }
  if (!(context->control = eevg_Init(&inner))) {
    lower::ReportChained(err, inner, __func__, 2113, "eevg_Init failed");
    return nullptr;
  }
  context->devices = static_cast<Eevg_DeviceInfo **>(emsc_HeapMalloc(count * sizeof(Eevg_DeviceInfo *)));
  if (!context->devices) {
    lower::Report(err, __func__, 2118, "No memory");
    return nullptr;
  }
  for (int32_t i = 0; i < area->numobjects; ++i) {
    const Eaoi_AoiObject *member = area->objects[i];
    // Members that are drawn get a device here, raster members an open layer in the second loop;
    // both arrays use the member's index.
    if (!member || member->aoitype == EAOI_RASTER_OBJECT) continue;
    Eevg_DeviceInfo *device = eevg_DeviceInfoCreate(nullptr);
    if (!device) {
      lower::Report(err, __func__, 2131, "No memory");
      return nullptr;
    }
    // Drawn straight through the callbacks, line widths in world units, a tile of 64 x 64.
    *device = {0, 0, 0, 3, 0, 64, 64, const_cast<char *>(""), EEVG_PSEUDOCOLOR};
    context->devices[i] = device;
  }
  // Has to come before InstallReadTransforms, which composes this copy into the read transform of
  // each raster member.
  if (destination && !(context->destinationXForm = exfr_XFormCopy(destination, nullptr, &inner))) {
    lower::ReportChained(err, inner, __func__, 2231, "exfr_XFormCopy failed");
    return nullptr;
  }
  for (int32_t i = 0; i < area->numobjects; ++i) {
    const Eaoi_AoiObject *member = area->objects[i];
    if (!member || member->aoitype != EAOI_RASTER_OBJECT) continue;
    auto *info = static_cast<Eaoi_RasterAoiInfo *>(member->info);
    if (!(context->layers[i] = eimg_LayerOpen(info->filename, nullptr, &inner, EIMG_OPTION_INPUT, 0))) {
      lower::ReportChained(err, inner, __func__, 2183, "eimg_LayerOpen failed");
      return nullptr;
    }
    // The size found in the file is written back into the member's own description, so making a
    // context also updates the area.
    info->rows = context->layers[i]->height;
    info->columns = context->layers[i]->width;
  }
  if (!InstallReadTransforms(context.get(), __func__, 2195, 2204, err)) return nullptr;
  // The area just points to the context and does not own it. The pointer is set after the last
  // step that can fail, so it does not refer to a context that is freed on an early return.
  area->renderContext = context.get();
  return context.release();
} TAVIRON_GUARD(err, nullptr)

namespace {

// A context rebuilt for a new destination transform; its member list stays.
bool ResetContext(Eaoi_AreaOfInterest *area, Eaoi_AoiInit *context, const _exfr_XForm *destination,
                  Eerr_ErrorReport **err) {
  // Works on the context in place, keeping its open layers, devices, map information and
  // projection parameters. After a false return some transforms may be new and others old, so the
  // caller has to discard the context.
  constexpr const char *kReporter = "eaoi_AoiInitReset";
  eaoi_RenderHistoryClear(nullptr);
  aoi::ForgetContext(context);
  exfr_XFormFree(&context->aoiToDestination, nullptr);
  if (destination &&
      !(context->aoiToDestination = AoiToDestination(context->mapInfo, destination, kReporter, 2307, 2315, err)))
    return false;
  lower::CalleeReport inner;
  lower::XFormPtr copy;
  // The comma expression stores the copy and then tests it. Without a destination the copy stays
  // null, and null is what destinationXForm receives below.
  if (destination && !(copy.reset(exfr_XFormCopy(destination, nullptr, &inner)), copy)) {
    lower::ReportChained(err, inner, kReporter, 2364, "exfr_XFormCopy failed");
    return false;
  }
  exfr_XFormFree(&context->destinationXForm, nullptr);
  context->destinationXForm = copy.release();
  // Comes after the exchange of destinationXForm, because the read transforms are computed from
  // it.
  if (!InstallReadTransforms(context, kReporter, 2337, 2346, err)) return false;
  area->renderContext = context;
  // Lets eaoi_TestProjections warn again, once, for the renewed context.
  context->warn = 1;
  return true;
}

// The layer's render context, or null when it has none, or had one built for another state of
// its AOI's members: that one is dropped, as members added since would not be drawn and its
// per-member state would stand for other members.
Eaoi_AoiInit *CurrentContext(Eimg_Layer *layer) {
  auto *context = static_cast<Eaoi_AoiInit *>(layer->aoiRenderContext);
  const auto *area = static_cast<const Eaoi_AreaOfInterest *>(layer->aoi);
  // The arrays of the context are indexed by member and have numobjects slots, so with a longer
  // member list the loops over the area would run past their end.
  if (context && area && (context->serialnum != area->serialnum || context->numobjects != area->numobjects)) {
    // Clears the layer's pointer as well, so a caller that goes on to eaoi_AoiInitThroughLayer
    // gets a new context and not a reset. Context pointers read from the layer earlier are invalid
    // after this call.
    eaoi_AoiCloseThroughLayer(layer, nullptr);
    return nullptr;
  }
  return context;
}

} // namespace

// Gives the layer a context for its present transform: a current one is reset, otherwise one is
// built. A layer without an AOI counts as success though nothing is made, so callers must check
// for that themselves.
extern "C" int32_t eaoi_AoiInitThroughLayer(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer || !layer->aoi) return 0;
  auto *area = static_cast<Eaoi_AreaOfInterest *>(layer->aoi);
  eaoi_RenderHistoryClear(nullptr);
  lower::CalleeReport inner;
  // Computed before any context is touched, so a failure here leaves the layer as it was.
  lower::XFormPtr destination(eaoi_LayerAoiDstPixToSrcPixXFormCompute(layer, &inner));
  if (!destination) {
    lower::ReportChained(err, inner, __func__, 411, "eaoi_LayerAoiDstPixToSrcPixXFormCompute failed");
    return -1;
  }
  if (Eaoi_AoiInit *context = CurrentContext(layer)) {
    if (!ResetContext(area, context, destination.get(), &inner)) {
      // A context reset part way holds transforms of two grids: the layer keeps none, and its next
      // render builds one anew (or reports why it cannot).
      eaoi_AoiCloseThroughLayer(layer, nullptr);
      lower::ReportChained(err, inner, __func__, 419, "eaoi_AoiInitReset failed");
      return -1;
    }
    return 0;
  }
  lower::MapInfoPtr info(eimg_LayerMapInfoGet(layer, &inner));
  if (!info) {
    lower::ReportChained(err, inner, __func__, 427, "eimg_LayerMapInfoGet failed");
    return -1;
  }
  lower::ProParametersPtr parameters;
  if (!LayerParameters(layer, parameters, __func__, 432, err)) return -1;
  // Info, parameters and destination are freed when this function returns; the context works on
  // copies of them.
  Eaoi_AoiInit *context = eaoi_AoiInitCreate(area, info.get(), parameters.get(), destination.get(), &inner);
  if (!context) {
    lower::ReportChained(err, inner, __func__, 447, "eaoi_AoiInitCreate failed");
    return -1;
  }
  // The pointer and its free function are set as a pair, so that the layer can release the context
  // without knowing its type.
  layer->aoiRenderContext = context;
  layer->aoiRenderContextFree = FreeLayerContext;
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" Eaoi_AoiInit *eaoi_Init(Eaoi_AreaOfInterest *area, int32_t, const Efga_Polynomial *polynomial,
                                   const Eprj_MapInfo *mapInfo, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::XFormPtr transform;
  if (polynomial && !(transform.reset(exfr_XFormCreateFromAffinePoly(polynomial, &inner)), transform)) {
    lower::ReportChained(err, inner, __func__, 1954, "exfr_XFormCreateFromAffinePoly failed");
    return nullptr;
  }
  // No projection parameters are given, so eaoi_TestProjections returns early for such a context
  // and does not warn.
  Eaoi_AoiInit *context = eaoi_AoiInitCreate(area, mapInfo, nullptr, transform.get(), &inner);
  // Tests the report and not the pointer, because a null area yields a null context without being
  // a failure.
  if (inner) lower::ReportChained(err, inner, __func__, 1963, "eaoi_AoiInitCreate failed");
  return context;
} TAVIRON_GUARD(err, nullptr)

extern "C" void eaoi_AoiInitDestroy(Eaoi_AoiInit **slot) try {
  if (!slot || !*slot) return;
  // The caller's slot is emptied before anything is freed, so it does not hold a dangling pointer
  // afterwards and a second call returns at once.
  Eaoi_AoiInit *context = *slot;
  *slot = nullptr;
  aoi::ForgetContext(context);
  for (int32_t i = 0; i < context->numobjects; ++i) {
    // Either array may still be missing when eaoi_AoiInitCreate gave up early.
    if (context->devices) eevg_DeviceInfoFree(&context->devices[i]);
    if (context->layers && context->layers[i]) {
      lower::CalleeReport inner;
      eimg_LayerClose(context->layers[i], &inner);
      // There is no report to hand back, so a failed close is printed and the remaining members
      // are still released.
      if (inner) eerr_PrintErrorReport(inner.Get(), 0, nullptr);
    }
  }
  exfr_XFormFree(&context->aoiToDestination, nullptr);
  exfr_XFormFree(&context->destinationXForm, nullptr);
  eprj_MapInfoFree(&context->mapInfo);
  eprj_ProParametersFree(&context->proParameters);
  // The arrays go only after the loop above has released what their slots point to.
  emsc_HeapFree(context->devices);
  emsc_HeapFree(context->layers);
  eevg_Free(&context->control, nullptr);
  lower::HeapDelete(context);
} TAVIRON_GUARD_QUIET_VOID

extern "C" void eaoi_AoiInitClose(Eaoi_AoiInit *context, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Destroys through the local copy of the pointer; the caller's own pointer is not cleared and
  // must not be used again.
  eaoi_AoiInitDestroy(&context);
} TAVIRON_GUARD_VOID(err)

extern "C" void eaoi_AoiCloseThroughLayer(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer || !layer->aoiRenderContext) return;
  auto *context = static_cast<Eaoi_AoiInit *>(layer->aoiRenderContext);
  // The area refers to the context made or reset last, which may belong to another layer with the
  // same AOI. The reference is therefore removed only if it is this one.
  if (layer->aoi && static_cast<Eaoi_AreaOfInterest *>(layer->aoi)->renderContext == context)
    static_cast<Eaoi_AreaOfInterest *>(layer->aoi)->renderContext = nullptr;
  // The layer lets go of the context before it is destroyed, so the layer's free function cannot
  // release it a second time.
  layer->aoiRenderContext = nullptr;
  layer->aoiRenderContextFree = nullptr;
  eaoi_AoiInitDestroy(&context);
} TAVIRON_GUARD_VOID(err)

extern "C" void eaoi_TestProjections(const Eaoi_AoiObject *object, Eaoi_AoiInit *context) try {
  // Only an annotation member can be checked, and only if both it and the context carry projection
  // parameters; where one of them is missing, nothing is said.
  if (!context || !context->warn || !object || object->aoitype != EAOI_ANNOTATION_OBJECT || !context->proParameters)
    return;
  const auto *info = static_cast<const Eaoi_AntAoiInfo *>(object->info);
  if (!info || !info->annotation || !info->annotation->proParameters) return;
  // Matching parameters leave warn set, so the members that follow are still tested.
  if (eprj_ProParametersEqual(info->annotation->proParameters, context->proParameters, nullptr)) return;
  Eerr_ErrorReport *warning = eerr_CreateErrorReport(
      "eaoi_TestProjections", 7738, 1, nullptr, "AOI projection and layer projection do not match! Results will be incorrect.");
  // The warning is printed and not returned: rendering goes on.
  eerr_PrintErrorReport(warning, 0, nullptr);
  eerr_DeleteErrorReportEx(&warning);
  // One warning per context is enough; ResetContext sets the flag again.
  context->warn = 0;
} TAVIRON_GUARD_QUIET_VOID

// ---- A layer's AOI ----

extern "C" int32_t eaoi_LayerAoiRender(Eimg_Layer *layer, int32_t x, int32_t y, int32_t width, int32_t height,
                                       Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer || !layer->aoi) return 0;
  lower::CalleeReport inner;
  // A current context is used as it stands; a missing or outdated one is built first.
  // CurrentContext may drop the context, so the pointer is read from the layer only afterward.
  if (!CurrentContext(layer) && eaoi_AoiInitThroughLayer(layer, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 843, "eaoi_AoiInitThroughLayer failed");
    return -1;
  }
  auto *context = static_cast<Eaoi_AoiInit *>(layer->aoiRenderContext);
  // Without map information the mask's origin is simply the pixel position and there is no cell
  // size.
  double origin[2] = {static_cast<double>(x), static_cast<double>(y)};
  const double *cellSize = nullptr;
  if (context->mapInfo) {
    lower::XFormPtr toMap(exfr_XFormCreateFromMapInfo(context->mapInfo, 0, &inner));
    if (!toMap) {
      lower::ReportChained(err, inner, __func__, 858, "exfr_XFormCreateFromMapInfo failed");
      return -1;
    }
    lower::MatrixPtr point(egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
    if (!point) {
      lower::ReportChained(err, inner, __func__, 862, "efga_MatrixCreate failed");
      return -1;
    }
    const lower::PointView p(*point);
    // The pixel's centre is turned into map coordinates. With the first centre at (1000, 2000) and
    // pixels of 30 by 30, pixel (2, 1) lies at (1060, 1970).
    p.Set(0, x, y);
    if (!exfr_Transform(toMap.get(), point.get(), point.get(), &inner)) {
      lower::ReportChained(err, inner, __func__, 872, "exfr_Transform failed");
      return -1;
    }
    origin[0] = p.X(0);
    origin[1] = p.Y(0);
    // Points into the context's map information, so the context has to stay in place while the
    // mask is derived.
    cellSize = &context->mapInfo->pixelSize->width;
  }
  lower::Owned<Eaoi_AoiMask, eaoi_AoiMaskDelete> mask(eaoi_AoiMaskDerive(width, height, cellSize, origin, rect, &inner));
  if (!mask) {
    lower::ReportChained(err, inner, __func__, 880, "eaoi_AoiMaskDerive failed");
    return -1;
  }
  if (eaoi_AoiRender(static_cast<Eaoi_AreaOfInterest *>(layer->aoi), mask.get(), width, height, context, nullptr,
                     &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 885, "eaoi_AoiRender failed");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

namespace {

// The AOI's map box (eaoi_AreaOfInterestMapBBoxCompute), with the box of each raster member that
// has map information widened by how far its pixels reach past their centres beyond half a pixel
// of the grid of the map information: a member of larger cells than the grid's covers the grid's
// pixels under the outer halves of its last pixels, which its centres' box leaves out.
Evec_Bbox *CoveredMapBox(const Eaoi_AreaOfInterest *area, const Eprj_MapInfo *mapInfo, Eerr_ErrorReport **err) {
  // Without map information there is no grid to compare cell sizes with, and the boxes stay as the
  // members give them.
  const Eprj_Size *grid = mapInfo ? mapInfo->pixelSize : nullptr;
  BoxPtr result;
  for (int32_t i = 0; i < area->numobjects; ++i) {
    const Eaoi_AoiObject *member = area->objects[i];
    const aoi::MemberFunctions *kind = member ? aoi::kMemberKinds.Find(member->aoitype) : nullptr;
    if (!kind || !kind->mapBox) continue; // a member without a box leaves the box as it is
    lower::CalleeReport inner;
    BoxPtr box(kind->mapBox(member->info, true, &inner));
    // A null box without a report means that the member has no box and is skipped below; a report
    // ends the whole computation.
    if (inner) {
      lower::PassOn(err, inner);
      return nullptr;
    }
    if (!box) continue;
    const auto *raster =
        member->aoitype == EAOI_RASTER_OBJECT ? static_cast<const Eaoi_RasterAoiInfo *>(member->info) : nullptr;
    const Eprj_Size *cell = raster && raster->mapInfo ? raster->mapInfo->pixelSize : nullptr;
    lower::PointView corners;
    if (cell && grid && lower::ViewPoints(box.get(), corners) && corners.n >= 2) {
      // A cell reaches half its size past its centre, and half a grid pixel of that is already
      // covered by rounding to pixels. Cells of 30 on a grid of 10 leave (30 - 10) / 2 = 10 to add
      // on each side. Sizes are taken without sign.
      const double x = (std::fabs(cell->width) - std::fabs(grid->width)) / 2;
      const double y = (std::fabs(cell->height) - std::fabs(grid->height)) / 2;
      // Cells no larger than the grid's give zero or less, and the box is not shrunk for them.
      if (x > 0) {
        // The view writes straight into the member's box: the first corner moves down and the
        // second up, one axis at a time.
        corners.Set(0, corners.X(0) - x, corners.Y(0));
        corners.Set(1, corners.X(1) + x, corners.Y(1));
      }
      if (y > 0) {
        corners.Set(0, corners.X(0), corners.Y(0) - y);
        corners.Set(1, corners.X(1), corners.Y(1) + y);
      }
    }
    // Folds the member's box into the result by the area's operation. An intersection of disjoint
    // members gives a crossed box, which aoi::PixelBox turns into an empty rectangle.
    Evec_Bbox *folded = eaoi_MapBboxOperation(result.get(), box.get(), area->operation, &inner);
    if (!folded) {
      lower::PassOn(err, inner);
      return nullptr;
    }
    // Only the first folded box is taken over; the loop counts on later folds handing back the box
    // that result already owns.
    if (!result) result.reset(folded);
  }
  // Null when no member had a box. aoi::PixelBox then takes the whole extent of the context's map
  // information.
  return result.release();
}

} // namespace

extern "C" Eirf_Rectangle *eaoi_LayerAoiPixelBBoxCompute(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) {
    lower::Report(err, __func__, 1459, "Args");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (layer->aoi && !CurrentContext(layer) && eaoi_AoiInitThroughLayer(layer, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 1466, "eaoi_AoiInitThroughLayer failed");
    return nullptr;
  }
  auto *context = static_cast<Eaoi_AoiInit *>(layer->aoiRenderContext);
  lower::RectanglePtr rect;
  if (layer->aoi && context) {
    auto *area = static_cast<Eaoi_AreaOfInterest *>(layer->aoi);
    // The projections are checked for all members here, and the flag is then cleared even if
    // nothing was printed, so that rendering with this context does not raise the warning later.
    for (int32_t i = 0; i < area->numobjects; ++i) eaoi_TestProjections(area->objects[i], context);
    context->warn = 0;
    BoxPtr box(CoveredMapBox(area, context->mapInfo, &inner));
    // Decided by the report, since a null box is a valid answer.
    if (inner) {
      lower::ReportChained(err, inner, __func__, 1505, "eaoi_AreaOfInterestMapBBoxCompute failed");
      return nullptr;
    }
    // Uses the mask's edge rule, so that a pixel the mask sets on an exact half is not left out of
    // the rectangle.
    rect.reset(aoi::PixelBox(box.get(), context->mapInfo, true, &inner));
    if (!rect) {
      lower::ReportChained(err, inner, __func__, 1515, "eaoi_MapBBoxConvertToPixelBBox failed");
      return nullptr;
    }
    // Takes the rectangle from the context's grid to the layer's destination pixels. Without a
    // destinationXForm it stays unchanged.
    if (eaoi_PixelBBoxTransform(rect.get(), context->destinationXForm, &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 1523, "eaoi_PixelBBoxTransform failed");
      return nullptr;
    }
    return rect.release();
  }
  rect.reset(eirf_RectangleCreate(0, layer->width, 0, layer->height, &inner));
  if (!rect) {
    lower::ReportChained(err, inner, __func__, 1476, "eirf_RectangleCreate failed");
    return nullptr;
  }
  // There is no context to take the transform from in this branch, so it is computed from the
  // layer.
  lower::XFormPtr destination(eaoi_LayerAoiDstPixToSrcPixXFormCompute(layer, &inner));
  if (!destination) {
    lower::ReportChained(err, inner, __func__, 1481, "eaoi_LayerAoiDstPixToSrcPixXFormCompute failed");
    return nullptr;
  }
  if (eaoi_PixelBBoxTransform(rect.get(), destination.get(), &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 1523, "eaoi_PixelBBoxTransform failed");
    return nullptr;
  }
  return rect.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Eirf_Rectangle *eaoi_FindAoiBoundingBox(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Eirf_Rectangle *rect = eaoi_LayerAoiPixelBBoxCompute(layer, &inner);
  // Adds this function's entry to the chain of reports; the rectangle passes through unchanged and
  // belongs to the caller.
  if (!rect) lower::ReportChained(err, inner, __func__, 1410, "eaoi_LayerAoiPixelBBoxCompute failed");
  return rect;
} TAVIRON_GUARD(err, nullptr)

extern "C" Evec_Bbox *eaoi_LayerAoiMapBBoxCompute(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) {
    lower::Report(err, __func__, 1670, "Args");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (layer->aoi && !CurrentContext(layer) && eaoi_AoiInitThroughLayer(layer, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 1677, "eaoi_AoiInitThroughLayer failed");
    return nullptr;
  }
  // Four corners, because the transform may rotate or shear the box; the result is the upright box
  // around them.
  lower::MatrixPtr points(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!points) {
    lower::ReportChained(err, inner, __func__, 1682, "efga_MatrixCreate failed");
    return nullptr;
  }
  const lower::PointView corners(*points);
  auto *context = static_cast<Eaoi_AoiInit *>(layer->aoiRenderContext);
  // Declared outside the branch that fills it, because transform points to it until the corners
  // are transformed.
  lower::XFormPtr inverse;
  const _exfr_XForm *transform = nullptr;
  // An AOI that covers nothing has a crossed box (an intersection of disjoint members): the box
  // made of its transformed corners is crossed alike, so that it stays empty.
  bool crossedX = false, crossedY = false;
  if (layer->aoi && context) {
    BoxPtr box(eaoi_AreaOfInterestMapBBoxCompute(static_cast<Eaoi_AreaOfInterest *>(layer->aoi), &inner));
    // Here a missing box counts as a failure, while eaoi_LayerAoiPixelBBoxCompute accepts it and
    // takes the whole extent.
    if (!box) {
      lower::ReportChained(err, inner, __func__, 1731, "eaoi_AreaOfInterestMapBBoxCompute failed");
      return nullptr;
    }
    const lower::PointView b(*box);
    // Noted before the transform, since the extent taken later orders each axis and would lose it.
    crossedX = b.X(0) > b.X(1);
    crossedY = b.Y(0) > b.Y(1);
    corners.Set(0, b.X(0), b.Y(0));
    corners.Set(1, b.X(1), b.Y(0));
    corners.Set(2, b.X(1), b.Y(1));
    corners.Set(3, b.X(0), b.Y(1));
    // Borrowed from the context, so it is not freed here. It is null if the context has no
    // destination, and the corners then remain as they are.
    transform = context->aoiToDestination;
  } else {
    lower::MapInfoPtr info(eimg_LayerMapInfoGet(layer, &inner));
    if (!info) {
      lower::ReportChained(err, inner, __func__, 1689, "eimg_LayerMapInfoGet failed");
      return nullptr;
    }
    // The references are valid only while info lives, which is to the end of this branch; the
    // corners take over the values.
    const Eprj_Coordinate &ul = *info->upperLeftCenter, &lr = *info->lowerRightCenter;
    corners.Set(0, ul.x, ul.y);
    corners.Set(1, lr.x, ul.y);
    corners.Set(2, lr.x, lr.y);
    corners.Set(3, ul.x, lr.y);
    lower::XFormPtr destination(eaoi_LayerAoiDstPixToSrcPixXFormCompute(layer, &inner));
    if (!destination) {
      lower::ReportChained(err, inner, __func__, 1703, "eaoi_LayerAoiDstPixToSrcPixXFormCompute failed");
      return nullptr;
    }
    // Rebuilds from the layer what AoiToDestination keeps in a context: the map-to-map form on one
    // grid, inverted below to lead from source to destination.
    lower::XFormPtr mtm(eaoi_FtfXFormToMtmXForm(&inner, info.get(), destination.get(), info.get()));
    if (!mtm) {
      lower::ReportChained(err, inner, __func__, 1712, "eaoi_FtfXFormToMtmXForm failed");
      return nullptr;
    }
    inverse.reset(exfr_XFormInvert(mtm.get(), nullptr, &inner));
    if (!inverse) {
      lower::ReportChained(err, inner, __func__, 1720, "exfr_XFormInvert failed");
      return nullptr;
    }
    transform = inverse.get();
  }
  if (transform && !exfr_Transform(transform, points.get(), points.get(), &inner)) {
    lower::ReportChained(err, inner, __func__, 1753, "exfr_Transform failed");
    return nullptr;
  }
  const aoi::Extent e = aoi::CornersExtent(corners);
  // Restores the crossing on each axis by itself. A box from x = 8 to x = 3 that is not
  // transformed has the extent 3 to 8 and is returned as 8 to 3, still empty.
  Evec_Bbox *result = aoi::NewBox(crossedX ? e.x1 : e.x0, crossedY ? e.y1 : e.y0, crossedX ? e.x0 : e.x1,
                                  crossedY ? e.y0 : e.y1);
  if (!result) lower::Report(err, __func__, 1757, "evec_BboxCreate failed");
  return result;
} TAVIRON_GUARD(err, nullptr)

extern "C" Evec_Bbox *eaoi_FindMapAoiBoundingBox(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Evec_Bbox *box = eaoi_LayerAoiMapBBoxCompute(layer, &inner);
  // Passes the box on as it is, crossed or not, and adds its own entry only on failure.
  if (!box) lower::ReportChained(err, inner, __func__, 1621, "eaoi_LayerAoiMapBBoxCompute failed");
  return box;
} TAVIRON_GUARD(err, nullptr)
