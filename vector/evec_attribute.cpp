// Attribute tables of the current element class: the accessors, the reads and writes by row, and
// the two readers that smart text calls back.
#include <algorithm>
#include <cstring>

#include "emsc.h"
#include "evec_layer_internal.h"

namespace vec = taviron::vec;
namespace lower = taviron::lower;

// accessor, slot, reach, code of a plug-in's failure, result of an empty slot, argument types
TAVIRON_EVEC_ACCESSOR(evec_InitializeAttTable, InitializeAttTable, Wrapped, 2, 0)
TAVIRON_EVEC_ACCESSOR(evec_GetAttTableInfo, GetAttTableInfo, Wrapped, 2, 0, int32_t *, int32_t *)
TAVIRON_EVEC_ACCESSOR(evec_GetAttNames, GetAttNames, Wrapped, 2, 0)
TAVIRON_EVEC_ACCESSOR(evec_GetAttNamesWithMode, GetAttNamesWithMode, Wrapped, 2, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_GetRealAttNames, GetRealAttNames, Wrapped, 2, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_GetAttributeByRecNum, GetAttributeByRecNum, Wrapped, 2, 0, int32_t, int32_t, double *, char **)
TAVIRON_EVEC_ACCESSOR(evec_PutAttributeByRecNum, PutAttributeByRecNum, Wrapped, 2, 0, int32_t, int32_t, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_GetColumnNumberFromName, GetColumnNumberFromName, Wrapped, 2, -1, const char *)
TAVIRON_EVEC_ACCESSOR(evec_FirstEditableColumn, FirstEditableColumn, Unguarded, 1, 0)
TAVIRON_EVEC_ACCESSOR(evec_AddColumn, AddColumn, Wrapped, 2, 0, attrInfo *)
TAVIRON_EVEC_ACCESSOR(evec_CreateDefaultColumns, CreateDefaultColumns, Wrapped, 2, 0)
TAVIRON_EVEC_ACCESSOR(evec_DeleteColumn, DeleteColumn, Wrapped, 2, 0, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_AddAttributeRecord, AddAttributeRecord, Wrapped, 2, 0, int32_t, int32_t, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_UpdateAttributeRecordByRecNum, UpdateAttributeRecordByRecNum, Wrapped, 2, 0, int32_t, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_MergeToAttributeFile, MergeToAttributeFile, Wrapped, 2, 0, int32_t, int32_t, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_CopyColumnsToNewFile, CopyColumnsToNewFile, Wrapped, 2, 0, int32_t, int32_t)
TAVIRON_EVEC_ACCESSOR(evec_ReInitRow2RecTables, ReInitRow2RecTables, PassCapitals, 0, 0)

// accessor, slot, result of an empty slot, argument types
TAVIRON_EVEC_SILENT(evec_GetColumnType, GetColumnType, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_GetColumnInfo, GetColumnInfo, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_DestroyAttTable, DestroyAttTable, 0, int32_t)

// The two mappings: an empty slot maps a number onto itself.
extern "C" int32_t evec_GetRowNumberFromRecord(MVS *layer, int32_t record, Eerr_ErrorReport **err) try {
  // Describes the call for the shared forwarding code: the names for reports, how the plug-in's
  // report is passed on, and the failure code 1.
  static constexpr vec::Forwarding kHow{"evec_GetRowNumberFromRecord", "GetRowNumberFromRecord",
                                        vec::Reach::Unguarded, 1};
  // The record appears twice: first as the result for an empty slot, then as the slot's own
  // argument. A format without this mapping therefore turns record 12 into row 12.
  return vec::ForwardWithSlot<&EvecFuncts::GetRowNumberFromRecord>(kHow, record, err, layer, record);
} TAVIRON_GUARD(err, record)

extern "C" int32_t evec_GetRecordNumberFromRow(MVS *layer, int32_t row, Eerr_ErrorReport **err) try {
  static constexpr vec::Forwarding kHow{"evec_GetRecordNumberFromRow", "GetRecordNumberFromRow",
                                        vec::Reach::Unguarded, 1};
  // The same arrangement in the other direction. ByRow depends on it: with an empty slot here, a
  // row number is used as the record number unchanged.
  return vec::ForwardWithSlot<&EvecFuncts::GetRecordNumberFromRow>(kHow, row, err, layer, row);
} TAVIRON_GUARD(err, row)

namespace {

// Maps the row to its record and calls the slot with (layer, record, args..., private slot):
// code 1 for an empty slot, 2 for a failed mapping, failureCode (severity 0) for the plug-in.
template <auto Member, class... A>
void ByRow(const char *reporter, const char *slotName, int32_t failureCode, MVS *layer, int32_t row,
           Eerr_ErrorReport **err, A... args) {
  lower::Clear(err);
  // The slot is looked up before the row is mapped, so a format without the function is reported
  // with code 1 and no mapping is attempted.
  const auto slot = vec::SlotOf<Member>(layer);
  if (!slot) {
    vec::ReportMissingSlot(err, reporter, slotName);
    return;
  }
  lower::CalleeReport inner;
  const int32_t record = evec_GetRecordNumberFromRow(layer, row, &inner);
  // The mapping is judged by its report, as any number it returns could be a real record. Going on
  // after a failure would read or write the wrong record.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "evec_GetRecordNumberFromRow");
    return;
  }
  // The report is empty at this point, because a failed mapping has already returned, so it can
  // serve the slot as well. The extra arguments stand between the record and the report, and their
  // types must match the slot's signature.
  slot(layer, record, args..., &inner);
  if (inner)
    vec::ReportPlugin(err, inner, reporter, failureCode, slotName);
  else
    vec::MarkChanged<Member>(layer);
}

} // namespace

// Takes a row where evec_GetAttributeByRecNum takes a record. A text that comes back belongs to
// the caller, who frees it with emsc_HeapFree as the two readers below do.
extern "C" void evec_GetAttribute(MVS *layer, int32_t row, int32_t column, double *number, char **text,
                                  Eerr_ErrorReport **err) try {
  ByRow<&EvecFuncts::GetAttributeByRecNum>("evec_GetAttribute", "GetAttributeByRecNum", 3, layer, row, err,
                                           column, number, text);
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_PutAttribute(MVS *layer, int32_t row, int32_t column, int32_t value1, int32_t value2,
                                  Eerr_ErrorReport **err) try {
  // The two values reach the slot unchanged; just the row is translated. Code 3 keeps a failure of
  // the slot apart from a failed mapping, which has code 2.
  ByRow<&EvecFuncts::PutAttributeByRecNum>("evec_PutAttribute", "PutAttributeByRecNum", 3, layer, row, err,
                                           column, value1, value2);
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_UpdateAttributeRecord(MVS *layer, int32_t row, int32_t value1, int32_t value2,
                                           Eerr_ErrorReport **err) try {
  // The slot's failure has code 2 here, the same as a failed mapping, so a caller has to tell the
  // two apart by the report's text.
  ByRow<&EvecFuncts::UpdateAttributeRecordByRecNum>("evec_UpdateAttributeRecord", "UpdateAttributeRecordByRecNum",
                                                    2, layer, row, err, value1, value2);
} TAVIRON_GUARD_VOID(err)

extern "C" int32_t evec_GetAttributeStringFromRow(MVS *layer, int32_t row, int32_t column, char *buffer,
                                                  int32_t size) try {
  // The size includes the terminating zero, so at least one byte is needed to store even an empty
  // string.
  if (!buffer || size <= 0) return 0;
  double number = 0.0;
  char *text = nullptr;
  lower::CalleeReport inner;
  evec_GetAttribute(layer, row, column, &number, &text, &inner);
  // A failed read may still have set the text, so it is freed here too. The buffer is left
  // untouched, and the caller must look at the result before reading it.
  if (inner) {
    emsc_HeapFree(text);
    return 0;
  }
  if (text) {
    // Cut to the buffer and always terminated: the callers read the buffer as a string.
    const std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(size) - 1);
    // With a size of 4, "Main" is stored as "Mai" and the zero; with a size of 1 just the zero is
    // written. A cut text still returns 1.
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    emsc_HeapFree(text);
    return 1;
  }
  // Without a text the value is taken as a number and printed in the column's own format. The slot
  // is called directly, and an empty one gives null, which ends in 0 like a column without a
  // format.
  const auto columnInfo = vec::SlotOf<&EvecFuncts::GetColumnInfo>(layer);
  const attrInfo *info = columnInfo ? columnInfo(layer, column) : nullptr;
  if (!info || !info->numberFormat) return 0;
  // Success is taken from the printing function's result; its report is dropped, as this function
  // has no way to pass one on.
  return estr_XLFormatPrintNumber(number, info->numberFormat, buffer, size, 0, &inner) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_GetAttributeNumberFromRow(MVS *layer, int32_t row, int32_t column, double *number) try {
  if (!number) return 0;
  *number = 0.0;
  // The text is requested because the accessor needs somewhere to put it. It is not converted: if
  // the slot supplies a text and leaves the number alone, the result is 1 with the number still
  // 0.0.
  char *text = nullptr;
  lower::CalleeReport inner;
  evec_GetAttribute(layer, row, column, number, &text, &inner);
  // Freed before the report is examined, so neither outcome leaks the text.
  emsc_HeapFree(text);
  return inner ? 0 : 1;
} TAVIRON_GUARD_QUIET(0)
