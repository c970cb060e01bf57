/* Neighbourhood (focal) operators and the string operators of the model language: the operator
   objects the lower layer applies (egda_BaseDataStackNeighbourhoodFunction,
   egda_BaseDataStackFunction) and the kernels in their slots.

   A neighbourhood object is one reference word holding the address of 13 slots (pixel types 0 to
   12); its getter returns the word's address. A string object is four equal reference words
   holding the address of 14 slots (pixel types 0 to 13); its getter returns the first word's
   address. Objects are constant and may be read from any thread.

   Every kernel takes (output stack, arguments, window, options, err): the input is the first
   argument stack (each layer bordered for the window, origin at element (0, 0)), the mask the
   arguments' mask (one-byte elements, bordered likewise). Option 0 is the neighbourhood matrix: a
   u8 matrix of window height rows by width columns whose non-zero cells are the window cells that
   take part. A value set or a centre set is a stack whose first layer holds one byte per bin
   (non-zero: the bin belongs to the set) and optionally a bin function; without one the bin of a
   value is the value truncated toward zero, and a bin outside the table is not in the set. An
   option given as EGDA_OPTION_NOT_GIVEN is absent where a kernel allows it.

   When the mask holds a zero byte anywhere in its buffer a kernel takes its masked path: only
   output elements under a non-zero mask byte are computed and only window cells under a non-zero
   mask byte take part; otherwise the mask is ignored. When the input has one layer and the output
   more, the first output layer is copied into the others. A failing bin lookup is shown (reporter
   "EGDA_NF_GETBINVALUE", severity 0) and the kernel goes on with the clamped bin. Options that are
   missing or scratch arrays too small for the window are reported (severity 2) and the output is
   left untouched; so is a window of more than 2147483647 cells (code 1). */
#ifndef TAVIRON_EGDA_NF_H
#define TAVIRON_EGDA_NF_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Copies the first source layer into every destination layer from the second on (rows and
   columns of the destination layer, each side with its own pitch and storage order); a layer
   whose elements are not of the function's width is left as it is. Never reports. */
typedef void (*Egda_NfCopyFunction)(Egda_BaseDataStack *destination, Egda_BaseDataStack *source,
                                    Eerr_ErrorReport **err);
/* The 13 copy functions, indexed by pixel type 0 to 12 (widths 1, 1, 1, 1, 1, 2, 2, 4, 4, 4, 8,
   2 x 4, 2 x 8 bytes). */
const Egda_NfCopyFunction *emsc_AddressOf_egda_NfCopyRemainingRect(void);

/* The filler of neighbourhood slots without a kernel: stores "no operation on this data"
   (reporter "egda_NfNoOperation", code 1, severity 2) and leaves the output untouched. */
void egda_NfNoOperation(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                        Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);

/* ---- Neighbourhood objects ---- */
const Egda_StackFunction *emsc_AddressOf_egda_NfConvolution(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfTotal(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfAverage(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfStDeviation(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfVariance(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfDiversity(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfDensity(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfMajority(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfMinority(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfMedian(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfMaximum(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfMinimum(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfRank(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfBoundary(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfAggregation(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfPercentSlope(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfDegreeSlope(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfAspect(void);
const Egda_StackFunction *emsc_AddressOf_egda_NfRelief(void);

/* ---- String objects ---- */
const Egda_StackFunction *emsc_AddressOf_egda_StringEq(void);
const Egda_StackFunction *emsc_AddressOf_egda_StringWildEq(void);
const Egda_StackFunction *emsc_AddressOf_egda_StringNe(void);
const Egda_StackFunction *emsc_AddressOf_egda_StringCat(void);
const Egda_StackFunction *emsc_AddressOf_egda_StringLength(void);
const Egda_StackFunction *emsc_AddressOf_egda_StringUpper(void);
const Egda_StackFunction *emsc_AddressOf_egda_StringLower(void);

/* ---- Window sums and moments (f64, c128) ----
   Options: 0 matrix; the average, deviation and variance kernels 1 the cell count (s32, the
   number of non-zero matrix cells). egda_NfTotalF64: 1 value set (may be not given), 2 centre
   set; egda_NfAverageF64, egda_NfStDeviationF64, egda_NfVarianceF64: 2 value set, 3 centre set.
   Every computed element is first cleared (under a mask only where the mask byte is non-zero).
   Total: the sum of the values taking part; 0 at a centre outside the centre set. Average: the
   sum divided by the cell count (no sets) or by the number taking part (with a set, or on the
   masked path); a centre outside the centre set, or none taking part with a set, gives the centre
   value; none taking part on the masked path gives 0. Deviation and variance: the sample value
   about the window mean (0 for one value); 0 at a centre outside the centre set. They report code
   1 ("egda_NfStDeviation", "egda_NfVariance") when the stack of means cannot be made. */
void egda_NfTotalF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                     Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfTotalC128(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfAverageF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfAverageC128(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                        Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfStDeviationF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                           Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfVarianceF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                        Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);

/* ---- Class frequency (s32, one-byte values read as unsigned) ----
   Options: egda_NfDiversityS32 0 matrix, 1 cell count, 2 work array (s32), 3 value set, 4 centre
   set; egda_NfDensityS32 0 matrix, 1 value set, 2 centre set; egda_NfMajorityS32 0 matrix, 1 cell
   count, 2 value array, 3 count array, 4 fraction (f64), 5 value set, 6 centre set;
   egda_NfMinorityS32 as majority without the fraction (sets at 4 and 5); the one-byte kernels
   without sets. Value arrays hold s32 (bytes for the one-byte kernels) for at least the cell
   count; work and count arrays s32 for at least the cell count and the widest histogram (1000
   entries for s32, 256 for one-byte values). Windows of 50 cells or more (s32; more than 50 for
   one-byte values) over a value range of at most 1000 are counted in a histogram, others in a list
   of distinct values: ties go to the value met first (list) or the lowest value (histogram). */
void egda_NfDiversityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                         Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfDensityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMajorityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                        Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMajorityU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMinorityS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                        Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMinorityU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);

/* ---- Order statistics and extremes ----
   Options: the medians 0 matrix, 1 cell count, 2 value array (s32 for the s32 and one-byte
   kernels, at least the cell count and 1000 or 256 entries; f64 for the f64 kernel), 3 index
   array (s32, at least the cell count), egda_NfMedianS32 4 value set, 5 centre set; maximum and
   minimum s32 0 matrix, 1 value set, 2 centre set, the others 0 matrix; egda_NfRankS32 0 matrix,
   2 value set, 3 centre set. The median of n values is the value of rank n / 2. Rank: the number
   of window values below the centre value. */
void egda_NfMedianS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                      Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMedianU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                     Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMedianF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                      Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMaximumS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMaximumU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                      Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMaximumF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMinimumS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMinimumU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                      Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfMinimumF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfRankS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                    Egda_ArgumentList *options, Eerr_ErrorReport **err);

/* ---- Boundary and aggregation (s32, one-byte values read as unsigned) ----
   egda_NfBoundaryS32: options 0 matrix, 1 boundary value (s32), 2 interior value (s32), 3 value
   set (may be not given), 4 centre set. A centre (in the value set, and on the unmasked path in
   the centre set) is a boundary when a window cell under a non-zero matrix cell (and a non-zero
   mask byte) holds another value that is in the value set; the output is the boundary value, else
   the interior value. egda_NfBoundaryU8: options 0 to 2, no sets, the mask is not read; a centre
   equal to the interior value is interior; the low bytes of the two values are written.
   egda_NfAggregationS32, egda_NfAggregationU8: options 0 priority table (s32, indexed by the
   value), 1 value array (s32, or bytes), 2 count array (s32), the arrays of at least window width
   x height entries; no matrix. The output is the most frequent value of the highest priority in
   the window (cells under a non-zero mask byte), among equally frequent ones the value that first
   appeared last in row order. A value outside the priority table is not counted; where nothing is
   counted the centre value is written. */
void egda_NfBoundaryS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                        Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfBoundaryU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                       Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfAggregationS32(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                           Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfAggregationU8(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                          Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);

/* ---- Terrain (f64 heights) ----
   The 3 x 3 cells around each pixel (row -1 north, column -1 west); the window must hold them
   (else code 1, nothing written). No matrix. Percent and degree slope: options 0 cell width, 1
   cell height (f64); s = half the length of the gradient (east-west and north-south sums over
   three cells, divided by three cell sizes); percent 100 s up to s = 1, then 200 - 100 / s;
   degrees the arc tangent of s. Aspect: no options; degrees clockwise from north that the
   downhill slope faces, 361 on flat ground. Relief: options 0 light vector (east, north, up), 1
   scale triple (cell width, cell height, divisor), 2 ambient share, 3 brightness factor (f64); the
   three columns from the window's first column. On the masked path an element is written only
   where its own mask byte and the nine of the 3 x 3 block from the window's first cell are
   non-zero. */
void egda_NfPercentSlopeF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                            Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfDegreeSlopeF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments,
                           Egda_Window *window, Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfAspectF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err);
void egda_NfReliefF64(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                      Egda_ArgumentList *options, Eerr_ErrorReport **err);

/* ---- String operators (slot 13 of the string objects) ----
   Arguments: string layers (a null element reads as ""); output layer i takes layer i of each
   argument stack, or its only layer. Tables and matrices are walked column by column, scalars and
   rasters row by row, after the output layer; a scalar argument is read at its one element for
   every output element, any other steps with its own pitch and must hold the output's walk.
   Under the arguments' mask (a byte per output element from its origin) only elements at non-zero
   bytes are computed. Eq and Ne (two arguments, byte output): equal regardless of ASCII case, the
   same pointer equal unread. WildEq: the low byte of estr_WildCompare(first, second). Cat: the
   output's string becomes estr_StringCat(its string, first, second). Length (one argument, s32
   output): bytes before the NUL. Upper, Lower (one argument): the output's own string, resized or
   new, receives the argument with ASCII letters mapped; every other byte stays. Output strings are
   the output layer's. Codes: 1 arguments, output or mask that do not fit (nothing written); 5
   "Out of memory" (the element keeps its string; elements before it stay written). */
void egda_StringEq(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err);
void egda_StringNe(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err);
void egda_StringWildEq(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err);
void egda_StringCat(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err);
void egda_StringLength(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err);
void egda_StringUpper(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err);
void egda_StringLower(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
