// Projection pairs the library makes for its own work (reading a stored reprojection, burning or
// reprojecting annotation, a grid in a projection of its own, a composition's text). Such a pair
// never takes the one an application made with eprj_ProjectionPairCreate: that pair waits for the
// application's own eprj_ProjectionPairInit, whatever the library does in between.
#ifndef TAVIRON_LOWER_PROJECTION_PAIR_H
#define TAVIRON_LOWER_PROJECTION_PAIR_H

#include "eprj.h"

namespace taviron::lower {

// A new pair from source to destination (free with eprj_ProjectionPairFree), or null with the
// report eprj_ProjectionPairInit gives. Never throws.
Eprj_ProjectionPair *NewProjectionPair(const Eprj_ProParameters *source, const Eprj_ProParameters *destination,
                                       Eerr_ErrorReport **err);

} // namespace taviron::lower

#endif
