// The current styles of a layer: initial values, getters and setters, the derivations that keep
// the line, fill and text styles consistent, symbols given as aliases, and copies between layers.
#include <cmath>
#include <string>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;

// Reads a missing string (zero count or null data) as "", so the tests can compare names without
// checking for unset ones first.
std::string Text(const Eant_CharStr &s) { return s.count > 0 && s.data ? s.data : ""; }

// Gives each test its own layer `info_`, together with helpers that put line and fill styles into
// that layer's library and read back the numbers currently selected.
class CurrentStylesTest : public InfoTest {
protected:
  void SetUp() override {
    InfoTest::SetUp();
    // Cleared after the base set-up, so a 1 found later in a test comes from the calls that test
    // made.
    info_->modified = 0;
  }
  // Takes a pointer to member so one helper serves the different style fields. A missing style
  // gives -2, because -1 is a number a stored style can really hold, as the override colour tests
  // show. The `selectedStyles` record itself must exist.
  int32_t Number(Eant_Style *Eant_SelectedStyles::*member) const {
    const Eant_Style *style = info_->selectedStyles->*member;
    return style ? style->number : -2;
  }
  // Line styles up to `last` exist in the layer's library.
  void LineStylesUpTo(int32_t last) {
    // Relies on styles being numbered by their place in the list, from zero: number `last` exists
    // once the count exceeds `last`. With one style present and `last` 3, it adds line1, line2 and
    // line3 and stops at a count of 4.
    ErrorSlot err;
    while (edlm_CountList(info_->styleLib->lineStyles, nullptr) <= last) {
      const std::string name = "line" + std::to_string(edlm_CountList(info_->styleLib->lineStyles, nullptr));
      eant_LineStyleAddToLibrary(eant_LineStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME,
                                                         name.c_str(), EANT_KEY_END),
                                 info_->styleLib, 0, &err);
      // Also ends the loop when adding fails, since the count would then never grow. The assertion
      // leaves this helper but not the calling test, which runs on.
      ASSERT_FALSE(err) << Chain(err.get());
    }
  }
  // Adds a fill style to the layer's library and returns its number. Failures are checked with
  // EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
  int32_t AddFill(const char *name, int32_t trace, int32_t traceStyle) {
    ErrorSlot err;
    // The trace key takes two values, the flag and then the number of the line style for the
    // outline. The key list must end with EANT_KEY_END.
    const int32_t n = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, name, EANT_KEY_TRACE, trace,
                                traceStyle, EANT_KEY_END),
        info_->styleLib, 0, &err);
    EXPECT_FALSE(err) << Chain(err.get());
    return n;
  }
  // Returns the library's own entry, not a copy, so callers must not free it. The null error
  // argument means a failed lookup leaves no report.
  const Eant_FillStyle *Fill(int32_t n) const { return eant_FillStyleLookupInLibrary(info_->styleLib, n, nullptr); }
  const Eant_TextStyle *TextStyle(int32_t n) const {
    return eant_TextStyleLookupInLibrary(info_->styleLib, n, nullptr);
  }
};

// Checks the starting selection through the raw fields and through the getters, which hand out
// values the caller has to release.
TEST_F(CurrentStylesTest, AFreshLayerStartsFromNumberZeroAndThePackagesSizes) {
  ErrorSlot err;
  using S = Eant_SelectedStyles;
  for (Eant_Style *S::*member :
       {&S::selectedLineStyle, &S::selectedFillStyle, &S::selectedTextStyle, &S::selectedColor, &S::selectedSymbolData})
    EXPECT_EQ(0, Number(member));
  EXPECT_EQ("", Text(info_->selectedStyles->selectedLineStyle->fileNodeName));
  // Compared with the library's own name for symbol 0, so the test doesn't depend on what that
  // symbol is called.
  EXPECT_EQ(Text(eant_SymbolDataLookupInLibrary(info_->symbolLib, 0, nullptr)->symbolName),
            Text(info_->selectedStyles->selectedSymbolData->name));
  double height = 0, size = 0;
  // The height comes back through the pointer and the units as an object the caller owns. It is
  // freed before `units` is reused for the symbol size below.
  Eant_CoordDefinition *units = eant_GetSelectedTextHeightAndScaleUnits(info_, &height, &err);
  ASSERT_NE(nullptr, units) << Chain(err.get());
  EXPECT_EQ(10, height);
  EXPECT_EQ(EEVG_OUTPUT, units->coordSys);
  EXPECT_EQ("points", Text(units->units));
  eant_CoordDefinitionFree(&units);
  units = eant_GetSelectedSymbolScaleAndScaleUnits(info_, &size, &err);
  ASSERT_NE(nullptr, units);
  EXPECT_EQ(10, size);
  EXPECT_EQ("points", Text(units->units));
  eant_CoordDefinitionFree(&units);
  int32_t flag = 0;
  // The override flag and the override colour are separate results: here the flag is 1 and the
  // colour is number 0.
  Eant_Style *color = eant_GetSelectedSymbolOverrideColor(info_, &flag, &err);
  ASSERT_NE(nullptr, color);
  EXPECT_EQ(1, flag);
  EXPECT_EQ(0, color->number);
  eant_StyleFree(&color);
  // This getter returns the unit name alone, as a heap string released with emsc_HeapFree, where
  // the units objects above have a free function of their own.
  char *name = eant_GetSelectedTextHeight(info_, &height, &err);
  EXPECT_STREQ("points", name);
  emsc_HeapFree(name);
  // The copies the layer keeps agree.
  EXPECT_EQ(0, info_->currentStyles->selectedFillStyle->number);
  EXPECT_EQ(10, info_->defaultStyles->selectedSymbolScale);
}

// Drives each getter through its three failures, told apart by code: 1 for no layer, 2 for a layer
// without a selected styles record, 3 for a record whose field is empty.
TEST_F(CurrentStylesTest, GettersReportWhatIsMissing) {
  ErrorSlot err;
  Eant_AnnotationInfo *bare = eant_AnnotationInfoCreate(toolkit_, &err);
  // Dropping the record here gives a layer for code 2, while `info_` keeps its record so that code
  // 3 can be reached.
  eant_SelectedStylesFree(&bare->selectedStyles);
  // Each row ties a getter to the name it must report under, the field it reads and the message
  // expected once that field is empty.
  const struct {
    Eant_Style *(*get)(const Eant_AnnotationInfo *, Eerr_ErrorReport **);
    const char *name;
    Eant_Style *Eant_SelectedStyles::*member;
    const char *empty;
  } getters[] = {
      {eant_GetSelectedLineStyle, "eant_GetSelectedLineStyle", &Eant_SelectedStyles::selectedLineStyle,
       "Invalid selectedLineStyle in selected styles in input antInfo"},
      {eant_GetSelectedFillStyle, "eant_GetSelectedFillStyle", &Eant_SelectedStyles::selectedFillStyle,
       "Invalid selectedFillStyle in selected styles in input antInfo"},
      {eant_GetSelectedTextStyle, "eant_GetSelectedTextStyle", &Eant_SelectedStyles::selectedTextStyle,
       "Invalid selectedTextStyle in selected styles in input antInfo"},
      {eant_GetSelectedColor, "eant_GetSelectedColor", &Eant_SelectedStyles::selectedColor,
       "Invalid selectedColor in selected styles in input antInfo"},
      {eant_GetSelectedSymbolData, "eant_GetSelectedSymbolData", &Eant_SelectedStyles::selectedSymbolData,
       "Invalid selectedSymbolData in selected styles in input antInfo"},
  };
  for (const auto &g : getters) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(nullptr, g.get(nullptr, &err));
    EXPECT_TRUE(Reported(err.get(), g.name, 1, "Invalid input antInfo"));
    EXPECT_EQ(nullptr, g.get(bare, &err));
    EXPECT_TRUE(Reported(err.get(), g.name, 2, "Invalid selected styles in input antInfo"));
    // The working case has to come before the field is freed below. A pointer different from the
    // layer's own shows that the caller gets a copy and must free it.
    Eant_Style *copy = g.get(info_, &err);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(info_->selectedStyles->*g.member, copy);
    eant_StyleFree(&copy);
    eant_StyleFree(&(info_->selectedStyles->*g.member));
    EXPECT_EQ(nullptr, g.get(info_, &err));
    EXPECT_TRUE(Reported(err.get(), g.name, 3, g.empty));
  }
  // No override colour is no fault; the flag still comes.
  eant_StyleFree(&info_->selectedStyles->symbolColor);
  // Starts at -1 so that the 1 expected below proves the getter wrote the flag even though it
  // returned no colour.
  int32_t flag = -1;
  EXPECT_EQ(nullptr, eant_GetSelectedSymbolOverrideColor(info_, &flag, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(1, flag);
  eant_AnnotationInfoFree(&bare);
}

// Setters return 1 on success and 0 on failure. The first half covers what they fill in, the
// second that a refused call leaves both the selection and `modified` as they were.
TEST_F(CurrentStylesTest, SettersMakeTheRecordAndAFailedOneChangesNothing) {
  ErrorSlot err;
  // A missing record is made by the setter.
  eant_SelectedStylesFree(&info_->selectedStyles);
  EXPECT_EQ(1, eant_SetSelectedColor(info_, "lib.sty", "red", 3, &err));
  ASSERT_NE(nullptr, info_->selectedStyles);
  EXPECT_EQ("lib.sty", Text(info_->selectedStyles->selectedColor->fileNodeName));
  EXPECT_EQ(1, info_->modified);
  EXPECT_EQ(1, eant_SetSelectedTextHeight(info_, 12, "inches", &err));
  // The setter was given just a unit name; it supplies the output coordinate system itself.
  EXPECT_EQ(EEVG_OUTPUT, info_->selectedStyles->textHeightScaleUnits->coordSys);
  EXPECT_EQ(1, eant_SetSelectedSymbolOverrideColorFromLocal(info_, 0, -1, &err));
  // For the override colour, -1 is stored as it is with an empty name, whereas the setters in the
  // table below refuse a number their lookup can't find.
  EXPECT_EQ(-1, info_->selectedStyles->symbolColor->number);
  EXPECT_EQ("", Text(info_->selectedStyles->symbolColor->name));

  // Reset after the successful setters, so that the zero checked after the loop shows the refused
  // ones didn't mark the layer as changed.
  info_->modified = 0;
  // `callee` is the library lookup each setter depends on; its name must appear in the message
  // when the lookup fails.
  const struct {
    const char *name;
    int32_t (*set)(Eant_AnnotationInfo *, int32_t, Eerr_ErrorReport **);
    const char *callee;
  } locals[] = {{"eant_SetSelectedLineStyleFromLocal", eant_SetSelectedLineStyleFromLocal,
                 "eant_LineStyleLookupInLibrary"},
                {"eant_SetSelectedFillStyleFromLocal", eant_SetSelectedFillStyleFromLocal,
                 "eant_FillStyleLookupInLibrary"},
                {"eant_SetSelectedTextStyleFromLocal", eant_SetSelectedTextStyleFromLocal,
                 "eant_TextStyleLookupInLibrary"},
                {"eant_SetSelectedColorFromLocal", eant_SetSelectedColorFromLocal, "eant_ColorLookupInLibrary"}};
  for (const auto &l : locals) {
    SCOPED_TRACE(l.name);
    // 999 stands for a number the library doesn't hold. The failed lookup comes back as code 2,
    // while a null layer is caught earlier as code 1.
    EXPECT_EQ(0, l.set(info_, 999, &err));
    EXPECT_TRUE(Reported(err.get(), l.name, 2, (std::string("Error returned from ") + l.callee).c_str()));
    EXPECT_EQ(0, l.set(nullptr, 0, &err));
    EXPECT_TRUE(Reported(err.get(), l.name, 1, "Invalid input antInfo"));
  }
  // The colour set at the start of the test is still there after the attempt to select colour 999.
  EXPECT_EQ("red", Text(info_->selectedStyles->selectedColor->name));
  EXPECT_EQ(0, info_->modified);
  // A missing symbol number names the library's default symbol.
  EXPECT_EQ(1, eant_SetSelectedSymbolDataFromLocal(info_, 40, &err));
  EXPECT_EQ(40, info_->selectedStyles->selectedSymbolData->number);
  EXPECT_EQ(Text(eant_SymbolDataLookupInLibrary(info_->symbolLib, 40, nullptr)->symbolName),
            Text(info_->selectedStyles->selectedSymbolData->name));
}

// A text height or symbol size without a finite value is refused and changes nothing.
TEST_F(CurrentStylesTest, SizesWithoutAFiniteValueAreRefused) {
  ErrorSlot err;
  // These starting values differ from what the refused calls pass (inches, or meters in map
  // units), so even a partly applied setter would show up.
  ASSERT_EQ(1, eant_SetSelectedTextHeight(info_, 12, "points", &err));
  ASSERT_EQ(1, eant_SetSelectedSymbolScaleAndScaleUnits(info_, 6, EEVG_OUTPUT, "points", &err));
  info_->modified = 0;
  // The setters take different arguments, so each is wrapped in a lambda with one common
  // signature. The lambdas capture nothing, which lets them convert to plain function pointers.
  const struct {
    const char *name;
    int32_t (*set)(Eant_AnnotationInfo *, double, Eerr_ErrorReport **);
  } setters[] = {
      {"eant_SetSelectedTextHeight",
       [](Eant_AnnotationInfo *info, double size, Eerr_ErrorReport **e) {
         return eant_SetSelectedTextHeight(info, size, "inches", e);
       }},
      {"eant_SetSelectedTextHeightAndScaleUnits",
       [](Eant_AnnotationInfo *info, double size, Eerr_ErrorReport **e) {
         return eant_SetSelectedTextHeightAndScaleUnits(info, size, EEVG_MAP, "meters", e);
       }},
      {"eant_SetSelectedSymbolScaleAndScaleUnits",
       [](Eant_AnnotationInfo *info, double size, Eerr_ErrorReport **e) {
         return eant_SetSelectedSymbolScaleAndScaleUnits(info, size, EEVG_MAP, "meters", e);
       }},
  };
  for (const auto &setter : setters)
    for (const double size : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      SCOPED_TRACE(setter.name);
      SCOPED_TRACE(size);
      EXPECT_EQ(0, setter.set(info_, size, &err));
      // All three setters use code 4 for a size that is NaN or infinite. No message text is
      // compared here.
      EXPECT_TRUE(Reported(err.get(), setter.name, 4)) << Chain(err.get());
      EXPECT_EQ(12, info_->selectedStyles->selectedTextHeight);
      EXPECT_EQ("points", Text(info_->selectedStyles->textHeightScaleUnits->units));
      EXPECT_EQ(6, info_->selectedStyles->selectedSymbolScale);
      EXPECT_EQ(EEVG_OUTPUT, info_->selectedStyles->symbolScaleUnits->coordSys);
      EXPECT_EQ(0, info_->modified);
    }
}

// Walks one selection through fill, line and text style in turn. Each step starts from the result
// of the one before, so the order matters.
TEST_F(CurrentStylesTest, LineFillAndTextStylesFollowEachOther) {
  ErrorSlot err;
  LineStylesUpTo(5);
  ASSERT_EQ(1, eant_SetSelectedLineStyleFromLocal(info_, 1, &err));
  const int32_t traced = AddFill("traced", 1, 3);
  using S = Eant_SelectedStyles;

  eant_SetSelectedStylesFromFillStyle(info_, traced, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(3, Number(&S::selectedLineStyle));
  EXPECT_EQ(traced, Number(&S::selectedFillStyle));
  // The test made no text style over this fill, so the call itself had to find or add one that
  // uses it.
  EXPECT_EQ(traced, TextStyle(Number(&S::selectedTextStyle))->fillStyle);

  eant_SetSelectedStylesFromLineStyle(info_, 5, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  const int32_t fill5 = Number(&S::selectedFillStyle);
  EXPECT_NE(traced, fill5);
  EXPECT_EQ(5, Fill(fill5)->traceStyle);
  EXPECT_EQ(1, Fill(fill5)->trace);
  EXPECT_EQ(3, Fill(traced)->traceStyle); // the chosen fill itself stays
  EXPECT_EQ(5, Number(&S::selectedLineStyle));
  const int32_t text5 = Number(&S::selectedTextStyle);
  EXPECT_EQ(fill5, TextStyle(text5)->fillStyle);
  // Choosing line 5 again reuses what is there.
  const int32_t fills = edlm_CountList(info_->styleLib->fillStyles, nullptr);
  eant_SetSelectedStylesFromLineStyle(info_, 5, &err);
  EXPECT_EQ(fills, edlm_CountList(info_->styleLib->fillStyles, nullptr));
  EXPECT_EQ(fill5, Number(&S::selectedFillStyle));

  // A text style over the current fill, not underlined, changes nothing else.
  const int32_t plain = eant_TextStyleAddToLibrary(
      eant_TextStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, "plain", EANT_KEY_TEXTFILL,
                              fill5, EANT_KEY_END),
      info_->styleLib, 0, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Counted before the call, so the check below shows that no further text style was added.
  const int32_t texts = edlm_CountList(info_->styleLib->textStyles, nullptr);
  eant_SetSelectedStylesFromTextStyle(info_, plain, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(plain, Number(&S::selectedTextStyle));
  EXPECT_EQ(fill5, Number(&S::selectedFillStyle));
  EXPECT_EQ(5, Number(&S::selectedLineStyle));
  EXPECT_EQ(texts, edlm_CountList(info_->styleLib->textStyles, nullptr));

  // These functions return nothing, so the error slot is the one place where a failure can be
  // seen.
  const struct {
    void (*derive)(Eant_AnnotationInfo *, int32_t, Eerr_ErrorReport **);
    const char *name, *message;
  } refused[] = {
      {eant_SetSelectedStylesFromLineStyle, "eant_SetSelectedStylesFromLineStyle", "Invalid input lineStyleNum"},
      {eant_SetSelectedStylesFromFillStyle, "eant_SetSelectedStylesFromFillStyle", "Invalid input fillStyleNum"},
      {eant_SetSelectedStylesFromTextStyle, "eant_SetSelectedStylesFromTextStyle", "Invalid input textStyleNum"}};
  for (const auto &r : refused) {
    r.derive(info_, -1, &err);
    EXPECT_TRUE(Reported(err.get(), r.name, 2, r.message));
  }
  // The text style chosen before the three refused calls is still current.
  EXPECT_EQ(plain, Number(&S::selectedTextStyle));
}

TEST_F(CurrentStylesTest, AnAliasSymbolBecomesCurrentAsItsBaseAndALoopIsRefused) {
  ErrorSlot err;
  // Makes a symbol that has just a name and a base symbol. The base key takes three values, the
  // last being the base's number.
  const auto alias = [&](const char *name, int32_t base) {
    return eant_SymbolDataAddToLibrary(eant_SymbolDataSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME,
                                                                name, EANT_KEY_BASESTYLE, nullptr, "", base,
                                                                EANT_KEY_END),
                                       info_->symbolLib, &err);
  };
  const int32_t a = alias("alias", 0);
  ASSERT_FALSE(err) << Chain(err.get());
  eant_SetSelectedStylesFromSymbolData(info_, a, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The selected number is the base's 0, not `a`: the alias is resolved before anything is stored.
  EXPECT_EQ(0, info_->selectedStyles->selectedSymbolData->number);
  EXPECT_EQ(Text(eant_SymbolDataLookupInLibrary(info_->symbolLib, 0, nullptr)->symbolName),
            Text(info_->selectedStyles->selectedSymbolData->name));

  // Two aliases of each other.
  const int32_t first = alias("first", a + 2);
  // The first alias was given a base number that didn't exist yet, and this one closes the loop.
  // If `a` were 41, "first" would be 42 with base 43, and "second" 43 with base 42.
  const int32_t second = alias("second", first);
  // Confirms the guessed number; with any other, the two aliases would not form a loop.
  ASSERT_EQ(a + 2, second);
  eant_SetSelectedStylesFromSymbolData(info_, first, &err);
  // Fatal, because the next line reads through `err`. The loop is reported in the second entry of
  // the chain, below the one added by the outer call.
  ASSERT_TRUE(err);
  EXPECT_TRUE(Reported(err->next, "eant_SetSelectedSymbolDataFromBaseSymbol", 5, "Base symbol chain loops"));
  EXPECT_EQ(0, info_->selectedStyles->selectedSymbolData->number);
}

// Copies a selection between layers with separate style libraries, where a style number from one
// need not mean the same style in the other.
TEST_F(CurrentStylesTest, AnotherLayersStylesBecomeCurrentWithTheirFlags) {
  ErrorSlot err;
  Eant_AnnotationInfo *source = eant_AnnotationInfoCreate(toolkit_, &err);
  eant_AnnotationInfoInit(source, nullptr, nullptr, &err);
  const int32_t teal = eant_ColorAddToLibrary(eant_ColorSetValues(nullptr, nullptr, nullptr, &err,
                                                                  EANT_KEY_STYLENAME, "teal", EANT_KEY_RGB, 0, 128,
                                                                  128, EANT_KEY_END),
                                              source->styleLib, 0, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  eant_SetSelectedColorFromLocal(source, teal, &err);
  eant_SetSelectedSymbolOverrideColorFromLocal(source, 0, teal, &err);
  eant_SetSelectedSymbolScaleAndScaleUnits(source, 7, EEVG_MAP, "meters", &err);
  // Written straight into the field, with a value that can be recognised after the copy.
  source->selectedStyles->flags = 6;
  ASSERT_FALSE(err) << Chain(err.get());

  eant_AnnotationInfoSelectedStylesCopy(info_, source, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  const Eant_SelectedStyles *got = info_->selectedStyles;
  // Looks the copied number up in the receiving layer's library and compares by name, which shows
  // that teal is available there too.
  const Eant_Color *color = eant_ColorLookupInLibrary(info_->styleLib, got->selectedColor->number, nullptr);
  ASSERT_NE(nullptr, color);
  EXPECT_EQ("teal", Text(color->styleName));
  // The source used teal twice, as colour and as override colour; both must lead to the same entry
  // in the receiving library.
  EXPECT_EQ(got->selectedColor->number, got->symbolColor->number);
  EXPECT_EQ(0, got->symbolColorOverride);
  EXPECT_EQ(7, got->selectedSymbolScale);
  EXPECT_EQ("meters", Text(got->symbolScaleUnits->units));
  EXPECT_EQ(6, got->flags);
  // The copy must also reach the layer's current and default records, not just the selected one.
  EXPECT_EQ(got->selectedColor->number, info_->currentStyles->selectedColor->number);
  EXPECT_EQ(7, info_->defaultStyles->selectedSymbolScale);

  // With no source, the report at the head of the chain carries the name of an inner copy
  // function, not of the one called here.
  eant_AnnotationInfoSelectedStylesCopy(info_, nullptr, &err);
  EXPECT_TRUE(err && std::string(err->reporter ? err->reporter : "") == "eant_AntInfoDefaultStylesCopy")
      << Chain(err.get());
  eant_AnnotationInfoFree(&source);
}

} // namespace

namespace {

// Compares selecting an element's style alone with selecting it along with its dependent styles,
// for a line, an area and a symbol.
TEST_F(CurrentStylesTest, SelectingAnElementsStyleMakesItCurrent) {
  ErrorSlot err;
  LineStylesUpTo(3);
  const int32_t traced = AddFill("traced", 1, 3);
  using S = Eant_SelectedStyles;
  Eant_Element *line = eant_PolylineElementCreate(info_, &err);
  eant_PolylineElementSetLineStyle(info_, line, 2, &err);
  Eant_Element *area = eant_PolygonElementCreate(info_, &err);
  eant_PolygonElementSetFillStyle(info_, area, traced, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  Eant_CoordSysConversion *conversion =
      eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
  // Each key is followed by its own values: units take two, the override colour a flag and a
  // number. The scale is written 6.0 because an integer passed through a variable argument list is
  // not converted to double.
  Eant_Element *symbol = eant_SymbolElementSetValues(info_, nullptr, conversion, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                                                     "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                                     EANT_ELEMKEY_SYMBOLSCALE, 6.0, EANT_ELEMKEY_SYMBOLDATA,
                                                     0, EANT_ELEMKEY_OVERRIDECOLOR, EMSC_FALSE, -1, EANT_ELEMKEY_END);
  ASSERT_TRUE(line && area && symbol) << Chain(err.get());

  // Alone: only that style.
  EXPECT_EQ(2, eant_ElementSelectSingleStyleOnly(info_, line, 0, &err)) << Chain(err.get());
  // The return value tells which kind of style was selected: 2 for the line here, 4 for the fill
  // and 16 for the symbol below.
  EXPECT_EQ(2, Number(&S::selectedLineStyle));
  EXPECT_EQ(4, eant_ElementSelectSingleStyleOnly(info_, area, 0, &err)) << Chain(err.get());
  EXPECT_EQ(traced, Number(&S::selectedFillStyle));
  EXPECT_EQ(2, Number(&S::selectedLineStyle));
  // With what goes with it: the fill's outline becomes the current line style.
  eant_ElementSelectStyle(info_, area, 0, nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(3, Number(&S::selectedLineStyle));
  // A symbol: its definition, size and override colour.
  EXPECT_EQ(16, eant_ElementSelectSingleStyleOnly(info_, symbol, 0, &err)) << Chain(err.get());
  EXPECT_EQ(6, info_->selectedStyles->selectedSymbolScale);
  EXPECT_EQ(EEVG_MAP, info_->selectedStyles->symbolScaleUnits->coordSys);
  EXPECT_EQ(EMSC_FALSE, info_->selectedStyles->symbolColorOverride);
  // The element's override colour of -1 is carried over as it is, together with its false flag.
  EXPECT_EQ(-1, info_->selectedStyles->symbolColor->number);
  // `e` is a copy of each pointer, so `line`, `area` and `symbol` keep their old values and must
  // not be used after this loop.
  for (Eant_Element *e : {line, area, symbol}) eant_ElementFreeElement(&e);
  eant_CoordSysConversionFree(&conversion);
}

} // namespace
