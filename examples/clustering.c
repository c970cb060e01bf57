/* Unsupervised classification end to end: a synthetic three-band image of 384 x 384 pixels (five
   covers, water, forest, grass, field and town, each with its own band means and spread,
   separated by wavy borders, with a river across the forest and the field) drawn by a seeded
   generator and stored with statistics; starting means on the first principal axis of the
   bands; ISODATA clustering into 8 clusters (at most 20 iterations, convergence 0.95) into a
   cluster image and a signature file of the clusters; default class names for the cluster image
   and, as its colours, one distinct colour per cluster value (clusters of one cover have close
   means, so colours from the means would not tell them apart); and a picture: the true-colour view beside the cluster map drawn through its colour table.
   The program fails when a cluster mixes covers: fewer than 95 per cent of the pixels may lie in
   a cluster whose majority cover is their own.

   Usage: clustering [output.png]
   (default clustering.png; the images and the signatures are written beside it, as output.img
   (the bands), output_clusters.img and output.sig) */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ecls.h"
#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "empu.h"
#include "esig.h"
#include "esta.h"
#include "estr.h"
#include "example_raster.h"

#define SIZE 384
#define BANDS 3
#define COVERS 5
#define CLUSTERS 8
#define GAP 16

enum { WATER = 1, FOREST, GRASS, FIELD, TOWN };

/* Per cover: its name and the band means (blue, green, red) and spread. */
static const struct {
  const char *name;
  double means[BANDS];
  double deviation;
} kCovers[COVERS] = {
    {"Water", {95, 60, 30}, 3.0},   {"Forest", {35, 80, 40}, 6.0},  {"Grass", {70, 140, 80}, 6.0},
    {"Field", {90, 145, 175}, 7.0}, {"Town", {150, 150, 155}, 8.0},
};

/* The true-colour view: red, green and blue from bands 3, 2 and 1, each stretched over the
   scene's range. */
static const ExampleTrueColor kView = {{2, 1, 0}, {10, 30, 15}, {200, 180, 170}};

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("clustering", err, what); }

/* ---- the scene ---- */

static uint64_t state = 0x2545f4914f6cdd1dULL;

/* The cover the generator draws at (x, y). */
static int Truth(int x, int y) {
  const double v = x + 20.0 * sin(y / 30.0), h = y + 18.0 * sin(x / 40.0);
  if (fabs(y - (230.0 + 40.0 * sin(x / 60.0))) < 5.0 && x > 120) return WATER; /* the river */
  if (h < 130) return v < 190 ? WATER : FOREST;
  if (h < 260) return v < 120 ? GRASS : v < 260 ? FOREST : FIELD;
  return v < 190 ? FIELD : TOWN;
}

/* The bands of the scene (bands[b][y * SIZE + x]) and its truth. */
static void Draw(double *bands[BANDS], unsigned char *truth) {
  int x, y, b;
  for (y = 0; y < SIZE; ++y)
    for (x = 0; x < SIZE; ++x) {
      const int cover = Truth(x, y);
      truth[y * SIZE + x] = (unsigned char)cover;
      for (b = 0; b < BANDS; ++b) {
        const double value =
            kCovers[cover - 1].means[b] + kCovers[cover - 1].deviation * ExampleNormal(&state);
        bands[b][y * SIZE + x] = value < 1 ? 1 : value > 255 ? 255 : floor(value + 0.5);
      }
    }
}

/* ---- the clustering ---- */

/* ISODATA of the bands into the cluster image and the signature file, from starting means on the
   first principal axis. */
static int Cluster(const char *file, const Estr_StringList *layerNames, const char *clusterFile,
                   const char *sigFile, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  int32_t n = CLUSTERS, bands = BANDS, changes = 0, iteration = 0, maxIterations = 20, zeros = 0;
  double threshold = 0.95;
  char memoryName[64];
  double **means = ecls_IsodataMeansFromStats(layerNames, NULL, 1, 1, n, ECLS_ISODATA_PRINCIPAL_AXIS, 0.0,
                                              NULL, toolkit, err);
  double **sums = means ? ecls_InitSumsForIsodata(n, bands, err) : NULL;
  double *nearest = sums ? ecls_FindNearestDistances(NULL, means, n, bands, err) : NULL;
  double *counts = nearest ? ecls_InitClassCounts(n) : NULL;
  Ecls_ClassValues *values = counts ? ecls_InitValuesForIsodata(n, err) : NULL;
  Ecls_IsodataSM *worker = values ? ecls_IsodataSMCreate(n, 0, err) : NULL;
  Empu_SharedMemory *memory = NULL;
  snprintf(memoryName, sizeof memoryName, ".taviron_clustering_%ld", (long)getpid());
  if (worker)
    memory =
        empu_SharedMemoryCreate(memoryName, (int32_t)sizeof(double) * (n * (bands + 1) + bands + 1), err);
  if (memory) {
    Ecls_IsodataData data;
    Ecls_FunctionData function;
    data.classCount = &n;
    data.bandCount = &bands;
    data.changeCount = &changes;
    data.iteration = &iteration;
    data.means = means;
    data.sums = sums;
    data.nearest = nearest;
    data.classCounts = counts;
    data.values = values;
    data.workerMemory = memory;
    data.workerRecord = worker;
    data.convergenceThreshold = &threshold;
    data.maxIterations = &maxIterations;
    data.classifyZeros = &zeros;
    function.reserved = NULL;
    function.data = &data;
    ecls_IsodataPointsFunctionShell(file, clusterFile, layerNames, 0, NULL, sigFile, NULL, 1, 1,
                                    ecls_Isodata_F64, &function, EGDA_TYPE_U8, NULL, EGDA_TYPE_F64, NULL,
                                    NULL, err);
    if (!*err)
      printf("Clustered in %d iterations; %d pixels changed cluster in the last\n", (int)iteration,
             (int)changes);
  }
  empu_SharedMemoryClose(memory, NULL);
  ecls_IsodataSMDelete(worker, 0, NULL);
  ecls_ClassValuesDelete(values);
  emsc_HeapFree(counts);
  emsc_HeapFree(nearest);
  ecls_MeansForIsodataDelete(sums, n);
  ecls_MeansForIsodataDelete(means, n);
  return !*err;
}

/* The cluster colours by value (1 to 8), each far from the others: dark green, blue, red, orange,
   purple, brown, ochre and grey (with this generator's seed the forest, the water, three clusters
   of the grass, the field and the town; value 6 gets no pixel). */
static const unsigned char kClusterColours[CLUSTERS][3] = {{27, 94, 32},   {31, 119, 180}, {214, 39, 40},
                                                           {255, 127, 14}, {148, 103, 189}, {140, 86, 75},
                                                           {225, 185, 70}, {127, 127, 127}};

/* Default class names, and a distinct colour for each cluster signature's value (0 stays black). */
static int Describe(const char *clusterFile, const char *sigFile, Eint_InitToolkitData *toolkit,
                    Eerr_ErrorReport **err) {
  char name[4096];
  Eimg_Layer *layer = NULL;
  Esta_ColorTable *colors = NULL;
  Esig_SignatureArray *set;
  int32_t readOnly = 0;
  int c, channel;
  ecls_LayerDefaultAttributes(clusterFile, CLUSTERS, toolkit, err);
  if (*err) return 0;
  set = esig_SignatureArrayRead(sigFile, "Signature_Array", &readOnly, toolkit, err);
  if (!set) return 0;
  printf("Cluster signatures:\n");
  for (c = 0; c < set->sigcount; ++c) {
    const Esig_Signature *s = *(Esig_Signature **)edlm_GetAddr(set->signatures, c, NULL);
    printf("  %-10s value %d, means %6.1f %6.1f %6.1f, %ld pixels\n", s->name, (int)s->value,
           s->stats->bands[0].statistics.mean, s->stats->bands[1].statistics.mean,
           s->stats->bands[2].statistics.mean, (long)s->stats->bands[0].pixelCount);
  }
  snprintf(name, sizeof name, "%s(:Layer_1)", clusterFile);
  layer = eimg_LayerOpen(name, toolkit, err, 0);
  if (layer) colors = esta_ColorTableCreate(CLUSTERS + 1, err);
  for (channel = EIMG_COLOR_RED; colors && channel <= EIMG_COLOR_BLUE && !*err; ++channel) {
    memset(colors->origin, 0, sizeof(double) * (CLUSTERS + 1));
    for (c = 0; c < set->sigcount; ++c) {
      const Esig_Signature *s = *(Esig_Signature **)edlm_GetAddr(set->signatures, c, NULL);
      if (s->value >= 1 && s->value <= CLUSTERS)
        ((double *)colors->origin)[s->value] = kClusterColours[s->value - 1][channel - EIMG_COLOR_RED] / 255.0;
    }
    eimg_ColorTableWrite(layer, colors, channel, 0, CLUSTERS + 1, err);
  }
  esta_ColorTableDelete(colors, NULL);
  if (layer) eimg_LayerClose(layer, *err ? NULL : err);
  esig_SignatureArrayDelete(set, NULL);
  return !*err;
}

/* The share of the pixels that lie in a cluster whose majority cover is their own. */
static double Purity(const unsigned char *clusters, const unsigned char *truth) {
  long count[256][COVERS + 1] = {{0}}, pure = 0;
  int p, c, k;
  for (p = 0; p < SIZE * SIZE; ++p) ++count[clusters[p]][truth[p]];
  for (c = 1; c < 256; ++c) {
    long best = 0;
    for (k = 1; k <= COVERS; ++k)
      if (count[c][k] > best) best = count[c][k];
    pure += best;
  }
  return (double)pure / (SIZE * SIZE);
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "clustering.png";
  char *file = ExampleBeside(output, ".img"), *clusterFile = ExampleBeside(output, "_clusters.img");
  char *sigFile = ExampleBeside(output, ".sig");
  double *bands[BANDS] = {NULL};
  unsigned char *truth = malloc(SIZE * SIZE), *clusters = malloc(SIZE * SIZE);
  double table[3][256] = {{0}}, purity;
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit;
  Estr_StringList *layerNames = NULL;
  int b, status = 1;
  for (b = 0; b < BANDS; ++b) bands[b] = malloc(sizeof(double) * SIZE * SIZE);
  if (!file || !clusterFile || !sigFile || !truth || !clusters || !bands[BANDS - 1]) return 1;
  toolkit = eint_InitToolkit(&err);
  if (!Check(&err, "eint_InitToolkit")) return 1;

  Draw(bands, truth);
  if (!ExampleStoreBands(file, bands, BANDS, SIZE, toolkit, &err)) {
    Check(&err, "storing the image");
    goto done;
  }
  layerNames = eimg_LayerNameStackCreate(file, BANDS, &err);
  if (!Check(&err, "the layer names")) goto done;
  if (!Cluster(file, layerNames, clusterFile, sigFile, toolkit, &err)) {
    Check(&err, "clustering the image");
    goto done;
  }
  if (!Describe(clusterFile, sigFile, toolkit, &err) ||
      !ExampleReadClasses(clusterFile, SIZE, CLUSTERS + 1, clusters, table, toolkit, &err)) {
    Check(&err, "the cluster image");
    goto done;
  }
  purity = Purity(clusters, truth);
  printf("Pixels in a cluster of their own cover: %.2f %%\n", 100.0 * purity);
  if (purity < 0.95) {
    fprintf(stderr, "clustering: the clusters mix the covers\n");
    goto done;
  }
  if (!ExampleClassPicture(output, bands, &kView, clusters, table, SIZE, GAP)) {
    fprintf(stderr, "clustering: cannot write %s\n", output);
    goto done;
  }
  printf("Wrote %s\n", output);
  status = 0;

done:
  eimg_LayerNameStackDelete(layerNames, NULL);
  for (b = 0; b < BANDS; ++b) free(bands[b]);
  free(truth);
  free(clusters);
  free(file);
  free(clusterFile);
  free(sigFile);
  return status;
}
