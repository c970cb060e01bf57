// Whole files of arbitrary bytes read as classified images holding "Classification_Info": a
// record or a report, never a crash (band counts against the stored names, rules outside their
// enumerations, stored designs of another layout). A record read is stored again into the same
// file, whose dictionary then gets the design anew. The seeds are files the library wrote (a
// class image with its record, a record of no bands and null names).
#include <cstdint>
#include <cstdio>
#include <string>

#include "ecls.h"
#include "eint.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
  if (size > (1 << 20)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("classes.img");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Ecls_ClassInfo *info = ecls_ClassInfoRead(path.c_str(), toolkit, &err);
  eerr_DeleteErrorReportEx(&err);
  if (info) {
    ecls_ClassInfoWrite(path.c_str(), info, toolkit, &err);
    eerr_DeleteErrorReportEx(&err);
    ecls_ClassInfoDelete(info, nullptr);
  }
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
