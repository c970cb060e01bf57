// What the file-filter and importer tests share: the plug-in folders of the build, the log lines
// and printed reports of a test, and small type helpers.
#ifndef TAVIRON_TESTS_LEGACY_EFLT_TESTING_H
#define TAVIRON_TESTS_LEGACY_EFLT_TESTING_H

#include <dlfcn.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecfg.h"
#include "eflt.h"
#include "eflt_internal.h"
#include "eprf.h"
#include "esmg.h"
#include "taviron_testing.h"

namespace taviron::testing {

// The lines the session's log received.
inline std::vector<std::string> &LogLines() {
  static std::vector<std::string> lines;
  return lines;
}

inline int32_t CaptureLog(int32_t, const char *text, Eerr_ErrorReport **) {
  LogLines().emplace_back(text ? text : "");
  return 1;
}

inline bool Logged(const std::string &part) {
  for (const std::string &line : LogLines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// A test with the filter plug-ins of the build on NORIX_FILE_FILTERS_PATH, a folder of its own
// (its preferences there), the log and printed reports captured, and the registry of filters
// empty at its start and its end: no plug-in registered by an earlier test, and the fast-scans
// flag read from the test's own preferences.
class FilterTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The preferences as the test's folder holds them (nothing kept of an earlier test's), then
    // the registry made afresh over them.
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(nullptr);
    taviron::eflt::ForgetFilters();
    LogLines().clear();
    esmg_SetLogFunction(&CaptureLog);
  }
  void TearDown() override {
    esmg_SetLogFunction(nullptr);
    taviron::eflt::ForgetFilters();
  }
  std::string Path(const std::string &name) const { return dir_ / name; }

  // Loads the plug-in "directories" (which registers "directories" and "magic").
  static void LoadPlugIn() { eflt_FileTypeListFree(eflt_FileTypeLoadEx(nullptr, "directories", nullptr, 1, 1, 1)); }

  // The tests the "directories" plug-in ran since it was loaded, as "index:long name:path" lines.
  static std::string Tested() {
    void *handle = dlopen((std::string(TAVIRON_TEST_FILE_FILTERS) + "/directories.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return "(not loaded)";
    auto tested = reinterpret_cast<const char *(*)()>(dlsym(handle, "TestFilterTested"));
    std::string text = tested ? tested() : "";
    dlclose(handle);
    return text;
  }

  // Sets a boolean preference of the default class.
  static void SetFlag(const char *category, const char *name, bool value) {
    Epmg_Preference put{nullptr, const_cast<char *>(category), const_cast<char *>(name), {}, EPMG_TYPE_BOOLEAN, 0};
    put.value.boolean = value ? 1 : 0;
    ErrorSlot err;
    ecfg_PutPreference(&put, &err);
    ASSERT_FALSE(err) << Chain(err);
  }

  TempDir dir_{"eflt_test"};
  ScopedEnv filters_{"NORIX_FILE_FILTERS_PATH", TAVIRON_TEST_FILE_FILTERS};
  ScopedEnv preferences_{"NORIX_PREFERENCES_PATH", dir_.str().c_str()};
  CapturedOutput printed_;
};

// A type list that frees itself.
struct TypeList {
  Eflt_FileTypeList *list = nullptr;
  TypeList() = default;
  explicit TypeList(Eflt_FileTypeList *made) : list(made) {}
  ~TypeList() { eflt_FileTypeListFree(list); }
  TypeList(const TypeList &) = delete;
  TypeList &operator=(const TypeList &) = delete;
  TypeList &Load(const char *specification, void *userData = nullptr, int32_t visibility = 1, int32_t creatable = 1,
                 int32_t pseudo = 1) {
    list = eflt_FileTypeLoadEx(list, specification, userData, visibility, creatable, pseudo);
    return *this;
  }
  Eflt_FileType *first() const { return eflt_FileGetFirstType(list); }
  Eflt_FileType *operator[](int index) const {
    Eflt_FileType *type = first();
    while (type && index-- > 0) type = type->next;
    return type;
  }
  int32_t count() const { return eflt_FileTypeListCount(list); }
  // The long names, in order.
  std::vector<std::string> LongNames() const {
    std::vector<std::string> names;
    for (Eflt_FileType *type = first(); type; type = type->next) names.emplace_back(type->longName ? type->longName : "(null)");
    return names;
  }
  std::vector<std::string> Templates() const {
    std::vector<std::string> names;
    for (Eflt_FileType *type = first(); type; type = type->next)
      names.emplace_back(type->templateName ? type->templateName : "(null)");
    return names;
  }
};

using Names = std::vector<std::string>;

} // namespace taviron::testing

#endif
