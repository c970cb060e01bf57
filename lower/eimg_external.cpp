// Layers of foreign raster formats: finding the driver that reads a file, and opening, closing and
// reading layers through its table of entry points.
#include <cstring>
#include <string>
#include <vector>

#include "egda_pixel.h"
#include "ehfa.h"
#include "eimg.h"
#include "eimg_internal.h"
#include "emsc.h"
#include "internal.h"
#include "registry.h"

namespace lower = taviron::lower;

namespace taviron::eimg {

const Eimg_ExternalFunctions *FindDriver(const char *name) {
  if (!name || !*name) return nullptr;
  // A driver looks at a file through a descriptor of its own, and closing that descriptor drops
  // every lock this process holds on the file: another handle's write bracket, a read in progress.
  // An image file (told through the database's own file layer, which keeps those locks) is read
  // as one, and no driver is asked about it.
  lower::ParsedLayerName parsed;
  if (lower::ParseLayerName(name, parsed, nullptr, "FindDriver") && ehfa_IsHFAFile(parsed.file.c_str(), nullptr) == 1)
    return nullptr;
  const std::vector<lower::KindEntry> entries = lower::KindsOf(EIMG_DRIVER_FAMILY);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A newer entry of a name shadows the older ones.
    bool shadowed = false;
    for (std::size_t j = 0; j < i && !shadowed; ++j)
      shadowed = entries[i].name && entries[j].name && std::strcmp(entries[i].name, entries[j].name) == 0;
    const auto *driver = static_cast<const Eimg_ExternalFunctions *>(entries[i].table);
    if (!shadowed && driver && driver->instanceTest && driver->instanceTest(name) == 1) return driver;
  }
  return nullptr;
}

void ReportDriver(Eerr_ErrorReport **err, lower::CalleeReport &inner, const Eimg_ExternalFunctions *driver,
                  const char *reporter, int32_t code) {
  const char *format = driver->getFormatName ? driver->getFormatName() : nullptr;
  lower::ReportChained(err, inner, reporter, code, "Error reported by the %.100s driver", format ? format : "format");
}

Eimg_Layer *OpenExternal(const Eimg_ExternalFunctions *driver, const char *name, const char *reporter, int32_t code,
                         Eerr_ErrorReport **err) {
  if (!driver->layerOpen || !driver->layerClose) {
    lower::Report(err, reporter, code, "The driver of %.400s cannot open layers", name);
    return nullptr;
  }
  auto *layer = static_cast<Eimg_Layer *>(emsc_HeapMalloc(sizeof(Eimg_Layer)));
  if (layer) layer->name = lower::HeapCopy(name, std::strlen(name));
  if (!layer || !layer->name) {
    emsc_HeapFree(layer);
    lower::Report(err, reporter, code, "Out of memory");
    return nullptr;
  }
  layer->external = driver;
  lower::CalleeReport inner;
  Eimg_Layer *opened = driver->layerOpen(layer, &inner);
  if (!opened || inner) {
    driver->layerClose(layer, nullptr); // nothing when the driver kept nothing
    emsc_HeapFree(layer->name);
    emsc_HeapFree(layer);
    if (!inner) lower::Report(&inner, reporter, code, "The driver did not open %.400s", name);
    ReportDriver(err, inner, driver, reporter, code);
    return nullptr;
  }
  return layer;
}

bool CloseExternal(Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  layer->external->layerClose(layer, &inner);
  const bool ok = !inner;
  if (!ok) ReportDriver(err, inner, layer->external, reporter, 1);
  emsc_HeapFree(layer->name);
  emsc_HeapFree(layer);
  return ok;
}

bool ExternalRectFits(int32_t width, int32_t height, const Egda_BaseData *rect, const char *reporter,
                      Eerr_ErrorReport **err) {
  // The driver fills the rectangle row by row.
  // (A rectangle labelled with a pixel type wider than its elements would have the driver write
  // each pixel across the next and past the buffer.)
  // (A rectangle whose origin lies inside a border holds fewer pixels from there than its size.)
  int64_t rows = 0, columns = 0;
  if (width < 0 || height < 0 || !rect || !rect->origin || rect->pixelType < EGDA_TYPE_U1 ||
      rect->pixelType > EGDA_TYPE_C128 || !lower::ElementsFit(*rect) ||
      (rect->objectType != EGDA_SCALAR && rect->objectType != EGDA_RASTER) ||
      !lower::HeldFromOrigin(*rect, rows, columns) || rows < height || columns < width) {
    lower::Report(err, reporter, 2, "Invalid pixel rectangle for a window of %d x %d", width, height);
    return false;
  }
  return true;
}

int32_t ReadExternal(Eimg_Layer *layer, int32_t column, int32_t row, int32_t width, int32_t height,
                     Egda_BaseData *rect, const char *reporter, Eerr_ErrorReport **err) {
  if (!ExternalRectFits(width, height, rect, reporter, err)) return -1;
  if (width == 0 || height == 0) return 0;
  if (!layer->external->getPixelRectangle) {
    lower::Report(err, reporter, 3, "The driver of %.400s cannot read pixels", layer->name);
    return -1;
  }
  lower::CalleeReport inner;
  layer->external->getPixelRectangle(layer, column, row, width, height, nullptr, rect, &inner);
  if (inner) {
    ReportDriver(err, inner, layer->external, reporter, 3);
    return -1;
  }
  return 0;
}

} // namespace taviron::eimg
