// Numbered styles of a library: adding with and without the unique flag, use counts and deletion,
// lookups and their reports, keyword lists, evaluation of base chains (loops and libraries that
// cannot be had included), renderer objects and their cache, and moves between libraries.
#include <string>
#include <vector>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;

// The lists hold pointers, so edlm_GetAddr yields the address of a slot and the style is one
// dereference further. A null result therefore means an empty slot. No index check is made here
// and no report is asked for, so i must lie inside the list. The cast is unchecked too: T has to
// be the kind the list was built for.
template <class T> T *At(Edlm_List *list, int32_t i) {
  return *static_cast<T **>(edlm_GetAddr(list, i, nullptr));
}
// The test on count and data comes first because building a std::string from a null pointer is
// undefined. An unset name reads as an empty string, so it can be compared like a set one.
std::string Text(const Eant_CharStr &s) { return s.count > 0 && s.data ? s.data : ""; }

// Makes a style outside any library: one overline at position 0 with the given width and colour
// -1, that is, no colour number. The caller owns the result until a successful add hands it over.
// A failed call is recorded by the expectation, but the null is still returned, since ASSERT_NE
// cannot be used in a function that returns a value.
Eant_LineStyle *Line(const char *name, double width) {
  ErrorSlot err;
  Eant_LineStyle *style = eant_LineStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, name,
                                                  EANT_KEY_OVERLINE, 0, width, -1, EANT_KEY_END);
  EXPECT_NE(nullptr, style) << Chain(err.get());
  return style;
}

// The colour counterpart of Line: no library or toolkit is passed, so nothing is looked up or
// counted. The result belongs to the caller, and most tests pass it straight to
// eant_ColorAddToLibrary.
Eant_Color *Color(const char *name, int r, int g, int b, double opacity) {
  ErrorSlot err;
  Eant_Color *color = eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, name,
                                          EANT_KEY_RGB, r, g, b, EANT_KEY_OPACITY, opacity, EANT_KEY_END);
  EXPECT_NE(nullptr, color) << Chain(err.get());
  return color;
}

// A library whose line-style list is given slot by slot: 'e' an empty slot, 'q' a style equal to
// Line("same", 1), any other letter a style of its own.
Eant_StyleLibrary *LineLibrary(const std::string &slots) {
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(nullptr);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Eant_LineStyle *style = slots[i] == 'e'   ? nullptr
                            : slots[i] == 'q' ? Line("same", 1)
                                              : Line(("line " + std::to_string(i)).c_str(), 2.0 + double(i));
    // The count 7 is a marker: a style made by Line starts at 0, so a test can tell a reused
    // library style from the one it has just added. It also shows that use counts play no part in
    // deciding that two styles are equal.
    if (style) style->useCount = 7;
    // Appends directly instead of calling eant_LineStyleAddToLibrary, which would put the next
    // style into an earlier empty slot and spoil the requested layout. What is passed is the
    // address of the pointer, so a null style becomes an empty slot.
    edlm_Add(library->lineStyles, &style, nullptr);
  }
  return library;
}

// Adds nothing to its base. The toolkit_ and data_ used by the tests below are inherited from it.
class StyleFamilyTest : public PackageTest {};

// Each row builds a library from its slot string, offers it one more Line("same", 1) and checks
// the returned number. With "xxxxqx" the slots run from 0 to 5: flag 1 finds the equal style at 4,
// while flag 0 or 7 passes over it, meets no empty slot and appends at 6.
TEST_F(StyleFamilyTest, AddingFillsTheFirstEmptySlotOrReusesTheFirstEqualStyle) {
  struct Case {
    const char *slots;
    int32_t unique;
    int32_t number; // where the style lands, or the equal style reused
    bool reused;
  } cases[] = {
      {"xxxexq", 1, 3, false}, // the walk stops at the empty slot before the equal style
      {"xxxxqx", 1, 4, true},  // an equal style before any empty slot is reused
      {"xxxxqx", 0, 6, false}, // without the flag equal styles do not count
      {"xxxxqx", 7, 6, false}, // flags other than 1 act as 0
      {"", 1, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.slots);
    ErrorSlot err;
    Eant_StyleLibrary *library = LineLibrary(c.slots);
    Eant_LineStyle *style = Line("same", 1);
    EXPECT_EQ(c.number, eant_LineStyleAddToLibrary(style, library, c.unique, &err));
    EXPECT_FALSE(err) << Chain(err.get());
    // Read by slot and not through the lookup function, so the check does not depend on another
    // part of the interface. In a reused case this is the library's own style, since the one
    // passed in must not be touched any more.
    Eant_LineStyle *there = At<Eant_LineStyle>(library->lineStyles, c.number);
    if (c.reused) {
      EXPECT_EQ(7, there->useCount); // the given style is freed (ASan checks) and nothing is counted
    } else {
      EXPECT_EQ(style, there);
      EXPECT_EQ(0, there->useCount);
    }
    eant_StyleLibraryFree(&library);
  }

  // A style the list holds already keeps its number: it is neither stored twice nor freed.
  ErrorSlot err;
  // The held style sits at 2, behind an empty slot at 1. The list has to be searched for the
  // pointer itself before the empty slot is taken, otherwise the same style would stand in slots 1
  // and 2 and be freed twice with the library.
  Eant_StyleLibrary *library = LineLibrary("xex");
  Eant_LineStyle *held = eant_LineStyleLookupInLibrary(library, 2, &err);
  for (int32_t unique : {0, 1}) EXPECT_EQ(2, eant_LineStyleAddToLibrary(held, library, unique, &err));
  // Slot 1 must still be empty. Looking up an empty slot makes a report, so null is passed for the
  // error to keep that expected report out of err.
  EXPECT_EQ(nullptr, eant_LineStyleLookupInLibrary(library, 1, nullptr));
  eant_StyleLibraryFree(&library);

  // A refused add returns 0, which is also a valid slot number, so a caller has to look at the
  // error and not at the number. A refused style stays with the caller, which is why this one can
  // be offered twice and is freed at the end.
  Eant_LineStyle *style = Line("same", 1);
  EXPECT_EQ(0, eant_LineStyleAddToList(nullptr, nullptr, 1, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleAddToList", 1, "Invalid input line style"));
  EXPECT_EQ(0, eant_LineStyleAddToList(style, nullptr, 1, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleAddToList", 2, "Invalid input line style list"));
  EXPECT_EQ(0, eant_LineStyleAddToLibrary(style, nullptr, 1, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleAddToLibrary", 1, "Invalid input style library"));
  eant_LineStyleFree(&style);
}

TEST_F(StyleFamilyTest, DeletingReleasesOneUseAndEmptiesTheSlotAtZero) {
  ErrorSlot err;
  Eant_StyleLibrary *library = LineLibrary("xxx");
  // Three starting counts cover the three outcomes: 3 drops to 2 and the style stays, 1 drops to 0
  // and the slot is emptied, and 0, a style never counted, is emptied at once instead of going
  // negative.
  const int32_t counts[] = {3, 1, 0};
  for (int32_t i = 0; i < 3; ++i) {
    At<Eant_LineStyle>(library->lineStyles, i)->useCount = counts[i];
    eant_LineStyleDeleteFromLibrary(i, library, &err);
    EXPECT_FALSE(err) << Chain(err.get());
  }
  // An assertion, not an expectation, because the next line dereferences the slot and would crash
  // if the style had been removed.
  ASSERT_NE(nullptr, At<Eant_LineStyle>(library->lineStyles, 0));
  EXPECT_EQ(2, At<Eant_LineStyle>(library->lineStyles, 0)->useCount);
  EXPECT_EQ(nullptr, At<Eant_LineStyle>(library->lineStyles, 1));
  EXPECT_EQ(nullptr, At<Eant_LineStyle>(library->lineStyles, 2));
  eant_LineStyleDeleteFromList(2, library->lineStyles, &err); // already empty: nothing to do
  EXPECT_FALSE(err);
  EXPECT_EQ(3, edlm_CountList(library->lineStyles, nullptr)); // the list never shrinks

  // With three slots the valid numbers are 0 to 2. A negative number and one past the end are told
  // apart: -1 is reported as a bad style with code 1, 3 as a bad list with code 3. Code 2 is left
  // for a null list, shown with the colour function.
  eant_LineStyleDeleteFromList(-1, library->lineStyles, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleDeleteFromList", 1, "Invalid input line style"));
  eant_LineStyleDeleteFromList(3, library->lineStyles, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleDeleteFromList", 3, "Invalid line style list"));
  eant_ColorDeleteFromList(0, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ColorDeleteFromList", 2, "Invalid input color list"));

  // An emptied slot takes the next style added, with either flag.
  Eant_LineStyle *style = Line("new", 9);
  // Slots 1 and 2 are both empty here, and the lower one is taken. Flag 0 also fills a gap before
  // it appends, so numbers of deleted styles are used again.
  EXPECT_EQ(1, eant_LineStyleAddToLibrary(style, library, 0, &err));
  eant_StyleLibraryFree(&library);
}

// A use count at the largest value (as a file may hold it) does not wrap when one more use is
// counted: the style is not freed by the next delete while its uses remain.
TEST_F(StyleFamilyTest, AUseCountAtTheLargestValueDoesNotWrap) {
  ErrorSlot err;
  Eant_StyleLibrary *library = LineLibrary("x");
  Eant_LineStyle *style = At<Eant_LineStyle>(library->lineStyles, 0);
  style->useCount = INT32_MAX;
  // One more than INT32_MAX would overflow a signed 32-bit count. The count stays at the limit
  // instead, so this use is not recorded, while the delete below still takes one away and leaves
  // INT32_MAX - 1.
  eant_LineStyleIncrementUseCount(library, 0, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(INT32_MAX, style->useCount);
  eant_LineStyleDeleteFromLibrary(0, library, &err);
  EXPECT_FALSE(err) << Chain(err.get());
  // Compares the pointer before the count is read, so a style freed too early fails the test here
  // instead of being read after its release.
  ASSERT_EQ(style, At<Eant_LineStyle>(library->lineStyles, 0));
  EXPECT_EQ(INT32_MAX - 1, style->useCount);
  eant_StyleLibraryFree(&library);
}

// Uses the slots "xxe" to separate two kinds of missing style: -1 and 3 lie outside the list and
// give code 3, while 2 is a valid number whose slot is empty and gives code 4.
TEST_F(StyleFamilyTest, LookupsReportWhatTheyCannotFind) {
  ErrorSlot err;
  Eant_StyleLibrary *library = LineLibrary("xxe");
  struct Case {
    int32_t number;
    int code;
    const char *message;
  } cases[] = {{-1, 3, "Requested line style number is out of range"},
               {3, 3, "Requested line style number is out of range"},
               {2, 4, "LineStyle has been deleted"}};
  for (const Case &c : cases) {
    EXPECT_EQ(nullptr, eant_LineStyleLookupInLibrary(library, c.number, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_LineStyleLookupInLibrary", c.code, c.message));
  }
  EXPECT_EQ(nullptr, eant_ColorLookupInLibrary(nullptr, 0, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ColorLookupInLibrary", 1, "Invalid input style library"));
  // A zeroed library has no lists at all, which is a different failure from a null library: code 2
  // instead of 1. It lives on the stack and owns nothing, so it is not passed to
  // eant_StyleLibraryFree.
  Eant_StyleLibrary bare{};
  EXPECT_EQ(nullptr, eant_FillStyleLookupInLibrary(&bare, 0, &err));
  EXPECT_TRUE(
      Reported(err.get(), "eant_FillStyleLookupInLibrary", 2, "Invalid fillStyle in input style library"));

  Eant_LineStyle *style = Line("new", 9);
  // Replacing needs an existing slot and never extends the list: 3 equals the slot count and is
  // refused. The style remains the caller's after the refusal, so the same pointer can be used
  // again for slot 0.
  eant_LineStyleReplaceInLibrary(style, 3, library, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleReplaceInLibrary", 4,
                       "Invalid input lineStyleNum.  Must be between 0 and 2"));
  eant_LineStyleReplaceInLibrary(style, 0, library, &err); // the old style is freed
  // err held a report from the refused call just before, so an empty err here shows that an old
  // report does not survive a later successful call. The tests rely on this when they pass one err
  // through many calls.
  EXPECT_FALSE(err);
  EXPECT_EQ(style, eant_LineStyleLookupInLibrary(library, 0, &err));

  // By name: the first of two equal names, exactly as written.
  eant_CharStrCreate("twin", &At<Eant_LineStyle>(library->lineStyles, 0)->styleName, nullptr);
  eant_CharStrCreate("twin", &At<Eant_LineStyle>(library->lineStyles, 1)->styleName, nullptr);
  EXPECT_EQ(0, eant_LineStyleLookupInLibraryByName(library, "twin", &err));
  // Not found is -1 here, unlike the failed adds above, which return 0. The comparison is case
  // sensitive.
  EXPECT_EQ(-1, eant_LineStyleLookupInLibraryByName(library, "Twin", &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleLookupInLibraryByName", 4,
                       "Requested line style \"Twin\" not found"));
  EXPECT_EQ(-1, eant_LineStyleLookupInLibraryByName(library, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleLookupInLibraryByName", 3, "Invalid input styleName"));

  // Named styles: one entry per named style, with its number.
  eant_CharStrFree(&At<Eant_LineStyle>(library->lineStyles, 1)->styleName);
  // Slot 0 is named "twin", slot 1 has just lost its name and slot 2 is empty, so one entry is
  // expected. Unnamed styles and empty slots must both be passed over without shifting the number
  // that is recorded.
  Edlm_List *named = eant_LineStyleGetNamedFromList(library->lineStyles, "file.sty", &err);
  ASSERT_NE(nullptr, named) << Chain(err.get());
  ASSERT_EQ(1, edlm_CountList(named, nullptr));
  // This list holds Eant_Style records by value, not pointers, so the address returned is the
  // record itself and At, with its extra dereference, would be wrong here.
  auto *entry = static_cast<Eant_Style *>(edlm_GetAddr(named, 0, nullptr));
  EXPECT_EQ("twin", Text(entry->name));
  EXPECT_EQ("file.sty", Text(entry->fileNodeName));
  EXPECT_EQ(0, entry->number);
  // The strings inside the entry have to be released before the list, because edlm_FreeList knows
  // nothing of them. The record itself lives in the list's storage, so its contents are freed and
  // not the record.
  eant_StyleFreeContents(entry);
  edlm_FreeList(named);
  eant_StyleLibraryFree(&library);
}

TEST_F(StyleFamilyTest, KeywordListsSetPartsAndMaskBitsAndRefuseOtherKindsKeywords) {
  ErrorSlot err;
  // Setting overline 2 on an empty style makes three entries: positions 0 and 1 are filled in with
  // colour -1 and width 0, and position 2 gets width 0.5 and colour 7. No library is passed, so
  // colour 7 is stored without a lookup.
  Eant_LineStyle *line = eant_LineStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_OVERLINE, 2, 0.5,
                                                 7, EANT_KEY_LINEJOIN, 3, EANT_KEY_END);
  ASSERT_NE(nullptr, line) << Chain(err.get());
  ASSERT_EQ(3, line->overLines.count);
  EXPECT_EQ(-1, line->overLines.data[0].color);
  EXPECT_EQ(0.0, line->overLines.data[1].width);
  EXPECT_EQ(7, line->overLines.data[2].color);
  EXPECT_EQ(0.5, line->overLines.data[2].width);
  EXPECT_EQ(EANT_LINE_OVERLINES | EANT_LINE_LINEJOIN, line->mask);

  // A colour keyword stops a line style's list; a given record keeps what came before.
  EXPECT_EQ(line, eant_LineStyleSetValues(nullptr, nullptr, line, &err, EANT_KEY_MARKEND, 2, EANT_KEY_RGB, 1,
                                          2, 3, EANT_KEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleSetValues", 4, "Invalid keyword option for lineStyle"));
  // Keywords take effect one by one and are not rolled back: the mark set before the refused
  // keyword remains. As the given record is also returned on failure, a non-null result does not
  // mean success.
  EXPECT_EQ(2, line->markEnd);
  EXPECT_EQ(line, eant_LineStyleSetValues(nullptr, nullptr, line, &err, EANT_KEY_OVERLINE, -1, 1.0, 0,
                                          EANT_KEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleSetValues", 3, "Invalid overLine position -1"));
  EXPECT_EQ(3, line->overLines.count);
  eant_LineStyleFree(&line);
  // A record made by the call is freed.
  EXPECT_EQ(nullptr, eant_LineStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, "x",
                                             EANT_KEY_RGB, 1, 2, 3, EANT_KEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleSetValues", 4, "Invalid keyword option for lineStyle"));

  Eant_FillStyle *fill =
      eant_FillStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_FILL, 1, 4, EANT_KEY_END);
  ASSERT_NE(nullptr, fill) << Chain(err.get());
  // One fill keyword sets two mask bits, since it carries both the fill switch and the pattern's
  // colour. Switching fill off below, with 0 as its first value, removes the pattern although a
  // colour is still given.
  EXPECT_EQ(EANT_FILL_FILL | EANT_FILL_PATTERN, fill->mask);
  ASSERT_NE(nullptr, fill->pattern);
  EXPECT_EQ(1, fill->pattern->solidFill);
  EXPECT_EQ(4, fill->pattern->color);
  eant_FillStyleSetValues(nullptr, nullptr, fill, &err, EANT_KEY_FILL, 0, 4, EANT_KEY_END);
  EXPECT_EQ(nullptr, fill->pattern);
  eant_FillStyleFree(&fill);

  // A base reference counts a use of the style it names.
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(&err);
  eant_ColorAddToLibrary(Color("base", 1, 2, 3, 1), library, 0, &err);
  // The base is given as file, name and number. A null file means the same library, so the toolkit
  // and library are passed here to let the call find "base" and count the use.
  Eant_Color *derived = eant_ColorSetValues(toolkit_, library, nullptr, &err, EANT_KEY_BASESTYLE, nullptr,
                                            "base", 0, EANT_KEY_END);
  ASSERT_NE(nullptr, derived) << Chain(err.get());
  EXPECT_EQ(1, eant_ColorLookupInLibrary(library, 0, &err)->useCount);
  // Neither the name "gone" nor the number 5 exists in the library, so the use cannot be counted.
  // The new record is given up and null returned, instead of a style whose base would fail later.
  EXPECT_EQ(nullptr, eant_ColorSetValues(toolkit_, library, nullptr, &err, EANT_KEY_BASESTYLE, nullptr,
                                         "gone", 5, EANT_KEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_ColorSetValues", 2,
                       "Error returned from eant_ColorIncrementUseCountByStyle"));
  eant_ColorFree(&derived);
  eant_StyleLibraryFree(&library);
}

TEST_F(StyleFamilyTest, EvaluationResolvesTheBaseChainAndFillsTheRendererColour) {
  ErrorSlot err;
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(&err);
  Eant_Color *fresh = eant_ColorCreate(&err);
  Eevg_Color renderer{};
  // A colour with nothing set still evaluates to a complete one: all four mask bits set, black and
  // opaque. The renderer record is filled in the same call, with opacity 1.0 becoming 255. The
  // result is a new record, freed separately from the style it came from.
  Eant_Color *black = eant_ColorEvaluate(toolkit_, library, fresh, 0, &renderer, &err);
  ASSERT_NE(nullptr, black) << Chain(err.get());
  EXPECT_EQ(EANT_COLOR_RED | EANT_COLOR_GREEN | EANT_COLOR_BLUE | EANT_COLOR_OPACITY, black->mask);
  EXPECT_EQ(1.0, black->opacity);
  EXPECT_EQ(255, renderer.opacity);
  EXPECT_EQ(0, renderer.red);
  eant_ColorFree(&black);
  eant_ColorFree(&fresh);

  eant_ColorAddToLibrary(Color("root", 10, 20, 30, 0.25), library, 0, &err);
  Eant_Color *derived =
      eant_ColorSetValues(toolkit_, library, nullptr, &err, EANT_KEY_STYLENAME, "derived", EANT_KEY_BASESTYLE,
                          nullptr, "root", 0, EANT_KEY_OPACITY, 1.0, EANT_KEY_END);
  // The derived colour sets opacity alone, so red 10 and blue 30 come from "root" while its own
  // 1.0 wins over the base's 0.25. The flag 0 does not prevent this, because the base lies in the
  // same library. The renderer argument may be null.
  Eant_Color *evaluated = eant_ColorEvaluate(toolkit_, library, derived, 0, nullptr, &err);
  ASSERT_NE(nullptr, evaluated) << Chain(err.get());
  EXPECT_EQ(10, evaluated->red);
  EXPECT_EQ(30, evaluated->blue);
  EXPECT_EQ(1.0, evaluated->opacity);
  EXPECT_EQ(EANT_COLOR_RED | EANT_COLOR_GREEN | EANT_COLOR_BLUE | EANT_COLOR_OPACITY, evaluated->mask);
  EXPECT_EQ("root", Text(evaluated->styleName)); // the names of the last style of the chain
  EXPECT_EQ(nullptr, evaluated->baseStyle);
  eant_ColorFree(&evaluated);
  eant_ColorFree(&derived);

  // The renderer colour: opacity scaled and truncated, or opaque while the switch is on.
  const int32_t half = eant_ColorAddToLibrary(Color("half", 200, 100, 50, 0.5), library, 0, &err);
  Eevg_Color *made = eant_GetColor(toolkit_, library, half, &err);
  ASSERT_NE(nullptr, made) << Chain(err.get());
  // Opacity 0.5 times 255 is 127.5, which is cut to 127 and not rounded to 128. The expected index
  // is 200, the same as red and not the style's number, which is 1.
  EXPECT_EQ((std::vector<int32_t>{200, 200, 100, 50, 127}),
            (std::vector<int32_t>{made->index, made->red, made->green, made->blue, made->opacity}));
  eevg_ColorFree(&made);
  EXPECT_EQ(1, eant_ColorSetIgnoreOpacityForEevg(1));
  made = eant_GetColor(toolkit_, library, half, &err);
  EXPECT_EQ(255, made->opacity);
  // The switch is set without naming a toolkit or library, so it is shared state that would
  // outlast this test. Left on, it would turn the opacities expected below into 255.
  eant_ColorSetIgnoreOpacityForEevg(0);
  eevg_ColorFree(&made);

  // An opacity no renderer colour can hold gives the nearest it can, never an undefined value.
  struct Opacity {
    double opacity;
    int32_t renderer;
  } opacities[] = {{0.0, 0}, {1.0, 255}, {2.0, 510}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}};
  // Values above 1 are scaled and not limited to 255, so 2.0 gives 510; the limit is the range of
  // int32_t. 1e12 times 255 is far outside it, and converting such a double directly to an integer
  // is undefined in C++, so the bounding has to come first.
  for (const Opacity &o : opacities) {
    const int32_t n = eant_ColorAddToLibrary(Color("o", 1, 1, 1, o.opacity), library, 0, &err);
    made = eant_GetColor(toolkit_, library, n, &err);
    ASSERT_NE(nullptr, made) << Chain(err.get());
    EXPECT_EQ(o.renderer, made->opacity) << o.opacity;
    eevg_ColorFree(&made);
  }

  // A negative number means no colour and gives null without a report, whereas a null toolkit
  // gives null with one. Callers that must tell the two apart need the error as well as the
  // pointer.
  EXPECT_EQ(nullptr, eant_GetColor(toolkit_, library, -1, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eant_GetColor(nullptr, library, 0, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetColor", 1, "Toolkit has not been initialized"));

  // The cached form is made once and again after the list's evaluated styles are cleared.
  Eevg_Color *cached = eant_GetColorPtr(toolkit_, library, half, &err);
  ASSERT_NE(nullptr, cached) << Chain(err.get());
  // The same address twice shows that the second call did not build a new object. Unlike the
  // result of eant_GetColor, this one is kept with the style, so the test does not free it and
  // must not use it after the clear below.
  EXPECT_EQ(cached, eant_GetColorPtr(toolkit_, library, half, &err));
  EXPECT_EQ(1, library->evaluated);
  eant_ColorListClearEvaluatedStyles(library->colors, &err);
  EXPECT_EQ(nullptr, eant_ColorLookupInLibrary(library, half, &err)->evaluatedStyle);
  // Checked against null and not against the old pointer, because the allocator may give the
  // rebuilt colour the address of the one just freed.
  EXPECT_NE(nullptr, eant_GetColorPtr(toolkit_, library, half, &err));
  eant_ColorListClearEvaluatedStyles(nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ColorListClearEvaluatedStyles", 1, "Invalid input colors"));
  eant_StyleLibraryFree(&library);
}

TEST_F(StyleFamilyTest, AFillPatternBecomesTheRenderersPatternWithItsLibrarysColour) {
  ErrorSlot err;
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(&err);
  eant_ColorAddToLibrary(Color("red", 255, 0, 0, 1.0), library, 0, &err);
  struct Case {
    Eant_FillPattern pattern;
    bool colored;
    int32_t usePattern;
  } cases[] = {{{1, 0, 0, nullptr}, true, 0}, {{1, 0, 1, nullptr}, true, 1}, {{0, -1, 1, nullptr}, false, 1}};
  // The rows vary solidFill, colour number and the third value. Colour 0 exists and is red, so a
  // colour is made; -1 yields none and no error. The third value is carried through to usePattern
  // whether or not there is a colour.
  for (const Case &c : cases) {
    Eevg_FillPattern *made = eant_GetFillPattern(toolkit_, library, &c.pattern, &err);
    ASSERT_NE(nullptr, made) << Chain(err);
    EXPECT_EQ(c.colored, made->color != nullptr);
    if (made->color) {
      EXPECT_EQ(255, made->color->red);
    }
    EXPECT_EQ(c.usePattern, made->usePattern);
    EXPECT_EQ(nullptr, made->patternStack); // no pixels are made here
    eevg_FillPatternFree(&made);
  }
  EXPECT_EQ(nullptr, eant_GetFillPattern(toolkit_, library, nullptr, &err));
  EXPECT_FALSE(err);
  const Eant_FillPattern missing{1, 5, 0, nullptr};
  // The library has one colour, number 0, so 5 cannot be found. The whole pattern is refused
  // instead of being returned without its colour. A null pattern, tried just before, is not an
  // error.
  EXPECT_EQ(nullptr, eant_GetFillPattern(toolkit_, library, &missing, &err));
  EXPECT_TRUE(Reported(err, "eant_GetFillPattern", 2, "Error returned from eant_GetColor"));
  eant_StyleLibraryFree(&library);
}

TEST_F(StyleFamilyTest, ABaseChainThatLoopsIsRefused) {
  ErrorSlot err;
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(&err);
  // A based on B based on A, and C based on itself.
  Eant_LineStyle *a = Line("A", 1), *b = Line("B", 2), *c = Line("C", 3);
  // The references are written straight into the styles. The keyword form looks up a base to count
  // its use, which could not work here, as none of the three is in the library yet.
  a->baseStyle = eant_StyleSetValues(nullptr, nullptr, "B", 1, &err);
  b->baseStyle = eant_StyleSetValues(nullptr, nullptr, "A", 0, &err);
  c->baseStyle = eant_StyleSetValues(nullptr, nullptr, "C", 2, &err);
  // The order matters: it gives A, B and C the numbers 0, 1 and 2 that the references above
  // already carry. Evaluating 0 then walks a loop of two styles and 2 a loop of one.
  for (Eant_LineStyle *style : {a, b, c}) eant_LineStyleAddToLibrary(style, library, 0, &err);
  for (int32_t number : {0, 2}) {
    EXPECT_EQ(nullptr,
              eant_LineStyleEvaluate(toolkit_, library, eant_LineStyleLookupInLibrary(library, number, &err),
                                     1, nullptr, nullptr, &err));
    EXPECT_TRUE(Reported(err, "eant_LineStyleEvaluate", 2, "Base style chain loops"));
    EXPECT_EQ(2, err->severity);
    EXPECT_EQ(nullptr, eant_GetLineStyle(toolkit_, library, number, nullptr, &err));
    EXPECT_TRUE(err);
  }
  // The same guard serves every kind: a colour based on itself, and a chain of fill styles far
  // deeper than any library holds, each based on the next, which is refused before the stack runs
  // out.
  Eant_Color *color = Color("self", 1, 2, 3, 1.0);
  color->baseStyle = eant_StyleSetValues(nullptr, nullptr, "self", 0, &err);
  eant_ColorAddToLibrary(color, library, 0, &err);
  EXPECT_EQ(nullptr, eant_GetColor(toolkit_, library, 0, &err));
  // eant_GetColor puts its own report around the one from the evaluation, so the loop message is
  // looked for in the text of the whole chain and not in the outermost report.
  EXPECT_NE(std::string::npos, Chain(err).find("Base style chain loops"));
  constexpr int32_t kDeep = 5000;
  for (int32_t i = 0; i < kDeep; ++i) {
    Eant_FillStyle *fill = eant_FillStyleCreate(&err);
    // Style i names i + 1 by number alone, with no name, and the last one has no base. The chain
    // therefore ends, yet it is refused with the same message as a true loop, so the guard must
    // also limit depth.
    if (i + 1 < kDeep) fill->baseStyle = eant_StyleSetValues(nullptr, nullptr, nullptr, i + 1, &err);
    eant_FillStyleAddToLibrary(fill, library, 0, &err);
  }
  EXPECT_EQ(nullptr, eant_FillStyleEvaluate(toolkit_, library, eant_FillStyleLookupInLibrary(library, 0, &err), 1,
                                            nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_FillStyleEvaluate", 2, "Base style chain loops"));
  // A chain of ordinary length evaluates.
  Eant_FillStyle *near = eant_FillStyleEvaluate(toolkit_, library,
                                                eant_FillStyleLookupInLibrary(library, kDeep - 100, &err), 1,
                                                nullptr, nullptr, &err);
  // Starting at 4900 leaves 100 styles, 4900 to 4999, and that has to succeed. Together with the
  // refusal at 5000 this leaves room to change the depth limit between the two.
  EXPECT_NE(nullptr, near) << Chain(err);
  eant_FillStyleFree(&near);
  eant_StyleLibraryFree(&library);
}

TEST_F(StyleFamilyTest, ExternalBasesAreFollowedOnRequestAndAMissingLibraryIsReported) {
  ErrorSlot err;
  // A library loaded under the name "ext.sty" holds the base.
  Eant_StyleLibrary *external = eant_StyleLibraryCreate(&err);
  eant_CharStrCreate("ext.sty", &external->fileNodeName, &err);
  eant_ColorAddToLibrary(Color("ext red", 255, 0, 0, 1), external, 0, &err);
  // Putting the library into the cache under its file name lets references to "ext.sty" resolve
  // without opening a file. From here it belongs to the list in data_, so this test does not free
  // it.
  data_->styleLibraryCache = eant_StyleLibraryAddToList(data_->styleLibraryCache, external, &err);
  ASSERT_FALSE(err) << Chain(err.get());

  Eant_StyleLibrary *library = eant_StyleLibraryCreate(&err);
  // The overline uses colour number 0 before the library has a colour. The derived colour added a
  // few lines below is the first and takes that number, so the renderer line made later depends on
  // the external base too.
  Eant_LineStyle *line = eant_LineStyleSetValues(toolkit_, library, nullptr, &err, EANT_KEY_STYLENAME, "own",
                                                 EANT_KEY_OVERLINE, 0, 2.0, 0, EANT_KEY_END);
  eant_LineStyleAddToLibrary(line, library, 0, &err);
  Eant_Color *derived = eant_ColorSetValues(toolkit_, library, nullptr, &err, EANT_KEY_BASESTYLE, "ext.sty",
                                            "ext red", 0, EANT_KEY_END);
  ASSERT_NE(nullptr, derived) << Chain(err.get());
  EXPECT_EQ(1, eant_ColorLookupInLibrary(external, 0, &err)->useCount);
  const int32_t number = eant_ColorAddToLibrary(derived, library, 0, &err);

  // The flag 0 leaves a base in another library alone: red stays 0 and the base reference is kept
  // on the copy. eant_GetColor below follows the same reference and gets 255.
  Eant_Color *alone = eant_ColorEvaluate(toolkit_, library, derived, 0, nullptr, &err);
  ASSERT_NE(nullptr, alone) << Chain(err.get());
  EXPECT_EQ(0, alone->red); // a copy of the style alone
  EXPECT_NE(nullptr, alone->baseStyle);
  eant_ColorFree(&alone);
  Eevg_Color *red = eant_GetColor(toolkit_, library, number, &err);
  ASSERT_NE(nullptr, red) << Chain(err.get());
  EXPECT_EQ(255, red->red);
  eevg_ColorFree(&red);

  // The line's colour comes from the library: the renderer line holds it.
  Eevg_LineStyle *renderer = eant_GetLineStyle(toolkit_, library, 0, nullptr, &err);
  ASSERT_NE(nullptr, renderer) << Chain(err.get());
  ASSERT_EQ(1, renderer->composition.count);
  EXPECT_EQ(2.0, renderer->composition.data[0].width);
  eevg_LineStyleFree(&renderer);

  // A base in a file that cannot be opened leaves the style unevaluated.
  eant_StyleSetValues(derived->baseStyle, "missing.sty", "gone", 0, &err);
  // derived is the very record held by the library, so changing its base reference in place
  // affects this call. The failure has to reach the caller as null; a colour built without its
  // base would look valid. The cached form must likewise store nothing on the style.
  EXPECT_EQ(nullptr, eant_GetColor(toolkit_, library, number, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetColor", 5, "Error returned from eant_ColorEvaluate"));
  EXPECT_EQ(nullptr, eant_GetColorPtr(toolkit_, library, number, &err));
  EXPECT_EQ(nullptr, derived->evaluatedStyle);

  // A local stand-in for an external reference: made once, its use counted in the other library.
  Eant_AnnotationInfo info{};
  info.styleLib = library;
  info.initToolkitData = toolkit_;
  Eant_Style *reference = eant_StyleSetValues(nullptr, "ext.sty", "ext red", 0, &err);
  const int32_t local = eant_ColorAddToLocalLibrary(&info, reference, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(local, eant_ColorAddToLocalLibrary(&info, reference, &err));
  EXPECT_EQ(3, eant_ColorLookupInLibrary(external, 0, &err)->useCount);
  EXPECT_EQ(number + 2, edlm_CountList(library->colors, nullptr)); // one stand-in
  eant_StyleSetValues(reference, nullptr, "own", 9, &err);
  // With no file in the reference its number is returned as it stands, without a check: 9 comes
  // back although the library has two colours.
  EXPECT_EQ(9, eant_ColorAddToLocalLibrary(&info, reference, &err)); // already local
  EXPECT_EQ(0, eant_ColorAddToLocalLibrary(nullptr, reference, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ColorAddToLocalLibrary", 1, "Invalid input annotation info"));
  eant_StyleFree(&reference);
  eant_StyleLibraryFree(&library);
}

TEST_F(StyleFamilyTest, CopyingBetweenLibrariesTakesTheColoursAlong) {
  ErrorSlot err;
  Eant_StyleLibrary *source = eant_StyleLibraryCreate(&err), *target = eant_StyleLibraryCreate(&err);
  eant_ColorAddToLibrary(Color("grey", 9, 9, 9, 1), source, 0, &err);
  eant_ColorAddToLibrary(Color("teal", 0, 128, 128, 1), source, 0, &err);
  eant_ColorAddToLibrary(Color("teal", 0, 128, 128, 1), target, 0, &err);
  Eant_LineStyle *line =
      eant_LineStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, "two", EANT_KEY_OVERLINE,
                              0, 3.0, 1, EANT_KEY_OVERLINE, 1, 1.0, -1, EANT_KEY_END);
  eant_LineStyleAddToLibrary(line, source, 0, &err);

  // Colour numbers are meaningful only within one library, so a copy has to translate them. The
  // line uses teal, number 1 in the source; the target already has an equal teal at 0, so the
  // copied overline must point to 0. The -1 of the other overline names no colour and stays as it
  // is.
  EXPECT_EQ(0, eant_LineStyleCopyBetweenLibs(0, source, target, &err));
  ASSERT_FALSE(err) << Chain(err.get());
  const Eant_LineStyle *copied = eant_LineStyleLookupInLibrary(target, 0, &err);
  EXPECT_EQ(0, copied->overLines.data[0].color); // the equal colour already there
  EXPECT_EQ(-1, copied->overLines.data[1].color);
  EXPECT_EQ(0, eant_LineStyleCopyBetweenLibs(0, source, target, &err)); // an equal style is reused
  EXPECT_EQ(1, edlm_CountList(target->lineStyles, nullptr));

  // The source has no line style 4. Failure is -1 here, which cannot be mistaken for a slot
  // number.
  EXPECT_EQ(-1, eant_LineStyleCopyBetweenLibraries(4, source, target, 1, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LineStyleCopyBetweenLibraries", 1,
                       "Error returned from eant_LineStyleLookupInLibrary"));
  // Numbers are source first, then target. The slot keeps its number while its content changes, so
  // the line copied above, which refers to colour 0, now refers to grey.
  eant_ColorReplaceBetweenLibraries(0, source, 0, target, &err);
  EXPECT_EQ(9, eant_ColorLookupInLibrary(target, 0, &err)->red); // grey in place of teal

  // A fill style takes its colour and, when it is outlined, its outline along.
  Eant_FillStyle *fill = eant_FillStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_FILL, 1, 1,
                                                 EANT_KEY_TRACE, 1, 0, EANT_KEY_END);
  const int32_t filled = eant_FillStyleAddToLibrary(fill, source, 0, &err);
  Eant_StyleLibrary *third = eant_StyleLibraryCreate(&err);
  // The third library starts empty, so everything the fill depends on has to arrive with it:
  // colour 1 becomes 0, and the outline "two" becomes line style 0. The fill's own references must
  // be rewritten to these new numbers.
  EXPECT_EQ(0, eant_FillStyleCopyBetweenLibs(filled, source, third, &err));
  ASSERT_FALSE(err) << Chain(err.get());
  const Eant_FillStyle *moved = eant_FillStyleLookupInLibrary(third, 0, &err);
  EXPECT_EQ(0, moved->pattern->color);
  EXPECT_EQ(128, eant_ColorLookupInLibrary(third, 0, &err)->green);
  EXPECT_EQ(0, moved->traceStyle);
  EXPECT_EQ("two", Text(eant_LineStyleLookupInLibrary(third, 0, &err)->styleName));
  eant_StyleLibraryFree(&third);

  // The defaults: an equal colour is not added twice.
  Eevg_Color orange{0, 255, 128, 0, 51};
  eant_ColorCreateDefaultWithOpacity(target, &orange, &err);
  eant_ColorCreateDefaultWithOpacity(target, &orange, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Grey is at 0, so orange lands at 1, and the second call adds nothing. The renderer opacity 51
  // is turned back into 51 / 255 = 0.2.
  ASSERT_EQ(2, edlm_CountList(target->colors, nullptr));
  EXPECT_DOUBLE_EQ(0.2, eant_ColorLookupInLibrary(target, 1, &err)->opacity);
  eant_LineStyleCreateDefault(target, &err);
  // The target already holds the copied "two" at 0, so the default line is added behind it. It has
  // no fill styles yet, which is why the outline default gets 0.
  EXPECT_EQ(1, eant_LineStyleLookupInLibraryByName(target, "Medium solid default color line", &err));
  EXPECT_EQ(0, eant_FillStyleCreateOutlineDefault(target, &err));
  eant_StyleLibraryFree(&source);
  eant_StyleLibraryFree(&target);
}

} // namespace

namespace {

using namespace taviron::annotation::testing;

TEST_F(StyleFamilyTest, AFailedAllocationIsReportedAndLeavesNothingBehind) {
  ErrorSlot err;
  Eant_StyleLibrary *source = eant_StyleLibraryCreate(&err);
  eant_ColorAddToLibrary(Color("teal", 0, 128, 128, 0.5), source, 0, &err);
  eant_LineStyleAddToLibrary(Line("base", 1), source, 0, &err);
  // The style has a base, two overline positions, a line pattern and an arrow, so copying and
  // evaluating it needs memory at many separate points, and each of these can be made to fail.
  Eant_LineStyle *derived = eant_LineStyleSetValues(
      toolkit_, source, nullptr, &err, EANT_KEY_STYLENAME, "derived", EANT_KEY_BASESTYLE, nullptr, "base", 0,
      EANT_KEY_OVERLINE, 1, 2.0, 0, EANT_KEY_LINEPATTERN, 0, 3.0, 1.0, EANT_KEY_ARROWEND, 0.5, 0.5, 2.0, 1, 0,
      EANT_KEY_END);
  ASSERT_NE(nullptr, derived) << Chain(err.get());
  const int32_t number = eant_LineStyleAddToLibrary(derived, source, 0, &err);

  // Every step returns true when no error was reported and releases whatever it received on both
  // paths. A step that returned early with something still held would show up as a leak of its own
  // and hide one in the code under test.
  const std::function<bool(Eerr_ErrorReport **)> steps[] = {
      [&](Eerr_ErrorReport **e) {
        Eant_StyleLibrary *target = eant_StyleLibraryCreate(e);
        // Creating the target can itself be the allocation that fails, so the step ends here
        // instead of handing a null library to the copy.
        if (!target) return false;
        eant_LineStyleCopyBetweenLibs(number, source, target, e);
        eant_StyleLibraryFree(&target);
        return !*e;
      },
      [&](Eerr_ErrorReport **e) {
        // When an allocation fails line may be null, and its address is still passed to the free
        // function, so that function has to accept a null pointer behind it.
        Eevg_LineStyle *line = eant_GetLineStyle(toolkit_, source, number, nullptr, e);
        eevg_LineStyleFree(&line);
        return !*e;
      },
      [&](Eerr_ErrorReport **e) {
        Eant_LineStyle *made = eant_LineStyleSetValues(
            nullptr, nullptr, nullptr, e, EANT_KEY_STYLENAME, "made", EANT_KEY_LINESYMBOL, EEVG_OUTPUT,
            "points", EEVG_MAP, "meters", 1.0, 2.0, 0.0, 0, nullptr, 0, -1, EANT_KEY_END);
        eant_LineStyleFree(&made);
        return !*e;
      },
      [&](Eerr_ErrorReport **e) {
        Edlm_List *named = eant_LineStyleGetNamedFromList(source->lineStyles, "file.sty", e);
        // A failed call may return no list. Counting and freeing are therefore guarded, and the
        // entries' strings are released one by one before the list that holds them.
        const int32_t count = named ? edlm_CountList(named, nullptr) : 0;
        for (int32_t i = 0; i < count; ++i)
          eant_StyleFreeContents(static_cast<Eant_Style *>(edlm_GetAddr(named, i, nullptr)));
        if (named) edlm_FreeList(named);
        return !*e;
      },
  };
  for (const auto &step : steps) {
    const auto counts = taviron::testing::SweepAllocationFailures(step);
    // Guards the sweep itself: with no heap allocation counted, a step would pass without having
    // tested a single failure.
    EXPECT_GT(counts.heap, 0);
  }
  // The source is built before the sweep and freed after it, so the failures hit the steps and not
  // the setup, and each step starts from the same styles.
  eant_StyleLibraryFree(&source);
}

} // namespace
