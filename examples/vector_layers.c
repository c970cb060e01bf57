/* Vector layers drawn with their symbology over the annotation map: a shapefile of roads (lines with
   a "class" column: 1 main road, 2 street, 3 track), a GeoPackage of parcels (polygons with a
   "landuse" column: 1 meadow, 2 orchard, 3 yard) and a shapefile of wells (points with a "name"
   column), all made through the registry of vector formats and its shapefile and GeoPackage
   plug-ins over the map of the annotation example. One parcel is an orchard of two pieces, the
   first with a pond cut out of it (a multi-polygon), and one street runs in two parts (a
   multi-part line): every part is drawn. Each layer is opened with evec_LayerOpen and
   given an attribute-based symbology (roads by class: wide orange, thin grey, dashed brown;
   parcels filled by land use with a dark outline; wells as a blue drop symbol with their names as
   label text), written to its ".evs" sidecar. The annotation layer and then the three vector layers
   are drawn into a PNG file; the layers are opened again, with their sidecars, and drawn again:
   the program fails when the two pictures differ.

   Usage: vector_layers [output.png [annotation_layer.ovr]]
   (defaults: vector_layers.png and annotation_layer.ovr; the layers are written beside the output,
   as vector_roads.shp, vector_parcels.gpkg and vector_wells.shp with their sidecars) */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "eant.h"
#include "eerr.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"
#include "ellm.h"
#include "evec_formats.h"
#include "evec_layer.h"
#include "evec_render.h"
#include "evec_symbology.h"
#include "example_image.h"
#include "exfr.h"
#include "ogr_format.h"

/* Defined by the build (taviron_tree_paths in the top CMakeLists.txt). */
extern const char VECTOR_LAYERS_FORMATS[];

/* The map of the annotation example: 640 x 480 meters, one pixel a meter. */
#define WIDTH 640
#define HEIGHT 480

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("vector_layers", err, what); }

/* ---- the data ---- */

typedef struct {
  const char *file;   /* beside the output */
  const char *format; /* the plug-in's template */
  int32_t type;       /* EVEC_LAYER_... */
  int32_t elementClass;
  const char *column; /* the attribute column */
  int32_t columnType;
} Kind;

static const Kind kRoads = {"vector_roads.shp", "*.shp", EVEC_LAYER_ARC, EVEC_CLASS_ARC, "class", EVEC_COLUMN_INTEGER};
static const Kind kParcels = {"vector_parcels.gpkg", "*.gpkg", EVEC_LAYER_POLYGON, EVEC_CLASS_POLYGON, "landuse",
                              EVEC_COLUMN_INTEGER};
static const Kind kWells = {"vector_wells.shp", "*.shp", EVEC_LAYER_POINT, EVEC_CLASS_POINT, "name", EVEC_COLUMN_TEXT};

/* A 2 x n matrix of the points (x0, y0, x1, y1, ...). */
static Egda_BaseData *Points(const double *xy, int n, Eerr_ErrorReport **err) {
  Egda_BaseData *m = evec_MatrixCreate(2, n, err);
  int i;
  for (i = 0; m && i < n; ++i) {
    double *column = (double *)(m->origin + (size_t)i * (size_t)m->pitch);
    column[0] = xy[2 * i];
    column[1] = xy[2 * i + 1];
  }
  return m;
}

/* Writes one feature of n points and its attribute (row `row`, counted from 1). */
static void Feature(MVS *layer, const Kind *kind, const double *xy, int n, int32_t row, int32_t column,
                    const char *value, Eerr_ErrorReport **err) {
  Egda_BaseData *points = Points(xy, n, err);
  OgrFormatWords words = OgrFormatWordsOf(value);
  if (!points) return;
  if (kind->type == EVEC_LAYER_ARC) {
    evec_WriteArc(layer, 0, points, 0, n, err);
  } else if (kind->type == EVEC_LAYER_POINT) {
    evec_WritePoint(layer, 0, points, err);
  } else {
    Efga_CoordinateBlock *ring = efga_CoordBlockPtrCreate(1, err);
    if (ring) {
      ring->parts[0] = points;
      points = NULL;
      evec_WritePolygon(layer, 0, ring, err);
      efga_CoordBlockDelete(ring, NULL);
    }
  }
  evec_MatrixDelete(points, NULL);
  if (!*err) evec_PutAttribute(layer, row, column, words.low, words.high, err);
}

/* Writes one feature of several parts (parts[i] points each, from xy) and its attribute: a
   polygon of several outer rings (a ring inside the ring before it is its hole) or a line of
   several parts, whose coordinate block the plug-in's WriteArcM takes through a token. */
static void MultiPartFeature(MVS *layer, const Kind *kind, const double *xy, const int *parts, int count, int32_t row,
                             int32_t column, const char *value, Eerr_ErrorReport **err) {
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(count, err);
  OgrFormatWords words = OgrFormatWordsOf(value);
  int i;
  for (i = 0; block && i < count && !*err; xy += 2 * parts[i], ++i) block->parts[i] = Points(xy, parts[i], err);
  if (block && !*err) {
    if (kind->type == EVEC_LAYER_ARC) {
      const int32_t token = evec_TokenLend(block);
      evec_WriteArcM(layer, token, err);
      evec_TokenReturn(token);
    } else {
      evec_WritePolygon(layer, 0, block, err);
    }
  }
  efga_CoordBlockDelete(block, NULL);
  if (!*err) evec_PutAttribute(layer, row, column, words.low, words.high, err);
}

/* A new layer of the kind with its column and the features: feature i has partCounts[i] parts
   (one each when partCounts is null), part j counts[j] points, from xy. */
static int MakeLayer(const char *path, const Kind *kind, const double *xy, const int *counts, const int *partCounts,
                     const char *const *values, int features, Eerr_ErrorReport **err) {
  int32_t noEdit = 1, column = -1; /* written at once, without an edit session */
  MVS *layer;
  attrInfo *info;
  int i;
  Eerr_ErrorReport *ignored = NULL;
  char *sidecar = (char *)malloc(strlen(path) + 5);
  /* What an earlier run left: the layer with its files, and its sidecar. */
  evec_DeleteLayer(path, &ignored);
  eerr_DeleteErrorReportEx(&ignored);
  remove(path);
  if (sidecar) {
    sprintf(sidecar, "%s.evs", path);
    remove(sidecar);
    free(sidecar);
  }
  layer = evec_LayerNewGeneric(path, kind->format, NULL, &noEdit, err, OGR_FORMAT_LAYER_TYPE, kind->type, 0);
  if (!layer) return Check(err, path);
  layer->elementClass = kind->elementClass;
  evec_InitializeAttTable(layer, err);
  info = *err ? NULL : evec_AttributeInfoCreate(err);
  if (info) {
    info->name = (char *)emsc_HeapMalloc(strlen(kind->column) + 1);
    if (info->name) strcpy(info->name, kind->column);
    info->type = kind->columnType;
    evec_AddColumn(layer, info, err);
    evec_AttributeInfoDelete(info, NULL);
  }
  if (!*err) column = evec_GetColumnNumberFromName(layer, kind->column, err);
  for (i = 0; i < features && !*err; ++i) {
    const int parts = partCounts ? partCounts[i] : 1;
    int points = 0, j;
    for (j = 0; j < parts; ++j) points += counts[j];
    if (parts == 1)
      Feature(layer, kind, xy, counts[0], i + 1, column, values[i], err);
    else
      MultiPartFeature(layer, kind, xy, counts, parts, i + 1, column, values[i], err);
    xy += 2 * points;
    counts += parts;
  }
  if (!*err) evec_LayerWrite(layer, NULL, 0, 0, err);
  evec_LayerClose(layer, *err ? NULL : err);
  return Check(err, path);
}

/* paths: the parcels, the roads and the wells. */
static int MakeData(char *const *paths, Eerr_ErrorReport **err) {
  /* Roads: the main road along the top of the map, below the map's "Village" label, two streets
     into the village, a track past the lake to the trail. */
  static const double roads[] = {0, 455, 180, 440, 330, 448, 639, 440,        /* main road */
                                 330, 448, 345, 400,                          /* street */
                                 470, 444, 520, 360, 600, 330,                /* street */
                                 20, 250, 60, 220, 120, 200, 180, 120,        /* track */
                                 240, 443, 250, 390, 255, 375, 270, 300};     /* street of two parts */
  static const int roadCounts[] = {4, 2, 3, 4, 2, 2};
  static const int roadParts[] = {1, 1, 1, 1, 2};
  static const char *const roadClasses[] = {"1", "2", "2", "3", "2"};
  /* Parcels east of the river and along the road, by land use. */
  static const double parcels[] = {560, 260, 635, 260, 635, 330, 560, 330, 560, 260,  /* meadow */
                                   480, 220, 555, 220, 555, 300, 480, 300, 480, 220,  /* orchard */
                                   20, 60, 90, 60, 90, 130, 20, 130, 20, 60,          /* meadow */
                                   255, 190, 315, 190, 315, 232, 255, 232, 255, 190,  /* yard */
                                   380, 110, 440, 110, 440, 170, 380, 170, 380, 110,  /* orchard of two */
                                   395, 125, 395, 150, 420, 150, 420, 125, 395, 125,  /* pieces, the */
                                   455, 115, 505, 115, 505, 160, 455, 160, 455, 115}; /* first with a pond */
  static const int parcelCounts[] = {5, 5, 5, 5, 5, 5, 5};
  static const int parcelParts[] = {1, 1, 1, 1, 3};
  static const char *const landuse[] = {"1", "2", "1", "3", "2"};
  static const double wells[] = {60, 160, 330, 285, 600, 380};
  static const int wellCounts[] = {1, 1, 1};
  static const char *const names[] = {"West well", "Mill well", "Hill well"};
  return MakeLayer(paths[0], &kParcels, parcels, parcelCounts, parcelParts, landuse, 5, err) &&
         MakeLayer(paths[1], &kRoads, roads, roadCounts, roadParts, roadClasses, 5, err) &&
         MakeLayer(paths[2], &kWells, wells, wellCounts, NULL, names, 3, err);
}

/* ---- the symbologies ---- */

static int32_t Colour(Eant_StyleLibrary *library, int red, int green, int blue, Eerr_ErrorReport **err) {
  return *err ? -1 : evec_SymbologyCreateColor(library, red, green, blue, 1.0, err);
}

/* A line of the width (points) and colour, dashed when dash is above 0. */
static int32_t Line(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, double width, int32_t colour,
                    double dash, Eerr_ErrorReport **err) {
  Eant_LineStyle *style =
      *err ? NULL
           : eant_LineStyleSetValues(toolkit, library, NULL, err, EANT_KEY_STYLEUNITS, EEVG_OUTPUT, "points",
                                     EANT_KEY_OVERLINE, 0, width, colour, EANT_KEY_LINEPATTERN, 0,
                                     dash > 0 ? dash : 1.0, dash > 0 ? dash : 0.0, 0);
  return style ? eant_LineStyleAddToLibrary(style, library, 0, err) : -1;
}

static void Entry(Evec_SymbologyFeature *feature, int32_t style, const char *expression, Eerr_ErrorReport **err) {
  Evec_SymbologyStyleInfo *info = *err ? NULL : evec_SymbologyStyleInfoSetValues(NULL, style, expression, NULL, 0, err);
  if (info) evec_SymbologyFeatureAddStyleInfo(feature, info, err);
}

/* Roads by class. */
static void RoadStyles(Eint_InitToolkitData *toolkit, Evec_Symbology *s, Eerr_ErrorReport **err) {
  Eant_StyleLibrary *library = s->styleLibrary;
  Entry(&s->arc, Line(toolkit, library, 7, Colour(library, 240, 165, 60, err), 0, err), "class == 1", err);
  Entry(&s->arc, Line(toolkit, library, 2, Colour(library, 150, 150, 150, err), 0, err), "class == 2", err);
  Entry(&s->arc, Line(toolkit, library, 2, Colour(library, 140, 90, 40, err), 6, err), "class == 3", err);
}

/* Parcels filled by land use, each outlined in dark green. */
static void ParcelStyles(Eint_InitToolkitData *toolkit, Evec_Symbology *s, Eerr_ErrorReport **err) {
  static const int colours[3][3] = {{200, 230, 140}, {150, 200, 90}, {235, 200, 180}};
  static const char *const expressions[] = {"landuse == 1", "landuse == 2", "landuse == 3"};
  Eant_StyleLibrary *library = s->styleLibrary;
  const int32_t outline = Line(toolkit, library, 1.5, Colour(library, 40, 90, 40, err), 0, err);
  int i;
  for (i = 0; i < 3 && !*err; ++i)
    Entry(&s->polygon,
          evec_SymbologyCreateOutlinedSolidFill(
              library, Colour(library, colours[i][0], colours[i][1], colours[i][2], err), outline, 0, err),
          expressions[i], err);
}

/* One polygon of n points (xy) in the fill style, appended to the list. */
static void AddPolygon(Eant_Element **list, const double *xy, int n, int32_t fill, Eant_CoordSysConversion *conversion,
                       Eerr_ErrorReport **err) {
  Efga_CoordinateBlock *block = *err ? NULL : efga_CoordBlockPtrCreate(1, err);
  Eant_Element *polygon = NULL;
  if (block) block->parts[0] = Points(xy, n, err);
  if (block && !*err)
    polygon = eant_PolygonElementSetValues(NULL, NULL, conversion, err, EANT_ELEMKEY_POLYGONCOORDS, EANT_LOCAL, block,
                                           EANT_ELEMKEY_FILLSTYLE, fill, EANT_ELEMKEY_END);
  efga_CoordBlockDelete(block, NULL);
  if (polygon) *list = (Eant_Element *)ellm_Add(*list, ELLM_APPEND, polygon);
}

/* A symbol of the library: one polygon of n points (xy) in the fill style and, when pad is given,
   a triangle (pad) in padFill that only widens the symbol's box, so that the polygon stands off
   the symbol's centre (a definition's box is centred on the point it is drawn at). Its number, -1
   on failure. */
static int32_t PolygonSymbol(Eant_SymbolLibrary *library, const char *name, const double *xy, int n, int32_t fill,
                             const double *pad, int32_t padFill, Eant_CoordSysConversion *conversion,
                             Eerr_ErrorReport **err) {
  Eant_Element *children = NULL, *group = NULL;
  int32_t symbol = -1;
  AddPolygon(&children, xy, n, fill, conversion, err);
  if (pad) AddPolygon(&children, pad, 3, padFill, conversion, err);
  if (children && !*err)
    group = eant_GroupElementSetValues(NULL, NULL, conversion, err, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_CHILDREN,
                                       children, EANT_ELEMKEY_END);
  else
    eant_ElementListFree(&children);
  if (group) symbol = eant_SymbolDataMakeFromGroupAndAddToLibrary(library, group, name, conversion, err);
  eant_ElementFreeElement(&group);
  return symbol;
}

/* The symbol library "misc.sml" whose symbols a new symbology names for its point classes, written
   to the output's folder when it holds none: five small dark figures. */
static int WriteMiscSymbols(Eint_InitToolkitData *toolkit, const char *folder, Eant_CoordSysConversion *conversion,
                            Eerr_ErrorReport **err) {
  static const double octagon[] = {1, 0.4, 0.4, 1, -0.4, 1, -1, 0.4, -1, -0.4, -0.4, -1, 0.4, -1, 1, -0.4};
  static const double cross[] = {0.15, 1, -0.15, 1, -0.15, 0.15, -1, 0.15, -1, -0.15, -0.15, -0.15, -0.15, -1,
                                 0.15, -1, 0.15, -0.15, 1, -0.15, 1, 0.15, 0.15, 0.15};
  static const double square[] = {-1, -1, 1, -1, 1, 1, -1, 1};
  static const double diamond[] = {0, 1, 1, 0, 0, -1, -1, 0};
  const struct {
    const char *name;
    const double *xy;
    int n;
  } symbols[] = {{"circle", octagon, 8}, {"crosshair", cross, 12}, {"rectangle with crosshair", square, 4},
                 {"circle with crosshair", octagon, 8}, {"diamond", diamond, 4}};
  char *path = (char *)malloc(strlen(folder) + sizeof "/misc.sml");
  Eant_SymbolLibrary *library = NULL;
  Eant_SymbolLibraryLayer *file = NULL;
  struct stat info;
  int32_t fill;
  size_t i;
  if (!path) return 0;
  sprintf(path, "%s/misc.sml", folder);
  if (stat(path, &info) == 0) {
    free(path);
    return 1;
  }
  library = eant_SymbolLibraryCreateDefault(err);
  if (library) library->styleLibrary = eant_StyleLibraryCreateDefault(NULL, err);
  fill = library && library->styleLibrary
             ? evec_SymbologyCreateSolidFill(library->styleLibrary, Colour(library->styleLibrary, 40, 40, 40, err), 0,
                                             err)
             : -1;
  for (i = 0; i < sizeof symbols / sizeof symbols[0] && !*err; ++i)
    PolygonSymbol(library, symbols[i].name, symbols[i].xy, symbols[i].n, fill, NULL, -1, conversion, err);
  if (library && !*err) file = eant_SymbolLibraryLayerNew(toolkit, path, library, err);
  if (file) {
    eant_SymbolLibraryLayerWrite(file, err); /* the layer owns the library now */
    eant_SymbolLibraryLayerClose(file, *err ? NULL : err);
  } else {
    eant_SymbolLibraryFree(&library);
  }
  free(path);
  return Check(err, "the symbol library misc.sml");
}

/* Wells: a blue drop of the layer's own symbol library, 14 meters high, standing on the well, and
   the name under it. */
static void WellStyles(Eint_InitToolkitData *toolkit, MVS *layer, Eant_CoordSysConversion *conversion,
                       Eerr_ErrorReport **err) {
  static const double drop[] = {0, 1, 0.45, 0, 0.3, -0.4, 0, -0.5, -0.3, -0.4, -0.45, 0};
  /* A clear triangle under the drop: the box runs from y = -2.2 to 1, so the drop's bottom stands
     0.1 above the box's centre, the well, and the box is 3.2 high for the drop's 1.5. */
  static const double pad[] = {-0.01, -2.2, 0.01, -2.2, 0, -2.19};
  Evec_Symbology *s = layer->symbology;
  Eant_StyleLibrary *own = s->symbolLibrary->styleLibrary;
  const int32_t fill = evec_SymbologyCreateOutlinedSolidFill(own, Colour(own, 40, 110, 220, err),
                                                             Line(toolkit, own, 1, Colour(own, 10, 40, 100, err), 0, err),
                                                             0, err);
  const int32_t clear = evec_SymbologyCreateSolidFill(own, *err ? -1 : evec_SymbologyCreateColor(own, 255, 255, 255, 0.0, err),
                                                      0, err);
  const int32_t symbol = PolygonSymbol(s->symbolLibrary, "Well", drop, 6, fill, pad, clear, conversion, err);
  int32_t ink, text = -1, column;
  Eant_TextStyle *name;
  /* The label entry: the drop 14 meters high (its box 14 x 3.2 / 1.5 meters), its own colours, sized
     in map units. */
  if (!*err && evec_SymbologyStyleInfoSetValues(&s->label.defaultStyle, symbol, NULL, "meters", 3, err)) {
    s->label.defaultStyle.params[EVEC_PARAM_SIZE] = 14 * 3.2 / 1.5;
    s->label.defaultStyle.params[EVEC_PARAM_OVERRIDE_COLOR] = -1;
    s->label.defaultStyle.params[EVEC_PARAM_COORDSYS] = EVEC_SYMBOLOGY_COORD_MAP;
  }
  /* The name: 11 points of DejaVu Sans in dark blue, centred under the well, below its drop. */
  ink = Colour(s->styleLibrary, 20, 50, 120, err);
  name = *err ? NULL
              : eant_TextStyleSetValues(toolkit, s->styleLibrary, NULL, err, EANT_KEY_FONTNAME, "DejaVuSans",
                                        EANT_KEY_TEXTFILL, evec_SymbologyCreateSolidFill(s->styleLibrary, ink, 0, err), 0);
  if (name) text = eant_TextStyleAddToLibrary(name, s->styleLibrary, 0, err);
  layer->elementClass = EVEC_CLASS_POINT;
  column = *err ? -1 : evec_GetColumnNumberFromName(layer, "name", err);
  if (!*err && evec_SymbologyStyleInfoSetValues(&s->attribute.defaultStyle, text, NULL, "points", 3, err)) {
    s->attribute.defaultStyle.params[EVEC_PARAM_SIZE] = 11;
    s->attribute.defaultStyle.params[EVEC_PARAM_ALIGNMENT] = 1; /* top, centre */
    s->attribute.defaultStyle.params[EVEC_PARAM_COORDSYS] = EVEC_SYMBOLOGY_COORD_PAPER;
    s->attribute.attributeNumber = column;
    s->attribute.displayed = EMSC_TRUE;
    s->label.displayed = EMSC_TRUE;
  }
}

/* Opens the layer, gives it its symbology and writes the sidecar "path.evs". */
static MVS *Symbolize(Eint_InitToolkitData *toolkit, const char *path, const Kind *kind,
                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  MVS *layer = evec_LayerOpen(path, 0, 0, err);
  char *sidecar;
  if (!layer) return NULL;
  eerr_DeleteErrorReportEx(err); /* a layer may come with a note on its attribute tables */
  layer->symbology->attrBasedSymb = EMSC_TRUE;
  if (kind == &kRoads) RoadStyles(toolkit, layer->symbology, err);
  if (kind == &kParcels) ParcelStyles(toolkit, layer->symbology, err);
  if (kind == &kWells) WellStyles(toolkit, layer, conversion, err);
  /* The attribute tables the new styles read are started for their classes. */
  if (!*err) evec_SymbologyInitAttributes(layer, err);
  sidecar = (char *)malloc(strlen(path) + 5);
  if (sidecar && !*err) {
    sprintf(sidecar, "%s.evs", path);
    remove(sidecar);
    if (evec_SymbologyLayerNew(toolkit, sidecar, layer->symbology, err)) evec_SymbologyLayerWrite(layer->symbology, err);
  }
  free(sidecar);
  if (*err) {
    evec_LayerClose(layer, NULL);
    return NULL;
  }
  return layer;
}

/* ---- drawing ---- */

/* The map's texts, or (data non-null) everything else. A group passes both ways: the criteria are
   asked again of its children (so the inset's labels are drawn with the texts). */
static int32_t TextsOnly(Eant_Element *element, _exfr_XForm *transform, void *data, Eerr_ErrorReport **err) {
  (void)transform;
  (void)err;
  return element->elmType == EANT_GROUP || (element->elmType == EANT_TEXT) == (data == NULL);
}

/* Draws the annotation map, the layers over it and the map's texts above them into the image
   (white first): a road never covers a name of the map. */
static int Draw(Eint_InitToolkitData *toolkit, Eevg_Control *control, Eant_AnnotationInfo *map, MVS *const *layers,
                Eant_CoordSysConversion *conversion, ExampleImage *image, Eerr_ErrorReport **err) {
  Eevg_DeviceInfo *device = eevg_DeviceInfoCreate(err);
  Eevg_WorldInfo *world = device ? eevg_WorldInfoCreate(err) : NULL;
  Eevg_GrIOInfo *io = world ? eevg_GrIOInfoCreate(err) : NULL;
  Eevg_Drawing *drawing = NULL;
  _exfr_XForm *identity = exfr_XFormNew();
  int ok = 0, i;
  memset(image->rgb, 255, (size_t)image->width * (size_t)image->height * 3);
  if (io && identity) {
    /* The world is the map, as the annotation example draws it. */
    ExampleDeviceSet(device, world, io, image, 0, 0, WIDTH - 1, HEIGHT - 1, 3);
    drawing = eevg_DrawingInit(control, device, world, io, err);
  }
  if (drawing) {
    Eant_Criteria *saved = map->criteria;
    Eant_Criteria shapes = {NULL, "shapes", TextsOnly, (void *)"shapes"}, texts = {NULL, "texts", TextsOnly, NULL};
    map->criteria = &shapes;
    eant_AnnotationRender(map, NULL, conversion, drawing, err);
    /* The layers' coordinates are the map's: the identity carries them into the drawing. */
    for (i = 0; i < 3 && !*err; ++i)
      evec_Render(layers[i], 0, identity, conversion, drawing, NULL, NULL, toolkit, err);
    map->criteria = &texts;
    if (!*err) eant_AnnotationRender(map, NULL, conversion, drawing, err);
    map->criteria = saved;
    ok = !*err;
    eevg_DrawingEnd(drawing, ok ? err : NULL);
    ok = ok && !*err;
  }
  exfr_XFormFree(&identity, NULL);
  eevg_DrawingFree(&drawing, NULL);
  eevg_WorldInfoFree(&world);
  eevg_DeviceInfoFree(&device);
  eevg_GrIOInfoFree(&io);
  return Check(err, "drawing") && ok;
}

static void CloseAll(MVS **layers) {
  int i;
  for (i = 0; i < 3; ++i) {
    if (layers[i]) evec_LayerClose(layers[i], NULL);
    layers[i] = NULL;
  }
}

/* The name of the file beside the output. */
static char *Beside(const char *output, const char *name) {
  const char *slash = strrchr(output, '/');
  const size_t folder = slash ? (size_t)(slash - output) + 1 : 0;
  char *path = (char *)malloc(folder + strlen(name) + 1);
  if (!path) return NULL;
  memcpy(path, output, folder);
  strcpy(path + folder, name);
  return path;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "vector_layers.png";
  const char *mapName = argc > 2 ? argv[2] : "annotation_layer.ovr";
  const Kind *kinds[3] = {&kParcels, &kRoads, &kWells}; /* parcels under roads under wells */
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  Eant_Layer *map = NULL;
  MVS *layers[3] = {NULL, NULL, NULL};
  char *paths[3] = {NULL, NULL, NULL}, *folder = Beside(output, ""), *cfg = Beside(output, "vector_layers_cfg");
  ExampleImage before, after;
  int ok = 0, same = 0, misc = 0, i;

  if (!folder || !cfg || !ExampleImageCreate(&before, WIDTH, HEIGHT)) return 1;
  if (!ExampleImageCreate(&after, WIDTH, HEIGHT)) {
    ExampleImageFree(&before);
    return 1;
  }
  for (i = 0; i < 3; ++i) paths[i] = Beside(output, kinds[i]->file);

  /* As in the annotation example, the output's folder serves as preference directory and symbol
     path (the map's symbol library is there); the vector formats come from the build's folder, and
     the registry keeps its configuration in a folder of its own beside the output. */
  if (!getenv("NORIX_PREFERENCES_PATH")) setenv("NORIX_PREFERENCES_PATH", *folder ? folder : ".", 1);
  if (!getenv("NORIX_SYMBOL_PATH")) setenv("NORIX_SYMBOL_PATH", *folder ? folder : ".", 1);
  if (!getenv("NORIX_VECTOR_FORMATS_PATH")) setenv("NORIX_VECTOR_FORMATS_PATH", VECTOR_LAYERS_FORMATS, 1);
  if (!getenv("NORIX_CFG_PATH")) {
    char *file = Beside(output, "vector_layers_cfg/vectorformats.cfg");
    FILE *empty;
    mkdir(cfg, 0755);
    empty = file ? fopen(file, "w") : NULL;
    if (empty) fclose(empty);
    free(file);
    setenv("NORIX_CFG_PATH", cfg, 1);
  }
  toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err) control = eevg_Init(&err);
  if (!err) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
  if (!err) evec_ConfigureVectorFormats(NULL);
  if (!err) misc = WriteMiscSymbols(toolkit, *folder ? folder : ".", conversion, &err);
  if (!err) map = eant_LayerOpen(toolkit, control, mapName, "r", &err);
  if (misc && map && Check(&err, "opening the annotation layer") && paths[0] && paths[1] && paths[2] && MakeData(paths, &err)) {
    ok = 1;
    for (i = 0; i < 3 && ok; ++i) {
      layers[i] = Symbolize(toolkit, paths[i], kinds[i], conversion, &err);
      ok = layers[i] && Check(&err, paths[i]);
    }
    ok = ok && Draw(toolkit, control, map->antInfo, layers, conversion, &before, &err);
    CloseAll(layers);
    /* Opened again, the layers take their symbology from the sidecars. */
    for (i = 0; i < 3 && ok; ++i) {
      layers[i] = evec_LayerOpen(paths[i], 0, 0, &err);
      if (layers[i]) eerr_DeleteErrorReportEx(&err);
      ok = layers[i] && Check(&err, "opening a layer again");
    }
    ok = ok && Draw(toolkit, control, map->antInfo, layers, conversion, &after, &err);
    CloseAll(layers);
  } else {
    Check(&err, "starting");
  }
  if (ok) {
    same = memcmp(before.rgb, after.rgb, (size_t)WIDTH * HEIGHT * 3) == 0;
    if (!same) fprintf(stderr, "vector_layers: the layers opened again draw another picture\n");
    if (!ExampleWritePng(output, &after)) {
      fprintf(stderr, "vector_layers: cannot write %s\n", output);
      ok = 0;
    }
  }
  if (ok && same) printf("vector_layers: wrote %s (%d x %d) and the layers beside it\n", output, WIDTH, HEIGHT);

  if (map) eant_LayerClose(map, NULL);
  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  for (i = 0; i < 3; ++i) free(paths[i]);
  free(folder);
  free(cfg);
  ExampleImageFree(&before);
  ExampleImageFree(&after);
  return ok && same ? 0 : 1;
}
