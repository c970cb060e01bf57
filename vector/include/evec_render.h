/* Vector layers: drawing a layer with its symbology into a renderer drawing, the renderer styles
   the symbology resolves for each feature, and the fetching of features for drawing (directly
   from the format plug-in or through a caller's feature cache).

   Drawing is incremental: evec_RenderIncremental draws the feature kinds in a fixed order
   (polygons, arcs, nodes, label points, label texts, tics, text elements, then the layer's
   extent), keeps its place in a render data record and returns after a time budget of 0.2
   seconds; it is called again with the same record until it answers 1. evec_Render drives it to
   the end in one call. */
#ifndef TAVIRON_EVEC_RENDER_H
#define TAVIRON_EVEC_RENDER_H

#include <stdint.h>

#include "eant_coord.h"
#include "eant_info.h"
#include "eerr.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"
#include "esel.h"
#include "evec.h"
#include "evec_plugin.h"
#include "evec_symbology.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Render data */

/* The drawing states (Evec_RenderData.what), in the order they run: 0, 1, 2, 3, 4, 5, 6, 8, 7. */
#define EVEC_RENDER_START 0
#define EVEC_RENDER_POLYGONS 1
#define EVEC_RENDER_ARCS 2
#define EVEC_RENDER_NODES 3
#define EVEC_RENDER_POINTS 4
#define EVEC_RENDER_ATTRIBUTES 5
#define EVEC_RENDER_TICS 6
#define EVEC_RENDER_FINISH 7
#define EVEC_RENDER_TEXT 8

/* The budget of one incremental step, in seconds. */
#define EVEC_RENDER_BUDGET 0.2

/* The state of one incremental drawing of a layer. The fields from cacheSet on belong to a caller
   that draws through a feature cache; the record frees the queries, the transform and the box
   when it is deleted. */
typedef struct Evec_RenderData {
  int32_t what;                  /* EVEC_RENDER_... */
  int32_t drawAll;               /* 1 every feature; 0 only those of the identifier lists */
  int32_t nextRecord;            /* where the current kind resumes */
  Esel_Selection *listedFeatures; /* the records of the current kind's identifier list, or null */
  Egda_BaseData *points;         /* scratch points of the current kind */
  Efga_CoordinateBlock *block;   /* scratch coordinate block */
  int32_t checkInterval;         /* features between two looks at the clock; 0 unset */
  int32_t featureTotal;          /* features of every kind to be drawn (for progress) */
  int32_t featuresDone;          /* features visited so far */
  int32_t stop;                  /* 1: the drawer stops before its next feature */
  Evec_CacheRequestNode *cacheSet;        /* not owned */
  Evec_SpatialCacheQuery *pointQuery;     /* owned */
  Evec_SpatialCacheQuery *polygonQuery;   /* owned */
  Evec_SpatialCacheQuery *arcQuery;       /* owned */
  _exfr_XForm *cacheToDrawing;            /* owned */
  Evec_Bbox *viewBox;                     /* owned; in the caches' space; null: all in view */
} Evec_RenderData;

/* Every field 0 or null but drawAll (1). "Error allocating renderData" (code 1). */
Evec_RenderData *evec_RenderDataCreate(Eerr_ErrorReport **err);
/* nextRecord 1; the listed-feature selection, the points and the block freed. Null is accepted. */
void evec_RenderDataReset(Evec_RenderData *renderData);
/* Resets the record, frees the caller's queries, transform and box, and the record. */
void evec_RenderDataDelete(Evec_RenderData *renderData, Eerr_ErrorReport **err);

/* One step of the drawing: 1 when the layer is finished or the step itself failed, else 0 (also
   when a kind's drawer failed and its report was stored: callers stop on a report). The
   conversion's map transform is the caller's again on every return. A conversion without a
   reference coordinate gets the centre of the layer's extent as its own, unless that centre is
   not finite (an extent not a number, or infinite): lengths are then measured at the origin. An
   extent that is not finite draws no outline. */
int32_t evec_RenderIncremental(MVS *layer, Evec_RenderData *renderData, int32_t checkInterval,
                               _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                               Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
/* The whole drawing in one call (the two ignored arguments are kept for the callers). Sizes given
   in paper units (the default symbology's 2-point black circles for points and half-point lines,
   symbol and text sizes in points) reach the map through the conversion's page scale: for a
   picture of one map unit a pixel, a conversion of one map unit a point draws a 2-point circle
   two pixels across, while one of the page in map units ("meters" over "meters") draws it 0.7 mm
   across, below a pixel. */
void evec_Render(MVS *layer, int32_t checkInterval, _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                 Eevg_Drawing *drawing, void *ignored1, void *ignored2, Eint_InitToolkitData *toolkit,
                 Eerr_ErrorReport **err);
/* Opens the layer by name and draws its arcs (arc layers) or polygons (polygon layers), limited to
   the identifiers given; the conversion's map transform becomes the transform. */
void evec_LayerRender(const char *layerName, int32_t openArgument, int32_t *ids, int32_t idCount,
                      _exfr_XForm *transform, Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                      Eerr_ErrorReport **err);

/* The default render hooks: the symbology's annotation info (holding the symbol element placed
   for the point) drawn; the text drawn at the transformed first point. */
void evec_RenderSymbolsAsVectors(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                 Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing, int32_t symbol,
                                 Egda_BaseData *point, Eerr_ErrorReport **err);
void evec_RenderTextAsVectors(_exfr_XForm *transform, Eevg_Drawing *drawing, const char *text,
                              Eevg_TextStyle *textStyle, Egda_BaseData *point, Eerr_ErrorReport **err);
/* 1 when the first integer of the record is 1 or 2, else 0. */
int32_t evec_RenderUsingWorldTransform(const int32_t *record);
/* Label texts and point symbols turn by a quarter turn when the flag is set; "Invalid input MVS". */
void evec_SetRotateTextWhenRendering(MVS *layer, int32_t flag, Eerr_ErrorReport **err);

/* Whether the classes of the layer's symbology are drawn (0 for a null layer): the polygon
   query is 1 when the polygon, no-label or multi-label class is displayed (flag 1); the others
   give the class's flag as stored. */
int32_t evec_PolygonSymbologyTableDisplayed(MVS *layer);
int32_t evec_ArcSymbologyTableDisplayed(MVS *layer);
int32_t evec_PointSymbologyTableDisplayed(MVS *layer);
int32_t evec_TicSymbologyTableDisplayed(MVS *layer);

/* ---------------------------------------------------------------------------------------------
   Line-style data: a solid one-line renderer style from a colour, a width and its units */

typedef struct Evec_LineStyleData {
  Eevg_Color *color;           /* owned */
  double width;
  Eant_CoordDefinition *units; /* owned */
} Evec_LineStyleData;

Evec_LineStyleData *evec_LineStyleDataCreate(Eerr_ErrorReport **err);
void evec_LineStyleDataDelete(Evec_LineStyleData *data, Eerr_ErrorReport **err);
/* Made when data is null (and deleted again on failure); red, green and blue are truncated. */
Evec_LineStyleData *evec_LineStyleDataSetValues(Evec_LineStyleData *data, double red, double green, double blue,
                                                double width, int32_t unitsCode, const char *unitsName,
                                                Eerr_ErrorReport **err);
/* A new renderer style: one line of the data's colour and converted width, solid. */
Eevg_LineStyle *evec_MakeEevgLineStyle(const Evec_LineStyleData *data, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Renderer styles of the symbology. The styles returned are cached in the style entry (one for
   unselected and one for selected features) until the symbology's style data is deleted; the
   caller never frees them. Selected features are drawn in the symbology's selectColor. */

Eevg_LineStyle *evec_SymbologyGetArcLineStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                              Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
Eevg_FillStyle *evec_SymbologyGetPolygonFillStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                  Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit,
                                                  Eerr_ErrorReport **err);
Eevg_FillStyle *evec_SymbologyGetNoLabelFillStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                  Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit,
                                                  Eerr_ErrorReport **err);
Eevg_FillStyle *evec_SymbologyGetMultiLabelFillStyle(MVS *layer, int32_t record,
                                                     Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                                     Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
Eevg_LineStyle *evec_SymbologyGetBboxLineStyle(MVS *layer, Eant_CoordSysConversion *conversion,
                                               Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);

/* The style functions a polygon fetch names. */
typedef Eevg_FillStyle *(*Evec_FillStyleFunction)(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                  Eevg_Drawing *drawing, Eint_InitToolkitData *toolkit,
                                                  Eerr_ErrorReport **err);

/* Text styles. The alignment code c (0 to 8, the 2nd parameter of a text entry) gives the vertical
   alignment c / 3 and the horizontal c mod 3. The attribute text of the record's label goes into
   text (size bytes). A text size (parameter 0) that is not finite, given or once converted, is
   refused with "Invalid text size": code 5 of evec_SymbologyGetTextStyle, 7 of
   evec_SymbologyGetAttributeTextStyle. */
Eevg_TextStyle *evec_SymbologyGetTextStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                           Eint_InitToolkitData *toolkit, char *text,
                                           Evec_SymbologyStyleInfo *styleInfo, int32_t selected,
                                           int32_t *alignment, Eerr_ErrorReport **err);
Eevg_TextStyle *evec_SymbologyGetAttributeTextStyle(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                    Eint_InitToolkitData *toolkit, char *text, int32_t size,
                                                    Eerr_ErrorReport **err);
Eevg_TextStyle *evec_SymbologyGetAttributeTextStyleAndRenderFunc(MVS *layer, int32_t record,
                                                                 Eant_CoordSysConversion *conversion,
                                                                 Eint_InitToolkitData *toolkit, char *text,
                                                                 int32_t size, Evec_TextRenderFunction *render,
                                                                 Eerr_ErrorReport **err);

/* Point symbols: the symbol element of the entry placed at the first point in the symbology's
   annotation info; the render function draws it. A size (parameter 0) that is not finite is
   refused with 6 "Invalid symbol size" of evec_SymbologySetupSymbolElement. */
int32_t evec_SymbologySetupSymbolElement(MVS *layer, Eant_CoordSysConversion *conversion, double x, double y,
                                         Eint_InitToolkitData *toolkit, Evec_SymbologyStyleInfo *styleInfo,
                                         int32_t selected, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                Eint_InitToolkitData *toolkit, Evec_SymbologyStyleInfo *styleInfo, int32_t selected,
                                Eerr_ErrorReport **err);
int32_t evec_SymbologyGetSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                             Eint_InitToolkitData *toolkit, Evec_SymbologyStyleInfo *styleInfo,
                                             int32_t selected, Evec_SymbolRenderFunction *render,
                                             Eerr_ErrorReport **err);
int32_t evec_SymbologyGetLabelSymbol(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                     Egda_BaseData *point, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetLabelSymbolAndRenderFunc(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                  Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                  Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetTiePointSymbolAndRenderFunc(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                                     Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                     Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetNodeSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion,
                                                 Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                 Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetPsNodeSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion,
                                                   Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                   Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetDangNodeSymbolAndRenderFunc(MVS *layer, Eant_CoordSysConversion *conversion,
                                                     Egda_BaseData *point, Eint_InitToolkitData *toolkit,
                                                     Evec_SymbolRenderFunction *render, Eerr_ErrorReport **err);

/* The symbol functions a node fetch names. */
typedef int32_t (*Evec_NodeSymbolFunction)(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                           Eint_InitToolkitData *toolkit, Evec_SymbolRenderFunction *render,
                                           Eerr_ErrorReport **err);

/* The symbology's annotation info for point symbols: the layer's extent as its box, a measuring
   drawing, and the layer's attribute columns as the database of smart text. */
void evec_SymbologyAntInfoCreate(Eint_InitToolkitData *toolkit, MVS *layer, Eerr_ErrorReport **err);
/* What the symbol hook answers for a tie point (with its selection) or a node of each kind (never
   selected), with the class's default entry. */
int32_t evec_SymbologyGetTiePointSymbol(MVS *layer, int32_t record, Eant_CoordSysConversion *conversion,
                                        Egda_BaseData *point, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetNodeSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                    Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetPsNodeSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                      Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
int32_t evec_SymbologyGetDangNodeSymbol(MVS *layer, Eant_CoordSysConversion *conversion, Egda_BaseData *point,
                                        Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Fetching features for drawing. Each answers 1 when the feature is to be drawn: it is not
   deleted, selected when only the selection is displayed, in the listed-feature selection (when
   one is given) and in the symbology's subset (when it has one), could be read, and meets the
   layer's clip window (or, through a cache, the view box). A feature that cannot be read is
   logged and passed over. */

int32_t evec_GetArcForRendering(MVS *layer, int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                _exfr_XForm *transform, Eerr_ErrorReport **err);
int32_t evec_GetCachedArcForRendering(MVS *layer, Evec_CacheRequestNode *cacheSet, _exfr_XForm *cacheToDrawing,
                                      Evec_Bbox *viewBox, int32_t record, Esel_Selection *listed,
                                      Efga_CoordinateBlock **block, Eerr_ErrorReport **err);
int32_t evec_GetPolygonForRendering(MVS *layer, int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                    _exfr_XForm *transform, Efga_CoordinateBlock **block,
                                    Evec_FillStyleFunction *styleFunction, Eerr_ErrorReport **err);
int32_t evec_GetCachedPolygonForRendering(MVS *layer, Evec_CacheRequestNode *cacheSet, _exfr_XForm *cacheToDrawing,
                                          Evec_Bbox *viewBox, int32_t record, Esel_Selection *listed,
                                          Egda_BaseData *points, Efga_CoordinateBlock **block,
                                          Evec_FillStyleFunction *styleFunction, int32_t partCount,
                                          Eerr_ErrorReport **err);
int32_t evec_GetPointForRendering(MVS *layer, int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                  _exfr_XForm *transform, Eerr_ErrorReport **err);
int32_t evec_GetCachedPointForRendering(MVS *layer, Evec_CacheRequestNode *cacheSet, _exfr_XForm *cacheToDrawing,
                                        int32_t record, Esel_Selection *listed, Egda_BaseData *points,
                                        int32_t partCount, Eerr_ErrorReport **err);
int32_t evec_GetAttributeForRendering(Esel_Selection *listed, Egda_BaseData *points, _exfr_XForm *transform,
                                      Eerr_ErrorReport **err, int32_t record, MVS *layer);
int32_t evec_GetTicForRendering(Esel_Selection *listed, Egda_BaseData *points, _exfr_XForm *transform,
                                Eerr_ErrorReport **err, int32_t record, MVS *layer);
int32_t evec_GetNodeForRendering(Esel_Selection *listed, int32_t record, MVS *layer, Egda_BaseData *points,
                                 _exfr_XForm *transform, Evec_NodeSymbolFunction *symbolFunction,
                                 Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
