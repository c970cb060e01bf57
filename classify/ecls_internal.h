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

// The bytes of band values an ISODATA run keeps in memory between its iterations (a quarter of
// the machine's memory, at most 1 GiB); settable, so that tests can run the shell with less.
int64_t &IsodataKeepLimit();

} // namespace taviron::ecls

#endif
