/* Mosaicking: four overlapping three-band images of one synthetic landscape (fields, a river and
   roads, 300 x 300 pixels each, overlapping their neighbours by 60 pixels), each with its own gain
   and offset as if taken under other light, georeferenced side by side in a 2 x 2 arrangement.
   They are mosaicked twice: by overlay without contrast matching, where the seams show, and by
   feathering after whole-area contrast matching to the first image, where they do not. The
   picture holds the two mosaics (540 x 540 pixels each), the overlay one above the other. The
   program fails when the feathered mosaic's seams are not smaller than the overlay mosaic's.

   Usage: mosaic [output.png]
   (default mosaic.png; the images and the two mosaics are written beside the output, as
   output_tile<n>.img, output_overlay.img and output_feathered.img) */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eant.h"
#include "eaoi.h"
#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "emos.h"
#include "eprj.h"
#include "estr.h"
#include "example_image.h"

#define TILE 300
#define OVERLAP 60
#define SIZE (2 * TILE - OVERLAP) /* the mosaic: 540 x 540 */
#define BANDS 3
#define GAP 10

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("mosaic", err, what); }

/* A seeded hash of a field's grid cell. */
static unsigned Hash(unsigned x, unsigned y) {
  unsigned h = x * 374761393u + y * 668265263u + 20240601u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

/* The landscape at map (x, y), y upward, band 0 to 2: fields of varied crops on a grid of 45
   meters, a river winding from west to east, and two roads. */
static double Landscape(int band, double x, double y) {
  static const unsigned char crops[5][3] = {
      {112, 150, 62}, {178, 168, 92}, {86, 122, 48}, {150, 120, 80}, {196, 190, 120}};
  const unsigned h = Hash((unsigned)(x / 45), (unsigned)(y / 45));
  const unsigned char *crop = crops[h % 5];
  const double river = 270 + 60 * sin(x / 70.0) + 20 * sin(x / 23.0);
  const double roadA = x * 0.55 + 40, roadB = 420 - x * 0.2;
  double v = crop[band] + (int)((h >> 8) % 16) - 8 + (int)(Hash((unsigned)x, (unsigned)y) % 7) - 3;
  if (fabs(y - river) < 9) {
    static const unsigned char water[3] = {52, 92, 150};
    v = water[band] + 4 * sin((x + y) / 5.0);
  } else if (fabs(y - roadA) < 3 || fabs(y - roadB) < 3 || fabs(x - 300) < 3) {
    v = 128 + band * 4;
  }
  return v;
}

/* The grid of a 300 x 300 tile whose upper-left pixel centre is (x, y). */
static Eprj_MapInfo *Grid(double x, double y, Eerr_ErrorReport **err) {
  Eprj_MapInfo *map = eprj_MapInfoCreate(err);
  if (!map) return NULL;
  eprj_MapInfoUpperLeftCenterSet(map, x, y, err);
  if (!*err) eprj_MapInfoLowerRightCenterSet(map, x + TILE - 1, y - TILE + 1, err);
  if (!*err) eprj_MapInfoPixelSizeSet(map, 1, 1, err);
  if (!*err) eprj_MapInfoProjectionNameSet(map, "UTM", err);
  if (!*err) eprj_MapInfoUnitsSet(map, "meters", err);
  if (*err) eprj_MapInfoFree(&map);
  return map;
}

/* Writes tile n (its gain and offset applied) with its statistics, and opens it again. */
static Eimg_LayerStack *Tile(const char *file, int n, Eerr_ErrorReport **err) {
  static const double gain[4] = {1.0, 0.6, 1.3, 0.8}, offset[4] = {0, 20, 10, 60};
  const double ulx = (n % 2) * (TILE - OVERLAP), uly = SIZE - 1 - (n / 2) * (TILE - OVERLAP);
  Estr_StringList *names = eimg_LayerNameStackCreate(file, BANDS, err);
  Eimg_LayerStack *stack = NULL;
  Egda_BaseData *rect = eimg_PixelRectCreate(TILE, TILE, EGDA_TYPE_U8, err);
  Eprj_MapInfo *map = *err ? NULL : Grid(ulx, uly, err);
  int band, r, c;
  remove(file);
  if (map) stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, TILE, TILE, NULL, err, 0);
  for (band = 0; stack && !*err && band < BANDS; ++band) {
    for (r = 0; r < TILE; ++r)
      for (c = 0; c < TILE; ++c) {
        double v = gain[n] * Landscape(band, ulx + c, uly - r) + offset[n];
        rect->origin[r * rect->pitch + c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
      }
    eimg_LayerWrite(stack->layers[band], 0, 0, TILE, TILE, rect, err);
    if (!*err) eimg_MapInfoWrite(stack->layers[band], map, err);
  }
  if (stack && !*err) eimg_LayerStackChangeOptions(stack, err, EIMG_OPTION_STATISTICS, 0);
  if (stack) eimg_LayerStackClose(stack, *err ? NULL : err);
  stack = *err ? NULL : eimg_LayerStackOpen(names, NULL, err, 0);
  eimg_PixelRectDelete(rect, NULL);
  eprj_MapInfoFree(&map);
  eimg_LayerNameStackDelete(names, NULL);
  return stack;
}

/* Copies the mosaic file into the picture at row `top`; the mean jump across its vertical seam
   (between columns 239 and 240, where the second column of images starts) less the mean jump
   between two columns of the same image, in band 0. */
static double Draw(const char *file, ExampleImage *image, int top, Eerr_ErrorReport **err) {
  Estr_StringList *names = eimg_LayerNameStackCreate(file, BANDS, err);
  Eimg_LayerStack *stack = *err ? NULL : eimg_LayerStackOpen(names, NULL, err, 0);
  Egda_BaseData *rect = *err ? NULL : eimg_PixelRectCreate(SIZE, SIZE, EGDA_TYPE_U8, err);
  double seam = 0, inside = 0;
  int band, r, c;
  for (band = 0; stack && !*err && band < BANDS; ++band) {
    if (eimg_LayerRead(stack->layers[band], 0, 0, SIZE, SIZE, rect, err) != 0) break;
    for (r = 0; r < SIZE; ++r) {
      const unsigned char *row = rect->origin + r * rect->pitch;
      for (c = 0; c < SIZE; ++c) image->rgb[((size_t)(top + r) * image->width + c) * 3 + band] = row[c];
      if (band == 0) {
        seam += fabs((double)row[TILE - OVERLAP] - row[TILE - OVERLAP - 1]);
        inside += fabs((double)row[TILE / 2] - row[TILE / 2 - 1]);
      }
    }
  }
  eimg_PixelRectDelete(rect, NULL);
  if (stack) eimg_LayerStackClose(stack, NULL);
  eimg_LayerNameStackDelete(names, NULL);
  return (seam - inside) / SIZE;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "mosaic.png";
  char *overlayName = ExampleBeside(output, "_overlay.img");
  char *featheredName = ExampleBeside(output, "_feathered.img");
  char *folder = strdup(output), *slash, *tiles[4] = {NULL, NULL, NULL, NULL};
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eimg_LayerStackArrayStructure *images = NULL;
  Emos_BboxStackStruc *boxes = NULL;
  Egda_BaseData *pairs = NULL;
  ExampleImage image;
  double overlaySeam = 0, featheredSeam = 0;
  int ok = 1, n, band;

  if (!overlayName || !featheredName || !folder || !ExampleImageCreate(&image, SIZE, 2 * SIZE + GAP))
    return 1;
  /* The areas of interest are annotation: their default styles are found beside the output. */
  if ((slash = strrchr(folder, '/')) != NULL) *slash = '\0';
  if (!getenv("NORIX_PREFERENCES_PATH")) setenv("NORIX_PREFERENCES_PATH", slash ? folder : ".", 1);
  toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err) images = eimg_LayerStackArrayStructureCreate(4, &err);
  for (n = 0; n < 4 && !err; ++n) {
    char suffix[32];
    sprintf(suffix, "_tile%d.img", n + 1);
    if ((tiles[n] = ExampleBeside(output, suffix)) == NULL) return 1;
    images->stacks[n] = Tile(tiles[n], n, &err);
  }
  ok = Check(&err, "writing the images");

  /* The boxes of the images, then the overlay mosaic without contrast matching. */
  if (ok) boxes = emos_BboxStackCreate(4, 1, &err);
  if (ok && boxes) pairs = emos_SetUp(images, 0, boxes, NULL, &err);
  if (ok && !err) {
    remove(overlayName);
    emos_Mosaicking(images, 0, overlayName, EGDA_TYPE_U8, boxes, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, toolkit,
                    NULL, 0, NULL, 0, &err);
  }
  ok = ok && Check(&err, "the overlay mosaic");

  /* Whole-area contrast matching band by band to image 1, then the feathered mosaic read through
     the contrast tables (image 1 has none and is read as it is). */
  for (band = 0; ok && band < BANDS && !err; ++band) {
    Eimg_Layer *layers[4];
    Eimg_LayerStack stack = {4, layers};
    for (n = 0; n < 4; ++n) layers[n] = images->stacks[n]->layers[band];
    emos_WholeAreaContrastMatching(&stack, 0, 1, NULL, NULL, &err);
  }
  ok = ok && Check(&err, "contrast matching");
  if (ok) {
    remove(featheredName);
    emos_Mosaicking(images, 0, featheredName, EGDA_TYPE_U8, boxes, EMOS_FEATHERING, 0, EMOS_TRIM_ALL, toolkit,
                    NULL, 0, NULL, 1, &err);
    ok = Check(&err, "the feathered mosaic");
  }

  if (ok) {
    overlaySeam = Draw(overlayName, &image, 0, &err);
    if (!err) featheredSeam = Draw(featheredName, &image, SIZE + GAP, &err);
    ok = Check(&err, "reading the mosaics");
  }
  if (ok && !(fabs(featheredSeam) < fabs(overlaySeam))) {
    fprintf(stderr, "mosaic: the feathered seam (%.2f) is not smaller than the overlay seam (%.2f)\n",
            featheredSeam, overlaySeam);
    ok = 0;
  }
  if (ok && !ExampleWritePng(output, &image)) {
    fprintf(stderr, "mosaic: cannot write %s\n", output);
    ok = 0;
  }
  if (ok)
    printf("mosaic: wrote %s (jump across the seam beyond the image's own: overlay %.2f, feathered %.2f)\n",
           output, overlaySeam, featheredSeam);

  egda_BaseDataDelete(pairs, NULL);
  emos_BboxStackDelete(boxes, NULL);
  for (n = 0; n < 4; ++n) {
    if (images && images->stacks[n]) eimg_LayerStackClose(images->stacks[n], NULL);
    free(tiles[n]);
  }
  eimg_LayerStackArrayStructureDelete(images, NULL);
  ExampleToolkitEnd(toolkit);
  ExampleImageFree(&image);
  free(overlayName);
  free(featheredName);
  free(folder);
  return ok ? 0 : 1;
}
