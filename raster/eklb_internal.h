// What the units of the kernel-library package share: the slot rule, element access and the
// kernel's own handle.
#ifndef TAVIRON_RASTER_EKLB_INTERNAL_H
#define TAVIRON_RASTER_EKLB_INTERNAL_H

#include <cstdint>

#include "egda_pixel.h"
#include "eklb.h"
#include "internal.h"
#include "ownership.h"

namespace taviron::eklb {

namespace lower = taviron::lower;

// The package's rule: a slot that already holds a report makes the call return at once.
inline bool Busy(Eerr_ErrorReport **err) { return err && *err; }

// A kernel held until it is handed on.
using KernelPtr = lower::Owned<Eklb_Kernel, eklb_FreeKernel>;

// A matrix that can be read and written as doubles: its rows x columns elements from its origin,
// which therefore starts its buffer (a matrix whose origin lies inside a border holds fewer).
inline bool UsableMatrix(const Egda_BaseData *m) {
  return m && m->origin && m->origin == m->data && m->pixelType == EGDA_TYPE_F64 &&
         m->elementSize == sizeof(double) && m->rows >= 0 && m->columns >= 0;
}
// A kernel whose matrix can be read and written as doubles.
inline bool Usable(const Eklb_Kernel *kernel) { return UsableMatrix(kernel ? kernel->matrix : nullptr); }

inline double &At(const Egda_BaseData &m, int32_t row, int32_t column) { return lower::At<double>(m, row, column); }

} // namespace taviron::eklb

#endif
