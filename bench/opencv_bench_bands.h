// The pixels of the statistics benchmarks set beside OpenCV: u8 bands of test values and one more
// u8 raster (a mask, a class layer) in pixel rectangles, with OpenCV matrices over the same memory,
// and OpenCV's way to the covariance of the bands under a mask.
#ifndef TAVIRON_BENCH_OPENCV_BENCH_BANDS_H
#define TAVIRON_BENCH_OPENCV_BENCH_BANDS_H

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "egda_pixel.h"
#include "eimg.h"

namespace taviron::bench {

// The test value of a band at (x, y).
inline uint8_t BandValue(int32_t band, int32_t x, int32_t y) {
  return uint8_t((x * (band + 1) + y * (7 - band) + (x ^ y)) & 255);
}

// An OpenCV matrix over the pixels of a u8 rectangle (no copy).
inline cv::Mat MatOver(const Egda_BaseData &rect) {
  return cv::Mat(rect.rows, rect.columns, CV_8UC1, rect.origin, std::size_t(rect.pitch));
}

struct OpenCvBands {
  Egda_BaseDataStack *bands = nullptr;
  Egda_BaseData *raster = nullptr;
  std::vector<cv::Mat> mats; // the bands' pixels, shared
  cv::Mat cvRaster;          // the raster's, shared
  // count bands of size x size pixels of BandValue; the raster's pixel at (x, y) is rasterValue(x, y).
  template <typename RasterValue> OpenCvBands(int32_t count, int32_t size, RasterValue rasterValue) {
    bands = eimg_PixelRectStackCreate(count, size, size, EGDA_TYPE_U8, nullptr);
    raster = eimg_PixelRectCreate(size, size, EGDA_TYPE_U8, nullptr);
    for (int32_t y = 0; y < size; ++y)
      for (int32_t x = 0; x < size; ++x) {
        *lower::ElementAddress(*raster, y, x) = rasterValue(x, y);
        for (int32_t b = 0; b < count; ++b) *lower::ElementAddress(*bands->layers[b], y, x) = BandValue(b, x, y);
      }
    for (int32_t b = 0; b < count; ++b) mats.push_back(MatOver(*bands->layers[b]));
    cvRaster = MatOver(*raster);
  }
};

// The covariance of kBands bands over the pixels of a mask, the way OpenCV takes samples: the masked
// pixels gathered into the rows of `samples` (made as many rows as the mask has pixels set), then
// calcCovarMatrix.
template <int32_t kBands>
void MaskedCovariance(const std::vector<cv::Mat> &mats, const cv::Mat &mask, cv::Mat &samples, cv::Mat &covariance,
                      cv::Mat &mean) {
  const int32_t rows = mask.rows, columns = mask.cols;
  int row = 0;
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t *m = mask.ptr<uint8_t>(y);
    for (int32_t x = 0; x < columns; ++x)
      if (m[x]) {
        float *out = samples.ptr<float>(row++);
        for (int32_t b = 0; b < kBands; ++b) out[b] = mats[b].ptr<uint8_t>(y)[x];
      }
  }
  cv::calcCovarMatrix(samples, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
}

} // namespace taviron::bench

#endif
