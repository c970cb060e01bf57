/* Vector layers: a shapefile of wells (points) and one of roads (lines) opened, the wells'
   attributes read straight after opening, the roads that cross a box found by a search, and both
   layers drawn with their default symbology into vector.png.

   Usage: vector wells.shp roads.shp (examples/installed/write_vector_data.c writes both with
   GDAL's own calls:
     cc write_vector_data.c -o write_vector_data $(pkg-config --cflags --libs gdal)
     ./write_vector_data roads.shp parcels.gpkg wells.shp) */
#include <stdio.h>

#include "eant.h"
#include "eevg.h"
#include "eint.h"
#include "emsc.h"
#include "evec_layer.h"
#include "evec_render.h"
#include "example_image.h"
#include "exfr.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "vector: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(int argc, char **argv) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  MVS *wells = NULL, *roads = NULL;
  Egda_BaseData *box = NULL, *points = NULL;
  Eevg_DeviceInfo device = {0};
  Eevg_Coord worldLowerLeft = {0, 0}, worldUpperRight = {0, 0};
  Eevg_WorldInfo world = {&worldLowerLeft, &worldUpperRight};
  Eevg_GrIOInfo io = {0};
  Eevg_Drawing *drawing = NULL;
  _exfr_XForm *identity = NULL;
  ExampleImage image;
  int32_t rows = 0, columns = 0, record, feature = 0, a = 0, b = 0, found = 0;
  long inked = 0, p;
  int written;

  if (argc != 3) {
    fprintf(stderr, "usage: vector wells.shp roads.shp\n"
                    "(examples/installed/write_vector_data.c writes both: see the comment at the top of vector.c)\n");
    return 2;
  }
  if (!ExampleImageCreate(&image, 200, 200)) return 2;
  /* Start: the toolkit record, the annotation package (symbols of the symbologies), the renderer. */
  toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err) control = eevg_Init(&err);
  /* Paper sizes (the default symbology's 2-point circles and half-point lines) reach the map through
     the conversion: one map unit a point, as the picture below has one map unit a pixel. (A page
     in map units, "meters" over "meters", would make a 2-point symbol 0.7 mm across.) */
  if (!err) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
  if (Failed(&err, "starting")) return 1;

  /* Open: the format is found by the file's extension; no set-up is needed. */
  wells = evec_LayerOpen(argv[1], 0, 0, &err);
  if (wells) roads = evec_LayerOpen(argv[2], 0, 0, &err);
  if (Failed(&err, "opening the layers")) return 1;

  /* Attributes: rows and columns, then each value (a text comes as a heap string). */
  evec_GetAttTableInfo(wells, &rows, &columns, &err);
  for (record = 1; record <= rows && !err; ++record) {
    double number = 0;
    char *name = NULL;
    evec_GetAttributeByRecNum(wells, record, 0, &number, &name, &err);
    if (name) printf("well %d: %s\n", (int)record, name);
    emsc_HeapFree(name);
  }
  if (Failed(&err, "reading the attributes")) return 1;

  /* Search: the roads that cross the box (column 0 its lower-left corner, column 1 its upper-right). */
  box = evec_MatrixCreate(2, 2, &err);
  points = err ? NULL : evec_MatrixCreate(2, 1, &err);
  if (!err) {
    double *lowerLeft = (double *)box->origin, *upperRight = (double *)(box->origin + box->pitch);
    lowerLeft[0] = 90, lowerLeft[1] = 50; /* x, y: each point is a column, pitch bytes apart */
    upperRight[0] = 110, upperRight[1] = 70;
    evec_InitBoxSearch(roads, box, &err);
  }
  while (!err && evec_ReadNextArc(roads, points, 0, &feature, &a, &b, &err) > 0) {
    printf("road %d crosses the box\n", (int)feature);
    ++found;
  }
  if (Failed(&err, "the search")) return 1;

  /* Draw: a callback device paints the image; the world is 200 x 200 map units, y upward. */
  identity = exfr_XFormNew();
  ExampleDeviceSet(&device, &world, &io, &image, 0, 0, 199, 199, 3);
  drawing = eevg_DrawingInit(control, &device, &world, &io, &err);
  if (drawing) evec_Render(roads, 0, identity, conversion, drawing, NULL, NULL, toolkit, &err);
  if (drawing && !err) evec_Render(wells, 0, identity, conversion, drawing, NULL, NULL, toolkit, &err);
  if (drawing && !err) eevg_DrawingEnd(drawing, &err);
  if (Failed(&err, "drawing")) return 1;
  /* Every pixel the layers changed from the white background (their lines are anti-aliased). */
  for (p = 0; p < 200L * 200; ++p) inked += image.rgb[3 * p] + image.rgb[3 * p + 1] + image.rgb[3 * p + 2] < 3 * 255;
  printf("vector.png: %ld pixels inked\n", inked);
  written = ExampleWritePng("vector.png", &image);
  if (!written) fprintf(stderr, "vector: vector.png not written\n");

  /* End. */
  eevg_DrawingFree(&drawing, NULL);
  exfr_XFormFree(&identity, NULL);
  evec_MatrixDelete(box, NULL);
  evec_MatrixDelete(points, NULL);
  evec_LayerClose(wells, NULL);
  evec_LayerClose(roads, NULL);
  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  {
    /* The annotation package's data, before the record that holds it. */
    Eant_InitData *data = (Eant_InitData *)toolkit->annotationData;
    toolkit->annotationData = NULL;
    eant_InitDataFree(&data);
    eint_DeInit();
  }
  ExampleImageFree(&image);
  return rows == 3 && found >= 1 && inked > 0 && written ? 0 : 1;
}
