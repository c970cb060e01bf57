// Symbols drawn by styles: the pattern tile of a symbol pattern, the renderer fill patterns and
// fill styles made for a drawing, and the renderer's line symbol. The symbol element is a test type
// that draws its symbol as a filled square (blue, or in its override colour).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::SweepAllocationFailures;

// ---- A symbol type: a filled square of side `scale` about the centre, turned by the orientation

struct Drawn {
  // As recorded by Render: centre, angle in radians and side as the element's record holds them,
  // before the transform is applied.
  double x, y, orientation, scale;
  // Number and override values copied from the record, so a test can check that a style reference
  // or pattern fill reached the element unchanged.
  int32_t number, overrideFlag, overrideColor;
  bool transformed;
  double tx, ty; // the centre through the drawing transform
};
// Shared log of drawn symbols, in drawing order. The callbacks are static functions that get no
// test object, so they write here; SetUp empties it, and a test that counts one step clears it
// again first.
std::vector<Drawn> drawn;
// Counts the elements that went through SquareSymbol::Free; calls with nothing to free leave it
// alone.
int squareFrees = 0;

// Holds no state of its own. Free, CalculateBbox and Render are reached through the function
// table, and the bounding box and the drawn polygon share Corners, so the two agree.
struct SquareSymbol {
  static const Eant_Symbol &Record(const Eant_Element *element) {
    return *static_cast<const Eant_Symbol *>(element->info);
  }
  static void Free(Eant_Element **element) {
    // Returns before the count, so squareFrees tells how many elements really existed.
    if (!element || !*element) return;
    ++squareFrees;
    // The centre hangs off the record and the record off the element, so they are released from
    // the inside out.
    if (auto *record = static_cast<Eant_Symbol *>((*element)->info)) {
      eevg_CoordFree(&record->center);
      emsc_HeapFree(record);
    }
    eant_ElementFree(element);
  }
  // Returns a new block of four points, or null with the reason in err. The caller owns the block:
  // Render hands it to its coordinate block, CalculateBbox returns it.
  static Egda_BaseData *Corners(const Eant_Element *element, _exfr_XForm *transform, Eerr_ErrorReport **err) {
    const Eant_Symbol &r = Record(element);
    Egda_BaseData *corners = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
    if (!corners) return nullptr;
    // Each corner is the offset (u, v) turned by the orientation and added to the centre. With
    // scale 10, orientation 0 and centre (7.5, 5), h is 5 and the corners are (2.5, 0), (2.5, 10),
    // (12.5, 10) and (12.5, 0).
    const double h = r.scale / 2, c = std::cos(r.orientation), s = std::sin(r.orientation);
    const double us[4] = {-h, -h, h, h}, vs[4] = {-h, h, h, -h};
    // The points lie one after the other as x, y pairs, so point i starts at double 2 * i.
    auto *xy = reinterpret_cast<double *>(corners->origin);
    for (int i = 0; i < 4; ++i) {
      xy[2 * i] = r.center->x + us[i] * c - vs[i] * s;
      xy[2 * i + 1] = r.center->y + us[i] * s + vs[i] * c;
    }
    // Transforms in place, the block being both source and target. The delete on failure gets no
    // error slot, so the transform's report stays in err.
    if (transform && !exfr_Transform(transform, corners, corners, err)) {
      egda_BaseDataDelete(corners, nullptr);
      return nullptr;
    }
    return corners;
  }
  // The four transformed corners serve as the bounding box; for a turned square they are a turned
  // rectangle, not one along the axes.
  static Egda_BaseData *CalculateBbox(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *,
                                      Eerr_ErrorReport **err) {
    return Corners(element, transform, err);
  }
  // Logs the symbol in drawn, then paints it as a filled polygon. It returns nothing, so a caller
  // learns of a failure through err alone, which therefore must not be null.
  static void Render(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                     Eant_Criteria *, Eevg_Drawing *drawing, Eant_Element *element, _exfr_XForm *transform,
                     Eant_CoordSysConversion *, Eerr_ErrorReport **err) {
    const Eant_Symbol &r = Record(element);
    // The last two values start as the plain centre, so without a transform tx and ty equal x and
    // y.
    Drawn d{r.center->x, r.center->y, r.orientation, r.scale, r.symbolData, r.colorOverrideFlag,
            r.overrideColor, transform != nullptr, r.center->x, r.center->y};
    // Keeps a report that a failing call has already left in err and makes one only where there is
    // none. It returns void, so the early exits can write return failed(...).
    const auto failed = [err](const char *what) {
      if (!*err) *err = eerr_CreateErrorReport("SquareSymbol::Render", 1, 2, nullptr, what);
    };
    // Only the centre is carried here, for the log. The corners are transformed separately in
    // Corners, from the untransformed record.
    if (transform) {
      Egda_BaseData *centre = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
      if (!centre) return failed("no centre");
      auto *xy = reinterpret_cast<double *>(centre->origin);
      xy[0] = d.x;
      xy[1] = d.y;
      const bool carried = exfr_Transform(transform, centre, centre, err) != nullptr;
      // xy points into the centre block, so both values have to be read before the block is
      // deleted.
      d.tx = xy[0];
      d.ty = xy[1];
      egda_BaseDataDelete(centre, nullptr);
      if (!carried) return failed("not transformed");
    }
    // Logged before the painting, so a symbol whose colour cannot be found still counts as drawn;
    // one whose centre cannot be transformed does not.
    drawn.push_back(d);
    Eevg_FillStyle *fill = eevg_FillStyleCreate(err);
    if (!fill) return failed("no fill style");
    fill->fill = 1;
    Efga_CoordinateBlock *square = nullptr;
    // A failed creation leaves the pattern null and skips the colour; the condition below then
    // takes the failure branch.
    if ((fill->pattern = eevg_FillPatternCreate(err))) {
      if (r.colorOverrideFlag == 1) {
        // The colour found becomes part of the pattern and is released with the fill style. An
        // unknown number, such as 42 in the failure test, gives null and ends in the failure
        // branch.
        fill->pattern->color = eant_GetColor(toolkit, styles, r.overrideColor, err);
      } else if ((fill->pattern->color = eevg_ColorCreate(err))) {
        *fill->pattern->color = {0, 0, 0, 255, 255};
      }
    }
    // Each step runs only if the ones before it succeeded, so the first failure stops the chain
    // and leads to a report. Storing the corners in the block gives them to it, and they are
    // deleted with it.
    if (fill->pattern && fill->pattern->color && (square = efga_CoordBlockPtrCreate(1, err)) &&
        (square->parts[0] = Corners(element, transform, err)))
      eevg_DrawPolygon(drawing, fill, square, err);
    else
      failed("no square");
    // Success and failure both come through here. After an early stop square is still null; no
    // error slot is passed, so the report made above is kept.
    efga_CoordBlockDelete(square, nullptr);
    eevg_FillStyleFree(&fill);
  }
  // Built on the first call and kept for the rest of the process, so the pointer that the fixture
  // registers stays valid. Entries not set here are null.
  static const Eant_ElementFunctions &Table() {
    static const Eant_ElementFunctions table = [] {
      Eant_ElementFunctions t{};
      t.renderElement = &Render;
      t.free = &Free;
      t.calculateBbox = &CalculateBbox;
      return t;
    }();
    return table;
  }
};

// One pixel of a tile: red, green, blue, coverage.
std::vector<int> TilePixel(const Egda_BaseDataStack *tile, int32_t column, int32_t row) {
  // Takes one byte from each of the four planes, in the order in which the colour constants below
  // are written.
  std::vector<int> out;
  for (int32_t b = 0; b < 4; ++b) {
    const Egda_BaseData *plane = tile->layers[b];
    // The pitch is the distance from one row to the next and may exceed the column count. Pixel
    // (7, 5) is at 5 * pitch + 7; the cast widens the row before the product is formed.
    out.push_back(plane->origin[static_cast<std::ptrdiff_t>(row) * plane->pitch + column]);
  }
  return out;
}

// In the order of TilePixel. kClear has zero coverage too, which tells an unpainted pixel from a
// black one.
const std::vector<int> kBlue{0, 0, 255, 255}, kRed{255, 0, 0, 255}, kClear{0, 0, 0, 0};

// The newest report is a warning of the reporter with the code.
::testing::AssertionResult Warned(const ErrorSlot &err, const char *reporter, int32_t code) {
  const Eerr_ErrorReport *report = err.get();
  // The reporter is tested for null before a std::string is made from it, since building one from
  // a null pointer is undefined. Severity counts as well: an error with the same code does not
  // pass.
  if (report && report->severity == EERR_WARNING && report->code == code && report->reporter &&
      std::string(report->reporter) == reporter)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Chain(err);
}

// Gives each test a style library with two colours, a reference to symbol number 3 and a
// coordinate conversion, and keeps the square type registered for the test's duration.
class SymbolRenderTest : public PackageTest {
protected:
  // The base class is set up first and torn down last, so the objects made here live entirely
  // within its lifetime.
  void SetUp() override {
    PackageTest::SetUp();
    drawn.clear();
    squareFrees = 0;
    ErrorSlot err;
    library_ = eant_StyleLibraryCreate(&err);
    red_ = AddColor("red", 255, 0, 0, 1.0);
    // In the renderer's 0 to 255 range an opacity of 0.5 is 127, the value that HalfOpacity
    // returns while opacity is honoured.
    half_ = AddColor("half", 200, 100, 50, 0.5);
    // The 3 is the symbol's number; the tests find it again as Drawn::number.
    symbol_ = eant_StyleSetValues(nullptr, nullptr, "square", 3, &err);
    // Through this conversion 6 points become 3 map units, which the last test relies on.
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 0.5, 0.5, 0, 0, "points", "meters", &err);
    ASSERT_TRUE(library_ && symbol_ && conversion_) << Chain(err);
    // Taken last, so the fixture's own objects belong to the baseline. Tests that create a Canvas
    // take it again afterwards.
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    eant_CoordSysConversionFree(&conversion_);
    eant_StyleFree(&symbol_);
    eant_StyleLibraryFree(&library_);
    PackageTest::TearDown();
  }
  // Adds a colour to library_, which must exist already, and returns its number there. Fill
  // patterns, line styles and override colours refer to it by that number.
  int32_t AddColor(const char *name, int32_t r, int32_t g, int32_t b, double opacity) {
    ErrorSlot err;
    // The values after the report slot are variadic and read by key, so their types must match
    // exactly: opacity has to be passed as a double, and EANT_KEY_END has to close the list.
    Eant_Color *color = eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, name, EANT_KEY_RGB,
                                            r, g, b, EANT_KEY_OPACITY, opacity, EANT_KEY_END);
    return eant_ColorAddToLibrary(color, library_, 0, &err);
  }
  // A pattern fill of the square symbol in map units.
  Eant_PatternFill *Pattern(double scale, double xsep, double ysep, int32_t overrideFlag = 0,
                            int32_t overrideColor = -1) {
    ErrorSlot err;
    Eant_PatternFill *fill = eant_PatternFillCreate(&err);
    fill->scaleUnits = eant_CoordDefinitionSetValues(nullptr, EEVG_MAP, nullptr, &err);
    fill->positionUnits = eant_CoordDefinitionSetValues(nullptr, EEVG_MAP, nullptr, &err);
    // The cell is scale + xsep wide and scale + ysep high: 10, 5 and 0 make a cell of 15 by 10 map
    // units, which the tests see as 15 by 10 pixels.
    fill->scale = scale;
    fill->xsep = xsep;
    fill->ysep = ysep;
    // A copy, because the fill and its symbol are released together by the test while symbol_
    // stays with the fixture until TearDown.
    fill->symbol = eant_StyleCopy(symbol_, nullptr, &err);
    // Both values are passed on to the symbol element. The number is not checked here, so a test
    // can ask for a colour that does not exist.
    fill->colorOverrideFlag = overrideFlag;
    fill->overrideColor = overrideColor;
    EXPECT_FALSE(err) << Chain(err);
    return fill;
  }
  // The tile of fill drawn for canvas's drawing with the fixture's styles (and no symbol library).
  Egda_BaseDataStack *Tile(const Canvas &canvas, const Eant_PatternFill *fill, Eerr_ErrorReport **err,
                           const Eevg_Color *color = nullptr, int32_t solidFill = 0) {
    // The caller owns the tile. A tile may come back together with a warning in err, so a result
    // that is not null does not mean an empty slot.
    return eant_RenderPixRectStackCreate(color, toolkit_, canvas.drawing, conversion_, library_, nullptr, fill,
                                         solidFill, err);
  }
  // The opacity of the half-opaque colour as the renderer gets it now.
  int32_t HalfOpacity() {
    // Making a tile switches opacity off for a time. Tests call this afterwards: 127 shows that
    // the switch is back, 255 would show that it was left on.
    Eevg_Color *color = eant_GetColor(toolkit_, library_, half_, nullptr);
    // The -1 for a missing colour lies outside the opacity range, so it cannot pass for a real
    // value.
    const int32_t opacity = color ? color->opacity : -1;
    eevg_ColorFree(&color);
    return opacity;
  }

  // Registers the square's functions for symbol elements as long as the fixture object lives.
  TestElementType symbolType_{EANT_SYMBOL, nullptr, &SquareSymbol::Table()};
  Eant_StyleLibrary *library_ = nullptr;
  Eant_Style *symbol_ = nullptr;
  Eant_CoordSysConversion *conversion_ = nullptr;
  int32_t red_ = -1, half_ = -1;
};

// ---- Fill patterns and pattern fills as records ---------------------------------------------------

TEST(FillPatternTest, SettersTakeTheSymbolCompareAndPrint) {
  ErrorSlot err;
  // With a null record the setter makes a new one; given a record, as further down, it changes and
  // returns that one.
  Eant_FillPattern *solid = eant_FillPatternSetValues(nullptr, 4, &err);
  ASSERT_NE(nullptr, solid) << Chain(err);
  // Comparing the fields as one vector shows all three in a single failure message.
  EXPECT_EQ((std::vector<int32_t>{1, 4, 0}), (std::vector<int32_t>{solid->solidFill, solid->color, solid->patternFill}));
  EXPECT_EQ(nullptr, solid->pattern);

  Eant_Style *symbol = eant_StyleSetValues(nullptr, nullptr, "tree", 2, &err);
  // The values run: solid fill, colour 4, pattern fill, scale units, position units, scale 10,
  // xsep 5, ysep 0, symbol, override flag, override colour 3. The printed text below shows them in
  // the same order.
  Eant_FillPattern *both = eant_FillPatternSetAllValues(nullptr, 1, 4, 1, EEVG_MAP, nullptr, EEVG_OUTPUT, "points",
                                                        10, 5, 0, symbol, 1, 3, &err);
  ASSERT_NE(nullptr, both) << Chain(err);
  ASSERT_NE(nullptr, both->pattern);
  EXPECT_EQ(symbol, both->pattern->symbol); // taken over
  EXPECT_EQ(EEVG_OUTPUT, both->pattern->positionUnits->coordSys);
  EXPECT_EQ(0, eant_FillPatternCompare(solid, both, &err));
  Eant_FillPattern *copy = eant_FillPatternCopy(both, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  // The copy is equal yet independent: changing its xsep from 5 to 6 makes the two differ, which a
  // shared pattern fill would not.
  EXPECT_EQ(1, eant_FillPatternCompare(both, copy, &err));
  copy->pattern->xsep = 6;
  EXPECT_EQ(0, eant_FillPatternCompare(both, copy, &err));
  EXPECT_EQ(0, eant_PatternFillCompare(both->pattern, copy->pattern, &err));
  // Two nulls count as equal, a null and a record as different, and neither case needs a record to
  // be read.
  EXPECT_EQ(1, eant_FillPatternCompare(nullptr, nullptr, &err));
  EXPECT_EQ(0, eant_FillPatternCompare(solid, nullptr, &err));
  EXPECT_EQ(1, eant_PatternFillCompare(nullptr, nullptr, &err));
  // Without the symbol pattern the pattern fill goes; the record is the one given.
  EXPECT_EQ(copy, eant_FillPatternSetAllValues(copy, 0, 2, 0, EEVG_MAP, nullptr, EEVG_MAP, nullptr, 0, 0, 0, nullptr,
                                               0, -1, &err));
  EXPECT_EQ(nullptr, copy->pattern);
  {
    taviron::testing::CapturedOutput out;
    eant_FillPatternPrint(both, &err);
    const std::string text = out.Out();
    // A find result of 0 means the text begins with this; the symbol's own lines follow and are
    // not compared word for word.
    EXPECT_EQ(0u, text.find("FillPattern:\n    solidFill - 1\n    color - 4\n    patternFill - 1\nPatternFill:\n"
                            "Coord Definition:\n   coordSys - 3\n   units - NULL\nCoord Definition:\n"
                            "   coordSys - 4\n   units - points\n    scale - 10.000000\n    xsep - 5.000000\n"
                            "    ysep - 0.000000\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("tree"));
    const std::string last = "    colorOverrideFlag - 1\n    overrideColor - 3\n";
    // The size is checked first because the subtraction is unsigned and would wrap round for a
    // shorter text.
    EXPECT_TRUE(text.size() > last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0)
        << text;
  }
  // Made before the allocation failure is armed, so that the failure falls inside the setter and
  // not here.
  Eant_Style *other = eant_StyleSetValues(nullptr, nullptr, "bush", 1, nullptr);
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, eant_PatternFillSetValues(nullptr, EEVG_MAP, nullptr, EEVG_MAP, nullptr, 1, 1, 1, other, 0, -1,
                                                 &err));
  }
  eant_StyleFree(&other); // not taken: the call failed
  EXPECT_TRUE(Reported(err, "eant_PatternFillSetValues", 1)) << Chain(err);
  eant_FillPatternFree(&copy);
  // Also releases symbol, which the setter took over; freeing it separately would free it twice.
  eant_FillPatternFree(&both);
  eant_FillPatternFree(&solid);
}

TEST(FillPatternTest, TheFillKeywordsSetThePatternAndAFillStylePrintsItsParts) {
  ErrorSlot err;
  Eant_Style *symbol = eant_StyleSetValues(nullptr, nullptr, "tree", 2, &err);
  // After the pattern key come the fill flag, solid fill, colour and pattern fill flag, then the
  // pattern fill's own values. These have to be given even when the flag is 0, since the list is
  // read by position.
  Eant_FillStyle *style = eant_FillStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_PATTERN, 1, 1, 4, 0,
                                                  EEVG_MAP, nullptr, EEVG_MAP, nullptr, 10.0, 5.0, 0.0, symbol, 0, -1,
                                                  EANT_KEY_END);
  ASSERT_NE(nullptr, style) << Chain(err);
  ASSERT_NE(nullptr, style->pattern);
  EXPECT_EQ(nullptr, style->pattern->pattern); // patternFill 0: no pattern fill
  // Passing the style back changes it in place, so the returned pointer is not needed. Solid fill
  // goes from 1 to 0 and the pattern fill is now made.
  eant_FillStyleSetValues(nullptr, nullptr, style, &err, EANT_KEY_PATTERN, 1, 0, 4, 1, EEVG_MAP, nullptr, EEVG_MAP,
                          nullptr, 10.0, 5.0, 0.0, symbol, 0, -1, EANT_KEY_END);
  ASSERT_NE(nullptr, style->pattern->pattern) << Chain(err);
  EXPECT_NE(symbol, style->pattern->pattern->symbol); // the list's reference stays the caller's
  // Released before the style is printed, so the printing works from the style's own copy.
  eant_StyleFree(&symbol);
  {
    taviron::testing::CapturedOutput out;
    eant_FillStylePrint(style, &err);
    const std::string text = out.Out();
    EXPECT_NE(std::string::npos, text.find("   fill - true\n   trace - false\nFillPattern:\n    solidFill - 0\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("   traceStyle - -1\n")) << text;
  }
  eant_FillStyleFree(&style);
}

// ---- The pattern tile --------------------------------------------------------------------------

TEST_F(SymbolRenderTest, ATileHoldsOneSymbolCentredInItsCellOverTheSolidColourOrNothing) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  // The first value is not a colour component; red, green, blue and opacity follow it.
  const Eevg_Color red{0, 255, 0, 0, 255};
  struct Case {
    const char *what;
    double scale, xsep, ysep;
    // May be null: a solid fill without a colour then leaves the background clear.
    const Eevg_Color *color;
    int32_t solidFill;
    int32_t columns, rows;
    // Expected pixels at (0, 0) and at the middle. In a tile of 15 by 10 the square covers x from
    // 2.5 to 12.5, so the corner shows background and pixel (7, 5) shows the symbol.
    std::vector<int> corner, centre;
  } cases[] = {
      {"transparent", 10, 5, 0, &red, 0, 15, 10, kClear, kBlue},
      {"on red", 10, 5, 0, &red, 1, 15, 10, kRed, kBlue},
      {"solid without a colour", 10, 5, 0, nullptr, 1, 15, 10, kClear, kBlue},
      {"below a pixel", 0.2, 0.1, 0.3, &red, 1, 1, 1, kRed, kRed},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // One tile must draw exactly one symbol, so the log starts empty for each case.
    drawn.clear();
    ErrorSlot err;
    Eant_PatternFill *fill = Pattern(c.scale, c.xsep, c.ysep);
    Egda_BaseDataStack *tile = Tile(canvas, fill, &err, c.color, c.solidFill);
    ASSERT_NE(nullptr, tile) << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    ASSERT_EQ(4, tile->count);
    // In the last case the cell measures 0.3 by 0.5 map units and is raised to one pixel. The
    // symbol is too small to colour it, so the red background remains.
    EXPECT_EQ(c.columns, tile->layers[0]->columns);
    EXPECT_EQ(c.rows, tile->layers[0]->rows);
    EXPECT_EQ(c.corner, TilePixel(tile, 0, 0));
    EXPECT_EQ(c.centre, TilePixel(tile, c.columns / 2, c.rows / 2));
    // One symbol, of the pattern's size, at the cell's centre, by the reference's number.
    ASSERT_EQ(1u, drawn.size());
    // For scale 10 with separations 5 and 0 the centre is (7.5, 5): the gap is shared equally
    // between both sides of the symbol.
    EXPECT_DOUBLE_EQ((c.scale + c.xsep) / 2, drawn[0].x);
    EXPECT_DOUBLE_EQ((c.scale + c.ysep) / 2, drawn[0].y);
    EXPECT_DOUBLE_EQ(c.scale, drawn[0].scale);
    EXPECT_EQ(0.0, drawn[0].orientation);
    EXPECT_EQ(3, drawn[0].number);
    egda_BaseDataStackDelete(tile, nullptr);
    eant_PatternFillFree(&fill);
  }
  // Four cases with one element each.
  EXPECT_EQ(4, squareFrees); // the throw-away layer's element went through its type
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(SymbolRenderTest, TheSymbolIsDrawnInItsOverrideColourAtFullOpacity) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  // half_ has opacity 0.5, so this pattern can show whether the override colour is drawn with its
  // own opacity or at full.
  Eant_PatternFill *fill = Pattern(10, 0, 0, 1, half_);
  Egda_BaseDataStack *tile = Tile(canvas, fill, &err);
  ASSERT_NE(nullptr, tile) << Chain(err);
  // The colour values are those of half_, but coverage is 255 and not 127, because opacity is
  // ignored while the tile is drawn.
  EXPECT_EQ((std::vector<int>{200, 100, 50, 255}), TilePixel(tile, 5, 5));
  ASSERT_EQ(1u, drawn.size());
  EXPECT_EQ(1, drawn[0].overrideFlag);
  EXPECT_EQ(half_, drawn[0].overrideColor);
  EXPECT_EQ(127, HalfOpacity()); // the switch is off again
  egda_BaseDataStackDelete(tile, nullptr);
  eant_PatternFillFree(&fill);
}

TEST_F(SymbolRenderTest, ATileLeavesTheRendererObjectsOfLoadedLibrariesAlone) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  // A loaded symbol library whose colour is held by a drawing in progress.
  Eant_SymbolLibrary *loaded = eant_SymbolLibraryCreate(&err);
  ASSERT_NE(nullptr, loaded) << Chain(err);
  // Put at the head of the cache with the existing list behind it, so that the tile is made while
  // a library counts as loaded.
  loaded->next = data_->symbolLibraryCache;
  data_->symbolLibraryCache = loaded;
  loaded->styleLibrary = eant_StyleLibraryCreate(&err);
  // Gives the library its colour number 0, which is looked up below.
  eant_ColorCreateDefault(loaded->styleLibrary, nullptr, &err);
  // This form returns the object kept in the style library, not a new one, so the test must not
  // free it.
  const Eevg_Color *held = eant_GetColorPtr(toolkit_, loaded->styleLibrary, 0, &err);
  ASSERT_NE(nullptr, held) << Chain(err);
  Eant_PatternFill *fill = Pattern(10, 0, 0);
  Egda_BaseDataStack *tile = Tile(canvas, fill, &err);
  ASSERT_NE(nullptr, tile) << Chain(err);
  // The same address as before: the tile neither dropped nor rebuilt the kept colour. The flag
  // below says that the library still holds such objects.
  EXPECT_EQ(held, eant_GetColorPtr(toolkit_, loaded->styleLibrary, 0, &err));
  EXPECT_EQ(1, loaded->styleLibrary->evaluated);
  egda_BaseDataStackDelete(tile, nullptr);
  eant_PatternFillFree(&fill);
}

TEST_F(SymbolRenderTest, ATileLargerThanTheDrawingIsCutToItsSizeWithAWarning) {
  Canvas canvas(20, 16);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  // A cell of 100000 by 100000 map units at a pixel per unit: ten thousand million pixels.
  Eant_PatternFill *fill = Pattern(100000, 0, 0);
  Egda_BaseDataStack *tile = Tile(canvas, fill, &err);
  ASSERT_NE(nullptr, tile) << Chain(err);
  // The cell would be 100000 pixels each way; each side is cut to the drawing's own, here 20 by
  // 16.
  EXPECT_EQ(20, tile->layers[0]->columns);
  EXPECT_EQ(16, tile->layers[0]->rows);
  // The cut is a warning, not a failure: the tile is returned along with the report.
  EXPECT_TRUE(Warned(err, "eant_RenderPixRectStackCreate", 14));
  // The symbol keeps its size: the cut shows the middle of the cell, all symbol.
  EXPECT_EQ(kBlue, TilePixel(tile, 0, 0));
  // The opposite corner is checked too; a symbol shrunk to fit or moved aside could leave one of
  // the two uncovered.
  EXPECT_EQ(kBlue, TilePixel(tile, 19, 15));
  egda_BaseDataStackDelete(tile, nullptr);

  // The fill pattern made for the drawing keeps the cut tile and passes the warning on.
  Eant_FillPattern pattern{0, -1, 1, fill};
  Eevg_FillPattern *made =
      eant_GetFillPatternForRendering(toolkit_, canvas.drawing, conversion_, library_, nullptr, &pattern, &err);
  ASSERT_NE(nullptr, made) << Chain(err);
  ASSERT_NE(nullptr, made->patternStack);
  EXPECT_EQ(20, made->patternStack->layers[0]->columns);
  // The newest report now names the outer function with a code of its own, so a caller sees the
  // warning without knowing about the tile.
  EXPECT_TRUE(Warned(err, "eant_GetFillPatternForRendering", 2));
  eevg_FillPatternFree(&made);
  eant_PatternFillFree(&fill);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(SymbolRenderTest, AFailedTileIsReportedLeavesNothingAndTurnsTheSwitchOff) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  EXPECT_EQ(nullptr, Tile(canvas, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_RenderPixRectStackCreate", 1, "Invalid input patternFill"));

  // The symbol's colour does not exist: drawing the symbol fails.
  Eant_PatternFill *fill = Pattern(10, 0, 0, 1, 42);
  // The pattern is valid as a record; the failure comes when SquareSymbol::Render looks up colour
  // 42 and gets null.
  EXPECT_EQ(nullptr, Tile(canvas, fill, &err));
  EXPECT_TRUE(Reported(err, "eant_RenderPixRectStackCreate", 13)) << Chain(err);
  // The switch has to be turned back on the failure path as well, otherwise later colours would
  // lose their opacity.
  EXPECT_EQ(127, HalfOpacity());
  // The element was made before the drawing failed and is still released through its type. The
  // call with a null pattern fill made none.
  EXPECT_EQ(1, squareFrees);

  // Without a symbol element type there is nothing to draw the symbol with.
  {
    // At the end of the block the square type is in force again, which the sweep below needs.
    TestElementType tableless(EANT_SYMBOL); // shadows the symbol type while it lives
    EXPECT_EQ(nullptr, Tile(canvas, fill, &err));
    EXPECT_TRUE(Reported(err, "eant_RenderPixRectStackCreate", 12)) << Chain(err);
  }
  eant_PatternFillFree(&fill);
  EXPECT_TRUE(HeapAsAtStart());

  // Every failed allocation is reported and leaves nothing behind.
  fill = Pattern(10, 5, 0);
  const Eevg_Color red{0, 255, 0, 0, 255};
  // Room for the log in advance, so that push_back need not allocate during the sweep, where its
  // failure would throw instead of being reported.
  drawn.reserve(1000);
  // Declared outside both functions: the first stores the tile and the second deletes it after a
  // successful run.
  Egda_BaseDataStack *tile = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // The result tells the sweep whether the call succeeded; on failure the tile is null.
        return (tile = Tile(canvas, fill, e, &red, 1)) != nullptr;
      },
      [&] { egda_BaseDataStackDelete(tile, nullptr); });
  eant_PatternFillFree(&fill);
  EXPECT_EQ(127, HalfOpacity());
}

// ---- Fill patterns and fill styles for a drawing -------------------------------------------------

TEST_F(SymbolRenderTest, ASymbolPatternArrivesAsPixelsWithItsRenderData) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  // No pattern in gives no pattern out and no report; unlike the tile function, this one treats
  // null as a valid input.
  EXPECT_EQ(nullptr,
            eant_GetFillPatternForRendering(toolkit_, canvas.drawing, conversion_, library_, nullptr, nullptr, &err));
  EXPECT_FALSE(err);

  // Solid only: the renderer's pattern without pixels.
  Eant_FillPattern solid{1, red_, 0, nullptr};
  Eevg_FillPattern *made =
      eant_GetFillPatternForRendering(toolkit_, canvas.drawing, conversion_, library_, nullptr, &solid, &err);
  ASSERT_NE(nullptr, made) << Chain(err);
  EXPECT_EQ(0, made->usePattern);
  EXPECT_EQ(nullptr, made->patternStack);
  // The render data belongs to patterns with pixels, so a solid colour has none.
  EXPECT_EQ(nullptr, made->userData);
  eevg_FillPatternFree(&made);

  Eant_FillPattern symbols{1, half_, 1, Pattern(10, 5, 0)};
  made = eant_GetFillPatternForRendering(toolkit_, canvas.drawing, conversion_, library_, nullptr, &symbols, &err);
  ASSERT_NE(nullptr, made) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(1, made->usePattern);
  ASSERT_NE(nullptr, made->patternStack);
  EXPECT_EQ(15, made->patternStack->layers[0]->columns);
  EXPECT_EQ((std::vector<int>{200, 100, 50, 255}), TilePixel(made->patternStack, 0, 0)); // the solid colour
  ASSERT_NE(nullptr, made->patternOrigin);
  // The tile is anchored at the origin, which is set explicitly and not left null.
  EXPECT_EQ(0.0, made->patternOrigin->x);
  EXPECT_EQ(0.0, made->patternOrigin->y);
  const auto *data = static_cast<const Eant_PatternFillRenderData *>(made->userData);
  ASSERT_NE(nullptr, data);
  // Drawing, conversion and style library are kept as the caller's own pointers, so they have to
  // stay valid while the render data is in use.
  EXPECT_EQ(canvas.drawing, data->drawing);
  EXPECT_EQ(conversion_, data->coordConvert);
  EXPECT_EQ(library_, data->styleLibrary);
  EXPECT_EQ(1, data->solidFill);
  ASSERT_NE(nullptr, data->patternFill);
  // The pattern fill, by contrast, is copied, so the caller may change or free its own.
  EXPECT_NE(symbols.pattern, data->patternFill);
  EXPECT_EQ(10.0, data->patternFill->scale);
  ASSERT_NE(nullptr, data->color);
  // Two versions of one colour: the render data has it at full opacity, as painted into the tile,
  // while the renderer's pattern keeps the 127 of half_.
  EXPECT_EQ(255, data->color->opacity);
  EXPECT_EQ(127, made->color->opacity);
  eevg_FillPatternFree(&made);
  eant_PatternFillFree(&symbols.pattern);
  // The render data with its copied pattern fill and colour has gone with the renderer's pattern.
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(SymbolRenderTest, AFillStyleForDrawingTakesThePatternOfTheLevelThatSetsItAndIsCachedOnce) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  Eant_Style *symbol = eant_StyleCopy(symbol_, nullptr, &err);
  Eant_FillStyle *base = eant_FillStyleSetValues(
      toolkit_, library_, nullptr, &err, EANT_KEY_STYLENAME, "base", EANT_KEY_PATTERN, 1, 0, red_, 1, EEVG_MAP,
      nullptr, EEVG_MAP, nullptr, 10.0, 5.0, 0.0, symbol, 0, -1, EANT_KEY_END);
  eant_StyleFree(&symbol);
  ASSERT_NE(nullptr, base) << Chain(err);
  // Added before the derived style is made, because that one names its base by number.
  const int32_t baseNumber = eant_FillStyleAddToLibrary(base, library_, 0, &err);
  // Sets only the trace, off and without a trace style; the pattern is left to come from the base.
  Eant_FillStyle *derived = eant_FillStyleSetValues(toolkit_, library_, nullptr, &err, EANT_KEY_STYLENAME, "derived",
                                                    EANT_KEY_BASESTYLE, nullptr, "base", baseNumber, EANT_KEY_TRACE,
                                                    0, -1, EANT_KEY_END);
  ASSERT_NE(nullptr, derived) << Chain(err);
  const int32_t number = eant_FillStyleAddToLibrary(derived, library_, 0, &err);
  ASSERT_FALSE(err) << Chain(err);

  Eevg_FillStyle *renderer =
      eant_GetFillStyleForRendering(toolkit_, canvas.drawing, conversion_, library_, nullptr, number, &err);
  ASSERT_NE(nullptr, renderer) << Chain(err);
  // The derived style sets no fill, so this 1 comes from the base, as the pattern does.
  EXPECT_EQ(1, renderer->fill);
  EXPECT_EQ(0, renderer->trace);
  ASSERT_NE(nullptr, renderer->pattern);
  ASSERT_NE(nullptr, renderer->pattern->patternStack);
  // Column 7, row 5 is the middle of the tile of 15 by 10, inside the square.
  EXPECT_EQ(kBlue, TilePixel(renderer->pattern->patternStack, 7, 5));
  eevg_FillStyleFree(&renderer);
  // The plain renderer fill style makes no pixels.
  renderer = eant_GetFillStyle(toolkit_, library_, number, conversion_, &err);
  ASSERT_NE(nullptr, renderer) << Chain(err);
  ASSERT_NE(nullptr, renderer->pattern);
  // The flag says that a pattern is wanted although its pixels have not been made.
  EXPECT_EQ(1, renderer->pattern->usePattern);
  EXPECT_EQ(nullptr, renderer->pattern->patternStack);
  eevg_FillStyleFree(&renderer);

  // The cached object is made once and kept in the style; the library knows it holds one.
  drawn.clear();
  Eevg_FillStyle *cached =
      eant_GetFillStyleForRenderingPtr(toolkit_, canvas.drawing, conversion_, library_, nullptr, number, &err);
  ASSERT_NE(nullptr, cached) << Chain(err);
  // The second call returns the same object, and the log shows one symbol for both calls, so the
  // tile was not drawn again.
  EXPECT_EQ(cached, eant_GetFillStyleForRenderingPtr(toolkit_, canvas.drawing, conversion_, library_, nullptr,
                                                     number, &err));
  EXPECT_EQ(1u, drawn.size());
  // The style keeps the object, so the test does not free it; it goes with the library.
  EXPECT_EQ(cached, derived->evaluatedStyle);
  EXPECT_EQ(1, library_->evaluated);

  // Number -1 means no style: null without a report. Number 9, which the library does not hold, is
  // an error below.
  EXPECT_EQ(nullptr, eant_GetFillStyleForRendering(toolkit_, canvas.drawing, conversion_, library_, nullptr, -1,
                                                   &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eant_GetFillStyleForRenderingPtr(toolkit_, canvas.drawing, conversion_, library_, nullptr, 9,
                                                      &err));
  EXPECT_TRUE(Reported(err, "eant_GetFillStyleForRenderingPtr", 1));
  // A real target, so that the missing fill style is what the call reports.
  Eevg_FillStyle *target = eevg_FillStyleCreate(&err);
  EXPECT_EQ(nullptr, eant_FillStyleEvaluateForRendering(toolkit_, canvas.drawing, library_, nullptr, nullptr, target,
                                                        conversion_, &err));
  EXPECT_TRUE(Reported(err, "eant_FillStyleEvaluateForRendering", 1, "Invalid input fillStyle"));
  eevg_FillStyleFree(&target);
}

TEST_F(SymbolRenderTest, TheDrawingFormsOfATextStyleBuildTheCharacterFillForTheDrawing) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks();
  ErrorSlot err;
  Eant_Style *symbol = eant_StyleCopy(symbol_, nullptr, &err);
  Eant_FillStyle *fill = eant_FillStyleSetValues(toolkit_, library_, nullptr, &err, EANT_KEY_PATTERN, 1, 0, red_, 1,
                                                 EEVG_MAP, nullptr, EEVG_MAP, nullptr, 10.0, 5.0, 0.0, symbol, 0, -1,
                                                 EANT_KEY_END);
  eant_StyleFree(&symbol);
  const int32_t fillNumber = eant_FillStyleAddToLibrary(fill, library_, 0, &err);
  // The text style refers to the fill by number, so the fill style has to be in the library first.
  const int32_t number = eant_TextStyleAddToLibrary(
      eant_TextStyleSetValues(toolkit_, library_, nullptr, &err, EANT_KEY_TEXTFILL, fillNumber, EANT_KEY_END),
      library_, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The pattern tile is drawn for the drawing in the drawing forms, and left undrawn otherwise.
  const auto tile = [](const Eevg_TextStyle *style) {
    return style && style->charFillStyle && style->charFillStyle->pattern
               ? style->charFillStyle->pattern->patternStack
               : nullptr;
  };
  // This local name hides the log of drawn symbols for the rest of the test.
  Eevg_TextStyle *drawn =
      eant_GetTextStyleForRendering(toolkit_, canvas.drawing, library_, nullptr, nullptr, number, conversion_, &err);
  ASSERT_NE(nullptr, tile(drawn)) << Chain(err);
  EXPECT_EQ(kBlue, TilePixel(tile(drawn), 7, 5));
  eevg_TextStyleFree(&drawn);
  Eevg_TextStyle *plain = eant_GetTextStyle(toolkit_, library_, nullptr, number, conversion_, &err);
  ASSERT_NE(nullptr, plain) << Chain(err);
  EXPECT_EQ(nullptr, tile(plain));
  eevg_TextStyleFree(&plain);
  Eevg_TextStyle *cached = eant_GetTextStyleForRenderingPtr(toolkit_, canvas.drawing, library_, nullptr, nullptr,
                                                            number, conversion_, &err);
  EXPECT_NE(nullptr, tile(cached)) << Chain(err);
  // Returns the style held by the library, so it is not freed here.
  Eant_TextStyle *evaluated = eant_TextStyleLookupInLibrary(library_, number, &err);
  Eevg_TextStyle *target = eevg_TextStyleCreate(&err);
  // Two results come from one call: the renderer's style is written into target, and the evaluated
  // style is returned. The test frees both.
  Eant_TextStyle *flat = eant_TextStyleEvaluateForRendering(toolkit_, canvas.drawing, library_, nullptr, evaluated, 1,
                                                            target, conversion_, &err);
  EXPECT_NE(nullptr, tile(target)) << Chain(err);
  eant_TextStyleFree(&flat);
  eevg_TextStyleFree(&target);
}

// ---- Line symbols ----------------------------------------------------------------------------------

class LineSymbolRenderTest : public SymbolRenderTest {
protected:
  // A line style drawing the square symbol along the line (map units: scale 4, spacing 6).
  int32_t SymbolLine(int32_t effect, int32_t useSymbol = 1) {
    // Returns the number of a new line style in the library. With useSymbol 0 the symbol's values
    // are still given, but the renderer's style gets no line symbol.
    ErrorSlot err;
    Eant_Style *symbol = eant_StyleCopy(symbol_, nullptr, &err);
    // The line itself is not displayed, so what appears on the canvas comes from the symbols. The
    // doubles are written with a decimal point because variadic arguments are not converted.
    Eant_LineStyle *style = eant_LineStyleSetValues(
        toolkit_, library_, nullptr, &err, EANT_KEY_OVERLINE, 0, 1.0, red_, EANT_KEY_DISPLAYLINE, 0,
        EANT_KEY_USESYMBOL, useSymbol, EANT_KEY_LINESYMBOL, EEVG_MAP, nullptr, EEVG_MAP, nullptr, 4.0, 6.0, 0.0,
        effect, symbol, 0, -1, EANT_KEY_END);
    eant_StyleFree(&symbol);
    EXPECT_NE(nullptr, style) << Chain(err);
    return eant_LineStyleAddToLibrary(style, library_, 0, &err);
  }
  // Draws the line (10, 50) to (60, 50) in the style.
  void DrawLine(Canvas &canvas, Eevg_LineStyle *style) {
    ErrorSlot err;
    Efga_CoordinateBlock *line = efga_CoordBlockPtrCreate(1, &err);
    line->parts[0] = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
    const double points[4] = {10, 50, 60, 50};
    // Two points as x, y pairs, the layout that Corners uses as well.
    std::memcpy(line->parts[0]->origin, points, sizeof points);
    // A result of 0 means success.
    EXPECT_EQ(0, eevg_DrawPolyLineSymbol(canvas.drawing, style, line, 0, &err)) << Chain(err);
    efga_CoordBlockDelete(line, nullptr);
  }
};

TEST_F(LineSymbolRenderTest, ALineStyleWithASymbolDrawsOneSymbolElementPerPlaceAndFreesItThroughItsType) {
  ErrorSlot err;
  const int32_t plain = SymbolLine(EANT_LINESYMBOL_ASIS), unused = SymbolLine(EANT_LINESYMBOL_ASIS, 0);
  Eevg_Control *control = eevg_Init(&err); // the renderer's state, made once for the process
  eevg_Free(&control, nullptr);
  live_ = emsc_TestLiveBlocks();
  Eevg_LineStyle *style = eant_GetLineStyle(toolkit_, library_, unused, nullptr, &err);
  ASSERT_NE(nullptr, style) << Chain(err);
  EXPECT_EQ(nullptr, style->lineSymbol);
  eevg_LineStyleFree(&style);
  {
    // The canvas lives in a block of its own, so its blocks are gone before the heap is compared
    // with a baseline taken without it.
    Canvas canvas(100, 100);
    style = eant_GetLineStyle(toolkit_, library_, plain, nullptr, &err);
    ASSERT_NE(nullptr, style) << Chain(err);
    ASSERT_NE(nullptr, style->lineSymbol);
    EXPECT_EQ(4.0, style->lineSymbol->scale);
    EXPECT_EQ(6.0, style->lineSymbol->spacing);
    EXPECT_EQ(0.0, style->lineSymbol->offset);
    DrawLine(canvas, style);
    // One symbol every scale + spacing, 4 + 6 = 10 units. The line is 50 long, so they stand at
    // 10, 20, 30, 40, 50 and 60, both ends included.
    ASSERT_EQ(6u, drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      EXPECT_DOUBLE_EQ(10.0 + 10.0 * i, drawn[i].x);
      EXPECT_DOUBLE_EQ(50.0, drawn[i].y);
      EXPECT_EQ(0.0, drawn[i].orientation);
      EXPECT_EQ(4.0, drawn[i].scale);
      EXPECT_EQ(3, drawn[i].number);
      EXPECT_FALSE(drawn[i].transformed);
    }
    // Rows are stored from the top while map y runs upwards, so y 50 is row 100 - 1 - 50 = 49 and
    // the pixel is 49 * 100 + 30. It lies in the third symbol, which spans 28 to 32.
    const Eevg_Color &centre = canvas.pixels[static_cast<std::size_t>(100 - 1 - 50) * 100 + 30];
    EXPECT_EQ(255, centre.blue);
    // One element served every symbol; it goes with the renderer's style, through its type.
    EXPECT_EQ(0, squareFrees);
    eevg_LineStyleFree(&style);
    EXPECT_EQ(1, squareFrees);
  }
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(LineSymbolRenderTest, EffectsAndMapTransformsTurnAndCarryEachSymbolAboutItsCentre) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  // The layer's map is moved 20 units right in the drawing.
  _exfr_XForm *right = exfr_XFormTranslate(nullptr, 20, 0, &err);
  ASSERT_NE(nullptr, right) << Chain(err);
  struct Case {
    const char *what;
    int32_t effect;
    bool moved;
  } cases[] = {{"as is", EANT_LINESYMBOL_ASIS, false},
               {"half a turn", EANT_LINESYMBOL_ROTATE180, false},
               {"moved", EANT_LINESYMBOL_ASIS, true},
               {"moved and turned", EANT_LINESYMBOL_ROTATE90, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    drawn.clear();
    // The conversion borrows the transform; the flag set to 0 on the next line keeps it from being
    // freed along with the conversion.
    conversion_->mapTransform = c.moved ? right : nullptr;
    conversion_->ownsMapTransform = 0;
    Eevg_LineStyle *style = eant_GetLineStyle(toolkit_, library_, SymbolLine(c.effect), conversion_, &err);
    ASSERT_NE(nullptr, style) << Chain(err);
    DrawLine(canvas, style);
    ASSERT_FALSE(drawn.empty());
    // Refers into the log, so it is valid only until the log is cleared or grows.
    const Drawn &first = drawn[0];
    // The element stands in untransformed map space; the drawing transform takes it back.
    EXPECT_DOUBLE_EQ(c.moved ? -10.0 : 10.0, first.x);
    EXPECT_DOUBLE_EQ(50.0, first.y);
    // The effect's turn is in the transform, not in the element: the orientation stays 0 even for
    // the turned cases.
    EXPECT_NEAR(0.0, first.orientation, 1e-12);
    // Either a map transform or a turn is enough for a transform to be passed; the plain case gets
    // none.
    EXPECT_EQ(c.moved || c.effect != EANT_LINESYMBOL_ASIS, first.transformed);
    // Turning about the symbol's own centre leaves that centre in place, so the result is 10 in
    // all four cases.
    EXPECT_NEAR(10.0, first.tx, 1e-9);
    EXPECT_NEAR(50.0, first.ty, 1e-9);
    eevg_LineStyleFree(&style);
  }
  // Detached before the transform is freed, so that TearDown does not release a conversion that
  // still points to it.
  conversion_->mapTransform = nullptr;
  exfr_XFormFree(&right, nullptr);
}

TEST_F(LineSymbolRenderTest, ThePlainCallbackKeepsTheSizeAndTheFastOneScalesByTheFactor) {
  Canvas canvas(100, 100);
  live_ = emsc_TestLiveBlocks(); // the drawing's own blocks and the renderer's state stay
  ErrorSlot err;
  // No symbol in gives no line symbol out, and that is not an error.
  EXPECT_EQ(nullptr, eant_GetLineSymbol(nullptr, library_, conversion_, &err));
  EXPECT_FALSE(err);
  // Scale 6, spacing 10 and offset -2 in points; halved by the conversion they are expected as 3,
  // 5 and -1, so a negative offset keeps its sign.
  Eant_LineSymbol *symbol = eant_LineSymbolSetValues(nullptr, EEVG_OUTPUT, "points", EEVG_OUTPUT, "points", 6.0,
                                                     10.0, -2.0, EANT_LINESYMBOL_ASIS,
                                                     eant_StyleCopy(symbol_, nullptr, &err), 0, -1, &err);
  ASSERT_NE(nullptr, symbol) << Chain(err);
  const double position[2] = {30, 40};
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast);
    drawn.clear();
    // Both functions have the same signature, so one call serves both; they differ in the callback
    // that they put into the result.
    Eevg_LineSymbol *made = (fast ? eant_GetLineSymbolFast : eant_GetLineSymbol)(symbol, library_, conversion_, &err);
    ASSERT_NE(nullptr, made) << Chain(err);
    // Half a map unit per point.
    EXPECT_DOUBLE_EQ(3.0, made->scale);
    EXPECT_DOUBLE_EQ(5.0, made->spacing);
    EXPECT_DOUBLE_EQ(-1.0, made->offset);
    // Called directly, as the renderer would, with factor 2 and a quarter turn, so the handling of
    // the factor can be seen without drawing a line.
    made->render(canvas.drawing, made->userData, position, 2.0, M_PI / 2, &err);
    ASSERT_FALSE(err) << Chain(err);
    ASSERT_EQ(1u, drawn.size());
    // The plain callback ignores the factor and keeps 3; the fast one draws 3 * 2 = 6.
    EXPECT_DOUBLE_EQ(fast ? 6.0 : 3.0, drawn[0].scale);
    // The angle passed to the callback goes into the element's orientation, unlike the turn of an
    // effect.
    EXPECT_DOUBLE_EQ(M_PI / 2, drawn[0].orientation);
    EXPECT_EQ(30.0, drawn[0].x);
    eevg_LineSymbolFree(&made);
  }
  eant_LineSymbolFree(&symbol);
}

} // namespace
