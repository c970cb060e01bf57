// The shapefile and GeoPackage plug-ins, found and loaded through the registry and reached through
// the layer's accessors. Data is written and read back with OGR itself, an independent side.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ecfg.h"
#include "emsc.h"
#include "eprf.h"
#include "evec_formats.h"
#include "evec_formats_internal.h"
#include "evec_layer.h"
#include "lower_testing.h"
#include "ogr_format.h"
#include "ogr_layer_testing.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace taviron::testing;

using Points = std::vector<std::pair<double, double>>;

Points PointsOf(const Egda_BaseData *m, int32_t count) {
  Points points;
  const auto *values = reinterpret_cast<const double *>(m->origin);
  const int32_t step = m->pitch / 8;
  for (int32_t j = 0; j < count; ++j) points.emplace_back(values[j * step], values[j * step + 1]);
  return points;
}

void CallLayerNew(MVS *layer, const char *path, Eerr_ErrorReport **err, ...) {
  va_list ap;
  va_start(ap, err);
  int32_t noEdit = 1;
  layer->functs->LayerNew(layer, path, &noEdit, err, &ap);
  va_end(ap);
}

class OgrFormat : public ::testing::Test {
protected:
  void SetUp() override {
    GDALAllRegister();
    fs::create_directories(dir_.path() / "cfg");
    WriteText(dir_.path() / "cfg" / "vectorformats.cfg", "");
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(nullptr);
  }
  void TearDown() override {
    taviron::vec::ResetRegistryForTesting();
    eprf_DefaultDatabaseTerminate();
  }
  std::string Path(const std::string &name) const { return dir_ / name; }

  // A layer opened through the plug-in the registry finds for the path.
  MVS *Open(const std::string &path) {
    ErrorSlot err;
    VFInstance *instance = evec_VFInstanceGetByLayerName(path.c_str(), &err);
    EXPECT_NE(instance, nullptr) << Chain(err);
    if (!instance) return nullptr;
    MVS *layer = evec_MVSCreate(nullptr);
    layer->functs = instance->functs;
    layer->functs->LayerOpen(layer, path.c_str(), 0, 1, &err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    layer->functs->DetermineLayerType(layer, path.c_str(), &err);
    return layer;
  }
  // A new layer made through the plug-in of the template.
  MVS *Create(const char *pattern, const std::string &path, int32_t type, Eerr_ErrorReport **err) {
    VFInstance *instance = evec_VFInstanceGetByTemplate(pattern, err);
    if (!instance) return nullptr;
    MVS *layer = evec_MVSCreate(nullptr);
    layer->functs = instance->functs;
    layer->layerName = estr_Duplicate(path.c_str());
    CallLayerNew(layer, path.c_str(), err, OGR_FORMAT_LAYER_TYPE, type, 0);
    return layer;
  }
  void Close(MVS *layer) {
    ErrorSlot err;
    if (layer->formatData) layer->functs->LayerClose(layer, &err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    evec_MVSDelete(layer, nullptr);
  }
  // A new polygon layer at path whose one feature is made of the given rings (x, y pairs each),
  // written through the plug-in of the template and read back through OGR: the geometry (the
  // caller destroys it) with its text in wkt, or null.
  OGRGeometryH WrittenPolygon(const char *pattern, const std::string &path,
                              const std::vector<std::vector<double>> &given, std::string &wkt) {
    ErrorSlot err;
    MVS *layer = Create(pattern, path, EVEC_LAYER_POLYGON, &err);
    EXPECT_NE(layer, nullptr) << Chain(err);
    if (!layer) return nullptr;
    Efga_CoordinateBlock *rings = efga_CoordBlockPtrCreate(static_cast<int32_t>(given.size()), nullptr);
    for (std::size_t r = 0; r < given.size(); ++r) {
      rings->parts[r] = evec_MatrixCreate(2, static_cast<int32_t>(given[r].size() / 2), nullptr);
      std::memcpy(rings->parts[r]->origin, given[r].data(), given[r].size() * sizeof(double));
    }
    EXPECT_EQ(evec_WritePolygon(layer, 1, rings, &err), 1) << Chain(err);
    evec_CoordBlockDelete(rings, nullptr);
    Close(layer);
    const std::vector<std::string> read = ReadWithOgr(path);
    EXPECT_EQ(read.size(), 1u);
    if (read.size() != 1) return nullptr;
    wkt = read[0];
    OGRGeometryH written = nullptr;
    char *text = wkt.data();
    EXPECT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &written), OGRERR_NONE);
    return written;
  }

  TempDir dir_{"ogr_format"};
  ScopedEnv cfg_{"NORIX_CFG_PATH", (dir_.path() / "cfg").c_str()};
  ScopedEnv formats_{"NORIX_VECTOR_FORMATS_PATH", TAVIRON_VECTOR_FORMATS};
};

TEST_F(OgrFormat, ShapefileArcsAndTheirAttributes) {
  const std::string path = Path("roads.shp");
  const std::vector<Column> columns = {{"name", OFTString, 0}, {"width", OFTReal, 2}, {"lanes", OFTInteger, 0}};
  WriteWithOgr(path, "ESRI Shapefile", wkbLineString, columns,
               {{"LINESTRING (0 0,10 0,10 5)", {"Main", "7.25", "2"}},
                {"LINESTRING (1 1,2 2)", {"Side", "2.5", "1"}},
                {"LINESTRING (5 5,6 7,8 9,9 9)", {"Ring", "12", "4"}}});
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->layerType, EVEC_LAYER_ARC);
  EXPECT_EQ(evec_GetNumberArcElements(layer), 3);
  EXPECT_EQ(evec_GetTotalNumberArcElements(layer), 3);
  EXPECT_EQ(evec_GetNumberPolyElements(layer), 0);
  EXPECT_EQ(evec_GetNumberTextElements(layer), 0);
  const std::vector<Points> expected = {{{0, 0}, {10, 0}, {10, 5}}, {{1, 1}, {2, 2}}, {{5, 5}, {6, 7}, {8, 9}, {9, 9}}};
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  for (int32_t record = 1; record <= 3; ++record) {
    ErrorSlot err;
    int32_t a = 0, b = 0;
    const int32_t n = evec_ReadArc(layer, points, 0, record, &a, &b, &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    EXPECT_EQ(PointsOf(points, n), expected[record - 1]) << record;
  }
  evec_MatrixDelete(points, nullptr);

  ErrorSlot err;
  evec_InitializeAttTable(layer, &err);
  int32_t rows = 0, count = 0;
  evec_GetAttTableInfo(layer, &rows, &count, &err);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(evec_GetColumnNumberFromName(layer, "LANES", &err), 2);
  struct Expected {
    int32_t type, decimals;
    std::vector<std::string> text;
  };
  const Expected kinds[] = {{EVEC_COLUMN_TEXT, 0, {"Main", "Side", "Ring"}},
                            {EVEC_COLUMN_REAL, 2, {"7.25", "2.50", "12.00"}},
                            {EVEC_COLUMN_INTEGER, 0, {"2", "1", "4"}}};
  for (int32_t column = 0; column < 3; ++column) {
    const attrInfo *info = evec_GetColumnInfo(layer, column);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->type, kinds[column].type);
    EXPECT_EQ(info->decimals, kinds[column].decimals);
    for (int32_t record = 1; record <= 3; ++record) {
      char buffer[32] = {};
      if (info->type == EVEC_COLUMN_TEXT) {
        double number = 0;
        char *text = nullptr;
        evec_GetAttributeByRecNum(layer, record, column, &number, &text, &err);
        EXPECT_STREQ(text, kinds[column].text[record - 1].c_str());
        emsc_HeapFree(text);
      } else {
        ASSERT_EQ(evec_GetAttributeStringFromRow(layer, record, column, buffer, sizeof buffer), 1);
        EXPECT_STREQ(buffer, kinds[column].text[record - 1].c_str()) << column << " " << record;
      }
    }
  }
  // Selection is kept per class.
  evec_SelectElementByRecNum(layer, 2);
  EXPECT_EQ(evec_GetSelectionCount(layer), 1);
  EXPECT_EQ(evec_ElementIsSelectedByRecNum(layer, 2), 1);
  layer->elementClass = EVEC_CLASS_POLYGON;
  EXPECT_EQ(evec_GetSelectionCount(layer), 0);
  layer->elementClass = EVEC_CLASS_ARC;
  evec_DeselectAllElements(layer);
  EXPECT_EQ(evec_AnythingSelected(layer), 0);
  // Tics are refused.
  Egda_BaseData *tic = evec_MatrixCreate(2, 1, nullptr);
  EXPECT_EQ(evec_WriteTic(layer, 1, tic, &err), 0);
  EXPECT_TRUE(Reported(err, "WriteTic", 1, "Shapefile layers hold no tics"));
  evec_MatrixDelete(tic, nullptr);
  Close(layer);
}

// Every slot the plug-ins fill, and no other: each one is an operation of the format; the rest
// stay empty and the layer's accessors apply their rule for an empty slot.
TEST_F(OgrFormat, SlotTableOfBothPlugins) {
#define SLOT(name) std::pair<const char *, bool (*)(const EvecFuncts &)>{#name, [](const EvecFuncts &t) { return t.name != nullptr; }}
  const std::pair<const char *, bool (*)(const EvecFuncts &)> filled[] = {
      SLOT(GetFormatInfo),
      SLOT(LayerOpen),
      SLOT(LayerNew),
      SLOT(FileNew),
      SLOT(LayerReset),
      SLOT(LayerAttEdit),
      SLOT(LayerClose),
      SLOT(DetermineLayerType),
      SLOT(MapProjRead),
      SLOT(InitializeAttTable),
      SLOT(GetAttTableInfo),
      SLOT(GetAttNames),
      SLOT(GetAttributeByRecNum),
      SLOT(PutAttributeByRecNum),
      SLOT(GetColumnType),
      SLOT(GetColumnInfo),
      SLOT(ElementIsSelected),
      SLOT(SelectElement),
      SLOT(DeselectElement),
      SLOT(DeselectAllElements),
      SLOT(GetSelectionCount),
      SLOT(AnythingSelected),
      SLOT(GetNumberArcElements),
      SLOT(GetTotalNumberArcElements),
      SLOT(GetNumberPolyElements),
      SLOT(GetTotalNumberPolyElements),
      SLOT(GetNumberPointElements),
      SLOT(GetTotalNumberPointElements),
      SLOT(GetNumberTicElements),
      SLOT(GetTotalNumberTicElements),
      SLOT(ReadArc),
      SLOT(ReadNextArc),
      SLOT(ReadNextPolygon),
      SLOT(ReadPolygon),
      SLOT(ReadPolygon2),
      SLOT(GetPolyCoords),
      SLOT(ReadPoint),
      SLOT(WriteArc),
      SLOT(WritePoint),
      SLOT(WritePolygon),
      SLOT(WriteTic),
      SLOT(WriteArcM),
      SLOT(DeleteFeatureByRecNum),
      SLOT(GetBboxFromCoords),
      SLOT(GetBboxFromArc),
      SLOT(GetTolerance),
      SLOT(SetTolerance),
      SLOT(AddColumn),
      SLOT(AddAttributeRecord),
      SLOT(UpdateAttributeRecordByRecNum),
      SLOT(Flush),
      SLOT(LayerWrite),
      SLOT(FeatureIsDeleted),
      SLOT(GetColumnNumberFromName),
      SLOT(LayerExists),
      SLOT(FileDelete),
      SLOT(LayerCopy),
      SLOT(LayerRename),
      SLOT(ObjectTypeEditable),
      SLOT(GetArcPartsCount),
      SLOT(GetPointPartsCount),
      SLOT(GetPolygonPartsCount),
      SLOT(ReadFeaturePartBegin),
      SLOT(ReadFeaturePartEnd),
      SLOT(ReadPointM),
      SLOT(ReadArcM),
      SLOT(GetTextData),
      SLOT(GetNumberTextElements)};
#undef SLOT
  for (const char *pattern : {"*.shp", "*.gpkg"}) {
    SCOPED_TRACE(pattern);
    ErrorSlot err;
    const VFInstance *instance = evec_VFInstanceGetByTemplate(pattern, &err);
    ASSERT_NE(instance, nullptr) << Chain(err);
    for (const auto &[name, isFilled] : filled) EXPECT_TRUE(isFilled(*instance->functs)) << name;
    // The table is the DLL's name, then 136 slots.
    static_assert(sizeof(EvecFuncts) == 137 * sizeof(void *));
    void *words[137];
    std::memcpy(words, instance->functs, sizeof words);
    EXPECT_EQ(std::count_if(words + 1, words + 137, [](void *w) { return w != nullptr; }),
              static_cast<std::ptrdiff_t>(std::size(filled)));
  }
}

// The column types of every kind of column, from the slot and from the column information alike.
// The table is read straight after opening, started for the class of the layer's features on
// first use, whichever read comes first and whatever class the layer was left at; a caller that
// starts it itself, as before, reads the same.
TEST_F(OgrFormat, ColumnTypesAndTheTableStartedOnFirstUse) {
  const std::string path = Path("wells.gpkg");
  const std::vector<Column> columns = {{"name", OFTString, 0}, {"depth", OFTReal, 1}, {"count", OFTInteger, 0},
                                       {"dug", OFTDate, 0}};
  WriteWithOgr(path, "GPKG", wkbPoint, columns, {{"POINT (1 2)", {"Hill", "12.5", "3", "2020-05-01"}}});
  enum class First { Info, Attribute, ColumnType, CallerStarts };
  for (First first : {First::Info, First::Attribute, First::ColumnType, First::CallerStarts}) {
    SCOPED_TRACE(static_cast<int>(first));
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    int32_t rows = -1, count = -1;
    double number = 0;
    char *text = nullptr;
    switch (first) {
    case First::Info:
      break;
    case First::Attribute:
      evec_GetAttributeByRecNum(layer, 1, 1, &number, &text, &err);
      ASSERT_FALSE(err) << Chain(err);
      EXPECT_EQ(number, 12.5);
      break;
    case First::ColumnType:
      EXPECT_EQ(evec_GetColumnType(layer, 0), EVEC_COLUMN_TEXT);
      break;
    case First::CallerStarts:
      layer->elementClass = EVEC_CLASS_POINT;
      evec_InitializeAttTable(layer, &err);
      ASSERT_FALSE(err) << Chain(err);
      break;
    }
    evec_GetAttTableInfo(layer, &rows, &count, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(layer->elementClass, EVEC_CLASS_POINT);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(count, 4);
    const int32_t types[] = {EVEC_COLUMN_TEXT, EVEC_COLUMN_REAL, EVEC_COLUMN_INTEGER, EVEC_COLUMN_DATE};
    for (int32_t column = 0; column < 4; ++column) {
      EXPECT_EQ(evec_GetColumnType(layer, column), types[column]) << column;
      ASSERT_NE(evec_GetColumnInfo(layer, column), nullptr);
      EXPECT_EQ(evec_GetColumnInfo(layer, column)->type, types[column]);
    }
    EXPECT_EQ(evec_GetColumnType(layer, 4), 0);
    EXPECT_EQ(evec_GetColumnType(layer, -1), 0);
    evec_GetAttributeByRecNum(layer, 1, 0, &number, &text, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_STREQ(text, "Hill");
    emsc_HeapFree(text);
    // A class the layer holds no features of, once started by the caller, has an empty table.
    layer->elementClass = EVEC_CLASS_POLYGON;
    evec_InitializeAttTable(layer, &err);
    evec_GetAttTableInfo(layer, &rows, &count, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(rows, 0);
    Close(layer);
  }
}

TEST_F(OgrFormat, GeoPackagePolygonsGiveTheOuterRingThenTheHoles) {
  const std::string path = Path("parcels.gpkg");
  WriteWithOgr(path, "GPKG", wkbPolygon, {},
               {{"POLYGON ((0 0,10 0,10 10,0 10,0 0))", {}},
                {"POLYGON ((20 0,30 0,30 10,20 10,20 0),(22 2,24 2,24 4,22 2))", {}}});
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->layerType, EVEC_LAYER_POLYGON);
  EXPECT_EQ(evec_GetNumberPolyElements(layer), 2);
  const int64_t blocks = emsc_TestLiveBlocks();
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  ErrorSlot err;
  Efga_CoordinateBlock *rings = evec_GetPolyCoords(layer, 2, points, &err);
  ASSERT_NE(rings, nullptr) << Chain(err);
  ASSERT_EQ(rings->count, 2);
  // The outer ring, written counter-clockwise, is handed over clockwise; the hole runs the other way.
  EXPECT_EQ(PointsOf(rings->parts[0], rings->parts[0]->columns),
            (Points{{20, 0}, {20, 10}, {30, 10}, {30, 0}, {20, 0}}));
  EXPECT_EQ(PointsOf(rings->parts[1], rings->parts[1]->columns), (Points{{22, 2}, {24, 2}, {24, 4}, {22, 2}}));
  EXPECT_EQ(PointsOf(points, points->columns), PointsOf(rings->parts[0], rings->parts[0]->columns));
  evec_CoordBlockDelete(rings, nullptr);
  evec_MatrixDelete(points, nullptr);
  // The extent of the layer.
  EXPECT_EQ(PointsOf(layer->bBox, 2), (Points{{0, 0}, {30, 10}}));
  EXPECT_EQ(emsc_TestLiveBlocks(), blocks) << "the reads left heap blocks";
  Close(layer);
}

TEST_F(OgrFormat, DeletedShapefileRecordKeepsItsNumber) {
  const std::string path = Path("gaps.shp");
  WriteWithOgr(path, "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 1)", {}}, {"POINT (2 2)", {}}, {"POINT (3 3)", {}}});
  {
    const char *options[] = {"AUTO_REPACK=NO", nullptr};
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, options, nullptr);
    ASSERT_EQ(OGR_L_DeleteFeature(GDALDatasetGetLayer(dataset, 0), 1), OGRERR_NONE);
    GDALClose(dataset);
  }
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  ErrorSlot err;
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  int32_t a = 0, b = 0;
  // As opened, and numbered again by a reset (as before every drawing).
  for (const char *when : {"opened", "reset"}) {
    SCOPED_TRACE(when);
    if (std::string(when) == "reset") {
      evec_LayerReset(layer, &err);
      ASSERT_EQ(err.get(), nullptr) << Chain(err);
    }
    EXPECT_EQ(evec_GetNumberPointElements(layer), 2);
    EXPECT_EQ(evec_GetTotalNumberPointElements(layer), 3);
    const int32_t deleted[] = {0, 1, 0};
    for (int32_t record = 1; record <= 3; ++record)
      EXPECT_EQ(evec_FeatureIsDeleted(layer, record, &err), deleted[record - 1]);
    EXPECT_EQ(evec_ReadPoint(layer, points, 3, &a, &b, &err), 1);
    EXPECT_EQ(PointsOf(points, 1), (Points{{3, 3}}));
    EXPECT_EQ(evec_ReadPoint(layer, points, 1, &a, &b, &err), 1);
    EXPECT_EQ(PointsOf(points, 1), (Points{{1, 1}}));
    EXPECT_EQ(evec_ReadPoint(layer, points, 2, &a, &b, &err), 0);
    EXPECT_TRUE(Reported(err, "ReadPoint", 31, "Feature 2 is deleted"));
  }
  // Deleting through the plug-in keeps the numbers too, and a reset after it as well.
  evec_DeleteFeatureByRecNum(layer, 1, 0, &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(evec_GetNumberPointElements(layer), 1);
  EXPECT_EQ(evec_GetTotalNumberPointElements(layer), 3);
  evec_LayerReset(layer, &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(evec_GetNumberPointElements(layer), 1);
  EXPECT_EQ(evec_GetTotalNumberPointElements(layer), 3);
  EXPECT_EQ(evec_ReadPoint(layer, points, 3, &a, &b, &err), 1);
  EXPECT_EQ(PointsOf(points, 1), (Points{{3, 3}}));
  evec_MatrixDelete(points, nullptr);
  Close(layer);
  EXPECT_EQ(ReadWithOgr(path), std::vector<std::string>{"POINT (3 3)"});
}

// A shapefile made through the plug-in keeps a deleted record's place as an opened one does: the
// records after it keep their numbers when the layer is flushed, closed and opened again.
TEST_F(OgrFormat, ADeletedRecordOfANewShapefileKeepsItsPlace) {
  const std::string path = Path("new_gaps.shp");
  ErrorSlot err;
  MVS *layer = Create("*.shp", path, EVEC_LAYER_POINT, &err);
  ASSERT_NE(layer, nullptr);
  ASSERT_FALSE(err) << Chain(err);
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  for (double at : {1.0, 2.0, 3.0}) {
    auto *xy = reinterpret_cast<double *>(points->origin);
    xy[0] = xy[1] = at;
    EXPECT_EQ(evec_WritePoint(layer, 0, points, &err), static_cast<int32_t>(at)) << Chain(err);
  }
  evec_DeleteFeatureByRecNum(layer, 1, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  const auto expect = [&](const char *when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(evec_GetTotalNumberPointElements(layer), 3);
    EXPECT_EQ(evec_FeatureIsDeleted(layer, 1, nullptr), 1);
    int32_t a = 0, b = 0;
    for (int32_t record : {2, 3}) {
      ErrorSlot read;
      ASSERT_EQ(evec_ReadPoint(layer, points, record, &a, &b, &read), 1) << record << Chain(read);
      EXPECT_EQ(PointsOf(points, 1), (Points{{record, record}}));
    }
  };
  layer->functs->Flush(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  expect("flushed");
  Close(layer);
  layer = Open(path);
  ASSERT_NE(layer, nullptr);
  expect("opened again");
  evec_MatrixDelete(points, nullptr);
  Close(layer);
}

TEST_F(OgrFormat, LayersWrittenThroughTheSlotsReadBackThroughOgr) {
  struct Case {
    const char *pattern, *name;
    int32_t type;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"*.shp", "lines.shp", EVEC_LAYER_ARC, {"LINESTRING (0 0,1 2,3 4)"}},
      {"*.gpkg", "points.gpkg", EVEC_LAYER_POINT, {"POINT (5 6)"}},
      {"*.gpkg", "areas.gpkg", EVEC_LAYER_POLYGON, {"POLYGON ((0 0,4 0,4 4,0 0),(1 1,2 1,2 2,1 1))"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    MVS *layer = Create(c.pattern, Path(c.name), c.type, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    ASSERT_NE(layer->formatData, nullptr) << Chain(err);
    attrInfo column{};
    column.name = const_cast<char *>("label");
    column.type = EVEC_COLUMN_TEXT;
    evec_AddColumn(layer, &column, &err);
    ASSERT_EQ(err.get(), nullptr) << Chain(err);
    int32_t record = 0;
    if (c.type == EVEC_LAYER_ARC) {
      Egda_BaseData *points = evec_MatrixCreate(2, 3, nullptr);
      const double xy[] = {0, 0, 1, 2, 3, 4};
      std::memcpy(points->origin, xy, sizeof xy);
      record = evec_WriteArc(layer, 1, points, 0, 3, &err);
      evec_MatrixDelete(points, nullptr);
    } else if (c.type == EVEC_LAYER_POINT) {
      Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
      const double xy[] = {5, 6};
      std::memcpy(points->origin, xy, sizeof xy);
      record = evec_WritePoint(layer, 1, points, &err);
      evec_MatrixDelete(points, nullptr);
    } else {
      Efga_CoordinateBlock *rings = efga_CoordBlockPtrCreate(2, nullptr);
      const double outer[] = {0, 0, 4, 0, 4, 4, 0, 0}, hole[] = {1, 1, 2, 1, 2, 2, 1, 1};
      rings->parts[0] = evec_MatrixCreate(2, 4, nullptr);
      rings->parts[1] = evec_MatrixCreate(2, 4, nullptr);
      std::memcpy(rings->parts[0]->origin, outer, sizeof outer);
      std::memcpy(rings->parts[1]->origin, hole, sizeof hole);
      record = evec_WritePolygon(layer, 1, rings, &err);
      evec_CoordBlockDelete(rings, nullptr);
    }
    ASSERT_EQ(record, 1) << Chain(err);
    const char *text = "first";
    const OgrFormatWords words = OgrFormatWordsOf(text);
    evec_PutAttributeByRecNum(layer, 1, 0, words.low, words.high, &err);
    EXPECT_EQ(err.get(), nullptr) << Chain(err);
    // The formats keep no identifier: the two words a read gives for it are 0, whatever they held.
    int32_t a = -7, b = -7;
    if (c.type == EVEC_LAYER_POLYGON) {
      Efga_CoordinateBlock *read = evec_ReadPolygon2(layer, 1, &a, &b, &err);
      EXPECT_NE(read, nullptr) << Chain(err);
      evec_CoordBlockDelete(read, nullptr);
    } else {
      Egda_BaseData *read = evec_MatrixCreate(2, 1, nullptr);
      EXPECT_GT(c.type == EVEC_LAYER_ARC ? evec_ReadArc(layer, read, 0, 1, &a, &b, &err)
                                         : evec_ReadPoint(layer, read, 1, &a, &b, &err),
                0)
          << Chain(err);
      evec_MatrixDelete(read, nullptr);
    }
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    Close(layer);
    EXPECT_EQ(ReadWithOgr(Path(c.name)), c.expected);
  }
}

TEST_F(OgrFormat, RefusedChangesAndFailedCreation) {
  const std::string path = Path("refuse.gpkg");
  WriteWithOgr(path, "GPKG", wkbLineString, {{"name", OFTString, 0}}, {{"LINESTRING (0 0,1 1)", {"a"}}});
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  ErrorSlot err;
  attrInfo column{};
  column.name = const_cast<char *>("name");
  column.type = EVEC_COLUMN_TEXT;
  evec_AddColumn(layer, &column, &err);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err->message, "Error returned from AddColumn");
  ASSERT_NE(err->next, nullptr);
  EXPECT_TRUE(Reported(err->next, "AddColumn", 2, "Unable to add the column name"));
  ASSERT_NE(err->next->next, nullptr);
  EXPECT_STREQ(err->next->next->reporter, "GDAL");
  // A value that is not a number is refused for a numeric column, and the file is unchanged.
  const char *bad = "many";
  column.name = const_cast<char *>("count");
  column.type = EVEC_COLUMN_INTEGER;
  evec_AddColumn(layer, &column, &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  const OgrFormatWords words = OgrFormatWordsOf(bad);
  evec_PutAttributeByRecNum(layer, 1, 1, words.low, words.high, &err);
  EXPECT_NE(err.get(), nullptr);
  Close(layer);

  // A creation that fails after the file was made leaves no file; an existing file is left alone.
  const std::string reserved = Path("gpkg_reserved.gpkg");
  MVS *made = Create("*.gpkg", reserved, EVEC_LAYER_ARC, &err);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->formatData, nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_FALSE(fs::exists(reserved));
  evec_MVSDelete(made, nullptr);
  made = Create("*.gpkg", path, EVEC_LAYER_ARC, &err);
  EXPECT_TRUE(Reported(err, "LayerNew", 3, (path + " exists already").c_str()));
  evec_MVSDelete(made, nullptr);
  EXPECT_EQ(ReadWithOgr(path).size(), 1u);
}

// A shapefile is made of files beside its name: a new layer whose name has one of them beside it
// already (a table of its own, a projection, a spatial index the new layer would read as its own)
// is refused, and that file is left as it was.
TEST_F(OgrFormat, ANewShapefileBesideAFileItWouldBeMadeOfIsRefused) {
  for (const char *extension : {"shx", "dbf", "prj", "cpg", "qix", "sbn", "PRJ"}) {
    SCOPED_TRACE(extension);
    const std::string beside = Path(std::string("table.") + extension);
    if (std::string(extension) == "dbf")
      WriteWithOgr(beside, "ESRI Shapefile", wkbNone, {{"NAME", OFTString, 0}}, {{nullptr, {"kept"}}});
    else
      WriteText(beside, "mine");
    const std::string before = ReadText(beside);
    ErrorSlot err;
    MVS *made = Create("*.shp", Path("table.shp"), EVEC_LAYER_POINT, &err);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->formatData, nullptr);
    EXPECT_TRUE(Reported(err, "LayerNew", 3, (beside + " exists already").c_str())) << Chain(err);
    evec_MVSDelete(made, nullptr);
    EXPECT_EQ(ReadText(beside), before);
    EXPECT_FALSE(fs::exists(Path("table.shp")));
    fs::remove(beside);
  }
}

// A shapefile's file that its data set does not have (a spatial index, a projection, a code page)
// but that lies beside a new name already would be read as the new layer's own: a copy, a write
// under that name and a rename are refused, and both the layer and that file are left as they were.
TEST_F(OgrFormat, AShapefilesFileBesideANewNameRefusesTheCopy) {
  const std::string path = Path("roads.shp"), target = Path("copy.shp");
  WriteWithOgr(path, "ESRI Shapefile", wkbLineString, {"LINESTRING (5.5 0,5.5 1)"});
  const std::vector<std::string> features = ReadWithOgr(path);
  ASSERT_EQ(features.size(), 1u);
  for (const char *extension : {"qix", "prj", "CPG"}) {
    SCOPED_TRACE(extension);
    const std::string stale = Path(std::string("copy.") + extension);
    WriteText(stale, "stale");
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    const EvecFuncts *functs = layer->functs;
    const auto refused = [&](const char *what, Eerr_ErrorReport *err) {
      SCOPED_TRACE(what);
      EXPECT_NE(Chain(err).find(stale + " exists already"), std::string::npos) << Chain(err);
      EXPECT_EQ(ReadText(stale), "stale");
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(ReadWithOgr(path), features);
    };
    ErrorSlot err;
    functs->LayerCopy(path.c_str(), target.c_str(), &err);
    refused("copy", err.get());
    evec_LayerWrite(layer, target.c_str(), 0, 0, &err);
    refused("write", err.get());
    Close(layer);
    functs->LayerRename(path.c_str(), target.c_str(), &err);
    refused("rename", err.get());
    fs::remove(stale);
  }
}

// A shapefile's code page (its ".cpg", which the driver reads before the language of its table
// but leaves out of its list of the data set's files) goes with every copy, rename and write under
// a new name: without it the new layer would read its texts in another encoding.
TEST_F(OgrFormat, ACopyOfAShapefileReadsItsTextsInItsOwnEncoding) {
  const std::string path = Path("cafes.shp");
  // The table says Latin-1 and holds the UTF-8 bytes of "café"; the code page says UTF-8.
  WriteWithOgr(path, "ESRI Shapefile", wkbPoint, {{"name", OFTString, 0}}, {{"POINT (1 2)", {"caf\xc3\x83\xc2\xa9"}}});
  WriteText(Path("cafes.cpg"), "UTF-8");
  const auto name = [&](const std::string &at) {
    MVS *layer = Open(at);
    std::string text = "(unread)";
    if (!layer) return text;
    char *value = nullptr;
    ErrorSlot err;
    evec_GetAttributeByRecNum(layer, 1, 0, nullptr, &value, &err);
    if (value) text = value;
    emsc_HeapFree(value);
    Close(layer);
    return text;
  };
  ASSERT_EQ(name(path), "caf\xe9"); // Latin-1 on the library's side
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  const EvecFuncts *functs = layer->functs;
  ErrorSlot err;
  evec_LayerWrite(layer, Path("written.shp").c_str(), 0, 0, &err);
  EXPECT_FALSE(err) << Chain(err);
  Close(layer);
  functs->LayerCopy(path.c_str(), Path("copy.shp").c_str(), &err);
  EXPECT_FALSE(err) << Chain(err);
  functs->LayerRename(Path("copy.shp").c_str(), Path("moved.shp").c_str(), &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_FALSE(fs::exists(Path("copy.cpg"))) << "the code page moves with the layer";
  for (const char *made : {"written.shp", "moved.shp"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(name(Path(made)), "caf\xe9");
  }
  // A delete takes it too: nothing is left that a new layer of the name would read as its own.
  functs->FileDelete(Path("moved.shp").c_str(), &err);
  EXPECT_FALSE(err) << Chain(err);
  for (const auto &entry : fs::directory_iterator(Path("")))
    EXPECT_NE(entry.path().stem(), "moved") << entry.path();
}

// A layer opened for reading is opened again for writing at its first change. When the file at
// its path then holds no layer (replaced since), every change is refused with a report, and the
// layer goes on reading the data set it had.
TEST_F(OgrFormat, AChangeAfterTheFileLostItsLayerIsRefused) {
  const std::string path = Path("replaced.gpkg");
  WriteWithOgr(path, "GPKG", wkbLineString, {{"name", OFTString, 0}}, {{"LINESTRING (0 0,1 1)", {"a"}}});
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  {
    const std::string empty = Path("empty.gpkg");
    Quiet quiet;
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GPKG"), empty.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(dataset, nullptr);
    GDALClose(dataset);
    fs::rename(empty, path);
  }
  const char *value = "b";
  const OgrFormatWords words = OgrFormatWordsOf(value);
  const char *values[] = {value};
  const OgrFormatWords row = OgrFormatWordsOf(values);
  Egda_BaseData *line = evec_MatrixCreate(2, 2, nullptr);
  attrInfo column{};
  column.name = const_cast<char *>("count");
  column.type = EVEC_COLUMN_INTEGER;
  const std::vector<std::pair<const char *, std::function<void(Eerr_ErrorReport **)>>> changes = {
      {"PutAttributeByRecNum", [&](Eerr_ErrorReport **e) { evec_PutAttributeByRecNum(layer, 1, 0, words.low, words.high, e); }},
      {"UpdateAttributeRecordByRecNum", [&](Eerr_ErrorReport **e) { evec_UpdateAttributeRecordByRecNum(layer, 1, row.low, row.high, e); }},
      {"AddAttributeRecord", [&](Eerr_ErrorReport **e) { evec_AddAttributeRecord(layer, row.low, row.high, 0, 0, e); }},
      {"AddColumn", [&](Eerr_ErrorReport **e) { evec_AddColumn(layer, &column, e); }},
      {"WriteArc", [&](Eerr_ErrorReport **e) { evec_WriteArc(layer, 0, line, 0, -1, e); }},
      {"DeleteFeatureByRecNum", [&](Eerr_ErrorReport **e) { evec_DeleteFeatureByRecNum(layer, 1, 0, e); }}};
  for (const auto &[slot, change] : changes) {
    SCOPED_TRACE(slot);
    ErrorSlot err;
    change(&err);
    EXPECT_TRUE(InChain(err, slot, 20, "Unable to open " + path + " for writing")) << Chain(err);
    double number = 0;
    char *text = nullptr;
    evec_GetAttributeByRecNum(layer, 1, 0, &number, &text, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_STREQ(text, "a");
    emsc_HeapFree(text);
  }
  evec_MatrixDelete(line, nullptr);
  Close(layer);
}

// A value put into a column that cannot hold it as given is refused and the column keeps what it
// held: OGR would store an integer past the column's range as another, a number wider than a
// shapefile's column cut to its width, and leave a date column as it was for a text that is no
// date, each without a word. What the column can hold is stored as the number it reads back.
TEST_F(OgrFormat, ValuesAColumnCannotHoldAreRefusedAndTheColumnKeepsItsValue) {
  struct Case {
    int32_t column; // 0 integer, 1 real of 2 decimals (12 wide in a shapefile), 2 date
    const char *value;
    double shapefile, geopackage; // what is read back; NaN: refused (code)
    int32_t code;
  };
  const double kRefused = std::nan("");
  const Case cases[] = {{0, "1e10", kRefused, kRefused, 43},
                        {0, "-2147483649", kRefused, kRefused, 43},
                        {0, "2147483647", kRefused, 2147483647, 43}, // ten digits in a column nine wide
                        {0, "0x10", 16, 16, 0},
                        {0, "3.7", 3, 3, 0},
                        {0, "many", kRefused, kRefused, 40},
                        {1, "1e300", kRefused, 1e300, 43},
                        {1, "12345678901234.5", kRefused, 12345678901234.5, 43},
                        {1, "-123.25", -123.25, -123.25, 0},
                        {2, "garbage", kRefused, kRefused, 44},
                        {2, "2020-02-30", kRefused, kRefused, 44},
                        {2, "", kRefused, kRefused, 44},
                        {2, "2020-02-29", 43890, 43890, 0},
                        {2, "2020-03-01 06:00:00", kRefused, kRefused, 43}, // a time the column drops
                        {2, "2020-03-01T00:00:00", 43891, 43891, 0}};
  for (const char *format : {"shp", "gpkg"}) {
    const bool shapefile = format[0] == 's';
    const std::string path = Path(std::string("values.") + format);
    WriteWithOgr(path, shapefile ? "ESRI Shapefile" : "GPKG", wkbPoint,
                 {{"n", OFTInteger, 0}, {"r", OFTReal, 2}, {"d", OFTDate, 0}}, {{"POINT (1 2)", {"1", "2.5", "2020-05-01"}}});
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    const auto read = [&](int32_t column) {
      ErrorSlot err;
      double number = std::nan("");
      char *text = nullptr;
      evec_GetAttributeByRecNum(layer, 1, column, &number, &text, &err);
      EXPECT_FALSE(err) << Chain(err);
      emsc_HeapFree(text);
      return number;
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(format) + " column " + std::to_string(c.column) + " \"" + c.value + "\"");
      const double before = read(c.column);
      ErrorSlot err;
      const OgrFormatWords words = OgrFormatWordsOf(c.value);
      evec_PutAttributeByRecNum(layer, 1, c.column, words.low, words.high, &err);
      const double expected = shapefile ? c.shapefile : c.geopackage;
      if (std::isnan(expected)) {
        ASSERT_TRUE(err);
        ASSERT_NE(err->next, nullptr) << Chain(err);
        EXPECT_EQ(err->next->code, c.code) << Chain(err);
        EXPECT_EQ(read(c.column), before);
      } else {
        EXPECT_FALSE(err) << Chain(err);
        EXPECT_EQ(read(c.column), expected);
      }
    }
    Close(layer);
  }
}

// An integer put into a 64-bit column (18 digits wide in a shapefile) is stored as given, which OGR
// reads back to the last digit, beyond the 53 bits a double holds; one the column cannot hold is
// refused and the column keeps its value.
TEST_F(OgrFormat, LargeIntegersAreStoredToTheLastDigit) {
  const struct {
    const char *value;
    bool shapefile, geopackage; // held
    long long stored;
  } cases[] = {{"123456789012345677", true, true, 123456789012345677LL},
               {"-9007199254740993", true, true, -9007199254740993LL},
               {"9007199254740993.9", true, true, 9007199254740993LL}, // digits after the point dropped
               {"9223372036854775807", false, true, 9223372036854775807LL},
               {"9223372036854775808", false, false, 0},
               {"-9223372036854775809", false, false, 0}};
  int32_t made = 0;
  for (const char *format : {"shp", "gpkg"}) {
    const bool shapefile = format[0] == 's';
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(format) + " " + c.value);
      const std::string path = Path(std::to_string(++made) + "big." + format);
      {
        Quiet quiet;
        GDALDatasetH dataset = GDALCreate(GDALGetDriverByName(shapefile ? "ESRI Shapefile" : "GPKG"), path.c_str(), 0,
                                          0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(dataset, nullptr);
        OGRLayerH made = GDALDatasetCreateLayer(dataset, "data", nullptr, wkbPoint, nullptr);
        OGRFieldDefnH field = OGR_Fld_Create("big", OFTInteger64);
        if (shapefile) OGR_Fld_SetWidth(field, 18);
        ASSERT_EQ(OGR_L_CreateField(made, field, TRUE), OGRERR_NONE);
        OGR_Fld_Destroy(field);
        OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(made));
        OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
        OGR_G_SetPoint_2D(point, 0, 1, 2);
        OGR_F_SetGeometryDirectly(feature, point);
        OGR_F_SetFieldInteger64(feature, 0, 5);
        ASSERT_EQ(OGR_L_CreateFeature(made, feature), OGRERR_NONE);
        OGR_F_Destroy(feature);
        GDALClose(dataset);
      }
      MVS *layer = Open(path);
      ASSERT_NE(layer, nullptr);
      ErrorSlot err;
      const OgrFormatWords words = OgrFormatWordsOf(c.value);
      evec_PutAttributeByRecNum(layer, 1, 0, words.low, words.high, &err);
      const bool held = shapefile ? c.shapefile : c.geopackage;
      if (held) {
        EXPECT_FALSE(err) << Chain(err);
      } else {
        ASSERT_TRUE(err);
        ASSERT_NE(err->next, nullptr) << Chain(err);
        EXPECT_EQ(err->next->code, 43) << Chain(err);
      }
      Close(layer);
      Quiet quiet;
      GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
      ASSERT_NE(dataset, nullptr);
      OGRFeatureH feature = OGR_L_GetNextFeature(GDALDatasetGetLayer(dataset, 0));
      ASSERT_NE(feature, nullptr);
      EXPECT_EQ(OGR_F_GetFieldAsInteger64(feature, 0), held ? c.stored : 5);
      OGR_F_Destroy(feature);
      GDALClose(dataset);
    }
  }
}

// A GeoPackage column narrower than its type (16-bit, true or false, single precision) refuses a
// value past what it holds, which OGR would store as the nearest it holds (32767, 1, infinity),
// and keeps its value; one it holds is stored as given.
TEST_F(OgrFormat, ValuesPastANarrowColumnsRangeAreRefused) {
  const struct {
    int32_t column; // 0 16-bit, 1 true or false, 2 single precision
    const char *value;
    bool held;
    double stored;
  } cases[] = {{0, "32767", true, 32767},  {0, "-32768", true, -32768}, {0, "32768", false, 0},
               {0, "40000.5", false, 0},   {0, "-32769", false, 0},     {1, "1", true, 1},
               {1, "0", true, 0},          {1, "2", false, 0},          {1, "-1", false, 0},
               {2, "-0.5", true, -0.5},    {2, "1e39", false, 0},       {2, "-1e39", false, 0}};
  const std::string path = Path("narrow.gpkg");
  {
    Quiet quiet;
    GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("GPKG"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(dataset, nullptr);
    OGRLayerH made = GDALDatasetCreateLayer(dataset, "data", nullptr, wkbPoint, nullptr);
    const std::pair<OGRFieldType, OGRFieldSubType> types[] = {
        {OFTInteger, OFSTInt16}, {OFTInteger, OFSTBoolean}, {OFTReal, OFSTFloat32}};
    for (const auto &[type, subtype] : types) {
      OGRFieldDefnH field = OGR_Fld_Create(subtype == OFSTInt16 ? "small" : subtype == OFSTBoolean ? "flag" : "single", type);
      OGR_Fld_SetSubType(field, subtype);
      ASSERT_EQ(OGR_L_CreateField(made, field, TRUE), OGRERR_NONE);
      OGR_Fld_Destroy(field);
    }
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(made));
    OGRGeometryH point = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(point, 0, 1, 2);
    OGR_F_SetGeometryDirectly(feature, point);
    for (int i = 0; i < 3; ++i) OGR_F_SetFieldInteger(feature, i, 0);
    ASSERT_EQ(OGR_L_CreateFeature(made, feature), OGRERR_NONE);
    OGR_F_Destroy(feature);
    GDALClose(dataset);
  }
  const auto stored = [&](int32_t column) {
    Quiet quiet;
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    OGRFeatureH feature = dataset ? OGR_L_GetNextFeature(GDALDatasetGetLayer(dataset, 0)) : nullptr;
    const double value = feature ? OGR_F_GetFieldAsDouble(feature, column) : std::nan("");
    if (feature) OGR_F_Destroy(feature);
    if (dataset) GDALClose(dataset);
    return value;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " \"" + c.value + "\"");
    const double before = stored(c.column);
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    const OgrFormatWords words = OgrFormatWordsOf(c.value);
    evec_PutAttributeByRecNum(layer, 1, c.column, words.low, words.high, &err);
    if (c.held) {
      EXPECT_FALSE(err) << Chain(err);
    } else {
      ASSERT_TRUE(err);
      ASSERT_NE(err->next, nullptr) << Chain(err);
      EXPECT_EQ(err->next->code, 43) << Chain(err);
    }
    Close(layer);
    EXPECT_EQ(stored(c.column), c.held ? c.stored : before);
  }
}

// A text longer than a shapefile's table holds (254 bytes in the table's encoding: one a character
// in Latin-1, two for an accented one in UTF-8) is refused, put or added, and the column keeps its
// value, instead of being cut at the limit, and so is one with a character the table's encoding
// lacks, which would be cut there; a GeoPackage holds texts of any length.
TEST_F(OgrFormat, ATextLongerThanTheTableHoldsIsRefused) {
  const std::string e254(254, 'e'), e255(255, 'e');
  std::string accented127, accented128;
  for (int i = 0; i < 127; ++i) accented127 += "\xe9";
  accented128 = accented127 + "\xe9";
  const std::string accented = "caf\xe9", control = accented + " \x80", plain = "cafe";
  const struct {
    const char *name, *driver, *encoding; // the table's encoding (its ".cpg"), or none
    const std::string &value;
    bool held;
  } cases[] = {{"latin.shp", "ESRI Shapefile", nullptr, e254, true},
               // A character the table's encoding lacks (the euro sign's place of Latin-1 in
               // Windows' Western, an accented letter in Cyrillic) would end the text there.
               {"western.shp", "ESRI Shapefile", "1252", control, false},
               {"western.shp", "ESRI Shapefile", "1252", accented, true},
               {"cyrillic.shp", "ESRI Shapefile", "1251", accented, false},
               {"cyrillic.shp", "ESRI Shapefile", "1251", plain, true},
               {"latin.shp", "ESRI Shapefile", nullptr, e255, false},
               {"latin.shp", "ESRI Shapefile", nullptr, accented128, true},
               {"utf8.shp", "ESRI Shapefile", "UTF-8", accented127, true},
               {"utf8.shp", "ESRI Shapefile", "UTF-8", accented128, false},
               {"long.gpkg", "GPKG", nullptr, e255, true}};
  int32_t made = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value.size()));
    const std::string path = Path(std::to_string(++made) + c.name);
    WriteWithOgr(path, c.driver, wkbPoint, {{"name", OFTString, 0}}, {{"POINT (1 2)", {"well"}}});
    if (c.encoding) WriteText(fs::path(path).replace_extension(".cpg"), c.encoding);
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    const auto read = [&](int32_t record) {
      ErrorSlot err;
      char *text = nullptr;
      double number = 0;
      evec_GetAttributeByRecNum(layer, record, 0, &number, &text, &err);
      EXPECT_FALSE(err) << Chain(err);
      std::string value = text ? text : "(null)";
      emsc_HeapFree(text);
      return value;
    };
    ErrorSlot err;
    const OgrFormatWords words = OgrFormatWordsOf(c.value.c_str());
    evec_PutAttributeByRecNum(layer, 1, 0, words.low, words.high, &err);
    const char *values[] = {c.value.c_str()};
    const OgrFormatWords row = OgrFormatWordsOf(values);
    ErrorSlot added;
    evec_AddAttributeRecord(layer, row.low, row.high, 0, 0, &added);
    int32_t rows = 0, columns = 0;
    evec_GetAttTableInfo(layer, &rows, &columns, nullptr);
    if (c.held) {
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_FALSE(added) << Chain(added);
      EXPECT_EQ(read(1), c.value);
      ASSERT_EQ(rows, 2);
      EXPECT_EQ(read(2), c.value);
    } else {
      for (const Eerr_ErrorReport *report : {err.get(), added.get()}) {
        ASSERT_NE(report, nullptr);
        ASSERT_NE(report->next, nullptr) << Chain(report);
        EXPECT_EQ(report->next->code, 43) << Chain(report);
      }
      EXPECT_EQ(read(1), "well");
      EXPECT_EQ(rows, 1);
    }
    Close(layer);
  }
}

// A real column holds its decimals within the 24 places it is written in: a count of decimals below
// 0 (a value then read back as 0) or beyond 22 (no value fits; the largest counts run without end)
// is refused and the table keeps its columns, and a column that is added holds what is put.
TEST_F(OgrFormat, ARealColumnOfDecimalsItsWidthCannotHoldIsRefused) {
  const struct {
    int32_t decimals;
    bool added;
  } cases[] = {{-1, false}, {INT32_MIN, false}, {23, false}, {INT32_MAX, false}, {0, true}, {22, true}};
  int32_t made = 0;
  for (const char *format : {"shp", "gpkg"}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(format) + " " + std::to_string(c.decimals));
      const std::string path = Path(std::to_string(++made) + "." + format);
      WriteWithOgr(path, format[0] == 's' ? "ESRI Shapefile" : "GPKG", wkbPoint, {{"name", OFTString, 0}},
                   {{"POINT (1 2)", {"well"}}});
      MVS *layer = Open(path);
      ASSERT_NE(layer, nullptr);
      attrInfo column{};
      column.name = const_cast<char *>("share");
      column.type = EVEC_COLUMN_REAL;
      column.decimals = c.decimals;
      ErrorSlot err;
      evec_AddColumn(layer, &column, &err);
      int32_t rows = 0, columns = 0;
      evec_GetAttTableInfo(layer, &rows, &columns, nullptr);
      if (!c.added) {
        ASSERT_TRUE(err);
        ASSERT_NE(err->next, nullptr) << Chain(err);
        EXPECT_TRUE(Reported(err->next, "AddColumn", 4, ("Invalid number of decimals " + std::to_string(c.decimals)).c_str()));
        EXPECT_EQ(columns, 1);
      } else {
        ASSERT_FALSE(err) << Chain(err);
        ASSERT_EQ(columns, 2);
        const OgrFormatWords words = OgrFormatWordsOf("7");
        evec_PutAttributeByRecNum(layer, 1, 1, words.low, words.high, &err);
        EXPECT_FALSE(err) << Chain(err);
        double number = 0;
        evec_GetAttributeByRecNum(layer, 1, 1, &number, nullptr, &err);
        EXPECT_EQ(number, 7) << Chain(err);
      }
      Close(layer);
    }
  }
}

// A column of a type no column has is refused and the table keeps its columns; type 0, that of a
// record fresh from evec_AttributeInfoCreate, makes a text column.
TEST_F(OgrFormat, AColumnOfATypeNoColumnHasIsRefused) {
  const int32_t refused[] = {-1, 5, INT32_MIN, INT32_MAX};
  int32_t made = 0;
  for (const char *format : {"shp", "gpkg"}) {
    SCOPED_TRACE(format);
    const std::string path = Path(std::to_string(++made) + "." + format);
    WriteWithOgr(path, format[0] == 's' ? "ESRI Shapefile" : "GPKG", wkbPoint, {{"name", OFTString, 0}},
                 {{"POINT (1 2)", {"well"}}});
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    int32_t rows = 0, columns = 0;
    for (int32_t type : refused) {
      SCOPED_TRACE(type);
      attrInfo column{};
      column.name = const_cast<char *>("kind");
      column.type = type;
      evec_AddColumn(layer, &column, &err);
      ASSERT_TRUE(err);
      ASSERT_NE(err->next, nullptr) << Chain(err);
      EXPECT_TRUE(Reported(err->next, "AddColumn", 6, ("Invalid column type " + std::to_string(type)).c_str()));
      evec_GetAttTableInfo(layer, &rows, &columns, nullptr);
      EXPECT_EQ(columns, 1);
    }
    attrInfo *fresh = evec_AttributeInfoCreate(&err);
    ASSERT_NE(fresh, nullptr);
    fresh->name = estr_Duplicate("kind");
    evec_AddColumn(layer, fresh, &err);
    evec_AttributeInfoDelete(fresh, nullptr);
    ASSERT_FALSE(err) << Chain(err);
    evec_GetAttTableInfo(layer, &rows, &columns, nullptr);
    ASSERT_EQ(columns, 2);
    EXPECT_EQ(evec_GetColumnType(layer, 1), EVEC_COLUMN_TEXT);
    Close(layer);
  }
}

// Text crosses between the library's Latin-1 and the formats' own encoding: names and values read
// as Latin-1 (a character Latin-1 lacks as '?'), and what is put is stored as the same characters,
// which OGR reads back.
TEST_F(OgrFormat, TextIsLatin1OnTheLibrarysSide) {
  for (const char *format : {"shp", "gpkg"}) {
    SCOPED_TRACE(format);
    const bool shapefile = format[0] == 's';
    const std::string path = Path(std::string("names.") + format);
    WriteWithOgr(path, shapefile ? "ESRI Shapefile" : "GPKG", wkbPoint, {{"caf\xc3\xa9", OFTString, 0}},
                 {{"POINT (1 2)", {"\xc3\xa9t\xc3\xa9"}}, {"POINT (3 4)", {"10 \xe2\x82\xac"}}});
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    ASSERT_NE(evec_GetColumnInfo(layer, 0), nullptr);
    EXPECT_STREQ(evec_GetColumnInfo(layer, 0)->name, "caf\xe9");
    EXPECT_EQ(evec_GetColumnNumberFromName(layer, "CAF\xe9", &err), 0) << Chain(err);
    const auto read = [&](int32_t record) {
      char *text = nullptr;
      double number = 0;
      evec_GetAttributeByRecNum(layer, record, 0, &number, &text, &err);
      EXPECT_FALSE(err) << Chain(err);
      std::string value = text ? text : "(null)";
      emsc_HeapFree(text);
      return value;
    };
    EXPECT_EQ(read(1), "\xe9t\xe9");
    EXPECT_EQ(read(2), "10 ?");
    const char *naive = "na\xefve";
    const OgrFormatWords words = OgrFormatWordsOf(naive);
    evec_PutAttributeByRecNum(layer, 2, 0, words.low, words.high, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(read(2), naive);
    attrInfo column{};
    column.name = const_cast<char *>("\xe2ge");
    column.type = EVEC_COLUMN_INTEGER;
    evec_AddColumn(layer, &column, &err);
    ASSERT_FALSE(err) << Chain(err);
    ASSERT_NE(evec_GetColumnInfo(layer, 1), nullptr);
    EXPECT_STREQ(evec_GetColumnInfo(layer, 1)->name, "\xe2ge");
    Close(layer);
    EXPECT_EQ(ReadWithOgr(path, true), (std::vector<std::string>{"POINT (1 2) \xc3\xa9t\xc3\xa9", "POINT (3 4) na\xc3\xafve"}));
  }
}

// A column is never added under a name the table holds (in any case): the GeoPackage driver refuses
// it, and the one a shapefile would add under another name is refused too, so the name keeps
// naming the column that held it and the table keeps its columns.
TEST_F(OgrFormat, AColumnWhoseNameIsTakenIsRefused) {
  const struct {
    const char *format, *driver;
    int32_t code;
  } formats[] = {{"shp", "ESRI Shapefile", 3}, {"gpkg", "GPKG", 2}};
  for (const auto &f : formats) {
    SCOPED_TRACE(f.format);
    const std::string path = Path(std::string("taken.") + f.format);
    WriteWithOgr(path, f.driver, wkbPoint, {{"name", OFTString, 0}}, {{"POINT (1 2)", {"well"}}});
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    int32_t rows = 0, columns = 0;
    evec_GetAttTableInfo(layer, &rows, &columns, &err);
    ASSERT_EQ(columns, 1) << Chain(err);
    attrInfo column{};
    column.name = const_cast<char *>("NAME");
    column.type = EVEC_COLUMN_INTEGER;
    evec_AddColumn(layer, &column, &err);
    ASSERT_TRUE(err);
    ASSERT_NE(err->next, nullptr);
    EXPECT_EQ(err->next->code, f.code) << Chain(err);
    evec_GetAttTableInfo(layer, &rows, &columns, &err);
    EXPECT_EQ(columns, 1);
    EXPECT_EQ(evec_GetColumnNumberFromName(layer, "name", &err), 0);
    Close(layer);
    EXPECT_EQ(ReadWithOgr(path, true), std::vector<std::string>{"POINT (1 2) well"});
  }
}

// A column is named by the name it was added under: a name longer than a shapefile's table holds,
// which the format would cut (two such names sharing their first 10 letters would be told apart
// only by a number), is refused and the table keeps its columns; a GeoPackage keeps every name.
TEST_F(OgrFormat, AColumnNameTheFormatWouldCutIsRefused) {
  const struct {
    const char *format, *driver, *name;
    int32_t code; // 0: added
    const char *stored;
  } cases[] = {{"shp", "ESRI Shapefile", "population", 0, nullptr},
               {"shp", "ESRI Shapefile", "population_2020", 5, "populati_1"},
               {"shp", "ESRI Shapefile", "inhabitants", 5, "inhabitant"},
               {"gpkg", "GPKG", "population_2020", 0, nullptr},
               {"gpkg", "GPKG", "population_2021", 0, nullptr}};
  for (const char *format : {"shp", "gpkg"}) {
    const std::string path = Path(std::string("census.") + format);
    WriteWithOgr(path, format[0] == 's' ? "ESRI Shapefile" : "GPKG", wkbPoint, {{"name", OFTString, 0}},
                 {{"POINT (1 2)", {"town"}}});
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    int32_t expected = 1;
    for (const auto &c : cases) {
      if (std::strcmp(c.format, format) != 0) continue;
      SCOPED_TRACE(std::string(format) + " " + c.name);
      ErrorSlot err;
      attrInfo column{};
      column.name = const_cast<char *>(c.name);
      column.type = EVEC_COLUMN_INTEGER;
      evec_AddColumn(layer, &column, &err);
      if (c.code) {
        ASSERT_TRUE(err);
        EXPECT_TRUE(Reported(err->next, "AddColumn", c.code,
                             (std::string("Unable to add the column ") + c.name + ": the format would name it " + c.stored)
                                 .c_str()))
            << Chain(err);
        EXPECT_EQ(evec_GetColumnNumberFromName(layer, c.name, &err), -1);
      } else {
        EXPECT_FALSE(err) << Chain(err);
        ++expected;
        EXPECT_EQ(evec_GetColumnNumberFromName(layer, c.name, &err), expected - 1) << Chain(err);
      }
      int32_t rows = 0, columns = 0;
      evec_GetAttTableInfo(layer, &rows, &columns, &err);
      EXPECT_EQ(columns, expected);
    }
    Close(layer);
  }
}

// A column added straight after opening starts the table for the class of the layer's features, as
// a read would: the table then shows the new column beside the old ones.
TEST_F(OgrFormat, AColumnAddedFirstStartsTheTableOfTheLayersFeatures) {
  const struct {
    const char *format, *driver;
    OGRwkbGeometryType type;
    const char *wkt;
    int32_t elementClass;
  } cases[] = {{"shp", "ESRI Shapefile", wkbPoint, "POINT (1 2)", EVEC_CLASS_POINT},
               {"gpkg", "GPKG", wkbPolygon, "POLYGON ((0 0,0 1,1 1,0 0))", EVEC_CLASS_POLYGON}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    const std::string path = Path(std::string("first.") + c.format);
    WriteWithOgr(path, c.driver, c.type, {{"name", OFTString, 0}}, {{c.wkt, {"site"}}});
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    attrInfo column{};
    column.name = const_cast<char *>("lanes");
    column.type = EVEC_COLUMN_INTEGER;
    ErrorSlot err;
    evec_AddColumn(layer, &column, &err);
    ASSERT_FALSE(err) << Chain(err);
    int32_t rows = 0, columns = 0;
    evec_GetAttTableInfo(layer, &rows, &columns, &err);
    EXPECT_EQ(layer->elementClass, c.elementClass);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(columns, 2);
    EXPECT_EQ(evec_GetColumnNumberFromName(layer, "lanes", &err), 1) << Chain(err);
    Close(layer);
  }
}

// A shapefile whose attribute table is cut (inside its header, or among its records) is refused
// when it opens, naming the table: GDAL would open it as a layer with no columns, or fewer
// records, and every attribute would be lost without a word. The whole table opens.
// A shapefile whose attribute table holds fewer records than its index lists shapes (a whole
// table, of an older state of the layer) is refused, naming the table, instead of opening with the
// shapes past the table's end taken for deleted features; a table of as many records, or more,
// opens with every shape.
TEST_F(OgrFormat, AShapefileWithFewerRecordsThanShapesIsRefused) {
  VFInstance *instance = nullptr;
  for (const int32_t records : {1, 2, 3, 4}) {
    SCOPED_TRACE(records);
    const std::string path = Path("wells" + std::to_string(records) + ".shp");
    const std::vector<Row> rows = {{"POINT (1 2)", {"well"}}, {"POINT (3 4)", {"spring"}}, {"POINT (5 6)", {"pond"}}};
    WriteWithOgr(path, "ESRI Shapefile", wkbPoint, {{"name", OFTString, 0}}, rows);
    // The table rewritten whole with the records given: the first ones, or the last one repeated.
    const std::string table = fs::path(path).replace_extension(".dbf");
    std::string bytes = ReadText(table);
    const std::size_t header = static_cast<unsigned char>(bytes[8]) | static_cast<std::size_t>(static_cast<unsigned char>(bytes[9])) << 8;
    const std::size_t record = static_cast<unsigned char>(bytes[10]) | static_cast<std::size_t>(static_cast<unsigned char>(bytes[11])) << 8;
    const std::string last = bytes.substr(header + 2 * record, record);
    bytes.resize(header + std::min(records, 3) * record);
    for (int32_t extra = 3; extra < records; ++extra) bytes += last;
    bytes[4] = static_cast<char>(records);
    WriteText(table, bytes);
    if (!instance) {
      ErrorSlot err;
      instance = evec_VFInstanceGetByLayerName(path.c_str(), &err);
      ASSERT_NE(instance, nullptr) << Chain(err);
    }
    MVS *layer = evec_MVSCreate(nullptr);
    layer->functs = instance->functs;
    ErrorSlot err;
    layer->functs->LayerOpen(layer, path.c_str(), 0, 1, &err);
    if (records >= 3) {
      ASSERT_EQ(err.get(), nullptr) << Chain(err);
      EXPECT_EQ(evec_GetNumberPointElements(layer), 3);
      Close(layer);
      continue;
    }
    EXPECT_EQ(layer->formatData, nullptr);
    ASSERT_TRUE(Reported(err, "LayerOpen", 5, nullptr)) << Chain(err);
    EXPECT_NE(std::string(err->message).find(table), std::string::npos) << err->message;
    evec_MVSDelete(layer, nullptr);
  }
}

TEST_F(OgrFormat, AShapefileWithACutAttributeTableIsRefused) {
  const std::string whole = Path("whole.shp");
  WriteWithOgr(whole, "ESRI Shapefile", wkbPoint, {{"name", OFTString, 0}, {"depth", OFTReal, 2}},
               {{"POINT (1 2)", {"well", "12.5"}}, {"POINT (3 4)", {"spring", "0.25"}}, {"POINT (5 6)", {"pond", "3"}}});
  const std::string table = ReadText(Path("whole.dbf"));
  ASSERT_GT(table.size(), 97u);
  const std::size_t header = static_cast<unsigned char>(table[8]) | static_cast<std::size_t>(static_cast<unsigned char>(table[9])) << 8;
  VFInstance *instance = nullptr;
  {
    ErrorSlot err;
    instance = evec_VFInstanceGetByLayerName(whole.c_str(), &err);
    ASSERT_NE(instance, nullptr) << Chain(err);
  }
  for (std::size_t size : {std::size_t{0}, std::size_t{20}, std::size_t{32}, header, header + 10, table.size()}) {
    SCOPED_TRACE(size);
    const std::string stem = Path("cut" + std::to_string(size));
    for (const char *extension : {".shp", ".shx"}) fs::copy_file(Path(std::string("whole") + extension), stem + extension);
    WriteText(stem + ".dbf", table.substr(0, size));
    MVS *layer = evec_MVSCreate(nullptr);
    layer->functs = instance->functs;
    ErrorSlot err;
    layer->functs->LayerOpen(layer, (stem + ".shp").c_str(), 0, 1, &err);
    if (size == table.size()) {
      EXPECT_EQ(err.get(), nullptr) << Chain(err);
      EXPECT_NE(layer->formatData, nullptr);
      Close(layer);
      continue;
    }
    EXPECT_EQ(layer->formatData, nullptr);
    ASSERT_TRUE(Reported(err, "LayerOpen", 5, nullptr)) << Chain(err);
    EXPECT_NE(std::string(err->message).find(stem + ".dbf"), std::string::npos) << err->message;
    evec_MVSDelete(layer, nullptr);
  }
}

// Features the slots may not hand over as they are: read as their two-dimensional parts, or
// reported.
TEST_F(OgrFormat, UnusualGeometries) {
  struct Case {
    const char *wkt;
    Points expected; // empty: reported
  };
  const Case lines[] = {
      {"LINESTRING Z (0 0 5,1 1 6)", {{0, 0}, {1, 1}}},
      {"LINESTRING M (0 0 5,2 2 6)", {{0, 0}, {2, 2}}},
      {"MULTILINESTRING ((3 3,4 4),(5 5,6 6))", {{3, 3}, {4, 4}}},
      {"GEOMETRYCOLLECTION (LINESTRING (7 7,8 8))", {{7, 7}, {8, 8}}},
      {"LINESTRING EMPTY", {}},
      {"POINT (1 1)", {}},
      {"NAN", {}}, // a line through a coordinate that is not a number
      {nullptr, {}},
  };
  std::vector<Row> rows;
  for (const Case &c : lines) rows.push_back({c.wkt, {}});
  const std::string path = Path("odd.gpkg");
  WriteWithOgr(path, "GPKG", wkbLineString, {}, rows);
  const std::string polygons = Path("odd_polygons.gpkg");
  WriteWithOgr(polygons, "GPKG", wkbMultiPolygon, {},
               {{"POLYGON ((0 0,1 0,0 0))", {}},
                {"POLYGON ((0 0,1 0,1 1,0 0))", {}},
                {"MULTIPOLYGON (((0 0,1 0,1 1,0 0)),EMPTY,((5 5,6 5,6 6,5 5),(5.2 5.1,5.8 5.1,5.8 5.7,5.2 5.1)))", {}}});

  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i].wkt ? lines[i].wkt : "no geometry");
    ErrorSlot err;
    int32_t a = 0, b = 0;
    const int32_t n = evec_ReadArc(layer, points, 0, static_cast<int32_t>(i) + 1, &a, &b, &err);
    if (lines[i].expected.empty()) {
      EXPECT_EQ(n, 0);
      ASSERT_NE(err.get(), nullptr);
      EXPECT_STREQ(err->reporter, "ReadArc");
      EXPECT_EQ(err->code, 33) << Chain(err);
    } else {
      EXPECT_EQ(err.get(), nullptr) << Chain(err);
      EXPECT_EQ(PointsOf(points, n), lines[i].expected);
    }
  }
  ErrorSlot err;
  int32_t parts = 0, word = 0;
  Efga_CoordinateBlock *all = evec_ReadArcM(layer, 3, &parts, &word, &err);
  ASSERT_NE(all, nullptr) << Chain(err);
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(evec_GetArcPartsCount(layer, 3), 2);
  evec_CoordBlockDelete(all, nullptr);
  Close(layer);

  layer = Open(polygons);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(evec_GetPolyCoords(layer, 1, points, &err), nullptr);
  EXPECT_NE(Chain(err).find("fewer than 4 vertices"), std::string::npos) << Chain(err);
  Efga_CoordinateBlock *rings = evec_GetPolyCoords(layer, 2, points, &err);
  EXPECT_NE(rings, nullptr) << Chain(err);
  evec_CoordBlockDelete(rings, nullptr);
  // An empty member adds no polygon: two polygons of three rings.
  rings = evec_GetPolyCoords(layer, 3, points, &err);
  ASSERT_NE(rings, nullptr) << Chain(err);
  EXPECT_EQ(rings->count, 3);
  EXPECT_EQ(evec_GetPolygonPartsCount(layer, 3), 2);
  evec_CoordBlockDelete(rings, nullptr);
  evec_MatrixDelete(points, nullptr);
  Close(layer);
}

TEST_F(OgrFormat, FilesMadeLikeALayerCopiedRenamedAndDeleted) {
  const std::string path = Path("parcels.shp");
  WriteWithOgr(path, "ESRI Shapefile", wkbPolygon, {{"owner", OFTString, 0}, {"area", OFTReal, 1}},
               {{"POLYGON ((0 0,4 3,4 0,0 0))", {"Ann", "6"}}}, 4326); // clockwise, as shapefiles keep it
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  ErrorSlot err;
  // The polygon read whole, as its outline's arc, and boxed.
  Efga_CoordinateBlock *rings = evec_ReadPolygon2(layer, 1, nullptr, nullptr, &err);
  ASSERT_NE(rings, nullptr) << Chain(err);
  EXPECT_EQ(rings->count, 1);
  evec_CoordBlockDelete(rings, nullptr);
  int32_t arcs = 0;
  int32_t *numbers = evec_ReadPolygon(layer, 1, &arcs, &err);
  ASSERT_EQ(arcs, 1);
  EXPECT_EQ(numbers[0], 1);
  emsc_HeapFree(numbers);
  Evec_Bbox *box = evec_GetBboxFromArc(layer, 1, &err);
  ASSERT_NE(box, nullptr) << Chain(err);
  EXPECT_EQ(PointsOf(box, 2), (Points{{0, 0}, {4, 3}}));
  evec_MatrixDelete(box, nullptr);

  // A new file like the layer: same kind, columns and coordinate system.
  MVS *like = evec_MVSCreate(nullptr);
  like->functs = layer->functs;
  like->layerName = estr_Duplicate(Path("like.shp").c_str());
  layer->functs->FileNew(like, layer, &err);
  ASSERT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(like->layerType, EVEC_LAYER_POLYGON);
  evec_InitializeAttTable(like, &err);
  like->elementClass = EVEC_CLASS_POLYGON;
  int32_t rows = -1, columns = 0;
  evec_GetAttTableInfo(like, &rows, &columns, &err);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(columns, 2);
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  Eprj_ProParameters *parameters = like->functs->MapProjRead(like, nullptr, info, nullptr, &err);
  ASSERT_NE(parameters, nullptr) << Chain(err);
  EXPECT_EQ(parameters->proNumber, 0);
  EXPECT_STREQ(info->units.data, "degrees");
  eprj_ProParametersFree(&parameters);
  eprj_MapInfoFree(&info);
  Close(like);
  EXPECT_TRUE(fs::exists(Path("like.dbf")));
  const EvecFuncts *functs = layer->functs;
  Close(layer);
  functs->LayerCopy(path.c_str(), Path("copy.shp").c_str(), &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  functs->LayerRename(Path("copy.shp").c_str(), Path("moved.shp").c_str(), &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_FALSE(fs::exists(Path("copy.shp")));
  EXPECT_TRUE(fs::exists(Path("moved.prj")));
  // A copy onto an existing layer is refused and leaves both as they were.
  functs->LayerCopy(path.c_str(), Path("like.shp").c_str(), &err);
  EXPECT_TRUE(Reported(err, "LayerCopy", 1, ("Unable to copy " + path).c_str()));
  EXPECT_TRUE(fs::exists(Path("like.shp")));
  EXPECT_EQ(ReadWithOgr(Path("moved.shp")), std::vector<std::string>{"POLYGON ((0 0,4 3,4 0,0 0))"});
  // A target that is not a name of the same form is refused before anything moves: the files would
  // otherwise land under another name than the one given (".shp", ".dbf" ... for "").
  const std::string targets[] = {"", Path(""), Path(".shp"), Path("moved2.dbf"), Path("moved2"), Path("moved2.SHP")};
  for (const std::string &target : targets) {
    SCOPED_TRACE("to \"" + target + "\"");
    functs->LayerRename(Path("moved.shp").c_str(), target.c_str(), &err);
    EXPECT_TRUE(Reported(err, "LayerRename", 2)) << Chain(err);
    functs->LayerCopy(Path("moved.shp").c_str(), target.c_str(), &err);
    EXPECT_TRUE(Reported(err, "LayerCopy", 2)) << Chain(err);
    EXPECT_TRUE(fs::exists(Path("moved.shp")));
    EXPECT_FALSE(fs::exists(Path(".shp")));
    EXPECT_FALSE(fs::exists(Path("moved2.shp")));
  }
  EXPECT_EQ(functs->LayerExists(Path("moved.shp").c_str()), 1);
  functs->FileDelete(Path("moved.shp").c_str(), &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_FALSE(fs::exists(Path("moved.dbf")));
  EXPECT_EQ(functs->LayerExists(Path("moved.shp").c_str()), 0);
  functs->FileDelete(Path("moved.shp").c_str(), &err);
  EXPECT_TRUE(Reported(err, "FileDelete", 1, ("Unable to delete " + Path("moved.shp")).c_str()));
}

TEST_F(OgrFormat, MapProjection) {
  const std::string utm = Path("utm.shp"), plain = Path("plain.shp");
  WriteWithOgr(utm, "ESRI Shapefile", wkbPoint, {}, {{"POINT (500000 5400000)", {}}}, 32632);
  WriteWithOgr(plain, "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 1)", {}}});
  MVS *layer = Open(utm);
  ASSERT_NE(layer, nullptr);
  ErrorSlot err;
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  Eprj_ProParameters *parameters = layer->functs->MapProjRead(layer, utm.c_str(), info, nullptr, &err);
  ASSERT_NE(parameters, nullptr) << Chain(err);
  EXPECT_STREQ(info->units.data, "meters");
  EXPECT_STREQ(info->proName.data, "UTM");
  EXPECT_EQ(parameters->proNumber, 1);
  EXPECT_EQ(parameters->proZone, 32);
  EXPECT_STREQ(parameters->proSpheroid.sphereName.data, "WGS 84");
  eprj_ProParametersFree(&parameters);
  eprj_MapInfoFree(&info);
  Close(layer);

  layer = Open(plain);
  ASSERT_NE(layer, nullptr);
  info = eprj_MapInfoCreate(nullptr);
  EXPECT_EQ(layer->functs->MapProjRead(layer, plain.c_str(), info, nullptr, &err), nullptr);
  EXPECT_EQ(err.get(), nullptr);
  eprj_MapInfoFree(&info);
  Close(layer);
}

TEST_F(OgrFormat, EveryProjectionOfTheTablesIsReadAndOthersAreReported) {
  // The layer's coordinate system read into the library's projection: its number, zone, and the
  // parameters it sets (angles in degrees here); a system the tables cannot hold is reported.
  // Spheres of the projections PROJ writes with terms that say nothing there (R_A, lat_0 of 0),
  // and one whose latitude of origin the tables' projection cannot hold.
  const char *const kSphere = R"(GEOGCS["GCS_Sphere",DATUM["D_Sphere",SPHEROID["Sphere",6371000.0,0.0]],)"
                              R"(PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]])";
  const std::string miller = std::string(R"(PROJCS["Sphere_Miller_Cylindrical",)") + kSphere +
                             R"(,PROJECTION["Miller_Cylindrical"],PARAMETER["False_Easting",500.0],)"
                             R"(PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",10.0],UNIT["Meter",1.0]])";
  const std::string grinten = std::string(R"(PROJCS["Sphere_Van_der_Grinten_I",)") + kSphere +
                              R"(,PROJECTION["Van_der_Grinten_I"],PARAMETER["False_Easting",0.0],)"
                              R"(PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",-20.0],UNIT["Meter",1.0]])";
  const std::string equidistant = std::string(R"(PROJCS["Sphere_Equidistant_Cylindrical",)") + kSphere +
                                  R"(,PROJECTION["Equidistant_Cylindrical"],PARAMETER["False_Easting",0.0],)"
                                  R"(PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",15.0],)"
                                  R"(PARAMETER["Standard_Parallel_1",30.0],UNIT["Meter",1.0]])";
  const std::string shifted =
      R"(PROJCS["unknown",GEOGCS["unknown",DATUM["unknown",SPHEROID["unknown",6371000,0]],PRIMEM["Greenwich",0],)"
      R"(UNIT["degree",0.0174532925199433]],PROJECTION["Equirectangular"],PARAMETER["standard_parallel_1",0],)"
      R"(PARAMETER["latitude_of_origin",10],PARAMETER["central_meridian",0],PARAMETER["false_easting",0],)"
      R"(PARAMETER["false_northing",0],UNIT["metre",1]])";
  const std::string ellipsoidal =
      R"(PROJCS["World_Miller_Cylindrical",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,)"
      R"(298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Miller_Cylindrical"],)"
      R"(PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",0.0],UNIT["Meter",1.0]])";
  struct Case {
    int epsg;
    int32_t number, zone;
    const char *name;
    std::vector<std::pair<int, double>> parameters;
    const std::string *prj = nullptr; // written as the layer's coordinate system when epsg is 0
  } cases[] = {
      {4326, 0, 0, "Geographic (Lat/Lon)", {}},
      {32733, 1, -33, "UTM", {}},
      {5070, 3, 0, "Albers Conical Equal Area", {{2, 29.5}, {3, 45.5}, {4, -96}, {5, 23}}},
      {2154, 4, 0, "Lambert Conformal Conic", {{2, 49}, {3, 44}, {4, 3}, {5, 46.5}, {6, 700000}, {7, 6600000}}},
      {3857, 5, 0, "Mercator", {{4, 0}, {5, 0}}},
      {3413, 6, 0, "Polar Stereographic", {{4, -45}, {5, 70}}},
      {27700, 9, 0, "Transverse Mercator", {{2, 0.9996012717}, {4, -2}, {5, 49}, {6, 400000}, {7, -100000}}},
      {3035, -1, 0, nullptr, {}}, // on the ellipsoid; the tables hold it on a sphere only
      {2056, -1, 0, nullptr, {}}, // oblique Mercator of another kind
      {0, 17, 0, "Equirectangular", {{4, 15}, {5, 30}}, &equidistant},
      {0, 18, 0, "Miller Cylindrical", {{4, 10}, {6, 500}}, &miller},
      {0, 19, 0, "Van der Grinten", {{4, -20}}, &grinten},
      {0, -1, 0, nullptr, {}, &shifted}, // a latitude of origin the tables' projection has not
      {0, -1, 0, nullptr, {}, &ellipsoidal}, // Miller on the sphere of equal area to an ellipsoid
  };
  const double degree = std::acos(-1.0) / 180;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prj ? *c.prj : std::to_string(c.epsg));
    const std::string path = Path("epsg" + std::to_string(c.epsg) + (c.prj ? std::to_string(c.prj->size()) : "") + ".shp");
    WriteWithOgr(path, "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 1)", {}}}, c.epsg);
    if (c.prj) WriteText(path.substr(0, path.size() - 4) + ".prj", *c.prj);
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
    Eprj_ProParameters *parameters = layer->functs->MapProjRead(layer, path.c_str(), info, nullptr, &err);
    if (c.number < 0) {
      EXPECT_EQ(parameters, nullptr);
      ASSERT_TRUE(err);
      EXPECT_STREQ(err.get()->reporter, "MapProjRead");
      EXPECT_EQ(err.get()->code, 4) << Chain(err);
    } else {
      ASSERT_NE(parameters, nullptr) << Chain(err);
      EXPECT_EQ(parameters->proNumber, c.number);
      EXPECT_EQ(parameters->proZone, c.zone);
      EXPECT_STREQ(parameters->proName.data, c.name);
      EXPECT_STREQ(info->proName.data, c.name);
      for (const auto &[index, value] : c.parameters)
        EXPECT_NEAR(parameters->proParams.data[index], index >= 6 || (c.number == 9 && index == 2) ? value : value * degree,
                    1e-9)
            << index;
    }
    eprj_ProParametersFree(&parameters);
    eprj_MapInfoFree(&info);
    Close(layer);
  }
}

// Numbers of PROJ definitions and of values put as text have a decimal point whatever the
// process's numeric locale: where it has a decimal comma the parallels of a projection and a
// number put into a column keep their fractions.
TEST_F(OgrFormat, NumbersKeepTheirFractionsUnderADecimalCommaLocale) {
  const std::string projected = Path("albers.shp"), table = Path("table.gpkg");
  WriteWithOgr(projected, "ESRI Shapefile", wkbPoint, {}, {{"POINT (1 1)", {}}}, 5070);
  WriteWithOgr(table, "GPKG", wkbPoint, {{"r", OFTReal, 0}}, {{"POINT (1 2)", {"1"}}});
  taviron::testing::DecimalCommaLocale comma;
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  MVS *layer = Open(projected);
  ASSERT_NE(layer, nullptr);
  ErrorSlot err;
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  Eprj_ProParameters *parameters = layer->functs->MapProjRead(layer, projected.c_str(), info, nullptr, &err);
  ASSERT_NE(parameters, nullptr) << Chain(err);
  const double degree = std::acos(-1.0) / 180;
  EXPECT_NEAR(parameters->proParams.data[2], 29.5 * degree, 1e-12);
  EXPECT_NEAR(parameters->proParams.data[3], 45.5 * degree, 1e-12);
  eprj_ProParametersFree(&parameters);
  eprj_MapInfoFree(&info);
  Close(layer);

  layer = Open(table);
  ASSERT_NE(layer, nullptr);
  const OgrFormatWords words = OgrFormatWordsOf("-123.25");
  evec_PutAttributeByRecNum(layer, 1, 0, words.low, words.high, &err);
  EXPECT_FALSE(err) << Chain(err);
  double number = 0;
  char *text = nullptr;
  evec_GetAttributeByRecNum(layer, 1, 0, &number, &text, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(number, -123.25);
  emsc_HeapFree(text);
  Close(layer);
}

// Reads that follow one another in order take the layer's reading cursor; any other order, a gap
// of deleted features, counts of parts and attribute reads between them give each record its own
// feature still.
TEST_F(OgrFormat, FeaturesReadInAnyOrderAreTheRecordsAsked) {
  std::vector<std::string> wkts;
  std::vector<Row> rows;
  for (int i = 0; i < 8; ++i) wkts.push_back("POINT (" + std::to_string(i) + " " + std::to_string(10 * i) + ")");
  for (int i = 0; i < 8; ++i) rows.push_back({wkts[static_cast<std::size_t>(i)].c_str(), {std::to_string(i)}});
  const std::string geopackage = Path("wells.gpkg"), shapefile = Path("wells.shp");
  WriteWithOgr(geopackage, "GPKG", wkbPoint, {{"n", OFTInteger, 0}}, rows);
  WriteWithOgr(shapefile, "ESRI Shapefile", wkbPoint, {{"n", OFTInteger, 0}}, rows);
  {
    // The shapefile loses its fourth point (record 4 keeps its number).
    const char *options[] = {"AUTO_REPACK=NO", nullptr};
    GDALDatasetH dataset = GDALOpenEx(shapefile.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, options, nullptr);
    ASSERT_EQ(OGR_L_DeleteFeature(GDALDatasetGetLayer(dataset, 0), 3), OGRERR_NONE);
    GDALClose(dataset);
  }
  const std::vector<std::vector<int32_t>> orders = {
      {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 1, 2, 5, 6, 8},
      {2, 3, 1, 2, 3, 4, 7, 8}, {1, 1, 2, 2, 8, 1, 2, 3}, {5, 6, 7, 8, 1, 2, 3, 4}};
  for (const std::string &path : {geopackage, shapefile}) {
    SCOPED_TRACE(path);
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    const bool gap = path == shapefile;
    {
      ErrorSlot err;
      evec_InitializeAttTable(layer, &err);
      ASSERT_EQ(err.get(), nullptr) << Chain(err);
    }
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    for (const std::vector<int32_t> &order : orders) {
      for (std::size_t k = 0; k < order.size(); ++k) {
        const int32_t record = order[k];
        SCOPED_TRACE(record);
        if (gap && record == 4) continue;
        ErrorSlot err;
        // A count of parts before a read, as drawing does, and one alone.
        if (k % 2 == 1) {
          EXPECT_EQ(evec_GetPointPartsCount(layer, record), 1);
        }
        const int32_t other = order[(k + 3) % order.size()];
        if (k % 4 == 2 && !(gap && other == 4)) {
          EXPECT_EQ(evec_GetPointPartsCount(layer, other), 1);
        }
        int32_t a = 0, b = 0;
        ASSERT_EQ(evec_ReadPoint(layer, points, record, &a, &b, &err), 1) << Chain(err);
        const double i = record - 1;
        EXPECT_EQ(PointsOf(points, 1), (Points{{i, 10 * i}}));
        if (k % 3 == 2) {
          // An attribute read between two reads of points.
          double number = -1;
          char *text = nullptr;
          evec_GetAttributeByRecNum(layer, record, 0, &number, &text, &err);
          EXPECT_EQ(number, i) << Chain(err);
          emsc_HeapFree(text);
        }
      }
    }
    evec_MatrixDelete(points, nullptr);
    Close(layer);
  }
}

} // namespace

TEST_F(OgrFormat, AnExceptionInsideASlotBecomesTheSlotsReport) {
  const std::string path = Path("guarded.gpkg");
  WriteWithOgr(path, "GPKG", wkbPolygon, {"POLYGON ((0 0,0 10,10 10,10 0,0 0))"});
  MVS *layer = Open(path);
  ASSERT_NE(layer, nullptr);
  // The slot called as the library calls it, its first operator new (the layer's state, before
  // GDAL is reached) failing: a report of the slot, and no exception reaches the caller.
  MVS *other = evec_MVSCreate(nullptr);
  ErrorSlot err;
  {
    FailNew fail(1);
    layer->functs->LayerOpen(other, path.c_str(), 0, 1, &err);
  }
  EXPECT_TRUE(Reported(err, "LayerOpen", 0, "Out of memory"));
  EXPECT_EQ(other->formatData, nullptr);
  evec_MVSDelete(other, nullptr);
  Close(layer);
}

// Memory that runs out while a slot looks beside a layer's file for a pipe fails the slot as any
// step of it does, whichever operator new fails: the slot answers as one that failed and the
// process goes on.
TEST_F(OgrFormat, RunningOutOfMemoryWhileLookingForAPipeFailsTheSlotOnly) {
  const std::string path = Path("piped.gpkg");
  ASSERT_EQ(mkfifo(Path("piped.gpkg-journal").c_str(), 0600), 0);
  ErrorSlot err;
  const VFInstance *instance = evec_VFInstanceGetByTemplate("*.gpkg", &err);
  ASSERT_NE(instance, nullptr) << Chain(err);
  // Refused for its journal, which is a pipe, without GDAL being asked.
  ASSERT_EQ(instance->functs->LayerExists(path.c_str()), 0);
  for (int64_t n = 1; n < 1000; ++n) {
    SCOPED_TRACE(n);
    const int64_t before = NewCount();
    int32_t exists = -1;
    {
      FailNew fail(n);
      exists = instance->functs->LayerExists(path.c_str());
    }
    EXPECT_EQ(exists, 0);
    if (NewCount() - before < n) break;
  }
}

// A ring written after a polygon is a hole of it when it lies inside, also where it touches the
// outer ring or an earlier hole at the vertex it starts from; an island in a hole stays a polygon.
TEST_F(OgrFormat, RingsTouchingThePolygonAtTheirFirstVertexAreHoles) {
  const std::vector<double> square = {0, 0, 0, 10, 10, 10, 10, 0, 0, 0};
  const struct {
    const char *what;
    std::vector<std::vector<double>> rings;
    std::vector<int> ringsPerPolygon;
  } cases[] = {
      {"a hole from a place on the outer ring's right edge", {square, {10, 5, 6, 3, 6, 7, 10, 5}}, {2}},
      {"a hole from a corner of the outer ring", {square, {10, 10, 6, 5, 5, 6, 10, 10}}, {2}},
      {"a hole from a place on an earlier hole's left edge",
       {square, {2, 2, 2, 4, 4, 4, 4, 2, 2, 2}, {2, 3, 1, 4, 1, 2, 2, 3}}, {3}},
      {"an island in a hole", {square, {2, 2, 2, 8, 8, 8, 8, 2, 2, 2}, {4, 4, 4, 6, 6, 6, 6, 4, 4, 4}}, {2, 1}},
      {"a ring beside the polygon", {square, {10, 5, 14, 3, 14, 7, 10, 5}}, {1, 1}},
  };
  for (const char *pattern : {"*.shp", "*.gpkg"})
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(pattern) + ": " + c.what);
      const std::string path = Path(std::string("rings") + (pattern + 1));
      std::string wkt;
      OGRGeometryH written = WrittenPolygon(pattern, path, c.rings, wkt);
      ASSERT_NE(written, nullptr);
      std::vector<int> ringsPerPolygon;
      if (wkbFlatten(OGR_G_GetGeometryType(written)) == wkbPolygon)
        ringsPerPolygon.push_back(OGR_G_GetGeometryCount(written));
      else
        for (int p = 0; p < OGR_G_GetGeometryCount(written); ++p)
          ringsPerPolygon.push_back(OGR_G_GetGeometryCount(OGR_G_GetGeometryRef(written, p)));
      EXPECT_EQ(ringsPerPolygon, c.ringsPerPolygon) << wkt;
      OGR_G_DestroyGeometry(written);
      Quiet quiet;
      GDALDeleteDataset(GDALGetDriverByName(pattern[2] == 's' ? "ESRI Shapefile" : "GPKG"), path.c_str());
    }
}

// Rings whose blocks do not repeat the first vertex at the end (the geometry's polygons close
// implicitly) reach the file closed; a closed ring is written as given.
TEST_F(OgrFormat, RingsAreWrittenClosed) {
  for (const char *pattern : {"*.shp", "*.gpkg"}) {
    SCOPED_TRACE(pattern);
    const std::string path = Path(std::string("open") + (pattern + 1));
    const std::vector<std::vector<double>> given = {
        {0, 0, 0, 10, 10, 10, 10, 0}, {3, 3, 7, 3, 7, 7, 3, 7}, {20, 0, 20, 5, 25, 5, 25, 0, 20, 0}};
    std::string wkt;
    OGRGeometryH written = WrittenPolygon(pattern, path, given, wkt);
    ASSERT_NE(written, nullptr);
    std::vector<int> vertices;
    for (int p = 0; p < OGR_G_GetGeometryCount(written); ++p) {
      OGRGeometryH polygon = OGR_G_GetGeometryRef(written, p);
      for (int r = 0; r < OGR_G_GetGeometryCount(polygon); ++r) {
        OGRGeometryH ring = OGR_G_GetGeometryRef(polygon, r);
        const int n = OGR_G_GetPointCount(ring);
        vertices.push_back(n);
        EXPECT_TRUE(OGR_G_GetX(ring, 0) == OGR_G_GetX(ring, n - 1) && OGR_G_GetY(ring, 0) == OGR_G_GetY(ring, n - 1))
            << wkt;
      }
    }
    EXPECT_EQ(vertices, (std::vector<int>{5, 5, 5})) << wkt;
    OGR_G_DestroyGeometry(written);
  }
}

// A line takes the first `count` points of its matrix (a negative count: all of them); a count
// the matrix cannot give is refused and writes nothing, in place of a shorter line.
TEST_F(OgrFormat, WriteArcTakesTheCountGivenOrRefusesIt) {
  struct Case {
    int32_t count;
    const char *expected; // null: refused
  };
  const Case cases[] = {{3, "LINESTRING (0 1,2 3,4 5)"}, {2, "LINESTRING (0 1,2 3)"},
                        {-1, "LINESTRING (0 1,2 3,4 5)"}, {4, nullptr}, {INT32_MAX, nullptr}, {1, nullptr}};
  Egda_BaseData *points = evec_MatrixCreate(2, 3, nullptr);
  const double xy[] = {0, 1, 2, 3, 4, 5};
  std::memcpy(points->origin, xy, sizeof xy);
  for (const char *pattern : {"*.shp", "*.gpkg"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(pattern) + " count " + std::to_string(c.count));
      const std::string path = Path("count" + std::to_string(c.count) + (pattern + 1));
      ErrorSlot err;
      MVS *layer = Create(pattern, path, EVEC_LAYER_ARC, &err);
      ASSERT_NE(layer, nullptr) << Chain(err);
      const int32_t record = evec_WriteArc(layer, 1, points, 0, c.count, &err);
      if (c.expected) {
        EXPECT_EQ(record, 1) << Chain(err);
        EXPECT_FALSE(err) << Chain(err);
      } else {
        EXPECT_EQ(record, 0);
        EXPECT_TRUE(Reported(err, "WriteArc", 3, nullptr)) << Chain(err);
      }
      Close(layer);
      EXPECT_EQ(ReadWithOgr(path), c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
    }
  }
  evec_MatrixDelete(points, nullptr);
}

TEST_F(OgrFormat, FeaturesOfSeveralPartsAreWrittenWhole) {
  const auto matrix = [](const std::vector<double> &xy) {
    Egda_BaseData *m = evec_MatrixCreate(2, static_cast<int32_t>(xy.size() / 2), nullptr);
    std::memcpy(m->origin, xy.data(), xy.size() * sizeof(double));
    return m;
  };
  for (const char *pattern : {"*.shp", "*.gpkg"}) {
    SCOPED_TRACE(pattern);
    const std::string extension = pattern + 1;
    // A polygon of two outer rings, the first with a hole, whatever way each runs.
    ErrorSlot err;
    MVS *areas = Create(pattern, Path("areas" + extension), EVEC_LAYER_POLYGON, &err);
    ASSERT_NE(areas, nullptr) << Chain(err);
    Efga_CoordinateBlock *rings = efga_CoordBlockPtrCreate(3, nullptr);
    rings->parts[0] = matrix({0, 0, 0, 10, 10, 10, 10, 0, 0, 0});
    rings->parts[1] = matrix({3, 3, 3, 7, 7, 7, 7, 3, 3, 3});
    rings->parts[2] = matrix({20, 0, 25, 0, 25, 5, 20, 5, 20, 0});
    EXPECT_EQ(evec_WritePolygon(areas, 1, rings, &err), 1) << Chain(err);
    evec_CoordBlockDelete(rings, nullptr);
    Close(areas);
    const std::vector<std::string> read = ReadWithOgr(Path("areas" + extension));
    ASSERT_EQ(read.size(), 1u);
    OGRGeometryH written = nullptr, expected = nullptr;
    char *text = const_cast<char *>(read[0].c_str());
    ASSERT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &written), OGRERR_NONE);
    // A shapefile runs outer rings clockwise and holes the other way; a GeoPackage keeps them.
    char *wanted = const_cast<char *>(
        extension == ".shp"
            ? "MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(3 3,7 3,7 7,3 7,3 3)),((20 0,20 5,25 5,25 0,20 0)))"
            : "MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(3 3,3 7,7 7,7 3,3 3)),((20 0,25 0,25 5,20 5,20 0)))");
    ASSERT_EQ(OGR_G_CreateFromWkt(&wanted, nullptr, &expected), OGRERR_NONE);
    EXPECT_TRUE(OGR_G_Equals(written, expected)) << read[0];
    OGR_G_DestroyGeometry(written);
    OGR_G_DestroyGeometry(expected);

    // A line of two parts, its block lent under a token.
    MVS *lines = Create(pattern, Path("lines" + extension), EVEC_LAYER_ARC, &err);
    ASSERT_NE(lines, nullptr) << Chain(err);
    Efga_CoordinateBlock *parts = efga_CoordBlockPtrCreate(2, nullptr);
    parts->parts[0] = matrix({0, 0, 5, 5});
    parts->parts[1] = matrix({10, 0, 12, 3, 15, 0});
    const int32_t token = evec_TokenLend(parts);
    EXPECT_EQ(evec_WriteArcM(lines, token, &err), 1) << Chain(err);
    evec_TokenReturn(token);
    EXPECT_EQ(evec_TokenPointer(token), nullptr);
    EXPECT_EQ(evec_WriteArcM(lines, token, &err), 0) << "a token given back lends nothing";
    EXPECT_TRUE(Reported(err, "WriteArcM", 3, "Unable to write the arc: no parts"));
    evec_CoordBlockDelete(parts, nullptr);
    int32_t count = 0, word = 0;
    Efga_CoordinateBlock *back = evec_ReadArcM(lines, 1, &count, &word, &err);
    ASSERT_NE(back, nullptr) << Chain(err);
    EXPECT_EQ(count, 2);
    evec_CoordBlockDelete(back, nullptr);
    Close(lines);
    EXPECT_EQ(ReadWithOgr(Path("lines" + extension)),
              std::vector<std::string>{"MULTILINESTRING ((0 0,5 5),(10 0,12 3,15 0))"});
  }
}

// A layer of either plug-in is a file. The shapefile driver opens a folder as one data set of
// every shapefile in it, so a folder taken for a layer was opened as one, and a delete of it
// deleted every shapefile in the folder with success reported. A folder (or a link to one) is no
// layer: neither plug-in answers for it, each slot refuses it, and nothing in it is touched,
// through the slots and through the calls by path.
TEST_F(OgrFormat, AFolderIsNoLayerOfEitherPlugIn) {
  const std::string folder = Path("set"), link = Path("link");
  fs::create_directories(folder);
  for (const char *name : {"a.shp", "b.shp"})
    WriteWithOgr(folder + "/" + name, "ESRI Shapefile", wkbLineString, {{"name", OFTString, 0}},
                 {{"LINESTRING (0 0,1 1)", {"x"}}});
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  ASSERT_EQ(before.size(), 6u);
  for (const char *pattern : {"*.shp", "*.gpkg"}) {
    ErrorSlot err;
    const VFInstance *instance = evec_VFInstanceGetByTemplate(pattern, &err);
    ASSERT_NE(instance, nullptr) << Chain(err);
    const EvecFuncts &slots = *instance->functs;
    for (const std::string &path : {folder, link}) {
      SCOPED_TRACE(std::string(pattern) + " " + path);
      EXPECT_EQ(slots.LayerExists(path.c_str()), 0);
      MVS *layer = evec_MVSCreate(nullptr);
      layer->functs = instance->functs;
      slots.LayerOpen(layer, path.c_str(), 0, 1, &err);
      EXPECT_TRUE(Reported(err, "LayerOpen", 2, ("Unable to open " + path).c_str())) << Chain(err);
      EXPECT_EQ(layer->formatData, nullptr);
      evec_MVSDelete(layer, nullptr);
      slots.FileDelete(path.c_str(), &err);
      EXPECT_TRUE(Reported(err, "FileDelete", 1, ("Unable to delete " + path).c_str())) << Chain(err);
      slots.LayerCopy(path.c_str(), Path("copy").c_str(), &err);
      EXPECT_TRUE(err) << "copy";
      slots.LayerRename(path.c_str(), Path("moved").c_str(), &err);
      EXPECT_TRUE(err) << "rename";
      EXPECT_EQ(files(), before);
    }
  }
  for (const std::string &path : {folder, link}) {
    SCOPED_TRACE(path);
    ErrorSlot err;
    EXPECT_EQ(evec_FileIsVector(path.c_str()), 0);
    EXPECT_EQ(evec_LayerOpen(path.c_str(), 0, 0, &err), nullptr);
    EXPECT_TRUE(err);
    evec_DeleteLayer(path.c_str(), &err);
    EXPECT_TRUE(err);
    evec_CopyLayer(path.c_str(), Path("copy").c_str(), &err);
    EXPECT_TRUE(err);
    evec_RenameLayer(path.c_str(), Path("moved").c_str(), &err);
    EXPECT_TRUE(err);
    EXPECT_EQ(files(), before);
  }
  EXPECT_FALSE(fs::exists(Path("copy")));
  EXPECT_FALSE(fs::exists(Path("moved")));
}
