/* Radar neighbourhood filters (below), and brightness adjustment and slant-to-ground range
   conversion of whole layers.

   A line is a row (direction flag 0) or a column (flag non-zero: the x axis is the range axis).
   Angles are depression angles in degrees (from the horizontal), converted with the factor
   0.01745329277777778. Index tables are s32 tables (object type EGDA_TABLE) of one column: entry
   i is the slant-range pixel of ground-range pixel i, counted from the near edge.

   Every function that takes an error slot clears it and reports with severity 2. Lines already
   written when a function stops stay written. A cancel is asked of emet_MeterCancelQuery(0, 0)
   before every line. */
#ifndef TAVIRON_ERAD_H
#define TAVIRON_ERAD_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "emet.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The arguments of the model functions: items[0] of the input is the input Eimg_LayerStack *;
   items[0] of the parameters points to the int32_t direction flag and, for erad_SlantToGround,
   items[1] is the index table (an Egda_BaseData * of s32, one entry per output line). */
typedef struct {
  int32_t count;
  void **items;
} Erad_Arguments;

/* Lowers every line of each input layer by the amount its mean exceeds the darkest line's mean and
   writes it to the output layer of the same place, at (0, line). Lines whose mean is not a finite
   number (a NaN or infinite value in them) take no part in the darkest mean and are written as
   they are; a line of finite values has a finite mean, however near the largest double they lie.
   The window (may be null) selects
   {width, height, x, y} of the input. Codes of "erad_AdjustBright": 1 the table, 2 the meter, 3 the
   first pass (chained: "erad_BrightAdjustFirstPass" 1 line buffer, 2 "Operation interrupted by
   user", 3 "Cannot read the input layer"), 4 the meter, 5 the second pass (chained:
   "erad_BrightAdjustSecondPass" 1 line buffer or "Cannot write to the output layer", 2
   interrupted, 3 "Cannot read the input layer"), 6 arguments that are missing or do not fit (an
   empty window, one whose last column or row lies past 2147483647, or an output layer that is an
   input layer read after it, or its own input over a window that starts before its first line
   along the lines: lines would be read after they were adjusted; nothing is written).
   0, or -1. */
int32_t erad_AdjustBright(Eimg_LayerStack *output, const Erad_Arguments *input, const Erad_Arguments *flag,
                          const Egda_Window *window, Emet_MeterInfo *meter, Eerr_ErrorReport **err);
/* Flat earth: a = depression angle of the swath centre, b = angular width of the swath, H =
   platform height, dg = ground pixel size (<= 0: the slant pixel size), ns = slant pixels across
   the swath. A new table (free with egda_BaseDataDelete), or null when it cannot be made, the
   geometry gives no finite, positive count, an edge ray runs at or above the horizon (its
   depression angle is not between 0 and 180 degrees), the edge rays lie on both sides of straight
   down (a + b / 2 above 90 degrees and a - b / 2 below), ns is below 1 or H is not above 0. */
Egda_BaseData *erad_GroundToSlantLUT(double a, double b, double H, double dg, int32_t ns);
/* Earth of radius Re (the units of H). Codes of "erad_CircularGroundToSlantLUT": 1 and 2 "Failed
   to solve the quadratic equation" (near and far edge), 3 "Can't allocate space", 4 a geometry
   that gives no finite, positive count, edge rays on both sides of straight down, or ns below 1.
   A new table or null. */
Egda_BaseData *erad_CircularGroundToSlantLUT(double a, double b, double H, double dg, double Re, int32_t ns,
                                             Eerr_ErrorReport **err);
/* Output line j (column with flag non-zero, else row) of every output layer = input line table[j]
   (an absolute index along the range axis) of the input layer of the same place, from (x, y) of
   the window (null: 0, 0). Codes of "erad_SlantToGround": 1 "Can't allocate space", 2 "Operation
   interrupted by user", 4 and 5 a failed stack read or write, 6 arguments that are missing, an
   input of fewer layers than the output, a table shorter than the output's lines, or an output
   layer that is also an input layer read where the table names, for line j, a line before j that
   no longer holds the input's (one not written from itself, in its own layer, at offset 0 along
   the lines); nothing is written then. 0, or -1. */
int32_t erad_SlantToGround(Eimg_LayerStack *output, const Erad_Arguments *input, const Erad_Arguments *parameters,
                           const Egda_Window *window, Emet_MeterInfo *meter, Eerr_ErrorReport **err);

/* ---- Neighbourhood filters (operator objects of the neighbourhood form) ----
   Each object holds its filter in the f64 slot and egda_NfNoOperation ("no operation on this
   data") in every other. The filters take the neighbourhood slot arguments of egda_nf.h (output
   stack, arguments whose first stack is the bordered input, window, options, err), never read the
   arguments' mask or any value or centre set, and copy the first output layer into further ones
   when the input has one layer. Options: 0 the neighbourhood matrix (u8, window height x width;
   non-zero cells count), 1 n, the cell count (s32), from 2 one f64 each. Where n equals width x
   height every window cell counts whatever the matrix (sigma, local statistics, mean absolute
   deviation). Missing options are reported (codes 2 and 3) before anything is written.
   - Sigma (2 s, 3 k): B = 2 s k; the mean of the counted cells inside (c (1 - B), c (1 + B)) when
     at least window-height of them are, else the mean of the centre and its four neighbours (those
     the window holds).
   - LocalStat (2 sv): m, the sample variance and the signal variance of the counted cells;
     m + (c - m) varx / d, or m when |d| < 1e-5.
   - LocalRegion (no options): a square window of N >= 3 (else code 1, "neighborhood window is not
     square or its size is less than 3 !", nothing written); the mean of the one of eight
     sub-regions (four quadrants, four wedges) of smallest sum of squared deviations, each region
     divided by its own cell count.
   - Skewness (0 matrix, 1 n) and Kurtosis (the same): third and fourth moments of the matrix
     cells about the window means (the average of the matrix cells over n, as egda_NfAverageF64
     gives it without sets), over the second (S2); divisors
     +-1e-5 (skewness) and 1e-10 (kurtosis) when S2 <= 1e-5. Code 1 (reporters "erad_Skewness",
     "erad_Kurtosis", no message) when a scratch stack cannot be made.
   - Meucd (1 n): the sum of |v - c| over the counted cells, divided by n - 1.
   - UndegradedEnhancement (2 g, 3 b), ShadowRemover and CloudRemover (2 g, 3 lo, 4 hi, 5 b): from
     the window mean m = T / n, T the total over the matrix cells, written into the output first; lo
     = hi is refused with code 1 ("The range of shadow can not be zero !!", "The range of cloud can
     not be zero !!"), the output then holding the totals. */
void erad_SigmaF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                   Egda_ArgumentList *options, Eerr_ErrorReport **err);
void erad_LocalStatF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void erad_LocalRegionF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                         Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void erad_SkewnessF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                      Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void erad_KurtosisF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                      Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void erad_MeucdF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                   Egda_ArgumentList *options, Eerr_ErrorReport **err);
void erad_UndegradedEnhancementF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                                   Egda_Window *window, Egda_ArgumentList *options,
                                   Eerr_ErrorReport **err);
void erad_ShadowRemoverF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                           Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void erad_CloudRemoverF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                          Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);

const Egda_StackFunction *emsc_AddressOf_erad_Sigma(void);
const Egda_StackFunction *emsc_AddressOf_erad_LocalStat(void);
const Egda_StackFunction *emsc_AddressOf_erad_LocalRegion(void);
const Egda_StackFunction *emsc_AddressOf_erad_Skewness(void);
const Egda_StackFunction *emsc_AddressOf_erad_Kurtosis(void);
const Egda_StackFunction *emsc_AddressOf_erad_Meucd(void);
const Egda_StackFunction *emsc_AddressOf_erad_UndegradedEnhancement(void);
const Egda_StackFunction *emsc_AddressOf_erad_ShadowRemover(void);
const Egda_StackFunction *emsc_AddressOf_erad_CloudRemover(void);

TAVIRON_END_DECLS

#endif
