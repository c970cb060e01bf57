// The layer tests of the shapefile and GeoPackage plug-ins: data sets written with OGR itself, and
// a fixture with the registry of vector formats started on the test formats and the plug-ins.
#ifndef TAVIRON_TESTS_VECTOR_OGR_OGR_LAYER_TESTING_H
#define TAVIRON_TESTS_VECTOR_OGR_OGR_LAYER_TESTING_H

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "evec_formats_internal.h"
#include "symbology/symbology_testing.h"

namespace taviron::testing {

class Quiet {
public:
  Quiet() { CPLPushErrorHandler(CPLQuietErrorHandler); }
  ~Quiet() { CPLPopErrorHandler(); }
};

// The features of a data set as OGR reads them: each geometry as text, followed by the value of the
// first column (after a space) when firstColumn and the feature has columns.
inline std::vector<std::string> ReadWithOgr(const std::string &path, bool firstColumn = false) {
  std::vector<std::string> features;
  Quiet quiet;
  GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!dataset) return features;
  OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    char *text = nullptr;
    if (OGRGeometryH g = OGR_F_GetGeometryRef(feature)) OGR_G_ExportToWkt(g, &text);
    std::string line = text ? text : "";
    if (firstColumn && OGR_F_GetFieldCount(feature) > 0) line += std::string(" ") + OGR_F_GetFieldAsString(feature, 0);
    features.push_back(line);
    CPLFree(text);
    OGR_F_Destroy(feature);
  }
  GDALClose(dataset);
  return features;
}

// One feature written by OGR: its geometry as text and its column values.
struct Row {
  const char *wkt;
  std::vector<std::string> values;
};
struct Column {
  const char *name;
  OGRFieldType type;
  int precision;
};

// Writes a one-layer data set with OGR; epsg 0 gives no coordinate system.
inline void WriteWithOgr(const std::string &path, const char *driver, OGRwkbGeometryType type,
                         const std::vector<Column> &columns, const std::vector<Row> &rows, int epsg = 0) {
  Quiet quiet;
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName(driver), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(dataset, nullptr) << CPLGetLastErrorMsg();
  OGRSpatialReferenceH srs = nullptr;
  if (epsg) {
    srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, epsg);
  }
  OGRLayerH layer = GDALDatasetCreateLayer(dataset, "data", srs, type, nullptr);
  if (srs) OSRDestroySpatialReference(srs);
  ASSERT_NE(layer, nullptr) << CPLGetLastErrorMsg();
  for (const Column &c : columns) {
    OGRFieldDefnH field = OGR_Fld_Create(c.name, c.type);
    if (c.type == OFTReal) {
      OGR_Fld_SetWidth(field, 12);
      OGR_Fld_SetPrecision(field, c.precision);
    }
    ASSERT_EQ(OGR_L_CreateField(layer, field, TRUE), OGRERR_NONE);
    OGR_Fld_Destroy(field);
  }
  for (const Row &r : rows) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    if (r.wkt && std::strcmp(r.wkt, "NAN") == 0) { // text cannot say it
      OGRGeometryH line = OGR_G_CreateGeometry(wkbLineString);
      OGR_G_AddPoint_2D(line, 0, 0);
      OGR_G_AddPoint_2D(line, std::nan(""), 1);
      OGR_F_SetGeometryDirectly(feature, line);
    } else if (r.wkt) {
      OGRGeometryH geometry = nullptr;
      char *text = const_cast<char *>(r.wkt);
      ASSERT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &geometry), OGRERR_NONE) << r.wkt;
      OGR_F_SetGeometryDirectly(feature, geometry);
    }
    for (std::size_t i = 0; i < r.values.size(); ++i) OGR_F_SetFieldString(feature, static_cast<int>(i), r.values[i].c_str());
    ASSERT_EQ(OGR_L_CreateFeature(layer, feature), OGRERR_NONE) << CPLGetLastErrorMsg();
    OGR_F_Destroy(feature);
  }
  GDALClose(dataset);
}

// A one-layer data set of the geometries written by OGR, with an integer column CLASS numbering
// them from 1; epsg 0 gives no coordinate system.
inline void WriteWithOgr(const std::string &path, const char *driver, OGRwkbGeometryType type,
                         const std::vector<const char *> &wkts, int epsg = 0) {
  std::vector<Row> rows;
  for (const char *wkt : wkts) rows.push_back({wkt, {std::to_string(rows.size() + 1)}});
  WriteWithOgr(path, driver, type, {{"CLASS", OFTInteger, 0}}, rows, epsg);
}

class LayerOpenTest : public taviron::testing::SymbologyTest {
protected:
  void SetUp() override {
    GDALAllRegister();
    SymbologyTest::SetUp();
    // The configuration the first start of the registry writes stays for the process: it is
    // made before the heap is counted.
    evec_ConfigureVectorFormats(nullptr);
    taviron::vec::ResetRegistryForTesting();
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    taviron::vec::ResetRegistryForTesting();
    SymbologyTest::TearDown();
  }
  // The configuration folder with an empty class of vector formats, made before the toolkit.
  std::string Configuration() {
    std::filesystem::create_directories(std::filesystem::path(Path("cfg")));
    WriteText(Path("cfg/vectorformats.cfg"), "");
    return Path("cfg");
  }

  ScopedEnv cfg_{"NORIX_CFG_PATH", Configuration().c_str()};
  ScopedEnv formats_{"NORIX_VECTOR_FORMATS_PATH", (std::string(TAVIRON_VECTOR_FORMATS) + ":" + TAVIRON_TEST_VECTOR_FORMATS).c_str()};
};

} // namespace taviron::testing

#endif
