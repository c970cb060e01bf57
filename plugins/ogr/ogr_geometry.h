// The conversion of OGR geometries into what the format slots hand the library: the
// two-dimensional parts of a feature as points matrices and coordinate blocks. Everything made
// here comes from the library's heap.
#ifndef TAVIRON_PLUGINS_OGR_OGR_GEOMETRY_H
#define TAVIRON_PLUGINS_OGR_OGR_GEOMETRY_H

#include <ogr_api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "efga.h"
#include "egda.h"
#include "evec_plugin.h"

namespace taviron::ogr {

// One part of a feature: a point, a line or a ring, as x0, y0, x1, y1, ...
struct Part {
  std::vector<double> xy;
  int32_t polygon = 0; // the polygon of a multi-polygon a ring belongs to (0 for the first)
  int32_t Count() const { return static_cast<int32_t>(xy.size() / 2); }
};

// The layer type of a geometry type (z, m flattened away): EVEC_LAYER_POINT, _ARC or _POLYGON for
// single and multi points, lines and polygons, 0 for any other.
int32_t LayerTypeOf(OGRwkbGeometryType type);

// The parts of a geometry read as the layer type's kind (EVEC_LAYER_POINT: points, _ARC: lines,
// _POLYGON: rings, outer ring of each polygon first, every polygon of a multi-polygon in order;
// outer rings run clockwise and holes counter-clockwise, whatever the file holds). z and m are dropped; members of a collection
// of the kind are taken, others refused. False with the reason when the geometry is missing,
// empty, of another kind, curved, or has a non-finite coordinate, a line of fewer than 2 or a ring
// of fewer than 4 vertices.
bool PartsOf(OGRGeometryH geometry, int32_t layerType, std::vector<Part> &parts, std::string &why);

// Stores a report above the callee's chain inner (dropped with it when err is null).
void Fail(Eerr_ErrorReport **err, Eerr_ErrorReport *inner, const char *reporter, int32_t code, const char *message);

// Fills the caller's points matrix (2 rows, reallocated to the part's count) with one part; the
// count, or -1 with a report.
int32_t ToMatrix(const Part &part, Egda_BaseData *points, const char *reporter, Eerr_ErrorReport **err);
// A new points matrix of one part, or null with a report.
Egda_BaseData *NewMatrix(const Part &part, const char *reporter, Eerr_ErrorReport **err);
// A new coordinate block of the parts, in order; null with a report.
Efga_CoordinateBlock *ToBlock(const std::vector<Part> &parts, const char *reporter, Eerr_ErrorReport **err);

// A new OGR geometry of the layer type from points (one point or a line) or a block of rings;
// null with the reason.
OGRGeometryH PointFromMatrix(const Egda_BaseData *points, std::string &why);
OGRGeometryH LineFromMatrix(const Egda_BaseData *points, int32_t count, std::string &why);
// A block of rings: a ring inside the polygon before it (its outer ring less its holes so far) is a
// hole of that polygon, any other ring the outer ring of a further polygon (a multi-polygon when
// there are several). A ring is inside when most of its vertices off the polygon's rings are, so
// a hole may touch the outer ring or another hole. A ring whose last vertex is not its first is
// closed with its first.
OGRGeometryH PolygonFromBlock(const Efga_CoordinateBlock *rings, std::string &why);
// A line of the parts of a block (a multi-line when there are several).
OGRGeometryH LinesFromBlock(const Efga_CoordinateBlock *parts, std::string &why);

} // namespace taviron::ogr

#endif
