// Ellipse and arc curves: control points, quadrants and pieces, and flattening into the drawing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eevg_internal.h"
#include "taviron_testing.h"
#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using namespace taviron::graphics::testing;
using namespace taviron::testing;

constexpr double kPi = std::numbers::pi;

TEST(EevgEllipse, ControlPointsOfTheWholeEllipse) {
  // The curve is twelve points in 24 integers: each quarter has its start and two control points,
  // and the next quarter's start is its end. Control points lie 0.5523 of a radius from the axis:
  // 800 gives 441.8, cut to 441. In the turned case the control point (800, 220.9) becomes
  // (-220.9, 800) and is cut towards zero to -220.
  const struct {
    double cx, cy, rx, ry, rotation;
    std::vector<int32_t> firstQuarter;
    int32_t slack; // truncation of values a rounding away from an integer
  } cases[] = {
      {0, 0, 800, 800, 0, {800, 0, 800, 441, 441, 800, 0, 800}, 0},
      {0, 0, 100, 200, 0, {100, 0, 100, 110, 55, 200, 0, 200}, 0},
      {1000, 2000, 800, 800, 0, {1800, 2000, 1800, 2441, 1441, 2800, 1000, 2800}, 0},
      // A quarter turn carries (rx, 0) to (cx, cy + rx).
      {0, 0, 800, 400, kPi / 2, {0, 800, -220, 800, -400, 441, -400, 0}, 1},
  };
  for (const auto &test : cases) {
    int32_t out[24];
    eevg_ComputeEllipseCurve(test.cx, test.cy, test.rx, test.ry, test.rotation, out);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], test.firstQuarter[i], test.slack) << test.rx << " " << i;
  }
  // The quarters meet on the axes: points 3, 6 and 9.
  int32_t out[24];
  eevg_ComputeEllipseCurve(0, 0, 300, 200, 0, out);
  const int32_t axes[8] = {300, 0, 0, 200, -300, 0, 0, -200};
  // Point 3q starts at integer 6q, so q = 1 reads out[6] and out[7], the top of the ellipse at (0,
  // 200). The fourth quarter has no stored end; it closes on point 0.
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(out[6 * q], axes[2 * q]);
    EXPECT_EQ(out[6 * q + 1], axes[2 * q + 1]);
  }
}

TEST(EevgEllipse, DegenerateRadiiStayOnTheCentre) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  int32_t out[24];
  // With no radii, control points and ends fall together on the centre, so all twelve pairs have
  // to read (40, 50).
  eevg_ComputeEllipseCurve(40, 50, 0, 0, 0, out);
  for (int i = 0; i < 24; i += 2) {
    EXPECT_EQ(out[i], 40);
    EXPECT_EQ(out[i + 1], 50);
  }
  // A flat ellipse lies on its x axis.
  eevg_ComputeEllipseCurve(0, 0, 100, 0, 0, out);
  for (int i = 1; i < 24; i += 2) EXPECT_EQ(out[i], 0);
  // No number and no end: saturated or zero, never undefined.
  for (double bad : {nan, inf, 1e300}) {
    eevg_ComputeEllipseCurve(bad, 0, bad, 5, bad, out);
    // pieces starts at -1, a value the checks reject, so a call that returned without setting it
    // would be noticed. Five pieces need 3 * 5 + 1 = 16 points, which is exactly the 32 integers
    // of arc; a sixth piece would write past its end.
    int32_t arc[32], pieces = -1;
    eevg_ComputeEllipticalArcCurve(nullptr, 0, bad, 5, bad, 0, bad, bad, arc, &pieces);
    EXPECT_GE(pieces, 1);
    EXPECT_LE(pieces, 5);
  }
}

TEST(EevgEllipse, AnglesToQuadrants) {
  // Starts are brought into [0, 2 pi) and ends into (0, 2 pi], so the same angle can give
  // different answers: 0 is quadrant 0 as a start, but 2 pi in quadrant 3 as an end. NaN and
  // infinity are treated like 0 under the same rule.
  const struct {
    double angle;
    int32_t isStart;
    double normalised;
    int32_t quadrant;
  } cases[] = {
      {0, 1, 0, 0},
      {0, 0, 2 * kPi, 3},
      {kPi / 2, 1, kPi / 2, 1}, // a boundary starts the next quadrant ...
      {kPi / 2, 0, kPi / 2, 0}, // ... and ends the previous one
      {kPi, 0, kPi, 1},
      {5 * kPi, 1, kPi, 2},
      {-kPi / 2, 1, 3 * kPi / 2, 3},
      {2 * kPi, 1, 0, 0},
      {-2 * kPi, 0, 2 * kPi, 3},
      {7 * kPi / 4, 0, 7 * kPi / 4, 3},
      {std::numeric_limits<double>::quiet_NaN(), 1, 0, 0},
      {std::numeric_limits<double>::infinity(), 0, 2 * kPi, 3},
  };
  for (const auto &test : cases) {
    // The function writes the normalised angle back through its pointer, so it gets a copy of the
    // table's value.
    double angle = test.angle;
    EXPECT_EQ(eevg_AngleToQuadrant(&angle, test.isStart), test.quadrant) << test.angle;
    EXPECT_NEAR(angle, test.normalised, 1e-12) << test.angle;
  }
  EXPECT_DOUBLE_EQ(static_cast<double>(eevg_Distance(0, 0, 3, -4)), 5);
  // The two x values are 2^32 - 1 apart, which does not fit in 32 bits. The difference has to be
  // taken in a wider type, or this distance would wrap.
  EXPECT_DOUBLE_EQ(static_cast<double>(eevg_Distance(INT32_MIN, 0, INT32_MAX, 0)), 4294967295.0);
}

// The polar angle in the ellipse's own frame of a point of an unrotated ellipse at the origin.
double Polar(int32_t x, int32_t y) {
  // atan2 answers in the range from -pi to pi, so negative results are raised by a turn to match
  // the angles eevg_AngleToQuadrant gives. A point straight below the centre is -pi/2 and becomes
  // 3 pi / 2.
  const double a = std::atan2(double(y), double(x));
  return a < 0 ? a + 2 * kPi : a;
}

TEST(EevgEllipse, ArcPiecesAndEnds) {
  // An arc is cut at each quadrant boundary it crosses. From 3 pi / 4 to pi / 4 it passes through
  // quadrants 1, 2, 3 and 0, which is 4 pieces. From pi / 3 to pi / 6 it leaves quadrant 0 and
  // comes back into it, which is 5. Equal angles inside a quadrant give one piece without extent,
  // while 0 to 0 is a whole turn, because the end becomes 2 pi.
  const struct {
    double start, end;
    int32_t pieces;
  } cases[] = {
      {kPi / 4, 3 * kPi / 4, 2}, {3 * kPi / 4, kPi / 4, 4}, {kPi / 4, kPi / 4, 1},
      {0, 0, 4},                 {kPi / 3, kPi / 6, 5},     {0.3, 2.0, 2},
      {kPi / 2, kPi, 1},         {1.0, 1.2, 1},             {-kPi / 2, kPi / 2, 2},
  };
  // The second radius makes a true ellipse. There the ray at an angle meets the curve elsewhere
  // than the parametric point of the same angle, a difference a circle cannot show.
  for (double rx : {8000.0, 4000.0}) {
    const double ry = 8000;
    for (const auto &test : cases) {
      int32_t out[32], pieces = 0;
      eevg_ComputeEllipticalArcCurve(nullptr, 0, 0, rx, ry, 0, test.start, test.end, out, &pieces);
      ASSERT_EQ(pieces, test.pieces) << test.start << " " << test.end;
      // Neighbouring pieces share an end, so the points run from 0 to 3 * pieces and the last one
      // is the end of the arc.
      const int32_t last = 3 * pieces;
      double start = test.start, end = test.end;
      eevg_AngleToQuadrant(&start, 1);
      eevg_AngleToQuadrant(&end, 0);
      // The ends lie on the rays of the two angles and on the ellipse.
      for (const auto &[index, angle] : {std::pair{0, start}, std::pair{last, end}}) {
        const int32_t x = out[2 * index], y = out[2 * index + 1];
        const double polar = Polar(x, y);
        // The difference is taken modulo a turn: for a whole ellipse the normalised end is 2 pi
        // while Polar may return 0 for the same point, and a plain subtraction would report an
        // error of 6.28.
        EXPECT_NEAR(std::remainder(polar - angle, 2 * kPi), 0, 2e-3) << test.start << " " << test.end;
        // Dividing by the radii maps the ellipse to the unit circle, so one tolerance of a
        // thousandth serves both shapes.
        EXPECT_NEAR(std::hypot(x / rx, y / ry), 1, 1e-3) << test.start << " " << test.end;
      }
      // Each piece's end lies on the ellipse.
      for (int32_t i = 3; i <= last; i += 3)
        EXPECT_NEAR(std::hypot(out[2 * i] / rx, out[2 * i + 1] / ry), 1, 1e-3);
    }
  }
}

TEST(EevgEllipse, RotatedArcStartsOnTheTurnedRay) {
  int32_t out[32], pieces = 0;
  // The angles count from the ellipse's own x axis, which the rotation turns first. Angle 0
  // therefore points straight up from the centre, to (100, 200 + 8000), and pi / 2 points left, to
  // (100 - 8000, 200). With a single piece the end is point 3, in out[6] and out[7].
  eevg_ComputeEllipticalArcCurve(nullptr, 100, 200, 8000, 8000, kPi / 2, 0, kPi / 2, out, &pieces);
  ASSERT_EQ(pieces, 1);
  EXPECT_NEAR(out[0], 100, 1);
  EXPECT_NEAR(out[1], 8200, 1);
  EXPECT_NEAR(out[6], -7900, 1);
  EXPECT_NEAR(out[7], 200, 1);
}

class EevgEllipseFlatten : public ::testing::Test {
 protected:
  // canvas has to be declared before drawing, since members are built in declaration order and the
  // drawing is made from the canvas.
  Canvas canvas{64, 64};
  RasterDrawing drawing{canvas};
  // Copies out one part of the path. polygonStarts counts points while the array holds two
  // integers for each, hence the factor 2. The entry at part + 1 marks the end, so it must be
  // valid for the last part as well.
  std::vector<int32_t> PartPoints(int32_t part) {
    const int32_t *p = drawing->path.points;
    return std::vector<int32_t>(p + 2 * drawing->path.polygonStarts[part],
                                p + 2 * drawing->path.polygonStarts[part + 1]);
  }
};

TEST_F(EevgEllipseFlatten, EllipseBecomesAClosedPartOnTheCurve) {
  ErrorSlot err;
  for (double r : {8.0, 800.0, 40000.0}) {
    // Setting the counts to 0 empties the path but keeps its buffers, so each radius starts again
    // at part 0.
    drawing->path.pointCount = 0;
    drawing->path.polygonCount = 0;
    ASSERT_EQ(FlattenEllipse(drawing->path, drawing->curve, 100, 100, r, r / 2, 0.3, &err), 0)
        << Chain(err.get());
    ASSERT_EQ(drawing->path.polygonCount, 1);
    const std::vector<int32_t> pts = PartPoints(0);
    // Ten integers are five points, the least for a closed outline with one point at each quarter.
    // The first and last point must be identical, as the part itself has to be closed.
    ASSERT_GE(pts.size(), 10u);
    EXPECT_EQ(pts[0], pts[pts.size() - 2]);
    EXPECT_EQ(pts[1], pts.back());
    const double c = std::cos(0.3), s = std::sin(0.3);
    for (size_t i = 0; i < pts.size(); i += 2) {
      const double x = pts[i] - 100, y = pts[i + 1] - 100;
      // Turns the point back by 0.3 so that u and v lie along the ellipse's axes; dividing by the
      // semi-axes r and r / 2 then gives 1 on the curve. The tolerance shrinks with size, from
      // about 0.5 at r = 8 to 0.006 at r = 800, because an error of a few units weighs less on a
      // larger ellipse.
      const double u = x * c + y * s, v = -x * s + y * c;
      // On the ellipse within the flatness, the quarters' error and the truncation.
      const double radial = std::hypot(u / r, v / (r / 2));
      EXPECT_NEAR(radial, 1, 4.0 / r + 1e-3) << r << " point " << i / 2;
    }
  }
}

TEST_F(EevgEllipseFlatten, ArcBecomesAnOpenPartAfterThePrevious) {
  ErrorSlot err;
  drawing->path.pointCount = 0;
  drawing->path.polygonCount = 0;
  // An ellipse goes in first so that the arc has to be appended. Were it to overwrite the earlier
  // part or start at the wrong point, the count of 2 or the points of part 1 would be off.
  ASSERT_EQ(FlattenEllipse(drawing->path, drawing->curve, 0, 0, 800, 800, 0, &err), 0) << Chain(err.get());
  ASSERT_EQ(
      FlattenEllipticalArc(drawing->path, drawing->curve, 0, 0, 8000, 8000, 0, kPi / 4, 3 * kPi / 4, &err), 0)
      << Chain(err.get());
  ASSERT_EQ(drawing->path.polygonCount, 2);
  const std::vector<int32_t> pts = PartPoints(1);
  ASSERT_GE(pts.size(), 6u);
  // 8000 * cos(pi / 4) is 5656.85, so the arc runs from about (5657, 5657) to (-5657, 5657). The
  // last point is the arc's own end: the part has neither a closing point nor a line to the
  // centre.
  EXPECT_NEAR(pts[0], 5657, 2);
  EXPECT_NEAR(pts[1], 5657, 2);
  EXPECT_NEAR(pts[pts.size() - 2], -5657, 2);
  EXPECT_NEAR(pts.back(), 5657, 2);
  for (size_t i = 0; i < pts.size(); i += 2) EXPECT_NEAR(std::hypot(pts[i], pts[i + 1]), 8000, 4);
}

TEST_F(EevgEllipseFlatten, ZeroRadiiGiveOnePointPart) {
  ErrorSlot err;
  drawing->path.pointCount = 0;
  drawing->path.polygonCount = 0;
  ASSERT_EQ(FlattenEllipse(drawing->path, drawing->curve, 33, 44, 0, 0, 0, &err), 0) << Chain(err.get());
  // The ellipse still closes its part, so the centre appears twice. The arc is open and yields the
  // centre once.
  EXPECT_EQ(PartPoints(0), (std::vector<int32_t>{33, 44, 33, 44}));
  ASSERT_EQ(FlattenEllipticalArc(drawing->path, drawing->curve, 33, 44, 0, 0, 0, 1, 2, &err), 0)
      << Chain(err.get());
  EXPECT_EQ(PartPoints(1), (std::vector<int32_t>{33, 44}));
}

TEST_F(EevgEllipseFlatten, RunningOutOfMemoryLeavesTheBuffersAsTheyWere) {
  taviron::testing::SweepOptions options{.limit = 50};
  // An attempt that fails or succeeds may leave counts behind, so both are zeroed ahead of each
  // one. The checks for 0 after a failure then speak about that attempt alone.
  options.prepare = [&] { drawing->path.pointCount = drawing->path.polygonCount = 0; };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        if (FlattenEllipse(drawing->path, drawing->curve, 0, 0, 4e6, 3e6, 0, err) == 0) {
          // More than 1000 points are wanted because a drawing starts with room for 1000. Only
          // then does flattening have to enlarge the buffer, which is the step whose failure
          // matters here.
          EXPECT_GT(drawing->path.pointCount, 1000);
          return true;
        }
        EXPECT_EQ(drawing->path.polygonCount, 0);
        EXPECT_EQ(drawing->path.pointCount, 0);
        return false;
      },
      options);
}

// ---- Pictures of random ellipses and pies ------------------------------------------------------

// One random shape on a drawing of 96 x 80 pixels: centre, semi-axes and rotation in world units,
// the arc's start and end, the clip window's corners (world units) and a world window, which
// mirrors an axis in some cases.
struct RandomOval {
  double x, y, rx, ry, rotation, start, end;
  // Both arrays hold x and y of one corner, then x and y of the opposite one, in the order
  // eevg_World and eevg_SetClipWindow take them.
  double clip[4];
  double world[4];
  int32_t arcType;
};

// The cases drawn from a seeded generator (its raw words, the same on every library): centres
// inside and beyond the window, semi-axes from none (or negative) to wider than the drawing,
// turns and angles of several turns either way, arcs of nearly nothing to more than a turn.
std::vector<RandomOval> RandomOvals(int32_t count) {
  // Each case uses up a varying number of words, so adding, dropping or reordering a draw changes
  // all the cases after it and with them the expected tables. The raw words are scaled by hand
  // because the standard fixes the output of mt19937 but not that of the distribution classes.
  // Dividing by 2^32 gives values from 0 up to but not including 1.
  std::mt19937 words(20261213);
  auto unit = [&] { return static_cast<double>(words()) / 4294967296.0; };
  auto within = [&](double lo, double hi) { return lo + (hi - lo) * unit(); };
  std::vector<RandomOval> all;
  for (int32_t i = 0; i < count; ++i) {
    RandomOval o{};
    const bool beyond = words() % 4 == 0;
    o.x = beyond ? within(-20, 116) : within(4, 92);
    o.y = beyond ? within(-20, 100) : within(4, 76);
    const uint32_t kind = words() % 16;
    // One kind in sixteen has no x radius, one a negative radius, and one may reach 90, nearly the
    // full width of 96; kind 2 has no y radius. The others stay between 0.3 and 30.
    o.rx = kind == 0 ? 0 : kind == 1 ? -within(0.5, 20) : within(0.3, kind == 15 ? 90 : 30);
    o.ry = kind == 2 ? 0 : within(0.3, 30);
    o.rotation = within(-7, 7);
    o.start = within(-7, 7);
    const uint32_t sweep = words() % 4;
    // A quarter of the arcs are almost empty, a quarter run either way by up to 7 radians, and
    // half run forward by up to 6.3, slightly more than a full turn of 6.283.
    o.end = o.start + (sweep == 0 ? within(-0.05, 0.05) : sweep == 1 ? within(-7, 7) : within(0, 6.3));
    if (words() % 3 == 0) {
      // A window about the centre, partly beyond the drawing now and then.
      o.clip[0] = within(o.x - 30, o.x + 30), o.clip[1] = within(o.y - 30, o.y + 30);
      o.clip[2] = within(o.x - 30, o.x + 30), o.clip[3] = within(o.y - 30, o.y + 30);
    } else {
      o.clip[0] = 0, o.clip[1] = 0, o.clip[2] = 95, o.clip[3] = 79;
    }
    // Bit 0 swaps the x ends of the world window and bit 1 the y ends, so 3 mirrors both axes. The
    // ends are 95 and 79, one less than the pixel counts, which keeps one world unit to a pixel.
    const uint32_t mirror = words() % 4;
    o.world[0] = mirror & 1 ? 95 : 0, o.world[2] = mirror & 1 ? 0 : 95;
    o.world[1] = mirror & 2 ? 79 : 0, o.world[3] = mirror & 2 ? 0 : 79;
    o.arcType = words() % 4 == 0 ? EEVG_ARC_CHORD : EEVG_ARC_PIE;
    all.push_back(o);
  }
  return all;
}

uint64_t Fnv(uint64_t hash, int64_t value) {
  // This is the 64-bit FNV-1a step, applied to the eight bytes of the value from the lowest up.
  // Taking the bytes by shifts gives the same hash on machines of either byte order, and the cast
  // to unsigned gives negative coordinates a defined pattern. The result depends on the order of
  // the values, so swapping two of them shows.
  for (int i = 0; i < 8; ++i) hash = (hash ^ ((static_cast<uint64_t>(value) >> (8 * i)) & 0xff)) * 1099511628211u;
  return hash;
}

// A device that keeps the rings the renderer hands it (sub-pixel points) instead of filling them.
struct RingDevice {
  Canvas canvas{96, 80};
  uint64_t hash = 14695981039346656037u;
  RingDevice() {
    // The callback finds the hash through this pointer, so the object has to stay where it was
    // built; a copy would still report to the original.
    canvas.io.userData = this;
    canvas.io.putPolygon = [](void *user, Eevg_FillPattern *, int32_t count, const int32_t *starts,
                              const int32_t *points, Eerr_ErrorReport **) -> int32_t {
      auto *self = static_cast<RingDevice *>(user);
      self->hash = Fnv(self->hash, count);
      // starts[count] is the total number of points, and each has two coordinates. Two rings of 5
      // and 4 points have the starts 0, 5 and 9, so 18 numbers are folded in after the count.
      for (int32_t i = 0; i < 2 * starts[count]; ++i) self->hash = Fnv(self->hash, points[i]);
      return 1;
    };
  }
};

uint64_t PictureHash(const Canvas &canvas) {
  uint64_t hash = 14695981039346656037u;
  // The pixels go in as they lie in the canvas, with all five fields of each, so a change in
  // opacity or index alone also alters the hash.
  for (const Eevg_Color &p : canvas.pixels)
    for (int64_t v : {p.red, p.green, p.blue, p.index, p.opacity}) hash = Fnv(hash, v);
  return hash;
}

// What one shape gives: the pictures without and with anti-aliasing, and the rings handed to a
// device that fills polygons itself.
struct OvalPrints {
  uint64_t plain, smooth, rings;
};

OvalPrints DrawOval(const RandomOval &o, bool arc) {
  // One routine draws the shape for all three devices, so the three hashes differ only by what the
  // device offers and not by the input.
  auto draw = [&](Eevg_Drawing *drawing) {
    // The world comes first because the window's corners are in world units and are converted
    // through it. Neither call is given an error slot: a window that misses the device altogether
    // is refused, and the shape is then drawn with the window already in force.
    eevg_World(drawing, o.world[0], o.world[1], o.world[2], o.world[3], nullptr);
    const Eevg_Coord c1{o.clip[0], o.clip[1]}, c2{o.clip[2], o.clip[3]};
    eevg_SetClipWindow(drawing, &c1, &c2, nullptr);
    Eevg_Color colour{0, 200, 40, 20, 255};
    Eevg_FillPattern pattern{};
    pattern.color = &colour;
    // The first two fields switch the fill on and the outline off, which is why no line style is
    // needed. The colour, pattern and style are locals and only have to last until the draw call
    // returns.
    Eevg_FillStyle fill{1, 0, &pattern, nullptr};
    const Eevg_Coord centre{o.x, o.y};
    ErrorSlot err;
    const int32_t status =
        arc ? eevg_DrawEllipticalArc(drawing, &fill, &centre, o.rx, o.ry, o.rotation, o.start, o.end,
                                     o.arcType, &err)
            : eevg_DrawEllipse(drawing, &fill, &centre, o.rx, o.ry, o.rotation, &err);
    EXPECT_EQ(status, 0) << Chain(err.get());
  };
  OvalPrints prints{};
  {
    // Each print gets a canvas of its own, so no picture starts from the pixels of another. Here
    // putVector is the only callback added.
    Canvas canvas(96, 80);
    canvas.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(canvas);
    draw(drawing.get());
    prints.plain = PictureHash(canvas);
  }
  {
    Canvas canvas(96, 80);
    // The anti-aliased set-up needs both pixel callbacks or it is refused. They go into the canvas
    // before RasterDrawing is built from it, as the check is made at set-up.
    canvas.io.putVector = Canvas::PutVector;
    canvas.io.putPixel = Canvas::PutPixel;
    canvas.io.getPixel = Canvas::GetPixel;
    RasterDrawing drawing(canvas, 1);
    draw(drawing.get());
    prints.smooth = PictureHash(canvas);
  }
  {
    // The rings are hashed as handed over, ahead of any filling. When a case fails here as well as
    // in the pictures the outline itself has moved; when only the pictures fail, the filling is
    // the place to look.
    RingDevice device;
    RasterDrawing drawing(device.canvas);
    draw(drawing.get());
    prints.rings = device.hash;
  }
  return prints;
}

// The pictures and the outlines of random ellipses and pies, as this renderer made them when the
// table was written: a change to the curves, their flattening or the fill that moves a single
// point or pixel shows here.
TEST(EevgEllipse, RandomOvalsKeepTheirPicturesAndOutlines) {
  // Row i belongs to case i of RandomOvals, with the hashes in the order of OvalPrints: plain,
  // anti-aliased, rings. A hash tells that something changed, not what or by how much, so a
  // failing row has to be drawn to see the difference.
  static const OvalPrints kEllipses[] = {
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0xd694f82386c49cfau},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x780b3c7ef43e2f8du},
      {0x03d3edc027253345u, 0xe57cf9ba679e40b5u, 0xac416ab5fe8718a2u},
      {0xe6005d4a1c149945u, 0xdb6c143a2b5c51f0u, 0x55a3450938f5c5c1u},
      {0x0497b600418b272eu, 0x22443008cae23101u, 0x4d5d65e8ea3e4b8cu},
      {0x45c9a5be1d20c84eu, 0x8422a581de9012afu, 0xd865748771b0bd39u},
      {0x92698e8c22988cceu, 0x8e89b69cf627c17cu, 0x986045124b203b5fu},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0xf1ece71df40eb243u},
      {0x289e02e359632e85u, 0x703df671c96d2971u, 0x092c80f5855484e6u},
      {0x156ed4086987e325u, 0x60685c4176a3c8a7u, 0x61dbb8c7176b5cadu},
      {0xbbddefc741e37ea5u, 0xb4dba003da8f6e6fu, 0xecf203eeaf69554eu},
      {0x156ed4086987e325u, 0x2678ab6a47c18a97u, 0xfc1d4aab36b3c7e4u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x0c46a7269fd032e5u},
      {0x7059d2a290763505u, 0x4177dcb486cf6af9u, 0x2bee06c4b0357269u},
      {0x6ad01bebb57df725u, 0xaf91ab20880b7235u, 0x818edacf01707137u},
      {0x156ed4086987e325u, 0xa87774c8ee3b75e5u, 0x40b96f701ca09d74u},
      {0x12ecc861cb23316eu, 0x0812ef2a5b11f499u, 0x535721763987f534u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x1e094f4c53558df7u},
      {0x4b1bc1d799014bc5u, 0xeeafda216f2913eau, 0x44d91aea40c5f6f2u},
      {0x7070fe7b3545374eu, 0xd8429ae0d6c4bb26u, 0x6d6c8eaa1eb5fe77u},
      {0xc497cad1151ea5aeu, 0xecb26930d91b9dbeu, 0x5cadcc693cc44527u},
      {0x206725bf4f7f2845u, 0x16c319366a72cad2u, 0x9a7071ce07ff6689u},
      {0x2d5504c485d1a30eu, 0x41fe568f5e4b7ee1u, 0xc0a6c0fb1d209e3bu},
      {0xdf723bb28c7aa30eu, 0x460b31b5087a8dadu, 0x4a964e6c9eee4025u},
      {0xa3d499747a3433e5u, 0x87ae3b17b98178ccu, 0x376fef9dca834c92u},
      {0x2d457d54ed91314eu, 0xc82c133232bdf091u, 0x0122410fe4ac8e8du},
      {0xef74a7150dac8385u, 0xdd307663907730aau, 0xb141db69f05883e7u},
      {0xa09964cf5d02b8c5u, 0x230803530f735d85u, 0x19c2c6de5896d2f5u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x68af60418d162138u},
      {0x3026ebee0e46ccc5u, 0x537c996dccd96d15u, 0x0ea7dc7c25306293u},
      {0xd7e5aa8de8f1d265u, 0x227be7a71e8c437au, 0xc7040ddf15bba4dcu},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x4d05bb5da724b8adu},
      {0x0d9779023bf615ceu, 0x6126f673103afd91u, 0xa7fdcc8ff58ae8a9u},
      {0xe708dbc13dd0af0eu, 0x50d9c8dba5a8d093u, 0x2420ba90ff2b716au},
      {0x779646839b00942eu, 0x4ffdd71b837bad4fu, 0x93605eb24c00fb5du},
      {0x64ebc676b36ec125u, 0x8a4a4635b01e82c9u, 0x16b473084361be0au},
      {0x996bdf4d97c02eaeu, 0xe2b26e18c0928533u, 0xecdad52b7882e2f9u},
      {0x2d477538dad4c00eu, 0x2b4ba7dab040a556u, 0x2fcf1ac27cd818bdu},
      {0xd4d1979b308ee26eu, 0xd42bc15ba72a7263u, 0x225c0ed01f91dc5eu},
      {0xdf10900b0360e80eu, 0x47f6abf3b1517202u, 0x8740f1d823070f86u},
      {0xef33fcec0857d88eu, 0xdfc2c8d205e5b123u, 0x94475b09418a2423u},
      {0xe541f11d93c9ece5u, 0x00e614488424dbadu, 0x0a2049ae296479c1u},
      {0x3e0a058fa241aa65u, 0x73b0e1a685156135u, 0x494691717ce7b479u},
      {0x8cfbaaf5c948c20eu, 0x7bf6eda213a27b02u, 0xed5bc3277dce7328u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0xe6dabb22957cd0f6u},
      {0x696308ef4a3d7f05u, 0x858db28846e75a01u, 0xd808f45654b91497u},
      {0xcac7c766e238c605u, 0x663ceb4f9737c95fu, 0x57c9edf776d15d96u},
      {0x04f357220e5abea5u, 0xb1f0a6badcac2907u, 0x51b124e0c7183704u},
      {0x2800c8b6ab569045u, 0xf81cd96e2d9ed575u, 0x40055b99414c9ea1u},
      {0x156ed4086987e325u, 0x621b3077fa9b8c95u, 0x10c1bd23c3854069u},
      {0x6d74af7d1b9614a5u, 0x35be30b205943400u, 0x472b1767c635f092u},
      {0xa55c87db521a3b8eu, 0x3205e8a7fb094c3cu, 0x38401dcc7f2576a7u},
      {0x0b6f2261be65bcc5u, 0xe60164ac4c2d2584u, 0xf130067c40660464u},
      {0xcf1e2cd45db6f12eu, 0x294aec04c8868a39u, 0xc6ed477f1b037a77u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x9656bbd63e77ca91u},
      {0xa028b9e7d80d3b6eu, 0x3d5c7811b91b7d39u, 0xc43fe2f532ec2f14u},
      {0xf79c2e88f97543eeu, 0x130d2c67c08762fdu, 0x0c2bfd7d9120846du},
      {0x156ed4086987e325u, 0x8efc6b0ed54a5965u, 0x28e59805b64ce6f9u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x2db4158ce6b0b989u},
      {0x156ed4086987e325u, 0xbbf89e738ae4f815u, 0xd0b6b3f132190f0eu},
      {0x09819ccff16b3b6eu, 0xbf2b325f1227c8bau, 0xed75636092a78c52u},
      {0x156ed4086987e325u, 0x4ff6a0d56800abb7u, 0x35d52be80d6bd21eu},
      {0x8dd879f9186afcc5u, 0xfbce1ccbd4ee1310u, 0xcab6cde50a0bb325u},
      {0x91247a440516e86eu, 0x379caeab3666c287u, 0xc287ad700ecba2a0u},
  };
  // The same cases again, now drawn as pies or chords. Start, end and arc type matter only here;
  // centre, radii, rotation and both windows are shared with the row of the same number above.
  static const OvalPrints kArcs[] = {
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0xfffe5a05fdfe77f6u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x90a135f596896d29u},
      {0xdd2166b39a7eb76eu, 0x0e1970e3f5318892u, 0x1e0d03b654436c76u},
      {0x6af6012280e1f92eu, 0x41c2481817cea8bbu, 0x568da1e850e684f2u},
      {0xb9b93ca4c02b576eu, 0xa33fe6d756d00ffdu, 0x381ea73f8c867922u},
      {0x45c9a5be1d20c84eu, 0x689b7d518c68c20eu, 0xdd93c619a909298fu},
      {0x723c10b1df3682aeu, 0x44569be880261107u, 0x864fdeb34e004d60u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x56acf956c08f3b08u},
      {0x277c094c566dc2c5u, 0xfff700bb26718ea2u, 0x3cb0b68571b9d5f9u},
      {0x156ed4086987e325u, 0x60685c4176a3c8a7u, 0xd6b268fa2c20e1edu},
      {0xe92927e9652f4f45u, 0x70059be6daa439d8u, 0xd07f2e6c9e7b4a9bu},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x015667bbeddc0058u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x40b32348d6e18aeeu},
      {0x7059d2a290763505u, 0x51953fe616b7e5a7u, 0xff3673d46506b742u},
      {0x790921f4064cbf05u, 0x686146adc9860f07u, 0x3f92162924aa114cu},
      {0x156ed4086987e325u, 0xa87774c8ee3b75e5u, 0x98384f2ab39257cau},
      {0x28b03225126c606eu, 0x69271dc4b62f4fc1u, 0x0f47a40b2ae4a1b8u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x7a12f73e6ab1ffa3u},
      {0x785afdf899dd7beeu, 0x63b5b85941650c33u, 0xb460f720368596c2u},
      {0x7070fe7b3545374eu, 0x13775ace01757d08u, 0x4a4afd42b2122142u},
      {0x905e9fe868865e4eu, 0x15fd766d9ab270d0u, 0x9d60270f25b91cd0u},
      {0x4ea8ddd1c66e1eceu, 0x45537475b7bd02b3u, 0x6203b934a8752821u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x28cda40b8ea46b31u},
      {0x74e8589d5ec93625u, 0x573b3872afe43a97u, 0x877b982f91bb3b65u},
      {0xa3d499747a3433e5u, 0x87ae3b17b98178ccu, 0x376fef9dca834c92u},
      {0xca47bd82940217ceu, 0xd9a86a89590a54ebu, 0x630516f7c2cf1167u},
      {0x50c1ced650622c0eu, 0x7af5c5afb78c261fu, 0x6d42f4b84a2d6205u},
      {0x81364d4e03f0a16eu, 0xf4862f2d415c3a59u, 0xeaa8331c9e11fb1au},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0xff94f35ab7b5e228u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x622677875185029fu},
      {0xc4a377c0be36c9eeu, 0xf486d79b39027b27u, 0x4868624ca743e44fu},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x2e234f23aa55083fu},
      {0x156ed4086987e325u, 0x6b8b81165705e28cu, 0x4886f6b3cec058c0u},
      {0xe0cb40d162496265u, 0x204bac8664573b9au, 0x22e50b824c12b227u},
      {0x88eaf7bf7c7e3fe5u, 0x82207a31300809c1u, 0xab4343a1352a662eu},
      {0x64ebc676b36ec125u, 0x1d4a38c8448096f0u, 0x4a413b661211d454u},
      {0xb928c5c51bc0dbe5u, 0xbc714bccc6f4cb26u, 0x218d3c9ac264654eu},
      {0xc588ac1346c7fb05u, 0x0825928063e86abdu, 0x4678c09a25f571d1u},
      {0xfa65d4fdd2771eceu, 0x6488a042d427a769u, 0xdd8fad2d3d465f69u},
      {0xdf10900b0360e80eu, 0xf75f2278919dd8f5u, 0xd46f86aefeea3689u},
      {0xd89ace2f05f42aceu, 0xc6ca49479e3b7ecfu, 0xa0e8102247097259u},
      {0x302dd6677ba2af6eu, 0x34d0f19ab934f042u, 0xf1dcf9e5579d4e05u},
      {0x2b3afb58f540e78eu, 0x8843d8f4fd4638c8u, 0xde48ad63a09edabfu},
      {0x7a5a7268dbdd59c5u, 0x7da8eda8f6ae493au, 0x52257df0c6e33270u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x49d1fbb89a844e25u},
      {0xf3b61b3b90e9864eu, 0x8b759f2a39458921u, 0x85d69ed6f833947cu},
      {0xfd8dfcf95fc6db25u, 0xe5f0c7c7c1a7727cu, 0x9a57077bf68c9ffbu},
      {0x0a41306e4c115a8eu, 0x0ea3cc5ad6b93327u, 0xee39f0555b329862u},
      {0x2800c8b6ab569045u, 0xf81cd96e2d9ed575u, 0xe664660b32913a55u},
      {0x156ed4086987e325u, 0x621b3077fa9b8c95u, 0x6d5519436b9e8823u},
      {0x28ad9d6ac56580c5u, 0x1711d293cb1333bbu, 0x6e5c60b5382ab18au},
      {0x156ed4086987e325u, 0xe4eabd60cbfccc95u, 0xcf44f4237c67c3aau},
      {0xd7ba343cc6cdc4a5u, 0xc61e0ec30fb6af52u, 0x029e2565fc20a08fu},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0xcb62a047a7058c17u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x1c56501ebaf20707u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x259b317f9e105ef8u},
      {0xf79c2e88f97543eeu, 0x383a913c4eacde67u, 0x57f9b4b5b9080468u},
      {0x156ed4086987e325u, 0x8efc6b0ed54a5965u, 0x95fcbed5a59d87f3u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0xcfa2eec65fa125c8u},
      {0x156ed4086987e325u, 0x156ed4086987e325u, 0x2d7113bf1339ccdeu},
      {0x156ed4086987e325u, 0xeaf056f74b1e443du, 0xb49a8dbbad28bbd5u},
      {0x156ed4086987e325u, 0x4ff6a0d56800abb7u, 0xca4229c62bef7e7cu},
      {0x92f26a6358bebda5u, 0x55afb1e2bf69ac0bu, 0x0a94182b02d735edu},
      {0x4cb255bcdd881445u, 0xbbb7d7c653182894u, 0x6b33f00ba3d7bd4fu},
  };
  // The number of cases follows from the table. The generator produces them one after another from
  // a fixed seed, so rows appended at the end leave the earlier cases as they are.
  const std::vector<RandomOval> cases = RandomOvals(static_cast<int32_t>(std::size(kEllipses)));
  // One index runs through both tables, so a row added to only one of them must stop the build and
  // not lead to a read past the end.
  static_assert(std::size(kEllipses) == std::size(kArcs));
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const bool arc : {false, true}) {
      const OvalPrints got = DrawOval(cases[i], arc);
      const OvalPrints &expected = arc ? kArcs[i] : kEllipses[i];
      const std::string what = (arc ? "arc " : "ellipse ") + std::to_string(i);
      EXPECT_EQ(got.plain, expected.plain) << what << " without anti-aliasing";
      EXPECT_EQ(got.smooth, expected.smooth) << what << " anti-aliased";
      EXPECT_EQ(got.rings, expected.rings) << what << " rings";
    }
  }
}

// ---- The device calls of ellipses and pies ---------------------------------------------------------

// A device that paints a canvas and folds every call it gets, in order, into a hash: each run
// and line of putVector (its ends and colour), each putPixel (its place and colour) and each
// getPixel (its place).
struct CallDevice {
  // The canvas is smaller than the far shapes of the table, so much of what is asked for lies
  // beyond its edges and has to be clipped by the renderer.
  static constexpr int32_t kWidth = 64, kHeight = 48;
  Canvas canvas{kWidth, kHeight};
  uint64_t hash = 14695981039346656037u;

  CallDevice() {
    // As in RingDevice, the callbacks hold the address of this object, which therefore must not be
    // moved or copied while a drawing uses it.
    canvas.io.userData = this;
    canvas.io.putVector = [](void *user, const Eevg_Color *c, const double *a, const double *b,
                             Eerr_ErrorReport **) {
      auto *self = static_cast<CallDevice *>(user);
      // The call is folded in before anything is painted and with its ends as given, so a run
      // drawn from right to left hashes differently from the same run drawn left to right.
      self->Fold(1, c, {a[0], a[1], b[0], b[1]});
      // Only level runs are painted. A slanted line is recorded in the hash with its ends and
      // colour but leaves the canvas as it was.
      if (a[1] != b[1]) return;
      const auto from = static_cast<int32_t>(std::min(a[0], b[0]));
      const auto to = static_cast<int32_t>(std::max(a[0], b[0]));
      // The canvas has to be kept up to date because getPixel answers from it: an anti-aliased
      // edge drawn over an earlier run must read back that run's colour.
      for (int32_t x = from; x <= to; ++x) self->canvas.At(x, static_cast<int32_t>(a[1])) = *c;
    };
    canvas.io.putPixel = [](void *user, const Eevg_Color *c, const double *p, Eerr_ErrorReport **) {
      auto *self = static_cast<CallDevice *>(user);
      self->Fold(2, c, {p[0], p[1]});
      self->canvas.At(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1])) = *c;
    };
    canvas.io.getPixel = [](void *user, Eevg_Color *c, const double *p, Eerr_ErrorReport **) {
      auto *self = static_cast<CallDevice *>(user);
      // Reads are recorded too, without a colour. Reading a pixel once more than before, or at
      // another moment, thus changes the hash even if the final picture is the same.
      self->Fold(3, nullptr, {p[0], p[1]});
      *c = self->canvas.At(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]));
    };
  }
  void Fold(int64_t kind, const Eevg_Color *c, std::initializer_list<double> where) {
    // The kind goes in first, so a putPixel and a getPixel at the same place cannot be mistaken
    // for each other.
    hash = Fnv(hash, kind);
    for (double v : where) {
      // Every position is a whole pixel; one that is not shows as its bits.
      int64_t bits;
      // The bits of the double are folded in, not its integer part. A cast would turn both 3.0 and
      // 3.5 into 3 and hide a position that is off the pixel grid.
      std::memcpy(&bits, &v, sizeof bits);
      hash = Fnv(hash, bits);
    }
    // getPixel passes no colour. For the other calls the five fields follow the position, which
    // gives a pixel write a fixed length of kind, two coordinates and five colour values.
    if (c)
      for (int64_t v : {c->index, c->red, c->green, c->blue, c->opacity}) hash = Fnv(hash, v);
  }
};

// One shape of the table: an ellipse, or a pie from start to end; filled, outlined (a line
// width in pixels: 0 the thinnest line) or both.
struct CallCase {
  double x, y, rx, ry, rotation, start, end;
  bool pie, fill;
  double outline; // below 0: none
};

// The table: shapes with their centres inside and beyond the device, crossing its edges, of
// every size from none to far larger than the device, filled and outlined thin and wide; then
// the degenerate ones (no radius, a pie of no angle, of a whole turn and of more, radii of a
// million and a billion pixels).
std::vector<CallCase> CallCases() {
  // The seed differs from that of RandomOvals, and the same rule holds: each draw moves the
  // generator on, so the order of the statements below is part of the expected table.
  std::mt19937 words(20261214);
  auto unit = [&] { return static_cast<double>(words()) / 4294967296.0; };
  auto within = [&](double lo, double hi) { return lo + (hi - lo) * unit(); };
  std::vector<CallCase> all;
  for (int32_t i = 0; i < 48; ++i) {
    CallCase c{};
    const bool edge = words() % 3 == 0;
    c.x = edge ? within(-15, 79) : within(8, 56);
    c.y = edge ? within(-15, 63) : within(8, 40);
    // One shape in six may have semi-axes up to 80 pixels, more than the device's width of 64; the
    // rest stay within 24.
    const double most = words() % 6 == 0 ? 80 : 24;
    c.rx = within(0.3, most);
    c.ry = within(0.3, most);
    c.rotation = within(-7, 7);
    c.start = within(-7, 7);
    c.end = c.start + within(-7, 7);
    // Even rows are ellipses and odd rows pies, which gives 24 of each. The start and end are
    // drawn for ellipses as well, so both kinds use the generator alike.
    c.pie = i % 2 == 1;
    const uint32_t style = words() % 4;
    // Style 0 is a fill without outline, 1 a thin outline alone, 2 an outline alone of 3 to 12
    // pixels, and 3 a fill with a thin outline. Thin means a width of 0 or 1, chosen by one more
    // word.
    c.fill = style != 1 && style != 2;
    c.outline = style == 0 ? -1 : style == 2 ? within(3, 12) : words() % 2 ? 0 : 1;
    all.push_back(c);
  }
  const double turn = 2 * kPi;
  // Two kinds, three outlines and ten shapes make 60 fixed cases, which follow the 48 random ones
  // as rows 48 to 107. Ellipses fill rows 48 to 77 and pies the rest. Row 103, for example, is
  // pie, outline 5, shape 5 counted from 0: the pie of several turns.
  for (const bool pie : {false, true}) {
    for (const double outline : {-1.0, 0.0, 5.0}) {
      // An outline of -1 goes with a fill alone, 0 with the thinnest line alone, and 5 with both,
      // so no case is left with nothing to draw by its style.
      const bool fill = outline < 0 || outline > 4;
      all.push_back({30, 20, 0, 0, 0, 0, 1, pie, fill, outline});            // no radius
      all.push_back({30, 20, 12, 0, 0.4, 0.2, 2, pie, fill, outline});       // no height
      all.push_back({30, 20, 0, 9, 0.4, 0.2, 2, pie, fill, outline});        // no width
      // This row and the three after it differ only in their angles. Ellipses ignore those, so for
      // them all four rows must give the same calls; for pies they separate an empty arc, a whole
      // turn, several turns and a backward one.
      all.push_back({30, 20, 15, 9, 0.3, 1, 1, pie, fill, outline});         // no angle
      all.push_back({30, 20, 15, 9, 0.3, 0, turn, pie, fill, outline});      // a whole turn
      all.push_back({30, 20, 15, 9, 0.3, 1, 1 + 3 * turn, pie, fill, outline}); // several
      all.push_back({30, 20, 15, 9, 0.3, 2, 2 - turn, pie, fill, outline});  // backward
      // The centre lies a million pixels to the right, and the near edge of the ellipse comes back
      // to x = 30, so its outline crosses the device as an almost straight line. The pie opens to
      // the right, away from the device.
      all.push_back({1e6 + 30, 20, 1e6, 1e6, 0, -0.1, 0.1, pie, fill, outline});
      // A radius of 1e9 pixels is 8e9 sub-pixels, beyond a 32-bit integer, so the curve's points
      // cannot be held exactly. The centre is on the device, which keeps the tip of the pie in
      // view.
      all.push_back({30, 20, 1e9, 3e8, 0.7, 0.5, 2.5, pie, fill, outline});
      // The mirrored situation: the right edge of the ellipse reaches x = 20 from a centre a
      // million pixels to the left, while the pie from 3 to 3.5 radians points further left.
      all.push_back({-1e6, 24, 1e6 + 20, 5e5, 0, 3, 3.5, pie, fill, outline});
    }
  }
  return all;
}

// The calls of one shape on a device of its own, with or without anti-aliasing.
uint64_t DrawCalls(const CallCase &c, int32_t antiAlias) {
  // The device is declared before the drawing made from its canvas and so is destroyed after it;
  // any callback made while the drawing is torn down still finds a live object.
  CallDevice device;
  RasterDrawing drawing(device.canvas, antiAlias);
  Eevg_Color colour{0, 200, 40, 20, 255};
  Eevg_FillPattern pattern{};
  pattern.color = &colour;
  Eevg_Color lineColour{0, 20, 60, 200, 255};
  Eevg_LineStyle *line = eevg_LineStyleCreate(nullptr);
  eevg_LineCompositionCreate(1, &line->composition, nullptr);
  line->composition.data[0].color = eevg_ColorCreate(nullptr);
  *line->composition.data[0].color = lineColour;
  // In CallCase a negative outline means none, so it is raised to 0 here and does not reach the
  // line style as a width. Whether a line is drawn is decided by the second field of the fill
  // style below.
  line->composition.data[0].width = std::max(c.outline, 0.0);
  Eevg_FillStyle style{c.fill ? 1 : 0, c.outline >= 0 ? 1 : 0, &pattern, line};
  const Eevg_Coord centre{c.x, c.y};
  ErrorSlot err;
  const int32_t status =
      c.pie ? eevg_DrawEllipticalArc(drawing.get(), &style, &centre, c.rx, c.ry, c.rotation, c.start,
                                     c.end, EEVG_ARC_PIE, &err)
            : eevg_DrawEllipse(drawing.get(), &style, &centre, c.rx, c.ry, c.rotation, &err);
  EXPECT_EQ(status, 0) << Chain(err.get());
  // The fill style only points to the line style, so the line is released after the draw call and
  // by hand, as style has no clean-up of its own.
  eevg_LineStyleFree(&line);
  // A shape that causes no call at all returns the hash at its starting value, which is the
  // expected result for shapes entirely off the device.
  return device.hash;
}

// The calls a device gets for each shape of the table, without and with anti-aliasing, as this
// renderer made them when the table was written: a change to the outlines, the fill or the
// clipping that moves, adds, drops or reorders a single run or pixel shows here.
TEST(EevgEllipse, RandomOvalsKeepTheirDeviceCalls) {
  struct Expected {
    uint64_t plain, smooth;
  };
  // The rows follow the order in which CallCases builds its list, random cases first. A change to
  // that list, even a swap of two shapes, needs the matching change here.
  static const Expected kCalls[] = {
      {0x3baba8a6c6f83173u, 0x3ae77eda2ddd2f37u},
      {0x2a41921c2a4b2ce9u, 0x4f543eb5c2ea1257u},
      {0x47bcafca98a9f413u, 0xd6f44e4016d44df2u},
      {0x4c9b6b852a38059eu, 0x287cc9981a45f785u},
      {0xbe2cb9bf960e7fffu, 0x4fc284a94c20b590u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xa88a35641fdcdceeu, 0x91d5de80b19e9517u},
      {0x1a4cc4e2c331fd94u, 0xf596ab0005b0518bu},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0x6783abc490688ed1u, 0x424fb5c1d7504a64u},
      {0x65ead9dd4c8b7a3fu, 0xfe6696352af362c8u},
      {0x63819ae0838f9af9u, 0xa46c8b3a92d57901u},
      {0xcbf29ce484222325u, 0xbc74a6250a48037au},
      {0xf390e6ede4d12bbeu, 0x54fbcb868bfec508u},
      {0x41599544ab74de1au, 0x57cab83fe1d13a7au},
      {0x810cbbe6d4cd1265u, 0x2df21b063a05ddbcu},
      {0x87d2685d8bc33725u, 0x95f523b0463855bdu},
      {0x04df63c8470d117bu, 0x64586f711f8df0e9u},
      {0x99c36558bd50d7abu, 0x67f52275258d9263u},
      {0x419ee5398ff63a7bu, 0xfa448331fa723b1au},
      {0xf32db5730dac4645u, 0x245f4baa8e8449dfu},
      {0xfb869d99f59f2a2eu, 0x03131fabc4085754u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0x5273a0664807adfeu, 0x20719f7f7bf5a0edu},
      {0xee8b3333ceb001d5u, 0x1bf175083e32d3a5u},
      {0x2706b89824dd0fa8u, 0xc06f29f585de697du},
      {0x70f691f18499be60u, 0x3b1145d80142def2u},
      {0x64048807830324e6u, 0x96adb07eab9532f0u},
      {0xc2976d0f868d6188u, 0x8e92866babbc8c87u},
      {0x16858749d57f4c5eu, 0xe48800e1045374e2u},
      {0x5fc507955a812a2cu, 0x34fbcc77bb523c30u},
      {0x1606605acff43c45u, 0xac5907fc3451156du},
      {0x62293bb5d2f9e320u, 0x1dd0f9fb59c7b0deu},
      {0x443d7d14e6534dcfu, 0xad480bcca11dc426u},
      {0x7395809a43dbb034u, 0x67f4cd9b9042a0cfu},
      {0xd734d14c28bff925u, 0x96799ebb3ba314b3u},
      {0xc9e91d6467fe9335u, 0x41a62c3c5adc9788u},
      {0xa183389884876132u, 0x6362d74ebf3428f6u},
      {0xd20eba6e595fa422u, 0x65f2564f27e72987u},
      {0x6ff3548fa863adebu, 0x90e8d1a56f29cb66u},
      {0xabb729f90d4191bfu, 0x3078ed9161a67d18u},
      {0xd3a55b7dc189ac6au, 0x51138f333deed6dau},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xfeca7222e76a2f9cu, 0x304abf68b646fac9u},
      {0x4e6811e5d900f12bu, 0x202f93c6ac114523u},
      {0xa5323bcfcc96ab05u, 0x218a6490d107f2c3u},
      {0xd51617014725be13u, 0x644eee48dd45a219u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xcbf29ce484222325u, 0x6c9fa50a40184e85u},
      {0xcbf29ce484222325u, 0x57c1374459134fabu},
      {0xe01ef2eab5c1bcbfu, 0x47b1dc8fd5b9426au},
      {0xe01ef2eab5c1bcbfu, 0x47b1dc8fd5b9426au},
      {0xe01ef2eab5c1bcbfu, 0x47b1dc8fd5b9426au},
      {0xe01ef2eab5c1bcbfu, 0x47b1dc8fd5b9426au},
      {0x5efe33850a438271u, 0xba2260d1c4017979u},
      {0x4666792b73d5d8b9u, 0x4666792b73d5d8b9u},
      {0xef76516db5a3dfa5u, 0xa4d18ee4dca656eau},
      {0xf9d9e364fef96d9bu, 0xcbf29ce484222325u},
      {0x086f94afc9982bcbu, 0xacee603269fbcf95u},
      {0x78773b81b596ad4bu, 0x32f0d3e2453a5471u},
      {0xe9fef921ea35674bu, 0xbb64c870156da16eu},
      {0xe9fef921ea35674bu, 0xbb64c870156da16eu},
      {0xe9fef921ea35674bu, 0xbb64c870156da16eu},
      {0xe9fef921ea35674bu, 0xbb64c870156da16eu},
      {0x2e8b806f9f656964u, 0x0aea4bc602b43b2bu},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0x0e071ddc97d6a724u, 0x8054aae666a74f77u},
      {0xf9d9e364fef96d9bu, 0xcbf29ce484222325u},
      {0x086f94afc9982bcbu, 0xe6aa79654bd8de94u},
      {0x78773b81b596ad4bu, 0x28869661b4ea4e1cu},
      {0xe24660cc511378f1u, 0x134f96235c575dedu},
      {0xe24660cc511378f1u, 0x134f96235c575dedu},
      {0xe24660cc511378f1u, 0x134f96235c575dedu},
      {0xe24660cc511378f1u, 0x134f96235c575dedu},
      {0x4de4fba4346a0910u, 0xb3d3fe28e25c755du},
      {0x4666792b73d5d8b9u, 0x4666792b73d5d8b9u},
      {0x47f3a9d8de8756a4u, 0x45944a3d1fad8792u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xcbf29ce484222325u, 0x6c9fa50a40184e85u},
      {0xcbf29ce484222325u, 0x282ec94c0c0c0b0bu},
      {0xcbf29ce484222325u, 0x3faa5f2b737612d9u},
      {0xe01ef2eab5c1bcbfu, 0x47b1dc8fd5b9426au},
      {0xcbf29ce484222325u, 0x3faa5f2b737612d9u},
      {0xcbf29ce484222325u, 0x5192e9a99b39cb34u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xaa26d789895f1a7fu, 0x5c9bc3b0be7ef8ceu},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xbf2559ac2bfad4e5u, 0xcbf29ce484222325u},
      {0x2976d613d781f9f5u, 0xfbc54c9aa4fa1fe2u},
      {0xa4d5072b7c9e20e5u, 0x2a42f7ac629871d6u},
      {0xd5c07f4bb0b21e05u, 0xa39018f9107f5d2eu},
      {0xa7d1f1b746a4e995u, 0xf5e4b9eebedd4bd8u},
      {0xd5c07f4bb0b21e05u, 0xa39018f9107f5d2eu},
      {0x8e8b3e6b65263df5u, 0x635cbfac6bf725ccu},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xf71d2900960cb2aau, 0x395f58abee737be2u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0xbf2559ac2bfad4e5u, 0xcbf29ce484222325u},
      {0x2976d613d781f9f5u, 0x848dfe3e219dfbbcu},
      {0xa4d5072b7c9e20e5u, 0x4e79f93d7e6033b3u},
      {0xd5c07f4bb0b21e05u, 0xc6ffa01fd66a56ccu},
      {0xb933f27109f7a96fu, 0xc66abcf6f7f71616u},
      {0xd5c07f4bb0b21e05u, 0xc6ffa01fd66a56ccu},
      {0x8e8b3e6b65263df5u, 0xe098b4cd9b968ab8u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
      {0x70528474cd6b6ba0u, 0x8530795bbf8a1847u},
      {0xcbf29ce484222325u, 0xcbf29ce484222325u},
  };
  const std::vector<CallCase> cases = CallCases();
  // The length of the list is known only at run time, so this is an ASSERT and not a
  // static_assert. It must stop the test, since the loop indexes kCalls by the number of cases.
  ASSERT_EQ(cases.size(), std::size(kCalls));
  for (size_t i = 0; i < cases.size(); ++i) {
    // The kind and row number go into each message because the hashes alone do not tell which
    // shape failed.
    const std::string what = std::string(cases[i].pie ? "pie " : "ellipse ") + std::to_string(i);
    // Each call of DrawCalls builds a new device, so the plain and the anti-aliased run are
    // independent and one of them can fail without the other.
    EXPECT_EQ(DrawCalls(cases[i], 0), kCalls[i].plain) << what << " without anti-aliasing";
    EXPECT_EQ(DrawCalls(cases[i], 1), kCalls[i].smooth) << what << " anti-aliased";
  }
}

} // namespace
