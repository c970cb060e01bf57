#include "PluginManager.h"
#include "ProgressReporting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;

// The names of the plug-ins found on the search path.
std::vector<std::string> Found(const std::string &searchPath) {
  qorv::plugin::PluginManager manager;
  std::vector<std::string> names;
  for (const auto &[name, factory] :
       manager.LoadPluginsOfType(ProgressReporting::kListenerPluginType, {u"Get"},
                                 std::u16string(searchPath.begin(), searchPath.end()), 1))
    names.emplace_back(name.begin(), name.end());
  return names;
}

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

} // namespace
