/*
 * Tests the loading of shared objects, the lookup of their entries, and the register of open
 * plug-in instances kept by class and instance name. Two small plug-ins are opened through a test
 * load operation that records its calls in a shared event list and collects entry points into a
 * Plugin, which the matching free operation destroys. Tests read the event list to see when the
 * library calls these operations, and ask the dynamic loader whether an object is still in the
 * process. The fixture closes all instances after each test and checks that no object and no heap
 * block remains.
 */
#include "edll.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash_testing.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

const std::string kAlpha = std::string(TAVIRON_PLUGIN_DIR) + "/plugin_alpha.so";
const std::string kBeta = std::string(TAVIRON_PLUGIN_DIR) + "/plugin_beta.so";

// True while the shared object is in the process.
bool Loaded(const std::string &path) {
  // RTLD_NOLOAD returns a handle only for an object that is already resident and never brings one
  // in, so the question does not change its own answer.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle); // give back the use that the look itself counted
  return true;
}

// What the test load operation makes: the instance name and the plug-in's entries.
struct Plugin {
  char *name;
  // An entry is null when the shared object does not export it, as with AlphaValue in the beta
  // plug-in; check before calling.
  int32_t (*value)();
  int32_t (*count)();
  const char *(*title)();
};

std::vector<std::string> events; // "load <instance> <dll> <flag>" and "free <instance>"
// The two flags choose between the ways Load can return null: failLoad comes with a report and is
// an error, emptyLoad comes without one and is a valid result.
bool failLoad = false;
bool emptyLoad = false;

char *Copy(const char *text) {
  // Memory comes from the emsc heap so that the live block count of the fixture covers it. Returns
  // null when the allocation fails.
  auto *copy = static_cast<char *>(emsc_HeapMalloc(std::strlen(text) + 1));
  if (copy) std::strcpy(copy, text);
  return copy;
}

// Runs inside edll_InstanceOpenByClassName. It writes and reads *err without checking err, so the
// library has to pass a real slot that starts out null, even when its own caller gave none. On
// failure it frees what it made and returns null with a report.
void *Load(const char *instanceName, Edll_Handle handle, const char *dllName, int32_t flag,
           Eerr_ErrorReport **err) {
  events.push_back("load " + std::string(instanceName) + " " + dllName + " " + std::to_string(flag));
  if (failLoad) {
    *err = eerr_CreateErrorReport("Load", 3, EERR_FATAL, nullptr, "%s missing", "AlphaValue", 0);
    return nullptr;
  }
  if (emptyLoad) return nullptr;
  auto *plugin = static_cast<Plugin *>(emsc_HeapMalloc(sizeof(Plugin)));
  // The name is copied only once the Plugin exists. If just the copy fails, plugin is not null and
  // has to be freed here.
  if (!plugin || !(plugin->name = Copy(instanceName))) {
    emsc_HeapFree(plugin);
    *err = eerr_CreateErrorReport("Load", 1, EERR_FATAL, nullptr, "Error allocating plug-in", 0);
    return nullptr;
  }
  const char *entries[] = {"AlphaValue", "AlphaCount", "InstanceTitle"};
  void *slots[3] = {};
  for (int i = 0; i < 3; ++i) {
    slots[i] = edll_FindIfPresent(handle, entries[i], dllName, err);
    // A null entry alone only means that it is absent, so the report is what tells a failed lookup
    // from a missing function.
    if (*err) {
      emsc_HeapFree(plugin->name);
      emsc_HeapFree(plugin);
      return nullptr;
    }
  }
  plugin->value = reinterpret_cast<int32_t (*)()>(slots[0]);
  plugin->count = reinterpret_cast<int32_t (*)()>(slots[1]);
  plugin->title = reinterpret_cast<const char *(*)()>(slots[2]);
  return plugin;
}

void Free(void *object) {
  auto *plugin = static_cast<Plugin *>(object);
  // The event is recorded first because the name is freed on the next line.
  events.push_back("free " + std::string(plugin->name));
  emsc_HeapFree(plugin->name);
  emsc_HeapFree(plugin);
}

// Opens an instance with the test's own load and free operations and a flag of 1, which shows up
// at the end of each load event.
Plugin *Open(const char *className, const std::string &path, const char *instance,
             Eerr_ErrorReport **err) {
  return static_cast<Plugin *>(
      edll_InstanceOpenByClassName(className, path.c_str(), instance, 1, Load, Free, err));
}

class EdllInstance : public ::testing::Test {
protected:
  void SetUp() override {
    events.clear();
    failLoad = emptyLoad = false;
    // The baseline for TearDown. Each test has to free the reports and paths it receives, or the
    // count at the end will differ.
    live = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    // Closing comes before the checks, so a test may end with instances still open and only what
    // closing misses counts as a leak.
    edll_InstanceCloseAll();
    EXPECT_FALSE(Loaded(kAlpha));
    EXPECT_FALSE(Loaded(kBeta));
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
  int64_t live = 0;
  Eerr_ErrorReport *err = nullptr;
};

} // namespace

TEST(EdllEntries, LookupsTellAbsentEntriesFromErrors) {
  Eerr_ErrorReport *err = nullptr;
  Edll_Handle handle = edll_Open(kBeta.c_str(), &err);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(err, nullptr);

  auto *value = reinterpret_cast<int32_t (*)()>(edll_FindIfPresent(handle, "BetaValue", "beta", &err));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 7);
  // The beta plug-in has no AlphaValue. edll_FindIfPresent answers with null alone, while
  // edll_Find reports the same situation as code 2 in the table below.
  EXPECT_EQ(edll_FindIfPresent(handle, "AlphaValue", "beta", &err), nullptr);
  EXPECT_EQ(err, nullptr); // absent is not an error
  EXPECT_NE(edll_Find(handle, "BetaValue", &err), nullptr);
  EXPECT_EQ(err, nullptr);

  struct Case {
    const char *what;
    void *(*call)(Edll_Handle, Eerr_ErrorReport **);
    const char *reporter;
    int32_t code;
  };
  // Each case is a lambda without captures, so it fits a plain function pointer and can be run
  // twice: once with a report slot and once with a null one.
  const Case cases[] = {
      {"missing entry", [](Edll_Handle h, Eerr_ErrorReport **e) { return edll_Find(h, "AlphaValue", e); },
       "edll_Find", 2},
      {"null handle", [](Edll_Handle, Eerr_ErrorReport **e) { return edll_Find(nullptr, "BetaValue", e); },
       "edll_Find", 1},
      {"null name", [](Edll_Handle h, Eerr_ErrorReport **e) { return edll_Find(h, nullptr, e); },
       "edll_Find", 1},
      {"null handle", [](Edll_Handle, Eerr_ErrorReport **e) { return edll_FindIfPresent(nullptr, "BetaValue", "beta", e); },
       "edll_FindIfPresent", 1},
      {"null name", [](Edll_Handle h, Eerr_ErrorReport **e) { return edll_FindIfPresent(h, nullptr, nullptr, e); },
       "edll_FindIfPresent", 2},
      {"empty name", [](Edll_Handle h, Eerr_ErrorReport **e) { return edll_FindIfPresent(h, "", "beta", e); },
       "edll_FindIfPresent", 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.reporter) + ": " + c.what);
    EXPECT_EQ(c.call(handle, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->reporter, c.reporter);
    EXPECT_EQ(err->code, c.code);
    EXPECT_EQ(err->severity, EERR_FATAL);
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(c.call(handle, nullptr), nullptr); // a null slot is accepted
  }
  dlclose(handle);
}

TEST(EdllEntries, OpenReportsWhatTheLoaderSays) {
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(edll_Open(nullptr, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);

  const std::string missing = std::string(TAVIRON_PLUGIN_DIR) + "/no_such_plugin.so";
  EXPECT_EQ(edll_Open(missing.c_str(), &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 2);
  // The message has to name the path, so that a user can see which file was not found.
  EXPECT_NE(std::string(err->message).find(missing), std::string::npos) << err->message;
  eerr_DeleteErrorReportEx(&err);

  // A file that is not a shared object.
  EXPECT_EQ(edll_Open(__FILE__, &err), nullptr);
  ASSERT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}

// A path to a pipe, a folder or a device is refused at once, never opened: the opening of a pipe
// would wait for a writer. Each open runs in a child that an alarm ends should it wait.
TEST(EdllEntries, OpenRefusesWhatIsNoFileWithoutWaiting) {
  const taviron::testing::TempDir dir("taviron_edll_special");
  const std::string pipe = (dir.path() / "pipe.so").string();
  const std::string link = (dir.path() / "link.so").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The link shows that the check looks at what a path leads to, not at the link itself.
  ASSERT_EQ(symlink(pipe.c_str(), link.c_str()), 0);
  for (const std::string &path : {pipe, link, dir.str(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      // SIGALRM ends a process that does not handle it, so an open that blocks on the pipe makes
      // the child fail after 30 seconds instead of hanging the test run.
      alarm(30);
      Eerr_ErrorReport *err = nullptr;
      if (edll_Open(path.c_str(), &err) || !err || err->code != 2 ||
          !std::strstr(err->message, "not a regular file"))
        return 1;
      eerr_DeleteErrorReportEx(&err);
      // Opening an instance from it fails the same way and leaves nothing open.
      const auto load = [](const char *, Edll_Handle, const char *, int32_t, Eerr_ErrorReport **) -> void * {
        return nullptr;
      };
      // The instance call reports code 5 and chains the code 2 report of edll_Open behind it. The
      // child's exit value, 1, 2 or 3, tells which step went wrong.
      if (edll_InstanceOpenByClassName("special", path.c_str(), "one", 0, load, nullptr, &err) ||
          !err || err->code != 5 || !err->next || err->next->code != 2)
        return 2;
      eerr_DeleteErrorReportEx(&err);
      // A close that returns -1 proves that the failed open registered nothing under this name.
      return edll_InstanceClose("one") == -1 ? 0 : 3;
    });
    EXPECT_EQ(run.status, 0);
  }
}

TEST_F(EdllInstance, OpeningAgainReusesTheInstanceAndOnlyTheLastCloseUnloads) {
  Plugin *first = Open("DBConnect_plugin_alpha.so", kAlpha, nullptr, &err);
  ASSERT_EQ(err, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, kAlpha.c_str()); // without a name the instance is named by its path
  EXPECT_EQ(first->value(), 42);
  EXPECT_EQ(first->count(), 1);

  Plugin *second = Open("DBConnect_plugin_alpha.so", kAlpha, nullptr, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(second, first);
  // One load event for two opens: the second call found the instance by class and name and only
  // added a user.
  EXPECT_EQ(events, std::vector<std::string>{"load " + kAlpha + " " + kAlpha + " 1"});

  // Two users: the first close leaves the object to the second.
  EXPECT_EQ(edll_InstanceClose(first->name), 0);
  EXPECT_TRUE(Loaded(kAlpha));
  // The counter lives in the shared object, so 2 shows that it was neither unloaded nor loaded
  // afresh between the calls.
  EXPECT_EQ(second->count(), 2);
  // The name is given from kAlpha and not from first->name, because this close frees the object
  // that owns that string.
  EXPECT_EQ(edll_InstanceClose(kAlpha.c_str()), 0);
  EXPECT_EQ(events.back(), "free " + kAlpha);
  EXPECT_FALSE(Loaded(kAlpha));
  EXPECT_EQ(edll_InstanceClose(kAlpha.c_str()), -1);

  // Opened anew, the shared object starts from scratch.
  Plugin *third = Open("DBConnect_plugin_alpha.so", kAlpha, nullptr, &err);
  ASSERT_NE(third, nullptr);
  // The count is 1 again because the object was really unloaded, which reset its static data.
  EXPECT_EQ(third->count(), 1);
}

TEST_F(EdllInstance, EveryInstanceNameLoadsOnceAndHoldsItsOwnUseOfTheObject) {
  Plugin *a = Open("FontServers", kAlpha, "alpha-1", &err);
  Plugin *b = Open("FontServers", kAlpha, "alpha-2", &err);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->count(), 1);
  EXPECT_EQ(b->count(), 2); // one shared object behind both instances
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(edll_InstanceClose("alpha-1"), 0);
  // Each instance holds its own use of the shared object, so closing the first must not unmap code
  // that the second still calls.
  EXPECT_TRUE(Loaded(kAlpha));
  EXPECT_EQ(b->value(), 42);
  EXPECT_EQ(edll_InstanceClose("alpha-2"), 0);
  EXPECT_FALSE(Loaded(kAlpha));
}

TEST_F(EdllInstance, FindGivesThePathOfAnOpenInstance) {
  ASSERT_NE(Open("FontServers", kBeta, "beta", &err), nullptr);
  // The result is a heap copy that belongs to the caller, who frees it with emsc_HeapFree.
  char *path = edll_InstanceFind("FontServers", "beta", &err);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(path, kBeta);
  emsc_HeapFree(path);

  // Class and name must both match: the first two pairs are each wrong in one half, the others
  // have a null half.
  const char *lookups[][2] = {{"FontServers", "alpha"}, {"VectorFormats", "beta"}, {nullptr, "beta"},
                              {"FontServers", nullptr}};
  for (const auto &lookup : lookups) {
    EXPECT_EQ(edll_InstanceFind(lookup[0], lookup[1], &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->reporter, "edll_InstanceFind");
    eerr_DeleteErrorReportEx(&err);
  }
  // The entry points of the instance's object come from that object.
  Plugin *beta = Open("FontServers", kBeta, "beta", &err);
  // The load operation looked up AlphaValue in beta's own handle. Had the lookup searched the
  // whole process, an alpha plug-in loaded elsewhere could have supplied it.
  EXPECT_EQ(beta->value, nullptr);
  EXPECT_STREQ(beta->title(), "beta");
}

TEST_F(EdllInstance, AFailedLoadLeavesNothingOpen) {
  failLoad = true;
  EXPECT_EQ(Open("RasterFormatImporters", kAlpha, "alpha", &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "edll_InstanceOpenByClassName");
  // Code 6 means that the load operation failed, with its own report next in the chain; code 5
  // below means that the file could not be opened. In both cases the shared object must be gone
  // afterwards.
  EXPECT_EQ(err->code, 6);
  ASSERT_NE(err->next, nullptr);
  EXPECT_STREQ(err->next->message, "AlphaValue missing");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_FALSE(Loaded(kAlpha));
  EXPECT_EQ(edll_InstanceClose("alpha"), -1);
  EXPECT_EQ(Open("RasterFormatImporters", kAlpha, "alpha", nullptr), nullptr); // null slot

  // A missing file: the load operation is never called.
  events.clear();
  failLoad = false;
  EXPECT_EQ(Open("RasterFormatImporters", kAlpha + ".gone", "alpha", &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 5);
  EXPECT_STREQ(err->next->reporter, "edll_Open");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_TRUE(events.empty());
}

TEST_F(EdllInstance, ALoadWithoutObjectKeepsTheInstanceOpen) {
  // A load operation may register what it finds elsewhere and return no object.
  emptyLoad = true;
  // The null result is the same as for a failed open, so a caller has to look at the report to
  // tell the two apart. The instance is registered here and still needs its close.
  EXPECT_EQ(edll_InstanceOpenByClassName("FileFilter", kAlpha.c_str(), nullptr, 1, Load, nullptr, &err),
            nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_TRUE(Loaded(kAlpha));
  char *path = edll_InstanceFind("FileFilter", kAlpha.c_str(), &err);
  EXPECT_EQ(path, kAlpha);
  emsc_HeapFree(path);
  EXPECT_EQ(edll_InstanceClose(kAlpha.c_str()), 0);
  EXPECT_EQ(events.size(), 1u); // no free operation for no object
}

TEST_F(EdllInstance, InvalidRequestsAreRefused) {
  struct Case {
    const char *className;
    const char *path;
    const char *instance;
    Edll_LoadFunc load;
    int32_t code;
  };
  ASSERT_NE(Open("FontServers", kAlpha, "shared", &err), nullptr);
  // The first four cases lack a class name, a path or a load operation. The last one names an
  // instance that is already open from another file.
  const Case cases[] = {
      {nullptr, kAlpha.c_str(), "a", Load, 1},
      {"", kAlpha.c_str(), "a", Load, 1},
      {"FontServers", nullptr, "a", Load, 1},
      {"FontServers", kAlpha.c_str(), "a", nullptr, 1},
      // the same class and name from another file would hand out the wrong object
      {"FontServers", kBeta.c_str(), "shared", Load, 3},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(edll_InstanceOpenByClassName(c.className, c.path, c.instance, 1, c.load, Free, &err),
              nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, c.code);
    eerr_DeleteErrorReportEx(&err);
  }
  EXPECT_FALSE(Loaded(kBeta));
  // The single event is the load of "shared", so no refused request reached the load operation.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(edll_InstanceClose(nullptr), -1);
  EXPECT_EQ(edll_InstanceClose("unknown"), -1);
}

TEST_F(EdllInstance, CloseAllFreesEveryInstanceTheLastOpenedFirst) {
  ASSERT_NE(Open("FontServers", kAlpha, "one", &err), nullptr);
  ASSERT_NE(Open("DBConnect_b", kBeta, "two", &err), nullptr);
  ASSERT_NE(Open("DBConnect_b", kBeta, "two", &err), nullptr); // opened twice: still one free
  ASSERT_NE(Open("VectorFormats_a", kAlpha, "three", &err), nullptr);
  // Drops the load events so that the list holds only the frees and their order.
  events.clear();
  edll_InstanceCloseAll();
  // The frees run in reverse order of opening. "two" appears once although it has two users,
  // because closing everything ignores the number of users.
  const std::vector<std::string> expected = {"free three", "free two", "free one"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(edll_InstanceClose("one"), -1);
  edll_InstanceCloseAll(); // nothing left: nothing happens
}

TEST_F(EdllInstance, ANameInTwoClassesClosesTheOneOpenedLast) {
  ASSERT_NE(Open("FontServers", kAlpha, "common", &err), nullptr);
  ASSERT_NE(Open("FileFilter", kBeta, "common", &err), nullptr);
  // Closing takes no class name, so with two matches the instance opened last is chosen. The older
  // one stays open and can still be found by its class.
  EXPECT_EQ(edll_InstanceClose("common"), 0);
  EXPECT_FALSE(Loaded(kBeta));
  EXPECT_TRUE(Loaded(kAlpha));
  char *path = edll_InstanceFind("FontServers", "common", &err);
  EXPECT_EQ(path, kAlpha);
  emsc_HeapFree(path);
}

TEST_F(EdllInstance, OpeningSurvivesEveryAllocationFailure) {
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        if (Open("FontServers", kAlpha, "alpha", e)) return true;
        // The report needs memory too, so a failed open may come back without one; its reporter is
        // checked only when it exists.
        if (*e) {
          EXPECT_STREQ((*e)->reporter, "edll_InstanceOpenByClassName");
        }
        EXPECT_FALSE(Loaded(kAlpha));
        return false;
      },
      [] { EXPECT_EQ(edll_InstanceClose("alpha"), 0); }, {.limit = 50});
  // Load itself allocates twice, the Plugin and its name, and the sweep must get at least that far
  // and into the library's own allocations.
  EXPECT_GE(counts.heap, 3);
}
