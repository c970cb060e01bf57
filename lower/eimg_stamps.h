// The moment a raster layer stack's reads see their files as of, held over a call or over several
// calls that read one window in parts. Not part of the C interface.
#ifndef TAVIRON_LOWER_EIMG_STAMPS_H
#define TAVIRON_LOWER_EIMG_STAMPS_H

#include "eimg.h"

namespace taviron::eimg {

// While a call moves the windows of a stack's layers, the header stamp of each of their files is
// read once, at its start, for all of them: the layers of one file (a stack's bands mostly share
// one) judge their cached tiles (DropStaleTiles) by the file as of that one moment, with one read
// of the file instead of one per layer. Held for the calling thread alone, until it ends. A caller
// that reads one window in several calls (a block a strip of rows at a time) holds one over all of
// them: they read the file as of one moment, as a single call would, with one read of its stamp.
// Inside a held one, another does nothing.
class StampsOfCall {
public:
  explicit StampsOfCall(const Eimg_LayerStack *stack);
  ~StampsOfCall();
  StampsOfCall(const StampsOfCall &) = delete;
  StampsOfCall &operator=(const StampsOfCall &) = delete;

private:
  bool active_ = false;
};

} // namespace taviron::eimg

#endif
