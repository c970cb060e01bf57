// The registry of file-filter instances: the plug-ins of the class "FileFilter" found on
// NORIX_FILE_FILTERS_PATH, their load operation, the conversion of their type tables, the
// built-in filters "default" and "unfiltered", and the per-type file operations that go through
// a type's filter.
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "edll.h"
#include "eflt_internal.h"
#include "efio.h"
#include "efnp.h"
#include "emsc.h"
#include "epmg.h"
#include "esmg.h"
#include "estr.h"
#include "inside_folder.h"
#include "internal.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace eflt = taviron::eflt;

namespace {

constexpr const char *kClass = "FileFilter";
constexpr const char *kPathVariable = "NORIX_FILE_FILTERS_PATH";
// A type table has at least these columns: long name, template, pseudo, icon, extension, format.
constexpr int32_t kColumns = 6;

// Entry points of the DLL entries that are not slots.
using TitleListGetFunc = void (*)(int32_t *count, char ***titles);

// The registry: the registered instances in the order they registered, and the fast-scans flag
// that the preference callback keeps up to date. Made on first use, never freed.
struct Registry {
  Eflt_Filter *first = nullptr;
  std::vector<std::string> opened; // the plug-in instances opened by LoadPlugIn, once per opening
  std::atomic<bool> fastScans{true};
  bool made = false;
};

Registry &TheRegistry() {
  static Registry *registry = new Registry;
  return *registry;
}

// The defaults of the twelve slots ("default" answers mode questions, a DLL does not unless it
// says so, nor does "unfiltered").
void DefaultModeGet(int32_t, const char *path, int32_t *mode, Eerr_ErrorReport **err) {
  lower::Clear(err);
  int32_t bits = 0;
  lower::CalleeReport inner;
  if (efio_Stat(path, &bits, nullptr, nullptr, nullptr, nullptr, &inner) != 0) bits = 0;
  if (mode) *mode = bits;
}

int32_t DefaultModeSet(int32_t, const char *path, int32_t *mode, Eerr_ErrorReport **err) {
  lower::Clear(err);
  lower::CalleeReport inner;
  int32_t bits = 0;
  if (efio_Stat(path, &bits, nullptr, nullptr, nullptr, nullptr, &inner) != 0) return -1;
  if (mode) efio_Chmod(path, *mode, err);
  return 0;
}

int32_t ModesSupported(int32_t) { return 1; }
int32_t ModesUnsupported(int32_t) { return 0; }

constexpr Eflt_FilterFuncs DefaultsWithModes(Eflt_FileModeSupportedFunc supported) {
  return {eflt_DefaultTest,       eflt_DefaultDescribe,    eflt_DefaultGetLayerInfo,
          eflt_DefaultGetDefaultBandCombo, eflt_DefaultRename, eflt_DefaultDelete,
          eflt_DefaultGetTypes,   eflt_DefaultCheckName,   eflt_DefaultFileRetName,
          DefaultModeGet,         DefaultModeSet,          supported};
}

Eflt_FilterFuncs defaultFuncs = DefaultsWithModes(ModesSupported);
Eflt_FilterFuncs unfilteredFuncs = DefaultsWithModes(ModesUnsupported);
char defaultTitle[] = "default";
char unfilteredTitle[] = "unfiltered";
Eflt_Filter defaultFilter{nullptr, nullptr, defaultTitle, -1, nullptr, &defaultFuncs};
Eflt_Filter unfilteredFilter{nullptr, nullptr, unfilteredTitle, -1, nullptr, &unfilteredFuncs};

// The preference's value as a flag, whatever type the change carries.
bool FlagOf(const Epmg_Preference *preference, bool fallback) {
  switch (preference->valueType) {
  case EPMG_TYPE_BOOLEAN: return preference->value.boolean != 0;
  case EPMG_TYPE_NUMBER: return preference->value.number > 0;
  case EPMG_TYPE_UNSIGNED: return preference->value.unsignedInteger != 0;
  case EPMG_TYPE_STRING:
  case EPMG_TYPE_ENUM: {
    const char *text = preference->value.string;
    for (const char *word : {"true", "yes", "on", "1"})
      if (estr_Eqic(text, word)) return true;
    for (const char *word : {"false", "no", "off", "0"})
      if (estr_Eqic(text, word)) return false;
    return fallback;
  }
  default: return fallback;
  }
}

void FastScansChanged(void *, Epmg_Preference *preference) {
  if (!preference) return;
  Registry &registry = TheRegistry();
  registry.fastScans = FlagOf(preference, registry.fastScans);
}

// Makes the registry on first use: the flag read and its callback registered. Hold the lock.
Registry &Made() {
  Registry &registry = TheRegistry();
  if (registry.made) return registry;
  registry.made = true;
  lower::CalleeReport inner;
  registry.fastScans = epmg_GetBooleanPreference("zav", "fast_directory_scans", 1, &inner) != 0;
  inner.Drop();
  epmg_AddPreferenceCallback("zav", "fast_directory_scans", FastScansChanged, nullptr, &inner);
  eflt::PrintAndDrop(inner.Release());
  return registry;
}

void Append(Eflt_Filter *filter) {
  Eflt_Filter **link = &Made().first;
  while (*link) link = &(*link)->next;
  *link = filter;
}

Eflt_Filter *ByTitle(const char *name) {
  for (Eflt_Filter *filter = Made().first; filter; filter = filter->next)
    if (filter->title && std::strcmp(filter->title, name) == 0) return filter;
  return nullptr;
}

// A name that may name a plug-in file: one entry of a folder without pattern characters, so that
// the text of a type list can only load "<name>.dll" from the filter folders themselves.
bool PlainName(const char *name) {
  return lower::PlainEntryName(name) && !std::strpbrk(name, "\\*?[]");
}

// Loads the plug-in "<name>.dll" (the name lower-cased) from the first filter folder that holds
// it. The folders are searched by efio_SearchListGenerateAndIdentifyFiles, which also takes
// "<name>.so" for "<name>.dll": our plug-ins are shared objects, and a name is looked up as given
// first, then with ".so". A report of the instance manager is printed.
void LoadPlugIn(const char *name) {
  if (!PlainName(name)) return;
  char *pattern = estr_Sprintf(nullptr, "%s.dll", nullptr, name);
  if (!pattern) return;
  estr_LowerCase(pattern);
  char *folders = estr_GetEnv(kPathVariable);
  lower::StringListPtr found(folders ? efio_SearchListGenerateAndIdentifyFiles(folders, pattern) : nullptr);
  emsc_HeapFree(folders);
  emsc_HeapFree(pattern);
  if (!found || found->count < 1 || !found->strings[0]) return;
  lower::CalleeReport inner;
  edll_InstanceOpenByClassName(kClass, found->strings[0], nullptr, 1, eflt_DLLLoad, nullptr, &inner);
  if (!inner) Made().opened.emplace_back(found->strings[0]);
  eflt::PrintAndDrop(inner.Release());
}

// Sets the slot to the DLL's entry when it has one (a lookup report is dropped).
template <class Slot> void Take(void *handle, const char *entry, Slot &slot) {
  lower::CalleeReport inner;
  if (void *address = edll_Find(handle, entry, &inner)) slot = reinterpret_cast<Slot>(address);
}

const char *OrNull(const char *text) { return text ? text : "NULL!"; }

} // namespace

namespace taviron::eflt {

std::recursive_mutex &RegistryLock() {
  static auto *lock = new std::recursive_mutex;
  return *lock;
}

Eflt_Filter *FirstFilter() { return Made().first; }

bool FastDirectoryScans() {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  return Made().fastScans;
}

Eflt_Filter *FindFilter(const char *name) {
  if (!name) return nullptr;
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  if (Eflt_Filter *filter = ByTitle(name)) return filter;
  LoadPlugIn(name);
  return ByTitle(name);
}

Eflt_Filter *DefaultFilter() { return &defaultFilter; }
Eflt_Filter *UnfilteredFilter() { return &unfilteredFilter; }
bool IsBuiltIn(const Eflt_Filter *filter) { return filter == &defaultFilter || filter == &unfilteredFilter; }

void ConvertTypes(Eflt_Filter *filter, char **strings, int32_t count, int32_t columns) {
  if (!strings) return;
  const int64_t total = count > 0 && columns > 0 ? int64_t{count} * columns : 0;
  if (count > 0 && columns < kColumns) {
    // The table is read only as far as the plug-in says it reaches.
    Log("FileFilter DLL %s gave %d columns for the types of instance \"%s\"; at least %d are "
        "needed, its types are ignored.",
        OrNull(filter->dllName), static_cast<int>(columns), OrNull(filter->title), static_cast<int>(kColumns));
  } else {
    Eflt_FileType **tail = &filter->types;
    while (*tail) tail = &(*tail)->next;
    for (int32_t t = 0; t < count; ++t) {
      char **row = strings + int64_t{t} * columns;
      Eflt_FileType *type = NewType(row[0], row[1], estr_Eqic(row[2], "true") ? 1 : 0, row[3], row[4]);
      if (!type) {
        Log("Out of memory converting the types of FileFilter DLL %s.", OrNull(filter->dllName));
        break;
      }
      if (estr_Eqic(row[5], "dir")) {
        type->format = EFLT_FORMAT_DIRECTORY;
      } else if (!estr_Eqic(row[5], "file")) {
        Log("Invalid format %s encountered in item %d from FileFilter DLL.", OrNull(row[5]),
            static_cast<int>(int64_t{t} * columns + 5));
      }
      type->visibility = columns >= 7 && !estr_Eqic(row[6], "user") ? EFLT_VISIBILITY_OTHER : EFLT_VISIBILITY_USER;
      if (columns >= 8)
        type->creatable = row[7] && std::strcmp(row[7], "true") == 0 ? 1 : 0;
      else
        type->creatable = efnp_FileNameEquals(type->templateName, "*.img") ? 1 : 0;
      type->filter = filter;
      *tail = type;
      tail = &type->next;
    }
  }
  for (int64_t k = 0; k < total; ++k) emsc_HeapFree(strings[k]);
  emsc_HeapFree(strings);
}

void ForgetFilters() {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  Registry &registry = TheRegistry();
  Eflt_FilterFuncs *lastTable = nullptr;
  for (Eflt_Filter *filter = registry.first; filter;) {
    Eflt_Filter *next = filter->next;
    eflt_FileTypeFree(filter->types);
    // The instances of one DLL share their table and come one after another.
    if (filter->funcs != lastTable) {
      lastTable = filter->funcs;
      emsc_HeapFree(filter->funcs);
    }
    emsc_HeapFree(filter->dllName);
    emsc_HeapFree(filter->title);
    emsc_HeapFree(filter);
    filter = next;
  }
  registry.first = nullptr;
  // The plug-ins are unloaded: a name asked for again loads its plug-in afresh.
  for (const std::string &instance : registry.opened) edll_InstanceClose(instance.c_str());
  registry.opened.clear();
  // The registry is made again at its next use: the fast-scans flag read from the preferences as
  // they are then, and its callback registered again (a callback registered twice counts once).
  registry.made = false;
}

void PrintAndDrop(Eerr_ErrorReport *report) {
  if (!report) return;
  eerr_PrintErrorReport(report, 1, nullptr);
  eerr_DeleteErrorReportEx(&report);
}

void ReportWith(Eerr_ErrorReport **err, const char *reporter, int32_t code, int32_t severity,
                const char *format, ...) {
  if (!err) return;
  va_list ap;
  va_start(ap, format);
  Eerr_ErrorReport *made = eerr_CreateErrorReportV(reporter, code, severity, nullptr, format, ap);
  va_end(ap);
  *err = lower::JoinChains(made, *err);
}

void Log(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string line = lower::VFormat(format, ap);
  va_end(ap);
  Eerr_ErrorReport *slot = nullptr;
  esmg_LogMessage(1, &slot, "%s", line.c_str());
  eerr_DeleteErrorReportEx(&slot);
}

HeldStrings::~HeldStrings() {
  if (!strings) return;
  for (int32_t i = 0; i < count; ++i) emsc_HeapFree(strings[i]);
  emsc_HeapFree(strings);
}

} // namespace taviron::eflt

namespace {

const Eflt_FilterFuncs &FuncsOf(const Eflt_FileType *type) {
  return type->filter && type->filter->funcs ? *type->filter->funcs : defaultFuncs;
}
int32_t IndexOf(const Eflt_FileType *type) { return type->filter ? type->filter->index : -1; }

} // namespace

extern "C" {

void *eflt_DLLLoad(const char *instanceName, void *handle, const char *, int32_t,
                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TitleListGetFunc titleListGet = nullptr;
  Take(handle, "InstanceTitleListGet", titleListGet);
  if (!titleListGet) {
    eflt::ReportWith(err, "eflt_DLLLoad", 1453, EERR_WARNING, "Could not find instanceTitleListGet in %s",
                     instanceName ? instanceName : "NULL");
    return nullptr;
  }
  int32_t count = 0;
  char **titles = nullptr;
  titleListGet(&count, &titles);
  const eflt::HeldStrings heldTitles{titles, count};
  if (!titles || count <= 0) return nullptr;

  auto *funcs = static_cast<Eflt_FilterFuncs *>(emsc_HeapMalloc(sizeof(Eflt_FilterFuncs)));
  if (!funcs) throw std::bad_alloc();
  *funcs = unfilteredFuncs;
  Take(handle, "FileFilterTest", funcs->test);
  Take(handle, "FileFilterDescribe", funcs->describe);
  Take(handle, "FileFilterGetLayerInfo", funcs->getLayerInfo);
  Take(handle, "FileFilterGetDefaultBandCombo", funcs->getDefaultBandCombo);
  Take(handle, "FileFilterRename", funcs->rename);
  Take(handle, "FileFilterDelete", funcs->deleteFile);
  Take(handle, "FileFilterGetTypes", funcs->getTypes);
  Take(handle, "FileFilterFileRetName", funcs->fileRetName);
  Take(handle, "FileFilterFileModeGet", funcs->fileModeGet);
  Take(handle, "FileFilterFileModeSet", funcs->fileModeSet);
  Take(handle, "FileFilterFileModeSupported", funcs->fileModeSupported);

  std::lock_guard<std::recursive_mutex> hold(eflt::RegistryLock());
  bool tableUsed = false;
  for (int32_t i = 0; i < count; ++i) {
    auto *filter = static_cast<Eflt_Filter *>(emsc_HeapMalloc(sizeof(Eflt_Filter)));
    const char *title = titles[i] ? titles[i] : "";
    if (filter) {
      filter->dllName = instanceName ? estr_Duplicate(instanceName) : nullptr;
      filter->title = estr_GetQuotedString(title);
    }
    if (!filter || (instanceName && !filter->dllName) || !filter->title) {
      if (filter) {
        emsc_HeapFree(filter->dllName);
        emsc_HeapFree(filter);
      }
      eflt::Log("Out of memory registering the FileFilter instance %s of %s.", title,
                instanceName ? instanceName : "NULL");
      continue;
    }
    filter->index = i;
    filter->funcs = funcs;
    tableUsed = true;
    Append(filter);
    int32_t typeCount = 0, columns = 0;
    char **strings = funcs->getTypes(i, &typeCount, &columns);
    eflt::ConvertTypes(filter, strings, typeCount, columns);
  }
  if (!tableUsed) emsc_HeapFree(funcs);
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

int32_t eflt_FileTypeIsFiltered(const Eflt_FileType *type) try {
  return type && type->filter && !eflt::IsBuiltIn(type->filter) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t eflt_FileTypeVerify(const Eflt_FileType *type, const char *path, const char *templateName,
                            int32_t isDirectory) try {
  if (!type || !type->filter || !path) return 0;
  return FuncsOf(type).test(IndexOf(type), path, templateName ? templateName : type->templateName,
                            type->longName, isDirectory);
} TAVIRON_GUARD_QUIET(0)

void eflt_FileDescribe(const Eflt_FileType *type, const char *path, char *buffer, int32_t length,
                       void *value1, void *value2, void *value3, void *value4, void *value5,
                       void *value6, void *value7, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type || !path) return;
  FuncsOf(type).describe(IndexOf(type), path, buffer, length, value1, value2, value3, value4, value5,
                         value6, value7, err);
} TAVIRON_GUARD_VOID(err)

int32_t eflt_FileCheckName(const Eflt_FileType *type, const char *fileName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type || !fileName) {
    lower::Report(err, "eflt_FileCheckName", 2918, "Null parameter passed to FileFilter checkname function");
    return 0;
  }
  return FuncsOf(type).checkName(IndexOf(type), fileName, err);
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileDelete(const Eflt_FileType *type, const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type || !path) {
    lower::Report(err, "eflt_FileDelete", 2936, "Null parameter passed to FileFilter delete function");
    return 0;
  }
  return FuncsOf(type).deleteFile(IndexOf(type), path, err);
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileRename(const Eflt_FileType *type, const char *oldPath, const char *newPath,
                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type || !oldPath || !newPath) {
    lower::Report(err, "eflt_FileRename", 2956, "Null parameter passed to FileFilter rename function");
    return 0;
  }
  return FuncsOf(type).rename(IndexOf(type), oldPath, newPath, err);
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileModeSupported(const Eflt_FileType *type) try {
  if (!type) {
    Eerr_ErrorReport *report = nullptr;
    lower::Report(&report, "eflt_FileModeSupported", 3647,
                  "Null parameter passed to FileFilter modesupported function");
    eflt::PrintAndDrop(report);
    return 0;
  }
  return FuncsOf(type).fileModeSupported(IndexOf(type));
} TAVIRON_GUARD_QUIET(0)

} // extern "C"
