// Whole files of arbitrary bytes opened as an annotation layer and read as a default styles file:
// refused with a report (the reader of the styles file prints it), never a crash. A layer that
// opens is written back and closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eant.h"
#include "eant_toolkit_fuzz_support.h"
#include "emsc.h"
#include "fuzz_support.h"

using taviron::fuzz::Drop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *const toolkit = taviron::fuzz::AnnotationToolkit();
  if (size > (1 << 16)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("in.ovr");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit, &err);
  Drop(&err);
  if (info) {
    eant_DefaultStylesRead(info, path.c_str(), &err);
    Drop(&err);
    eant_AnnotationInfoFree(&info);
  }
  Eant_Layer *layer = eant_LayerOpen(toolkit, nullptr, path.c_str(), "r+b", &err);
  Drop(&err);
  if (layer) {
    layer->antInfo->modified = 1;
    eant_LayerClose(layer, &err);
    Drop(&err);
  }
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
