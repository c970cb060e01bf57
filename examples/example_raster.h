/* What the raster examples share: a seeded generator, the bands of a square scene stored as an
   image of unsigned 8-bit layers, a class layer and its colour table read back, and the picture of
   a true-colour view beside a class map. */
#ifndef TAVIRON_EXAMPLES_EXAMPLE_RASTER_H
#define TAVIRON_EXAMPLES_EXAMPLE_RASTER_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "esta.h"
#include "estr.h"
#include "example_image.h"

/* A uniform number in (0, 1) and a standard normal one from the generator's state. */
static inline double ExampleUniform(uint64_t *state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return ((double)(*state >> 11) + 0.5) / 9007199254740992.0;
}
static inline double ExampleNormal(uint64_t *state) {
  const double radius = sqrt(-2.0 * log(ExampleUniform(state)));
  return radius * cos(6.283185307179586 * ExampleUniform(state));
}

/* Stores the count bands of size x size pixels (bands[b][y * size + x]) as an image of unsigned
   8-bit layers with statistics. 1, or 0 with a report. */
static inline int ExampleStoreBands(const char *file, double *const *bands, int count, int size,
                                    Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  Estr_StringList *names = eimg_LayerNameStackCreate(file, count, err);
  Eimg_LayerStack *stack = NULL;
  Egda_BaseDataStack *rects = NULL;
  int b, ok = 0;
  if (names)
    stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, size, size, toolkit, err,
                                  EIMG_OPTION_STATISTICS, 0);
  if (stack) rects = egda_BaseDataStackPtrCreate(count, err);
  for (b = 0; rects && b < count && !*err; ++b)
    rects->layers[b] = egda_BaseDataCreate(size, size, EGDA_TYPE_F64, EGDA_RASTER, bands[b], err);
  if (rects && !*err) ok = eimg_LayerStackWrite(stack, 0, 0, size, size, rects, err) == 0;
  for (b = 0; rects && b < count; ++b) egda_BaseDataDelete(rects->layers[b], NULL);
  egda_BaseDataStackDelete(rects, NULL);
  if (stack) eimg_LayerStackClose(stack, *err ? NULL : err);
  eimg_LayerNameStackDelete(names, NULL);
  return ok && !*err;
}

/* The first layer of a class file (size x size pixels) and the first `rows` rows of its red, green
   and blue colour tables, read back. 1, or 0 with a report. */
static inline int ExampleReadClasses(const char *file, int size, int rows, unsigned char *pixels,
                                     double table[3][256], Eint_InitToolkitData *toolkit,
                                     Eerr_ErrorReport **err) {
  char name[4096];
  Eimg_Layer *layer;
  Egda_BaseData *rect;
  int row, channel, c;
  snprintf(name, sizeof name, "%s(:Layer_1)", file);
  layer = eimg_LayerOpen(name, toolkit, err, 0);
  if (!layer) return 0;
  rect = eimg_PixelRectCreate(size, size, EGDA_TYPE_U8, err);
  if (rect && eimg_LayerRead(layer, 0, 0, size, size, rect, err) == 0)
    for (row = 0; row < size; ++row)
      memcpy(pixels + (size_t)row * (size_t)size, rect->origin + (size_t)row * (size_t)rect->pitch,
             (size_t)size);
  egda_BaseDataDelete(rect, NULL);
  for (channel = EIMG_COLOR_RED; channel <= EIMG_COLOR_BLUE && !*err; ++channel) {
    Esta_ColorTable *colors = eimg_ColorTableRead(layer, NULL, channel, 0, rows, err);
    for (c = 0; colors && c < rows; ++c) table[channel][c] = ((double *)colors->origin)[c];
    esta_ColorTableDelete(colors, NULL);
  }
  eimg_LayerClose(layer, NULL);
  return !*err;
}

/* A value stretched from low .. high to 0 .. 255. */
static inline unsigned char ExampleStretch(double value, double low, double high) {
  const double t = (value - low) / (high - low) * 255.0;
  return (unsigned char)(t < 0 ? 0 : t > 255 ? 255 : t);
}

/* How the true-colour view takes red, green and blue: from which band, stretched over which range. */
typedef struct {
  int band[3];
  double low[3];
  double high[3];
} ExampleTrueColor;

/* Writes the PNG picture of size x size pixels twice, gap apart: on the left the true-colour view
   of the bands, on the right the class map through its colour table. 1, or 0. */
static inline int ExampleClassPicture(const char *output, double *const *bands, const ExampleTrueColor *view,
                                      const unsigned char *classes, double table[3][256], int size, int gap) {
  ExampleImage image;
  int x, y, channel, ok;
  if (!ExampleImageCreate(&image, 2 * size + gap, size)) return 0;
  for (y = 0; y < size; ++y)
    for (x = 0; x < size; ++x) {
      unsigned char *left = image.rgb + 3 * ((size_t)y * (size_t)image.width + (size_t)x);
      unsigned char *right = left + 3 * (size + gap);
      for (channel = 0; channel < 3; ++channel) {
        left[channel] =
            ExampleStretch(bands[view->band[channel]][y * size + x], view->low[channel], view->high[channel]);
        right[channel] = (unsigned char)(table[channel][classes[y * size + x]] * 255.0 + 0.5);
      }
    }
  ok = ExampleWritePng(output, &image);
  ExampleImageFree(&image);
  return ok;
}

#endif
