// Coordinate definitions and the conversions of lengths, positions and position polynomials
// between a layer's NDU, paper and map units.
#include <cmath>
#include <cstring>
#include <string>

#include "annotation_testing.h"
#include "ecvt.h"

namespace {

using namespace taviron::annotation::testing;

// A definition of a system and units, freed with the test.
struct Definition {
  // Owned through a raw pointer that the destructor frees, so a Definition has to be referred to
  // by address, as the tables below do, and not copied.
  Eant_CoordDefinition *d;
  // A null first argument makes a new definition. No error slot is passed, so a failed creation
  // would show only as a null d.
  Definition(int32_t coordSys, const char *units) : d(eant_CoordDefinitionSetValues(nullptr, coordSys, units, nullptr)) {}
  ~Definition() { eant_CoordDefinitionFree(&d); }
};

// (x, y) through a polynomial.
Eevg_Coord Apply(const Efga_Polynomial *polynomial, double x, double y) {
  double values[2] = {x, y};
  // The matrix is laid over the local array and serves as both input and output of the transform,
  // so the result is read from values after the wrapper has been deleted.
  Egda_BaseData *point = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, values, nullptr);
  efga_PolyTransCoords(point, point, polynomial, 0, nullptr);
  egda_BaseDataDelete(point, nullptr);
  return {values[0], values[1]};
}

class CoordTest : public HeapTest {
protected:
  // The page scales are map units per inch of paper: (300 - 100) / 10 = 20 along x and (600 - 200)
  // / 10 = 40 along y. The offsets 100 and 200 are the map position of the paper's origin. The two
  // axes differ so that a mix-up of x and y shows in the results.
  void SetUp() override {
    HeapTest::SetUp();
    // The typical conversion of a layer whose box runs from (100, 200) to (300, 600): the box
    // spans ten inches of paper each way.
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 20, 40, 100, 200, "inches", "meters", nullptr);
    ASSERT_NE(nullptr, conversion_);
  }
  void TearDown() override {
    eant_CoordSysConversionFree(&conversion_);
    HeapTest::TearDown();
  }
  // A map transform that scales x by 2 and y by 3.
  static _exfr_XForm *Stretch() {
    // The polynomial is deleted as soon as the transform is made, so the transform must not depend
    // on it. The caller has to free the result or hand it to a conversion that owns it.
    Efga_Polynomial *scale = efga_PolyCreate2DScale(nullptr, 2, 3, nullptr);
    _exfr_XForm *xform = exfr_XFormCreate(scale, 0, nullptr);
    efga_PolynomialDelete(scale, nullptr);
    return xform;
  }
  Eant_CoordSysConversion *conversion_ = nullptr;
};

TEST_F(CoordTest, DefinitionsCreateSetCopyCompare) {
  ErrorSlot err;
  Eant_CoordDefinition *a = eant_CoordDefinitionCreate(&err);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(EEVG_PIXEL, a->coordSys);
  EXPECT_EQ(0, a->units.count);
  // Given an existing definition, the function changes it in place and returns the same pointer.
  ASSERT_EQ(a, eant_CoordDefinitionSetValues(a, EEVG_OUTPUT, "points", &err));
  Eant_CoordDefinition *b = eant_CoordDefinitionCopy(a, nullptr, &err);
  ASSERT_NE(nullptr, b);
  EXPECT_STREQ("points", b->units.data);
  EXPECT_EQ(1, eant_CoordDefinitionCompare(a, b, &err));
  // Comparing definitions respects case, unlike the conversions below, which take "Meters" and
  // "meters" for the same unit.
  eant_CoordDefinitionSetValues(b, EEVG_OUTPUT, "Points", &err);
  EXPECT_EQ(0, eant_CoordDefinitionCompare(a, b, &err));
  eant_CoordDefinitionSetValues(b, EEVG_MAP, "points", &err);
  EXPECT_EQ(0, eant_CoordDefinitionCompare(a, b, &err));
  // Two missing definitions count as equal, while a missing one differs from a present one.
  EXPECT_EQ(1, eant_CoordDefinitionCompare(nullptr, nullptr, &err));
  EXPECT_EQ(0, eant_CoordDefinitionCompare(nullptr, a, &err));
  eant_CoordDefinitionSetValues(b, EEVG_MAP, nullptr, &err); // a null name empties the units
  EXPECT_EQ(0, b->units.count);
  // Without a source the given target is still returned, so the failure can be told only from the
  // report.
  EXPECT_EQ(b, eant_CoordDefinitionCopy(nullptr, b, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordDefinitionCopy", 1, "Invalid input Eant_CoordDefinition"));
  {
    // The second allocation is the one for the units text; the definition itself already exists by
    // then, and the caller still has to get null and not a half-filled definition.
    taviron::testing::FailAllocation fail(2);
    EXPECT_EQ(nullptr, eant_CoordDefinitionSetValues(nullptr, EEVG_MAP, "feet", &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_CoordDefinitionSetValues", 2, "Error returned from eant_CharStrCreate"));
  {
    taviron::testing::FailAllocation fail(2);
    EXPECT_EQ(nullptr, eant_CoordDefinitionCopy(a, nullptr, &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_CoordDefinitionCopy", 3, "Error returned from eant_CharStrCopy"));
  {
    // The digits printed are the values of EEVG_OUTPUT and EEVG_MAP, so renumbering these
    // constants changes the expected text.
    taviron::testing::CapturedOutput out;
    eant_CoordDefinitionPrint(a, &err);
    eant_CoordDefinitionPrint(b, &err);
    EXPECT_EQ("Coord Definition:\n   coordSys - 4\n   units - points\n"
              "Coord Definition:\n   coordSys - 3\n   units - NULL\n",
              out.Out());
  }
  eant_CoordDefinitionFree(&a);
  eant_CoordDefinitionFree(&b);
  EXPECT_EQ(nullptr, a);
}

// A definition whose units count bytes it has no text for, or whose text has no zero within its
// count, names no units: it is refused where it is compared or copied, printed without units and
// converted as a definition without units, never read past its bytes.
TEST_F(CoordTest, DefinitionsWithUnitsCutShortNameNone) {
  // Exactly four bytes from the heap, with no room for a terminating zero, so code that looks for
  // one beyond the count leaves the block.
  char *unterminated = static_cast<char *>(emsc_HeapMalloc(4));
  ASSERT_NE(nullptr, unterminated);
  std::memcpy(unterminated, "feet", 4);
  // In turn: a count that covers the text but no zero within it, a count without any text, and a
  // negative count with text present.
  const Eant_CharStr cases[] = {{4, unterminated}, {5, nullptr}, {-1, unterminated}};
  for (const Eant_CharStr &units : cases) {
    SCOPED_TRACE(units.count);
    ErrorSlot err;
    // Borrows the text from the case and must not be passed to eant_CoordDefinitionFree; the
    // buffer is freed once, after the loop.
    const Eant_CoordDefinition half{EEVG_MAP, units};
    // Even a definition compared with itself is unequal when its units are unusable, so equal
    // pointers must not cut the check short.
    EXPECT_EQ(0, eant_CoordDefinitionCompare(&half, &half, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_CoordDefinitionCompare", 1, "Error returned from eant_CharStrCompare"));
    EXPECT_EQ(nullptr, eant_CoordDefinitionCopy(&half, nullptr, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_CoordDefinitionCopy", 3, "Error returned from eant_CharStrCopy"));
    {
      taviron::testing::CapturedOutput out;
      eant_CoordDefinitionPrint(&half, &err);
      EXPECT_EQ("Coord Definition:\n   coordSys - 3\n   units - NULL\n", out.Out());
    }
    // Map lengths without units are taken to be in the conversion's own map units, hence 7 stays 7
    // and no report is made.
    EXPECT_EQ(7, eant_CoordSysConversionScaleX(conversion_, &half, 7, &err));
    EXPECT_FALSE(err) << Chain(err);
  }
  emsc_HeapFree(unterminated);
}

TEST_F(CoordTest, LengthsIntoMapUnitsAndBack) {
  const Definition ndu(EEVG_NDU, nullptr), mapSame(EEVG_MAP, "Meters"), mapFeet(EEVG_MAP, "feet"),
      mapNone(EEVG_MAP, nullptr), points(EEVG_OUTPUT, "points"), inches(EEVG_OUTPUT, "inches"), paper(EEVG_OUTPUT, nullptr);
  // The expected values follow from the fixture's scales. 72 points are one inch, which gives 20
  // along x and 40 along y; 2 without units counts as 2 inches and gives 40 and 80; 10 feet are 10
  // * 0.3048 = 3.048 meters on both axes, as no page scale applies to map lengths.
  struct Case {
    const char *name;
    const Eant_CoordDefinition *definition;
    double value, x, y; // the value in map units along x and y
  } cases[] = {
      {"ndu", ndu.d, 2, 2, 2},
      {"map, the same units in another case", mapSame.d, 7, 7, 7},
      {"map feet", mapFeet.d, 10, 3.048, 3.048},
      {"map without units", mapNone.d, 5, 5, 5},
      {"paper points", points.d, 72, 20, 40},
      {"paper inches", inches.d, 0.5, 10, 20},
      {"paper without units", paper.d, 2, 40, 80},
      {"negative", inches.d, -1, -20, -40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    EXPECT_NEAR(c.x, eant_CoordSysConversionScaleX(conversion_, c.definition, c.value, &err), 1e-9);
    EXPECT_NEAR(c.y, eant_CoordSysConversionScaleY(conversion_, c.definition, c.value, &err), 1e-9);
    // The inverse starts from the expected map value and not from the forward result, so errors in
    // the two directions cannot cancel out.
    EXPECT_NEAR(c.value, eant_CoordSysConversionInvScaleX(conversion_, c.definition, c.x, &err), 1e-9);
    EXPECT_NEAR(c.value, eant_CoordSysConversionInvScaleY(conversion_, c.definition, c.y, &err), 1e-9);
    // Without a map transform the transform variants give the same.
    EXPECT_NEAR(c.x, eant_CoordSysConversionScaleAndTransformX(conversion_, c.definition, c.value, &err), 1e-9);
    EXPECT_NEAR(c.value, eant_CoordSysConversionInvScaleAndTransformY(conversion_, c.definition, c.y, &err), 1e-9);
    EXPECT_FALSE(err) << Chain(err);
  }
  // Between two systems: 72 points of paper are one inch.
  ErrorSlot err;
  EXPECT_NEAR(1, eant_CoordSysConversionConvertXScale(conversion_, EEVG_OUTPUT, "points", EEVG_OUTPUT, "inches", 72, &err), 1e-9);
  // Half an inch times the y scale of 40 gives 20; the x scale would give 10.
  EXPECT_NEAR(20, eant_CoordSysConversionConvertYScale(conversion_, EEVG_OUTPUT, "inches", EEVG_MAP, "meters", 0.5, &err), 1e-9);
  EXPECT_NEAR(1, eant_CoordSysConversionConvertAndTransformYScale(conversion_, EEVG_OUTPUT, "points", EEVG_OUTPUT, "inches", 72, &err), 1e-9);
  EXPECT_FALSE(err);
}

TEST_F(CoordTest, LengthsThroughTheMapTransformKeepTheirSign) {
  ErrorSlot err;
  // The transform and the flag belong together: with ownsMapTransform set, freeing the conversion
  // in TearDown also frees the transform.
  conversion_->mapTransform = Stretch();
  conversion_->ownsMapTransform = 1;
  const Definition map(EEVG_MAP, "meters");
  EXPECT_NEAR(2, eant_CoordSysConversionScaleAndTransformX(conversion_, map.d, 1, &err), 1e-12);
  EXPECT_NEAR(3, eant_CoordSysConversionScaleAndTransformY(conversion_, map.d, 1, &err), 1e-12);
  // The distance between two transformed points would be 2 for this length as well, so the sign
  // has to be carried over from the input.
  EXPECT_NEAR(-2, eant_CoordSysConversionScaleAndTransformX(conversion_, map.d, -1, &err), 1e-12);
  EXPECT_NEAR(0, eant_CoordSysConversionScaleAndTransformY(conversion_, map.d, 0, &err), 1e-12);
  // At another reference point an affine transform measures the same.
  conversion_->referenceCoord = eevg_CoordCreate(&err);
  *conversion_->referenceCoord = {50, 70};
  // The offset of the reference point drops out: 3 * 71 - 3 * 70 = 3, the same as for a length
  // measured from zero.
  EXPECT_NEAR(3, eant_CoordSysConversionScaleAndTransformY(conversion_, map.d, 1, &err), 1e-12);
  // Back through the inverse.
  EXPECT_NEAR(1, eant_CoordSysConversionInvScaleAndTransformX(conversion_, map.d, 2, &err), 1e-12);
  EXPECT_NEAR(-1, eant_CoordSysConversionInvScaleAndTransformY(conversion_, map.d, -3, &err), 1e-12);
  // The transform is applied on the way to the map and undone on the way back, so a length between
  // equal systems and units keeps its value.
  EXPECT_NEAR(1, eant_CoordSysConversionConvertAndTransformXScale(conversion_, EEVG_MAP, "meters", EEVG_MAP, "meters", 1, &err), 1e-12);
  EXPECT_FALSE(err);
}

TEST_F(CoordTest, LengthErrorsGiveTheBestValueWithAReport) {
  // Each definition fails at another point: pixel is a system the length functions do not convert,
  // nowhere has a unit name that cannot be looked up, and degrees is a real unit but an angle
  // where a length is needed.
  const Definition pixel(EEVG_PIXEL, nullptr), nowhere(EEVG_MAP, "parsecs-of-nothing"), degrees(EEVG_OUTPUT, "degrees");
  struct Case {
    // The scaling functions share this signature, so one table can cover both directions, both
    // axes and the transform variants.
    double (*function)(Eant_CoordSysConversion *, const Eant_CoordDefinition *, double, Eerr_ErrorReport **);
    Eant_CoordSysConversion *conversion;
    const Eant_CoordDefinition *definition;
    const char *reporter;
    int code;
    const char *message;
  } cases[] = {
      {eant_CoordSysConversionScaleX, nullptr, pixel.d, "eant_CoordSysConversionScaleX", 1, "Invalid input coordConvert"},
      {eant_CoordSysConversionScaleY, conversion_, nullptr, "eant_CoordSysConversionScaleY", 2,
       "Invalid input coordinate definition"},
      {eant_CoordSysConversionScaleX, conversion_, pixel.d, "eant_CoordSysConversionScaleX", 4, "Invalid coordDef"},
      {eant_CoordSysConversionInvScaleY, conversion_, pixel.d, "eant_CoordSysConversionInvScaleY", 4, "Invalid coordDef"},
      {eant_CoordSysConversionScaleX, conversion_, nowhere.d, "eant_CoordSysConversionScaleX", 3,
       "Error returned from ecvt_UnitsConvertByName for MAP units"},
      {eant_CoordSysConversionScaleX, conversion_, degrees.d, "eant_CoordSysConversionScaleX", 3,
       "Error returned from ecvt_UnitsConvertByName"},
      {eant_CoordSysConversionInvScaleX, conversion_, degrees.d, "eant_CoordSysConversionInvScaleX", 3,
       "Error returned from ecvt_UnitsConvertByName for OUTPUT units"},
      {eant_CoordSysConversionScaleAndTransformX, conversion_, pixel.d, "eant_CoordSysConversionScaleAndTransformX", 1,
       "Error returned from eant_CoordSysConversionScaleX"},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    // On failure the input comes back unchanged, so a caller that ignores the report goes on with
    // 7 and not with zero or garbage.
    EXPECT_EQ(7, c.function(c.conversion, c.definition, 7, &err));
    EXPECT_TRUE(Reported(err.get(), c.reporter, c.code, c.message));
  }
  // An "other" unit against a length converts unchanged with a warning, which is no failure.
  ErrorSlot err;
  const Definition other(EEVG_MAP, "other");
  // Goes with the warning case: the value is unchanged as in the failures above, and only the
  // empty error slot tells the two apart.
  EXPECT_EQ(7, eant_CoordSysConversionScaleX(conversion_, other.d, 7, &err));
  EXPECT_FALSE(err);
}

// A conversion whose scales are zero (a layer box without extent) or have no finite value gives
// no infinite or NaN length or position as a success: the value comes back with a report.
TEST_F(CoordTest, ScalesWithoutAFiniteFactorAreRefused) {
  const Definition ndu(EEVG_NDU, nullptr), inches(EEVG_OUTPUT, "inches");
  using Length = double (*)(Eant_CoordSysConversion *, const Eant_CoordDefinition *, double, Eerr_ErrorReport **);
  struct Case {
    // Used for all four scales of the conversion. Zero is paired only with the inverse functions,
    // because multiplying by it gives a finite 0 while dividing by it does not give a finite
    // value.
    double scale;
    Length function;
    const Eant_CoordDefinition *definition;
    const char *reporter;
  } cases[] = {
      {0, eant_CoordSysConversionInvScaleX, ndu.d, "eant_CoordSysConversionInvScaleX"},
      {0, eant_CoordSysConversionInvScaleY, inches.d, "eant_CoordSysConversionInvScaleY"},
      {NAN, eant_CoordSysConversionInvScaleX, inches.d, "eant_CoordSysConversionInvScaleX"},
      {INFINITY, eant_CoordSysConversionInvScaleY, ndu.d, "eant_CoordSysConversionInvScaleY"},
      {NAN, eant_CoordSysConversionScaleX, ndu.d, "eant_CoordSysConversionScaleX"},
      {-INFINITY, eant_CoordSysConversionScaleY, inches.d, "eant_CoordSysConversionScaleY"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reporter);
    SCOPED_TRACE(c.scale);
    // Reuses the fixture's conversion in place; the offsets and units stay valid, so the reports
    // below can only come from the scales.
    ASSERT_NE(nullptr, eant_CoordSysConversionSetValues(conversion_, c.scale, c.scale, c.scale, c.scale, 100, 200,
                                                        "inches", "meters", nullptr));
    ErrorSlot err;
    EXPECT_EQ(7, c.function(conversion_, c.definition, 7, &err));
    EXPECT_TRUE(Reported(err.get(), c.reporter, 5, nullptr)) << Chain(err);
    // Between two systems the failing step is named.
    const double converted =
        eant_CoordSysConversionConvertXScale(conversion_, EEVG_MAP, nullptr, EEVG_OUTPUT, "points", 7, &err);
    // The step from the map needs no scale, but the step to paper divides by the page scale, so
    // this conversion has to report for each scale in the table while still returning a finite
    // number.
    EXPECT_TRUE(std::isfinite(converted));
    EXPECT_TRUE(err) << converted;
    // A paper position back from the map, or onto it with a scale without a value.
    const Eevg_Coord at{3, 4};
    Eevg_Coord *back = eant_CoordSysConversionInvTranslateCoord(conversion_, inches.d, &at, &err);
    // The operands after << are evaluated only when the check fails, which is when back is not
    // null, so back is not dereferenced as null. The same holds for there and poly below.
    EXPECT_EQ(nullptr, back) << back->x << " " << back->y;
    EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionInvTranslateCoord", 11, nullptr)) << Chain(err);
    eevg_CoordFree(&back);
    Eevg_Coord *there = eant_CoordSysConversionTranslateCoord(conversion_, inches.d, &at, &err);
    // A zero scale is still usable in the forward direction: the whole paper collapses onto its
    // offset, and x = 3 * 0 + 100 = 100. With NaN or an infinite scale there is no position to
    // return.
    if (std::isfinite(c.scale)) {
      ASSERT_NE(nullptr, there) << Chain(err);
      EXPECT_EQ(100, there->x);
    } else {
      EXPECT_EQ(nullptr, there) << there->x;
      EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionTranslateCoord", 11, nullptr)) << Chain(err);
    }
    eevg_CoordFree(&there);
    // The polynomial of paper positions follows the positions.
    Efga_Polynomial *poly = eant_CoordSysConversionGetTranslationPolyAllowNULL(conversion_, inches.d, &err);
    if (std::isfinite(c.scale)) {
      ASSERT_NE(nullptr, poly) << Chain(err);
      // Has to agree with the single position above, since callers may use either way to convert
      // the same paper coordinates.
      EXPECT_EQ(100, Apply(poly, 3, 4).x);
    } else {
      EXPECT_EQ(nullptr, poly) << Apply(poly, 3, 4).x;
      EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionGetTranslationPolyAllowNULL", 13, nullptr)) << Chain(err);
    }
    efga_PolynomialDelete(poly, nullptr);
  }
  // Offsets of the paper without a value place no position.
  ASSERT_NE(nullptr,
            eant_CoordSysConversionSetValues(conversion_, 1, 1, 20, 40, NAN, 200, "inches", "meters", nullptr));
  ErrorSlot err;
  const Eevg_Coord at{3, 4};
  // Both directions use the offset, one adding and one subtracting it, so both must refuse it. The
  // code is 12 here, against 11 for an unusable scale.
  for (auto *function : {eant_CoordSysConversionTranslateCoord, eant_CoordSysConversionInvTranslateCoord}) {
    Eevg_Coord *moved = function(conversion_, inches.d, &at, &err);
    EXPECT_EQ(nullptr, moved);
    EXPECT_TRUE(err && err->code == 12) << Chain(err);
    eevg_CoordFree(&moved);
  }
  // The scales are valid again, so the report must name the offset: code 14, against 13 for a
  // scale above.
  Efga_Polynomial *poly = eant_CoordSysConversionGetTranslationPolyAllowNULL(conversion_, inches.d, &err);
  EXPECT_EQ(nullptr, poly);
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionGetTranslationPolyAllowNULL", 14,
                       "Invalid page offset in coordConvert"))
      << Chain(err);
  efga_PolynomialDelete(poly, nullptr);
  poly = eant_CoordSysConversionGetInvTranslationPolyAllowNULL(conversion_, inches.d, &err);
  EXPECT_EQ(nullptr, poly);
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionGetInvTranslationPolyAllowNULL", 1, nullptr)) << Chain(err);
  efga_PolynomialDelete(poly, nullptr);
}

TEST_F(CoordTest, PositionsOfThePaperLandOnTheLayerBox) {
  ErrorSlot err;
  const Definition inches(EEVG_OUTPUT, "inches"), points(EEVG_OUTPUT, "points"), map(EEVG_MAP, "meters");
  const Eevg_Coord origin{0, 0}, corner{10, 10}, inPoints{720, 360};
  // The paper positions are scaled and then shifted: (10, 10) inches give 10 * 20 + 100 = 300 and
  // 10 * 40 + 200 = 600. The point (720, 360) is 10 by 5 inches and gives (300, 400). A position
  // already in the map's units passes through unchanged.
  struct Case {
    const Eant_CoordDefinition *definition;
    Eevg_Coord from, map;
  } cases[] = {{inches.d, origin, {100, 200}}, {inches.d, corner, {300, 600}}, {points.d, inPoints, {300, 400}},
               {map.d, {5, 6}, {5, 6}}};
  for (const Case &c : cases) {
    Eevg_Coord *to = eant_CoordSysConversionTranslateCoord(conversion_, c.definition, &c.from, &err);
    ASSERT_NE(nullptr, to) << Chain(err);
    EXPECT_NEAR(c.map.x, to->x, 1e-9);
    EXPECT_NEAR(c.map.y, to->y, 1e-9);
    // Both results are new coordinates that belong to the caller and are freed in each round.
    Eevg_Coord *back = eant_CoordSysConversionInvTranslateCoord(conversion_, c.definition, to, &err);
    ASSERT_NE(nullptr, back);
    EXPECT_NEAR(c.from.x, back->x, 1e-9);
    EXPECT_NEAR(c.from.y, back->y, 1e-9);
    eevg_CoordFree(&to);
    eevg_CoordFree(&back);
  }
  // Between two systems, into a given coordinate.
  Eevg_Coord output{};
  // A given output is filled and returned, so nothing is to be freed. With null, as in the next
  // call, a new coordinate is made that the caller frees.
  EXPECT_EQ(&output, eant_CoordSysConversionConvertCoord(conversion_, EEVG_OUTPUT, "inches", EEVG_OUTPUT, "points",
                                                         &corner, &output, &err));
  // The way leads over the map: 10 inches become 300, then (300 - 100) / 20 = 10 inches again, and
  // 10 * 72 = 720 points.
  EXPECT_NEAR(720, output.x, 1e-9);
  Eevg_Coord *made =
      eant_CoordSysConversionConvertCoord(conversion_, EEVG_OUTPUT, "inches", EEVG_MAP, "meters", &corner, nullptr, &err);
  ASSERT_NE(nullptr, made);
  EXPECT_NEAR(600, made->y, 1e-9);
  eevg_CoordFree(&made);
  EXPECT_FALSE(err);

  const Definition ndu(EEVG_NDU, nullptr), pixel(EEVG_PIXEL, nullptr);
  // NDU lengths can be converted, as the tests above show, but NDU positions are refused with a
  // code of their own, apart from the one for systems that are not handled.
  EXPECT_EQ(nullptr, eant_CoordSysConversionTranslateCoord(conversion_, ndu.d, &origin, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionTranslateCoord", 5, "NDU translation makes no sense"));
  EXPECT_EQ(nullptr, eant_CoordSysConversionTranslateCoord(conversion_, pixel.d, &origin, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionTranslateCoord", 10, "Invalid coordDef"));
  EXPECT_EQ(nullptr, eant_CoordSysConversionInvTranslateCoord(conversion_, ndu.d, &origin, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionInvTranslateCoord", 5, "NDU translation makes no sense"));
  EXPECT_EQ(nullptr, eant_CoordSysConversionTranslateCoord(conversion_, map.d, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionTranslateCoord", 3, "Invalid input coord"));
  EXPECT_EQ(nullptr,
            eant_CoordSysConversionConvertCoord(conversion_, EEVG_NDU, nullptr, EEVG_MAP, nullptr, &origin, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionConvertCoord", 1,
                       "Error returned from eant_CoordSysConversionTranslateCoord"));
  // A unit that cannot be converted leaves the copy as far as it got, with the report.
  const Definition angle(EEVG_MAP, "degrees");
  Eevg_Coord *partial = eant_CoordSysConversionTranslateCoord(conversion_, angle.d, &corner, &err);
  // Unlike the refusals above, this failure returns a coordinate, so a non-null result does not
  // mean success, and the caller still has to free it.
  ASSERT_NE(nullptr, partial);
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionTranslateCoord", 6,
                       "Error returned from ecvt_UnitsConvertByName for map x-translatation"));
  eevg_CoordFree(&partial);
}

TEST_F(CoordTest, TranslationPolynomials) {
  ErrorSlot err;
  const Definition same(EEVG_MAP, "Meters"), feet(EEVG_MAP, "feet"), angle(EEVG_MAP, "degrees"),
      inches(EEVG_OUTPUT, "inches"), points(EEVG_OUTPUT, "points"), ndu(EEVG_NDU, nullptr);
  // Nothing to do, or units of two kinds: no polynomial and no report; the identity otherwise.
  for (const Definition *d : {&same, &angle}) {
    EXPECT_EQ(nullptr, eant_CoordSysConversionGetTranslationPolyAllowNULL(conversion_, d->d, &err));
    EXPECT_FALSE(err);
    EXPECT_EQ(nullptr, eant_CoordSysConversionGetInvTranslationPolyAllowNULL(conversion_, d->d, &err));
    // The variant without AllowNULL turns that null into an identity polynomial, so its caller can
    // apply the result without a null check.
    Efga_Polynomial *identity = eant_CoordSysConversionGetTranslationPoly(conversion_, d->d, &err);
    ASSERT_NE(nullptr, identity);
    const Eevg_Coord p = Apply(identity, 3, 4);
    EXPECT_EQ(3, p.x);
    EXPECT_EQ(4, p.y);
    efga_PolynomialDelete(identity, nullptr);
  }
  struct Case {
    const Definition *definition;
    Eevg_Coord from, to;
  } cases[] = {{&feet, {10, 20}, {3.048, 6.096}}, {&inches, {10, 10}, {300, 600}}, {&points, {720, 360}, {300, 400}}};
  // Feet are only rescaled, 10 * 0.3048 = 3.048 and 20 * 0.3048 = 6.096, as map coordinates need
  // no page offset. The paper cases use the scale and the offset, like single positions.
  for (const Case &c : cases) {
    Efga_Polynomial *forward = eant_CoordSysConversionGetTranslationPolyAllowNULL(conversion_, c.definition->d, &err);
    ASSERT_NE(nullptr, forward) << Chain(err);
    Eevg_Coord p = Apply(forward, c.from.x, c.from.y);
    EXPECT_NEAR(c.to.x, p.x, 1e-9);
    EXPECT_NEAR(c.to.y, p.y, 1e-9);
    Efga_Polynomial *inverse = eant_CoordSysConversionGetInvTranslationPoly(conversion_, c.definition->d, &err);
    ASSERT_NE(nullptr, inverse);
    // The inverse is fed the expected target and not the forward result, so it is checked on its
    // own.
    p = Apply(inverse, c.to.x, c.to.y);
    EXPECT_NEAR(c.from.x, p.x, 1e-9);
    EXPECT_NEAR(c.from.y, p.y, 1e-9);
    efga_PolynomialDelete(forward, nullptr);
    efga_PolynomialDelete(inverse, nullptr);
  }
  EXPECT_EQ(nullptr, eant_CoordSysConversionGetTranslationPolyAllowNULL(conversion_, ndu.d, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionGetTranslationPolyAllowNULL", 3, "NDU translation makes no sense"));
  // A real failure must not be covered up by the identity: the result stays null and the inner
  // report is passed on.
  EXPECT_EQ(nullptr, eant_CoordSysConversionGetTranslationPoly(conversion_, ndu.d, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionGetTranslationPoly", 1,
                       "Error returned from eant_CoordSysConversionGetTranslationPolyAllowNULL"));
}

TEST_F(CoordTest, ACopyOwnsItsTransformAndTheSourceKeepsOneItDoesNotOwn) {
  ErrorSlot err;
  _exfr_XForm *shared = Stretch();
  conversion_->mapTransform = shared; // borrowed: the conversion does not own it
  conversion_->referenceCoord = eevg_CoordCreate(&err);
  *conversion_->referenceCoord = {1, 2};
  Eant_CoordSysConversion *copy = eant_CoordSysConversionCopy(conversion_, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  // The copy owns its transform although the source only borrows one, so the flag must not simply
  // be copied along with the other fields.
  EXPECT_EQ(1, copy->ownsMapTransform);
  EXPECT_NE(shared, copy->mapTransform);
  EXPECT_STREQ("inches", copy->pageUnits);
  EXPECT_EQ(2, copy->referenceCoord->y);
  EXPECT_EQ(20, copy->pageScaleX);
  // A target that borrows a transform gets one of its own; the borrowed one is left alone.
  Eant_CoordSysConversion *target = eant_CoordSysConversionCreate(&err);
  // Kept in a local because target only borrows it. The copy below replaces the pointer in target,
  // and the transform would otherwise be out of reach for the free at the end.
  _exfr_XForm *other = Stretch();
  target->mapTransform = other;
  ASSERT_EQ(target, eant_CoordSysConversionCopy(copy, target, &err));
  EXPECT_NE(other, target->mapTransform);
  // A source without transform or reference point takes the target's away.
  Eant_CoordSysConversion *bare = eant_CoordSysConversionCreate(&err);
  // Here target owns the transform it got from the copy before, so it has to be released as it is
  // replaced with null.
  ASSERT_EQ(target, eant_CoordSysConversionCopy(bare, target, &err));
  EXPECT_EQ(nullptr, target->mapTransform);
  EXPECT_EQ(nullptr, target->referenceCoord);
  EXPECT_EQ(nullptr, target->pageUnits);
  EXPECT_EQ(target, eant_CoordSysConversionCopy(nullptr, target, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordSysConversionCopy", 1, "Invalid input Eant_CoordSysConversion"));
  eant_CoordSysConversionFree(&copy);
  eant_CoordSysConversionFree(&target);
  eant_CoordSysConversionFree(&bare);
  // The conversions go first and the borrowed transforms after them, each freed once by its local
  // pointer. If a conversion freed a transform it only borrows, the calls below would free it a
  // second time.
  eant_CoordSysConversionFree(&conversion_); // leaves the borrowed transform
  exfr_XFormFree(&shared, nullptr);
  exfr_XFormFree(&other, nullptr);
}

TEST_F(CoordTest, PolynomialBuilders) {
  ErrorSlot err;
  // A null first argument makes a new polynomial; the later calls pass p again and get the same
  // pointer back with new contents.
  Efga_Polynomial *p = eant_TranslatePolynomialCreate(nullptr, 1, 2, &err);
  Eevg_Coord q = Apply(p, 1, 1);
  EXPECT_EQ(2, q.x);
  EXPECT_EQ(3, q.y);
  EXPECT_EQ(p, eant_ScalePolynomialCreate(p, 2, 3, &err));
  q = Apply(p, 1, 1);
  // The scale replaces the earlier translation and is not combined with it: y is 1 * 3 = 3, where
  // a combination would give 5 or 9, depending on the order.
  EXPECT_EQ(3, q.y);
  // The angle is in radians, and a quarter turn takes the x axis onto the y axis.
  EXPECT_EQ(p, eant_RotatePolynomialCreate(p, M_PI / 2, &err));
  q = Apply(p, 1, 0);
  EXPECT_NEAR(0, q.x, 1e-12);
  EXPECT_NEAR(1, q.y, 1e-12);
  EXPECT_EQ(p, eant_IdentityPolynomialCreate(p, &err));
  efga_PolynomialDelete(p, nullptr);
  const Eevg_Coord origin{10, 20};
  // With no rotation, each coordinate is scaled and then moved by the origin: 1 * 2 + 10 = 12 and
  // 1 * 4 + 20 = 24.
  p = eant_AffinePolynomialCreate(&origin, 0, 2, 4, &err);
  q = Apply(p, 1, 1);
  EXPECT_EQ(12, q.x);
  EXPECT_EQ(24, q.y);
  efga_PolynomialDelete(p, nullptr);
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, eant_AffinePolynomialCreate(nullptr, 0, 1, 1, &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_AffinePolynomialCreate", 1, "Error returned from efga_PolyCreate2DAffine"));
}

} // namespace
