#include "epmg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crash_testing.h"
#include "ecfg.h"
#include "emsc.h"
#include "eprf.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;

char *Text(const char *text) { return const_cast<char *>(text); }

Epmg_Preference StringRecord(const char *text, int32_t type = EPMG_TYPE_STRING) {
  Epmg_Preference record{nullptr, Text("c"), Text("k"), {}, type, 0};
  record.value.string = estr_Duplicate(text);
  return record;
}

TEST(EpmgConvert, TextToTypes) {
  struct Case {
    const char *text;
    int32_t type;
    bool ok;
    double expected; // number, boolean or unsigned
  };
  const Case cases[] = {
      {" 12.5 ", EPMG_TYPE_NUMBER, true, 12.5},
      {"1e3", EPMG_TYPE_NUMBER, true, 1000},
      {"12abc", EPMG_TYPE_NUMBER, false, 0},
      {"", EPMG_TYPE_NUMBER, false, 0},
      {"nan", EPMG_TYPE_NUMBER, false, 0},
      {"0.7", EPMG_TYPE_BOOLEAN, true, 0}, // truncated to 0
      {"1.0", EPMG_TYPE_BOOLEAN, true, 1},
      {"-3", EPMG_TYPE_BOOLEAN, true, 0},
      {"Yes", EPMG_TYPE_BOOLEAN, true, 1},
      {"off", EPMG_TYPE_BOOLEAN, true, 0},
      {"TRUE", EPMG_TYPE_BOOLEAN, true, 1},
      {"maybe", EPMG_TYPE_BOOLEAN, false, 0},
      {"4294967295", EPMG_TYPE_UNSIGNED, true, 4294967295.0},
      {"7.9", EPMG_TYPE_UNSIGNED, true, 7},
      {"4294967296", EPMG_TYPE_UNSIGNED, false, 0},
      {"-1", EPMG_TYPE_UNSIGNED, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
    Epmg_Preference record = StringRecord(c.text);
    Eerr_ErrorReport *err = nullptr;
    epmg_PreferenceConvert(&record, c.type, &err);
    if (!c.ok) {
      ASSERT_NE(err, nullptr);
      EXPECT_EQ(record.valueType, EPMG_TYPE_STRING); // unchanged
      EXPECT_STREQ(record.value.string, c.text);
      eerr_DeleteErrorReportEx(&err);
    } else {
      ASSERT_EQ(err, nullptr);
      EXPECT_EQ(record.valueType, c.type);
      const double got = c.type == EPMG_TYPE_NUMBER    ? record.value.number
                         : c.type == EPMG_TYPE_BOOLEAN ? record.value.boolean
                                                       : record.value.unsignedInteger;
      EXPECT_DOUBLE_EQ(got, c.expected);
    }
    epmg_PreferenceValueClear(&record);
  }
}

TEST(EpmgConvert, TypedValuesToOtherTypes) {
  Eerr_ErrorReport *err = nullptr;
  Epmg_Preference record{nullptr, Text("c"), Text("k"), {}, EPMG_TYPE_NUMBER, 0};
  record.value.number = 0.1;
  epmg_PreferenceConvert(&record, EPMG_TYPE_STRING, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_STREQ(record.value.string, "0.1");
  epmg_PreferenceConvert(&record, EPMG_TYPE_ENUM, &err);
  EXPECT_EQ(record.valueType, EPMG_TYPE_ENUM);
  epmg_PreferenceValueClear(&record);

  record.valueType = EPMG_TYPE_BOOLEAN;
  record.value.boolean = 1;
  epmg_PreferenceConvert(&record, EPMG_TYPE_NUMBER, &err);
  EXPECT_DOUBLE_EQ(record.value.number, 1.0);
  record.value.number = -2;
  epmg_PreferenceConvert(&record, EPMG_TYPE_UNSIGNED, &err);
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(record.valueType, EPMG_TYPE_NUMBER);
  eerr_DeleteErrorReportEx(&err);

  record.valueType = EPMG_TYPE_NONE;
  epmg_PreferenceConvert(&record, EPMG_TYPE_STRING, &err); // no value to convert
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  epmg_PreferenceConvert(&record, 9, &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}


using taviron::testing::ReadText;

TEST(EpmgDatabase, LevelsLookupsAndWrites) {
  const taviron::testing::TempDir dir("taviron_epmg");
  std::ofstream(dir.path() / "a.cfg") << "[lp1]\nmodel = A\ndevice = /dev/lp1\n\n[lp2]\nmodel = B\n";
  std::ofstream(dir.path() / "b.cfg") << "; more specific\n[LP1]\nmodel = C\n[lp3]\n";
  Eerr_ErrorReport *err = nullptr;
  Epmg_Database *database = epmg_DatabaseCreate("printers", EPMG_FORMAT_CONFIGURATION, &err);
  ASSERT_NE(database, nullptr);
  const std::string a = (dir.path() / "a.cfg").string(), b = (dir.path() / "b.cfg").string();
  const char *files[] = {a.c_str(), b.c_str()};
  Estr_StringList *list = estr_StringToStringList(2, files, &err);
  epmg_DatabaseSetLevels(database, list, 0, &err);
  ASSERT_EQ(err, nullptr);

  Estr_StringList *instances = epmg_DatabaseCategories(database, &err);
  ASSERT_EQ(instances->count, 3);
  EXPECT_STREQ(instances->strings[0], "lp1");
  EXPECT_STREQ(instances->strings[2], "lp3");
  estr_StringListDelete(instances, &err);
  Estr_StringList *pairs = epmg_DatabaseKeys(database, "lp1", &err);
  ASSERT_EQ(pairs->count, 4);
  EXPECT_STREQ(pairs->strings[1], "C"); // the specific level wins
  EXPECT_STREQ(pairs->strings[3], "/dev/lp1");
  estr_StringListDelete(pairs, &err);
  EXPECT_EQ(epmg_DatabaseKeys(database, "lp9", &err), nullptr);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);

  // Changes go to the current level only (level 0 here) and are saved there.
  Epmg_Preference record{nullptr, Text("lp2"), Text("numcopies"), {}, EPMG_TYPE_NUMBER, 0};
  record.value.number = 2;
  EXPECT_EQ(epmg_PutPreference(database, &record, &err), 1);
  EXPECT_EQ(epmg_PutPreference(database, &record, &err), 0);
  record.valueType = EPMG_TYPE_NONE;
  epmg_GetPreference(database, &record, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(record.valueType, EPMG_TYPE_NUMBER); // a put keeps its type
  EXPECT_DOUBLE_EQ(record.value.number, 2);
  epmg_DatabaseSave(database, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(ReadText(a), "[lp1]\nmodel = A\ndevice = /dev/lp1\n\n[lp2]\nmodel = B\nnumcopies = 2\n\n");
  EXPECT_EQ(ReadText(b), "; more specific\n[LP1]\nmodel = C\n[lp3]\n");

  const std::string merged = (dir.path() / "merged.cfg").string();
  epmg_DatabaseWrite(database, -1, "lp1", merged.c_str(), &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(ReadText(merged), "[lp1]\nmodel = C\ndevice = /dev/lp1\n\n");
  epmg_DatabaseWrite(database, 5, nullptr, merged.c_str(), &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);

  // Names that the file format cannot hold are refused.
  for (const char *bad : {"", " lead", "a=b", "[x]", "line\nbreak", "#comment"}) {
    record.category = Text(bad);
    record.valueType = EPMG_TYPE_STRING;
    record.value.string = Text("v");
    EXPECT_EQ(epmg_PutPreference(database, &record, &err), 0) << bad;
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
  }
  // Numbers that no read could take back are refused; the value stored before stays.
  record.category = Text("lp2");
  record.valueType = EPMG_TYPE_NUMBER;
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    record.value.number = bad;
    EXPECT_EQ(epmg_PutPreference(database, &record, &err), 0) << bad;
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 5);
    eerr_DeleteErrorReportEx(&err);
  }
  record.valueType = EPMG_TYPE_NUMBER;
  epmg_GetPreference(database, &record, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_DOUBLE_EQ(record.value.number, 2);
  epmg_DatabaseSetLevels(database, list, 2, &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  estr_StringListDelete(list, &err);
  epmg_DatabaseDelete(&database);
  EXPECT_EQ(database, nullptr);
}

// Files are shared by processes of any locale: a process whose numeric locale writes a decimal
// comma reads "1.5" as a number and writes numbers with a decimal point, as any other does.
TEST(EpmgDatabase, NumbersKeepTheirDecimalPointUnderADecimalCommaLocale) {
  const taviron::testing::TempDir dir("taviron_epmg");
  const std::string file = (dir.path() / "user.prf").string();
  std::ofstream(file) << "view/zoom = 1.5\n";
  taviron::testing::DecimalCommaLocale comma;
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  taviron::testing::ErrorSlot err;
  Epmg_Database *database = epmg_DatabaseCreate("numbers", EPMG_FORMAT_PREFERENCES, &err);
  ASSERT_NE(database, nullptr);
  const char *files[] = {file.c_str()};
  Estr_StringList *list = estr_StringToStringList(1, files, &err);
  epmg_DatabaseSetLevels(database, list, 0, &err);
  ASSERT_FALSE(err) << taviron::testing::Chain(err);

  Epmg_Preference record{nullptr, Text("view"), Text("zoom"), {}, EPMG_TYPE_NUMBER, 0};
  epmg_GetPreference(database, &record, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(record.valueType, EPMG_TYPE_NUMBER);
  EXPECT_EQ(record.value.number, 1.5);
  record.name = Text("scale");
  record.value.number = 0.25;
  EXPECT_EQ(epmg_PutPreference(database, &record, &err), 1);
  epmg_DatabaseSave(database, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(ReadText(file), "view/zoom = 1.5\nview/scale = 0.25\n");

  // A number as text and text as a number.
  epmg_PreferenceConvert(&record, EPMG_TYPE_STRING, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_STREQ(record.value.string, "0.25");
  epmg_PreferenceConvert(&record, EPMG_TYPE_NUMBER, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(record.valueType, EPMG_TYPE_NUMBER);
  EXPECT_EQ(record.value.number, 0.25);
  epmg_PreferenceValueClear(&record);
  estr_StringListDelete(list, &err);
  epmg_DatabaseDelete(&database);
}

// Files written elsewhere end their lines with LF, CR LF or CR alone: each line is its own entry,
// whatever the line end, and a malformed line is reported with its own number.
TEST(EpmgDatabase, EveryLineEndSeparatesEntries) {
  const taviron::testing::TempDir dir("taviron_epmg_lines");
  struct Case {
    const char *name;
    int32_t format;
    std::string text;
    const char *category;
    std::vector<std::string> pairs; // keys and values of the category, alternating
  };
  const std::vector<Case> cases = {
      {"preferences, LF", EPMG_FORMAT_PREFERENCES, "a/b = 1\na/c = \"x y\"\n", "a", {"b", "1", "c", "x y"}},
      {"preferences, CR LF", EPMG_FORMAT_PREFERENCES, "a/b = 1\r\na/c = 2\r\n", "a", {"b", "1", "c", "2"}},
      {"preferences, CR", EPMG_FORMAT_PREFERENCES, "# note\ra/b = 1\ra/c = 2\r", "a", {"b", "1", "c", "2"}},
      {"preferences, mixed", EPMG_FORMAT_PREFERENCES, "a/b = 1\r\ra/c = 2\na/d = 3", "a",
       {"b", "1", "c", "2", "d", "3"}},
      {"configuration, CR", EPMG_FORMAT_CONFIGURATION, "[lp1]\rmodel = A\r; note\rdevice = /dev/lp1\r", "lp1",
       {"model", "A", "device", "/dev/lp1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir.path() / "level.txt").string();
    taviron::testing::WriteText(file, c.text);
    Eerr_ErrorReport *err = nullptr;
    Epmg_Database *database = epmg_DatabaseCreate("lines", c.format, &err);
    const char *files[] = {file.c_str()};
    Estr_StringList *list = estr_StringToStringList(1, files, &err);
    epmg_DatabaseSetLevels(database, list, 0, &err);
    EXPECT_EQ(err, nullptr);
    Estr_StringList *pairs = epmg_DatabaseKeys(database, c.category, &err);
    ASSERT_NE(pairs, nullptr);
    EXPECT_EQ(std::vector<std::string>(pairs->strings, pairs->strings + pairs->count), c.pairs);
    estr_StringListDelete(pairs, &err);
    estr_StringListDelete(list, &err);
    epmg_DatabaseDelete(&database);
    eerr_DeleteErrorReportEx(&err);
  }

  // The line of a malformed entry is counted across CR line ends.
  const std::string file = (dir.path() / "bad.txt").string();
  taviron::testing::WriteText(file, "a/b = 1\ra/c = 2\r\nbroken\r");
  Eerr_ErrorReport *err = nullptr;
  Epmg_Database *database = epmg_DatabaseCreate("lines", EPMG_FORMAT_PREFERENCES, &err);
  const char *files[] = {file.c_str()};
  Estr_StringList *list = estr_StringToStringList(1, files, &err);
  epmg_DatabaseSetLevels(database, list, 0, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(std::string(err->next ? err->next->message : err->message).find("line 3:"), std::string::npos);
  eerr_DeleteErrorReportEx(&err);
  estr_StringListDelete(list, &err);
  epmg_DatabaseDelete(&database);
}

// A configuration file may hold any number of instances, and an instance any number of keys:
// reading such a file, listing its instances and reading a key of each take time linear in their
// count (a name compared with every one before it takes the count squared). Names still compare
// without regard to case: a repeated instance or key, in other letters, is the same one.
TEST(EpmgDatabase, ManyInstancesAndKeysTakeLinearTime) {
  const taviron::testing::TempDir dir("taviron_epmg_many");
  const auto seconds = [&](int32_t count) {
    std::string text;
    for (int32_t i = 0; i < count; ++i) text += "[I" + std::to_string(i) + "]\nk = " + std::to_string(i) + "\n";
    text += "[wide]\n";
    for (int32_t i = 0; i < count; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    text += "[WIDE]\nK0 = again\n[i0]\nK = first\n";
    const std::string file = (dir.path() / ("many" + std::to_string(count) + ".cfg")).string();
    taviron::testing::WriteText(file, text);
    const char *files[] = {file.c_str()};
    Estr_StringList *list = estr_StringToStringList(1, files, nullptr);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      taviron::testing::ErrorSlot err;
      const double start = taviron::testing::ThreadCpuSeconds();
      Epmg_Database *database = epmg_DatabaseCreate("many", EPMG_FORMAT_CONFIGURATION, &err);
      epmg_DatabaseSetLevels(database, list, 0, &err);
      EXPECT_EQ(nullptr, err.get()) << taviron::testing::Chain(err);
      Estr_StringList *instances = epmg_DatabaseCategories(database, nullptr);
      Estr_StringList *wide = epmg_DatabaseKeys(database, "Wide", nullptr);
      std::vector<std::string> values; // of k in each instance ("" when it has none)
      for (int32_t i = 0; instances && i < instances->count; ++i) {
        Epmg_Preference record{nullptr, instances->strings[i], Text("k"), {}, EPMG_TYPE_STRING, 0};
        epmg_GetPreference(database, &record, nullptr);
        values.push_back(record.value.string ? record.value.string : "");
        epmg_PreferenceValueClear(&record);
      }
      best = std::min(best, taviron::testing::ThreadCpuSeconds() - start);
      EXPECT_EQ(count + 1, instances ? instances->count : -1);
      EXPECT_EQ(2 * count, wide ? wide->count : -1);
      if (wide && wide->count > 1) {
        EXPECT_STREQ("again", wide->strings[1]);
      }
      if (values.size() == static_cast<std::size_t>(count) + 1) {
        EXPECT_EQ("first", values.front());
        EXPECT_EQ(std::to_string(count - 1), values[static_cast<std::size_t>(count) - 1]);
        EXPECT_EQ("", values.back()); // the wide instance has k0 to k<count - 1>, no k
      }
      estr_StringListDelete(instances, nullptr);
      estr_StringListDelete(wide, nullptr);
      epmg_DatabaseDelete(&database);
    }
    estr_StringListDelete(list, nullptr);
    return best;
  };
  // Eight times the instances and keys: about eight times as long (squared, 64 times).
  const double small = seconds(2000);
  const double large = seconds(16000);
  EXPECT_LT(large / small, 24) << small << " s for 2000, " << large << " s for 16000";
}

// A level file that is no regular file (a folder, a pipe) is reported and its level left empty,
// at once: a pipe that nobody writes is never waited on (the reading runs in a child that an
// alarm ends should it wait). The level's name keeps what stands there: a save passes it over.
TEST(EpmgDatabase, ALevelThatIsNoFileIsReportedAtOnce) {
  const taviron::testing::TempDir dir("taviron_epmg_special");
  const std::string pipe = (dir.path() / "pipe.cfg").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string &file : {dir.str(), pipe}) {
    SCOPED_TRACE(file);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      Eerr_ErrorReport *err = nullptr;
      Epmg_Database *database = epmg_DatabaseCreate("special", EPMG_FORMAT_CONFIGURATION, &err);
      const char *files[] = {file.c_str()};
      Estr_StringList *list = estr_StringToStringList(1, files, &err);
      epmg_DatabaseSetLevels(database, list, 0, &err);
      const bool reported = err && err->code == 3;
      eerr_DeleteErrorReportEx(&err);
      epmg_DatabaseAddCategory(database, "lp1", &err);
      epmg_DatabaseSave(database, &err);
      eerr_DeleteErrorReportEx(&err);
      struct stat status {};
      const bool kept = stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
      return reported && kept ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

// Two writers of one level (two processes, or two databases of one process) each read the file,
// change their own values and save: a save writes the file as it stands then with the writer's
// changes on top, so neither writer's changes are lost, and a value both changed is the later
// saver's. Writers saving at the same time take turns.
TEST(EpmgDatabase, TwoWritersOfOneLevelKeepEachOthersChanges) {
  const taviron::testing::TempDir dir("taviron_epmg_writers");
  struct Case {
    const char *what;
    int32_t format;
    const char *before;
    const char *expected;
  };
  const Case cases[] = {
      {"preferences", EPMG_FORMAT_PREFERENCES, "zav/kept = 0\nzav/both = 0\n",
       "zav/kept = 0\nzav/both = second\nzav/first = 1\nzav/second = 2\nnew/only = 1\n"},
      {"configuration", EPMG_FORMAT_CONFIGURATION, "[zav]\nkept = 0\nboth = 0\n",
       "[zav]\nkept = 0\nboth = second\nfirst = 1\nsecond = 2\n\n[new]\nonly = 1\n\n[added]\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = (dir.path() / (std::string(c.what) + ".txt")).string();
    std::ofstream(file) << c.before;
    taviron::testing::ErrorSlot err;
    const char *files[] = {file.c_str()};
    Estr_StringList *list = estr_StringToStringList(1, files, &err);
    Epmg_Database *writers[2] = {epmg_DatabaseCreate("writers", c.format, &err),
                                 epmg_DatabaseCreate("writers", c.format, &err)};
    for (Epmg_Database *database : writers) epmg_DatabaseSetLevels(database, list, 0, &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err.get());
    const auto put = [&](Epmg_Database *database, const char *category, const char *name, const char *text) {
      Epmg_Preference record{nullptr, Text(category), Text(name), {}, EPMG_TYPE_STRING, 0};
      record.value.string = Text(text);
      epmg_PutPreference(database, &record, &err);
    };
    put(writers[0], "zav", "first", "1");
    put(writers[0], "zav", "both", "first");
    put(writers[0], "new", "only", "1");
    put(writers[1], "zav", "second", "2");
    put(writers[1], "zav", "both", "second");
    if (c.format == EPMG_FORMAT_CONFIGURATION) epmg_DatabaseAddCategory(writers[1], "added", &err);
    epmg_DatabaseSave(writers[0], &err);
    epmg_DatabaseSave(writers[1], &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err.get());
    EXPECT_EQ(ReadText(file), c.expected);
    // The later saver reads what it wrote: the other's values too.
    Epmg_Preference first{nullptr, Text("zav"), Text("first"), {}, EPMG_TYPE_STRING, 0};
    epmg_GetPreference(writers[1], &first, &err);
    ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err.get());
    EXPECT_STREQ(first.value.string, "1");
    epmg_PreferenceValueClear(&first);
    // A file that another writer left unreadable since is reported and kept as it is.
    const std::string damaged = std::string("no equals sign\n") + c.before;
    std::ofstream(file) << damaged;
    put(writers[0], "zav", "later", "3");
    epmg_DatabaseSave(writers[0], &err);
    EXPECT_TRUE(taviron::testing::Reported(err, "epmg_DatabaseSave", 5)) << taviron::testing::Chain(err.get());
    EXPECT_EQ(ReadText(file), damaged);
    for (Epmg_Database *&database : writers) epmg_DatabaseDelete(&database);
    estr_StringListDelete(list, nullptr);
  }

  // Writers that save at the same time, each its own keys, many times: every key stays.
  const std::string file = (dir.path() / "together.prf").string();
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int writer = 0; writer < 2; ++writer)
    threads.emplace_back([&, writer] {
      Eerr_ErrorReport *err = nullptr;
      const char *files[] = {file.c_str()};
      Estr_StringList *list = estr_StringToStringList(1, files, &err);
      Epmg_Database *database = epmg_DatabaseCreate("together", EPMG_FORMAT_PREFERENCES, &err);
      epmg_DatabaseSetLevels(database, list, 0, &err);
      for (int round = 0; round < kRounds && !err; ++round) {
        const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(round);
        Epmg_Preference record{nullptr, Text("keys"), Text(name.c_str()), {}, EPMG_TYPE_STRING, 0};
        record.value.string = Text("x");
        epmg_PutPreference(database, &record, &err);
        if (!err) epmg_DatabaseSave(database, &err);
      }
      if (err) ++failures;
      eerr_DeleteErrorReportEx(&err);
      epmg_DatabaseDelete(&database);
      estr_StringListDelete(list, nullptr);
    });
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string text = ReadText(file);
  for (int writer = 0; writer < 2; ++writer)
    for (int round = 0; round < kRounds; ++round) {
      const std::string line = "keys/w" + std::to_string(writer) + "_" + std::to_string(round) + " = x\n";
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }

  // Two writers of their own user levels merge all levels into the one global file: what the
  // other merged there first stays.
  const std::string global = (dir.path() / "global.prf").string();
  std::ofstream(global) << "zav/site = 1\n";
  Epmg_Database *users[2] = {};
  for (int writer = 0; writer < 2; ++writer) {
    const std::string user = (dir.path() / ("user" + std::to_string(writer) + ".prf")).string();
    const char *files[] = {global.c_str(), user.c_str()};
    Estr_StringList *list = estr_StringToStringList(2, files, nullptr);
    users[writer] = epmg_DatabaseCreate("users", EPMG_FORMAT_PREFERENCES, nullptr);
    epmg_DatabaseSetLevels(users[writer], list, 1, nullptr);
    estr_StringListDelete(list, nullptr);
    const std::string name = "user" + std::to_string(writer);
    Epmg_Preference record{nullptr, Text("zav"), Text(name.c_str()), {}, EPMG_TYPE_STRING, 0};
    record.value.string = Text("x");
    EXPECT_EQ(epmg_PutPreference(users[writer], &record, nullptr), 1);
  }
  for (Epmg_Database *database : users) {
    taviron::testing::ErrorSlot err;
    epmg_DatabaseWrite(database, -1, nullptr, global.c_str(), &err);
    EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err.get());
  }
  EXPECT_EQ(ReadText(global), "zav/site = 1\nzav/user0 = x\nzav/user1 = x\n");
  for (Epmg_Database *&database : users) epmg_DatabaseDelete(&database);
}

// A level file that could not be read when the levels were read (a malformed line) holds values
// the database never had: neither the level nor all levels merged into the first level's file
// (the global flush) are written over it, which would lose them. It is reported and stays.
TEST(EpmgDatabase, AWriteKeepsALevelFileThatCouldNotBeRead) {
  const taviron::testing::TempDir dir("taviron_epmg_merge_unread");
  const std::string global = (dir.path() / "global.prf").string();
  const std::string user = (dir.path() / "user.prf").string();
  const std::string damaged = "zav/site = 1\nno equals sign\nzav/other = 2\n";
  std::ofstream(global) << damaged;
  std::ofstream(user) << "zav/mine = 3\n";
  const char *files[] = {global.c_str(), user.c_str()};
  Estr_StringList *list = estr_StringToStringList(2, files, nullptr);
  Epmg_Database *database = epmg_DatabaseCreate("merge", EPMG_FORMAT_PREFERENCES, nullptr);
  taviron::testing::ErrorSlot err;
  epmg_DatabaseSetLevels(database, list, 1, &err);
  EXPECT_TRUE(taviron::testing::Reported(err, "epmg_DatabaseSetLevels", 4)) << taviron::testing::Chain(err);
  err.Reset();
  epmg_DatabaseWrite(database, -1, nullptr, global.c_str(), &err);
  EXPECT_TRUE(taviron::testing::Reported(err, "epmg_DatabaseWrite", 5)) << taviron::testing::Chain(err);
  EXPECT_EQ(ReadText(global), damaged);
  // Nor is the level, empty for want of its values, written over its own file; elsewhere it is.
  epmg_DatabaseWrite(database, 0, nullptr, global.c_str(), &err);
  EXPECT_TRUE(taviron::testing::Reported(err, "epmg_DatabaseWrite", 5)) << taviron::testing::Chain(err);
  EXPECT_EQ(ReadText(global), damaged);
  const std::string copy = (dir.path() / "copy.prf").string();
  epmg_DatabaseWrite(database, 0, nullptr, copy.c_str(), &err);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(ReadText(copy), "");
  // Once the file reads again the merge goes on top of what it holds.
  std::ofstream(global) << "zav/site = 1\n";
  err.Reset();
  epmg_DatabaseWrite(database, -1, nullptr, global.c_str(), &err);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(ReadText(global), "zav/site = 1\nzav/mine = 3\n");
  epmg_DatabaseDelete(&database);
  estr_StringListDelete(list, nullptr);

  // Neither all levels merged nor one category of them go over any other level's file that could
  // not be read (the user's, a category over the global file).
  std::ofstream(global) << damaged;
  std::ofstream(user) << damaged;
  list = estr_StringToStringList(2, files, nullptr);
  database = epmg_DatabaseCreate("merge", EPMG_FORMAT_PREFERENCES, nullptr);
  epmg_DatabaseSetLevels(database, list, 1, &err);
  EXPECT_TRUE(taviron::testing::Reported(err, "epmg_DatabaseSetLevels", 4)) << taviron::testing::Chain(err);
  Epmg_Preference record{nullptr, const_cast<char *>("zav"), const_cast<char *>("new"), {}, EPMG_TYPE_STRING, 0};
  record.value.string = const_cast<char *>("4");
  EXPECT_EQ(epmg_PutPreference(database, &record, nullptr), 1);
  const struct {
    const char *category;
    const std::string &file;
  } refused[] = {{nullptr, user}, {"zav", user}, {"zav", global}};
  for (const auto &c : refused) {
    SCOPED_TRACE(c.file + (c.category ? " (one category)" : ""));
    err.Reset();
    epmg_DatabaseWrite(database, -1, c.category, c.file.c_str(), &err);
    EXPECT_TRUE(taviron::testing::Reported(err, "epmg_DatabaseWrite", 5)) << taviron::testing::Chain(err);
    EXPECT_EQ(ReadText(c.file), damaged);
  }
  err.Reset();
  epmg_DatabaseWrite(database, -1, "zav", copy.c_str(), &err);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(ReadText(copy), "zav/new = 4\n");
  epmg_DatabaseDelete(&database);
  estr_StringListDelete(list, nullptr);
}

void Noop(void *, Epmg_Preference *) {}
void Other(void *, Epmg_Preference *) {}

TEST(EpmgDatabase, CallbackRegistration) {
  Eerr_ErrorReport *err = nullptr;
  Epmg_Database *database = epmg_DatabaseCreate("preferences", EPMG_FORMAT_PREFERENCES, &err);
  int data = 0;
  Epmg_PreferenceCallbackRecord a{nullptr, Text("zav"), Text("tmpdir"), &Noop, &data, 0};
  Epmg_PreferenceCallbackRecord b{nullptr, Text("zav"), Text("tmpdir"), &Other, nullptr, 0};
  epmg_AddCallback(database, &a, &err);
  epmg_AddCallback(database, &a, &err);
  epmg_AddCallback(database, &b, &err);
  ASSERT_EQ(err, nullptr);
  Epmg_Preference key{nullptr, Text("Zav"), Text("TMPDIR"), {}, 0, 0};
  Epmg_CallbackNode *list = epmg_GetCallbackList(database, &key);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->callback, &Noop);
  EXPECT_EQ(list->userData, &data);
  EXPECT_EQ(list->processId, getpid());
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->callback, &Other);
  EXPECT_EQ(list->next->next, nullptr);
  epmg_FreeCallbackList(list);

  epmg_RemoveCallback(database, &a, &err); // only Noop goes
  list = epmg_GetCallbackList(database, &key);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->callback, &Other);
  epmg_FreeCallbackList(list);
  b.callback = nullptr; // every callback of the key and process
  epmg_RemoveCallback(database, &b, &err);
  EXPECT_EQ(epmg_GetCallbackList(database, &key), nullptr);

  a.callback = nullptr;
  epmg_AddCallback(database, &a, &err);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  epmg_DatabaseDelete(&database);
}

// The typed reads, with the local store and with an installed get hook.
class EpmgAccess : public ::testing::Test {
protected:
  void SetUp() override {
    std::ofstream(root_ / "preferences.prf") << "annotation/text_fill_order = Fill-Last\n"
                                                "annotation/mitre_limit = wide\n"
                                                "vector/err_suppress = No\n";
    setenv("NORIX_PREFERENCES_PATH", root_.c_str(), 1);
    unsetenv("NORIX_CFG_PATH");
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1); // no configuration of the user's
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(nullptr);
  }
  void TearDown() override {
    epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_KIND_ADDRESS, nullptr, EPMG_METHOD_GET, nullptr,
                                            EPMG_METHOD_ADD_CALLBACK, nullptr, EPMG_METHOD_FLUSH, nullptr,
                                            0, nullptr);
    eprf_DefaultDatabaseTerminate();
  }
  const taviron::testing::TempDir folder_{"taviron_epmg"};
  const fs::path root_ = folder_.path();
};

TEST_F(EpmgAccess, LocalReadsAndDefaults) {
  Eerr_ErrorReport *err = nullptr;
  char *order = epmg_GetEnumPreference("annotation", "text_fill_order", "Fill-First", &err);
  EXPECT_STREQ(order, "Fill-Last");
  emsc_HeapFree(order);
  EXPECT_EQ(err, nullptr);

  // A failed read gives the default with a report.
  EXPECT_DOUBLE_EQ(epmg_GetNumberPreference("annotation", "mitre_limit", 10, &err), 10);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "epmg_GetNumberPreference");
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(epmg_GetBooleanPreference("norix", "dll_runtime_scan", 0, &err), 0);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  char *fallback = epmg_GetEnumPreference("vector", "missing", "Yes", &err);
  EXPECT_STREQ(fallback, "Yes");
  emsc_HeapFree(fallback);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(epmg_GetStringPreference("zav", "tmpdir", nullptr, &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  // A null slot drops the report.
  EXPECT_DOUBLE_EQ(epmg_GetNumberPreference("vector", "memcache_limit", 1024, nullptr), 1024);
  EXPECT_DOUBLE_EQ(epmg_GetNumberPreference(nullptr, "x", 3, &err), 3);
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
}

int32_t connectionKind = 2;
int32_t *seenKind = nullptr;
int getCalls = 0;

void GetHook(int32_t *kind, Epmg_Preference **record, Eerr_ErrorReport **err) {
  seenKind = kind;
  ++getCalls;
  if (std::string((*record)->name) == "missing") {
    *record = nullptr;
    *err = eerr_CreateErrorReport("esmg_PreferenceGet", 2696, 2, nullptr, "esmg_PreferenceGet failed");
    return;
  }
  (*record)->valueType = EPMG_TYPE_NUMBER;
  (*record)->value.number = 0.7;
}

Epmg_Preference *addedKey = nullptr;
void AddHook(int32_t *, Epmg_Preference *key, Epmg_CallbackInfo *info, Eerr_ErrorReport **) {
  addedKey = key;
  EXPECT_EQ(info->processId, getpid());
  EXPECT_EQ(info->callback, &Noop);
}

int32_t flushedLevel = 0;
void FlushHook(int32_t *, int32_t level, Eerr_ErrorReport **) { flushedLevel = level; }

TEST_F(EpmgAccess, InstalledHooksAnswer) {
  Eerr_ErrorReport *err = nullptr;
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_KIND_ADDRESS, &connectionKind, EPMG_METHOD_GET,
                                          &GetHook, EPMG_METHOD_ADD_CALLBACK, &AddHook,
                                          EPMG_METHOD_FLUSH, &FlushHook, 0, &err);
  ASSERT_EQ(err, nullptr);
  EXPECT_EQ(epmg_GetBooleanPreference("zav", "use_ie", 1, &err), 0); // 0.7 truncates to false
  EXPECT_EQ(seenKind, &connectionKind);
  char *text = epmg_GetStringPreference("annotation", "text_fill_order", nullptr, &err);
  EXPECT_STREQ(text, "0.7"); // the hook answers, not the file
  emsc_HeapFree(text);
  EXPECT_DOUBLE_EQ(epmg_GetNumberPreference("zav", "missing", 5, &err), 5);
  ASSERT_NE(err, nullptr);
  ASSERT_NE(err->next, nullptr);
  EXPECT_EQ(err->next->code, 2696);
  eerr_DeleteErrorReportEx(&err);

  epmg_AddPreferenceCallback("annotation", "mitre_limit", &Noop, nullptr, &err);
  ASSERT_NE(addedKey, nullptr);
  epmg_SaveGlobalPreference(&err);
  EXPECT_EQ(flushedLevel, 2);
  epmg_SaveUserPreference(&err);
  EXPECT_EQ(flushedLevel, 1);

  // An unknown keyword changes nothing: the hooks stay as they were.
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, nullptr, 42, &GetHook, 0, &err);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "epmg_PreferenceImplementationMethodsSet");
  eerr_DeleteErrorReportEx(&err);
  const int before = getCalls;
  epmg_GetNumberPreference("zav", "x", 0, &err);
  EXPECT_EQ(getCalls, before + 1);

  // A null function puts the local store back.
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, nullptr, 0, &err);
  ASSERT_EQ(err, nullptr);
  text = epmg_GetEnumPreference("annotation", "text_fill_order", nullptr, &err);
  EXPECT_STREQ(text, "Fill-Last");
  emsc_HeapFree(text);
  EXPECT_EQ(getCalls, before + 1);
}

} // namespace

// A level saved, or a database written over a file, keeps the permission bits of the file it
// replaces, as a file written over in place keeps them: a level kept from other users is not
// opened to them by a save. A new file gets the default.
TEST(EpmgDatabase, ASaveKeepsTheModeOfTheFileItReplaces) {
  const taviron::testing::TempDir dir("taviron_epmg_mode");
  const std::string level = (dir.path() / "a.cfg").string(), copy = (dir.path() / "copy.cfg").string();
  const mode_t mask = umask(022);
  auto modeOf = [](const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t{07777};
  };
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    std::ofstream(level) << "[lp1]\nmodel = A\n";
    std::ofstream(copy) << "old\n";
    ASSERT_EQ(chmod(level.c_str(), mode), 0);
    ASSERT_EQ(chmod(copy.c_str(), mode), 0);
    Eerr_ErrorReport *err = nullptr;
    Epmg_Database *database = epmg_DatabaseCreate("printers", EPMG_FORMAT_CONFIGURATION, &err);
    const char *files[] = {level.c_str()};
    Estr_StringList *list = estr_StringToStringList(1, files, &err);
    epmg_DatabaseSetLevels(database, list, 0, &err);
    estr_StringListDelete(list, &err);
    Epmg_Preference record{nullptr, Text("lp1"), Text("numcopies"), {}, EPMG_TYPE_NUMBER, 0};
    record.value.number = 2;
    EXPECT_EQ(epmg_PutPreference(database, &record, &err), 1);
    epmg_DatabaseSave(database, &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(modeOf(level), mode);
    EXPECT_EQ(ReadText(level), "[lp1]\nmodel = A\nnumcopies = 2\n\n");
    epmg_DatabaseWrite(database, -1, nullptr, copy.c_str(), &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(modeOf(copy), mode);
    EXPECT_EQ(ReadText(copy), "[lp1]\nmodel = A\nnumcopies = 2\n\n");
    std::filesystem::remove(copy);
    epmg_DatabaseWrite(database, -1, nullptr, copy.c_str(), &err);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(modeOf(copy), mode_t{0644});
    eerr_DeleteErrorReportEx(&err);
    epmg_DatabaseDelete(&database);
  }
  umask(mask);
}
