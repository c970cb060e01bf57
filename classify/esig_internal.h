// What the signature units share.
#ifndef TAVIRON_ESIG_INTERNAL_H
#define TAVIRON_ESIG_INTERNAL_H

#include <cstdint>

#include "emif.h"
#include "esig.h"

namespace taviron::record {
struct Design;
}

namespace taviron::esig {

// Signature `index` of the set; null when there is none.
inline Esig_Signature *SignatureAt(const Esig_SignatureArray *set, int32_t index) {
  auto *slot = static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, index, nullptr));
  return slot ? *slot : nullptr;
}

// The signatures (or bands) a selection names: every one when it is null or empty.
inline bool Chosen(const Esel_Selection *selection, int32_t index) {
  return !selection || esel_SelectionCount(selection) == 0 || esel_SelectionIsSet(selection, index);
}

// Whether records of `bytes` in all fit in the machine's memory. Records made one small block at a
// time are each granted by the heap, so a count past that would take memory until the system ends
// the process: such counts are refused at once.
bool FitsInMemory(double bytes);

// Fills the limits of every band from the statistics: (1, minimum, maximum). False when memory
// runs out.
bool LimitsFromStatistics(Esig_Signature *signature);

// The design in the package's own dictionary (made on first use, kept for the process), into
// which readers decode stored records item by item; null with a report.
const Emif_Design *ReadingDesign(const record::Design &design, Eerr_ErrorReport **err);

} // namespace taviron::esig

#endif
