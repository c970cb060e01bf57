// ISODATA clustering: the worker record over the worker area and the minimum-distance rule that
// books each pixel's moves between clusters into the worker's deltas.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ecls.h"
#include "ecls_internal.h"
#include "efio.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "empu.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
using taviron::ecls::Variable;

namespace {

// The nearest remaining means of a tile of kTile neighbouring pixels held band by band: per
// pixel the first strictly nearer mean wins, and a pixel's search stops at a mean within its
// nearest-neighbour distance; the tile's search ends when every pixel has stopped. Each pixel
// gets the sums, comparisons and stop of a search of its own (the whole sum over the bands: for
// the few bands of an image a branch per band costs more than the terms it saves). chosen[p] is
// -1 where every mean is dropped or the pixel was closed on entry (closed[p] nonzero).
//
// A tile is kHalves vectors of kLanes pixels: four lanes under AVX2, eight under AVX-512 (where
// the tile is one vector). Every lane takes the same operations whatever the width.
constexpr int32_t kTile = 8;

template <int32_t kLanes> struct Vectors {
  static constexpr int32_t kHalves = kTile / kLanes;
  typedef double Lanes __attribute__((vector_size(kLanes * sizeof(double))));
  typedef int64_t LaneMask __attribute__((vector_size(kLanes * sizeof(int64_t))));
};

// Whether every lane of the mask is set, halving it in registers (without a trip through memory).
template <int32_t kWidth, class Mask> [[gnu::always_inline]] inline bool AllLanes(const Mask &m) {
  if constexpr (kWidth == 8) {
    typedef int64_t Four __attribute__((vector_size(4 * sizeof(int64_t))));
    const Four half = __builtin_shufflevector(m, m, 0, 1, 2, 3) & __builtin_shufflevector(m, m, 4, 5, 6, 7);
    return AllLanes<4>(half);
  } else {
    static_assert(kWidth == 4);
    typedef int64_t Two __attribute__((vector_size(2 * sizeof(int64_t))));
    const Two half = __builtin_shufflevector(m, m, 0, 1) & __builtin_shufflevector(m, m, 2, 3);
    return (half[0] & half[1]) != 0;
  }
}

// Whether every lane of the tile's masks is set.
template <int32_t kLanes>
[[gnu::always_inline]] inline bool AllSet(const typename Vectors<kLanes>::LaneMask (&m)[Vectors<kLanes>::kHalves]) {
  typename Vectors<kLanes>::LaneMask all = m[0];
  for (int32_t h = 1; h < Vectors<kLanes>::kHalves; ++h) all &= m[h];
  return AllLanes<kLanes>(all);
}

// The squared distances of the tile's pixels to mean m, summed band by band from the first.
template <int32_t kLanes, int32_t kBands>
[[gnu::always_inline]] inline void TileSums(const double *const *x,
                                            const typename Vectors<kLanes>::Lanes (&held)[Vectors<kLanes>::kHalves]
                                                                                          [kBands > 0 ? kBands : 1],
                                            const double *m, int32_t bands,
                                            typename Vectors<kLanes>::Lanes (&d)[Vectors<kLanes>::kHalves]) {
  using Lanes = typename Vectors<kLanes>::Lanes;
  constexpr int32_t kHalves = Vectors<kLanes>::kHalves;
  for (int32_t h = 0; h < kHalves; ++h) d[h] = Lanes{};
#pragma GCC unroll 8
  for (int32_t b = 0; b < (kBands > 0 ? kBands : bands); ++b) {
    const Lanes mean = Lanes{} + m[b];
    for (int32_t h = 0; h < kHalves; ++h) {
      Lanes v;
      if constexpr (kBands > 0)
        v = held[h][b];
      else
        std::memcpy(&v, x[b] + h * kLanes, sizeof(Lanes));
      const Lanes t = v - mean;
      d[h] += t * t;
    }
  }
}

// kBands is the band count when known at compile time (the tile's values then stay in registers),
// else 0. With `proof` (see Proofs), the means `guess` are tried first: a pixel whose distance to
// one of them is below its proof takes it at once, since the search would end on it.
template <int32_t kLanes, int32_t kBands>
[[gnu::always_inline]] inline void NearestTile(const double *const *x, double *const *means, const double *nearest,
                                               int32_t n, int32_t bands, const int64_t *closed, int32_t *chosen,
                                               const double *proof, const int32_t (&guess)[2]) {
  using V = Vectors<kLanes>;
  using Lanes = typename V::Lanes;
  using LaneMask = typename V::LaneMask;
  constexpr int32_t kHalves = V::kHalves, kHeld = kBands > 0 ? kBands : 1;
  Lanes held[kHalves][kHeld];
  if constexpr (kBands > 0) {
#pragma GCC unroll 8
    for (int32_t b = 0; b < kBands; ++b)
      for (int32_t h = 0; h < kHalves; ++h) std::memcpy(&held[h][b], x[b] + h * kLanes, sizeof(Lanes));
  }
  LaneMask done[kHalves];
  Lanes best[kHalves], pick[kHalves];
  for (int32_t h = 0; h < kHalves; ++h) {
    std::memcpy(&done[h], closed + h * kLanes, sizeof(LaneMask));
    best[h] = Lanes{} + DBL_MAX;
    pick[h] = Lanes{} - 1.0;
  }
  for (int32_t g = 0; proof && g < 2 && !AllSet<kLanes>(done); ++g) {
    const int32_t c = guess[g];
    if (c < 0 || c >= n || (g == 1 && c == guess[0]) || !(proof[c] > 0.0)) continue;
    Lanes d[kHalves];
    TileSums<kLanes, kBands>(x, held, means[c], bands, d);
    const Lanes at = Lanes{} + static_cast<double>(c), below = Lanes{} + proof[c];
    for (int32_t h = 0; h < kHalves; ++h) {
      const LaneMask proven = (d[h] < below) & ~done[h];
      pick[h] = proven ? at : pick[h];
      done[h] |= proven;
    }
  }
  for (int32_t c = AllSet<kLanes>(done) ? n : 0; c < n; ++c) {
    const double *m = means[c];
    if (!m) continue;
    Lanes d[kHalves];
    TileSums<kLanes, kBands>(x, held, m, bands, d);
    const Lanes at = Lanes{} + static_cast<double>(c);
    const Lanes near = Lanes{} + (nearest ? nearest[c] : 0.0);
    for (int32_t h = 0; h < kHalves; ++h) {
      const LaneMask better = (d[h] < best[h]) & ~done[h];
      pick[h] = better ? at : pick[h];
      best[h] = better ? d[h] : best[h];
      if (nearest) done[h] |= better & (d[h] <= near);
    }
    if (nearest && AllSet<kLanes>(done)) break;
  }
  for (int32_t h = 0; h < kHalves; ++h)
    for (int32_t l = 0; l < kLanes; ++l) chosen[h * kLanes + l] = static_cast<int32_t>(pick[h][l]);
}

// Per mean w, a distance below which a pixel's search is known to end on w (0: none). If the
// pixel's computed squared distance d to w is below a quarter of the squared distance between w
// and any other mean c, every such c is strictly farther (the triangle inequality); and if it is
// also below (|w - c| - sqrt(nearest[c]))^2 for every earlier c, no earlier mean can stop the
// search either, so w is chosen. The bounds hold for the computed sums: each is within a relative
// (bands + 3) 2^-53 of the exact one (a sum of non-negative terms, each difference and square
// rounded once), far inside the margin of 1e-9 taken here; means far from 1 by hundreds of orders
// of magnitude, where underflow or overflow would weaken that, get no proof.
std::vector<double> Proofs(double *const *means, const double *nearest, int32_t n, int32_t bands) {
  constexpr double kBelow = 1.0 - 1e-9, kAbove = 1.0 + 1e-9, kSmallest = 1e-250, kLargest = 1e100;
  std::vector<double> proof(static_cast<std::size_t>(n), 0.0);
  if (bands > 1024) return proof;
  for (int32_t c = 0; c < n; ++c)
    for (int32_t b = 0; means[c] && b < bands; ++b)
      if (!(std::fabs(means[c][b]) <= kLargest)) return proof;
  for (int32_t w = 0; w < n; ++w) {
    if (!means[w]) continue;
    double limit = DBL_MAX;
    for (int32_t c = 0; c < n && limit > 0.0; ++c) {
      if (c == w || !means[c]) continue;
      double apart = 0.0;
      for (int32_t b = 0; b < bands; ++b) {
        const double t = means[w][b] - means[c][b];
        apart += t * t;
      }
      limit = std::min(limit, 0.25 * apart * kBelow);
      if (!nearest || c > w) continue;
      const double stop = nearest[c];
      if (std::isnan(stop) || stop < 0.0) continue; // never met
      if (!(stop <= kLargest)) {
        limit = 0.0;
        continue;
      }
      const double gap = std::sqrt(apart) * kBelow - std::sqrt(stop) * kAbove;
      limit = gap > 0.0 ? std::min(limit, gap * gap * kBelow) : 0.0;
    }
    proof[static_cast<std::size_t>(w)] = limit >= kSmallest ? limit : 0.0;
  }
  return proof;
}

// Adds the pixel (sign +1) to cluster c's deltas, or takes it away (sign -1).
void Book(const Ecls_IsodataSM &worker, int32_t c, const double *x, int32_t bands, double sign) {
  worker.classDeltas[c] += sign;
  double *sums = worker.sumDeltas[c];
  for (int32_t b = 0; b < bands; ++b) sums[b] += sign * x[b];
}

// Assigns the block's pixels tile by tile and books them in pixel order, so that the worker's
// sums take the same additions in the same order as pixel by pixel.
template <int32_t kLanes, int32_t kBands>
[[gnu::always_inline]] inline void Assign(const Ecls_IsodataData &d, const Ecls_IsodataSM &worker,
                                          const Egda_BaseDataStack &in, const Egda_BaseData *mask,
                                          Egda_BaseData &out, int32_t rows, int32_t columns, int32_t n,
                                          int32_t bands) {
  const bool first = Variable(d.iteration) == 0;
  const bool zeros = Variable(d.classifyZeros) != 0;
  const Ecls_ClassValues &values = *d.values;
  std::vector<const double *> rowOf(static_cast<std::size_t>(bands)), tileOf(rowOf.size());
  std::vector<double> padded(static_cast<std::size_t>(bands) * kTile), pixel(rowOf.size());
  int32_t lastRow = -1, lastColumn = -1; // the last pixel inside the mask: the worker's pixel
  // Neighbouring pixels mostly share their cluster: each tile first tries the means chosen to its
  // left and above. The proofs take n x n distances: with more means than the block has pixels
  // they would cost more than the searches they shorten, and the block goes without (all 0).
  const std::vector<double> proof = int64_t{n} <= int64_t{rows} * columns
                                        ? Proofs(d.means, d.nearest, n, bands)
                                        : std::vector<double>(static_cast<std::size_t>(n), 0.0);
  std::vector<int32_t> above(static_cast<std::size_t>((columns + kTile - 1) / kTile), -1);
  for (int32_t r = 0; r < rows; ++r) {
    int32_t left = -1;
    for (int32_t b = 0; b < bands; ++b) rowOf[b] = &lower::At<double>(*in.layers[b], r, 0);
    const uint8_t *inside = mask ? &lower::At<uint8_t>(*mask, r, 0) : nullptr;
    double *written = &lower::At<double>(out, r, 0);
    for (int32_t c0 = 0; c0 < columns; c0 += kTile) {
      const int32_t w = std::min(kTile, columns - c0);
      for (int32_t b = 0; b < bands; ++b) {
        if (w == kTile) {
          tileOf[b] = rowOf[b] + c0;
          continue;
        }
        double *x = padded.data() + static_cast<std::size_t>(b) * kTile;
        std::copy(rowOf[b] + c0, rowOf[b] + c0 + w, x);
        std::fill(x + w, x + kTile, 0.0);
        tileOf[b] = x;
      }
      alignas(32) int64_t closed[kTile];
      for (int32_t p = 0; p < kTile; ++p) closed[p] = p >= w || (inside && !inside[c0 + p]) ? -1 : 0;
      if (!zeros) {
        // A pixel zero in every band is left out.
        alignas(32) int64_t nonzero[kTile] = {};
        for (int32_t b = 0; b < bands; ++b)
          for (int32_t p = 0; p < kTile; ++p) nonzero[p] |= tileOf[b][p] != 0.0;
        for (int32_t p = 0; p < kTile; ++p) closed[p] |= nonzero[p] ? 0 : -1;
      }
      alignas(32) int32_t chosen[kTile];
      int32_t &up = above[static_cast<std::size_t>(c0 / kTile)];
      const int32_t guess[2] = {left, up};
      NearestTile<kLanes, kBands>(tileOf.data(), d.means, d.nearest, n, bands, closed, chosen, proof.data(), guess);
      for (int32_t p = 0, first = -1; p < w; ++p)
        if (chosen[p] >= 0) {
          if (first < 0) up = first = chosen[p];
          left = chosen[p];
        }
      if (!first && !inside && w == kTile) {
        // A whole tile whose pixels all keep the (nonzero) value they had: nothing to book or write.
        bool kept = true;
        for (int32_t p = 0; p < kTile; ++p) {
          const int32_t value = chosen[p] >= 0 ? values.values[chosen[p]] : 0;
          kept &= value != 0 && written[c0 + p] == value;
        }
        if (kept) {
          lastRow = r;
          lastColumn = c0 + kTile - 1;
          continue;
        }
      }
      for (int32_t p = 0; p < w; ++p) {
        const int32_t col = c0 + p;
        if (inside && !inside[col]) {
          written[col] = 0.0;
          continue;
        }
        lastRow = r;
        lastColumn = col;
        const int32_t c = chosen[p];
        if (c < 0) {
          written[col] = 0.0;
          continue;
        }
        const int32_t value = values.values[c];
        if (first) {
          for (int32_t b = 0; b < bands; ++b) pixel[b] = tileOf[b][p];
          ++*worker.changes;
          Book(worker, c, pixel.data(), bands, 1.0);
        } else if (const double old = written[col]; old != 0.0 && old != value) {
          for (int32_t b = 0; b < bands; ++b) pixel[b] = tileOf[b][p];
          ++*worker.changes;
          Book(worker, c, pixel.data(), bands, 1.0);
          // The previous cluster, when the value read back names one.
          const int32_t o =
              old >= 1.0 && old < values.indexCount ? values.indexOfValue[static_cast<int32_t>(old)] : -1;
          if (o >= 0 && o < n) Book(worker, o, pixel.data(), bands, -1.0);
        }
        written[col] = value;
      }
    }
  }
  if (lastRow >= 0)
    for (int32_t b = 0; b < bands; ++b) worker.pixel[b] = lower::At<double>(*in.layers[b], lastRow, lastColumn);
}

// The usual band counts of an image have their own loops.
template <int32_t kLanes>
[[gnu::always_inline]] inline void AssignBands(const Ecls_IsodataData &d, const Ecls_IsodataSM &worker,
                                               const Egda_BaseDataStack &in, const Egda_BaseData *mask,
                                               Egda_BaseData &out, int32_t rows, int32_t columns, int32_t n,
                                               int32_t bands) {
  switch (bands) {
  case 2: return Assign<kLanes, 2>(d, worker, in, mask, out, rows, columns, n, bands);
  case 3: return Assign<kLanes, 3>(d, worker, in, mask, out, rows, columns, n, bands);
  case 4: return Assign<kLanes, 4>(d, worker, in, mask, out, rows, columns, n, bands);
  case 6: return Assign<kLanes, 6>(d, worker, in, mask, out, rows, columns, n, bands);
  default: return Assign<kLanes, 0>(d, worker, in, mask, out, rows, columns, n, bands);
  }
}

[[gnu::target("avx2")]] void AssignAvx2(const Ecls_IsodataData &d, const Ecls_IsodataSM &worker,
                                        const Egda_BaseDataStack &in, const Egda_BaseData *mask,
                                        Egda_BaseData &out, int32_t rows, int32_t columns, int32_t n,
                                        int32_t bands) {
  AssignBands<4>(d, worker, in, mask, out, rows, columns, n, bands);
}

// AVX-512 brings fused multiply-adds, which would round the sums differently from the other widths
// (clang builds turn contraction off for the whole library).
#if defined(__clang__)
#define TAVIRON_ECLS_NO_CONTRACT
#else
#define TAVIRON_ECLS_NO_CONTRACT , gnu::optimize("fp-contract=off")
#endif
[[gnu::target("avx512f") TAVIRON_ECLS_NO_CONTRACT]] void AssignAvx512(const Ecls_IsodataData &d, const Ecls_IsodataSM &worker,
                                             const Egda_BaseDataStack &in, const Egda_BaseData *mask,
                                             Egda_BaseData &out, int32_t rows, int32_t columns, int32_t n,
                                             int32_t bands) {
  AssignBands<8>(d, worker, in, mask, out, rows, columns, n, bands);
}

enum class Width { Plain, Avx2, Avx512 };

Width Widest() {
  static const Width widest = __builtin_cpu_supports("avx512f") ? Width::Avx512
                              : __builtin_cpu_supports("avx2")  ? Width::Avx2
                                                                : Width::Plain;
  return widest;
}

} // namespace

extern "C" {

Ecls_IsodataSM *ecls_IsodataSMCreate(int32_t n, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::HeapPtr<Ecls_IsodataSM> record(lower::HeapNew<Ecls_IsodataSM>());
  if (!record) {
    lower::Report(err, "ecls_IsodataSMCreate", 1, "Unable to allocate Isodata shared memory structure");
    return nullptr;
  }
  if (!(record->sumDeltas = lower::HeapNewArray<double *>(n))) {
    lower::Report(err, "ecls_IsodataSMCreate", 2, "Unable to allocate Isodata shared memory structure");
    return nullptr;
  }
  return record.release();
} TAVIRON_GUARD(err, nullptr)

void ecls_IsodataSMDelete(Ecls_IsodataSM *record, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!record) return;
  emsc_HeapFree(record->sumDeltas);
  emsc_HeapFree(record);
} TAVIRON_GUARD_VOID(err)

void ecls_MapSharedMemory(Empu_SharedMemory *memory, Ecls_IsodataSM *record, int32_t worker, int32_t n,
                          int32_t bands, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!memory || !memory->address || !record || !record->sumDeltas || worker < 0 || n < 0 || bands < 0) return;
  const int64_t regionSize = int64_t{n} * (bands + 1) + bands + 1;
  double *region = static_cast<double *>(memory->address) + worker * regionSize;
  record->changes = reinterpret_cast<int32_t *>(region);
  record->classDeltas = region + 1;
  for (int32_t c = 0; c < n; ++c) record->sumDeltas[c] = region + 1 + n + int64_t{c} * bands;
  record->pixel = region + 1 + n + int64_t{n} * bands;
} TAVIRON_GUARD_VOID(err)

void ecls_PrintSharedMemory(const Ecls_IsodataSM *record, int32_t n, int32_t bands) try {
  if (!record || !record->changes) return;
  efio_Printf("changecount = %ld\n", static_cast<long>(*record->changes));
  for (int32_t c = 0; c < n; ++c) {
    efio_Printf("  classdelta[%ld] = %lf\n", static_cast<long>(c), record->classDeltas[c]);
    for (int32_t b = 0; b < bands; ++b)
      efio_Printf("    sumdelta[%ld][%ld] = %lf\n", static_cast<long>(c), static_cast<long>(b),
                  record->sumDeltas[c][b]);
  }
  efio_Printf("\n\n");
} TAVIRON_GUARD_QUIET_VOID

void ecls_Isodata_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const auto *d = data ? static_cast<const Ecls_IsodataData *>(data->data) : nullptr;
  if (!d || !output || output->count < 1 || !input || input->count < 1 || !d->means || !d->values ||
      !d->workerRecord)
    return;
  const int32_t n = Variable(d->classCount), bands = Variable(d->bandCount);
  const Egda_BaseDataStack &in = *input->stacks[0];
  if (n < 1 || bands < 1 || in.count < bands) return;
  ecls_MapSharedMemory(d->workerMemory, d->workerRecord, empu_GetCpuNumber(), n, bands, nullptr);
  const Ecls_IsodataSM &worker = *d->workerRecord;
  if (!worker.changes) return;
  Egda_BaseData &out = *output->stacks[0]->layers[0];
  // The block is the first band's rows and columns (an edge block is smaller than the buffers).
  const int32_t rows = std::min(in.layers[0]->rows, out.rows),
                columns = std::min(in.layers[0]->columns, out.columns);
  if (rows < 1 || columns < 1) return;
  switch (Widest()) {
  case Width::Avx512: AssignAvx512(*d, worker, in, input->mask, out, rows, columns, n, bands); break;
  case Width::Avx2: AssignAvx2(*d, worker, in, input->mask, out, rows, columns, n, bands); break;
  default: Assign<4, 0>(*d, worker, in, input->mask, out, rows, columns, n, bands); break;
  }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
