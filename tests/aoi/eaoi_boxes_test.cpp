/*
 * Checks the conversions between map boxes, pixel rectangles and pixel windows, the transforms
 * applied to them, and the rectangle an area of interest caches. Boxes and grids come from two
 * small builders; the tests pass them to the eaoi_ functions and compare the results with numbers
 * worked out by hand. Most results are held by owning wrappers that free them at the end of the
 * scope. An ErrorSlot collects the error report, whose chain is printed when a call fails
 * unexpectedly.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "egda_points.h"
#include "owned_records.h"
#include "ownership.h"
#include "exfr.h"

using namespace taviron::testing;

namespace {

using Window = taviron::lower::Owned<Egda_Window, egda_WindowDelete>;
using Box = taviron::lower::Owned<Evec_Bbox, evec_BboxDelete>;

// Corners are stored in the order given, without sorting, so callers pass the smaller x and y
// first to get an ordinary box. The caller owns the result.
Evec_Bbox *MakeBox(double x1, double y1, double x2, double y2) {
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  const taviron::lower::PointView corners(*box);
  corners.Set(0, x1, y1);
  corners.Set(1, x2, y2);
  return box;
}

// A grid whose upper-left pixel centre is (ulx, uly), pixels of the size given, map y upward.
Eprj_MapInfo *Grid(double ulx, double uly, double px, double py, int32_t width, int32_t height) {
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoUpperLeftCenterSet(info, ulx, uly, nullptr);
  // Centre to centre there are width - 1 steps, not width: Grid(100, 200, 2, 4, 50, 50) has its
  // last centre at (198, 4).
  eprj_MapInfoLowerRightCenterSet(info, ulx + px * (width - 1), uly - py * (height - 1), nullptr);
  eprj_MapInfoPixelSizeSet(info, px, py, nullptr);
  eprj_MapInfoProjectionNameSet(info, eprj_ProjectionNameUnknown(), nullptr);
  eprj_MapInfoUnitsSet(info, "meters", nullptr);
  return info;
}

TEST(AoiBoxes, MapBoxesBecomePixelRectangles) {
  taviron::lower::MapInfoPtr grid(Grid(0, 0, 1, 1, 100, 100));
  taviron::lower::MapInfoPtr coarse(Grid(100, 200, 2, 4, 50, 50));
  // In the scaled case x 104 to 110 gives columns (104 - 100) / 2 = 2 to 5. Map y 192 gives row
  // (200 - 192) / 4 = 2 and y 180 row 5, so the box's upper y becomes the top.
  struct Case {
    const char *what;
    double x1, y1, x2, y2;
    const Eprj_MapInfo *map;
    Eirf_Rectangle want;
  } cases[] = {
      {"no map information: y is -row", 0, -9, 9, 0, nullptr, {0, 0, 9, 9}},
      {"halves round away from zero", -2.5, -2.5, 2.5, 2.5, grid.get(), {-3, -3, 3, 3}},
      {"just below a half", 1.49, -7.49, 6.4, -0.51, grid.get(), {1, 1, 6, 7}},
      {"scaled grid, rows downward", 104, 180, 110, 192, coarse.get(), {2, 2, 5, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Box box(MakeBox(c.x1, c.y1, c.x2, c.y2));
    ErrorSlot err;
    taviron::lower::RectanglePtr rect(eaoi_MapBBoxConvertToPixelBBox(&err, box.get(), c.map));
    ASSERT_TRUE(rect) << Chain(err);
    EXPECT_EQ(c.want.left, rect->left);
    EXPECT_EQ(c.want.top, rect->top);
    EXPECT_EQ(c.want.right, rect->right);
    EXPECT_EQ(c.want.bottom, rect->bottom);
  }
  // Without a box, the map information's whole extent.
  ErrorSlot err;
  taviron::lower::RectanglePtr whole(eaoi_MapBBoxConvertToPixelBBox(&err, nullptr, grid.get()));
  ASSERT_TRUE(whole) << Chain(err);
  // Right and bottom are the last pixel inside, not one past it: 100 columns end at 99.
  EXPECT_EQ((Eirf_Rectangle{0, 0, 99, 99}).right, whole->right);
  EXPECT_EQ(99, whole->bottom);
  // With neither a box nor map information there is no extent to return, so the call must yield
  // null and report the argument error.
  EXPECT_EQ(nullptr, eaoi_MapBBoxConvertToPixelBBox(&err, nullptr, nullptr));
  EXPECT_TRUE(Reported(err, "eaoi_MapBBoxConvertToPixelBBox", 7411, "Args"));
}

// A conversion that runs out of memory names the step that failed by its own code: without map
// information the grid's transform is made from coefficients, whose failure was reported under
// the code of the map information's transform.
TEST(AoiBoxes, ConversionsRunningOutOfMemoryNameTheFailedStep) {
  taviron::lower::MapInfoPtr grid(Grid(0, 0, 1, 1, 100, 100));
  const struct {
    const char *message;
    int32_t code;
  } steps[] = {{"exfr_XFormCreateFromMapInfo failed", 7417}, {"exfr_XFormCreateUsingCoeffs failed", 7424},
               {"evec_BboxCreate failed", 7429}, {"exfr_Transform failed", 7451},
               {"eirf_RectangleCreate failed", 7474}};
  // The casts give both entries one type; a braced list of a plain pointer and nullptr would not
  // deduce.
  for (const Eprj_MapInfo *map : {static_cast<const Eprj_MapInfo *>(grid.get()), static_cast<const Eprj_MapInfo *>(nullptr)}) {
    SCOPED_TRACE(map ? "map information" : "none");
    // Built before the sweep, so that only allocations made by the conversion itself are made to
    // fail.
    Box box(MakeBox(0, -9, 9, 0));
    std::vector<std::string> seen;
    SweepAllocationFailures([&](Eerr_ErrorReport **err) {
      taviron::lower::RectanglePtr rect(eaoi_MapBBoxConvertToPixelBBox(err, box.get(), map));
      if (rect) return true;
      EXPECT_TRUE(*err && std::string((*err)->reporter) == "eaoi_MapBBoxConvertToPixelBBox") << Chain(*err);
      // The EXPECT above does not stop the test, so a missing report has to end this round before
      // it is dereferenced.
      if (!*err) return false;
      const std::string message = (*err)->message ? (*err)->message : "";
      seen.push_back(message);
      // A message outside the table passes unchecked here; only the listed steps are tied to a
      // code.
      for (const auto &step : steps) {
        if (message == step.message) {
          EXPECT_EQ(step.code, (*err)->code) << message;
        }
      }
      return false;
    });
    // Without this check the loop above could pass having matched nothing. The transform step
    // differs with and without map information, hence the choice of message.
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(),
                                    map ? "exfr_XFormCreateFromMapInfo failed" : "exfr_XFormCreateUsingCoeffs failed"));
  }
}

TEST(AoiBoxes, WindowsCutTowardZero) {
  taviron::lower::MapInfoPtr grid(Grid(0, 0, 1, 1, 100, 100));
  // The expected x agrees with x0 - 0.5 cut toward zero: the starts give -0.99 to 0.99, all 0,
  // where rounding down would give -1 for the negative ones. The sizes agree with the extent plus
  // one, cut: 9.5 + 1 gives 10, and 8 + 1 gives 9.
  for (double x0 : {-0.49, -0.2, 0.0, 0.7, 1.0, 1.49}) {
    SCOPED_TRACE(x0);
    Box box(MakeBox(x0, -10, x0 + 9.5, -2));
    ErrorSlot err;
    Window window(eaoi_MapBBoxConvertWindow(&err, box.get(), grid.get()));
    ASSERT_TRUE(window) << Chain(err);
    EXPECT_EQ(0, window->x);
    EXPECT_EQ(10, window->width);
    EXPECT_EQ(1, window->y);
    EXPECT_EQ(9, window->height);
  }
  // Into a caller's window; without map information that of a 20 x 20 grid is made.
  Egda_Window mine{};
  Box box(MakeBox(2, 3, 5, 8));
  ErrorSlot err;
  // The result is the caller's own window on the stack, so it must not be put in an owning Window,
  // which would delete it.
  EXPECT_EQ(&mine, eaoi_MapBboxToWindow(&mine, box.get(), nullptr, 20, 20, &err)) << Chain(err);
  EXPECT_EQ(4, mine.width);
  EXPECT_EQ(6, mine.height);
  EXPECT_EQ(1, mine.x);
}

TEST(AoiBoxes, DisjointIntersectionIsEmpty) {
  taviron::lower::MapInfoPtr grid(Grid(0, 0, 1, 1, 100, 100));
  Box a(MakeBox(0, -20, 10, -10));
  Box b(MakeBox(30, -60, 40, -50));
  ErrorSlot err;
  // The result replaces box a, which the conversions below read. The larger left side is 30 and
  // the smaller right side 10, so nothing is shared.
  ASSERT_TRUE(eaoi_MapBboxOperation(a.get(), b.get(), EAOI_INTERSECTION, &err)) << Chain(err);
  Window window(eaoi_MapBBoxConvertWindow(&err, a.get(), grid.get()));
  ASSERT_TRUE(window) << Chain(err);
  EXPECT_EQ(0, window->width);
  EXPECT_EQ(0, window->height);
  taviron::lower::RectanglePtr rect(eaoi_MapBBoxConvertToPixelBBox(&err, a.get(), grid.get()));
  ASSERT_TRUE(rect) << Chain(err);
  // A rectangle includes its last pixel, so equal sides would still mean one pixel; emptiness
  // shows as right before left, while a window shows it as size 0.
  EXPECT_LT(rect->right, rect->left);
  EXPECT_LT(rect->bottom, rect->top);
}

TEST(AoiBoxes, RectanglesThroughTransforms) {
  // Destination pixels are source pixels doubled and shifted: the inverse halves them.
  taviron::lower::XFormPtr doubled(exfr_XFormCreateUsingCoeffs(2, 0, 10, 0, 2, -4, nullptr));
  Eirf_Rectangle rect{10, 0, 30, 20};
  ErrorSlot err;
  // The rectangle is changed in place. The transform is x' = 2x + 10, y' = 2y - 4, so its inverse
  // takes left 10 to 0, top 0 to (0 + 4) / 2 = 2, right 30 to 10 and bottom 20 to 12.
  ASSERT_EQ(0, eaoi_PixelBBoxTransform(&rect, doubled.get(), &err)) << Chain(err);
  EXPECT_DOUBLE_EQ(0, rect.left);
  EXPECT_DOUBLE_EQ(2, rect.top);
  EXPECT_DOUBLE_EQ(10, rect.right);
  EXPECT_DOUBLE_EQ(12, rect.bottom);
  // A null transform succeeds and leaves the rectangle as the previous call made it.
  ASSERT_EQ(0, eaoi_PixelBBoxTransform(&rect, nullptr, &err));
  EXPECT_DOUBLE_EQ(10, rect.right);
  // An empty rectangle stays empty at the place its corners go.
  Eirf_Rectangle empty{30, 20, 29, 19};
  ASSERT_EQ(0, eaoi_PixelBBoxTransform(&empty, doubled.get(), &err)) << Chain(err);
  // The corners 30 and 29 go to 10 and 9.5; the smaller is expected as left, and right must still
  // fall below it.
  EXPECT_DOUBLE_EQ(9.5, empty.left);
  EXPECT_DOUBLE_EQ(11.5, empty.top);
  EXPECT_LT(empty.right, empty.left);
  EXPECT_LT(empty.bottom, empty.top);

  // A pixel shift of (3, 1) between two grids is a map shift of (3 * 2, -1 * 2) on a grid of 2 m.
  taviron::lower::MapInfoPtr grid(Grid(100, 200, 2, 2, 50, 50));
  taviron::lower::XFormPtr shift(exfr_XFormCreateUsingCoeffs(1, 0, 3, 0, 1, 1, nullptr));
  // Traced for the point below: map (120, 150) is pixel (10, 25), the shift makes it (13, 26), and
  // the grid turns that back into map (126, 148).
  taviron::lower::XFormPtr mtm(eaoi_FtfXFormToMtmXForm(&err, grid.get(), shift.get(), grid.get()));
  ASSERT_TRUE(mtm) << Chain(err);
  taviron::lower::MatrixPtr point(
      egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
  const taviron::lower::PointView p(*point);
  p.Set(0, 120, 150);
  // Source and destination are the same matrix, so the view p reads the transformed point.
  ASSERT_TRUE(exfr_Transform(mtm.get(), point.get(), point.get(), &err)) << Chain(err);
  EXPECT_NEAR(126, p.X(0), 1e-9);
  EXPECT_NEAR(148, p.Y(0), 1e-9);
}

TEST_F(AoiTest, CachedRectangleOfAnAoi) {
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  Eaoi_AoiObject *square = Square(2, -8, 4);
  ErrorSlot err;
  ASSERT_EQ(0, eaoi_AddAoiObject(area, square, &err)) << Chain(err);
  // The square spans x 2 to 6 and y -8 to -4; without map information rows are -y, hence 4 to 8.
  // This call fills the cache the next one relies on.
  taviron::lower::RectanglePtr first(eaoi_FindBoundingBoxOfAoiStructure(area, nullptr, 0, 20, 20, &err));
  ASSERT_TRUE(first) << Chain(err);
  EXPECT_EQ(2, first->left);
  EXPECT_EQ(4, first->top);
  EXPECT_EQ(6, first->right);
  EXPECT_EQ(8, first->bottom);
  // The second call answers from the cache, whatever map information it is given.
  taviron::lower::MapInfoPtr other(Grid(-100, 100, 10, 10, 30, 30));
  taviron::lower::RectanglePtr second(eaoi_FindBoundingBoxOfAoiStructure(area, other.get(), 0, 5, 5, &err));
  ASSERT_TRUE(second) << Chain(err);
  EXPECT_EQ(first->right, second->right);
  EXPECT_EQ(first->bottom, second->bottom);
  // A member's rectangle; a vector member's is the whole grid.
  taviron::lower::RectanglePtr member(eaoi_AoiObjectPixelBBoxCompute(&err, square, nullptr));
  ASSERT_TRUE(member) << Chain(err);
  EXPECT_EQ(6, member->right);
  Eaoi_AoiObject *vector = eaoi_VectorAoiObjectCreate("v", nullptr, EVEC_POLYGON_LAYER, nullptr, nullptr, &err);
  ASSERT_TRUE(vector) << Chain(err);
  taviron::lower::RectanglePtr whole(eaoi_AoiObjectPixelBBoxCompute(&err, vector, other.get()));
  ASSERT_TRUE(whole) << Chain(err);
  EXPECT_EQ(29, whole->right);
  EXPECT_EQ(29, whole->bottom);
  eaoi_AoiObjectDelete(vector, nullptr);
  // The area took a copy of the square when it was added, so the square is still freed separately.
  eaoi_AoiObjectDelete(square, nullptr);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

} // namespace
