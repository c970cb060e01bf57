// Weeding and generalising.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry_testing.h"
#include "taviron_testing.h"

namespace {

using namespace geotest;

// Checks the functions that thin out vertices, in two groups: those that shorten a matrix in place
// and those that return a thinned copy of an arc or polygon. Weeded and Generalized wrap the
// in-place functions so that the case tables can compare plain vectors, and Weeded also checks
// that the storage stays put and the element count follows the columns. The tests of the copying
// functions also confirm that the source keeps its vertices or that the result has its own
// matrices, and they repeat the call under forced allocation failures.
std::vector<double> Weeded(double tolerance, const std::vector<double> &xy) {
  taviron::lower::MatrixPtr m = Points(xy);
  const uint8_t *storage = m->data;
  ErrorSlot err;
  evec_WeedMatrix(tolerance, m.get(), &err);
  ExpectNoReport(err);
  EXPECT_EQ(m->data, storage); // shortened in place
  EXPECT_EQ(m->count, 2 * m->columns);
  return Values(m.get());
}

// A vertex is kept when it lies farther than the tolerance from the last kept one. With 1.5 on x =
// 0, 1, 2, 3, 4, vertex 1 is dropped, 2 is kept, 3 is dropped and 4 is kept. The last vertex
// survives even when too close: 5.5 overwrites the kept 5. Vertex 0 is not overwritten, so an arc
// wholly within the tolerance ends as its two end vertices.
TEST(EvecWeedMatrix, Cases) {
  struct Case {
    const char *name;
    double tolerance;
    std::vector<double> in, out;
  } cases[] = {
      {"tolerance 0 drops repeats only", 0, {0, 0, 0, 0, 1, 0, 1, 0, 2, 0}, {0, 0, 1, 0, 2, 0}},
      {"repeated last vertex takes the kept one's place", 0, {0, 0, 1, 0, 1, 0}, {0, 0, 1, 0}},
      {"all within the tolerance of vertex 0", 5, {0, 0, 1, 1, 2, 0, 1, -1}, {0, 0, 1, -1}},
      {"vertex at exactly the tolerance is dropped", 5, {0, 0, 3, 4, 10, 0}, {0, 0, 10, 0}},
      {"just beyond is kept", 4.9, {0, 0, 3, 4, 10, 0}, {0, 0, 3, 4, 10, 0}},
      {"close last vertex replaces the last kept", 1, {0, 0, 5, 0, 5.5, 0}, {0, 0, 5.5, 0}},
      {"from the last kept vertex, not the last seen", 1.5,
       {0, 0, 1, 0, 2, 0, 3, 0, 4, 0}, {0, 0, 2, 0, 4, 0}},
      {"two points stay", 100, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {"one point stays", 100, {3, 3}, {3, 3}},
      {"no points", 1, {}, {}},
      {"negative tolerance keeps everything", -1, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
      // Steps whose squares underflow or overflow are measured as they are.
      {"tiny distinct vertices stay", 0, {0, 0, 0x1p-600, 0, 0x1p-599, 0}, {0, 0, 0x1p-600, 0, 0x1p-599, 0}},
      {"huge vertex at exactly the tolerance is dropped", 5 * 0x1p600,
       {0, 0, 3 * 0x1p600, 4 * 0x1p600, 10 * 0x1p600, 0}, {0, 0, 10 * 0x1p600, 0}},
  };
  // The vectors are compared exactly, which works because kept coordinates are moved and not
  // recomputed. In the extreme cases the square of 2^-600 would underflow to 0 and make distinct
  // vertices look repeated, while the square of 3 * 2^600 would overflow.
  for (const Case &c : cases) EXPECT_EQ(Weeded(c.tolerance, c.in), c.out) << c.name;
  // A null matrix together with a null error slot must simply return.
  evec_WeedMatrix(1, nullptr, nullptr);
}

TEST(EvecWeedAndGeneralize, FurtherRowsMoveWithTheirVertex) {
  // Points (x, y, z): distances are measured in x and y, and a kept vertex keeps its z (the
  // shortened matrices had kept x and y of the vertices but the z of the columns they moved to).
  struct Case {
    const char *name;
    // Weeding and generalising share this signature, so one table can drive both.
    void (*shorten)(double, Egda_BaseData *, Eerr_ErrorReport **);
    double tolerance;
    std::vector<double> in, out;
  } cases[] = {
      {"weeding drops a repeat", evec_WeedMatrix, 0, {0, 0, 10, 0, 0, 11, 5, 5, 12, 9, 9, 13},
       {0, 0, 10, 5, 5, 12, 9, 9, 13}},
      {"weeding puts a close last vertex in the kept one's place", evec_WeedMatrix, 1,
       {0, 0, 10, 5, 5, 11, 5, 5.5, 12}, {0, 0, 10, 5, 5.5, 12}},
      {"generalising keeps the spike", evec_GeneralizeMatrix, 1,
       {0, 0, 10, 1, 0, 11, 2, 5, 12, 3, 0, 13, 4, 0, 14}, {0, 0, 10, 2, 5, 12, 4, 0, 14}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t n = static_cast<int32_t>(c.in.size() / 3);
    // Three rows mean that each column holds x, y, z in sequence, so the flat input vector can be
    // copied in directly and n is a third of its size.
    taviron::lower::MatrixPtr m(egda_BaseDataCreate(3, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
    ASSERT_TRUE(m);
    std::copy(c.in.begin(), c.in.end(), reinterpret_cast<double *>(m->origin));
    ErrorSlot err;
    // In the second case the last vertex (5, 5.5) is 0.5 from the kept (5, 5) and takes over its
    // column. Its z of 12 must come along, or the column would pair the new y with the old 11.
    c.shorten(c.tolerance, m.get(), &err);
    ExpectNoReport(err);
    // This must stop the test on a mismatch, because the expected size decides how many values are
    // read from the matrix below.
    ASSERT_EQ(m->columns, static_cast<int32_t>(c.out.size() / 3));
    const double *values = reinterpret_cast<const double *>(m->origin);
    EXPECT_EQ(std::vector<double>(values, values + c.out.size()), c.out);
  }
}

TEST(EvecWeedArc, WeedsACopyWithTheLayersTolerance) {
  MVS layer{};
  layer.weed = 1.5;
  taviron::lower::MatrixPtr arc = Points({0, 0, 1, 0, 2, 0, 3, 0, 4, 0});
  ErrorSlot err;
  taviron::lower::MatrixPtr weeded(evec_WeedArc(&layer, arc.get(), &err));
  ASSERT_TRUE(weeded);
  EXPECT_EQ(Values(weeded.get()), (std::vector<double>{0, 0, 2, 0, 4, 0}));
  // The source arc still has its five columns, so the weeding worked on the copy.
  EXPECT_EQ(arc->columns, 5);

  EXPECT_EQ(evec_WeedArc(&layer, nullptr, &err), nullptr);
  ExpectReport(err, "evec_WeedArc", 1, "Error returned from efga_MatrixCopy");
  // The null arc is caught by the matrix copy, whose own report stays in the chain behind the one
  // from evec_WeedArc.
  EXPECT_NE(err.get()->next, nullptr);
  EXPECT_EQ(evec_WeedArc(nullptr, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_WeedArc", 2, "Invalid input MVS");

  // The extra check runs for heap failures alone and demands the same report as for a null arc,
  // since both surface through the failed copy.
  SweepMade([&](Eerr_ErrorReport **e) { return evec_WeedArc(&layer, arc.get(), e); }, DeleteMatrix, "evec_WeedArc",
            [](const Eerr_ErrorReport *r) {
              EXPECT_TRUE(taviron::testing::Reported(r, "evec_WeedArc", 1, "Error returned from efga_MatrixCopy"));
            });
}

TEST(EvecWeedPolygon, DropsCollapsedRingsAndGivesUpOnACollapsedOuterRing) {
  MVS layer{};
  layer.weed = 1;
  const int64_t live = emsc_TestLiveBlocks();
  {
    // With tolerance 1, the steps of 10 and 2 in the first and third rings keep all their
    // vertices. The second ring reaches about 0.28 from its start, so weeding leaves nothing but
    // its two coinciding ends and the ring is dropped.
    taviron::lower::CoordBlockPtr rings = Parts({{0, 0, 0, 10, 10, 10, 10, 0, 0, 0},
                         {2, 2, 2.1, 2.1, 2.2, 2.2, 2, 2},
                         {4, 4, 4, 6, 6, 6, 4, 4}});
    ErrorSlot err;
    taviron::lower::CoordBlockPtr weeded(evec_WeedPolygon(&layer, rings.get(), &err));
    ExpectNoReport(err);
    ASSERT_TRUE(weeded);
    EXPECT_EQ(weeded->kind, 2);
    ASSERT_EQ(weeded->count, 2);
    EXPECT_EQ(Values(weeded->parts[0]), Values(rings->parts[0]));
    // The surviving rings close up: part 2 of the input becomes part 1 of the result.
    EXPECT_EQ(Values(weeded->parts[1]), Values(rings->parts[2]));
    // The pointers must differ, because both blocks free their own parts and a shared matrix would
    // be freed twice.
    EXPECT_NE(weeded->parts[1], rings->parts[2]);

    // The outer ring stays within about 0.92 of its start and collapses. The second ring would
    // survive, but without an outer ring the whole polygon is given up, with null and no report.
    taviron::lower::CoordBlockPtr collapsed =
        Parts({{0, 0, 0.5, 0.5, 0.2, 0.9, 0, 0}, {4, 4, 4, 6, 6, 6, 4, 4}});
    EXPECT_EQ(evec_WeedPolygon(&layer, collapsed.get(), &err), nullptr);
    ExpectNoReport(err);

    EXPECT_EQ(evec_WeedPolygon(&layer, nullptr, &err), nullptr);
    ExpectReport(err, "evec_WeedPolygon", 1, "Invalid input coordBlock");
    EXPECT_EQ(evec_WeedPolygon(nullptr, rings.get(), &err), nullptr);
    ExpectReport(err, "evec_WeedPolygon", 3, "Invalid input MVS");

    SweepMade([&](Eerr_ErrorReport **e) { return evec_WeedPolygon(&layer, rings.get(), e); },
              [](Efga_CoordinateBlock *b) { efga_CoordBlockDelete(b, nullptr); }, "evec_WeedPolygon",
              [](const Eerr_ErrorReport *r) {
                EXPECT_TRUE(
                    taviron::testing::Reported(r, "evec_WeedPolygon", 2, "Unable to allocate CoordinateBlock"));
              });
  }
  // Read after the inner scope has ended, so that the blocks owned there are already freed and do
  // not count as leaks.
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

std::vector<double> Generalized(double tolerance, const std::vector<double> &xy) {
  taviron::lower::MatrixPtr m = Points(xy);
  ErrorSlot err;
  evec_GeneralizeMatrix(tolerance, m.get(), &err);
  ExpectNoReport(err);
  return Values(m.get());
}

// Each pass keeps the vertex farthest from its span if it lies beyond the tolerance, which splits
// that span. A split can push others out: (4, 0) is about 0.47 from the span (1, 3) to (5, -2),
// but 1.11 from (2, 0) to (5, -2). In the closed ring the ends coincide, so distance is taken to
// that point: (10, 10) is kept at 14.1, and the other corners, 7.07 from the diagonal, fall below
// 8.
TEST(EvecGeneralizeMatrix, Cases) {
  struct Case {
    const char *name;
    double tolerance;
    std::vector<double> in, out;
  } cases[] = {
      {"straight line", 0.1, {0, 0, 1, 0, 2, 0, 3, 0}, {0, 0, 3, 0}},
      {"zigzag within the tolerance", 1, {0, 0, 1, 0.5, 2, -0.5, 3, 0.9, 4, 0}, {0, 0, 4, 0}},
      {"single spike", 1, {0, 0, 1, 0, 2, 5, 3, 0, 4, 0}, {0, 0, 2, 5, 4, 0}},
      // Passes keep (1, 3), then (5, -2), then (2, 0), then (4, 0) against the new spans.
      {"one vertex per pass, farthest over all spans", 1,
       {0, 0, 1, 3, 2, 0, 3, 0, 4, 0, 5, -2, 6, 0}, {0, 0, 1, 3, 2, 0, 4, 0, 5, -2, 6, 0}},
      {"closed ring keeps the vertex farthest from the start", 8,
       {0, 0, 0, 10, 10, 10, 10, 0, 0, 0}, {0, 0, 10, 10, 0, 0}},
      // Only distances greater than the tolerance count.
      {"a vertex at the tolerance", 1, {0, 0, 1, 1, 2, 0}, {0, 0, 2, 0}},
      {"a vertex just beyond it", 1, {0, 0, 1, std::nextafter(1.0, 2.0), 2, 0},
       {0, 0, 1, std::nextafter(1.0, 2.0), 2, 0}},
      {"a negative tolerance keeps every vertex", -1, {0, 0, 1, 0, 2, 0}, {0, 0, 1, 0, 2, 0}},
      {"a NaN tolerance keeps the ends", NAN, {0, 0, 1, 5, 2, 0}, {0, 0, 2, 0}},
      // Offsets whose squares overflow or underflow are measured as they are.
      {"a huge offset within the tolerance", 1e160, {0, 0, 1, 1e155, 2, 0}, {0, 0, 2, 0}},
      {"a tiny offset beyond the tolerance", 1e-170, {0, 0, 1, 1e-165, 2, 0},
       {0, 0, 1, 1e-165, 2, 0}},
      {"the farthest of huge offsets", 1, {0, 0, 1, 1e160, 2, 2e160, 3, 1e160, 4, 0},
       {0, 0, 2, 2e160, 4, 0}},
      {"two points", 0, {0, 0, 5, 5}, {0, 0, 5, 5}},
      {"one point", 0, {5, 5}, {5, 5}},
      {"no points", 0, {}, {}},
  };
  for (const Case &c : cases) EXPECT_EQ(Generalized(c.tolerance, c.in), c.out) << c.name;
  evec_GeneralizeMatrix(1, nullptr, nullptr);
}

TEST(EvecGeneralizeMatrix, AllocationFailureLeavesTheMatrixUnchanged) {
  taviron::lower::MatrixPtr m = Points({0, 0, 1, 0, 2, 5, 3, 0, 4, 0});
  ErrorSlot err;
  {
    // The failure is confined to this scope, so the checks below run after the guard is gone.
    taviron::testing::FailAllocation fail(1);
    evec_GeneralizeMatrix(1, m.get(), &err);
  }
  ExpectReport(err, "evec_GeneralizeMatrix", 4, "Failure to allocate memory");
  // The same points shrink to three columns when the call succeeds, so five columns show that
  // nothing was removed before the allocation failed.
  EXPECT_EQ(m->columns, 5);
}

TEST(EvecGeneralizeArc, GeneralisesACopy) {
  MVS layer{};
  // Generalising takes its tolerance from the weed field, the one weeding uses; the grain stays 0
  // and does not matter here.
  layer.weed = 1;
  taviron::lower::MatrixPtr arc = Points({0, 0, 1, 0, 2, 5, 3, 0, 4, 0});
  ErrorSlot err;
  taviron::lower::MatrixPtr g(evec_GeneralizeArc(&layer, arc.get(), &err));
  ASSERT_TRUE(g);
  EXPECT_EQ(Values(g.get()), (std::vector<double>{0, 0, 2, 5, 4, 0}));
  EXPECT_EQ(arc->columns, 5);
  EXPECT_EQ(evec_GeneralizeArc(nullptr, arc.get(), &err), nullptr);
  ExpectReport(err, "evec_GeneralizeArc", 3, "Invalid input MVS");

  // No extra check is passed, so the sweep looks at the reporter name alone and leaves code and
  // message open.
  SweepMade([&](Eerr_ErrorReport **e) { return evec_GeneralizeArc(&layer, arc.get(), e); }, DeleteMatrix,
            "evec_GeneralizeArc");
}

} // namespace
