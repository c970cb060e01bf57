/* Focal (neighbourhood) operators: a synthetic class map with speckled misclassified pixels is
   cleaned by the majority of each 5 x 5 window, and a grey image with salt-and-pepper noise by the
   median of each 5 x 5 window. The picture (focal.png, or the name given) shows the inputs on the
   left and the results on the right: class map above, grey image below. The program fails when
   the majority does not put most of the speckled pixels back in their class, or the median does
   not bring the grey image much closer to the clean one. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "egda.h"
#include "egda_nf.h"
#include "example_image.h"

#define SIZE 160  /* pixels of each layer, square */
#define SCALE 2   /* picture pixels per layer pixel */
#define GAP 6     /* white between the panels */
#define WINDOW 5

static uint32_t random_state = 20261212u;
static uint32_t Next(void) {
  random_state = random_state * 1664525u + 1013904223u;
  return random_state >> 8;
}

/* The clean class map: four covers, a lake and a road. */
static int32_t Cover(int x, int y) {
  const double dx = x - 100.0, dy = y - 60.0;
  if (dx * dx + dy * dy < 32.0 * 32.0) return 3;        /* lake */
  if (abs(y - (x / 2 + 80)) < 4) return 4;               /* road */
  if (x + (int)(12 * sin(y / 9.0)) < 60) return 1;        /* forest */
  return y > 110 ? 2 : 0;                                 /* fields, meadow */
}

/* The clean grey image: a soft gradient with a bright disc and dark stripes. */
static uint8_t Grey(int x, int y) {
  const double dx = x - 70.0, dy = y - 90.0;
  double v = 60 + 0.6 * x + 0.3 * y;
  if (dx * dx + dy * dy < 35.0 * 35.0) v += 70;
  if ((x / 12) % 4 == 0 && y < 60) v -= 40;
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

static const unsigned char kPalette[5][3] = {
    {170, 210, 110}, {40, 110, 50}, {220, 190, 90}, {60, 110, 200}, {90, 90, 90}};

/* Paints a layer into panel (column, row) of the picture: classes by the palette, else grey. */
static void Paint(ExampleImage *image, const Egda_BaseData *layer, int column, int row) {
  int r, c, k;
  for (r = 0; r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) {
      unsigned char rgb[3];
      if (layer->pixelType == EGDA_TYPE_S32) {
        const int32_t v = ((const int32_t *)(layer->origin + (size_t)r * layer->pitch))[c];
        for (k = 0; k < 3; ++k) rgb[k] = kPalette[v % 5][k];
      } else {
        rgb[0] = rgb[1] = rgb[2] = (layer->origin + (size_t)r * layer->pitch)[c];
      }
      for (k = 0; k < SCALE * SCALE; ++k) {
        const double at[2] = {column * (SIZE * SCALE + GAP) + c * SCALE + k % SCALE,
                              row * (SIZE * SCALE + GAP) + r * SCALE + k / SCALE};
        unsigned char *p = ExamplePixelAt(image, at);
        if (p) p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
      }
    }
}

/* The options of a 5 x 5 window of ones: the matrix, its cell count, two scratch arrays of 1000
   s32 entries and, for the majority, the fraction 0 (the most frequent class always wins). */
static Egda_ArgumentList *WindowOptions(Egda_BaseDataStack **made, int majority, Eerr_ErrorReport **err) {
  int i;
  made[0] = egda_BaseDataStackCreate(1, WINDOW, WINDOW, EGDA_TYPE_U8, EGDA_MATRIX, err);
  made[1] = egda_BaseDataStackCreate(1, 1, 1, EGDA_TYPE_S32, EGDA_TABLE, err);
  made[2] = egda_BaseDataStackCreate(1, 1000, 1, EGDA_TYPE_S32, EGDA_TABLE, err);
  made[3] = egda_BaseDataStackCreate(1, 1000, 1, EGDA_TYPE_S32, EGDA_TABLE, err);
  made[4] = egda_BaseDataStackCreate(1, 1, 1, EGDA_TYPE_F64, EGDA_TABLE, err);
  for (i = 0; i < 5; ++i)
    if (!made[i]) return NULL;
  for (i = 0; i < WINDOW * WINDOW; ++i) made[0]->layers[0]->data[i] = 1;
  *(int32_t *)made[1]->layers[0]->data = WINDOW * WINDOW;
  *(double *)made[4]->layers[0]->data = 0.0;
  return majority ? egda_ArgumentListCreate(err, made[0], made[1], made[2], made[3], made[4], NULL)
                  : egda_ArgumentListCreate(err, made[0], made[1], made[2], made[3], NULL);
}

/* Applies a neighbourhood object to one layer; 0 after printing the report. */
static int Apply(const Egda_StackFunction *object, Egda_BaseDataStack *input, Egda_BaseDataStack *output,
                 int majority, const char *what) {
  const Egda_Window window = {WINDOW, WINDOW, -WINDOW / 2, -WINDOW / 2};
  Egda_BaseDataStack *made[5] = {NULL, NULL, NULL, NULL, NULL};
  Eerr_ErrorReport *err = NULL;
  Egda_ArgumentList *options = WindowOptions(made, majority, &err);
  Egda_ArgumentList *arguments = options ? egda_ArgumentListCreate(&err, input, NULL) : NULL;
  int i, ok;
  if (arguments) egda_BaseDataStackNeighbourhoodFunction(object, output, arguments, &window, options, &err);
  ok = ExampleCheck("focal", &err, what) && arguments;
  egda_ArgumentListDelete(arguments, NULL);
  egda_ArgumentListDelete(options, NULL);
  for (i = 0; i < 5; ++i) egda_BaseDataStackDelete(made[i], NULL);
  return ok;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "build/focal.png";
  Eerr_ErrorReport *err = NULL;
  Egda_BaseDataStack *classes = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_S32, EGDA_RASTER, &err);
  Egda_BaseDataStack *cleaned = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_S32, EGDA_RASTER, &err);
  Egda_BaseDataStack *grey = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_U8, EGDA_RASTER, &err);
  Egda_BaseDataStack *smoothed = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_U8, EGDA_RASTER, &err);
  long speckled = 0, wrongAfter = 0;
  double errorBefore = 0, errorAfter = 0;
  ExampleImage image;
  int ok, r, c;

  if (!classes || !cleaned || !grey || !smoothed || !ExampleImageCreate(&image, 2 * SIZE * SCALE + GAP, 2 * SIZE * SCALE + GAP)) {
    ExampleCheck("focal", &err, "making the layers");
    return 1;
  }
  /* One pixel in six of the class map takes a random class; one in eight of the grey image turns
     black or white, and the others get a little noise. */
  for (r = 0; r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) {
      int32_t *cls = (int32_t *)(classes->layers[0]->origin + (size_t)r * classes->layers[0]->pitch) + c;
      uint8_t *g = grey->layers[0]->origin + (size_t)r * grey->layers[0]->pitch + c;
      int v = Grey(c, r) + (int)(Next() % 21) - 10;
      *cls = Next() % 6 == 0 ? (int32_t)(Next() % 5) : Cover(c, r);
      speckled += *cls != Cover(c, r);
      if (Next() % 8 == 0) v = Next() % 2 ? 255 : 0;
      *g = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      errorBefore += fabs((double)*g - Grey(c, r));
    }

  ok = Apply(emsc_AddressOf_egda_NfMajority(), classes, cleaned, 1, "the majority of the class map") &&
       Apply(emsc_AddressOf_egda_NfMedian(), grey, smoothed, 0, "the median of the grey image");
  if (ok) {
    for (r = 0; r < SIZE; ++r)
      for (c = 0; c < SIZE; ++c) {
        const Egda_BaseData *m = cleaned->layers[0], *g = smoothed->layers[0];
        wrongAfter += ((const int32_t *)(m->origin + (size_t)r * m->pitch))[c] != Cover(c, r);
        errorAfter += fabs((double)(g->origin + (size_t)r * g->pitch)[c] - Grey(c, r));
      }
    printf("class map: %ld misclassified pixels before the majority, %ld after\n", speckled, wrongAfter);
    printf("grey image: mean error %.2f before the median, %.2f after\n", errorBefore / (SIZE * SIZE),
           errorAfter / (SIZE * SIZE));
    Paint(&image, classes->layers[0], 0, 0);
    Paint(&image, cleaned->layers[0], 1, 0);
    Paint(&image, grey->layers[0], 0, 1);
    Paint(&image, smoothed->layers[0], 1, 1);
    if (!ExampleWritePng(output, &image)) {
      fprintf(stderr, "focal: cannot write %s\n", output);
      ok = 0;
    }
    if (wrongAfter * 4 > speckled || errorAfter * 3 > errorBefore) {
      fprintf(stderr, "focal: the filters did not clean the layers enough\n");
      ok = 0;
    }
  }
  ExampleImageFree(&image);
  egda_BaseDataStackDelete(classes, NULL);
  egda_BaseDataStackDelete(cleaned, NULL);
  egda_BaseDataStackDelete(grey, NULL);
  egda_BaseDataStackDelete(smoothed, NULL);
  return ok ? 0 : 1;
}
