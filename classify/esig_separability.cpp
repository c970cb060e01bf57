// Separability of signatures: band-reduced parameters, the four pair measures and the pairs of
// one band combination.
#include <cmath>
#include <cstring>

#include "egda_pixel.h"
#include "emsc.h"
#include "esig.h"
#include "esig_internal.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

constexpr double kNoMinimum = 999999999.9;
constexpr const char *kNoMemory = "Unable to allocate memory for separability";

double &M(const Egda_BaseData *m, int32_t r, int32_t c) { return lower::At<double>(*m, r, c); }

int32_t Order(const Egda_BaseData *m) { return m->rows; }

// The signatures taking part: the selected ones, or all when the selection is null or empty.
bool TakesPart(const Esel_Selection *selection, int32_t index) {
  return !selection || esel_SelectionCount(selection) == 0 || esel_SelectionIsSet(selection, index);
}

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
  double trace = 0;  // tr[(S1 - S2)(S2^-1 - S1^-1)]
  for (int32_t a = 0; a < k; ++a)
    for (int32_t b = 0; b < k; ++b)
      trace += (M(t->covariance1, a, b) - M(t->covariance2, a, b)) * (M(t->inverse2, b, a) - M(t->inverse1, b, a));
  return 0.5 * trace + 0.5 * (QuadraticForm(t, t->inverse1) + QuadraticForm(t, t->inverse2));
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
} TAVIRON_GUARD(err, nullptr)

void esig_SeparabilityComboInfoFree(Esig_SeparabilityComboInfo *info) try {
  if (!info) return;
  emsc_HeapFree(info->bands);
  emsc_HeapFree(info);
} TAVIRON_GUARD_QUIET()

Esig_SeparabilityTemp *esig_SeparabilityTempCreate(int32_t k, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *temp = k > 0 ? lower::HeapNew<Esig_SeparabilityTemp>() : nullptr;
  if (!temp) {
    lower::Report(err, __func__, 1, "%s", kNoMemory);
    return nullptr;
  }
  struct Shape {
    Egda_BaseData *Esig_SeparabilityTemp::*member;
    bool rows, columns;  // k rows / k columns, else 1
  };
  using T = Esig_SeparabilityTemp;
  static constexpr Shape kShapes[] = {{&T::covariance1, 1, 1}, {&T::inverse1, 1, 1}, {&T::covariance2, 1, 1},
                                      {&T::inverse2, 1, 1},    {&T::mean1, 1, 0},    {&T::mean2, 1, 0},
                                      {&T::work1, 1, 1},       {&T::work2, 1, 1},    {&T::work3, 1, 1},
                                      {&T::column1, 1, 0},     {&T::column2, 1, 0},  {&T::row1, 0, 1},
                                      {&T::row2, 0, 1},        {&T::scalar, 0, 0}};
  for (const Shape &s : kShapes) {
    temp->*s.member = egda_BaseDataCreate(s.rows ? k : 1, s.columns ? k : 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    if (!(temp->*s.member)) {
      esig_SeparabilityTempFree(temp);
      lower::Report(err, __func__, 1, "%s.", kNoMemory);
      return nullptr;
    }
  }
  return temp;
} TAVIRON_GUARD(err, nullptr)

void esig_SeparabilityTempFree(Esig_SeparabilityTemp *temp) try {
  if (!temp) return;
  for (Egda_BaseData *m : {temp->covariance1, temp->inverse1, temp->covariance2, temp->inverse2, temp->mean1,
                           temp->mean2, temp->work1, temp->work2, temp->work3, temp->column1, temp->column2,
                           temp->row1, temp->row2, temp->scalar})
    egda_BaseDataDelete(m, nullptr);
  emsc_HeapFree(temp);
} TAVIRON_GUARD_QUIET()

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
} TAVIRON_GUARD(err, nullptr)

void esig_SeparabilityPairArrayFree(Esig_SeparabilityPairArray *pairs) try {
  if (!pairs) return;
  if (pairs->pairs)
    for (int32_t i = 0; i < pairs->count; ++i) emsc_HeapFree(pairs->pairs[i]);
  emsc_HeapFree(pairs->pairs);
  esig_SeparabilityComboInfoFree(pairs->combination);
  emsc_HeapFree(pairs);
} TAVIRON_GUARD_QUIET()

int32_t esig_SeparabilityComboCount(int32_t n, int32_t k, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (n <= 0 || n < k || k < 0) {
    lower::Report(err, "esig_SeparabilityCombinationCount", 1,
                  "Invalid inputs to esig_SeparabilityCombinationCount");
    return 0;
  }
  int64_t c = 1;
  for (int64_t i = 1, m = n; i <= k; ++i, --m) c = c * m / i;
  return static_cast<int32_t>(c);
} TAVIRON_GUARD(err, 0)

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
    lower::Owned<Egda_BaseData, egda_BaseDataDelete> made(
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
} TAVIRON_GUARD(err, -1)

double *esig_SeparabilityGetWeights(const Esig_SignatureArray *set, const Esel_Selection *selection,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) {
    lower::Report(err, __func__, 1, "Invalid signature set");
    return nullptr;
  }
  auto *weights = static_cast<double *>(emsc_HeapMalloc(sizeof(double) * (set->sigcount ? set->sigcount : 1)));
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
} TAVIRON_GUARD(err, nullptr)

double esig_SeparabilityCalculatePair_Div(Esig_SeparabilityTemp *temp, double) try {
  return temp ? Divergence(temp) : NAN;
} TAVIRON_GUARD_QUIET(NAN)

double esig_SeparabilityCalculatePair_DivT(Esig_SeparabilityTemp *temp, double scale) try {
  return temp ? scale * 2 * (1 - std::exp(-Divergence(temp) / 8)) : NAN;
} TAVIRON_GUARD_QUIET(NAN)

double esig_SeparabilityCalculatePair_JM(Esig_SeparabilityTemp *temp, double scale) try {
  if (!temp) return NAN;
  const int32_t k = Order(temp->covariance1);
  for (int32_t a = 0; a < k; ++a)
    for (int32_t c = 0; c < k; ++c) M(temp->work1, a, c) = (M(temp->covariance1, a, c) + M(temp->covariance2, a, c)) / 2;
  // A mean covariance that cannot be inverted leaves the pair unmeasured.
  lower::CalleeReport ignored;
  if (!esig_CovarianceMatrixInvert(temp->work1, temp->work3, &ignored)) return NAN;
  const double alpha = QuadraticForm(temp, temp->work3) / 8 +
                       0.5 * (esig_CovarianceLogDeterminant(temp->work1, nullptr) -
                              0.5 * (esig_CovarianceLogDeterminant(temp->covariance1, nullptr) +
                                     esig_CovarianceLogDeterminant(temp->covariance2, nullptr)));
  return scale * std::sqrt(2 * (1 - std::exp(-alpha)));
} TAVIRON_GUARD_QUIET(NAN)

double esig_SeparabilityCalculatePair_Euclid(Esig_SeparabilityTemp *temp, double) try {
  if (!temp) return NAN;
  double sum = 0;
  for (int32_t a = 0; a < Order(temp->mean1); ++a) sum += std::pow(M(temp->mean1, a, 0) - M(temp->mean2, a, 0), 2);
  return std::sqrt(sum);
} TAVIRON_GUARD_QUIET(NAN)

Esig_SeparabilityPairArray *esig_SeparabilityPairArrayCalculate(Esig_SeparabilityTemp *temp,
                                                                Esig_SeparabilityPairArray *pairs,
                                                                const Esig_SignatureArray *set,
                                                                const Esel_Selection *selection, int32_t k,
                                                                const int32_t *combination, int32_t measure,
                                                                double scale, const double *weights,
                                                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!temp || !set || !combination || k < 1 || Order(temp->covariance1) != k) {
    lower::Report(err, __func__, 1, "Invalid bands specification");
    return nullptr;
  }
  using Measure = double (*)(Esig_SeparabilityTemp *, double);
  static constexpr Measure kMeasures[] = {esig_SeparabilityCalculatePair_Div, esig_SeparabilityCalculatePair_DivT,
                                          esig_SeparabilityCalculatePair_JM, esig_SeparabilityCalculatePair_Euclid};
  const Measure distanceOf = measure >= 0 && measure < 4 ? kMeasures[measure] : nullptr;
  int32_t n = 0;
  for (int32_t s = 0; s < set->sigcount; ++s) n += TakesPart(selection, s);
  const int32_t count = n * (n - 1) / 2;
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
  double sum = 0, weightedSum = 0;
  int32_t slot = 0;
  for (int32_t i = 0, pi = 0; i < set->sigcount; ++i) {
    if (!TakesPart(selection, i)) continue;
    const Esig_Signature *first = taviron::esig::SignatureAt(set, i);
    const int32_t positionI = pi++;
    if (!first || !first->stats ||
        esig_SignatureReduceParameters(first, k, combination, temp->covariance1, temp->inverse1, temp->mean1, nullptr))
      continue;
    for (int32_t j = i + 1, pj = positionI + 1; j < set->sigcount && slot < count; ++j) {
      if (!TakesPart(selection, j)) continue;
      const int32_t positionJ = pj++;
      const Esig_Signature *second = taviron::esig::SignatureAt(set, j);
      Esig_SeparabilityPair *pair = pairs->pairs[slot++];
      pair->first = i;
      pair->second = -1;
      pair->distance = 0;
      if (!second || !second->stats ||
          esig_SignatureReduceParameters(second, k, combination, temp->covariance2, temp->inverse2, temp->mean2,
                                         nullptr) || !distanceOf)
        continue;
      const double distance = distanceOf(temp, scale);
      if (std::isnan(distance)) continue;
      pair->second = j;
      pair->distance = distance;
      const double w = weights ? weights[positionI] * weights[positionJ] : 1;
      sum += distance;
      weightedSum += w * distance;
      if (w * distance < pairs->weightedMinimum) {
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
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
