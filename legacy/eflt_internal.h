// What the units of the file-type filters share: the registry of filter instances and its lock,
// the built-in filters, the making and freeing of type records, and small name helpers.
#ifndef TAVIRON_LEGACY_EFLT_INTERNAL_H
#define TAVIRON_LEGACY_EFLT_INTERNAL_H

#include <cstdint>
#include <mutex>
#include <string>

#include "eerr.h"
#include "eflt.h"

namespace taviron::eflt {

// The registry's lock: every walk or change of the filter instances and their type lists holds
// it. Recursive, since loading a plug-in registers its filters from inside a lookup.
std::recursive_mutex &RegistryLock();

// The first registered instance (the registry is made on first use); hold the lock.
Eflt_Filter *FirstFilter();
// The fast-directory-scans flag (preference "zav" "fast_directory_scans").
bool FastDirectoryScans();

// The filter titled name, loading its plug-in from NORIX_FILE_FILTERS_PATH when no registered
// instance bears it; null when there is none.
Eflt_Filter *FindFilter(const char *name);

// The built-in filters.
Eflt_Filter *DefaultFilter();
Eflt_Filter *UnfilteredFilter();
bool IsBuiltIn(const Eflt_Filter *filter);

// Converts a plug-in's type table (count rows of columns strings) into types of the filter,
// appended to its list; frees the strings and the array. A table of fewer than 6 columns is
// refused with a log line.
void ConvertTypes(Eflt_Filter *filter, char **strings, int32_t count, int32_t columns);

// Forgets every registered filter (their types and tables with them) and closes the plug-in
// instances it opened (unloading them); the fast-scans flag is read again from the preferences
// at the registry's next use. For the fuzz targets, which register filters over and over in
// one process, and for the tests, each of which starts from an empty registry; nothing of the
// library calls it.
void ForgetFilters();

// An array of count strings that a filter or plug-in hands over (each string and the array from
// the layer's heap), freed with its strings when the holder ends; null is accepted.
struct HeldStrings {
  char **strings;
  int32_t count;
  HeldStrings(char **given, int32_t number) : strings(given), count(number) {}
  ~HeldStrings();
  HeldStrings(const HeldStrings &) = delete;
  HeldStrings &operator=(const HeldStrings &) = delete;
};

// A new type record (heap, zero-filled) with copies of the strings; null when out of memory.
Eflt_FileType *NewType(const char *longName, const char *templateName, int32_t pseudo,
                       const char *iconName, const char *extension);
// A copy of one type (next null); null when out of memory.
Eflt_FileType *CopyType(const Eflt_FileType *type);
// Frees one type and its strings, not what follows it.
void FreeType(Eflt_FileType *type);

// "*" and "*.*".
bool IsCatchAll(const char *templateName);
// A type of format 1 fits only a directory, one of format 0 only a file.
bool FormatFits(const Eflt_FileType *type, int32_t isDirectory);
// The text from the last "." of text ("" when it has none, or null text).
std::string FromLastDot(const char *text);
// The last path component of path (the part after the last "/").
std::string NamePart(const char *path);

// Prints a report (level 1) and deletes it; null is accepted.
void PrintAndDrop(Eerr_ErrorReport *report);
// A report of the given severity, chained above what the slot holds (dropped for a null slot).
void ReportWith(Eerr_ErrorReport **err, const char *reporter, int32_t code, int32_t severity,
                const char *format, ...) __attribute__((format(printf, 5, 6)));
// A line of the session's log at level 1, its report dropped.
void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace taviron::eflt

#endif
