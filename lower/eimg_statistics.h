// Statistics that the writer of a raster layer counts while it writes the layer's pixels, stored
// at the layer's close in place of the pass over its blocks (option 7). Not part of the C
// interface.
#ifndef TAVIRON_LOWER_EIMG_STATISTICS_H
#define TAVIRON_LOWER_EIMG_STATISTICS_H

#include "eimg.h"
#include "esta.h"

namespace taviron::eimg {

// Hands a layer made or opened with option 7 the statistics of all its pixels, counted exactly
// as the close's pass would count them: on the layer's block grid, blocks row by row and the
// pixels of a block row by row, merged with esta::MergeBlock, with a histogram over the bin
// function of the layer's descriptor table. The close stores them instead of reading the blocks
// back. The layer takes the stack (it goes with the layer). False, the stack deleted and the pass
// kept, for a layer whose pass would count otherwise (without option 7, with excluded values or
// an area of interest) or for a stack of more than one band.
bool GiveLayerStatistics(Eimg_Layer *layer, Esta_AllStatsStack *statistics);

// eimg_StatisticsRead (its reports and codes; err is not cleared first), telling a layer that
// keeps no statistics from statistics kept that cannot be read: kept is false when the layer
// keeps none (a foreign layer whose driver reads none, reported or not, counts as keeping none).
Esta_Statistics *ReadStatistics(Eimg_Layer *layer, Esta_Statistics *statistics, bool &kept, Eerr_ErrorReport **err);

} // namespace taviron::eimg

#endif
