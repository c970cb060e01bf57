// Filling a polygon into a byte mask: the AOI rasteriser (efga_PutPolygon) beside GDAL's
// rasteriser (GDALRasterizeGeometries into an in-memory dataset, all-touched off) and cairo's
// fill (A8, even-odd, no antialias), the same polygon into masks of the same size.
// Arguments: vertices, mask side. The rate is pixels of the mask per second.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include "eevg_bench_cairo.h"
#include "efga_rasterise.h"

namespace {

// A star-shaped ring of n vertices around the mask's centre (pixel coordinates, y down), its
// radius varying at random between a third and the whole of the half side.
std::vector<std::pair<double, double>> Ring(int n, int side) {
  std::mt19937 random(n);
  std::uniform_real_distribution<double> radius(side / 6.0, side / 2.0);
  std::vector<std::pair<double, double>> ring;
  ring.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double angle = 2 * M_PI * i / n, r = radius(random);
    ring.emplace_back(side / 2.0 + r * std::cos(angle), side / 2.0 + r * std::sin(angle));
  }
  return ring;
}

void SetRate(benchmark::State &state, int side) {
  state.counters["pixels"] =
      benchmark::Counter(static_cast<double>(side) * side * state.iterations(), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  std::vector<int32_t> points;
  for (const auto &[x, y] : Ring(n, side)) {
    points.push_back(static_cast<int32_t>(std::lround(8 * x)));
    points.push_back(static_cast<int32_t>(std::lround(8 * (side - y))));
  }
  points.push_back(points[0]);
  points.push_back(points[1]);
  const int32_t bounds[] = {0, n + 1};
  std::vector<uint8_t> bytes(static_cast<size_t>(side) * side);
  Egda_BaseData *mask = egda_BaseDataCreate(side, side, EGDA_TYPE_U8, EGDA_RASTER, bytes.data(), nullptr);
  for (auto _ : state) {
    Eerr_ErrorReport *err = nullptr;
    if (efga_PutPolygon(mask, nullptr, 1, bounds, points.data(), &err) != 1) state.SkipWithError("efga_PutPolygon");
    benchmark::DoNotOptimize(bytes.data());
  }
  egda_BaseDataDelete(mask, nullptr);
  SetRate(state, side);
}

void Gdal(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  GDALAllRegister();
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("MEM"), "", side, side, 1, GDT_Byte, nullptr);
  double transform[6] = {0, 1, 0, 0, 0, 1};
  GDALSetGeoTransform(dataset, transform);
  OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
  for (const auto &[x, y] : Ring(n, side)) OGR_G_AddPoint_2D(ring, x, y);
  OGR_G_CloseRings(ring);
  OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
  OGR_G_AddGeometryDirectly(polygon, ring);
  int band = 1;
  double burn = 1;
  for (auto _ : state) {
    if (GDALRasterizeGeometries(dataset, 1, &band, 1, &polygon, nullptr, nullptr, &burn, nullptr, nullptr, nullptr) !=
        CE_None)
      state.SkipWithError("GDALRasterizeGeometries");
  }
  OGR_G_DestroyGeometry(polygon);
  GDALClose(dataset);
  SetRate(state, side);
}

void Cairo(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  const taviron::bench::CairoTarget t(CAIRO_FORMAT_A8, side, side, CAIRO_ANTIALIAS_NONE);
  cairo_t *cr = t.cr;
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  const auto ring = Ring(n, side);
  for (auto _ : state) {
    cairo_new_path(cr);
    cairo_move_to(cr, ring[0].first, ring[0].second);
    for (size_t i = 1; i < ring.size(); ++i) cairo_line_to(cr, ring[i].first, ring[i].second);
    cairo_close_path(cr);
    cairo_fill(cr);
    t.Keep();
  }
  SetRate(state, side);
}

void Sizes(benchmark::internal::Benchmark *b) {
  for (int side : {512, 4096})
    for (int n : {100, 10000, 100000}) b->Args({n, side});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Ours)->Apply(Sizes);
BENCHMARK(Gdal)->Apply(Sizes);
BENCHMARK(Cairo)->Apply(Sizes);

} // namespace
