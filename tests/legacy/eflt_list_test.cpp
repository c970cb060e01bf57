/*
 * Tests how lists of file types are built from specifications such as "magic(*.mgc)" or from
 * single templates, and how they are read, searched, copied, compared and freed. Most tests fill a
 * TypeList by chained Load calls, each adding its types behind the earlier ones, and then address
 * the types by their position. Texts and arrays handed out by the getters belong to the test,
 * which frees them. Two tests repeat their calls under failing allocations and must release
 * whatever an incomplete attempt left.
 */
#include "eflt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "eflt_testing.h"
#include "emsc.h"

namespace {

using namespace taviron::testing;

// The plug-in is loaded before each test, because the specifications "magic" and "directories"
// name its filters. Names such as "coverage" or "plain" belong to no filter and give plain types
// made from their templates.
class EfltList : public FilterTest {
protected:
  void SetUp() override {
    FilterTest::SetUp();
    LoadPlugIn();
  }
};

TEST_F(EfltList, ASpecificationNoFilterBearsGivesPlainTypesOfTheDefaultFilter) {
  int userData = 0;
  TypeList types;
  // The user data goes with one Load only; the second call passes none. Both types still land in
  // the same list, in the order of the calls.
  types.Load("coverage(*.arcinfo)", &userData).Load("coverage(*.img)");
  ASSERT_EQ(types.count(), 2);
  const Eflt_FileType *coverage = types[0];
  EXPECT_STREQ(coverage->longName, "coverage");
  EXPECT_STREQ(coverage->templateName, "*.arcinfo");
  EXPECT_STREQ(coverage->extension, ".arcinfo");
  // The icon name is derived from the extension, without its dot.
  EXPECT_STREQ(coverage->iconName, "arcinfo");
  EXPECT_STREQ(coverage->filter->title, "default");
  EXPECT_EQ(coverage->creatable, 0);
  EXPECT_EQ(coverage->userData, &userData);
  EXPECT_EQ(coverage->pseudo, 0);
  EXPECT_EQ(coverage->format, EFLT_FORMAT_FILE);
  // The two types differ only in their template, and "*.img" is the one that makes a plain type
  // creatable. TypesFromATemplate expects the same of a type made directly.
  EXPECT_EQ(types[1]->creatable, 1);
  EXPECT_EQ(eflt_FileTypeIsFiltered(coverage), 0);
}

TEST_F(EfltList, SpecificationSyntax) {
  struct Case {
    const char *specification;
    const char *name;
    Names templates;
  };
  // In the first case the name loses the blanks around it but keeps the one inside, while " a b "
  // shrinks to "ab". The second reads n(a\,b,c\\d) once C++ has resolved its escapes: the quoted
  // comma does not split, so the items are "a,b" and "c\d".
  const Case cases[] = {
      {"  spaced name \t ( a b , c ) ", "spaced name", {"ab", "c"}},
      {"n(a\\,b,c\\\\d)", "n", {"a,b", "c\\d"}},             // a backslash quotes the next character
      {"n(x (1, 2) y,z)", "n", {"x(1, 2)y", "z"}},            // a group is copied whole, spaces too
      {"n(x(1,(2),3)y)", "n", {"x(1,(2),3)y"}},               // groups nest
      {"n(x(\\)1))", "n", {"x()1)"}},                         // a quoted parenthesis inside a group
      {"n(\ta\t,b)", "n", {"\ta\t", "b"}},                     // only spaces are dropped
      {"n()", "n", {""}},                                     // empty parentheses: one empty item
      {"n(a,,b,)", "n", {"a", "", "b", ""}},
      {"n(a", "n", {"a"}},                                    // the end ends the list
      {"n(a\\", "n", {"a"}},                                  // so does a backslash at the end
      {"n(x(open", "n", {"x(open"}},                          // and an open group
      {"n(a)b,c", "n", {"a"}},                                // nothing after ")" counts
      {"n", "n", {}},                                         // no parentheses, no filter: nothing
      {"", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.specification);
    TypeList types;
    types.Load(c.specification);
    // A specification that yields no type still gives a list, an empty one rather than null, as
    // the last two cases need.
    ASSERT_NE(types.list, nullptr);
    EXPECT_EQ(types.Templates(), c.templates);
    // With no types the loop has nothing to compare, so the name is checked only in cases that
    // expect templates.
    for (Eflt_FileType *type = types.first(); type; type = type->next) EXPECT_STREQ(type->longName, c.name);
  }
}

TEST_F(EfltList, LongNamesItemsAndManyItemsAreKeptWhole) {
  // Beyond 255 characters a name or an item, and beyond 100 items, grow rather than overrun.
  const std::string name(1000, 'n');
  std::string specification = name + "(";
  Names expected;
  for (int i = 0; i < 250; ++i) {
    // Item i has 302 + i characters, from 302 to 551, and its letter changes from one item to the
    // next, so a cut, lost or swapped item shows in the comparison.
    expected.push_back("*." + std::string(300 + i, static_cast<char>('a' + i % 26)));
    // The first item gets no comma before it, since a leading comma would add an empty item to the
    // list.
    specification += (i ? "," : "") + expected.back();
  }
  specification += ")";
  TypeList types;
  types.Load(specification.c_str());
  EXPECT_EQ(types.Templates(), expected);
  EXPECT_EQ(types.LongNames(), Names(250, name));
}

TEST_F(EfltList, TypesFromATemplate) {
  // The first three fields are the input, where a null icon or extension asks for it to be derived
  // from the template.
  struct Case {
    const char *templateName, *icon, *extension;
    const char *wantIcon, *wantExtension;
    int32_t creatable;
  };
  // A derived extension is everything after the last wild card, and the icon is what follows the
  // extension's last dot. So "img_*_band.dat" gives "_band.dat" and "dat", and "abc*def" gives
  // "def" but no icon, having no dot. A template that ends in a wild card, or has none, gives no
  // extension. A given icon or extension comes before the derived one, but an icon without any
  // extension is dropped.
  const Case cases[] = {
      {"*.img", nullptr, nullptr, "img", ".img", 1},
      {"*.*", nullptr, nullptr, "", "", 0},
      {"*", nullptr, nullptr, "", "", 0},
      {"noextension", "given", nullptr, "", "", 0},         // no extension: no icon either
      {"*.tif", "tiff", nullptr, "tiff", ".tif", 0},
      {"*.x", nullptr, ".given", "given", ".given", 0},
      {"img_*_band.dat", nullptr, nullptr, "dat", "_band.dat", 0}, // the literal tail is longer
      {"*.tar.gz", nullptr, nullptr, "gz", ".tar.gz", 0},
      {"abc*def", nullptr, nullptr, "", "def", 0},
      {"*.im?", nullptr, nullptr, "", "", 0},
  };
  int userData = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.templateName);
    Eflt_FileType *type = eflt_FileTypeCreateFromTemplate("long", c.templateName, 0, c.icon, c.extension, &userData);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->iconName, c.wantIcon);
    EXPECT_STREQ(type->extension, c.wantExtension);
    EXPECT_EQ(type->creatable, c.creatable);
    EXPECT_STREQ(type->filter->title, "unfiltered");
    EXPECT_EQ(type->userData, &userData);
    EXPECT_EQ(type->visibility, EFLT_VISIBILITY_USER);
    // The type was never put in a list, so it has to be freed on its own.
    eflt_FileTypeFree(type);
  }
}

TEST_F(EfltList, APlugInsTypesAreTakenByTemplatesOrBySelectors) {
  struct Case {
    const char *specification;
    int32_t visibility, creatable, pseudo;
    Names names;
  };
  // A selector of 1 excludes nothing: with 1, 1, 1 both types of the filter come back. The rows
  // also fix the plug-in's properties: "Test Directory" is visible but not creatable, "Test Odd"
  // is hidden but creatable, and of the "magic" types only "Test Pseudo" is a pseudo type.
  const Case cases[] = {
      {"directories", 1, 1, 1, {"Test Directory", "Test Odd"}},
      {"directories", EFLT_SELECT_VISIBLE, 1, 1, {"Test Directory"}},
      {"directories", EFLT_SELECT_HIDDEN, 1, 1, {"Test Odd"}},
      {"directories", 1, EFLT_SELECT_CREATABLE, 1, {"Test Odd"}},
      {"directories", 1, EFLT_SELECT_UNCREATABLE, 1, {"Test Directory"}},
      {"magic", 1, 1, EFLT_SELECT_PSEUDO, {"Test Pseudo"}},
      {"magic", 1, 1, EFLT_SELECT_NOT_PSEUDO, {"Test Magic"}},
      {"magic(*.pse)", EFLT_SELECT_HIDDEN, 1, 1, {"Test Pseudo"}}, // items override the selectors
      {"magic(*.pse, *.mgc, *.none)", 1, 1, 1, {"Test Magic", "Test Pseudo"}}, // in the filter's order
      {"magic(*.none)", 1, 1, 1, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.specification);
    int userData = 0;
    TypeList types;
    types.Load(c.specification, &userData, c.visibility, c.creatable, c.pseudo);
    EXPECT_EQ(types.LongNames(), c.names);
    for (Eflt_FileType *type = types.first(); type; type = type->next) {
      // Every type of one Load carries the same pointer, however many the filter gives.
      EXPECT_EQ(type->userData, &userData);
      EXPECT_EQ(eflt_FileTypeIsFiltered(type), 1);
    }
  }
  // The short form: visible types, creatable ones only when asked.
  TypeList all, creatable;
  all.list = eflt_FileTypeLoad(nullptr, "directories", nullptr, 0);
  // Here both conditions apply at once: "Test Directory" is not creatable and "Test Odd" is not
  // visible, so no type is left.
  creatable.list = eflt_FileTypeLoad(nullptr, "directories", nullptr, 1);
  EXPECT_EQ(all.LongNames(), (Names{"Test Directory"}));
  EXPECT_EQ(creatable.LongNames(), (Names{}));
}

TEST_F(EfltList, GettersSelectionsAndArrays) {
  TypeList types;
  // The resulting order, on which the indexes below rely, is "*.img", "*.mgc", "*.pse", "*.TXT",
  // "*.txt".
  types.Load("raster(*.img)").Load("magic").Load("text(*.TXT, *.txt)");
  ASSERT_EQ(types.count(), 5);
  Eflt_FileType *image = types[0], *magic = types[1], *pseudo = types[2];
  ErrorSlot err;

  // The getters return heap copies owned by the caller. This takes the text over and frees the
  // copy, and turns null into "(null)", so a failed getter shows up as a wrong text instead of
  // crashing the comparison.
  auto text = [](char *value) {
    std::string result = value ? value : "(null)";
    emsc_HeapFree(value);
    return result;
  };
  EXPECT_EQ(text(eflt_FileGetTitle(image, &err)), "raster");
  EXPECT_EQ(text(eflt_FileGetTitle(magic, &err)), "magic"); // a filtered type: its filter's title
  EXPECT_EQ(text(eflt_FileGetLongName(magic, &err)), "Test Magic");
  EXPECT_EQ(text(eflt_FileGetTemplate(magic, &err)), "*.mgc");
  EXPECT_EQ(text(eflt_FileGetIconName(magic, &err)), "mgc");
  EXPECT_EQ(text(eflt_FileGetExtension(magic, &err)), ".mgc");
  EXPECT_EQ(eflt_FileGetTemplateIsPseudo(pseudo, &err), 1);
  EXPECT_EQ(eflt_FileGetIsCreatable(image, &err), 1);
  EXPECT_EQ(eflt_FileGetFormat(magic, &err), EFLT_FORMAT_FILE);
  EXPECT_EQ(eflt_FileGetVisibility(magic, &err), EFLT_VISIBILITY_USER);
  // Null is the true value here, since "magic" was loaded without user data; only the error tells
  // it from a failed call.
  EXPECT_EQ(eflt_FileGetUserData(magic, &err), nullptr);
  EXPECT_FALSE(err);

  // Each call returns true if its function gave the value that stands for failure, which depends
  // on the return type. The lambdas capture nothing, so they convert to this plain function
  // pointer.
  struct Null {
    const char *reporter;
    int32_t code;
    const char *message;
    bool (*call)(Eerr_ErrorReport **);
  };
  // Pointers fail with null and counts and flags with 0, but format and visibility with 2. Several
  // functions share one text, such as the title, icon name and extension getters, so the reporter
  // and the code (2072, 3165, 3181) tell them apart. The array functions must also leave the
  // output pointer null.
  const Null nulls[] = {
      {"eflt_FileGetTitle", 2072, "Null parameter passed to FileFilter get icon name function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetTitle(nullptr, e) == nullptr; }},
      {"eflt_FileGetUserData", 2973, "Null parameter passed to FileFilter get user data function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetUserData(nullptr, e) == nullptr; }},
      {"eflt_FileGetTemplate", 2989, "Null parameter passed to FileFilter get template data function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetTemplate(nullptr, e) == nullptr; }},
      {"eflt_FileGetLongName", 3149, "Null parameter passed to FileFilter get long name function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetLongName(nullptr, e) == nullptr; }},
      {"eflt_FileGetIconName", 3165, "Null parameter passed to FileFilter get icon name function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetIconName(nullptr, e) == nullptr; }},
      {"eflt_FileGetExtension", 3181, "Null parameter passed to FileFilter get icon name function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetExtension(nullptr, e) == nullptr; }},
      {"eflt_FileGetTemplateIsPseudo", 3197, "Null parameter passed to FileFilter template is pseudo function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetTemplateIsPseudo(nullptr, e) == 0; }},
      {"eflt_FileGetIsCreatable", 3213, "Null parameter passed to FileFilter file is creatable function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetIsCreatable(nullptr, e) == 0; }},
      {"eflt_FileGetFormat", 3421, "Null parameter passed to FileFilter get format function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetFormat(nullptr, e) == 2; }},
      {"eflt_FileGetVisibility", 3437, "Null parameter passed to FileFilter get visibility function",
       [](Eerr_ErrorReport **e) { return eflt_FileGetVisibility(nullptr, e) == 2; }},
      {"eflt_FileTypeSelectByTemplate", 3314, "NULL parameter passed to FileFilter select by template function",
       [](Eerr_ErrorReport **e) { return eflt_FileTypeSelectByTemplate(nullptr, "*", e) == nullptr; }},
      {"eflt_FileTypeSelectByLongName", 3341, "NULL parameter passed to FileFilter select by long Name function",
       [](Eerr_ErrorReport **e) { return eflt_FileTypeSelectByLongName(nullptr, "x", e) == nullptr; }},
      {"eflt_FileTypeSelectByIconName", 3368, "NULL parameter passed to FileFilter select by Icon Name function",
       [](Eerr_ErrorReport **e) { return eflt_FileTypeSelectByIconName(nullptr, "x", e) == nullptr; }},
      {"eflt_FileTypeSelectByExtension", 3395, "NULL parameter passed to FileFilter select by extension function",
       [](Eerr_ErrorReport **e) { return eflt_FileTypeSelectByExtension(nullptr, "x", e) == nullptr; }},
      {"eflt_FileTypeSelectNextCreatable", 3230, "NULL parameters passed to FileFilter select next creatable function",
       [](Eerr_ErrorReport **e) { return eflt_FileTypeSelectNextCreatable(nullptr, nullptr, e) == nullptr; }},
      {"eflt_FileTypeSelectNextApparent", 3265, "NULL parameters passed to FileFilter select next apparent function",
       [](Eerr_ErrorReport **e) { return eflt_FileTypeSelectNextApparent(nullptr, nullptr, "a", 0, 0, e) == nullptr; }},
      {"eflt_FileGetTemplateArray", 3010, "Null or empty list passed to FileFilter get template array function",
       [](Eerr_ErrorReport **e) { char **a = nullptr; return eflt_FileGetTemplateArray(nullptr, &a, e) == 0 && !a; }},
      {"eflt_FileGetLongNameArray", 3046, "Null or empty list passed to FileFilter get longName array function",
       [](Eerr_ErrorReport **e) { char **a = nullptr; return eflt_FileGetLongNameArray(nullptr, &a, e) == 0 && !a; }},
      {"eflt_FileGetIconNameArray", 3082, "Null or empty list passed to FileFilter get iconName array function",
       [](Eerr_ErrorReport **e) { char **a = nullptr; return eflt_FileGetIconNameArray(nullptr, &a, e) == 0 && !a; }},
      {"eflt_FileGetExtensionArray", 3118, "Null or empty list passed to FileFilter get extension array function",
       [](Eerr_ErrorReport **e) {
         // The other array cases pass a null list; this one passes a list without types, which has
         // to be refused in the same way.
         Eflt_FileTypeList empty{nullptr};
         char **a = nullptr;
         return eflt_FileGetExtensionArray(&empty, &a, e) == 0 && !a;
       }},
  };
  for (const Null &n : nulls) {
    EXPECT_TRUE(n.call(&err)) << n.reporter;
    EXPECT_TRUE(Reported(err, n.reporter, n.code, n.message));
  }

  // Matching minds the case: "*.TXT" stands earlier in the list at index 3, yet "*.txt" must find
  // index 4. In turn, the icon name "TXT" finds index 3.
  EXPECT_EQ(eflt_FileTypeSelectByTemplate(types.list, "*.txt", &err), types[4]);
  EXPECT_EQ(eflt_FileTypeSelectByTemplate(types.list, "*.none", &err), nullptr);
  EXPECT_EQ(eflt_FileTypeSelectByLongName(types.list, "Test Pseudo", &err), pseudo);
  EXPECT_EQ(eflt_FileTypeSelectByIconName(types.list, "TXT", &err), types[3]);
  EXPECT_EQ(eflt_FileTypeSelectByExtension(types.list, ".mgc", &err), magic);
  EXPECT_EQ(eflt_FileTypeSelectNextCreatable(types.list, nullptr, &err), image);
  // The search starts behind the type that is passed, and at the head for null. No type after the
  // image is creatable, so the walk ends with null and, like a selection that finds nothing,
  // without an error.
  EXPECT_EQ(eflt_FileTypeSelectNextCreatable(types.list, image, &err), nullptr);
  EXPECT_FALSE(err);

  char **array = nullptr;
  EXPECT_EQ(eflt_FileGetExtensionArray(types.list, &array, &err), 5);
  ASSERT_NE(array, nullptr);
  Names extensions;
  // The count leaves out the closing null entry, which is what ends this loop.
  for (char **p = array; *p; ++p) extensions.emplace_back(*p);
  EXPECT_EQ(extensions, (Names{".img", ".mgc", ".pse", ".TXT", ".txt"}));
  // Freed before the next call, which stores a new array in the same variable.
  eflt_FileFreeStringArray(array);
  EXPECT_EQ(eflt_FileGetLongNameArray(types.list, &array, &err), 5);
  EXPECT_STREQ(array[2], "Test Pseudo");
  EXPECT_EQ(array[5], nullptr);
  eflt_FileFreeStringArray(array);
}

TEST_F(EfltList, OutOfMemoryLosesTypesNeverBlocks) {
  // A type that cannot be made is left out; what was made is the caller's, and nothing else stays.
  Eflt_FileTypeList *made = nullptr;
  // The loaders take no error slot, so a lost type cannot be reported and only the counts give it
  // away.
  SweepOptions options;
  options.reports = false;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        // Two types come from the plug-in's filter and two plain ones from the next call, which
        // makes the 4 expected below. If this call gives null, the next one simply starts a new
        // list.
        made = eflt_FileTypeLoadEx(nullptr, "magic(*.mgc, *.pse)", nullptr, 1, 1, 1);
        made = eflt_FileTypeLoadEx(made, "plain(*.a, *.b)", nullptr, 1, 1, 1);
        TypeList copy(eflt_FileTypeListDup(made));
        if (eflt_FileTypeListCount(made) == 4 && copy.count() == 4) return true;
        // An attempt that lost a type still owns the ones it made, so they are released before it
        // is given up; the list of a full attempt is left to the last callback.
        eflt_FileTypeListFree(made);
        made = nullptr;
        return false;
      },
      [&] { eflt_FileTypeListFree(made); }, options);
}

// A copy the heap cannot make is a failure with its report, never a null taken for an empty
// field nor an array cut short by a missing entry; nothing of a failed call stays behind.
TEST_F(EfltList, GettersWithoutMemoryReportAndKeepNothing) {
  // The list has three types: the two of "magic" and the plain one appended next, which is there
  // for its null long name.
  TypeList types;
  types.Load("magic");
  // A type of no long name: its entry of the long-name array is the empty text.
  types.list = eflt_FileTypeAppendToList(types.list,
                                         eflt_FileTypeCreateFromTemplate(nullptr, "*.q", 0, "q", ".q", nullptr));
  ASSERT_EQ(types.count(), 3);
  Eflt_FileType *magic = types[0];

  using Getter = char *(*)(const Eflt_FileType *, Eerr_ErrorReport **);
  const struct {
    const char *name;
    Getter get;
  } getters[] = {{"title", eflt_FileGetTitle},         {"template", eflt_FileGetTemplate},
                 {"long name", eflt_FileGetLongName},  {"icon name", eflt_FileGetIconName},
                 {"extension", eflt_FileGetExtension}};
  for (const auto &g : getters) {
    SCOPED_TRACE(g.name);
    char *copy = nullptr;
    // A null result marks the attempt as failed and leaves nothing to free. Only a successful
    // attempt leaves a copy, which the second callback releases.
    SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (copy = g.get(magic, e)) != nullptr; },
                            [&] { emsc_HeapFree(copy); });
  }

  using ArrayGetter = int32_t (*)(const Eflt_FileTypeList *, char ***, Eerr_ErrorReport **);
  const struct {
    const char *name;
    ArrayGetter get;
  } arrays[] = {{"templates", eflt_FileGetTemplateArray},
                {"long names", eflt_FileGetLongNameArray},
                {"icon names", eflt_FileGetIconNameArray},
                {"extensions", eflt_FileGetExtensionArray}};
  for (const auto &a : arrays) {
    SCOPED_TRACE(a.name);
    char **array = nullptr;
    SweepAllocationFailures(
        [&](Eerr_ErrorReport **e) {
          const int32_t count = a.get(types.list, &array, e);
          // Counts the entries really present before the first null. A getter that returned 3 with
          // its second entry missing would give held = 1 and so not pass as complete.
          int32_t held = 0;
          while (array && held < count && array[held]) ++held;
          // The order of the tests matters: array[3], the closing null, is read only once three
          // entries are known to be there.
          if (count == 3 && held == 3 && !array[3]) return true;
          // A short array is freed here as its caller would free it (up to its first null).
          eflt_FileFreeStringArray(array);
          array = nullptr;
          return false;
        },
        [&] { eflt_FileFreeStringArray(array); });
  }
}

TEST_F(EfltList, CopiesChainsAndComparisons) {
  TypeList types;
  types.Load("a(*.a, *.b, *.c)");
  TypeList copy(eflt_FileTypeListDup(types.list));
  EXPECT_EQ(copy.Templates(), types.Templates());
  // The copy has texts of its own, but it shares the filter with the original.
  EXPECT_NE(copy[0]->templateName, types[0]->templateName);
  EXPECT_EQ(copy[0]->filter, types[0]->filter);

  // Freeing the second type of a chain frees it and every later one.
  eflt_FileTypeFree(copy[1]);
  // The freed type is still linked from the first one, so the link has to be cut by hand before
  // anything walks the copy again.
  copy[0]->next = nullptr;
  EXPECT_EQ(copy.count(), 1);

  // A null list makes a new one. A duplicate is appended because types[2] still belongs to its own
  // list, and a type has just one next link.
  TypeList appended(eflt_FileTypeAppendToList(nullptr, eflt_FileTypeDup(types[2])));
  EXPECT_EQ(appended.Templates(), (Names{"*.c"}));
  // The duplicate is of a single type: types[0] has two followers, yet only "*.a" is added.
  eflt_FileTypeAppendToList(appended.list, eflt_FileTypeDup(types[0]));
  EXPECT_EQ(appended.Templates(), (Names{"*.c", "*.a"}));
  Eflt_FileTypeList empty{nullptr};
  EXPECT_EQ(eflt_FileTypeAppendToList(&empty, nullptr), &empty);
  // A missing list is told from an empty one: -1 against 0.
  EXPECT_EQ(eflt_FileTypeListCount(nullptr), -1);
  EXPECT_EQ(eflt_FileTypeListCount(&empty), 0);
  EXPECT_EQ(eflt_FileGetFirstType(nullptr), nullptr);
  EXPECT_EQ(eflt_FileGetNextType(types[0]), types[1]);
  EXPECT_EQ(eflt_FileGetNextType(nullptr), nullptr);

  TypeList plugin;
  // Loaded twice, the filter gives its two types twice over, so index 2 repeats index 0 as a
  // separate object.
  plugin.Load("magic").Load("magic");
  TypeList same;
  // Has the same template as "Test Magic" but is a plain type, for the comparison of a filtered
  // with an unfiltered one.
  same.Load("b(*.mgc)");
  struct Case {
    const Eflt_FileType *a, *b;
    int32_t equal;
  };
  const Case cases[] = {
      {nullptr, nullptr, 1},        {types[0], nullptr, 0},   {nullptr, types[0], 0},
      {types[0], copy[0], 1},       {types[0], types[1], 0},  // unfiltered: by template
      {plugin[0], plugin[2], 1},    {plugin[0], plugin[1], 0}, // filtered: by long name
      {plugin[0], same[0], 0},                                  // one filtered, one not
  };
  for (const Case &c : cases) EXPECT_EQ(eflt_FileTypeEquiv(c.a, c.b), c.equal);

  TypeList example;
  example.Load("any(*, *.*, *.tif, x*.img)");
  // "*" and "*.*" stand first and would match this name as well, but they are passed over in
  // favour of "x*.img".
  EXPECT_EQ(eflt_FileTypeFindByExample(example.list, "xa.img"), example[3]);
  EXPECT_EQ(eflt_FileTypeFindByExample(example.list, "a.tif"), example[2]);
  EXPECT_EQ(eflt_FileTypeFindByExample(example.list, "a.doc"), nullptr); // catch-alls do not count
  EXPECT_EQ(eflt_FileTypeFindByExample(nullptr, "a.doc"), nullptr);
}

// A type that is in the list already (alone or at the head of the rest of the chain) is not
// appended again: the chain would close on itself and every walk of the list would go round it.
TEST_F(EfltList, ATypeOfTheListIsNotAppendedAgain) {
  TypeList types;
  types.Load("a(*.a, *.b, *.c)");
  // The templates of the chain, at most ten (a chain that closes on itself shows as eleven).
  const auto walk = [&] {
    Names names;
    for (const Eflt_FileType *type = types.first(); type && names.size() <= 10; type = type->next)
      names.emplace_back(type->templateName);
    return names;
  };
  // The last type, the head and the middle one are tried in turn. Linked behind the last, they
  // would close the chain on itself, on all three types, or on the last two.
  for (int index : {2, 0, 1}) {
    SCOPED_TRACE(index);
    Eflt_FileType *last = types[2];
    EXPECT_EQ(eflt_FileTypeAppendToList(types.list, types[index]), types.list);
    // Taken before the link is reset, so that the comparison sees the chain as the append left it.
    const Names got = walk();
    last->next = nullptr; // a chain closed on itself is opened again, so that the list can be freed
    EXPECT_EQ(got, (Names{"*.a", "*.b", "*.c"}));
  }
  // A chain of its own is appended whole.
  eflt_FileTypeAppendToList(types.list, eflt_FileTypeDup(types[0]));
  // The duplicate has the template of the head and is accepted all the same: what counts is
  // whether the very same object is in the list, not whether two types are equal.
  EXPECT_EQ(walk(), (Names{"*.a", "*.b", "*.c", "*.a"}));
}

} // namespace
