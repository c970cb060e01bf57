/* The byte-mask rasteriser: the shape writers of the AOI-mask device, which set the mask bytes a
   shape covers to 1, and their scan-line machinery (shapes of parts, per-row crossings, pixel
   segments) and the row runs of ellipses and elliptical wedges.

   The mask is an Egda_BaseData of unsigned bytes, R rows by C columns, row 0 at the top. Device
   points are pairs of int32 in eighths of a device pixel with y counted upward from the bottom
   edge; pixel points are pairs of int32 (column, row). Only 1 is written, never outside the mask.

   Unlike the rest of the library these functions do not clear the error slot: when it already
   holds a report they return at once (0 or null), so a chain of calls stops at the first
   failure. */
#ifndef TAVIRON_EFGA_RASTERISE_H
#define TAVIRON_EFGA_RASTERISE_H

#include <stdint.h>

#include "eerr.h"
#include "eevg.h"
#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Shape types. */
#define EFGA_POLY_POINTS 0          /* a set of points */
#define EFGA_POLY_OPEN_POLYLINE 1   /* edges from each point to the next */
#define EFGA_POLY_FILLED_POLYGON 2  /* closed rings, filled by the even-odd rule */
#define EFGA_POLY_CLOSED_POLYLINE 3 /* closed rings, outline only */

/* One part of a shape: count pixel points (x, y pairs). owned: 1 when points is freed with the
   component. */
typedef struct {
  int32_t count;
  int32_t *points;
  int32_t owned;
} Efga_PolyComponent;

typedef struct {
  int32_t type; /* EFGA_POLY_... */
  int32_t count;
  Efga_PolyComponent **components; /* owned with the components */
} Efga_PolyObject;

/* A crossing of an edge with a row: its column, where the item's endpoint of the edge lies
   relative to the row (+1 above, -1 below, 0 on it) and whether it starts (0) or ends (1) the
   edge's run. */
typedef struct {
  int32_t x;
  int32_t side;
  int32_t kind;
} Efga_Intersection;

typedef struct {
  int32_t count;
  int32_t capacity;
  Efga_Intersection *items;
} Efga_IntersectionList;

/* A run of covered columns of one row, both ends inclusive. */
typedef struct {
  int32_t start;
  int32_t end;
} Efga_Segment;

typedef struct {
  int32_t count;
  int32_t capacity;
  Efga_Segment *items;
} Efga_SegmentList;

/* The working state of one shape; segments holds the result of the last efga_GetSegments. */
typedef struct {
  Efga_PolyObject *shape;
  Efga_IntersectionList intersections;
  Efga_SegmentList segments;
} Efga_PolyData;

/* The shape writers, in the form of the device's callbacks: the first argument is the mask
   (Egda_BaseData *), the second the colour, which they ignore. A shape of n parts comes as points
   and n + 1 part bounds: part i runs from point bounds[i] up to bounds[i + 1]. */
void efga_PutPoint(void *mask, const Eevg_Color *color, const int32_t *point, Eerr_ErrorReport **err);
int32_t efga_PutPolyline(void *mask, Eevg_LineStyle *color, int32_t closed, int32_t parts, const int32_t *bounds,
                         const int32_t *points, Eerr_ErrorReport **err);
int32_t efga_PutPolygon(void *mask, Eevg_FillPattern *color, int32_t parts, const int32_t *bounds,
                        const int32_t *points, Eerr_ErrorReport **err);
/* The centre is two doubles in device pixels, y upward. */
int32_t efga_PutEllipse(void *mask, Eevg_FillPattern *color, double semiAxis1, double semiAxis2, double rotation,
                        const double *centre, Eerr_ErrorReport **err);

/* Device points to pixel points: column floor(x / 8), row floor(height - (y + 1) / 8). */
void efga_ConvertCoordsFromEevgToPixel(int32_t count, const int32_t *device, int32_t *pixel, int32_t height);
/* The columns first..last that the edge (x1, y1)-(x2, y2) covers in the row. */
void efga_IntersectVector(int32_t row, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t *first, int32_t *last);
/* 1 with the row's run of the ellipse (centre in pixel index coordinates), else 0. */
int32_t efga_IntersectEllipse(int32_t row, double centreX, double centreY, double semiAxis1, double semiAxis2,
                              double rotation, int32_t *first, int32_t *last);
/* The row's runs (0, 1 or 2, in first[i]..last[i]) of the wedge of the ellipse between the rays
   at rotation + start and rotation + end (counter-clockwise, y up). */
int32_t efga_IntersectEllipticalWedge(int32_t row, double centreX, double centreY, double semiAxis1,
                                      double semiAxis2, double rotation, double startAngle, double endAngle,
                                      int32_t first[2], int32_t last[2]);

/* The AOI-mask device: a callback record drawing into the byte matrix (which stays the caller's)
   through the shape writers above and its own pixel and vector writers. The word is not used. A
   mask that is no matrix of unsigned bytes (or none) is refused (code 2). */
Eevg_GrIOInfo *eevg_GrIOInfoInitAoiMask(Egda_BaseData *mask, int32_t unused, Eerr_ErrorReport **err);

/* Components, shapes and working states. */
Efga_PolyComponent *efga_CreatePolyComponent(int32_t count, Eerr_ErrorReport **err);
Efga_PolyComponent *efga_CreatePolyComponentPointer(int32_t count, int32_t *points, Eerr_ErrorReport **err);
void efga_FreePolyComponent(Efga_PolyComponent *component);
/* The shape takes the array and its components. */
Efga_PolyObject *efga_CreatePolyObjectPointer(int32_t type, int32_t count, Efga_PolyComponent **components,
                                              Eerr_ErrorReport **err);
void efga_FreePolyObject(Efga_PolyObject *shape);
/* A shape whose components point into points. dropLast leaves out the closing point of each part
   of a ring (type 2 or 3) when it repeats the part's first point. */
Efga_PolyObject *efga_PutCoordsIntoPolyObject(int32_t parts, const int32_t *bounds, int32_t *points, int32_t type,
                                              int32_t dropLast, Eerr_ErrorReport **err);
/* A working state that owns the shape. */
Efga_PolyData *efga_GetPolyData(Efga_PolyObject *shape, Eerr_ErrorReport **err);
void efga_FreePolyData(Efga_PolyData *data);
Efga_PolyData *efga_InitPolyIntersect(int32_t parts, const int32_t *bounds, int32_t *points, int32_t type,
                                      int32_t dropLast, Eerr_ErrorReport **err);
/* The state's segment list, refilled for the row. */
Efga_SegmentList *efga_GetSegments(int32_t row, Efga_PolyData *data, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
