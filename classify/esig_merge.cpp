// Editing signature sets as wholes: adding under a unique name, appending, merging signatures into
// the statistics of their pooled pixels, reducing a set to some of its bands and signatures, and
// merging histograms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "egda_pixel.h"
#include "emsc.h"
#include "esig.h"
#include "esig_internal.h"
#include "esta_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace esig = taviron::esig;
namespace esta = taviron::esta;

namespace {

using Signature = lower::Owned<Esig_Signature, esig_SignatureDelete>;

constexpr const char *kIncompatible = "Error merging signatures. Incompatible signature types.";
constexpr const char *kLocalMemory = "Error allocating memory for local structures";
constexpr const char *kInvalidSet = "Error - Invalid signature array.";
// "_NEW" is appended only while the name leaves room for it.
constexpr std::size_t kGrowableName = ESIG_NAME_MAX - 5;
// The longest subset note kept in a comment line.
constexpr std::size_t kSubsetNoteMax = 118;

// A missing name reads as empty, so the result can go into a std::string or a %s without a null
// check.
const char *NameOf(const Esig_Signature *signature) { return signature->name ? signature->name : ""; }

// Rows and columns are minimums: a larger matrix passes, and the callers then read only its
// leading part. The pixel type must match exactly, because elements are later read through
// At<double>.
bool IsF64(const Egda_BaseData *m, int32_t rows, int32_t columns) {
  return m && m->pixelType == EGDA_TYPE_F64 && m->rows >= rows && m->columns >= columns;
}

// Statistics that cover the n bands: a record per band and an n x n covariance.
bool StatsFit(const Esta_AllStatsStack *stats, int32_t n) {
  // The record count must equal n exactly, while the covariance may be larger than n x n.
  return stats && stats->count == n && stats->bands && IsF64(stats->covariance, n, n);
}

// The parts a signature of n bands may have are of its shape.
bool PartsFit(const Esig_Signature *signature, int32_t n) {
  // Absent statistics or limits pass, so code that follows this check still has to test each
  // pointer before using it. What the check settles is that a part that is present can be indexed
  // by all n bands.
  return signature->bandcount == n && (!signature->stats || StatsFit(signature->stats, n)) &&
         (!signature->limits || IsF64(signature->limits, n, 3));
}

// The comment and name setters say whether they took.
bool AppendComment(Esig_Signature &signature, const std::string &text, int32_t mark, int32_t timeStamp,
                   int32_t newline) {
  return esig_SignatureAppendComment(&signature, text.c_str(), mark, timeStamp, newline) == 0;
}
// A name longer than ESIG_NAME_MAX leaves the name as it was, as the setter does.
bool Rename(Esig_Signature &signature, const std::string &name) {
  return esig_SignatureSetName(&signature, name.c_str()) == 0;
}

// Counts of a histogram: those its bin function names that its table holds.
int32_t BinsOf(const Esta_Histogram &h) { return std::max(0, std::min(h.binFunction->numBins, h.histdata.count)); }

// ---- Merging two signatures ----

// The merge's working arrays, from the layer's heap; the merged histograms are owned.
class MergeWork {
public:
  // One block holds five vectors of n and n covariance rows of n. For n = 3 that is (5 + 3) * 3 =
  // 24 doubles: 15 for the vectors and 9 for the covariance. The product is taken in 64 bits
  // because it can pass the int32_t range well before n does.
  explicit MergeWork(int32_t n)
      : n_(n), numbers_(lower::HeapNewArray<double>((5 + int64_t{n}) * n)), use_(lower::HeapNewArray<int32_t>(n)),
        rows_(lower::HeapNewArray<const double *>(n)), histograms_(lower::HeapNewArray<Esta_Histogram *>(n)) {
    if (!Ready()) return;
    // The merge may fill only some of these slots, or none when there are no histograms, yet the
    // destructor hands each one to esta_HistogramDelete. Slots never filled must therefore hold
    // null.
    std::fill(histograms_.get(), histograms_.get() + n, nullptr);
    // The row pointers point into numbers_, so changes made through Covariance() are seen through
    // Rows(), and the rows live only as long as this object.
    for (int32_t i = 0; i < n; ++i) rows_.get()[i] = Covariance(i);
  }
  // Ownership of the merged histograms stays here even after the table has been passed to
  // esig_SignatureSetStatistics, so they are deleted on success and on each early return alike.
  ~MergeWork() {
    for (int32_t i = 0; histograms_ && i < n_; ++i) esta_HistogramDelete(histograms_.get()[i], nullptr);
  }
  // A copy would hold the same histogram pointers and delete them a second time.
  MergeWork(const MergeWork &) = delete;
  MergeWork &operator=(const MergeWork &) = delete;

  // To be checked before any accessor is used, since each array is allocated separately and one of
  // them may be missing.
  bool Ready() const { return numbers_ && use_ && rows_ && histograms_; }
  double *Minima() { return numbers_.get(); }
  double *Maxima() { return numbers_.get() + n_; }
  double *Means() { return numbers_.get() + 2 * std::size_t(n_); }
  double *Low() { return numbers_.get() + 3 * std::size_t(n_); }
  double *High() { return numbers_.get() + 4 * std::size_t(n_); }
  // Row i starts after the five vectors and the i rows before it: with n = 3, row 1 starts at
  // element (5 + 1) * 3 = 18. Widening to size_t before multiplying keeps the offset from
  // overflowing 32 bits.
  double *Covariance(int32_t i) { return numbers_.get() + (5 + std::size_t(i)) * std::size_t(n_); }
  int32_t *Use() { return use_.get(); }
  const double *const *Rows() { return rows_.get(); }
  Esta_Histogram **Histograms() { return histograms_.get(); }

private:
  int32_t n_;
  lower::HeapPtr<double> numbers_; // minima, maxima, means, low, high, then the covariance rows
  lower::HeapPtr<int32_t> use_;
  lower::HeapPtr<const double *> rows_;
  lower::HeapPtr<Esta_Histogram *> histograms_;
};

// Limits of band i: both rows combined, else the one present, else none.
void MergeLimits(const Esig_Signature &a, const Esig_Signature &b, int32_t n, MergeWork &work) {
  for (int32_t i = 0; i < n; ++i) {
    // Column 0 is the use flag, column 1 the low limit and column 2 the high limit.
    auto row = [i](const Egda_BaseData *m, int32_t c) { return lower::At<double>(*m, i, c); };
    if (a.limits && b.limits) {
      // A band is in use when either signature uses it, and the range spans both rows whatever
      // their flags say. Rows (1, 10, 50) and (0, 5, 40) give use 1, low 5, high 50.
      work.Use()[i] = row(a.limits, 0) != 0 || row(b.limits, 0) != 0;
      work.Low()[i] = std::min(row(a.limits, 1), row(b.limits, 1));
      work.High()[i] = std::max(row(a.limits, 2), row(b.limits, 2));
    } else if (const Egda_BaseData *one = a.limits ? a.limits : b.limits) {
      work.Use()[i] = static_cast<int32_t>(row(one, 0));
      work.Low()[i] = row(one, 1);
      work.High()[i] = row(one, 2);
    } else {
      // The work arrays are passed on whole to the limits setter, so bands without limits still
      // need defined values.
      work.Use()[i] = 0;
      work.Low()[i] = work.High()[i] = 0;
    }
  }
}

// The statistics of the pooled pixels: the sample covariance (divisor N - 1) of both pixel sets
// from each set's own. A pooled count below 2 has no spread; no pixels at all, no mean either. A
// set of no pixels adds nothing: neither its extremes nor its covariance, whatever they hold.
void MergeStatistics(const Esta_AllStatsStack &a, const Esta_AllStatsStack &b, int32_t n, double total,
                     MergeWork &work) {
  // The first band's pixel count stands for the whole signature; the counts of the other bands are
  // not read.
  const double ca = a.bands[0].pixelCount, cb = b.bands[0].pixelCount;
  // Each set's share of the pooled pixels. With no pixels at all both shares are 0, which avoids
  // dividing by zero and brings the means out as 0.
  const double fa = total != 0 ? ca / total : 0, fb = total != 0 ? cb / total : 0;
  // Written as a negated comparison so that a count that is NaN is treated like an empty set.
  const bool onlyA = !(cb > 0) && ca > 0, onlyB = !(ca > 0) && cb > 0;
  for (int32_t i = 0; i < n; ++i) {
    const Esta_Statistics &sa = a.bands[i].statistics, &sb = b.bands[i].statistics;
    work.Minima()[i] = onlyA ? sa.minimum : onlyB ? sb.minimum : std::min(sa.minimum, sb.minimum);
    work.Maxima()[i] = onlyA ? sa.maximum : onlyB ? sb.maximum : std::max(sa.maximum, sb.maximum);
    // The mean is weighted by pixel count: 2 pixels of mean 10 and 6 pixels of mean 20 give 0.25 *
    // 10 + 0.75 * 20 = 17.5.
    work.Means()[i] = fa * sa.mean + fb * sb.mean;
  }
  const double *mean = work.Means();
  // This needs its own pass after the loop above, because element (i, j) uses the pooled means of
  // both bands. Only j >= i is computed, so only the upper triangles of the source covariances are
  // read.
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i; j < n; ++j) {
      double value = 0;
      if (total > 1) {
        // The product of how far the set's own means lie from the pooled means in bands i and j.
        // It brings in the spread between the two sets, which neither covariance holds.
        const double da = (a.bands[i].statistics.mean - mean[i]) * (a.bands[j].statistics.mean - mean[j]);
        const double db = (b.bands[i].statistics.mean - mean[i]) * (b.bands[j].statistics.mean - mean[j]);
        // Each set's own spread weighs its N - 1 (none below one pixel).
        const double wa = std::max(ca - 1, 0.0), wb = std::max(cb - 1, 0.0);
        // Pixels 1, 3 and 5, 7 in one band show the sum: counts 2 and 2, means 2 and 6, variances
        // 2 and 2, pooled mean 4. The terms are 0.5 * 4 + 0.25 * 2 twice over, which is 5, and 4 /
        // 3 * 5 = 6.67, the sample variance of 1, 3, 5, 7. A set with no weight has its covariance
        // skipped rather than multiplied by 0, so a NaN in it cannot spread.
        value = total / (total - 1) *
                (fb * db + (wa > 0 ? wa / total * lower::At<double>(*a.covariance, i, j) : 0) + fa * da +
                 (wb > 0 ? wb / total * lower::At<double>(*b.covariance, i, j) : 0));
      }
      // Writing both halves keeps the matrix exactly symmetric.
      work.Covariance(i)[j] = work.Covariance(j)[i] = value;
    }
  }
}

// Drops the statistics and what follows from them.
void DropStatistics(Esig_Signature &signature) {
  // The inverse goes along with the statistics because it derives from their covariance. The
  // pointers are then set to null, so a later deletion of the signature does not free them twice,
  // and the flags are cleared because they describe data that is gone.
  esta_AllStatsStackDelete(signature.stats, nullptr);
  egda_BaseDataDelete(signature.inverseCovariance, nullptr);
  signature.stats = nullptr;
  signature.inverseCovariance = nullptr;
  signature.hist_flag = 0;
  signature.stats_current = 0;
}

// The merge of two areas; none when either is missing or their operations differ. False with a
// report when the merge runs out of memory.
bool MergeAreas(const Eaoi_AreaOfInterest *a, const Eaoi_AreaOfInterest *b, Eaoi_AreaOfInterest *&merged,
                const char *reporter, Eerr_ErrorReport **err) {
  // True with a null area is a normal outcome meaning there is nothing to merge, so callers must
  // tell it from false. A merged area belongs to the caller.
  merged = nullptr;
  if (!a || !b || a->operation != b->operation) return true;
  lower::CalleeReport inner;
  if ((merged = eaoi_AoiMerge(a, b, &inner))) return true;
  lower::ReportChained(err, inner, reporter, 2, "%s", kLocalMemory);
  return false;
}

// ---- Reducing a set ----

// What a reduction carries over beside the statistics.
struct Carry {
  // featureArea governs the feature area and its band pair together. histogramFlag decides only
  // whether hist_flag is carried; the band statistics are copied in either case.
  bool imageArea, featureArea, histogramFlag;
};

// Signature k of the reduced set from `source`, over the kept bands. False with a report.
bool ReduceSignature(const Esig_Signature &source, Esig_Signature &to, int32_t k, const std::vector<int32_t> &bands,
                     const char *note, const Carry &carry, const char *reporter, Eerr_ErrorReport **err) {
  const auto kept = static_cast<int32_t>(bands.size());
  auto outOfMemory = [&] {
    lower::Report(err, reporter, 6, "Out of memory reducing the signature %s", NameOf(&source));
    return false;
  };
  // `to` must be a newly created signature, since its pointers are assigned without freeing
  // earlier values. A name longer than ESIG_NAME_MAX is not carried over. After a failure the
  // parts already copied stay with `to` and are freed with the reduced set.
  if (source.name && std::strlen(source.name) <= ESIG_NAME_MAX &&
      !(to.name = lower::HeapCopy(source.name, std::strlen(source.name))))
    return outOfMemory();
  if (source.comment && !(to.comment = lower::HeapCopy(source.comment, std::strlen(source.comment))))
    return outOfMemory();
  to.value = source.value;
  // Orders are renumbered from 1 without gaps, while value, color and probability stay those of
  // the source.
  to.order = k + 1;
  to.color = source.color;
  to.probability = source.probability;
  to.hist_flag = carry.histogramFlag ? source.hist_flag : 0;
  to.stats_current = source.stats_current;
  if (note) {
    // Must follow the copying of the comment, since that assignment would replace the appended
    // line. strnlen bounds the note to kSubsetNoteMax characters.
    if (!AppendComment(to, "Subset from: " + std::string(note, strnlen(note, kSubsetNoteMax)), 1, 1, 1))
      return outOfMemory();
  }
  lower::CalleeReport inner;
  if ((carry.imageArea && source.imageAoi && !(to.imageAoi = eaoi_AreaOfInterestCopy(source.imageAoi, &inner))) ||
      (carry.featureArea && source.featureAoi &&
       !(to.featureAoi = eaoi_AreaOfInterestCopy(source.featureAoi, &inner))) ||
      (carry.featureArea && source.featurePair &&
       !(to.featurePair = efsp_PairCopy(source.featurePair, nullptr, &inner))))
    return outOfMemory();
  if (source.stats) {
    if (!(to.stats = esta_AllStatsStackCreate(kept, 0, nullptr, &inner))) {
      lower::ReportCallee(err, inner, reporter, 2, "esta_AllStatsStackCreate");
      return false;
    }
    if (esta_AllStatsStackInit(to.stats, &inner) != 0) {
      lower::ReportCallee(err, inner, reporter, 3, "esta_AllStatsStackInit");
      return false;
    }
    for (int32_t j = 0; j < kept; ++j) {
      // The kept bands close up: with bands {0, 2} kept, reduced band 1 is a copy of source band
      // 2.
      if (!esta_AllStatsCopy(&source.stats->bands[bands[j]], &to.stats->bands[j], &inner)) {
        lower::ReportCallee(err, inner, reporter, 2, "esta_AllStatsCopy");
        return false;
      }
      // Fills column j from the matching source rows and column. With bands {0, 2} kept, element
      // (1, 0) comes from source element (2, 0).
      for (int32_t i = 0; i < kept; ++i)
        lower::At<double>(*to.stats->covariance, i, j) = lower::At<double>(*source.stats->covariance, bands[i], bands[j]);
    }
    // The first band's count speaks for the signature. When source band 0 is not kept, another
    // band has moved into first place, so the count is taken over explicitly, after the loop has
    // copied the band records.
    to.stats->bands[0].pixelCount = source.stats->bands[0].pixelCount;
    // The inverse is computed anew, because picking rows and columns out of the full inverse does
    // not give the inverse of the smaller covariance. Its outcome is not checked, so a covariance
    // that cannot be inverted does not stop the reduction.
    esig_SignatureCovarianceInvert(&to, nullptr);
  }
  if (source.limits) {
    if (!(to.limits = egda_BaseDataCreate(kept, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner))) {
      lower::ReportCallee(err, inner, reporter, 4, "efga_MatrixCreate");
      return false;
    }
    for (int32_t j = 0; j < kept; ++j)
      for (int32_t c = 0; c < 3; ++c) lower::At<double>(*to.limits, j, c) = lower::At<double>(*source.limits, bands[j], c);
  }
  return true;
}

// Shared by both public reductions; `reporter` is the name of the one called, so reports name that
// function. The new set is held by an owner until the end, so each failure frees all that was
// built and the caller gets either a complete set or null.
Esig_SignatureArray *Reduce(const char *reporter, const char *note, const Esig_SignatureArray *set,
                            const Esel_Selection *bandSelection, const Esel_Selection *signatureSelection,
                            const Carry &carry, Eerr_ErrorReport **err) {
  if (!set) {
    lower::Report(err, reporter, 1, kInvalidSet);
    return nullptr;
  }
  // Source indices of the kept bands in ascending order. A position in this list is the band's
  // index in the reduced set.
  std::vector<int32_t> bands;
  for (int32_t b = 0; b < set->bandcount; ++b)
    if (esig::Chosen(bandSelection, b)) bands.push_back(b);
  int32_t kept = 0;
  // Counted ahead because the new set is created with its full number of signatures, which are
  // then filled in place.
  for (int32_t i = 0; i < set->sigcount; ++i) kept += esig::Chosen(signatureSelection, i) ? 1 : 0;
  lower::CalleeReport inner;
  lower::Owned<Esig_SignatureArray, esig_SignatureArrayDelete> reduced(
      esig_SignatureArrayCreate(set->sourcename, kept, static_cast<int32_t>(bands.size()), &inner));
  if (!reduced) {
    lower::ReportCallee(err, inner, reporter, 1, "esig_SignatureArrayCreate");
    return nullptr;
  }
  for (std::size_t j = 0; j < bands.size(); ++j) {
    const Esig_SignatureLayerInfo &from = *set->layerinfo[bands[j]];
    Esig_SignatureLayerInfo &to = *reduced->layerinfo[j];
    esig_SignatureSetLayerName(&to, from.layername, &inner);
    // The setter's failure is read from its report, so `inner` must still be empty when the loop
    // reaches this call.
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 1, "esig_SignatureSetLayerName");
      return nullptr;
    }
    to.datatype = from.datatype;
  }
  // A set with layers but no signatures is a valid result, not an error.
  if (kept == 0) return reduced.release();
  const lower::HeapPtr<int32_t> order(esig_OrderLookupCompute(set));
  if (!order) {
    lower::Report(err, reporter, 6, "Out of memory ordering the signatures");
    return nullptr;
  }
  for (int32_t visit = 0, k = 0; visit < set->sigcount; ++visit) {
    // The lookup holds pairs, the second item of each being the signature's index in the set.
    // Signatures are visited in that sequence, not by position: if it yields 2, 0, 1 and signature
    // 0 is not chosen, signature 2 gets order 1 and signature 1 gets order 2.
    const int32_t index = order.get()[2 * visit + 1];
    if (!esig::Chosen(signatureSelection, index)) continue;
    const Esig_Signature &source = *esig::SignatureAt(set, index);
    // The kept band indices come from the set's band count, so statistics or limits of another
    // shape would be read out of bounds.
    if (!PartsFit(&source, set->bandcount)) {
      lower::Report(err, reporter, 5, "Signature %s does not match the bands of the set", NameOf(&source));
      return nullptr;
    }
    if (!ReduceSignature(source, *esig::SignatureAt(reduced.get(), k), k, bands, note, carry, reporter, err))
      return nullptr;
    ++k;
  }
  return reduced.release();
}

} // namespace

extern "C" {

// The set receives its own copy and the caller's signature stays as it was. The returned pointer
// refers to the copy held by the set, so the caller must not delete it.
Esig_Signature *esig_SignatureAddToArray(Esig_SignatureArray *set, const Esig_Signature *signature,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set || !signature) {
    lower::Report(err, __func__, 5, "Error - Invalid signature or signature array");
    return nullptr;
  }
  // Every signature of a set has the set's bands: the rules and the file read each of them so.
  if (signature->bandcount != set->bandcount) {
    lower::Report(err, __func__, 6, "Error - Signature of %d bands does not fit a set of %d bands",
                  signature->bandcount, set->bandcount);
    return nullptr;
  }
  // The copy goes one past the set's largest order and takes the next id: both must have room.
  const int32_t lastOrder = esig_SignatureArrayFindMaxOrder(set, nullptr);
  // Both numbers are raised by one further down, and going past INT32_MAX would overflow a signed
  // integer.
  if (lastOrder == INT32_MAX || set->nextId == INT32_MAX) {
    lower::Report(err, __func__, 7, "Error - No order after %d or id after %d is left for the signature", lastOrder,
                  set->nextId);
    return nullptr;
  }
  lower::CalleeReport inner;
  Signature added(esig_SignatureCreate(signature->bandcount, set->nextId, nullptr, nullptr, &inner));
  if (!added) {
    lower::ReportCallee(err, inner, __func__, 1, "esig_SignatureCreate");
    return nullptr;
  }
  if (!esig_SignatureCopy(signature, added.get(), &inner)) {
    lower::ReportCallee(err, inner, __func__, 2, "esig_SignatureCopy");
    return nullptr;
  }
  // The copy took the source's id; ids stay unique within the set.
  added->id = set->nextId;
  added->order = lastOrder + 1;
  added->value = esig_FindUniqueValue(set, 1);
  // The copy is not in the set yet, so its own name does not count as a clash.
  if (added->name && !esig_NameIsUnique(set, added->name)) {
    const std::string former = added->name;
    std::string name = former;
    while (!esig_NameIsUnique(set, name.c_str())) {
      // If "Water" is taken the name becomes "Water_NEW", then "Water_NEW_NEW". Growing only from
      // at most ESIG_NAME_MAX - 5 characters keeps the result at ESIG_NAME_MAX - 1 or less, so the
      // setter has room for it, and it bounds the loop.
      if (name.size() > kGrowableName) {
        lower::Report(err, __func__, 3, "Error creating unique signature name");
        return nullptr;
      }
      name += "_NEW";
    }
    if (!AppendComment(*added, "Name changed for uniqueness, formerly: " + former, 1, 1, 1) ||
        !Rename(*added, name)) {
      lower::Report(err, __func__, 3, "Error creating unique signature name");
      return nullptr;
    }
  }
  Esig_Signature *slot = added.get();
  // The list stores pointers, so it is given the address of the pointer.
  if (edlm_Add(set->signatures, &slot, &inner) < 0) {
    lower::ReportCallee(err, inner, __func__, 4, "edlm_Add");
    return nullptr;
  }
  // Released only once the list has taken the pointer; until then each early return deletes the
  // copy. The counters also move only now, so a failed addition leaves them unchanged.
  added.release();
  ++set->sigcount;
  ++set->nextId;
  return slot;
} TAVIRON_GUARD(err, nullptr)

int32_t esig_SignatureArrayAppend(Esig_SignatureArray *destination, const Esig_SignatureArray *source,
                                  Eerr_ErrorReport **err) try {
  // Returns how many signatures were added. One that cannot be added is skipped and the rest still
  // go in, so a report may come with a count above 0 and callers need to look at both.
  lower::Clear(err);
  if (!destination || !source) {
    lower::Report(err, __func__, 2, kInvalidSet);
    return 0;
  }
  // The source's signatures as they are now: the source may be the destination itself.
  const int32_t count = source->sigcount;
  int32_t added = 0;
  lower::CalleeReport last;
  for (int32_t i = 0; i < count; ++i) {
    const Esig_Signature *signature = esig::SignatureAt(source, i);
    lower::CalleeReport inner;
    if (esig_SignatureAddToArray(destination, signature, &inner)) {
      ++added;
      continue;
    }
    // Only the latest failure is kept, so the one before it is dropped first.
    last.Drop();
    lower::ReportChained(&last, inner, __func__, 1, "Error from esig_SignatureAddToArray on %s",
                         signature ? NameOf(signature) : "");
  }
  lower::PassOn(err, last);
  return added;
} TAVIRON_GUARD(err, 0)

Esig_Signature *esig_SignatureMergePair(const Esig_Signature *first, const Esig_Signature *second,
                                        Esig_Signature *result, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // All shape checks run before `result` is touched. `result` may be the same object as `first`,
  // as it is when a longer list is merged, so the steps below read from both inputs before they
  // replace the matching part of the result. A failure after this point can leave a given result
  // partly changed.
  if (!first || !second || first->bandcount < 1 || second->bandcount != first->bandcount ||
      (result && result->bandcount != first->bandcount) || !PartsFit(first, first->bandcount) ||
      !PartsFit(second, first->bandcount)) {
    lower::Report(err, __func__, 1, kIncompatible);
    return nullptr;
  }
  const Esig_Signature &a = *first, &b = *second;
  const int32_t n = a.bandcount;
  lower::CalleeReport inner;
  // A result made here starts with the first signature's name; one given is the caller's.
  Signature made;
  if (!result) {
    made.reset(esig_SignatureCreate(n, 0, a.name, nullptr, &inner));
    if (!made) {
      lower::ReportChained(err, inner, __func__, 2, "%s", kLocalMemory);
      return nullptr;
    }
    result = made.get();
  }
  MergeWork work(n);
  if (!work.Ready()) {
    lower::Report(err, __func__, 2, kLocalMemory);
    return nullptr;
  }
  Esig_Signature &r = *result;

  // Merging "Sand" into a result named "Water" names it "Water/Sand" and adds "/Sand" to the
  // running comment line.
  if (!AppendComment(r, "/", 0, 0, 0) || !AppendComment(r, NameOf(&b), 0, 0, 0) ||
      !Rename(r, std::string(NameOf(&r)) + "/" + NameOf(&b))) {
    lower::Report(err, __func__, 2, kLocalMemory);
    return nullptr;
  }

  // Collected in the work arrays first, since the limits being replaced may be those of `first`.
  MergeLimits(a, b, n, work);
  esig_SignatureSetLimits(&r, work.Use(), work.Low(), work.High());
  if (!r.limits) {
    lower::Report(err, __func__, 2, kLocalMemory);
    return nullptr;
  }

  if (a.stats && b.stats) {
    const double total = std::trunc(a.stats->bands[0].pixelCount + b.stats->bands[0].pixelCount);
    MergeStatistics(*a.stats, *b.stats, n, total, work);
    // Merged histograms are passed on only when both signatures flag theirs.
    const bool histograms = a.hist_flag && b.hist_flag;
    for (int32_t i = 0; histograms && i < n; ++i) {
      // Histograms that cannot be merged leave a null entry; a merge that failed is reported.
      work.Histograms()[i] = esig_SignatureHistogramMerge(a.stats->bands[i].histogram, b.stats->bands[i].histogram, &inner);
      if (!work.Histograms()[i] && inner) {
        lower::ReportCallee(err, inner, __func__, 2, "esig_SignatureHistogramMerge");
        return nullptr;
      }
    }
    // Read before the setter below runs, because the result may be `first` and its flag could
    // change.
    const int32_t current = a.stats_current && b.stats_current;
    // Statistics of another shape are replaced as a whole.
    if (r.stats && !StatsFit(r.stats, n)) DropStatistics(r);
    // Converting NaN or an out-of-range double to int32_t is undefined, hence the test and the
    // clamp. A total of 3000000000 is passed as 2147483647.
    const int32_t count = std::isnan(total) ? 0 : static_cast<int32_t>(std::clamp(total, -2147483648.0, 2147483647.0));
    if (esig_SignatureSetStatistics(&r, count,
                                    work.Minima(), work.Maxima(), work.Means(), work.Rows(),
                                    histograms ? work.Histograms() : nullptr, &inner) != 0) {
      lower::ReportCallee(err, inner, __func__, 3, "esig_SignatureSetStatistics");
      return nullptr;
    }
    // The count is kept whole, beyond the range of the call's argument too.
    r.stats->bands[0].pixelCount = total;
    r.stats_current = current;
  } else {
    // Statistics of one signature alone do not describe the pooled pixels, so the result keeps
    // none.
    DropStatistics(r);
  }

  Eaoi_AreaOfInterest *image = nullptr;
  if (!MergeAreas(a.imageAoi, b.imageAoi, image, __func__, err)) return nullptr;
  // Freed only after the merge above, which may have read this very area through `first`.
  eaoi_AreaOfInterestDelete(r.imageAoi, nullptr);
  r.imageAoi = image;

  // Feature areas can be combined only when drawn over the same two bands. A signature without a
  // pair does not stand in the way.
  const bool samePlane = !a.featurePair || !b.featurePair ||
                         (a.featurePair->xband == b.featurePair->xband && a.featurePair->yband == b.featurePair->yband);
  Eaoi_AreaOfInterest *feature = nullptr;
  if (samePlane && !MergeAreas(a.featureAoi, b.featureAoi, feature, __func__, err)) return nullptr;
  // Holds the merged area while the pair copy below can still fail.
  lower::Owned<Eaoi_AreaOfInterest, eaoi_AreaOfInterestDelete> featureHeld(feature);
  // A pair the result already has is kept; otherwise the first signature's pair is preferred over
  // the second's.
  if (feature && !r.featurePair && (a.featurePair || b.featurePair)) {
    if (!(r.featurePair = efsp_PairCopy(a.featurePair ? a.featurePair : b.featurePair, nullptr, &inner))) {
      lower::ReportChained(err, inner, __func__, 2, "%s", kLocalMemory);
      return nullptr;
    }
  } else if (!feature) {
    // Without a merged feature area the pair has nothing to refer to, so it goes too.
    efsp_PairDelete(r.featurePair, nullptr);
    r.featurePair = nullptr;
  }
  eaoi_AreaOfInterestDelete(r.featureAoi, nullptr);
  r.featureAoi = featureHeld.release();

  // A usable merge needs either statistics or a feature area together with its band pair; limits
  // or an image area alone are not enough.
  if (!r.stats && !(r.featurePair && r.featureAoi)) {
    // A result the caller gave stays theirs (it may be the first signature, held in a set).
    lower::Report(err, __func__, 4, kIncompatible);
    return nullptr;
  }
  made.release();
  return result;
} TAVIRON_GUARD(err, nullptr)

Esig_Signature *esig_SignatureMergeSignatures(const Esig_SignatureArray *set, Esig_Signature *result,
                                              const Esel_Selection *selection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The selection is asked directly and not through Chosen, so the rule that an empty selection
  // names every signature does not hold here.
  std::vector<const Esig_Signature *> chosen;
  for (int32_t i = 0; set && i < set->sigcount; ++i)
    if (esel_SelectionIsSet(selection, i)) chosen.push_back(esig::SignatureAt(set, i));
  if (chosen.empty()) {
    lower::Report(err, __func__, 1, "Error - No signatures selected.");
    return nullptr;
  }
  const Esig_Signature &first = *chosen.front();
  lower::CalleeReport inner;
  // One chosen signature is returned as a new copy and `result` is not filled, so callers must use
  // the returned pointer.
  if (chosen.size() == 1) {
    Esig_Signature *copy = esig_SignatureCopy(&first, nullptr, &inner);
    if (!copy) lower::ReportCallee(err, inner, __func__, 2, "esig_SignatureCopy");
    return copy;
  }
  Signature made;
  if (!result) {
    made.reset(esig_SignatureCreate(first.bandcount, 0, nullptr, nullptr, &inner));
    if (!made) {
      lower::ReportCallee(err, inner, __func__, 3, "esig_SignatureCreate");
      return nullptr;
    }
    result = made.get();
  }
  auto outOfMemory = [&] {
    lower::Report(err, __func__, 5, "Out of memory merging the signatures");
    return nullptr;
  };
  // Starts the comment line and the name that each pair merge extends. Water, Sand and Soil end as
  // "Created from merging: Water/Sand/Soil", with the name "Water/Sand/Soil".
  if (!AppendComment(*result, std::string("Created from merging: ") + NameOf(&first), 1, 1, 0) ||
      (first.name && !Rename(*result, first.name)))
    return outOfMemory();
  const Esig_Signature *running = &first;
  for (std::size_t i = 1; i < chosen.size(); ++i) {
    // For A, B and C the first pass merges A and B into the result and the second merges the
    // result with C into itself. The pooled count kept in the result gives each later signature
    // its proper weight.
    if (!esig_SignatureMergePair(running, chosen[i], result, &inner)) {
      lower::ReportCallee(err, inner, __func__, 4, "esig_SignatureMergePair");
      return nullptr;
    }
    running = result;
  }
  // Ends the comment line that the merges left open.
  if (!AppendComment(*result, "", 0, 0, 1)) return outOfMemory();
  // The number after the set's signature count; the merged signature itself is not added to the
  // set.
  result->value = result->order = set->sigcount + 1;
  result->probability = 1.0;
  result->color = {1.0, 1.0, 1.0};
  made.release();
  return result;
} TAVIRON_GUARD(err, nullptr)

Esig_SignatureArray *esig_SignatureArrayReduce(const char *subsetNote, const Esig_SignatureArray *set,
                                               const Esel_Selection *bands, const Esel_Selection *signatures,
                                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Reduce(__func__, subsetNote, set, bands, signatures, {true, true, true}, err);
} TAVIRON_GUARD(err, nullptr)

Esig_SignatureArray *esig_SignatureArrayReduceForClass(const char *subsetNote, const Esig_SignatureArray *set,
                                                       const Esel_Selection *bands,
                                                       const Esel_Selection *signatures, int32_t copyImageArea,
                                                       int32_t copyFeatureArea, int32_t keepHistograms,
                                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Reduce(__func__, subsetNote, set, bands, signatures,
                {copyImageArea != 0, copyFeatureArea != 0, keepHistograms != 0}, err);
} TAVIRON_GUARD(err, nullptr)

Esta_Histogram *esig_SignatureHistogramMerge(const Esta_Histogram *first, const Esta_Histogram *second,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Null without a report means the two cannot be merged, null with one means a failure.
  // esig_SignatureMergePair relies on the difference.
  if (!first || !second || !first->binFunction || !second->binFunction) return nullptr;
  const Edsc_BinFunction &fa = *first->binFunction, &fb = *second->binFunction;
  // Explicit bins have no rule for merging.
  if (fa.type != fb.type || fa.type == EDSC_BIN_EXPLICIT) return nullptr;
  const int32_t countA = BinsOf(*first), countB = BinsOf(*second);
  lower::CalleeReport inner;
  lower::BinFunctionPtr function;
  int64_t placeA = 0, placeB = 0;
  if (fa.type == EDSC_BIN_DIRECT) {
    // Bins of whole values from 0 (or the lowest first value below it) to past both histograms.
    const double lowA = std::trunc(fa.minLimit), lowB = std::trunc(fb.minLimit);
    // Lows 3 and -2 with 4 and 5 bins start at -2 and need max(7, 3) + 2 = 9 bins, for the values
    // -2 to 6.
    const double start = std::min({0.0, lowA, lowB});
    const double bins = std::max(lowA + countA, lowB + countB) - start;
    // Stated as a negation so that NaN is refused as well, before the conversion to int32_t.
    if (!(bins >= 1 && bins <= INT32_MAX)) {
      lower::Report(err, __func__, 1, "Error returned from edsc_BinFunctionCreateDirect");
      return nullptr;
    }
    function.reset(edsc_BinFunctionCreateDirect(start, static_cast<int32_t>(bins), &inner));
    if (!function) {
      lower::ReportCallee(err, inner, __func__, 1, "edsc_BinFunctionCreateDirect");
      return nullptr;
    }
    // How far each histogram shifts in the merged one. In the example above, placeA is 5 and
    // placeB is 0. The start is never above either low, so neither offset is negative.
    placeA = static_cast<int64_t>(lowA - start);
    placeB = static_cast<int64_t>(lowB - start);
  } else {
    // Linear and logarithmic bins line up only when limits and bin number agree; counts then add
    // bin by bin and both offsets stay 0.
    if (fa.minLimit != fb.minLimit || fa.maxLimit != fb.maxLimit || fa.numBins != fb.numBins) return nullptr;
    const bool linear = fa.type == EDSC_BIN_LINEAR;
    function.reset(linear ? edsc_BinFunctionCreateLinear(fa.minLimit, fa.maxLimit, fa.numBins, &inner)
                          : edsc_BinFunctionCreateLogarithm(fa.minLimit, fa.maxLimit, fa.numBins, &inner));
    if (!function) {
      lower::ReportCallee(err, inner, __func__, linear ? 2 : 3,
                          linear ? "edsc_BinFunctionCreateLinear" : "edsc_BinFunctionCreateLogarithm");
      return nullptr;
    }
  }
  Esta_Histogram *merged = esta_HistogramCreate(function->numBins, function.get(), &inner);
  if (!merged) {
    lower::ReportCallee(err, inner, __func__, 4, "esta_HistogramCreate");
    return nullptr;
  }
  double *counts = esta::Counts(*merged);
  // Both ranges fit: direct bins were sized to the farther end of the two, and otherwise BinsOf is
  // no larger than the shared bin number.
  for (int32_t k = 0; k < countA; ++k) counts[placeA + k] += esta::Counts(*first)[k];
  for (int32_t k = 0; k < countB; ++k) counts[placeB + k] += esta::Counts(*second)[k];
  return merged;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
