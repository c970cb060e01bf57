/* Least-squares matching of image patches: tie points between a reference and a search layer
   refined to sub-pixel accuracy (template chips, a normalised cross-correlation search, then
   shift-only least-squares matching with a gain and offset correction of the search chip in every
   iteration), and its building blocks.

   Chips are f64 rasters (Egda_BaseData); a function given a chip of w x h reads w columns and h
   rows from the chip's origin, the gradient functions one cell around that area too, and the
   resampling one cell right of and below it. A call whose cells would lie outside a chip's buffer
   reads nothing and reports (code 1 of the function). Point matrices are 2 x N f64 (row 0 x, row
   1 y, a column per point, in pixel coordinates). */
#ifndef TAVIRON_EORT_H
#define TAVIRON_EORT_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Template size {w, h}; null means 13 x 13. The radius r gives search areas of (w + 2r) x
   (h + 2r). With a transform the reference layer is read through its inverse (the first
   resampling method offered) and the transformed reference points serve as both positions.
   Refined positions go into resultPoints (2 x N, N the fewest columns of the three matrices); the
   correlation of every point is returned as a new N x 1 f64 table (free with egda_BaseDataDelete).
   Codes of "eort_LeastSquaresMatching": 1 and 2 "Can't calloc space" (chips, gradient store), 3
   and 4 "from eort_LeastSquaresMatching" (a radiometric correction), 5 point matrices, template
   size or radius that cannot be used, 6 the transform (also the reference's own read transform
   that cannot be put back at the end), 7 a layer that cannot be read. Null on failure; points
   already refined keep their results. Cells that are no numbers give the least-squares step no
   direction: such a point keeps the place the correlation search found.
   The step, like the correlation, does not depend on the size of the values. */
Egda_BaseData *eort_LeastSquaresMatching(Eimg_Layer *reference, Eimg_Layer *search, const int32_t *templateSize,
                                         const Egda_BaseData *referencePoints, const Egda_BaseData *searchPoints,
                                         Egda_BaseData *resultPoints, int32_t r, const _exfr_XForm *transform,
                                         Eerr_ErrorReport **err);
/* The best correlating w x h window of the search chip among those starting at (2 + j, 2 + i),
   i, j = 0 .. 2q (ties: the first in row order): *dx = j - q, *dy = i - q. A window whose
   coefficient is no number is passed over; when none has one, *dx = *dy = 0. 0, or -1. */
int32_t eort_FindMaxCorrPosition(const Egda_BaseData *templateChip, const Egda_BaseData *searchChip, int32_t q,
                                 int32_t *dx, int32_t *dy, int32_t w, int32_t h, Eerr_ErrorReport **err);
/* The correlation coefficient of two w x h chips, whatever the size of their values; 0 for a flat
   chip (one whose spread is within the rounding of its values). */
double eort_GetCorrelationValue(const Egda_BaseData *a, const Egda_BaseData *b, int32_t w, int32_t h,
                                Eerr_ErrorReport **err);
/* The mean and the sample standard deviation of a w x h chip (0 when it does not fit). */
double eort_Mean(const Egda_BaseData *chip, int32_t w, int32_t h);
double eort_StDeviation(const Egda_BaseData *chip, int32_t w, int32_t h, double mean);
/* Every destination cell (i, j): the source bilinearly at (sx + j, sy + i). 0, or -1. */
int32_t eort_ResamplePatch(const Egda_BaseData *source, Egda_BaseData *destination, double sx, double sy,
                           Eerr_ErrorReport **err);
/* Mode 0: the chip shifted to the reference mean; mode 1: scaled to the reference standard
   deviation and shifted to its mean (unchanged when the chip is flat: its deviation is within
   the rounding of its values, sqrt(16 n eps) of the largest for n cells). A reference chip, when
   given, supplies the mean and deviation. Another mode: "Error returned from
   eort_RadiometricCorrection" (code 1), chip unchanged; a chip (or reference chip) that does not
   hold the cells asked for is reported with code 2 here, not 1, so that the two stay apart.
   0, or -1. */
int32_t eort_RadiometricCorrection(const Egda_BaseData *referenceChip, double referenceMean, double referenceStd,
                                   Egda_BaseData *chip, int32_t w, int32_t h, int32_t mode, Eerr_ErrorReport **err);
/* The template's central-difference gradients (gx, gy per cell into the 2 x w*h gradient store)
   and the normal matrix (2 x 2 f64: sum gx^2, sum gx gy, sum gy^2). A normal matrix of fewer rows
   or columns than 2 is refused like a chip (code 1), nothing written. 0, or -1. */
int32_t eort_LSMShiftOnlyFormNormalMatrix(const Egda_BaseData *templateChip, Egda_BaseData *normalMatrix,
                                          Egda_BaseData *gradients, int32_t w, int32_t h, Eerr_ErrorReport **err);
/* The value vector (2 x 1 f64): sum gx (template - chip), sum gy (template - chip). 0, or -1. */
int32_t eort_LSMShiftOnlyFormValueVector(const Egda_BaseData *templateChip, const Egda_BaseData *chip, int32_t w,
                                         int32_t h, const Egda_BaseData *gradients, Egda_BaseData *valueVector,
                                         Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
