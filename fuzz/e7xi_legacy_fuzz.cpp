// Whole files of arbitrary bytes read as legacy signature files: a set or a report, never a
// crash, a hang or an allocation of a stored count. The seeds are files laid out as documented
// (several band counts, names without terminator, histogram flags off) and damaged ones (band
// counts above 16, a minimum above the maximum, short files).
#include <cstdint>
#include <cstdio>
#include <string>

#include "esig.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("old.sbd");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Esig_SignatureArray *set = e7xi_SignatureArrayRead(path.c_str(), &err);
  eerr_DeleteErrorReportEx(&err);
  esig_SignatureArrayDelete(set, nullptr);
  std::remove(path.c_str());
  return 0;
}
