// What the benchmarks of vector layers share: a folder of their own under the temporary folder,
// GeoPackages written with OGR, and the toolkit started over a configuration of that folder with
// the vector formats of the build (TAVIRON_VECTOR_FORMATS, defined for each such benchmark).
#ifndef TAVIRON_BENCH_EVEC_BENCH_LAYERS_H
#define TAVIRON_BENCH_EVEC_BENCH_LAYERS_H

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eant_init.h"
#include "ecfg.h"
#include "eint.h"
#include "evec_formats.h"

// Defined by the build (taviron_tree_paths in the top CMakeLists.txt).
extern const char TAVIRON_VECTOR_FORMATS[];

namespace taviron::bench {

[[noreturn]] inline void LayerBenchFail(const char *program, const char *what) {
  std::fprintf(stderr, "%s: %s failed\n", program, what);
  std::exit(1);
}

// A new folder "<temporary folder>/<program>.XXXXXX".
inline std::string LayerBenchFolder(const char *program) {
  const char *tmp = getenv("TMPDIR");
  const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + program + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) LayerBenchFail(program, "mkdtemp");
  return name.data();
}

// A GeoPackage of one layer of `count` line strings, polygons or points, written in one
// transaction: addVertices(i, ring) adds the vertices of feature i to its line string or polygon
// ring (the one vertex of a point). Without `spatialIndex` the layer has no R-tree.
template <class AddVertices>
void WriteGeoPackage(const char *program, const std::string &path, OGRwkbGeometryType type, std::size_t count,
                     const AddVertices &addVertices, bool spatialIndex = true) {
  GDALAllRegister();
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GPKG"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  if (!dataset) LayerBenchFail(program, "GDALCreate");
  const char *options[] = {spatialIndex ? nullptr : "SPATIAL_INDEX=NO", nullptr};
  OGRLayerH layer = GDALDatasetCreateLayer(dataset, "data", nullptr, type, const_cast<char **>(options));
  if (!layer || GDALDatasetStartTransaction(dataset, FALSE) != OGRERR_NONE)
    LayerBenchFail(program, "GDALDatasetCreateLayer");
  for (std::size_t i = 0; i < count; ++i) {
    OGRGeometryH line =
        OGR_G_CreateGeometry(type == wkbPolygon ? wkbLinearRing : type == wkbPoint ? wkbPoint : wkbLineString);
    addVertices(i, line);
    OGRGeometryH geometry = line;
    if (type == wkbPolygon) {
      geometry = OGR_G_CreateGeometry(wkbPolygon);
      OGR_G_AddGeometryDirectly(geometry, line);
    }
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetGeometryDirectly(feature, geometry);
    if (OGR_L_CreateFeature(layer, feature) != OGRERR_NONE) LayerBenchFail(program, "OGR_L_CreateFeature");
    OGR_F_Destroy(feature);
  }
  if (GDALDatasetCommitTransaction(dataset) != OGRERR_NONE) LayerBenchFail(program, "GDALDatasetCommitTransaction");
  GDALClose(dataset);
  CPLPopErrorHandler();
}

// The toolkit with the annotation package over a configuration of the folder, the vector formats
// from the build's folder.
inline Eint_InitToolkitData *StartVectorToolkit(const char *program, const std::string &dir) {
  std::filesystem::create_directories(dir + "/cfg");
  std::ofstream(dir + "/cfg/vectorformats.cfg").flush();
  setenv("NORIX_CFG_PATH", (dir + "/cfg").c_str(), 1);
  setenv("NORIX_VECTOR_FORMATS_PATH", TAVIRON_VECTOR_FORMATS, 1);
  setenv("NORIX_PREFERENCES_PATH", dir.c_str(), 1);
  setenv("NORIX_SYMBOL_PATH", dir.c_str(), 1);
  ecfg_Init(nullptr);
  Eerr_ErrorReport *err = nullptr;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  if (!toolkit) LayerBenchFail(program, "eint_InitToolkit");
  eant_Init(toolkit, &err);
  if (err) LayerBenchFail(program, "eant_Init");
  evec_ConfigureVectorFormats(nullptr);
  return toolkit;
}

} // namespace taviron::bench

#endif
