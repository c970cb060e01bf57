// Class-layer statistics: 6 u8 bands of 4096 x 4096 pixels and a class layer of 20 classes give
// 20 signatures (mean, covariance, minimum, maximum and histogram of each band) in one pass,
// esig_DeriveStatsFromLayer over the layer files, on both histogram roads: bands with stored
// histograms (their bins given to every signature) and bands without (a first pass over the
// class ranges, then default histograms). Beside OpenCV in memory computing each class's mean and
// covariance with masks: the class mask (compare), meanStdDev and minMaxLoc of each band under it
// and calcCovarMatrix of the masked pixels gathered into a pixels x bands matrix, the way that
// library takes samples. Items are pixels (of all bands together): items_per_second is pixels per
// second. The output ends with the ratios ours / OpenCV of the median wall-clock times over
// --benchmark_repetitions.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eevg_bench_report.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "esig.h"
#include "opencv_bench_bands.h"

namespace {

constexpr int32_t kSize = 4096;
constexpr int32_t kBands = 6;
constexpr int32_t kClasses = 20;

uint8_t ClassOf(int32_t x, int32_t y) { return uint8_t(1 + (x / 256 + 3 * (y / 512)) % kClasses); }

std::string Directory() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/esig_benchXXXXXX";
    return std::string(mkdtemp(pattern) ? pattern : "/tmp");
  }();
  return dir;
}

// The class layer is the raster.
struct Data : taviron::bench::OpenCvBands {
  std::string stored = Directory() + "/stored.img", computed = Directory() + "/computed.img",
              classFile = Directory() + "/classes.img";
  bool written = false;
  Data() : OpenCvBands(kBands, kSize, ClassOf) {
    // The image twice (with stored histograms, computed at close, and without) and the classes.
    written = Write(stored, true) && Write(computed, false);
    Estr_StringList *names = eimg_LayerNameStackCreate(classFile.c_str(), 1, nullptr);
    Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_THEMATIC, EGDA_TYPE_U8, kSize, kSize, nullptr, nullptr, 0);
    Egda_BaseDataStack one{1, 0, &raster};
    written = written && stack && eimg_LayerStackWrite(stack, 0, 0, kSize, kSize, &one, nullptr) == 0;
    eimg_LayerStackClose(stack, nullptr);
    eimg_LayerNameStackDelete(names, nullptr);
  }
  bool Write(const std::string &file, bool statistics) {
    Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), kBands, nullptr);
    Eimg_LayerStack *stack =
        statistics ? eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, kSize, kSize, nullptr, nullptr,
                                           EIMG_OPTION_STATISTICS, 0)
                   : eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, kSize, kSize, nullptr, nullptr, 0);
    const bool ok = stack && eimg_LayerStackWrite(stack, 0, 0, kSize, kSize, bands, nullptr) == 0;
    eimg_LayerStackClose(stack, nullptr);
    eimg_LayerNameStackDelete(names, nullptr);
    return ok;
  }
  void RemoveFiles() const {
    for (const std::string &file : {stored, computed, classFile}) eimg_FileDestroy(file.c_str(), nullptr);
  }
};

Data &Pixels() {
  static Data data;
  return data;
}

void Count(benchmark::State &state) { state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize); }

void Ours(benchmark::State &state, bool stored) {
  Data &d = Pixels();
  if (!d.written) {
    state.SkipWithError("the layers were not written");
    return;
  }
  Esig_SignatureArray *set = esig_SignatureArrayCreate(nullptr, kClasses, kBands, nullptr);
  Egda_BaseData *table = egda_BaseDataCreate(kClasses + 1, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr);
  for (int32_t v = 0; v <= kClasses; ++v) taviron::lower::At<int32_t>(*table, v, 0) = v - 1;
  const std::string &image = stored ? d.stored : d.computed;
  for (auto _ : state) {
    Eerr_ErrorReport *err = nullptr;
    if (esig_DeriveStatsFromLayer(image.c_str(), d.classFile.c_str(), set, table, 0, nullptr, nullptr, nullptr, &err) !=
        0) {
      eerr_DeleteErrorReportEx(&err);
      state.SkipWithError("statistics failed");
      break;
    }
    auto *first = *static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, 0, nullptr));
    benchmark::DoNotOptimize(first->stats->bands[0].statistics.mean);
  }
  Count(state);
  egda_BaseDataDelete(table, nullptr);
  esig_SignatureArrayDelete(set, nullptr);
}

void OpenCv(benchmark::State &state) {
  Data &d = Pixels();
  cv::Mat mask, samples, covariance, mean;
  for (auto _ : state) {
    for (int32_t k = 1; k <= kClasses; ++k) {
      cv::compare(d.cvRaster, cv::Scalar(k), mask, cv::CMP_EQ);
      const int count = cv::countNonZero(mask);
      for (int32_t b = 0; b < kBands; ++b) {
        cv::Scalar m, s;
        cv::meanStdDev(d.mats[b], m, s, mask);
        double low, high;
        cv::minMaxLoc(d.mats[b], &low, &high, nullptr, nullptr, mask);
        benchmark::DoNotOptimize(s[0] + low + high);
      }
      samples.create(count, kBands, CV_32F);
      taviron::bench::MaskedCovariance<kBands>(d.mats, mask, samples, covariance, mean);
      benchmark::DoNotOptimize(covariance.at<double>(0, 1));
    }
  }
  Count(state);
}

} // namespace

int main(int argc, char **argv) {
  Pixels();
  benchmark::RegisterBenchmark("ClassStats/StoredHistograms/Ours", Ours, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ClassStats/ComputedHistograms/Ours", Ours, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ClassStats/InMemory/OpenCV", OpenCv)->Unit(benchmark::kMillisecond);
  const int status = taviron::bench::RunWithRatios(
      argc, argv, {"OpenCV"},
      {{"stored histograms", "ClassStats/StoredHistograms/Ours", {"ClassStats/InMemory/OpenCV"}},
       {"computed histograms", "ClassStats/ComputedHistograms/Ours", {"ClassStats/InMemory/OpenCV"}}},
      {.peer = "OpenCV in memory"});
  Pixels().RemoveFiles();
  ::rmdir(Directory().c_str());
  return status;
}
