// Burning polygons with values into a raster window: 10,000 small polygons, each with its own
// value, into an 8192 x 8192 signed 32-bit window, by eren_RenderCoordBlock (window pixel
// coordinates) beside GDAL's rasteriser with burn values (GDALRasterizeGeometries into an
// in-memory dataset of Int32, one burn value per geometry). The rate is polygons per second.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include "efga.h"
#include "eren.h"

namespace {

constexpr int kSide = 8192, kPolygons = 10000;

// Rings of 6 to 12 vertices around random centres, radii 8 to 60 pixels (pixel centres at whole
// numbers), with their values.
struct Scene {
  std::vector<std::vector<std::pair<double, double>>> rings;
  std::vector<double> values;
  Scene() {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> at(0, kSide), radius(8, 60), wobble(0.6, 1.0);
    std::uniform_int_distribution<int> corners(6, 12);
    for (int i = 0; i < kPolygons; ++i) {
      const double cx = at(random), cy = at(random), r = radius(random);
      const int n = corners(random);
      std::vector<std::pair<double, double>> ring;
      for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n, s = r * wobble(random);
        ring.emplace_back(cx + s * std::cos(a), cy + s * std::sin(a));
      }
      rings.push_back(std::move(ring));
      values.push_back(1 + i % 250);
    }
  }
};
const Scene &TheScene() {
  static const Scene scene;
  return scene;
}

void SetRate(benchmark::State &state) {
  state.counters["polygons"] = benchmark::Counter(double(kPolygons) * state.iterations(), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State &state) {
  const Scene &scene = TheScene();
  std::vector<Efga_CoordinateBlock *> blocks;
  for (const auto &ring : scene.rings) {
    Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, int32_t(ring.size()), 1, EGDA_TYPE_F64, nullptr);
    for (size_t k = 0; k < ring.size(); ++k) {
      auto *p = reinterpret_cast<double *>(block->parts[0]->origin + k * block->parts[0]->pitch);
      p[0] = ring[k].first, p[1] = ring[k].second;
    }
    blocks.push_back(block);
  }
  Egda_BaseData *window = egda_BaseDataCreate(kSide, kSide, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      Eerr_ErrorReport *err = nullptr;
      if (eren_RenderCoordBlock(EREN_POLYGON, blocks[i], scene.values[i], window, &err) != 0)
        state.SkipWithError("eren_RenderCoordBlock");
    }
    benchmark::DoNotOptimize(window->origin);
  }
  for (Efga_CoordinateBlock *block : blocks) efga_CoordBlockDelete(block, nullptr);
  egda_BaseDataDelete(window, nullptr);
  SetRate(state);
}

void Gdal(benchmark::State &state) {
  const Scene &scene = TheScene();
  GDALAllRegister();
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("MEM"), "", kSide, kSide, 1, GDT_Int32, nullptr);
  // Pixel (column, row) has its centre at (column + 0.5, row + 0.5) in GDAL's grid.
  double transform[6] = {-0.5, 1, 0, -0.5, 0, 1};
  GDALSetGeoTransform(dataset, transform);
  std::vector<OGRGeometryH> polygons;
  for (const auto &ring : scene.rings) {
    OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
    for (const auto &[x, y] : ring) OGR_G_AddPoint_2D(r, x, y);
    OGR_G_CloseRings(r);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, r);
    polygons.push_back(polygon);
  }
  int band = 1;
  for (auto _ : state) {
    if (GDALRasterizeGeometries(dataset, 1, &band, int(polygons.size()), polygons.data(), nullptr, nullptr,
                                scene.values.data(), nullptr, nullptr, nullptr) != CE_None)
      state.SkipWithError("GDALRasterizeGeometries");
  }
  for (OGRGeometryH polygon : polygons) OGR_G_DestroyGeometry(polygon);
  GDALClose(dataset);
  SetRate(state);
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Gdal)->Unit(benchmark::kMillisecond);

} // namespace
