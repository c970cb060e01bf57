/* The annotation package: the annotation info (the contents of one layer) with its header,
   criteria, clip window, database access of smart text and layer box. */
#ifndef TAVIRON_EANT_INFO_H
#define TAVIRON_EANT_INFO_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_callback.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eant_stylelib.h"
#include "eerr.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "ehfa.h"
#include "eint.h"
#include "eprj.h"
#include "evec.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Criteria, database access of smart text, the layer header, the annotation info */

/* A named criterion that elements must pass to be drawn or hit; check returns 1 when the element
   passes (a null check always passes). */
typedef int32_t (*Eant_CriteriaFunction)(Eant_Element *element, _exfr_XForm *transform, void *data,
                                         Eerr_ErrorReport **err);
struct Eant_Criteria {
  Eant_Criteria *next;
  char *name;
  Eant_CriteriaFunction check;
  void *data;
};

/* Database access of smart text. */
typedef int32_t (*Eant_AttributeStringFunction)(void *data, int32_t row, int32_t column, char *buffer,
                                                int32_t bufferSize);
typedef int32_t (*Eant_ColumnNumberFunction)(void *data, const char *fieldName, Eerr_ErrorReport **err);
typedef struct Eant_DBIData {
  int32_t currentRow;
  Eant_AttributeStringFunction attributeStringCallback;
  Eant_ColumnNumberFunction columnNumberCallback;
  void *data;
} Eant_DBIData;

/* The header of an annotation layer: its name and description, the units its coordinates count
   in, the identifier the next new element receives, the layer's accumulated transform and its
   inverse, and the layer box (2 x 4 corners, or null). modTime is the layer node's modification
   time and is never stored in the record. */
typedef struct Eant_AntHeader {
  Eant_CharStr name;
  Eant_CharStr description;
  int32_t outputUnits; /* Eevg_CoordSys; 3 (map) at creation */
  uint32_t nextElement;
  Efga_Polynomial *xformMatrix;
  Efga_Polynomial *ixformMatrix;
  Egda_BaseData *bBox;
  int32_t versionNumber;
  double modTime;
} Eant_AntHeader;

struct Eant_SelectedElement;

/* The data of the criterion "Clip Window": the layer's clip window (its boxes owned) and the work
   records of the check (a 2 x 4 corner matrix and two boxes), reused from element to element. */
typedef struct Eant_ClipData {
  ClipWind *clipWindow;
  Egda_BaseData *corners;
  Evec_Bbox *elementBox;
  Evec_Bbox *intersection;
} Eant_ClipData;

/* The contents of one annotation layer. */
struct Eant_AnnotationInfo {
  Eant_AntHeader *antHead;
  Eant_Element *elements;
  Eprj_MapInfo *mapInfo;
  Eprj_ProParameters *proParameters;
  Eant_StyleLibrary *styleLib;
  Eant_SymbolLibrary *symbolLib;
  Eant_Criteria *criteria;
  struct Eant_SelectedElement *selectedElements;
  Eant_SelectedStyles *selectedStyles;
  Eant_SelectedStyles *currentStyles;
  Eant_SelectedStyles *defaultStyles;
  struct Eant_ClipData *clipWindow;
  Eint_InitToolkitData *initToolkitData; /* not owned */
  Eevg_Control *eevgInfo;
  Eevg_Drawing *fakeDrawing;
  int32_t modified;
  Eant_Callback *callbacks[EANT_CALLBACK_EVENT_COUNT];
  void *undoStack; /* set by the application; never created or freed here */
  int32_t undoFlag;
  Eant_DBIData *dbiData;
  int32_t reserved;
  int32_t cornerFlag;
};


/* ---------------------------------------------------------------------------------------------
   The annotation info: the contents of one layer. */

/* A zeroed info bound to the toolkit record. */
Eant_AnnotationInfo *eant_AnnotationInfoCreate(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
/* An info of the process's toolkit record with a header, the default libraries and selected
   styles; after a report the partly built info is returned (the caller frees it). */
Eant_AnnotationInfo *eant_AnnotationInfoBareCreate(Eerr_ErrorReport **err);
/* Gives a new or freshly read info what it lacks: a header, libraries and styles, and the
   measuring drawing (with the control record, or one of its own when null). */
void eant_AnnotationInfoInit(Eant_AnnotationInfo *info, Eevg_Control *control, const Eevg_Color *background,
                             Eerr_ErrorReport **err);
/* A deep copy into target (made when null) with no criteria, selection, callbacks, undo stack or
   database access; its header's nextElement is 0 and it is marked modified. A given target's
   elements go with its selection entries, and the undo records of its edits are refused from
   then on (eant_undo.h). */
Eant_AnnotationInfo *eant_AnnotationInfoCopy(Eant_AnnotationInfo *source, Eant_AnnotationInfo *target,
                                             Eerr_ErrorReport **err);
/* Frees everything the info owns (not the undo stack) and clears the pointer. The undo records of
   its edits still on a stack stay there to be freed, but are no longer undone (eant_undo.h). */
void eant_AnnotationInfoFree(Eant_AnnotationInfo **info);
void eant_AnnotationPrint(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The options of the info's writer and reader: EANT_OPTION_VERSION_FLAGS and a value (1 allows
   sequential reading, the "AnnotationVersionFlags" node; 1 without the option), ended by
   EANT_OPTION_END. The reader also takes EANT_OPTION_KEEP_READ_ELEMENTS and a value: without it
   (or with 0) an element record that cannot be read fails the read with a report naming the
   element; with 1 the read keeps the elements before it and succeeds with a warning (severity 1)
   in the error slot naming the element, for a caller who wants what can be read (writing such an
   info back drops the elements after the damaged one for good). */
#define EANT_OPTION_VERSION_FLAGS 0
#define EANT_OPTION_END 1
#define EANT_OPTION_KEEP_READ_ELEMENTS 2
/* Writes the info as the layer node nodeName below nodePath, with the options after err. */
void eant_AnnotationInfoWriteWithOptions(Ehfa_File *file, const char *nodePath, const char *nodeName,
                                         Eant_AnnotationInfo *info, Eerr_ErrorReport **err, ...);
void eant_AnnotationInfoWrite(Ehfa_File *file, const char *nodePath, const char *nodeName,
                              Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Reads the layer node at nodePath into info (its elements replaced) or a new info; the options
   as for writing (eant_AnnotationInfoRead: sequential reading not allowed). A given info's
   elements go first, with its selection entries, and the undo records of its edits are refused
   from then on (eant_undo.h), whether the read succeeds or not. A style library node whose
   record cannot be read fails the read (code 16), whatever the options; a layer without one takes
   the default library. */
Eant_AnnotationInfo *eant_AnnotationInfoReadWithOptions(Ehfa_File *file, const char *nodePath,
                                                        Eant_AnnotationInfo *info, Eerr_ErrorReport **err,
                                                        ...);
Eant_AnnotationInfo *eant_AnnotationInfoRead(Ehfa_File *file, const char *nodePath, Eant_AnnotationInfo *info,
                                             Eerr_ErrorReport **err);
/* Draws every element that passes the criteria, in list order; the one-call form clears the
   cached renderer objects before and after. The conversion is put back as it was. */
void eant_AnnotationRender(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                           Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                           Eerr_ErrorReport **err);
void eant_AnnotationRenderWithoutClearingStyles(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                                Eerr_ErrorReport **err);
/* The resume state of a budgeted render, holding the info's first element (with the element
   count, or 0); set its budget before the first call. */
Eant_RenderData *eant_RenderDataCreateNoCount(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
Eant_RenderData *eant_RenderDataCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_RenderDataFree(Eant_RenderData **renderData);
/* Draws the next renderData->budget elements; 1 when the walk is complete (or failed), else 0. */
int32_t eant_AnnotationRenderIncremental(Eant_AnnotationInfo *info, Eant_RenderData *renderData,
                                         _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                                         Eevg_Drawing *drawing, Eerr_ErrorReport **err);
/* Drops the cached renderer objects of the info's libraries and of the loaded symbol libraries. */
void eant_AnnotationInfoClearEvaluatedStyles(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Carries every element through the transform into mapUnits, with progress reports. */
void eant_AnnotationInfoTransformMap(Eant_AnnotationInfo *info, _exfr_XForm *transform, const char *mapUnits,
                                     void (*progress)(void *data, double percent, Eerr_ErrorReport **err),
                                     void *progressData, Eerr_ErrorReport **err);
/* Reprojects the layer into the projection and units given, updating its map information. */
void eant_AnnotationInfoReproject(Eant_AnnotationInfo *info, const Eprj_ProParameters *parameters,
                                  const char *mapUnits,
                                  void (*progress)(void *data, double percent, Eerr_ErrorReport **err),
                                  void *progressData, Eerr_ErrorReport **err);
/* Numbers every element afresh from 0; the header's nextElement becomes the element count. */
void eant_AnnotationInfoMakeUniqueElementIDs(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The database access of the layer's smart text (made when missing). */
void eant_AnnotationDBIDataFunctionsAndDataSet(Eant_AnnotationInfo *info,
                                               Eant_AttributeStringFunction attributeString,
                                               Eant_ColumnNumberFunction columnNumber, void *data,
                                               Eerr_ErrorReport **err);
void eant_AnnotationDBIDataCurrentRowSet(Eant_AnnotationInfo *info, int32_t row, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Criteria */

Eant_Criteria *eant_CriteriaCreate(Eerr_ErrorReport **err);
/* Appends a new criterion named name to the info's list and returns it. */
Eant_Criteria *eant_CriteriaAdd(Eant_AnnotationInfo *info, const char *name, Eant_CriteriaFunction check,
                                void *data, Eerr_ErrorReport **err);
/* Appends criterion to list and returns the list's first criterion. */
Eant_Criteria *eant_CriteriaAddToList(Eant_Criteria *list, Eant_Criteria *criterion, Eerr_ErrorReport **err);
Eant_Criteria *eant_CriteriaListLookup(Eant_AnnotationInfo *info, const char *name, Eerr_ErrorReport **err);
/* 1 when the element passes every criterion of list; else the first result that is not 1. */
int32_t eant_CriteriaCheck(Eant_Element *element, _exfr_XForm *transform, Eant_Criteria *list,
                           Eerr_ErrorReport **err);
void eant_CriteriaDelete(Eant_AnnotationInfo *info, const char *name, Eerr_ErrorReport **err);
void eant_CriteriaPrint(const Eant_Criteria *criterion, Eerr_ErrorReport **err);
void eant_CriteriaFree(Eant_Criteria **list);

/* ---------------------------------------------------------------------------------------------
   The clip window of a layer: the criterion "Clip Window" keeps an element whose box, carried
   through the render transform, meets every box of the window. The info's clipWindow points at
   the criterion's data. */

#define EANT_CLIP_WINDOW_CRITERIA "Clip Window"

/* A record with no window, a 2 x 4 work matrix and two work boxes. */
Eant_ClipData *eant_ClipDataCreate(Eerr_ErrorReport **err);
/* Deletes the window with its boxes and the work records, frees the record, clears the pointer. */
void eant_ClipDataFree(Eant_ClipData **clipData);
/* Adds a copy of the box (2 x 2 f64) to the window, adding the criterion when it is missing. A
   failure leaves the window as it was. */
void eant_AddClipWindow(Eant_AnnotationInfo *info, const Evec_Bbox *box, Eerr_ErrorReport **err);
/* The window becomes the one box. */
void eant_SetClipWindow(Eant_AnnotationInfo *info, const Evec_Bbox *box, Eerr_ErrorReport **err);
/* Frees the window and deletes the criterion; nothing (no report) without one. */
void eant_ClearClipWindow(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The criterion's check (data: an Eant_ClipData): 1 when the element's box meets every box of
   the window, else 0 (also for a group without children, which has no box). */
int32_t eant_ElementIntersectClipWind(Eant_Element *element, _exfr_XForm *transform, void *clipData,
                                      Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Database access of smart text */

/* The process's current record, or null; eant_DBIDataSet makes a record (or null) current. */
Eant_DBIData *eant_DBIData(void);
Eant_DBIData *eant_DBIDataSet(Eant_DBIData *record);
Eant_DBIData *eant_DBIDataCreate(Eerr_ErrorReport **err);
Eant_DBIData *eant_DBIDataFunctionsAndDataSet(Eant_DBIData *record,
                                              Eant_AttributeStringFunction attributeString,
                                              Eant_ColumnNumberFunction columnNumber, void *data,
                                              Eerr_ErrorReport **err);
void eant_DBIDataCurrentRowSet(Eant_DBIData *record, int32_t row, Eerr_ErrorReport **err);
/* Frees the record and clears the pointer; a record that was current stops being current. */
void eant_DBIDataFree(Eant_DBIData **record);

/* ---------------------------------------------------------------------------------------------
   The annotation header (the parts the element model needs) */

/* A header with empty strings, outputUnits 3, nextElement 0, no transforms, no box, version 4. */
Eant_AntHeader *eant_AntHeaderStructureCreate(Eerr_ErrorReport **err);
/* The same with an identity xformMatrix and a copy of it as ixformMatrix. */
Eant_AntHeader *eant_AntHeaderCreate(Eerr_ErrorReport **err);
/* Frees the strings, transforms, box and record; clears the pointer; null is ignored. */
void eant_AntHeaderFree(Eant_AntHeader **header);
/* Copies every field into target (made when null) but nextElement, which the copy sets to 0. */
Eant_AntHeader *eant_AntHeaderCopy(const Eant_AntHeader *source, Eant_AntHeader *target,
                                   Eerr_ErrorReport **err);
void eant_AntHeaderPrint(const Eant_AntHeader *header, Eerr_ErrorReport **err);
/* Writes the header as the child nodeName of nodePath's node (or of the current node), rewriting
   a child of that name; the written node is current afterwards and its time goes to modTime. */
void eant_AntHeaderWrite(Eant_FileIO *fileIO, const char *nodePath, const char *nodeName,
                         Eant_AntHeader *header, Eerr_ErrorReport **err);
/* Reads the header of the layer node at nodePath (or the current node) into header (emptied
   first) or a new one; items an older record lacks read as outputUnits 2; versionNumber is 4 and
   modTime the node's time. */
Eant_AntHeader *eant_AntHeaderRead(Eant_FileIO *fileIO, const char *nodePath, Eant_AntHeader *header,
                                   Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   The layer box and the measuring drawing */

/* A new box around the header's corners carried through the render transform. */
Evec_Bbox *eant_GetAntBoundingBox(Eant_AnnotationInfo *info, const _exfr_XForm *transform,
                                  Eerr_ErrorReport **err);
/* Stores the box as the layer box (a missing header is created); the modified flag stays. */
void eant_SetAntBoundingBox(Eant_AnnotationInfo *info, const Evec_Bbox *box, Eerr_ErrorReport **err);
/* Recomputes every element's box and the layer box ((0, 0)-(0, 0) without elements). */
void eant_ComputeAntBoundingBox(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion,
                                Eerr_ErrorReport **err);
/* Grows the layer box to hold the element's box and marks the info modified; a null info does
   nothing. */
void eant_AntBoundingBoxUpdateByElement(Eant_AnnotationInfo *info, Eant_Element *element,
                                        Eerr_ErrorReport **err);
/* Gives the info its measuring drawing (sized from the layer box) unless it has one; without a
   control record the renderer's is taken and kept. */
void eant_GetFakeEevgDrawing(Eant_AnnotationInfo *info, Eevg_Control *control, Eerr_ErrorReport **err);
/* Makes sure number 0 of every kind exists: gives the info a style library when it has none and
   adds to each empty list of it the kind's default (a black colour, the default line, fill and text
   styles, in that order), and gives the info a symbol library when it has none. The first failure
   ends it; what was added before stays. (The default symbol definition comes with the symbol
   element.) */
void eant_LibrariesValidate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
