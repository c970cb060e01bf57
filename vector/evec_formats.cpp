// The registry of vector-format plug-ins: the configuration class "vectorformats", the scan of the
// plug-in folders that rebuilds it, the records of the DLLs and their loading on first use, and
// the lookups by layer path and by template.
//
// The plug-in folders are those of NORIX_VECTOR_FORMATS_PATH, else the folder the library installs
// its plug-ins in (beside itself) and, for a library run from its build tree, the build's folder.
// Each entry of the class records the folders of the installation that wrote it ("installation");
// a class kept in a user's folder may have been written by another installation, so an entry
// written by another one, or naming a plug-in outside this one's folders or one that is gone,
// makes the start-up scan again.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ecfg.h"
#include "edll.h"
#include "efio.h"
#include "emsc.h"
#include "epmg.h"
#include "evec_formats_internal.h"
#include "evec_layer_internal.h"
#include "install_paths.h"
#include "owned_records.h"

namespace vec = taviron::vec;
namespace lower = taviron::lower;

// The plug-in folder relative to the library's own folder once installed, and the build tree's.
#ifndef TAVIRON_INSTALLED_VECTOR_FORMATS_DIR
#define TAVIRON_INSTALLED_VECTOR_FORMATS_DIR "taviron/VectorFormats"
#endif
#ifndef TAVIRON_BUILD_TREE
#define TAVIRON_BUILD_TREE ""
#endif
#ifndef TAVIRON_VECTOR_FORMATS_DIR
#define TAVIRON_VECTOR_FORMATS_DIR ""
#endif

namespace {

constexpr const char *kClass = "vectorformats";
constexpr const char *kPathVariable = "NORIX_VECTOR_FORMATS_PATH";
constexpr const char *kInstallFolder = "$TAVIRON_HOME/usr/lib/$ARCHM/VectorFormats";
constexpr int32_t kPathSize = 255;
constexpr const char *kMeterMessage = "Unable to update the progress meter!";
constexpr const char *kPreferenceMessage = "Unable to set preference.";

VFInstanceStorage *registry = nullptr;
// The number of entries of registry->instances.
int32_t instanceCount = 0;
// The class handle of the scan running, read by evec_ConfigFromDLL.
char *scanClass = nullptr;
// The installation the scan running records in each entry, and the entries it wrote.
std::string scanInstallation;
std::vector<std::string> scanWritten;
// Why the last start-up found no plug-in (the class missing, no plug-in in the folders), kept for
// the caller: evec_ConfigureVectorFormats hands it on, a lookup that finds nothing chains it.
Eerr_ErrorReport *startFailure = nullptr;

void KeepStartFailure(Eerr_ErrorReport *report) {
  eerr_DeleteErrorReportEx(&startFailure);
  startFailure = report;
}

// A report of the given severity stored in *err above what it holds.
void ReportWith(Eerr_ErrorReport **err, int32_t severity, Eerr_ErrorReport *inner, const char *reporter,
                int32_t code, const char *message) {
  Eerr_ErrorReport *made = eerr_CreateErrorReport(reporter, code, severity, inner, "%s", message);
  if (err)
    *err = lower::JoinChains(made, *err);
  else
    eerr_DeleteErrorReportEx(&made);
}

// Prints a report made here at the level given and drops it.
void PrintAndDrop(Eerr_ErrorReport *report, int32_t level) {
  if (!report) return;
  eerr_PrintErrorReport(report, level, nullptr);
  eerr_DeleteErrorReportEx(&report);
}

void Print(int32_t level, int32_t severity, Eerr_ErrorReport *inner, const char *reporter, int32_t code,
           const std::string &message) {
  Eerr_ErrorReport *report = nullptr;
  ReportWith(&report, severity, inner, reporter, code, message.c_str());
  PrintAndDrop(report, level);
}

std::vector<std::string> Strings(const Estr_StringList *list) {
  std::vector<std::string> items;
  for (int32_t i = 0; i < estr_StringListCount(list); ++i)
    items.emplace_back(list->strings[i] ? list->strings[i] : "");
  return items;
}

lower::StringListPtr Query(const char *instance, const char *key, int32_t flags) {
  lower::CalleeReport inner;
  return lower::StringListPtr(
      ecfg_QueryCreateAndExecute(kClass, kClass, instance, key, flags, &inner));
}

char **HeapStrings(const std::vector<std::string> &items) {
  if (items.empty()) return nullptr;
  auto **array = static_cast<char **>(emsc_HeapMalloc(sizeof(char *) * items.size()));
  if (!array) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) array[i] = estr_Duplicate(items[i].c_str());
  return array;
}

void FreeStrings(char **array, int32_t count) {
  if (!array) return;
  for (int32_t i = 0; i < count; ++i) emsc_HeapFree(array[i]);
  emsc_HeapFree(array);
}

// Frees the record (a loaded DLL stays open: its table lives with the DLL instance).
void FreeInstance(VFInstance *instance) {
  if (!instance) return;
  emsc_HeapFree(instance->dllPath);
  FreeStrings(instance->names, instance->nameCount);
  FreeStrings(instance->templates, instance->nameCount);
  emsc_HeapFree(instance->pseudo);
  emsc_HeapFree(instance);
}

void DropInstances() {
  if (registry->instances)
    for (int32_t i = 0; i < instanceCount; ++i) FreeInstance(registry->instances[i]);
  emsc_HeapFree(registry->instances);
  registry->instances = nullptr;
  instanceCount = 0;
}

bool MakeInstances(int32_t count) {
  registry->instances = static_cast<VFInstance **>(emsc_HeapMalloc(sizeof(VFInstance *) * count));
  instanceCount = registry->instances ? count : 0;
  return registry->instances != nullptr;
}

// The instance manager's load and free operations over the layer record's callbacks.
void *LoadTable(const char *name, Edll_Handle module, const char *dllName, int32_t, Eerr_ErrorReport **err) {
  return evec_DllFuncsCreate(name, module, dllName, nullptr, err);
}
void FreeTable(void *table) { evec_DllFuncsDestroy(static_cast<EvecFuncts *>(table)); }

int32_t DllCount() { return registry ? estr_StringListCount(registry->dlls) : 0; }
// The DLLs that have an entry in the instance array.
int32_t Entries() { return registry && registry->instances ? std::min(DllCount(), instanceCount) : 0; }

// The text of an expansion of at most kPathSize bytes; "" when it fails.
std::string Expanded(const char *text) {
  char buffer[kPathSize + 1] = {};
  return estr_PathExpand(text, buffer, kPathSize) ? std::string(buffer) : std::string();
}

// The path as stored in the class: a DLL directly in the installation's plug-in folder keeps the
// folder unexpanded, so that the class stays valid when the installation moves.
std::string StoredPath(const std::string &path, const std::string &folder) {
  if (folder.empty() || path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      path[folder.size()] != '/' || path.find('/', folder.size() + 1) != std::string::npos)
    return path;
  char name[kPathSize + 1] = {};
  estr_GetNamePart(path.c_str(), name, kPathSize);
  return std::string(kInstallFolder) + "/" + name;
}

void SetKey(const char *handle, const char *instance, const char *key, const char *value,
            Eerr_ErrorReport **err) {
  const char *strings[] = {value};
  lower::StringListPtr list(estr_StringToStringList(1, strings, nullptr));
  if (!list) {
    lower::Report(err, "evec_ConfigFromDLL", 1, "Out of memory");
    return;
  }
  ecfg_InstallChangeImmediate(handle, ECFG_CHANGE_SET_KEY, 1, instance, key, ECFG_VALUE_STRING_LIST,
                              list.get(), err);
}

// Meter steps: a failure is reported with the code, printed at level 0 and dropped; false then.
bool MeterStep(const char *reporter, int32_t code, Eerr_ErrorReport *inner) {
  if (!inner) return true;
  Print(0, EERR_FATAL, inner, reporter, code, kMeterMessage);
  return false;
}

bool MeterPrint(Emet_MeterInfo *meter, double percent, const char *reporter, int32_t code) {
  Eerr_ErrorReport *inner = nullptr;
  emet_MeterInfoPrint(meter, percent, &inner);
  return MeterStep(reporter, code, inner);
}

// The template of a layer path: "*.arcinfo" or "*.vpf" for a coverage folder, "*.<extension>"
// for a file with an extension, else empty.
std::string TemplateOf(const char *path, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (efio_IsDirectory(path, &inner)) {
    if (efio_FileIsArcCover(path, &inner)) return "*.arcinfo";
    inner.Drop();
    if (efio_FileIsVpfCoverage(path, &inner)) return "*.vpf";
    lower::PassOn(err, inner);
    return {};
  }
  lower::PassOn(err, inner);
  char extension[kPathSize + 1] = {};
  estr_GetExtPart(path, extension, kPathSize);
  return extension[0] ? std::string("*.") + extension : std::string();
}

// The first DLL in list order whose first template is the given one, or -1.
int32_t FindByTemplate(const std::string &pattern) {
  if (pattern.empty()) return -1;
  for (int32_t i = 0; i < Entries(); ++i) {
    const VFInstance *instance = registry->instances[i];
    if (instance && instance->nameCount > 0 && instance->templates && instance->templates[0] &&
        estr_Eqic(instance->templates[0], pattern.c_str()))
      return i;
  }
  return -1;
}

// The plug-in folders this library scans: NORIX_VECTOR_FORMATS_PATH when it is set (variable
// true), else its own folder (and its build tree's); ":" between folders, unexpanded.
std::string PluginFolders(bool &variable) {
  variable = estr_CheckEnv(kPathVariable) != 0;
  return variable ? std::string("$") + kPathVariable
                  : lower::SearchListBesideLibrary("", TAVIRON_INSTALLED_VECTOR_FORMATS_DIR, TAVIRON_BUILD_TREE,
                                                   TAVIRON_VECTOR_FORMATS_DIR);
}

// A folder as compared: made absolute and canonical where it exists, without a trailing "/".
std::string Canonical(const std::string &folder) {
  std::error_code error;
  std::filesystem::path made = std::filesystem::weakly_canonical(folder, error);
  std::string text = error ? folder : made.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The folders of the plug-ins, expanded and canonical, in search order.
std::vector<std::string> ExpandedFolders(const std::string &folders) {
  std::vector<std::string> items;
  lower::CalleeReport dropped;
  const std::string text = folders.rfind(std::string("$") + kPathVariable, 0) == 0
                               ? std::string(std::getenv(kPathVariable) ? std::getenv(kPathVariable) : "")
                               : folders;
  lower::ExpandList(text.c_str(), true, items, &dropped, "evec_ConfigurationInit");
  for (std::string &item : items) item = Canonical(item);
  return items;
}

// The name of this installation recorded in the entries: its plug-in folders, ":" between them.
std::string Installation(const std::vector<std::string> &folders) {
  std::string text;
  for (const std::string &folder : folders) text += (text.empty() ? "" : ":") + folder;
  return text;
}

// The value of key among the alternating keys and values; null when the entry has none.
const char *KeyValue(const Estr_StringList *pairs, const char *key) {
  for (int32_t k = 0; k + 1 < estr_StringListCount(pairs); k += 2)
    if (pairs->strings[k] && std::strcmp(pairs->strings[k], key) == 0) return pairs->strings[k + 1];
  return nullptr;
}

// Whether an entry of the class is not this installation's: written by another one, or naming a
// plug-in that is gone or lies outside this one's folders. A retired entry (an empty path) is not.
bool ForeignEntry(const Estr_StringList *pairs, const std::string &installation,
                  const std::vector<std::string> &folders) {
  const char *path = KeyValue(pairs, "instance");
  if (!path || !*path) return false;
  const char *writer = KeyValue(pairs, "installation");
  if (writer && installation != writer) return true;
  const std::string file = std::strchr(path, '$') ? Expanded(path) : std::string(path);
  std::error_code error;
  if (file.empty() || !std::filesystem::is_regular_file(file, error)) return true;
  const std::string folder = Canonical(std::filesystem::path(file).parent_path().string());
  return std::find(folders.begin(), folders.end(), folder) == folders.end();
}

VFInstance *LoadFound(int32_t index, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  VFInstance *instance = vec::evec_VFInstanceLoad(index);
  if (!instance) lower::Report(err, reporter, code, "evec_VFInstanceLoad failed to load vector DLL.");
  return instance;
}

// Runs the three string results of GetFormatInfo through the caller and frees them.
struct FormatInfo {
  char *name = nullptr;
  char *pattern = nullptr;
  char pseudo = 0;
  char *shortName = nullptr;
  char *extension = nullptr;
  int32_t directory = 0;
  int32_t userFile = 0;
  int32_t creatable = 0;

  explicit FormatInfo(const EvecFuncts *functs) {
    if (functs && functs->GetFormatInfo)
      functs->GetFormatInfo(&name, &pattern, &pseudo, &shortName, &extension, &directory, &userFile, &creatable);
  }
  FormatInfo(const FormatInfo &) = delete;
  FormatInfo &operator=(const FormatInfo &) = delete;
  ~FormatInfo() {
    for (char *text : {name, pattern, shortName, extension}) emsc_HeapFree(text);
  }
};

} // namespace

namespace taviron::vec {

VFInstanceStorage *Registry() { return registry; }

Eerr_ErrorReport *StartFailure() { return startFailure ? eerr_ErrorReportDuplicate(startFailure) : nullptr; }

void ResetRegistryForTesting() {
  eerr_DeleteErrorReportEx(&startFailure);
  if (!registry) return;
  DropInstances();
  estr_StringListDelete(registry->dlls, nullptr);
  estr_StringListDelete(registry->filter, nullptr);
  emsc_HeapFree(registry);
  registry = nullptr;
}

VFInstance *evec_VFInstanceOpen(const char *path, Eerr_ErrorReport **err) {
  static const char *reporter = "evec_VFInstanceOpen";
  lower::Clear(err);
  if (!path) {
    lower::Report(err, reporter, 16046, "Invalid dll path.");
    return nullptr;
  }
  auto *instance = static_cast<VFInstance *>(emsc_HeapMalloc(sizeof(VFInstance)));
  if (!instance) {
    lower::Report(err, reporter, 1, "Out of memory");
    return nullptr;
  }
  instance->dllPath = estr_Duplicate(path);
  char name[kPathSize + 1] = {};
  estr_GetNamePart(path, name, kPathSize);
  const std::string className = std::string("VectorFormats_") + name;
  // A path kept with the installation folder unexpanded is expanded to be opened.
  const std::string file = std::strchr(path, '$') ? Expanded(path) : std::string(path);
  lower::CalleeReport inner;
  auto *functs = static_cast<EvecFuncts *>(edll_InstanceOpenByClassName(
      className.c_str(), file.c_str(), nullptr, 1, LoadTable, FreeTable, &inner));
  if (!functs || !instance->dllPath) {
    lower::ReportChained(err, inner, reporter, 16073, "Error loading vector format dll %s.", path);
    FreeInstance(instance);
    return nullptr;
  }
  instance->functs = functs;
  FormatInfo info(functs);
  instance->names = static_cast<char **>(emsc_HeapMalloc(sizeof(char *)));
  instance->templates = static_cast<char **>(emsc_HeapMalloc(sizeof(char *)));
  instance->pseudo = static_cast<char *>(emsc_HeapMalloc(1));
  if (!instance->names || !instance->templates || !instance->pseudo) {
    lower::Report(err, reporter, 1, "Out of memory");
    FreeInstance(instance);
    return nullptr;
  }
  instance->nameCount = 1;
  instance->names[0] = std::exchange(info.name, nullptr);
  instance->templates[0] = std::exchange(info.pattern, nullptr);
  instance->pseudo[0] = info.pseudo ? 1 : 0;
  return instance;
}

void evec_ConfigFromDLL(int32_t index, const char *path) {
  static const char *reporter = "evec_ConfigFromDLL";
  Eerr_ErrorReport *inner = nullptr;
  VFInstance *instance = evec_VFInstanceOpen(path, &inner);
  registry->instances[index] = instance;
  if (!instance) {
    Print(1, EERR_WARNING, inner, reporter, 16140, lower::Format("Unable to open DLL instance %s", path));
    return;
  }
  FormatInfo info(instance->functs);
  const char *name = info.name ? info.name : "";
  scanWritten.emplace_back(name);
  ecfg_InstallChangeImmediate(scanClass, ECFG_CHANGE_CREATE_INSTANCE, 1, kClass, name, ECFG_VALUE_NONE, nullptr,
                              &inner);
  if (inner) {
    Print(0, EERR_MESSAGE, eerr_ErrorReportDuplicate(inner), reporter, 16170,
          lower::Format("Unable to write '%s' to database", name));
    eerr_DeleteErrorReportEx(&inner);
  }
  const auto set = [&](const char *key, const char *value) { SetKey(scanClass, name, key, value, &inner); };
  const auto check = [&](int32_t code) {
    if (inner) Print(0, EERR_MESSAGE, inner, reporter, code, kPreferenceMessage);
    inner = nullptr;
  };
  set("template", info.pattern ? info.pattern : "");
  check(16182);
  set("ispseudo", info.pseudo ? "true" : "false");
  check(16199);
  set("shortname", info.shortName ? info.shortName : "");
  if (!inner) set("extension", info.extension ? info.extension : "");
  check(16221);
  set("isdir", info.directory ? "dir" : "file");
  check(16239);
  set("iscreatable", info.creatable ? "true" : "false");
  check(16257);
  set("userfile", info.userFile ? "user" : "internal");
  check(16281);
  set("instance", path);
  check(16295);
  set("installation", scanInstallation.c_str());
  check(16295);
}

// The scan shared by both rebuilds; status is null for the plain one.
static void ConfigFromDLLs(Emet_MeterInfo *meter, int32_t *status, bool withMeter) {
  const char *reporter = withMeter ? "evec_ConfigFromDLLsWithMeter" : "evec_ConfigFromDLLs";
  eerr_MessageLog(-1, "Building new list of VectorFormats DLLs.");
  lower::Owned<char, emsc_HeapFree> handle(ecfg_GetClass(kClass));
  if (!handle) {
    Eerr_ErrorReport *report = nullptr;
    ReportWith(&report, EERR_FATAL, nullptr, reporter, withMeter ? 16519 : 16348,
               lower::Format("Can not configure EVEC.\n Unable to find configuration database class %s.\n Do you "
                             "have all of the required PDF files installed?\n Aborting.",
                             kClass)
                   .c_str());
    KeepStartFailure(report);
    return;
  }
  int32_t directoryIndex = -1, databaseIndex = -1;
  Eerr_ErrorReport *levelReport = nullptr;
  lower::StringListPtr directories(
      ecfg_GetDatabaseDirectories(handle.get(), &directoryIndex, &levelReport));
  lower::StringListPtr databases(
      levelReport ? nullptr : ecfg_GetDatabases(handle.get(), &databaseIndex, &levelReport));
  const bool levels = !levelReport && estr_StringListCount(directories.get()) > 0 &&
                      estr_StringListCount(databases.get()) > 0;
  eerr_DeleteErrorReportEx(&levelReport);
  if (levels) ecfg_SetDatabaseLevel(handle.get(), directories->strings[0], databases->strings[0], nullptr);
  const auto restoreLevel = [&] {
    if (levels && directoryIndex >= 0 && databaseIndex >= 0)
      ecfg_SetDatabaseLevel(handle.get(), directories->strings[directoryIndex], databases->strings[databaseIndex],
                            nullptr);
  };
  estr_StringListDelete(registry->dlls, nullptr);
  registry->dlls = nullptr;
  // Without the variable, the installation's own plug-in folder.
  bool variable = false;
  const std::string folders = PluginFolders(variable);
  lower::StringListPtr files(folders.empty() ? nullptr
                                             : efio_SearchListGenerateAndIdentifyFiles(folders.c_str(), "*.dll"));
  const int32_t count = estr_StringListCount(files.get());
  if (count == 0) {
    Eerr_ErrorReport *report = nullptr;
    ReportWith(&report, EERR_FATAL, nullptr, reporter, withMeter ? 16550 : 16381,
               (variable ? lower::Format("Can not configure EVEC.\n No vector-format plug-in (*.dll) in the folders "
                                         "of NORIX_VECTOR_FORMATS_PATH (%.400s).",
                                         std::getenv(kPathVariable))
                         : lower::Format("Can not configure EVEC.\n NORIX_VECTOR_FORMATS_PATH is not set and the "
                                         "installed plug-in folder (%.400s) holds no vector-format plug-in.",
                                         folders.c_str()))
                   .c_str());
    KeepStartFailure(report);
    restoreLevel();
    return;
  }
  const std::string folder = Expanded(kInstallFolder);
  DropInstances();
  {
    if (!MakeInstances(count)) {
      Print(1, EERR_FATAL, nullptr, reporter, 1, "Out of memory");
      restoreLevel();
      return;
    }
  }
  scanClass = handle.get();
  scanInstallation = Installation(ExpandedFolders(folders));
  scanWritten.clear();
  int32_t scanned = 0;
  for (int32_t i = 0; i < count; ++i, ++scanned) {
    const std::string path = StoredPath(files->strings[i], folder);
    Estr_StringList *grown = estr_StringListAppend(registry->dlls, path.c_str(), nullptr);
    if (!grown || estr_StringListCount(grown) != i + 1) {
      // The list and the array stay in step: a DLL that cannot be listed ends the scan.
      registry->dlls = grown;
      Print(1, EERR_FATAL, nullptr, reporter, 1, "Out of memory");
      break;
    }
    registry->dlls = grown;
    evec_ConfigFromDLL(i, path.c_str());
    if (withMeter && !MeterPrint(meter, (i + 1) * 90.0 / count, reporter, 16616)) break;
  }
  const bool complete = scanned == count;
  // The entries of plug-ins this scan did not find (another installation's, or gone) are retired:
  // their path is emptied, so that no lookup loads them and no start-up scans for them again. A
  // scan that stopped early retires nothing.
  for (const std::string &name : Strings(complete ? Query(nullptr, nullptr, ECFG_QUERY_INSTANCES).get() : nullptr)) {
    if (std::find(scanWritten.begin(), scanWritten.end(), name) != scanWritten.end()) continue;
    const lower::StringListPtr pairs(Query(name.c_str(), nullptr, ECFG_QUERY_INSTANCE_PAIRS));
    const char *path = KeyValue(pairs.get(), "instance");
    if (path && *path) {
      Eerr_ErrorReport *inner = nullptr;
      SetKey(scanClass, name.c_str(), "instance", "", &inner);
      eerr_DeleteErrorReportEx(&inner);
    }
  }
  scanClass = nullptr;
  files.reset();
  if (withMeter && status) *status = 1;
  Eerr_ErrorReport *saveReport = nullptr;
  ecfg_SaveChangeList(handle.get(), 0, &saveReport);
  if (saveReport) {
    PrintAndDrop(saveReport, 0);
    if (withMeter) {
      if (status) *status = -1;
      return;
    }
  }
  restoreLevel();
}

void evec_ConfigFromDLLs() { ConfigFromDLLs(nullptr, nullptr, false); }

void evec_ConfigFromDLLsWithMeter(Emet_MeterInfo *meter, int32_t *status) {
  static const char *reporter = "evec_ConfigFromDLLsWithMeter";
  if (!registry) registry = static_cast<VFInstanceStorage *>(emsc_HeapMalloc(sizeof(VFInstanceStorage)));
  if (!registry) return;
  Eerr_ErrorReport *inner = nullptr;
  emet_MeterInfoChangeTaskName(meter, "Configuring VectorFormats...", &inner);
  if (!MeterStep(reporter, 16505, inner)) return;
  if (!MeterPrint(meter, 0.0, reporter, 16508)) return;
  ConfigFromDLLs(meter, status, true);
}

void evec_VFInstanceStorageFill() {
  estr_StringListDelete(registry->filter, nullptr);
  registry->filter = nullptr;
  const int32_t count = DllCount();
  if (count == 0) return;
  bool fresh = false;
  if (!registry->instances || instanceCount != count) {
    DropInstances();
    if (!MakeInstances(count)) return;
    fresh = true;
  }
  std::vector<bool> made(count, fresh);
  for (int32_t i = 0; i < count; ++i) {
    if (!fresh && registry->instances[i]) continue;
    auto *instance = static_cast<VFInstance *>(emsc_HeapMalloc(sizeof(VFInstance)));
    if (instance) instance->dllPath = estr_Duplicate(registry->dlls->strings[i]);
    registry->instances[i] = instance;
    made[i] = true;
  }
  struct Collected {
    std::vector<std::string> names, templates;
    std::string pseudo;
  };
  std::vector<Collected> collected(count);
  const auto names = Query(nullptr, nullptr, ECFG_QUERY_INSTANCES);
  int32_t previous = -1;
  for (const std::string &name : Strings(names.get())) {
    const auto pairs = Query(name.c_str(), nullptr, ECFG_QUERY_INSTANCE_PAIRS);
    const auto value = [&](const char *key) -> const char * {
      for (int32_t k = 0; k + 1 < estr_StringListCount(pairs.get()); k += 2)
        if (pairs->strings[k] && std::strcmp(pairs->strings[k], key) == 0) return pairs->strings[k + 1];
      return nullptr;
    };
    const char *path = value("instance");
    if (path && !*path) continue; // retired by a scan
    if (path) {
      int32_t found = -1;
      if (previous >= 0 && std::strcmp(registry->dlls->strings[previous] ? registry->dlls->strings[previous] : "",
                                       path) == 0)
        found = previous;
      for (int32_t i = 0; found < 0 && i < count; ++i)
        if (registry->dlls->strings[i] && std::strcmp(registry->dlls->strings[i], path) == 0) found = i;
      if (found >= 0) {
        const char *pattern = value("template");
        collected[found].names.push_back(name);
        collected[found].templates.push_back(pattern ? pattern : "");
        collected[found].pseudo.push_back(estr_Eqic(value("ispseudo"), "true") ? 1 : 0);
        previous = found;
      }
    }
    registry->filter = estr_StringListAppend(registry->filter, name.c_str(), nullptr);
    for (const char *key : {"template", "ispseudo", "shortname", "extension", "isdir", "userfile", "iscreatable"})
      registry->filter = estr_StringListAppend(registry->filter, value(key), nullptr);
  }
  registry->filterColumns = EVEC_FILTER_COLUMNS;
  registry->filterRows = estr_StringListCount(registry->filter) / EVEC_FILTER_COLUMNS;
  for (int32_t i = 0; i < count; ++i) {
    VFInstance *instance = registry->instances[i];
    if (!instance) continue;
    const Collected &c = collected[i];
    emsc_HeapFree(instance->pseudo);
    instance->pseudo = nullptr;
    if (!c.pseudo.empty()) {
      instance->pseudo = static_cast<char *>(emsc_HeapMalloc(c.pseudo.size()));
      if (instance->pseudo) std::memcpy(instance->pseudo, c.pseudo.data(), c.pseudo.size());
    }
    if (!made[i] || c.names.empty()) continue;
    instance->names = HeapStrings(c.names);
    instance->templates = HeapStrings(c.templates);
    if (instance->names && instance->templates) {
      instance->nameCount = static_cast<int32_t>(c.names.size());
    } else {
      FreeStrings(instance->names, static_cast<int32_t>(c.names.size()));
      FreeStrings(instance->templates, static_cast<int32_t>(c.names.size()));
      instance->names = instance->templates = nullptr;
    }
  }
}

static void ConfigurationInit(Emet_MeterInfo *meter, int32_t *status, bool withMeter) {
  static const char *reporter = "evec_ConfigurationInitWithMeter";
  Eerr_ErrorReport *inner = nullptr;
  const bool scan = epmg_GetBooleanPreference("norix", "dll_runtime_scan", 0, &inner) != 0 && !inner;
  eerr_DeleteErrorReportEx(&inner);
  estr_StringListDelete(registry->dlls, nullptr);
  registry->dlls = nullptr;
  // The paths of the entries, the retired ones (empty) left out.
  for (const std::string &path : Strings(Query(nullptr, "instance", ECFG_QUERY_KEY_VALUES).get()))
    if (!path.empty()) registry->dlls = estr_StringListAppend(registry->dlls, path.c_str(), nullptr);
  bool rebuild = DllCount() == 0 || scan;
  if (!rebuild) {
    bool variable = false;
    const std::vector<std::string> folders = ExpandedFolders(PluginFolders(variable));
    const std::string installation = Installation(folders);
    for (const std::string &name : Strings(Query(nullptr, nullptr, ECFG_QUERY_INSTANCES).get())) {
      const lower::StringListPtr pairs(Query(name.c_str(), nullptr, ECFG_QUERY_INSTANCE_PAIRS));
      if (ForeignEntry(pairs.get(), installation, folders)) {
        eerr_MessageLog(-1, "The list of VectorFormats DLLs names plug-ins of another installation.");
        rebuild = true;
        break;
      }
    }
  }
  if (DllCount() == 0) eerr_MessageLog(-1, "List of VectorFormats DLLs is now empty.");
  eerr_DeleteErrorReportEx(&startFailure);
  if (rebuild) {
    if (withMeter) {
      evec_ConfigFromDLLsWithMeter(meter, status);
      if (!MeterPrint(meter, 90.0, reporter, 16784)) return;
    } else {
      evec_ConfigFromDLLs();
    }
  }
  evec_VFInstanceStorageFill();
  if (!withMeter) return;
  if (startFailure) {
    if (status) *status = EVEC_CONFIGURE_FAILED;
    return;
  }
  if (!rebuild) {
    if (status) *status = 0;
    return;
  }
  if (!MeterPrint(meter, 100.0, reporter, 16796)) return;
  emet_MeterUpdate(meter, &inner);
  MeterStep(reporter, 16799, inner);
}

void evec_ConfigurationInit() { ConfigurationInit(nullptr, nullptr, false); }

void evec_ConfigurationInitWithMeter(Emet_MeterInfo *meter, int32_t *status) {
  ConfigurationInit(meter, status, true);
}

void evec_VFInstanceStorageInit() {
  if (registry) return;
  registry = static_cast<VFInstanceStorage *>(emsc_HeapMalloc(sizeof(VFInstanceStorage)));
  if (registry) evec_ConfigurationInit();
}

VFInstance *evec_VFInstanceLoad(int32_t index) {
  if (index < 0 || index >= Entries()) return nullptr;
  VFInstance *&entry = registry->instances[index];
  if (entry && entry->functs) return entry;
  FreeInstance(entry);
  entry = nullptr;
  Eerr_ErrorReport *inner = nullptr;
  entry = evec_VFInstanceOpen(registry->dlls->strings[index], &inner);
  if (!entry) {
    Print(0, EERR_MESSAGE, eerr_ErrorReportDuplicate(inner), "evec_VFInstanceLoad", 17265, "VFInstanceOpen failed");
    eerr_DeleteErrorReportEx(&inner);
  }
  return entry;
}

void ConfigureQuietly() {
  lower::CalleeReport dropped; // kept as the start failure, which lookups hand on
  evec_ConfigureVectorFormatsWithReport(nullptr, &dropped);
}

} // namespace taviron::vec

extern "C" {

int32_t evec_ConfigureVectorFormatsWithReport(Emet_MeterInfo *meter, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (registry) return EVEC_CONFIGURE_EXISTED;
  registry = static_cast<VFInstanceStorage *>(emsc_HeapMalloc(sizeof(VFInstanceStorage)));
  if (!registry) {
    lower::Report(err, "evec_ConfigureVectorFormats", 1, "Out of memory");
    return EVEC_CONFIGURE_FAILED;
  }
  int32_t status = EVEC_CONFIGURE_EXISTED;
  vec::evec_ConfigurationInitWithMeter(meter, &status);
  if (status == EVEC_CONFIGURE_FAILED && err) *err = lower::JoinChains(eerr_ErrorReportDuplicate(startFailure), *err);
  return status;
} TAVIRON_GUARD(err, EVEC_CONFIGURE_FAILED)

int32_t evec_ConfigureVectorFormats(Emet_MeterInfo *meter) try {
  Eerr_ErrorReport *report = nullptr;
  const int32_t status = evec_ConfigureVectorFormatsWithReport(meter, &report);
  PrintAndDrop(report, 1);
  return status;
} TAVIRON_GUARD_QUIET(EVEC_CONFIGURE_FAILED)

VFInstance *evec_VFInstanceGetByLayerName(const char *path, Eerr_ErrorReport **err) try {
  static const char *reporter = "evec_VFInstanceGetByLayerName";
  lower::Clear(err);
  vec::evec_VFInstanceStorageInit();
  lower::CalleeReport tests;
  const std::string pattern = path ? TemplateOf(path, &tests) : std::string();
  int32_t found = -1;
  if (!pattern.empty()) {
    found = FindByTemplate(pattern);
  } else if (path) {
    for (int32_t i = 0; found < 0 && i < Entries(); ++i) {
      VFInstance *instance = vec::evec_VFInstanceLoad(i);
      if (instance && instance->functs->LayerExists && instance->functs->LayerExists(path)) found = i;
    }
  }
  if (found < 0) {
    // Why no plug-in was configured comes first, beneath the path tests' reports.
    if (startFailure) *&tests = lower::JoinChains(tests.Release(), vec::StartFailure());
    lower::ReportChained(err, tests, reporter, 1899, "Failed to find vector class instance.");
    return nullptr;
  }
  return LoadFound(found, reporter, 1909, err);
} TAVIRON_GUARD(err, nullptr)

VFInstance *evec_VFInstanceGetByTemplate(const char *pattern, Eerr_ErrorReport **err) try {
  static const char *reporter = "evec_VFInstanceGetByTemplate";
  lower::Clear(err);
  vec::evec_VFInstanceStorageInit();
  const int32_t found = FindByTemplate(pattern ? pattern : "");
  if (found < 0) {
    lower::Report(err, reporter, 17393, "Failed to find vector class instance.");
    return nullptr;
  }
  return LoadFound(found, reporter, 17403, err);
} TAVIRON_GUARD(err, nullptr)

char **evec_VectorFormatsFilterTableGet(int32_t *rows, int32_t *columns) try {
  vec::evec_VFInstanceStorageInit();
  if (!registry || !registry->instances) {
    if (rows) *rows = 0;
    if (columns) *columns = 0;
    return nullptr;
  }
  if (estr_StringListCount(registry->filter) == 0) return nullptr;
  if (rows) *rows = registry->filterRows;
  if (columns) *columns = registry->filterColumns;
  return registry->filter->strings;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t evec_FileIsVector(const char *path) try {
  lower::CalleeReport inner;
  VFInstance *instance = evec_VFInstanceGetByLayerName(path, &inner);
  return instance && instance->functs->LayerExists && instance->functs->LayerExists(path) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

void evec_LayerFileTypeDef(MVS *layer, char **description, char **pattern) try {
  if (!layer || !layer->functs || !layer->functs->GetFormatInfo) return;
  FormatInfo info(layer->functs);
  if (description)
    *description = estr_Duplicate(lower::Format("vector (%s)", info.pattern ? info.pattern : "").c_str());
  if (pattern) *pattern = std::exchange(info.pattern, nullptr);
} TAVIRON_GUARD_QUIET_VOID

int32_t evec_ShowConnectDialog(int32_t first, const char *pattern, int32_t second) try {
  lower::CalleeReport inner;
  VFInstance *instance = evec_VFInstanceGetByTemplate(pattern, &inner);
  if (!instance || !instance->functs->ShowConnectDialog) return 0;
  return instance->functs->ShowConnectDialog(first, second);
} TAVIRON_GUARD_QUIET(0)

} // extern "C"
