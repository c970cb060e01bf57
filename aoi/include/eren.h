/* Burning annotation into rasters: every pixel of a raster window that an element of an
   annotation layer covers receives the element's value, taken from a value table (one entry per
   top-level element) or the element's ordinal number in the layer. Later elements overwrite
   earlier ones.

   Window pixel coordinates: (0, 0) is the centre of the window's upper-left pixel, x grows to the
   right (columns), y downward (rows); a coordinate belongs to the pixel whose centre is nearest,
   rounded half away from zero. A value v is stored by the window's pixel type:
     u8   (3)  v cut toward zero to int32 (saturating), then its low eight bits (300: 44, -1: 255)
     s32  (8)  v cut toward zero to int32, saturating
     f64  (10) v
     c128 (12) v into the real part, the imaginary part untouched
   Other types are left unchanged without a report. A NaN value is not written into an integer
   window.

   Every function with an error slot clears it on entry and reports failures at severity 2. */
#ifndef TAVIRON_EREN_H
#define TAVIRON_EREN_H

#include <stdint.h>

#include "eant_coord.h"
#include "eant_element.h"
#include "eant_layer.h"
#include "eerr.h"
#include "efga.h"
#include "efga_rasterise.h"
#include "egda.h"
#include "eprj.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* One entry: valid non-zero when the element is drawn with value, 0 when it is not drawn. */
typedef struct {
  double value;
  int32_t valid;
} Eren_ValueEntry;

/* The values of the top-level elements of one element list: entry k belongs to the k-th element
   (the children of groups take the group's). count is the number of entries; a list with more
   top-level elements than the table has entries is refused. minimum and maximum span the valid
   values that are numbers (0 and 0 when there is none). */
typedef struct {
  int32_t count;
  Eren_ValueEntry *entries;
  double minimum;
  double maximum;
} Eren_ValueTable;

/* Shape modes of eren_RenderCoordBlock. */
#define EREN_POINTS 0
#define EREN_POLYLINE 1
#define EREN_POLYGON 2

/* Draws the elements of the layer's annotation info into the window, whose upper-left pixel is
   column x0, row y0 of the raster layer that mapInfo describes. Without a value table the
   elements are numbered 1, 2, ...: all top-level elements when countAll is set (the ones that
   cannot be drawn take a number too), else the drawable ones among themselves. */
int32_t eren_RenderAnnotation(int32_t x0, int32_t y0, Eant_Layer *layer, const Eprj_MapInfo *mapInfo,
                              const Eren_ValueTable *table, int32_t countAll, Egda_BaseData *window,
                              Eerr_ErrorReport **err);
/* The same through a reprojection from the annotation's projection to the target projection
   (when both are given; else the annotation is taken in the layer's own projection). option is
   handed to exfr_XFormCreateReprojFromProjPair. */
int32_t eren_RenderAnnotationReProjected(int32_t x0, int32_t y0, Eant_Layer *layer, const Eprj_MapInfo *mapInfo,
                                         const Eren_ValueTable *table, int32_t countAll, Egda_BaseData *window,
                                         const Eprj_ProParameters *target, const Eprj_ProParameters *annotation,
                                         int32_t option, Eerr_ErrorReport **err);
/* Draws the list starting at first, through transform (map to window pixel coordinates); a fixed
   value (non-null) gives every drawable element that value. Returns 0, or -1 after a report. */
int32_t eren_RenderElementList(Eant_Element *first, _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                               const Eren_ValueTable *table, const double *fixedValue, int32_t countAll,
                               Egda_BaseData *window, Eerr_ErrorReport **err);
int32_t eren_RenderElement(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                           double value, Egda_BaseData *window, Eerr_ErrorReport **err);
/* 1 when the element can be drawn: arcs, rectangles and ellipses in map position and scale
   units; symbols, polygons, polylines and points in map position units; groups always. Text and
   line grids never. */
int32_t eren_ElementRenderable(const Eant_Element *element, Eerr_ErrorReport **err);

/* Shapes in window pixel coordinates. Angles in radians, counter-clockwise with y upward. */
int32_t eren_RenderPixel(double x, double y, double value, Egda_BaseData *window, Eerr_ErrorReport **err);
int32_t eren_RenderEllipse(double centreX, double centreY, double semiAxis1, double semiAxis2, double rotation,
                           double value, Egda_BaseData *window, Eerr_ErrorReport **err);
int32_t eren_RenderWedge(double centreX, double centreY, double semiAxis1, double semiAxis2, double rotation,
                         double startAngle, double endAngle, double value, Egda_BaseData *window,
                         Eerr_ErrorReport **err);
/* Fills the block's shape (mode EREN_...): every part a component, its points rounded. A polygon
   or polyline reaching beyond the 32-bit pixel range is first cut to it along its own edges, so
   its edges keep their directions; one with a vertex that is no finite number draws nothing. */
int32_t eren_RenderCoordBlock(int32_t mode, const Efga_CoordinateBlock *block, double value, Egda_BaseData *window,
                              Eerr_ErrorReport **err);
/* The per-pixel-type bodies of eren_RenderCoordBlock (the window must be of that type). */
int32_t eren_RenderCoordBlockU8(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                Egda_BaseData *window, Eerr_ErrorReport **err);
int32_t eren_RenderCoordBlockS32(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                 Egda_BaseData *window, Eerr_ErrorReport **err);
int32_t eren_RenderCoordBlockF64(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                 Egda_BaseData *window, Eerr_ErrorReport **err);
int32_t eren_RenderCoordBlockC128(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                  Egda_BaseData *window, Eerr_ErrorReport **err);
/* A working state of the block's shape (one component per part, points rounded to int32). */
Efga_PolyData *eren_CoordinateBlockToPolyData(const Efga_CoordinateBlock *block, int32_t mode,
                                              Eerr_ErrorReport **err);

/* A table of count entries, all invalid with value 0. */
Eren_ValueTable *eren_CreateValueTable(int32_t count, Eerr_ErrorReport **err);
/* A table of count entries read from a text file of one line per entry (each line, its newline
   included, at most 31 characters; a line may end in CR LF as well as LF): "X" for an entry
   without value, else a number ("%lg"). */
Eren_ValueTable *eren_ReadValueTable(const char *fileName, int32_t count, Eerr_ErrorReport **err);
void eren_FreeValueTable(Eren_ValueTable *table);

TAVIRON_END_DECLS

#endif
