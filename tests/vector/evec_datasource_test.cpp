// Data stores by path: their kinds, coverage workspaces and the scratch directory preference.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "efio.h"
#include "emsc.h"
#include "eprf.h"
#include "evec_layer.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::WriteText;

// Classifies paths as vector stores, makes and finds coverage workspaces, and reads the scratch
// directory preference, checking the result of each call and often the report it leaves. The tests
// build real files and directories in the fixture's folder, because several of the answers depend
// on what is on disk. The scratch tests extend this fixture with a preference file that they
// rewrite and have read again. Tests of relative or empty paths move the whole process into a
// folder through InFolder, so that object's scope decides which directory a call sees.
class DataSourceTest : public taviron::testing::FolderTest {
protected:
  // A coverage directory: one holding the marker file.
  std::string Coverage(const std::string &name) {
    fs::create_directories(Path(name));
    // The file is empty because only its presence counts. The marker macro is joined to the text
    // by literal concatenation, so it must stay a string literal.
    WriteText(Path(name + "/" EFIO_ARC_COVER_MARKER), "");
    return Path(name);
  }
};

// Works in the test's folder while it lives.
class InFolder {
public:
  // The initialiser runs before the body, so the old directory is saved before the change. The
  // folder must already exist, or current_path throws.
  explicit InFolder(const fs::path &folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  // Runs on every way out of the scope, including the early return of a failed ASSERT, so later
  // tests do not inherit the changed directory.
  ~InFolder() { fs::current_path(previous_); }

private:
  fs::path previous_;
};

TEST_F(DataSourceTest, KindOfStoreFollowsExtensionThenCoverageMarker) {
  const std::string coverage = Coverage("roads");
  fs::create_directories(Path("rivers"));
  WriteText(Path("a.shp"), "");
  // "a.shp" exists while "/nowhere/B.SHP" does not, yet both are shapes: the extension decides
  // without the disk and in either case. "roads" and "rivers" are both plain directories and
  // differ only in the marker file.
  const struct {
    std::string path;
    const char *name;
    int32_t code;
  } cases[] = {{Path("a.shp"), "shape", EVEC_DATASOURCE_SHAPE},
               {"/nowhere/B.SHP", "shape", EVEC_DATASOURCE_SHAPE},
               {"b.shx", "shape", EVEC_DATASOURCE_SHAPE},
               {"conn.sde", "sde", EVEC_DATASOURCE_SDE},
               {"pins.PIN", "pin", EVEC_DATASOURCE_PIN},
               {coverage, "arc", EVEC_DATASOURCE_ARC},
               {Path("rivers"), "unknown", EVEC_DATASOURCE_UNKNOWN},
               {Path("lines.gpkg"), "unknown", EVEC_DATASOURCE_UNKNOWN},
               {"notes.txt", "unknown", EVEC_DATASOURCE_UNKNOWN},
               {"", "unknown", EVEC_DATASOURCE_UNKNOWN}};
  // Name and code are checked for the same path, so the two functions cannot drift apart.
  for (const auto &c : cases) {
    EXPECT_STREQ(evec_DetermineDSTypeByFullPath(c.path.c_str()), c.name) << c.path;
    EXPECT_EQ(evec_DataSourceTypeGet(c.path.c_str()), c.code) << c.path;
  }
  // Null stands outside the table because a std::string cannot be built from it.
  EXPECT_STREQ(evec_DetermineDSTypeByFullPath(nullptr), "unknown");

  EXPECT_EQ(evec_LayerIsShapefile(Path("a.shp").c_str()), 1);
  // Here the extension is not enough: the name would classify as a shape, but nothing exists under
  // it.
  EXPECT_EQ(evec_LayerIsShapefile(Path("missing.shp").c_str()), 0);
  EXPECT_EQ(evec_LayerIsShapefile(Path("rivers").c_str()), 0);
  fs::create_directories(Path("city.gdb"));
  EXPECT_EQ(evec_LayerIsGeodatabase(Path("city.gdb").c_str()), 1);
  EXPECT_EQ(evec_LayerIsGeodatabase(Path("town.gdb").c_str()), 0);
  EXPECT_EQ(evec_LayerIsGeodatabase(Path("a.shp").c_str()), 0);
  EXPECT_EQ(evec_LayerIsArcCoverage(coverage.c_str()), 1);
  EXPECT_EQ(evec_LayerIsArcCoverage(Path("rivers").c_str()), 0);
  EXPECT_EQ(evec_LayerIsArcCoverage(nullptr), 0);
}

TEST_F(DataSourceTest, CoveragePathsHoldNoUpperCaseLetter) {
  ErrorSlot err;
  EXPECT_EQ(evec_CheckArcPath("/data/lower_case/x1", &err), 1);
  EXPECT_FALSE(err);
  // An empty path holds no upper-case letter and passes, whereas null below is refused with its
  // own code, 1 instead of 2.
  EXPECT_EQ(evec_CheckArcPath("", &err), 1);
  EXPECT_EQ(evec_CheckArcPath("/data/roaDs", &err), 0);
  EXPECT_TRUE(Reported(err, "evec_CheckArcPath", 2,
                       "Path /data/roaDs contains at least one uppercase character. ARC/INFO coverage/path names "
                       "cannot contain uppercase characters as part of the name or the path."));
  EXPECT_EQ(evec_CheckArcPath(nullptr, &err), 0);
  EXPECT_TRUE(Reported(err, "evec_CheckArcPath", 1, "Invalid input path"));
}

TEST_F(DataSourceTest, WorkspaceIsMadeAndFoundInAnyDirectory) {
  // A directory far longer than a fixed buffer would take.
  const std::string deep = Path(std::string(120, 'd') + "/" + std::string(140, 'e'));
  // The deep path adds 120 + 1 + 140 = 261 characters to the test folder, while each single name
  // stays under the usual limit of 255.
  for (const std::string &directory : {Path("ws"), deep}) {
    fs::create_directories(directory);
    ErrorSlot err;
    // The directory exists already, so 0 shows that a directory alone is not yet a workspace.
    EXPECT_EQ(evec_WorkSpaceExists(directory.c_str(), &err), 0);
    evec_CreateArcWorkSpace(directory.c_str(), &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_TRUE(fs::is_regular_file(directory + "/info/arc.dir"));
    EXPECT_EQ(evec_WorkSpaceExists(directory.c_str(), &err), 1);
  }
  // umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat info{}, file{};
  ASSERT_EQ(stat(Path("ws/info").c_str(), &info), 0);
  ASSERT_EQ(stat(Path("ws/info/arc.dir").c_str(), &file), 0);
  // The modes asked for are the widest and the mask narrows them: with a mask of 022 the directory
  // gets 0755 and the file 0644.
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
  EXPECT_EQ(file.st_mode & 0777, 0666 & ~mask);

  // The upper-case spelling counts too, and the directory is empty, so "arc.dir" is not needed for
  // a workspace to be found.
  fs::create_directories(Path("upper/INFO"));
  EXPECT_EQ(evec_WorkSpaceExists(Path("upper").c_str(), nullptr), 1);
  EXPECT_EQ(evec_WorkSpaceExists(nullptr, nullptr), 0);
  {
    // The empty directory is the current one for both calls: the test looks where the workspace
    // is made, not at the root's "info".
    const InFolder here(Path("upper"));
    EXPECT_EQ(evec_WorkSpaceExists("", nullptr), 1);
  }
  {
    // The test folder itself has no "info" yet, so the answer must turn from 0 to 1 through the
    // create call alone.
    const InFolder here(Path(""));
    EXPECT_EQ(evec_WorkSpaceExists("", nullptr), 0);
    evec_CreateArcWorkSpace("", nullptr);
    EXPECT_EQ(evec_WorkSpaceExists("", nullptr), 1);
  }
  EXPECT_TRUE(fs::is_regular_file(Path("info/arc.dir")));

  ErrorSlot err;
  // The parent "missing" does not exist and is not made on the way, so the first step fails.
  evec_CreateArcWorkSpace(Path("missing/ws").c_str(), &err);
  EXPECT_TRUE(Reported(err, "evec_CreateArcWorkSpace", 1, "Error returned from efio_MakeDir!"));
  fs::create_directories(Path("blocked/info/arc.dir/inside")); // a directory where the file goes
  // "info" exists here and that is no error: the call gets past the directory step and fails with
  // code 2 at the file.
  evec_CreateArcWorkSpace(Path("blocked").c_str(), &err);
  EXPECT_TRUE(Reported(err, "evec_CreateArcWorkSpace", 2, "Error returned from efio_Create!"));
}

// The preference store of the folder, read afresh.
class ScratchTest : public DataSourceTest {
protected:
  // Drops whatever preferences an earlier test left loaded, so the next lookup reads this folder's
  // file.
  void SetUp() override {
    DataSourceTest::SetUp();
    eprf_DefaultDatabaseTerminate();
  }
  void TearDown() override {
    eprf_DefaultDatabaseTerminate();
    DataSourceTest::TearDown();
  }
  // The file is written before the store is dropped; a store already loaded would otherwise go on
  // answering with the old value.
  void Prefer(const std::string &value) {
    fs::create_directories(Path("prefs"));
    WriteText(Path("prefs/preferences.prf"), "vector/current_workspace = " + value + "\n");
    eprf_DefaultDatabaseTerminate();
  }
  taviron::testing::ScopedEnv preferences_{"NORIX_PREFERENCES_PATH", Path("prefs").c_str()};
};

TEST_F(ScratchTest, ScratchDirectoryFollowsThePreference) {
  fs::create_directories(Path("scratch"));
  const InFolder here(Path(""));
  const std::string current = fs::current_path().string();
  // "." comes back as the full current directory, so its expected code depends on whether that
  // path has an upper-case letter. No directory "Scratch" is made, yet the code is 3 and not 4:
  // the letters are checked before existence. The path is returned even when it is reported.
  const struct {
    const char *preference;
    std::string expected;
    int32_t code; // 0: no report
    const char *message;
  } cases[] = {{"scratch", "scratch", 0, nullptr},
               {".", current, fs::path(current).string().find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                                      std::string::npos
                                  ? 0
                                  : 3,
                nullptr},
               {"Scratch", "Scratch", 3, "Directory path unacceptable to Arc/Info."},
               {"missing", "missing", 4, "Vector scratch file directory missing does not exist."}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.preference);
    Prefer(c.preference);
    ErrorSlot err;
    char *directory = evec_GetScratchDirPreference(&err);
    // Building a std::string from null is undefined, so a null result is compared as the text
    // "(null)".
    EXPECT_EQ(std::string(directory ? directory : "(null)"), c.expected);
    if (c.code)
      EXPECT_TRUE(Reported(err, "eail_GetScratchDirPreference", c.code, c.message)) << Chain(err);
    else
      EXPECT_FALSE(err) << Chain(err);
    // The returned path belongs to the caller.
    emsc_HeapFree(directory);
  }
  if (geteuid() != 0) { // the superuser is granted every access
    fs::create_directories(Path("locked"));
    // Reading and entering stay allowed and only writing is missing, which is enough for code 5.
    fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    Prefer("locked");
    ErrorSlot err;
    char *directory = evec_GetScratchDirPreference(&err);
    EXPECT_TRUE(Reported(err, "eail_GetScratchDirPreference", 5,
                         "No READ and/or WRITE permission to the vector scratch directory (locked)."));
    emsc_HeapFree(directory);
    fs::permissions(Path("locked"), fs::perms::owner_all);
  }
}

} // namespace
