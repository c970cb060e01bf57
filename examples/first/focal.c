/* Neighbourhood filters: the majority of each 3 x 3 window cleans a speckled class map, and the
   slope of a small elevation model is computed in degrees. */
#include <stdio.h>

#include "egda.h"
#include "egda_nf.h"

#define SIZE 8

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "focal: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* A row of a layer's values (the pitch is in bytes). */
static void *Row(Egda_BaseDataStack *stack, int row) {
  return stack->layers[0]->origin + (size_t)row * stack->layers[0]->pitch;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  const Egda_Window window = {3, 3, -1, -1}; /* width, height, first column and row from the centre */
  Egda_BaseDataStack *classes = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_S32, EGDA_RASTER, &err);
  Egda_BaseDataStack *cleaned =
      err ? NULL : egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_S32, EGDA_RASTER, &err);
  /* The majority's options, in order: the window's matrix (non-zero cells take part), its cell
     count, two scratch tables of 1000 entries, and the fraction of the cells the most frequent
     class must reach to replace the centre (0: it always does). */
  Egda_BaseDataStack *matrix = err ? NULL : egda_BaseDataStackCreate(1, 3, 3, EGDA_TYPE_U8, EGDA_MATRIX, &err);
  Egda_BaseDataStack *cells = err ? NULL : egda_BaseDataStackCreate(1, 1, 1, EGDA_TYPE_S32, EGDA_TABLE, &err);
  Egda_BaseDataStack *scratch1 = err ? NULL : egda_BaseDataStackCreate(1, 1000, 1, EGDA_TYPE_S32, EGDA_TABLE, &err);
  Egda_BaseDataStack *scratch2 = err ? NULL : egda_BaseDataStackCreate(1, 1000, 1, EGDA_TYPE_S32, EGDA_TABLE, &err);
  Egda_BaseDataStack *fraction = err ? NULL : egda_BaseDataStackCreate(1, 1, 1, EGDA_TYPE_F64, EGDA_TABLE, &err);
  Egda_ArgumentList *arguments = NULL, *options = NULL;
  int r, c, wrong = 0;
  if (Failed(&err, "making the layers")) return 1;
  for (r = 0; r < 9; ++r) matrix->layers[0]->data[r] = 1;
  *(int32_t *)cells->layers[0]->data = 9;
  *(double *)fraction->layers[0]->data = 0.0;
  /* Class 1 on the left, 2 on the right, with two stray pixels. */
  for (r = 0; r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) ((int32_t *)Row(classes, r))[c] = c < SIZE / 2 ? 1 : 2;
  ((int32_t *)Row(classes, 2))[1] = 2;
  ((int32_t *)Row(classes, 5))[6] = 1;

  arguments = egda_ArgumentListCreate(&err, classes, NULL);
  if (!err) options = egda_ArgumentListCreate(&err, matrix, cells, scratch1, scratch2, fraction, NULL);
  if (!Failed(&err, "making the argument lists"))
    egda_BaseDataStackNeighbourhoodFunction(emsc_AddressOf_egda_NfMajority(), cleaned, arguments, &window, options,
                                            &err);
  if (Failed(&err, "the majority")) return 1;
  for (r = 0; r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) wrong += ((int32_t *)Row(cleaned, r))[c] != (c < SIZE / 2 ? 1 : 2);
  printf("majority: %d pixels out of their class after the filter\n", wrong);

  /* Terrain: the slope in degrees of a plane rising 10 m a 10 m cell eastward. Its options are the
     cell's width and height (the relief's: the light's direction, the scales, ambient light and
     brightness); the window is 3 x 3. */
  {
    Egda_BaseDataStack *model = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_F64, EGDA_RASTER, &err);
    Egda_BaseDataStack *slope =
        err ? NULL : egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_F64, EGDA_RASTER, &err);
    Egda_BaseDataStack *width = err ? NULL : egda_BaseDataStackCreate(1, 1, 1, EGDA_TYPE_F64, EGDA_TABLE, &err);
    Egda_BaseDataStack *height = err ? NULL : egda_BaseDataStackCreate(1, 1, 1, EGDA_TYPE_F64, EGDA_TABLE, &err);
    Egda_ArgumentList *terrain = NULL, *cell = NULL;
    double middle = 0;
    if (Failed(&err, "making the model")) return 1;
    *(double *)width->layers[0]->data = *(double *)height->layers[0]->data = 10.0;
    for (r = 0; r < SIZE; ++r)
      for (c = 0; c < SIZE; ++c) ((double *)Row(model, r))[c] = 10.0 * c;
    terrain = egda_ArgumentListCreate(&err, model, NULL);
    if (!err) cell = egda_ArgumentListCreate(&err, width, height, NULL);
    if (!err)
      egda_BaseDataStackNeighbourhoodFunction(emsc_AddressOf_egda_NfDegreeSlope(), slope, terrain, &window, cell, &err);
    if (Failed(&err, "the slope")) return 1;
    middle = ((double *)Row(slope, SIZE / 2))[SIZE / 2];
    printf("slope: %.1f degrees\n", middle);
    if (middle < 44.9 || middle > 45.1) wrong = 1;
    egda_ArgumentListDelete(terrain, NULL);
    egda_ArgumentListDelete(cell, NULL);
    egda_BaseDataStackDelete(model, NULL);
    egda_BaseDataStackDelete(slope, NULL);
    egda_BaseDataStackDelete(width, NULL);
    egda_BaseDataStackDelete(height, NULL);
  }

  egda_ArgumentListDelete(arguments, NULL);
  egda_ArgumentListDelete(options, NULL);
  egda_BaseDataStackDelete(classes, NULL);
  egda_BaseDataStackDelete(cleaned, NULL);
  egda_BaseDataStackDelete(matrix, NULL);
  egda_BaseDataStackDelete(cells, NULL);
  egda_BaseDataStackDelete(scratch1, NULL);
  egda_BaseDataStackDelete(scratch2, NULL);
  egda_BaseDataStackDelete(fraction, NULL);
  return wrong == 0 ? 0 : 1;
}
