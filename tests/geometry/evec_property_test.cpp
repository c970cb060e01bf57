// Random input, seeded and bounded: degenerate matrices (empty, one point, repeated points, NaN,
// infinities) never crash any operation, and the invariants of the main operations hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "geometry_testing.h"
#include "taviron_testing.h"

namespace {

using namespace geotest;

// One engine feeds every draw, so a fixed seed gives a fixed sequence within one standard library.
// Adding, removing or reordering a single draw changes all later input of that test, and with it
// the cases a seed happens to cover.
class Random {
public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // Both ends are included, unlike Real, which leaves out hi: Int(0, 3) == 0 holds in about one
  // draw of four.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }
  double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); }
  // A coordinate, now and then a degenerate one.
  double Coordinate() {
    // Twenty equally likely values: NaN, an infinity, zero and a huge number take one each, and
    // the other sixteen fall through to the ordinary grid value.
    switch (Int(0, 19)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return Int(0, 1) ? INFINITY : -INFINITY;
    case 2: return 0.0;
    case 3: return Real(-1e300, 1e300);
    // Rounds to a quarter, e.g. 3.3 * 4 = 13.2 becomes 13 and gives 3.25. Quarters are exact in
    // binary.
    default: return std::round(Real(-10, 10) * 4) / 4; // coincident points are likely
    }
  }
  // 0 .. maxPoints points; repeats of the previous point are likely.
  std::vector<double> Polyline(int maxPoints) {
    std::vector<double> xy;
    const int n = Int(0, maxPoints);
    for (int j = 0; j < n; ++j) {
      // The j > 0 test guarantees a previous point; without it, size() - 2 would wrap around on an
      // empty vector.
      if (j > 0 && Int(0, 4) == 0) {
        // Both lines use the same index on purpose: the first push lengthens the vector by one, so
        // the second reads the old y. From {1, 2}, index 0 yields 1, then index 1 of {1, 2, 1}
        // yields 2.
        xy.push_back(xy[xy.size() - 2]);
        xy.push_back(xy[xy.size() - 2]);
      } else {
        xy.push_back(Coordinate());
        xy.push_back(Coordinate());
      }
    }
    return xy;
  }
  // Finite points only.
  std::vector<double> FinitePolyline(int minPoints, int maxPoints) {
    std::vector<double> xy;
    const int n = Int(minPoints, maxPoints);
    // The loop counts numbers, two per point. Multiples of 1/8 are exact in binary, so tests may
    // compare copied coordinates with ==.
    for (int j = 0; j < 2 * n; ++j) xy.push_back(std::round(Real(-10, 10) * 8) / 8);
    return xy;
  }

private:
  std::mt19937 engine_;
};

bool Binary(int32_t v) { return v == 0 || v == 1; }

// A result is either given or explained.
template <class T> void GivenOrReported(T *result, const ErrorSlot &err, const char *what) {
  // Checks one direction only: a null result needs a report, while a result that is given says
  // nothing about the slot.
  if (!result) {
    EXPECT_NE(err.get(), nullptr) << what << " failed without a report";
  }
}

TEST(EvecProperties, DegenerateInputNeverCrashes) {
  Random random(20240611);
  // Taken before the first round and compared after the last, when every owner declared in the
  // loop is gone, so a block left behind by any call shows up as a difference.
  const int64_t live = emsc_TestLiveBlocks();
  for (int round = 0; round < 400; ++round) {
    taviron::lower::MatrixPtr a = Points(random.Polyline(6)), b = Points(random.Polyline(6));
    const double sx = random.Coordinate(), sy = random.Coordinate();
    // Each end coordinate copies the start in one round of four, which yields horizontal, vertical
    // and, when both do, zero-length segments. The braces fix the order of the draws from left to
    // right.
    taviron::lower::MatrixPtr seg = Points({sx, sy, random.Int(0, 3) ? random.Coordinate() : sx,
                         random.Int(0, 3) ? random.Coordinate() : sy});
    Evec_Coord p{random.Coordinate(), random.Coordinate()};
    // The same position as p in matrix form, for the calls that take a matrix instead of an
    // Evec_Coord.
    taviron::lower::MatrixPtr point = Points({p.x, p.y});
    MVS layer{};
    // Besides NaN, the ranges of weed, grain and tolerance reach below zero, so the calls also
    // meet negative settings.
    layer.weed = random.Int(0, 3) == 0 ? NAN : random.Real(-1, 3);
    layer.grain = random.Int(0, 3) == 0 ? NAN : random.Real(-1, 3);
    const double tolerance = random.Real(-1, 2);
    ErrorSlot err;

    // Boxes.
    taviron::lower::MatrixPtr box(evec_GetBboxFromMatrix(nullptr, a.get(), &err));
    GivenOrReported(box.get(), err, "evec_GetBboxFromMatrix");
    // The number passed runs from -1 to 8 while the line has at most 6 points, so negative, zero
    // and too large values all occur.
    taviron::lower::MatrixPtr boxN(evec_GetBboxFromMatrixN(nullptr, a.get(), random.Int(-1, 8), &err));
    GivenOrReported(boxN.get(), err, "evec_GetBboxFromMatrixN");
    if (box && boxN) {
      EXPECT_TRUE(Binary(evec_BboxIntersectBbox(box.get(), boxN.get(), nullptr, &err)));
      EXPECT_TRUE(Binary(evec_BboxOverlapBbox(box.get(), boxN.get(), &err)));
      taviron::lower::MatrixPtr u(evec_BboxUnionBbox(box.get(), boxN.get(), &err));
      EXPECT_TRUE(u);
    }
    taviron::lower::CoordBlockPtr block = Parts({random.Polyline(4), random.Polyline(4)});
    taviron::lower::MatrixPtr blockBox(evec_GetBboxFromCoordBlock(block.get(), nullptr, &err));
    GivenOrReported(blockBox.get(), err, "evec_GetBboxFromCoordBlock");

    // Segments and arcs.
    Evec_Coord crossing{};
    // The result must also be 0 when seg has no length or holds NaN or infinities.
    const int32_t cls = evec_IntersectSegments(seg.get(), seg.get(), &crossing, &err);
    EXPECT_EQ(cls, 0); // a segment against itself is collinear
    (void)evec_AngleBetweenSegments(seg.get(), seg.get(), &err);
    double distance;
    Evec_Coord nearest;
    const double t = evec_PointDistanceToSegment(&p, seg.get(), &distance, &nearest, &err);
    // -1 is the answer for a segment without length or for refused input; otherwise t is the
    // fraction along the segment. A NaN fails every one of these comparisons and so fails the
    // test.
    EXPECT_TRUE(t == -1.0 || (t >= 0.0 && t <= 1.0)) << t;
    (void)evec_LengthOfArc(a.get(), &err);
    const int32_t k = evec_FindClosestSegmentOfArc(a.get(), &p, &err);
    // Segments are numbered from 1 and n columns make n - 1 segments, so 4 columns allow 1 to 3; 0
    // means none was found.
    EXPECT_TRUE(k == 0 || (k >= 1 && k < a->columns));
    // Extending rewrites the first point of the segment in place, so it works on a copy; seg
    // itself is needed again below.
    taviron::lower::MatrixPtr segCopy(egda_BaseDataCopy(seg.get(), nullptr, nullptr));
    (void)evec_ExtendSegmentToArc(a.get(), segCopy.get(), &err);
    EXPECT_TRUE(Binary(evec_SegmentIntersectsArc(seg.get(), a.get(), &err)));
    EXPECT_TRUE(Binary(evec_ArcIntersectsArc(a.get(), b.get(), &err)));

    // Weeding and generalising.
    taviron::lower::MatrixPtr weeded(evec_WeedArc(&layer, a.get(), &err));
    GivenOrReported(weeded.get(), err, "evec_WeedArc");
    taviron::lower::MatrixPtr general(evec_GeneralizeArc(&layer, a.get(), &err));
    GivenOrReported(general.get(), err, "evec_GeneralizeArc");
    taviron::lower::CoordBlockPtr rings = Parts({random.Polyline(6), random.Polyline(5)});
    taviron::lower::CoordBlockPtr weededRings(evec_WeedPolygon(&layer, rings.get(), &err));
    if (weededRings) {
      EXPECT_EQ(weededRings->kind, 2);
    }

    // Smoothing and densifying.
    Coord d(evec_DensifyPointOfArc(a.get(), random.Real(-1, 10), &err));
    GivenOrReported(d.get(), err, "evec_DensifyPointOfArc");
    Coord s(evec_SplinePointOfArc(a.get(), random.Real(-1, 10), &err));
    GivenOrReported(s.get(), err, "evec_SplinePointOfArc");
    taviron::lower::MatrixPtr spline(evec_SplineArc(&layer, a.get(), &err));
    GivenOrReported(spline.get(), err, "evec_SplineArc");
    taviron::lower::MatrixPtr dense(evec_DensifyArc(&layer, a.get(), &err));
    GivenOrReported(dense.get(), err, "evec_DensifyArc");
    const int32_t step = random.Int(-10, 400);
    taviron::lower::MatrixPtr ellipse(evec_DivideEllipseIntoAnArc(step, boxN.get(), &err));
    // The call is made for every step, but a missing result must be explained only for positive
    // steps other than 360.
    if (step > 0 && step != 360) {
      GivenOrReported(ellipse.get(), err, "evec_DivideEllipseIntoAnArc");
    }
    taviron::lower::MatrixPtr joined(evec_JoinArcs(nullptr, a.get(), b.get(), &err));
    GivenOrReported(joined.get(), err, "evec_JoinArcs");
    if (joined) {
      // The joint takes up one column instead of two: 3 and 4 points join to 6.
      EXPECT_EQ(joined->columns, a->columns + b->columns - 1);
    }

    // Containment and proximity.
    EXPECT_TRUE(Binary(evec_CoordInsideConvexPolygon(&p, a.get(), &err)));
    EXPECT_TRUE(Binary(evec_CoordInsideConcavePolygon(&p, a.get(), &err)));
    EXPECT_TRUE(Binary(evec_CoordInsideEllipse(&p, boxN.get(), &err)));
    EXPECT_TRUE(Binary(evec_CoordNearPoint(point.get(), block.get(), tolerance, &err)));
    EXPECT_TRUE(Binary(evec_CoordNearPolyline(point.get(), block.get(), random.Int(0, 1), tolerance, &err)));
    // The five tests share one signature, so a single loop can call them through function
    // pointers.
    for (auto test : {evec_ArcInsideConvexPolygon, evec_ArcInsideConcavePolygon,
                      evec_ArcEntirelyInsideConcavePolygon, evec_ArcPartiallyInsideConvexPolygon,
                      evec_ArcPartiallyInsideConcavePolygon})
      EXPECT_TRUE(Binary(test(a.get(), b.get(), &err)));
    EXPECT_TRUE(Binary(evec_ArcInsideEllipse(a.get(), boxN.get(), &err)));
    EXPECT_TRUE(Binary(evec_ArcPartiallyInsideEllipse(a.get(), boxN.get(), &err)));

    // Windows.
    ClipWind *window = evec_ClipWindCreate(random.Int(0, 3), &err);
    // Fatal, because the loop below dereferences the window.
    ASSERT_NE(window, nullptr);
    // About a third of the slots stay as the window was created, and a box may come back null for
    // a degenerate b. No smart pointer holds these boxes: they belong to the window, and the final
    // block count relies on evec_ClipWindDelete releasing them.
    for (int32_t i = 0; i < window->count; ++i)
      if (random.Int(0, 2)) window->boxes[i] = evec_GetBboxFromMatrix(nullptr, b.get(), nullptr);
    EXPECT_TRUE(Binary(evec_CoordInClipWindWithBufferDistance(window, &p, tolerance, &err)));
    if (box) {
      EXPECT_TRUE(Binary(evec_BboxIntersectClipWind(window, box.get(), nullptr, &err)));
    }
    evec_ClipWindDelete(window, &err);
  }
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

TEST(EvecProperties, IntersectionClassesTransposeWithTheArguments) {
  Random random(7);
  for (int round = 0; round < 2000; ++round) {
    taviron::lower::MatrixPtr one = Points(random.FinitePolyline(2, 2)),
                              two = Points(random.FinitePolyline(2, 2));
    const int32_t a = evec_IntersectSegments(one.get(), two.get(), nullptr, nullptr);
    const int32_t b = evec_IntersectSegments(two.get(), one.get(), nullptr, nullptr);
    // Class 0 has no row or column to transpose, so it must simply be 0 both ways.
    if (a == 0) {
      EXPECT_EQ(b, 0);
      continue;
    }
    // Classes 1 to 9 form a 3 by 3 table: the row is the position on the first segment (before,
    // within, beyond), the column that on the second. Swapping the arguments swaps the two: class
    // 2 is row 0, column 1, and becomes 1 * 3 + 0 + 1 = 4, while 5 stays 5.
    const int32_t row = (a - 1) / 3, column = (a - 1) % 3;
    EXPECT_EQ(b, column * 3 + row + 1);
  }
}

TEST(EvecProperties, BoxesHoldTheirPoints) {
  Random random(11);
  for (int round = 0; round < 500; ++round) {
    // At least one point, so that a box must exist.
    taviron::lower::MatrixPtr m = Points(random.FinitePolyline(1, 12));
    taviron::lower::MatrixPtr box(evec_GetBboxFromMatrix(nullptr, m.get(), nullptr));
    ASSERT_TRUE(box);
    for (int32_t j = 0; j < m->columns; ++j) {
      // Column 0 of a box holds the lower corner and column 1 the upper one.
      EXPECT_LE(X(box.get(), 0), X(m.get(), j));
      EXPECT_GE(X(box.get(), 1), X(m.get(), j));
      EXPECT_LE(Y(box.get(), 0), Y(m.get(), j));
      EXPECT_GE(Y(box.get(), 1), Y(m.get(), j));
    }
    // The temporary matrix lives until the end of the full expression, so its raw pointer stays
    // valid throughout the call.
    taviron::lower::MatrixPtr other(
        evec_GetBboxFromMatrix(nullptr, Points(random.FinitePolyline(1, 4)).get(), nullptr));
    // Allocated beforehand because the intersection is written into them; their contents are
    // compared only when the boxes meet.
    taviron::lower::MatrixPtr ab = Box(0, 0, 0, 0), ba = Box(0, 0, 0, 0);
    const int32_t r1 = evec_BboxIntersectBbox(box.get(), other.get(), ab.get(), nullptr);
    const int32_t r2 = evec_BboxIntersectBbox(other.get(), box.get(), ba.get(), nullptr);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(r1, evec_BboxOverlapBbox(box.get(), other.get(), nullptr));
    if (r1) {
      EXPECT_EQ(Values(ab.get()), Values(ba.get()));
    }
  }
}

// Distance from p to segment a-b.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
  // A segment without length has no direction to project on, so t = 0 measures from a. For (7, 4)
  // against (0, 0)-(4, 0), t = 28 / 16 = 1.75 is clamped to 1, and the distance is hypot(-3, -4) =
  // 5.
  double t = l2 == 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / l2;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(ax + t * dx - px, ay + t * dy - py);
}

TEST(EvecProperties, WeedingAndGeneralisingKeepTheEndsAndTheTolerance) {
  Random random(13);
  for (int round = 0; round < 500; ++round) {
    const std::vector<double> xy = random.FinitePolyline(0, 30);
    const double tolerance = random.Real(0, 4);
    const int32_t n = static_cast<int32_t>(xy.size() / 2);

    taviron::lower::MatrixPtr w = Points(xy);
    // Works in place, so xy remains the untouched reference for the checks.
    evec_WeedMatrix(tolerance, w.get(), nullptr);
    // Binds only up to two points, which must all survive; for longer lines the count is compared
    // with itself.
    ASSERT_EQ(w->columns, n <= 2 ? n : w->columns);
    if (n > 2) {
      ASSERT_GE(w->columns, 2);
      EXPECT_EQ(X(w.get(), 0), xy[0]);
      EXPECT_EQ(X(w.get(), w->columns - 1), xy[2 * n - 2]);
      EXPECT_EQ(Y(w.get(), w->columns - 1), xy[2 * n - 1]);
      // Stops before the last column: the end point is kept however close it lies to its
      // predecessor, so the last step may be within the tolerance.
      for (int32_t j = 1; j + 1 < w->columns; ++j)
        EXPECT_GT(std::hypot(X(w.get(), j) - X(w.get(), j - 1), Y(w.get(), j) - Y(w.get(), j - 1)),
                  tolerance);
    }

    taviron::lower::MatrixPtr g = Points(xy);
    evec_GeneralizeMatrix(tolerance, g.get(), nullptr);
    // With no points, the closing check would compare from = 0 with n - 1 = -1.
    if (n < 2) {
      EXPECT_EQ(g->columns, n);
      continue;
    }
    // The kept vertices are input vertices in order; every dropped vertex lies within the
    // tolerance of the chord that replaces it.
    int32_t from = 0;
    for (int32_t i = 1; i < g->columns; ++i) {
      int32_t to = from + 1;
      // Looks for the next input vertex equal to the kept one. The last kept vertex may match only
      // input n - 1, since an earlier vertex with the same coordinates would otherwise end the
      // search too soon.
      while (to < n && !(xy[2 * to] == X(g.get(), i) && xy[2 * to + 1] == Y(g.get(), i) &&
                         (i + 1 < g->columns || to == n - 1)))
        ++to;
      // Reaching n means that the kept vertex is not an input vertex, or is out of order.
      ASSERT_LT(to, n);
      for (int32_t j = from + 1; j < to; ++j)
        EXPECT_LE(SegmentDistance(xy[2 * j], xy[2 * j + 1], xy[2 * from], xy[2 * from + 1],
                                  xy[2 * to], xy[2 * to + 1]),
                  tolerance);
      from = to;
    }
    EXPECT_EQ(from, n - 1);
  }
}

// Generalising as passes over the whole line: each pass walks the vertices in order against the
// chord of their span and keeps the farthest one beyond the tolerance (the first on a tie).
std::vector<double> GeneralizedByPasses(const std::vector<double> &xy, double tolerance) {
  const int32_t n = static_cast<int32_t>(xy.size() / 2);
  if (n <= 2) return xy;
  // Indices in ascending order, starting with both ends, which are never dropped.
  std::vector<int32_t> kept{0, n - 1};
  // Each pass adds one vertex, the farthest of the whole line and not one per span, so there are
  // at most n - 2 insertions before the pass that finds nothing.
  for (;;) {
    int32_t span = 0, farthest = -1;
    double farthestDistance = 0;
    for (int32_t j = 1; j < n - 1; ++j) {
      // Arriving at the end of the current span moves on to the next. Since j stays below n - 1,
      // the last entry of kept, span + 1 remains a valid index.
      if (j == kept[span + 1]) {
        ++span;
        continue;
      }
      const int32_t a = kept[span], b = kept[span + 1];
      const double dx = xy[2 * b] - xy[2 * a], dy = xy[2 * b + 1] - xy[2 * a + 1];
      const double l2 = dx * dx + dy * dy;
      // Holds when the chord has no length, as in the first pass over a closed ring: both ends are
      // then the same point, and the distance is taken to it.
      double nx = xy[2 * b], ny = xy[2 * b + 1];
      if (l2 != 0) {
        double t = ((xy[2 * j] - xy[2 * a]) * dx + (xy[2 * j + 1] - xy[2 * a + 1]) * dy) / l2;
        if (!(t > 0)) t = 0;
        if (!(t < 1)) t = 1;
        nx = xy[2 * a] + t * dx;
        ny = xy[2 * a + 1] + t * dy;
      }
      const double d = std::sqrt((nx - xy[2 * j]) * (nx - xy[2 * j]) + (ny - xy[2 * j + 1]) * (ny - xy[2 * j + 1]));
      // The strict comparison settles ties: of distances 2, 3 and 3, the first 3 wins. A vertex
      // exactly at the tolerance is not kept.
      if (d > tolerance && (farthest < 0 || d > farthestDistance)) {
        farthest = j;
        farthestDistance = d;
      }
    }
    if (farthest < 0) break;
    // Inserted in its sorted place, e.g. 4 into {0, 9} gives {0, 4, 9}; the walk over the spans
    // depends on ascending order.
    kept.insert(std::upper_bound(kept.begin(), kept.end(), farthest), farthest);
  }
  std::vector<double> out;
  for (int32_t j : kept) {
    out.push_back(xy[2 * j]);
    out.push_back(xy[2 * j + 1]);
  }
  return out;
}

TEST(EvecProperties, GeneralisingMatchesThePassByPassDefinition) {
  Random random(23);
  for (int round = 0; round < 300; ++round) {
    // Coarse coordinates make equal distances (ties) common.
    std::vector<double> xy;
    const int n = random.Int(0, 40);
    for (int j = 0; j < 2 * n; ++j) xy.push_back(random.Int(-4, 4));
    if (n > 3 && random.Int(0, 3) == 0) { // closed rings too
      xy[2 * n - 2] = xy[0];
      xy[2 * n - 1] = xy[1];
    }
    // Half steps from 0 to 3 also hit distances that equal the tolerance exactly.
    const double tolerance = random.Int(0, 6) * 0.5;
    taviron::lower::MatrixPtr m = Points(xy);
    evec_GeneralizeMatrix(tolerance, m.get(), nullptr);
    // Exact equality works because both sides copy input vertices; a different choice on a tie can
    // therefore fail the test.
    EXPECT_EQ(Values(m.get()), GeneralizedByPasses(xy, tolerance)) << "round " << round;
  }
}

TEST(EvecProperties, DensifiedArcsFollowTheArcInShortSteps) {
  Random random(17);
  for (int round = 0; round < 300; ++round) {
    taviron::lower::MatrixPtr arc = Points(random.FinitePolyline(2, 10));
    MVS layer{};
    layer.grain = random.Real(0.1, 5);
    taviron::lower::MatrixPtr dense(evec_DensifyArc(&layer, arc.get(), nullptr));
    ASSERT_TRUE(dense);
    const double length = evec_LengthOfArc(arc.get(), nullptr);
    // The allowance grows with the length, and the added 1 keeps it above zero for very short
    // arcs.
    EXPECT_NEAR(evec_LengthOfArc(dense.get(), nullptr), length, 1e-9 * (1 + length));
    EXPECT_EQ(X(dense.get(), 0), X(arc.get(), 0));
    EXPECT_EQ(Y(dense.get(), dense->columns - 1), Y(arc.get(), arc->columns - 1));
    for (int32_t j = 1; j < dense->columns; ++j) {
      const double step =
          std::hypot(X(dense.get(), j) - X(dense.get(), j - 1), Y(dense.get(), j) - Y(dense.get(), j - 1));
      // The relative slack covers rounding in the interpolated points; the check after it also
      // rules out repeated points in the result.
      EXPECT_LE(step, layer.grain * (1 + 1e-12));
      EXPECT_GT(step, 0.0);
    }

    taviron::lower::MatrixPtr spline(evec_SplineArc(&layer, arc.get(), nullptr));
    ASSERT_TRUE(spline);
    EXPECT_EQ(X(spline.get(), 0), X(arc.get(), 0));
    EXPECT_EQ(X(spline.get(), spline->columns - 1), X(arc.get(), arc->columns - 1));
    for (int32_t j = 0; j < spline->columns; ++j) EXPECT_TRUE(std::isfinite(X(spline.get(), j)));
  }
}

TEST(EvecProperties, ConvexAndEvenOddTestsAgreeOnConvexRings) {
  Random random(19);
  for (int round = 0; round < 200; ++round) {
    // A clockwise convex ring: points on a circle at falling angles.
    const int n = random.Int(3, 12);
    std::vector<double> xy;
    double angle = random.Real(0, 6.28);
    for (int i = 0; i < n; ++i) {
      xy.push_back(5 * std::cos(angle));
      xy.push_back(5 * std::sin(angle));
      // Falling angles run clockwise, and n equal steps make one full turn. The first vertex is
      // not repeated at the end.
      angle -= 6.283185307179586 / n;
    }
    taviron::lower::MatrixPtr ring = Points(xy);
    for (int q = 0; q < 20; ++q) {
      // The square reaches beyond the circle of radius 5, so points both inside and outside the
      // ring are drawn.
      Evec_Coord p{random.Real(-6, 6), random.Real(-6, 6)};
      // Skip points within a hair of the outline, where the two rules may differ.
      double nearest = INFINITY;
      for (int i = 0; i < n; ++i) {
        // Wraps from the last vertex to the first, so that the closing edge counts as part of the
        // outline.
        const int e = (i + 1) % n;
        nearest = std::min(nearest, SegmentDistance(p.x, p.y, xy[2 * i], xy[2 * i + 1], xy[2 * e],
                                                    xy[2 * e + 1]));
      }
      if (nearest < 1e-9) continue;
      EXPECT_EQ(evec_CoordInsideConvexPolygon(&p, ring.get(), nullptr),
                evec_CoordInsideConcavePolygon(&p, ring.get(), nullptr));
    }
  }
}

} // namespace
