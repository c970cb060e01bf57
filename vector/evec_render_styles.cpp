// The renderer styles of a layer's symbology for drawing: the entry of each feature chosen, its
// annotation style evaluated, recoloured for selected features and cached in the entry; point
// symbols placed as a symbol element in the symbology's annotation info.
#include <cmath>
#include <numbers>
#include <utility>

#include "eant_base.h"
#include "eant_element.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "estr.h"
#include "evec_layer_internal.h"
#include "evec_render.h"
#include "evec_symbology_internal.h"

namespace taviron::vec {
namespace {

using Info = Evec_SymbologyStyleInfo;
using Feature = Evec_SymbologyFeature;

// The cached object of the entry for the selection state, and its release.
void *&Cached(Info &info, int32_t selected) { return selected ? info.selectedRenderStyle : info.renderStyle; }

// Turns a typed free function into one that takes the untyped slot of an entry, so that
// renderStyleFree can release a line, fill or text style or an element list alike. The slot is
// nulled afterwards, which makes the entry read as not cached.
template <class T, void (*Free)(T **)> void FreeAs(void **style) {
  T *typed = static_cast<T *>(*style);
  Free(&typed);
  *style = nullptr;
}

// Gives the list's release the plain shape that Owned and Cache take as a template argument.
void FreeElementList(Eant_Element **list) { eant_ElementListFree(list); }

// Hands the style over to the entry; the returned pointer is only borrowed from it. The slot is
// overwritten without releasing what it held, so callers come here with an empty slot or release
// the old object first. One renderStyleFree serves both the plain and the selected slot, so both
// must hold the same type.
template <class T, void (*Free)(T **)> T *Cache(Info &info, int32_t selected, T *style) {
  Cached(info, selected) = style;
  info.renderStyleFree = FreeAs<T, Free>;
  return style;
}

// Puts the selection of a record into a bool; callers turn it into the 0 or 1 that picks the slot
// in Cached.
bool Selected(MVS *layer, int32_t record) { return evec_ElementIsSelectedByRecNum(layer, record) != 0; }

// The feature's entry of the class, or the class's default entry.
Info *ChooseEntry(MVS *layer, Feature &feature, int32_t record, bool byFeature, Eerr_ErrorReport **err) {
  // The default entry is part of the feature itself, so this way never yields null; only the
  // lookup by feature can fail.
  if (!byFeature) return &feature.defaultStyle;
  return evec_SymbologyFeatureGetFeatureStyle(layer, &feature, record, err);
}

// The units named by a definition, or null.
const char *UnitsName(const Eant_CoordDefinition *units) {
  // A definition with an empty units string counts as naming none. InPixels answers false for the
  // null, so such a style keeps the caller's conversion.
  return units && units->units.count > 0 ? units->units.data : nullptr;
}

// The coordinate system of an entry's sizes; false when its parameter names none.
bool CoordSys(const Info *info, int32_t &system) {
  return ParamNumber(info, EVEC_PARAM_COORDSYS, kDefaultCoordSys, system);
}

// The renderer line style of an evaluated (flat) annotation line style.
Eevg_LineStyle *RendererLineStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                  const Eant_LineStyle &evaluated, Eant_CoordSysConversion *conversion,
                                  const char *reporter, Eerr_ErrorReport **err) {
  // Collects the reports of the called functions; each failure is passed on to err under the
  // caller's reporter name, with a code from 4 to 8 that tells which step failed.
  lower::CalleeReport inner;
  // Held by an owner until the end, so that each early return below frees the half-filled style.
  lower::Owned<Eevg_LineStyle, eevg_LineStyleFree> style(eevg_LineStyleCreate(&inner));
  if (!style) return lower::ReportCallee(err, inner, reporter, 4, "eevg_LineStyleCreate"), nullptr;
  // Called for the composition it is handed, which belongs to the new renderer style. The
  // annotation style it returns is only tested for null and is freed on return.
  lower::Owned<Eant_LineStyle, eant_LineStyleFree> again(
      eant_LineStyleEvaluate(toolkit, library, &evaluated, 1, &style->composition, conversion, &inner));
  if (!again) return lower::ReportCallee(err, inner, reporter, 5, "eant_LineStyleEvaluate"), nullptr;
  // The pattern's lengths are in the style's own units, so those go along with the conversion; the
  // arrow end below is treated the same way.
  if (!eant_GetLinePattern(&evaluated.linePattern, &style->pattern, evaluated.styleUnits, conversion, &inner))
    return lower::ReportCallee(err, inner, reporter, 6, "eant_GetLinePattern"), nullptr;
  style->lineJoin = evaluated.lineJoin;
  style->markEnd = evaluated.markEnd;
  style->startLineEnd = evaluated.startLineEnd;
  style->endLineEnd = evaluated.endLineEnd;
  if (evaluated.arrowEnd) {
    // Made before the old arrow end is released, so a failure leaves the style whole for its owner
    // to free.
    Eevg_ArrowEnd *arrow = eant_GetArrowEnd(evaluated.arrowEnd, evaluated.styleUnits, conversion, &inner);
    if (!arrow) return lower::ReportCallee(err, inner, reporter, 7, "eant_GetArrowEnd"), nullptr;
    // The style may have been created with an arrow end of its own, which would be lost if the
    // pointer were simply overwritten.
    eevg_ArrowEndFree(&style->arrowEnd);
    style->arrowEnd = arrow;
  }
  style->displayLine = evaluated.displayLine;
  style->useSymbol = evaluated.useSymbol;
  // The symbol is stored as part of the condition. On failure the style holds a null symbol and is
  // freed by its owner.
  if (evaluated.useSymbol == 1 && evaluated.lineSymbol &&
      !(style->lineSymbol = eant_GetLineSymbol(evaluated.lineSymbol, library, conversion, &inner)))
    return lower::ReportCallee(err, inner, reporter, 8, "eant_GetLineSymbol"), nullptr;
  return style.release();
}

// What the three fill resolvers differ in.
struct FillClass {
  // The public function's name, under which failures are reported.
  const char *reporter;
  // Picks the class within the symbology, read as symbology->*feature, so that one body serves the
  // polygon, noLabel and multiLabel classes.
  Feature Evec_Symbology::*feature;
  bool polygon; // the polygon class: entry by feature, opacity kept, codes from 2
};

// Looks up the entry's annotation fill, evaluates it, recolours it for a selected record, converts
// it to a renderer fill and leaves that in the entry. Solid and pattern fills are recoloured
// before the conversion, on the annotation style; a bare outline is recoloured after it, on the
// renderer's trace style. The result belongs to the entry, so the caller must not free it.
Eevg_FillStyle *FillStyle(const FillClass &how, MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                          Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const char *reporter = how.reporter;
  // Polygon codes run one higher, since code 1 is taken by the choice of the entry, which can fail
  // only there. A failed eant_FillStyleEvaluate, for instance, is 3 for polygons and 2 for the
  // other two classes.
  const int32_t shift = how.polygon ? 1 : 0;
  Evec_Symbology *symbology = layer ? layer->symbology : nullptr;
  lower::CalleeReport inner;
  if (!symbology) return lower::Report(err, reporter, 1, "Invalid input MVS"), nullptr;
  // Entries by feature need both the polygon class and attribute based symbology; otherwise the
  // record decides nothing but the selection.
  Info *entry = ChooseEntry(layer, symbology->*how.feature, record, how.polygon && symbology->attrBasedSymb == 1,
                            &inner);
  if (!entry) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyFeatureGetFeatureStyle"), nullptr;
  const int32_t selected = Selected(layer, record) ? 1 : 0;
  // On a hit the conversion, drawing and toolkit are not looked at: the style comes back at the
  // scale it was built for, until the entry is released.
  if (void *cached = Cached(*entry, selected)) return static_cast<Eevg_FillStyle *>(cached);
  Eant_StyleLibrary *library = symbology->styleLibrary;
  Eant_FillStyle *fill = eant_FillStyleLookupInLibrary(library, entry->style, &inner);
  if (!fill) return lower::ReportCallee(err, inner, reporter, 1 + shift, "eant_FillStyleLookupInLibrary"), nullptr;
  // The recolouring below works on this evaluated style, which is freed on return, and not on the
  // one looked up in the library, which other entries may name too.
  lower::Owned<Eant_FillStyle, eant_FillStyleFree> evaluated(
      eant_FillStyleEvaluate(toolkit, library, fill, 1, nullptr, conversion, &inner));
  if (!evaluated) return lower::ReportCallee(err, inner, reporter, 2 + shift, "eant_FillStyleEvaluate"), nullptr;
  bool recolourOutline = false;
  // The first case that fits wins: a solid fill, then a pattern, then a bare outline. A solid fill
  // that also has an outline therefore keeps the outline's own colour when selected.
  if (selected) {
    Eant_FillPattern *pattern = evaluated->pattern;
    if (evaluated->fill && pattern && pattern->solidFill) {
      // The lookup gets no report, because a missing colour is no failure here: it falls back to
      // the plain select colour, as does an opacity of 0. The other two classes take the plain
      // select colour without a lookup.
      const Eant_Color *colour = how.polygon ? eant_ColorLookupInLibrary(library, pattern->color, nullptr) : nullptr;
      if (!colour || colour->opacity == 0.0) {
        pattern->color = symbology->selectColor;
      } else {
        // The select colour at the fill's opacity, added once and reused.
        const Eant_Color *select = eant_ColorLookupInLibrary(library, symbology->selectColor, &inner);
        // A select colour that is not in the library gives a null copy as well, so both failures
        // end in the one report below.
        lower::Owned<Eant_Color, eant_ColorFree> copy(select ? eant_ColorCopy(select, nullptr, &inner) : nullptr);
        if (!copy) return lower::ReportCallee(err, inner, reporter, 7, "eant_ColorCopy"), nullptr;
        // A selected polygon whose fill has opacity 0.4 is thus drawn in the select colour at 0.4,
        // and what lies beneath it shows through as before.
        copy->opacity = colour->opacity;
        const int32_t number = eant_ColorAddToLibrary(copy.get(), library, 1, &inner);
        // The report, not the returned number, tells whether the colour was added.
        if (inner) return lower::ReportCallee(err, inner, reporter, 7, "eant_ColorAddToLibrary"), nullptr;
        pattern->color = number;
      }
    } else if (evaluated->fill && pattern && pattern->patternFill && pattern->pattern) {
      // The pattern's own symbols stay as they are; the override flag makes the select colour
      // replace theirs, so both fields must be set together.
      pattern->pattern->colorOverrideFlag = 1;
      pattern->pattern->overrideColor = symbology->selectColor;
    } else if (evaluated->trace) {
      // Only noted here, because the outline's colours are changed on the renderer's trace style,
      // which does not exist yet.
      recolourOutline = true;
    } else {
      // A fill with neither solid colour, pattern nor outline has nothing to show the selection
      // on, so it is reported instead of being drawn as if unselected.
      return lower::Report(err, reporter, 3 + shift, "Invalid fill style"), nullptr;
    }
  }
  lower::Owned<Eevg_FillStyle, eevg_FillStyleFree> style(eevg_FillStyleCreate(&inner));
  if (!style) return lower::ReportCallee(err, inner, reporter, 4 + shift, "eevg_FillStyleCreate"), nullptr;
  // Fills in the renderer style passed to it. The annotation style it returns is kept only to test
  // for failure and to be freed.
  lower::Owned<Eant_FillStyle, eant_FillStyleFree> rendered(eant_FillStyleEvaluateForRendering(
      toolkit, drawing, library, symbology->symbolLibrary, evaluated.get(), style.get(), conversion, &inner));
  if (!rendered)
    return lower::ReportCallee(err, inner, reporter, 5 + shift, "eant_FillStyleEvaluateForRendering"), nullptr;
  Eevg_LineStyle *outline = style->traceStyle;
  // An outline that is not displayed or has no lines is left alone, and the style is cached as it
  // is.
  if (recolourOutline && outline && outline->displayLine && outline->composition.count > 0) {
    // Fetched before any old colour is freed, so that a failure leaves the composition whole for
    // the style's owner to free.
    Eevg_Color *colour = eant_GetColor(toolkit, library, symbology->selectColor, &inner);
    if (!colour) return lower::ReportCallee(err, inner, reporter, 6 + shift, "eant_GetColor"), nullptr;
    for (int32_t i = 1; i < outline->composition.count; ++i) eevg_ColorFree(&outline->composition.data[i].color);
    outline->composition.count = 1;
    eevg_ColorFree(&outline->composition.data[0].color);
    // The composition owns the colour from here on, so it must not be freed separately.
    outline->composition.data[0].color = colour;
  }
  // Cached only now that each step has succeeded, so a failure never leaves a partly built style
  // in the entry.
  return Cache<Eevg_FillStyle, eevg_FillStyleFree>(*entry, selected, style.release());
}

// The renderer text style of an entry (alignment given), sized by its parameters, recoloured when
// selected; the caller's codes for the failures in turn (the size's check last).
Eevg_TextStyle *TextStyle(MVS *layer, Eant_CoordSysConversion *conversion, Eint_InitToolkitData *toolkit,
                          Info &entry, int32_t selected, const Eevg_Align &align, bool extraAngle,
                          const char *reporter, const int32_t (&codes)[5], Eerr_ErrorReport **err) {
  // Not tested here: callers have checked the layer and its symbology with HasSymbology and have
  // found the entry's slot empty.
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  lower::Owned<Eevg_TextStyle, eevg_TextStyleFree> style(
      eant_GetTextStyle(toolkit, symbology->styleLibrary, &align, entry.style, conversion, &inner));
  if (!style) return lower::ReportCallee(err, inner, reporter, codes[0], "eant_GetTextStyle"), nullptr;
  int32_t system = 0;
  // Uses the last code, the one shared with the size check below, as both mean a bad parameter in
  // the entry.
  if (!CoordSys(&entry, system))
    return lower::Report(err, reporter, codes[4], "Invalid text coordinate system %g",
                         Param(&entry, EVEC_PARAM_COORDSYS, kDefaultCoordSys)),
           nullptr;
  lower::Owned<Eant_CoordDefinition, eant_CoordDefinitionFree> units(
      eant_CoordDefinitionSetValues(nullptr, system, entry.units, &inner));
  if (!units) return lower::ReportCallee(err, inner, reporter, codes[1], "eant_CoordDefinitionSetValues"), nullptr;
  // Must live as long as the conversion pointer taken from it, since ConversionForUnits may return
  // its address.
  Eant_CoordSysConversion working;
  const double given = Param(&entry, EVEC_PARAM_SIZE, kDefaultSize);
  // The size is read in the entry's coordinate system and units and scaled along x only. For a
  // size in pixels, the drawing's pixel stands in for the paper.
  const double size = eant_CoordSysConversionScaleAndTransformX(
      ConversionForUnits(entry.units, PixelLength::Carried, conversion, working), units.get(), given, &inner);
  // Any returned number could be a size, so the report is the only sign of failure.
  if (inner)
    return lower::ReportCallee(err, inner, reporter, codes[2], "eant_CoordSysConversionScaleAndTransformX"), nullptr;
  // A height that is not a number (a damaged sidecar, a caller's parameter) would lay the text out
  // nowhere and draw nothing without a word.
  if (!std::isfinite(given) || !std::isfinite(size))
    return lower::Report(err, reporter, codes[4], "Invalid text size %g", given), nullptr;
  // The entry's size replaces whatever height the annotation style brought along.
  style->textHeight = size;
  // A rotated layer turns its text a quarter turn, which is pi / 2 in radians. The angle parameter
  // is added to it unconverted, so it has to be in radians too.
  style->textAngle = layer->rotateText ? std::numbers::pi / 2 : 0.0;
  if (extraAngle) style->textAngle += Param(&entry, EVEC_PARAM_ANGLE, kDefaultAngle);
  // The select colour goes into the characters' fill, and the outline and shadow are switched off,
  // as they would still show in their own colours.
  if (selected) {
    Eevg_Color *colour = eant_GetColor(toolkit, symbology->styleLibrary, symbology->selectColor, &inner);
    if (!colour) return lower::ReportCallee(err, inner, reporter, codes[3], "eant_GetColor"), nullptr;
    Eevg_FillStyle *fill = style->charFillStyle;
    if (fill && fill->pattern) {
      eevg_ColorFree(&fill->pattern->color);
      fill->pattern->color = colour;
      fill->trace = 0;
    } else {
      // With no pattern to take the colour nothing else would own it, so it is freed here.
      eevg_ColorFree(&colour);
    }
    style->shadow = 0;
  }
  return Cache<Eevg_TextStyle, eevg_TextStyleFree>(entry, selected, style.release());
}

// The attribute text of the record's label into text, with the attribute class's entry.
Info *AttributeText(MVS *layer, int32_t record, char *text, int32_t size, const char *reporter,
                    const int32_t (&codes)[3], Eerr_ErrorReport **err) {
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  // The steps build on each other: the entry, then the table row of the record, then the string of
  // the class's attribute in that row. The text goes into the caller's buffer and the entry is
  // returned for the style.
  Info *entry = ChooseEntry(layer, symbology->attribute, record, symbology->attrBasedSymb == 1, &inner);
  if (!entry)
    return lower::ReportCallee(err, inner, reporter, codes[0], "evec_SymbologyFeatureGetFeatureStyle"), nullptr;
  // Attributes are read by row, not by record number, so the record has to be translated first.
  // The report alone tells of a failure.
  const int32_t row = evec_GetRowNumberFromRecord(layer, record, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, codes[1], "evec_GetRowNumberFromRecord"), nullptr;
  // This call signals failure by returning 0 and gives no report of its own to pass on.
  if (!evec_GetAttributeStringFromRow(layer, row, symbology->attribute.attributeNumber, text, size))
    return lower::Report(err, reporter, codes[2], "Error returned from evec_GetAttributeStringFromRow"), nullptr;
  return entry;
}

// Covers a null layer as well as a layer without symbology, and writes the report itself, so
// callers just return.
bool HasSymbology(MVS *layer, const char *reporter, Eerr_ErrorReport **err) {
  if (layer && layer->symbology) return true;
  lower::Report(err, reporter, 1, "Invalid input MVS");
  return false;
}

// The symbol of a class's default entry through the symbol hook (nodes and tie points).
int32_t DefaultSymbol(const char *reporter, Feature Evec_Symbology::*feature, MVS *layer, int32_t selected,
                      Eant_CoordSysConversion *conversion, Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                      Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return 0;
  Evec_Symbology *symbology = layer->symbology;
  // A missing hook is reported just like a hook that failed.
  if (!symbology->symbolGetDataFunc) return lower::Report(err, reporter, 1, "Error returned from symbolGetDataFunc"), 0;
  lower::CalleeReport inner;
  // The class's default entry is passed by address, so whatever the hook caches stays with the
  // class.
  const int32_t symbol = symbology->symbolGetDataFunc(layer, conversion, point, toolkit,
                                                       &(symbology->*feature).defaultStyle, selected, &inner);
  // The return value cannot show a failure: 0 is returned on errors, and evec_SymbologyGetSymbol
  // returns 0 on success too.
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "symbolGetDataFunc"), 0;
  return symbol;
}

// The symbol and render function of a class's default entry (nodes and tie points).
int32_t DefaultSymbolAndRender(const char *reporter, Feature Evec_Symbology::*feature, MVS *layer, int32_t selected,
                               Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                               Eint_InitToolkitData *toolkit, Evec_SymbolRenderFunction *render,
                               Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return 0;
  lower::CalleeReport inner;
  // On success this also sets *render. On failure it returns before doing so, and the caller's
  // render function stays as it was.
  const int32_t symbol = evec_SymbologyGetSymbolAndRenderFunc(
      layer, conversion, point, toolkit, &(layer->symbology->*feature).defaultStyle, selected, render, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyGetSymbolAndRenderFunc"), 0;
  return symbol;
}

// The renderer alignment of an alignment code: vertical code / 3, horizontal code mod 3 (codes
// outside 0 to 8 are taken as the nearest).
Eevg_Align Alignment(double code) {
  // Clamped before the cast, since converting a double outside the integer's range is undefined. A
  // fraction is cut off, so 4.7 counts as 4; an infinite code or one that is not a number gives 0.
  const int32_t c = std::isfinite(code) ? static_cast<int32_t>(std::fmin(8.0, std::fmax(0.0, code))) : 0;
  // Code 5 gives vertical 5 / 3 = 1 and horizontal 5 mod 3 = 2; code 12 is clamped to 8 and gives
  // 2 and 2.
  return Eevg_Align{c / 3, c % 3};
}

// The first point of a points matrix.
bool FirstPoint(const Egda_BaseData *point, double &x, double &y) {
  lower::PointView view;
  // Further points are ignored. When there is no point, x and y are left untouched and the caller
  // reports it.
  if (!point || !lower::ViewPoints(point, view, 2) || view.n < 1) return false;
  x = view.X(0);
  y = view.Y(0);
  return true;
}

} // namespace

namespace {
// Map units per pixel of the drawing in progress on this thread, carried along x and y and in line
// units; zero outside a drawing.
thread_local double pixelX = 0.0, pixelY = 0.0, pixelLine = 0.0;
// Has static storage because ConversionForUnits leaves a pointer to it in working conversions that
// are used after it returns.
char kPixels[] = "pixels";
} // namespace

// Takes the plural and the singular spelling; null units are not pixels.
bool InPixels(const char *units) { return units && (estr_Eqic(units, "pixels") || estr_Eqic(units, "pixel")); }

// Measures the pixel of the drawing now starting and keeps it for this thread while the object
// lives. The outer drawing's values are saved first, so drawings can be nested.
DrawingPixelScope::DrawingPixelScope(Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing)
    : saved_{pixelX, pixelY, pixelLine} {
  // Zeroed before anything can fail, so that an early return means "no pixel known" and never
  // leaves the outer drawing's pixel in force.
  pixelX = pixelY = pixelLine = 0.0;
  if (!conversion || !drawing) return;
  // Line units: the renderer's sub-pixels (eighths) of a long line width, for precision, and of a
  // shorter one where that would not fit the renderer's 32 bits.
  double probe = 4096.0;
  // The answer is a whole number of eighths, so a long probe spreads the rounding over 4096 line
  // units instead of one.
  int32_t eighths = eevg_LineUnitsToPixels(drawing, probe);
  if (eighths >= (1 << 30)) {
    // Shortens the probe so that the second answer comes near 2^20. A first answer of 2^30, for
    // example, scales the probe from 4096 down to 4.
    probe *= double(1 << 20) / eighths;
    eighths = eevg_LineUnitsToPixels(drawing, probe);
  }
  // Pixels per line unit: 65536 eighths for 4096 units is 65536 / 32768 = 2, and so half a line
  // unit per pixel. An answer that is still too large counts as unknown.
  const double line = eighths < (1 << 30) ? eighths / (8.0 * probe) : 0.0;
  // An unusable result leaves pixelLine at zero, but the map pixel below is still measured,
  // because the two do not depend on each other.
  if (std::isfinite(line) && line > 0.0) pixelLine = 1.0 / line;
  // A map unit carried into the drawing's world, then into its pixels.
  Eant_CoordDefinition map{EEVG_MAP, {0, nullptr}};
  lower::CalleeReport inner;
  const double worldX = eant_CoordSysConversionScaleAndTransformX(conversion, &map, 1.0, &inner);
  // Not attempted once x has failed, as the report already holds that failure.
  const double worldY = inner ? 0.0 : eant_CoordSysConversionScaleAndTransformY(conversion, &map, 1.0, &inner);
  double deviceX = 0.0, deviceY = 0.0;
  if (!inner) eevg_PointScaleToDevice(drawing, worldX, worldY, &deviceX, &deviceY, &inner);
  // Only the length matters; a device axis that runs against the world's gives a negative value.
  deviceX = std::fabs(deviceX);
  deviceY = std::fabs(deviceY);
  // Both axes are set or neither is, so a pixel is never known along one axis only.
  if (inner || !std::isfinite(deviceX) || !std::isfinite(deviceY) || deviceX <= 0.0 || deviceY <= 0.0) return;
  // The inverse, as lengths in pixels are to become map units: 0.4 pixels per map unit gives 2.5
  // map units per pixel.
  pixelX = 1.0 / deviceX;
  pixelY = 1.0 / deviceY;
}

// Gives the outer drawing its pixel back. The values belong to the thread, so scopes must end on
// the thread they began on and in reverse order.
DrawingPixelScope::~DrawingPixelScope() {
  pixelX = saved_[0];
  pixelY = saved_[1];
  pixelLine = saved_[2];
}

// Returns either the conversion it was given or the address of working, filled in for lengths in
// pixels. The caller must keep working alive as long as it uses the result, and must not free the
// result.
Eant_CoordSysConversion *ConversionForUnits(const char *units, PixelLength kind,
                                            Eant_CoordSysConversion *conversion, Eant_CoordSysConversion &working) {
  // Line widths have one pixel size for both axes; other lengths take the map pixel, which can
  // differ between x and y.
  const double x = kind == PixelLength::Line ? pixelLine : pixelX;
  const double y = kind == PixelLength::Line ? pixelLine : pixelY;
  // Outside a drawing, or when its pixel could not be measured, the lengths are zero and the
  // conversion is used unchanged.
  if (!conversion || !InPixels(units) || x <= 0.0 || y <= 0.0) return conversion;
  // Paper lengths in pixels then stay pixels and the paper scale makes them map units.
  working = *conversion;
  working.pageUnits = kPixels;
  // With 2.5 map units per pixel, a paper length of 4 pixels comes to 10 map units.
  working.pageScaleX = x;
  working.pageScaleY = y;
  // The copy shares the original's map transform, so it must not count as its owner, or the
  // transform could be released twice.
  working.ownsMapTransform = 0;
  return &working;
}

// Zero outside a drawing, so callers have to test it before using it as a factor.
double MapUnitsPerPixelX() { return pixelX; }

// The two steps below report under the public function's name, since they are the two halves of
// its work.
constexpr const char *kLabelSymbolReporter = "evec_SymbologyGetLabelSymbolAndRenderFunc";

// First half of the label symbol: finds the entry without placing a symbol, so that a caller can
// look at it with CachedLabelSymbol before the second half. It does not clear err; the public
// function does that.
Info *LabelSymbolEntry(MVS *layer, int32_t record, Eerr_ErrorReport **err) {
  const char *reporter = kLabelSymbolReporter;
  if (!HasSymbology(layer, reporter, err)) return nullptr;
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  Info *entry = evec_GetPointStyle(layer, record, symbology->styleLibrary, symbology->symbolLibrary, &inner);
  // Tested before the entry, because a null entry without a report is no failure: it means that
  // the point has no style of its own and takes the label class's entry.
  if (inner) return lower::ReportChained(err, inner, reporter, 15072, "Error returned from evec_GetPointStyle"), nullptr;
  if (!entry && !(entry = ChooseEntry(layer, symbology->label, record, symbology->attrBasedSymb == 1, &inner)))
    return lower::ReportChained(err, inner, reporter, 15082, "Error returned from evec_SymbologyFeatureGetFeatureStyle"),
           nullptr;
  return entry;
}

// Second half: places the symbol for an entry from LabelSymbolEntry and sets the render function
// to draw it with. The entry is chosen by record, but the selection is looked up anew.
int32_t LabelSymbolAndRenderFunc(MVS *layer, int32_t record, Info *entry, Eant_CoordSysConversion *conversion,
                                 Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                 Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const int32_t symbol = evec_SymbologyGetSymbolAndRenderFunc(layer, conversion, point, toolkit, entry,
                                                              Selected(layer, record) ? 1 : 0, render, &inner);
  if (inner)
    return lower::ReportChained(err, inner, kLabelSymbolReporter, 15099,
                                "Error returned from evec_SymbologyGetSymbolAndRenderFunc"),
           0;
  return symbol;
}

// Gives the element list already cached for the record's selection state, or null when there is
// none or when other hooks are in use.
Eant_Element *CachedLabelSymbol(MVS *layer, Info *entry, int32_t record) {
  // Both ways of evec_SymbologyGetSymbolAndRenderFunc come to evec_SymbologyGetSymbol and
  // evec_RenderSymbolsAsVectors with the symbology's own hooks.
  const Evec_Symbology *symbology = layer && entry ? layer->symbology : nullptr;
  // The cast below holds only with these two hooks: another one could keep an object of a
  // different type in the same slot. The annotation info is required because
  // evec_SymbologyGetSymbol reuses a cached list only when there is one.
  if (!symbology || !symbology->annotationInfo || symbology->symbolGetDataFunc != evec_SymbologyGetSymbol ||
      symbology->symbolRenderFunc != evec_RenderSymbolsAsVectors)
    return nullptr;
  return static_cast<Eant_Element *>(Cached(*entry, Selected(layer, record) ? 1 : 0));
}
} // namespace taviron::vec

using namespace taviron;
using namespace taviron::vec;

extern "C" {

Eevg_LineStyle *evec_SymbologyGetArcLineStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                              Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetArcLineStyle";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return nullptr;
  Evec_Symbology *symbology = layer->symbology;
  // Needed before the entry is chosen, as the selection decides which entry it is.
  const int32_t selected = Selected(layer, record) ? 1 : 0;
  lower::CalleeReport inner;
  // A selected arc takes the class's default entry even with attribute based symbology. Selected
  // arcs therefore share one style, cached once, whatever their features' own lines look like.
  Info *entry = ChooseEntry(layer, symbology->arc, record, symbology->attrBasedSymb == 1 && !selected, &inner);
  if (!entry) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyFeatureGetFeatureStyle"), nullptr;
  // Borrowed from the entry and returned as it was built; the conversion plays no part on a hit.
  if (void *cached = Cached(*entry, selected)) return static_cast<Eevg_LineStyle *>(cached);
  Eant_StyleLibrary *library = symbology->styleLibrary;
  Eant_LineStyle *line = eant_LineStyleLookupInLibrary(library, entry->style, &inner);
  if (!line) return lower::ReportCallee(err, inner, reporter, 2, "eant_LineStyleLookupInLibrary"), nullptr;
  // A line in pixels is evaluated with the drawing's pixel as its paper.
  Eant_CoordSysConversion working;
  // The units of the library's line decide the conversion here, since the evaluated units are not
  // known before the call.
  lower::Owned<Eant_LineStyle, eant_LineStyleFree> evaluated(eant_LineStyleEvaluate(
      toolkit, library, line, 1, nullptr,
      ConversionForUnits(UnitsName(line->styleUnits), PixelLength::Line, conversion, working), &inner));
  if (!evaluated) return lower::ReportCallee(err, inner, reporter, 3, "eant_LineStyleEvaluate"), nullptr;
  // The evaluated line can be in other units than the library's, so the conversion is chosen
  // again. The original is still in conversion at this point, and working is simply filled afresh.
  conversion = ConversionForUnits(UnitsName(evaluated->styleUnits), PixelLength::Line, conversion, working);
  // Done on the evaluated line before RendererLineStyle builds the composition and the line symbol
  // from it, so both come out in the select colour.
  if (selected) {
    if (evaluated->displayLine == 1 && evaluated->overLines.count > 0) {
      // Only the first line is kept: a road drawn as three lines over each other becomes a single
      // line in the select colour.
      evaluated->overLines.count = 1;
      evaluated->overLines.data[0].color = symbology->selectColor;
    }
    if (evaluated->useSymbol == 1 && evaluated->lineSymbol) {
      evaluated->lineSymbol->colorOverrideFlag = 1;
      evaluated->lineSymbol->overrideColor = symbology->selectColor;
    }
  }
  // Has already written its report under this function's name when it returns null.
  Eevg_LineStyle *style = RendererLineStyle(toolkit, library, *evaluated, conversion, reporter, err);
  if (!style) return nullptr;
  return Cache<Eevg_LineStyle, eevg_LineStyleFree>(*entry, selected, style);
} TAVIRON_GUARD(err, nullptr)

Eevg_FillStyle *evec_SymbologyGetPolygonFillStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                  Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit,
                                                  Eerr_ErrorReport **err) try {
  // The only class with entries by feature, the fill's opacity kept for selected records, and the
  // codes shifted by one.
  static constexpr FillClass kHow{"evec_SymbologyGetPolygonFillStyle", &Evec_Symbology::polygon, true};
  return FillStyle(kHow, layer, record, conversion, drawing, toolkit, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FillStyle *evec_SymbologyGetNoLabelFillStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                  Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit,
                                                  Eerr_ErrorReport **err) try {
  // One entry serves the whole class; the record only tells whether its plain or its selected fill
  // is wanted.
  static constexpr FillClass kHow{"evec_SymbologyGetNoLabelFillStyle", &Evec_Symbology::noLabel, false};
  return FillStyle(kHow, layer, record, conversion, drawing, toolkit, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FillStyle *evec_SymbologyGetMultiLabelFillStyle(MVS *layer, int32_t record,
                                                     Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                                     Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  // Works like the noLabel class, but with an entry of its own, so the two fills are cached apart.
  static constexpr FillClass kHow{"evec_SymbologyGetMultiLabelFillStyle", &Evec_Symbology::multiLabel, false};
  return FillStyle(kHow, layer, record, conversion, drawing, toolkit, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_LineStyle *evec_SymbologyGetBboxLineStyle(MVS *layer, Eant_CoordSysConversion *conversion,
                                               Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetBboxLineStyle";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return nullptr;
  Info &entry = layer->symbology->bBox.defaultStyle;
  // A bounding box has no record and cannot be selected, so only the plain slot is used.
  if (entry.renderStyle) return static_cast<Eevg_LineStyle *>(entry.renderStyle);
  lower::CalleeReport inner;
  // Looks up and converts the line in one call. There is no recolouring step in between, so no
  // evaluated annotation style is needed here.
  Eevg_LineStyle *style = eant_GetLineStyle(toolkit, layer->symbology->styleLibrary, entry.style, conversion, &inner);
  if (!style) return lower::ReportCallee(err, inner, reporter, 1, "eant_GetLineStyle"), nullptr;
  return Cache<Eevg_LineStyle, eevg_LineStyleFree>(entry, 0, style);
} TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *evec_SymbologyGetTextStyle(MVS *layer, int32_t, Eant_CoordSysConversion *conversion,
                                           Eint_InitToolkitData *toolkit, char *, Evec_SymbologyStyleInfo *styleInfo,
                                           int32_t selected, int32_t *alignment, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetTextStyle";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return nullptr;
  if (!styleInfo) return lower::Report(err, reporter, 1, "Invalid input styleInfo"), nullptr;
  // Brought to 0 or 1, since it also picks the slot under which the style is cached.
  selected = selected ? 1 : 0;
  if (void *cached = Cached(*styleInfo, selected)) return static_cast<Eevg_TextStyle *>(cached);
  // A given alignment is vertical first, then horizontal, the same order that Alignment produces.
  // It becomes part of the style when that is built, so a cached style keeps the one it was built
  // with.
  const Eevg_Align align = alignment ? Eevg_Align{alignment[0], alignment[1]}
                                     : Alignment(Param(styleInfo, EVEC_PARAM_ALIGNMENT, 0.0));
  // In the order of the steps in TextStyle: text style, units, scaling, select colour, and last
  // the checks of the coordinate system and size.
  static constexpr int32_t kCodes[] = {1, 2, 3, 4, 5};
  return TextStyle(layer, conversion, toolkit, *styleInfo, selected, align, true, reporter, kCodes, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *evec_SymbologyGetAttributeTextStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                    Eint_InitToolkitData *toolkit, char *text, int32_t size,
                                                    Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetAttributeTextStyle";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return nullptr;
  static constexpr int32_t kTextCodes[] = {1, 2, 3};
  // Comes before the look into the cache, because the style may be shared by many records while
  // the text belongs to this one. The caller's buffer is thus filled on a hit too.
  Info *entry = AttributeText(layer, record, text, size, reporter, kTextCodes, err);
  if (!entry) return nullptr;
  const int32_t selected = Selected(layer, record) ? 1 : 0;
  if (void *cached = Cached(*entry, selected)) return static_cast<Eevg_TextStyle *>(cached);
  const Eevg_Align align = Alignment(Param(entry, EVEC_PARAM_ALIGNMENT, 0.0));
  // Continues after the codes 1 to 3 of AttributeText. The select colour has 8 and the parameter
  // checks 7, so the numbers do not follow the order of the steps.
  static constexpr int32_t kCodes[] = {4, 5, 6, 8, 7};
  // False leaves out the entry's angle parameter, so this text is turned only by the layer's
  // rotateText.
  return TextStyle(layer, conversion, toolkit, *entry, selected, align, false, reporter, kCodes, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_TextStyle *evec_SymbologyGetAttributeTextStyleAndRenderFunc(MVS *layer, int32_t record,
                                                                 Eant_CoordSysConversion *conversion,
                                                                 Eint_InitToolkitData *toolkit, char *text,
                                                                 int32_t size, Evec_TextRenderFunction *render,
                                                                 Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetAttributeTextStyleAndRenderFunc";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return nullptr;
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  Info *entry = nullptr;
  // A text layer is first asked for the record's own style. If it has one, AttributeText is
  // skipped and the text goes to the hook just as the caller passed it.
  if (layer->elementClass == EVEC_CLASS_TEXT) {
    entry = evec_GetTextStyle(layer, record, symbology->styleLibrary, symbology->symbolLibrary, &inner);
    // Tested before the entry, since null without a report only means that the attribute class's
    // entry is to be used.
    if (inner) return lower::ReportChained(err, inner, reporter, 14850, "Error returned from evec_GetTextStyle"), nullptr;
  }
  if (!entry) {
    static constexpr int32_t kTextCodes[] = {14860, 14870, 14877};
    if (!(entry = AttributeText(layer, record, text, size, reporter, kTextCodes, err))) return nullptr;
  }
  const Eevg_Align align = Alignment(Param(entry, EVEC_PARAM_ALIGNMENT, 0.0));
  // Vertical first, as evec_SymbologyGetTextStyle reads the pair.
  int32_t alignment[2] = {align.yalign, align.xalign};
  const int32_t selected = Selected(layer, record) ? 1 : 0;
  if (!symbology->textGetDataFunc)
    return lower::Report(err, reporter, 14932, "Error returned from textGetDataFunc"), nullptr;
  Eevg_TextStyle *style =
      symbology->textGetDataFunc(layer, record, conversion, toolkit, text, entry, selected, alignment, &inner);
  // Here null is a failure even without a report, unlike with the symbol hooks, whose result is a
  // number.
  if (inner || !style) return lower::ReportCallee(err, inner, reporter, 14932, "textGetDataFunc"), nullptr;
  // Optional, and set only on success, so that the caller never gets a render function without a
  // style to go with it.
  if (render) *render = symbology->textRenderFunc;
  return style;
} TAVIRON_GUARD(err, nullptr)

int32_t evec_SymbologySetupSymbolElement(MVS *layer, Eant_CoordSysConversion *conversion, double x, double y,
                                         Eint_InitToolkitData *toolkit, Evec_SymbologyStyleInfo *styleInfo,
                                         int32_t selected, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologySetupSymbolElement";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return 0;
  // The conversion is required here because its map transform and map units are read directly
  // below.
  if (!styleInfo || !conversion) return lower::Report(err, reporter, 1, "Invalid input styleInfo"), 0;
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  // Made on first use; later symbols of the layer share it.
  if (!symbology->annotationInfo) {
    evec_SymbologyAntInfoCreate(toolkit, layer, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyAntInfoCreate"), 0;
  }
  Eant_AnnotationInfo *info = symbology->annotationInfo;
  // Set again for each symbol, so the info follows the symbology's current libraries. They are
  // only lent: evec_SymbologyAntInfoCreate takes them out again before it frees an info.
  info->styleLib = symbology->styleLibrary;
  info->symbolLib = symbology->symbolLibrary;
  lower::Owned<Eant_Style, eant_StyleFree> symbol(eant_StyleSetValues(nullptr, nullptr, nullptr, styleInfo->style, &inner));
  if (!symbol) return lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_StyleSetValues for symbolStyle"), 0;
  // Bit 0 of the options keeps symbols upright; otherwise they turn against the map's rotation.
  double angle = 0.0;
  // On a map turned by 0.3 the symbol is turned by -0.3. Without a map transform there is no
  // rotation to undo and the angle stays 0.
  if (!(symbology->options & EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS) && conversion->mapTransform)
    angle = -exfr_XFormFindRotationAngle(conversion->mapTransform, nullptr);
  // Added on top of the above, so it turns upright symbols as well.
  if (layer->rotateText == 1) angle += std::numbers::pi / 2;
  const double override = Param(styleInfo, EVEC_PARAM_OVERRIDE_COLOR, kNoOverrideColor);
  // A size in pixels becomes the map length of that many pixels of the drawing in progress.
  int32_t scaleSystem = 0;
  // Only remembered for now: a size in pixels is given in map units instead and does not need the
  // named system, so a bad one matters only for the other sizes.
  const bool systemNamed = CoordSys(styleInfo, scaleSystem);
  const char *scaleUnits = styleInfo->units;
  double size = Param(styleInfo, EVEC_PARAM_SIZE, kDefaultSize);
  // Both are needed. Outside a drawing no pixel is known, and the size goes on with its own units
  // and system.
  const bool inPixels = InPixels(scaleUnits) && MapUnitsPerPixelX() > 0.0;
  if (inPixels) {
    scaleSystem = EEVG_MAP;
    scaleUnits = conversion->mapUnits;
    // The pixel along x serves for the whole symbol, as it has a single size: 8 pixels at 2.5 map
    // units each become 20 map units.
    size *= MapUnitsPerPixelX();
  }
  // A size that is not a number (a damaged sidecar, a caller's parameter) would place the symbol
  // nowhere and draw nothing without a word; a coordinate system or an override colour that is no
  // 32-bit number names none.
  if (!std::isfinite(size)) return lower::Report(err, reporter, 6, "Invalid symbol size %g", size), 0;
  if (!inPixels && !systemNamed)
    return lower::Report(err, reporter, 6, "Invalid symbol coordinate system %g",
                         Param(styleInfo, EVEC_PARAM_COORDSYS, kDefaultCoordSys)),
           0;
  // The element takes the colour as a whole number, while the parameter is a double. The double is
  // kept for the message and for the test against -1, which means no override.
  int32_t overrideNumber = 0;
  if (!ParamNumber(styleInfo, EVEC_PARAM_OVERRIDE_COLOR, kNoOverrideColor, overrideNumber))
    return lower::Report(err, reporter, 6, "Invalid symbol override colour %g", override), 0;
  // The keys and their values form one flat list ending in EANT_ELEMKEY_END, so each value must
  // stay in place and in type behind its key. The null second argument asks for a new element; the
  // call for selected symbols passes this one instead, to change it.
  lower::Owned<Eant_Element, FreeElementList> element(eant_SymbolElementSetValues(
      info, nullptr, conversion, &inner, EANT_ELEMKEY_POSITIONUNITS, int32_t{EEVG_MAP}, conversion->mapUnits,
      EANT_ELEMKEY_SCALEUNITS, scaleSystem, scaleUnits, EANT_ELEMKEY_SYMBOLCENTER, x, y, EANT_ELEMKEY_SYMBOLSCALE,
      size, EANT_ELEMKEY_SYMBOLORIENTATION,
      angle, EANT_ELEMKEY_SYMBOLDATABYSTYLE, symbol.get(), EANT_ELEMKEY_OVERRIDECOLOR, override != -1.0 ? 1 : 0,
      overrideNumber, EANT_ELEMKEY_END));
  if (!element) return lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolElementSetValues"), 0;
  // A second pass over the finished element, so the select colour replaces an override colour from
  // the entry's parameter.
  if (selected) {
    lower::Owned<Eant_Style, eant_StyleFree> colour(
        eant_StyleSetValues(nullptr, nullptr, nullptr, symbology->selectColor, &inner));
    if (!colour)
      return lower::ReportChained(err, inner, reporter, 4, "Error returned from eant_StyleSetValues for colorStyle"), 0;
    if (!eant_SymbolElementSetValues(info, element.get(), conversion, &inner, EANT_ELEMKEY_OVERRIDECOLORBYSTYLE, 1,
                                     colour.get(), EANT_ELEMKEY_END))
      return lower::ReportChained(err, inner, reporter, 5,
                                  "Error returned from eant_SymbolElementSetValues for override color"),
             0;
  }
  // The element list belongs to the entry (for the selection state); the annotation info borrows
  // it until the next symbol.
  void *&cached = Cached(*styleInfo, selected ? 1 : 0);
  // The info may still be borrowing the list that is about to be freed, so its pointer has to go
  // first.
  if (info->elements == cached) info->elements = nullptr;
  // The old list is released only now, after the new one is complete; a failure further up leaves
  // the entry with its former symbol. Without this release, Cache would overwrite the pointer and
  // the list would be lost.
  if (cached && styleInfo->renderStyleFree) styleInfo->renderStyleFree(&cached);
  info->elements = Cache<Eant_Element, FreeElementList>(*styleInfo, selected ? 1 : 0, element.release());
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                Eint_InitToolkitData *toolkit, Evec_SymbologyStyleInfo *styleInfo, int32_t selected,
                                Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetSymbol";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return 0;
  double x = 0.0, y = 0.0;
  // A symbol needs a place, so a missing or empty points matrix is an error here, even when the
  // symbol is cached.
  if (!styleInfo || !FirstPoint(point, x, y)) return lower::Report(err, reporter, 1, "Invalid input point"), 0;
  selected = selected ? 1 : 0;
  Evec_Symbology *symbology = layer->symbology;
  Eant_AnnotationInfo *info = symbology->annotationInfo;
  lower::CalleeReport inner;
  // The cached list is reused only while there is an annotation info to lend it to. If there is
  // none, the setup below creates the info and builds the symbol anew.
  if (void *cached = Cached(*styleInfo, selected); info && cached) {
    // The element list stays the entry's; the annotation info only borrows it.
    info->elements = static_cast<Eant_Element *>(cached);
    // Only the centre moves. Size, angle and colour stay as they were when the element was built,
    // which spares the full setup for each further point of the same entry.
    eant_SymbolElementSetCenter(info->elements, x, y, conversion, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_SymbolElementSetCenter"), 0;
    return 0;
  }
  // Places the symbol in the info and caches it in the entry, so the next point with this entry
  // and selection state takes the short way above.
  evec_SymbologySetupSymbolElement(layer, conversion, x, y, toolkit, styleInfo, selected, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologySetupSymbolElement"), 0;
  return 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                             Eint_InitToolkitData *toolkit, Evec_SymbologyStyleInfo *styleInfo,
                                             int32_t selected, Evec_SymbolRenderFunction *render,
                                             Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetSymbolAndRenderFunc";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return 0;
  if (!styleInfo) return lower::Report(err, reporter, 1, "Invalid input styleInfo"), 0;
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  // The symbology's own hooks are used only for entries with noSmartData equal to 1; otherwise, or
  // when no hook is set, the built-in pair below does the work.
  if (styleInfo->noSmartData == 1 && symbology->symbolGetDataFunc) {
    const int32_t symbol = symbology->symbolGetDataFunc(layer, conversion, point, toolkit, styleInfo, selected, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 1, "symbolGetDataFunc"), 0;
    // The two hooks belong together: what symbolGetDataFunc prepared is drawn with the same
    // symbology's render function.
    if (render) *render = symbology->symbolRenderFunc;
    return symbol;
  }
  const int32_t symbol = evec_SymbologyGetSymbol(layer, conversion, point, toolkit, styleInfo, selected, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyGetSymbol"), 0;
  // The counterpart of evec_SymbologyGetSymbol; setting the hook's render function here would pair
  // it with a symbol that the hook did not prepare.
  if (render) *render = evec_RenderSymbolsAsVectors;
  return symbol;
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetLabelSymbol(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                     Egda_BaseData *point, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyGetLabelSymbol";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return 0;
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  // Goes straight to the label class and does not ask evec_GetPointStyle, so a point's own style
  // is not considered on this way.
  Info *entry = ChooseEntry(layer, symbology->label, record, symbology->attrBasedSymb == 1, &inner);
  if (!entry) return lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyFeatureGetFeatureStyle"), 0;
  // Here the hook is required; there is no falling back to evec_SymbologyGetSymbol.
  if (!symbology->symbolGetDataFunc) return lower::Report(err, reporter, 2, "Error returned from symbolGetDataFunc"), 0;
  const int32_t symbol = symbology->symbolGetDataFunc(layer, conversion, point, toolkit, entry,
                                                       Selected(layer, record) ? 1 : 0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "symbolGetDataFunc"), 0;
  return symbol;
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetLabelSymbolAndRenderFunc(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                  Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                  Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err) try {
  // Cleared here once, since neither of the two halves does so.
  lower::Clear(err);
  Info *entry = LabelSymbolEntry(layer, record, err);
  // A null entry has already been reported, so 0 is returned without a further report.
  return entry ? LabelSymbolAndRenderFunc(layer, record, entry, conversion, point, toolkit, render, err) : 0;
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetTiePointSymbolAndRenderFunc(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                     Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                     Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err) try {
  // Tie points have records and can be selected, but they have no entries by feature: the record
  // only picks the slot of the default entry. __func__ makes the reports carry this function's
  // name.
  return DefaultSymbolAndRender(__func__, &Evec_Symbology::tic, layer, Selected(layer, record) ? 1 : 0, conversion,
                                point, toolkit, render, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetNodeSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion,
                                                 Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                 Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err) try {
  // Nodes come without a record, so they are never selected and use only the plain slot.
  return DefaultSymbolAndRender(__func__, &Evec_Symbology::node, layer, 0, conversion, point, toolkit, render, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetPsNodeSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion,
                                                   Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                   Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err) try {
  // Has a default entry of its own, so its symbol is cached apart from that of the other nodes.
  return DefaultSymbolAndRender(__func__, &Evec_Symbology::psNode, layer, 0, conversion, point, toolkit, render, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetDangNodeSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion,
                                                     Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                     Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err) try {
  return DefaultSymbolAndRender(__func__, &Evec_Symbology::dangNode, layer, 0, conversion, point, toolkit, render,
                                err);
} TAVIRON_GUARD(err, 0)

void evec_SymbologyAntInfoCreate(Eint_InitToolkitData *toolkit, MVS *layer, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyAntInfoCreate";
  lower::Clear(err);
  if (!HasSymbology(layer, reporter, err)) return;
  Evec_Symbology *symbology = layer->symbology;
  lower::CalleeReport inner;
  // Created before the old info is touched, so a failure here leaves the symbology with the one it
  // had.
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit, &inner);
  if (!info) return lower::ReportCallee(err, inner, reporter, 1, "eant_AnnotationInfoCreate");
  if (Eant_AnnotationInfo *old = std::exchange(symbology->annotationInfo, info)) {
    // What the old info borrowed stays its owners'.
    old->elements = nullptr;
    // The libraries belong to the symbology and the elements to a style entry. They are taken out
    // so that freeing the info does not free them as well.
    old->styleLib = nullptr;
    old->symbolLib = nullptr;
    eant_AnnotationInfoFree(&old);
  }
  // Optional: without a box on the layer, the info simply gets none.
  if (layer->bBox) {
    // A box of its own is filled from the layer's and freed on return.
    lower::Owned<Evec_Bbox, evec_BboxDelete> box(evec_BboxCreate(&inner));
    if (!box) return lower::ReportCallee(err, inner, reporter, 2, "evec_BboxCreate");
    lower::PointView from, to;
    // Copies the two corner points, or fewer if the layer's box holds fewer.
    if (lower::ViewPoints(layer->bBox, from, 2, 2) && lower::ViewPoints(box.get(), to, 2, 2))
      for (int32_t i = 0; i < 2 && i < from.n; ++i) to.Set(i, from.X(i), from.Y(i));
    eant_SetAntBoundingBox(info, box.get(), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_SetAntBoundingBox");
  }
  eant_GetFakeEevgDrawing(info, nullptr, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 6, "eant_GetFakeEevgDrawing");
  // Lets annotation elements read the layer's attributes, with the layer as the data passed along.
  // The casts switch off the compiler's check, so the signatures of the two functions must be kept
  // in step with the Eant types by hand.
  eant_AnnotationDBIDataFunctionsAndDataSet(
      info, reinterpret_cast<Eant_AttributeStringFunction>(evec_GetAttributeStringFromRow),
      reinterpret_cast<Eant_ColumnNumberFunction>(evec_GetColumnNumberFromName), layer, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 7, "eant_AnnotationDBIDataFunctionsAndDataSet");
} TAVIRON_GUARD_VOID(err)

int32_t evec_SymbologyGetTiePointSymbol(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                        Egda_BaseData *point, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  // Like the variant with a render function, but always through the symbology's hook, which must
  // therefore be set.
  return DefaultSymbol(__func__, &Evec_Symbology::tic, layer, Selected(layer, record) ? 1 : 0, conversion, point,
                       toolkit, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetNodeSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                    Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  // Passes 0 for the selection, as there is no record to look up.
  return DefaultSymbol(__func__, &Evec_Symbology::node, layer, 0, conversion, point, toolkit, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetPsNodeSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                      Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  return DefaultSymbol(__func__, &Evec_Symbology::psNode, layer, 0, conversion, point, toolkit, err);
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyGetDangNodeSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                        Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  return DefaultSymbol(__func__, &Evec_Symbology::dangNode, layer, 0, conversion, point, toolkit, err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
