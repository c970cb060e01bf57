// The spatial cache: adding and finding features, the quadtree's splits and growth, box queries,
// the spill to the overflow store, the memory limit preference and concurrent use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SpatialCache.h"
#include "ecfg.h"
#include "eprf.h"
#include "esmg.h"
#include "geometry_testing.h"
#include "taviron_testing.h"

namespace {

using namespace geotest;
namespace fs = std::filesystem;

using PointTree = SpatialCache<Egda_BaseData>;
using LineTree = SpatialCache<Efga_CoordinateBlock>;

// A cache of either kind, by the delete call of its kind.
void DeleteEither(Evec_SpatialCache *cache) {
  if (cache && reinterpret_cast<SpatialCacheBase *>(cache)->kind() == SpatialCacheBase::kPoints)
    evec_SpatialCacheDeletePoint(cache);
  else
    evec_SpatialCacheDeleteArc(cache);
}
using Cache = taviron::lower::Owned<Evec_SpatialCache, DeleteEither>;
using Query = taviron::lower::Owned<Evec_SpatialCacheQuery, evec_SpatialCacheQueryDeletePoly>;

template <class T> SpatialCache<T> *Tree(const Cache &cache) {
  return static_cast<SpatialCache<T> *>(reinterpret_cast<SpatialCacheBase *>(cache.get()));
}

// Every test gets its own temporary directory (for the store's files) and preference folder, in
// which "vector/memcache_limit" holds the value given to SetLimit (1024 to begin with).
class SpatialCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TMPDIR", dir_.c_str(), 1);
    setenv("NORIX_PREFERENCES_PATH", dir_.c_str(), 1);
    SetLimit("1024");
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("NORIX_PREFERENCES_PATH");
    eprf_DefaultDatabaseTerminate();
    SpatialCacheBase::ForgetMemoryLimits();
  }
  void SetLimit(const char *megabytes) {
    std::ofstream file(fs::path(dir_) / "preferences.prf");
    if (megabytes) file << "vector/memcache_limit = " << megabytes << "\n";
    file.close();
    eprf_DefaultDatabaseTerminate();
    SpatialCacheBase::ForgetMemoryLimits();
  }
  Cache NewPoints(double x1 = 0, double y1 = 0, double x2 = 100, double y2 = 100) {
    taviron::lower::MatrixPtr box = Box(x1, y1, x2, y2);
    MVS layer{};
    layer.bBox = box.get();
    return Cache(evec_SpatialCacheCreatePoint(&layer, nullptr));
  }
  Cache NewLines(double x1 = 0, double y1 = 0, double x2 = 100, double y2 = 100) {
    taviron::lower::MatrixPtr box = Box(x1, y1, x2, y2);
    MVS layer{};
    layer.bBox = box.get();
    return Cache(evec_SpatialCacheCreateArc(&layer, nullptr));
  }
  const taviron::testing::TempDir folder_{"sctest"};
  const std::string dir_ = folder_.str();
};

void AddPoint(const Cache &cache, int32_t number, double x, double y) {
  taviron::lower::MatrixPtr p = Points({x, y});
  evec_SpatialCacheIndexPoint(cache.get(), number, 1, p.get());
}

// The first `count` numbers of a query.
std::vector<int32_t> Take(const Cache &cache, Evec_SpatialCacheQuery *query, int count,
                         int32_t (*next)(Evec_SpatialCache *, Evec_SpatialCacheQuery *)) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(next(cache.get(), query));
  return numbers;
}

// The deepest node holding the number, and its depth.
const SpatialCacheNode *Holder(const SpatialCacheNode *node, int32_t number, int *depth) {
  if (std::find(node->numbers.begin(), node->numbers.end(), number) != node->numbers.end()) return node;
  if (node->split)
    for (const auto &child : node->children)
      if (const SpatialCacheNode *found = Holder(child.get(), number, depth)) {
        ++*depth;
        return found;
      }
  return nullptr;
}

TEST_F(SpatialCacheTest, PointsAreHeldCopiedAndLookedUp) {
  Cache cache = NewPoints();
  ASSERT_TRUE(cache);
  taviron::lower::MatrixPtr p = Points({3, 4, 5, 6});
  Egda_BaseData *held = evec_SpatialCacheIndexPoint(cache.get(), 7, 2, p.get());
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, p.get());
  EXPECT_EQ(Values(held), Values(p.get()));
  // Already held: the caller's own coordinates come back.
  taviron::lower::MatrixPtr again = Points({9, 9});
  EXPECT_EQ(evec_SpatialCacheIndexPoint(cache.get(), 7, 1, again.get()), again.get());

  EXPECT_EQ(evec_SpatialCacheHasPoint(cache.get(), 7), 1);
  EXPECT_EQ(evec_SpatialCacheGetPointCount(cache.get(), 7), 2);
  taviron::lower::MatrixPtr copy(evec_SpatialCacheGetPoint(cache.get(), 7, nullptr));
  ASSERT_TRUE(copy);
  EXPECT_EQ(Values(copy.get()), (std::vector<double>{3, 4, 5, 6}));
  taviron::lower::MatrixPtr into = Points({0, 0, 0, 0, 0, 0});
  EXPECT_EQ(evec_SpatialCacheGetPoint(cache.get(), 7, into.get()), into.get());
  EXPECT_EQ(into->columns, 2);
  taviron::lower::MatrixPtr box(evec_SpatialCacheGetPointBbox(nullptr, cache.get(), 7));
  ASSERT_TRUE(box);
  EXPECT_EQ(Values(box.get()), (std::vector<double>{3, 4, 3, 4})); // the first point

  // Numbers not held, or that cannot be held, and missing or mismatched caches.
  for (int32_t number : {0, -3, 6, 8, 1 << 30}) {
    EXPECT_EQ(evec_SpatialCacheHasPoint(cache.get(), number), 0);
    EXPECT_EQ(evec_SpatialCacheGetPoint(cache.get(), number, nullptr), nullptr);
    EXPECT_EQ(evec_SpatialCacheGetPointBbox(nullptr, cache.get(), number), nullptr);
    EXPECT_EQ(evec_SpatialCacheGetPointCount(cache.get(), number), 0);
  }
  EXPECT_EQ(evec_SpatialCacheIndexPoint(cache.get(), 0, 1, p.get()), p.get());
  EXPECT_EQ(evec_SpatialCacheIndexPoint(cache.get(), -5, 1, p.get()), p.get());
  taviron::lower::MatrixPtr nan = Points({std::nan(""), 1});
  EXPECT_EQ(evec_SpatialCacheIndexPoint(cache.get(), 9, 1, nan.get()), nan.get());
  EXPECT_EQ(evec_SpatialCacheHasPoint(cache.get(), 9), 0);
  EXPECT_EQ(evec_SpatialCacheIndexPoint(nullptr, 1, 1, p.get()), nullptr);
  EXPECT_EQ(evec_SpatialCacheHasPoint(nullptr, 7), 0);
  EXPECT_EQ(evec_SpatialCacheBeginPoint(nullptr, box.get()), nullptr);
  EXPECT_EQ(evec_SpatialCacheGetNextPointIndex(nullptr, nullptr), 0);
  Cache lines = NewLines();
  EXPECT_EQ(evec_SpatialCacheIndexPoint(lines.get(), 1, 1, p.get()), nullptr);
  EXPECT_EQ(evec_SpatialCacheHasArc(cache.get(), 7), 0);
  // The delete calls of the other kind leave a cache as it is.
  evec_SpatialCacheDeleteArc(cache.get());
  evec_SpatialCacheDeletePoly(cache.get());
  evec_SpatialCacheDeletePoint(lines.get());
  EXPECT_EQ(evec_SpatialCacheHasPoint(cache.get(), 7), 1);
  EXPECT_EQ(evec_SpatialCacheHasArc(lines.get(), 1), 0);
  evec_SpatialCacheDeletePoint(nullptr);
  evec_SpatialCacheQueryDeletePoint(nullptr);
}

TEST_F(SpatialCacheTest, BlocksAreHeldWithTheirBoxInOrder) {
  Cache cache = NewLines();
  taviron::lower::CoordBlockPtr arc = Parts({{1, 1, 2, 3}, {4, 4, 5, 5, 6, 4}});
  taviron::lower::MatrixPtr box = Box(6, 5, 1, 1); // corners in the wrong order
  Efga_CoordinateBlock *held = evec_SpatialCacheIndexPoly(cache.get(), 1, 2, box.get(), arc.get());
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, arc.get());
  EXPECT_EQ(evec_SpatialCacheHasPoly(cache.get(), 1), 1);
  EXPECT_EQ(evec_SpatialCacheGetArcCount(cache.get(), 1), 2);
  taviron::lower::CoordBlockPtr copy(evec_SpatialCacheGetArc(cache.get(), 1, nullptr));
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->count, 2);
  EXPECT_EQ(Values(copy->parts[1]), (std::vector<double>{4, 4, 5, 5, 6, 4}));
  taviron::lower::MatrixPtr out = Box(0, 0, 0, 0);
  EXPECT_EQ(evec_SpatialCacheGetPolyBbox(out.get(), cache.get(), 1), out.get());
  EXPECT_EQ(Values(out.get()), (std::vector<double>{1, 1, 6, 5}));
  EXPECT_EQ(evec_SpatialCacheIndexArc(cache.get(), 2, 1, nullptr, arc.get()), arc.get());
  EXPECT_EQ(evec_SpatialCacheHasArc(cache.get(), 2), 0);
}

// A copy asked into coordinates the cache holds for another feature (as Index hands them back) is
// refused, whatever their shape, and leaves that feature's coordinates as they were; into the
// feature's own or the caller's it is made as before.
TEST_F(SpatialCacheTest, ACopyIntoAnotherFeaturesHeldCoordinatesIsRefused) {
  const std::vector<double> first{1, 2, 3, 4}, second{7, 8, 9, 10}, other{5, 6};
  {
    Cache cache = NewPoints();
    taviron::lower::MatrixPtr one = Points(first), two = Points(second), three = Points(other);
    Egda_BaseData *heldOne = evec_SpatialCacheIndexPoint(cache.get(), 1, 1, one.get());
    Egda_BaseData *heldTwo = evec_SpatialCacheIndexPoint(cache.get(), 2, 1, two.get());
    evec_SpatialCacheIndexPoint(cache.get(), 3, 1, three.get());
    ASSERT_TRUE(heldOne && heldTwo && heldTwo != two.get());
    for (int32_t number : {1, 3}) {
      SCOPED_TRACE(number);
      EXPECT_EQ(evec_SpatialCacheGetPoint(cache.get(), number, heldTwo), nullptr);
      EXPECT_EQ(Values(heldTwo), second);
    }
    EXPECT_EQ(evec_SpatialCacheGetPoint(cache.get(), 1, heldOne), heldOne);
    EXPECT_EQ(Values(heldOne), first);
    EXPECT_EQ(evec_SpatialCacheGetPoint(cache.get(), 1, two.get()), two.get());
    EXPECT_EQ(Values(two.get()), first);
  }
  Cache cache = NewLines();
  taviron::lower::MatrixPtr box = Box(0, 0, 10, 10);
  taviron::lower::CoordBlockPtr one = Parts({first}), two = Parts({second}), three = Parts({other, other});
  Efga_CoordinateBlock *heldOne = evec_SpatialCacheIndexArc(cache.get(), 1, 1, box.get(), one.get());
  Efga_CoordinateBlock *heldTwo = evec_SpatialCacheIndexArc(cache.get(), 2, 1, box.get(), two.get());
  evec_SpatialCacheIndexArc(cache.get(), 3, 2, box.get(), three.get());
  ASSERT_TRUE(heldOne && heldTwo && heldTwo != two.get());
  for (int32_t number : {1, 3}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(evec_SpatialCacheGetArc(cache.get(), number, heldTwo), nullptr);
    ASSERT_EQ(heldTwo->count, 1);
    EXPECT_EQ(Values(heldTwo->parts[0]), second);
  }
  EXPECT_EQ(evec_SpatialCacheGetArc(cache.get(), 1, heldOne), heldOne);
  EXPECT_EQ(Values(heldOne->parts[0]), first);
  EXPECT_EQ(evec_SpatialCacheGetArc(cache.get(), 3, two.get()), two.get());
  ASSERT_EQ(two->count, 2);
  EXPECT_EQ(Values(two->parts[1]), other);
}

// The coordinates a cache holds in memory are what the lower layer's copy makes of the caller's:
// the same shape, compact data, the origin at the same element, a missing part missing; parts
// larger than the cache's blocks of memory included, and after many features.
TEST_F(SpatialCacheTest, HeldCoordinatesAreTheLowerLayersCopies) {
  // Column-major matrix of 2 x 3 laid out with a pitch of 3 rows (a row of padding each column)
  // and its origin one column in: 2 x 2 visible.
  double padded[12] = {9, 9, 9, 1, 2, 9, 3, 4, 9, 5, 6, 9};
  Egda_BaseData loose{};
  loose.rows = 2;
  loose.columns = 3;
  loose.pixelType = EGDA_TYPE_F64;
  loose.objectType = EGDA_MATRIX;
  loose.data = reinterpret_cast<uint8_t *>(padded);
  loose.origin = loose.data + 3 * sizeof(double);
  loose.pitch = 3 * sizeof(double);
  loose.count = 6;
  loose.elementSize = sizeof(double);
  std::vector<double> wide(2 * 40000);
  std::iota(wide.begin(), wide.end(), 0.5);
  taviron::lower::CoordBlockPtr large = Parts({wide});
  taviron::lower::CoordBlockPtr small = Parts({{1, 1, 2, 3}, {4, 4, 5, 5, 6, 4}});
  Egda_BaseData *parts[] = {&loose, nullptr, small->parts[1]};
  const Efga_CoordinateBlock gapped{2, 0, 3, parts};
  const struct {
    const char *name;
    const Efga_CoordinateBlock *block;
  } cases[] = {{"two parts", small.get()}, {"a padded part and a missing one", &gapped}, {"a large part", large.get()}};
  Cache cache = NewLines(-1, -1, 1e5, 1e5);
  taviron::lower::MatrixPtr box = Box(0, 0, 10, 10);
  int32_t number = 1;
  // Enough rounds of the small ones to fill more than one block of the cache's memory.
  for (int round = 0; round < 2500; ++round)
    for (const auto &c : cases) {
      if (round > 0 && c.block == large.get()) continue;
      SCOPED_TRACE(c.name);
      const auto *block = c.block;
      taviron::lower::CoordBlockPtr expected(efga_CoordBlockCopy(block, nullptr, nullptr));
      ASSERT_TRUE(expected);
      Efga_CoordinateBlock *held =
          evec_SpatialCacheIndexArc(cache.get(), number, block->count, box.get(), const_cast<Efga_CoordinateBlock *>(block));
      taviron::lower::CoordBlockPtr got(evec_SpatialCacheGetArc(cache.get(), number++, nullptr));
      for (const Efga_CoordinateBlock *b : {static_cast<const Efga_CoordinateBlock *>(held), static_cast<const Efga_CoordinateBlock *>(got.get())}) {
        ASSERT_TRUE(b);
        ASSERT_NE(b, block);
        EXPECT_EQ(b->kind, expected->kind);
        ASSERT_EQ(b->count, expected->count);
        for (int32_t i = 0; i < b->count; ++i) {
          const Egda_BaseData *m = b->parts[i], *e = expected->parts[i];
          ASSERT_EQ(m == nullptr, e == nullptr);
          if (!m) continue;
          EXPECT_EQ(std::vector<int32_t>({m->rows, m->columns, m->pixelType, m->objectType, m->pitch, m->count,
                                          m->elementSize}),
                    std::vector<int32_t>({e->rows, e->columns, e->pixelType, e->objectType, e->pitch, e->count,
                                          e->elementSize}));
          EXPECT_EQ(m->origin - m->data, e->origin - e->data);
          EXPECT_EQ(std::memcmp(m->data, e->data, static_cast<std::size_t>(e->count) * e->elementSize), 0);
        }
      }
    }
}

TEST_F(SpatialCacheTest, CreationTakesTheLayerBoxThroughTheTransform) {
  taviron::lower::MatrixPtr box = Box(10, 20, 0, 0);
  MVS layer{};
  layer.bBox = box.get();
  _exfr_XForm *scale = exfr_XFormCreateUsingCoeffs(2, 0, 1, 0, 3, 0, nullptr);
  Cache cache(evec_SpatialCacheCreatePoint(&layer, scale));
  exfr_XFormFree(&scale, nullptr);
  ASSERT_TRUE(cache);
  const BBox &root = Tree<Egda_BaseData>(cache)->Root()->box;
  EXPECT_EQ(root.min.x, 1);
  EXPECT_EQ(root.min.y, 0);
  EXPECT_EQ(root.max.x, 21);
  EXPECT_EQ(root.max.y, 60);

  EXPECT_EQ(evec_SpatialCacheCreatePoint(nullptr, nullptr), nullptr);
  MVS noBox{};
  EXPECT_EQ(evec_SpatialCacheCreatePoly(&noBox, nullptr), nullptr);
  taviron::lower::MatrixPtr infinite = Box(0, 0, INFINITY, 1);
  MVS endless{};
  endless.bBox = infinite.get();
  EXPECT_EQ(evec_SpatialCacheCreateArc(&endless, nullptr), nullptr);
  taviron::lower::MatrixPtr vast = Box(-1e300, -1e300, 1e300, 1e300);
  endless.bBox = vast.get();
  EXPECT_EQ(evec_SpatialCacheCreateArc(&endless, nullptr), nullptr) << "a root that could not grow";
}

// A feature near the ends of the double range is not held (the root, doubling towards it, would
// overflow and grow without end); the cache goes on with the others. A root too thin to double
// out to a feature grows to it at once.
TEST_F(SpatialCacheTest, FeaturesTooFarOutAreNotHeldAndThinRootsReachTheirFeatures) {
  Cache cache = NewPoints();
  AddPoint(cache, 1, 1e300, -1e300);
  AddPoint(cache, 2, 1.5e150, 0);
  AddPoint(cache, 3, 50, 50);
  EXPECT_EQ(taviron::lower::MatrixPtr(evec_SpatialCacheGetPoint(cache.get(), 1, nullptr)), nullptr);
  EXPECT_EQ(taviron::lower::MatrixPtr(evec_SpatialCacheGetPoint(cache.get(), 2, nullptr)), nullptr);
  EXPECT_NE(taviron::lower::MatrixPtr(evec_SpatialCacheGetPoint(cache.get(), 3, nullptr)), nullptr);
  AddPoint(cache, 4, 1e149, 1e149); // far, but the root can double out to it
  EXPECT_NE(taviron::lower::MatrixPtr(evec_SpatialCacheGetPoint(cache.get(), 4, nullptr)), nullptr);

  // A root a few units of the last place wide and 31 high: doubling it out to a feature at x = 25
  // would take a thousand steps, the height overflowing long before. It reaches the feature.
  Cache thin = NewPoints(0, 0, 7.4e-322, 31);
  AddPoint(thin, 1, 25, 10);
  AddPoint(thin, 2, 3e-322, 5);
  EXPECT_NE(taviron::lower::MatrixPtr(evec_SpatialCacheGetPoint(thin.get(), 1, nullptr)), nullptr);
  EXPECT_NE(taviron::lower::MatrixPtr(evec_SpatialCacheGetPoint(thin.get(), 2, nullptr)), nullptr);
  const BBox &root = Tree<Egda_BaseData>(thin)->Root()->box;
  EXPECT_TRUE(std::isfinite(root.max.y) && std::isfinite(root.min.y)) << root.min.y << " " << root.max.y;
}

TEST_F(SpatialCacheTest, LeavesSplitPastTheirCapacityButNotForOnePoint) {
  Cache distinct = NewPoints();
  for (int32_t i = 1; i <= 256; ++i) AddPoint(distinct, i, i % 100 + 0.5, i / 3.0);
  EXPECT_FALSE(Tree<Egda_BaseData>(distinct)->Root()->split);
  AddPoint(distinct, 257, 50.5, 50.5);
  EXPECT_TRUE(Tree<Egda_BaseData>(distinct)->Root()->split);

  Cache same = NewPoints();
  for (int32_t i = 1; i <= 300; ++i) AddPoint(same, i, 30, 40);
  const SpatialCacheNode *root = Tree<Egda_BaseData>(same)->Root();
  EXPECT_FALSE(root->split);
  EXPECT_EQ(root->numbers.size(), 300u);

  // Two points one unit of the last place apart, in a layer box just that wide: halving the box
  // rounds its middle onto the upper point, so a split would make a quarter as large as the
  // leaf itself, without end. The leaf keeps them instead.
  const double x = std::nextafter(30.0, 100.0), nearX = std::nextafter(x, 100.0);
  Cache twins = NewPoints(x, 40, nearX, 40);
  for (int32_t i = 1; i <= 600; ++i) AddPoint(twins, i, i % 2 ? x : nearX, 40);
  EXPECT_EQ(evec_SpatialCacheHasPoint(twins.get(), 600), 1);
  EXPECT_EQ(Tree<Egda_BaseData>(twins)->Root()->numbers.size(), 600u);
}

TEST_F(SpatialCacheTest, FeaturesGoToTheDeepestNodeThatContainsThem) {
  Cache cache = NewLines();
  taviron::lower::CoordBlockPtr arc = Parts({{0, 0, 1, 1}});
  // Fill the root so that it splits, with small features in one corner.
  for (int32_t i = 1; i <= 300; ++i) {
    taviron::lower::MatrixPtr b = Box(1 + i * 0.01, 1, 1.5 + i * 0.01, 2);
    evec_SpatialCacheIndexArc(cache.get(), i, 1, b.get(), arc.get());
  }
  taviron::lower::MatrixPtr middle = Box(40, 40, 60, 60), corner = Box(90, 90, 91, 91);
  evec_SpatialCacheIndexArc(cache.get(), 301, 1, middle.get(), arc.get());
  evec_SpatialCacheIndexArc(cache.get(), 302, 1, corner.get(), arc.get());
  const SpatialCacheNode *root = Tree<Efga_CoordinateBlock>(cache)->Root();
  int depth = 0;
  EXPECT_EQ(Holder(root, 301, &depth), root);
  depth = 0;
  EXPECT_EQ(Holder(root, 302, &depth), root->children[3].get());
  depth = 0;
  Holder(root, 1, &depth);
  EXPECT_GE(depth, 5);
}

TEST_F(SpatialCacheTest, TheRootGrowsTowardFeaturesOutsideIt) {
  struct Case {
    double x, y;
    int oldQuarter;
    double x1, y1, x2, y2;
  } cases[] = {
      {150, 150, 0, 0, 0, 200, 200},    // right and up
      {150, -50, 2, 0, -100, 200, 100}, // right and down
      {-50, 150, 1, -100, 0, 100, 200}, // left and up
      {-50, -50, 3, -100, -100, 100, 100},
  };
  for (const Case &c : cases) {
    Cache cache = NewPoints();
    const SpatialCacheNode *old = Tree<Egda_BaseData>(cache)->Root();
    AddPoint(cache, 1, c.x, c.y);
    const SpatialCacheNode *root = Tree<Egda_BaseData>(cache)->Root();
    EXPECT_EQ(root->children[c.oldQuarter].get(), old);
    EXPECT_EQ(root->box.min.x, c.x1);
    EXPECT_EQ(root->box.min.y, c.y1);
    EXPECT_EQ(root->box.max.x, c.x2);
    EXPECT_EQ(root->box.max.y, c.y2);
  }
  Cache far = NewPoints();
  AddPoint(far, 1, 1000, 1000);
  EXPECT_EQ(Tree<Egda_BaseData>(far)->Root()->box.max.x, 1600);

  // A layer of one point has a root without width or height: it still grows to reach features.
  Cache single = NewPoints(5, 5, 5, 5);
  AddPoint(single, 1, 5, 5);
  AddPoint(single, 2, 7, 5);
  AddPoint(single, 3, -4, 9);
  for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(evec_SpatialCacheHasPoint(single.get(), i), 1);
  BBox root = Tree<Egda_BaseData>(single)->Root()->box;
  EXPECT_TRUE(root.Contains(DPoint(-4, 9)));
}

TEST_F(SpatialCacheTest, QueriesGiveTheTreeThenEveryFurtherNumber) {
  Cache empty = NewPoints();
  taviron::lower::MatrixPtr all = Box(0, 0, 100, 100);
  Query q(evec_SpatialCacheBeginPoint(empty.get(), all.get()));
  EXPECT_EQ(Take(empty, q.get(), 4, evec_SpatialCacheGetNextPointIndex),
            (std::vector<int32_t>{1, 2, 3, 4}));

  // Random points 1 .. 2000 and one far number, 2100: every point in the box comes from the tree,
  // then the numbers go on in order and skip 2100, which the tree gave already.
  Cache cache = NewPoints();
  std::mt19937 engine(5);
  std::uniform_real_distribution<double> coordinate(0, 100);
  std::vector<std::pair<double, double>> points(2101);
  for (int32_t i = 1; i <= 2000; ++i) {
    points[i] = {coordinate(engine), coordinate(engine)};
    AddPoint(cache, i, points[i].first, points[i].second);
  }
  points[2100] = {20, 20};
  AddPoint(cache, 2100, 20, 20);
  EXPECT_EQ(Tree<Egda_BaseData>(cache)->FirstUnheld(), 2001);
  taviron::lower::MatrixPtr box = Box(30, 10, 10, 30);
  q.reset(evec_SpatialCacheBeginPoint(cache.get(), box.get()));
  std::set<int32_t> fromTree;
  int32_t number = 0;
  for (int guard = 0; guard < 5000; ++guard) {
    number = evec_SpatialCacheGetNextPointIndex(cache.get(), q.get());
    if (number >= 2001 && number != 2100) break;
    fromTree.insert(number);
  }
  for (int32_t i = 1; i <= 2100; ++i) {
    if (i > 2000 && i < 2100) continue;
    const bool inside = points[i].first >= 10 && points[i].first <= 30 && points[i].second >= 10 &&
                        points[i].second <= 30;
    if (inside) {
      EXPECT_TRUE(fromTree.count(i)) << i;
    }
  }
  EXPECT_EQ(number, 2001);
  std::vector<int32_t> rest = Take(cache, q.get(), 100, evec_SpatialCacheGetNextPointIndex);
  EXPECT_EQ(rest[98], 2101); // 2002 .. 2099, then 2101
}

// A query hands out no number twice: not the last held number of the tree again when the
// sequential phase begins, not two numbers in a row that the tree gave beyond the first unheld
// one, and not the numbers a leaf gave before it split under the walk.
TEST_F(SpatialCacheTest, AQueryHandsOutEachNumberOnce) {
  Cache cache = NewPoints();
  for (int32_t i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}) AddPoint(cache, i, i, i);
  ASSERT_EQ(Tree<Egda_BaseData>(cache)->FirstUnheld(), 11);
  taviron::lower::MatrixPtr all = Box(0, 0, 100, 100);
  Query q(evec_SpatialCacheBeginPoint(cache.get(), all.get()));
  std::vector<int32_t> got = Take(cache, q.get(), 15, evec_SpatialCacheGetNextPointIndex);
  std::sort(got.begin(), got.begin() + 12);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 11, 14, 15}));

  // A full leaf split by an addition while a query walks it: the rest of the tree phase gives the
  // numbers it had not given yet (and the new one), each once.
  Cache leaf = NewPoints();
  for (int32_t i = 1; i <= 256; ++i) AddPoint(leaf, i, (i * 37) % 100 + 0.25, (i * 53) % 100 + 0.25);
  ASSERT_FALSE(Tree<Egda_BaseData>(leaf)->Root()->split);
  q.reset(evec_SpatialCacheBeginPoint(leaf.get(), all.get()));
  std::vector<int32_t> numbers = Take(leaf, q.get(), 100, evec_SpatialCacheGetNextPointIndex);
  AddPoint(leaf, 257, 50.5, 50.5);
  ASSERT_TRUE(Tree<Egda_BaseData>(leaf)->Root()->split);
  const auto *query = reinterpret_cast<const SpatialCacheQuery *>(q.get());
  while (!query->treeDone) numbers.push_back(evec_SpatialCacheGetNextPointIndex(leaf.get(), q.get()));
  std::sort(numbers.begin(), numbers.end());
  std::vector<int32_t> expected(257);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(evec_SpatialCacheGetNextPointIndex(leaf.get(), q.get()), 258);
}

// Held features whose boxes miss the query box are not handed out, though their nodes meet it
// (the long boxes across the middle stay in the root); boxes that touch it are. The sequential
// phase then begins at the first number not held: the held ones below it were the tree's to give.
TEST_F(SpatialCacheTest, QueriesHandOutOnlyHeldFeaturesWhoseBoxesMeetTheBox) {
  Cache cache = NewLines();
  taviron::lower::CoordBlockPtr arc = Parts({{0, 0, 1, 1}});
  std::vector<std::vector<double>> boxes(1);
  for (int32_t i = 1; i <= 600; ++i) {
    const double x = (i * 37) % 97, y = (i * 61) % 89;
    boxes.push_back({x, y, x + (i % 5), y + (i % 3)});
  }
  boxes.push_back({5, 49, 95, 51});  // 601: across the middle, beside the query box
  boxes.push_back({5, 20, 10, 21});  // 602: touches the query box's left edge
  boxes.push_back({12, 30, 13, 31}); // 603: touches its top edge from above
  boxes.push_back({0, 0, 100, 100}); // 604: holds it
  for (std::size_t i = 1; i < boxes.size(); ++i) {
    taviron::lower::MatrixPtr b = Box(boxes[i][0], boxes[i][1], boxes[i][2], boxes[i][3]);
    evec_SpatialCacheIndexArc(cache.get(), int32_t(i), 1, b.get(), arc.get());
  }
  ASSERT_TRUE(Tree<Efga_CoordinateBlock>(cache)->Root()->split);
  const int32_t count = int32_t(boxes.size()) - 1;
  ASSERT_EQ(Tree<Efga_CoordinateBlock>(cache)->FirstUnheld(), count + 1);

  taviron::lower::MatrixPtr query = Box(30, 10, 10, 30); // corners in either order
  std::set<int32_t> expected;
  for (int32_t i = 1; i <= count; ++i) {
    const std::vector<double> &b = boxes[i];
    if (b[0] <= 30 && b[2] >= 10 && b[1] <= 30 && b[3] >= 10) expected.insert(i);
  }
  ASSERT_TRUE(expected.count(602) && expected.count(603) && expected.count(604) && !expected.count(601));
  Query q(evec_SpatialCacheBeginArc(cache.get(), query.get(), 0));
  std::vector<int32_t> got;
  int32_t number = 0;
  while ((number = evec_SpatialCacheGetNextArcIndex(cache.get(), q.get())) <= count && got.size() <= 700)
    got.push_back(number);
  EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()), expected);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_EQ(number, count + 1);
  EXPECT_EQ(evec_SpatialCacheGetNextArcIndex(cache.get(), q.get()), count + 2);

  // A box that meets no feature goes straight to the numbers not held.
  taviron::lower::MatrixPtr empty = Box(200, 200, 210, 210);
  Query none(evec_SpatialCacheBeginArc(cache.get(), empty.get(), 0));
  EXPECT_EQ(evec_SpatialCacheGetNextArcIndex(cache.get(), none.get()), count + 1);
}

TEST_F(SpatialCacheTest, MinSizeSkipsSmallNodesBelowTheRoot) {
  Cache cache = NewLines();
  taviron::lower::CoordBlockPtr arc = Parts({{0, 0, 1, 1}});
  for (int32_t i = 1; i <= 400; ++i) {
    const double x = (i - 1) % 20 * 5.0, y = (i - 1) / 20 * 5.0;
    taviron::lower::MatrixPtr b = Box(x, y, x + 1, y + 1);
    evec_SpatialCacheIndexArc(cache.get(), i, 1, b.get(), arc.get());
  }
  taviron::lower::MatrixPtr middle = Box(45, 45, 55, 55);
  evec_SpatialCacheIndexArc(cache.get(), 401, 1, middle.get(), arc.get());
  ASSERT_TRUE(Tree<Efga_CoordinateBlock>(cache)->Root()->split);
  taviron::lower::MatrixPtr all = Box(0, 0, 100, 100);
  Query q(evec_SpatialCacheBeginArc(cache.get(), all.get(), 1000));
  const std::vector<int32_t> &rootNumbers = Tree<Efga_CoordinateBlock>(cache)->Root()->numbers;
  ASSERT_EQ(rootNumbers, (std::vector<int32_t>{401}));
  std::vector<int32_t> got = Take(cache, q.get(), static_cast<int>(rootNumbers.size()),
                                 evec_SpatialCacheGetNextArcIndex);
  EXPECT_EQ(got, rootNumbers);
  // The sequential phase goes on past the highest held number the tree gave.
  EXPECT_EQ(Take(cache, q.get(), 2, evec_SpatialCacheGetNextArcIndex), (std::vector<int32_t>{402, 403}));
  Cache other = NewLines();
  EXPECT_EQ(evec_SpatialCacheGetNextArcIndex(other.get(), q.get()), 0); // not its query
}

TEST_F(SpatialCacheTest, FirstUnheldWaitsForTheLowestNumber) {
  Cache cache = NewPoints();
  PointTree *tree = Tree<Egda_BaseData>(cache);
  AddPoint(cache, 5, 1, 1);
  AddPoint(cache, 3, 1, 1);
  EXPECT_EQ(tree->FirstUnheld(), 1);
  AddPoint(cache, 1, 1, 1);
  EXPECT_EQ(tree->FirstUnheld(), 2);
  AddPoint(cache, 2, 1, 1);
  EXPECT_EQ(tree->FirstUnheld(), 4);
  AddPoint(cache, 4, 1, 1);
  EXPECT_EQ(tree->FirstUnheld(), 6);
}

TEST_F(SpatialCacheTest, SpilledFeaturesStayHeldAndNewOnesGoToTheStore) {
  const int64_t before = SpatialCacheBase::MemoryInUse();
  Cache cache = NewLines();
  LineTree *tree = Tree<Efga_CoordinateBlock>(cache);
  taviron::lower::CoordBlockPtr arc = Parts({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10}});
  for (int32_t i = 1; i <= 50; ++i) {
    taviron::lower::MatrixPtr b = Box(i, i, i + 1, i + 1);
    evec_SpatialCacheIndexPoly(cache.get(), i, 2, b.get(), arc.get());
  }
  // 18 + 12 * 2 + (6 + 4) * 2 words a record.
  EXPECT_EQ(tree->MemoryBytes(), 50 * 4 * (18 + 24 + 20));
  EXPECT_EQ(SpatialCacheBase::MemoryInUse() - before, tree->MemoryBytes());
  tree->SpillToFile();
  EXPECT_TRUE(tree->Spilled());
  EXPECT_EQ(tree->MemoryBytes(), 0);
  EXPECT_EQ(SpatialCacheBase::MemoryInUse(), before);

  taviron::lower::CoordBlockPtr added = Parts({{0, 0, 50, 50}});
  taviron::lower::MatrixPtr b = Box(0, 0, 50, 50);
  EXPECT_EQ(evec_SpatialCacheIndexPoly(cache.get(), 51, 1, b.get(), added.get()), added.get());
  for (int32_t i = 1; i <= 51; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(evec_SpatialCacheHasPoly(cache.get(), i), 1);
    taviron::lower::CoordBlockPtr copy(evec_SpatialCacheGetPoly(cache.get(), i, nullptr));
    ASSERT_TRUE(copy);
    EXPECT_EQ(Values(copy->parts[0]), Values((i == 51 ? added : arc)->parts[0]));
    EXPECT_EQ(evec_SpatialCacheGetPolyCount(cache.get(), i), i == 51 ? 1 : 2);
    taviron::lower::MatrixPtr box(evec_SpatialCacheGetPolyBbox(nullptr, cache.get(), i));
    ASSERT_TRUE(box);
    EXPECT_EQ(X(box.get(), 0), i == 51 ? 0 : i);
  }
  taviron::lower::CoordBlockPtr into = Parts({{0, 0}});
  EXPECT_EQ(evec_SpatialCacheGetPoly(cache.get(), 3, into.get()), into.get());
  EXPECT_EQ(into->count, 2);
  EXPECT_EQ(Values(into->parts[1]), (std::vector<double>{7, 8, 9, 10}));
}

TEST_F(SpatialCacheTest, RecordsLongerThanAChunkKeepOnlyTheirBox) {
  Cache cache = NewLines();
  LineTree *tree = Tree<Efga_CoordinateBlock>(cache);
  // About 1.2 million words: more than one chunk of the store.
  std::vector<double> many(600000, 1.0);
  taviron::lower::CoordBlockPtr huge = Parts({many});
  taviron::lower::MatrixPtr hugeBox = Box(10, 10, 20, 20), smallBox = Box(30, 30, 31, 31);
  taviron::lower::CoordBlockPtr small = Parts({{30, 30, 31, 31}});
  evec_SpatialCacheIndexArc(cache.get(), 1, 1, hugeBox.get(), huge.get()); // spilled below
  tree->SpillToFile();
  evec_SpatialCacheIndexArc(cache.get(), 2, 1, hugeBox.get(), huge.get()); // added after
  evec_SpatialCacheIndexArc(cache.get(), 3, 1, smallBox.get(), small.get());
  for (int32_t i : {1, 2}) {
    EXPECT_EQ(evec_SpatialCacheHasArc(cache.get(), i), 0);
    EXPECT_EQ(evec_SpatialCacheGetArc(cache.get(), i, nullptr), nullptr);
    EXPECT_EQ(evec_SpatialCacheGetArcCount(cache.get(), i), 1);
    taviron::lower::MatrixPtr box(evec_SpatialCacheGetArcBbox(nullptr, cache.get(), i));
    ASSERT_TRUE(box);
    EXPECT_EQ(Values(box.get()), (std::vector<double>{10, 10, 20, 20}));
  }
  EXPECT_EQ(evec_SpatialCacheHasArc(cache.get(), 3), 1);
  taviron::lower::MatrixPtr query = Box(0, 0, 25, 25);
  Query q(evec_SpatialCacheBeginArc(cache.get(), query.get(), 0));
  std::vector<int32_t> got = Take(cache, q.get(), 2, evec_SpatialCacheGetNextArcIndex);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2}));
}

// Random points and queries: the answers of two caches.
std::vector<std::vector<int32_t>> Answers(const Cache &cache, int features) {
  std::mt19937 engine(9);
  std::uniform_real_distribution<double> coordinate(0, 100);
  std::vector<std::vector<int32_t>> answers;
  for (int k = 0; k < 50; ++k) {
    const double x = coordinate(engine), y = coordinate(engine);
    taviron::lower::MatrixPtr box = Box(x, y, x + 7, y + 5);
    Query q(evec_SpatialCacheBeginPoint(cache.get(), box.get()));
    std::vector<int32_t> numbers;
    for (int32_t n; (n = evec_SpatialCacheGetNextPointIndex(cache.get(), q.get())) <= features;)
      numbers.push_back(n);
    answers.push_back(numbers);
  }
  for (int32_t i = 1; i <= features; i += 97) {
    taviron::lower::MatrixPtr copy(evec_SpatialCacheGetPoint(cache.get(), i, nullptr));
    answers.push_back({copy ? static_cast<int32_t>(X(copy.get(), 0) * 1000) : -1});
  }
  return answers;
}

void Fill(const Cache &cache, int features) {
  std::mt19937 engine(3);
  std::uniform_real_distribution<double> coordinate(0, 100);
  for (int32_t i = 1; i <= features; ++i) AddPoint(cache, i, coordinate(engine), coordinate(engine));
}

TEST_F(SpatialCacheTest, ASmallMemoryLimitSpillsAndAnswersTheSame) {
  constexpr int kFeatures = 30000; // 112 bytes each in memory: more than 1 MB
  SetLimit("1");
  Cache small = NewPoints();
  Fill(small, kFeatures);
  EXPECT_TRUE(Tree<Egda_BaseData>(small)->Spilled());
  EXPECT_NE(Tree<Egda_BaseData>(small)->Store(), nullptr);

  // A limit of 4096 MB counts in 64 bits: nothing spills.
  SetLimit("4096");
  Cache large = NewPoints();
  Fill(large, kFeatures);
  EXPECT_FALSE(Tree<Egda_BaseData>(large)->Spilled());
  EXPECT_EQ(Answers(small, kFeatures), Answers(large, kFeatures));
}

std::vector<std::string> logged;
int32_t CaptureLog(int32_t level, const char *text, Eerr_ErrorReport **) {
  logged.push_back(std::to_string(level) + " " + text);
  return 1;
}

// A limit nobody set is the default, taken without a word (through the log or on the standard
// streams); a limit that cannot be read is logged, and the default taken.
TEST_F(SpatialCacheTest, AMissingLimitIsTaken1024SilentlyAndAnUnreadableOneIsLogged) {
  const struct {
    const char *limit;
    std::vector<std::string> logged;
  } cases[] = {{nullptr, {}}, {"lots", {"0 failed to get memcache limit, using 1024(MB)"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit ? c.limit : "not set");
    SpatialCacheBase::ForgetMemoryLimits();
    SetLimit(c.limit);
    logged.clear();
    esmg_SetLogFunction(&CaptureLog);
    Cache cache = NewPoints();
    AddPoint(cache, 1, 1, 1);
    AddPoint(cache, 2, 1, 1);
    esmg_SetLogFunction(nullptr);
    EXPECT_EQ(logged, c.logged);
    EXPECT_FALSE(Tree<Egda_BaseData>(cache)->Spilled());
  }
  // Without a log function a line would go to the standard error: none does.
  SpatialCacheBase::ForgetMemoryLimits();
  SetLimit(nullptr);
  taviron::testing::CapturedOutput output;
  Cache cache = NewPoints();
  AddPoint(cache, 1, 1, 1);
  EXPECT_EQ(output.Err(), "");
  EXPECT_EQ(output.Out(), "");
}

TEST_F(SpatialCacheTest, ThreadsAddAndQueryOneCacheAtOnce) {
  constexpr int kThreads = 4, kPerThread = 3000;
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "spilling" : "in memory");
    Cache cache = NewPoints();
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 engine(t);
        std::uniform_real_distribution<double> coordinate(-20, 120);
        for (int i = 0; i < kPerThread; ++i) {
          const int32_t number = 1 + t + kThreads * i;
          taviron::lower::MatrixPtr p = Points({coordinate(engine), coordinate(engine)});
          evec_SpatialCacheIndexPoint(cache.get(), number, 1, p.get());
          if (spill && t == 0 && i == kPerThread / 2) Tree<Egda_BaseData>(cache)->SpillToFile();
          if (i % 100 == 0) {
            taviron::lower::MatrixPtr box = Box(coordinate(engine), coordinate(engine), 50, 50);
            Query q(evec_SpatialCacheBeginPoint(cache.get(), box.get()));
            std::set<int32_t> handed;
            for (int k = 0; k < 200; ++k) {
              const int32_t n = evec_SpatialCacheGetNextPointIndex(cache.get(), q.get());
              EXPECT_TRUE(handed.insert(n).second) << n << " handed out twice";
              double b[4];
              if (Tree<Egda_BaseData>(cache)->BoxValues(n, b)) {
                EXPECT_EQ(b[0], b[2]);
              }
              if (evec_SpatialCacheHasPoint(cache.get(), n)) {
                taviron::lower::MatrixPtr copy(evec_SpatialCacheGetPoint(cache.get(), n, nullptr));
                EXPECT_TRUE(copy);
                evec_SpatialCacheGetPointCount(cache.get(), n);
              }
            }
          }
        }
        ++done;
      });
    for (auto &thread : threads) thread.join();
    ASSERT_EQ(done.load(), kThreads);
    EXPECT_EQ(Tree<Egda_BaseData>(cache)->Spilled(), spill);
    EXPECT_EQ(Tree<Egda_BaseData>(cache)->FirstUnheld(), kThreads * kPerThread + 1);
    // The tree holds every feature once.
    taviron::lower::MatrixPtr all = Box(-1000, -1000, 1000, 1000);
    Query q(evec_SpatialCacheBeginPoint(cache.get(), all.get()));
    std::set<int32_t> seen;
    for (int k = 0; k < kThreads * kPerThread; ++k)
      seen.insert(evec_SpatialCacheGetNextPointIndex(cache.get(), q.get()));
    EXPECT_EQ(seen.size(), size_t(kThreads * kPerThread));
    EXPECT_EQ(*seen.rbegin(), kThreads * kPerThread);
  }
}

// ---- The tree against a plain quadtree ------------------------------------------------------
// The cache's tree must be the one that adding the features one at a time gives: the deepest node
// whose box contains a feature's box takes it, the first child in order; a leaf past its capacity
// splits (not for one repeated point, nor below the precision of its box) and hands its numbers
// down again in order; the root doubles toward a feature outside it. The plain quadtree below does
// exactly that, node by node, and the cache's nodes, numbers and order must equal its own.

constexpr std::size_t kPlainCapacity = 256;

struct PlainNode {
  BBox box;
  bool split = false;
  std::unique_ptr<PlainNode> children[4];
  std::vector<int32_t> numbers;
  explicit PlainNode(const BBox &b) : box(b) {}
};

struct PlainTree {
  std::unique_ptr<PlainNode> root;
  std::vector<std::array<double, 4>> boxes; // by number
  std::vector<bool> held;

  explicit PlainTree(const BBox &b) : root(std::make_unique<PlainNode>(b)) {}

  static BBox Quarter(BBox box, int i) {
    std::unique_ptr<BBox> q(i == 0 ? box.Quad00() : i == 1 ? box.Quad01() : i == 2 ? box.Quad10() : box.Quad11());
    return *q;
  }
  static bool Contains(const BBox &n, const std::array<double, 4> &b) {
    return b[0] >= n.min.x && b[1] >= n.min.y && b[2] <= n.max.x && b[3] <= n.max.y;
  }
  static double Size(const std::array<double, 4> &b) { return std::max(b[2] - b[0], b[3] - b[1]); }
  static bool Divisible(const BBox &b) {
    const double mx = b.min.x + (b.max.x - b.min.x) * 0.5, my = b.min.y + (b.max.y - b.min.y) * 0.5;
    return (mx > b.min.x && mx < b.max.x) || (my > b.min.y && my < b.max.y);
  }
  bool AllSamePoint(const PlainNode &node, const std::array<double, 4> &first) const {
    const auto same = [&](int32_t n) {
      const auto &b = boxes[n];
      return Size(b) <= 0 && b[2] == first[2] && b[3] == first[3];
    };
    if (node.numbers.size() == kPlainCapacity) return std::all_of(node.numbers.begin(), node.numbers.end(), same);
    return same(node.numbers.back());
  }
  void Split(PlainNode &node) {
    for (int i = 0; i < 4; ++i) node.children[i] = std::make_unique<PlainNode>(Quarter(node.box, i));
    node.split = true;
    const std::vector<int32_t> taken = std::move(node.numbers);
    node.numbers.clear();
    for (const int32_t n : taken) {
      bool placed = false;
      for (auto &child : node.children)
        if ((placed = InsertNode(*child, n))) break;
      if (!placed) node.numbers.push_back(n);
    }
  }
  bool InsertNode(PlainNode &start, int32_t n) {
    const auto &box = boxes[n];
    if (!Contains(start.box, box)) return false;
    PlainNode *node = &start;
    for (;;) {
      if (node->split) {
        PlainNode *below = nullptr;
        for (auto &child : node->children)
          if (Contains(child->box, box)) {
            below = child.get();
            break;
          }
        if (!below) {
          node->numbers.push_back(n);
          return true;
        }
        node = below;
        continue;
      }
      if (node->numbers.size() < kPlainCapacity) {
        node->numbers.push_back(n);
        return true;
      }
      const auto &first = boxes[node->numbers.front()];
      if ((Size(first) == 0 && AllSamePoint(*node, first)) || !Divisible(node->box)) {
        node->numbers.push_back(n);
        return true;
      }
      Split(*node);
    }
  }
  void GrowRoot(const std::array<double, 4> &box) {
    const BBox old = root->box;
    const bool right = box[2] > old.max.x, up = box[3] > old.max.y;
    double w = old.max.x - old.min.x, h = old.max.y - old.min.y;
    constexpr double kSteps = 18446744073709551616.0;
    const double dx = right ? box[2] - old.max.x : old.min.x - box[0];
    const double dy = up ? box[3] - old.max.y : old.min.y - box[1];
    const bool thinX = !(w > 0) || w * kSteps < dx, thinY = !(h > 0) || h * kSteps < dy;
    if (thinX || thinY) {
      const double reach = std::max({dx, dy, w, h});
      if (thinX) w = reach;
      if (thinY) h = reach;
    }
    const BBox grown(right ? old.min.x : old.max.x - 2 * w, up ? old.min.y : old.max.y - 2 * h,
                     right ? old.min.x + 2 * w : old.max.x, up ? old.min.y + 2 * h : old.max.y);
    auto top = std::make_unique<PlainNode>(grown);
    const int keep = right ? (up ? 0 : 2) : (up ? 1 : 3);
    for (int i = 0; i < 4; ++i)
      if (i != keep) top->children[i] = std::make_unique<PlainNode>(Quarter(grown, i));
    top->children[keep] = std::move(root);
    top->split = true;
    root = std::move(top);
  }
  void Add(int32_t n, const std::array<double, 4> &box) {
    const auto within = [](double v) { return std::fabs(v) <= 1e150; };
    if (n < 1 || !(within(box[0]) && within(box[1]) && within(box[2]) && within(box[3]))) return;
    if (boxes.size() <= static_cast<std::size_t>(n)) {
      boxes.resize(n + 1);
      held.resize(n + 1);
    }
    if (held[n]) return;
    held[n] = true;
    boxes[n] = box;
    while (!InsertNode(*root, n)) GrowRoot(box);
  }
};

// Every node of the cache's tree equals the plain tree's: box, split, numbers in order.
void ExpectSameTree(const SpatialCacheNode *node, const PlainNode *plain, const std::string &where) {
  ASSERT_EQ(node->box.min.x, plain->box.min.x) << where;
  ASSERT_EQ(node->box.min.y, plain->box.min.y) << where;
  ASSERT_EQ(node->box.max.x, plain->box.max.x) << where;
  ASSERT_EQ(node->box.max.y, plain->box.max.y) << where;
  ASSERT_EQ(node->split.load(), plain->split) << where;
  ASSERT_EQ(std::vector<int32_t>(node->numbers), plain->numbers) << where;
  if (plain->split)
    for (int i = 0; i < 4; ++i) ExpectSameTree(node->children[i].get(), plain->children[i].get(), where + std::to_string(i));
}

// The numbers the tree phase of a box query hands out: children before parents, each node's
// numbers in order whose boxes meet the box.
void PlainQuery(const PlainTree &tree, const PlainNode &node, const std::array<double, 4> &q, std::vector<int32_t> &out) {
  const BBox &n = node.box;
  if (q[0] > n.max.x || q[1] > n.max.y || n.min.x > q[2] || n.min.y > q[3]) return;
  if (node.split)
    for (const auto &child : node.children) PlainQuery(tree, *child, q, out);
  for (const int32_t k : node.numbers) {
    const auto &b = tree.boxes[k];
    if (!(b[0] > q[2] || b[1] > q[3] || q[0] > b[2] || q[1] > b[3])) out.push_back(k);
  }
}

TEST_F(SpatialCacheTest, TheTreeIsTheOneAddingOneAtATimeGives) {
  // Layer box, features, how they are added (0: one IndexArc call each; n: IndexMany batches of n).
  enum Shape { kSmall, kPointsWithRepeats, kAcrossTheMiddles, kOnTheLines, kOutside, kMixed };
  struct Case {
    const char *name;
    double x1, y1, x2, y2;
    Shape shape;
    int count;
    std::size_t batch;
    bool shuffled; // numbers added out of order
  } cases[] = {
      {"small boxes, one at a time", 0, 0, 1000, 1000, kSmall, 6000, 0, false},
      {"small boxes, batches of 256", 0, 0, 1000, 1000, kSmall, 6000, 256, false},
      {"small boxes, shuffled, batches of 37", 0, 0, 1000, 1000, kSmall, 5000, 37, true},
      {"points with runs of one place", 0, 0, 100, 100, kPointsWithRepeats, 4000, 0, false},
      {"points with runs of one place, batches", 0, 0, 100, 100, kPointsWithRepeats, 4000, 100, true},
      {"boxes across the quarters' edges", 0, 0, 1024, 1024, kAcrossTheMiddles, 5000, 64, false},
      {"points and flat boxes on the quarters' edges", 0, 0, 1024, 1024, kOnTheLines, 5000, 0, false},
      {"on the edges, shuffled, batches of 300", 0, 0, 1024, 1024, kOnTheLines, 5000, 300, true},
      {"features outside the root", 0, 0, 10, 10, kOutside, 3000, 0, true},
      {"thin root, features outside", 5, 5, 5, 5, kOutside, 2000, 17, false},
      {"everything, batches of 1", -50, -50, 50, 50, kMixed, 5000, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> unit(0, 1);
    const double w = c.x2 - c.x1, h = c.y2 - c.y1;
    std::vector<std::array<double, 4>> boxes;
    std::array<double, 4> last{};
    int run = 0;
    auto place = [&](Shape shape) -> std::array<double, 4> {
      switch (shape) {
      case kSmall: {
        const double x = c.x1 + unit(engine) * w, y = c.y1 + unit(engine) * h;
        const double s = unit(engine) * 0.01 * w;
        return {x, y, std::min(x + s, c.x2), std::min(y + s, c.y2)};
      }
      case kPointsWithRepeats: {
        // Runs of up to 400 features at one place, and single points.
        if (run > 0) {
          --run;
          return last;
        }
        const double x = c.x1 + unit(engine) * w, y = c.y1 + unit(engine) * h;
        last = {x, y, x, y};
        if (unit(engine) < 0.02) run = static_cast<int>(unit(engine) * 400);
        return last;
      }
      case kAcrossTheMiddles: {
        // Boxes on the lines that halve the layer at several depths.
        const int depth = 1 + static_cast<int>(unit(engine) * 6);
        const double cell = w / (1 << depth);
        const double x = c.x1 + cell * std::floor(unit(engine) * (1 << depth)) - unit(engine) * cell * 0.1;
        const double y = c.y1 + unit(engine) * h;
        return {x, y, x + unit(engine) * cell * 0.2, y + unit(engine) * 0.01 * h};
      }
      case kOnTheLines: {
        // Points where the halving lines of some depth cross, and boxes flat along such a line:
        // each lies in two or four quarters' boxes at once, and goes to the first.
        const int depth = 1 + static_cast<int>(unit(engine) * 7);
        const double cell = w / (1 << depth);
        const double x = c.x1 + cell * std::floor(unit(engine) * (1 << depth));
        const double y = c.y1 + cell * std::floor(unit(engine) * (1 << depth));
        if (unit(engine) < 0.5) return {x, y, x, y};
        return {x, y, x, y + unit(engine) * cell};
      }
      case kOutside: {
        const double spread = unit(engine) < 0.1 ? 1e6 : 100;
        const double x = (unit(engine) - 0.5) * spread, y = (unit(engine) - 0.5) * spread;
        return {x, y, x + unit(engine), y + unit(engine)};
      }
      case kMixed: break;
      }
      return {0, 0, 0, 0};
    };
    for (int i = 0; i < c.count; ++i) {
      const Shape shape = c.shape == kMixed ? static_cast<Shape>(static_cast<int>(unit(engine) * 5)) : c.shape;
      boxes.push_back(place(shape));
    }
    std::vector<int32_t> numbers(c.count);
    std::iota(numbers.begin(), numbers.end(), 1);
    if (c.shuffled) std::shuffle(numbers.begin(), numbers.end(), engine);
    // A few numbers come twice (the second time is passed over) and a few boxes are not finite.
    for (int i = 0; i < c.count / 100; ++i) numbers.push_back(numbers[static_cast<std::size_t>(unit(engine) * c.count)]);
    if (c.shape == kMixed) boxes[7] = {NAN, 0, 1, 1};

    Cache cache = NewLines(c.x1, c.y1, c.x2, c.y2);
    ASSERT_TRUE(cache);
    LineTree *tree = Tree<Efga_CoordinateBlock>(cache);
    PlainTree plain(tree->Root()->box);
    taviron::lower::CoordBlockPtr arc = Parts({{0, 0, 1, 1}});
    std::vector<LineTree::Addition> batch;
    std::size_t checked = 0;
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      const int32_t n = numbers[k];
      const auto &b = boxes[n - 1];
      plain.Add(n, b);
      if (c.batch == 0) {
        taviron::lower::MatrixPtr box = Box(b[0], b[1], b[2], b[3]);
        evec_SpatialCacheIndexArc(cache.get(), n, 1, box.get(), arc.get());
      } else {
        batch.push_back({n, 1, BBox(DPoint(b[0], b[1]), DPoint(b[2], b[3])), arc.get()});
        if (batch.size() == c.batch || k + 1 == numbers.size()) {
          tree->IndexMany(batch.data(), batch.size());
          batch.clear();
        }
      }
      // Now and then, between batches, the whole tree is compared and a query answered from it.
      const bool between = c.batch == 0 || batch.empty();
      if (between && (k >= checked + 997 || k + 1 == numbers.size())) {
        checked = k;
        ExpectSameTree(tree->Root(), plain.root.get(), "root");
        if (::testing::Test::HasFatalFailure()) return;
        const std::array<double, 4> q{c.x1 + unit(engine) * w * 0.5, c.y1 + unit(engine) * h * 0.5,
                                      c.x1 + (0.5 + unit(engine) * 0.5) * w, c.y1 + (0.5 + unit(engine) * 0.5) * h};
        std::vector<int32_t> expected;
        PlainQuery(plain, *plain.root, q, expected);
        taviron::lower::MatrixPtr qbox = Box(q[0], q[1], q[2], q[3]);
        Query query(evec_SpatialCacheBeginArc(cache.get(), qbox.get(), 0.0));
        std::vector<int32_t> got;
        for (std::size_t i = 0; i < expected.size(); ++i)
          got.push_back(evec_SpatialCacheGetNextArcIndex(cache.get(), query.get()));
        EXPECT_EQ(got, expected) << "after " << k + 1;
      }
    }
  }
}


// A search that reads a layer for the first time adds every feature while its query, begun on the
// empty cache, hands out the numbers in order. The queries that follow (boxes, points, the whole
// extent), those begun while the first one is still live and the additions made meanwhile give
// what adding into the tree one feature at a time gives: the plain tree's answers, in its order.
TEST_F(SpatialCacheTest, AdditionsDuringASequentialQueryAnswerAsAddingIntoTheTree) {
  struct Case {
    const char *name;
    double x1, y1, x2, y2; // the layer box
    int count;
    std::size_t batch;     // 0: one IndexArc call a feature; n: IndexMany batches of up to n
    int interruptAt;       // a box query begins after so many features (0: none) ...
    int interruptFor;      // ... and lives while so many more are added
    bool dropFirst;        // the first query goes before the last queries
    const char *limit;     // the memory limit (megabytes)
  } cases[] = {
      {"one at a time", 0, 0, 1000, 1000, 3000, 0, 0, 0, false, "1024"},
      {"batches of 1", 0, 0, 1000, 1000, 3000, 1, 0, 0, true, "1024"},
      {"batches of 256", -500, -500, 500, 500, 4000, 256, 0, 0, false, "1024"},
      {"a box query in the middle", 0, 0, 1000, 1000, 3000, 0, 1500, 300, false, "1024"},
      {"a box query in the middle, batches of 37", 0, 0, 100, 100, 3000, 37, 700, 1000, true, "1024"},
      {"a box query that lives to the end", 0, 0, 1000, 1000, 2000, 0, 100, 1000000, false, "1024"},
      {"spilled to the store on the way", 0, 0, 1000, 1000, 2000, 0, 900, 50, false, "0"},
      {"a thin layer, features outside it", 5, 5, 5, 5, 2000, 5, 0, 0, false, "1024"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetLimit(c.limit);
    std::mt19937 engine(23);
    std::uniform_real_distribution<double> unit(0, 1);
    const double w = std::max(c.x2 - c.x1, 1.0), h = std::max(c.y2 - c.y1, 1.0);
    // Small boxes, points (often at one place), long boxes, some outside the layer, one not finite.
    std::vector<std::array<double, 4>> boxes(1);
    for (int i = 1; i <= c.count; ++i) {
      const double x = c.x1 + unit(engine) * w, y = c.y1 + unit(engine) * h, kind = unit(engine);
      if (kind < 0.4) {
        boxes.push_back({x, y, x + unit(engine) * 0.02 * w, y + unit(engine) * 0.02 * h});
      } else if (kind < 0.7) {
        boxes.push_back(kind < 0.5 && i > 1 ? boxes[i - 1] : std::array<double, 4>{x, y, x, y});
      } else if (kind < 0.9) {
        boxes.push_back({x - unit(engine) * w * 0.5, y, x, y + unit(engine) * 0.001 * h});
      } else {
        const double far = 3 * (unit(engine) - 0.5) * w;
        boxes.push_back({x + far, y - far, x + far + 1, y - far + 1});
      }
    }
    boxes[c.count / 3] = {NAN, 0, 1, 1};
    const std::array<double, 4> whole{c.x1, c.y1, c.x2, c.y2};

    Cache cache = NewLines(c.x1, c.y1, c.x2, c.y2);
    ASSERT_TRUE(cache);
    LineTree *tree = Tree<Efga_CoordinateBlock>(cache);
    PlainTree plain(tree->Root()->box);
    taviron::lower::CoordBlockPtr arc = Parts({{0, 0, 1, 1}});
    const auto begin = [&](const std::array<double, 4> &q) {
      taviron::lower::MatrixPtr box = Box(q[0], q[1], q[2], q[3]);
      return Query(evec_SpatialCacheBeginArc(cache.get(), box.get(), 0.0));
    };
    // The query's tree phase gives the plain tree's numbers, then the first number not held.
    const auto expectAnswer = [&](Evec_SpatialCacheQuery *query, const std::array<double, 4> &q, const char *what) {
      std::vector<int32_t> expected, got;
      PlainQuery(plain, *plain.root, q, expected);
      for (std::size_t i = 0; i < expected.size(); ++i) got.push_back(evec_SpatialCacheGetNextArcIndex(cache.get(), query));
      EXPECT_EQ(got, expected) << what;
      int32_t firstUnheld = 1;
      while (static_cast<std::size_t>(firstUnheld) < plain.held.size() && plain.held[firstUnheld]) ++firstUnheld;
      EXPECT_EQ(evec_SpatialCacheGetNextArcIndex(cache.get(), query), firstUnheld) << what;
    };
    const auto randomBox = [&] {
      const double x = c.x1 + unit(engine) * w, y = c.y1 + unit(engine) * h, s = unit(engine) * 0.3;
      return std::array<double, 4>{x, y, x + s * w, y + s * h};
    };

    // The first query, on the empty cache, hands out every number in order; each is added.
    Query first = begin(whole);
    Query between;
    std::vector<LineTree::Addition> batch;
    const auto flush = [&] {
      if (!batch.empty()) tree->IndexMany(batch.data(), batch.size());
      batch.clear();
    };
    for (int32_t expected = 1; expected <= c.count; ++expected) {
      const int32_t n = evec_SpatialCacheGetNextArcIndex(cache.get(), first.get());
      ASSERT_EQ(n, expected);
      const auto &b = boxes[n];
      plain.Add(n, b);
      if (c.batch == 0) {
        taviron::lower::MatrixPtr box = Box(b[0], b[1], b[2], b[3]);
        evec_SpatialCacheIndexArc(cache.get(), n, 1, box.get(), arc.get());
      } else {
        batch.push_back({n, 1, BBox(DPoint(b[0], b[1]), DPoint(b[2], b[3])), arc.get()});
        if (batch.size() == c.batch) flush();
      }
      if (c.interruptAt && n == c.interruptAt) {
        flush();
        const std::array<double, 4> q = randomBox();
        between = begin(q);
        std::vector<int32_t> expectedHere;
        PlainQuery(plain, *plain.root, q, expectedHere);
        // Half its tree phase now, the rest after further additions (which it may meet as well).
        for (std::size_t i = 0; i < expectedHere.size() / 2; ++i)
          EXPECT_EQ(evec_SpatialCacheGetNextArcIndex(cache.get(), between.get()), expectedHere[i]);
      }
      if (between && n == c.interruptAt + c.interruptFor) between.reset();
    }
    flush();
    EXPECT_EQ(tree->FirstUnheld(), c.count / 3);
    EXPECT_TRUE(evec_SpatialCacheHasArc(cache.get(), c.count));
    EXPECT_FALSE(evec_SpatialCacheHasArc(cache.get(), c.count / 3));
    if (c.dropFirst) first.reset();
    between.reset();

    // The queries that follow, the whole extent first.
    expectAnswer(begin(whole).get(), whole, "whole extent");
    for (int k = 0; k < 20; ++k) {
      const std::array<double, 4> q = randomBox();
      expectAnswer(begin(q).get(), q, "box");
      const auto &b = boxes[1 + static_cast<int32_t>(unit(engine) * (c.count - 1))];
      const std::array<double, 4> point{b[2], b[3], b[2], b[3]};
      expectAnswer(begin(point).get(), point, "point");
    }
    ExpectSameTree(tree->Root(), plain.root.get(), "root");
    // Boxes held for every number, the one not finite apart.
    double values[4];
    for (int32_t n = 1; n <= c.count; ++n)
      ASSERT_EQ(tree->BoxValues(n, values), n != c.count / 3) << n;
    if (first) {
      EXPECT_GT(evec_SpatialCacheGetNextArcIndex(cache.get(), first.get()), c.count);
    }
  }
}

// ---- Additions that run out of memory -------------------------------------------------------
// An addition that runs out of memory anywhere (a leaf's split, splits below it, the root's
// growth, numbers that waited for the tree) leaves every feature added before it where it was:
// the queries after it hand out what they handed out before, in the same order, and the failed
// feature is held only when the addition reported it held. It can then be added again.

// The numbers the tree phase of a query hands out.
std::vector<int32_t> TreePhase(const Cache &cache, const std::array<double, 4> &q) {
  taviron::lower::MatrixPtr box = Box(q[0], q[1], q[2], q[3]);
  Query query(evec_SpatialCacheBeginArc(cache.get(), box.get(), 0.0));
  if (!query) return {-1};
  const auto *walk = reinterpret_cast<const SpatialCacheQuery *>(query.get());
  std::vector<int32_t> numbers;
  while (!walk->treeDone && numbers.size() < 100000)
    numbers.push_back(evec_SpatialCacheGetNextArcIndex(cache.get(), query.get()));
  return numbers;
}

// The numbers of every node of the tree.
void TreeNumbers(const SpatialCacheNode *node, std::vector<int32_t> &out) {
  out.insert(out.end(), node->numbers.begin(), node->numbers.end());
  if (node->split)
    for (const auto &child : node->children) TreeNumbers(child.get(), out);
}

// The split nodes of the tree by depth.
void SplitsByDepth(const SpatialCacheNode *node, std::size_t depth, std::vector<int> &out) {
  if (!node->split) return;
  if (out.size() <= depth) out.resize(depth + 1);
  ++out[depth];
  for (const auto &child : node->children) SplitsByDepth(child.get(), depth + 1, out);
}

// The leaf a point goes to (null: outside the root), and its depth.
const SpatialCacheNode *LeafAt(const SpatialCacheNode *node, double x, double y, std::size_t &depth) {
  const auto holds = [x, y](const BBox &b) { return x >= b.min.x && y >= b.min.y && x <= b.max.x && y <= b.max.y; };
  if (!holds(node->box)) return nullptr;
  while (node->split) {
    const SpatialCacheNode *below = nullptr;
    for (const auto &child : node->children)
      if (holds(child->box)) {
        below = child.get();
        break;
      }
    if (!below) return node;
    node = below;
    ++depth;
  }
  return node;
}

TEST_F(SpatialCacheTest, AnAdditionOutOfMemoryLosesNoFeatureAddedBefore) {
  using Box4 = std::array<double, 4>;
  struct Case {
    const char *name;
    int scattered;       // small boxes over the layer box (0 .. 100) first
    double size;         // their largest side (0: points)
    Box4 region;         // then boxes there until the leaf of the new feature is full (empty: none)
    std::size_t below;   // ... at this depth or deeper
    Box4 added;          // the new feature
    bool waiting;        // the features wait for the tree (added under a live sequential query)
    std::size_t depths;  // the new feature splits nodes of at least so many depths
  } cases[] = {
      {"the root splits", 0, 0, {0, 0, 100, 100}, 0, {50.5, 50.5, 50.5, 50.5}, false, 1},
      {"a split that goes down many levels", 0, 0, {10, 10, 10.01, 10.01}, 0, {10.005, 10.004, 10.005, 10.004}, false, 5},
      {"a deep leaf whose split goes further down", 3000, 0, {60, 60, 60.01, 60.01}, 6, {60.005, 60.0025, 60.005, 60.0025}, false, 3},
      {"boxes across the quarters stay in their node", 1500, 2, {20, 20, 27, 27}, 0, {23.2, 24.1, 23.3, 24.1}, false, 1},
      {"outside the root, which grows", 700, 1, {}, 0, {250, 330, 251, 331}, false, 0},
      {"features waiting for the tree", 700, 0.5, {}, 0, {40, 40, 41, 41}, true, 0},
  };
  const Box4 whole{-1000, -1000, 1000, 1000};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 engine(31);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto within = [&](const Box4 &r, double size) {
      const double x = r[0] + unit(engine) * (r[2] - r[0]), y = r[1] + unit(engine) * (r[3] - r[1]);
      return Box4{x, y, x + unit(engine) * size, y + unit(engine) * size};
    };
    taviron::lower::CoordBlockPtr arc = Parts({{0, 0, 1, 1}});
    const auto add = [&](const Cache &cache, int32_t n, const Box4 &b) {
      taviron::lower::MatrixPtr box = Box(b[0], b[1], b[2], b[3]);
      return evec_SpatialCacheIndexArc(cache.get(), n, 1, box.get(), arc.get()) != arc.get();
    };
    // The features before the new one, made on a cache that shows when the leaf is full.
    std::vector<Box4> boxes(1);
    {
      Cache probe = NewLines();
      const auto push = [&](const Box4 &b) {
        boxes.push_back(b);
        ASSERT_TRUE(add(probe, static_cast<int32_t>(boxes.size() - 1), b));
      };
      for (int i = 0; i < c.scattered; ++i) push(within({0, 0, 100, 100}, c.size));
      if (c.region[2] > c.region[0]) {
        const SpatialCacheNode *leaf = nullptr;
        std::size_t depth = 0;
        const auto full = [&] {
          depth = 0;
          leaf = LeafAt(Tree<Efga_CoordinateBlock>(probe)->Root(), c.added[0], c.added[1], depth);
          return leaf && !leaf->split && leaf->numbers.size() == 256 && depth >= c.below;
        };
        while (boxes.size() < 20000 && !full()) push(within(c.region, c.size));
        ASSERT_TRUE(full());
      }
    }
    const int32_t count = static_cast<int32_t>(boxes.size() - 1), number = count + 1;
    std::vector<Box4> queries{whole, {c.added[0] - 3, c.added[1] - 3, c.added[2] + 3, c.added[3] + 3}};
    for (int k = 0; k < 5; ++k) queries.push_back(within({0, 0, 80, 80}, 40));
    const auto answers = [&](const Cache &cache) {
      std::vector<std::vector<int32_t>> all;
      for (const Box4 &q : queries) all.push_back(TreePhase(cache, q));
      return all;
    };
    const auto fill = [&] {
      Cache cache = NewLines();
      Query sequential;
      if (c.waiting) {
        taviron::lower::MatrixPtr box = Box(whole[0], whole[1], whole[2], whole[3]);
        sequential = Query(evec_SpatialCacheBeginArc(cache.get(), box.get(), 0.0)); // the cache is empty
      }
      for (int32_t n = 1; n <= count; ++n) add(cache, n, boxes[n]);
      return cache;
    };

    // What the queries answer before the addition and after it.
    Cache reference = fill();
    const auto before = answers(reference);
    std::vector<int> splitsBefore, splitsAfter;
    SplitsByDepth(Tree<Efga_CoordinateBlock>(reference)->Root(), 0, splitsBefore);
    ASSERT_TRUE(add(reference, number, c.added));
    const auto after = answers(reference);
    ASSERT_NE(before, after);
    SplitsByDepth(Tree<Efga_CoordinateBlock>(reference)->Root(), 0, splitsAfter);
    splitsBefore.resize(splitsAfter.size());
    std::size_t depths = 0;
    for (std::size_t d = 0; d < splitsAfter.size(); ++d) depths += splitsAfter[d] > splitsBefore[d];
    ASSERT_GE(depths, c.depths);

    Cache cache;
    bool added = false;
    int failures = 0;
    taviron::lower::MatrixPtr addedBox = Box(c.added[0], c.added[1], c.added[2], c.added[3]);
    taviron::testing::SweepOptions options;
    options.heap = false;
    options.reports = false;
    options.prepare = [&] {
      cache = fill();
      added = false;
    };
    options.finish = [&] {
      SCOPED_TRACE(added ? "added" : "failed (" + std::to_string(++failures) + ")");
      EXPECT_EQ(evec_SpatialCacheHasArc(cache.get(), number), added ? 1 : 0);
      EXPECT_EQ(answers(cache), added ? after : before);
      std::vector<int32_t> held, expected(static_cast<std::size_t>(added ? number : count));
      TreeNumbers(Tree<Efga_CoordinateBlock>(cache)->Root(), held);
      std::sort(held.begin(), held.end());
      std::iota(expected.begin(), expected.end(), 1);
      EXPECT_EQ(held, expected);
      if (!added) {
        EXPECT_TRUE(add(cache, number, c.added));
        EXPECT_EQ(answers(cache), after);
      }
      cache.reset();
    };
    const taviron::testing::SweepCounts counts = taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **) {
          added = evec_SpatialCacheIndexArc(cache.get(), number, 1, addedBox.get(), arc.get()) != arc.get();
          return added;
        },
        options);
    EXPECT_GT(counts.operatorNew, 0);
  }
}

// A query goes on after features added between its steps split the leaf it walks or one it has
// listed, or land in nodes it has passed, and whichever allocation of its later steps fails, the
// whole query gives each number it owes once, and nothing more: the held features whose points lie
// in the box (those above the first unheld number too), then every further number. A step out of
// memory never ends it early.
TEST_F(SpatialCacheTest, AQueryOutOfMemoryAfterAdditionsUnderItsWalkLosesNoNumber) {
  using Box4 = std::array<double, 4>;
  struct Point {
    int32_t number;
    double x, y;
  };
  // Points numbered from..to spread over the square at (x, y) with that side.
  const auto spread = [](int32_t from, int32_t to, double x, double y, double side) {
    std::vector<Point> points;
    for (int32_t i = from; i <= to; ++i)
      points.push_back({i, x + (i * 37 % 101) * side / 101, y + (i * 53 % 103) * side / 103});
    return points;
  };
  const auto join = [](std::vector<Point> a, const std::vector<Point> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char *name;
    std::vector<Point> held; // before the query begins
    Box4 box;
    int taken;               // numbers the query hands out before the additions
    std::vector<Point> added;
  } cases[] = {
      {"the full leaf it walks splits", spread(1, 256, 0, 0, 100), {0, 0, 100, 100}, 100, spread(257, 420, 0, 0, 100)},
      {"the leaf it walks splits, a box that misses some", spread(1, 256, 0, 0, 100), {10, 20, 60, 90}, 20,
       spread(257, 420, 0, 0, 100)},
      // (Enough features for more nodes below the split leaf than the query has room for.)
      {"the first leaf splits into many before the walk begins", spread(1, 256, 0, 0, 100), {0, 0, 100, 100}, 0,
       spread(257, 12000, 0, 0, 100)},
      {"a listed leaf splits into many before the walk reaches it", spread(1, 300, 0, 0, 100), {0, 0, 100, 100}, 5,
       join(spread(301, 12000, 50, 50, 50), spread(12001, 12600, 90, 90, 2))},
      {"a listed leaf splits, a box that misses some", spread(1, 300, 0, 0, 100), {40, 45, 80, 95}, 5,
       join(spread(301, 12000, 50, 50, 50), spread(12001, 12600, 60, 60, 2))},
      {"numbers land in a node passed and in one ahead", spread(1, 300, 0, 0, 100), {0, 0, 100, 100}, 120,
       {{301, 10, 10}, {302, 90, 90}, {303, 11, 11}}},
      {"held numbers above the first unheld one", join(spread(1, 200, 0, 0, 100), {{205, 5, 5}, {210, 15, 15}, {230, 70, 70}}),
       {0, 0, 60, 60}, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // What the query owes: the held points in the box below the first unheld number, then every
    // number from it (up to a limit past the highest).
    std::set<int32_t> held;
    int32_t highest = 0;
    for (const Point &p : c.held) held.insert(p.number), highest = std::max(highest, p.number);
    for (const Point &p : c.added) highest = std::max(highest, p.number);
    int32_t firstUnheld = 1;
    while (held.count(firstUnheld)) ++firstUnheld;
    const int32_t limit = highest + 5;
    std::vector<int32_t> owed;
    for (const Point &p : c.held)
      if (p.number < firstUnheld && p.x >= c.box[0] && p.x <= c.box[2] && p.y >= c.box[1] && p.y <= c.box[3])
        owed.push_back(p.number);
    for (int32_t n = firstUnheld; n <= limit; ++n) owed.push_back(n);
    std::sort(owed.begin(), owed.end());

    {
      Cache first = NewPoints(); // reads the memory limit, which the process keeps
      AddPoint(first, 1, 1, 1);
    }
    Cache cache;
    Query query;
    std::vector<int32_t> got;
    int64_t run = 0;
    bool failed = false;
    taviron::lower::MatrixPtr box = Box(c.box[0], c.box[1], c.box[2], c.box[3]);
    taviron::testing::SweepOptions options;
    options.heap = false;
    options.reports = false;
    options.prepare = [&] {
      ++run;
      cache = NewPoints();
      for (const Point &p : c.held) AddPoint(cache, p.number, p.x, p.y);
      query = Query(evec_SpatialCacheBeginPoint(cache.get(), box.get()));
      got = Take(cache, query.get(), c.taken, evec_SpatialCacheGetNextPointIndex);
      for (const Point &p : c.added) AddPoint(cache, p.number, p.x, p.y);
      got.reserve(got.size() + 2 * static_cast<std::size_t>(limit));
    };
    options.finish = [&] {
      SCOPED_TRACE(failed ? "operator new " + std::to_string(run) + " failing" : "nothing failing");
      std::vector<int32_t> sorted = got;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, owed);
      query.reset();
      cache.reset();
    };
    const taviron::testing::SweepCounts counts = taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **) {
          const int64_t before = taviron::testing::NewCount();
          for (std::size_t guard = 0; guard < 2 * static_cast<std::size_t>(limit); ++guard) {
            const int32_t number = evec_SpatialCacheGetNextPointIndex(cache.get(), query.get());
            if (number > limit) break;
            got.push_back(number);
            if (number == 0) break;
          }
          failed = taviron::testing::NewCount() - before >= run;
          return !failed;
        },
        options);
    EXPECT_GT(counts.operatorNew, 0);
  }
}

} // namespace
