// The default styles file: where it lies, its writer and reader, and a new layer's styles from it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "annotation_testing.h"
#include "emsc.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::ReadText;
namespace fs = std::filesystem;

// Gives the index of "teal" in the info's style library. The tests take a value of 0 or more as
// found, so a negative one means that the default styles file was not taken.
int32_t Teal(Eant_AnnotationInfo *info) { return eant_ColorLookupInLibraryByName(info->styleLib, "teal", nullptr); }

// Runs each test in the package's own directory. The helpers build on each other: Styled() starts
// from Fresh(), and Fresh() already takes whatever File() holds at that moment, so the order of
// writes and of these calls matters.
class DefaultStylesTest : public PackageTest {
protected:
  // PERSONAL can change the directory chosen for kind 1, so it is cleared before the base sets up,
  // and again in TearDown because the first test sets it.
  void SetUp() override {
    unsetenv("PERSONAL");
    PackageTest::SetUp();
  }
  void TearDown() override {
    unsetenv("PERSONAL");
    PackageTest::TearDown();
  }
  // A fresh initialised info; it takes the default styles file of Dir() when there is one.
  Eant_AnnotationInfo *Fresh() {
    // Creation and initialisation share one error slot, so a failure of either shows in the single
    // check below. The caller owns the info and frees it with eant_AnnotationInfoFree.
    ErrorSlot err;
    Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit_, &err);
    eant_AnnotationInfoInit(info, nullptr, nullptr, &err);
    EXPECT_FALSE(err) << Chain(err);
    return info;
  }
  // An info whose styles differ from the defaults: a colour "teal" and a text height of 7.5.
  Eant_AnnotationInfo *Styled(double textHeight = 7.5) {
    Eant_AnnotationInfo *info = Fresh();
    ErrorSlot err;
    // The values are given as pairs of a key and its data, and the trailing 0 ends the list;
    // without it the call would read past its arguments.
    eant_ColorAddToLibrary(eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, "teal",
                                               EANT_KEY_RGB, 0, 128, 128, 0),
                           info->styleLib, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    // Only the selected styles get the new height, not the current or default ones. A test that
    // later finds it in all three knows that it came through the file.
    info->selectedStyles->selectedTextHeight = textHeight;
    return info;
  }
  // The name under which a fresh info looks for its styles in the test directory. Writing anywhere
  // else would leave Fresh() with the built-in defaults.
  std::string File() const { return Path("antstyles.ads"); }
};

// With the list a;b;c, kinds 1 and 3 give the last entry, c, and kinds 2 and 4 the one before it,
// b. Kinds 0 and 5 give no name and no error. With the single entry a, kind 1 goes to PERSONAL if
// that is set and to a otherwise, while kind 2 stays with a. The list b:c shows that a colon
// separates too, and that PERSONAL does not count once there are two entries.
TEST_F(DefaultStylesTest, TheFileLiesInTheDirectoryOfItsKind) {
  const std::string a = Path("a"), b = Path("b"), c = Path("c"), personal = Path("home");
  struct Case {
    std::string list;
    bool withPersonal;
    int32_t kind;
    std::string directory; // "" : no file
  } cases[] = {
      {a + ";" + b + ";" + c, false, 1, c}, {a + ";" + b + ";" + c, false, 3, c},
      {a + ";" + b + ";" + c, false, 2, b}, {a + ";" + b + ";" + c, false, 4, b},
      {a + ";" + b + ";" + c, false, 5, ""}, {a + ";" + b + ";" + c, false, 0, ""},
      {a, true, 1, personal},                {a, true, 2, a},
      {a, false, 1, a},                      {b + ":" + c, true, 1, c},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.list + " kind " + std::to_string(k.kind));
    setenv("NORIX_PREFERENCES_PATH", k.list.c_str(), 1);
    // Set or cleared for each case, since the value of the case before would otherwise still be in
    // the environment.
    if (k.withPersonal)
      setenv("PERSONAL", personal.c_str(), 1);
    else
      unsetenv("PERSONAL");
    ErrorSlot err;
    char *name = eant_GetDefaultStylesFileName(k.kind, &err);
    EXPECT_FALSE(err) << Chain(err);
    // No directory means a null name without an error, so there is nothing to free and the
    // remaining checks are skipped.
    if (k.directory.empty()) {
      EXPECT_EQ(nullptr, name);
      continue;
    }
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(k.directory + "/antstyles.ads", name);
    // Asking for the name is enough to make the directory here; nothing has been written yet.
    EXPECT_TRUE(fs::is_directory(k.directory)) << "the directory is made";
    emsc_HeapFree(name);
  }
  // A variable that is set but empty is an error, unlike one that is not set at all, which the
  // next test covers.
  setenv("NORIX_PREFERENCES_PATH", "", 1);
  ErrorSlot err;
  EXPECT_EQ(nullptr, eant_GetDefaultStylesFileName(1, &err));
  // The expected code is taken from the report itself, so only the reporter and the message are
  // compared here. The codes are checked in ReportsCarryTheOrdinalOfTheirCheck.
  EXPECT_TRUE(Reported(err, "GetPreferenceDirectory", err ? err->code : 0,
                       "Environment variable NORIX_PREFERENCES_PATH yields invalid search list"));
}

TEST_F(DefaultStylesTest, WithoutAPreferencesPathTheUserConfigurationFolderServesMadeOnTheFirstWrite) {
  const std::string home = Path("home"), config = Path("config");
  struct Case {
    const char *xdgConfigHome;
    // XDG_CONFIG_HOME wins when it has a value. Null and empty both fall back to .config under
    // HOME, so the last two cases share one folder.
    std::string folder;
  } cases[] = {{config.c_str(), config + "/taviron"}, {nullptr, home + "/.config/taviron"}, {"", home + "/.config/taviron"}};
  taviron::testing::ScopedEnv noPath("NORIX_PREFERENCES_PATH", nullptr), atHome("HOME", home.c_str());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    taviron::testing::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
    ErrorSlot err;
    // Kinds 1 and 2 lead to the same file here, whereas a preferences list can send them to
    // different directories.
    for (int32_t kind : {1, 2}) {
      char *name = eant_GetDefaultStylesFileName(kind, &err);
      ASSERT_NE(nullptr, name) << Chain(err);
      EXPECT_EQ(c.folder + "/antstyles.ads", name);
      emsc_HeapFree(name);
    }
    EXPECT_FALSE(fs::exists(c.folder)) << "made on the first write only";
    // A new layer can be made, and its styles kept for the next one.
    const std::string layerName = Path("new.ovr");
    // The layer of the previous case has the same name and is still there, so it is removed before
    // a new one is created.
    fs::remove(layerName);
    Eant_Layer *layer = eant_LayerNew(toolkit_, nullptr, layerName.c_str(), nullptr, nullptr, &err);
    ASSERT_NE(nullptr, layer) << Chain(err);
    eant_LayerClose(layer, &err);
    ASSERT_FALSE(err) << Chain(err);
    // Made before the write, while no styles file exists in this folder, so its teal can only come
    // from Styled() itself.
    Eant_AnnotationInfo *styled = Styled();
    eant_DefaultStylesWrite(styled, (c.folder + "/antstyles.ads").c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    Eant_AnnotationInfo *fresh = Fresh();
    // Fresh() is given no file name, so finding teal shows that it looks in the same folder the
    // write has just made.
    EXPECT_GE(Teal(fresh), 0);
    for (Eant_AnnotationInfo *info : {styled, fresh}) eant_AnnotationInfoFree(&info);
    // The third case uses the folder of the second and expects it not to exist at first, so it
    // must go again, with the file in it.
    fs::remove_all(c.folder);
  }
}

TEST_F(DefaultStylesTest, ANewLayerTakesTheStylesWritten) {
  Eant_AnnotationInfo *styled = Styled();
  ErrorSlot err;
  eant_DefaultStylesWrite(styled, File().c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  Eant_AnnotationInfo *fresh = Fresh();
  EXPECT_GE(Teal(fresh), 0);
  // Styled() changed only the selected height, yet the selected, current and default styles of the
  // new info all start from the one stored set.
  for (Eant_SelectedStyles *styles : {fresh->selectedStyles, fresh->currentStyles, fresh->defaultStyles})
    EXPECT_EQ(7.5, styles->selectedTextHeight);
  EXPECT_NE(nullptr, fresh->symbolLib);

  // Written again: the file is replaced, and nothing is left beside it.
  eant_AnnotationInfoFree(&styled);
  // This info has itself read the file with 7.5, so the 3 set below must replace a value that came
  // from there.
  styled = Fresh();
  styled->selectedStyles->selectedTextHeight = 3;
  eant_DefaultStylesWrite(styled, File().c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  Eant_AnnotationInfo *again = Fresh();
  EXPECT_EQ(3, again->selectedStyles->selectedTextHeight);
  // Counts every regular file in the directory, so a scratch or backup file left by the second
  // write would make it 2.
  int files = 0;
  for (const auto &entry : fs::directory_iterator(Dir())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(1, files);
  for (Eant_AnnotationInfo *info : {styled, fresh, again}) eant_AnnotationInfoFree(&info);
}

// Two infos with different heights, 7.5 and 9, make the old and the new contents of the file
// distinguishable. Both are made before the first write, so neither has read the other's styles.
TEST_F(DefaultStylesTest, AFailedWriteLeavesTheOldFile) {
  Eant_AnnotationInfo *old = Styled(), *info = Styled(9);
  std::string before;
  // Puts the old styles on disk and keeps the resulting bytes in before, which the refused writes
  // below are compared with.
  auto writeOld = [&] {
    ErrorSlot err;
    eant_DefaultStylesWrite(old, File().c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    before = ReadText(File());
  };
  writeOld();

  // Refused arguments.
  ErrorSlot err;
  // The selected styles are taken out only for this one call and put back below. The later writes
  // need them, and the info must own them again when it is freed.
  Eant_SelectedStyles *selected = std::exchange(info->selectedStyles, nullptr);
  eant_DefaultStylesWrite(info, File().c_str(), &err);
  EXPECT_TRUE(Reported(err, "eant_DefaultStylesWrite", err ? err->code : 0, "Annotation selected styles are null"));
  info->selectedStyles = selected;
  eant_DefaultStylesWrite(nullptr, File().c_str(), &err);
  EXPECT_TRUE(Reported(err, "eant_DefaultStylesWrite", err ? err->code : 0, "Annotation info parameters are null"));
  EXPECT_TRUE(before == ReadText(File()));

  // Every allocation that can fail on the way: the old file stays whole, with nothing beside it.
  taviron::testing::SweepOptions options;
  options.steadyHeap = false;
  options.newStride = 29;
  // The reference is read from the disk because a write that succeeds leaves the styles of info
  // there. Comparing with the bytes of old after that would fail for no reason.
  options.prepare = [&] { before = ReadText(File()); };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        eant_DefaultStylesWrite(info, File().c_str(), e);
        if (*e) {
          EXPECT_TRUE(before == ReadText(File())) << Chain(*e);
          std::string files;
          // (The hidden scratch file of a file creation that ran out of memory is the file
          // layer's own.)
          for (const auto &entry : fs::directory_iterator(Dir()))
            if (entry.path().filename().string()[0] != '.') files += entry.path().filename().string() + " ";
          EXPECT_EQ("antstyles.ads ", files) << Chain(*e);
        }
        // A write without a report counts as done; one with a report has had its file and
        // directory checked just above.
        return *e == nullptr;
      },
      options);
  eant_AnnotationInfoFree(&info);
  eant_AnnotationInfoFree(&old);
}

TEST_F(DefaultStylesTest, AMissingOrDamagedFileChangesNothingAndReportsNothing) {
  Eant_AnnotationInfo *source = Styled();
  ErrorSlot err;
  eant_DefaultStylesWrite(source, File().c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  eant_AnnotationInfoFree(&source);
  // Kept in memory so that half of it can be written out as the cut file below.
  const std::string good = ReadText(File());
  // The same file without its selected styles.
  const std::string partial = Path("partial.ads");
  // The entry is deleted from a copy, since Fresh() below still has to find the whole file under
  // its usual name.
  fs::copy_file(File(), partial);
  Ehfa_File *file = ehfa_FileOpen(partial.c_str(), "r+b", toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err);
  // The seek makes the entry the current one, and the delete then acts on it. A failed seek has to
  // stop the test, or the delete would hit whatever entry was current.
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, ":SelectedStyles", &err));
  ehfa_EntryDelete(file, &err);
  ehfa_FileClose(file, &err);
  ASSERT_FALSE(err) << Chain(err);
  const std::string random = Path("random.ads"), cut = Path("cut.ads");
  // The length is passed because the bytes contain a zero; built from the literal alone, the
  // string would end after three bytes instead of 19.
  std::ofstream(random, std::ios::binary) << std::string("\x53\x51\x4c\x00\x17\xff random bytes", 19);
  std::ofstream(cut, std::ios::binary) << good.substr(0, good.size() / 2);

  // Reads the good file, so teal and 7.5 are in place before the bad ones are tried. Losing either
  // would show that a failed read had touched the info.
  Eant_AnnotationInfo *info = Fresh();
  // The names stand for a file that does not exist, one of foreign bytes, one cut in half, one
  // lacking an entry, and a path that cannot be resolved.
  for (const std::string &name : {Path("none.ads"), random, cut, partial, std::string("${")}) {
    SCOPED_TRACE(name);
    eant_DefaultStylesRead(info, name.c_str(), &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_GE(Teal(info), 0);
    EXPECT_EQ(7.5, info->selectedStyles->selectedTextHeight);
  }
  eant_DefaultStylesRead(nullptr, File().c_str(), &err);
  EXPECT_FALSE(err);
  eant_AnnotationInfoFree(&info);
}

// The codes of the reports are the ordinals of the checks in their functions (the default styles
// file's name, writer and reader, a bare info with the default libraries, and the copy of one
// info's styles into another).
TEST_F(DefaultStylesTest, ReportsCarryTheOrdinalOfTheirCheck) {
  Eant_AnnotationInfo *info = Styled();
  // A plain file in the place of a folder makes the creation of a file below it fail, which leads
  // to code 6. An existing folder as the target lets the writing go through and fails only at the
  // replacement, code 13.
  const std::string aFile = Path("a file");
  std::ofstream(aFile) << "not a folder";
  const std::string aFolder = Path("a folder");
  fs::create_directories(aFolder);
  // Writes of an info that lacks one of its parts.
  auto writeWithout = [&](auto member, Eerr_ErrorReport **e) {
    auto kept = std::exchange(info->*member, nullptr);
    eant_DefaultStylesWrite(info, File().c_str(), e);
    info->*member = kept;
  };
  struct Case {
    const char *reporter;
    int32_t code;
    const char *message; // null: any
    std::function<void(Eerr_ErrorReport **)> call;
  };
  // A null file name is reported with the same code 1 and message as a null info. The missing
  // libraries and selected styles follow as 2, 3 and 4, and the path is looked at only after them.
  const std::vector<Case> cases = {
      {"GetPreferenceDirectory", 2, "Environment variable NORIX_PREFERENCES_PATH yields invalid search list",
       [](Eerr_ErrorReport **e) {
         taviron::testing::ScopedEnv empty("NORIX_PREFERENCES_PATH", "");
         EXPECT_EQ(nullptr, eant_GetDefaultStylesFileName(1, e));
       }},
      {"eant_DefaultStylesWrite", 1, "Annotation info parameters are null",
       [&](Eerr_ErrorReport **e) { eant_DefaultStylesWrite(info, nullptr, e); }},
      {"eant_DefaultStylesWrite", 2, "Annotation style library is null",
       [&](Eerr_ErrorReport **e) { writeWithout(&Eant_AnnotationInfo::styleLib, e); }},
      {"eant_DefaultStylesWrite", 3, "Annotation symbol library is null",
       [&](Eerr_ErrorReport **e) { writeWithout(&Eant_AnnotationInfo::symbolLib, e); }},
      {"eant_DefaultStylesWrite", 4, "Annotation selected styles are null",
       [&](Eerr_ErrorReport **e) { writeWithout(&Eant_AnnotationInfo::selectedStyles, e); }},
      {"eant_DefaultStylesWrite", 5, "Invalid style settings file path",
       [&](Eerr_ErrorReport **e) { eant_DefaultStylesWrite(info, "${", e); }},
      {"eant_DefaultStylesWrite", 6, nullptr,
       [&](Eerr_ErrorReport **e) { eant_DefaultStylesWrite(info, (aFile + "/antstyles.ads").c_str(), e); }},
      {"eant_DefaultStylesWrite", 13, "Error replacing the old hierarchical file",
       [&](Eerr_ErrorReport **e) { eant_DefaultStylesWrite(info, aFolder.c_str(), e); }},
      {"DefaultStyleLibraryCreate", 1, "Error returned from eant_AnnotationInfoCreate",
       [](Eerr_ErrorReport **e) {
         // Makes the first allocation fail, so that the very first step, creating the info, is the
         // one reported.
         taviron::testing::FailAllocation first(1);
         EXPECT_EQ(nullptr, eant_AnnotationInfoBareCreate(e));
       }},
      {"eant_AntInfoDefaultStylesCopy", 1, "Invalid input antInfo",
       [&](Eerr_ErrorReport **e) { eant_AnnotationInfoSelectedStylesCopy(info, nullptr, e); }},
      {"eant_AntInfoDefaultStylesCopy", 2, "Invalid selected styles in input antInfo",
       [&](Eerr_ErrorReport **e) {
         // Created but not initialised, so it has no selected styles: the info itself passes check
         // 1 and is stopped by check 2.
         Eant_AnnotationInfo *bare = eant_AnnotationInfoCreate(toolkit_, nullptr);
         eant_AnnotationInfoSelectedStylesCopy(info, bare, e);
         eant_AnnotationInfoFree(&bare);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.reporter) + " " + std::to_string(c.code));
    ErrorSlot err;
    // Each call gets an error slot of its own, so a report left by one case cannot satisfy the
    // next.
    c.call(&err);
    EXPECT_TRUE(Reported(err, c.reporter, c.code, c.message)) << Chain(err);
  }
  // The reader prints what it met, with the same codes.
  const std::string random = Path("random.ads");
  std::ofstream(random, std::ios::binary) << "random bytes, no hierarchical file";
  struct Printed {
    std::string name;
    Eant_AnnotationInfo *info;
    const char *line;
  } printed[] = {
      {File(), nullptr, "#1 from eant_DefaultStylesRead"},
      {"${", info, "#2 from eant_DefaultStylesRead"},
      {random, info, "#3 from eant_DefaultStylesRead"},
  };
  for (const Printed &p : printed) {
    // Has to be in place before the read. The reader leaves the error slot empty, and its printed
    // line is the one sign of which check stopped it.
    taviron::testing::CapturedOutput output;
    ErrorSlot err;
    eant_DefaultStylesRead(p.info, p.name.c_str(), &err);
    EXPECT_FALSE(err);
    EXPECT_NE(output.Err().find(p.line), std::string::npos) << output.Err();
  }
  eant_AnnotationInfoFree(&info);
}

} // namespace
