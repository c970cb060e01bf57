// The grid/tick engine's hot paths: clipping a polyline of 10000 points to a concave polygon of
// 1000 vertices, beside Boost.Geometry's intersection of the same linestring with the same
// polygon, and drawing a grid of 400 full lines against a turned neat line. A table of ratios
// ours / Boost ends the output.
#include <benchmark/benchmark.h>

#include <boost/geometry/geometry.hpp>

#include <cmath>
#include <random>
#include <vector>

#include "eevg_bench_report.h"
#include "egda_points.h"
#include "egrt.h"

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, false, true>; // counter-clockwise, closed
using BLine = bg::model::linestring<BPoint>;
using BLines = bg::model::multi_linestring<BLine>;

constexpr int kPolygonVertices = 1000;
constexpr int kLinePoints = 10000;

Egda_BaseData *Matrix(const std::vector<double> &xy) {
  const auto n = static_cast<int32_t>(xy.size() / 2);
  Egda_BaseData *m = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  const taviron::lower::PointView view(*m);
  for (int32_t j = 0; j < n; ++j) view.Set(j, xy[2 * j], xy[2 * j + 1]);
  return m;
}

// A concave star of 1000 vertices, counter-clockwise (not closed).
std::vector<double> Star() {
  std::vector<double> xy;
  for (int i = 0; i < kPolygonVertices; ++i) {
    const double angle = 2 * M_PI * i / kPolygonVertices;
    const double radius = i % 2 ? 60.0 : 100.0;
    xy.push_back(radius * std::cos(angle));
    xy.push_back(radius * std::sin(angle));
  }
  return xy;
}

// A wandering line of 10000 points over the star and beyond it.
std::vector<double> Wander() {
  std::mt19937 engine(7);
  std::uniform_real_distribution<double> step(-4, 4);
  std::vector<double> xy;
  double x = -110, y = 0;
  for (int i = 0; i < kLinePoints; ++i) {
    x += 0.022 + step(engine) * 0.5;
    y = std::clamp(y + step(engine), -110.0, 110.0);
    xy.push_back(x);
    xy.push_back(y);
    if (x > 110) x = -110;
  }
  return xy;
}

void BM_Clip_Egrt(benchmark::State &state) {
  Egda_BaseData *polygon = Matrix(Star());
  Egda_BaseData *line = Matrix(Wander());
  int32_t parts = 0;
  for (auto _ : state) {
    Efga_CoordinateBlock *clipped = egrt_ClipPolylineToPolygon(line, polygon, 1e-9, nullptr);
    parts = clipped ? clipped->count : 0;
    efga_CoordBlockDelete(clipped, nullptr);
  }
  state.counters["parts"] = parts;
  state.SetItemsProcessed(state.iterations() * kLinePoints);
  egda_BaseDataDelete(line, nullptr);
  egda_BaseDataDelete(polygon, nullptr);
}
BENCHMARK(BM_Clip_Egrt)->Unit(benchmark::kMillisecond);

void BM_Clip_Boost(benchmark::State &state) {
  BPolygon polygon;
  const std::vector<double> star = Star();
  for (std::size_t j = 0; j < star.size(); j += 2) bg::append(polygon.outer(), BPoint(star[j], star[j + 1]));
  bg::append(polygon.outer(), BPoint(star[0], star[1]));
  BLine line;
  const std::vector<double> wander = Wander();
  for (std::size_t j = 0; j < wander.size(); j += 2) line.emplace_back(wander[j], wander[j + 1]);
  std::size_t parts = 0;
  for (auto _ : state) {
    BLines clipped;
    bg::intersection(line, polygon, clipped);
    parts = clipped.size();
    benchmark::DoNotOptimize(clipped.data());
  }
  state.counters["parts"] = static_cast<double>(parts);
  state.SetItemsProcessed(state.iterations() * kLinePoints);
}
BENCHMARK(BM_Clip_Boost)->Unit(benchmark::kMillisecond);

// A grid of 200 lines each way, every 5 map units, over a frame of 1000 map units turned by 30
// degrees on paper (a tenth of the map's size).
void BM_GridRender_Egrt(benchmark::State &state) {
  const double angle = M_PI / 6, c = std::cos(angle) * 0.1, s = std::sin(angle) * 0.1;
  _exfr_XForm *toPaper = exfr_XFormCreateUsingCoeffs(c, -s, 50, s, c, 0, nullptr);
  _exfr_XForm *toMap = exfr_XFormInvert(toPaper, nullptr, nullptr);
  const double corners[4][2] = {{0, 1000}, {0, 0}, {1000, 0}, {1000, 1000}};
  Efga_CoordinateBlock *frame = efga_CoordBlockPtrCreate(4, nullptr);
  for (int k = 0; k < 4; ++k) {
    frame->parts[k] = Matrix({corners[k][0], corners[k][1], corners[(k + 1) % 4][0], corners[(k + 1) % 4][1]});
    exfr_Transform(toPaper, frame->parts[k], frame->parts[k], nullptr);
  }
  Egrt_Info *info = egrt_InfoSet(nullptr, nullptr, EGRT_INFO_DRAWNEATLINE, 1, EGRT_INFO_NEATLINEOFFSET, 1.0, 0);
  for (int32_t axis = 0; axis < 2; ++axis)
    egrt_AxisSet(info, axis, nullptr, EGRT_AXIS_FULLGRID, 1, EGRT_AXIS_REGULARVALUES, 200, 2.5, 5.0,
                 static_cast<const char *>(nullptr), 0);
  int32_t items = 0;
  for (auto _ : state) {
    Edlm_List *labels = nullptr;
    Edlm_List *lines = egrt_GridTicsRender(frame, toPaper, toMap, info, 0.01, &labels, nullptr);
    items = edlm_CountList(lines, nullptr);
    egrt_GridTicsFree(lines, nullptr);
    egrt_LabelsFree(labels, nullptr);
  }
  state.counters["items"] = items;
  egrt_InfoFree(info, nullptr);
  efga_CoordBlockDelete(frame, nullptr);
  exfr_XFormFree(&toPaper, nullptr);
  exfr_XFormFree(&toMap, nullptr);
}
BENCHMARK(BM_GridRender_Egrt)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  return taviron::bench::RunWithRatios(argc, argv, {"boost"},
                                       {{"clip to polygon", "BM_Clip_Egrt", {"BM_Clip_Boost"}}},
                                       {"Boost.Geometry", true});
}
