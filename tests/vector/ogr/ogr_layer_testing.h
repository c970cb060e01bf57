// The layer tests of the shapefile and GeoPackage plug-ins: data sets written with OGR itself, and
// a fixture with the registry of vector formats started on the test formats and the plug-ins.
#ifndef TAVIRON_TESTS_VECTOR_OGR_OGR_LAYER_TESTING_H
#define TAVIRON_TESTS_VECTOR_OGR_OGR_LAYER_TESTING_H

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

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

// A one-layer data set of the geometries written by OGR, with an integer column CLASS; epsg 0
// gives no coordinate system.
inline void WriteWithOgr(const std::string &path, const char *driver, OGRwkbGeometryType type,
                         const std::vector<const char *> &wkts, int epsg = 0) {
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
  ASSERT_NE(layer, nullptr);
  OGRFieldDefnH field = OGR_Fld_Create("CLASS", OFTInteger);
  ASSERT_EQ(OGR_L_CreateField(layer, field, TRUE), OGRERR_NONE);
  OGR_Fld_Destroy(field);
  int value = 1;
  for (const char *wkt : wkts) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGRGeometryH geometry = nullptr;
    char *text = const_cast<char *>(wkt);
    ASSERT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &geometry), OGRERR_NONE) << wkt;
    OGR_F_SetGeometryDirectly(feature, geometry);
    OGR_F_SetFieldInteger(feature, 0, value++);
    ASSERT_EQ(OGR_L_CreateFeature(layer, feature), OGRERR_NONE);
    OGR_F_Destroy(feature);
  }
  GDALClose(dataset);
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
  ScopedEnv formats_{"NORIX_VECTOR_FORMATS_PATH", TAVIRON_VECTOR_FORMATS ":" TAVIRON_TEST_VECTOR_FORMATS};
};

} // namespace taviron::testing

#endif
