// The terrain kernels (degree and percent slope, aspect, shaded relief) over a 4096 x 4096 f64
// elevation model in blocks of 512 rows bordered by one cell, beside GDAL's DEM processing (the
// library call behind `gdaldem slope/aspect/hillshade`) on the same model stored as a GeoTIFF. The
// GDAL runs are whole commands (open, compute, write a GeoTIFF, close); BM_GdalReadWrite is the
// same open, a plain copy to a GeoTIFF and close, to be subtracted from them.
#include <benchmark/benchmark.h>
#include <gdal.h>
#include <gdal_utils.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "egda.h"
#include "egda_nf.h"

namespace {

constexpr int32_t kSide = 4096;
constexpr int32_t kBlock = 512;

// A seeded sum of hills and a valley, in metres over cells of 30 m.
double Height(int32_t x, int32_t y) {
  static const std::vector<double> hills = [] {
    std::vector<double> h;
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
    for (int i = 0; i < 24; ++i) h.insert(h.end(), {next() * kSide, next() * kSide, 100 + next() * 400, 150 + next() * 600});
    return h;
  }();
  double z = 0;
  for (std::size_t i = 0; i < hills.size(); i += 4) {
    const double dx = x - hills[i], dy = y - hills[i + 1];
    z += hills[i + 2] * std::exp(-(dx * dx + dy * dy) / (2 * hills[i + 3] * hills[i + 3]));
  }
  const double valley = (x - 0.3 * y - 1500.0) / 200.0;
  return z - 150.0 * std::exp(-valley * valley);
}

// The model with a border of one cell (the nearest edge cell repeated), its output and options.
class Model {
public:
  Model() {
    in_ = egda_BaseDataCreate(kSide + 2, kSide + 2, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
    out_ = egda_BaseDataCreate(kSide, kSide, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr);
    for (int32_t y = 0; y < kSide + 2; ++y)
      for (int32_t x = 0; x < kSide + 2; ++x)
        reinterpret_cast<double *>(in_->data + std::ptrdiff_t{y} * in_->pitch)[x] =
            Height(std::clamp(x - 1, 0, kSide - 1), std::clamp(y - 1, 0, kSide - 1));
  }
  ~Model() {
    for (Egda_BaseDataStack *s : options_) egda_BaseDataStackDelete(s, nullptr);
    egda_BaseDataDelete(in_, nullptr);
    egda_BaseDataDelete(out_, nullptr);
  }
  const Egda_BaseData &In() const { return *in_; }
  // An option of f64 values.
  void Option(std::vector<double> values) {
    Egda_BaseDataStack *s = egda_BaseDataStackCreate(1, int32_t(values.size()), 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr);
    std::copy(values.begin(), values.end(), reinterpret_cast<double *>(s->layers[0]->data));
    options_.push_back(s);
  }
  void Run(Egda_NeighbourhoodSlotFunction kernel, Eerr_ErrorReport **err) {
    for (int32_t top = 0; top < kSide; top += kBlock) {
      Egda_BaseData in = *in_, out = *out_;
      in.rows = kBlock + 2;
      in.count = in.rows * in.columns;
      in.data += std::ptrdiff_t{top} * in.pitch;
      in.origin = in.data + in.pitch + in.elementSize;
      out.rows = kBlock;
      out.count = kBlock * kSide;
      out.data = out.origin = out_->data + std::ptrdiff_t{top} * out_->pitch;
      Egda_BaseData *inLayers[] = {&in}, *outLayers[] = {&out};
      Egda_BaseDataStack input{1, 0, inLayers}, output{1, 0, outLayers};
      Egda_BaseDataStack *stacks[] = {&input};
      Egda_ArgumentList arguments{1, stacks, nullptr};
      Egda_ArgumentList options{int32_t(options_.size()), options_.data(), nullptr};
      Egda_Window window{3, 3, -1, -1};
      kernel(&output, &arguments, &window, &options, err);
      if (*err) return;
    }
  }

private:
  Egda_BaseData *in_ = nullptr, *out_ = nullptr;
  std::vector<Egda_BaseDataStack *> options_;
};

void Kernel(benchmark::State &state, Egda_NeighbourhoodSlotFunction kernel, std::vector<std::vector<double>> options) {
  Model model;
  for (auto &o : options) model.Option(o);
  Eerr_ErrorReport *err = nullptr;
  for (auto _ : state) {
    model.Run(kernel, &err);
    if (err) break;
    benchmark::ClobberMemory();
  }
  if (err) state.SkipWithError("the kernel reported an error");
  eerr_DeleteErrorReportEx(&err);
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

// The light of gdaldem's default hillshade (azimuth 315, altitude 45) as east, north, up.
const std::vector<double> kLight = {-0.5, 0.5, std::sqrt(0.5)};

void BM_DegreeSlopeF64(benchmark::State &s) { Kernel(s, &egda_NfDegreeSlopeF64, {{30.0}, {30.0}}); }
void BM_PercentSlopeF64(benchmark::State &s) { Kernel(s, &egda_NfPercentSlopeF64, {{30.0}, {30.0}}); }
void BM_AspectF64(benchmark::State &s) { Kernel(s, &egda_NfAspectF64, {}); }
void BM_ReliefF64(benchmark::State &s) { Kernel(s, &egda_NfReliefF64, {kLight, {30.0, 30.0, 1.0}, {0.0}, {255.0}}); }

// ---- GDAL on the same model as a GeoTIFF ----

// A fresh folder (in memory where /dev/shm is), removed with its files when the program ends.
std::string Folder() {
  static const struct Made {
    std::string path;
    Made() {
      std::string pattern = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/terrain_bench_XXXXXX");
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      if (mkdtemp(buffer.data())) path = buffer.data();
    }
    ~Made() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  } folder;
  return folder.path;
}

// The model as an uncompressed f64 GeoTIFF with 30 m cells, written once.
std::string ModelFile() {
  static const std::string path = [] {
    GDALAllRegister();
    const std::string file = Folder() + "/dem.tif";
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), file.c_str(), kSide, kSide, 1, GDT_Float64, nullptr);
    double transform[6] = {0, 30, 0, kSide * 30.0, 0, -30};
    GDALSetGeoTransform(ds, transform);
    Model model;
    const Egda_BaseData &in = model.In();
    for (int32_t y = 0; y < kSide; ++y)
      if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, y, kSide, 1,
                       in.data + std::ptrdiff_t{y + 1} * in.pitch + in.elementSize, kSide, 1, GDT_Float64, 0, 0) != CE_None)
        break;
    GDALClose(ds);
    return file;
  }();
  return path;
}

void Gdal(benchmark::State &state, const char *processing) {
  const std::string in = ModelFile(), out = Folder() + "/out.tif";
  char *arguments[] = {const_cast<char *>("-of"), const_cast<char *>("GTiff"), nullptr};
  for (auto _ : state) {
    GDALDatasetH source = GDALOpen(in.c_str(), GA_ReadOnly);
    GDALDatasetH made = nullptr;
    if (processing) {
      GDALDEMProcessingOptions *options = GDALDEMProcessingOptionsNew(arguments, nullptr);
      made = GDALDEMProcessing(out.c_str(), source, processing, nullptr, options, nullptr);
      GDALDEMProcessingOptionsFree(options);
    } else {
      GDALTranslateOptions *options = GDALTranslateOptionsNew(arguments, nullptr);
      made = GDALTranslate(out.c_str(), source, options, nullptr);
      GDALTranslateOptionsFree(options);
    }
    if (!made) {
      state.SkipWithError("GDAL failed");
      GDALClose(source);
      break;
    }
    GDALClose(made);
    GDALClose(source);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

void BM_GdalReadWrite(benchmark::State &s) { Gdal(s, nullptr); }
void BM_GdalSlope(benchmark::State &s) { Gdal(s, "slope"); }
void BM_GdalAspect(benchmark::State &s) { Gdal(s, "aspect"); }
void BM_GdalHillshade(benchmark::State &s) { Gdal(s, "hillshade"); }

} // namespace

BENCHMARK(BM_DegreeSlopeF64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PercentSlopeF64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AspectF64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReliefF64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalReadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalSlope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalAspect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GdalHillshade)->Unit(benchmark::kMillisecond);
