// Transforms: what other units of the layer ask of a chain beyond the C interface.
#ifndef TAVIRON_LOWER_EXFR_INTERNAL_H
#define TAVIRON_LOWER_EXFR_INTERNAL_H

#include <cstdint>

#include "exfr.h"

namespace taviron::lower {

// Whether the chain moves every point of whole-number coordinates by whole numbers alone (every
// step affine with the identity as its linear part and whole offsets, or no step), so that it
// maps such a point exactly to (x + dx, y + dy). Offsets beyond 2^40 are never taken.
bool XFormWholeShift(const _exfr_XForm *xform, int64_t &dx, int64_t &dy);

} // namespace taviron::lower

#endif
