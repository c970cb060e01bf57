// Arbitrary bytes written as a vector layer and opened through the registry of vector formats and
// the shapefile or GeoPackage plug-in: the layer's open path (its format, projection, tolerances
// and symbology), the feature counts, every feature read, the attribute table and a search of
// each kind, then the close: results or reports, never a crash, a hang or an allocation of a
// stored count.
//
// Input: the first byte chooses the format (even: shapefile, odd: GeoPackage). A shapefile takes
// two little-endian 32-bit lengths, then the .shp bytes, the .shx bytes and the rest as the .dbf;
// a GeoPackage takes the rest as its file. The seeds are layers the tests write with OGR:
// multi-polygons with holes, multi-part lines, points, dates and nulls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eant_toolkit_fuzz_support.h"
#include "emsc.h"
#include "evec_layer.h"
#include "fuzz_support.h"

// Defined by the build (taviron_tree_paths in the top CMakeLists.txt).
extern const char TAVIRON_VECTOR_FORMATS[];

namespace {

using taviron::fuzz::Drop;

constexpr int32_t kFeatures = 64; // features read and searched per input, at most

// The registry of vector formats started on the plug-ins of the build, with an empty class of its
// own (written in the scratch folder).
void StartRegistry() {
  const std::string &scratch = taviron::fuzz::ScratchDirectory();
  taviron::fuzz::WriteFile(taviron::fuzz::ScratchFile("vectorformats.cfg"), "", 0);
  setenv("NORIX_CFG_PATH", scratch.c_str(), 1);
  setenv("NORIX_VECTOR_FORMATS_PATH", TAVIRON_VECTOR_FORMATS, 1);
}

// Reads every feature of the layer's kind, by number.
void ReadFeatures(MVS *layer, Egda_BaseData *points) {
  Eerr_ErrorReport *err = nullptr;
  const int32_t arcs = evec_GetTotalNumberArcElements(layer);
  const int32_t polygons = evec_GetTotalNumberPolyElements(layer);
  const int32_t labels = evec_GetTotalNumberPointElements(layer);
  for (int32_t record = 1; record <= arcs && record <= kFeatures; ++record) {
    int32_t parts = 0, word = 0;
    evec_CoordBlockDelete(evec_ReadArcM(layer, record, &parts, &word, &err), nullptr);
    Drop(&err);
    evec_FeatureIsDeleted(layer, record, &err);
    Drop(&err);
  }
  for (int32_t record = 1; record <= polygons && record <= kFeatures; ++record) {
    evec_CoordBlockDelete(evec_GetPolyCoords(layer, record, points, &err), nullptr);
    Drop(&err);
    evec_GetPolygonPartsCount(layer, record);
  }
  for (int32_t record = 1; record <= labels && record <= kFeatures; ++record) {
    int32_t count = 0, word = 0;
    evec_MatrixDelete(evec_ReadPointM(layer, record, &count, &word, &err), nullptr);
    Drop(&err);
  }
}

// Reads the attribute table: every column of the first rows, as text.
void ReadAttributes(MVS *layer) {
  Eerr_ErrorReport *err = nullptr;
  evec_InitializeAttTable(layer, &err);
  Drop(&err);
  int32_t rows = 0, columns = 0;
  evec_GetAttTableInfo(layer, &rows, &columns, &err);
  Drop(&err);
  char buffer[64];
  for (int32_t row = 1; row <= rows && row <= kFeatures; ++row)
    for (int32_t column = 0; column < columns && column < 16; ++column)
      evec_GetAttributeStringFromRow(layer, row, column, buffer, sizeof buffer);
}

// A search of each shape over the whole plane and a small box, read to the end (or kFeatures).
void Search(MVS *layer, Egda_BaseData *points) {
  Eerr_ErrorReport *err = nullptr;
  Egda_BaseData *box = evec_MatrixCreate(2, 2, nullptr);
  Egda_BaseData *ring = evec_MatrixCreate(2, 5, nullptr);
  if (!box || !ring) {
    evec_MatrixDelete(box, nullptr);
    evec_MatrixDelete(ring, nullptr);
    return;
  }
  auto *corners = reinterpret_cast<double *>(box->origin);
  auto *vertices = reinterpret_cast<double *>(ring->origin);
  const double square[] = {-1e9, -1e9, 1e9, -1e9, 1e9, 1e9, -1e9, 1e9, -1e9, -1e9};
  for (int i = 0; i < 10; ++i) vertices[i] = square[i] / (1 + (i % 3));
  for (int32_t shape = 1; shape <= 5; ++shape) {
    for (int32_t inside = 0; inside <= 1; ++inside) {
      layer->searchInside = inside;
      corners[0] = corners[1] = inside ? -1e9 : 1;
      corners[2] = corners[3] = inside ? 1e9 : 4;
      switch (shape) {
      case 1: evec_InitPointSearch(layer, 2, 2, 1, &err); break;
      case 2: evec_InitLineSearch(layer, box, &err); break;
      case 3: evec_InitBoxSearch(layer, box, &err); break;
      case 4: evec_InitPolygonSearch(layer, ring, &err); break;
      case 5: evec_InitEllipseSearch(layer, box, &err); break;
      }
      Drop(&err);
      for (int32_t feature = 0, n = 0; n < kFeatures; ++n) {
        int32_t a = 0, b = 0;
        if (evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err) == 0) break;
      }
      Drop(&err);
      for (int32_t feature = 0, n = 0; n < kFeatures; ++n)
        if (evec_ReadNextPolygon(layer, 0, points, &feature, &err) == 0) break;
      Drop(&err);
      for (int32_t feature = 0, n = 0; n < kFeatures; ++n) {
        int32_t a = 0, b = 0;
        if (evec_ReadNextPoint(layer, points, &feature, &a, &b, &err) == 0) break;
      }
      Drop(&err);
    }
  }
  evec_MatrixDelete(box, nullptr);
  evec_MatrixDelete(ring, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *const toolkit = [] {
    StartRegistry();
    return taviron::fuzz::AnnotationToolkit();
  }();
  (void)toolkit;
  if (size < 1 || size > (1 << 18)) return 0;
  taviron::fuzz::Reader in{data, size};
  const bool shapefile = in.Byte() % 2 == 0;
  const std::string stem = taviron::fuzz::ScratchFile("layer");
  std::string path;
  if (shapefile) {
    const std::string shp = in.Bytes(in.Word(4)), shx = in.Bytes(in.Word(4)), dbf = in.Bytes(size);
    path = stem + ".shp";
    if (!taviron::fuzz::WriteFile(path, shp.data(), shp.size()) ||
        !taviron::fuzz::WriteFile(stem + ".shx", shx.data(), shx.size()) ||
        !taviron::fuzz::WriteFile(stem + ".dbf", dbf.data(), dbf.size()))
      return 0;
  } else {
    const std::string gpkg = in.Bytes(size);
    path = stem + ".gpkg";
    if (!taviron::fuzz::WriteFile(path, gpkg.data(), gpkg.size())) return 0;
  }
  Eerr_ErrorReport *err = nullptr;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  Drop(&err);
  if (layer) {
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    if (points) {
      ReadFeatures(layer, points);
      ReadAttributes(layer);
      Search(layer, points);
      evec_MatrixDelete(points, nullptr);
    }
    evec_LayerClose(layer, &err);
    Drop(&err);
  }
  for (const char *extension : {".shp", ".shx", ".dbf", ".gpkg", ".gpkg-journal", ".gpkg-wal", ".gpkg-shm",
                                ".shp.evs", ".gpkg.evs"})
    std::remove((stem + extension).c_str());
  return 0;
}
