// The hot geometry paths against Boost.Geometry on the same data, in one program:
// point-in-polygon (a million points against a 1000-vertex polygon), segment intersection (all
// pairs of 1000 segments), weeding and generalising a noisy line of 100000 vertices, and
// densifying. Each pair of benchmarks reports the same counters, so the times compare directly,
// and a table of ratios ours / Boost ends the output (CPU times; run with
// --benchmark_repetitions=N --benchmark_enable_random_interleaving=true for medians of
// interleaved runs).
#include <benchmark/benchmark.h>

#include <boost/geometry/geometry.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "eevg_bench_report.h"
#include "evec.h"

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, true, true>; // clockwise, closed
using BSegment = bg::model::segment<BPoint>;
using BLine = bg::model::linestring<BPoint>;

// Packs x, y pairs into a 2 x N matrix that the caller deletes. The values must come in pairs: the
// column count is size / 2, while the copy takes the whole vector.
Egda_BaseData *Matrix(const std::vector<double> &xy) {
  const auto n = static_cast<int32_t>(xy.size() / 2);
  Egda_BaseData *m = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  std::copy(xy.begin(), xy.end(), reinterpret_cast<double *>(m->origin));
  return m;
}

// The condition j + 1 < size keeps both reads inside the vector, and an empty vector gives an
// empty line.
BLine Line(const std::vector<double> &xy) {
  BLine line;
  for (std::size_t j = 0; j + 1 < xy.size(); j += 2) line.emplace_back(xy[j], xy[j + 1]);
  return line;
}

// ---- Point in polygon ---------------------------------------------------------------------------

constexpr int kPolygonVertices = 1000;
constexpr int kQueryPoints = 1000000;

// A concave star of 1000 vertices, clockwise with y up, and the first vertex repeated at the end.
std::vector<double> Star() {
  std::vector<double> xy;
  for (int i = 0; i < kPolygonVertices; ++i) {
    // The minus sign makes the angle fall as i grows, which is what turns the ring clockwise, the
    // order BPolygon is declared with.
    const double angle = -2 * M_PI * i / kPolygonVertices;
    // Even vertices lie on radius 100 and odd ones on 60, so the outline dips inward between
    // neighbouring tips.
    const double radius = i % 2 ? 60.0 : 100.0;
    xy.push_back(radius * std::cos(angle));
    xy.push_back(radius * std::sin(angle));
  }
  // The closing vertex is an exact copy rather than a computed one, since the sine of a full turn
  // would be off by rounding. The ring so has 1001 points.
  xy.push_back(xy[0]);
  xy.push_back(xy[1]);
  return xy;
}

// The fixed seed gives both benchmarks the same points, without which their counters could not be
// compared. Coordinates run from -110 to 110, past the star's radius of 100, so some points miss
// even its bounding box.
std::vector<Evec_Coord> QueryPoints() {
  std::mt19937 engine(42);
  std::uniform_real_distribution<double> coordinate(-110, 110);
  std::vector<Evec_Coord> points(kQueryPoints);
  for (Evec_Coord &p : points) p = {coordinate(engine), coordinate(engine)};
  return points;
}

void BM_PointInPolygon_Evec(benchmark::State &state) {
  Egda_BaseData *polygon = Matrix(Star());
  const std::vector<Evec_Coord> points = QueryPoints();
  int64_t inside = 0;
  for (auto _ : state) {
    // Reset in each pass, so the counter reports the points of one pass and does not grow with the
    // number of iterations.
    inside = 0;
    for (const Evec_Coord &p : points) inside += evec_CoordInsideConcavePolygon(&p, polygon, nullptr);
    benchmark::DoNotOptimize(inside);
  }
  state.counters["inside"] = static_cast<double>(inside);
  state.SetItemsProcessed(state.iterations() * kQueryPoints);
  egda_BaseDataDelete(polygon, nullptr);
}
BENCHMARK(BM_PointInPolygon_Evec)->Unit(benchmark::kMillisecond);

void BM_PointInPolygon_Boost(benchmark::State &state) {
  const std::vector<double> xy = Star();
  BPolygon polygon;
  // Takes the vertices in Star's order with the repeated first one, which matches the clockwise,
  // closed ring type, so no bg::correct call is needed.
  for (std::size_t j = 0; j < xy.size(); j += 2) polygon.outer().emplace_back(xy[j], xy[j + 1]);
  const std::vector<Evec_Coord> points = QueryPoints();
  int64_t inside = 0;
  for (auto _ : state) {
    inside = 0;
    // bg::within is false for a point exactly on the boundary.
    for (const Evec_Coord &p : points) inside += bg::within(BPoint(p.x, p.y), polygon) ? 1 : 0;
    benchmark::DoNotOptimize(inside);
  }
  state.counters["inside"] = static_cast<double>(inside);
  state.SetItemsProcessed(state.iterations() * kQueryPoints);
}
BENCHMARK(BM_PointInPolygon_Boost)->Unit(benchmark::kMillisecond);

// ---- Segment intersection -----------------------------------------------------------------------

constexpr int kSegments = 1000;

// Segment i takes the four values from 4 * i on, as x1, y1, x2, y2. Both benchmarks cut the vector
// in this way, and the fixed seed makes them work on the same segments.
std::vector<double> RandomSegments() {
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> coordinate(0, 100);
  std::vector<double> xy(4 * kSegments);
  for (double &v : xy) v = coordinate(engine);
  return xy;
}

void BM_SegmentIntersection_Evec(benchmark::State &state) {
  const std::vector<double> xy = RandomSegments();
  std::vector<Egda_BaseData *> segments;
  // Each segment becomes its own 2 x 2 matrix, built ahead of the timed loop and deleted after it.
  for (int i = 0; i < kSegments; ++i)
    segments.push_back(Matrix({xy.begin() + 4 * i, xy.begin() + 4 * i + 4}));
  int64_t crossings = 0;
  for (auto _ : state) {
    crossings = 0;
    for (Egda_BaseData *a : segments)
      for (Egda_BaseData *b : segments) {
        Evec_Coord at;
        // Result 5 is the one counted as a crossing; the comparison adds 1 or 0. The two loops
        // visit ordered pairs, so a crossing of two different segments is tested from both sides,
        // and each pass makes 1000 * 1000 calls.
        crossings += evec_IntersectSegments(a, b, &at, nullptr) == 5;
      }
    benchmark::DoNotOptimize(crossings);
  }
  state.counters["crossings"] = static_cast<double>(crossings);
  state.SetItemsProcessed(state.iterations() * kSegments * kSegments);
  for (Egda_BaseData *s : segments) egda_BaseDataDelete(s, nullptr);
}
BENCHMARK(BM_SegmentIntersection_Evec)->Unit(benchmark::kMillisecond);

void BM_SegmentIntersection_Boost(benchmark::State &state) {
  const std::vector<double> xy = RandomSegments();
  std::vector<BSegment> segments;
  for (int i = 0; i < kSegments; ++i)
    segments.emplace_back(BPoint(xy[4 * i], xy[4 * i + 1]), BPoint(xy[4 * i + 2], xy[4 * i + 3]));
  int64_t crossings = 0;
  for (auto _ : state) {
    crossings = 0;
    for (const BSegment &a : segments)
      for (const BSegment &b : segments) crossings += bg::intersects(a, b) ? 1 : 0;
    benchmark::DoNotOptimize(crossings);
  }
  // Boost counts a segment against itself (and collinear overlaps), which evec classes as 0.
  state.counters["crossings"] = static_cast<double>(crossings);
  state.SetItemsProcessed(state.iterations() * kSegments * kSegments);
}
BENCHMARK(BM_SegmentIntersection_Boost)->Unit(benchmark::kMillisecond);

// ---- Weeding and generalising -------------------------------------------------------------------

constexpr int kLineVertices = 100000;

// A wavy line with noise: 100000 vertices 0.1 apart along x.
std::vector<double> NoisyLine() {
  std::mt19937 engine(3);
  std::normal_distribution<double> noise(0, 0.05);
  std::vector<double> xy;
  for (int j = 0; j < kLineVertices; ++j) {
    const double x = 0.1 * j;
    // The noise has a deviation of 0.05 against a spacing of 0.1, so x can step backwards between
    // neighbours: the line is not monotonic in x.
    xy.push_back(x + noise(engine));
    // The wave has amplitude 20 and a period of 50 * 2 pi, about 314 units, so the 10000 units of
    // the line hold about 32 waves.
    xy.push_back(20 * std::sin(x / 50) + noise(engine));
  }
  return xy;
}

// One tolerance for weeding, generalising and Boost's simplify; the kept counts of the last two
// mean little beside each other if it differs.
constexpr double kWeedTolerance = 0.5;

// An operation of a layer on a line giving a new line, run over the line: the vertices of the
// line it gives (counter `given`), per vertex of the line.
void RunArcOperation(benchmark::State &state, Egda_BaseData *(*operation)(MVS *, const Egda_BaseData *, Eerr_ErrorReport **),
                     MVS layer, const std::vector<double> &xy, const char *given) {
  Egda_BaseData *line = Matrix(xy);
  int32_t count = 0;
  for (auto _ : state) {
    // The layer was passed by value, so the operation works on this function's own copy. Each
    // result is a new matrix, and deleting it in the loop puts its release into the time, as the
    // end of scope does for Boost's result line.
    Egda_BaseData *result = operation(&layer, line, nullptr);
    count = result->columns;
    egda_BaseDataDelete(result, nullptr);
  }
  state.counters[given] = count;
  // The rate counts vertices read, not vertices produced, so it stays comparable between
  // operations that drop points and ones that add them.
  state.SetItemsProcessed(state.iterations() * line->columns);
  egda_BaseDataDelete(line, nullptr);
}

void BM_Weed_Evec(benchmark::State &state) {
  // Value initialisation clears the whole layer, and the weed tolerance is then the one setting
  // that differs from zero.
  MVS layer{};
  layer.weed = kWeedTolerance;
  RunArcOperation(state, evec_WeedArc, layer, NoisyLine(), "kept");
}
BENCHMARK(BM_Weed_Evec)->Unit(benchmark::kMillisecond);

void BM_Generalize_Evec(benchmark::State &state) {
  MVS layer{};
  layer.weed = kWeedTolerance;
  RunArcOperation(state, evec_GeneralizeArc, layer, NoisyLine(), "kept");
}
BENCHMARK(BM_Generalize_Evec)->Unit(benchmark::kMillisecond);

// The same over Boost.Geometry's line: operation(line, result).
template <class Operation>
void RunBoostLineOperation(benchmark::State &state, Operation operation, const std::vector<double> &xy,
                           const char *given) {
  // The conversion to Boost's line happens before the loop and is not timed.
  const BLine line = Line(xy);
  std::size_t count = 0;
  for (auto _ : state) {
    BLine result;
    operation(line, result);
    count = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters[given] = static_cast<double>(count);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_Simplify_Boost(benchmark::State &state) {
  RunBoostLineOperation(state, [](const BLine &line, BLine &out) { bg::simplify(line, out, kWeedTolerance); },
                        NoisyLine(), "kept");
}
BENCHMARK(BM_Simplify_Boost)->Unit(benchmark::kMillisecond);

// ---- Densifying ---------------------------------------------------------------------------------

constexpr double kGrain = 0.5;

// 10000 vertices, segments of 0.1 to 5 units.
std::vector<double> CoarseLine() {
  std::mt19937 engine(5);
  // Segment lengths are uniform from 0.1 to 5, 2.55 on average. With a grain of 0.5 the longest is
  // cut into about 10 pieces, while those under 0.5 need no cut.
  std::uniform_real_distribution<double> step(0.1, 5), turn(-0.5, 0.5);
  std::vector<double> xy{0, 0};
  double heading = 0;
  for (int j = 1; j < 10000; ++j) {
    heading += turn(engine);
    const double s = step(engine);
    // The same index expression reads the previous x here and the previous y in the next push,
    // because this push makes the vector one longer. From {0, 0} the size is 2 and index 0 is x;
    // after the push it is 3 and index 1 is y. The order of the two pushes matters for that
    // reason.
    xy.push_back(xy[xy.size() - 2] + s * std::cos(heading));
    xy.push_back(xy[xy.size() - 2] + s * std::sin(heading));
  }
  return xy;
}

void BM_Densify_Evec(benchmark::State &state) {
  MVS layer{};
  layer.grain = kGrain;
  RunArcOperation(state, evec_DensifyArc, layer, CoarseLine(), "points");
}
BENCHMARK(BM_Densify_Evec)->Unit(benchmark::kMillisecond);

void BM_Densify_Boost(benchmark::State &state) {
  RunBoostLineOperation(state, [](const BLine &line, BLine &out) { bg::densify(line, out, kGrain); }, CoarseLine(),
                        "points");
}
BENCHMARK(BM_Densify_Boost)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  // The strings repeat the names of the registered benchmark functions, so renaming a function
  // needs the same change here. Generalising is paired with Boost's simplify; BM_Weed_Evec runs as
  // well but has no row, as there is no Boost benchmark of weeding.
  return taviron::bench::RunWithRatios(
      argc, argv, {"boost"},
      {{"point in polygon", "BM_PointInPolygon_Evec", {"BM_PointInPolygon_Boost"}},
       {"segment pairs", "BM_SegmentIntersection_Evec", {"BM_SegmentIntersection_Boost"}},
       {"generalise", "BM_Generalize_Evec", {"BM_Simplify_Boost"}},
       {"densify", "BM_Densify_Evec", {"BM_Densify_Boost"}}},
      {"Boost.Geometry", true});
}
