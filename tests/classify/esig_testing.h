// What the signature tests share.
#ifndef TAVIRON_TESTS_CLASSIFY_ESIG_TESTING_H
#define TAVIRON_TESTS_CLASSIFY_ESIG_TESTING_H

#include "esig.h"

namespace taviron::testing {

// Signature i of the set.
inline Esig_Signature *Sig(const Esig_SignatureArray *set, int32_t i) {
  return *static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, i, nullptr));
}

} // namespace taviron::testing

#endif
