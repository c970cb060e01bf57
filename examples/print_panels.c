/* Print panels: a composition of one frame over a synthetic one-band image (a landscape of hills, a
   river and fields, 600 x 600 pixels) on a page of 20 x 15 cm, written as a composition text file
   and opened again, split for a small printer of 400 x 300 dots at 3000 dots per metre (76.2 dots
   per inch), upright, with the 2-cm overlap between pages. The picture shows the map at the
   printer's resolution (600 x 450 dots, its values in greens and yellows) inside a grey margin, each panel's data window (the part
   of the map it prints) outlined in blue and its page window (the data window with the overlap
   around it) outlined in red, dashed, so the overlaps show as red bands across the blue seams.
   The program fails when the data windows do not tile the map, when a page window does not hold
   its data window, or when the page count of the file disagrees with the split.

   Usage: print_panels [output.png]
   (default print_panels.png; the image, the composition and its annotation layer are written
   beside the output, as output_scene.img, output.map and output.map.ovr) */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "eant.h"
#include "eerr.h"
#include "eint.h"
#include "emap.h"
#include "estr.h"
#include "example_image.h"
#include "example_raster.h"

#define SCENE 600
#define MARGIN 40
#define PRINTER_WIDTH 400
#define PRINTER_HEIGHT 300
#define DOTS_PER_INCH 76.2 /* 3000 dots per metre */

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("print_panels", err, what); }

/* The landscape: rolling hills, a winding river and a grid of fields. */
static double Scene(int x, int y) {
  const double hills = 110 + 50 * sin(x / 61.0) * cos(y / 47.0) + 30 * sin((x + y) / 23.0);
  const double river = fabs(y - (300 + 80 * sin(x / 90.0)));
  const double field = ((x / 50 + y / 40) % 2) ? 18 : -18;
  if (river < 9) return 40;
  return hills + field;
}

static void Paint(ExampleImage *image, int x, int y, unsigned char r, unsigned char g, unsigned char b) {
  unsigned char *p;
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
  p = image->rgb + 3 * ((size_t)y * (size_t)image->width + (size_t)x);
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

/* A rectangle's outline in map dots (shifted by the margin), width pixels wide, dashed or not. */
static void Outline(ExampleImage *image, const Emap_PanelWindow *w, int width, int dashed, unsigned char r,
                    unsigned char g, unsigned char b) {
  int i, k;
  for (k = 0; k < width; ++k) {
    const int x0 = MARGIN + w->x + k, y0 = MARGIN + w->y + k;
    const int x1 = MARGIN + w->x + w->width - 1 - k, y1 = MARGIN + w->y + w->height - 1 - k;
    for (i = x0; i <= x1; ++i)
      if (!dashed || (i / 6) % 2 == 0) {
        Paint(image, i, y0, r, g, b);
        Paint(image, i, y1, r, g, b);
      }
    for (i = y0; i <= y1; ++i)
      if (!dashed || (i / 6) % 2 == 0) {
        Paint(image, x0, i, r, g, b);
        Paint(image, x1, i, r, g, b);
      }
  }
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "print_panels.png";
  char *sceneFile = ExampleBeside(output, "_scene.img"), *mapFile = ExampleBeside(output, ".map");
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Emap_Composition *made = NULL, *composition = NULL;
  Emap_PlotFileHeader *header = NULL;
  Emap_PanelSet *set = NULL;
  ExampleImage image = {0, 0, NULL};
  double *band = NULL;
  int status = 1, x, y, i, count;
  unsigned char *covered = NULL;

  if (!sceneFile || !mapFile) goto done;
  toolkit = eint_InitToolkit(&err);
  if (!Check(&err, "eint_InitToolkit")) goto done;
  eant_Init(toolkit, &err);
  if (!Check(&err, "eant_Init")) goto done;

  /* The synthetic image. */
  band = (double *)malloc(sizeof(double) * SCENE * SCENE);
  if (!band) goto done;
  for (y = 0; y < SCENE; ++y)
    for (x = 0; x < SCENE; ++x) band[y * SCENE + x] = Scene(x, y);
  if (!ExampleStoreBands(sceneFile, &band, 1, SCENE, toolkit, &err)) {
    Check(&err, "ExampleStoreBands");
    goto done;
  }

  /* The composition: a page of 20 x 15 cm with one frame showing the image, stored as text. */
  remove(mapFile);
  {
    char *overlay = ExampleBeside(output, ".map.ovr");
    if (overlay) remove(overlay);
    free(overlay);
  }
  made = emap_CompositionCreate(mapFile, toolkit, 0.20, 0.15, "centimeters", 255, 255, 255, &err);
  if (!Check(&err, "emap_CompositionCreate")) goto done;
  {
    Emap_Frame *frame = emap_FrameCreate(1, &err);
    Emap_Layer *layer = emap_LayerCreate(1, &err);
    Emap_GreyScaleLayer *grey = emap_GreyScaleLayerCreate(1, &err);
    if (!frame || !layer || !grey) {
      Check(&err, "creating the frame");
      free(frame);
      goto done;
    }
    strcpy(frame->name, "landscape");
    frame->width = 0.20;
    frame->height = 0.15;
    frame->scale = 1;
    strncpy(grey->name, sceneFile, 255);
    layer->kind = EMAP_GREYSCALE_LAYER;
    layer->data = grey;
    frame->layers = layer;
    made->frames = frame;
  }
  emap_CompositionWriteToAscii(made, &err);
  if (!Check(&err, "emap_CompositionWriteToAscii")) goto done;
  composition = emap_CompositionRead(mapFile, toolkit, &err);
  if (!Check(&err, "emap_CompositionRead")) goto done;

  /* The printer and the split. */
  header = emap_PlotFileHeaderForFile("black", "inches", DOTS_PER_INCH, PRINTER_WIDTH, PRINTER_HEIGHT, &err);
  if (!Check(&err, "emap_PlotFileHeaderForFile")) goto done;
  printf("print_panels: best fit on one page %.3f\n", emap_BestFit(header, composition, EMAP_PANELS_CHOOSE, &err));
  set = emap_PanelsSplit(header, composition, 0, mapFile, 0, 0, 0, EMAP_PANELS_UPRIGHT, 0, 1.0, &err);
  if (!Check(&err, "emap_PanelsSplit")) goto done;
  printf("print_panels: %d panels (%d x %d), pages of %u x %u dots, map %d x %d dots\n", set->count, set->columns,
         set->rows, header->mapWidth, header->mapHeight, (int)ceil(0.20 * header->dotsDensityWidth),
         (int)ceil(0.15 * header->dotsDensityHeight));
  count = emap_PanelNumGet(mapFile, "file", 1.0, 0, "black", "inches", DOTS_PER_INCH, PRINTER_WIDTH,
                           PRINTER_HEIGHT, EMAP_PANELS_UPRIGHT, &err);
  if (!Check(&err, "emap_PanelNumGet")) goto done;
  if (count != set->count) {
    fprintf(stderr, "print_panels: the file takes %d pages, the split %d\n", count, set->count);
    goto done;
  }

  /* The picture: the map at the printer's resolution, the windows over it. */
  {
    const int width = (int)ceil(0.20 * header->dotsDensityWidth), height = (int)ceil(0.15 * header->dotsDensityHeight);
    if (!ExampleImageCreate(&image, width + 2 * MARGIN, height + 2 * MARGIN)) goto done;
    covered = (unsigned char *)calloc((size_t)width * (size_t)height, 1);
    if (!covered) goto done;
    for (y = 0; y < image.height; ++y)
      for (x = 0; x < image.width; ++x) Paint(&image, x, y, 200, 200, 200);
    for (y = 0; y < height; ++y)
      for (x = 0; x < width; ++x) {
        const int sx = x * SCENE / width, sy = y * SCENE / width;
        const unsigned char v = ExampleStretch(band[sy * SCENE + sx], 0, 220);
        Paint(&image, MARGIN + x, MARGIN + y, v, (unsigned char)(v / 2 + 100), (unsigned char)(v / 2 + 40));
      }
    for (i = 0; i < set->count; ++i) {
      const Emap_Panel *panel = set->panels[i];
      const Emap_PanelWindow *d = panel->dataWindow, *p = panel->pageWindow;
      if (p->x > d->x || p->y > d->y || p->x + p->width < d->x + d->width || p->y + p->height < d->y + d->height) {
        fprintf(stderr, "print_panels: page window of panel %d does not hold its data window\n", i);
        goto done;
      }
      for (y = d->y; y < d->y + d->height; ++y)
        for (x = d->x; x < d->x + d->width; ++x) {
          if (x < 0 || y < 0 || x >= width || y >= height || covered[y * width + x]) {
            fprintf(stderr, "print_panels: data windows overlap or leave the map at (%d, %d)\n", x, y);
            goto done;
          }
          covered[y * width + x] = 1;
        }
      printf("print_panels: %s data (%d, %d, %d, %d) page (%d, %d, %d, %d)\n", panel->name, d->x, d->y, d->width,
             d->height, p->x, p->y, p->width, p->height);
    }
    for (i = 0; i < width * height; ++i)
      if (!covered[i]) {
        fprintf(stderr, "print_panels: dot %d of the map is on no panel\n", i);
        goto done;
      }
    for (i = 0; i < set->count; ++i) Outline(&image, set->panels[i]->pageWindow, 2, 1, 220, 30, 30);
    for (i = 0; i < set->count; ++i) Outline(&image, set->panels[i]->dataWindow, 3, 0, 20, 40, 200);
  }
  if (!ExampleWritePng(output, &image)) {
    fprintf(stderr, "print_panels: cannot write %s\n", output);
    goto done;
  }
  printf("print_panels: wrote %s\n", output);
  status = 0;

done:
  emap_PanelsDelete(set, NULL);
  emap_PlotFileHeaderDelete(header, NULL);
  emap_CompositionDelete(composition, NULL);
  emap_CompositionDelete(made, NULL);
  eerr_DeleteErrorReportEx(&err);
  ExampleImageFree(&image);
  free(covered);
  free(band);
  free(sceneFile);
  free(mapFile);
  ExampleToolkitEnd(toolkit);
  return status;
}
