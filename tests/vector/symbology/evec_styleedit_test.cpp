// Editing style entries with the library entries they number: copies into another library,
// releases, override colours and the names of a list's or a class's styles.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "eant_style.h"
#include "estr.h"
#include "symbology_testing.h"

namespace {

using namespace taviron::testing;

// Takes ownership of the list and deletes it, so a call that returns a fresh list can be passed in
// directly. A null list gives an empty vector, the same as a list without strings; a null string
// becomes "(null)", because a std::string must not be built from a null pointer.
std::vector<std::string> Strings(Estr_StringList *list) {
  std::vector<std::string> strings;
  for (int32_t i = 0; list && i < list->count; ++i) strings.push_back(list->strings[i] ? list->strings[i] : "(null)");
  estr_StringListDelete(list, nullptr);
  return strings;
}

// Holds two places for styles: the libraries of symbology, mostly the edited or source side, and
// the separate style library target, mostly the old side that is written to. Style numbers have
// meaning only within one library, so the helpers take the library as an argument and return the
// number it gave. Some helpers are public because the free functions and the kListKinds lambdas
// further down call them from outside the class.
class StyleEditTest : public taviron::testing::SymbologyTest {
protected:
  // The base set-up comes first, as the helpers need its toolkit_. A failed assertion here keeps
  // the test body from running, so the tests use both members without checking them.
  void SetUp() override {
    SymbologyTest::SetUp();
    ErrorSlot err;
    symbology = evec_SymbologyCreate(&err);
    target = eant_StyleLibraryCreate(&err);
    ASSERT_NE(symbology, nullptr) << Chain(err);
    ASSERT_NE(target, nullptr) << Chain(err);
  }
  // Undoes SetUp in reverse: the symbology and the target library go before the base class tears
  // down what it started.
  void TearDown() override {
    evec_SymbologyDelete(symbology, nullptr);
    eant_StyleLibraryFree(&target);
    SymbologyTest::TearDown();
  }
  // A named solid line of the library.
  int32_t Line(Eant_StyleLibrary *library, const char *name, double width) {
    ErrorSlot err;
    // The colour is red for every line, so lines made in two libraries always have equal colours;
    // MovedLineReusesTheColoursTheOldLibraryHolds depends on this.
    const int32_t red = evec_SymbologyCreateColor(library, 255, 0, 0, 1.0, &err);
    const int32_t number = evec_SymbologyCreateSolidLine(library, red, "points", width, 0, &err);
    // The create call takes no name, so the style is looked up again by its number and named
    // afterwards. The final 0 ends the variadic key list.
    eant_LineStyleSetValues(toolkit_, library, eant_LineStyleLookupInLibrary(library, number, &err), &err,
                            EANT_KEY_STYLENAME, name, 0);
    // A fatal assertion needs a function returning void, so a failure is only recorded here and
    // the number is returned all the same.
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
public:
  // Makes the protected Line reachable for LinesList and the kListKinds lambdas, which are not
  // members.
  int32_t LineOf(Eant_StyleLibrary *library, const char *name, double width) { return Line(library, name, width); }
  // A solid fill of a new colour.
  static int32_t Fill(Eant_StyleLibrary *library, int32_t red, int32_t green, int32_t blue) {
    ErrorSlot err;
    const int32_t number = evec_SymbologyCreateSolidFill(library, evec_SymbologyCreateColor(library, red, green, blue, 1.0, &err), 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  // A named text style of the fill, with a shadow and an underline where their numbers are not -1.
  int32_t Text(Eant_StyleLibrary *library, const char *name, int32_t fill, int32_t shadow = -1, int32_t underline = -1) {
    ErrorSlot err;
    // A variadic list of keys, each followed by its own number of values: EANT_KEY_SHADOW takes a
    // flag and two doubles, EANT_KEY_UNDERLINE a flag and one double. The values are passed even
    // when the flag is 0, since leaving one out would shift all that follow. The doubles must be
    // written as 1.0 and not 1, because nothing converts variadic arguments.
    Eant_TextStyle *style = eant_TextStyleSetValues(
        toolkit_, library, nullptr, &err, EANT_KEY_STYLENAME, name, EANT_KEY_TEXTFILL, fill, EANT_KEY_SHADOW,
        shadow != -1 ? 1 : 0, 1.0, -1.0, EANT_KEY_SHADOWSTYLE, shadow, EANT_KEY_UNDERLINE, underline != -1 ? 1 : 0, 0.5,
        EANT_KEY_UNDERLINESTYLE, underline, EANT_KEY_END);
    EXPECT_NE(style, nullptr) << Chain(err);
    // The style made above belongs to no number yet; adding it to the library gives the number
    // that entries and callers use.
    const int32_t number = eant_TextStyleAddToLibrary(style, library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  // A named symbol definition of the library.
  static int32_t Symbol(Eant_SymbolLibrary *library, const char *name) {
    ErrorSlot err;
    Eant_SymbolData *symbol = eant_SymbolDataSetValues(nullptr, library, nullptr, &err, 1, name, 0);
    EXPECT_NE(symbol, nullptr) << Chain(err);
    const int32_t number = eant_SymbolDataAddToLibrary(symbol, library, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  // An entry with params parameters. Code that touches params[EVEC_PARAM_OVERRIDE_COLOR] needs an
  // entry made with 3 of them. The caller deletes the entry, unless it is added to a symbology or
  // a list, which then deletes it.
  static Evec_SymbologyStyleInfo *Entry(int32_t style, int32_t params) {
    return evec_SymbologyStyleInfoSetValues(nullptr, style, nullptr, nullptr, params, nullptr);
  }

protected:
  Evec_Symbology *symbology = nullptr;
  Eant_StyleLibrary *target = nullptr;
};

TEST_F(StyleEditTest, CopiesAddANewStyleAndNamesFollowTheListOrder) {
  Eant_StyleLibrary *library = symbology->styleLibrary;
  ErrorSlot err;
  Estr_StringList *none = evec_SymbologyGetArcSymbologyClassNames(symbology, &err);
  ASSERT_NE(none, nullptr) << Chain(err);
  EXPECT_EQ(none->count, 0) << "a class without list has no names";
  estr_StringListDelete(none, nullptr);

  for (const char *name : {"thin", "thick"})
    evec_SymbologyFeatureAddStyleInfo(&symbology->arc, Entry(Line(library, name, name[2] == 'i' ? 1 : 3), 0), &err);
  // The names are looked up through the entries' numbers and come in the order in which the
  // entries were added.
  EXPECT_EQ(Strings(evec_SymbologyGetArcSymbologyClassNames(symbology, &err)), (std::vector<std::string>{"thin", "thick"}));
  EXPECT_FALSE(err) << Chain(err);

  // An equal style in the target library is not reused.
  const int32_t equal = Line(target, "thin", 1);
  // The source entry is borrowed from the symbology's list and must not be deleted here. The copy
  // is a new entry, as null is passed for the target, and it is deleted below.
  Evec_SymbologyStyleInfo *source = evec_SymbologyFeatureGetStyleInfo(&symbology->arc, 0, &err);
  Evec_SymbologyStyleInfo *copy = evec_SymbologyStyleInfoCopyLineStyle(source, nullptr, library, target, &err);
  ASSERT_NE(copy, nullptr) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  // Both numbers belong to the target library, so a difference means that a second style was added
  // beside the equal one.
  EXPECT_NE(copy->style, equal);
  EXPECT_STREQ(eant_LineStyleLookupInLibrary(target, copy->style, &err)->styleName.data, "thin");

  // This releases the style in the library and sets the entry's number to -1, but the entry itself
  // remains and has to be deleted separately.
  evec_SymbologyStyleInfoDeleteLineStyle(copy, target, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(copy->style, -1);
  evec_SymbologyStyleInfoDelete(copy, nullptr);

  // A null list is an error and gives null, unlike the class without a list above, which gives an
  // empty list and no error.
  EXPECT_EQ(evec_SymbologyStyleInfoListGetLineStyleNames(nullptr, library, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoListGetLineStyleNames", 1, "Invalid input styleInfoList"));
  EXPECT_EQ(evec_SymbologyGetPolygonSymbologyClassNames(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_SymbologyGetPolygonSymbologyClassNames", 1, "Invalid input symbology"));
  // The report names the outer function as reporter, while its message names the inner call that
  // refused the null entry.
  EXPECT_EQ(evec_SymbologyStyleInfoCopyFillStyle(nullptr, nullptr, library, target, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoCopyFillStyle", 1, "Error returned from evec_SymbologyStyleInfoCopy"));
}

// A style that cannot be copied (a number its library does not hold) leaves the target entry
// without a style: the source's number would name another style of the target library, which a
// later release of the entry would take from it.
TEST_F(StyleEditTest, CopyWhoseStyleCannotBeCopiedLeavesTheTargetWithoutAStyle) {
  ErrorSlot err;
  Eant_StyleLibrary *source = eant_StyleLibraryCreate(&err);
  ASSERT_NE(source, nullptr) << Chain(err);
  // These styles are made in the target library alone. The source library stays empty, so looking
  // up any of the three numbers there fails, while in the target each number names a live style.
  const int32_t line = Line(target, "kept", 1), fill = Fill(target, 0, 0, 255);
  const int32_t text = Text(target, "kept", fill);
  const struct {
    const char *reporter;
    int32_t number; // a style of the target library, which the source library lacks
    // One signature for the three copy functions. The lambdas hold source and target by reference,
    // so the source library may be freed only after the last of them has run.
    std::function<Evec_SymbologyStyleInfo *(Evec_SymbologyStyleInfo *, Evec_SymbologyStyleInfo *, Eerr_ErrorReport **)> copy;
  } cases[] = {
      {"evec_SymbologyStyleInfoCopyLineStyle", line,
       [&](auto *s, auto *t, auto **e) { return evec_SymbologyStyleInfoCopyLineStyle(s, t, source, target, e); }},
      {"evec_SymbologyStyleInfoCopyFillStyle", fill,
       [&](auto *s, auto *t, auto **e) { return evec_SymbologyStyleInfoCopyFillStyle(s, t, source, target, e); }},
      {"evec_SymbologyStyleInfoCopyTextStyle", text,
       [&](auto *s, auto *t, auto **e) { return evec_SymbologyStyleInfoCopyTextStyle(s, t, source, target, e); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reporter);
    Evec_SymbologyStyleInfo *from = Entry(c.number, 2);
    // Two cases: no target entry, where the function makes one, and a target entry that is given.
    // In both the returned pointer is the entry to delete, so the single delete at the end of the
    // loop covers both.
    for (Evec_SymbologyStyleInfo *into : {static_cast<Evec_SymbologyStyleInfo *>(nullptr), Entry(-1, 2)}) {
      Evec_SymbologyStyleInfo *copy = c.copy(from, into, &err);
      ASSERT_NE(copy, nullptr) << "the target is returned after the failure";
      EXPECT_TRUE(err && err->reporter == std::string(c.reporter) && err->code == 2) << Chain(err);
      EXPECT_EQ(copy->style, -1);
      evec_SymbologyStyleInfoDelete(copy, nullptr);
    }
    evec_SymbologyStyleInfoDelete(from, nullptr);
  }
  eant_StyleLibraryFree(&source);

  // A symbol whose copy runs out of memory on the way fails the same way.
  Eant_SymbolLibrary *targetSymbols = eant_SymbolLibraryCreate(&err);
  ASSERT_NE(targetSymbols, nullptr) << Chain(err);
  // The target symbol library gets a symbol of its own, so that a source number left in the copy
  // could name a real symbol there.
  Symbol(targetSymbols, "kept");
  Evec_SymbologyStyleInfo *from = Entry(Symbol(symbology->symbolLibrary, "copied"), 3);
  // With -1 the entry has no override colour, so no colour has to be copied and the failures
  // concern the symbol and the entry.
  from->params[EVEC_PARAM_OVERRIDE_COLOR] = -1;
  int32_t failedCopies = 0;
  // Fails allocation 1, then 2 and so on, until a run ends without an error. If the copy made 12
  // allocations that all matter, runs 1 to 12 would fail and run 13 would end the loop. The limit
  // of 500 keeps the loop finite.
  for (int64_t n = 1; n < 500; ++n) {
    Evec_SymbologyStyleInfo *copy = nullptr;
    {
      // The block ends the failing before the checks start, so that the assertions and the deletes
      // below can allocate normally.
      taviron::testing::FailAllocation failing(n);
      copy = evec_SymbologyStyleInfoCopySymbolData(from, nullptr, symbology->symbolLibrary, targetSymbols,
                                                   symbology->styleLibrary, target, &err);
    }
    const bool done = !err;
    // Code 2 is what the cases above expect when the style could not be copied, and there an entry
    // must come back. For other failures, such as one before an entry exists, the test does not
    // ask for one.
    if (err && err->code == 2) {
      ++failedCopies;
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->style, -1) << "allocation " << n;
    }
    evec_SymbologyStyleInfoDelete(copy, nullptr);
    if (done) break;
  }
  // Without this the loop could pass without having met a single failed symbol copy.
  EXPECT_GT(failedCopies, 0);
  evec_SymbologyStyleInfoDelete(from, nullptr);
  eant_SymbolLibraryFree(&targetSymbols);
}

TEST_F(StyleEditTest, OverrideColourIsCopiedOnlyWhereTheEntryHoldsOne) {
  Eant_StyleLibrary *library = symbology->styleLibrary;
  ErrorSlot err;
  const int32_t green = evec_SymbologyCreateColor(library, 0, 255, 0, 1.0, &err);
  // An extra colour goes into the target before the green, to shift the target's numbering, so
  // that the green of one library need not have the same number in the other.
  evec_SymbologyCreateColor(target, 1, 2, 3, 1.0, &err);
  const int32_t targetGreen = evec_SymbologyCreateColor(target, 0, 255, 0, 1.0, &err);
  Evec_SymbologyStyleInfo *source = Entry(0, 3);
  Evec_SymbologyStyleInfo *copy = Entry(0, 3);
  source->params[EVEC_PARAM_OVERRIDE_COLOR] = green;
  evec_SymbologyStyleInfoCopyOverrideColor(source, library, copy, target, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(copy->params[EVEC_PARAM_OVERRIDE_COLOR], targetGreen) << "an equal colour is reused";

  // An entry stored with fewer parameters has no override colour: nothing past its end is read.
  Evec_SymbologyStyleInfo *short_ = Entry(0, 1);
  // The copy still holds targetGreen from the call before, so the -1 checked below must have been
  // written by this call.
  evec_SymbologyStyleInfoCopyOverrideColor(short_, library, copy, target, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(copy->params[EVEC_PARAM_OVERRIDE_COLOR], -1.0);

  source->params[EVEC_PARAM_OVERRIDE_COLOR] = 99; // no such colour
  evec_SymbologyStyleInfoCopyOverrideColor(source, library, copy, target, &err);
  EXPECT_TRUE(err);
  // The copy was at -1 before this call too, so this shows that the failed lookup wrote no number
  // into it.
  EXPECT_EQ(copy->params[EVEC_PARAM_OVERRIDE_COLOR], -1.0);
  // An override colour that is no 32-bit number (a damaged sidecar's) names no colour: refused
  // before any number is made of it, and the copy holds none.
  for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2147483648.0, -2147483649.0}) {
    SCOPED_TRACE(value);
    // Each round starts with a real colour in the copy, so the -1 at the end proves that the
    // refusal clears the slot rather than leaving it as it was.
    copy->params[EVEC_PARAM_OVERRIDE_COLOR] = targetGreen;
    // Parameters are doubles, and converting one outside the int32_t range is undefined in C++.
    // 2147483648 is one above the largest int32_t and -2147483649 one below the smallest, so they
    // test both edges of the range check; NaN has to be caught as well, although it compares false
    // with every bound.
    source->params[EVEC_PARAM_OVERRIDE_COLOR] = value;
    char message[64];
    // The message shows the value as %g prints it, with six significant digits: 2147483648 becomes
    // "2.14748e+09". The longest text here has 36 characters, well within the buffer.
    std::snprintf(message, sizeof message, "Invalid override colour %g", value);
    evec_SymbologyStyleInfoCopyOverrideColor(source, library, copy, target, &err);
    EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoCopyOverrideColor", 2, message)) << Chain(err);
    EXPECT_EQ(copy->params[EVEC_PARAM_OVERRIDE_COLOR], -1.0);
  }
  evec_SymbologyStyleInfoCopyOverrideColor(nullptr, library, copy, target, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoCopyOverrideColor", 1, "Invalid input newStyleInfo or oldStyleInfo"));
  for (Evec_SymbologyStyleInfo *info : {source, copy, short_}) evec_SymbologyStyleInfoDelete(info, nullptr);
}

TEST_F(StyleEditTest, ReleasedSymbolLeavesItsListAndItsOverrideColour) {
  ErrorSlot err;
  Eant_SymbolLibrary *symbols = symbology->symbolLibrary;
  const int32_t number = Symbol(symbols, "dot");
  Evec_SymbologyStyleInfo *info = Entry(number, 3);
  info->params[EVEC_PARAM_OVERRIDE_COLOR] = 2;
  // The entry belongs to the symbology from here on, so the test does not delete it. Point names
  // are read from the label list, which is why the entry goes there.
  evec_SymbologyFeatureAddStyleInfo(&symbology->label, info, &err);
  EXPECT_EQ(Strings(evec_SymbologyGetPointSymbologyClassNames(symbology, &err)), (std::vector<std::string>{"dot"}));
  // Null is passed in place of a style library, so there is no library to look the colour 2 up in.
  // The entry must drop the number even so.
  evec_SymbologyStyleInfoDeleteSymbolData(info, symbols, nullptr, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(info->style, -1);
  EXPECT_EQ(info->noSmartData, 1);
  EXPECT_EQ(info->params[EVEC_PARAM_OVERRIDE_COLOR], -1.0);
  EXPECT_EQ(eant_SymbolDataLookupInList(symbols->symbolDataList, number, &err), nullptr);
  evec_SymbologyStyleInfoDeleteTextStyle(nullptr, symbology->styleLibrary, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoDeleteTextStyle", 1, "Invalid input styleInfo"));
}

int32_t Count(Edlm_List *list) { return edlm_CountList(list, nullptr); }

TEST_F(StyleEditTest, MovedFillKeepsItsNumberAndBringsItsColourAndOutline) {
  Eant_StyleLibrary *edited = symbology->styleLibrary;
  ErrorSlot err;
  // The old library: a plain fill at number 1 (after a filler), no outline.
  const int32_t black = evec_SymbologyCreateDefaultColor(target, &err);
  // This filler takes a number first, so the fill under test does not sit at the start of the
  // list.
  evec_SymbologyCreateSolidFill(target, black, 0, &err);
  const int32_t oldFill = evec_SymbologyCreateSolidFill(target, black, 0, &err);
  // The edited one: a blue fill outlined by a red line.
  const int32_t blue = evec_SymbologyCreateColor(edited, 0, 0, 255, 1.0, &err);
  const int32_t outlined = evec_SymbologyCreateOutlinedSolidFill(edited, blue, Line(edited, "edge", 2), 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Counted after the set-up and before the move, so the comparison below sees just the line that
  // the move adds.
  const int32_t lines = Count(target->lineStyles);

  evec_SymbologyReplaceFillStyleBetweenLibs(outlined, edited, oldFill, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  const Eant_FillStyle *moved = eant_FillStyleLookupInLibrary(target, oldFill, &err);
  ASSERT_NE(moved, nullptr);
  ASSERT_NE(moved->pattern, nullptr);
  // The colour number is looked up in the target library. Had the move kept the number from the
  // edited library, this would find another colour or none.
  const Eant_Color *color = eant_ColorLookupInLibrary(target, moved->pattern->color, &err);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->blue, 255) << "the colour is numbered in the old library";
  EXPECT_EQ(Count(target->lineStyles), lines + 1) << "the outline is added to the old library";
  ASSERT_NE(moved->traceStyle, -1);
  EXPECT_STREQ(eant_LineStyleLookupInLibrary(target, moved->traceStyle, &err)->styleName.data, "edge");

  // Moved again without an outline: the old outline is released.
  const int32_t outline = moved->traceStyle;
  // Both the outline's number and its use count are taken before the second move, because that
  // move rewrites the fill that moved points to.
  const int32_t uses = eant_LineStyleLookupInLibrary(target, outline, &err)->useCount;
  const int32_t plain = evec_SymbologyCreateSolidFill(edited, blue, 0, &err);
  evec_SymbologyReplaceFillStyleBetweenLibs(plain, edited, oldFill, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(eant_FillStyleLookupInLibrary(target, oldFill, &err)->traceStyle, -1);
  const Eant_LineStyle *released = eant_LineStyleLookupInLibrary(target, outline, &err);
  // A release either removes the style or lowers its use count, depending on who else uses it, and
  // the check accepts both.
  EXPECT_TRUE(!released || released->useCount < uses);

  // 99 names no line in the edited library, so the call stops at its first lookup with code 1.
  evec_SymbologyReplaceLineStyleBetweenLibs(99, edited, 0, target, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyReplaceLineStyleBetweenLibs", 1, "Error returned from eant_LineStyleLookupInLibrary"));
}

TEST_F(StyleEditTest, MovedLineReusesTheColoursTheOldLibraryHolds) {
  Eant_StyleLibrary *edited = symbology->styleLibrary;
  ErrorSlot err;
  const int32_t oldLine = Line(target, "old", 1);
  // The target already holds red from the old line, and the new line is red as well, so the move
  // has no colour to add and this count must stay the same.
  const int32_t colors = Count(target->colors);
  const int32_t newLine = Line(edited, "new", 4);
  evec_SymbologyReplaceLineStyleBetweenLibs(newLine, edited, oldLine, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(Count(target->colors), colors) << "red is there already";
  const Eant_LineStyle *moved = eant_LineStyleLookupInLibrary(target, oldLine, &err);
  ASSERT_NE(moved, nullptr);
  EXPECT_STREQ(moved->styleName.data, "new");
  // The first line is read below, so an empty array has to stop the test here.
  ASSERT_GE(moved->overLines.count, 1);
  EXPECT_EQ(eant_ColorLookupInLibrary(target, moved->overLines.data[0].color, &err)->red, 255);
}

// A list of entries numbering the styles; a symbol's entries hold the override colour.
Edlm_List *EntryList(const std::vector<int32_t> &styles, int32_t overrideColor = -1) {
  // The list's elements are pointers to entries, so edlm_Add is given the address of the pointer,
  // and Numbers reads an element back into a pointer in the same way. The caller deletes list and
  // entries together with evec_SymbologyStyleInfoListDelete.
  Edlm_List *list = edlm_InitList(sizeof(Evec_SymbologyStyleInfo *), 1, nullptr);
  for (int32_t style : styles) {
    // An override colour of -1 means none and gives entries without parameters; any other value
    // gives entries with 3, so that the write below has a slot.
    Evec_SymbologyStyleInfo *info = StyleEditTest::Entry(style, overrideColor == -1 ? 0 : 3);
    if (overrideColor != -1) info->params[EVEC_PARAM_OVERRIDE_COLOR] = overrideColor;
    edlm_Add(list, &info, nullptr);
  }
  return list;
}

// A list of entries numbering named lines of the library.
Edlm_List *LinesList(StyleEditTest &test, Eant_StyleLibrary *library, const std::vector<std::string> &names) {
  // The widths rise with the position, so "a", "b" and "c" become lines of width 1, 2 and 3.
  std::vector<int32_t> styles;
  for (std::size_t i = 0; i < names.size(); ++i)
    styles.push_back(test.LineOf(library, names[i].c_str(), 1.0 + static_cast<double>(i)));
  return EntryList(styles);
}

// Reads the style numbers in list order and, unlike Strings, leaves the list alone. A null list
// gives an empty vector.
std::vector<int32_t> Numbers(Edlm_List *list) {
  std::vector<int32_t> numbers;
  for (int32_t i = 0; list && i < edlm_CountList(list, nullptr); ++i) {
    Evec_SymbologyStyleInfo *info = nullptr;
    edlm_Element(list, i, &info, nullptr);
    numbers.push_back(info->style);
  }
  return numbers;
}

TEST_F(StyleEditTest, UpdateRenamesAStyleUnderItsOldNumber) {
  ErrorSlot err;
  Evec_SymbologyStyleInfo *edited = Entry(Line(symbology->styleLibrary, "renamed", 2), 0);
  Evec_SymbologyStyleInfo *old = Entry(Line(target, "first", 1), 0);
  const int32_t number = old->style;
  evec_SymbologyStyleInfoUpdateLineStyle(edited, symbology->styleLibrary, old, target, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(old->style, number);
  // The update also writes the target's number into the edited entry. From then on that entry
  // belongs with the target library and must not be looked up in the library it was made for.
  EXPECT_EQ(edited->style, number);
  EXPECT_STREQ(eant_LineStyleLookupInLibrary(target, number, &err)->styleName.data, "renamed");
  evec_SymbologyStyleInfoUpdateLineStyle(nullptr, symbology->styleLibrary, old, target, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoUpdateLineStyle", 1, "Invalid input newStyleInfo or oldStyleInfo"));
  // Deleting an entry is given no library, so the styles stay in theirs until the fixture frees
  // the libraries.
  for (Evec_SymbologyStyleInfo *info : {edited, old}) evec_SymbologyStyleInfoDelete(info, nullptr);
}

TEST_F(StyleEditTest, ListUpdateUpdatesAppendsAndReleases) {
  Eant_StyleLibrary *edited = symbology->styleLibrary;
  ErrorSlot err;
  // Three edited entries onto five: 0 to 2 in place, 4 then 3 released.
  Edlm_List *newList = LinesList(*this, edited, {"a", "b", "c", "d", "e"});
  Edlm_List *oldList = LinesList(*this, target, {"p", "q", "r", "s", "t"});
  // The numbers are saved first, because the update removes the last two entries, and the check
  // below needs to know which styles they named.
  const std::vector<int32_t> before = Numbers(oldList);
  // The count decides how much of the new list is used, not the list's own length: "d" and "e" are
  // ignored here.
  evec_SymbologyStyleInfoListUpdateLineStyle(newList, 3, edited, &oldList, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(Numbers(oldList), std::vector<int32_t>(before.begin(), before.begin() + 3));
  EXPECT_EQ(Strings(evec_SymbologyStyleInfoListGetLineStyleNames(oldList, target, &err)),
            (std::vector<std::string>{"a", "b", "c"}));
  for (int32_t released : {before[3], before[4]}) EXPECT_EQ(eant_LineStyleLookupInLibrary(target, released, &err), nullptr);

  // Five onto three: the two the old list lacks are appended with copies of their styles. (The
  // entries written back number the old library now: the next edit starts from a fresh list.)
  evec_SymbologyStyleInfoListDelete(newList, nullptr);
  newList = LinesList(*this, edited, {"a", "b", "c", "d", "e"});
  // The old list now has three entries, so 0 to 2 are updated in place and 3 and 4 are appended.
  evec_SymbologyStyleInfoListUpdateLineStyle(newList, 5, edited, &oldList, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(Strings(evec_SymbologyStyleInfoListGetLineStyleNames(oldList, target, &err)),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(Numbers(newList), Numbers(oldList)) << "the edited entries number the old library too";

  // With a count of 0 nothing remains, so the whole old list is released and the caller's pointer
  // set to null. This is why the list is passed by address.
  evec_SymbologyStyleInfoListUpdateLineStyle(newList, 0, edited, &oldList, target, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(oldList, nullptr);
  evec_SymbologyStyleInfoListUpdateLineStyle(nullptr, 0, edited, &oldList, target, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoListUpdateLineStyle", 1, "Invalid input newStyleInfoList"));
  evec_SymbologyStyleInfoListDelete(newList, nullptr);
}

// One kind of a list update: its styles made in a symbology's libraries, the update between two
// symbologies and the names of a list's styles.
struct ListKind {
  const char *kind;
  // A plain function pointer, which the lambdas in kListKinds convert to because they capture
  // nothing; whatever they need comes in as arguments.
  int32_t (*make)(StyleEditTest &, Evec_Symbology &, const char *name);
  // In order: the edited list, the number of its entries to use, the edited symbology, the address
  // of the old list and the old symbology.
  void (*update)(Edlm_List *, int32_t, Evec_Symbology &, Edlm_List **, Evec_Symbology &, Eerr_ErrorReport **);
  Estr_StringList *(*names)(Edlm_List *, Evec_Symbology &, Eerr_ErrorReport **);
  // Set for symbols, whose edited entries then get an override colour, so that the update has a
  // colour to carry across as well.
  bool symbol = false;
};

// The update and names of a kind of a style library, between the symbologies' style libraries.
template <void (&Update)(Edlm_List *, int32_t, Eant_StyleLibrary *, Edlm_List **, Eant_StyleLibrary *, Eerr_ErrorReport **)>
void UpdateStyles(Edlm_List *list, int32_t n, Evec_Symbology &e, Edlm_List **old, Evec_Symbology &o,
                  Eerr_ErrorReport **err) {
  // The library function is a template argument, so each instance is an ordinary function that
  // fits the pointer in ListKind. It just picks the style library out of each symbology.
  Update(list, n, e.styleLibrary, old, o.styleLibrary, err);
}
template <Estr_StringList *(&Names)(Edlm_List *, Eant_StyleLibrary *, Eerr_ErrorReport **)>
Estr_StringList *StyleNames(Edlm_List *list, Evec_Symbology &s, Eerr_ErrorReport **err) {
  return Names(list, s.styleLibrary, err);
}

// The fill has an outline and the text a fill, a shadow and an underline. An update therefore has
// to carry the parts a style refers to as well as the style, which gives the allocation sweep more
// steps to fail in.
const ListKind kListKinds[] = {
    {"line", [](StyleEditTest &t, Evec_Symbology &s, const char *name) { return t.LineOf(s.styleLibrary, name, 2); },
     UpdateStyles<evec_SymbologyStyleInfoListUpdateLineStyle>, StyleNames<evec_SymbologyStyleInfoListGetLineStyleNames>},
    {"fill",
     [](StyleEditTest &t, Evec_Symbology &s, const char *name) {
       const int32_t fill = evec_SymbologyCreateOutlinedSolidFill(
           s.styleLibrary, evec_SymbologyCreateColor(s.styleLibrary, 0, 0, 255, 1.0, nullptr),
           t.LineOf(s.styleLibrary, "edge", 1), 0, nullptr);
       eant_FillStyleSetValues(nullptr, s.styleLibrary, eant_FillStyleLookupInLibrary(s.styleLibrary, fill, nullptr),
                               nullptr, EANT_KEY_STYLENAME, name, 0);
       return fill;
     },
     UpdateStyles<evec_SymbologyStyleInfoListUpdateFillStyle>, StyleNames<evec_SymbologyStyleInfoListGetFillStyleNames>},
    {"text",
     [](StyleEditTest &t, Evec_Symbology &s, const char *name) {
       // C++ does not fix the order in which the arguments are evaluated, so the two fills may get
       // their numbers either way round. That does no harm, as each number is passed on to the key
       // it was made for.
       return t.Text(s.styleLibrary, name, StyleEditTest::Fill(s.styleLibrary, 0, 0, 0),
                     StyleEditTest::Fill(s.styleLibrary, 9, 9, 9), t.LineOf(s.styleLibrary, "under", 1));
     },
     UpdateStyles<evec_SymbologyStyleInfoListUpdateTextStyle>, StyleNames<evec_SymbologyStyleInfoListGetTextStyleNames>},
    {"symbol",
     [](StyleEditTest &, Evec_Symbology &s, const char *name) { return StyleEditTest::Symbol(s.symbolLibrary, name); },
     [](Edlm_List *list, int32_t n, Evec_Symbology &e, Edlm_List **old, Evec_Symbology &o, Eerr_ErrorReport **err) {
       // A symbol update needs both kinds of library: the symbols are in one, the override colours
       // of their entries in the other.
       evec_SymbologyStyleInfoListUpdateSymbolData(list, n, e.symbolLibrary, e.styleLibrary, old, o.symbolLibrary,
                                                   o.styleLibrary, err);
     },
     [](Edlm_List *list, Evec_Symbology &s, Eerr_ErrorReport **err) {
       return evec_SymbologyStyleInfoListGetSymbolDataNames(list, s.symbolLibrary, err);
     },
     true},
};

TEST_F(StyleEditTest, ListUpdatesOfEveryKindSurviveEveryAllocationFailure) {
  // Every run writes a fresh edit of two entries, in fresh symbologies, over an old list of one
  // (one entry updated in place, one appended; a failed run leaves what it copied) or over no
  // list (the list made for the call is the caller's only after success).
  for (const ListKind &kind : kListKinds)
    for (const bool noList : {false, true}) {
      SCOPED_TRACE(std::string(kind.kind) + (noList ? " onto no list" : " onto a list"));
      Evec_Symbology *edited = nullptr, *old = nullptr;
      Edlm_List *newList = nullptr, *oldList = nullptr;
      taviron::testing::SweepOptions options;
      // Everything a run uses is declared outside and captured by reference, so that prepare, the
      // call and finish work on the same objects.
      options.prepare = [&] {
        edited = evec_SymbologyCreate(nullptr);
        old = evec_SymbologyCreate(nullptr);
        const int32_t color = kind.symbol ? evec_SymbologyCreateColor(edited->styleLibrary, 0, 128, 0, 1.0, nullptr) : -1;
        // The elements of a braced list are evaluated from left to right, so "a" is made before
        // "b".
        newList = EntryList({kind.make(*this, *edited, "a"), kind.make(*this, *edited, "b")}, color);
        oldList = noList ? nullptr : EntryList({kind.make(*this, *old, "p")});
      };
      bool updated = false;
      std::vector<std::string> names;
      options.finish = [&] {
        // The names have to be read here, before the lists and libraries are deleted. They are
        // copied into a vector of strings that outlives them, which the check of a successful run
        // then compares.
        if (updated) names = Strings(kind.names(oldList, *old, nullptr));
        // The lists go before the symbologies whose styles they number. Each pointer is set to
        // null as it is handed over, so none is left pointing at freed memory between runs.
        evec_SymbologyStyleInfoListDelete(std::exchange(newList, nullptr), nullptr);
        evec_SymbologyStyleInfoListDelete(std::exchange(oldList, nullptr), nullptr);
        evec_SymbologyDelete(std::exchange(edited, nullptr), nullptr);
        evec_SymbologyDelete(std::exchange(old, nullptr), nullptr);
      };
      SweepAllocationFailures(
          [&](Eerr_ErrorReport **err) {
            kind.update(newList, 2, *edited, &oldList, *old, err);
            if (*err && noList) {
              EXPECT_EQ(oldList, nullptr) << "a list made for the call is the caller's only after success";
            }
            // An assignment, not a comparison: the result is kept for finish and is also returned
            // to the sweep.
            return updated = !*err;
          },
          [&] { EXPECT_EQ(names, (std::vector<std::string>{"a", "b"})); },
          options);
    }
}

// A count past the entries of the edit is refused before anything changes: neither the old list
// (no entry appended or updated) nor the libraries nor the edited entries' numbers.
TEST_F(StyleEditTest, ListUpdateOfMoreEntriesThanTheEditHoldsChangesNothing) {
  const std::vector<std::string> kEdit = {"a", "b"};
  for (const ListKind &kind : kListKinds)
    for (const std::vector<std::string> &names : {std::vector<std::string>{"p"}, std::vector<std::string>{"p", "q", "r"}}) {
      SCOPED_TRACE(std::string(kind.kind) + " onto " + std::to_string(names.size()));
      Evec_Symbology *edited = evec_SymbologyCreate(nullptr), *old = evec_SymbologyCreate(nullptr);
      ASSERT_NE(edited, nullptr);
      ASSERT_NE(old, nullptr);
      const int32_t color = kind.symbol ? evec_SymbologyCreateColor(edited->styleLibrary, 0, 128, 0, 1.0, nullptr) : -1;
      std::vector<int32_t> editStyles, oldStyles;
      for (const std::string &name : kEdit) editStyles.push_back(kind.make(*this, *edited, name.c_str()));
      for (const std::string &name : names) oldStyles.push_back(kind.make(*this, *old, name.c_str()));
      Edlm_List *newList = EntryList(editStyles, color);
      Edlm_List *oldList = EntryList(oldStyles);
      // Kept to show that the caller's list is still the same object, not a rebuilt one with equal
      // contents.
      Edlm_List *const held = oldList;
      // The edit has two entries, so 3 is the smallest count that is too large, and INT32_MAX
      // would overflow in any sum made with it. Onto "p", a count of 3 would mean one update and
      // two appends; onto "p", "q", "r" three updates in place. The third edited entry is missing
      // either way.
      for (int32_t count : {3, INT32_MAX}) {
        ErrorSlot err;
        kind.update(newList, count, *edited, &oldList, *old, &err);
        ASSERT_TRUE(err) << count;
        EXPECT_EQ(err->code, 1) << Chain(err);
        EXPECT_EQ(oldList, held);
        EXPECT_EQ(Numbers(oldList), oldStyles);
        // Equal numbers alone would not show a style that was replaced under its old number, so
        // the names are compared too.
        EXPECT_EQ(Strings(kind.names(oldList, *old, nullptr)), names);
        // A successful update writes the old library's numbers into the edited entries. After a
        // refusal they must still be the edited library's, and the next count in the loop relies
        // on that.
        EXPECT_EQ(Numbers(newList), editStyles);
      }
      evec_SymbologyStyleInfoListDelete(newList, nullptr);
      evec_SymbologyStyleInfoListDelete(oldList, nullptr);
      evec_SymbologyDelete(edited, nullptr);
      evec_SymbologyDelete(old, nullptr);
    }
}

TEST_F(StyleEditTest, RebuiltStylesKeepTheirNumbersInTheNewColour) {
  Eant_StyleLibrary *library = symbology->styleLibrary;
  ErrorSlot err;
  // The default: three lines, the first 5 wide; a fill outlined by it.
  const int32_t three = Line(target, "three", 5);
  Eant_LineStyle *lines = eant_LineStyleLookupInLibrary(target, three, &err);
  // Each EANT_KEY_OVERLINE takes a position, a width and a colour, so positions 1 and 2 are added
  // behind the line at 0. The colour is read before the call starts, so it does not matter if the
  // array moves while it grows.
  eant_LineStyleSetValues(toolkit_, target, lines, &err, EANT_KEY_OVERLINE, 1, 2.0, lines->overLines.data[0].color,
                          EANT_KEY_OVERLINE, 2, 1.0, lines->overLines.data[0].color, 0);
  ASSERT_EQ(lines->overLines.count, 3) << Chain(err);
  Evec_SymbologyStyleInfo *defaultLine = Entry(three, 0);
  Evec_SymbologyStyleInfo *line = Entry(Line(library, "own", 1), 0);
  const int32_t number = line->style;
  // The line keeps its number and takes the width of the default's first line, 5 instead of its
  // own 1, in the colour passed in. The default's other two lines are left out, hence the count of
  // 1 below.
  evec_SymbologyStyleInfoCreateAndReplaceLineStyle(line, library, defaultLine, target, 0, 0, 255, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(line->style, number);
  const Eant_LineStyle *rebuilt = eant_LineStyleLookupInLibrary(library, number, &err);
  ASSERT_EQ(rebuilt->overLines.count, 1);
  EXPECT_EQ(rebuilt->overLines.data[0].width, 5.0);
  EXPECT_EQ(eant_ColorLookupInLibrary(library, rebuilt->overLines.data[0].color, &err)->blue, 255);

  const int32_t black = evec_SymbologyCreateDefaultColor(target, &err);
  Evec_SymbologyStyleInfo *defaultFill = Entry(evec_SymbologyCreateOutlinedSolidFill(target, black, three, 0, &err), 0);
  Evec_SymbologyStyleInfo *fill = Entry(evec_SymbologyCreateSolidFill(library, 0, 0, &err), 0);
  evec_SymbologyStyleInfoCreateAndReplaceFillStyle(fill, library, defaultFill, target, 0, 255, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  const Eant_FillStyle *filled = eant_FillStyleLookupInLibrary(library, fill->style, &err);
  EXPECT_EQ(filled->trace, 0) << "the outline is removed";
  ASSERT_NE(filled->pattern, nullptr);
  EXPECT_EQ(eant_ColorLookupInLibrary(library, filled->pattern->color, &err)->green, 255);

  // The same entry serves as the one to rebuild and as its default. It has 3 parameters because
  // the new colour is stored in its override slot, and the call returns that colour's number.
  Evec_SymbologyStyleInfo *symbol = Entry(0, 3);
  const int32_t color =
      evec_SymbologyStyleInfoCreateAndReplaceSymbolData(symbol, symbology->symbolLibrary, library, symbol,
                                                        symbology->symbolLibrary, 9, 9, 9, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(symbol->params[EVEC_PARAM_OVERRIDE_COLOR], color);
  evec_SymbologyStyleInfoCreateAndReplaceTextStyle(nullptr, library, symbol, library, 0, 0, 0, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoCreateAndReplaceTextStyle", 1,
                       "Invalid input styleInfo or defaultStyleInfo"));
  for (Evec_SymbologyStyleInfo *info : {defaultLine, line, defaultFill, fill, symbol}) evec_SymbologyStyleInfoDelete(info, nullptr);
}

// The colour of a fill style of the library, as red, green, blue.
std::vector<int32_t> FillColour(Eant_StyleLibrary *library, int32_t fill) {
  ErrorSlot err;
  const Eant_FillStyle *style = eant_FillStyleLookupInLibrary(library, fill, &err);
  const Eant_Color *color =
      style && style->pattern ? eant_ColorLookupInLibrary(library, style->pattern->color, &err) : nullptr;
  // A missing style, pattern or colour gives an empty vector, so a comparison with three values
  // fails instead of reading through a null pointer.
  if (!color) return {};
  return {color->red, color->green, color->blue};
}

TEST_F(StyleEditTest, MovedTextKeepsItsNumberAndFillAndBringsItsShadowAcross) {
  Eant_StyleLibrary *edited = symbology->styleLibrary;
  ErrorSlot err;
  // The old text: black, underlined, no shadow. The edited one: blue with a grey shadow, no underline.
  const int32_t oldFill = Fill(target, 0, 0, 0);
  const int32_t underline = Line(target, "under", 1);
  const int32_t oldText = Text(target, "old", oldFill, -1, underline);
  // Taken before the move, as a released underline may either vanish from the library or just lose
  // a use.
  const int32_t underlineUses = eant_LineStyleLookupInLibrary(target, underline, &err)->useCount;
  const int32_t newText = Text(edited, "new", Fill(edited, 0, 0, 255), Fill(edited, 128, 128, 128));
  ASSERT_FALSE(err) << Chain(err);

  evec_SymbologyReplaceTextStyleBetweenLibs(newText, edited, oldText, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  const Eant_TextStyle *moved = eant_TextStyleLookupInLibrary(target, oldText, &err);
  ASSERT_NE(moved, nullptr) << Chain(err);
  EXPECT_STREQ(moved->styleName.data, "new");
  EXPECT_EQ(moved->fillStyle, oldFill) << "the fill is replaced in place";
  EXPECT_EQ(FillColour(target, oldFill), (std::vector<int32_t>{0, 0, 255}));
  ASSERT_NE(moved->textShadow.style, -1);
  EXPECT_EQ(FillColour(target, moved->textShadow.style), (std::vector<int32_t>{128, 128, 128}))
      << "the shadow is copied into the old library";
  EXPECT_EQ(moved->underlineStyle, -1);
  const Eant_LineStyle *released = eant_LineStyleLookupInLibrary(target, underline, &err);
  EXPECT_TRUE(!released || released->useCount < underlineUses) << "the old underline is released";
  // Looking up a style that is gone may leave an error behind, which must not be taken for a
  // failure of the next call.
  err.Reset();

  // Releasing the entry takes the text with its fill and shadow.
  const int32_t shadow = moved->textShadow.style;
  Evec_SymbologyStyleInfo *info = Entry(oldText, 0);
  // Use counts of the fill and the shadow, in that order, read before the release. The loop below
  // goes through them by index: 0 is the fill, 1 the shadow.
  const std::vector<int32_t> fillsLeft{eant_FillStyleLookupInLibrary(target, oldFill, &err)->useCount,
                                       eant_FillStyleLookupInLibrary(target, shadow, &err)->useCount};
  evec_SymbologyStyleInfoDeleteTextStyle(info, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(info->style, -1);
  EXPECT_EQ(eant_TextStyleLookupInLibrary(target, oldText, &err), nullptr);
  err.Reset();
  for (std::size_t i = 0; i < 2; ++i) {
    const Eant_FillStyle *fill = eant_FillStyleLookupInLibrary(target, i ? shadow : oldFill, &err);
    EXPECT_TRUE(!fill || fill->useCount < fillsLeft[i]) << (i ? "shadow" : "fill");
    err.Reset();
  }
  evec_SymbologyStyleInfoDelete(info, nullptr);

  // The new text still exists in the edited library, so that lookup succeeds and the failure is
  // about the old number 99, with a code of its own.
  evec_SymbologyReplaceTextStyleBetweenLibs(newText, edited, 99, target, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyReplaceTextStyleBetweenLibs", 4,
                       "Error returned from eant_TextStyleLookupInLibrary for oldStyleNum"));
}

TEST_F(StyleEditTest, RebuiltTextTakesTheDefaultWithItsOwnFillInTheNewColour) {
  Eant_StyleLibrary *library = symbology->styleLibrary;
  ErrorSlot err;
  const int32_t ownFill = Fill(library, 1, 2, 3);
  Evec_SymbologyStyleInfo *text = Entry(Text(library, "own", ownFill), 0);
  const int32_t number = text->style;
  // The default has a shadow and an underline, so the checks below can show that the rebuilt text
  // takes over neither.
  Evec_SymbologyStyleInfo *defaultText =
      Entry(Text(target, "default", Fill(target, 0, 0, 0), Fill(target, 9, 9, 9), Line(target, "under", 1)), 0);
  evec_SymbologyStyleInfoCreateAndReplaceTextStyle(text, library, defaultText, target, 255, 0, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(text->style, number);
  const Eant_TextStyle *rebuilt = eant_TextStyleLookupInLibrary(library, number, &err);
  ASSERT_NE(rebuilt, nullptr) << Chain(err);
  // The name comes from the default, while the text's number and its fill's number stay its own.
  // The fill turns from 1, 2, 3 to the colour passed in, not to the default's black.
  EXPECT_STREQ(rebuilt->styleName.data, "default");
  EXPECT_EQ(rebuilt->fillStyle, ownFill);
  EXPECT_EQ(FillColour(library, ownFill), (std::vector<int32_t>{255, 0, 0}));
  EXPECT_EQ(rebuilt->underline, 0);
  EXPECT_EQ(rebuilt->underlineStyle, -1);
  EXPECT_EQ(rebuilt->shadow, 0);
  EXPECT_EQ(rebuilt->textShadow.style, -1);
  for (Evec_SymbologyStyleInfo *info : {text, defaultText}) evec_SymbologyStyleInfoDelete(info, nullptr);
}

TEST_F(StyleEditTest, MovedSymbolTakesTheOldNumber) {
  ErrorSlot err;
  // A second symbology is needed because target is a style library and cannot hold symbols.
  Evec_Symbology *other = evec_SymbologyCreate(&err);
  ASSERT_NE(other, nullptr) << Chain(err);
  Eant_SymbolLibrary *old = other->symbolLibrary;
  const int32_t first = Symbol(old, "first");
  const int32_t oldNumber = Symbol(old, "second");
  const int32_t newNumber = Symbol(symbology->symbolLibrary, "dot");
  evec_SymbologyReplaceSymbolDataBetweenLibs(newNumber, symbology->symbolLibrary, oldNumber, old, &err);
  EXPECT_FALSE(err) << Chain(err);
  // The entries refer to the symbols by number, so their names show that "dot" now sits at the old
  // number and that the symbol before it is unchanged.
  Edlm_List *entries = EntryList({first, oldNumber});
  EXPECT_EQ(Strings(evec_SymbologyStyleInfoListGetSymbolDataNames(entries, old, &err)),
            (std::vector<std::string>{"first", "dot"}));
  evec_SymbologyStyleInfoListDelete(entries, nullptr);
  evec_SymbologyDelete(other, nullptr);
}

} // namespace
