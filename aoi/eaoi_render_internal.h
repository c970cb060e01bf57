// What the units of AOI rendering share.
#ifndef TAVIRON_AOI_EAOI_RENDER_INTERNAL_H
#define TAVIRON_AOI_EAOI_RENDER_INTERNAL_H

#include "eaoi.h"

namespace taviron::aoi {

// Drops the render history when it was kept for this context (which is going away).
void ForgetContext(const Eaoi_AoiInit *context);

} // namespace taviron::aoi

#endif
