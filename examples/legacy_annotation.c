/* Legacy annotation brought into today's model: the program writes, record by record, a small
   annotation file of the older system (128-byte little-endian records: a header, a style library
   record naming a legacy style library, a colour scheme and elements with their data records) and
   that style library (".sty": text styles and line styles), imports them with eant_7xAntFileTo8,
   writes the result as an annotation layer, opens the layer again and draws it into a PNG file.
   The map shows a lake with an island and a pond in colours of the file's colour scheme, a
   meadow in a colour of its own, a cased road (a line style of two lines), a dashed trail and a
   dashed parcel boundary, wells (point elements), a fence around the pond (an unfilled circle),
   three trees (each a symbol: a group of a trunk and a crown), an outlined title and shadowed
   and underlined labels.

   It fails when the layer read back holds other elements (their count, kinds or the children
   of the symbols) than the legacy file, or when it draws another picture than the import did
   before it was written.

   Usage: legacy_annotation [output.png]   (default: legacy_annotation.png; the legacy file, its
   style library and the layer are written in the output's folder, as <output>_legacy.ovr,
   legacy_styles.sty and <output>.ovr) */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "eant.h"
#include "eant_7x.h"
#include "eerr.h"
#include "eevg.h"
#include "eint.h"
#include "example_layer.h"

/* The map: WIDTH x HEIGHT units, one pixel a unit. */
#define WIDTH 640
#define HEIGHT 420

/* The legacy style library, named without a folder (the legacy file lower-cases the name). */
#define STYLE_FILE "legacy_styles.sty"

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("legacy_annotation", err, what); }

/* ---- little-endian records ---- */

typedef struct {
  unsigned char bytes[EANT_7X_RECORD_SIZE];
} Record;

static void Put16(Record *r, int offset, int value) {
  r->bytes[offset] = (unsigned char)(value & 0xff);
  r->bytes[offset + 1] = (unsigned char)((value >> 8) & 0xff);
}

static void Put32(Record *r, int offset, int32_t value) {
  uint32_t bits = (uint32_t)value;
  int i;
  for (i = 0; i < 4; ++i) r->bytes[offset + i] = (unsigned char)(bits >> (8 * i));
}

static void PutFloat(Record *r, int offset, float value) {
  uint32_t bits;
  int32_t word;
  memcpy(&bits, &value, sizeof bits);
  memcpy(&word, &bits, sizeof word);
  Put32(r, offset, word);
}

static void PutText(Record *r, int offset, const char *text) { memcpy(r->bytes + offset, text, strlen(text)); }

static int WriteRecords(const char *path, const Record *records, int count) {
  FILE *file = fopen(path, "wb");
  int ok = file && fwrite(records, sizeof(Record), (size_t)count, file) == (size_t)count;
  if (file && fclose(file) != 0) ok = 0;
  if (!ok) fprintf(stderr, "legacy_annotation: cannot write %s\n", path);
  return ok;
}

/* ---- the legacy style library ---- */

/* A text style: name, font (without ".otl"), outline width, shadow offsets. */
static void TextStyle(Record *r, const char *name, const char *font, float outline, int dx, int dy) {
  PutText(&r[0], 0, name);
  PutFloat(&r[1], 0, 0.0f);  /* slant (degrees) */
  PutFloat(&r[1], 4, 1.0f);  /* character spacing */
  PutFloat(&r[1], 8, 1.0f);  /* character extension */
  PutFloat(&r[1], 12, 0.0f); /* line spacing */
  Put32(&r[1], 16, dx);
  Put32(&r[1], 20, dy);
  PutFloat(&r[1], 24, outline);
  PutText(&r[2], 0, font);
}

/* A line style of one or two lines (widths: the upper line's, then the lower line's) drawn with the
   two-segment pattern mark1, space1, mark2, space2. */
static void LineStyle(Record *r, const char *name, int passes, float upper, float lower, float mark1, float space1,
                      float mark2, float space2) {
  PutText(&r[0], 0, name);
  Put32(&r[1], 0, passes);
  PutFloat(&r[1], 4, upper);
  PutFloat(&r[1], 8, lower);
  PutFloat(&r[1], 12, mark1);
  PutFloat(&r[1], 16, space1);
  PutFloat(&r[1], 20, mark2);
  PutFloat(&r[1], 24, space2);
}

/* The legacy style numbers (from 1). */
enum { TITLE_TEXT = 1, LABEL_TEXT, PLAIN_TEXT };
enum { THIN_LINE = 1, ROAD_LINE, DASHED_LINE, DOT_LINE };

/* The header, then five records for each index: three of the text style, two of the line style. */
static int WriteStyleLibrary(const char *path) {
  Record records[1 + 5 * 4];
  memset(records, 0, sizeof records);
  PutText(&records[0], 0, "demo styles~");
  Put16(&records[0], 14, 1);
  Put16(&records[0], 16, 3); /* text styles */
  Put16(&records[0], 18, 4); /* line styles */
  /* The legacy face "peigmed" is today's "galaxy.otl". */
  TextStyle(&records[1], "Title", "peigmed", 0.8f, 0, 0);
  LineStyle(&records[4], "Thin", 1, 1.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  TextStyle(&records[6], "Label", "peigmed", 0.0f, 2, -2);
  LineStyle(&records[9], "Road", 2, 4.0f, 12.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  TextStyle(&records[11], "Plain", "peigmed", 0.0f, 0, 0);
  LineStyle(&records[14], "Dashed", 1, 2.0f, 0.0f, 9.0f, 5.0f, 3.0f, 5.0f);
  LineStyle(&records[19], "Dot", 1, 9.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f);
  return WriteRecords(path, records, (int)(sizeof records / sizeof records[0]));
}

/* ---- the legacy annotation file ---- */

#define MAX_RECORDS 200
#define MAX_ELEMENTS 40

/* The file being built: records numbered from 1, the chain of top-level records, and the kinds
   (and children) the import is expected to make of the top-level elements. */
typedef struct {
  Record records[MAX_RECORDS];
  int count;
  int last; /* the last record of the top-level chain */
  int32_t kinds[MAX_ELEMENTS];
  int children[MAX_ELEMENTS];
  int elements;
} LegacyFile;

static Record *At(LegacyFile *f, int number) { return &f->records[number - 1]; }

/* A new record of the type (0 when the file is full); elements start with the identity placement
   (m2 = m4 = 1) and colours given directly. */
static int Add(LegacyFile *f, int type) {
  Record *r;
  if (f->count >= MAX_RECORDS) return 0;
  r = &f->records[f->count++];
  memset(r, 0, sizeof *r);
  Put16(r, EANT_7X_REC_TYPE, type);
  if (type >= EANT_FILLED_POLYGON && type <= EANT_LINE_GRID) {
    Put16(r, EANT_7X_IMPLANE, EANT_7X_IMPLANE_DIRECT);
    PutFloat(r, EANT_7X_TRANS_MTX + 8, 1.0f);
    PutFloat(r, EANT_7X_TRANS_MTX + 16, 1.0f);
  }
  return f->count;
}

static void SetSon(LegacyFile *f, int number, int son) { Put32(At(f, number), EANT_7X_SON_PTR, son); }
static void SetNext(LegacyFile *f, int number, int next) { Put32(At(f, number), EANT_7X_NEXT_PTR, next); }

/* Appends the record to the top-level chain (the header's children). */
static int Top(LegacyFile *f, int number) {
  if (!number) return 0;
  if (f->last == 1)
    SetSon(f, 1, number);
  else
    SetNext(f, f->last, number);
  f->last = number;
  return number;
}

/* Records the kind the import makes of a top-level element. */
static void Expect(LegacyFile *f, int32_t kind, int children) {
  if (f->elements >= MAX_ELEMENTS) return;
  f->kinds[f->elements] = kind;
  f->children[f->elements++] = children;
}

/* Three 16-bit colour values at offset: components (direct colours) or an index into the colour
   scheme (indexed: implane 3). */
static void Colour(LegacyFile *f, int number, int offset, int red, int green, int blue) {
  Put16(At(f, number), offset, red);
  Put16(At(f, number), offset + 2, green);
  Put16(At(f, number), offset + 4, blue);
}

static void Indexed(LegacyFile *f, int number, int offset, int index) {
  Put16(At(f, number), EANT_7X_IMPLANE, EANT_7X_IMPLANE_INDEXED);
  Colour(f, number, offset, index, 0, 0);
}

/* The four corners of the element's frame (x, y of each). */
static void Corners(LegacyFile *f, int number, float x0, float y0, float x1, float y1) {
  const float c[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
  int i;
  for (i = 0; i < 8; ++i) PutFloat(At(f, number), EANT_7X_BBOX + 4 * i, c[i]);
}

/* The placement m0 .. m5: x' = m3 + m4 x + m5 y, y' = m0 + m1 x + m2 y. */
static void Placement(LegacyFile *f, int number, float x, float y, float scale) {
  const float m[6] = {y, 0.0f, scale, x, scale, 0.0f};
  int i;
  for (i = 0; i < 6; ++i) PutFloat(At(f, number), EANT_7X_TRANS_MTX + 4 * i, m[i]);
}

/* A chain of element data records holding the floats; its first record (0 when the file is full). */
static int FloatChain(LegacyFile *f, const float *floats, int count) {
  int first = 0, last = 0, at = 0, i;
  do {
    const int n = Add(f, EANT_7X_ELEMENT_DATA_RECORD);
    if (!n) return 0;
    for (i = 0; i < EANT_7X_FLOATS_PER_RECORD && at + i < count; ++i)
      PutFloat(At(f, n), EANT_7X_DATA_OFFSET + 4 * i, floats[at + i]);
    if (last) SetNext(f, last, n);
    if (!first) first = n;
    last = n;
    at += EANT_7X_FLOATS_PER_RECORD;
  } while (at < count);
  return first;
}

/* The coordinate floats of the parts: for each, its point count, an unused float and its points;
   a count of 0 ends them. */
static int Coordinates(LegacyFile *f, const float *const *parts, const int *counts, int partCount) {
  float floats[200];
  int used = 0, p, i;
  for (p = 0; p < partCount; ++p) {
    floats[used++] = (float)counts[p];
    floats[used++] = 0.0f;
    for (i = 0; i < 2 * counts[p]; ++i) floats[used++] = parts[p][i];
  }
  floats[used++] = 0.0f;
  return FloatChain(f, floats, used);
}

/* A vertex element (filled or unfilled polygon, vectors, grid cells) of one part, in a direct
   colour (foreground, and background for a line style of two lines) and a legacy line style. */
static int Vertices(LegacyFile *f, int type, const float *xy, int count, int lineStyle) {
  const int n = Add(f, type);
  const float *parts[1];
  int data;
  parts[0] = xy;
  if (!n || !(data = Coordinates(f, parts, &count, 1))) return 0;
  SetSon(f, n, data);
  Put16(At(f, n), EANT_7X_LINE_STYLENUM, lineStyle);
  return n;
}

/* A circle element of centre (x, y) and radius. */
static int Circle(LegacyFile *f, int type, float x, float y, float radius, int lineStyle) {
  const int n = Add(f, type);
  if (!n) return 0;
  Placement(f, n, x, y, radius);
  Corners(f, n, -1, -1, 1, 1);
  Put16(At(f, n), EANT_7X_LINE_STYLENUM, lineStyle);
  return n;
}

/* A text element: its characters in text data records, its origin (the middle of the text) and
   size, a legacy text style, the foreground (fill) and background (outline or shadow) colours,
   and an underline width. */
static int Text(LegacyFile *f, const char *text, float x, float y, float size, int textStyle, const int *fg,
                const int *bg, float underline) {
  const int n = Add(f, EANT_TEXT), length = (int)strlen(text);
  int first = 0, last = 0, at = 0;
  if (!n) return 0;
  do {
    const int d = Add(f, EANT_7X_TEXT_DATA_RECORD);
    const int part = length - at < EANT_7X_CHARS_PER_RECORD ? length - at : EANT_7X_CHARS_PER_RECORD;
    if (!d) return 0;
    memcpy(At(f, d)->bytes + EANT_7X_DATA_OFFSET, text + at, (size_t)part);
    if (last) SetNext(f, last, d);
    if (!first) first = d;
    last = d;
    at += EANT_7X_CHARS_PER_RECORD;
  } while (at < length);
  SetSon(f, n, first);
  Placement(f, n, x, y, size);
  Corners(f, n, 0, 0, 0.6f * (float)length, 1);
  Put16(At(f, n), EANT_7X_TX_STYLENUM, textStyle);
  Colour(f, n, EANT_7X_VALBUF, fg[0], fg[1], fg[2]);
  Colour(f, n, EANT_7X_BG_VALUES, bg[0], bg[1], bg[2]);
  PutFloat(At(f, n), EANT_7X_UNDER_WIDTH, underline);
  return n;
}

/* The colour scheme: 256 reds, 256 greens and 256 blues over seven records of 112 bytes. */
enum { LAKE_BLUE = 1, SHORE_NAVY, CROWN_GREEN };
static int ColourScheme(LegacyFile *f) {
  static const unsigned char palette[][3] = {{255, 255, 255}, {90, 150, 215}, {25, 55, 120}, {35, 115, 50}};
  unsigned char scheme[7 * EANT_7X_CHARS_PER_RECORD];
  int i, r;
  memset(scheme, 0, sizeof scheme);
  for (i = 0; i < (int)(sizeof palette / sizeof palette[0]); ++i) {
    scheme[i] = palette[i][0];
    scheme[256 + i] = palette[i][1];
    scheme[512 + i] = palette[i][2];
  }
  for (r = 0; r < 7; ++r) {
    const int n = Top(f, Add(f, EANT_7X_COLOR_SCHEME_RECORD));
    if (!n) return 0;
    memcpy(At(f, n)->bytes + EANT_7X_DATA_OFFSET, scheme + r * EANT_7X_CHARS_PER_RECORD, EANT_7X_CHARS_PER_RECORD);
  }
  return 1;
}

/* A tree: a symbol (group) of a brown trunk and a green crown of the colour scheme. */
static int Tree(LegacyFile *f, float x, float y) {
  const float trunk[] = {x - 2, y, x + 2, y, x + 2, y + 12, x - 2, y + 12, x - 2, y};
  const int group = Add(f, EANT_SYMBOL);
  int stem, crown;
  if (!group) return 0;
  PutText(At(f, group), EANT_7X_DESC_AREA, "tree~");
  Corners(f, group, x - 10, y, x + 10, y + 32);
  stem = Vertices(f, EANT_FILLED_POLYGON, trunk, 5, THIN_LINE);
  crown = Circle(f, EANT_FILLED_CIRCLE, x, y + 20, 10, THIN_LINE);
  if (!stem || !crown) return 0;
  Colour(f, stem, EANT_7X_VALBUF, 115, 75, 40);
  Indexed(f, crown, EANT_7X_VALBUF, CROWN_GREEN);
  SetSon(f, group, stem);
  SetNext(f, stem, crown);
  Expect(f, EANT_GROUP, 2);
  return Top(f, group);
}

static int BuildLegacyFile(LegacyFile *f) {
  static const float lake[] = {50, 170, 60, 120, 110, 80, 200, 70, 260, 100, 280, 160, 240, 220,
                               160, 240, 90, 225, 50, 170};
  static const float island[] = {150, 140, 180, 128, 205, 150, 175, 178, 145, 165, 150, 140};
  static const float meadow[] = {330, 60, 610, 55, 620, 255, 340, 265, 330, 60};
  static const float parcel[] = {360, 90, 470, 90, 470, 185, 360, 185, 360, 90};
  static const float road[] = {0, 300, 130, 292, 260, 296, 400, 318, 520, 306, 640, 286};
  static const float trail[] = {268, 190, 300, 200, 322, 196, 345, 188, 362, 172};
  static const float wells[] = {395, 225, 430, 238, 575, 215};
  static const int white[] = {255, 255, 255}, navy[] = {25, 55, 120}, black[] = {20, 20, 20};
  static const int gold[] = {250, 205, 70};
  static const int grey[] = {150, 150, 150}, ink[] = {60, 40, 20};
  const float *lakeParts[2];
  const int lakeCounts[2] = {10, 6};
  int n, styles, data;

  f->count = f->elements = 0;
  if (Add(f, EANT_7X_HEADER_RECORD) != 1) return 0;
  f->last = 1;
  Put16(At(f, 1), EANT_7X_MAP_TYPE, 1); /* map coordinates: y is kept */
  Placement(f, 1, 0, 0, 1);
  Corners(f, 1, 0, 0, WIDTH, HEIGHT);
  PutText(At(f, 1), EANT_7X_DESC_AREA, "legacy map~");

  /* The style library and the colour scheme come before the elements that use them. */
  styles = Top(f, Add(f, EANT_7X_STYLE_LIBRARY_RECORD));
  if (!styles || !ColourScheme(f)) return 0;
  PutText(At(f, styles), EANT_7X_STYNAMEAREA, STYLE_FILE "~");
  Put16(At(f, styles), EANT_7X_LINE_UNITS, EEVG_MAP);

  /* The lake (two parts: the island is a hole) and the meadow. */
  lakeParts[0] = lake;
  lakeParts[1] = island;
  if (!(n = Top(f, Add(f, EANT_FILLED_POLYGON))) || !(data = Coordinates(f, lakeParts, lakeCounts, 2))) return 0;
  SetSon(f, n, data);
  Indexed(f, n, EANT_7X_VALBUF, LAKE_BLUE);
  Expect(f, EANT_POLYGON, 0);
  if (!(n = Top(f, Vertices(f, EANT_FILLED_POLYGON, meadow, 5, THIN_LINE)))) return 0;
  Colour(f, n, EANT_7X_VALBUF, 185, 215, 130);
  Expect(f, EANT_POLYGON, 0);
  /* A parcel boundary in the dashed style, a cased road in the style of two lines, a trail. */
  if (!(n = Top(f, Vertices(f, EANT_UNFILLED_POLYGON, parcel, 5, DASHED_LINE)))) return 0;
  Colour(f, n, EANT_7X_VALBUF, 120, 60, 30);
  Expect(f, EANT_POLYGON, 0);
  if (!(n = Top(f, Vertices(f, EANT_VECTORS, road, 6, ROAD_LINE)))) return 0;
  Colour(f, n, EANT_7X_VALBUF, 250, 215, 90);
  Colour(f, n, EANT_7X_LINE_BG, 85, 85, 85);
  Expect(f, EANT_POLYLINE, 0);
  if (!(n = Top(f, Vertices(f, EANT_VECTORS, trail, 5, DASHED_LINE)))) return 0;
  Colour(f, n, EANT_7X_VALBUF, 20, 20, 20);
  Expect(f, EANT_POLYLINE, 0);
  /* The pond in the lake's colour, a fence around it, the wells. */
  if (!(n = Top(f, Circle(f, EANT_FILLED_CIRCLE, 530, 140, 26, THIN_LINE)))) return 0;
  Indexed(f, n, EANT_7X_VALBUF, LAKE_BLUE);
  Expect(f, EANT_ELLIPSE, 0);
  if (!(n = Top(f, Circle(f, EANT_UNFILLED_CIRCLE, 530, 140, 38, DASHED_LINE)))) return 0;
  Colour(f, n, EANT_7X_VALBUF, 120, 60, 30);
  Expect(f, EANT_ELLIPSE, 0);
  if (!(n = Top(f, Vertices(f, EANT_GRID_CELLS, wells, 3, DOT_LINE)))) return 0;
  Colour(f, n, EANT_7X_VALBUF, 215, 35, 35);
  Expect(f, EANT_POINT, 0);
  /* Three trees between the lake and the meadow. */
  if (!Tree(f, 292, 222) || !Tree(f, 312, 240) || !Tree(f, 300, 256)) return 0;
  /* The title outlined, the lake's name shadowed, the road's name underlined. */
  if (!Top(f, Text(f, "Imported legacy annotation", 320, 385, 36, TITLE_TEXT, gold, navy, 0))) return 0;
  Expect(f, EANT_TEXT, 0);
  if (!Top(f, Text(f, "Blue Lake", 165, 45, 20, LABEL_TEXT, navy, grey, 0))) return 0;
  Expect(f, EANT_TEXT, 0);
  if (!Top(f, Text(f, "Meadow", 500, 228, 16, LABEL_TEXT, ink, white, 0))) return 0;
  Expect(f, EANT_TEXT, 0);
  if (!Top(f, Text(f, "Old Road", 150, 312, 14, PLAIN_TEXT, black, white, 1.5f))) return 0;
  Expect(f, EANT_TEXT, 0);
  /* The header's avail_ptr: the first record number not in use. */
  Put32(At(f, 1), EANT_7X_AVAIL_PTR, f->count + 1);
  return 1;
}

/* ---- reading back ---- */

/* 1 when the elements are those the legacy file describes (kinds, and children of the symbols). */
static int SameElements(const Eant_Element *element, const LegacyFile *f) {
  int i = 0, children;
  const Eant_Element *child;
  for (; element; element = element->next, ++i) {
    if (i >= f->elements || element->elmType != f->kinds[i]) {
      fprintf(stderr, "legacy_annotation: element %d is of kind %d, not %d\n", i, (int)element->elmType,
              i < f->elements ? (int)f->kinds[i] : -1);
      return 0;
    }
    for (children = 0, child = element->child; child; child = child->next) ++children;
    if (children != f->children[i]) {
      fprintf(stderr, "legacy_annotation: element %d has %d children, not %d\n", i, children, f->children[i]);
      return 0;
    }
  }
  if (i != f->elements) fprintf(stderr, "legacy_annotation: %d elements, not %d\n", i, f->elements);
  return i == f->elements;
}

static int Draw(Eevg_Control *control, Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                ExampleImage *image, Eerr_ErrorReport **err) {
  const int ok = ExampleDrawLayer(control, info, conversion, image, 0, 0, err);
  return Check(err, "drawing the layer") && ok;
}

int main(int argc, char **argv) {
  static LegacyFile legacy;
  const char *output = argc > 1 ? argv[1] : "legacy_annotation.png";
  const char *slash = strrchr(output, '/'), *base = slash ? slash + 1 : output;
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = NULL;
  Eevg_Control *control = NULL;
  Eant_CoordSysConversion *conversion = NULL;
  Eant_AnnotationInfo *info = NULL;
  Eant_Layer *layer = NULL;
  ExampleImage before, after;
  char *legacyName = NULL, *layerName = NULL;
  int ok = 0, same = 0;

  /* The files are written in the output's folder, which becomes the working folder: the legacy
     file names its style library without a folder. */
  if (slash) {
    char *folder = malloc((size_t)(slash - output) + 2);
    int moved;
    if (!folder) return 1;
    memcpy(folder, output, (size_t)(slash - output));
    folder[slash == output ? 1 : slash - output] = '\0';
    if (slash == output) folder[0] = '/';
    moved = chdir(folder) == 0;
    if (!moved) fprintf(stderr, "legacy_annotation: cannot work in %s\n", folder);
    free(folder);
    if (!moved) return 1;
  }
  /* Default styles and symbol libraries are kept beside the output unless the variables say. */
  setenv("NORIX_PREFERENCES_PATH", ".", 0);
  setenv("NORIX_SYMBOL_PATH", ".", 0);
  legacyName = ExampleBeside(base, "_legacy.ovr");
  layerName = ExampleBeside(base, ".ovr");
  if (!legacyName || !layerName || !ExampleImageCreate(&before, WIDTH, HEIGHT)) {
    free(legacyName);
    free(layerName);
    return 1;
  }
  if (!ExampleImageCreate(&after, WIDTH, HEIGHT)) {
    ExampleImageFree(&before);
    free(legacyName);
    free(layerName);
    return 1;
  }

  if (!WriteStyleLibrary(STYLE_FILE) || !BuildLegacyFile(&legacy) ||
      !WriteRecords(legacyName, legacy.records, legacy.count)) {
    fprintf(stderr, "legacy_annotation: cannot make the legacy files\n");
  } else {
    toolkit = eint_InitToolkit(&err);
    if (toolkit) eant_Init(toolkit, &err);
    if (!err) control = eevg_Init(&err);
    /* Map units are meters; the page is the map, one point of the page a meter. */
    if (!err) conversion = eant_CoordSysConversionSetValues(NULL, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
    /* The import: no external style library, no symbol file. */
    if (!err) info = eant_7xAntFileTo8(toolkit, legacyName, NULL, NULL, NULL, &err);
    ok = info && Check(&err, "importing the legacy file") && SameElements(info->elements, &legacy);
    if (!ok) Check(&err, "starting");
  }
  /* The layer, made with the imported annotation (which it owns from then on and which measures
     its texts with the layer's drawing), drawn, written and closed. */
  if (ok) {
    remove(layerName); /* a layer left by an earlier run */
    layer = eant_LayerNew(toolkit, control, layerName, info, NULL, &err);
    ok = layer && Check(&err, "making the layer");
    if (layer) info = NULL;
    if (ok) {
      eant_ComputeAntBoundingBox(layer->antInfo, conversion, &err);
      ok = Check(&err, "the layer box") && Draw(control, layer->antInfo, conversion, &before, &err);
    }
    if (ok) {
      eant_AnnotationWrite(layer, &err);
      ok = Check(&err, "writing the layer");
    }
    if (layer) eant_LayerClose(layer, &err);
    ok = Check(&err, "closing the layer") && ok;
    layer = NULL;
  }
  eant_AnnotationInfoFree(&info);
  /* Read back with the layer calls: the same elements and the same picture. */
  if (ok) {
    layer = eant_LayerOpen(toolkit, control, layerName, "r", &err);
    ok = layer && Check(&err, "opening the layer again") && SameElements(layer->antInfo->elements, &legacy) &&
         Draw(control, layer->antInfo, conversion, &after, &err);
    if (layer) eant_LayerClose(layer, &err);
    ok = Check(&err, "closing the layer read back") && ok;
  }
  if (ok) {
    same = memcmp(before.rgb, after.rgb, (size_t)WIDTH * HEIGHT * 3) == 0;
    if (!same) fprintf(stderr, "legacy_annotation: the layer read back draws another picture\n");
    if (!ExampleWritePng(base, &after)) {
      fprintf(stderr, "legacy_annotation: cannot write %s\n", output);
      ok = 0;
    }
  }
  if (ok && same)
    printf("legacy_annotation: imported %s (%d records, %d elements), wrote %s and %s (%d x %d)\n", legacyName,
           legacy.count, legacy.elements, layerName, output, WIDTH, HEIGHT);

  eant_CoordSysConversionFree(&conversion);
  eevg_Free(&control, NULL);
  ExampleToolkitEnd(toolkit);
  free(legacyName);
  free(layerName);
  ExampleImageFree(&before);
  ExampleImageFree(&after);
  return ok && same ? 0 : 1;
}
