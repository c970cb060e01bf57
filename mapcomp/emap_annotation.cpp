// The annotation layer file of a named composition.
#include "emap_annotation_internal.h"

#include "internal.h"

namespace taviron::emap {

int32_t CreateNewAnnotation(Emap_Composition *, Eint_InitToolkitData *, Eerr_ErrorReport **err) {
  lower::Report(err, "emap_CompositionCreateNewAnnotation", 1,
                "Annotation layer files of compositions are not available");
  return -1;
}

} // namespace taviron::emap
