// The output pixel loops over 4096 x 4096 three-plane u8 stacks, in MB/s of output pixels: stack
// mapping beside OpenCV's LUT over the same planes, the opacity blend beside OpenCV's addWeighted
// (one constant weight, the nearest work OpenCV offers), separation into four inks and the
// key-colour blend. OpenCV runs on one thread (setNumThreads(1)), so CPU times compare like with
// like. Run pinned (taskset -c N) with --benchmark_repetitions; on a shared machine compare the
// medians of CPU time.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "emap.h"
#include "opencv_bench_bands.h"

namespace {

namespace bench = taviron::bench;
namespace lower = taviron::lower;
constexpr int32_t kSize = 4096;
constexpr int64_t kPlaneBytes = int64_t{kSize} * kSize;

// Three u8 planes of band values (offset so that the stacks differ) and OpenCV matrices over them.
struct Stack {
  Egda_BaseDataStack *planes;
  std::vector<cv::Mat> mats;
  Stack(int32_t count, int32_t offset) : planes(eimg_PixelRectStackCreate(count, kSize, kSize, EGDA_TYPE_U8, nullptr)) {
    for (int32_t b = 0; b < count; ++b) {
      for (int32_t y = 0; y < kSize; ++y) {
        uint8_t *row = planes->layers[b]->origin + std::ptrdiff_t{y} * planes->layers[b]->pitch;
        for (int32_t x = 0; x < kSize; ++x) row[x] = uint8_t(bench::BandValue(b % 3, x + offset, y) + offset);
      }
      mats.push_back(bench::MatOver(*planes->layers[b]));
    }
  }
  ~Stack() { eimg_PixelRectStackDelete(planes, nullptr); }
  Stack(const Stack &) = delete;
  Stack &operator=(const Stack &) = delete;
};

struct Table {
  Emap_LookupTable *table = emap_LookupTableCreate(3, 256, nullptr);
  std::vector<cv::Mat> luts;
  Table() {
    for (int32_t i = 0; i < 3; ++i) {
      cv::Mat lut(1, 256, CV_8U);
      for (int32_t j = 0; j < 256; ++j) {
        table->tables[i][j] = (j * (i + 3) + 17) & 255;
        lut.at<uint8_t>(j) = uint8_t(table->tables[i][j]);
        table->weights[j] = (j % 5) / 4.0;
      }
      luts.push_back(lut);
    }
  }
  ~Table() { emap_LookupTableFree(table, 3); }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;
};

void Rate(benchmark::State &state, int64_t planes) { state.SetBytesProcessed(state.iterations() * planes * kPlaneBytes); }

void BM_StackMap(benchmark::State &state) {
  Stack data(3, 0), color(3, 1);
  Table table;
  for (auto _ : state) {
    emap_PixrectStackMap(data.planes, color.planes, kSize, kSize, table.table, nullptr);
    benchmark::DoNotOptimize(color.planes->layers[2]->origin[0]);
  }
  Rate(state, 3);
}

void BM_OpenCvLut(benchmark::State &state) {
  cv::setNumThreads(1);
  Stack data(3, 0), color(3, 1);
  Table table;
  for (auto _ : state) {
    for (int32_t i = 0; i < 3; ++i) cv::LUT(data.mats[size_t(i)], table.luts[size_t(i)], color.mats[size_t(i)]);
    benchmark::DoNotOptimize(color.planes->layers[2]->origin[0]);
  }
  Rate(state, 3);
}

void BM_StackOpacity(benchmark::State &state) {
  Stack color(3, 0), data(3, 1), output(3, 2);
  Table table;
  for (auto _ : state) {
    emap_PixrectStackOpacity(color.planes, data.planes, output.planes, kSize, kSize, table.table->weights, nullptr,
                             nullptr);
    benchmark::DoNotOptimize(output.planes->layers[2]->origin[0]);
  }
  Rate(state, 3);
}

void BM_OpenCvAddWeighted(benchmark::State &state) {
  cv::setNumThreads(1);
  Stack color(3, 0), output(3, 2);
  for (auto _ : state) {
    for (size_t i = 0; i < 3; ++i) cv::addWeighted(color.mats[i], 0.5, output.mats[i], 0.5, 0.0, output.mats[i]);
    benchmark::DoNotOptimize(output.planes->layers[2]->origin[0]);
  }
  Rate(state, 3);
}

void BM_RGBToCMYK(benchmark::State &state) {
  Stack rgb(3, 0), inks(4, 1);
  for (auto _ : state) {
    emap_PixrectStackRGBToCMYK(rgb.planes, inks.planes, kSize, kSize, EMAP_SUBTRACTIVE, nullptr, nullptr);
    benchmark::DoNotOptimize(inks.planes->layers[3]->origin[0]);
  }
  Rate(state, 3);
}

void BM_OpacityTransparent(benchmark::State &state) {
  Stack color(3, 0), data(3, 1), output(3, 2);
  Table table;
  for (auto _ : state) {
    emap_PixrectOpacityTransparent(color.planes, data.planes, output.planes, kSize, kSize, table.table->weights, 10,
                                   20, 30, 0, 0.0, nullptr);
    benchmark::DoNotOptimize(output.planes->layers[2]->origin[0]);
  }
  Rate(state, 3);
}

} // namespace

BENCHMARK(BM_StackMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvLut)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StackOpacity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvAddWeighted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RGBToCMYK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpacityTransparent)->Unit(benchmark::kMillisecond);
