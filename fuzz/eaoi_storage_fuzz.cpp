// Whole files of arbitrary bytes opened as an AOI file: the AOI tree, the bounding-box node and
// the time stamp are read from it, giving an AOI (copied and measured) or a report, never a
// crash; the bounding box is also read by the file's name, giving a box or an exception that
// carries the report. The seeds are files the library wrote (annotation, vector and raster members) and
// damaged copies of them: stored member counts far above the members, unknown member types,
// missing info nodes, a damaged "antInfo".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eant_init.h"
#include "eant_toolkit_fuzz_support.h"
#include "eaoi.h"
#include "eint.h"
#include "fuzz_support.h"

namespace {

using taviron::fuzz::Drop;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *const toolkit = taviron::fuzz::AnnotationToolkit();
  if (size > (1 << 20)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("area.aoi");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r", toolkit, &err);
  Drop(&err);
  if (file) {
    Eaoi_AreaOfInterest *area = eaoi_ReadAoiFromHfaFile(file, nullptr, nullptr, &err);
    Drop(&err);
    if (area) {
      Eaoi_AreaOfInterest *copy = eaoi_AreaOfInterestCopy(area, &err);
      Drop(&err);
      evec_BboxDelete(eaoi_AreaOfInterestMapBBoxCompute(area, &err), nullptr);
      Drop(&err);
      eaoi_AreaOfInterestDelete(copy, nullptr);
      eaoi_AreaOfInterestDelete(area, nullptr);
    }
    evec_BboxDelete(eaoi_ReadAoiBboxFromHfaFile(file, nullptr, nullptr, &err), nullptr);
    Drop(&err);
    eaoi_AoiGetTimeStamp(file, ":AOInode:AOIobject_1", 1, &err);
    Drop(&err);
    eaoi_AoiGetTimeStamp(file, nullptr, 0, &err);
    Drop(&err);
    ehfa_FileClose(file, &err);
    Drop(&err);
  }
  const std::u16string wide(path.begin(), path.end());
  try {
    Evec_Bbox *box = eaoi_ReadAoiBboxFromFile(wide.c_str());
    if (!box) __builtin_trap(); // a failure throws
    evec_BboxDelete(box, nullptr);
  } catch (const EerrException &e) {
    if (!e.Report()) __builtin_trap();
  }
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
