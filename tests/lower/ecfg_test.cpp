/*
 * Checks configuration classes, whose sections and keys are merged from several files: one for
 * each pair of a directory and a database name. Queries read the merged view; changes go to one
 * selected directory and database, show up in queries at once and reach the disk only through a
 * save. The fixture sets the environment and writes the files before ecfg_Init, and tests that add
 * or alter files either call it again or use a class name not read before. Further tests cover
 * corrupt files, allocation failures, the fallback to the user's folder and hooks that replace the
 * local lookup. Failures arrive as error reports, which the tests delete before going on.
 */
#include "ecfg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emsc.h"
#include "eprf.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;

using taviron::testing::ReadText;
using taviron::testing::WriteText;

// Consumes the list: it is deleted here, so a query's result can be passed in directly and must
// not be used afterwards. A null entry becomes "<null>" so that it shows in a failed comparison.
std::vector<std::string> Strings(Estr_StringList *list) {
  std::vector<std::string> items;
  for (int32_t i = 0; i < estr_StringListCount(list); ++i)
    items.emplace_back(list->strings[i] ? list->strings[i] : "<null>");
  estr_StringListDelete(list, nullptr);
  return items;
}

using Items = std::vector<std::string>;

// A global directory and a personal one, databases "job" and the plain class file.
class Configuration : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Global());
    fs::create_directories(Personal());
    setenv("TAVIRON_TEST_ROOT", root_.c_str(), 1);
    // Both ways of writing a variable, with and without braces, have to be expanded;
    // LevelsChangesAndSave expects the full directory names back.
    setenv("NORIX_CFG_PATH", "$TAVIRON_TEST_ROOT/global:${TAVIRON_TEST_ROOT}/personal", 1);
    // The colon separates two database names, "job" and an empty one. The empty name stands for
    // the file without a middle part, vectorformats.cfg.
    setenv("NORIX_CFG_DATABASES", "job:", 1);
    setenv("NORIX_PREFERENCES_PATH", Personal().c_str(), 1);
    // Shapefile's template has three values across the files: *.shp here, *.SHP in the personal
    // plain file and job.shp in the personal job file. The merged answer is job.shp, while
    // instance is given only here and still shows through.
    WriteText(Global() / "vectorformats.cfg",
              "[Shapefile]\ninstance = $TAVIRON_HOME/shape.dll\ntemplate = *.shp\n\n"
              "[Coverage]\ninstance = cover.dll\n");
    WriteText(Personal() / "vectorformats.cfg", "[Shapefile]\ntemplate = *.SHP\n[Tiger]\nisdir = 1\n");
    WriteText(Personal() / "vectorformats.job.cfg", "[Shapefile]\ntemplate = job.shp\n");
    Eerr_ErrorReport *err = nullptr;
    // Ended before ecfg_Init so that the class is read under the variables and files set above,
    // not carried over from an earlier test.
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(&err);
    ASSERT_EQ(err, nullptr);
  }
  void TearDown() override {
    eprf_DefaultDatabaseTerminate();
  }
  fs::path Global() const { return root_ / "global"; }
  fs::path Personal() const { return root_ / "personal"; }
  // Must stay declared before root_, because members are initialised in declaration order and
  // root_ copies this folder's path.
  const taviron::testing::TempDir folder_{"taviron_ecfg"};
  const fs::path root_ = folder_.path();
};

TEST_F(Configuration, Queries) {
  struct Case {
    const char *instance;
    const char *key;
    int32_t flags;
    Items expected;
  };
  // Instance and key names match in any case, as "shapefile" and "TEMPLATE" show. Values come back
  // as written, with $TAVIRON_HOME unexpanded. An instance without the key adds nothing to a key
  // query, so Coverage is absent from the template answer. Pairs are a flat list of key, value,
  // key, value.
  const Case cases[] = {
      {nullptr, nullptr, ECFG_QUERY_INSTANCES, {"Shapefile", "Coverage", "Tiger"}},
      {nullptr, "instance", ECFG_QUERY_KEY_VALUES, {"$TAVIRON_HOME/shape.dll", "cover.dll"}},
      {nullptr, "TEMPLATE", ECFG_QUERY_KEY_VALUES, {"job.shp"}},
      {"shapefile", nullptr, ECFG_QUERY_INSTANCE_PAIRS,
       {"instance", "$TAVIRON_HOME/shape.dll", "template", "job.shp"}},
      {"Tiger", nullptr, ECFG_QUERY_INSTANCE_PAIRS, {"isdir", "1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    Eerr_ErrorReport *err = nullptr;
    Estr_StringList *list =
        ecfg_QueryCreateAndExecute("vectorformats", "vectorformats", c.instance, c.key, c.flags, &err);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(Strings(list), c.expected);
  }
  // In order: a key query without a key, a pairs query without an instance, an unknown instance,
  // and a flags value that is not accepted. The null second argument is not the cause, since later
  // tests pass null there and get answers.
  const Case failures[] = {
      {nullptr, nullptr, ECFG_QUERY_KEY_VALUES, {}},
      {nullptr, nullptr, ECFG_QUERY_INSTANCE_PAIRS, {}},
      {"Nowhere", nullptr, ECFG_QUERY_INSTANCE_PAIRS, {}},
      {nullptr, nullptr, 4, {}},
  };
  for (const Case &c : failures) {
    SCOPED_TRACE(c.flags);
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(ecfg_QueryCreateAndExecute("vectorformats", nullptr, c.instance, c.key, c.flags, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->reporter, "ecfg_QueryCreateAndExecute");
    eerr_DeleteErrorReportEx(&err);
  }
  // A class without files exists and is empty.
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("tapes", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
            Items{});
  EXPECT_EQ(err, nullptr);
}

TEST_F(Configuration, LevelsChangesAndSave) {
  Eerr_ErrorReport *err = nullptr;
  // The returned name is a heap string that the caller frees.
  char *handle = ecfg_GetClass("vectorformats");
  ASSERT_STREQ(handle, "vectorformats");
  emsc_HeapFree(handle);
  // A class name becomes part of a file name, so one with path parts is refused, as is an empty
  // one.
  EXPECT_EQ(ecfg_GetClass("../etc"), nullptr);
  EXPECT_EQ(ecfg_GetClass(""), nullptr);

  // Started at -2, a value no call below is expected to give, so a position that was not filled in
  // would be noticed.
  int32_t directory = -2, database = -2;
  EXPECT_EQ(Strings(ecfg_GetDatabaseDirectories("vectorformats", &directory, &err)),
            (Items{Global().string(), Personal().string()}));
  EXPECT_EQ(Strings(ecfg_GetDatabases("vectorformats", &database, &err)), (Items{"job", ""}));
  // Without a choice, changes are aimed at directory 1 and database 0, that is
  // vectorformats.job.cfg in the personal directory, the file whose template wins in queries.
  EXPECT_EQ(directory, 1);
  EXPECT_EQ(database, 0);

  // Write into the global plain file, as a rebuild of the class does.
  ecfg_SetDatabaseLevel("vectorformats", Global().c_str(), "", &err);
  ASSERT_EQ(err, nullptr);
  // Only the positions matter here, so the lists are deleted unread. The global directory is 0 and
  // the plain database is 1.
  estr_StringListDelete(ecfg_GetDatabaseDirectories("vectorformats", &directory, &err), nullptr);
  estr_StringListDelete(ecfg_GetDatabases("vectorformats", &database, &err), nullptr);
  EXPECT_EQ(directory, 0);
  EXPECT_EQ(database, 1);
  // The instance has to exist before a key is set on it; setting a key on an unknown instance is
  // one of the refused changes further down.
  ecfg_InstallChangeImmediate("vectorformats", ECFG_CHANGE_CREATE_INSTANCE, 1, "vectorformats", "GeoJSON", 0,
                              nullptr, &err);
  ASSERT_EQ(err, nullptr);
  const char *value[] = {"geojson.so"};
  Estr_StringList *list = estr_StringToStringList(1, value, &err);
  // The list stays the caller's after the call: it is passed again for the second round of changes
  // and deleted at the end of the test.
  ecfg_InstallChangeImmediate("vectorformats", ECFG_CHANGE_SET_KEY, 1, "GeoJSON", "instance",
                              ECFG_VALUE_STRING_LIST, list, &err);
  ASSERT_EQ(err, nullptr);
  // Visible at once, written only by the save.
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("vectorformats", nullptr, "GeoJSON", nullptr,
                                               ECFG_QUERY_INSTANCE_PAIRS, &err)),
            (Items{"instance", "geojson.so"}));
  // Taken before ecfg_Init to show that re-reading drops pending changes without writing them out.
  const std::string before = ReadText(Global() / "vectorformats.cfg");
  ecfg_Init(&err);
  EXPECT_EQ(ReadText(Global() / "vectorformats.cfg"), before);
  EXPECT_EQ(ecfg_QueryCreateAndExecute("vectorformats", nullptr, "GeoJSON", nullptr, ECFG_QUERY_INSTANCE_PAIRS, &err),
            nullptr); // re-reading dropped the unsaved change
  eerr_DeleteErrorReportEx(&err);

  // The target is chosen again after the re-read, so that the save below goes to the global plain
  // file. The two changes are then repeated with plain numbers in place of the named constants.
  ecfg_SetDatabaseLevel("vectorformats", Global().c_str(), "", &err);
  ecfg_InstallChangeImmediate("vectorformats", 2, 1, "vectorformats", "GeoJSON", 0, nullptr, &err);
  ecfg_InstallChangeImmediate("vectorformats", 16, 1, "GeoJSON", "instance", 1, list, &err);
  ecfg_SaveChangeList("vectorformats", 0, &err);
  ASSERT_EQ(err, nullptr);
  // Only the selected file's own content is saved, not the merged view: template stays *.shp
  // although queries answer job.shp, and Tiger, which lives in the personal file, does not appear.
  EXPECT_EQ(ReadText(Global() / "vectorformats.cfg"),
            "[Shapefile]\ninstance = $TAVIRON_HOME/shape.dll\ntemplate = *.shp\n\n"
            "[Coverage]\ninstance = cover.dll\n\n[GeoJSON]\ninstance = geojson.so\n\n");
  EXPECT_EQ(ReadText(Personal() / "vectorformats.cfg"), "[Shapefile]\ntemplate = *.SHP\n[Tiger]\nisdir = 1\n");
  ecfg_Init(&err);
  // Read back from disk this time, so the new instance has survived the save and the re-read.
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("vectorformats", nullptr, nullptr, "instance",
                                               ECFG_QUERY_KEY_VALUES, &err)),
            (Items{"$TAVIRON_HOME/shape.dll", "cover.dll", "geojson.so"}));

  // Errors.
  struct Bad {
    int32_t operation;
    const char *name, *key;
    int32_t kind;
    void *value;
  };
  const char *two[] = {"a", "b"};
  Estr_StringList *pair = estr_StringToStringList(2, two, &err);
  Estr_StringList noStrings{1, nullptr}; // a count the list has no strings for
  // In order: an unknown operation, no value, two strings where one is wanted, a count without
  // strings, an instance that does not exist, a key holding the separator "=", and a new instance
  // without a name.
  const Bad bad[] = {
      {7, "GeoJSON", "instance", 1, list},
      {16, "GeoJSON", "instance", 0, nullptr},
      {16, "GeoJSON", "instance", 1, pair},
      {16, "GeoJSON", "instance", 1, &noStrings},
      {16, "Nowhere", "instance", 1, list},
      {16, "GeoJSON", "bad=key", 1, list},
      {2, "vectorformats", nullptr, 0, nullptr},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.operation);
    ecfg_InstallChangeImmediate("vectorformats", b.operation, 1, b.name, b.key, b.kind, b.value, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->reporter, "ecfg_InstallChangeImmediate");
    eerr_DeleteErrorReportEx(&err);
  }
  // A level can only be chosen among the directories and databases the class already has; a null
  // argument leaves that part unnamed, so each call tests the other one.
  ecfg_SetDatabaseLevel("vectorformats", "/elsewhere", nullptr, &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  ecfg_SetDatabaseLevel("vectorformats", nullptr, "other", &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  // The lists outlive the table above because its entries only point to them. noStrings is a local
  // record and is not deleted.
  estr_StringListDelete(pair, nullptr);
  estr_StringListDelete(list, nullptr);
}

TEST_F(Configuration, WriteCategory) {
  Eerr_ErrorReport *err = nullptr;
  // One instance is written with its merged values, so template is job.shp here and not the global
  // file's *.shp. The suffix gives the middle part of the file name.
  ecfg_WriteCategory("vectorformats", "Shapefile", root_.c_str(), "backup", &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(ReadText(root_ / "vectorformats.backup.cfg"),
            "[Shapefile]\ninstance = $TAVIRON_HOME/shape.dll\ntemplate = job.shp\n\n");
  // A null instance writes the whole class, and a null suffix gives the plain file name.
  ecfg_WriteCategory("vectorformats", nullptr, root_.c_str(), nullptr, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("vectorformats", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
            (Items{"Shapefile", "Coverage", "Tiger"}));
  EXPECT_NE(ReadText(root_ / "vectorformats.cfg").find("[Tiger]\nisdir = 1\n"), std::string::npos);

  // The printers class is left out of writing without an error, and the capital letter in the call
  // does not get round that.
  WriteText(Personal() / "printers.cfg", "[lp1]\nmodel = X\n");
  ecfg_WriteCategory("Printers", nullptr, root_.c_str(), "", &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_FALSE(fs::exists(root_ / "Printers.cfg"));

  ecfg_WriteCategory("vectorformats", "Nowhere", root_.c_str(), nullptr, &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  // The target directory is not created on demand; a missing one is an error.
  ecfg_WriteCategory("vectorformats", nullptr, (root_ / "missing").c_str(), nullptr, &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);

  // The file is one entry of the directory: a suffix that would lead out of it is refused.
  const fs::path deep = root_ / "deep";
  // These folders exist so that the suffixes could resolve if they were used as paths:
  // "x/../../escaped" would go from deep/vectorformats.x up to root_ and make escaped.cfg there,
  // and "x/inside" would land in deep/vectorformats.x. The checks after the loop look in both
  // places.
  fs::create_directories(deep / "vectorformats.x");
  fs::create_directories(deep / "vectorformats");
  for (const char *suffix : {"x/../../escaped", "/../../escaped", "x/inside"}) {
    SCOPED_TRACE(suffix);
    ecfg_WriteCategory("vectorformats", nullptr, deep.c_str(), suffix, &err);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 4);
    eerr_DeleteErrorReportEx(&err);
  }
  EXPECT_FALSE(fs::exists(root_ / "escaped.cfg"));
  EXPECT_TRUE(fs::is_empty(deep / "vectorformats.x"));
}

TEST_F(Configuration, InstancePreferences) {
  WriteText(Personal() / "printers.cfg",
            "[lp1]\nmodel = Laser\nnumcopies = 2\ncolor = yes\nunittype = millimeter\n");
  WriteText(Personal() / "printers.prf", "lp1/numcopies = 3\n"); // the template level answers first
  Eerr_ErrorReport *err = nullptr;
  ecfg_Init(&err);
  // Three different numbers tell the sources apart: 1 is the fallback, 2 is in the .cfg file and 3
  // in the .prf file. Getting 3 shows that the .prf entry is asked first.
  EXPECT_DOUBLE_EQ(ecfg_GetNumberPreference("printers", "lp1", "numcopies", 1, &err), 3);
  // The word "yes" counts as true, and the instance is found under another case; the fallback 0
  // would show if either failed.
  EXPECT_EQ(ecfg_GetBooleanPreference("printers", "LP1", "color", 0, &err), 1);
  char *units = ecfg_GetEnumPreference("printers", "lp1", "unittype", "inch", &err);
  char *model = ecfg_GetStringPreference("printers", "lp1", "model", nullptr, &err);
  EXPECT_EQ(err, nullptr);
  EXPECT_STREQ(units, "millimeter");
  EXPECT_STREQ(model, "Laser");
  emsc_HeapFree(units);
  emsc_HeapFree(model);

  // A missing key gives the fallback and an error report together, so a usable result does not
  // mean that err is null. The fallback comes back as a heap string, freed like a found value.
  char *device = ecfg_GetStringPreference("printers", "lp1", "device", "/dev/null", &err);
  EXPECT_STREQ(device, "/dev/null");
  emsc_HeapFree(device);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "ecfg_GetStringPreference");
  eerr_DeleteErrorReportEx(&err);
  // The value "Laser" is present but is no number, which is handled like a missing key: fallback 9
  // and a report.
  EXPECT_DOUBLE_EQ(ecfg_GetNumberPreference("printers", "lp1", "model", 9, &err), 9);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}

TEST_F(Configuration, CorruptFilesReportOnFirstUse) {
  // Each text breaks one rule of the file format. The last is built with its length, 17, because a
  // plain literal would end at the NUL and lose "del = X".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"key before section", "model = X\n[lp1]\n"},
      {"unclosed section", "[lp1\nmodel = X\n"},
      {"empty section", "[ ]\n"},
      {"nested bracket", "[a[b]]\n"},
      {"missing equals", "[lp1]\nmodel\n"},
      {"empty key", "[lp1]\n = X\n"},
      {"truncated quote", "[lp1]\nmodel = \"Las"},
      {"NUL byte", std::string("[lp1]\nmo\0del = X\n", 17)},
  };
  int index = 0;
  for (const auto &[what, text] : cases) {
    SCOPED_TRACE(what);
    const std::string name = "devices" + std::to_string(index++); // a class not read before
    WriteText(Personal() / (name + ".cfg"), text);
    WriteText(Global() / (name + ".cfg"), "[lp0]\nmodel = Old\n");
    Eerr_ErrorReport *err = nullptr;
    // The first query fails as a whole, even though the global file of the same class can be read.
    EXPECT_EQ(ecfg_QueryCreateAndExecute(name.c_str(), nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err),
              nullptr);
    ASSERT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
    // Afterwards the readable levels answer and the corrupt file is never overwritten.
    EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute(name.c_str(), nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
              Items{"lp0"});
    // Aims the next change at the corrupt file. The change itself is accepted in memory; it is the
    // save that must refuse, since writing would replace text that could not be read.
    ecfg_SetDatabaseLevel(name.c_str(), Personal().c_str(), "", &err);
    ecfg_InstallChangeImmediate(name.c_str(), 2, 1, name.c_str(), "lp9", 0, nullptr, &err);
    ASSERT_EQ(err, nullptr);
    ecfg_SaveChangeList(name.c_str(), 0, &err);
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(ReadText(Personal() / (name + ".cfg")), text);
    // ecfg_Init reports it again.
    ecfg_Init(&err);
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
    // Removed so that the next round's report from ecfg_Init can only come from that round's own
    // file.
    fs::remove(Personal() / (name + ".cfg"));
  }
}

// Without NORIX_CFG_PATH a class lives in the user's configuration folder, made when a change is
// first saved; with no folder to name (neither XDG_CONFIG_HOME nor HOME), a change has nowhere to go.
TEST_F(Configuration, WithoutDirectoriesTheUsersFolderTakesTheChanges) {
  struct Case {
    const char *xdg;  // relative to the test folder, null: unset
    const char *home; // the same
    const char *file; // where the class goes, null: nowhere
  };
  // XDG_CONFIG_HOME wins when both are set, and HOME is used with .config added. An empty
  // XDG_CONFIG_HOME counts as none, so the third case has nowhere to go, just like the fourth.
  const Case cases[] = {{"xdg", "home", "xdg/taviron/cdroms.cfg"},
                        {nullptr, "home", "home/.config/taviron/cdroms.cfg"},
                        {"", nullptr, nullptr},
                        {nullptr, nullptr, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file ? c.file : "nowhere");
    // Turns a name into a path below the test folder but keeps an empty one empty. The callers
    // test for null first, which keeps "set but empty" apart from "unset".
    const auto place = [&](const char *relative) { return relative && *relative ? (root_ / relative).string() : ""; };
    taviron::testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? place(c.xdg).c_str() : nullptr);
    taviron::testing::ScopedEnv home("HOME", c.home ? place(c.home).c_str() : nullptr);
    taviron::testing::ScopedEnv path("NORIX_CFG_PATH", nullptr);
    taviron::testing::ScopedEnv databases("NORIX_CFG_DATABASES", nullptr);
    // The variables have to be in place before this point, because the folder is worked out again
    // from here on.
    eprf_DefaultDatabaseTerminate();
    Eerr_ErrorReport *err = nullptr;
    ecfg_Init(&err);
    ASSERT_EQ(err, nullptr);
    // Starts at 5, which is neither of the expected answers: 0 for the first directory, or -1 when
    // there is none.
    int32_t current = 5;
    const Items folders = c.file ? Items{fs::path(place(c.file)).parent_path().string()} : Items{};
    EXPECT_EQ(Strings(ecfg_GetDatabaseDirectories("cdroms", &current, &err)), folders);
    EXPECT_EQ(current, c.file ? 0 : -1);
    EXPECT_EQ(Strings(ecfg_GetDatabases("cdroms", &current, &err)), Items{""});
    EXPECT_EQ(current, 0);
    // Accepted even when there is no folder at all; a missing destination shows up only at the
    // save.
    ecfg_InstallChangeImmediate("cdroms", 2, 1, "cdroms", "cd0", 0, nullptr, &err);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("cdroms", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
              Items{"cd0"});
    // Nothing is made before the change is saved.
    EXPECT_FALSE(fs::exists(root_ / "xdg"));
    EXPECT_FALSE(fs::exists(root_ / "home"));
    ecfg_SaveChangeList("cdroms", 0, &err);
    if (c.file) {
      EXPECT_EQ(err, nullptr);
      EXPECT_EQ(ReadText(place(c.file)), "[cd0]\n\n");
    } else {
      EXPECT_NE(err, nullptr);
    }
    eerr_DeleteErrorReportEx(&err);
    // The next case checks that neither folder exists before its save, so this round's folder must
    // be gone.
    fs::remove_all(root_ / "xdg");
    fs::remove_all(root_ / "home");
  }
}

// A query that runs out of memory fails with a report; one that answers answers whole (a value
// that could not be read is no instance without the key).
TEST_F(Configuration, QuerySurvivesAllocationFailures) {
  Eerr_ErrorReport *err = nullptr;
  // Reads the class before the sweep, so the failing allocations hit the query itself and not the
  // reading of files, which the next test covers.
  estr_StringListDelete(ecfg_QueryCreateAndExecute("vectorformats", nullptr, nullptr, "instance",
                                                   ECFG_QUERY_KEY_VALUES, &err), nullptr);
  // All three are asked with instance "Shapefile" and key "instance", yet the flags decide what
  // counts: the instance query ignores both, the key query ignores the instance (cover.dll belongs
  // to Coverage), and the pairs query ignores the key.
  const struct {
    int32_t flags;
    std::vector<const char *> expected;
  } cases[] = {
      {ECFG_QUERY_INSTANCES, {"Shapefile", "Coverage", "Tiger"}},
      {ECFG_QUERY_KEY_VALUES, {"$TAVIRON_HOME/shape.dll", "cover.dll"}},
      {ECFG_QUERY_INSTANCE_PAIRS, {"instance", "$TAVIRON_HOME/shape.dll", "template", "job.shp"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    taviron::testing::SweepAllocationFailures([&c](Eerr_ErrorReport **e) {
      Estr_StringList *list = ecfg_QueryCreateAndExecute("vectorformats", nullptr, "Shapefile", "instance", c.flags, e);
      // Compared without allocating: the allocation that fails may still be ahead.
      bool whole = list && list->count == static_cast<int32_t>(c.expected.size());
      for (int32_t i = 0; whole && i < list->count; ++i)
        whole = list->strings[i] && std::strcmp(list->strings[i], c.expected[static_cast<std::size_t>(i)]) == 0;
      // Recorded without leaving the callback: the list still has to be deleted below, and a fatal
      // assertion cannot be used in a lambda that returns a bool.
      if (list && !whole) ADD_FAILURE() << "an answer of " << list->count << " strings";
      estr_StringListDelete(list, nullptr);
      return list != nullptr;
    });
  }
}

// A class whose first read runs out of memory is read again by the next call: it never answers as
// a class without instances, nor is written so over its own file.
TEST_F(Configuration, AClassWhoseFirstReadRunsOutOfMemoryIsReadAgain) {
  // Laid out as the writer lays it out, with a blank line after each section, so that a rewritten
  // file can be compared with it byte for byte.
  const std::string text = "[cd0]\nmodel = X\n\n[cd1]\nmodel = Y\n\n";
  int round = 0;
  std::string name;
  taviron::testing::SweepOptions options;
  options.steadyHeap = false; // the read that follows a failed one keeps its class
  // Each attempt gets a new class name and file; a class that was already read would not go
  // through the first read again.
  options.prepare = [&] {
    name = "drives" + std::to_string(round++); // a class not read before
    WriteText(Global() / (name + ".cfg"), text);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        Estr_StringList *list = ecfg_QueryCreateAndExecute(name.c_str(), nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, e);
        if (list) {
          estr_StringListDelete(list, nullptr);
          return true;
        }
        // Nothing fails from here on.
        Eerr_ErrorReport *again = nullptr;
        // The same class is asked again after the failure. Answering with an empty list here would
        // mean that the failed read had been kept as a class without instances.
        EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute(name.c_str(), nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &again)),
                  (Items{"cd0", "cd1"})) << name;
        EXPECT_EQ(again, nullptr);
        // Writes the class over the file it came from. If instances had been lost in memory, they
        // would now be lost on disk too, which the comparison with text would show.
        ecfg_WriteCategory(name.c_str(), nullptr, Global().c_str(), nullptr, &again);
        EXPECT_EQ(again, nullptr);
        eerr_DeleteErrorReportEx(&again);
        EXPECT_EQ(ReadText(Global() / (name + ".cfg")), text) << name;
        return false;
      },
      options);
  Eerr_ErrorReport *err = nullptr;
  // After the sweep, name is the class of the last attempt, and its answer must be complete as
  // well.
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute(name.c_str(), nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
            (Items{"cd0", "cd1"}));
  EXPECT_EQ(err, nullptr);
}

// Hooks installed by the session services replace the local databases.
int32_t hookCalls = 0;
// Answers only the instance query; other flags give null with no report, so a test can tell this
// answer from the local files' one.
Estr_StringList *QueryHook(const char *, const char *, const char *, const char *, int32_t flags,
                           Eerr_ErrorReport **err) {
  ++hookCalls;
  const char *one[] = {"remote"};
  return flags == ECFG_QUERY_INSTANCES ? estr_StringToStringList(1, one, err) : nullptr;
}
char *GetClassHook(const char *) { ++hookCalls; return nullptr; }
void InitHook(Eerr_ErrorReport **err) { ++hookCalls; *err = nullptr; }
// Hands over a heap copy because the caller of the preference function frees the string.
void PreferenceGetHook(Epmg_Preference **record, Eerr_ErrorReport **err) {
  ++hookCalls;
  (*record)->valueType = EPMG_TYPE_STRING;
  (*record)->value.string = estr_Duplicate("remote");
  *err = nullptr;
}
std::string written;
// Keeps the class name instead of counting, so hookCalls is not affected by category writes.
void WriteCategoryHook(const char *className, const char *, const char *, const char *, Eerr_ErrorReport **) {
  written = className;
}

TEST_F(Configuration, InstalledHooksAnswer) {
  Eerr_ErrorReport *err = nullptr;
  // The arguments are pairs of a method number and a function, ended by 0 and followed by the
  // error pointer. Dropping the 0 would make the call read the error pointer as a method number.
  ecfg_ImplementationMethodsSet(ECFG_METHOD_INIT, &InitHook, ECFG_METHOD_QUERY, &QueryHook,
                                ECFG_METHOD_GET_CLASS, &GetClassHook, ECFG_METHOD_PREFERENCE_GET,
                                &PreferenceGetHook, ECFG_METHOD_WRITE_CATEGORY, &WriteCategoryHook, 0, &err);
  ASSERT_EQ(err, nullptr);
  ecfg_Init(&err);
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("vectorformats", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
            Items{"remote"});
  EXPECT_EQ(ecfg_GetClass("vectorformats"), nullptr);
  char *model = ecfg_GetStringPreference("printers", "lp1", "model", nullptr, &err);
  EXPECT_STREQ(model, "remote");
  emsc_HeapFree(model);
  char *tmpdir = epmg_GetStringPreference("zav", "tmpdir", nullptr, &err); // through the same hook
  EXPECT_STREQ(tmpdir, "remote");
  emsc_HeapFree(tmpdir);
  // One call each for init, query and class lookup, plus two for preferences: one through ecfg and
  // one through epmg.
  EXPECT_EQ(hookCalls, 5);
  ecfg_WriteCategory("printers", nullptr, "/tmp", nullptr, &err);
  EXPECT_EQ(written, ""); // printers are never written, not even through the hook
  ecfg_WriteCategory("cdroms", nullptr, "/tmp", nullptr, &err);
  EXPECT_EQ(written, "cdroms");

  // The first pair alone would take the query hook out, but 11 is not a known method and the call
  // fails. The hook still answers afterwards, so a refused call applies none of its pairs.
  ecfg_ImplementationMethodsSet(ECFG_METHOD_QUERY, nullptr, 11, &QueryHook, 0, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("x", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
            Items{"remote"});

  // Null puts the local implementation back. The hooks are not tied to the fixture and TearDown
  // does not remove them, so a test that installs some has to do this itself or later tests would
  // get "remote".
  ecfg_ImplementationMethodsSet(ECFG_METHOD_INIT, nullptr, ECFG_METHOD_QUERY, nullptr, ECFG_METHOD_GET_CLASS,
                                nullptr, ECFG_METHOD_PREFERENCE_GET, nullptr, ECFG_METHOD_WRITE_CATEGORY,
                                nullptr, 0, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(Strings(ecfg_QueryCreateAndExecute("vectorformats", nullptr, nullptr, nullptr, ECFG_QUERY_INSTANCES, &err)),
            (Items{"Shapefile", "Coverage", "Tiger"}));
}

} // namespace
