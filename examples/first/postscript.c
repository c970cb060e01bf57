/* PostScript pages: an Encapsulated PostScript file of 360 x 252 points holding a neat line and a
   filled square, drawn with the prolog's operators between the writer's header, setup and
   trailer. */
#include <stdio.h>

#include "eeps.h"
#include "egda.h"

int main(void) {
  /* The bounding box in points, column by column: (x0, y0), (x1, y1). */
  static const double kBox[4] = {0.0, 0.0, 360.0, 252.0};
  Eerr_ErrorReport *err = NULL;
  Egda_BaseData *box = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, (void *)kBox, &err);
  FILE *out = fopen("page.eps", "w");
  if (!box || !out) {
    eerr_PrintErrorReport(err, 1, NULL);
    return 1;
  }
  eeps_Header(out, "first page", "A neat line and a square", box, 0);
  eeps_Setup(out);
  /* The drawing: a 2-point neat line 18 points inside the page, a red square. */
  fprintf(out, "0 0 0 1 K\n2 w\n18 18 m\n342 18 l\n342 234 l\n18 234 l\ns\n");
  fprintf(out, "0 1 1 0 k\n150 96 m\n210 96 l\n210 156 l\n150 156 l\nf\n");
  eeps_Trailer(out);
  if (fclose(out) != 0) return 1;
  egda_BaseDataDelete(box, NULL);
  printf("wrote page.eps\n");
  return 0;
}
