// Plot files on random bytes: the input is written out as a hierarchical file, opened under a
// toolkit record holding the package's designs, and its plot-file header read, into a new record
// and into one that holds a header already.
#include <cstdint>
#include <cstdio>
#include <string>

#include "ehfa.h"
#include "emap.h"
#include "fuzz_support.h"

namespace {

struct Toolkit {
  Eint_InitToolkitData record{};
  Toolkit() { emap_Init(&record, nullptr); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Toolkit toolkit;
  static const std::string path = taviron::fuzz::ScratchFile("header.plt");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  if (Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r", &toolkit.record, &err)) {
    eerr_DeleteErrorReportEx(&err);
    Emap_PlotFileHeader *header = emap_PlotFileHeaderRead(file, nullptr, &err);
    eerr_DeleteErrorReportEx(&err);
    Emap_PlotFileHeader *given = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, nullptr);
    emap_PlotFileHeaderRead(file, given, &err);
    eerr_DeleteErrorReportEx(&err);
    emap_PlotFileHeaderDelete(given, nullptr);
    emap_PlotFileHeaderDelete(header, nullptr);
    ehfa_FileClose(file, &err);
  }
  eerr_DeleteErrorReportEx(&err);
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
