/* Drawing with the renderer alone: a filled and outlined square, a wide line, an ellipse and a
   text drawn onto a callback device that paints an RGB image, written as draw.png. */
#include <stdio.h>

#include "eevg.h"
#include "eint.h"
#include "estr.h"
#include "example_image.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "draw: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* A colour from the renderer's heap (styles own their colours and free them). */
static Eevg_Color *Color(int red, int green, int blue, Eerr_ErrorReport **err) {
  Eevg_Color *color = eevg_ColorCreate(err);
  if (!color) return NULL;
  color->red = red;
  color->green = green;
  color->blue = blue;
  color->opacity = 255;
  return color;
}

/* A solid line style of one line of the width (world units) and colour. */
static Eevg_LineStyle *LineStyle(double width, int red, int green, int blue, Eerr_ErrorReport **err) {
  Eevg_LineStyle *style = eevg_LineStyleCreate(err);
  if (!style || !eevg_LineCompositionCreate(1, &style->composition, err)) {
    eevg_LineStyleFree(&style);
    return NULL;
  }
  style->composition.data[0].color = Color(red, green, blue, err);
  style->composition.data[0].width = width;
  style->displayLine = 1;
  style->lineJoin = EEVG_ROUND_JOIN;
  style->startLineEnd = style->endLineEnd = style->markEnd = EEVG_ROUND_END;
  return style;
}

/* A fill style painting the colour, outlined by the line style given (null: no outline). */
static Eevg_FillStyle *FillStyle(int red, int green, int blue, Eevg_LineStyle *outline,
                                 Eerr_ErrorReport **err) {
  Eevg_FillStyle *style = eevg_FillStyleCreate(err);
  if (style) style->pattern = eevg_FillPatternCreate(err);
  if (!style || !style->pattern) {
    eevg_FillStyleFree(&style);
    return NULL;
  }
  style->fill = 1;
  style->pattern->color = Color(red, green, blue, err);
  style->trace = outline != NULL;
  style->traceStyle = outline;
  return style;
}

int main(void) {
  /* A square and a zigzag line, each a coordinate block of one part: a 2 x 4 matrix, stored
     column by column (point j at origin + j * pitch: x, then y). */
  static const double kSquare[4][2] = {{10, 10}, {60, 10}, {60, 60}, {10, 60}};
  static const double kZigzag[4][2] = {{80, 15}, {110, 55}, {140, 15}, {170, 55}};
  Eerr_ErrorReport *err = NULL;
  Eevg_Control *control = NULL;
  Eevg_LineStyle *road = NULL, *outline = NULL;
  Eevg_FillStyle *field = NULL, *pond = NULL;
  Eevg_TextStyle *label = NULL;
  Efga_CoordinateBlock *square = NULL, *zigzag = NULL;
  Eevg_Drawing *drawing = NULL;
  Eevg_DeviceInfo device = {0};
  Eevg_GrIOInfo io = {0};
  Eevg_Coord lowerLeft = {0, 0}, upperRight = {199, 99}, centre = {165, 82}, textAt = {80, 94};
  Eevg_WorldInfo world = {&lowerLeft, &upperRight};
  ExampleImage image;
  long painted = 0, i;
  int point, axis, ok = 0;

  /* The toolkit record, then the renderer with its fonts and font servers. */
  if (eint_InitToolkit(&err)) control = eevg_Init(&err);
  if (!err) square = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &err);
  if (!err) zigzag = efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &err);
  if (Failed(&err, "starting")) return 1;
  for (point = 0; point < 4; ++point)
    for (axis = 0; axis < 2; ++axis) {
      ((double *)(square->parts[0]->origin + point * square->parts[0]->pitch))[axis] = kSquare[point][axis];
      ((double *)(zigzag->parts[0]->origin + point * zigzag->parts[0]->pitch))[axis] = kZigzag[point][axis];
    }

  /* Styles: widths and text heights in world units (lineWidthUnit 3 below). */
  road = LineStyle(4, 200, 40, 40, &err);
  if (!err) outline = LineStyle(1, 0, 0, 0, &err); /* the field's outline: the fill style takes it */
  if (!err && outline) field = FillStyle(120, 200, 90, outline, &err);
  if (!err) pond = FillStyle(60, 110, 220, NULL, &err);
  if (!err) label = eevg_TextStyleCreate(&err);
  if (label) {
    label->fontName = estr_Duplicate("DejaVuSans"); /* a name of the installed font list */
    label->textHeight = 12;
    label->textChExt = 1;   /* character width factor: 1 as the font draws it */
    label->textChSpace = 1; /* character spacing: 1 as the font sets the glyphs */
    label->yalign = EEVG_TOP;
    label->xalign = EEVG_XCENTER;
    label->charFillStyle = FillStyle(0, 0, 0, NULL, &err);
  }
  if (Failed(&err, "making the styles") || !road || !field || !pond || !label || !label->charFillStyle)
    return 1;

  /* The device: 200 x 100 pixels of an RGB image, y upward in the world. */
  if (!ExampleImageCreate(&image, 200, 100)) return 1;
  device.width = image.width;
  device.height = image.height;
  device.lineWidthUnit = 3;
  device.colorMode = EEVG_TRUECOLOR;
  io.userData = &image;
  io.getPixel = ExampleGetPixel;
  io.putPixel = ExamplePutPixel;
  drawing = eevg_DrawingInit(control, &device, &world, &io, &err);
  if (drawing) {
    eevg_DrawPolygon(drawing, field, square, &err);
    if (!err) eevg_DrawPolyLine(drawing, road, 0, zigzag, &err);
    if (!err) eevg_DrawEllipse(drawing, pond, &centre, 20, 8, 0, &err);
    if (!err) eevg_DrawText(drawing, label, &textAt, "Taviron", &err);
    if (!err) eevg_DrawingEnd(drawing, &err);
    eevg_DrawingFree(&drawing, NULL);
  }
  if (!Failed(&err, "drawing")) {
    for (i = 0; i < 200L * 100 * 3; ++i) painted += image.rgb[i] != 255;
    ok = painted > 0 && ExampleWritePng("draw.png", &image);
  }
  printf("draw: %ld values painted, draw.png %s\n", painted, ok ? "written" : "not written");

  ExampleImageFree(&image);
  eevg_TextStyleFree(&label);
  eevg_FillStyleFree(&pond);
  eevg_FillStyleFree(&field);
  eevg_LineStyleFree(&road);
  efga_CoordBlockDelete(square, NULL);
  efga_CoordBlockDelete(zigzag, NULL);
  eevg_Free(&control, NULL);
  eint_DeInit();
  return ok ? 0 : 1;
}
