// Opening, creating, editing, writing, closing and searching layers through the registry and the
// shapefile and GeoPackage plug-ins, with the symbology of a sidecar or a default one. Data is
// written and read back with OGR itself.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash_testing.h"
#include "efga.h"
#include "egda_points.h"
#include "evec_formats_internal.h"
#include "evec_layer.h"
#include "evec_symbology_internal.h"
#include "ogr_format.h"
#include "ordinary_user.h"
#include "ogr_layer_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace taviron::testing;

std::string Bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(LayerOpenTest, PolygonShapefileWithoutSidecarShowsPolygonsInTheDefaultOutlinedStyle) {
  const std::string path = Path("parcels.shp");
  WriteWithOgr(path, "ESRI Shapefile", wkbPolygon, {"POLYGON ((0 0,4 0,4 4,0 4,0 0))", "POLYGON ((5 5,6 5,6 6,5 5))"});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_STREQ(layer->layerName, path.c_str());
  EXPECT_STREQ(layer->openName, path.c_str());
  EXPECT_EQ(layer->writeState, 0);
  EXPECT_EQ(layer->editMode, 0);
  const Evec_Symbology &symbology = *layer->symbology;
  EXPECT_EQ(symbology.polygon.displayed, EMSC_TRUE);
  EXPECT_EQ(symbology.arc.displayed, EMSC_FALSE);
  EXPECT_EQ(symbology.label.displayed, EMSC_FALSE);
  EXPECT_EQ(symbology.fileName, nullptr);
  // The default polygon entry is the outlined style, the one a new symbology's library adds next.
  Evec_Symbology *fresh = evec_SymbologyCreate(&err);
  ASSERT_NE(fresh, nullptr) << Chain(err);
  EXPECT_EQ(symbology.polygon.defaultStyle.style,
            evec_SymbologyCreateDefaultOutlinedPolygonStyle(fresh->styleLibrary, &err));
  evec_SymbologyDelete(fresh, nullptr);
  // Without a coordinate system there is no projection.
  EXPECT_EQ(layer->mapInfo, nullptr);
  EXPECT_EQ(layer->proParameters, nullptr);
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_FALSE(fs::exists(path + ".evs"));
}

// A GeoPackage whose geometry column names no one kind (as one made from mixed polygons and
// multipolygons does) opens as the kind its features have, every feature read; features of more
// than one kind are refused with a report, never opened as an empty layer.
TEST_F(LayerOpenTest, AGeoPackageOfNoDeclaredKindTakesTheKindOfItsFeatures) {
  const struct {
    const char *name;
    std::vector<const char *> wkts;
    int32_t type; // 0: refused
    int32_t count;
  } cases[] = {
      {"mixed_polygons.gpkg", {"POLYGON ((0 0,1 0,1 1,0 0))", "MULTIPOLYGON (((5 5,6 5,6 6,5 5)))"}, EVEC_LAYER_POLYGON, 2},
      {"points.gpkg", {"POINT (1 2)", "POINT (3 4)", "MULTIPOINT ((5 6))"}, EVEC_LAYER_POINT, 3},
      {"lines.gpkg", {"LINESTRING (0 0,1 1)"}, EVEC_LAYER_ARC, 1},
      {"kinds.gpkg", {"POINT (1 2)", "POLYGON ((0 0,1 0,1 1,0 0))"}, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithOgr(path, "GPKG", wkbUnknown, c.wkts);
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    if (c.type == 0) {
      EXPECT_EQ(layer, nullptr);
      EXPECT_NE(std::string::npos, Chain(err).find("more than one kind")) << Chain(err);
      if (layer) evec_LayerClose(layer, nullptr);
      continue;
    }
    ASSERT_NE(layer, nullptr) << Chain(err);
    EXPECT_EQ(c.type, layer->layerType);
    const int32_t count = c.type == EVEC_LAYER_POINT ? evec_GetNumberPointElements(layer)
                          : c.type == EVEC_LAYER_ARC ? evec_GetNumberArcElements(layer)
                                                     : evec_GetNumberPolyElements(layer);
    EXPECT_EQ(c.count, count);
    int32_t rows = 0, columns = 0;
    evec_GetAttTableInfo(layer, &rows, &columns, &err);
    EXPECT_EQ(c.count, rows) << Chain(err);
    evec_LayerClose(layer, &err);
  }
}

// A GeoPackage feature whose id is negative (a key the file may hold) is a feature like any other:
// counted, read and given its attributes, never taken for a deleted one.
TEST_F(LayerOpenTest, AGeoPackageFeatureOfANegativeIdIsReadLikeAnyOther) {
  const std::string path = Path("negative.gpkg");
  WriteWithOgr(path, "GPKG", wkbPoint, {"POINT (1 2)", "POINT (3 4)"});
  {
    Quiet quiet;
    GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    ASSERT_NE(dataset, nullptr);
    GDALDatasetExecuteSQL(dataset, "UPDATE data SET fid = -7 WHERE CLASS = 1", nullptr, nullptr);
    GDALClose(dataset);
  }
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_EQ(2, evec_GetNumberPointElements(layer));
  std::vector<double> classes;
  for (int32_t record = 1; record <= 2; ++record) {
    double value = 0;
    char *text = nullptr;
    evec_GetAttributeByRecNum(layer, record, 0, &value, &text, &err);
    EXPECT_FALSE(err) << record << Chain(err);
    classes.push_back(value);
    emsc_HeapFree(text);
  }
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ((std::vector<double>{1, 2}), classes);
  evec_LayerClose(layer, &err);
}

// The first layers of the process opened on several threads at once: the registry of formats is
// made by one of them while the others wait for it, and every layer opens.
TEST_F(LayerOpenTest, FirstLayersOpenedOnSeveralThreadsAtOnceFindTheirFormat) {
  constexpr int kThreads = 4;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    paths.push_back(Path("roads" + std::to_string(t) + ".shp"));
    WriteWithOgr(paths.back(), "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,4 4)"});
  }
  std::vector<std::string> failures; // of the layers that did not open
  std::mutex counted;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      ErrorSlot err;
      MVS *layer = evec_LayerOpen(paths[static_cast<std::size_t>(t)].c_str(), 0, 0, &err);
      if (!layer || err) {
        const std::lock_guard<std::mutex> lock(counted);
        failures.push_back(Chain(err));
      }
      evec_LayerClose(layer, nullptr);
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
}

TEST_F(LayerOpenTest, UtmShapefileGetsItsProjectionAndLineLayerShowsArcs) {
  const std::string path = Path("roads.shp");
  WriteWithOgr(path, "ESRI Shapefile", wkbLineString, {"LINESTRING (500000 4100000,500100 4100100)"}, 32611);
  ErrorSlot err;
  MVS *layer = evec_LayerOpenGeneric(path.c_str(), nullptr, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  ASSERT_NE(layer->mapInfo, nullptr);
  ASSERT_NE(layer->proParameters, nullptr);
  EXPECT_STREQ(layer->mapInfo->proName.data, "UTM");
  EXPECT_EQ(layer->symbology->arc.displayed, EMSC_TRUE);
  EXPECT_EQ(layer->symbology->polygon.displayed, EMSC_FALSE);
  char16_t *units = nullptr;
  char16_t *projection = evec_MapProjectionInitU(layer, path.c_str(), &units, 0, &err);
  EXPECT_NE(projection, nullptr) << Chain(err);
  EXPECT_NE(units, nullptr);
  emsc_HeapFree(projection);
  emsc_HeapFree(units);
  evec_LayerClose(layer, &err);
}

TEST_F(LayerOpenTest, SidecarSymbologyIsUsedAndNeverRewrittenByClose) {
  const std::string path = Path("roads.shp");
  const std::string sidecar = path + ".evs";
  WriteWithOgr(path, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)", "LINESTRING (2 2,3 3)"});
  {
    ErrorSlot err;
    Evec_Symbology *symbology = evec_SymbologyCreate(&err);
    ASSERT_NE(symbology, nullptr) << Chain(err);
    symbology->label.displayed = EMSC_TRUE; // not what a default symbology of arcs shows
    symbology->bBox.displayed = EMSC_TRUE;
    ASSERT_NE(evec_SymbologyLayerNew(toolkit_, sidecar.c_str(), symbology, &err), nullptr) << Chain(err);
    symbology->modified = 1;
    evec_SymbologyLayerClose(symbology, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  const std::string stored = Bytes(sidecar);
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(layer->symbology->label.displayed, EMSC_TRUE);
  EXPECT_EQ(layer->symbology->bBox.displayed, EMSC_TRUE);
  EXPECT_EQ(layer->symbology->arc.displayed, EMSC_FALSE);
  EXPECT_NE(layer->symbology->file, nullptr) << "opened for update";
  layer->symbology->arc.displayed = EMSC_TRUE;
  layer->symbology->modified = 1;
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(Bytes(sidecar), stored);

  // A path naming its folder by a variable opens the layer at the expanded path, with the sidecar
  // beside it there.
  {
    ScopedEnv folder("TAVIRON_TEST_LAYERS", Path("").c_str());
    for (const char *named : {"$TAVIRON_TEST_LAYERS/roads.shp", "${TAVIRON_TEST_LAYERS}/roads.shp"}) {
      SCOPED_TRACE(named);
      MVS *byVariable = evec_LayerOpen(named, 0, 0, &err);
      ASSERT_NE(byVariable, nullptr) << Chain(err);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(byVariable->symbology->label.displayed, EMSC_TRUE);
      EXPECT_EQ(byVariable->symbology->bBox.displayed, EMSC_TRUE);
      EXPECT_EQ(byVariable->symbology->arc.displayed, EMSC_FALSE);
      evec_LayerClose(byVariable, &err);
      EXPECT_FALSE(err) << Chain(err);
    }
  }
  EXPECT_EQ(Bytes(sidecar), stored);

  // A sidecar in a folder and file the user cannot write is still read; the scenario runs as an
  // ordinary user, whom the permissions bind.
  std::vector<std::string> owned = {Path("")};
  for (const auto &entry : fs::directory_iterator(Path(""))) owned.push_back(entry.path().string());
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        fs::permissions(sidecar, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        fs::permissions(Path(""), fs::perms::owner_write, fs::perm_options::remove);
        Eerr_ErrorReport *report = nullptr;
        MVS *readOnly = evec_LayerOpen(path.c_str(), 0, 0, &report);
        if (!readOnly) return 1;
        if (readOnly->symbology->label.displayed != EMSC_TRUE) return 2;
        evec_LayerClose(readOnly, &report);
        return report ? 3 : 0;
      },
      std::chrono::seconds(60), owned);
  fs::permissions(Path(""), fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(sidecar, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(result, 0);
}

TEST_F(LayerOpenTest, OpenFailuresAreReportedWithTheirCodes) {
  ErrorSlot err;
  EXPECT_EQ(evec_LayerOpen(Path("nothing.xyz").c_str(), 0, 0, &err), nullptr);
  EXPECT_TRUE(taviron::testing::InChain(err, "evec_LayerOpenWithSymbology", 2135,
                                        "Error returned from evec_LayerOpenGeneric"));
  EXPECT_TRUE(taviron::testing::InChain(err, "evec_LayerOpenGeneric", 1977,
                                        "evec_VFInstanceGetByLayerName failed to load vector DLL."));
  const std::string path = Path("broken.shp");
  WriteText(path, "not a shapefile");
  EXPECT_EQ(evec_LayerOpenGeneric(path.c_str(), nullptr, &err), nullptr);
  EXPECT_TRUE(taviron::testing::InChain(err, "LayerOpenWithSymbology", 3, "Error returned from evec_DetermineLayerType"))
      << Chain(err);
}

TEST_F(LayerOpenTest, NewGeoPackageIsEditedWrittenAndReadBackByOgr) {
  const std::string path = Path("new.gpkg");
  int32_t noEdit = 0;
  ErrorSlot err;
  MVS *layer = evec_LayerNewGeneric(path.c_str(), "*.GPKG", nullptr, &noEdit, &err, OGR_FORMAT_LAYER_TYPE,
                                    EVEC_LAYER_ARC, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_EQ(layer->editMode, 1);
  EXPECT_EQ(layer->symbology->arc.displayed, EMSC_TRUE);

  Egda_BaseData *points = evec_MatrixCreate(2, 3, &err);
  auto *values = reinterpret_cast<double *>(points->origin);
  const double coordinates[] = {0, 0, 5, 5, 10, 0};
  std::copy(std::begin(coordinates), std::end(coordinates), values);
  evec_WriteArc(layer, 0, points, 0, 3, &err);
  ASSERT_FALSE(err) << Chain(err);
  evec_MatrixDelete(points, nullptr);
  EXPECT_EQ(layer->writeState, 2) << "a change waits to be written";
  layer->elementClass = EVEC_CLASS_ARC;
  evec_InitializeAttTable(layer, &err);
  int32_t column = evec_GetColumnNumberFromName(layer, "CLASS", &err);
  if (column < 0) {
    attrInfo *info = evec_AttributeInfoCreate(&err);
    info->name = estr_Duplicate("CLASS");
    info->type = EVEC_COLUMN_INTEGER;
    evec_AddColumn(layer, info, &err);
    ASSERT_FALSE(err) << Chain(err);
    evec_AttributeInfoDelete(info, nullptr);
    column = evec_GetColumnNumberFromName(layer, "CLASS", &err);
  }
  ASSERT_GE(column, 0) << Chain(err);
  const OgrFormatWords seven = OgrFormatWordsOf("7");
  evec_PutAttribute(layer, 1, column, seven.low, seven.high, &err);
  ASSERT_FALSE(err) << Chain(err);
  evec_LayerWrite(layer, nullptr, 0, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(layer->writeState, 1);
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(ReadWithOgr(path, true), std::vector<std::string>{"LINESTRING (0 0,5 5,10 0) 7"});

  // A layer made like it: the same format and type, not in edit mode.
  MVS *like = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(like, nullptr) << Chain(err);
  MVS *copy = evec_LayerNewWithTemplate(like, Path("copy.gpkg").c_str(), &err);
  ASSERT_NE(copy, nullptr) << Chain(err);
  EXPECT_EQ(copy->layerType, EVEC_LAYER_ARC);
  EXPECT_EQ(copy->functs, like->functs);
  EXPECT_EQ(copy->editMode, 0);
  EXPECT_EQ(copy->symbology->arc.displayed, EMSC_TRUE);
  evec_LayerClose(copy, &err);
  evec_LayerClose(like, &err);
  EXPECT_TRUE(fs::exists(Path("copy.gpkg")));
}

// The new extent of a layer whose features reach from (0, 0) to (100, 50): that box with the
// margin a new extent adds.
void ExpectExtentOfTheTestFeatures(MVS *layer) {
  ErrorSlot err;
  Evec_Bbox *box = evec_ComputeNewLayerExtent(layer, &err);
  ASSERT_NE(box, nullptr) << Chain(err);
  const taviron::lower::PointView view(*box);
  EXPECT_DOUBLE_EQ(view.X(0), -3);
  EXPECT_DOUBLE_EQ(view.Y(0), -1.5);
  EXPECT_DOUBLE_EQ(view.X(1), 103.09);
  EXPECT_DOUBLE_EQ(view.Y(1), 51.545);
  evec_BboxDelete(box, nullptr);
}

TEST_F(LayerOpenTest, EditedGeoPackageGetsItsExtentAndRewrittenArcs) {
  const std::string path = Path("lines.gpkg");
  WriteWithOgr(path, "GPKG", wkbLineString, {"LINESTRING (0 0,100 20)", "LINESTRING (10 10,20 50)"});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  ExpectExtentOfTheTestFeatures(layer);

  layer->elementClass = EVEC_CLASS_ARC;
  const int32_t rewritten = evec_UpdateFeature(layer, 1, 0, &err);
  EXPECT_EQ(rewritten, 3) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  evec_LayerWrite(layer, nullptr, 0, 0, &err);
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  // The old record is gone and the arc follows the other as a new feature.
  const std::vector<std::string> features = ReadWithOgr(path, true);
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0], "LINESTRING (10 10,20 50) 2");
  EXPECT_EQ(features[1].rfind("LINESTRING (0 0,100 20)", 0), 0u) << features[1];
}

// The extent of a layer of points holds every point of a feature of several points.
TEST_F(LayerOpenTest, TheExtentOfMultiPointsHoldsEveryPoint) {
  struct Case {
    const char *name, *driver;
  } cases[] = {{"points.shp", "ESRI Shapefile"}, {"points.gpkg", "GPKG"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithOgr(path, c.driver, wkbMultiPoint, {"MULTIPOINT ((0 20),(100 0))", "MULTIPOINT ((10 10),(20 50))"});
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    ExpectExtentOfTheTestFeatures(layer);
    evec_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
  }
}

// The box of listed features holds every part of a line, every point of a feature of several
// points and every polygon of a feature of several, by path.
TEST_F(LayerOpenTest, TheBoxOfListedFeaturesHoldsEveryPart) {
  struct Case {
    const char *name;
    OGRwkbGeometryType type;
    const char *wkt;
    int32_t kind;
  } cases[] = {{"lines.shp", wkbMultiLineString, "MULTILINESTRING ((0 20,5 5),(10 0,100 3))", 2},
               {"points.gpkg", wkbMultiPoint, "MULTIPOINT ((0 20),(100 0))", 1},
               {"areas.shp", wkbMultiPolygon, "MULTIPOLYGON (((0 10,5 10,5 20,0 20,0 10)),((90 0,100 0,100 5,90 0)))", 3},
               {"areas.gpkg", wkbMultiPolygon, "MULTIPOLYGON (((0 10,5 10,5 20,0 20,0 10)),((90 0,100 0,100 5,90 0)))", 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithOgr(path, std::string(c.name).ends_with(".shp") ? "ESRI Shapefile" : "GPKG", c.type, {c.wkt});
    const int32_t ids[] = {1};
    ErrorSlot err;
    Evec_Bbox *box = evec_GetBboxFromids(path.c_str(), 0, ids, 1, c.kind, &err);
    ASSERT_NE(box, nullptr) << Chain(err);
    const auto *corners = reinterpret_cast<const double *>(box->origin);
    EXPECT_EQ(std::vector<double>(corners, corners + 4), (std::vector<double>{0, 0, 100, 20}));
    evec_BboxDelete(box, nullptr);
  }
}

// A listed feature that cannot be read fails the box with the read's report: the box of the list
// is not asked of no coordinates, whose failure would name the wrong cause (or whose box a format
// might give as the list's).
TEST_F(LayerOpenTest, TheBoxOfListedFeaturesFailsWithTheReadOfAFeatureThatCannotBeRead) {
  struct Case {
    const char *name;
    OGRwkbGeometryType type;
    const char *wkt;
    int32_t kind;
    const char *collector;
  } cases[] = {{"lines.shp", wkbLineString, "LINESTRING (0 20,5 5)", 2, "evec_GetXYCoords"},
               {"points.gpkg", wkbPoint, "POINT (0 20)", 1, "evec_GetXYCoords"},
               {"areas.shp", wkbPolygon, "POLYGON ((0 10,5 10,5 20,0 20,0 10))", 3, "evec_GetPolyXYCoords"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithOgr(path, std::string(c.name).ends_with(".shp") ? "ESRI Shapefile" : "GPKG", c.type, {c.wkt});
    const int32_t ids[] = {1, 7};
    ErrorSlot err;
    EXPECT_EQ(evec_GetBboxFromids(path.c_str(), 0, ids, 2, c.kind, &err), nullptr);
    EXPECT_TRUE(Reported(err, "evec_GetBboxFromids", 1, (std::string("Error from ") + c.collector).c_str())) << Chain(err);
  }
}

// A rewritten arc of several parts keeps every part, in both formats; an arc of one part is written
// as one line.
TEST_F(LayerOpenTest, ARewrittenArcKeepsEveryPart) {
  struct Case {
    const char *name, *driver;
  } cases[] = {{"parts.shp", "ESRI Shapefile"}, {"parts.gpkg", "GPKG"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithOgr(path, c.driver, wkbMultiLineString,
                 {"MULTILINESTRING ((0 0,5 5),(10 0,12 3,15 0))", "MULTILINESTRING ((1 1,2 2))"});
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    layer->elementClass = EVEC_CLASS_ARC;
    EXPECT_EQ(evec_UpdateFeature(layer, 1, 0, &err), 3) << Chain(err);
    EXPECT_EQ(evec_UpdateFeature(layer, 2, 0, &err), 4) << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    evec_LayerWrite(layer, nullptr, 0, 0, &err);
    evec_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    const std::vector<std::string> features = ReadWithOgr(path);
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[0], "MULTILINESTRING ((0 0,5 5),(10 0,12 3,15 0))");
    EXPECT_EQ(features[1], "LINESTRING (1 1,2 2)");
  }
}

// A rewritten polygon keeps its shape, in both formats: an island inside the hole of another polygon
// of the feature stays a polygon of its own, and a polygon beside another stays one too.
TEST_F(LayerOpenTest, ARewrittenPolygonKeepsAnIslandInsideAHole) {
  struct Case {
    const char *name, *driver;
  } cases[] = {{"lake.shp", "ESRI Shapefile"}, {"lake.gpkg", "GPKG"}};
  const char *wkts[] = {
      "MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(2 2,8 2,8 8,2 8,2 2)),((4 4,4 6,6 6,6 4,4 4)))",
      "MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(2 2,8 2,8 8,2 8,2 2)),((4 4,4 6,6 6,6 4,4 4),(4.5 4.5,5.5 4.5,5.5 5.5,"
      "4.5 5.5,4.5 4.5)),((20 0,20 5,25 5,25 0,20 0)))"};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithOgr(path, c.driver, wkbMultiPolygon, {wkts[0], wkts[1]});
    const std::vector<std::string> before = ReadWithOgr(path);
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    layer->elementClass = EVEC_CLASS_POLYGON;
    EXPECT_EQ(evec_UpdateFeature(layer, 1, 0, &err), 3) << Chain(err);
    EXPECT_EQ(evec_UpdateFeature(layer, 2, 0, &err), 4) << Chain(err);
    evec_LayerWrite(layer, nullptr, 0, 0, &err);
    evec_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    const std::vector<std::string> after = ReadWithOgr(path);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      OGRGeometryH was = nullptr, is = nullptr;
      char *text = const_cast<char *>(before[i].c_str());
      ASSERT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &was), OGRERR_NONE);
      text = const_cast<char *>(after[i].c_str());
      ASSERT_EQ(OGR_G_CreateFromWkt(&text, nullptr, &is), OGRERR_NONE);
      EXPECT_EQ(OGR_G_GetGeometryCount(is), OGR_G_GetGeometryCount(was)) << after[i];
      EXPECT_DOUBLE_EQ(OGR_G_Area(is), OGR_G_Area(was)) << after[i];
      OGR_G_DestroyGeometry(was);
      OGR_G_DestroyGeometry(is);
    }
  }
}

// A feature of several points cannot be written whole by these formats: its rewrite is refused and
// the feature stays as it was; a feature of one point is rewritten.
TEST_F(LayerOpenTest, ARewriteThatWouldDropPointsIsRefused) {
  const std::string path = Path("several.gpkg");
  WriteWithOgr(path, "GPKG", wkbMultiPoint, {"MULTIPOINT ((0 20),(100 0))", "MULTIPOINT ((10 10))"});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  layer->elementClass = EVEC_CLASS_POINT;
  EXPECT_EQ(evec_UpdateFeature(layer, 1, 0, &err), 0);
  EXPECT_TRUE(Reported(err, "evec_UpdateFeature", 8, "Feature 1 holds 2 points: a rewrite would keep the first only"))
      << Chain(err);
  EXPECT_EQ(evec_UpdateFeature(layer, 2, 0, &err), 3) << Chain(err);
  evec_LayerWrite(layer, nullptr, 0, 0, &err);
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  const std::vector<std::string> features = ReadWithOgr(path);
  ASSERT_EQ(features.size(), 2u);
  EXPECT_EQ(features[0], "MULTIPOINT (0 20,100 0)");
}

// Every value of every feature as OGR reads them, "-" for a value not set.
std::vector<std::vector<std::string>> ValuesWithOgr(const std::string &path) {
  std::vector<std::vector<std::string>> rows;
  GDALDatasetH dataset = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!dataset) return rows;
  OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
  OGR_L_ResetReading(layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
    std::vector<std::string> row;
    for (int i = 0; i < OGR_F_GetFieldCount(feature); ++i)
      row.push_back(OGR_F_IsFieldSetAndNotNull(feature, i) ? OGR_F_GetFieldAsString(feature, i) : "-");
    rows.push_back(row);
    OGR_F_Destroy(feature);
  }
  GDALClose(dataset);
  return rows;
}

// A rewritten feature keeps its attribute values, a value not set included, for every kind of
// feature in both formats.
TEST_F(LayerOpenTest, ARewrittenFeatureKeepsItsAttributeValues) {
  struct Case {
    const char *name, *driver;
    OGRwkbGeometryType type;
    int32_t elementClass;
    const char *first, *second;
  } cases[] = {
      {"roads.shp", "ESRI Shapefile", wkbLineString, EVEC_CLASS_ARC, "LINESTRING (0 0,5 5)", "LINESTRING (1 1,2 3)"},
      {"roads.gpkg", "GPKG", wkbLineString, EVEC_CLASS_ARC, "LINESTRING (0 0,5 5)", "LINESTRING (1 1,2 3)"},
      {"parts.gpkg", "GPKG", wkbMultiLineString, EVEC_CLASS_ARC, "MULTILINESTRING ((0 0,5 5),(7 7,8 9))",
       "MULTILINESTRING ((1 1,2 3))"},
      {"wells.shp", "ESRI Shapefile", wkbPoint, EVEC_CLASS_POINT, "POINT (1 2)", "POINT (3 4)"},
      {"wells.gpkg", "GPKG", wkbPoint, EVEC_CLASS_POINT, "POINT (1 2)", "POINT (3 4)"},
      {"lots.shp", "ESRI Shapefile", wkbPolygon, EVEC_CLASS_POLYGON, "POLYGON ((0 0,0 1,1 1,1 0,0 0))",
       "POLYGON ((5 5,5 6,6 6,6 5,5 5))"},
      {"lots.gpkg", "GPKG", wkbPolygon, EVEC_CLASS_POLYGON, "POLYGON ((0 0,0 1,1 1,1 0,0 0))",
       "POLYGON ((5 5,5 6,6 6,6 5,5 5))"},
  };
  const std::vector<Column> columns = {{"NAME", OFTString, 0}, {"CLASS", OFTInteger, 0}, {"WIDTH", OFTReal, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    WriteWithOgr(path, c.driver, c.type, columns, {{c.first, {"Main street", "7", "12.125"}}, {c.second, {"Lane"}}});
    const std::vector<std::vector<std::string>> before = ValuesWithOgr(path);
    ASSERT_EQ(before.size(), 2u);
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    layer->elementClass = c.elementClass;
    EXPECT_EQ(evec_UpdateFeature(layer, 1, 0, &err), 3) << Chain(err);
    EXPECT_EQ(evec_UpdateFeature(layer, 2, 0, &err), 4) << Chain(err);
    evec_LayerWrite(layer, nullptr, 0, 0, &err);
    evec_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(ValuesWithOgr(path), before);
  }
}

// A feature written after a read and given a value of its own keeps its values when the feature
// read is deleted: only a rewrite takes the old values.
TEST_F(LayerOpenTest, AFeatureGivenValuesKeepsThemWhenTheFeatureReadBeforeIsDeleted) {
  const std::string path = Path("wells.gpkg");
  WriteWithOgr(path, "GPKG", wkbPoint, {{"NAME", OFTString, 0}, {"CLASS", OFTInteger, 0}},
               {{"POINT (1 2)", {"Old", "7"}}});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  layer->elementClass = EVEC_CLASS_POINT;
  Egda_BaseData *points = evec_MatrixCreate(2, 1, &err);
  int32_t a = 0, b = 0;
  ASSERT_EQ(evec_ReadPoint(layer, points, 1, &a, &b, &err), 1) << Chain(err);
  ASSERT_EQ(evec_WritePoint(layer, 0, points, &err), 2) << Chain(err);
  evec_MatrixDelete(points, nullptr);
  const OgrFormatWords name = OgrFormatWordsOf("New");
  evec_PutAttributeByRecNum(layer, 2, 0, name.low, name.high, &err);
  evec_DeleteFeatureByRecNum(layer, 1, 0, &err);
  evec_LayerWrite(layer, nullptr, 0, 0, &err);
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(ValuesWithOgr(path), (std::vector<std::vector<std::string>>{{"New", "-"}}));
}


TEST_F(LayerOpenTest, EditModeComesFromTheEditPlugInAndItsRefusalIsReported) {
  const std::string path = Path("roads.shp");
  WriteWithOgr(path, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)"});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  emsc_HeapFree(std::exchange(layer->layerName, estr_Duplicate("roads.locked")));
  evec_LayerEdit(layer, &err);
  EXPECT_TRUE(Reported(err, "evec_LayerEdit", 2538, "Failed to enable edit for layer roads.locked"));
  EXPECT_EQ(layer->editMode, 0);
  emsc_HeapFree(std::exchange(layer->layerName, estr_Duplicate(path.c_str())));
  layer->symbology->polygon.displayed = EMSC_TRUE;
  evec_LayerEdit(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(layer->editMode, 1);
  EXPECT_EQ(layer->writeState, 1);
  // Polygons of a shapefile of lines are not editable: the class shows as arcs.
  EXPECT_EQ(layer->symbology->polygon.displayed, EMSC_FALSE);
  EXPECT_EQ(layer->symbology->arc.displayed, EMSC_TRUE);
  // Without the edit plug-in there is no edit mode.
  layer->editMode = 0;
  {
    ScopedEnv formats("NORIX_VECTOR_FORMATS_PATH", TAVIRON_VECTOR_FORMATS);
    taviron::vec::ResetRegistryForTesting();
    WriteText(Path("cfg/vectorformats.cfg"), "");
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(nullptr);
    evec_LayerEdit(layer, &err);
    EXPECT_TRUE(Reported(err, "evec_LayerEdit", 2519, "Failed to find vector edit DLL"));
  }
  evec_LayerClose(layer, &err);
}

// A 2 x n matrix of the coordinates (x0, y0, x1, y1, ...).
Egda_BaseData *MatrixOf(const std::vector<double> &xy) {
  Egda_BaseData *m = evec_MatrixCreate(2, static_cast<int32_t>(xy.size() / 2), nullptr);
  auto *values = reinterpret_cast<double *>(m->origin);
  const int32_t step = m->pitch / 8;
  for (std::size_t j = 0; j < xy.size() / 2; ++j) {
    values[j * step] = xy[2 * j];
    values[j * step + 1] = xy[2 * j + 1];
  }
  return m;
}

class SearchTest : public LayerOpenTest {
protected:
  void SetUp() override {
    LayerOpenTest::SetUp();
    // A grid of short lines, a long diagonal and a few far away; feature numbers from 1.
    std::vector<std::string> wkts;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        wkts.push_back("LINESTRING (" + std::to_string(i * 4) + " " + std::to_string(j * 4) + "," +
                       std::to_string(i * 4 + 2) + " " + std::to_string(j * 4 + 1) + ")");
    wkts.push_back("LINESTRING (-5 -5,30 30)");
    wkts.push_back("LINESTRING (100 100,101 101)");
    wkts.push_back("LINESTRING (9 10,11 10,11 9)");
    std::vector<const char *> texts;
    for (const std::string &w : wkts) texts.push_back(w.c_str());
    WriteWithOgr(Path("arcs.gpkg"), "GPKG", wkbLineString, texts);
    ErrorSlot err;
    layer = evec_LayerOpen(Path("arcs.gpkg").c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
  }
  void TearDown() override {
    if (layer) evec_LayerClose(layer, nullptr);
    LayerOpenTest::TearDown();
  }
  // The numbers evec_ReadNextArc gives until it returns 0 (with a matrix for the vertices, or
  // none).
  std::set<int32_t> Found(bool withMatrix = true) {
    std::set<int32_t> found;
    Egda_BaseData *points = withMatrix ? evec_MatrixCreate(2, 1, nullptr) : nullptr;
    ErrorSlot err;
    for (int32_t feature = 0, guard = 0; guard < 1000; ++guard) {
      int32_t a = -1, b = -1;
      const int32_t n = evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err);
      EXPECT_FALSE(err) << Chain(err);
      if (n == 0) break;
      if (points) {
        EXPECT_EQ(n, points->columns);
      } else {
        EXPECT_GE(n, 2);
      }
      EXPECT_TRUE(found.insert(feature).second) << "twice: " << feature;
    }
    evec_MatrixDelete(points, nullptr);
    return found;
  }
  // The arcs whose first part passes the test, by reading every live feature.
  std::set<int32_t> BruteForce(const std::function<bool(const Egda_BaseData *)> &test) {
    std::set<int32_t> found;
    for (int32_t r = 1; r <= evec_GetTotalNumberArcElements(layer); ++r) {
      if (evec_FeatureIsDeleted(layer, r, nullptr) == 1) continue;
      int32_t parts = 0, word = 0;
      ErrorSlot err;
      Efga_CoordinateBlock *arc = evec_ReadArcM(layer, r, &parts, &word, &err);
      if (arc && arc->count > 0 && test(arc->parts[0])) found.insert(r);
      efga_CoordBlockDelete(arc, nullptr);
    }
    return found;
  }
  MVS *layer = nullptr;
};

TEST_F(SearchTest, EachShapeFindsWhatATestOfEveryFeatureFinds) {
  // The highest-numbered feature follows a deleted one.
  const int32_t total = evec_GetTotalNumberArcElements(layer);
  ErrorSlot err;
  evec_DeleteFeatureByRecNum(layer, total - 1, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_EQ(evec_FeatureIsDeleted(layer, total - 1, nullptr), 1);
  Egda_BaseData *squareBox = MatrixOf({9.5, 9.5, 10.5, 10.5});
  Egda_BaseData *square = evec_GetPolyCoordsFromLLUR(squareBox, nullptr);
  struct Case {
    const char *what;
    std::function<int32_t()> init;
    int32_t inside;
    std::function<bool(const Egda_BaseData *)> test;
  };
  Egda_BaseData *box = MatrixOf({3, 3, 12, 11});
  Egda_BaseData *boxRing = evec_GetPolyCoordsFromLLUR(box, nullptr);
  Egda_BaseData *line = MatrixOf({0, 22, 22, 0});
  Egda_BaseData *polygon = MatrixOf({1, 1, 15, 2, 8, 14, 1, 1});
  Egda_BaseData *ellipse = MatrixOf({2, 2, 18, 10});
  Egda_BaseData *all = MatrixOf({-10, -10, 200, 200});
  const std::vector<Case> cases = {
      {"point", [&] { return evec_InitPointSearch(layer, 10, 10, 0.5, &err); }, 0,
       [&](const Egda_BaseData *p) { return evec_ArcPartiallyInsideConvexPolygon(p, square, nullptr) == 1; }},
      {"line", [&] { return evec_InitLineSearch(layer, line, &err); }, 0,
       [&](const Egda_BaseData *p) { return evec_ArcIntersectsArc(p, line, nullptr) == 1; }},
      {"box", [&] { return evec_InitBoxSearch(layer, box, &err); }, 0,
       [&](const Egda_BaseData *p) { return evec_ArcPartiallyInsideConcavePolygon(p, boxRing, nullptr) == 1; }},
      {"box inside", [&] { return evec_InitBoxSearch(layer, box, &err); }, 1,
       [&](const Egda_BaseData *p) { return evec_ArcInsideConcavePolygon(p, boxRing, nullptr) == 1; }},
      {"polygon", [&] { return evec_InitPolygonSearch(layer, polygon, &err); }, 0,
       [&](const Egda_BaseData *p) { return evec_ArcPartiallyInsideConcavePolygon(p, polygon, nullptr) == 1; }},
      {"polygon inside", [&] { return evec_InitPolygonSearch(layer, polygon, &err); }, 1,
       [&](const Egda_BaseData *p) { return evec_ArcInsideConcavePolygon(p, polygon, nullptr) == 1; }},
      {"ellipse", [&] { return evec_InitEllipseSearch(layer, ellipse, &err); }, 0,
       [&](const Egda_BaseData *p) { return evec_ArcPartiallyInsideEllipse(p, ellipse, nullptr) == 1; }},
      {"ellipse inside", [&] { return evec_InitEllipseSearch(layer, ellipse, &err); }, 1,
       [&](const Egda_BaseData *p) { return evec_ArcInsideEllipse(p, ellipse, nullptr) == 1; }},
      {"everything", [&] { return evec_InitBoxSearch(layer, all, &err); }, 0,
       [&](const Egda_BaseData *) { return true; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    layer->searchInside = c.inside;
    c.init();
    ASSERT_FALSE(err) << Chain(err);
    const std::set<int32_t> expected = BruteForce(c.test);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Found(), expected);
    // An exhausted search stays exhausted until the next initialiser.
    EXPECT_TRUE(Found().empty());
  }
  EXPECT_EQ(BruteForce([](const Egda_BaseData *) { return true; }).count(total), 1u);
  for (Egda_BaseData *m : {squareBox, square, box, boxRing, line, polygon, ellipse, all}) evec_MatrixDelete(m, nullptr);
}

// A caller that gives no vertex matrix gets each match answered with its vertex count as one that
// gives a matrix does, on a layer just opened and on one whose cache the first search filled.
TEST_F(SearchTest, AnArcSearchWithoutAVertexMatrixFindsWhatOneWithAMatrixFinds) {
  Egda_BaseData *box = MatrixOf({3, 3, 12, 11});
  Egda_BaseData *all = MatrixOf({-10, -10, 200, 200});
  for (Egda_BaseData *shape : {box, all}) {
    for (const bool withMatrix : {true, false, true, false}) {
      SCOPED_TRACE(testing::Message() << (shape == box ? "box" : "all") << (withMatrix ? " with" : " without"));
      ErrorSlot err;
      evec_InitBoxSearch(layer, shape, &err);
      ASSERT_FALSE(err) << Chain(err);
      const std::set<int32_t> found = Found(withMatrix);
      EXPECT_FALSE(found.empty());
      evec_InitBoxSearch(layer, shape, &err);
      EXPECT_EQ(found, Found(true));
    }
  }
  for (Egda_BaseData *m : {box, all}) evec_MatrixDelete(m, nullptr);
}

TEST_F(SearchTest, SearchNeedsAShapeAndAFailedInitialiserKeepsTheOldOne) {
  ErrorSlot err;
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  int32_t feature = 0, a = 0, b = 0;
  EXPECT_EQ(evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err), 0);
  EXPECT_TRUE(Reported(err, "evec_ReadNextArcGeneric", 18781, "No spatial search criteria has been specified."));

  Egda_BaseData *box = MatrixOf({3, 3, 12, 11});
  evec_InitBoxSearch(layer, box, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_POLYGON);
  EXPECT_GT(evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err), 0);
  EXPECT_NE(layer->arcQuery, nullptr);
  Egda_BaseData *shape = layer->searchShape;
  Egda_BaseData *vertex = MatrixOf({1, 1});
  evec_InitLineSearch(layer, vertex, &err);
  EXPECT_TRUE(Reported(err, "evec_InitLineSearchGeneric", 1, "Insufficient coordinates in line"));
  EXPECT_EQ(layer->searchShape, shape);
  EXPECT_EQ(layer->searchType, 3);
  EXPECT_EQ(layer->arcQuery, nullptr);

  // Point search: the shape is the point, the tolerance kept beside it; nothing is deselected.
  layer->elementClass = EVEC_CLASS_ARC;
  evec_InitPointSearch(layer, 10, 10, 0.5, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(layer->searchType, 1);
  EXPECT_EQ(layer->searchTolerance, 0.5);
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_ARC);
  // Two requests of the cache after two started queries: the node is shared.
  EXPECT_GT(evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err), 0);
  ASSERT_NE(layer->searchCache, nullptr);
  EXPECT_EQ(layer->searchCache->useCount, 2);
  for (Egda_BaseData *m : {points, box, vertex}) evec_MatrixDelete(m, nullptr);
}

// A shape or tolerance that is no finite number is refused, and the search goes on with the shape
// it had: such a shape meets features by the order of the tests, not by where they are.
TEST_F(SearchTest, ShapesThatAreNotFiniteAreRefusedAndTheOldShapeKept) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char *what;
    int32_t type; // 1 point (x, y, tolerance), 2 line, 3 box, 4 polygon, 5 ellipse
    std::vector<double> shape;
    const char *reporter;
    int32_t code;
  } cases[] = {
      {"box with a corner not a number", 3, {nan, 3, 12, 11}, "evec_InitBoxSearchGeneric", 3},
      {"box reaching infinity", 3, {-inf, -inf, inf, inf}, "evec_InitBoxSearchGeneric", 3},
      {"line through a vertex not a number", 2, {1, 1, 5, nan, 9, 9}, "evec_InitLineSearchGeneric", 3},
      {"polygon with an infinite vertex", 4, {0, 0, inf, 0, 5, 5, 0, 0}, "evec_InitPolygonSearchGeneric", 3},
      {"ellipse with a corner not a number", 5, {3, 3, 12, nan}, "evec_InitPolygonSearchGeneric", 3},
      {"point not a number", 1, {nan, 5, 1}, "evec_InitPointSearchGeneric", 1},
      {"tolerance not a number", 1, {5, 5, nan}, "evec_InitPointSearchGeneric", 1},
      {"infinite tolerance", 1, {5, 5, inf}, "evec_InitPointSearchGeneric", 1},
  };
  Egda_BaseData *box = MatrixOf({3, 3, 12, 11});
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    evec_InitBoxSearch(layer, box, &err);
    ASSERT_FALSE(err) << Chain(err);
    Egda_BaseData *held = layer->searchShape;
    Egda_BaseData *shape = c.type == 1 ? nullptr : MatrixOf(c.shape);
    switch (c.type) {
    case 1: EXPECT_EQ(evec_InitPointSearch(layer, c.shape[0], c.shape[1], c.shape[2], &err), 0); break;
    case 2: EXPECT_EQ(evec_InitLineSearch(layer, shape, &err), 0); break;
    case 3: EXPECT_EQ(evec_InitBoxSearch(layer, shape, &err), 0); break;
    case 4: EXPECT_EQ(evec_InitPolygonSearch(layer, shape, &err), 0); break;
    case 5: EXPECT_EQ(evec_InitEllipseSearch(layer, shape, &err), 0); break;
    }
    ASSERT_TRUE(err);
    EXPECT_STREQ(err->reporter, c.reporter);
    EXPECT_EQ(err->code, c.code) << Chain(err);
    EXPECT_EQ(layer->searchShape, held);
    EXPECT_EQ(layer->searchType, 3);
    std::set<int32_t> found;
    int32_t feature = 0, a = 0, b = 0;
    while (evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err) > 0) found.insert(feature);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_FALSE(found.empty()) << "the search goes on with the box it had";
    evec_MatrixDelete(shape, nullptr);
  }
  for (Egda_BaseData *m : {points, box}) evec_MatrixDelete(m, nullptr);
}

// Features that go into the layer's cache while a search runs (the layer's arcs indexed into the
// search's cache node between two reads, as a drawing through that node indexes them) neither end
// the search early nor change what it finds, whether they go in after the first find or after the
// last, with part of the layer cached before the search began or none.
TEST_F(SearchTest, FeaturesCachedDuringASearchAreStillFound) {
  Egda_BaseData *box = MatrixOf({3, 3, 12, 11});
  Egda_BaseData *boxRing = evec_GetPolyCoordsFromLLUR(box, nullptr);
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  const std::set<int32_t> expected = BruteForce(
      [&](const Egda_BaseData *p) { return evec_ArcPartiallyInsideConcavePolygon(p, boxRing, nullptr) == 1; });
  ASSERT_GT(expected.size(), 2u);
  struct Case {
    int32_t cachedBefore;   // arcs 1 to this cached before the search (through a node made for it)
    std::size_t cachedAfter; // every arc cached once the search has found this many
  };
  const int32_t total = evec_GetTotalNumberArcElements(layer);
  for (const Case c : {Case{0, 1}, Case{total / 2, 1}, Case{0, expected.size()}}) {
    SCOPED_TRACE(testing::Message() << c.cachedBefore << " " << c.cachedAfter);
    ErrorSlot err;
    MVS *fresh = evec_LayerOpen(Path("arcs.gpkg").c_str(), 0, 0, &err);
    ASSERT_NE(fresh, nullptr) << Chain(err);
    const auto cache = [&](Evec_CacheRequestNode *node, int32_t last) {
      Evec_Bbox *extent = evec_BboxCreate(nullptr);
      for (int32_t r = 1; r <= last; ++r) {
        int32_t parts = 0, word = 0;
        Efga_CoordinateBlock *arc = evec_ReadArcM(fresh, r, &parts, &word, nullptr);
        ASSERT_NE(arc, nullptr);
        ASSERT_NE(evec_GetBboxFromCoordBlock(arc, extent, nullptr), nullptr);
        evec_SpatialCacheIndexArc(node->arcCache, r, parts, extent, arc);
        efga_CoordBlockDelete(arc, nullptr);
      }
      evec_BboxDelete(extent, nullptr);
    };
    if (c.cachedBefore > 0) {
      Evec_CacheRequestNode *node = evec_CacheRequest(fresh, exfr_XFormNew());
      ASSERT_NE(node, nullptr);
      node->arcCache = evec_SpatialCacheCreateArc(fresh, node->xform);
      cache(node, c.cachedBefore); // the node stays with the layer until it closes
    }
    evec_InitBoxSearch(fresh, box, &err);
    ASSERT_FALSE(err) << Chain(err);
    std::set<int32_t> found;
    for (int32_t guard = 0; guard < 1000; ++guard) {
      int32_t feature = 0, a = 0, b = 0;
      const int32_t n = evec_ReadNextArc(fresh, points, 0, &feature, &a, &b, &err);
      EXPECT_FALSE(err) << Chain(err);
      if (n == 0) break;
      EXPECT_TRUE(found.insert(feature).second) << "twice: " << feature;
      if (found.size() != c.cachedAfter) continue;
      // Every arc indexed into the search's cache node: the cache now holds them all.
      ASSERT_NE(fresh->searchCache, nullptr);
      cache(fresh->searchCache, total);
      EXPECT_EQ(evec_SpatialCacheHasPoly(fresh->searchCache->arcCache, total), 1);
    }
    EXPECT_EQ(found, expected);
    evec_LayerClose(fresh, nullptr);
  }
  for (Egda_BaseData *m : {box, boxRing, points}) evec_MatrixDelete(m, nullptr);
}

// The layer's caches deleted while a search runs over one of them (evec_CacheDelete frees every
// node, whatever its use count): the search goes on where it stood, each match found once, as
// the whole search finds them; a search begun afterwards takes a fresh cache.
TEST_F(SearchTest, CachesDeletedWhileASearchRunsNeitherRestartNorEndIt) {
  Egda_BaseData *box = MatrixOf({3, 3, 12, 11});
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  ErrorSlot err;
  evec_InitBoxSearch(layer, box, &err);
  ASSERT_FALSE(err) << Chain(err);
  const std::set<int32_t> expected = Found();
  ASSERT_GT(expected.size(), 2u);
  for (const std::size_t deleteAfter : {std::size_t{1}, expected.size() / 2, expected.size()}) {
    SCOPED_TRACE(deleteAfter);
    evec_InitBoxSearch(layer, box, &err);
    ASSERT_FALSE(err) << Chain(err);
    std::set<int32_t> found;
    for (int32_t guard = 0; guard < 1000; ++guard) {
      int32_t feature = 0, a = 0, b = 0;
      const int32_t n = evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err);
      EXPECT_FALSE(err) << Chain(err);
      if (n == 0) break;
      EXPECT_TRUE(found.insert(feature).second) << "twice: " << feature;
      if (found.size() == deleteAfter) evec_CacheDelete(layer);
    }
    EXPECT_EQ(found, expected);
    evec_InitBoxSearch(layer, box, &err);
    EXPECT_EQ(Found(), expected);
  }
  for (Egda_BaseData *m : {box, points}) evec_MatrixDelete(m, nullptr);
}

// A layer with one feature farther out than a cache can hold is searched all the same: the near
// features are found (the far one is read and tested like any feature not held), with no report.
TEST_F(LayerOpenTest, ALayerWithAFeatureTooFarOutForTheCacheIsSearchedAllTheSame) {
  struct Kind {
    const char *file;
    OGRwkbGeometryType type;
    std::vector<const char *> wkts;
    int32_t kind;
  };
  const std::vector<Kind> kinds = {
      {"far_lines.gpkg", wkbLineString,
       {"LINESTRING (1 1,2 2)", "LINESTRING (1e200 0,1e200 1)", "LINESTRING (3 3,4 4)", "LINESTRING (50 50,51 51)"},
       EVEC_LAYER_ARC},
      {"far_parcels.gpkg", wkbPolygon,
       {"POLYGON ((1 1,2 1,2 2,1 1))", "POLYGON ((-1e200 0,-1e200 1,-9e199 1,-1e200 0))", "POLYGON ((3 3,4 3,4 4,3 3))",
        "POLYGON ((50 50,51 50,51 51,50 50))"},
       EVEC_LAYER_POLYGON},
      {"far_wells.gpkg", wkbMultiPoint,
       {"MULTIPOINT ((1.5 1.5))", "MULTIPOINT ((0 1e200))", "MULTIPOINT ((3.5 3.5))", "MULTIPOINT ((50 50))"},
       EVEC_LAYER_POINT},
  };
  Egda_BaseData *near = MatrixOf({0, 0, 10, 10});
  Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
  for (const Kind &k : kinds) {
    SCOPED_TRACE(k.file);
    WriteWithOgr(Path(k.file), "GPKG", k.type, k.wkts);
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(Path(k.file).c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    for (int32_t pass = 0; pass < 2; ++pass) { // a layer just opened, then its cache filled
      evec_InitBoxSearch(layer, near, &err);
      ASSERT_FALSE(err) << Chain(err);
      std::set<int32_t> found;
      for (int32_t guard = 0; guard < 100; ++guard) {
        int32_t feature = 0, a = 0, b = 0, n = 0;
        if (k.kind == EVEC_LAYER_ARC) n = evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err);
        if (k.kind == EVEC_LAYER_POLYGON) n = evec_ReadNextPolygon(layer, 0, points, &feature, &err);
        if (k.kind == EVEC_LAYER_POINT) n = evec_ReadNextPoint(layer, points, &feature, &a, &b, &err);
        EXPECT_FALSE(err) << Chain(err);
        if (n <= 0) break;
        found.insert(feature);
      }
      EXPECT_EQ(found, (std::set<int32_t>{1, 3})) << "pass " << pass;
    }
    evec_LayerClose(layer, &err);
  }
  for (Egda_BaseData *m : {near, points}) evec_MatrixDelete(m, nullptr);
}

// Reads a class to the end with a reader answering (feature, result).
std::set<int32_t> ReadAll(const std::function<int32_t(int32_t *)> &read) {
  std::set<int32_t> found;
  for (int32_t guard = 0; guard < 1000; ++guard) {
    int32_t feature = 0;
    if (read(&feature) <= 0) break;
    found.insert(feature);
  }
  return found;
}

TEST_F(LayerOpenTest, PolygonAndPointSearchesHonourHolesAndStrictBoxes) {
  // 1: a clockwise square with a counter-clockwise hole; 2: a small square; 3: deleted; 4: far.
  const std::string polygons = Path("parcels.gpkg");
  WriteWithOgr(polygons, "GPKG", wkbPolygon,
               {"POLYGON ((0 0,0 10,10 10,10 0,0 0),(3 3,7 3,7 7,3 7,3 3))", "POLYGON ((20 0,20 5,25 5,25 0,20 0))",
                "POLYGON ((30 30,30 31,31 31,31 30,30 30))", "POLYGON ((40 40,40 45,45 45,45 40,40 40))"});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(polygons.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  evec_DeleteFeatureByRecNum(layer, 3, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  Egda_BaseData *rings = evec_MatrixCreate(2, 1, nullptr);
  const auto polygonsFound = [&] {
    return ReadAll([&](int32_t *feature) { return evec_ReadNextPolygon(layer, 0, rings, feature, &err); });
  };
  struct Case {
    const char *what;
    std::vector<double> shape; // a point with its tolerance, or the coordinates of a shape
    int32_t type, inside;
    std::set<int32_t> expected;
  } cases[] = {
      {"point in the hole", {5, 5, 0.5}, 1, 0, {}},
      {"point in the outer ring only", {1, 1, 3}, 1, 0, {1}},
      {"box in the hole", {4, 4, 6, 6}, 3, 0, {}},
      {"box across the hole's edge", {2, 4, 4, 6}, 3, 0, {1}},
      {"box over everything", {-100, -100, 100, 100}, 3, 0, {1, 2, 4}},
      {"box around the small square", {19, -1, 26, 6}, 3, 1, {2}},
      {"polygon across both", {5, 1, 22, 1, 22, 2, 5, 2, 5, 1}, 4, 0, {1, 2}},
      {"ellipse around the far square", {35, 35, 50, 50}, 5, 1, {4}},
      {"line through the hole only", {4, 5, 6, 5}, 2, 0, {}},
      {"line across", {-1, 1, 50, 50}, 2, 0, {1, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    layer->searchInside = c.inside;
    Egda_BaseData *shape = c.type == 1 ? nullptr : MatrixOf(c.shape);
    switch (c.type) {
    case 1: evec_InitPointSearch(layer, c.shape[0], c.shape[1], c.shape[2], &err); break;
    case 2: evec_InitLineSearch(layer, shape, &err); break;
    case 3: evec_InitBoxSearch(layer, shape, &err); break;
    case 4: evec_InitPolygonSearch(layer, shape, &err); break;
    case 5: evec_InitEllipseSearch(layer, shape, &err); break;
    }
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(polygonsFound(), c.expected);
    EXPECT_FALSE(err) << Chain(err);
    evec_MatrixDelete(shape, nullptr);
  }
  // Selecting by search selects the displayed polygons only; a class displayed as 2 is not.
  Egda_BaseData *all = MatrixOf({-100, -100, 100, 100});
  evec_InitBoxSearch(layer, all, &err);
  layer->symbology->arc.displayed = EMSC_FALSE;
  evec_SelectElementsBySearch(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(evec_GetNumberSelectedPolygons(layer), 3);
  evec_InitBoxSearch(layer, all, &err);
  layer->symbology->polygon.displayed = 2;
  evec_SelectElementsBySearch(layer, &err);
  EXPECT_EQ(evec_GetNumberSelectedPolygons(layer), 0);
  evec_MatrixDelete(all, nullptr);
  evec_MatrixDelete(rings, nullptr);
  evec_LayerClose(layer, &err);

  // The box of listed features, by path.
  const int32_t ids[] = {2};
  Evec_Bbox *box = evec_GetBboxFromids(polygons.c_str(), 0, ids, 1, 3, &err);
  ASSERT_NE(box, nullptr) << Chain(err);
  const auto *corners = reinterpret_cast<const double *>(box->origin);
  EXPECT_EQ(std::vector<double>(corners, corners + 4), (std::vector<double>{20, 0, 25, 5}));
  evec_BboxDelete(box, nullptr);
  EXPECT_EQ(evec_GetBboxFromids(polygons.c_str(), 0, ids, 0, 3, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_GetBboxFromids", 1, "Number of ids is <=0"));

  // Label points: the box test is strict, and a line meets no point.
  const std::string points = Path("wells.gpkg");
  WriteWithOgr(points, "GPKG", wkbPoint, {"POINT (1 1)", "POINT (5 5)", "POINT (10 10)", "POINT (30 30)"});
  layer = evec_LayerOpen(points.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  Egda_BaseData *box2 = MatrixOf({0, 0, 10, 10});
  evec_InitBoxSearch(layer, box2, &err);
  Egda_BaseData *scratch = evec_MatrixCreate(2, 2, nullptr);
  const auto pointsFound = [&] {
    return ReadAll([&](int32_t *feature) {
      int32_t a = 7, b = 7;
      return evec_ReadNextPoint(layer, scratch, feature, &a, &b, &err);
    });
  };
  EXPECT_EQ(pointsFound(), (std::set<int32_t>{1, 2}));
  evec_InitPointSearch(layer, 29, 29, 1.5, &err);
  EXPECT_EQ(pointsFound(), (std::set<int32_t>{4}));
  Egda_BaseData *line = MatrixOf({0, 0, 40, 40});
  evec_InitLineSearch(layer, line, &err);
  int32_t feature = 99;
  EXPECT_EQ(evec_ReadNextPoint(layer, scratch, &feature, nullptr, nullptr, &err), 0);
  EXPECT_EQ(feature, 99);
  for (Egda_BaseData *m : {box2, scratch, line}) evec_MatrixDelete(m, nullptr);
  evec_LayerClose(layer, &err);
}

// The plug-in's feature reads counted: a search that finds its candidates in the layer's spatial
// cache reads none.
int32_t gFeatureReads = 0;
EvecFuncts gUncounted{};

Efga_CoordinateBlock *CountedReadArcM(MVS *layer, int32_t record, int32_t *parts, int32_t *word,
                                      Eerr_ErrorReport **err) {
  ++gFeatureReads;
  return gUncounted.ReadArcM(layer, record, parts, word, err);
}
Efga_CoordinateBlock *CountedGetPolyCoords(MVS *layer, int32_t record, Egda_BaseData *points, Eerr_ErrorReport **err) {
  ++gFeatureReads;
  return gUncounted.GetPolyCoords(layer, record, points, err);
}
Egda_BaseData *CountedReadPointM(MVS *layer, int32_t record, int32_t *count, int32_t *word, Eerr_ErrorReport **err) {
  ++gFeatureReads;
  return gUncounted.ReadPointM(layer, record, count, word, err);
}

// A layer whose table counts the reads of its features, for the life of the holder.
struct CountedReads {
  explicit CountedReads(MVS *layer) : layer(layer), original(layer->functs) {
    gUncounted = *original;
    counted = *original;
    counted.ReadArcM = CountedReadArcM;
    counted.GetPolyCoords = CountedGetPolyCoords;
    counted.ReadPointM = CountedReadPointM;
    layer->functs = &counted;
  }
  ~CountedReads() { layer->functs = original; }
  MVS *layer;
  EvecFuncts *original;
  EvecFuncts counted{};
};

// Every shape of search once on a layer, in turn; run again, each finds what it found the first
// time, and a second round takes its candidates from the cache without reading any feature twice.
TEST_F(LayerOpenTest, ASearchAfterAnEarlierSearchFindsWhatTheFirstFound) {
  struct Shape {
    const char *what;
    int32_t type, inside; // 1 point (x, y, tolerance), 2 line, 3 box, 4 polygon, 5 ellipse
    std::vector<double> shape;
  };
  const std::vector<Shape> shapes = {
      {"point", 1, 0, {10, 10, 0.5}},
      {"point in a hole", 1, 0, {5, 5, 0.5}},
      {"point with a tolerance given negative", 1, 0, {9.6, 9.4, -0.7}},
      {"line", 2, 0, {0, 22, 22, 0}},
      {"box", 3, 0, {3, 3, 12, 11}},
      {"box inside", 3, 1, {3, 3, 12, 11}},
      {"box far from all", 3, 0, {500, 500, 600, 600}},
      {"polygon", 4, 0, {1, 1, 15, 2, 8, 14, 1, 1}},
      {"ellipse inside", 5, 1, {2, 2, 18, 10}},
      {"everything", 3, 0, {-100, -100, 200, 200}},
  };
  // Lines of a grid, a long diagonal, a far one and a multi-part line; polygons with a hole, of
  // two parts, and a far one; points, one of them of several points.
  std::vector<std::string> lines;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      lines.push_back("LINESTRING (" + std::to_string(i * 4) + " " + std::to_string(j * 4) + "," +
                      std::to_string(i * 4 + 2) + " " + std::to_string(j * 4 + 1) + ")");
  lines.push_back("LINESTRING (-5 -5,30 30)");
  lines.push_back("LINESTRING (100 100,101 101)");
  std::vector<const char *> lineTexts;
  for (const std::string &w : lines) lineTexts.push_back(w.c_str());
  WriteWithOgr(Path("lines.gpkg"), "GPKG", wkbLineString, lineTexts);
  WriteWithOgr(Path("parts.gpkg"), "GPKG", wkbMultiLineString,
               {"MULTILINESTRING ((40 40,41 41),(9 9,11 11))", "MULTILINESTRING ((0 30,1 31))"});
  WriteWithOgr(Path("parcels.gpkg"), "GPKG", wkbMultiPolygon,
               {"MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(3 3,7 3,7 7,3 7,3 3)))",
                "MULTIPOLYGON (((20 0,20 5,25 5,25 0,20 0)),((8 12,8 14,14 14,14 12,8 12)))",
                "MULTIPOLYGON (((140 140,140 145,145 145,145 140,140 140)))"});
  WriteWithOgr(Path("wells.gpkg"), "GPKG", wkbMultiPoint,
               {"MULTIPOINT ((1 1))", "MULTIPOINT ((10 10))", "MULTIPOINT ((300 300),(9.8 10.1))", "MULTIPOINT ((4 4))"});

  // What each shape finds: the features, and for polygons the outline the caller's matrix takes.
  using Finds = std::vector<std::map<int32_t, std::vector<double>>>;
  const auto search = [&](MVS *layer, int32_t kind, std::size_t from, std::size_t to) {
    Finds finds;
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    for (std::size_t i = from; i < to; ++i) {
      const Shape &c = shapes[i];
      SCOPED_TRACE(c.what);
      ErrorSlot err;
      layer->searchInside = c.inside;
      Egda_BaseData *shape = c.type == 1 ? nullptr : MatrixOf(c.shape);
      switch (c.type) {
      case 1: evec_InitPointSearch(layer, c.shape[0], c.shape[1], c.shape[2], &err); break;
      case 2: evec_InitLineSearch(layer, shape, &err); break;
      case 3: evec_InitBoxSearch(layer, shape, &err); break;
      case 4: evec_InitPolygonSearch(layer, shape, &err); break;
      case 5: evec_InitEllipseSearch(layer, shape, &err); break;
      }
      EXPECT_FALSE(err) << Chain(err);
      std::map<int32_t, std::vector<double>> found;
      for (int32_t guard = 0; guard < 100; ++guard) {
        int32_t feature = 0, a = 0, b = 0, n = 0;
        if (kind == EVEC_LAYER_ARC) n = evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err);
        if (kind == EVEC_LAYER_POLYGON) n = evec_ReadNextPolygon(layer, 0, points, &feature, &err);
        if (kind == EVEC_LAYER_POINT) n = evec_ReadNextPoint(layer, points, &feature, &a, &b, &err);
        EXPECT_FALSE(err) << Chain(err);
        if (n <= 0) break;
        const auto *xy = reinterpret_cast<const double *>(points->origin);
        const int32_t step = points->pitch / 8;
        std::vector<double> outline;
        for (int32_t j = 0; kind != EVEC_LAYER_POINT && j < points->columns; ++j)
          outline.insert(outline.end(), {xy[j * step], xy[j * step + 1]});
        EXPECT_TRUE(found.emplace(feature, outline).second) << "twice: " << feature;
      }
      finds.push_back(found);
      evec_MatrixDelete(shape, nullptr);
    }
    evec_MatrixDelete(points, nullptr);
    return finds;
  };

  struct Layer {
    const char *file;
    int32_t kind;
  } layers[] = {{"lines.gpkg", EVEC_LAYER_ARC},
                {"parts.gpkg", EVEC_LAYER_ARC},
                {"parcels.gpkg", EVEC_LAYER_POLYGON},
                {"wells.gpkg", EVEC_LAYER_POINT}};
  for (const Layer &l : layers) {
    SCOPED_TRACE(l.file);
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(Path(l.file).c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    auto counted = std::make_unique<CountedReads>(layer);
    // Each shape alone on a layer just opened.
    Finds alone;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      MVS *fresh = evec_LayerOpen(Path(l.file).c_str(), 0, 0, &err);
      ASSERT_NE(fresh, nullptr) << Chain(err);
      alone.push_back(search(fresh, l.kind, i, i + 1).front());
      evec_LayerClose(fresh, &err);
    }
    const Finds first = search(layer, l.kind, 0, shapes.size());
    EXPECT_EQ(first, alone);
    std::size_t finds = 0;
    for (const auto &found : first) finds += found.size();
    EXPECT_GT(finds, 0u);
    gFeatureReads = 0;
    EXPECT_EQ(search(layer, l.kind, 0, shapes.size()), first);
    // Arcs come from the cache; a polygon found is read again for the outline it gives the
    // caller; points are read where their box meets the shape's, and a feature of several points
    // wherever the tree leaves it.
    if (l.kind == EVEC_LAYER_ARC) {
      EXPECT_EQ(gFeatureReads, 0);
    } else if (l.kind == EVEC_LAYER_POLYGON) {
      EXPECT_EQ(gFeatureReads, static_cast<int32_t>(finds));
    }
    counted.reset();
    evec_LayerClose(layer, &err);
  }
}

// A box search on a layer just opened gives the features that the containment test of each
// feature in turn gives, in rising order, each with its vertices in the caller's matrix: arcs with
// vertices on the box's edges and corners, crossing it with no vertex inside, and boxes given by
// either pair of corners, over part of the layer or all of it.
TEST_F(LayerOpenTest, BoxSearchesGiveWhatTheTestOfEachFeatureGivesInOrder) {
  std::mt19937 engine(17);
  std::uniform_int_distribution<int> coordinate(0, 16), vertices(2, 5);
  std::vector<std::string> wkts = {"LINESTRING (3 5,1 5)",    "LINESTRING (12 11,14 13)", "LINESTRING (5 11,6 11)",
                                   "LINESTRING (0 7,20 7)",   "LINESTRING (4 4,5 5)",     "LINESTRING (3 3,12 3)",
                                   "LINESTRING (2 2,2.5 2.5)"};
  for (int i = 0; i < 200; ++i) {
    std::ostringstream line;
    line << "LINESTRING (";
    for (int k = 0, n = vertices(engine); k < n; ++k) line << (k ? "," : "") << coordinate(engine) << " " << coordinate(engine);
    line << ")";
    wkts.push_back(line.str());
  }
  std::vector<const char *> texts;
  for (const std::string &w : wkts) texts.push_back(w.c_str());
  WriteWithOgr(Path("box.gpkg"), "GPKG", wkbLineString, texts);
  const struct {
    const char *what;
    std::vector<double> corners;
    int32_t inside;
  } boxes[] = {{"box", {3, 3, 12, 11}, 0},           {"corners the other way", {12, 11, 3, 3}, 0},
               {"box, inside", {3, 3, 12, 11}, 1},    {"flat box", {3, 7, 12, 7}, 0},
               {"the whole extent", {0, 0, 20, 16}, 0}, {"beyond the extent", {-100, -100, 100, 100}, 0}};
  using Finds = std::vector<std::pair<int32_t, std::vector<double>>>;
  const auto verticesOf = [](const Egda_BaseData *m) {
    const taviron::lower::PointView view(*m);
    std::vector<double> xy;
    for (int32_t j = 0; j < view.n; ++j) xy.insert(xy.end(), {view.X(j), view.Y(j)});
    return xy;
  };
  for (const auto &b : boxes) {
    SCOPED_TRACE(b.what);
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(Path("box.gpkg").c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    Egda_BaseData *box = MatrixOf(b.corners);
    Egda_BaseData *ring = evec_GetPolyCoordsFromLLUR(box, nullptr);
    Finds expected;
    for (int32_t r = 1; r <= evec_GetTotalNumberArcElements(layer); ++r) {
      int32_t parts = 0, word = 0;
      Efga_CoordinateBlock *arc = evec_ReadArcM(layer, r, &parts, &word, &err);
      ASSERT_TRUE(arc && arc->count == 1) << Chain(err);
      const int32_t meets = b.inside ? evec_ArcInsideConcavePolygon(arc->parts[0], ring, nullptr)
                                     : evec_ArcPartiallyInsideConcavePolygon(arc->parts[0], ring, nullptr);
      if (meets == 1) expected.emplace_back(r, verticesOf(arc->parts[0]));
      efga_CoordBlockDelete(arc, nullptr);
    }
    evec_LayerClose(layer, &err);
    layer = evec_LayerOpen(Path("box.gpkg").c_str(), 0, 0, &err);
    ASSERT_NE(layer, nullptr) << Chain(err);
    layer->searchInside = b.inside;
    ASSERT_EQ(evec_InitBoxSearch(layer, box, &err), 1) << Chain(err);
    Finds found;
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    for (int32_t guard = 0; guard < 1000; ++guard) {
      int32_t feature = 0, a = 0, c = 0;
      const int32_t n = evec_ReadNextArc(layer, points, 0, &feature, &a, &c, &err);
      ASSERT_FALSE(err) << Chain(err);
      if (n == 0) break;
      EXPECT_EQ(n, points->columns);
      found.emplace_back(feature, verticesOf(points));
    }
    EXPECT_EQ(found, expected);
    EXPECT_FALSE(expected.empty());
    evec_MatrixDelete(points, nullptr);
    evec_MatrixDelete(ring, nullptr);
    evec_MatrixDelete(box, nullptr);
    evec_LayerClose(layer, &err);
  }
}

// A search of a layer whose format keeps a spatial index (a GeoPackage's R-tree, a shapefile's
// .qix) finds on a layer just opened what it finds on the same layer without the index, in the
// same order and with the same outlines, and reads only the features near the shape.
TEST_F(LayerOpenTest, SearchesThroughTheFormatsIndexFindWhatTheyFindWithoutIt) {
  struct Shape {
    const char *what;
    int32_t type, inside; // as in the test above
    std::vector<double> shape;
  };
  const std::vector<Shape> shapes = {
      {"point", 1, 0, {40.5, 40.2, 1.5}},
      {"point with a tolerance given negative", 1, 0, {12.2, 80.9, -2}},
      {"line", 2, 0, {3, 5, 30, 21}},
      {"box", 3, 0, {21, 33, 37.5, 44}},
      {"box inside", 3, 1, {21, 33, 37.5, 44}},
      {"box far from all", 3, 0, {500, 500, 600, 600}},
      {"polygon", 4, 0, {50, 50, 70, 52, 60, 66, 50, 50}},
      {"ellipse inside", 5, 1, {10, 10, 34, 22}},
  };
  // 400 short lines and 400 squares on a grid of 20 x 20 cells of 4 units, every seventh square
  // with a hole.
  std::vector<std::string> lines, squares;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      const double x = i * 4, y = j * 4;
      std::ostringstream line, square;
      line << "LINESTRING (" << x << " " << y << "," << x + 3 << " " << y + 1.5 << "," << x + 1 << " " << y + 3 << ")";
      square << "POLYGON ((" << x << " " << y << "," << x << " " << y + 3 << "," << x + 3 << " " << y + 3 << ","
             << x + 3 << " " << y << "," << x << " " << y << ")";
      if ((i * 20 + j) % 7 == 0)
        square << ",(" << x + 1 << " " << y + 1 << "," << x + 2 << " " << y + 1 << "," << x + 2 << " " << y + 2 << ","
               << x + 1 << " " << y + 2 << "," << x + 1 << " " << y + 1 << ")";
      square << ")";
      lines.push_back(line.str());
      squares.push_back(square.str());
    }
  const auto texts = [](const std::vector<std::string> &v) {
    std::vector<const char *> out;
    for (const std::string &w : v) out.push_back(w.c_str());
    return out;
  };
  // Each file twice: with its index, and a copy without it.
  const auto write = [&](const std::string &name, const char *driver, OGRwkbGeometryType type,
                         const std::vector<std::string> &wkts) {
    WriteWithOgr(Path(name), driver, type, texts(wkts));
    WriteWithOgr(Path("plain_" + name), driver, type, texts(wkts));
    Quiet quiet;
    const bool gpkg = std::string(driver) == "GPKG";
    GDALDatasetH indexed = GDALOpenEx(Path(gpkg ? "plain_" + name : name).c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE,
                                      nullptr, nullptr, nullptr);
    ASSERT_NE(indexed, nullptr);
    const std::string sql = gpkg ? "SELECT DisableSpatialIndex('data', 'geom')" : "CREATE SPATIAL INDEX ON " + std::string("lines");
    GDALDatasetReleaseResultSet(indexed, GDALDatasetExecuteSQL(indexed, sql.c_str(), nullptr, nullptr));
    GDALClose(indexed);
  };
  write("lines.gpkg", "GPKG", wkbLineString, lines);
  write("squares.gpkg", "GPKG", wkbPolygon, squares);
  write("lines.shp", "ESRI Shapefile", wkbLineString, lines);
  ASSERT_TRUE(std::filesystem::exists(Path("lines.qix")));
  ASSERT_FALSE(std::filesystem::exists(Path("plain_lines.qix")));

  // The features a shape finds on a layer just opened, in order, each with its outline, and the
  // reads through the plug-in that it took.
  using Finds = std::vector<std::pair<int32_t, std::vector<double>>>;
  const auto search = [&](const std::string &file, int32_t kind, const Shape &c, int32_t &reads) {
    Finds found;
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(Path(file).c_str(), 0, 0, &err);
    EXPECT_NE(layer, nullptr) << Chain(err);
    if (!layer) return found;
    auto counted = std::make_unique<CountedReads>(layer);
    gFeatureReads = 0;
    layer->searchInside = c.inside;
    Egda_BaseData *shape = c.type == 1 ? nullptr : MatrixOf(c.shape);
    switch (c.type) {
    case 1: evec_InitPointSearch(layer, c.shape[0], c.shape[1], c.shape[2], &err); break;
    case 2: evec_InitLineSearch(layer, shape, &err); break;
    case 3: evec_InitBoxSearch(layer, shape, &err); break;
    case 4: evec_InitPolygonSearch(layer, shape, &err); break;
    case 5: evec_InitEllipseSearch(layer, shape, &err); break;
    }
    EXPECT_FALSE(err) << Chain(err);
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    for (int32_t guard = 0; guard < 500; ++guard) {
      int32_t feature = 0, a = 0, b = 0, n = 0;
      if (kind == EVEC_LAYER_ARC) n = evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err);
      if (kind == EVEC_LAYER_POLYGON) n = evec_ReadNextPolygon(layer, 0, points, &feature, &err);
      EXPECT_FALSE(err) << Chain(err);
      if (n <= 0) break;
      const taviron::lower::PointView view(*points);
      std::vector<double> outline;
      for (int32_t j = 0; j < view.n; ++j) outline.insert(outline.end(), {view.X(j), view.Y(j)});
      found.emplace_back(feature, outline);
    }
    reads = gFeatureReads;
    evec_MatrixDelete(points, nullptr);
    evec_MatrixDelete(shape, nullptr);
    counted.reset();
    evec_LayerClose(layer, &err);
    return found;
  };
  const struct {
    const char *file;
    int32_t kind;
  } files[] = {{"lines.gpkg", EVEC_LAYER_ARC}, {"squares.gpkg", EVEC_LAYER_POLYGON}, {"lines.shp", EVEC_LAYER_ARC}};
  for (const auto &f : files) {
    SCOPED_TRACE(f.file);
    std::size_t finds = 0;
    for (const Shape &c : shapes) {
      SCOPED_TRACE(c.what);
      int32_t narrowed = 0, whole = 0;
      const Finds indexed = search(f.file, f.kind, c, narrowed);
      EXPECT_EQ(indexed, search(std::string("plain_") + f.file, f.kind, c, whole));
      finds += indexed.size();
      EXPECT_GE(whole, 400);
      EXPECT_LT(narrowed, 400 / 8);
    }
    EXPECT_GT(finds, 20u);
  }
}

// A GeoPackage feature keeps its number through a reset (as before every drawing) after a feature
// before it was deleted and one added, so that what the layer's caches hold by number stays true: a
// search finds each feature under its own number and geometry, the deleted one nowhere.
TEST_F(LayerOpenTest, AGeoPackageFeatureKeepsItsNumberThroughAReset) {
  const std::string path = Path("kept.gpkg");
  WriteWithOgr(path, "GPKG", wkbLineString, {"LINESTRING (0 0,1 1)", "LINESTRING (10 10,11 11)", "LINESTRING (20 20,21 21)"});
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  // The numbers a box search finds, each with the first x of its arc.
  const auto found = [&](std::vector<double> corners) {
    Egda_BaseData *box = evec_MatrixCreate(2, 2, nullptr);
    std::copy(corners.begin(), corners.end(), reinterpret_cast<double *>(box->origin));
    ErrorSlot searched;
    evec_InitBoxSearch(layer, box, &searched);
    EXPECT_FALSE(searched) << Chain(searched);
    std::map<int32_t, double> arcs;
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    for (int32_t feature = 0, guard = 0; guard < 100; ++guard) {
      int32_t a = 0, b = 0;
      if (evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &searched) == 0) break;
      arcs[feature] = reinterpret_cast<const double *>(points->origin)[0];
    }
    EXPECT_FALSE(searched) << Chain(searched);
    evec_MatrixDelete(points, nullptr);
    evec_MatrixDelete(box, nullptr);
    return arcs;
  };
  using Arcs = std::map<int32_t, double>;
  EXPECT_EQ(found({-100, -100, 100, 100}), (Arcs{{1, 0}, {2, 10}, {3, 20}}));
  evec_DeleteFeatureByRecNum(layer, 1, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  Egda_BaseData *line = evec_MatrixCreate(2, 2, nullptr);
  const double xy[] = {30, 30, 31, 31};
  std::copy(std::begin(xy), std::end(xy), reinterpret_cast<double *>(line->origin));
  EXPECT_EQ(evec_WriteArc(layer, 0, line, 0, 2, &err), 4) << Chain(err);
  evec_MatrixDelete(line, nullptr);
  for (const char *when : {"before the reset", "after the reset", "after a second reset"}) {
    SCOPED_TRACE(when);
    if (std::string(when) != "before the reset") {
      evec_LayerReset(layer, &err);
      ASSERT_FALSE(err) << Chain(err);
    }
    EXPECT_EQ(evec_GetTotalNumberArcElements(layer), 4);
    EXPECT_EQ(evec_GetNumberArcElements(layer), 3);
    EXPECT_EQ(evec_FeatureIsDeleted(layer, 1, nullptr), 1);
    EXPECT_EQ(found({-100, -100, 100, 100}), (Arcs{{2, 10}, {3, 20}, {4, 30}}));
    EXPECT_EQ(found({19, 19, 22, 22}), (Arcs{{3, 20}}));
    EXPECT_EQ(found({-1, -1, 2, 2}), Arcs{});
  }
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
}

// A writer killed within a change of a GeoPackage leaves the database's journal beside it: the
// layer still opens, as of its last commit, and the journal is rolled back. (A read-only open
// cannot roll it back: the layer never opened again.)
TEST_F(LayerOpenTest, AGeoPackageAKilledWriterLeftItsJournalBesideOpensAsCommitted) {
  const std::string path = Path("killed.gpkg");
  WriteWithOgr(path, "GPKG", wkbLineString,
               {"LINESTRING (0 0,1 1)", "LINESTRING (10 10,11 11)", "LINESTRING (20 20,21 21)"});
  const pid_t child = fork();
  if (child == 0) {
    // A change too large for a cache of one page: its pages reach the file before the commit.
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA cache_size=1; BEGIN; CREATE TABLE filler(b BLOB);", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < 200; ++i)
      ok = sqlite3_exec(db, "INSERT INTO filler VALUES (zeroblob(4096));", nullptr, nullptr, nullptr) ==
           SQLITE_OK;
    _exit(ok ? 0 : 1); // killed within the change
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(fs::exists(path + "-journal"));
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_EQ(evec_GetTotalNumberArcElements(layer), 3);
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_FALSE(fs::exists(path + "-journal"));
}

// A pipe (or a device) under the name of a layer's file is refused at once, wherever it stands among
// the files of the data set: none is opened, so nothing waits for a writer that never comes (each
// case runs in a child that an alarm ends should it wait).
TEST_F(LayerOpenTest, APipeAmongALayersFilesIsRefusedAtOnce) {
  const auto lines = [&](const std::string &name, const char *driver) {
    WriteWithOgr(Path(name), driver, wkbLineString, {"LINESTRING (0 0,1 1)"});
  };
  const auto pipe = [&](const std::string &name) {
    fs::remove(Path(name));
    return mkfifo(Path(name).c_str(), 0600) == 0;
  };
  const auto opened = [&](const std::string &name, ErrorSlot &err) {
    MVS *layer = evec_LayerOpen(Path(name).c_str(), 0, 0, &err);
    if (layer) evec_LayerClose(layer, nullptr);
    return layer != nullptr;
  };
  const struct {
    const char *what, *pipe; // the file the report names
    std::function<bool()> prepare;
    std::function<bool(ErrorSlot &)> refused;
  } cases[] = {
      {"a shapefile's table", "a.dbf", [&] { return lines("a.shp", "ESRI Shapefile"), pipe("a.dbf"); },
       [&](ErrorSlot &err) { return !opened("a.shp", err); }},
      {"its index, named in capitals", "b.SHX", [&] { return lines("b.shp", "ESRI Shapefile"), fs::remove(Path("b.shx")), pipe("b.SHX"); },
       [&](ErrorSlot &err) { return !opened("b.shp", err); }},
      {"the shapefile itself", "c.shp", [&] { return pipe("c.shp"); }, [&](ErrorSlot &err) { return !opened("c.shp", err); }},
      {"the GeoPackage itself", "d.gpkg", [&] { return pipe("d.gpkg"); }, [&](ErrorSlot &err) { return !opened("d.gpkg", err); }},
      {"a GeoPackage's journal", "e.gpkg-journal", [&] { return lines("e.gpkg", "GPKG"), pipe("e.gpkg-journal"); },
       [&](ErrorSlot &err) { return !opened("e.gpkg", err); }},
      {"the table of a new shapefile", "f.dbf", [&] { return pipe("f.dbf"); },
       [&](ErrorSlot &err) {
         int32_t noEdit = 1;
         MVS *layer = evec_LayerNewGeneric(Path("f.shp").c_str(), "*.shp", nullptr, &noEdit, &err, 0);
         if (layer) evec_LayerClose(layer, nullptr);
         return !layer;
       }},
      {"the table of an open shapefile, before its first change", "h.dbf",
       [&] { return lines("h.shp", "ESRI Shapefile"), true; },
       [&](ErrorSlot &err) {
         MVS *layer = evec_LayerOpen(Path("h.shp").c_str(), 0, 0, &err);
         if (!layer || !pipe("h.dbf")) return false;
         evec_DeleteFeatureByRecNum(layer, 1, 0, &err);
         evec_LayerClose(layer, nullptr);
         return err.get() != nullptr;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.prepare());
    const std::string named = Path(c.pipe) + " is not a regular file";
    const ChildRun run = RunInChild([&] {
      alarm(30);
      ErrorSlot err;
      const bool refused = c.refused(err) && Chain(err).find(named) != std::string::npos;
      if (!refused) std::fprintf(stderr, "%s", Chain(err).c_str());
      return refused ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

// Writes a sidecar beside the layer at path whose symbology shows labels, which no default
// symbology of lines does.
void WriteLabelSidecar(Eint_InitToolkitData *toolkit, const std::string &path) {
  ErrorSlot err;
  Evec_Symbology *symbology = evec_SymbologyCreate(&err);
  ASSERT_NE(symbology, nullptr) << Chain(err);
  symbology->label.displayed = EMSC_TRUE;
  ASSERT_NE(evec_SymbologyLayerNew(toolkit, (path + ".evs").c_str(), symbology, &err), nullptr) << Chain(err);
  symbology->modified = 1;
  evec_SymbologyLayerClose(symbology, &err);
  ASSERT_FALSE(err) << Chain(err);
}

// Whether the layer at path opens with the labels of its sidecar shown.
bool ShowsLabels(const std::string &path) {
  ErrorSlot err;
  MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
  if (!layer) {
    ADD_FAILURE() << Chain(err);
    return false;
  }
  const bool shown = layer->symbology->label.displayed == EMSC_TRUE;
  evec_LayerClose(layer, nullptr);
  return shown;
}

TEST_F(LayerOpenTest, CopyRenameAndDeleteCarryTheSymbologySidecarWithTheLayer) {
  const std::string roads = Path("roads.shp"), moved = Path("moved.shp"), copy = Path("copy.shp");
  WriteWithOgr(roads, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)"});
  WriteLabelSidecar(toolkit_, roads);
  const std::string stored = Bytes(roads + ".evs");
  ErrorSlot err;
  evec_RenameLayer(roads.c_str(), moved.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_FALSE(fs::exists(roads + ".evs"));
  EXPECT_EQ(Bytes(moved + ".evs"), stored);
  EXPECT_TRUE(ShowsLabels(moved));

  evec_CopyLayer(moved.c_str(), copy.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(Bytes(moved + ".evs"), stored);
  EXPECT_EQ(Bytes(copy + ".evs"), stored);
  EXPECT_TRUE(ShowsLabels(copy));

  // A layer made later at a deleted layer's name starts from the default symbology.
  evec_DeleteLayer(moved.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(moved + ".evs"));
  WriteWithOgr(moved, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)"});
  EXPECT_FALSE(ShowsLabels(moved));
  EXPECT_TRUE(ShowsLabels(copy));

  // A layer without a sidecar is copied, renamed and deleted as before.
  const std::string plain = Path("plain.shp");
  WriteWithOgr(plain, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)"});
  evec_CopyLayer(plain.c_str(), Path("plain2.shp").c_str(), &err);
  EXPECT_FALSE(err) << Chain(err);
  evec_RenameLayer(Path("plain2.shp").c_str(), Path("plain3.shp").c_str(), &err);
  EXPECT_FALSE(err) << Chain(err);
  evec_DeleteLayer(Path("plain3.shp").c_str(), &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_FALSE(fs::exists(Path("plain3.shp.evs")));
  EXPECT_FALSE(fs::exists(Path("plain3.shp")));
}

TEST_F(LayerOpenTest, ASidecarThatCannotFollowLeavesNothingHalfDone) {
  using Call = void (*)(const char *, const char *, Eerr_ErrorReport **);
  const struct {
    const char *what, *reporter;
    Call call;
  } calls[] = {{"copy", "evec_CopyLayer", evec_CopyLayer}, {"rename", "evec_RenameLayer", evec_RenameLayer}};
  for (const auto &c : calls) {
    SCOPED_TRACE(c.what);
    const std::string dir = Path(c.what) + "/";
    fs::create_directories(dir);
    const std::string roads = dir + "roads.shp", target = dir + "target.shp";
    WriteWithOgr(roads, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)"});
    WriteLabelSidecar(toolkit_, roads);
    const std::string stored = Bytes(roads + ".evs");
    // A symbology left at the target's name is neither overwritten nor given to the layer.
    WriteText(target + ".evs", "stale");
    ErrorSlot err;
    c.call(roads.c_str(), target.c_str(), &err);
    EXPECT_TRUE(Reported(err, c.reporter, 1)) << Chain(err);
    EXPECT_EQ(Bytes(target + ".evs"), "stale");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(roads));
    EXPECT_EQ(Bytes(roads + ".evs"), stored);
  }

  // A sidecar that cannot be copied (a folder in its place) takes the copy of the layer away again.
  const std::string roads = Path("copy/roads.shp"), target = Path("copy/second.shp");
  fs::remove(roads + ".evs");
  fs::create_directory(roads + ".evs");
  ErrorSlot err;
  evec_CopyLayer(roads.c_str(), target.c_str(), &err);
  EXPECT_TRUE(Reported(err, "evec_CopyLayer", 2)) << Chain(err);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".evs"));
  EXPECT_TRUE(fs::exists(roads));

  // A sidecar that cannot be moved (the layer goes into a folder of that name) takes the layer back.
  const std::string moved = Path("rename/roads.shp"), inside = Path("rename/roads.shp.evs/roads.shp");
  fs::remove(moved + ".evs");
  fs::create_directory(moved + ".evs");
  evec_RenameLayer(moved.c_str(), inside.c_str(), &err);
  EXPECT_TRUE(Reported(err, "evec_RenameLayer", 2)) << Chain(err);
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_TRUE(fs::is_directory(moved + ".evs"));
}

TEST_F(LayerOpenTest, AKilledCopyLeavesTheSidecarOfTheCopyWholeOrAbsent) {
  const std::string roads = Path("roads.shp"), copy = Path("copy.shp");
  WriteWithOgr(roads, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)"});
  // A sidecar large enough that kills land in its copy (a copy does not read it).
  std::string stored(4 << 20, '\0');
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>(i * 7 + i / 4096);
  WriteText(roads + ".evs", stored);
  std::mt19937 random(5);
  int32_t copied = 0;
  // Twenty kills at random moments; on a slow machine, where no copy may end within them, more
  // follow, each later than the last, until one copy has ended before its kill.
  for (int32_t trial = 0; trial < 20 || (copied == 0 && trial < 30); ++trial) {
    const auto later = trial < 20 ? std::chrono::microseconds(0) : std::chrono::microseconds(40000LL << (trial - 20));
    const std::string said = RunAndKill(
        [&](const ChildMessages &messages, auto end) {
          messages.Say("ready");
          while (std::chrono::steady_clock::now() < end) {
            ErrorSlot failed;
            evec_CopyLayer(roads.c_str(), copy.c_str(), &failed);
            if (failed) _exit(1);
            messages.Say("copied");
            evec_DeleteLayer(copy.c_str(), &failed);
            if (failed) _exit(1);
          }
        },
        std::chrono::microseconds(random() % 40000) + later);
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    copied += static_cast<int32_t>(std::count(said.begin(), said.end(), '\n'));
    if (fs::exists(copy + ".evs")) {
      ASSERT_EQ(fs::file_size(copy + ".evs"), stored.size()) << "trial " << trial;
      EXPECT_TRUE(Bytes(copy + ".evs") == stored) << "trial " << trial;
    }
    // What the kill left of the layer's copy goes before the next trial.
    for (const char *extension : {".shp", ".shx", ".dbf", ".prj", ".cpg", ".shp.evs"})
      fs::remove(Path("copy") + extension);
  }
  EXPECT_GT(copied, 0) << "no copy ended before a kill";
  // What a killed copy left under a temporary name goes with the next copy beside it.
  ErrorSlot err;
  evec_CopyLayer(roads.c_str(), copy.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_TRUE(Bytes(copy + ".evs") == stored);
  for (const auto &entry : fs::directory_iterator(fs::path(copy).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".taviron-"), std::string::npos) << entry.path();
}

TEST_F(LayerOpenTest, ANewLayerRefusedEditModeLeavesNothingBehind) {
  // The edit plug-in of the test formats refuses a layer whose name ends in "locked".
  const std::string path = Path("new.locked");
  int32_t noEdit = 0;
  ErrorSlot err;
  EXPECT_EQ(evec_LayerNewGeneric(path.c_str(), "*.GPKG", nullptr, &noEdit, &err, OGR_FORMAT_LAYER_TYPE,
                                 EVEC_LAYER_POINT, 0),
            nullptr);
  EXPECT_TRUE(Reported(err, "evec_LayerNewGeneric", 2344)) << Chain(err);
  EXPECT_FALSE(fs::exists(path));
  // The path is free again for the layer made without edit mode.
  noEdit = 1;
  MVS *layer = evec_LayerNewGeneric(path.c_str(), "*.GPKG", nullptr, &noEdit, &err, OGR_FORMAT_LAYER_TYPE,
                                    EVEC_LAYER_POINT, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  evec_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_TRUE(fs::exists(path));

  // What was at the path before the call is never deleted by it.
  const std::string taken = Path("taken.locked");
  WriteText(taken, "mine");
  noEdit = 0;
  EXPECT_EQ(evec_LayerNewGeneric(taken.c_str(), "*.GPKG", nullptr, &noEdit, &err, 0), nullptr);
  EXPECT_EQ(Bytes(taken), "mine");
}

// A new layer is made only at a name it opens again by: an empty name (a GeoPackage of no file,
// gone at the close), a name ending in the shapefile's extension in other letters than a
// shapefile's own (the registry sends it to the shapefile plug-in, whose driver writes its
// files in lower case) and a shapefile's name of another extension or none (the driver would make
// a folder of it, which is no layer) are refused before anything is made.
TEST_F(LayerOpenTest, ANewLayerIsMadeOnlyAtANameItOpensAgainBy) {
  const struct {
    const char *format, *name;
    int32_t code; // the plug-in's refusal, 0 when the layer is made
  } cases[] = {{"*.shp", "a.SHP", 8},   {"*.shp", "b.Shp", 8},    {"*.gpkg", "c.shp", 8},
               {"*.gpkg", "d.SHP", 8},  {"*.gpkg", "", 1},        {"*.shp", "", 1},
               {"*.shp", "h", 8},       {"*.shp", "i.gpkg", 8},   {"*.shp", "j.shp.d", 8},
               {"*.shp", "e.shp", 0},   {"*.gpkg", "f.gpkg", 0},  {"*.gpkg", "g.GPKG", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.name);
    const std::string path = *c.name ? Path(c.name) : std::string();
    const auto before = std::distance(fs::directory_iterator(Path("")), fs::directory_iterator());
    int32_t noEdit = 1;
    ErrorSlot err;
    MVS *layer = evec_LayerNewGeneric(path.c_str(), c.format, nullptr, &noEdit, &err, OGR_FORMAT_LAYER_TYPE,
                                      EVEC_LAYER_POINT, 0);
    if (c.code) {
      EXPECT_EQ(layer, nullptr);
      ASSERT_TRUE(err);
      EXPECT_TRUE(Reported(err->next, "LayerNew", c.code)) << Chain(err);
      EXPECT_EQ(std::distance(fs::directory_iterator(Path("")), fs::directory_iterator()), before);
      if (layer) evec_LayerClose(layer, nullptr);
      continue;
    }
    ASSERT_NE(layer, nullptr) << Chain(err);
    Egda_BaseData *point = evec_MatrixCreate(2, 1, nullptr);
    EXPECT_EQ(evec_WritePoint(layer, 1, point, &err), 1) << Chain(err);
    evec_MatrixDelete(point, nullptr);
    evec_LayerClose(layer, &err);
    MVS *again = evec_LayerOpen(path.c_str(), 0, 0, &err);
    ASSERT_NE(again, nullptr) << Chain(err);
    EXPECT_EQ(evec_GetNumberPointElements(again), 1);
    evec_LayerClose(again, &err);
  }
}

TEST_F(LayerOpenTest, ALayerMadeLikeATemplateThatFailsLeavesNothingBehind) {
  // The template's sidecar is gone by the time a layer is made like it: the new layer cannot
  // take its symbology.
  const std::string roads = Path("roads.shp");
  WriteWithOgr(roads, "ESRI Shapefile", wkbLineString, {"LINESTRING (0 0,1 1)"});
  WriteLabelSidecar(toolkit_, roads);
  ErrorSlot err;
  MVS *like = evec_LayerOpen(roads.c_str(), 0, 0, &err);
  ASSERT_NE(like, nullptr) << Chain(err);
  ASSERT_NE(like->symbology->fileName, nullptr);
  fs::remove(roads + ".evs");
  const std::string path = Path("copy.shp");
  EXPECT_EQ(evec_LayerNewWithTemplate(like, path.c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_LayerNewWithTemplate", 15416)) << Chain(err);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(Path("copy.dbf")));
  EXPECT_FALSE(fs::exists(Path("copy.shx")));

  // The name is free again for a layer made like the template once its sidecar is back.
  WriteLabelSidecar(toolkit_, roads);
  MVS *copy = evec_LayerNewWithTemplate(like, path.c_str(), &err);
  ASSERT_NE(copy, nullptr) << Chain(err);
  EXPECT_EQ(copy->symbology->label.displayed, EMSC_TRUE);
  evec_LayerClose(copy, &err);
  EXPECT_TRUE(fs::exists(path));

  // What was at the path before the call is never deleted by it.
  const std::string taken = Path("taken.shp");
  WriteText(taken, "mine");
  EXPECT_EQ(evec_LayerNewWithTemplate(like, taken.c_str(), &err), nullptr);
  EXPECT_EQ(Bytes(taken), "mine");
  evec_LayerClose(like, &err);
}

} // namespace
