// The launcher of raster-format importers: the formats their tag files announce, the loading of
// their plug-ins, the argument list of an import and the exit guard that turns an importer's
// end of the process into a return.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "edll.h"
#include "efio.h"
#include "efnp.h"
#include "emsc.h"
#include "erfi.h"
#include "erfi_internal.h"
#include "esmg.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"

namespace lower = taviron::lower;

namespace {

constexpr const char *kClass = "RasterFormatImporters";
constexpr const char *kEntry = "ImportFromArguments";

// One announced format. Its details (from "internationalname" on) are read once per listing.
struct Format {
  std::string name;
  bool named = false;
  std::string tagPath, dllPath, dllName;
  std::optional<std::string> internationalName, input, inputTypeDef, command;
  int64_t stamp = 0; // when the details were read; 0 until then
  bool bandSubset = false, areaSubset = false, titleSupported = false;
};

// A loaded importer. The record lives for the process; its entry is cleared when the instance
// manager closes the plug-in (the process's final clean-up), so that it is opened again.
struct Importer {
  std::string dllPath;
  std::atomic<Erfi_ImportFromArgumentsFunc> entry{nullptr};
};

// The registry, made on first use and never freed; its lock is held through every call,
// imports included, so that one import runs at a time.
struct Registry {
  std::recursive_mutex lock;
  std::vector<Format> formats;
  std::vector<Importer *> importers;
};

Registry &TheRegistry() {
  static Registry *registry = new Registry;
  return *registry;
}

// The import running and where its exit guard stands. The handler may be called on any thread
// (another thread's end of the process): it acts only on the importing one.
struct Guard {
  std::atomic<bool> running{false};
  std::atomic<std::thread::id> thread{};
  bool exited = false; // set and read on the importing thread only
  int32_t code = 0;
} guard;

void PrintReport(const char *reporter, int32_t code, int32_t severity, const std::string &message) {
  Eerr_ErrorReport *report = eerr_CreateErrorReport(reporter, code, severity, nullptr, "%s", message.c_str());
  eerr_PrintErrorReport(report, 1, nullptr);
  eerr_DeleteErrorReportEx(&report);
}

void PrintAndDrop(lower::CalleeReport &inner) {
  if (!inner) return;
  Eerr_ErrorReport *report = inner.Release();
  eerr_PrintErrorReport(report, 1, nullptr);
  eerr_DeleteErrorReportEx(&report);
}

std::optional<std::string> Tag(const std::string &file, const char *key, bool print) {
  lower::CalleeReport inner;
  // Freed however the copy below ends (it may run out of memory).
  const lower::Owned<char, emsc_HeapFree> value(efio_GetTaggedData(file.c_str(), key, 0, &inner));
  if (print)
    PrintAndDrop(inner);
  std::optional<std::string> text;
  if (value) text = value.get();
  return text;
}

bool Flag(const std::optional<std::string> &value) {
  return value && std::strtol(value->c_str(), nullptr, 10) != 0;
}

// The first word of a command, up to a space or a tab.
std::string FirstWord(const std::string &command) {
  const std::size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  return command.substr(start, command.find_first_of(" \t", start) - start);
}

std::vector<std::string> Words(const std::string &command) {
  std::vector<std::string> words;
  for (std::size_t at = command.find_first_not_of(" \t"); at != std::string::npos;
       at = command.find_first_not_of(" \t", at)) {
    const std::size_t end = command.find_first_of(" \t", at);
    words.push_back(command.substr(at, end - at));
    at = end;
  }
  return words;
}

// The last component of a path and that component without its extension.
std::string BaseName(const std::string &path) {
  lower::CalleeReport inner;
  char *name = efnp_FileNameGet(path.c_str(), &inner);
  std::string text = name ? name : "";
  emsc_HeapFree(name);
  return text;
}
std::string Stem(const std::string &name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A plug-in file bears the DLL name when the name is the file's base name without its extension,
// or the base name itself ("x.dll" also naming the shared object "x.so" that stands for it).
bool Bears(const std::string &dllFile, const std::string &dllName) {
  const std::string base = BaseName(dllFile);
  const std::string stem = Stem(base);
  return dllName == stem || dllName == base || dllName == stem + ".dll";
}

void Refresh(Registry &registry) {
  char *etc = estr_GetEnv("NORIX_ETC_PATH");
  char *importers = estr_GetEnv("NORIX_RASTER_FORMAT_IMPORTERS_PATH");
  if (!etc || !importers) {
    emsc_HeapFree(etc);
    emsc_HeapFree(importers);
    return;
  }
  registry.formats.clear();
  lower::StringListPtr tags(efio_SearchListGenerateAndIdentifyFiles(etc, "*.tag"));
  lower::StringListPtr dlls(efio_SearchListGenerateAndIdentifyFiles(importers, "*.dll"));
  emsc_HeapFree(etc);
  emsc_HeapFree(importers);
  for (int32_t i = 0; tags && i < tags->count; ++i) {
    if (!tags->strings[i]) continue;
    const std::string tag = tags->strings[i];
    const std::optional<std::string> command = Tag(tag, "command", true);
    const std::string dllName = command ? FirstWord(*command) : Stem(BaseName(tag));
    const char *dll = nullptr;
    for (int32_t j = 0; dlls && j < dlls->count && !dll; ++j)
      if (dlls->strings[j] && Bears(dlls->strings[j], dllName)) dll = dlls->strings[j];
    if (!dll) continue;
    Format format;
    const std::optional<std::string> name = Tag(tag, "name", false);
    format.named = name.has_value();
    format.name = name.value_or("");
    format.tagPath = tag;
    format.dllPath = dll;
    format.dllName = dllName;
    format.command = command;
    registry.formats.push_back(std::move(format));
  }
}

Format *Find(Registry &registry, const char *name) {
  if (!name) return nullptr;
  for (Format &format : registry.formats)
    if (format.named && format.name == name) return &format;
  return nullptr;
}

void ReadDetails(Format &format) {
  if (format.stamp != 0) return;
  format.stamp = std::max<int64_t>(1, static_cast<int64_t>(std::time(nullptr)));
  format.internationalName = Tag(format.tagPath, "internationalname", true);
  format.command = Tag(format.tagPath, "command", false);
  format.titleSupported = Flag(Tag(format.tagPath, "titlesupported", false));
  format.input = Tag(format.tagPath, "input", false);
  format.inputTypeDef = Tag(format.tagPath, "inputtypedef", false);
  format.bandSubset = Flag(Tag(format.tagPath, "dllbandsubset", false));
  format.areaSubset = Flag(Tag(format.tagPath, "dllareasubset", false));
}

// The instance manager's load and free operations: the object is the importer's entry.
void *LoadImporter(const char *, Edll_Handle handle, const char *dllName, int32_t, Eerr_ErrorReport **err) {
  lower::Clear(err);
  lower::CalleeReport inner;
  void *entry = edll_FindIfPresent(handle, kEntry, dllName, &inner);
  if (inner || !entry) {
    Eerr_ErrorReport *report =
        eerr_CreateErrorReport("erfiDllLoad", 293, EERR_WARNING, inner.Release(), "Unable to load the import from args function.");
    if (err)
      *err = report;
    else
      eerr_DeleteErrorReportEx(&report);
    return nullptr;
  }
  Importer *importer = new Importer;
  importer->entry = reinterpret_cast<Erfi_ImportFromArgumentsFunc>(entry);
  return importer;
}

// The plug-in is unloaded: its entry goes with it. The record stays in the registry.
void ClosedImporter(void *object) { static_cast<Importer *>(object)->entry = nullptr; }

Erfi_ImportFromArgumentsFunc LoadDllIfNecessary(Registry &registry, const Format &format) {
  if (format.dllPath.empty()) {
    PrintReport("loadDllIfNecessary", 243, EERR_WARNING, "Trying to load a RasterFormatImporters DLL for invalid format/path");
    return nullptr;
  }
  for (Importer *importer : registry.importers)
    if (importer->dllPath == format.dllPath)
      if (Erfi_ImportFromArgumentsFunc entry = importer->entry) return entry;
  lower::CalleeReport inner;
  void *object = edll_InstanceOpenByClassName(kClass, format.dllPath.c_str(), format.dllName.c_str(), 1,
                                              LoadImporter, ClosedImporter, &inner);
  PrintAndDrop(inner);
  auto *importer = static_cast<Importer *>(object);
  if (!importer) return nullptr;
  if (importer->dllPath.empty()) {
    importer->dllPath = format.dllPath;
    registry.importers.push_back(importer);
  }
  return importer->entry;
}

// The argument list of an import. A string that cannot be added is logged and left out.
bool BuildCommand(const Format &format, const char *input, const char *output, const char *title, const char *meter,
                  Estr_StringList *&list) {
  std::vector<std::string> words = format.command ? Words(*format.command) : std::vector<std::string>{format.dllPath};
  words.insert(words.end(), {"-inputfile", input ? input : "", "-outputfile", output ? output : ""});
  if (title && format.titleSupported) words.insert(words.end(), {"-outputtitle", title});
  if (meter) words.insert(words.end(), {"-meter", meter});
  lower::CalleeReport inner;
  list = estr_StringListCreate(0, &inner);
  if (!list) return false;
  for (const std::string &word : words) {
    Estr_StringList *grown = estr_StringListAppend(list, word.c_str(), &inner);
    if (inner || !grown) {
      inner.Drop();
      Eerr_ErrorReport *slot = nullptr;
      esmg_LogMessage(1, &slot, "Unable to append to string list in function %s", "baseCommandBuild");
      eerr_DeleteErrorReportEx(&slot);
      continue;
    }
    list = grown;
  }
  return true;
}

// The exit handler of an import: on the importing thread it stops the walk of the exit handlers
// and returns to the import with the exit code (lower/guard.h); elsewhere it does nothing.
void ExitTrap(int32_t code, void *) {
  if (!guard.running || guard.thread != std::this_thread::get_id()) return;
  guard.exited = true;
  guard.code = code;
  esmg_ProcessExitInterrupt();
  throw lower::ExitReturn{code};
}

// Runs the importer under the exit guard.
int32_t ImportButDoNotExit(Erfi_ImportFromArgumentsFunc entry, int32_t argc, char **argv) {
  Esmg_ExitHandler *handler = esmg_ProcessExitHandlerRegister(ExitTrap, ESMG_EXIT_FIRST, nullptr);
  if (!handler) {
    PrintReport("importButDoNotExit", 938, EERR_FATAL, "Unable to register exit handler.");
    return -2;
  }
  // An importer may run an import of its own (on this thread: the registry's lock keeps the
  // others out): when that one ends, the guard stands again as the outer import had it.
  struct Running {
    Esmg_ExitHandler *handler;
    bool running;
    std::thread::id thread;
    bool exited;
    int32_t code;
    ~Running() {
      guard.exited = exited;
      guard.code = code;
      guard.thread = thread;
      guard.running = running;
      esmg_ProcessExitHandlerRemove(handler);
    }
  } running{handler, guard.running, guard.thread, guard.exited, guard.code};
  guard.exited = false;
  guard.code = 0;
  guard.thread = std::this_thread::get_id();
  guard.running = true;
  int32_t result = 0;
  try {
    result = entry(argc, argv);
    // An exit that a guarded call on the way swallowed still ends the import with its code.
    if (guard.exited) result = guard.code;
  } catch (const lower::ExitReturn &exit) {
    result = exit.code;
  }
  if (guard.exited) PrintReport("importButDoNotExit", 932, EERR_FATAL, "Exit called by importer!!!");
  return result;
}

} // namespace

namespace taviron::erfi {

void ForgetFormats() {
  Registry &registry = TheRegistry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  registry.formats.clear();
}

} // namespace taviron::erfi

extern "C" {

Estr_StringList *erfi_FormatNamesGet(void) try {
  Registry &registry = TheRegistry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  Refresh(registry);
  lower::CalleeReport inner;
  lower::StringListPtr names(estr_StringListCreate(0, &inner));
  if (!names) return nullptr;
  for (const Format &format : registry.formats) {
    Estr_StringList *grown = estr_StringListAppend(names.get(), format.named ? format.name.c_str() : nullptr, &inner);
    if (inner || !grown) return nullptr;
    (void)names.release();
    names.reset(grown);
  }
  return names.release();
} TAVIRON_GUARD_QUIET(nullptr)

char *erfi_FormatGetWildcard(const char *formatName) try {
  Registry &registry = TheRegistry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  Format *format = Find(registry, formatName);
  if (!format) return nullptr;
  ReadDetails(*format);
  if (format->input) return estr_Duplicate(format->input->c_str());
  if (format->inputTypeDef) {
    const std::string &definition = *format->inputTypeDef;
    const std::size_t open = definition.find('(');
    if (open != std::string::npos) {
      const std::size_t end = definition.find_first_of(",)", open + 1);
      const std::string first = definition.substr(open + 1, end == std::string::npos ? std::string::npos : end - open - 1);
      if (!first.empty()) return estr_Duplicate(first.c_str());
    }
  }
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t erfi_FormatImport(const char *formatName, const char *inputFile, const char *outputFile,
                          const char *outputTitle, const char *meter) try {
  static const char *const reporter = "erfi_FormatImport";
  Registry &registry = TheRegistry();
  std::lock_guard<std::recursive_mutex> hold(registry.lock);
  // The reports of a preparation that fails are made and dropped: the result tells the caller.
  auto fail = [&](int32_t code, const std::string &message) {
    Eerr_ErrorReport *report = eerr_CreateErrorReport(reporter, code, EERR_WARNING, nullptr, "%s", message.c_str());
    eerr_DeleteErrorReportEx(&report);
    return -1;
  };
  const Format *format = Find(registry, formatName);
  if (!format) return fail(830, lower::Format("No such format <%s>", formatName ? formatName : "NULL"));
  Erfi_ImportFromArgumentsFunc entry = LoadDllIfNecessary(registry, *format);
  if (!entry) return fail(833, "Unable to load necessary DLL");
  Estr_StringList *built = nullptr;
  const bool made = BuildCommand(*format, inputFile, outputFile, outputTitle, meter, built);
  lower::StringListPtr list(built);
  const int32_t argc = estr_StringListCount(list.get());
  if (!made || argc < 3) return fail(845, "Error building import command");
  std::vector<char *> argv(list->strings, list->strings + argc);
  argv.push_back(nullptr);
  return ImportButDoNotExit(entry, argc, argv.data());
} TAVIRON_GUARD_QUIET(-1)

} // extern "C"
