/* Raster-to-vector tracing: the outline of a connected region of equal pixel values (eight
   neighbours) followed pixel by pixel, with the vertices on straight runs dropped, and the holes
   found by scanning the region's rows, each traced as a further part. Coordinates are pixel
   coordinates: x the column, y the row, pixel centres at whole numbers.

   offset: the outline passes at 0.5 - offset from the pixel centres. With offset 0 it runs along
   the pixel edges (square corners); with any other offset it runs that far inside them and cuts
   corners at 45 degrees.

   The vertex filter (esed_CheckVert) keeps its last vertex for the calling thread: one trace at a
   time on each thread. */
#ifndef TAVIRON_ERTV_H
#define TAVIRON_ERTV_H

#include <stdint.h>

#include "edlm.h"
#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "eimg.h"
#include "emet.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Called now and then with its data; non-zero stops the work (null: never stops). */
typedef int32_t (*Esed_InterruptFunction)(void *data);

/* Directions of the tracer: turning to the next number is turning clockwise on the screen. */
#define ESED_NORTH 0
#define ESED_NORTH_EAST 1
#define ESED_EAST 2
#define ESED_SOUTH_EAST 3
#define ESED_SOUTH 4
#define ESED_SOUTH_WEST 5
#define ESED_WEST 6
#define ESED_NORTH_WEST 7

/* A count and a dynamic list: of pixel positions (two int32, column and row) for region growing,
   of crossings (Esed_Intersection) for the row scans. */
typedef struct {
  int32_t count;
  Edlm_List *list;
} Esed_Queue;

/* Where an edge of a part meets a row: its x, and a tag (+-1 the first, +-2 the second entry of
   an edge; the sign that of the side of the edge's end; 0 from esed_IntersectVectors). */
typedef struct {
  double x;
  int32_t tag;
} Esed_Intersection;

/* The region of value around start (which must hold it): a block (first word 2, second word 0)
   of the outer outline, then with holes non-zero one part per hole. spare is not used. The
   error slot is not cleared: with a report in it nothing is done. Null after a report, or without
   one when the interrupt function stopped the work. */
Efga_CoordinateBlock *ertv_RasterToVector(Eimg_Layer *layer, int32_t value, const int32_t start[2], int32_t holes,
                                          int32_t spare, double offset, Emet_MeterInfo *meter,
                                          Esed_InterruptFunction interrupt, void *interruptData,
                                          Eerr_ErrorReport **err);
/* One outline from start, searching first in the direction given: a 2 x n f64 part. The smallest
   ceil(y) and largest floor(y) of its vertices go to the row pointers (each may be null), taken
   at the ends of the 32-bit numbers where they lie beyond them. */
Egda_BaseData *ertv_TraceSinglePolygon(Eimg_Layer *layer, const int32_t start[2], int32_t value, int32_t direction,
                                       int32_t *firstRow, int32_t *lastRow, int32_t spare, double offset,
                                       Esed_InterruptFunction interrupt, void *interruptData,
                                       Eerr_ErrorReport **err);

/* The vertex filter: appends (x, y) to the list of vertices (x, y doubles) unless it continues
   the last segment's class (same x, same y, the one diagonal or another), in which case it
   replaces the last vertex. *count is the number of vertices in the list. 1 when the vertex
   equals the first (the outline is closed; nothing appended), else 0; -1 when the list cannot
   grow. */
int32_t esed_CheckVert(Edlm_List *vertices, int32_t *count, double x, double y);
/* The corner vertex of a diagonal direction for the 3 x 3 block of s32 values around the current
   pixel (row-major, block[4] the pixel; offsets[d] the index of the neighbour in direction d), o
   the distance of the outline from the centre (x, y). 1 with the vertex, 0 when none. */
int32_t esed_CheckCorner(int32_t direction, const int32_t offsets[9], const int32_t block[9], double o, double x,
                         double y, double *xOut, double *yOut);
/* The crossings of row with every part, sorted by x and without repeated values. */
Esed_Queue *esed_IntersectComplexPolygon(Egda_BaseData *const *parts, int32_t count, int32_t row,
                                         Eerr_ErrorReport **err);
/* Appends the crossings of the part's edges (the last vertex back to the first) with row to list
   (a new list when null); null when the list cannot be made or grow. */
Esed_Queue *esed_IntersectSinglePolygon(Esed_Queue *list, const Egda_BaseData *part, int32_t row);
int32_t esed_IntersectionSort(Esed_Queue *list, Eerr_ErrorReport **err);
/* Keeps the first of every run of equal x values. */
int32_t esed_IntersectionWeed(Esed_Queue *list, Eerr_ErrorReport **err);
/* Keeps the crossings that a depth count over the tags selects. */
int32_t esed_IntersectionScan(Esed_Queue *list);
/* The crossing of the segment with row: both entries at x (a horizontal segment: its two ends in
   order), tags 0. */
void esed_IntersectVectors(double row, double x1, double y1, double x2, double y2, Esed_Intersection *first,
                           Esed_Intersection *second);

/* A queue (count 0 and an empty list), or one holding first (count 1); null with a report. */
Esed_Queue *esed_QueueCreate(const int32_t *first, Eerr_ErrorReport **err);
void esed_QueueDelete(Esed_Queue *queue, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
