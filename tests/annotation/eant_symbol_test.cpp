// The symbol element: placement in map units, the keyword factory, its stored record of every
// layer version, flips and updates, copies, and drawing a definition in an override colour.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;

// Each test runs with its own conversion_, which MapPlacement and the element calls share. Placed
// makes the usual element and MapPlacement reads back where it lies in map units, so a test can
// change an element and check it without knowing how the record stores the values.
class SymbolElementTest : public PackageTest {
protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so conversion_ lives wholly within it.
    PackageTest::SetUp();
    ErrorSlot err;
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
    ASSERT_NE(nullptr, conversion_) << Chain(err.get());
    // Counted after the conversion is made. The conversion lives until TearDown, so a count taken
    // earlier would make it look like a leak at the end of a test.
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    eant_CoordSysConversionFree(&conversion_);
    PackageTest::TearDown();
  }
  // A symbol element in map units at (10, 20), turned by pi/2, of scale 4: each value set alone.
  Eant_Element *Placed(Eerr_ErrorReport **err) {
    // The keys and their values travel as a variadic list closed by EANT_ELEMKEY_END. No
    // conversion to double happens there, so a coordinate or scale has to be written as 4.0 and
    // not as 4.
    return eant_SymbolElementSetValues(nullptr, nullptr, conversion_, err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                                       "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                       EANT_ELEMKEY_SYMBOLCENTER, 10.0, 20.0, EANT_ELEMKEY_SYMBOLORIENTATION,
                                       M_PI / 2, EANT_ELEMKEY_SYMBOLSCALE, 4.0, EANT_ELEMKEY_END);
  }
  struct Where {
    double x, y, orientation, scale;
  };
  // Returns a value, so it can only use EXPECT and not ASSERT. On a failed lookup the centre
  // becomes NAN, which fails the EXPECT_NEAR comparisons of the callers instead of crashing on a
  // null pointer.
  Where MapPlacement(Eant_Element *element) {
    ErrorSlot err;
    double orientation = -1, scale = -1;
    Eevg_Coord *centre = eant_GetSymbolMapLocationData(element, nullptr, conversion_, &orientation, &scale, &err);
    EXPECT_NE(nullptr, centre) << Chain(err.get());
    const Where where{centre ? centre->x : NAN, centre ? centre->y : NAN, orientation, scale};
    // The coordinates are already copied into where, so the centre, which the caller of the lookup
    // has to release, can go.
    eevg_CoordFree(&centre);
    return where;
  }

  Eant_CoordSysConversion *conversion_ = nullptr;
};

TEST_F(SymbolElementTest, EachPlacementValueKeepsTheOthersAndTheBoxIsTheTurnedSquare) {
  ErrorSlot err;
  Eant_Element *element = Placed(&err);
  ASSERT_NE(nullptr, element) << Chain(err.get());
  const Where where = MapPlacement(element);
  EXPECT_NEAR(10, where.x, 1e-9);
  EXPECT_NEAR(20, where.y, 1e-9);
  EXPECT_NEAR(M_PI / 2, where.orientation, 1e-9);
  EXPECT_NEAR(4, where.scale, 1e-9);
  // Without annotation info or symbol library the definition is the unit square.
  const double expected[4][2] = {{12, 18}, {8, 18}, {8, 22}, {12, 22}};
  // Half a side is 0.5 * 4 = 2, so the corners lie at 10 - 2 and 10 + 2 in x, and at 20 - 2 and 20
  // + 2 in y. A quarter turn maps the square onto itself; only the order in which the corners come
  // shows that it was turned.
  ASSERT_NE(nullptr, element->bBox);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(expected[i][0], taviron::eant::At(element->bBox, 0, i), 1e-9) << "corner " << i;
    EXPECT_NEAR(expected[i][1], taviron::eant::At(element->bBox, 1, i), 1e-9) << "corner " << i;
  }
  // Zero is the answer to the question and not a sign of failure, hence the separate look at err.
  EXPECT_EQ(0, eant_ElementCanBeFlipped(element, &err));
  EXPECT_FALSE(err);

  // A translation in the element transform moves the map centre; the update folds it in.
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 5, 0, &err);
  eant_ElementSetXformMatrix(element, shift, &err);
  // Deleted before the element is used again, so the shifted centre below also shows that the
  // element does not lean on the caller's polynomial.
  efga_PolynomialDelete(shift, nullptr);
  EXPECT_NEAR(15, MapPlacement(element).x, 1e-9);
  // The shift has to leave the matrix when it enters the centre. Were it kept in both places, the
  // last lookup would count it twice and give 20 instead of 15.
  eant_SymbolElementUpdateInfo(element, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Points into the element and is read again after the orientation is set and the flip is done,
  // so the checks rely on those calls changing this record in place.
  const auto *symbol = static_cast<const Eant_Symbol *>(element->info);
  EXPECT_NEAR(15, symbol->center->x, 1e-9);
  EXPECT_NEAR(0, taviron::eant::Constant(element->xformMatrix, 0), 1e-12); // the identity again
  EXPECT_NEAR(15, MapPlacement(element).x, 1e-9);

  // Flipping in both directions mirrors the orientation twice.
  eant_SymbolElementSetOrientation(element, 0.5, conversion_, &err);
  Efga_Polynomial *identity = eant_IdentityPolynomialCreate(nullptr, &err);
  int32_t flip[3] = {1, 1, 2};
  eant_SymbolElementFlip(nullptr, element, conversion_, flip, identity, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Mirroring one way takes an angle a to -a, the other way takes it to pi - a: 0.5 becomes -0.5
  // and then pi + 0.5. The sum itself is compared, so a result reduced by a full turn would fail.
  EXPECT_NEAR(M_PI + 0.5, symbol->orientation, 1e-9);
  eant_SymbolElementFlip(nullptr, element, conversion_, nullptr, identity, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_SymbolElementFlip", 1, "Invalid input flipData"));
  efga_PolynomialDelete(identity, nullptr);

  // An element without a record takes centre (0, 0) and scale 0 for what it is not given.
  eant_SymbolElementFree(&element);
  element = eant_SymbolElementCreate(nullptr, &err);
  auto *record = static_cast<Eant_Symbol *>(element->info);
  // The free works on the local variable record, so element->info still holds the old address and
  // must be cleared by hand. Otherwise the next call would take the freed block for a record.
  eant_SymbolFree(&record);
  element->info = nullptr;
  // The setter has to make the missing record itself, and the values nobody gave must come out
  // defined rather than as whatever the memory held.
  eant_SymbolElementSetOrientation(element, 1.0, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  record = static_cast<Eant_Symbol *>(element->info);
  ASSERT_NE(nullptr, record);
  // Exact comparison is right here, since these values are assigned and not calculated.
  EXPECT_EQ(0, record->center->x);
  EXPECT_EQ(0, record->center->y);
  EXPECT_EQ(0, record->scale);
  EXPECT_EQ(1.0, record->orientation);
  eant_SymbolElementFree(&element);
  // Holds only once everything the test made is released, so it stands after the last free.
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(SymbolElementTest, TheFactoryRefusesAForeignKeywordAndFreesWhatItMade) {
  ErrorSlot err;
  // The scale, a valid key, comes first, so work has already been done when the factory meets 7,
  // which it does not know. The heap check after it shows that nothing of this is left behind.
  EXPECT_EQ(nullptr, eant_SymbolElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SYMBOLSCALE, 2.0,
                                                 7, 1, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_SymbolElementSetValues", 16, "Invalid keyword option for symbol element"));
  EXPECT_TRUE(HeapAsAtStart());
  // A new element: no centre, no symbol, no override.
  Eant_Element *element = eant_SymbolElementCreate(nullptr, &err);
  ASSERT_NE(nullptr, element);
  const auto *symbol = static_cast<const Eant_Symbol *>(element->info);
  // Unlike the record made by a setter above, which gets the centre (0, 0), a freshly created
  // element has no centre at all. Code reading a record must allow for a null centre.
  EXPECT_EQ(nullptr, symbol->center);
  // Minus one stands for none, because 0 is a valid number: the drawing tests place definition 0.
  EXPECT_EQ(-1, symbol->symbolData);
  EXPECT_EQ(-1, symbol->overrideColor);
  EXPECT_EQ(EMSC_FALSE, symbol->colorOverrideFlag);
  // A destination linked into a list is not freed with its list.
  Eant_Element *first = NewTestElement(1), *second = eant_SymbolElementCreate(nullptr, &err);
  Eant_Element *list = Linked({first, second});
  // A refused copy leaves second in the list, which still owns it; freeing the list below releases
  // both elements.
  EXPECT_EQ(nullptr, eant_SymbolElementCopy(element, second, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_SymbolElementCopy", 4, "Output element is linked into an element list"));
  Eant_Element *copy = eant_SymbolElementCopy(element, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err.get());
  // The copy needs a record of its own, since the two elements are freed one after the other below
  // and a shared record would be freed twice.
  EXPECT_NE(copy->info, element->info);
  eant_ElementListFree(&list);
  eant_SymbolElementFree(&copy);
  eant_SymbolElementFree(&element);
  EXPECT_TRUE(HeapAsAtStart());
}

// A backup (the new element of eant_ElementBackup, which undo records keep) takes the symbol's
// values and its record, and a restore puts them back; a target holding a record of another type
// is refused and keeps it.
TEST_F(SymbolElementTest, ABackupTakesTheRecordAndARestorePutsThePlacementBack) {
  ErrorSlot err;
  Eant_Element *element = Placed(&err);
  ASSERT_NE(nullptr, element) << Chain(err.get());
  Eant_Element *backup = eant_ElementBackup(element, &err);
  ASSERT_NE(nullptr, backup) << Chain(err.get());
  EXPECT_FALSE(err);
  EXPECT_EQ(EANT_SYMBOL, backup->elmType);
  ASSERT_NE(nullptr, backup->info);
  // With a shared record, the change of centre that follows would reach the backup too and there
  // would be nothing to restore.
  EXPECT_NE(backup->info, element->info);
  eant_SymbolElementSetCenter(element, 1, 2, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Shows that the element really moved; without this the checks after the restore would pass even
  // if neither call did anything.
  EXPECT_NEAR(1, MapPlacement(element).x, 1e-9);
  // The backup is the first argument and the element to be put back the second. The backup remains
  // the caller's and is freed at the end.
  eant_ElementRestore(backup, element, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  const Where where = MapPlacement(element);
  EXPECT_NEAR(10, where.x, 1e-9);
  EXPECT_NEAR(20, where.y, 1e-9);
  EXPECT_NEAR(4, where.scale, 1e-9);

  Eant_Element *ellipse = eant_EllipseElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_ELLIPSEAXES,
                                                       3.0, 2.0, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, ellipse) << Chain(err.get());
  // Kept for comparison, as the refusal must leave the very same record in place and not an equal
  // one.
  void *record = ellipse->info;
  eant_SymbolElementReplaceValues(element, ellipse, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_SymbolElementReplaceValues", 2, "Input element is not symbol")) << Chain(err.get());
  // Type and record have to stay a matching pair: info is an untyped pointer, and elmType is what
  // tells how to read it.
  EXPECT_EQ(EANT_ELLIPSE, ellipse->elmType);
  EXPECT_EQ(record, ellipse->info);
  eant_ElementFreeElement(&ellipse);
  eant_ElementFreeElement(&backup);
  eant_ElementFreeElement(&element);
  EXPECT_TRUE(HeapAsAtStart());
}

// One stored record is read three times under different version numbers: one that is refused, the
// current one, and version 1, which knows no colour override. The number handed over in the
// Eant_FileIO decides how the same data is taken.
TEST_F(SymbolElementTest, TheRecordIsReadByTheLayerVersion) {
  ErrorSlot err;
  Eant_Element *element = Placed(&err);
  // The element is passed in as the destination, so it is changed in place and the return value
  // can be dropped. The override key takes two values, the flag and then the colour number.
  eant_SymbolElementSetValues(nullptr, element, conversion_, &err, EANT_ELEMKEY_SYMBOLDATA, 3,
                              EANT_ELEMKEY_OVERRIDECOLOR, 1, 2, EANT_ELEMKEY_END);
  ASSERT_FALSE(err) << Chain(err.get());
  // Written straight into the record and not zero, so the later check for 0 says something. Left
  // at 0, it would pass whether or not the reader took the stored value.
  static_cast<Eant_Symbol *>(element->info)->flags = 9;
  Ehfa_File *file = ehfa_FileCreate(Path("symbol.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  eant_ElementNodeAndListWrite(&io, nullptr, EANT_ELEMENTLIST, "layer", element, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The node's name ends in the element's id, so the path has to be built after the element
  // exists.
  const std::string path = ":ElementList:AntElement_" + std::to_string(element->id);
  // eant_SymbolRead gets no path and works from the file's current position, so that position must
  // be the element's node before the first read.
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &err)) << Chain(err.get());

  Eant_FileIO newer{file, 5, 0, 0, 0};
  // Refused before anything is taken from the file; the read that follows succeeds from the same
  // position.
  EXPECT_EQ(nullptr, eant_SymbolRead(&newer, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_SymbolRead", 9, "Invalid annotation layer version number 5"));
  Eant_Symbol *read = eant_SymbolRead(&io, nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  // Compared without tolerance: the doubles must come back from the file bit for bit, including pi
  // / 2.
  EXPECT_EQ((std::vector<double>{10, 20, M_PI / 2, 4}),
            (std::vector<double>{read->center->x, read->center->y, read->orientation, read->scale}));
  EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), (std::vector<int32_t>{read->symbolData, read->colorOverrideFlag,
                                                                   read->overrideColor}));
  EXPECT_EQ(0u, read->flags); // stored, not taken
  eant_SymbolFree(&read);
  // The successful read left the position below the element's node. The second read needs the same
  // start, so the position goes up again.
  ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err);
  Eant_FileIO older{file, 1, 0, 0, 0};
  read = eant_SymbolRead(&older, nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  EXPECT_EQ(3, read->symbolData);
  // The file holds flag 1 and colour 2, yet a version 1 layer gives no override. The record
  // therefore gets the values of a new symbol, not what lies in the file.
  EXPECT_EQ(EMSC_FALSE, read->colorOverrideFlag);
  EXPECT_EQ(-1, read->overrideColor);
  eant_SymbolFree(&read);
  // The file must be closed before the heap is compared, as an open file holds memory of its own.
  ehfa_FileClose(file, &err);
  eant_SymbolElementFree(&element);
  EXPECT_TRUE(HeapAsAtStart());
}

// Drawing: the default crosshair library, its lines drawn in the symbol library's own styles or in
// an override colour of the given style library.
class SymbolDrawingTest : public SymbolElementTest {
protected:
  // Two style libraries are in play: the one inside symbols_ gives the crosshair its own looks,
  // while styles_ is handed to the render call and supplies the override colour. Both are made
  // after the block count was taken, so tests of this fixture do not compare the heap.
  void SetUp() override {
    SymbolElementTest::SetUp();
    ErrorSlot err;
    symbols_ = eant_SymbolLibraryCreateDefault(&err);
    ASSERT_NE(nullptr, symbols_) << Chain(err.get());
    symbols_->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
    styles_ = eant_StyleLibraryCreateDefault(nullptr, &err);
    // Fills the library up to four colours, so that number 3, which the override test uses, exists
    // and has red 250.
    while (edlm_CountList(styles_->colors, nullptr) < 4)
      eant_ColorAddToLibrary(eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, 250, 10, 20,
                                                 EANT_KEY_END),
                             styles_, 0, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    conversion_->fakeDrawing = canvas_.drawing;
  }
  void TearDown() override {
    // Libraries go before the base TearDown, in the reverse order of SetUp.
    eant_StyleLibraryFree(&styles_);
    eant_SymbolLibraryFree(&symbols_);
    SymbolElementTest::TearDown();
  }
  // The colours drawn, counted by red value.
  std::vector<int32_t> Drawn(Eant_Element *element, Eerr_ErrorReport **err) {
    // Wiped to opacity 0 first, so that what an earlier call painted cannot be taken for part of
    // this drawing.
    for (Eevg_Color &c : canvas_.pixels) c = Eevg_Color{0, 0, 0, 0, 0};
    eant_SymbolElementRender(toolkit_, styles_, symbols_, nullptr, canvas_.drawing, element, nullptr, conversion_,
                             err);
    // Holds each red value once, in the order in which the pixels first show it, and no counts.
    // Two results are equal only if that order agrees too, which it does for the same figure drawn
    // again.
    std::vector<int32_t> reds;
    for (const Eevg_Color &c : canvas_.pixels)
      if (c.opacity != 0 && std::find(reds.begin(), reds.end(), c.red) == reds.end()) reds.push_back(c.red);
    return reds;
  }

  // One map unit is one pixel under the conversion of the fixture, so map positions from 0 to 40
  // fall on the canvas.
  Canvas canvas_{40, 40};
  Eant_SymbolLibrary *symbols_ = nullptr;
  Eant_StyleLibrary *styles_ = nullptr;
};

// Draws the same element with the override off, on, off, then through a failing render and once
// more with it off. Each drawing without override must match the first, so any colour left behind
// in the drawing would show.
TEST_F(SymbolDrawingTest, TheOverrideColourHoldsForTheSymbolOnlyAlsoAfterAFailure) {
  ErrorSlot err;
  Eant_Element *element =
      eant_SymbolElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters",
                                  EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_SYMBOLCENTER, 20.0,
                                  20.0, EANT_ELEMKEY_SYMBOLSCALE, 30.0, EANT_ELEMKEY_SYMBOLDATA, 0, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, element) << Chain(err.get());
  const std::vector<int32_t> own = Drawn(element, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  ASSERT_FALSE(own.empty());
  // The override's red must not occur in the symbol's own colours, or the two cases could not be
  // told apart.
  ASSERT_EQ(own.end(), std::find(own.begin(), own.end(), 250));

  eant_SymbolElementSetOverrideColor(element, EMSC_TRUE, 3, &err);
  // The list has to hold 250 and nothing else: a single line still drawn in its own style would
  // add a second value.
  EXPECT_EQ(std::vector<int32_t>{250}, Drawn(element, &err));
  ASSERT_FALSE(err) << Chain(err.get());
  // The number stays at 3 while the flag goes off, so this also shows that the flag alone decides.
  eant_SymbolElementSetOverrideColor(element, EMSC_FALSE, 3, &err);
  EXPECT_EQ(own, Drawn(element, &err)); // the override went with the symbol

  // A render that fails once the override is set puts the drawing back as well.
  eant_SymbolElementSetOverrideColor(element, EMSC_TRUE, 3, &err);
  // Kept so that the library can be put back as SetUp made it; the last drawing and TearDown need
  // it whole.
  Eant_StyleLibrary *symbolStyles = symbols_->styleLibrary;
  symbols_->styleLibrary = eant_StyleLibraryCreate(&err); // no line styles for the crosshair
  // The colours are of no interest here, only the report this call leaves in err.
  Drawn(element, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_SymbolElementRender", 11)) << Chain(err.get());
  eant_StyleLibraryFree(&symbols_->styleLibrary);
  symbols_->styleLibrary = symbolStyles;
  eant_SymbolElementSetOverrideColor(element, EMSC_FALSE, 3, &err);
  // Had the failing call returned without undoing the override, red 250 would turn up in this
  // drawing.
  EXPECT_EQ(own, Drawn(element, &err));
  eant_SymbolElementFree(&element);
}

// A symbol whose definition holds an element list (the crosshair of the default library) moves as
// a whole: drawn again, it is the same figure at the new place, and its box went along.
TEST_F(SymbolDrawingTest, AMovedSymbolDrawsItsDefinitionsElementsAtTheNewPlace) {
  ErrorSlot err;
  const Eant_SymbolData *definition = eant_SymbolDataLookupInLibrary(symbols_, 0, &err);
  ASSERT_NE(nullptr, definition) << Chain(err.get());
  // Makes sure that the test covers a definition drawn from elements and not one without any.
  ASSERT_NE(nullptr, definition->elementList);
  Eant_Element *element =
      eant_SymbolElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters",
                                  EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_SYMBOLCENTER, 12.0,
                                  14.0, EANT_ELEMKEY_SYMBOLSCALE, 12.0, EANT_ELEMKEY_SYMBOLDATA, 0, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, element) << Chain(err.get());
  // Gives a map of the painted pixels, indexed by row and then column. Colours are dropped, as
  // only the shape is compared.
  const auto painted = [&] {
    Drawn(element, &err);
    EXPECT_FALSE(err) << Chain(err.get());
    std::vector<std::vector<bool>> at(40, std::vector<bool>(40));
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) at[size_t(y)][size_t(x)] = canvas_.At(x, y).opacity != 0;
    return at;
  };
  // Flattens the box to x0, y0, x1, y1 and so on, so that even indexes are x and odd ones y; the
  // comparison at the end relies on it.
  const auto corners = [&] {
    std::vector<double> xy;
    for (int32_t i = 0; i < 4; ++i) xy.insert(xy.end(), {taviron::eant::At(element->bBox, 0, i), taviron::eant::At(element->bBox, 1, i)});
    return xy;
  };
  // Centre (12, 14) and scale 12 put the figure within 6 to 18 in x and 8 to 20 in y. Moved by (9,
  // 5) it covers 15 to 27 and 13 to 25, which is still on the canvas, so nothing is cut off.
  const auto before = painted();
  const std::vector<double> box = corners();
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 9, 5, &err);
  eant_ElementUpdateByPoly(nullptr, conversion_, element, shift, &err);
  efga_PolynomialDelete(shift, nullptr);
  ASSERT_FALSE(err) << Chain(err.get());
  const Where where = MapPlacement(element);
  EXPECT_NEAR(21, where.x, 1e-9);
  EXPECT_NEAR(19, where.y, 1e-9);
  const auto after = painted();
  int32_t count = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      if (!before[size_t(y)][size_t(x)]) continue;
      ++count;
      // Must be asserted before the lookup below, which would otherwise index past the 40 rows or
      // columns.
      ASSERT_LT(x + 9, 40);
      ASSERT_LT(y + 5, 40);
      EXPECT_TRUE(after[size_t(y + 5)][size_t(x + 9)]) << x << ", " << y;
    }
  // Without this an empty drawing would pass, as the loop would have nothing to compare.
  EXPECT_GT(count, 10);
  int32_t afterCount = 0;
  for (const auto &row : after) afterCount += static_cast<int32_t>(std::count(row.begin(), row.end(), true));
  // The loop showed that the old pixels all have their partner at the new place. An equal count
  // then rules out extra ones, so the two figures are the same.
  EXPECT_EQ(count, afterCount);
  const std::vector<double> moved = corners();
  // Odd indexes are y and move by 5, even ones are x and move by 9.
  for (size_t i = 0; i < box.size(); ++i) EXPECT_NEAR(box[i] + (i % 2 ? 5 : 9), moved[i], 1e-9) << i;
  eant_SymbolElementFree(&element);
}

TEST_F(SymbolDrawingTest, ADefinitionPlacingItselfIsRefusedInsteadOfFollowedForEver) {
  ErrorSlot err;
  // Definition 0 of the library becomes a symbol element placing definition 0.
  Eant_Element *inner = eant_SymbolElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS,
                                                    EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP,
                                                    "meters", EANT_ELEMKEY_SYMBOLSCALE, 1.0, EANT_ELEMKEY_SYMBOLDATA,
                                                    0, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, inner) << Chain(err.get());
  // The list stores pointers, and edlm_GetAddr gives the address of the entry, so one more step
  // leads to the definition itself.
  auto *definition = static_cast<Eant_SymbolData *>(*static_cast<void **>(edlm_GetAddr(symbols_->symbolDataList, 0, nullptr)));
  // The crosshair's elements are released before the pointer is overwritten, or they would be
  // lost.
  eant_ElementListFree(&definition->elementList);
  // The definition holds inner from now on, so the test frees only outer.
  definition->elementList = inner;
  Eant_Element *outer = eant_SymbolElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS,
                                                    EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP,
                                                    "meters", EANT_ELEMKEY_SYMBOLSCALE, 10.0, EANT_ELEMKEY_SYMBOLDATA,
                                                    0, EANT_ELEMKEY_SYMBOLCENTER, 20.0, 20.0, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, outer) << Chain(err.get());
  Drawn(outer, &err);
  ASSERT_TRUE(err);
  bool loops = false;
  // Reports form a chain, with further ones possible from the callers on the way out, so the
  // message is looked for along all of it and not just at its head.
  for (const Eerr_ErrorReport *r = err.get(); r; r = r->next)
    loops = loops || (r->message && std::string(r->message) == "Base symbol chain loops");
  EXPECT_TRUE(loops) << Chain(err.get());
  eant_SymbolElementFree(&outer);
}

// A pattern fill draws its symbol into a tile with the libraries' styles: a symbol whose polygon is
// filled with a pattern of that very symbol is refused with a report once its tiles nest too deep,
// instead of making tiles within tiles until the stack runs out.
TEST_F(SymbolDrawingTest, AFillWhosePatternSymbolIsDrawnWithThatFillIsRefused) {
  ErrorSlot err;
  // The pattern is added to the styles of the symbol library itself, since the polygon inside the
  // definition finds its fill there by number.
  Eant_StyleLibrary *styles = symbols_->styleLibrary;
  Eant_Style *symbol = eant_StyleSetValues(nullptr, nullptr, nullptr, 0, &err);
  Eant_FillStyle *fill = eant_FillStyleSetValues(toolkit_, styles, nullptr, &err, EANT_KEY_PATTERN, 1, 0, 0, 1, EEVG_MAP,
                                                 nullptr, EEVG_MAP, nullptr, 4.0, 1.0, 1.0, symbol, 0, -1, EANT_KEY_END);
  eant_StyleFree(&symbol); // the fill keeps a copy
  ASSERT_NE(nullptr, fill) << Chain(err.get());
  const int32_t patterned = eant_FillStyleAddToLibrary(fill, styles, 0, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  Efga_CoordinateBlock *square = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &err);
  ASSERT_NE(nullptr, square) << Chain(err.get());
  const double corners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
  // Scales the unit square by 30 and moves it to the middle of the canvas: -0.5 * 30 + 20 = 5 and
  // 0.5 * 30 + 20 = 35.
  for (int32_t i = 0; i < 4; ++i) {
    taviron::lower::At<double>(*square->parts[0], 0, i) = corners[i][0] * 30 + 20;
    taviron::lower::At<double>(*square->parts[0], 1, i) = corners[i][1] * 30 + 20;
  }
  // Called twice, as the definition and the drawing each need a polygon of their own. The
  // coordinates stay with the test, which deletes square once at the end.
  const auto polygon = [&] {
    return eant_PolygonElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters",
                                        EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE,
                                        patterned, EANT_ELEMKEY_POLYGONCOORDS, EANT_LOCAL, square, EANT_ELEMKEY_END);
  };
  // Definition 0 becomes the square filled with the pattern of definition 0.
  auto *definition = static_cast<Eant_SymbolData *>(*static_cast<void **>(edlm_GetAddr(symbols_->symbolDataList, 0, nullptr)));
  eant_ElementListFree(&definition->elementList);
  // Assigned and checked in one step; the definition owns this polygon from then on.
  ASSERT_NE(nullptr, definition->elementList = polygon()) << Chain(err.get());
  Eant_Element *drawn = polygon();
  ASSERT_NE(nullptr, drawn) << Chain(err.get());
  // Gets styles and not styles_, because patterned is a number in that library. Filling the
  // polygon asks for a tile of definition 0, whose polygon has the same fill and asks for another
  // tile, and so on.
  eant_PolygonElementRender(toolkit_, styles, symbols_, nullptr, canvas_.drawing, drawn, nullptr, conversion_, &err);
  ASSERT_TRUE(err);
  bool nested = false;
  // Identified by reporter and code, so that some other failure on the way does not pass for the
  // limit on nested tiles.
  for (const Eerr_ErrorReport *r = err.get(); r; r = r->next)
    nested = nested || (r->reporter && std::string(r->reporter) == "eant_RenderPixRectStackCreate" && r->code == 15);
  EXPECT_TRUE(nested) << Chain(err.get());
  eant_ElementFreeElement(&drawn);
  efga_CoordBlockDelete(square, nullptr);
}

// A copy between libraries takes along the definitions that the definition's symbol elements
// place: one that places itself, directly or through another, is refused with a report instead of
// being copied within its own copy until the stack runs out.
TEST_F(SymbolDrawingTest, ACopyOfADefinitionPlacingItselfIsRefusedInsteadOfFollowedForEver) {
  ErrorSlot err;
  // The default library comes with definition 0, so the added one must get number 1, which the
  // second case places.
  ASSERT_EQ(1, eant_SymbolDataCreateDefault(symbols_, &err)) << Chain(err.get());
  const auto definition = [&](int32_t number) {
    return static_cast<Eant_SymbolData *>(*static_cast<void **>(edlm_GetAddr(symbols_->symbolDataList, number, nullptr)));
  };
  // Definition `at` becomes a symbol element placing definition `places`.
  const auto place = [&](int32_t at, int32_t places) {
    // An ASSERT inside this lambda leaves only the lambda, not the test. On failure the definition
    // keeps its old elements.
    Eant_Element *inner = eant_SymbolElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS,
                                                      EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP,
                                                      "meters", EANT_ELEMKEY_SYMBOLSCALE, 1.0,
                                                      EANT_ELEMKEY_SYMBOLDATA, places, EANT_ELEMKEY_END);
    ASSERT_NE(nullptr, inner) << Chain(err.get());
    eant_ElementListFree(&definition(at)->elementList);
    definition(at)->elementList = inner;
  };
  // Each pair reads as definition, then the one it places: {0, 0} is the direct loop, while {0, 1}
  // and {1, 0} together form a loop over two definitions.
  const struct {
    const char *loop;
    std::vector<std::pair<int32_t, int32_t>> placed;
  } cases[] = {{"itself", {{0, 0}}}, {"through another", {{0, 1}, {1, 0}}}};
  // The cases share symbols_, and the second replaces what the first put into definition 0. The
  // target library is made anew for each, so nothing of a refused copy reaches the next case.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.loop);
    for (const auto &[at, places] : c.placed) place(at, places);
    Eant_SymbolLibrary *other = eant_SymbolLibraryCreateDefault(&err);
    ASSERT_NE(nullptr, other) << Chain(err.get());
    // A successful copy would give the number in the target library; -1 cannot be one.
    EXPECT_EQ(-1, eant_SymbolDataCopyBetweenLibraries(0, symbols_, other, 1, &err));
    bool loops = false;
    for (const Eerr_ErrorReport *r = err.get(); r; r = r->next)
      loops = loops || (r->message && std::string(r->message) == "Base symbol chain loops");
    EXPECT_TRUE(loops) << Chain(err.get());
    eant_SymbolLibraryFree(&other);
  }
}

} // namespace

namespace {

// Compares red, green, blue and opacity and leaves out the remaining field of Eevg_Color. Lists of
// different length are unequal, since std::equal is given both ends.
bool SameColours(const std::vector<Eevg_Color> &a, const std::vector<Eevg_Color> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Eevg_Color &x, const Eevg_Color &y) {
    return x.red == y.red && x.green == y.green && x.blue == y.blue && x.opacity == y.opacity;
  });
}

// Covers the whole way of a layer: elements and current styles are set up and drawn, the layer is
// closed, opened again and drawn once more. One symbol uses the layer's own definition 0, the
// other a definition from a separate library file.
TEST_F(SymbolDrawingTest, ALayerOfSymbolsWithItsCurrentStylesIsReadBackAsItWasWritten) {
  ErrorSlot err;
  // The style names marks.slb without a directory, so the search path must lead to the test's
  // directory. It has to hold until the end of the test, as the file is needed again after the
  // layer is reopened.
  taviron::testing::ScopedEnv path("NORIX_SYMBOL_PATH", Dir().c_str());
  {
    Eant_SymbolLibrary *marks = eant_SymbolLibraryCreateDefault(&err);
    marks->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, &err);
    Eant_SymbolLibraryLayer *file = eant_SymbolLibraryLayerNew(toolkit_, Path("marks.slb").c_str(), marks, &err);
    ASSERT_NE(nullptr, file) << Chain(err.get());
    // Written and closed before the layer refers to it, so the definition is found on disk.
    eant_SymbolLibraryLayerWrite(file, &err);
    eant_SymbolLibraryLayerClose(file, &err);
    ASSERT_FALSE(err) << Chain(err.get());
  }
  const std::string name = Path("symbols.ovr");
  Eant_Layer *layer = eant_LayerNew(toolkit_, nullptr, name.c_str(), nullptr, nullptr, &err);
  ASSERT_NE(nullptr, layer) << Chain(err.get());
  Eant_AnnotationInfo *info = layer->antInfo;
  // Lives on the stack, so only its contents are freed later and not the style itself.
  Eant_Style marked{};
  eant_StyleSetValues(&marked, "marks.slb", nullptr, 0, &err);
  // The type of symbol is left open because it depends on key: a number for
  // EANT_ELEMKEY_SYMBOLDATA, a pointer to a style for EANT_ELEMKEY_SYMBOLDATABYSTYLE. The variadic
  // call would not convert a wrong one.
  const auto place = [&](double x, double y, int32_t key, auto symbol, int32_t overrideFlag) {
    return eant_SymbolElementSetValues(info, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters",
                                       EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_SYMBOLCENTER, x,
                                       y, EANT_ELEMKEY_SYMBOLSCALE, 12.0, key, symbol, EANT_ELEMKEY_OVERRIDECOLOR,
                                       overrideFlag, 0, EANT_ELEMKEY_END);
  };
  Eant_Element *own = place(10, 10, EANT_ELEMKEY_SYMBOLDATA, 0, EMSC_TRUE);
  Eant_Element *fromFile = place(28, 26, EANT_ELEMKEY_SYMBOLDATABYSTYLE, &marked, EMSC_FALSE);
  ASSERT_TRUE(own && fromFile) << Chain(err.get());
  eant_StyleFreeContents(&marked);
  // The order matters: after reading, read[0] is taken for own and read[1] for fromFile. The layer
  // owns both elements from here on.
  info->elements = Linked({own, fromFile});
  eant_SetSelectedStylesFromSymbolData(info, static_cast<Eant_Symbol *>(fromFile->info)->symbolData, &err);
  eant_SetSelectedSymbolScaleAndScaleUnits(info, 7, EEVG_MAP, "meters", &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The layer keeps the styles it starts with next time: those chosen now.
  info->defaultStyles = eant_SelectedStylesCopy(info->selectedStyles, info->defaultStyles, &err);
  // The elements were hung in directly, so the change is marked by hand. The test calls no write
  // of its own: closing the layer is what saves it.
  info->modified = 1;
  eant_AnnotationRender(info, nullptr, conversion_, canvas_.drawing, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // A copy, as the canvas is wiped and drawn on again later.
  const std::vector<Eevg_Color> before = canvas_.pixels;
  // Ends the life of info, own and fromFile as well; everything below works on what is read from
  // the file.
  eant_LayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err.get());

  layer = eant_LayerOpen(toolkit_, nullptr, name.c_str(), "r", &err);
  ASSERT_NE(nullptr, layer) << Chain(err.get());
  info = layer->antInfo;
  // These pointers lead into the layer's elements and are valid only until it is closed.
  std::vector<const Eant_Symbol *> read;
  for (const Eant_Element *e = info->elements; e; e = e->next) {
    // Checked before the cast, since info is untyped and would be misread for another kind of
    // element.
    ASSERT_EQ(EANT_SYMBOL, e->elmType);
    read.push_back(static_cast<const Eant_Symbol *>(e->info));
  }
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ((std::vector<double>{10, 10, 28, 26}),
            (std::vector<double>{read[0]->center->x, read[0]->center->y, read[1]->center->x, read[1]->center->y}));
  EXPECT_EQ(0, read[0]->symbolData);
  EXPECT_EQ(EMSC_TRUE, read[0]->colorOverrideFlag);
  EXPECT_EQ(EMSC_FALSE, read[1]->colorOverrideFlag);
  // The number stored in the element leads to an entry in the layer's own library. That entry is
  // an alias, whose baseSymbol is the definition in the file.
  const Eant_SymbolData *alias = eant_SymbolDataLookupInList(info->symbolLib->symbolDataList, read[1]->symbolData,
                                                             nullptr);
  ASSERT_NE(nullptr, alias);
  ASSERT_NE(nullptr, alias->baseSymbol);
  EXPECT_STREQ("marks.slb", alias->baseSymbol->fileNodeName.data);
  // The alias was made current as the definition of the library file.
  EXPECT_STREQ("marks.slb", info->selectedStyles->selectedSymbolData->fileNodeName.data);
  EXPECT_EQ(7, info->selectedStyles->selectedSymbolScale);
  // Wiped, since pixels left from the first drawing would let the comparison pass even if nothing
  // were drawn.
  for (Eevg_Color &c : canvas_.pixels) c = Eevg_Color{0, 0, 0, 0, 0};
  eant_AnnotationRender(info, nullptr, conversion_, canvas_.drawing, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_TRUE(SameColours(before, canvas_.pixels));
  // Two blank canvases would be equal too, so the first drawing must have painted something.
  EXPECT_GT(std::count_if(before.begin(), before.end(), [](const Eevg_Color &c) { return c.opacity != 0; }), 20);
  eant_LayerClose(layer, &err);
}

} // namespace
