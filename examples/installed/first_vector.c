/* A first program of vector layers, built against the installed library only: it opens the layers
   named on its command line (a shapefile, a GeoPackage, ...), lists each one's features and
   attributes into a text file, and draws them over each other into a PNG picture. It needs no
   environment variable: the format plug-ins are the installed ones, and the registry of formats
   keeps its configuration in the user's configuration folder. It prints nothing unless something
   fails.

   Usage: first_vector listing.txt picture.png layer... */
#include <stdio.h>
#include <string.h>

#include "eant.h"
#include "eevg.h"
#include "eint.h"
#include "emsc.h"
#include "evec_layer.h"
#include "evec_render.h"
#include "example_image.h"
#include "exfr.h"

#define MAX_LAYERS 8

static int Failed(Eerr_ErrorReport **err, const char *what, const char *name) {
  if (!*err) return 0;
  fprintf(stderr, "first_vector: %s %s failed\n", what, name);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* The number of vertices of feature `record` (all rings of a polygon). */
static int32_t Vertices(MVS *layer, int32_t record, Eerr_ErrorReport **err) {
  int32_t count = 0, a = 0, b = 0, i;
  if (layer->layerType == EVEC_LAYER_POLYGON) {
    Efga_CoordinateBlock *rings = evec_ReadPolygon2(layer, record, &a, &b, err);
    for (i = 0; rings && i < rings->count; ++i)
      if (rings->parts[i]) count += rings->parts[i]->columns;
    efga_CoordBlockDelete(rings, NULL);
  } else {
    Egda_BaseData *points = evec_MatrixCreate(2, 1, err);
    if (points) {
      count = layer->layerType == EVEC_LAYER_POINT ? evec_ReadPoint(layer, points, record, &a, &b, err)
                                       : evec_ReadArc(layer, points, 0, record, &a, &b, err);
      evec_MatrixDelete(points, NULL);
    }
  }
  return count;
}

/* Lists the layer: its name, kind and columns, then one line per feature with its vertex count and
   its attributes (the attribute table of the layer's features is read straight after opening). */
static int List(MVS *layer, const char *name, FILE *out, Eerr_ErrorReport **err) {
  int32_t rows = 0, columns = 0, record, column;
  evec_GetAttTableInfo(layer, &rows, &columns, err);
  if (*err) return 0;
  fprintf(out, "%s: %s, %d features\n", name,
          layer->layerType == EVEC_LAYER_POINT ? "points" : layer->layerType == EVEC_LAYER_POLYGON ? "polygons" : "lines",
          (int)rows);
  for (column = 0; column < columns; ++column) {
    const attrInfo *info = evec_GetColumnInfo(layer, column);
    const int32_t type = evec_GetColumnType(layer, column);
    fprintf(out, "  column %s: %s\n", info && info->name ? info->name : "?",
            type == EVEC_COLUMN_TEXT ? "text" : type == EVEC_COLUMN_REAL ? "real"
            : type == EVEC_COLUMN_INTEGER ? "integer" : type == EVEC_COLUMN_DATE ? "date" : "other");
  }
  for (record = 1; record <= rows && !*err; ++record) {
    fprintf(out, "  %d: %d vertices", (int)record, (int)Vertices(layer, record, err));
    for (column = 0; column < columns && !*err; ++column) {
      double number = 0;
      char *text = NULL;
      evec_GetAttributeByRecNum(layer, record, column, &number, &text, err);
      if (text) fprintf(out, ", %s", text);
      else fprintf(out, ", %g", number);
      emsc_HeapFree(text);
    }
    fprintf(out, "\n");
  }
  return !*err;
}

int main(int argc, char **argv) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  MVS *layers[MAX_LAYERS] = {NULL};
  Eevg_DeviceInfo *device = NULL;
  Eevg_WorldInfo *world = NULL;
  Eevg_GrIOInfo *io = NULL;
  Eevg_Drawing *drawing = NULL;
  _exfr_XForm *identity = NULL;
  ExampleImage image;
  FILE *listing;
  int count = argc - 3, ok = 1, i;
  long painted = 0, p;

  if (argc < 4 || count > MAX_LAYERS) {
    fprintf(stderr, "usage: first_vector listing.txt picture.png layer...\n");
    return 2;
  }
  listing = fopen(argv[1], "w");
  if (!listing || !ExampleImageCreate(&image, 200, 200)) return 1;
  /* Start: the toolkit record, the annotation package (symbols of the symbologies), the renderer. */
  toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err) control = eevg_Init(&err);
  if (!err) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
  ok = !Failed(&err, "starting", "");
  /* Open and list each layer. */
  for (i = 0; ok && i < count; ++i) {
    layers[i] = evec_LayerOpen(argv[i + 3], 0, 0, &err);
    ok = layers[i] && !Failed(&err, "opening", argv[i + 3]);
    ok = ok && List(layers[i], argv[i + 3], listing, &err) && !Failed(&err, "listing", argv[i + 3]);
  }
  /* Draw them onto a callback device that paints the image: the world is 200 x 200 map units. */
  if (ok) {
    device = eevg_DeviceInfoCreate(&err);
    world = device ? eevg_WorldInfoCreate(&err) : NULL;
    io = world ? eevg_GrIOInfoCreate(&err) : NULL;
    identity = exfr_XFormNew();
    if (io && identity) {
      ExampleDeviceSet(device, world, io, &image, 0, 0, 199, 199, 3);
      drawing = eevg_DrawingInit(control, device, world, io, &err);
    }
    for (i = 0; drawing && i < count && !err; ++i)
      evec_Render(layers[i], 0, identity, conversion, drawing, NULL, NULL, toolkit, &err);
    if (drawing && !err) eevg_DrawingEnd(drawing, &err);
    ok = drawing && !Failed(&err, "drawing", "the layers");
    for (p = 0; p < 200L * 200 * 3; ++p) painted += image.rgb[p] != 255;
    if (ok && (painted == 0 || !ExampleWritePng(argv[2], &image))) {
      fprintf(stderr, "first_vector: no picture (%ld values painted)\n", painted);
      ok = 0;
    }
  }
  /* End. */
  eevg_DrawingFree(&drawing, NULL);
  exfr_XFormFree(&identity, NULL);
  eevg_WorldInfoFree(&world);
  eevg_DeviceInfoFree(&device);
  eevg_GrIOInfoFree(&io);
  for (i = 0; i < count; ++i)
    if (layers[i]) evec_LayerClose(layers[i], NULL);
  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  if (toolkit) {
    /* The annotation package's data, before the record that holds it. */
    Eant_InitData *data = (Eant_InitData *)toolkit->annotationData;
    toolkit->annotationData = NULL;
    eant_InitDataFree(&data);
    eint_DeInit();
  }
  ExampleImageFree(&image);
  if (fclose(listing) != 0) ok = 0;
  return ok ? 0 : 1;
}
