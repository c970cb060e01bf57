// The grid/tick engine's geometry: projection with midpoint insertion, map tolerance, boxes, the
// moved neat line, crossings and the clip to a concave polygon.
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "egda_points.h"
#include "egrt.h"
#include "gridtic_testing.h"
#include "egrt_internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "taviron_testing.h"

namespace {

using namespace taviron::testing;
namespace lower = taviron::lower;
namespace egrt = taviron::egrt;

using taviron::annotation::testing::Matrix;
using taviron::annotation::testing::Points;

Points PointsOf(const Egda_BaseData *m) {
  Points out;
  const lower::PointView view(*m);
  for (int32_t j = 0; j < view.n; ++j) out.emplace_back(view.X(j), view.Y(j));
  return out;
}

std::vector<Points> PartsOf(const Efga_CoordinateBlock *block) {
  std::vector<Points> out;
  for (int32_t i = 0; block && i < block->count; ++i) out.push_back(PointsOf(block->parts[i]));
  return out;
}

// A block of sides, each a polyline (its parts taken over).
Efga_CoordinateBlock *Block(const std::vector<Points> &sides) {
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(static_cast<int32_t>(sides.size()), nullptr);
  for (std::size_t k = 0; k < sides.size(); ++k) block->parts[k] = Matrix(sides[k]);
  return block;
}

// The counter-clockwise square from (x0, y0) to (x1, y1) as four sides.
Efga_CoordinateBlock *Square(double x0, double y0, double x1, double y1) {
  return Block({{{x0, y0}, {x1, y0}}, {{x1, y0}, {x1, y1}}, {{x1, y1}, {x0, y1}}, {{x0, y1}, {x0, y0}}});
}

// x' = x, y' = x^2: every halving of a segment along x leaves a quarter of its squared length.
_exfr_XForm *Parabola() {
  Efga_Polynomial *poly = efga_BasePolynomialCreate(2, 2, 2, EGDA_TYPE_F64, nullptr);
  const lower::PointView coefficients(*poly->coefficients);
  coefficients.SetAt(0, 0, 1);
  coefficients.SetAt(1, 2, 1);
  _exfr_XForm *xform = exfr_XFormCreate(poly, 0, nullptr);
  efga_PolynomialDelete(poly, nullptr);
  return xform;
}

void ExpectPoints(const Points &got, const Points &want, double tolerance = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t j = 0; j < got.size(); ++j) {
    EXPECT_NEAR(got[j].first, want[j].first, tolerance) << "point " << j;
    EXPECT_NEAR(got[j].second, want[j].second, tolerance) << "point " << j;
  }
}

class EgrtGeometryTest : public FolderTest {};

TEST_F(EgrtGeometryTest, ProjectionInsertsMiddlesWhereTheImageBends) {
  lower::XFormPtr affine(exfr_XFormCreateUsingCoeffs(2, 1, 3, -1, 0.5, 4, nullptr));
  lower::XFormPtr parabola(Parabola());
  lower::MatrixPtr segment(Matrix({{0, 0}, {1, 0}}));
  ErrorSlot err;
  // An affine image is straight: the two ends only.
  lower::MatrixPtr straight(egrt_ProjectPolyline(segment.get(), nullptr, affine.get(), 1e-9, &err));
  ASSERT_TRUE(straight) << Chain(err);
  ExpectPoints(PointsOf(straight.get()), {{3, 4}, {5, 3}});
  // A deviation never below the tolerance: ten levels of halving.
  lower::MatrixPtr deepest(egrt_ProjectPolyline(segment.get(), nullptr, parabola.get(), 0, &err));
  ASSERT_TRUE(deepest) << Chain(err);
  const Points curve = PointsOf(deepest.get());
  ASSERT_EQ(curve.size(), 2049u);
  for (std::size_t j = 0; j < curve.size(); ++j) {
    EXPECT_DOUBLE_EQ(curve[j].first, j / 2048.0);
    EXPECT_DOUBLE_EQ(curve[j].second, curve[j].first * curve[j].first);
  }
  // Deviations 0.25, then 0.0625 per unit segment: one middle each, the shared point once.
  lower::MatrixPtr polyline(Matrix({{0, 0}, {1, 0}, {2, 0}}));
  lower::MatrixPtr once(egrt_ProjectPolyline(polyline.get(), nullptr, parabola.get(), 0.1, &err));
  ASSERT_TRUE(once) << Chain(err);
  ExpectPoints(PointsOf(once.get()), {{0, 0}, {0.5, 0.25}, {1, 1}, {1.5, 2.25}, {2, 4}});
  // The block form projects every part.
  lower::CoordBlockPtr block(Block({{{0, 0}, {1, 0}}, {{0, 0}, {1, 0}, {2, 0}}}));
  lower::CoordBlockPtr projected(egrt_ProjectCoordBlock(block.get(), nullptr, parabola.get(), 0.1, &err));
  ASSERT_TRUE(projected) << Chain(err);
  EXPECT_EQ(PartsOf(projected.get())[0].size(), 3u);
  EXPECT_EQ(PartsOf(projected.get())[1].size(), 5u);
  // A polyline of one point is refused, and the block with it.
  lower::MatrixPtr point(Matrix({{0, 0}}));
  EXPECT_FALSE(egrt_ProjectPolyline(point.get(), nullptr, parabola.get(), 0.1, &err));
  EXPECT_TRUE(Reported(err, "egrt_ProjectPolyline", egrt::kLineSegmentCode, "Error projecting line segment"));
  lower::CoordBlockPtr bad(Block({{{0, 0}, {1, 0}}, {{0, 0}}}));
  EXPECT_FALSE(egrt_ProjectCoordBlock(bad.get(), nullptr, parabola.get(), 0.1, &err));
  EXPECT_TRUE(Reported(err, "egrt_ProjectCoordBlock", egrt::kBlockProjectCode, "Error projecting polyline"));
}

TEST_F(EgrtGeometryTest, ThresholdScaleAndBoxesThroughATransform) {
  lower::XFormPtr twice(exfr_XFormCreateUsingCoeffs(2, 0, 0, 0, 2, 0, nullptr));
  lower::XFormPtr parabola(Parabola());
  lower::CoordBlockPtr frame(Square(0, 0, 4, 3));
  ErrorSlot err;
  EXPECT_DOUBLE_EQ(egrt_GetMapThreshold(frame.get(), twice.get(), 0.5, &err), 1.0);
  EXPECT_FALSE(err);
  // The mean of the images of the two steps: (1, 1) to (2, 4) along x, none along y.
  EXPECT_DOUBLE_EQ(egrt_ScaleThroughTransform(1, 0, parabola.get(), 1, &err), std::sqrt(10.0) / 2);
  lower::Owned<Evec_Bbox, evec_BboxDelete> plain(egrt_GetBoundingBox(frame.get(), nullptr, nullptr, &err));
  ASSERT_TRUE(plain) << Chain(err);
  ExpectPoints(PointsOf(plain.get()), {{0, 0}, {4, 3}});
  // The lattice through the parabola: y' spans x^2 over [0, 4].
  lower::Owned<Evec_Bbox, evec_BboxDelete> curved(egrt_GetBoundingBox(frame.get(), nullptr, parabola.get(), &err));
  ASSERT_TRUE(curved) << Chain(err);
  ExpectPoints(PointsOf(curved.get()), {{0, 0}, {4, 16}});
  lower::CoordBlockPtr none(efga_CoordBlockPtrCreate(0, nullptr));
  EXPECT_FALSE(egrt_GetBoundingBox(none.get(), nullptr, nullptr, &err));
  EXPECT_FALSE(err);
}

TEST_F(EgrtGeometryTest, NeatlineMovesEverySideToItsLeft) {
  lower::CoordBlockPtr square(Square(0, 0, 1, 1));
  ErrorSlot err;
  lower::CoordBlockPtr copy(egrt_RenderNeatline(square.get(), 0, &err));
  ASSERT_TRUE(copy) << Chain(err);
  EXPECT_EQ(PartsOf(copy.get()), PartsOf(square.get()));
  lower::CoordBlockPtr inner(egrt_RenderNeatline(square.get(), 0.1, &err));
  ASSERT_TRUE(inner) << Chain(err);
  const std::vector<Points> sides = PartsOf(inner.get());
  ExpectPoints(sides[0], {{0.1, 0.1}, {0.9, 0.1}});
  ExpectPoints(sides[1], {{0.9, 0.1}, {0.9, 0.9}});
  ExpectPoints(sides[2], {{0.9, 0.9}, {0.1, 0.9}});
  ExpectPoints(sides[3], {{0.1, 0.9}, {0.1, 0.1}});
  // Sides of several segments: interior vertices meet their moved neighbours; a straight run
  // (parallel moved lines) meets at the middle of their points.
  lower::CoordBlockPtr bent(
      Block({{{0, 0}, {1, 0}, {2, 0}}, {{2, 0}, {2, 2}}, {{2, 2}, {0, 2}}, {{0, 2}, {0, 0}}}));
  lower::CoordBlockPtr moved(egrt_RenderNeatline(bent.get(), 0.5, &err));
  ASSERT_TRUE(moved) << Chain(err);
  ExpectPoints(PartsOf(moved.get())[0], {{0.5, 0.5}, {1.5, 0.5}, {1.5, 0.5}});
  // A frame whose side has one point is refused before anything is read.
  lower::CoordBlockPtr broken(Block({{{0, 0}, {1, 0}}, {{1, 0}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}}));
  EXPECT_FALSE(egrt_RenderNeatline(broken.get(), 0.1, &err));
  EXPECT_TRUE(Reported(err, "egrt_RenderNeatline", egrt::kNeatlineFrameCode, "Invalid frame outline"));
  EXPECT_FALSE(egrt_RenderNeatline(nullptr, 0.1, nullptr));
}

TEST_F(EgrtGeometryTest, LinesAndCrossingsOfPolylines) {
  lower::MatrixPtr diagonal(Matrix({{0, 0}, {3, 4}}));
  Egrt_Line line{};
  egrt_GetLine(diagonal.get(), 1, 0, &line);
  EXPECT_DOUBLE_EQ(line.x, 3);
  EXPECT_DOUBLE_EQ(line.y, 4);
  EXPECT_DOUBLE_EQ(line.dx, 0.6);
  EXPECT_DOUBLE_EQ(line.dy, 0.8);

  lower::MatrixPtr zigzag(Matrix({{0, 0}, {2, 2}, {4, 0}}));
  lower::MatrixPtr across(Matrix({{-1, 1}, {5, 1}, {5, 5}}));
  ErrorSlot err;
  Edlm_List *list = egrt_IntersectPolylines(zigzag.get(), across.get(), &err);
  ASSERT_NE(list, nullptr) << Chain(err);
  ASSERT_EQ(edlm_CountList(list, nullptr), 2);
  const struct {
    double x, y;
    int32_t first, second;
  } want[] = {{1, 1, 0, 0}, {3, 1, 1, 0}};
  for (int32_t i = 0; i < 2; ++i) {
    Egrt_Intersection *at = nullptr;
    edlm_Element(list, i, &at, nullptr);
    EXPECT_NEAR(at->x, want[i].x, 1e-12);
    EXPECT_NEAR(at->y, want[i].y, 1e-12);
    EXPECT_EQ(at->first, want[i].first);
    EXPECT_EQ(at->second, want[i].second);
  }
  edlm_FreeListAndContents(list, [](void *item) { emsc_HeapFree(*static_cast<void **>(item)); });
}

TEST_F(EgrtGeometryTest, ClipKeepsThePiecesInsideThePolygon) {
  lower::MatrixPtr square(Matrix({{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
  // A U open at the top: x in [0, 1] and [3, 4] up to 4, joined below y = 1.
  lower::MatrixPtr cup(Matrix({{0, 0}, {4, 0}, {4, 4}, {3, 4}, {3, 1}, {1, 1}, {1, 4}, {0, 4}}));
  lower::MatrixPtr nanCup(Matrix({{0, 0}, {4, 0}, {4, NAN}, {3, 4}, {3, 1}, {1, 1}, {1, 4}, {0, 4}}));
  const struct {
    const char *name;
    Points line;
    const Egda_BaseData *polygon;
    std::vector<Points> parts;
  } cases[] = {
      {"chord", {{-1, 2}, {5, 2}}, square.get(), {{{0, 2}, {4, 2}}}},
      {"twice through a concave polygon", {{-1, 2}, {5, 2}}, cup.get(), {{{0, 2}, {1, 2}}, {{3, 2}, {4, 2}}}},
      {"wholly outside", {{5, 5}, {6, 7}}, square.get(), {}},
      {"inside, pieces joined", {{1, 1}, {2, 3}, {3, 1}}, square.get(), {{{1, 1}, {2, 3}, {3, 1}}}},
      {"in, out and in again",
       {{2, 2}, {6, 2}, {2, 3}},
       square.get(),
       {{{2, 2}, {4, 2}}, {{4, 2.5}, {2, 3}}}},
      // Ends far away: the crossings near the polygon keep their order along the line.
      {"across between far ends", {{-1e200, 2}, {1e200, 2}}, square.get(), {{{0, 2}, {4, 2}}}},
      {"down between far ends", {{1, 1e300}, {3, -1e300}}, square.get(), {{{2, 4}, {2, 0}}}},
      // Heights without a band of the polygon's edges.
      {"out to infinity", {{0.5, 2}, {0.5, INFINITY}}, cup.get(), {}},
      {"an end not a number", {{0.5, 2}, {0.5, NAN}}, cup.get(), {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    lower::MatrixPtr line(Matrix(c.line));
    ErrorSlot err;
    lower::CoordBlockPtr clipped(egrt_ClipPolylineToPolygon(line.get(), c.polygon, 1e-9, &err));
    EXPECT_FALSE(err) << Chain(err);
    const std::vector<Points> parts = PartsOf(clipped.get());
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) ExpectPoints(parts[i], c.parts[i]);
    if (clipped) {
      EXPECT_EQ(clipped->kind, 2);
    }
  }
  ErrorSlot err;
  // A polygon with a height that is not a number is walked whole.
  lower::MatrixPtr chord(Matrix({{-1, 2}, {5, 2}}));
  lower::CoordBlockPtr clipped(egrt_ClipPolylineToPolygon(chord.get(), nanCup.get(), 1e-9, &err));
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_FALSE(PartsOf(clipped.get()).empty());
  lower::MatrixPtr point(Matrix({{1, 1}}));
  EXPECT_FALSE(egrt_ClipPolylineToPolygon(point.get(), square.get(), 0, &err));
  EXPECT_TRUE(Reported(err, "egrt_ClipPolylineToPolygon", egrt::kClipInputCode, "Invalid polyline or polygon"));
}

TEST_F(EgrtGeometryTest, PolylinesAreAppendedToBlocks) {
  ErrorSlot err;
  Efga_CoordinateBlock *block = egrt_AddPolylineToCoordblock(nullptr, Matrix({{0, 0}, {1, 1}}), &err);
  ASSERT_NE(block, nullptr) << Chain(err);
  EXPECT_EQ(block->kind, 2);
  EXPECT_EQ(egrt_AddPolylineToCoordblock(block, Matrix({{2, 2}, {3, 3}, {4, 4}}), &err), block);
  const std::vector<Points> parts = PartsOf(block);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].size(), 3u);
  efga_CoordBlockDelete(block, nullptr);
  lower::MatrixPtr kept(Matrix({{0, 0}, {1, 1}}));
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        Efga_CoordinateBlock *made = egrt_AddPolylineToCoordblock(nullptr, kept.get(), e);
        if (!made) return false;
        made->parts[0] = nullptr; // the matrix stays the test's
        efga_CoordBlockDelete(made, nullptr);
        return true;
      });
}

} // namespace
