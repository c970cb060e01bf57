// The Fourier transforms, the convolution slots, the layer transform and patch matching, each
// beside the open library doing the same job in the same program: FFTW called directly (the
// ESTIMATE plan the library uses and a MEASURE plan), OpenCV's dft, filter2D (CV_64F, constant
// border) and boxFilter, and matchTemplate (TM_CCOEFF_NORMED) for the coarse search of matching.
// Transforms run forward then inverse; figures are per point (items processed).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "edsp.h"
#include "efft.h"
#include "egda.h"
#include "eimg.h"
#include "eort.h"
#include "efio.h"

namespace {

// Measures Fourier transforms, convolution, a layer transform through files and patch matching,
// with FFTW or OpenCV runs beside them. Inputs are noise from a fixed seed, so equal sizes get
// equal values, or a smooth analytic surface for matching. Transforms run as a forward and inverse
// pair with scaling, which keeps values near the input however many iterations run. Setup mostly
// precedes the timed loop; the layer transform opens and creates its layers inside it. The sizes
// come from the registrations at the end.
std::vector<float> Noise(std::size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> v(-1, 1);
  std::vector<float> out(n);
  for (float &x : out) x = v(rng);
  return out;
}

// ---- One-dimensional transforms, n = 2^8 .. 2^20 ----

void OneDComplex(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> data = Noise(2 * std::size_t(n));
  // The noise is read as interleaved real and imaginary parts, hence 2 * n floats for n cells.
  auto *cells = reinterpret_cast<Edsp_Complex *>(data.data());
  for (auto _ : state) {
    edsp_OneDComplexFFT(cells, cells, n, EDSP_FORWARD, nullptr);
    edsp_OneDComplexFFT(cells, cells, n, EDSP_INVERSE, nullptr);
  }
  // A round trip counts as n points, not 2 * n, and the other transform benchmarks count the same
  // way.
  state.SetItemsProcessed(state.iterations() * n);
}
void OneDReal(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> data = Noise(std::size_t(n));
  for (auto _ : state) {
    // The spectrum goes back into the same n floats, so no separate buffer of n / 2 + 1 complex
    // cells is needed as in FftwOneDReal.
    edsp_OneDRealFFT(data.data(), data.data(), n, EDSP_FORWARD, nullptr);
    edsp_OneDRealFFT(data.data(), data.data(), n, EDSP_INVERSE, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
// FFTW directly: in-place complex, scaled on the way back as the library scales.
template <unsigned Flags> void FftwOneDComplex(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  fftwf_complex *a = fftwf_alloc_complex(std::size_t(n));
  // Planning comes before the data is copied in, because a MEASURE plan overwrites its arrays
  // while it tries out algorithms.
  fftwf_plan forward = fftwf_plan_dft_1d(n, a, a, FFTW_FORWARD, Flags);
  fftwf_plan backward = fftwf_plan_dft_1d(n, a, a, FFTW_BACKWARD, Flags);
  std::vector<float> init = Noise(2 * std::size_t(n));
  std::memcpy(a, init.data(), init.size() * sizeof(float));
  // FFTW leaves its transforms unscaled, so a round trip multiplies the data by n. For n = 256
  // each float is multiplied by 1/256; without this the values would grow with every iteration
  // until they overflow.
  const float scale = 1.0f / float(n);
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(backward);
    float *f = reinterpret_cast<float *>(a);
    // Runs over 2 * n floats, the real and imaginary parts, and is part of the timed work.
    for (int32_t k = 0; k < 2 * n; ++k) f[k] *= scale;
  }
  state.SetItemsProcessed(state.iterations() * n);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(a);
}
template <unsigned Flags> void FftwOneDReal(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  float *r = fftwf_alloc_real(std::size_t(n));
  // A real input has a symmetric spectrum, so n / 2 + 1 cells hold it: 129 for n = 256.
  fftwf_complex *c = fftwf_alloc_complex(std::size_t(n) / 2 + 1);
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, r, c, Flags);
  // The inverse real transform may destroy its input c. That does no harm here, as the forward
  // transform refills c in each iteration.
  fftwf_plan backward = fftwf_plan_dft_c2r_1d(n, c, r, Flags);
  std::vector<float> init = Noise(std::size_t(n));
  std::memcpy(r, init.data(), init.size() * sizeof(float));
  const float scale = 1.0f / float(n);
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(backward);
    for (int32_t k = 0; k < n; ++k) r[k] *= scale;
  }
  state.SetItemsProcessed(state.iterations() * n);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(r);
  fftwf_free(c);
}
void CvOneDComplex(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> init = Noise(2 * std::size_t(n));
  // The matrix is a view of the vector's memory, so init must outlive it. The outputs b and c are
  // allocated in the first iteration and reused afterwards.
  cv::Mat a(1, n, CV_32FC2, init.data()), b, c;
  for (auto _ : state) {
    cv::dft(a, b);
    // OpenCV scales only when asked; DFT_SCALE divides by the number of elements. The result goes
    // to c, so a is the same input every time.
    cv::dft(b, c, cv::DFT_INVERSE | cv::DFT_SCALE);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
void CvOneDReal(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> init = Noise(std::size_t(n));
  cv::Mat a(1, n, CV_32F, init.data()), b, c;
  for (auto _ : state) {
    // For a single-channel real input OpenCV packs the half spectrum into a matrix of the input's
    // size, which the inverse reads back as real output.
    cv::dft(a, b);
    cv::dft(b, c, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// ---- Two-dimensional transforms, 256^2 .. 4096^2 ----

void TwoDComplex(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  // The size is widened before multiplying. At n = 4096 this is 33554432 floats, or 128 MiB.
  std::vector<float> data = Noise(2 * std::size_t(n) * n);
  auto *cells = reinterpret_cast<Edsp_Complex *>(data.data());
  for (auto _ : state) {
    edsp_TwoDComplexFFT(cells, n, n, EDSP_FORWARD, nullptr);
    edsp_TwoDComplexFFT(cells, n, n, EDSP_INVERSE, nullptr);
  }
  // The iteration count is 64-bit and comes first, so the whole product is computed in 64 bits.
  state.SetItemsProcessed(state.iterations() * n * n);
}
void TwoDReal(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> data = Noise(std::size_t(n) * n);
  for (auto _ : state) {
    edsp_TwoDRealFFT(data.data(), n, n, EDSP_FORWARD, nullptr);
    edsp_TwoDRealFFT(data.data(), n, n, EDSP_INVERSE, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
template <unsigned Flags> void FftwTwoDComplex(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  const std::size_t cells = std::size_t(n) * n;
  fftwf_complex *a = fftwf_alloc_complex(cells);
  fftwf_plan forward = fftwf_plan_dft_2d(n, n, a, a, FFTW_FORWARD, Flags);
  fftwf_plan backward = fftwf_plan_dft_2d(n, n, a, a, FFTW_BACKWARD, Flags);
  std::vector<float> init = Noise(2 * cells);
  std::memcpy(a, init.data(), init.size() * sizeof(float));
  // The round trip grows the data by the number of cells, n * n, so for n = 256 the factor is
  // 1/65536.
  const float scale = 1.0f / float(cells);
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(backward);
    float *f = reinterpret_cast<float *>(a);
    for (std::size_t k = 0; k < 2 * cells; ++k) f[k] *= scale;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(cells));
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(a);
}
template <unsigned Flags> void FftwTwoDReal(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  const std::size_t cells = std::size_t(n) * n;
  float *r = fftwf_alloc_real(cells);
  // Only the last dimension is halved: 4096 rows of 2049 cells for n = 4096.
  fftwf_complex *c = fftwf_alloc_complex(std::size_t(n) * (n / 2 + 1));
  fftwf_plan forward = fftwf_plan_dft_r2c_2d(n, n, r, c, Flags);
  fftwf_plan backward = fftwf_plan_dft_c2r_2d(n, n, c, r, Flags);
  std::vector<float> init = Noise(cells);
  // Copied after planning, for the same reason as in one dimension.
  std::memcpy(r, init.data(), cells * sizeof(float));
  const float scale = 1.0f / float(cells);
  for (auto _ : state) {
    fftwf_execute(forward);
    fftwf_execute(backward);
    for (std::size_t k = 0; k < cells; ++k) r[k] *= scale;
  }
  state.SetItemsProcessed(state.iterations() * int64_t(cells));
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(backward);
  fftwf_free(r);
  fftwf_free(c);
}
void CvTwoDReal(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> init = Noise(std::size_t(n) * n);
  cv::Mat a(n, n, CV_32F, init.data()), b, c;
  for (auto _ : state) {
    cv::dft(a, b);
    // b stays in OpenCV's packed real layout, the size of a, and c receives the scaled real image.
    cv::dft(b, c, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}
void CvTwoDComplex(benchmark::State &state) {
  const int32_t n = int32_t(state.range(0));
  std::vector<float> init = Noise(2 * std::size_t(n) * n);
  cv::Mat a(n, n, CV_32FC2, init.data()), b, c;
  for (auto _ : state) {
    cv::dft(a, b);
    cv::dft(b, c, cv::DFT_INVERSE | cv::DFT_SCALE);
  }
  state.SetItemsProcessed(state.iterations() * n * n);
}

// ---- Convolution of a 2048^2 f64 layer, kernels 3 .. 31 ----

constexpr int32_t kConv = 2048;

// Input, output, weights and call arguments for one kernel size, shared by the library and OpenCV
// convolution runs. The constructor allocates the three stacks and the destructor deletes them.
struct Convolution {
  explicit Convolution(int32_t k, bool box) : k(k) {
    // The input is larger than the output by k - 1, a margin of k / 2 on every side for odd k.
    // With k = 31 the side is 2078 and the margin 15.
    const int32_t side = kConv + k - 1;
    in = egda_BaseDataStackCreate(1, side, side, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    out = egda_BaseDataStackCreate(1, kConv, kConv, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    weights = egda_BaseDataStackCreate(1, k, k, EGDA_TYPE_F64, EGDA_MATRIX, nullptr);
    std::vector<float> noise = Noise(std::size_t(side) * side);
    auto *v = reinterpret_cast<double *>(in->layers[0]->data);
    for (std::size_t i = 0; i < noise.size(); ++i) v[i] = noise[i];
    Egda_BaseData &layer = *in->layers[0];
    // Moves the origin to the first pixel inside the margin, so that a window reaching k / 2 back
    // from output pixel (0, 0) still reads stored data. With k = 3 that is one row plus 8 bytes,
    // the size of one f64.
    layer.origin = layer.data + std::ptrdiff_t{k / 2} * layer.pitch + std::ptrdiff_t{k / 2} * 8;
    auto *w = reinterpret_cast<double *>(weights->layers[0]->data);
    std::mt19937 rng(2);
    // Box weights are all 1 / (k * k), 1/9 for k = 3, which makes the result a mean. The others
    // are random between -1 and 1 from a fixed seed.
    for (int32_t i = 0; i < k * k; ++i) w[i] = box ? 1.0 / (k * k) : std::uniform_real_distribution<double>(-1, 1)(rng);
    // The argument lists point to arrays inside this object, so it must not be copied or moved.
    stacks[0] = in;
    options[0] = weights;
    arguments = {1, stacks, nullptr};
    optionList = {1, options, nullptr};
    // Size k by k, starting k / 2 before the output pixel: k = 3 covers offsets -1 to 1.
    window = {k, k, -(k / 2), -(k / 2)};
  }
  ~Convolution() {
    egda_BaseDataStackDelete(in, nullptr);
    egda_BaseDataStackDelete(out, nullptr);
    egda_BaseDataStackDelete(weights, nullptr);
  }
  // Starts from data and not from the shifted origin, then cuts the margin off with a rectangle.
  // The result is a view into the input stack and is valid as long as this object lives.
  cv::Mat Input() const {
    const Egda_BaseData &layer = *in->layers[0];
    return cv::Mat(kConv + k - 1, kConv + k - 1, CV_64F, layer.data, std::size_t(layer.pitch))(
        cv::Rect(k / 2, k / 2, kConv, kConv));
  }
  // The weights are a column-ordered matrix while OpenCV reads by rows, so the transpose puts each
  // weight at its proper row and column.
  cv::Mat Kernel() const { return cv::Mat(k, k, CV_64F, weights->layers[0]->data).t(); }
  int32_t k;
  Egda_BaseDataStack *in, *out, *weights;
  Egda_BaseDataStack *stacks[1], *options[1];
  Egda_ArgumentList arguments, optionList;
  Egda_Window window;
};

void ConvolveBox(benchmark::State &state) {
  Convolution c(int32_t(state.range(0)), true);
  // The same call as in ConvolveDirect; what differs is the weights, equal here and random there.
  for (auto _ : state) edsp_F64_Convolve(c.out, &c.arguments, &c.window, &c.optionList, nullptr);
  state.SetItemsProcessed(state.iterations() * kConv * kConv);
}
void ConvolveDirect(benchmark::State &state) {
  Convolution c(int32_t(state.range(0)), false);
  for (auto _ : state) edsp_F64_Convolve(c.out, &c.arguments, &c.window, &c.optionList, nullptr);
  state.SetItemsProcessed(state.iterations() * kConv * kConv);
}
void CvFilter2D(benchmark::State &state) {
  Convolution c(int32_t(state.range(0)), false);
  // The clone drops the link to the surrounding margin. On a view OpenCV would take border pixels
  // from the parent matrix, whereas on the copy the constant border applies, with its default
  // value of zero.
  cv::Mat src = c.Input().clone(), dst, kernel = c.Kernel();
  for (auto _ : state) cv::filter2D(src, dst, CV_64F, kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
  state.SetItemsProcessed(state.iterations() * kConv * kConv);
}
void CvBoxFilter(benchmark::State &state) {
  Convolution c(int32_t(state.range(0)), true);
  cv::Mat src = c.Input().clone(), dst;
  const int32_t k = c.k;
  // The true argument normalizes by the kernel area, which matches weights of 1 / (k * k).
  for (auto _ : state) cv::boxFilter(src, dst, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_CONSTANT);
  state.SetItemsProcessed(state.iterations() * kConv * kConv);
}

// ---- The layer transform and its inverse, 4096^2 f32, beside FFTW on the layer in memory ----

// A fresh folder in the temporary folder for the layer files, removed with its files at exit.
struct ScratchFolder {
  // Stays empty when the folder could not be made, and the destructor then removes nothing.
  std::string path;
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "edsp_bench_XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchFolder() {
    // The overload with an error code does not throw, which matters in a destructor.
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};
std::string Folder() {
  // Built on the first call and destroyed at program exit, so the benchmarks share one folder.
  static const ScratchFolder folder;
  return folder.path;
}
constexpr int32_t kLayer = 4096;

void LayerFft(benchmark::State &state) {
  const std::string in = Folder() + "/in.img(:Layer_1)", out = Folder() + "/fft.img(:Layer_1)",
                    back = Folder() + "/back.img(:Layer_1)";
  {
    // The input is written in 16 strips of 256 rows that repeat the same noise, which takes 4 MiB
    // of memory in place of 64. The layer is closed before timing starts, and the loop opens it
    // again by name.
    Eimg_Layer *layer = eimg_LayerCreate(in.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, kLayer, kLayer, nullptr, nullptr, 0);
    Egda_BaseData *rows = eimg_PixelRectCreate(kLayer, 256, EGDA_TYPE_F32, nullptr);
    std::vector<float> noise = Noise(std::size_t(kLayer) * 256);
    std::memcpy(rows->data, noise.data(), noise.size() * sizeof(float));
    for (int32_t y = 0; y < kLayer; y += 256) eimg_LayerWrite(layer, 0, y, kLayer, 256, rows, nullptr);
    eimg_PixelRectDelete(rows, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
  for (auto _ : state) {
    Eimg_Layer *input = eimg_LayerOpen(in.c_str(), nullptr, nullptr, 0);
    // The transform layer has half the input's columns, 2048 for 4096, where FFTW's half spectrum
    // has 2049.
    Eimg_Layer *transform =
        eimg_LayerCreate(out.c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, kLayer / 2, kLayer, nullptr, nullptr, 0);
    Eimg_Layer *output = eimg_LayerCreate(back.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, kLayer, kLayer, nullptr, nullptr, 0);
    Eerr_ErrorReport *err = nullptr;
    // The inverse runs only if the forward transform succeeded. After a failure the report is
    // still deleted and the layers are closed below.
    if (efft_LayerFft(input, transform, nullptr, nullptr, &err) != 0 ||
        efft_LayerFftInverse(transform, output, nullptr, nullptr, &err) != 0)
      state.SkipWithError("transform failed");
    eerr_DeleteErrorReportEx(&err);
    eimg_LayerClose(input, nullptr);
    eimg_LayerClose(transform, nullptr);
    eimg_LayerClose(output, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kLayer * kLayer);
}
// The same size as the layer, passed as the argument 4096 at registration, but without any file
// access. The difference to LayerFft therefore includes reading, writing and creating the layers.
void FftwLayerInMemory(benchmark::State &state) {
  state.range(0);
  FftwTwoDReal<FFTW_ESTIMATE>(state);
}

// ---- Patch matching: 1000 points, 13 x 13 templates, r = 10 ----

double Surface(double x, double y) {
  // A formula can be evaluated at fractional positions, so a shifted image needs no resampling.
  // The amplitudes add up to 60, which keeps the values between 40 and 160.
  return 100 + 30 * std::sin(x * 0.37 + 0.5 * std::cos(y * 0.21)) + 20 * std::cos(y * 0.29 - x * 0.13) +
         10 * std::sin((x + y) * 0.71);
}
constexpr int32_t kMatch = 1024;

void LeastSquaresMatching(benchmark::State &state) {
  const std::string ref = Folder() + "/ref.img(:Layer_1)", search = Folder() + "/search.img(:Layer_1)";
  Eimg_Layer *layers[2];
  // Pass 0 makes the reference and pass 1 the search image, sampled at (x - 0.3, y + 0.7). A
  // detail at (u, v) in the reference therefore appears at (u + 0.3, v - 0.7) in the search image.
  for (int32_t k = 0; k < 2; ++k) {
    layers[k] = eimg_LayerCreate((k ? search : ref).c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F64, kMatch, kMatch, nullptr, nullptr, 0);
    Egda_BaseData *all = eimg_PixelRectCreate(kMatch, kMatch, EGDA_TYPE_F64, nullptr);
    for (int32_t y = 0; y < kMatch; ++y)
      for (int32_t x = 0; x < kMatch; ++x)
        reinterpret_cast<double *>(all->data)[std::size_t(y) * kMatch + x] = Surface(x - (k ? 0.3 : 0), y + (k ? 0.7 : 0));
    eimg_LayerWrite(layers[k], 0, 0, kMatch, kMatch, all, nullptr);
    eimg_PixelRectDelete(all, nullptr);
  }
  Egda_BaseData *p = egda_BaseDataCreate(2, 1000, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *q = egda_BaseDataCreate(2, 1000, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *r = egda_BaseDataCreate(2, 1000, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *pv = reinterpret_cast<double *>(p->data);
  for (int32_t j = 0; j < 1000; ++j) {
    // The points form a grid 32 wide, stored as x, y pairs. The fractional steps put most of them
    // between pixels, and the largest values, 973.1 and 960.7, leave room for template and search
    // radius inside 1024.
    pv[2 * j] = 40 + (j % 32) * 30.1;
    pv[2 * j + 1] = 40 + (j / 32) * 29.7;
  }
  // q holds the same positions as p, although the true shift is (0.3, -0.7).
  std::memcpy(q->data, p->data, 2000 * sizeof(double));
  for (auto _ : state) {
    // The returned object belongs to the caller and is deleted in each iteration, within the
    // measured time.
    Egda_BaseData *c = eort_LeastSquaresMatching(layers[0], layers[1], nullptr, p, q, r, 10, nullptr, nullptr);
    egda_BaseDataDelete(c, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  eimg_LayerClose(layers[0], nullptr);
  eimg_LayerClose(layers[1], nullptr);
  egda_BaseDataDelete(p, nullptr);
  egda_BaseDataDelete(q, nullptr);
  egda_BaseDataDelete(r, nullptr);
}
// The coarse search alone in OpenCV: each 13 x 13 template against its 33 x 33 search area.
void CvMatchTemplate(benchmark::State &state) {
  cv::Mat ref(kMatch, kMatch, CV_32F), search(kMatch, kMatch, CV_32F), result;
  for (int32_t y = 0; y < kMatch; ++y)
    for (int32_t x = 0; x < kMatch; ++x) {
      ref.at<float>(y, x) = float(Surface(x, y));
      search.at<float>(y, x) = float(Surface(x - 0.3, y + 0.7));
    }
  for (auto _ : state)
    for (int32_t j = 0; j < 1000; ++j) {
      // Whole-pixel steps, because the rectangles need integer corners. The largest centre is
      // (970, 939), so the 33 x 33 areas stay inside the image.
      const int32_t x = 40 + (j % 32) * 30, y = 40 + (j / 32) * 29;
      // 33 is 2 * (6 + 10) + 1, half the template plus the search radius on both sides. The result
      // has 33 - 13 + 1 = 21 positions each way, offsets -10 to 10.
      cv::matchTemplate(search(cv::Rect(x - 16, y - 16, 33, 33)), ref(cv::Rect(x - 6, y - 6, 13, 13)), result,
                        cv::TM_CCOEFF_NORMED);
      benchmark::DoNotOptimize(result.data);
    }
  state.SetItemsProcessed(state.iterations() * 1000);
}

} // namespace

// A multiplier of 4 from 2^8 to 2^20 gives seven sizes, each a power of two.
BENCHMARK(OneDComplex)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(FftwOneDComplex<FFTW_ESTIMATE>)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(FftwOneDComplex<FFTW_MEASURE>)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(CvOneDComplex)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(OneDReal)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(FftwOneDReal<FFTW_ESTIMATE>)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(FftwOneDReal<FFTW_MEASURE>)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(CvOneDReal)->RangeMultiplier(4)->Range(1 << 8, 1 << 20);
BENCHMARK(TwoDComplex)->RangeMultiplier(4)->Range(256, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK(FftwTwoDComplex<FFTW_ESTIMATE>)->RangeMultiplier(4)->Range(256, 4096)->Unit(benchmark::kMillisecond);
// Stops at 1024, as MEASURE planning times real transforms and grows costly with size.
BENCHMARK(FftwTwoDComplex<FFTW_MEASURE>)->RangeMultiplier(4)->Range(256, 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(CvTwoDComplex)->RangeMultiplier(4)->Range(256, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoDReal)->RangeMultiplier(4)->Range(256, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK(FftwTwoDReal<FFTW_ESTIMATE>)->RangeMultiplier(4)->Range(256, 4096)->Unit(benchmark::kMillisecond);
BENCHMARK(FftwTwoDReal<FFTW_MEASURE>)->RangeMultiplier(4)->Range(256, 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(CvTwoDReal)->RangeMultiplier(4)->Range(256, 4096)->Unit(benchmark::kMillisecond);
// Steps of 14 give kernels of 3, 17 and 31, all odd, so the window is centred on its pixel.
BENCHMARK(ConvolveBox)->DenseRange(3, 31, 14)->Unit(benchmark::kMillisecond);
BENCHMARK(CvBoxFilter)->DenseRange(3, 31, 14)->Unit(benchmark::kMillisecond);
BENCHMARK(ConvolveDirect)->DenseRange(3, 31, 14)->Unit(benchmark::kMillisecond);
BENCHMARK(CvFilter2D)->DenseRange(3, 31, 14)->Unit(benchmark::kMillisecond);
// Fixed at one iteration, so the figure is a single round trip through the files and not an
// average.
BENCHMARK(LayerFft)->Unit(benchmark::kMillisecond)->Iterations(1);
// This argument has to equal kLayer for the comparison with LayerFft to hold.
BENCHMARK(FftwLayerInMemory)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(LeastSquaresMatching)->Unit(benchmark::kMillisecond);
BENCHMARK(CvMatchTemplate)->Unit(benchmark::kMillisecond);
