// Spatial search of a vector layer: a GeoPackage of 1e5 arcs (random walks of 10 vertices,
// written here with OGR) opened through the registry and the GeoPackage plug-in, box searches
// and point searches read to the end with evec_ReadNextArc. Ours runs twice: the first search
// after the layer is opened (its spatial cache made on the way) and searches repeated on the
// open layer. Beside it, Boost.Geometry's rtree over the same arcs' boxes and a brute-force
// scan of every arc's box answer the same queries from the coordinates in memory; all three
// keep the candidates that pass the same test of the arc (the library's own, as the reader
// does), and must answer the same feature numbers. The plug-in's read slot is timed in place,
// so the counters give how many arcs a search reads and the share of its time spent reading
// them. One plain read of every arc through the plug-in's read slot, in order, is timed beside
// them, the measure of a first search. A ratio table of CPU times, ours over each peer, ends the
// output.
//
// A first search may read the whole layer through the plug-in, so first searches run over the
// first few queries of each set; repeated searches and the peers run over all 1e3. Besides the
// boxes of 1 % of the extent's side and the points, first searches run over boxes of 1 % of the
// extent's area (10 % of its side) and over the whole extent, and over the same arcs in a second
// GeoPackage written without its R-tree; the repeated searches run on a layer whose cache one
// search over the whole extent has filled and one further search has indexed, untimed, as the
// rtree is built untimed.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "eant_init.h"
#include "ecfg.h"
#include "eevg_bench_report.h"
#include "evec_bench_layers.h"
#include "egda_points.h"
#include "eint.h"
#include "evec.h"
#include "evec_formats.h"
#include "evec_layer.h"
#include "evec_plugin.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
namespace fs = std::filesystem;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using taviron::lower::PointView;

constexpr const char *kProgram = "evec_search_bench";
constexpr int32_t kArcs = 100000, kVertices = 10, kQueries = 1000;
// Queries of ours per set: the first searches each reopen the layer.
constexpr int32_t kOursRepeated = kQueries, kOursFirst = 4;
constexpr double kWorld = 100000, kStep = 20, kBoxSize = 1000, kWideBoxSize = 10000, kTolerance = 25;

// The sets of queries.
enum Set { kBoxes, kPoints, kWideBoxes, kWhole };

// ---- The plug-in's read slot, timed ------------------------------------------------------------

Evec_ReadArcMSlot gRead = nullptr;
int64_t gReadNanoseconds = 0, gReads = 0;

Efga_CoordinateBlock *TimedReadArcM(MVS *layer, int32_t record, int32_t *parts, int32_t *out, Eerr_ErrorReport **err) {
  const auto start = std::chrono::steady_clock::now();
  Efga_CoordinateBlock *block = gRead(layer, record, parts, out, err);
  gReadNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  ++gReads;
  return block;
}

// ---- Data ------------------------------------------------------------------------------------

struct Query {
  Egda_BaseData *ring = nullptr; // the box, or the tolerance square about the point
  double x0, y0, x1, y1;         // its box
  double x, y;                   // the point of a point search
};

class Data {
public:
  static Data &Get() {
    static Data data;
    return data;
  }
  ~Data() { Close(); }

  // The layer of the GeoPackage with its R-tree, or of the one without.
  void Open(bool indexed = true) {
    Eerr_ErrorReport *err = nullptr;
    layer = evec_LayerOpen((indexed ? path_ : plainPath_).c_str(), 0, 0, &err);
    if (!layer || err) Fail("evec_LayerOpen");
    if (evec_GetTotalNumberArcElements(layer) != kArcs) Fail("the arc count");
    original_ = layer->functs;
    timed_ = *original_;
    gRead = original_->ReadArcM;
    timed_.ReadArcM = TimedReadArcM;
    layer->functs = &timed_;
  }
  void Close() {
    if (!layer) return;
    layer->functs = original_;
    evec_LayerClose(layer, nullptr);
    layer = nullptr;
  }
  void Remove() {
    Close();
    for (Egda_BaseData *m : arcs) evec_MatrixDelete(m, nullptr);
    for (auto *set : {&boxes, &points, &wideBoxes, &whole})
      for (Query &q : *set) evec_MatrixDelete(q.ring, nullptr);
    arcs.clear();
    boxes.clear();
    points.clear();
    wideBoxes.clear();
    whole.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The arcs of each query by a scan of every arc's box, sorted.
  const std::vector<int32_t> &Expected(Set set, int32_t q) const { return answers[set][q]; }

  std::vector<Egda_BaseData *> arcs; // feature k + 1
  std::vector<std::pair<BBox, int32_t>> boxOf;
  std::vector<Query> boxes, points, wideBoxes, whole;
  std::vector<std::vector<int32_t>> answers[4];
  MVS *layer = nullptr;

private:
  Data() {
    dir_ = taviron::bench::LayerBenchFolder(kProgram);
    path_ = dir_ + "/arcs.gpkg";
    plainPath_ = dir_ + "/unindexed.gpkg";
    MakeArcs();
    MakeQueries();
    WriteGeoPackage();
    taviron::bench::StartVectorToolkit(kProgram, dir_);
    Open();
  }

  [[noreturn]] static void Fail(const char *what) { taviron::bench::LayerBenchFail(kProgram, what); }

  void MakeArcs() {
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> start(kStep * kVertices, kWorld - kStep * kVertices), step(-kStep, kStep);
    arcs.reserve(kArcs);
    boxOf.reserve(kArcs);
    for (int32_t i = 0; i < kArcs; ++i) {
      Egda_BaseData *m = evec_MatrixCreate(2, kVertices, nullptr);
      if (!m) Fail("evec_MatrixCreate");
      const PointView v(*m);
      double x = start(engine), y = start(engine);
      BBox box(BPoint(x, y), BPoint(x, y));
      for (int32_t k = 0; k < kVertices; ++k) {
        v.Set(k, x, y);
        bg::expand(box, BPoint(x, y));
        x += step(engine);
        y += step(engine);
      }
      arcs.push_back(m);
      boxOf.emplace_back(box, i + 1);
    }
  }

  static Egda_BaseData *Ring(double x0, double y0, double x1, double y1) {
    Egda_BaseData *corners = evec_MatrixCreate(2, 2, nullptr);
    const PointView v(*corners);
    v.Set(0, x0, y0);
    v.Set(1, x1, y1);
    Egda_BaseData *ring = evec_GetPolyCoordsFromLLUR(corners, nullptr);
    evec_MatrixDelete(corners, nullptr);
    if (!ring) Fail("evec_GetPolyCoordsFromLLUR");
    return ring;
  }

  // Boxes anywhere; points on a vertex of a random arc, moved by up to the tolerance.
  void MakeQueries() {
    std::mt19937 engine(11);
    std::uniform_real_distribution<double> corner(0, kWorld - kBoxSize), near(-kTolerance, kTolerance);
    std::uniform_int_distribution<int32_t> arc(0, kArcs - 1), vertex(0, kVertices - 1);
    for (int32_t q = 0; q < kQueries; ++q) {
      const double x = corner(engine), y = corner(engine);
      boxes.push_back({Ring(x, y, x + kBoxSize, y + kBoxSize), x, y, x + kBoxSize, y + kBoxSize, 0, 0});
      const PointView v(*arcs[arc(engine)]);
      const int32_t k = vertex(engine);
      const double px = v.X(k) + near(engine), py = v.Y(k) + near(engine);
      points.push_back({Ring(px - kTolerance, py - kTolerance, px + kTolerance, py + kTolerance), px - kTolerance,
                        py - kTolerance, px + kTolerance, py + kTolerance, px, py});
    }
    std::uniform_real_distribution<double> wideCorner(0, kWorld - kWideBoxSize);
    for (int32_t q = 0; q < kOursFirst; ++q) {
      const double x = wideCorner(engine), y = wideCorner(engine);
      wideBoxes.push_back({Ring(x, y, x + kWideBoxSize, y + kWideBoxSize), x, y, x + kWideBoxSize, y + kWideBoxSize, 0, 0});
    }
    whole.push_back({Ring(0, 0, kWorld, kWorld), 0, 0, kWorld, kWorld, 0, 0});
  }

  void WriteGeoPackage() {
    for (const bool indexed : {true, false})
      taviron::bench::WriteGeoPackage(
          kProgram, indexed ? path_ : plainPath_, wkbLineString, arcs.size(),
          [&](std::size_t i, OGRGeometryH line) {
            const PointView v(*arcs[i]);
            for (int32_t k = 0; k < v.n; ++k) OGR_G_AddPoint_2D(line, v.X(k), v.Y(k));
          },
          indexed);
  }

  std::string dir_, path_, plainPath_;
  EvecFuncts *original_ = nullptr;
  EvecFuncts timed_{};
};

// ---- The three searches ----------------------------------------------------------------------

bool Meets(const Egda_BaseData *arc, const Query &q, bool point) {
  return (point ? evec_ArcPartiallyInsideConvexPolygon(arc, q.ring, nullptr)
                : evec_ArcPartiallyInsideConcavePolygon(arc, q.ring, nullptr)) == 1;
}

bool Overlaps(const BBox &box, const Query &q) {
  return box.min_corner().get<0>() <= q.x1 && box.max_corner().get<0>() >= q.x0 &&
         box.min_corner().get<1>() <= q.y1 && box.max_corner().get<1>() >= q.y0;
}

void Scan(const Data &data, const Query &q, bool point, std::vector<int32_t> &found) {
  found.clear();
  for (const auto &[box, number] : data.boxOf)
    if (Overlaps(box, q) && Meets(data.arcs[number - 1], q, point)) found.push_back(number);
}

using Tree = bgi::rtree<std::pair<BBox, int32_t>, bgi::rstar<16>>;

const Tree &TreeOf(const Data &data) {
  static const Tree tree(data.boxOf.begin(), data.boxOf.end()); // packed
  return tree;
}

void Indexed(const Data &data, const Tree &tree, const Query &q, bool point,
             std::vector<std::pair<BBox, int32_t>> &candidates, std::vector<int32_t> &found) {
  candidates.clear();
  found.clear();
  tree.query(bgi::intersects(BBox(BPoint(q.x0, q.y0), BPoint(q.x1, q.y1))), std::back_inserter(candidates));
  for (const auto &[box, number] : candidates)
    if (Meets(data.arcs[number - 1], q, point)) found.push_back(number);
  std::sort(found.begin(), found.end());
}

// Ours: the search started and read to the end; false when it reports.
bool Ours(MVS *layer, const Query &q, bool point, Egda_BaseData *buffer, std::vector<int32_t> &found) {
  found.clear();
  Eerr_ErrorReport *err = nullptr;
  layer->searchInside = 0;
  if (point) {
    evec_InitPointSearch(layer, q.x, q.y, kTolerance, &err);
  } else {
    Egda_BaseData *box = evec_MatrixCreate(2, 2, nullptr);
    const PointView v(*box);
    v.Set(0, q.x0, q.y0);
    v.Set(1, q.x1, q.y1);
    evec_InitBoxSearch(layer, box, &err);
    evec_MatrixDelete(box, nullptr);
  }
  if (err) return false;
  for (;;) {
    int32_t feature = 0, a = 0, b = 0;
    if (evec_ReadNextArc(layer, buffer, 0, &feature, &a, &b, &err) == 0) break;
    found.push_back(feature);
  }
  std::sort(found.begin(), found.end());
  return err == nullptr;
}

const std::vector<Query> &QueriesOf(const Data &data, Set set) {
  return set == kPoints ? data.points : set == kWideBoxes ? data.wideBoxes : set == kWhole ? data.whole : data.boxes;
}
const std::vector<Query> &QueriesOf(const Data &data, bool point) { return QueriesOf(data, point ? kPoints : kBoxes); }

// Every peer answer is checked against the scan once, before the timing.
void CheckPeers(Data &data) {
  const Tree &tree = TreeOf(data);
  std::vector<std::pair<BBox, int32_t>> candidates;
  std::vector<int32_t> indexed;
  for (const Set set : {kBoxes, kPoints, kWideBoxes, kWhole}) {
    const bool point = set == kPoints;
    auto &answers = data.answers[set];
    for (const Query &q : QueriesOf(data, set)) {
      answers.emplace_back();
      Scan(data, q, point, answers.back());
      Indexed(data, tree, q, point, candidates, indexed);
      if (indexed != answers.back()) {
        std::fprintf(stderr, "evec_search_bench: the rtree and the scan disagree\n");
        std::exit(1);
      }
    }
  }
}

void Counters(benchmark::State &state, int64_t reads, int64_t readNanoseconds, double seconds, int64_t hits,
              int64_t queries) {
  state.counters["arcs read/query"] = static_cast<double>(reads) / static_cast<double>(queries);
  state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(queries);
  state.counters["read share"] = seconds > 0 ? 1e-9 * static_cast<double>(readNanoseconds) / seconds : 0;
}

void OursRepeated(benchmark::State &state, bool point) {
  Data &data = Data::Get();
  Egda_BaseData *buffer = evec_MatrixCreate(2, 1, nullptr);
  std::vector<int32_t> found;
  // One search over the whole extent first, so that the cache holds the layer, then one search of
  // the set, so that the cache's tree holds it too (a cache that a search filled puts its features
  // into the tree when the next search begins): the rtree is built outside the timing as well.
  Ours(data.layer, data.whole[0], false, buffer, found);
  Ours(data.layer, QueriesOf(data, point)[0], point, buffer, found);
  int32_t q = 0;
  int64_t hits = 0, queries = 0;
  const int64_t reads0 = gReads, ns0 = gReadNanoseconds;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!Ours(data.layer, QueriesOf(data, point)[q], point, buffer, found) ||
        found != data.Expected(point ? kPoints : kBoxes, q)) {
      state.SkipWithError("our search answers other arcs");
      break;
    }
    hits += static_cast<int64_t>(found.size());
    ++queries;
    q = (q + 1) % kOursRepeated;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Counters(state, gReads - reads0, gReadNanoseconds - ns0, seconds, hits, std::max<int64_t>(queries, 1));
  evec_MatrixDelete(buffer, nullptr);
}

// The layer reopened (untimed) before each search: the GeoPackage with its R-tree, or the one
// without (`indexed` false).
void OursFirst(benchmark::State &state, Set set, bool indexed = true) {
  const bool point = set == kPoints;
  const int32_t count = static_cast<int32_t>(QueriesOf(Data::Get(), set).size());
  Data &data = Data::Get();
  Egda_BaseData *buffer = evec_MatrixCreate(2, 1, nullptr);
  std::vector<int32_t> found;
  int32_t q = 0;
  int64_t hits = 0, queries = 0, reads = 0, readNanoseconds = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    data.Close();
    data.Open(indexed);
    const int64_t reads0 = gReads, ns0 = gReadNanoseconds;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Ours(data.layer, QueriesOf(data, set)[q], point, buffer, found);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reads += gReads - reads0;
    readNanoseconds += gReadNanoseconds - ns0;
    if (!ok || found != data.Expected(set, q)) {
      state.SkipWithError("our search answers other arcs");
      break;
    }
    hits += static_cast<int64_t>(found.size());
    ++queries;
    q = (q + 1) % count;
  }
  Counters(state, reads, readNanoseconds, seconds, hits, std::max<int64_t>(queries, 1));
  evec_MatrixDelete(buffer, nullptr);
  data.Close();
  data.Open();
}

void Rtree(benchmark::State &state, bool point) {
  Data &data = Data::Get();
  const Tree &tree = TreeOf(data);
  std::vector<std::pair<BBox, int32_t>> candidates;
  std::vector<int32_t> found;
  int32_t q = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    Indexed(data, tree, QueriesOf(data, point)[q], point, candidates, found);
    hits += static_cast<int64_t>(found.size());
    q = (q + 1) % kQueries;
  }
  state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void BruteForce(benchmark::State &state, bool point) {
  Data &data = Data::Get();
  std::vector<int32_t> found;
  int32_t q = 0;
  int64_t hits = 0;
  for (auto _ : state) {
    Scan(data, QueriesOf(data, point)[q], point, found);
    hits += static_cast<int64_t>(found.size());
    q = (q + 1) % kQueries;
  }
  state.counters["hits/query"] = static_cast<double>(hits) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The rtree's packing of the boxes, for the cost of the index a first search of ours builds on the way.
void RtreeBuild(benchmark::State &state) {
  Data &data = Data::Get();
  for (auto _ : state) {
    Tree tree(data.boxOf.begin(), data.boxOf.end());
    benchmark::DoNotOptimize(tree.size());
  }
}

// Every arc read once through the plug-in, in order, on a layer opened afresh (untimed).
void PlainRead(benchmark::State &state) {
  Data &data = Data::Get();
  int64_t reads = 0, readNanoseconds = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    data.Close();
    data.Open();
    const int64_t reads0 = gReads, ns0 = gReadNanoseconds;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (int32_t record = 1; record <= kArcs; ++record) {
      int32_t parts = 0, word = 0;
      Eerr_ErrorReport *err = nullptr;
      Efga_CoordinateBlock *block = evec_ReadArcM(data.layer, record, &parts, &word, &err);
      evec_CoordBlockDelete(block, nullptr);
      if (!block || err) {
        eerr_DeleteErrorReportEx(&err);
        state.SkipWithError("the plug-in does not read an arc");
        break;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reads += gReads - reads0;
    readNanoseconds += gReadNanoseconds - ns0;
  }
  Counters(state, reads, readNanoseconds, seconds, 0, std::max<int64_t>(state.iterations(), 1));
}

void BM_OursBoxFirst(benchmark::State &state) { OursFirst(state, kBoxes); }
void BM_OursWideBoxFirst(benchmark::State &state) { OursFirst(state, kWideBoxes); }
void BM_OursWholeFirst(benchmark::State &state) { OursFirst(state, kWhole); }
void BM_OursBoxFirstUnindexed(benchmark::State &state) { OursFirst(state, kBoxes, false); }
void BM_OursPointFirstUnindexed(benchmark::State &state) { OursFirst(state, kPoints, false); }
void BM_OursBoxRepeated(benchmark::State &state) { OursRepeated(state, false); }
void BM_RtreeBox(benchmark::State &state) { Rtree(state, false); }
void BM_BruteForceBox(benchmark::State &state) { BruteForce(state, false); }
void BM_OursPointFirst(benchmark::State &state) { OursFirst(state, kPoints); }
void BM_OursPointRepeated(benchmark::State &state) { OursRepeated(state, true); }
void BM_RtreePoint(benchmark::State &state) { Rtree(state, true); }
void BM_BruteForcePoint(benchmark::State &state) { BruteForce(state, true); }
void BM_RtreeBuild(benchmark::State &state) { RtreeBuild(state); }
void BM_PlainRead(benchmark::State &state) { PlainRead(state); }

BENCHMARK(BM_OursBoxFirst)->Iterations(kOursFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursWideBoxFirst)->Iterations(kOursFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursWholeFirst)->Iterations(kOursFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursBoxFirstUnindexed)->Iterations(kOursFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursBoxRepeated)->Iterations(kOursRepeated)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RtreeBox)->Iterations(kQueries)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BruteForceBox)->Iterations(kQueries)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursPointFirst)->Iterations(kOursFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursPointFirstUnindexed)->Iterations(kOursFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursPointRepeated)->Iterations(kOursRepeated)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RtreePoint)->Iterations(kQueries)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BruteForcePoint)->Iterations(kQueries)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RtreeBuild)->Iterations(3)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Iterations(kOursFirst)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
  CheckPeers(Data::Get());
  const int rc = taviron::bench::RunWithRatios(
      argc, argv, {"rtree", "scan", "read"},
      {{"box, first", "BM_OursBoxFirst", {"BM_RtreeBox", "BM_BruteForceBox", "BM_PlainRead"}},
       {"box of 1 % of the area, first", "BM_OursWideBoxFirst", {"", "", "BM_PlainRead"}},
       {"whole extent, first", "BM_OursWholeFirst", {"", "", "BM_PlainRead"}},
       {"box, first, no R-tree", "BM_OursBoxFirstUnindexed", {"BM_RtreeBox", "BM_BruteForceBox", "BM_PlainRead"}},
       {"box, repeated", "BM_OursBoxRepeated", {"BM_RtreeBox", "BM_BruteForceBox"}},
       {"point, first", "BM_OursPointFirst", {"BM_RtreePoint", "BM_BruteForcePoint", "BM_PlainRead"}},
       {"point, first, no R-tree", "BM_OursPointFirstUnindexed", {"BM_RtreePoint", "BM_BruteForcePoint", "BM_PlainRead"}},
       {"point, repeated", "BM_OursPointRepeated", {"BM_RtreePoint", "BM_BruteForcePoint"}}},
      {"Boost.Geometry rtree / brute-force scan / one plain read through the plug-in", true});
  Data::Get().Remove();
  return rc;
}
