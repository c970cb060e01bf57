// What the shapefile and GeoPackage plug-ins hand the layer from files GDAL wrote: every polygon
// of a multi-polygon and every ring, holes told from outer rings whichever way the file runs them,
// dates as day numbers, damaged files refused with a report, and a layer written under a new name.
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "efga.h"
#include "egda_points.h"
#include "evec.h"
#include "evec_layer.h"
#include "ogr_layer_testing.h"

namespace {

namespace fs = std::filesystem;
using namespace taviron::testing;

struct Format {
  const char *driver, *extension;
};
constexpr Format kFormats[] = {{"ESRI Shapefile", ".shp"}, {"GPKG", ".gpkg"}};

// Two multi-polygons, the same shapes written with their rings running either way: a square with a
// square hole and a second square beside it.
const char *const kClockwise = "MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0),(3 3,7 3,7 7,3 7,3 3)),"
                               "((20 0,20 5,25 5,25 0,20 0)))";
const char *const kCounterClockwise = "MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(3 3,3 7,7 7,7 3,3 3)),"
                                      "((20 0,25 0,25 5,20 5,20 0)))";

Egda_BaseData *MatrixOf(const std::vector<double> &xy) {
  Egda_BaseData *m = evec_MatrixCreate(2, static_cast<int32_t>(xy.size() / 2), nullptr);
  taviron::lower::PointView view(*m);
  for (std::size_t j = 0; j < xy.size() / 2; ++j) view.Set(static_cast<int32_t>(j), xy[2 * j], xy[2 * j + 1]);
  return m;
}

class MultipartTest : public LayerOpenTest {
protected:
  MVS *Open(const std::string &path) {
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    EXPECT_NE(layer, nullptr) << Chain(err);
    return layer;
  }
  // The features a search started by init finds, by evec_ReadNextPolygon.
  static std::set<int32_t> PolygonsFound(MVS *layer) {
    std::set<int32_t> found;
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    ErrorSlot err;
    for (int32_t feature = 0, guard = 0; guard < 100; ++guard) {
      if (evec_ReadNextPolygon(layer, 0, points, &feature, &err) == 0) break;
      found.insert(feature);
    }
    EXPECT_FALSE(err) << Chain(err);
    evec_MatrixDelete(points, nullptr);
    return found;
  }
};

TEST_F(MultipartTest, EveryPolygonAndRingIsReadWithHolesRunningAgainstOuterRings) {
  for (const Format &format : kFormats) {
    for (const char *wkt : {kClockwise, kCounterClockwise}) {
      SCOPED_TRACE(std::string(format.driver) + " " + wkt);
      const std::string path = Path(std::string("parcels") + (wkt == kClockwise ? "cw" : "ccw") + format.extension);
      WriteWithOgr(path, format.driver, wkbMultiPolygon, {wkt});
      MVS *layer = Open(path);
      ASSERT_NE(layer, nullptr);
      ErrorSlot err;
      Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
      Efga_CoordinateBlock *rings = evec_GetPolyCoords(layer, 1, points, &err);
      ASSERT_NE(rings, nullptr) << Chain(err);
      ASSERT_EQ(rings->count, 3) << "both polygons, the hole included";
      // Outer rings are solid (positive), the hole runs the other way; areas as written.
      const double areas[] = {100, -16, 25};
      for (int32_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(evec_PolygonAreaCalculateWithSign(rings->parts[i], nullptr), areas[i]) << i;
      // The points hold the outlines of both polygons, so their box is the feature's.
      Evec_Bbox *box = evec_BboxCreate(nullptr);
      ASSERT_NE(evec_GetBboxFromMatrix(box, points, &err), nullptr) << Chain(err);
      taviron::lower::PointView corners(*box);
      EXPECT_EQ((std::vector<double>{corners.X(0), corners.Y(0), corners.X(1), corners.Y(1)}),
                (std::vector<double>{0, 0, 25, 10}));
      evec_BboxDelete(box, nullptr);
      EXPECT_EQ(evec_GetPolygonPartsCount(layer, 1), 2);
      evec_CoordBlockDelete(rings, nullptr);
      evec_MatrixDelete(points, nullptr);

      // A search finds the polygon where its area is, never in its hole.
      struct Case {
        const char *what;
        int32_t type; // 1 point, 2 line, 3 box, 4 polygon, 5 ellipse
        std::vector<double> shape;
        bool found;
      } cases[] = {
          {"point in the hole", 1, {5, 5, 0.1}, false},
          {"point in the second polygon", 1, {22, 2, 0.1}, true},
          {"box in the hole", 3, {4, 4, 6, 6}, false},
          {"box on the outer ring only", 3, {1, 1, 2, 2}, true},
          {"box in the second polygon", 3, {21, 1, 22, 2}, true},
          {"box across the hole's edge", 3, {2, 4, 4, 6}, true},
          {"polygon in the hole", 4, {4, 4, 6, 4, 6, 6, 4, 6, 4, 4}, false},
          {"polygon on the outer ring only", 4, {1, 1, 2, 1, 2, 2, 1, 2, 1, 1}, true},
          {"polygon in the second polygon", 4, {21, 1, 22, 1, 22, 2, 21, 2, 21, 1}, true},
          {"ellipse in the hole", 5, {4, 4, 6, 6}, false},
          {"ellipse in the second polygon", 5, {21, 1, 24, 4}, true},
          {"line in the hole", 2, {4, 5, 6, 5}, false},
          {"line on the outer ring only", 2, {1, 1, 2, 1}, true},
          {"line between the polygons", 2, {15, 1, 15, 4}, false},
      };
      for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Egda_BaseData *shape = c.type == 1 ? nullptr : MatrixOf(c.shape);
        switch (c.type) {
        case 1: evec_InitPointSearch(layer, c.shape[0], c.shape[1], c.shape[2], &err); break;
        case 2: evec_InitLineSearch(layer, shape, &err); break;
        case 3: evec_InitBoxSearch(layer, shape, &err); break;
        case 4: evec_InitPolygonSearch(layer, shape, &err); break;
        case 5: evec_InitEllipseSearch(layer, shape, &err); break;
        }
        ASSERT_FALSE(err) << Chain(err);
        EXPECT_EQ(PolygonsFound(layer), c.found ? std::set<int32_t>{1} : std::set<int32_t>{});
        evec_MatrixDelete(shape, nullptr);
      }
      evec_LayerClose(layer, &err);
    }
  }
}
TEST_F(MultipartTest, SmallRingsFarFromTheOriginAreToldApartAsNearIt) {
  // A square of ten with a hole of one, and a square of one beside it, 1e8 and 3e8 out: the
  // products of such coordinates round by more than the small rings' areas. The hole runs the way
  // of its outer ring in the file, so only its own direction tells it from a solid ring.
  const char *const wkt = "MULTIPOLYGON (((100000000.3 300000000.2,100000000.3 300000010.2,100000010.3 300000010.2,"
                          "100000010.3 300000000.2,100000000.3 300000000.2),"
                          "(100000004.3 300000004.2,100000004.3 300000005.2,100000005.3 300000005.2,"
                          "100000005.3 300000004.2,100000004.3 300000004.2)),"
                          "((100000020.3 300000000.2,100000020.3 300000001.2,100000021.3 300000001.2,"
                          "100000021.3 300000000.2,100000020.3 300000000.2)))";
  for (const Format &format : kFormats) {
    SCOPED_TRACE(format.driver);
    const std::string path = Path(std::string("far") + format.extension);
    WriteWithOgr(path, format.driver, wkbMultiPolygon, {wkt});
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    Efga_CoordinateBlock *rings = evec_ReadPolygon2(layer, 1, nullptr, nullptr, &err);
    ASSERT_NE(rings, nullptr) << Chain(err);
    ASSERT_EQ(rings->count, 3);
    const double areas[] = {100, -1, 1};
    for (int32_t i = 0; i < 3; ++i) EXPECT_NEAR(evec_PolygonAreaCalculateWithSign(rings->parts[i], nullptr), areas[i], 1e-6) << i;
    evec_CoordBlockDelete(rings, nullptr);
    evec_LayerClose(layer, &err);
  }
}


TEST_F(MultipartTest, DatesReadAsDayNumbersAndNullsAsNothing) {
  for (const Format &format : kFormats) {
    SCOPED_TRACE(format.driver);
    const std::string path = Path(std::string("dated") + format.extension);
    const bool shapefile = std::string(format.extension) == ".shp";
    std::vector<Column> columns = {{"BUILT", OFTDate, 0}};
    if (!shapefile) columns.push_back({"SEEN", OFTDateTime, 0}); // a shapefile holds dates only
    std::vector<Row> rows = {{"POINT (1 1)", {"2024/05/06", "2024/05/06 18:00:00"}},
                             {"POINT (2 2)", {"1899/12/31", "1899/12/30 06:00:00"}},
                             {"POINT (3 3)", {}},
                             {"POINT (4 4)", {"2023/02/29", "2023/04/31 12:00:00"}}}; // days no month has
    if (shapefile)
      for (Row &row : rows)
        if (!row.values.empty()) row.values.pop_back();
    WriteWithOgr(path, format.driver, wkbPoint, columns, rows);
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    evec_InitializeAttTable(layer, &err);
    ASSERT_EQ(evec_GetColumnInfo(layer, 0)->type, EVEC_COLUMN_DATE);
    struct Expected {
      int32_t record, column;
      double number;
      const char *text;
    } expected[] = {{1, 0, 45418, "5/6/24"}, {2, 0, 1, "12/31/99"}, {3, 0, NAN, ""},
                    {1, 1, 45418.75, "5/6/24"}, {2, 1, 0.25, "12/30/99"}, {3, 1, NAN, ""}};
    for (const Expected &e : expected) {
      if (e.column >= static_cast<int32_t>(columns.size())) continue;
      SCOPED_TRACE(std::to_string(e.record) + " " + std::to_string(e.column));
      double number = -1;
      char *text = nullptr;
      evec_GetAttributeByRecNum(layer, e.record, e.column, &number, &text, &err);
      EXPECT_FALSE(err) << Chain(err);
      if (std::isnan(e.number)) {
        EXPECT_TRUE(std::isnan(number)) << number;
        EXPECT_STREQ(text, "") << "a null date is no date";
      } else {
        EXPECT_DOUBLE_EQ(number, e.number);
        EXPECT_EQ(text, nullptr);
      }
      emsc_HeapFree(text);
      char buffer[32] = {};
      ASSERT_EQ(evec_GetAttributeStringFromRow(layer, e.record, e.column, buffer, sizeof buffer), 1);
      EXPECT_STREQ(buffer, e.text);
    }
    // A day the month does not have is no date: reported, never read as a day of the next month.
    for (int32_t column = 0; column < static_cast<int32_t>(columns.size()); ++column) {
      double number = -1;
      evec_GetAttributeByRecNum(layer, 4, column, &number, nullptr, &err);
      ASSERT_TRUE(err) << column;
      ASSERT_NE(err->next, nullptr);
      EXPECT_EQ(err->next->code, 3) << Chain(err);
      EXPECT_EQ(number, -1);
    }
    evec_LayerClose(layer, &err);
  }
}

// Rewrites a file: cut to a share of its length, or with bytes flipped over 4 KiB from that
// share on (in a GeoPackage of these rows, pages of the features' table).
void Damage(const std::string &file, bool truncate, int percent) {
  std::string bytes = ReadText(file);
  const std::size_t from = bytes.size() * static_cast<std::size_t>(percent) / 100;
  if (truncate) {
    bytes.resize(from);
  } else {
    for (std::size_t i = from; i < from + 4096 && i < bytes.size(); i += 61) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  }
  WriteText(file, bytes);
}

TEST_F(MultipartTest, DamagedFilesAreReportedNeverReadShort) {
  // Thirty features with a number and a name each (long in a GeoPackage, so that they fill pages);
  // every damaged copy either reads as the intact file does or fails with a report.
  const auto name = [](int32_t record, bool long_) {
    return "name " + std::to_string(record) + (long_ ? std::string(200, '.') : "");
  };
  struct Case {
    const char *what;
    Format format;
    const char *damaged; // the extension of the file damaged
    bool truncate;
    int percent;
  } cases[] = {{"truncated table", kFormats[0], "dbf", true, 60},     {"flipped table", kFormats[0], "dbf", false, 50},
               {"truncated shapes", kFormats[0], "shp", true, 60},    {"truncated index", kFormats[0], "shx", true, 60},
               {"truncated package", kFormats[1], "gpkg", true, 60},  {"flipped package", kFormats[1], "gpkg", false, 50},
               {"flipped features", kFormats[1], "gpkg", false, 65}, {"flipped rows", kFormats[1], "gpkg", false, 70}};
  int32_t reported = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stem = Path(std::string(c.what).replace(std::string(c.what).find(' '), 1, "_"));
    const std::string path = stem + c.format.extension;
    const bool package = std::string(c.format.extension) == ".gpkg";
    std::vector<Row> rows;
    for (int32_t i = 1; i <= 30; ++i)
      rows.push_back({"MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0)),((20 0,20 5,25 5,25 0,20 0)))",
                      {std::to_string(i) + ".5", name(i, package)}});
    WriteWithOgr(path, c.format.driver, wkbMultiPolygon, {{"VALUE", OFTReal, 1}, {"NAME", OFTString, 0}}, rows);
    Damage(stem + "." + c.damaged, c.truncate, c.percent);
    ErrorSlot err;
    MVS *layer = evec_LayerOpen(path.c_str(), 0, 0, &err);
    if (!layer) {
      EXPECT_TRUE(err) << "a refused open is reported";
      ++reported;
      continue;
    }
    EXPECT_FALSE(err) << Chain(err);
    bool failed = false;
    // Flipped bytes in a table's values are values (the table holds no check of them): those
    // copies are only read through, under the sanitizers.
    const bool exact = c.truncate || std::string(c.damaged) != "dbf";
    if (exact) {
      EXPECT_EQ(evec_GetNumberPolyElements(layer), 30) << "an opened layer holds every record";
    }
    for (int32_t record = 1; record <= evec_GetTotalNumberPolyElements(layer) && !failed; ++record) {
      double number = 0;
      char *text = nullptr;
      evec_GetAttributeByRecNum(layer, record, 0, &number, &text, &err);
      emsc_HeapFree(text);
      if (err) {
        failed = true;
        break;
      }
      if (exact) {
        EXPECT_DOUBLE_EQ(number, record + 0.5) << record;
      }
      text = nullptr;
      evec_GetAttributeByRecNum(layer, record, 1, &number, &text, &err);
      if (!err && exact) {
        EXPECT_STREQ(text, name(record, package).c_str()) << record;
      }
      emsc_HeapFree(text);
      Efga_CoordinateBlock *rings = evec_GetPolyCoords(layer, record, nullptr, &err);
      if (!err && exact) {
        EXPECT_EQ(rings ? rings->count : 0, 2) << record;
      }
      evec_CoordBlockDelete(rings, nullptr);
      failed = static_cast<bool>(err);
    }
    reported += failed;
    evec_LayerClose(layer, nullptr);
  }
  EXPECT_GT(reported, 0) << "some damage is found";
}

TEST_F(MultipartTest, WritingUnderANewNameLeavesTheOldLayerAndMakesANewOne) {
  for (const Format &format : kFormats) {
    SCOPED_TRACE(format.driver);
    const std::string path = Path(std::string("old") + format.extension);
    const std::string target = Path(std::string("new") + format.extension);
    WriteWithOgr(path, format.driver, wkbMultiPolygon, {kClockwise});
    const auto before = ReadWithOgr(path, true);
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    ErrorSlot err;
    evec_LayerWrite(layer, target.c_str(), 0, 0, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_STREQ(layer->layerName, target.c_str());
    // Changes now go to the new layer only.
    evec_DeleteFeatureByRecNum(layer, 1, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    evec_LayerWrite(layer, nullptr, 0, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    evec_LayerClose(layer, &err);
    EXPECT_EQ(ReadWithOgr(path, true), before) << "the old layer is as it was";
    EXPECT_TRUE(ReadWithOgr(target, true).empty()) << "the new layer took the change";
    EXPECT_TRUE(fs::exists(target));
  }
}

// Names that do not end in the data set's own extension: another one, none, the same in other
// letters.
const char *const kOtherExtensions[] = {"new.txt", "new", "new.SHP", "new.GPKG", "new.shp.bak"};

// The names of the files in the folder of path.
std::set<std::string> FilesBeside(const std::string &path) {
  std::set<std::string> files;
  for (const auto &entry : fs::directory_iterator(fs::path(path).parent_path())) files.insert(entry.path().filename());
  return files;
}

// A new name without the data set's own extension (another one, none, the same in other letters)
// is refused with a report before anything is written: the folder holds the same files, the
// layer keeps its name and goes on writing to its own files.
TEST_F(MultipartTest, WritingUnderANameOfAnotherExtensionIsRefusedAndLeavesNothing) {
  for (const Format &format : kFormats) {
    const std::string path = Path(std::string("old") + format.extension);
    WriteWithOgr(path, format.driver, wkbMultiPolygon, {kClockwise});
    const std::set<std::string> before = FilesBeside(path);
    MVS *layer = Open(path);
    ASSERT_NE(layer, nullptr);
    for (const char *name : kOtherExtensions) {
      SCOPED_TRACE(std::string(format.driver) + " as " + name);
      ErrorSlot err;
      evec_LayerWrite(layer, Path(name).c_str(), 0, 0, &err);
      EXPECT_EQ(Chain(err), "evec_LayerWrite #2: Error returned from LayerWrite\nLayerWrite #5: Unable to write " + path +
                                " as " + Path(name) + ": the name must end in \"" + format.extension + "\"\n");
      EXPECT_STREQ(layer->layerName, path.c_str());
      EXPECT_EQ(FilesBeside(path), before);
    }
    ErrorSlot err;
    evec_DeleteFeatureByRecNum(layer, 1, 0, &err);
    evec_LayerWrite(layer, nullptr, 0, 0, &err);
    evec_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_TRUE(ReadWithOgr(path).empty()) << "the layer's own files took the change";
  }
}

// A copy or rename names the layer the caller will open by the new name: one of another extension,
// or none, is refused before any file is touched (the files would keep the data set's extensions
// and no layer would answer to the name); one of the data set's extension copies and moves every
// file, and the layer opens by it.
TEST_F(MultipartTest, CopiesAndRenamesKeepTheDataSetsExtension) {
  const struct {
    const char *reporter, *verb;
    void (*call)(const char *, const char *, Eerr_ErrorReport **);
  } calls[] = {{"LayerCopy", "copy", evec_CopyLayer}, {"LayerRename", "rename", evec_RenameLayer}};
  for (const Format &format : kFormats) {
    const std::string path = Path(std::string("old") + format.extension);
    WriteWithOgr(path, format.driver, wkbMultiPolygon, {kClockwise});
    const std::set<std::string> before = FilesBeside(path);
    for (const auto &call : calls)
      for (const char *name : kOtherExtensions) {
        SCOPED_TRACE(std::string(format.driver) + " " + call.verb + " as " + name);
        ErrorSlot err;
        call.call(path.c_str(), Path(name).c_str(), &err);
        ASSERT_TRUE(err);
        ASSERT_NE(err->next, nullptr) << Chain(err);
        EXPECT_STREQ(err->next->reporter, call.reporter);
        EXPECT_EQ(err->next->code, 2);
        EXPECT_EQ(std::string(err->next->message), std::string("Unable to ") + call.verb + " " + path + " as " +
                                                      Path(name) + ": the name must end in \"" + format.extension + "\"");
        EXPECT_EQ(FilesBeside(path), before);
      }
    const std::string copy = Path(std::string("copy") + format.extension), moved = Path(std::string("moved") + format.extension);
    ErrorSlot err;
    evec_CopyLayer(path.c_str(), copy.c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    evec_RenameLayer(copy.c_str(), moved.c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_FALSE(fs::exists(copy));
    MVS *layer = Open(moved);
    ASSERT_NE(layer, nullptr);
    evec_LayerClose(layer, &err);
    EXPECT_EQ(ReadWithOgr(moved), ReadWithOgr(path));
  }
}

} // namespace
