#include "PluginManager.h"
#include "ProgressReporting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;

// The names of the plug-ins found on the search path (UTF-16) with the entry suffixes.
std::vector<std::string> Found(const std::u16string &searchPath,
                               const std::vector<std::u16string> &suffixes = {u"Get"}) {
  qorv::plugin::PluginManager manager;
  std::vector<std::string> names;
  for (const auto &[name, factory] :
       manager.LoadPluginsOfType(ProgressReporting::kListenerPluginType, suffixes, searchPath, 1))
    names.emplace_back(name.begin(), name.end());
  return names;
}

std::vector<std::string> Found(const std::string &searchPath) {
  return Found(std::u16string(searchPath.begin(), searchPath.end()));
}

std::u16string Wide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

// The shared objects of a folder are those the folder holds: a link in it that leads to a shared
// object of another folder is not loaded, one that leads to a shared object beside it is.
TEST(PluginManager, SharedObjectsAreLoadedOnlyFromInsideTheirFolder) {
  taviron::testing::TempDir dir("plugin_manager_test");
  const fs::path built = fs::path(TAVIRON_TEST_LISTENERS_DIR) / "test_listeners.so";
  for (const char *folder : {"plugins", "elsewhere", "linked", "nested/inner"})
    fs::create_directories(dir.path() / folder);
  fs::copy_file(built, dir.path() / "plugins" / "listeners.so");
  fs::copy_file(built, dir.path() / "elsewhere" / "listeners.so");
  fs::create_symlink("listeners.so", dir.path() / "plugins" / "alias.so");
  fs::create_symlink("../elsewhere/listeners.so", dir.path() / "linked" / "relative.so");
  fs::create_symlink(dir.path() / "elsewhere" / "listeners.so", dir.path() / "linked" / "absolute.so");
  fs::create_symlink("../../plugins/listeners.so", dir.path() / "nested" / "inner" / "up.so");

  const std::vector<std::string> both = {"FirstListener", "SecondListener"};
  std::vector<std::string> twice = both;
  twice.insert(twice.end(), both.begin(), both.end());
  EXPECT_EQ(Found(dir / "plugins"), twice); // alias.so and listeners.so
  EXPECT_EQ(Found(dir / "elsewhere"), both);
  EXPECT_TRUE(Found(dir / "linked").empty());
  EXPECT_TRUE(Found(dir / "nested/inner").empty());
  EXPECT_EQ(Found(dir / "linked" + ":" + dir / "elsewhere"), both);
}

// A name is looked for as it is in Latin-1, or not at all: a directory of the search path or an
// entry point whose name holds a unit above 255 or a NUL selects no other file or entry (the
// folder "plug?" that a stand-in character would name, the folder before the NUL, the entry
// point before it).
TEST(PluginManager, NamesThatLatin1CannotHoldSelectNothingElse) {
  taviron::testing::TempDir dir("plugin_manager_test");
  const fs::path built = fs::path(TAVIRON_TEST_LISTENERS_DIR) / "test_listeners.so";
  for (const char *folder : {"plug?", "plugins", "caf\xE9"}) {
    fs::create_directories(dir.path() / folder);
    fs::copy_file(built, dir.path() / folder / "listeners.so");
  }
  const std::vector<std::string> both = {"FirstListener", "SecondListener"};
  const std::u16string root = Wide(dir.str());
  using namespace std::string_literals;
  struct Case {
    std::u16string path;
    std::vector<std::u16string> suffixes;
    std::vector<std::string> found;
  } cases[] = {
      {root + u"/plug\u4E00", {u"Get"}, {}},
      {root + u"/plug\u0100", {u"Get"}, {}},
      {root + u"/plugins\0/elsewhere"s, {u"Get"}, {}},
      {root + u"/plugins", {u"Get\0Other"s}, {}},
      {root + u"/plugins", {u"Get\0Other"s, u"Get"}, both},
      {root + u"/caf\u00E9", {u"Get"}, both},                       // Latin-1: the byte 0xE9
      {root + u"/plug\u4E00:" + root + u"/plugins", {u"Get"}, both}, // the next directory still serves
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(Found(c.path, c.suffixes), c.found);
  }
}

// A search that runs out of memory on its way leaves nothing behind: no folder listing open, and
// no shared object loaded for plug-ins nobody was given.
TEST(PluginManager, ASearchCutShortByMemoryLeavesNothingOpen) {
  taviron::testing::TempDir dir("plugin_manager_test");
  fs::create_directories(dir.path() / "plugins");
  const fs::path file = dir.path() / "plugins" / "listeners.so";
  fs::copy_file(fs::path(TAVIRON_TEST_LISTENERS_DIR) / "test_listeners.so", file);
  const auto loaded = [&] { // whether the file is mapped into the process
    const std::string maps = taviron::testing::ReadText("/proc/self/maps");
    return maps.find(file.string()) != std::string::npos;
  };
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        const int before = taviron::testing::OpenDescriptors();
        const std::u16string searchPath = Wide(dir / "plugins");
        const std::vector<std::u16string> suffixes = {u"Get"};
        try {
          qorv::plugin::PluginManager manager;
          return manager.LoadPluginsOfType(ProgressReporting::kListenerPluginType, suffixes, searchPath, 1)
                     .size() == 2;
        } catch (const std::bad_alloc &) {
        }
        EXPECT_EQ(taviron::testing::OpenDescriptors(), before);
        EXPECT_FALSE(loaded());
        return false;
      },
      options);
  EXPECT_TRUE(loaded());
}

} // namespace
