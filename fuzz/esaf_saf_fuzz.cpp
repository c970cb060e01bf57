// Arbitrary bytes read as a sensor attribute file: a sensor record whose arrays hold what its
// counts say and whose band numbers are indexes, or a report, never a crash, a leak or a hang.
#include <cstdint>
#include <string>

#include "esaf.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("sensor.saf");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Esaf_SensorAttributes *sensor = esaf_SAFParse(path.c_str(), &err);
  if (!sensor == !err) __builtin_trap(); // one of them
  eerr_DeleteErrorReportEx(&err);
  if (sensor) {
    if (!sensor->name || sensor->bandCount < 0 || sensor->bandComboCount < 0) __builtin_trap();
    if ((sensor->bandCount > 0 && !sensor->bands) || (sensor->bandComboCount > 0 && !sensor->bandCombos))
      __builtin_trap();
    for (int32_t i = 0; i < sensor->bandComboCount; ++i) {
      const Esaf_BandCombo &combo = sensor->bandCombos[i];
      if (combo.name && (combo.red < 0 || combo.green < 0 || combo.blue < 0)) __builtin_trap();
    }
  }
  esaf_SensorAttributesFree(&sensor);
  if (sensor) __builtin_trap();
  return 0;
}
