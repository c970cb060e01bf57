// What the units of the classification family share.
#ifndef TAVIRON_CLASSIFY_ECLS_INTERNAL_H
#define TAVIRON_CLASSIFY_ECLS_INTERNAL_H

#include <cstdint>

#include "ecls.h"
#include "edlm.h"

namespace taviron::ecls {

// Signature `index` of the set (the set's list holds signature pointers).
inline Esig_Signature *SignatureAt(const Esig_SignatureArray *set, int32_t index) {
  auto *slot = static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, index, nullptr));
  return slot ? *slot : nullptr;
}

// The value a "variable" field points at, or the empty value when the field is null.
template <class T> inline T Variable(T *const field) { return field ? *field : T{}; }

} // namespace taviron::ecls

#endif
