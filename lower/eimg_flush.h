// A raster layer's changed blocks and its map information stored together, as one change of its
// file committed once. Not part of the C interface.
#ifndef TAVIRON_LOWER_EIMG_FLUSH_H
#define TAVIRON_LOWER_EIMG_FLUSH_H

#include "eimg.h"

namespace taviron::eimg {

// What eimg_LayerRasterFlush and then eimg_LayerMapInformationWrite store (the map information,
// projection and transform given; null: not written), written in one transaction with one commit:
// all of it or none. A layer made over another replaces it with this commit; a process killed at
// any moment leaves the file with the old layer whole or the new one with its blocks and its map
// information. On failure nothing is stored and the blocks stay changed (a later flush or the
// close writes them). 0, or -1 with a report (eimg_LayerRasterFlush's for the blocks,
// eimg_LayerMapInformationWrite's for the records).
int32_t FlushWithMapInformation(Eimg_Layer *layer, const Eprj_MapInfo *info,
                                const Eprj_ProParameters *parameters, const _exfr_XForm *xform,
                                Eerr_ErrorReport **err);

} // namespace taviron::eimg

#endif
