// Transforms with reprojection steps: built from projection pairs, with units and map
// information, inverted, composed, compared and printed; checked against PROJ's own cs2cs.
#include "exfr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "emsc.h"
#include "taviron_testing.h"
#include "projection_reference.h"

namespace {

using namespace projection_test;

// These definitions must describe the same systems as the records built in SetUp, or the
// comparisons with the reference lose their meaning. The Albers angles, for example, appear in
// both places.
const char *const kGeographicDef = "+proj=longlat +ellps=WGS84";
const char *const kUtm11Def = "+proj=utm +zone=11 +ellps=WGS84";
const char *const kAlbersDef =
    "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +ellps=GRS80";

// Joins the messages of a whole report chain, one per line. A null chain gives an empty string and
// a null message an empty line. The chain is only read, so the caller still has to delete it.
std::string Message(const Eerr_ErrorReport *err) {
  std::string text;
  for (; err; err = err->next) text += std::string(err->message ? err->message : "") + "\n";
  return text;
}

// A fixture holding the records and pairs the cases share.
class ProjectionTransform : public ::testing::Test {
protected:
  void SetUp() override {
    // Taken before anything is created, so the count in TearDown covers the fixture's own records
    // as well as whatever a test leaves behind.
    live_ = emsc_TestLiveBlocks();
    geographic_ = Parameters(0, 0, {});
    utm_ = Parameters(1, 11, {});
    geographicGrs_ = Parameters(0, 0, {}, "GRS 1980");
    // The first argument is the projection type and the second the zone, as the printing test
    // shows with PROTYPE and ZONE. Angle takes a parameter index and degrees; the record stores
    // radians, so 29.5 at index 2 is printed as 0.5148... in third place.
    albers_ = Parameters(3, 0, {Angle(2, 29.5), Angle(3, 45.5), Angle(4, -96), Angle(5, 23)}, "GRS 1980");
    Eerr_ErrorReport *err = nullptr;
    utmToGeo_ = eprj_ProjectionPairInit(nullptr, utm_, geographic_, &err);
    albersToGeo_ = eprj_ProjectionPairInit(nullptr, albers_, geographicGrs_, &err);
    ASSERT_NE(utmToGeo_, nullptr);
    ASSERT_NE(albersToGeo_, nullptr);
  }
  void TearDown() override {
    eprj_ProjectionPairFree(&utmToGeo_);
    eprj_ProjectionPairFree(&albersToGeo_);
    eprj_ProParametersFree(&geographic_);
    eprj_ProParametersFree(&utm_);
    eprj_ProParametersFree(&geographicGrs_);
    eprj_ProParametersFree(&albers_);
    // The leak check for every test of this fixture: a transform, pair, matrix or report that a
    // test forgets to free fails here.
    EXPECT_EQ(emsc_TestLiveBlocks(), live_);
  }

  // Runs points through a transform and returns the results. Each point takes two adjacent
  // doubles, and the matrix is both source and target, so the in-place path is exercised. If the
  // transform fails, the expectation is recorded and whatever the matrix holds is still returned.
  static std::vector<Point> Apply(const _exfr_XForm *x, const std::vector<Point> &points) {
    Egda_BaseData *m = egda_BaseDataCreate(2, static_cast<int32_t>(points.size()), EGDA_TYPE_F64,
                                           EGDA_MATRIX, nullptr, nullptr);
    auto *d = reinterpret_cast<double *>(m->origin);
    for (std::size_t i = 0; i < points.size(); ++i) {
      d[2 * i] = points[i].first;
      d[2 * i + 1] = points[i].second;
    }
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(exfr_Transform(x, m, m, &err), m) << Message(err);
    eerr_DeleteErrorReportEx(&err);
    std::vector<Point> out;
    for (std::size_t i = 0; i < points.size(); ++i) out.emplace_back(d[2 * i], d[2 * i + 1]);
    egda_BaseDataDelete(m, nullptr);
    return out;
  }

  int64_t live_ = 0;
  Eprj_ProParameters *geographic_ = nullptr, *utm_ = nullptr, *geographicGrs_ = nullptr,
                     *albers_ = nullptr;
  Eprj_ProjectionPair *utmToGeo_ = nullptr, *albersToGeo_ = nullptr;
};

TEST_F(ProjectionTransform, RoundTripsAgreeWithCs2csOnAGrid) {
  struct Case {
    const char *name;
    Eprj_ProjectionPair *pair;
    const char *projectedDef, *geographicDef;
    Point low, high;
  } cases[] = {{"utm", utmToGeo_, kUtm11Def, kGeographicDef, {250000, 500000}, {750000, 6500000}},
               {"albers", albersToGeo_, kAlbersDef, "+proj=longlat +ellps=GRS80", {-2300000, 300000}, {2300000, 3100000}}};
  for (const Case &c : cases) {
    // Eight by eight points with both edges included: for utm, i = 7 gives 250000 + 500000 * 7 / 7
    // = 750000.
    std::vector<Point> grid;
    for (int i = 0; i <= 7; ++i)
      for (int j = 0; j <= 7; ++j)
        grid.emplace_back(c.low.first + (c.high.first - c.low.first) * i / 7,
                          c.low.second + (c.high.second - c.low.second) * j / 7);
    Eerr_ErrorReport *err = nullptr;
    _exfr_XForm *forward = exfr_XFormCreateFromProjPair(c.pair, &err);
    ASSERT_NE(forward, nullptr) << Message(err);
    _exfr_XForm *inverse = exfr_XFormInvert(forward, nullptr, &err);
    ASSERT_NE(inverse, nullptr) << Message(err);
    std::string how;
    const std::vector<Point> expected = Reference(c.projectedDef, c.geographicDef, grid, how);
    // The loop below indexes both vectors together, so a short reference result must stop the test
    // here.
    ASSERT_EQ(expected.size(), grid.size());
    RecordProperty(std::string("reference ") + c.name, how);
    const std::vector<Point> geo = Apply(forward, grid);
    const std::vector<Point> back = Apply(inverse, geo);
    // The way back is checked against the reference's own inverse of its own forward result, so an
    // error that cancels out over the round trip is still seen in one of the directions.
    const std::vector<Point> expectedBack = Reference(c.geographicDef, c.projectedDef, expected, how);
    for (std::size_t i = 0; i < grid.size(); ++i) {
      // The last argument of Meters tells whether the points are geographic. The limit of 1e-6 m
      // is a micrometre on the ground.
      EXPECT_LE(Meters(geo[i], expected[i], true), 1e-6) << c.name << " " << i << " by " << how;
      EXPECT_LE(Meters(back[i], expectedBack[i], false), 1e-6) << c.name << " " << i << " by " << how;
      EXPECT_LE(Meters(back[i], grid[i], false), 1e-6) << c.name << " round trip " << i;
    }
    // The whole trip in one chain, by either composition call.
    _exfr_XForm *there = exfr_XFormComposition(forward, inverse, &err);
    // The two calls take their arguments in opposite order: the one above names the step applied
    // first, this one the step applied last. Both chains run forward and then inverse, which is
    // why projected grid points come back to themselves.
    _exfr_XForm *again = exfr_XFormCompose(inverse, forward, nullptr, &err);
    EXPECT_TRUE(exfr_XFormIsSame(there, again, &err));
    const std::vector<Point> trip = Apply(there, grid);
    for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_LE(Meters(trip[i], grid[i], false), 1e-6);
    exfr_XFormFree(&there, &err);
    exfr_XFormFree(&again, &err);
    exfr_XFormFree(&forward, &err);
    exfr_XFormFree(&inverse, &err);
  }
}

// One map information record is altered from section to section, its units above all, so the order
// of the sections matters.
TEST_F(ProjectionTransform, UnitsAndMapInformationAroundTheReprojection) {
  Eerr_ErrorReport *err = nullptr;
  // Feet in, radians out.
  _exfr_XForm *x = exfr_XFormCreateFromProjPairAndMapInfo(utmToGeo_, nullptr, "feet", "radians", &err);
  ASSERT_NE(x, nullptr) << Message(err);
  std::string how;
  const Point expected = Reference(kUtm11Def, kGeographicDef, {{450000, 4100000}}, how)[0];
  // The reference works in meters and degrees, so only the input is scaled to feet; 450000 m is
  // about 1476378 ft.
  Point got = Apply(x, {{450000 / 0.3048, 4100000 / 0.3048}})[0];
  // On the earth's radius, 1e-13 radians is about 0.6 micrometres, in line with the limit used for
  // meters.
  EXPECT_NEAR(got.first, Radians(expected.first), 1e-13);
  EXPECT_NEAR(got.second, Radians(expected.second), 1e-13);
  exfr_XFormFree(&x, &err);
  // The map information's units stand in for the missing source units.
  Eprj_MapInfo *info = eprj_MapInfoCreate(&err);
  eprj_MapInfoUnitsSet(info, "kilometers", &err);
  x = exfr_XFormCreateFromProjPairAndMapInfo(utmToGeo_, info, nullptr, "dd", &err);
  ASSERT_NE(x, nullptr);
  // The same point as before, now in kilometers, so the earlier reference result still serves.
  got = Apply(x, {{450, 4100}})[0];
  EXPECT_LE(Meters(got, expected, true), 1e-6);
  exfr_XFormFree(&x, &err);
  // A units string whose count takes in no terminator holds no units (as the map information
  // reads it): the source's native units are taken, not the bytes past the count.
  info->units.count = 2;
  // Only the count was changed; the bytes of "kilometers" are still in place. Reading past the
  // count would find the old units and scale 450000 by 1000.
  x = exfr_XFormCreateFromProjPairAndMapInfo(utmToGeo_, info, nullptr, "dd", &err);
  ASSERT_NE(x, nullptr) << Message(err);
  got = Apply(x, {{450000, 4100000}})[0];
  EXPECT_LE(Meters(got, expected, true), 1e-6);
  exfr_XFormFree(&x, &err);
  // Units of the wrong kind are reported.
  EXPECT_EQ(exfr_XFormCreateFromProjPairAndMapInfo(utmToGeo_, nullptr, "dd", nullptr, &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);

  // Geographic map coordinates to the pixels of a UTM grid in feet.
  Eprj_ProjectionPair *geoToUtm = eprj_ProjectionPairInit(nullptr, geographic_, utm_, &err);
  // The corners are the centers of the corner pixels, given in the units set below. The pixel size
  // of 100 is therefore in feet as well.
  eprj_MapInfoUpperLeftCenterSet(info, 400000 / 0.3048, 4200000 / 0.3048, &err);
  eprj_MapInfoLowerRightCenterSet(info, 600000 / 0.3048, 4000000 / 0.3048, &err);
  eprj_MapInfoPixelSizeSet(info, 100, 100, &err);
  // Setting the units again also replaces the string whose count was cut to 2 above.
  eprj_MapInfoUnitsSet(info, "feet", &err);
  x = exfr_XFormCreateReprojFromProjPair(geoToUtm, info, 0, 1, &err);
  ASSERT_NE(x, nullptr) << Message(err);
  const Point utm = Reference(kGeographicDef, kUtm11Def, {{-117.5, 37}}, how)[0];
  got = Apply(x, {{-117.5, 37}})[0];
  // Pixel coordinates count from the center of the upper left pixel. An easting of 430480 m would
  // lie 30480 m, or 100000 ft, to its right, which is column 1000.
  EXPECT_NEAR(got.first, (utm.first / 0.3048 - 400000 / 0.3048) / 100, 1e-7);
  // Rows grow downwards while northings grow upwards, so the difference is taken the other way
  // round.
  EXPECT_NEAR(got.second, (4200000 / 0.3048 - utm.second / 0.3048) / 100, 1e-7);
  exfr_XFormFree(&x, &err);
  // The grid's units string cut short of its terminator: the destination's native units.
  info->units.count = 4;
  x = exfr_XFormCreateReprojFromProjPair(geoToUtm, info, 0, 1, &err);
  ASSERT_NE(x, nullptr) << Message(err);
  got = Apply(x, {{-117.5, 37}})[0];
  // Only the reprojected coordinates change to meters. The corners keep their stored numbers, so
  // they are not converted, and the resulting pixel lies far outside the grid; just the arithmetic
  // is compared.
  EXPECT_NEAR(got.first, (utm.first - 400000 / 0.3048) / 100, 1e-7);
  EXPECT_NEAR(got.second, (4200000 / 0.3048 - utm.second) / 100, 1e-7);
  exfr_XFormFree(&x, &err);
  // Four letters and the terminator: the whole string "feet" counts again for the transforms
  // below.
  info->units.count = 5;
  // Without a pair: map to pixel of the grid alone.
  x = exfr_XFormCreateReprojFromProjPair(nullptr, info, 0, 1, &err);
  _exfr_XForm *plain = exfr_XFormCreateFromMapInfo(info, 1, &err);
  EXPECT_TRUE(exfr_XFormIsSame(x, plain, &err));
  exfr_XFormFree(&x, &err);
  exfr_XFormFree(&plain, &err);
  eprj_ProjectionPairFree(&geoToUtm);
  eprj_MapInfoFree(&info);
}

TEST_F(ProjectionTransform, EmptyOrMissingPairsAndFailingPointsAreReported) {
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(exfr_XFormCreateFromProjPair(nullptr, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(std::string(err->reporter), "exfr_XFormCreateFromProjPair");
  eerr_DeleteErrorReportEx(&err);
  // The pair made by Create is filled by the following Init (the composition parser's way).
  Eprj_ProjectionPair *created = eprj_ProjectionPairCreate(&err);
  // A pair that has been created but not filled is refused like a missing one.
  EXPECT_EQ(exfr_XFormCreateFromProjPair(created, &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  // The result is dropped because the pair already held in created is the one that gets filled. If
  // a separate pair were made here, it would leak and fail the count in TearDown.
  eprj_ProjectionPairInit(nullptr, utm_, geographic_, &err);
  _exfr_XForm *x = exfr_XFormCreateFromProjPair(created, &err);
  ASSERT_NE(x, nullptr) << Message(err);
  eprj_ProjectionPairFree(&created); // the transform holds its own copy
  // Easting 500000 lies on the central meridian of the zone: 11 * 6 - 183 = -117 degrees.
  EXPECT_NEAR(Apply(x, {{500000, 0}})[0].first, -117, 1e-12);

  // A point outside the projection: a report naming both projections, the points unchanged.
  Egda_BaseData *m = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *d = reinterpret_cast<double *>(m->origin);
  d[0] = 500000;
  d[1] = 4000000;
  d[2] = 1e9;
  d[3] = 4000000;
  // The first point can be reprojected and the second cannot, which makes the call fail as a
  // whole.
  EXPECT_EQ(exfr_Transform(x, m, m, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(std::string(err->reporter), "exfr_Transform");
  const std::string text = Message(err);
  EXPECT_NE(text.find("\"UTM\" zone 11"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Geographic (Lat/Lon)\""), std::string::npos) << text;
  eerr_DeleteErrorReportEx(&err);
  // The valid first point matters most here: it would already be overwritten if results were
  // stored point by point.
  EXPECT_EQ(d[0], 500000);
  EXPECT_EQ(d[2], 1e9);
  // A new target is not left behind.
  EXPECT_EQ(exfr_Transform(x, m, nullptr, &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  egda_BaseDataDelete(m, nullptr);
  exfr_XFormFree(&x, &err);
  EXPECT_EQ(x, nullptr);

  // With a unit step before the reprojection, in place: still all or nothing, for point matrices
  // and for every part of a coordinate block.
  x = exfr_XFormCreateFromProjPairAndMapInfo(utmToGeo_, nullptr, "feet", nullptr, &err);
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 2, 2, EGDA_TYPE_F64, &err);
  ASSERT_NE(block, nullptr);
  // In feet. Only the second point of the second part is out of range, so everything before it
  // could be transformed on its own.
  const double values[2][4] = {{1640000, 13000000, 1650000, 13100000}, {1640000, 13000000, 4e9, 13000000}};
  for (int part = 0; part < 2; ++part)
    for (int k = 0; k < 4; ++k) reinterpret_cast<double *>(block->parts[part]->origin)[k] = values[part][k];
  EXPECT_EQ(exfr_Transform(x, block->parts[1], block->parts[1], &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  // Part 0 has no failing point, yet it must stay as it was. Its result, and the outcome of the
  // unit step, may not reach the block until part 1 has passed too.
  EXPECT_EQ(exfr_CoordBlockTransform(x, block, block, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(std::string(err->reporter), "exfr_CoordBlockTransform");
  eerr_DeleteErrorReportEx(&err);
  for (int part = 0; part < 2; ++part)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(reinterpret_cast<double *>(block->parts[part]->origin)[k], values[part][k]);
  // Once every point can be reprojected the block is transformed in place.
  reinterpret_cast<double *>(block->parts[1]->origin)[2] = 1700000;
  // The replaced value, 1700000 ft, is 518160 m and lies within the projection.
  EXPECT_EQ(exfr_CoordBlockTransform(x, block, block, &err), block) << Message(err);
  std::string how;
  // Both parts start with the same point, 499872 m east and 3962400 m north, so one reference
  // result serves for both.
  const Point expected = Reference(kUtm11Def, kGeographicDef, {{1640000 * 0.3048, 13000000 * 0.3048}}, how)[0];
  for (int part = 0; part < 2; ++part) {
    const double *p = reinterpret_cast<double *>(block->parts[part]->origin);
    EXPECT_LE(Meters({p[0], p[1]}, expected, true), 1e-6) << how;
  }
  efga_CoordBlockDelete(block, nullptr);
  exfr_XFormFree(&x, &err);
}

TEST_F(ProjectionTransform, SamenessAffinityAndCopies) {
  Eerr_ErrorReport *err = nullptr;
  _exfr_XForm *a = exfr_XFormCreateFromProjPair(utmToGeo_, &err);
  _exfr_XForm *b = exfr_XFormCreateFromProjPair(utmToGeo_, &err);
  _exfr_XForm *other = exfr_XFormCreateFromProjPair(albersToGeo_, &err);
  _exfr_XForm *inverse = exfr_XFormInvert(a, nullptr, &err);
  _exfr_XForm *twice = exfr_XFormInvert(inverse, nullptr, &err);
  _exfr_XForm *copy = exfr_XFormCopy(a, nullptr, &err);
  // The inner copy has no other name. Translate must hand back that same object, as shifted is the
  // only one of the two that gets freed below.
  _exfr_XForm *shifted = exfr_XFormTranslate(exfr_XFormCopy(a, nullptr, &err), 1, 2, &err);
  EXPECT_TRUE(exfr_XFormIsSame(a, b, &err));
  EXPECT_TRUE(exfr_XFormIsSame(a, twice, &err));
  EXPECT_TRUE(exfr_XFormIsSame(a, copy, &err));
  EXPECT_FALSE(exfr_XFormIsSame(a, inverse, &err));
  EXPECT_FALSE(exfr_XFormIsSame(a, other, &err));
  EXPECT_FALSE(exfr_XFormIsSame(a, shifted, &err));
  double coefficients[6];
  // A chain with a reprojection is no affine map. The coefficients are not set by anything else
  // here, so they must not be read after this.
  EXPECT_FALSE(exfr_XFormAffineExtractIfPresent(a, coefficients, &err));
  const Point p = Apply(shifted, {{500000, 4000000}})[0];
  const Point q = Apply(a, {{500000, 4000000}})[0];
  // The shift is applied after the reprojection, so it adds 1 and 2 degrees to the output instead
  // of moving the input by meters.
  EXPECT_DOUBLE_EQ(p.first, q.first + 1);
  EXPECT_DOUBLE_EQ(p.second, q.second + 2);
  // In place inversion keeps working on the same object.
  EXPECT_EQ(exfr_XFormInvert(copy, copy, &err), copy);
  EXPECT_TRUE(exfr_XFormIsSame(copy, inverse, &err));
  for (_exfr_XForm **x : {&a, &b, &other, &inverse, &twice, &copy, &shifted}) exfr_XFormFree(x, &err);
}

TEST_F(ProjectionTransform, CopiesSurviveAllocationFailures) {
  Eerr_ErrorReport *err = nullptr;
  // Units on both sides give a chain with a scaling before and after the reprojection, so copying
  // it involves more than the projection pair.
  _exfr_XForm *a = exfr_XFormCreateFromProjPairAndMapInfo(utmToGeo_, nullptr, "feet", "radians", &err);
  ASSERT_NE(a, nullptr);
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        _exfr_XForm *made = exfr_XFormInvert(a, nullptr, e);
        // Noted before the free, which sets made to null. The return value tells the sweep whether
        // this attempt got through despite the failing allocation.
        const bool done = made != nullptr;
        exfr_XFormFree(&made, nullptr);
        return done;
      },
      {.limit = 200});
  // Points transformed into a new matrix: the matrix goes again however the call fails.
  Egda_BaseData *points = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  ASSERT_NE(points, nullptr);
  auto *d = reinterpret_cast<double *>(points->origin);
  for (int k = 0; k < 3; ++k) {
    // The points, 1000 ft apart, lie well within the projection, so only a failing allocation can
    // make the calls below fail.
    d[2 * k] = 1640000 + 1000 * k;
    d[2 * k + 1] = 13000000;
  }
  // Declared outside the sweep because one lambda sets it and the other, the cleanup, deletes it.
  Egda_BaseData *made = nullptr;
  // -1 selects exfr_Transform for the whole matrix, and 2 selects exfr_TransformN for the first
  // two of the three points.
  for (const int32_t n : {-1, 2}) {
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **e) {
          made = n < 0 ? exfr_Transform(a, points, nullptr, e) : exfr_TransformN(a, points, nullptr, n, e);
          return made != nullptr;
        },
        [&] { egda_BaseDataDelete(made, nullptr); }, {.limit = 200});
  }
  egda_BaseDataDelete(points, nullptr);
  exfr_XFormFree(&a, nullptr);
}

TEST_F(ProjectionTransform, PrintsProjPairBlocksInTheDirectionApplied) {
  Eerr_ErrorReport *err = nullptr;
  _exfr_XForm *x = exfr_XFormCreateFromProjPairAndMapInfo(utmToGeo_, nullptr, "feet", nullptr, &err);
  // The name is changed after x was made and before named is built below. The first print must
  // therefore still show UTM, while the second shows the new name.
  eprj_CharStrCreate("Say \"UTM\"", &utm_->proName, &err); // the pair holds its own copies
  taviron::testing::CapturedOutput captured;
  // The indentation is given in columns and printed as tabs of eight, so 16 becomes two tabs.
  EXPECT_EQ(exfr_XFormPrint(nullptr, 16, x), 0);
  const std::string text = captured.Out();
  // The feet step appears as an affine map with 0.3048 written to 17 digits, enough to read back
  // the same double. Steps are printed in the order they are applied, and PARAMETERS starts with
  // the number of values that follow.
  const std::string expected =
      "\t\tAFFINE 0.30480000000000002, 0, 0, 0, 0.30480000000000002, 0 ;\n"
      "\t\tPROJPAIR {\n"
      "\t\t\tINPUT {\n"
      "\t\t\t\tPROTYPE I 1 ;\n"
      "\t\t\t\tPRONAME \"UTM\" ;\n"
      "\t\t\t\tZONE 11 ;\n"
      "\t\t\t\tSPHEROID \"WGS 84\" ;\n"
      "\t\t\t\tPARAMETERS 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ;\n"
      "\t\t\t}\n"
      "\t\t\tOUTPUT {\n"
      "\t\t\t\tPROTYPE I 0 ;\n"
      "\t\t\t\tPRONAME \"Geographic (Lat/Lon)\" ;\n"
      "\t\t\t\tZONE 0 ;\n"
      "\t\t\t\tSPHEROID \"WGS 84\" ;\n"
      "\t\t\t\tPARAMETERS 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 ;\n"
      "\t\t\t}\n"
      "\t\t}\n";
  EXPECT_EQ(text, expected);
  // Inverted: the geographic system is the input; names are quoted with escapes.
  Eprj_ProjectionPair *named = eprj_ProjectionPairInit(nullptr, utm_, albers_, &err);
  _exfr_XForm *y = exfr_XFormCreateFromProjPair(named, &err);
  EXPECT_EQ(exfr_XFormInvert(y, y, &err), y);
  // Without this the searches below could match text from the first print.
  captured.Clear();
  EXPECT_EQ(exfr_XFormPrint(nullptr, 0, y), 0);
  const std::string inverted = captured.Out();
  // The pair runs from UTM to Albers, so after inversion Albers, type 3, must come before the
  // OUTPUT block. If it were not printed at all, find would return npos and the comparison would
  // fail.
  EXPECT_LT(inverted.find("PROTYPE I 3 ;"), inverted.find("OUTPUT"));
  EXPECT_NE(inverted.find("PRONAME \"Say \\\"UTM\\\"\" ;"), std::string::npos) << inverted;
  // 29.5 degrees in radians, 29.5 * pi / 180, at index 2. Only the leading digits are matched,
  // leaving the last ones of the printed double open.
  EXPECT_NE(inverted.find("PARAMETERS 15 0 0 0.514872129338327"), std::string::npos) << inverted;
  exfr_XFormFree(&x, &err);
  exfr_XFormFree(&y, &err);
  eprj_ProjectionPairFree(&named);
}

} // namespace
