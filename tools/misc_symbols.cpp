// Writes the default symbol library "misc.sml" that a new vector symbology names for its point
// classes: five small dark figures ("circle", "crosshair", "rectangle with crosshair", "circle
// with crosshair", "diamond"), each a symbol made from a group of filled polygons one point across
// their centre. The build runs it into its symbols folder, and the library is installed from there.
//
//   misc_symbols <file>     the file is replaced when it exists
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eant.h"
#include "eant_group.h"
#include "eant_shape.h"
#include "eant_symbol.h"
#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"

namespace {

using Points = std::vector<double>; // x0, y0, x1, y1, ...

const Points kOctagon = {1, 0.4, 0.4, 1, -0.4, 1, -1, 0.4, -1, -0.4, -0.4, -1, 0.4, -1, 1, -0.4};
const Points kCross = {0.12, 1, -0.12, 1, -0.12, 0.12, -1, 0.12, -1, -0.12, -0.12, -0.12, -0.12, -1,
                       0.12, -1, 0.12, -0.12, 1, -0.12, 1, 0.12, 0.12, 0.12};
const Points kSquare = {-1, -1, 1, -1, 1, 1, -1, 1};
const Points kDiamond = {0, 1, 1, 0, 0, -1, -1, 0};

// One filled polygon in the fill style; null after a report.
Eant_Element *Polygon(const Points &xy, int32_t fill, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  const int32_t n = static_cast<int32_t>(xy.size() / 2);
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(1, err);
  if (!block) return nullptr;
  Eant_Element *polygon = nullptr;
  if ((block->parts[0] = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err))) {
    std::memcpy(block->parts[0]->origin, xy.data(), xy.size() * sizeof(double));
    polygon = eant_PolygonElementSetValues(nullptr, nullptr, conversion, err, EANT_ELEMKEY_POLYGONCOORDS, EANT_LOCAL,
                                           block, EANT_ELEMKEY_FILLSTYLE, fill, EANT_ELEMKEY_END);
  }
  efga_CoordBlockDelete(block, nullptr);
  return polygon;
}

// The symbol `name` made of the polygons (the first drawn first: a figure in the outline style
// under a cross in the solid one); false after a report.
bool AddSymbol(Eant_SymbolLibrary *library, const char *name, const std::vector<std::pair<Points, int32_t>> &parts,
               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  Eant_Element *children = nullptr, *last = nullptr;
  for (const auto &[xy, fill] : parts) {
    Eant_Element *polygon = Polygon(xy, fill, conversion, err);
    if (!polygon) {
      eant_ElementListFree(&children);
      return false;
    }
    if (last) {
      last->next = polygon;
      polygon->previous = last;
    } else {
      children = polygon;
    }
    last = polygon;
  }
  Eant_Element *group = eant_GroupElementSetValues(nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, name,
                                                   EANT_ELEMKEY_CHILDREN, children, EANT_ELEMKEY_END);
  if (!group) {
    eant_ElementListFree(&children);
    return false;
  }
  eant_SymbolDataMakeFromGroupAndAddToLibrary(library, group, name, conversion, err);
  eant_ElementFreeElement(&group);
  return !*err;
}

// A style added to the library; -1 after a report.
int32_t Colour(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, int red, int green, int blue,
               Eerr_ErrorReport **err) {
  Eant_Color *colour = eant_ColorSetValues(toolkit, styles, nullptr, err, EANT_KEY_RGB, red, green, blue, EANT_KEY_END);
  return colour ? eant_ColorAddToLibrary(colour, styles, 0, err) : -1;
}

bool Write(Eint_InitToolkitData *toolkit, const char *file, Eerr_ErrorReport **err) {
  Eant_CoordSysConversion *conversion =
      eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "points", "meters", err);
  Eant_SymbolLibrary *library = conversion ? eant_SymbolLibraryCreate(err) : nullptr;
  if (library && !(library->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, err))) eant_SymbolLibraryFree(&library);
  bool written = false;
  if (library) {
    Eant_StyleLibrary *styles = library->styleLibrary;
    const int32_t dark = Colour(toolkit, styles, 40, 40, 40, err);
    Eant_FillStyle *solid = *err ? nullptr
                                 : eant_FillStyleSetValues(toolkit, styles, nullptr, err, EANT_KEY_FILL, 1, dark,
                                                           EANT_KEY_END);
    const int32_t fill = solid ? eant_FillStyleAddToLibrary(solid, styles, 0, err) : -1;
    Eant_LineStyle *thin = *err ? nullptr
                                : eant_LineStyleSetValues(toolkit, styles, nullptr, err, EANT_KEY_STYLEUNITS, EEVG_OUTPUT,
                                                          "points", EANT_KEY_OVERLINE, 0, 1.0, dark, EANT_KEY_END);
    const int32_t line = thin ? eant_LineStyleAddToLibrary(thin, styles, 0, err) : -1;
    Eant_FillStyle *traced = *err ? nullptr
                                  : eant_FillStyleSetValues(toolkit, styles, nullptr, err, EANT_KEY_FILL, 0, -1,
                                                            EANT_KEY_TRACE, 1, line, EANT_KEY_END);
    const int32_t outline = traced ? eant_FillStyleAddToLibrary(traced, styles, 0, err) : -1;
    const struct {
      const char *name;
      std::vector<std::pair<Points, int32_t>> parts;
    } symbols[] = {{"circle", {{kOctagon, fill}}},
                   {"crosshair", {{kCross, fill}}},
                   {"rectangle with crosshair", {{kSquare, outline}, {kCross, fill}}},
                   {"circle with crosshair", {{kOctagon, outline}, {kCross, fill}}},
                   {"diamond", {{kDiamond, fill}}}};
    for (const auto &symbol : symbols)
      if (*err || !AddSymbol(library, symbol.name, symbol.parts, conversion, err)) break;
    std::remove(file);
    Eant_SymbolLibraryLayer *layer = *err ? nullptr : eant_SymbolLibraryLayerNew(toolkit, file, library, err);
    if (layer) {
      eant_SymbolLibraryLayerWrite(layer, err); // the layer owns the library from here
      eant_SymbolLibraryLayerClose(layer, *err ? nullptr : err);
      written = !*err;
    } else {
      eant_SymbolLibraryFree(&library);
    }
  }
  eant_CoordSysConversionFree(&conversion);
  return written;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: misc_symbols <file>\n");
    return 2;
  }
  Eerr_ErrorReport *err = nullptr;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err && Write(toolkit, argv[1], &err)) return 0;
  std::fprintf(stderr, "misc_symbols: %s could not be written\n", argv[1]);
  if (err) eerr_PrintErrorReport(err, 1, nullptr);
  eerr_DeleteErrorReportEx(&err);
  return 1;
}
