// The attributes a viewer shows with a classified image: class names and colours.
#include <string>

#include "ecls.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "esta.h"
#include "estr.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;

extern "C" {

void ecls_LayerDefaultAttributes(const char *fileName, int32_t n, Eint_InitToolkitData *init,
                                 Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "ecls_LayerDefaultAttributes";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::Owned<Estr_StringList, estr_StringListDelete> names(eimg_LayerGetNames(fileName, init, &inner));
  if (!names) return lower::ReportChained(err, inner, kReporter, 1, "Error returned from eimg_LayerGetNames");
  lower::Owned<Eimg_LayerStack, eimg_LayerStackClose> stack(eimg_LayerStackOpen(names.get(), init, &inner, 0));
  if (!stack || stack->count < 1)
    return lower::ReportChained(err, inner, kReporter, 2, "Error returned from eimg_LayerStackOpen");
  const int32_t count = n < 0 ? 1 : n + 1;
  lower::Owned<Esta_ClassNames, esta_ClassNamesDelete> classNames(esta_ClassNamesCreate(count, &inner));
  if (!classNames) return lower::ReportChained(err, inner, kReporter, 3, "Error returned from esta_ClassNamesCreate");
  for (int32_t j = 0; j < count; ++j) {
    const std::string name = j == 0 ? "Unclassified" : "Class " + std::to_string(j);
    if (!(lower::At<char *>(*classNames, j, 0) = lower::HeapCopy(name.data(), name.size())))
      return lower::Report(err, kReporter, 3, "Error returned from esta_ClassNamesCreate");
  }
  // A grey ramp from black (unclassified) to white (class N), the same in the three channels.
  lower::Owned<Esta_ColorTable, esta_ColorTableDelete> grey(esta_ColorTableCreate(count, &inner));
  if (!grey) return lower::ReportChained(err, inner, kReporter, 4, "Error returned from esta_ColorTableCreate");
  double level = 0.0;
  for (int32_t j = 1; j < count; ++j) lower::At<double>(*grey, j, 0) = (level += 1.0 / n);
  Eimg_Layer *first = stack->layers[0];
  for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE})
    if (eimg_ColorTableWrite(first, grey.get(), channel, 0, count, &inner) != 0)
      return lower::ReportChained(err, inner, kReporter, 5, "Error returned from eimg_ColorTableWrite");
  if (eimg_ClassNamesWrite(first, classNames.get(), 0, count, &inner) != 0)
    return lower::ReportChained(err, inner, kReporter, 7, "Error returned from eimg_ClassNamesWrite");
  eimg_LayerStackClose(stack.release(), &inner);
  if (inner) lower::ReportChained(err, inner, kReporter, 2, "Error returned from eimg_LayerStackClose");
} TAVIRON_GUARD_VOID(err)

} // extern "C"
