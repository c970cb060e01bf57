#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aoi_testing.h"
#include "efga_rasterise.h"
#include "egda_pixel.h"
#include "egda_points.h"
#include "owned_records.h"
#include "ownership.h"

using namespace taviron::testing;

namespace {

using MaskPtr = taviron::lower::Owned<Eaoi_AoiMask, eaoi_AoiMaskDelete>;
using Context = taviron::lower::Owned<Eaoi_AoiInit, eaoi_AoiInitDestroy>;

class AoiMaskTest : public AoiTest {
protected:
  void TearDown() override {
    eaoi_RenderHistoryClear(nullptr);
    AoiTest::TearDown();
  }
  // A new AOI of the operation holding copies of the members (which are freed).
  static Eaoi_AreaOfInterest *Aoi(int32_t operation, std::initializer_list<Eaoi_AoiObject *> members) {
    Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(operation, nullptr);
    for (Eaoi_AoiObject *member : members) {
      ErrorSlot err;
      EXPECT_EQ(0, eaoi_AddAoiObject(area, member, &err)) << Chain(err);
      eaoi_AoiObjectDelete(member, nullptr);
    }
    return area;
  }
  // The mask of the window (columns x0.., rows y0..) of a grid without map information, as text
  // rows of '#' and '.'.
  static std::vector<std::string> Render(Eaoi_AreaOfInterest *area, Eaoi_AoiInit *context, int32_t x0, int32_t y0,
                                         int32_t width, int32_t height) {
    const double origin[2] = {double(x0), double(y0)};
    const double cell[2] = {1, 1};
    ErrorSlot err;
    MaskPtr mask(eaoi_AoiMaskCreate(width, height, context->mapInfo ? cell : nullptr, origin, &err));
    EXPECT_TRUE(mask) << Chain(err);
    EXPECT_EQ(0, eaoi_AoiRender(area, mask.get(), width, height, context, nullptr, &err)) << Chain(err);
    return Text(*mask->pixels);
  }
  static std::vector<std::string> Text(const Egda_BaseData &m) {
    std::vector<std::string> rows;
    for (int32_t r = 0; r < m.rows; ++r) {
      std::string row;
      for (int32_t c = 0; c < m.columns; ++c) row += taviron::lower::At<uint8_t>(m, r, c) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  // A thematic layer of unsigned 16-bit values (or of the type given): value(column, row).
  template <class F>
  std::string ValueLayer(const char *file, int32_t width, int32_t height, F value, int32_t type = EGDA_TYPE_U16) {
    const std::string name = dir_ / (std::string(file) + "(:Layer_1)");
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, type, width, height, nullptr, &err, 0);
    EXPECT_NE(nullptr, layer) << Chain(err);
    taviron::lower::MatrixPtr rect(eimg_PixelRectCreate(width, height, EGDA_TYPE_U16, nullptr));
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c) taviron::lower::At<uint16_t>(*rect, r, c) = uint16_t(value(c, r));
    EXPECT_EQ(0, eimg_LayerWrite(layer, 0, 0, width, height, rect.get(), &err)) << Chain(err);
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    return name;
  }
  // A raster member over the layer whose table of `entries` holds 1 for the values given.
  static Eaoi_AoiObject *RasterMember(const std::string &layer, int32_t entries, std::initializer_list<int32_t> inside) {
    taviron::lower::MatrixPtr table(
        egda_BaseDataCreate(entries, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
    for (int32_t v : inside) taviron::lower::At<int32_t>(*table, v, 0) = 1;
    ErrorSlot err;
    Eaoi_AoiObject *member = eaoi_AoiObjectCreateRaster(layer.c_str(), table.get(), &err);
    EXPECT_NE(nullptr, member) << Chain(err);
    return member;
  }
  // An annotation member of one ellipse (no map information: y is -row).
  static Eaoi_AoiObject *Ellipse(double x, double y, double a, double b, double orientation) {
    Eaoi_AoiObject *member = Square(x, y, 1);
    auto *annotation = static_cast<Eaoi_AntAoiInfo *>(member->info)->annotation;
    ErrorSlot err;
    taviron::lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree> conversion(
        eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, nullptr, nullptr, &err));
    Eant_Element *e = eant_EllipseElementSetValues(
        annotation, nullptr, conversion.get(), &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, nullptr,
        EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, nullptr, EANT_ELEMKEY_FILLSTYLE, 0, EANT_ELEMKEY_ELLIPSECENTER, x, y,
        EANT_ELEMKEY_ELLIPSEAXES, a, b, EANT_ELEMKEY_ELLIPSEORIENTATION, orientation, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, e) << Chain(err);
    eant_ElementListFree(&annotation->elements);
    annotation->elements = e;
    return member;
  }
  // The mask of a width x height grid rendered window by window (tile x tile).
  static std::vector<std::string> Tiled(Eaoi_AreaOfInterest *area, Eaoi_AoiInit *context, int32_t width,
                                        int32_t height, int32_t tile) {
    std::vector<std::string> rows(size_t(height), std::string(size_t(width), '?'));
    for (int32_t y = 0; y < height; y += tile)
      for (int32_t x = 0; x < width; x += tile) {
        const int32_t w = std::min(tile, width - x), h = std::min(tile, height - y);
        const auto part = Render(area, context, x, y, w, h);
        for (int32_t r = 0; r < h; ++r) rows[size_t(y + r)].replace(size_t(x), size_t(w), part[size_t(r)]);
      }
    return rows;
  }
  static int Count(const std::vector<std::string> &rows) {
    int n = 0;
    for (const auto &row : rows)
      for (char c : row) n += c == '#';
    return n;
  }
};



TEST_F(AoiMaskTest, UnionOfDisjointSquares) {
  // Columns 2..6, rows 2..6 and columns 14..18, rows 12..16 (y is -row without map information).
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4), Square(14, -16, 4)});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  EXPECT_EQ(context.get(), area->renderContext);
  const std::vector<std::string> first = {"#####.", "#####.", "#####.", "#####.", "#####.", "......"};
  EXPECT_EQ(first, Render(area, context.get(), 2, 2, 6, 6));
  EXPECT_EQ(0, Count(Render(area, context.get(), 8, 6, 5, 5))); // between them
  const auto second = Render(area, context.get(), 12, 10, 8, 8);
  EXPECT_EQ(25, Count(second));
  EXPECT_EQ("..#####.", second[2]);
  EXPECT_EQ("........", second[0]);
  // Without the history the same rectangles are computed for each window.
  eaoi_SetRenderingHistory(0);
  EXPECT_EQ(second, Render(area, context.get(), 12, 10, 8, 8));
  eaoi_SetRenderingHistory(1);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

// Two threads rendering an AOI each, through contexts of their own, while the render history of
// the process changes hands between them: each mask is that of its own AOI every time; and AOIs
// made on several threads at once take serial numbers no other has.
TEST_F(AoiMaskTest, RenderingsOnSeveralThreadsAtOnceKeepToTheirOwnAoi) {
  Eaoi_AreaOfInterest *areas[2] = {Aoi(EAOI_UNION, {Square(2, -6, 4), Square(8, -3, 2)}),
                                   Aoi(EAOI_UNION, {Square(14, -16, 4)})};
  ErrorSlot err;
  Context contexts[2] = {Context(eaoi_AoiInitCreate(areas[0], nullptr, nullptr, nullptr, &err)),
                         Context(eaoi_AoiInitCreate(areas[1], nullptr, nullptr, nullptr, &err))};
  ASSERT_TRUE(contexts[0] && contexts[1]) << Chain(err);
  const std::vector<std::string> alone[2] = {Render(areas[0], contexts[0].get(), 0, 0, 20, 20),
                                             Render(areas[1], contexts[1].get(), 0, 0, 20, 20)};
  ASSERT_NE(alone[0], alone[1]);
  int wrong[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k)
        if (Render(areas[t], contexts[t].get(), 0, 0, 20, 20) != alone[t]) ++wrong[t];
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
  for (Eaoi_AreaOfInterest *area : areas) eaoi_AreaOfInterestDelete(area, nullptr);

  constexpr int kThreads = 4, kEach = 500;
  std::vector<int32_t> serials[kThreads];
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&serials, t] {
      for (int k = 0; k < kEach; ++k) {
        Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
        serials[t].push_back(area->serialnum);
        eaoi_AreaOfInterestDelete(area, nullptr);
      }
    });
  for (std::thread &thread : threads) thread.join();
  std::set<int32_t> distinct;
  for (const auto &list : serials) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), std::size_t{kThreads * kEach});
}

// A vector member draws nothing: it takes no part in an intersection, wherever it stands, and the
// mask is that of the other members.
TEST_F(AoiMaskTest, AnIntersectionDoesNotDependOnWhereAVectorMemberStands) {
  Eaoi_AreaOfInterest *squares = Aoi(EAOI_INTERSECTION, {Square(2, -6, 4), Square(0, -8, 5)});
  Context plain(eaoi_AoiInitCreate(squares, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(plain);
  // The squares alone overlap in columns 2..5 and rows 3..6.
  const auto expected = Render(squares, plain.get(), 0, 0, 10, 10);
  EXPECT_EQ(16, Count(expected));
  eaoi_AreaOfInterestDelete(squares, nullptr);
  for (const int place : {0, 1, 2}) {
    SCOPED_TRACE(place);
    Eaoi_AoiObject *vector = eaoi_VectorAoiObjectCreate("v", nullptr, EVEC_POLYGON_LAYER, nullptr, nullptr, nullptr);
    Eaoi_AreaOfInterest *area = place == 0   ? Aoi(EAOI_INTERSECTION, {vector, Square(2, -6, 4), Square(0, -8, 5)})
                                : place == 1 ? Aoi(EAOI_INTERSECTION, {Square(2, -6, 4), vector, Square(0, -8, 5)})
                                             : Aoi(EAOI_INTERSECTION, {Square(2, -6, 4), Square(0, -8, 5), vector});
    ErrorSlot err;
    Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
    ASSERT_TRUE(context) << Chain(err);
    EXPECT_EQ(expected, Render(area, context.get(), 0, 0, 10, 10));
    eaoi_AreaOfInterestDelete(area, nullptr);
  }
}

TEST_F(AoiMaskTest, MaskWithoutOriginIsRefusedBeforeWriting) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(0, -4, 4)});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  taviron::lower::MatrixPtr rect(eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr));
  egda_BaseDataSetScalar(rect.get(), 7, 0, 0, nullptr);
  MaskPtr mask(eaoi_AoiMaskDerive(4, 4, nullptr, nullptr, rect.get(), &err));
  ASSERT_TRUE(mask) << Chain(err);
  EXPECT_EQ(-1, eaoi_AoiRender(area, mask.get(), 4, 4, context.get(), nullptr, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AoiRender", 2, "The origin (or cell size) is not set!")) << Chain(err);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(7, taviron::lower::At<uint8_t>(*rect, r, k));
  eaoi_AreaOfInterestDelete(area, nullptr);
}

// A window of no pixels, down to the smallest 32-bit size, is refused before anything is drawn
// (the size of the smallest overflowed working out its last pixel).
TEST_F(AoiMaskTest, AnnotationMembersOfWindowsWithoutPixelsAreRefused) {
  Eprj_MapInfo *map = Map("UTM");
  eprj_MapInfoUpperLeftCenterSet(map, 0, 10, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, 10, 0, nullptr);
  Eaoi_AoiObject *square = Square(0, 0, 5, map);
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {});
  ErrorSlot err;
  ASSERT_EQ(0, eaoi_AddAoiObject(area, square, &err)) << Chain(err);
  Context context(eaoi_AoiInitCreate(area, map, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  const double origin[2] = {0, 4}, cell[2] = {1, 1};
  MaskPtr mask(eaoi_AoiMaskCreate(4, 4, cell, origin, &err));
  ASSERT_TRUE(mask) << Chain(err);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  for (const auto &[width, height] : {std::pair{kMin, 4}, {4, kMin}, {0, 4}, {4, 0}, {-5, 3}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    EXPECT_EQ(-1, eaoi_ObjectRender(square, mask.get(), width, height, context->control, nullptr,
                                    context->devices[0], map, &err));
    EXPECT_TRUE(Reported(err, "eaoi_ObjectRender", 1, "Can't allocate space")) << Chain(err);
    EXPECT_EQ(std::vector<std::string>(4, "...."), Text(*mask->pixels));
  }
  EXPECT_EQ(0, eaoi_ObjectRender(square, mask.get(), 4, 4, context->control, nullptr, context->devices[0], map, &err))
      << Chain(err);
  EXPECT_EQ(std::vector<std::string>(4, "####"), Text(*mask->pixels));
  eaoi_AoiObjectDelete(square, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
  eprj_MapInfoFree(&map);
}

TEST_F(AoiMaskTest, ThinWindowsFillTheirRow) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4)});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  const auto whole = Render(area, context.get(), 0, 0, 10, 10);
  for (int32_t row = 0; row < 10; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(std::vector<std::string>{whole[size_t(row)]}, Render(area, context.get(), 0, row, 10, 1));
  }
  for (int32_t column = 0; column < 10; ++column) {
    SCOPED_TRACE(column);
    const auto strip = Render(area, context.get(), column, 0, 1, 10);
    for (int32_t row = 0; row < 10; ++row) EXPECT_EQ(whole[size_t(row)][size_t(column)], strip[size_t(row)][0]);
  }
  eaoi_AreaOfInterestDelete(area, nullptr);
}

TEST_F(AoiMaskTest, RasterMembersThroughTheirTable) {
  // Left half 3, right half 4, and one pixel of 300, beyond a table of 256 entries.
  const std::string layer = ValueLayer("values.img", 8, 4, [](int32_t c, int32_t r) { return c == 6 && r == 1 ? 300 : c < 4 ? 3 : 4; });
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {RasterMember(layer, 256, {3, 44})});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  EXPECT_EQ(4, static_cast<Eaoi_RasterAoiInfo *>(area->objects[0]->info)->rows);
  EXPECT_EQ((std::vector<std::string>{"####", "####", "####", "####"}), Render(area, context.get(), 0, 0, 4, 4));
  EXPECT_EQ((std::vector<std::string>{"....", "....", "....", "...."}), Render(area, context.get(), 4, 0, 4, 4));
  EXPECT_EQ((std::vector<std::string>{"##....", "##....", "##...."}), Render(area, context.get(), 2, 0, 6, 3));
  eaoi_AreaOfInterestDelete(area, nullptr);
}

// A mask without its bytes, or whose pixels are not bytes, is refused before the member is drawn
// (the flags were written through the null pointer, or as bytes into the other values).
TEST_F(AoiMaskTest, RasterMembersNeedAMaskOfBytes) {
  const std::string layer = ValueLayer("values.img", 4, 4, [](int32_t, int32_t) { return 3; });
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {RasterMember(layer, 8, {3})});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  auto *info = static_cast<Eaoi_RasterAoiInfo *>(area->objects[0]->info);
  double origin[2] = {0, 0};
  taviron::lower::MatrixPtr floats(eimg_PixelRectCreate(4, 4, EGDA_TYPE_F64, nullptr));
  for (Egda_BaseData *pixels : {static_cast<Egda_BaseData *>(nullptr), floats.get()}) {
    Eaoi_AoiMask mask{origin, nullptr, pixels};
    EXPECT_EQ(-1, eaoi_RasterObjectRender(&mask, info, 4, 4, context->layers[0], nullptr, &err));
    EXPECT_TRUE(Reported(err, "eaoi_RasterObjectRender", 2, "Args")) << Chain(err);
  }
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(0.0, taviron::lower::At<double>(*floats, r, c));
  eaoi_AreaOfInterestDelete(area, nullptr);
}

// A table with no entries (a side of 0, however long the other) puts no value inside, for layers of
// bytes and of wider values alike.
TEST_F(AoiMaskTest, RasterMembersOfAnEmptyTableCoverNothing) {
  const auto value = [](int32_t c, int32_t r) { return (c + r) % 4; };
  const std::string bytes = ValueLayer("bytes.img", 6, 3, value, EGDA_TYPE_U8);
  const std::string wide = ValueLayer("wide.img", 6, 3, value);
  const std::vector<std::string> none(3, "......");
  for (const auto &[rows, columns] : {std::array<int32_t, 2>{1 << 22, 0}, {0, 1 << 22}, {0, 0}})
    for (const std::string &layer : {bytes, wide}) {
      SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns) + " " + layer);
      taviron::lower::MatrixPtr table(
          egda_BaseDataCreate(rows, columns, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
      ASSERT_TRUE(table);
      ErrorSlot err;
      Eaoi_AoiObject *member = eaoi_AoiObjectCreateRaster(layer.c_str(), table.get(), &err);
      ASSERT_TRUE(member) << Chain(err);
      Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {member});
      Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
      ASSERT_TRUE(context) << Chain(err);
      EXPECT_EQ(none, Render(area, context.get(), 0, 0, 6, 3));
      eaoi_AreaOfInterestDelete(area, nullptr);
    }
}

// A layer of bytes gives the mask a layer of wider values gives, for tables shorter and longer than
// 256 entries and windows reaching past the layer's edges.
TEST_F(AoiMaskTest, RasterMembersOfBytesAsOfWiderValues) {
  const auto value = [](int32_t c, int32_t r) { return (c * 37 + r * 11) % 256; };
  const std::string bytes = ValueLayer("bytes.img", 20, 6, value, EGDA_TYPE_U8);
  const std::string wide = ValueLayer("wide.img", 20, 6, value);
  struct Case {
    int32_t entries;
    std::initializer_list<int32_t> inside;
  } cases[] = {{5, {1, 3}}, {300, {0, 22, 200, 255, 299}}, {256, {11, 48, 85}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.entries);
    Eaoi_AreaOfInterest *fromBytes = Aoi(EAOI_UNION, {RasterMember(bytes, c.entries, c.inside)});
    Eaoi_AreaOfInterest *fromWide = Aoi(EAOI_UNION, {RasterMember(wide, c.entries, c.inside)});
    ErrorSlot err;
    Context byteContext(eaoi_AoiInitCreate(fromBytes, nullptr, nullptr, nullptr, &err));
    ASSERT_TRUE(byteContext) << Chain(err);
    Context wideContext(eaoi_AoiInitCreate(fromWide, nullptr, nullptr, nullptr, &err));
    ASSERT_TRUE(wideContext) << Chain(err);
    const auto whole = Render(fromBytes, byteContext.get(), 0, 0, 20, 6);
    EXPECT_EQ(whole, Render(fromWide, wideContext.get(), 0, 0, 20, 6));
    EXPECT_GT(Count(whole), 0);
    for (const auto &[x, y, w, h] : {std::array<int32_t, 4>{-3, -2, 8, 5}, {15, 3, 9, 6}, {5, 1, 7, 4}})
      EXPECT_EQ(Render(fromBytes, byteContext.get(), x, y, w, h), Render(fromWide, wideContext.get(), x, y, w, h))
          << x << ", " << y;
    eaoi_AreaOfInterestDelete(fromBytes, nullptr);
    eaoi_AreaOfInterestDelete(fromWide, nullptr);
  }
}

TEST_F(AoiMaskTest, WindowsPutTogetherEqualTheWholeMask) {
  const std::string layer = ValueLayer("tiles.img", 40, 30, [](int32_t c, int32_t r) { return (c / 7 + r / 5) % 3; });
  Efga_CoordinateBlock *holed = efga_BaseCoordBlockCreate(2, 5, 2, EGDA_TYPE_F64, nullptr);
  const double rings[2][5][2] = {{{3, -3}, {30, -3}, {30, -26}, {3, -26}, {3, -3}},
                                 {{10, -10}, {20, -10}, {20, -18}, {10, -18}, {10, -10}}};
  for (int32_t part = 0; part < 2; ++part)
    for (int32_t j = 0; j < 5; ++j) {
      auto *point = reinterpret_cast<double *>(holed->parts[part]->origin + std::ptrdiff_t(j) * holed->parts[part]->pitch);
      point[0] = rings[part][j][0];
      point[1] = rings[part][j][1];
    }
  ErrorSlot err;
  Eaoi_AoiObject *hole = eaoi_AoiObjectCreateFromCoordBlock(nullptr, nullptr, holed, &err);
  ASSERT_TRUE(hole) << Chain(err);
  efga_CoordBlockDelete(holed, nullptr);
  struct Case {
    const char *what;
    Eaoi_AreaOfInterest *area;
  } cases[] = {
      {"union", Aoi(EAOI_UNION, {Square(1, -9, 8), Square(20.3, -27.6, 11.2), Square(35, -12, 9)})},
      {"intersection", Aoi(EAOI_INTERSECTION, {Square(1, -20, 18), Square(9.5, -28.5, 15)})},
      {"rotated ellipse", Aoi(EAOI_UNION, {Ellipse(19.5, -14.5, 15, 6, 0.6)})},
      {"polygon with a hole", Aoi(EAOI_UNION, {hole})},
      {"raster members", Aoi(EAOI_INTERSECTION, {RasterMember(layer, 4, {1, 2}), RasterMember(layer, 4, {0, 1})})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Context context(eaoi_AoiInitCreate(c.area, nullptr, nullptr, nullptr, &err));
    ASSERT_TRUE(context) << Chain(err);
    const auto whole = Render(c.area, context.get(), 0, 0, 40, 30);
    EXPECT_GT(Count(whole), 20);
    EXPECT_EQ(whole, Tiled(c.area, context.get(), 40, 30, 16));
    EXPECT_EQ(whole, Tiled(c.area, context.get(), 40, 30, 7));
    eaoi_AreaOfInterestDelete(c.area, nullptr);
  }
}

// Opens the layer with the AOI attached (null: none); the layer's map information when given.
Eimg_Layer *OpenWith(const std::string &name, Eaoi_AreaOfInterest *area, const Eprj_MapInfo *map = nullptr) {
  ErrorSlot err;
  Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  EXPECT_NE(nullptr, layer) << Chain(err);
  if (map) {
    EXPECT_EQ(0, eimg_MapInfoWrite(layer, map, &err)) << Chain(err);
  }
  if (area) {
    EXPECT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_AOI, area, 0)) << Chain(err);
  }
  return layer;
}

std::vector<std::string> LayerMask(Eimg_Layer *layer, int32_t x, int32_t y, int32_t w, int32_t h) {
  taviron::lower::MatrixPtr rect(eimg_PixelRectCreate(w, h, EGDA_TYPE_U8, nullptr));
  ErrorSlot err;
  EXPECT_EQ(0, eaoi_LayerAoiRender(layer, x, y, w, h, rect.get(), &err)) << Chain(err);
  std::vector<std::string> rows;
  for (int32_t r = 0; r < h; ++r) {
    std::string row;
    for (int32_t c = 0; c < w; ++c) row += taviron::lower::At<uint8_t>(*rect, r, c) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST_F(AoiMaskTest, LayerWithoutAoi) {
  Eimg_Layer *layer = OpenWith(Layer("plain.img", 12, 9), nullptr);
  taviron::lower::MatrixPtr rect(eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr));
  egda_BaseDataSetScalar(rect.get(), 5, 0, 0, nullptr);
  ErrorSlot err;
  EXPECT_EQ(0, eaoi_LayerAoiRender(layer, 0, 0, 4, 4, rect.get(), &err));
  EXPECT_EQ(5, taviron::lower::At<uint8_t>(*rect, 3, 3));
  taviron::lower::RectanglePtr box(eaoi_LayerAoiPixelBBoxCompute(layer, &err));
  ASSERT_TRUE(box) << Chain(err);
  EXPECT_EQ(0, box->left);
  EXPECT_EQ(0, box->top);
  EXPECT_EQ(12, box->right);
  EXPECT_EQ(9, box->bottom);
  eimg_LayerClose(layer, nullptr);
}

// A window that reaches past the layer's top left corner holds the part of the area inside the
// layer, where the whole layer's mask has it, and nothing outside. A raster member's window was
// read at its mirror image inside the layer (the distance from the grid's first pixel taken
// without its sign), so the window showed the member's pixels of another place.
TEST_F(AoiMaskTest, AWindowWithANegativeOriginDrawsThePartInside) {
  // Without map information, and on a grid of 2-unit pixels whose pixel i spans map x 2i..2i + 2.
  Eprj_MapInfo *coarse = Map("Unknown");
  eprj_MapInfoUpperLeftCenterSet(coarse, 1, -1, nullptr);
  eprj_MapInfoLowerRightCenterSet(coarse, 23, -17, nullptr);
  eprj_MapInfoPixelSizeSet(coarse, 2, 2, nullptr);
  eprj_MapInfoUnitsSet(coarse, "other", nullptr);
  // A raster member over a layer of the grid: a block in the corner and scattered pixels.
  const auto raster = [&](const char *file, const Eprj_MapInfo *map) {
    const std::string values = ValueLayer(file, 12, 9, [](int32_t c, int32_t r) {
      return (c < 3 && r < 2) || (c * 7 + r * 3) % 5 == 0 ? 1 : 0;
    });
    if (map) eimg_LayerClose(OpenWith(values, nullptr, map), nullptr);
    return RasterMember(values, 4, {1});
  };
  const struct {
    const char *what;
    Eprj_MapInfo *map;
    Eaoi_AoiObject *member;
  } grids[] = {{"plain", nullptr, Square(0.2, -4.8, 4)},
               {"mapped", coarse, Square(0.4, -9.6, 8)},
               {"plain_raster", nullptr, raster("plainvalues.img", nullptr)},
               {"mapped_raster", coarse, raster("mappedvalues.img", coarse)}};
  for (const auto &g : grids) {
    SCOPED_TRACE(g.what);
    Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {g.member});
    Eimg_Layer *layer = OpenWith(Layer((std::string(g.what) + ".img").c_str(), 12, 9), area, g.map);
    const auto whole = LayerMask(layer, 0, 0, 12, 9);
    ASSERT_GT(Count(whole), 8);
    const struct {
      int32_t x, y;
    } origins[] = {{-3, -2}, {-3, 0}, {0, -2}, {-1, -1}, {-20, -20}};
    for (const auto &o : origins) {
      SCOPED_TRACE(std::to_string(o.x) + ", " + std::to_string(o.y));
      std::vector<std::string> expected(6, std::string(8, '.'));
      for (int32_t r = 0; r < 6; ++r)
        for (int32_t c = 0; c < 8; ++c)
          if (o.y + r >= 0 && o.x + c >= 0) expected[size_t(r)][size_t(c)] = whole[size_t(o.y + r)][size_t(o.x + c)];
      EXPECT_EQ(expected, LayerMask(layer, o.x, o.y, 8, 6));
    }
    eimg_LayerClose(layer, nullptr);
    eaoi_AreaOfInterestDelete(area, nullptr);
  }
  eprj_MapInfoFree(&coarse);
}

// A layer of one row lies on its grid as any layer does, its rows running downward: its windows
// hold what the same windows of a taller layer of that grid hold. Its annotation members were
// drawn with the rows running upward (its lower-right centre no lower than its upper-left one),
// so each row of a window below its first showed the area as far above: a window starting above
// the layer showed, in place of the layer's row, the area above the layer.
TEST_F(AoiMaskTest, ALayerOfOneRowDrawsItsRowsDownward) {
  Eprj_MapInfo *grid = Map("Unknown");
  eprj_MapInfoUpperLeftCenterSet(grid, 1, -1, nullptr);
  eprj_MapInfoPixelSizeSet(grid, 2, 2, nullptr);
  eprj_MapInfoUnitsSet(grid, "other", nullptr);
  // Map y 2.2 down to -7.8: the rows -1 to 3 of the grid.
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2.2, -7.8, 10, grid)});
  eprj_MapInfoLowerRightCenterSet(grid, 23, -9, nullptr);
  Eimg_Layer *tall = OpenWith(Layer("tall.img", 12, 5), area, grid);
  eprj_MapInfoLowerRightCenterSet(grid, 23, -1, nullptr);
  Eimg_Layer *flat = OpenWith(Layer("flat.img", 12, 1), area, grid);
  const struct {
    int32_t y, height;
  } windows[] = {{0, 1}, {0, 6}, {-2, 6}, {-1, 3}, {1, 4}};
  for (const auto &w : windows) {
    SCOPED_TRACE(std::to_string(w.y) + " x " + std::to_string(w.height));
    const auto expected = LayerMask(tall, 0, w.y, 8, w.height);
    EXPECT_GT(Count(expected), 0);
    EXPECT_EQ(expected, LayerMask(flat, 0, w.y, 8, w.height));
  }
  eimg_LayerClose(tall, nullptr);
  eimg_LayerClose(flat, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
  eprj_MapInfoFree(&grid);
}

// A raster member covers its pixels on a grid of any direction: on a grid whose rows run upward
// or whose columns run leftward its windows hold what the same windows hold on a grid running
// right and down. Its own map box was taken from the stored centres as they are, which on such a
// grid gives a crossed box, a box of no area: the member was left out of every window.
TEST_F(AoiMaskTest, RasterMembersCoverTheirPixelsOnGridsOfEveryDirection) {
  const struct {
    const char *name;
    double ulx, uly, lrx, lry;
  } grids[] = {{"rightdown", 1, -1, 23, -17}, {"rightup", 1, 1, 23, 17}, {"leftdown", -1, -1, -23, -17},
               {"leftup", -1, 1, -23, 17}};
  const struct {
    int32_t x, y, width, height;
  } windows[] = {{0, 0, 12, 9}, {-2, -1, 8, 6}, {3, 2, 5, 4}, {0, 0, 1, 9}, {7, 5, 8, 6}};
  std::vector<std::vector<std::string>> first;
  for (const auto &g : grids) {
    SCOPED_TRACE(g.name);
    Eprj_MapInfo *map = Map("Unknown");
    eprj_MapInfoUpperLeftCenterSet(map, g.ulx, g.uly, nullptr);
    eprj_MapInfoLowerRightCenterSet(map, g.lrx, g.lry, nullptr);
    eprj_MapInfoPixelSizeSet(map, 2, 2, nullptr);
    eprj_MapInfoUnitsSet(map, "other", nullptr);
    const std::string values = ValueLayer((std::string(g.name) + "values.img").c_str(), 12, 9, [](int32_t c, int32_t r) {
      return (c < 3 && r < 2) || (c * 7 + r * 3) % 5 == 0 ? 1 : 0;
    });
    eimg_LayerClose(OpenWith(values, nullptr, map), nullptr);
    Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {RasterMember(values, 4, {1})});
    ErrorSlot err;
    taviron::lower::Owned<Evec_Bbox, evec_BboxDelete> box(eaoi_AoiObjectMapBBoxCompute(area->objects[0], &err));
    ASSERT_TRUE(box) << Chain(err);
    const taviron::lower::PointView corners(*box);
    EXPECT_EQ(std::min(g.ulx, g.lrx), corners.X(0));
    EXPECT_EQ(std::min(g.uly, g.lry), corners.Y(0));
    EXPECT_EQ(std::max(g.ulx, g.lrx), corners.X(1));
    EXPECT_EQ(std::max(g.uly, g.lry), corners.Y(1));
    Eimg_Layer *layer = OpenWith(Layer((std::string(g.name) + ".img").c_str(), 12, 9), area, map);
    std::vector<std::vector<std::string>> masks;
    for (const auto &w : windows) masks.push_back(LayerMask(layer, w.x, w.y, w.width, w.height));
    if (first.empty()) {
      EXPECT_EQ(26, Count(masks[0]));
      first = masks;
    }
    EXPECT_EQ(first, masks);
    eimg_LayerClose(layer, nullptr);
    eaoi_AreaOfInterestDelete(area, nullptr);
    eprj_MapInfoFree(&map);
  }
}

// A raster member of cells larger than the layer's covers its whole pixels in every window: the
// layer's rows under the outer halves of its last pixels are set in a window that starts among
// them as in the whole layer's mask, by itself and with a member of the layer's own cells. The
// rectangle that decides which windows a member is drawn in spanned the centres of its corner
// pixels: such windows passed the member over (under an intersection, and so left empty). The
// pixel box of the layer's AOI, which spanned those centres as well, holds those pixels too.
TEST_F(AoiMaskTest, RasterMembersOfLargerCellsCoverTheirWholePixelsInEveryWindow) {
  // Member cells of 2 units, centres x 1.4 .. 25.4 and y 40.2 .. 20.2; its pixels reach to x 26.4
  // and y 19.2. The layer's cells are of 1 unit, centres x 0.5 .. 30.5 and y 39.5 .. 13.5.
  const auto grid = [](double ulx, double uly, int32_t width, int32_t height, double cell) {
    Eprj_MapInfo *map = Map("UTM");
    eprj_MapInfoUpperLeftCenterSet(map, ulx, uly, nullptr);
    eprj_MapInfoLowerRightCenterSet(map, ulx + (width - 1) * cell, uly - (height - 1) * cell, nullptr);
    eprj_MapInfoPixelSizeSet(map, cell, cell, nullptr);
    return map;
  };
  taviron::lower::MapInfoPtr coarse(grid(1.4, 40.2, 13, 11, 2)), fine(grid(0.5, 39.5, 31, 27, 1));
  const std::string values = ValueLayer("coarse.img", 13, 11, [](int32_t c, int32_t) { return c % 3 == 0 ? 1 : 0; });
  eimg_LayerClose(OpenWith(values, nullptr, coarse.get()), nullptr);
  const std::string own = ValueLayer("own.img", 31, 27, [](int32_t, int32_t) { return 1; });
  eimg_LayerClose(OpenWith(own, nullptr, fine.get()), nullptr);
  struct Case {
    const char *what;
    Eaoi_AreaOfInterest *area;
  } cases[] = {{"alone", Aoi(EAOI_UNION, {RasterMember(values, 2, {1})})},
               {"intersected", Aoi(EAOI_INTERSECTION, {RasterMember(own, 2, {1}), RasterMember(values, 2, {1})})}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Eimg_Layer *layer = OpenWith(Layer((std::string(c.what) + ".img").c_str(), 31, 27), c.area, fine.get());
    const auto whole = LayerMask(layer, 0, 0, 31, 27);
    EXPECT_EQ("##....##....##....##....##.....", whole[20]); // y 19.5: under the last member row
    // The pixel box of the layer's AOI (the window a classification works in) holds them too.
    ErrorSlot err;
    taviron::lower::RectanglePtr box(eaoi_LayerAoiPixelBBoxCompute(layer, &err));
    ASSERT_TRUE(box) << Chain(err);
    EXPECT_EQ(0, box->left);
    EXPECT_GE(0, box->top);
    EXPECT_EQ(25, box->right);
    EXPECT_EQ(20, box->bottom);
    for (const int32_t tile : {5, 7}) {
      std::vector<std::string> rows(27, std::string(31, '?'));
      for (int32_t y = 0; y < 27; y += tile)
        for (int32_t x = 0; x < 31; x += tile) {
          const int32_t w = std::min(tile, 31 - x), h = std::min(tile, 27 - y);
          const auto part = LayerMask(layer, x, y, w, h);
          for (int32_t r = 0; r < h; ++r) rows[size_t(y + r)].replace(size_t(x), size_t(w), part[size_t(r)]);
        }
      EXPECT_EQ(whole, rows) << "windows of " << tile;
    }
    eimg_LayerClose(layer, nullptr);
    eaoi_AreaOfInterestDelete(c.area, nullptr);
  }
}

// Members added to an AOI after a layer rendered it are drawn too: the layer's render context is
// built anew for the AOI of now, and the layer's mask is that of a layer that never saw the old one.
// An intersection of disjoint members covers nothing, and the pixel and map boxes of the layer's AOI
// say so (right before left, bottom above top; crossed corners); through the layer's destination
// transform the crossed corners came out as a box of the pixels between the members.
TEST_F(AoiMaskTest, TheBoxOfAnEmptyAoiIsEmpty) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_INTERSECTION, {Square(2, -6, 4), Square(26, -36, 8)});
  Eimg_Layer *layer = OpenWith(Layer("empty.img", 40, 40), area);
  EXPECT_EQ(0, Count(LayerMask(layer, 0, 0, 40, 40)));
  ErrorSlot err;
  taviron::lower::RectanglePtr box(eaoi_LayerAoiPixelBBoxCompute(layer, &err));
  ASSERT_TRUE(box) << Chain(err);
  EXPECT_LT(box->right, box->left);
  EXPECT_LT(box->bottom, box->top);
  // Its map box is crossed, as the AOI's own is: an image of such an AOI overlaps no other.
  taviron::lower::Owned<Evec_Bbox, evec_BboxDelete> map(eaoi_LayerAoiMapBBoxCompute(layer, &err));
  ASSERT_TRUE(map) << Chain(err);
  const taviron::lower::PointView corners(*map);
  EXPECT_GT(corners.X(0), corners.X(1));
  EXPECT_GT(corners.Y(0), corners.Y(1));
  eimg_LayerClose(layer, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

TEST_F(AoiMaskTest, MembersAddedAfterARenderAreDrawn) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4)});
  const std::string name = Layer("grown.img", 40, 40);
  Eimg_Layer *layer = OpenWith(name, area);
  const auto before = LayerMask(layer, 0, 0, 40, 40);
  ASSERT_GT(Count(before), 8);
  for (Eaoi_AoiObject *member : {Square(26, -36, 8), Square(10, -30, 5)}) {
    ErrorSlot err;
    ASSERT_EQ(0, eaoi_AddAoiObject(area, member, &err)) << Chain(err);
    eaoi_AoiObjectDelete(member, nullptr);
    const auto grown = LayerMask(layer, 0, 0, 40, 40);
    Eimg_Layer *fresh = OpenWith(name, area);
    EXPECT_EQ(LayerMask(fresh, 0, 0, 40, 40), grown);
    eimg_LayerClose(fresh, nullptr);
    EXPECT_GT(Count(grown), Count(before));
  }
  taviron::lower::RectanglePtr box(eaoi_LayerAoiPixelBBoxCompute(layer, nullptr));
  ASSERT_TRUE(box);
  EXPECT_GT(box->right, 30) << "the box reaches the squares added";
  eimg_LayerClose(layer, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

// A render context that cannot be reset for the layer's new read transform (a singular one) is
// dropped: the layer's next render reports that no context can be built, where it drew the mask of
// the old grid through a context holding transforms of both.
TEST_F(AoiMaskTest, AContextThatCannotBeResetIsDropped) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4)});
  Eimg_Layer *layer = OpenWith(Layer("reset.img", 12, 12), area);
  ASSERT_GT(Count(LayerMask(layer, 0, 0, 12, 12)), 8);
  ErrorSlot err;
  taviron::lower::XFormPtr singular(exfr_XFormCreateUsingCoeffs(0, 0, 0, 0, 0, 0, &err));
  ASSERT_TRUE(singular) << Chain(err);
  ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_READ_TRANSFORM, singular.get(), "Nearest Neighbor", 0))
      << Chain(err);
  EXPECT_EQ(-1, eaoi_AoiInitThroughLayer(layer, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AoiInitThroughLayer", 419, "eaoi_AoiInitReset failed")) << Chain(err);
  EXPECT_EQ(nullptr, layer->aoiRenderContext);
  EXPECT_EQ(nullptr, area->renderContext);
  taviron::lower::MatrixPtr rect(eimg_PixelRectCreate(12, 12, EGDA_TYPE_U8, nullptr));
  EXPECT_EQ(-1, eaoi_LayerAoiRender(layer, 0, 0, 12, 12, rect.get(), &err));
  EXPECT_TRUE(Reported(err, "eaoi_LayerAoiRender", 843, "eaoi_AoiInitThroughLayer failed")) << Chain(err);
  eimg_LayerClose(layer, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

// Two layers of different grids render the same AOI in turn: each keeps its own rectangles.
TEST_F(AoiMaskTest, TwoGridsInTurn) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4), Square(26, -36, 8)});
  Eprj_MapInfo *coarse = Map("Unknown");
  eprj_MapInfoUpperLeftCenterSet(coarse, 1, -1, nullptr);
  eprj_MapInfoLowerRightCenterSet(coarse, 39, -39, nullptr);
  eprj_MapInfoPixelSizeSet(coarse, 2, 2, nullptr);
  eprj_MapInfoUnitsSet(coarse, "other", nullptr);
  const std::string fineName = Layer("fine.img", 40, 40), coarseName = Layer("coarse.img", 20, 20);
  // The coarse layer's mask on its own, then window by window between windows of the fine layer.
  Eimg_Layer *alone = OpenWith(coarseName, area, coarse);
  const auto reference = LayerMask(alone, 0, 0, 20, 20);
  eimg_LayerClose(alone, nullptr);
  // Coarse pixel i spans map x 2i..2i + 2: the squares cover columns 1..3 and 13..17.
  EXPECT_EQ(".###................", reference[1]);
  EXPECT_EQ(".............#####..", reference[15]);
  Eimg_Layer *fine = OpenWith(fineName, area);
  Eimg_Layer *layer = OpenWith(coarseName, area, coarse);
  const auto fineWhole = LayerMask(fine, 0, 0, 40, 40);
  std::vector<std::string> tiled(20, std::string(20, '?'));
  for (int32_t y = 0; y < 20; y += 5)
    for (int32_t x = 0; x < 20; x += 5) {
      EXPECT_EQ(fineWhole[size_t(2 * y)].substr(size_t(2 * x), 10), LayerMask(fine, 2 * x, 2 * y, 10, 1)[0]);
      const auto part = LayerMask(layer, x, y, 5, 5);
      for (int32_t r = 0; r < 5; ++r) tiled[size_t(y + r)].replace(size_t(x), 5, part[size_t(r)]);
    }
  EXPECT_EQ(reference, tiled);
  eimg_LayerClose(layer, nullptr);
  eimg_LayerClose(fine, nullptr);
  eprj_MapInfoFree(&coarse);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

// The lower layer's statistics of a stack with an AOI attached count the pixels of its masks.
TEST_F(AoiMaskTest, StatisticsInsideAnAttachedAoi) {
  const std::string name = ValueLayer("stats.img", 300, 200, [](int32_t c, int32_t r) { return (c * 7 + r * 3) % 250; });
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(10, -150, 120), Ellipse(200, -100, 60, 30, 0.4)});
  Eimg_Layer *layer = OpenWith(name, area);
  const auto mask = LayerMask(layer, 0, 0, 300, 200);
  taviron::lower::MatrixPtr values(eimg_PixelRectCreate(300, 200, EGDA_TYPE_U16, nullptr));
  ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 300, 200, values.get(), nullptr));
  int64_t count = 0;
  double sum = 0, minimum = 1e9, maximum = -1e9;
  for (int32_t r = 0; r < 200; ++r)
    for (int32_t c = 0; c < 300; ++c) {
      if (mask[size_t(r)][size_t(c)] != '#') continue;
      const double v = taviron::lower::At<uint16_t>(*values, r, c);
      ++count;
      sum += v;
      minimum = std::min(minimum, v);
      maximum = std::max(maximum, v);
    }
  eimg_LayerClose(layer, nullptr);
  ASSERT_GT(count, 1000);
  Estr_StringList *names = eimg_LayerNameStackCreate((dir_ / "stats.img").c_str(), 1, nullptr);
  ErrorSlot err;
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names, nullptr, &err, 0);
  ASSERT_TRUE(stack) << Chain(err);
  ASSERT_EQ(0, eimg_LayerStackChangeOptions(stack, &err, EIMG_OPTION_AOI, area, 0)) << Chain(err);
  Esta_AllStatsStack *stats = eimg_LayerStackComputeAllStatsStack(stack, &err);
  ASSERT_TRUE(stats) << Chain(err);
  EXPECT_EQ(double(count), stats->bands[0].pixelCount);
  EXPECT_EQ(minimum, stats->bands[0].statistics.minimum);
  EXPECT_EQ(maximum, stats->bands[0].statistics.maximum);
  EXPECT_NEAR(sum / double(count), stats->bands[0].statistics.mean, 1e-9);
  esta_AllStatsStackDelete(stats, nullptr);
  eimg_LayerStackClose(stack, nullptr);
  eimg_LayerNameStackDelete(names, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

TEST_F(AoiMaskTest, ProjectionWarningOncePerContext) {
  taviron::lower::ProParametersPtr ours(eprj_ProParametersCreate(nullptr)),
      theirs(eprj_ProParametersCreate(nullptr));
  ours->proNumber = theirs->proNumber = 1;
  ours->proZone = 10;
  theirs->proZone = 11;
  Eprj_MapInfo *map = Map("UTM");
  eprj_MapInfoLowerRightCenterSet(map, 19, -19, nullptr);
  Efga_CoordinateBlock *block = Ring({{2, -2}, {6, -2}, {6, -6}, {2, -6}, {2, -2}});
  ErrorSlot err;
  Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(map, ours.get(), block, &err);
  ASSERT_TRUE(member) << Chain(err);
  efga_CoordBlockDelete(block, nullptr);
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {member});
  const auto warnings = [](const std::string &text) {
    int n = 0;
    for (size_t at = 0; (at = text.find("AOI projection and layer projection do not match!", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  eaoi_SetRenderingHistory(0);
  for (int round = 0; round < 2; ++round) {
    CapturedOutput out;
    Context context(eaoi_AoiInitCreate(area, map, theirs.get(), nullptr, &err));
    ASSERT_TRUE(context) << Chain(err);
    for (int32_t y = 0; y < 20; y += 5) EXPECT_EQ(5, Render(area, context.get(), 0, y, 20, 5).size());
    EXPECT_EQ(1, warnings(out.Err() + out.Out())) << out.Err();
  }
  eaoi_SetRenderingHistory(1);
  eprj_MapInfoFree(&map);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

TEST_F(AoiMaskTest, LayerMapBoxesAndGeoreferencing) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4)});
  const std::string name = Layer("boxes.img", 12, 9);
  for (const bool withAoi : {false, true}) {
    SCOPED_TRACE(withAoi);
    Eimg_Layer *layer = OpenWith(name, withAoi ? area : nullptr);
    ErrorSlot err;
    taviron::lower::Owned<Evec_Bbox, evec_BboxDelete> box(eaoi_LayerAoiMapBBoxCompute(layer, &err));
    ASSERT_TRUE(box) << Chain(err);
    const taviron::lower::PointView corners(*box);
    EXPECT_DOUBLE_EQ(withAoi ? 2 : 0, corners.X(0));
    EXPECT_DOUBLE_EQ(withAoi ? -6 : -8, corners.Y(0));
    EXPECT_DOUBLE_EQ(withAoi ? 6 : 11, corners.X(1));
    EXPECT_DOUBLE_EQ(withAoi ? -2 : 0, corners.Y(1));
    eimg_LayerClose(layer, nullptr);
  }
  // A georeferenced raster AOI layer does not fit a target without georeferencing.
  Eprj_MapInfo *map = Map("Transverse Mercator");
  eprj_MapInfoUpperLeftCenterSet(map, 500000, 4000000, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, 500011, 3999992, nullptr);
  Eimg_Layer *referenced = OpenWith(Layer("referenced.img", 12, 9), nullptr, map);
  ErrorSlot err;
  EXPECT_EQ(nullptr, eaoi_RasterXFormCompute(&err, referenced, nullptr, nullptr, nullptr));
  EXPECT_TRUE(Reported(err, "eaoi_RasterXFormCompute", 602, "Georeferencing mismatch between Raster and Raster AOI"))
      << Chain(err);
  taviron::lower::XFormPtr same(eaoi_RasterXFormCompute(&err, referenced, map, nullptr, nullptr));
  EXPECT_TRUE(same) << Chain(err);
  eimg_LayerClose(referenced, nullptr);
  eprj_MapInfoFree(&map);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

} // namespace

namespace {

// The box of a layer's AOI is the window the readers of the area walk: it holds every pixel of
// the layer's mask. A polygon edge on a pixel edge sets the pixel right of it and the one above
// it; the box took a half row for the row below it, so an area from row 5.5 to 34.5 had the box of
// rows 6 to 35 and a mask of rows 5 to 34, and its row 5 was never read. On a grid without map
// information (map y is -row) and on one of 2-unit pixels.
TEST_F(AoiMaskTest, TheBoxOfALayerAoiHoldsItsMask) {
  Eprj_MapInfo *coarse = Map("Unknown");
  eprj_MapInfoUpperLeftCenterSet(coarse, 1, -1, nullptr);
  eprj_MapInfoLowerRightCenterSet(coarse, 79, -79, nullptr);
  eprj_MapInfoPixelSizeSet(coarse, 2, 2, nullptr);
  eprj_MapInfoUnitsSet(coarse, "other", nullptr);
  const struct {
    double x0, y0, x1, y1;        // the polygon's corners in pixels of the grid
    int32_t top, bottom;          // the rows the box gives
  } cases[] = {
      {5.5, 5.5, 34.5, 34.5, 5, 35},     // every edge on a pixel edge
      {10.5, 2.5, 11.5, 3.5, 2, 4},      // a polygon of one pixel's size
      {5.4, 5.6, 34.6, 34.4, 6, 34},     // no edge on a pixel edge: rounded
      {5.0, 5.0, 34.0, 34.0, 5, 34},     // edges through pixel centres
      {5.53, 5.47, 34.47, 34.53, 5, 35}, // near the pixel edges
      {0.2, 0.5, 39.3, 38.5, 0, 39},
  };
  const std::string name = Layer("edges.img", 40, 40);
  for (const Eprj_MapInfo *map : {static_cast<const Eprj_MapInfo *>(nullptr), static_cast<const Eprj_MapInfo *>(coarse)}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << (map ? "2-unit pixels " : "no map information ") << c.x0 << "," << c.y0
                                      << " " << c.x1 << "," << c.y1);
      // Pixel (i, j) of the coarse grid is centred on map (2i + 1, -2j - 1).
      const auto X = [&](double x) { return map ? 2 * x + 1 : x; };
      const auto Y = [&](double y) { return map ? -2 * y - 1 : -y; };
      Efga_CoordinateBlock *ring = Ring({{X(c.x0), Y(c.y0)}, {X(c.x1), Y(c.y0)}, {X(c.x1), Y(c.y1)},
                                         {X(c.x0), Y(c.y1)}, {X(c.x0), Y(c.y0)}});
      ErrorSlot err;
      Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(map, nullptr, ring, &err);
      ASSERT_TRUE(member) << Chain(err);
      efga_CoordBlockDelete(ring, nullptr);
      Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {member});
      Eimg_Layer *layer = OpenWith(name, area, map);
      const auto mask = LayerMask(layer, 0, 0, 40, 40);
      taviron::lower::RectanglePtr box(eaoi_FindAoiBoundingBox(layer, &err));
      ASSERT_TRUE(box) << Chain(err);
      int32_t left = 40, top = 40, right = -1, bottom = -1;
      for (int32_t r = 0; r < 40; ++r)
        for (int32_t k = 0; k < 40; ++k)
          if (mask[size_t(r)][size_t(k)] == '#') {
            left = std::min(left, k), right = std::max(right, k);
            top = std::min(top, r), bottom = std::max(bottom, r);
          }
      ASSERT_LE(top, bottom);
      EXPECT_LE(box->left, left);
      EXPECT_LE(box->top, top);
      EXPECT_GE(box->right, right);
      EXPECT_GE(box->bottom, bottom);
      EXPECT_EQ(c.top, box->top);
      EXPECT_EQ(c.bottom, box->bottom);
      eimg_LayerClose(layer, nullptr);
      eaoi_AreaOfInterestDelete(area, nullptr);
    }
  }
  eprj_MapInfoFree(&coarse);
}

} // namespace
