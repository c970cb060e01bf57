/* The annotation package: the events of an annotation info and their callback lists. */
#ifndef TAVIRON_EANT_CALLBACK_H
#define TAVIRON_EANT_CALLBACK_H

#include <stdint.h>

#include "eant_base.h"
#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The events of an annotation info, in the order of its callback lists. */
typedef enum {
  /* The values double as positions in the info's callback lists, so they have to stay contiguous
     from 0. Inserting an event in the middle renumbers every later one, and code built with the
     old numbers would then reach a neighbouring list. */
  EANT_ELEMENT_CREATED = 0,
  EANT_ELEMENT_SELECTED = 1,
  EANT_ELEMENT_DESELECTED = 2,
  EANT_ELEMENT_MOVED = 3,
  EANT_ELEMENT_MODIFIED = 4,
  EANT_ELEMENT_CUT = 5,
  EANT_ELEMENT_LIST_MODIFIED = 6,
  EANT_LAYER_CLOSED = 7
} Eant_CallbackEvent;
/* One more than the last event (7 + 1 = 8), so valid list positions are 0 to 7. It is written by
   hand and does not follow the enum: an event added at the end needs this number raised with it. */
#define EANT_CALLBACK_EVENT_COUNT 8

/* One registration of an event callback: callback (object, userData, err) is called while doCall
   is 1. A registration removed while the list is being walked stays linked, marked `removed`, and
   is freed when the outermost walk of the list ends. */
typedef void (*Eant_CallbackFunction)(void *object, void *userData, Eerr_ErrorReport **err);
/* A removed record stays linked because a walk standing on it still needs its next pointer. With
   A, B, C registered and B removing itself while it is called, the walk goes on from B to C. If a
   callback raises the same event again, the inner walk ends first; freeing B there would leave the
   outer walk on freed memory, hence the wait for the outermost one. */
typedef struct Eant_Callback {
  struct Eant_Callback *next;
  /* The back link lets a registration be unlinked without searching from the head. Unlinking has
     to mend both neighbours, and the list head as well when the first registration goes. */
  struct Eant_Callback *previous;
  Eant_CallbackFunction callback;
  /* Part of the registration's identity: one function added with two different userData pointers
     gives two registrations, each called with its own pointer. The type is not recorded, so the
     callback must cast back to what was registered. */
  void *userData;
  /* A switch, not a counter. At 0 the registration keeps its place in the order and its userData,
     so calls can resume later without adding it again. */
  int32_t doCall;
  /* Kept apart from doCall so that switching calls back on during a walk cannot be mistaken for
     reviving a registration that is already waiting to be freed. */
  int32_t removed;
} Eant_Callback;

/* ---------------------------------------------------------------------------------------------
   Event callbacks: five operations per event. A pair (callback, userData) is registered once per
   list; registrations are called in the order they were added. */

void eant_AddElementCreatedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback, void *userData,
                                    Eerr_ErrorReport **err);
/* Takes no callback or userData, so it cannot address a single registration of the event. As
   doCall does not count, pauses do not nest: after the values 0, 0, 1 the callbacks run again,
   although only one of the two pauses has ended. */
void eant_SetDocallForElementCreatedCallbacks(Eant_AnnotationInfo *info, int32_t value,
                                              Eerr_ErrorReport **err);
/* The object reaches each callback as its first argument, untyped, so whoever raises an event and
   whoever registers for it must agree on what it points to. The info itself is not passed on; a
   callback that needs it has to get it through object or userData. */
void eant_DoElementCreatedCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
void eant_AddElementSelectedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                     void *userData, Eerr_ErrorReport **err);
void eant_SetDocallForElementSelectedCallbacks(Eant_AnnotationInfo *info, int32_t value,
                                               Eerr_ErrorReport **err);
void eant_DoElementSelectedCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
void eant_AddElementDeselectedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                       void *userData, Eerr_ErrorReport **err);
void eant_SetDocallForElementDeselectedCallbacks(Eant_AnnotationInfo *info, int32_t value,
                                                 Eerr_ErrorReport **err);
void eant_DoElementDeselectedCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
void eant_AddElementMovedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback, void *userData,
                                  Eerr_ErrorReport **err);
void eant_SetDocallForElementMovedCallbacks(Eant_AnnotationInfo *info, int32_t value, Eerr_ErrorReport **err);
void eant_DoElementMovedCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
void eant_AddElementModifiedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                     void *userData, Eerr_ErrorReport **err);
void eant_SetDocallForElementModifiedCallbacks(Eant_AnnotationInfo *info, int32_t value,
                                               Eerr_ErrorReport **err);
void eant_DoElementModifiedCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
void eant_AddElementCutCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback, void *userData,
                                Eerr_ErrorReport **err);
void eant_SetDocallForElementCutCallbacks(Eant_AnnotationInfo *info, int32_t value, Eerr_ErrorReport **err);
void eant_DoElementCutCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
void eant_AddElementListModifiedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                         void *userData, Eerr_ErrorReport **err);
void eant_SetDocallForElementListModifiedCallbacks(Eant_AnnotationInfo *info, int32_t value,
                                                   Eerr_ErrorReport **err);
void eant_DoElementListModifiedCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
void eant_AddLayerClosedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback, void *userData,
                                 Eerr_ErrorReport **err);
void eant_SetDocallForLayerClosedCallbacks(Eant_AnnotationInfo *info, int32_t value, Eerr_ErrorReport **err);
void eant_DoLayerClosedCallbacks(Eant_AnnotationInfo *info, void *object, Eerr_ErrorReport **err);
/* Needs the same pair that was given when adding: the function alone does not identify a
   registration. A callback may remove itself this way while it is running, since its record then
   outlives the walk. */
void eant_RemoveAnElementCreatedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                         void *userData, Eerr_ErrorReport **err);
void eant_RemoveAnElementSelectedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                          void *userData, Eerr_ErrorReport **err);
void eant_RemoveAnElementDeselectedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                            void *userData, Eerr_ErrorReport **err);
void eant_RemoveAnElementMovedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                       void *userData, Eerr_ErrorReport **err);
void eant_RemoveAnElementModifiedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                          void *userData, Eerr_ErrorReport **err);
void eant_RemoveAnElementCutCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                     void *userData, Eerr_ErrorReport **err);
void eant_RemoveAnElementListModifiedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                              void *userData, Eerr_ErrorReport **err);
void eant_RemoveALayerClosedCallback(Eant_AnnotationInfo *info, Eant_CallbackFunction callback,
                                     void *userData, Eerr_ErrorReport **err);
/* With no pair to match, this form cannot spare registrations that other code made for the same
   event. To withdraw just one's own, use the form that takes callback and userData. */
void eant_RemoveElementCreatedCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_RemoveElementSelectedCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_RemoveElementDeselectedCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_RemoveElementMovedCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_RemoveElementModifiedCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_RemoveElementCutCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_RemoveElementListModifiedCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Differs in name from the single-registration form only by the "A" before "Layer", but it names
   no pair and so concerns the layer-closed list as a whole. */
void eant_RemoveLayerClosedCallback(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* A new registration with doCall 1. */
Eant_Callback *eant_CallbackCreate(Eerr_ErrorReport **err);
/* Frees every registration of the list and clears the head. */
void eant_CallbackFree(Eant_Callback **list);

TAVIRON_END_DECLS

#endif
