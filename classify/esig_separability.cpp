// Separability of signatures: band-reduced parameters, the four pair measures and the pairs of
// one band combination.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "efio.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "esig.h"
#include "esig_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

constexpr double kNoMinimum = 999999999.9;
constexpr const char *kNoMemory = "Unable to allocate memory for separability";

// The work matrices in their order: k rows or 1, k columns or 1.
struct Shape {
  Egda_BaseData *Esig_SeparabilityTemp::*member;
  bool rows, columns;
};
using T = Esig_SeparabilityTemp;
constexpr Shape kShapes[] = {{&T::covariance1, 1, 1}, {&T::inverse1, 1, 1}, {&T::covariance2, 1, 1},
                             {&T::inverse2, 1, 1},    {&T::mean1, 1, 0},    {&T::mean2, 1, 0},
                             {&T::work1, 1, 1},       {&T::work2, 1, 1},    {&T::work3, 1, 1},
                             {&T::column1, 1, 0},     {&T::column2, 1, 0},  {&T::row1, 0, 1},
                             {&T::row2, 0, 1},        {&T::scalar, 0, 0}};

double &M(const Egda_BaseData *m, int32_t r, int32_t c) { return lower::At<double>(*m, r, c); }

int32_t Order(const Egda_BaseData *m) { return m->rows; }

// The signatures taking part: the selected ones, or all when the selection is null or empty.
constexpr auto &TakesPart = taviron::esig::Chosen;

// delta^T A delta with delta = mean1 - mean2.
double QuadraticForm(const Esig_SeparabilityTemp *t, const Egda_BaseData *a) {
  const int32_t k = Order(a);
  double sum = 0;
  for (int32_t r = 0; r < k; ++r) {
    const double dr = M(t->mean1, r, 0) - M(t->mean2, r, 0);
    for (int32_t c = 0; c < k; ++c) sum += dr * M(a, r, c) * (M(t->mean1, c, 0) - M(t->mean2, c, 0));
  }
  return sum;
}

double Divergence(const Esig_SeparabilityTemp *t) {
  const int32_t k = Order(t->covariance1);
  double trace = 0; // tr[(S1 - S2)(S2^-1 - S1^-1)]
  for (int32_t a = 0; a < k; ++a)
    for (int32_t b = 0; b < k; ++b)
      trace +=
          (M(t->covariance1, a, b) - M(t->covariance2, a, b)) * (M(t->inverse2, b, a) - M(t->inverse1, b, a));
  return 0.5 * trace + 0.5 * (QuadraticForm(t, t->inverse1) + QuadraticForm(t, t->inverse2));
}

// Jeffries-Matusita over the mean covariance; NAN with the inversion's report in err when that
// covariance cannot be inverted.
double JeffriesMatusita(Esig_SeparabilityTemp &temp, double scale, Eerr_ErrorReport **err) {
  const int32_t k = Order(temp.covariance1);
  for (int32_t a = 0; a < k; ++a)
    for (int32_t c = 0; c < k; ++c)
      M(temp.work1, a, c) = (M(temp.covariance1, a, c) + M(temp.covariance2, a, c)) / 2;
  if (!esig_CovarianceMatrixInvert(temp.work1, temp.work3, err)) return NAN;
  const double alpha = QuadraticForm(&temp, temp.work3) / 8 +
                       0.5 * (esig_CovarianceLogDeterminant(temp.work1, nullptr) -
                              0.5 * (esig_CovarianceLogDeterminant(temp.covariance1, nullptr) +
                                     esig_CovarianceLogDeterminant(temp.covariance2, nullptr)));
  // The Bhattacharyya distance alpha is never below 0; for signatures alike to the last bits of
  // their covariances its rounding may fall a little below, whose root would be no number.
  return scale * std::sqrt(2 * (1 - std::exp(-std::max(alpha, 0.0))));
}

} // namespace

extern "C" {

Esig_SeparabilityComboInfo *esig_SeparabilityComboInfoCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (count < 0) {
    lower::Report(err, __func__, 1, "%s", kNoMemory);
    return nullptr;
  }
  auto *info = lower::HeapNew<Esig_SeparabilityComboInfo>();
  if (info) info->bands = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t) * (count ? count : 1)));
  if (!info || !info->bands) {
    esig_SeparabilityComboInfoFree(info);
    lower::Report(err, __func__, 1, "%s", kNoMemory);
    return nullptr;
  }
  info->count = count;
  return info;
}
TAVIRON_GUARD(err, nullptr)

void esig_SeparabilityComboInfoFree(Esig_SeparabilityComboInfo *info) try {
  if (!info) return;
  emsc_HeapFree(info->bands);
  emsc_HeapFree(info);
}
TAVIRON_GUARD_QUIET()

Esig_SeparabilityTemp *esig_SeparabilityTempCreate(int32_t k, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *temp = k > 0 ? lower::HeapNew<Esig_SeparabilityTemp>() : nullptr;
  if (!temp) {
    lower::Report(err, __func__, 1, "%s", kNoMemory);
    return nullptr;
  }
  for (const Shape &s : kShapes) {
    temp->*s.member =
        egda_BaseDataCreate(s.rows ? k : 1, s.columns ? k : 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    if (!(temp->*s.member)) {
      esig_SeparabilityTempFree(temp);
      lower::Report(err, __func__, 1, "%s.", kNoMemory);
      return nullptr;
    }
  }
  return temp;
}
TAVIRON_GUARD(err, nullptr)

void esig_SeparabilityTempFree(Esig_SeparabilityTemp *temp) try {
  if (!temp) return;
  for (const Shape &s : kShapes) egda_BaseDataDelete(temp->*s.member, nullptr);
  emsc_HeapFree(temp);
}
TAVIRON_GUARD_QUIET()

Esig_SeparabilityPairArray *esig_SeparabilityPairArrayCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (count < 0) {
    lower::Report(err, __func__, 1, "%s", kNoMemory);
    return nullptr;
  }
  auto *array = lower::HeapNew<Esig_SeparabilityPairArray>();
  if (array) {
    array->weightedMinimum = kNoMinimum;
    array->pairs = static_cast<Esig_SeparabilityPair **>(
        emsc_HeapMalloc(sizeof(Esig_SeparabilityPair *) * (count ? count : 1)));
  }
  bool ok = array && array->pairs;
  for (int32_t i = 0; ok && i < count; ++i) {
    ok = (array->pairs[i] = lower::HeapNew<Esig_SeparabilityPair>()) != nullptr;
    if (ok) array->pairs[i]->first = array->pairs[i]->second = -1;
    array->count = i + 1;
  }
  if (!ok) {
    esig_SeparabilityPairArrayFree(array);
    lower::Report(err, __func__, 1, "%s", kNoMemory);
    return nullptr;
  }
  return array;
}
TAVIRON_GUARD(err, nullptr)

void esig_SeparabilityPairArrayFree(Esig_SeparabilityPairArray *pairs) try {
  if (!pairs) return;
  if (pairs->pairs)
    for (int32_t i = 0; i < pairs->count; ++i) emsc_HeapFree(pairs->pairs[i]);
  emsc_HeapFree(pairs->pairs);
  esig_SeparabilityComboInfoFree(pairs->combination);
  emsc_HeapFree(pairs);
}
TAVIRON_GUARD_QUIET()

int32_t esig_SeparabilityComboCount(int32_t n, int32_t k, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (n <= 0 || n < k || k < 0) {
    lower::Report(err, "esig_SeparabilityCombinationCount", 1,
                  "Invalid inputs to esig_SeparabilityCombinationCount");
    return 0;
  }
  // C(n, k) = C(n, n - k); over the smaller k the partial counts C(n, i) only grow, so the first
  // that passes the 32-bit range tells that the count does not fit (each product stays in 64 bits).
  const int64_t t = std::min<int64_t>(k, int64_t{n} - k);
  int64_t c = 1;
  for (int64_t i = 1, m = n; i <= t; ++i, --m) {
    c = c * m / i;
    if (c > INT32_MAX) {
      lower::Report(err, "esig_SeparabilityCombinationCount", 2,
                    "%d bands taken %d at a time make more than %d combinations", n, k, INT32_MAX);
      return 0;
    }
  }
  return static_cast<int32_t>(c);
}
TAVIRON_GUARD(err, 0)

int32_t esig_SignatureReduceParameters(const Esig_Signature *signature, int32_t k, const int32_t *combination,
                                       Egda_BaseData *covariance, Egda_BaseData *inverse, Egda_BaseData *mean,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!signature || !signature->stats || k < 1 || !combination) {
    lower::Report(err, __func__, 1, "Signature has no statistics");
    return -1;
  }
  const Esta_AllStatsStack *stats = signature->stats;
  for (int32_t a = 0; a < k; ++a)
    if (combination[a] < 0 || combination[a] >= stats->count) {
      lower::Report(err, __func__, 2, "Band %d is not a band of the signature", combination[a] + 1);
      return -1;
    }
  for (Egda_BaseData *m : {covariance, inverse, mean})
    if (m && (m->pixelType != EGDA_TYPE_F64 || m->rows != k || (m != mean && m->columns != k))) {
      lower::Report(err, __func__, 3, "Invalid output matrix");
      return -1;
    }
  if (mean)
    for (int32_t a = 0; a < k; ++a) M(mean, a, 0) = stats->bands[combination[a]].statistics.mean;
  if (!stats->covariance) return 0;
  const auto reduce = [&](Egda_BaseData *target) {
    for (int32_t a = 0; a < k; ++a)
      for (int32_t c = 0; c < k; ++c) M(target, a, c) = M(stats->covariance, combination[a], combination[c]);
  };
  if (covariance) reduce(covariance);
  // The inverse over the chosen bands is that of their covariance: the rows and columns of the
  // full inverse would describe the bands left out as well.
  if (inverse && signature->inverseCovariance) {
    lower::MatrixPtr made(
        covariance ? nullptr : egda_BaseDataCreate(k, k, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
    Egda_BaseData *source = covariance ? covariance : made.get();
    if (!source) {
      lower::Report(err, __func__, 4, "%s", kNoMemory);
      return -1;
    }
    if (!covariance) reduce(source);
    lower::CalleeReport inner;
    if (!esig_CovarianceMatrixInvert(source, inverse, &inner)) {
      lower::ReportCallee(err, inner, __func__, 5, "esig_CovarianceMatrixInvert");
      return -1;
    }
  }
  return 0;
}
TAVIRON_GUARD(err, -1)

double *esig_SeparabilityGetWeights(const Esig_SignatureArray *set, const Esel_Selection *selection,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) {
    lower::Report(err, __func__, 1, "Invalid signature set");
    return nullptr;
  }
  auto *weights =
      static_cast<double *>(emsc_HeapMalloc(sizeof(double) * (set->sigcount ? set->sigcount : 1)));
  if (!weights) {
    lower::Report(err, __func__, 2, "%s", kNoMemory);
    return nullptr;
  }
  int32_t n = 0;
  double sum = 0;
  for (int32_t s = 0; s < set->sigcount; ++s) {
    if (!TakesPart(selection, s)) continue;
    const Esig_Signature *signature = taviron::esig::SignatureAt(set, s);
    weights[n] = signature && signature->stats ? signature->probability : 0;
    sum += weights[n++];
  }
  if (sum > 0)
    for (int32_t i = 0; i < n; ++i) weights[i] /= sum;
  return weights;
}
TAVIRON_GUARD(err, nullptr)

double esig_SeparabilityCalculatePair_Div(Esig_SeparabilityTemp *temp, double) try {
  return temp ? Divergence(temp) : NAN;
}
TAVIRON_GUARD_QUIET(NAN)

double esig_SeparabilityCalculatePair_DivT(Esig_SeparabilityTemp *temp, double scale) try {
  return temp ? scale * 2 * (1 - std::exp(-Divergence(temp) / 8)) : NAN;
}
TAVIRON_GUARD_QUIET(NAN)

double esig_SeparabilityCalculatePair_JM(Esig_SeparabilityTemp *temp, double scale) try {
  lower::CalleeReport ignored;
  return temp ? JeffriesMatusita(*temp, scale, &ignored) : NAN;
}
TAVIRON_GUARD_QUIET(NAN)

double esig_SeparabilityCalculatePair_Euclid(Esig_SeparabilityTemp *temp, double) try {
  if (!temp) return NAN;
  double sum = 0;
  for (int32_t a = 0; a < Order(temp->mean1); ++a)
    sum += std::pow(M(temp->mean1, a, 0) - M(temp->mean2, a, 0), 2);
  return std::sqrt(sum);
}
TAVIRON_GUARD_QUIET(NAN)

Esig_SeparabilityPairArray *
esig_SeparabilityPairArrayCalculate(Esig_SeparabilityTemp *temp, Esig_SeparabilityPairArray *pairs,
                                    const Esig_SignatureArray *set, const Esel_Selection *selection,
                                    int32_t k, const int32_t *combination, int32_t measure, double scale,
                                    const double *weights, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!temp || !set || !combination || k < 1 || Order(temp->covariance1) != k) {
    lower::Report(err, __func__, 1, "Invalid bands specification");
    return nullptr;
  }
  using Measure = double (*)(Esig_SeparabilityTemp *, double);
  static constexpr Measure kMeasures[] = {
      esig_SeparabilityCalculatePair_Div, esig_SeparabilityCalculatePair_DivT,
      esig_SeparabilityCalculatePair_JM, esig_SeparabilityCalculatePair_Euclid};
  const Measure distanceOf = measure >= 0 && measure < 4 ? kMeasures[measure] : nullptr;
  int32_t n = 0;
  for (int32_t s = 0; s < set->sigcount; ++s) n += TakesPart(selection, s);
  // In 64 bits: past 46341 signatures the product leaves the 32-bit range.
  const int64_t pairCount = int64_t{n} * (n - 1) / 2;
  if (pairCount > INT32_MAX) {
    lower::Report(err, __func__, 2, "%d signatures make %lld pairs, more than a pair table holds", n,
                  static_cast<long long>(pairCount));
    return nullptr;
  }
  const int32_t count = static_cast<int32_t>(pairCount);
  if (!pairs || pairs->count != count) {
    lower::CalleeReport inner;
    Esig_SeparabilityPairArray *made = esig_SeparabilityPairArrayCreate(count, &inner);
    if (!made) {
      lower::ReportCallee(err, inner, __func__, 2, "esig_SeparabilityPairArrayCreate");
      return nullptr;
    }
    esig_SeparabilityPairArrayFree(pairs);
    pairs = made;
  }
  pairs->weightedMinimum = kNoMinimum;
  pairs->minimum = 0;
  pairs->computed = 0;
  // A table handed back in starts empty: the slots of signatures left out (no statistics, bands
  // that cannot be reduced) are not reached below and must not keep an earlier call's pairs.
  for (int32_t s = 0; s < count; ++s) *pairs->pairs[s] = {-1, -1, 0.0};
  double sum = 0, weightedSum = 0;
  int32_t slot = 0;
  // A signature or pair left out for a failure (its subset inverse, or the mean covariance of
  // Jeffries-Matusita, that could not be made) is named in a warning above the failure's report;
  // the others are measured still.
  constexpr const char *kReporter = "esig_SeparabilityPairArrayCalculate";
  const auto warn = [err](Eerr_ErrorReport *above) {
    if (err) *err = lower::JoinChains(above, *err);
    else eerr_DeleteErrorReportEx(&above);
  };
  for (int32_t i = 0, pi = 0; i < set->sigcount; ++i) {
    if (!TakesPart(selection, i)) continue;
    const Esig_Signature *first = taviron::esig::SignatureAt(set, i);
    const int32_t positionI = pi++;
    if (!first || !first->stats) continue;
    lower::CalleeReport reason;
    bool firstReduced = false; // when it has a pair
    for (int32_t j = i + 1, pj = positionI + 1; j < set->sigcount && slot < count; ++j) {
      if (!TakesPart(selection, j)) continue;
      const int32_t positionJ = pj++;
      if (!firstReduced) {
        if (esig_SignatureReduceParameters(first, k, combination, temp->covariance1, temp->inverse1, temp->mean1,
                                           &reason)) {
          if (reason)
            warn(eerr_CreateErrorReport(kReporter, 3, EERR_WARNING, reason.Release(),
                                        "Signature %d is left out of its pairs", i + 1));
          break;
        }
        firstReduced = true;
      }
      const Esig_Signature *second = taviron::esig::SignatureAt(set, j);
      Esig_SeparabilityPair *pair = pairs->pairs[slot++];
      pair->first = i;
      pair->second = -1;
      pair->distance = 0;
      if (!second || !second->stats || !distanceOf) continue;
      if (esig_SignatureReduceParameters(second, k, combination, temp->covariance2, temp->inverse2, temp->mean2,
                                         &reason)) {
        if (reason)
          warn(eerr_CreateErrorReport(kReporter, 3, EERR_WARNING, reason.Release(),
                                      "The pair of signatures %d and %d is left unmeasured", i + 1, j + 1));
        continue;
      }
      const double distance = measure == ESIG_SEPARABILITY_JEFFRIES_MATUSITA ? JeffriesMatusita(*temp, scale, &reason)
                                                                              : distanceOf(temp, scale);
      if (std::isnan(distance)) {
        // With nothing beneath when the distance is not a number (a determinant not had).
        warn(eerr_CreateErrorReport(kReporter, 3, EERR_WARNING, reason.Release(),
                                    "The pair of signatures %d and %d is left unmeasured", i + 1, j + 1));
        continue;
      }
      pair->second = j;
      pair->distance = distance;
      const double w = weights ? weights[positionI] * weights[positionJ] : 1;
      sum += distance;
      weightedSum += w * distance;
      // The first pair measured is the minimum so far whatever its size: the starting value is no
      // distance, and pairs farther apart than it are measured too.
      if (pairs->computed == 0 || w * distance < pairs->weightedMinimum) {
        pairs->weightedMinimum = w * distance;
        pairs->minimum = distance;
      }
      ++pairs->computed;
    }
  }
  // Slots of signatures without statistics carry no pair.
  for (int32_t s = 0; s < count; ++s)
    if (pairs->pairs[s]->second < 0) pairs->pairs[s]->first = -1;
  pairs->average = slot ? sum / slot : 0;
  pairs->weightedAverage = slot ? weightedSum / slot : 0;
  return pairs;
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"

namespace {

// A distance rounded to a whole number for the listing; one beyond the range of the listing's
// whole numbers (an infinite divergence too) is listed at the end of that range, which it would
// otherwise leave in a conversion of no defined result.
long Rounded(double value) {
  // The ends of the range as doubles (2^63 and -2^63 where long has 64 bits).
  constexpr double kTop = static_cast<double>(std::numeric_limits<long>::max());
  constexpr double kBottom = static_cast<double>(std::numeric_limits<long>::min());
  const double rounded = std::floor(value + 0.5);
  if (std::isnan(rounded)) return 0;
  if (rounded >= kTop) return std::numeric_limits<long>::max();
  if (rounded <= kBottom) return std::numeric_limits<long>::min();
  return static_cast<long>(rounded);
}

// The columns of band positions [from, to) of a combination: the band's 1-based number, blank
// past k.
void WriteBandColumns(FILE *out, int32_t k, const int32_t *combination, int32_t from, int32_t to) {
  for (int32_t p = from; p < to; ++p) {
    if (p < k)
      efio_Fprintf(out, "%3ld", static_cast<long>(combination[p] + 1));
    else
      efio_Fprintf(out, "%3s", " ");
  }
}

// The next combination of k positions out of n in lexicographic order; false after the last.
bool NextCombination(std::vector<int32_t> &positions, int32_t n) {
  const auto k = static_cast<int32_t>(positions.size());
  int32_t i = k - 1;
  while (i >= 0 && positions[i] == n - k + i) --i;
  if (i < 0) return false;
  ++positions[i];
  for (int32_t j = i + 1; j < k; ++j) positions[j] = positions[j - 1] + 1;
  return true;
}

using SelectionPtr = lower::Owned<Esel_Selection, esel_SelectionDestroy>;
using PairsPtr = lower::Owned<Esig_SeparabilityPairArray, esig_SeparabilityPairArrayFree>;

// The search over the band combinations that the listing and the best pair share.
struct Search {
  const Esig_SignatureArray *set;
  int32_t measure;
  double scale;
  int32_t k;
  std::vector<int32_t> bandList;
  SelectionPtr taking;
  lower::Owned<Esig_SeparabilityTemp, esig_SeparabilityTempFree> temp;
  lower::Owned<double, emsc_HeapFree> weights;
  PairsPtr pairs;
  std::vector<int32_t> bestMinimum, bestAverage;

  // Steps before any output: the bands, the signatures taking part, the work matrices and weights.
  bool Prepare(const Esel_Selection *selection, int32_t count, const int32_t *list, bool useWeights,
               const char *reporter, Eerr_ErrorReport **err) {
    bool bandsOk = k > 0 && count >= 1 && count >= k && list && set;
    for (int32_t b = 0; bandsOk && b < count; ++b) bandsOk = list[b] >= 0 && list[b] < set->bandcount;
    if (!bandsOk) {
      lower::Report(err, reporter, 1, "Invalid bands specification");
      return false;
    }
    bandList.assign(list, list + count);
    taking.reset(esel_SelectionCreate(set->sigcount));
    if (!taking) throw std::bad_alloc();
    const bool all = !selection || esel_SelectionCount(selection) == 0;
    int32_t n = 0;
    for (int32_t s = 0; s < set->sigcount; ++s) {
      const Esig_Signature *signature = taviron::esig::SignatureAt(set, s);
      if (signature && signature->stats && (all || esel_SelectionIsSet(selection, s)) &&
          (measure == ESIG_SEPARABILITY_EUCLIDEAN || signature->inverseCovariance)) {
        esel_SelectionSet(taking.get(), s);
        ++n;
      }
    }
    if (n < 2) {
      lower::Report(err, reporter, 2, "Too few signatures with proper parameters specified");
      return false;
    }
    lower::CalleeReport inner;
    temp.reset(esig_SeparabilityTempCreate(k, &inner));
    if (temp && useWeights) weights.reset(esig_SeparabilityGetWeights(set, taking.get(), &inner));
    if (!temp || (useWeights && !weights)) {
      lower::ReportChained(err, inner, reporter, 3, "Unable to allocate memory for separability");
      return false;
    }
    return true;
  }

  // The pairs of the combination at these positions of the band list, into `pairs`.
  bool Calculate(const std::vector<int32_t> &positions, std::vector<int32_t> &bands, const char *reporter,
                 Eerr_ErrorReport **err) {
    bands.resize(positions.size());
    for (std::size_t p = 0; p < positions.size(); ++p) bands[p] = bandList[positions[p]];
    lower::CalleeReport inner;
    Esig_SeparabilityPairArray *result =
        esig_SeparabilityPairArrayCalculate(temp.get(), pairs.release(), set, taking.get(), k, bands.data(),
                                            measure, scale, weights.get(), &inner);
    pairs.reset(result);
    if (!result) lower::ReportChained(err, inner, reporter, 3, "Unable to allocate memory for separability");
    else lower::PassOn(err, inner); // the pairs left unmeasured
    return result != nullptr;
  }

  // Every combination in order (each handed to `each` after it is calculated); keeps the first
  // with the largest weighted minimum and the first with the largest weighted average.
  template <class Each> bool Run(const char *reporter, Eerr_ErrorReport **err, Each each) {
    std::vector<int32_t> positions(static_cast<std::size_t>(k)), bands;
    for (int32_t p = 0; p < k; ++p) positions[p] = p;
    double bestMin = -1, bestAve = -1;
    do {
      if (!Calculate(positions, bands, reporter, err)) return false;
      each(bands);
      // A combination none of whose pairs could be measured (a band listed twice gives singular
      // covariances) has no scores: its weighted minimum keeps the starting value 999999999.9,
      // which would rank it above every measured one. It is the best only while none is measured.
      if (bestMinimum.empty()) bestMinimum = bestAverage = positions;
      if (pairs->computed == 0) continue;
      if (pairs->weightedMinimum > bestMin) bestMin = pairs->weightedMinimum, bestMinimum = positions;
      if (pairs->weightedAverage > bestAve) bestAve = pairs->weightedAverage, bestAverage = positions;
    } while (NextCombination(positions, static_cast<int32_t>(bandList.size())));
    return true;
  }
};

} // namespace

extern "C" {

void esig_SeparabilityPairArrayWriteHeader(FILE *out, const char *fileName, const Esig_SignatureArray *set,
                                           const Esel_Selection *selection, int32_t bandListCount, int32_t k,
                                           const int32_t *bandList, int32_t measure,
                                           const double *weights) try {
  if (!out || !set) return;
  static constexpr const char *kMeasureNames[] = {"Divergence", "Transformed Divergence",
                                                  "Jefferies-Matusita", "Euclidean Distance"};
  efio_Fprintf(out, "Signature Separability Listing\n\n");
  efio_Fprintf(out, "    File: %s\n\n", fileName ? fileName : "No File");
  efio_Fprintf(out, "    Distance measure: %s\n\n",
               measure >= 0 && measure < 4 ? kMeasureNames[measure] : "");
  efio_Fprintf(out, "    Using bands: ");
  for (int32_t b = 0; bandList && b < bandListCount; ++b)
    efio_Fprintf(out, "%ld ", static_cast<long>(bandList[b] + 1));
  efio_Fprintf(out, "\n\n    Taken %ld at a time\n\n", static_cast<long>(k));
  if (weights)
    efio_Fprintf(out, "    %8s%67s\n\n", "Class", "Normalized Probability");
  else
    efio_Fprintf(out, "    %8s\n\n", "Class");
  for (int32_t s = 0, position = 0; s < set->sigcount; ++s) {
    if (!TakesPart(selection, s)) continue;
    const Esig_Signature *signature = taviron::esig::SignatureAt(set, s);
    const char *name = signature && signature->name ? signature->name : "";
    if (signature && signature->stats) {
      efio_Fprintf(out, "%4ld   %-56s", static_cast<long>(s + 1), name);
      if (weights) efio_Fprintf(out, "%6.4lf", weights[position]);
    } else {
      efio_Fprintf(out, "       %s  (Non-Parametric)", name);
    }
    efio_Fprintf(out, "\n");
    ++position;
  }
  efio_Fprintf(out, "\n\n");
}
TAVIRON_GUARD_QUIET()

void esig_SeparabilityPairArrayWriteData(FILE *out, const Esig_SeparabilityPairArray *pairs, int32_t k,
                                         const int32_t *combination, int32_t titleCode) try {
  if (!out || !pairs || !combination) return;
  efio_Fprintf(out, "\n");
  if (titleCode == ESIG_SEPARABILITY_TITLE_LISTING)
    efio_Fprintf(out, "%50s\n\n", "Separability Listing");
  else if (titleCode == ESIG_SEPARABILITY_TITLE_BEST_MINIMUM)
    efio_Fprintf(out, "%52s\n\n", "Best Minimum Separability");
  else if (titleCode == ESIG_SEPARABILITY_TITLE_BEST_AVERAGE)
    efio_Fprintf(out, "%52s\n\n", "Best Average Separability");
  efio_Fprintf(out, "%8s%12s%7s%16s\n", "Bands", "AVE", "MIN", "Class Pairs:");
  efio_Fprintf(out, "%28s", " ");
  int32_t m = 0;
  for (int32_t s = 0; s < pairs->count && m < pairs->computed; ++s) {
    const Esig_SeparabilityPair *pair = pairs->pairs[s];
    if (pair->first < 0 || pair->second < 0) continue;
    efio_Fprintf(out, "%4d:%2d", pair->first + 1, pair->second + 1);
    if (++m % 7 == 0 && m < pairs->computed) efio_Fprintf(out, "\n%28s", " ");
  }
  efio_Fprintf(out, "\n");
  WriteBandColumns(out, k, combination, 0, 4);
  int32_t position = 4;
  efio_Fprintf(out, "%8ld%7ld ", Rounded(pairs->average), Rounded(pairs->minimum));
  m = 0;
  for (int32_t s = 0; s < pairs->count && m < pairs->computed; ++s) {
    const Esig_SeparabilityPair *pair = pairs->pairs[s];
    if (pair->first < 0 || pair->second < 0) continue;
    efio_Fprintf(out, "%7ld", Rounded(pair->distance));
    if (++m % 7 == 0 && m < pairs->computed) {
      efio_Fprintf(out, "\n");
      WriteBandColumns(out, k, combination, position, position + 3);
      position += 3;
      efio_Fprintf(out, "%19s", " ");
    }
  }
  efio_Fprintf(out, "\n");
  for (int32_t p = position; p < k; ++p) {
    efio_Fprintf(out, "%3ld", static_cast<long>(combination[p] + 1));
    if ((p + 2) % 4 == 0) efio_Fprintf(out, "\n");
  }
  efio_Fprintf(out, "\n\n");
}
TAVIRON_GUARD_QUIET()

int32_t esig_SeparabilityCalculate(FILE *out, const char *fileName, const Esig_SignatureArray *set,
                                   const Esel_Selection *selection, int32_t bandListCount,
                                   const int32_t *bandList, int32_t k, int32_t measure, double scale,
                                   int32_t listAll, int32_t useWeights, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Search search{set, measure, scale, k, {}, {}, {}, {}, {}, {}, {}};
  if (!search.Prepare(selection, bandListCount, bandList, useWeights != 0, __func__, err)) return -1;
  esig_SeparabilityPairArrayWriteHeader(out, fileName, set, search.taking.get(), bandListCount, k, bandList,
                                        measure, search.weights.get());
  const bool ran = search.Run(__func__, err, [&](const std::vector<int32_t> &bands) {
    if (listAll == 1)
      esig_SeparabilityPairArrayWriteData(out, search.pairs.get(), k, bands.data(),
                                          ESIG_SEPARABILITY_TITLE_LISTING);
  });
  if (!ran) return -1;
  std::vector<int32_t> bands;
  for (const auto &[best, title] : {std::pair{&search.bestMinimum, ESIG_SEPARABILITY_TITLE_BEST_MINIMUM},
                                    std::pair{&search.bestAverage, ESIG_SEPARABILITY_TITLE_BEST_AVERAGE}}) {
    if (!search.Calculate(*best, bands, __func__, err)) return -1;
    esig_SeparabilityPairArrayWriteData(out, search.pairs.get(), k, bands.data(), title);
  }
  // A listing that did not reach its file (a full disk) is no listing: the call says so. (Standard
  // output and error go through the print sink, which keeps its own state.)
  lower::CalleeReport inner;
  const bool flushed = !out || efio_Flush(out, &inner) == 0;
  if (!flushed || (out && out != stdout && out != stderr && std::ferror(out))) {
    lower::ReportChained(err, inner, __func__, 4, "Cannot write the separability listing");
    return -1;
  }
  return 0;
}
TAVIRON_GUARD(err, -1)

Esig_SeparabilityPairArray *esig_SeparabilityCalculatePair(void *, const Esig_SignatureArray *set,
                                                           const Esel_Selection *selection,
                                                           int32_t bandListCount, const int32_t *bandList,
                                                           int32_t k, int32_t measure, double scale, int32_t,
                                                           int32_t useWeights, int32_t bestBy,
                                                           Esel_Selection *work, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Search search{set, measure, scale, k, {}, {}, {}, {}, {}, {}, {}};
  if (!search.Prepare(selection, bandListCount, bandList, useWeights != 0, __func__, err) ||
      !search.Run(__func__, err, [](const std::vector<int32_t> &) {}))
    return nullptr;
  std::vector<int32_t> bands;
  if (!search.Calculate(bestBy == 1 ? search.bestMinimum : search.bestAverage, bands, __func__, err))
    return nullptr;
  lower::CalleeReport inner;
  Esig_SeparabilityComboInfo *info = esig_SeparabilityComboInfoCreate(k, &inner);
  if (!info) {
    lower::ReportChained(err, inner, __func__, 3, "Unable to allocate memory for separability");
    return nullptr;
  }
  std::memcpy(info->bands, bands.data(), sizeof(int32_t) * static_cast<std::size_t>(k));
  search.pairs->combination = info;
  for (int32_t s = 0; work && s < set->sigcount; ++s) {
    if (esel_SelectionIsSet(search.taking.get(), s))
      esel_SelectionSet(work, s);
    else
      esel_SelectionClear(work, s);
  }
  return search.pairs.release();
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"
