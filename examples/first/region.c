/* Region growing: a three-band 40 x 30 image with a dark 12 x 8 lake on bright land, a region
   grown from a seed in the lake (spectral distance, four neighbours) and traced into a polygon
   in the image's map coordinates around the lake; the region's pixels read back. */
#include <stdio.h>

#include "eimg.h"
#include "eint.h"
#include "esed.h"
#include "estr.h"
#include "evec.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "region: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  static const int kLake[3] = {20, 35, 30}, kLand[3] = {120, 150, 90};
  const int32_t seed[2] = {15, 12}; /* (column, row), inside the lake */
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Estr_StringList *names = NULL;
  Eimg_LayerStack *image = NULL;
  Egda_BaseDataStack *bands = err ? NULL : eimg_PixelRectStackCreate(3, 40, 30, EGDA_TYPE_U8, &err);
  Esed_Options *options = esed_OptionsCreate();
  Efga_CoordinateBlock *outline = NULL;
  Eimg_Layer *region = NULL;
  double area = 0;
  int b, row, column, inside = 0, ok;

  if (Failed(&err, "starting") || !options) return 1;
  /* The image: band b of a pixel is the lake's value in columns 10 to 21 and rows 8 to 15, the
     land's elsewhere, give or take a little texture. */
  for (b = 0; b < 3; ++b)
    for (row = 0; row < 30; ++row)
      for (column = 0; column < 40; ++column) {
        int lake = column >= 10 && column < 22 && row >= 8 && row < 16;
        bands->layers[b]->origin[row * bands->layers[b]->pitch + column] =
            (uint8_t)((lake ? kLake[b] : kLand[b]) + (row * 7 + column * 3) % 5);
      }
  remove("scene.img");
  remove("region.img");
  names = eimg_LayerNameStackCreate("scene.img", 3, &err); /* scene.img(:Layer_1) ... */
  if (names) image = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, 40, 30, toolkit, &err, 0);
  if (image) eimg_LayerStackWrite(image, 0, 0, 40, 30, bands, &err);
  if (image) eimg_LayerStackClose(image, err ? NULL : &err);
  if (Failed(&err, "writing scene.img")) return 1;

  /* Grow: a neighbour joins when the sum over the bands of (region mean - value)^2 is within
     400; the region is kept in region.img (a u8 layer: 1 in the region, 2 tested and left out). */
  options->criterion = ESED_SPECTRAL_DISTANCE;
  options->threshold = 400;
  outline = esed_RegionGrowPolygonWithOptions("scene.img", "region.img", seed, options, EGDA_TYPE_U8,
                                              EGDA_TYPE_F64, NULL, NULL, NULL, NULL, &err);
  if (outline) area = evec_RegionAreaCalculate(outline, &err); /* outline minus holes */
  if (Failed(&err, "growing the region")) return 1;
  if (!outline) return 1;
  /* The outline runs 1/8 pixel inside the region's pixel edges with its corners cut: its area is
     a little below the pixel count. The pixels are those of value 1 in region.img. */
  region = eimg_LayerOpen("region.img(:Layer_1)", toolkit, &err, 0);
  if (region) eimg_LayerRead(region, 0, 0, 40, 30, bands->layers[0], &err);
  if (Failed(&err, "reading region.img")) return 1;
  for (row = 0; row < 30; ++row)
    for (column = 0; column < 40; ++column)
      inside += bands->layers[0]->origin[row * bands->layers[0]->pitch + column] == ESED_IN_REGION;
  printf("region: %d pixels (the lake: 96), %d ring(s), the outline of %d vertices, area %g\n", inside,
         outline->count, outline->parts[0]->columns, area);

  ok = inside == 96 && outline->count == 1 && area > 90 && area < 96;
  eimg_LayerClose(region, NULL);
  efga_CoordBlockDelete(outline, NULL);
  esed_OptionsDelete(options, NULL);
  eimg_PixelRectStackDelete(bands, NULL);
  eimg_LayerNameStackDelete(names, NULL);
  eint_DeInit();
  return ok ? 0 : 1;
}
