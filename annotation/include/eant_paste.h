/* The annotation package: the paste buffer, which carries copied elements from one layer to another
   with the styles they use. */
#ifndef TAVIRON_EANT_PASTE_H
#define TAVIRON_EANT_PASTE_H

#include "eant_base.h"
#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The buffer owns all three. The elements' style numbers refer to styles after a fill, and to the
   destination library after each paste. */
typedef struct Eant_PasteBuffer {
  Eant_Element *elementList;  /* the first element held, or null */
  Eant_StyleLibrary *styles;  /* the buffer's own style library, made by the first fill */
  Eant_SymbolLibrary *symbols; /* freed with the buffer; not filled by these operations */
} Eant_PasteBuffer;

/* A new empty buffer. Code 1 "Error allocating Paste Buffer". */
Eant_PasteBuffer *eant_PasteBufferCreate(Eerr_ErrorReport **err);
/* A new buffer that takes the list over (not a copy: hand over a list no longer used, such as one
   made with eant_ElementListCopy), its styles copied from library into the buffer's own library
   (an equal style there is reused) and its elements renumbered. The buffer's elements name no
   annotation info (antInfo null, children included), so that the buffer may outlive the layer the
   list came from; pasted copies name none either. A null list gives null without a report. On
   failure the buffer is freed and the list stays the caller's. */
Eant_PasteBuffer *eant_PasteBufferCreateFromElementList(Eant_Element *list, Eant_StyleLibrary *library,
                                                        Eerr_ErrorReport **err);
/* Copies the buffer's styles into library (the buffer's elements take its numbers), then appends a
   deep copy of the buffer's elements to list and returns list; without a list the copy is
   returned. On failure list is returned unchanged. */
Eant_Element *eant_PasteBufferCopyToElementList(Eant_PasteBuffer *buffer, Eant_Element *list,
                                                Eant_StyleLibrary *library, Eerr_ErrorReport **err);
/* Frees the elements, both libraries and the buffer, and clears the pointer; null is accepted. */
void eant_PasteBufferFree(Eant_PasteBuffer **buffer);

TAVIRON_END_DECLS

#endif
