// The paste buffer: filling it from a layer's elements, pasting into a layer whose library holds
// other styles (equal styles reused, the same pixels drawn), pasting twice, and failures.
#include <cstring>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "eant_gridtic.h"
#include "eant_legend.h"
#include "eant_paste.h"
#include "eant_scalebar.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;

// Supplies the builders and readers that the paste tests combine. Color, Line and Fill put a style
// into a given library and return the number it got there; Elements turns such numbers into a
// two-element list, and Drawn renders a list with a library so that pixels can be compared before
// and after a paste. A style number means something only together with the library that handed it
// out, so each list has to be drawn or looked up with its matching library. The helpers check with
// EXPECT, so after a failed step they carry on and still return a value.
class PasteBufferTest : public ConversionTest {
protected:
  // The returned number is what Line and Fill expect as their colour, and it must come from the
  // same library they add to.
  int32_t Color(Eant_StyleLibrary *library, int32_t red, int32_t green, int32_t blue) {
    ErrorSlot err;
    Eant_Color *color = eant_ColorSetValues(toolkit_, library, nullptr, &err, EANT_KEY_RGB, red, green, blue, EANT_KEY_END);
    EXPECT_NE(nullptr, color) << Chain(err);
    const int32_t number = eant_ColorAddToLibrary(color, library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  // The value list is variadic, so nothing converts its arguments: width has to be a double
  // already, whereas an int put there directly would be read wrongly.
  int32_t Line(Eant_StyleLibrary *library, int32_t color, double width) {
    ErrorSlot err;
    Eant_LineStyle *style = eant_LineStyleSetValues(toolkit_, library, nullptr, &err, EANT_KEY_OVERLINE, 0, width,
                                                    color, EANT_KEY_END);
    EXPECT_NE(nullptr, style) << Chain(err);
    const int32_t number = eant_LineStyleAddToLibrary(style, library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  int32_t Fill(Eant_StyleLibrary *library, int32_t color) {
    ErrorSlot err;
    Eant_FillStyle *style = eant_FillStyleSetValues(toolkit_, library, nullptr, &err, EANT_KEY_FILL, 1, color, EANT_KEY_END);
    EXPECT_NE(nullptr, style) << Chain(err);
    const int32_t number = eant_FillStyleAddToLibrary(style, library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  }
  // Takes a flat x, y, x, y list and makes one part from it. The number of values must be even:
  // {4, 4, 40, 30, 60, 6} has 6 values, which gives 3 points and 48 bytes to copy. The caller
  // deletes the block.
  static Efga_CoordinateBlock *Points(std::initializer_list<double> xy) {
    Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(1, nullptr);
    block->parts[0] = egda_BaseDataCreate(2, static_cast<int32_t>(xy.size() / 2), EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    std::memcpy(block->parts[0]->origin, xy.begin(), xy.size() * sizeof(double));
    return block;
  }
  // A polyline in line style `line` and a polygon in fill style `fill`.
  Eant_Element *Elements(int32_t line, int32_t fill) {
    ErrorSlot err;
    // The coordinates stay below 64 in x and 48 in y, the size of the canvas in Drawn.
    Efga_CoordinateBlock *path = Points({4, 4, 40, 30, 60, 6});
    Efga_CoordinateBlock *area = Points({10, 30, 30, 30, 30, 45, 10, 45});
    Eant_Element *polyline = eant_PolylineElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_POLYLINECOORDS,
                                                           EANT_LOCAL, path, EANT_ELEMKEY_LINESTYLE, line, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, polyline) << Chain(err);
    Eant_Element *polygon = eant_PolygonElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_POLYGONCOORDS,
                                                         EANT_LOCAL, area, EANT_ELEMKEY_FILLSTYLE, fill, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, polygon) << Chain(err);
    // The blocks go as soon as both elements are made, while the elements are drawn, copied and
    // pasted later, so no element may lean on them after this point.
    efga_CoordBlockDelete(path, nullptr);
    efga_CoordBlockDelete(area, nullptr);
    // The order matters to the callers: they read the line style from the head of the list and the
    // fill style from the element after it.
    return static_cast<Eant_Element *>(ellm_Add(polyline, ELLM_APPEND, polygon));
  }
  // Each call draws on a new canvas of the same size, so two results differ only through the list
  // and the library passed in.
  std::vector<Eevg_Color> Drawn(Eant_StyleLibrary *library, Eant_Element *list) {
    Canvas canvas(64, 48);
    ErrorSlot err;
    eant_ElementListRender(toolkit_, library, nullptr, nullptr, list, nullptr, conversion_, canvas.drawing, &err);
    EXPECT_FALSE(err) << Chain(err);
    // Styles evaluated for this drawing are cleared before the library is used again, since the
    // tests go on to paste with it or draw from it once more.
    eant_StyleLibraryClearEvaluatedStyles(library, &err);
    return canvas.pixels;
  }
  // The cast is unchecked, so the element must be a polyline.
  static int32_t LineStyleOf(Eant_Element *element) {
    return static_cast<Eant_Polyline *>(element->info)->lineStyle;
  }
  // Valid for polygons only; rectangles and ellipses have their own info types, which the tests
  // cast to themselves.
  static int32_t FillStyleOf(Eant_Element *element) {
    return static_cast<Eant_Polygon *>(element->info)->fillStyle;
  }
  // Taken before and after a paste, the count shows whether a style was appended or an equal one
  // reused.
  static int32_t Count(Edlm_List *list) { return edlm_CountList(list, nullptr); }

};

// An exact comparison of all four channels with no tolerance. The sizes are compared first, which
// keeps the index into b within range.
bool SameColors(const std::vector<Eevg_Color> &a, const std::vector<Eevg_Color> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue || a[i].opacity != b[i].opacity)
      return false;
  return true;
}

// Follows one pair of elements through three libraries: from the source into the buffer's own,
// then into a filled target and into an empty one. After each step the pixels must equal the first
// drawing, whatever numbers the styles have by then.
TEST_F(PasteBufferTest, PastesWithTheStylesIntoAnotherLibrary) {
  ErrorSlot err;
  // The source layer: red lines of width 3 as line style 2, green fill as fill style 1.
  Eant_StyleLibrary *source = eant_StyleLibraryCreateDefault(nullptr, &err);
  ASSERT_NE(nullptr, source) << Chain(err);
  const int32_t red = Color(source, 255, 0, 0), green = Color(source, 0, 255, 0);
  // The three numbers are asserted because Elements(2, 1) below names them as literals.
  ASSERT_EQ(1, Line(source, green, 1.0));
  ASSERT_EQ(2, Line(source, red, 3.0));
  ASSERT_EQ(1, Fill(source, green));
  Eant_Element *elements = Elements(2, 1);
  const std::vector<Eevg_Color> original = Drawn(source, elements);
  int32_t coloured = 0;
  // The comparison is evaluated before the addition, so a pixel adds 0 or 1, even when both
  // channels are full.
  for (const Eevg_Color &c : original) coloured += c.red == 255 || c.green == 255;
  EXPECT_GT(coloured, 100);

  // The destination holds other styles and, from an earlier copy, the green fill (its green at
  // another number).
  Eant_StyleLibrary *target = eant_StyleLibraryCreateDefault(nullptr, &err);
  const int32_t blue = Color(target, 0, 0, 255);
  Line(target, blue, 2.0);
  Line(target, blue, 5.0);
  Fill(target, blue);
  // The default library's fill style has number 0 and the blue one took 1, so the copied green
  // fill lands at 2. This is the equal style that the paste should find again.
  const int32_t targetFill = eant_FillStyleCopyBetweenLibs(1, source, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_EQ(2, targetFill);
  // Counted after the copy above and before the paste, so any growth seen later comes from the
  // paste alone.
  const int32_t lines = Count(target->lineStyles), fills = Count(target->fillStyles);

  // A buffer that is made successfully takes over the list it is given. Passing a copy leaves the
  // original elements with the test, which frees them separately at the end.
  Eant_PasteBuffer *buffer = eant_PasteBufferCreateFromElementList(eant_ElementListCopy(elements, nullptr, &err), source, &err);
  ASSERT_NE(nullptr, buffer) << Chain(err);
  ASSERT_NE(nullptr, buffer->styles);
  EXPECT_EQ(nullptr, buffer->symbols);
  const std::vector<Eevg_Color> held = Drawn(buffer->styles, buffer->elementList);
  EXPECT_TRUE(SameColors(original, held));
  // Kept so that the checks after both pastes can show that pasting renumbers the pasted elements
  // and not the buffer's own.
  const int32_t heldLine = LineStyleOf(buffer->elementList), heldFill = FillStyleOf(buffer->elementList->next);

  // Uses style 0 of each kind, which the default target library holds. The paste is appended
  // behind these two elements, so the head stays the same and the list grows to 4.
  Eant_Element *existing = Elements(0, 0);
  Eant_Element *pasted = eant_PasteBufferCopyToElementList(buffer, existing, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_EQ(existing, pasted);
  ASSERT_EQ(4, eant_ElementListCount(pasted, &err));
  Eant_Element *polyline = pasted->next->next, *polygon = polyline->next;
  EXPECT_EQ(targetFill, FillStyleOf(polygon)); // the equal style reused
  EXPECT_EQ(fills, Count(target->fillStyles));
  // Numbers run from 0, so the count before the paste is the number of the next style. The target
  // has the default line style and two blue ones, numbers 0 to 2; the red one becomes 3 and the
  // count goes from 3 to 4.
  EXPECT_EQ(lines, LineStyleOf(polyline)); // a new one appended
  EXPECT_EQ(lines + 1, Count(target->lineStyles));
  // Drawing starts at the pasted polyline, which leaves the two existing elements before it out of
  // the picture.
  EXPECT_TRUE(SameColors(original, Drawn(target, polyline)));

  // A second paste, without a destination list, into an empty library: a list equal to the
  // buffer's, and the buffer still draws with its own styles.
  Eant_StyleLibrary *fresh = eant_StyleLibraryCreate(&err);
  Eant_Element *again = eant_PasteBufferCopyToElementList(buffer, nullptr, fresh, &err);
  ASSERT_NE(nullptr, again) << Chain(err);
  EXPECT_NE(again, buffer->elementList);
  EXPECT_TRUE(SameColors(original, Drawn(fresh, again)));
  EXPECT_TRUE(SameColors(original, Drawn(buffer->styles, buffer->elementList)));
  EXPECT_EQ(heldLine, LineStyleOf(buffer->elementList));
  EXPECT_EQ(heldFill, FillStyleOf(buffer->elementList->next));
  ASSERT_EQ(2, eant_ElementListCount(again, &err));
  // The fresh library started empty, as the buffer's did, and receives the same styles, so here
  // even the numbers agree. In the filled target they need not.
  EXPECT_EQ(heldLine, LineStyleOf(again));
  EXPECT_EQ(heldFill, FillStyleOf(again->next));
  EXPECT_EQ(Count(buffer->styles->colors), Count(fresh->colors));

  eant_ElementListFree(&again);
  // The existing elements are the head of this list, so they are freed here and must not be freed
  // on their own.
  eant_ElementListFree(&pasted);
  eant_ElementListFree(&elements);
  eant_PasteBufferFree(&buffer);
  EXPECT_EQ(nullptr, buffer);
  // The first call set the pointer to null. Freeing again through it, and passing a null address,
  // must both do nothing.
  eant_PasteBufferFree(&buffer);
  eant_PasteBufferFree(nullptr);
  eant_StyleLibraryFree(&fresh);
  eant_StyleLibraryFree(&target);
  eant_StyleLibraryFree(&source);
}

// Legends, scale bars and grids name styles in their own records too: a paste gives those the
// numbers of the destination's equal styles, as it gives the styles of every element theirs. The
// source holds
// styles no element names, so the buffer's own library numbers the named ones otherwise: the
// buffer's records must name the buffer's numbers.
TEST_F(PasteBufferTest, MapFurnitureTakesTheStylesOfItsRecordAlong) {
  ErrorSlot err;
  // Writes to the err of the test by reference. The fill passed in must be a number of the same
  // library.
  const auto text = [&](Eant_StyleLibrary *library, const char *name, int32_t fill) {
    const int32_t number = eant_TextStyleAddToLibrary(
        eant_TextStyleSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, name, EANT_KEY_TEXTFILL, fill,
                                EANT_KEY_END),
        library, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    return number;
  };
  // The destination holds other styles at the numbers the source's take.
  Eant_StyleLibrary *source = eant_StyleLibraryCreate(&err), *target = eant_StyleLibraryCreate(&err);
  const int32_t red = Fill(source, Color(source, 255, 0, 0)), blue = Fill(target, Color(target, 0, 0, 255));
  text(target, "other", blue);
  Line(target, blue, 7.0);
  // Takes the first text number, so title, units and rows get 1, 2 and 3 here, while a buffer
  // carrying only the named styles has room for them at 0 to 2. A record left with its source
  // number would then name the wrong style or none. The red line below does the same for the line
  // styles.
  text(source, "unused", red);
  Line(source, red, 5.0);
  const int32_t title = text(source, "title", red), units = text(source, "units", red), rows = text(source, "rows", red);
  const int32_t neat = eant_LineStyleAddToLibrary(
      eant_LineStyleSetValues(toolkit_, source, nullptr, &err, EANT_KEY_STYLENAME, "neat", EANT_KEY_OVERLINE, 0, 2.0,
                              Color(source, 0, 255, 0), EANT_KEY_END),
      source, 0, &err);
  const int32_t grid = Line(source, Color(source, 0, 0, 128), 0.5);

  // The setters below are given numbers of the source library, and err is checked once after the
  // last of them.
  Eant_Element *bar = eant_ScaleBarGroupElementCreate(nullptr, &err);
  ASSERT_NE(nullptr, bar) << Chain(err);
  eant_ScaleBarGroupElementSetTitleTextStyle(bar, title, &err);
  eant_ScaleBarGroupElementSetUnitsTextStyle(bar, units, &err);
  Eant_Element *legend = eant_LegendGroupElementCreate(nullptr, &err);
  ASSERT_NE(nullptr, legend) << Chain(err);
  eant_LegendGroupElementSetTitleTextStyle(legend, title, &err);
  eant_LegendGroupElementSetColumnnameTextStyle(legend, units, &err);
  eant_LegendGroupElementSetDescriptorTextStyle(legend, rows, &err);
  eant_LegendGroupElementSetNeatLineStyle(legend, neat, &err);
  Eant_Element *gridTic = eant_GridTicGroupElementCreate(nullptr, &err);
  ASSERT_NE(nullptr, gridTic) << Chain(err);
  eant_GridTicGroupElementSetNeatLine(gridTic, 1, 2.0, neat, &err);
  eant_GridTicGroupElementSetHorizontal(gridTic, grid, 0, 4.0, 0.0, 0.0, 0.0, 1000.0, &err);
  eant_GridTicGroupElementSetVertical(gridTic, neat, 1, 4.0, 0.0, 0.0, 0.0, 1000.0, &err);
  eant_GridTicGroupElementSetLabelTextStyle(gridTic, units, &err);
  ASSERT_FALSE(err) << Chain(err);
  Eant_Element *list = static_cast<Eant_Element *>(ellm_Add(bar, ELLM_APPEND, legend));
  // The list itself is handed over here, not a copy, so freeing the buffer also covers the bar,
  // the legend and the grid.
  Eant_PasteBuffer *buffer =
      eant_PasteBufferCreateFromElementList(static_cast<Eant_Element *>(ellm_Add(list, ELLM_APPEND, gridTic)), source, &err);
  ASSERT_NE(nullptr, buffer) << Chain(err);
  Eant_Element *pasted = eant_PasteBufferCopyToElementList(buffer, nullptr, target, &err);
  ASSERT_NE(nullptr, pasted) << Chain(err);
  ASSERT_EQ(3, eant_ElementListCount(pasted, &err));
  // The style numbers sit in the group's record, two casts away from the element. The casts are
  // unchecked and rely on the list order: scale bar, legend, grid.
  const auto *pastedBar = static_cast<Eant_ScaleBar *>(static_cast<Eant_Group *>(pasted->info)->record);
  const auto *pastedLegend = static_cast<Eant_Legend *>(static_cast<Eant_Group *>(pasted->next->info)->record);
  const auto *pastedGrid = static_cast<Eant_GridTic *>(static_cast<Eant_Group *>(pasted->next->next->info)->record);
  // Each row pairs the number given to a setter with the number now in the pasted record; line
  // chooses between the line style and text style lookup. A new style field in one of these
  // records needs a row here to be covered.
  const struct {
    const char *name;
    int32_t original, pasted;
    bool line;
  } cases[] = {
      {"scale bar title", title, pastedBar->titleTextStyle, false},
      {"scale bar units", units, pastedBar->unitsTextStyle, false},
      {"legend title", title, pastedLegend->titleTextStyle, false},
      {"legend column names", units, pastedLegend->columnnameTextStyle, false},
      {"legend descriptors", rows, pastedLegend->descriptorTextStyle, false},
      {"legend neat line", neat, pastedLegend->neatLineStyle, true},
      {"grid neat line", neat, pastedGrid->neatLineStyle, true},
      {"grid horizontal lines", grid, pastedGrid->horizLineStyle, true},
      {"grid vertical lines", neat, pastedGrid->vertLineStyle, true},
      {"grid labels", units, pastedGrid->labelTextStyle, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.line) {
      // The two numbers may differ, so each is resolved in its own library before the styles are
      // compared by name.
      Eant_LineStyle *want = eant_LineStyleLookupInLibrary(source, c.original, &err);
      Eant_LineStyle *got = eant_LineStyleLookupInLibrary(target, c.pasted, &err);
      ASSERT_TRUE(want && got) << Chain(err);
      EXPECT_STREQ(want->styleName.data, got->styleName.data);
    } else {
      Eant_TextStyle *want = eant_TextStyleLookupInLibrary(source, c.original, &err);
      Eant_TextStyle *got = eant_TextStyleLookupInLibrary(target, c.pasted, &err);
      ASSERT_TRUE(want && got) << Chain(err);
      EXPECT_STREQ(want->styleName.data, got->styleName.data);
    }
  }
  eant_ElementListFree(&pasted);
  eant_PasteBufferFree(&buffer);
  eant_StyleLibraryFree(&target);
  eant_StyleLibraryFree(&source);
}

// A symbol element, a line symbol and a pattern fill draw their override colour only while the
// override is on: with it off, a colour number that names no colour of the source is kept as it
// is instead of failing the paste; one that names a colour is carried as when it is on.
TEST_F(PasteBufferTest, OverrideColoursThatAreOffNeedNotNameAColour) {
  ErrorSlot err;
  Eant_StyleLibrary *source = eant_StyleLibraryCreate(&err), *target = eant_StyleLibraryCreate(&err);
  // Blue takes the first colour number of the target. Red has the first number in the source, so a
  // carried red must be renumbered, and a number left unchanged would show up as blue.
  Color(target, 0, 0, 255);
  // The source holds one colour only, so 9 names none of its colours.
  const int32_t red = Color(source, 255, 0, 0), missing = 9;
  Eant_Style *mark = eant_StyleSetValues(nullptr, nullptr, "mark", 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The colour at a number of the target, "none" when there is none.
  const auto rgb = [&](int32_t number) {
    // No error slot is passed, so looking for a number without a colour gives "none" and leaves
    // err alone.
    Eant_Color *color = eant_ColorLookupInLibrary(target, number, nullptr);
    return color ? std::to_string(color->red) + " " + std::to_string(color->green) + " " + std::to_string(color->blue)
                 : std::string("none");
  };
  const struct {
    int32_t flag, color;
  } cases[] = {{0, missing}, {0, red}, {1, red}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + " " + std::to_string(c.color));
    // The coordinates and scales are written with a decimal point because the variadic list needs
    // doubles. The override flag comes before its colour.
    Eant_Element *symbol = eant_SymbolElementSetValues(
        nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_SYMBOLCENTER, 10.0, 20.0, EANT_ELEMKEY_SYMBOLSCALE, 4.0,
        EANT_ELEMKEY_OVERRIDECOLOR, c.flag, c.color, EANT_ELEMKEY_END);
    ASSERT_NE(nullptr, symbol) << Chain(err);
    // The source and target libraries live through all three rounds and gather styles from each,
    // so the checks follow the numbers of this round's pasted elements and do not expect fixed
    // ones.
    const int32_t line = eant_LineStyleAddToLibrary(
        eant_LineStyleSetValues(toolkit_, source, nullptr, &err, EANT_KEY_OVERLINE, 0, 1.0, red, EANT_KEY_LINESYMBOL,
                                EEVG_MAP, "meters", EEVG_MAP, "meters", 2.0, 5.0, 0.0, EANT_LINESYMBOL_ASIS, mark,
                                c.flag, c.color, EANT_KEY_END),
        source, 0, &err);
    const int32_t fill = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, source, nullptr, &err, EANT_KEY_PATTERN, 1, 0, red, 1, EEVG_MAP, "meters",
                                EEVG_MAP, "meters", 2.0, 5.0, 5.0, mark, c.flag, c.color, EANT_KEY_END),
        source, 0, &err);
    ASSERT_FALSE(err) << Chain(err);
    Eant_PasteBuffer *buffer = eant_PasteBufferCreateFromElementList(
        static_cast<Eant_Element *>(ellm_Add(symbol, ELLM_APPEND, Elements(line, fill))), source, &err);
    ASSERT_NE(nullptr, buffer) << Chain(err);
    Eant_Element *pasted = eant_PasteBufferCopyToElementList(buffer, nullptr, target, &err);
    ASSERT_NE(nullptr, pasted) << Chain(err);
    ASSERT_EQ(3, eant_ElementListCount(pasted, &err));
    const Eant_LineStyle *pastedLine = eant_LineStyleLookupInLibrary(target, LineStyleOf(pasted->next), &err);
    const Eant_FillStyle *pastedFill =
        eant_FillStyleLookupInLibrary(target, static_cast<Eant_Polygon *>(pasted->next->next->info)->fillStyle, &err);
    // The conditions run from left to right, so each pointer is tested before the next one is read
    // through it. The array below relies on all of them.
    ASSERT_TRUE(pastedLine && pastedLine->lineSymbol && pastedFill && pastedFill->pattern &&
                pastedFill->pattern->pattern)
        << Chain(err);
    const int32_t overrides[] = {static_cast<Eant_Symbol *>(pasted->info)->overrideColor,
                                 pastedLine->lineSymbol->overrideColor, pastedFill->pattern->pattern->overrideColor};
    for (int32_t number : overrides) {
      if (c.color == missing) {
        EXPECT_EQ(missing, number);
      } else {
        // The colour is compared and not the number, since red has a different number in the
        // target.
        EXPECT_EQ("255 0 0", rgb(number));
      }
    }
    eant_ElementListFree(&pasted);
    eant_PasteBufferFree(&buffer);
  }
  eant_StyleFree(&mark);
  eant_StyleLibraryFree(&target);
  eant_StyleLibraryFree(&source);
}

// An element may have no style (-1): it pastes as it is, with none.
TEST_F(PasteBufferTest, ElementsWithoutAStylePasteWithout) {
  ErrorSlot err;
  // Both libraries are empty, so a -1 treated as an ordinary number would find no style to copy
  // and the paste would fail.
  Eant_StyleLibrary *source = eant_StyleLibraryCreate(&err), *target = eant_StyleLibraryCreate(&err);
  Eant_Element *shapes[] = {
      eant_RectangleElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_FILLSTYLE, -1,
                                     EANT_ELEMKEY_RECTANGLECENTER, 5.0, 5.0, EANT_ELEMKEY_RECTANGLEDIMENSIONS, 4.0, 2.0,
                                     EANT_ELEMKEY_END),
      eant_EllipseElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_FILLSTYLE, -1,
                                   EANT_ELEMKEY_ELLIPSECENTER, 5.0, 5.0, EANT_ELEMKEY_ELLIPSEAXES, 4.0, 2.0,
                                   EANT_ELEMKEY_END)};
  ASSERT_TRUE(shapes[0] && shapes[1]) << Chain(err);
  Eant_Element *list = Elements(-1, -1);
  // Appending in this order gives polyline, polygon, rectangle, ellipse, which the casts in the
  // checks below depend on.
  for (Eant_Element *shape : shapes) ellm_Add(list, ELLM_APPEND, shape);
  Eant_PasteBuffer *buffer = eant_PasteBufferCreateFromElementList(list, source, &err);
  ASSERT_NE(nullptr, buffer) << Chain(err);
  Eant_Element *pasted = eant_PasteBufferCopyToElementList(buffer, nullptr, target, &err);
  ASSERT_NE(nullptr, pasted) << Chain(err);
  ASSERT_EQ(4, eant_ElementListCount(pasted, &err));
  EXPECT_EQ(-1, LineStyleOf(pasted));
  EXPECT_EQ(-1, static_cast<Eant_Polygon *>(pasted->next->info)->fillStyle);
  EXPECT_EQ(-1, static_cast<Eant_Rectangle *>(pasted->next->next->info)->fillStyle);
  EXPECT_EQ(-1, static_cast<Eant_Ellipse *>(pasted->next->next->next->info)->fillStyle);
  eant_ElementListFree(&pasted);
  eant_PasteBufferFree(&buffer);
  eant_StyleLibraryFree(&target);
  eant_StyleLibraryFree(&source);
}

// A buffer is filled from a layer's elements, the layer is closed, and the buffer is pasted into
// another layer: the buffer holds nothing of the layer that is gone, and its pastes are whole.
TEST_F(PasteBufferTest, ABufferOutlivesTheLayerItWasFilledFrom) {
  ErrorSlot err;
  // Creation is followed by initialisation before the layer's style library is used.
  Eant_AnnotationInfo *layer = eant_AnnotationInfoCreate(toolkit_, &err);
  eant_AnnotationInfoInit(layer, nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  const int32_t red = Color(layer->styleLib, 255, 0, 0);
  // The two arguments may be evaluated in either order. That does no harm, as line and fill styles
  // are numbered in separate lists and the colour has been added already.
  layer->elements = Elements(Line(layer->styleLib, red, 3.0), Fill(layer->styleLib, red));
  // Ties the elements to the layer, so that the copies in the buffer have a link that must not
  // survive. The name and the id 7 are marks by which the pasted element is recognised.
  eant_ElementListReplaceAntInfo(layer->elements, layer, &err);
  eant_ElementSetName(layer->elements, "road", &err);
  layer->elements->id = 7;
  ASSERT_FALSE(err) << Chain(err);
  // Drawn while the layer is still alive, as the layer's library is gone once it is freed.
  const std::vector<Eevg_Color> original = Drawn(layer->styleLib, layer->elements);
  // The layer keeps its own elements and frees them, so the buffer gets a copy.
  Eant_PasteBuffer *buffer =
      eant_PasteBufferCreateFromElementList(eant_ElementListCopy(layer->elements, nullptr, &err), layer->styleLib, &err);
  ASSERT_NE(nullptr, buffer) << Chain(err);
  // Freed before the first paste, so whatever the buffer still referred to in the layer would be
  // used after its release.
  eant_AnnotationInfoFree(&layer);

  Eant_StyleLibrary *target = eant_StyleLibraryCreateDefault(nullptr, &err);
  // The second round finds the styles of the first already in the target. Freeing the first paste
  // in between also shows that the buffer does not share elements with it.
  for (int paste = 0; paste < 2; ++paste) {
    SCOPED_TRACE(paste);
    Eant_Element *pasted = eant_PasteBufferCopyToElementList(buffer, nullptr, target, &err);
    ASSERT_NE(nullptr, pasted) << Chain(err);
    ASSERT_EQ(2, eant_ElementListCount(pasted, &err));
    EXPECT_EQ(7, pasted->id);
    EXPECT_STREQ("road", pasted->name.data);
    EXPECT_TRUE(SameColors(original, Drawn(target, pasted)));
    eant_ElementListFree(&pasted);
  }
  eant_PasteBufferFree(&buffer);
  eant_StyleLibraryFree(&target);
}

// Goes from empty input through a style that cannot be copied to failing allocations. Who owns the
// list is what changes: after a failed filling it is still the caller's, after a successful one it
// is the buffer's.
TEST_F(PasteBufferTest, NullListsAndFailures) {
  ErrorSlot err;
  EXPECT_EQ(nullptr, eant_PasteBufferCreateFromElementList(nullptr, nullptr, &err));
  EXPECT_FALSE(err);
  Eant_PasteBuffer *empty = eant_PasteBufferCreate(&err);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(nullptr, empty->elementList);
  EXPECT_EQ(nullptr, empty->styles);
  // Needs only the styles numbered 0, which the default library made below holds, so the same list
  // serves both sweeps.
  Eant_Element *list = Elements(0, 0);
  // Even when the paste fails, the destination list comes back as the result, so a caller who
  // assigns the result does not lose the list.
  EXPECT_EQ(list, eant_PasteBufferCopyToElementList(empty, list, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_PasteBufferCopyToElementList", 3));
  eant_PasteBufferFree(&empty);

  // A style that cannot be copied: the buffer is freed, the list stays the caller's.
  Eant_StyleLibrary *source = eant_StyleLibraryCreateDefault(nullptr, &err);
  // No line style was added to the default library, so 7 names none.
  Eant_Element *bad = Elements(7, 0);
  EXPECT_EQ(nullptr, eant_PasteBufferCreateFromElementList(bad, source, &err));
  EXPECT_TRUE(Reported(err, "eant_PasteBufferCreateFromElementList", 3,
                       "Error returned from eant_ElementListCopyStyleBetweenLibs"));
  eant_ElementListFree(&bad);

  Eant_PasteBuffer *made = nullptr;
  Eant_Element *copy = nullptr;
  taviron::testing::SweepOptions fresh;
  // Every attempt needs a new copy, because a successful one gives its list away to the buffer.
  fresh.prepare = [&] { copy = eant_ElementListCopy(list, nullptr, nullptr); };
  // Frees the copy only when no buffer took it. It tells this by made, which freeing the buffer
  // sets to null, so it has to look before that happens.
  fresh.finish = [&] {
    if (!made) eant_ElementListFree(&copy);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (made = eant_PasteBufferCreateFromElementList(copy, source, e)) != nullptr; },
      [&] { eant_PasteBufferFree(&made); }, fresh);

  Eant_PasteBuffer *buffer = eant_PasteBufferCreateFromElementList(eant_ElementListCopy(list, nullptr, &err), source, &err);
  ASSERT_NE(nullptr, buffer);
  Eant_StyleLibrary *target = eant_StyleLibraryCreateDefault(nullptr, &err);
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // The target is shared by the attempts and may keep styles from them, so the heap need not
        // return to the same level after each one, hence steadyHeap is off. On failure pasted is
        // null and freeing it must do nothing.
        Eant_Element *pasted = eant_PasteBufferCopyToElementList(buffer, nullptr, target, e);
        eant_ElementListFree(&pasted);
        // An attempt counts as failed only when it returns null and also reports an error.
        return pasted != nullptr || !*e;
      },
      {.steadyHeap = false});
  eant_PasteBufferFree(&buffer);
  eant_StyleLibraryFree(&target);
  eant_StyleLibraryFree(&source);
  eant_ElementListFree(&list);
}

TEST_F(PasteBufferTest, AFailedFillingLeavesTheListAsItWas) {
  ErrorSlot err;
  Eant_StyleLibrary *source = eant_StyleLibraryCreateDefault(nullptr, &err);
  const int32_t red = Color(source, 255, 0, 0);
  // Moves the style under test to a later number: the default has 0, this one 1 and the next 2. In
  // the buffer's empty library it would start at 0, so a polyline that was renumbered and not put
  // back can be told from one left alone.
  Line(source, red, 1.0);
  const int32_t line = Line(source, red, 3.0), fill = Fill(source, red);
  ASSERT_GT(line, 0);
  // The polyline's style goes into the buffer's empty library (at another number), the polygon's
  // (7, none) cannot: the polyline keeps its number.
  Eant_Element *list = Elements(line, 7);
  // The list is passed without a copy, as the failure leaves it with the test, which reads it
  // afterwards and frees it.
  EXPECT_EQ(nullptr, eant_PasteBufferCreateFromElementList(list, source, &err));
  EXPECT_TRUE(Reported(err, "eant_PasteBufferCreateFromElementList", 3,
                       "Error returned from eant_ElementListCopyStyleBetweenLibs"));
  EXPECT_EQ(line, LineStyleOf(list));
  EXPECT_EQ(7, FillStyleOf(list->next));
  eant_ElementListFree(&list);

  // Memory running out at any point: the same.
  Eant_PasteBuffer *made = nullptr;
  Eant_Element *copy = nullptr;
  taviron::testing::SweepOptions fresh;
  // Built anew for each attempt, so that every one starts from the source's numbers and not from
  // those of a buffer.
  fresh.prepare = [&] { copy = Elements(line, fill); };
  fresh.finish = [&] {
    if (!made) eant_ElementListFree(&copy);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        made = eant_PasteBufferCreateFromElementList(copy, source, e);
        if (made) {
          EXPECT_NE(line, LineStyleOf(made->elementList)); // renumbered into the buffer's library
        } else {
          // Reading copy is allowed in this branch only because a failed filling does not take the
          // list over. Both elements are checked, since the failure may come after one of them was
          // already renumbered.
          EXPECT_EQ(line, LineStyleOf(copy));
          EXPECT_EQ(fill, FillStyleOf(copy->next));
        }
        return made != nullptr;
      },
      [&] { eant_PasteBufferFree(&made); }, fresh);
  eant_StyleLibraryFree(&source);
}

} // namespace
