/* Signatures and signature sets. A signature describes one spectral class of a multiband image:
   per-band statistics, limits, a display colour, a class value and an order, a prior
   probability, a comment, and the areas it was taken from (in image space and in a feature
   space, with the feature-space pair of the latter). A set holds the signatures taken from one
   source image with the name and pixel type of each band; signature i of a set is item i of its
   list (a list of Esig_Signature pointers).

   Reports name the operation, severity 2. Matrices made here are f64 (pixel type 10). */
#ifndef TAVIRON_ESIG_H
#define TAVIRON_ESIG_H

#include <stdint.h>

#include "eaoi.h"
#include "edlm.h"
#include "eerr.h"
#include "efsp.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "esel.h"
#include "esta.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The longest signature name. */
#define ESIG_NAME_MAX 63

/* A display colour, each component 0.0 to 1.0. */
typedef struct {
  double red;
  double green;
  double blue;
} Esig_Color;

/* One band of a set. */
typedef struct {
  int32_t layernameLength; /* strlen + 1; 0 while unset */
  char *layername;         /* owned, or null */
  int32_t datatype;        /* the pixel type of the band (EGDA_TYPE_...) */
} Esig_SignatureLayerInfo;

/* One signature. A new one has every pointer null, value, order, stats_current and hist_flag 0,
   colour 1, 1, 1 and probability 1. */
typedef struct {
  int32_t id;            /* serial number inside the set; never stored */
  char *name;            /* owned, at most ESIG_NAME_MAX characters; or null */
  int32_t value;         /* the class value in a classified image */
  Esig_Color color;
  int32_t order;         /* position in the order of classes */
  int32_t bandcount;
  double probability;    /* prior probability */
  int32_t stats_current; /* the statistics are up to date */
  int32_t hist_flag;     /* every band has a histogram in stats */
  char *comment;         /* owned, or null */
  Egda_BaseData *limits; /* owned: bandcount x 3 (use flag, low, high), or null */
  Eaoi_AreaOfInterest *imageAoi;   /* owned, or null */
  Eaoi_AreaOfInterest *featureAoi; /* owned, or null */
  Efsp_Pair *featurePair;          /* owned: the feature space of featureAoi, or null */
  Esta_AllStatsStack *stats;       /* owned: the parametric statistics, or null */
  Egda_BaseData *inverseCovariance; /* owned: bandcount x bandcount, or null */
} Esig_Signature;

/* A signature set. */
typedef struct {
  int32_t nextId;           /* the id of the next signature added */
  int32_t sourcenameLength; /* strlen + 1; 0 while unset */
  char *sourcename;         /* owned */
  int32_t sigcount;
  int32_t bandcount;
  Esig_SignatureLayerInfo **layerinfo; /* owned: bandcount of them */
  Edlm_List *signatures;               /* owned: sigcount Esig_Signature pointers, owned */
} Esig_SignatureArray;

/* One entry of a histogram table: the signature's id, name and colour (borrowed), and its
   bands' histograms (borrowed; null for every band when it has none). */
typedef struct {
  int32_t id;
  const char *name;
  double red;
  double green;
  double blue;
  double spare;
  Esta_Histogram **histograms; /* owned array of bandcount pointers */
} Esig_SignatureHistogramData;

typedef struct {
  int32_t count;
  Esig_SignatureHistogramData **entries;
} Esig_SignatureHistogramDataArray;

/* ---- Creation, copying and freeing ---- */

/* A set of sigCount default signatures (id = index) of bandCount bands; sourceName null gives
   "Undefined". */
Esig_SignatureArray *esig_SignatureArrayCreate(const char *sourceName, int32_t sigCount,
                                               int32_t bandCount, Eerr_ErrorReport **err);
/* Deletes every signature, then the set; null accepted. */
void esig_SignatureArrayDelete(Esig_SignatureArray *set, Eerr_ErrorReport **err);
/* A new signature; a name longer than ESIG_NAME_MAX leaves it unnamed. */
Esig_Signature *esig_SignatureCreate(int32_t bandCount, int32_t id, const char *name,
                                     const char *comment, Eerr_ErrorReport **err);
/* A deep copy of source into destination (made with the source's band count when null). On
   failure a given destination may hold part of the copy; a made one is freed. */
Esig_Signature *esig_SignatureCopy(const Esig_Signature *source, Esig_Signature *destination,
                                   Eerr_ErrorReport **err);
/* Frees the signature and all it owns; null accepted. */
void esig_SignatureDelete(Esig_Signature *signature, Eerr_ErrorReport **err);
Esig_SignatureLayerInfo *esig_SignatureLayerInfoCreate(const char *layerName, int32_t dataType,
                                                       Eerr_ErrorReport **err);
/* Replaces the layer name (null changes nothing). */
void esig_SignatureSetLayerName(Esig_SignatureLayerInfo *info, const char *name,
                                Eerr_ErrorReport **err);
void esig_SignatureLayerInfoDelete(Esig_SignatureLayerInfo *info, Eerr_ErrorReport **err);

/* ---- Editing (a null text changes nothing) ---- */

void esig_SignatureArraySetSourceName(Esig_SignatureArray *set, const char *name);
/* A name longer than ESIG_NAME_MAX changes nothing. */
void esig_SignatureSetName(Esig_Signature *signature, const char *name);
void esig_SignatureSetColor(Esig_Signature *signature, double red, double green, double blue);
void esig_SignatureSetComment(Esig_Signature *signature, const char *comment);
/* Appends "*" (mark) or " ", the local time and " " (timeStamp), the text and "\n" (newline). */
void esig_SignatureAppendComment(Esig_Signature *signature, const char *text, int32_t mark,
                                 int32_t timeStamp, int32_t newline);
/* Row i of the limits (made bandcount x 3 when absent): use flag i, low i, high i. */
void esig_SignatureSetLimits(Esig_Signature *signature, const int32_t *use, const double *low,
                             const double *high);
/* Divides the probabilities of the signatures with statistics by their sum (unless it is 0). */
void esig_ProbabilityNormalize(Esig_SignatureArray *set, Eerr_ErrorReport **err);

/* ---- Colours: signature i when the selection is null or empty, or has bit i set ---- */

/* The 1-based bands red, green and blue; each component is table j's first column at the
   signature's band mean (rounded, clamped into the table), clamped into 0 to 1. 0 when a table
   is null (or a band number is out of range, with a report), else 1. */
int32_t esig_SignatureArrayComputeTrueColorsFromTables(const Egda_BaseData *redTable,
                                                       const Egda_BaseData *greenTable,
                                                       const Egda_BaseData *blueTable,
                                                       Esig_SignatureArray *set, int32_t redBand,
                                                       int32_t greenBand, int32_t blueBand,
                                                       const Esel_Selection *selection,
                                                       Eerr_ErrorReport **err);
/* Mean - 2 deviations to mean + 2 deviations of each displayed band onto 0 to 1. 1 (0 for a band
   number out of range, with a report). */
int32_t esig_SignatureArrayComputeTrueColorsFromStats(const double *means, const double *deviations,
                                                      Esig_SignatureArray *set, int32_t redBand,
                                                      int32_t greenBand, int32_t blueBand,
                                                      const Esel_Selection *selection,
                                                      Eerr_ErrorReport **err);
/* Grey levels 1/n, 2/n, ... in set order. */
void esig_SignatureArraySetGrayScaleColors(Esig_SignatureArray *set, const Esel_Selection *selection,
                                           Eerr_ErrorReport **err);
/* The entries of eclb_ROYGBIV(n, n) in set order. */
void esig_SignatureArraySetROYGBIVColors(Esig_SignatureArray *set, const Esel_Selection *selection,
                                         Eerr_ErrorReport **err);

/* ---- Searching and matching ---- */

/* The smallest value at or above start that no signature has. */
int32_t esig_FindUniqueValue(const Esig_SignatureArray *set, int32_t start);
/* 1 when no signature has exactly that name. */
int32_t esig_NameIsUnique(const Esig_SignatureArray *set, const char *name);
/* The largest value / order (0 for an empty set; -1 with a report for a null one). */
int32_t esig_SignatureArrayFindMaxValue(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
int32_t esig_SignatureArrayFindMaxOrder(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
/* 1 when both sets name the same source. */
int32_t esig_SignatureArraySourceMatch(const Esig_SignatureArray *first,
                                       const Esig_SignatureArray *second, Eerr_ErrorReport **err);
/* 1 when both sets have the same layer names, band by band. */
int32_t esig_SignatureArrayLayersMatch(const Esig_SignatureArray *first,
                                       const Esig_SignatureArray *second, Eerr_ErrorReport **err);
/* Opens the bands of the source image, names the set after them and returns the open stack (the
   caller closes it); null for a null name (no report) or on failure. */
Eimg_LayerStack *esig_SignatureArraySourceExists(Esig_SignatureArray *set, const char *sourceName,
                                                 Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* sigcount pairs (order, index) sorted by order, equal orders by index; free with
   emsc_HeapFree. Null for an empty set or when memory runs out. */
int32_t *esig_OrderLookupCompute(const Esig_SignatureArray *set);
/* One entry per selected signature, in the order of the order lookup. */
Esig_SignatureHistogramDataArray *esig_SignatureHistogramDataArrayCreate(
    const Esig_SignatureArray *set, const Esel_Selection *selection, Eerr_ErrorReport **err);
void esig_SignatureHistogramDataArrayDelete(Esig_SignatureHistogramDataArray *table);

/* ---- Pruning: then signature i gets value i + 1 ---- */

/* Deletes the signatures without statistics or with no pixels. */
void esig_SignatureArrayDeleteNoStats(Esig_SignatureArray *set, Eerr_ErrorReport **err);
/* Deletes the signatures without an image area of interest. */
void esig_SignatureArrayDeleteNoImageAOI(Esig_SignatureArray *set, Eerr_ErrorReport **err);

/* ---- Covariance ---- */

/* The inverse of a square matrix by singular values, into inverse (n x n) when given or a new
   matrix. A singular value of 0, or one more than 1e14 times smaller than the largest, is
   refused: "Covariance matrix is ill conditioned". On failure null is returned with the report
   (a given inverse is left untouched, a made one freed). */
Egda_BaseData *esig_CovarianceMatrixInvert(const Egda_BaseData *matrix, Egda_BaseData *inverse,
                                           Eerr_ErrorReport **err);
/* The natural logarithm of the determinant of a symmetric positive matrix (no report). */
double esig_CovarianceLogDeterminant(const Egda_BaseData *matrix, Eerr_ErrorReport **err);
/* Recomputes the signature's inverse covariance (null when it cannot be inverted). */
void esig_SignatureCovarianceInvert(Esig_Signature *signature, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
