/* Seed region growing: a region of similar pixels grown breadth first from one seed pixel of a
   multi-band image, delivered as a raster layer (0 untested, 1 in the region, 2 tested and left
   out), as a polygon in the image's map coordinates, or as an annotation layer holding that
   polygon. Positions are (column, row). */
#ifndef TAVIRON_ESED_H
#define TAVIRON_ESED_H

#include <stdint.h>

#include "eaoi.h"
#include "eerr.h"
#include "efga.h"
#include "eimg.h"
#include "emet.h"
#include "ertv.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Criteria: a neighbour passes when ... */
#define ESED_EQUAL_TO_SEED 0     /* its first table band equals the seed's */
#define ESED_SPECTRAL_DISTANCE 1 /* the sum over the bands of (mean - value)^2 is within the bound */
#define ESED_BAND_RANGE 2        /* every band lies within the seed neighbourhood's range */
#define ESED_BELOW_THRESHOLD 3   /* its first table band is <= the threshold */
#define ESED_ABOVE_THRESHOLD 4   /* its first table band is >= the threshold */
/* A value, mean or threshold that is no number (NaN) passes no criterion: such a pixel is left
   out, and a running mean never takes it in. */

/* Region values of the raster form. */
#define ESED_UNTESTED 0
#define ESED_IN_REGION 1
#define ESED_LEFT_OUT 2

typedef struct {
  int32_t neighbourhood;      /* 0: four neighbours, else eight */
  int32_t *areaLimit;         /* most pixels in the region, seed included (null: none) */
  int32_t *distanceLimit;     /* bound on the squared pixel distance from the seed (null: none) */
  int32_t criterion;          /* ESED_... (another value is refused) */
  double threshold;           /* criteria 3 and 4; criterion 1's bound without a neighbourhood */
  double seedRadius;          /* radius of the seed neighbourhood of criteria 1 and 2 */
  int32_t polygonHoles;       /* the tracer's holes flag */
  int32_t updateMean;         /* criterion 1: accepted pixels update the mean */
  int32_t allOrNothing;       /* a pixel adds its neighbours only when none of them fails */
  Eaoi_AreaOfInterest *aoi;   /* pixels outside never join; the seed must lie inside */
  int32_t bandCount;          /* entries of bandTable */
  int32_t *bandTable;         /* zero-based layers to compare (null: every layer) */
  int32_t *windowPoint;       /* (column, row): seed statistics over the rectangle to the seed */
} Esed_Options;

/* Criterion 1's statistics. */
typedef struct {
  int32_t bandCount;
  int32_t *bandTable;
  int32_t count;      /* pixels averaged */
  double *means;      /* one per table band */
  double threshold;   /* the bound on the squared spectral distance */
  int32_t update;
  Eaoi_AreaOfInterest *aoi;
} Esed_DistanceStats;

/* Options with the defaults: four neighbours, no limits, criterion 1, threshold 1, radius 0,
   holes 1, update mean 1, all or nothing 0, no AOI, every band, no window point. */
Esed_Options *esed_OptionsCreate(void);
void esed_OptionsDelete(Esed_Options *options, Eerr_ErrorReport **err);
/* 1 when the values (one per table band) pass criterion 1, else 0; a passing pixel updates the
   means when the stats ask for it (a count below 0 counts as none; the count stops at the
   largest 32-bit count). */
int32_t esed_DistanceThresh(const double *values, Esed_DistanceStats *stats, Eerr_ErrorReport **err);
/* The first pixel, block by block, whose value taken as a byte is the value's (its integer part
   modulo 256): a new pair (column, row) to free with emsc_HeapFree, or null with a report (code 3
   also for a value that is no number or lies beyond the 32-bit integers). */
int32_t *esed_FindStartingCoord(Eimg_Layer *layer, double value, Eerr_ErrorReport **err);

/* Grows the region of the seed of the image file's layers into the new layer "output(:Layer_1)"
   of outputType (which must hold 0 to 2: single bits are refused, code 9, before the layer is
   made), of size[0] x size[1] (null: the first input layer's),
   and returns it open. workType is not read: every band is read as f64 (pass 10). An output
   that names the input's own file (however spelt) is refused: the region would replace its first
   band. A criterion the package does not name, a band table naming a layer the input lacks, a
   seed outside the image or the AOI, and map information or seed pixels of the image that cannot
   be read are refused before the layer is made as well (code 7, above the report of
   esed_RegionGrowRasterLayerWithOptionsPtr: codes 13, 3, 12, 9 and 4). The other forms take their
   work file alike. */
Eimg_Layer *esed_RegionGrowRasterLayerWithOptions(const char *input, const char *output, const int32_t seed[2],
                                                  const Esed_Options *options, int32_t outputType, int32_t workType,
                                                  const int32_t *size, Emet_MeterInfo *meter,
                                                  Esed_InterruptFunction interrupt, void *interruptData,
                                                  Eerr_ErrorReport **err);
/* The grown region's outline (and holes) in map coordinates; the region layer stays in work. The
   outline is traced as esed_RegionGrowRasterToVector traces it: 1/8 pixel inside the region's
   pixel edges with its corners cut (ertv.h), so its area is a little below the region's pixel
   count. Null without a report when interrupted. */
Efga_CoordinateBlock *esed_RegionGrowPolygonWithOptions(const char *input, const char *work, const int32_t seed[2],
                                                        const Esed_Options *options, int32_t outputType,
                                                        int32_t workType, const int32_t *size, Emet_MeterInfo *meter,
                                                        Esed_InterruptFunction interrupt, void *interruptData,
                                                        Eerr_ErrorReport **err);
/* The same through a temporary region file ("Seed..." in the temporary folder), removed after. */
Efga_CoordinateBlock *esed_RegionGrowPolygonWithOptionsTempRaster(const char *input, const int32_t seed[2],
                                                                  const Esed_Options *options, int32_t outputType,
                                                                  int32_t workType, const int32_t *size,
                                                                  Emet_MeterInfo *meter,
                                                                  Esed_InterruptFunction interrupt,
                                                                  void *interruptData, Eerr_ErrorReport **err);
/* Writes a new annotation layer holding the region's polygon as one polygon element "Polygon" in
   the fill style "Unfilled thin". */
void esed_RegionGrowToAntLayerWithOptions(const char *input, const char *work, const char *layerName,
                                          const int32_t seed[2], const Esed_Options *options, int32_t outputType,
                                          int32_t workType, const int32_t *size, Emet_MeterInfo *meter,
                                          Eerr_ErrorReport **err);
/* The region of the value in the layer as a polygon in pixel coordinates (offset 0.125). */
Efga_CoordinateBlock *esed_RegionGrowRasterToVector(Eimg_Layer *layer, int32_t value, int32_t holes,
                                                    Emet_MeterInfo *meter, Esed_InterruptFunction interrupt,
                                                    void *interruptData, Eerr_ErrorReport **err);

/* The older forms: the main options as arguments (the two words after the criterion are not
   used), the others at their defaults. */
Eimg_Layer *esed_RegionGrowRasterLayer(const char *input, const char *output, const int32_t seed[2],
                                       int32_t neighbourhood, int32_t *areaLimit, int32_t *distanceLimit,
                                       int32_t criterion, int32_t unused1, int32_t unused2, int32_t outputType,
                                       int32_t workType, const int32_t *size, Emet_MeterInfo *meter,
                                       Esed_InterruptFunction interrupt, void *interruptData,
                                       Eerr_ErrorReport **err);
Efga_CoordinateBlock *esed_RegionGrowPolygon(const char *input, const char *work, const int32_t seed[2],
                                             int32_t neighbourhood, int32_t *areaLimit, int32_t *distanceLimit,
                                             int32_t criterion, int32_t unused1, int32_t unused2, int32_t holes,
                                             int32_t outputType, int32_t workType, const int32_t *size,
                                             Emet_MeterInfo *meter, Esed_InterruptFunction interrupt,
                                             void *interruptData, Eerr_ErrorReport **err);
void esed_RegionGrowToAntLayer(const char *input, const char *work, const char *layerName, const int32_t seed[2],
                               int32_t neighbourhood, int32_t *areaLimit, int32_t *distanceLimit, int32_t criterion,
                               int32_t unused1, int32_t unused2, int32_t holes, int32_t outputType,
                               int32_t workType, const int32_t *size, Emet_MeterInfo *meter, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
