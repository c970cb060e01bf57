/* Raster analysis helpers: masks, default bin functions and histograms, class statistics and
   histogram matching. */
#ifndef TAVIRON_ERGA_H
#define TAVIRON_ERGA_H

#include <stdint.h>

#include "edsc.h"
#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "esta.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Sets every byte of a one-byte matrix to 0 (not selected) or 1 (selected). 0, or -1 with a
   report. */
int32_t erga_MaskSetToFalse(Egda_BaseData *mask, Eerr_ErrorReport **err);
int32_t erga_MaskSetToTrue(Egda_BaseData *mask, Eerr_ErrorReport **err);

/* The bin of a value (edsc_BinFunctionApply without a report); -1 for a null bin function or a
   record that gives no bins. */
int32_t erga_DataToBin(const Edsc_BinFunction *function, double value);

/* The default bin function of a band of the pixel type with these statistics: an integer type of
   at most 16 bits gets direct bins from floor(minimum) to ceil(maximum) (one bin at least);
   any other type 256 linear bins over [minimum, maximum] (maximum + 1 when they are equal, or the
   next double up where adding 1 changes nothing; the largest double ends its bins).
   Limits that are not finite, or a minimum above the maximum, are refused. */
Edsc_BinFunction *erga_CreateDefaultBinfunction(const Esta_Statistics *statistics, int32_t pixelType,
                                                Eerr_ErrorReport **err);
/* A new empty histogram for a band of the layer: over the bin function of parameters when given
   (the layer's stored histogram, say), else the default bin function of the statistics and the
   layer's pixel type; without statistics an integer layer of at most 16 bits gets direct bins
   over its type's range, another layer is refused. */
Esta_Histogram *erga_CreateDefaultHistogramStructure(Eimg_Layer *layer, const Esta_Histogram *parameters,
                                                     const Esta_Statistics *statistics,
                                                     Eerr_ErrorReport **err);
/* Gives band b of every statistics stack of the array a histogram over the default bin function of
   that band's statistics (its minimum and maximum, as the class max-min operator leaves them) and
   the pixel type of layer b of the stack; the histograms a band had are replaced. A stack without
   a layer for every band is refused (code 1) before any histogram is replaced. 0, or -1 with a
   report. */
int32_t erga_CreateDefaultHistogramForClasses(Esta_AllStatsStackArray *array, Eimg_LayerStack *stack,
                                              Eerr_ErrorReport **err);
/* esta_AllStatsStackInit of every stack of the array. */
int32_t erga_InitStatsStackArray(Esta_AllStatsStackArray *array, Eerr_ErrorReport **err);
/* Counts the band's pixels (any real pixel type) whose mask byte is non-zero (every pixel
   without a mask; the mask of the band's size) into the histogram. 0, or -1 with a report. */
int32_t erga_AoiFeatRasterAccumHistogram(Esta_Histogram *histogram, const Egda_BaseData *band,
                                         const Egda_BaseData *mask, Eerr_ErrorReport **err);
/* The look-up table that maps the bins of histogram onto values of the reference histogram by
   their cumulative counts: an f64 table of the histogram's bin count whose entry v is the value
   (edsc_BinFunctionApplyInverse) of the reference bin r where the reference's cumulative share
   passes that of bin v, the one nearest to v's value when several qualify (so a histogram
   matched to itself gives back its own values). reserved must be 0. Empty histograms are
   refused. */
Egda_BaseData *erga_FeatureHistogramMatchLUTlayer(int32_t reserved, const Esta_Histogram *reference,
                                                  const Esta_Histogram *histogram, Eerr_ErrorReport **err);

/* Operator objects for eimg_LayerStackArrayApplyFunctional and erga_RasterFeatureFunction; only
   their f64 entry (slots[EGDA_TYPE_F64], an Eimg_FunctionalSlotFunction) is filled.
   - class max-min and class statistics: the pixels of the first stack are bands followed by the
     class layer (its last layer); the argument list holds the statistics array
     (Esta_AllStatsStackArray *) and the class index table (an Egda_BaseData table whose entry k
     names the statistics stack of class value k, or -1), each in a stack slot. A class value
     outside the table, or whose entry is -1, is passed over. Max-min sets each band's minimum and
     maximum and counts its pixels in pixelCount (from a stack after esta_AllStatsStackInit);
     statistics accumulates the class's pixels into its stack (esta_AllStatsAccumulate; finish
     each stack afterwards).
   - raster histogram: the argument list's first stack holds one Esta_Histogram * per layer in its
     layer slots (a null slot skips that layer); each layer's pixels are counted in its
     histogram. */
const Egda_StackFunction *emsc_AddressOf_erga_AoiFeatAccumClassMaxMin(void);
const Egda_StackFunction *emsc_AddressOf_erga_AoiFeatAccumClassStats(void);
const Egda_StackFunction *emsc_AddressOf_erga_FeatureRasterHistogram(void);
/* The feature-total operator (string form, for egda_BaseDataStackFunction): element (0, 0) of
   output layer i receives the sum of the elements of layer i of the first argument stack (of its
   one layer when it has one), stored as egda_BaseDataSetScalar stores a value; where the
   arguments carry a mask (one-byte elements, at least the layer's size), only elements at
   non-zero mask bytes count. The input may be of any real or complex pixel type (complex sums
   in complex double); the output layers need an element. Slot 13 (strings) is empty. */
const Egda_StackFunction *emsc_AddressOf_erga_FeatureTotal(void);
/* Walks the window of the stack (null: whole) block by block as eimg_LayerStackArrayApplyFunctional
   does with one stack, calling the f64 entry of the operator. 0, or -1 with a report. */
int32_t erga_RasterFeatureFunction(Eimg_LayerStack *stack, const Egda_Window *window,
                                   const Egda_StackFunction *op, Egda_ArgumentList *arguments,
                                   Emet_MeterInfo *meter, Eerr_ErrorReport **err);
/* Counts the layer's pixels in the window (null: whole; inside its area of interest) into the
   histogram. 0, or -1 with a report. */
int32_t erga_FeatureSingleRasterHistogram(Eimg_Layer *layer, const Egda_Window *window,
                                          Esta_Histogram *histogram, Emet_MeterInfo *meter,
                                          Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
