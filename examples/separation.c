/* Printing a pseudo-colour layer: a synthetic class-and-elevation image is mapped through a lookup
   table (a colour ramp for the land, blues for the water) with partial opacity over a grey base,
   and the composed colour image is separated into cyan, magenta, yellow and black inks. The
   picture (separation.png, or the name given) shows the composed image on the left and the four
   ink planes beside it, each as its ink on white, each panel framed and captioned (the captions
   need the FreeType font server). The program fails when a pixel that the table
   leaves transparent does not keep the base, or when the grey base does not separate into black
   ink alone. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include "eevg.h"
#include "egda.h"
#include "eimg.h"
#include "emap.h"
#include "estr.h"
#include "example_image.h"

#define SIZE 192 /* pixels of each panel, square */
#define GAP 6    /* white between the panels */
#define BASE 170 /* the grey the layer is drawn over */
#define CAPTION 26 /* the band under the panels that holds their captions */

/* The data value of a pixel: 0 (no data, transparent) outside a disc, 1 to 39 water by depth,
   40 to 255 land by elevation. */
static uint8_t Value(int x, int y) {
  const double dx = x - SIZE / 2.0, dy = y - SIZE / 2.0, r = sqrt(dx * dx + dy * dy);
  const double hills = 40 + 90 * (1 + sin(x / 17.0) * cos(y / 23.0)) + 0.4 * (SIZE - y);
  const double lake = (x - 70.0) * (x - 70.0) + (y - 80.0) * (y - 80.0);
  if (r > SIZE * 0.46) return 0;
  if (lake < 32.0 * 32.0) return (uint8_t)(1 + 38 * (1 - sqrt(lake) / 32.0));
  return (uint8_t)(hills > 255 ? 255 : hills);
}

/* Colours and opacities of the data values: water from light blue at the shore to dark blue at the
   deepest, land from green to brown to white; the land half opaque at the low values, fully at
   the high ones; 0 is transparent. */
static void FillTable(Emap_LookupTable *table) {
  int v;
  for (v = 0; v < 256; ++v) {
    int32_t red, green, blue;
    if (v < 40) {
      red = (int32_t)(120 - 2.5 * v);
      green = (int32_t)(200 - 3.5 * v);
      blue = (int32_t)(240 - 1.5 * v);
    } else {
      const double t = (v - 40) / 215.0;
      red = (int32_t)(60 + 170 * t);
      green = (int32_t)(150 - 40 * t + 120 * t * t);
      blue = (int32_t)(60 + 180 * t * t);
    }
    table->tables[0][v] = red;
    table->tables[1][v] = green;
    table->tables[2][v] = blue;
    table->weights[v] = v == 0 ? 0.0 : v < 40 ? 0.9 : 0.55 + 0.45 * (v - 40) / 215.0;
  }
}

static uint8_t At(const Egda_BaseData *plane, int x, int y) { return plane->origin[(size_t)y * plane->pitch + x]; }

/* Paints panel i: the colour stack as it is (ink < 0) or plane ink of the separation as ink on
   white (the ink's colour where the plane is full, white where it is empty). */
static void Paint(ExampleImage *image, int panel, const Egda_BaseDataStack *stack, int ink) {
  static const int kInk[4][3] = {{0, 0, 0}, {0, 174, 239}, {236, 0, 140}, {255, 242, 0}}; /* k, c, m, y */
  int x, y, k;
  for (y = 0; y < SIZE; ++y)
    for (x = 0; x < SIZE; ++x) {
      const double at[2] = {panel * (SIZE + GAP) + x, y};
      unsigned char *p = ExamplePixelAt(image, at);
      if (!p) continue;
      if (ink < 0) {
        for (k = 0; k < 3; ++k) p[k] = At(stack->layers[k], x, y);
      } else {
        const double amount = At(stack->layers[ink], x, y) / 255.0;
        for (k = 0; k < 3; ++k) p[k] = (unsigned char)(255 - amount * (255 - kInk[ink][k]) + 0.5);
      }
    }
}

/* A thin grey frame round panel i. */
static void Frame(ExampleImage *image, int panel) {
  const int left = panel * (SIZE + GAP), right = left + SIZE - 1;
  int i, k;
  for (i = 0; i < SIZE; ++i) {
    const double at[4][2] = {{left + i, 0}, {left + i, SIZE - 1}, {left, i}, {right, i}};
    for (k = 0; k < 4; ++k) {
      unsigned char *p = ExamplePixelAt(image, at[k]);
      if (p) p[0] = p[1] = p[2] = 90;
    }
  }
}

/* The captions, centred under the panels. */
static const char *const kCaptions[5] = {"Composed", "Cyan", "Magenta", "Yellow", "Black"};

static void PaintCaptions(Eevg_Drawing *drawing, void *data, Eerr_ErrorReport **err) {
  Eevg_TextStyle *style = eevg_TextStyleCreate(err);
  int i;
  (void)data;
  if (style) {
    style->fontName = estr_Duplicate("DejaVuSans");
    style->textHeight = 15;
    style->textChExt = 1;
    style->textChSpace = 1;
    style->xalign = EEVG_XCENTER;
    style->yalign = EEVG_YCENTER;
    style->charFillStyle = eevg_FillStyleCreate(err);
  }
  if (style && style->charFillStyle) {
    style->charFillStyle->fill = 1;
    style->charFillStyle->pattern = eevg_FillPatternCreate(err);
    if (style->charFillStyle->pattern) style->charFillStyle->pattern->color = eevg_ColorCreate(err);
    if (style->charFillStyle->pattern && style->charFillStyle->pattern->color)
      style->charFillStyle->pattern->color->opacity = 255; /* black */
  }
  for (i = 0; i < 5 && style && !*err; ++i) {
    Eevg_Coord at;
    at.x = i * (SIZE + GAP) + SIZE / 2.0;
    at.y = CAPTION / 2.0;
    eevg_DrawText(drawing, style, &at, kCaptions[i], err);
  }
  eevg_TextStyleFree(&style);
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "build/separation.png";
  Eerr_ErrorReport *err = NULL;
  Egda_BaseDataStack *data = eimg_PixelRectStackCreate(1, SIZE, SIZE, EGDA_TYPE_U8, &err);
  Egda_BaseDataStack *colours = eimg_PixelRectStackCreate(3, SIZE, SIZE, EGDA_TYPE_U8, &err);
  Egda_BaseDataStack *composed = eimg_PixelRectStackCreate(3, SIZE, SIZE, EGDA_TYPE_U8, &err);
  Egda_BaseDataStack *inks = eimg_PixelRectStackCreate(4, SIZE, SIZE, EGDA_TYPE_U8, &err);
  Emap_LookupTable *table = emap_LookupTableCreate(3, 256, &err);
  ExampleImage image;
  int ok = 0, x, y;

  if (!data || !colours || !composed || !inks || !table || !ExampleImageCreate(&image, 5 * SIZE + 4 * GAP, SIZE + CAPTION)) {
    ExampleCheck("separation", &err, "making the planes");
    return 1;
  }
  for (y = 0; y < SIZE; ++y)
    for (x = 0; x < SIZE; ++x) data->layers[0]->origin[(size_t)y * data->layers[0]->pitch + x] = Value(x, y);
  FillTable(table);

  /* The grey base, the layer's colours through the table, blended by their opacity, separated. */
  emap_PixrectStackFill(composed, SIZE, SIZE, BASE, &err);
  emap_PixrectStackMap(data, colours, SIZE, SIZE, table, &err);
  if (ExampleCheck("separation", &err, "mapping the data")) {
    emap_PixrectStackOpacity(colours, data, composed, SIZE, SIZE, table->weights, NULL, &err);
    emap_PixrectStackRGBToCMYK(composed, inks, SIZE, SIZE, EMAP_SUBTRACTIVE, NULL, &err);
    ok = 1;
  }
  /* A corner lies outside the disc (value 0, transparent): it keeps the grey base, which is black
     ink alone. */
  if (ok && (At(composed->layers[0], 0, 0) != BASE || At(composed->layers[2], 0, 0) != BASE ||
             At(inks->layers[0], 0, 0) != 255 - BASE || At(inks->layers[1], 0, 0) != 0 ||
             At(inks->layers[2], 0, 0) != 0 || At(inks->layers[3], 0, 0) != 0)) {
    fprintf(stderr, "separation: the transparent corner is not the grey base in black ink alone\n");
    ok = 0;
  }
  if (ok) {
    Paint(&image, 0, composed, -1);
    Paint(&image, 1, inks, 1);
    Paint(&image, 2, inks, 2);
    Paint(&image, 3, inks, 3);
    Paint(&image, 4, inks, 0);
    for (x = 0; x < 5; ++x) Frame(&image, x);
    /* The captions: the renderer draws into the image, its world the picture's pixels, y upward. */
    {
      Eevg_Control *control = eevg_Init(&err);
      if (control)
        ExampleDrawOver(control, &image, 0, 0, image.width - 1, image.height - 1, 1, PaintCaptions, NULL, &err);
      eevg_Free(&control, NULL);
      ok = ExampleCheck("separation", &err, "the captions");
    }
    if (ok && !ExampleWritePng(output, &image)) {
      fprintf(stderr, "separation: cannot write %s\n", output);
      ok = 0;
    } else if (ok) {
      printf("separation: wrote %s (composed image, then cyan, magenta, yellow and black ink)\n", output);
    }
  }
  ExampleImageFree(&image);
  emap_LookupTableFree(table, 3);
  eimg_PixelRectStackDelete(inks, NULL);
  eimg_PixelRectStackDelete(composed, NULL);
  eimg_PixelRectStackDelete(colours, NULL);
  eimg_PixelRectStackDelete(data, NULL);
  return ok ? 0 : 1;
}
