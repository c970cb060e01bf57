// Projections, projection pairs, reprojection of point sets, frame intersections of grid lines
// and the north angle, checked against PROJ's own cs2cs.
#include "eprj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "emsc.h"
#include "taviron_testing.h"
#include "projection_reference.h"

namespace {

using namespace projection_test;

// Owns a parameter record and frees it at the end of the scope. The conversion lets it be passed
// wherever a const record is expected, and copying is disabled because two owners would free the
// same record.
struct Params {
  Eprj_ProParameters *p;
  explicit Params(Eprj_ProParameters *p) : p(p) {}
  ~Params() { eprj_ProParametersFree(&p); }
  Params(const Params &) = delete;
  Params &operator=(const Params &) = delete;
  operator const Eprj_ProParameters *() const { return p; }
};

// Owns a projection made from a record. A failed construction is noted as a test failure but does
// not stop the test, so p may be null afterwards; tests that depend on it can assert p themselves.
struct Projection {
  Eprj_MapProjection *p = nullptr;
  explicit Projection(const Eprj_ProParameters *parameters) {
    Eerr_ErrorReport *err = nullptr;
    p = eprj_ProjectionInit(nullptr, parameters, &err);
    EXPECT_EQ(err, nullptr) << (err ? err->message : "");
    eerr_DeleteErrorReportEx(&err);
  }
  ~Projection() {
    // Quit gives back the PROJ state and Free the object itself, so Quit has to come first, while
    // p still points to it.
    eprj_ProjectionQuit(p);
    eprj_ProjectionFree(&p);
  }
  Projection(const Projection &) = delete;
  Projection &operator=(const Projection &) = delete;
};

// Joins the messages of the whole chain, one to a line, because the detail a test looks for may
// sit in a report below the head.
std::string Message(const Eerr_ErrorReport *err) {
  std::string text;
  for (; err; err = err->next) text += std::string(err->message ? err->message : "") + "\n";
  return text;
}

// The arguments of Parameters are the projection number, the zone, pairs of slot and value, then
// optional spheroid and datum names. Number 0 is geographic and 1 is UTM.
Eprj_ProParameters *Geographic() { return Parameters(0, 0, {}); }
Eprj_ProParameters *Utm11() { return Parameters(1, 11, {}); }
// Lambert conformal conic of the conterminous United States on GRS 1980.
Eprj_ProParameters *Lcc() {
  return Parameters(4, 0, {Angle(2, 33), Angle(3, 45), Angle(4, -96), Angle(5, 23)}, "GRS 1980");
}
const char *const kGeographicDef = "+proj=longlat +ellps=WGS84";
const char *const kUtm11Def = "+proj=utm +zone=11 +ellps=WGS84";
// Lcc fills slots 2 to 5, which correspond to lat_1, lat_2, lon_0 and lat_0 here. Change the two
// together, or the comparison with cs2cs runs on different projections.
const char *const kLccDef = "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +ellps=GRS80";
const char *const kGeographicGrs80Def = "+proj=longlat +ellps=GRS80";

// Both ends are included, so steps of 6 give 7 by 7 = 49 points. The order is by x first and then
// by y, and it has to stay fixed because results are compared by index.
std::vector<Point> Grid(double x0, double x1, double y0, double y1, int steps) {
  std::vector<Point> points;
  for (int i = 0; i <= steps; ++i)
    for (int j = 0; j <= steps; ++j)
      points.emplace_back(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * j / steps);
  return points;
}

// Takes the points by value, so the caller's set stays as it was while the pair transforms this
// copy in place. The cast relies on a Point being two doubles, first and second, laid out as x, y,
// x, y without gaps.
std::vector<Point> PairTransform(Eprj_ProjectionPair *pair, bool inverse, std::vector<Point> points) {
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(eprj_ProjectionPairTransform(pair, inverse, static_cast<int32_t>(points.size()),
                                         reinterpret_cast<double *>(points.data()), &err),
            0)
      << Message(err);
  eerr_DeleteErrorReportEx(&err);
  return points;
}

// ---- reprojection against cs2cs --------------------------------------------------------------

struct RoundTripCase {
  const char *name;
  // The records come from functions called inside the test, so each run owns and frees its own,
  // and a case can be copied by gtest without sharing a record.
  Eprj_ProParameters *(*projected)();
  Eprj_ProParameters *(*geographic)();
  const char *projectedDef;
  const char *geographicDef;
  Point low, high; // projected grid corners
};

// Named in test names and messages by its projection's name.
void PrintTo(const RoundTripCase &c, std::ostream *out) { *out << c.name; }

class PairAgainstCs2cs : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PairAgainstCs2cs, ForwardInverseAndRoundTripAgree) {
  const RoundTripCase &c = GetParam();
  Params projected(c.projected()), geographic(c.geographic());
  Eerr_ErrorReport *err = nullptr;
  // The projected record comes first, so the forward direction of this pair leads to geographic
  // coordinates and the inverse one back to the map.
  Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, projected, geographic, &err);
  ASSERT_NE(pair, nullptr) << Message(err);
  const std::vector<Point> grid = Grid(c.low.first, c.high.first, c.low.second, c.high.second, 6);

  std::string how;
  const std::vector<Point> expectedGeo = Reference(c.projectedDef, c.geographicDef, grid, how);
  // An assertion, not an expectation, since the loops below index both sets alike and would run
  // past a shorter reference.
  ASSERT_EQ(expectedGeo.size(), grid.size()) << how;
  RecordProperty("reference", how);
  // The third argument of Meters tells degrees from map units: true for geographic points, false
  // for projected ones. Either way the limit of 1e-6 is a micrometre.
  const std::vector<Point> geo = PairTransform(pair, false, grid);
  for (std::size_t i = 0; i < grid.size(); ++i)
    EXPECT_LE(Meters(geo[i], expectedGeo[i], true), 1e-6) << c.name << " point " << i << " by " << how;

  const std::vector<Point> expectedBack = Reference(c.geographicDef, c.projectedDef, expectedGeo, how);
  // The way back starts from the pair's own result, while cs2cs starts from its own. The two
  // starts were just shown to agree within 1e-6 m, so the same limit can serve here.
  const std::vector<Point> back = PairTransform(pair, true, geo);
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_LE(Meters(back[i], expectedBack[i], false), 1e-6) << c.name << " point " << i;
    // Compares with the grid the test started from, which catches two errors that cancel against
    // cs2cs but not against each other.
    EXPECT_LE(Meters(back[i], grid[i], false), 1e-6) << c.name << " round trip " << i;
  }
  eprj_ProjectionPairFree(&pair);
  EXPECT_EQ(pair, nullptr);
}

// The conic case brings a geographic side on GRS 1980 to match its own spheroid, so that only the
// projection is tested and no change of spheroid comes in. The last argument turns the case's name
// into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Projections, PairAgainstCs2cs,
    ::testing::Values(RoundTripCase{"utm", Utm11, Geographic, kUtm11Def, kGeographicDef,
                                    {200000, 1000000}, {800000, 7000000}},
                      RoundTripCase{"lcc", Lcc,
                                    [] { return Parameters(0, 0, {}, "GRS 1980"); }, kLccDef,
                                    kGeographicGrs80Def, {-2000000, -500000}, {2500000, 3000000}}),
    [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

TEST(ProjectionPair, OtherProjectionsMatchTheirProjDefinitions) {
  // The records are made while the table is built, and each is handed to a Params in the loop,
  // which frees it. A negative UTM zone means the southern half: -33 is checked against "+zone=33
  // +south".
  struct Case {
    Eprj_ProParameters *params;
    const char *def;
    Point point; // geographic
  } cases[] = {
      {Parameters(3, 0, {Angle(2, 29.5), Angle(3, 45.5), Angle(4, -96), Angle(5, 23), {6, 1000}, {7, 2000}}, "GRS 1980"),
       "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +x_0=1000 +y_0=2000 +ellps=GRS80", {-100, 40}},
      {Parameters(5, 0, {Angle(4, 10), Angle(5, 20)}), "+proj=merc +lon_0=10 +lat_ts=20 +ellps=WGS84", {15, 50}},
      {Parameters(6, 0, {Angle(4, -45), Angle(5, 70)}), "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +ellps=WGS84", {-30, 75}},
      {Parameters(9, 0, {{2, 0.9996}, Angle(4, 9), Angle(5, 0), {6, 500000}}), "+proj=tmerc +k_0=0.9996 +lon_0=9 +x_0=500000 +ellps=WGS84", {10, 48}},
      {Parameters(1, -33, {}), "+proj=utm +zone=33 +south +ellps=WGS84", {14, -30}},
      {Parameters(11, 0, {Angle(4, 10), Angle(5, 52)}, "Sphere"), "+proj=laea +lat_0=52 +lon_0=10 +R=6370997", {5, 50}},
      {Parameters(16, 0, {Angle(4, 0)}, "Sphere"), "+proj=sinu +lon_0=0 +R=6370997", {30, -20}},
      {Parameters(20, 0, {{2, 1}, Angle(3, 30), Angle(4, -100), Angle(5, 40), {12, 1}}),
       "+proj=omerc +k_0=1 +alpha=30 +lonc=-100 +lat_0=40 +ellps=WGS84", {-101, 41}},
      {Parameters(2, 401, {}, "GRS 1980"),
       "+proj=lcc +lat_0=39.3333333333333 +lon_0=-122 +lat_1=41.6666666666667 +lat_2=40 +x_0=2000000 +y_0=500000 +ellps=GRS80",
       {-121, 40.5}},
      // NAD27 zones whose conversions have names of their own (Arizona, the old Michigan zones).
      {Parameters(2, 201, {}, "Clarke 1866"),
       "+proj=tmerc +lat_0=31 +lon_0=-110.166666666667 +k=0.9999 +x_0=152400.30480061 +y_0=0 +ellps=clrk66", {-110, 33}},
      {Parameters(2, 203, {}, "Clarke 1866"),
       "+proj=tmerc +lat_0=31 +lon_0=-113.75 +k=0.999933333 +x_0=152400.30480061 +y_0=0 +ellps=clrk66", {-114, 35}},
      {Parameters(2, 2102, {}, "Clarke 1866"),
       "+proj=tmerc +lat_0=41.5 +lon_0=-85.75 +k=0.999909091 +x_0=152400.30480061 +y_0=0 +ellps=clrk66", {-85, 43}},
      {Parameters(2, 101, {}, "Clarke 1866"),
       "+proj=tmerc +lat_0=30.5 +lon_0=-85.8333333333333 +k=0.99996 +x_0=152400.30480061 +y_0=0 +ellps=clrk66",
       {-86, 32}},
  };
  for (Case &c : cases) {
    Params projected(c.params);
    // The geographic side takes its spheroid name from the projected record, so both sides stand
    // on the same earth and the pair does nothing but project.
    Params geographic(Parameters(0, 0, {}, projected.p->proSpheroid.sphereName.data));
    Eerr_ErrorReport *err = nullptr;
    Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, geographic, projected, &err);
    ASSERT_NE(pair, nullptr) << c.def << ": " << Message(err);
    std::string how;
    // Cuts the definition at its spheroid or radius and uses the rest for the geographic
    // reference. "+proj=sinu +lon_0=0 +R=6370997" gives "+proj=longlat +R=6370997". The earth term
    // must therefore come last in each definition of the table.
    const char *earth = std::strstr(c.def, " +ellps=") ? std::strstr(c.def, " +ellps=") : std::strstr(c.def, " +R=");
    const std::vector<Point> expected = Reference(std::string("+proj=longlat") + earth, c.def, {c.point}, how);
    ASSERT_EQ(expected.size(), 1u);
    const std::vector<Point> got = PairTransform(pair, false, {c.point});
    EXPECT_LE(Meters(got[0], expected[0], false), 1e-6) << c.def << " by " << how;
    eprj_ProjectionPairFree(&pair);
  }
}

// An application that takes its user's locale (a decimal comma) projects as in the C locale: a
// scale factor, a false easting and a spheroid given by its axes with fractions.
TEST(ProjectionPair, ProjectsAlikeUnderADecimalCommaLocale) {
  // Axes with fractions have to reach PROJ as text with a decimal point. Under a comma locale,
  // careless formatting would turn 6378137.25 into 6378137,25.
  const auto axes = [](Eprj_ProParameters *p) {
    p->proSpheroid.a = 6378137.25;
    p->proSpheroid.b = 6356752.5;
    return p;
  };
  Eprj_ProParameters *(*const makers[])() = {
      [] { return Parameters(9, 0, {{2, 0.9996}, Angle(4, 15.5), Angle(5, 0.25), {6, 500000.5}, {7, 0.75}}); },
      [] { return Parameters(4, 0, {Angle(2, 33.5), Angle(3, 45.5), Angle(4, -96), Angle(5, 23), {6, 0.5}}); },
  };
  // One place for each maker, in the same order: the first lies near the 15.5 degree meridian of
  // the Transverse Mercator, the second near the -96 degree meridian of the conic.
  const std::vector<Point> places = {{16.25, 52.5}, {-100.5, 40.25}};
  // Each projection, with and without its axes, at its place: its point, or none when refused.
  const auto projectAll = [&] {
    std::vector<std::vector<Point>> all;
    for (int withAxes = 0; withAxes < 2; ++withAxes)
      for (std::size_t m = 0; m < std::size(makers); ++m) {
        // The same axes go to both sides, so the pair holds no change of spheroid in either round.
        // The result has four entries: two makers without axes, then the same two with them.
        Params projected(withAxes ? axes(makers[m]()) : makers[m]());
        Params geographic(withAxes ? axes(Geographic()) : Geographic());
        taviron::testing::ErrorSlot err;
        Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, geographic, projected, &err);
        EXPECT_NE(pair, nullptr) << "projection " << m << (withAxes ? " with its axes: " : ": ") << Message(err.get());
        all.push_back(pair ? PairTransform(pair, false, {places[m]}) : std::vector<Point>{});
        eprj_ProjectionPairFree(&pair);
      }
    return all;
  };
  // This run has to come before comma.Set(), as it is the measure for the run under the changed
  // locale.
  const std::vector<std::vector<Point>> expected = projectAll();
  taviron::testing::DecimalCommaLocale comma;
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  // The doubles are compared exactly. The same parameters give the same arithmetic, so any
  // difference would mean that a number was written or read differently.
  EXPECT_EQ(projectAll(), expected);
}

TEST(ProjectionPair, SharedObjectsServeSeveralThreadsAndPendingPairsStayWithTheirThread) {
  Params geographic(Geographic()), utm(Utm11());
  Projection from(utm), to(geographic);
  Eprj_ProjectionPair *shared = eprj_ProjectionPairInit(nullptr, utm, geographic, nullptr);
  ASSERT_NE(shared, nullptr);
  // Steps of 8 give 81 points, more than the 20 rounds that use the round number as an index
  // below.
  const std::vector<Point> grid = Grid(300000, 700000, 3000000, 5000000, 8);
  const std::vector<Point> expected = PairTransform(shared, false, grid);
  // Each thread counts in an element of its own, which needs no lock. A std::vector<bool> would
  // not allow this, since its elements share bytes.
  std::vector<int> failures(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // A pair created on this thread is the one Init fills here, whatever the others do.
      Eprj_ProjectionPair *own = eprj_ProjectionPairCreate(nullptr);
      // Init must return the very pair that this thread created. Another pointer would mean that
      // pending pairs are shared between threads or forgotten.
      if (eprj_ProjectionPairInit(nullptr, utm, geographic, nullptr) != own) ++failures[t];
      eprj_ProjectionPairFree(&own);
      for (int round = 0; round < 20; ++round) {
        std::vector<Point> points = grid;
        if (eprj_ProjectionPairTransform(shared, 0, static_cast<int32_t>(points.size()),
                                         reinterpret_cast<double *>(points.data()), nullptr) != 0 ||
            points != expected)
          ++failures[t];
        Eprj_Points *in = eprj_PointsCreate(1, nullptr);
        in->points[0] = {grid[round].first, grid[round].second};
        // Without unit names each side uses its projection's own units, metres for UTM and degrees
        // for the geographic side, so the result can be compared exactly with that of the pair.
        Eprj_Points *out = eprj_ProjectWithUnits(nullptr, from.p, nullptr, to.p, in, nullptr, nullptr);
        if (!out || out->points[0].x != expected[round].first) ++failures[t];
        eprj_PointsFree(&in);
        eprj_PointsFree(&out);
      }
    });
  // The threads read the shared pair, the projections and the expected points, so they must all be
  // joined before the counts are read and the pair is freed.
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  eprj_ProjectionPairFree(&shared);
}

// ---- records PROJ cannot take, points it cannot transform ------------------------------------

// The record with a grid datum of that shift grid.
Eprj_ProParameters *WithGrid(Eprj_ProParameters *p, const char *grid) {
  // Turns the record's datum into a shift grid by setting name, type and grid together. It returns
  // the same record, not a copy, so it can be used inside a table entry.
  eprj_CharStrCreate("Grid", &p->proSpheroid.datum.datumname, nullptr);
  p->proSpheroid.datum.type = EPRJ_DATUM_GRID;
  eprj_CharStrCreate(grid, &p->proSpheroid.datum.gridname, nullptr);
  return p;
}

TEST(ProjectionInit, RefusesWhatProjCannotExpressNamingTheProjection) {
  // The text expected in the message carries the zone. The shift grid cases use zones 11 to 18,
  // one each, so a message cannot be mistaken for that of another case.
  struct Case {
    Eprj_ProParameters *params;
    const char *named;
  } cases[] = {
      {Parameters(1, 0, {}), "\"UTM\" zone 0"},
      {Parameters(1, 61, {}), "\"UTM\" zone 61"},
      {Parameters(1, -61, {}), "\"UTM\" zone -61"},
      {Parameters(1, std::numeric_limits<int32_t>::max(), {}), "\"UTM\" zone 2147483647"},
      {Parameters(1, std::numeric_limits<int32_t>::min(), {}), "\"UTM\" zone -2147483648"}, // no 32-bit opposite
      {Parameters(2, 9999, {}, "GRS 1980"), "\"State Plane\" zone 9999"},
      {Parameters(2, 401, {}, "WGS 84"), "\"State Plane\" zone 401"},
      {Parameters(21, 0, {}), "number 21"},
      {Parameters(9, 0, {{2, 0}}), "\"Transverse Mercator\""},
      // A shift grid's name is one value: blanks in it would add terms of their own.
      {WithGrid(Parameters(1, 11, {}), "@null +units=km"), "\"UTM\" zone 11"},
      {WithGrid(Parameters(1, 12, {}), "@null\t+axis=neu"), "\"UTM\" zone 12"},
      {WithGrid(Parameters(1, 13, {}), "@null\n+proj=merc"), "\"UTM\" zone 13"},
      // A shift grid's name is looked up in PROJ's grid folders and never leads out of them,
      // alone or in a list, whether the grid may be missing ("@") or not.
      {WithGrid(Parameters(1, 14, {}), "@/nowhere/grid.gsb"), "\"UTM\" zone 14"},
      {WithGrid(Parameters(1, 15, {}), "@null,@../../nowhere/grid.gsb"), "\"UTM\" zone 15"},
      {WithGrid(Parameters(1, 16, {}), "@grids/../../grid.gsb"), "\"UTM\" zone 16"},
      {WithGrid(Parameters(1, 17, {}), "@..,@null"), "\"UTM\" zone 17"},
      {WithGrid(Parameters(1, 18, {}), "@https://example.invalid/grid.tif"), "\"UTM\" zone 18"},
  };
  // Zones run from 1 to 60 with either sign, so 0, 61 and -61 are the nearest refused values.
  // State Plane zone 401 is refused here on WGS 84, though it works on GRS 1980 in the comparison
  // with the PROJ definitions.
  for (Case &c : cases) {
    Params p(c.params);
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(eprj_ProjectionInit(nullptr, p, &err), nullptr) << c.named;
    ASSERT_NE(err, nullptr) << c.named;
    // The head of the chain has to name the function that was called, while the description of the
    // projection may stand in any report of it.
    EXPECT_EQ(std::string(err->reporter), "eprj_ProjectionInit");
    EXPECT_EQ(err->severity, 2);
    EXPECT_NE(Message(err).find(c.named), std::string::npos) << Message(err);
    eerr_DeleteErrorReportEx(&err);
    Params geographic(Geographic());
    // The same record must be refused as one side of a pair, with the projection still named,
    // although the other side is valid.
    EXPECT_EQ(eprj_ProjectionPairInit(nullptr, geographic, p, &err), nullptr);
    EXPECT_NE(Message(err).find(c.named), std::string::npos) << Message(err);
    eerr_DeleteErrorReportEx(&err);
  }
  // A shift grid of one word, or a list of grids inside the folders, is taken as it is.
  for (const char *name : {"@null", "@null,@missing/grid.gsb"}) {
    // The second name holds a slash but does not climb out of the grid folders, so a slash alone
    // is no ground for refusal. The "@" lets the missing grid pass.
    Params grid(WithGrid(Parameters(1, 11, {}), name));
    Eprj_MapProjection *made = eprj_ProjectionInit(nullptr, grid, nullptr);
    EXPECT_NE(made, nullptr) << name;
    eprj_ProjectionFree(&made);
  }
}

TEST(ProjectionPair, PointThatCannotBeTransformedIsReportedAndNothingChanges) {
  Params geographic(Geographic()), utm(Utm11());
  Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, geographic, utm, nullptr);
  ASSERT_NE(pair, nullptr);
  // Latitude 95 in the middle point lies beyond the pole, while the points on either side of it
  // are valid.
  double xy[] = {-117, 35, -117, 95, -116, 36};
  const std::vector<double> before(std::begin(xy), std::end(xy));
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(eprj_ProjectionPairTransform(pair, 0, 3, xy, &err), -1);
  ASSERT_NE(err, nullptr);
  // Points are counted from 0 in the message, so the second pair of numbers is Point 1.
  EXPECT_NE(Message(err).find("Point 1"), std::string::npos) << Message(err);
  EXPECT_NE(Message(err).find("\"Geographic (Lat/Lon)\""), std::string::npos);
  EXPECT_NE(Message(err).find("\"UTM\" zone 11"), std::string::npos);
  // The first point could be transformed, but the array must still be unchanged: results may be
  // stored only once the whole set has succeeded.
  EXPECT_EQ(std::vector<double>(std::begin(xy), std::end(xy)), before);
  eerr_DeleteErrorReportEx(&err);
  eprj_ProjectionPairFree(&pair);
}

// A datum shifted to WGS 84 meets WGS 84 however that side is given: the spheroid without a datum,
// with the datum named, or geographic coordinates without either. Each way moves the point by the
// datum's shift, both ways round; two sides without a shift move it not at all.
TEST(ProjectionPair, AShiftedDatumMeetsWgs84HoweverItIsGiven) {
  Params nad27(Parameters(0, 0, {}, "Clarke 1866", "NAD27"));
  Params named(Parameters(0, 0, {}, "WGS 84", "WGS 84"));
  // Builds a pair for the one call and moves the point (-100, 40) through it, forward or inverse.
  // Each use makes its own pair, so nothing is carried from one way of giving WGS 84 to the next.
  auto transform = [](const Eprj_ProParameters *from, const Eprj_ProParameters *to, bool inverse) {
    Eerr_ErrorReport *err = nullptr;
    Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, from, to, &err);
    EXPECT_NE(pair, nullptr) << Message(err);
    std::vector<double> xy{-100, 40};
    if (pair) {
      EXPECT_EQ(eprj_ProjectionPairTransform(pair, inverse ? 1 : 0, 1, xy.data(), &err), 0) << Message(err);
    }
    eerr_DeleteErrorReportEx(&err);
    eprj_ProjectionPairFree(&pair);
    return xy;
  };
  const std::vector<double> expected = transform(nad27, named, false);
  // 1e-4 degrees of latitude is about 11 m. Without this check the comparisons below would also
  // pass if no shift were applied anywhere.
  ASSERT_GT(std::hypot(expected[0] + 100, expected[1] - 40), 1e-4); // some tens of metres
  const struct {
    const char *what;
    const char *spheroid;
  } wgs84[] = {{"the spheroid without a datum", "WGS 84"}, {"neither spheroid nor datum", nullptr}};
  for (const auto &w : wgs84) {
    SCOPED_TRACE(w.what);
    Params target(Parameters(0, 0, {}, w.spheroid));
    const std::vector<double> forward = transform(nad27, target, false);
    EXPECT_NEAR(forward[0], expected[0], 1e-9);
    EXPECT_NEAR(forward[1], expected[1], 1e-9);
    // The pair runs from WGS 84 to NAD27 and is used backwards, so the point travels from NAD27 to
    // WGS 84 as before and must arrive at the same place.
    const std::vector<double> back = transform(target, nad27, true); // inverse of the reverse pair
    EXPECT_NEAR(back[0], expected[0], 1e-9);
    EXPECT_NEAR(back[1], expected[1], 1e-9);
  }
  // No shift on either side: the spheroids alone do not move a geographic point.
  Params clarke(Parameters(0, 0, {}, "Clarke 1866"));
  Params plain(Parameters(0, 0, {}, "WGS 84"));
  // Compared exactly: a change of spheroid alone has to return the very same numbers, not merely
  // close ones.
  EXPECT_EQ(transform(clarke, plain, false), (std::vector<double>{-100, 40}));
}

TEST(ProjectionPair, CreateThenInitFillsTheCreatedPair) {
  Params geographic(Geographic()), utm(Utm11());
  Eerr_ErrorReport *err = nullptr;
  Eprj_ProjectionPair *created = eprj_ProjectionPairCreate(&err);
  ASSERT_NE(created, nullptr);
  // A pair that was created but not yet initialised has no parameters, and a transform through it
  // must fail with a report instead of using empty state.
  EXPECT_EQ(eprj_ProjectionPairParameters(created, 0), nullptr);
  double xy[] = {-117, 35};
  EXPECT_EQ(eprj_ProjectionPairTransform(created, 0, 1, xy, &err), -1); // empty: reported
  eerr_DeleteErrorReportEx(&err);
  Eprj_ProjectionPair *initialised = eprj_ProjectionPairInit(nullptr, geographic, utm, &err);
  // Init fills the pair pending on this thread and returns it, so both names mean one object,
  // which is freed once, through created.
  EXPECT_EQ(initialised, created);
  EXPECT_EQ(eprj_ProjectionPairTransform(created, 0, 1, xy, &err), 0);
  // Longitude -117 is the central meridian of zone 11 (11 * 6 - 183 = -117), where the easting is
  // the false easting of 500000. It also shows that the failed call before left xy alone.
  EXPECT_NEAR(xy[0], 500000, 1e-6);
  // The next Init makes a pair of its own.
  Eprj_ProjectionPair *other = eprj_ProjectionPairInit(nullptr, utm, geographic, &err);
  EXPECT_NE(other, created);
  eprj_ProjectionPairFree(&other);
  eprj_ProjectionPairFree(&created);
  // A pending pair that is freed is forgotten.
  Eprj_ProjectionPair *dropped = eprj_ProjectionPairCreate(nullptr);
  eprj_ProjectionPairFree(&dropped);
  Eprj_ProjectionPair *fresh = eprj_ProjectionPairInit(nullptr, geographic, utm, &err);
  // The address is not compared with that of the dropped pair, since the allocator may hand out
  // the same block again. A usable result is what counts.
  ASSERT_NE(fresh, nullptr);
  eprj_ProjectionPairFree(&fresh);
}

// ---- projection objects ----------------------------------------------------------------------

TEST(Projection, ParametersTextQuitAndFree) {
  Params utm(Utm11());
  // Counted after utm is made, because that record outlives the block whose allocations are to be
  // balanced.
  const int64_t live = emsc_TestLiveBlocks();
  {
    Projection projection(utm);
    ASSERT_NE(projection.p, nullptr);
    // Records are asked for by type name. The result stays the property of the projection, so it
    // is not freed here; a record the projection was not given, such as its map information, comes
    // back as null.
    Eprj_ProParameters *kept = eprj_MapProjectionCSRGet(projection.p, "Eprj_ProParameters");
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, utm.p); // a copy
    EXPECT_TRUE(eprj_ProParametersEqual(kept, utm, nullptr));
    EXPECT_EQ(eprj_MapProjectionCSRGet(projection.p, "Eprj_MapInfo"), nullptr);
    Eerr_ErrorReport *err = nullptr;
    char16_t *text = eprj_MapProjectionToUNICODE(projection.p, &err);
    ASSERT_NE(text, nullptr);
    const std::u16string expected = u"+proj=utm +zone=11 +ellps=WGS84 +units=m +no_defs +type=crs";
    EXPECT_EQ(std::u16string(text), expected);
    // The text is a new block that the caller releases with emsc_HeapFree.
    emsc_HeapFree(text);
    // Quit releases the PROJ state; the projection can still be used.
    Projection geographic(Params(Geographic()).p);
    // The Params temporary that geographic was made from is already destroyed here, so the
    // projection has to work from its own copy of the record.
    Eprj_Points *in = eprj_PointsCreate(1, nullptr);
    in->points[0] = {500000, 4000000};
    Eprj_Points *out = eprj_ProjectWithUnits("meters", projection.p, "dd", geographic.p, in, nullptr, &err);
    ASSERT_NE(out, nullptr) << Message(err);
    // Quit runs twice to show that a second call with nothing left to release does no harm. The
    // destructor of projection calls it once more.
    eprj_ProjectionQuit(projection.p);
    eprj_ProjectionQuit(projection.p);
    // The output set from the first call is passed in again and must be the one returned. Easting
    // 500000 in zone 11 gives its central meridian, -117.
    EXPECT_EQ(eprj_ProjectWithUnits("meters", projection.p, "dd", geographic.p, in, out, &err), out);
    EXPECT_NEAR(out->points[0].x, -117, 1e-12);
    eprj_PointsFree(&in);
    eprj_PointsFree(&out);
    EXPECT_EQ(out, nullptr);
  }
  // The comparison stands outside the block, so the projections have been destroyed by then and
  // their blocks are part of the balance.
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
  eprj_ProjectionQuit(nullptr);
  eprj_ProjectionFree(nullptr);
}

TEST(Projection, CreatesSurviveAllocationFailures) {
  Params utm(Utm11()), geographic(Geographic());
  // Each entry makes one object, frees it and succeeds when no report was left. The free runs
  // after a failed creation too, so it must accept a null object. The name is used twice: as the
  // reporter expected in a failure, and to pick out the calls with "Init" in them.
  const std::vector<std::pair<const char *, std::function<bool(Eerr_ErrorReport **)>>> calls = {
      {"eprj_ProjectionInit",
       [&](Eerr_ErrorReport **err) {
         Eprj_MapProjection *p = eprj_ProjectionInit(nullptr, utm, err);
         eprj_ProjectionFree(&p);
         return *err == nullptr;
       }},
      {"eprj_ProjectionPairInit",
       [&](Eerr_ErrorReport **err) {
         Eprj_ProjectionPair *p = eprj_ProjectionPairInit(nullptr, utm, geographic, err);
         eprj_ProjectionPairFree(&p);
         return *err == nullptr;
       }},
      {"eprj_IntersectPtrCreate",
       [&](Eerr_ErrorReport **err) {
         Eprj_IntersectPtr *s = eprj_IntersectPtrCreate(3, err);
         eprj_IntersectPtrFree(&s);
         return *err == nullptr;
       }},
      {"eprj_PointsCreate", [&](Eerr_ErrorReport **err) {
         Eprj_Points *s = eprj_PointsCreate(3, err);
         eprj_PointsFree(&s);
         return *err == nullptr;
       }}};
  for (const auto &entry : calls) {
    const char *const name = entry.first;
    const auto &call = entry.second;
    SCOPED_TRACE(name);
    // The projection library does not survive a failing operator new (it writes through the null
    // it gets), so the calls that reach it have their heap swept only.
    const bool reachesProjections = std::string(name).find("Init") != std::string::npos;
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          if (call(err)) return true;
          if (*err) {
            // Whichever inner allocation failed, the head of the chain must name the outer
            // function that the caller used.
            EXPECT_STREQ((*err)->reporter, name);
          }
          return false;
        },
        {.limit = 100, .operatorNew = !reachesProjections});
  }
}

TEST(ProjectionsEqual, ComparesWhatTheRecordsMean) {
  // utmRenamed differs from utm in the spelling of its name and in slot 9, neither of which
  // changes what zone 11 means, so the two must compare as equal.
  Params utm(Utm11()), utm12(Parameters(1, 12, {})), geographic(Geographic());
  Params utmRenamed(Utm11());
  eprj_CharStrCreate("utm", &utmRenamed.p->proName, nullptr);
  utmRenamed.p->proParams.data[9] = 3; // a parameter UTM does not use
  Eprj_MapInfo *named = eprj_MapInfoCreate(nullptr), *other = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(named, "UTM", nullptr);
  eprj_MapInfoProjectionNameSet(other, "State Plane", nullptr);
  Eprj_MapInfo *unknown = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(unknown, "Unknown", nullptr);
  // When both sides have parameters, those decide and the names are not consulted. Parameters on
  // one side only make the pair unequal. With none on either side the names are compared, and
  // "Unknown" counts the same as no map information at all.
  struct Case {
    const Eprj_MapInfo *ia;
    const Eprj_ProParameters *pa;
    const Eprj_MapInfo *ib;
    const Eprj_ProParameters *pb;
    int32_t equal;
  } cases[] = {
      {named, utm, named, utm, 1},
      {nullptr, utm, other, utmRenamed, 1}, // the parameters decide
      {named, utm, named, utm12, 0},
      {named, utm, named, geographic, 0},
      {named, utm, named, nullptr, 0},
      {named, nullptr, named, nullptr, 1},
      {named, nullptr, other, nullptr, 0},
      {nullptr, nullptr, unknown, nullptr, 1},
      {nullptr, nullptr, nullptr, nullptr, 1},
  };
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    // The loop variable is a reference into the array, so the pointer difference printed on
    // failure is the index of the case.
    EXPECT_EQ(eprj_ProjectionsEqual(c.ia, c.pa, c.ib, c.pb, &err), c.equal) << (&c - cases);
    EXPECT_EQ(err, nullptr);
  }
  eprj_MapInfoFree(&named);
  eprj_MapInfoFree(&other);
  eprj_MapInfoFree(&unknown);
}

// ---- point sets with units -------------------------------------------------------------------

TEST(ProjectWithUnits, ConvertsUnitsOnBothSidesAndReusesTheOutputSet) {
  Params utmParams(Utm11()), geoParams(Geographic());
  Projection utm(utmParams), geographic(geoParams);
  Eerr_ErrorReport *err = nullptr;
  Eprj_Points *in = eprj_PointsCreate(2, &err);
  in->points[0] = {-117, 36};
  in->points[1] = {-116, 37};
  std::string how;
  const std::vector<Point> expected =
      Reference(kGeographicDef, kUtm11Def, {{-117, 36}, {-116, 37}}, how);
  Eprj_Points *out = eprj_PointsCreate(5, &err); // resized to the input's count
  // The output set was made for five points and has to shrink to two. The call returns that same
  // set, not a new one.
  EXPECT_EQ(eprj_ProjectWithUnits("dd", geographic.p, "feet", utm.p, in, out, &err), out) << Message(err);
  ASSERT_EQ(out->count, 2);
  for (int k = 0; k < 2; ++k) {
    // The results are in feet of 0.3048 m and are turned back into metres for the comparison with
    // cs2cs.
    EXPECT_NEAR(out->points[k].x * 0.3048, expected[k].first, 1e-6);
    EXPECT_NEAR(out->points[k].y * 0.3048, expected[k].second, 1e-6);
  }
  // In place and back, from radians.
  in->points[0] = {Radians(-117), Radians(36)};
  in->points[1] = {Radians(-116), Radians(37)};
  // Input and output are the same set here, so a point must be read completely before its place is
  // written. Without a unit name the UTM side answers in metres.
  EXPECT_EQ(eprj_ProjectWithUnits("radians", geographic.p, nullptr, utm.p, in, in, &err), in);
  EXPECT_NEAR(in->points[1].x, expected[1].first, 1e-6);
  EXPECT_NEAR(in->points[1].y, expected[1].second, 1e-6);
  // Units of the wrong kind, and unknown units, are reported and leave the output as it was.
  const Eprj_Coordinate kept = out->points[0];
  // Metres cannot measure geographic coordinates, nor degrees a UTM map. The units have to be
  // checked before the first point is written, since the output must come through unchanged.
  EXPECT_EQ(eprj_ProjectWithUnits("meters", geographic.p, "dd", utm.p, in, out, &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(eprj_ProjectWithUnits("furlongs", utm.p, "dd", geographic.p, in, out, &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(out->points[0].x, kept.x);
  EXPECT_EQ(out->count, 2);
  // An empty set stays empty; a missing output set is made.
  Eprj_Points *none = eprj_PointsCreate(0, &err);
  // With no output set given, a new one is made, which the caller frees. Its count of 0 with a
  // non-null pointer tells an empty result from a failure.
  Eprj_Points *made = eprj_ProjectWithUnits(nullptr, utm.p, nullptr, geographic.p, none, nullptr, &err);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->count, 0);
  eprj_PointsFree(&made);
  eprj_PointsFree(&none);
  eprj_PointsFree(&in);
  eprj_PointsFree(&out);
}

// ---- frame intersections ---------------------------------------------------------------------

Egda_BaseData *Corners(std::initializer_list<Point> corners) {
  // Packs the corners as rows of x and y into a matrix of doubles, which the caller deletes. It
  // has room for four corners, so a longer list must not be passed.
  Egda_BaseData *m = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *d = reinterpret_cast<double *>(m->origin);
  for (const Point &c : corners) {
    *d++ = c.first;
    *d++ = c.second;
  }
  return m;
}

// Distance of (x, y) from the nearest side of the axis-aligned frame [x0, x1] x [y0, y1].
double OffFrame(double x, double y, double x0, double x1, double y0, double y1) {
  const double dx = std::min(std::fabs(x - x0), std::fabs(x - x1));
  const double dy = std::min(std::fabs(y - y0), std::fabs(y - y1));
  const bool insideX = x >= x0 - 1e-6 && x <= x1 + 1e-6, insideY = y >= y0 - 1e-6 && y <= y1 + 1e-6;
  // A point on the extension of a side is not on the frame. For the UTM frame below, (400000,
  // 5000000) has dx = 0 but lies above y1 = 4200000, so it gets 1e300 and fails any limit.
  return insideX && insideY ? std::min(dx, dy) : 1e300;
}

TEST(IntersectWithFrame, GraticuleLinesOfAUtmFrameInOrderWithTheirAngles) {
  Params utmParams(Utm11()), geoParams(Geographic());
  Projection utm(utmParams), geographic(geoParams);
  const double x0 = 400000, x1 = 600000, y0 = 3800000, y1 = 4200000;
  // The corners go round the frame: lower left, upper left, upper right, lower right. Consecutive
  // corners are the ends of a side, so the order matters.
  Egda_BaseData *corners = Corners({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  std::string how;
  struct Case {
    // Axis 0 asks for a line of constant grid x, here a meridian, and axis 1 for one of constant
    // y, a parallel. The last two cases lie away from the frame and must give an empty set, not an
    // error.
    int axis;
    double value;
    int count;
  } cases[] = {{0, -117, 2}, {0, -116.2, 2}, {0, -117.9, 2}, {1, 36, 2}, {1, 35.5, 2}, {0, -100, 0}, {1, 50, 0}};
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    Eprj_IntersectPtr *set =
        c.axis == 0 ? eprj_IntersectXcoordWithFrame("meters", utm.p, corners, "dd", geographic.p, c.value, &err)
                    : eprj_IntersectYcoordWithFrame("meters", utm.p, corners, "dd", geographic.p, c.value, &err);
    ASSERT_NE(set, nullptr) << Message(err);
    ASSERT_EQ(set->count, c.count) << c.axis << " " << c.value;
    std::vector<Point> data;
    for (int i = 0; i < set->count; ++i) data.emplace_back(set->intersects[i]->x, set->intersects[i]->y);
    // cs2cs turns the crossings back into degrees, so the check that they lie on the requested
    // line does not lean on the code under test.
    const std::vector<Point> grid = Reference(kUtm11Def, kGeographicDef, data, how);
    for (int i = 0; i < set->count; ++i) {
      const Eprj_Intersect &p = *set->intersects[i];
      EXPECT_LE(OffFrame(p.x, p.y, x0, x1, y0, y1), 1e-6) << "on the frame";
      EXPECT_NEAR(c.axis == 0 ? grid[i].first : grid[i].second, c.value, 1e-9) << "on the line, by " << how;
      if (i > 0) { // in order along the line
        EXPECT_GT(c.axis == 0 ? grid[i].second : grid[i].first, c.axis == 0 ? grid[i - 1].second : grid[i - 1].first);
      }
      // The angle of the grid's y direction: toward a point a little north on the same meridian.
      const std::vector<Point> ahead = Reference(kGeographicDef, kUtm11Def, {{grid[i].first, grid[i].second + 1e-4}}, how);
      // The step of 1e-4 degrees is about 11 m, short enough for the chord to stand in for the
      // tangent. The limit of 1e-5 radians allows for what is left of the difference.
      EXPECT_NEAR(p.angle, std::atan2(ahead[0].second - p.y, ahead[0].first - p.x), 1e-5);
    }
    // The value is copied from the table unchanged, so the exact comparison picks the intended
    // case. -117 is the central meridian, a vertical line on the map, hence the angle of a quarter
    // turn.
    if (c.value == -117) {
      EXPECT_NEAR(set->intersects[0]->angle, kPi / 2, 1e-9);
      EXPECT_NEAR(set->intersects[0]->y, y0, 1e-9); // bottom first
    }
    eprj_IntersectPtrFree(&set);
    EXPECT_EQ(set, nullptr);
  }
  egda_BaseDataDelete(corners, nullptr);
}

TEST(IntersectWithFrame, CurvedParallelMeetsOneSideTwiceInOrderAlongTheLine) {
  // A parallel in a conic projection bends toward the pole: with the frame's top just above the
  // parallel's lowest point, the parallel leaves and re-enters through the top side.
  Params lccParams(Lcc()), geoParams(Parameters(0, 0, {}, "GRS 1980"));
  Projection lcc(lccParams), geographic(geoParams);
  std::string how;
  // The two points are the parallel's lowest place, on the central meridian -96, and a place 20
  // degrees west of it, where it has risen.
  const std::vector<Point> parallel = Reference(kGeographicGrs80Def, kLccDef, {{-96, 40}, {-116, 40}}, how);
  const double low = parallel[0].second, side = parallel[1].second;
  // Makes sure that the parallel bends by more than 10 km before the frame is built on that bend.
  ASSERT_GT(side, low + 10000);
  // Half the rise puts the top side above the lowest point and below the height at -116, so the
  // parallel goes through it once on each side of the centre.
  const double top = low + 0.5 * (side - low);
  Egda_BaseData *corners = Corners({{-1500000, low - 300000}, {-1500000, top}, {1500000, top}, {1500000, low - 300000}});
  Eerr_ErrorReport *err = nullptr;
  Eprj_IntersectPtr *set = eprj_IntersectYcoordWithFrame("meters", lcc.p, corners, "dd", geographic.p, 40, &err);
  ASSERT_NE(set, nullptr) << Message(err);
  ASSERT_EQ(set->count, 2);
  std::vector<Point> data;
  for (int i = 0; i < 2; ++i) data.emplace_back(set->intersects[i]->x, set->intersects[i]->y);
  // Both on the top side, west to east along the parallel.
  EXPECT_NEAR(data[0].second, top, 1e-6);
  EXPECT_NEAR(data[1].second, top, 1e-6);
  // Both crossings lie on one side of the frame, so the order in which sides are visited cannot
  // sort them; they have to be ordered by their place along the line.
  EXPECT_LT(data[0].first, data[1].first);
  const std::vector<Point> grid = Reference(kLccDef, kGeographicGrs80Def, data, how);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(grid[i].second, 40, 1e-9) << how;
  EXPECT_GT(grid[1].first, grid[0].first);
  // The meridians meet north of the map: north leans east west of the centre, west east of it.
  EXPECT_LT(set->intersects[0]->angle, kPi / 2);
  EXPECT_GT(set->intersects[1]->angle, kPi / 2);
  eprj_IntersectPtrFree(&set);

  // The grid value in radians: the central meridian crosses bottom and top at x = 0.
  Eprj_IntersectPtr *meridian =
      eprj_IntersectXcoordWithFrame("meters", lcc.p, corners, "radians", geographic.p, Radians(-96), &err);
  // The conic has lon_0 = -96 and x_0 = 0, so this meridian is the line x = 0. It enters at the
  // bottom and leaves through the top, in that order.
  ASSERT_NE(meridian, nullptr) << Message(err);
  ASSERT_EQ(meridian->count, 2);
  EXPECT_NEAR(meridian->intersects[0]->x, 0, 1e-6);
  EXPECT_NEAR(meridian->intersects[0]->y, low - 300000, 1e-6);
  EXPECT_NEAR(meridian->intersects[1]->y, top, 1e-6);
  eprj_IntersectPtrFree(&meridian);
  egda_BaseDataDelete(corners, nullptr);
}

TEST(IntersectWithFrame, LineThroughACornerAndBadInput) {
  Params geoParams(Geographic());
  Projection geographic(geoParams);
  // Grid and data in the same geographic system: the line x = -110 runs along the left side.
  Egda_BaseData *corners = Corners({{-110, 30}, {-110, 40}, {-100, 40}, {-100, 30}});
  Eerr_ErrorReport *err = nullptr;
  Eprj_IntersectPtr *set = eprj_IntersectXcoordWithFrame("dd", geographic.p, corners, "dd", geographic.p, -110, &err);
  ASSERT_NE(set, nullptr);
  // A line lying on a side has no single crossing with it, so its ends are given. Each end is a
  // corner shared with a neighbouring side and must not be listed a second time for that side.
  ASSERT_EQ(set->count, 2); // its two ends, once each
  EXPECT_DOUBLE_EQ(set->intersects[0]->y, 30);
  EXPECT_DOUBLE_EQ(set->intersects[1]->y, 40);
  eprj_IntersectPtrFree(&set);
  set = eprj_IntersectYcoordWithFrame("dd", geographic.p, corners, "dd", geographic.p, 35, &err);
  ASSERT_EQ(set->count, 2);
  EXPECT_DOUBLE_EQ(set->intersects[0]->x, -110);
  EXPECT_DOUBLE_EQ(set->intersects[1]->x, -100);
  // Grid and data use the same system here, so the grid's y direction is the map's own, straight
  // up.
  EXPECT_NEAR(set->intersects[0]->angle, kPi / 2, 1e-12);
  eprj_IntersectPtrFree(&set);

  Egda_BaseData *three = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  // Four-byte elements labelled f64: the corners were read as doubles across two elements, the
  // last past the buffer.
  Egda_BaseData *narrow = egda_BaseDataCreate(2, 4, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
  const float narrowCorners[] = {-110, 30, -100, 30, -100, 40, -110, 40};
  // Eight floats fill 32 bytes, while four corners of doubles take 64. Once the type is
  // relabelled, the matrix claims twice the data it holds, which has to be noticed before a corner
  // is read.
  std::memcpy(narrow->data, narrowCorners, sizeof narrowCorners);
  narrow->pixelType = EGDA_TYPE_F64;
  // The codes tell which argument was refused: 1 the projection, 2 the corners, 3 the grid value
  // and 4 the units. Each entry has a single bad argument, so the code does not depend on the
  // order of the checks.
  struct Bad {
    Eprj_MapProjection *map;
    Egda_BaseData *corners;
    const char *units;
    double value;
    int32_t code;
  } bad[] = {{nullptr, corners, "dd", 0, 1}, {geographic.p, three, "dd", 0, 2},
             {geographic.p, nullptr, "dd", 0, 2}, {geographic.p, corners, "dd", NAN, 3},
             {geographic.p, corners, "meters", 0, 4}, {geographic.p, narrow, "dd", -105, 2}};
  for (const Bad &b : bad) {
    EXPECT_EQ(eprj_IntersectXcoordWithFrame(b.units, b.map, b.corners, "dd", geographic.p, b.value, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, b.code);
    // The code alone would not show where it arose, so the reporter must be the function that was
    // called.
    EXPECT_EQ(std::string(err->reporter), "eprj_IntersectXcoordWithFrame");
    eerr_DeleteErrorReportEx(&err);
  }
  egda_BaseDataDelete(narrow, nullptr);
  egda_BaseDataDelete(three, nullptr);
  egda_BaseDataDelete(corners, nullptr);
}

TEST(Intersect, SetsAreMadeAndFreedWithTheirIntersections) {
  const int64_t live = emsc_TestLiveBlocks();
  Eerr_ErrorReport *err = nullptr;
  Eprj_IntersectPtr *set = eprj_IntersectPtrCreate(2, &err);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->count, 2);
  EXPECT_EQ(set->intersects[1]->angle, 0);
  // The set frees the intersections it holds at the end, so the old entry is released by hand
  // before its place is taken. The new one then belongs to the set and needs no free of its own.
  emsc_HeapFree(set->intersects[1]);
  set->intersects[1] = eprj_IntersectCreate(1, 2, kPi / 2, &err);
  EXPECT_EQ(set->intersects[1]->y, 2);
  eprj_IntersectPtrFree(&set);
  // A negative count is refused with a report, and freeing a null set does nothing; neither may
  // leave a block behind.
  EXPECT_EQ(eprj_IntersectPtrCreate(-1, &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  eprj_IntersectPtrFree(nullptr);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// ---- north --------------------------------------------------------------------------------------

TEST(NorthAngle, TrueNorthInAUtmZoneAndGridNorthOfAnother) {
  Params utm(Utm11()), geographic(Geographic()), utm12(Parameters(1, 12, {}));
  Egda_BaseData *point = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *xy = reinterpret_cast<double *>(point->origin);
  std::string how;
  // The first point is on the central meridian of zone 11, and the others lie on both sides of it.
  // The last has a negative northing, so it is south of the equator, where the lean of north is
  // reversed; the checks of direction are therefore limited to positive northings.
  for (Point p : {Point{500000, 4000000}, Point{700000, 4500000}, Point{300000, 2000000}, Point{650000, -3000000}}) {
    xy[0] = p.first;
    xy[1] = p.second;
    double angle = 0;
    Eerr_ErrorReport *err = nullptr;
    ASSERT_EQ(eprj_ComputeNorthAngleFromXAxis(point, utm, geographic, &angle, &err), 0) << Message(err);
    const Point geo = Reference(kUtm11Def, kGeographicDef, {p}, how)[0];
    const Point ahead = Reference(kGeographicDef, kUtm11Def, {{geo.first, geo.second + 1e-4}}, how)[0];
    // The expected angle is taken from the point toward one 1e-4 degrees further north, both
    // placed on the map by cs2cs, and is measured counterclockwise from the x axis in radians.
    EXPECT_NEAR(angle, std::atan2(ahead.second - p.second, ahead.first - p.first), 1e-5);
    if (p.first == 500000) {
      EXPECT_NEAR(angle, kPi / 2, 1e-9);
    }
    if (p.first > 500000 && p.second > 0) { // north leans west, east of the centre
      EXPECT_GT(angle, kPi / 2);
    }
    // Grid north of the next zone, seen in this one, leans the other way.
    double gridNorth = 0;
    ASSERT_EQ(eprj_ComputeNorthAngleFromXAxis(point, utm, utm12, &gridNorth, &err), 0);
    if (p.second > 0) {
      // These points lie west of zone 12's central meridian, -111. There, in the northern half,
      // true north leans east of that zone's grid north, so grid north has the larger angle from
      // the x axis.
      EXPECT_GT(gridNorth, angle);
    }
  }
  double angle = 0;
  Eerr_ErrorReport *err = nullptr;
  // An easting of 1e9 m is far more than the earth's circumference, so the point has no geographic
  // position, and the call must return -1 with a report rather than an angle.
  xy[0] = 1e9; // no such place
  EXPECT_EQ(eprj_ComputeNorthAngleFromXAxis(point, utm, geographic, &angle, &err), -1);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(eprj_ComputeNorthAngleFromXAxis(point, nullptr, geographic, &angle, &err), -1);
  eerr_DeleteErrorReportEx(&err);
  // A point of four-byte elements labelled f64 (read as a double across both, past the buffer).
  Egda_BaseData *narrow = egda_BaseDataCreate(2, 1, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
  const float narrowPoint[] = {500000, 4000000};
  std::memcpy(narrow->data, narrowPoint, sizeof narrowPoint);
  narrow->pixelType = EGDA_TYPE_F64;
  // 7 is no result the call would plausibly give, so finding it afterwards shows that a refused
  // call leaves the output as it was.
  angle = 7;
  EXPECT_EQ(eprj_ComputeNorthAngleFromXAxis(narrow, utm, geographic, &angle, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 1);
  EXPECT_EQ(angle, 7);
  eerr_DeleteErrorReportEx(&err);
  egda_BaseDataDelete(narrow, nullptr);
  egda_BaseDataDelete(point, nullptr);
}

} // namespace
