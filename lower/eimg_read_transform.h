// The resampling method of a raster layer's read transform, for a caller that sets the transform
// for a while and puts the layer's own back after. Not part of the C interface.
#ifndef TAVIRON_LOWER_EIMG_READ_TRANSFORM_H
#define TAVIRON_LOWER_EIMG_READ_TRANSFORM_H

#include "eimg.h"

namespace taviron::eimg {

// The name (as option 41 takes it) of the method the layer reads through its read transform
// (eimg_LayerTransformationQuery); null when it has none.
const char *ReadTransformMethod(const Eimg_Layer *layer);

} // namespace taviron::eimg

#endif
