/* Annotation layers: a layer made holding a text in the default text style, drawn into an image
   (annotation.png) and written (annotation.ovr). */
#include <stdio.h>

#include "eant.h"
#include "eint.h"
#include "ellm.h"
#include "example_image.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "annotation: %s failed\n", what);
  eerr_PrintErrorReportNoZAV(*err);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  Eant_Layer *layer = NULL;
  Eant_Element *text = NULL;
  Eevg_Drawing *drawing = NULL;
  Eevg_DeviceInfo device = {0};
  Eevg_GrIOInfo io = {0};
  Eevg_Coord lowerLeft = {0, 0}, upperRight = {319, 99};
  Eevg_WorldInfo world = {&lowerLeft, &upperRight};
  ExampleImage image;
  long painted = 0, i;
  int ok = 0;

  /* Start: the toolkit record, the annotation package, the renderer. */
  toolkit = eint_InitToolkit(&err);
  if (toolkit) eant_Init(toolkit, &err);
  if (!err) control = eevg_Init(&err);
  /* Map and page in meters, one to one; the image shows 320 x 100 meters, y upward. */
  if (!err) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
  remove("annotation.ovr");
  if (!err) layer = eant_LayerNew(toolkit, control, "annotation.ovr", NULL, NULL, &err);
  if (!Failed(&err, "starting") && ExampleImageCreate(&image, 320, 100)) {
    /* A text 40 meters high in the default text style (number 0), centred in the map. */
    text = eant_TextElementSetValues(layer->antInfo, NULL, conversion, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                                     "meters", EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_TEXT,
                                     EANT_LOCAL, "Taviron", EANT_ELEMKEY_TEXTSTYLE, 0, EANT_ELEMKEY_TEXTALIGNMENT,
                                     EEVG_XCENTER, EEVG_YCENTER, EANT_ELEMKEY_TEXTORIGIN, 160.0, 50.0,
                                     EANT_ELEMKEY_TEXTSCALE, 40.0, EANT_ELEMKEY_END);
    if (text) layer->antInfo->elements = (Eant_Element *)ellm_Add(layer->antInfo->elements, ELLM_APPEND, text);
    /* Draw onto a callback device that paints the image. */
    device.width = image.width;
    device.height = image.height;
    device.lineWidthUnit = 3; /* widths in map units */
    device.colorMode = EEVG_TRUECOLOR;
    io.userData = &image;
    io.getPixel = ExampleGetPixel;
    io.putPixel = ExamplePutPixel;
    if (text) drawing = eevg_DrawingInit(control, &device, &world, &io, &err);
    if (drawing) {
      eant_AnnotationRender(layer->antInfo, NULL, conversion, drawing, &err);
      if (!err) eevg_DrawingEnd(drawing, &err);
      eevg_DrawingFree(&drawing, NULL);
    }
    if (!Failed(&err, "drawing")) {
      for (i = 0; i < 320L * 100 * 3; ++i) painted += image.rgb[i] != 255;
      ok = painted > 0 && ExampleWritePng("annotation.png", &image);
      eant_AnnotationWrite(layer, &err);
      ok = !Failed(&err, "writing the layer") && ok;
    }
    ExampleImageFree(&image);
  }
  /* End: the layer, the conversion, the renderer, the annotation package, the toolkit record. */
  if (layer) eant_LayerClose(layer, &err);
  ok = !Failed(&err, "closing the layer") && ok;
  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  if (toolkit) {
    Eant_InitData *data = (Eant_InitData *)toolkit->annotationData;
    toolkit->annotationData = NULL;
    eant_InitDataFree(&data);
    eint_DeInit();
  }
  if (!ok) {
    fprintf(stderr, "annotation: no picture (%ld values painted)\n", painted);
    return 1;
  }
  printf("annotation: drew the text into annotation.png (%ld values painted) and wrote annotation.ovr\n", painted);
  return 0;
}
