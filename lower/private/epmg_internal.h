// Preferences as the configuration databases and the preference interface both read them: one
// preference fetched and converted to a type. Not part of the C interface.
#ifndef TAVIRON_LOWER_EPMG_INTERNAL_H
#define TAVIRON_LOWER_EPMG_INTERNAL_H

#include <cstdint>

#include "epmg.h"
#include "estr.h"
#include "internal.h"
#include "ownership.h"

namespace taviron::epmg {

// Fetches (className, category, name) into `record` with `get(&pointer, slot)` (the getter named
// `getter` in its report) and converts it to `type`. On failure the record holds no value and
// the reporter reports code 2 (the get) or 3 (the conversion).
template <class Get>
bool FetchConverted(const char *className, const char *category, const char *name, int32_t type,
                    Epmg_Preference &record, Get &&get, const char *getter, const char *reporter,
                    Eerr_ErrorReport **err) {
  record = {};
  record.className = const_cast<char *>(className);
  record.category = const_cast<char *>(category);
  record.name = const_cast<char *>(name);
  lower::CalleeReport inner;
  Epmg_Preference *pointer = &record;
  get(&pointer, &inner);
  if (inner || pointer != &record) {
    if (pointer == &record) epmg_PreferenceValueClear(&record);
    record = {};
    lower::ReportCallee(err, inner, reporter, 2, getter);
    return false;
  }
  epmg_PreferenceConvert(&record, type, &inner);
  if (inner) {
    epmg_PreferenceValueClear(&record);
    lower::ReportCallee(err, inner, reporter, 3, "epmg_PreferenceConvert");
    return false;
  }
  return true;
}

// epmg_DatabaseSetLevels (reporting as it does) that tells whether the database now holds the
// levels of the files, a file that could not be read among them (reported); false when the levels
// were left as they were (refused, or memory ran out while the files were read).
bool SetLevels(Epmg_Database *database, const Estr_StringList *files, int32_t current, Eerr_ErrorReport **err) noexcept;

// The text of a fetched preference (its string, or an empty one), else a copy of the default.
inline char *TextOrDefault(bool fetched, const Epmg_Preference &record, const char *defaultValue) {
  if (fetched) return record.value.string ? record.value.string : estr_Duplicate("");
  return estr_Duplicate(defaultValue);
}

} // namespace taviron::epmg

#endif
