// Configuration databases: each class is a database of instances (sections) whose levels are the
// ".cfg" files of the directories of NORIX_CFG_PATH and the databases of NORIX_CFG_DATABASES.
// Without NORIX_CFG_PATH the one directory is the user's configuration folder of the library,
// made when a change is first saved.
#include "ecfg.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "emsc.h"
#include "epmg_internal.h"
#include "eprf.h"
#include "inside_folder.h"
#include "install_paths.h"
#include "internal.h"
#include "keywords.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

// Replacements for the built-in behaviour; a null hook leaves the built-in code in charge. The
// functions below call a hook without holding stateMutex, so a hook may itself call the functions
// here that lock it.
struct ConfigurationMethods {
  Ecfg_InitHook init = nullptr;
  Ecfg_QueryHook query = nullptr;
  Ecfg_GetClassHook getClass = nullptr;
  Ecfg_LevelListHook directories = nullptr;
  Ecfg_LevelListHook databases = nullptr;
  Ecfg_SetDatabaseLevelHook setLevel = nullptr;
  Ecfg_InstallChangeHook installChange = nullptr;
  Ecfg_PreferenceGetHook preferenceGet = nullptr;
  Ecfg_PutPreferenceHook putPreference = nullptr;
  Ecfg_WriteCategoryHook writeCategory = nullptr;
};

lower::MethodTable<ConfigurationMethods> methods;

// Hands out a copy, so a call goes on with the hook it picked even when the table is changed
// meanwhile.
ConfigurationMethods CurrentMethods() { return methods.Current(); }

// One class in use. It has no destructor, so copies are harmless: the database is released by
// State or, when the first read fails, by ForgetLastClass. directory and base mirror the
// database's current level and have to change together with it.
struct ConfigurationClass {
  std::string name;
  Epmg_Database *database;
  int32_t directory; // current level: index into the directories (-1 when there are none)
  int32_t base;      // and into the databases
};

// The levels of every class: for each directory, most general first, its databases from the last
// listed to the first (so the first listed database is the most specific of its directory).
struct State {
  // False until ReadEnvironment has run; GetClass then reads the environment on the first use of a
  // class, so ecfg_Init need not be called first.
  bool read = false;
  std::vector<std::string> directories;
  std::vector<std::string> databases; // "" is the plain "<class>.cfg"
  std::string userFolder;              // the one directory when NORIX_CFG_PATH is unset, else ""
  // Adding a class may move the entries, so a pointer to an entry holds only while the lock is
  // held. The database pointer inside it is not affected by such a move.
  std::vector<ConfigurationClass> classes;
  ~State() {
    for (ConfigurationClass &entry : classes) epmg_DatabaseDelete(&entry.database);
  }
};

// Guards state. It is not recursive: code that holds it calls GetClass, because ecfg_GetClassDB
// would lock it again and never return.
std::mutex stateMutex;
State state;


// The name becomes part of a file name in Load, so path separators are refused, and with them line
// breaks and a null or empty name.
bool ValidClassName(const char *name) {
  if (!name || !*name) return false;
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == '\n' || *p == '\r') return false;
  return true;
}

std::vector<std::string> SplitVariable(const char *variable, int32_t paths, Eerr_ErrorReport **err,
                                       const char *reporter) {
  std::vector<std::string> items;
  // A failed expansion is reported but does not stop the reading; the caller goes on with whatever
  // the list holds.
  lower::CalleeReport inner;
  if (!lower::ExpandList(std::getenv(variable), paths != 0, items, &inner, reporter))
    lower::ReportCallee(err, inner, reporter, 90, "the expansion of a list");
  return items;
}

void ReadEnvironment(Eerr_ErrorReport **err, const char *reporter) {
  state.directories = SplitVariable("NORIX_CFG_PATH", 1, err, reporter);
  // Cleared for a repeated ecfg_Init: were the variable set since the last one, a folder left here
  // would still be made by ecfg_SaveChangeList.
  state.userFolder.clear();
  // The test is for an unset variable, not for an empty list, so a variable that is set to nothing
  // does not bring in the user's folder.
  if (!std::getenv("NORIX_CFG_PATH")) {
    state.userFolder = lower::UserConfigFolder();
    if (!state.userFolder.empty()) state.directories.push_back(state.userFolder);
  }
  state.databases = SplitVariable("NORIX_CFG_DATABASES", 0, err, reporter);
  // There is at least one database from here on, so each directory gives at least one level and
  // LevelIndex has a valid base to count from.
  if (state.databases.empty()) state.databases.emplace_back();
  state.read = true;
}

// The place of the entry's level in the file list that Load builds; the two must keep the same
// order. With 2 directories and 3 databases, directory 1 and base 0 give 1 * 3 + (3 - 1 - 0) = 5,
// the last file, and directory 0 and base 2 give 0, the first.
int32_t LevelIndex(const ConfigurationClass &entry) {
  if (entry.directory < 0) return 0;
  const auto bases = static_cast<int32_t>(state.databases.size());
  return entry.directory * bases + (bases - 1 - entry.base);
}

// Reads the class's levels from its files: false when they could not be read (memory ran out), the
// database then left as it was; a file that could not be read is reported and still true.
bool Load(ConfigurationClass &entry, Eerr_ErrorReport **err, const char *reporter) {
  // With no directories this is -1, which LevelIndex turns into level 0. A class loaded again
  // loses the level chosen with ecfg_SetDatabaseLevel and is back at the most specific one.
  entry.directory = static_cast<int32_t>(state.directories.size()) - 1; // the most specific
  entry.base = 0;
  std::vector<std::string> files;
  // Directories run forwards and databases backwards. Directories A and B with databases x and y
  // give, for class c, A/c.y.cfg, A/c.x.cfg, B/c.y.cfg and B/c.x.cfg.
  for (const std::string &directory : state.directories)
    for (auto base = state.databases.rbegin(); base != state.databases.rend(); ++base)
      files.push_back(directory + "/" + entry.name + (base->empty() ? "" : "." + *base) + ".cfg");
  // Filled in a second pass, once files has stopped growing: a vector that grows moves its
  // strings, and pointers taken earlier could be left dangling.
  std::vector<const char *> pointers;
  for (const std::string &file : files) pointers.push_back(file.c_str());
  lower::CalleeReport inner;
  Estr_StringList *list = estr_StringToStringList(static_cast<int32_t>(pointers.size()), pointers.data(), &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 91, "estr_StringToStringList");
    return false;
  }
  const bool read = taviron::epmg::SetLevels(entry.database, list, LevelIndex(entry), &inner);
  estr_StringListDelete(list, nullptr);
  if (inner) lower::ReportCallee(err, inner, reporter, 92, "epmg_DatabaseSetLevels");
  return read;
}

// Drops the class added last (one whose levels could not be read).
void ForgetLastClass() {
  // Right only while the lock has been held since GetClass added the class; otherwise another
  // class could be the last.
  epmg_DatabaseDelete(&state.classes.back().database);
  state.classes.pop_back();
}

// The class, created and read on first use; call with the state locked. A class whose files
// could not all be read is still returned, with the report; one whose levels could not be read at
// all (memory ran out) is not, and is read again on its next use.
ConfigurationClass *GetClass(const char *className, Eerr_ErrorReport **err, const char *reporter) {
  if (!ValidClassName(className)) {
    lower::Report(err, reporter, 93, "Invalid configuration class name \"%.200s\"",
                  className ? className : "NULL");
    return nullptr;
  }
  if (!state.read) ReadEnvironment(err, reporter);
  // The entry keeps the spelling it was first asked for with, and Load builds the file names from
  // that one, not from the spelling of later calls.
  for (ConfigurationClass &entry : state.classes)
    if (estr_Eqic(entry.name.c_str(), className)) return &entry;
  lower::CalleeReport inner;
  Epmg_Database *database = epmg_DatabaseCreate(className, EPMG_FORMAT_CONFIGURATION, &inner);
  if (!database) {
    lower::ReportCallee(err, inner, reporter, 94, "epmg_DatabaseCreate");
    return nullptr;
  }
  try {
    // Until the entry is in the list nothing else owns the database, so a failed push_back has to
    // delete it here. The level given is a placeholder that Load sets.
    state.classes.push_back({className, database, -1, 0});
  } catch (...) {
    epmg_DatabaseDelete(&database);
    throw;
  }
  // A class whose levels could not be read is not kept: kept, it would answer as a class without
  // instances, and be written so over its files, until ecfg_Init; the next use reads it again.
  bool read = false;
  // Load builds strings and vectors, which may throw. The half-made class is then removed just as
  // when Load returns false, and the exception goes on to the guard of the public function.
  try {
    read = Load(state.classes.back(), err, reporter);
  } catch (...) {
    ForgetLastClass();
    throw;
  }
  if (!read) {
    ForgetLastClass();
    return nullptr;
  }
  return &state.classes.back();
}

Estr_StringList *Copy(const std::vector<std::string> &items, Eerr_ErrorReport **err,
                      const char *reporter) {
  // The pointers borrow the strings of items, so when these are part of state the lock must stay
  // held until the list is made, as LevelList does.
  std::vector<const char *> pointers;
  for (const std::string &item : items) pointers.push_back(item.c_str());
  lower::CalleeReport inner;
  Estr_StringList *list = estr_StringToStringList(static_cast<int32_t>(pointers.size()), pointers.data(), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 95, "estr_StringToStringList");
  return list;
}

Estr_StringList *LevelList(const char *className, int32_t *current, bool directories,
                           Eerr_ErrorReport **err, const char *reporter) {
  lower::Clear(err);
  const ConfigurationMethods m = CurrentMethods();
  Ecfg_LevelListHook hook = directories ? m.directories : m.databases;
  if (hook) return hook(className, current, err);
  std::lock_guard<std::mutex> lock(stateMutex);
  // GetClass can give an entry and a report together when one of the files could not be read. The
  // report ends this call, but the class is kept, so the next call finds it and succeeds.
  lower::CalleeReport inner;
  ConfigurationClass *entry = GetClass(className, &inner, reporter);
  if (inner) { // an invalid name, or the class's files could not be read
    lower::PassOn(err, inner);
    return nullptr;
  }
  const std::vector<std::string> &items = directories ? state.directories : state.databases;
  // An index into the list returned, in the order of listing, not the level number of LevelIndex:
  // for databases 0 is the first listed, although its file comes last within its directory.
  if (current) *current = directories ? entry->directory : (items.empty() ? -1 : entry->base);
  return Copy(items, err, reporter);
}

// Reads through ecfg_PreferenceGet, so the typed getters obey an installed hook and the order of
// databases used there. False means that the record holds no value to use.
bool FetchTyped(const char *className, const char *instance, const char *key, int32_t type,
                Epmg_Preference &record, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!className || !instance || !key) {
    lower::Report(err, reporter, 1, "Missing class, instance or key");
    return false;
  }
  return taviron::epmg::FetchConverted(
      className, instance, key, type, record,
      [](Epmg_Preference **pointer, Eerr_ErrorReport **slot) { ecfg_PreferenceGet(pointer, slot); },
      "ecfg_PreferenceGet", reporter, err);
}

char *FetchText(const char *className, const char *instance, const char *key, int32_t type,
                const char *defaultValue, const char *reporter, Eerr_ErrorReport **err) {
  Epmg_Preference record;
  const bool fetched = FetchTyped(className, instance, key, type, record, reporter, err);
  // The flag goes along because the record is not filled when FetchTyped stops at a missing
  // argument.
  return taviron::epmg::TextOrDefault(fetched, record, defaultValue);
}

// The class database for a change or a query; null with a report when the class could not be
// read (a corrupt file is reported by the call that reads it).
Epmg_Database *ClassDatabase(const char *className, Eerr_ErrorReport **err, const char *reporter,
                             int32_t code) {
  // Must be called without stateMutex, which ecfg_GetClassDB takes and gives back. The pointer
  // outlives the lock: a class once handed out is not removed before state itself is destroyed,
  // and ecfg_Init reloads its database in place.
  lower::CalleeReport inner;
  Epmg_Database *database = ecfg_GetClassDB(className, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "ecfg_GetClassDB");
    return nullptr;
  }
  return database;
}

// Whether a failed epmg_GetPreference found no value for the key (its code 3), rather than failing
// to read one that is there.
bool NoValue(const Eerr_ErrorReport *report) {
  // The code alone is not enough, since each function numbers its own reports: code 3 of
  // ecfg_PreferenceGet, for one, means something else.
  return report && report->code == 3 && report->reporter && std::strcmp(report->reporter, "epmg_GetPreference") == 0;
}

// Every implementation method is one function; the error slot follows the list, so a code
// this table lacks is taken as one function too, to find the slot.
using M = ConfigurationMethods;
// Ties each method keyword to the field it sets. A new hook needs a field in ConfigurationMethods,
// a row here and a test in the function it replaces.
constexpr lower::KeywordRow<M> kMethodRows[] = {
    lower::Sets<&M::query>(ECFG_METHOD_QUERY), lower::Sets<&M::getClass>(ECFG_METHOD_GET_CLASS),
    lower::Sets<&M::directories>(ECFG_METHOD_DATABASE_DIRECTORIES),
    lower::Sets<&M::databases>(ECFG_METHOD_DATABASES),
    lower::Sets<&M::setLevel>(ECFG_METHOD_SET_DATABASE_LEVEL),
    lower::Sets<&M::installChange>(ECFG_METHOD_INSTALL_CHANGE), lower::Sets<&M::init>(ECFG_METHOD_INIT),
    lower::Sets<&M::preferenceGet>(ECFG_METHOD_PREFERENCE_GET),
    lower::Sets<&M::putPreference>(ECFG_METHOD_PUT_PREFERENCE),
    lower::Sets<&M::writeCategory>(ECFG_METHOD_WRITE_CATEGORY)};
constexpr lower::Shape kOtherMethod{lower::Value::Function};
constexpr lower::BasicKeywordList<lower::KeywordRows<M>> kMethodList{
    {kMethodRows}, "Unknown implementation method keyword %d", 0, &kOtherMethod};

} // namespace

extern "C" {

TAVIRON_METHOD_TABLE_FACES(ecfg_ImplementationMethodsSet, ecfg_ImplementationMethodsSetV, methods,
                           kMethodList)

void ecfg_Init(Eerr_ErrorReport **err) try {
  static const char *reporter = "ecfg_Init";
  lower::Clear(err);
  if (Ecfg_InitHook hook = CurrentMethods().init) {
    hook(err);
    return;
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  ReadEnvironment(err, reporter);
  // The databases are filled again in place, so pointers got earlier from ecfg_GetClassDB still
  // hold. A class not used yet is read by GetClass later, with the environment just read. One
  // class that fails does not keep the others from being loaded.
  for (ConfigurationClass &entry : state.classes) Load(entry, err, reporter);
} TAVIRON_GUARD_VOID(err)

Epmg_Database *ecfg_GetTemplateDB(const char *className, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Epmg_Database *database = eprf_DefaultDatabaseGet(className, &inner);
  if (inner) lower::ReportCallee(err, inner, "ecfg_GetTemplateDB", 1, "eprf_DefaultDatabaseGet");
  return database;
} TAVIRON_GUARD(err, nullptr)

Epmg_Database *ecfg_GetClassDB(const char *className, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::lock_guard<std::mutex> lock(stateMutex);
  // Passes err straight on, so the database and a report can come back together after a file that
  // could not be read. ClassDatabase takes that as a failure, ecfg_PreferenceGet does not.
  ConfigurationClass *entry = GetClass(className, err, "ecfg_GetClassDB");
  return entry ? entry->database : nullptr;
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *ecfg_QueryCreateAndExecute(const char *className, const char *category,
                                            const char *instance, const char *key, int32_t flags,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "ecfg_QueryCreateAndExecute";
  lower::Clear(err);
  if (Ecfg_QueryHook hook = CurrentMethods().query)
    return hook(className, category, instance, key, flags, err);
  Epmg_Database *database = ClassDatabase(className, err, reporter, 1);
  if (!database) return nullptr;
  lower::CalleeReport inner;
  switch (flags) {
  case ECFG_QUERY_INSTANCES: {
    Estr_StringList *list = epmg_DatabaseCategories(database, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "epmg_DatabaseCategories");
    return list;
  }
  // Gives the values without their instances, in the order of the instances. Of instances a, b and
  // c, where b lacks the key, two values come back, so positions in the list do not match those of
  // ECFG_QUERY_INSTANCES.
  case ECFG_QUERY_KEY_VALUES: {
    if (!key) {
      lower::Report(err, reporter, 3, "The query of a key's values needs a key");
      return nullptr;
    }
    Estr_StringList *instances = epmg_DatabaseCategories(database, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 4, "epmg_DatabaseCategories");
      return nullptr;
    }
    // A failure here leaves its report in inner, which stops the loop before its first pass.
    Estr_StringList *values = estr_StringListCreate(0, &inner);
    lower::CalleeReport unread; // a value that is there but could not be read (memory ran out)
    for (int32_t i = 0; i < instances->count && !inner && !unread; ++i) {
      // Borrows the instance name and the key, so the list of instances may be freed only after
      // the loop. The record starts afresh for each instance and carries nothing over from the
      // last.
      Epmg_Preference record{};
      record.category = instances->strings[i];
      record.name = const_cast<char *>(key);
      record.valueType = EPMG_TYPE_STRING;
      epmg_GetPreference(database, &record, &unread);
      if (unread) {
        // Leaves the loop with the report still held, so that both lists are freed below before it
        // is passed on. A partial list of values is not returned.
        if (!NoValue(unread.Get())) break;
        unread.Drop(); // an instance without the key
        continue;
      }
      values = estr_StringListAppend(values, record.value.string, &inner);
      epmg_PreferenceValueClear(&record);
    }
    estr_StringListDelete(instances, nullptr);
    if (unread) {
      estr_StringListDelete(values, nullptr);
      lower::ReportCallee(err, unread, reporter, 9, "epmg_GetPreference");
      return nullptr;
    }
    if (inner) {
      estr_StringListDelete(values, nullptr);
      lower::ReportCallee(err, inner, reporter, 5, "estr_StringListAppend");
      return nullptr;
    }
    return values;
  }
  case ECFG_QUERY_INSTANCE_PAIRS: {
    // Needed because the keys are asked for one section of the database, and the instance is the
    // name of that section.
    if (!instance) {
      lower::Report(err, reporter, 6, "The query of an instance's keys needs an instance");
      return nullptr;
    }
    Estr_StringList *list = epmg_DatabaseKeys(database, instance, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 7, "epmg_DatabaseKeys");
    return list;
  }
  default:
    lower::Report(err, reporter, 8, "Unsupported query flags %d", flags);
    return nullptr;
  }
} TAVIRON_GUARD(err, nullptr)

char *ecfg_GetClass(const char *className) try {
  if (Ecfg_GetClassHook hook = CurrentMethods().getClass) return hook(className);
  // Neither reads the class nor looks for its files: a name that is well formed is duplicated even
  // when no such class is configured.
  return ValidClassName(className) ? estr_Duplicate(className) : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Estr_StringList *ecfg_GetDatabaseDirectories(const char *className, int32_t *current,
                                             Eerr_ErrorReport **err) try {
  return LevelList(className, current, true, err, "ecfg_GetDatabaseDirectories");
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *ecfg_GetDatabases(const char *className, int32_t *current, Eerr_ErrorReport **err) try {
  return LevelList(className, current, false, err, "ecfg_GetDatabases");
} TAVIRON_GUARD(err, nullptr)

void ecfg_SetDatabaseLevel(const char *className, const char *directory, const char *database,
                           Eerr_ErrorReport **err) try {
  static const char *reporter = "ecfg_SetDatabaseLevel";
  lower::Clear(err);
  if (Ecfg_SetDatabaseLevelHook hook = CurrentMethods().setLevel) {
    hook(className, directory, database, err);
    return;
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  lower::CalleeReport inner;
  ConfigurationClass *entry = GetClass(className, &inner, reporter);
  if (inner) { // an invalid name, or the class's files could not be read
    lower::PassOn(err, inner);
    return;
  }
  // A null directory or database keeps the part of the level that is current now.
  int32_t d = entry->directory, b = entry->base;
  if (directory) {
    d = -1;
    // The loop goes on after a match, so of a directory listed twice the later, more specific one
    // is taken.
    for (std::size_t i = 0; i < state.directories.size(); ++i)
      if (state.directories[i] == directory) d = static_cast<int32_t>(i);
  }
  if (database) {
    b = -1;
    for (std::size_t i = 0; i < state.databases.size(); ++i)
      if (state.databases[i] == database) b = static_cast<int32_t>(i);
  }
  // Also reached with a null directory when there are no directories at all, as the entry's own
  // index is then -1.
  if (d < 0 || b < 0) {
    lower::Report(err, reporter, 2, "No configuration level \"%.200s\", \"%.200s\" for class %s",
                  directory ? directory : "", database ? database : "", entry->name.c_str());
    return;
  }
  // Worked out on a copy, so that the entry still tells the database's real level if the change is
  // refused. With 3 databases, directory 1 and base 2 give level 1 * 3 + (3 - 1 - 2) = 3.
  ConfigurationClass chosen = *entry;
  chosen.directory = d;
  chosen.base = b;
  epmg_DatabaseSetCurrentLevel(entry->database, LevelIndex(chosen), &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "epmg_DatabaseSetCurrentLevel");
    return;
  }
  // Stored only now that the database has taken the level.
  entry->directory = d;
  entry->base = b;
} TAVIRON_GUARD_VOID(err)

void ecfg_InstallChangeImmediate(const char *className, int32_t operation, int32_t immediate,
                                 const char *name, const char *key, int32_t valueKind, void *value,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "ecfg_InstallChangeImmediate";
  lower::Clear(err);
  if (Ecfg_InstallChangeHook hook = CurrentMethods().installChange) {
    hook(className, operation, immediate, name, key, valueKind, value, err);
    return;
  }
  Epmg_Database *database = ClassDatabase(className, err, reporter, 1);
  if (!database) return;
  lower::CalleeReport inner;
  // For this operation the new instance's name comes in key; name and value are not looked at.
  if (operation == ECFG_CHANGE_CREATE_INSTANCE) {
    epmg_DatabaseAddCategory(database, key, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "epmg_DatabaseAddCategory");
    return;
  }
  if (operation != ECFG_CHANGE_SET_KEY) {
    lower::Report(err, reporter, 3, "Unsupported change operation %d", operation);
    return;
  }
  const auto *list = static_cast<const Estr_StringList *>(value);
  // The kind is tested first, because value is an untyped pointer and may be read as a string list
  // only when the caller says that it is one.
  if (valueKind != ECFG_VALUE_STRING_LIST || !list || list->count != 1 || !list->strings ||
      !list->strings[0]) {
    lower::Report(err, reporter, 4, "A key is set from a list of one string (value kind %d)", valueKind);
    return;
  }
  // Asked only to learn whether the instance exists, so the list is freed at once. A key is not
  // set in an instance that is missing; it has to be made first with ECFG_CHANGE_CREATE_INSTANCE.
  Estr_StringList *existing = name ? epmg_DatabaseKeys(database, name, &inner) : nullptr;
  estr_StringListDelete(existing, nullptr);
  if (!existing) {
    inner.Drop();
    lower::Report(err, reporter, 5, "No instance %s in class %s", name ? name : "NULL", className);
    return;
  }
  // The record borrows the caller's strings for the length of the call. The value is handed over
  // as text, whatever type the key is later read as.
  Epmg_Preference record{};
  record.className = const_cast<char *>(className);
  record.category = const_cast<char *>(name);
  record.name = const_cast<char *>(key);
  record.value.string = list->strings[0];
  record.valueType = EPMG_TYPE_STRING;
  epmg_PutPreference(database, &record, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 6, "epmg_PutPreference");
} TAVIRON_GUARD_VOID(err)

void ecfg_SaveChangeList(const char *className, int32_t flags, Eerr_ErrorReport **err) try {
  (void)flags;
  lower::Clear(err);
  // Comes before the folder is looked at, since the first use of a class is what reads the
  // environment and so sets userFolder.
  Epmg_Database *database = ClassDatabase(className, err, "ecfg_SaveChangeList", 1);
  if (!database) return;
  std::string folder;
  {
    // Copied under the lock, so that making folders and writing files does not hold up other
    // threads.
    std::lock_guard<std::mutex> lock(stateMutex);
    folder = state.userFolder;
  }
  // userFolder is empty when NORIX_CFG_PATH is set, so directories named by that variable are not
  // made here.
  if (!folder.empty() && !lower::MakeFolders(folder)) {
    lower::Report(err, "ecfg_SaveChangeList", 3, "Cannot make the configuration folder %s", folder.c_str());
    return;
  }
  lower::CalleeReport inner;
  epmg_DatabaseSave(database, &inner);
  if (inner) lower::ReportCallee(err, inner, "ecfg_SaveChangeList", 2, "epmg_DatabaseSave");
} TAVIRON_GUARD_VOID(err)

void ecfg_WriteCategory(const char *className, const char *category, const char *directory,
                        const char *suffix, Eerr_ErrorReport **err) try {
  static const char *reporter = "ecfg_WriteCategory";
  lower::Clear(err);
  // This class is left out before the hook is even looked up, and without a report.
  if (estr_Eqic(className, "printers")) return;
  if (Ecfg_WriteCategoryHook hook = CurrentMethods().writeCategory) {
    hook(className, category, directory, suffix, err);
    return;
  }
  if (!directory || !*directory) {
    lower::Report(err, reporter, 1, "No directory to write class %s to", className ? className : "NULL");
    return;
  }
  // Also stops a null or malformed class name before it is formatted into the file name below.
  Epmg_Database *database = ClassDatabase(className, err, reporter, 2);
  if (!database) return;
  // Class tools with suffix old is written to tools.old.cfg; a null or empty suffix gives
  // tools.cfg.
  const bool withSuffix = suffix && *suffix;
  const std::string name = lower::Format("%s%s%s.cfg", className, withSuffix ? "." : "", withSuffix ? suffix : "");
  // The file is one entry of the directory: a suffix that would lead out of it is refused.
  if (!lower::PlainEntryName(name)) {
    lower::Report(err, reporter, 4, "Invalid suffix \"%.200s\" for class %s", suffix, className);
    return;
  }
  const std::string file = std::string(directory) + "/" + name;
  lower::CalleeReport inner;
  epmg_DatabaseWrite(database, -1, category, file.c_str(), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "epmg_DatabaseWrite");
} TAVIRON_GUARD_VOID(err)

void ecfg_PreferenceGet(Epmg_Preference **record, Eerr_ErrorReport **err) try {
  static const char *reporter = "ecfg_PreferenceGet";
  lower::Clear(err);
  if (!record || !*record) {
    lower::Report(err, reporter, 1, "No preference record");
    if (record) *record = nullptr;
    return;
  }
  if (Ecfg_PreferenceGetHook hook = CurrentMethods().preferenceGet) {
    // The hook reports into inner, so its failure is noticed here whatever the caller passed as
    // err.
    lower::CalleeReport inner;
    hook(record, &inner);
    if (inner) {
      *record = nullptr;
      lower::ReportCallee(err, inner, reporter, 2, "the preference get hook");
    }
    return;
  }
  const char *className = (*record)->className ? (*record)->className : EPMG_DEFAULT_CLASS;
  lower::CalleeReport inner;
  // The default database is asked first, so a value there hides the one from the class's files.
  // When it is missing or the lookup in it fails, the report is dropped and the files are asked.
  if (Epmg_Database *templates = eprf_DefaultDatabaseGet(className, &inner)) {
    inner.Drop();
    epmg_GetPreference(templates, *record, &inner);
    if (!inner) return;
  }
  inner.Drop();
  Epmg_Database *database = ecfg_GetClassDB(className, &inner);
  if (database) {
    // The database may come with a report about a file that could not be read; from here on only
    // the lookup of the key decides.
    inner.Drop();
    epmg_GetPreference(database, *record, &inner);
  }
  // A failure shows as a report and a null *record. The record itself is not freed, so a caller
  // that allocated it has to keep a pointer of its own.
  if (inner) {
    *record = nullptr;
    lower::ReportCallee(err, inner, reporter, 3, database ? "epmg_GetPreference" : "ecfg_GetClassDB");
  }
} TAVIRON_GUARD_VOID(err)

void ecfg_PutPreference(Epmg_Preference *record, Eerr_ErrorReport **err) try {
  static const char *reporter = "ecfg_PutPreference";
  lower::Clear(err);
  if (Ecfg_PutPreferenceHook hook = CurrentMethods().putPreference) {
    hook(record, err);
    return;
  }
  if (!record) {
    lower::Report(err, reporter, 1, "No preference record");
    return;
  }
  lower::CalleeReport inner;
  // Stores into the default database rather than the one read from the files, so
  // ecfg_PreferenceGet, which asks this one first, finds the new value before any in the files.
  Epmg_Database *database = eprf_DefaultDatabaseGet(record->className, &inner);
  if (!database) {
    lower::ReportCallee(err, inner, reporter, 2, "eprf_DefaultDatabaseGet");
    return;
  }
  inner.Drop();
  // When nothing was put, the callbacks are not run, even if there is no report to pass on.
  if (!epmg_PutPreference(database, record, &inner)) {
    if (inner) lower::ReportCallee(err, inner, reporter, 3, "epmg_PutPreference");
    return;
  }
  // The list goes on every path: a callback of a C++ caller may throw.
  const lower::Owned<Epmg_CallbackNode, epmg_FreeCallbackList> list(epmg_GetCallbackList(database, record));
  // A callback's address means something only in the process that registered it, so nodes of other
  // processes are skipped.
  const auto self = static_cast<int32_t>(getpid());
  for (Epmg_CallbackNode *node = list.get(); node; node = node->next)
    if (node->processId == self) node->callback(node->userData, record);
} TAVIRON_GUARD_VOID(err)

double ecfg_GetNumberPreference(const char *className, const char *instance, const char *key,
                                double defaultValue, Eerr_ErrorReport **err) try {
  Epmg_Preference record;
  // The default stands in for any failure, not just for a missing key, so the result alone does
  // not show whether a value was found.
  if (!FetchTyped(className, instance, key, EPMG_TYPE_NUMBER, record, "ecfg_GetNumberPreference", err))
    return defaultValue;
  return record.value.number;
} TAVIRON_GUARD(err, defaultValue)

int32_t ecfg_GetBooleanPreference(const char *className, const char *instance, const char *key,
                                  int32_t defaultValue, Eerr_ErrorReport **err) try {
  Epmg_Preference record;
  if (!FetchTyped(className, instance, key, EPMG_TYPE_BOOLEAN, record, "ecfg_GetBooleanPreference", err))
    return defaultValue;
  return record.value.boolean;
} TAVIRON_GUARD(err, defaultValue)

char *ecfg_GetEnumPreference(const char *className, const char *instance, const char *key,
                             const char *defaultValue, Eerr_ErrorReport **err) try {
  // The guard of the text getters gives null, not the default, when an exception is caught, so a
  // caller has to expect null even after passing a default.
  return FetchText(className, instance, key, EPMG_TYPE_ENUM, defaultValue, "ecfg_GetEnumPreference", err);
} TAVIRON_GUARD(err, nullptr)

char *ecfg_GetStringPreference(const char *className, const char *instance, const char *key,
                               const char *defaultValue, Eerr_ErrorReport **err) try {
  return FetchText(className, instance, key, EPMG_TYPE_STRING, defaultValue, "ecfg_GetStringPreference",
                   err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
