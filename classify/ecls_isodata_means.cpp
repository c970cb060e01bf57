// What an ISODATA run starts from: the cluster means spread along the diagonal of the band space
// or its first principal axis, the clusters' class values, and the zeroed sums and counts.
#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "ecls.h"
#include "efga.h"
#include "efio.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "emet.h"
#include "emsc.h"
#include "esig_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

// N arrays of B doubles, zero-filled; null when memory runs out (nothing left behind), also at
// once for arrays that the machine's memory cannot hold all together.
double **NewArrays(int32_t n, int32_t b) {
  // The size is reckoned in double because n * b could overflow 32 bits before the check saw it.
  // Each array costs its doubles plus one pointer in the outer block.
  if (n < 1 || b < 0 ||
      !taviron::esig::FitsInMemory(double(n) * (double(sizeof(double *)) + double(b) * double(sizeof(double)))))
    return nullptr;
  double **arrays = lower::HeapNewArray<double *>(n);
  if (!arrays) return nullptr;
  for (int32_t k = 0; k < n; ++k)
    if (!(arrays[k] = lower::HeapNewArray<double>(b))) {
      // Entries 0 to k - 1 exist at this point, so k is the count to free; the outer block goes
      // with them.
      ecls_MeansDelete(arrays, k);
      return nullptr;
    }
  return arrays;
}

// Owns N arrays until they are handed out.
class Arrays {
public:
  Arrays(int32_t n, int32_t b) : n_(n), arrays_(NewArrays(n, b)) {}
  // After Release the pointer is null and ecls_MeansDelete returns at once, so this frees only
  // arrays that were never handed out.
  ~Arrays() { ecls_MeansDelete(arrays_, n_); }
  // A copy would hold the same pointers, and both destructors would free them.
  Arrays(const Arrays &) = delete;
  Arrays &operator=(const Arrays &) = delete;
  // Test this before using operator[], which does not check for a failed allocation.
  explicit operator bool() const { return arrays_ != nullptr; }
  double *operator[](int32_t k) const { return arrays_[k]; }
  // The caller becomes the owner and must free the arrays with the same n, since the count is not
  // stored with them.
  double **Release() { return std::exchange(arrays_, nullptr); }

private:
  int32_t n_;
  double **arrays_;
};

// The position of cluster k of n on the axis from -spread to +spread; a single cluster sits at 0.
double Offset(int32_t k, int32_t n, double spread) {
  // Also keeps n - 1 from being a zero divisor below.
  if (n <= 1) return 0.0;
  // For n = 5 and spread = 2 the clusters 0 to 4 land on -2, -1, 0, 1 and 2. When 2 * spread
  // overflows, cluster 0 gives infinity times 0, which is not a number; the isfinite test catches
  // that as well as the infinities of the other clusters.
  const double offset = 2.0 * spread * k / (n - 1) - spread;
  // A spread whose double overflows: the same place, reckoned without the overflow.
  return std::isfinite(offset) ? offset : spread * (2.0 * k / (n - 1) - 1.0);
}

// The area under the standard normal density between 0 and z for z = 3.0, 2.9, ..., 0.1.
constexpr double kNormalArea[30] = {0.49865, 0.49813, 0.49744, 0.49653, 0.49534, 0.49379, 0.49180, 0.48928,
                                   0.48610, 0.48214, 0.47725, 0.47128, 0.46407, 0.45543, 0.44520, 0.43319,
                                   0.41924, 0.40320, 0.38493, 0.36433, 0.34134, 0.31594, 0.28814, 0.25804,
                                   0.22575, 0.19146, 0.15542, 0.11791, 0.07926, 0.03983};

// The largest tabulated z beyond which more than 1/N of a normal distribution lies, at least 0.05.
double SpreadFromTable(int32_t n) {
  // The table holds areas from 0 to z, so a tail of 1/n beyond z corresponds to an area of 0.5 -
  // 1/n. For n = 10, q is 0.4.
  const double q = 0.5 - 1.0 / n;
  // The areas fall as step grows, so the first one below q belongs to the largest z that
  // qualifies. For q = 0.4 that is 0.38493 at step 18, giving z = 3.0 - 1.8 = 1.2. For n = 1000, q
  // = 0.499 exceeds the whole table and the spread stays at 3.0.
  int32_t step = 0;
  while (step < 30 && !(kNormalArea[step] < q)) ++step;
  const double spread = 3.0 - 0.1 * step;
  // For n = 1 or 2, q is not above 0, no area lies below it and step reaches 30. That leaves a
  // spread of about 0, which would put both of two clusters on the mean; the floor keeps them
  // apart.
  return spread <= 0.05 ? 0.05 : spread;
}

// Opens the bands (code 1 of the reporter when that fails).
lower::LayerStackPtr OpenBands(const Estr_StringList *names, Eint_InitToolkitData *init, const char *reporter,
                               Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::LayerStackPtr stack(eimg_LayerStackOpen(names, init, &inner, 0));
  if (!stack) lower::ReportChained(err, inner, reporter, 1, "Error reported from eimg_LayerStackOpen");
  return stack;
}

void StartMeter(Emet_MeterInfo *meter, const char *task) {
  // The meter calls get no error report here, so a meter failure goes unnoticed and does not stop
  // the statistics. ecls_StartMeansForIsodata instead treats such failures as errors.
  emet_MeterInfoChangeTaskName(meter, task, nullptr);
  emet_MeterInfoSet(meter, 0.0, 100.0, nullptr);
  emet_MeterInfoPrint(meter, 0.0, nullptr);
}

// Mode 1: the clusters on the first principal axis through the mean, spread over +-L standard
// deviations along it; means[k][b] is row b, column k of the shifted product.
bool PrincipalAxisMeans(const Esta_AllStatsStack &stats, int32_t n, double spread, const Arrays &means,
                        const char *reporter, Eerr_ErrorReport **err) {
  const int32_t b = stats.count;
  lower::CalleeReport inner;
  // Codes 7 to 11 carry on from the caller's 2 to 6 under the caller's reporter name, so they must
  // stay distinct from the codes used there.
  const auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, reporter, code, "%s", message);
    return false;
  };
  // Each matrix is created only if the one before it exists. A null row therefore stands for a
  // failure of any of the five, and the single test below covers them all under code 7.
  lower::MatrixPtr values(egda_BaseDataCreate(b, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  lower::MatrixPtr vectors(values ? egda_BaseDataCreate(b, b, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                                  : nullptr);
  lower::MatrixPtr center(vectors ? egda_BaseDataCreate(b, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                                  : nullptr);
  lower::MatrixPtr steps(center ? egda_BaseDataCreate(n, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                                : nullptr);
  lower::MatrixPtr row(steps ? egda_BaseDataCreate(1, b, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                             : nullptr);
  if (!row || efga_MatrixEigensystem(stats.covariance, values.get(), vectors.get(), nullptr, nullptr, &inner) != 0)
    return fail(7, "Error reported from efga_MatrixEigensystem");
  // For orthonormal eigenvectors held in columns the inverse equals the transpose, so its row 0 is
  // the first eigenvector. That row is paired with eigenvalue 0 below, and the two indexes must
  // stay in step.
  lower::MatrixPtr inverse(egda_MatrixInvert(vectors.get(), nullptr, &inner));
  if (!inverse) return fail(8, "Error reported from efga_MatrixInvert. Unable to invert eigenvectors");
  // A covariance that is not quite positive gives a tiny negative first eigenvalue: no spread.
  const double deviation = std::sqrt(std::max(lower::At<double>(*values, 0, 0), 0.0));
  for (int32_t k = 0; k < n; ++k) lower::At<double>(*steps, k, 0) = Offset(k, n, spread) * deviation;
  for (int32_t j = 0; j < b; ++j) {
    lower::At<double>(*row, 0, j) = lower::At<double>(*inverse, 0, j);
    lower::At<double>(*center, j, 0) = stats.bands[j].statistics.mean;
  }
  // An n x 1 column times a 1 x b row gives n x b: row k is the displacement of cluster k from the
  // mean. A step of 12 along an axis whose component in some band is 0.6 moves the cluster by 7.2
  // in that band.
  lower::MatrixPtr product(efga_MatrixMultiply(steps.get(), row.get(), nullptr, &inner));
  if (!product) return fail(9, "Error reported from efga_MatrixMultiply");
  // Transposing to b x n puts the bands in rows, matching center, which has one row per band. The
  // shift then writes its result over its own input.
  lower::MatrixPtr transposed(efga_MatrixTranspose(product.get(), nullptr, &inner));
  if (!transposed) return fail(10, "Error reported from efga_MatrixTranspose");
  if (!efga_MatrixShift(transposed.get(), center.get(), transposed.get(), &inner))
    return fail(11, "Error reported from efga_MatrixShift");
  for (int32_t k = 0; k < n; ++k)
    for (int32_t j = 0; j < b; ++j) means[k][j] = lower::At<double>(*transposed, j, k);
  return true;
}

} // namespace

extern "C" {

// Builds two tables that invert each other: cluster c has class value c + 1, and indexOfValue
// leads back from the value to c. For n = 3, values is 1, 2, 3 and indexOfValue is -1, 0, 1, 2.
Ecls_ClassValues *ecls_InitValuesForIsodata(int32_t n, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "ecls_InitValuesForIsodata";
  lower::Clear(err);
  if (n < 1) {
    lower::Report(err, kReporter, 1, "The number of clusters (%d) is below 1", n);
    return nullptr;
  }
  lower::Owned<Ecls_ClassValues, ecls_ClassValuesDelete> table(lower::HeapNew<Ecls_ClassValues>());
  if (!table || !(table->values = lower::HeapNewArray<int32_t>(n)) ||
      !(table->indexOfValue = lower::HeapNewArray<int32_t>(int64_t{n} + 1))) {
    lower::Report(err, kReporter, 2, "Unable to allocate the class values of %d clusters", n);
    return nullptr;
  }
  table->indexCount = n + 1;
  // Value 0 belongs to no cluster; -1 marks that, as it does in ecls_ValuesPreCast.
  table->indexOfValue[0] = -1;
  for (int32_t c = 0; c < n; ++c) {
    table->values[c] = c + 1;
    table->indexOfValue[c + 1] = c;
  }
  return table.release();
} TAVIRON_GUARD(err, nullptr)

double **ecls_InitSumsForIsodata(int32_t n, int32_t bands, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "ecls_InitSumsForIsodata";
  lower::Clear(err);
  if (n < 1 || bands < 0) {
    lower::Report(err, kReporter, 1, "The number of clusters (%d) is below 1 or of bands (%d) below 0", n, bands);
    return nullptr;
  }
  // Null covers both a failed allocation and a size refused beforehand, so code 2 stands for
  // either.
  double **sums = NewArrays(n, bands);
  if (!sums) lower::Report(err, kReporter, 2, "Unable to allocate the sums of %d clusters of %d bands", n, bands);
  return sums;
} TAVIRON_GUARD(err, nullptr)

double *ecls_InitClassCounts(int32_t n) try {
  // There is no report to fill, so a caller cannot tell an invalid n from a lack of memory: both
  // give null.
  return n < 1 ? nullptr : lower::HeapNewArray<double>(n);
} TAVIRON_GUARD_QUIET(nullptr)

void ecls_MeansForIsodataDelete(double **means, int32_t n) try { ecls_MeansDelete(means, n); }
TAVIRON_GUARD_QUIET_VOID

void ecls_PrintMeansForIsodata(double **means, int32_t n, int32_t bands) try {
  if (!means) return;
  for (int32_t k = 0; k < n; ++k) {
    efio_Printf("Class %ld", static_cast<long>(k + 1));
    // A null entry prints its class number with no means after it. Testing it in the loop
    // condition keeps the line break that follows.
    for (int32_t b = 0; means[k] && b < bands; ++b) efio_Printf("%12.2lf", means[k][b]);
    efio_Printf("\n");
  }
  efio_Printf("\n");
  efio_Flush(stdout, nullptr);
} TAVIRON_GUARD_QUIET_VOID

double **ecls_StartMeansForIsodata(const Estr_StringList *names, Eaoi_AreaOfInterest *aoi, int32_t n,
                                   void *meter, Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "ecls_StartMeansForIsodata";
  lower::Clear(err);
  if (n < 1) {
    lower::Report(err, kReporter, 9, "Invalid number of clusters %d", n);
    return nullptr;
  }
  lower::LayerStackPtr stack = OpenBands(names, init, kReporter, err);
  if (!stack) return nullptr;
  lower::CalleeReport inner;
  const int32_t bands = stack->count;
  std::vector<double> mean(static_cast<std::size_t>(bands)), deviation(mean.size());
  // With an area of interest the statistics are computed now, under the meter. Without one, those
  // stored with each layer are read and the meter is not used.
  if (aoi) {
    auto *m = static_cast<Emet_MeterInfo *>(meter);
    if (eimg_LayerStackChangeOptions(stack.get(), &inner, EIMG_OPTION_AOI, aoi, EIMG_OPTION_METER, m, 0) != 0) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reported from eimg_LayerStackChangeOptions");
      return nullptr;
    }
    // The comma discards the call's result: success is judged by whether inner holds a report. The
    // next two meter calls work the same way.
    if (emet_MeterInfoChangeTaskName(m, "Computing AOI Statistics", &inner), inner) {
      lower::ReportChained(err, inner, kReporter, 3, "Error reported from emet_MeterInfoChangeTaskName");
      return nullptr;
    }
    if (emet_MeterInfoSet(m, 0.0, 100.0, &inner), inner) {
      lower::ReportChained(err, inner, kReporter, 4, "Error reported by function emet_MeterInfoSet");
      return nullptr;
    }
    if (emet_MeterInfoPrint(m, 0.0, &inner), inner) {
      lower::ReportChained(err, inner, kReporter, 5, "Error reported by function emet_MeterInfoPrint");
      return nullptr;
    }
    lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> stats(
        eimg_LayerStackComputeAllStatsStack(stack.get(), &inner));
    if (!stats) {
      lower::ReportChained(err, inner, kReporter, 6, "Error reported from eimg_LayerStackComputeAllStatsStack");
      return nullptr;
    }
    for (int32_t b = 0; b < bands; ++b) {
      mean[b] = stats->bands[b].statistics.mean;
      deviation[b] = stats->bands[b].statistics.stddev;
    }
  } else {
    for (int32_t b = 0; b < bands; ++b) {
      lower::Owned<Esta_Statistics, esta_StatisticsDelete> stored(eimg_StatisticsRead(stack->layers[b], nullptr, &inner));
      if (!stored) {
        // The callee's own report is discarded, so the caller sees only the message below, not a
        // chain.
        inner.Drop();
        lower::Report(err, kReporter, 7, "Error reported by function eimg_StatisticsRead");
        return nullptr;
      }
      mean[b] = stored->mean;
      deviation[b] = stored->stddev;
    }
  }
  // Released and closed by hand so that a failure to close can be reported; leaving it to the
  // pointer's destructor would hide it. The means and deviations were copied out before this, so
  // nothing below needs the stack.
  eimg_LayerStackClose(stack.release(), &inner);
  if (inner) {
    inner.Drop();
    lower::Report(err, kReporter, 8, "Error reported by function eimg_LayerStackClose");
    return nullptr;
  }
  Arrays means(n, bands);
  // Thrown rather than reported on the spot, so that it takes the same way out as a failed
  // allocation of the vectors above.
  if (!means) throw std::bad_alloc();
  // A spread of 1 runs from one standard deviation below the mean to one above in every band. With
  // mean 100, deviation 20 and n = 3 the means are 80, 100 and 120. They are not held to the
  // band's range here, unlike in ecls_IsodataMeansFromStats.
  for (int32_t k = 0; k < n; ++k)
    for (int32_t b = 0; b < bands; ++b) means[k][b] = mean[b] + deviation[b] * Offset(k, n, 1.0);
  return means.Release();
} TAVIRON_GUARD(err, nullptr)

double **ecls_IsodataMeansFromStats(const Estr_StringList *names, Eaoi_AreaOfInterest *aoi, int32_t xSkip,
                                    int32_t ySkip, int32_t n, int32_t mode, double multiplier, void *meter,
                                    Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "ecls_IsodataMeansFromStats";
  lower::Clear(err);
  if (n < 1 || (mode != ECLS_ISODATA_DIAGONAL && mode != ECLS_ISODATA_PRINCIPAL_AXIS)) {
    lower::Report(err, kReporter, 12, "Invalid number of clusters %d or mode %d", n, mode);
    return nullptr;
  }
  // Only positive infinity is refused. Zero, a negative number or NaN passes, and further down
  // selects the spread from the table.
  if (multiplier > 0.0 && !std::isfinite(multiplier)) {
    lower::Report(err, kReporter, 13, "Invalid multiplier %g", multiplier);
    return nullptr;
  }
  lower::LayerStackPtr stack = OpenBands(names, init, kReporter, err);
  if (!stack) return nullptr;
  lower::CalleeReport inner;
  {
    // A separate report keeps a logging failure out of inner, which is tested by itself further
    // down and would then look like a failed call.
    lower::CalleeReport ignored;
    lower::LogMessage(0, &ignored, aoi ? "Computing statistics (using AOI with skip factors: %ld, %ld)"
                                       : "Computing statistics (using entire file with skip factors: %ld, %ld)",
                      static_cast<long>(xSkip), static_cast<long>(ySkip));
  }
  auto *m = static_cast<Emet_MeterInfo *>(meter);
  if (eimg_LayerStackChangeOptions(stack.get(), &inner, EIMG_OPTION_AOI, aoi, EIMG_OPTION_SKIP_FACTORS, xSkip,
                                   ySkip, EIMG_OPTION_METER, m, 0) != 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported from eimg_LayerStackChangeOptions");
    return nullptr;
  }
  if (mode == ECLS_ISODATA_PRINCIPAL_AXIS && eimg_LayerStackChangeOptions(stack.get(), &inner, EIMG_OPTION_FLAG_11, 0) != 0) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported from eimg_LayerStackChangeOptions");
    return nullptr;
  }
  // The statistics leave out each layer's excluded values, or 0 when it excludes nothing.
  for (int32_t b = 0; b < stack->count; ++b) {
    // A null result is ambiguous: it means either failure or nothing excluded. Hence inner is
    // tested before the pointer is.
    lower::MatrixPtr excluded(eimg_StatisticsAreValuesExcluded(stack->layers[b], &inner));
    if (inner) {
      lower::ReportChained(err, inner, kReporter, 4, "Error reported from eimg_StatisticsAreValuesExcluded");
      return nullptr;
    }
    // Nothing is written into this 1 x 1 matrix; the excluded 0 relies on its being created
    // zero-filled.
    if (!excluded) excluded.reset(egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
    if (!excluded || eimg_LayerChangeOptions(stack->layers[b], &inner, EIMG_OPTION_EXCLUDED_VALUES, excluded.get(), 0) != 0) {
      lower::ReportChained(err, inner, kReporter, 5, "Error reported from eimg_LayerChangeOptions");
      return nullptr;
    }
  }
  StartMeter(m, "Computing Statistics");
  // This must follow all the option calls above, since the area, skip factors and excluded values
  // apply to what is computed here.
  lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> stats(eimg_LayerStackComputeAllStatsStack(stack.get(), &inner));
  if (!stats) {
    lower::ReportChained(err, inner, kReporter, 6, "Error reported from eimg_LayerStackComputeAllStatsStack");
    return nullptr;
  }
  const int32_t bands = stats->count;
  // With n = 10 and no positive multiplier the spread is 1.2, so a band of mean 100 and deviation
  // 20 gets means from 76 to 124 on the diagonal.
  const double spread = multiplier > 0.0 ? multiplier : SpreadFromTable(n);
  Arrays means(n, bands);
  if (!means) throw std::bad_alloc();
  // A single cluster sits at the mean in either mode, so it takes this branch and needs no
  // eigensystem.
  if (mode == ECLS_ISODATA_DIAGONAL || n == 1) {
    for (int32_t k = 0; k < n; ++k)
      for (int32_t b = 0; b < bands; ++b)
        means[k][b] = stats->bands[b].statistics.mean + stats->bands[b].statistics.stddev * Offset(k, n, spread);
  } else if (!PrincipalAxisMeans(*stats, n, spread, means, kReporter, err)) {
    // PrincipalAxisMeans has already filled err, and the destructor of means frees the arrays.
    return nullptr;
  }
  // Every mean within its band's range. A band the clusters do not move along (no spread, or no
  // part in the principal axis) keeps its mean: under a huge multiplier its offset, an infinite
  // step times 0, is no number.
  for (int32_t k = 0; k < n; ++k)
    for (int32_t b = 0; b < bands; ++b) {
      const Esta_Statistics &band = stats->bands[b].statistics;
      // NaN has to go first: it compares false with both limits and would pass through the next
      // two tests. As for those, a mean of 10 with deviation 20 and spread 1.2 puts the lowest
      // cluster at -14, which a minimum of 0 raises to 0. Several clusters can end up on the same
      // limit this way.
      if (std::isnan(means[k][b])) means[k][b] = band.mean;
      if (means[k][b] > band.maximum) means[k][b] = band.maximum;
      if (means[k][b] < band.minimum) means[k][b] = band.minimum;
    }
  // The caller owns the result and frees it with ecls_MeansForIsodataDelete, passing the same n.
  return means.Release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
