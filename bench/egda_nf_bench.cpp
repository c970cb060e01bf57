// The neighbourhood kernels over a 2048 x 2048 layer in blocks of 512 rows (each block bordered
// for the window, as the lower layer hands it to a kernel), beside OpenCV doing the same job on the
// whole layer with a replicated border: window sums and means beside boxFilter and sqrBoxFilter,
// medians beside medianBlur, maximum and minimum beside dilate and erode with a rectangle; the
// radar speckle filters (sigma, local statistics, local region) beside the two box passes a
// local-statistics filter needs (boxFilter and sqrBoxFilter); the majority and diversity of class
// maps beside a plain sliding-histogram loop doing the same job.
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "egda.h"
#include "egda_nf.h"
#include "erad.h"

namespace {

constexpr int32_t kSize = 2048;
// Must divide kSize, because Run hands out full blocks and has no shorter last one: 2048 / 512
// gives 4 kernel calls per pass.
constexpr int32_t kBlock = 512;

// A layer of kSize x kSize with the border of a k x k centred window, its output, the mask and
// the options of a kernel; Run applies the kernel block by block.
template <class T> class Layer {
public:
  Layer(int32_t type, int32_t k, T (*value)(int32_t x, int32_t y)) : k_(k) {
    // The window must have an odd k for the border to be the same on both sides: k = 7 gives half
    // = 3 and side = 2054, three extra cells at each edge.
    const int32_t side = kSize + k - 1, half = k / 2;
    in_ = egda_BaseDataCreate(side, side, type, EGDA_RASTER, nullptr, nullptr);
    out_ = egda_BaseDataCreate(kSize, kSize, type, EGDA_RASTER, nullptr, nullptr);
    mask_ = egda_BaseDataCreate(side, side, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
    for (int32_t y = 0; y < side; ++y)
      for (int32_t x = 0; x < side; ++x) {
        // Clamping repeats the nearest edge cell in the border, which matches the replicated
        // border given to OpenCV. With k = 3, x = 0 and x = 1 both map to column 0, and x = 2049
        // maps to column 2047.
        const int32_t cx = std::clamp(x - half, 0, kSize - 1), cy = std::clamp(y - half, 0, kSize - 1);
        Element(*in_, y, x) = value(cx, cy);
        // The mask byte is 0 where the hash is a multiple of 100, about one cell in a hundred, and
        // 1 elsewhere. The unsigned arithmetic wraps by definition, so each run gets the same
        // pattern.
        mask_->data[std::ptrdiff_t{y} * mask_->pitch + x] = (uint32_t(x * 2654435761u ^ y * 40503u) % 100) != 0;
      }
    // Options: matrix of ones, cell count, scratch arrays of 1000 entries, fraction 0.5.
    Option(EGDA_TYPE_U8, k, k, EGDA_MATRIX, 1);
    *reinterpret_cast<int32_t *>(Option(EGDA_TYPE_S32, 1, 1, EGDA_TABLE, 0)->data) = k * k;
    // The scratch arrays must hold at least one entry per window cell; the floor of 1000 covers
    // windows up to k = 31 (961 cells), and k * k takes over from k = 32.
    const int32_t entries = std::max(1000, k * k);
    Option(EGDA_TYPE_S32, entries, 1, EGDA_TABLE, 0);
    Option(EGDA_TYPE_S32, entries, 1, EGDA_TABLE, 0);
    *reinterpret_cast<double *>(Option(EGDA_TYPE_F64, 1, 1, EGDA_TABLE, 0)->data) = 0.5;
  }
  ~Layer() {
    for (Egda_BaseDataStack *s : options_) egda_BaseDataStackDelete(s, nullptr);
    egda_BaseDataDelete(in_, nullptr);
    egda_BaseDataDelete(out_, nullptr);
    egda_BaseDataDelete(mask_, nullptr);
  }
  // Options 2 and 3 as the kernel wants them: the median's f64 value array, the one-byte value
  // array of the majority.
  void ValuesAs(int32_t type) {
    // Same sizing rule as in the constructor, so the replacement can hold a full window whatever
    // its element type.
    const int32_t entries = std::max(1000, k_ * k_);
    Egda_BaseDataStack *s = egda_BaseDataStackCreate(1, entries, 1, type, EGDA_TABLE, nullptr);
    // The new stack takes over position 2, because kernels find their options by position; the old
    // one is released here since the destructor will see just the replacement.
    egda_BaseDataStackDelete(options_[2], nullptr);
    options_[2] = s;
  }

  // Options from position 2 on: one f64 value each (the radar filters' factors).
  void Reals(std::initializer_list<double> values) {
    // The stacks are deleted before the resize drops their pointers. Positions 0 and 1, the matrix
    // and the cell count, stay, and each value is then appended from position 2 in the order
    // given.
    for (std::size_t i = 2; i < options_.size(); ++i) egda_BaseDataStackDelete(options_[i], nullptr);
    options_.resize(2);
    for (double v : values) *reinterpret_cast<double *>(Option(EGDA_TYPE_F64, 1, 1, EGDA_TABLE, 0)->data) = v;
  }

  // The kernel reads the first `count` options (the others would stand where its sets lie).
  void Run(Egda_NeighbourhoodSlotFunction kernel, int32_t count, bool masked, Eerr_ErrorReport **err) {
    const int32_t half = k_ / 2;
    for (int32_t top = 0; top < kSize; top += kBlock) {
      // These are copies of the descriptors, not of the pixels: moving their pointers and row
      // counts for one block leaves the layer's own descriptors intact for the next block, while
      // the kernel still writes to the shared output memory.
      Egda_BaseData in = *in_, out = *out_, mask = *mask_;
      // Layer and mask have the same bordered shape and are shifted alike, so a mask cell stays
      // over its pixel in every block.
      Block(in, top, half);
      Block(mask, top, half);
      out.rows = kBlock;
      out.count = kBlock * kSize;
      // The output has no border, so its data and origin coincide; block 512 starts at output row
      // 512.
      out.data = out.origin = out_->data + std::ptrdiff_t{top} * out_->pitch;
      Egda_BaseData *inLayers[] = {&in}, *outLayers[] = {&out};
      Egda_BaseDataStack input{1, 0, inLayers}, output{1, 0, outLayers};
      Egda_BaseDataStack *stacks[] = {&input};
      Egda_ArgumentList arguments{1, stacks, masked ? &mask : nullptr};
      Egda_ArgumentList options{count, options_.data(), nullptr};
      // Size of the window, then the offset of its upper left cell from the centre: k = 7 gives 7,
      // 7, -3, -3.
      Egda_Window window{k_, k_, -half, -half};
      kernel(&output, &arguments, &window, &options, err);
      // The first error ends the pass, leaving the remaining blocks unwritten; the caller then
      // leaves its timing loop.
      if (*err) return;
    }
  }
  const Egda_BaseData &In() const { return *in_; }
  Egda_BaseData &Out() { return *out_; }
  // Cuts the border away, leaving a kSize x kSize view that still points into the bordered layer.
  // The caller has to clone it before filtering, as OpenCv does.
  cv::Mat Input(int cvType) const { return Mat(*in_, cvType).rowRange(k_ / 2, k_ / 2 + kSize).colRange(k_ / 2, k_ / 2 + kSize); }
  cv::Mat Output(int cvType) const { return Mat(*out_, cvType); }

private:
  static T &Element(const Egda_BaseData &m, int32_t r, int32_t c) {
    // Counts from data, not from origin, so row 0, column 0 is the corner of the border.
    return reinterpret_cast<T *>(m.data + std::ptrdiff_t{r} * m.pitch)[c];
  }
  static cv::Mat Mat(const Egda_BaseData &m, int cvType) {
    // Wraps the layer's memory without copying it, passing the pitch as the row step; the matrix
    // must not outlive the Layer.
    return cv::Mat(m.rows, m.columns, cvType, m.data, std::size_t(m.pitch));
  }
  // The rows of block `top` with their border; origin at the block's element (0, 0).
  void Block(Egda_BaseData &m, int32_t top, int32_t half) const {
    // Takes in the k - 1 border rows as well, so neighbouring blocks overlap in the input: with k
    // = 7 a block of 512 rows reads 518.
    m.rows = kBlock + k_ - 1;
    m.count = m.rows * m.columns;
    m.data += std::ptrdiff_t{top} * m.pitch;
    // Depends on data having been moved to the block first. With k = 7 and top = 512, data is at
    // bordered row 512 and origin at bordered row 515, column 3, which is element (512, 0) of the
    // layer without its border.
    m.origin = m.data + std::ptrdiff_t{half} * m.pitch + std::ptrdiff_t{half} * m.elementSize;
  }
  Egda_BaseData *Option(int32_t type, int32_t rows, int32_t columns, int32_t objectType, uint8_t fill) {
    Egda_BaseDataStack *s = egda_BaseDataStackCreate(1, rows, columns, type, objectType, nullptr);
    // memset fills bytes, so a fill of 1 yields ones just for one-byte types, as in the u8 matrix;
    // the wider options are zeroed and then given their value through the returned layer.
    std::memset(s->layers[0]->data, fill, std::size_t(s->layers[0]->count) * s->layers[0]->elementSize);
    // The order of the calls fixes the option's position: matrix 0, cell count 1, scratch arrays 2
    // and 3, fraction 4. Run passes a prefix of this list, so reordering the calls changes what
    // each kernel receives.
    options_.push_back(s);
    return s->layers[0];
  }

  int32_t k_;
  Egda_BaseData *in_ = nullptr, *out_ = nullptr, *mask_ = nullptr;
  std::vector<Egda_BaseDataStack *> options_;
};

// Values run from 0 to 999 / 7, about 142.7, in steps of 1/7: (1, 2) gives (37 + 182 + 3) / 7 =
// 31.71. The sum stays far below the 32-bit limit for coordinates under 2048.
double Surface(int32_t x, int32_t y) { return double((x * 37 + y * 91 + (x ^ y)) % 1000) / 7.0; }
// The mask keeps the low eight bits: (100, 50) gives 300 + 250 + 86 = 636, stored as 124.
uint8_t Grey(int32_t x, int32_t y) { return uint8_t((x * 3 + y * 5 + (x ^ y)) & 255); }
int32_t Grey32(int32_t x, int32_t y) { return Grey(x, y); }
// Patches of 7 x 5 cells share a class from 0 to 9, and cells whose x * y is a multiple of 11 move
// to the next one: (22, 10) gives 9 + 14 + 1 = 24, class 4.
int32_t TenClasses(int32_t x, int32_t y) { return ((x / 7) * 3 + (y / 5) * 7 + ((x * y) % 11 == 0)) % 10; }
// Patches of 3 x 3 cells hashed to classes 0 to 1999. The products are unsigned, so they wrap
// without overflow and the remainder can't be negative.
int32_t ManyClasses(int32_t x, int32_t y) { return int32_t((uint32_t(x / 3) * 2654435761u ^ uint32_t(y / 3) * 40503u) % 2000); }

template <class T>
void Kernel(benchmark::State &state, int32_t type, T (*value)(int32_t, int32_t), Egda_NeighbourhoodSlotFunction kernel,
            int32_t options, bool masked = false, int32_t valuesType = -1) {
  // Building the layer happens before the timing loop, so filling 2048 x 2048 cells doesn't count
  // towards the measured time.
  Layer<T> layer(type, int32_t(state.range(0)), value);
  // A valuesType of -1 keeps the s32 scratch array at position 2; otherwise it has to be swapped
  // before the first Run.
  if (valuesType >= 0) layer.ValuesAs(valuesType);
  Eerr_ErrorReport *err = nullptr;
  for (auto _ : state) {
    layer.Run(kernel, options, masked, &err);
    if (err) break;
    // Makes the compiler treat the output as observed, so the writes of a pass can't be dropped.
    benchmark::ClobberMemory();
  }
  if (err) state.SkipWithError("the kernel reported an error");
  eerr_DeleteErrorReportEx(&err);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

void Radar(benchmark::State &state, Egda_NeighbourhoodSlotFunction kernel, std::initializer_list<double> reals) {
  Layer<double> layer(EGDA_TYPE_F64, int32_t(state.range(0)), Surface);
  layer.Reals(reals);
  Eerr_ErrorReport *err = nullptr;
  for (auto _ : state) {
    // The 2 stands for the matrix and cell count that Reals leaves in place: two factors make 4
    // options, an empty list makes 2.
    layer.Run(kernel, 2 + int32_t(reals.size()), false, &err);
    if (err) break;
    benchmark::ClobberMemory();
  }
  if (err) state.SkipWithError("the filter reported an error");
  eerr_DeleteErrorReportEx(&err);
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

template <class T, class Run>
void OpenCv(benchmark::State &state, int32_t type, int cvType, T (*value)(int32_t, int32_t), Run &&run) {
  const int k = int(state.range(0));
  cv::setNumThreads(1); // one thread, as the kernels run
  Layer<T> layer(type, k, value);
  // The clone is needed because OpenCV filters read past the edge of a sub-matrix into its parent;
  // a matrix of its own makes them build the replicated border themselves. The output is a view
  // with the size and type the filters ask for, so they write into the layer without allocating.
  cv::Mat in = layer.Input(cvType).clone(), out = layer.Output(cvType);
  for (auto _ : state) {
    run(in, out, k);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}

// ---- Window sums and moments (f64) ----
void BM_TotalF64(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfTotalF64, 1); }
// Two options: the matrix and the cell count. The sum kernels take the matrix alone.
void BM_AverageF64(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfAverageF64, 2); }
void BM_StDeviationF64(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfStDeviationF64, 2); }
void BM_TotalF64Masked(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfTotalF64, 1, true); }
void BM_AverageF64Masked(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfAverageF64, 2, true); }
void BM_StDeviationF64Masked(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfStDeviationF64, 2, true); }
void BM_OpenCvBoxFilterSum(benchmark::State &s) {
  OpenCv<double>(s, EGDA_TYPE_F64, CV_64F, Surface, [](const cv::Mat &in, cv::Mat &out, int k) {
    // With normalisation off the filter returns the plain window sum; the anchor (-1, -1) means
    // the window's centre.
    cv::boxFilter(in, out, CV_64F, cv::Size(k, k), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
  });
}
void BM_OpenCvBoxFilterMean(benchmark::State &s) {
  OpenCv<double>(s, EGDA_TYPE_F64, CV_64F, Surface, [](const cv::Mat &in, cv::Mat &out, int k) {
    cv::boxFilter(in, out, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
  });
}
void BM_OpenCvSqrBoxFilter(benchmark::State &s) {
  OpenCv<double>(s, EGDA_TYPE_F64, CV_64F, Surface, [](const cv::Mat &in, cv::Mat &out, int k) {
    cv::sqrBoxFilter(in, out, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
  });
}

// A window standard deviation as the peer computes one: the mean (boxFilter) and the mean of the
// squares (sqrBoxFilter), then the root of the squares' mean less the squared mean.
void BM_OpenCvStDeviation(benchmark::State &s) {
  // Kept outside the lambda so their buffers, allocated in the first iteration, are reused by the
  // later ones.
  cv::Mat mean, squares;
  OpenCv<double>(s, EGDA_TYPE_F64, CV_64F, Surface, [&mean, &squares](const cv::Mat &in, cv::Mat &out, int k) {
    cv::boxFilter(in, mean, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::sqrBoxFilter(in, squares, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::multiply(mean, mean, mean);
    // Works in place on the mean of the squares. For a window holding 1 and 3 equally often, the
    // mean is 2 and the squares' mean 5, so 5 - 4 = 1 and the root is 1.
    cv::subtract(squares, mean, squares);
    cv::sqrt(squares, out);
  });
}

// ---- Radar speckle filters (f64) ----
void BM_RadarSigmaF64(benchmark::State &s) { Radar(s, &erad_SigmaF64, {0.25, 1.0}); }
void BM_RadarLocalStatF64(benchmark::State &s) { Radar(s, &erad_LocalStatF64, {0.25}); }
void BM_RadarLocalRegionF64(benchmark::State &s) { Radar(s, &erad_LocalRegionF64, {}); }
// The two passes of a local-statistics filter: the window means and the means of the squares.
void BM_OpenCvLocalStatPasses(benchmark::State &s) {
  cv::Mat squares;
  // The squares go to a matrix of their own so that the second pass doesn't overwrite the means in
  // the output; the two are not combined, so this is the cost of the passes alone.
  OpenCv<double>(s, EGDA_TYPE_F64, CV_64F, Surface, [&squares](const cv::Mat &in, cv::Mat &out, int k) {
    cv::boxFilter(in, out, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::sqrBoxFilter(in, squares, CV_64F, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
  });
}

// ---- Medians ----
void BM_MedianU8(benchmark::State &s) { Kernel<uint8_t>(s, EGDA_TYPE_U8, Grey, &egda_NfMedianU8, 4); }
// Four options: matrix, cell count and both scratch arrays; the fraction at position 4 is left
// out.
void BM_MedianS32(benchmark::State &s) { Kernel<int32_t>(s, EGDA_TYPE_S32, Grey32, &egda_NfMedianS32, 4); }
// The f64 median needs its value array at position 2 in f64, hence the trailing type.
void BM_MedianF64(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfMedianF64, 4, false, EGDA_TYPE_F64); }
void BM_OpenCvMedianBlurU8(benchmark::State &s) {
  // medianBlur replicates the border by itself and accepts windows above 5 for 8-bit images alone,
  // so a k of 15 depends on the u8 layer.
  OpenCv<uint8_t>(s, EGDA_TYPE_U8, CV_8U, Grey, [](const cv::Mat &in, cv::Mat &out, int k) { cv::medianBlur(in, out, k); });
}

// ---- Maximum and minimum ----
void BM_MaximumF64(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfMaximumF64, 1); }
void BM_MinimumF64(benchmark::State &s) { Kernel<double>(s, EGDA_TYPE_F64, Surface, &egda_NfMinimumF64, 1); }
void BM_MaximumU8(benchmark::State &s) { Kernel<uint8_t>(s, EGDA_TYPE_U8, Grey, &egda_NfMaximumU8, 1); }
void BM_MinimumU8(benchmark::State &s) { Kernel<uint8_t>(s, EGDA_TYPE_U8, Grey, &egda_NfMinimumU8, 1); }
template <class T> void Morphology(benchmark::State &s, int32_t type, int cvType, T (*value)(int32_t, int32_t), bool dilate) {
  OpenCv<T>(s, type, cvType, value, [dilate](const cv::Mat &in, cv::Mat &out, int k) {
    // A rectangle of ones makes dilate the window maximum and erode the window minimum. It is
    // built anew in each iteration, inside the timed part.
    const cv::Mat rectangle = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
    if (dilate) cv::dilate(in, out, rectangle, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    else cv::erode(in, out, rectangle, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  });
}
void BM_OpenCvDilateF64(benchmark::State &s) { Morphology<double>(s, EGDA_TYPE_F64, CV_64F, Surface, true); }
void BM_OpenCvErodeF64(benchmark::State &s) { Morphology<double>(s, EGDA_TYPE_F64, CV_64F, Surface, false); }
void BM_OpenCvDilateU8(benchmark::State &s) { Morphology<uint8_t>(s, EGDA_TYPE_U8, CV_8U, Grey, true); }
void BM_OpenCvErodeU8(benchmark::State &s) { Morphology<uint8_t>(s, EGDA_TYPE_U8, CV_8U, Grey, false); }

// ---- Class frequencies (no counterpart) ----
void BM_MajorityS32TenClasses(benchmark::State &s) { Kernel<int32_t>(s, EGDA_TYPE_S32, TenClasses, &egda_NfMajorityS32, 5); }
void BM_MajorityS32ManyClasses(benchmark::State &s) { Kernel<int32_t>(s, EGDA_TYPE_S32, ManyClasses, &egda_NfMajorityS32, 5); }
void BM_DiversityS32TenClasses(benchmark::State &s) { Kernel<int32_t>(s, EGDA_TYPE_S32, TenClasses, &egda_NfDiversityS32, 3); }
void BM_DiversityS32ManyClasses(benchmark::State &s) { Kernel<int32_t>(s, EGDA_TYPE_S32, ManyClasses, &egda_NfDiversityS32, 3); }

void BM_MajorityU8TenClasses(benchmark::State &s) {
  // The lambda captures nothing, so it converts to the function pointer Kernel expects; the
  // explicit template argument is what allows that conversion. Classes 0 to 9 fit in a byte.
  Kernel<uint8_t>(s, EGDA_TYPE_U8, [](int32_t x, int32_t y) { return uint8_t(TenClasses(x, y)); }, &egda_NfMajorityU8, 5);
}

// The same jobs as a plain sliding-histogram loop over the whole bordered layer: the counts of
// the window's classes slid along each row; the majority (at least half the window, ties to the
// lowest class) found among the classes when they are fewer than the window's cells, else among
// the window's cells; the number of distinct classes kept as the counts pass 0.
template <class T, bool Diversity> void SlidingHistogram(benchmark::State &state, T (*value)(int32_t, int32_t)) {
  const int32_t k = int32_t(state.range(0));
  Layer<T> layer(Diversity || sizeof(T) == 4 ? EGDA_TYPE_S32 : EGDA_TYPE_U8, k, value);
  const Egda_BaseData &in = layer.In();
  Egda_BaseData &out = layer.Out();
  // The range is taken over the border too, since windows reach into it; row[j] - low is then a
  // valid index into the counts for each cell the loop visits.
  int32_t low = INT32_MAX, high = INT32_MIN;
  for (int32_t r = 0; r < in.rows; ++r)
    for (int32_t c = 0; c < in.columns; ++c) {
      const int32_t v = reinterpret_cast<const T *>(in.data + std::ptrdiff_t{r} * in.pitch)[c];
      low = std::min(low, v);
      high = std::max(high, v);
    }
  // The division truncates: k = 3 has 9 cells and needs 4 of them, k = 9 has 81 and needs 40.
  const int32_t span = high - low + 1, cells = k * k, least = cells / 2;
  std::vector<int32_t> counts(std::size_t(span), 0);
  std::vector<const T *> rows(static_cast<std::size_t>(k));
  for (auto _ : state) {
    for (int32_t r = 0; r < kSize; ++r) {
      // Row r of the output has its centre at bordered row r + k / 2, so its window covers
      // bordered rows r to r + k - 1.
      for (int32_t i = 0; i < k; ++i) rows[std::size_t(i)] = reinterpret_cast<const T *>(in.data + std::ptrdiff_t{r + i} * in.pitch);
      T *to = reinterpret_cast<T *>(out.data + std::ptrdiff_t{r} * out.pitch);
      int32_t distinct = 0;
      // Loads the window of column 0. A count that was 0 before its increment marks a class not
      // met so far, which adds one to distinct.
      for (const T *row : rows)
        for (int32_t j = 0; j < k; ++j) distinct += counts[std::size_t(row[j] - low)]++ == 0;
      for (int32_t c = 0; c < kSize; ++c) {
        if (c > 0)
          for (const T *row : rows) {
            // The leaving column is c - 1 and the entering one c + k - 1. A class whose count
            // falls to 0 is taken off distinct, and if it comes back with the entering cell it is
            // added again, so the number stays exact.
            distinct -= --counts[std::size_t(row[c - 1] - low)] == 0;
            distinct += counts[std::size_t(row[c + k - 1] - low)]++ == 0;
          }
        if constexpr (Diversity) {
          to[c] = T(distinct);
        } else {
          int32_t best = 0, winner = 0;
          // Picks the shorter search: ten classes are more than the 9 cells of a 3 x 3 window, so
          // the cells are scanned; with k = 9 there are 81 cells and the ten counts are scanned
          // instead.
          if (span <= cells) {
            // Going up through the classes with a strict comparison leaves a tie with the lowest
            // class.
            for (int32_t v = 0; v < span; ++v)
              if (counts[std::size_t(v)] > best) best = counts[std::size_t(v)], winner = v + low;
          } else {
            for (const T *row : rows)
              for (int32_t j = c; j < c + k; ++j) {
                const int32_t n = counts[std::size_t(row[j] - low)];
                // Cells come in no class order, so the tie rule has to be spelled out; meeting the
                // winner again changes nothing.
                if (n > best || (n == best && row[j] < winner)) best = n, winner = row[j];
              }
          }
          // Without a class reaching the threshold the centre cell is copied: with k = 3, a best
          // count of 3 is below 4.
          to[c] = best >= least ? T(winner) : rows[std::size_t(k / 2)][c + k / 2];
        }
      }
      // Takes out the last window of the row, columns kSize - 1 to kSize + k - 2. This brings each
      // count back to 0, which the next row's loading relies on, without clearing the whole
      // histogram.
      for (const T *row : rows)
        for (int32_t j = kSize - 1; j < kSize - 1 + k; ++j) --counts[std::size_t(row[j] - low)];
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSize} * kSize);
}
void BM_SlidingHistogramMajorityS32TenClasses(benchmark::State &s) { SlidingHistogram<int32_t, false>(s, TenClasses); }
void BM_SlidingHistogramMajorityS32ManyClasses(benchmark::State &s) { SlidingHistogram<int32_t, false>(s, ManyClasses); }
void BM_SlidingHistogramMajorityU8TenClasses(benchmark::State &s) {
  SlidingHistogram<uint8_t, false>(s, [](int32_t x, int32_t y) { return uint8_t(TenClasses(x, y)); });
}
void BM_SlidingHistogramDiversityS32TenClasses(benchmark::State &s) { SlidingHistogram<int32_t, true>(s, TenClasses); }
void BM_SlidingHistogramDiversityS32ManyClasses(benchmark::State &s) { SlidingHistogram<int32_t, true>(s, ManyClasses); }

} // namespace

// Each Args value becomes state.range(0), the window side k; the sizes must be odd, as Layer
// centres the window.
#define TAVIRON_WINDOWS(name, ...) BENCHMARK(name)->ArgName("k")->Args({3})->Args({7})->Args({15})->Unit(benchmark::kMillisecond)
TAVIRON_WINDOWS(BM_TotalF64);
TAVIRON_WINDOWS(BM_OpenCvBoxFilterSum);
TAVIRON_WINDOWS(BM_AverageF64);
TAVIRON_WINDOWS(BM_OpenCvBoxFilterMean);
TAVIRON_WINDOWS(BM_StDeviationF64);
TAVIRON_WINDOWS(BM_OpenCvSqrBoxFilter);
TAVIRON_WINDOWS(BM_OpenCvStDeviation);
BENCHMARK(BM_TotalF64Masked)->ArgName("k")->Args({3})->Args({7})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AverageF64Masked)->ArgName("k")->Args({3})->Args({7})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StDeviationF64Masked)->ArgName("k")->Args({3})->Args({7})->Unit(benchmark::kMillisecond);
#define TAVIRON_RADAR_WINDOWS(name) BENCHMARK(name)->ArgName("k")->Args({5})->Args({7})->Unit(benchmark::kMillisecond)
TAVIRON_RADAR_WINDOWS(BM_RadarSigmaF64);
TAVIRON_RADAR_WINDOWS(BM_RadarLocalStatF64);
TAVIRON_RADAR_WINDOWS(BM_RadarLocalRegionF64);
TAVIRON_RADAR_WINDOWS(BM_OpenCvLocalStatPasses);
BENCHMARK(BM_MedianU8)->ArgName("k")->Args({3})->Args({5})->Args({15})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianS32)->ArgName("k")->Args({3})->Args({5})->Args({15})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MedianF64)->ArgName("k")->Args({3})->Args({5})->Unit(benchmark::kMillisecond);
// Runs a single pass at k = 15 instead of letting the library choose the iteration count.
BENCHMARK(BM_MedianF64)->ArgName("k")->Args({15})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvMedianBlurU8)->ArgName("k")->Args({3})->Args({5})->Args({15})->Unit(benchmark::kMillisecond);
TAVIRON_WINDOWS(BM_MaximumF64);
TAVIRON_WINDOWS(BM_OpenCvDilateF64);
TAVIRON_WINDOWS(BM_MinimumF64);
TAVIRON_WINDOWS(BM_OpenCvErodeF64);
TAVIRON_WINDOWS(BM_MaximumU8);
TAVIRON_WINDOWS(BM_OpenCvDilateU8);
TAVIRON_WINDOWS(BM_MinimumU8);
TAVIRON_WINDOWS(BM_OpenCvErodeU8);
BENCHMARK(BM_MajorityS32TenClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MajorityS32ManyClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiversityS32TenClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiversityS32ManyClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MajorityU8TenClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
// For the ten classes, sides 3 and 9 exercise both searches of the histogram loop: over the cells
// at 3, over the classes at 9.
BENCHMARK(BM_SlidingHistogramMajorityS32TenClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlidingHistogramMajorityS32ManyClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlidingHistogramMajorityU8TenClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlidingHistogramDiversityS32TenClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlidingHistogramDiversityS32ManyClasses)->ArgName("k")->Args({3})->Args({9})->Unit(benchmark::kMillisecond);
