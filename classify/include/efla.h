/* Feature-space block functions: four block functions of one shape that let a block-processing
   program run steps of classification over its blocks (marking a feature-space grid, classifying
   through feature-space masks, thresholding by distance, the parallelepiped alarm), and the
   readers of their parameter blocks.

   A block function takes (input, output, parameter block, its size in bytes, err) and returns the
   output. The input is an argument list: its stacks hold double matrices of the block's size (the
   rows and columns of stack 0's first matrix), its mask, when not null, is an 8-bit matrix of
   that size. The output is an unsigned 8-bit matrix written byte by byte; bytes not written keep
   what the caller put there.

   Parameter blocks are packed little-endian byte layouts with no gaps: integers of 4 bytes,
   doubles of 8 (IEEE). Every count and offset of a block is checked against its size and every
   band index against the input: a block that does not hold what it announces, or names a band or
   stack the input lacks, is refused with a report before the output is touched. Failures are told
   by the report alone; the output is returned in every case.

   Image to feature space (efla_ImageToFeatureSpaceFunction, efla_GetSizeFromParams):
     0 conflict value, 4 xscale, 12 xoffset, 20 yscale, 28 yoffset, 36 width, 40 height,
     44 value count n, 48 the n values (4 bytes each).
   Feature space to image (efla_FeatureSpaceToImageFunction, efla_GetFScountFromParams):
     0 pair count p, 4 conflict value, then from 8 p entries of 48 bytes: 0 xscale, 8 xoffset,
     16 yscale, 24 yoffset, 32 width, 36 height, 40 xband, 44 yband.
   Threshold (efla_ThreshFunction): size / 8 doubles; double c is the distance threshold of
     class c (double 0 is not read: class 0 is never removed).
   Alarm (efla_AlarmFunction, efla_AlarmClassesFromParams): 0 multiple-match flag, 4 not read,
     8 class count, then from 12 the classes one after the other: value (4), band count m (4),
     then m band limits of 20 bytes: band index (4), low (8), high (8). */
#ifndef TAVIRON_EFLA_H
#define TAVIRON_EFLA_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Sizes of the parts of the parameter blocks, in bytes. */
#define EFLA_IMAGE_TO_FS_HEADER 48
#define EFLA_FS_TO_IMAGE_HEADER 8
#define EFLA_FS_TO_IMAGE_ENTRY 48
#define EFLA_ALARM_HEADER 12
#define EFLA_ALARM_CLASS_HEADER 8
#define EFLA_ALARM_BAND 20

/* One band limit of an alarm class: low <= value <= high in band `band` (0-based). */
typedef struct {
  int32_t band;
  double low;
  double high;
} Efla_AlarmBand;

/* An alarm class: the value written for a match and its band limits. */
typedef struct {
  int32_t value;
  int32_t count;
  Efla_AlarmBand **bands;
} Efla_AlarmClass;

/* The classes of an alarm block; each level is a heap block of its own. */
typedef struct {
  int32_t count;
  Efla_AlarmClass **classes;
} Efla_AlarmClasses;

/* Marks the cells of the block's feature-space grid (output: height x width) hit by the pixels of
   stack 0 (first matrix x, second y), with the rules of efsp_BlockConvertImageToMask: a free cell
   takes the mark, another mark becomes the conflict value when that is not 0. The mark is value 1
   of the block's values (numbered from 1): the input stacks carry no value index. Codes: 1 "Error
   reported from efsp_PairCreate", 2 "Invalid argument(s)!", 3 a block too short for its values,
   4 no value 1, 5 the grid or the stack refused by efsp_BlockConvertImageToMask. */
Egda_BaseData *efla_ImageToFeatureSpaceFunction(const Egda_ArgumentList *input, Egda_BaseData *output,
                                                const void *params, int32_t size, Eerr_ErrorReport **err);

/* Gives each pixel of stack 0 the mark of its cell in the feature-space mask of each pair in
   turn (stack k + 1's first matrix for pair k): a free output byte takes the first mark, a second
   mark makes it the conflict value (when not 0) and ends the pixel's walk, as does a pixel whose
   x and y are both 0. A cell outside a grid is reported (code 1 "Error - Row out of bounds: ...",
   code 2 "Error - Column out of bounds: ...", the latest report replacing an earlier one) and the
   rest of the block is still processed. Refusals: 1 "Error reported from efsp_PairCreate" (the pair
   list), 3 "Invalid argument(s)!", 4 a block too short for its pairs, 5 a band index beyond the
   bands of stack 0, 6 a pair without a mask of its grid's size, 7 a conflict value outside 0 to
   255, which a byte cannot hold. */
Egda_BaseData *efla_FeatureSpaceToImageFunction(const Egda_ArgumentList *input, Egda_BaseData *output,
                                                const void *params, int32_t size, Eerr_ErrorReport **err);

/* Stack 0 holds the classes (first matrix, truncated toward zero) and the distances (second). A
   pixel of class k != 0 whose distance is greater than threshold k becomes 0 (where the mask, if
   any, is not 0); every other pixel gets k. Codes: 1 "Invalid argument(s)!", 2 a class that is
   not an entry of the threshold table, 3 a class above 255, which a byte cannot hold (the output
   is then untouched). */
Egda_BaseData *efla_ThreshFunction(const Egda_ArgumentList *input, Egda_BaseData *output,
                                   const void *params, int32_t size, Eerr_ErrorReport **err);

/* The parallelepiped test of every pixel of stack 0 against the alarm classes, in order: a class
   matches when low <= value <= high in each of its bands. Flag 0: the first match's value; flag
   not 0: a single match's value, 255 for two or more. No match, or a mask byte of 0, gives 0.
   Codes: 1 "Invalid argument(s)!", 2 the block refused by efla_AlarmClassesFromParams, 3 a band
   index beyond the bands of stack 0, 4 a class value outside 0 to 255, which a byte cannot hold
   (the output is then untouched). */
Egda_BaseData *efla_AlarmFunction(const Egda_ArgumentList *input, Egda_BaseData *output,
                                  const void *params, int32_t size, Eerr_ErrorReport **err);

/* The grid size of an image-to-feature-space block (at least 44 bytes): width and height (either
   out pointer may be null); returns the height, 0 for a null block. */
int32_t efla_GetSizeFromParams(const void *params, int32_t *width, int32_t *height);

/* The pair count of a feature-space-to-image block (at least 4 bytes); 0 for a null block. */
int32_t efla_GetFScountFromParams(const void *params);

/* The classes of an alarm block of size bytes, or null with a report: 1 "Invalid argument(s)!"
   (null or shorter than its header), 2 a class count that the block cannot hold, 3 a class whose
   band limits reach past the block, 4 "Error allocating memory for Efla_AlarmClasses". */
Efla_AlarmClasses *efla_AlarmClassesFromParams(const void *params, int32_t size, Eerr_ErrorReport **err);

/* Prints "Number of classes: %ld", then per class "Class #%ld, value: %ld", "    Number of bands
   %ld" and per band "    Band# %ld    %lf   %lf" (band, low, high) on standard output. */
void efla_AlarmClassesPrint(const Efla_AlarmClasses *classes);

/* Frees the classes, every level; null is accepted. */
void efla_AlarmClassesDelete(Efla_AlarmClasses *classes);

TAVIRON_END_DECLS

#endif
