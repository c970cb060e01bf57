// The registry of vector-format plug-ins: the class it builds by scanning, the class it fills
// from, lookups by path and template, and loading on first use.
#include "evec_formats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ecfg.h"
#include "eplg.h"
#include "emet.h"
#include "eprf.h"
#include "evec_formats_internal.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
namespace vec = taviron::vec;
using namespace taviron::testing;

// What the registry printed and logged.
struct Printed {
  std::string reporter;
  int32_t code;
  int32_t severity;
  std::string message;
};
std::vector<Printed> printed;
std::vector<std::string> logged;

void Collect(void *, Eerr_ErrorReport *chain, void *, Eerr_ErrorReport **) {
  if (chain)
    printed.push_back({chain->reporter ? chain->reporter : "", chain->code, chain->severity,
                       chain->message ? chain->message : ""});
}

int32_t Log(int32_t, Eerr_ErrorReport **, const char *format, va_list ap) {
  char line[512];
  vsnprintf(line, sizeof line, format, ap);
  logged.emplace_back(line);
  return 1;
}

bool WasPrinted(const char *reporter, int32_t code, const std::string &start) {
  for (const Printed &p : printed)
    if (p.reporter == reporter && p.code == code && p.message.rfind(start, 0) == 0) return true;
  return false;
}

// A configuration folder holding an empty "vectorformats.cfg", the build's plug-in folders on the
// search list, and the registry forgotten at both ends, as in a new process.
class FormatRegistry : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Cfg());
    fs::create_directories(dir_.path() / "prefs");
    WriteText(ClassFile(), "");
    Restart();
    printed.clear();
    logged.clear();
    previousAlt_ = eerr_SetAltErrorFunction(Collect);
    eplg_SetLogFunction(Log);
  }
  void TearDown() override {
    vec::ResetRegistryForTesting();
    eerr_SetAltErrorFunction(previousAlt_);
    eplg_SetLogFunction(nullptr);
    eprf_DefaultDatabaseTerminate();
  }
  fs::path Cfg() const { return dir_.path() / "cfg"; }
  fs::path ClassFile() const { return Cfg() / "vectorformats.cfg"; }
  // Forgets the registry and re-reads the configuration and preference files.
  void Restart() {
    vec::ResetRegistryForTesting();
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(nullptr);
  }
  // The index of the DLL whose path ends in name, -1 when none does.
  static int32_t IndexOf(const std::string &name) {
    const VFInstanceStorage *registry = vec::Registry();
    for (int32_t i = 0; registry && i < estr_StringListCount(registry->dlls); ++i) {
      const std::string path = registry->dlls->strings[i];
      if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) return i;
    }
    return -1;
  }
  static bool Loaded(const std::string &name) {
    const int32_t i = IndexOf(name);
    return i >= 0 && vec::Registry()->instances[i] && vec::Registry()->instances[i]->functs;
  }

  TempDir dir_{"evec_formats"};
  ScopedEnv cfgPath_{"NORIX_CFG_PATH", Cfg().c_str()};
  ScopedEnv databases_{"NORIX_CFG_DATABASES", nullptr};
  ScopedEnv preferences_{"NORIX_PREFERENCES_PATH", (dir_.path() / "prefs").c_str()};
  ScopedEnv formats_{"NORIX_VECTOR_FORMATS_PATH", (std::string(TAVIRON_VECTOR_FORMATS) + ":" + TAVIRON_TEST_VECTOR_FORMATS).c_str()};
  ScopedEnv home_{"TAVIRON_HOME", (dir_.path() / "home").c_str()};
  ScopedEnv arch_{"ARCHM", "arch"};
  Eerr_AltErrorFunction previousAlt_ = nullptr;
};

TEST_F(FormatRegistry, FirstStartUpBuildsTheClassAndLoadsOnlyWhatIsAsked) {
  EXPECT_EQ(evec_ConfigureVectorFormats(nullptr), EVEC_CONFIGURE_REBUILT);
  EXPECT_EQ(logged, (std::vector<std::string>{"List of VectorFormats DLLs is now empty.",
                                              "Building new list of VectorFormats DLLs."}));
  const std::string text = ReadText(ClassFile());
  for (const char *format : {"[Shapefile]", "[GeoPackage]", "[Edit]", "[Coverage]", "[Bare]"})
    EXPECT_NE(text.find(format), std::string::npos) << format << " in\n" << text;
  // The keys of one instance, in the order they were written.
  const auto pairs = [](const char *instance) {
    std::vector<std::string> items;
    Estr_StringList *list = ecfg_QueryCreateAndExecute("vectorformats", "vectorformats", instance, nullptr,
                                                       ECFG_QUERY_INSTANCE_PAIRS, nullptr);
    for (int32_t i = 0; i < estr_StringListCount(list); ++i) items.emplace_back(list->strings[i]);
    estr_StringListDelete(list, nullptr);
    return items;
  };
  const std::vector<std::string> shapefile = pairs("Shapefile");
  ASSERT_EQ(shapefile.size(), 18u);
  const char *keys[] = {"template", "ispseudo", "shortname", "extension", "isdir",
                        "iscreatable", "userfile", "instance", "installation"};
  const std::string installation =
      fs::canonical(TAVIRON_VECTOR_FORMATS).string() + ":" + fs::canonical(TAVIRON_TEST_VECTOR_FORMATS).string();
  const std::string instance = std::string(TAVIRON_VECTOR_FORMATS) + "/shapefile.dll";
  const char *values[] = {"*.shp", "false", "shp", ".shp", "file", "true", "user", instance.c_str(), installation.c_str()};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(shapefile[2 * i], keys[i]);
    EXPECT_EQ(shapefile[2 * i + 1], values[i]);
  }
  // The DLL without the entry point was reported and left out of the class.
  EXPECT_TRUE(WasPrinted("evec_ConfigFromDLL", 16140, "Unable to open DLL instance"));
  EXPECT_EQ(text.find("broken.dll"), std::string::npos);
  EXPECT_EQ(evec_ConfigureVectorFormats(nullptr), EVEC_CONFIGURE_EXISTED);
  EXPECT_EQ(ReadText(ClassFile()), text);

  // A new process fills the registry from the class and loads nothing before it is asked.
  Restart();
  logged.clear();
  EXPECT_EQ(evec_ConfigureVectorFormats(nullptr), EVEC_CONFIGURE_FROM_CLASS);
  EXPECT_TRUE(logged.empty());
  for (const char *name : {"shapefile.dll", "geopackage.dll", "bare.dll", "arcinfo.dll", "edit.dll"}) {
    EXPECT_GE(IndexOf(name), 0) << name;
    EXPECT_FALSE(Loaded(name)) << name;
  }
  taviron::testing::ErrorSlot err;
  const VFInstance *bare = evec_VFInstanceGetByLayerName((dir_ / "bare_roads").c_str(), &err);
  ASSERT_NE(bare, nullptr) << Chain(err);
  EXPECT_STREQ(bare->templates[0], "*.bare");
  // Every DLL before the bare one in list order was asked, none after it.
  const int32_t found = IndexOf("bare.dll");
  for (int32_t i = 0; i < estr_StringListCount(vec::Registry()->dlls); ++i)
    EXPECT_EQ(vec::Registry()->instances[i]->functs != nullptr, i <= found) << vec::Registry()->dlls->strings[i];
}

TEST_F(FormatRegistry, LookupsByPathAndTemplate) {
  taviron::testing::ErrorSlot err;
  // By extension, ignoring case; the plug-in's LayerExists is not asked.
  const VFInstance *shapefile = evec_VFInstanceGetByLayerName((dir_ / "roads.SHP").c_str(), &err);
  ASSERT_NE(shapefile, nullptr) << Chain(err);
  ASSERT_NE(shapefile->functs, nullptr);
  EXPECT_STREQ(shapefile->names[0], "Shapefile");
  EXPECT_EQ(evec_VFInstanceGetByLayerName((dir_ / "bare.xyz").c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_VFInstanceGetByLayerName", 1899, "Failed to find vector class instance."));
  // A folder holding the coverage marker is a coverage.
  fs::create_directories(dir_.path() / "cover");
  WriteText(dir_.path() / "cover" / EFIO_ARC_COVER_MARKER, "");
  const VFInstance *coverage = evec_VFInstanceGetByLayerName((dir_ / "cover").c_str(), &err);
  ASSERT_NE(coverage, nullptr) << Chain(err);
  EXPECT_STREQ(coverage->templates[0], "*.arcinfo");
  // By template.
  const VFInstance *edit = evec_VFInstanceGetByTemplate("*.EDIT", &err);
  ASSERT_NE(edit, nullptr) << Chain(err);
  EXPECT_NE(edit->functs->LayerEdit, nullptr);
  for (const char *pattern : {"", "*.xyz"}) {
    EXPECT_EQ(evec_VFInstanceGetByTemplate(pattern, &err), nullptr);
    EXPECT_TRUE(Reported(err, "evec_VFInstanceGetByTemplate", 17393, "Failed to find vector class instance."));
  }
  // The DLL without the entry point is tried by a path without extension, fails to load, and
  // the lookups go on.
  printed.clear();
  EXPECT_EQ(evec_VFInstanceGetByLayerName((dir_ / "nothing").c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_VFInstanceGetByLayerName", 1899, "Failed to find vector class instance."));
  EXPECT_TRUE(WasPrinted("evec_VFInstanceLoad", 17265, "VFInstanceOpen failed"));
  EXPECT_EQ(vec::Registry()->instances[IndexOf("broken.dll")], nullptr);
  EXPECT_NE(evec_VFInstanceGetByTemplate("*.gpkg", &err), nullptr) << Chain(err);
  // The file test asks the plug-in.
  EXPECT_EQ(evec_FileIsVector((dir_ / "bare_x.bare").c_str()), 1);
  EXPECT_EQ(evec_FileIsVector((dir_ / "other.bare").c_str()), 0);
  EXPECT_EQ(evec_FileIsVector((dir_ / "missing.shp").c_str()), 0);
  EXPECT_EQ(evec_ShowConnectDialog(0, "*.shp", 0), 0);
  // Index guards.
  EXPECT_EQ(vec::evec_VFInstanceLoad(-1), nullptr);
  EXPECT_EQ(vec::evec_VFInstanceLoad(1000), nullptr);
}

TEST_F(FormatRegistry, FilterTableFollowsTheClass) {
  WriteText(ClassFile(), std::string("[Bare]\ninstance = ") + TAVIRON_TEST_VECTOR_FORMATS + "/bare.dll\ntemplate = *.bare\n"
                         "ispseudo = TRUE\nshortname = b\nextension = .bare\nisdir = file\nuserfile = user\n"
                         "iscreatable = false\n"
                         "[Coverage]\ninstance = " + TAVIRON_TEST_VECTOR_FORMATS + "/arcinfo.dll\ntemplate = *.arcinfo\n");
  Restart();
  int32_t rows = -1, columns = -1;
  char **table = evec_VectorFormatsFilterTableGet(&rows, &columns);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(columns, 8);
  const std::vector<std::string> first(table, table + 8);
  EXPECT_EQ(first, (std::vector<std::string>{"Bare", "*.bare", "TRUE", "b", ".bare", "file", "user", "false"}));
  EXPECT_STREQ(table[8], "Coverage");
  EXPECT_EQ(table[8 + 2], nullptr); // a missing key
  // No rebuild: the class had DLLs, all of them in this installation's folders.
  EXPECT_TRUE(logged.empty());
  const VFInstance *bare = vec::Registry()->instances[IndexOf("bare.dll")];
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->nameCount, 1);
  EXPECT_EQ(bare->pseudo[0], 1);
}

// Memory that runs out while the registry is filled costs whole rows of the filter table at most:
// every row the table holds is one format's, each column in its place.
TEST_F(FormatRegistry, FilterTableRowsStayWholeWhenMemoryRunsOut) {
  const std::string text = std::string("[Bare]\ninstance = ") + TAVIRON_TEST_VECTOR_FORMATS +
                           "/bare.dll\ntemplate = *.bare\nispseudo = TRUE\nshortname = b\nextension = .bare\n"
                           "isdir = file\nuserfile = user\niscreatable = false\n"
                           "[Coverage]\ninstance = " + TAVIRON_TEST_VECTOR_FORMATS +
                           "/arcinfo.dll\ntemplate = *.arcinfo\nispseudo = false\nshortname = c\nextension = .e00\n"
                           "isdir = dir\nuserfile = user\niscreatable = true\n";
  // The values a column takes ("" for a missing key), by column.
  const auto fits = [](int32_t column, const std::string &value) {
    const auto either = [&](std::initializer_list<const char *> values) {
      for (const char *v : values)
        if (value == v) return true;
      return value.empty();
    };
    switch (column) {
    case 1: return value.empty() || value.rfind("*.", 0) == 0;
    case 2: case 7: return either({"true", "false", "TRUE", "FALSE"});
    case 4: return value.empty() || value[0] == '.';
    case 5: return either({"file", "dir"});
    case 6: return either({"user", "internal"});
    default: return true;
    }
  };
  WriteText(ClassFile(), text);
  Restart();
  const int64_t before = emsc_TestAllocationCount();
  vec::evec_VFInstanceStorageInit();
  const int64_t allocations = emsc_TestAllocationCount() - before;
  for (int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    WriteText(ClassFile(), text);
    Restart();
    {
      FailAllocation fail(n);
      vec::evec_VFInstanceStorageInit();
    }
    int32_t count = -1, columns = -1;
    char **table = vec::Registry() ? evec_VectorFormatsFilterTableGet(&count, &columns) : nullptr;
    if (!table) continue;
    ASSERT_EQ(estr_StringListCount(vec::Registry()->filter), count * 8);
    for (int32_t r = 0; r < count; ++r)
      for (int32_t k = 0; k < 8; ++k) {
        const char *value = table[8 * r + k];
        EXPECT_TRUE(fits(k, value ? value : "")) << "row " << r << " column " << k << ": " << (value ? value : "");
      }
  }
}

// A plug-in whose loading runs out of memory leaves nothing of its record behind, whichever
// allocation fails.
TEST_F(FormatRegistry, ALoadThatRunsOutOfMemoryLeavesNothing) {
  WriteText(ClassFile(), std::string("[Bare]\ninstance = ") + TAVIRON_TEST_VECTOR_FORMATS + "/bare.dll\ntemplate = *.bare\n");
  Restart();
  // The DLL stays open for the process once loaded: loaded once before the heap is counted.
  ASSERT_NE(evec_VFInstanceGetByTemplate("*.bare", nullptr), nullptr);
  vec::ResetRegistryForTesting();
  const int64_t live = emsc_TestLiveBlocks();
  for (const Failing kind : {Failing::Heap, Failing::New}) {
    SCOPED_TRACE(NameOf(kind));
    for (int64_t n = 1; n < 1000; ++n) {
      SCOPED_TRACE(n);
      vec::evec_VFInstanceStorageInit();
      const auto count = [kind] { return kind == Failing::New ? NewCount() : emsc_TestAllocationCount(); };
      const int64_t before = count();
      {
        std::unique_ptr<FailAllocation> heap;
        std::unique_ptr<FailNew> operatorNew;
        if (kind == Failing::New) operatorNew = std::make_unique<FailNew>(n);
        else heap = std::make_unique<FailAllocation>(n);
        ErrorSlot err;
        evec_VFInstanceGetByTemplate("*.bare", &err);
      }
      const bool failed = count() - before >= n;
      vec::ResetRegistryForTesting();
      ASSERT_EQ(emsc_TestLiveBlocks(), live);
      if (!failed) break;
    }
  }
}

// One user's class, several installations: the class records which one wrote it, and an entry
// that another installation wrote, that names a plug-in outside this one's folders or one that
// is gone makes the start-up scan again; the entries the scan does not find are retired, so the
// next start-up reads the class without scanning.
TEST_F(FormatRegistry, AClassOfAnotherInstallationIsScannedAgain) {
  const fs::path first = dir_.path() / "first" / "VectorFormats", second = dir_.path() / "second" / "VectorFormats";
  for (const fs::path &folder : {first, second}) {
    fs::create_directories(folder);
    fs::copy_file(std::string(TAVIRON_TEST_VECTOR_FORMATS) + "/bare.dll", folder / "bare.dll");
  }
  fs::copy_file(std::string(TAVIRON_TEST_VECTOR_FORMATS) + "/edit.dll", first / "edit.dll");
  fs::copy_file(std::string(TAVIRON_TEST_VECTOR_FORMATS) + "/arcinfo.dll", second / "arcinfo.dll");
  const auto startUp = [&](const fs::path &installation) {
    ScopedEnv formats("NORIX_VECTOR_FORMATS_PATH", installation.c_str());
    Restart();
    logged.clear();
    return evec_ConfigureVectorFormats(nullptr);
  };
  const auto entry = [&](const char *name, const char *key) {
    std::string value = "(none)";
    Estr_StringList *pairs =
        ecfg_QueryCreateAndExecute("vectorformats", "vectorformats", name, nullptr, ECFG_QUERY_INSTANCE_PAIRS, nullptr);
    for (int32_t k = 0; k + 1 < estr_StringListCount(pairs); k += 2)
      if (std::string(pairs->strings[k]) == key) value = pairs->strings[k + 1];
    estr_StringListDelete(pairs, nullptr);
    return value;
  };
  ASSERT_EQ(startUp(first), EVEC_CONFIGURE_REBUILT);
  EXPECT_EQ(entry("Bare", "instance"), (first / "bare.dll").string());
  EXPECT_EQ(entry("Bare", "installation"), fs::canonical(first).string());
  EXPECT_EQ(startUp(first), EVEC_CONFIGURE_FROM_CLASS);

  // The second installation does not take the first one's plug-ins, and the first one's own
  // plug-in is retired from the class.
  EXPECT_EQ(startUp(second), EVEC_CONFIGURE_REBUILT);
  EXPECT_EQ(entry("Bare", "instance"), (second / "bare.dll").string());
  EXPECT_EQ(entry("Bare", "installation"), fs::canonical(second).string());
  EXPECT_EQ(entry("Edit", "instance"), "");
  EXPECT_EQ(startUp(second), EVEC_CONFIGURE_FROM_CLASS);
  EXPECT_EQ(estr_StringListCount(vec::Registry()->dlls), 2);
  int32_t rows = -1, columns = -1;
  ASSERT_NE(evec_VectorFormatsFilterTableGet(&rows, &columns), nullptr);
  EXPECT_EQ(rows, 2);
  {
    ScopedEnv formats("NORIX_VECTOR_FORMATS_PATH", second.c_str());
    taviron::testing::ErrorSlot err;
    EXPECT_EQ(evec_VFInstanceGetByTemplate("*.edit", &err), nullptr);
    printed.clear();
    EXPECT_NE(evec_VFInstanceGetByTemplate("*.bare", &err), nullptr) << Chain(err);
    EXPECT_TRUE(printed.empty());
  }

  // The first installation removed: the second one's class stands.
  fs::remove_all(first.parent_path());
  EXPECT_EQ(startUp(second), EVEC_CONFIGURE_FROM_CLASS);

  // A plug-in gone from the installation, or an entry naming a plug-in elsewhere (written by
  // hand, or by a version that recorded no installation), is scanned again.
  fs::remove(second / "arcinfo.dll");
  EXPECT_EQ(startUp(second), EVEC_CONFIGURE_REBUILT);
  EXPECT_EQ(entry("Coverage", "instance"), "");
  WriteText(ClassFile(), std::string("[Bare]\ninstance = ") + TAVIRON_TEST_VECTOR_FORMATS + "/bare.dll\ntemplate = *.bare\n");
  EXPECT_EQ(startUp(second), EVEC_CONFIGURE_REBUILT);
  EXPECT_EQ(entry("Bare", "instance"), (second / "bare.dll").string());
  WriteText(ClassFile(), "[Orphan]\ninstance = /nowhere/orphan.dll\ntemplate = *.orphan\n");
  EXPECT_EQ(startUp(second), EVEC_CONFIGURE_REBUILT);
  EXPECT_EQ(entry("Orphan", "instance"), "");
  EXPECT_EQ(startUp(second), EVEC_CONFIGURE_FROM_CLASS);
}

TEST_F(FormatRegistry, PortablePathsAndRuntimeScan) {
  // A DLL found in the installation's plug-in folder is stored with the folder unexpanded.
  const fs::path installed = dir_.path() / "home" / "usr" / "lib" / "arch" / "VectorFormats";
  fs::create_directories(installed);
  fs::copy_file(std::string(TAVIRON_TEST_VECTOR_FORMATS) + "/bare.dll", installed / "bare.dll");
  // A folder whose name only begins like the installation's is not it.
  const fs::path beside = installed.string() + "Old";
  fs::create_directories(beside);
  fs::copy_file(std::string(TAVIRON_TEST_VECTOR_FORMATS) + "/edit.dll", beside / "edit.dll");
  ScopedEnv formats("NORIX_VECTOR_FORMATS_PATH",
                    (installed.string() + ":" + beside.string() + ":" + TAVIRON_VECTOR_FORMATS).c_str());
  Restart();
  EXPECT_EQ(evec_ConfigureVectorFormats(nullptr), EVEC_CONFIGURE_REBUILT);
  const std::string text = ReadText(ClassFile());
  EXPECT_NE(text.find("$TAVIRON_HOME/usr/lib/$ARCHM/VectorFormats/bare.dll"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string(TAVIRON_VECTOR_FORMATS) + "/shapefile.dll"), std::string::npos) << text;
  EXPECT_NE(text.find((beside / "edit.dll").string()), std::string::npos) << text;
  // Such a path loads in a new process.
  Restart();
  taviron::testing::ErrorSlot err;
  EXPECT_NE(evec_VFInstanceGetByTemplate("*.bare", &err), nullptr) << Chain(err);

  // norix/dll_runtime_scan rebuilds at every first start-up, even from a full class.
  WriteText(dir_.path() / "prefs" / "preferences.prf", "norix/dll_runtime_scan = true\n");
  Restart();
  logged.clear();
  EXPECT_EQ(evec_ConfigureVectorFormats(nullptr), EVEC_CONFIGURE_REBUILT);
  EXPECT_EQ(logged, std::vector<std::string>{"Building new list of VectorFormats DLLs."});
}

// Without the variable the plug-ins come from the library's own folder (here the build's).
TEST_F(FormatRegistry, WithoutThePluginPathTheLibrarysOwnFolder) {
  ScopedEnv unset("NORIX_VECTOR_FORMATS_PATH", nullptr);
  taviron::testing::ErrorSlot err;
  EXPECT_EQ(evec_ConfigureVectorFormatsWithReport(nullptr, &err), EVEC_CONFIGURE_REBUILT) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_NE(ReadText(ClassFile()).find(std::string(TAVIRON_VECTOR_FORMATS) + "/shapefile.dll"), std::string::npos);
  EXPECT_NE(evec_VFInstanceGetByLayerName((dir_ / "roads.shp").c_str(), &err), nullptr) << Chain(err);
  EXPECT_TRUE(printed.empty());
}

// Without NORIX_CFG_PATH the class is saved in the user's configuration folder, which the first
// start-up makes: the rebuild is not a failed save, nothing is printed, and the next process reads
// the class back instead of scanning.
TEST_F(FormatRegistry, WithoutAConfigurationPathTheClassGoesToTheUsersFolder) {
  ScopedEnv cfg("NORIX_CFG_PATH", nullptr);
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv user("HOME", (dir_.path() / "user").c_str());
  ScopedEnv formats("NORIX_VECTOR_FORMATS_PATH", TAVIRON_VECTOR_FORMATS); // the library's own plug-ins
  Restart();
  taviron::testing::ErrorSlot err;
  EXPECT_EQ(evec_ConfigureVectorFormatsWithReport(nullptr, &err), EVEC_CONFIGURE_REBUILT) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_TRUE(printed.empty());
  const fs::path saved = dir_.path() / "user" / ".config" / "taviron" / "vectorformats.cfg";
  EXPECT_NE(ReadText(saved).find("[Shapefile]"), std::string::npos);
  Restart();
  EXPECT_EQ(evec_ConfigureVectorFormatsWithReport(nullptr, &err), EVEC_CONFIGURE_FROM_CLASS) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_NE(evec_VFInstanceGetByLayerName((dir_ / "roads.shp").c_str(), &err), nullptr) << Chain(err);
  EXPECT_TRUE(printed.empty());
}

// A start-up that finds no plug-in fails, and says why to the caller rather than printing it.
TEST_F(FormatRegistry, NoPluginFoundIsAFailureTheCallerReads) {
  fs::create_directories(dir_.path() / "empty");
  ScopedEnv empty("NORIX_VECTOR_FORMATS_PATH", (dir_.path() / "empty").c_str());
  taviron::testing::ErrorSlot err;
  EXPECT_EQ(evec_VFInstanceGetByLayerName((dir_ / "roads.shp").c_str(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_VFInstanceGetByLayerName", 1899, "Failed to find vector class instance."));
  bool why = false;
  for (const Eerr_ErrorReport *r = err.get(); r; r = r->next)
    why = why || (r->code == 16381 && r->message && std::string(r->message).find("No vector-format plug-in (*.dll)") != std::string::npos);
  EXPECT_TRUE(why) << Chain(err);
  EXPECT_EQ(logged.front(), "List of VectorFormats DLLs is now empty.");
  EXPECT_TRUE(printed.empty());
  int32_t rows = -1, columns = -1;
  EXPECT_EQ(evec_VectorFormatsFilterTableGet(&rows, &columns), nullptr);
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(columns, 0);
  // With the meter variant the codes are its own, and the status is a failure.
  Restart();
  Emet_MeterInfo meter{};
  EXPECT_EQ(evec_ConfigureVectorFormatsWithReport(&meter, &err), EVEC_CONFIGURE_FAILED);
  EXPECT_TRUE(err && err->code == 16550 && std::string(err->reporter) == "evec_ConfigFromDLLsWithMeter") << Chain(err);
  EXPECT_TRUE(printed.empty());
  // The plain call prints it.
  Restart();
  EXPECT_EQ(evec_ConfigureVectorFormats(&meter), EVEC_CONFIGURE_FAILED);
  EXPECT_TRUE(WasPrinted("evec_ConfigFromDLLsWithMeter", 16550, "Can not configure EVEC."));
}

// A meter whose progress slot fails at one percent (every percent when negative).
double failAt = -1;
void FailingPrint(Emet_MeterInfo *, void *, double percent, Eerr_ErrorReport **err) {
  if (failAt < 0 || percent == failAt) *err = eerr_CreateErrorReport("meter", 1, 2, *err, "meter broke");
}

TEST_F(FormatRegistry, MeterFailures) {
  const Emet_MeterFuncs table{nullptr, nullptr, nullptr, FailingPrint, nullptr, nullptr, nullptr};
  emet_SetAltMeterFuncs(&table, nullptr, nullptr);
  struct Case {
    double failAt;
    int32_t status;
    const char *reporter;
    int32_t code;
  };
  const Case cases[] = {{0, EVEC_CONFIGURE_EXISTED, "evec_ConfigFromDLLsWithMeter", 16508},
                        {90, EVEC_CONFIGURE_REBUILT, "evec_ConfigurationInitWithMeter", 16784},
                        {100, EVEC_CONFIGURE_REBUILT, "evec_ConfigurationInitWithMeter", 16796}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failAt);
    WriteText(ClassFile(), "");
    Restart();
    printed.clear();
    failAt = c.failAt;
    Emet_MeterInfo meter{};
    emet_MeterInfoSet(&meter, 0, 100, nullptr);
    EXPECT_EQ(evec_ConfigureVectorFormats(&meter), c.status);
    EXPECT_TRUE(WasPrinted(c.reporter, c.code, "Unable to update the progress meter!"));
  }
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
}

TEST_F(FormatRegistry, ClassThatCannotBeSaved) {
  fs::remove(ClassFile());
  fs::create_directories(ClassFile() / "in_the_way");
  Restart();
  Emet_MeterInfo meter{};
  EXPECT_EQ(evec_ConfigureVectorFormats(&meter), EVEC_CONFIGURE_SAVE_FAILED);
  // The formats scanned are served all the same.
  taviron::testing::ErrorSlot err;
  EXPECT_NE(evec_VFInstanceGetByTemplate("*.shp", &err), nullptr) << Chain(err);
}

TEST_F(FormatRegistry, LayerFileTypeDefinition) {
  taviron::testing::ErrorSlot err;
  const VFInstance *geopackage = evec_VFInstanceGetByTemplate("*.gpkg", &err);
  ASSERT_NE(geopackage, nullptr) << Chain(err);
  MVS layer{};
  layer.functs = geopackage->functs;
  char *description = nullptr, *pattern = nullptr;
  evec_LayerFileTypeDef(&layer, &description, &pattern);
  EXPECT_STREQ(description, "vector (*.gpkg)");
  EXPECT_STREQ(pattern, "*.gpkg");
  emsc_HeapFree(description);
  emsc_HeapFree(pattern);
  evec_LayerFileTypeDef(&layer, nullptr, nullptr);
  evec_LayerFileTypeDef(nullptr, &description, nullptr);
}

} // namespace
