/* Raster layers: a 64 x 48 16-bit layer made in an image file with its map information, a window
   written, the layer closed with its statistics, then opened again: the window read back, the
   stored statistics and the map information. */
#include <stdio.h>

#include "eimg.h"
#include "eint.h"
#include "eprj.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "raster: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Eprj_MapInfo *grid = err ? NULL : eprj_MapInfoCreate(&err), *stored = NULL;
  Egda_BaseData *window = err ? NULL : eimg_PixelRectCreate(20, 10, EGDA_TYPE_U16, &err);
  Egda_BaseData *back = err ? NULL : eimg_PixelRectCreate(20, 10, EGDA_TYPE_U16, &err);
  Esta_Statistics *statistics = NULL;
  Eimg_Layer *layer = NULL;
  int row, column, same = 1;

  if (Failed(&err, "starting")) return 1;
  /* Pixel (column, row) has its centre at (500000 + 30 column, 4100000 - 30 row) metres. */
  eprj_MapInfoUpperLeftCenterSet(grid, 500000, 4100000, &err);
  if (!err) eprj_MapInfoLowerRightCenterSet(grid, 500000 + 30 * 63, 4100000 - 30 * 47, &err);
  if (!err) eprj_MapInfoPixelSizeSet(grid, 30, 30, &err);
  if (!err) eprj_MapInfoProjectionNameSet(grid, "UTM", &err);
  if (!err) eprj_MapInfoUnitsSet(grid, "meters", &err);
  if (Failed(&err, "making the map information")) return 1;

  /* The layer: an athematic (continuous) u16 band; the file is made when it does not exist.
     Option 7 computes the statistics when the layer closes. */
  remove("first.img");
  layer = eimg_LayerCreate("first.img(:Layer_1)", EIMG_ATHEMATIC, EGDA_TYPE_U16, 64, 48, toolkit, &err,
                           EIMG_OPTION_STATISTICS, 0);
  if (layer) eimg_MapInfoWrite(layer, grid, &err);
  /* A window of 20 x 10 pixels at column 8, row 4: its value is 100 row + column. The rest of
     the layer stays 0. */
  for (row = 0; row < 10; ++row)
    for (column = 0; column < 20; ++column)
      ((uint16_t *)(window->origin + row * window->pitch))[column] = (uint16_t)(100 * row + column);
  if (!err) eimg_LayerWrite(layer, 8, 4, 20, 10, window, &err);
  if (layer) eimg_LayerClose(layer, err ? NULL : &err); /* writes the blocks and the statistics */
  layer = NULL;
  if (Failed(&err, "writing first.img")) return 1;

  /* Read back: the window, the statistics and the map information. */
  layer = eimg_LayerOpen("first.img(:Layer_1)", toolkit, &err, 0);
  if (layer) eimg_LayerRead(layer, 8, 4, 20, 10, back, &err);
  if (!err) statistics = eimg_StatisticsRead(layer, NULL, &err);
  if (!err) stored = eimg_MapInfoRead(layer, NULL, &err);
  if (Failed(&err, "reading first.img")) return 1;
  if (!stored) {
    fprintf(stderr, "raster: first.img has no map information\n");
    return 1;
  }
  for (row = 0; row < 10; ++row)
    for (column = 0; column < 20; ++column)
      same &= ((uint16_t *)(back->origin + row * back->pitch))[column] == 100 * row + column;
  printf("first.img: %d x %d, u16, blocks %d x %d; the window reads back %s\n", layer->width, layer->height,
         layer->blockWidth, layer->blockHeight, same ? "whole" : "changed");
  printf("statistics: minimum %g, maximum %g, mean %g\n", statistics->minimum, statistics->maximum,
         statistics->mean);
  printf("map: %s, %s, upper-left centre (%g, %g), pixel %g x %g\n", stored->proName.data, stored->units.data,
         stored->upperLeftCenter->x, stored->upperLeftCenter->y, stored->pixelSize->width,
         stored->pixelSize->height);
  same = same && statistics->maximum == 919 && statistics->minimum == 0 &&
         eprj_MapInfosEqual(grid, stored, NULL);

  esta_StatisticsDelete(statistics, NULL);
  eprj_MapInfoFree(&stored);
  eprj_MapInfoFree(&grid);
  eimg_LayerClose(layer, NULL);
  eimg_PixelRectDelete(window, NULL);
  eimg_PixelRectDelete(back, NULL);
  eint_DeInit();
  return same ? 0 : 1;
}
