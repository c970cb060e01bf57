/* Mosaicking: several georeferenced images stitched into one. The geometry of the images' map
   boxes (overlaps, neighbours, the matching order, the split of an added image into its own
   rectangle and the side strips blended with the mosaic), the blending of a zone, and the list
   file that names the images of a mosaic.

   Boxes are Evec_Bbox records in map units (x grows east, y north). The image list is an
   Eimg_LayerStackArrayStructure: one open layer stack per image. */
#ifndef TAVIRON_EMOS_H
#define TAVIRON_EMOS_H

#include <stdint.h>

#include "eaoi.h"
#include "eerr.h"
#include "egda.h"
#include "eint.h"
#include "emet.h"
#include "eimg.h"
#include "eprj.h"
#include "esta.h"
#include "estr.h"
#include "evec.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---- Boxes, neighbours and the matching order ---- */

/* count = rows x columns box pointers; entry (r, c) at index r * columns + c. */
typedef struct {
  int32_t count;
  int32_t rows;
  int32_t columns;
  Evec_Bbox **boxes;
} Emos_BboxStackStruc;

/* The four neighbours of an image, by index: east, west, north, south; -1 for none. */
#define EMOS_EAST 0
#define EMOS_WEST 1
#define EMOS_NORTH 2
#define EMOS_SOUTH 3
typedef struct {
  int32_t count;
  int32_t **neighbors; /* count records of four int32 */
} Emos_FourNeighborList;

/* Direction codes of the pair matrix (third column). */
#define EMOS_STEP_NORTH 0
#define EMOS_STEP_SOUTH 1
#define EMOS_STEP_EAST 2
#define EMOS_STEP_WEST 3
/* Columns of a row of the pair matrix (an s32 raster of three columns, one row per pair). */
#define EMOS_PAIR_FIRST 0
#define EMOS_PAIR_SECOND 1
#define EMOS_PAIR_DIRECTION 2

/* Feather kinds and edge codes of a feather record. Along an edge coded EMOS_EDGE_MOSAIC the
   mosaic keeps its pixels; along an edge coded EMOS_EDGE_NEW the new image takes over. */
#define EMOS_FEATHER_STRIP 0
#define EMOS_FEATHER_RECTANGLE 4
#define EMOS_EDGE_NEW 1
#define EMOS_EDGE_MOSAIC 2
typedef struct {
  int32_t kind;
  int32_t spare1;
  double leftX;
  double rightX;
  double lowerY;
  double upperY;
  int32_t leftCode;
  int32_t rightCode;
  int32_t lowerCode;
  int32_t upperCode;
  int32_t reverse;
  int32_t spare2;
} Emos_FeatherRecord;

/* Sides of an image added to a mosaic (strip boxes, side flags and feather records). */
#define EMOS_SIDE_LEFT 0
#define EMOS_SIDE_RIGHT 1
#define EMOS_SIDE_LOWER 2
#define EMOS_SIDE_UPPER 3

/* Trim modes: which edges an overlap percentage pulls back. */
#define EMOS_TRIM_LEFT_RIGHT 0
#define EMOS_TRIM_LOWER_UPPER 1
#define EMOS_TRIM_ALL 2

/* Blending methods. */
#define EMOS_OVERLAY 0
#define EMOS_FEATHERING 1
#define EMOS_AVERAGE 2
#define EMOS_MAXIMUM 3
#define EMOS_MINIMUM 4
#define EMOS_NO_BLENDING 5

/* A structure whose box pointers are null, for the caller to fill. */
Emos_BboxStackStruc *emos_BboxStackStrucCreate(int32_t rows, int32_t columns, Eerr_ErrorReport **err);
/* A structure whose entries are new boxes. */
Emos_BboxStackStruc *emos_BboxStackCreate(int32_t rows, int32_t columns, Eerr_ErrorReport **err);
/* Deletes every non-null box and the structure; null accepted. */
void emos_BboxStackDelete(Emos_BboxStackStruc *stack, Eerr_ErrorReport **err);
/* count records of four entries, all -1. */
Emos_FourNeighborList *emos_FourNeighborListCreate(int32_t count, Eerr_ErrorReport **err);
void emos_FourNeighborListDelete(Emos_FourNeighborList *list, Eerr_ErrorReport **err);

/* The overlap of two boxes in box (a new one when null), or null when they do not overlap (boxes
   that only touch do not; a given box is then deleted). */
Evec_Bbox *emos_FindOverlapRectangle(Evec_Bbox *box, const Evec_Bbox *a, const Evec_Bbox *b,
                                     Eerr_ErrorReport **err);
/* Fills the list from the n x n overlap matrix (entry (i, j) the overlap of boxes i and j, or null)
   and the n x 1 box structure: each direction's neighbour is the candidate of largest overlap
   area (the first of equal ones). 0, or -1 with a report. */
int32_t emos_FindOverlapNeighbors(Emos_FourNeighborList *list, const Emos_BboxStackStruc *overlaps,
                                  const Emos_BboxStackStruc *boxes, Eerr_ErrorReport **err);
/* The matching order from the reference image: rows east then west, steps north, then south;
   a pair matrix, or null when no pair was found (no report) or on failure (a report). */
Egda_BaseData *emos_FindMatchingPair(const Emos_FourNeighborList *list, int32_t reference,
                                     Eerr_ErrorReport **err);
/* Fills box i of the structure (n x 1) with the map box of image i's area of interest and returns
   the matching order for overlap matching, or null. spare is not used. */
Egda_BaseData *emos_SetUp(Eimg_LayerStackArrayStructure *images, int32_t reference,
                          Emos_BboxStackStruc *boxes, void *spare, Eerr_ErrorReport **err);
/* Fills the boxes and returns the pairs (reference, j, east) of every other image j. */
Egda_BaseData *emos_WriteToSameFileSetUp(Eimg_LayerStackArrayStructure *images, int32_t reference,
                                         Emos_BboxStackStruc *boxes, void *spare, Eerr_ErrorReport **err);
/* A one-column s32 table of the images no pair reaches (all but the reference without pairs),
   or null when there is none. */
Egda_BaseData *emos_FindSeperatedImages(int32_t count, int32_t reference, const Egda_BaseData *pairs,
                                        Eerr_ErrorReport **err);
/* Splits box `index` of the structure against the boxes before it: strips[side] receive the side
   strips, flags[side] is set for each side that overlaps the mosaic, own receives the own
   rectangle (empty, right x = left x - 1, when the image lies inside the mosaic). keep = 1 -
   overlap percentage / 100; trim is EMOS_TRIM_...; with EMOS_FEATHERING the records of the
   flagged sides are filled. Returns the number of flagged sides, -1 for a contained image, or
   -2 with a report (code 3: keep is no finite number or lies outside 0 to 1). */
int32_t emos_FindOverlapArea(Evec_Bbox *strips[4], int32_t flags[4], Evec_Bbox *own,
                             const Emos_BboxStackStruc *boxes, int32_t index, double keep, int32_t trim,
                             Emos_FeatherRecord records[4], int32_t method, Eerr_ErrorReport **err);

/* ---- Blending ---- */

/* Reads the rectangle (its whole size) from the layer at (column, row); with a contrast table
   and a bin function of the layer's descriptor, every value v but the no-data value (when given)
   becomes (n - 1) x table[bin of v] for a table of n entries. 0, or -1 with a report. */
int32_t emos_LayerReadThroughContrastTable(Egda_BaseData *rect, Eimg_Layer *layer,
                                           const Esta_ContrastTable *table, const double *noData,
                                           int32_t column, int32_t row, Eerr_ErrorReport **err);
/* Blends the zone (a map box; nothing for null) of the input image into the output, the part of
   the zone within the output's layers (the work is bounded by them): block by block (the size of
   mosaicRect) and layer by layer, the mosaic's pixels A where the output's
   first layer's area of interest is set and the image's B where the input's is (everywhere
   without one) are combined by the method (EMOS_...; with EMOS_FEATHERING by the feather
   record), the background where neither is set; the output's no-data value counts as absent.
   The input is read through its contrast tables (one per layer) when useTables is set and
   tables are given. mosaicRect, imageRect and result are f64 rasters, the masks u8 rasters of
   at least that size (the mosaic's at least 2 x 2). The input is taken cell for cell and band
   for band: an input whose cells are not the output's size (to within half a cell over its whole
   extent), or of fewer bands than the output, is refused (code 1) before anything is written. 0, or -1 with a report (blocks written stay written). */
int32_t emos_Feathering(const Evec_Bbox *zone, Eimg_LayerStack *output, Eimg_LayerStack *input,
                        Esta_ContrastTable **tables, int32_t method, const Eprj_MapInfo *inputMap,
                        const Eprj_MapInfo *outputMap, Egda_BaseData *mosaicMask, Egda_BaseData *imageMask,
                        Egda_BaseData *result, Egda_BaseData *mosaicRect, Egda_BaseData *imageRect,
                        Emos_FeatherRecord feather, int32_t useTables, Eerr_ErrorReport **err);

/* ---- Contrast matching ----
   A contrast table holds one value in 0 ... 1 per bin of a layer's descriptor (its bin
   function); the layer must have a descriptor table to take one. */

/* Matches every layer's histogram (over the whole layer) to the reference layer's and writes the
   resulting contrast table into each layer but the reference; with curveFit the tables are
   smoothed (emos_LUTcurveFitting, order 5, segments of 15). The layers are one band of each
   image and need statistics. spare is not used. 0, or -1 with a report (code 11 "Operation
   interrupted by user" when the meter asks to stop). */
int32_t emos_WholeAreaContrastMatching(Eimg_LayerStack *layers, int32_t reference, int32_t curveFit,
                                       Emet_MeterInfo *meter, void *spare, Eerr_ErrorReport **err);
/* The same over the overlaps of the pairs (the matching order of emos_SetUp): each pair's
   second layer is matched to its first over the overlap of their boxes; pairs whose boxes do not
   overlap are passed over. */
int32_t emos_OverlapAreaContrastMatching(Eimg_LayerStack *layers, void *spare1, const Egda_BaseData *pairs,
                                         const Emos_BboxStackStruc *boxes, int32_t curveFit,
                                         Emet_MeterInfo *meter, void *spare2, Eerr_ErrorReport **err);
/* A contrast table from a look-up table of reference bins (f64, one per bin): entry i is
   reference[lut[i]] with a reference contrast table, else lut[i] / the largest entry (0 for a
   table of zeros). */
Esta_ContrastTable *emos_LutTocontrastTable(const Egda_BaseData *lut, const Esta_ContrastTable *reference,
                                            Eerr_ErrorReport **err);
/* Smooths the table in place: segments of `length` entries, each fitted with a polynomial of
   the order over its entries and the 3 before it (the first segment over its own and the 3
   after), the last segment ending at the table's end; values clamped to 0 ... 1. A table shorter
   than length + 3 is left as it is. 0, or -1 with a report. */
int32_t emos_LUTcurveFitting(Esta_ContrastTable *table, int32_t order, int32_t length,
                             Eerr_ErrorReport **err);
/* The source histogram's counts carried through the table into destination (a new histogram of
   the source's bins when null): bin i adds to bin nint(table[i] x (bins - 1)). */
Esta_Histogram *emos_ChangeHistogramThroughLUT(const Esta_ContrastTable *table, const Esta_Histogram *source,
                                               Esta_Histogram *destination, Eerr_ErrorReport **err);
/* Gives a layer that has a descriptor table but no contrast table a linear stretch between the
   bins of its statistics' minimum and maximum. 0 (also when there is nothing to do), or -1 with
   a report. */
int32_t emos_CreateContrastTableFromStats(Eimg_Layer *layer, Eerr_ErrorReport **err);

/* ---- The mosaic run ---- */

/* Mosaics the images: into a new file of that name (layers "<name>(:Layer_<n>)", the union of
   the boxes' extent at the cell size of image 0, up to the cell its farthest centre falls in,
   pixel type outputPixelType), or with a null name into the reference image's own file,
   changing it only where the others overlap it. boxes holds one box per image (emos_SetUp or
   emos_WriteToSameFileSetUp); method is EMOS_...; overlapPercentage and trim say how far the
   blended strips reach (emos_FindOverlapArea; the cells of a strip are blended, the image's own
   part beyond them copied); option1 and option2 are the output's keywords
   EIMG_OPTION_OUTPUT_WORD and EIMG_OPTION_EXCLUDED_VALUES; useTables reads the images through
   their contrast tables. A report on failure (code 11 "Operation interrupted by user" when the
   meter asks to stop; code 2 before anything is made, also for an overlap percentage that is no
   finite number or lies outside 0 to 100, for an image whose cells are not the base image's
   size, to within half a cell over its extent, and
   for an image of fewer bands than the base image: the images are copied cell for cell, band n
   of each into band n of the mosaic; for an image whose grid does not run east and south (its
   lower-right centre left of or above its upper-left one): the images are placed by their
   upper-left centres, row by row; and for an image whose projection parameters and the base
   image's, both stored, describe different projections (eprj_ProjectionsEqual): the images are
   placed by their map coordinates, taken as the base image's; and for an output name that names
   the file of an image, which would be read after its layers were replaced); what was written
   stays written. */
void emos_Mosaicking(Eimg_LayerStackArrayStructure *images, int32_t reference, const char *outputName,
                     int32_t outputPixelType, Emos_BboxStackStruc *boxes, int32_t method,
                     double overlapPercentage, int32_t trim, Eint_InitToolkitData *toolkit,
                     Emet_MeterInfo *meter, int32_t option1, Egda_BaseData *option2, int32_t useTables,
                     Eerr_ErrorReport **err);
/* The steps of a run. */
/* Creates the output file over the union of the boxes and copies the base image's box into it
   (through *baseTables when useTables is set); outputMap receives the output's map information.
   The new stack, or null with a report (code 2, before the file is made, for an output name that
   names the file of an image). */
Eimg_LayerStack *emos_SetUpOutPutFile(Eimg_LayerStackArrayStructure *images, int32_t base,
                                      const Emos_BboxStackStruc *boxes, const char *outputName,
                                      int32_t pixelType, const Eprj_MapInfo *baseMap,
                                      const Eprj_ProParameters *parameters, Eprj_MapInfo *outputMap,
                                      Eint_InitToolkitData *toolkit, int32_t option1, Egda_BaseData *option2,
                                      Esta_ContrastTable ***baseTables, Egda_BaseData *rect,
                                      int32_t useTables, Eerr_ErrorReport **err);
/* Copies the part of the input within the box (nothing for a null or crossed box) into the
   output, within the output's layers, block by block of rect's size (an f64 raster), cell for cell and band for band: an
   input whose cells are not the output's size, or of fewer bands (as for emos_Feathering), or
   map information of a grid that does not run east and south, is refused (code 1). 0, or -1 with
   a report. */
int32_t emos_WritePartOfImage(const Evec_Bbox *box, Eimg_LayerStack *output, Eimg_LayerStack *input,
                              Esta_ContrastTable **tables, const Eprj_MapInfo *inputMap,
                              const Eprj_MapInfo *outputMap, Egda_BaseData *rect, int32_t useTables,
                              Eerr_ErrorReport **err);
/* Adds the image's area of interest (its first layer's, or its whole extent) to the one attached
   to the output's first layer and renews that layer's rendering. 0, or -1 with a report. */
int32_t emos_UpdateLayerAoi(Eimg_LayerStack *output, Eimg_LayerStack *image, const Eprj_MapInfo *imageMap,
                            const Eprj_ProParameters *parameters, const Eprj_MapInfo *outputMap,
                            Eerr_ErrorReport **err);
/* A new area of interest of one annotation member covering the image's extent (its corner pixel
   centres), in the output's map information. */
Eaoi_AreaOfInterest *emos_CreateAoiForWholeImage(const Eprj_MapInfo *image,
                                                 const Eprj_ProParameters *parameters,
                                                 const Eprj_MapInfo *output, Eerr_ErrorReport **err);

/* ---- The image list file ---- */

/* The list file: a line " <count> <word>", a line " <number> <word>" (the number goes to
   *number), then one line " <number>    <name>" per image (at most 1000 images, names of at most
   255 characters). A new string list of the names, null without a report for a count of 0, or
   null with a report. */
Estr_StringList *readFileListFromFile(const char *fileName, int32_t *number, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
