/* Terrain kernels: a synthetic elevation model (a seeded sum of hills cut by a valley) gives its
   degree slope, aspect and shaded relief through egda_BaseDataStackNeighbourhoodFunction. The
   picture (terrain.png, or the name given) holds four panels: the elevation in grey (high is
   light, stretched by rank so that every hill shows, not only the highest) and the slope (steep is dark) above, the aspect as a colour wheel (flat ground white) and
   the relief lit from the north-west below. The program fails when the slopes are not within 0 to
   90 degrees, an aspect lies outside 0 to 360 or 361, or the relief does not light the slopes
   facing the light more than those facing away. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "egda.h"
#include "egda_nf.h"
#include "example_image.h"

#define SIZE 300  /* cells of the model, square, 30 m each */
#define GAP 6     /* white between the panels */
#define CELL 30.0
#define HILLS 22

static uint32_t random_state = 20261213u;
static double Next(void) {
  random_state = random_state * 1664525u + 1013904223u;
  return (random_state >> 8) / 16777216.0;
}

static double hills[HILLS][4]; /* x, y, height, width */

static double Height(int x, int y) {
  double z = 0, valley;
  int i;
  for (i = 0; i < HILLS; ++i) {
    const double dx = x - hills[i][0], dy = y - hills[i][1];
    z += hills[i][2] * exp(-(dx * dx + dy * dy) / (2 * hills[i][3] * hills[i][3]));
  }
  valley = (x - 0.45 * y - 90.0) / 14.0;
  return z - 140.0 * exp(-valley * valley);
}

static double At(const Egda_BaseData *layer, int r, int c) {
  return ((const double *)(layer->origin + (size_t)r * layer->pitch))[c];
}

/* A value as a colour: grey between low and high (reversed for the slope); aspects on a wheel. */
static void Colour(double v, int panel, double low, double high, unsigned char rgb[3]) {
  if (panel == 2) {
    const double turn = v / 360.0 * 6.283185307179586;
    if (v > 360.5) { /* flat */
      rgb[0] = rgb[1] = rgb[2] = 255;
      return;
    }
    rgb[0] = (unsigned char)(127.5 + 127.5 * cos(turn));
    rgb[1] = (unsigned char)(127.5 + 127.5 * cos(turn - 2.0943951023931953));
    rgb[2] = (unsigned char)(127.5 + 127.5 * cos(turn + 2.0943951023931953));
    return;
  }
  v = (v - low) / (high - low);
  v = v < 0 ? 0 : v > 1 ? 1 : v;
  if (panel == 1) v = 1 - v;
  rgb[0] = rgb[1] = rgb[2] = (unsigned char)(v * 255 + 0.5);
}

/* The cells' values in rising order, for the stretch by rank. */
static double sorted[SIZE * SIZE];

static int Rising(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y;
}

/* The share (0 to 1) of the cells below the value. */
static double Rank(double v) {
  size_t low = 0, high = SIZE * SIZE;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (sorted[middle] < v) low = middle + 1;
    else high = middle;
  }
  return (double)low / (SIZE * SIZE - 1);
}

/* Paints a layer into its panel; with `ranked`, the values are sorted into `sorted` first and each
   is drawn at the grey of its rank (a histogram-equalised stretch). */
static void Paint(ExampleImage *image, const Egda_BaseData *layer, int panel, double low, double high, int ranked) {
  int r, c;
  if (ranked) {
    for (r = 0; r < SIZE; ++r)
      for (c = 0; c < SIZE; ++c) sorted[(size_t)r * SIZE + c] = At(layer, r, c);
    qsort(sorted, SIZE * SIZE, sizeof sorted[0], Rising);
  }
  for (r = 0; r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) {
      const double at[2] = {(panel % 2) * (SIZE + GAP) + c, (panel / 2) * (SIZE + GAP) + r};
      unsigned char rgb[3], *p = ExamplePixelAt(image, at);
      if (ranked) Colour(Rank(At(layer, r, c)), panel, 0, 1, rgb);
      else Colour(At(layer, r, c), panel, low, high, rgb);
      if (p) p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2];
    }
}

/* An option of `count` f64 values. */
static Egda_BaseDataStack *Reals(int count, const double *values, Eerr_ErrorReport **err) {
  Egda_BaseDataStack *s = egda_BaseDataStackCreate(1, count, 1, EGDA_TYPE_F64, EGDA_TABLE, err);
  int i;
  if (s)
    for (i = 0; i < count; ++i) ((double *)s->layers[0]->data)[i] = values[i];
  return s;
}

/* Applies a terrain object with the options given (up to four) to the model. */
static int Apply(const Egda_StackFunction *object, Egda_BaseDataStack *model, Egda_BaseDataStack *output,
                 Egda_BaseDataStack **options, int count, const char *what) {
  const Egda_Window window = {3, 3, -1, -1};
  Eerr_ErrorReport *err = NULL;
  Egda_ArgumentList *list = egda_ArgumentListCreate(&err, count > 0 ? options[0] : NULL, count > 1 ? options[1] : NULL,
                                                    count > 2 ? options[2] : NULL, count > 3 ? options[3] : NULL, NULL);
  Egda_ArgumentList *arguments = list ? egda_ArgumentListCreate(&err, model, NULL) : NULL;
  int ok;
  if (arguments) egda_BaseDataStackNeighbourhoodFunction(object, output, arguments, &window, list, &err);
  ok = ExampleCheck("terrain", &err, what) && arguments;
  egda_ArgumentListDelete(arguments, NULL);
  egda_ArgumentListDelete(list, NULL);
  return ok;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "build/terrain.png";
  /* The light from the north-west, 45 degrees up: east, north, up. */
  const double light[3] = {-0.5, 0.5, 0.7071067811865476}, scale[3] = {CELL, CELL, 0.5}; /* heights doubled */
  const double cell = CELL, ambient = 0.2, brightness = 1.0;
  Eerr_ErrorReport *err = NULL;
  Egda_BaseDataStack *layers[4], *options[6] = {NULL, NULL, NULL, NULL, NULL, NULL};
  double low = 1e300, high = -1e300, towards = 0, away = 0;
  long nTowards = 0, nAway = 0, bad = 0;
  ExampleImage image;
  int ok = 1, i, r, c;

  for (i = 0; i < HILLS; ++i) {
    hills[i][0] = Next() * SIZE;
    hills[i][1] = Next() * SIZE;
    hills[i][2] = 80 + Next() * 320;
    hills[i][3] = 10 + Next() * 35;
  }
  for (i = 0; i < 4; ++i) {
    layers[i] = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_F64, EGDA_RASTER, &err);
    if (!layers[i]) ok = 0;
  }
  options[0] = Reals(1, &cell, &err);
  options[1] = Reals(1, &cell, &err);
  options[2] = Reals(3, light, &err);
  options[3] = Reals(3, scale, &err);
  options[4] = Reals(1, &ambient, &err);
  options[5] = Reals(1, &brightness, &err);
  for (i = 0; i < 6; ++i)
    if (!options[i]) ok = 0;
  if (!ok || !ExampleImageCreate(&image, 2 * SIZE + GAP, 2 * SIZE + GAP)) {
    ExampleCheck("terrain", &err, "making the layers");
    return 1;
  }
  for (r = 0; r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) {
      const double z = Height(c, r);
      ((double *)(layers[0]->layers[0]->origin + (size_t)r * layers[0]->layers[0]->pitch))[c] = z;
      low = z < low ? z : low;
      high = z > high ? z : high;
    }

  ok = Apply(emsc_AddressOf_egda_NfDegreeSlope(), layers[0], layers[1], options, 2, "the degree slope") &&
       Apply(emsc_AddressOf_egda_NfAspect(), layers[0], layers[2], options, 0, "the aspect") &&
       Apply(emsc_AddressOf_egda_NfRelief(), layers[0], layers[3], options + 2, 4, "the relief");
  if (ok) {
    for (r = 1; r < SIZE - 1; ++r)
      for (c = 1; c < SIZE - 1; ++c) {
        const double slope = At(layers[1]->layers[0], r, c), aspect = At(layers[2]->layers[0], r, c);
        const double shade = At(layers[3]->layers[0], r, c);
        bad += slope < 0 || slope > 90 || !((aspect >= 0 && aspect < 360) || aspect == 361);
        if (slope < 10 || aspect > 360) continue;
        /* Facing within 45 degrees of the light (north-west, 315) or of the opposite (135). */
        if (fabs(aspect - 315) < 45) towards += shade, ++nTowards;
        if (fabs(aspect - 135) < 45) away += shade, ++nAway;
      }
    printf("elevation %.0f to %.0f m; relief %.3f on slopes facing the light, %.3f facing away\n", low, high,
           nTowards ? towards / nTowards : 0.0, nAway ? away / nAway : 0.0);
    Paint(&image, layers[0]->layers[0], 0, low, high, 1);
    Paint(&image, layers[1]->layers[0], 1, 0, 40, 0);
    Paint(&image, layers[2]->layers[0], 2, 0, 360, 0);
    Paint(&image, layers[3]->layers[0], 3, 0, 1, 0);
    if (!ExampleWritePng(output, &image)) {
      fprintf(stderr, "terrain: cannot write %s\n", output);
      ok = 0;
    }
    if (bad || !nTowards || !nAway || towards / nTowards <= away / nAway) {
      fprintf(stderr, "terrain: slope, aspect or relief out of bounds\n");
      ok = 0;
    }
  }
  ExampleImageFree(&image);
  for (i = 0; i < 4; ++i) egda_BaseDataStackDelete(layers[i], NULL);
  for (i = 0; i < 6; ++i) egda_BaseDataStackDelete(options[i], NULL);
  return ok ? 0 : 1;
}
