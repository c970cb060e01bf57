// Geometries in OGR's well-known binary form through the shapefile and GeoPackage plug-ins'
// conversion into points matrices and coordinate blocks, read as each layer type, and back: a
// block or a reason, never a crash, a hang or an allocation of a stored count.
#include <ogr_api.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "evec_layer.h"
#include "ogr_geometry.h"

namespace ogr = taviron::ogr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  OGRGeometryH geometry = nullptr;
  if (OGR_G_CreateFromWkb(bytes.data(), nullptr, &geometry, static_cast<int>(bytes.size())) != OGRERR_NONE) {
    if (geometry) OGR_G_DestroyGeometry(geometry);
    return 0;
  }
  for (int32_t type : {EVEC_LAYER_POINT, EVEC_LAYER_ARC, EVEC_LAYER_POLYGON}) {
    std::vector<ogr::Part> parts;
    std::string why;
    if (!ogr::PartsOf(geometry, type, parts, why)) continue;
    Eerr_ErrorReport *err = nullptr;
    Efga_CoordinateBlock *block = ogr::ToBlock(parts, "fuzz", &err);
    eerr_DeleteErrorReportEx(&err);
    if (!block) continue;
    OGRGeometryH back = type == EVEC_LAYER_POLYGON ? ogr::PolygonFromBlock(block, why)
                        : type == EVEC_LAYER_ARC   ? ogr::LineFromMatrix(block->parts[0], -1, why)
                                                   : ogr::PointFromMatrix(block->parts[0], why);
    if (back) OGR_G_DestroyGeometry(back);
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    if (points && ogr::ToMatrix(parts.front(), points, "fuzz", &err) < 0) eerr_DeleteErrorReportEx(&err);
    evec_MatrixDelete(points, nullptr);
    evec_CoordBlockDelete(block, nullptr);
  }
  OGR_G_DestroyGeometry(geometry);
  return 0;
}
