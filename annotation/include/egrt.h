/* The grid/tick engine: map grids, tics, a neat line and tick labels for a map frame on paper,
   whose grid may be in coordinates that are not linear on paper. It hands back plain geometry
   (coordinate blocks and labels) for its caller to turn into elements.

   Matrices are f64 coordinate matrices (column j is point j: row 0 x, row 1 y); a polyline is one
   matrix, a coordinate block a list of them. Boxes are Evec_Bbox: point 0 (xmin, ymin), point 1
   (xmax, ymax). Every operation accepts a null error slot (the report is then dropped), and
   reports with a fixed code per message. */
#ifndef TAVIRON_EGRT_H
#define TAVIRON_EGRT_H

#include <stdint.h>

#include "edlm.h"
#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "estr.h"
#include "evec.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Alignment of a label's text on its anchor. */
typedef enum { EGRT_LEFT = 0, EGRT_XCENTER = 1, EGRT_RIGHT = 2 } Egrt_XAlign;
typedef enum { EGRT_TOP = 0, EGRT_YCENTER = 1, EGRT_BOTTOM = 2 } Egrt_YAlign;

/* Keywords of egrt_InfoSet (list ended by 0). */
typedef enum {
  EGRT_INFO_END = 0,
  EGRT_INFO_DRAWNEATLINE = 1,   /* int */
  EGRT_INFO_NEATLINEOFFSET = 2, /* double */
  EGRT_INFO_LABELOFFSET = 3,    /* double */
  EGRT_INFO_ALLSIDES = 4,       /* int */
  EGRT_INFO_SPARE = 5,          /* int */
  EGRT_INFO_LABELBBOXFUNC = 6   /* Egrt_LabelBboxFunc, void * */
} Egrt_InfoKeyword;

/* Keywords of egrt_AxisSet (list ended by 0). */
typedef enum {
  EGRT_AXIS_END = 0,
  EGRT_AXIS_FULLGRID = 1,          /* int */
  EGRT_AXIS_OUTSIDETICLENGTH = 2,  /* double */
  EGRT_AXIS_INSIDETICLENGTH = 3,   /* double */
  EGRT_AXIS_CROSSTICLENGTH = 4,    /* double */
  EGRT_AXIS_REGULARVALUES = 5,     /* int count, double first, double step, const char *format or null */
  EGRT_AXIS_VALUES = 6,            /* int count, const double *values */
  EGRT_AXIS_LABELS = 7,            /* const Estr_StringList * (copied) */
  EGRT_AXIS_INTERNALLABELS = 8,    /* int count, double gap */
  EGRT_AXIS_LABELANGLES = 9        /* double a, double b (radians) */
} Egrt_AxisKeyword;

/* One tick label: the anchor on paper, which part of the text lies on it, the text's angle
   (radians) and the text (owned). */
typedef struct {
  double x;
  double y;
  int32_t xAlign; /* Egrt_XAlign */
  int32_t yAlign; /* Egrt_YAlign */
  double angle;
  char *text;
} Egrt_Label;

/* The paper box of a label as it would be drawn; a new box the engine deletes, null on failure. */
typedef Evec_Bbox *(*Egrt_LabelBboxFunc)(const Egrt_Label *label, void *data, Eerr_ErrorReport **err);

struct Egrt_Info;

/* One axis. Axis 0 carries x values (its grid lines are lines of constant x), axis 1 y values.
   values and labels are owned; labels hold one text per value, in value order. */
typedef struct {
  int32_t index;
  struct Egrt_Info *info;
  int32_t fullGrid;
  double outsideTicLength;
  double insideTicLength;
  double crossTicLength;
  int32_t count;
  double *values;
  Estr_StringList *labels;
  int32_t internalLabelCount; /* a rendering leaves the number of crossing pairs it used here */
  double gapLength;
  double labelAngleA; /* [0, 2 pi) */
  double labelAngleB;
} Egrt_Axis;

/* The description of one drawing; made by egrt_InfoSet, freed by egrt_InfoFree. Lengths are
   paper lengths. axes: index 0 the horizontal axis, 1 the vertical one. */
typedef struct Egrt_Info {
  int32_t drawNeatline;
  double neatlineOffset;
  double labelOffset;
  Egrt_Axis **axes;
  int32_t allSides;
  int32_t spare;
  Egrt_LabelBboxFunc labelBboxFunc;
  void *labelBboxData;
} Egrt_Info;

/* A crossing of two polylines: the point, the segment of the first and of the second polyline
   (segment k runs from point k to point k + 1). */
typedef struct {
  double x;
  double y;
  int32_t first;
  int32_t second;
} Egrt_Intersection;

/* A line: a point and a unit direction. */
typedef struct {
  double x;
  double y;
  double dx;
  double dy;
} Egrt_Line;

/* ---------------------------------------------------------------------------------------------
   The description */

/* Applies the keywords (Egrt_InfoKeyword) to info, or to a new cleared record with its two axes
   when info is null; returns the record (with the keywords before a failing one applied), null
   when a new record could not be made. */
Egrt_Info *egrt_InfoSet(Egrt_Info *info, Eerr_ErrorReport **err, int32_t keyword, ...);
/* Applies the keywords (Egrt_AxisKeyword) to axis index (0 or 1) of info; 0 when the list ended,
   nonzero after a failure (the keywords before it stay applied). The format of
   EGRT_AXIS_REGULARVALUES makes the labels of the values, each formatted from one double: a
   format with another conversion than f, e, g or a (either case, flags, width and precision
   written out, each at most 2147483647, at most an l before it; "%%" aside), or with more than
   one, is refused with "Error creating string list" (code 436), the values set and the labels as
   they were. */
int32_t egrt_AxisSet(Egrt_Info *info, int32_t index, Eerr_ErrorReport **err, int32_t keyword, ...);
/* Frees the record, its axes, their values and labels; null is accepted. */
void egrt_InfoFree(Egrt_Info *info, Eerr_ErrorReport **err);
/* Frees a grid/tic list (its coordinate blocks and the list); null is accepted. */
void egrt_GridTicsFree(Edlm_List *list, Eerr_ErrorReport **err);
/* Frees a label list (its labels and the list); null is accepted. */
void egrt_LabelsFree(Edlm_List *list, Eerr_ErrorReport **err);

/* Debug printers (through the layer's print sink). */
void PrintMatrix(const Egda_BaseData *matrix);
void PrintBbox(const Evec_Bbox *box);
void PrintLabel(const Egrt_Label *label);
void PrintCblock(const Efga_CoordinateBlock *block);

/* ---------------------------------------------------------------------------------------------
   Rendering */

/* The drawing of info for the frame (four sides on paper, following each other around it; sides 0
   and 2 are those the lines of constant y cross): a new list of coordinate blocks (the neat line
   when drawn, then for axis 0 and axis 1 their tics and their grid lines or crosses), and in
   *labels a new list of Egrt_Label pointers (tick labels, then internal labels). toPaper carries
   map (grid) coordinates to paper, toMap back; tolerance is a paper length. Labels need the
   description's label box function. The internalLabelCount of a broken axis is left holding the
   number of crossing pairs used. A frame point, value, offset, tic length, gap or label angle
   without a finite value is refused. Null after a failure (*labels null). */
Edlm_List *egrt_GridTicsRender(const Efga_CoordinateBlock *frame, const _exfr_XForm *toPaper,
                               const _exfr_XForm *toMap, Egrt_Info *info, double tolerance, Edlm_List **labels,
                               Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Projection and clipping */

/* The polyline (at least two points) carried through transform, each segment split at its middle
   while the image of the middle lies farther than tolerance from the middle of the images (at
   most ten levels: 2049 points a segment). reverse is not read. A new matrix. */
Egda_BaseData *egrt_ProjectPolyline(const Egda_BaseData *polyline, const _exfr_XForm *reverse,
                                    const _exfr_XForm *transform, double tolerance, Eerr_ErrorReport **err);
/* Every part projected by egrt_ProjectPolyline; a new block. */
Efga_CoordinateBlock *egrt_ProjectCoordBlock(const Efga_CoordinateBlock *block, const _exfr_XForm *reverse,
                                             const _exfr_XForm *transform, double tolerance,
                                             Eerr_ErrorReport **err);
/* The smallest image length of the paper tolerance over a 3 x 3 lattice of the block's box. */
double egrt_GetMapThreshold(const Efga_CoordinateBlock *block, const _exfr_XForm *transform, double tolerance,
                            Eerr_ErrorReport **err);
/* The mean image length of the steps of length from (x, y) along x and along y; 0 on failure. */
double egrt_ScaleThroughTransform(double x, double y, const _exfr_XForm *transform, double length,
                                  Eerr_ErrorReport **err);
/* A new box: of every point of the block (null for a block of no parts), or, with a transform,
   of the images of a 21 x 21 lattice over that box. unused is not read. */
Evec_Bbox *egrt_GetBoundingBox(const Efga_CoordinateBlock *block, const void *unused, const _exfr_XForm *transform,
                               Eerr_ErrorReport **err);
/* A copy of the frame outline (sides following each other around the frame) with every side
   moved by offset to its left; for a counter-clockwise outline a positive offset moves inward. */
Efga_CoordinateBlock *egrt_RenderNeatline(const Efga_CoordinateBlock *block, double offset, Eerr_ErrorReport **err);
/* The line through point i of the matrix with the unit direction from point j to point i. */
void egrt_GetLine(const Egda_BaseData *matrix, int32_t i, int32_t j, Egrt_Line *line);
/* A new list of Egrt_Intersection pointers (the caller frees them and the list): every crossing
   of a segment of a with a segment of b, in segment order of a, then b. */
Edlm_List *egrt_IntersectPolylines(const Egda_BaseData *a, const Egda_BaseData *b, Eerr_ErrorReport **err);
/* A new block of the pieces of the polyline inside the polygon (its vertices, closed by the
   edge from the last to the first), pieces that meet within tolerance joined; null when no piece
   is inside (no report) or on failure (report). */
Efga_CoordinateBlock *egrt_ClipPolylineToPolygon(const Egda_BaseData *polyline, const Egda_BaseData *polygon,
                                                 double tolerance, Eerr_ErrorReport **err);
/* Appends matrix (taken over) as a new part of block, or makes a one-part block of it when block
   is null; returns the block (null on failure: the matrix stays the caller's). */
Efga_CoordinateBlock *egrt_AddPolylineToCoordblock(Efga_CoordinateBlock *block, Egda_BaseData *matrix,
                                                   Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
