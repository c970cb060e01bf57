// The font data base, its ".fdb" files, its lookups and the font family lists.
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "eevg.h"
#include "emsc.h"
#include "graphics_testing.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
using taviron::testing::Chain;
using taviron::testing::Reported;
using taviron::testing::ErrorSlot;

// A scratch folder removed with the test.
class Scratch {
public:
  // The process id and a counter make the folder name, for example eevg_fdb_4711_1 for the first
  // folder of process 4711. Test processes running side by side, and several objects in one
  // process, therefore do not share a folder.
  Scratch() {
    path_ = fs::temp_directory_path() / ("eevg_fdb_" + std::to_string(getpid()) + "_" + std::to_string(++serial_));
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  // Returns the full path as a string by value. A caller that passes c_str() on to the parser must
  // keep that string alive during the call.
  std::string Write(const std::string &name, const std::string &text) const {
    const fs::path file = path_ / name;
    taviron::testing::WriteText(file, text);
    return file.string();
  }
  std::string Path() const { return path_.string(); }

private:
  // One counter for the whole process rather than one per object; it is raised before use, so
  // numbering starts at 1.
  static inline int serial_ = 0;
  fs::path path_;
};

TEST(FontDataBase, ReadsTheFixtureInFileOrder) {
  ErrorSlot err;
  Eevg_FontDataBaseRecord *head = eevg_FontDataBaseCreate(&err);
  ASSERT_NE(head, nullptr) << Chain(err.get());
  // The same pointer has to come back: the list is built once per process, and the other tests
  // here work on these same records.
  EXPECT_EQ(eevg_FontDataBaseCreate(&err), head);
  // The 11 is the number of entries in the font fixture. Adding an entry there also means changing
  // the walk below, the loop bounds in LookupsBySortedNames, and the build test.
  EXPECT_EQ(eevg_FontDataBaseFontCountGet(&err), 11);
  EXPECT_STREQ(eevg_FontDataBaseFontNameGet(head), "Times Bold Italic");
  EXPECT_STREQ(eevg_FontDataBaseFontFileNameGet(head), "timesbi");
  EXPECT_STREQ(eevg_FontDataBasePSFileNameGet(head), "Times-BoldItalic");
  EXPECT_STREQ(eevg_FontDataBaseZavFontGet(head), "times_bi");
  EXPECT_EQ(eevg_FontDataBaseInsertDirGet(head), 0);
  EXPECT_STREQ(eevg_FontDataBaseChooserStringGet(head), "Times Bold Italic");
  EXPECT_STREQ(eevg_FontDataBaseFontServerNameGet(head), "Outline");
  Eevg_FontDataBaseRecord *last = head;
  // Starts at 1 because last already stands on the first record. The loop stops on the final
  // record instead of running to null, so ten steps give 11 and last can still be examined. This
  // checks the links independently of the stored count.
  int count = 1;
  while (eevg_FontDataBaseNextGet(last)) last = eevg_FontDataBaseNextGet(last), ++count;
  EXPECT_EQ(count, 11);
  EXPECT_STREQ(eevg_FontDataBaseFontNameGet(last), "Hebrew Sans");
  // 1 is what a right_to_left entry yields, and 0 a left_to_right one, as the parser test further
  // down shows.
  EXPECT_EQ(eevg_FontDataBaseInsertDirGet(last), 1);
  EXPECT_EQ(eevg_FontDataBaseFontNameGet(nullptr), nullptr);
  // The direction of a null record is 0, the same answer as for a left_to_right record, so the
  // value alone cannot tell the two apart.
  EXPECT_EQ(eevg_FontDataBaseInsertDirGet(nullptr), 0);
  EXPECT_EQ(eevg_FontDataBaseNextGet(nullptr), nullptr);
}

// The process-wide data base is the renderer's: handed to eevg_FontDataBaseFree, it or a record
// of it is not freed (only the caller's pointer is cleared), and it still answers afterwards.
TEST(FontDataBase, FreeLeavesTheProcessWideDataBase) {
  ErrorSlot err;
  Eevg_FontDataBaseRecord *head = eevg_FontDataBaseCreate(&err);
  ASSERT_NE(head, nullptr) << Chain(err.get());
  // The free call clears head, so the address is kept here for the comparison at the end.
  Eevg_FontDataBaseRecord *const base = head;
  // A record from inside the list is tried as well as the head, since both must be recognised as
  // part of the process-wide list.
  Eevg_FontDataBaseRecord *second = eevg_FontDataBaseNextGet(head);
  ASSERT_NE(second, nullptr);
  // The number of live blocks before any free call. It must stay equal after each one, which shows
  // that nothing was released even though the pointer was cleared.
  const int64_t live = emsc_TestLiveBlocks();
  for (Eevg_FontDataBaseRecord **pointer : {&head, &second}) {
    eevg_FontDataBaseFree(pointer);
    EXPECT_EQ(*pointer, nullptr);
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
  EXPECT_EQ(eevg_FontDataBaseCreate(&err), base);
  EXPECT_EQ(eevg_FontDataBaseFontCountGet(&err), 11);
  EXPECT_STREQ(eevg_FontDataBaseLookupFontName(nullptr, "timesbi", &err), "Times Bold Italic") << Chain(err.get());
}

TEST(FontDataBase, LookupsBySortedNames) {
  ErrorSlot err;
  Eevg_FontDataBaseRecord **byName = eevg_FontDataBaseSortedByFontNameGet(&err);
  ASSERT_NE(byName, nullptr) << Chain(err.get());
  // A strict less-than proves both the order and that no name occurs twice. The std::string on the
  // left makes this a comparison of text; two plain char pointers would be compared by address.
  for (int i = 1; i < 11; ++i) EXPECT_LT(std::string(byName[i - 1]->fontName), byName[i]->fontName);
  Eevg_FontDataBaseRecord **byFile = eevg_FontDataBaseSortedByFontFileNameGet(&err);
  ASSERT_NE(byFile, nullptr);
  for (int i = 1; i < 11; ++i) EXPECT_LT(std::string(byFile[i - 1]->fontFileName), byFile[i]->fontFileName);

  // Every record is found by each of its names, from the first to the last of the arrays.
  for (Eevg_FontDataBaseRecord *r = eevg_FontDataBaseCreate(nullptr); r; r = r->next) {
    // The result is compared by address, not by name: a lookup with a null first argument must
    // return the very record of the process-wide list, so the sorted arrays refer to those records
    // rather than to duplicates.
    EXPECT_EQ(eevg_FontDataBaseLookupByFontName(nullptr, r->fontName, &err), r) << r->fontName;
    EXPECT_EQ(eevg_FontDataBaseLookupByFontFileName(nullptr, r->fontFileName, &err), r);
  }
  // The two helpers translate in opposite directions: file name to font name here, font name to
  // file name in the next line.
  EXPECT_STREQ(eevg_FontDataBaseLookupFontName(nullptr, "arialsb", &err), "Arial SemiBold");
  EXPECT_STREQ(eevg_FontDataBaseLookupFontFileName(nullptr, "Times Italic", &err), "timesi");

  // The names miss at different places: Aardvark sorts before the Arial fonts, Zzz after the Times
  // fonts, and Times Ital falls in the middle as a mere beginning of Times Italic, which must not
  // count as a match.
  struct Miss {
    const char *name;
  } misses[] = {{"Aardvark"}, {"Times Ital"}, {"Zzz"}, {""}};
  for (const Miss &m : misses) {
    EXPECT_EQ(eevg_FontDataBaseLookupByFontName(nullptr, m.name, &err), nullptr);
    EXPECT_TRUE(Reported(err.get(), "eevg_FontDataBaseLookupByFontName", 2,
                         (std::string("FontName ") + m.name + " not found on fdb").c_str()));
  }
  EXPECT_EQ(eevg_FontDataBaseLookupFontName(nullptr, "nosuch", &err), nullptr);
  // err.get() is the report of the outermost function and next leads to its cause, so the helper's
  // report comes first and the failed lookup that names the missing file second.
  ASSERT_TRUE(Reported(err.get(), "eevg_FontDataBaseLookupFontName", 1,
                       "Error returned from eevg_FontDataBaseLookupByFontFileName"));
  EXPECT_TRUE(Reported(err->next, "eevg_FontDataBaseLookupByFontFileName", 2, "FontFileName nosuch not found on fdb"));
  EXPECT_EQ(eevg_FontDataBaseLookupFontFileName(nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_FontDataBaseLookupFontFileName", 1,
                       "Error returned from eevg_FontDataBaseLookupByFontName"));
}

// Each font name is split into family, weight and slant: Times Bold Italic gives Times, Bold and
// i. A name without a weight word gets Normal, and one without a closing Italic gets r. The table
// is keyed by file name because that is how the fonts are looked up below.
TEST(FontFamilies, FamiliesWeightsAndSlants) {
  ErrorSlot err;
  Eevg_FontFamily *list = eevg_FontFamilyListCreate(&err);
  ASSERT_NE(list, nullptr) << Chain(err.get());
  struct Case {
    const char *file, *family, *weight, *slant;
  } cases[] = {
      {"timesbi", "Times", "Bold", "i"},
      {"timesib", "Times", "Normal", "i"},
      {"timesi", "Times", "Normal", "i"},
      {"times", "Times", "Normal", "r"},
      {"arialxb", "Arial", "Extra-Bold", "r"},
      {"arialsb", "Arial", "SemiBold", "r"},
      {"italicscript", "Italic Script", "Normal", "r"},
      // A name that begins with a weight or with "Italic" is searched on past its start.
      {"lighthousel", "Lighthouse", "Light", "r"},
      {"lighthouseb", "Lighthouse", "Bold", "r"},
      {"italicai", "Italica", "Normal", "i"},
      {"hebrew", "Hebrew Sans", "Normal", "r"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Eevg_FontWithSlant *slant = eevg_FontFindByFileName(list, c.file, &err);
    ASSERT_NE(slant, nullptr) << Chain(err.get());
    EXPECT_STREQ(eevg_FontFamilyNameGet(slant), c.family);
    EXPECT_STREQ(eevg_FontWeightGet(slant), c.weight);
    EXPECT_STREQ(eevg_FontSlantGet(slant), c.slant);
    EXPECT_STREQ(eevg_FontFileNameGet(slant), c.file);
    // The family is reached in two ways, by name from the list and by the link back from the font.
    // Equal addresses mean the fonts of a family share one family record.
    Eevg_FontFamily *family = eevg_FontFamilyFindByName(list, c.family, &err);
    EXPECT_EQ(eevg_FontFamilyGet(slant), family);
  }

  // Families in font-name order, each once; weights in the order first met.
  Estr_StringList *names = eevg_FontFamilyListFamilyNamesGet(list);
  ASSERT_NE(names, nullptr);
  // The eleven fonts fall into six families: four in Times, two each in Arial and Lighthouse, and
  // one each in Hebrew Sans, Italic Script and Italica.
  ASSERT_EQ(names->count, 6);
  EXPECT_STREQ(names->strings[0], "Arial");
  EXPECT_STREQ(names->strings[1], "Hebrew Sans");
  EXPECT_STREQ(names->strings[2], "Italic Script");
  EXPECT_STREQ(names->strings[3], "Italica");
  EXPECT_STREQ(names->strings[4], "Lighthouse");
  EXPECT_STREQ(names->strings[5], "Times");
  // The list of names belongs to the caller and is deleted separately from the family list, which
  // stays in use.
  estr_StringListDelete(names, nullptr);
  Eevg_FontFamily *times = eevg_FontFamilyFindByName(list, "Times", &err);
  Estr_StringList *weights = eevg_FontFamilyWeightsGet(times);
  ASSERT_NE(weights, nullptr);
  // Four Times fonts give only two weights, because timesib, timesi and times all share Normal.
  ASSERT_EQ(weights->count, 2);
  EXPECT_STREQ(weights->strings[0], "Normal");
  EXPECT_STREQ(weights->strings[1], "Bold");
  estr_StringListDelete(weights, nullptr);

  // Three fonts have the weight Normal, and only times among them has the slant r, so the slant
  // decides.
  Eevg_FontWithSlant *found = eevg_FontFindByWeightAndSlant(times, "Normal", "r", &err);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(eevg_FontFileNameGet(found), "times");

  // The search goes by weight first and by slant second. Heavy fails at the first step, giving
  // code 1. Bold exists but holds only the italic timesbi, so asking for r fails at the second
  // step, giving code 2.
  EXPECT_EQ(eevg_FontFindByWeightAndSlant(times, "Heavy", "r", &err), nullptr);
  ASSERT_TRUE(Reported(err.get(), "eevg_FontFindByWeightAndSlant", 1,
                       "Error returned by eevg_FontWeightFintByWeight for weight Heavy"));
  EXPECT_TRUE(Reported(err->next, "eevg_FontWeightFindByWeight", 1, "Font weight Heavy not found in list"));
  EXPECT_EQ(eevg_FontFindByWeightAndSlant(times, "Bold", "r", &err), nullptr);
  ASSERT_TRUE(Reported(err.get(), "eevg_FontFindByWeightAndSlant", 2,
                       "Error returned by eevg_FontFindBySlant for slant r"));
  EXPECT_TRUE(Reported(err->next, "eevg_FontFindBySlant", 1, "Font not found in list"));
  EXPECT_EQ(eevg_FontFamilyFindByName(list, "Courier", &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_FontFamilyFindByName", 1, "Font family Courier not found in list"));
  EXPECT_EQ(eevg_FontFindByFileName(list, "courier", &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_FontFindByFileName", 2, "Filename courier not found in list"));
  // A null name is refused as invalid input with code 1, which keeps it distinct from a name that
  // was searched for and not found, code 2.
  EXPECT_EQ(eevg_FontFindByFileName(list, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_FontFindByFileName", 1, "Invalid input fileName"));
  EXPECT_EQ(eevg_FontFamilyListFamilyNamesGet(nullptr), nullptr);
  EXPECT_EQ(eevg_FontFamilyNameGet(nullptr), nullptr);

  eevg_FontFamilyFree(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(FontFamilies, ListCreateSurvivesAllocationFailures) {
  ErrorSlot err;
  // The sorted array is made before the sweep so that its one-time allocations, which stay alive
  // for the process, do not mix with those of the family list.
  ASSERT_NE(eevg_FontDataBaseSortedByFontNameGet(&err), nullptr); // built once, kept
  const auto counts = taviron::testing::SweepAllocationFailures([](Eerr_ErrorReport **e) {
    Eevg_FontFamily *list = eevg_FontFamilyListCreate(e);
    // The outcome is noted before the free call, which clears list. After a failed creation the
    // free call receives a null list and must accept it.
    const bool made = list != nullptr;
    eevg_FontFamilyFree(&list);
    return made;
  });
  // A lower bound only, so the number of allocations may change a little, but a sweep that hardly
  // met any would fail.
  EXPECT_GE(counts.heap, 10);
}

// A broken file must leave the caller's list empty, name itself in the report and leak nothing. In
// the last case the good entry B after the bad one is not kept either.
TEST(FontDataBaseFile, BrokenFilesGiveAReportNamingTheFile) {
  Scratch scratch;
  struct Case {
    const char *what, *text, *expected;
  } cases[] = {
      {"syntax error", "version 3\n\"A\" a b c left_to_right \"A\"\n", "Syntax error"},
      {"missing direction", "version 3\n\"A\" a b c d \"A\" x\n", "Syntax error"},
      {"unterminated string", "version 3\n\"A\" a b c left_to_right \"A\" \"Outline\n", "string"},
      {"empty file", "", "Syntax error"},
      {"version only", "version 3\n", "Syntax error"},
      {"number for a name", "version 3\n12 a b c left_to_right d e\n", "Syntax error"},
      {"operator", "version 3\n\"A\" a b c left_to_right d + e\n", "Syntax error"},
      {"entry after an error", "version 3\n\"A\" a b c d e f\n\"B\" a b c left_to_right d e\n", "Syntax error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = scratch.Write("broken.fdb", c.text);
    Eevg_FontDataBaseRecord *head = nullptr, *tail = nullptr;
    int32_t count = 0;
    // Taken before the parse and compared after err.Reset(), so that blocks held by the error
    // report itself are not mistaken for a leak.
    const int64_t live = emsc_TestLiveBlocks();
    ErrorSlot err;
    EXPECT_EQ(eevg_FontDataBaseParse(nullptr, file.c_str(), &head, &tail, &count, &err), -1);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(Reported(err.get(), "eevg_FontDataBaseParse", 2, "Error returned from elex_Parse"));
    const std::string chain = Chain(err.get());
    EXPECT_NE(chain.find(file), std::string::npos) << chain;
    EXPECT_NE(chain.find(c.expected), std::string::npos) << chain;
    err.Reset();
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

TEST(FontDataBaseFile, OldVersionFailsAndFilesAppendToTheList) {
  Scratch scratch;
  Eevg_FontDataBaseRecord *head = nullptr, *tail = nullptr;
  int32_t count = 0;
  ErrorSlot err;
  // Version 4 is accepted here, version 3 in the next file, while version 2 further down is
  // refused.
  const std::string first = scratch.Write("a.fdb", "version 4\nOne one ONE one right_to_left one Server\n");
  // This text tries the freedoms of the format: keywords in either case, a comment between
  // entries, several entries on a line, quoted names with escaped quotes, and no newline at the
  // end. The last name is read as Three "3".
  const std::string second =
      scratch.Write("b.fdb", "VERSION 3 /* two entries */ Two two TWO two left_to_right two Server\n"
                             "\"Three \\\"3\\\"\" three THREE three LEFT_TO_RIGHT three Server");
  ASSERT_EQ(eevg_FontDataBaseParse(nullptr, first.c_str(), &head, &tail, &count, &err), 0) << Chain(err.get());
  // The same head, tail and count go into each call. The second file is linked on behind the first
  // and its two entries are added to the count, 1 + 2 = 3.
  ASSERT_EQ(eevg_FontDataBaseParse(nullptr, second.c_str(), &head, &tail, &count, &err), 0) << Chain(err.get());
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(head->fontName, "One");
  EXPECT_EQ(head->insertDir, 1);
  EXPECT_STREQ(head->next->fontName, "Two");
  EXPECT_STREQ(tail->fontName, "Three \"3\"");
  EXPECT_EQ(tail->next, nullptr);

  const std::string old = scratch.Write("c.fdb", "version 2\nFour four FOUR four left_to_right four Server\n");
  EXPECT_EQ(eevg_FontDataBaseParse(nullptr, old.c_str(), &head, &tail, &count, &err), -1);
  ASSERT_TRUE(Reported(err.get(), "eevg_FontDataBaseParse", 2, "Error returned from elex_Parse"));
  // The parse function appears twice in the chain: the version check made this inner report, and
  // the outer one was added when elex_Parse came back with the failure.
  EXPECT_TRUE(Reported(err->next, "eevg_FontDataBaseParse", 1, "Invalid version of Font Data Base file"));
  // The failed file leaves the three earlier entries, the count and the end of the list untouched.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(tail->next, nullptr);

  // Without a file name: "fontlist.fdb" on NORIX_FONT_PATH.
  scratch.Write("fontlist.fdb", "version 3\nFive five FIVE five left_to_right five Server\n");
  // Copied into a string because the setenv call may invalidate what getenv returned. The variable
  // has to be set when the test runs, as a string cannot be made from null.
  const std::string saved = getenv("NORIX_FONT_PATH");
  // The first directory does not exist and must be passed over, so that the file is found in the
  // second.
  setenv("NORIX_FONT_PATH", ("/nonexistent:" + scratch.Path()).c_str(), 1);
  EXPECT_EQ(eevg_FontDataBaseParse(nullptr, nullptr, &head, &tail, &count, &err), 0) << Chain(err.get());
  // Put back because later tests in this process use the same environment. The check before it is
  // an EXPECT, so this line is reached even when that check fails.
  setenv("NORIX_FONT_PATH", saved.c_str(), 1);
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(tail->fontFileName, "five");

  // A text given directly.
  const char *text = "version 3 Six six SIX six left_to_right six Server";
  // The cast is needed because the parameter is not const; it relies on the parser not writing to
  // the text, which is a literal.
  EXPECT_EQ(eevg_FontDataBaseParse(const_cast<char *>(text), nullptr, &head, &tail, &count, &err), 0);
  EXPECT_EQ(count, 5);
  // This list was built by the caller, so it is the caller's to free, unlike the process-wide one.
  eevg_FontDataBaseFree(&head);
  EXPECT_EQ(head, nullptr);
}

// The caller's running count takes the entries of a list only while it stays within INT32_MAX;
// a count that cannot take them leaves the list, its tail and the count as they were.
TEST(FontDataBaseFile, ARunningCountThatCannotTakeTheEntriesFails) {
  const char *text = "version 3 One one ONE one left_to_right one Server Two two TWO two left_to_right two Server";
  // The text holds two entries. INT32_MAX - 2 is the highest count that can take them and ends
  // exactly at INT32_MAX; one more is refused. Negative counts are simply added to, -5 giving -3.
  // As no accepted case ends at -1, that value can mark a refusal.
  struct Case {
    int32_t before;
    int32_t expected; // -1: refused
  } cases[] = {{INT32_MAX, -1}, {INT32_MAX - 1, -1}, {INT32_MAX - 2, INT32_MAX}, {-5, -3}, {INT32_MIN, INT32_MIN + 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    const int64_t live = emsc_TestLiveBlocks();
    Eevg_FontDataBaseRecord *head = nullptr, *tail = nullptr;
    int32_t count = c.before;
    ErrorSlot err;
    const int32_t result = eevg_FontDataBaseParse(const_cast<char *>(text), nullptr, &head, &tail, &count, &err);
    if (c.expected == -1) {
      EXPECT_EQ(result, -1);
      const std::string message = "Font count " + std::to_string(c.before) + " cannot take 2 more entries";
      // Code 3 sets this refusal apart from a failed parse, code 2: the text itself was read
      // without error, and only the total did not fit.
      EXPECT_TRUE(Reported(err.get(), "eevg_FontDataBaseParse", 3, message.c_str())) << Chain(err.get());
      EXPECT_EQ(head, nullptr);
      EXPECT_EQ(tail, nullptr);
      EXPECT_EQ(count, c.before);
    } else {
      EXPECT_EQ(result, 0) << Chain(err.get());
      EXPECT_EQ(count, c.expected);
      ASSERT_NE(tail, nullptr);
      EXPECT_STREQ(tail->fontName, "Two");
    }
    // Runs for both outcomes, with a null head after a refusal. The block count below then shows
    // that the refused entries were released by the parser itself.
    eevg_FontDataBaseFree(&head);
    err.Reset();
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

} // namespace
