/* The annotation package: the undo items of annotation edits. Each set-up builds the record of
   one kind of edit and pushes it, with its undo and free callbacks, on the annotation info's undo
   stack (eudo.h; the stack's top transaction must be open). Each undo callback restores the state
   before the edit, marks the info modified (a layer written since the edit differs from its file
   again) and returns the damaged area as a new box (or null). A record that holds an
   element taken out of the layer (deletion, ungroup) owns it until its undo puts it back; purging
   such a record frees the element.

   Every set-up reports 1 "Invalid input annotation info" for a null info and 2 "Error returned
   from eudo_UndoStackPush" when the push fails (a null stack included); a failed set-up leaves the
   edit done but not undoable. The element transformations, flips and the group's style setters
   call the set-ups only while the info's undoFlag is 1; the selection operations call them
   whenever the info has an undo stack.
   A record outlives its info only as a record to free: once the info is freed
   (eant_AnnotationInfoFree, eant_LayerClose), or its elements are replaced by a read or a copy
   into it (eant_AnnotationInfoRead, eant_AnnotationRead, eant_AnnotationInfoCopy), its undo
   callback refuses it with the report it gives a record without an info, and purging it frees
   what it holds. */
#ifndef TAVIRON_EANT_UNDO_H
#define TAVIRON_EANT_UNDO_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_element.h"
#include "eant_selection.h"
#include "eerr.h"
#include "efga.h"
#include "evec.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The element was moved by the polynomial: the record keeps its inverse (2 "Error returned from
   efga_PolynomialCopy" when it has none). */
void eant_UndoSetupUndoTransformation(Eant_AnnotationInfo *info, Eant_Element *element,
                                      const Efga_Polynomial *polynomial, Eerr_ErrorReport **err);
/* The element was changed; backup holds its values before (eant_ElementBackup). The record takes
   the backup in every case: a failed set-up frees it. */
void eant_UndoSetupUndoModification(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Element *backup,
                                    Eerr_ErrorReport **err);
/* The order of the layer's list changed: its undo fires the list-modified callbacks. */
void eant_UndoSetupUndoListModification(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The element was added to the layer: its undo takes it out (deselected with remove) and frees it. */
void eant_UndoSetupUndoCreation(Eant_AnnotationInfo *info, Eant_Element *element,
                                Eant_SelectionDeleteFunction remove, Eerr_ErrorReport **err);
/* The element was taken out of the layer (its links cleared, formerNext the element that followed
   it, or null when it was last): the record owns it from a successful set-up on. */
void eant_UndoSetupUndoDeletion(Eant_AnnotationInfo *info, Eant_Element *element, Eerr_ErrorReport **err);
/* The element was moved within the layer's list; its formerNext holds the element that followed it
   before. */
void eant_UndoSetupUndoRepositionInList(Eant_AnnotationInfo *info, Eant_Element *element, Eerr_ErrorReport **err);
/* The group was made of elements taken out of the layer (each child's formerNext set): the record
   keeps each child with its follower, which its undo puts it back before. */
void eant_UndoSetupUndoGroup(Eant_AnnotationInfo *info, Eant_Element *group, Eant_SelectionDeleteFunction remove,
                             Eerr_ErrorReport **err);
/* The group was taken out of the layer (formerNext set) and its children, first to last, put in
   its place: the record owns the group from a successful set-up on. */
void eant_UndoSetupUndoUngroup(Eant_AnnotationInfo *info, Eant_Element *group, Eant_Element *firstChild,
                               Eant_Element *lastChild, Eant_SelectionDeleteFunction remove,
                               Eerr_ErrorReport **err);

/* The undo callbacks (Eudo_UndoFunction): the data word is not used. Each reports its own
   failures and returns null then. */
Evec_Bbox *eant_UndoTransformation(int32_t data, void *undoData, Eerr_ErrorReport **err);
Evec_Bbox *eant_UndoModification(int32_t data, void *undoData, Eerr_ErrorReport **err);
Evec_Bbox *eant_UndoListModification(int32_t data, void *undoData, Eerr_ErrorReport **err);
Evec_Bbox *eant_UndoCreation(int32_t data, void *undoData, Eerr_ErrorReport **err);
Evec_Bbox *eant_UndoDeletion(int32_t data, void *undoData, Eerr_ErrorReport **err);
Evec_Bbox *eant_UndoRepositionInList(int32_t data, void *undoData, Eerr_ErrorReport **err);
Evec_Bbox *eant_UndoGroup(int32_t data, void *undoData, Eerr_ErrorReport **err);
Evec_Bbox *eant_UndoUngroup(int32_t data, void *undoData, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
