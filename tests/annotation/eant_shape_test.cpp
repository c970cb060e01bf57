// The ellipse and rectangle elements: placement through the element and map transforms, the
// keyword factories, corners, boxes, hit tests, stored records of every layer version, and a layer
// of both written, read back and drawn.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "eant_box_internal.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;

// Registered for both the moved and the modified callbacks. The data pointer given at registration
// must point to an int that outlives the layer's use of it, since each firing adds one to it.
void Count(void *, void *data, Eerr_ErrorReport **) { ++*static_cast<int *>(data); }

// A memory image drawn pixel by pixel.

// No transform, or the identity.
bool Identity(const Efga_Polynomial *p) {
  using taviron::eant::Coefficient, taviron::eant::Constant;
  // A null matrix passes as the identity, so an element that never had a transform and one whose
  // transform was folded into its record are judged alike. The comparisons are exact: a leftover
  // of 1e-17 in a coefficient fails.
  return !p || (Coefficient(p, 0, 0) == 1 && Coefficient(p, 1, 1) == 1 && Coefficient(p, 0, 1) == 0 &&
                Coefficient(p, 1, 0) == 0 && Constant(p, 0) == 0 && Constant(p, 1) == 0);
}

// A placement in map units as read back from an ellipse: centre, orientation in radians, then the
// two semi-axes in the order they were set.
struct Placed {
  double x, y, orientation, first, second;
};

class ShapeTest : public ShapeStylesTest {
protected:
  void WarmUp(int32_t style) override {
    // Goes through the same factory helper as the tests and frees the element at once, so nothing
    // but what the library itself keeps is left over.
    Eant_Element *first = Rectangle(1, 1, 1, 1, 0, style, info_);
    eant_ElementFreeElement(&first);
  }

  // An ellipse (or rectangle) of the layer in map units.
  Eant_Element *Ellipse(double x, double y, double a, double b, double orientation, int32_t style,
                        Eant_AnnotationInfo *info) {
    ErrorSlot err;
    // Variadic arguments are not converted to the type the callee reads. The double parameters of
    // this helper turn the integers of a call such as Ellipse(10, 20, 6, 3, ...) into doubles; a
    // bare 10 written in the list itself would arrive as an int. The end keyword must close the
    // list.
    Eant_Element *e = eant_EllipseElementSetValues(
        info, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE, style, EANT_ELEMKEY_ELLIPSECENTER, x, y, EANT_ELEMKEY_ELLIPSEAXES,
        a, b, EANT_ELEMKEY_ELLIPSEORIENTATION, orientation, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, e) << Chain(err.get());
    return e;
  }
  // Takes the full width and height, while Ellipse takes semi-axes. Ellipse(0, 0, 10, 5, ...) and
  // Rectangle(0, 0, 20, 10, ...) therefore reach equally far from the centre, which the hit tests
  // build on.
  Eant_Element *Rectangle(double x, double y, double w, double h, double orientation, int32_t style,
                          Eant_AnnotationInfo *info) {
    ErrorSlot err;
    Eant_Element *e = eant_RectangleElementSetValues(
        info, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE, style, EANT_ELEMKEY_RECTANGLECENTER, x, y,
        EANT_ELEMKEY_RECTANGLEDIMENSIONS, w, h, EANT_ELEMKEY_RECTANGLEORIENTATION, orientation, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, e) << Chain(err.get());
    return e;
  }
  // Uses the fixture's conversion unless another is given, as for an element that was carried into
  // a map with different units.
  Placed EllipseMap(Eant_Element *element, Eant_CoordSysConversion *conversion = nullptr) {
    ErrorSlot err;
    // NaN lies near no number, so if the call fails and leaves the outputs alone, the comparisons
    // in the calling test fail too and do not pass on a stale zero.
    Placed p{NAN, NAN, NAN, NAN, NAN};
    Eevg_Coord *c = eant_GetEllipseMapLocationData(element, nullptr, conversion ? conversion : conversion_,
                                                   &p.orientation, &p.first, &p.second, &err);
    EXPECT_NE(nullptr, c) << Chain(err.get());
    if (c) p.x = c->x, p.y = c->y;
    // The returned centre belongs to the caller; its values are copied out above before it goes.
    eevg_CoordFree(&c);
    return p;
  }
  // The tolerance of the outline tests: the larger of 2 NDU in map units and the line's width 1.
  double Tolerance() {
    // Two NDU become map units through the same conversion the elements use, so the tolerance
    // follows the fixture's scale. It never falls below 1, the width of the line.
    Eant_CoordDefinition ndu{EEVG_NDU, {0, nullptr}};
    return std::max(1.0, eant_CoordSysConversionScaleAndTransformX(conversion_, &ndu, 2.0, nullptr));
  }

};

// Flattens the first part of the block to x, y, x, y, column by column. Rounding to nine decimals
// removes trigonometric noise, so 11.000000000000002 compares equal to 11, and adding 0.0 turns a
// negative zero into a plain one.
std::vector<double> Corners(const Efga_CoordinateBlock *block) {
  const Egda_BaseData *m = block->parts[0];
  std::vector<double> xy;
  for (int32_t i = 0; i < m->columns; ++i)
    for (int32_t r = 0; r < 2; ++r) xy.push_back(std::round(taviron::lower::At<double>(*m, r, i) * 1e9) / 1e9 + 0.0);
  return xy;
}

// ---- Placement and corners ----

TEST_F(ShapeTest, RectangleCornersRunFromTheLowerLeftOfTheUnitFrameIntoAGivenBlock) {
  // For a centre of (10, 20) and a size of 4 by 2 the corners lie at offsets of 2 and 1, in the
  // order lower left, upper left, upper right, lower right. A turn by pi/2 maps the first offset
  // (-2, -1) to (1, -2), which gives (11, 18). The order follows the unturned frame, so the first
  // corner is no longer the lower left one on the map.
  struct Case {
    double orientation;
    std::vector<double> corners;
  } cases[] = {{0, {8, 19, 8, 21, 12, 21, 12, 19}}, {M_PI / 2, {11, 18, 9, 18, 9, 22, 11, 22}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.orientation);
    ErrorSlot err;
    Eant_Element *rectangle = Rectangle(10, 20, 4, 2, c.orientation, filled_, nullptr);
    Efga_CoordinateBlock *made = eant_RectangleGetVectorData(rectangle, nullptr, conversion_, nullptr, &err);
    ASSERT_NE(nullptr, made) << Chain(err.get());
    EXPECT_EQ(c.corners, Corners(made));
    // Two rows for x and y and four columns for the corners, the shape the function has to fill.
    // The calls below must return this very block, not a new one.
    Efga_CoordinateBlock *given = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &err);
    EXPECT_EQ(given, eant_RectangleGetVectorData(rectangle, nullptr, conversion_, given, &err));
    EXPECT_EQ(c.corners, Corners(given));
    // This element has no transform of its own, so the corners without the element transform are
    // the same as those with it.
    EXPECT_EQ(given, eant_RectangleGetUnXFormedVectorData(rectangle, conversion_, given, &err));
    EXPECT_EQ(c.corners, Corners(given));
    // Without a layer the box is the corners themselves.
    Egda_BaseData *box = eant_RectangleElementBboxCalculateNoSave(rectangle, nullptr, conversion_, &err);
    ASSERT_NE(nullptr, box) << Chain(err.get());
    // Borrows the box on the stack so that Corners can read it. The wrapper must not be deleted as
    // a block; the box is released by itself below.
    Efga_CoordinateBlock wrapped{2, 0, 1, &box};
    EXPECT_EQ(c.corners, Corners(&wrapped));
    egda_BaseDataDelete(box, nullptr);
    // In a layer the box grows by the outline.
    Eant_Element *outlined = Rectangle(10, 20, 4, 2, c.orientation, outlined_, info_);
    box = eant_RectangleElementBboxCalculateNoSave(outlined, nullptr, conversion_, &err);
    ASSERT_NE(nullptr, box) << Chain(err.get());
    // The first corner of the plain rectangle is hypot(2, 1), about 2.236, from the centre at
    // either orientation. The first corner of the box must lie more than 0.25 beyond that.
    // Distance is compared rather than x or y because the corner changes sides with the turn.
    EXPECT_GT(std::hypot(taviron::lower::At<double>(*box, 0, 0) - 10, taviron::lower::At<double>(*box, 1, 0) - 20),
              std::hypot(c.corners[0] - 10, c.corners[1] - 20) + 0.25);
    egda_BaseDataDelete(box, nullptr);
    eant_ElementFreeElement(&outlined);
    // A failure hands the given block back as it was.
    Eant_Element *ellipse = eant_EllipseElementCreate(nullptr, &err);
    // The return value is not null on this failure, so a caller who passes a block must look at
    // the error report to learn that the corners were not computed.
    EXPECT_EQ(given, eant_RectangleGetVectorData(ellipse, nullptr, conversion_, given, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_RectangleGetVectorData", 2, "Input element is not an rectangle"));
    EXPECT_EQ(c.corners, Corners(given));
    eant_ElementFreeElement(&ellipse);
    // One delete suffices, since every call that was handed this block returned the same pointer.
    efga_CoordBlockDelete(given, nullptr);
    efga_CoordBlockDelete(made, nullptr);
    eant_ElementFreeElement(&rectangle);
  }
  // Holds only if all that the test made has been freed by now. An element, block, polynomial or
  // conversion added to a test needs its own release above this line.
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ShapeTest, TheElementTransformIsPartOfTheMapDataUntilTheUpdateFoldsItIn) {
  ErrorSlot err;
  Eant_Element *ellipse = Ellipse(10, 20, 6, 3, 0, filled_, nullptr);
  // Turned by pi/2 about the origin and moved by (1, 2).
  const Eevg_Coord by{1, 2};
  // The turn comes before the move: (10, 20) turns to (-20, 10) and then moves by (1, 2) to (-19,
  // 12). In the other order the centre would end at (-22, 11).
  Efga_Polynomial *move = eant_AffinePolynomialCreate(&by, M_PI / 2, 1, 1, &err);
  eant_ElementSetXformMatrix(ellipse, move, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  const Placed before = EllipseMap(ellipse);
  EXPECT_NEAR(-19, before.x, 1e-9);
  EXPECT_NEAR(12, before.y, 1e-9);
  EXPECT_NEAR(M_PI / 2, before.orientation, 1e-9);
  EXPECT_NEAR(6, before.first, 1e-9);
  EXPECT_NEAR(3, before.second, 1e-9);
  // Before the element transform the placement is the record's.
  Efga_Polynomial *plain = eant_EllipseGetUnXFormedLocationData(ellipse, conversion_, &err);
  ASSERT_NE(nullptr, plain) << Chain(err.get());
  // None of these starting values is expected back, so an output that the call left unwritten
  // shows up in the comparison.
  double angle = -1, sx = -1, sy = -1;
  Eevg_Coord *centre = eant_ParametersGetFromPolynomial(plain, &angle, &sx, &sy, &err);
  EXPECT_EQ((std::vector<double>{10, 20, 0, 6, 3}), (std::vector<double>{centre->x, centre->y, angle, sx, sy}));
  eevg_CoordFree(&centre);
  efga_PolynomialDelete(plain, nullptr);

  // The transform has to leave the matrix as it enters the record. Were it kept in both, it would
  // apply twice and the centre would go on from (-19, 12) to (-11, -17).
  eant_ElementUpdateInfo(ellipse, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_TRUE(Identity(ellipse->xformMatrix));
  const Placed after = EllipseMap(ellipse);
  // The same placement must come out whether the transform still sits in the matrix or has moved
  // to the record. Each pair is compared with a tolerance, since folding recomputes the values.
  for (auto [a, b] : {std::pair{before.x, after.x}, {before.y, after.y}, {before.orientation, after.orientation},
                      {before.first, after.first}, {before.second, after.second}})
    EXPECT_NEAR(a, b, 1e-9);
  const auto *record = static_cast<const Eant_Ellipse *>(ellipse->info);
  EXPECT_NEAR(-19, record->center->x, 1e-9);

  // A transform that folds the minor axis away leaves a second column of zero: orientation 0.
  Efga_Polynomial *flat = eant_ScalePolynomialCreate(nullptr, 0, 1, &err); // the minor axis lies along x now
  eant_ElementSetXformMatrix(ellipse, flat, &err);
  const Placed flattened = EllipseMap(ellipse);
  EXPECT_EQ(0.0, flattened.orientation);
  EXPECT_NEAR(0.0, flattened.second, 1e-12);
  // The test still owns the polynomials it passed to eant_ElementSetXformMatrix and deletes them
  // itself, here even before the element that was given them is freed.
  efga_PolynomialDelete(flat, nullptr);
  efga_PolynomialDelete(move, nullptr);
  eant_ElementFreeElement(&ellipse);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ShapeTest, EachPlacementValueKeepsTheOthersAndTheOrientationSurvivesEmptySizes) {
  ErrorSlot err;
  Eant_Element *ellipse = eant_EllipseElementCreate(nullptr, &err);
  // Set one by one from nothing, the orientation first while the sizes are still 0.
  eant_EllipseElementSetOrientation(ellipse, 0.5, conversion_, &err);
  eant_EllipseElementSetCenter(ellipse, 3, 4, conversion_, &err);
  eant_EllipseElementSetAxes(ellipse, 7, 2, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  const Placed p = EllipseMap(ellipse);
  EXPECT_NEAR(3, p.x, 1e-9);
  EXPECT_NEAR(4, p.y, 1e-9);
  EXPECT_NEAR(0.5, p.orientation, 1e-9);
  EXPECT_NEAR(7, p.first, 1e-9);
  EXPECT_NEAR(2, p.second, 1e-9);
  Eant_Element *rectangle = eant_RectangleElementCreate(nullptr, &err);
  eant_RectangleElementSetDimensions(rectangle, 4, 2, conversion_, &err);
  eant_RectangleElementSetOrientation(rectangle, -1, conversion_, &err);
  double orientation = 0, width = 0, height = 0;
  Eevg_Coord *centre = eant_GetRectangleLocationData(rectangle, nullptr, conversion_, &orientation, &width, &height,
                                                     &err);
  ASSERT_NE(nullptr, centre) << Chain(err.get());
  // No centre was ever set, so the rectangle stays at the origin. These four values are compared
  // exactly, while the orientation gets a tolerance.
  EXPECT_EQ((std::vector<double>{0, 0, 4, 2}), (std::vector<double>{centre->x, centre->y, width, height}));
  EXPECT_NEAR(-1, orientation, 1e-12);
  eevg_CoordFree(&centre);
  // The setters refuse an element of the other shape.
  eant_RectangleElementSetCenter(ellipse, 1, 1, conversion_, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_RectangleElementSetCenter", 2, "Input element is not rectangle"));
  EXPECT_EQ(nullptr, eant_EllipseGetUnXFormedLocationData(rectangle, conversion_, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_EllipseGetUnXFormedLocationData", 2, "Input element is not an ellipse"));
  eant_ElementFreeElement(&rectangle);
  eant_ElementFreeElement(&ellipse);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ShapeTest, ALayerCarriedIntoAnotherMapKeepsAPaperSizedEllipseItsSize) {
  ErrorSlot err;
  // Map placed; sized in paper units (the first) or in map units (the second).
  Eant_Element *paper = eant_EllipseElementSetValues(
      nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT, "meters", EANT_ELEMKEY_POSITIONUNITS,
      EEVG_MAP, "meters", EANT_ELEMKEY_ELLIPSECENTER, 10.0, 0.0, EANT_ELEMKEY_ELLIPSEAXES, 4.0, 2.0, EANT_ELEMKEY_END);
  Eant_Element *map = Ellipse(10, 0, 4, 2, 0, filled_, nullptr);
  ASSERT_NE(nullptr, paper) << Chain(err.get());
  const Placed paperBefore = EllipseMap(paper);
  // The new map: turned by pi/2 and twice as large.
  _exfr_XForm *xform = exfr_XFormCreateUsingCoeffs(0, -2, 0, 2, 0, 0, &err);
  Eant_CoordSysConversion *feet = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "feet", &err);
  for (Eant_Element *e : {paper, map}) {
    eant_ElementTransformMap(e, xform, conversion_, feet, "feet", nullptr, &err);
    ASSERT_FALSE(err) << Chain(err.get());
  }
  // Both ellipses now have to be read through the conversion of the new map, and this must happen
  // before it is freed on the next line.
  const Placed p = EllipseMap(paper, feet), m = EllipseMap(map, feet);
  eant_CoordSysConversionFree(&feet);
  for (const Placed &q : {p, m}) {
    EXPECT_NEAR(0, q.x, 1e-9);
    EXPECT_NEAR(20, q.y, 1e-9);
    EXPECT_NEAR(M_PI / 2, q.orientation, 1e-9);
  }
  // The paper-sized ellipse covers the same map lengths as before although the map doubled, while
  // the sizes held in map units grow from 4 and 2 to 8 and 4.
  EXPECT_NEAR(paperBefore.first, p.first, 1e-9);
  EXPECT_NEAR(paperBefore.second, p.second, 1e-9);
  EXPECT_NEAR(8, m.first, 1e-9);
  EXPECT_NEAR(4, m.second, 1e-9);
  // Both positions are in map units and take the new unit name. The scale units change only for
  // the ellipse whose sizes are in map units; the paper-sized one keeps its meters.
  EXPECT_STREQ("feet", paper->positionUnits->units.data);
  EXPECT_STREQ("meters", paper->scaleUnits->units.data);
  EXPECT_STREQ("feet", map->scaleUnits->units.data);
  exfr_XFormFree(&xform, nullptr);
  eant_ElementFreeElement(&paper);
  eant_ElementFreeElement(&map);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ShapeTest, ConversionToMapUnitsKeepsThePlaceAndFoldsTheTransform) {
  ErrorSlot err;
  Eant_CoordSysConversion *paper =
      eant_CoordSysConversionSetValues(nullptr, 1, 1, 2, 2, 5, 5, "meters", "meters", &err);
  Eant_Element *rectangle = eant_RectangleElementSetValues(
      nullptr, nullptr, paper, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT, "meters", EANT_ELEMKEY_POSITIONUNITS,
      EEVG_OUTPUT, "meters", EANT_ELEMKEY_RECTANGLECENTER, 1.0, 2.0, EANT_ELEMKEY_RECTANGLEDIMENSIONS, 3.0, 1.0,
      EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, rectangle) << Chain(err.get());
  Efga_Polynomial *turn = eant_AffinePolynomialCreate(nullptr, 0.5, 1, 1, &err);
  eant_ElementSetXformMatrix(rectangle, turn, &err);
  // Taken while the sizes and position are still in paper units and the turn is still in the
  // matrix. The conversion must alter both and yet leave these corners where they are, to nine
  // decimals.
  Efga_CoordinateBlock *before = eant_RectangleGetVectorData(rectangle, nullptr, paper, nullptr, &err);
  ASSERT_NE(nullptr, before) << Chain(err.get());
  eant_ElementConvertToMap(rectangle, paper, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(EEVG_MAP, rectangle->positionUnits->coordSys);
  EXPECT_EQ(EEVG_MAP, rectangle->scaleUnits->coordSys);
  EXPECT_TRUE(Identity(rectangle->xformMatrix));
  Efga_CoordinateBlock *after = eant_RectangleGetVectorData(rectangle, nullptr, paper, nullptr, &err);
  ASSERT_NE(nullptr, after) << Chain(err.get());
  EXPECT_EQ(Corners(before), Corners(after));
  efga_CoordBlockDelete(before, nullptr);
  efga_CoordBlockDelete(after, nullptr);
  efga_PolynomialDelete(turn, nullptr);
  eant_ElementFreeElement(&rectangle);
  eant_CoordSysConversionFree(&paper);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- The factories ----

TEST_F(ShapeTest, TheFactoriesRecomputeTheBoxFireTheCallbacksAndFreeWhatTheyMadeOnAFailure) {
  ErrorSlot err;
  int moved = 0, modified = 0;
  eant_AddElementMovedCallback(info_, &Count, &moved, &err);
  eant_AddElementModifiedCallback(info_, &Count, &modified, &err);
  // The baseline is taken again after the two registrations, so that what the layer holds for the
  // callbacks does not count as a leak at the end of the test.
  live_ = emsc_TestLiveBlocks();
  struct Case {
    const char *reporter, *message;
    // Both factories have this variadic signature, which lets one loop body test them through a
    // pointer. The sizes keyword takes two doubles in either case.
    Eant_Element *(*setValues)(Eant_AnnotationInfo *, Eant_Element *, Eant_CoordSysConversion *,
                               Eerr_ErrorReport **, ...);
    int32_t sizes;
  } cases[] = {
      {"eant_EllipseElementSetValues", "Invalid keyword option for ellipse element", eant_EllipseElementSetValues,
       EANT_ELEMKEY_ELLIPSEAXES},
      {"eant_RectangleElementSetValues", "Invalid keyword option for rectangle element",
       eant_RectangleElementSetValues, EANT_ELEMKEY_RECTANGLEDIMENSIONS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reporter);
    moved = modified = 0;
    Eant_Element *element = c.setValues(info_, nullptr, conversion_, &err, c.sizes, 2.0, 1.0, EANT_ELEMKEY_END);
    ASSERT_NE(nullptr, element) << Chain(err.get());
    ASSERT_NE(nullptr, element->bBox);
    // The element sits at the origin, so the first corner of its box has a negative x. Raising the
    // first size from 2 to 4 pushes that corner further left, hence the less-than below.
    const double x0 = taviron::lower::At<double>(*element->bBox, 0, 0);
    EXPECT_EQ(1, moved);
    EXPECT_EQ(1, modified);
    c.setValues(info_, element, conversion_, &err, c.sizes, 4.0, 1.0, EANT_ELEMKEY_END);
    EXPECT_LT(taviron::lower::At<double>(*element->bBox, 0, 0), x0);
    EXPECT_EQ(2, moved);
    // An empty list fires only the modified callbacks and keeps the box.
    const double kept = taviron::lower::At<double>(*element->bBox, 0, 0);
    // Three calls have succeeded by now, so modified stands at 3, but moved stays at 2 because
    // this one set nothing that places the shape.
    EXPECT_EQ(element, c.setValues(info_, element, conversion_, &err, EANT_ELEMKEY_END));
    EXPECT_EQ(2, moved);
    EXPECT_EQ(3, modified);
    EXPECT_EQ(kept, taviron::lower::At<double>(*element->bBox, 0, 0));
    // Another type's keyword: a made element is freed; a given one keeps what came first.
    const int64_t live = emsc_TestLiveBlocks();
    // The refused keyword follows a valid one, so the new element already holds sizes when the
    // failure comes and there is something to free. The block count checks that nothing of it
    // remains.
    EXPECT_EQ(nullptr, c.setValues(info_, nullptr, conversion_, &err, c.sizes, 1.0, 1.0, EANT_ELEMKEY_SYMBOLSCALE,
                                   2.0, EANT_ELEMKEY_END));
    EXPECT_TRUE(Reported(err.get(), c.reporter, 14, c.message)) << Chain(err.get());
    EXPECT_EQ(live, emsc_TestLiveBlocks());
    // The number 99 stands where a keyword is expected. What follows an unknown keyword cannot be
    // read, as the types of its arguments are not known, but the fill style before it has already
    // been stored and is not taken back.
    EXPECT_EQ(element, c.setValues(info_, element, conversion_, &err, EANT_ELEMKEY_FILLSTYLE, outlined_, 99,
                                   EANT_ELEMKEY_END));
    EXPECT_TRUE(Reported(err.get(), c.reporter, 14, c.message));
    EXPECT_EQ(outlined_, static_cast<Eant_Ellipse *>(element->info)->fillStyle); // the records share it
    eant_ElementFreeElement(&element);
  }
  Eant_Element *ellipse = eant_EllipseElementCreate(nullptr, &err);
  // An empty keyword list does not excuse the wrong shape: the type is checked even when there is
  // nothing to set, and the given element is returned as it was passed.
  EXPECT_EQ(ellipse, eant_RectangleElementSetValues(nullptr, ellipse, conversion_, &err, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_RectangleElementSetValues", 2, "Input element is not rectangle"));
  eant_ElementFreeElement(&ellipse);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ShapeTest, FactoriesAndCopiesLeaveNothingBehindWhenMemoryRunsOut) {
  Eant_Element *made = nullptr;
  // The first function says whether the attempt succeeded and the second releases what a success
  // made. They share the pointer by reference, which is why it is declared outside both.
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        made = eant_RectangleElementSetValues(info_, nullptr, conversion_, e, EANT_ELEMKEY_FILLSTYLE, filled_,
                                              EANT_ELEMKEY_RECTANGLECENTER, 1.0, 2.0,
                                              EANT_ELEMKEY_RECTANGLEDIMENSIONS, 3.0, 4.0, EANT_ELEMKEY_END);
        return made != nullptr;
      },
      [&] { eant_ElementFreeElement(&made); });
  // Made outside the sweep, so that the allocations put to the test are those of the copy alone.
  Eant_Element *source = Ellipse(1, 2, 3, 4, 0.5, filled_, info_);
  Eant_Element *copy = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (copy = eant_EllipseElementCopy(source, nullptr, e)) != nullptr; },
      [&] { eant_ElementFreeElement(&copy); });
  eant_ElementFreeElement(&source);
}

TEST_F(ShapeTest, CopiesRefuseALinkedDestinationAndKeepTheTargetsFlags) {
  ErrorSlot err;
  Eant_Element *source = Rectangle(1, 2, 3, 4, 0.25, filled_, info_);
  // The source has 7 and the target below has 3, so a copy that carried the flags over would be
  // noticed.
  static_cast<Eant_Rectangle *>(source->info)->flags = 7;
  Eant_Element *list = nullptr;
  for (int i = 0; i < 3; ++i)
    list = static_cast<Eant_Element *>(ellm_Add(list, ELLM_APPEND, eant_RectangleElementCreate(info_, &err)));
  // The middle one of three elements is linked on both sides. The refusal returns null, not the
  // destination, and the list must still count three afterwards.
  EXPECT_EQ(nullptr, eant_RectangleElementCopy(source, list->next, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_RectangleElementCopy", 4, "Output element is linked into an element list"));
  EXPECT_EQ(3, eant_ElementListCount(list, &err));
  Eant_Rectangle *target = eant_RectangleCreate(&err);
  target->flags = 3;
  EXPECT_EQ(target, eant_RectangleCopy(static_cast<Eant_Rectangle *>(source->info), target, &err));
  EXPECT_EQ(3u, target->flags);
  EXPECT_EQ((std::vector<double>{1, 2, 3, 4, 0.25}),
            (std::vector<double>{target->center->x, target->center->y, target->width, target->height,
                                 target->orientation}));
  EXPECT_EQ(filled_, target->fillStyle);
  eant_RectangleFree(&target);
  // The free functions take the address of the pointer and reset it.
  EXPECT_EQ(nullptr, target);
  eant_ElementListFree(&list);
  eant_ElementFreeElement(&source);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Hit tests and drawing ----

TEST_F(ShapeTest, HitTestsOfFilledAndOutlinedShapes) {
  const double t = Tolerance();
  Eant_Element *outlined = Ellipse(0, 0, 10, 5, 0, outlined_, info_);
  Eant_Element *filled = Ellipse(0, 0, 10, 5, 0, filled_, info_);
  Eant_Element *turned = Ellipse(0, 0, 10, 5, M_PI / 2, filled_, info_);
  Eant_Element *small = Ellipse(0, 0, 1, 1, 0, outlined_, info_);
  Eant_Element *none = Ellipse(0, 0, 10, 5, 0, -1, info_);
  Eant_Element *box = Rectangle(0, 0, 20, 10, 0, outlined_, info_);
  Eant_Element *slab = Rectangle(0, 0, 20, 10, 0, filled_, info_);
  Eant_Element *blank = Rectangle(0, 0, 20, 10, 0, -1, info_);
  ASSERT_GT(t, 0.5);
  // The table rests on this bound as well: the centres of the outlined ellipse and the box are 5
  // from the nearest outline, so with t under 2.5 they are clear misses.
  ASSERT_LT(t, 2.5); // the small circle has a radius of less than t
  // For the filled ellipse a point is inside when (x/10)^2 + (y/5)^2 is at most 1. At (0, 4.9)
  // this is 0.96, a hit; at (9, 4) it is 0.81 + 0.64 = 1.45, a miss, although the point lies
  // within the bounding box. After a quarter turn the long axis runs along y, so (0, 9.9) hits and
  // (9.9, 0) misses. The boxes reach 10 in x, which puts (10, 1) on their right edge.
  struct Case {
    Eant_Element *element;
    double x, y;
    int32_t hit;
  } cases[] = {
      {outlined, 0, 0, 0},                  // the centre of an outline
      {outlined, 10, 0, 1},                 // on the curve
      {outlined, 0, 5, 1},
      {outlined, 10 + 1.5 * t, 0, 0},       // 1.5 t outside
      {filled, 10, 0, 1},                   // exactly on the boundary
      {filled, 0, 4.9, 1},
      {filled, 9, 4, 0},
      {turned, 0, 9.9, 1},
      {turned, 9.9, 0, 0},
      {small, 0, 0, 1},                     // within t of a circle smaller than t
      {none, 0, 0, 0},                      // no fill style: a miss
      {box, 0, 0, 0},
      {box, 10, 1, 1},
      {slab, 0, 0, 1},
      {slab, 10 + 1.5 * t, 0, 0},
      {blank, 10, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.element->elmType << " at " << c.x << ", " << c.y);
    // A fresh slot for each case, because a miss must be a plain 0 and not the result of an error.
    ErrorSlot err;
    EXPECT_EQ(c.hit, Hit(c.element, c.x, c.y, &err));
    EXPECT_FALSE(err) << Chain(err.get());
  }
  // A style that neither fills nor outlines cannot be tested for its outline.
  ErrorSlot err;
  static_cast<Eant_Ellipse *>(outlined->info)->fillStyle = bare_;
  // The point (10, 0) lies on the curve and was a hit in the table, so the 0 expected below comes
  // from the style and not from the place.
  At(0) = 10;
  At(1) = 0;
  EXPECT_EQ(0, eant_CoordInEllipseElement(toolkit_, info_->styleLib, nullptr, nullptr, outlined, nullptr, conversion_,
                                          coord_, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordInEllipseElement", 14, "Invalid lineStyle in fillStyle"))
      << Chain(err.get());
  // The loop variable is a copy, so the named pointers still hold the old addresses afterwards and
  // must not be used again.
  for (Eant_Element *e : {outlined, filled, turned, small, none, box, slab, blank}) eant_ElementFreeElement(&e);
}

TEST_F(ShapeTest, DrawingWithoutAFillStyleFails) {
  PixelImage image;
  SquareDrawing square(&image.device, PixelImage::kSize);
  ASSERT_NE(nullptr, square.drawing);
  Eant_Element *ellipse = Ellipse(30, 30, 10, 5, 0, -1, info_);
  Eant_Element *rectangle = Rectangle(30, 30, 10, 5, 0, -1, info_);
  ErrorSlot err;
  eant_EllipseElementRender(toolkit_, info_->styleLib, info_->symbolLib, nullptr, square.drawing, ellipse, nullptr,
                            conversion_, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_EllipseElementRender", 5, "Error returned by eant_GetFillStyleForRenderingPtr"));
  eant_RectangleElementRender(toolkit_, info_->styleLib, info_->symbolLib, nullptr, square.drawing, rectangle,
                              nullptr, conversion_, &err);
  EXPECT_TRUE(
      Reported(err.get(), "eant_RectangleElementRender", 5, "Error returned by eant_GetFillStyleForRenderingPtr"));
  // Checked after both calls: the failure has to come before anything is drawn, so not a single
  // pixel may have changed.
  EXPECT_TRUE(std::all_of(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return p == 0; }));
  eant_ElementFreeElement(&ellipse);
  eant_ElementFreeElement(&rectangle);
}

// ---- Layers ----

class ShapeLayerTest : public ShapeTest {
protected:
  // Turned, filled and outlined ellipses and rectangles.
  void Fill() {
    // The order matters to the tests below. They take the head of the list as the filled ellipse
    // and the element two further on as the filled rectangle, and they expect the values given
    // here.
    Eant_Element *elements[] = {Ellipse(20, 40, 14, 8, 0.3, filled_, info_), Ellipse(44, 16, 10, 6, -0.6, outlined_, info_),
                                Rectangle(44, 44, 20, 10, M_PI / 6, filled_, info_),
                                Rectangle(16, 14, 12, 8, 0, outlined_, info_)};
    // A value other than 0 lets the reading tests tell stored flags from the flags of a blank
    // record.
    static_cast<Eant_Ellipse *>(elements[0]->info)->flags = 5;
    // The elements now belong to the layer's list, so tests that call this do not free them one by
    // one. The add returns the new head, which must be stored back.
    for (Eant_Element *e : elements) info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, e));
  }
};

TEST_F(ShapeLayerTest, ALayerOfShapesReadsBackEqualAndDrawsTheSamePixels) {
  Fill();
  const std::vector<uint32_t> before = DrawLayer(info_, conversion_);
  ASSERT_FALSE(before.empty());
  // Rows run down from the top of the world.
  const auto pixel = [&](int32_t x, int32_t y) { return before[(63 - y) * 64 + x]; };
  EXPECT_NE(0u, pixel(20, 40)) << "the filled ellipse is filled";
  EXPECT_EQ(0u, pixel(44, 16)) << "the outlined ellipse is not";
  // Its outline passes the end of its major axis, (52.25, 10.35).
  bool outline = false;
  // From the centre (44, 16) the end lies 10 along the angle -0.6: 44 + 8.25 and 16 - 5.65. Any
  // drawn pixel in the 3 by 3 square around it counts, since the exact pixel depends on how the
  // line is rasterized.
  for (int32_t x = 51; x <= 53; ++x)
    for (int32_t y = 9; y <= 11; ++y) outline = outline || pixel(x, y) != 0;
  EXPECT_TRUE(outline);
  EXPECT_NE(0u, pixel(44, 44));

  ErrorSlot err;
  Ehfa_File *file = ehfa_FileCreate(Path("shapes.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  eant_AnnotationInfoWrite(file, ":", "Annotation", info_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Closed and opened again for reading, so the layer comes from the stored file and not from the
  // state of the handle that wrote it.
  ehfa_FileClose(file, &err);
  file = ehfa_FileOpen(Path("shapes.ovr").c_str(), "r", toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  ehfa_FileClose(file, &err);

  ASSERT_EQ(4, eant_ElementListCount(read->elements, &err));
  // The loop ends with the shorter list and would hide a missing element by itself; the count
  // asserted above rules that out.
  for (Eant_Element *a = info_->elements, *b = read->elements; a && b; a = a->next, b = b->next) {
    SCOPED_TRACE(a->id);
    EXPECT_EQ(a->elmType, b->elmType);
    // Elements of one type point to one and the same function table, so comparing the addresses is
    // enough.
    EXPECT_EQ(a->functions, b->functions);
    // The two records share their layout.
    const auto *x = static_cast<const Eant_Ellipse *>(a->info), *y = static_cast<const Eant_Ellipse *>(b->info);
    // An exact comparison: the doubles have to pass through the file without any loss, even values
    // such as 0.3 that have no exact binary form.
    EXPECT_EQ((std::vector<double>{x->center->x, x->center->y, x->semiMajorAxis, x->semiMinorAxis, x->orientation}),
              (std::vector<double>{y->center->x, y->center->y, y->semiMajorAxis, y->semiMinorAxis, y->orientation}));
    EXPECT_EQ(x->flags, y->flags);
    EXPECT_EQ(x->fillStyle, y->fillStyle);
  }
  EXPECT_EQ(before, DrawLayer(read, conversion_));
  Eant_ElementInfo *counts = eant_ElementListGetElementInfo(read->elements, &err);
  ASSERT_NE(nullptr, counts) << Chain(err.get());
  EXPECT_EQ((std::vector<int32_t>{4, 2, 2}), (std::vector<int32_t>{counts->total, counts->ellipses, counts->rectangles}));
  eant_ElementInfoFree(&counts);
  eant_AnnotationInfoFree(&read);
}

TEST_F(ShapeLayerTest, ReadingTakesTheDesignOfTheLayerVersionAndRefusesANewerOne) {
  Fill();
  ErrorSlot err;
  Ehfa_File *file = WriteLayer(Path("layer.ovr"), toolkit_, info_->elements, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  // The element's node is named after its id, so the path has to be built from the first element
  // of the list.
  const std::string path = ":ElementList:AntElement_" + std::to_string(info_->elements->id);
  // The read functions get no path. They start from the file's current node, so this seek must
  // come before them.
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &err)) << Chain(err.get());
  Eant_FileIO newer{file, 5, 0, 0, 0}, current{file, EANT_ANNOTATION_VERSION, 0, 0, 0}, older{file, 1, 0, 0, 0};
  EXPECT_EQ(nullptr, eant_EllipseRead(&newer, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_EllipseRead", 9, "Invalid annotation layer version number 5"));
  Eant_Ellipse *record = eant_EllipseRead(&current, nullptr, &err);
  ASSERT_NE(nullptr, record) << Chain(err.get());
  EXPECT_EQ(5u, record->flags);
  EXPECT_EQ(14, record->semiMajorAxis);
  // Moves the file up one node from where the first read left it, so that the second read can find
  // the fields of the old design.
  ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err);
  // The old design: the five fields, the record's own flags kept.
  record->flags = 9;
  // Spoiled on purpose: the 14 expected below proves that the size was read again, while the 9 in
  // the flags must survive even though the file holds 5.
  record->semiMajorAxis = 0;
  EXPECT_EQ(record, eant_EllipseRead(&older, record, &err));
  EXPECT_EQ(9u, record->flags);
  EXPECT_EQ((std::vector<double>{20, 40, 14, 8, 0.3}),
            (std::vector<double>{record->center->x, record->center->y, record->semiMajorAxis, record->semiMinorAxis,
                                 record->orientation}));
  EXPECT_EQ(filled_, record->fillStyle);
  eant_EllipseFree(&record);
  ehfa_FileClose(file, &err);
}

TEST_F(ShapeLayerTest, TheReaderLeavesNothingBehindWhenMemoryRunsOut) {
  Fill();
  ErrorSlot err;
  // Written before the sweep begins, so the writing is not exposed to the failing allocations and
  // the reads work on a complete file.
  Ehfa_File *file = WriteLayer(Path("layer.ovr"), toolkit_, info_->elements, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  SweepLayerRead(info_, io);
  ehfa_FileClose(file, &err);
}

TEST_F(ShapeLayerTest, PrintingNamingCountingAndSelectingTheStyle) {
  Fill();
  ErrorSlot err;
  // The third element is the filled rectangle, by the order in which Fill adds them.
  Eant_Element *ellipse = info_->elements, *rectangle = ellipse->next->next;
  // Has to exist before the first print, as it gathers what is written from here on.
  CapturedOutput out;
  eant_EllipsePrint(static_cast<Eant_Ellipse *>(ellipse->info), &err);
  eant_RectanglePrint(static_cast<Eant_Rectangle *>(rectangle->info), &err);
  // Numbers are printed with six significant digits, so pi/6 shows as 0.523599. The ellipse prints
  // no heading of its own, unlike the rectangle.
  EXPECT_EQ("fillStyle - " + std::to_string(filled_) +
                "\nCenter point - 20, 40\nsemiMajorAxis - 14\nsemiMinorAxis - 8\norientation - 0.3\n"
                "Rectangle info:\nfillStyle - " +
                std::to_string(filled_) + "\ncenter - 44, 44\nwidth - 20\nheight - 10\norientation - 0.523599\n",
            out.Out());
  for (Eant_Element *e : {ellipse, rectangle}) {
    const char *name = eant_ElementGetTypeString(e, &err);
    EXPECT_STREQ(e == ellipse ? "Ellipse" : "Rectangle", name);
    // The name is a heap string that the caller owns, const only in its type, so it must be
    // released with the library's own free.
    emsc_HeapFree(const_cast<char *>(name));
    EXPECT_EQ(1, eant_ElementCanBeFlipped(e, &err));
    // An empty entry in the function table does not mean that the element cannot be flipped, as
    // the line above shows. Code must ask eant_ElementCanBeFlipped and not test this pointer.
    EXPECT_EQ(nullptr, e->functions->flipElement);
  }
  eant_EllipseElementSetFillStyleByStyle(info_, ellipse, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_EllipseElementSetFillStyleByStyle", 1, "Invalid input fillStyle"));
  EXPECT_EQ(4, eant_EllipseElementSelectFillStyleOnly(info_, ellipse, 0, &err));
  EXPECT_FALSE(err) << Chain(err.get());
  // Returns 0 for an element of the wrong shape, so the report has to be checked to tell this
  // refusal from other results.
  EXPECT_EQ(0, eant_RectangleElementSelectFillStyleOnly(info_, ellipse, 0, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_RectangleElementSelectFillStyleOnly", 3, "Input element is not rectangle"));
}

} // namespace
