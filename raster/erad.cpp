// Radar brightness adjustment along one image axis, the ground-to-slant index tables of a flat and
// a curved earth, and slant-to-ground resampling through such a table.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "egda_nf_internal.h"
#include "egda_pixel.h"
#include "erad.h"
#include "internal.h"
#include "owned_records.h"

namespace taviron::raster {

namespace {

constexpr double kDegree = 0.01745329277777778;
constexpr const char *kFirstPass = "erad_BrightAdjustFirstPass";
constexpr const char *kSecondPass = "erad_BrightAdjustSecondPass";

bool Cancelled() { return emet_MeterCancelQuery(nullptr, nullptr) != 0; }

// An s32 table of count entries, or null when count is not a usable size.
Egda_BaseData *IndexTable(double count, Eerr_ErrorReport **err) {
  if (!(count >= 1.0) || count > double(std::numeric_limits<int32_t>::max() / 4)) return nullptr;
  return egda_BaseDataCreate(static_cast<int32_t>(count), 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, err);
}
int32_t *Entries(Egda_BaseData *table) { return reinterpret_cast<int32_t *>(table->data); }
int32_t Truncated(double v) {
  if (!(v > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The part of the input one pass reads: along rows or columns, from (x0, y0), lines of `length`.
struct Lines {
  bool columns;
  int32_t x0, y0, width, height;
  int32_t Count() const { return columns ? width : height; }
  int32_t Length() const { return columns ? height : width; }
};

// One pass over the lines of a layer: reads line k into the buffer and hands it on.
template <class Take>
bool Pass(Eimg_Layer *layer, const Lines &lines, Egda_BaseData *buffer, const char *reporter, Emet_MeterInfo *meter,
          Take &&take, Eerr_ErrorReport **err) {
  const int32_t n = lines.Count();
  for (int32_t k = 0; k < n; ++k) {
    if (Cancelled()) {
      lower::Report(err, reporter, 2, "Operation interrupted by user");
      return false;
    }
    lower::CalleeReport inner;
    const int32_t rc = lines.columns ? eimg_LayerRead(layer, lines.x0 + k, lines.y0, 1, lines.height, buffer, &inner)
                                     : eimg_LayerRead(layer, lines.x0, lines.y0 + k, lines.width, 1, buffer, &inner);
    if (rc != 0) {
      lower::ReportChained(err, inner, reporter, 3, "Cannot read the input layer");
      return false;
    }
    if (!take(k, reinterpret_cast<double *>(buffer->data), err)) return false;
    emet_MeterInfoPrint(meter, double(k + 1) / n * 100.0, nullptr);
  }
  return true;
}

// The entries of a table of one row or one column from its origin, which may lie inside a border,
// to the end of its buffer (0 for a table whose origin lies outside it).
int64_t EntriesFromOrigin(const Egda_BaseData &table) {
  int64_t rows = 0, columns = 0;
  if (!HeldFromOrigin(table, rows, columns)) return 0;
  return std::max<int64_t>(table.rows == 1 ? columns : rows, 0);
}

// The argument at `at` of a list, or null.
void *Item(const Erad_Arguments *list, int32_t at) {
  return list && list->items && at < list->count ? list->items[at] : nullptr;
}

} // namespace

} // namespace taviron::raster

namespace raster = taviron::raster;
namespace lower = taviron::lower;

extern "C" {

int32_t erad_AdjustBright(Eimg_LayerStack *output, const Erad_Arguments *input, const Erad_Arguments *flag,
                          const Egda_Window *window, Emet_MeterInfo *meter, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  auto *stack = static_cast<Eimg_LayerStack *>(raster::Item(input, 0));
  const auto *direction = static_cast<const int32_t *>(raster::Item(flag, 0));
  bool layers = stack && stack->count >= 1 && stack->layers && output && output->count >= stack->count && output->layers;
  for (int32_t g = 0; layers && g < stack->count; ++g) layers = stack->layers[g] && output->layers[g];
  if (!direction || !layers) {
    lower::Report(err, reporter, 6, "The input, the direction flag or the output layers are missing");
    return -1;
  }
  emet_MeterInfoPrint(meter, 0.0, nullptr);
  const Eimg_Layer *first = stack->layers[0];
  raster::Lines lines{*direction != 0, window ? window->x : 0, window ? window->y : 0,
                      window ? window->width : first->width, window ? window->height : first->height};
  if (lines.width < 1 || lines.height < 1) {
    lower::Report(err, reporter, 6, "The window is empty");
    return -1;
  }
  // Line k is read at x + k or y + k: a window whose last column or row has no 32-bit position
  // lies past every layer.
  if (int64_t{lines.x0} + lines.width - 1 > INT32_MAX || int64_t{lines.y0} + lines.height - 1 > INT32_MAX) {
    lower::Report(err, reporter, 6, "The window reaches past the last column or row a layer can have");
    return -1;
  }
  // An output layer that is an input layer is written line by line at (0, k) once line k of the
  // window is read: an input layer still to come, or its own lines read from before its first
  // line, would be read after they were adjusted.
  const int32_t before = lines.columns ? lines.x0 : lines.y0;
  for (int32_t g = 0; g < stack->count; ++g)
    for (int32_t k = g; k < stack->count; ++k)
      if (output->layers[g] == stack->layers[k] && (k > g || (before < 0 && before + lines.Count() > 0))) {
        lower::Report(err, reporter, 6, "Output layer %d would be written before input layer %d has been read",
                      g + 1, k + 1);
        return -1;
      }
  lower::CalleeReport inner;
  lower::MatrixPtr table(egda_BaseDataCreate(lines.Count(), 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner));
  if (!table) {
    lower::ReportChained(err, inner, reporter, 1, "Could not create a table");
    return -1;
  }
  auto *t = reinterpret_cast<double *>(table->data);
  const int32_t n = stack->count;
  const double share = 100.0 / n;
  for (int32_t g = 0; g < n; ++g) {
    Eimg_Layer *layer = stack->layers[g];
    Eimg_Layer *target = output->layers[g];
    emet_MeterInfoSet(meter, g * share, (g + 1) * share - 0.2 * share, &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, 2, "Could not set MeterInfo");
      return -1;
    }
    lower::PixelRectPtr line(lines.columns ? eimg_PixelRectCreate(1, lines.height, EGDA_TYPE_F64, nullptr)
                                           : eimg_PixelRectCreate(lines.width, 1, EGDA_TYPE_F64, nullptr));
    const int32_t length = lines.Length();
    // First pass: the mean of every line.
    bool done = line != nullptr;
    if (!line) lower::Report(&inner, raster::kFirstPass, 1, nullptr);
    else
      done = raster::Pass(layer, lines, line.get(), raster::kFirstPass, meter, [&](int32_t k, double *v, Eerr_ErrorReport **) {
        double sum = 0.0;
        for (int32_t i = 0; i < length; ++i) sum += v[i];
        t[k] = sum / length;
        // Values near the largest double overflow their plain sum while their mean is finite: it
        // is then taken over the values divided by the length (an infinite value stays infinite).
        if (std::isinf(t[k])) {
          double scaled = 0.0;
          for (int32_t i = 0; i < length; ++i) scaled += v[i] / length;
          t[k] = scaled;
        }
        return true;
      }, &inner);
    if (!done) {
      lower::ReportChained(err, inner, reporter, 3, "error from erad_BrightAdjustFirstPass");
      return -1;
    }
    // The darkest of the lines whose mean is a finite number; a line whose mean is not (it holds
    // NaN or an infinite value) has no excess to lose and is written as it is.
    double darkest = HUGE_VAL;
    for (int32_t k = 0; k < lines.Count(); ++k)
      if (std::isfinite(t[k])) darkest = std::min(darkest, t[k]);
    for (int32_t k = 0; k < lines.Count(); ++k) t[k] = std::isfinite(t[k]) ? t[k] - darkest : 0.0;
    emet_MeterInfoSet(meter, (g + 1) * share - 0.2 * share, (g + 1) * share, &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, 4, "error from emet_MeterInfoSet");
      return -1;
    }
    // Second pass: every line less its excess, written in place.
    done = raster::Pass(layer, lines, line.get(), raster::kSecondPass, meter,
                        [&](int32_t k, double *v, Eerr_ErrorReport **e) {
                          for (int32_t i = 0; i < length; ++i) v[i] -= t[k];
                          lower::CalleeReport written;
                          const int32_t rc = lines.columns ? eimg_LayerWrite(target, k, 0, 1, length, line.get(), &written)
                                                           : eimg_LayerWrite(target, 0, k, length, 1, line.get(), &written);
                          if (rc == 0) return true;
                          lower::ReportChained(e, written, raster::kSecondPass, 1, "Cannot write to the output layer");
                          return false;
                        }, &inner);
    if (!done) {
      lower::ReportChained(err, inner, reporter, 5, "error from erad_BrightAdjustSecondPass");
      return -1;
    }
  }
  emet_MeterInfoSet(meter, 0.0, 100.0, nullptr);
  return 0;
} TAVIRON_GUARD(err, -1)

namespace {

// One edge ray of the swath (depressions a + b / 2 and a - b / 2) looks back past straight down
// and the other forward of it.
bool AcrossTheNadir(double a, double b) {
  const double near = a + b / 2, far = a - b / 2;
  return (near > 90 && far < 90) || (near < 90 && far > 90);
}

} // namespace

Egda_BaseData *erad_GroundToSlantLUT(double a, double b, double H, double dg, int32_t ns) try {
  // A swath of no slant pixels, or a platform at or below the ground, has no index of a slant
  // pixel to give: the entries would all be 0 or negative.
  if (ns < 1 || !(H > 0)) return nullptr;
  const double near = (a + b / 2) * raster::kDegree, far = (a - b / 2) * raster::kDegree;
  // An edge ray at or above the horizon meets no ground: its slant range and ground distance
  // would be negative or infinite.
  if (!(std::sin(near) > 0 && std::sin(far) > 0)) return nullptr;
  // Nor is there one slant pixel to a ground pixel when the edge rays lie on both sides of straight
  // down: the slant range falls towards the nadir and rises past it.
  if (AcrossTheNadir(a, b)) return nullptr;
  const double rn = H / std::sin(near), gn = H / std::tan(near), rf = H / std::sin(far);
  const double ps = (rf - rn) / ns;
  if (dg <= 0) dg = ps;
  const double count = std::trunc((H / std::tan(far) - gn) / dg);
  Egda_BaseData *table = raster::IndexTable(count, nullptr);
  if (!table) return nullptr;
  int32_t *entry = raster::Entries(table);
  // The slant range of ground distance g is sqrt(H^2 + g^2), also where the near edge lies at or
  // past the nadir (g of 0 or below).
  for (int32_t i = 0; i < table->rows; ++i) entry[i] = raster::Truncated((std::hypot(H, dg * i + gn) - rn) / ps);
  return table;
} TAVIRON_GUARD_QUIET(nullptr)

Egda_BaseData *erad_CircularGroundToSlantLUT(double a, double b, double H, double dg, double Re, int32_t ns,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  if (AcrossTheNadir(a, b)) {
    lower::Report(err, reporter, 4, "The swath lies on both sides of the nadir");
    return nullptr;
  }
  // For each edge: the distance x from the nadir line where the ray meets the earth, the
  // earth-centre angle there and the slant range.
  double x[2], alpha[2], range[2];
  const double depression[2] = {a + b / 2, a - b / 2};
  for (int32_t edge = 0; edge < 2; ++edge) {
    const double t = std::tan((90.0 - depression[edge]) * raster::kDegree);
    const double A = 1.0 / (t * t) + 1.0, B = -2.0 * (Re + H) / t, C = 2.0 * Re * H + H * H;
    const double disc = B * B - 4.0 * A * C;
    if (!(disc >= 0.0)) {
      lower::Report(err, reporter, edge + 1, "Failed to solve the quadratic equation");
      return nullptr;
    }
    x[edge] = (-B - std::sqrt(disc)) / (2.0 * A);
    alpha[edge] = std::asin(x[edge] / Re);
    const double q = Re - x[edge] / std::tan(alpha[edge]);
    range[edge] = std::sqrt((q + H) * (q + H) + x[edge] * x[edge]);
  }
  const double ps = (range[1] - range[0]) / ns;
  if (dg <= 0) dg = ps;
  const double count = std::trunc(Re * (alpha[1] - alpha[0]) / dg);
  if (!(count >= 1.0) || count > double(std::numeric_limits<int32_t>::max() / 4) || ns < 1) {
    lower::Report(err, reporter, 4, "%s",
                  ns < 1 ? "The swath holds no slant pixels" : "The swath gives no ground pixels");
    return nullptr;
  }
  lower::CalleeReport inner;
  Egda_BaseData *table = raster::IndexTable(count, &inner);
  if (!table) {
    lower::ReportChained(err, inner, reporter, 3, "Can't allocate space");
    return nullptr;
  }
  int32_t *entry = raster::Entries(table);
  for (int32_t i = 0; i < table->rows; ++i) {
    const double angle = (dg * i + Re * alpha[0]) / Re;
    const double xi = Re * std::sin(angle), q = Re - xi / std::tan(angle);
    entry[i] = raster::Truncated((std::sqrt(xi * xi + (q + H) * (q + H)) - range[0]) / ps);
  }
  return table;
} TAVIRON_GUARD(err, nullptr)

int32_t erad_SlantToGround(Eimg_LayerStack *output, const Erad_Arguments *input, const Erad_Arguments *parameters,
                           const Egda_Window *window, Emet_MeterInfo *meter, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  auto *stack = static_cast<Eimg_LayerStack *>(raster::Item(input, 0));
  const auto *direction = static_cast<const int32_t *>(raster::Item(parameters, 0));
  const auto *table = static_cast<const Egda_BaseData *>(raster::Item(parameters, 1));
  // Output layer g takes input layer g: an input of fewer layers would leave the others blank.
  if (!stack || !direction || !table || !table->origin || table->pixelType != EGDA_TYPE_S32 ||
      (table->rows != 1 && table->columns != 1) || !output || output->count < 1 ||
      !output->layers || !output->layers[0] || stack->count < output->count) {
    lower::Report(err, reporter, 6, "The input, the parameters or the output layers are missing");
    return -1;
  }
  emet_MeterInfoPrint(meter, 0.0, nullptr);
  const bool columns = *direction != 0;
  const int32_t w = output->layers[0]->width, h = output->layers[0]->height;
  const int32_t lines = columns ? w : h;
  const int64_t entries = raster::EntriesFromOrigin(*table);
  if (entries < lines) {
    lower::Report(err, reporter, 6, "The index table holds %lld entries for %d lines",
                  static_cast<long long>(entries), lines);
    return -1;
  }
  const int32_t x0 = window ? window->x : 0, y0 = window ? window->y : 0;
  const auto entry = [&](int32_t j) {
    return table->rows == 1 ? lower::At<int32_t>(*table, 0, j) : lower::At<int32_t>(*table, j, 0);
  };
  // The input layers of the output's places: further input layers are not read.
  Eimg_LayerStack read{output->count, stack->layers};
  // Output line j is written once input line table[j] is read. Where an output layer is also an
  // input layer read, a line the table names after it has been written holds the resampled line
  // instead of the input's (unless it was written from itself, at its own place in its own layer).
  bool shared = false, crossed = false;
  for (int32_t g = 0; stack->layers && g < output->count; ++g)
    for (int32_t k = 0; k < output->count; ++k)
      if (output->layers[g] && output->layers[g] == stack->layers[k]) {
        shared = true;
        crossed = crossed || g != k;
      }
  const bool shifted = (columns ? y0 : x0) != 0;
  for (int32_t j = 0; shared && j < lines; ++j) {
    const int32_t from = entry(j);
    if (from >= 0 && from < j && (crossed || shifted || entry(from) != from)) {
      lower::Report(err, reporter, 6, "Output line %d would read input line %d, which the output has already written",
                    j, from);
      return -1;
    }
  }
  lower::CalleeReport inner;
  lower::MatrixStackPtr buffers(eimg_PixelRectStackCreate(output->count, columns ? 1 : w, columns ? h : 1,
                                                          output->layers[0]->pixelType, &inner));
  if (!buffers) {
    lower::ReportChained(err, inner, reporter, 1, "Can't allocate space");
    return -1;
  }
  for (int32_t j = 0; j < lines; ++j) {
    if (raster::Cancelled()) {
      lower::Report(err, reporter, 2, "Operation interrupted by user");
      return -1;
    }
    const int32_t from = entry(j);
    const int32_t rc = columns ? eimg_LayerStackRead(&read, from, y0, 1, h, buffers.get(), &inner)
                               : eimg_LayerStackRead(&read, x0, from, w, 1, buffers.get(), &inner);
    if (rc != 0) {
      lower::ReportChained(err, inner, reporter, 4, "Error reported by function eimg_LayerStackRead");
      return -1;
    }
    const int32_t wrote = columns ? eimg_LayerStackWrite(output, j, 0, 1, h, buffers.get(), &inner)
                                  : eimg_LayerStackWrite(output, 0, j, w, 1, buffers.get(), &inner);
    if (wrote != 0) {
      lower::ReportChained(err, inner, reporter, 5, "Error reported by function eimg_LayerStackWrite");
      return -1;
    }
    emet_MeterInfoPrint(meter, double(j) / lines * 100.0, nullptr);
  }
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
