// The undo records of the editing operations of the annotation package. Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_UNDO_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_UNDO_INTERNAL_H

#include "eant_base.h"
#include "eant_element.h"
#include "efga.h"

// Operations of the package that its units share and its interface does not offer.
extern "C" {
// The undo records of the editing operations: a transformation (the element and the inverse of the
// polynomial just applied) and a modification (the element and its backup, which the record
// takes). The undo stack they push onto is still to come: for now they record nothing.
void eant_UndoSetupUndoTransformation(Eant_AnnotationInfo *info, Eant_Element *element,
                                      const Efga_Polynomial *polynomial, Eerr_ErrorReport **err);
void eant_UndoSetupUndoModification(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Element *backup,
                                    Eerr_ErrorReport **err);
}

#endif
