/* An area of interest on a raster layer: a layer on the grid of the annotation example's map
   (640 x 480 pixels, one meter a pixel), an area of interest that is the union of the park (a
   polygon with the pond cut out of it) and an ellipse around the lake, attached to the layer and
   rendered into byte masks window by window (256 x 256). The picture is the annotation map, drawn
   from the layer file the annotation example writes, with the pixels inside the area tinted
   orange. The area is also written to an AOI file and read back; the program fails when the area
   read back gives another mask.

   Usage: area_of_interest [output.png [annotation_layer.ovr]]
   (defaults: area_of_interest.png and annotation_layer.ovr; the raster layer and the AOI file are
   written beside the output, as output.img and output.aoi) */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eant.h"
#include "eaoi.h"
#include "eerr.h"
#include "eevg.h"
#include "egda.h"
#include "ehfa.h"
#include "eimg.h"
#include "eint.h"
#include "eprj.h"
#include "example_image.h"

/* The map of the annotation example: WIDTH x HEIGHT meters drawn one pixel a meter inside a margin
   of MARGIN pixels, above a band of BAND pixels. */
#define WIDTH 640
#define HEIGHT 480
#define MARGIN 40
#define BAND 90
#define WINDOW 256

static int Check(Eerr_ErrorReport **err, const char *what) {
  return ExampleCheck("area_of_interest", err, what);
}

/* The map's grid: pixel (column, row) has its centre at map (column, HEIGHT - 1 - row). */
static Eprj_MapInfo *Grid(Eerr_ErrorReport **err) {
  Eprj_MapInfo *map = eprj_MapInfoCreate(err);
  if (!map) return NULL;
  eprj_MapInfoUpperLeftCenterSet(map, 0, HEIGHT - 1, err);
  if (!*err) eprj_MapInfoLowerRightCenterSet(map, WIDTH - 1, 0, err);
  if (!*err) eprj_MapInfoPixelSizeSet(map, 1, 1, err);
  if (!*err) eprj_MapInfoProjectionNameSet(map, eprj_ProjectionNameUnknown(), err);
  if (!*err) eprj_MapInfoUnitsSet(map, "meters", err);
  if (*err) eprj_MapInfoFree(&map);
  return map;
}

/* A block of parts; counts[i] points of part i from xy (x0, y0, x1, y1, ...). */
static Efga_CoordinateBlock *Coordinates(const double *xy, const int *counts, int parts, Eerr_ErrorReport **err) {
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(parts, err);
  int p, i;
  if (!block) return NULL;
  for (p = 0; p < parts; ++p) {
    Egda_BaseData *part = egda_BaseDataCreate(2, counts[p], EGDA_TYPE_F64, EGDA_MATRIX, NULL, err);
    if (!part) {
      efga_CoordBlockDelete(block, NULL);
      return NULL;
    }
    for (i = 0; i < counts[p]; ++i) {
      double *column = (double *)(part->origin + (size_t)i * (size_t)part->pitch);
      column[0] = *xy++;
      column[1] = *xy++;
    }
    block->parts[p] = part;
  }
  return block;
}

/* The union of the park and an ellipse around the lake, in the map's coordinates. */
static Eaoi_AreaOfInterest *MakeAoi(const Eprj_MapInfo *map, Eerr_ErrorReport **err) {
  /* The park and, as a second ring, the pond, as the annotation example draws them. */
  static const double park[] = {380, 40, 610, 40, 610, 210, 380, 210, 450, 90, 530, 90, 530, 150, 450, 150};
  static const int parkCounts[] = {4, 4};
  static const double seed[] = {170, 350, 171, 350, 171, 351};
  static const int seedCounts[] = {3};
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, err);
  Efga_CoordinateBlock *block = NULL;
  Eaoi_AoiObject *member = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  Eant_Element *ellipse = NULL;
  if (!area) return NULL;
  if ((block = Coordinates(park, parkCounts, 2, err)) != NULL) member = eaoi_AoiObjectCreateFromCoordBlock(map, NULL, block, err);
  efga_CoordBlockDelete(block, NULL);
  if (member) eaoi_AddAoiObject(area, member, err);
  eaoi_AoiObjectDelete(member, NULL);
  member = NULL;
  if (!Check(err, "the park")) goto failed;
  /* The lake's member: an annotation member whose one element is an ellipse. */
  if ((block = Coordinates(seed, seedCounts, 1, err)) != NULL) member = eaoi_AoiObjectCreateFromCoordBlock(map, NULL, block, err);
  efga_CoordBlockDelete(block, NULL);
  if (member) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, NULL, "meters", err);
  if (conversion) {
    Eant_AnnotationInfo *annotation = ((Eaoi_AntAoiInfo *)member->info)->annotation;
    ellipse = eant_EllipseElementSetValues(annotation, NULL, conversion, err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                                           "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters",
                                           EANT_ELEMKEY_FILLSTYLE, 0, EANT_ELEMKEY_ELLIPSECENTER, 170.0, 350.0,
                                           EANT_ELEMKEY_ELLIPSEAXES, 115.0, 90.0, EANT_ELEMKEY_ELLIPSEORIENTATION,
                                           0.35, EANT_ELEMKEY_END);
    if (ellipse) {
      eant_ElementListFree(&annotation->elements);
      annotation->elements = ellipse;
      eaoi_AddAoiObject(area, member, err);
    }
  }
  eant_CoordSysConversionFree(&conversion);
  eaoi_AoiObjectDelete(member, NULL);
  if (!Check(err, "the lake's ellipse")) goto failed;
  return area;
failed:
  eaoi_AreaOfInterestDelete(area, NULL);
  return NULL;
}

/* The layer's masks, window by window, put together into mask (WIDTH x HEIGHT bytes). */
static int RenderMasks(Eimg_Layer *layer, unsigned char *mask, Eerr_ErrorReport **err) {
  Egda_BaseData *rect = eimg_PixelRectCreate(WINDOW, WINDOW, EGDA_TYPE_U8, err);
  int x, y, r;
  if (!rect) return Check(err, "the window's rectangle");
  for (y = 0; y < HEIGHT && !*err; y += WINDOW)
    for (x = 0; x < WIDTH && !*err; x += WINDOW) {
      const int w = WIDTH - x < WINDOW ? WIDTH - x : WINDOW, h = HEIGHT - y < WINDOW ? HEIGHT - y : WINDOW;
      if (eaoi_LayerAoiRender(layer, x, y, w, h, rect, err) != 0) break;
      for (r = 0; r < h; ++r) memcpy(mask + (size_t)(y + r) * WIDTH + x, rect->origin + (size_t)r * (size_t)rect->pitch, (size_t)w);
    }
  eimg_PixelRectDelete(rect, NULL);
  return Check(err, "rendering the masks");
}

/* Draws the annotation layer into the image as the annotation example does (white first). */
static int Draw(Eevg_Control *control, Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                ExampleImage *image, Eerr_ErrorReport **err) {
  Eevg_DeviceInfo *device = eevg_DeviceInfoCreate(err);
  Eevg_WorldInfo *world = device ? eevg_WorldInfoCreate(err) : NULL;
  Eevg_GrIOInfo *io = world ? eevg_GrIOInfoCreate(err) : NULL;
  Eevg_Drawing *drawing = NULL;
  int ok = 0;
  memset(image->rgb, 255, (size_t)image->width * (size_t)image->height * 3);
  if (io) {
    device->deviceType = 0;
    device->width = image->width;
    device->height = image->height;
    device->lineWidthUnit = 3;
    device->antiAlias = 1;
    device->colorMode = EEVG_TRUECOLOR;
    world->lowerLeft->x = -MARGIN;
    world->lowerLeft->y = -MARGIN - BAND;
    world->upperRight->x = image->width - MARGIN - 1;
    world->upperRight->y = image->height - MARGIN - BAND - 1;
    io->userData = image;
    io->getPixel = ExampleGetPixel;
    io->putPixel = ExamplePutPixel;
    drawing = eevg_DrawingInit(control, device, world, io, err);
  }
  if (drawing) {
    eant_AnnotationRender(info, NULL, conversion, drawing, err);
    ok = !*err;
    eevg_DrawingEnd(drawing, ok ? err : NULL);
    ok = ok && !*err;
  }
  eevg_DrawingFree(&drawing, NULL);
  eevg_WorldInfoFree(&world);
  eevg_DeviceInfoFree(&device);
  eevg_GrIOInfoFree(&io);
  return Check(err, "drawing the map") && ok;
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "area_of_interest.png";
  const char *antName = argc > 2 ? argv[2] : "annotation_layer.ovr";
  char *rasterName = ExampleBeside(output, ".img"), *layerName = ExampleBeside(output, ".img(:Layer_1)");
  char *aoiName = ExampleBeside(output, ".aoi"), *folder = strdup(antName), *slash;
  unsigned char *mask = calloc((size_t)WIDTH * HEIGHT, 1), *again = calloc((size_t)WIDTH * HEIGHT, 1);
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  Eant_Layer *map = NULL;
  Eprj_MapInfo *grid = NULL;
  Eimg_Layer *layer = NULL;
  Eaoi_AreaOfInterest *area = NULL, *readBack = NULL;
  Ehfa_File *file = NULL;
  ExampleImage image;
  long inside = 0;
  int ok = 0, same = 0;
  size_t i;

  if (!rasterName || !layerName || !aoiName || !folder || !mask || !again ||
      !ExampleImageCreate(&image, WIDTH + 2 * MARGIN, HEIGHT + 2 * MARGIN + BAND))
    return 1;
  /* The annotation layer's symbol libraries and preferences are found beside it. */
  if ((slash = strrchr(folder, '/')) != NULL) *slash = '\0';
  if (!getenv("NORIX_PREFERENCES_PATH")) setenv("NORIX_PREFERENCES_PATH", slash ? folder : ".", 1);
  if (!getenv("NORIX_SYMBOL_PATH")) setenv("NORIX_SYMBOL_PATH", slash ? folder : ".", 1);

  toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err) control = eevg_Init(&err);
  if (!err) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
  if (!err) map = eant_LayerOpen(toolkit, control, antName, "r", &err);
  ok = Check(&err, "opening the annotation layer") && Draw(control, map->antInfo, conversion, &image, &err);

  /* The raster layer on the map's grid, and the area of interest attached to it. */
  if (ok && (grid = Grid(&err)) != NULL) {
    remove(rasterName);
    layer = eimg_LayerCreate(layerName, EIMG_THEMATIC, EGDA_TYPE_U8, WIDTH, HEIGHT, toolkit, &err, 0);
    if (layer) eimg_MapInfoWrite(layer, grid, &err);
    if (!err) area = MakeAoi(grid, &err);
    if (area) eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_AOI, area, 0);
    ok = Check(&err, "the raster layer and its area of interest") && RenderMasks(layer, mask, &err);
  } else {
    ok = ok && Check(&err, "the grid");
  }

  /* The area through an AOI file: the area read back must give the same masks. */
  if (ok) {
    remove(aoiName);
    file = ehfa_FileCreate(aoiName, toolkit, &err);
    if (file) eaoi_WriteAoiToHfaFile(file, NULL, NULL, area, &err);
    if (file) ehfa_FileClose(file, err ? NULL : &err);
    if (!err) file = ehfa_FileOpen(aoiName, "r", toolkit, &err);
    if (file) readBack = eaoi_ReadAoiFromHfaFile(file, NULL, NULL, &err);
    if (file) ehfa_FileClose(file, NULL);
    if (readBack) eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_AOI, readBack, 0);
    ok = Check(&err, "the AOI file") && RenderMasks(layer, again, &err);
    same = ok && memcmp(mask, again, (size_t)WIDTH * HEIGHT) == 0;
    if (ok && !same) fprintf(stderr, "area_of_interest: the area read back gives another mask\n");
  }

  /* The map with the area's pixels tinted orange: raster pixel (c, r) is image pixel
     (MARGIN + c, MARGIN + r). */
  if (ok && same) {
    for (i = 0; i < (size_t)WIDTH * HEIGHT; ++i) {
      unsigned char *rgb;
      if (!mask[i]) continue;
      ++inside;
      rgb = image.rgb + (((size_t)MARGIN + i / WIDTH) * (size_t)image.width + MARGIN + i % WIDTH) * 3;
      rgb[0] = (unsigned char)((rgb[0] + 255) / 2);
      rgb[1] = (unsigned char)((rgb[1] + 140) / 2);
      rgb[2] = (unsigned char)(rgb[2] / 2);
    }
    if (inside == 0) {
      fprintf(stderr, "area_of_interest: the area holds no pixel\n");
      ok = 0;
    } else if (!ExampleWritePng(output, &image)) {
      fprintf(stderr, "area_of_interest: cannot write %s\n", output);
      ok = 0;
    } else {
      printf("area_of_interest: wrote %s (%ld pixels of %d inside the area)\n", output, inside, WIDTH * HEIGHT);
    }
  }

  if (layer) eimg_LayerClose(layer, NULL);
  eaoi_AreaOfInterestDelete(readBack, NULL);
  eaoi_AreaOfInterestDelete(area, NULL);
  eprj_MapInfoFree(&grid);
  if (map) eant_LayerClose(map, NULL);
  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  ExampleToolkitEnd(toolkit);
  ExampleImageFree(&image);
  free(mask);
  free(again);
  free(rasterName);
  free(layerName);
  free(aoiName);
  free(folder);
  return ok && same ? 0 : 1;
}
