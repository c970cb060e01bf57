// Corner boxes, axis-aligned boxes and polynomials of the annotation package: the shape checks,
// element access and owners of the lower layer's objects, and the measuring drawing. Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_BOX_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_BOX_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "eant_base.h"
#include "eant_coord.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "evec.h"
#include "egda_pixel.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// ---- Boxes and polynomials ---------------------------------------------------------------

// A corner box that can be read: 2 x 4 f64.
inline bool IsCorners(const Egda_BaseData *m) {
  return m && m->rows == 2 && m->columns == 4 && m->pixelType == EGDA_TYPE_F64 && m->elementSize == 8 && m->origin;
}
// An axis-aligned box that can be read: 2 x 2 f64.
inline bool IsBox(const Evec_Bbox *m) {
  return m && m->rows == 2 && m->columns == 2 && m->pixelType == EGDA_TYPE_F64 && m->elementSize == 8 && m->origin;
}
// Element (row, column) of an f64 matrix, in either storage order.
inline double &At(const Egda_BaseData *m, int32_t row, int32_t column) { return lower::At<double>(*m, row, column); }
// A first-order polynomial of two inputs and two outputs whose parts can be read.
bool IsAffine(const Efga_Polynomial *polynomial);

// Element (row, column) of a polynomial's coefficient matrix, and its constant of a row.
inline double Coefficient(const Efga_Polynomial *p, int32_t row, int32_t column) {
  return At(p->coefficients, row, column);
}
inline double Constant(const Efga_Polynomial *p, int32_t row) { return At(p->constants, row, 0); }

// The angle (counter-clockwise from the y axis) and the length of the image of the unit frame's
// y axis under the affine polynomial p.
inline void AngleAndLength(const Efga_Polynomial *p, double &angle, double &length) {
  const double bx = Coefficient(p, 0, 1), by = Coefficient(p, 1, 1);
  angle = bx == 0.0 && by == 0.0 ? 0.0 : std::atan2(-bx, by);
  length = std::sqrt(bx * bx + by * by);
}

// Owners of the lower layer's objects made inside an operation.
using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;

// eant_ElementListBoundingBoxCompute (reporting as it does) for the elements of the layer
// `layer`, whose box the caller then sets from the box returned: the elements' boxes are not also
// added to that layer's box one by one (the layer is marked as modified as those updates mark it).
// Null `layer`: every element's layer is updated, as the exported call does.
Evec_Bbox *ListBoxCompute(Eant_Element *list, Eant_CoordSysConversion *conversion, Eant_AnnotationInfo *layer,
                          Eerr_ErrorReport **err);

} // namespace taviron::eant

// Operations of the package that its units share and its interface does not offer.
extern "C" {
// A new measuring drawing whose world is the box (null: (0, 0) to (1000, 1000)).
Eevg_Drawing *eant_CreateFakeEevgDrawingFromBoundingBox(const Evec_Bbox *box, Eevg_Control *control,
                                                        Eerr_ErrorReport **err);
}

#endif
