// Growing a region over a uniform 1000 x 1000 image from its centre: region growing from an image
// file into a new region layer (esed_RegionGrowRasterLayerWithOptions: equality with the seed or
// spectral distance, four or eight neighbours), beside OpenCV's floodFill of the same image in
// memory into a mask (range 0 for equality, a fixed range of 1 for the distance; 4 or 8
// connectivity). Arguments: neighbours (4 or 8), criterion (0 or 1). The rate is region pixels per
// second. The file work of ours is timed apart: FileWork grows with an area limit of 1 (the stack
// opened, the region layer created, written and closed, no growing), Read reads the image's band
// from the layer just opened into memory in its own pixel type (bytes) as the growing does, the
// opening and closing untimed; the growing itself is Ours less those two.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "esed.h"

namespace {

constexpr int kSide = 1000;

// The image file in a folder of its own.
struct Files {
  std::string folder, image;
  Files() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/esed_bench_XXXXXX";
    folder = mkdtemp(pattern.data()) ? pattern : "/tmp";
    image = folder + "/uniform.img";
    Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
    Eimg_Layer *layer = eimg_LayerCreate((image + "(:Layer_1)").c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, kSide, kSide,
                                         toolkit, nullptr, 0);
    Egda_BaseData *rect = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
    egda_BaseDataSetScalar(rect, 7, 0, 0, nullptr);
    eimg_LayerWrite(layer, 0, 0, kSide, kSide, rect, nullptr);
    egda_BaseDataDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
  ~Files() {
    eimg_FileDestroy(image.c_str(), nullptr);
    eimg_FileDestroy((folder + "/region.img").c_str(), nullptr);
    rmdir(folder.c_str());
  }
};
const Files &TheFiles() {
  static const Files files;
  return files;
}

void SetRate(benchmark::State &state) {
  state.counters["pixels"] = benchmark::Counter(double(kSide) * kSide * state.iterations(), benchmark::Counter::kIsRate);
}

void Grow(benchmark::State &state, int32_t *areaLimit) {
  const Files &files = TheFiles();
  Esed_Options *options = esed_OptionsCreate();
  options->neighbourhood = state.range(0) == 8;
  options->criterion = int32_t(state.range(1));
  options->areaLimit = areaLimit;
  const int32_t seed[2] = {kSide / 2, kSide / 2};
  const std::string output = files.folder + "/region.img";
  for (auto _ : state) {
    Eerr_ErrorReport *err = nullptr;
    Eimg_Layer *layer = esed_RegionGrowRasterLayerWithOptions(files.image.c_str(), output.c_str(), seed, options,
                                                              EGDA_TYPE_U8, EGDA_TYPE_F64, nullptr, nullptr, nullptr,
                                                              nullptr, &err);
    if (!layer) state.SkipWithError("esed_RegionGrowRasterLayerWithOptions");
    eimg_LayerClose(layer, nullptr);
  }
  esed_OptionsDelete(options, nullptr);
  SetRate(state);
}
void Ours(benchmark::State &state) { Grow(state, nullptr); }
void FileWork(benchmark::State &state) {
  int32_t one = 1;
  Grow(state, &one);
}

void Read(benchmark::State &state) {
  const std::string name = TheFiles().image + "(:Layer_1)";
  Egda_BaseData *rect = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
  for (auto _ : state) {
    // The layer opened and closed untimed: the growing's opening of it is part of FileWork.
    state.PauseTiming();
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
    state.ResumeTiming();
    if (!layer || eimg_LayerRead(layer, 0, 0, kSide, kSide, rect, nullptr) != 0) state.SkipWithError("eimg_LayerRead");
    state.PauseTiming();
    eimg_LayerClose(layer, nullptr);
    state.ResumeTiming();
  }
  egda_BaseDataDelete(rect, nullptr);
}

void OpenCv(benchmark::State &state) {
  cv::Mat image(kSide, kSide, CV_8UC1, cv::Scalar(7));
  cv::Mat mask(kSide + 2, kSide + 2, CV_8UC1);
  const int range = state.range(1) == 0 ? 0 : 1;
  const int flags = int(state.range(0)) | cv::FLOODFILL_MASK_ONLY | (1 << 8) |
                    (state.range(1) == 0 ? 0 : cv::FLOODFILL_FIXED_RANGE);
  for (auto _ : state) {
    mask.setTo(0);
    cv::floodFill(image, mask, cv::Point(kSide / 2, kSide / 2), cv::Scalar(1), nullptr, cv::Scalar(range),
                  cv::Scalar(range), flags);
    benchmark::DoNotOptimize(mask.data);
  }
  SetRate(state);
}

void Cases(benchmark::internal::Benchmark *b) {
  for (int neighbours : {4, 8})
    for (int criterion : {0, 1}) b->Args({neighbours, criterion});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Ours)->Apply(Cases);
BENCHMARK(FileWork)->Args({4, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(Read)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCv)->Apply(Cases);

} // namespace
