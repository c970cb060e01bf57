// The arc element: the angles and type it is drawn with, its box by quadrants, its hit tests, its
// approximating polyline, its flip with undo, its keyword factory, copies and stored record.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;

// The flip test compares with EXPECT_EQ against values computed from this constant, so the
// expected angles have to come from the same subtraction, 2 pi minus the angle, to match to the
// last bit.
constexpr double kTwoPi = 2 * M_PI;

// Arc() builds the elements for the tests, which reach into the stored record through RecordOf().
// A test frees what it builds itself, because many of them end by comparing the heap with its
// state at the start.
class ArcTest : public ShapeStylesTest {
protected:
  // The element is freed before returning, so a warm-up leaves no arc behind that a later heap
  // comparison would count.
  void WarmUp(int32_t style) override {
    Eant_Element *first = Arc(0, 0, 1, 1, 0, 0, 1, EEVG_ARC_ONLY, style, info_);
    eant_ElementFreeElement(&first);
  }

  // An arc in map units.
  Eant_Element *Arc(double x, double y, double a, double b, double orientation, double start, double end,
                    int32_t type, int32_t style, Eant_AnnotationInfo *info) {
    ErrorSlot err;
    // The keywords and their values travel as a variable argument list closed by EANT_ELEMKEY_END,
    // where nothing converts an int to a double. The typed parameters of this helper do that
    // first, so a test may write Arc(0, 0, 2, 1, ...) with plain integers.
    Eant_Element *e = eant_ArcElementSetValues(
        info, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE, style, EANT_ELEMKEY_ARCCENTER, x, y, EANT_ELEMKEY_ARCAXES, a, b,
        EANT_ELEMKEY_ARCORIENTATION, orientation, EANT_ELEMKEY_ARCANGLES, start, end, EANT_ELEMKEY_ARCTYPE, type,
        EANT_ELEMKEY_END);
    // This is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
    // On a failure the null goes back to the caller after the error chain has been printed.
    EXPECT_NE(nullptr, e) << Chain(err.get());
    return e;
  }
};

// The cast is unchecked, so the element must be an arc. Tests use it to see what is stored, as
// opposed to what the getters make of it.
Eant_Arc *RecordOf(Eant_Element *element) { return static_cast<Eant_Arc *>(element->info); }

// ---- Angles and type ----

TEST_F(ArcTest, AnglesComeInAFullTurnAndTheFillStyleDecidesTheTypeWhereALibraryIsAtHand) {
  // The getter brings angles into one turn: -pi/2 becomes 3 pi/2, and 7 pi loses three turns and
  // becomes pi. The stored type and the wanted one differ in the two rows where a style can be
  // looked up: a stored chord with the filled style reads as a pie, and a stored pie with the
  // outlined style as an open arc.
  struct Case {
    const char *what;
    double start, end;
    int32_t stored;
    bool inLayer;
    int32_t style; // -2: the filled style, -3: the outlined one
    double wantStart, wantEnd;
    int32_t want;
  } cases[] = {
      {"negative start", -M_PI / 2, 7 * M_PI, EEVG_ARC_ONLY, false, -2, 3 * M_PI / 2, M_PI, EEVG_ARC_ONLY},
      {"filled style", 0.5, 1, EEVG_ARC_CHORD, true, -2, 0.5, 1, EEVG_ARC_PIE},
      {"unfilled style", 0.5, 1, EEVG_ARC_PIE, true, -3, 0.5, 1, EEVG_ARC_ONLY},
      {"no library", 0.5, 1, EEVG_ARC_CHORD, false, -2, 0.5, 1, EEVG_ARC_CHORD},
      // No fill style although a library is at hand: nothing decides, the stored type stands.
      {"no fill style", 0.5, 1, EEVG_ARC_CHORD, true, -1, 0.5, 1, EEVG_ARC_CHORD},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds markers instead of the fixture's style numbers. Here -2 and -3 are exchanged
    // for them, and the remaining marker, -1, goes through as no style.
    const int32_t style = c.style == -2 ? filled_ : c.style == -3 ? outlined_ : -1;
    // Passing a null info is what takes the library away, so in those rows the stored type has to
    // come back even though a style is set.
    Eant_Element *arc = Arc(0, 0, 2, 1, 0, c.start, c.end, c.stored, style, c.inLayer ? info_ : nullptr);
    ErrorSlot err;
    // No row wants -1 for an angle, so a call that returned 0 without writing its outputs would
    // fail the comparisons below.
    double start = -1, end = -1;
    int32_t type = -1;
    EXPECT_EQ(0, eant_GetArcAnglesAndType(arc, &start, &end, &type, &err)) << Chain(err.get());
    EXPECT_NEAR(c.wantStart, start, 1e-12);
    EXPECT_NEAR(c.wantEnd, end, 1e-12);
    EXPECT_EQ(c.want, type);
    // Bringing the angles into one turn happens on the way out only. The record still holds -pi/2
    // in the first row, hence the exact comparison with the given value.
    EXPECT_EQ(c.start, RecordOf(arc)->startAngle) << "stored as given";
    eant_ElementFreeElement(&arc);
  }
  ErrorSlot err;
  double start, end;
  // The 7 is a marker: it is checked after both failing calls, to show that a refused element
  // leaves the output type untouched.
  int32_t type = 7;
  EXPECT_EQ(-1, eant_GetArcAnglesAndType(nullptr, &start, &end, &type, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetArcAnglesAndType", 1, "Invalid element"));
  Eant_Element *ellipse = eant_EllipseElementCreate(nullptr, &err);
  EXPECT_EQ(-1, eant_GetArcAnglesAndType(ellipse, &start, &end, &type, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetArcAnglesAndType", 2, "Input element is not arc"));
  EXPECT_EQ(7, type);
  eant_ElementFreeElement(&ellipse);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Box ----

TEST_F(ArcTest, TheBoxTakesTheEndPointsAndTheExtremesTheArcPasses) {
  // The first cases use a unit circle about the origin, so the cosine and sine of an end angle are
  // directly its x and y in the expected box.
  const double s1 = std::sin(0.1), c1 = std::cos(0.1), s14 = std::sin(1.4), c14 = std::cos(1.4);
  const double s17 = std::sin(1.7), c17 = std::cos(1.7);
  // From 0.1 to 1.4 no axis is crossed and the two end points alone give the box. Going on to 1.7
  // passes pi/2, about 1.571, so the top becomes 1. From 4.0 to 5.0 the arc passes 3 pi/2, about
  // 4.712, so the bottom is -1, while the top is the higher end, sin(4.0), about -0.757.
  struct Case {
    double start, end;
    int32_t type;
    double left, bottom, right, top;
  } cases[] = {
      {0.1, 1.4, EEVG_ARC_ONLY, c14, s1, c1, s14},
      {0.1, 1.7, EEVG_ARC_ONLY, c17, s1, c1, 1},
      {1.7, 0.1, EEVG_ARC_ONLY, -1, -1, 1, std::max(s1, s17)}, // wraps through pi, 3 pi / 2 and 0
      {0.8, 0.8, EEVG_ARC_ONLY, -1, -1, 1, 1},                 // equal angles: the whole ellipse
      {0.1, 1.4, EEVG_ARC_PIE, 0, 0, c1, s14},                 // a pie reaches its centre
      {4.0, 5.0, EEVG_ARC_CHORD, std::cos(4.0), -1, std::cos(5.0), std::sin(4.0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " to " << c.end << " type " << c.type);
    // The info is null on purpose. With a library the filled style would turn each type into a
    // pie, and the open arcs and the chord would then have to include the centre in their boxes.
    Eant_Element *arc = Arc(0, 0, 1, 1, 0, c.start, c.end, c.type, filled_, nullptr);
    ErrorSlot err;
    // The box comes back as a new matrix that belongs to the caller, so each round deletes it
    // along with the arc.
    Egda_BaseData *box = eant_ArcElementBboxCalculateNoSave(arc, nullptr, conversion_, &err);
    ASSERT_NE(nullptr, box) << Chain(err.get());
    // Row 0 holds x and row 1 holds y. The columns run left-bottom, left-top, right-top,
    // right-bottom, an order the tests of corner boxes rely on too.
    const double want[2][4] = {{c.left, c.left, c.right, c.right}, {c.bottom, c.top, c.top, c.bottom}};
    for (int32_t i = 0; i < 4; ++i)
      for (int32_t r = 0; r < 2; ++r) EXPECT_NEAR(want[r][i], taviron::lower::At<double>(*box, r, i), 1e-12);
    egda_BaseDataDelete(box, nullptr);
    eant_ElementFreeElement(&arc);
  }
  // Placed along its own axes: a half-ellipse of semi-axes 4 and 2 turned by pi / 2 about (10, 20).
  Eant_Element *arc = Arc(10, 20, 4, 2, M_PI / 2, 0, M_PI, EEVG_ARC_ONLY, filled_, nullptr);
  ErrorSlot err;
  Egda_BaseData *box = eant_ArcElementBboxCalculateNoSave(arc, nullptr, conversion_, &err);
  ASSERT_NE(nullptr, box) << Chain(err.get());
  // In its own axes the half-ellipse spans -4 to 4 by 0 to 2. A quarter turn sends (x, y) to (-y,
  // x), so the first corner (-4, 0) goes to (0, -4) and, about (10, 20), ends at (10, 16). The
  // corners keep the arc's own order and are not sorted again along the layer's axes.
  const double want[2][4] = {{10, 8, 8, 10}, {16, 16, 24, 24}};
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t r = 0; r < 2; ++r) EXPECT_NEAR(want[r][i], taviron::lower::At<double>(*box, r, i), 1e-9);
  egda_BaseDataDelete(box, nullptr);
  eant_ElementFreeElement(&arc);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Hit tests ----

// Equal angles draw the whole ellipse whatever the angle (the box and the hit tests take it so),
// as an open arc, a pie and a chord: about as many pixels as from 0 to 0.
TEST_F(ArcTest, EqualAnglesDrawTheWholeEllipse) {
  const struct {
    const char *what;
    int32_t type, style;
  } kinds[] = {{"open arc", EEVG_ARC_ONLY, outlined_}, {"pie", EEVG_ARC_PIE, filled_},
               {"chord", EEVG_ARC_CHORD, filled_}};
  // Draws a layer holding a single arc whose start and end are the same angle, and counts the
  // pixels that are not zero. The arc is freed through info_->elements before returning, so the
  // next call starts without it; the pixels are a separate vector and outlive it.
  auto painted = [&](int32_t type, int32_t style, double angle) {
    info_->elements = Arc(32, 32, 20, 12, 0.3, angle, angle, type, style, info_);
    const std::vector<uint32_t> pixels = DrawLayer(info_, conversion_);
    eant_ElementFreeElement(&info_->elements);
    return std::count_if(pixels.begin(), pixels.end(), [](uint32_t v) { return v != 0; });
  };
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.what);
    const auto whole = painted(k.type, k.style, 0);
    // Without this floor two blank pictures would agree perfectly, and the comparison below would
    // pass with nothing drawn.
    ASSERT_GT(whole, 50);
    // The angles fall in different quadrants, and one of them exactly on an axis, so a result that
    // depended on the quadrant of the shared angle would show.
    for (const double angle : {1.0, 3.0, M_PI / 2, 6.0}) {
      const auto n = painted(k.type, k.style, angle);
      // The count may differ by 5 percent, for example by 50 pixels when the whole ellipse paints
      // 1000, because the outline starts at another point for each angle.
      EXPECT_NEAR(static_cast<double>(n), static_cast<double>(whole), 0.05 * static_cast<double>(whole)) << angle;
    }
  }
}

TEST_F(ArcTest, HitTestsByRingOrEllipseAndAngle) {
  Eant_CoordDefinition ndu{EEVG_NDU, {0, nullptr}};
  // This is the reach of a hit around the curve in map units: 2 NDU units converted, but at least
  // 1. The cases below place their points relative to it.
  const double t = std::max(1.0, eant_CoordSysConversionScaleAndTransformX(conversion_, &ndu, 2.0, nullptr));
  ASSERT_GT(t, 0.5);
  // The point (4, 4) lies about 5.66 from the centre, so 4.34 inside the circle of radius 10. It
  // counts as a miss only while the reach stays below that, which this bound guarantees.
  ASSERT_LT(t, 2.5);
  Eant_Element *open = Arc(0, 0, 10, 10, 0, 0, M_PI / 2, EEVG_ARC_ONLY, outlined_, info_);
  Eant_Element *whole = Arc(0, 0, 10, 5, 0, 1, 1, EEVG_ARC_ONLY, outlined_, info_);
  Eant_Element *pie = Arc(0, 0, 10, 10, 0, 0, M_PI / 2, EEVG_ARC_CHORD, filled_, info_); // filled: a pie
  Eant_Element *late = Arc(0, 0, 10, 10, 0, 1, 2, EEVG_ARC_PIE, filled_, info_);
  // The range runs from 5 through 0 to 1, so the start is greater than the end. A plain test for
  // start <= angle <= end would reject all of it.
  Eant_Element *wrapped = Arc(0, 0, 10, 10, 0, 5, 1, EEVG_ARC_PIE, filled_, info_);
  // The radius 1 is never larger than t, so the ring around the curve has no hole left and points
  // near the centre count as hits.
  Eant_Element *small = Arc(0, 0, 1, 1, 0, 0, M_PI / 2, EEVG_ARC_ONLY, outlined_, info_);
  Eant_Element *bare = Arc(0, 0, 10, 10, 0, 0, M_PI / 2, EEVG_ARC_ONLY, -1, info_);
  // Without a library the stored chord counts every point of the ellipse (given a box that
  // holds them).
  Eant_Element *chord = Arc(0, 0, 10, 10, 0, 0.1, 0.2, EEVG_ARC_CHORD, -1, nullptr);
  ErrorSlot err;
  // The arc from 0.1 to 0.2 covers only about 9.80 to 9.95 by 1.00 to 1.99, far away from (-5,
  // -5). The larger box lets the point get as far as the ellipse test. At (-8, -8) the point is
  // still in this box but about 11.3 from the centre, so there the ellipse decides.
  eant_ElementSetBBox(chord, -10, -10, -10, 10, 10, 10, 10, -10, &err);
  // The same point (5, 0.5), at an angle of about 0.1, misses the pie from 1 to 2 and hits the one
  // that wraps from 5 to 1. The point (7.5, 7.5) has a fitting angle but lies about 10.6 out,
  // beyond the radius 10. The centre has no angle of its own and still belongs to a pie.
  struct Case {
    const char *what;
    Eant_Element *element;
    double x, y;
    int32_t hit;
  } cases[] = {
      {"on the open curve", open, 10 * std::cos(0.7), 10 * std::sin(0.7), 1},
      {"inside the open ring", open, 4, 4, 0},
      {"beyond the open curve", open, 7.07 + t, 7.07 + t, 0},
      {"the whole outline", whole, -10, 0, 1},
      {"the whole outline, below", whole, 0, -5, 1},
      {"inside the pie", pie, 3, 3, 1},
      {"outside the pie's ellipse", pie, 7.5, 7.5, 0},
      {"the centre of a pie", late, 0, 0, 1},
      {"off the pie's angles", late, 5, 0.5, 0},
      {"inside a wrapped pie", wrapped, 5, 0.5, 1},
      {"between a wrapped pie's ends", wrapped, -5, 0.5, 0},
      {"near the centre of an arc smaller than t", small, 0.2, 0.2, 1},
      {"an open arc without a fill style", bare, 10 * std::cos(0.7), 10 * std::sin(0.7), 0},
      {"across the ellipse from a chord", chord, -5, -5, 1},
      {"outside a chord's ellipse", chord, -8, -8, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.hit, Hit(c.element, c.x, c.y, &err));
    // A result of 0 has to be a real miss and not the by-product of an error, so the error slot is
    // checked after each case.
    EXPECT_FALSE(err) << Chain(err.get());
  }
  // Freeing clears only the loop's copy of each pointer; the named variables must not be used
  // after this line.
  for (Eant_Element *e : {open, whole, pie, late, wrapped, small, bare, chord}) eant_ElementFreeElement(&e);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Polyline ----

TEST_F(ArcTest, ThePolylineTakesAStepPerFiveThousandthOfATurnAndEndsAPieAtItsCentre) {
  // A step is 2 pi / 5000, so a full turn gives 5000 steps and 5001 points, and a quarter gives
  // 1250 steps and 1251 points. A partial pie adds its centre as one more point, 1252, whereas a
  // whole pie adds none. A span of 1e-5 is shorter than one step, about 0.00126, and keeps just
  // its two ends.
  struct Case {
    const char *what;
    double start, end;
    int32_t type;
    int32_t points;
    bool endsAtCentre;
  } cases[] = {
      {"equal angles", 1, 1, EEVG_ARC_ONLY, 5001, false},
      {"a whole pie", 1, 1, EEVG_ARC_PIE, 5001, false},
      {"a quarter", 0, M_PI / 2, EEVG_ARC_ONLY, 1251, false},
      {"a quarter pie", 0, M_PI / 2, EEVG_ARC_PIE, 1252, true},
      {"a wrapped quarter", 3 * M_PI / 2, 0, EEVG_ARC_CHORD, 1251, false},
      {"too short for a step", 1, 1 + 1e-5, EEVG_ARC_ONLY, 2, false},
      {"too short for a step, pie", 1, 1 + 1e-5, EEVG_ARC_PIE, 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // With neither a style nor an info, nothing overrides the stored type, so the type in the
    // table decides whether the centre is appended.
    Eant_Element *arc = Arc(10, 20, 4, 4, 0, c.start, c.end, c.type, -1, nullptr);
    ErrorSlot err;
    Efga_CoordinateBlock *line = eant_ArcElementGetApproxPoly(arc, conversion_, &err);
    ASSERT_NE(nullptr, line) << Chain(err.get());
    ASSERT_EQ(1, line->count);
    const Egda_BaseData *m = line->parts[0];
    ASSERT_EQ(c.points, m->columns);
    const auto at = [&](int32_t r, int32_t i) { return taviron::lower::At<double>(*m, r, i); };
    // The checks below look at the first point and the last ones only, so a value that is not
    // finite in the middle of the line would otherwise go unnoticed.
    for (int32_t i = 0; i < m->columns; ++i) ASSERT_TRUE(std::isfinite(at(0, i)) && std::isfinite(at(1, i)));
    EXPECT_NEAR(10 + 4 * std::cos(c.start), at(0, 0), 1e-9);
    EXPECT_NEAR(20 + 4 * std::sin(c.start), at(1, 0), 1e-9);
    // For the quarter pie with 1252 columns, last is 1251 and holds the centre, so the curve
    // itself ends at index 1250.
    const int32_t last = m->columns - 1, lastOnCurve = c.endsAtCentre ? last - 1 : last;
    EXPECT_NEAR(10 + 4 * std::cos(c.end), at(0, lastOnCurve), 1e-9);
    EXPECT_NEAR(20 + 4 * std::sin(c.end), at(1, lastOnCurve), 1e-9);
    if (c.endsAtCentre) {
      // The centre is compared exactly, unlike the points on the curve, which come out of sine and
      // cosine and get a tolerance.
      EXPECT_EQ(10, at(0, last));
      EXPECT_EQ(20, at(1, last));
    }
    efga_CoordBlockDelete(line, nullptr);
    eant_ElementFreeElement(&arc);
  }
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Flip ----

TEST_F(ArcTest, AFlipMirrorsTheAnglesAndRecordsOneModificationThatUndoesIt) {
  Eant_Element *arc = Arc(10, 20, 4, 2, 0, 0.5, 1.0, EEVG_ARC_ONLY, outlined_, info_);
  info_->elements = arc;
  ErrorSlot err;
  Efga_Polynomial *mirror = eant_ScalePolynomialCreate(nullptr, 1, -1, &err);
  // The flip insists on a pointer that is not null, as the call with nullptr further down shows;
  // this variable only supplies an address.
  int flipData = 0;
  {
    TestUndoStack undo(info_);
    eant_ElementFlip(info_, arc, conversion_, &flipData, mirror, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    // Mirroring y turns an angle a into 2 pi - a and reverses the direction of travel, so the two
    // angles also change places: the old end 1.0 gives the new start and the old start 0.5 the new
    // end.
    EXPECT_EQ(kTwoPi - 1.0, RecordOf(arc)->startAngle);
    EXPECT_EQ(kTwoPi - 0.5, RecordOf(arc)->endAngle);
    // The modification restores the angles, the move through the polynomial its transform.
    EXPECT_EQ(1, undo.Items(&eant_UndoModification));
    EXPECT_EQ(1, undo.Items(&eant_UndoTransformation));
    // One call has to bring back both angles, although the flip left two items on the stack.
    undo.Undo(&err);
    ASSERT_FALSE(err) << Chain(err.get());
    EXPECT_EQ(0.5, RecordOf(arc)->startAngle);
    EXPECT_EQ(1.0, RecordOf(arc)->endAngle);
  }
  eant_ArcElementFlip(info_, arc, conversion_, nullptr, mirror, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ArcElementFlip", 3, "Invalid input flipData"));
  EXPECT_EQ(0.5, RecordOf(arc)->startAngle);
  // A mirror the move refuses (one that is not a number) leaves the angles as they were.
  Efga_Polynomial *broken = eant_ScalePolynomialCreate(nullptr, NAN, -1, &err);
  eant_ArcElementFlip(info_, arc, conversion_, &flipData, broken, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ArcElementFlip", 6, nullptr)) << Chain(err.get());
  EXPECT_EQ(0.5, RecordOf(arc)->startAngle);
  EXPECT_EQ(1.0, RecordOf(arc)->endAngle);
  efga_PolynomialDelete(broken, nullptr);
  // The arc is freed on its own two lines later, so the layer must let go of it first or it would
  // keep a pointer to freed memory.
  info_->elements = nullptr;
  efga_PolynomialDelete(mirror, nullptr);
  eant_ElementFreeElement(&arc);
}

// ---- Factory, copies, records ----

TEST_F(ArcTest, TheFactoryAppliesTheArcsKeywordsAndFreesWhatItMadeOnAFailure) {
  ErrorSlot err;
  int moved = 0;
  eant_AddElementMovedCallback(info_, [](void *, void *data, Eerr_ErrorReport **) { ++*static_cast<int *>(data); },
                               &moved, &err);
  // The callback registered above stays in place to the end of the test, so the count of live
  // blocks is taken again here for the final heap comparison.
  live_ = emsc_TestLiveBlocks();
  Eant_Element *arc = Arc(0, 0, 2, 1, 0, 0, M_PI / 2, EEVG_ARC_ONLY, outlined_, info_);
  // All the keywords of one call together announce a single move, not one for each keyword.
  EXPECT_EQ(1, moved);
  // Row 1, column 1 is the y of the left-top corner. It is 1 for the quarter ending at pi/2, and
  // about 0.479, sin(0.5), once the arc ends at 0.5.
  const double top = taviron::lower::At<double>(*arc->bBox, 1, 1);
  // Given an existing element the factory changes it in place and returns the same pointer; given
  // null, as above, it makes a new one.
  EXPECT_EQ(arc, eant_ArcElementSetValues(info_, arc, conversion_, &err, EANT_ELEMKEY_ARCANGLES, 0.0, 0.5,
                                          EANT_ELEMKEY_END));
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(2, moved);
  EXPECT_LT(taviron::lower::At<double>(*arc->bBox, 1, 1), top) << "the box follows the angles";
  EXPECT_EQ(arc, eant_ArcElementSetValues(info_, arc, conversion_, &err, EANT_ELEMKEY_ARCTYPE, EEVG_ARC_CHORD,
                                          EANT_ELEMKEY_END));
  EXPECT_EQ(EEVG_ARC_CHORD, RecordOf(arc)->type);
  // The location setters keep the angles and the type.
  eant_ArcElementSetCenter(arc, 5, 5, conversion_, &err);
  EXPECT_EQ((std::vector<double>{0, 0.5, 5, 5}), (std::vector<double>{RecordOf(arc)->startAngle, RecordOf(arc)->endAngle,
                                                                       RecordOf(arc)->center->x, RecordOf(arc)->center->y}));
  EXPECT_EQ(EEVG_ARC_CHORD, RecordOf(arc)->type);
  // Another type's keyword: a made element is freed.
  const int64_t live = emsc_TestLiveBlocks();
  // The arc type comes first and is accepted, so an element already exists when the ellipse's
  // keyword is refused. The count of live blocks shows that it was not left behind.
  EXPECT_EQ(nullptr, eant_ArcElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_ARCTYPE, 1,
                                              EANT_ELEMKEY_ELLIPSEAXES, 1.0, 1.0, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_ArcElementSetValues", 16, "Invalid keyword option for arc element"))
      << Chain(err.get());
  EXPECT_EQ(live, emsc_TestLiveBlocks());
  Eant_Element *ellipse = eant_EllipseElementCreate(nullptr, &err);
  eant_ArcElementSetAngles(ellipse, 1, 2, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ArcElementSetAngles", 2, "Input element is not arc"));
  eant_ArcElementSetType(nullptr, 1, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ArcElementSetType", 1, "Invalid input arc"));
  eant_ElementFreeElement(&ellipse);
  eant_ElementFreeElement(&arc);
  EXPECT_TRUE(HeapAsAtStart());
  // Declared outside the two callbacks because they share it: the first one stores the element and
  // reports success, the second one frees it.
  Eant_Element *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        made = eant_ArcElementSetValues(info_, nullptr, conversion_, e, EANT_ELEMKEY_FILLSTYLE, filled_,
                                        EANT_ELEMKEY_ARCCENTER, 1.0, 2.0, EANT_ELEMKEY_ARCAXES, 3.0, 2.0,
                                        EANT_ELEMKEY_ARCANGLES, 1.0, 2.0, EANT_ELEMKEY_END);
        return made != nullptr;
      },
      [&] { eant_ElementFreeElement(&made); });
}

TEST_F(ArcTest, CopiesTakeTheAnglesAndTypeKeepTheTargetsFlagsAndRefuseALinkedDestination) {
  ErrorSlot err;
  Eant_Element *source = Arc(1, 2, 3, 2, 0.25, 0.5, 2.5, EEVG_ARC_PIE, filled_, info_);
  Eant_Element *list = nullptr;
  for (int i = 0; i < 3; ++i)
    list = static_cast<Eant_Element *>(ellm_Add(list, ELLM_APPEND, eant_ArcElementCreate(info_, &err)));
  // The second of three nodes has neighbours on both sides. Overwriting it could break the chain,
  // so the copy is refused and the list must still count three.
  EXPECT_EQ(nullptr, eant_ArcElementCopy(source, list->next, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ArcElementCopy", 4, "Output element is linked into an element list"));
  EXPECT_EQ(3, eant_ElementListCount(list, &err));
  Eant_Element *copy = eant_ArcElementCopy(source, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err.get());
  // The type is cast because a braced list does not accept the narrowing of a variable integer to
  // double; the constant on the other side needs no cast.
  EXPECT_EQ((std::vector<double>{0.5, 2.5, EEVG_ARC_PIE}),
            (std::vector<double>{RecordOf(copy)->startAngle, RecordOf(copy)->endAngle, double(RecordOf(copy)->type)}));
  Eant_Arc *target = eant_ArcCreate(&err);
  EXPECT_EQ(-1, target->lineStyle);
  // The two flag values differ, so the check after the copy can tell the target's own 3 from the
  // source's 9.
  target->flags = 3;
  RecordOf(source)->flags = 9;
  EXPECT_EQ(target, eant_ArcCopy(RecordOf(source), target, &err));
  EXPECT_EQ(3u, target->flags);
  EXPECT_EQ((std::vector<double>{1, 2, 3, 2, 0.25, 0.5, 2.5}),
            (std::vector<double>{target->center->x, target->center->y, target->semiMajorAxis, target->semiMinorAxis,
                                 target->orientation, target->startAngle, target->endAngle}));
  // The field named lineStyle holds the number given under the fill style keyword, and the
  // printout below labels it fillStyle.
  EXPECT_EQ(filled_, target->lineStyle);
  CapturedOutput out;
  eant_ArcPrint(target, &err);
  EXPECT_EQ("fillStyle - " + std::to_string(filled_) +
                "\nCenter point - 1, 2\nsemiMajorAxis - 3\nsemiMinorAxis - 2\norientation - 0.25\n"
                "startAngle - 0.5\nendAngle - 2.5\ntype - EEVG_ARC_PIE\n",
            out.Out());
  const char *name = eant_ElementGetTypeString(copy, &err);
  EXPECT_STREQ("Arc", name);
  // The caller owns the type string although it is returned as const, so the cast is needed to
  // free it.
  emsc_HeapFree(const_cast<char *>(name));
  EXPECT_EQ(&eant_ArcElementFlip, copy->functions->flipElement);
  eant_ArcFree(&target);
  eant_ElementFreeElement(&copy);
  eant_ElementListFree(&list);
  eant_ElementFreeElement(&source);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ArcTest, TheRecordReadsInEveryLayerVersionAndRefusesANewerOne) {
  Eant_Element *arc = Arc(10, 20, 4, 2, 0.3, 0.5, 2.5, EEVG_ARC_CHORD, filled_, info_);
  RecordOf(arc)->flags = 5;
  ErrorSlot err;
  Ehfa_File *file = WriteLayer(Path("arc.ovr"), toolkit_, arc, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  // The path is built from the element's id, so it has to be read after the layer was written and
  // before the arc is freed.
  const std::string path = ":ElementList:AntElement_" + std::to_string(arc->id);
  for (int32_t version : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(version);
    ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &err)) << Chain(err.get());
    // The version comes from this structure and not from the file, which lets one stored record be
    // read as each layer version in turn.
    Eant_FileIO io{file, version, 0, 0, 0};
    Eant_Arc *record = eant_ArcRead(&io, nullptr, &err);
    ASSERT_NE(nullptr, record) << Chain(err.get());
    EXPECT_EQ(5u, record->flags) << "one design stores the flags in every version";
    EXPECT_EQ((std::vector<double>{20, 0.3, 0.5, 2.5}),
              (std::vector<double>{record->center->y, record->orientation, record->startAngle, record->endAngle}));
    EXPECT_EQ(EEVG_ARC_CHORD, record->type);
    eant_ArcFree(&record);
  }
  Eant_FileIO newer{file, 5, 0, 0, 0};
  EXPECT_EQ(nullptr, eant_ArcRead(&newer, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ArcRead", 7, "Invalid annotation layer version number 5"));
  ehfa_FileClose(file, &err);
  eant_ElementFreeElement(&arc);
}

} // namespace
