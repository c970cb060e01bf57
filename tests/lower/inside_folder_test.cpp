// Names kept inside their folder: plain entries, relative paths, and links on the way.
#include "inside_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>

#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
namespace lower = taviron::lower;
using taviron::testing::TempDir;
using taviron::testing::WriteText;

TEST(InsideFolder, PlainEntryNames) {
  struct Case {
    const char *name;
    bool plain;
  } cases[] = {{"x", true},     {"x.cbl", true}, {"..x", true}, {"...", true}, {"", false},
               {".", false},    {"..", false},   {"a/b", false}, {"/x", false}, {"x/", false}};
  for (const Case &c : cases) EXPECT_EQ(lower::PlainEntryName(c.name), c.plain) << '"' << c.name << '"';
}

TEST(InsideFolder, ParentParts) {
  struct Case {
    const char *name;
    bool parent;
  } cases[] = {{"..", true},   {"a/..", true},  {"../a", true},  {"a/../b", true}, {"/..", true},
               {"..a", false}, {"a..", false},  {"a/...", false}, {"a/.b/..c", false}, {"", false}};
  for (const Case &c : cases) EXPECT_EQ(lower::HasParentPart(c.name), c.parent) << '"' << c.name << '"';
}

// A folder with a file, a subfolder, a link inside it to each, and links leading out of it (to a
// file, to a folder, dangling, and a link inside that leads to a link out).
class InsideFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Folder() / "sub");
    fs::create_directories(Outside() / "dir");
    WriteText(Folder() / "file", "in");
    WriteText(Folder() / "sub" / "deep", "in");
    WriteText(Outside() / "secret", "out");
    fs::create_symlink(Folder() / "file", Folder() / "toFile");
    fs::create_symlink("sub", Folder() / "toSub");
    fs::create_symlink(Outside() / "secret", Folder() / "out");
    fs::create_symlink(Outside() / "dir", Folder() / "outDir");
    fs::create_symlink(Outside() / "missing", Folder() / "dangling");
    fs::create_symlink("out", Folder() / "sub" / "viaOut");
    fs::create_symlink("../out", Folder() / "sub" / "upOut");
  }
  fs::path Folder() const { return dir_.path() / "folder"; }
  fs::path Outside() const { return dir_.path() / "outside"; }
  TempDir dir_{"inside_folder"};
};

// Every name is checked by its parts; links are checked only where they must stay inside.
TEST_F(InsideFolderTest, NamesStayInsideTheirFolder) {
  struct Case {
    const char *name;
    bool byName, byLinks;
  } cases[] = {
      {"file", true, true},         {"sub/deep", true, true},       {"./file", true, true},
      {"missing", true, true},      {"sub/missing/x", true, true},  {"toFile", true, true},
      {"toSub/deep", true, true},   {"toSub/new", true, true},      {"", false, false},
      {"../x", false, false},       {"a/../../x", false, false},    {"sub/..", false, false},
      {"/etc/x", false, false},     {"out", true, false},           {"outDir", true, false},
      {"outDir/new", true, false},  {"dangling", true, false},      {"sub/viaOut", true, false},
      {"sub/upOut", true, false},   {"toSub/upOut", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &[links, inside] :
         {std::pair{lower::Links::Follow, c.byName}, std::pair{lower::Links::StayInside, c.byLinks}}) {
      std::string path = "untouched";
      EXPECT_EQ(lower::PathInside(Folder().string(), c.name, links, path), inside);
      EXPECT_EQ(path, inside ? (Folder() / c.name).string() : "untouched");
    }
  }
  // The folder named with a trailing slash, or through a link of its own, is the same folder.
  std::string path;
  EXPECT_TRUE(lower::PathInside(Folder().string() + "/", "toFile", lower::Links::StayInside, path));
  EXPECT_EQ(path, (Folder() / "toFile").string());
  fs::create_symlink(Folder(), dir_.path() / "alias");
  EXPECT_TRUE(lower::PathInside((dir_.path() / "alias").string(), "toSub/deep", lower::Links::StayInside, path));
  EXPECT_FALSE(lower::PathInside((dir_.path() / "alias").string(), "out", lower::Links::StayInside, path));
}

// The current folder when the folder is "".
TEST_F(InsideFolderTest, TheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(Folder());
  std::string path;
  const bool file = lower::PathInside("", "sub/deep", lower::Links::StayInside, path);
  const std::string made = path;
  const bool out = lower::PathInside("", "out", lower::Links::StayInside, path);
  fs::current_path(before);
  EXPECT_TRUE(file);
  EXPECT_EQ(made, "sub/deep");
  EXPECT_FALSE(out);
}

} // namespace
