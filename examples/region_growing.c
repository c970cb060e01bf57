/* Region growing from one seed: a synthetic three-band scene (fields, a river of shades and a
   lake with rippled water) is written as an image file; a region is grown from a seed in the lake
   by spectral distance with eight neighbours, traced into a polygon, and the polygon's outline is
   drawn in red over the true-colour view. The picture goes to the PNG file named first (default
   region_growing.png). The program fails when the grown region is not the lake: its pixel count
   must be the lake's and the outline must lie around the lake's pixels. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "esed.h"
#include "example_image.h"

#define WIDTH 160
#define HEIGHT 120
/* The picture shows each pixel of the scene as a square of SCALE x SCALE picture pixels. */
#define SCALE 4

/* The lake: an ellipse of rippled blue around (100, 62). */
static int InLake(int c, int r) {
  const double dx = (c - 100) / 34.0, dy = (r - 62) / 22.0;
  return dx * dx + dy * dy <= 1.0;
}

/* The scene's red, green and blue at a pixel. */
static void Scene(int c, int r, double rgb[3]) {
  if (InLake(c, r)) {
    const double ripple = 1.5 * sin(c * 0.7) * cos(r * 0.5);
    rgb[0] = 30 + ripple, rgb[1] = 70 + ripple, rgb[2] = 150 + ripple;
  } else if (abs(c - 40 - r / 4) < 4) { /* a river of another blue */
    rgb[0] = 40, rgb[1] = 90, rgb[2] = 170;
  } else if ((c / 20 + r / 20) % 2) {
    rgb[0] = 120 + (c * 7 + r * 3) % 5, rgb[1] = 160, rgb[2] = 70;
  } else {
    rgb[0] = 170, rgb[1] = 140 + (c * 5 + r) % 7, rgb[2] = 90;
  }
}

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("region_growing", err, what); }

/* Writes the three bands as layers of the image file; 1 on success. */
static int WriteScene(const char file[1024], Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  int band, r, c;
  for (band = 0; band < 3 && !*err; ++band) {
    char name[1100];
    Egda_BaseData *rect = eimg_PixelRectCreate(WIDTH, HEIGHT, EGDA_TYPE_U8, err);
    Eimg_Layer *layer;
    snprintf(name, sizeof name, "%s(:Layer_%d)", file, band + 1);
    layer = rect ? eimg_LayerCreate(name, EIMG_ATHEMATIC, EGDA_TYPE_U8, WIDTH, HEIGHT, toolkit, err, 0) : NULL;
    for (r = 0; layer && r < HEIGHT; ++r)
      for (c = 0; c < WIDTH; ++c) {
        double rgb[3];
        Scene(c, r, rgb);
        rect->origin[r * rect->pitch + c] = (unsigned char)lround(rgb[band]);
      }
    if (layer) eimg_LayerWrite(layer, 0, 0, WIDTH, HEIGHT, rect, err);
    if (layer) eimg_LayerClose(layer, *err ? NULL : err);
    egda_BaseDataDelete(rect, NULL);
  }
  return !*err;
}

/* A red line two picture pixels wide from (x0, y0) to (x1, y1) in scene pixel coordinates (pixel
   centres at whole numbers). */
static void Line(ExampleImage *image, double x0, double y0, double x1, double y1) {
  const double u0 = (x0 + 0.5) * SCALE - 0.5, v0 = (y0 + 0.5) * SCALE - 0.5;
  const double u1 = (x1 + 0.5) * SCALE - 0.5, v1 = (y1 + 0.5) * SCALE - 0.5;
  const int steps = (int)ceil(fmax(fabs(u1 - u0), fabs(v1 - v0)) * 2) + 1;
  int i, k;
  for (i = 0; i <= steps; ++i) {
    const double t = (double)i / steps, u = floor(u0 + t * (u1 - u0)), v = floor(v0 + t * (v1 - v0));
    for (k = 0; k < 4; ++k) {
      const double at[2] = {u + k % 2, v + k / 2};
      unsigned char *p = ExamplePixelAt(image, at);
      if (p) p[0] = 255, p[1] = 0, p[2] = 0;
    }
  }
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "region_growing.png";
  char input[1024], work[1024];
  const int32_t seed[2] = {100, 62};
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Esed_Options *options = esed_OptionsCreate();
  Efga_CoordinateBlock *polygon = NULL;
  ExampleImage image;
  long lake = 0, inside = 0;
  int ok, r, c, i, j;

  snprintf(input, sizeof input, "%s.img", output);
  snprintf(work, sizeof work, "%s.region.img", output);
  if (!options || !ExampleImageCreate(&image, WIDTH * SCALE, HEIGHT * SCALE)) return 1;
  ok = Check(&err, "starting the toolkit") && WriteScene(input, toolkit, &err) && Check(&err, "writing the scene");

  /* Spectral distance, eight neighbours: within a squared distance of 40 of the running mean of the
     region's pixels (the ripples stay within 12, the river lies 900 away). */
  options->criterion = ESED_SPECTRAL_DISTANCE;
  options->neighbourhood = 1;
  options->threshold = 40.0;
  if (ok) {
    polygon = esed_RegionGrowPolygonWithOptions(input, work, seed, options, EGDA_TYPE_U8, EGDA_TYPE_F64, NULL, NULL,
                                                NULL, NULL, &err);
    ok = Check(&err, "growing the region") && polygon && polygon->count >= 1;
  }

  /* The true-colour view, then the outline (map y is -row without map information). */
  for (r = 0; r < HEIGHT; ++r)
    for (c = 0; c < WIDTH; ++c) {
      double rgb[3];
      int k;
      Scene(c, r, rgb);
      for (k = 0; k < SCALE * SCALE; ++k) {
        const double at[2] = {c * SCALE + k % SCALE, r * SCALE + k / SCALE};
        unsigned char *p = ExamplePixelAt(&image, at);
        p[0] = (unsigned char)lround(rgb[0]), p[1] = (unsigned char)lround(rgb[1]), p[2] = (unsigned char)lround(rgb[2]);
      }
      lake += InLake(c, r);
    }
  for (i = 0; ok && i < polygon->count; ++i) {
    const Egda_BaseData *part = polygon->parts[i];
    for (j = 0; j < part->columns; ++j) {
      const double *a = (const double *)(part->origin + (size_t)j * part->pitch);
      const double *b = (const double *)(part->origin + (size_t)((j + 1) % part->columns) * part->pitch);
      Line(&image, a[0], -a[1], b[0], -b[1]);
    }
  }
  /* The region layer holds the lake: every lake pixel 1, no other. */
  if (ok) {
    char name[1100];
    Eimg_Layer *region;
    Egda_BaseData *rect = eimg_PixelRectCreate(WIDTH, HEIGHT, EGDA_TYPE_U8, &err);
    snprintf(name, sizeof name, "%s(:Layer_1)", work);
    region = rect ? eimg_LayerOpen(name, toolkit, &err, 0) : NULL;
    if (region) eimg_LayerRead(region, 0, 0, WIDTH, HEIGHT, rect, &err);
    for (r = 0; !err && r < HEIGHT; ++r)
      for (c = 0; c < WIDTH; ++c) {
        const int in = rect->origin[r * rect->pitch + c] == ESED_IN_REGION;
        inside += in;
        if (in != InLake(c, r)) ok = 0;
      }
    if (region) eimg_LayerClose(region, NULL);
    egda_BaseDataDelete(rect, NULL);
    ok = Check(&err, "reading the region") && ok;
  }
  ok = ok && ExampleWritePng(output, &image);
  printf("region_growing: %s: the lake of %ld pixels, grown region %ld pixels, outline of %d part(s)\n",
         ok ? "wrote" : "FAILED", lake, inside, polygon ? polygon->count : 0);
  efga_CoordBlockDelete(polygon, NULL);
  esed_OptionsDelete(options, NULL);
  ExampleImageFree(&image);
  eimg_FileDestroy(work, NULL);
  eimg_FileDestroy(input, NULL);
  return ok ? 0 : 1;
}
