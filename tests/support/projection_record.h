// A numbered projection's record for the tests and benchmarks that project points (it needs only
// the projection package's header).
#ifndef TAVIRON_TESTS_SUPPORT_PROJECTION_RECORD_H
#define TAVIRON_TESTS_SUPPORT_PROJECTION_RECORD_H

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "eprj.h"

namespace taviron::testing {

// The record of projection `number` in `zone` with the given parameters (indexes from 0 as in the
// record, values as stored), spheroid and datum by name (null or empty: none).
inline Eprj_ProParameters *ProjectionRecord(int32_t number, int32_t zone,
                                            std::initializer_list<std::pair<int, double>> values = {},
                                            const char *spheroid = "WGS 84", const char *datum = nullptr) {
  Eprj_ProParameters *p = eprj_ProParametersCreate(nullptr);
  p->proType = EPRJ_INTERNAL;
  p->proNumber = number;
  p->proZone = zone;
  eprj_ProjName(nullptr, number, &p->proName, nullptr);
  eprj_DblArrayCreate(15, &p->proParams, nullptr);
  for (auto [index, value] : values) p->proParams.data[index] = value;
  if (spheroid && *spheroid) eprj_SpheroidByName(nullptr, spheroid, &p->proSpheroid, nullptr);
  if (datum && *datum) eprj_DatumByName(nullptr, spheroid, datum, &p->proSpheroid.datum, nullptr);
  return p;
}

} // namespace taviron::testing

#endif
