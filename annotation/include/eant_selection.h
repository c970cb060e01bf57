/* The annotation package: the selection of a layer and what is done to it. The selected elements
   are picked at a point, inside a box or inside a polygon, or toggled one by one; the selection
   is then reordered, aligned, distributed, restyled, grouped, ungrouped, copied or deleted. The
   arranging and restyling operations register undo items (eant_undo.h) on the layer's undo stack
   when it has one, and fire the layer's callbacks.

   The layer's element list is drawn from its first element to its last: the last is the front.
   The selection is a list of entries in the order of selection, held by the annotation info;
   an element's selected flag is 1 exactly while the list holds an entry for it. */
#ifndef TAVIRON_EANT_SELECTION_H
#define TAVIRON_EANT_SELECTION_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eerr.h"
#include "egda.h"
#include "evec.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* One entry of the selection. `last` is kept by the operations below in the first entry of a
   list (its last entry; null in the other entries), so that appending does not walk the list. */
typedef struct Eant_SelectedElement {
  struct Eant_SelectedElement *next;
  Eant_Element *element;
  void *userData; /* the application's, set by its selection-create callback; null until then */
  struct Eant_SelectedElement *last;
} Eant_SelectedElement;

/* Called when an entry is made, with the user data given to the operation; may store its own
   data in the entry's userData. */
typedef void (*Eant_SelectionCreateFunction)(void *userData, Eant_SelectedElement *entry, Eerr_ErrorReport **err);
/* Called when an entry whose userData is not null is deselected. */
typedef void (*Eant_SelectionDeleteFunction)(Eant_SelectedElement *entry, Eerr_ErrorReport **err);
/* Applied to each selected element by eant_SelectedElementsApplyFunction; a report is a failure. */
typedef void (*Eant_SelectedElementFunction)(Eant_AnnotationInfo *info, void *context, Eant_Element *element,
                                             void *argument, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   The selection list */

/* A new empty entry (1 "Error allocating selElm"). */
Eant_SelectedElement *eant_SelectedElementCreate(Eerr_ErrorReport **err);
/* A new entry for the element: its selected flag becomes 1 and create (when given) is called with
   (userData, entry). A failing create is reported ("Error returned from selectionCreate") and
   leaves no entry. */
Eant_SelectedElement *eant_SelectedElementNew(Eant_Element *element, Eant_SelectionCreateFunction create,
                                              void *userData, Eerr_ErrorReport **err);
/* 1 when the list holds an entry for the element, else 0 (also for a null list or element). */
int32_t eant_SelectedElementListLookup(const Eant_SelectedElement *list, const Eant_Element *element,
                                       Eerr_ErrorReport **err);
/* Deselects one entry (not linked in a list): clears the element's selected flag, calls remove
   when the entry has user data, fires the deselected callbacks of the element's annotation info,
   frees the entry and nulls the pointer. A failing remove leaves entry and flag as they were. */
void eant_SelectedElementDeselect(Eant_SelectedElement **entry, Eant_SelectionDeleteFunction remove,
                                  Eerr_ErrorReport **err);
/* Deselects every entry, the last first, and empties the list; after a failure the list holds the
   entries not yet deselected. */
void eant_SelectedElementListDeselect(Eant_SelectedElement **list, Eant_SelectionDeleteFunction remove,
                                      Eerr_ErrorReport **err);
/* Frees the entries only: no callbacks, selected flags unchanged. */
void eant_SelectedElementListFree(Eant_SelectedElement **list);
/* Deselects the element when it is selected; else appends an entry for it and fires the selected
   callbacks. A null element does nothing. */
void eant_ToggleElementSelectDeselect(Eant_AnnotationInfo *info, Eant_Element *element,
                                      Eant_SelectionCreateFunction create, Eant_SelectionDeleteFunction remove,
                                      void *userData, Eerr_ErrorReport **err);
int32_t eant_SelectedElementsCount(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* 1 when every selected element can be flipped (an empty selection: 1), else 0. */
int32_t eant_SelectedElementsCanBeFlipped(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Calls function(info, context, element, argument) for each selected element in selection order;
   stops at the first failure. The function may deselect elements: each element still selected
   when the walk reaches it is visited once. */
void eant_SelectedElementsApplyFunction(Eant_AnnotationInfo *info, void *context, Eant_SelectedElementFunction function,
                                        void *argument, Eerr_ErrorReport **err);
/* A new element list holding a copy of every selected element, in drawing order. */
Eant_Element *eant_SelectedElementsCopy(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Picking. Each passes create, remove and userData on to the toggle. */

/* The front-most element at the coordinate (a 2 x 1 matrix in layer coordinates) that passes the
   layer's criteria: with toggle 1 it is toggled; otherwise an element already selected changes
   nothing, another one replaces the selection, and no hit empties it. 1 when an element was hit.
   Both names are the same operation. */
int32_t eant_CreateSelectedElementListFromCoordExt(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                   Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                                                   int32_t toggle, Eant_SelectionCreateFunction create,
                                                   Eant_SelectionDeleteFunction remove, void *userData,
                                                   Eerr_ErrorReport **err);
int32_t eant_CreateSelectedElementListFromCoord(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                                                int32_t toggle, Eant_SelectionCreateFunction create,
                                                Eant_SelectionDeleteFunction remove, void *userData,
                                                Eerr_ErrorReport **err);
/* Replaces the selection by the elements whose fresh box lies wholly inside the box (a group
   without children has none and is never picked). */
void eant_CreateSelectedElementListFromBbox(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                            Eant_CoordSysConversion *conversion, Evec_Bbox *box,
                                            Eant_SelectionCreateFunction create, Eant_SelectionDeleteFunction remove,
                                            void *userData, Eerr_ErrorReport **err);
/* Replaces the selection by the elements whose four rotated corners lie inside the polygon (the
   form evec_CoordInsideConcavePolygon takes). */
void eant_CreateSelectedElementListFromPolygonalArea(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                     Egda_BaseData *area, Eant_SelectionCreateFunction create,
                                                     Eant_SelectionDeleteFunction remove, void *userData,
                                                     Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Arranging */

/* Moves the run of selected elements starting at element to the end of the subset list (each
   element's formerNext set to the element that followed it); returns the element after the run. */
Eant_Element *eant_SelectedElementsSubsetOutConsecutive(Eant_Element *element, Eant_Element **subset,
                                                        Eerr_ErrorReport **err);
/* Takes every selected element out of the layer; returns them as a list in drawing order. */
Eant_Element *eant_SelectedElementsSubsetOut(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The drawing-order changes: a list-modification undo item, then a reposition item for every
   element moved. */
void eant_SelectedElementsBringToFront(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_SelectedElementsSendToBack(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_SelectedElementsBringForward(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_SelectedElementsSendBackward(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);

/* The modes of eant_SelectedElementsAlign: horizontal 0 left edges, 1 centres, 2 right edges,
   3 none; vertical 0 top edges, 1 centres, 2 bottom edges, 3 none. The first selected element is
   the reference; a group without children has no box and is left as it is. */
#define EANT_ALIGN_LEFT 0
#define EANT_ALIGN_TOP 0
#define EANT_ALIGN_CENTER 1
#define EANT_ALIGN_RIGHT 2
#define EANT_ALIGN_BOTTOM 2
#define EANT_ALIGN_NONE 3
void eant_SelectedElementsAlign(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                int32_t horizontalMode, int32_t verticalMode, Eerr_ErrorReport **err);
/* The modes of eant_SelectedElementsDistribute on each axis: 0 spreads the centres evenly between
   the outermost ones, 2 leaves the axis alone; any other mode makes the call do nothing. The two
   values are not used. A group without children has no box: it is neither counted nor moved. */
#define EANT_DISTRIBUTE_SPREAD 0
#define EANT_DISTRIBUTE_NONE 2
void eant_SelectedElementsDistribute(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                     int32_t horizontalMode, double horizontalValue, int32_t verticalMode,
                                     double verticalValue, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Restyling: each selected element in selection order, with a modification undo item each. */

void eant_SelectedElementsSetLineStyle(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                       int32_t number, Eerr_ErrorReport **err);
void eant_SelectedElementsSetFillStyle(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                       int32_t number, Eerr_ErrorReport **err);
void eant_SelectedElementsSetTextStyle(Eant_AnnotationInfo *info, int32_t number, double height,
                                       const char *heightUnits, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err);
void eant_SelectedElementsSetTextStyleHeightAndScaleUnits(Eant_AnnotationInfo *info, int32_t number, double height,
                                                          Eant_CoordDefinition *heightUnits,
                                                          Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err);
/* Symbol elements only. */
void eant_SelectedElementsSetSymbolData(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                        Eant_Style *symbol, Eerr_ErrorReport **err);
void eant_SelectedElementsSetSymbolDataScaleAndOverrideColor(Eant_AnnotationInfo *info,
                                                             Eant_CoordSysConversion *conversion, int32_t number,
                                                             double scale, Eant_CoordDefinition *scaleUnits,
                                                             int32_t overrideFlag, int32_t overrideColor,
                                                             Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Structure */

/* Makes a group of the selected elements where the first of them stood and selects it alone;
   null with no report when nothing is selected. */
Eant_Element *eant_SelectedElementsGroup(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                         const char *name, const char *description,
                                         Eant_SelectionCreateFunction create, Eant_SelectionDeleteFunction remove,
                                         void *userData, Eerr_ErrorReport **err);
/* Puts the children of every selected group in its place and selects them. */
void eant_SelectedElementsUngroup(Eant_AnnotationInfo *info, Eant_SelectionCreateFunction create,
                                  Eant_SelectionDeleteFunction remove, void *userData, Eerr_ErrorReport **err);
/* Takes the selected elements out of the layer and deselects them. With an undo stack holding an
   open transaction each becomes a deletion undo item (undoing brings it back); otherwise the
   elements are freed, the stack (when there is one) purged first. */
void eant_SelectedElementsDelete(Eant_AnnotationInfo *info, Eant_SelectionDeleteFunction remove,
                                 Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
