// Searches of a layer whose plug-in leaves the search to the library: the generic readers test the
// features the plug-in reads against the shape, checked against a test of every feature here.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "efga.h"
#include "egda_points.h"
#include "epmg.h"
#include "evec_layer.h"
#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::LayerTest;

struct XY {
  double x, y;
};

// The label point features of the test layer, numbered from 1, each of one or more points; the
// feature numbered `malformed` is handed out as the matrix `malform` makes of it.
std::vector<std::vector<XY>> features;
int32_t malformed = 0;
Egda_BaseData *(*malform)(const std::vector<XY> &) = nullptr;

int32_t TotalPoints(MVS *) { return static_cast<int32_t>(features.size()); }

Egda_BaseData *ReadPoints(MVS *, int32_t record, int32_t *count, int32_t *out, Eerr_ErrorReport **) {
  *out = 0;
  if (record < 1 || record > static_cast<int32_t>(features.size())) return nullptr;
  const std::vector<XY> &points = features[record - 1];
  *count = static_cast<int32_t>(points.size());
  if (record == malformed && malform) return malform(points);
  Egda_BaseData *m = evec_MatrixCreate(2, static_cast<int32_t>(points.size()), nullptr);
  const taviron::lower::PointView view(*m);
  for (std::size_t j = 0; j < points.size(); ++j) view.Set(static_cast<int32_t>(j), points[j].x, points[j].y);
  return m;
}

// The arcs of the test layer, numbered from 1, one part each; the arc numbered `malformedArc` is
// handed out with a part of x values alone before its own.
std::vector<std::vector<XY>> arcs;
int32_t malformedArc = 0;

int32_t TotalArcs(MVS *) { return static_cast<int32_t>(arcs.size()); }

Efga_CoordinateBlock *ReadArcParts(MVS *, int32_t record, int32_t *parts, int32_t *out, Eerr_ErrorReport **) {
  *out = 0;
  if (record < 1 || record > static_cast<int32_t>(arcs.size())) return nullptr;
  const std::vector<XY> &points = arcs[record - 1];
  const int32_t n = static_cast<int32_t>(points.size());
  if (record == malformedArc) {
    Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(2, nullptr);
    block->parts[0] = egda_BaseDataCreate(1, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    block->parts[1] = evec_MatrixCreate(2, n, nullptr);
    for (int32_t j = 0; j < n; ++j) {
      taviron::lower::PointView(*block->parts[0]).SetAt(0, j, points[j].x);
      taviron::lower::PointView(*block->parts[1]).Set(j, points[j].x, points[j].y);
    }
    *parts = 2;
    return block;
  }
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, n, 1, EGDA_TYPE_F64, nullptr);
  const taviron::lower::PointView view(*block->parts[0]);
  for (int32_t j = 0; j < n; ++j) view.Set(j, points[j].x, points[j].y);
  *parts = 1;
  return block;
}

Egda_BaseData *MatrixOf(const std::vector<XY> &points) {
  Egda_BaseData *m = evec_MatrixCreate(2, static_cast<int32_t>(points.size()), nullptr);
  const taviron::lower::PointView view(*m);
  for (std::size_t j = 0; j < points.size(); ++j) view.Set(static_cast<int32_t>(j), points[j].x, points[j].y);
  return m;
}

class GenericSearchTest : public LayerTest {
protected:
  void SetUp() override {
    // The preferences the spatial caches read on first use stay for the process: they are read
    // before the heap is counted.
    ErrorSlot ignored;
    epmg_GetNumberPreference("vector", "memcache_limit", 1024, &ignored);
    LayerTest::SetUp();
    functs->GetTotalNumberPointElements = TotalPoints;
    functs->ReadPointM = ReadPoints;
    functs->GetTotalNumberArcElements = TotalArcs;
    functs->ReadArcM = ReadArcParts;
    layer->elementClass = EVEC_CLASS_POINT;
  }
  std::set<int32_t> PointsFound() {
    std::set<int32_t> found;
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    ErrorSlot err;
    for (int32_t guard = 0; guard <= static_cast<int32_t>(features.size()); ++guard) {
      int32_t feature = 0, a = 0, b = 0;
      if (evec_ReadNextPoint(layer, points, &feature, &a, &b, &err) == 0) break;
      found.insert(feature);
    }
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    evec_MatrixDelete(points, nullptr);
    return found;
  }
  // The arcs the running search finds, read to its end without a report.
  std::set<int32_t> ArcsFound() {
    std::set<int32_t> found;
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    ErrorSlot err;
    for (int32_t guard = 0; guard <= static_cast<int32_t>(arcs.size()); ++guard) {
      int32_t feature = 0, a = 0, b = 0;
      if (evec_ReadNextArc(layer, points, 0, &feature, &a, &b, &err) == 0) break;
      found.insert(feature);
    }
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    evec_MatrixDelete(points, nullptr);
    return found;
  }
};

// A point search finds the label points within its tolerance of the place; a tolerance of 0 makes a
// circle of no size, which holds no point.
TEST_F(GenericSearchTest, APointSearchFindsThePointsWithinItsTolerance) {
  features = {{{5, 5}}, {{5, 5.25}}, {{5.75, 5}}, {{9, 9}, {5, 5}}, {{4.5, 4.5}}};
  const struct {
    double tolerance;
    std::set<int32_t> expected;
  } cases[] = {{0, {}}, {0.5, {1, 2, 4}}, {-0.5, {1, 2, 4}}, {1, {1, 2, 3, 4, 5}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tolerance);
    ErrorSlot err;
    evec_InitPointSearch(layer, 5, 5, c.tolerance, &err);
    ASSERT_FALSE(err) << taviron::testing::Chain(err);
    EXPECT_EQ(PointsFound(), c.expected);
  }
  features.clear();
}

// A point search of no tolerance finds an arc with a vertex at the place, and no arc whose box
// merely holds the place.
TEST_F(GenericSearchTest, APointSearchOfNoToleranceFindsNoArcForItsBoxAlone) {
  arcs = {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {5, 5}, {10, 10}}, {{0, 10}, {4, 4}, {10, 0}}, {{20, 20}, {30, 30}}};
  layer->elementClass = EVEC_CLASS_ARC;
  ErrorSlot err;
  evec_InitPointSearch(layer, 5, 5, 0, &err);
  ASSERT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(ArcsFound(), (std::set<int32_t>{2}));
  arcs.clear();
}

// An arc the plug-in hands out with a part that is no matrix of f64 points is passed over as an
// unreadable arc, and nothing is read past the part's values; the other arcs are found.
TEST_F(GenericSearchTest, AnArcWithAPartOfNoPointsIsPassedOver) {
  arcs = {{{1, 1}, {2, 2}}, {{3, 3}, {4, 4}, {5, 5}}, {{6, 6}, {7, 7}}};
  malformedArc = 2;
  layer->elementClass = EVEC_CLASS_ARC;
  Egda_BaseData *box = MatrixOf({{0, 0}, {10, 10}});
  ErrorSlot err;
  evec_InitBoxSearch(layer, box, &err);
  ASSERT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(ArcsFound(), (std::set<int32_t>{1, 3}));
  evec_MatrixDelete(box, nullptr);
  arcs.clear();
  malformedArc = 0;
}

// A plug-in that hands out a matrix that holds no points of two f64 values fails the read: the
// search ends with the reader's report, and nothing is read past the matrix's values.
TEST_F(GenericSearchTest, AFeatureReadAsNoPointMatrixEndsTheSearchWithAReport) {
  features = {{{1, 1}}, {{2, 2}, {3, 3}}, {{4, 4}}};
  malformed = 2;
  const struct {
    const char *what;
    Egda_BaseData *(*make)(const std::vector<XY> &);
  } cases[] = {
      {"x alone", [](const std::vector<XY> &points) {
         Egda_BaseData *m = egda_BaseDataCreate(1, static_cast<int32_t>(points.size()), EGDA_TYPE_F64, EGDA_MATRIX,
                                                nullptr, nullptr);
         for (std::size_t j = 0; j < points.size(); ++j)
           taviron::lower::PointView(*m).SetAt(0, static_cast<int32_t>(j), points[j].x);
         return m;
       }},
      {"32-bit integers", [](const std::vector<XY> &points) {
         return egda_BaseDataCreate(2, static_cast<int32_t>(points.size()), EGDA_TYPE_S32, EGDA_MATRIX, nullptr,
                                    nullptr);
       }},
  };
  Egda_BaseData *box = MatrixOf({{0, 0}, {10, 10}});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    malform = c.make;
    ErrorSlot err;
    evec_InitBoxSearch(layer, box, &err);
    ASSERT_FALSE(err) << taviron::testing::Chain(err);
    Egda_BaseData *points = evec_MatrixCreate(2, 1, nullptr);
    std::set<int32_t> found;
    for (int32_t guard = 0; guard <= 3; ++guard) {
      int32_t feature = 0, a = 0, b = 0;
      if (evec_ReadNextPoint(layer, points, &feature, &a, &b, &err) == 0) {
        EXPECT_EQ(feature, -1);
        break;
      }
      found.insert(feature);
    }
    evec_MatrixDelete(points, nullptr);
    EXPECT_EQ(found, (std::set<int32_t>{1}));
    EXPECT_TRUE(taviron::testing::Reported(err, "evec_ReadNextPointGeneric", 19497,
                                           "Error returned from evec_ReadPointM..."))
        << taviron::testing::Chain(err);
  }
  evec_MatrixDelete(box, nullptr);
  features.clear();
  malformed = 0;
  malform = nullptr;
}

} // namespace
