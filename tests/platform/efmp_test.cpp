#include "efmp.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "taviron_testing.h"

namespace {

using taviron::testing::TempDir;

// The prefix is part of a file name inside the folder: one that would put the file in another
// folder (a parent, a subfolder or an absolute path) is refused, and nothing is made anywhere.
TEST(TemporaryFiles, PrefixNeverLeavesTheFolder) {
  TempDir dir("efmp_test");
  const std::string folder = dir / "store/";
  ASSERT_NE(efmp_CreateDirectory(folder.c_str()), 0);
  ASSERT_NE(efmp_CreateDirectory((folder + "sub").c_str()), 0);
  const std::string outside = dir.str() + "/escape";

  struct Case {
    const char *prefix;
    bool made;
  } cases[] = {{"pvf", true},        {"", true},       {nullptr, true}, {"..", true},
               {"../escape", false}, {"sub/x", false}, {"/", false},    {outside.c_str(), false},
               {"x/../y", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prefix ? c.prefix : "(null)");
    char name[512] = "unchanged";
    const Efmp_Handle file = efmp_CreateTemporaryFile(folder.c_str(), c.prefix, name, sizeof name);
    EXPECT_EQ(file != 0, c.made);
    if (file) {
      const std::string made = name;
      EXPECT_EQ(made.rfind(folder + (c.prefix ? c.prefix : ""), 0), 0u) << made;
      EXPECT_EQ(made.find('/', folder.size()), std::string::npos) << made;
      EXPECT_NE(efmp_CloseHandle(file), 0);
    } else {
      EXPECT_STREQ(name, "unchanged");
    }
    // The file is removed from its folder at once, and nothing ever appears outside it.
    EXPECT_EQ(taviron::testing::FolderEntries(folder), std::vector<std::string>{"sub"});
    EXPECT_TRUE(taviron::testing::FolderEntries(folder + "sub").empty());
    EXPECT_EQ(taviron::testing::FolderEntries(dir.str()), std::vector<std::string>{"store"});
  }
}

} // namespace
