/* Mosaics: two georeferenced one-band images side by side, overlapping by 10 pixels, mosaicked by
   overlay into a new image covering both. */
#include <stdio.h>

#include "eant.h"
#include "eimg.h"
#include "eint.h"
#include "emos.h"
#include "eprj.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "mosaic: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* A 40 x 40 image of one grey value whose upper-left pixel centre is at (x, 39) in metres. */
static Eimg_LayerStack *Image(const char *file, double x, int grey, Eerr_ErrorReport **err) {
  Estr_StringList *names = eimg_LayerNameStackCreate(file, 1, err);
  Egda_BaseData *rect = *err ? NULL : eimg_PixelRectCreate(40, 40, EGDA_TYPE_U8, err);
  Eprj_MapInfo *map = *err ? NULL : eprj_MapInfoCreate(err);
  Eimg_LayerStack *stack = NULL;
  int i;
  remove(file);
  if (!*err) {
    eprj_MapInfoUpperLeftCenterSet(map, x, 39, err);
    if (!*err) eprj_MapInfoLowerRightCenterSet(map, x + 39, 0, err);
    if (!*err) eprj_MapInfoPixelSizeSet(map, 1, 1, err);
    if (!*err) eprj_MapInfoProjectionNameSet(map, "UTM", err);
    if (!*err) eprj_MapInfoUnitsSet(map, "meters", err);
  }
  if (!*err) stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, 40, 40, NULL, err, 0);
  if (stack) {
    for (i = 0; i < 40 * 40; ++i) rect->origin[(i / 40) * rect->pitch + i % 40] = (unsigned char)grey;
    eimg_LayerWrite(stack->layers[0], 0, 0, 40, 40, rect, err);
    if (!*err) eimg_MapInfoWrite(stack->layers[0], map, err);
    eimg_LayerStackClose(stack, *err ? NULL : err); /* a close clears the slot: keep a failure */
  }
  /* Written and closed, then opened again for the mosaic. */
  stack = *err ? NULL : eimg_LayerStackOpen(names, NULL, err, 0);
  eimg_PixelRectDelete(rect, NULL);
  eprj_MapInfoFree(&map);
  eimg_LayerNameStackDelete(names, NULL);
  return stack;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Eimg_LayerStackArrayStructure *images = NULL;
  Emos_BboxStackStruc *boxes = NULL;
  Egda_BaseData *pairs = NULL;
  Estr_StringList *names = NULL;
  Eimg_LayerStack *mosaic = NULL;
  int ok = 0, n;

  if (toolkit && !err) eant_Init(toolkit, &err); /* the images' areas of interest are annotation */
  if (!err) images = eimg_LayerStackArrayStructureCreate(2, &err);
  if (images) images->stacks[0] = Image("west.img", 0, 80, &err);
  if (images && !err) images->stacks[1] = Image("east.img", 30, 160, &err);
  if (Failed(&err, "writing the images")) return 1;

  /* One box per image, then the mosaic into a new file over the union of the boxes. */
  boxes = emos_BboxStackCreate(2, 1, &err);
  if (boxes) pairs = emos_SetUp(images, 0, boxes, NULL, &err);
  remove("mosaic.img");
  if (!err)
    emos_Mosaicking(images, 0, "mosaic.img", EGDA_TYPE_U8, boxes, EMOS_OVERLAY, 0, EMOS_TRIM_ALL, toolkit, NULL, 0,
                    NULL, 0, &err);
  if (!Failed(&err, "the mosaic")) {
    names = eimg_LayerNameStackCreate("mosaic.img", 1, &err);
    if (names) mosaic = eimg_LayerStackOpen(names, NULL, &err, 0);
    if (!Failed(&err, "opening the mosaic")) {
      printf("mosaic.img: %d x %d pixels\n", mosaic->layers[0]->width, mosaic->layers[0]->height);
      ok = mosaic->layers[0]->width == 70 && mosaic->layers[0]->height == 40;
      eimg_LayerStackClose(mosaic, NULL);
    }
    eimg_LayerNameStackDelete(names, NULL);
  }

  egda_BaseDataDelete(pairs, NULL);
  emos_BboxStackDelete(boxes, NULL);
  for (n = 0; n < 2; ++n)
    if (images->stacks[n]) eimg_LayerStackClose(images->stacks[n], NULL);
  eimg_LayerStackArrayStructureDelete(images, NULL);
  {
    Eant_InitData *data = (Eant_InitData *)toolkit->annotationData;
    toolkit->annotationData = NULL;
    eant_InitDataFree(&data);
    eint_DeInit();
  }
  return ok ? 0 : 1;
}
