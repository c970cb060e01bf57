// Band statistics: minimum, maximum, mean, standard deviation, the covariance of the bands and a
// 256-bin histogram per band, over the pixels of a mask, for 6 bands of 4096 x 4096 u8 pixels:
// ours in memory (one statistics stack, every band accumulated in one pass over the pixels) and
// from a layer stack (eimg_LayerStackComputeAllStatsStack over the stack's blocks, the mask
// given by the area-of-interest hook), beside OpenCV in memory with the same mask (meanStdDev
// and calcHist per band, minMaxLoc per band, calcCovarMatrix over the masked pixels gathered
// into a pixels x bands matrix, the way that library takes samples). Items are pixels (of all
// bands together): items_per_second is pixels per second. The output ends with the ratios ours /
// OpenCV of the median wall-clock times over --benchmark_repetitions.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "edsc.h"
#include "eevg_bench_report.h"
#include "egda.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "eimg_internal.h"
#include "esta.h"
#include "opencv_bench_bands.h"

namespace {

constexpr int32_t kSize = 4096;
constexpr int32_t kBands = 6;

// The mask: the pixels with x < y + 1024 (about 5/8 of them).
bool Inside(int32_t x, int32_t y) { return x < y + 1024; }

using Data = taviron::bench::OpenCvBands; // the mask is the raster

Data &Pixels() {
  static Data data(kBands, kSize, Inside);
  return data;
}

void Count(benchmark::State &state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize * kBands);
}

void OursInMemory(benchmark::State &state) {
  Data &d = Pixels();
  Edsc_BinFunction *bins = edsc_BinFunctionCreateDirect(0.0, 256, nullptr);
  Esta_AllStatsStack *stats = esta_AllStatsStackCreate(kBands, 256, bins, nullptr);
  Egda_BaseDataStack *stacks[] = {d.bands};
  Egda_ArgumentList list{1, stacks, d.raster};
  for (auto _ : state) {
    esta_AllStatsStackInit(stats, nullptr);
    if (esta_AllStatsAccumulate(stats, &list, nullptr) != 0 || esta_AllStatsStackFinish(stats, nullptr) != 0)
      state.SkipWithError("statistics failed");
    benchmark::DoNotOptimize(stats->bands[0].statistics.stddev);
  }
  Count(state);
  esta_AllStatsStackDelete(stats, nullptr);
  edsc_BinFunctionDelete(bins, nullptr);
}

void OpenCvInMemory(benchmark::State &state) {
  Data &d = Pixels();
  const cv::Mat &mask = d.cvRaster;
  const int count = cv::countNonZero(mask);
  cv::Mat samples(count, kBands, CV_32F), covariance, mean;
  cv::Mat histogram;
  for (auto _ : state) {
    for (int32_t b = 0; b < kBands; ++b) {
      cv::Scalar m, s;
      cv::meanStdDev(d.mats[b], m, s, mask);
      double low, high;
      cv::minMaxLoc(d.mats[b], &low, &high, nullptr, nullptr, mask);
      const int channels[] = {0}, size[] = {256};
      const float range[] = {0, 256};
      const float *ranges[] = {range};
      cv::calcHist(&d.mats[b], 1, channels, mask, histogram, 1, size, ranges);
      benchmark::DoNotOptimize(s[0] + low + high);
    }
    taviron::bench::MaskedCovariance<kBands>(d.mats, mask, samples, covariance, mean);
    benchmark::DoNotOptimize(covariance.at<double>(0, 1));
  }
  Count(state);
}

// The layer stack: 6 u8 layers of one file, written once; the mask through the area-of-interest
// hook.
bool RenderMask(Eimg_Layer *, int32_t column, int32_t row, int32_t width, int32_t height, Egda_BaseData *mask,
                Eerr_ErrorReport **) {
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) *taviron::lower::ElementAddress(*mask, r, c) = Inside(column + c, row + r);
  return true;
}

std::string Directory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/esta_benchXXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return dir;
}

void OursFromLayers(benchmark::State &state) {
  Data &d = Pixels();
  const std::string file = Directory() + "/bands.img";
  Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), kBands, nullptr);
  Eimg_LayerStack *stack =
      eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, kSize, kSize, nullptr, nullptr, 0);
  if (!stack || eimg_LayerStackWrite(stack, 0, 0, kSize, kSize, d.bands, nullptr) != 0) {
    state.SkipWithError("the layers were not written");
    return;
  }
  eimg_LayerStackClose(stack, nullptr);
  int aoi = 0;
  const auto before = taviron::eimg::SetAoiMaskRenderer(RenderMask);
  for (auto _ : state) {
    // Opened anew each time, as a program computing statistics does.
    stack = eimg_LayerStackOpen(names, nullptr, nullptr, EIMG_OPTION_FLAG_11, EIMG_OPTION_AOI, &aoi, 0);
    Esta_AllStatsStack *stats = eimg_LayerStackComputeAllStatsStack(stack, nullptr);
    if (!stats) state.SkipWithError("statistics failed");
    else benchmark::DoNotOptimize(stats->bands[0].statistics.stddev);
    esta_AllStatsStackDelete(stats, nullptr);
    eimg_LayerStackClose(stack, nullptr);
  }
  taviron::eimg::SetAoiMaskRenderer(before);
  Count(state);
  eimg_LayerNameStackDelete(names, nullptr);
  eimg_FileDestroy(file.c_str(), nullptr);
}

} // namespace

int main(int argc, char **argv) {
  Pixels();
  benchmark::RegisterBenchmark("Stats/InMemory/Ours", OursInMemory)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Stats/LayerStack/Ours", OursFromLayers)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Stats/InMemory/OpenCV", OpenCvInMemory)->Unit(benchmark::kMillisecond);
  const int status = taviron::bench::RunWithRatios(
      argc, argv, {"OpenCV"},
      {{"in memory", "Stats/InMemory/Ours", {"Stats/InMemory/OpenCV"}},
       {"from a layer stack", "Stats/LayerStack/Ours", {"Stats/InMemory/OpenCV"}}},
      {.peer = "OpenCV in memory"});
  ::rmdir(Directory().c_str());
  return status;
}
