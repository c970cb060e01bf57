// Tracing a region with holes into a polygon: a 2000 x 2000 image of one region holding 1,000
// square holes of 3 x 3 pixels, traced with its holes (ertv_RasterToVector, offset 0, from an
// image file) beside GDAL's GDALPolygonize of the same pixels in an in-memory dataset (which
// also makes the holes' own polygons). The rate is image pixels per second.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "ertv.h"

namespace {

constexpr int kSide = 2000, kHoles = 1000;

// The region's pixels: 1, with the holes 0 on a grid of 32 x 32 places (the first 1,000 used).
std::vector<uint8_t> Pixels() {
  std::vector<uint8_t> pixels(size_t(kSide) * kSide, 1);
  for (int h = 0; h < kHoles; ++h) {
    const int x = 20 + (h % 32) * 61, y = 20 + (h / 32) * 61;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) pixels[size_t(y + r) * kSide + x + c] = 0;
  }
  return pixels;
}

struct Files {
  std::string folder, image;
  Files() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ertv_bench_XXXXXX";
    folder = mkdtemp(pattern.data()) ? pattern : "/tmp";
    image = folder + "/holes.img";
    Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
    Eimg_Layer *layer = eimg_LayerCreate((image + "(:Layer_1)").c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, kSide, kSide,
                                         toolkit, nullptr, 0);
    std::vector<uint8_t> pixels = Pixels();
    Egda_BaseData *rect = egda_BaseDataCreate(kSide, kSide, EGDA_TYPE_U8, EGDA_RASTER, pixels.data(), nullptr);
    eimg_LayerWrite(layer, 0, 0, kSide, kSide, rect, nullptr);
    egda_BaseDataDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
  ~Files() {
    eimg_FileDestroy(image.c_str(), nullptr);
    rmdir(folder.c_str());
  }
};

void SetRate(benchmark::State &state) {
  state.counters["pixels"] = benchmark::Counter(double(kSide) * kSide * state.iterations(), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State &state) {
  static const Files files;
  Eimg_Layer *layer = eimg_LayerOpen((files.image + "(:Layer_1)").c_str(), nullptr, nullptr, 0);
  const int32_t start[2] = {0, 0};
  for (auto _ : state) {
    Eerr_ErrorReport *err = nullptr;
    Efga_CoordinateBlock *block = ertv_RasterToVector(layer, 1, start, 1, 0, 0, nullptr, nullptr, nullptr, &err);
    if (!block || block->count != kHoles + 1) state.SkipWithError("ertv_RasterToVector");
    efga_CoordBlockDelete(block, nullptr);
  }
  eimg_LayerClose(layer, nullptr);
  SetRate(state);
}

void Gdal(benchmark::State &state) {
  GDALAllRegister();
  std::vector<uint8_t> pixels = Pixels();
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("MEM"), "", kSide, kSide, 1, GDT_Byte, nullptr);
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  if (GDALRasterIO(band, GF_Write, 0, 0, kSide, kSide, pixels.data(), kSide, kSide, GDT_Byte, 0, 0) != CE_None)
    state.SkipWithError("GDALRasterIO");
  OGRSFDriverH driver = OGRGetDriverByName("Memory");
  for (auto _ : state) {
    OGRDataSourceH source = OGR_Dr_CreateDataSource(driver, "out", nullptr);
    OGRLayerH layer = OGR_DS_CreateLayer(source, "polygons", nullptr, wkbPolygon, nullptr);
    OGRFieldDefnH field = OGR_Fld_Create("value", OFTInteger);
    OGR_L_CreateField(layer, field, 0);
    OGR_Fld_Destroy(field);
    if (GDALPolygonize(band, nullptr, layer, 0, nullptr, nullptr, nullptr) != CE_None)
      state.SkipWithError("GDALPolygonize");
    OGR_DS_Destroy(source);
  }
  GDALClose(dataset);
  SetRate(state);
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Gdal)->Unit(benchmark::kMillisecond);

} // namespace
