/* Statistics of raster bands: statistics records, histograms, statistics stacks (one record per
   band and a covariance), colour tables and class names.

   Standard deviation and covariance divide by n - 1 (one pixel gives 0). Accumulation is
   numerically stable: each call's pixels are summed about their own mean and merged into the
   running mean and centred sums, so large values with a small spread keep their digits; values
   too large for their squares are summed scaled by a power of two, so every statistic whose value
   is finite comes out finite. NaN leaves a pixel out; an infinite value counts in the pixel count,
   the extremes and the histogram (its end bin), and makes the band's mean infinite (not a number
   when both signs are met) and its standard deviation and variance infinite (its covariance with
   another band not a number). */
#ifndef TAVIRON_ESTA_H
#define TAVIRON_ESTA_H

#include <stdint.h>

#include "edsc.h"
#include "eerr.h"
#include "egda.h"
#include "eint.h"
#include "emif.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* A band's statistics; the stored record of the design "Esta_Statistics" (six f64). median and
   mode are taken from the band's histogram when it has one (the value of the bin where the
   cumulative count reaches half the pixels, the value of the fullest bin), else 0. */
typedef struct {
  double minimum;
  double maximum;
  double mean;
  double median;
  double mode;
  double stddev;
} Esta_Statistics;

/* A histogram: the counts (an f64 table of the bin function's bin count; the stored record of the
   design "Esta_Histogram", one item "histdata") and the histogram's own bin function. */
typedef struct {
  Egda_BaseData histdata;
  Edsc_BinFunction *binFunction;
} Esta_Histogram;

/* One band of a statistics stack. */
typedef struct {
  double pixelCount;
  Esta_Statistics statistics;
  Esta_Histogram *histogram; /* owned, or null */
} Esta_AllStats;

/* Statistics of count bands: a record per band and the count x count f64 covariance matrix.
   internal holds the running sums (private). */
typedef struct {
  int32_t count;
  Esta_AllStats *bands;
  Egda_BaseData *covariance;
  void *internal;
} Esta_AllStatsStack;

typedef struct {
  int32_t count;
  Esta_AllStatsStack **stacks;
} Esta_AllStatsStackArray;

/* Colour tables are f64 tables (count x 1, one colour component per table, 0.0 to 1.0); class
   names are string tables (count x 1, an entry may be null). Both are plain Egda_BaseData. */
typedef Egda_BaseData Esta_ColorTable;
typedef Egda_BaseData Esta_ClassNames;
/* A contrast table: an f64 table of output values, one per input value. */
typedef Egda_BaseData Esta_ContrastTable;

/* ---- Statistics records and designs ---- */

Esta_Statistics *esta_StatisticsCreate(Eerr_ErrorReport **err);
void esta_StatisticsDelete(Esta_Statistics *statistics, Eerr_ErrorReport **err);
/* Defines the layer's designs ("Esta_Statistics", "Esta_Covariance", "Esta_Histogram",
   "Edsc_BinFunction") in its own dictionary; init may be null. 0, or -1 with a report. */
int32_t esta_Init(Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* The designs "Esta_Statistics" (six f64 items "minimum", "maximum", "mean", "median", "mode",
   "stddev") and "Esta_Covariance" (one item "covariance", code 17) of the layer's dictionary;
   never freed by the caller. */
Emif_Design *esta_StatisticsDesignFetch(Eerr_ErrorReport **err);
Emif_Design *esta_CovarianceDesignFetch(Eerr_ErrorReport **err);

/* ---- Histograms ---- */

/* A histogram of numBins zero counts over a copy of the bin function, whose bin count must be
   numBins. A null bin function stands for direct bins from 0. */
Esta_Histogram *esta_HistogramCreate(int32_t numBins, const Edsc_BinFunction *function,
                                     Eerr_ErrorReport **err);
/* A copy into destination (its old contents replaced) or a new histogram. */
Esta_Histogram *esta_HistogramCopy(const Esta_Histogram *source, Esta_Histogram *destination,
                                   Eerr_ErrorReport **err);
void esta_HistogramDelete(Esta_Histogram *histogram, Eerr_ErrorReport **err);
/* Gives the histogram a copy of the bin function in place of its own; the bin counts must be
   equal. 0, or -1 with a report (the histogram unchanged). */
int32_t esta_HistogramBinFunctionReplace(Esta_Histogram *histogram,
                                         const Edsc_BinFunction *function,
                                         Eerr_ErrorReport **err);

/* ---- Statistics stacks ---- */

/* bandCount band records (pixel count 0). With numBins > 0 every band gets a histogram of
   numBins bins over a copy of function (null: direct bins from 0). */
Esta_AllStatsStack *esta_AllStatsStackCreate(int32_t bandCount, int32_t numBins,
                                             const Edsc_BinFunction *function,
                                             Eerr_ErrorReport **err);
/* Empties the stack for a new accumulation: counts, statistics, covariance and histogram counts
   become 0. 0, or -1 with a report. */
int32_t esta_AllStatsStackInit(Esta_AllStatsStack *stack, Eerr_ErrorReport **err);
/* Adds pixels: stacks[0] of the list holds one layer per band (any real pixel type, all of one
   size), the list's mask (one byte per pixel, the layers' size) selects the pixels whose mask
   byte is non-zero; without a mask every pixel counts. Bands with a histogram count their pixels
   in it. A band count other than the stack's, layers of different sizes, a mask of another size
   or a histogram whose counts or bin function do not match (code 5) are refused before anything
   is added. 0, or -1 with a report. */
int32_t esta_AllStatsAccumulate(Esta_AllStatsStack *stack, const Egda_ArgumentList *pixels,
                                Eerr_ErrorReport **err);
/* Completes minimum, maximum, mean, median, mode, standard deviation and covariance from what
   was accumulated. A stack without pixels reports pixel count 0 and holds 0 everywhere. Further
   pixels may be accumulated and the stack finished again. 0, or -1 with a report. */
int32_t esta_AllStatsStackFinish(Esta_AllStatsStack *stack, Eerr_ErrorReport **err);
/* A copy (running sums included) into destination, which must have as many bands, or a new
   stack. */
Esta_AllStatsStack *esta_AllStatsStackCopy(const Esta_AllStatsStack *source,
                                           Esta_AllStatsStack *destination,
                                           Eerr_ErrorReport **err);
/* Copies one band record (pixel count, statistics, histogram) into destination; returns it. */
Esta_AllStats *esta_AllStatsCopy(const Esta_AllStats *source, Esta_AllStats *destination,
                                 Eerr_ErrorReport **err);
void esta_AllStatsStackDelete(Esta_AllStatsStack *stack, Eerr_ErrorReport **err);
/* stackCount stacks of bandCount bands (numBins and function as for esta_AllStatsStackCreate). */
Esta_AllStatsStackArray *esta_AllStatsStackArrayCreate(int32_t stackCount, int32_t bandCount,
                                                       int32_t numBins,
                                                       const Edsc_BinFunction *function,
                                                       Eerr_ErrorReport **err);
void esta_AllStatsStackArrayDelete(Esta_AllStatsStackArray *array, Eerr_ErrorReport **err);

/* ---- Colour tables, class names, contrast tables ---- */

Esta_ColorTable *esta_ColorTableCreate(int32_t count, Eerr_ErrorReport **err);
Esta_ColorTable *esta_ColorTableCopy(const Esta_ColorTable *source, Esta_ColorTable *destination,
                                     Eerr_ErrorReport **err);
void esta_ColorTableDelete(Esta_ColorTable *table, Eerr_ErrorReport **err);
Esta_ClassNames *esta_ClassNamesCreate(int32_t count, Eerr_ErrorReport **err);
void esta_ClassNamesDelete(Esta_ClassNames *names, Eerr_ErrorReport **err);
Esta_ContrastTable *esta_ContrastTableCreate(int32_t count, Eerr_ErrorReport **err);
/* count entries (-1: to the table's end) from first of the contrast table stored in a layer's
   descriptor table (eimg_TableOpen), into table (reshaped) or a new table; null with a report
   when none was written or the range leaves the table. */
Esta_ContrastTable *esta_ContrastTableRead(Edsc_Table *descriptor, Esta_ContrastTable *table, int32_t first,
                                           int32_t count, Eerr_ErrorReport **err);
/* Stores count entries of table (f64, its first column) as the descriptor table's contrast
   table from first (the descriptor table made longer when they pass its end). 0, or -1 with a
   report. */
int32_t esta_ContrastTableWrite(Edsc_Table *descriptor, const Esta_ContrastTable *table, int32_t first,
                                int32_t count, Eerr_ErrorReport **err);
void esta_ContrastTableDelete(Esta_ContrastTable *table, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
