// The spatial cache beside Boost.Geometry's rtree and libspatialindex's R*-tree, in one program:
// inserting 1e6 points and 2e5 polylines of 10 vertices (each index keeps a copy of the
// coordinates, as the cache does), and 1e4 box queries on each. The cache runs twice: with the
// default memory limit (everything in memory) and with a limit of 8 MB, which moves its records
// to the overflow store on disk. A cache query answers the numbers of the tree's nodes that meet
// the box; the benchmark keeps those whose box meets it, as a caller does, so every index
// reports the same hits.
//
// A second pair runs as a vector layer's reader queries its cache: 1e5 small box queries over
// 1e6 polygon boxes, through the flat functions, handing out every number of the query's tree
// phase and fetching each number's box to keep the hits; Boost.Geometry's rtree answers the same
// queries, and both report the numbers handed out and the hits (which must agree). A ratio table,
// ours over the peers, ends the output (CPU times; run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true for medians of interleaved runs).
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <spatialindex/SpatialIndex.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SpatialCache.h"
#include "eevg_bench_report.h"
#include "eprf.h"
#include "evec.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
namespace si = SpatialIndex;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBoxB = bg::model::box<BPoint>;

// Sizes shared by all the indexes. A query box covers 1000 x 1000 of a world of 100000 x 100000,
// one part in 10000, so it meets about 100 of the million points, and the 10000 queries together
// about a million.
constexpr int kPoints = 1000000, kLines = 200000, kVertices = 10, kQueries = 10000;
constexpr double kWorld = 100000, kQuerySize = 1000;

// ---- Data -----------------------------------------------------------------------------------------

const std::vector<double> &PointData() {
  // The static is filled on the first call and handed out by reference afterwards, so every index
  // is loaded with the same points from the fixed seed, at x = xy[2 * i] and y = xy[2 * i + 1].
  static const std::vector<double> xy = [] {
    std::mt19937 engine(1);
    std::uniform_real_distribution<double> c(0, kWorld);
    std::vector<double> v(2 * kPoints);
    for (double &x : v) x = c(engine);
    return v;
  }();
  return xy;
}

// kLines random walks of kVertices points, kVertices * 2 values each.
const std::vector<double> &LineData() {
  static const std::vector<double> xy = [] {
    std::mt19937 engine(2);
    // Starting points stay 200 below the world's edge because a line takes 10 steps of less than
    // 20 in each direction: 99800 + 10 * 20 = 100000, so no line leaves the world.
    std::uniform_real_distribution<double> c(0, kWorld - 200), step(0, 20);
    std::vector<double> v;
    v.reserve(2 * kLines * kVertices);
    for (int i = 0; i < kLines; ++i) {
      double x = c(engine), y = c(engine);
      for (int k = 0; k < kVertices; ++k) {
        // The step is added before the value is stored, so the first vertex is already one step
        // from the start. Steps are not negative, so a line runs up and to the right.
        v.push_back(x += step(engine));
        v.push_back(y += step(engine));
      }
    }
    return v;
  }();
  return xy;
}

// A box by its lower corner and its upper corner, with x1 <= x2 and y1 <= y2 as the code here
// fills it. The field order is also the order in which boxes are written into the bbox matrices.
struct Box4 {
  double x1, y1, x2, y2;
};

// Starts from a box of no size at the first vertex and widens it over the others, so it works for
// vertices in any order.
Box4 LineBox(int i) {
  const double *p = LineData().data() + std::size_t(i) * 2 * kVertices;
  Box4 b{p[0], p[1], p[0], p[1]};
  for (int k = 1; k < kVertices; ++k) {
    b.x1 = std::min(b.x1, p[2 * k]);
    b.x2 = std::max(b.x2, p[2 * k]);
    b.y1 = std::min(b.y1, p[2 * k + 1]);
    b.y2 = std::max(b.y2, p[2 * k + 1]);
  }
  return b;
}

// The same boxes go to each index. Lower corners stop at kWorld - kQuerySize, so a query box does
// not reach past the world, where it would find fewer features.
const std::vector<Box4> &Queries() {
  static const std::vector<Box4> boxes = [] {
    std::mt19937 engine(3);
    std::uniform_real_distribution<double> c(0, kWorld - kQuerySize);
    std::vector<Box4> v(kQueries);
    for (Box4 &b : v) {
      b.x1 = c(engine);
      b.y1 = c(engine);
      b.x2 = b.x1 + kQuerySize;
      b.y2 = b.y1 + kQuerySize;
    }
    return v;
  }();
  return boxes;
}

// ---- The spatial cache ---------------------------------------------------------------------------

// Sets the preference "vector"/"memcache_limit" (null: unset, the default of 1024 MB) for the
// caches made from now on.
void SetLimit(const char *megabytes) {
  // The preference file gets a private temporary directory, made on the first call and reused by
  // later ones. mkdtemp replaces the X characters in place, which is why it is given the string's
  // own buffer.
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "scbenchXXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  // Registers the removal of the directory once. The handler is registered after dir was
  // constructed, so at exit it runs before dir is destroyed and can still read the path.
  static const bool cleaned = [] { return std::atexit([] { std::filesystem::remove_all(dir); }) == 0; }();
  (void)cleaned;
  // Opening the file truncates it, so a null limit leaves it empty, which is how the preference
  // becomes unset again.
  std::ofstream file(dir + "/preferences.prf");
  if (megabytes) file << "vector/memcache_limit = " << megabytes << "\n";
  // Closing flushes the text to disk. It has to come before the two calls below, so that the next
  // reading of the preferences finds the new content.
  file.close();
  setenv("NORIX_PREFERENCES_PATH", dir.c_str(), 1);
  eprf_DefaultDatabaseTerminate();
  SpatialCacheBase::ForgetMemoryLimits();
}

Evec_SpatialCache *NewCache(bool lines) {
  Egda_BaseData *box = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  // Values 2 and 3 are the upper corner of the layer's box; the lower corner stays as
  // egda_BaseDataCreate gives it.
  reinterpret_cast<double *>(box->origin)[2] = kWorld;
  reinterpret_cast<double *>(box->origin)[3] = kWorld;
  MVS layer{};
  layer.bBox = box;
  Evec_SpatialCache *cache =
      lines ? evec_SpatialCacheCreateArc(&layer, nullptr) : evec_SpatialCacheCreatePoint(&layer, nullptr);
  // The box is deleted and the layer goes out of scope here, so both serve the create call alone.
  // The cache belongs to the caller, who must pass the same lines flag to DeleteCache.
  egda_BaseDataDelete(box, nullptr);
  return cache;
}

// Each kind of cache is deleted by its own call.
void DeleteCache(Evec_SpatialCache *cache, bool lines) {
  if (lines)
    evec_SpatialCacheDeleteArc(cache);
  else
    evec_SpatialCacheDeletePoint(cache);
}

// One 2 x 1 matrix is overwritten for each point, which works because the cache keeps its own copy
// of the coordinates. Feature numbers are i + 1 and so start at 1, as in the other indexes.
void FillPoints(Evec_SpatialCache *cache) {
  Egda_BaseData *p = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *v = reinterpret_cast<double *>(p->origin);
  const std::vector<double> &xy = PointData();
  for (int i = 0; i < kPoints; ++i) {
    v[0] = xy[2 * i];
    v[1] = xy[2 * i + 1];
    evec_SpatialCacheIndexPoint(cache, i + 1, 1, p);
  }
  egda_BaseDataDelete(p, nullptr);
}

// Reuses one coordinate block and one bbox for all lines. Both must be filled for line i before
// the index call, since the box is handed over beside the vertices.
void FillLines(Evec_SpatialCache *cache) {
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, kVertices, 1, EGDA_TYPE_F64, nullptr);
  Egda_BaseData *bbox = evec_BboxCreate(nullptr);
  auto *v = reinterpret_cast<double *>(block->parts[0]->origin);
  auto *b = reinterpret_cast<double *>(bbox->origin);
  for (int i = 0; i < kLines; ++i) {
    std::copy_n(LineData().data() + std::size_t(i) * 2 * kVertices, 2 * kVertices, v);
    const Box4 box = LineBox(i);
    // The order is lower corner, then upper corner: x1, y1, x2, y2.
    b[0] = box.x1, b[1] = box.y1, b[2] = box.x2, b[3] = box.y2;
    evec_SpatialCacheIndexArc(cache, i + 1, 1, bbox, block);
  }
  evec_BboxDelete(bbox, nullptr);
  efga_CoordBlockDelete(block, nullptr);
}

// T must fit the kind of cache: Efga_CoordinateBlock for lines, Egda_BaseData for points. The
// casts are not checked at run time, so a wrong T would go unnoticed by the compiler. Hits start
// at zero in each call, so the result is that of one pass over the queries.
template <class T> int64_t QueryCache(Evec_SpatialCache *handle) {
  auto *cache = static_cast<SpatialCache<T> *>(reinterpret_cast<SpatialCacheBase *>(handle));
  int64_t hits = 0;
  for (const Box4 &q : Queries()) {
    BBox box(q.x1, q.y1, q.x2, q.y2);
    std::unique_ptr<SpatialCacheQuery> query(cache->Begin(box, 0));
    BBox feature;
    // treeDone is tested before each step, so the number returned by the step that sets it still
    // goes through the check below.
    while (!query->treeDone) {
      const int32_t n = cache->GetNext(query.get());
      // GetBox has to come first: it fills feature, and when it fails the box left from an earlier
      // number is not tested.
      if (cache->GetBox(n, feature) && box.Intersects(&feature)) ++hits;
    }
  }
  return hits;
}

bool Spilled(Evec_SpatialCache *handle, bool lines) {
  auto *base = reinterpret_cast<SpatialCacheBase *>(handle);
  return lines ? static_cast<SpatialCache<Efga_CoordinateBlock> *>(base)->Spilled()
               : static_cast<SpatialCache<Egda_BaseData> *>(base)->Spilled();
}

// Times creating and filling a cache. The timer is paused while the spill state is read and the
// cache deleted, and the spilled counter shows whether the limit really drove records to the
// store.
void InsertCache(benchmark::State &state, bool lines, const char *limit) {
  SetLimit(limit);
  for (auto _ : state) {
    Evec_SpatialCache *cache = NewCache(lines);
    lines ? FillLines(cache) : FillPoints(cache);
    state.PauseTiming();
    state.counters["spilled"] = Spilled(cache, lines) ? 1 : 0;
    DeleteCache(cache, lines);
    state.ResumeTiming();
  }
  // Goes back to the default limit, so that a benchmark run later does not inherit this one.
  SetLimit(nullptr);
}

// The limit is set before the cache is made, because it applies to caches made afterwards. Filling
// happens ahead of the loop, so the time covers the queries alone.
void QueryCacheBench(benchmark::State &state, bool lines, const char *limit) {
  SetLimit(limit);
  Evec_SpatialCache *cache = NewCache(lines);
  lines ? FillLines(cache) : FillPoints(cache);
  int64_t hits = 0;
  for (auto _ : state)
    hits = lines ? QueryCache<Efga_CoordinateBlock>(cache) : QueryCache<Egda_BaseData>(cache);
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["spilled"] = Spilled(cache, lines) ? 1 : 0;
  DeleteCache(cache, lines);
  SetLimit(nullptr);
}

// ---- Boost.Geometry ------------------------------------------------------------------------------

using PointTree = bgi::rtree<std::pair<BPoint, uint32_t>, bgi::quadratic<16>>;
using BoxTree = bgi::rtree<std::pair<BBoxB, uint32_t>, bgi::quadratic<16>>;

// An rtree of the lines' boxes beside a copy of their coordinates.
struct BoostLines {
  // The tree stores the number i + 1 with each box, so the vertices of a tree entry are at
  // coordinates[number - 1].
  BoxTree tree;
  std::vector<std::vector<double>> coordinates;
};

std::unique_ptr<PointTree> BoostPoints() {
  auto tree = std::make_unique<PointTree>();
  const std::vector<double> &xy = PointData();
  for (int i = 0; i < kPoints; ++i) tree->insert({BPoint(xy[2 * i], xy[2 * i + 1]), i + 1});
  return tree;
}

std::unique_ptr<BoostLines> BoostLinesBuild() {
  auto lines = std::make_unique<BoostLines>();
  // Reserving the outer vector avoids moving the lines as it grows; each line still allocates its
  // own 20 values.
  lines->coordinates.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    const double *p = LineData().data() + std::size_t(i) * 2 * kVertices;
    lines->coordinates.emplace_back(p, p + 2 * kVertices);
    const Box4 b = LineBox(i);
    lines->tree.insert({BBoxB(BPoint(b.x1, b.y1), BPoint(b.x2, b.y2)), i + 1});
  }
  return lines;
}

// Works for the tree of points and the tree of boxes alike. The query iterator yields matches one
// at a time, so they are counted without being collected in a container. Features that just touch
// the query's border count as hits.
template <class Tree> int64_t QueryBoost(const Tree &tree) {
  int64_t hits = 0;
  for (const Box4 &q : Queries()) {
    const BBoxB box(BPoint(q.x1, q.y1), BPoint(q.x2, q.y2));
    for (auto it = tree.qbegin(bgi::intersects(box)); it != tree.qend(); ++it) ++hits;
  }
  return hits;
}

// ---- libspatialindex -----------------------------------------------------------------------------

struct SiIndex {
  // The storage must be declared before the tree: members are destroyed in reverse order, and the
  // tree refers to the storage manager until its own end.
  std::unique_ptr<si::IStorageManager> storage{si::StorageManager::createNewMemoryStorageManager()};
  std::unique_ptr<si::ISpatialIndex> tree;
  SiIndex() {
    si::id_type id;
    // The arguments are a fill factor of 0.7, up to 100 entries in an index node and in a leaf, 2
    // dimensions and the R* variant. The call writes the new index's identifier to id, which is
    // not needed again.
    tree.reset(si::RTree::createNewRTree(*storage, 0.7, 100, 100, 2, si::RTree::RV_RSTAR, id));
  }
};

std::unique_ptr<SiIndex> SiPoints() {
  auto index = std::make_unique<SiIndex>();
  const std::vector<double> &xy = PointData();
  for (int i = 0; i < kPoints; ++i) {
    const double *p = &xy[2 * i];
    // The point's two doubles go in as the entry's data, 16 bytes, so this index holds a copy of
    // the coordinates besides the point it is searched by.
    index->tree->insertData(sizeof(double) * 2, reinterpret_cast<const uint8_t *>(p),
                            si::Point(p, 2), i + 1);
  }
  return index;
}

std::unique_ptr<SiIndex> SiLines() {
  auto index = std::make_unique<SiIndex>();
  for (int i = 0; i < kLines; ++i) {
    const double *p = LineData().data() + std::size_t(i) * 2 * kVertices;
    const Box4 b = LineBox(i);
    const double low[2] = {b.x1, b.y1}, high[2] = {b.x2, b.y2};
    // The data is the whole line, 8 * 2 * 10 = 160 bytes, while the search region is its box.
    index->tree->insertData(sizeof(double) * 2 * kVertices, reinterpret_cast<const uint8_t *>(p),
                            si::Region(low, high, 2), i + 1);
  }
  return index;
}

// Counts the entries a query reports and ignores the tree's nodes. Hits add up over all queries
// made with the same counter, so a new pass needs a new Counter.
struct Counter : si::IVisitor {
  int64_t hits = 0;
  void visitNode(const si::INode &) override {}
  void visitData(const si::IData &) override { ++hits; }
  // Entries that arrive as a group count one by one, so the total does not depend on which
  // overload the library calls.
  void visitData(std::vector<const si::IData *> &v) override { hits += int64_t(v.size()); }
};

int64_t QuerySi(SiIndex &index) {
  Counter counter;
  for (const Box4 &q : Queries()) {
    const double low[2] = {q.x1, q.y1}, high[2] = {q.x2, q.y2};
    index.tree->intersectsWithQuery(si::Region(low, high, 2), counter);
  }
  return counter.hits;
}

// ---- Box queries as a layer reader makes them --------------------------------------------------

constexpr int kBoxes = 1000000, kBoxQueries = 100000;
// The figure follows from the sizes: box sides average 50, so a query meets boxes whose lower
// corner lies in a span of about 550 each way. A million boxes times 550 * 550 over 99900 * 99900
// gives about 30.
constexpr double kBoxSize = 100, kBoxQuerySize = 500; // about 30 hits a query

// kBoxes boxes of up to kBoxSize a side, then kBoxQueries query boxes.
struct BoxData {
  std::vector<Box4> boxes, queries;
};

const BoxData &Boxes() {
  static const BoxData data = [] {
    BoxData d;
    std::mt19937 engine(11);
    // Corners stop short of the world's edge by the largest side, for the boxes and for the
    // queries, so all of them lie inside the world.
    std::uniform_real_distribution<double> corner(0, kWorld - kBoxSize), size(0, kBoxSize),
        queryCorner(0, kWorld - kBoxQuerySize);
    d.boxes.resize(kBoxes);
    for (Box4 &b : d.boxes) {
      b.x1 = corner(engine);
      b.y1 = corner(engine);
      b.x2 = b.x1 + size(engine);
      b.y2 = b.y1 + size(engine);
    }
    d.queries.resize(kBoxQueries);
    for (Box4 &q : d.queries) {
      q.x1 = queryCorner(engine);
      q.y1 = queryCorner(engine);
      q.x2 = q.x1 + kBoxQuerySize;
      q.y2 = q.y1 + kBoxQuerySize;
    }
    return d;
  }();
  return data;
}

// Writes the corners in the order in which Meets reads them from a fetched bbox.
void SetBox(Evec_Bbox *bbox, const Box4 &b) {
  auto *v = reinterpret_cast<double *>(bbox->origin);
  v[0] = b.x1, v[1] = b.y1, v[2] = b.x2, v[3] = b.y2;
}

// A polygon cache of the boxes, each feature its box's diagonal; made once for the program.
Evec_SpatialCache *BoxCache() {
  // Built on the first call and kept until the program ends, so repetitions of the benchmark share
  // one cache and callers must not delete it.
  static Evec_SpatialCache *cache = [] {
    Evec_SpatialCache *c = NewCache(true);
    Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 2, 1, EGDA_TYPE_F64, nullptr);
    Evec_Bbox *bbox = evec_BboxCreate(nullptr);
    auto *v = reinterpret_cast<double *>(block->parts[0]->origin);
    for (int i = 0; i < kBoxes; ++i) {
      const Box4 &b = Boxes().boxes[std::size_t(i)];
      // Two vertices, the lower and the upper corner, are enough for a feature whose extent equals
      // its box.
      v[0] = b.x1, v[1] = b.y1, v[2] = b.x2, v[3] = b.y2;
      SetBox(bbox, b);
      evec_SpatialCacheIndexPoly(c, i + 1, 1, bbox, block);
    }
    evec_BboxDelete(bbox, nullptr);
    efga_CoordBlockDelete(block, nullptr);
    return c;
  }();
  return cache;
}

// Two boxes miss each other when one begins beyond the other's end in x or in y. The comparisons
// are strict, so touching boxes meet: a ending at x = 10 meets b starting at x = 10 if they also
// meet in y. This agrees with bgi::intersects, as the equal hit counts require.
bool Meets(const Box4 &a, const double *b) {
  return !(b[0] > a.x2 || a.x1 > b[2] || b[1] > a.y2 || a.y1 > b[3]);
}

void BM_BoxQueries_SpatialCache(benchmark::State &state) {
  // Fetching the cache before the loop keeps its building out of the time.
  Evec_SpatialCache *cache = BoxCache();
  Evec_Bbox *search = evec_BboxCreate(nullptr), *feature = evec_BboxCreate(nullptr);
  // Points into the feature bbox, which each fetch below overwrites, so f shows the box of the
  // latest number fetched.
  const auto *f = reinterpret_cast<const double *>(feature->origin);
  int64_t numbers = 0, hits = 0;
  for (auto _ : state) {
    // Both totals restart in each pass, so the counters describe one run over the 100000 queries.
    numbers = hits = 0;
    for (const Box4 &q : Boxes().queries) {
      SetBox(search, q);
      // Each query is a new object that must be deleted before the next begins; starting and
      // deleting it are part of the measured cost.
      Evec_SpatialCacheQuery *query = evec_SpatialCacheBeginPoly(cache, search, 0);
      // The tree phase: every held number whose box meets the box, and the box of each.
      while (!reinterpret_cast<SpatialCacheQuery *>(query)->treeDone) {
        const int32_t n = evec_SpatialCacheGetNextPolyIndex(cache, query);
        // Counted before the box is looked at, so numbers minus hits is what the cache handed out
        // in excess of the real matches.
        ++numbers;
        // The fetch has to succeed before f is read; otherwise Meets would test the box of an
        // earlier number.
        if (evec_SpatialCacheGetPolyBbox(feature, cache, n) && Meets(q, f)) ++hits;
      }
      evec_SpatialCacheQueryDeletePoly(query);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["numbers"] = static_cast<double>(numbers);
  state.counters["hits"] = static_cast<double>(hits);
  evec_BboxDelete(search, nullptr);
  evec_BboxDelete(feature, nullptr);
}

void BM_BoxQueries_BoostRtree(benchmark::State &state) {
  // Static, so the million inserts happen once even when the benchmark function is entered again
  // for repetitions, and they stay outside the timed loop.
  static const BoxTree tree = [] {
    BoxTree t;
    for (int i = 0; i < kBoxes; ++i) {
      const Box4 &b = Boxes().boxes[std::size_t(i)];
      t.insert({BBoxB(BPoint(b.x1, b.y1), BPoint(b.x2, b.y2)), i + 1});
    }
    return t;
  }();
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const Box4 &q : Boxes().queries) {
      const BBoxB box(BPoint(q.x1, q.y1), BPoint(q.x2, q.y2));
      for (auto it = tree.qbegin(bgi::intersects(box)); it != tree.qend(); ++it) ++hits;
    }
    benchmark::DoNotOptimize(hits);
  }
  // The rtree hands out matches alone, so its count of numbers is its count of hits.
  state.counters["numbers"] = static_cast<double>(hits);
  state.counters["hits"] = static_cast<double>(hits);
}

// ---- Benchmarks ----------------------------------------------------------------------------------

void BM_InsertPoints_SpatialCache(benchmark::State &s) { InsertCache(s, false, nullptr); }
void BM_InsertPoints_SpatialCacheStore(benchmark::State &s) { InsertCache(s, false, "8"); }
void BM_InsertPoints_BoostRtree(benchmark::State &s) {
  for (auto _ : s) benchmark::DoNotOptimize(BoostPoints());
}
void BM_InsertPoints_LibSpatialIndex(benchmark::State &s) {
  for (auto _ : s) benchmark::DoNotOptimize(SiPoints());
}

void BM_InsertLines_SpatialCache(benchmark::State &s) { InsertCache(s, true, nullptr); }
void BM_InsertLines_SpatialCacheStore(benchmark::State &s) { InsertCache(s, true, "8"); }
void BM_InsertLines_BoostRtree(benchmark::State &s) {
  for (auto _ : s) benchmark::DoNotOptimize(BoostLinesBuild());
}
void BM_InsertLines_LibSpatialIndex(benchmark::State &s) {
  for (auto _ : s) benchmark::DoNotOptimize(SiLines());
}

void BM_QueryPoints_SpatialCache(benchmark::State &s) { QueryCacheBench(s, false, nullptr); }
void BM_QueryPoints_SpatialCacheStore(benchmark::State &s) { QueryCacheBench(s, false, "8"); }
void BM_QueryPoints_BoostRtree(benchmark::State &s) {
  // The tree is built before the loop and lives to the end of the function, so neither building
  // nor freeing it is timed.
  auto tree = BoostPoints();
  int64_t hits = 0;
  for (auto _ : s) hits = QueryBoost(*tree);
  s.counters["hits"] = static_cast<double>(hits);
}
void BM_QueryPoints_LibSpatialIndex(benchmark::State &s) {
  auto index = SiPoints();
  int64_t hits = 0;
  for (auto _ : s) hits = QuerySi(*index);
  s.counters["hits"] = static_cast<double>(hits);
}

void BM_QueryLines_SpatialCache(benchmark::State &s) { QueryCacheBench(s, true, nullptr); }
void BM_QueryLines_SpatialCacheStore(benchmark::State &s) { QueryCacheBench(s, true, "8"); }
void BM_QueryLines_BoostRtree(benchmark::State &s) {
  auto lines = BoostLinesBuild();
  int64_t hits = 0;
  for (auto _ : s) hits = QueryBoost(lines->tree);
  s.counters["hits"] = static_cast<double>(hits);
}
void BM_QueryLines_LibSpatialIndex(benchmark::State &s) {
  auto index = SiLines();
  int64_t hits = 0;
  for (auto _ : s) hits = QuerySi(*index);
  s.counters["hits"] = static_cast<double>(hits);
}

// A fixed count of 2 iterations replaces the library's own search for a suitable count, which
// could repeat these long builds many times.
#define HEAVY(b) BENCHMARK(b)->Unit(benchmark::kMillisecond)->Iterations(2)
HEAVY(BM_InsertPoints_SpatialCache);
HEAVY(BM_InsertPoints_SpatialCacheStore);
HEAVY(BM_InsertPoints_BoostRtree);
HEAVY(BM_InsertPoints_LibSpatialIndex);
HEAVY(BM_InsertLines_SpatialCache);
HEAVY(BM_InsertLines_SpatialCacheStore);
HEAVY(BM_InsertLines_BoostRtree);
HEAVY(BM_InsertLines_LibSpatialIndex);
HEAVY(BM_QueryPoints_SpatialCache);
HEAVY(BM_QueryPoints_SpatialCacheStore);
HEAVY(BM_QueryPoints_BoostRtree);
HEAVY(BM_QueryPoints_LibSpatialIndex);
HEAVY(BM_QueryLines_SpatialCache);
HEAVY(BM_QueryLines_SpatialCacheStore);
HEAVY(BM_QueryLines_BoostRtree);
HEAVY(BM_QueryLines_LibSpatialIndex);
// One iteration is enough, since a pass already makes 100000 queries.
BENCHMARK(BM_BoxQueries_SpatialCache)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BoxQueries_BoostRtree)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  using taviron::bench::RatioRow;
  std::vector<RatioRow> rows;
  for (const char *what : {"InsertPoints", "InsertLines", "QueryPoints", "QueryLines"}) {
    // Benchmark names are put together from their parts: "InsertPoints" gives
    // "BM_InsertPoints_SpatialCache" and its peers. A benchmark function has to keep to this
    // pattern to be found for its row.
    const std::string stem = std::string("BM_") + what + "_";
    rows.push_back({what, stem + "SpatialCache", {stem + "BoostRtree", stem + "LibSpatialIndex"}});
    // The store variant is set against the same two peers, which have no disk variant here, so its
    // ratios show the cost of spilling as well.
    rows.push_back({std::string(what) + " store", stem + "SpatialCacheStore",
                    {stem + "BoostRtree", stem + "LibSpatialIndex"}});
  }
  // Peers stand in the order of the column names given below, boost and then spatialindex. The
  // empty name holds the second place, as libspatialindex has no benchmark of these box queries.
  rows.push_back({"BoxQueries", "BM_BoxQueries_SpatialCache", {"BM_BoxQueries_BoostRtree", ""}});
  return taviron::bench::RunWithRatios(argc, argv, {"boost", "spatialindex"}, rows,
                                       {"Boost.Geometry and libspatialindex", true});
}
