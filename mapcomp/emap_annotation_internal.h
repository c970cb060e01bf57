// The annotation layer file a named composition keeps beside it, and the name buffers of the
// model that the opening and verification code rewrite.
#ifndef TAVIRON_MAPCOMP_EMAP_ANNOTATION_INTERNAL_H
#define TAVIRON_MAPCOMP_EMAP_ANNOTATION_INTERNAL_H

#include <string>

#include "emap.h"

namespace taviron::emap {

// Creates the empty annotation layer file of the named composition, sized to its page. 0, or -1
// with a report.
int32_t CreateNewAnnotation(Emap_Composition *composition, Eint_InitToolkitData *toolkit,
                            Eerr_ErrorReport **err);

// "<name>.ovr(:Annotation)", the annotation layer of the composition of that name.
std::string AnnotationLayerName(const char *compositionName);

// Puts text into a name buffer of the model, which holds at least 256 bytes: in place when it
// fits there, else in a new buffer of the text's length (the old one freed). False when memory
// runs out (the buffer is then left as it was).
bool SetNameBuffer(char *&buffer, const char *text);

} // namespace taviron::emap

#endif
