// The symbol library category list: the records and lookups, writing and parsing its file (quotes
// and backslashes included), the search path, syntax errors and the empty-list warning.
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "eant_symbolcategory.h"
#include "elex.h"

namespace {

using namespace taviron::testing;

// The comparisons search for this text exactly, so the double spaces and the capitals in
// symbolLibList.txt matter, although the file the tests write is spelled symbolliblist.txt.
const char *const kWarning =
    "An empty symbolLibList.txt file has been found in the path .:%s.  This may cause problems selecting symbols.  "
    "Please remedy.";

// Puts the path where "%s" stands, by plain text replacement rather than formatting: "/opt/styles"
// gives "in the path .:/opt/styles.". Without a "%s" in kWarning the find returns npos and the
// replace throws std::out_of_range.
std::string Warning(const std::string &path) {
  std::string text = kWarning;
  return text.replace(text.find("%s"), 2, path);
}

// Lists are compared as ordered name and description pairs: Make turns pairs into a list, Contents
// turns a list back into pairs, and Free releases a list with the texts of its records.
class CategoryListTest : public FolderTest {
protected:
  using Pairs = std::vector<std::pair<std::string, std::string>>; // library name, description
  // The list is only read and stays the caller's. A null text shows up as "(null)", so a missing
  // text cannot pass for an empty one.
  static Pairs Contents(Edlm_List *list) {
    Pairs pairs;
    const int32_t count = edlm_CountList(list, nullptr);
    for (int32_t i = 0; i < count; ++i) {
      auto *c = static_cast<SymbolLibraryCategory *>(edlm_GetAddr(list, i, nullptr));
      pairs.emplace_back(c->libraryName ? c->libraryName : "(null)", c->description ? c->description : "(null)");
    }
    return pairs;
  }
  static void Free(Edlm_List *list) { edlm_FreeListAndContents(list, eant_SymbolLibraryCategoryFreeContents); }
  // The first add creates the list, so empty pairs give a null list; that is what
  // WritesAndReadsBack hands to the writer for its last case.
  static Edlm_List *Make(const Pairs &pairs) {
    Edlm_List *list = nullptr;
    for (const auto &[name, description] : pairs) {
      ErrorSlot err;
      SymbolLibraryCategory *c = eant_SymbolLibraryCategoryCreate(&err);
      c->libraryName = estr_Duplicate(name.c_str());
      c->description = estr_Duplicate(description.c_str());
      // The returned pointer replaces the old one on each round, since the first call starts from
      // null.
      list = eant_SymbolLibraryCategoryListAddCategory(list, c, &err);
      EXPECT_FALSE(err) << Chain(err);
      // Frees the record's own block but neither of its two texts, and only after the add has read
      // the record.
      emsc_HeapFree(c);
    }
    return list;
  }
};

TEST_F(CategoryListTest, ParsesLooksUpAndListsDescriptions) {
  ErrorSlot err;
  CapturedOutput out;
  // The spacing varies on purpose: two spaces, a blank line, a tab, a newline between the two
  // strings of one record, and a space before the last semicolon.
  Edlm_List *list = eant_SymbolLibraryCategoryListParse("\"roads\"  \"Road symbols\";\n\n\t\"trees\"\n\"Vegetation\" ;",
                                                        nullptr, &err);
  ASSERT_NE(nullptr, list) << Chain(err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Contents(list), (Pairs{{"roads", "Road symbols"}, {"trees", "Vegetation"}}));
  EXPECT_EQ(out.Err(), "");

  // The lookups are named after the key they take, not the value they give: this one takes a
  // description and returns the library name, the next takes a library name and returns the
  // description. Either result is the caller's to free.
  char *name = eant_SymbolLibraryCategoryListLookupDescription(list, "Vegetation", &err);
  EXPECT_STREQ(name, "trees");
  emsc_HeapFree(name);
  char *description = eant_SymbolLibraryCategoryListLookupLibraryName(list, "roads", &err);
  EXPECT_STREQ(description, "Road symbols");
  emsc_HeapFree(description);
  EXPECT_EQ(nullptr, eant_SymbolLibraryCategoryListLookupDescription(list, "Rivers", &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListLookupDescription", 4,
                       "Category with description Rivers not found on list"));
  EXPECT_EQ(nullptr, eant_SymbolLibraryCategoryListLookupDescription(list, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListLookupDescription", 1, "Invalid input description"));
  EXPECT_EQ(nullptr, eant_SymbolLibraryCategoryListLookupLibraryName(list, "rivers", &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListLookupLibraryName", 4,
                       "Category with library name rivers not found on list"));

  // The descriptions keep the order of the list. They are a separate string list with its own
  // delete, apart from Free for the categories.
  Estr_StringList *descriptions = eant_SymbolLibraryCategoryListGetDescriptions(list, &err);
  ASSERT_NE(nullptr, descriptions) << Chain(err);
  ASSERT_EQ(2, descriptions->count);
  EXPECT_STREQ("Road symbols", descriptions->strings[0]);
  EXPECT_STREQ("Vegetation", descriptions->strings[1]);
  estr_StringListDelete(descriptions, nullptr);
  Free(list);
}

// Written and read again, the list is the same, whatever its texts hold; the file has the
// documented form.
TEST_F(CategoryListTest, WritesAndReadsBack) {
  // The cases cover quotes and backslashes inside and at the end of a text, a line break within
  // one, two empty texts, and a list without records.
  const Pairs cases[] = {
      {{"roads", "Road symbols"}, {"trees", "Vegetation"}},
      {{"say \"hi\".plb", "A \"quoted\" description"}, {"c:\\symbols\\x.plb", "ends in a backslash \\"}},
      {{"multi", "two\nlines"}, {"", ""}},
      {},
  };
  // Every round writes to the same file name, so a shorter list must fully replace the longer one
  // before it; the empty list comes last and must leave no earlier record behind.
  for (const Pairs &pairs : cases) {
    ErrorSlot err;
    Edlm_List *list = Make(pairs);
    const std::string file = Path("symbolliblist.txt");
    eant_SymbolLibraryCategoryListWrite(list, file.c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    // Reading back the empty list prints the empty-list warning, which is captured here to keep it
    // out of the test's output.
    CapturedOutput out;
    Edlm_List *read = eant_SymbolLibraryCategoryListParse(nullptr, file.c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(Contents(read), pairs);
    Free(read);
    Free(list);
  }
  ErrorSlot err;
  Edlm_List *list = Make({{"roads", "Road symbols"}});
  eant_SymbolLibraryCategoryListWrite(list, Path("one.txt").c_str(), &err);
  EXPECT_EQ(ReadText(Path("one.txt")), "\"roads\"  \"Road symbols\";\n");
  // A write that cannot be done leaves the old file and no scratch file.
  eant_SymbolLibraryCategoryListWrite(list, Path("missing/one.txt").c_str(), &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListWrite", 2));
  // A folder at the target name lets the write get as far as the final rename, which then fails
  // with code 4; the missing parent folder above fails earlier, with code 2.
  std::filesystem::create_directory(Path("taken.txt"));
  eant_SymbolLibraryCategoryListWrite(list, Path("taken.txt").c_str(), &err);
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListWrite", 4, "Error returned from efio_FileNameChange"));
  int files = 0;
  // The folder taken.txt is not a regular file and is not counted, so a leftover scratch file
  // would make the count 3.
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) files += entry.is_regular_file();
  EXPECT_EQ(2, files); // symbolliblist.txt and one.txt
  Free(list);
}

// The parser reads texts of up to ELEX_MAX_TOKEN_LENGTH characters (after their escapes): the
// writer writes every list that long and refuses a longer text, keeping the file it had, so that
// a list it writes always reads back.
TEST_F(CategoryListTest, WritesOnlyTextsTheParserReadsBack) {
  // The limit counts characters before escaping: a text made only of quotes may be as long as one
  // made of plain letters, though its escapes take more room in the file.
  const std::string longest(ELEX_MAX_TOKEN_LENGTH, 'n'), quotes(ELEX_MAX_TOKEN_LENGTH, '"');
  const std::string file = Path("symbolliblist.txt");
  // The longest text is tried as a name, as a description and as both at once, so the limit has to
  // hold for each text and not for their sum.
  for (const Pairs &pairs : {Pairs{{longest, "d"}}, Pairs{{"n", quotes}}, Pairs{{quotes, longest}}}) {
    ErrorSlot err;
    Edlm_List *list = Make(pairs);
    eant_SymbolLibraryCategoryListWrite(list, file.c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    Edlm_List *read = eant_SymbolLibraryCategoryListParse(nullptr, file.c_str(), &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(Contents(read), pairs);
    Free(read);
    Free(list);
  }
  // The file now holds the last list of the loop above, and each refused write must leave exactly
  // these bytes.
  const std::string kept = ReadText(file);
  // Each list has one text a single character too long, 4096 against 4095. In the first, a valid
  // record comes before it, so a writer that stored records before checking them all would change
  // the file.
  for (const Pairs &pairs : {Pairs{{"a", "b"}, {longest + "n", "d"}}, Pairs{{"n", quotes + '"'}}}) {
    ErrorSlot err;
    Edlm_List *list = Make(pairs);
    eant_SymbolLibraryCategoryListWrite(list, file.c_str(), &err);
    EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListWrite", 3, "Category text longer than 4095 characters"))
        << Chain(err);
    EXPECT_EQ(ReadText(file), kept);
    Free(list);
  }
  int files = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) files += entry.is_regular_file();
  EXPECT_EQ(1, files);
}

// An empty list, and any syntax error, print the warning once and return no report; a syntax
// error gives no list at all.
TEST_F(CategoryListTest, EmptyListsAndSyntaxErrors) {
  // The texts are parsed from memory, yet the warning still names the style path, so it is set to
  // a known value.
  ScopedEnv path("NORIX_STYLE_PATH", "/opt/styles");
  struct Case {
    const char *text;
    bool empty; // an empty list rather than none
  };
  const Case cases[] = {
      {"", true},
      {"  \n\t", true},
      {"\"roads\" \"Road symbols\"", false},               // no semicolon
      {"\"roads\" \"Road symbols\" \"third\";", false},     // three strings
      {"\"a\" \"b\"; \"c\" \"d\" \"e\"; \"f\" \"g\";", false}, // a bad line among good ones
      {"roads \"Road symbols\";", false},                  // a bare name
      {"\"roads\" 12;", false},
      {";", false},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    CapturedOutput out;
    // A syntax error shows only as a null list and the printed warning. In the case with one bad
    // line among three, the good records "a" and "f" are dropped too.
    Edlm_List *list = eant_SymbolLibraryCategoryListParse(c.text, nullptr, &err);
    EXPECT_FALSE(err) << c.text << ": " << Chain(err);
    EXPECT_EQ(c.empty, list != nullptr) << c.text;
    EXPECT_EQ(0, list ? edlm_CountList(list, nullptr) : 0);
    // Both streams are joined, so the test does not depend on which one carries the warning.
    const std::string printed = out.Err() + out.Out();
    const std::string warning = Warning("/opt/styles");
    EXPECT_NE(std::string::npos, printed.find(warning)) << c.text << ": " << printed;
    // The first and the last match being the same means a single occurrence. This also holds when
    // there is no match at all, so the check before it is needed.
    EXPECT_EQ(printed.find(warning), printed.rfind(warning)) << c.text;
    Free(list);
  }
}

// Both null: "symbolliblist.txt" from the first folder of the style path that holds it.
TEST_F(CategoryListTest, DefaultFileOnTheStylePath) {
  // Folder a exists but holds no list, so the search has to go past it; b and c both hold one, and
  // b wins because it comes first.
  std::filesystem::create_directory(Path("a"));
  std::filesystem::create_directory(Path("b"));
  std::filesystem::create_directory(Path("c"));
  WriteText(Path("b/symbolliblist.txt"), "\"b\" \"from b\";");
  WriteText(Path("c/symbolliblist.txt"), "\"c\" \"from c\";");
  ScopedEnv path("NORIX_STYLE_PATH", (Path("a") + ":" + Path("b") + ":" + Path("c")).c_str());
  ErrorSlot err;
  Edlm_List *list = eant_SymbolLibraryCategoryListParse(nullptr, nullptr, &err);
  EXPECT_EQ(Contents(list), (Pairs{{"b", "from b"}}));
  Free(list);
  // An empty file: an empty list, the warning printed once, no report.
  WriteText(Path("a/empty.txt"), "");
  {
    CapturedOutput out;
    // A bare file name is looked up on the style path as well, and is found in folder a.
    list = eant_SymbolLibraryCategoryListParse(nullptr, "empty.txt", &err);
    ASSERT_NE(nullptr, list);
    EXPECT_FALSE(err);
    EXPECT_EQ(0, edlm_CountList(list, nullptr));
    // The warning gives the whole search path, all three folders, and not just the one where the
    // empty file was found.
    const std::string printed = out.Err() + out.Out(), warning = Warning(Path("a") + ":" + Path("b") + ":" + Path("c"));
    EXPECT_NE(std::string::npos, printed.find(warning)) << printed;
    EXPECT_EQ(printed.find(warning), printed.rfind(warning));
    Free(list);
  }
  // A list that cannot be read at all is the parser's failure.
  EXPECT_EQ(nullptr, eant_SymbolLibraryCategoryListParse(nullptr, "absent.txt", &err));
  // An absent file and an unterminated string both fail inside elex_Parse and give a report with
  // code 2, unlike the syntax errors of the test above, which give none.
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListParse", 2, "Error returned from elex_Parse"));
  EXPECT_EQ(nullptr, eant_SymbolLibraryCategoryListParse("\"unterminated", nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListParse", 2, "Error returned from elex_Parse"));
}

TEST_F(CategoryListTest, RecordsAndAllocationFailures) {
  ErrorSlot err;
  // The refusal is for the null record: a null list is valid input, as Make relies on it to start
  // a list.
  EXPECT_EQ(nullptr, eant_SymbolLibraryCategoryListAddCategory(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_SymbolLibraryCategoryListAddCategory", 1));
  SymbolLibraryCategory *c = eant_SymbolLibraryCategoryCreate(&err);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(nullptr, c->description);
  EXPECT_EQ(nullptr, c->libraryName);
  c->description = estr_Duplicate("d");
  // Only the description is set, so this also frees a record whose library name is still null; the
  // call takes the pointer's address and sets it to null.
  eant_SymbolLibraryCategoryFree(&c);
  EXPECT_EQ(nullptr, c);
  eant_SymbolLibraryCategoryFreeContents(nullptr);

  // With two records, an allocation can also fail once the first is already in the list.
  const char *text = "\"roads\" \"Road symbols\"; \"trees\" \"Vegetation\";";
  Edlm_List *list = nullptr;
  CapturedOutput out;
  // The attempt returns true on success and keeps its result in the captured variable, where the
  // second function finds it to free it.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (list = eant_SymbolLibraryCategoryListParse(text, nullptr, e)) != nullptr; },
                          [&] { Free(list); });
  // The sweep's cleanup has freed its list, so a fresh one is parsed for the sweeps that follow.
  list = eant_SymbolLibraryCategoryListParse(text, nullptr, &err);
  Estr_StringList *descriptions = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (descriptions = eant_SymbolLibraryCategoryListGetDescriptions(list, e)) != nullptr; },
                          [&] { estr_StringListDelete(descriptions, nullptr); });
  char *found = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (found = eant_SymbolLibraryCategoryListLookupDescription(list, "Vegetation", e)) != nullptr; },
                          [&] { emsc_HeapFree(found); });
  const std::string file = Path("written.txt");
  // The writer returns nothing, so success is read from the error slot. No cleanup is needed, as
  // each attempt writes to the same file, which must hold the complete list at the end.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    eant_SymbolLibraryCategoryListWrite(list, file.c_str(), e);
    return !*e;
  });
  EXPECT_EQ(ReadText(file), "\"roads\"  \"Road symbols\";\n\"trees\"  \"Vegetation\";\n");
  Free(list);
}

} // namespace
