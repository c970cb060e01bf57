// ISODATA clustering through its shell on an image file (4 bands of f64, 2048 x 2048 in blocks of
// 512 x 512, pixels drawn from 16 classes in fields of 32 x 32 pixels) into 16 clusters for
// exactly 10 iterations, reading every pixel (skip 1) and every second pixel of every second row
// (skip 2). Beside it, on the same pixels (held in memory), OpenCV's kmeans started from the same
// means (its initial labels the nearest starting mean; one attempt, 10 iterations) and a plain
// Lloyd loop over f64 pixels written here. The rate is the pixels clustered per second and per
// iteration (one thread); the shell's figure includes reading the bands and writing the cluster
// image in every iteration.
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "ecls.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "empu.h"

namespace {

constexpr int32_t kBands = 4, kClusters = 16, kSide = 2048, kBlock = 512, kField = 32, kIterations = 10;

// The pixels (band-interleaved, row by row), the image file holding them and the starting means.
struct Scene {
  std::vector<double> pixels; // kSide * kSide * kBands
  std::vector<std::vector<double>> start;
  std::filesystem::path dir;
  std::string input, clusters;
  Estr_StringList *names = nullptr;

  Scene() {
    std::mt19937 random(65);
    std::uniform_real_distribution<double> spread(20, 230);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> means(kClusters, std::vector<double>(kBands));
    for (auto &m : means)
      for (double &v : m) v = spread(random);
    for (const auto &m : means) {
      start.push_back(m);
      for (double &v : start.back()) v += 10 * normal(random);
    }
    pixels.resize(std::size_t(kSide) * kSide * kBands);
    std::uniform_int_distribution<int32_t> pick(0, kClusters - 1);
    std::vector<int32_t> fieldClass((kSide / kField) * (kSide / kField));
    for (int32_t &c : fieldClass) c = pick(random);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        const int32_t c = fieldClass[(y / kField) * (kSide / kField) + x / kField];
        for (int32_t b = 0; b < kBands; ++b)
          pixels[(std::size_t(y) * kSide + x) * kBands + b] = means[c][b] + 8 * normal(random);
      }
    char pattern[] = "/tmp/ecls_isodata_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    input = (dir / "bands.img").string();
    clusters = (dir / "clusters.img").string();
    setenv("HOME", dir.c_str(), 1); // the worker area's address file
    names = eimg_LayerNameStackCreate(input.c_str(), kBands, nullptr);
    Eimg_LayerStack *stack =
        eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_F64, kSide, kSide, nullptr, nullptr,
                              EIMG_OPTION_BLOCK_SIZE, kBlock, kBlock, 0);
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(kBands, kSide, kBlock, EGDA_TYPE_F64, nullptr);
    for (int32_t top = 0; stack && rects && top < kSide; top += kBlock) {
      for (int32_t b = 0; b < kBands; ++b)
        for (int32_t y = 0; y < kBlock; ++y)
          for (int32_t x = 0; x < kSide; ++x)
            *reinterpret_cast<double *>(rects->layers[b]->origin + int64_t{y} * rects->layers[b]->pitch +
                                        x * int64_t{sizeof(double)}) =
                pixels[(std::size_t(top + y) * kSide + x) * kBands + b];
      eimg_LayerStackWrite(stack, 0, top, kSide, kBlock, rects, nullptr);
    }
    eimg_PixelRectStackDelete(rects, nullptr);
    eimg_LayerStackClose(stack, nullptr);
  }
  ~Scene() {
    eimg_LayerNameStackDelete(names, nullptr);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // The pixels read with the skip factor, as f32 rows for OpenCV or f64 for the Lloyd loop.
  template <class T> std::vector<T> Sampled(int32_t skip) const {
    std::vector<T> out;
    for (int32_t y = 0; y + skip <= kSide; y += skip)
      for (int32_t x = 0; x + skip <= kSide; x += skip)
        for (int32_t b = 0; b < kBands; ++b)
          out.push_back(T(pixels[(std::size_t(y) * kSide + x) * kBands + b]));
    return out;
  }
};

Scene &TheScene() {
  static Scene scene;
  return scene;
}

// The nearest mean of a pixel (-1 when every mean is dropped).
template <class T> int32_t Nearest(const T *x, const std::vector<std::vector<double>> &means) {
  double best = DBL_MAX;
  int32_t chosen = -1;
  for (int32_t c = 0; c < int32_t(means.size()); ++c) {
    double d = 0;
    for (int32_t b = 0; b < kBands; ++b) d += (x[b] - means[c][b]) * (x[b] - means[c][b]);
    if (d < best) best = d, chosen = c;
  }
  return chosen;
}

void Rates(benchmark::State &state, int64_t pixels) {
  const double per = static_cast<double>(state.iterations()) * kIterations;
  state.counters["Mpixel/s per iteration"] =
      benchmark::Counter(per * static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
  state.counters["s per iteration"] =
      benchmark::Counter(per, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The shell: 10 iterations (an unreachable convergence), the record made afresh for each run.
void BM_IsodataShell(benchmark::State &state) {
  Scene &scene = TheScene();
  const int32_t skip = static_cast<int32_t>(state.range(0));
  int32_t n = kClusters, bands = kBands, changes = 0, iteration = 0, maxIterations = kIterations, zeros = 1;
  double threshold = 2.0;
  Empu_SharedMemory *memory = empu_SharedMemoryCreate(
      "isodata_bench", int32_t(sizeof(double)) * (kClusters * (kBands + 1) + kBands + 1), nullptr);
  Ecls_IsodataSM *worker = ecls_IsodataSMCreate(n, 0, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    double **means = ecls_InitSumsForIsodata(n, bands, nullptr),
           **sums = ecls_InitSumsForIsodata(n, bands, nullptr);
    for (int32_t c = 0; c < n; ++c)
      for (int32_t b = 0; b < bands; ++b) means[c][b] = scene.start[c][b];
    double *nearest = ecls_FindNearestDistances(nullptr, means, n, bands, nullptr),
           *counts = ecls_InitClassCounts(n);
    Ecls_ClassValues *values = ecls_InitValuesForIsodata(n, nullptr);
    Ecls_IsodataData record{&n,     &bands, &changes, &iteration, means,      sums,           nearest,
                            counts, values, memory,   worker,     &threshold, &maxIterations, &zeros};
    Ecls_FunctionData data{nullptr, &record};
    state.ResumeTiming();
    Eerr_ErrorReport *err = nullptr;
    ecls_IsodataPointsFunctionShell(scene.input.c_str(), scene.clusters.c_str(), scene.names, 0, nullptr,
                                    nullptr, nullptr, skip, skip, ecls_Isodata_F64, &data, EGDA_TYPE_U8,
                                    nullptr, EGDA_TYPE_F64, nullptr, nullptr, &err);
    state.PauseTiming();
    ecls_MeansForIsodataDelete(means, n);
    ecls_MeansForIsodataDelete(sums, n);
    emsc_HeapFree(nearest);
    emsc_HeapFree(counts);
    ecls_ClassValuesDelete(values);
    state.ResumeTiming();
    if (err || iteration != kIterations) {
      eerr_DeleteErrorReportEx(&err);
      state.SkipWithError("the shell failed");
      break;
    }
  }
  Rates(state, int64_t{kSide / skip} * (kSide / skip));
  ecls_IsodataSMDelete(worker, 0, nullptr);
  empu_SharedMemoryClose(memory, nullptr);
}
BENCHMARK(BM_IsodataShell)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

// OpenCV's kmeans from the same starting means: the initial labels are the nearest starting
// mean of each pixel, so its first step computes the same centres as the shell's first pass.
void BM_OpenCVKmeans(benchmark::State &state) {
  Scene &scene = TheScene();
  const int32_t skip = static_cast<int32_t>(state.range(0));
  std::vector<float> rows = scene.Sampled<float>(skip);
  const int32_t count = static_cast<int32_t>(rows.size() / kBands);
  cv::setNumThreads(1);
  cv::Mat samples(count, kBands, CV_32F, rows.data());
  cv::Mat initial(count, 1, CV_32S);
  for (int32_t i = 0; i < count; ++i)
    initial.at<int32_t>(i) = Nearest(&rows[std::size_t(i) * kBands], scene.start);
  for (auto _ : state) {
    state.PauseTiming();
    cv::Mat labels = initial.clone(), centres;
    state.ResumeTiming();
    cv::kmeans(samples, kClusters, labels, cv::TermCriteria(cv::TermCriteria::MAX_ITER, kIterations, 0.0), 1,
               cv::KMEANS_USE_INITIAL_LABELS, centres);
    benchmark::DoNotOptimize(centres.data);
  }
  Rates(state, count);
}
BENCHMARK(BM_OpenCVKmeans)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

// A plain Lloyd loop over the pixels in memory (f64): assign each pixel to its nearest mean,
// then replace every mean by the average of its pixels.
void BM_LloydLoop(benchmark::State &state) {
  Scene &scene = TheScene();
  const int32_t skip = static_cast<int32_t>(state.range(0));
  const std::vector<double> rows = scene.Sampled<double>(skip);
  const std::size_t count = rows.size() / kBands;
  for (auto _ : state) {
    std::vector<std::vector<double>> means = scene.start;
    for (int32_t it = 0; it < kIterations; ++it) {
      std::vector<std::vector<double>> sums(kClusters, std::vector<double>(kBands, 0.0));
      std::vector<double> counts(kClusters, 0.0);
      for (std::size_t i = 0; i < count; ++i) {
        const double *x = &rows[i * kBands];
        const int32_t c = Nearest(x, means);
        counts[c] += 1;
        for (int32_t b = 0; b < kBands; ++b) sums[c][b] += x[b];
      }
      for (int32_t c = 0; c < kClusters; ++c)
        for (int32_t b = 0; b < kBands && counts[c] > 0; ++b) means[c][b] = sums[c][b] / counts[c];
    }
    benchmark::DoNotOptimize(means.data());
  }
  Rates(state, int64_t(count));
}
BENCHMARK(BM_LloydLoop)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
