/* Classification: a two-band image of water (dark) and field (bright) pixels, a training layer
   marking a patch of each, signatures derived from it and kept in a signature file, and the image
   classified by maximum likelihood into classes 1 and 2. */
#include <stdio.h>

#include "ecls.h"
#include "edlm.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "esig.h"

#define SIZE 32

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "classification: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* A layer of u8 values: fill(column, row, band) for each pixel. */
static void Store(Eimg_Layer *layer, int band, Eerr_ErrorReport **err) {
  Egda_BaseData *rect = eimg_PixelRectCreate(SIZE, SIZE, EGDA_TYPE_U8, err);
  int r, c;
  for (r = 0; rect && r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) {
      const int noise = (c * (7 + 4 * band) + r * (13 + 6 * band)) % 9 - 4, field = c >= SIZE / 2;
      rect->origin[r * rect->pitch + c] = (unsigned char)(band < 0   ? (r < 8 ? (c < 8 ? 1 : c >= 24 ? 2 : 0) : 0)
                                                          : field ? 150 + 30 * band + noise
                                                                  : 30 + 10 * band + noise);
    }
  if (rect) eimg_LayerWrite(layer, 0, 0, SIZE, SIZE, rect, err);
  egda_BaseDataDelete(rect, NULL);
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Estr_StringList *bands = err ? NULL : eimg_LayerNameStackCreate("scene.img", 2, &err);
  Eimg_LayerStack *image = NULL;
  Eimg_Layer *training = NULL;
  Esig_SignatureArray *set = NULL, *read = NULL;
  Egda_BaseData *table = err ? NULL : egda_BaseDataCreate(3, 1, EGDA_TYPE_S32, EGDA_TABLE, NULL, &err);
  int32_t readOnly = 0, counts[2] = {0, 0}, c;

  /* The image (two bands, with statistics) and the training layer: value 1 water, 2 field. */
  remove("scene.img");
  remove("training.img");
  if (!err) image = eimg_LayerStackCreate(bands, EIMG_ATHEMATIC, EGDA_TYPE_U8, SIZE, SIZE, toolkit, &err,
                                          EIMG_OPTION_STATISTICS, 0);
  for (c = 0; image && c < 2 && !err; ++c) Store(image->layers[c], c, &err);
  if (image) eimg_LayerStackClose(image, err ? NULL : &err);
  if (!err) training = eimg_LayerCreate("training.img(:Layer_1)", EIMG_THEMATIC, EGDA_TYPE_U8, SIZE, SIZE, toolkit,
                                        &err, 0);
  if (training) Store(training, -1, &err), eimg_LayerClose(training, err ? NULL : &err);
  if (Failed(&err, "writing the image")) return 1;

  /* Signatures: entry v of the table names the signature of training value v (-1: none). */
  ((int32_t *)table->origin)[0] = -1, ((int32_t *)table->origin)[1] = 0, ((int32_t *)table->origin)[2] = 1;
  set = esig_SignatureArrayCreate("scene.img", 2, 2, &err);
  if (set) esig_DeriveStatsFromLayer("scene.img", "training.img(:Layer_1)", set, table, 0, NULL, NULL, toolkit, &err);
  for (c = 0; !err && c < 2; ++c) {
    Esig_Signature **slot = (Esig_Signature **)edlm_GetAddr(set->signatures, c, &err);
    Esig_Signature *signature;
    if (!slot) break; /* the report is in the slot */
    signature = *slot;
    if (esig_SignatureSetName(signature, c == 0 ? "Water" : "Field") != 0) {
      fprintf(stderr, "classification: no memory for a signature's name\n");
      return 1;
    }
    signature->value = c + 1;
    signature->order = c + 1;
    signature->probability = 1.0;
  }
  remove("scene.sig");
  if (!err) esig_SignatureArrayWrite("scene.sig", "training", set, toolkit, &err);
  if (!err) read = esig_SignatureArrayRead("scene.sig", "training", &readOnly, toolkit, &err);
  if (Failed(&err, "the signatures")) return 1;
  printf("scene.sig: %d signatures\n", (int)read->sigcount);

  /* Maximum likelihood through the classification shell: the rule's data, then the run. */
  {
    Ecls_ClassCounts classCounts = {2, counts}, *countsPointer = &classCounts;
    int32_t candidates[2] = {0, 1}, overlap = ECLS_OVERLAP_FIRST, unclassified = ECLS_UNCLASSIFIED_ZERO, zeros = 1;
    double pixel[2], difference[2], **noLimits = NULL;
    Efsp_PairList *noPairs = NULL;
    Ecls_MaxLikeData data;
    Ecls_FunctionData function;
    data.counts = &countsPointer;
    data.signatures = read;
    data.pixel = pixel;
    /* Each precast clears the slot, so a report (the decomposition warns of a class whose inverse
       covariance has no factor) is looked at before the next one. */
    data.means = ecls_MeansPreCast(read, &err);
    data.factors = err ? NULL : ecls_InverseCovarianceDecompose(read, &err);
    data.difference = difference;
    data.constants = err ? NULL : ecls_CalculateClassConstants(read, 1, &err);
    data.values = err ? NULL : ecls_ValuesPreCast(read, &err);
    data.candidates = candidates;
    data.useFlags = data.lowLimits = data.highLimits = &noLimits;
    data.pairs = &noPairs;
    data.overlapRule = &overlap;
    data.unclassifiedRule = &unclassified;
    data.classifyZeros = &zeros;
    function.reserved = NULL;
    function.data = &data;
    remove("classes.img");
    if (!err && !(data.means && data.factors && data.constants && data.values))
      fprintf(stderr, "classification: no memory for the rule's data\n");
    else if (!err)
      ecls_ClassifyPointsFunctionShell("scene.img", "classes.img", bands, NULL, 1, NULL, NULL, NULL, ecls_MaxLike_F64,
                                       &function, EGDA_TYPE_U8, NULL, EGDA_TYPE_F64, NULL, NULL, &err);
    ecls_MeansDelete(data.means, 2);
    ecls_InverseCovarianceDelete(data.factors, 2);
    emsc_HeapFree(data.constants);
    ecls_ClassValuesDelete(data.values);
  }
  if (Failed(&err, "classifying")) return 1;
  printf("classes.img: %d water pixels, %d field pixels\n", (int)counts[0], (int)counts[1]);

  esig_SignatureArrayDelete(set, NULL);
  esig_SignatureArrayDelete(read, NULL);
  egda_BaseDataDelete(table, NULL);
  eimg_LayerNameStackDelete(bands, NULL);
  eint_DeInit();
  return counts[0] == SIZE * SIZE / 2 && counts[1] == SIZE * SIZE / 2 ? 0 : 1;
}
