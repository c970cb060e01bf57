// The default styles of a symbology: colours, solid lines and fills added to its style library,
// the default style of each feature class, point symbols that inherit a named symbol of a symbol
// library file, and a symbology set from old single-colour style data.
#include "eant_style.h"
#include "eant_symbol.h"
#include "emsc.h"
#include "evec_layer_internal.h"
#include "evec_symbology_internal.h"

namespace lower = taviron::lower;
using namespace taviron::vec;

namespace {

// Units and width go together: a line built from these two constants is 0.5 points wide. The units
// string also sets the text size units of the default attribute style.
constexpr const char *kDefaultUnits = "points";
constexpr double kDefaultLineWidth = 0.5;
// Given to the plain solid fill and to the outlined solid fill alike, so this name alone does not
// tell the two apart.
constexpr const char *kSolidFillName = "Filled solid color";

// Adds a style record made by a SetValues call to the library: its number, or -1 with a report
// (code 1 for a record that could not be made, 2 for a failed addition, which frees the record).
template <class Record>
int32_t AddStyle(Record *style, lower::CalleeReport &inner, int32_t (*add)(Record *, Eant_StyleLibrary *, int32_t,
                                                                            Eerr_ErrorReport **),
                 void (*free)(Record **), const char *setValues, const char *addName, Eant_StyleLibrary *library,
                 int32_t reuse, const char *reporter, Eerr_ErrorReport **err) {
  // A null record is the test for a failed SetValues call. Nothing was made, so there is nothing
  // to free here, unlike on the failed addition below.
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 1, setValues);
    return -1;
  }
  // The record exists, so whatever SetValues left in the report is discarded. Without this, the
  // test after the addition could take an old report for a failed addition and free a record the
  // library already holds.
  inner.Drop();
  // The addition is judged by its report, not by the number it returns. On success the record is
  // not freed here, since the library now has it.
  const int32_t number = add(style, library, reuse, &inner);
  if (inner) {
    // The library did not take the record: it is still ours. A failed addition answers -1, never
    // a number that names another style of the library.
    free(&style);
    lower::ReportCallee(err, inner, reporter, 2, addName);
    return -1;
  }
  return number;
}

// Binds AddStyle to the fill style functions, so that the three fill builders differ only in the
// values they set and the name they report under.
int32_t AddFill(Eant_FillStyle *style, lower::CalleeReport &inner, Eant_StyleLibrary *library, int32_t reuse,
                const char *reporter, Eerr_ErrorReport **err) {
  return AddStyle(style, inner, eant_FillStyleAddToLibrary, eant_FillStyleFree, "eant_FillStyleSetValues",
                  "eant_FillStyleAddToLibrary", library, reuse, reporter, err);
}

// A class default of one colour and one solid fill.
int32_t SolidFillDefault(Eant_StyleLibrary *library, int32_t red, int32_t green, int32_t blue, const char *reporter,
                         Eerr_ErrorReport **err) {
  // This helper does not clear err itself; the exported functions that call it do so first. Report
  // code 1 stands for the colour step and 2 for the fill step, under the name of the exported
  // caller.
  lower::CalleeReport inner;
  const int32_t color = evec_SymbologyCreateColor(library, red, green, blue, 1.0, &inner);
  // The comma expression files the report first and then yields -1 as the return value. The same
  // form is used for failures throughout these functions.
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyCreateColor"), -1;
  // The fill refers to its colour by library number, so the colour has to be added first. Reuse is
  // 0 here, whereas the colour is added with reuse 1.
  const int32_t fill = evec_SymbologyCreateSolidFill(library, color, 0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyCreateSolidFill"), -1;
  return fill;
}

// A class default of a black solid line.
int32_t SolidLineDefault(Eant_StyleLibrary *library, const char *reporter, Eerr_ErrorReport **err) {
  // Works as SolidFillDefault does, with the colour first and then the line that names it by
  // number. Arc and bounding box defaults both come from here and differ only in the reporter
  // name.
  lower::CalleeReport inner;
  const int32_t black = evec_SymbologyCreateDefaultColor(library, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyCreateDefaultColor"), -1;
  const int32_t line = evec_SymbologyCreateSolidLine(library, black, kDefaultUnits, kDefaultLineWidth, 0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyCreateSolidLine"), -1;
  return line;
}

} // namespace

extern "C" {

// Returns the colour's number in the library, or -1 with a report. The other builders pass this
// number on as their colour argument, so it has meaning only together with the same library.
int32_t evec_SymbologyCreateColor(Eant_StyleLibrary *styleLibrary, int32_t red, int32_t green, int32_t blue,
                                  double opacity, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The values form a variable argument list closed by EANT_KEY_END. The compiler does not convert
  // such arguments to the type the callee reads, so the components must stay int32_t and the
  // opacity a double: a literal 1 in place of 1.0 would be read wrongly.
  Eant_Color *color = eant_ColorSetValues(nullptr, nullptr, nullptr, &inner, EANT_KEY_RGB, red, green, blue,
                                          EANT_KEY_OPACITY, opacity, EANT_KEY_END);
  // Colours are always added with reuse: equal colours share one number.
  return AddStyle(color, inner, eant_ColorAddToLibrary, eant_ColorFree, "eant_ColorSetValues",
                  "eant_ColorAddToLibrary", styleLibrary, 1, "evec_SymbologyCreateColor", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultColor(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Black is 0, 0, 0 at full opacity 1.0. Because colours are added with reuse, repeated calls on
  // one library share a number.
  const int32_t color = evec_SymbologyCreateColor(styleLibrary, 0, 0, 0, 1.0, &inner);
  if (inner) return lower::ReportCallee(err, inner, "evec_SymbologyCreateDefaultColor", 1, "evec_SymbologyCreateColor"), -1;
  return color;
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateSolidLine(Eant_StyleLibrary *styleLibrary, int32_t color, const char *units,
                                      double width, int32_t reuse, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // With width 0.5 and colour number 3, the overline key is followed by 0, 0.5, 3. These go
  // through variable arguments, so 1.0 and 0.0 after the line pattern key must keep their decimal
  // points to be passed as doubles.
  Eant_LineStyle *line = eant_LineStyleSetValues(
      nullptr, nullptr, nullptr, &inner, EANT_KEY_STYLENAME, "Thin solid-color line", EANT_KEY_STYLEUNITS,
      EVEC_SYMBOLOGY_COORD_PAPER, units, EANT_KEY_OVERLINE, 0, width, color, EANT_KEY_LINEPATTERN, 0, 1.0, 0.0,
      EANT_KEY_END);
  return AddStyle(line, inner, eant_LineStyleAddToLibrary, eant_LineStyleFree, "eant_LineStyleSetValues",
                  "eant_LineStyleAddToLibrary", styleLibrary, reuse, "evec_SymbologyCreateSolidLine", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateSolidFill(Eant_StyleLibrary *styleLibrary, int32_t color, int32_t reuse,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The fill key takes 1 and the colour number, while the trace key takes 0 and -1, the -1
  // standing where a line style number would go. The outlined variants below change just these two
  // pairs.
  Eant_FillStyle *fill = eant_FillStyleSetValues(nullptr, nullptr, nullptr, &inner, EANT_KEY_STYLENAME,
                                                 kSolidFillName, EANT_KEY_FILL, 1, color, EANT_KEY_TRACE, 0, -1,
                                                 EANT_KEY_END);
  return AddFill(fill, inner, styleLibrary, reuse, "evec_SymbologyCreateSolidFill", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateOutlinedFill(Eant_StyleLibrary *styleLibrary, int32_t lineStyle, int32_t reuse,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The reverse of the solid fill: 0 and -1 for the fill, 1 and the line style number for the
  // trace. The line style must already be in the same library.
  Eant_FillStyle *fill = eant_FillStyleSetValues(nullptr, nullptr, nullptr, &inner, EANT_KEY_STYLENAME,
                                                 "Outlined fill", EANT_KEY_FILL, 0, -1, EANT_KEY_TRACE, 1, lineStyle,
                                                 EANT_KEY_END);
  return AddFill(fill, inner, styleLibrary, reuse, "evec_SymbologyCreateOutlinedFill", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateOutlinedSolidFill(Eant_StyleLibrary *styleLibrary, int32_t color, int32_t lineStyle,
                                              int32_t reuse, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Both pairs are switched on: for colour 2 and line style 5 the list carries 1, 2 for the fill
  // and 1, 5 for the trace.
  Eant_FillStyle *fill = eant_FillStyleSetValues(nullptr, nullptr, nullptr, &inner, EANT_KEY_STYLENAME,
                                                 kSolidFillName, EANT_KEY_FILL, 1, color, EANT_KEY_TRACE, 1,
                                                 lineStyle, EANT_KEY_END);
  return AddFill(fill, inner, styleLibrary, reuse, "evec_SymbologyCreateOutlinedSolidFill", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultAttributeStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  // Builds a chain in which each style names the one before it by number: black colour, solid
  // fill, then text style. Codes 1 to 4 follow these steps, with 3 for making the text record and
  // 4 for adding it.
  static const char *const reporter = "evec_SymbologyCreateDefaultAttributeStyle";
  lower::Clear(err);
  lower::CalleeReport inner;
  const int32_t black = evec_SymbologyCreateDefaultColor(styleLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyCreateDefaultColor"), -1;
  const int32_t fill = evec_SymbologyCreateSolidFill(styleLibrary, black, 0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyCreateSolidFill"), -1;
  // The text takes its colour through the fill number, not from a colour directly. The steps
  // AddStyle would do are written out here because the report codes are 3 and 4 instead of its 1
  // and 2.
  Eant_TextStyle *text = eant_TextStyleSetValues(nullptr, nullptr, nullptr, &inner, EANT_KEY_STYLENAME,
                                                 "Solid-fillStyle Zorude", EANT_KEY_TEXTUNITS,
                                                 EVEC_SYMBOLOGY_COORD_PAPER, kDefaultUnits, EANT_KEY_FONTNAME,
                                                 "galaxy.otl", EANT_KEY_TEXTFILL, fill, EANT_KEY_END);
  if (!text) return lower::ReportCallee(err, inner, reporter, 3, "eant_TextStyleSetValues"), -1;
  // Clears anything left by the SetValues call, so that the test below reflects the addition
  // alone.
  inner.Drop();
  const int32_t number = eant_TextStyleAddToLibrary(text, styleLibrary, 0, &inner);
  if (inner) {
    // After a failed addition the record still belongs to this function and must be freed before
    // returning.
    eant_TextStyleFree(&text);
    lower::ReportCallee(err, inner, reporter, 4, "eant_TextStyleAddToLibrary");
    return -1;
  }
  return number;
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultArcStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SolidLineDefault(styleLibrary, "evec_SymbologyCreateDefaultArcStyle", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultBboxStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SolidLineDefault(styleLibrary, "evec_SymbologyCreateDefaultBboxStyle", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultPolygonStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Cyan, the same colour the outlined polygon default uses for its interior.
  return SolidFillDefault(styleLibrary, 0, 255, 255, "evec_SymbologyCreateDefaultPolygonStyle", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultNoLabelStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SolidFillDefault(styleLibrary, 255, 0, 0, "evec_SymbologyCreateDefaultNoLabelStyle", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultMultiLabelStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return SolidFillDefault(styleLibrary, 0, 255, 0, "evec_SymbologyCreateDefaultMultiLabelStyle", err);
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyCreateDefaultOutlinedPolygonStyle(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyCreateDefaultOutlinedPolygonStyle";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Two colours come first, cyan for the interior and black for the outline, then the line that
  // uses black, then the fill that uses cyan and the line. Both colour steps report code 1 and the
  // line and fill steps both report 2, so the callee name in the report tells them apart.
  const int32_t cyan = evec_SymbologyCreateColor(styleLibrary, 0, 255, 255, 1.0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyCreateColor"), -1;
  const int32_t black = evec_SymbologyCreateDefaultColor(styleLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyCreateDefaultColor"), -1;
  const int32_t line = evec_SymbologyCreateSolidLine(styleLibrary, black, kDefaultUnits, kDefaultLineWidth, 0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyCreateSolidLine"), -1;
  // Argument order matters: colour number first, line style number second. Both are int32_t, so
  // the compiler would not notice a swap.
  const int32_t fill = evec_SymbologyCreateOutlinedSolidFill(styleLibrary, cyan, line, 0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyCreateOutlinedSolidFill"), -1;
  return fill;
} TAVIRON_GUARD(err, -1)

int32_t evec_SymbologyMakeSymbolDataFromName(const char *symbolName, Eant_SymbolLibrary *symbolLibrary,
                                             const char *fileName, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyMakeSymbolDataFromName";
  lower::Clear(err);
  lower::CalleeReport inner;
  // A name the file lacks gives -1, which the reference then carries.
  const int32_t number = eant_SymbolDataGetNumberByName(fileName, symbolName, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_SymbolDataGetNumberByName"), -1;
  // The owning wrapper frees the reference on the early returns below, until it is handed to the
  // symbol.
  lower::Owned<Eant_Style, eant_StyleFree> reference(eant_StyleSetValues(nullptr, fileName, symbolName, number, &inner));
  if (!reference) return lower::ReportCallee(err, inner, reporter, 2, "eant_StyleSetValues"), -1;
  lower::Owned<Eant_SymbolData, eant_SymbolDataFree> symbol(eant_SymbolDataCreate(&inner));
  if (!symbol) return lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolDataCreate"), -1;
  // Ownership moves to the symbol record here, so the wrapper no longer frees the reference when
  // it leaves scope.
  symbol->baseSymbol = reference.release();
  // A zero result means failure. The symbol is passed with get(), so the wrapper still owns it and
  // frees it on this return.
  if (!eant_SymbolDataSetValues(eint_GetInit(), symbolLibrary, symbol.get(), &inner, EANT_KEY_STYLENAME,
                                "Point Style", EANT_KEY_END))
    return lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolDataSetValues"), -1;
  // Leaves an empty report for the addition, whose failure is recognised by the report alone.
  inner.Drop();
  const int32_t added = eant_SymbolDataAddToLibrary(symbol.get(), symbolLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolDataAddToLibrary"), -1;
  // Only now does the library hold the symbol, so the wrapper must let go of it. Releasing before
  // the check above would leak the record on a failed addition, and not releasing at all would
  // free one the library uses.
  symbol.release();
  return added;
} TAVIRON_GUARD(err, -1)

void evec_SymbologyCreateFromOldStyleData(MVS *layer, int32_t red, int32_t green, int32_t blue, double size,
                                          const char *units, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyCreateFromOldStyleData";
  lower::Clear(err);
  // Both pointers are tested before the symbology is bound to a reference below, which would
  // otherwise dereference null.
  if (!layer || !layer->symbology) return lower::Report(err, reporter, 4, "Invalid input layer");
  Evec_Symbology &symbology = *layer->symbology;
  lower::CalleeReport inner;
  // The colour is made before the layer type is looked at, and a failure returns with the layer's
  // entries and display flags unchanged. For layer types the switch does not handle, this addition
  // is the only effect.
  const int32_t color = evec_SymbologyCreateColor(symbology.styleLibrary, red, green, blue, 1.0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyCreateColor");
  // A failing symbol or line builder is not reported: its -1 becomes the entry's style.
  lower::CalleeReport dropped;
  switch (layer->layerType) {
  // The label entry holds one use of its symbol: the one it numbered before is released once the
  // new one is in place, so that repeated calls leave one definition, not one per call.
  case EVEC_LAYER_POINT: {
    Evec_SymbologyStyleInfo &entry = symbology.label.defaultStyle;
    // Must be read before the entry is overwritten, as the old number is needed afterwards to
    // delete the old symbol.
    const int32_t previous = entry.style;
    const int32_t symbol = evec_SymbologyMakeSymbolDataFromName("crosshair", symbology.symbolLibrary, "misc.sml", &dropped);
    // The entry is given the units and a count of 3, matching the three params filled in below.
    // They are written only once this call has succeeded.
    evec_SymbologyStyleInfoSetValues(&entry, symbol, nullptr, units, 3, &inner);
    if (inner)
      return lower::ReportChained(err, inner, reporter, 3,
                                  "Error returned from evec_SymbologyStyleInfoSetValues for label symbology");
    entry.params[EVEC_PARAM_SIZE] = size;
    // The symbol comes from the library file, so the requested colour is applied as an override
    // param holding the colour's number, not built into the symbol.
    entry.params[EVEC_PARAM_OVERRIDE_COLOR] = color;
    entry.params[EVEC_PARAM_COORDSYS] = EVEC_SYMBOLOGY_COORD_PAPER;
    // A negative previous number means there is no old symbol to delete, and an equal one would
    // mean deleting the symbol just put in place. For example, previous 4 and new 7 deletes 4,
    // while previous -1 deletes nothing.
    if (previous >= 0 && previous != symbol && symbology.symbolLibrary)
      eant_SymbolDataDeleteFromList(previous, symbology.symbolLibrary->symbolDataList, &dropped);
    return;
  }
  case EVEC_LAYER_POLYGON:
    // A polygon layer is shown by its arcs alone, so polygons are turned off and arcs on before
    // the shared arc code sets the line. An arc layer enters below and keeps its display flags as
    // they were.
    symbology.polygon.displayed = EMSC_FALSE;
    symbology.arc.displayed = EMSC_TRUE;
    [[fallthrough]];
  case EVEC_LAYER_ARC: {
    // The arc entry holds one use of its line style, released as the label's symbol is.
    Evec_SymbologyStyleInfo &entry = symbology.arc.defaultStyle;
    const int32_t previous = entry.style;
    // For arcs, size is the line width. Units and colour are built into the line style itself,
    // which is why the entry below gets null units and a count of 0, unlike the point entry.
    const int32_t line = evec_SymbologyCreateSolidLine(symbology.styleLibrary, color, units, size, 0, &dropped);
    evec_SymbologyStyleInfoSetValues(&entry, line, nullptr, nullptr, 0, &inner);
    if (inner)
      return lower::ReportChained(err, inner, reporter, 2,
                                  "Error returned from evec_SymbologyStyleInfoSetValues for arc symbology");
    // Deletion comes last, after the entry has its new number, so the entry does not refer to a
    // deleted line. Since the line is added with reuse 0, a replaced style would otherwise stay in
    // the library after each call.
    if (previous >= 0 && previous != line && symbology.styleLibrary)
      eant_LineStyleDeleteFromLibrary(previous, symbology.styleLibrary, &dropped);
    return;
  }
  // Other layer types are left as they are, without a report.
  default: return;
  }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
