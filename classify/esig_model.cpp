// Signatures and signature sets: creation, copying, editing, colours, searching, pruning and the
// covariance operations.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "eclb.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "esig.h"
#include "esig_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

// The bound is the machine's whole physical memory, not what is free now, so this turns away only
// requests that could never be met. When the system can't tell its page count or size the answer
// is true, leaving the allocation itself to fail. The size is a double because a product of large
// counts could overflow an integer.
bool taviron::esig::FitsInMemory(double bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return true;
  return bytes <= double(pages) * double(pageSize);
}

namespace {

constexpr const char *kInvalidSet = "Error - Invalid signature array.";

// The text must not be null, since its length is taken at once. The copy goes on the heap that
// emsc_HeapFree releases, and a null result means memory ran out.
char *Duplicate(const char *text) { return lower::HeapCopy(text, std::strlen(text)); }

// Replaces *slot by a copy of text (a null text changes nothing); false when memory runs out.
bool Replace(char *&slot, const char *text) {
  // Null means "keep what is there", so callers that pass an optional text straight through can't
  // clear a slot this way.
  if (!text) return true;
  char *copy = Duplicate(text);
  if (!copy) return false;
  // The old text goes only once the copy exists. A failure therefore leaves the slot as it was,
  // and text may even point into the string being replaced.
  emsc_HeapFree(slot);
  slot = copy;
  return true;
}

// The limit counts characters without the terminator. Callers treat a name that is null or too
// long as no name given: it is skipped, neither cut short nor reported.
bool NameFits(const char *name) { return name && std::strlen(name) <= ESIG_NAME_MAX; }

// Whether the records of a new set of sigCount signatures of bandCount bands fit in the machine's
// memory (see FitsInMemory).
bool SetFitsInMemory(int32_t sigCount, int32_t bandCount) {
  // Each record and its slot in the list, leaving out the heap's own bookkeeping.
  return taviron::esig::FitsInMemory(
      double(sigCount) * double(sizeof(Esig_Signature) + sizeof(Esig_Signature *)) +
      double(bandCount) * double(sizeof(Esig_SignatureLayerInfo) + sizeof(Esig_SignatureLayerInfo *)));
}

Esig_Signature *At(const Esig_SignatureArray *set, int32_t index) { return taviron::esig::SignatureAt(set, index); }

using taviron::esig::Chosen;

// n of the grey and ROYGBIV ramps: the selection's count, else the set's.
int32_t RampLength(const Esig_SignatureArray *set, const Esel_Selection *selection) {
  // A selection with nothing selected counts like no selection at all, so the result is 0 only for
  // an empty set.
  const int32_t selected = selection ? esel_SelectionCount(selection) : 0;
  return selected > 0 ? selected : set->sigcount;
}

// NaN needs its own case because std::clamp would hand it back unchanged. It becomes the middle
// value 0.5, while an infinity ends at 0 or 1.
double Clamp01(double value) { return std::isnan(value) ? 0.5 : std::clamp(value, 0.0, 1.0); }

// Halves round away from zero, as the cast drops the fraction: 2.5 becomes 3 and -2.5 becomes -3.
// The caller must keep the value within the range of int64_t, or the cast is undefined.
int64_t Nint(double value) { return static_cast<int64_t>(value >= 0 ? value + 0.5 : value - 0.5); }

// Band numbers count from 1 here, and ColorChosen subtracts 1 when it indexes the statistics.
// Callers run this check before colouring, so one bad band leaves every colour untouched.
bool BandsInRange(const Esig_SignatureArray *set, const int32_t (&bands)[3], const char *reporter,
                  Eerr_ErrorReport **err) {
  for (int32_t band : bands)
    if (band < 1 || band > set->bandcount) {
      lower::Report(err, reporter, 1, "Band %d is not a band of the signature set", band);
      return false;
    }
  return true;
}

// Pruning: deletes (last to first) the signatures `drop` names, then renumbers the values.
template <class Drop> void Prune(Esig_SignatureArray *set, Drop drop, const char *reporter, Eerr_ErrorReport **err) {
  if (!set) {
    lower::Report(err, reporter, 3, kInvalidSet);
    return;
  }
  lower::CalleeReport inner;
  // Going from the end down, removing entry i shifts only entries already visited, so the indices
  // still to come stay right.
  for (int32_t i = set->sigcount - 1; i >= 0; --i) {
    Esig_Signature *signature = At(set, i);
    if (!drop(signature)) continue;
    // The list holds pointers, so the signature has to be freed separately from its slot, and
    // before edlm_Delete loses the pointer.
    esig_SignatureDelete(signature, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 1, "esig_SignatureDelete");
      return;
    }
    if (!edlm_Delete(set->signatures, i, &inner)) {
      lower::ReportCallee(err, inner, reporter, 2, "edlm_Delete");
      return;
    }
    // The set keeps its own count beside the list, and the two must change together because the
    // loops over signatures run to sigcount.
    --set->sigcount;
  }
  // Values become 1 to n in list order, even when nothing was dropped. With values 4, 7 and 9 and
  // the middle signature dropped, the two left get 1 and 2. Ids and orders keep their old numbers.
  for (int32_t i = 0; i < set->sigcount; ++i) At(set, i)->value = i + 1;
}

// The singular values (largest first) of a copy of the matrix, with U and V when asked.
bool Decompose(const Egda_BaseData *matrix, lower::MatrixPtr &u, lower::MatrixPtr &w, lower::MatrixPtr &v,
               Eerr_ErrorReport **err) {
  // Only the row count is read, so the caller must already have checked that the matrix is square,
  // not empty and of f64.
  const int32_t n = matrix->rows;
  // The decomposition works in place: this copy goes in as the matrix and comes out as U, which
  // keeps the caller's covariance intact.
  u.reset(egda_BaseDataCopy(matrix, nullptr, err));
  if (!u) return false;
  w.reset(egda_BaseDataCreate(n, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err));
  if (!w) return false;
  v.reset(egda_BaseDataCreate(n, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err));
  if (!v) return false;
  return efga_MatrixSVDF64(u.get(), w.get(), v.get(), err) == 0;
}

// Sets the colour of each chosen signature with statistics of every band: component j (red, green,
// blue) is shade(j, mean of band bands[j]) clamped to [0, 1].
template <class Shade>
void ColorChosen(Esig_SignatureArray *set, const Esel_Selection *selection, const int32_t (&bands)[3],
                 Shade shade) {
  for (int32_t i = 0; i < set->sigcount; ++i) {
    Esig_Signature *signature = At(set, i);
    // Together with BandsInRange, the test on the count keeps the band index below within the
    // statistics: a band number is at most bandcount, and a signature with fewer bands of
    // statistics is passed over with its old colour.
    if (!Chosen(selection, i) || !signature->stats || signature->stats->count < set->bandcount) continue;
    double *components[3] = {&signature->color.red, &signature->color.green, &signature->color.blue};
    for (int32_t j = 0; j < 3; ++j)
      *components[j] = Clamp01(shade(j, signature->stats->bands[bands[j] - 1].statistics.mean));
  }
}

// The largest value of the field over the set's signatures (0 for none); -1 with a report for no
// set.
template <int32_t Esig_Signature::*Field>
int32_t Largest(const Esig_SignatureArray *set, const char *reporter, Eerr_ErrorReport **err) {
  if (!set) {
    lower::Report(err, reporter, 1, kInvalidSet);
    return -1;
  }
  int32_t largest = 0;
  // The first signature seeds the result instead of 0, so negative fields work: -5 and -2 give -2.
  // Since -1 can also be a real largest value, only the report tells a failure from a result.
  for (int32_t i = 0; i < set->sigcount; ++i)
    largest = i == 0 ? At(set, i)->*Field : std::max(largest, At(set, i)->*Field);
  return largest;
}

} // namespace

extern "C" {

// ---- Creation, copying and freeing ----

Esig_SignatureLayerInfo *esig_SignatureLayerInfoCreate(const char *layerName, int32_t dataType,
                                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::HeapPtr<Esig_SignatureLayerInfo> info(lower::HeapNew<Esig_SignatureLayerInfo>());
  // The name is assigned inside the condition, so one report covers both failures. If copying the
  // name fails there is no text to free, and the owning pointer releases the record alone.
  if (!info || (layerName && !(info->layername = Duplicate(layerName)))) {
    lower::Report(err, __func__, 1, "Error allocating memory for Esig_SignatureLayerInfo");
    return nullptr;
  }
  // The length includes the terminator, so "red" gives 4, while 0 marks a layer with no name.
  info->layernameLength = layerName ? static_cast<int32_t>(std::strlen(layerName)) + 1 : 0;
  info->datatype = dataType;
  return info.release();
} TAVIRON_GUARD(err, nullptr)

void esig_SignatureSetLayerName(Esig_SignatureLayerInfo *info, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info || !name) return;
  if (!Replace(info->layername, name)) {
    lower::Report(err, __func__, 1, "Out of memory");
    return;
  }
  // Set only after the replacement succeeded, so the length still matches the old name if memory
  // runs out.
  info->layernameLength = static_cast<int32_t>(std::strlen(name)) + 1;
} TAVIRON_GUARD_VOID(err)

void esig_SignatureLayerInfoDelete(Esig_SignatureLayerInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return;
  emsc_HeapFree(info->layername);
  lower::HeapDelete(info);
} TAVIRON_GUARD_VOID(err)

Esig_Signature *esig_SignatureCreate(int32_t bandCount, int32_t id, const char *name, const char *comment,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The owner uses the full signature deleter, so a name copied before the comment fails is
  // released along with the record.
  lower::Owned<Esig_Signature, esig_SignatureDelete> signature(lower::HeapNew<Esig_Signature>());
  // A name that is null or too long is not an error: the signature is made without one. The
  // comment has no length limit.
  if (!signature || (NameFits(name) && !(signature->name = Duplicate(name))) ||
      (comment && !(signature->comment = Duplicate(comment)))) {
    lower::Report(err, __func__, 1, "Unable to allocate memory for signature");
    return nullptr;
  }
  signature->id = id;
  signature->bandcount = bandCount;
  // New signatures start white and with probability 1, so equal weights result if
  // esig_ProbabilityNormalize runs before anyone edits them.
  signature->color = {1.0, 1.0, 1.0};
  signature->probability = 1.0;
  return signature.release();
} TAVIRON_GUARD(err, nullptr)

Esig_Signature *esig_SignatureCopy(const Esig_Signature *source, Esig_Signature *destination,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, __func__, 4, "Error - Invalid signature");
    return nullptr;
  }
  // The destination is filled in place, and its band count is never changed here, so a mismatch
  // would leave it describing a different number of bands from its statistics.
  if (destination && destination->bandcount != source->bandcount) {
    lower::Report(err, __func__, 1, "Error - Signature band count mismatch");
    return nullptr;
  }
  lower::CalleeReport inner;
  // This stays empty when the caller supplies the destination. An early return thus frees only a
  // signature made here; a caller's own destination survives, though it may be partly updated by
  // then.
  lower::Owned<Esig_Signature, esig_SignatureDelete> made;
  if (!destination) {
    made.reset(esig_SignatureCreate(source->bandcount, source->id, nullptr, nullptr, &inner));
    if (!made) {
      lower::ReportCallee(err, inner, __func__, 2, "esig_SignatureCreate");
      return nullptr;
    }
    destination = made.get();
  }
  auto outOfMemory = [&] {
    lower::Report(err, __func__, 5, "Out of memory copying the signature");
    return nullptr;
  };
  Esig_Signature &to = *destination;
  // A source without a usable name or comment leaves the destination's own text in place, unlike
  // the statistics, limits and areas below, which are removed when the source has none.
  if ((NameFits(source->name) && !Replace(to.name, source->name)) || !Replace(to.comment, source->comment))
    return outOfMemory();
  to.id = source->id;
  to.value = source->value;
  to.order = source->order;
  to.color = source->color;
  to.probability = source->probability;
  to.hist_flag = source->hist_flag;
  if (source->stats) {
    // The destination's present statistics are handed over with the source's, and the stack that
    // comes back is the one to keep.
    Esta_AllStatsStack *stats = esta_AllStatsStackCopy(source->stats, to.stats, &inner);
    if (!stats) {
      lower::ReportCallee(err, inner, __func__, 3, "esta_AllStatsStackCopy");
      return nullptr;
    }
    to.stats = stats;
    if (source->inverseCovariance) {
      Egda_BaseData *inverse = egda_BaseDataCopy(source->inverseCovariance, to.inverseCovariance, &inner);
      if (!inverse) return outOfMemory();
      to.inverseCovariance = inverse;
    } else {
      // An inverse left from the old statistics would no longer belong to the covariance just
      // copied, so it is removed rather than kept.
      egda_BaseDataDelete(to.inverseCovariance, nullptr);
      to.inverseCovariance = nullptr;
    }
    to.stats_current = source->stats_current;
  } else {
    // Without statistics, whatever derives from them must go too: the inverse, the histogram flag
    // copied a few lines above, and the mark that the statistics are current.
    esta_AllStatsStackDelete(to.stats, nullptr);
    egda_BaseDataDelete(to.inverseCovariance, nullptr);
    to.stats = nullptr;
    to.inverseCovariance = nullptr;
    to.hist_flag = 0;
    to.stats_current = 0;
  }
  // The owned parts: each copied whole before the old one goes.
  Egda_BaseData *limits = source->limits ? egda_BaseDataCopy(source->limits, nullptr, &inner) : nullptr;
  if (source->limits && !limits) return outOfMemory();
  egda_BaseDataDelete(to.limits, nullptr);
  to.limits = limits;
  // Pointers to members let one loop treat both areas alike, copying each before the old one is
  // deleted.
  for (auto member : {&Esig_Signature::imageAoi, &Esig_Signature::featureAoi}) {
    Eaoi_AreaOfInterest *aoi = source->*member ? eaoi_AreaOfInterestCopy(source->*member, &inner) : nullptr;
    if (source->*member && !aoi) return outOfMemory();
    eaoi_AreaOfInterestDelete(to.*member, nullptr);
    to.*member = aoi;
  }
  Efsp_Pair *pair = source->featurePair ? efsp_PairCopy(source->featurePair, nullptr, &inner) : nullptr;
  if (source->featurePair && !pair) return outOfMemory();
  efsp_PairDelete(to.featurePair, nullptr);
  to.featurePair = pair;
  // Past the last point of failure, ownership of a new signature passes to the caller. For a
  // supplied destination this does nothing, as the owner is empty.
  made.release();
  return destination;
} TAVIRON_GUARD(err, nullptr)

void esig_SignatureDelete(Esig_Signature *signature, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!signature) return;
  emsc_HeapFree(signature->name);
  signature->name = nullptr;
  emsc_HeapFree(signature->comment);
  signature->comment = nullptr;
  // Deletes one member and clears it; a failure is reported and stops the deletion there.
  lower::CalleeReport inner;
  const char *reporter = __func__;
  // The member is cleared even when its deleter reports a failure, so a signature left half
  // deleted holds no pointer to a part already handed to a deleter.
  auto failed = [&](auto deleter, auto *&member, int32_t code, const char *callee) {
    deleter(member, &inner);
    member = nullptr;
    if (!inner) return false;
    lower::ReportCallee(err, inner, reporter, code, callee);
    return true;
  };
  // The || chain runs the deletions in order and stops at the first failure. In that case the
  // record itself and its later parts remain allocated, and the code in the report tells which
  // part failed.
  if (failed(esta_AllStatsStackDelete, signature->stats, 1, "esta_AllStatsStackDelete") ||
      failed(egda_BaseDataDelete, signature->limits, 2, "efga_MatrixDelete") ||
      failed(egda_BaseDataDelete, signature->inverseCovariance, 3, "efga_MatrixDelete") ||
      failed(eaoi_AreaOfInterestDelete, signature->imageAoi, 4, "eaoi_AreaOfInterestDelete") ||
      failed(eaoi_AreaOfInterestDelete, signature->featureAoi, 5, "eaoi_AreaOfInterestDelete") ||
      failed(efsp_PairDelete, signature->featurePair, 6, "efsp_PairDelete"))
    return;
  lower::HeapDelete(signature);
} TAVIRON_GUARD_VOID(err)

Esig_SignatureArray *esig_SignatureArrayCreate(const char *sourceName, int32_t sigCount, int32_t bandCount,
                                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (sigCount < 0 || bandCount < 0) {
    lower::Report(err, __func__, 7, "Invalid counts: %d signatures of %d bands", sigCount, bandCount);
    return nullptr;
  }
  // The memory test comes before any allocation, so absurd counts fail at once instead of after a
  // long loop. Its failure leaves the owner empty and shares the out-of-memory report below.
  lower::Owned<Esig_SignatureArray, esig_SignatureArrayDelete> set(
      SetFitsInMemory(sigCount, bandCount) ? lower::HeapNew<Esig_SignatureArray>() : nullptr);
  lower::CalleeReport inner;
  // The list's elements are pointers to signatures, not the records, which is why edlm_Add later
  // receives the address of a pointer.
  if (!set || !(set->signatures = edlm_InitList(sizeof(Esig_Signature *), 32, &inner))) {
    lower::Report(err, __func__, 1, "Error allocating memory for Esig_SignatureArray");
    return nullptr;
  }
  esig_SignatureArraySetSourceName(set.get(), sourceName ? sourceName : "Undefined");
  // The setter returns nothing, so the only sign that it ran out of memory is a name that is still
  // null.
  if (!set->sourcename) {
    lower::Report(err, __func__, 1, "Error allocating memory for Esig_SignatureArray");
    return nullptr;
  }
  if (bandCount > 0) {
    set->layerinfo = static_cast<Esig_SignatureLayerInfo **>(
        emsc_HeapMalloc(static_cast<std::size_t>(bandCount) * sizeof(Esig_SignatureLayerInfo *)));
    if (!set->layerinfo) {
      lower::Report(err, __func__, 2, "Error allocating memory for Esig_SignatureLayerInfo");
      return nullptr;
    }
  }
  // The count rises only after its slot is filled. If a layer record can't be made, the deleter
  // then walks just the filled slots and never reads an uninitialised pointer.
  for (; set->bandcount < bandCount; ++set->bandcount) {
    if (!(set->layerinfo[set->bandcount] = esig_SignatureLayerInfoCreate(nullptr, 0, &inner))) {
      lower::ReportCallee(err, inner, __func__, 3, "esig_SignatureLayerInfoCreate");
      return nullptr;
    }
  }
  for (int32_t i = 0; i < sigCount; ++i) {
    Esig_Signature *signature = esig_SignatureCreate(bandCount, i, nullptr, nullptr, &inner);
    if (!signature) {
      lower::ReportCallee(err, inner, __func__, 5, "esig_SignatureCreate");
      return nullptr;
    }
    if (edlm_Add(set->signatures, &signature, &inner) < 0) {
      // Until edlm_Add succeeds the set does not own the signature, so its deleter would miss it
      // and it has to be freed here.
      esig_SignatureDelete(signature, nullptr);
      lower::ReportCallee(err, inner, __func__, 6, "edlm_Add");
      return nullptr;
    }
    // Counted one at a time for the same reason as the layers: on an early return the deleter
    // visits just the signatures that reached the list.
    ++set->sigcount;
  }
  // Ids 0 to sigCount - 1 were given out above, so a set of 3 holds 0, 1 and 2 and the next free
  // id is 3.
  set->nextId = sigCount;
  return set.release();
} TAVIRON_GUARD(err, nullptr)

void esig_SignatureArrayDelete(Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) return;
  lower::CalleeReport inner;
  // The list can be null when creation failed before making it, and esig_SignatureArrayCreate
  // relies on this function to clean up such partial sets.
  for (int32_t i = 0; set->signatures && i < set->sigcount; ++i) {
    esig_SignatureDelete(At(set, i), &inner);
    if (inner) {
      lower::ReportCallee(err, inner, __func__, 1, "esig_SignatureDelete");
      // Unlike pruning, this goes on after a failure so the remaining signatures are still freed.
      // The inner report is dropped so that the next pass does not mistake it for a new one.
      inner.Drop();
    }
  }
  edlm_FreeList(set->signatures);
  // The layer records go before the array that points to them. With no bands the loop does not
  // run, so a null layerinfo is not read.
  for (int32_t i = 0; i < set->bandcount; ++i) esig_SignatureLayerInfoDelete(set->layerinfo[i], nullptr);
  emsc_HeapFree(set->layerinfo);
  emsc_HeapFree(set->sourcename);
  lower::HeapDelete(set);
} TAVIRON_GUARD_VOID(err)

// ---- Editing ----

void esig_SignatureArraySetSourceName(Esig_SignatureArray *set, const char *name) try {
  // A failed copy is silent and keeps the old name and length. A caller that needs to know must
  // look at sourcename, as esig_SignatureArrayCreate does.
  if (!set || !name || !Replace(set->sourcename, name)) return;
  set->sourcenameLength = static_cast<int32_t>(std::strlen(name)) + 1;
} TAVIRON_GUARD_QUIET_VOID

int32_t esig_SignatureSetName(Esig_Signature *signature, const char *name) try {
  // A missing signature, a null name or one that is too long also gives 0 and changes nothing, so
  // 0 does not prove that the name was set; -1 marks a failed copy.
  return !signature || !NameFits(name) || Replace(signature->name, name) ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

void esig_SignatureSetColor(Esig_Signature *signature, double red, double green, double blue) try {
  if (signature) signature->color = {red, green, blue};
} TAVIRON_GUARD_QUIET_VOID

int32_t esig_SignatureSetComment(Esig_Signature *signature, const char *comment) try {
  // A null comment leaves the old one and still returns 0. Removing the text takes an empty
  // string.
  return !signature || Replace(signature->comment, comment) ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t esig_SignatureAppendComment(Esig_Signature *signature, const char *text, int32_t mark, int32_t timeStamp,
                                    int32_t newline) try {
  if (!signature) return 0;
  std::string comment = signature->comment ? signature->comment : "";
  // The separator goes in even when there was no comment before, so appending "x" to nothing gives
  // " x", or "*x" with the mark.
  comment += mark ? "*" : " ";
  if (timeStamp) {
    const std::time_t now = std::time(nullptr);
    char buffer[32] = {};
    std::tm local{};
    // If the local time can't be had, or the formatted text does not fit the buffer, strftime's
    // count of 0 included, the stamp is left out and the rest is still appended.
    if (localtime_r(&now, &local) && std::strftime(buffer, sizeof buffer, "%a %b %e %H:%M:%S %Y", &local) > 0)
      comment += std::string(buffer) + " ";
  }
  if (text) comment += text;
  if (newline) comment += "\n";
  // The text is assembled apart from the signature, so running out of memory leaves the old
  // comment whole.
  return Replace(signature->comment, comment.c_str()) ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

void esig_SignatureSetLimits(Esig_Signature *signature, const int32_t *use, const double *low,
                             const double *high) try {
  // Each of the three arrays must hold at least bandcount values; nothing here can check their
  // length.
  if (!signature || !use || !low || !high || signature->bandcount < 1) return;
  // Limits held in a matrix that has no room for a row of three doubles per band are made anew:
  // they would be written past.
  const Egda_BaseData *held = signature->limits;
  if (held && (held->pixelType != EGDA_TYPE_F64 || held->rows < signature->bandcount || held->columns < 3)) {
    Egda_BaseData *made = egda_BaseDataCreate(signature->bandcount, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    // The replacement is made before the old matrix is deleted, so failing here keeps the old
    // limits rather than none.
    if (!made) return;
    egda_BaseDataDelete(signature->limits, nullptr);
    signature->limits = made;
  }
  if (!signature->limits &&
      !(signature->limits = egda_BaseDataCreate(signature->bandcount, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr)))
    return;
  const Egda_BaseData &limits = *signature->limits;
  for (int32_t i = 0; i < signature->bandcount && i < limits.rows; ++i) {
    // One row per band, in the columns use, low, high. The integer flag is stored as a double
    // because the matrix has a single pixel type.
    lower::At<double>(limits, i, 0) = use[i];
    lower::At<double>(limits, i, 1) = low[i];
    lower::At<double>(limits, i, 2) = high[i];
  }
} TAVIRON_GUARD_QUIET_VOID

void esig_ProbabilityNormalize(Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) return;
  double sum = 0;
  // Only signatures with statistics take part, in the sum and in the division alike; the others
  // keep their probability. Weights 1, 1 and 2 sum to 4 and become 0.25, 0.25 and 0.5.
  for (int32_t i = 0; i < set->sigcount; ++i)
    if (At(set, i)->stats) sum += At(set, i)->probability;
  // A zero sum offers nothing to scale by, and dividing would turn the probabilities into NaN or
  // infinity.
  if (sum == 0) return;
  for (int32_t i = 0; i < set->sigcount; ++i)
    if (At(set, i)->stats) At(set, i)->probability /= sum;
} TAVIRON_GUARD_VOID(err)

// ---- Colours ----

int32_t esig_SignatureArrayComputeTrueColorsFromTables(const Egda_BaseData *redTable, const Egda_BaseData *greenTable,
                                                       const Egda_BaseData *blueTable, Esig_SignatureArray *set,
                                                       int32_t redBand, int32_t greenBand, int32_t blueBand,
                                                       const Esel_Selection *selection, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Egda_BaseData *tables[3] = {redTable, greenTable, blueTable};
  // A missing table or set gives 0 without a report, whereas a bad band or table gives 0 with one.
  if (!redTable || !greenTable || !blueTable || !set) return 0;
  const int32_t bands[3] = {redBand, greenBand, blueBand};
  if (!BandsInRange(set, bands, __func__, err)) return 0;
  for (const Egda_BaseData *table : tables)
    if (table->rows < 1 || table->pixelType != EGDA_TYPE_F64) {
      lower::Report(err, __func__, 2, "A colour table is empty or not of f64");
      return 0;
    }
  ColorChosen(set, selection, bands, [&](int32_t j, double mean) {
    // The mean picks a row by rounding. With 256 rows, 41.5 reads row 42 and 300.2 reads the last
    // row, 255. The inner clamp to 1e18 keeps the conversion to int64_t defined for huge or
    // infinite means, and NaN reads row 0.
    const int64_t row = std::clamp<int64_t>(std::isnan(mean) ? 0 : Nint(std::clamp(mean, -1e18, 1e18)), 0,
                                            tables[j]->rows - 1);
    return lower::At<double>(*tables[j], static_cast<int32_t>(row), 0);
  });
  return 1;
} TAVIRON_GUARD(err, 0)

int32_t esig_SignatureArrayComputeTrueColorsFromStats(const double *means, const double *deviations,
                                                      Esig_SignatureArray *set, int32_t redBand, int32_t greenBand,
                                                      int32_t blueBand, const Esel_Selection *selection,
                                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Missing input counts as success with nothing coloured, so 0 is kept for a band out of range or
  // an internal failure.
  if (!set || !means || !deviations) return 1;
  const int32_t bands[3] = {redBand, greenBand, blueBand};
  if (!BandsInRange(set, bands, __func__, err)) return 0;
  // A band of no deviation shows at the middle when the means agree (0 / 0).
  ColorChosen(set, selection, bands, [&](int32_t j, double mean) {
    // Stretches the span of two deviations either side of the mean onto 0 to 1. With mean 100 and
    // deviation 10, 80 gives 0, 100 gives 0.5, 120 gives 1, and 130 gives 1.25, which ColorChosen
    // clamps to 1. Both arrays are indexed by colour component, not by band.
    return (mean - means[j] + 2 * deviations[j]) / (4 * deviations[j]);
  });
  return 1;
} TAVIRON_GUARD(err, 0)

void esig_SignatureArraySetGrayScaleColors(Esig_SignatureArray *set, const Esel_Selection *selection,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) return;
  // Held as a double so the division below keeps its fraction. It can be 0 only for an empty set,
  // where the loop never divides.
  const double n = RampLength(set, selection);
  for (int32_t i = 0, k = 0; i < set->sigcount; ++i) {
    if (!Chosen(selection, i)) continue;
    // The counter rises before the division, so the ramp ends in white and never starts at black:
    // four signatures get 0.25, 0.5, 0.75 and 1.
    const double grey = ++k / n;
    At(set, i)->color = {grey, grey, grey};
  }
} TAVIRON_GUARD_VOID(err)

void esig_SignatureArraySetROYGBIVColors(Esig_SignatureArray *set, const Esel_Selection *selection,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) return;
  const int32_t n = RampLength(set, selection);
  if (n < 1) return;
  lower::CalleeReport inner;
  Egda_BaseDataStack *ramp = eclb_ROYGBIV(n, n, &inner);
  // The first three layers are read as red, green and blue, so a shorter stack is as useless as
  // none and is deleted before the report.
  if (!ramp || ramp->count < 3) {
    egda_BaseDataStackDelete(ramp, nullptr);
    lower::ReportCallee(err, inner, __func__, 1, "eclb_ROYGBIV");
    return;
  }
  // k counts coloured signatures, not positions in the set: if only the third and sixth are chosen
  // they read ramp rows 0 and 1. Testing k against n keeps the row inside the ramp.
  for (int32_t i = 0, k = 0; i < set->sigcount && k < n; ++i) {
    if (!Chosen(selection, i)) continue;
    At(set, i)->color = {lower::At<double>(*ramp->layers[0], k, 0), lower::At<double>(*ramp->layers[1], k, 0),
                         lower::At<double>(*ramp->layers[2], k, 0)};
    ++k;
  }
  egda_BaseDataStackDelete(ramp, &inner);
  // By now the colours are already set, so this report concerns only the release of the ramp.
  if (inner) lower::ReportCallee(err, inner, __func__, 2, "egda_BaseDataStackDelete");
} TAVIRON_GUARD_VOID(err)

// ---- Searching and matching ----

int32_t esig_FindUniqueValue(const Esig_SignatureArray *set, int32_t start) try {
  if (!set) return start;
  // Each pass either returns or moves past a value a signature holds: at most sigcount + 1 passes.
  for (int64_t v = start;; ++v) {
    bool taken = false;
    for (int32_t i = 0; i < set->sigcount && !taken; ++i) taken = At(set, i)->value == v;
    if (!taken) return static_cast<int32_t>(v);
    if (v == INT32_MAX) break;
  }
  // Every value from start on is taken (so start is above INT32_MIN: a set holds fewer than 2^32
  // signatures): the answer lies below start, and the report is printed, the call having no slot.
  Eerr_ErrorReport *report = nullptr;
  lower::Report(&report, __func__, 1, "No value from %ld on is free", static_cast<long>(start));
  eerr_PrintErrorReport(report, 1, nullptr);
  eerr_DeleteErrorReportEx(&report);
  return start - 1;
} TAVIRON_GUARD_QUIET(start)

int32_t esig_NameIsUnique(const Esig_SignatureArray *set, const char *name) try {
  if (!set || !name) return 1;
  for (int32_t i = 0; i < set->sigcount; ++i) {
    const char *other = At(set, i)->name;
    // The comparison is exact, case included, and signatures without a name can't clash. A
    // signature's own present name counts as taken, so test a new name before setting it.
    if (other && std::strcmp(other, name) == 0) return 0;
  }
  return 1;
} TAVIRON_GUARD_QUIET(0)

int32_t esig_SignatureArrayFindMaxValue(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Largest<&Esig_Signature::value>(set, __func__, err);
} TAVIRON_GUARD(err, -1)

int32_t esig_SignatureArrayFindMaxOrder(const Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Largest<&Esig_Signature::order>(set, __func__, err);
} TAVIRON_GUARD(err, -1)

int32_t esig_SignatureArraySourceMatch(const Esig_SignatureArray *first, const Esig_SignatureArray *second,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!first || !second) {
    lower::Report(err, __func__, 1, kInvalidSet);
    return 0;
  }
  // Two sets that both lack a source name match. Names are compared as plain text, so two
  // spellings of one path differ.
  return std::strcmp(first->sourcename ? first->sourcename : "", second->sourcename ? second->sourcename : "") == 0;
} TAVIRON_GUARD(err, 0)

int32_t esig_SignatureArrayLayersMatch(const Esig_SignatureArray *first, const Esig_SignatureArray *second,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!first || !second) {
    lower::Report(err, __func__, 1, kInvalidSet);
    return 0;
  }
  // Different counts give 0 with a report, while different names below give 0 without one, so
  // callers can tell the two cases apart.
  if (first->bandcount != second->bandcount) {
    lower::Report(err, __func__, 2, "Error - Layer counts do not match");
    return 0;
  }
  for (int32_t i = 0; i < first->bandcount; ++i) {
    const char *a = first->layerinfo[i]->layername, *b = second->layerinfo[i]->layername;
    // Layers are compared position by position: the same names in another order do not match.
    if (std::strcmp(a ? a : "", b ? b : "") != 0) return 0;
  }
  return 1;
} TAVIRON_GUARD(err, 0)

Eimg_LayerStack *esig_SignatureArraySourceExists(Esig_SignatureArray *set, const char *sourceName,
                                                 Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!sourceName || !set) return nullptr;
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(eimg_LayerGetNames(sourceName, init, &inner));
  if (!names) {
    lower::ReportCallee(err, inner, __func__, 1, "eimg_LayerGetNames");
    return nullptr;
  }
  // The set names as many bands as the image must have.
  if (names->count < set->bandcount) {
    lower::Report(err, __func__, 3, "The image has %d bands, the signature set %d", names->count, set->bandcount);
    return nullptr;
  }
  // The image is opened before the set is edited, so a failure up to here leaves the set's source
  // and layer names alone.
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names.get(), init, &inner, EIMG_OPTION_INPUT, 0);
  if (!stack) {
    lower::ReportCallee(err, inner, __func__, 2, "eimg_LayerStackOpen");
    return nullptr;
  }
  esig_SignatureArraySetSourceName(set, sourceName);
  // Each of the set's bands takes the image's layer name at the same position. A failed renaming
  // is not reported, and that layer keeps its former name. The open stack goes to the caller.
  for (int32_t i = 0; i < set->bandcount; ++i) esig_SignatureSetLayerName(set->layerinfo[i], names->strings[i], nullptr);
  return stack;
} TAVIRON_GUARD(err, nullptr)

int32_t *esig_OrderLookupCompute(const Esig_SignatureArray *set) try {
  if (!set || set->sigcount < 1) return nullptr;
  const int32_t n = set->sigcount;
  auto *table = static_cast<int32_t *>(emsc_HeapMalloc(2 * static_cast<std::size_t>(n) * sizeof(int32_t)));
  if (!table) return nullptr;
  struct Entry {
    int32_t order, index;
  };
  // The table is a flat run of pairs, the order and then the signature's index, and the
  // two-integer struct lets std::sort move each pair as one. Orders 30, 10 and 10 give 10, 1, 10,
  // 2, 30, 0. Readers find the k-th index at 2 * k + 1, and the caller frees the table.
  auto *entries = reinterpret_cast<Entry *>(table);
  for (int32_t i = 0; i < n; ++i) entries[i] = {At(set, i)->order, i};
  // Compared, never subtracted: orders far apart must not overflow a difference. Equal orders
  // keep the set's order, however many signatures share one.
  std::sort(entries, entries + n, [](const Entry &a, const Entry &b) {
    return a.order < b.order || (a.order == b.order && a.index < b.index);
  });
  return table;
} TAVIRON_GUARD_QUIET(nullptr)

void esig_SignatureHistogramDataArrayDelete(Esig_SignatureHistogramDataArray *table) try {
  if (!table) return;
  for (int32_t i = 0; i < table->count; ++i) {
    if (!table->entries[i]) continue;
    // Only the array of histogram pointers is freed. The histograms and the name belong to the
    // signatures the table was built from.
    emsc_HeapFree(table->entries[i]->histograms);
    emsc_HeapFree(table->entries[i]);
  }
  emsc_HeapFree(table->entries);
  emsc_HeapFree(table);
} TAVIRON_GUARD_QUIET_VOID

Esig_SignatureHistogramDataArray *esig_SignatureHistogramDataArrayCreate(const Esig_SignatureArray *set,
                                                                         const Esel_Selection *selection,
                                                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) {
    lower::Report(err, __func__, 1, kInvalidSet);
    return nullptr;
  }
  auto outOfMemory = [&] {
    lower::Report(err, __func__, 2, "Out of memory");
    return nullptr;
  };
  lower::Owned<Esig_SignatureHistogramDataArray, esig_SignatureHistogramDataArrayDelete> table(
      lower::HeapNew<Esig_SignatureHistogramDataArray>());
  if (!table) return outOfMemory();
  int32_t selected = 0;
  for (int32_t i = 0; i < set->sigcount; ++i) selected += Chosen(selection, i) ? 1 : 0;
  // Nothing chosen is a valid result: an empty table whose entries are never allocated.
  if (selected == 0) return table.release();
  const lower::HeapPtr<int32_t> order(esig_OrderLookupCompute(set));
  table->entries = static_cast<Esig_SignatureHistogramData **>(
      emsc_HeapMalloc(static_cast<std::size_t>(selected) * sizeof(Esig_SignatureHistogramData *)));
  if (!order || !table->entries) return outOfMemory();
  for (int32_t k = 0; k < set->sigcount; ++k) {
    // Walking the sorted lookup instead of the set puts the entries in order of the signatures'
    // order field; the index then leads back to the signature and its place in the selection.
    const int32_t index = order.get()[2 * k + 1];
    if (!Chosen(selection, index)) continue;
    const Esig_Signature *signature = At(set, index);
    auto *entry = static_cast<Esig_SignatureHistogramData *>(emsc_HeapMalloc(sizeof(Esig_SignatureHistogramData)));
    if (!entry) return outOfMemory();
    // The entry joins the table before its histogram array is allocated, so the table's deleter
    // releases it if that fails. The name is borrowed from the signature, so the table must not
    // outlive the set or a renaming.
    table->entries[table->count++] = entry;
    *entry = {signature->id, signature->name, signature->color.red, signature->color.green, signature->color.blue,
              0.0, nullptr};
    const int32_t bands = std::max(signature->bandcount, 0);
    if (bands == 0) continue;
    entry->histograms = static_cast<Esta_Histogram **>(emsc_HeapMalloc(static_cast<std::size_t>(bands) * sizeof(Esta_Histogram *)));
    // The record already holds a null histogram array at this point, so the table's deleter can
    // pass over it cleanly.
    if (!entry->histograms) return outOfMemory();
    // Every band gets a slot, and null stands for a band without a histogram, so readers can index
    // by band but must test each pointer.
    for (int32_t b = 0; b < bands; ++b)
      entry->histograms[b] = signature->hist_flag && signature->stats && b < signature->stats->count
                                 ? signature->stats->bands[b].histogram
                                 : nullptr;
  }
  return table.release();
} TAVIRON_GUARD(err, nullptr)

// ---- Pruning ----

void esig_SignatureArrayDeleteNoStats(Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Only the first band's pixel count is looked at. The tests run in this order so that neither
  // missing statistics nor an empty stack is read.
  Prune(set, [](const Esig_Signature *s) { return !s->stats || s->stats->count < 1 || s->stats->bands[0].pixelCount == 0; },
        __func__, err);
} TAVIRON_GUARD_VOID(err)

void esig_SignatureArrayDeleteNoImageAOI(Esig_SignatureArray *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Prune(set, [](const Esig_Signature *s) { return !s->imageAoi; }, __func__, err);
} TAVIRON_GUARD_VOID(err)

// ---- Covariance ----

Egda_BaseData *esig_CovarianceMatrixInvert(const Egda_BaseData *matrix, Egda_BaseData *inverse,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The one message also covers a null or empty matrix and one not made of doubles, not just a
  // shape that isn't square.
  if (!matrix || matrix->rows != matrix->columns || matrix->rows < 1 || matrix->pixelType != EGDA_TYPE_F64) {
    lower::Report(err, __func__, 1, "Input matrix must be square");
    return nullptr;
  }
  const int32_t n = matrix->rows;
  if (inverse && (inverse->rows != n || inverse->columns != n)) {
    lower::Report(err, __func__, 2, "Inverse matrix wrong size");
    return nullptr;
  }
  // The inverse is written as doubles: a matrix of another pixel type has no room for them.
  if (inverse && inverse->pixelType != EGDA_TYPE_F64) {
    lower::Report(err, __func__, 2, "Inverse matrix must be of f64");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The result is built in a matrix of its own and copied to the caller's at the very end. A
  // failure thus leaves the caller's matrix as it was, and it may be the same matrix as the input.
  lower::MatrixPtr result(egda_BaseDataCreate(n, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!result) {
    lower::ReportCallee(err, inner, __func__, 3, "efga_MatrixCreate");
    return nullptr;
  }
  lower::MatrixPtr u, w, v;
  if (!Decompose(matrix, u, w, v, &inner)) {
    lower::ReportCallee(err, inner, __func__, 1, "efga_MatrixSVDF64");
    return nullptr;
  }
  // The singular values come largest first, so row 0 gives the numerator for the ratio tested
  // below.
  const double largest = lower::At<double>(*w, 0, 0);
  lower::MatrixPtr d(egda_BaseDataCreate(n, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!d) {
    lower::ReportCallee(err, inner, __func__, 3, "efga_MatrixCreate");
    return nullptr;
  }
  int32_t accepted = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double value = lower::At<double>(*w, i, 0);
    // The test for a positive value comes first to keep the division valid, and NaN fails it as
    // well. With largest value 4, a value of 1 has ratio 4 and is accepted; with largest 1, a
    // value of 1e-15 has ratio 1e15 and is refused.
    if (value > 0 && largest / value <= 1e14) {
      lower::At<double>(*d, i, i) = 1 / value;
      ++accepted;
    }
  }
  // One refused value is enough to give up: no partial inverse is ever returned.
  if (accepted != n) {
    lower::Report(err, __func__, 1, "Covariance matrix is ill conditioned");
    return nullptr;
  }
  // V x D x U^T.
  lower::MatrixPtr ut(efga_MatrixTranspose(u.get(), nullptr, &inner));
  // With the matrix equal to U x W x V^T, turning the factors round and inverting W gives the
  // inverse. If the transpose failed, the product is skipped and the test below reports both
  // cases.
  lower::MatrixPtr vd(ut ? efga_MatrixMultiply(v.get(), d.get(), nullptr, &inner) : nullptr);
  if (!ut || !vd || !efga_MatrixMultiply(vd.get(), ut.get(), result.get(), &inner)) {
    lower::ReportCallee(err, inner, __func__, 1, "efga_MatrixMultiply");
    return nullptr;
  }
  // Without a matrix from the caller, the new one is handed over and becomes the caller's to
  // delete.
  if (!inverse) return result.release();
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) lower::At<double>(*inverse, r, c) = lower::At<double>(*result, r, c);
  return inverse;
} TAVIRON_GUARD(err, nullptr)

double esig_CovarianceLogDeterminant(const Egda_BaseData *matrix, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Unsuitable input gives NaN with no report, and so does a failed decomposition below, so
  // callers must test the result with isnan.
  if (!matrix || matrix->rows != matrix->columns || matrix->rows < 1 || matrix->pixelType != EGDA_TYPE_F64)
    return NAN;
  lower::MatrixPtr u, w, v;
  lower::CalleeReport ignored;
  if (!Decompose(matrix, u, w, v, &ignored)) return NAN;
  double sum = 0;
  // The product of the singular values is the determinant's absolute value, and adding logarithms
  // avoids the overflow or underflow of multiplying many of them. Values 8 and 2 give log 16,
  // about 2.77. A singular value of 0 gives minus infinity.
  for (int32_t i = 0; i < matrix->rows; ++i) sum += std::log(lower::At<double>(*w, i, 0));
  return sum;
} TAVIRON_GUARD_QUIET(NAN)

void esig_SignatureCovarianceInvert(Esig_Signature *signature, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!signature) return;
  // The old inverse goes first, whatever follows, so a signature that has lost its covariance or
  // has one that can't be inverted does not keep an outdated inverse.
  egda_BaseDataDelete(signature->inverseCovariance, nullptr);
  signature->inverseCovariance = nullptr;
  if (!signature->stats || !signature->stats->covariance) return;
  lower::CalleeReport discarded;
  // The reason for a failure is discarded: an ill-conditioned covariance shows only as a null
  // inverseCovariance, which users of the signature must check.
  signature->inverseCovariance = esig_CovarianceMatrixInvert(signature->stats->covariance, nullptr, &discarded);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
