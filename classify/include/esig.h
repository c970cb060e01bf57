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
#include <stdio.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "eaoi.h"
#include "edlm.h"
#include "eerr.h"
#include "efga.h"
#include "efsp.h"
#include "egda.h"
#include "ehfa.h"
#include "eimg.h"
#include "eint.h"
#include "emet.h"
#include "emif.h"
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
   "Undefined". Counts whose records the machine's memory cannot hold are refused at once (code 1,
   as an allocation that fails). */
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
/* The name and comment setters return 0, or -1 when memory runs out (the signature is then left
   as it was). A name longer than ESIG_NAME_MAX changes nothing (0). */
int32_t esig_SignatureSetName(Esig_Signature *signature, const char *name);
void esig_SignatureSetColor(Esig_Signature *signature, double red, double green, double blue);
int32_t esig_SignatureSetComment(Esig_Signature *signature, const char *comment);
/* Appends "*" (mark) or " ", the local time and " " (timeStamp), the text and "\n" (newline). */
int32_t esig_SignatureAppendComment(Esig_Signature *signature, const char *text, int32_t mark,
                                    int32_t timeStamp, int32_t newline);
/* Row i of the limits (made bandcount x 3 of f64 when absent, or held in a matrix without room
   for that): use flag i, low i, high i. */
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

/* The smallest value at or above start that no signature has; when every value from start to
   INT32_MAX is taken, start - 1 (a value below start), with a printed report. */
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

/* The inverse of a square matrix by singular values, into inverse (n x n of f64) when given or a new
   matrix. A singular value of 0, or one more than 1e14 times smaller than the largest, is
   refused: "Covariance matrix is ill conditioned". On failure null is returned with the report
   (a given inverse is left untouched, a made one freed). */
Egda_BaseData *esig_CovarianceMatrixInvert(const Egda_BaseData *matrix, Egda_BaseData *inverse,
                                           Eerr_ErrorReport **err);
/* The natural logarithm of the determinant of a symmetric positive matrix (no report). */
double esig_CovarianceLogDeterminant(const Egda_BaseData *matrix, Eerr_ErrorReport **err);
/* Recomputes the signature's inverse covariance (null when it cannot be inverted). */
void esig_SignatureCovarianceInvert(Esig_Signature *signature, Eerr_ErrorReport **err);

/* ---- Statistics from layers and given numbers ---- */

/* Statistics of every signature of the set from the pixels of the image whose class-image value
   names it: classTable is an integer table (one row or column) whose entry v is the index of the
   signature that collects class value v, or -1. The class image's first layer is read with the
   image's bands; another projection is refused, another grid read through the transform between
   the two. With an area of interest only its pixels count. Each signature gets new statistics,
   inverse covariance, limits (1, minimum, maximum) and histograms (hist_flag 1). unused is not
   read. 0, or -1 with a report (signatures done before the failure keep what they got). */
int32_t esig_DeriveStatsFromLayer(const char *imageName, const char *classImageName,
                                  Esig_SignatureArray *set, const Egda_BaseData *classTable,
                                  int32_t unused, Eaoi_AreaOfInterest *aoi, Emet_MeterInfo *meter,
                                  Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* The same with every layer of the class image after the bands (the first is the class layer),
   the bands read through the polynomial when one is given (no projections compared) and the area
   of interest set on each band. */
int32_t esig_DeriveStatsFromLayerWithPoly(const char *imageName, const char *classImageName,
                                          const Efga_Polynomial *polynomial,
                                          Esig_SignatureArray *set, const Egda_BaseData *classTable,
                                          int32_t unused, Eaoi_AreaOfInterest *aoi,
                                          Emet_MeterInfo *meter, Eint_InitToolkitData *init,
                                          Eerr_ErrorReport **err);
/* Statistics of the image's pixels whose values in the two bands of the signature's feature-space
   pair fall inside its feature-space area (stack: the image, one layer per band; inside the first
   layer's area of interest box when it has one, clipped to the image: a box off the image holds no
   pixel). The signature gets the new statistics, trimmed histograms (hist_flag 1), stats_current
   1, inverse covariance and limits. 0; 1 when the meter
   was cancelled (the signature unchanged, no report); -1 with a report (the signature keeps its
   statistics): a signature without feature-space area or pair, a stack of another layer count
   than the signature's bands (code 1), or no pixel inside ("No image pixels found for: <name>"). */
int32_t esig_SignatureStatsComputeFromFS(Eimg_LayerStack *stack, Esig_Signature *signature,
                                         Emet_MeterInfo *meter, Eint_InitToolkitData *init,
                                         Eerr_ErrorReport **err);
/* Installs given statistics: per band minimum, maximum, mean (bandcount doubles each), the
   covariance rows (bandcount rows of bandcount doubles; the standard deviation is the root of the
   diagonal) and the first band's pixel count; recomputes the inverse covariance. histograms
   (bandcount entries, or null) are copied up to the first null entry; from there on no band has
   a histogram and hist_flag is 0 (1 when every band got one). 0, or -1 with a report; statistics
   the signature holds for another number of bands than bandcount are refused (code 1, the
   signature unchanged). */
int32_t esig_SignatureSetStatistics(Esig_Signature *signature, int32_t pixelCount,
                                    const double *minima, const double *maxima,
                                    const double *means, const double *const *covariance,
                                    Esta_Histogram *const *histograms, Eerr_ErrorReport **err);
/* With hist_flag set: trims each band's direct histogram that starts below the band's minimum to
   the bins of the whole numbers from the minimum to the maximum (both truncated). A range that
   does not lie inside the bins leaves the band as it is. 0, or -1 with a report (the bands before
   the failing one are trimmed). */
int32_t esig_SignatureHistogramReduce(Esig_Signature *signature, Eerr_ErrorReport **err);

/* ---- Signature files ----

   A set is stored in a hierarchical file as the node ":<set name>" (design
   "Esig_SignatureArrayNode") with one child per signature named by the signature (design
   "Esig_SignatureNode"), below which stand "Image_Space_AOI", "Feature_Space_AOI" and "FS_Pair"
   when the signature has them (an area without members is not stored; one stored without
   members reads as no area). Writing a set replaces the set node's old children: the file then
   holds the set as written, committed as one unit (a failed or killed write leaves the old set).
   Signature names must be unique within the set, not empty, at most ESIG_NAME_MAX characters
   long, and hold no ":". */
#define ESIG_IMAGE_AOI_NODE "Image_Space_AOI"
#define ESIG_FEATURE_AOI_NODE "Feature_Space_AOI"

/* Writes the set as the node setName of the file (created when it does not exist). 0, or -1
   with a report; a node of that name that is not a signature set (a layer of an image, say) is
   refused (code 5) and the file left as it was. */
int32_t esig_SignatureArrayWrite(const char *fileName, const char *setName,
                                 const Esig_SignatureArray *set, Eint_InitToolkitData *init,
                                 Eerr_ErrorReport **err);
/* The same with the toolkit record of eint_GetInit. */
int32_t esig_SignatureArrayWriteInternalInit(const char *fileName, const char *setName,
                                             const Esig_SignatureArray *set,
                                             Eerr_ErrorReport **err);
/* Reads a set: a path whose extension is exactly "sbd" through the legacy reader (read-only flag
   1), any other from the node setName of a hierarchical file (flag 0 when it opens for update, 1
   when only for reading). readOnly may be null. A new set, or null with a report. */
Esig_SignatureArray *esig_SignatureArrayRead(const char *fileName, const char *setName,
                                             int32_t *readOnly, Eint_InitToolkitData *init,
                                             Eerr_ErrorReport **err);
/* Reads the set stored under ":" + setName of an open file (the first signature-set object below
   the root). A new set, or null with a report; a signature's area or pair node that is present but
   cannot be read fails the read (code 7). */
Esig_SignatureArray *esig_SignatureArrayReadTaviron(Ehfa_File *file, const char *setName,
                                                    Eerr_ErrorReport **err);

/* ---- Legacy signature files (".sbd"), read only ----

   A 128-byte header, then per signature a 256-byte statistics record, a covariance record of
   128 x (t / 32 + 1) bytes (t = n(n + 1)/2 for n bands) and n histogram records of 512 bytes.
   Records are little-endian and unpadded; at most 16 bands. */
#define E7XI_MAX_BANDS 16

typedef struct {
  char imagename[100]; /* not necessarily terminated */
  uint16_t sigcount;
  uint16_t bandcount;
  uint16_t polycount;
  uint16_t histflag;
  uint16_t lastpoly;
  char filler[18];
} E7xi_SignatureHeader;

typedef struct {
  char signame[32]; /* not necessarily terminated; cut at its first "~" */
  int32_t pixelcount;
  uint16_t polyindex;
  uint16_t histflag;
  char filler[88];
  uint16_t minbuf[E7XI_MAX_BANDS];
  uint16_t maxbuf[E7XI_MAX_BANDS];
  float meanbuf[E7XI_MAX_BANDS];
} E7xi_SignatureStatistics;

typedef struct {
  uint16_t histbuf[256]; /* the count of each pixel value */
} E7xi_SignatureHistogram;

/* The designs of one file's signature records (free-standing; free with
   e7xi_SignatureDesignsDelete). The covariance record holds 32 x blocks floats. */
typedef struct {
  int32_t blocks;
  Emif_Design *statistics;
  Emif_Design *covariance;
  Emif_Design *histogram;
} E7xi_SignatureDesigns;

/* Reads a legacy signature file into a new set; null with a report. */
Esig_SignatureArray *e7xi_SignatureArrayRead(const char *fileName, Eerr_ErrorReport **err);
/* The header design (free-standing; free with emif_DesignDestroy). */
Emif_Design *e7xi_DefineHeaderObject(Eerr_ErrorReport **err);
/* The record designs for covariance records of `blocks` blocks of 32 floats (1 to 5). */
E7xi_SignatureDesigns *e7xi_DefineSignatureObjects(int32_t blocks, Eerr_ErrorReport **err);
void e7xi_SignatureDesignsDelete(E7xi_SignatureDesigns *designs);
/* Record readers: the record at offset of the open file, into record (reused) or a new one
   (free a new one with emsc_HeapFree); null with a report. The covariance record is
   32 x designs->blocks floats. */
E7xi_SignatureHeader *e7xi_SignatureFileReadHeader(Eerr_ErrorReport **err, FILE *file,
                                                   const Emif_Design *design);
E7xi_SignatureStatistics *e7xi_SignatureFileReadStatistics(E7xi_SignatureStatistics *record,
                                                           Eerr_ErrorReport **err, FILE *file,
                                                           int64_t offset,
                                                           const E7xi_SignatureDesigns *designs);
float *e7xi_SignatureFileReadCovariance(float *record, Eerr_ErrorReport **err, FILE *file,
                                        int64_t offset, const E7xi_SignatureDesigns *designs);
E7xi_SignatureHistogram *e7xi_SignatureFileReadHistogram(E7xi_SignatureHistogram *record,
                                                         Eerr_ErrorReport **err, FILE *file,
                                                         int64_t offset,
                                                         const E7xi_SignatureDesigns *designs);
/* Unpacks t = n(n + 1)/2 values of a lower triangle, row by row ((0,0), (1,0), (1,1), ...), into
   the n rows of a symmetric matrix (rows given: n rows of n doubles each). */
void e7xi_LowerTriangleToRows(const float *packed, int32_t n, double *const *rows);

/* ---- Separability ----

   How well the parametric signatures of a set can be told apart with k bands out of a list:
   every pair of signatures taking part is measured, each combination of bands scored by its
   minimum and average pair distance. */
#define ESIG_SEPARABILITY_DIVERGENCE 0
#define ESIG_SEPARABILITY_TRANSFORMED_DIVERGENCE 1
#define ESIG_SEPARABILITY_JEFFRIES_MATUSITA 2
#define ESIG_SEPARABILITY_EUCLIDEAN 3
/* Title codes of a pair table. */
#define ESIG_SEPARABILITY_TITLE_LISTING 0
#define ESIG_SEPARABILITY_TITLE_BEST_MINIMUM 1
#define ESIG_SEPARABILITY_TITLE_BEST_AVERAGE 2

/* One pair: signature indexes in the set (first < second; -1 where no distance was computed). */
typedef struct {
  int32_t first;
  int32_t second;
  double distance;
} Esig_SeparabilityPair;

/* The bands of a combination (0-based). */
typedef struct {
  int32_t count;
  int32_t *bands; /* owned */
} Esig_SeparabilityComboInfo;

/* The result of one band combination. */
typedef struct {
  int32_t count;           /* pair slots: n(n - 1)/2 for n signatures taking part */
  int32_t computed;        /* pairs whose distance was computed in the last calculation */
  double minimum;          /* distance of the pair with the smallest weighted distance */
  double average;          /* mean distance over the slots */
  double weightedMinimum;  /* starts at 999999999.9, which it keeps while no pair is measured */
  double weightedAverage;
  Esig_SeparabilityPair **pairs;          /* owned: count of them */
  Esig_SeparabilityComboInfo *combination; /* owned, or null */
} Esig_SeparabilityPairArray;

/* Work matrices for k bands (f64): both signatures' reduced covariance, inverse and mean, then
   three k x k work matrices (the third holds the inverse mean covariance of the JM measure), two
   k x 1 columns, two 1 x k rows and a 1 x 1 matrix. */
typedef struct {
  Egda_BaseData *covariance1;
  Egda_BaseData *inverse1;
  Egda_BaseData *covariance2;
  Egda_BaseData *inverse2;
  Egda_BaseData *mean1;
  Egda_BaseData *mean2;
  Egda_BaseData *work1;
  Egda_BaseData *work2;
  Egda_BaseData *work3;
  Egda_BaseData *column1;
  Egda_BaseData *column2;
  Egda_BaseData *row1;
  Egda_BaseData *row2;
  Egda_BaseData *scalar;
} Esig_SeparabilityTemp;

Esig_SeparabilityComboInfo *esig_SeparabilityComboInfoCreate(int32_t count, Eerr_ErrorReport **err);
void esig_SeparabilityComboInfoFree(Esig_SeparabilityComboInfo *info);
Esig_SeparabilityTemp *esig_SeparabilityTempCreate(int32_t k, Eerr_ErrorReport **err);
void esig_SeparabilityTempFree(Esig_SeparabilityTemp *temp);
/* count slots, each (-1, -1, 0); weightedMinimum 999999999.9. */
Esig_SeparabilityPairArray *esig_SeparabilityPairArrayCreate(int32_t count, Eerr_ErrorReport **err);
/* Frees the pairs and the combination too; null accepted. */
void esig_SeparabilityPairArrayFree(Esig_SeparabilityPairArray *pairs);
/* The number of combinations of k out of n; 0 with a report for n <= 0 or n < k, or for a number
   beyond INT32_MAX. */
int32_t esig_SeparabilityComboCount(int32_t n, int32_t k, Eerr_ErrorReport **err);
/* The signature's mean, covariance and inverse covariance over the k bands of combination
   (0-based); an output given null, or whose source the signature lacks, is left unchanged. The
   inverse is that of the reduced covariance. 0, or -1 with a report (no statistics, a band out
   of range, a reduced covariance that cannot be inverted). */
int32_t esig_SignatureReduceParameters(const Esig_Signature *signature, int32_t k,
                                       const int32_t *combination, Egda_BaseData *covariance,
                                       Egda_BaseData *inverse, Egda_BaseData *mean,
                                       Eerr_ErrorReport **err);
/* Weights of the selected signatures (all when the selection is null or empty), in set order: the
   probability (0 for a non-parametric signature) divided by their sum when it is above 0. A new
   array (free with emsc_HeapFree), or null with a report. */
double *esig_SeparabilityGetWeights(const Esig_SignatureArray *set, const Esel_Selection *selection,
                                    Eerr_ErrorReport **err);
/* One pair's distance from the work matrices filled for both signatures (scale multiplies the
   transformed divergence and Jeffries-Matusita). NAN when it cannot be computed (the mean
   covariance of JM cannot be inverted). */
double esig_SeparabilityCalculatePair_Div(Esig_SeparabilityTemp *temp, double scale);
double esig_SeparabilityCalculatePair_DivT(Esig_SeparabilityTemp *temp, double scale);
double esig_SeparabilityCalculatePair_JM(Esig_SeparabilityTemp *temp, double scale);
double esig_SeparabilityCalculatePair_Euclid(Esig_SeparabilityTemp *temp, double scale);
/* One combination: the pairs of the selected signatures (all when the selection is null or
   empty) that have statistics. A pair that cannot be measured keeps a -1 slot and is not counted
   in computed; a signature or pair left out for a failure (the inverse of its bands' covariance,
   or the Jeffries-Matusita mean covariance, that cannot be made) is also named in a warning
   (severity 1, code 3) above the failure's report, left in err. Returns pairs (every slot emptied
   first, so that none keeps a pair of an earlier call), or a new array when it was null or of
   another count (the old one freed); null with a report (code 2 also for signatures taking part
   that make more than INT32_MAX pairs). */
Esig_SeparabilityPairArray *esig_SeparabilityPairArrayCalculate(
    Esig_SeparabilityTemp *temp, Esig_SeparabilityPairArray *pairs, const Esig_SignatureArray *set,
    const Esel_Selection *selection, int32_t k, const int32_t *combination, int32_t measure,
    double scale, const double *weights, Eerr_ErrorReport **err);

/* The report header: title, file name ("No File" for null), measure, the band list (1-based), k
   and one line per signature taking part (every one when the selection is null or empty), with
   its weight when weights are given. */
void esig_SeparabilityPairArrayWriteHeader(FILE *out, const char *fileName, const Esig_SignatureArray *set,
                                           const Esel_Selection *selection, int32_t bandListCount,
                                           int32_t k, const int32_t *bandList, int32_t measure,
                                           const double *weights);
/* One pair table: the title (ESIG_SEPARABILITY_TITLE_...; another code writes none), the pairs,
   the bands of the combination, average, minimum and the distances, 7 pairs a line. */
void esig_SeparabilityPairArrayWriteData(FILE *out, const Esig_SeparabilityPairArray *pairs, int32_t k,
                                         const int32_t *combination, int32_t titleCode);
/* Tries every combination of k bands of bandList (0-based) and writes the "Signature
   Separability Listing" to out: the header, each combination's table with listAll 1, then the
   tables of the best minimum and best average combinations. The signatures taking part have
   statistics, are selected (all when the selection is null or empty) and, but for the Euclidean
   measure, have an inverse covariance. With useWeights, distances are weighted by the product of
   the pair's weights. 0, or -1 with a report (code 4 when the listing could not be written to
   out); the warnings of pairs left unmeasured stay in err after a success. */
int32_t esig_SeparabilityCalculate(FILE *out, const char *fileName, const Esig_SignatureArray *set,
                                   const Esel_Selection *selection, int32_t bandListCount,
                                   const int32_t *bandList, int32_t k, int32_t measure, double scale,
                                   int32_t listAll, int32_t useWeights, Eerr_ErrorReport **err);
/* The same search; returns the pairs of the best combination (by weighted minimum with bestBy 1,
   else by weighted average) with its combination attached, and sets in work (one bit per
   signature) the signatures taking part. Free with esig_SeparabilityPairArrayFree; null with a
   report. unused1 and unused2 are not read. */
Esig_SeparabilityPairArray *esig_SeparabilityCalculatePair(void *unused1, const Esig_SignatureArray *set,
                                                           const Esel_Selection *selection,
                                                           int32_t bandListCount, const int32_t *bandList,
                                                           int32_t k, int32_t measure, double scale,
                                                           int32_t unused2, int32_t useWeights, int32_t bestBy,
                                                           Esel_Selection *work, Eerr_ErrorReport **err);

/* ---- Merging and reducing ----

   Signatures are added to a set under a unique name and value, sets appended, signatures merged
   into the statistics of their pooled pixels and sets reduced to some of their bands and
   signatures. */

/* Adds a copy of the signature to the set: id the set's nextId, order one past the largest,
   value the smallest from 1 that no signature has, the name made unique by appending "_NEW"
   (while it has at most 58 characters; the comment then records the former name). Returns the
   set's copy, or null with a report (code 6 for a signature of another band count than the
   set's, code 7 when the set's largest order or its next id is INT32_MAX). */
Esig_Signature *esig_SignatureAddToArray(Esig_SignatureArray *set, const Esig_Signature *signature,
                                         Eerr_ErrorReport **err);
/* Adds every signature of source (as it was at the call; it may be destination) in order; one
   that cannot be added is reported and the rest are still added (the last failure's report is
   left). Returns the number added. */
int32_t esig_SignatureArrayAppend(Esig_SignatureArray *destination, const Esig_SignatureArray *source,
                                  Eerr_ErrorReport **err);
/* Merges two signatures of equal band count into result (may be first itself), or a new
   signature named as first: the name "<result>/<second>" (when it fits), " / <second>" appended
   to the comment, limits combined, statistics of the pooled pixels (sample covariance, divisor
   N - 1; no spread for fewer than 2 pixels; a signature of no pixels adds neither its extremes nor
   its spread), histograms merged band by band, areas of interest
   merged. The result must end with statistics or a feature-space area and pair. Returns result,
   or null with a report (a given result is never deleted; it may be partly merged). */
Esig_Signature *esig_SignatureMergePair(const Esig_Signature *first, const Esig_Signature *second,
                                        Esig_Signature *result, Eerr_ErrorReport **err);
/* Merges the selected signatures of the set in set order into result or a new signature (a copy
   of the signature when only one is selected), named after the first and given value and order
   sigcount + 1, probability 1 and colour white; it is not added to the set. Null with a report. */
Esig_Signature *esig_SignatureMergeSignatures(const Esig_SignatureArray *set, Esig_Signature *result,
                                              const Esel_Selection *selection, Eerr_ErrorReport **err);
/* A new set of the selected bands and signatures (all when a selection is null or empty), the
   signatures in the order of their orders and renumbered 1, 2, ...; with a subset note each
   comment gets "Subset from: <note>" (the note cut to 118 characters). Null with a report. */
Esig_SignatureArray *esig_SignatureArrayReduce(const char *subsetNote, const Esig_SignatureArray *set,
                                               const Esel_Selection *bands,
                                               const Esel_Selection *signatures,
                                               Eerr_ErrorReport **err);
/* The same, carrying the image area, the feature-space area and pair, and hist_flag only when
   asked (hist_flag 0 otherwise). */
Esig_SignatureArray *esig_SignatureArrayReduceForClass(const char *subsetNote,
                                                       const Esig_SignatureArray *set,
                                                       const Esel_Selection *bands,
                                                       const Esel_Selection *signatures,
                                                       int32_t copyImageArea, int32_t copyFeatureArea,
                                                       int32_t keepHistograms, Eerr_ErrorReport **err);
/* A new histogram holding the counts of both. Direct bins: whole values from 0 (or from the lower
   first value when it is negative) past both histograms; linear and logarithmic: equal limits and
   bin counts, added bin by bin. Null without a report when they cannot be merged (a null
   histogram or bin function, other types, other limits, explicit bins); null with a report when
   making the result fails. */
Esta_Histogram *esig_SignatureHistogramMerge(const Esta_Histogram *first, const Esta_Histogram *second,
                                             Eerr_ErrorReport **err);

/* ---- Signatures drawn as annotation ----

   The elements that show signatures over a feature-space image, in an annotation layer whose
   coordinates are the feature space's (the map units of the layer's map information, or "other").
   Without map information on the annotation info every y placed here is negated. The element
   builders fill the element given (of their type) or a new one made on the info, and return it;
   null with a report on failure (an element made by the call is then freed). Matrices are f64:
   the covariance 2 x 2, mean and position 2 x 1. */

/* The covariance ellipse of k standard deviations around the mean: with covariance [[a, b], [b,
   d]], b = 0 gives the axes k sqrt(a) and k sqrt(d) along x and y; otherwise the first axis is
   k sqrt(l) along the eigenvector (1, (l - a) / b) of the larger eigenvalue l, the second k times
   the root of the smaller (0 for a singular matrix, also one whose determinant comes out below 0
   by no more than the rounding of a d and b b); with y negated the orientation is too. Codes: 1
   "Non-symmentic covariance matrix", 2 to 4 "Bad covariance matrix" (negative determinant,
   negative variance, no real eigenvalues: only for values that are not numbers), 5 "Passed element not ellipse", 6 creation, 8 setting the values, 9 an invalid
   mean matrix. */
Eant_Element *esig_SignatureParamsEllipse(Eant_Element *element, Eant_AnnotationInfo *info,
                                          Eant_CoordSysConversion *conversion, const char *mapUnits,
                                          int32_t fillStyle, const char *description,
                                          const Egda_BaseData *covariance, const Egda_BaseData *mean,
                                          double deviations, Eerr_ErrorReport **err);
/* The rectangle of the limits: x from xLow to xHigh, y from yLow to yHigh, orientation 0.
   Codes: 1 "Passed element not rectangle", 2 creation, 8 setting the values. */
Eant_Element *esig_SignatureLimitsRectangle(Eant_Element *element, Eant_AnnotationInfo *info,
                                            Eant_CoordSysConversion *conversion, const char *mapUnits,
                                            int32_t fillStyle, const char *description, double xLow,
                                            double xHigh, double yLow, double yHigh,
                                            Eerr_ErrorReport **err);
/* The symbol of the layer's symbol library numbered symbol at the mean, 10 points large.
   Codes: 1 "Passed element not symbol", 2 creation, 3 setting the values, 4 an invalid mean
   matrix. */
Eant_Element *esig_SignatureMeanSymbol(Eant_Element *element, Eant_AnnotationInfo *info,
                                       Eant_CoordSysConversion *conversion, const char *mapUnits,
                                       int32_t symbol, const char *description,
                                       const Egda_BaseData *mean, Eerr_ErrorReport **err);
/* The name with its lower left corner at the position, 10 points high. Codes: 1 "Passed
   element not text", 2 creation, 3 setting the values, 4 an invalid position matrix. */
Eant_Element *esig_SignatureNameText(Eant_Element *element, Eant_AnnotationInfo *info,
                                     Eant_CoordSysConversion *conversion, const char *mapUnits,
                                     int32_t textStyle, const char *name,
                                     const Egda_BaseData *position, Eerr_ErrorReport **err);
/* Adds to the symbol library the definition "Crosshair symbol": the group "Crosshair" of a
   horizontal and a vertical line of length 1 through the origin, drawn with the line style of
   the symbol library's style library numbered lineStyle. Its number, or -1 with a report. */
int32_t esig_SignatureMeanSymbolCreate(Eant_SymbolLibrary *symbols, int32_t lineStyle,
                                       Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
/* The styles of a signature, in its colour (trunc(255 x component)): the colour and the line
   style "Thin solid line" (0.5 points, solid) in the layer's style library and in the style
   library of its symbol library, the fill style "Unfilled thin" (no fill, outlined with the
   layer's thin line) and the text style "Solid default color Zorude" (10 points of "galaxy.otl",
   characters in that fill style). Each style refers to numbers of its own library; equal styles
   already present are reused. Out: the thin line of the symbol library, the fill style and the
   text style (an out pointer may be null). Reports (codes 1 to 10, 11 for a missing signature or
   library) leave the styles added before the failure. */
void esig_SignatureSetStyles(Eint_InitToolkitData *toolkit, const Esig_Signature *signature,
                             Eant_AnnotationInfo *info, int32_t *lineStyle, int32_t *fillStyle,
                             int32_t *textStyle, Eerr_ErrorReport **err);
/* Draws the signatures of the set over the pair's feature space into the annotation layer
   layerName ("file" or "file(:node)"; opened for update, created when it cannot be opened): per
   signature (the selected ones when the selection has any set, else all) its styles and crosshair
   symbol, then with statistics (reduced to the pair's bands) its ellipse of `deviations` standard
   deviations and its mean crosshair, with limits in both bands its limits rectangle, and its name
   at the mean (or the rectangle's centre). Each flag (0 or not) switches one kind of element.
   The pair's map information is copied to the layer. The layer is written when every signature
   is drawn; after a failure nothing reaches the file. Codes: 1 opening or creating the layer, 2
   the map information or conversion, 3 to 6 the ellipse, rectangle, crosshair and name, 7
   closing (writing) the layer, 8 reducing the statistics, 9 the styles, 10 the crosshair symbol,
   11 a missing pair or set. */
void esig_SignatureEllipseGenerateFile(const char *layerName, const Efsp_Pair *pair,
                                       const Esig_SignatureArray *set, const Esel_Selection *selection,
                                       int32_t drawEllipses, double deviations, int32_t drawLimits,
                                       int32_t drawMeans, int32_t drawNames, Eint_InitToolkitData *toolkit,
                                       Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
