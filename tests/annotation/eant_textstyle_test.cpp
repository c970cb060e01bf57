// Text styles as numbered styles of a library: keywords and mask bits, defaults, use counts,
// replacement; evaluation of base chains into the renderer's text style, its cache, copies between
// libraries and the growth of a text's box by its style.
#include <cmath>
#include <string>
#include <vector>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;

// The list stores pointers, so a slot's address is one level above the style: one read gives the
// style, or null for a slot emptied by a delete. The address itself is read unchecked, so i has to
// name an existing slot.
template <class T> T *At(Edlm_List *list, int32_t i) { return *static_cast<T **>(edlm_GetAddr(list, i, nullptr)); }
// An unset string may have null data, and building a std::string from a null pointer is undefined,
// so it is compared as "" instead. The text is read up to its terminating zero, not up to count.
std::string Text(const Eant_CharStr &s) { return s.count > 0 && s.data ? s.data : ""; }

// Each test starts with an empty style library and ends with a heap check, so a style that is
// refused, replaced or deleted without being freed fails the test even where no line of it looks
// at memory. A further library or a renderer style made by a test has to be freed by that test.
class TextStyleTest : public PackageTest {
protected:
  void SetUp() override {
    PackageTest::SetUp();
    library_ = eant_StyleLibraryCreate(nullptr);
  }
  void TearDown() override {
    // Both objects go before the heap is compared, since their blocks were allocated after the
    // base class took its starting count. The base teardown runs last because the check still
    // needs its state.
    eant_StyleLibraryFree(&library_);
    eant_CoordSysConversionFree(&conversion_);
    EXPECT_TRUE(HeapAsAtStart());
    PackageTest::TearDown();
  }
  // A colour, a solid fill of it, and returns the fill style's number.
  static int32_t SolidFill(Eant_StyleLibrary *library, int red, int green, int blue) {
    // The colour goes into the library first because the fill refers to it by its number there,
    // not by pointer. That number means something in this one library only, so colour and fill
    // must be added to the same one. Once added, both belong to the library and are not freed
    // here.
    ErrorSlot err;
    Eant_Color *color = eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, red, green, blue, 0);
    const int32_t number = eant_ColorAddToLibrary(color, library, 0, &err);
    Eant_FillStyle *fill = eant_FillStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_FILL, 1, number, 0);
    const int32_t filled = eant_FillStyleAddToLibrary(fill, library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return filled;
  }
  // A text style made from a keyword list and added to the library (unique 0); its number.
  template <class... Keywords> int32_t Add(Eant_StyleLibrary *library, Keywords... keywords) {
    // The keywords pass through a C variable argument list, where nothing converts a value to the
    // type its keyword reads. A character spacing has to be written 2.0; a plain 2 would be passed
    // as an int and read as a double.
    ErrorSlot err;
    Eant_TextStyle *style = eant_TextStyleSetValues(toolkit_, library, nullptr, &err, keywords..., EANT_KEY_END);
    EXPECT_NE(nullptr, style) << Chain(err);
    const int32_t number = eant_TextStyleAddToLibrary(style, library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  // Half a map unit per point of paper.
  Eant_CoordSysConversion *Conversion() {
    // Made on first use and kept until teardown, so repeated calls in a test return one object
    // that the caller must not free. With 0.5 map units per point, a distance of 4 points becomes
    // 2 map units.
    if (!conversion_)
      conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 0.5, 0.5, 0, 0, "points", "meters", nullptr);
    return conversion_;
  }
  Eant_StyleLibrary *library_ = nullptr;
  Eant_CoordSysConversion *conversion_ = nullptr;
};

TEST_F(TextStyleTest, KeywordsSetTheirPartsAndMaskBits) {
  ErrorSlot err;
  // Each value differs from the others of its type, apart from the on and off flags, so a value
  // stored in the wrong field shows up in the checks below. No library is passed, which is why the
  // fill, line and shadow style numbers 3, 4 and 5 need not exist.
  Eant_TextStyle *style = eant_TextStyleSetValues(
      nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, "label", EANT_KEY_DESCRIPTION, "for labels",
      EANT_KEY_TEXTUNITS, EEVG_OUTPUT, "points", EANT_KEY_FONTNAME, "serif.otl", EANT_KEY_TEXTSLANT, 0.25,
      EANT_KEY_TEXTCHSPACE, 1.5, EANT_KEY_TEXTLNSPACE, 2.0, EANT_KEY_TEXTCHEXT, 0.75, EANT_KEY_TEXTFILL, 3,
      EANT_KEY_UNDERLINE, EMSC_TRUE, 1.25, EANT_KEY_UNDERLINESTYLE, 4, EANT_KEY_SHADOW, EMSC_TRUE, 2.0, -3.0,
      EANT_KEY_SHADOWSTYLE, 5, EANT_KEY_END);
  ASSERT_NE(nullptr, style) << Chain(err);
  // 0x7ffe is bits 1 to 14, fourteen bits from thirteen keywords, so at least one keyword marks
  // more than one part. The underline and shadow keywords each carry several values.
  EXPECT_EQ(0x7ffeu, style->mask);
  EXPECT_EQ("label", Text(style->styleName));
  EXPECT_EQ("for labels", Text(style->description));
  ASSERT_NE(nullptr, style->styleUnits);
  EXPECT_EQ(EEVG_OUTPUT, style->styleUnits->coordSys);
  EXPECT_EQ("points", Text(style->styleUnits->units));
  EXPECT_EQ("serif.otl", Text(style->fontName));
  EXPECT_EQ(0.25, style->textSlant);
  EXPECT_EQ(1.5, style->textChSpace);
  EXPECT_EQ(2.0, style->textLnSpace);
  EXPECT_EQ(0.75, style->textChExt);
  EXPECT_EQ(3, style->fillStyle);
  EXPECT_EQ(EMSC_TRUE, style->underline);
  EXPECT_EQ(1.25, style->underlineDist);
  EXPECT_EQ(4, style->underlineStyle);
  EXPECT_EQ(EMSC_TRUE, style->shadow);
  EXPECT_EQ(2.0, style->textShadow.dx);
  EXPECT_EQ(-3.0, style->textShadow.dy);
  EXPECT_EQ(5, style->textShadow.style);

  // Another kind's keyword: a given style keeps what came before it, a made one is freed.
  EXPECT_EQ(style, eant_TextStyleSetValues(nullptr, nullptr, style, &err, EANT_KEY_TEXTSLANT, 0.5, EANT_KEY_RGB,
                                           1, 2, 3, EANT_KEY_END));
  EXPECT_TRUE(Reported(err, "eant_TextStyleSetValues", 4, "Invalid keyword option for textStyle"));
  EXPECT_EQ(0.5, style->textSlant);
  EXPECT_EQ(nullptr, eant_TextStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_LINEJOIN, 1, EANT_KEY_END));
  EXPECT_TRUE(Reported(err, "eant_TextStyleSetValues", 4, "Invalid keyword option for textStyle"));
  // A base in the same library cannot be counted without the library.
  EXPECT_EQ(nullptr, eant_TextStyleSetValues(toolkit_, nullptr, nullptr, &err, EANT_KEY_BASESTYLE, nullptr, "x", 0,
                                             EANT_KEY_END));
  EXPECT_TRUE(err);
  // This style was not added to a library, so the test still owns it.
  eant_TextStyleFree(&style);
}

TEST_F(TextStyleTest, DefaultsUseTheDefaultFillStyle) {
  ErrorSlot err;
  eant_TextStyleCreateDefault(library_, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Only the text default was asked for, yet a fill style is there too: the text style names its
  // fill by number, so that fill has to be made first and its number, 0, is what the text style
  // stores.
  ASSERT_EQ(1, edlm_CountList(library_->fillStyles, nullptr));
  EXPECT_EQ("Filled default color", Text(At<Eant_FillStyle>(library_->fillStyles, 0)->styleName));
  ASSERT_EQ(1, edlm_CountList(library_->textStyles, nullptr));
  const Eant_TextStyle *text = At<Eant_TextStyle>(library_->textStyles, 0);
  EXPECT_EQ("Solid default color Zorude", Text(text->styleName));
  // 0x86 has three bits set, and the lines below check three drawing parts: units, font and fill.
  // The style name adds no bit, as a name is not something a derived style overrides.
  EXPECT_EQ(0x86u, text->mask);
  EXPECT_EQ(0, text->fillStyle);
  EXPECT_EQ("galaxy.otl", Text(text->fontName));
  EXPECT_EQ(EEVG_OUTPUT, text->styleUnits->coordSys);
  EXPECT_EQ("points", Text(text->styleUnits->units));
  // Made again, nothing is added (unique 1).
  eant_TextStyleCreateDefault(library_, &err);
  EXPECT_EQ(1, edlm_CountList(library_->textStyles, nullptr));
  EXPECT_EQ(1, edlm_CountList(library_->fillStyles, nullptr));

  // The default library holds one style of each kind, each number 0.
  Eant_StyleLibrary *library = eant_StyleLibraryCreateDefault(nullptr, &err);
  ASSERT_NE(nullptr, library) << Chain(err);
  for (Edlm_List *list : {library->colors, library->lineStyles, library->fillStyles, library->textStyles})
    EXPECT_EQ(1, edlm_CountList(list, nullptr));
  // With one style in each list, 0 is the one number that resolves, so the text style must point
  // at the fill made beside it.
  EXPECT_EQ(0, At<Eant_TextStyle>(library->textStyles, 0)->fillStyle);
  EXPECT_EQ(1.0, At<Eant_Color>(library->colors, 0)->opacity);
  eant_StyleLibraryFree(&library);
  // The renderer's colour counts opacity from 0 to 255, the library's from 0 to 1. The 51 here
  // therefore has to arrive as 51 / 255 = 0.2.
  Eevg_Color half{7, 10, 20, 30, 51};
  library = eant_StyleLibraryCreateDefaultWithOpacity(&half, &err);
  ASSERT_NE(nullptr, library) << Chain(err);
  const Eant_Color *color = At<Eant_Color>(library->colors, 0);
  EXPECT_EQ(20, color->green);
  EXPECT_DOUBLE_EQ(0.2, color->opacity);
  eant_StyleLibraryFree(&library);
}

// A delete takes one use away and removes the style when no other use is left. A count of 3 goes
// to 2 and the style stays; the two further deletes take it to 1 and then out. Counts of 1 and 0
// both remove it at the first delete, so an uncounted style does not reach -1.
TEST_F(TextStyleTest, DeletingReleasesOneUseAndReplacingChecksTheNumber) {
  ErrorSlot err;
  struct Case {
    int32_t useCount;
    bool stays;
  } cases[] = {{3, true}, {1, false}, {0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.useCount);
    const int32_t number = Add(library_, EANT_KEY_STYLENAME, "counted");
    // The count is set directly so that no derived styles are needed to raise it.
    At<Eant_TextStyle>(library_->textStyles, number)->useCount = c.useCount;
    eant_TextStyleDeleteFromLibrary(number, library_, &err);
    EXPECT_FALSE(err) << Chain(err);
    // Deleting empties the slot and does not shorten the list, so the numbers of the other styles
    // hold. That is why reading the slot after the delete is still valid and gives null.
    Eant_TextStyle *left = At<Eant_TextStyle>(library_->textStyles, number);
    if (c.stays) {
      ASSERT_NE(nullptr, left);
      EXPECT_EQ(c.useCount - 1, left->useCount);
      eant_TextStyleDeleteFromLibrary(number, library_, &err);
      eant_TextStyleDeleteFromLibrary(number, library_, &err);
    }
    EXPECT_EQ(nullptr, At<Eant_TextStyle>(library_->textStyles, number));
  }
  ASSERT_EQ(1, edlm_CountList(library_->textStyles, nullptr)); // every add filled the emptied slot 0
  // An emptied slot and a number past the end are told apart: slot 0 exists but holds null, code
  // 4, while 1 is beyond the list of one, code 3.
  EXPECT_EQ(nullptr, eant_TextStyleLookupInLibrary(library_, 0, &err));
  EXPECT_TRUE(Reported(err, "eant_TextStyleLookupInLibrary", 4, "TextStyle has been deleted"));
  EXPECT_EQ(nullptr, eant_TextStyleLookupInLibrary(library_, 1, &err));
  EXPECT_TRUE(Reported(err, "eant_TextStyleLookupInLibrary", 3, "Requested text style number is out of range"));
  EXPECT_EQ(-1, eant_TextStyleLookupInLibraryByName(library_, "counted", &err));
  EXPECT_TRUE(Reported(err, "eant_TextStyleLookupInLibraryByName", 4, "Requested text style \"counted\" not found"));

  // "first" takes the emptied slot 0 and "second" is appended as 1, which the range in the message
  // and the later lookups rely on.
  Add(library_, EANT_KEY_STYLENAME, "first");
  Add(library_, EANT_KEY_STYLENAME, "second");
  Eant_TextStyle *spare = eant_TextStyleCreate(&err);
  // Replacing does not extend the list, so with two styles the number 2 is refused. The refusal
  // leaves spare with the caller, and it is used again below.
  eant_TextStyleReplaceInLibrary(spare, 2, library_, &err);
  EXPECT_TRUE(Reported(err, "eant_TextStyleReplaceInLibrary", 4, "Invalid input textStyleNum.  Must be between 0 and 1"));
  // A slot replaced by its own style keeps it.
  Eant_TextStyle *second = At<Eant_TextStyle>(library_->textStyles, 1);
  // A replacement that freed the old style before storing the new one would here free the very
  // style it is about to store.
  eant_TextStyleReplaceInLibrary(second, 1, library_, &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(second, At<Eant_TextStyle>(library_->textStyles, 1));
  EXPECT_EQ("second", Text(second->styleName));
  // The library now owns spare and has freed the style that was in the slot, so second must not be
  // read after this call.
  eant_TextStyleReplaceInLibrary(spare, 1, library_, &err);
  EXPECT_EQ(spare, At<Eant_TextStyle>(library_->textStyles, 1));
  EXPECT_EQ(0, eant_TextStyleLookupInLibraryByName(library_, "first", &err));
}

// A style made with a library that could never draw is refused at once, with one report naming
// the setting: an empty font name, a font the font list does not hold (the report lists what it
// offers), a character fill the library does not hold. A style given only a font is made, and
// draws in the default fill; without a library, or for a record the caller edits, nothing is
// refused.
TEST_F(TextStyleTest, AStyleThatCannotBeDrawnIsRefusedWhenMadeAndOneGivenOnlyAFontDraws) {
  // The font list is read once a process and kept: it is not the test's to give back.
  const int64_t before = emsc_TestLiveBlocks();
  ASSERT_NE(nullptr, eevg_FontDataBaseCreate(nullptr));
  // Blocks the font list allocated are added to the expected heap count, or teardown would take
  // them for a leak. If an earlier test in the process already loaded the list, the difference is
  // 0 and nothing changes.
  live_ += emsc_TestLiveBlocks() - before;
  struct Case {
    const char *font;
    int32_t fill; // -1: not given
    std::vector<const char *> said;
  };
  // Each case has a single fault. The last one names a font the list does hold, so its report can
  // come only from the fill number 99, which the empty library lacks.
  const Case refused[] = {{"", -1, {"font name (EANT_KEY_FONTNAME) is empty"}},
                          {"Nosuch Face", -1, {"no font \"Nosuch Face\"", "offers ", "DejaVuSerif", "galaxy.otl"}},
                          {"DejaVuSerif", 99, {"character fill (EANT_KEY_TEXTFILL) 99"}}};
  for (const Case &c : refused) {
    SCOPED_TRACE(c.font);
    ErrorSlot err;
    // A variable argument list cannot leave out a keyword at run time, so the case without a fill
    // needs a call of its own.
    Eant_TextStyle *style =
        c.fill < 0 ? eant_TextStyleSetValues(toolkit_, library_, nullptr, &err, EANT_KEY_FONTNAME, c.font, EANT_KEY_END)
                   : eant_TextStyleSetValues(toolkit_, library_, nullptr, &err, EANT_KEY_FONTNAME, c.font,
                                             EANT_KEY_TEXTFILL, c.fill, EANT_KEY_END);
    EXPECT_EQ(nullptr, style);
    ASSERT_TRUE(Reported(err, "eant_TextStyleSetValues", 5)) << Chain(err);
    EXPECT_EQ(nullptr, err->next) << Chain(err);
    // Parts of the message are searched for instead of the whole, because the fonts it offers
    // depend on the font list and only two of them are expected by name.
    for (const char *part : c.said) EXPECT_NE(std::string(err->message).find(part), std::string::npos) << err->message;
    // Without a library there is nothing to check against.
    Eant_TextStyle *unchecked =
        eant_TextStyleSetValues(toolkit_, nullptr, nullptr, &err, EANT_KEY_FONTNAME, c.font, EANT_KEY_END);
    EXPECT_NE(nullptr, unchecked) << Chain(err);
    eant_TextStyleFree(&unchecked);
  }

  const int32_t number = Add(library_, EANT_KEY_FONTNAME, "DejaVuSerif");
  // Alignment, conversion and error slot are all null here: a caller that needs none of them may
  // leave them out.
  Eevg_TextStyle *renderer = eant_GetTextStyle(toolkit_, library_, nullptr, number, nullptr, nullptr);
  ASSERT_NE(nullptr, renderer);
  ASSERT_TRUE(renderer->charFillStyle && renderer->charFillStyle->pattern && renderer->charFillStyle->pattern->color);
  // Colour parts are not negative, so a sum of 0 means that red, green and blue are each 0.
  EXPECT_EQ(0, renderer->charFillStyle->pattern->color->red + renderer->charFillStyle->pattern->color->green +
                   renderer->charFillStyle->pattern->color->blue);
  EXPECT_STREQ("DejaVuSerif", renderer->fontName);
  eevg_TextStyleFree(&renderer);
  ErrorSlot err;
  Eant_TextStyle *edited = eant_TextStyleLookupInLibrary(library_, number, &err);
  EXPECT_EQ(edited, eant_TextStyleSetValues(toolkit_, library_, edited, &err, EANT_KEY_FONTNAME, "Nosuch Face",
                                            EANT_KEY_END));
  EXPECT_FALSE(err) << Chain(err);
}

TEST_F(TextStyleTest, EvaluationFillsDefaultsAtTheRootAndTakesOverriddenParts) {
  ErrorSlot err;
  const int32_t fill = SolidFill(library_, 0, 0, 255);
  const int32_t root = Add(library_, EANT_KEY_STYLENAME, "root", EANT_KEY_TEXTFILL, fill);
  // A part counts by its mask bit, not by the value in its field. With the mask cleared this root
  // overrides nothing, although its fill number is still stored, and evaluation has to supply
  // every default.
  At<Eant_TextStyle>(library_->textStyles, root)->mask = 0; // the stored fill stays, not built
  Eant_TextStyle *evaluated =
      eant_TextStyleEvaluate(toolkit_, library_, eant_TextStyleLookupInLibrary(library_, root, &err), 1, nullptr,
                             nullptr, &err);
  ASSERT_NE(nullptr, evaluated) << Chain(err);
  // Bits 1 to 6, 8 and 11 are set by the defaults. Bit 7, which the default text style with its
  // fill has in 0x86, is missing: the fill number is carried along but not marked as a part to
  // build.
  EXPECT_EQ(0x97eu, evaluated->mask);
  ASSERT_NE(nullptr, evaluated->styleUnits);
  EXPECT_EQ(EEVG_OUTPUT, evaluated->styleUnits->coordSys);
  EXPECT_EQ(0, evaluated->styleUnits->units.count);
  EXPECT_EQ("galaxy.otl", Text(evaluated->fontName));
  EXPECT_EQ(0.0, evaluated->textSlant);
  EXPECT_EQ(1.0, evaluated->textChSpace);
  EXPECT_EQ(0.0, evaluated->textLnSpace);
  EXPECT_EQ(1.0, evaluated->textChExt);
  EXPECT_EQ(fill, evaluated->fillStyle);
  eant_TextStyleFree(&evaluated);
  Eevg_TextStyle *renderer = eant_GetTextStyle(toolkit_, library_, nullptr, root, nullptr, &err);
  ASSERT_NE(nullptr, renderer) << Chain(err);
  // No level builds a fill: the characters take the default, solid opaque black.
  ASSERT_NE(nullptr, renderer->charFillStyle);
  EXPECT_EQ(1, renderer->charFillStyle->fill);
  ASSERT_TRUE(renderer->charFillStyle->pattern && renderer->charFillStyle->pattern->color);
  const Eevg_Color &black = *renderer->charFillStyle->pattern->color;
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 255}), (std::vector<int32_t>{black.red, black.green, black.blue, black.opacity}));
  EXPECT_STREQ("galaxy.otl", renderer->fontName);
  eevg_TextStyleFree(&renderer);

  // A base in another file (loaded under its name) fills the characters from its own library; the
  // derived style overrides the font only.
  Eant_StyleLibrary *external = eant_StyleLibraryCreate(&err);
  eant_CharStrCreate("ext.sty", &external->fileNodeName, &err);
  // The base is found by file name among the libraries in the toolkit's cache, so a library linked
  // there under "ext.sty" stands in for a file on disk. The link has to be taken out again before
  // the library is freed.
  data_->styleLibraryCache = external;
  SolidFill(external, 9, 9, 9); // number 0 there is grey, here blue
  const int32_t redFill = SolidFill(external, 255, 0, 0);
  const int32_t base =
      Add(external, EANT_KEY_STYLENAME, "base", EANT_KEY_TEXTFILL, redFill, EANT_KEY_TEXTCHSPACE, 2.0);
  const int32_t derived =
      Add(library_, EANT_KEY_BASESTYLE, "ext.sty", "base", base, EANT_KEY_FONTNAME, "serif.otl");
  // Making the derived style counted a use of its base, across libraries, so deleting the base
  // once would not pull it from under another user.
  EXPECT_EQ(1, At<Eant_TextStyle>(external->textStyles, base)->useCount);
  Eevg_Align align{EEVG_TOP, EEVG_LEFT};
  renderer = eant_GetTextStyle(toolkit_, library_, &align, derived, nullptr, &err);
  ASSERT_NE(nullptr, renderer) << Chain(err);
  EXPECT_STREQ("serif.otl", renderer->fontName);
  // The spacing of 2.0 and the red fill come from the base, the font from the derived style. Red
  // is number 1 in the external library, so the number has to be resolved where the base lives.
  EXPECT_EQ(2.0, renderer->textChSpace);
  EXPECT_EQ(EEVG_TOP, renderer->yalign);
  EXPECT_EQ(EEVG_LEFT, renderer->xalign);
  ASSERT_NE(nullptr, renderer->charFillStyle);
  ASSERT_NE(nullptr, renderer->charFillStyle->pattern);
  EXPECT_EQ(255, renderer->charFillStyle->pattern->color->red);
  eevg_TextStyleFree(&renderer);
  // Not following the other file: a plain copy with its own bits.
  evaluated = eant_TextStyleEvaluate(toolkit_, library_, eant_TextStyleLookupInLibrary(library_, derived, &err), 0,
                                     nullptr, nullptr, &err);
  // With the follow argument 0 the base is not read: the units stay null and the fill stays -1,
  // unset, since a derived style stores just what it overrides.
  ASSERT_NE(nullptr, evaluated) << Chain(err);
  EXPECT_EQ(EANT_TEXTSTYLE_FONTNAME, evaluated->mask);
  EXPECT_EQ(nullptr, evaluated->styleUnits);
  EXPECT_EQ(-1, evaluated->fillStyle);
  eant_TextStyleFree(&evaluated);

  // A style's lengths come in the layer's map units.
  const int32_t shadowFill = SolidFill(library_, 1, 2, 3);
  const int32_t lengths = Add(library_, EANT_KEY_TEXTUNITS, EEVG_OUTPUT, "points", EANT_KEY_UNDERLINE, EMSC_TRUE, 4.0,
                              EANT_KEY_SHADOW, EMSC_TRUE, 6.0, -10.0, EANT_KEY_SHADOWSTYLE, shadowFill);
  // At 0.5 map units per point the underline distance 4 becomes 2, and the shadow offset (6, -10)
  // becomes (3, -5). The sign survives, so a shadow keeps its direction.
  renderer = eant_GetTextStyle(toolkit_, library_, nullptr, lengths, Conversion(), &err);
  ASSERT_NE(nullptr, renderer) << Chain(err);
  EXPECT_DOUBLE_EQ(2.0, renderer->underlineDist);
  EXPECT_DOUBLE_EQ(3.0, renderer->dropShadowX);
  EXPECT_DOUBLE_EQ(-5.0, renderer->dropShadowY);
  EXPECT_EQ(1, renderer->underline);
  // Underlining is on but no underline style was named, so the flag is set and the style pointer
  // stays null. Users of the renderer style have to expect this pair.
  EXPECT_EQ(nullptr, renderer->underlineStyle);
  ASSERT_NE(nullptr, renderer->shadowPattern);
  EXPECT_EQ(3, renderer->shadowPattern->color->blue);
  eevg_TextStyleFree(&renderer);
  // A shadow whose fill style paints nothing cannot be drawn.
  const int32_t bare = eant_FillStyleAddToLibrary(eant_FillStyleCreate(nullptr), library_, 0, &err);
  const int32_t noPattern = Add(library_, EANT_KEY_SHADOW, EMSC_TRUE, 1.0, 1.0, EANT_KEY_SHADOWSTYLE, bare);
  EXPECT_EQ(nullptr, eant_GetTextStyle(toolkit_, library_, nullptr, noPattern, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_GetTextStyle", 5, "Error returned from eant_TextStyleEvaluate"));
  // The outer report only says that evaluation failed; the reason lies deeper in the chain, which
  // is why the whole chain is searched.
  EXPECT_NE(std::string::npos, Chain(err).find("Text shadow style has no fill pattern"));

  struct Case {
    Eint_InitToolkitData *toolkit;
    Eant_StyleLibrary *library;
    int32_t number;
    int code;
    const char *message;
  } failures[] = {{nullptr, library_, 0, 1, "Toolkit has not been initialized"},
                  {toolkit_, nullptr, 0, 2, "Invalid input style library"},
                  {toolkit_, library_, 99, 3, "Error returned from eant_TextStyleLookupInLibrary"}};
  for (const Case &c : failures) {
    EXPECT_EQ(nullptr, eant_GetTextStyle(c.toolkit, c.library, nullptr, c.number, nullptr, &err));
    EXPECT_TRUE(Reported(err, "eant_GetTextStyle", c.code, c.message));
  }
  // The number -1 means no style and is checked before the other arguments: null toolkit and null
  // library pass without a report. Callers may hand on an unset style number as it is.
  EXPECT_EQ(nullptr, eant_GetTextStyle(nullptr, nullptr, nullptr, -1, nullptr, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eant_GetTextStyleForRenderingPtr(toolkit_, nullptr, library_, nullptr, nullptr, -1, nullptr, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eant_TextStyleEvaluate(toolkit_, library_, nullptr, 1, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_TextStyleEvaluate", 1, "Invalid input textStyle"));
  // The toolkit's cache must let go of the library first, or it would keep a pointer to freed
  // memory.
  data_->styleLibraryCache = nullptr;
  eant_StyleLibraryFree(&external);
}

TEST_F(TextStyleTest, TheRenderingCacheKeepsOneStyleAndTakesEachAlignment) {
  ErrorSlot err;
  eant_ColorCreateDefault(library_, nullptr, &err);
  eant_TextStyleCreateDefault(library_, &err);
  Eevg_Align topLeft{EEVG_TOP, EEVG_LEFT}, bottomRight{EEVG_BOTTOM, EEVG_RIGHT};
  Eevg_TextStyle *cached =
      eant_GetTextStyleForRenderingPtr(toolkit_, nullptr, library_, nullptr, &topLeft, 0, Conversion(), &err);
  ASSERT_NE(nullptr, cached) << Chain(err);
  // The returned style is the library's own record, kept on the text style, so the caller must not
  // free it. The evaluated flag on the library tells that there is something to clear.
  EXPECT_EQ(cached, At<Eant_TextStyle>(library_->textStyles, 0)->renderStyle);
  EXPECT_EQ(1, library_->evaluated);
  ASSERT_NE(nullptr, cached->charFillStyle);
  // A hit returns the same record with the new alignment written into it. Whoever still holds the
  // pointer from the first call sees bottom right from now on, so the alignment is valid only
  // until the next request.
  EXPECT_EQ(cached, eant_GetTextStyleForRenderingPtr(toolkit_, nullptr, library_, nullptr, &bottomRight, 0,
                                                     Conversion(), &err));
  EXPECT_EQ(EEVG_BOTTOM, cached->yalign);
  EXPECT_EQ(EEVG_RIGHT, cached->xalign);
  // Clearing frees the cached record, so cached must not be read after this line.
  eant_StyleLibraryClearEvaluatedStyles(library_, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(0, library_->evaluated);
  EXPECT_EQ(nullptr, At<Eant_TextStyle>(library_->textStyles, 0)->renderStyle);
  eant_StyleLibraryClearEvaluatedStyles(nullptr, &err);
  EXPECT_FALSE(err);

  // A failure caches nothing.
  At<Eant_TextStyle>(library_->textStyles, 0)->fillStyle = 7;
  // The cache was cleared above, so this request has to evaluate anew and meets the fill number 7,
  // which the library lacks. A half-built record left in renderStyle would be handed out as a hit
  // next time.
  EXPECT_EQ(nullptr,
            eant_GetTextStyleForRenderingPtr(toolkit_, nullptr, library_, nullptr, &topLeft, 0, Conversion(), &err));
  EXPECT_TRUE(err);
  EXPECT_EQ(nullptr, At<Eant_TextStyle>(library_->textStyles, 0)->renderStyle);
}

TEST_F(TextStyleTest, CopyingBetweenLibrariesTakesTheStylesItUses) {
  ErrorSlot err;
  Eant_StyleLibrary *target = eant_StyleLibraryCreate(&err);
  const int32_t fill = SolidFill(library_, 10, 20, 30);
  eant_LineStyleCreateDefault(library_, &err);
  const int32_t plain = Add(library_, EANT_KEY_STYLENAME, "plain");
  const int32_t full = Add(library_, EANT_KEY_STYLENAME, "full", EANT_KEY_TEXTFILL, fill, EANT_KEY_UNDERLINE,
                           EMSC_TRUE, 1.0, EANT_KEY_UNDERLINESTYLE, 0);
  EXPECT_EQ(0, eant_TextStyleCopyBetweenLibraries(plain, library_, target, 1, &err));
  EXPECT_FALSE(err) << Chain(err);
  // An unset number stays -1 in the copy and brings no fill style with it.
  EXPECT_EQ(-1, At<Eant_TextStyle>(target->textStyles, 0)->fillStyle);
  EXPECT_EQ(0, edlm_CountList(target->fillStyles, nullptr));
  EXPECT_EQ(1, eant_TextStyleCopyBetweenLibs(full, library_, target, &err));
  EXPECT_FALSE(err) << Chain(err);
  const Eant_TextStyle *copy = At<Eant_TextStyle>(target->textStyles, 1);
  EXPECT_EQ("full", Text(copy->styleName));
  // The copy's numbers belong to the target library. The fill and the line style are copied first,
  // and the text style then refers to them by the numbers they received there.
  ASSERT_EQ(1, edlm_CountList(target->fillStyles, nullptr));
  EXPECT_EQ(0, copy->fillStyle);
  EXPECT_EQ(0, copy->underlineStyle);
  EXPECT_EQ(1, edlm_CountList(target->lineStyles, nullptr));
  // The colour is followed through the fill's pattern instead of being read at a fixed number,
  // because the copied line style may bring a colour as well.
  EXPECT_EQ(30, At<Eant_Color>(target->colors, At<Eant_FillStyle>(target->fillStyles, 0)->pattern->color)->blue);
  // Copied again with the unique flag: the equal style is reused.
  EXPECT_EQ(1, eant_TextStyleCopyBetweenLibraries(full, library_, target, 1, &err));
  EXPECT_EQ(2, edlm_CountList(target->textStyles, nullptr));
  // Replaced in the target: the slot takes the evaluated copy.
  eant_TextStyleReplaceBetweenLibraries(full, library_, 0, target, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ("full", Text(At<Eant_TextStyle>(target->textStyles, 0)->styleName));
  EXPECT_EQ(-1, eant_TextStyleCopyBetweenLibraries(5, library_, target, 1, &err));
  EXPECT_TRUE(Reported(err, "eant_TextStyleCopyBetweenLibraries", 1, "Error returned from eant_TextStyleLookupInLibrary"));
  eant_StyleLibraryFree(&target);
}

// The box of a text from (x0, y0) to (x1, y1), corners lower-left, upper-left, upper-right, lower-right.
Egda_BaseData *Box(double x0, double y0, double x1, double y1) {
  // Two rows by four columns, stored column by column: the x of corner c is at 2 * c and its y
  // right behind it. Box(0, 0, 10, 4) holds 0,0, 0,4, 10,4, 10,0.
  Egda_BaseData *box = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  const double xs[4] = {x0, x0, x1, x1}, ys[4] = {y0, y1, y1, y0};
  auto *values = reinterpret_cast<double *>(box->origin);
  for (int c = 0; c < 4; ++c) {
    values[2 * c] = xs[c];
    values[2 * c + 1] = ys[c];
  }
  return box;
}
std::vector<double> Corners(const Egda_BaseData *box) {
  // Reorders the pairs to four x then four y, the form of the expected values: Box(0, 0, 10, 4)
  // gives 0, 0, 10, 10, 0, 4, 4, 0.
  const auto *values = reinterpret_cast<const double *>(box->origin);
  return {values[0], values[2], values[4], values[6], values[1], values[3], values[5], values[7]};
}

TEST_F(TextStyleTest, ATextBoxGrowsBySlantUnderlineAndShadow) {
  ErrorSlot err;
  eant_LineStyleCreateDefault(library_, &err); // 2 points wide: 1 map unit
  const int32_t plain = Add(library_, EANT_KEY_STYLENAME, "plain");
  // The offset (6, -10) points is (3, -5) map units. The larger amount, 5, is added on every side
  // whatever the shadow's direction, so 0 to 10 becomes -5 to 15 and 0 to 4 becomes -5 to 9.
  const int32_t shadowed = Add(library_, EANT_KEY_TEXTUNITS, EEVG_OUTPUT, "points", EANT_KEY_SHADOW, EMSC_TRUE, 6.0,
                               -10.0, EANT_KEY_SHADOWSTYLE, -1);
  // The tangent of this slant is -0.5, so over the height of 4 the text leans 2 units, and the
  // left side moves from 0 to -2 while the right side stays.
  const int32_t slanted = Add(library_, EANT_KEY_TEXTSLANT, -std::atan(0.5));
  // The line lies 4 points, 2 map units, below the text and is 1 unit wide. Half of that width
  // goes beyond it, so the bottom is 0 - 2 - 0.5 = -2.5 and the sides grow by 0.5; the top stays
  // at 4.
  const int32_t underlined = Add(library_, EANT_KEY_TEXTUNITS, EEVG_OUTPUT, "points", EANT_KEY_UNDERLINE, EMSC_TRUE,
                                 4.0, EANT_KEY_UNDERLINESTYLE, 0);
  struct Case {
    int32_t number;
    std::vector<double> corners; // x of corners 0 to 3, then y
  } cases[] = {
      {plain, {0, 0, 10, 10, 0, 4, 4, 0}},
      {shadowed, {-5, -5, 15, 15, -5, 9, 9, -5}},
      {slanted, {-2, -2, 10, 10, 0, 4, 4, 0}},
      {underlined, {-0.5, -0.5, 10.5, 10.5, -2.5, 4, 4, -2.5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    // The box is changed in place, so each case starts from a fresh one.
    Egda_BaseData *box = Box(0, 0, 10, 4);
    eant_ModifyBboxByTextStyle(toolkit_, library_, c.number, Conversion(), box, &err);
    EXPECT_FALSE(err) << Chain(err);
    const std::vector<double> got = Corners(box);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(c.corners[i], got[i], 1e-9) << i;
    egda_BaseDataDelete(box, nullptr);
  }
  // A turned box grows in its own frame: the box turned a quarter (x, y) -> (-y, x) grows as the
  // turned grown box.
  Egda_BaseData *box = Box(0, 0, 10, 4);
  auto *values = reinterpret_cast<double *>(box->origin);
  auto quarter = [](double *xy) {
    // The old x is saved because the first assignment overwrites it. (10, 4) turns to (-4, 10).
    const double x = xy[0];
    xy[0] = -xy[1];
    xy[1] = x;
  };
  for (int c = 0; c < 4; ++c) quarter(values + 2 * c);
  eant_ModifyBboxByTextStyle(toolkit_, library_, shadowed, Conversion(), box, &err);
  EXPECT_FALSE(err) << Chain(err);
  // The growth is computed upright and then turned, so corner (-5, -5) is expected at (5, -5).
  // Growing along the map axes would mix up the 10 by 4 sides.
  Egda_BaseData *expected = Box(-5, -5, 15, 9);
  auto *wanted = reinterpret_cast<double *>(expected->origin);
  for (int c = 0; c < 4; ++c) quarter(wanted + 2 * c);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(wanted[i], values[i], 1e-9) << i;
  egda_BaseDataDelete(expected, nullptr);
  egda_BaseDataDelete(box, nullptr);

  // A box needs four corners; this one has two columns and is refused before its values are used.
  Egda_BaseData *wrong = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  eant_ModifyBboxByTextStyle(toolkit_, library_, plain, nullptr, wrong, &err);
  EXPECT_TRUE(Reported(err, "eant_ModifyBboxByTextStyle", 1, "Invalid input bounding box"));
  egda_BaseDataDelete(wrong, nullptr);
  box = Box(0, 0, 1, 1);
  eant_ModifyBboxByTextStyle(toolkit_, library_, 42, nullptr, box, &err);
  EXPECT_TRUE(Reported(err, "eant_ModifyBboxByTextStyle", 3, "Error returned from eant_TextStyleLookupInLibrary"));
  // A failed lookup leaves the caller's box untouched.
  EXPECT_EQ((std::vector<double>{0, 0, 1, 1, 0, 1, 1, 0}), Corners(box));
  egda_BaseDataDelete(box, nullptr);
}

TEST_F(TextStyleTest, AFailedAllocationIsReportedAndLeavesNothingBehind) {
  eant_ColorCreateDefault(library_, nullptr, nullptr);
  eant_TextStyleCreateDefault(library_, nullptr);
  // The shared conversion is made before the sweep, so that its own allocation is not among those
  // made to fail.
  Conversion();
  Eevg_TextStyle *renderer = nullptr;
  // The result goes into a variable both lambdas share: the first returns it as the sign of
  // success, the second frees it between runs. The free also has to accept the null of a failed
  // run.
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (renderer = eant_GetTextStyle(toolkit_, library_, nullptr, 0, Conversion(), e)); },
      [&] { eevg_TextStyleFree(&renderer); });
  Eant_StyleLibrary *library = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (library = eant_StyleLibraryCreateDefault(nullptr, e)); },
      [&] { eant_StyleLibraryFree(&library); });
}

} // namespace
