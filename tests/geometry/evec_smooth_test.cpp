// Points along arcs, smoothing, densifying, ellipse polygons and joining.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry_testing.h"
#include "taviron_testing.h"

namespace {

using namespace geotest;

// Runs the arc functions on small hand-computed arcs and compares the results vertex by vertex.
// Layer supplies the tolerances, Points and Box build the input matrices, and ExpectArcCases
// drives the table tests of the spline and densify functions, handing each result to ExpectPoints.
// Returned matrices and coordinates go straight into owning handles, so a failed assertion still
// frees them. Tests of bad input read the error slot right after the call that fills it, because
// the next call reuses the same slot.
MVS Layer(double grain) {
  MVS layer{};
  layer.weed = 0.25;
  layer.grain = grain;
  return layer;
}

// The two ASSERT lines leave this helper before the loop, so a null matrix is never read and a
// wrong vertex count never indexes past the end of xy. They end the helper, not the calling test.
// A tolerance of 0 asks for exact equality.
void ExpectPoints(const Egda_BaseData *m, const std::vector<double> &xy, double tolerance = 1e-9) {
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->columns * 2, static_cast<int32_t>(xy.size()));
  for (int32_t j = 0; j < m->columns; ++j) {
    EXPECT_NEAR(X(m, j), xy[2 * j], tolerance) << "vertex " << j;
    EXPECT_NEAR(Y(m, j), xy[2 * j + 1], tolerance) << "vertex " << j;
  }
}

// An arc, the grain of the layer, and the points an operation of the layer makes of the arc.
struct ArcCase {
  const char *name;
  std::vector<double> arc;
  double grain;
  std::vector<double> out;
};

// The operation is passed as a plain function pointer, so functions tested here must share the
// order layer, arc, error slot. Each case gets a fresh layer and slot, which keeps a report from
// one case out of the next.
void ExpectArcCases(Egda_BaseData *(*operation)(MVS *, const Egda_BaseData *, Eerr_ErrorReport **),
                    const std::vector<ArcCase> &cases) {
  for (const ArcCase &c : cases) {
    SCOPED_TRACE(c.name);
    MVS layer = Layer(c.grain);
    taviron::lower::MatrixPtr arc = Points(c.arc);
    ErrorSlot err;
    taviron::lower::MatrixPtr out(operation(&layer, arc.get(), &err));
    ExpectNoReport(err);
    ExpectPoints(out.get(), c.out);
  }
}

TEST(EvecSplineArc, VertexCountFollowsTheGrain) {
  // The count is floor(length / grain) + 1, and the last point is moved to the end of the arc.
  // Length 10 with grain 3 gives 4 points at 0, 3, 6 and 10, not 9. Length 2 gives floor 0, yet
  // both ends are still returned. The diagonal of length 15 with grain 2 gives 8 points, the last
  // gap being 3 instead of 2.
  ExpectArcCases(evec_SplineArc, {
      {"length 10, grain 3", {0, 0, 5, 0, 10, 0}, 3, {0, 0, 3, 0, 6, 0, 10, 0}},
      {"length 9, grain 3", {0, 0, 4.5, 0, 9, 0}, 3, {0, 0, 3, 0, 6, 0, 9, 0}},
      {"length 2, grain 3", {0, 0, 1, 0, 2, 0}, 3, {0, 0, 2, 0}},
      {"collinear, evenly spaced, along a diagonal", {0, 0, 3, 4, 6, 8, 9, 12}, 2,
       {0, 0, 1.2, 1.6, 2.4, 3.2, 3.6, 4.8, 4.8, 6.4, 6, 8, 7.2, 9.6, 9, 12}},
      // The curve runs through the vertices: the point at distance 10 is vertex 1.
      {"through the vertices", {0, 0, 10, 0, 10, 10}, 10, {0, 0, 10, 0, 10, 10}},
  });
  // The vertices in the cases above lie at least 1 apart, beyond this weeding tolerance of 0.25,
  // so the expected points depend on the grain alone.
  EXPECT_EQ(Layer(3).weed, 0.25);
}

TEST(EvecSplineArc, TwoVerticesAfterWeedingComeBackWhateverTheGrain) {
  taviron::lower::MatrixPtr arc = Points({0, 0, 0, 0, 5, 0, 5, 0});
  ErrorSlot err;
  // The null layer is accepted because the arc is down to two vertices once its repeats are gone,
  // and then no grain is needed. With three distinct vertices a null layer is reported as an
  // invalid grain, as BadInputIsReported checks.
  taviron::lower::MatrixPtr out(evec_SplineArc(nullptr, arc.get(), &err));
  ExpectNoReport(err);
  ExpectPoints(out.get(), {0, 0, 5, 0});
}

TEST(EvecSplineArc, SmoothCurveStaysNearACircle) {
  // Vertices on a circle of radius 10; the smoothed points stay close to it.
  std::vector<double> xy;
  // Thirteen vertices 15 degrees apart make a half circle from (10, 0) to (-10, 0), an open arc
  // with two free ends.
  for (int i = 0; i <= 12; ++i) {
    const double a = i * M_PI / 12;
    xy.push_back(10 * std::cos(a));
    xy.push_back(10 * std::sin(a));
  }
  MVS layer = Layer(0.5);
  taviron::lower::MatrixPtr arc = Points(xy);
  taviron::lower::MatrixPtr out(evec_SplineArc(&layer, arc.get(), nullptr));
  ASSERT_TRUE(out);
  // This is the length of the twelve chords, about 31.33, not of the half circle, about 31.42.
  // Divided by 0.5 it gives 62 whole steps, hence 63 points.
  const double length = evec_LengthOfArc(arc.get(), nullptr);
  EXPECT_EQ(out->columns, static_cast<int32_t>(std::floor(length / 0.5)) + 1);
  // The free ends bend less than the circle does; inside, the curve keeps to it.
  for (int32_t j = 0; j < out->columns; ++j) {
    // With 63 points the integer divisions give 15 and 47, so points 16 to 46 must meet the tight
    // bound of 0.002 and the rest the loose one of 0.05.
    const bool inner = j > out->columns / 4 && j < 3 * out->columns / 4;
    EXPECT_NEAR(std::hypot(X(out.get(), j), Y(out.get(), j)), 10, inner ? 0.002 : 0.05) << j;
  }
}

TEST(EvecSplineArc, BadInputIsReported) {
  // NaN needs its own case because every ordered comparison with it is false: a check written as
  // grain <= 0 would let it through.
  MVS zero = Layer(0), nan = Layer(NAN);
  taviron::lower::MatrixPtr arc = Points({0, 0, 5, 0, 5, 5});
  ErrorSlot err;
  EXPECT_EQ(evec_SplineArc(&zero, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_SplineArc", 2, "Invalid grain tolerance");
  EXPECT_EQ(evec_SplineArc(&nan, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_SplineArc", 2, "Invalid grain tolerance");
  EXPECT_EQ(evec_SplineArc(nullptr, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_SplineArc", 2, "Invalid grain tolerance");
  MVS layer = Layer(1);
  // The temporary matrix lives until the end of the full expression, so the pointer from get()
  // stays valid during the call.
  EXPECT_EQ(evec_SplineArc(&layer, Points({1, 1}).get(), &err), nullptr);
  ExpectReport(err, "evec_SplineArc", 1, "Invalid input arc");
  EXPECT_EQ(evec_SplineArc(&layer, nullptr, &err), nullptr);
  ExpectReport(err, "evec_SplineArc", 1, "Invalid input arc");
  // The arc is about 2e300 long, and dividing that by a grain of 1e-300 goes past the largest
  // double. No column count can hold the result, so the failure has to come back as a report and
  // not as a wrapped size.
  taviron::lower::MatrixPtr huge = Points({0, 0, 1e300, 0, 1e300, 1e300});
  MVS tiny = Layer(1e-300);
  EXPECT_EQ(evec_SplineArc(&tiny, huge.get(), &err), nullptr);
  ExpectReport(err, "evec_SplineArc", 3, "Error returned from efga_MatrixCreate");

  // The layer with grain 1 and the three-vertex arc are valid input, so a null result in the sweep
  // must come from a forced allocation failure, and its newest report must name evec_SplineArc.
  SweepMade([&](Eerr_ErrorReport **e) { return evec_SplineArc(&layer, arc.get(), e); }, DeleteMatrix,
            "evec_SplineArc");
}

TEST(EvecPointOfArc, StraightAndSplinePoints) {
  taviron::lower::MatrixPtr arc = Points({0, 0, 3, 4, 3, 10, 8, 10});
  // The segments are 5, 6 and 5 long. Distance 5 falls exactly on vertex 1, 8 lies 3 into the
  // second segment at (3, 7), and 15.5 lies 4.5 into the last one at (7.5, 10).
  struct Case {
    double distance, x, y;
  } straight[] = {{2.5, 1.5, 2}, {5, 3, 4}, {8, 3, 7}, {15.5, 7.5, 10}};
  for (const Case &c : straight) {
    Coord p(evec_DensifyPointOfArc(arc.get(), c.distance, nullptr));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, c.x, 1e-12);
    EXPECT_NEAR(p->y, c.y, 1e-12);
  }
  // The local spline runs through the vertices and is straight along collinear, evenly spaced
  // vertices.
  Coord v(evec_SplinePointOfArc(arc.get(), 5, nullptr));
  ASSERT_TRUE(v);
  EXPECT_NEAR(v->x, 3, 1e-9);
  EXPECT_NEAR(v->y, 4, 1e-9);
  taviron::lower::MatrixPtr line = Points({0, 0, 1, 1, 2, 2, 3, 3, 4, 4});
  // The line is about 5.657 long with segments of about 1.414, so the distances touch all four
  // segments, including the first and last, which have a neighbour on one side only.
  for (double d : {0.3, 1.0, 2.2, 3.9, 5.6}) {
    Coord p(evec_SplinePointOfArc(line.get(), d, nullptr));
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->x, d / std::sqrt(2.0), 1e-9) << d;
    EXPECT_NEAR(p->y, d / std::sqrt(2.0), 1e-9) << d;
  }
  // Repeated neighbour vertices do not break the spline.
  taviron::lower::MatrixPtr repeats = Points({0, 0, 0, 0, 1, 1, 2, 2, 2, 2});
  // The distance is half of the segment from (0, 0) to (1, 1). The vertex before that segment
  // coincides with its start, so the step between them is zero and must not be divided by.
  Coord r(evec_SplinePointOfArc(repeats.get(), 0.5 * std::sqrt(2.0), nullptr));
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->x, 0.5, 1e-9);
  EXPECT_NEAR(r->y, 0.5, 1e-9);
}

TEST(EvecPointOfArc, BadInputIsReported) {
  taviron::lower::MatrixPtr arc = Points({0, 0, 3, 4, 3, 10});
  taviron::lower::MatrixPtr two = Points({0, 0, 3, 4});
  ErrorSlot err;
  // The arc is 5 + 6 = 11 long, and both 0 and 11 are refused: a location must lie strictly
  // between the ends.
  for (double d : {0.0, -1.0, 11.0, 12.0, double(NAN)}) {
    EXPECT_EQ(evec_DensifyPointOfArc(arc.get(), d, &err), nullptr);
    ExpectReport(err, "evec_DensifyPointOfArc", 2, "Invalid input location");
    EXPECT_EQ(evec_SplinePointOfArc(arc.get(), d, &err), nullptr);
    ExpectReport(err, "evec_SplinePointOfArc", 2, "Invalid input location");
  }
  EXPECT_EQ(evec_DensifyPointOfArc(nullptr, 1, &err), nullptr);
  ExpectReport(err, "evec_DensifyPointOfArc", 1, "Invalid input arc");
  // The spline needs three vertices where the straight version takes two, as the successful call
  // below on the same arc shows.
  EXPECT_EQ(evec_SplinePointOfArc(two.get(), 1, &err), nullptr);
  ExpectReport(err, "evec_SplinePointOfArc", 1, "Invalid input arc");
  Coord ok(evec_DensifyPointOfArc(two.get(), 1, &err));
  EXPECT_TRUE(ok);

  SweepMade([&](Eerr_ErrorReport **e) { return evec_SplinePointOfArc(arc.get(), 6, e); },
            [](Evec_Coord *c) { evec_CoordDelete(c, nullptr); }, "evec_SplinePointOfArc");
}

TEST(EvecDensifyArc, InsertsEvenlySpacedPoints) {
  // Each segment is cut into ceil(length / grain) equal pieces, so the original vertices stay and
  // no gap exceeds the grain. Length 10 with grain 3 gives 4 pieces of 2.5, and length exactly 3
  // stays whole.
  ExpectArcCases(evec_DensifyArc, {
      {"length 10, grain 3", {0, 0, 10, 0}, 3, {0, 0, 2.5, 0, 5, 0, 7.5, 0, 10, 0}},
      {"length exactly 3", {0, 0, 3, 0}, 3, {0, 0, 3, 0}},
      {"per segment", {0, 0, 0, 4, 1, 4}, 3, {0, 0, 0, 2, 0, 4, 1, 4}},
      {"repeated vertices go", {0, 0, 0, 0, 4, 0, 4, 0}, 3, {0, 0, 2, 0, 4, 0}},
  });
}

TEST(EvecDensifyArc, BadInputIsReported) {
  taviron::lower::MatrixPtr arc = Points({0, 0, 10, 0});
  MVS zero = Layer(0), tiny = Layer(1e-300);
  ErrorSlot err;
  EXPECT_EQ(evec_DensifyArc(nullptr, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_DensifyArc", 2, "Invalid grain tolerance");
  EXPECT_EQ(evec_DensifyArc(&zero, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_DensifyArc", 2, "Invalid grain tolerance");
  // Both arguments are bad here, which pins the order of the checks: the arc is reported before
  // the grain.
  EXPECT_EQ(evec_DensifyArc(&zero, nullptr, &err), nullptr);
  ExpectReport(err, "evec_DensifyArc", 1, "Invalid input arc");
  EXPECT_EQ(evec_DensifyArc(&tiny, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_DensifyArc", 3, "Error returned from efga_MatrixCreate");
}

TEST(EvecDivideEllipse, ClosedPolygonsOfWholeDegreeSteps) {
  taviron::lower::MatrixPtr box = Box(-4, -2, 4, 2);
  ErrorSlot err;
  // 360 / 45 gives 8 steps plus a closing vertex, 9 in all. The box has half axes 4 and 2 around
  // the origin, so vertex 2, at 90 degrees, is (0, 2) and vertex 4 is (-4, 0).
  taviron::lower::MatrixPtr octagon(evec_DivideEllipseIntoAnArc(45, box.get(), &err));
  ASSERT_TRUE(octagon);
  EXPECT_EQ(octagon->columns, 9);
  EXPECT_EQ(X(octagon.get(), 0), X(octagon.get(), 8));
  EXPECT_EQ(Y(octagon.get(), 0), Y(octagon.get(), 8));
  EXPECT_NEAR(X(octagon.get(), 2), 0, 1e-6);
  EXPECT_NEAR(Y(octagon.get(), 2), 2, 1e-6);
  EXPECT_NEAR(X(octagon.get(), 4), -4, 1e-6);

  // 360 / 7 is 51 in whole numbers, so vertices 0 to 50 run from 0 to 350 degrees and vertex 51
  // closes the ring at (4, 0). The last step is therefore 10 degrees, not 7.
  taviron::lower::MatrixPtr seven(evec_DivideEllipseIntoAnArc(7, box.get(), &err));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->columns, 52);
  // Dividing by the half axes turns the ellipse into a unit circle, so atan2 returns the step
  // angle; it reads 350 degrees as -10.
  const double last = std::atan2(Y(seven.get(), 50) / 2, X(seven.get(), 50) / 4);
  EXPECT_NEAR(last, -10 * M_PI / 180, 1e-6); // 350 degrees, 10 short of the closing vertex
  EXPECT_EQ(X(seven.get(), 51), 4);
  EXPECT_EQ(Y(seven.get(), 51), 0);

  // 360 / 400 is 0 in whole numbers, which leaves one vertex.
  taviron::lower::MatrixPtr single(evec_DivideEllipseIntoAnArc(400, box.get(), &err));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->columns, 1);
  // These steps return null without a report, unlike a bad box, so a caller cannot rely on the
  // error slot alone.
  for (int32_t step : {360, 0, -45}) {
    EXPECT_EQ(evec_DivideEllipseIntoAnArc(step, box.get(), &err), nullptr);
    ExpectNoReport(err);
  }
  taviron::lower::MatrixPtr three = Points({0, 0, 1, 1, 2, 2});
  EXPECT_EQ(evec_DivideEllipseIntoAnArc(45, three.get(), &err), nullptr);
  ExpectReport(err, "evec_DivideEllipseIntoAnArc", 2, "Invalid input ellipse");
  EXPECT_EQ(evec_DivideEllipseIntoAnArc(45, nullptr, &err), nullptr);
  ExpectReport(err, "evec_DivideEllipseIntoAnArc", 2, "Invalid input ellipse");
}

TEST(EvecDivideEllipse, BoxesWhoseCornersSumPastTheLargestDoubleScaleExactly) {
  // The box (2, -1) .. (6, 1) and the same times 2^1021, whose corners' x sum to 2^1024: every
  // vertex of the polygon scales with it.
  taviron::lower::MatrixPtr small = Box(2, -1, 6, 1);
  const double s = 0x1p1021;
  // The largest x, 6 * 2^1021, still fits in a double, but 2 * 2^1021 + 6 * 2^1021 does not, so a
  // centre taken as half of the plain sum would be infinite.
  taviron::lower::MatrixPtr huge = Box(2 * s, -1 * s, 6 * s, 1 * s);
  taviron::lower::MatrixPtr one(evec_DivideEllipseIntoAnArc(45, small.get(), nullptr));
  taviron::lower::MatrixPtr other(evec_DivideEllipseIntoAnArc(45, huge.get(), nullptr));
  ASSERT_TRUE(one);
  ASSERT_TRUE(other);
  ASSERT_EQ(other->columns, one->columns);
  for (int32_t j = 0; j < one->columns; ++j) {
    // Multiplying by a power of two leaves the mantissa alone, which is why exact equality can be
    // asked for here.
    EXPECT_EQ(X(other.get(), j), X(one.get(), j) * s) << j;
    EXPECT_EQ(Y(other.get(), j), Y(one.get(), j) * s) << j;
  }
}

// Case names give the end of a first, then the end of b. The result keeps the direction of a,
// reverses b where needed and holds the shared vertex once, so 2 and 3 vertices make 4. When both
// ends are shared, the join is made at the first vertex of a, and b comes before it.
TEST(EvecJoinArcs, JoinsAtTheSharedEndInAsDirection) {
  struct Case {
    const char *name;
    std::vector<double> a, b, out;
  } cases[] = {
      {"first-first", {0, 0, 1, 0}, {0, 0, 0, 1, 0, 2}, {0, 2, 0, 1, 0, 0, 1, 0}},
      {"first-last", {0, 0, 1, 0}, {0, 2, 0, 1, 0, 0}, {0, 2, 0, 1, 0, 0, 1, 0}},
      {"last-first", {0, 0, 1, 0}, {1, 0, 2, 0, 3, 1}, {0, 0, 1, 0, 2, 0, 3, 1}},
      {"last-last", {0, 0, 1, 0}, {3, 1, 2, 0, 1, 0}, {0, 0, 1, 0, 2, 0, 3, 1}},
      {"both ends shared: first-first", {0, 0, 1, 0, 2, 0}, {0, 0, 1, 1, 2, 0},
       {2, 0, 1, 1, 0, 0, 1, 0, 2, 0}},
      {"both ends shared the other way: first-last", {0, 0, 1, 0, 2, 0}, {2, 0, 1, 1, 0, 0},
       {2, 0, 1, 1, 0, 0, 1, 0, 2, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    taviron::lower::MatrixPtr a = Points(c.a), b = Points(c.b);
    ErrorSlot err;
    taviron::lower::MatrixPtr out(evec_JoinArcs(nullptr, a.get(), b.get(), &err));
    ExpectNoReport(err);
    ExpectPoints(out.get(), c.out, 0);
  }
  const int64_t live = emsc_TestLiveBlocks();
  taviron::lower::MatrixPtr a = Points({0, 0, 1, 0}), b = Points({5, 5, 6, 6});
  ErrorSlot err;
  EXPECT_EQ(evec_JoinArcs(nullptr, a.get(), b.get(), &err), nullptr);
  ExpectReport(err, "evec_JoinArcs", 2, "Disjoint arcs may not be joined.");
  EXPECT_EQ(evec_JoinArcs(nullptr, a.get(), nullptr, &err), nullptr);
  ExpectReport(err, "evec_JoinArcs", 3, "Invalid input arc");
  // Both arcs were made after the live count was taken, so they must be released before it is read
  // again.
  a.reset();
  b.reset();
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

} // namespace
