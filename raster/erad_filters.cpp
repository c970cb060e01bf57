// Neighbourhood filters for radar imagery (f64): speckle filters (sigma, local statistics, local
// region), texture (skewness, kurtosis, mean absolute deviation from the centre) and the
// brightness-dependent enhancements (undegraded enhancement, shadow and cloud removers), with
// their operator objects. Every filter ignores the arguments' mask.
#include <algorithm>
#include <cmath>
#include <vector>

#include "egda_nf_internal.h"
#include "erad.h"
#include "owned_records.h"

namespace taviron::raster {
namespace {

// One call of a radar filter: the frame over the arguments without their mask, the cell count
// (option 1) where the filter reads one, and the f64 options from position 2.
struct Radar {
  Frame f;
  Egda_ArgumentList unmasked{};
  Options o{nullptr};
  int32_t n = 0;
  double p[4] = {0, 0, 0, 0};

  // False after a report (code 1 from the frame, 2 the cell count, 3 on the real options).
  bool Begin(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window, Egda_ArgumentList *options,
             bool count, int32_t reals, const char *reporter, Eerr_ErrorReport **err,
             MatrixOption matrix = MatrixOption::Read) {
    if (arguments) unmasked = *arguments;
    unmasked.mask = nullptr;
    o = Options(options);
    if (!raster::Begin(f, output, arguments ? &unmasked : nullptr, window, o, EGDA_TYPE_F64, reporter, err, matrix))
      return false;
    if (count) {
      const int32_t *cells = o.Array<const int32_t>(1, 1);
      if (!cells) {
        ReportOption(err, reporter, 2, 1, "cell count", 1);
        return false;
      }
      n = *cells;
    }
    for (int32_t k = 0; k < reals; ++k) {
      const double *v = o.Array<const double>(2 + k, 1);
      if (!v) {
        ReportOption(err, reporter, 3, 2 + k, "real factor", 1);
        return false;
      }
      p[k] = *v;
    }
    return true;
  }
  // The filters that count the cells W: the matrix is not consulted when the cell count says
  // every window cell counts.
  void CountedCells() {
    if (int64_t{n} == int64_t{f.w.width} * f.w.height) f.matrix.Full(f.w);
  }
};

// ---- Sigma filter ----

// Columns of an output row taken at a time by the filters that keep several rows of sums, so
// that those rows stay in the first-level cache.
constexpr int32_t kTile = 256;

// Adds the values of one shifted row that lie inside the open band (low, high) of their column,
// and counts them (written so that the loop needs no branch and vectorises).
void AddInBand(double *__restrict sum, double *__restrict count, const double *__restrict low,
               const double *__restrict high, const double *__restrict v, int32_t n) {
  for (int32_t c = 0; c < n; ++c) {
    const double a = v[c];
    const double in = ((low[c] < a) & (a < high[c])) ? 1.0 : 0.0;
    sum[c] += ((low[c] < a) & (a < high[c])) ? a : 0.0;
    count[c] += in;
  }
}

void Sigma(Radar &k) {
  const Frame &f = k.f;
  const double B = 2.0 * k.p[0] * k.p[1];
  std::vector<double> scratch(std::size_t(kTile) * 4);
  double *__restrict sum = scratch.data(), *__restrict count = sum + kTile, *__restrict low = count + kTile,
                     *__restrict high = low + kTile;
  // The five-cell cross: the centre and its four neighbours, wherever the window puts its centre.
  // The input reaches as far as the window does; a neighbour beyond it lies past the layer's edge,
  // where the edge element stands in for it (as the border every kernel is given repeats it).
  const int32_t firstRow = f.w.y, lastRow = f.rows - 1 + f.w.y + f.w.height - 1;
  const int32_t firstColumn = f.w.x, lastColumn = f.columns - 1 + f.w.x + f.w.width - 1;
  const double height = f.w.height;
  for (int32_t layer = 0; layer < f.layers; ++layer) {
    const Plane<const double> in(f.In(layer));
    const Plane<double> out(f.Out(layer));
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t from = 0; from < f.columns; from += kTile) {
        const int32_t n = std::min(kTile, f.columns - from);
        const double *__restrict centre = in.Row(r) + from;
        for (int32_t c = 0; c < n; ++c) {
          sum[c] = count[c] = 0.0;
          low[c] = centre[c] * (1.0 - B);
          high[c] = centre[c] * (1.0 + B);
        }
        ForMatrixRows(f, in, r, [&](const double *row) { AddInBand(sum, count, low, high, row + from, n); });
        const double *north = in.Row(std::max(r - 1, firstRow)) + from;
        const double *south = in.Row(std::min(r + 1, lastRow)) + from;
        double *__restrict to = out.Row(r) + from;
        for (int32_t c = 0; c < n; ++c) {
          if (count[c] >= height) {
            to[c] = sum[c] / count[c];
            continue;
          }
          const int32_t at = from + c;
          const double west = at - 1 >= firstColumn ? centre[c - 1] : centre[c];
          const double east = at + 1 <= lastColumn ? centre[c + 1] : centre[c];
          to[c] = (centre[c] + west + east + north[c] + south[c]) / 5.0;
        }
      }
  }
}

// ---- Local statistics filter ----

// Sums and sums of squares of the counted cells of output row r into sum and squares. A full
// window is summed along each input row, then down the rows (width + height additions an
// element); `rows` holds the row sums of the window's input rows, `row` rows of each, kept from
// one output row to the next.
class WindowSums {
public:
  explicit WindowSums(const Frame &f)
      : f_(f), full_(f.matrix.Cells() == f.w.width * f.w.height),
        rows_(full_ ? std::size_t(f.w.height) * 2 * std::size_t(f.columns) : 0) {}

  void Row(const Plane<const double> &in, int32_t r, double *__restrict sum, double *__restrict squares) {
    const int32_t n = f_.columns, h = f_.w.height;
    if (!full_) {
      std::fill(sum, sum + n, 0.0);
      std::fill(squares, squares + n, 0.0);
      ForMatrixRows(f_, in, r, [&](const double *__restrict v) {
        for (int32_t c = 0; c < n; ++c) {
          sum[c] += v[c];
          squares[c] += v[c] * v[c];
        }
      });
      return;
    }
    // Input row r + y + i is kept in slot (r + y + i) mod h; the first output row fills every
    // slot, each later one the slot of its last row.
    for (int32_t i = r == 0 ? 0 : h - 1; i < h; ++i) {
      const int32_t row = r + f_.w.y + i;
      double *__restrict s = Slot(row), *__restrict q = s + n;
      const double *from = in.Row(row) + f_.w.x;
      const double *__restrict v = from;
      for (int32_t c = 0; c < n; ++c) {
        s[c] = v[c];
        q[c] = v[c] * v[c];
      }
      for (int32_t j = 1; j < f_.w.width; ++j) {
        v = from + j;
        for (int32_t c = 0; c < n; ++c) {
          s[c] += v[c];
          q[c] += v[c] * v[c];
        }
      }
    }
    const double *first = Slot(r + f_.w.y);
    std::copy(first, first + n, sum);
    std::copy(first + n, first + 2 * n, squares);
    for (int32_t i = 1; i < h; ++i) {
      const double *__restrict s = Slot(r + f_.w.y + i), *__restrict q = s + n;
      for (int32_t c = 0; c < n; ++c) {
        sum[c] += s[c];
        squares[c] += q[c];
      }
    }
  }

private:
  double *Slot(int32_t row) {
    const int32_t h = f_.w.height;
    const int32_t slot = ((row % h) + h) % h;
    return rows_.data() + std::size_t(slot) * 2 * std::size_t(f_.columns);
  }

  const Frame &f_;
  bool full_;
  std::vector<double> rows_;
};

void LocalStatistics(Radar &k) {
  const Frame &f = k.f;
  const int32_t n = f.columns;
  const double cells = k.n, sv2 = k.p[0] * k.p[0];
  WindowSums sums(f);
  std::vector<double> scratch(std::size_t(n) * 2);
  double *__restrict sum = scratch.data(), *__restrict squares = sum + n;
  for (int32_t layer = 0; layer < f.layers; ++layer) {
    const Plane<const double> in(f.In(layer));
    const Plane<double> out(f.Out(layer));
    for (int32_t r = 0; r < f.rows; ++r) {
      sums.Row(in, r, sum, squares);
      const double *__restrict centre = in.Row(r);
      double *__restrict to = out.Row(r);
      // Two loops: the arithmetic without a branch (it vectorises), then the choice of the 1e-5
      // test. The mean goes into sum, the filtered value into squares, d into the output.
      for (int32_t c = 0; c < n; ++c) {
        const double m = sum[c] / cells, m2 = m * m;
        const double varz = (squares[c] - m2 * cells) / (cells - 1.0);
        const double varx = (varz + m2) / (1.0 + sv2) - m2;
        const double d = m2 * sv2 + varx;
        squares[c] = m + (centre[c] - m) * varx / d;
        sum[c] = m;
        to[c] = d;
      }
      for (int32_t c = 0; c < n; ++c) to[c] = std::fabs(to[c]) >= 1e-5 ? squares[c] : sum[c];
    }
  }
}

// ---- Local region filter ----

// A run of window cells of one row: row i, columns from .. to.
struct Run {
  int32_t i, from, to;
};

// The eight sub-regions of an N x N window in their order of examination, each as runs of cells
// in row order.
std::vector<std::vector<Run>> Regions(int32_t N) {
  const int32_t r = N / 2, last = N - 1;
  std::vector<std::vector<Run>> regions(8);
  for (int32_t i = 0; i <= r; ++i) regions[0].push_back({i, 0, r});        // upper left
  for (int32_t i = 0; i <= r; ++i) regions[1].push_back({i, r, last});     // upper right
  for (int32_t i = r; i <= last; ++i) regions[2].push_back({i, 0, r});     // lower left
  for (int32_t i = r; i <= last; ++i) regions[3].push_back({i, r, last});  // lower right
  for (int32_t i = 0; i <= r; ++i) regions[4].push_back({i, i, last - i}); // upper wedge
  for (int32_t k = 0; k <= last - r; ++k) regions[5].push_back({r + k, r - k, r + k}); // lower wedge
  for (int32_t i = 0; i <= last; ++i) regions[6].push_back(i < r ? Run{i, last - i, last} : Run{i, i, last}); // right
  for (int32_t i = 0; i <= last; ++i) regions[7].push_back(i < r ? Run{i, 0, i} : Run{i, 0, last - i});     // left
  for (auto &runs : regions)
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const Run &run) { return run.to < run.from; }), runs.end());
  return regions;
}

void LocalRegion(const Frame &f) {
  constexpr int32_t kRegionTile = kTile / 2; // sixteen rows of sums
  const int32_t n = f.columns;
  const std::vector<std::vector<Run>> regions = Regions(f.w.width);
  // Each region's sums are divided by its own cell count ((r + 1)^2 for an odd window).
  double cells[8];
  for (std::size_t g = 0; g < 8; ++g) {
    cells[g] = 0;
    for (const Run &run : regions[g]) cells[g] += run.to - run.from + 1;
  }
  std::vector<double> scratch(std::size_t(kRegionTile) * 16);
  for (int32_t layer = 0; layer < f.layers; ++layer) {
    const Plane<const double> in(f.In(layer));
    const Plane<double> out(f.Out(layer));
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t at = 0; at < n; at += kRegionTile) {
        const int32_t m = std::min(kRegionTile, n - at);
        std::fill(scratch.begin(), scratch.end(), 0.0);
        for (std::size_t g = 0; g < 8; ++g) {
          double *__restrict sum = scratch.data() + g * 2 * kRegionTile, *__restrict squares = sum + kRegionTile;
          for (const Run &run : regions[g]) {
            const double *from = in.Row(r + f.w.y + run.i) + f.w.x + at;
            for (int32_t j = run.from; j <= run.to; ++j) {
              const double *__restrict v = from + j;
              for (int32_t c = 0; c < m; ++c) {
                sum[c] += v[c];
                squares[c] += v[c] * v[c];
              }
            }
          }
        }
        // The region of smallest D = sumsq - sum^2 / cells, a later one only when strictly
        // smaller.
        double *__restrict to = out.Row(r) + at;
        const double *first = scratch.data();
        for (int32_t c = 0; c < m; ++c) {
          double best = first[kRegionTile + c] - first[c] * first[c] / cells[0], mean = first[c] / cells[0];
          for (std::size_t g = 1; g < 8; ++g) {
            const double *sum = scratch.data() + g * 2 * kRegionTile;
            const double D = sum[kRegionTile + c] - sum[c] * sum[c] / cells[g];
            if (D < best) {
              best = D;
              mean = sum[c] / cells[g];
            }
          }
          to[c] = mean;
        }
      }
  }
}

// ---- Skewness and kurtosis ----

template <bool Kurtosis>
bool Moments(Radar &k, Egda_BaseDataStack *output, Egda_Window *window, Egda_ArgumentList *options, const char *reporter,
             Eerr_ErrorReport **err) {
  const Frame &f = k.f;
  // One input layer for several output layers: the first output layer only, copied at the end.
  const bool single = f.input->count == 1 && output->count != 1;
  const Egda_BaseData &first = f.Out(0);
  lower::CalleeReport ignored;
  // The scratch layers hold doubles whatever type the output layers name (the frame checks only
  // the size of their elements).
  lower::MatrixStackPtr means(egda_BaseDataStackCreate(single ? 1 : output->count, first.rows, first.columns,
                                                       EGDA_TYPE_F64, first.objectType, &ignored));
  lower::MatrixStackPtr powers(means ? egda_BaseDataStackCreate(1, 1, first.columns, EGDA_TYPE_F64,
                                                                first.objectType, &ignored)
                                     : nullptr);
  if (!means || !powers) {
    if (err) *err = eerr_CreateErrorReport(reporter, 1, EERR_FATAL, nullptr, nullptr);
    return false;
  }
  // The means of every counted cell: the average sees the matrix and the cell count alone, never
  // a value or centre set that further options of the caller's list may hold.
  Egda_ArgumentList matrixAndCount = options ? *options : Egda_ArgumentList{};
  matrixAndCount.count = std::min(matrixAndCount.count, 2);
  egda_NfAverageF64(means.get(), &k.unmasked, window, &matrixAndCount, &ignored);
  ignored.Drop();
  const int32_t n = f.columns;
  double *__restrict high = reinterpret_cast<double *>(powers->layers[0]->data); // sums of d^3 or d^4
  const double cellsLess1 = double(k.n) - 1.0;
  const int32_t layers = single ? 1 : f.layers;
  for (int32_t layer = 0; layer < layers; ++layer) {
    const Plane<const double> in(f.In(layer)), mean(*means->layers[layer]);
    const Plane<double> out(f.Out(layer));
    for (int32_t r = 0; r < f.rows; ++r) {
      double *__restrict squares = out.Row(r);
      const double *__restrict m = mean.Row(r);
      std::fill(squares, squares + n, 0.0);
      std::fill(high, high + n, 0.0);
      ForMatrixRows(f, in, r, [&](const double *__restrict v) {
        for (int32_t c = 0; c < n; ++c) {
          const double d = v[c] - m[c], d2 = d * d;
          squares[c] += d2;
          high[c] += Kurtosis ? d2 * d2 : d2 * d;
        }
      });
      for (int32_t c = 0; c < n; ++c) {
        const double s2 = squares[c];
        if constexpr (Kurtosis) {
          squares[c] = high[c] * cellsLess1 / (s2 <= 1e-5 ? 1e-10 : s2 * s2);
        } else {
          squares[c] = high[c] / (s2 <= 1e-5 ? (s2 > 0.0 ? 1e-5 : -1e-5) : s2);
        }
      }
    }
  }
  return true;
}

// ---- Mean absolute deviation from the centre ----

void Meucd(Radar &k) {
  const Frame &f = k.f;
  const int32_t n = f.columns;
  const double divisor = double(k.n) - 1.0;
  for (int32_t layer = 0; layer < f.layers; ++layer) {
    const Plane<const double> in(f.In(layer));
    const Plane<double> out(f.Out(layer));
    for (int32_t r = 0; r < f.rows; ++r) {
      const double *__restrict centre = in.Row(r);
      double *__restrict to = out.Row(r);
      std::fill(to, to + n, 0.0);
      ForMatrixRows(f, in, r, [&](const double *__restrict v) {
        for (int32_t c = 0; c < n; ++c) to[c] += std::fabs(v[c] - centre[c]);
      });
      for (int32_t c = 0; c < n; ++c) to[c] /= divisor;
    }
  }
}

// ---- Enhancements over the window mean m = T / n ----

enum class Enhancement { Undegraded, Shadow, Cloud };

template <Enhancement E> inline double Enhance(const Radar &k, double c, double T) {
  const double m = T / double(k.n);
  if constexpr (E == Enhancement::Undegraded) {
    const double g = k.p[0], b = k.p[1];
    return (c - m) * g + 0.5 * m + b;
  } else if constexpr (E == Enhancement::Shadow) {
    const double g = k.p[0], lo = k.p[1], hi = k.p[2], b = k.p[3];
    if (m > hi) return (c - m) * g + 0.5 * m + b;
    if (m >= lo) return ((g + 3.0) - c * 3.0 / (hi - lo)) * (c - m) + 0.5 * m + b;
    return 0.5 * m + b;
  } else {
    const double g = k.p[0], lo = k.p[1], hi = k.p[2], b = k.p[3];
    const double h2 = lo / 2.0, base = 0.6 * h2 + b, d = c - m;
    if (m >= lo && m <= hi) return d * ((m - h2) * 3.0 / (hi - lo) + g + 3.0) + 0.2 * (m - h2) + base;
    if (m > hi) return d * (g + 6.0) + 0.2 * (m - h2) + base;
    if (m <= h2) return d * (m * 3.0 / lo + g) + 0.6 * m + b;
    return d * (m * 3.0 / lo + g) + 0.2 * (m - h2) + b;
  }
}

template <Enhancement E>
void Enhancements(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                  Egda_ArgumentList *options, const char *reporter, Eerr_ErrorReport **err) {
  Radar k;
  if (!k.Begin(output, arguments, window, options, true, E == Enhancement::Undegraded ? 2 : 4, reporter, err)) return;
  // The window totals over the matrix alone (no sets), written into the output first.
  Egda_BaseDataStack *matrix[] = {options->stacks[0]};
  Egda_ArgumentList totals{1, matrix, nullptr};
  lower::CalleeReport ignored;
  egda_NfTotalF64(output, &k.unmasked, window, &totals, &ignored);
  if constexpr (E != Enhancement::Undegraded) {
    if (k.p[1] == k.p[2]) {
      lower::Report(err, reporter, 1,
                    E == Enhancement::Shadow ? "The range of shadow can not be zero !!" : "The range of cloud can not be zero !!");
      return;
    }
  }
  const Frame &f = k.f;
  for (int32_t layer = 0; layer < f.layers; ++layer) {
    const Plane<const double> in(f.In(layer));
    const Plane<double> out(f.Out(layer));
    for (int32_t r = 0; r < f.rows; ++r) {
      const double *__restrict centre = in.Row(r);
      double *__restrict to = out.Row(r);
      for (int32_t c = 0; c < f.columns; ++c) to[c] = Enhance<E>(k, centre[c], to[c]);
    }
  }
  CopyRemaining(f, EGDA_TYPE_F64);
}

} // namespace
} // namespace taviron::raster

using namespace taviron::raster;

extern "C" {

void erad_SigmaF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                   Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Radar k;
  if (!k.Begin(output, arguments, window, options, true, 2, __func__, err)) return;
  k.CountedCells();
  Sigma(k);
  CopyRemaining(k.f, EGDA_TYPE_F64);
} TAVIRON_GUARD_VOID(err)

void erad_LocalStatF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Radar k;
  if (!k.Begin(output, arguments, window, options, true, 1, __func__, err)) return;
  k.CountedCells();
  LocalStatistics(k);
  CopyRemaining(k.f, EGDA_TYPE_F64);
} TAVIRON_GUARD_VOID(err)

void erad_LocalRegionF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                         Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Radar k;
  if (!k.Begin(output, arguments, window, options, false, 0, __func__, err, MatrixOption::None)) return;
  if (k.f.w.width != k.f.w.height || k.f.w.width < 3) {
    taviron::lower::Report(err, __func__, 1, "neighborhood window is not square or its size is less than 3 !");
    return;
  }
  LocalRegion(k.f);
  CopyRemaining(k.f, EGDA_TYPE_F64);
} TAVIRON_GUARD_VOID(err)

void erad_SkewnessF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Radar k;
  // The cell count is the window average's.
  if (!k.Begin(output, arguments, window, options, true, 0, "erad_Skewness", err)) return;
  if (Moments<false>(k, output, window, options, "erad_Skewness", err)) CopyRemaining(k.f, EGDA_TYPE_F64);
} TAVIRON_GUARD_VOID(err)

void erad_KurtosisF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Radar k;
  if (!k.Begin(output, arguments, window, options, true, 0, "erad_Kurtosis", err)) return;
  if (Moments<true>(k, output, window, options, "erad_Kurtosis", err)) CopyRemaining(k.f, EGDA_TYPE_F64);
} TAVIRON_GUARD_VOID(err)

void erad_MeucdF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                   Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Radar k;
  if (!k.Begin(output, arguments, window, options, true, 0, __func__, err)) return;
  k.CountedCells();
  Meucd(k);
  CopyRemaining(k.f, EGDA_TYPE_F64);
} TAVIRON_GUARD_VOID(err)

void erad_UndegradedEnhancementF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                                   Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Enhancements<Enhancement::Undegraded>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void erad_ShadowRemoverF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                           Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Enhancements<Enhancement::Shadow>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

void erad_CloudRemoverF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                          Egda_ArgumentList *options, Eerr_ErrorReport **err) try {
  taviron::lower::Clear(err);
  Enhancements<Enhancement::Cloud>(output, arguments, window, options, __func__, err);
} TAVIRON_GUARD_VOID(err)

// ---- Operator objects: the f64 slot a filter, every other slot egda_NfNoOperation ----

const Egda_StackFunction *emsc_AddressOf_erad_Sigma(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_SigmaF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_LocalStat(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_LocalStatF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_LocalRegion(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_LocalRegionF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_Skewness(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_SkewnessF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_Kurtosis(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_KurtosisF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_Meucd(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_MeucdF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_UndegradedEnhancement(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_UndegradedEnhancementF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_ShadowRemover(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_ShadowRemoverF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

const Egda_StackFunction *emsc_AddressOf_erad_CloudRemover(void) try {
  static const NeighbourhoodObject object(Kernels{nullptr, nullptr, &erad_CloudRemoverF64, nullptr});
  return Neighbourhood(object);
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
