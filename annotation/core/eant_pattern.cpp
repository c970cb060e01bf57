// Fill patterns and pattern fills: their setters, comparisons and prints, and symbol patterns for
// drawing: a pattern fill drawn once into a tile of pixels that the renderer's pixel writers repeat
// over a filled area, the renderer fill pattern that carries the tile, and the evaluation of fill
// styles for a drawing that makes those tiles.
#include <cmath>
#include <cstring>
#include <memory>

#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_symbol_internal.h"
#include "internal.h"
#include "efio.h"
#include "emsc.h"
#include "owned_records.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// What one tile drawing holds; all of it is freed when the drawing ends, however it ends.
struct TileDrawing {
  // The members are filled one after another by eant_RenderPixRectStackCreate, so an early return
  // leaves the later ones null. The null defaults are what lets the destructor run after any of
  // those steps.
  Eevg_DeviceInfo *device = nullptr;
  Eevg_WorldInfo *world = nullptr;
  Eevg_GrIOInfo *grIO = nullptr;
  Eevg_Control *control = nullptr;
  Eevg_Drawing *drawing = nullptr;
  Eant_CoordSysConversion *conversion = nullptr;
  Eant_AnnotationInfo *info = nullptr;

  TileDrawing() = default;
  // Two copies would free the same records twice, so the struct can be neither copied nor
  // assigned.
  TileDrawing(const TileDrawing &) = delete;
  TileDrawing &operator=(const TileDrawing &) = delete;
  // The order matters: the throw-away layer and its conversion go first, then the drawing is ended
  // and freed while the control, graphics output, world and device it was opened with still exist.
  // No report is passed to the drawing calls, so a failure during this clean-up is not passed on.
  ~TileDrawing() {
    eant_AnnotationInfoFree(&info);
    eant_CoordSysConversionFree(&conversion);
    if (drawing) {
      eevg_DrawingEnd(drawing, nullptr);
      eevg_DrawingFree(&drawing, nullptr);
    }
    if (control) eevg_Free(&control, nullptr);
    eevg_GrIOInfoFree(&grIO);
    eevg_WorldInfoFree(&world);
    eevg_DeviceInfoFree(&device);
  }
};

// The tile's only pixel writer: the colour at (column, image row), fully covered.
void PutTilePixel(void *userData, const Eevg_Color *color, const double *position, Eerr_ErrorReport **) {
  // The user data is the stack stored in grIO->userData. Its four planes are made together with
  // the same size, so the bounds and offset taken from plane 0 serve for the others too.
  auto *stack = static_cast<Egda_BaseDataStack *>(userData);
  if (!stack || !color || !position) return;
  const Egda_BaseData *plane = stack->layers[0];
  const double x = std::trunc(position[0]), y = std::trunc(position[1]);
  // The test is written as a negation so that a NaN position, for which each comparison is false,
  // is rejected before the casts below. Positions outside the tile are dropped silently.
  if (!(x >= 0 && y >= 0 && x < plane->columns && y < plane->rows)) return;
  // A row takes pitch elements, which need not equal the column count. With a pitch of 16,
  // position (3.7, 2.2) truncates to column 3 of row 2 and gives 2 * 16 + 3 = 35. The product is
  // formed in ptrdiff_t so that it does not overflow 32 bits.
  const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * plane->pitch + static_cast<std::ptrdiff_t>(x);
  stack->layers[0]->origin[at] = static_cast<uint8_t>(color->red);
  stack->layers[1]->origin[at] = static_cast<uint8_t>(color->green);
  stack->layers[2]->origin[at] = static_cast<uint8_t>(color->blue);
  // Plane 3 is the coverage. The colour's own opacity is not consulted: a pixel the symbol touches
  // becomes fully opaque and replaces the background that FillPlane put there.
  stack->layers[3]->origin[at] = 255;
}

// Fills every pixel of the plane with the value.
void FillPlane(Egda_BaseData *plane, uint8_t value) {
  // Goes row by row because the pitch may be wider than the columns; any padding between rows is
  // left untouched.
  for (int32_t row = 0; row < plane->rows; ++row)
    std::memset(plane->origin + static_cast<std::ptrdiff_t>(row) * plane->pitch, value,
                static_cast<std::size_t>(plane->columns));
}

// The scales of a pair carried through the map transform at the reference coordinate: the
// lengths of the columns of the transformed linear part, each with the sign of the old value.
bool TransformScales(const Eant_CoordSysConversion &given, double &x, double &y, Eerr_ErrorReport **err) {
  // The polynomial is built without rotation and from absolute values, because the lengths read
  // back from it carry no sign; the signs are put back at the end. If -3 and 4 go in and the
  // carried lengths are 6 and 2, the pair becomes -6 and 2.
  const lower::PolynomialPtr scales(
      eant_AffinePolynomialCreate(given.referenceCoord, 0, std::fabs(x), std::fabs(y), err));
  if (!scales) return false;
  const lower::PolynomialPtr carried(exfr_TransformObjectPoly(given.mapTransform, scales.get(), 1, 1, err));
  if (!carried) return false;
  double angle = 0, xScale = 0, yScale = 0;
  // The returned coordinate serves here only to tell success from failure. It belongs to this
  // function and is freed at once; the angle is not used either.
  Eevg_Coord *origin = eant_ParametersGetFromPolynomial(carried.get(), &angle, &xScale, &yScale, err);
  if (!origin) return false;
  eevg_CoordFree(&origin);
  // x and y are written only after each step has succeeded, so a failed call leaves the caller's
  // scales as they were.
  x = std::copysign(xScale, x);
  y = std::copysign(yScale, y);
  return true;
}

// A pattern's symbol is drawn into its tile with the styles of the libraries, so a symbol drawn
// with a fill whose pattern is that symbol (directly or through other patterns) would make tiles
// within tiles without end: the tiles being made on this thread are counted, and one nested deeper
// than any pattern of patterns needs is refused. (Each tile draws over copies of the libraries, so
// the symbols cannot be told apart by their records.)
constexpr int32_t kMostNestedTiles = 16;
// Being thread-local, the count needs no lock, and tiles made on other threads do not add to the
// depth seen here.
thread_local int32_t tNestedTiles = 0;

// Scope guard for the depth count: the destructor takes back what the constructor added on each
// way out of the tile drawing, error returns and exceptions included. Copying is disabled because
// a copy would count down without having counted up.
class NestedTile {
public:
  NestedTile() { ++tNestedTiles; }
  ~NestedTile() { --tNestedTiles; }
  NestedTile(const NestedTile &) = delete;
  NestedTile &operator=(const NestedTile &) = delete;
};

// The pixels of a tile side of `device` device units, at most `limit`: rounded half away from
// zero, at least 1. capped is set when the limit cut it.
int32_t TileSide(double device, int32_t limit, bool &capped) {
  // The sign only tells the direction of the device axis, so a size of -12.5 gives 13 pixels, just
  // as 12.5 does.
  const double side = std::fabs(device);
  // The half is added so that only a size that would round to more than the limit counts as cut.
  // With a limit of 100, a size of 100.4 rounds to 100 and is not reported, while 100.5 would
  // round to 101 and is cut to 100. A limit below 1 means no limit.
  if (limit >= 1 && side >= limit + 0.5) {
    capped = true;
    return limit;
  }
  // A cell smaller than a pixel still needs a tile with something in it, so 0.2, which rounds to
  // 0, gives 1.
  const double rounded = std::round(side);
  return rounded <= 1 ? 1 : static_cast<int32_t>(rounded);
}

// The level of the chain that sets the pattern of the style (the library it stands in with it):
// the style itself, or the nearest base whose mask holds the pattern; null when none does.
const Eant_FillStyle *PatternLevel(Eint_InitToolkitData *toolkit, const Eant_FillStyle *style,
                                   Eant_StyleLibrary *&library) {
  // Evaluation has already refused a chain that loops; the count only bounds the walk.
  for (int32_t depth = 0; style && depth < 4096; ++depth) {
    // The level nearest to the style wins, because a pattern set there overrides that of its
    // bases. At this point library is the one that holds the returned level, which may differ from
    // the one passed in.
    if (style->mask & EANT_FILL_PATTERN) return style;
    if (!style->baseStyle) return nullptr;
    // Reports of the lookups are dropped on purpose: a base that cannot be found ends the walk
    // with null, and the caller then keeps the ordinary evaluation.
    lower::CalleeReport ignored;
    Eant_StyleLibrary *base = eant_StyleLibraryGetFromStyle(toolkit, library, style->baseStyle, &ignored);
    if (!base) return nullptr;
    // The library has to move along with the style, since the base's number is looked up in the
    // base's library. If a style in one library has a base in a second and that base sets the
    // pattern, the caller gets the second library back.
    library = base;
    style = eant_FillStyleLookupInLibrary(library, style->baseStyle->number, &ignored);
  }
  return nullptr;
}

// Passes a callee's warning on beside a result (a report with a result is a warning).
void PassWarning(Eerr_ErrorReport **err, lower::CalleeReport &inner, const char *reporter, int32_t code,
                 const char *callee) {
  // Does nothing when the callee left no report, so callers can pass their inner report on without
  // testing it first.
  if (inner) ReportWarning(err, inner, reporter, code, "Error returned from %s", callee);
}

// The library's fill style `number` for rendering: null for -1 (no style) without a report, and
// null after the report (code 1) when the library has none of that number.
Eant_FillStyle *FillStyleToRender(const char *reporter, Eant_StyleLibrary *library, int32_t number,
                                  Eerr_ErrorReport **err) {
  // Both outcomes without a style return null, so a caller can tell "no style wanted" from "not
  // found" only by looking at the report.
  if (number == -1) return nullptr;
  lower::CalleeReport inner;
  Eant_FillStyle *style = eant_FillStyleLookupInLibrary(library, number, &inner);
  if (!style) lower::ReportCallee(err, inner, reporter, 1, "eant_FillStyleLookupInLibrary");
  return style;
}

} // namespace

extern "C" {

// ---- Fill patterns and pattern fills ------------------------------------------------------------

Eant_FillPattern *eant_FillPatternSetValues(Eant_FillPattern *pattern, int32_t color, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  if (!pattern && !(pattern = eant_FillPatternCreate(&inner))) {
    lower::ReportCallee(err, inner, "eant_FillPatternSetValues", 1, "eant_FillPatternCreate");
    return nullptr;
  }
  // Only the flags and the colour change. A pattern fill already attached to a given pattern stays
  // attached and allocated; patternFill 0 just marks it as not in use.
  pattern->solidFill = 1;
  pattern->color = color;
  pattern->patternFill = 0;
  return pattern;
}
TAVIRON_GUARD(err, nullptr)

Eant_PatternFill *eant_PatternFillSetValues(Eant_PatternFill *fill, int32_t scaleCoordSys, const char *scaleUnits,
                                            int32_t positionCoordSys, const char *positionUnits, double scale,
                                            double xsep, double ysep, Eant_Style *symbol, int32_t colorOverrideFlag,
                                            int32_t overrideColor, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PatternFillSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  // made is set only when the fill was created here. The failure path frees through made, so a
  // record the caller passed in is never freed by this function.
  Eant_PatternFill *made = nullptr;
  if (!fill && !(fill = made = eant_PatternFillCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_PatternFillCreate");
    return nullptr;
  }
  // Sets one of the two unit definitions. The slot is overwritten only when the call returned a
  // definition; otherwise the failure is reported with the code of that slot and a fill created
  // here is freed.
  const auto units = [&](Eant_CoordDefinition *&slot, int32_t coordSys, const char *name, int32_t code,
                         const char *callee) {
    if (Eant_CoordDefinition *set = eant_CoordDefinitionSetValues(slot, coordSys, name, &inner)) {
      slot = set;
      return true;
    }
    lower::ReportCallee(err, inner, reporter, code, callee);
    eant_PatternFillFree(&made);
    return false;
  };
  if (!units(fill->scaleUnits, scaleCoordSys, scaleUnits, 2, "eant_CoordDefinitionSetValues for scaleUnits") ||
      !units(fill->positionUnits, positionCoordSys, positionUnits, 3,
             "eant_CoordDefinitionSetValues for positionUnits"))
    return nullptr;
  // Nothing below can fail. The symbol is taken over only here, after both unit definitions are
  // set, so on a failure the caller still owns the symbol it passed.
  fill->scale = scale;
  fill->xsep = xsep;
  fill->ysep = ysep;
  fill->colorOverrideFlag = colorOverrideFlag;
  fill->overrideColor = overrideColor;
  // On success the fill owns the symbol. The comparison covers a caller that passes back the
  // symbol already held: freeing it first would leave the fill pointing to freed memory.
  if (fill->symbol != symbol) {
    eant_StyleFree(&fill->symbol);
    fill->symbol = symbol;
  }
  return fill;
}
TAVIRON_GUARD(err, nullptr)

Eant_FillPattern *eant_FillPatternSetAllValues(Eant_FillPattern *pattern, int32_t solidFill, int32_t color,
                                               int32_t patternFill, int32_t scaleCoordSys, const char *scaleUnits,
                                               int32_t positionCoordSys, const char *positionUnits, double scale,
                                               double xsep, double ysep, Eant_Style *symbol,
                                               int32_t colorOverrideFlag, int32_t overrideColor,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_FillPatternSetAllValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  // As in eant_PatternFillSetValues, made marks a record created here, which is the only one freed
  // on failure.
  Eant_FillPattern *made = nullptr;
  if (!pattern && !(pattern = made = eant_FillPatternCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_FillPatternCreate");
    return nullptr;
  }
  pattern->solidFill = solidFill;
  pattern->color = color;
  pattern->patternFill = patternFill;
  // Any value other than 1 means no pattern, so the old pattern fill is dropped. The unit, scale
  // and symbol arguments are then ignored, and the symbol stays with the caller.
  if (patternFill != 1) {
    eant_PatternFillFree(&pattern->pattern);
    return pattern;
  }
  // An existing pattern fill is passed in and updated in place; when there is none, the callee
  // creates one. Either way the returned pointer is the one to store.
  Eant_PatternFill *fill =
      eant_PatternFillSetValues(pattern->pattern, scaleCoordSys, scaleUnits, positionCoordSys, positionUnits, scale,
                                xsep, ysep, symbol, colorOverrideFlag, overrideColor, &inner);
  if (!fill) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_PatternFillSetValues");
    eant_FillPatternFree(&made);
    return nullptr;
  }
  pattern->pattern = fill;
  return pattern;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_PatternFillCompare(const Eant_PatternFill *a, const Eant_PatternFill *b, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Two null fills count as equal, a null and a non-null one as different. The result is 1 for
  // equal and 0 for different.
  if (!a || !b) return !a && !b ? 1 : 0;
  // The numbers are compared exactly, without a tolerance, so a separation of 0.1 + 0.2 does not
  // equal one of 0.3. Reports of the nested comparisons are discarded: a result other than 1
  // simply counts as different.
  return eant_CoordDefinitionCompare(a->scaleUnits, b->scaleUnits, nullptr) == 1 &&
                 eant_CoordDefinitionCompare(a->positionUnits, b->positionUnits, nullptr) == 1 &&
                 a->scale == b->scale && a->xsep == b->xsep && a->ysep == b->ysep &&
                 eant_StyleCompare(a->symbol, b->symbol, nullptr) == 1 &&
                 a->colorOverrideFlag == b->colorOverrideFlag && a->overrideColor == b->overrideColor
             ? 1
             : 0;
}
TAVIRON_GUARD(err, 0)

int32_t eant_FillPatternCompare(const Eant_FillPattern *a, const Eant_FillPattern *b, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!a || !b) return !a && !b ? 1 : 0;
  // The attached pattern fills are compared even when both patternFill flags are 0, so two
  // patterns that differ only in an attached fill that is switched off are different.
  return a->solidFill == b->solidFill && a->color == b->color && a->patternFill == b->patternFill &&
                 eant_PatternFillCompare(a->pattern, b->pattern, nullptr) == 1
             ? 1
             : 0;
}
TAVIRON_GUARD(err, 0)

void eant_PatternFillPrint(const Eant_PatternFill *fill, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PatternFillPrint";
  lower::Clear(err);
  // The heading is printed before the null test, so a null fill still shows up in the output as an
  // empty entry.
  efio_Printf("PatternFill:\n");
  if (!fill) return;
  lower::CalleeReport inner;
  eant_CoordDefinitionPrint(fill->scaleUnits, &inner);
  // The second definition is printed only if the first raised no report, so the report passed on
  // is that of the first failure. Both share code 1.
  if (!inner) eant_CoordDefinitionPrint(fill->positionUnits, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionPrint");
  efio_Printf("    scale - %lf\n    xsep - %lf\n    ysep - %lf\n", fill->scale, fill->xsep, fill->ysep);
  eant_StylePrint(fill->symbol, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_StylePrint");
  efio_Printf("    colorOverrideFlag - %d\n    overrideColor - %ld\n", fill->colorOverrideFlag,
              static_cast<long>(fill->overrideColor));
}
TAVIRON_GUARD_VOID(err)

void eant_FillPatternPrint(const Eant_FillPattern *pattern, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("FillPattern:\n");
  if (!pattern) return;
  efio_Printf("    solidFill - %d\n    color - %ld\n    patternFill - %d\n", pattern->solidFill,
              static_cast<long>(pattern->color), pattern->patternFill);
  lower::CalleeReport inner;
  // Called for a null pattern fill too, which then prints just its heading.
  eant_PatternFillPrint(pattern->pattern, &inner);
  if (inner) lower::ReportCallee(err, inner, "eant_FillPatternPrint", 1, "eant_PatternFillPrint");
}
TAVIRON_GUARD_VOID(err)

// ---- Symbol patterns for drawing ----------------------------------------------------------------

Eant_PatternFillRenderData *eant_PatternFillRenderDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *data = lower::HeapNew<Eant_PatternFillRenderData>();
  if (!data) lower::Report(err, "eant_PatternFillRenderDataCreate", 1, "Error allocating PatternFillRenderData");
  return data;
}
TAVIRON_GUARD(err, nullptr)

void eant_PatternFillRenderDataFree(Eant_PatternFillRenderData **data) try {
  // Frees only what the render data owns, the copied pattern fill and the copied colour. The
  // drawing, conversion and libraries it points to are borrowed and left alone.
  if (!data || !*data) return;
  eant_PatternFillFree(&(*data)->patternFill);
  eevg_ColorFree(&(*data)->color);
  emsc_HeapFreeEx(data);
}
TAVIRON_GUARD_QUIET_VOID

Egda_BaseDataStack *eant_RenderPixRectStackCreate(const Eevg_Color *color, Eint_InitToolkitData *toolkit,
                                                  Eevg_Drawing *drawing, Eant_CoordSysConversion *conversion,
                                                  Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                  const Eant_PatternFill *patternFill, int32_t solidFill,
                                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_RenderPixRectStackCreate";
  lower::Clear(err);
  if (!patternFill) {
    lower::Report(err, reporter, 1, "Invalid input patternFill");
    return nullptr;
  }
  if (!drawing || !conversion) {
    lower::Report(err, reporter, 2, "Invalid input %s", drawing ? "coordConvert" : "drawing");
    return nullptr;
  }
  // The test comes before this tile is counted. With a limit of 16, the outermost tile sees 0 and
  // the sixteenth sees 15, so both are drawn; a seventeenth sees 16 and is refused with code 15.
  if (tNestedTiles >= kMostNestedTiles) {
    lower::Report(err, reporter, 15, "Pattern tiles nested more than %d deep: a pattern symbol is drawn with its own pattern",
                  kMostNestedTiles);
    return nullptr;
  }
  // Counts this tile until the function returns. Rendering the symbol further down can come back
  // into this function through the symbol's own fills, and those calls see the raised count.
  const NestedTile nested;
  lower::CalleeReport inner;
  // The cell of one symbol and its gaps, in layer map units.
  const double s = eant_CoordSysConversionScaleAndTransformX(conversion, patternFill->scaleUnits, patternFill->scale,
                                                             &inner);
  // Once a conversion has left a report the next ones are skipped, so the first failure is the one
  // reported and no call starts with a report already in inner.
  const double xs = inner ? 0
                          : eant_CoordSysConversionScaleAndTransformX(conversion, patternFill->positionUnits,
                                                                      patternFill->xsep, &inner);
  const double ys = inner ? 0
                          : eant_CoordSysConversionScaleAndTransformY(conversion, patternFill->positionUnits,
                                                                      patternFill->ysep, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CoordSysConversionScaleAndTransformX");
    return nullptr;
  }
  // The cell is the symbol's square plus one gap in each direction. A scale of 10 with separations
  // of 2 and 5 gives a cell of 12 by 15, with the symbol centred at (6, 7.5), so half of each gap
  // lies on either side of it.
  const double w = s + xs, h = s + ys;
  double dx = 0, dy = 0;
  int32_t deviceWidth = 0, deviceHeight = 0;
  eevg_PointScaleToDevice(drawing, w, h, &dx, &dy, &inner);
  // The drawing's own size in pixels becomes the upper limit for the tile below.
  if (!inner) eevg_DrawingGetDeviceSize(drawing, &deviceWidth, &deviceHeight, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eevg_PointScaleToDevice");
    return nullptr;
  }
  // Must come before TileSide, which converts the size to an integer; for an infinite or NaN value
  // that conversion is undefined.
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    lower::Report(err, reporter, 4, "Invalid pattern tile size %g by %g", dx, dy);
    return nullptr;
  }
  // A cell larger than the drawing is cut to the drawing's size around its centre: the symbol
  // keeps its size, and no more pixels are made than the drawing can show.
  bool capped = false;
  const int32_t columns = TileSide(dx, deviceWidth, capped), rows = TileSide(dy, deviceHeight, capped);
  // Shrinks the visible part of the cell in the same proportion as the pixels, which keeps the
  // symbol's scale. A cell 2 units wide that needs 400 pixels in a drawing of 100 gives columns =
  // 100 and cutX = 2 * 100 / 400 = 0.5, so the tile shows 0.75 to 1.25. Rounding down trims
  // slightly in the same way: 10.4 pixels become 10.
  const double cutX = std::fabs(dx) > columns ? w * columns / std::fabs(dx) : w;
  const double cutY = std::fabs(dy) > rows ? h * rows / std::fabs(dy) : h;

  TileDrawing tile;
  if (!(tile.device = eevg_DeviceInfoCreate(&inner)) || !(tile.world = eevg_WorldInfoCreate(&inner))) {
    lower::ReportChained(err, inner, reporter, 5, "Error allocating the tile's device");
    return nullptr;
  }
  tile.device->deviceType = 0;
  tile.device->width = columns;
  tile.device->height = rows;
  tile.device->lineWidthUnit = 3;
  // PutTilePixel can store only fully covered pixels, so the edges are drawn without intermediate
  // coverage.
  tile.device->antiAlias = 0;
  tile.device->colorMode = EEVG_TRUECOLOR;
  *tile.world->lowerLeft = {w / 2 - cutX / 2, h / 2 - cutY / 2};
  *tile.world->upperRight = {w / 2 + cutX / 2, h / 2 + cutY / 2};

  // Four byte planes: red, green, blue and coverage. The row count comes before the column count
  // here, the reverse of the width and height set on the device.
  lower::MatrixStackPtr stack(egda_BaseDataStackCreate(4, rows, columns, EGDA_TYPE_U8, EGDA_RASTER, &inner));
  if (!stack) {
    lower::ReportCallee(err, inner, reporter, 6, "egda_BaseDataStackCreate");
    return nullptr;
  }
  // With a solid fill the tile starts as an opaque block of that colour and the symbol is drawn
  // over it. Without one, or without a colour, it starts with zero coverage, so only the pixels
  // the symbol touches are covered.
  const bool solid = solidFill == 1 && color;
  FillPlane(stack->layers[0], solid ? static_cast<uint8_t>(color->red) : 0);
  FillPlane(stack->layers[1], solid ? static_cast<uint8_t>(color->green) : 0);
  FillPlane(stack->layers[2], solid ? static_cast<uint8_t>(color->blue) : 0);
  FillPlane(stack->layers[3], solid ? 255 : 0);

  if (!(tile.grIO = eevg_GrIOInfoCreate(&inner))) {
    lower::ReportChained(err, inner, reporter, 7, "Error allocating the tile's graphics output");
    return nullptr;
  }
  // Connects the tile's drawing to the planes: what the renderer writes goes through PutTilePixel
  // into this stack. The graphics output only borrows the stack.
  tile.grIO->userData = stack.get();
  tile.grIO->putPixel = &PutTilePixel;
  if (!(tile.control = eevg_Init(&inner))) {
    lower::ReportCallee(err, inner, reporter, 8, "eevg_Init");
    return nullptr;
  }
  if (!(tile.drawing = eevg_DrawingInit(tile.control, tile.device, tile.world, tile.grIO, &inner))) {
    lower::ReportCallee(err, inner, reporter, 8, "eevg_DrawingInit");
    return nullptr;
  }
  // The tile's conversion: the given scales, map units of their own, no map transform.
  if (!(tile.conversion = eant_CoordSysConversionSetValues(nullptr, conversion->nduScaleX, conversion->nduScaleY,
                                                          conversion->pageScaleX, conversion->pageScaleY, 0, 0,
                                                          conversion->pageUnits, "other", &inner))) {
    lower::ReportCallee(err, inner, reporter, 9, "eant_CoordSysConversionSetValues");
    return nullptr;
  }
  // The tile's conversion has no map transform, so the effect of the given one on size has to be
  // put into its scales beforehand. Without this step a symbol sized in page or ndu units would
  // come out at the untransformed size.
  if (conversion->mapTransform &&
      (!TransformScales(*conversion, tile.conversion->nduScaleX, tile.conversion->nduScaleY, &inner) ||
       !TransformScales(*conversion, tile.conversion->pageScaleX, tile.conversion->pageScaleY, &inner))) {
    lower::ReportCallee(err, inner, reporter, 10, "TransformScales");
    return nullptr;
  }
  // A throw-away layer of one symbol, over copies of the libraries.
  if (!(tile.info = eant_AnnotationInfoCreate(toolkit, &inner))) {
    lower::ReportCallee(err, inner, reporter, 11, "eant_AnnotationInfoCreate");
    return nullptr;
  }
  if (library && !(tile.info->styleLib = eant_StyleLibraryCopy(library, nullptr, &inner))) {
    lower::ReportCallee(err, inner, reporter, 11, "eant_StyleLibraryCopy");
    return nullptr;
  }
  // Without a symbol library from the caller the default one is used, so that the pattern's symbol
  // can still be looked up by its style.
  if (!(tile.info->symbolLib = symbols ? eant_SymbolLibraryCopy(symbols, nullptr, &inner) : eant_SymbolLibraryCreateDefault(&inner))) {
    lower::ReportCallee(err, inner, reporter, 11, symbols ? "eant_SymbolLibraryCopy" : "eant_SymbolLibraryCreateDefault");
    return nullptr;
  }
  eant_GetFakeEevgDrawing(tile.info, tile.control, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 11, "eant_GetFakeEevgDrawing");
    return nullptr;
  }
  // The scale and position are given in the map units "other", the same as the tile conversion's,
  // because s, w and h are already converted. The centre of the cell is also the centre of the
  // tile's world window, so a cut tile keeps the symbol in its middle. The arguments are variadic:
  // each key needs values of exactly its type, the override key takes two, and the list must end
  // with EANT_ELEMKEY_END.
  tile.info->elements = eant_SymbolElementSetValues(
      tile.info, nullptr, tile.conversion, &inner, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "other",
      EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "other", EANT_ELEMKEY_SYMBOLCENTER, w / 2, h / 2,
      EANT_ELEMKEY_SYMBOLSCALE, s, EANT_ELEMKEY_SYMBOLDATABYSTYLE, patternFill->symbol, EANT_ELEMKEY_OVERRIDECOLOR,
      patternFill->colorOverrideFlag, patternFill->overrideColor, EANT_ELEMKEY_END);
  if (!tile.info->elements) {
    lower::ReportCallee(err, inner, reporter, 12, "eant_SymbolElementSetValues");
    return nullptr;
  }
  // The symbol's own opacity would let the renderer dither it; the tile carries full coverage.
  // The throw-away layer's libraries are fresh copies whose renderer objects go with them: the
  // cached objects of the loaded libraries, which a drawing in progress may hold, stay.
  eant_ColorSetIgnoreOpacityForEevg(1);
  eant_AnnotationRenderWithoutClearingStyles(tile.info, nullptr, tile.conversion, tile.drawing, &inner);
  eant_ColorSetIgnoreOpacityForEevg(0);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 13, "eant_AnnotationRender");
    return nullptr;
  }
  // A cut tile is still a usable result, so it is returned together with a warning. The report
  // passed in is empty because no callee failed.
  if (capped) {
    lower::CalleeReport none;
    ReportWarning(err, none, reporter, 14, "Pattern tile of %.0f by %.0f pixels cut to the drawing's %d by %d",
                  std::fabs(dx), std::fabs(dy), columns, rows);
  }
  // Gives the planes to the caller; the tile's drawing, layer and conversion are freed as the
  // function returns.
  return stack.release();
}
TAVIRON_GUARD(err, nullptr)

Eevg_FillPattern *eant_GetFillPatternForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                  Eant_CoordSysConversion *conversion, Eant_StyleLibrary *library,
                                                  Eant_SymbolLibrary *symbols, const Eant_FillPattern *pattern,
                                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetFillPatternForRendering";
  lower::Clear(err);
  // A null pattern gives null without a report, which is not a failure.
  if (!pattern) return nullptr;
  lower::CalleeReport inner;
  Eevg_FillPattern *made = eant_GetFillPattern(toolkit, library, pattern, &inner);
  if (!made) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_GetFillPattern");
    return nullptr;
  }
  if (made->usePattern != 1) return made; // solid only
  // Takes inner by reference, so it reports whatever the failing call has just left there. It also
  // frees the half-made pattern, so the steps below need no clean-up of their own.
  const auto fail = [&](int32_t code, const char *callee) -> Eevg_FillPattern * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    eevg_FillPatternFree(&made);
    return nullptr;
  };
  // The colour of the solid part is passed along with the solidFill flag, so that a pattern with
  // both gets its background painted into the tile.
  made->patternStack = eant_RenderPixRectStackCreate(made->color, toolkit, drawing, conversion, library, symbols,
                                                     pattern->pattern, pattern->solidFill, &inner);
  if (!made->patternStack) return fail(2, "eant_RenderPixRectStackCreate");
  // The warning is moved out so that inner is empty again for the calls that follow. It is passed
  // on only at the end; if a later step fails, that failure is reported instead.
  lower::CalleeReport capped; // a tile cut to the drawing's size: a warning passed on with the result
  *&capped = inner.Release();
  if (!(made->patternOrigin = eevg_CoordCreate(&inner))) return fail(3, "eevg_CoordCreate");
  made->patternOrigin->x = made->patternOrigin->y = 0;
  Eant_PatternFillRenderData *data = eant_PatternFillRenderDataCreate(&inner);
  if (!data) return fail(4, "eant_PatternFillRenderDataCreate");
  // Attached before it is filled: from here on the render data belongs to the renderer's pattern,
  // and fail() frees only that pattern, relying on freeFunction for the rest.
  made->userData = data;
  made->freeFunction = [](void *userData) {
    auto *data = static_cast<Eant_PatternFillRenderData *>(userData);
    eant_PatternFillRenderDataFree(&data);
  };
  // These four pointers are borrowed, not copied, so the drawing, the conversion and the libraries
  // must stay alive for as long as the render data is used.
  data->drawing = drawing;
  data->coordConvert = conversion;
  data->styleLibrary = library;
  data->symbolLibrary = symbols;
  data->solidFill = pattern->solidFill;
  // A copy is needed because the render data frees its pattern fill, while the one passed in
  // belongs to the caller. eant_GetFillStyleForRendering, for one, frees the evaluated style that
  // holds it soon after this returns.
  if (!(data->patternFill = eant_PatternFillCopy(pattern->pattern, nullptr, &inner)))
    return fail(5, "eant_PatternFillCopy");
  if (made->color) {
    if (!(data->color = eevg_ColorCopy(made->color, nullptr, &inner))) return fail(5, "eevg_ColorCopy");
    // Only the copy in the render data is made opaque; made->color keeps its own opacity.
    data->color->opacity = 255;
  }
  PassWarning(err, capped, reporter, 2, "eant_RenderPixRectStackCreate");
  return made;
}
TAVIRON_GUARD(err, nullptr)

Eant_FillStyle *eant_FillStyleEvaluateForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                   Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                   const Eant_FillStyle *style, Eevg_FillStyle *target,
                                                   Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_FillStyleEvaluateForRendering";
  lower::Clear(err);
  if (!style) {
    lower::Report(err, reporter, 1, "Invalid input fillStyle");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, reporter, 2, "Invalid input Eevg_FillStyle");
    return nullptr;
  }
  // Every level fills the target as for any evaluation; then the pattern of the level that sets it
  // is made again, drawn for the drawing with that level's library.
  lower::CalleeReport inner;
  Eant_FillStyle *evaluated = eant_FillStyleEvaluate(toolkit, library, style, 1, target, conversion, &inner);
  if (!evaluated) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_FillStyleEvaluate");
    return nullptr;
  }
  // Starts as the style's own library; PatternLevel changes it to that of the base that sets the
  // pattern. The pattern's symbol has to be looked up there, since the same style number may mean
  // something else in another library.
  Eant_StyleLibrary *levelLibrary = library;
  // When no level sets a pattern, or the evaluated style holds none, the target is already
  // complete as eant_FillStyleEvaluate left it.
  if (!PatternLevel(toolkit, style, levelLibrary) || !evaluated->pattern) return evaluated;
  Eevg_FillPattern *pattern = eant_GetFillPatternForRendering(toolkit, drawing, conversion, levelLibrary, symbols,
                                                              evaluated->pattern, &inner);
  if (!pattern) {
    eant_FillStyleFree(&evaluated);
    lower::ReportCallee(err, inner, reporter, 4, "eant_GetFillPatternForRendering");
    return nullptr;
  }
  // The pattern from the ordinary evaluation is freed only now that its replacement exists. If the
  // tile could not be made, the target still holds the earlier pattern and the caller can free it
  // as usual.
  eevg_FillPatternFree(&target->pattern);
  target->pattern = pattern;
  PassWarning(err, inner, reporter, 4, "eant_GetFillPatternForRendering");
  return evaluated;
}
TAVIRON_GUARD(err, nullptr)

Eevg_FillStyle *eant_GetFillStyleForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                              Eant_CoordSysConversion *conversion, Eant_StyleLibrary *library,
                                              Eant_SymbolLibrary *symbols, int32_t number,
                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetFillStyleForRendering";
  lower::Clear(err);
  // err is passed straight through because the helper already reports under this function's name.
  // For number -1 the result is null with an empty report.
  const Eant_FillStyle *style = FillStyleToRender(reporter, library, number, err);
  if (!style) return nullptr;
  lower::CalleeReport inner;
  Eevg_FillStyle *renderer = eevg_FillStyleCreate(&inner);
  if (!renderer) {
    lower::ReportChained(err, inner, reporter, 2, "Error allocating the renderer's fill style");
    return nullptr;
  }
  Eant_FillStyle *evaluated =
      eant_FillStyleEvaluateForRendering(toolkit, drawing, library, symbols, style, renderer, conversion, &inner);
  if (!evaluated) {
    eevg_FillStyleFree(&renderer);
    lower::ReportCallee(err, inner, reporter, 3, "eant_FillStyleEvaluateForRendering");
    return nullptr;
  }
  // The evaluated style was needed only on the way; what the drawing uses is in renderer, which
  // the caller receives and has to free.
  eant_FillStyleFree(&evaluated);
  PassWarning(err, inner, reporter, 3, "eant_FillStyleEvaluateForRendering");
  return renderer;
}
TAVIRON_GUARD(err, nullptr)

Eevg_FillStyle *eant_GetFillStyleForRenderingPtr(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                 Eant_CoordSysConversion *conversion, Eant_StyleLibrary *library,
                                                 Eant_SymbolLibrary *symbols, int32_t number,
                                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetFillStyleForRenderingPtr";
  lower::Clear(err);
  Eant_FillStyle *style = FillStyleToRender(reporter, library, number, err);
  if (!style) return nullptr;
  // The style keeps its renderer object after the first call, so later calls return the same
  // pointer without making the tile again. Their drawing and conversion are not looked at, and a
  // warning from the first call is not repeated.
  if (style->evaluatedStyle) return style->evaluatedStyle;
  lower::CalleeReport inner;
  Eevg_FillStyle *renderer =
      eant_GetFillStyleForRendering(toolkit, drawing, conversion, library, symbols, number, &inner);
  if (!renderer) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_GetFillStyleForRendering");
    return nullptr;
  }
  // The library's style now holds the object, so the caller must not free it, unlike the result of
  // eant_GetFillStyleForRendering. Nothing is stored on failure, so the next call tries again.
  style->evaluatedStyle = renderer;
  // Marks the library as holding cached renderer objects.
  library->evaluated = 1;
  PassWarning(err, inner, reporter, 2, "eant_GetFillStyleForRendering");
  return renderer;
}
TAVIRON_GUARD(err, nullptr)

} // extern "C"
