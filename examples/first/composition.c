/* Map compositions: a page holding one frame made, stored as a text file
   (first.map) and opened again, split into the panels of a small printer, and a colour plane
   separated into the four inks. A composition is data: the library stores, reads and plans it;
   drawing it is the viewer's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eant.h"
#include "eimg.h"
#include "eint.h"
#include "emap.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "composition: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Emap_Composition *made = NULL, *opened = NULL;
  Emap_Frame *frame = NULL;
  Emap_PlotFileHeader *printer = NULL;
  Emap_PanelSet *panels = NULL;
  Egda_BaseDataStack *rgb = err ? NULL : eimg_PixelRectStackCreate(3, 4, 4, EGDA_TYPE_U8, &err);
  Egda_BaseDataStack *inks = err ? NULL : eimg_PixelRectStackCreate(4, 4, 4, EGDA_TYPE_U8, &err);
  int ok = 0;

  if (toolkit && !err) eant_Init(toolkit, &err); /* a composition keeps its annotation in a layer */
  if (Failed(&err, "starting")) return 1;
  remove("first.map");
  remove("first.map.ovr");
  /* Make: the page (width, height, units, background colour), then a frame of the page's size. */
  made = emap_CompositionCreate("first.map", toolkit, 0.20, 0.15, "centimeters", 255, 255, 255, &err);
  if (made) frame = emap_FrameCreate(1, &err);
  if (Failed(&err, "making the composition")) return 1;
  strcpy(frame->name, "overview"); /* a 256-byte buffer */
  frame->width = 0.20;
  frame->height = 0.15;
  frame->scale = 1;
  made->frames = frame;
  /* Store as text, then open again. */
  emap_CompositionWriteToAscii(made, &err);
  if (!err) opened = emap_CompositionRead("first.map", toolkit, &err);
  if (Failed(&err, "storing and opening first.map")) return 1;
  printf("first.map: %g x %g, frame \"%s\"\n", opened->width, opened->height,
         opened->frames ? opened->frames->name : "(none)");

  /* Panels: a printer at 100 dots an inch whose pages are 400 x 300 dots. */
  printer = emap_PlotFileHeaderForFile("black", "inches", 100, 400, 300, &err);
  if (printer) panels = emap_PanelsSplit(printer, opened, 0, "first.map", 0, 0, 0, EMAP_PANELS_UPRIGHT, 0, 1.0, &err);
  if (Failed(&err, "splitting into panels")) return 1;
  printf("panels: %d (%d x %d)\n", panels->count, panels->columns, panels->rows);

  /* Separation: an orange plane (red, green, blue) into the planes black, cyan, magenta, yellow. */
  memset(rgb->layers[0]->data, 255, 16);
  memset(rgb->layers[1]->data, 128, 16);
  memset(rgb->layers[2]->data, 0, 16);
  emap_PixrectStackRGBToCMYK(rgb, inks, 4, 4, EMAP_SUBTRACTIVE, NULL, &err);
  if (Failed(&err, "the separation")) return 1;
  printf("inks: black %d, cyan %d, magenta %d, yellow %d\n", inks->layers[0]->data[0], inks->layers[1]->data[0],
         inks->layers[2]->data[0], inks->layers[3]->data[0]);
  ok = opened->frames && strcmp(opened->frames->name, "overview") == 0 && panels->count >= 1;

  emap_PanelsDelete(panels, NULL);
  emap_PlotFileHeaderDelete(printer, NULL);
  emap_CompositionDelete(opened, NULL);
  emap_CompositionDelete(made, NULL);
  eimg_PixelRectStackDelete(rgb, NULL);
  eimg_PixelRectStackDelete(inks, NULL);
  {
    Eant_InitData *data = (Eant_InitData *)toolkit->annotationData;
    toolkit->annotationData = NULL;
    eant_InitDataFree(&data);
    eint_DeInit();
  }
  return ok ? 0 : 1;
}
