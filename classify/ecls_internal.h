// What the units of the classification family share.
#ifndef TAVIRON_CLASSIFY_ECLS_INTERNAL_H
#define TAVIRON_CLASSIFY_ECLS_INTERNAL_H

#include <cstdint>
#include <vector>

#include "ecls.h"
#include "edlm.h"
#include "esig_internal.h"

namespace taviron::ecls {

using esig::SignatureAt;

// The value a "variable" field points at, or the empty value when the field is null.
template <class T> inline T Variable(T *const field) { return field ? *field : T{}; }

// The bytes of band values an ISODATA run keeps in memory between its iterations (a quarter of
// the machine's memory, at most 1 GiB); settable, so that tests can run the shell with less.
int64_t &IsodataKeepLimit();

// What the chunked walk of the one-class rules learnt at the last row of a strip of a block, for
// the strip below: per tile of that row, the classes its pixels took, tried first in the tile
// below (neighbouring pixels mostly share their class). It changes how soon the other classes
// are abandoned, never a pixel's class.
struct RowHints {
  std::vector<uint64_t> above;
  bool carried = false; // above holds the row above the strip (false: the strip begins a block)
};

// A strip of rows of a block, handed to the rule strip after strip from the top.
struct StripOfRows {
  bool bytes = false; // the bands hold unsigned bytes, read by the rule as doubles of their values
  RowHints hints;
  // Where the caller keeps the classes as its class layer stores them (bytes: byteOf of each class
  // value, 0 for no class), the strip's rows (null: the rule's output only).
  Egda_BaseData *classBytes = nullptr;
  uint8_t (*byteOf)(double) = nullptr;
  // Set by the rule: the strip's classes were stored into classBytes (and not into its output);
  // the chunked walk without a pre-selection stores them so.
  bool classesStored = false;
};

// Runs one of this library's one-class rules that decide each pixel by its own bands
// (ecls_MinDist_F64, ecls_MaxLike_F64, ecls_Mahalan_F64) over a strip of a block without a
// feature-space pre-selection, as the rule itself would over the same rows, with the strip's
// bands as `strip` says; any other function is called as it is (bands of doubles only).
void DecideStrip(Ecls_ClassifyFunction function, Egda_BaseDataStackArray *output, Ecls_InputBuffers *input,
                 Ecls_FunctionData *data, StripOfRows &strip, Eerr_ErrorReport **err);

} // namespace taviron::ecls

#endif
