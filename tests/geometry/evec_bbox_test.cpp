// Coordinates, boxes, clip windows and the feature records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eirf.h"
#include "geometry_testing.h"
#include "taviron_testing.h"

namespace {

using namespace geotest;

// Gives an output box whose starting values no test relies on; the smart pointer owns it, so tests
// pass `get()` and never delete it by hand.
taviron::lower::MatrixPtr NewBox() { return taviron::lower::MatrixPtr(evec_BboxCreate(nullptr)); }

// Values come out as x1, y1, x2, y2, the same order in which Box takes its arguments, so expected
// vectors can be read as two corners.
std::vector<double> BoxValues(const Evec_Bbox *b) { return Values(b); }

// The edges count as part of a box. In x the overlap runs from max(0, 1) = 1 to min(1, 2) = 1, and
// low equal to high still answers 1; y keeps its full 0..1.
TEST(EvecBboxIntersect, BoxesSharingAnEdgeIntersectInAZeroWidthBox) {
  taviron::lower::MatrixPtr a = Box(0, 0, 1, 1), b = Box(1, 0, 2, 1), out = NewBox();
  ErrorSlot err;
  EXPECT_EQ(evec_BboxIntersectBbox(a.get(), b.get(), out.get(), &err), 1);
  ExpectNoReport(err);
  EXPECT_EQ(BoxValues(out.get()), (std::vector<double>{1, 0, 1, 1}));
  // The output box is optional: a caller who needs just the answer passes null, and that is not an
  // error.
  EXPECT_EQ(evec_BboxIntersectBbox(a.get(), b.get(), nullptr, &err), 1);
}

// The first three cases are the same two boxes with both, or just their y, corners swapped, so
// each must give x from max(0, 2) = 2 to min(4, 6) = 4 and y from 1 to 3. The last two leave a gap
// in x between 4 and 5.
TEST(EvecBboxIntersect, CornerOrderDoesNotMatter) {
  struct Case {
    std::vector<double> a, b;
    int32_t result;
  } cases[] = {
      {{0, 0, 4, 4}, {2, 1, 6, 3}, 1},
      {{4, 4, 0, 0}, {6, 3, 2, 1}, 1},
      {{0, 4, 4, 0}, {2, 3, 6, 1}, 1},
      {{0, 0, 4, 4}, {5, 0, 6, 4}, 0},
      {{4, 4, 0, 0}, {6, 4, 5, 0}, 0},
  };
  for (const Case &c : cases) {
    taviron::lower::MatrixPtr a = Points(c.a), b = Points(c.b), out = NewBox();
    EXPECT_EQ(evec_BboxIntersectBbox(a.get(), b.get(), out.get(), nullptr), c.result);
    // The output is compared on a hit alone, because a miss may leave it half written, as the next
    // test shows.
    if (c.result == 1) {
      EXPECT_EQ(BoxValues(out.get()), (std::vector<double>{2, 1, 4, 3}));
    }
  }
}

// The x row is written before it is judged, and a miss in x returns before y is touched: low =
// max(0, 3) = 3, high = min(1, 4) = 1. A caller must therefore not read the output after an answer
// of 0. The four distinct starting values show which entries were overwritten.
TEST(EvecBboxIntersect, DisjointInXLeavesTheOutputYRowAlone) {
  taviron::lower::MatrixPtr a = Box(0, 0, 1, 1), b = Box(3, 0, 4, 1), out = Box(-7, -8, -9, -10);
  EXPECT_EQ(evec_BboxIntersectBbox(a.get(), b.get(), out.get(), nullptr), 0);
  // x row holds the inverted pair (low 3 > high 1), the y row what it held.
  EXPECT_EQ(BoxValues(out.get()), (std::vector<double>{3, -8, 1, -10}));
}

TEST(EvecBboxIntersect, MissingBoxIsReported) {
  taviron::lower::MatrixPtr a = Box(0, 0, 1, 1);
  ErrorSlot err;
  EXPECT_EQ(evec_BboxIntersectBbox(a.get(), nullptr, nullptr, &err), 0);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->message, "Bad parms to evec_BboxIntersectBbox");
  EXPECT_STREQ(err.get()->reporter, "evec_BboxIntersectBbox");
  // Drops the first report, so that the non-null check below can be met only by the overlap call.
  err.Reset();
  EXPECT_EQ(evec_BboxOverlapBbox(nullptr, a.get(), &err), 0);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->message, "Bad parms to evec_BboxOverlapBbox");
}

TEST(EvecBboxReports, BadArgumentsCarryTheFirstCode) {
  // Each box operation has one check of its arguments: its report carries code 1, whatever line
  // of the source it stands on.
  taviron::lower::MatrixPtr box = Box(0, 0, 1, 1);
  Evec_Bbox *none = nullptr;
  struct Case {
    const char *reporter;
    // Wrapping each call in a function of the error slot lets operations with different signatures
    // share one table. Each lambda checks its own return value where there is one; the report is
    // checked once, in the loop.
    std::function<void(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"evec_BboxCopy", [&](Eerr_ErrorReport **e) { evec_BboxCopy(box.get(), none, e); }},
      {"evec_BboxPrint", [&](Eerr_ErrorReport **e) { evec_BboxPrint(none, e); }},
      {"evec_FormBboxRectangle", [&](Eerr_ErrorReport **e) { EXPECT_EQ(evec_FormBboxRectangle(none, e), nullptr); }},
      {"evec_FormRectangleBbox", [&](Eerr_ErrorReport **e) { EXPECT_EQ(evec_FormRectangleBbox(nullptr, e), nullptr); }},
      {"evec_BboxIntersectBbox", [&](Eerr_ErrorReport **e) { EXPECT_EQ(evec_BboxIntersectBbox(box.get(), none, nullptr, e), 0); }},
      {"evec_BboxOverlapBbox", [&](Eerr_ErrorReport **e) { EXPECT_EQ(evec_BboxOverlapBbox(none, box.get(), e), 0); }},
      {"evec_BboxIntersectClipWind", [&](Eerr_ErrorReport **e) { EXPECT_EQ(evec_BboxIntersectClipWind(nullptr, box.get(), nullptr, e), 0); }},
      {"evec_BboxUnionBbox", [&](Eerr_ErrorReport **e) { EXPECT_EQ(evec_BboxUnionBbox(nullptr, nullptr, e), nullptr); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reporter);
    ErrorSlot err;
    c.call(&err);
    // The expected text is built from the reporter name, so an operation added to the table must
    // word its message the same way. The joined string is a temporary that lives just to the end
    // of this statement.
    ExpectReport(err, c.reporter, 1, (std::string("Bad parms to ") + c.reporter).c_str());
  }
}

// Unlike the intersection, this test does not sort corners first, so callers must pass the low
// corner before the high one. Touching at the single point (1, 1) counts as overlap.
TEST(EvecBboxOverlap, TakesCornersAsTheyStand) {
  taviron::lower::MatrixPtr a = Box(0, 0, 1, 1), touching = Box(1, 1, 2, 2), apart = Box(1.5, 0, 2, 1);
  EXPECT_EQ(evec_BboxOverlapBbox(a.get(), touching.get(), nullptr), 1);
  EXPECT_EQ(evec_BboxOverlapBbox(a.get(), apart.get(), nullptr), 0);
  // Reversed corners of an overlapping box: the test may answer 0.
  taviron::lower::MatrixPtr reversed = Box(1, 1, 0.5, 0.5), inside = Box(0.6, 0.6, 0.7, 0.7);
  // Sorted, the first box would span 0.5..1 and hold 0.6..0.7. Taken as it stands, its first
  // corner 1 lies beyond 0.7, so the answer is 0.
  EXPECT_EQ(evec_BboxOverlapBbox(reversed.get(), inside.get(), nullptr), 0);
}

// With two boxes the corners are sorted before merging: x spans 0..2 and 4..5 give 0..5, y spans
// 1..3 and -1..0 give -1..3.
TEST(EvecBboxUnion, NormalisesBothOrCopiesTheOneGiven) {
  taviron::lower::MatrixPtr a = Box(2, 3, 0, 1), b = Box(5, -1, 4, 0);
  ErrorSlot err;
  taviron::lower::MatrixPtr u(evec_BboxUnionBbox(a.get(), b.get(), &err));
  ASSERT_TRUE(u);
  EXPECT_EQ(BoxValues(u.get()), (std::vector<double>{0, -1, 5, 3}));
  taviron::lower::MatrixPtr one(evec_BboxUnionBbox(nullptr, a.get(), &err));
  ASSERT_TRUE(one);
  // A single box is copied with its corners unsorted, so the result of a union is normalised only
  // when both inputs were given.
  EXPECT_EQ(BoxValues(one.get()), (std::vector<double>{2, 3, 0, 1}));
  EXPECT_EQ(evec_BboxUnionBbox(nullptr, nullptr, &err), nullptr);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->message, "Bad parms to evec_BboxUnionBbox");
}

// The sweep repeats the call with allocations failing; the second lambda frees a union that was
// made and the last one inspects the report of a failure. Code 2 keeps running out of memory apart
// from code 1, which means that both boxes were missing.
TEST(EvecBboxUnion, SurvivesAllocationFailure) {
  taviron::lower::MatrixPtr a = Box(0, 0, 1, 1);
  SweepMade([&](Eerr_ErrorReport **e) { return evec_BboxUnionBbox(a.get(), nullptr, e); },
            [](Evec_Bbox *u) { evec_BboxDelete(u, nullptr); }, "evec_BboxUnionBbox",
            [](const Eerr_ErrorReport *r) {
              EXPECT_STREQ(r->message, "Failure in evec_BboxUnionBbox");
              EXPECT_EQ(r->code, 2);
            });
}

// The destination comes first. A column-major source holds 1, 2, 3, 4 in memory, while the
// row-major copy must hold 1, 3, 2, 4; copying the memory as one run would swap y1 and x2.
TEST(EvecBboxCopy, GoesThroughEachMatrixsSteps) {
  taviron::lower::MatrixPtr source = Box(1, 2, 3, 4);
  // A row-major box keeps x1, x2 in row 0 and y1, y2 in row 1.
  taviron::lower::MatrixPtr raster(egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr));
  ErrorSlot err;
  evec_BboxCopy(raster.get(), source.get(), &err);
  ExpectNoReport(err);
  const double *v = reinterpret_cast<const double *>(raster->origin);
  EXPECT_EQ((std::vector<double>{v[0], v[1], v[2], v[3]}), (std::vector<double>{1, 3, 2, 4}));
  evec_BboxCopy(nullptr, source.get(), &err);
  EXPECT_NE(err.get(), nullptr);
}

TEST(EvecBboxPrint, PrintsEveryValueInStorageOrder) {
  taviron::lower::MatrixPtr box = Box(1, 2.5, -3, 4);
  // Must be constructed before the print call, since it is what collects the output compared
  // below.
  taviron::testing::CapturedOutput out;
  evec_BboxPrint(box.get(), nullptr);
  EXPECT_EQ(out.Out(), "1.000000\n2.500000\n-3.000000\n4.000000\n");
}

// The rectangle's fields are doubles, but the values pass through float on the way: 0.1 arrives as
// 0.1f widened, about 0.1000000015. The comparisons are exact, so a conversion kept in double
// throughout would fail here. The way back loses nothing further.
TEST(EvecBboxRectangle, PassesThroughSinglePrecision) {
  taviron::lower::MatrixPtr box = Box(0.1, 0.2, 0.3, 0.4);
  Eirf_Rectangle *r = evec_FormBboxRectangle(box.get(), nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->left, double(0.1f));
  EXPECT_EQ(r->top, double(0.2f));
  EXPECT_EQ(r->right, double(0.3f));
  EXPECT_EQ(r->bottom, double(0.4f));
  taviron::lower::MatrixPtr back(evec_FormRectangleBbox(r, nullptr));
  ASSERT_TRUE(back);
  EXPECT_EQ(BoxValues(back.get()), (std::vector<double>{0.1f, 0.2f, 0.3f, 0.4f}));
  // The rectangle is held by a raw pointer, so it has to be released by hand; the box made from it
  // has its own owner.
  eirf_RectangleDelete(r, nullptr);
}

// The points are (3, 4), (-1, 9) and (7, 0). One point is both minimum and maximum; all three give
// x -1..7 and y 0..9; the first two give x -1..3 and y 4..9.
TEST(EvecBboxFromMatrix, OnePointGivesAZeroSizeBoxAndNoPointsAreReported) {
  taviron::lower::MatrixPtr pts = Points({3, 4, -1, 9, 7, 0});
  ErrorSlot err;
  taviron::lower::MatrixPtr one(evec_GetBboxFromMatrixN(nullptr, pts.get(), 1, &err));
  ASSERT_TRUE(one);
  EXPECT_EQ(BoxValues(one.get()), (std::vector<double>{3, 4, 3, 4}));
  taviron::lower::MatrixPtr all(evec_GetBboxFromMatrix(nullptr, pts.get(), &err));
  ASSERT_TRUE(all);
  EXPECT_EQ(BoxValues(all.get()), (std::vector<double>{-1, 0, 7, 9}));
  // A given box is overwritten and returned.
  EXPECT_EQ(evec_GetBboxFromMatrixN(one.get(), pts.get(), 2, &err), one.get());
  EXPECT_EQ(BoxValues(one.get()), (std::vector<double>{-1, 4, 3, 9}));

  EXPECT_EQ(evec_GetBboxFromMatrixN(nullptr, pts.get(), 0, &err), nullptr);
  // The report names evec_GetBboxFromMatrix even though the counted variant was called; the two
  // share that reporter name.
  ExpectReport(err, "evec_GetBboxFromMatrix", 1, "Insufficient coordinates in matrix");
  taviron::lower::MatrixPtr empty = Points({});
  EXPECT_EQ(evec_GetBboxFromMatrix(nullptr, empty.get(), &err), nullptr);
  ExpectReport(err, "evec_GetBboxFromMatrix", 1, "Insufficient coordinates in matrix");
}

// Codes 1 and 3 carry the same text, so only the code tells no points at all from more points than
// the matrix has columns. Code 2 stands for a missing matrix or an element type that is not
// accepted, such as bytes.
TEST(EvecBboxFromMatrix, CountBeyondTheMatrixIsReportedNotRead) {
  taviron::lower::MatrixPtr pts = Points({3, 4, -1, 9});
  taviron::lower::MatrixPtr box = Box(5, 5, 5, 5);
  ErrorSlot err;
  EXPECT_EQ(evec_GetBboxFromMatrixN(box.get(), pts.get(), 3, &err), nullptr);
  ExpectReport(err, "evec_GetBboxFromMatrix", 3, "Insufficient coordinates in matrix");
  // The count is checked before the box is written, so the caller's box keeps its values; the null
  // result does not mean that the box was freed.
  EXPECT_EQ(BoxValues(box.get()), (std::vector<double>{5, 5, 5, 5}));
  EXPECT_EQ(evec_GetBboxFromMatrixN(nullptr, nullptr, 1, &err), nullptr);
  ExpectReport(err, "evec_GetBboxFromMatrix", 2, "Invalid input matrix");
  taviron::lower::MatrixPtr bytes(egda_BaseDataCreate(2, 4, EGDA_TYPE_U8, EGDA_MATRIX, nullptr, nullptr));
  EXPECT_EQ(evec_GetBboxFromMatrix(nullptr, bytes.get(), &err), nullptr);
  ExpectReport(err, "evec_GetBboxFromMatrix", 2, "Invalid input matrix");
}

// The used points are (1, 1), (2, 5), (-3, 0) and (0, 2), hence x -3..2 and y 0..5; the empty
// third part adds nothing and raises no report.
TEST(EvecBboxFromCoordBlock, SkipsEmptyPartsAndReportsAnUnusableBlock) {
  taviron::lower::CoordBlockPtr block = Parts({{1, 1, 2, 5}, {-3, 0, 0, 2}, {}});
  ErrorSlot err;
  taviron::lower::MatrixPtr box(evec_GetBboxFromCoordBlock(block.get(), nullptr, &err));
  ASSERT_TRUE(box);
  ExpectNoReport(err);
  EXPECT_EQ(BoxValues(box.get()), (std::vector<double>{-3, 0, 2, 5}));

  taviron::lower::MatrixPtr given = Box(9, 9, 9, 9);
  // On failure this function hands back the given box unchanged, where the matrix variant returns
  // null. A caller that passes a box must look at the error slot, not at the result.
  EXPECT_EQ(evec_GetBboxFromCoordBlock(nullptr, given.get(), &err), given.get());
  ExpectReport(err, "evec_GetBboxFromCoordBlock", 1, "Invalid input coordBlock");
  // An empty part is skipped only after a first part with points; in first place it makes the
  // whole block unusable, although the second part holds a point.
  taviron::lower::CoordBlockPtr firstEmpty = Parts({{}, {1, 1}});
  EXPECT_EQ(evec_GetBboxFromCoordBlock(firstEmpty.get(), nullptr, &err), nullptr);
  ExpectReport(err, "evec_GetBboxFromCoordBlock", 1, "Invalid input coordBlock");
  EXPECT_EQ(BoxValues(given.get()), (std::vector<double>{9, 9, 9, 9}));
}

// A window owning copies of the given boxes (null entries for empty vectors).
ClipWind *Window(std::initializer_list<std::vector<double>> boxes) {
  ClipWind *w = evec_ClipWindCreate(static_cast<int32_t>(boxes.size()), nullptr);
  int32_t i = 0;
  // Releasing the pointer hands the box to the window, whose deletion frees it. Without the
  // release the box would be freed at the end of this statement and the slot would dangle.
  for (const auto &b : boxes) w->boxes[i++] = b.empty() ? nullptr : Points(b).release();
  return w;
}

TEST(EvecClipWind, EmptyWindowFromCreateContainsNoPointYetIntersectsEveryBox) {
  taviron::lower::MatrixPtr out = Box(7, 7, 7, 7);
  // Counted after the output box exists, so that the final comparison covers just the window and
  // what the calls allocate.
  const int64_t live = emsc_TestLiveBlocks();
  ErrorSlot err;
  ClipWind *w = evec_ClipWindCreate(0, &err);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->boxes, nullptr);
  Evec_Coord c{0, 0};
  EXPECT_EQ(evec_CoordInClipWind(w, &c, &err), 0);
  EXPECT_EQ(evec_CoordInClipWindWithBufferDistance(w, &c, 100, &err), 0);
  // An ordinary box, one with its y corners reversed and a zero-size one far out: an empty window
  // accepts them all and leaves the output box untouched.
  for (const auto &b : {std::vector<double>{0, 0, 1, 1}, {-5, 3, 2, 2}, {1e9, 1e9, 1e9, 1e9}}) {
    taviron::lower::MatrixPtr box = Points(b);
    EXPECT_EQ(evec_BboxIntersectClipWind(w, box.get(), out.get(), &err), 1);
    ExpectNoReport(err);
  }
  EXPECT_EQ(BoxValues(out.get()), (std::vector<double>{7, 7, 7, 7}));
  evec_ClipWindDelete(w, &err);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// A point needs to lie in just one of the boxes, and null entries are skipped: (5.5, 6) is found
// in the third. The distance widens each side, edges included: 1.01 passes 1 + 0.02, and 6.5 just
// meets 6 + 0.5. Its sign is ignored, so -0.02 acts like 0.02.
TEST(EvecClipWind, PointTests) {
  ClipWind *w = Window({{0, 0, 1, 1}, {}, {5, 5, 6, 6}});
  // The same boxes with their corners the other way round (they had contained no point).
  ClipWind *reversed = Window({{1, 1, 0, 0}, {}, {5, 6, 6, 5}});
  struct Case {
    double x, y, distance;
    int32_t result;
  } cases[] = {
      {0.5, 0.5, 0, 1}, {1, 0.5, 0, 1},   {1.01, 0.5, 0, 0}, {1.01, 0.5, 0.02, 1},
      {1.01, 0.5, -0.02, 1}, {5.5, 6, 0, 1}, {3, 3, 0, 0},     {6.5, 6.5, 0.5, 1},
  };
  for (ClipWind *window : {w, reversed}) {
    for (const Case &c : cases) {
      Evec_Coord p{c.x, c.y};
      EXPECT_EQ(evec_CoordInClipWindWithBufferDistance(window, &p, c.distance, nullptr), c.result)
          << c.x << "," << c.y << " d " << c.distance << (window == w ? "" : " reversed");
      // At distance 0 the buffered test and the plain one must agree.
      if (c.distance == 0) {
        EXPECT_EQ(evec_CoordInClipWind(window, &p, nullptr), c.result);
      }
    }
  }
  evec_ClipWindDelete(reversed, nullptr);
  EXPECT_EQ(evec_CoordInClipWind(w, nullptr, nullptr), 0);
  EXPECT_EQ(evec_CoordInClipWind(nullptr, nullptr, nullptr), 0);
  evec_ClipWindDelete(w, nullptr);

  // A window with a box array and count 0 contains every point; one of null entries none.
  ClipWind *arrayOnly = evec_ClipWindCreate(1, nullptr);
  // Lowering the count keeps the array allocated, which is what sets this window apart from one
  // created with count 0. Its one entry is null, so no box is lost when the window is deleted.
  arrayOnly->count = 0;
  Evec_Coord far{1e12, -1e12};
  EXPECT_EQ(evec_CoordInClipWind(arrayOnly, &far, nullptr), 1);
  evec_ClipWindDelete(arrayOnly, nullptr);
  ClipWind *nulls = Window({{}, {}});
  EXPECT_EQ(evec_CoordInClipWind(nulls, &far, nullptr), 0);
  // The box test reports the null entry through the caller's slot.
  taviron::lower::MatrixPtr box = Box(0, 0, 1, 1);
  ErrorSlot err;
  // The point test skips null entries, but the box test passes them to the pairwise intersection,
  // whose own message comes through.
  EXPECT_EQ(evec_BboxIntersectClipWind(nulls, box.get(), nullptr, &err), 0);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->message, "Bad parms to evec_BboxIntersectBbox");
  evec_ClipWindDelete(nulls, nullptr);

  // A count without a box array is not read.
  ClipWind broken{2, nullptr};
  EXPECT_EQ(evec_CoordInClipWind(&broken, &far, nullptr), 0);
  EXPECT_EQ(evec_BboxIntersectClipWind(&broken, box.get(), nullptr, &err), 0);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->message, "Bad parms to evec_BboxIntersectClipWind");
  // Nor is a missing window taken for an empty one.
  EXPECT_EQ(evec_BboxIntersectClipWind(nullptr, box.get(), nullptr, &err), 0);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->reporter, "evec_BboxIntersectClipWind");
  EXPECT_STREQ(err.get()->message, "Bad parms to evec_BboxIntersectClipWind");
}

// The box test combines the window's boxes by "and", where the point test combines them by "or":
// (1, 1)..(2, 2) lies in the first box but misses the second, so the answer is 0.
TEST(EvecClipWind, BoxMustMeetEveryWindowBox) {
  ClipWind *w = Window({{0, 0, 10, 10}, {5, 5, 20, 20}});
  taviron::lower::MatrixPtr inBoth = Box(6, 6, 8, 8), inFirst = Box(1, 1, 2, 2), out = NewBox();
  EXPECT_EQ(evec_BboxIntersectClipWind(w, inBoth.get(), out.get(), nullptr), 1);
  EXPECT_EQ(BoxValues(out.get()), (std::vector<double>{6, 6, 8, 8}));
  EXPECT_EQ(evec_BboxIntersectClipWind(w, inFirst.get(), out.get(), nullptr), 0);
  evec_ClipWindDelete(w, nullptr);
}

TEST(EvecClipWind, CreateSurvivesAllocationFailure) {
  // The nth allocation failing gives code n.
  int32_t code = 0;
  SweepMade(
      [&](Eerr_ErrorReport **e) {
        // Counts the attempts. The sweep fails one allocation later each time, so the attempt
        // number is also the code expected in the check below, which shares this variable by
        // reference.
        ++code;
        return evec_ClipWindCreate(3, e);
      },
      [](ClipWind *w) {
        EXPECT_EQ(w->count, 3);
        // New entries must be null, so that a window can be deleted before it has been filled.
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(w->boxes[i], nullptr);
        evec_ClipWindDelete(w, nullptr);
      },
      "evec_ClipWindCreate",
      [&](const Eerr_ErrorReport *r) {
        EXPECT_TRUE(taviron::testing::Reported(r, "evec_ClipWindCreate", code, "Error allocating ClipWind"));
      });
}

// A count whose array would pass the largest block the layer holds is refused before anything
// is allocated (a 64-bit heap would otherwise hand out gigabytes of slots nobody can address in
// 32 bits).
TEST(EvecClipWind, CountsPastTheLargestBlockAreRefused) {
  const int64_t live = emsc_TestLiveBlocks();
  // 2^28 slots take 1 GiB with 4-byte pointers and 2 GiB with 8-byte ones. The refusal carries
  // code 2, the same as a failed allocation of the box array.
  for (const int32_t count : {std::numeric_limits<int32_t>::max(), int32_t{1} << 28}) {
    ErrorSlot err;
    EXPECT_EQ(evec_ClipWindCreate(count, &err), nullptr) << count;
    ExpectReport(err, "evec_ClipWindCreate", 2, "Error allocating ClipWind");
  }
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// The end points are changed in place: the line from (-5, 5) to (5, 5) enters the window at x = 0,
// so x0 moves there and x1, already inside, stays.
TEST(EvecClipLine, PassesTheCallOn) {
  taviron::lower::MatrixPtr window = Box(0, 0, 10, 10);
  double x0 = -5, y0 = 5, x1 = 5, y1 = 5;
  EXPECT_EQ(evec_ClipLine(&x0, &y0, &x1, &y1, window.get(), nullptr), 1);
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(x1, 5);
}

// Each record and list is created and deleted, and the count of live blocks has to return to its
// start. That also proves that deleting a node or point frees the coordinate it holds.
TEST(EvecFeatureRecords, CreateAndDeleteWithoutLeaks) {
  const int64_t live = emsc_TestLiveBlocks();
  Evec_NodeRecord *node = evec_NodeCreate(nullptr);
  Evec_PointRecord *point = evec_PointCreate(nullptr);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(point, nullptr);
  ASSERT_NE(node->coord, nullptr);
  ASSERT_NE(point->coord, nullptr);
  evec_NodeDelete(node, nullptr);
  evec_PointDelete(point, nullptr);

  Evec_ArcList *arcs = evec_ArcListCreate(4, nullptr);
  ASSERT_NE(arcs, nullptr);
  EXPECT_EQ(arcs->count, 4);
  EXPECT_NE(arcs->records, nullptr);
  evec_ArcListDelete(arcs, nullptr);
  // A list of no records is still a valid object, just without an array; null is kept for failure,
  // as with the negative count below.
  Evec_ComplexList *none = evec_ComplexListCreate(0, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->records, nullptr);
  evec_ComplexListDelete(none, nullptr);
  EXPECT_EQ(evec_LocusListCreate(-1, nullptr), nullptr);
  // Counts whose arrays would pass the largest block: null, nothing left allocated.
  const int64_t before = emsc_TestLiveBlocks();
  for (const int32_t count : {std::numeric_limits<int32_t>::max(), int32_t{1} << 28}) {
    EXPECT_EQ(evec_ArcListCreate(count, nullptr), nullptr) << count;
    EXPECT_EQ(evec_NodeListCreate(count, nullptr), nullptr) << count;
    EXPECT_EQ(evec_ComplexListCreate(count, nullptr), nullptr) << count;
  }
  EXPECT_EQ(emsc_TestLiveBlocks(), before);
  // Results go straight from create to delete; a list or array left behind would show in the live
  // count checked after these calls.
  evec_NodeListDelete(evec_NodeListCreate(2, nullptr), nullptr);
  evec_PolyListDelete(evec_PolyListCreate(2, nullptr), nullptr);
  evec_PointListDelete(evec_PointListCreate(2, nullptr), nullptr);
  evec_RegionListDelete(evec_RegionListCreate(2, nullptr), nullptr);
  evec_SectionListDelete(evec_SectionListCreate(2, nullptr), nullptr);
  evec_LineListDelete(evec_LineListCreate(2, nullptr), nullptr);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);

  taviron::testing::SweepAllocationFailures(
      [](Eerr_ErrorReport **) {
        // No error slot is passed, which is why the sweep is told not to expect reports. When
        // creation fails, the delete call receives null, and a half-built record must already have
        // been released by the create function for the final count to match.
        Evec_NodeRecord *r = evec_NodeCreate(nullptr);
        evec_NodeDelete(r, nullptr);
        return r != nullptr;
      },
      {.reports = false});
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

} // namespace
