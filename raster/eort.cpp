// Least-squares patch matching: template chips, the correlation search, bilinear resampling,
// gain and offset correction, and the shift-only normal equations (solved with Eigen).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include <Eigen/Dense>

#include "egda_nf_internal.h"
#include "egda_pixel.h"
#include "egda_points.h"
#include "eimg_read_transform.h"
#include "eirf.h"
#include "eort.h"
#include "internal.h"
#include "owned_records.h"

namespace taviron::raster {

namespace {

// Cells of an f64 raster chip counted from its origin, after a check that a block of them lies
// inside the chip's buffer.
struct Chip {
  uint8_t *origin = nullptr;
  std::ptrdiff_t pitch = 0;
  double &operator()(int32_t r, int32_t c) const {
    return *reinterpret_cast<double *>(origin + std::ptrdiff_t{r} * pitch + std::ptrdiff_t{c} * 8);
  }
};

// The chip when rows x columns cells from (top, left) of its origin lie inside its buffer.
bool View(const Egda_BaseData *m, int32_t top, int32_t left, int32_t rows, int32_t columns, Chip &chip) {
  if (!m || !m->data || !m->origin || m->pixelType != EGDA_TYPE_F64 || m->elementSize != 8 ||
      lower::IsColumnMajor(*m) || m->pitch < 8 || int64_t{m->pitch} < int64_t{m->columns} * 8 || rows < 0 || columns < 0)
    return false;
  const std::ptrdiff_t at = m->origin - m->data;
  if (at < 0) return false;
  const int64_t row = at / m->pitch + top, column = (at % m->pitch) / 8 + left;
  if (row < 0 || column < 0 || row + rows > m->rows || column + columns > m->columns) return false;
  chip = {m->origin, m->pitch};
  return true;
}

// An f64 matrix of at least rows x columns elements from its origin, which may lie inside a border
// (any object type: the elements are reached through their own steps).
bool HoldsF64(const Egda_BaseData *m, int32_t rows, int32_t columns) {
  int64_t held[2] = {0, 0};
  return m && m->pixelType == EGDA_TYPE_F64 && m->elementSize == 8 && HeldFromOrigin(*m, held[0], held[1]) &&
         held[0] >= rows && held[1] >= columns;
}

// The points of a 2 x N f64 matrix from its origin, which may lie inside a border, to the end of
// its buffer.
bool PointsFromOrigin(const Egda_BaseData *m, lower::PointView &view) {
  if (!lower::ViewPoints(m, view)) return false;
  if (view.n == 0) return true;
  int64_t values = 0, points = 0; // rows and columns
  if (!HeldFromOrigin(*m, values, points) || values < 2) return false;
  view.n = int32_t(std::clamp<int64_t>(points, 0, view.n));
  return true;
}

void ReportChip(Eerr_ErrorReport **err, const char *reporter) {
  lower::Report(err, reporter, 1, "A chip is not an f64 raster holding the cells asked for");
}

double Sum(const Chip &c, int32_t w, int32_t h, double scale = 1.0) {
  double s = 0.0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) s += c(i, j) * scale;
  return s;
}

// The largest magnitude of the cells and of extra, as a power of two at least half of it (1 for
// none; the power at or above the largest doubles may not be a double): cells divided by it stay
// within 2, and their sums and squares cannot overflow.
double PowerAbove(const Chip &c, int32_t w, int32_t h, double extra) {
  double top = std::abs(extra);
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) top = std::max(top, std::abs(c(i, j)));
  if (!(top > 0) || !std::isfinite(top)) return 1.0;
  int exponent = 0;
  std::frexp(top, &exponent);
  return std::ldexp(1.0, exponent - 1);
}

// The mean of the cells. Cells near the largest double overflow their plain sum while the mean
// is finite: the sum is then taken over the cells scaled down by a power of two above the cell
// count (exact) and the scale undone after the division.
double Mean(const Chip &c, int32_t w, int32_t h) {
  const double n = double(w) * h;
  const double plain = Sum(c, w, h) / n;
  if (std::isfinite(plain) || std::isnan(plain)) return plain;
  int exponent = 0;
  std::frexp(n, &exponent);
  const double scaled = Sum(c, w, h, std::ldexp(1.0, -exponent)) / n;
  return std::isfinite(scaled) ? std::ldexp(scaled, exponent) : plain;
}

// Sums of the cells of two chips, their squares and products; Scaled: each chip's cells divided by
// its scale (a power of two, so exact).
struct PairSums {
  double se = 0, sf = 0, see = 0, sff = 0, sef = 0;
};
template <bool Scaled>
inline PairSums SumsOf(const Chip &a, const Chip &b, int32_t w, int32_t h, double scaleA = 1.0, double scaleB = 1.0) {
  double se = 0, sf = 0, see = 0, sff = 0, sef = 0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) {
      const double e = Scaled ? a(i, j) / scaleA : a(i, j), f = Scaled ? b(i, j) / scaleB : b(i, j);
      se += e;
      sf += f;
      see += e * e;
      sff += f * f;
      sef += e * f;
    }
  return {se, sf, see, sff, sef};
}

// The correlation coefficient; 0 when a chip is flat, that is when its spread is within the
// rounding of its sums (whatever the size of its values).
double Correlation(const Chip &a, const Chip &b, int32_t w, int32_t h) {
  const double n = double(w) * h;
  PairSums s = SumsOf<false>(a, b, w, h);
  // Cells beyond the square root of the largest double overflow their squares, and cells near
  // the smallest lose them: the sums are then taken over each chip divided by a power of two
  // near its largest cell (the coefficient does not change with the scale of either chip).
  constexpr double kSmall = 0x1p-900;
  if (!(std::isfinite(s.see) && std::isfinite(s.sff) && std::isfinite(s.sef)) || s.see < kSmall || s.sff < kSmall)
    s = SumsOf<true>(a, b, w, h, PowerAbove(a, w, h, 0.0), PowerAbove(b, w, h, 0.0));
  const double ve = s.see - s.se * s.se / n, vf = s.sff - s.sf * s.sf / n;
  constexpr double kFlat = 64 * std::numeric_limits<double>::epsilon();
  if (ve <= kFlat * s.see || vf <= kFlat * s.sff) return 0.0;
  const double spread = ve * vf; // one root where the product neither overflows nor underflows
  return (s.sef - s.sf * s.se / n) / (std::isnormal(spread) ? std::sqrt(spread) : std::sqrt(ve) * std::sqrt(vf));
}

void Resample(const Chip &s, const Chip &d, int32_t rows, int32_t columns, double sx, double sy) {
  const double fx = std::floor(sx), fy = std::floor(sy), u = sx - fx, v = sy - fy;
  const int32_t x0 = int32_t(fx), y0 = int32_t(fy);
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < columns; ++j)
      d(i, j) = (1 - u) * (1 - v) * s(y0 + i, x0 + j) + u * (1 - v) * s(y0 + i, x0 + j + 1) +
                (1 - u) * v * s(y0 + i + 1, x0 + j) + u * v * s(y0 + i + 1, x0 + j + 1);
}

// The part of a coordinate the chips cannot start from: trunc toward zero within 32 bits.
bool Whole(double v, int32_t &out) {
  if (!(v > -1e9 && v < 1e9)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

} // namespace

} // namespace taviron::raster

namespace raster = taviron::raster;
namespace lower = taviron::lower;
using raster::Chip;

extern "C" {

double eort_Mean(const Egda_BaseData *chip, int32_t w, int32_t h) try {
  Chip c;
  if (w < 1 || h < 1 || !raster::View(chip, 0, 0, h, w, c)) return 0.0;
  return raster::Mean(c, w, h);
} TAVIRON_GUARD_QUIET(0.0)

double eort_StDeviation(const Egda_BaseData *chip, int32_t w, int32_t h, double mean) try {
  Chip c;
  if (w < 1 || h < 1 || !raster::View(chip, 0, 0, h, w, c)) return 0.0;
  double squares = 0.0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) squares += c(i, j) * c(i, j);
  // One cell has no spread; a flat chip whose rounding leaves a sum of squares just below the
  // mean's has none either.
  const double n = double(w) * h;
  if (n < 2) return 0.0;
  if (std::isfinite(squares) && std::isfinite(mean * mean * n))
    return std::sqrt(std::max(0.0, (squares - mean * mean * n) / (n - 1)));
  // Cells or a mean beyond the square root of the largest double: the squares overflow (and
  // their difference is no number), so the spread is taken around the mean over the cells
  // scaled down by a power of two near the largest of them.
  const double scale = raster::PowerAbove(c, w, h, mean), m = mean / scale;
  double spread = 0.0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) {
      const double d = c(i, j) / scale - m;
      spread += d * d;
    }
  return std::sqrt(spread / (n - 1)) * scale;
} TAVIRON_GUARD_QUIET(0.0)

double eort_GetCorrelationValue(const Egda_BaseData *a, const Egda_BaseData *b, int32_t w, int32_t h,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chip ca, cb;
  if (w < 1 || h < 1 || !raster::View(a, 0, 0, h, w, ca) || !raster::View(b, 0, 0, h, w, cb)) {
    raster::ReportChip(err, __func__);
    return 0.0;
  }
  return raster::Correlation(ca, cb, w, h);
} TAVIRON_GUARD(err, 0.0)

int32_t eort_FindMaxCorrPosition(const Egda_BaseData *templateChip, const Egda_BaseData *searchChip, int32_t q,
                                 int32_t *dx, int32_t *dy, int32_t w, int32_t h, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chip t, s;
  // The search area of h + 2q rows and w + 2q columns has a 32-bit size.
  if (!dx || !dy || q < 0 || w < 1 || h < 1 || q > (INT32_MAX - std::max(w, h)) / 2 ||
      !raster::View(templateChip, 0, 0, h, w, t) ||
      !raster::View(searchChip, 2, 2, h + 2 * q, w + 2 * q, s)) {
    raster::ReportChip(err, __func__);
    return -1;
  }
  // A window whose coefficient is no number (cells that are no numbers) is passed over; when no
  // window has one, the search found nothing and the chip stays where it is (the centre).
  double best = -1.0;
  int32_t bi = -1, bj = -1;
  for (int32_t i = 0; i <= 2 * q; ++i)
    for (int32_t j = 0; j <= 2 * q; ++j) {
      const Chip window{s.origin + std::ptrdiff_t{2 + i} * s.pitch + std::ptrdiff_t{2 + j} * 8, s.pitch};
      const double c = raster::Correlation(t, window, w, h);
      if (std::isnan(c)) continue;
      if (bi < 0 || c > best) {
        best = c;
        bi = i;
        bj = j;
      }
    }
  if (bi < 0) bi = bj = q;
  *dx = bj - q;
  *dy = bi - q;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eort_ResamplePatch(const Egda_BaseData *source, Egda_BaseData *destination, double sx, double sy,
                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chip s, d;
  int32_t x0 = 0, y0 = 0;
  // The destination's cells are those from its origin to the end of its buffer (its origin may
  // lie inside a border, as the matching's template's does).
  int64_t rows = 0, columns = 0;
  if (destination && !raster::HeldFromOrigin(*destination, rows, columns)) rows = columns = -1;
  if (!destination || !raster::Whole(std::floor(sx), x0) || !raster::Whole(std::floor(sy), y0) ||
      rows > INT32_MAX - 1 || columns > INT32_MAX - 1 ||
      !raster::View(destination, 0, 0, int32_t(rows), int32_t(columns), d) ||
      !raster::View(source, y0, x0, int32_t(rows) + 1, int32_t(columns) + 1, s)) {
    raster::ReportChip(err, __func__);
    return -1;
  }
  raster::Resample(s, d, int32_t(rows), int32_t(columns), sx, sy);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eort_RadiometricCorrection(const Egda_BaseData *referenceChip, double referenceMean, double referenceStd,
                                   Egda_BaseData *chip, int32_t w, int32_t h, int32_t mode, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  if (mode != 0 && mode != 1) {
    lower::Report(err, reporter, 1, "Error returned from eort_RadiometricCorrection");
    return -1;
  }
  Chip c, ref;
  if (w < 1 || h < 1 || !raster::View(chip, 0, 0, h, w, c) || (referenceChip && !raster::View(referenceChip, 0, 0, h, w, ref))) {
    lower::Report(err, reporter, 2, "A chip is not an f64 raster holding the cells asked for");
    return -1;
  }
  if (referenceChip) {
    referenceMean = eort_Mean(referenceChip, w, h);
    if (mode == 1) referenceStd = eort_StDeviation(referenceChip, w, h, referenceMean);
  }
  const double m = eort_Mean(chip, w, h);
  if (mode == 0) {
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) c(i, j) += referenceMean - m;
    return 0;
  }
  // Flat: a spread within what rounding leaves of the sum of squares of n cells (about sqrt(n eps)
  // of the largest), whatever the size of the values.
  const double s = eort_StDeviation(chip, w, h, m);
  double largest = 0.0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) largest = std::max(largest, std::abs(c(i, j)));
  const double n = double(w) * h;
  if (s <= std::sqrt(16 * n * std::numeric_limits<double>::epsilon()) * largest) return 0;
  const double gain = referenceStd / s;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) c(i, j) = (c(i, j) - m) * gain + referenceMean;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eort_LSMShiftOnlyFormNormalMatrix(const Egda_BaseData *templateChip, Egda_BaseData *normalMatrix,
                                          Egda_BaseData *gradients, int32_t w, int32_t h, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chip t;
  if (w < 1 || h < 1 || !raster::View(templateChip, -1, -1, h + 2, w + 2, t) || !raster::HoldsF64(normalMatrix, 2, 2) ||
      !gradients || !gradients->data ||
      gradients->pixelType != EGDA_TYPE_F64 || int64_t{gradients->count} < 2 * int64_t{w} * h) {
    raster::ReportChip(err, __func__);
    return -1;
  }
  auto *g = reinterpret_cast<double *>(gradients->data);
  double a = 0, b = 0, c = 0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) {
      const double gx = (t(i, j + 1) - t(i, j - 1)) / 2, gy = (t(i - 1, j) - t(i + 1, j)) / 2;
      *g++ = gx;
      *g++ = gy;
      a += gx * gx;
      b += gx * gy;
      c += gy * gy;
    }
  lower::At<double>(*normalMatrix, 0, 0) = a;
  lower::At<double>(*normalMatrix, 0, 1) = b;
  lower::At<double>(*normalMatrix, 1, 0) = b;
  lower::At<double>(*normalMatrix, 1, 1) = c;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eort_LSMShiftOnlyFormValueVector(const Egda_BaseData *templateChip, const Egda_BaseData *chip, int32_t w,
                                         int32_t h, const Egda_BaseData *gradients, Egda_BaseData *valueVector,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Chip t, c;
  if (w < 1 || h < 1 || !raster::View(templateChip, 0, 0, h, w, t) || !raster::View(chip, 0, 0, h, w, c) ||
      !gradients || !gradients->data || gradients->pixelType != EGDA_TYPE_F64 ||
      int64_t{gradients->count} < 2 * int64_t{w} * h || !valueVector || !valueVector->data ||
      valueVector->pixelType != EGDA_TYPE_F64 || valueVector->count < 2) {
    raster::ReportChip(err, __func__);
    return -1;
  }
  const auto *g = reinterpret_cast<const double *>(gradients->data);
  double vx = 0, vy = 0;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j, g += 2) {
      const double d = t(i, j) - c(i, j);
      vx += g[0] * d;
      vy += g[1] * d;
    }
  reinterpret_cast<double *>(valueVector->data)[0] = vx;
  reinterpret_cast<double *>(valueVector->data)[1] = vy;
  return 0;
} TAVIRON_GUARD(err, -1)

Egda_BaseData *eort_LeastSquaresMatching(Eimg_Layer *reference, Eimg_Layer *search, const int32_t *templateSize,
                                         const Egda_BaseData *referencePoints, const Egda_BaseData *searchPoints,
                                         Egda_BaseData *resultPoints, int32_t r, const _exfr_XForm *transform,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  const int32_t w = templateSize ? templateSize[0] : 13, h = templateSize ? templateSize[1] : 13;
  lower::PointView p, q, out;
  if (!reference || !search || w < 1 || h < 1 || w > 4096 || h > 4096 || r < 0 || r > 4096 ||
      !raster::PointsFromOrigin(referencePoints, p) || !raster::PointsFromOrigin(resultPoints, out) ||
      (!transform && !raster::PointsFromOrigin(searchPoints, q))) {
    lower::Report(err, reporter, 5, "The points, the template size or the radius cannot be used");
    return nullptr;
  }
  int32_t n = std::min(p.n, out.n);
  if (!transform) n = std::min(n, q.n);
  lower::CalleeReport inner;
  // R1 and R2 cut and centre the template; R4 is the search area with one more row and column,
  // which a resampling at the radius reaches.
  lower::PixelRectPtr r1(eimg_PixelRectCreate(w + 3, h + 3, EGDA_TYPE_F64, &inner));
  lower::PixelRectPtr r2(eimg_PixelRectCreate(w + 2, h + 2, EGDA_TYPE_F64, &inner));
  lower::PixelRectPtr r3(eimg_PixelRectCreate(w, h, EGDA_TYPE_F64, &inner));
  lower::PixelRectPtr r4(eimg_PixelRectCreate(w + 2 * r + 1, h + 2 * r + 1, EGDA_TYPE_F64, &inner));
  lower::MatrixPtr normal(egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  lower::MatrixPtr values(egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  // One correlation per point: no row where there is no point.
  lower::MatrixPtr result(egda_BaseDataCreate(n, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner));
  if (!r1 || !r2 || !r3 || !r4 || !normal || !values || !result) {
    lower::Report(err, reporter, 1, "Can't calloc space");
    return nullptr;
  }
  lower::MatrixPtr gradients(egda_BaseDataCreate(2, w * h, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!gradients) {
    lower::Report(err, reporter, 2, "Can't calloc space");
    return nullptr;
  }
  // With a transform: the reference read through its inverse, the transformed points for both.
  lower::MatrixPtr moved;
  // The reference layer's own read transform (with its method) is put back at the end: by hand
  // before a success, which a failure to put it back stops, else when the call gives up.
  struct ReadTransform {
    Eimg_Layer *layer = nullptr;
    lower::XFormPtr own;
    const char *method = nullptr;
    bool Restore(Eerr_ErrorReport **err) {
      if (layer && eimg_LayerChangeOptions(layer, err, EIMG_OPTION_READ_TRANSFORM, own.get(), method, 0) != 0)
        return false;
      layer = nullptr;
      return true;
    }
    ~ReadTransform() { Restore(nullptr); }
  } resetAtEnd;
  if (transform) {
    if (const _exfr_XForm *own = eimg_LayerTransformationQuery(reference)) {
      resetAtEnd.own.reset(exfr_XFormCopy(own, nullptr, &inner));
      resetAtEnd.method = taviron::eimg::ReadTransformMethod(reference);
      if (!resetAtEnd.own) {
        lower::ReportChained(err, inner, reporter, 6, "The reference layer cannot be read through the transform");
        return nullptr;
      }
    }
    Estr_StringList *names = nullptr, *descriptions = nullptr;
    eirf_ResampleMethodsGet(transform, reference->pixelType, &names, &descriptions, &inner, 0);
    lower::StringListPtr heldNames(names), heldDescriptions(descriptions);
    lower::XFormPtr inverse(exfr_XFormInvert(transform, nullptr, &inner));
    moved.reset(inverse ? exfr_Transform(transform, referencePoints, nullptr, &inner) : nullptr);
    if (!names || names->count < 1 || !inverse || !moved ||
        eimg_LayerChangeOptions(reference, &inner, EIMG_OPTION_READ_TRANSFORM, inverse.get(), names->strings[0], 0) != 0) {
      lower::ReportChained(err, inner, reporter, 6, "The reference layer cannot be read through the transform");
      return nullptr;
    }
    resetAtEnd.layer = reference;
    if (!lower::ViewPoints(moved.get(), p)) {
      lower::Report(err, reporter, 6, "The reference layer cannot be read through the transform");
      return nullptr;
    }
    q = p;
    n = std::min(n, p.n);
  }
  Egda_BaseData tmpl = *r2; // R2 from its cell (1, 1): the template with a one-cell border
  tmpl.origin = r2->origin + r2->pitch + 8;
  auto *correlation = reinterpret_cast<double *>(result->data);
  for (int32_t k = 0; k < n; ++k) {
    int32_t xi, yi, xq, yq;
    if (!raster::Whole(p.X(k), xi) || !raster::Whole(p.Y(k), yi) || !raster::Whole(q.X(k) + 0.5, xq) ||
        !raster::Whole(q.Y(k) + 0.5, yq)) {
      lower::Report(err, reporter, 5, "Point %d lies beyond any layer", k);
      return nullptr;
    }
    // A chip that cannot be read would leave the previous point's cells in its place.
    if (eimg_LayerRead(reference, xi - (w + 2) / 2, yi - (h + 2) / 2, w + 3, h + 3, r1.get(), &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 7, "Cannot read the reference layer at point %d", k);
      return nullptr;
    }
    eort_ResamplePatch(r1.get(), r2.get(), std::abs(p.X(k) - xi), std::abs(p.Y(k) - yi), nullptr);
    if (eimg_LayerRead(search, xq - (w + 2 * r) / 2, yq - (h + 2 * r) / 2, w + 2 * r + 1, h + 2 * r + 1, r4.get(),
                       &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 7, "Cannot read the search layer at point %d", k);
      return nullptr;
    }
    int32_t dx = 0, dy = 0;
    if (r - 2 >= 1) eort_FindMaxCorrPosition(&tmpl, r4.get(), r - 2, &dx, &dy, w, h, nullptr);
    eort_ResamplePatch(r4.get(), r3.get(), r + dx, r + dy, nullptr);
    const double m = eort_Mean(&tmpl, w, h), s = eort_StDeviation(&tmpl, w, h, m);
    if (eort_RadiometricCorrection(nullptr, m, s, r3.get(), w, h, 1, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 3, "from eort_LeastSquaresMatching");
      return nullptr;
    }
    eort_LSMShiftOnlyFormNormalMatrix(&tmpl, normal.get(), gradients.get(), w, h, nullptr);
    Eigen::Matrix2d equations;
    equations << lower::At<double>(*normal, 0, 0), lower::At<double>(*normal, 0, 1), lower::At<double>(*normal, 1, 0),
        lower::At<double>(*normal, 1, 1);
    // The gradients give a direction when they are not (nearly) parallel: the determinant weighed
    // against the product of the diagonal, whatever the size of the values (a fixed bound took
    // the normal matrix of a template of values below about 0.01 for singular).
    const double det = equations.determinant();
    const bool solvable = det > 1e-12 * equations(0, 0) * equations(1, 1);
    auto *v = reinterpret_cast<double *>(values->data);
    double sx = dx, sy = dy;
    for (int32_t pass = 0; pass < 20; ++pass) {
      eort_LSMShiftOnlyFormValueVector(&tmpl, r3.get(), w, h, gradients.get(), values.get(), nullptr);
      Eigen::Vector2d step = Eigen::Vector2d::Zero();
      if (solvable) step = equations.partialPivLu().solve(Eigen::Vector2d(v[0], v[1]));
      // Cells that are no numbers give no direction: the point stays where it is (such a step
      // would pass the clamp below).
      if (std::isnan(step[0]) || std::isnan(step[1])) break;
      sx = std::clamp(sx + step[0], double(-r), double(r));
      sy = std::clamp(sy - step[1], double(-r), double(r));
      eort_ResamplePatch(r4.get(), r3.get(), r + sx, r + sy, nullptr);
      if (eort_RadiometricCorrection(nullptr, m, s, r3.get(), w, h, 1, &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 4, "from eort_LeastSquaresMatching");
        return nullptr;
      }
      if ((std::abs(step[0]) < 0.05 && std::abs(step[1]) < 0.05) || std::abs(sx) == r || std::abs(sy) == r) break;
    }
    out.Set(k, xq + sx, yq + sy);
    correlation[k] = raster::Correlation(Chip{tmpl.origin, tmpl.pitch}, Chip{r3->origin, r3->pitch}, w, h);
  }
  // A reference left reading through the inverse would read otherwise than the caller set it.
  if (!resetAtEnd.Restore(&inner)) {
    lower::ReportChained(err, inner, reporter, 6, "The reference layer's own read transform cannot be put back");
    return nullptr;
  }
  return result.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
