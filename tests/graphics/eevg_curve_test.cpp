// Curve routines: polynomial forms, roots, breaking and cutting, and the flattener.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "eevg_internal.h"
#include "emsc.h"
#include "taviron_testing.h"
#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using namespace taviron::graphics::testing;
using namespace taviron::testing;

TEST(EevgCurve, BezierToPolynomial) {
  const struct {
    int32_t p[4];
    int32_t c[4];
  } cases[] = {{{0, 0, 0, 1}, {0, 0, 0, 1}}, {{0, 1, 2, 3}, {0, 3, 0, 0}}, {{5, 5, 5, 5}, {5, 0, 0, 0}},
               {{0, 10, -5, 20}, {0, 30, -75, 65}}};
  for (const auto &test : cases) {
    int32_t c[4];
    CVBezierToPoly(test.p, c);
    double pd[4], cd[4];
    for (int i = 0; i < 4; ++i) pd[i] = test.p[i];
    CVBezierToPolyD(pd, cd);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c[i], test.c[i]) << i;
      EXPECT_EQ(cd[i], test.c[i]) << i;
    }
    // The polynomial form agrees with the curve at its ends.
    EXPECT_EQ(CVPolyVal(3, c, 0), test.p[0]);
    EXPECT_EQ(CVPolyVal(3, c, 1), test.p[3]);
  }
}

TEST(EevgCurve, ValueAndDerivative) {
  const int32_t c[4] = {1, 2, 3, 4};
  const double cd[4] = {1, 2, 3, 4};
  EXPECT_EQ(CVPolyVal(3, c, 2), 49);
  EXPECT_EQ(CVPolyValD(3, cd, 2), 49);
  EXPECT_EQ(CVPolyValD(0, cd, 7), 1);
  EXPECT_EQ(CVPolyValD(-1, cd, 7), 0);
  int32_t d[3];
  double dd[3];
  EXPECT_EQ(CVPolyDerivative(3, c, d), 4);
  CVPolyDerivativeD(3, cd, dd);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d[i], (i + 1) * c[i + 1]);
    EXPECT_EQ(dd[i], (i + 1) * cd[i + 1]);
  }
}

TEST(EevgCurve, QuadraticRoots) {
  const struct {
    int32_t c[3];
    int32_t count;
    double roots[2];
  } cases[] = {
      {{2, -3, 1}, 2, {1, 2}}, {{1, 2, 1}, 1, {-1, 0}},  {{1, 0, 1}, 0, {0, 0}},
      {{-2, 3, -1}, 2, {1, 2}}, // a negative square term still gives ascending roots
      {{-4, 2, 0}, 1, {2, 0}},  // no square term: the linear root instead of a division by zero
      {{5, 0, 0}, 0, {0, 0}},
  };
  for (const auto &test : cases) {
    double roots[2] = {-99, -99}, rootsD[2] = {-99, -99};
    const double cd[3] = {double(test.c[0]), double(test.c[1]), double(test.c[2])};
    ASSERT_EQ(CVQuadRoot(test.c, roots), test.count) << test.c[0] << " " << test.c[1] << " " << test.c[2];
    ASSERT_EQ(CVQuadRootD(cd, rootsD), test.count);
    for (int i = 0; i < test.count; ++i) {
      EXPECT_DOUBLE_EQ(roots[i], test.roots[i]);
      EXPECT_DOUBLE_EQ(rootsD[i], test.roots[i]);
    }
  }
  // Coefficients whose discriminant leaves 32 bits.
  const int32_t big[3] = {-2000000000, 0, 2000000000};
  double roots[2];
  ASSERT_EQ(CVQuadRoot(big, roots), 2);
  EXPECT_DOUBLE_EQ(roots[0], -1);
  EXPECT_DOUBLE_EQ(roots[1], 1);
}

TEST(EevgCurve, NewtonRoot) {
  const int32_t c[3] = {-2, 0, 1}, d[2] = {0, 2};
  const double cd[3] = {-2, 0, 1}, dd[2] = {0, 2};
  int32_t found = -1;
  EXPECT_NEAR(CVPolyRoot(2, c, d, 1, 50, 1e-9, &found), std::sqrt(2.0), 1e-9);
  EXPECT_EQ(found, 1);
  found = -1;
  EXPECT_NEAR(CVPolyRootD(2, cd, dd, -1, 50, 1e-9, &found), -std::sqrt(2.0), 1e-9);
  EXPECT_EQ(found, 1);
  // The derivative vanishes at the start: stop at once.
  found = -1;
  EXPECT_EQ(CVPolyRootD(2, cd, dd, 0, 50, 1e-9, &found), 0);
  EXPECT_EQ(found, 0);
  // No real root: the limit ends the search.
  const double none[3] = {1, 0, 1};
  found = -1;
  CVPolyRootD(2, none, dd, 0.5, 10, 1e-9, &found);
  EXPECT_EQ(found, 0);
  // A constant has no derivative to follow.
  found = -1;
  EXPECT_EQ(CVPolyRootD(0, none, dd, 3, 10, 1e-9, &found), 3);
  EXPECT_EQ(found, 0);
}

TEST(EevgCurve, CrossingsWithALine) {
  // x runs 0..30 straight; y = 1000 (t - 0.2)(t - 0.5)(t - 0.8) crosses y = 0 three times.
  const double cx[4] = {0, 30, 0, 0}, cy[4] = {-80, 660, -1500, 1000};
  double t[3];
  ASSERT_EQ(CVFindCuts(0, 0, 30, 0, cx, cy, t), 3);
  EXPECT_NEAR(t[0], 0.2, 1e-4);
  EXPECT_NEAR(t[1], 0.5, 1e-4);
  EXPECT_NEAR(t[2], 0.8, 1e-4);
  // A vertical line at x = 15 meets it once, at t = 0.5.
  ASSERT_EQ(CVFindCuts(15, -100, 15, 100, cx, cy, t), 1);
  EXPECT_NEAR(t[0], 0.5, 1e-4);
  // A line beside the curve and a line of no length find nothing.
  EXPECT_EQ(CVFindCuts(40, 0, 40, 1, cx, cy, t), 0);
  EXPECT_EQ(CVFindCuts(5, 5, 5, 5, cx, cy, t), 0);
  // A quadratic-only distance (no cubic term) splits at its one turning point.
  const double qx[4] = {0, 30, 0, 0}, qy[4] = {-5, 40, -40, 0}; // y = -5 + 40t - 40t^2
  ASSERT_EQ(CVFindCuts(0, 0, 30, 0, qx, qy, t), 2);
  EXPECT_NEAR(t[0], 0.5 - std::sqrt(0.5) / 2, 1e-4);
  EXPECT_NEAR(t[1], 0.5 + std::sqrt(0.5) / 2, 1e-4);
}

// The crossings are where the curve meets the line whatever the units: the same curve and line
// drawn a thousand times smaller or larger (degrees of a map, sub-pixels of a device) give the
// same parameters.
TEST(EevgCurve, CrossingsDoNotDependOnTheCurvesSize) {
  // y = 1000 (t - 0.2)(t - 0.5)(t - 0.8) against y = 0; x straight from 0 to 30; and a line at
  // x = 15 + y / 40 across the same curve, whose crossing is found against the naive sign walk.
  const double cx[4] = {0, 30, 0, 0}, cy[4] = {-80, 660, -1500, 1000};
  const struct {
    double x1, y1, x2, y2;
  } lines[] = {{0, 0, 30, 0}, {15 - 2.5, -100, 15 + 2.5, 100}};
  for (const auto &line : lines) {
    // The reference crossings: sign changes of the line's distance, bisected to 1e-12.
    auto g = [&](double t) {
      const double x = static_cast<double>(CVPolyValD(3, cx, t)), y = static_cast<double>(CVPolyValD(3, cy, t));
      return (line.x2 - line.x1) * (y - line.y1) - (line.y2 - line.y1) * (x - line.x1);
    };
    std::vector<double> expected;
    constexpr int kSteps = 10000;
    for (int i = 0; i < kSteps; ++i) {
      double a = double(i) / kSteps, b = double(i + 1) / kSteps;
      if ((g(a) < 0) == (g(b) < 0)) continue;
      while (b - a > 1e-12) ((g(a) < 0) == (g((a + b) / 2) < 0) ? a : b) = (a + b) / 2;
      expected.push_back(a);
    }
    ASSERT_FALSE(expected.empty());
    for (const double scale : {1e-4, 1e-2, 1.0, 1e3, 1e6}) {
      SCOPED_TRACE(::testing::Message() << "line " << line.x1 << ", " << line.y1 << " at scale " << scale);
      double sx[4], sy[4];
      for (int i = 0; i < 4; ++i) sx[i] = cx[i] * scale, sy[i] = cy[i] * scale;
      double t[3];
      ASSERT_EQ(CVFindCuts(line.x1 * scale, line.y1 * scale, line.x2 * scale, line.y2 * scale, sx, sy, t),
                int32_t(expected.size()));
      for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(t[i], expected[i], 1e-6) << i;
    }
  }
}

double Bezier(const double *p, double t) {
  const double u = 1 - t;
  return u * u * u * p[0] + 3 * u * u * t * p[1] + 3 * u * t * t * p[2] + t * t * t * p[3];
}

TEST(EevgCurve, BreakAtAParameter) {
  const int32_t line[4] = {0, 300, 600, 900};
  int32_t out[7];
  CVBreak(line, 0.5, out);
  const int32_t expected[7] = {0, 150, 300, 450, 600, 750, 900};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(out[i], expected[i], 1) << i;

  for (double t : {0.0, 0.3, 0.5, 0.9, 1.0}) {
    double p[7] = {0, 10, -5, 20};
    const double original[4] = {0, 10, -5, 20};
    CVBreakD(p, t, p); // in place
    for (double u : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      EXPECT_NEAR(Bezier(p, u), Bezier(original, t * u), 1e-5) << t << " " << u;
      EXPECT_NEAR(Bezier(p + 3, u), Bezier(original, t + (1 - t) * u), 1e-5) << t << " " << u;
    }
  }
}

TEST(EevgCurve, CutWithASegment) {
  const double px[4] = {0, 10, 20, 30}, py[4] = {0, 0, 0, 0};
  double outX[13], outY[13];
  ASSERT_EQ(CVCut(15, -5, 15, 5, px, py, 2, outX, outY), 2);
  EXPECT_NEAR(outX[3], 15, 1e-6);
  EXPECT_NEAR(outY[3], 0, 1e-6);
  EXPECT_EQ(outX[0], 0);
  EXPECT_EQ(outX[6], 30);
  // The crossing (15, 0) lies outside the segment's widened box: the curve stays whole.
  ASSERT_EQ(CVCut(15, 10, 15, 20, px, py, 2, outX, outY), 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(outX[i], px[i]);
    EXPECT_EQ(outY[i], py[i]);
  }
  // Three crossings give four pieces meeting on the line, later crossings rescaled.
  const double wx[4] = {0, 10, 20, 30};
  double wyp[4];
  // Control points of y = 1000 (t - 0.2)(t - 0.5)(t - 0.8).
  wyp[0] = -80;
  wyp[1] = -80 + 660 / 3.0;
  wyp[2] = 2 * wyp[1] - wyp[0] + (-1500) / 3.0;
  wyp[3] = -80 + 660 - 1500 + 1000;
  ASSERT_EQ(CVCut(0, 0, 30, 0, wx, wyp, 2, outX, outY), 4);
  for (int piece = 1; piece < 4; ++piece) {
    EXPECT_NEAR(outY[3 * piece], 0, 0.01) << piece;
    EXPECT_NEAR(outX[3 * piece], 30 * (0.2 + 0.3 * (piece - 1)), 0.01) << piece;
  }
}

TEST(EevgCurve, NullArraysWriteNothingAndCountNothing) {
  const int32_t pi[4] = {0, 3, 6, 9};
  const double pd[4] = {0, 3, 6, 9};
  int32_t ci[7] = {7, 7, 7, 7, 7, 7, 7};
  double cd[13] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  CVBezierToPoly(nullptr, ci);
  CVBezierToPoly(pi, nullptr);
  CVBezierToPolyD(nullptr, cd);
  CVBezierToPolyD(pd, nullptr);
  EXPECT_EQ(CVPolyDerivative(3, nullptr, ci), 0);
  EXPECT_EQ(CVPolyDerivative(3, pi, nullptr), 0);
  CVPolyDerivativeD(3, nullptr, cd);
  CVPolyDerivativeD(3, pd, nullptr);
  EXPECT_EQ(CVQuadRoot(nullptr, cd), 0);
  EXPECT_EQ(CVQuadRoot(pi, nullptr), 0);
  EXPECT_EQ(CVQuadRootD(nullptr, cd), 0);
  EXPECT_EQ(CVQuadRootD(pd, nullptr), 0);
  EXPECT_EQ(CVFindCuts(0, 0, 1, 1, nullptr, pd, cd), 0);
  EXPECT_EQ(CVFindCuts(0, 0, 1, 1, pd, nullptr, cd), 0);
  EXPECT_EQ(CVFindCuts(0, 0, 1, 1, pd, pd, nullptr), 0);
  CVBreak(nullptr, 0.5, ci);
  CVBreak(pi, 0.5, nullptr);
  CVBreakD(nullptr, 0.5, cd);
  CVBreakD(pd, 0.5, nullptr);
  double other[13] = {};
  EXPECT_EQ(CVCut(0, 0, 1, 1, nullptr, pd, 0, cd, other), 0);
  EXPECT_EQ(CVCut(0, 0, 1, 1, pd, pd, 0, nullptr, other), 0);
  EXPECT_EQ(CVCut(0, 0, 1, 1, pd, pd, 0, cd, nullptr), 0);
  for (int32_t v : ci) EXPECT_EQ(v, 7);
  for (double v : cd) EXPECT_EQ(v, 7);
}

TEST(EevgCurve, PointInRectangle) {
  const struct {
    double x, y;
    int32_t inside;
  } cases[] = {{5, 5, 1}, {0, 0, 1}, {10, 10, 1}, {0, 10, 1}, {-0.001, 5, 0}, {5, 10.001, 0}};
  for (const auto &test : cases) EXPECT_EQ(UTPointInRect(test.x, test.y, 0, 0, 10, 10), test.inside);
}

// ---- the flattener ----

struct Part {
  std::vector<int32_t> points; // what the part holds before the curve
  std::vector<int32_t> Flatten(Eevg_Drawing *drawing, const std::vector<int32_t> &curve,
                               Eerr_ErrorReport **err, int32_t flatness = 2) {
    const int32_t count = static_cast<int32_t>(points.size() / 2);
    int32_t capacity = count;
    int32_t *buffer = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t) * 2 * (count ? count : 1)));
    std::copy(points.begin(), points.end(), buffer);
    int32_t pointCount = count;
    const int32_t starts[1] = {0};
    const int32_t status =
        eevg_CVPoly(&drawing->curve, curve[0], curve[1], curve[2], curve[3], curve[4], curve[5], curve[6],
                    curve[7], flatness, &capacity, &buffer, &pointCount, starts, 1, err);
    std::vector<int32_t> result(buffer, buffer + 2 * pointCount);
    emsc_HeapFree(buffer);
    if (status != 0) result.clear();
    return result;
  }
};

double DistanceToPolyline(const std::vector<int32_t> &pts, double x, double y) {
  double best = std::numeric_limits<double>::infinity();
  for (size_t i = 0; i + 3 < pts.size(); i += 2) {
    const double ax = pts[i], ay = pts[i + 1], bx = pts[i + 2], by = pts[i + 3];
    const double vx = bx - ax, vy = by - ay, len = vx * vx + vy * vy;
    double u = len > 0 ? ((x - ax) * vx + (y - ay) * vy) / len : 0;
    u = std::clamp(u, 0.0, 1.0);
    best = std::min(best, std::hypot(ax + u * vx - x, ay + u * vy - y));
  }
  return best;
}

class EevgCVPoly : public ::testing::Test {
 protected:
  Canvas canvas{64, 64};
  RasterDrawing drawing{canvas};
};

TEST_F(EevgCVPoly, StraightAndDegenerateCurves) {
  ErrorSlot err;
  const struct {
    std::vector<int32_t> before, curve, after;
  } cases[] = {
      // A flat curve adds just its end point; coincident points add nothing.
      {{0, 0}, {0, 0, 10, 0, 20, 0, 30, 0}, {0, 0, 30, 0}},
      {{7, 7}, {7, 7, 7, 7, 7, 7, 7, 7}, {7, 7}},
      // Going on in the same direction replaces the last point.
      {{0, 0, 10, 0}, {10, 0, 13, 0, 16, 0, 20, 0}, {0, 0, 20, 0}},
      // Turning back keeps the turning point.
      {{0, 0, 10, 0}, {10, 0, 8, 0, 6, 0, 5, 0}, {0, 0, 10, 0, 5, 0}},
      // The part's start point is never replaced, whatever the direction of the first step.
      {{0, 0}, {0, 0, 32000, 1, 32000, 1, 64000, 2}, {0, 0, 64000, 2}},
  };
  for (const auto &test : cases) {
    Part part{test.before};
    EXPECT_EQ(part.Flatten(drawing.get(), test.curve, &err), test.after) << Chain(err.get());
  }
}

// A curve met again up to a translation is taken from the drawing's memos: the points must be
// those a drawing meeting it first makes, whatever the part held before it.
TEST_F(EevgCVPoly, CurvesMetAgainGiveTheSamePoints) {
  std::mt19937 random(4);
  std::uniform_int_distribution<int32_t> small(-60, 60), large(-4000, 4000), shift(-50000, 50000);
  ErrorSlot err;
  for (int k = 0; k < 300; ++k) {
    std::vector<int32_t> curve(8);
    for (int32_t &v : curve) v = k % 4 == 3 ? large(random) : small(random);
    const int32_t dx = shift(random), dy = shift(random);
    std::vector<int32_t> moved = curve;
    for (size_t i = 0; i < 8; ++i) moved[i] += i % 2 ? dy : dx;
    // Before the curve: its start alone, or a point leading into it (in line with its first
    // piece for some).
    auto before = [&](const std::vector<int32_t> &c) {
      if (k % 3 == 0) return std::vector<int32_t>{c[0], c[1]};
      if (k % 3 == 1) return std::vector<int32_t>{c[0] - 5, c[1], c[0], c[1]};
      return std::vector<int32_t>{2 * c[0] - c[2], 2 * c[1] - c[3], c[0], c[1]};
    };
    const int32_t flatness = 2 + k % 5;
    Canvas fresh(8, 8), again(8, 8);
    RasterDrawing first(fresh), second(again);
    Part one{before(moved)}, other{before(curve)}, same{before(moved)};
    const std::vector<int32_t> expected = one.Flatten(first.get(), moved, &err, flatness);
    ASSERT_FALSE(expected.empty()) << Chain(err.get());
    other.Flatten(second.get(), curve, &err, flatness);
    EXPECT_EQ(same.Flatten(second.get(), moved, &err, flatness), expected) << k;
  }
}

// A memo keeps a curve's ends merged as they go into a part after its first ends: a curve met again
// gives the points it gives without memos whatever the part held before it where it was made and
// where it is met (a part just begun, empty or ending on the curve's start, on its first end or
// elsewhere; a part of one point; a point leading into the curve, in line with its first leg).
TEST_F(EevgCVPoly, CurvesMetAgainInAnotherPartGiveTheSamePoints) {
  std::mt19937 random(9);
  std::uniform_int_distribution<int32_t> small(-40, 40), large(-3000, 3000), shift(-20000, 20000);
  ErrorSlot err;
  // The points before the curve and whether they are the curve's part (else a part just begun).
  struct Before {
    std::vector<int32_t> points;
    bool inPart;
  };
  auto contexts = [&](const std::vector<int32_t> &c, int32_t firstX, int32_t firstY) {
    return std::vector<Before>{{{}, false},
                               {{c[0], c[1]}, false},
                               {{firstX, firstY}, false},
                               {{c[0] + 7, c[1] - 2}, false},
                               {{c[0], c[1]}, true},
                               {{c[0] - 3, c[1], c[0], c[1]}, true},
                               {{2 * c[0] - c[2], 2 * c[1] - c[3], c[0], c[1]}, true}};
  };
  auto flatten = [&](const std::vector<int32_t> &c, const Before &before, bool memos, int32_t flatness) {
    std::vector<int32_t> points = before.points;
    int32_t count = static_cast<int32_t>(points.size() / 2), capacity = std::max(count, 1);
    auto *buffer = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t) * 2 * capacity));
    std::copy(points.begin(), points.end(), buffer);
    const int32_t starts[1] = {0};
    const int32_t *partStarts = before.inPart ? starts : nullptr;
    const int32_t part = before.inPart ? 1 : 0;
    const int32_t status =
        memos ? eevg_CVPoly(&drawing->curve, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], flatness, &capacity,
                            &buffer, &count, partStarts, part, &err)
              : FlattenUnmemoised(&drawing->curve, c.data(), flatness, &capacity, &buffer, &count, partStarts, part, &err);
    points.assign(buffer, buffer + 2 * count);
    emsc_HeapFree(buffer);
    EXPECT_EQ(status, 0) << Chain(err.get());
    return points;
  };
  for (int k = 0; k < 200; ++k) {
    std::vector<int32_t> curve(8);
    for (int32_t &v : curve) v = k % 4 == 3 ? large(random) : small(random);
    // Nearly straight curves: runs of ends going on in one direction.
    if (k % 5 == 1) curve[3] = curve[1] + small(random) / 8, curve[5] = curve[1], curve[7] = curve[1] + 1;
    const int32_t flatness = 2 + k % 3;
    const size_t kinds = contexts(curve, 0, 0).size();
    for (size_t made = 0; made < kinds; ++made) {
      for (size_t met = 0; met < kinds; ++met) {
        // Each time elsewhere: the memos hold curves up to a translation.
        std::vector<int32_t> there = curve, here = curve;
        const int32_t ax = shift(random), ay = shift(random), bx = shift(random), by = shift(random);
        for (size_t i = 0; i < 8; ++i) there[i] += i % 2 ? ay : ax, here[i] += i % 2 ? by : bx;
        const std::vector<int32_t> alone = flatten(there, Before{{}, false}, false, flatness);
        const std::vector<int32_t> first = flatten(here, Before{{}, false}, false, flatness);
        ASSERT_FALSE(alone.empty());
        ASSERT_FALSE(first.empty());
        const Before a = contexts(there, alone[0], alone[1])[made], b = contexts(here, first[0], first[1])[met];
        ASSERT_EQ(flatten(there, a, true, flatness), flatten(there, a, false, flatness)) << k << " made " << made;
        ASSERT_EQ(flatten(here, b, true, flatness), flatten(here, b, false, flatness))
            << k << " made " << made << " met " << met;
      }
    }
  }
}

// A drawing whose memos keep missing moves them to a larger table of its own: curves met before
// the move and again after it, curves first met after it, and all of them again moved elsewhere
// give the points the flattener makes without memos.
TEST_F(EevgCVPoly, CurvesMetAgainAfterTheMemosGrowGiveTheSamePoints) {
  std::mt19937 random(6);
  std::uniform_int_distribution<int32_t> small(-40, 40), shift(-30000, 30000);
  ErrorSlot err;
  // Small curves (they may take the whole table), nearly all of them different.
  std::vector<std::vector<int32_t>> curves(kCurveMissesBeforeMore + 3000, std::vector<int32_t>(8));
  for (auto &curve : curves)
    for (int32_t &v : curve) v = small(random);
  auto flatten = [&](const std::vector<int32_t> &c, bool memos) {
    int32_t capacity = 1, count = 1;
    auto *buffer = static_cast<int32_t *>(emsc_HeapMalloc(2 * sizeof(int32_t)));
    buffer[0] = c[0], buffer[1] = c[1];
    const int32_t starts[1] = {0};
    const int32_t status =
        memos ? eevg_CVPoly(&drawing->curve, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 2, &capacity, &buffer,
                            &count, starts, 1, &err)
              : FlattenUnmemoised(&drawing->curve, c.data(), 2, &capacity, &buffer, &count, starts, 1, &err);
    std::vector<int32_t> points(buffer, buffer + 2 * count);
    emsc_HeapFree(buffer);
    EXPECT_EQ(status, 0) << Chain(err.get());
    return points;
  };
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < curves.size(); ++k) {
      std::vector<int32_t> c = curves[k];
      if (round == 2) {
        const int32_t dx = shift(random), dy = shift(random);
        for (size_t i = 0; i < 8; ++i) c[i] += i % 2 ? dy : dx;
      }
      ASSERT_EQ(flatten(c, true), flatten(c, false)) << "round " << round << ", curve " << k;
    }
    // (The first round's misses have moved the memos.)
    ASSERT_NE(drawing->curve.curveMoreMemos, nullptr);
  }
}

TEST_F(EevgCVPoly, QuarterCircleWithinTheFlatness) {
  ErrorSlot err;
  const double k = 0.5522848;
  for (int32_t r : {8, 800, 80000, 100000000}) {
    const int32_t a = static_cast<int32_t>(r * k);
    Part part{{r, 0}};
    const std::vector<int32_t> pts = part.Flatten(drawing.get(), {r, 0, r, a, a, r, 0, r}, &err);
    ASSERT_GE(pts.size(), 4u) << Chain(err.get());
    EXPECT_EQ(pts[pts.size() - 2], 0);
    EXPECT_EQ(pts.back(), r);
    const double px[4] = {double(r), double(r), double(a), 0}, py[4] = {0, double(a), double(r), double(r)};
    for (int i = 0; i <= 200; ++i) {
      const double t = i / 200.0;
      EXPECT_LE(DistanceToPolyline(pts, Bezier(px, t), Bezier(py, t)), 1.5) << r << " at " << t;
    }
  }
}

TEST_F(EevgCVPoly, ClosedLoopIsSubdivided) {
  ErrorSlot err;
  Part part{{0, 0}};
  const std::vector<int32_t> pts = part.Flatten(drawing.get(), {0, 0, 800, 800, -800, 800, 0, 0}, &err);
  ASSERT_GT(pts.size(), 8u) << Chain(err.get());
  EXPECT_EQ(pts[pts.size() - 2], 0);
  EXPECT_EQ(pts.back(), 0);
  int32_t top = 0;
  for (size_t i = 1; i < pts.size(); i += 2) top = std::max(top, pts[i]);
  EXPECT_NEAR(top, 600, 2); // the loop's highest point: 3/4 of the control height
}

TEST_F(EevgCVPoly, ExtremeCoordinatesDoNotWrap) {
  ErrorSlot err;
  const int32_t lo = INT32_MIN, hi = INT32_MAX;
  const std::vector<std::vector<int32_t>> curves = {
      {lo, lo, hi, lo, lo, hi, hi, hi}, {hi, hi, lo, lo, hi, lo, lo, hi}, {lo, 0, 0, hi, 0, lo, hi, 0}};
  for (const auto &curve : curves) {
    Part part{{curve[0], curve[1]}};
    const std::vector<int32_t> pts = part.Flatten(drawing.get(), curve, &err);
    ASSERT_GE(pts.size(), 4u) << Chain(err.get());
    EXPECT_EQ(pts[pts.size() - 2], curve[6]);
    EXPECT_EQ(pts.back(), curve[7]);
    // Every point lies within the control points' hull box.
    for (size_t i = 0; i < pts.size(); i += 2) {
      EXPECT_GE(int64_t(pts[i]), int64_t(std::min({curve[0], curve[2], curve[4], curve[6]})));
      EXPECT_LE(int64_t(pts[i]), int64_t(std::max({curve[0], curve[2], curve[4], curve[6]})));
    }
  }
}

TEST_F(EevgCVPoly, GrowsThePointArrayAndReportsWhenItCannot) {
  const std::vector<int32_t> curve = {0, 0, 4000000, 0, 4000000, 4000000, 0, 4000000};
  ErrorSlot err;
  Part part{{0, 0}};
  const size_t needed = part.Flatten(drawing.get(), curve, &err).size() / 2;
  ASSERT_GT(needed, 2u) << Chain(err.get());
  const int64_t live = emsc_TestLiveBlocks();
  {
    // The part's own array is the first allocation; its first growth fails.
    taviron::testing::FailAllocation fail(2);
    EXPECT_TRUE(part.Flatten(drawing.get(), curve, &err).empty());
    EXPECT_TRUE(Reported(err.get(), "eevg_CVPoly", 1, "Polygon Overflow")) << Chain(err.get());
  }
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}


// Random curves, from small to the whole 32-bit range, with doubles that are no numbers at all:
// nothing crashes, the flattened points stay in the control points' box and end on the end point.
TEST_F(EevgCVPoly, RandomAndExtremeInputNeverEscapes) {
  std::mt19937 random(8);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0};
  ErrorSlot err;
  for (int round = 0; round < 300; ++round) {
    const int bits = 1 + round % 32;
    std::uniform_int_distribution<int64_t> coordinate(-(int64_t(1) << (bits - 1)), (int64_t(1) << (bits - 1)) - 1);
    std::vector<int32_t> curve(8);
    for (auto &value : curve) value = static_cast<int32_t>(coordinate(random));
    if (round % 7 == 0) { curve[6] = curve[0]; curve[7] = curve[1]; }
    Part part{{curve[0], curve[1]}};
    const std::vector<int32_t> pts = part.Flatten(drawing.get(), curve, &err, round % 5 * 3);
    ASSERT_FALSE(pts.empty()) << Chain(err.get());
    EXPECT_EQ(pts[pts.size() - 2], curve[6]);
    EXPECT_EQ(pts.back(), curve[7]);
    for (size_t i = 0; i < pts.size(); i += 2) {
      ASSERT_GE(pts[i], std::min({curve[0], curve[2], curve[4], curve[6]}));
      ASSERT_LE(pts[i], std::max({curve[0], curve[2], curve[4], curve[6]}));
      ASSERT_GE(pts[i + 1], std::min({curve[1], curve[3], curve[5], curve[7]}));
      ASSERT_LE(pts[i + 1], std::max({curve[1], curve[3], curve[5], curve[7]}));
    }

    // The double routines on the same values, some of them replaced by specials.
    double px[4], py[4], line[4];
    std::uniform_int_distribution<int> pick(0, 9);
    for (int i = 0; i < 4; ++i) {
      px[i] = pick(random) == 0 ? specials[pick(random) % 6] : curve[2 * i];
      py[i] = pick(random) == 0 ? specials[pick(random) % 6] : curve[2 * i + 1];
      line[i] = pick(random) == 0 ? specials[pick(random) % 6] : static_cast<double>(coordinate(random));
    }
    double outX[13], outY[13], t[3];
    const int32_t pieces = CVCut(line[0], line[1], line[2], line[3], px, py, 2, outX, outY);
    EXPECT_GE(pieces, 1);
    EXPECT_LE(pieces, 4);
    double cx[4], cy[4];
    CVBezierToPolyD(px, cx);
    CVBezierToPolyD(py, cy);
    const int32_t cuts = CVFindCuts(line[0], line[1], line[2], line[3], cx, cy, t);
    for (int32_t i = 0; i < cuts; ++i) {
      EXPECT_GE(t[i], 0);
      EXPECT_LE(t[i], 1);
    }
    int32_t broken[7];
    CVBreak(curve.data(), px[1], broken);
  }
}

} // namespace

namespace {

// The flattener's rules written out plainly: the control points relative to their lowest corner,
// with the curve's extra precision bits (fewer for a curve too large to keep them in 32 bits),
// halved in integers with rounding, depth first and left first, until a piece lies within the
// flatness of its chord (128-bit products) or the stack is full; each piece's end is put, a point
// on the last one dropped, a point going on in the direction into the last one replacing it.
std::vector<int32_t> ReferenceFlatten(std::vector<int32_t> points, const int32_t *curve, int32_t flatness,
                                      int32_t shiftWanted, int32_t depth) {
  using Wide = __int128;
  const int64_t mx = std::min({curve[0], curve[2], curve[4], curve[6]});
  const int64_t my = std::min({curve[1], curve[3], curve[5], curve[7]});
  const int64_t span = std::max(std::max({curve[0], curve[2], curve[4], curve[6]}) - mx,
                                std::max({curve[1], curve[3], curve[5], curve[7]}) - my);
  int32_t shift = std::clamp(shiftWanted, 0, 8);
  while (shift > 0 && (span << shift) > static_cast<int64_t>(UINT32_MAX)) --shift;
  const Wide flat = std::max(flatness, 2);
  auto put = [&](int64_t x, int64_t y) {
    const size_t n = points.size() / 2;
    const int64_t dx = x - points[2 * n - 2], dy = y - points[2 * n - 1];
    if (dx == 0 && dy == 0) return;
    if (n >= 2) {
      const int64_t ldx = points[2 * n - 2] - int64_t{points[2 * n - 4]};
      const int64_t ldy = points[2 * n - 1] - int64_t{points[2 * n - 3]};
      if (Wide{dx} * ldy == Wide{dy} * ldx && Wide{dx} * ldx + Wide{dy} * ldy > 0) {
        points[2 * n - 2] = static_cast<int32_t>(x);
        points[2 * n - 1] = static_cast<int32_t>(y);
        return;
      }
    }
    points.push_back(static_cast<int32_t>(x));
    points.push_back(static_cast<int32_t>(y));
  };
  auto isFlat = [&](const uint64_t *c) {
    const Wide dx = Wide(c[6]) - Wide(c[0]), dy = Wide(c[7]) - Wide(c[1]);
    const Wide ax = Wide(c[2]) - Wide(c[0]), ay = Wide(c[3]) - Wide(c[1]);
    const Wide bx = Wide(c[4]) - Wide(c[0]), by = Wide(c[5]) - Wide(c[1]);
    auto size = [](Wide v) { return v < 0 ? -v : v; };
    if (dx == 0 && dy == 0) return 2 * std::max({size(ax), size(ay), size(bx), size(by)}) <= flat;
    const Wide limit = std::max(size(dx), size(dy)) * flat;
    return 2 * size(ay * dx - ax * dy) <= limit && 2 * size(by * dx - bx * dy) <= limit;
  };
  auto cut = [&](auto &self, const uint64_t *c, int32_t level) -> void {
    if (level >= depth || isFlat(c)) {
      put(mx + static_cast<int64_t>(c[6] >> shift), my + static_cast<int64_t>(c[7] >> shift));
      return;
    }
    uint64_t left[8], right[8];
    for (int axis = 0; axis < 2; ++axis) {
      const uint64_t p0 = c[axis], p1 = c[2 + axis], p2 = c[4 + axis], p3 = c[6 + axis];
      const uint64_t m = (p0 + 3 * p1 + 3 * p2 + p3 + 4) >> 3;
      left[axis] = p0;
      left[2 + axis] = (p0 + p1 + 1) >> 1;
      left[4 + axis] = (p0 + 2 * p1 + p2 + 2) >> 2;
      left[6 + axis] = right[axis] = m;
      right[2 + axis] = (p1 + 2 * p2 + p3 + 2) >> 2;
      right[4 + axis] = (p2 + p3 + 1) >> 1;
      right[6 + axis] = p3;
    }
    self(self, left, level + 1);
    self(self, right, level + 1);
  };
  uint64_t start[8];
  for (int i = 0; i < 8; ++i) start[i] = static_cast<uint64_t>(curve[i] - (i % 2 ? my : mx)) << shift;
  cut(cut, start, 1);
  return points;
}

// Curves of every size (quarters of ellipses as the shape calls make them, random ones from a few
// sub-pixels to the whole 32-bit range, closed loops, straight and degenerate ones), after a part
// of one point, or of a point leading into the curve, at several flatnesses: the flattener with
// and without its memos (a curve met twice) puts the points of the plain rules.
TEST_F(EevgCVPoly, PointsFollowThePlainRules) {
  std::mt19937 random(12);
  ErrorSlot err;
  const int32_t depth = std::clamp(drawing->curve.curveStackCapacity, 1, kCurveStackCapacity);
  for (int k = 0; k < 3000; ++k) {
    std::vector<int32_t> curve(8);
    if (k % 4 == 0) {
      // A quarter of an ellipse in sub-pixels.
      std::uniform_real_distribution<double> where(-5000, 40000), radius(0, 3000), angle(-7, 7);
      int32_t whole[24];
      eevg_ComputeEllipseCurve(where(random), where(random), radius(random), radius(random), angle(random), whole);
      const int32_t q = k / 4 % 4;
      for (int i = 0; i < 8; ++i) curve[i] = whole[(6 * q + i) % 24];
    } else {
      const int bits = 2 + k % 31;
      std::uniform_int_distribution<int64_t> coordinate(-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1);
      for (int32_t &v : curve) v = static_cast<int32_t>(coordinate(random));
      if (k % 9 == 1) curve[6] = curve[0], curve[7] = curve[1];
      if (k % 9 == 2) curve[2] = curve[4] = curve[6], curve[3] = curve[5] = curve[7];
    }
    const int32_t flatness = k % 7 == 0 ? 2 + k % 40 : 2;
    // Before the curve: its start alone, a point beside it, or one in line with its first leg.
    auto behind = [](int32_t a, int32_t b) {
      return static_cast<int32_t>(std::clamp<int64_t>(2 * int64_t{a} - b, INT32_MIN, INT32_MAX));
    };
    const std::vector<int32_t> before =
        k % 2 ? std::vector<int32_t>{curve[0], curve[1]}
        : k % 3 ? std::vector<int32_t>{curve[0] > 0 ? curve[0] - 3 : curve[0] + 3, curve[1], curve[0], curve[1]}
                : std::vector<int32_t>{behind(curve[0], curve[2]), behind(curve[1], curve[3]), curve[0], curve[1]};
    const std::vector<int32_t> expected =
        ReferenceFlatten(before, curve.data(), flatness, drawing->curve.curveShift, depth);
    for (int way = 0; way < 3; ++way) {
      // Through the memos (twice: made, then met again), and without them.
      std::vector<int32_t> points = before;
      int32_t count = static_cast<int32_t>(points.size() / 2), capacity = count;
      auto *buffer = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t) * points.size()));
      std::copy(points.begin(), points.end(), buffer);
      const int32_t starts[1] = {0};
      const int32_t status =
          way < 2 ? eevg_CVPoly(&drawing->curve, curve[0], curve[1], curve[2], curve[3], curve[4], curve[5], curve[6],
                                curve[7], flatness, &capacity, &buffer, &count, starts, 1, &err)
                  : FlattenUnmemoised(&drawing->curve, curve.data(), flatness, &capacity, &buffer, &count, starts, 1, &err);
      points.assign(buffer, buffer + 2 * count);
      emsc_HeapFree(buffer);
      ASSERT_EQ(status, 0) << Chain(err.get());
      ASSERT_EQ(points, expected) << "curve " << k << " way " << way;
    }
  }
}

} // namespace
