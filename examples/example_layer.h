/* What the examples that draw an annotation layer share (built in the tree, not installed): the
   layer drawn into an example image. */
#ifndef TAVIRON_EXAMPLES_EXAMPLE_LAYER_H
#define TAVIRON_EXAMPLES_EXAMPLE_LAYER_H

#include "eant.h"
#include "example_image.h"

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
