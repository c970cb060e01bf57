/* What the drawing examples share, installed with the headers for programs of their own: an RGB
   image in memory that a callback device of the renderer draws into (row 0 at the top, three
   bytes a pixel), a drawing over it, a PNG writer (libpng's; the program links libpng, which the
   pkg-config file and the CMake package's target bring), and the names of files written beside
   the output, the printing of a failed step's report and the end of the toolkit record.
   Everything is static inline, so any number of sources may include it (C or C++). */
#ifndef TAVIRON_EXAMPLES_EXAMPLE_IMAGE_H
#define TAVIRON_EXAMPLES_EXAMPLE_IMAGE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <png.h>

#include "eant_init.h"
#include "eevg.h"
#include "eint.h"

typedef struct {
  int width, height;
  unsigned char *rgb;
} ExampleImage;

/* A white image; 0 when out of memory. */
static inline int ExampleImageCreate(ExampleImage *image, int width, int height) {
  image->width = width;
  image->height = height;
  image->rgb = (unsigned char *)malloc((size_t)width * (size_t)height * 3);
  if (!image->rgb) return 0;
  memset(image->rgb, 255, (size_t)width * (size_t)height * 3);
  return 1;
}

static inline void ExampleImageFree(ExampleImage *image) {
  free(image->rgb);
  image->rgb = NULL;
}

static inline unsigned char *ExamplePixelAt(ExampleImage *image, const double *position) {
  int column = (int)position[0], row = (int)position[1];
  if (column < 0 || column >= image->width || row < 0 || row >= image->height) return NULL;
  return image->rgb + 3 * ((size_t)row * (size_t)image->width + (size_t)column);
}

/* The device's callbacks (userData: the image). */
static inline void ExampleGetPixel(void *user, Eevg_Color *color, const double *position, Eerr_ErrorReport **err) {
  unsigned char *p = ExamplePixelAt((ExampleImage *)user, position);
  (void)err;
  if (!p) return;
  color->red = p[0];
  color->green = p[1];
  color->blue = p[2];
  color->opacity = 255;
}

static inline void ExamplePutPixel(void *user, const Eevg_Color *color, const double *position, Eerr_ErrorReport **err) {
  unsigned char *p = ExamplePixelAt((ExampleImage *)user, position);
  (void)err;
  if (!p) return;
  p[0] = (unsigned char)color->red;
  p[1] = (unsigned char)color->green;
  p[2] = (unsigned char)color->blue;
}

/* ---- files beside the output, failed steps ---- */

/* The output name with its ".png" ending replaced by the suffix (a new string, freed with free);
   null when out of memory. */
static inline char *ExampleBeside(const char *output, const char *suffix) {
  size_t length = strlen(output);
  char *name = (char *)malloc(length + strlen(suffix) + 1);
  if (!name) return NULL;
  memcpy(name, output, length + 1);
  if (length > 4 && strcmp(output + length - 4, ".png") == 0) name[length - 4] = '\0';
  strcat(name, suffix);
  return name;
}

/* Frees the annotation package's data kept in the toolkit record and ends the record (null
   accepted). */
static inline void ExampleToolkitEnd(Eint_InitToolkitData *toolkit) {
  Eant_InitData *data;
  if (!toolkit) return;
  data = (Eant_InitData *)toolkit->annotationData;
  toolkit->annotationData = NULL;
  eant_InitDataFree(&data);
  eint_DeInit();
}

/* 1 when the slot holds no report; else prints "<program>: <what> failed" and the report chain,
   deletes it and gives 0. */
static inline int ExampleCheck(const char *program, Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 1;
  fprintf(stderr, "%s: %s failed\n", program, what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 0;
}

/* Makes device, world and io describe an anti-aliased true-colour callback device drawing into the
   image, over the world (x0, y0) to (x1, y1), y upward, with line widths in units of lineWidthUnit
   pixels. */
static inline void ExampleDeviceSet(Eevg_DeviceInfo *device, Eevg_WorldInfo *world, Eevg_GrIOInfo *io,
                                    ExampleImage *image, double x0, double y0, double x1, double y1,
                                    int lineWidthUnit) {
  device->deviceType = 0;
  device->width = image->width;
  device->height = image->height;
  device->lineWidthUnit = lineWidthUnit;
  device->antiAlias = 1;
  device->colorMode = EEVG_TRUECOLOR;
  world->lowerLeft->x = x0;
  world->lowerLeft->y = y0;
  world->upperRight->x = x1;
  world->upperRight->y = y1;
  io->userData = image;
  io->getPixel = ExampleGetPixel;
  io->putPixel = ExamplePutPixel;
}

/* ---- drawing into the image ---- */

/* Draws into the drawing (data: as given to ExampleDraw). */
typedef void (*ExamplePaint)(Eevg_Drawing *drawing, void *data, Eerr_ErrorReport **err);

/* Draws over what the image holds through an anti-aliased callback device whose world runs from
   (x0, y0) at the lower left to (x1, y1) at the upper right, y upward, line widths in units of
   lineWidthUnit pixels: paint draws, then the drawing ends (its report kept only when paint left
   none). 1 when the drawing was made and ended without a report. */
static inline int ExampleDrawOver(Eevg_Control *control, ExampleImage *image, double x0, double y0, double x1,
                                  double y1, int lineWidthUnit, ExamplePaint paint, void *data,
                                  Eerr_ErrorReport **err) {
  Eevg_DeviceInfo *device = eevg_DeviceInfoCreate(err);
  Eevg_WorldInfo *world = device ? eevg_WorldInfoCreate(err) : NULL;
  Eevg_GrIOInfo *io = world ? eevg_GrIOInfoCreate(err) : NULL;
  Eevg_Drawing *drawing = NULL;
  int ok = 0;
  if (io) {
    ExampleDeviceSet(device, world, io, image, x0, y0, x1, y1, lineWidthUnit);
    drawing = eevg_DrawingInit(control, device, world, io, err);
  }
  if (drawing) {
    paint(drawing, data, err);
    ok = !*err;
    eevg_DrawingEnd(drawing, ok ? err : NULL);
    ok = ok && !*err;
  }
  eevg_DrawingFree(&drawing, NULL);
  eevg_WorldInfoFree(&world);
  eevg_DeviceInfoFree(&device);
  eevg_GrIOInfoFree(&io);
  return ok;
}

/* Draws into the image, white first, its world's lower left corner at (left, bottom), one unit a
   pixel (as ExampleDrawOver). */
static inline int ExampleDraw(Eevg_Control *control, ExampleImage *image, double left, double bottom,
                              int lineWidthUnit, ExamplePaint paint, void *data, Eerr_ErrorReport **err) {
  memset(image->rgb, 255, (size_t)image->width * (size_t)image->height * 3);
  return ExampleDrawOver(control, image, left, bottom, left + image->width - 1, bottom + image->height - 1,
                         lineWidthUnit, paint, data, err);
}

/* ---- the PNG writer ---- */

/* Writes the image as an 8-bit RGB PNG file, compressed by libpng; 0 when it cannot. */
static inline int ExampleWritePng(const char *name, const ExampleImage *image) {
  png_image png;
  int ok;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = (png_uint_32)image->width;
  png.height = (png_uint_32)image->height;
  png.format = PNG_FORMAT_RGB;
  ok = png_image_write_to_file(&png, name, 0, image->rgb, 3 * image->width, NULL) != 0;
  png_image_free(&png);
  return ok;
}

#endif
