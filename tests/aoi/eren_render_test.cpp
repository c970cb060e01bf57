#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "egda_pixel.h"
#include "eren.h"
#include "owned_records.h"
#include "ownership.h"
#include "pending_pair.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

using Table = lower::Owned<Eren_ValueTable, eren_FreeValueTable>;
using LayerPtr = lower::Owned<Eant_Layer, eant_LayerFree>;
using Conversion = lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree>;

constexpr int32_t kWidth = 40, kHeight = 30;

// What a pixel of the reference holds: a value, or "either" where the centre lies too close to an
// outline for the scan rules to decide it.
struct Expected {
  double value = 0;
  bool either = false;
};

class BurnTest : public AoiTest {
protected:
  void SetUp() override {
    AoiTest::SetUp();
    ErrorSlot err;
    conversion_.reset(eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, nullptr, nullptr, &err));
    // Pixel (column, row) has its centre at map (column, -row).
    map_.reset(eprj_MapInfoCreate(nullptr));
    eprj_MapInfoUpperLeftCenterSet(map_.get(), 0, 0, nullptr);
    eprj_MapInfoLowerRightCenterSet(map_.get(), kWidth - 1, -(kHeight - 1), nullptr);
    eprj_MapInfoPixelSizeSet(map_.get(), 1, 1, nullptr);
    eprj_MapInfoUnitsSet(map_.get(), "meters", nullptr);
    layer_.reset(eant_LayerCreate(nullptr));
    layer_->antInfo = eant_AnnotationInfoCreate(toolkit_, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  void TearDown() override {
    layer_.reset();
    AoiTest::TearDown();
  }

  // Appends the element to the layer's list (its box computed).
  void Add(Eant_Element *e) {
    ASSERT_NE(nullptr, e);
    Eant_Element **at = &layer_->antInfo->elements, *last = nullptr;
    while (*at) last = *at, at = &(*at)->next;
    *at = e;
    e->previous = last;
    ErrorSlot err;
    eant_ElementListBboxComputeAndReset(e, conversion_.get(), &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  Eant_Element *Polygon(std::initializer_list<std::pair<double, double>> points) {
    lower::CoordBlockPtr ring(Ring(points));
    ErrorSlot err;
    Eant_Element *e = eant_PolygonElementSetValues(nullptr, nullptr, conversion_.get(), &err,
                                                   EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters",
                                                   EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                                   EANT_ELEMKEY_POLYGONCOORDS, 0, ring.get(), EANT_ELEMKEY_END);
    EXPECT_FALSE(err) << Chain(err);
    return e;
  }
  // A polygon whose position turns to paper units once its box is known: never drawn.
  void AddNotInMap() {
    Eant_Element *e = Polygon({{0, 0}, {9, 0}, {9, -9}});
    Add(e);
    e->positionUnits->coordSys = EEVG_OUTPUT;
  }
  // The seven drawable kinds, apart from one another, and the reference of each: the value of a
  // pixel centre (x, y) in map coordinates, or "either" near the outline.
  void AddEveryKind(std::vector<std::function<Expected(double, double)>> &shapes) {
    ErrorSlot err;
    Add(Polygon({{2, -2}, {15, -2}, {2, -12}, {2, -2}}));
    shapes.push_back([](double x, double y) {
      // Inside x >= 2, y <= -2 and below the hypotenuse from (15, -2) to (2, -12).
      const double h = (x - 2) / 13 + (-2 - y) / 10 - 1; // 0 on the hypotenuse
      const double d = std::min({x - 2, -2 - y, -h * 7.9});
      return Expected{d >= 0 ? 1.0 : 0.0, std::fabs(d) < 0.75};
    });
    Add(eant_EllipseElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS,
                                     EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                     EANT_ELEMKEY_ELLIPSECENTER, 26.0, -8.0, EANT_ELEMKEY_ELLIPSEAXES, 7.0, 3.0,
                                     EANT_ELEMKEY_ELLIPSEORIENTATION, 0.5, EANT_ELEMKEY_END));
    shapes.push_back([](double x, double y) {
      const double dx = x - 26, dy = y + 8, u = std::cos(0.5) * dx + std::sin(0.5) * dy,
                   v = -std::sin(0.5) * dx + std::cos(0.5) * dy;
      const double r = std::sqrt(u * u / 49 + v * v / 9);
      return Expected{r <= 1 ? 2.0 : 0.0, std::fabs(r - 1) * 3 < 0.75};
    });
    Add(eant_ArcElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS,
                                 EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                 EANT_ELEMKEY_ARCCENTER, 8.0, -20.0, EANT_ELEMKEY_ARCAXES, 6.0, 6.0,
                                 EANT_ELEMKEY_ARCANGLES, 0.0, M_PI / 2, EANT_ELEMKEY_END));
    shapes.push_back([](double x, double y) {
      // The quarter of the disc to the right of and above the centre (y upward).
      const double dx = x - 8, dy = y + 20, r = std::hypot(dx, dy);
      const double d = std::min({dx, dy, 6 - r});
      return Expected{d >= 0 ? 3.0 : 0.0, std::fabs(d) < 0.75};
    });
    Add(eant_RectangleElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS,
                                       EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                       EANT_ELEMKEY_RECTANGLECENTER, 30.0, -22.5, EANT_ELEMKEY_RECTANGLEDIMENSIONS,
                                       8.0, 4.0, EANT_ELEMKEY_END));
    shapes.push_back([](double x, double y) {
      const double d = std::min(4 - std::fabs(x - 30), 2 - std::fabs(y + 22.5));
      return Expected{d >= 0 ? 4.0 : 0.0, std::fabs(d) < 0.75};
    });
    lower::CoordBlockPtr line(Ring({{1, -28}, {38, -28}}));
    Add(eant_PolylineElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS,
                                      EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                      EANT_ELEMKEY_POLYLINECOORDS, 0, line.get(), EANT_ELEMKEY_END));
    shapes.push_back([](double x, double y) { return Expected{y == -28 && x >= 1 && x <= 38 ? 5.0 : 0.0}; });
    lower::CoordBlockPtr point(Ring({{35, -2}}));
    Add(eant_PointElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS,
                                   EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                   EANT_ELEMKEY_POINTCOORD, 0, point.get(), EANT_ELEMKEY_END));
    shapes.push_back([](double x, double y) { return Expected{x == 35 && y == -2 ? 6.0 : 0.0}; });
    Add(eant_SymbolElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS,
                                    EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                    EANT_ELEMKEY_SYMBOLCENTER, 37.0, -5.0, EANT_ELEMKEY_SYMBOLSCALE, 1.0,
                                    EANT_ELEMKEY_END));
    shapes.push_back([](double x, double y) { return Expected{x == 37 && y == -5 ? 7.0 : 0.0}; });
    ASSERT_FALSE(err) << Chain(err);
  }

  static lower::MatrixPtr Window(int32_t type, int32_t width = kWidth, int32_t height = kHeight) {
    return lower::MatrixPtr(egda_BaseDataCreate(height, width, type, EGDA_RASTER, nullptr, nullptr));
  }
  template <class T> static T Get(const lower::MatrixPtr &m, int32_t r, int32_t c) {
    return lower::At<T>(*m, r, c);
  }

  Conversion conversion_;
  lower::MapInfoPtr map_;
  LayerPtr layer_;
};

TEST_F(BurnTest, ValuesAreStoredByThePixelTypeOfTheWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t type;
    double value;
    double stored; // read back as a double; NaN: the pixel keeps its 77
  } cases[] = {
      {EGDA_TYPE_U8, 2.7, 2},          {EGDA_TYPE_U8, 300, 44},        {EGDA_TYPE_U8, -1, 255},
      {EGDA_TYPE_U8, 1e300, 255},      {EGDA_TYPE_U8, nan, nan},       {EGDA_TYPE_S32, -2.7, -2},
      {EGDA_TYPE_S32, 1e300, 2147483647}, {EGDA_TYPE_S32, -1e300, -2147483648.0}, {EGDA_TYPE_S32, nan, nan},
      {EGDA_TYPE_F64, -2.7, -2.7},     {EGDA_TYPE_C128, 4.5, 4.5},     {EGDA_TYPE_U16, 9, nan},
      {EGDA_TYPE_F32, 9, nan},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " value " << c.value);
    lower::MatrixPtr window = Window(c.type, 1, 1);
    lower::DispatchPixelType(c.type, [&](auto t) {
      using P = lower::Pixel<decltype(t)::value>;
      if constexpr (!std::is_pointer_v<P>) lower::At<P>(*window, 0, 0) = P(77);
    });
    if (c.type == EGDA_TYPE_C128) lower::At<std::complex<double>>(*window, 0, 0) = {77, 3};
    ErrorSlot err;
    EXPECT_EQ(0, eren_RenderPixel(0.4, -0.4, c.value, window.get(), &err)) << Chain(err);
    EXPECT_FALSE(err);
    double stored = 0;
    lower::DispatchPixelType(c.type, [&](auto t) {
      using P = lower::Pixel<decltype(t)::value>;
      if constexpr (lower::IsComplex<P>::value) stored = lower::At<P>(*window, 0, 0).real();
      else if constexpr (!std::is_pointer_v<P>) stored = double(lower::At<P>(*window, 0, 0));
    });
    EXPECT_EQ(std::isnan(c.stored) ? 77 : c.stored, stored);
    if (c.type == EGDA_TYPE_C128) {
      EXPECT_EQ(3, lower::At<std::complex<double>>(*window, 0, 0).imag());
    }
  }
}

TEST_F(BurnTest, PixelsRoundHalfAwayFromZero) {
  lower::MatrixPtr window = Window(EGDA_TYPE_S32, 4, 2);
  ErrorSlot err;
  eren_RenderPixel(2.5, 0.4, 1, window.get(), &err);
  eren_RenderPixel(-0.5, 0, 2, window.get(), &err);
  eren_RenderPixel(0.49, 1.5, 3, window.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  std::vector<int32_t> all;
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < 4; ++c) all.push_back(Get<int32_t>(window, r, c));
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 1, 0, 0, 0, 0}), all);
}

// Burning through a reprojection leaves alone the pair an application made and has yet to fill.
TEST_F(BurnTest, BurningReprojectedLeavesTheApplicationsPendingPair) {
  std::vector<std::function<Expected(double, double)>> shapes;
  AddEveryKind(shapes);
  lower::MatrixPtr window = Window(EGDA_TYPE_F64);
  Eprj_ProParameters *utm = taviron::testing::ProjectionRecord(1, 11);
  ErrorSlot err;
  EXPECT_TRUE(taviron::testing::PendingPairKept([&] {
    EXPECT_EQ(0, eren_RenderAnnotationReProjected(0, 0, layer_.get(), map_.get(), nullptr, 0, window.get(), utm, utm,
                                                  0, &err))
        << Chain(err);
  }));
  eprj_ProParametersFree(&utm);
}

TEST_F(BurnTest, EveryKindBurnsThePixelsOfItsShape) {
  std::vector<std::function<Expected(double, double)>> shapes;
  AddEveryKind(shapes);
  AddNotInMap(); // never drawn, numbered with the count-all flag
  ErrorSlot err;
  lower::MatrixPtr window = Window(EGDA_TYPE_F64);
  ASSERT_EQ(0, eren_RenderAnnotation(0, 0, layer_.get(), map_.get(), nullptr, 0, window.get(), &err)) << Chain(err);
  int decided = 0;
  for (int32_t r = 0; r < kHeight; ++r)
    for (int32_t c = 0; c < kWidth; ++c) {
      Expected want;
      for (const auto &shape : shapes) {
        const Expected e = shape(c, -r);
        if (e.value || e.either) want = e;
      }
      if (want.either) continue;
      ++decided;
      EXPECT_EQ(want.value, Get<double>(window, r, c)) << "column " << c << " row " << r;
    }
  EXPECT_GT(decided, kWidth * kHeight * 8 / 10);
  // A window further into the layer holds the same pixels.
  lower::MatrixPtr part = Window(EGDA_TYPE_F64, 17, 11);
  ASSERT_EQ(0, eren_RenderAnnotation(20, 3, layer_.get(), map_.get(), nullptr, 0, part.get(), &err)) << Chain(err);
  for (int32_t r = 0; r < 11; ++r)
    for (int32_t c = 0; c < 17; ++c) EXPECT_EQ(Get<double>(window, r + 3, c + 20), Get<double>(part, r, c));
}

// An arc is the wedge between its angles on every grid: on a grid that shows the map mirrored
// (rows running northward, or columns westward) its angles run clockwise in the window. They were
// taken as they were, so the wedge burnt was the mirror image of the arc's, on the other side of
// its axis.
TEST_F(BurnTest, ArcsKeepTheirWedgeOnGridsOfEveryDirection) {
  ErrorSlot err;
  Add(eant_ArcElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters",
                               EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_ARCCENTER, 20.0, -15.0,
                               EANT_ELEMKEY_ARCAXES, 12.0, 7.0, EANT_ELEMKEY_ARCANGLES, 0.3, 2.2,
                               EANT_ELEMKEY_ARCORIENTATION, 0.4, EANT_ELEMKEY_END));
  ASSERT_FALSE(err) << Chain(err);
  // Inside the ellipse and between the rays at 0.4 + 0.3 and 0.4 + 2.2; "either" near the outline.
  const auto arc = [](double x, double y) {
    const double dx = x - 20, dy = y + 15, t = 0.4, span = 1.9;
    const double u = std::cos(t) * dx + std::sin(t) * dy, v = -std::sin(t) * dx + std::cos(t) * dy;
    const double radius = std::sqrt(u * u / 144 + v * v / 49);
    double turn = std::fmod(std::atan2(dy, dx) - (t + 0.3), 2 * M_PI);
    if (turn < 0) turn += 2 * M_PI;
    const double reach = std::hypot(dx, dy);
    const double fromRays = reach * std::min(std::fabs(std::sin(turn)), std::fabs(std::sin(turn - span)));
    return Expected{radius <= 1 && turn <= span ? 1.0 : 0.0,
                    std::fabs(radius - 1) * 7 < 1 || fromRays < 1 || reach < 1.5};
  };
  const double w = kWidth - 1, h = kHeight - 1;
  const struct {
    const char *name;
    double ulx, uly, lrx, lry;
  } grids[] = {{"east south", 0, 0, w, -h}, {"east north", 0, -h, w, 0}, {"west south", w, 0, 0, -h},
               {"west north", w, -h, 0, 0}};
  for (const auto &g : grids) {
    SCOPED_TRACE(g.name);
    lower::MapInfoPtr map(eprj_MapInfoCreate(nullptr));
    eprj_MapInfoUpperLeftCenterSet(map.get(), g.ulx, g.uly, nullptr);
    eprj_MapInfoLowerRightCenterSet(map.get(), g.lrx, g.lry, nullptr);
    eprj_MapInfoPixelSizeSet(map.get(), 1, 1, nullptr);
    eprj_MapInfoUnitsSet(map.get(), "meters", nullptr);
    const double sx = g.lrx > g.ulx ? 1 : -1, sy = g.lry > g.uly ? 1 : -1;
    lower::MatrixPtr window = Window(EGDA_TYPE_F64);
    ASSERT_EQ(0, eren_RenderAnnotation(0, 0, layer_.get(), map.get(), nullptr, 0, window.get(), &err)) << Chain(err);
    int decided = 0, inside = 0;
    for (int32_t r = 0; r < kHeight; ++r)
      for (int32_t c = 0; c < kWidth; ++c) {
        const Expected want = arc(g.ulx + sx * c, g.uly + sy * r);
        if (want.either) continue;
        ++decided;
        inside += want.value != 0;
        EXPECT_EQ(want.value, Get<double>(window, r, c)) << "column " << c << " row " << r;
      }
    EXPECT_GT(decided, kWidth * kHeight * 2 / 3);
    EXPECT_GT(inside, 25);
  }
}

// A layer burnt window by window holds what it holds burnt whole. An arc burns the wedge between
// its angles, down to its centre, while the box of an open arc holds its curve alone (a group's
// box is its children's): windows holding the inner part of the wedge and none of the curve
// passed the arc over, and lost those pixels.
TEST_F(BurnTest, WindowsHoldWhatTheWholeLayerHolds) {
  const auto arc = [&](double cx, double cy, double a, double b, double start, double end) {
    ErrorSlot err;
    Eant_Element *e = eant_ArcElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_SCALEUNITS,
                                               EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                               EANT_ELEMKEY_ARCCENTER, cx, cy, EANT_ELEMKEY_ARCAXES, a, b,
                                               EANT_ELEMKEY_ARCANGLES, start, end, EANT_ELEMKEY_END);
    EXPECT_FALSE(err) << Chain(err);
    return e;
  };
  // Open arcs whose curves stay well away from their centres: one alone, one in a group; and one
  // whose wedge, its rays' columns rounded, takes a pixel of the row past the lowest point of its
  // curve (column 6, row 28).
  Add(arc(10.3, -20.4, 9, 7, M_PI / 3, 2 * M_PI / 3));
  ErrorSlot err;
  Add(eant_GroupElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_CHILDREN,
                                 arc(29.6, -10.2, 9, 7, 4 * M_PI / 3, 5 * M_PI / 3), EANT_ELEMKEY_END));
  Add(arc(3.76, -20.0, 2.96, 12.31, 5.04, 0.385));
  ASSERT_FALSE(err) << Chain(err);
  lower::MatrixPtr whole = Window(EGDA_TYPE_S32);
  ASSERT_EQ(0, eren_RenderAnnotation(0, 0, layer_.get(), map_.get(), nullptr, 0, whole.get(), &err)) << Chain(err);
  EXPECT_EQ(1, Get<int32_t>(whole, 19, 10)); // beside each centre, inside its wedge
  EXPECT_EQ(2, Get<int32_t>(whole, 11, 30));
  EXPECT_EQ(3, Get<int32_t>(whole, 28, 6));
  for (const int32_t tile : {5, 7, 16}) {
    SCOPED_TRACE(testing::Message() << "windows of " << tile << " pixels");
    for (int32_t y = 0; y < kHeight; y += tile)
      for (int32_t x = 0; x < kWidth; x += tile) {
        const int32_t w = std::min(tile, kWidth - x), h = std::min(tile, kHeight - y);
        lower::MatrixPtr part = Window(EGDA_TYPE_S32, w, h);
        ASSERT_EQ(0, eren_RenderAnnotation(x, y, layer_.get(), map_.get(), nullptr, 0, part.get(), &err))
            << Chain(err);
        for (int32_t r = 0; r < h; ++r)
          for (int32_t c = 0; c < w; ++c)
            EXPECT_EQ(Get<int32_t>(whole, y + r, x + c), Get<int32_t>(part, r, c))
                << "column " << x + c << " row " << y + r;
      }
  }
}

TEST_F(BurnTest, ElementsAreNumberedOrTakeTheirTableEntries) {
  ErrorSlot err;
  Add(Polygon({{0, 0}, {3, 0}, {3, -3}, {0, -3}}));
  AddNotInMap();
  Add(Polygon({{2, 0}, {6, 0}, {6, -3}, {2, -3}})); // overlaps the first: the later value stays
  const auto row0 = [&](const Eren_ValueTable *table, int32_t countAll) {
    lower::MatrixPtr window = Window(EGDA_TYPE_F64, 8, 1);
    EXPECT_EQ(0, eren_RenderAnnotation(0, 0, layer_.get(), map_.get(), table, countAll, window.get(), &err))
        << Chain(err);
    std::vector<double> row;
    for (int32_t c = 0; c < 8; ++c) row.push_back(Get<double>(window, 0, c));
    return row;
  };
  EXPECT_EQ((std::vector<double>{1, 1, 2, 2, 2, 2, 2, 0}), row0(nullptr, 0));
  EXPECT_EQ((std::vector<double>{1, 1, 3, 3, 3, 3, 3, 0}), row0(nullptr, 1));
  const std::string file = dir_ / "values.txt";
  WriteText(file, "5\nX\n7\n");
  Table table(eren_ReadValueTable(file.c_str(), 3, &err));
  ASSERT_TRUE(table) << Chain(err);
  EXPECT_EQ((std::vector<double>{5, 5, 7, 7, 7, 7, 7, 0}), row0(table.get(), 0));
  // Every top-level element needs an entry.
  Table shorter(eren_CreateValueTable(2, &err));
  lower::MatrixPtr window = Window(EGDA_TYPE_F64, 8, 1);
  EXPECT_EQ(-1, eren_RenderAnnotation(0, 0, layer_.get(), map_.get(), shorter.get(), 0, window.get(), &err));
  EXPECT_TRUE(Reported(err, "eren_RenderAnnotation", 546, "Error rendering annotation elements")) << Chain(err);
  EXPECT_NE(std::string::npos, Chain(err).find("fewer entries"));
}

TEST_F(BurnTest, AGroupBurnsItsChildrenWithItsOneEntry) {
  ErrorSlot err;
  Eant_Element *children = Polygon({{0, 0}, {1, 0}, {1, -1}, {0, -1}});
  Eant_Element *second = Polygon({{4, 0}, {5, 0}, {5, -1}, {4, -1}});
  children->next = second;
  second->previous = children;
  Add(eant_GroupElementSetValues(nullptr, nullptr, conversion_.get(), &err, EANT_ELEMKEY_CHILDREN, children,
                                 EANT_ELEMKEY_END));
  Add(Polygon({{7, 0}, {7, -1}, {7, 0}}));
  Table table(eren_CreateValueTable(2, &err));
  table->entries[0] = {9, 1};
  table->entries[1] = {4, 1};
  lower::MatrixPtr window = Window(EGDA_TYPE_S32, 8, 1);
  ASSERT_EQ(0, eren_RenderAnnotation(0, 0, layer_.get(), map_.get(), table.get(), 0, window.get(), &err))
      << Chain(err);
  std::vector<int32_t> row;
  for (int32_t c = 0; c < 8; ++c) row.push_back(Get<int32_t>(window, 0, c));
  EXPECT_EQ((std::vector<int32_t>{9, 9, 0, 0, 9, 9, 0, 4}), row);
}

// The files are read alike whatever the process's numeric locale: a value keeps its fraction where
// the locale has a decimal comma.
TEST_F(BurnTest, ValueTableFiles) {
  struct Case {
    const char *text;
    int32_t count;
    int32_t code; // 0: read
    std::vector<std::pair<int32_t, double>> entries;
    double minimum, maximum;
  } cases[] = {
      {"3\nX\n4.5\n", 3, 0, {{1, 3}, {0, 0}, {1, 4.5}}, 3, 4.5},
      {"  -2 metres\n7", 2, 0, {{1, -2}, {1, 7}}, -2, 7},
      {"X\nX\n", 2, 0, {{0, 0}, {0, 0}}, 0, 0},
      {"3\nX\n", 3, 428, {}, 0, 0},
      {"", 1, 428, {}, 0, 0},
      {"3\nX", 2, 437, {}, 0, 0},
      {"3\nseven\n", 2, 437, {}, 0, 0},
      {"1234567890123456789012345678901234567\n2\n", 2, 437, {}, 0, 0},
      // Lines ended by CR LF read as those ended by LF, up to the same length of line.
      {"3\r\nX\r\n4.5\r\n", 3, 0, {{1, 3}, {0, 0}, {1, 4.5}}, 3, 4.5},
      {"X\r\n-1\r\nX\r\n", 3, 0, {{0, 0}, {1, -1}, {0, 0}}, -1, -1},
      {"                            42\r\n7\r\n", 2, 0, {{1, 42}, {1, 7}}, 7, 42},
      {"                            42\n7\n", 2, 0, {{1, 42}, {1, 7}}, 7, 42},
      {"                             42\r\n7\r\n", 2, 437, {}, 0, 0},
      {"                             42\n7\n", 2, 437, {}, 0, 0},
      {"3\r\nX\r", 2, 437, {}, 0, 0},
      // A value that is no number is drawn as it is, but has no place in the span, wherever it
      // stands.
      {"nan\n-2\n7\n", 3, 0, {{1, NAN}, {1, -2}, {1, 7}}, -2, 7},
      {"-2\nnan\n7\n", 3, 0, {{1, -2}, {1, NAN}, {1, 7}}, -2, 7},
      {"nan\nX\n", 2, 0, {{1, NAN}, {0, 0}}, 0, 0},
      // A count the file cannot hold is a short file, found before a table of that many entries
      // is made (which was beyond the heap's largest block here).
      {"3\n4\n", 200000000, 428, {}, 0, 0},
  };
  const auto readAll = [&] {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      const std::string file = dir_ / "table.txt";
      WriteText(file, c.text);
      ErrorSlot err;
      Table table(eren_ReadValueTable(file.c_str(), c.count, &err));
      if (c.code) {
        EXPECT_FALSE(table);
        EXPECT_EQ(c.code, err ? err.get()->code : 0) << Chain(err);
        continue;
      }
      ASSERT_TRUE(table) << Chain(err);
      ASSERT_EQ(c.count, table->count);
      for (int32_t k = 0; k < c.count; ++k) {
        EXPECT_EQ(c.entries[size_t(k)].first, table->entries[k].valid);
        const double expected = c.entries[size_t(k)].second;
        if (std::isnan(expected))
          EXPECT_TRUE(std::isnan(table->entries[k].value));
        else
          EXPECT_EQ(expected, table->entries[k].value);
      }
      EXPECT_EQ(c.minimum, table->minimum);
      EXPECT_EQ(c.maximum, table->maximum);
    }
  };
  readAll();
  {
    taviron::testing::DecimalCommaLocale comma;
    SCOPED_TRACE("decimal comma");
    if (comma.Set()) readAll();
  }
  ErrorSlot err;
  EXPECT_EQ(nullptr, eren_ReadValueTable((dir_ / "missing.txt").c_str(), 1, &err));
  EXPECT_TRUE(Reported(err, "eren_ReadValueTable", 419, "Error opening temp file"));
}

// Ellipses and wedges of semi-axes from ten thousand pixels up to near the largest double, their
// centres as far away: an 8 x 8 window they reach is covered whole, one they end short of (by a
// twentieth of the radius) not at all, and a wedge turned away from the window covers nothing.
TEST_F(BurnTest, FarAndHugeEllipsesAndWedgesCoverWhatTheyReach) {
  constexpr double kPi = 3.14159265358979323846;
  for (const double r : {1e4, 1e7, 1e15, 1e100, 1.4e154, 1e200, 1e300}) {
    const struct {
      const char *label;
      double cx, a, b; // centre (cx, 3.5), semi-axes
      bool wedge;
      double start, end;
      int32_t covered;
    } cases[] = {
        {"ellipse short of the window", -1.05 * r, r, r / 2, false, 0, 0, 0},
        {"ellipse over the window", -0.95 * r, r, r / 2, false, 0, 0, 64},
        {"circle short of the window", 1.05 * r, r, r, false, 0, 0, 0},
        {"wedge short of the window", -1.05 * r, r, r, true, -kPi / 4, kPi / 4, 0},
        {"wedge over the window", -0.95 * r, r, r, true, -kPi / 4, kPi / 4, 64},
        {"wedge turned away", -0.95 * r, r, r, true, 3 * kPi / 4, 5 * kPi / 4, 0},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.label << ", radius " << r);
      lower::MatrixPtr window = Window(EGDA_TYPE_U8, 8, 8);
      ErrorSlot err;
      const int32_t rc = c.wedge ? eren_RenderWedge(c.cx, 3.5, c.a, c.b, 0, c.start, c.end, 1, window.get(), &err)
                                 : eren_RenderEllipse(c.cx, 3.5, c.a, c.b, 0, 1, window.get(), &err);
      ASSERT_EQ(0, rc) << Chain(err);
      int32_t covered = 0;
      for (int32_t row = 0; row < 8; ++row)
        for (int32_t column = 0; column < 8; ++column) covered += Get<uint8_t>(window, row, column) != 0;
      EXPECT_EQ(c.covered, covered);
    }
  }
}

TEST_F(BurnTest, HugeAndUndefinedInputWritesNothingOutsideTheWindow) {
  // The window is the middle of a larger buffer whose border must stay untouched.
  constexpr int32_t kBig = 12, kInner = 6;
  std::vector<uint8_t> buffer(kBig * kBig, 0xaa);
  lower::MatrixPtr outer(egda_BaseDataCreate(kBig, kBig, EGDA_TYPE_U8, EGDA_RASTER, buffer.data(), nullptr));
  ErrorSlot err;
  lower::MatrixPtr window(egda_BaseDataDerived(outer.get(), 3, 3, kInner, kInner, &err));
  ASSERT_TRUE(window) << Chain(err);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double v : {1e300, -1e300, nan, inf, 7.0}) {
    lower::CoordBlockPtr block(Ring({{-1e300, -5}, {1e300, 2}, {nan, 3}, {2, 1e300}}));
    eren_RenderCoordBlock(EREN_POLYGON, block.get(), v, window.get(), &err);
    eren_RenderCoordBlock(EREN_POLYLINE, block.get(), v, window.get(), &err);
    eren_RenderCoordBlock(EREN_POINTS, block.get(), v, window.get(), &err);
    eren_RenderEllipse(nan, 2, 1e300, 3, 0, v, window.get(), &err);
    eren_RenderEllipse(2, 2, 1e300, inf, nan, v, window.get(), &err);
    eren_RenderWedge(2, 2, 1e300, 1e300, 0, nan, inf, v, window.get(), &err);
    eren_RenderPixel(1e300, nan, v, window.get(), &err);
  }
  for (int32_t r = 0; r < kBig; ++r)
    for (int32_t c = 0; c < kBig; ++c)
      if (r < 3 || r >= 3 + kInner || c < 3 || c >= 3 + kInner) {
        EXPECT_EQ(0xaa, buffer[size_t(r * kBig + c)]);
      }
}

TEST_F(BurnTest, CoordinateBlocksClipToTheWindow) {
  ErrorSlot err;
  // Partly left of the window: its visible columns are filled; all below it: nothing.
  lower::CoordBlockPtr left(Ring({{-5, 0}, {2, 0}, {2, 2}, {-5, 2}}));
  lower::CoordBlockPtr below(Ring({{0, 9}, {3, 9}, {3, 12}}));
  lower::MatrixPtr window = Window(EGDA_TYPE_S32, 4, 4);
  ASSERT_EQ(0, eren_RenderCoordBlock(EREN_POLYGON, left.get(), 1, window.get(), &err)) << Chain(err);
  ASSERT_EQ(0, eren_RenderCoordBlock(EREN_POLYGON, below.get(), 2, window.get(), &err)) << Chain(err);
  std::string text;
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t c = 0; c < 4; ++c) text += char('0' + Get<int32_t>(window, r, c));
  EXPECT_EQ("1110111011100000", text);
  // The bodies are bound to their type.
  EXPECT_EQ(-1, eren_RenderCoordBlockU8(EREN_POLYGON, left.get(), 1, window.get(), &err));
  EXPECT_TRUE(Reported(err, "eren_RenderCoordBlockU8", 1, "Invalid raster window"));
  lower::MatrixPtr words = Window(EGDA_TYPE_U16, 4, 4);
  EXPECT_EQ(0, eren_RenderCoordBlock(EREN_POLYGON, left.get(), 1, words.get(), &err));
  EXPECT_FALSE(err);
}

// A vertex far beyond the 32-bit pixel range keeps the direction of its edges: the outline burns
// as the same outline with that vertex brought near along the edge (rounding it onto the range's
// edge turned a line of slope 1/3 into the diagonal). An outline with a vertex that is no finite
// number burns nothing.
TEST_F(BurnTest, FarVerticesKeepTheDirectionOfTheirEdges) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  using Points = std::initializer_list<std::pair<double, double>>;
  const struct {
    const char *label;
    int32_t mode;
    Points far, near; // near empty: nothing burns
  } cases[] = {
      {"line to a far vertex", EREN_POLYLINE, {{0, 0}, {3e300, 1e300}}, {{0, 0}, {3000, 1000}}},
      {"line from a far vertex", EREN_POLYLINE, {{-6e9, -2e9}, {6, 2}}, {{-6000, -2000}, {6, 2}}},
      {"line out and back", EREN_POLYLINE, {{0, 0}, {3e300, 1e300}, {0, 2}}, {{0, 0}, {3000, 1000}, {0, 2}}},
      {"polygon", EREN_POLYGON, {{0, 0}, {3e300, 1e300}, {0, 1e300}}, {{0, 0}, {3000, 1000}, {0, 1000}}},
      {"polygon round the window",
       EREN_POLYGON,
       {{-1e300, -1e300}, {1e300, -1e300}, {0, 1e300}},
       {{-1000, -1000}, {1000, -1000}, {0, 1000}}},
      // Both ends of an edge beyond the range, one of them near the largest double: the edge is
      // cut where it crosses the range, not where the far end's rounding puts it.
      {"line from beyond to a far vertex",
       EREN_POLYLINE,
       {{-1e11, -1e11 + 2}, {1e300, 1e300}},
       {{-10, -8}, {10, 12}}},
      {"polygon of edges from beyond to a far vertex",
       EREN_POLYGON,
       {{-1e11, -1e11 + 2}, {1e300, 1e300}, {1e11, -1e11}},
       {{-100, -98}, {100, 102}, {100, -100}}},
      {"polygon with no number", EREN_POLYGON, {{0, 0}, {nan, 3}, {6, 5}}, {}},
      {"line with no number", EREN_POLYLINE, {{0, 0}, {4, nan}, {6, 5}}, {}},
      {"polygon with an infinity", EREN_POLYGON, {{0, 0}, {inf, 3}, {0, 5}}, {}},
  };
  const auto burnt = [&](Points points, int32_t mode) {
    lower::MatrixPtr window = Window(EGDA_TYPE_U8, 8, 6);
    std::string text;
    if (points.size() == 0) return std::string(48, '0');
    lower::CoordBlockPtr block(Ring(points));
    ErrorSlot err;
    EXPECT_EQ(0, eren_RenderCoordBlock(mode, block.get(), 1, window.get(), &err)) << Chain(err);
    for (int32_t r = 0; r < 6; ++r)
      for (int32_t c = 0; c < 8; ++c) text += char('0' + Get<uint8_t>(window, r, c));
    return text;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(burnt(c.near, c.mode), burnt(c.far, c.mode));
  }
}

} // namespace

namespace {

TEST_F(BurnTest, OutOfMemoryLeavesAReportAndNoBlock) {
  const std::string file = dir_ / "values.txt";
  WriteText(file, "3\nX\n4.5\n");
  Eren_ValueTable *table = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (table = eren_ReadValueTable(file.c_str(), 3, e)); },
                          [&] { eren_FreeValueTable(table); });
  lower::CoordBlockPtr ring(Ring({{0, 0}, {5, 1}, {2, 6}}));
  lower::MatrixPtr window = Window(EGDA_TYPE_S32, 8, 8);
  lower::CoordBlockPtr far(Ring({{0, 0}, {3e300, 1e300}, {0, 5}}));
  for (const Efga_CoordinateBlock *block : {ring.get(), far.get()})
    for (int32_t mode : {EREN_POLYGON, EREN_POLYLINE})
      SweepAllocationFailures(
          [&](Eerr_ErrorReport **e) { return eren_RenderCoordBlock(mode, block, 3, window.get(), e) == 0; });
  std::vector<std::function<Expected(double, double)>> shapes;
  AddEveryKind(shapes);
  lower::MatrixPtr big = Window(EGDA_TYPE_F64);
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    return eren_RenderAnnotation(0, 0, layer_.get(), map_.get(), nullptr, 1, big.get(), e) == 0;
  });
}

} // namespace
