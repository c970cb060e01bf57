// The precasts: a signature set turned into the flat per-class arrays the decision rules read.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ecls.h"
#include "ecls_internal.h"
#include "efga.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using taviron::ecls::SignatureAt;

namespace {

int32_t ClassCount(const Esig_SignatureArray *set) { return set && set->sigcount > 0 ? set->sigcount : 0; }

// Statistics and an inverse covariance (f64) that covers the set's bands: a smaller or other
// matrix would be read past, and counts as none.
bool HasCovariance(const Esig_Signature *s, int32_t bands) {
  const Egda_BaseData *inverse = s && s->stats ? s->inverseCovariance : nullptr;
  return inverse && inverse->pixelType == EGDA_TYPE_F64 && inverse->rows >= bands && inverse->columns >= bands;
}

void FreeEntries(double **array, int32_t count) {
  if (!array) return;
  for (int32_t i = 0; i < count; ++i) emsc_HeapFree(array[i]);
  emsc_HeapFree(array);
}

// A new array of N entries, entry c made by make(signature c, band count).
template <class T, class Make> T *PerClass(const Esig_SignatureArray *set, Make make) {
  const int32_t n = ClassCount(set);
  T *array = lower::HeapNewArray<T>(n);
  if (!array) return nullptr;
  for (int32_t c = 0; c < n; ++c) array[c] = make(SignatureAt(set, c), set->bandcount);
  return array;
}

// A new array of N pointers, entry c a block of count(band count) doubles filled by
// fill(signature c, band count, block) for the signatures that take one (`takes`), null for the
// others. Null when memory runs out: a missing block would read as a class without one.
template <class Takes, class Count, class Fill>
double **BlockPerClass(const Esig_SignatureArray *set, Takes takes, Count count, Fill fill) {
  bool complete = true;
  double **array = PerClass<double *>(set, [&](const Esig_Signature *s, int32_t bands) -> double * {
    if (!complete || !takes(s)) return nullptr;
    double *block = lower::HeapNewArray<double>(count(bands));
    if (!block) {
      complete = false;
      return nullptr;
    }
    fill(s, bands, block);
    return block;
  });
  if (array && !complete) {
    FreeEntries(array, ClassCount(set));
    return nullptr;
  }
  return array;
}

int64_t Triangle(int32_t bands) { return static_cast<int64_t>(bands) * (bands + 1) / 2; }

// Limits whose columns hold the B use flags, lows and highs one after the other.
bool HasLimits(const Esig_Signature *s, int32_t bands) {
  const Egda_BaseData *m = s ? s->limits : nullptr;
  return m && m->origin && m->pixelType == EGDA_TYPE_F64 && m->elementSize == 8 && lower::IsColumnMajor(*m) &&
         m->rows >= bands && m->columns >= 3;
}

// N pointers to column `column` of every signature's limits (B consecutive doubles); null with a
// report when a signature has none (limits are optional: a signature file may store none).
double **LimitColumns(const Esig_SignatureArray *set, int32_t column, const char *reporter,
                      Eerr_ErrorReport **err) {
  for (int32_t c = 0; c < ClassCount(set); ++c)
    if (!HasLimits(SignatureAt(set, c), set->bandcount)) {
      lower::Report(err, reporter, 1, "Signature %d has no limits of its %d bands", c + 1, set->bandcount);
      return nullptr;
    }
  return PerClass<double *>(
      set, [column](const Esig_Signature *s, int32_t) { return &lower::At<double>(*s->limits, 0, column); });
}

} // namespace

extern "C" {

double **ecls_MeansPreCast(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return BlockPerClass(
      set, [](const Esig_Signature *s) { return s && s->stats; }, [](int32_t bands) { return int64_t{bands}; },
      [](const Esig_Signature *s, int32_t bands, double *means) {
        for (int32_t b = 0; b < bands && b < s->stats->count; ++b) means[b] = s->stats->bands[b].statistics.mean;
      });
}
TAVIRON_GUARD(err, nullptr)

double *ecls_CalculateClassConstants(Esig_SignatureArray *set, int32_t useProbabilities,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (useProbabilities && set) {
    lower::CalleeReport ignored;
    esig_ProbabilityNormalize(set, &ignored);
  }
  // Every class with an inverse covariance keeps its log-determinant and prior, also when the
  // determinant is 1 or less (data scaled to 0..1): dropping them would favour such classes.
  return PerClass<double>(set, [useProbabilities](const Esig_Signature *s, int32_t bands) {
    if (!HasCovariance(s, bands)) return 0.0;
    const double logDeterminant = esig_CovarianceLogDeterminant(s->stats->covariance, nullptr);
    if (!std::isfinite(logDeterminant)) return 0.0;
    return useProbabilities ? logDeterminant - 2.0 * std::log(s->probability) : logDeterminant;
  });
}
TAVIRON_GUARD(err, nullptr)

double **ecls_InverseCovariancePrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t bands = set ? set->bandcount : 0;
  const auto takes = [bands](const Esig_Signature *s) { return HasCovariance(s, bands); };
  return BlockPerClass(set, takes, Triangle, [](const Esig_Signature *s, int32_t bands, double *out) {
    for (int32_t i = 0; i < bands; ++i)
      for (int32_t j = 0; j <= i; ++j) {
        const double v = lower::At<double>(*s->inverseCovariance, i, j);
        *out++ = i == j ? v / 2.0 : v;
      }
  });
}
TAVIRON_GUARD(err, nullptr)

double **ecls_InverseCovarianceDecompose(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t bands = set ? set->bandcount : 0;
  if (bands < 1)
    return PerClass<double *>(set, [](const Esig_Signature *, int32_t) -> double * { return nullptr; });
  lower::MatrixPtr work(
      egda_BaseDataCreate(bands, bands, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
  lower::MatrixPtr symmetric(
      work ? egda_BaseDataCreate(bands, bands, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr) : nullptr);
  if (!symmetric) return nullptr;
  int32_t failed = 0;
  // A class without a factor is left out by the rules that need one. The inverse of a covariance
  // is symmetric, but as computed its two halves differ in their last bits, by more than the
  // factorisation allows once the covariance is ill conditioned (a condition of ten million, say):
  // such an inverse is factored as the mean of both halves. One that factors as it is keeps its
  // own factor, to the last bit.
  const auto factored = [&](const Esig_Signature *s) {
    if (!HasCovariance(s, bands)) return false;
    lower::CalleeReport inner;
    if (efga_MatrixCholeskyDecomposition(s->inverseCovariance, work.get(), &inner) && !inner) return true;
    inner.Drop();
    for (int32_t i = 0; i < bands; ++i)
      for (int32_t j = 0; j < bands; ++j)
        lower::At<double>(*symmetric, i, j) =
            (lower::At<double>(*s->inverseCovariance, i, j) + lower::At<double>(*s->inverseCovariance, j, i)) / 2;
    if (efga_MatrixCholeskyDecomposition(symmetric.get(), work.get(), &inner) && !inner) return true;
    ++failed;
    return false;
  };
  double **factors = BlockPerClass(set, factored, Triangle, [&](const Esig_Signature *, int32_t, double *out) {
    for (int32_t r = bands - 1; r >= 0; --r)
      for (int32_t j = r; j < bands; ++j) *out++ = lower::At<double>(*work, r, j);
  });
  if (failed && factors) {
    int32_t firstFailed = -1;
    for (int32_t c = 0; c < set->sigcount; ++c)
      if (HasCovariance(SignatureAt(set, c), bands) && !factors[c]) {
        firstFailed = c;
        break;
      }
    if (err)
      *err = eerr_CreateErrorReport(
          __func__, 1, EERR_WARNING, *err,
          "%d class(es) without a Cholesky factor of the inverse covariance, first %d", failed, firstFailed);
  }
  return factors;
}
TAVIRON_GUARD(err, nullptr)

double **ecls_UseflagPrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return LimitColumns(set, 0, __func__, err);
}
TAVIRON_GUARD(err, nullptr)

double **ecls_LolimPrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return LimitColumns(set, 1, __func__, err);
}
TAVIRON_GUARD(err, nullptr)

double **ecls_HilimPrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return LimitColumns(set, 2, __func__, err);
}
TAVIRON_GUARD(err, nullptr)

Ecls_ClassValues *ecls_ValuesPreCast(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int32_t n = ClassCount(set);
  int32_t max = 0;
  for (int32_t c = 0; c < n; ++c) max = std::max(max, SignatureAt(set, c)->value);
  lower::Owned<Ecls_ClassValues, ecls_ClassValuesDelete> table(lower::HeapNew<Ecls_ClassValues>());
  // The index runs to the largest class value: a value near the 32-bit limit asks for more than a
  // block holds, and the caller learns why there is no table.
  if (!table || !(table->values = lower::HeapNewArray<int32_t>(n)) ||
      !(table->indexOfValue = lower::HeapNewArray<int32_t>(int64_t{max} + 1))) {
    lower::Report(err, __func__, 1, "No class-value table of %d classes indexed up to class value %d", n, max);
    return nullptr;
  }
  table->indexCount = max + 1;
  // Values no signature carries index no class.
  for (int32_t v = 0; v <= max; ++v) table->indexOfValue[v] = -1;
  for (int32_t c = 0; c < n; ++c) {
    const int32_t value = SignatureAt(set, c)->value;
    table->values[c] = value;
    if (value >= 0) table->indexOfValue[value] = c;
  }
  return table.release();
}
TAVIRON_GUARD(err, nullptr)

void ecls_ClassValuesDelete(Ecls_ClassValues *values) try {
  if (!values) return;
  emsc_HeapFree(values->values);
  emsc_HeapFree(values->indexOfValue);
  emsc_HeapFree(values);
}
TAVIRON_GUARD_QUIET_VOID

void ecls_MeansDelete(double **array, int32_t count) try { FreeEntries(array, count); }
TAVIRON_GUARD_QUIET_VOID

void ecls_InverseCovarianceDelete(double **array, int32_t count) try { FreeEntries(array, count); }
TAVIRON_GUARD_QUIET_VOID

double *ecls_FindNearestDistances(double *output, double *const *means, int32_t classCount, int32_t bandCount,
                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (classCount < 0) return nullptr;
  double *nearest = output ? output : lower::HeapNewArray<double>(classCount);
  if (!nearest) return nullptr;
  for (int32_t c = 0; c < classCount; ++c) {
    nearest[c] = 0.0;
    if (!means || !means[c]) continue;
    double minimum = DBL_MAX;
    bool found = false;
    for (int32_t j = 0; j < classCount; ++j) {
      if (j == c || !means[j]) continue;
      found = true;
      double d = 0.0;
      for (int32_t b = 0; b < bandCount && d < minimum; ++b) {
        const double delta = means[c][b] - means[j][b];
        d += delta * delta;
      }
      minimum = std::min(minimum, d);
    }
    nearest[c] = found ? 0.25 * minimum : 0.0;
  }
  return nearest;
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"
