// Corner boxes, axis-aligned boxes and polynomials of the annotation package: the shape checks,
// element access and owners of the lower layer's objects, and the measuring drawing. Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_BOX_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_BOX_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "evec.h"
#include "internal.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// ---- Boxes and polynomials ---------------------------------------------------------------

// A corner box that can be read: 2 x 4 f64.
inline bool IsCorners(const Egda_BaseData *m) {
  return m && m->rows == 2 && m->columns == 4 && m->pixelType == EGDA_TYPE_F64 && m->origin;
}
// An axis-aligned box that can be read: 2 x 2 f64.
inline bool IsBox(const Evec_Bbox *m) {
  return m && m->rows == 2 && m->columns == 2 && m->pixelType == EGDA_TYPE_F64 && m->origin;
}
// Element (row, column) of an f64 matrix (column-major: pitch bytes from column to column).
inline double &At(const Egda_BaseData *m, int32_t row, int32_t column) {
  return *reinterpret_cast<double *>(m->origin + static_cast<std::ptrdiff_t>(column) * m->pitch +
                                     static_cast<std::ptrdiff_t>(row) * m->elementSize);
}
// A first-order polynomial of two inputs and two outputs whose parts can be read.
bool IsAffine(const Efga_Polynomial *polynomial);

// Owners of the lower layer's objects made inside an operation.
struct MatrixDeleter {
  void operator()(Egda_BaseData *matrix) const noexcept { egda_BaseDataDelete(matrix, nullptr); }
};
using MatrixPtr = std::unique_ptr<Egda_BaseData, MatrixDeleter>;
struct BoxDeleter {
  void operator()(Evec_Bbox *box) const noexcept { evec_BboxDelete(box, nullptr); }
};
using BoxPtr = std::unique_ptr<Evec_Bbox, BoxDeleter>;
struct PolynomialDeleter {
  void operator()(Efga_Polynomial *polynomial) const noexcept { efga_PolynomialDelete(polynomial, nullptr); }
};

} // namespace taviron::eant

// Operations of the package that its units share and its interface does not offer.
extern "C" {
// A new measuring drawing whose world is the box (null: (0, 0) to (1000, 1000)).
Eevg_Drawing *eant_CreateFakeEevgDrawingFromBoundingBox(const Evec_Bbox *box, Eevg_Control *control,
                                                        Eerr_ErrorReport **err);
}

#endif
