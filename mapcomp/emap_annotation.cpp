// The annotation layer file of a named composition: made empty at the size of the page, or
// copied from a template's.
#include "emap_annotation_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "eant_info.h"
#include "eant_layer.h"
#include "eclb.h"
#include "eevg.h"
#include "efio.h"
#include "egda_points.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "evec.h"
#include "internal.h"
#include "owned_records.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;

constexpr const char *kCreateReporter = "emap_CompositionCreateNewAnnotation";

// Black on a light background, white on a dark one.
int32_t InkOver(const Emap_Color &background) {
  double intensity = 0;
  eclb_RgbToIhs(background.red / 255.0, background.green / 255.0, background.blue / 255.0, &intensity, nullptr,
                nullptr);
  return intensity > 0.5 ? 0 : 255;
}

// The map information of a layer spanning the page, in the page's units.
lower::MapInfoPtr PageMapInfo(double width, double height, const char *units, Eerr_ErrorReport **err) {
  lower::MapInfoPtr info(eprj_MapInfoCreate(err));
  const bool ok = info && eprj_MapInfoProjectionNameSet(info.get(), "Other", err) == 0 &&
                  eprj_MapInfoUpperLeftCenterSet(info.get(), 0, height, err) == 0 &&
                  eprj_MapInfoLowerRightCenterSet(info.get(), width, 0, err) == 0 &&
                  eprj_MapInfoPixelSizeSet(info.get(), 1, 1, err) == 0 &&
                  eprj_MapInfoUnitsSet(info.get(), units, err) == 0;
  if (!ok) {
    if (!*err) lower::Report(err, kCreateReporter, 2, "Out of memory");
    return nullptr;
  }
  return info;
}

// Gives the new layer its map information and box; false with a report in err (never null).
bool SizeLayer(Eant_Layer &layer, double width, double height, const char *units, Eerr_ErrorReport **err) {
  lower::MapInfoPtr info = PageMapInfo(width, height, units, err);
  if (!info) return false;
  eprj_MapInfoFree(&layer.antInfo->mapInfo);
  layer.antInfo->mapInfo = info.release();
  lower::Owned<Evec_Bbox, evec_BboxDelete> box(evec_BboxCreate(err));
  if (!box) {
    if (!*err) lower::Report(err, kCreateReporter, 2, "Out of memory");
    return false;
  }
  const lower::PointView corners(*box);
  corners.Set(0, 0, 0);
  corners.Set(1, width, height);
  eant_SetAntBoundingBox(layer.antInfo, box.get(), err);
  return *err == nullptr;
}

// Creates the empty layer under layerName and writes it; false with a report in err (never null).
bool MakeLayer(const Emap_Composition &composition, Eint_InitToolkitData *toolkit, const std::string &layerName,
               Eerr_ErrorReport **err) {
  lower::Owned<Eevg_Color, eevg_ColorFree> color(eevg_ColorCreate(err));
  if (!color) {
    if (!*err) lower::Report(err, kCreateReporter, 2, "Out of memory");
    return false;
  }
  color->red = color->green = color->blue = InkOver(composition.background);
  // The page is held in metres; the layer's coordinates are those of the composition's units.
  const char *units = *emap::TextOf(composition.units) ? emap::TextOf(composition.units) : "meters";
  double size[2] = {composition.width, composition.height};
  if (!emap::ConvertLengths(size, 2, "meters", units, err)) return false;
  Eant_Layer *layer = eant_LayerNew(toolkit, nullptr, layerName.c_str(), nullptr, color.get(), err);
  if (!layer) return false;
  if (!SizeLayer(*layer, size[0], size[1], units, err)) {
    layer->antInfo->modified = 0;
    eant_LayerClose(layer, nullptr);
    return false;
  }
  layer->antInfo->modified = 1;
  eant_LayerClose(layer, err);
  return *err == nullptr;
}

} // namespace

namespace taviron::emap {

std::string AnnotationLayerName(const char *compositionName) {
  return std::string(compositionName ? compositionName : "") + ".ovr(:Annotation)";
}

bool SetNameBuffer(char *&buffer, const char *text) {
  const std::size_t size = std::strlen(text) + 1;
  if (buffer && size <= kNameBufferSize) {
    std::memmove(buffer, text, size);
    return true;
  }
  char *made = static_cast<char *>(emsc_HeapMalloc(std::max(size, kNameBufferSize)));
  if (!made) return false;
  std::memcpy(made, text, size);
  emsc_HeapFree(buffer);
  buffer = made;
  return true;
}

int32_t CreateNewAnnotation(Emap_Composition *composition, Eint_InitToolkitData *toolkit,
                            Eerr_ErrorReport **err) {
  if (!composition || !composition->annotation || !composition->name || !*composition->name) return 0;
  Emap_AnnotationLayer &annotation = *composition->annotation;
  // The file looked for is the one the layer is named after now, whatever the record named before.
  const std::string file = std::string(composition->name) + ".ovr";
  const std::string layerName = AnnotationLayerName(composition->name);
  if (!SetNameBuffer(annotation.name, layerName.c_str())) {
    lower::Report(err, kCreateReporter, 2, "Out of memory");
    return -1;
  }
  lower::CalleeReport inner;
  if (efio_FileExists(file.c_str(), &inner)) return 0;
  const bool absent = !inner;
  inner.Drop(); // a path that cannot be examined is created: the creation says why it fails
  if (!MakeLayer(*composition, toolkit ? toolkit : eint_GetInit(), layerName, &inner)) {
    // A layer file left part-made (memory running out while it was written) would pass for the
    // composition's layer at the next look, which finds the file and makes none: it goes.
    if (absent) std::remove(file.c_str());
    lower::ReportChained(err, inner, kCreateReporter, 1, "Error Creating Annotation Layer");
    return -1;
  }
  return 0;
}

} // namespace taviron::emap

extern "C" {

int32_t emap_CompositionCreateNewAnnotation(Emap_Composition *composition, Eint_InitToolkitData *toolkit,
                                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return emap::CreateNewAnnotation(composition, toolkit, err);
} TAVIRON_GUARD(err, -1)

int32_t emap_CompositionCopyAnnotation(Emap_Composition *composition, Eint_InitToolkitData *toolkit,
                                       Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_CompositionCopyAnnotation";
  lower::Clear(err);
  // Without a name there is no file to write to ("<name>.ovr" would be a stray ".ovr" here).
  if (!composition || !composition->name || !*composition->name) return 0;
  if (!toolkit) toolkit = eint_GetInit();
  lower::CalleeReport inner;
  Emap_AnnotationLayer *annotation = composition->annotation;
  if (annotation && annotation->name && *annotation->name) {
    // The template's layer is read whole (its file closed again) and written under the new name.
    Eant_Layer *layer = eant_LayerOpen(toolkit, nullptr, annotation->name, "rb", &inner);
    if (layer) {
      const std::string layerName = emap::AnnotationLayerName(composition->name);
      // The composition names the new file only once it is written: a failed copy leaves it
      // naming the template's layer. The buffer is made first so that naming cannot fail after.
      char *newName = nullptr;
      if (!emap::SetNameBuffer(newName, layerName.c_str())) {
        eant_LayerFree(&layer);
        lower::Report(err, kReporter, 2, "Out of memory");
        return -1;
      }
      // A file the copy began and could not finish would block every later copy to the name (its
      // node is there): it goes, unless it was there before.
      const std::string file = std::string(composition->name) + ".ovr";
      lower::CalleeReport examined;
      const bool absent = !efio_FileExists(file.c_str(), &examined) && !examined;
      eant_LayerReplaceWithNew(toolkit, nullptr, layerName.c_str(), layer, &inner);
      if (inner) {
        if (layer->file) ehfa_FileClose(layer->file, nullptr);
        layer->file = nullptr;
        eant_LayerFree(&layer);
      } else {
        eant_LayerClose(layer, &inner);
      }
      if (inner) {
        if (absent) std::remove(file.c_str());
        emsc_HeapFree(newName);
      } else {
        emsc_HeapFree(annotation->name);
        annotation->name = newName;
      }
    }
  } else {
    emap::CreateNewAnnotation(composition, toolkit, &inner);
  }
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 1, "Error Copying Annotation Layer");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
