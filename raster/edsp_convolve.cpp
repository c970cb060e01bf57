// The convolution slots of egda_NfConvolution: a weighted window sum, taken directly over the
// non-zero weights, or (f64) as the mode of the weights times a running window sum plus the
// weights that differ from the mode, whichever costs fewer operations.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "edsp.h"
#include "edsp_internal.h"
#include "egda_nf_internal.h"

namespace taviron::raster {

namespace {

template <class T> struct Weight;
template <> struct Weight<double> {
  static bool Zero(double k) { return k == 0.0; }
  static void MulAdd(double *__restrict to, const double *__restrict from, int32_t n, double k) {
    for (int32_t x = 0; x < n; ++x) to[x] += k * from[x];
  }
};
template <> struct Weight<std::complex<double>> {
  // Zero only when both parts are.
  static bool Zero(const std::complex<double> &k) { return k.real() == 0.0 && k.imag() == 0.0; }
  // The product written out: the library's complex product guards against infinities and stays
  // out of the vector unit.
  static void MulAdd(std::complex<double> *__restrict to, const std::complex<double> *__restrict from, int32_t n,
                     const std::complex<double> &k) {
    const double kr = k.real(), ki = k.imag();
    auto *t = reinterpret_cast<double *>(to);
    const auto *f = reinterpret_cast<const double *>(from);
    for (int32_t x = 0; x < n; ++x) {
      const double fr = f[2 * x], fi = f[2 * x + 1];
      t[2 * x] += kr * fr - ki * fi;
      t[2 * x + 1] += kr * fi + ki * fr;
    }
  }
};

// What one call works on: checked stacks and window, the weights read into a row-major array.
template <class T> struct Convolution {
  Egda_BaseDataStack *output = nullptr;
  const Egda_BaseDataStack *input = nullptr;
  Egda_Window w{};
  int32_t rows = 0, columns = 0, layers = 0;
  std::vector<T> weights; // w.height x w.width, row by row

  T K(int32_t i, int32_t j) const { return weights[std::size_t(i) * w.width + j]; }
  const T *InRow(int32_t k, int32_t r) const {
    const Egda_BaseData &in = *input->layers[k];
    return reinterpret_cast<const T *>(in.origin + std::ptrdiff_t{r} * in.pitch) + w.x;
  }
  T *OutRow(int32_t k, int32_t r) const {
    const Egda_BaseData &out = *output->layers[k];
    return reinterpret_cast<T *>(out.origin + std::ptrdiff_t{r} * out.pitch);
  }
};

// A buffer of at least `rows` x `columns` elements of T, row by row, whose origin lies `top` rows
// and `left` columns into it.
template <class T>
bool Holds(const Egda_BaseData *m, int32_t type, int64_t rows, int64_t columns, int32_t top, int32_t left) {
  if (!m || !m->data || !m->origin || m->pixelType != type || m->elementSize != int32_t(sizeof(T)) ||
      lower::IsColumnMajor(*m) || m->rows < rows || m->columns < columns ||
      int64_t{m->pitch} < int64_t{m->columns} * int32_t(sizeof(T)))
    return false;
  const std::ptrdiff_t at = m->origin - m->data;
  return at == std::ptrdiff_t{top} * m->pitch + std::ptrdiff_t{left} * int32_t(sizeof(T));
}

template <class T>
bool Prepare(Convolution<T> &c, int32_t type, Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
             const Egda_Window *window, const Egda_ArgumentList *options, const char *reporter,
             Eerr_ErrorReport **err) {
  if (!window || window->width < 1 || window->height < 1 || window->x > 0 || window->y > 0 ||
      window->x <= -window->width || window->y <= -window->height) {
    lower::Report(err, reporter, 1, "Invalid window");
    return false;
  }
  if (!output || output->count < 1 || !output->layers || !output->layers[0]) {
    lower::Report(err, reporter, 1, "Invalid output stack");
    return false;
  }
  const Egda_BaseDataStack *input =
      arguments && arguments->count >= 1 && arguments->stacks ? arguments->stacks[0] : nullptr;
  if (!input || input->count < 1 || !input->layers) {
    lower::Report(err, reporter, 1, "Invalid input stack");
    return false;
  }
  const int32_t rows = output->layers[0]->rows, columns = output->layers[0]->columns;
  // A layer of a negative size fits any buffer by the checks below, and its rows would be
  // cleared or summed from their start to a point before it.
  if (rows < 0 || columns < 0) {
    lower::Report(err, reporter, 1, "Output layer 0 has a negative size");
    return false;
  }
  const int32_t layers = std::min(input->count, output->count);
  for (int32_t k = 0; k < layers; ++k) {
    if (!Holds<T>(output->layers[k], type, rows, columns, 0, 0)) {
      lower::Report(err, reporter, 1, "Output layer %d is not a raster of the kernel's type and the first layer's size", k);
      return false;
    }
    // In 64 bits: a window near the 32-bit limit makes a buffer no layer can have.
    if (!Holds<T>(input->layers[k], type, int64_t{rows} + window->height - 1, int64_t{columns} + window->width - 1,
                  -window->y, -window->x)) {
      lower::Report(err, reporter, 1, "Input layer %d does not fit the output and the window", k);
      return false;
    }
  }
  const Egda_BaseData *m = Options(options).Layer(0);
  // The weights from the matrix's origin, which may lie inside a border, to the end of its buffer.
  int64_t weightRows = 0, weightColumns = 0;
  if (!m || m->pixelType != type || m->elementSize != int32_t(sizeof(T)) ||
      !HeldFromOrigin(*m, weightRows, weightColumns) || weightRows < window->height ||
      weightColumns < window->width) {
    lower::Report(err, reporter, 1, "The weight matrix is missing, of another type or smaller than the window");
    return false;
  }
  c.weights.resize(std::size_t(window->width) * std::size_t(window->height));
  for (int32_t i = 0; i < window->height; ++i)
    for (int32_t j = 0; j < window->width; ++j) c.weights[std::size_t(i) * window->width + j] = lower::At<T>(*m, i, j);
  c.output = output;
  c.input = input;
  c.w = *window;
  c.rows = rows;
  c.columns = columns;
  c.layers = layers;
  return true;
}

// to[x] = (...((s + w[0] * from[0][x]) + w[1] * from[1][x]) ...) + w[G - 1] * from[G - 1][x], s
// being to[x], or 0 with `Clear`: the additions of G passes of MulAdd in one pass over the row.
// The products are spelt out term by term, so that the loop runs along x in the vector unit
// rather than across the weights.
template <bool Clear, std::size_t... G>
void MulAddRows(double *__restrict to, const double *const *from, const double *weights, int32_t n,
                std::index_sequence<G...>) {
  const std::array<const double *__restrict, sizeof...(G)> f{from[G]...};
  const std::array<double, sizeof...(G)> w{weights[G]...};
  for (int32_t x = 0; x < n; ++x) {
    double sum = Clear ? 0.0 : to[x];
    ((sum += w[G] * f[G][x]), ...);
    to[x] = sum;
  }
}

template <int32_t G, bool Clear>
void MulAddRows(double *to, const double *const *from, const double *weights, int32_t n) {
  MulAddRows<Clear>(to, from, weights, n, std::make_index_sequence<std::size_t(G)>());
}

template <bool Clear>
void MulAddRows(double *to, const double *const *from, const double *weights, int32_t count, int32_t n) {
  switch (count) {
  case 1: return MulAddRows<1, Clear>(to, from, weights, n);
  case 2: return MulAddRows<2, Clear>(to, from, weights, n);
  case 3: return MulAddRows<3, Clear>(to, from, weights, n);
  case 4: return MulAddRows<4, Clear>(to, from, weights, n);
  case 5: return MulAddRows<5, Clear>(to, from, weights, n);
  case 6: return MulAddRows<6, Clear>(to, from, weights, n);
  case 7: return MulAddRows<7, Clear>(to, from, weights, n);
  case 8: return MulAddRows<8, Clear>(to, from, weights, n);
  default: return MulAddRows<9, Clear>(to, from, weights, n);
  }
}

// Direct for f64: the same products added in the same order, up to nine weights per pass over
// the output row.
void DirectF64(const Convolution<double> &c, int32_t k, bool clear, const double *mode) {
  constexpr int32_t kGroup = 9;
  std::vector<double> weights;
  std::vector<std::array<int32_t, 2>> cells;
  for (int32_t i = 0; i < c.w.height; ++i)
    for (int32_t j = 0; j < c.w.width; ++j) {
      const double weight = mode ? c.K(i, j) - *mode : c.K(i, j);
      if (mode ? c.K(i, j) == *mode : weight == 0.0) continue;
      weights.push_back(weight);
      cells.push_back({i, j});
    }
  const int32_t count = int32_t(weights.size());
  for (int32_t y = 0; y < c.rows; ++y) {
    double *to = c.OutRow(k, y);
    if (count == 0) {
      if (clear) std::fill(to, to + c.columns, 0.0);
      continue;
    }
    for (int32_t first = 0; first < count; first += kGroup) {
      const double *from[kGroup];
      const int32_t group = std::min(kGroup, count - first);
      for (int32_t g = 0; g < group; ++g)
        from[g] = c.InRow(k, y + c.w.y + cells[std::size_t(first + g)][0]) + cells[std::size_t(first + g)][1];
      if (clear && first == 0) MulAddRows<true>(to, from, weights.data() + first, group, c.columns);
      else MulAddRows<false>(to, from, weights.data() + first, group, c.columns);
    }
  }
}

// Every output cell of the layer = sum of K(i, j) * in over the weights that are not zero (or,
// with `mode`, over the weights that differ from it, each less the mode, added to what is there).
template <class T> void Direct(const Convolution<T> &c, int32_t k, bool clear, const T *mode) {
  if constexpr (std::is_same_v<T, double>) {
    DirectF64(c, k, clear, mode);
  } else {
    for (int32_t y = 0; y < c.rows; ++y) {
      T *to = c.OutRow(k, y);
      if (clear) std::fill(to, to + c.columns, T{});
      for (int32_t i = 0; i < c.w.height; ++i) {
        const T *from = c.InRow(k, y + c.w.y + i);
        for (int32_t j = 0; j < c.w.width; ++j) {
          const T weight = mode ? c.K(i, j) - *mode : c.K(i, j);
          if (mode ? c.K(i, j) == *mode : Weight<T>::Zero(weight)) continue;
          Weight<T>::MulAdd(to, from + j, c.columns, weight);
        }
      }
    }
  }
}

// The most frequent weight; ties go to the smaller value. NaN sorts last and equals nothing.
double Mode(std::vector<double> values) { // a copy: sorted here
  std::sort(values.begin(), values.end(),
            [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
  double best = values.front();
  std::size_t bestRun = 1, run = 1;
  for (std::size_t at = 1; at < values.size(); ++at) {
    run = values[at] == values[at - 1] ? run + 1 : 1;
    if (run > bestRun) {
      bestRun = run;
      best = values[at];
    }
  }
  return best;
}

// The weighted sum of output element (y, x) over the weights that are not zero, in row order: the
// direct form's.
double DirectAt(const Convolution<double> &c, int32_t k, int32_t y, int32_t x) {
  double sum = 0.0;
  for (int32_t i = 0; i < c.w.height; ++i) {
    const double *from = c.InRow(k, y + c.w.y + i) + x;
    for (int32_t j = 0; j < c.w.width; ++j)
      if (c.K(i, j) != 0.0) sum += c.K(i, j) * from[j];
  }
  return sum;
}

// The elements of the running form taken again directly: those that came out not finite and, where
// cells of weights smaller than the mode (zero among them) take part, those whose cells hold far
// more than the result, at the mode's weight: the mode's sum took those values in and their
// difference from the mode took them out again, so that the result may be no more than their
// rounding.
// Elsewhere the rounding stays within that of the direct form. (Kept out of Box, whose window
// folds vectorise better alone.)
[[gnu::noinline]] void Recheck(const Convolution<double> &c, int32_t k, double m) {
  std::vector<std::array<int32_t, 2>> small;
  for (int32_t i = 0; i < c.w.height; ++i)
    for (int32_t j = 0; j < c.w.width; ++j)
      if (std::fabs(c.K(i, j)) < std::fabs(m)) small.push_back({i, j});
  if (small.empty()) {
    for (int32_t y = 0; y < c.rows; ++y) {
      double *to = c.OutRow(k, y);
      bool odd = false;
      for (int32_t x = 0; x < c.columns; ++x) odd |= !std::isfinite(to[x]);
      if (odd)
        for (int32_t x = 0; x < c.columns; ++x)
          if (!std::isfinite(to[x])) to[x] = DirectAt(c, k, y, x);
    }
    return;
  }
  // Up to this many times the result the rounding stays within a few ulps of the direct form's
  // bound (a few n eps times the sum of the products' magnitudes, which is at least the result).
  constexpr double kExposure = 16.0;
  std::vector<double> exposed(std::size_t(c.columns));
  const double scale = std::fabs(m);
  for (int32_t y = 0; y < c.rows; ++y) {
    double *to = c.OutRow(k, y);
    double *__restrict e = exposed.data();
    for (std::size_t s = 0; s < small.size(); ++s) {
      const double *__restrict from = c.InRow(k, y + c.w.y + small[s][0]) + small[s][1];
      if (s == 0)
        for (int32_t x = 0; x < c.columns; ++x) e[x] = std::fabs(from[x]);
      else
        for (int32_t x = 0; x < c.columns; ++x) e[x] += std::fabs(from[x]);
    }
    const auto redo = [&](int32_t x) {
      return !std::isfinite(to[x]) | (scale * e[x] > kExposure * std::fabs(to[x]));
    };
    bool odd = false;
    for (int32_t x = 0; x < c.columns; ++x) odd |= redo(x);
    if (odd)
      for (int32_t x = 0; x < c.columns; ++x)
        if (redo(x)) to[x] = DirectAt(c, k, y, x);
  }
}

// m times the window sums of the layer, then the weights that differ from m. The sums are folded
// from each window's own values (FoldWindows), never carried from one window to the next by
// adding and taking off: a large value that has left the window leaves nothing behind. An element
// that comes out not finite is taken again in the direct form: the mode's sum holds every cell,
// also those whose weight (zero among them) is meant to leave an infinity, a not-a-number or a
// value out, and it may pass the largest double where the weighted sum does not. So is an element
// whose cells of weights smaller than the mode hold far more than the result.
void Box(const Convolution<double> &c, int32_t k, double m) {
  Frame f;
  f.w = c.w;
  f.rows = c.rows;
  f.columns = c.columns;
  const Plane<const double> in(*c.input->layers[k]);
  const Plane<double> out(*c.output->layers[k]);
  // A sum from 0, as the direct form's, has no negative zero.
  const bool folded = FoldWindows<false, double>(
      f, in, [](double v) { return v; }, [](double a, double b) { return a + b; },
      [&](int32_t r, const double *sums) {
        double *to = out.Row(r);
        for (int32_t x = 0; x < c.columns; ++x) to[x] = m * sums[x] + 0.0;
      });
  if (!folded) return Direct<double>(c, k, true, nullptr);
  Direct(c, k, false, &m);
  Recheck(c, k, m);
}

} // namespace

ConvolutionForm ChooseForm(const std::vector<double> &weights, int32_t height, int32_t width, int32_t rows,
                           int32_t columns) {
  ConvolutionForm form;
  if (weights.empty()) return form;
  form.mode = Mode(weights);
  if (form.mode == 0.0) return form;
  int64_t equal = 0, zero = 0, small = 0;
  for (double v : weights) {
    if (v == form.mode) ++equal;
    else if (v == 0.0) ++zero;
    if (std::fabs(v) < std::fabs(form.mode)) ++small;
  }
  const double n = double(weights.size()), r = rows, c = columns, wp = c - 1 + width;
  // The running form also looks over the cells of weights smaller than the mode (Box).
  const double boxCost = 2 * (n - double(equal)) * r * c + double(small) * r * c + (r - 1 + height) * wp +
                         2 * wp * r + 2 * r * c;
  const double directCost = 2 * (n - double(zero)) * r * c;
  form.box = boxCost <= directCost;
  return form;
}

} // namespace taviron::raster

namespace raster = taviron::raster;
namespace lower = taviron::lower;

extern "C" {

void edsp_F64_Convolve(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  raster::Convolution<double> c;
  if (!raster::Prepare(c, EGDA_TYPE_F64, output, arguments, window, options, __func__, err)) return;
  const raster::ConvolutionForm form = raster::ChooseForm(c.weights, c.w.height, c.w.width, c.rows, c.columns);
  for (int32_t k = 0; k < c.layers; ++k) {
    if (form.box) raster::Box(c, k, form.mode);
    else raster::Direct<double>(c, k, true, nullptr);
  }
} TAVIRON_GUARD_VOID(err)

void edsp_C128_Convolve(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                        Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  raster::Convolution<std::complex<double>> c;
  if (!raster::Prepare(c, EGDA_TYPE_C128, output, arguments, window, options, __func__, err)) return;
  for (int32_t k = 0; k < c.layers; ++k) raster::Direct<std::complex<double>>(c, k, true, nullptr);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
