/* Feature-space pairs: the two bands of an image that span a two-dimensional histogram grid (x
   band on the columns, y band on the rows), the image they come from, the output image holding
   the grid, the grid's size and the linear scaling from a pixel's two band values to a cell.

   The cell of a value pair (x, y) is column trunc(x * xscale - xoffset) and row
   (height - 1) - trunc(y * yscale - yoffset): rows count downwards from the largest y value.

   Pairs are stored as the node "FS_Pair" below an entry of a hierarchical file (design
   "Efsp_Pair") and as lists in a file of their own, the node ":FS_PairList" (design
   "Efsp_PairList": a count and that many consecutive pair records).

   Every function but the printers takes the error slot last and sets it to null on entry;
   failures return null (or -1 / nothing) with a report under the function's name. */
#ifndef TAVIRON_EFSP_H
#define TAVIRON_EFSP_H

#include <stdint.h>

#include "eaoi.h"
#include "eerr.h"
#include "ehfa.h"
#include "eimg.h"
#include "eint.h"
#include "emif.h"
#include "eprj.h"
#include "esel.h"
#include "esta.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The stored node names. */
#define EFSP_PAIR_NODE "FS_Pair"
#define EFSP_PAIR_LIST_NODE ":FS_PairList"

/* The scaling modes of efsp_PairListCreateFromFile. */
#define EFSP_SCALE_UNIT 0   /* one cell per unit of value */
#define EFSP_SCALE_SQUARE 1 /* square cells, size cells along the band with the wider range */
#define EFSP_SCALE_FILL 2   /* a grid of size x size */

/* A pair; it owns its six strings and its map information. */
typedef struct {
  Emif_String infilename;  /* file of the input image */
  Emif_String inthemename; /* thematic image whose classes fill the space; empty for most pairs */
  int32_t xband;           /* 0-based index of the x band in the image's layer list */
  int32_t yband;
  Emif_String xlayer;      /* the x layer's name from its last "(" on, as "(:Layer_1)" */
  Emif_String ylayer;
  Emif_String outdirname;  /* directory of the feature-space image */
  Emif_String outfilename; /* file name of the feature-space image */
  int32_t width;           /* grid columns */
  int32_t height;          /* grid rows */
  double xscale;
  double xoffset;
  double yscale;
  double yoffset;
  Eprj_MapInfo *mapinfo;   /* cells as pixels, band values as map coordinates; or null */
} Efsp_Pair;

/* A list of pairs; it owns them. */
typedef struct {
  int32_t count;
  Efsp_Pair **fspair;
} Efsp_PairList;

/* The stored form of a list: a count and a contiguous array of that many pair records. */
typedef struct {
  int32_t count;
  Efsp_Pair *fspair;
} Efsp_PairListNode;

/* A new pair: empty strings, bands and size 0, scales 1, offsets 0, no map information. */
Efsp_Pair *efsp_PairCreate(Eerr_ErrorReport **err);
/* Frees the pair and all it owns; null accepted. */
void efsp_PairDelete(Efsp_Pair *pair, Eerr_ErrorReport **err);
/* A deep copy of source into destination (its old contents freed), or into a new pair when
   destination is null; returns the destination. On failure the destination is left as it was. */
Efsp_Pair *efsp_PairCopy(const Efsp_Pair *source, Efsp_Pair *destination, Eerr_ErrorReport **err);
/* Prints the pair's fields, one line each, on standard output. */
void efsp_PairPrint(const Efsp_Pair *pair);

/* A list of count new pairs (count 0 or more). Counts whose pairs the machine's memory cannot
   hold are refused at once (code 2, as an allocation that fails). */
Efsp_PairList *efsp_PairListCreate(int32_t count, Eerr_ErrorReport **err);
/* Frees every pair, then the list; null accepted. */
void efsp_PairListDelete(Efsp_PairList *list, Eerr_ErrorReport **err);
/* Copies pair i of source over pair i of destination (which must have the same count), or into
   a new list when destination is null; returns the destination. */
Efsp_PairList *efsp_PairListCopy(const Efsp_PairList *source, Efsp_PairList *destination,
                                 Eerr_ErrorReport **err);
/* Prints the count and every pair on standard output. */
void efsp_PairListPrint(const Efsp_PairList *list);
/* A new list of copies of the pairs the selection names, in list order (bit i: pair i); a whole
   copy when the selection names none (or is null). */
Efsp_PairList *efsp_PairListReduce(const Efsp_PairList *list, const Esel_Selection *selection,
                                   Eerr_ErrorReport **err);
/* The pairs of every band combination of the image file: the lower-numbered band on x when
   lowerOnX is non-zero. The cells follow the scaling mode (EFSP_SCALE_...) over each band's
   minimum and maximum read from the statistics of the open stack of the file's layers; the stack
   is closed on success and stays with the caller on failure. */
Efsp_PairList *efsp_PairListCreateFromFile(const char *fileName, Eimg_LayerStack *stack,
                                           int32_t scalingMode, int32_t lowerOnX, int32_t size,
                                           Eint_InitToolkitData *init, Eerr_ErrorReport **err);

/* The design "Efsp_Pair" (and the map-information designs it nests) in the file's dictionary. */
Emif_Design *efsp_PairDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err);
/* The design "Efsp_Pair" in the projection package's dictionary of the toolkit record. */
Emif_Design *efsp_PairDefineDesignGeneric(Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* The design "Efsp_PairList" (and "Efsp_Pair") in the file's dictionary. */
Emif_Design *efsp_PairListDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err);

/* Reads the "FS_Pair" node below the entry at path into pair (its old contents replaced) or a
   new pair when it is null. With search set, a node not found there is looked for below the
   path and then below each of its ancestors. */
Efsp_Pair *efsp_PairRead(Ehfa_File *file, const char *path, Efsp_Pair *pair, int32_t search,
                         Eerr_ErrorReport **err);
/* Writes the pair as the "FS_Pair" node below the entry at path (rewritten when present).
   0, or -1 with a report. A node of that name of another design (a raster layer, say) is
   refused (code 2), the file left as it was. */
int32_t efsp_PairWrite(Ehfa_File *file, const char *path, const Efsp_Pair *pair,
                       Eerr_ErrorReport **err);
/* The same below a layer of an image file. */
Efsp_Pair *efsp_PairReadFromLayer(Eimg_Layer *layer, Efsp_Pair *pair, Eerr_ErrorReport **err);
int32_t efsp_PairWriteToLayer(Eimg_Layer *layer, const Efsp_Pair *pair, Eerr_ErrorReport **err);
/* The same through the generic file-data access of raster layers. */
Efsp_Pair *efsp_PairReadFromLayerGeneric(Eimg_Layer *layer, Efsp_Pair *pair,
                                         Eint_InitToolkitData *init, Eerr_ErrorReport **err);
int32_t efsp_PairWriteToLayerGeneric(Eimg_Layer *layer, const Efsp_Pair *pair,
                                     Eint_InitToolkitData *init, Eerr_ErrorReport **err);

/* Writes the list as ":FS_PairList" of the file (created when missing). 0, or -1. A node of
   that name of another design (a raster layer, say) is refused (code 6), the file left as it
   was. */
int32_t efsp_PairListWrite(const char *fileName, const Efsp_PairList *list,
                           Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* Reads ":FS_PairList" of the file into a new list. */
Efsp_PairList *efsp_PairListRead(const char *fileName, Eint_InitToolkitData *init,
                                 Eerr_ErrorReport **err);
/* The stored form of the list: its pair records copied member for member into one array (the
   strings and map information stay the list's). Free the array and the node with emsc_HeapFree. */
Efsp_PairListNode *efsp_PairListToNode(const Efsp_PairList *list, Eerr_ErrorReport **err);
/* A new list from the stored form; the new pairs take over the node's strings and map
   information (the node's records are then zeroed). */
Efsp_PairList *efsp_NodeToPairList(Efsp_PairListNode *node, Eerr_ErrorReport **err);

/* ---- Pixels and grid cells (block functions) ----
   A block is a stack of f64 matrices of one size (its extent: the first matrix's rows and
   columns); the x and y bands may also both be u8, except in the thematic converter (a byte takes
   the cell of its value as f64). The x band is given first and the y band second unless said
   otherwise. A pixel whose cell lies off the grid is ignored, and so (except in the thematic
   converter) is a pixel whose x and y are both exactly 0. 0, or -1 with a report for missing or
   mis-sized arguments. */

/* Adds 1 to the cell of every pixel in the count grid (s32, height x width); *maximum becomes a
   cell's count whenever that count reaches it. */
int32_t efsp_BlockConvertImageToCounts(const Efsp_Pair *pair, const Egda_BaseDataStack *block,
                                       Egda_BaseData *counts, int32_t *maximum,
                                       Eerr_ErrorReport **err);
/* Marks the cell of every pixel in the mark grid (u8): a cell holding 0 takes value; a cell holding
   another mark becomes conflict when conflict is not 0 (a cell holding value stays). A value or
   conflict outside 0 to 255, which a cell cannot hold, is refused (code 2, the grid untouched). */
int32_t efsp_BlockConvertImageToMask(const Efsp_Pair *pair, const Egda_BaseDataStack *block,
                                     Egda_BaseData *marks, int32_t value, int32_t conflict,
                                     Eerr_ErrorReport **err);
/* The thematic rules: which class a cell keeps when a pixel of another class falls into it. */
#define EFSP_THEMATIC_MORE_PIXELS 0  /* the class with more pixels in the histogram */
#define EFSP_THEMATIC_FEWER_PIXELS 1 /* the class with fewer pixels */
#define EFSP_THEMATIC_LARGER 2       /* the larger class value */
#define EFSP_THEMATIC_SMALLER 3      /* the smaller class value */
#define EFSP_THEMATIC_FIRST 4        /* the class that came first */
#define EFSP_THEMATIC_LAST 5         /* the class that came last */
#define EFSP_THEMATIC_CONFLICT 6     /* the histogram bins' upper limit + 1 */
/* Carries the class of every pixel (the thematic block, one f64 matrix of the block's size) into
   its cell of the class grid (f64): an empty cell (0) takes it, a cell of another class follows
   the rule. The rules by pixel count read the thematic layer's histogram (without one the cell
   keeps its class). Pixels of x and y 0 count too. */
int32_t efsp_BlockConvertThematic(const Efsp_Pair *pair, const Egda_BaseDataStack *block,
                                  const Egda_BaseData *thematic, Egda_BaseData *classes,
                                  const Esta_Histogram *histogram, int32_t rule,
                                  Eerr_ErrorReport **err);
/* Sets every pixel of the image mask (u8, the block's size) to the feature-space mask's byte at
   the pixel's cell (bands xband and yband of the block: all the image's bands); background
   pixels and pixels off the grid keep their byte. Does not clear err on entry. */
int32_t efsp_FSMaskToImageMaskBlock(const Egda_BaseDataStack *block, Egda_BaseData *imageMask,
                                    const Egda_BaseData *featureMask, const Efsp_Pair *pair,
                                    Eerr_ErrorReport **err);

/* ---- Sieve ----
   The sieve turns a grid of counts or marks into classes: every value that occurs becomes a class
   1, 2, 3 ... in increasing order of value, 0 stays 0, and class k is named "FS# <value>" after
   the value it replaced. */

/* The look-up-table operator of the sieve (string form, applied by egda_BaseDataStackFunction):
   slots 0 to 10 hold egda_SpecialGetSieveLUT, slots 11 to 13 egda_NoOperation. Constant. */
const Egda_StackFunction *emsc_AddressOf_egda_SpecialGetSieveLUT(void);
/* Fills each output matrix i (a table of any real pixel type) from argument stack 0 (matrix i, or
   0 when the stack has one: a threshold in element 0) and argument stack 1 (a histogram, counts
   of a real pixel type, optionally with a bin function): entry j of the first n = min(table,
   histogram) bins is the next class number (from 1) when count j reaches the threshold, else 0;
   bin 0 takes no class when the bin function gives it the value 0 (always without a bin
   function); entries from n on are 0. A missing or non-real table, threshold or histogram (an
   argument stack of neither one matrix nor one per table included) is code 2, before any table
   is written. A bin function that cannot give bin 0's value is code 173
   "edsc_BinFunctionApplyInverse failed", also before any table is written. err may be null. */
void egda_SpecialGetSieveLUT(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                             Eerr_ErrorReport **err);
/* Sieves the first layer of the image (integer values 0 .. valueCount - 1) in place: each value
   becomes its class. Returns the class names "FS# %ld" (entry k names class k; entry 0 is
   always "FS# 0"), *classCount receiving their number; free with estr_StringListDelete. The meter
   shows 0, 33, 67 and 100; a cancel at 33, 67 or after the recoding returns null without a
   report (the image may then be recoded already). Codes 1 to 3: the statistics could not be
   made, started or gathered; 4 invalid arguments, an image holding a value outside 0 ..
   valueCount - 1 (or NaN) included, refused before anything is recoded; 5 and 6 the table or the recoding failed; 7
   the names could not be made. */
Estr_StringList *efsp_SieveData(Egda_BaseDataStack *image, int32_t valueCount, int32_t *classCount,
                                Emet_MeterInfo *meter, Eerr_ErrorReport **err);

/* ---- Feature-space image files ----
   A pair's feature-space image: its two bands read block by block over the whole x layer, a
   window ({width, height, x, y}: columns x .. x + width - 1, rows y .. y + height - 1) or the
   bounding box of an area of interest (only the pixels inside the area count), carried into the
   pair's grid and written as the one thematic layer "<outdirname><outfilename>(:Layer_1)" with a
   descriptor table, class names, colour tables, the pair's map information and the pair itself
   ("FS_Pair"). The meter shows the progress; a cancel stops the reading, the image of what was
   read is finished and written all the same, and the call reports "Operation interrupted by
   user" (the last code of the builder). 0, or -1 with a report. */

/* Colour modes of the count and mark images. */
#define EFSP_COLOR_GREY 0    /* class 0 black, classes 1 .. n - 1 a grey ramp up to white */
#define EFSP_COLOR_RAINBOW 1 /* classes 1 .. n - 1 a rainbow ramp (eclb_ROYGBIV) */

/* The thematic image when the pair names one (inthemename not empty), else the count or mark
   image; logs "Feature space transformation on file: %s" (and "Thematic values from file: %s").
   Codes 1 and 2: the thematic or the image builder failed. */
int32_t efsp_PairConvert(const Efsp_Pair *pair, int32_t colorMode, const Egda_Window *window,
                         Eaoi_AreaOfInterest *aoi, int32_t countFlag, int32_t rule,
                         Emet_MeterInfo *meter, Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* efsp_PairConvert for each pair in order: code 1 when one fails (the rest are left), code 2
   "Operation interrupted by user" when the meter asks to stop with pairs left, code 3 for a null
   list. */
int32_t efsp_PairListConvert(const Efsp_PairList *list, int32_t colorMode, const Egda_Window *window,
                             Eaoi_AreaOfInterest *aoi, int32_t countFlag, int32_t rule,
                             Emet_MeterInfo *meter, Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* The count image (countFlag non-zero: cells count their pixels) or the mark image (cells with
   pixels 1), sieved into classes named "FS# <count>" and stored as u8, u16 or u32 by the class
   count, with colour tables in the colour mode (opacity 1 everywhere). A cell counts up to
   INT32_MAX pixels; one that reaches it is more than the sieve takes (code 12, nothing written).
   Code 22 for a cancel. */
int32_t efsp_PairConvertImage(const Efsp_Pair *pair, int32_t colorMode, const Egda_Window *window,
                              Eaoi_AreaOfInterest *aoi, int32_t countFlag, Emet_MeterInfo *meter,
                              Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* The thematic image: each cell the class of the thematic image's pixels that fall into it,
   conflicts resolved by the rule (EFSP_THEMATIC_...; the pixel-count rules and
   EFSP_THEMATIC_CONFLICT need the thematic layer's histogram). The thematic layer is read on the
   x layer's grid (resampled when their map information differs; code 11 "Unable to transform
   between map systems" when their projections differ). The image takes the thematic layer's
   layer type, pixel type, bin function, class names and colour tables; under
   EFSP_THEMATIC_CONFLICT one more class "Conflict" (white) follows the thematic classes and the
   cells in conflict hold it. Code 31 for a cancel. */
int32_t efsp_PairConvertThematic(const Efsp_Pair *pair, const Egda_Window *window,
                                 Eaoi_AreaOfInterest *aoi, int32_t rule, Emet_MeterInfo *meter,
                                 Eint_InitToolkitData *init, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
