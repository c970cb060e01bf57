// The per-pixel decision rules: minimum distance, maximum likelihood and Mahalanobis distance,
// each choosing one class (or, in the Best forms, ranking the K nearest), after the
// parallelepiped or feature-space pre-selection when one is in force.
//
// A row is decided in chunks of kChunk pixels held band by band: each class's distance is computed
// for a tile of neighbouring pixels at a time in vectors, with the same operations in the same order
// as the pixel-by-pixel decision, and a class is abandoned for the tile as soon as it can win none
// of its pixels (or, in the Best forms, enter none of their rankings). The parallelepiped
// pre-selection gives each pixel of a chunk the bits of the classes it stays a candidate for,
// read from per-band tables where the chunk's values are whole numbers from 0 to 255, else
// tested band by band; the one-class rules gather the pixels the boxes leave undecided into
// chunks of their own. The Best forms keep each pixel's K slots in vectors, slot by slot; when K is
// fixed at compile time they sum whole the first K classes, those ranked nearest beside a tile,
// then the others against the K-th distance kept, and keep the slots sorted in registers. The
// result is that of deciding pixel by pixel with early abandonment, which the feature-space
// pre-selection still does.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <immintrin.h>

#include "ecls.h"
#include "ecls_internal.h"
#include "efsp_internal.h"
#include "egda_pixel.h"
#include "internal.h"

namespace lower = taviron::lower;
using taviron::ecls::StripOfRows;
using taviron::ecls::SignatureAt;
using taviron::ecls::Variable;
using taviron::efsp::CellOf;

namespace {

constexpr double kFar = DBL_MAX;
constexpr int32_t kChunk = 32;

// The fields of the three rule records, read once per call.
struct View {
  Ecls_ClassCounts *counts = nullptr;
  const Esig_SignatureArray *set = nullptr;
  double *pixel = nullptr;
  double *const *means = nullptr;
  double *const *factors = nullptr; // the covariance rules
  double *difference = nullptr;
  const double *constants = nullptr; // maximum likelihood
  const double *nearest = nullptr;   // minimum distance
  const Ecls_ClassValues *values = nullptr;
  const int32_t *candidates = nullptr;
  double **use = nullptr, **low = nullptr, **high = nullptr;
  const Efsp_PairList *pairs = nullptr;
  int32_t overlap = 0, unclassified = 0, zeros = 0;
  int32_t n = 0, bands = 0;
  bool complete = false; // the rule's own arrays are given
};

template <class Record> View ReadCommon(const Record &r) {
  View v;
  v.counts = Variable(r.counts);
  v.set = r.signatures;
  v.pixel = r.pixel;
  v.means = r.means;
  v.values = r.values;
  v.candidates = r.candidates;
  v.use = Variable(r.useFlags);
  v.low = Variable(r.lowLimits);
  v.high = Variable(r.highLimits);
  v.pairs = Variable(r.pairs);
  v.overlap = Variable(r.overlapRule);
  v.unclassified = Variable(r.unclassifiedRule);
  v.zeros = Variable(r.classifyZeros);
  v.n = r.signatures ? std::max(r.signatures->sigcount, 0) : 0;
  v.bands = r.signatures ? std::max(r.signatures->bandcount, 0) : 0;
  return v;
}

// ---- The three distance measures ----
// Distance(view, c, x, bound): the distance of pixel x to class c, abandoned (returning a value not
// below bound) as soon as it cannot be below bound. Usable(view, c): the class has what it needs.

struct MinDist {
  using Record = Ecls_MinDistData;
  static constexpr bool kNearestStop = true;
  static View Read(const Record &r) {
    View v = ReadCommon(r);
    v.nearest = r.nearest;
    v.complete = v.nearest != nullptr;
    return v;
  }
  static bool Usable(const View &v, int32_t c) { return v.means[c] != nullptr; }
  static double Distance(const View &v, int32_t c, const double *x, double bound) {
    const double *m = v.means[c];
    double d = 0.0;
    for (int32_t b = 0; b < v.bands; ++b) {
      const double t = x[b] - m[b];
      d += t * t;
      if (!(d < bound)) return d;
    }
    return d;
  }
  static double Written(const View &, int32_t, double best) { return best; }
  static double WrittenBest(const View &, int32_t, double d) { return d; }
  static constexpr bool kWrittenAsKept = true; // WrittenBest is the distance kept
};

// The quadratic form of the packed factor, started at `start`; rows from the last to the first.
inline double Quadratic(const View &v, int32_t c, const double *x, double start, double bound) {
  const double *m = v.means[c];
  double *diff = v.difference;
  for (int32_t b = 0; b < v.bands; ++b) diff[b] = x[b] - m[b];
  const double *u = v.factors[c];
  double d = start;
  for (int32_t r = v.bands - 1; r >= 0; --r) {
    double s = 0.0;
    for (int32_t j = r; j < v.bands; ++j) s += *u++ * diff[j];
    d += s * s;
    if (d > bound) return d;
  }
  return d;
}

struct MaxLike {
  using Record = Ecls_MaxLikeData;
  static constexpr bool kNearestStop = false;
  static View Read(const Record &r) {
    View v = ReadCommon(r);
    v.factors = r.factors;
    v.difference = r.difference;
    v.constants = r.constants;
    v.complete = v.factors && v.difference && v.constants;
    return v;
  }
  static bool Usable(const View &v, int32_t c) { return v.means[c] && v.factors[c]; }
  static double Start(const View &v, int32_t c) { return v.constants[c]; }
  static double Distance(const View &v, int32_t c, const double *x, double bound) {
    return Quadratic(v, c, x, v.constants[c], bound);
  }
  static double Written(const View &v, int32_t c, double best) { return best - v.constants[c]; }
  static double WrittenBest(const View &, int32_t, double d) { return d; }
  static constexpr bool kWrittenAsKept = true; // WrittenBest is the distance kept
};

struct Mahalan {
  using Record = Ecls_MahalanData;
  static constexpr bool kNearestStop = false;
  static View Read(const Record &r) {
    View v = ReadCommon(r);
    v.factors = r.factors;
    v.difference = r.difference;
    v.complete = v.factors && v.difference;
    return v;
  }
  static bool Usable(const View &v, int32_t c) { return v.means[c] && v.factors[c]; }
  static double Start(const View &, int32_t) { return 0.0; }
  static double Distance(const View &v, int32_t c, const double *x, double bound) {
    return Quadratic(v, c, x, 0.0, bound);
  }
  static double Written(const View &, int32_t, double best) { return best; }
  static double WrittenBest(const View &, int32_t, double d) { return d; }
  static constexpr bool kWrittenAsKept = true; // WrittenBest is the distance kept
};

// ---- Pre-selections: the number of candidates left in `out` ----

int32_t ParallelepipedCandidates(const View &v, const double *x, int32_t *out) {
  int32_t n = 0;
  for (int32_t c = 0; c < v.n; ++c) {
    const double *use = v.use[c], *low = v.low[c], *high = v.high[c];
    bool used = false, inside = true;
    for (int32_t b = 0; b < v.bands; ++b) {
      if (use[b] == 0.0) continue;
      used = true;
      if (!(low[b] <= x[b] && x[b] <= high[b])) {
        inside = false;
        break;
      }
    }
    if (!used || !inside) continue;
    out[n++] = c;
    if (v.overlap == ECLS_OVERLAP_FIRST) return 1;
    if (v.overlap == ECLS_OVERLAP_UNCLASSIFIED && n == 2) return 0;
  }
  if (n) return n;
  if (v.unclassified != ECLS_UNCLASSIFIED_PARAMETRIC) return 0;
  for (int32_t c = 0; c < v.n; ++c) out[c] = c;
  return v.n;
}

int32_t FeatureSpaceCandidates(const View &v, const Ecls_InputBuffers &input, const double *x, int32_t *out) {
  int32_t n = 0;
  bool hit = false;
  for (int32_t k = 0; k < v.pairs->count && k + 1 < input.count; ++k) {
    const Efsp_Pair *pair = v.pairs->fspair[k];
    const Egda_BaseDataStack *stack = input.stacks[k + 1];
    if (!pair || !stack || stack->count < 1 || !stack->layers[0]) continue;
    if (pair->xband < 0 || pair->xband >= v.bands || pair->yband < 0 || pair->yband >= v.bands) continue;
    int32_t row, column;
    if (!CellOf(*pair, x[pair->xband], x[pair->yband], row, column)) continue;
    const Egda_BaseData &image = *stack->layers[0];
    if (row >= image.rows || column >= image.columns) continue;
    const int32_t cell = *lower::ElementAddress(image, row, column);
    if (cell == ECLS_FEATURE_CONFLICT) {
      if (v.overlap == ECLS_OVERLAP_UNCLASSIFIED) return 0;
      if (v.overlap != ECLS_OVERLAP_PARAMETRIC) continue;
      for (int32_t s = 0; s < v.n; ++s) {
        const Esig_Signature *sig = SignatureAt(v.set, s);
        if (sig && sig->featurePair && sig->featurePair->xband == pair->xband &&
            sig->featurePair->yband == pair->yband)
          out[n++] = s;
      }
    } else if (cell != 0) {
      // A cell value no signature carries names no class.
      const int32_t index = cell < v.values->indexCount ? v.values->indexOfValue[cell] : -1;
      if (index < 0 || index >= v.n) continue;
      if (hit && v.overlap == ECLS_OVERLAP_UNCLASSIFIED) return 0;
      if (hit && v.overlap == ECLS_OVERLAP_FIRST) return 1;
      out[n++] = index;
      hit = true;
    }
  }
  if (hit) return n;
  if (v.unclassified == ECLS_UNCLASSIFIED_ZERO) return 0;
  if (v.unclassified == ECLS_UNCLASSIFIED_PARAMETRIC)
    for (int32_t c = 0; c < v.n; ++c) out[n++] = c;
  return n;
}

// ---- The block walk ----

// Row pointers of one block: the bands, the mask and the output layers used.
struct Block {
  int32_t rows = 0, columns = 0;
  std::vector<const Egda_BaseData *> bands;
  const Egda_BaseData *mask = nullptr;
  std::vector<Egda_BaseData *> classes, distances;
  bool parallelepiped = false, featureSpace = false;
  bool bytes = false; // the bands hold unsigned bytes (their values as doubles), not doubles

  static const double *Row(const Egda_BaseData *m, int32_t r) {
    return reinterpret_cast<const double *>(lower::ElementAddress(*m, r, 0));
  }
  static double *Row(Egda_BaseData *m, int32_t r) {
    return reinterpret_cast<double *>(lower::ElementAddress(*m, r, 0));
  }
};

// False when the buffers do not hold what the rule reads.
bool OpenBlock(const View &v, Egda_BaseDataStackArray *output, const Ecls_InputBuffers *input, int32_t layers,
               Block &block) {
  if (!v.complete || !input || input->count < 1 || !input->stacks || !input->stacks[0] || v.bands < 1 ||
      !v.means || !v.values || !v.candidates || !v.pixel)
    return false;
  const Egda_BaseDataStack &bands = *input->stacks[0];
  if (bands.count < v.bands) return false;
  for (int32_t b = 0; b < v.bands; ++b) {
    if (!bands.layers[b]) return false;
    block.bands.push_back(bands.layers[b]);
  }
  block.rows = block.bands[0]->rows;
  block.columns = block.bands[0]->columns;
  block.mask = input->mask;
  if (output) {
    for (int32_t s = 0; s < output->count && s < 2; ++s) {
      auto &list = s == 0 ? block.classes : block.distances;
      const Egda_BaseDataStack *stack = output->stacks[s];
      for (int32_t k = 0; stack && k < layers && k < stack->count; ++k) list.push_back(stack->layers[k]);
    }
  }
  block.parallelepiped = v.use && v.low && v.high;
  block.featureSpace = !block.parallelepiped && v.pairs && input->count > 1;
  return true;
}

// The pre-selection in force: -1 without one, else the number of candidates it left in out.
int32_t Preselect(const View &v, const Block &block, const Ecls_InputBuffers &input, const double *x,
                  int32_t *out) {
  if (block.parallelepiped) return ParallelepipedCandidates(v, x, out);
  if (block.featureSpace) return FeatureSpaceCandidates(v, input, x, out);
  return -1;
}

// Counts stop at the largest 32-bit count: a class of more pixels (an image of billions, or counts
// carried over from earlier blocks) keeps that count rather than wrapping round to negative ones.
void AddCount(const View &v, int32_t c, int64_t added) {
  int32_t &count = v.counts->counts[c];
  count =
      static_cast<int32_t>(std::min<int64_t>(int64_t{count} + added, std::numeric_limits<int32_t>::max()));
}

void Count(const View &v, int32_t c) {
  if (v.counts && v.counts->counts && v.counts->counts[c] < std::numeric_limits<int32_t>::max())
    ++v.counts->counts[c];
}

// The counts of a block's classes, kept in four interleaved tallies (so that neighbouring pixels of
// one class do not wait on each other's sums) and added to the caller's counts at the end.
class Tally {
public:
  explicit Tally(const View &v) : n_(v.n), on_(v.counts && v.counts->counts) {
    if (on_) sums_.assign(static_cast<std::size_t>(v.n) * 4, 0);
  }
  void Add(int32_t p, int32_t c) {
    if (on_) ++sums_[static_cast<std::size_t>(p & 3) * n_ + c];
  }
  void Close(const View &v) {
    if (!on_) return;
    for (std::size_t c = 0; c < n_; ++c) {
      int64_t sum = 0;
      for (int32_t i = 0; i < 4; ++i) sum += sums_[static_cast<std::size_t>(i) * n_ + c];
      AddCount(v, static_cast<int32_t>(c), sum);
    }
  }

private:
  std::size_t n_;
  bool on_;
  std::vector<int64_t> sums_;
};

// Walks the block's pixels: decide(x, row, column, candidates, n) for every pixel that is inside the
// mask and not a skipped zero pixel (n is -1 without a pre-selection); skip(row, column) for others.
template <class Decide, class Skip>
void WalkPixels(const View &v, const Block &block, const Ecls_InputBuffers &input, Decide decide, Skip skip) {
  std::vector<int32_t> work(
      static_cast<std::size_t>(v.n) * (1 + (v.pairs ? std::max(v.pairs->count, 0) : 0)) + 1);
  std::vector<const double *> rows(block.bands.size());
  for (int32_t r = 0; r < block.rows; ++r) {
    for (std::size_t b = 0; b < rows.size(); ++b) rows[b] = Block::Row(block.bands[b], r);
    const uint8_t *mask = block.mask ? lower::ElementAddress(*block.mask, r, 0) : nullptr;
    for (int32_t col = 0; col < block.columns; ++col) {
      if (mask && !mask[col]) {
        skip(r, col);
        continue;
      }
      bool zero = true;
      for (int32_t b = 0; b < v.bands; ++b) zero &= (v.pixel[b] = rows[b][col]) == 0.0;
      if (zero && !v.zeros) {
        skip(r, col);
        continue;
      }
      const int32_t n = Preselect(v, block, input, v.pixel, work.data());
      decide(v.pixel, r, col, n < 0 ? v.candidates : work.data(), n < 0 ? v.n : n, n >= 0);
    }
  }
}

void Put(const std::vector<Egda_BaseData *> &layers, std::size_t k, int32_t r, int32_t c, double value) {
  if (k < layers.size()) Block::Row(layers[k], r)[c] = value;
}

// The one-class decision of a pixel over its candidates: the chosen class (-1: none) and its
// best discriminant.
template <class Rule>
int32_t DecidePixel(const View &v, const double *x, const int32_t *cand, int32_t n, double &best) {
  best = kFar;
  int32_t chosen = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = cand[i];
    if (!Rule::Usable(v, c)) continue;
    const double d = Rule::Distance(v, c, x, best);
    if (!(d < best)) continue;
    best = d;
    chosen = c;
    if constexpr (Rule::kNearestStop)
      if (d <= v.nearest[c]) break;
  }
  return chosen;
}

// ---- The chunked decision without a pre-selection ----
//
// A chunk of pixels is held band by band. order[p] is the position in the candidate list of the
// class chosen for pixel p (-1: none); bound[p] is what a class must stay below to change it: the
// best discriminant while the pixel is open, -infinity once it is closed (outside the mask, past
// the row's end, or stopped by the nearest-mean test). A class at the same discriminant as the
// chosen one takes the pixel only when it stands earlier in the list, so the classes may be tried
// in any order: the covariance rules try first the classes chosen in the tiles above and to the
// left, which usually win again and let the others be abandoned after a row or two.
//
// A class is summed over a tile of pixels at a time, held in a few vectors that stay in
// registers, and abandoned for the tile as soon as it can take none of the tile's pixels (its
// partial sums only grow, so every pixel of an abandoned tile keeps its class). The vectors are
// two doubles wide on every x86-64 machine and four wide where the processor has AVX2 (chosen
// once at run time); both widths make the same operations on each pixel, without fused
// multiply-adds, so their results are the same. Everything the chunked decision calls is inlined
// into it, so that the wide entry compiles all of it for AVX2.

constexpr int32_t kParts = 4; // vectors per tile: independent sums in flight

#define TAVIRON_ECLS_PARTS _Pragma("GCC unroll 8") for (int32_t q = 0; q < kParts; ++q)
#define TAVIRON_ECLS_INLINE [[gnu::always_inline]] inline
#define TAVIRON_ECLS_LAMBDA_INLINE __attribute__((always_inline))

// The vectors of each width, their comparison results, a value in every lane, and whether any
// lane of a comparison holds.
template <int32_t kWidth> struct Vectors;
template <> struct Vectors<2> {
  typedef double Lane __attribute__((vector_size(2 * sizeof(double))));
  typedef int64_t Mask __attribute__((vector_size(2 * sizeof(int64_t))));
  TAVIRON_ECLS_INLINE static void Broadcast(Lane &lane, double value) { lane = Lane{value, value}; }
  TAVIRON_ECLS_INLINE static void BroadcastFrom(Lane &lane, const double *value) { Broadcast(lane, *value); }
  TAVIRON_ECLS_INLINE static bool Any(const Mask &m) { return (m[0] | m[1]) != 0; }
};
template <> struct Vectors<4> {
  typedef double Lane __attribute__((vector_size(4 * sizeof(double))));
  typedef int64_t Mask __attribute__((vector_size(4 * sizeof(int64_t))));
  TAVIRON_ECLS_INLINE static void Broadcast(Lane &lane, double value) { lane = Lane{value, value, value, value}; }
  // A value in memory into every lane with one load. (GCC otherwise reads the value alone and
  // spreads it with two shuffles, or reads two neighbouring values at once and shuffles them
  // apart; clang makes the one load itself.)
  TAVIRON_ECLS_INLINE static void BroadcastFrom(Lane &lane, const double *value) {
#if defined(__clang__)
    Broadcast(lane, *value);
#else
    asm("vbroadcastsd %1, %0" : "=x"(lane) : "m"(*value));
#endif
  }
  // One test of the whole vector. The four-wide vectors are used only inside the wide entries,
  // which are compiled for AVX2, but the functions between them and this one are not, so the test
  // is written out rather than taken from the target's builtins (which could not be inlined
  // through them).
  TAVIRON_ECLS_INLINE static bool Any(const Mask &m) {
#if defined(__clang__)
    // (clang takes no vector register of this width outside a function compiled for it.)
    return (m[0] | m[1] | m[2] | m[3]) != 0;
#else
    bool none;
    asm("vptest %t1, %t1" : "=@ccz"(none) : "x"(m));
    return !none;
#endif
  }
};

// (Vectors pass by reference only: a vector wider than the baseline machine's passes otherwise
// by value.)
template <int32_t kWidth> struct Tile {
  static constexpr int32_t kPixels = kWidth * kParts;
  static_assert(kChunk % kPixels == 0);
  using Lane = typename Vectors<kWidth>::Lane;
  using Mask = typename Vectors<kWidth>::Mask;
  Lane part[kParts];

  TAVIRON_ECLS_INLINE static void Broadcast(Lane &lane, double value) { Vectors<kWidth>::Broadcast(lane, value); }
  TAVIRON_ECLS_INLINE static void BroadcastFrom(Lane &lane, const double *value) {
    Vectors<kWidth>::BroadcastFrom(lane, value);
  }
  TAVIRON_ECLS_INLINE void Fill(double value) {
    Lane lane;
    Broadcast(lane, value);
    TAVIRON_ECLS_PARTS part[q] = lane;
  }
  TAVIRON_ECLS_INLINE void Load(const double *p) {
    TAVIRON_ECLS_PARTS std::memcpy(&part[q], p + q * kWidth, sizeof(Lane));
  }
  TAVIRON_ECLS_INLINE void Store(double *p) const {
    TAVIRON_ECLS_PARTS std::memcpy(p + q * kWidth, &part[q], sizeof(Lane));
  }
  // True when a lane is above -infinity: a bound that some sum can still stay below.
  TAVIRON_ECLS_INLINE bool Open() const {
    Lane closed;
    Broadcast(closed, -HUGE_VAL);
    Mask open = part[0] > closed;
    for (int32_t q = 1; q < kParts; ++q) open |= part[q] > closed;
    return Vectors<kWidth>::Any(open);
  }
  // True when a lane holds a finite bound: below kFar and above -infinity.
  TAVIRON_ECLS_INLINE bool Bounded() const {
    Lane far, closed;
    Broadcast(far, kFar);
    Broadcast(closed, -HUGE_VAL);
    Mask finite = (part[0] < far) & (part[0] > closed);
    for (int32_t q = 1; q < kParts; ++q) finite |= (part[q] < far) & (part[q] > closed);
    return Vectors<kWidth>::Any(finite);
  }
  // True when a sum of the tile is not above its bound: the class may still take that pixel.
  TAVIRON_ECLS_INLINE bool Contends(const Tile &bound) const {
    Mask open = part[0] <= bound.part[0];
    for (int32_t q = 1; q < kParts; ++q) open |= part[q] <= bound.part[q];
    return Vectors<kWidth>::Any(open);
  }
};

// What a pre-selection leaves each pixel of a chunk.
constexpr int32_t kByRule = -2;   // the rule decides among the pixel's candidates
constexpr int32_t kNoClass = -1;  // unclassified

struct Chunk {
  alignas(64) double best[kChunk];
  alignas(64) double bound[kChunk];
  alignas(64) double order[kChunk];
  alignas(64) int32_t fixed[kChunk]; // kByRule, kNoClass or the one class a pre-selection left
  std::vector<const double *> in; // per band: the chunk's pixel values, in the row or in `x`
  std::vector<double> x;          // bands x kChunk padded values of a short chunk, then differences
  const int32_t *list = nullptr;  // the class at each position of the candidate list
  // With a pre-selection, per pixel its candidate classes as bits: word w of pixel p at
  // w * kChunk + p holds classes 64 w to 64 w + 63 (the list is then the classes' own order).
  uint64_t *classes = nullptr;
  explicit Chunk(int32_t bands)
      : in(static_cast<std::size_t>(bands)), x(static_cast<std::size_t>(bands) * kChunk * 2) {}
  const double *Band(int32_t b) const { return in[static_cast<std::size_t>(b)]; }
  double *Padded(int32_t b) { return x.data() + static_cast<std::size_t>(b) * kChunk; }
  double *Diff(int32_t bands, int32_t b) { return x.data() + static_cast<std::size_t>(bands + b) * kChunk; }
};

// What the class at `position` must not exceed in the tile: the pixels' bounds, and -infinity
// where the pre-selection leaves the class out.
template <int32_t kWidth>
TAVIRON_ECLS_INLINE void LoadBound(const Chunk &k, int32_t position, int32_t p0, Tile<kWidth> &bound) {
  using T = Tile<kWidth>;
  bound.Load(k.bound + p0);
  if (!k.classes) return;
  const int32_t c = k.list[position];
  const uint64_t *word = k.classes + static_cast<std::size_t>(c >> 6) * kChunk + p0;
  typename T::Mask bit = typename T::Mask{} == 0;
  bit &= static_cast<int64_t>(uint64_t{1} << (c & 63));
  typename T::Lane closed;
  T::Broadcast(closed, -HUGE_VAL);
  TAVIRON_ECLS_PARTS {
    typename T::Mask in;
    std::memcpy(&in, word + q * kWidth, sizeof(in));
    bound.part[q] = (in & bit) != 0 ? bound.part[q] : closed;
  }
}

// The class at `position` takes the tile's pixels it is nearer to (or as near and earlier) than
// `limit` (the bound it was summed against); with the nearest-mean stop a pixel within the
// class's nearest distance is closed.
template <bool kStop, int32_t kWidth>
TAVIRON_ECLS_INLINE void Accept(Chunk &k, int32_t p0, const Tile<kWidth> &d, const Tile<kWidth> &limit,
                                double position, double nearest) {
  using T = Tile<kWidth>;
  T bound, order, best;
  bound.Load(k.bound + p0);
  order.Load(k.order + p0);
  best.Load(k.best + p0);
  typename T::Lane at, closed, near;
  T::Broadcast(at, position);
  T::Broadcast(closed, -HUGE_VAL);
  T::Broadcast(near, nearest);
  TAVIRON_ECLS_PARTS {
    const typename T::Mask better =
        d.part[q] < limit.part[q] || (d.part[q] == limit.part[q] && at < order.part[q]);
    best.part[q] = better ? d.part[q] : best.part[q];
    order.part[q] = better ? at : order.part[q];
    typename T::Lane kept = d.part[q];
    if constexpr (kStop) kept = d.part[q] <= near ? closed : d.part[q];
    bound.part[q] = better ? kept : bound.part[q];
  }
  best.Store(k.best + p0);
  order.Store(k.order + p0);
  bound.Store(k.bound + p0);
}

// The distances of the class at `position` over the tile into d; false when the class was
// abandoned, every sum of the tile already above its bound. Without kChecked the sums are
// completed whatever the bound (which the caller knows no finite sum can exceed). The first kLate
// steps (bands, rows) are summed before the first check: partial sums only grow, so a later check
// abandons the same classes, a little later.
template <int32_t kWidth, bool kChecked = true, int32_t kLate = 0>
TAVIRON_ECLS_INLINE bool TileDistance(const View &v, Chunk &k, int32_t position, int32_t p0,
                                      const Tile<kWidth> &bound, Tile<kWidth> &d, MinDist) {
  using T = Tile<kWidth>;
  const double *m = v.means[k.list[position]];
  T x;
  d.Fill(0.0);
  for (int32_t b = 0; b < v.bands; ++b) {
    x.Load(k.Band(b) + p0);
    typename T::Lane mean;
    T::Broadcast(mean, m[b]);
    TAVIRON_ECLS_PARTS {
      const typename T::Lane t = x.part[q] - mean;
      d.part[q] += t * t;
    }
    if (kChecked && b >= kLate && !d.Contends(bound)) return false;
  }
  return true;
}

// The quadratic form row by row from the last, each row's differences made when the row needs
// them: s = sum over j >= r of u[j - r] diff_j, d += s^2. A row's sum starts at its first term
// (0 + t is t but for the sign of a zero, which the square drops), so the sums are those of the
// pixel-by-pixel decision.
//
// Where the sums mostly run to the end (unchecked, or checked late: the best forms), two rows
// are summed side by side, since their sums do not depend on each other and each waits on its own
// additions; their squares still go into d one row after the other, and d is checked once per
// pair. Elsewhere a row is summed at a time and d checked after each.
template <class Rule, int32_t kWidth, bool kChecked, int32_t kLate>
TAVIRON_ECLS_INLINE bool TileQuadratic(const View &v, Chunk &k, int32_t position, int32_t p0,
                                       const Tile<kWidth> &bound, Tile<kWidth> &d) {
  using T = Tile<kWidth>;
  using Lane = typename T::Lane;
  const int32_t c = k.list[position];
  const double *m = v.means[c];
  const double *u = v.factors[c];
  const int32_t bands = v.bands;
  T s, t;
  d.Fill(Rule::Start(v, c));
  int32_t r = bands - 1;
  if constexpr (!kChecked || kLate > 0) {
    for (; r >= 1; r -= 2) {
      // Rows r and r - 1: u holds row r (bands - r factors), then row r - 1 from w.
      const double *w = u + (bands - r);
      T s2, t2;
      t.Load(k.Band(r) + p0);
      t2.Load(k.Band(r - 1) + p0);
      Lane mean, mean2, f, f2;
      T::BroadcastFrom(mean, m + r);
      T::BroadcastFrom(mean2, m + r - 1);
      T::BroadcastFrom(f, u);
      T::BroadcastFrom(f2, w);
      TAVIRON_ECLS_PARTS {
        t.part[q] -= mean;
        s.part[q] = f * t.part[q];
        t2.part[q] -= mean2;
        s2.part[q] = f2 * t2.part[q];
      }
      t.Store(k.Diff(bands, r) + p0);
      t2.Store(k.Diff(bands, r - 1) + p0);
      T::BroadcastFrom(f2, w + 1);
      TAVIRON_ECLS_PARTS s2.part[q] += f2 * t.part[q];
      for (int32_t j = r + 1; j < bands; ++j) {
        t.Load(k.Diff(bands, j) + p0);
        T::BroadcastFrom(f, u + (j - r));
        T::BroadcastFrom(f2, w + (j - r + 1));
        TAVIRON_ECLS_PARTS {
          s.part[q] += f * t.part[q];
          s2.part[q] += f2 * t.part[q];
        }
      }
      TAVIRON_ECLS_PARTS d.part[q] += s.part[q] * s.part[q];
      TAVIRON_ECLS_PARTS d.part[q] += s2.part[q] * s2.part[q];
      if (kChecked && r - 1 < bands - kLate && !d.Contends(bound)) return false;
      u = w + (bands - r + 1);
    }
  }
  for (; r >= 0; --r) {
    t.Load(k.Band(r) + p0);
    Lane mean, f;
    T::Broadcast(mean, m[r]);
    T::Broadcast(f, u[0]);
    TAVIRON_ECLS_PARTS {
      t.part[q] -= mean;
      s.part[q] = f * t.part[q];
    }
    t.Store(k.Diff(bands, r) + p0);
    for (int32_t j = r + 1; j < bands; ++j) {
      t.Load(k.Diff(bands, j) + p0);
      T::Broadcast(f, u[j - r]);
      TAVIRON_ECLS_PARTS s.part[q] += f * t.part[q];
    }
    TAVIRON_ECLS_PARTS d.part[q] += s.part[q] * s.part[q];
    if (kChecked && r < bands - kLate && !d.Contends(bound)) return false;
    u += bands - r;
  }
  return true;
}
template <int32_t kWidth, bool kChecked = true, int32_t kLate = 0>
TAVIRON_ECLS_INLINE bool TileDistance(const View &v, Chunk &k, int32_t position, int32_t p0,
                                      const Tile<kWidth> &bound, Tile<kWidth> &d, MaxLike) {
  return TileQuadratic<MaxLike, kWidth, kChecked, kLate>(v, k, position, p0, bound, d);
}
template <int32_t kWidth, bool kChecked = true, int32_t kLate = 0>
TAVIRON_ECLS_INLINE bool TileDistance(const View &v, Chunk &k, int32_t position, int32_t p0,
                                      const Tile<kWidth> &bound, Tile<kWidth> &d, Mahalan) {
  return TileQuadratic<Mahalan, kWidth, kChecked, kLate>(v, k, position, p0, bound, d);
}

template <class Rule, int32_t kWidth>
TAVIRON_ECLS_INLINE void TileClass(const View &v, Chunk &k, int32_t position, int32_t p0) {
  Tile<kWidth> bound, d;
  LoadBound(k, position, p0, bound);
  // Every pixel closed or left out for the class: no sum could take one.
  if (!bound.Open()) return;
  if (!TileDistance(v, k, position, p0, bound, d, Rule{})) return;
  Accept<Rule::kNearestStop>(k, p0, d, bound, position, Rule::kNearestStop ? v.nearest[k.list[position]] : 0.0);
}

// The first output layer's row r, or null without one.
double *OutputRow(const std::vector<Egda_BaseData *> &layers, int32_t r) {
  return layers.empty() ? nullptr : Block::Row(layers[0], r);
}

// The address of a band's row r (doubles, or bytes: see Block::bytes).
const uint8_t *BandRow(const Egda_BaseData &band, int32_t r) { return lower::ElementAddress(band, r, 0); }

// The candidate list of the chunked walk: the caller's order without a pre-selection, the
// classes' own order after one (as the pixel-by-pixel pre-selection lists them); with one, the
// classes' bits of the chunk's pixels and which classes have a box at all (some band used).
//
// Pixels of whole values from 0 to 255 (as most images hold) are tested through tables: per band
// tested and per value, the bits of the classes whose box holds that value in that band (or does
// not use the band). A pixel's classes are then those its bands' entries share, the same
// comparisons made once per value instead of once per pixel.
constexpr int32_t kValues = 256;

struct ChunkLists {
  std::vector<int32_t> identity;
  std::vector<uint64_t> classes;
  std::vector<uint8_t> boxed;
  int32_t words = 0;
  std::vector<int32_t> tested;     // the bands some class's box uses
  std::vector<uint64_t> boxedBits; // per word, the classes with a box
  std::vector<uint64_t> table; // word w of value i in the t-th tested band at (t * kValues + i) * words + w
  ChunkLists(const View &v, const Block &block, Chunk &k, bool tables = false) {
    k.list = v.candidates;
    if (!block.parallelepiped) return;
    identity.resize(static_cast<std::size_t>(v.n));
    for (int32_t c = 0; c < v.n; ++c) identity[static_cast<std::size_t>(c)] = c;
    words = (v.n + 63) / 64;
    classes.assign(static_cast<std::size_t>(std::max(words, 1)) * kChunk, 0);
    boxed.resize(static_cast<std::size_t>(v.n));
    for (int32_t c = 0; c < v.n; ++c) {
      bool used = false;
      for (int32_t b = 0; b < v.bands; ++b) used |= v.use[c][b] != 0.0;
      boxed[static_cast<std::size_t>(c)] = used;
    }
    k.list = identity.data();
    k.classes = classes.data();
    if (!tables || words < 1) return;
    boxedBits.assign(static_cast<std::size_t>(words), 0);
    for (int32_t c = 0; c < v.n; ++c)
      if (boxed[static_cast<std::size_t>(c)])
        boxedBits[static_cast<std::size_t>(c >> 6)] |= uint64_t{1} << (c & 63);
    for (int32_t b = 0; b < v.bands; ++b) {
      bool used = false;
      for (int32_t c = 0; c < v.n; ++c) used |= boxed[static_cast<std::size_t>(c)] && v.use[c][b] != 0.0;
      if (used) tested.push_back(b);
    }
    table.assign(tested.size() * kValues * static_cast<std::size_t>(words), 0);
    for (std::size_t t = 0; t < tested.size(); ++t) {
      const int32_t b = tested[t];
      for (int32_t i = 0; i < kValues; ++i) {
        uint64_t *entry =
            table.data() + (t * kValues + static_cast<std::size_t>(i)) * static_cast<std::size_t>(words);
        const auto x = static_cast<double>(i);
        for (int32_t c = 0; c < v.n; ++c)
          if (boxed[static_cast<std::size_t>(c)] &&
              (v.use[c][b] == 0.0 || (v.low[c][b] <= x && x <= v.high[c][b])))
            entry[c >> 6] |= uint64_t{1} << (c & 63);
      }
    }
  }
  bool Tables() const { return !boxedBits.empty(); }
};

// TableChunk with AVX2 for one word of classes and at most 8 bands tested: the entries of four
// pixels gathered at once, their values converted in place (a value that is not a whole number
// from 0 to 255, NaN too, converts to one that fails the check and reads an entry in bounds).
[[gnu::target("avx2")]] bool GatherChunk(Chunk &k, const ChunkLists &lists) {
  const std::size_t tested = lists.tested.size();
  const double *bands[8];
  const long long *entries[8];
  for (std::size_t t = 0; t < tested; ++t) {
    bands[t] = k.Band(lists.tested[t]);
    entries[t] = reinterpret_cast<const long long *>(lists.table.data() + t * kValues);
  }
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m256i boxed = _mm256_set1_epi64x(static_cast<long long>(lists.boxedBits[0]));
  const __m256d closed = _mm256_set1_pd(-HUGE_VAL);
  __m256i stray = _mm256_setzero_si256();
  for (int32_t p = 0; p < kChunk; p += 4) {
    const __m256i on = _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(k.bound + p), closed, _CMP_GT_OQ));
    __m256i acc = _mm256_and_si256(boxed, on), off = _mm256_setzero_si256();
    for (std::size_t t = 0; t < tested; ++t) {
      const __m256d x = _mm256_loadu_pd(bands[t] + p);
      const __m128i i = _mm256_cvttpd_epi32(x);
      off = _mm256_or_si256(off, _mm256_castpd_si256(_mm256_cmp_pd(_mm256_cvtepi32_pd(i), x, _CMP_NEQ_UQ)));
      off = _mm256_or_si256(off, _mm256_cvtepi32_epi64(_mm_andnot_si128(byte, i)));
      acc = _mm256_and_si256(acc, _mm256_i32gather_epi64(entries[t], _mm_and_si128(i, byte), 8));
    }
    stray = _mm256_or_si256(stray, _mm256_and_si256(off, on));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(k.classes + p), acc);
  }
  return _mm256_testz_si256(stray, stray);
}

// Through the tables, the classes' bits of the chunk's open pixels; false when an open pixel
// holds a value of a tested band that is not a whole number from 0 to 255.
template <int32_t kWidth> TAVIRON_ECLS_INLINE bool TableChunk(Chunk &k, const ChunkLists &lists) {
  if constexpr (kWidth == 4)
    if (lists.words == 1 && !lists.tested.empty() && lists.tested.size() <= 8) return GatherChunk(k, lists);
  using Lane = typename Vectors<kWidth>::Lane;
  using Mask = typename Vectors<kWidth>::Mask;
  typedef int32_t Index __attribute__((vector_size(kWidth * sizeof(int32_t))));
  const auto words = static_cast<std::size_t>(lists.words);
  const std::size_t tested = lists.tested.size();
  alignas(64) int32_t index[kChunk * 8];
  alignas(64) int64_t open[kChunk];
  for (int32_t p = 0; p < kChunk; ++p) open[p] = k.bound[p] > -HUGE_VAL ? -1 : 0;
  Lane zero, top;
  Vectors<kWidth>::Broadcast(zero, 0.0);
  Vectors<kWidth>::Broadcast(top, 255.0);
  for (std::size_t t0 = 0; t0 < tested; t0 += 8) {
    const std::size_t t1 = std::min(tested, t0 + 8);
    Mask stray = Mask{} != 0;
    for (std::size_t t = t0; t < t1; ++t) {
      const double *x = k.Band(lists.tested[t]);
      int32_t *at = index + (t - t0) * kChunk;
      for (int32_t p = 0; p < kChunk; p += kWidth) {
        Lane value;
        Mask on;
        std::memcpy(&value, x + p, sizeof(value));
        std::memcpy(&on, open + p, sizeof(on));
        // Clamped first: NaN and values beyond the table convert to an entry and fail the check.
        const Lane y = value >= zero ? (value <= top ? value : top) : zero;
        const Index i = __builtin_convertvector(y, Index);
        stray |= (__builtin_convertvector(i, Lane) != value) & on;
        std::memcpy(at + p, &i, sizeof(i));
      }
    }
    if (Vectors<kWidth>::Any(stray)) return false;
    for (std::size_t w = 0; w < words; ++w) {
      uint64_t *bits = k.classes + w * kChunk;
      if (t0 == 0)
        for (int32_t p = 0; p < kChunk; ++p) bits[p] = lists.boxedBits[w] & static_cast<uint64_t>(open[p]);
      const uint64_t *entries[8];
      for (std::size_t t = t0; t < t1; ++t) entries[t - t0] = lists.table.data() + t * kValues * words + w;
      const std::size_t count = t1 - t0;
      for (int32_t p = 0; p < kChunk; ++p) {
        uint64_t acc = bits[p];
        for (std::size_t t = 0; t < count; ++t)
          acc &= entries[t][static_cast<std::size_t>(index[t * kChunk + p]) * words];
        bits[p] = acc;
      }
    }
  }
  if (tested == 0)
    for (std::size_t w = 0; w < words; ++w)
      for (int32_t p = 0; p < kChunk; ++p)
        k.classes[w * kChunk + p] = lists.boxedBits[w] & static_cast<uint64_t>(open[p]);
  return true;
}

// The parallelepiped pre-selection of a chunk: each class's box is tested band by band over a
// tile of open pixels at a time (stopping at the first band that leaves none inside) and sets the
// class's bit in the pixels inside; then per open pixel what the boxes leave: one class, none, or
// a choice for the rule (a pixel in no box may fall back to every class). Decided pixels are
// closed to the rule.
template <int32_t kWidth> TAVIRON_ECLS_INLINE void ParallelepipedChunk(const View &v, Chunk &k, const ChunkLists &lists) {
  using T = Tile<kWidth>;
  const int32_t words = lists.words;
  if (!lists.Tables() || !TableChunk<kWidth>(k, lists)) {
    std::fill(k.classes, k.classes + static_cast<std::size_t>(words) * kChunk, 0);
    typename T::Lane closed;
    T::Broadcast(closed, -HUGE_VAL);
    for (int32_t c = 0; c < v.n; ++c) {
      if (!lists.boxed[static_cast<std::size_t>(c)]) continue;
      const double *use = v.use[c], *low = v.low[c], *high = v.high[c];
      uint64_t *word = k.classes + static_cast<std::size_t>(c >> 6) * kChunk;
      typename T::Mask bit = typename T::Mask{} == 0;
      bit &= static_cast<int64_t>(uint64_t{1} << (c & 63));
      for (int32_t p0 = 0; p0 < kChunk; p0 += T::kPixels) {
        T open;
        open.Load(k.bound + p0);
        typename T::Mask held[kParts];
        TAVIRON_ECLS_PARTS held[q] = open.part[q] > closed;
        bool any = true;
        for (int32_t b = 0; b < v.bands && any; ++b) {
          if (use[b] == 0.0) continue;
          T x;
          x.Load(k.Band(b) + p0);
          typename T::Lane lo, hi;
          T::Broadcast(lo, low[b]);
          T::Broadcast(hi, high[b]);
          TAVIRON_ECLS_PARTS held[q] &= (lo <= x.part[q]) & (x.part[q] <= hi);
          // Outside the box for every pixel: the other bands change nothing.
          typename T::Mask inside = held[0];
          for (int32_t q = 1; q < kParts; ++q) inside |= held[q];
          any = Vectors<kWidth>::Any(inside);
        }
        if (!any) continue;
        TAVIRON_ECLS_PARTS {
          typename T::Mask in;
          std::memcpy(&in, word + p0 + q * kWidth, sizeof(in));
          in |= held[q] & bit;
          std::memcpy(word + p0 + q * kWidth, &in, sizeof(in));
        }
      }
    }
  }
  const int32_t rest = v.n - (words - 1) * 64; // classes of the last word
  const uint64_t last = rest >= 64 ? ~uint64_t{0} : (uint64_t{1} << rest) - 1;
  if (words == 1) {
    // The same as below for one word, without branches on the pixels' counts.
    const bool parametric = v.unclassified == ECLS_UNCLASSIFIED_PARAMETRIC;
    const bool first = v.overlap == ECLS_OVERLAP_FIRST, none = v.overlap == ECLS_OVERLAP_UNCLASSIFIED;
    for (int32_t p = 0; p < kChunk; ++p) {
      const bool on = k.bound[p] != -HUGE_VAL;
      uint64_t bits = k.classes[p];
      const bool every = on && bits == 0 && parametric; // a pixel in no box falls back to every class
      bits = every ? last : bits;
      k.classes[p] = bits;
      int32_t candidates = std::popcount(bits);
      candidates = !every && candidates > 1 && first ? 1 : candidates;
      candidates = !every && candidates > 1 && none ? 0 : candidates;
      const int32_t fixed = !on               ? kNoClass
                            : candidates > 1  ? kByRule
                            : candidates == 1 ? std::countr_zero(bits)
                                              : kNoClass;
      k.fixed[p] = fixed;
      k.bound[p] = fixed == kByRule ? k.bound[p] : -HUGE_VAL;
    }
    return;
  }
  for (int32_t p = 0; p < kChunk; ++p) {
    k.fixed[p] = kNoClass;
    if (k.bound[p] == -HUGE_VAL) continue;
    int32_t candidates = 0, first = -1;
    for (int32_t w = 0; w < words; ++w) {
      const uint64_t bits = k.classes[static_cast<std::size_t>(w) * kChunk + p];
      candidates += std::popcount(bits);
      if (first < 0 && bits) first = w * 64 + std::countr_zero(bits);
    }
    if (candidates == 0 && v.unclassified == ECLS_UNCLASSIFIED_PARAMETRIC) {
      for (int32_t w = 0; w < words; ++w)
        k.classes[static_cast<std::size_t>(w) * kChunk + p] = w + 1 < words ? ~uint64_t{0} : last;
      candidates = v.n;
      first = 0;
    } else if (candidates > 1 && v.overlap == ECLS_OVERLAP_FIRST) {
      candidates = 1;
    } else if (candidates > 1 && v.overlap == ECLS_OVERLAP_UNCLASSIFIED) {
      candidates = 0;
    }
    if (candidates > 1) {
      k.fixed[p] = kByRule;
      continue;
    }
    if (candidates == 1) k.fixed[p] = first;
    k.bound[p] = -HUGE_VAL;
  }
}

// The doubles of a chunk's bytes, four at a time; the bytes of the chunks eight on asked for
// meanwhile (the rows of a band follow each other).
[[gnu::target("avx2")]] void WideChunkBytes(const uint8_t *from, double *to) {
  _mm_prefetch(reinterpret_cast<const char *>(from) + 8 * kChunk, _MM_HINT_T0);
  for (int32_t p = 0; p < kChunk; p += 4) {
    int32_t four;
    std::memcpy(&four, from + p, sizeof four);
    _mm256_storeu_pd(to + p, _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four))));
  }
}

// Loads chunk c0 (w pixels) of a row: the bands read in place or padded, every pixel open but
// those outside the mask or past the row's end and skipped zero pixels, then the pre-selection.
template <int32_t kWidth>
TAVIRON_ECLS_INLINE void OpenChunk(const View &v, const Block &block, Chunk &k, const ChunkLists &lists,
                                   const std::vector<const uint8_t *> &rows, const uint8_t *mask, int32_t c0,
                                   int32_t w) {
  for (int32_t b = 0; b < v.bands; ++b) {
    double *x = k.Padded(b);
    k.in[b] = x;
    if (block.bytes) {
      // Bytes become doubles here, in the chunk, exactly.
      const uint8_t *from = rows[b] + c0;
      if (w == kChunk) {
        if constexpr (kWidth == 4) WideChunkBytes(from, x);
        else
          for (int32_t p = 0; p < kChunk; ++p) x[p] = from[p];
        continue;
      }
      for (int32_t p = 0; p < w; ++p) x[p] = from[p];
      std::fill(x + w, x + kChunk, 0.0);
      continue;
    }
    const auto *row = reinterpret_cast<const double *>(rows[b]);
    if (w == kChunk) {
      k.in[b] = row + c0;
      continue;
    }
    std::memcpy(x, row + c0, sizeof(double) * w);
    std::fill(x + w, x + kChunk, 0.0);
  }
  for (int32_t p = 0; p < kChunk; ++p) {
    k.best[p] = kFar;
    k.order[p] = -1.0;
    k.bound[p] = p < w && !(mask && !mask[c0 + p]) ? kFar : -HUGE_VAL;
    k.fixed[p] = kByRule;
  }
  if (!v.zeros) {
    alignas(64) int64_t nonzero[kChunk] = {};
    for (int32_t b = 0; b < v.bands; ++b) {
      const double *x = k.Band(b);
      for (int32_t p = 0; p < kChunk; ++p) nonzero[p] |= x[p] != 0.0;
    }
    for (int32_t p = 0; p < kChunk; ++p) k.bound[p] = nonzero[p] ? k.bound[p] : -HUGE_VAL;
  }
  if (block.parallelepiped) ParallelepipedChunk<kWidth>(v, k, lists);
}

// Decides the chunk's open pixels tile by tile. The positions (below 64) chosen in each tile of
// the previous row (`above`, null: none) are tried first in the tile below, then those of the tile
// decided last (`left`), since neighbouring pixels mostly share their class.
template <class Rule, int32_t kWidth>
TAVIRON_ECLS_INLINE void DecideTiles(const View &v, Chunk &k, uint64_t *above, uint64_t &left) {
  constexpr int32_t kPixels = Tile<kWidth>::kPixels;
  for (int32_t p0 = 0, tile = 0; p0 < kChunk; p0 += kPixels, ++tile) {
    // The minimum-distance rule keeps the list's order: its nearest-mean stop depends on it.
    Tile<kWidth> open;
    open.Load(k.bound + p0);
    if (!open.Open()) {
      // Every pixel of the tile is decided: no class is tried.
      if (above) above[tile] = 0;
      left = 0;
      continue;
    }
    const uint64_t first = Rule::kNearestStop || !above ? 0 : above[tile];
    const uint64_t next = Rule::kNearestStop ? 0 : left & ~first;
    for (uint64_t m = first; m; m &= m - 1) TileClass<Rule, kWidth>(v, k, std::countr_zero(m), p0);
    for (uint64_t m = next; m; m &= m - 1) TileClass<Rule, kWidth>(v, k, std::countr_zero(m), p0);
    for (int32_t i = 0; i < v.n; ++i)
      if (!(i < 64 && ((first | next) >> i & 1)) && Rule::Usable(v, k.list[i])) TileClass<Rule, kWidth>(v, k, i, p0);
    uint64_t chosen = 0;
    for (int32_t p = p0; p < p0 + kPixels; ++p) {
      const auto position = static_cast<int32_t>(k.order[p]); // -1 for a skipped pixel too
      if (position >= 0 && position < 64) chosen |= uint64_t{1} << position;
    }
    if (above) above[tile] = chosen;
    left = chosen;
  }
}

// The class and the written distance of a decided pixel of the chunk (class -1: none).
template <class Rule> TAVIRON_ECLS_INLINE int32_t Decided(const View &v, const Chunk &k, int32_t p, double &distance) {
  const auto position = static_cast<int32_t>(k.order[p]); // -1 for a skipped pixel too
  const int32_t c = position < 0 ? -1 : k.list[position];
  distance = c < 0 ? 0.0 : Rule::Written(v, c, k.best[p]);
  return c;
}

template <class Rule, int32_t kWidth>
TAVIRON_ECLS_INLINE void ChunkedRows(const View &v, const Block &block, StripOfRows *strip) {
  Chunk k(v.bands);
  ChunkLists lists(v, block, k);
  std::vector<const uint8_t *> rows(block.bands.size());
  constexpr int32_t kPixels = Tile<kWidth>::kPixels;
  const int32_t chunks = (block.columns + kChunk - 1) / kChunk;
  // The classes chosen in each tile of the row above: this block's, else those the last strip of
  // the block left (see RowHints).
  std::vector<uint64_t> own;
  std::vector<uint64_t> &above = strip ? strip->hints.above : own;
  const std::size_t tiles = static_cast<std::size_t>(std::max(chunks, 0)) * (kChunk / kPixels);
  if (!strip || !strip->hints.carried || above.size() != tiles) above.assign(tiles, 0);
  if (strip) strip->hints.carried = true;
  // The classes as the caller's class layer stores them, where it asks for them so: the byte of
  // no class, then of each class.
  const bool bytesOut = strip && strip->classBytes && strip->byteOf;
  std::vector<uint8_t> classByte(bytesOut ? static_cast<std::size_t>(v.n) + 1 : 0);
  if (bytesOut) {
    classByte[0] = strip->byteOf(0.0);
    for (int32_t c = 0; c < v.n; ++c) classByte[static_cast<std::size_t>(c) + 1] = strip->byteOf(v.values->values[c]);
    strip->classesStored = true;
  }
  for (int32_t r = 0; r < block.rows; ++r) {
    for (std::size_t b = 0; b < rows.size(); ++b) rows[b] = BandRow(*block.bands[b], r);
    const uint8_t *mask = block.mask ? lower::ElementAddress(*block.mask, r, 0) : nullptr;
    double *classes = bytesOut ? nullptr : OutputRow(block.classes, r), *distances = OutputRow(block.distances, r);
    uint8_t *bytes = bytesOut ? lower::ElementAddress(*strip->classBytes, r, 0) : nullptr;
    uint64_t left = 0;
    for (int32_t c0 = 0, chunk = 0; c0 < block.columns; c0 += kChunk, ++chunk) {
      const int32_t w = std::min(kChunk, block.columns - c0);
      OpenChunk<kWidth>(v, block, k, lists, rows, mask, c0, w);
      DecideTiles<Rule, kWidth>(v, k, above.data() + static_cast<std::size_t>(chunk) * (kChunk / kPixels), left);
      for (int32_t p = 0; p < w; ++p) {
        const int32_t col = c0 + p;
        double distance;
        const int32_t c = Decided<Rule>(v, k, p, distance);
        if (classes) classes[col] = c < 0 ? 0.0 : v.values->values[c];
        if (bytes) bytes[col] = classByte[static_cast<std::size_t>(c + 1)];
        if (distances) distances[col] = distance;
        if (c >= 0) Count(v, c);
      }
    }
  }
}

// With the parallelepiped pre-selection most pixels take their class from the boxes alone. The
// pixels left to the rule are gathered, in the order of the rows, into chunks of their own, whose
// tiles the rule then decides whole; the classes each pixel may take go along with it. A pixel
// goes to the chunks of the class the boxes gave the pixel before it in its row (else in its
// column), which it mostly shares (neighbouring pixels mostly share their class), and that class
// is tried first there: the others are then soon abandoned.
struct Gathered {
  Chunk k;
  double *classOut[kChunk], *distanceOut[kChunk]; // where each pixel's results go (null: nowhere)
  uint64_t tiles[kChunk];                          // per tile the classes tried first, as bits
  int32_t count = 0;
  uint64_t left = 0, first = 0;
  explicit Gathered(int32_t bands) : k(bands) {
    for (int32_t b = 0; b < bands; ++b) k.in[static_cast<std::size_t>(b)] = k.Padded(b);
  }
};

// Decides the gathered pixels and writes their results.
template <class Rule, int32_t kWidth> TAVIRON_ECLS_INLINE void DecideGathered(const View &v, Gathered &g) {
  Chunk &k = g.k;
  for (int32_t p = 0; p < kChunk; ++p) {
    k.best[p] = kFar;
    k.order[p] = -1.0;
    k.bound[p] = p < g.count ? kFar : -HUGE_VAL;
  }
  for (int32_t b = 0; b < v.bands; ++b) std::fill(k.Padded(b) + g.count, k.Padded(b) + kChunk, 0.0);
  std::fill(g.tiles, g.tiles + kChunk, g.first);
  DecideTiles<Rule, kWidth>(v, k, g.tiles, g.left);
  for (int32_t p = 0; p < g.count; ++p) {
    double distance;
    const int32_t c = Decided<Rule>(v, k, p, distance);
    if (g.classOut[p]) *g.classOut[p] = c < 0 ? 0.0 : v.values->values[c];
    if (g.distanceOut[p]) *g.distanceOut[p] = distance;
    if (c >= 0) Count(v, c);
  }
  g.count = 0;
}

template <class Rule, int32_t kWidth>
TAVIRON_ECLS_INLINE void BoxedRows(const View &v, const Block &block) {
  Chunk k(v.bands);
  ChunkLists lists(v, block, k, true);
  // The chunks of each class below 64 the rule can use, then those of pixels without one.
  const int32_t hinted = std::min(v.n, 64);
  std::vector<Gathered> gathered;
  std::vector<ChunkLists> gatheredLists;
  gathered.reserve(static_cast<std::size_t>(hinted) + 1);
  gatheredLists.reserve(static_cast<std::size_t>(hinted) + 1);
  for (int32_t h = 0; h <= hinted; ++h) {
    gathered.emplace_back(v.bands);
    gatheredLists.emplace_back(v, block, gathered.back().k);
    gathered.back().first = h < hinted && Rule::Usable(v, h) ? uint64_t{1} << h : 0;
  }
  // The class the boxes gave last in each column (hinted: none).
  std::vector<int32_t> above(static_cast<std::size_t>(block.columns), hinted);
  // The value written for what the boxes leave a pixel, at 2 + kByRule, 2 + kNoClass and 2 + each
  // class; the pixels given each, in four interleaved tallies (so that neighbouring pixels of one
  // class do not wait on each other's sums), the rule's and the unclassified ones left out at the end.
  static_assert(kByRule == -2 && kNoClass == -1);
  const std::size_t stride = static_cast<std::size_t>(v.n) + 2;
  std::vector<double> valueAt(stride, 0.0);
  for (int32_t c = 0; c < v.n; ++c) valueAt[static_cast<std::size_t>(c) + 2] = v.values->values[c];
  std::vector<int64_t> tallies(stride * 4, 0);
  std::vector<const uint8_t *> rows(block.bands.size());
  for (int32_t r = 0; r < block.rows; ++r) {
    for (std::size_t b = 0; b < rows.size(); ++b) rows[b] = BandRow(*block.bands[b], r);
    const uint8_t *mask = block.mask ? lower::ElementAddress(*block.mask, r, 0) : nullptr;
    double *classes = OutputRow(block.classes, r), *distances = OutputRow(block.distances, r);
    int32_t left = hinted; // the same in the row
    for (int32_t c0 = 0; c0 < block.columns; c0 += kChunk) {
      const int32_t w = std::min(kChunk, block.columns - c0);
      OpenChunk<kWidth>(v, block, k, lists, rows, mask, c0, w);
      // Every pixel's results as the boxes leave them (those of the rule's pixels are written
      // again once decided), then the rule's pixels gathered into the chunks of their hints.
      alignas(64) int32_t hint[kChunk];
      uint64_t byRule = 0;
      for (int32_t p = 0; p < w; ++p) {
        const int32_t col = c0 + p, c = k.fixed[p];
        const auto at = static_cast<std::size_t>(col);
        const int32_t prior = above[at], given = c >= 0 ? std::min(c, hinted) : prior;
        above[at] = given;
        left = c >= 0 ? given : left;
        hint[p] = left < hinted ? left : given;
        byRule |= uint64_t{c == kByRule} << p;
        if (classes) classes[col] = valueAt[static_cast<std::size_t>(c + 2)];
        if (distances) distances[col] = 0.0;
        ++tallies[static_cast<std::size_t>(p & 3) * stride + static_cast<std::size_t>(c + 2)];
      }
      for (uint64_t m = byRule; m; m &= m - 1) {
        const int32_t p = std::countr_zero(m), col = c0 + p;
        Gathered &g = gathered[static_cast<std::size_t>(hint[p])];
        for (int32_t b = 0; b < v.bands; ++b) g.k.Padded(b)[g.count] = k.Band(b)[p];
        for (int32_t i = 0; i < lists.words; ++i)
          g.k.classes[static_cast<std::size_t>(i) * kChunk + g.count] =
              k.classes[static_cast<std::size_t>(i) * kChunk + p];
        g.classOut[g.count] = classes ? classes + col : nullptr;
        g.distanceOut[g.count] = distances ? distances + col : nullptr;
        if (++g.count == kChunk) DecideGathered<Rule, kWidth>(v, g);
      }
    }
  }
  for (Gathered &g : gathered)
    if (g.count) DecideGathered<Rule, kWidth>(v, g);
  if (v.counts && v.counts->counts)
    for (int32_t c = 0; c < v.n; ++c) {
      int64_t sum = 0;
      for (std::size_t i = 0; i < 4; ++i) sum += tallies[i * stride + static_cast<std::size_t>(c) + 2];
      AddCount(v, c, sum);
    }
}

// ---- The K best classes over chunks ----
//
// Each pixel keeps K slots, filled as the pixel-by-pixel ranking fills them: the classes are tried
// in the list's order, a class replaces the slot that ranks last (the largest distance, of equal
// ones the class later in the list) when it is strictly nearer, and its distance is abandoned once
// above that slot's. Equal distances rank in the list's order, so the first rank is the class the
// one-class rules choose. The distances are summed over a tile at a time against each pixel's
// largest kept distance; the slots are kept pixel by pixel.
// Where K is 2 or 3 (in the wide vectors) the first K classes, those ranked nearest beside the
// tile, are summed whole, the others against the K-th distance kept, and the slots, sorted, are
// kept in registers (RankEveryClass).

// The steps of a distance summed before a best form first checks it against the K-th kept
// distance: that bound lies further out than the nearest one, and the first rows of a sum
// seldom pass it.
constexpr int32_t kBestLate = 2;
// Those of the classes RankEveryClass sums against the K-th kept distance: the sums of a tile
// seldom all pass it within the first two rows (of six bands, one class in sixty), so the check
// there costs more than it saves.
constexpr int32_t kRankLate = 2;

struct Slot {
  double distance;
  int32_t index;
  int32_t order; // the class's place in the order tried
};

// Puts class c, the order-th tried, at distance d into the slots (K of them) in place of slot
// `worst`, and returns the new slot that ranks last: the largest distance, of equal ones the class
// tried later (empty slots are at kFar).
inline int32_t Keep(Slot *slots, int32_t kBest, int32_t worst, int32_t c, double d, int32_t order) {
  slots[worst] = {d, c, order};
  for (int32_t k = 0; k < kBest; ++k)
    if (slots[k].distance > slots[worst].distance ||
        (slots[k].distance == slots[worst].distance && slots[k].order > slots[worst].order))
      worst = k;
  return worst;
}

// Found classes rank by distance, equal ones in the order tried; empty slots follow them. (An
// insertion sort: K is small.)
inline void Rank(Slot *slots, int32_t kBest) {
  const auto before = [](const Slot &a, const Slot &b) {
    return (a.index >= 0 && b.index < 0) ||
           (a.index >= 0 && b.index >= 0 &&
            (a.distance < b.distance || (a.distance == b.distance && a.order < b.order)));
  };
  for (int32_t k = 1; k < kBest; ++k)
    for (int32_t j = k; j > 0 && before(slots[j], slots[j - 1]); --j) std::swap(slots[j], slots[j - 1]);
}

// The K slots of a chunk's pixels, held slot by slot so that a tile's slots are vectors: slot j of
// pixel p at j * kChunk + p, its distance and the position in the list of its class (-1: empty);
// per pixel the slot of the largest distance.
// kK is K when the caller fixed it at compile time (the slot loops then unroll), else 0.
// With K fixed (RankEveryClass), the distances of the first classes tried on the tile (+infinity
// where the class takes no slot) and their positions, held as the slots hold them (read into every
// lane with one load).
template <int32_t kK> struct Slots {
  std::vector<double> distance, position;
  alignas(64) double worst[kChunk];
  int32_t count;
  std::vector<double> trial;
  std::vector<double> tried;
  Slots(int32_t kBest, int32_t classes)
      : distance(static_cast<std::size_t>(kBest) * kChunk), position(distance.size()),
        count(kK > 0 ? kK : kBest), trial(kK > 0 ? static_cast<std::size_t>(classes) * kChunk : 0), tried(kK > 0 ? classes : 0) {}
  double *Trial(int32_t i) { return trial.data() + static_cast<std::size_t>(i) * kChunk; }
  int32_t Count() const { return kK > 0 ? kK : count; }
  double *Distance(int32_t j) { return distance.data() + static_cast<std::size_t>(j) * kChunk; }
  double *Position(int32_t j) { return position.data() + static_cast<std::size_t>(j) * kChunk; }
  // Pixels p to p + n emptied.
  void Clear(int32_t p, int32_t n) {
    for (int32_t j = 0; j < Count(); ++j) {
      std::fill_n(Distance(j) + p, n, kFar);
      std::fill_n(Position(j) + p, n, -1.0);
    }
    std::fill_n(worst + p, n, 0.0);
  }
};

// Loads the bounds of the tile's pixels for the class at `position` and sums its distances on the
// open ones; false where no pixel is open or every sum was abandoned. While the open pixels' slots
// are not yet full, no finite sum can be abandoned (and an infinite or NaN one takes no slot either
// way): the sums are then made without checks.
template <class Rule, int32_t kWidth>
TAVIRON_ECLS_INLINE bool OpenTileSums(const View &v, Chunk &k, int32_t position, int32_t p0, Tile<kWidth> &bound,
                                      Tile<kWidth> &d) {
  LoadBound(k, position, p0, bound);
  if (!bound.Open()) return false;
  return bound.Bounded() ? TileDistance<kWidth, true, kBestLate>(v, k, position, p0, bound, d, Rule{})
                         : TileDistance<kWidth, false>(v, k, position, p0, bound, d, Rule{});
}

// Tries the class at `position` on the tile's pixels: where it is strictly nearer than the largest
// kept distance it takes that slot, and the slot that ranks last (the largest distance, of equal
// ones the later position) is sought again from the first (as Keep does pixel by pixel). With
// `watch`, notes in `tie` a pixel where a distance equals the largest kept one, or where the slot
// given up holds the distance another keeps: there the order in which the classes are tried can
// change the ranking.
template <class Rule, int32_t kWidth, int32_t kK>
TAVIRON_ECLS_INLINE void BestTileClass(const View &v, Chunk &k, int32_t position, int32_t p0, Slots<kK> &s,
                                       bool watch, bool &tie) {
  using T = Tile<kWidth>;
  using Lane = typename T::Lane;
  using Mask = typename T::Mask;
  T bound, d;
  if (!OpenTileSums<Rule>(v, k, position, p0, bound, d)) return;
  Lane at, far;
  T::Broadcast(at, position);
  T::Broadcast(far, kFar);
  Mask ties = Mask{} != 0;
  TAVIRON_ECLS_PARTS {
    const int32_t p = p0 + q * kWidth;
    const Mask better = d.part[q] < bound.part[q];
    ties |= d.part[q] == bound.part[q];
    if (Vectors<kWidth>::Any(better)) {
      Lane worst, given, slot;
      std::memcpy(&worst, s.worst + p, sizeof(Lane));
      std::memcpy(&given, s.Distance(0) + p, sizeof(Lane));
      for (int32_t j = 1; j < s.Count(); ++j) {
        std::memcpy(&slot, s.Distance(j) + p, sizeof(Lane));
        Lane jj;
        T::Broadcast(jj, j);
        given = worst == jj ? slot : given;
      }
      // The class into the slot of the largest distance.
      for (int32_t j = 0; j < s.Count(); ++j) {
        Lane jj, held;
        T::Broadcast(jj, j);
        const Mask taken = better & (worst == jj);
        std::memcpy(&slot, s.Distance(j) + p, sizeof(Lane));
        std::memcpy(&held, s.Position(j) + p, sizeof(Lane));
        slot = taken ? d.part[q] : slot;
        held = taken ? at : held;
        std::memcpy(s.Distance(j) + p, &slot, sizeof(Lane));
        std::memcpy(s.Position(j) + p, &held, sizeof(Lane));
      }
      // The slot that ranks last again, from the first. Watching, equal distances are not told
      // apart: where they meet, the tile is ranked again in the list's order.
      Lane largest = d.part[q], next = worst, last = at;
      for (int32_t j = 0; j < s.Count(); ++j) {
        Lane jj;
        T::Broadcast(jj, j);
        std::memcpy(&slot, s.Distance(j) + p, sizeof(Lane));
        Mask above = slot > largest;
        if (!watch) {
          Lane held;
          std::memcpy(&held, s.Position(j) + p, sizeof(Lane));
          above |= (slot == largest) & (held > last);
          last = above ? held : last;
        }
        next = above ? jj : next;
        largest = above ? slot : largest;
      }
      worst = better ? next : worst;
      std::memcpy(s.worst + p, &worst, sizeof(Lane));
      Lane kept;
      std::memcpy(&kept, k.bound + p, sizeof(Lane));
      kept = better ? largest : kept;
      std::memcpy(k.bound + p, &kept, sizeof(Lane));
      ties |= better & (largest == given) & (given != far);
    }
  }
  tie |= watch && Vectors<kWidth>::Any(ties);
}

// Ranks the K nearest classes of the tile's pixels. The classes are tried in the order of the ranks
// they held in the tiles above and to the left (`ranks`: per slot, the classes held there), those
// held in no slot after them in the list's order. The first K classes are summed whole, unchecked,
// and ranked; every other class is then summed against the K-th distance kept so far and abandoned
// where each sum of the tile lies above it (it could take no slot). A class takes no slot of a
// closed pixel, one the pre-selection leaves it out of, or at a distance not below kFar (+infinity
// then stands for it; kFar for an empty slot). Per vector of pixels the slots stay sorted in
// registers as the classes come in: slot j keeps the larger of slot j - 1 and the smaller of the
// distance and slot j, the positions following their distances. Without equal distances this is the
// ranking of any order in which the classes are tried (an abandoned class lies beyond every
// distance kept); where a distance equals a kept one it returns false (the slots then undefined)
// and the caller ranks the tile again in the list's order.
template <class Rule, int32_t kWidth, int32_t kK>
TAVIRON_ECLS_INLINE bool RankEveryClass(const View &v, Chunk &k, int32_t p0, Slots<kK> &s,
                                        const uint64_t *ranks) {
  static_assert(kK > 0);
  using T = Tile<kWidth>;
  using Lane = typename T::Lane;
  using Mask = typename T::Mask;
  Lane none, far, empty;
  T::Broadcast(none, HUGE_VAL);
  T::Broadcast(far, kFar);
  T::Broadcast(empty, -1.0);
  int32_t trials = 0;
  // The tile's distances of the class at position i into the next trial (none where it takes no
  // slot); with `bounded`, summed against the K-th kept distance and left out when abandoned.
  // With `bounded` the distances are left in x (false where the class was abandoned or is left out
  // of every pixel) for the caller to rank at once.
  const auto attempt = [&](int32_t i, bool bounded, T &x) TAVIRON_ECLS_LAMBDA_INLINE {
    T bound, d;
    LoadBound(k, i, p0, bound);
    if (k.classes && !bound.Open()) return false;
    if (bounded) {
      T limit;
      limit.Load(s.Distance(kK - 1) + p0);
      // The bound is kFar or -infinity, and a kept distance is not above kFar.
      TAVIRON_ECLS_PARTS limit.part[q] = limit.part[q] < bound.part[q] ? limit.part[q] : bound.part[q];
      if (!TileDistance<kWidth, true, kRankLate>(v, k, i, p0, limit, d, Rule{})) return false;
    } else {
      TileDistance<kWidth, false>(v, k, i, p0, bound, d, Rule{});
    }
    // The bound is kFar on an open pixel, -infinity on a closed one or where the class is left out.
    TAVIRON_ECLS_PARTS x.part[q] = d.part[q] < bound.part[q] ? d.part[q] : none;
    if (bounded) return true;
    x.Store(s.Trial(trials));
    s.tried[static_cast<std::size_t>(trials++)] = i;
    return true;
  };
  // Distances x of the class at `at` into the sorted slots of a vector of pixels, noting in `ties`
  // where x equals a kept distance.
  // Where x is nearer than slot j, slot j takes the larger of x and slot j - 1. Without equal
  // distances (with them the slots are given up) that is the smaller of x and slot j, then the
  // larger of that and slot j - 1 (one minimum and one maximum), and the position follows slot
  // j - 1 where x is nearer than it too.
  const auto merge = [](Lane *distance, Lane *position, const Lane &x, const Lane &at,
                        Mask &ties) TAVIRON_ECLS_LAMBDA_INLINE {
    Mask nearer[kK];
    _Pragma("GCC unroll 8") for (int32_t j = 0; j < kK; ++j) {
      ties |= x == distance[j];
      nearer[j] = x < distance[j];
    }
    _Pragma("GCC unroll 8") for (int32_t j = kK - 1; j >= 0; --j) {
      const Lane in = x < distance[j] ? x : distance[j];
      if (j == 0) {
        distance[0] = in;
        position[0] = nearer[0] ? at : position[0];
      } else {
        distance[j] = distance[j - 1] > in ? distance[j - 1] : in;
        position[j] = nearer[j] ? (nearer[j - 1] ? position[j - 1] : at) : position[j];
      }
    }
  };
  // The distances x of the class at position i into the slots; false where one equals a kept one.
  const auto rankOne = [&](const T &x, int32_t i) TAVIRON_ECLS_LAMBDA_INLINE {
    Lane at;
    T::Broadcast(at, i);
    Mask ties = Mask{} != 0;
    for (int32_t q = 0; q < kParts; ++q) {
      Lane distance[kK], position[kK];
      _Pragma("GCC unroll 8") for (int32_t j = 0; j < kK; ++j) {
        std::memcpy(&distance[j], s.Distance(j) + p0 + q * kWidth, sizeof(Lane));
        std::memcpy(&position[j], s.Position(j) + p0 + q * kWidth, sizeof(Lane));
      }
      merge(distance, position, x.part[q], at, ties);
      _Pragma("GCC unroll 8") for (int32_t j = 0; j < kK; ++j) {
        std::memcpy(s.Distance(j) + p0 + q * kWidth, &distance[j], sizeof(Lane));
        std::memcpy(s.Position(j) + p0 + q * kWidth, &position[j], sizeof(Lane));
      }
    }
    return !Vectors<kWidth>::Any(ties);
  };
  // The trials so far into emptied slots; false where a distance equals a kept one.
  const auto rank = [&]() TAVIRON_ECLS_LAMBDA_INLINE {
    for (int32_t q = 0; q < kParts; ++q) {
      Lane distance[kK], position[kK];
      _Pragma("GCC unroll 8") for (int32_t j = 0; j < kK; ++j) {
        distance[j] = far; // an empty slot: above every distance kept, below +infinity
        position[j] = empty;
      }
      Mask ties = Mask{} != 0;
      for (int32_t t = 0; t < trials; ++t) {
        Lane x, at;
        std::memcpy(&x, s.Trial(t) + q * kWidth, sizeof(Lane));
        T::BroadcastFrom(at, s.tried.data() + t);
        merge(distance, position, x, at, ties);
      }
      if (Vectors<kWidth>::Any(ties)) return false;
      _Pragma("GCC unroll 8") for (int32_t j = 0; j < kK; ++j) {
        std::memcpy(s.Distance(j) + p0 + q * kWidth, &distance[j], sizeof(Lane));
        std::memcpy(s.Position(j) + p0 + q * kWidth, &position[j], sizeof(Lane));
      }
    }
    trials = 0;
    return true;
  };
  // The first K classes that give the tile distances are summed whole and ranked; each class
  // after them is summed against the K-th distance then kept and ranked at once, so that the bound
  // tightens with every class that enters.
  bool ranked = false;
  const auto take = [&](int32_t i) TAVIRON_ECLS_LAMBDA_INLINE {
    if (!(i < v.n && Rule::Usable(v, k.list[i]))) return true;
    T x;
    if (!ranked) {
      attempt(i, false, x);
      if (trials < kK) return true;
      ranked = true;
      return rank();
    }
    return !attempt(i, true, x) || rankOne(x, i);
  };
  uint64_t tried = 0;
  for (int32_t j = 0; j < kK; ++j) { // the classes held at slot j beside, not tried before
    for (uint64_t m = ranks[j] & ~tried; m; m &= m - 1)
      if (!take(std::countr_zero(m))) return false;
    tried |= ranks[j];
  }
  for (int32_t i = 0; i < v.n; ++i)
    if (!(i < 64 && (tried >> i & 1)) && !take(i)) return false;
  return ranked || rank();
}

// The classes (positions below 64) kept in the tile's slots, as bits.
template <int32_t kWidth, int32_t kK>
TAVIRON_ECLS_INLINE uint64_t KeptClasses(Slots<kK> &s, int32_t p0, int32_t from = 0, int32_t to = -1) {
  using T = Tile<kWidth>;
  using Lane = typename T::Lane;
  using Mask = typename T::Mask;
  // A position (-1 to 2^31) plus 2^52 holds the position in the low bits of its mantissa; -1 holds
  // 2^52 - 2 there, too far to shift a bit by, like the positions from 64 on.
  Lane magic;
  T::Broadcast(magic, 0x1p52);
  const Mask mantissa = (Mask{} == 0) & int64_t{0xFFFFFFFFFFFFF}, one = (Mask{} == 0) & int64_t{1};
  Mask bits = Mask{};
  for (int32_t j = from; j < (to < 0 ? s.Count() : to); ++j) {
    T position;
    position.Load(s.Position(j) + p0);
    TAVIRON_ECLS_PARTS {
      const Lane shifted = position.part[q] + magic;
      Mask n;
      std::memcpy(&n, &shifted, sizeof(n));
      n &= mantissa;
      bits |= n < 64 ? one << (n & 63) : Mask{};
    }
  }
  uint64_t kept = 0;
  for (int32_t i = 0; i < kWidth; ++i) kept |= static_cast<uint64_t>(bits[i]);
  return kept;
}

// Ranks the slots of a tile's pixels: found classes by distance, equal ones by their positions in
// the list, empty slots after them, as Rank does.
template <int32_t kWidth, int32_t kK> TAVIRON_ECLS_INLINE void RankTile(Slots<kK> &s, int32_t p0) {
  using T = Tile<kWidth>;
  T zero;
  zero.Fill(0.0);
  for (int32_t i = 0; i + 1 < s.Count(); ++i)
    for (int32_t j = 0; j + 1 < s.Count() - i; ++j) {
      T da, db, pa, pb;
      da.Load(s.Distance(j) + p0);
      db.Load(s.Distance(j + 1) + p0);
      pa.Load(s.Position(j) + p0);
      pb.Load(s.Position(j + 1) + p0);
      TAVIRON_ECLS_PARTS {
        const typename T::Mask swap =
            (pb.part[q] >= zero.part[q]) &
            ((pa.part[q] < zero.part[q]) | (db.part[q] < da.part[q]) |
             ((db.part[q] == da.part[q]) & (pb.part[q] < pa.part[q])));
        const typename T::Lane d = da.part[q], position = pa.part[q];
        da.part[q] = swap ? db.part[q] : d;
        db.part[q] = swap ? d : db.part[q];
        pa.part[q] = swap ? pb.part[q] : position;
        pb.part[q] = swap ? position : pb.part[q];
      }
      da.Store(s.Distance(j) + p0);
      db.Store(s.Distance(j + 1) + p0);
      pa.Store(s.Position(j) + p0);
      pb.Store(s.Position(j + 1) + p0);
    }
}

// The values after the positions (-1 and on) of n pixels, four gathered at once.
[[gnu::target("avx2")]] [[gnu::noinline]] void WideClassValues(const double *position, const double *valueAfter,
                                                               double *row, int32_t n) {
  int32_t p = 0;
  for (; p + 4 <= n; p += 4) {
    const __m128i at = _mm_add_epi32(_mm256_cvttpd_epi32(_mm256_loadu_pd(position + p)), _mm_set1_epi32(1));
    const __m256d every = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    _mm256_storeu_pd(row + p, _mm256_mask_i32gather_pd(_mm256_setzero_pd(), valueAfter, at, every, 8));
  }
  for (; p < n; ++p) row[p] = valueAfter[static_cast<std::size_t>(static_cast<int32_t>(position[p]) + 1)];
}

// The K best classes of each pixel are the K smallest distances, ranked, whatever the order the
// classes are tried in, unless two of them are equal or one equals a distance left out. So each
// tile first tries the classes ranked in the tiles above and to the left, which bound the others'
// distances early; where that order meets equal distances, the tile is ranked again in the list's
// order. With K fixed the slots stay sorted (no ranking after), and the classes of the tile are
// placed once from the distances tried.
template <class Rule, int32_t kWidth, int32_t kK>
TAVIRON_ECLS_INLINE void BestChunkedRows(const View &v, const Block &block, int32_t count) {
  const int32_t kBest = kK > 0 ? kK : count;
  using T = Tile<kWidth>;
  using Mask = typename T::Mask;
  Chunk k(v.bands);
  ChunkLists lists(v, block, k, true);
  std::vector<const uint8_t *> rows(block.bands.size());
  Slots<kK> slots(kBest, v.n);
  // The class value at each position of the list.
  // The class value at each position of the list after the first, 0 for none.
  std::vector<double> valueAfter(static_cast<std::size_t>(v.n) + 1, 0.0);
  for (int32_t i = 0; i < v.n; ++i) valueAfter[static_cast<std::size_t>(i) + 1] = v.values->values[k.list[i]];
  Tally tally(v);
  constexpr int32_t kPixels = T::kPixels;
  const int32_t chunks = (block.columns + kChunk - 1) / kChunk;
  // Per tile of the previous row, the classes kept: slot by slot with K fixed, else all at once.
  constexpr int32_t kTiers = kK > 0 ? kK : 1;
  std::vector<uint64_t> above(static_cast<std::size_t>(std::max(chunks, 0)) * (kChunk / kPixels) * kTiers, 0);
  std::vector<double *> classes(block.classes.size()), distances(block.distances.size());
  for (int32_t r = 0; r < block.rows; ++r) {
    for (std::size_t b = 0; b < rows.size(); ++b) rows[b] = BandRow(*block.bands[b], r);
    for (std::size_t i = 0; i < classes.size(); ++i) classes[i] = Block::Row(block.classes[i], r);
    for (std::size_t i = 0; i < distances.size(); ++i) distances[i] = Block::Row(block.distances[i], r);
    const uint8_t *mask = block.mask ? lower::ElementAddress(*block.mask, r, 0) : nullptr;
    uint64_t left[kTiers] = {};
    for (int32_t c0 = 0, chunk = 0; c0 < block.columns; c0 += kChunk, ++chunk) {
      const int32_t w = std::min(kChunk, block.columns - c0);
      OpenChunk<kWidth>(v, block, k, lists, rows, mask, c0, w);
      // With K fixed the ranking fills the slots of every open tile; the others are emptied below.
      if constexpr (kK == 0) slots.Clear(0, kChunk);
      for (int32_t p0 = 0, tile = chunk * (kChunk / kPixels); p0 < kChunk; p0 += kPixels, ++tile) {
        uint64_t *ranks = above.data() + static_cast<std::size_t>(tile) * kTiers;
        // The classes kept in the tile's ranked slots, noted for the tiles below and to the right.
        const auto note = [&]() TAVIRON_ECLS_LAMBDA_INLINE {
          for (int32_t j = 0; j < kTiers; ++j)
            ranks[j] = left[j] =
                kK > 0 ? KeptClasses<kWidth, kK>(slots, p0, j, j + 1) : KeptClasses<kWidth, kK>(slots, p0);
        };
        T open;
        open.Load(k.bound + p0);
        if (!open.Open()) {
          for (int32_t j = 0; j < kTiers; ++j) ranks[j] = left[j] = 0;
          if constexpr (kK > 0) slots.Clear(p0, kPixels);
          continue;
        }
        for (int32_t j = 0; j < kTiers; ++j) ranks[j] |= left[j];
        const uint64_t first = ranks[0];
        bool tie = false;
        if constexpr (kK > 0) {
          // Ranked in registers; again in the list's order where that meets equal distances (the
          // bounds are still those the chunk opened with).
          if (RankEveryClass<Rule, kWidth, kK>(v, k, p0, slots, ranks)) {
            note();
            continue;
          }
          tie = true;
          slots.Clear(p0, kPixels);
        } else if (first) {
          for (uint64_t m = first; m; m &= m - 1)
            BestTileClass<Rule, kWidth, kK>(v, k, std::countr_zero(m), p0, slots, true, tie);
          for (int32_t i = 0; i < v.n; ++i)
            if (!(i < 64 && (first >> i & 1)) && Rule::Usable(v, k.list[i]))
              BestTileClass<Rule, kWidth, kK>(v, k, i, p0, slots, true, tie);
          // Equal distances among the kept ones.
          for (int32_t a = 0; a < kBest && !tie; ++a)
            for (int32_t b = a + 1; b < kBest && !tie; ++b) {
              T da, db, pa, pb, none;
              da.Load(slots.Distance(a) + p0);
              db.Load(slots.Distance(b) + p0);
              pa.Load(slots.Position(a) + p0);
              pb.Load(slots.Position(b) + p0);
              none.Fill(0.0);
              Mask equal = Mask{} != 0;
              TAVIRON_ECLS_PARTS equal |= (pa.part[q] >= none.part[q]) & (pb.part[q] >= none.part[q]) &
                                          (da.part[q] == db.part[q]);
              tie = Vectors<kWidth>::Any(equal);
            }
          if (tie) {
            // Again from the start, in the list's order.
            for (int32_t p = p0; p < p0 + kPixels; ++p)
              if (k.bound[p] != -HUGE_VAL) k.bound[p] = kFar;
            slots.Clear(p0, kPixels);
          }
        }
        if (kK > 0 || !first || tie)
          for (int32_t i = 0; i < v.n; ++i)
            if (Rule::Usable(v, k.list[i])) BestTileClass<Rule, kWidth, kK>(v, k, i, p0, slots, false, tie);
        RankTile<kWidth, kK>(slots, p0);
        note();
      }
      // The ranks layer by layer, then the pixels a pre-selection decided over them.
      for (std::size_t i = 0; i < classes.size(); ++i) {
        const double *position = slots.Position(static_cast<int32_t>(i));
        double *row = classes[i] + c0;
        if constexpr (kWidth == 4) WideClassValues(position, valueAfter.data(), row, w);
        else
          for (int32_t p = 0; p < w; ++p)
            row[p] = valueAfter[static_cast<std::size_t>(static_cast<int32_t>(position[p]) + 1)];
      }
      for (std::size_t i = 0; i < distances.size(); ++i) {
        const double *position = slots.Position(static_cast<int32_t>(i)),
                     *distance = slots.Distance(static_cast<int32_t>(i));
        double *row = distances[i] + c0;
        if constexpr (Rule::kWrittenAsKept)
          for (int32_t p0 = 0; p0 < w; p0 += kPixels) {
            T at, d, zero;
            at.Load(position + p0);
            d.Load(distance + p0);
            zero.Fill(0.0);
            TAVIRON_ECLS_PARTS d.part[q] = at.part[q] >= zero.part[q] ? d.part[q] : zero.part[q];
            if (p0 + kPixels <= w) {
              d.Store(row + p0);
              continue;
            }
            alignas(64) double rest[kPixels];
            d.Store(rest);
            std::copy(rest, rest + (w - p0), row + p0);
          }
        else
          for (int32_t p = 0; p < w; ++p) {
            const auto at = static_cast<int32_t>(position[p]);
            row[p] = at >= 0 ? Rule::WrittenBest(v, k.list[at], distance[p]) : 0.0;
          }
      }
      const double *first = slots.Position(0);
      for (int32_t p = 0; p < w; ++p) {
        int32_t c = k.fixed[p];
        if (c == kByRule) {
          c = static_cast<int32_t>(first[p]);
          if (c >= 0) tally.Add(p, k.list[c]);
          continue;
        }
        // One class or none: every rank takes it, at distance 0.
        const int32_t col = c0 + p;
        for (double *row : classes) row[col] = c < 0 ? 0.0 : v.values->values[c];
        for (double *row : distances) row[col] = 0.0;
        if (c >= 0) tally.Add(p, c);
      }
    }
  }
  tally.Close(v);
}

template <class Rule>
[[gnu::target("avx2")]] void WideChunkedRows(const View &v, const Block &block, StripOfRows *strip) {
  if (block.parallelepiped) return BoxedRows<Rule, 4>(v, block);
  ChunkedRows<Rule, 4>(v, block, strip);
}
template <class Rule>
[[gnu::target("avx2")]] void WideBestChunkedRows(const View &v, const Block &block, int32_t kBest) {
  switch (kBest) {
  case 2: return BestChunkedRows<Rule, 4, 2>(v, block, kBest);
  case 3: return BestChunkedRows<Rule, 4, 3>(v, block, kBest);
  default: return BestChunkedRows<Rule, 4, 0>(v, block, kBest);
  }
}

bool Wide() {
  static const bool wide = __builtin_cpu_supports("avx2");
  return wide;
}

// The chunked decision in the widest vectors the processor has.
template <class Rule> void DecideChunks(const View &v, const Block &block, StripOfRows *strip) {
  if (Wide()) return WideChunkedRows<Rule>(v, block, strip);
  if (block.parallelepiped) return BoxedRows<Rule, 2>(v, block);
  ChunkedRows<Rule, 2>(v, block, strip);
}
template <class Rule> void RankChunks(const View &v, const Block &block, int32_t kBest) {
  if (Wide()) return WideBestChunkedRows<Rule>(v, block, kBest);
  BestChunkedRows<Rule, 2, 0>(v, block, kBest);
}

// The rule over a block of bands; `strip` (null: none) when the block is a strip of the rows of a
// larger one, the bands then doubles or unsigned bytes as its `bytes` says.
template <class Rule>
void RunRule(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
             StripOfRows *strip = nullptr) {
  if (strip) strip->classesStored = false;
  if (!data || !data->data) return;
  const View v = Rule::Read(*static_cast<const typename Rule::Record *>(data->data));
  Block block;
  if (!OpenBlock(v, output, input, 1, block)) return;
  block.bytes = strip && strip->bytes;
  if (!block.featureSpace) return DecideChunks<Rule>(v, block, strip);
  if (block.bytes) return; // the pixel walk reads doubles alone
  WalkPixels(
      v, block, *input,
      [&](const double *x, int32_t r, int32_t col, const int32_t *cand, int32_t n, bool preselected) {
        int32_t c = -1;
        double best = 0.0;
        if (preselected && n == 1) {
          c = cand[0];
        } else if (!preselected || n > 1) {
          c = DecidePixel<Rule>(v, x, cand, n, best);
          if (c >= 0) best = Rule::Written(v, c, best);
        }
        Put(block.classes, 0, r, col, c < 0 ? 0.0 : v.values->values[c]);
        Put(block.distances, 0, r, col, c < 0 ? 0.0 : best);
        if (c >= 0) Count(v, c);
      },
      [&](int32_t r, int32_t col) {
        Put(block.classes, 0, r, col, 0.0);
        Put(block.distances, 0, r, col, 0.0);
      });
}

// ---- The K best classes ----

template <class Rule>
void RunBest(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data) {
  if (!data || !data->data || !output || output->count < 1 || !output->stacks[0]) return;
  const View v = Rule::Read(*static_cast<const typename Rule::Record *>(data->data));
  const int32_t kBest = output->stacks[0]->count;
  Block block;
  if (kBest < 1 || !OpenBlock(v, output, input, kBest, block)) return;
  if (!block.featureSpace) return RankChunks<Rule>(v, block, kBest);
  std::vector<Slot> slots(static_cast<std::size_t>(kBest));
  const auto fill = [&](int32_t r, int32_t col, double value) {
    for (std::size_t k = 0; k < slots.size(); ++k) {
      Put(block.classes, k, r, col, value);
      Put(block.distances, k, r, col, 0.0);
    }
  };
  WalkPixels(
      v, block, *input,
      [&](const double *x, int32_t r, int32_t col, const int32_t *cand, int32_t n, bool preselected) {
        if (preselected && n <= 1) {
          fill(r, col, n == 1 ? v.values->values[cand[0]] : 0.0);
          if (n == 1) Count(v, cand[0]);
          return;
        }
        for (Slot &s : slots) s = {kFar, -1, -1};
        int32_t w = 0;
        for (int32_t i = 0; i < n; ++i) {
          const int32_t c = cand[i];
          if (!Rule::Usable(v, c)) continue;
          const double d = Rule::Distance(v, c, x, slots[w].distance);
          if (!(d < slots[w].distance)) continue;
          w = Keep(slots.data(), kBest, w, c, d, i);
        }
        Rank(slots.data(), kBest);
        for (std::size_t k = 0; k < slots.size(); ++k) {
          const bool found = slots[k].index >= 0;
          Put(block.classes, k, r, col, found ? v.values->values[slots[k].index] : 0.0);
          Put(block.distances, k, r, col,
              found ? Rule::WrittenBest(v, slots[k].index, slots[k].distance) : 0.0);
        }
        if (slots[0].index >= 0) Count(v, slots[0].index);
      },
      [&](int32_t r, int32_t col) { fill(r, col, 0.0); });
}

} // namespace

extern "C" {

void ecls_MinDist_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  RunRule<MinDist>(output, input, data);
}
TAVIRON_GUARD_VOID(err)

void ecls_MaxLike_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  RunRule<MaxLike>(output, input, data);
}
TAVIRON_GUARD_VOID(err)

void ecls_Mahalan_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  RunRule<Mahalan>(output, input, data);
}
TAVIRON_GUARD_VOID(err)

void ecls_MinDistBest_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  RunBest<MinDist>(output, input, data);
}
TAVIRON_GUARD_VOID(err)

void ecls_MaxLikeBest_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  RunBest<MaxLike>(output, input, data);
}
TAVIRON_GUARD_VOID(err)

void ecls_MahalanBest_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  RunBest<Mahalan>(output, input, data);
}
TAVIRON_GUARD_VOID(err)

} // extern "C"

void taviron::ecls::DecideStrip(Ecls_ClassifyFunction function, Egda_BaseDataStackArray *output,
                                Ecls_InputBuffers *input, Ecls_FunctionData *data, StripOfRows &strip,
                                Eerr_ErrorReport **err) {
  strip.classesStored = false;
  // Reported as the rule's own call reports.
  const auto run = [&](auto rule, const char *name) {
    lower::Clear(err);
    try {
      RunRule<decltype(rule)>(output, input, data, &strip);
    } catch (...) {
      lower::ReportException(err, name);
    }
  };
  if (function == ecls_MinDist_F64) return run(MinDist{}, "ecls_MinDist_F64");
  if (function == ecls_MaxLike_F64) return run(MaxLike{}, "ecls_MaxLike_F64");
  if (function == ecls_Mahalan_F64) return run(Mahalan{}, "ecls_Mahalan_F64");
  function(output, input, data, err);
}
