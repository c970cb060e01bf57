// The annotation layer file a named composition keeps beside it.
#ifndef TAVIRON_MAPCOMP_EMAP_ANNOTATION_INTERNAL_H
#define TAVIRON_MAPCOMP_EMAP_ANNOTATION_INTERNAL_H

#include "emap.h"

namespace taviron::emap {

// Creates the empty annotation layer file of the named composition, sized to its page. 0, or -1
// with a report.
int32_t CreateNewAnnotation(Emap_Composition *composition, Eint_InitToolkitData *toolkit,
                            Eerr_ErrorReport **err);

} // namespace taviron::emap

#endif
