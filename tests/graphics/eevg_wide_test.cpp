// Wide polygons: the geometric primitives, runs of segments, caps, joins within the mitre limit,
// clipping, narrow solid segments and running out of room.
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using namespace taviron::graphics::testing;
using namespace taviron::testing;

constexpr double kPi = 3.14159265358979323846;


// A ring is a flat list of alternating x and y. The i + 1 bound makes an empty ring simply return
// false and keeps a stray last value from being read as half a point.
bool HasPoint(const Ring &ring, int32_t x, int32_t y) {
  for (size_t i = 0; i + 1 < ring.size(); i += 2)
    if (ring[i] == x && ring[i + 1] == y) return true;
  return false;
}

// Spells out a ring in order, closing point included, so comparing two texts checks the corner
// order as well as the coordinates, and a mismatch prints both outlines readably.
std::string Text(const Ring &ring) {
  std::string text;
  for (size_t i = 0; i + 1 < ring.size(); i += 2)
    text += "(" + std::to_string(ring[i]) + "," + std::to_string(ring[i + 1]) + ")";
  return text;
}

TEST(EevgWide, DirectionsAndTurns) {
  struct Case {
    double y, x, angle;
  } directions[] = {
      {0, 0, 0},           {0.0005, -0.0005, 0}, {5, 0.0001, kPi / 2}, {-5, 0, 3 * kPi / 2},
      {1, 1, kPi / 4},     {-1, -1, 5 * kPi / 4}, {0, -3, kPi},        {NAN, 1, 0},
  };
  for (const Case &c : directions)
    EXPECT_NEAR(eevg_Zatan2(c.y, c.x), c.angle, 1e-12) << c.y << " " << c.x;

  // The result is not always the shorter way round. 0.1 and 6.0 are measured across zero, 0.1 +
  // 6.283 - 6.0 = 0.383, but 2 and 5.5 give 3.5 although the other way would be 2.783.
  struct Turn {
    double a, b, difference;
  } turns[] = {
      {1, 2, 1}, {0.1, 6.0, 0.1 + 2 * kPi - 6.0}, {2, 5.5, 3.5}, {0, kPi, kPi},
  };
  for (const Turn &t : turns) EXPECT_NEAR(eevg_AngleDifference(t.a, t.b), t.difference, 1e-12);
}

TEST(EevgWide, Intersections) {
  // Each line is a point followed by a direction: x, y, dx, dy for the first, then the same for
  // the second. In the last case y = 4 meets the line from the origin along (1, 2) at x = 2.
  struct Case {
    double l[8];
    int32_t x, y;
  } cases[] = {
      {{0, 5, 1, 0, 7, 0, 0, 1}, 7, 5},      // horizontal with vertical
      {{3, 0, 0, 2, 0, 9, 4, 0}, 3, 9},      // vertical with horizontal
      {{0, 0, 1, 1, 10, 0, -1, 1}, 5, 5},    // general slopes
      {{0, 0, 2, 1, 7, -100, 0, 1}, 7, 3},   // general with vertical: 3.5 truncated
      {{0, 4, 1, 0, 0, 0, 1, 2}, 2, 4},      // horizontal with general
  };
  for (const Case &c : cases) {
    // Starting from -1, which no case expects, shows that both outputs were really written.
    int32_t x = -1, y = -1;
    ErrorSlot err;
    EXPECT_EQ(eevg_Intersect(c.l[0], c.l[1], c.l[2], c.l[3], c.l[4], c.l[5], c.l[6], c.l[7], &x,
                             &y, &err),
              0);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  int32_t x = 1, y = 1;
  ErrorSlot err;
  // The directions (1, 2) and (2, 4) are multiples of each other. The call fails, yet x goes from
  // 1 to 0, so a caller that ignores the result sees zero and not its old value.
  EXPECT_EQ(eevg_Intersect(0, 0, 1, 2, 5, 5, 2, 4, &x, &y, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_Intersect", 1, "Can't intersect parallel lines"));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(eevg_Intersect(0, 0, 0, 0, 5, 5, 2, 4, &x, &y, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_Intersect", 2, "Can't intersect zero length line"));
  // Far beyond 32 bits: held at the ends.
  EXPECT_EQ(eevg_Intersect(0, 0, 1, 1e-12, 0, 1, 1, 0, &x, &y, &err), 0);
  // The line y = 1e-12 * x reaches y = 1 at x = 1e12, so the call succeeds with x at the largest
  // 32-bit value.
  EXPECT_EQ(x, INT32_MAX);
}

// The shift is made along one axis: in y when the line has an x component, in x when it is
// vertical. The left point stays on the left of the direction of travel, so reversing the
// direction swaps the sides: dx = 3 gives a left y above 10, dx = -3 one below it.
TEST(EevgWide, OffsetsAndCaps) {
  double l[2], r[2];
  eevg_OffsetLines(10, 10, 3, 4, 6, l, r); // s = 6 * 5/3 = 10
  EXPECT_DOUBLE_EQ(l[1], 20);
  EXPECT_DOUBLE_EQ(r[1], 0);
  eevg_OffsetLines(10, 10, -3, 0, 6, l, r);
  EXPECT_DOUBLE_EQ(l[1], 4);
  eevg_OffsetLines(10, 10, 0, 5, 6, l, r);
  EXPECT_DOUBLE_EQ(l[0], 4);
  EXPECT_DOUBLE_EQ(r[0], 16);
  eevg_OffsetLines(10, 10, 0, -5, 6, l, r);
  EXPECT_DOUBLE_EQ(l[0], 16);

  int32_t square[4];
  // Direction 0 points along +x, so both corners lie at 100 + 10 = 110, the left one (y = 110)
  // before the right one (y = 90).
  eevg_SquareCapPoints(100, 100, 0, 10, square);
  EXPECT_EQ(Ring(square, square + 4), (Ring{110, 110, 110, 90}));
  int32_t round[14];
  // Seven points describe two cubic curves sharing the tip (100, 110): from the left side (90,
  // 100) to the tip, then on to the right side (110, 100). The control points are cut to whole
  // numbers, about 94.5 becoming 94 and 105.5 becoming 105.
  eevg_RoundCapCurves(100, 100, kPi / 2, 10, round);
  EXPECT_EQ(Ring(round, round + 14),
            (Ring{90, 100, 90, 105, 94, 110, 100, 110, 105, 110, 110, 105, 110, 100}));
}

TEST(EevgWide, TurnLimitAndRuns) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  ErrorSlot err;
  ASSERT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), 4, 8, kRed, &err), 0);
  // Both widths checked here fit atan(32 / width): 32 / 8 = 4 and 32 / 80 = 0.4. Wider lines
  // therefore tolerate smaller turns before a run is broken.
  EXPECT_NEAR(drawing->wide.wideTurnLimit, std::atan(4.0), 1e-12);
  ASSERT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), 4, 80, kRed, &err), 0);
  EXPECT_NEAR(drawing->wide.wideTurnLimit, std::atan(0.4), 1e-12);
  // -32000 is the value the last x holds while no segment has been added; ending the polygon puts
  // it back.
  EXPECT_EQ(drawing->wide.wideLastX, -32000);

  // Collinear: the middle point is replaced.
  const int32_t a[4] = {100, 100, 200, 100}, b[4] = {200, 100, 300, 100};
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), a, &err), 0);
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), b, &err), 0);
  EXPECT_EQ(drawing->wide.widePointCount, 2);
  EXPECT_EQ(Ring(drawing->wide.widePoints, drawing->wide.widePoints + 4), (Ring{100, 100, 300, 100}));
  // A small turn is kept; a turn past the limit draws the run and starts a new one.
  const int32_t c[4] = {300, 100, 400, 130}, d[4] = {400, 130, 400, 300};
  // The limit for width 80 is atan(0.4), about 21.8 degrees. This segment turns by atan(30 / 100),
  // about 16.7 degrees, and joins the run; the next one turns a further 73.3 degrees and does not.
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), c, &err), 0);
  EXPECT_EQ(drawing->wide.widePointCount, 3);
  EXPECT_TRUE(device.rings.empty());
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), d, &err), 0);
  EXPECT_EQ(device.rings.size(), 1u);
  EXPECT_EQ(drawing->wide.widePointCount, 2);
  EXPECT_EQ(Ring(drawing->wide.widePoints, drawing->wide.widePoints + 4), (Ring{400, 130, 400, 300}));
  ASSERT_EQ(eevg_EndWidePolygon(WidePenOf(*drawing.get()), &err), 0) << Chain(err.get());
  EXPECT_EQ(device.rings.size(), 2u);
  EXPECT_EQ(drawing->wide.widePointCount, 0);
  EXPECT_EQ(drawing->wide.wideLastX, -32000);
}

// Two pieces meeting at a right angle, the second joined to the first by a mitre.
std::vector<Ring> RightAngle(double mitreLimit, int32_t joinKind) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  drawing->wide.mitreLimit = mitreLimit;
  ErrorSlot err;
  const int32_t first[4] = {100, 100, 200, 100}, second[4] = {200, 100, 200, 200};
  // Cap 3 adds nothing and cap 1 is the butt end whose corners the second piece joins onto. The
  // pieces must be drawn in this order on the same drawing, since the join uses what the first one
  // left behind.
  drawing->wide.startCap = 3;
  drawing->wide.endCap = 1;
  drawing->wide.joinKind = 0;
  EXPECT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), 2, 40, kRed, &err), 0);
  EXPECT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), first, &err), 0);
  EXPECT_EQ(eevg_EndWidePolygon(WidePenOf(*drawing.get()), &err), 0);
  drawing->wide.startCap = 1;
  drawing->wide.endCap = 3;
  drawing->wide.joinKind = joinKind;
  // The far end of the second piece. It decides which of the two butt corners is the outer one.
  drawing->wide.joinTowardX = 200;
  drawing->wide.joinTowardY = 200;
  EXPECT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), 2, 40, kRed, &err), 0);
  EXPECT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), second, &err), 0);
  EXPECT_EQ(eevg_EndWidePolygon(WidePenOf(*drawing.get()), &err), 0) << Chain(err.get());
  return device.rings;
}

TEST(EevgWide, MitreWithinTheLimitElseBevel) {
  // Half width (40 - 4) / 2 = 18 without anti-aliasing; the butt end's corners (200, 118) and
  // (200, 82); the outer one is (200, 82), farther from (200, 200).
  std::vector<Ring> rings = RightAngle(10, 3);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(Text(rings[0]), "(100,118)(200,118)(200,82)(100,82)(100,118)");
  // The mitre tip (218, 82) is where the first piece's lower edge y = 82 meets the second piece's
  // right edge x = 218. The ring then passes the outer corner (200, 82) before closing.
  EXPECT_EQ(Text(rings[1]), "(182,100)(182,200)(218,200)(218,100)(218,82)(200,82)(182,100)");
  // m/h = 1.414 is beyond 1.4: a bevel.
  rings = RightAngle(1.4, 3);
  EXPECT_EQ(Text(rings[1]), "(182,100)(182,200)(218,200)(218,100)(200,82)(182,100)");
  // A mitre over its limit must give the same ring as a bevel asked for outright with join kind 2.
  EXPECT_EQ(Text(RightAngle(10, 2)[1]), Text(rings[1]));
  // Round and butt joins add nothing.
  EXPECT_EQ(Text(RightAngle(10, 1)[1]), "(182,100)(182,200)(218,200)(218,100)(182,100)");
}

// Two pieces of 40 drawn as polylines from (100, 100) to (200, 100) and then `second`, their caps
// the other way round and the second joined by a mitre (toward `toward` when given; the drawing's
// mitre limit unless one is given): the second piece's ring.
std::string SecondPolyline(const int32_t (&second)[4], const int32_t *toward, std::optional<double> mitreLimit = {}) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  if (mitreLimit) drawing->wide.mitreLimit = *mitreLimit;
  ErrorSlot err;
  const int32_t first[4] = {100, 100, 200, 100};
  drawing->wide.startCap = 3;
  drawing->wide.endCap = 1;
  EXPECT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 2, first, 40, kRed, &err), 1);
  drawing->wide.startCap = 1;
  drawing->wide.endCap = 3;
  drawing->wide.joinKind = 3;
  // With no point given, the drawing keeps the join target it was created with.
  if (toward) {
    drawing->wide.joinTowardX = toward[0];
    drawing->wide.joinTowardY = toward[1];
  }
  EXPECT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 2, second, 40, kRed, &err), 1);
  // Checking the count first turns a missing ring into a readable mismatch rather than an index
  // past the end.
  return device.rings.size() == 2 ? Text(device.rings[1]) : "no second ring";
}

TEST(EevgWide, StraightBackIsBevelled) {
  // Turning straight back has no mitre (sin(t/2) = 0): the outer corner alone, whatever the limit.
  const int32_t back[4] = {200, 100, 100, 100}, start[2] = {100, 100};
  // Heading left, the left side begins at (200, 82), which is also the outer corner. It therefore
  // ends the ring twice, once as the join and once as the closing point.
  EXPECT_EQ(SecondPolyline(back, start, 1e9), "(200,82)(100,82)(100,118)(200,118)(200,82)(200,82)");
}

TEST(EevgWide, RunsKeepTheirOwnCapsAndClippedEnds) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  ErrorSlot err;
  ASSERT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), 4, 40, kRed, &err), 0);
  // The first run: no start cap, a round end cap, its end cut by the grown window (x = 812).
  drawing->wide.startCap = 3;
  drawing->wide.endCap = 0;
  const int32_t a[4] = {400, 400, 1000, 400};
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), a, &err), 0);
  // The next segment starts outside and asks for other caps: the first run keeps its own.
  drawing->wide.startCap = 2;
  // The first run is still waiting to be drawn at this point. It goes out only when the next
  // segment fails to continue it, after these fields have changed, so its caps have to be
  // remembered with the run.
  drawing->wide.endCap = 3;
  const int32_t b[4] = {2000, 300, 400, 300};
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), b, &err), 0);
  ASSERT_EQ(device.rings.size(), 1u);
  // The round end cap gives way to a square one because the end was cut: 812 + 18 = 830.
  EXPECT_EQ(Text(device.rings[0]),
            "(400,418)(812,418)(830,418)(830,382)(812,382)(400,382)(400,418)");
  ASSERT_EQ(eevg_EndWidePolygon(WidePenOf(*drawing.get()), &err), 0);
  ASSERT_EQ(device.rings.size(), 2u);
  // Its start was cut: square there, nothing at its end.
  EXPECT_EQ(Text(device.rings[1]),
            "(812,282)(400,282)(400,318)(812,318)(830,318)(830,282)(812,282)");
}

// The second piece asks for a mitre but starts at (300, 300), while the first ended at (200, 100),
// so its ring is the bare rectangle with no join corner.
TEST(EevgWide, JoinOnlyWithThePieceEndingHere) {
  const int32_t elsewhere[4] = {300, 300, 300, 400};
  EXPECT_EQ(SecondPolyline(elsewhere, nullptr), "(282,300)(282,400)(318,400)(318,300)(282,300)");
}

TEST(EevgWide, ClippedEndsGetSquareCaps) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  ErrorSlot err;
  drawing->wide.startCap = 3;
  drawing->wide.endCap = 0;
  // The clip window is 0..792 sub-pixels, grown by 20: the end is cut at x = 812.
  const int32_t segment[4] = {400, 400, 5000, 400};
  ASSERT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), 2, 40, kRed, &err), 0);
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), segment, &err), 0);
  // The value 2 marks a cut end; 3, further down, goes with a segment that lies wholly outside.
  EXPECT_EQ(drawing->wide.clipFlags, 2);
  ASSERT_EQ(eevg_EndWidePolygon(WidePenOf(*drawing.get()), &err), 0);
  ASSERT_EQ(device.rings.size(), 1u);
  EXPECT_EQ(Text(device.rings[0]), "(400,418)(812,418)(830,418)(830,382)(812,382)(400,382)(400,418)");
  // Nothing left of the segment: nothing drawn.
  device.rings.clear();
  const int32_t outside[4] = {-5000, 400, -4000, 400};
  ASSERT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), 2, 40, kRed, &err), 0);
  ASSERT_EQ(eevg_LOWideLine(WidePenOf(*drawing.get()), outside, &err), 0);
  EXPECT_EQ(drawing->wide.clipFlags, 3);
  ASSERT_EQ(eevg_EndWidePolygon(WidePenOf(*drawing.get()), &err), 0);
  EXPECT_TRUE(device.rings.empty());
}

TEST(EevgWide, HalfWidths) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  ErrorSlot err;
  drawing->wide.startCap = drawing->wide.endCap = 3;
  const int32_t segment[4] = {100, 100, 200, 100};
  ASSERT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 2, segment, 4, kRed, &err), 1);
  // Without anti-aliasing the half width is (width - 4) / 2. Width 4 gives 0, so the outline
  // collapses onto the line but is still handed to the device.
  EXPECT_EQ(Text(device.rings.back()), "(100,100)(200,100)(200,100)(100,100)(100,100)");
  ASSERT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 2, segment, 13, kRed, &err), 1);
  // (13 - 4) / 2 = 4.5 is cut to 4, hence 104 and 96.
  EXPECT_EQ(Text(device.rings.back()), "(100,104)(200,104)(200,96)(100,96)(100,104)");
  drawing->output.antiAlias = 1;
  ASSERT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 2, segment, 13, kRed, &err), 1);
  // With anti-aliasing nothing is taken off first: 13 / 2 is cut to 6, hence 106 and 94.
  EXPECT_EQ(Text(device.rings.back()), "(100,106)(200,106)(200,94)(100,94)(100,106)");
  // Repeated and single points carry no direction.
  const int32_t repeated[8] = {100, 100, 100, 100, 200, 100, 200, 100};
  ASSERT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 4, repeated, 13, kRed, &err), 1);
  EXPECT_EQ(Text(device.rings.back()), "(100,106)(200,106)(200,94)(100,94)(100,106)");
  const size_t before = device.rings.size();
  // Only the first two points are passed, both (100, 100). Nothing is drawn, yet the call still
  // counts as a success.
  ASSERT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 2, repeated, 13, kRed, &err), 1);
  EXPECT_EQ(device.rings.size(), before);
}

TEST(EevgWide, RoundCapsAndStraightOnVertices) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  ErrorSlot err;
  drawing->wide.startCap = drawing->wide.endCap = 0;
  // A middle point straight on (as a caller may hand it) is crossed, not intersected.
  const int32_t line[6] = {100, 100, 200, 100, 300, 100};
  ASSERT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 3, line, 44, kRed, &err), 1) << Chain(err.get());
  const Ring &ring = device.rings.back();
  // The half width is (44 - 4) / 2 = 20. The offset lines on either side of this vertex are
  // parallel, which eevg_Intersect refuses, so the point has to come from stepping straight
  // across.
  EXPECT_TRUE(HasPoint(ring, 200, 120));
  EXPECT_TRUE(HasPoint(ring, 320, 100)); // the end cap's tip
  EXPECT_TRUE(HasPoint(ring, 80, 100));  // the start cap's tip
  // The sides supply six points and the closing one a seventh; more than twelve shows that the
  // caps were flattened into several steps.
  EXPECT_GT(ring.size(), 2u * 12);
}

TEST(EevgWide, SolidSegmentsThinUpToTwelve) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  ErrorSlot err;
  drawing->wide.startCap = drawing->wide.endCap = 3;
  int32_t segment[4] = {80, 80, 160, 80};
  ASSERT_EQ(eevg_WideSolidLine(WidePenOf(*drawing.get()), segment, 12, kRed, &err), 0);
  // Eight sub-pixels make a pixel, so 80 and 160 become 10 and 20. Rows count from the top: 99 -
  // 10 = 89.
  EXPECT_EQ(device.canvas.log, (std::vector<std::string>{"vector 10,89 20,89"}));
  device.canvas.log.clear();
  ASSERT_EQ(eevg_WideSolidLine(WidePenOf(*drawing.get()), segment, 13, kRed, &err), 0);
  EXPECT_EQ(device.canvas.log, (std::vector<std::string>{"polygon"}));
  // Clipped in place, in order.
  int32_t long_[4] = {400, 80, -900, 80};
  ASSERT_EQ(eevg_WideSolidLine(WidePenOf(*drawing.get()), long_, 13, kRed, &err), 0);
  // The caller's own array is changed. The window's left edge 0 is grown by 13 / 2 = 6, so the end
  // moves from -900 to -6 while the start stays first.
  EXPECT_EQ(Ring(long_, long_ + 4), (Ring{400, 80, -6, 80}));
  EXPECT_EQ(drawing->wide.clipFlags, 2);
  int32_t gone[4] = {-400, 80, -900, 80};
  device.canvas.log.clear();
  ASSERT_EQ(eevg_WideSolidLine(WidePenOf(*drawing.get()), gone, 13, kRed, &err), 0);
  EXPECT_TRUE(device.canvas.log.empty());
}

TEST(EevgWide, OutOfRoom) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  ErrorSlot err;
  EXPECT_EQ(eevg_StartWidePolygon(WidePenOf(*drawing.get()), INT32_MAX, 40, kRed, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_StartWidePolygon", 1, "Out of memory for points"));
  std::vector<int32_t> many(2 * 10, 5);
  // The array holds only ten points, so the huge count must be refused before any points are read.
  // Failure is 0 here, but -1 from eevg_StartWidePolygon.
  EXPECT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), INT32_MAX, many.data(), 40, kRed, &err), 0);
  EXPECT_TRUE(Reported(err.get(), "eevg_WidePoly", 1, "Unable to allocate memory for end caps"));
}

TEST(EevgWide, FilledPixelsOfARun) {
  // Without a polygon callback the filler paints: a horizontal line 3 pixels wide.
  Canvas canvas(20, 20);
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  ErrorSlot err;
  drawing->wide.startCap = drawing->wide.endCap = 1;
  const int32_t segment[4] = {20, 84, 140, 84};
  // The half width is (24 - 4) / 2 = 10, so the line spans y = 74 to 94, or 9.25 to 11.75 pixels,
  // touching rows 9, 10 and 11.
  ASSERT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), 2, segment, 24, kRed, &err), 1) << Chain(err.get());
  for (int32_t y = 0; y < 20; ++y)
    EXPECT_EQ(canvas.Set(10, y), y >= 9 && y <= 11) << y;
  // The line runs from 20 / 8 = 2.5 to 140 / 8 = 17.5 pixels. Columns 2 and 17, which hold the
  // ends, are left unchecked.
  EXPECT_FALSE(canvas.Set(1, 10));
  EXPECT_TRUE(canvas.Set(3, 10));
  EXPECT_FALSE(canvas.Set(18, 10));
}

TEST(EevgWide, RandomExtremeOutlinesStayInTheClipWindow) {
  // Outlines handed straight to the builder (not clipped first), solid segments and wide traces.

  std::mt19937 random(42);
  // Both bounds are included, so pick(0, 10) covers exactly the eleven entries of extremes; change
  // the two together.
  auto pick = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(random);
  };
  const int32_t extremes[] = {INT32_MIN, -2000000000, -70000, -1, 0, 80, 300, 511,
                              70000,     2000000000,  INT32_MAX};
  // Two in three coordinates are ordinary ones in or near the window; the rest come from the
  // extremes, where sums and differences could overflow 32 bits.
  auto coordinate = [&]() { return pick(0, 2) ? pick(-300, 800) : extremes[pick(0, 10)]; };
  for (int32_t antiAlias : {0, 1}) {
    // Device rows run downward in a 48-row picture, so window y 5 to 30 becomes rows 47 - 30 = 17
    // to 47 - 5 = 42.
    GuardedDevice device(64, 48, 10, 50, 47 - 30, 47 - 5); // the clip window below
    RasterDrawing drawing(device.canvas, antiAlias);
    Eevg_Coord a{10, 5}, b{50, 30};
    ErrorSlot err;
    eevg_SetClipWindow(drawing.get(), &a, &b, &err);
    ASSERT_FALSE(err);
    for (int32_t round = 0; round < 1500; ++round) {
      std::vector<int32_t> points;
      const int32_t count = pick(1, 8);
      for (int32_t i = 0; i < 2 * count; ++i) points.push_back(coordinate());
      // Repeating the first point closes the outline for the trace, and it guarantees the four
      // values a solid segment needs even when count is 1.
      points.push_back(points[0]);
      points.push_back(points[1]);
      drawing->wide.startCap = pick(0, 3);
      drawing->wide.endCap = pick(0, 3);
      drawing->wide.joinKind = pick(0, 3);
      drawing->wide.joinTowardX = coordinate();
      drawing->wide.joinTowardY = coordinate();
      // Random flags stand for whatever an earlier clip may have left behind.
      drawing->wide.clipFlags = pick(0, 3);
      drawing->wide.mitreLimit = pick(0, 1) ? 10 : 1e12;
      const int32_t width = pick(0, 3) ? pick(0, 200) : extremes[pick(0, 10)];
      ErrorSlot err;
      switch (pick(0, 2)) {
      case 0:
        EXPECT_EQ(eevg_WidePoly(WidePenOf(*drawing.get()), count, points.data(), width, kRed, &err), 1)
            << Chain(err.get());
        break;
      case 1:
        // This call clips the points in place, which does no harm because they are built anew each
        // round.
        EXPECT_EQ(eevg_WideSolidLine(WidePenOf(*drawing.get()), points.data(), width, kRed, &err), 0)
            << Chain(err.get());
        break;
      default: {
        // The single outline runs from point 0 up to count + 1, closing point included. Its width
        // is raised to at least 24, so narrow and negative widths are tried only by the other two
        // branches.
        const int32_t starts[2] = {0, count + 1};
        EXPECT_EQ(eevg_TracePolygon(WidePenOf(*drawing.get()), 1, starts, points.data(), kRed,
                                    std::max(width, 24), &err),
                  0)
            << Chain(err.get());
      }
      }
    }
    EXPECT_EQ(device.outside, 0);
    // Without this, a renderer that painted nothing at all would pass the check above.
    EXPECT_GT(device.writes, 0);
  }
}

} // namespace
