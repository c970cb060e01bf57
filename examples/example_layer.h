/* What the examples that draw an annotation layer share (built in the tree, not installed):
   coordinate blocks and the layer drawn into an example image. */
#ifndef TAVIRON_EXAMPLES_EXAMPLE_LAYER_H
#define TAVIRON_EXAMPLES_EXAMPLE_LAYER_H

#include "eant.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"
#include "example_image.h"

/* A block of parts; counts[i] points of part i from xy (x0, y0, x1, y1, ...). */
static inline Efga_CoordinateBlock *ExampleCoordinates(const double *xy, const int *counts, int parts,
                                                       Eerr_ErrorReport **err) {
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(parts, err);
  int p, i;
  if (!block) return NULL;
  for (p = 0; p < parts; ++p) {
    Egda_BaseData *part = egda_BaseDataCreate(2, counts[p], EGDA_TYPE_F64, EGDA_MATRIX, NULL, err);
    if (!part) {
      efga_CoordBlockDelete(block, NULL);
      return NULL;
    }
    for (i = 0; i < counts[p]; ++i) {
      double *column = (double *)(part->origin + (size_t)i * (size_t)part->pitch);
      column[0] = *xy++;
      column[1] = *xy++;
    }
    block->parts[p] = part;
  }
  return block;
}

typedef struct {
  Eant_AnnotationInfo *info;
  Eant_CoordSysConversion *conversion;
} ExampleLayerView;

static inline void ExamplePaintLayer(Eevg_Drawing *drawing, void *data, Eerr_ErrorReport **err) {
  const ExampleLayerView *view = (const ExampleLayerView *)data;
  eant_AnnotationRender(view->info, NULL, view->conversion, drawing, err);
}

/* Draws the layer through the conversion into the image (white first); the world is the map with
   its lower left corner at (left, bottom), y upward, line widths in map units. 1 when it drew
   without a report. */
static inline int ExampleDrawLayer(Eevg_Control *control, Eant_AnnotationInfo *info,
                                   Eant_CoordSysConversion *conversion, ExampleImage *image, double left,
                                   double bottom, Eerr_ErrorReport **err) {
  ExampleLayerView view;
  view.info = info;
  view.conversion = conversion;
  return ExampleDraw(control, image, left, bottom, 3, ExamplePaintLayer, &view, err);
}

#endif
