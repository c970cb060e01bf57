// What the units of the classification family share.
#ifndef TAVIRON_CLASSIFY_ECLS_INTERNAL_H
#define TAVIRON_CLASSIFY_ECLS_INTERNAL_H

#include <cstdint>

#include "ecls.h"
#include "edlm.h"
#include "esig_internal.h"

namespace taviron::ecls {

using esig::SignatureAt;

// The value a "variable" field points at, or the empty value when the field is null.
template <class T> inline T Variable(T *const field) { return field ? *field : T{}; }

} // namespace taviron::ecls

#endif
