/* Areas of interest and masks: a square area attached to a 20 x 20 raster layer is rendered into
   a byte mask (1 inside), written to an AOI file and read back. */
#include <stdio.h>

#include "eant.h"
#include "eaoi.h"
#include "ehfa.h"
#include "eimg.h"
#include "eint.h"
#include "eprj.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "aoi: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  /* A polygon in map coordinates: one part of four vertices, each vertex a row of (x, y). */
  static const double square[4][2] = {{5, 5}, {14, 5}, {14, 14}, {5, 14}};
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Eprj_MapInfo *grid = err ? NULL : eprj_MapInfoCreate(&err);
  Efga_CoordinateBlock *block = err ? NULL : efga_CoordBlockPtrCreate(1, &err);
  Egda_BaseData *part = err ? NULL : egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, NULL, &err);
  Eaoi_AreaOfInterest *area = err ? NULL : eaoi_AreaOfInterestCreate(EAOI_UNION, &err), *readBack = NULL;
  Eaoi_AoiObject *member = NULL;
  Egda_BaseData *mask = err ? NULL : eimg_PixelRectCreate(20, 20, EGDA_TYPE_U8, &err);
  Eimg_Layer *layer = NULL;
  Ehfa_File *file = NULL;
  int i, inside = 0, closed;

  if (toolkit && !err) eant_Init(toolkit, &err);
  if (Failed(&err, "starting")) return 1;
  /* The layer's grid: pixel (column, row) has its centre at (column, 19 - row) metres. */
  eprj_MapInfoUpperLeftCenterSet(grid, 0, 19, &err);
  if (!err) eprj_MapInfoLowerRightCenterSet(grid, 19, 0, &err);
  if (!err) eprj_MapInfoPixelSizeSet(grid, 1, 1, &err);
  if (!err) eprj_MapInfoProjectionNameSet(grid, eprj_ProjectionNameUnknown(), &err);
  if (!err) eprj_MapInfoUnitsSet(grid, "meters", &err);
  for (i = 0; i < 4; ++i) {
    double *vertex = (double *)(part->origin + (size_t)i * (size_t)part->pitch);
    vertex[0] = square[i][0];
    vertex[1] = square[i][1];
  }
  block->parts[0] = part;
  if (!err) member = eaoi_AoiObjectCreateFromCoordBlock(grid, NULL, block, &err);
  if (member) eaoi_AddAoiObject(area, member, &err);
  if (Failed(&err, "making the area")) return 1;

  /* The area attached to a raster layer, and the mask of a window of the layer. */
  remove("aoi.img");
  layer = eimg_LayerCreate("aoi.img(:Layer_1)", EIMG_THEMATIC, EGDA_TYPE_U8, 20, 20, toolkit, &err, 0);
  if (layer) eimg_MapInfoWrite(layer, grid, &err);
  if (!err) eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_AOI, area, 0);
  if (!err) eaoi_LayerAoiRender(layer, 0, 0, 20, 20, mask, &err);
  if (Failed(&err, "rendering the mask")) return 1;
  for (i = 0; i < 400; ++i) inside += mask->origin[(i / 20) * mask->pitch + i % 20] != 0;
  printf("mask: %d of 400 pixels inside the area\n", inside);

  /* An AOI file: written, then read back. */
  remove("first.aoi");
  file = ehfa_FileCreate("first.aoi", toolkit, &err);
  if (file) eaoi_WriteAoiToHfaFile(file, NULL, NULL, area, &err);
  if (file) ehfa_FileClose(file, err ? NULL : &err);
  if (!err) file = ehfa_FileOpen("first.aoi", "r", toolkit, &err);
  if (file) readBack = eaoi_ReadAoiFromHfaFile(file, NULL, NULL, &err);
  if (file) ehfa_FileClose(file, NULL);
  if (Failed(&err, "the AOI file")) return 1;
  printf("first.aoi: %d object(s)\n", readBack->numobjects);

  eimg_LayerClose(layer, &err); /* writes and commits aoi.img */
  closed = !Failed(&err, "closing aoi.img");
  eimg_PixelRectDelete(mask, NULL);
  eaoi_AreaOfInterestDelete(readBack, NULL);
  eaoi_AreaOfInterestDelete(area, NULL);
  eaoi_AoiObjectDelete(member, NULL);
  efga_CoordBlockDelete(block, NULL);
  eprj_MapInfoFree(&grid);
  {
    Eant_InitData *data = (Eant_InitData *)toolkit->annotationData;
    toolkit->annotationData = NULL;
    eant_InitDataFree(&data);
    eint_DeInit();
  }
  return closed && inside >= 81 && inside <= 100 ? 0 : 1;
}
