// The small records exchanged with format plug-ins: column and domain information, text data,
// work records, and thin wrappers that make f64 matrices and coordinate blocks.
#include <string>

#include "emsc.h"
#include "evec_layer_internal.h"

namespace lower = taviron::lower;

namespace {

// Size of the extra block NewWork allocates for record types that have a block member; box-only
// types get none.
constexpr int32_t kWorkBlockBytes = 16;
constexpr int32_t kTextBlockBytes = 20;

// Makes the 2 x 2 f64 box of a work record. A failure stays in the local report and shows only as
// a null result. NewWork still hands out the record then, so code that uses matrix or block has to
// allow for null.
Egda_BaseData *NewBox() {
  lower::CalleeReport inner;
  return egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
}

// A zeroed work record with its box and, when it has one, its block; null when the record itself
// cannot be made.
template <class Work> Work *NewWork(Eerr_ErrorReport **err) {
  lower::Clear(err);
  auto *work = static_cast<Work *>(emsc_HeapMalloc(sizeof(Work)));
  if (!work) return nullptr;
  work->matrix = NewBox();
  // The test is made at compile time, so one template serves records with and without a block
  // member. DeleteWork repeats the same test; the two must stay matched, or a block would be
  // leaked or a missing member named.
  if constexpr (requires { work->block; }) work->block = emsc_HeapMalloc(kWorkBlockBytes);
  return work;
}

// Counterpart of NewWork: the members go first, because the record that holds their pointers is
// freed last. A null record only clears the report.
template <class Work> void DeleteWork(Work *work, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!work) return;
  egda_BaseDataDelete(work->matrix, nullptr);
  if constexpr (requires { work->block; }) emsc_HeapFree(work->block);
  emsc_HeapFree(work);
}

// Replaces *target by a copy of source (null for null); false when the copy cannot be made.
bool CopyText(const char *source, char *&target) {
  // The duplicate is made before the old text is freed. A failed copy therefore leaves target as
  // it was, and source may be target itself, as when a record is copied onto itself.
  char *copy = nullptr;
  if (source && !(copy = estr_Duplicate(source))) return false;
  emsc_HeapFree(target);
  target = copy;
  return true;
}

// The copy is made before the old list goes: source may be that list.
bool CopyList(const Estr_StringList *source, Estr_StringList *&target) {
  Estr_StringList *copy = nullptr;
  if (source) {
    lower::CalleeReport inner;
    copy = estr_StringListCopy(source, nullptr, &inner);
    // A list that came back together with a report counts as failed: the partial copy is deleted
    // and target keeps its old list.
    if (!copy || inner) {
      estr_StringListDelete(copy, nullptr);
      return false;
    }
  }
  estr_StringListDelete(target, nullptr);
  target = copy;
  return true;
}

} // namespace

// The copy and delete functions free the record's pointers without knowing whether they were ever
// set, so a record has to start with them null. That holds for a record built elsewhere and passed
// as a copy target too.
extern "C" attrInfo *evec_AttributeInfoCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *info = static_cast<attrInfo *>(emsc_HeapMalloc(sizeof(attrInfo)));
  if (!info) lower::Report(err, "evec_AttributeInfoCreate", 1, "Error allocating attrInfo");
  return info;
} TAVIRON_GUARD(err, nullptr)

extern "C" void evec_AttributeInfoDelete(attrInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return;
  emsc_HeapFree(info->name);
  emsc_HeapFree(info->formatString);
  estr_XLFormatFree(info->numberFormat);
  emsc_HeapFree(info);
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_AttributeInfoDeleteFromList(attrInfo **info) try {
  // Nulls the caller's slot after the delete, so a second call on the same slot finds null and
  // does nothing.
  if (!info) return;
  evec_AttributeInfoDelete(*info, nullptr);
  *info = nullptr;
} TAVIRON_GUARD_QUIET_VOID

extern "C" attrInfo *evec_AttributeInfoCopy(const attrInfo *source, attrInfo *target,
                                            Eerr_ErrorReport **err) try {
  // Copies into target, or into a new record when target is null, and returns the record written.
  // A null source means "copy nothing": target is deleted and null returned, so the caller must
  // drop its own pointer to target.
  static constexpr const char *kReporter = "evec_AttributeInfoCopy";
  lower::Clear(err);
  if (!source) {
    evec_AttributeInfoDelete(target, nullptr);
    return nullptr;
  }
  // Owns the record only when it was made here. On failure a new record is freed and null
  // returned, while a caller's target is returned with the fields copied so far. Without the
  // release at the end the finished new record would be freed on return.
  lower::Owned<attrInfo, evec_AttributeInfoDelete> made;
  if (!target) {
    lower::CalleeReport inner;
    made.reset(evec_AttributeInfoCreate(&inner));
    if (!made) {
      lower::ReportCallee(err, inner, kReporter, 1, "evec_AttributeInfoCreate");
      return nullptr;
    }
    target = made.get();
  }
  if (!CopyText(source->name, target->name)) {
    lower::Report(err, kReporter, 2, "Error returned from estr_Duplicate for name");
    return made ? nullptr : target;
  }
  target->type = source->type;
  target->word3 = source->word3;
  target->decimals = source->decimals;
  target->word5 = source->word5;
  if (!CopyText(source->formatString, target->formatString)) {
    lower::Report(err, kReporter, 3, "Error returned from estr_Duplicate for formatString");
    return made ? nullptr : target;
  }
  // The parsed number format is not copied but rebuilt from the format string just stored, so the
  // two always agree. The old one is nulled at once: if parsing fails, target is left with the new
  // string and no format, not with a freed pointer.
  estr_XLFormatFree(target->numberFormat);
  target->numberFormat = nullptr;
  if (target->formatString) {
    lower::CalleeReport inner;
    target->numberFormat = estr_XLFormatCreate(target->formatString, nullptr, &inner);
    if (!target->numberFormat) {
      lower::ReportCallee(err, inner, kReporter, 4, "estr_XLFormatCreate");
      return made ? nullptr : target;
    }
  }
  made.release();
  return target;
} TAVIRON_GUARD(err, nullptr)

extern "C" char *evec_AttributeInfoToFormatString(const attrInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return nullptr;
  switch (info->type) {
  case EVEC_COLUMN_REAL:
    // Builds "0." followed by one zero per decimal: 3 decimals give "0.000". Zero or negative
    // decimals give "0.", because the count is held at 0 before it becomes an unsigned length. The
    // returned string is a heap copy that the caller owns; column types outside the three cases
    // give null.
    return estr_Duplicate(("0." + std::string(static_cast<std::size_t>(info->decimals > 0 ? info->decimals : 0), '0')).c_str());
  case EVEC_COLUMN_INTEGER:
    return estr_Duplicate("0");
  case EVEC_COLUMN_DATE:
    return estr_Duplicate("m/d/yy");
  default:
    return nullptr;
  }
} TAVIRON_GUARD(err, nullptr)

extern "C" attrDomainInfo *evec_AttributeDomainInfoCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *info = static_cast<attrDomainInfo *>(emsc_HeapMalloc(sizeof(attrDomainInfo)));
  if (!info) lower::Report(err, "evec_AttributeDomainInfoCreate", 1, "Error allocating attrDomainInfo");
  return info;
} TAVIRON_GUARD(err, nullptr)

extern "C" void evec_AttributeDomainInfoDelete(attrDomainInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return;
  // All four texts and both lists belong to the record, so whoever fills them must hand over heap
  // copies, not borrowed pointers.
  emsc_HeapFree(info->name);
  emsc_HeapFree(info->description);
  emsc_HeapFree(info->minimum_value);
  emsc_HeapFree(info->maximum_value);
  estr_StringListDelete(info->pCodeList, nullptr);
  estr_StringListDelete(info->pDescriptionList, nullptr);
  emsc_HeapFree(info);
} TAVIRON_GUARD_VOID(err)

extern "C" attrDomainInfo *evec_AttributeDomainInfoCopy(const attrDomainInfo *source, attrDomainInfo *target,
                                                        Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_AttributeDomainInfoCopy";
  lower::Clear(err);
  // Same contract as evec_AttributeInfoCopy: a null source deletes target, and the caller's
  // pointer to it is dead afterwards.
  if (!source) {
    evec_AttributeDomainInfoDelete(target, nullptr);
    return nullptr;
  }
  lower::Owned<attrDomainInfo, evec_AttributeDomainInfoDelete> made;
  if (!target) {
    lower::CalleeReport inner;
    made.reset(evec_AttributeDomainInfoCreate(&inner));
    if (!made) {
      lower::ReportCallee(err, inner, kReporter, 1, "evec_AttributeDomainInfoCreate");
      return nullptr;
    }
    target = made.get();
  }
  // One exit for every failed field. It names the field in the report, then returns null for a
  // record made here, which made frees, or the caller's partly updated target.
  const auto fail = [&](const char *field) -> attrDomainInfo * {
    lower::Report(err, kReporter, 2, "Error returned from estr_Duplicate for %s", field);
    return made ? nullptr : target;
  };
  // Fields are replaced one after another, with no rollback. If minimum_value cannot be copied, a
  // given target already has the new name, description and words, but still its old minimum,
  // maximum and lists.
  if (!CopyText(source->name, target->name)) return fail("name");
  if (!CopyText(source->description, target->description)) return fail("description");
  for (int i = 0; i < 4; ++i) target->words[i] = source->words[i];
  if (!CopyText(source->minimum_value, target->minimum_value)) return fail("minimum_value");
  if (!CopyText(source->maximum_value, target->maximum_value)) return fail("maximum_value");
  target->word5 = source->word5;
  if (!CopyList(source->pCodeList, target->pCodeList)) return fail("pCodeList");
  if (!CopyList(source->pDescriptionList, target->pDescriptionList)) return fail("pDescriptionList");
  made.release();
  return target;
} TAVIRON_GUARD(err, nullptr)

extern "C" Evec_TextData *Evec_CreateTextData(void) try {
  auto *data = static_cast<Evec_TextData *>(emsc_HeapMalloc(sizeof(Evec_TextData)));
  if (!data) return nullptr;
  data->block = emsc_HeapMalloc(kTextBlockBytes);
  // Unlike the work records, text data is not handed out without its block: the record is freed
  // again and null returned.
  if (!data->block) {
    emsc_HeapFree(data);
    return nullptr;
  }
  data->words9[0] = data->words9[1] = 1;
  return data;
} TAVIRON_GUARD_QUIET(nullptr)

extern "C" void Evec_FreeTextData(Evec_TextData *data) try {
  if (!data) return;
  // The text and pointer10 are freed here as well, so code that sets them must give the record
  // heap memory of its own.
  emsc_HeapFree(data->text);
  emsc_HeapFree(data->block);
  emsc_HeapFree(data->pointer10);
  emsc_HeapFree(data);
} TAVIRON_GUARD_QUIET_VOID

extern "C" Evec_Arc *evec_ArcCreate(Eerr_ErrorReport **err) try { return NewWork<Evec_Arc>(err); } TAVIRON_GUARD(err, nullptr)
extern "C" void evec_ArcDelete(Evec_Arc *arc, Eerr_ErrorReport **err) try { DeleteWork(arc, err); } TAVIRON_GUARD_VOID(err)
extern "C" Evec_Locus *evec_LocusCreatet(Eerr_ErrorReport **err) try { return NewWork<Evec_Locus>(err); } TAVIRON_GUARD(err, nullptr)
extern "C" void evec_LocusDelete(Evec_Locus *locus, Eerr_ErrorReport **err) try { DeleteWork(locus, err); } TAVIRON_GUARD_VOID(err)
extern "C" Evec_Poly *evec_PolyCreate(Eerr_ErrorReport **err) try { return NewWork<Evec_Poly>(err); } TAVIRON_GUARD(err, nullptr)
extern "C" Evec_Region *evec_RegionCreate(Eerr_ErrorReport **err) try { return NewWork<Evec_Region>(err); } TAVIRON_GUARD(err, nullptr)
// A polygon and a region record keep their box and block at the same places.
static_assert(offsetof(Evec_Poly, matrix) == offsetof(Evec_Region, matrix) &&
              offsetof(Evec_Poly, block) == offsetof(Evec_Region, block));
// Takes an untyped record, unlike the arc and locus deletes. The static_assert above pins matrix
// and block to equal offsets in both types, so this function and evec_RegionDelete free the same
// members whichever of the two records they get.
extern "C" void evec_PolyDelete(void *record, Eerr_ErrorReport **err) try {
  DeleteWork(static_cast<Evec_Poly *>(record), err);
} TAVIRON_GUARD_VOID(err)
extern "C" void evec_RegionDelete(void *record, Eerr_ErrorReport **err) try {
  DeleteWork(static_cast<Evec_Region *>(record), err);
} TAVIRON_GUARD_VOID(err)

extern "C" Egda_BaseData *evec_MatrixCreate(int32_t rows, int32_t columns, Eerr_ErrorReport **err) try {
  // The wrappers from here on fix the element type or pass straight through. The err pointer goes
  // to the library call itself, so its report reaches the caller without a wrapper's name or code
  // added.
  return egda_BaseDataCreate(rows, columns, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
} TAVIRON_GUARD(err, nullptr)
extern "C" Egda_BaseData *evec_MatrixReallocate(Egda_BaseData *matrix, int32_t rows, int32_t columns,
                                                Eerr_ErrorReport **err) try {
  return egda_BaseDataReallocate(matrix, rows, columns, err);
} TAVIRON_GUARD(err, nullptr)
extern "C" Egda_BaseData *evec_MatrixCopy(const Egda_BaseData *source, Egda_BaseData *destination,
                                          Eerr_ErrorReport **err) try {
  return egda_BaseDataCopy(source, destination, err);
} TAVIRON_GUARD(err, nullptr)
extern "C" void evec_MatrixDelete(Egda_BaseData *matrix, Eerr_ErrorReport **err) try {
  egda_BaseDataDelete(matrix, err);
} TAVIRON_GUARD_VOID(err)
extern "C" Efga_CoordinateBlock *evec_CoordBlockCreate(int32_t rows, int32_t columns, int32_t parts,
                                                       Eerr_ErrorReport **err) try {
  return efga_BaseCoordBlockCreate(rows, columns, parts, EGDA_TYPE_F64, err);
} TAVIRON_GUARD(err, nullptr)
extern "C" void evec_CoordBlockDelete(Efga_CoordinateBlock *block, Eerr_ErrorReport **err) try {
  efga_CoordBlockDelete(block, err);
} TAVIRON_GUARD_VOID(err)
