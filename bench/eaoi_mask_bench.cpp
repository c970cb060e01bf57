// Masks of 256 x 256 windows of a 2048 x 2048 raster layer with an attached AOI of 50 polygons
// and one raster member (eaoi_LayerAoiRender, the render history on and off), beside GDAL's
// rasteriser burning the same 50 polygons into each window (GDALRasterizeGeometries into an
// in-memory dataset whose geotransform places the window). Each iteration is one window, taken
// in turn over the layer's 64; the rate is windows per second.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include "aoi_bench_folder.h"
#include "eaoi.h"
#include "eimg.h"
#include "eint.h"

namespace {

// Times two ways of turning the same star polygons into window masks, so that their rates can be
// compared. Ring is the shared source of the polygons: Scene stores them in an area of interest in
// map coordinates, while Gdal shifts them into GDAL's pixel-corner convention. Masks takes its
// layer, area and output rectangle from the one Scene that TheScene builds on first use, and Gdal
// makes and frees its own dataset. Both step through the windows with the same arithmetic on a
// counter k, so iteration n covers the same window in each.
constexpr int kSide = 2048, kWindow = 256, kPerRow = kSide / kWindow, kPolygons = 50, kVertices = 24;

// Ring k: a star of kVertices points around a centre of a 7 x 8 lattice over the layer, in pixel
// coordinates (column, row).
std::vector<std::pair<double, double>> Ring(int k) {
  // The integer division k / 7 picks the lattice row and k % 7 the column: k = 10 gives column 3,
  // row 1, so the centre is (1024, 384). With 50 polygons the last row holds only k = 49.
  const double cx = (k % 7 + 0.5) * kSide / 7.0, cy = (k / 7 + 0.5) * kSide / 8.0;
  std::vector<std::pair<double, double>> ring;
  // The loop runs one step past kVertices so that i % kVertices returns to angle 0 and the ring
  // closes on its first point. This also needs kVertices to be even: at i = 24 the radius is again
  // the long one, whereas an odd count would end on the short radius.
  for (int i = 0; i <= kVertices; ++i) {
    // Even points lie 120 pixels out and odd ones 70, both widened by 0 to 28 with k % 5. Ring 4
    // has a long radius of 148 around row 128, so its tip reaches row -20 and the polygon crosses
    // the layer's edge.
    const double angle = 2 * M_PI * (i % kVertices) / kVertices, r = (i % 2 ? 70.0 : 120.0) + 7 * (k % 5);
    ring.emplace_back(cx + r * std::cos(angle), cy + r * std::sin(angle));
  }
  return ring;
}

// Builds a map grid whose x equals the pixel column and whose y is the negated row: the last pixel
// centre is (2047, -2047). The caller owns the result and frees it with eprj_MapInfoFree.
Eprj_MapInfo *DefaultGrid() {
  Eprj_MapInfo *map = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoUpperLeftCenterSet(map, 0, 0, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, kSide - 1, 1 - kSide, nullptr);
  eprj_MapInfoPixelSizeSet(map, 1, 1, nullptr);
  eprj_MapInfoProjectionNameSet(map, eprj_ProjectionNameUnknown(), nullptr);
  eprj_MapInfoUnitsSet(map, eprj_UnitsNameOther(), nullptr);
  return map;
}

// The layers in a folder of their own (removed at exit), the AOI attached to the target layer.
struct Scene {
  // Must stay declared before dir, which is a reference into it. As a member it is also destroyed
  // after the body of ~Scene has run, so the layer is closed before the folder goes.
  AnnotationFolder folder;
  const std::filesystem::path &dir = folder.dir;
  Eaoi_AreaOfInterest *area = nullptr;
  Eimg_Layer *layer = nullptr;
  Egda_BaseData *rect = nullptr;
  // Stays false on every early return of the constructor, and Masks checks it before touching the
  // other members.
  bool ok = false;

  Scene() {
    if (!folder.Make("eaoi_mask_bench_")) return;
    const std::string values = (dir / "values.img").string() + "(:Layer_1)";
    const std::string target = (dir / "target.img").string() + "(:Layer_1)";
    Eimg_Layer *made = eimg_LayerCreate(values.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, kSide, kSide, nullptr, nullptr, 0);
    Egda_BaseData *all = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
    if (!made || !all) return;
    // Paints patches 96 columns wide and 80 rows high with values 0 to 3. Column 100, row 170
    // gives (1 + 2) % 4 = 3.
    for (int r = 0; r < kSide; ++r)
      for (int c = 0; c < kSide; ++c) all->origin[std::ptrdiff_t(r) * all->pitch + c] = uint8_t((c / 96 + r / 80) % 4);
    eimg_LayerWrite(made, 0, 0, kSide, kSide, all, nullptr);
    eimg_LayerClose(made, nullptr);
    eimg_PixelRectDelete(all, nullptr);
    made = eimg_LayerCreate(target.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, kSide, kSide, nullptr, nullptr, 0);
    eimg_LayerClose(made, nullptr);

    Eprj_MapInfo *map = DefaultGrid();
    area = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
    for (int k = 0; k < kPolygons; ++k) {
      const auto ring = Ring(k);
      Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, int32_t(ring.size()), 1, EGDA_TYPE_F64, nullptr);
      const Egda_BaseData *part = block->parts[0];
      for (size_t j = 0; j < ring.size(); ++j) {
        auto *point = reinterpret_cast<double *>(part->origin + std::ptrdiff_t(j) * part->pitch);
        point[0] = ring[j].first;
        // Ring counts rows downwards while the grid's y falls with the row, so the sign is flipped
        // here: row 128 becomes y = -128.
        point[1] = -ring[j].second;
      }
      Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(map, nullptr, block, nullptr);
      efga_CoordBlockDelete(block, nullptr);
      if (!member || eaoi_AddAoiObject(area, member, nullptr) != 0) return;
      eaoi_AoiObjectDelete(member, nullptr);
    }
    eprj_MapInfoFree(&map);
    Egda_BaseData *table = egda_BaseDataCreate(4, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr);
    // Sets the entries for values 1 and 3 of the four-row table, matching the range 0 to 3 painted
    // into the values layer.
    reinterpret_cast<int32_t *>(table->origin)[1] = reinterpret_cast<int32_t *>(table->origin)[3] = 1;
    Eaoi_AoiObject *raster = eaoi_AoiObjectCreateRaster(values.c_str(), table, nullptr);
    egda_BaseDataDelete(table, nullptr);
    if (!raster || eaoi_AddAoiObject(area, raster, nullptr) != 0) return;
    eaoi_AoiObjectDelete(raster, nullptr);
    // The target is reopened only once the area holds all its members, and the area is then
    // attached as an option of this open layer.
    layer = eimg_LayerOpen(target.c_str(), nullptr, nullptr, 0);
    if (!layer || eimg_LayerChangeOptions(layer, nullptr, EIMG_OPTION_AOI, area, 0) != 0) return;
    rect = eimg_PixelRectCreate(kWindow, kWindow, EGDA_TYPE_U8, nullptr);
    ok = rect != nullptr;
  }
  ~Scene() {
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
    eaoi_AreaOfInterestDelete(area, nullptr);
  }
};

Scene &TheScene() {
  static Scene scene;
  return scene;
}

void Masks(benchmark::State &state) {
  Scene &scene = TheScene();
  if (!scene.ok) {
    state.SkipWithError("the scene was not made");
    return;
  }
  eaoi_SetRenderingHistory(int32_t(state.range(0)));
  int64_t k = 0, inside = 0;
  for (auto _ : state) {
    // Eight windows make a row: k = 10 gives x = 512, y = 256, and k = 64 starts again at the
    // origin. A run of 1000 iterations is thus 15 full passes and 40 more windows.
    const int x = int(k % kPerRow) * kWindow, y = int(k / kPerRow % kPerRow) * kWindow;
    ++k;
    Eerr_ErrorReport *err = nullptr;
    if (eaoi_LayerAoiRender(scene.layer, x, y, kWindow, kWindow, scene.rect, &err) != 0) {
      state.SkipWithError("eaoi_LayerAoiRender");
      break;
    }
    inside += scene.rect->origin[0];
    benchmark::DoNotOptimize(scene.rect->origin);
  }
  // The history setting is not tied to the scene, so it is put back to 1 for whatever runs next;
  // the break on a failed render passes through here too.
  eaoi_SetRenderingHistory(1);
  state.SetItemsProcessed(state.iterations());
  state.counters["windows"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Gdal(benchmark::State &state) {
  GDALAllRegister();
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName("MEM"), "", kWindow, kWindow, 1, GDT_Byte, nullptr);
  std::vector<OGRGeometryH> polygons;
  for (int k = 0; k < kPolygons; ++k) {
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    // Whole numbers in Ring mean pixel centres, but in GDAL's geotransform they mean pixel
    // corners, hence the half-pixel shift.
    for (const auto &[x, y] : Ring(k)) OGR_G_AddPoint_2D(ring, x + 0.5, y + 0.5); // pixel centres
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    // The polygon takes ownership of the ring, so destroying the polygons at the end frees the
    // rings as well.
    OGR_G_AddGeometryDirectly(polygon, ring);
    polygons.push_back(polygon);
  }
  const std::vector<int> bands(1, 1);
  const std::vector<double> burn(polygons.size(), 1.0);
  GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
  int64_t k = 0;
  for (auto _ : state) {
    const int x = int(k % kPerRow) * kWindow, y = int(k / kPerRow % kPerRow) * kWindow;
    ++k;
    // Places the window's top left corner at (x, y) with a positive row step, so Ring's downward
    // rows need no sign change here.
    double transform[6] = {double(x), 1, 0, double(y), 0, 1};
    GDALSetGeoTransform(dataset, transform);
    // The one dataset serves every window, so the burnt pixels of the previous one must be cleared
    // first; this clearing is part of the measured time.
    GDALFillRaster(band, 0, 0);
    if (GDALRasterizeGeometries(dataset, 1, bands.data(), int(polygons.size()), polygons.data(), nullptr, nullptr,
                                burn.data(), nullptr, nullptr, nullptr) != CE_None) {
      state.SkipWithError("GDALRasterizeGeometries");
      break;
    }
    benchmark::ClobberMemory();
  }
  for (OGRGeometryH polygon : polygons) OGR_G_DestroyGeometry(polygon);
  GDALClose(dataset);
  state.SetItemsProcessed(state.iterations());
  state.counters["windows"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(Masks)->Arg(1)->Arg(0)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Gdal)->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace
