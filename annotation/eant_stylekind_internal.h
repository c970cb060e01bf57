// The style kinds of a style library: what the library does with each of its four lists.
// Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_STYLEKIND_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_STYLEKIND_INTERNAL_H

#include <cstdint>

#include "eant_base.h"
#include "eant_stylelib.h"
#include "edlm.h"
#include "record.h"
#include "registry.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// ---- The style kinds of a style library --------------------------------------------------

// What a style library does with one of its four lists. Each kind (line styles, fill styles,
// text styles, colours) is one C++ type in its own file (annotation/core/eant_color.cpp, ...),
// registered in kStyleKinds with its code: the place of its list in the library's stored lists.
struct StyleKindFunctions {
  Edlm_List *Eant_StyleLibrary::*list;
  // Frees every style of the list, then the list.
  void (*freeList)(Edlm_List *list);
  // A new list of copies of the source's styles, empty slots kept (the target list is freed).
  Edlm_List *(*copyList)(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err);
  // The array of the current stored form; one heap block, sharing the styles' parts.
  void *(*toArray)(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err);
  // The converter of each library version's form (index: version 0 to 4).
  void (*fromArray[EANT_ANNOTATION_VERSION + 1])(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);
  // The stored design of each library version's form.
  const record::Design *form[EANT_ANNOTATION_VERSION + 1];
  const char *toArrayName;                                  // for reports
  const char *fromArrayName[EANT_ANNOTATION_VERSION + 1];
  const char *listName; // "lineStyles", ... for reports
  // Adds the kind's default style to the library (a black colour for colours).
  void (*createDefault)(Eant_StyleLibrary *library, Eerr_ErrorReport **err);
  const char *createDefaultName; // for reports
};

// The kinds, in the order of the library's stored lists.
enum StyleKindCode : int32_t { kLineStyles = 0, kFillStyles = 1, kTextStyles = 2, kColors = 3 };
inline constexpr int32_t kStyleKindCount = 4;
inline constexpr lower::KindFamily<StyleKindFunctions> kStyleKinds{"annotation style kind"};
// The table of a kind (by code, in the order above).
const StyleKindFunctions &StyleKind(int32_t code);

} // namespace taviron::eant

#endif
