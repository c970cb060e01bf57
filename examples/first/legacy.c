/* Legacy images: a two-band 8-bit ".lan" image written line by line, then read as a raster layer
   through the layer calls (the legacy raster driver answers for ".lan" and ".gis" files). */
#include <stdio.h>

#include "e7xi.h"
#include "eimg.h"
#include "eint.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "legacy: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Egda_BaseData *line = err ? NULL : eimg_PixelRectCreate(16, 1, EGDA_TYPE_U8, &err);
  Egda_BaseData *rect = err ? NULL : eimg_PixelRectCreate(16, 8, EGDA_TYPE_U8, &err);
  E7xi_File *file = NULL;
  Eimg_Layer *layer = NULL;
  int band, row, c, ok;

  if (Failed(&err, "starting")) return 1;
  remove("scene.lan");
  file = e7xi_FileCreate("scene.lan", E7XI_PACK_8BIT, 2, 16, 8, NULL, toolkit, &err);
  for (band = 0; file && !err && band < 2; ++band)
    for (row = 0; !err && row < 8; ++row) {
      for (c = 0; c < 16; ++c) line->origin[c] = (unsigned char)(band * 100 + row * 10 + c);
      e7xi_WriteLine(file, band, 0, row, line, 16, &err);
    }
  if (file) e7xi_FileClose(file, err ? NULL : &err);
  if (Failed(&err, "writing scene.lan")) return 1;

  /* The second band as a layer: "<file>(:Layer_<n>)". */
  layer = eimg_LayerOpen("scene.lan(:Layer_2)", toolkit, &err, 0);
  if (layer) eimg_LayerRead(layer, 0, 0, 16, 8, rect, &err);
  if (Failed(&err, "reading the layer")) return 1;
  printf("scene.lan band 2: %d x %d, pixel (row 3, column 4) = %d\n", layer->width, layer->height,
         rect->origin[3 * rect->pitch + 4]);
  ok = rect->origin[3 * rect->pitch + 4] == 134;
  eimg_LayerClose(layer, NULL);
  eimg_PixelRectDelete(line, NULL);
  eimg_PixelRectDelete(rect, NULL);
  eint_DeInit();
  return ok ? 0 : 1;
}
