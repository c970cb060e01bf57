/* Supervised classification end to end: a synthetic six-band image of 512 x 512 pixels (four land
   covers, water, forest, field and town, each with its own band means and covariances, a river
   across the forest and the town and two roads across the whole scene) drawn by a seeded
   generator and stored with statistics; four signatures made from training rectangles (a class
   layer holding the rectangles as class values 1 to 4, the statistics of every class gathered in
   one pass over the image), written to a signature file and read back; the image classified with
   the signatures read, by maximum likelihood, into
   a class image with class names and a colour table; the error matrix of the class image against
   the generator's truth; and a picture: a true-colour view of three bands beside the class map
   drawn through its colour table. The program fails when fewer than 95 per cent of the pixels
   are classified as the generator drew them.

   Then the feature space of the near infrared (across) and red (up) bands: the feature-space image
   of the pair (the two-band histogram, its counts sieved into classes with a rainbow colour
   table), with the signatures' ellipses of two standard deviations, limit rectangles, mean
   crosshairs and names written as an annotation layer and drawn with a white halo over the
   histogram shown in greys, so that the signatures' colours stand out, into feature_space.png
   in the output's folder.

   Usage: classification [output.png]
   (default classification.png; the images and the signatures are written beside it, as output.img
   (the bands), output_training.img, output.sig, output_classes.img, the feature-space image
   output_feature_space.img and its annotation layer output_feature_space.ovr) */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eant.h"
#include "ecls.h"
#include "edlm.h"
#include "eerr.h"
#include "efsp.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "esig.h"
#include "esta.h"
#include "estr.h"
#include "example_layer.h"
#include "example_raster.h"

#define SIZE 512
#define BANDS 6
#define CLASSES 4
#define GAP 16

enum { WATER = 1, FOREST, FIELD, TOWN };

/* Per cover: the band means (blue, green, red, near infrared, two short-wave infrared), the
   standard deviation of every band and the correlation the bands share. */
static const struct {
  const char *name;
  double means[BANDS];
  double deviation;
  double correlation;
  double color[3];
  int training[4]; /* x0, y0, x1, y1 */
} kCovers[CLASSES] = {
    {"Water", {60, 50, 35, 20, 10, 8}, 3.0, 0.5, {0.10, 0.30, 0.80}, {30, 30, 110, 110}},
    {"Forest", {40, 60, 35, 150, 70, 35}, 8.0, 0.7, {0.05, 0.45, 0.10}, {380, 40, 480, 140}},
    {"Field", {70, 90, 90, 120, 130, 90}, 10.0, 0.6, {0.80, 0.55, 0.00}, {40, 300, 140, 370}},
    {"Town", {110, 110, 115, 100, 120, 115}, 15.0, 0.4, {0.75, 0.20, 0.20}, {400, 300, 500, 370}},
};

/* The true-colour view: red, green and blue from bands 3, 2 and 1, each stretched over the scene's
   range of means. */
static const ExampleTrueColor kView = {{2, 1, 0}, {20, 40, 30}, {140, 130, 130}};

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("classification", err, what); }

/* ---- the scene ---- */

static uint64_t state = 0x9e3779b97f4a7c15ULL;
static double Normal(void) { return ExampleNormal(&state); }

/* The cover the generator draws at (x, y). */
static int Truth(int x, int y) {
  const double v = x + 30.0 * sin(y / 40.0), h = y + 25.0 * sin(x / 50.0);
  if (fabs(x - (300.0 + 60.0 * sin(y / 70.0))) < 6.0 && y > 60) return WATER; /* the river */
  if ((y >= 380 && y < 386) || fabs(y - (0.6 * x + 200.0)) < 3.0) return TOWN; /* the roads */
  if (h < 256) return v < 256 ? WATER : FOREST;
  return v < 256 ? FIELD : TOWN;
}

/* The six bands of the scene (bands[b][y * SIZE + x]) and its truth. */
static void Draw(double *bands[BANDS], unsigned char *truth) {
  int x, y, b;
  for (y = 0; y < SIZE; ++y)
    for (x = 0; x < SIZE; ++x) {
      const int cover = Truth(x, y);
      const double a = kCovers[cover - 1].correlation, common = Normal();
      truth[y * SIZE + x] = (unsigned char)cover;
      for (b = 0; b < BANDS; ++b) {
        const double z = a * common + sqrt(1.0 - a * a) * Normal();
        double value = kCovers[cover - 1].means[b] + kCovers[cover - 1].deviation * (1.0 + 0.2 * b) * z;
        bands[b][y * SIZE + x] = value < 0 ? 0 : value > 255 ? 255 : floor(value + 0.5);
      }
    }
}

/* ---- the signatures ---- */

/* The training class layer: the rectangle of cover c holds class value c + 1, the rest 0. */
static int StoreTraining(const char *file, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  char name[4096];
  Eimg_Layer *layer;
  Egda_BaseData *rect;
  int c, x, y;
  snprintf(name, sizeof name, "%s(:Layer_1)", file);
  layer = eimg_LayerCreate(name, EIMG_THEMATIC, EGDA_TYPE_U8, SIZE, SIZE, toolkit, err, 0);
  if (!layer) return 0;
  rect = eimg_PixelRectCreate(SIZE, SIZE, EGDA_TYPE_U8, err);
  for (c = 0; rect && c < CLASSES; ++c) {
    const int *box = kCovers[c].training;
    for (y = box[1]; y <= box[3]; ++y)
      for (x = box[0]; x <= box[2]; ++x) rect->origin[(size_t)y * (size_t)rect->pitch + (size_t)x] = (uint8_t)(c + 1);
  }
  if (rect) eimg_LayerWrite(layer, 0, 0, SIZE, SIZE, rect, err);
  egda_BaseDataDelete(rect, NULL);
  eimg_LayerClose(layer, *err ? NULL : err);
  return !*err;
}

/* The four signatures: the statistics of the image's pixels under each class value of the training
   layer, all gathered in one pass; then names, colours and class values. */
static int Train(Esig_SignatureArray *set, const char *file, const char *training, Eint_InitToolkitData *toolkit,
                 Eerr_ErrorReport **err) {
  /* Entry v names the signature of class value v (-1: none). */
  Egda_BaseData *table = egda_BaseDataCreate(CLASSES + 1, 1, EGDA_TYPE_S32, EGDA_TABLE, NULL, err);
  int c;
  if (!table) return 0;
  for (c = 0; c <= CLASSES; ++c) ((int32_t *)table->origin)[c] = c - 1;
  esig_DeriveStatsFromLayer(file, training, set, table, 0, NULL, NULL, toolkit, err);
  egda_BaseDataDelete(table, NULL);
  for (c = 0; !*err && c < CLASSES; ++c) {
    Esig_Signature **slot = (Esig_Signature **)edlm_GetAddr(set->signatures, c, err);
    Esig_Signature *signature;
    if (!slot) return 0;
    signature = *slot;
    if (esig_SignatureSetName(signature, kCovers[c].name) != 0) {
      fprintf(stderr, "classification: no memory for the name of signature %d\n", c + 1);
      return 0;
    }
    esig_SignatureSetColor(signature, kCovers[c].color[0], kCovers[c].color[1], kCovers[c].color[2]);
    signature->value = c + 1;
    signature->order = c + 1;
    signature->probability = 1.0;
    if (!signature->inverseCovariance) {
      fprintf(stderr, "classification: the %s class gave no inverse covariance\n", kCovers[c].name);
      return 0;
    }
  }
  return !*err;
}

static int Describe(const char *classes, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  char name[4096];
  Eimg_Layer *layer;
  Esta_ColorTable *colors = NULL;
  Esta_ClassNames *names = NULL;
  int c, channel;
  snprintf(name, sizeof name, "%s(:Layer_1)", classes);
  layer = eimg_LayerOpen(name, toolkit, err, 0);
  if (!layer) return 0;
  names = esta_ClassNamesCreate(CLASSES + 1, err);
  for (c = 0; names && c <= CLASSES; ++c)
    *(char **)(names->origin + (size_t)c * (size_t)names->elementSize) =
        estr_Duplicate(c == 0 ? "Unclassified" : kCovers[c - 1].name);
  if (names) eimg_ClassNamesWrite(layer, names, 0, CLASSES + 1, err);
  colors = esta_ColorTableCreate(CLASSES + 1, err);
  for (channel = EIMG_COLOR_RED; colors && channel <= EIMG_COLOR_BLUE && !*err; ++channel) {
    for (c = 0; c <= CLASSES; ++c)
      ((double *)colors->origin)[c] = c == 0 ? 0.0 : kCovers[c - 1].color[channel];
    eimg_ColorTableWrite(layer, colors, channel, 0, CLASSES + 1, err);
  }
  esta_ColorTableDelete(colors, NULL);
  esta_ClassNamesDelete(names, NULL);
  eimg_LayerClose(layer, *err ? NULL : err);
  return !*err;
}

/* ---- the feature space ---- */

#define CELLS 256 /* one cell per unit of value */
#define ZOOM 2    /* picture pixels per cell */
enum { FS_X = 3, FS_Y = 2 }; /* near infrared across, red up */

/* The pair of bands FS_X and FS_Y of the image file: CELLS x CELLS cells, one per unit of value,
   with map information that makes the band values the map coordinates (so the annotation needs no
   y negation); its feature-space image is the file fsImage. */
static Efsp_Pair *MakePair(const char *file, const char *fsImage, Eerr_ErrorReport **err) {
  Efsp_Pair *pair = efsp_PairCreate(err);
  if (!pair) return NULL;
  pair->xband = FS_X;
  pair->yband = FS_Y;
  pair->width = pair->height = CELLS;
  if (emif_EmifStringFromString(&pair->infilename, file) && emif_EmifStringFromString(&pair->xlayer, "(:Layer_4)") &&
      emif_EmifStringFromString(&pair->ylayer, "(:Layer_3)") && emif_EmifStringFromString(&pair->outdirname, "") &&
      emif_EmifStringFromString(&pair->outfilename, fsImage))
    pair->mapinfo = eprj_MapInfoCreate(err);
  if (pair->mapinfo && eprj_MapInfoProjectionNameSet(pair->mapinfo, "Unknown", err) == 0 &&
      eprj_MapInfoUnitsSet(pair->mapinfo, "other", err) == 0 &&
      eprj_MapInfoUpperLeftCenterSet(pair->mapinfo, 0, CELLS - 1, err) == 0 &&
      eprj_MapInfoLowerRightCenterSet(pair->mapinfo, CELLS - 1, 0, err) == 0)
    eprj_MapInfoPixelSizeSet(pair->mapinfo, 1, 1, err);
  if (!pair->mapinfo || *err) {
    efsp_PairDelete(pair, NULL);
    return NULL;
  }
  return pair;
}

/* The feature-space image of the pair (its cells' counts sieved into classes, with a rainbow colour
   table: red the fewest pixels, violet the most, empty cells black), drawn into the picture ZOOM
   pixels a cell as a background for the signatures, in greys by class instead of its colour
   table: empty cells white, the fewest pixels light grey, the most dark grey, so that the
   signatures' colours stand out. */
static int HistogramPicture(ExampleImage *image, const Efsp_Pair *pair, Eint_InitToolkitData *toolkit,
                            Eerr_ErrorReport **err) {
  char name[4096];
  Emet_MeterInfo meter;
  Eimg_Layer *layer;
  Egda_BaseData *rect = NULL;
  Esta_ColorTable *tables[3] = {NULL, NULL, NULL};
  int x, y, channel;
  memset(&meter, 0, sizeof meter);
  if (efsp_PairConvert(pair, EFSP_COLOR_RAINBOW, NULL, NULL, 1, 0, &meter, toolkit, err) != 0) return 0;
  snprintf(name, sizeof name, "%s(:Layer_1)", pair->outfilename.string);
  layer = eimg_LayerOpen(name, toolkit, err, 0);
  if (!layer) return 0;
  rect = eimg_PixelRectCreate(CELLS, CELLS, EGDA_TYPE_S32, err);
  if (rect) eimg_LayerRead(layer, 0, 0, CELLS, CELLS, rect, err);
  for (channel = EIMG_COLOR_RED; channel <= EIMG_COLOR_BLUE && !*err; ++channel)
    tables[channel] = eimg_ColorTableRead(layer, NULL, channel, 0, -1, err);
  if (!*err && ExampleImageCreate(image, CELLS * ZOOM, CELLS * ZOOM))
    for (y = 0; y < image->height; ++y)
      for (x = 0; x < image->width; ++x) {
        const int32_t k = ((const int32_t *)(rect->origin + (size_t)(y / ZOOM) * (size_t)rect->pitch))[x / ZOOM];
        const int32_t classes = tables[0]->count - 1; /* class 0: the empty cells */
        unsigned char *pixel = image->rgb + 3 * ((size_t)y * (size_t)image->width + (size_t)x);
        const int grey = k <= 0 || classes < 1 ? 255 : 200 - (int)(150.0 * (k - 1) / (classes > 1 ? classes - 1 : 1));
        for (channel = 0; channel < 3; ++channel) pixel[channel] = (unsigned char)(grey < 50 ? 50 : grey);
      }
  for (channel = 0; channel < 3; ++channel) esta_ColorTableDelete(tables[channel], NULL);
  egda_BaseDataDelete(rect, NULL);
  eimg_LayerClose(layer, NULL);
  return image->rgb != NULL && !*err;
}

/* The signatures' layer drawn in one colour (a pass of the halo). */
typedef struct {
  ExampleLayerView view;
  Eevg_Color colour;
} HaloPass;

static void PaintInColour(Eevg_Drawing *drawing, void *data, Eerr_ErrorReport **err) {
  HaloPass *pass = (HaloPass *)data;
  eevg_ColorOverride(drawing, &pass->colour, err);
  if (!*err) ExamplePaintLayer(drawing, &pass->view, err);
  if (!*err) eevg_ColorOverride(drawing, NULL, err);
}

/* Draws the signatures' layer over the feature space so that each name and outline stands out from
   the greys and from the other signatures' lines under it: the layer is drawn in its own colours
   two pixels wide and high (at the four offsets of a 2 x 2 block, so a thin line keeps its full
   colour), over a white halo one pixel round that block. Offsets are in picture pixels. */
static int DrawWithHalo(Eevg_Control *control, ExampleImage *image, ExampleLayerView *view, Eerr_ErrorReport **err) {
  const double cell = 1.0 / ZOOM; /* a picture pixel in cells */
  HaloPass pass;
  int dx, dy, ok = 1;
  pass.view = *view;
  pass.colour.index = 0;
  pass.colour.red = pass.colour.green = pass.colour.blue = 255;
  pass.colour.opacity = 255;
  /* The cell centres are the band values; the picture's pixel centres lie a quarter cell inside. */
  for (dy = -1; dy <= 2 && ok; ++dy)
    for (dx = -1; dx <= 2 && ok; ++dx) {
      const int inside = dx >= 0 && dx <= 1 && dy >= 0 && dy <= 1;
      if (!inside)
        ok = ExampleDrawOver(control, image, -0.25 + dx * cell, -0.25 + dy * cell, CELLS - 0.75 + dx * cell,
                             CELLS - 0.75 + dy * cell, ZOOM, PaintInColour, &pass, err);
    }
  for (dy = 0; dy <= 1 && ok; ++dy)
    for (dx = 0; dx <= 1 && ok; ++dx)
      ok = ExampleDrawOver(control, image, -0.25 + dx * cell, -0.25 + dy * cell, CELLS - 0.75 + dx * cell,
                           CELLS - 0.75 + dy * cell, ZOOM, ExamplePaintLayer, view, err);
  return ok;
}

/* The library writes each signature's name with its lower left corner on the mean, over the mean's
   crosshair; in the picture each name stands beside its crosshair and clear of the limit
   rectangles: right of the crosshair, the water's under its own rectangle, the forest's under the
   lower edges of the town's and the field's rectangles. Offsets from the mean in cells. */
static const struct {
  const char *name;
  double dx, dy;
} kNamePlaces[] = {{"Water", -15, -27}, {"Forest", 7, -11}, {"Field", 7, -3}, {"Town", 7, -3}};

/* Moves the names of the layer read back to their places in the picture (the layer file keeps
   the library's). */
static int PlaceNames(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  Eant_Element *element;
  size_t i;
  for (element = info->elements; element && !*err; element = element->next) {
    const Eant_Text *text = (const Eant_Text *)element->info;
    if (element->elmType != EANT_TEXT || !text || !text->origin || !element->description.data) continue;
    for (i = 0; i < sizeof kNamePlaces / sizeof kNamePlaces[0]; ++i)
      if (strcmp(element->description.data, kNamePlaces[i].name) == 0)
        eant_TextElementSetValues(info, element, conversion, err, EANT_ELEMKEY_TEXTORIGIN,
                                  text->origin->x + kNamePlaces[i].dx, text->origin->y + kNamePlaces[i].dy,
                                  EANT_ELEMKEY_END);
  }
  return !*err;
}

/* The feature space of the image with the signatures drawn over it: the signatures' annotation
   layer written (afresh) to layerName, read back and drawn over the histogram into the picture
   `name`. It fails unless every signature has its ellipse, rectangle, crosshair and name. */
static int FeatureSpace(const char *name, const char *file, const char *fsImage, const char *layerName,
                        const Esig_SignatureArray *set, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  Efsp_Pair *pair = MakePair(file, fsImage, err);
  ExampleImage image = {0, 0, NULL};
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  Eant_Layer *layer = NULL;
  int ok = 0;
  if (pair && HistogramPicture(&image, pair, toolkit, err)) {
    remove(layerName);
    esig_SignatureEllipseGenerateFile(layerName, pair, set, NULL, 1, 2.0, 1, 1, 1, toolkit, err);
  }
  if (image.rgb && !*err) control = eevg_Init(err);
  if (control) conversion = eant_CoordSysConversionSetValues(NULL, 0, 0, 1, 1, 0, 0, "points", "other", err);
  if (conversion) layer = eant_LayerOpen(toolkit, control, layerName, "r", err);
  if (layer) {
    ExampleLayerView view;
    const int32_t elements = eant_ElementListCount(layer->antInfo->elements, err);
    printf("Feature space: %d annotation elements for %d signatures in %s\n", (int)elements, (int)set->sigcount,
           layerName);
    view.info = layer->antInfo;
    view.conversion = conversion;
    ok = elements == 4 * set->sigcount && PlaceNames(layer->antInfo, conversion, err) &&
         DrawWithHalo(control, &image, &view, err) && ExampleWritePng(name, &image);
    eant_LayerClose(layer, NULL);
  }
  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  ExampleImageFree(&image);
  efsp_PairDelete(pair, NULL);
  return ok;
}

/* "feature_space.png" in the folder of the output. */
static char *FeatureSpaceName(const char *output) {
  const char *slash = strrchr(output, '/');
  const size_t folder = slash ? (size_t)(slash - output) + 1 : 0;
  char *name = malloc(folder + sizeof "feature_space.png");
  if (!name) return NULL;
  memcpy(name, output, folder);
  strcpy(name + folder, "feature_space.png");
  return name;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "classification.png";
  char *file = ExampleBeside(output, ".img"), *classFile = ExampleBeside(output, "_classes.img");
  char *training = ExampleBeside(output, "_training.img"), *sigFile = ExampleBeside(output, ".sig");
  char *annotation = ExampleBeside(output, "_feature_space.ovr"), *featureSpace = FeatureSpaceName(output);
  char *fsImage = ExampleBeside(output, "_feature_space.img");
  double *bands[BANDS] = {NULL};
  unsigned char *truth = malloc(SIZE * SIZE), *classes = malloc(SIZE * SIZE);
  double table[3][256] = {{0}};
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit;
  Esig_SignatureArray *set = NULL, *trained = NULL;
  Estr_StringList *layerNames = NULL;
  int32_t readOnly = 0;
  int b, c, status = 1, trainedWell;
  for (b = 0; b < BANDS; ++b) bands[b] = malloc(sizeof(double) * SIZE * SIZE);
  if (!file || !classFile || !training || !sigFile || !annotation || !featureSpace || !fsImage || !truth || !classes ||
      !bands[BANDS - 1])
    return 1;
  toolkit = eint_InitToolkit(&err);
  if (!Check(&err, "eint_InitToolkit")) return 1;

  Draw(bands, truth);
  if (!ExampleStoreBands(file, bands, BANDS, SIZE, toolkit, &err)) {
    Check(&err, "storing the image");
    goto done;
  }

  /* Four signatures from the training rectangles, kept in a signature file and read back. */
  trained = esig_SignatureArrayCreate(file, CLASSES, BANDS, &err);
  trainedWell = trained && StoreTraining(training, toolkit, &err) && Train(trained, file, training, toolkit, &err);
  if (trainedWell) esig_SignatureArrayWrite(sigFile, "training", trained, toolkit, &err);
  if (!Check(&err, "training the signatures") || !trainedWell) goto done;
  set = esig_SignatureArrayRead(sigFile, "training", &readOnly, toolkit, &err);
  if (!Check(&err, "reading the signatures")) goto done;
  printf("Signatures written to %s and read back: %d\n", sigFile, (int)set->sigcount);
  layerNames = eimg_LayerNameStackCreate(file, BANDS, &err);
  if (!Check(&err, "the layer names")) goto done;

  /* Maximum likelihood over all four classes, equal priors. */
  {
    Ecls_ClassCounts counts = {CLASSES, NULL};
    Ecls_ClassCounts *countsVariable = &counts;
    int32_t countArray[CLASSES] = {0}, candidates[CLASSES];
    double pixel[BANDS], difference[BANDS];
    double **noLimits = NULL;
    Efsp_PairList *noPairs = NULL;
    int32_t overlap = ECLS_OVERLAP_FIRST, unclassified = ECLS_UNCLASSIFIED_ZERO, zeros = 1;
    /* Each precast clears the slot, so a report (the decomposition warns of a class whose inverse
       covariance has no factor) is looked at before the next one. */
    double **means = ecls_MeansPreCast(set, &err);
    double **factors = err ? NULL : ecls_InverseCovarianceDecompose(set, &err);
    double *constants = err ? NULL : ecls_CalculateClassConstants(set, 1, &err);
    Ecls_ClassValues *values = err ? NULL : ecls_ValuesPreCast(set, &err);
    const int ready = means && factors && constants && values;
    Ecls_MaxLikeData data;
    Ecls_FunctionData function;
    counts.counts = countArray;
    for (c = 0; c < CLASSES; ++c) candidates[c] = c;
    data.counts = &countsVariable;
    data.signatures = set;
    data.pixel = pixel;
    data.means = means;
    data.factors = factors;
    data.difference = difference;
    data.constants = constants;
    data.values = values;
    data.candidates = candidates;
    data.useFlags = data.lowLimits = data.highLimits = &noLimits;
    data.pairs = &noPairs;
    data.overlapRule = &overlap;
    data.unclassifiedRule = &unclassified;
    data.classifyZeros = &zeros;
    function.reserved = NULL;
    function.data = &data;
    if (!err && !ready)
      fprintf(stderr, "classification: no memory for the rule's data\n");
    else if (!err)
      ecls_ClassifyPointsFunctionShell(file, classFile, layerNames, NULL, 1, NULL, NULL, NULL, ecls_MaxLike_F64,
                                       &function, EGDA_TYPE_U8, NULL, EGDA_TYPE_F64, NULL, NULL, &err);
    ecls_MeansDelete(means, CLASSES);
    ecls_InverseCovarianceDelete(factors, CLASSES);
    emsc_HeapFree(constants);
    ecls_ClassValuesDelete(values);
    if (!Check(&err, "classifying the image") || !ready) goto done;
    printf("Pixels per class:");
    for (c = 0; c < CLASSES; ++c) printf(" %s %d", kCovers[c].name, (int)countArray[c]);
    printf("\n");
  }
  if (!Describe(classFile, toolkit, &err) ||
      !ExampleReadClasses(classFile, SIZE, CLASSES + 1, classes, table, toolkit, &err)) {
    Check(&err, "the class image");
    goto done;
  }

  /* The error matrix: classified classes down, the generator's covers across. */
  {
    double matrix[CLASSES + 1][CLASSES + 1] = {{0}};
    double *rows[CLASSES + 1];
    Estr_StringList *names = estr_StringListCreate(CLASSES + 1, &err);
    long agree = 0;
    int p;
    for (p = 0; p < SIZE * SIZE; ++p) {
      matrix[classes[p] <= CLASSES ? classes[p] : 0][truth[p]] += 1;
      agree += classes[p] == truth[p];
    }
    for (c = 0; c <= CLASSES; ++c) {
      rows[c] = matrix[c];
      if (names) names->strings[c] = estr_Duplicate(c == 0 ? "Unclassified" : kCovers[c - 1].name);
    }
    ecls_PrintErrorMatrix(stdout, rows, CLASSES + 1, names, NULL, &err);
    estr_StringListDelete(names, NULL);
    if (!Check(&err, "the error matrix")) goto done;
    printf("Overall accuracy: %.2f %%\n", 100.0 * (double)agree / (SIZE * SIZE));
    if (agree < 0.95 * SIZE * SIZE) {
      fprintf(stderr, "classification: the class image agrees with the truth on too few pixels\n");
      goto done;
    }
  }
  if (!ExampleClassPicture(output, bands, &kView, classes, table, SIZE, GAP)) {
    fprintf(stderr, "classification: cannot write %s\n", output);
    goto done;
  }
  printf("Wrote %s\n", output);
  if (!FeatureSpace(featureSpace, file, fsImage, annotation, set, toolkit, &err)) {
    if (Check(&err, "the feature space")) fprintf(stderr, "classification: the feature space picture failed\n");
    goto done;
  }
  printf("Wrote %s\n", featureSpace);
  status = 0;

done:
  eimg_LayerNameStackDelete(layerNames, NULL);
  esig_SignatureArrayDelete(set, NULL);
  esig_SignatureArrayDelete(trained, NULL);
  for (b = 0; b < BANDS; ++b) free(bands[b]);
  free(truth);
  free(classes);
  free(file);
  free(classFile);
  free(training);
  free(sigFile);
  free(annotation);
  free(featureSpace);
  free(fsImage);
  ExampleToolkitEnd(toolkit);
  return status;
}
