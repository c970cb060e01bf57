// Feature space: two bands of 4096 x 4096 pixels (values 0 to 255) counted into a 256 x 256 grid
// of a pair (efsp_BlockConvertImageToCounts over the bands as u8, the way the feature-space
// builders read byte layers), alone and followed by the sieve of the counts into classes
// (efsp_SieveData), beside OpenCV's two-dimensional histogram (calcHist, 256 x 256 bins, over the
// same bands held as u8, its fastest road, and as f32). Items are pixels (of both bands
// together): items_per_second is pixels per second. The output ends with the ratios ours / OpenCV
// of the median wall-clock times over --benchmark_repetitions.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "eevg_bench_report.h"
#include "efsp.h"
#include "egda.h"
#include "egda_pixel.h"
#include "estr.h"

namespace {

constexpr int32_t kSize = 4096;
constexpr int32_t kGrid = 256;

uint8_t Value(int32_t band, int32_t x, int32_t y) { return uint8_t((x * (band + 1) + y * (7 - band) + (x ^ y)) & 255); }

struct Data {
  Egda_BaseDataStack *bands = nullptr; // u8, ours
  cv::Mat mats[2];                     // u8, OpenCV's
  cv::Mat floats[2];                   // f32, OpenCV's
  Efsp_Pair *pair = nullptr;
  Egda_BaseData *counts = nullptr;
  Data() {
    bands = egda_BaseDataStackCreate(2, kSize, kSize, EGDA_TYPE_U8, EGDA_RASTER, nullptr);
    for (int32_t b = 0; b < 2; ++b) {
      mats[b].create(kSize, kSize, CV_8UC1);
      for (int32_t y = 0; y < kSize; ++y)
        for (int32_t x = 0; x < kSize; ++x) {
          const uint8_t v = Value(b, x, y);
          mats[b].at<uint8_t>(y, x) = v;
          taviron::lower::At<uint8_t>(*bands->layers[b], y, x) = v;
        }
    }
    for (int32_t b = 0; b < 2; ++b) mats[b].convertTo(floats[b], CV_32F);
    pair = efsp_PairCreate(nullptr);
    pair->width = kGrid;
    pair->height = kGrid;
    counts = egda_BaseDataCreate(kGrid, kGrid, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
  }
};

Data &Pixels() {
  static Data data;
  return data;
}

void Count(benchmark::State &state) { state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize); }

void Ours(benchmark::State &state, bool sieve) {
  Data &d = Pixels();
  Egda_BaseDataStack grid{1, 0, &d.counts};
  for (auto _ : state) {
    std::memset(d.counts->data, 0, std::size_t(d.counts->pitch) * kGrid);
    int32_t largest = 0;
    Eerr_ErrorReport *err = nullptr;
    if (efsp_BlockConvertImageToCounts(d.pair, d.bands, d.counts, &largest, &err) != 0) {
      eerr_DeleteErrorReportEx(&err);
      state.SkipWithError("counting failed");
      break;
    }
    if (sieve) {
      int32_t classes = 0;
      Estr_StringList *names = efsp_SieveData(&grid, largest + 1, &classes, nullptr, &err);
      if (!names) {
        eerr_DeleteErrorReportEx(&err);
        state.SkipWithError("sieving failed");
        break;
      }
      benchmark::DoNotOptimize(classes);
      estr_StringListDelete(names, nullptr);
    }
    benchmark::DoNotOptimize(largest);
  }
  Count(state);
}

void OpenCv(benchmark::State &state, bool floats) {
  Data &d = Pixels();
  const int channels[] = {0, 1};
  const int sizes[] = {kGrid, kGrid};
  const float range[] = {0, 256};
  const float *ranges[] = {range, range};
  cv::Mat histogram;
  for (auto _ : state) {
    cv::calcHist(floats ? d.floats : d.mats, 2, channels, cv::Mat(), histogram, 2, sizes, ranges);
    benchmark::DoNotOptimize(histogram.at<float>(1, 1));
  }
  Count(state);
}

} // namespace

int main(int argc, char **argv) {
  Pixels();
  benchmark::RegisterBenchmark("FeatureSpace/Counts/Ours", Ours, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FeatureSpace/CountsAndSieve/Ours", Ours, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FeatureSpace/calcHist/u8/OpenCV", OpenCv, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FeatureSpace/calcHist/f32/OpenCV", OpenCv, true)->Unit(benchmark::kMillisecond);
  const std::vector<std::string> peers{"FeatureSpace/calcHist/u8/OpenCV", "FeatureSpace/calcHist/f32/OpenCV"};
  return taviron::bench::RunWithRatios(argc, argv, {"u8", "f32"},
                                       {{"counts", "FeatureSpace/Counts/Ours", peers},
                                        {"counts and sieve", "FeatureSpace/CountsAndSieve/Ours", peers}},
                                       {.peer = "OpenCV calcHist"});
}
