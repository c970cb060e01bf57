// Whether the library leaves alone the projection pair an application made with
// eprj_ProjectionPairCreate: after `call`, the application's own eprj_ProjectionPairInit must
// still fill that very pair.
#ifndef TAVIRON_TESTS_SUPPORT_PENDING_PAIR_H
#define TAVIRON_TESTS_SUPPORT_PENDING_PAIR_H

#include <gtest/gtest.h>

#include "eprj.h"
#include "projection_record.h"

namespace taviron::testing {

template <class Call> ::testing::AssertionResult PendingPairKept(Call &&call) {
  Eprj_ProjectionPair *pending = eprj_ProjectionPairCreate(nullptr);
  if (!pending) return ::testing::AssertionFailure() << "no pair was made";
  call();
  Eprj_ProParameters *geographic = ProjectionRecord(0, 0);
  Eprj_ProParameters *utm = ProjectionRecord(1, 11);
  Eprj_ProjectionPair *filled = eprj_ProjectionPairInit(nullptr, geographic, utm, nullptr);
  eprj_ProParametersFree(&geographic);
  eprj_ProParametersFree(&utm);
  if (filled == pending) {
    eprj_ProjectionPairFree(&filled);
    return ::testing::AssertionSuccess();
  }
  // The library took the pending pair (and may have freed it): only the new one is ours.
  eprj_ProjectionPairFree(&filled);
  return ::testing::AssertionFailure() << "the pending pair was taken by the call";
}

} // namespace taviron::testing

#endif
