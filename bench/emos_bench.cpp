// Four images of 4096 x 4096 pixels of three u8 bands in a 2 x 2 arrangement overlapping by 10 %
// (410 pixels), mosaicked into a new file by overlay, average and feathering, each without and
// with whole-area contrast matching (the images read through their contrast tables), beside
// GDAL's warp call putting the same four images (GeoTIFF files of the same pixels) into one
// GeoTIFF output, nearest neighbour, no blending. Each iteration is one whole mosaic; the rate is
// output pixels (of three bands) per second.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_utils.h>

#include "aoi_bench_folder.h"
#include "eimg.h"
#include "eint.h"
#include "emos.h"

namespace {

// With these numbers kStep is 4096 - 410 = 3686 and kSide is 4096 + 3686 = 7782, the width and
// height in pixels of the whole 2 x 2 mosaic.
constexpr int kTile = 4096, kOverlap = 410, kStep = kTile - kOverlap, kSide = kTile + kStep, kBands = 3;

// Map coordinates of the centre of tile n's upper left pixel, one unit per pixel with y growing
// upwards. Tiles 0 and 1 form the upper row at y 7781, tiles 2 and 3 the lower at y 4095, so the
// last row of the lower tiles has its centre at y 0.
double UpperLeftX(int n) { return (n % 2) * kStep; }
double UpperLeftY(int n) { return kSide - 1 - (n / 2) * kStep; }
// The landscape of tile n at its pixel (column, row), its own gain and offset applied.
uint8_t Value(int n, int band, int column, int row) {
  static const double gain[4] = {1.0, 0.7, 1.2, 0.85}, offset[4] = {0, 30, -10, 20};
  // The pattern depends on the map position alone, so overlapping tiles see the same ground:
  // column 3686 of tile 0 and column 0 of tile 1 both give x = 3686. Only gain and offset then set
  // them apart, which gives the contrast matching something to even out: v = 200 becomes 200 in
  // tile 0 but 0.7 * 200 + 30 = 170 in tile 1.
  const int x = int(UpperLeftX(n)) + column, y = int(UpperLeftY(n)) - row;
  const double v = 60 + 40 * band + ((x / 97 + y / 89) % 5) * 20 + (x * 7 + y * 13) % 11;
  // The clamp is reached: in band 2, v can be 60 + 80 + 80 + 10 = 230, which tile 2 turns into 1.2
  // * 230 - 10 = 266, stored as 255.
  return uint8_t(std::clamp(gain[n] * v + offset[n], 0.0, 255.0));
}

// Writes the four tiles twice, as .img files and as GeoTIFFs, and keeps the .img stacks open for
// all the benchmarks. The constructor returns early on failure and leaves ok false, so callers
// must test ok before they use images, boxes or tiffs. The member folder must stay declared before
// dir, which refers into it.
struct Scene {
  AnnotationFolder folder;
  const std::filesystem::path &dir = folder.dir;
  Eimg_LayerStackArrayStructure *images = nullptr;
  Emos_BboxStackStruc *boxes = nullptr;
  std::vector<std::string> tiffs;
  bool ok = false;

  Scene() {
    if (!folder.Make("emos_bench_")) return;
    GDALAllRegister();
    images = eimg_LayerStackArrayStructureCreate(4, nullptr);
    Egda_BaseData *rect = eimg_PixelRectCreate(kTile, kTile, EGDA_TYPE_U8, nullptr);
    std::vector<uint8_t> band(std::size_t(kTile) * kTile);
    for (int n = 0; n < 4; ++n) {
      const std::string file = (dir / ("tile" + std::to_string(n) + ".img")).string();
      Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), kBands, nullptr);
      Eimg_LayerStack *stack =
          eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, kTile, kTile, nullptr, nullptr, 0);
      tiffs.push_back((dir / ("tile" + std::to_string(n) + ".tif")).string());
      const char *tiled[] = {"TILED=YES", nullptr};
      GDALDatasetH tiff = GDALCreate(GDALGetDriverByName("GTiff"), tiffs.back().c_str(), kTile, kTile, kBands,
                                     GDT_Byte, const_cast<char **>(tiled));
      // GDAL's transform starts at the outer corner of the first pixel, half a pixel left of and
      // above its centre, while the map info below takes the centres themselves. Both describe the
      // same placement.
      double transform[6] = {UpperLeftX(n) - 0.5, 1, 0, UpperLeftY(n) + 0.5, 0, -1};
      GDALSetGeoTransform(tiff, transform);
      Eprj_MapInfo *map = eprj_MapInfoCreate(nullptr);
      eprj_MapInfoUpperLeftCenterSet(map, UpperLeftX(n), UpperLeftY(n), nullptr);
      eprj_MapInfoLowerRightCenterSet(map, UpperLeftX(n) + kTile - 1, UpperLeftY(n) - kTile + 1, nullptr);
      eprj_MapInfoPixelSizeSet(map, 1, 1, nullptr);
      eprj_MapInfoProjectionNameSet(map, "UTM", nullptr);
      eprj_MapInfoUnitsSet(map, "meters", nullptr);
      for (int b = 0; stack && tiff && b < kBands; ++b) {
        // One pass fills both buffers with the same value, so the two libraries read equal pixels.
        // The rect is stepped by its own pitch, whereas band is packed with kTile bytes to a row,
        // as the zero spacings passed to GDALRasterIO mean.
        for (int r = 0; r < kTile; ++r)
          for (int c = 0; c < kTile; ++c)
            band[std::size_t(r) * kTile + c] = rect->origin[std::ptrdiff_t(r) * rect->pitch + c] =
                Value(n, b, c, r);
        eimg_LayerWrite(stack->layers[b], 0, 0, kTile, kTile, rect, nullptr);
        eimg_MapInfoWrite(stack->layers[b], map, nullptr);
        if (GDALRasterIO(GDALGetRasterBand(tiff, b + 1), GF_Write, 0, 0, kTile, kTile, band.data(), kTile,
                         kTile, GDT_Byte, 0, 0) != CE_None)
          return;
      }
      eprj_MapInfoFree(&map);
      if (tiff) GDALClose(tiff);
      // Tested only after the map info and the dataset are released; if either creation failed,
      // the band loop above did not run.
      if (!stack || !tiff) return;
      eimg_LayerStackChangeOptions(stack, nullptr, EIMG_OPTION_STATISTICS, 0);
      eimg_LayerStackClose(stack, nullptr);
      // The stack just written is closed first and opened again by the same names, which therefore
      // have to live until after this call.
      images->stacks[n] = eimg_LayerStackOpen(names, nullptr, nullptr, 0);
      eimg_LayerNameStackDelete(names, nullptr);
      if (!images->stacks[n]) return;
    }
    eimg_PixelRectDelete(rect, nullptr);
    boxes = emos_BboxStackCreate(4, 1, nullptr);
    egda_BaseDataDelete(emos_SetUp(images, 0, boxes, nullptr, nullptr), nullptr);
    ok = boxes != nullptr;
  }
  // The body runs before the member folder is destroyed, so the image stacks are closed first. The
  // test of images covers a constructor that returned before creating it.
  ~Scene() {
    emos_BboxStackDelete(boxes, nullptr);
    for (int n = 0; images && n < 4; ++n) eimg_LayerStackClose(images->stacks[n], nullptr);
    eimg_LayerStackArrayStructureDelete(images, nullptr);
  }
  // Matches every band of images 2 to 4 to image 1's, once.
  bool Match() {
    // Static, so the work is done once for the process however many benchmark runs ask for it. A
    // failure returns before the flag is set, and the next call starts again from band 0.
    static bool matched = false;
    for (int b = 0; b < kBands && !matched; ++b) {
      Eimg_Layer *layers[4];
      // A temporary stack that gathers band b of each of the four images; it borrows the layer
      // pointers, which remain owned by images.
      Eimg_LayerStack stack{4, layers};
      for (int n = 0; n < 4; ++n) layers[n] = images->stacks[n]->layers[b];
      Eerr_ErrorReport *err = nullptr;
      if (emos_WholeAreaContrastMatching(&stack, 0, 0, nullptr, nullptr, &err) != 0) {
        eerr_DeleteErrorReportEx(&err);
        return false;
      }
    }
    return matched = true;
  }
};

// Built on the first call and kept until the program ends. The benchmarks call it before their
// timing loops, so making the files is not timed.
Scene &TheScene() {
  static Scene scene;
  return scene;
}

void Rate(benchmark::State &state) {
  // Each iteration counts 7782 * 7782 pixels, about 60.6 million; kIsRate divides the total by the
  // measured time.
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}

// Arguments: the blending method, and 1 to read the images through their contrast tables.
void Mosaic(benchmark::State &state) {
  Scene &scene = TheScene();
  const bool tables = state.range(1) != 0;
  if (!scene.ok || (tables && !scene.Match())) {
    state.SkipWithError("the scene was not made");
    return;
  }
  const std::string output = (scene.dir / "mosaic.img").string();
  for (auto _ : state) {
    // Each iteration starts without an output file, so it makes a new one; the removal is inside
    // the timed loop.
    std::filesystem::remove(output);
    Eerr_ErrorReport *err = nullptr;
    emos_Mosaicking(scene.images, 0, output.c_str(), EGDA_TYPE_U8, scene.boxes, int32_t(state.range(0)), 0,
                    EMOS_TRIM_ALL, scene.folder.toolkit, nullptr, 0, nullptr, tables ? 1 : 0, &err);
    if (err) {
      eerr_DeleteErrorReportEx(&err);
      state.SkipWithError("emos_Mosaicking");
      // SkipWithError does not leave the loop by itself, so the break is needed.
      break;
    }
  }
  Rate(state);
}

// Times the matching of the first band alone over the four images, where Match goes through all
// three. It sets no pixel rate.
void Matching(benchmark::State &state) {
  Scene &scene = TheScene();
  if (!scene.ok) {
    state.SkipWithError("the scene was not made");
    return;
  }
  for (auto _ : state) {
    Eimg_Layer *layers[4];
    Eimg_LayerStack stack{4, layers};
    for (int n = 0; n < 4; ++n) layers[n] = scene.images->stacks[n]->layers[0];
    Eerr_ErrorReport *err = nullptr;
    if (emos_WholeAreaContrastMatching(&stack, 0, 0, nullptr, nullptr, &err) != 0) {
      eerr_DeleteErrorReportEx(&err);
      state.SkipWithError("emos_WholeAreaContrastMatching");
      break;
    }
  }
}

void GdalWarp(benchmark::State &state) {
  Scene &scene = TheScene();
  if (!scene.ok) {
    state.SkipWithError("the scene was not made");
    return;
  }
  std::vector<GDALDatasetH> sources;
  for (const std::string &tiff : scene.tiffs) sources.push_back(GDALOpen(tiff.c_str(), GA_ReadOnly));
  const std::string output = (scene.dir / "warped.tif").string();
  const std::string side = std::to_string(kSide);
  // The extent after -te is given by outer edges, so -0.5 puts the centre of the first pixel at 0.
  // The list must end in nullptr.
  const char *argv[] = {"-r",   "near",       "-of",        "GTiff", "-co", "TILED=YES", "-te",  "-0.5",
                        "-0.5", side.c_str(), side.c_str(), "-tr",   "1",   "1",         nullptr};
  GDALWarpAppOptions *options = GDALWarpAppOptionsNew(const_cast<char **>(argv), nullptr);
  for (auto _ : state) {
    std::filesystem::remove(output);
    int failed = 0;
    GDALDatasetH warped =
        GDALWarp(output.c_str(), nullptr, int(sources.size()), sources.data(), options, &failed);
    if (!warped || failed) {
      state.SkipWithError("GDALWarp");
      break;
    }
    // Closing flushes the dataset to its file, so it stays inside the timed loop to count the
    // writing.
    GDALClose(warped);
  }
  GDALWarpAppOptionsFree(options);
  for (GDALDatasetH source : sources) GDALClose(source);
  Rate(state);
}

// Three methods by two table settings make six runs, read back as range(0) and range(1), each
// fixed at two mosaics.
BENCHMARK(Mosaic)
    ->ArgsProduct({{EMOS_OVERLAY, EMOS_AVERAGE, EMOS_FEATHERING}, {0, 1}})
    ->ArgNames({"method", "tables"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Matching)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(GdalWarp)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
