/*
 * Exercises the store of typed preferences that is read from .prf files in a global and a user
 * directory, changed in memory and written back by level. The fixture builds both directories in a
 * temporary folder, points the environment at them and drops the process-wide default database
 * around a test, so values do not carry over to the next one. A test writes its files, initialises
 * or fetches the database, reads and puts values through the ecfg and epmg calls, and then
 * compares values, error chains or exact file text. Files have to be written before the call that
 * reads them, since later lookups answer from memory.
 */
#include "eprf.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ecfg.h"
#include "emsc.h"
#include "epmg.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;

using taviron::testing::ReadText;
using taviron::testing::WriteText;

// Two preference directories: the global one first, the user one last.
class PreferenceFiles : public ::testing::Test {
protected:
  // The environment is set before the terminate and the ecfg_Init, so whatever reads the search
  // path afterwards sees this test's directories and not those of the test before.
  void SetUp() override {
    fs::create_directories(Global());
    fs::create_directories(User());
    // The last argument of setenv makes it replace a value already present, so a path exported in
    // the developer's shell cannot leak into the tests.
    setenv("NORIX_PREFERENCES_PATH", (Global().string() + ";" + User().string()).c_str(), 1);
    unsetenv("NORIX_CFG_PATH");
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1); // no configuration of the user's
    unsetenv("NORIX_CFG_DATABASES");
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(nullptr);
  }
  void TearDown() override {
    // gtest runs this before it destroys the fixture, so the database is dropped while folder_
    // still exists.
    eprf_DefaultDatabaseTerminate();
  }
  fs::path Global() const { return root_ / "global"; }
  fs::path User() const { return root_ / "user"; }
  const taviron::testing::TempDir folder_{"taviron_eprf"};
  // Members are constructed in the order they are declared, so folder_ must stay above root_,
  // which copies its path.
  const fs::path root_ = folder_.path();
};

TEST_F(PreferenceFiles, UserLevelOverridesGlobalLevel) {
  // One text covers a comment line, a blank line, a line ending in CR LF and a quoted value whose
  // outer blanks must survive.
  WriteText(Global() / "preferences.prf",
            "# site defaults\n"
            "annotation/mitre_limit = 10\n"
            "annotation/annotation_text_units = Points\n"
            "zav/log_message_level = terse\r\n"
            "\n"
            "vector/current_workspace = \"  /data with spaces  \"\n");
  // Blanks around the category, the name and the value are dropped, and the last line counts
  // although no newline ends it. mitre_limit stands in both files, 10 in the global one and 12.5
  // here.
  WriteText(User() / "preferences.prf", "  annotation / mitre_limit =  12.5  \nzav/use_ie=no");
  Eerr_ErrorReport *err = nullptr;
  eprf_DefaultDatabaseInitialize(&err);
  ASSERT_EQ(err, nullptr);

  // The default of 1.0 differs from both files, so the result tells its source: 1 is the default,
  // 10 the global level and 12.5 the user level.
  EXPECT_DOUBLE_EQ(epmg_GetNumberPreference("annotation", "mitre_limit", 1.0, &err), 12.5);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(epmg_GetBooleanPreference("ZAV", "Use_IE", 1, &err), 0); // names ignore case
  char *units = epmg_GetEnumPreference("annotation", "annotation_text_units", "x", &err);
  EXPECT_STREQ(units, "Points");
  char *level = epmg_GetEnumPreference("zav", "log_message_level", "verbose", &err);
  EXPECT_STREQ(level, "terse"); // the carriage return of a DOS line is not part of the value
  char *workspace = epmg_GetStringPreference("vector", "current_workspace", nullptr, &err);
  EXPECT_STREQ(workspace, "  /data with spaces  ");
  EXPECT_EQ(err, nullptr);
  // The string getters hand their result to the caller, who releases it with emsc_HeapFree.
  emsc_HeapFree(units);
  emsc_HeapFree(level);
  emsc_HeapFree(workspace);
}

TEST_F(PreferenceFiles, CorruptFilesAreRejectedWithAReport) {
  // Each text breaks the line syntax in one way. The NUL case needs its explicit length, as a
  // plain literal would stop at the NUL: 8 characters of the first line, the NUL and the 7 of "c/d
  // = 2" make 16.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"missing equals", "annotation/mitre_limit 10\n"},
      {"missing category", "mitre_limit = 10\n"},
      {"empty key", "annotation/ = 10\n"},
      {"empty category", " /key = 10\n"},
      {"unterminated quote", "a/b = \"abc\n"},
      {"text after quote", "a/b = \"abc\" d\n"},
      {"bad escape", "a/b = \"a\\qb\"\n"},
      {"truncated line", "a/b = 1\nannotation/mitre_li"},
      {"NUL byte", std::string("a/b = 1\n\0c/d = 2\n", 16)},
      {"bracket in name", "a[1]/b = 2\n"},
  };
  for (const auto &[what, text] : cases) {
    SCOPED_TRACE(what);
    WriteText(Global() / "preferences.prf", "zav/tmpdir = /scratch\n");
    WriteText(User() / "preferences.prf", text);
    Eerr_ErrorReport *err = nullptr;
    // Initialising again reads both files anew, so a case does not see what the case before it
    // loaded.
    eprf_DefaultDatabaseInitialize(&err);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->severity, 2);
    // The file may be named by the report below the head of the chain, so the second report is
    // searched when there is one and the head otherwise.
    EXPECT_NE(std::string(err->next ? err->next->message : err->message).find("preferences.prf"),
              std::string::npos);
    eerr_DeleteErrorReportEx(&err);

    // The readable level still answers; the corrupt one holds nothing.
    char *tmpdir = epmg_GetStringPreference("zav", "tmpdir", nullptr, &err);
    EXPECT_STREQ(tmpdir, "/scratch");
    emsc_HeapFree(tmpdir);
    // Several of the texts hold a good line "a/b = 1" before the bad one. Getting the default -1
    // shows that a corrupt file is dropped as a whole and not kept up to its first error.
    EXPECT_DOUBLE_EQ(epmg_GetNumberPreference("a", "b", -1.0, &err), -1.0);
    eerr_DeleteErrorReportEx(&err);

    // A change is not saved over a file that could not be read.
    Epmg_Preference put{nullptr, const_cast<char *>("zav"), const_cast<char *>("use_ie"), {}, 3, 0};
    // The put only changes the database in memory and has to succeed; the flush after it is the
    // step that must refuse.
    put.value.boolean = 1;
    ecfg_PutPreference(&put, &err);
    ASSERT_EQ(err, nullptr);
    eprf_DefaultDatabaseFlush(EPRF_LEVEL_USER, &err);
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(ReadText(User() / "preferences.prf"), text);
  }
}

TEST_F(PreferenceFiles, FlushWritesUserAndGlobalLevels) {
  WriteText(Global() / "preferences.prf", "annotation/mitre_limit = 10\n");
  Eerr_ErrorReport *err = nullptr;
  eprf_DefaultDatabaseInitialize(&err);

  struct Put {
    const char *category, *name;
    int32_t type;
    const char *text;
    double number;
  };
  // 0.1 has no exact binary form and must still be written as 0.1. The string has outer blanks, a
  // newline, quotes and a backslash, which need quoting and escapes. 4294967295 is the largest
  // 32-bit unsigned value and would not fit a signed one.
  const Put puts[] = {
      {"annotation", "mitre_limit", EPMG_TYPE_NUMBER, nullptr, 0.1},
      {"zav", "use_ie", EPMG_TYPE_BOOLEAN, nullptr, 1},
      {"zav", "tmpdir", EPMG_TYPE_STRING, " two\nlines \"quoted\" \\ ", 0},
      {"zav", "log_message_level", EPMG_TYPE_ENUM, "verbose", 0},
      {"zav", "mss_default_red_band", EPMG_TYPE_UNSIGNED, nullptr, 4294967295.0},
  };
  for (const Put &p : puts) {
    Epmg_Preference record{nullptr, const_cast<char *>(p.category), const_cast<char *>(p.name), {}, p.type, 0};
    if (p.type == EPMG_TYPE_NUMBER) record.value.number = p.number;
    if (p.type == EPMG_TYPE_BOOLEAN) record.value.boolean = 1;
    if (p.type == EPMG_TYPE_UNSIGNED) record.value.unsignedInteger = 4294967295u;
    if (p.text) record.value.string = const_cast<char *>(p.text);
    ecfg_PutPreference(&record, &err);
    ASSERT_EQ(err, nullptr) << p.name;
  }
  epmg_SaveUserPreference(&err);
  ASSERT_EQ(err, nullptr);
  // The global file keeps its old 10 here, because saving the user level must leave the other
  // level's file alone.
  EXPECT_EQ(ReadText(Global() / "preferences.prf"), "annotation/mitre_limit = 10\n");
  EXPECT_NE(ReadText(User() / "preferences.prf").find("annotation/mitre_limit = 0.1\n"), std::string::npos);

  epmg_SaveGlobalPreference(&err);
  ASSERT_EQ(err, nullptr);
  // Everything reads back the same from the files alone, global level first.
  for (const fs::path &dir : {User(), Global()}) {
    // The directory serves only as the label of the round. The first round reads with both files
    // present; the user file is removed at its end, so the second round can find the values in the
    // global file only.
    SCOPED_TRACE(dir.string());
    eprf_DefaultDatabaseInitialize(&err);
    ASSERT_EQ(err, nullptr);
    EXPECT_DOUBLE_EQ(epmg_GetNumberPreference("annotation", "mitre_limit", 0, &err), 0.1);
    EXPECT_EQ(epmg_GetBooleanPreference("zav", "use_ie", 0, &err), 1);
    char *tmpdir = epmg_GetStringPreference("zav", "tmpdir", nullptr, &err);
    EXPECT_STREQ(tmpdir, " two\nlines \"quoted\" \\ ");
    emsc_HeapFree(tmpdir);
    Epmg_Preference band{nullptr, const_cast<char *>("zav"), const_cast<char *>("mss_default_red_band"), {}, EPMG_TYPE_UNSIGNED, 0};
    // The call takes the address of a record pointer, which it can set to null when the lookup is
    // refused, so a pointer variable is needed beside the record.
    Epmg_Preference *pointer = &band;
    ecfg_PreferenceGet(&pointer, &err);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(band.value.unsignedInteger, 4294967295u);
    fs::remove(User() / "preferences.prf"); // second round: the global file alone
  }

  // Flags of 0 name neither level, which is reported with code 1 instead of passing as a flush
  // with nothing to do.
  eprf_DefaultDatabaseFlush(0, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);
}

// A global flush that runs out of memory finding whether a class has values writes nothing and
// says so, instead of taking the class for empty and reporting the flush done.
TEST_F(PreferenceFiles, AGlobalFlushThatRunsOutOfMemoryReports) {
  WriteText(Global() / "preferences.prf", "annotation/mitre_limit = 10\n");
  taviron::testing::ErrorSlot err;
  Epmg_Database *database = eprf_DefaultDatabaseGet(nullptr, &err);
  ASSERT_NE(database, nullptr) << taviron::testing::Chain(err);
  Epmg_Preference record{nullptr, const_cast<char *>("zav"), const_cast<char *>("use_ie"), {}, EPMG_TYPE_BOOLEAN, 0};
  record.value.boolean = 1;
  EXPECT_EQ(epmg_PutPreference(database, &record, &err), 1);
  {
    // The block ends the allocation failure before the file is read back and the flush is
    // repeated.
    const taviron::testing::FailAllocation fail(1);
    eprf_DefaultDatabaseFlush(EPRF_LEVEL_GLOBAL, &err);
  }
  EXPECT_TRUE(taviron::testing::Reported(err, "eprf_DefaultDatabaseFlush", 5)) << taviron::testing::Chain(err);
  EXPECT_EQ(ReadText(Global() / "preferences.prf"), "annotation/mitre_limit = 10\n");
  // With memory the flush goes on.
  eprf_DefaultDatabaseFlush(EPRF_LEVEL_GLOBAL, &err);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  // The put value outlived the failed flush in memory, so the repeat writes it beside the entry
  // that was there before.
  EXPECT_EQ(ReadText(Global() / "preferences.prf"), "annotation/mitre_limit = 10\nzav/use_ie = true\n");
}

// A class whose first read runs out of memory is read again by the next call, which finds the
// values of its files (not a class without values until the database is initialised again).
TEST_F(PreferenceFiles, AClassWhoseFirstReadRunsOutOfMemoryIsReadAgain) {
  int round = 0;
  std::string name;
  // Reads zav/tmpdir of the class called name. A missing database and a missing value give
  // different texts, so a failed comparison shows which of the two happened.
  const auto stored = [&](Eerr_ErrorReport **err) {
    Epmg_Database *database = eprf_DefaultDatabaseGet(name.c_str(), err);
    Epmg_Preference record{const_cast<char *>(name.c_str()), const_cast<char *>("zav"), const_cast<char *>("tmpdir"),
                           {}, EPMG_TYPE_STRING, 0};
    if (!database) return std::string("<no database>");
    epmg_GetPreference(database, &record, err);
    // The text is copied before the clear, after which the record's string must not be used.
    const std::string value = record.value.string ? record.value.string : "<no value>";
    epmg_PreferenceValueClear(&record);
    return value;
  };
  taviron::testing::SweepOptions options;
  options.steadyHeap = false; // the read that follows a failed one keeps its class
  options.prepare = [&] {
    // A class that was read once is answered from memory, so each attempt needs a new name,
    // tools0, tools1 and so on, for its first read to meet the failing allocation.
    name = "tools" + std::to_string(round++); // a class not read before
    WriteText(User() / (name + ".prf"), "zav/tmpdir = /scratch\n");
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // Only a database together with an empty report counts as success; the other outcomes go
        // on to the second read.
        if (eprf_DefaultDatabaseGet(name.c_str(), e) && !*e) return true;
        // Nothing fails from here on.
        taviron::testing::ErrorSlot again;
        EXPECT_EQ(stored(&again), "/scratch") << name << ": " << taviron::testing::Chain(again);
        return false;
      },
      options);
  taviron::testing::ErrorSlot err;
  EXPECT_EQ(stored(&err), "/scratch");
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
}

// A saved level stays when the system stops right after the save: the folder of its file is
// synced once the new file is in place (the user's file is new, the global one replaced).
TEST_F(PreferenceFiles, SavedLevelsAreOnTheDiskWhenTheSaveReturns) {
  WriteText(Global() / "preferences.prf", "annotation/mitre_limit = 10\n");
  taviron::testing::ErrorSlot err;
  eprf_DefaultDatabaseInitialize(&err);
  ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err.get());
  struct Level {
    fs::path folder;
    void (*save)(Eerr_ErrorReport **);
  };
  for (const Level &level : {Level{User(), epmg_SaveUserPreference}, Level{Global(), epmg_SaveGlobalPreference}}) {
    SCOPED_TRACE(level.folder.string());
    Epmg_Preference record{nullptr, const_cast<char *>("zav"), const_cast<char *>("use_ie"), {}, EPMG_TYPE_BOOLEAN, 0};
    // The second value differs from the first, 1 and then 0, so each save has a changed value to
    // write.
    record.value.boolean = level.folder == User() ? 1 : 0;
    ecfg_PutPreference(&record, &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err.get());
    // Created after the put and just before the save, so that the folders it lists come from this
    // save.
    taviron::testing::FolderSyncs syncs((level.folder / "preferences.prf").string());
    level.save(&err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err.get());
    // Exactly one folder is expected. It is compared by its real path, because the temporary
    // folder may be reached through a symbolic link.
    EXPECT_EQ(syncs.Folders(), std::vector<std::string>{taviron::testing::RealPath(level.folder.string())});
  }
}

// A class is a file of each preference directory: a class name that would lead out of the
// directories, or an empty one (a hidden ".prf"), is refused with a report, and nothing is read
// or written outside them.
TEST_F(PreferenceFiles, ClassNamesThatLeaveTheDirectoriesAreRefused) {
  // This file lies one level above both directories, where "../outside" would lead from either.
  // sub/inner.prf stays inside the global directory, yet its name is refused as well, since a
  // class name may not hold a path.
  WriteText(root_ / "outside.prf", "zav/secret = 1\n");
  fs::create_directories(Global() / "sub");
  WriteText(Global() / "sub" / "inner.prf", "zav/secret = 2\n");
  for (const char *name : {"../outside", "../../outside", "sub/inner", "/etc/passwd", "a/../outside", ""}) {
    SCOPED_TRACE(name);
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(eprf_DefaultDatabaseGet(name, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 94);
    eerr_DeleteErrorReportEx(&err);

    Epmg_Preference get{const_cast<char *>(name), const_cast<char *>("zav"), const_cast<char *>("secret"), {}, 0, 0};
    Epmg_Preference *record = &get;
    ecfg_PreferenceGet(&record, &err);
    EXPECT_EQ(record, nullptr);
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);

    Epmg_Preference put{const_cast<char *>(name), const_cast<char *>("zav"), const_cast<char *>("written"), {}, EPMG_TYPE_NUMBER, 0};
    put.value.number = 3;
    ecfg_PutPreference(&put, &err);
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
    // The refused put left nothing to save, so flushing both levels together succeeds without a
    // report.
    eprf_DefaultDatabaseFlush(EPRF_LEVEL_USER | EPRF_LEVEL_GLOBAL, &err);
    EXPECT_EQ(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
  }
  EXPECT_EQ(ReadText(root_ / "outside.prf"), "zav/secret = 1\n");
  EXPECT_EQ(ReadText(Global() / "sub" / "inner.prf"), "zav/secret = 2\n");
  EXPECT_FALSE(fs::exists(User() / "sub"));
  EXPECT_FALSE(fs::exists(User() / ".prf"));
  // Any file written beside the directories would raise this count above 3.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 3); // global, user, outside.prf

  // A plain class name with dots and Latin-1 letters stays a class of its own.
  Eerr_ErrorReport *err = nullptr;
  // The letter t is no hexadecimal digit, so the first \xE9 ends before it. Leading dots without a
  // slash do not lead out of a directory and are accepted.
  EXPECT_NE(eprf_DefaultDatabaseGet("..plain.\xE9t\xE9", &err), nullptr);
  EXPECT_EQ(err, nullptr);
}

TEST_F(PreferenceFiles, WithoutDirectoriesValuesLiveInMemoryAndSavingReports) {
  unsetenv("NORIX_PREFERENCES_PATH");
  Eerr_ErrorReport *err = nullptr;
  eprf_DefaultDatabaseInitialize(&err);
  ASSERT_EQ(err, nullptr);
  Epmg_Preference record{nullptr, const_cast<char *>("vector"), const_cast<char *>("memcache_limit"), {}, EPMG_TYPE_NUMBER, 0};
  record.value.number = 512;
  ecfg_PutPreference(&record, &err);
  // 512 is the value just put and 1024 only the default, so the store works in memory even with no
  // directory to save to.
  EXPECT_DOUBLE_EQ(epmg_GetNumberPreference("vector", "memcache_limit", 1024, &err), 512);
  epmg_SaveUserPreference(&err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  epmg_SaveGlobalPreference(&err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}

struct Calls {
  std::vector<std::string> seen;
};

void Record(void *userData, Epmg_Preference *preference) {
  auto *calls = static_cast<Calls *>(userData);
  // The conversion works on a copy, so the record that was passed to the callback keeps its type
  // and value.
  Epmg_Preference copy = *preference;
  epmg_PreferenceConvert(&copy, EPMG_TYPE_STRING, nullptr);
  calls->seen.push_back(std::string(preference->name) + "=" + copy.value.string);
  // A value that already was a string may keep its pointer through the conversion. That string is
  // not the copy's to free, so only a different pointer is released.
  if (copy.value.string != preference->value.string) emsc_HeapFree(copy.value.string);
}

TEST_F(PreferenceFiles, CallbacksRunWhenAPutChangesTheValue) {
  Calls calls, other;
  Eerr_ErrorReport *err = nullptr;
  Epmg_Preference key{nullptr, const_cast<char *>("zav"), const_cast<char *>("fast_directory_scans"), {}, 0, 0};
  // A process id of 0 stands for the calling process: the list read back further down shows this
  // entry with getpid().
  Epmg_CallbackInfo info{0, &calls, &Record};
  eprf_DefaultPreferenceAddCB(&key, &info, &err);
  eprf_DefaultPreferenceAddCB(&key, &info, &err); // twice counts once
  Epmg_CallbackInfo foreign{getpid() + 1, &other, &Record};
  eprf_DefaultPreferenceAddCB(&key, &foreign, &err);
  ASSERT_EQ(err, nullptr);

  // The category is in capitals while the callback was registered under "zav"; the callback must
  // be found all the same.
  Epmg_Preference put{nullptr, const_cast<char *>("ZAV"), const_cast<char *>("fast_directory_scans"), {}, EPMG_TYPE_BOOLEAN, 0};
  put.value.boolean = 0;
  ecfg_PutPreference(&put, &err);
  ecfg_PutPreference(&put, &err); // unchanged: no call
  put.value.boolean = 1;
  ecfg_PutPreference(&put, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"fast_directory_scans=false", "fast_directory_scans=true"}));
  EXPECT_TRUE(other.seen.empty()); // another process's callback is not run here

  // The list belongs to the caller and is freed with epmg_FreeCallbackList. Its two entries, not
  // three, show that the repeated registration was dropped.
  Epmg_CallbackNode *list = epmg_GetCallbackList(ecfg_GetTemplateDB(nullptr, &err), &key);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->next, nullptr);
  EXPECT_EQ(list->processId, getpid());
  EXPECT_EQ(list->userData, &calls);
  EXPECT_EQ(list->next->processId, getpid() + 1);
  epmg_FreeCallbackList(list);

  // Removal goes by process id, so the entry of the other process stays. The put that follows
  // changes true to false, yet the count of calls remains 2.
  eprf_DefaultPreferenceRemCB(&key, getpid(), &err);
  put.value.boolean = 0;
  ecfg_PutPreference(&put, &err);
  EXPECT_EQ(calls.seen.size(), 2u);
  list = epmg_GetCallbackList(ecfg_GetTemplateDB(nullptr, &err), &key);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->processId, getpid() + 1);
  EXPECT_EQ(list->next, nullptr);
  epmg_FreeCallbackList(list);

  eprf_DefaultPreferenceAddCB(nullptr, &info, &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}

// A callback of a C++ caller may throw (the class layer's exception carries its report): the put
// ends with the report, and the list of callbacks it was walking is freed (it was left behind).
void ThrowWhenAsked(void *userData, Epmg_Preference *) {
  // The flag lets the callback stay registered and quiet until the test switches it on.
  if (!*static_cast<bool *>(userData)) return;
  EerrException e("test", "test_callback");
  e.Throw(3, "Callback refused");
}

TEST_F(PreferenceFiles, ACallbackThatThrowsLeavesNoListBehind) {
  bool throwing = false;
  Eerr_ErrorReport *err = nullptr;
  Epmg_Preference key{nullptr, const_cast<char *>("zav"), const_cast<char *>("fast_directory_scans"), {}, 0, 0};
  Epmg_CallbackInfo info{0, &throwing, &ThrowWhenAsked};
  eprf_DefaultPreferenceAddCB(&key, &info, &err);
  Epmg_Preference put{nullptr, const_cast<char *>("zav"), const_cast<char *>("fast_directory_scans"), {}, EPMG_TYPE_BOOLEAN, 0};
  // Ending on 1 makes the later put of 0 a real change, without which the callback would not run.
  for (int32_t value : {1, 0, 1}) { // the value's forms made once
    put.value.boolean = value;
    ecfg_PutPreference(&put, &err);
  }
  ASSERT_EQ(err, nullptr);
  const int64_t live = emsc_TestLiveBlocks();
  throwing = true;
  put.value.boolean = 0;
  ecfg_PutPreference(&put, &err);
  ASSERT_NE(err, nullptr);
  std::string chain;
  for (const Eerr_ErrorReport *r = err; r; r = r->next) chain += std::string(r->message ? r->message : "") + "|";
  EXPECT_NE(chain.find("Callback refused"), std::string::npos) << chain;
  // The report takes heap blocks of its own, so it has to be deleted before the live blocks are
  // compared.
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
  throwing = false;
  eprf_DefaultPreferenceRemCB(&key, getpid(), &err);
  EXPECT_EQ(err, nullptr);
}

} // namespace
