/* An annotation layer drawn end to end: a small map made of annotation elements (a map grid of
   neat line, tics, labels and grid lines, generated from its parameters, under a lake, a park
   with a pond cut out of it and filled as water, a river, a road and a dashed trail, wells, an elliptical pond, a
   turned rectangular barn, a picnic lawn drawn as a pie, a village that is one group of three
   houses and a lane, text labels, and symbols: five trees of a symbol-library file written beside
   the layer, one drawn in an override colour, and a viewpoint of the layer's own symbol library,
   an inset: a frame turned by 15 degrees around the village with a grid every 50 m, and a scale
   bar and a legend of the map's styles in a band under the map) styled from the layer's own style library, written to an
   annotation layer file, closed, opened again and drawn into a PNG file. The picture drawn before
   writing and the one drawn from the reopened layer must be the same, pixel for pixel: the program
   fails when they differ.

   Usage: annotation_layer [output.png]   (default: annotation_layer.png; the layer is written
   beside it, as output.ovr, and the symbol library as map_symbols.slb in the same folder) */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eant.h"
#include "eerr.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"
#include "exfr.h"
#include "ellm.h"
#include "example_layer.h"

/* The map is WIDTH x HEIGHT meters, drawn one pixel a meter with a white margin of MARGIN pixels
   on every side, where the grid's neat line, tics and labels stand, above a band of BAND pixels
   that holds the scale bar and the legend. */
#define WIDTH 640
#define HEIGHT 480
#define MARGIN 40
#define BAND 90

/* The widths of the river, the road and the trail in meters (the legend draws them too). */
#define RIVER_WIDTH 6.0
#define ROAD_WIDTH 10.0
#define TRAIL_WIDTH 2.0

static int Check(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 1;
  fprintf(stderr, "annotation_layer: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 0;
}

/* ---- the style library ---- */

/* The numbers of the layer's styles. */
typedef struct {
  int32_t water, shore, river, grass, roof, wall, road, trail, well, lane, label, title, autumn, grid, neat, picnic,
      inset;
} Styles;

static int32_t Color(Eant_StyleLibrary *library, int red, int green, int blue, Eerr_ErrorReport **err) {
  Eant_Color *color = eant_ColorSetValues(NULL, NULL, NULL, err, EANT_KEY_RGB, red, green, blue, 0);
  return color ? eant_ColorAddToLibrary(color, library, 0, err) : 0;
}

/* A line style of one line of the width (meters) and colour, dashed when dash is above 0. */
static int32_t Line(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, const char *name, double width,
                    int32_t color, double dash, Eerr_ErrorReport **err) {
  Eant_LineStyle *style =
      dash > 0 ? eant_LineStyleSetValues(toolkit, library, NULL, err, EANT_KEY_STYLENAME, name, EANT_KEY_STYLEUNITS,
                                         EEVG_MAP, "meters", EANT_KEY_OVERLINE, 0, width, color, EANT_KEY_LINEPATTERN,
                                         0, dash, dash, 0)
               : eant_LineStyleSetValues(toolkit, library, NULL, err, EANT_KEY_STYLENAME, name, EANT_KEY_STYLEUNITS,
                                         EEVG_MAP, "meters", EANT_KEY_OVERLINE, 0, width, color, 0);
  return style ? eant_LineStyleAddToLibrary(style, library, 0, err) : 0;
}

/* A solid fill of the colour, outlined with the line style (none when outline is below 0). */
static int32_t Fill(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, const char *name, int32_t color,
                    int32_t outline, Eerr_ErrorReport **err) {
  Eant_FillStyle *style =
      outline >= 0 ? eant_FillStyleSetValues(toolkit, library, NULL, err, EANT_KEY_STYLENAME, name, EANT_KEY_FILL, 1,
                                             color, EANT_KEY_TRACE, 1, outline, 0)
                   : eant_FillStyleSetValues(toolkit, library, NULL, err, EANT_KEY_STYLENAME, name, EANT_KEY_FILL, 1,
                                             color, 0);
  return style ? eant_FillStyleAddToLibrary(style, library, 0, err) : 0;
}

/* A text style of the font (a face of the font list) filled with the fill style. */
static int32_t TextStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, const char *name, const char *font,
                         int32_t fill, Eerr_ErrorReport **err) {
  Eant_TextStyle *style = *err ? NULL
                               : eant_TextStyleSetValues(toolkit, library, NULL, err, EANT_KEY_STYLENAME, name,
                                                         EANT_KEY_FONTNAME, font, EANT_KEY_TEXTFILL, fill, 0);
  return style ? eant_TextStyleAddToLibrary(style, library, 0, err) : 0;
}

static int MakeStyles(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Styles *styles,
                      Eerr_ErrorReport **err) {
  const int32_t blue = Color(library, 70, 130, 210, err), navy = Color(library, 20, 50, 120, err);
  const int32_t green = Color(library, 130, 195, 110, err), brick = Color(library, 190, 70, 50, err);
  const int32_t grey = Color(library, 90, 90, 90, err), black = Color(library, 0, 0, 0, err);
  const int32_t red = Color(library, 220, 30, 30, err), sand = Color(library, 200, 170, 110, err);
  styles->autumn = Color(library, 230, 140, 20, err);
  if (!Check(err, "the colours")) return 0;
  styles->shore = Line(toolkit, library, "Shore", 2, navy, 0, err);
  styles->river = Line(toolkit, library, "River", RIVER_WIDTH, blue, 0, err);
  styles->road = Line(toolkit, library, "Road", ROAD_WIDTH, grey, 0, err);
  styles->trail = Line(toolkit, library, "Trail", TRAIL_WIDTH, black, 8, err);
  styles->well = Line(toolkit, library, "Well", 9, red, 0, err);
  styles->lane = Line(toolkit, library, "Lane", 4, sand, 0, err);
  styles->wall = Line(toolkit, library, "Wall", 1, black, 0, err);
  styles->grid = Line(toolkit, library, "Grid", 1, Color(library, 205, 205, 205, err), 0, err);
  styles->neat = Line(toolkit, library, "Neat line", 1, black, 0, err);
  styles->inset = Line(toolkit, library, "Inset", 0.6, grey, 0, err);
  if (!Check(err, "the line styles")) return 0;
  styles->water = Fill(toolkit, library, "Water", blue, styles->shore, err);
  styles->grass = Fill(toolkit, library, "Grass", green, -1, err);
  styles->roof = Fill(toolkit, library, "Roof", brick, styles->wall, err);
  styles->picnic = Fill(toolkit, library, "Picnic", sand, styles->wall, err);
  if (!Check(err, "the fill styles")) return 0;
  styles->label = TextStyle(toolkit, library, "Label", "DejaVuSans", Fill(toolkit, library, "Ink", navy, -1, err), err);
  styles->title = TextStyle(toolkit, library, "Title", "DejaVuSerif-Bold", Fill(toolkit, library, "Dark", black, -1, err), err);
  return Check(err, "the text styles");
}

/* ---- the elements ---- */

/* One element of the type whose factory and keywords are given: the coordinates and the style. */
typedef Eant_Element *(*Factory)(Eant_AnnotationInfo *, Eant_Element *, Eant_CoordSysConversion *,
                                 Eerr_ErrorReport **, ...);
static Eant_Element *Shape(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Factory factory,
                           int32_t coordsKeyword, int32_t styleKeyword, int32_t style, const char *name,
                           const double *xy, const int *counts, int parts, Eerr_ErrorReport **err) {
  Eant_Element *element = NULL;
  Efga_CoordinateBlock *block = ExampleCoordinates(xy, counts, parts, err);
  if (block)
    element = factory(info, NULL, conversion, err, EANT_ELEMKEY_NAME, name, coordsKeyword, EANT_LOCAL, block,
                      styleKeyword, style, EANT_ELEMKEY_END);
  efga_CoordBlockDelete(block, NULL);
  return element;
}

/* A text centred on (x, y), turned by angle (radians) and height meters high. */
static Eant_Element *Label(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, int32_t style,
                           const char *text, double x, double y, double angle, double height,
                           Eerr_ErrorReport **err) {
  if (*err) return NULL;
  return eant_TextElementSetValues(info, NULL, conversion, err, EANT_ELEMKEY_NAME, text, EANT_ELEMKEY_SCALEUNITS,
                                   EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                   EANT_ELEMKEY_TEXT, EANT_LOCAL, text, EANT_ELEMKEY_TEXTSTYLE, style,
                                   EANT_ELEMKEY_TEXTALIGNMENT, EEVG_XCENTER, EEVG_YCENTER, EANT_ELEMKEY_TEXTORIGIN, x,
                                   y, EANT_ELEMKEY_TEXTORIENTATION, angle, EANT_ELEMKEY_TEXTSCALE, height,
                                   EANT_ELEMKEY_END);
}

static void Append(Eant_Element **list, Eant_Element *element) {
  if (element) *list = (Eant_Element *)ellm_Add(*list, ELLM_APPEND, element);
}

/* The map grid over the whole map: a neat line 5 m outside its edge, tics every 100 m pointing
   out of the frame on all four sides with their labels, and full grid lines every 100 m, all
   generated from the grid's parameters. */
static Eant_Element *MapGrid(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const Styles *styles,
                             Eerr_ErrorReport **err) {
  static const double frame[] = {0, 0, 0, HEIGHT, WIDTH, HEIGHT, WIDTH, 0};
  Egda_BaseData *corners = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, NULL, err);
  Estr_StringList *x = NULL, *y = NULL;
  Eant_Element *grid = NULL;
  if (!corners) return NULL;
  memcpy(corners->origin, frame, sizeof frame);
  x = eant_GridTicGenerateDefaultXLabels(GT_METERS, 100, 100, 6, err);
  if (!*err) y = eant_GridTicGenerateDefaultYLabels(GT_METERS, 100, 100, 4, err);
  if (!*err)
    grid = eant_GridTicGroupElementSetValues(
        info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Map grid", EANT_ELEMKEY_GRIDTICFRAMECORNERS, corners,
        EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS, corners, EANT_ELEMKEY_GRIDTICUNITTYPE, GT_METERS,
        EANT_ELEMKEY_GRIDTICSIZEUNITS, "points", EANT_ELEMKEY_GRIDTICNEATLINE, 1, 5.0, styles->neat,
        EANT_ELEMKEY_GRIDTICHORIZONTAL, styles->grid, 1, 8.0, 0.0, 0.0, 100.0, 100.0, EANT_ELEMKEY_GRIDTICVERTICAL,
        styles->grid, 1, 8.0, 0.0, 0.0, 100.0, 100.0, EANT_ELEMKEY_GRIDTICHORIZLABELS, x,
        EANT_ELEMKEY_GRIDTICVERTLABELS, y, EANT_ELEMKEY_GRIDTICLABELMARGIN, 3.0, EANT_ELEMKEY_GRIDTICLABELTEXTSTYLE,
        styles->label, EANT_ELEMKEY_GRIDTICLABELSIZE, 12.0, EANT_ELEMKEY_GRIDTICLABELSIZEUNITS, EEVG_MAP, "meters",
        EANT_ELEMKEY_END);
  estr_StringListDelete(x, NULL);
  estr_StringListDelete(y, NULL);
  egda_BaseDataDelete(corners, NULL);
  if (grid) eant_GridTicGroupElementGenerateGridTic(grid, info, conversion, conversion, NULL, 0, err);
  if (*err) eant_ElementFreeElement(&grid);
  return grid;
}

/* The inset: a frame turned by 15 degrees around the village, gridded every 50 m by the grid/tick
   engine on paper (the page is the map here, so every transform is the identity): grid lines
   clipped to the turned neat line, tics and labels where the grid lines cross it, the labels
   kept clear of the neat line and of each other. */
static Eant_Element *Inset(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const Styles *styles,
                           Eerr_ErrorReport **err) {
  const double c = 0.96592582628906831, s = 0.25881904510252074; /* cos and sin of 15 degrees */
  const double cx = 385, cy = 395, corners[4][2] = {{-100, 50}, {-100, -50}, {100, -50}, {100, 50}};
  Efga_CoordinateBlock *sides = efga_BaseCoordBlockCreate(2, 2, 4, EGDA_TYPE_F64, err);
  _exfr_XForm *unity = exfr_XFormCreateUnity();
  Estr_StringList *x = NULL, *y = NULL;
  Eant_Element *grid = NULL;
  int k;
  if (!sides || !unity) {
    efga_CoordBlockDelete(sides, NULL);
    exfr_XFormFree(&unity, NULL);
    return NULL;
  }
  /* Four sides counter-clockwise from the left one: sides 0 and 2 face each other across the
     lines of constant y. */
  for (k = 0; k < 4; ++k) {
    double *xy = (double *)sides->parts[k]->origin;
    const double *a = corners[k], *b = corners[(k + 1) % 4];
    xy[0] = cx + a[0] * c - a[1] * s;
    xy[1] = cy + a[0] * s + a[1] * c;
    xy[2] = cx + b[0] * c - b[1] * s;
    xy[3] = cy + b[0] * s + b[1] * c;
  }
  x = eant_GridTicGenerateDefaultXLabels(GT_METERS, 300, 50, 4, err);
  if (!*err) y = eant_GridTicGenerateDefaultYLabels(GT_METERS, 350, 50, 3, err);
  if (!*err)
    grid = eant_GridTicGroupElementSetValues(
        info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Village inset", EANT_ELEMKEY_GRIDTICFRAMESIDES, sides,
        EANT_ELEMKEY_GRIDTICUNITTYPE, GT_METERS, EANT_ELEMKEY_GRIDTICSIZEUNITS, "points",
        EANT_ELEMKEY_GRIDTICNEATLINE, 1, 0.0, styles->inset, EANT_ELEMKEY_GRIDTICHORIZONTAL, styles->inset, 1, 4.0,
        0.0, 0.0, 300.0, 50.0, EANT_ELEMKEY_GRIDTICVERTICAL, styles->inset, 1, 4.0, 0.0, 0.0, 350.0, 50.0,
        EANT_ELEMKEY_GRIDTICHORIZLABELS, x, EANT_ELEMKEY_GRIDTICVERTLABELS, y, EANT_ELEMKEY_GRIDTICLABELMARGIN, 1.5,
        EANT_ELEMKEY_GRIDTICLABELTEXTSTYLE, styles->label, EANT_ELEMKEY_GRIDTICLABELSIZE, 8.0,
        EANT_ELEMKEY_GRIDTICLABELSIZEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_END);
  estr_StringListDelete(x, NULL);
  estr_StringListDelete(y, NULL);
  efga_CoordBlockDelete(sides, NULL);
  if (grid)
    eant_GridTicGroupElementGenerateRotatedGridTic(grid, info, conversion, "meters", unity, unity, unity, unity, NULL,
                                                   0, err);
  exfr_XFormFree(&unity, NULL);
  if (*err) eant_ElementFreeElement(&grid);
  return grid;
}

static int MakeElements(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const Styles *styles,
                        Eerr_ErrorReport **err) {
  static const double lake[] = {90, 300, 150, 270, 230, 285, 265, 340, 240, 410, 160, 430, 95, 395, 75, 345};
  static const int lakeCounts[] = {8};
  /* The park and, as a second ring, the pond: the pond is left out of the fill. */
  static const double park[] = {380, 40, 610, 40, 610, 210, 380, 210, 450, 90, 530, 90, 530, 150, 450, 150};
  static const int parkCounts[] = {4, 4};
  /* The river leaves the lake across its south-eastern shore. */
  static const double river[] = {238, 304, 300, 240, 360, 235, 430, 265, 520, 330, 639, 350};
  static const int riverCounts[] = {6};
  static const double road[] = {0, 120, 200, 150, 360, 190, 639, 250};
  static const int roadCounts[] = {4};
  static const double trail[] = {40, 20, 120, 60, 200, 40, 300, 90, 380, 125};
  static const int trailCounts[] = {5};
  static const double wells[] = {110, 200, 170, 215, 300, 60, 560, 420};
  static const int wellCounts[] = {4};
  static const double lane[] = {330, 350, 360, 390, 420, 400, 470, 440};
  static const int laneCounts[] = {4};
  static const double houses[3][8] = {{300, 360, 330, 360, 330, 390, 300, 390},
                                      {380, 410, 410, 410, 410, 440, 380, 440},
                                      {425, 366, 455, 366, 455, 394, 425, 394}};
  static const int houseCounts[] = {4};
  /* The pond of the park: the park's inner ring again, filled as water. */
  static const int pondCounts[] = {4};
  Eant_Element *village = NULL, *children = NULL;
  Eant_Style laneStyle;
  int i;

  /* Drawn in list order: the grid under everything, then the park and the lake, the road over the
     river. */
  Append(&info->elements, MapGrid(info, conversion, styles, err));
  if (!Check(err, "the map grid")) return 0;
  Append(&info->elements, Shape(info, conversion, eant_PolygonElementSetValues, EANT_ELEMKEY_POLYGONCOORDS,
                                EANT_ELEMKEY_FILLSTYLE, styles->grass, "Park", park, parkCounts, 2, err));
  Append(&info->elements, Shape(info, conversion, eant_PolygonElementSetValues, EANT_ELEMKEY_POLYGONCOORDS,
                                EANT_ELEMKEY_FILLSTYLE, styles->water, "Park pond", park + 8, pondCounts, 1, err));
  Append(&info->elements, Shape(info, conversion, eant_PolygonElementSetValues, EANT_ELEMKEY_POLYGONCOORDS,
                                EANT_ELEMKEY_FILLSTYLE, styles->water, "Lake", lake, lakeCounts, 1, err));
  Append(&info->elements, Shape(info, conversion, eant_PolylineElementSetValues, EANT_ELEMKEY_POLYLINECOORDS,
                                EANT_ELEMKEY_LINESTYLE, styles->river, "River", river, riverCounts, 1, err));
  Append(&info->elements, Shape(info, conversion, eant_PolylineElementSetValues, EANT_ELEMKEY_POLYLINECOORDS,
                                EANT_ELEMKEY_LINESTYLE, styles->road, "Road", road, roadCounts, 1, err));
  Append(&info->elements, Shape(info, conversion, eant_PolylineElementSetValues, EANT_ELEMKEY_POLYLINECOORDS,
                                EANT_ELEMKEY_LINESTYLE, styles->trail, "Trail", trail, trailCounts, 1, err));
  Append(&info->elements, Shape(info, conversion, eant_PointElementSetValues, EANT_ELEMKEY_POINTCOORD,
                                EANT_ELEMKEY_LINESTYLE, styles->well, "Wells", wells, wellCounts, 1, err));
  if (!Check(err, "the elements")) return 0;

  /* An elliptical pond between the trail and the road, turned a little, and a barn beside the
     wells, a rectangle turned by 30 degrees: placed by a centre, two sizes and an orientation. */
  Append(&info->elements, eant_EllipseElementSetValues(
                              info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Pond", EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                              "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE,
                              styles->water, EANT_ELEMKEY_ELLIPSECENTER, 190.0, 95.0, EANT_ELEMKEY_ELLIPSEAXES, 36.0,
                              18.0, EANT_ELEMKEY_ELLIPSEORIENTATION, 0.25, EANT_ELEMKEY_END));
  if (!Check(err, "the pond")) return 0;
  Append(&info->elements, eant_RectangleElementSetValues(
                              info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Barn", EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                              "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE,
                              styles->roof, EANT_ELEMKEY_RECTANGLECENTER, 222.0, 222.0,
                              EANT_ELEMKEY_RECTANGLEDIMENSIONS, 40.0, 24.0, EANT_ELEMKEY_RECTANGLEORIENTATION,
                              3.14159265358979 / 6, EANT_ELEMKEY_END));
  if (!Check(err, "the barn")) return 0;
  /* A picnic lawn in the park: an arc of three quarters of a circle between two angles, closed
     through its centre as a pie (its fill style is filled), opening to the east. */
  Append(&info->elements, eant_ArcElementSetValues(
                              info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Picnic lawn", EANT_ELEMKEY_SCALEUNITS,
                              EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                              EANT_ELEMKEY_FILLSTYLE, styles->picnic, EANT_ELEMKEY_ARCCENTER, 572.0, 122.0,
                              EANT_ELEMKEY_ARCAXES, 18.0, 18.0, EANT_ELEMKEY_ARCANGLES, 0.6, 5.7, EANT_ELEMKEY_ARCTYPE,
                              EEVG_ARC_PIE, EANT_ELEMKEY_END));
  if (!Check(err, "the picnic lawn")) return 0;

  /* The village: a lane drawn as a shore and three houses filled as water, one group. */
  Append(&children, Shape(info, conversion, eant_PolylineElementSetValues, EANT_ELEMKEY_POLYLINECOORDS,
                          EANT_ELEMKEY_LINESTYLE, styles->shore, "Lane", lane, laneCounts, 1, err));
  for (i = 0; i < 3 && !*err; ++i)
    Append(&children, Shape(info, conversion, eant_PolygonElementSetValues, EANT_ELEMKEY_POLYGONCOORDS,
                            EANT_ELEMKEY_FILLSTYLE, styles->water, "House", houses[i], houseCounts, 1, err));
  if (!Check(err, "the village")) {
    eant_ElementListFree(&children);
    return 0;
  }
  village = eant_GroupElementSetValues(info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Village",
                                       EANT_ELEMKEY_CHILDREN, children, EANT_ELEMKEY_END);
  if (!Check(err, "the village group")) return 0;
  Append(&info->elements, village);
  /* A fill style set on the group reaches every house (the lane takes no fill), and a line style
     given by reference reaches the lane (the houses take no line style). */
  eant_ElementSetFillStyleAndRecalcBbox(info, village, styles->roof, conversion, err);
  if (!Check(err, "the roofs")) return 0;
  memset(&laneStyle, 0, sizeof laneStyle);
  eant_StyleSetValues(&laneStyle, NULL, "Lane", styles->lane, err);
  eant_ElementSetLineStyle(info, village, &laneStyle, err);
  eant_StyleFreeContents(&laneStyle);
  if (!Check(err, "the lane")) return 0;
  Append(&info->elements, Inset(info, conversion, styles, err));
  if (!Check(err, "the village inset")) return 0;

  /* Texts: labels placed, sized and turned in meters (the river's follows its last stretch; the
     village's beside the inset's upper right corner, clear of its labels). */
  Append(&info->elements, Label(info, conversion, styles->label, "Lake", 160, 350, 0, 20, err));
  Append(&info->elements, Label(info, conversion, styles->label, "Park", 495, 170, 0, 22, err));
  Append(&info->elements, Label(info, conversion, styles->label, "River", 560, 350, 0.166, 16, err));
  Append(&info->elements, Label(info, conversion, styles->title, "Village", 550, 462, 0, 20, err));
  if (!Check(err, "the labels")) return 0;

  eant_ComputeAntBoundingBox(info, conversion, err);
  return Check(err, "the layer box");
}

/* ---- symbols ---- */

/* The symbol-library file of map symbols, found on NORIX_SYMBOL_PATH. */
#define SYMBOL_FILE "map_symbols.slb"

/* A group of filled polygons (each of n points from xy, in the fill style of its entry); the
   definition made from it is the group scaled so that its longer side is 1. */
static Eant_Element *Figure(Eant_CoordSysConversion *conversion, const char *name, const double *const *xy,
                            const int *counts, const int32_t *fills, int parts, Eerr_ErrorReport **err) {
  Eant_Element *children = NULL;
  int i;
  for (i = 0; i < parts && !*err; ++i)
    Append(&children, Shape(NULL, conversion, eant_PolygonElementSetValues, EANT_ELEMKEY_POLYGONCOORDS,
                            EANT_ELEMKEY_FILLSTYLE, fills[i], name, xy[i], &counts[i], 1, err));
  if (*err) {
    eant_ElementListFree(&children);
    return NULL;
  }
  return eant_GroupElementSetValues(NULL, NULL, conversion, err, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_CHILDREN,
                                    children, EANT_ELEMKEY_END);
}

/* Writes the symbol-library file (path) holding the tree: a brown trunk under two green tiers,
   drawn in the library's own styles. *tree gets its number. */
static int WriteSymbolLibrary(Eint_InitToolkitData *toolkit, Eant_CoordSysConversion *conversion, const char *path,
                              int32_t *tree, Eerr_ErrorReport **err) {
  static const double trunk[] = {-2, -12, 2, -12, 2, 0, -2, 0};
  static const double lower[] = {-11, -3, 11, -3, 0, 9};
  static const double upper[] = {-8, 5, 8, 5, 0, 16};
  const double *parts[] = {trunk, lower, upper};
  const int counts[] = {4, 3, 3};
  int32_t fills[3];
  Eant_SymbolLibrary *library = eant_SymbolLibraryCreateDefault(err);
  Eant_SymbolLibraryLayer *file = NULL;
  Eant_Element *group = NULL;
  Eant_StyleLibrary *styles;
  if (!library) return Check(err, "the symbol library");
  styles = library->styleLibrary = eant_StyleLibraryCreateDefault(NULL, err);
  if (styles) {
    fills[0] = Fill(toolkit, styles, "Bark", Color(styles, 110, 70, 35, err), -1, err);
    fills[1] = fills[2] = Fill(toolkit, styles, "Leaves", Color(styles, 30, 110, 45, err), -1, err);
  }
  if (!*err) group = Figure(conversion, "Tree", parts, counts, fills, 3, err);
  if (group) *tree = eant_SymbolDataMakeFromGroupAndAddToLibrary(library, group, "Tree", conversion, err);
  eant_ElementFreeElement(&group);
  remove(path); /* a library left by an earlier run */
  if (!*err) file = eant_SymbolLibraryLayerNew(toolkit, path, library, err);
  if (!file) {
    eant_SymbolLibraryFree(&library);
    return Check(err, "the tree symbol");
  }
  eant_SymbolLibraryLayerWrite(file, err); /* the layer owns the library now */
  eant_SymbolLibraryLayerClose(file, *err ? NULL : err);
  return Check(err, "writing the symbol library");
}

/* A symbol element of size meters at (x, y): a definition of the local library by number, or the
   one the reference names; drawn in the colour when it is not -1. */
static Eant_Element *Place(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const char *name,
                           const Eant_Style *symbol, int32_t number, double x, double y, double size,
                           int32_t color, Eerr_ErrorReport **err) {
  if (*err) return NULL;
  if (symbol)
    return eant_SymbolElementSetValues(
        info, NULL, conversion, err, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_SYMBOLDATABYSTYLE, symbol,
        EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
        EANT_ELEMKEY_SYMBOLCENTER, x, y, EANT_ELEMKEY_SYMBOLSCALE, size, EANT_ELEMKEY_OVERRIDECOLOR, color != -1,
        color, EANT_ELEMKEY_END);
  return eant_SymbolElementSetValues(info, NULL, conversion, err, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_SYMBOLDATA,
                                     number, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
                                     EEVG_MAP, "meters", EANT_ELEMKEY_SYMBOLCENTER, x, y, EANT_ELEMKEY_SYMBOLSCALE,
                                     size, EANT_ELEMKEY_OVERRIDECOLOR, color != -1, color, EANT_ELEMKEY_END);
}

/* Five trees of the library file in the park around the pond (one in autumn colour), and a
   viewpoint of the layer's own symbol library on the lake's south-eastern shore. */
static int MakeSymbols(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const Styles *styles,
                       int32_t tree, Eerr_ErrorReport **err) {
  static const double trees[5][2] = {{410, 160}, {410, 70}, {490, 62}, {580, 70}, {580, 175}};
  static const double star[] = {0, 12, 3, 3, 12, 0, 3, -3, 0, -12, -3, -3, -12, 0, -3, 3};
  static const double base[] = {-6, -6, 6, -6, 6, 6, -6, 6};
  /* A group draws its children in order, the last on top: the square first, the star over it. */
  const double *parts[] = {base, star};
  const int counts[] = {4, 8};
  Eant_StyleLibrary *own = info->symbolLib ? info->symbolLib->styleLibrary : NULL;
  Eant_Style treeStyle;
  Eant_Element *group = NULL;
  int32_t fills[2], viewpoint = -1;
  int i;
  memset(&treeStyle, 0, sizeof treeStyle);
  eant_StyleSetValues(&treeStyle, SYMBOL_FILE, "Tree", tree, err);
  for (i = 0; i < 5; ++i)
    Append(&info->elements, Place(info, conversion, "Tree", &treeStyle, 0, trees[i][0], trees[i][1], 34,
                                  i == 3 ? styles->autumn : -1, err));
  eant_StyleFreeContents(&treeStyle);
  if (!Check(err, "the trees")) return 0;
  if (!own) {
    fprintf(stderr, "annotation_layer: the layer's symbol library has no style library\n");
    return 0;
  }
  /* The viewpoint's styles are those of the symbol library it belongs to. */
  fills[0] = Fill(NULL, own, "Stone", Color(own, 60, 60, 60, err), -1, err);
  fills[1] = Fill(NULL, own, "Beacon", Color(own, 200, 20, 60, err), -1, err);
  if (!*err) group = Figure(conversion, "Viewpoint", parts, counts, fills, 2, err);
  if (group)
    viewpoint = eant_SymbolDataMakeFromGroupAndAddToLibrary(info->symbolLib, group, "Viewpoint", conversion, err);
  eant_ElementFreeElement(&group);
  /* On the lake's south-eastern shore, clear of the inset's labels. */
  Append(&info->elements, Place(info, conversion, "Viewpoint", NULL, viewpoint, 238, 266, 24, -1, err));
  if (!Check(err, "the viewpoint")) return 0;
  eant_ComputeAntBoundingBox(info, conversion, err);
  return Check(err, "the layer box");
}

/* ---- the scale bar ---- */

/* A scale bar in meters under the map, its title and its representative fraction in the title
   style, its labels in the label style. The page is in points, one point a meter of the map; one
   meter of the ground is one point of paper at the scale 1 : (points in a meter), 1 : 2834.65.
   The bar is given that scale rounded to a whole number, as a map's scale is written: the bar
   drawn from it is shorter by about a hundredth of a per cent (a twentieth of a pixel over
   its 400 points). */
static int MakeScaleBar(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const Styles *styles,
                        Eerr_ErrorReport **err) {
  Eant_Element *bar = eant_ScaleBarGroupElementSetValues(
      info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Scale bar", EANT_ELEMKEY_SCALEBARTITLE, "Scale",
      EANT_ELEMKEY_SCALEBARRFFLAG, 1, EANT_ELEMKEY_SCALEBARALIGNMENT, "Left", EANT_ELEMKEY_SCALEBARMETERS, 1,
      EANT_ELEMKEY_SCALEBARMAXLENGTH, 400.0, EANT_ELEMKEY_SCALEBARMAXLENGTHUNITS, "points",
      EANT_ELEMKEY_SCALEBARUPPERLEFT, 70.0, -MARGIN - 10.0, EANT_ELEMKEY_SCALEBARMAPSCALE, 2835.0,
      EANT_ELEMKEY_SCALEBARBARRECTHEIGHT, 6.0, EANT_ELEMKEY_SCALEBARBARMARGIN, 10.0,
      EANT_ELEMKEY_SCALEBARTITLETEXTSCALE, 14.0, EANT_ELEMKEY_SCALEBARUNITSTEXTSCALE, 10.0,
      EANT_ELEMKEY_SCALEBARTEXTMARGIN, 4.0, EANT_ELEMKEY_SCALEBARSIZEUNITS, "points",
      EANT_ELEMKEY_SCALEBARTITLETEXTSTYLE, styles->title, EANT_ELEMKEY_SCALEBARUNITSTEXTSTYLE, styles->label,
      EANT_ELEMKEY_END);
  if (!Check(err, "the scale bar")) return 0;
  Append(&info->elements, bar);
  /* Its bars, labels, title and fraction are generated from those parameters. */
  eant_ScaleBarGroupElementGenerateScaleBar(bar, info, conversion, err);
  if (!Check(err, "generating the scale bar")) return 0;
  eant_ComputeAntBoundingBox(info, conversion, err);
  return Check(err, "the layer box");
}

/* ---- the legend ---- */

/* The legend's layout in points (one point a meter of the map): the parameters of the legend group,
   from which its entries are placed. */
#define LEGEND_LEFT 526.0
#define LEGEND_TOP (-MARGIN - 4.0)
#define LEGEND_TITLE_HEIGHT 14.0
#define LEGEND_TITLE_ROW_GAP 5.0
#define LEGEND_PATCH_WIDTH 20.0
#define LEGEND_PATCH_HEIGHT 13.0
#define LEGEND_ENTRY_GAP 3.0
#define LEGEND_PATCH_TEXT_GAP 4.0
#define LEGEND_COLUMN_GAP 6.0
#define LEGEND_COLUMN_WIDTH 66.0
#define LEGEND_ENTRIES_PER_COLUMN 4
#define LEGEND_TEXT_HEIGHT 14.0

/* A text of the height with its left end, centred up and down, at (x, y). */
static Eant_Element *LegendText(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, int32_t style,
                                const char *text, double x, double y, double height, Eerr_ErrorReport **err) {
  if (*err) return NULL;
  return eant_TextElementSetValues(info, NULL, conversion, err, EANT_ELEMKEY_NAME, text, EANT_ELEMKEY_SCALEUNITS,
                                   EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                   EANT_ELEMKEY_TEXT, EANT_LOCAL, text, EANT_ELEMKEY_TEXTSTYLE, style,
                                   EANT_ELEMKEY_TEXTALIGNMENT, EEVG_LEFT, EEVG_YCENTER, EANT_ELEMKEY_TEXTORIGIN, x, y,
                                   EANT_ELEMKEY_TEXTSCALE, height, EANT_ELEMKEY_END);
}

/* A legend of the map's styles beside the scale bar: a patch of each style (a filled box, a line
   across whose round ends stay inside the patch, a point, a tree) and its name, in columns of
   LEGEND_ENTRIES_PER_COLUMN entries under the title, each placed from the legend's parameters. */
static int MakeLegend(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const Styles *styles,
                      int32_t tree, Eerr_ErrorReport **err) {
  enum { FILLED, LINE, POINT, SYMBOL };
  const struct {
    const char *name;
    int kind;
    int32_t style;
    double width; /* of a line style, meters */
  } entries[] = {{"Lake", FILLED, styles->water, 0}, {"River", LINE, styles->river, RIVER_WIDTH},
                 {"Road", LINE, styles->road, ROAD_WIDTH},  {"Trail", LINE, styles->trail, TRAIL_WIDTH},
                 {"Park", FILLED, styles->grass, 0}, {"Wells", POINT, styles->well, 0}, {"Trees", SYMBOL, 0, 0}};
  const int count = (int)(sizeof entries / sizeof entries[0]);
  Eant_Element *children = NULL, *legend;
  Eant_Style treeStyle;
  int i;
  memset(&treeStyle, 0, sizeof treeStyle);
  eant_StyleSetValues(&treeStyle, SYMBOL_FILE, "Tree", tree, err);
  Append(&children, LegendText(info, conversion, styles->title, "Legend", LEGEND_LEFT, LEGEND_TOP - LEGEND_TITLE_HEIGHT / 2,
                               LEGEND_TITLE_HEIGHT, err));
  for (i = 0; i < count && !*err; ++i) {
    const double left = LEGEND_LEFT + (i / LEGEND_ENTRIES_PER_COLUMN) * (LEGEND_COLUMN_WIDTH + LEGEND_COLUMN_GAP);
    const double top = LEGEND_TOP - LEGEND_TITLE_HEIGHT - LEGEND_TITLE_ROW_GAP -
                       (i % LEGEND_ENTRIES_PER_COLUMN) * (LEGEND_PATCH_HEIGHT + LEGEND_ENTRY_GAP);
    const double right = left + LEGEND_PATCH_WIDTH, bottom = top - LEGEND_PATCH_HEIGHT;
    const double middle = (top + bottom) / 2, centre = (left + right) / 2;
    const double box[] = {left, bottom, right, bottom, right, top, left, top};
    const double across[] = {left + entries[i].width / 2, middle, right - entries[i].width / 2, middle};
    const double dot[] = {centre, middle};
    const int four = 4, two = 2, one = 1;
    if (entries[i].kind == FILLED)
      Append(&children, Shape(info, conversion, eant_PolygonElementSetValues, EANT_ELEMKEY_POLYGONCOORDS,
                              EANT_ELEMKEY_FILLSTYLE, entries[i].style, entries[i].name, box, &four, 1, err));
    else if (entries[i].kind == LINE)
      Append(&children, Shape(info, conversion, eant_PolylineElementSetValues, EANT_ELEMKEY_POLYLINECOORDS,
                              EANT_ELEMKEY_LINESTYLE, entries[i].style, entries[i].name, across, &two, 1, err));
    else if (entries[i].kind == POINT)
      Append(&children, Shape(info, conversion, eant_PointElementSetValues, EANT_ELEMKEY_POINTCOORD,
                              EANT_ELEMKEY_LINESTYLE, entries[i].style, entries[i].name, dot, &one, 1, err));
    else
      Append(&children, Place(info, conversion, entries[i].name, &treeStyle, 0, centre, middle, LEGEND_PATCH_HEIGHT + 4,
                              -1, err));
    Append(&children, LegendText(info, conversion, styles->label, entries[i].name, right + LEGEND_PATCH_TEXT_GAP, middle,
                                 LEGEND_TEXT_HEIGHT, err));
  }
  eant_StyleFreeContents(&treeStyle);
  if (*err) {
    eant_ElementListFree(&children);
    return Check(err, "the legend's entries");
  }
  legend = eant_LegendGroupElementSetValues(
      info, NULL, conversion, err, EANT_ELEMKEY_NAME, "Legend", EANT_ELEMKEY_LEGENDTITLE, "Legend",
      EANT_ELEMKEY_LEGENDTITLETEXTSTYLE, styles->title, EANT_ELEMKEY_LEGENDDESCRIPTORTEXTSTYLE, styles->label,
      EANT_ELEMKEY_LEGENDTITLEALIGNMENT, EEVG_LEFT, EANT_ELEMKEY_LEGENDTITLEROWGAP, LEGEND_TITLE_ROW_GAP,
      EANT_ELEMKEY_LEGENDMULTICOLUMNFLAG, 1, EANT_ELEMKEY_LEGENDNUMENTRIESPERCOL, LEGEND_ENTRIES_PER_COLUMN,
      EANT_ELEMKEY_LEGENDENTRYGAP, LEGEND_ENTRY_GAP, EANT_ELEMKEY_LEGENDENTRYCOLUMNGAP, LEGEND_COLUMN_GAP,
      EANT_ELEMKEY_LEGENDLEFTCOLORPATCH, 1, EANT_ELEMKEY_LEGENDTEXT2PATCHALIGNMENT, EEVG_YCENTER,
      EANT_ELEMKEY_LEGENDPATCHWIDTH, LEGEND_PATCH_WIDTH, EANT_ELEMKEY_LEGENDPATCHHEIGHT, LEGEND_PATCH_HEIGHT,
      EANT_ELEMKEY_LEGENDPATCHTEXTGAP, LEGEND_PATCH_TEXT_GAP, EANT_ELEMKEY_LEGENDSIZEUNITS, "points",
      EANT_ELEMKEY_CHILDREN, children, EANT_ELEMKEY_END);
  if (!Check(err, "the legend")) return 0;
  Append(&info->elements, legend);
  eant_ComputeAntBoundingBox(info, conversion, err);
  return Check(err, "the layer box");
}

/* ---- drawing ---- */

/* Draws the layer into the image (white first). */
static int Draw(Eevg_Control *control, Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                ExampleImage *image, Eerr_ErrorReport **err) {
  const int ok = ExampleDrawLayer(control, info, conversion, image, -MARGIN, -MARGIN - BAND, err);
  return Check(err, "drawing the layer") && ok;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "annotation_layer.png";
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  Eant_Layer *layer = NULL;
  ExampleImage before, after;
  char *layerName = NULL, *symbolName = NULL;
  int32_t tree = 0;
  size_t length = strlen(output);
  int ok = 0, same = 0;

  if (!ExampleImageCreate(&before, WIDTH + 2 * MARGIN, HEIGHT + 2 * MARGIN + BAND)) return 1;
  if (!ExampleImageCreate(&after, WIDTH + 2 * MARGIN, HEIGHT + 2 * MARGIN + BAND)) {
    ExampleImageFree(&before);
    return 1;
  }
  /* The layer file: the output's name with ".ovr" for ".png". */
  layerName = malloc(length + 5);
  if (layerName) {
    memcpy(layerName, output, length + 1);
    if (length > 4 && strcmp(output + length - 4, ".png") == 0) layerName[length - 4] = '\0';
    strcat(layerName, ".ovr");
  }

  /* A new layer takes its default styles from the user's preference directory (the last one of
     NORIX_PREFERENCES_PATH), and symbol-library files are found on NORIX_SYMBOL_PATH; without
     them, the output's directory serves, where the symbol library is written. */
  if (layerName) {
    const char *variables[] = {"NORIX_PREFERENCES_PATH", "NORIX_SYMBOL_PATH"};
    char *slash = strrchr(layerName, '/');
    int v;
    if (slash) *slash = '\0';
    for (v = 0; v < 2; ++v)
      if (!getenv(variables[v])) setenv(variables[v], !slash ? "." : slash == layerName ? "/" : layerName, 1);
    symbolName = malloc(strlen(layerName) + sizeof SYMBOL_FILE + 1);
    if (symbolName) sprintf(symbolName, "%s%s", slash ? layerName : "", slash ? "/" SYMBOL_FILE : SYMBOL_FILE);
    if (slash) *slash = '/';
  }
  toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err) control = eevg_Init(&err);
  /* Map units are meters; the page is the map, one point of the page a meter. */
  if (!err) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
  if (layerName) remove(layerName); /* a layer left by an earlier run */
  if (!err && layerName) layer = eant_LayerNew(toolkit, control, layerName, NULL, NULL, &err);
  if (layer && Check(&err, "making the layer")) {
    Styles styles;
    ok = symbolName && WriteSymbolLibrary(toolkit, conversion, symbolName, &tree, &err) &&
         MakeStyles(toolkit, layer->antInfo->styleLib, &styles, &err) &&
         MakeElements(layer->antInfo, conversion, &styles, &err) &&
         MakeSymbols(layer->antInfo, conversion, &styles, tree, &err) &&
         MakeScaleBar(layer->antInfo, conversion, &styles, &err) &&
         MakeLegend(layer->antInfo, conversion, &styles, tree, &err) &&
         Draw(control, layer->antInfo, conversion, &before, &err);
    if (ok) {
      eant_AnnotationWrite(layer, &err);
      ok = Check(&err, "writing the layer");
    }
    eant_LayerClose(layer, &err);
    ok = Check(&err, "closing the layer") && ok;
    layer = NULL;
  } else {
    Check(&err, "starting");
  }
  if (ok) {
    layer = eant_LayerOpen(toolkit, control, layerName, "r", &err);
    ok = layer && Check(&err, "opening the layer again") && Draw(control, layer->antInfo, conversion, &after, &err);
    if (layer) eant_LayerClose(layer, &err);
    ok = Check(&err, "closing the layer read back") && ok;
  }
  if (ok) {
    same = memcmp(before.rgb, after.rgb, (size_t)(WIDTH + 2 * MARGIN) * (HEIGHT + 2 * MARGIN + BAND) * 3) == 0;
    if (!same) fprintf(stderr, "annotation_layer: the layer read back draws another picture\n");
    if (!ExampleWritePng(output, &after)) {
      fprintf(stderr, "annotation_layer: cannot write %s\n", output);
      ok = 0;
    }
  }
  if (ok && same)
    printf("annotation_layer: wrote %s and %s (%d x %d)\n", layerName, output, WIDTH + 2 * MARGIN,
           HEIGHT + 2 * MARGIN + BAND);

  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  ExampleToolkitEnd(toolkit);
  free(layerName);
  free(symbolName);
  ExampleImageFree(&before);
  ExampleImageFree(&after);
  return ok && same ? 0 : 1;
}
