/* Supervised classification: the per-pixel decision rules (minimum distance, maximum likelihood,
   Mahalanobis distance, each with the parallelepiped and feature-space pre-selections), their
   K-best variants, the precasts that turn a signature set into the flat arrays the rules read,
   the classification shells that run a rule over an image block by block, the feature-space
   mask files made from signatures, and the error-matrix reports.

   A rule is called once per block with (output buffers or null, input buffers, function data,
   error slot). It writes class values (as doubles) into layer 0 of output stack 0 and distances
   into layer 0 of output stack 1 (the K-best rules: into layers 0 to K-1), and adds one to the
   count of every classified pixel. Unclassified pixels get class 0 and distance 0 and are not
   counted. Rules and precasts clear the error slot and report nothing, except that
   ecls_InverseCovarianceDecompose reports (severity 1) the classes whose inverse covariance has no
   Cholesky factor: those get a null factor and are skipped by the rules that need one. */
#ifndef TAVIRON_ECLS_H
#define TAVIRON_ECLS_H

#include <stdint.h>
#include <stdio.h>

#include "eaoi.h"
#include "edsc.h"
#include "eerr.h"
#include "efsp.h"
#include "empu.h"
#include "egda.h"
#include "eint.h"
#include "eprj.h"
#include "esel.h"
#include "esig.h"
#include "estr.h"
#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The overlap rules of the pre-selections. */
#define ECLS_OVERLAP_FIRST 0        /* the first class found wins */
#define ECLS_OVERLAP_UNCLASSIFIED 1 /* a pixel in two classes is unclassified */
#define ECLS_OVERLAP_PARAMETRIC 2   /* the parametric rule decides among the classes found */
/* The unclassified rules of the pre-selections. */
#define ECLS_UNCLASSIFIED_ZERO 0       /* a pixel no class holds is unclassified */
#define ECLS_UNCLASSIFIED_PARAMETRIC 1 /* the parametric rule decides among all classes */

/* The feature-space cell value claimed by more than one signature. */
#define ECLS_FEATURE_CONFLICT 255

/* What a rule is handed: `data` is the address of its data record. */
typedef struct {
  void *reserved; /* not read by the rules */
  void *data;
} Ecls_FunctionData;

/* The class-value table: values[c] is the class value of signature c; indexOfValue[v] is the
   index of the (last) signature of value v, -1 for a value no signature has. */
typedef struct {
  int32_t *values;       /* owned, N entries */
  int32_t *indexOfValue; /* owned, indexCount entries */
  int32_t indexCount;    /* largest class value + 1 */
} Ecls_ClassValues;

/* Per-class pixel counts; the rules only add to counts (N entries), each of which stops at the
   largest 32-bit count. */
typedef struct {
  int32_t count;
  int32_t *counts;
} Ecls_ClassCounts;

/* The input of a rule: stack 0 holds the B band buffers (f64), stack k + 1 the one-layer byte
   buffer of feature-space image k; mask (bytes, non-zero inside) or null. */
typedef struct {
  int32_t count;
  Egda_BaseDataStack **stacks;
  Egda_BaseData *mask;
} Ecls_InputBuffers;

/* Rule data records. A field marked "variable" holds the address of the caller's variable that
   holds the thing (null, or a variable holding null, leaves it off). The parallelepiped rule runs
   when the three limit variables hold arrays; otherwise the feature-space rule when the pair
   variable holds a list and the input has feature-space images; otherwise the parametric rule runs
   over candidates as the caller filled them (the order decides ties). */
typedef struct {
  Ecls_ClassCounts **counts; /* variable */
  Esig_SignatureArray *signatures;
  double *pixel;   /* work: B doubles */
  double **means;  /* ecls_MeansPreCast */
  double *nearest; /* ecls_FindNearestDistances */
  Ecls_ClassValues *values;
  int32_t *candidates;       /* work: N class indexes, filled with the order to try */
  double ***useFlags;        /* variable: ecls_UseflagPrecast */
  double ***lowLimits;       /* variable: ecls_LolimPrecast */
  double ***highLimits;      /* variable: ecls_HilimPrecast */
  Efsp_PairList **pairs;     /* variable */
  int32_t *overlapRule;      /* variable: ECLS_OVERLAP_... */
  int32_t *unclassifiedRule; /* variable: ECLS_UNCLASSIFIED_... */
  int32_t *classifyZeros;    /* variable: 0 leaves all-zero pixels unclassified */
} Ecls_MinDistData;

typedef struct {
  Ecls_ClassCounts **counts;
  Esig_SignatureArray *signatures;
  double *pixel;
  double **means;
  double **factors;   /* ecls_InverseCovarianceDecompose */
  double *difference; /* work: B doubles */
  double *constants;  /* ecls_CalculateClassConstants */
  Ecls_ClassValues *values;
  int32_t *candidates;
  double ***useFlags;
  double ***lowLimits;
  double ***highLimits;
  Efsp_PairList **pairs;
  int32_t *overlapRule;
  int32_t *unclassifiedRule;
  int32_t *classifyZeros;
} Ecls_MaxLikeData;

typedef struct {
  Ecls_ClassCounts **counts;
  Esig_SignatureArray *signatures;
  double *pixel;
  double **means;
  double **factors;
  double *difference;
  Ecls_ClassValues *values;
  int32_t *candidates;
  double ***useFlags;
  double ***lowLimits;
  double ***highLimits;
  Efsp_PairList **pairs;
  int32_t *overlapRule;
  int32_t *unclassifiedRule;
  int32_t *classifyZeros;
} Ecls_MahalanData;

/* The signature of a rule ("user's classification function" of the shells). */
typedef void (*Ecls_ClassifyFunction)(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input,
                                      Ecls_FunctionData *data, Eerr_ErrorReport **err);

/* ---- Precasts: new arrays of N entries, owned by the caller ---- */

/* B band means per signature (null for one without statistics). Free with ecls_MeansDelete. */
double **ecls_MeansPreCast(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
/* The class constant of each signature with statistics and an inverse covariance: L - 2 ln p with
   useProbabilities (the probabilities normalised first), else L, where L is the log-determinant
   of its covariance; 0.0 for the others. Free with emsc_HeapFree. */
double *ecls_CalculateClassConstants(Esig_SignatureArray *set, int32_t useProbabilities,
                                     Eerr_ErrorReport **err);
/* B(B+1)/2 doubles per signature: the lower triangle of the inverse covariance row by row, the
   diagonal halved; null without one. Free with ecls_InverseCovarianceDelete. */
double **ecls_InverseCovariancePrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
/* B(B+1)/2 doubles per signature: the upper Cholesky factor U of the inverse covariance
   (inverse = U^T U), rows from the last to the first, each from its diagonal to column B-1. Null
   without an inverse covariance or when it has no factor (reported, severity 1). */
double **ecls_InverseCovarianceDecompose(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
/* Per signature the address of its first use flag / low limit / high limit (B consecutive
   doubles); the pointers alias the signatures' limits. A signature without limits (f64, B x 3,
   column by column) is refused (code 1) and no array made. Free the array with emsc_HeapFree. */
double **ecls_UseflagPrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
double **ecls_LolimPrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
double **ecls_HilimPrecast(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
/* A new class-value table (free with ecls_ClassValuesDelete); null with a report (code 1) when it
   cannot be made, also for a largest class value whose index a block cannot hold. */
Ecls_ClassValues *ecls_ValuesPreCast(const Esig_SignatureArray *set, Eerr_ErrorReport **err);
void ecls_ClassValuesDelete(Ecls_ClassValues *values);
/* Frees the non-null entries among the first count, then the array; null accepted. */
void ecls_MeansDelete(double **array, int32_t count);
void ecls_InverseCovarianceDelete(double **array, int32_t count);
/* Per class a quarter of the squared distance to the nearest other mean (0.0 without one), into
   output (N doubles) or a new array when it is null. */
double *ecls_FindNearestDistances(double *output, double *const *means, int32_t classCount, int32_t bandCount,
                                  Eerr_ErrorReport **err);

/* ---- Rules (f64 buffers) ---- */

/* Squared Euclidean distance; stops at a class within its nearest distance. */
void ecls_MinDist_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err);
/* The smallest discriminant constant + squared Mahalanobis distance; writes the distance. */
void ecls_MaxLike_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err);
/* The smallest squared Mahalanobis distance. */
void ecls_Mahalan_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err);
/* The K best classes (K = the layer count of output stack 0) into layers 0 to K-1, nearest
   first (equal distances in the order the classes are tried, as the one-class rules break ties:
   the first rank is the class they choose), and their distances into the distance layers (the
   maximum-likelihood form writes the whole discriminant). Ranks without a class get class 0 and
   distance 0.0 after the found ones; the pixel counts for its best class. The output set must be
   given. */
void ecls_MinDistBest_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                          Eerr_ErrorReport **err);
void ecls_MaxLikeBest_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                          Eerr_ErrorReport **err);
void ecls_MahalanBest_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                          Eerr_ErrorReport **err);

/* ---- Shells ---- */

/* Classifies the bands inputLayers of inputFile with the rule into classFile (and distanceFile
   when given), n layers each named "%s(:Layer_%d)". The window is the bounding box of the area of
   interest (clipped to the image), else the given window, else the whole image; output pixel
   (0, 0) is the window's upper-left pixel and the outputs' map information is shifted to it.
   Class layers are thematic of classPixelType (types below unsigned 8-bit raised to it) with a
   "Descriptor_Table" of binFunction (null: 256 direct bins from 0); distance layers are f64.
   Statistics are computed when the outputs close. A rule's report stops the run (code 17); a
   cancel leaves "Operation interrupted by user"; the outputs are finished and closed either way.
   Outputs whose layers would replace an input layer (of inputLayers or featureSpaceImages), or a
   distance file that would replace the class layers, are refused before anything is written
   (code 19). */
void ecls_ClassifyPointsFunctionShell(const char *inputFile, const char *classFile,
                                      const Estr_StringList *inputLayers, const char *distanceFile,
                                      int32_t layerCount, Eaoi_AreaOfInterest *aoi,
                                      const Estr_StringList *featureSpaceImages, const Efsp_PairList *pairs,
                                      Ecls_ClassifyFunction function, Ecls_FunctionData *functionData,
                                      int32_t classPixelType, Edsc_BinFunction *binFunction,
                                      int32_t bufferPixelType, const Egda_Window *window, void *meter,
                                      Eerr_ErrorReport **err);
/* Runs the rule over the image area of interest of every signature that has one and prints, per
   such signature, how many of its pixels the rule put into each class (rows: classes, columns:
   the signatures with areas), as counts and/or as percentages of each column. The function data's
   record begins with the counts variable (holding a record of N counts) and the signature set. */
void ecls_ContingencyPointsFunctionShell(const char *inputFile, const Estr_StringList *inputLayers,
                                         const Estr_StringList *featureSpaceImages,
                                         const Efsp_PairList *pairs, Ecls_ClassifyFunction function,
                                         Ecls_FunctionData *functionData, int32_t bufferPixelType,
                                         FILE *stream, int32_t printCounts, int32_t printPercentages,
                                         void *meter, Eerr_ErrorReport **err);

/* ---- Feature-space masks ---- */

/* Burns each object of the area of interest (grid coordinates; the part of it on the grid, none
   for an object off it) into the mask file (u8, the pair's width x height; created when it cannot
   be opened) with values[i] (1 without values); a cell already holding another value becomes the
   conflict value when it is not 0; the layer takes the map information when given. 0, or -1
   (code 17 for a value or conflict value outside 0 to 255, which a cell cannot hold: nothing is
   then written; code 6 for an existing layer of another size than the grid and code 18 for a
   value that the cells of an existing layer of fewer bits cannot hold: the layer is left as it
   was, its map information included). */
int32_t ecls_FeatureSpaceAoiMaskFile(const char *fileName, Eaoi_AreaOfInterest *aoi, const int32_t *values,
                                     int32_t conflict, const Efsp_Pair *pair, const Eprj_MapInfo *mapInfo,
                                     Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* One temporary mask file per band pair of the (selected) signatures' feature-space areas, at most
   255 signatures a file; *pairs receives a new list of their pairs. Null when none was made. */
Estr_StringList *ecls_FeatureSpaceAoiMaskFileFromSigs(const Esig_SignatureArray *set, int32_t conflict,
                                                      Efsp_PairList **pairs, const Esel_Selection *selection,
                                                      Eint_InitToolkitData *init, Eerr_ErrorReport **err);

/* ---- Reports ---- */

/* Prints the n x n error matrix (rows[r][c]: classified r against reference c) in pages of four
   columns with row and column totals. names (n entries) or null; format for one value or null for
   "%10g\t": text and one conversion of a double (e, f, g or a, in either case, with flags, width,
   precision, each at most 2147483647, and at most an "l"; "%%" prints "%"), anything else is
   refused (code 4) before anything is printed. Codes: 1 no stream, 2 n below 1 or a row not
   given, 3 names of another count, 6 and 7 a failing write. Returns the report stored in err (null on success). */
Eerr_ErrorReport *ecls_PrintErrorMatrix(FILE *stream, double **rows, int32_t n, const Estr_StringList *names,
                                        const char *format, Eerr_ErrorReport **err);
/* The same for m columns of n values each (columns[j][r]); with percentages each value is printed
   as a percentage of its column's total (0 for a column totalling 0). Codes: 1 no stream, 2 a size
   below 1 or a column not given, 3 and 4 row or column names of another count, 5 a format refused
   as above, 7 and 8 a failing write. */
Eerr_ErrorReport *ecls_PrintRectMatrix(FILE *stream, double **columns, int32_t n, int32_t m,
                                       const Estr_StringList *rowNames, const Estr_StringList *columnNames,
                                       int32_t percentages, const char *format, Eerr_ErrorReport **err);

/* ---- ISODATA: starting means ----
   N clusters over B bands. Means and sums are N arrays of B doubles (free with
   ecls_MeansForIsodataDelete). The spread puts cluster k of N at 2Lk / (N - 1) - L standard
   deviations from the band means (a single cluster at the means). */

/* The modes of ecls_IsodataMeansFromStats: the diagonal of the band space, or the first
   principal axis of the band covariance, both through the band means. */
#define ECLS_ISODATA_DIAGONAL 0
#define ECLS_ISODATA_PRINCIPAL_AXIS 1

/* Class value c + 1 for cluster c: values 1 .. N, indexOfValue -1, 0, .., N - 1 (N + 1 entries).
   Null with a report for N below 1 (1) or when memory runs out (2). */
Ecls_ClassValues *ecls_InitValuesForIsodata(int32_t n, Eerr_ErrorReport **err);
/* The means at -1 .. +1 standard deviations (L = 1) of the bands' stored statistics, or of the
   statistics over the area of interest when one is given (shown on the meter, an Emet_MeterInfo *
   or null). Not clamped. Null with a report. */
double **ecls_StartMeansForIsodata(const Estr_StringList *names, Eaoi_AreaOfInterest *aoi, int32_t n,
                                   void *meter, Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* The means from statistics computed now (every xSkip-th column of every ySkip-th row, inside the
   area of interest when one is given, leaving out each layer's excluded values or else 0) in
   the mode; L is the multiplier when above 0 (an infinite one is refused, 13), else the largest
   tabulated z beyond which more than 1/N of a normal distribution lies (at least 0.05). Every
   mean is clamped into its band's range; a band the clusters do not move along keeps its mean.
   Null with a report. */
double **ecls_IsodataMeansFromStats(const Estr_StringList *names, Eaoi_AreaOfInterest *aoi, int32_t xSkip,
                                    int32_t ySkip, int32_t n, int32_t mode, double multiplier, void *meter,
                                    Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* N arrays of B zeros. Null with a report for N below 1 or B below 0 (1) or when memory runs out
   (2; at once for arrays that the machine's memory cannot hold all together). */
double **ecls_InitSumsForIsodata(int32_t n, int32_t bands, Eerr_ErrorReport **err);
/* N zero counts (null for N below 1 or when memory runs out). */
double *ecls_InitClassCounts(int32_t n);
/* Frees the N arrays and the array; null is accepted. */
void ecls_MeansForIsodataDelete(double **means, int32_t n);
/* Prints "Class k" and the cluster's B means ("%12.2lf") per line, then an empty line. */
void ecls_PrintMeansForIsodata(double **means, int32_t n, int32_t bands);

/* ---- ISODATA: the rule and its worker record ----
   The worker area (the address of an Empu_SharedMemory) holds one region per worker of
   N(B + 1) + B + 1 doubles: a double whose first 4 bytes hold the 32-bit change counter, N class
   deltas, N blocks of B sum deltas, B doubles of the current pixel. The package runs one worker,
   number 0. */

/* The worker record: four views into a worker's region (sumDeltas, an array of N pointers, is
   owned by the record). */
typedef struct {
  int32_t *changes;
  double *classDeltas;
  double **sumDeltas;
  double *pixel;
} Ecls_IsodataSM;

/* The data record of the ISODATA rule and shell; "variable" fields hold the address of the
   caller's variable. */
typedef struct {
  int32_t *classCount;           /* variable: N */
  int32_t *bandCount;            /* variable: B */
  int32_t *changeCount;          /* variable: pixels that changed cluster in the last iteration */
  int32_t *iteration;            /* variable: completed iterations (0 during the first) */
  double **means;                /* N arrays of B; a null entry is a dropped cluster */
  double **sums;                 /* N arrays of B: the band sums of each cluster's pixels */
  double *nearest;               /* N: ecls_FindNearestDistances over means */
  double *classCounts;           /* N: each cluster's pixel count */
  Ecls_ClassValues *values;      /* the class value of each cluster */
  Empu_SharedMemory *workerMemory; /* the worker area */
  Ecls_IsodataSM *workerRecord;
  double *convergenceThreshold;  /* variable */
  int32_t *maxIterations;        /* variable */
  int32_t *classifyZeros;        /* variable: 0 leaves all-zero pixels unclustered */
} Ecls_IsodataData;

/* A worker record with room for N sum-delta pointers; reserved is not read. Null with a report
   when memory runs out. */
Ecls_IsodataSM *ecls_IsodataSMCreate(int32_t n, int32_t reserved, Eerr_ErrorReport **err);
/* Frees the record and its pointer array (not the area); null is accepted. */
void ecls_IsodataSMDelete(Ecls_IsodataSM *record, int32_t reserved, Eerr_ErrorReport **err);
/* Points the record's four fields into region `worker` of the area. */
void ecls_MapSharedMemory(Empu_SharedMemory *memory, Ecls_IsodataSM *record, int32_t worker, int32_t n,
                          int32_t bands, Eerr_ErrorReport **err);
/* Prints the change counter, then per cluster its class delta and its B sum deltas. */
void ecls_PrintSharedMemory(const Ecls_IsodataSM *record, int32_t n, int32_t bands);
/* The rule: each pixel goes to the nearest remaining mean (ties: the earlier cluster) and its
   class value is written into layer 0 of output stack 0. In the first iteration every clustered
   pixel is booked to its cluster in the worker's deltas; later, a pixel whose previous value
   (what the output buffer holds) names another cluster moves its count and bands from that
   cluster to the new one. Masked pixels, all-zero pixels (unless classifyZeros) and pixels when
   no mean remains get 0 and are booked nowhere. Never reports. */
void ecls_Isodata_F64(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
                      Eerr_ErrorReport **err);

/* ISODATA clustering of the input layers (names of the bands of inputFile) into the cluster image
   "<outputFile>(:Layer_1)" (thematic, classPixelType raised to u8 at least, with a descriptor
   table of binFunction or of direct bins from 0.0 up to the largest cluster value, at least N + 1
   of them: the signatures below take their values from its histogram; values above both N and
   65535 keep N + 1 bins). Each iteration runs the rule (ecls_Isodata_F64, data record an
   Ecls_IsodataData whose means, sums, counts and class values the caller made:
   ecls_InitSumsForIsodata, ecls_InitClassCounts) over the window through the block-apply driver,
   then replaces each mean by the average of its pixels; a cluster that got none is dropped (its
   mean freed and set null) and the others keep their values. The run ends when the convergence
   (1 - changes / pixels clustered in the first iteration) reaches the threshold, after
   max(maxIterations, 1) iterations, on a cancel ("Operation interrupted by user", code 14) or a
   driver failure (code 14). Every x-th column of every y-th row of the window (the area of
   interest's box, the given window or the whole image) is clustered: the cluster image is
   (width / xSkip) x (height / ySkip). Its statistics are computed at close.
   Unless stopped, with outputSignatureFile given, one signature per cluster value found in the
   cluster image ("Class k", commented "Created from Isodata.", grey colours; with
   fromSignatures the name, colour, value, order and probability of the source signature of the
   same value in sourceSignatureFile) is written there under "Signature_Array". Logs "Performing
   iteration: %d" and "Convergence: %6.3lf"; the meter shows "    Iteration: %d    Convergence:
   %6.3lf" at the end. A cluster file whose layer would replace one of the input layers is refused
   before anything is written (code 19), and so is a cluster value that the cluster image's pixel
   type cannot hold (code 20): each iteration reads the former clusters back from the image; with
   outputSignatureFile and no binFunction, a cluster value above both N and 65535 is refused
   there too (code 12), the default bins not holding it. */
void ecls_IsodataPointsFunctionShell(const char *inputFile, const char *outputFile,
                                     const Estr_StringList *inputLayers, int32_t fromSignatures,
                                     const char *sourceSignatureFile, const char *outputSignatureFile,
                                     Eaoi_AreaOfInterest *aoi, int32_t xSkip, int32_t ySkip,
                                     Ecls_ClassifyFunction function, Ecls_FunctionData *functionData,
                                     int32_t classPixelType, Edsc_BinFunction *binFunction,
                                     int32_t bufferPixelType, const Egda_Window *window, void *meter,
                                     Eerr_ErrorReport **err);

/* ---- Attributes of classified images ---- */

/* Gives the first layer of the file the class names "Unclassified", "Class 1" .. "Class N" and a
   grey ramp from black (class 0) to white (class N) in its red, green and blue colour tables. */
void ecls_LayerDefaultAttributes(const char *fileName, int32_t n, Eint_InitToolkitData *init,
                                 Eerr_ErrorReport **err);
/* Gives the first layer of the file the names and colours of the signatures at their class
   values (opacity 1; class 0 "Unclassified"; values no signature has stay unnamed and black, opacity
   0). With a selection holding a set bit, the layer's descriptor table also gets the selected
   statistic columns (by statistic when byStatistic is not 0, else by band). A signature of a
   negative value is skipped with a severity-1 report (code 10) naming it. */
void ecls_LayerSignatureAttributes(const char *fileName, const Esig_SignatureArray *set,
                                   const Esel_Selection *selection, int32_t byStatistic,
                                   Eint_InitToolkitData *init, Eerr_ErrorReport **err);

/* The statistic kinds of a column selection, by bit. */
#define ECLS_STAT_MINIMUM 0
#define ECLS_STAT_MAXIMUM 1
#define ECLS_STAT_MEAN 2
#define ECLS_STAT_STDDEV 3
#define ECLS_STAT_LOW_LIMIT 4
#define ECLS_STAT_HIGH_LIMIT 5

/* One f64 column per (band, selected kind), named "<kind>(<layer node>" ("Mean(Layer_1)" for the
   layer "f.img(:Layer_1)"), holding at row v the statistic of the signature of value v (kinds 0 to
   3 from its statistics, 4 and 5 from its limits); rows no signature fills hold 0. ByLayer writes
   the columns band by band, ByStat kind by kind. A signature whose value has no row in the table is
   skipped with a severity-1 report (code 6) naming it. */
void ecls_SetDescriptorsByLayer(const Esig_SignatureArray *set, Edsc_Table *table,
                                const Esel_Selection *selection, Eerr_ErrorReport **err);
void ecls_SetDescriptorsByStat(const Esig_SignatureArray *set, Edsc_Table *table,
                               const Esel_Selection *selection, Eerr_ErrorReport **err);

/* ---- Classification information ---- */

/* The decision rules a classification used. */
#define ECLS_PARAMETRIC_MINDIST 0
#define ECLS_PARAMETRIC_MAXLIKE 1
#define ECLS_PARAMETRIC_MAHALAN 2
#define ECLS_PARAMETRIC_OTHER 3
#define ECLS_PARAMETRIC_FUZZY 4
#define ECLS_NONPARAMETRIC_PARALLE 0
#define ECLS_NONPARAMETRIC_FEATURE 1
#define ECLS_NONPARAMETRIC_OTHER 2

/* The name of the stored record in a classified image. */
#define ECLS_CLASS_INFO_NODE "Classification_Info"

/* How a classified image was made. */
typedef struct {
  char *sigfilename;           /* owned */
  char *sourcefilename;        /* owned */
  int32_t bandcount;
  Estr_StringList *layernames; /* owned: at least bandcount names */
  int32_t parametricrule;      /* ECLS_PARAMETRIC_... */
  int32_t nonparametricrule;   /* ECLS_NONPARAMETRIC_... */
} Ecls_ClassInfo;

/* The stored forms: the record of the design "Ecls_ClassInfoNode" and its layer-name entries. */
typedef struct {
  Emif_String layername;
} Ecls_LayerNames;

typedef struct {
  Emif_String sigfilename;
  Emif_String sourcefilename;
  int32_t parametricrule;
  int32_t nonparametricrule;
  int32_t bandcount;
  int32_t reserved;            /* not stored */
  int32_t layernameCount;      /* entries of layernames */
  Ecls_LayerNames *layernames; /* owned */
} Ecls_ClassInfoNode;

/* A new record holding copies of the names and the list; null with a report (also when the list
   holds fewer than bandCount names). */
Ecls_ClassInfo *ecls_ClassInfoCreate(const char *sigFileName, const char *sourceFileName, int32_t bandCount,
                                     const Estr_StringList *layerNames, int32_t parametricRule,
                                     int32_t nonparametricRule, Eerr_ErrorReport **err);
/* Frees the record and what it owns; null is accepted. */
void ecls_ClassInfoDelete(Ecls_ClassInfo *info, Eerr_ErrorReport **err);
/* The stored form of the record (its first bandcount layer names); null with a report. */
Ecls_ClassInfoNode *ecls_ClassInfoNodeCreate(const Ecls_ClassInfo *info, Eerr_ErrorReport **err);
/* Frees the node and what it owns; null is accepted. */
void ecls_ClassInfoNodeDelete(Ecls_ClassInfoNode *node, Eerr_ErrorReport **err);
/* The design "Ecls_ClassInfoNode" (and "Ecls_LayerNames") in the file's dictionary; a stored
   design of that name and another layout is replaced. Null with a report. */
Emif_Design *ecls_ClassInfoNodeDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err);
/* Writes the node as the child `name` of the root, over an entry of that name when there is one,
   in one committed unit. init is not read. The caller's changes to the file not yet committed are
   committed first, so that a failed write takes none of them along. A name holding ":" (code 4)
   and an entry of that name of another design (code 5: a raster layer, say) are refused, the file
   left as it was. */
void ecls_ClassInfoNodeWrite(Ehfa_File *file, const Ecls_ClassInfoNode *node, const char *name,
                             Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* The first child of the root of the design "Ecls_ClassInfoNode" (name and init are not read);
   null with a report, also for a record whose band count its layer names do not cover or whose
   rules are out of range. */
Ecls_ClassInfoNode *ecls_ClassInfoNodeRead(Ehfa_File *file, const char *name, Eint_InitToolkitData *init,
                                           Eerr_ErrorReport **err);
/* Writes the record as "Classification_Info" into the file part of fileName (created when it does
   not exist). */
void ecls_ClassInfoWrite(const char *fileName, const Ecls_ClassInfo *info, Eint_InitToolkitData *init,
                         Eerr_ErrorReport **err);
/* The record stored in the file; null with a report. */
Ecls_ClassInfo *ecls_ClassInfoRead(const char *fileName, Eint_InitToolkitData *init, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
