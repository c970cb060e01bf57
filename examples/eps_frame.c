/* An encapsulated PostScript page from plain C: a page frame, a neat line inset from it and a few
   filled shapes, drawn with the prolog's operators between the writer's header, setup and
   trailer. The file is written under a temporary name and renamed into place.

     eps_frame [output.eps]        (default: frame.eps) */
#include <stdio.h>
#include <string.h>

#include "eeps.h"
#include "eerr.h"
#include "egda.h"

/* The page, in points: 360 by 252, the neat line 18 points inside it. */
static const double kBox[4] = {0.0, 0.0, 360.0, 252.0}; /* x0 y0, x1 y1 (column by column) */

static void Draw(FILE *out) {
  /* The page frame: a thin black stroke along the page's edge. */
  fprintf(out, "0 0 0 1 K\n0.5 w\n0.25 0.25 m\n359.75 0.25 l\n359.75 251.75 l\n0.25 251.75 l\ns\n");
  /* The neat line: a heavier stroke 18 points inside. */
  fprintf(out, "2 w\n18 18 m\n342 18 l\n342 234 l\n18 234 l\ns\n");
  /* A pale blue field filling the neat line's inside. */
  fprintf(out, "0.15 0.05 0 0 k\n19 19 m\n341 19 l\n341 233 l\n19 233 l\nf\n");
  /* A green lake: a closed curve. */
  fprintf(out, "0.6 0 0.8 0 k\n70 90 m\n70 150 130 170 170 140 c\n210 110 160 60 110 60 c\n80 60 70 75 70 90 c\nf\n");
  /* A dashed road across the map. */
  fprintf(out, "0 0 0 0.8 K\n1.5 w\n[6 3]0 d\n30 200 m\n120 190 200 230 330 196 c\nS\n[]0 d\n");
  /* A grey triangle (a mountain) and a red square (a town), both outlined. */
  fprintf(out, "0.45 g\n0 G\n1 w\n220 60 m\n260 160 l\n300 60 l\nb\n");
  fprintf(out, "0 1 1 0 k\n250 180 m\n280 180 l\n280 210 l\n250 210 l\nb\n");
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "frame.eps";
  char temporary[4096];
  Eerr_ErrorReport *err = NULL;
  Egda_BaseData *box = NULL;
  FILE *out = NULL;
  int failed = 0;

  if (strlen(path) + 5 > sizeof temporary) {
    fprintf(stderr, "eps_frame: the path is too long\n");
    return 1;
  }
  snprintf(temporary, sizeof temporary, "%s.tmp", path);
  box = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, (void *)kBox, &err);
  if (!box) {
    eerr_PrintErrorReport(err, 1, NULL);
    eerr_DeleteErrorReportEx(&err);
    return 1;
  }
  out = fopen(temporary, "w");
  if (!out) {
    perror(temporary);
    egda_BaseDataDelete(box, NULL);
    return 1;
  }
  eeps_Header(out, "eps_frame example", "A page frame with a neat line", box, 0);
  eeps_Setup(out);
  Draw(out);
  eeps_Trailer(out);
  failed = ferror(out) != 0;
  failed = fclose(out) != 0 || failed;
  egda_BaseDataDelete(box, NULL);
  if (failed || rename(temporary, path) != 0) {
    perror(path);
    remove(temporary);
    return 1;
  }
  printf("wrote %s\n", path);
  return 0;
}
