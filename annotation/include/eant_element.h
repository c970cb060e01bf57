/* The annotation package: elements (the common part, the per-type function table and its
   dispatchers), element lists, their storage, element keywords, boxes and hit tests, and the sort
   records of the distribute operation. */
#ifndef TAVIRON_EANT_ELEMENT_H
#define TAVIRON_EANT_ELEMENT_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "edlm.h"
#include "eerr.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"
#include "evec.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Element types and records */

/* Element types (the stored enumeration "elmType"). Codes 1 to 8 and 12 have no element kind. */
typedef enum {
  EANT_UNDEFINEDELEMENTTYPE = 0,
  EANT_FILLED_POLYGON = 1,
  EANT_VECTORS = 2,
  EANT_GRID_CELLS = 3,
  EANT_UNFILLED_POLYGON = 4,
  EANT_PATTERN_POLYGON = 5,
  EANT_FILLED_CIRCLE = 6,
  EANT_UNFILLED_CIRCLE = 7,
  EANT_PATTERN_CIRCLE = 8,
  EANT_ARC = 9,
  EANT_TEXT = 10,
  EANT_SYMBOL = 11,
  EANT_LINE_GRID = 12,
  EANT_RECTANGLE = 13,
  EANT_ELLIPSE = 14,
  EANT_POLYGON = 15,
  EANT_POLYLINE = 16,
  EANT_GROUP = 17,
  EANT_POINT = 18
} Eant_ElementType;

/* Counters of element kinds. */
typedef struct Eant_ElementInfo {
  int32_t total;
  int32_t rectangles;
  int32_t ellipses;
  int32_t polygons;
  int32_t polylines;
  int32_t points;
  int32_t arcs;
  int32_t texts;
  int32_t symbols;
  int32_t groups;
} Eant_ElementInfo;

/* Progress of a walk over elements: callback (data, percentage done, err). */
typedef struct Eant_ProgressInfo {
  void (*callback)(void *data, double percent, Eerr_ErrorReport **err);
  void *callbackData;
  int32_t total;
  int32_t done;
} Eant_ProgressInfo;

/* Called by a type's selectStyle slot after it made the element's styles current. */
typedef void (*Eant_StyleUpdateFunction)(void *data, Eerr_ErrorReport **err);

/* The operations of one element type, shared by every element of the type. A null slot is the
   type's "not supported"; the dispatchers apply the slot's rule to it. */
typedef struct Eant_ElementFunctions {
  Eant_Element *(*copyElement)(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
  void (*printElement)(Eant_Element *element, Eerr_ErrorReport **err);
  void (*renderElement)(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                        Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eevg_Drawing *drawing,
                        Eant_Element *element, _exfr_XForm *transform,
                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  void (*free)(Eant_Element **element);
  void (*writeElement)(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                       Eant_Element *element, Eerr_ErrorReport **err);
  int32_t (*coordInElement)(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                            Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                            Eant_Element *element, _exfr_XForm *transform,
                            Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                            Eerr_ErrorReport **err);
  void (*setLineStyle)(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                       Eerr_ErrorReport **err);
  void (*setLineStyleAndRecalcBbox)(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                    Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  void (*setFillStyle)(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                       Eerr_ErrorReport **err);
  void (*setFillStyleAndRecalcBbox)(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                    Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  void (*setTextStyle)(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                       const char *heightUnits, Eant_CoordSysConversion *conversion,
                       Eerr_ErrorReport **err);
  void (*setTextStyleAndHeight)(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                double height, Eant_CoordDefinition *heightUnits,
                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  void (*setSymbolData)(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double scale,
                        Eant_CoordDefinition *scaleUnits, int32_t overrideFlag, int32_t overrideColor,
                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  Egda_BaseData *(*calculateBbox)(Eant_Element *element, _exfr_XForm *transform,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  void (*selectStyle)(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                      Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err);
  void (*copyStyle)(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                    Eerr_ErrorReport **err);
  void (*copySymbolData)(Eant_Element *element, Eant_SymbolLibrary *from, Eant_SymbolLibrary *to,
                         Eerr_ErrorReport **err);
  void (*updateInfo)(Eant_Element *element, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  void (*replaceValues)(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
  void (*convertToMap)(Eant_Element *element, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
  void (*transformMap)(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *from,
                       Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                       Eerr_ErrorReport **err);
  void (*incrementCount)(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err);
  const char *(*getTypeString)(Eant_Element *element, Eerr_ErrorReport **err);
  int32_t (*canBeFlipped)(Eant_Element *element, Eerr_ErrorReport **err);
  void (*flipElement)(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                      void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err);
  int32_t (*selectSingleStyleOnly)(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                   Eerr_ErrorReport **err);
  Egda_BaseData *(*calculateBboxWithDrawing)(Eant_Element *element, _exfr_XForm *transform,
                                             Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                             Eerr_ErrorReport **err);
} Eant_ElementFunctions;

/* The common part of every element; `info` is the type's own record. */
struct Eant_Element {
  Eant_Element *next;
  Eant_Element *previous;
  Eant_Element *parent;
  Eant_Element *child;
  int32_t id;
  Eant_CharStr name;
  Eant_CharStr description;
  int32_t elmType;
  Eant_CoordDefinition *scaleUnits;
  Eant_CoordDefinition *positionUnits;
  Efga_Polynomial *xformMatrix;
  Efga_Polynomial *ixformMatrix;
  Egda_BaseData *bBox; /* 2 x 4 corners in layer coordinates, or null */
  Eant_AnnotationInfo *antInfo;
  Eant_SymbolLibrary *symbolLibrary;
  int32_t selected;
  int32_t attributeRecordNumber;
  Eant_Element *formerNext;
  int32_t rowNumber;
  const Eant_ElementFunctions *functions;
  void *info;
};

/* ---------------------------------------------------------------------------------------------
   Resume state of a budgeted walk */

/* The resume state of an incremental render: a stack (a dynamic list of element pointers) holding
   the next element to visit at each level, the elements one call may visit, the element count
   and the elements visited so far. */
typedef struct Eant_RenderData {
  Edlm_List *stack;
  int32_t budget;
  int32_t total;
  int32_t visited;
} Eant_RenderData;

/* ---------------------------------------------------------------------------------------------
   Hit tests of the element types and selection by coordinate. A coordinate is a 2 x 1 f64 matrix
   in layer coordinates. The tolerance of the near tests is the larger of 2 NDU (in map units,
   through the conversion's map transform) and the width of the style's first line. */

/* 1 when a vertex of the block lies within the tolerance of the coordinate. */
int32_t eant_CoordNearPoint(const Egda_BaseData *coordinate, const Efga_CoordinateBlock *points,
                            const Eevg_LineStyle *lineStyle, Eant_CoordSysConversion *conversion,
                            Eerr_ErrorReport **err);
/* 1 when the coordinate lies within the tolerance of a segment of a part of the block; closed 1
   also tests each part's closing segment (polygon outlines). */
int32_t eant_CoordNearPolyline(const Egda_BaseData *coordinate, const Efga_CoordinateBlock *lines,
                               int32_t closed, const Eevg_LineStyle *lineStyle,
                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
/* Filled (fill 1): 1 when the coordinate lies inside an odd number of parts (a hole is outside).
   Otherwise: the near test of the closed outlines with the fill style's outline line style. */
int32_t eant_CoordInPolygon(const Egda_BaseData *coordinate, const Efga_CoordinateBlock *polygons,
                            const Eevg_FillStyle *fillStyle, Eant_CoordSysConversion *conversion,
                            Eerr_ErrorReport **err);
/* 1 when the coordinate lies inside the four corners carried through the render transform (the
   polynomial is not applied). */
int32_t eant_CoordInBoundingBox(const Egda_BaseData *corners, const Efga_Polynomial *polynomial,
                                const _exfr_XForm *transform, const Egda_BaseData *coordinate,
                                Eerr_ErrorReport **err);
/* The topmost element of element's list (the last in drawing order) that passes the criteria and
   whose type reports the coordinate in it; null when none is (or element is null). */
Eant_Element *eant_SelectNextElementByCoord(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                            Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                                            Eant_Element *element, _exfr_XForm *transform,
                                            Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                                            Eerr_ErrorReport **err);

/* Element boxes: the stored corners carried through the render transform (a new matrix), their
   axis-aligned box (new), the box the type computes afresh without storing it (new), and the
   type's fresh corners stored as the element's box (children first), which also grows the layer
   box; a group without children has none to store and is left as it is. */
Egda_BaseData *eant_ElementRotatedBoundingBoxGet(Eant_Element *element, const _exfr_XForm *transform,
                                                 Eerr_ErrorReport **err);
Evec_Bbox *eant_ElementBoundingBoxGet(Eant_Element *element, const _exfr_XForm *transform,
                                      Eerr_ErrorReport **err);
Evec_Bbox *eant_ElementBoundingBoxCalculateNoSave(Eant_Element *element, _exfr_XForm *transform,
                                                  Eant_CoordSysConversion *conversion,
                                                  Eerr_ErrorReport **err);
void eant_ElementBboxComputeAndReset(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err);
/* The same over the top-level elements of a list: the union of the stored boxes (new), every box
   recomputed and stored and then their union (new), every box recomputed and stored, the union
   of the fresh boxes without storing (new). A group without children adds nothing to a union; a
   list of nothing else has no box (reported as the group's failure). */
Evec_Bbox *eant_ElementListBoundingBoxGet(Eant_Element *list, Eerr_ErrorReport **err);
Evec_Bbox *eant_ElementListBoundingBoxCompute(Eant_Element *list, Eant_CoordSysConversion *conversion,
                                              Eerr_ErrorReport **err);
void eant_ElementListBboxComputeAndReset(Eant_Element *list, Eant_CoordSysConversion *conversion,
                                         Eerr_ErrorReport **err);
Evec_Bbox *eant_ElementListBoundingBoxCalculateNoSave(Eant_Element *list, _exfr_XForm *transform,
                                                      Eant_CoordSysConversion *conversion,
                                                      Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Elements: the per-type dispatchers. Each calls its slot of the element's type table. A null
   element is reported (code 1), a failing slot too (code 2, "Error returned from <slot>"); a
   missing slot is reported (code 3, "Invalid <slot> function for input element") except by the
   style and symbol setters, selectors and copiers, which leave such an element as it is. */

/* The types' copies free the target (an element standing alone; one linked into a list is
   refused) and return a new element; a target that is the element itself is freed once the copy
   is made, and stays when the copy fails. */
Eant_Element *eant_ElementCopyElement(Eant_Element *element, Eant_Element *target, Eerr_ErrorReport **err);
void eant_ElementPrintElement(Eant_Element *element, Eerr_ErrorReport **err);
void eant_ElementRenderElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                               Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eevg_Drawing *drawing,
                               Eant_Element *element, _exfr_XForm *transform,
                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
/* Frees an element through its type's free slot; nothing happens without one. */
void eant_ElementFreeElement(Eant_Element **element);
void eant_ElementWriteElement(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                              Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_ElementCoordInElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                   Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                                   Eant_Element *element, _exfr_XForm *transform,
                                   Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                   Eerr_ErrorReport **err);
void eant_ElementSetLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                              Eerr_ErrorReport **err);
void eant_ElementSetLineStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                           Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_ElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                              Eerr_ErrorReport **err);
void eant_ElementSetFillStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                           Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_ElementSetTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                              const char *heightUnits, Eant_CoordSysConversion *conversion,
                              Eerr_ErrorReport **err);
void eant_ElementSetTextStyleAndHeight(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                       double height, Eant_CoordDefinition *heightUnits,
                                       Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_ElementSetSymbolData(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double scale,
                               Eant_CoordDefinition *scaleUnits, int32_t overrideFlag, int32_t overrideColor,
                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
Egda_BaseData *eant_ElementCalculateBbox(Eant_Element *element, _exfr_XForm *transform,
                                         Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_ElementSelectStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                             Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err);
void eant_ElementCopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                           Eerr_ErrorReport **err);
void eant_ElementCopySymbolData(Eant_Element *element, Eant_SymbolLibrary *from, Eant_SymbolLibrary *to,
                                Eerr_ErrorReport **err);
void eant_ElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                            Eerr_ErrorReport **err);
void eant_ElementReplaceElementValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_ElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                              Eerr_ErrorReport **err);
void eant_ElementTransformMap(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *from,
                              Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                              Eerr_ErrorReport **err);
void eant_ElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err);
const char *eant_ElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_ElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);
/* The type's flip, or eant_ElementUpdateByPoly with the polynomial when the type has none. */
void eant_ElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                      void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err);
/* The type's answer (a style-kind code); 0 when the type has no such slot or the slot fails. */
int32_t eant_ElementSelectSingleStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                          Eerr_ErrorReport **err);
/* The type's box computed with the drawing, or its plain box when it has no such slot. */
Egda_BaseData *eant_ElementCalculateBboxWithDrawing(Eant_Element *element, _exfr_XForm *transform,
                                                    Eant_CoordSysConversion *conversion,
                                                    Eevg_Drawing *drawing, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Elements: the common part */

/* A new element with identity transforms; with a header in info its id is the header's
   nextElement (then incremented) and its name "Element_<id>", else id 0 and an empty name. */
Eant_Element *eant_ElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Copies the common part (not links, type record or attributeRecordNumber) into target or a new
   element (which consumes an identifier); a negative source id leaves the target's. */
Eant_Element *eant_ElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
/* Copies the common part into target, id whatever its sign, formerNext and rowNumber included;
   links, type record and attributeRecordNumber stay. */
void eant_ElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
/* A new element holding the element's values (through its type's replaceValues). */
Eant_Element *eant_ElementBackup(Eant_Element *element, Eerr_ErrorReport **err);
/* Puts the backup's values back into the element (through its type's replaceValues). */
void eant_ElementRestore(Eant_Element *backup, Eant_Element *element, Eerr_ErrorReport **err);
/* Frees the common part of an element (not its type record, children or neighbours) and clears
   the pointer. */
void eant_ElementFree(Eant_Element **element);
void eant_ElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_ElementSetName(Eant_Element *element, const char *name, Eerr_ErrorReport **err);
void eant_ElementSetDescription(Eant_Element *element, const char *description, Eerr_ErrorReport **err);
void eant_ElementSetID(Eant_Element *element, int32_t id, Eerr_ErrorReport **err);
/* Sets the position units, then the scale units, to the system and units name. */
void eant_ElementSetUnits(Eant_Element *element, int32_t coordSys, const char *units, Eerr_ErrorReport **err);
/* Both transforms become identity polynomials. */
void eant_ElementInitXformMatrix(Eant_Element *element, Eerr_ErrorReport **err);
/* Copies the polynomial into xformMatrix and its inverse into ixformMatrix; returns the inverse. */
Efga_Polynomial *eant_ElementSetXformMatrix(Eant_Element *element, const Efga_Polynomial *polynomial,
                                            Eerr_ErrorReport **err);
/* The four corners of the element's box. */
void eant_ElementSetBBox(Eant_Element *element, double x0, double y0, double x1, double y1, double x2,
                         double y2, double x3, double y3, Eerr_ErrorReport **err);
/* Unlinks the element from its list and links it next to reference (ellm_Add's position code).
   An unknown code is refused (1 "Invalid input position code <code>") and the element given as
   its own reference stays where it is: either way it stays in its list. */
void eant_ElementPosition(Eant_Element *element, Eant_Element *reference, int32_t position,
                          Eerr_ErrorReport **err);
/* 1 when the element holds text with database fields (a group: when one of its children does). */
int32_t eant_ElementCheckForSmartData(Eant_Element *element, Eerr_ErrorReport **err);
/* The first top-level element of the info with that id. */
Eant_Element *eant_ElementFindTopLevelByID(Eant_AnnotationInfo *info, int32_t id, Eerr_ErrorReport **err);
Eant_Element *eant_GetNextElement(Eant_Element *element, Eerr_ErrorReport **err);
/* A table of 27 null slots (freed with emsc_HeapFree). */
Eant_ElementFunctions *eant_ElementFunctionsCreate(Eerr_ErrorReport **err);
Eant_ElementInfo *eant_ElementInfoCreate(Eerr_ErrorReport **err);
void eant_ElementInfoFree(Eant_ElementInfo **counts);


/* ---------------------------------------------------------------------------------------------
   Element lists: a list is its first element (null when empty), chained through next and
   previous; the children of a group hang from its child. */

/* The first element whose name equals name. */
Eant_Element *eant_ElementListLookup(Eant_Element *list, Eant_CharStr name, Eerr_ErrorReport **err);
void eant_ElementListPrint(Eant_Element *list, Eerr_ErrorReport **err);
/* The elements of the list and of all child lists. */
int32_t eant_ElementListCount(Eant_Element *list, Eerr_ErrorReport **err);
int32_t eant_ElementListCheckForSmartData(Eant_Element *list, Eerr_ErrorReport **err);
/* A new record counting the top-level elements by kind. */
Eant_ElementInfo *eant_ElementListGetElementInfo(Eant_Element *list, Eerr_ErrorReport **err);
/* Each element's styles (and its children's) taken from one library into the other, the element
   given their numbers there; an element without a style (-1) keeps none. */
void eant_ElementListCopyStyleBetweenLibs(Eant_Element *list, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                          Eerr_ErrorReport **err);
void eant_ElementListCopySymbolDataBetweenLibs(Eant_Element *list, Eant_SymbolLibrary *from,
                                               Eant_SymbolLibrary *to, Eerr_ErrorReport **err);
void eant_ElementListUpdateInfo(Eant_Element *list, Eant_CoordSysConversion *conversion,
                                Eerr_ErrorReport **err);
/* Every element of the list and of its child lists gets the id. */
void eant_ElementListSetIDs(Eant_Element *list, int32_t id, Eerr_ErrorReport **err);
/* Numbers the elements in preorder (an element, its children, its next sibling) from first;
   returns the next free identifier. A numbering that would pass the largest identifier (the next
   free one included) is refused and the list left as it was: 1 "The elements cannot be numbered
   from <first>"; first is returned. */
int32_t eant_ElementListMakeUniqueIDs(Eant_Element *list, int32_t first, Eerr_ErrorReport **err);
void eant_ElementListSetUnits(Eant_Element *list, int32_t coordSys, const char *units,
                              Eerr_ErrorReport **err);
void eant_ElementListReplaceAntInfo(Eant_Element *list, Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
void eant_ElementListReplaceSymbolLib(Eant_Element *list, Eant_SymbolLibrary *library,
                                      Eerr_ErrorReport **err);
/* Frees every element of the list through its type and clears the pointer. */
void eant_ElementListFree(Eant_Element **list);
/* Frees the list target holds and returns a copy of source made through the types. A target that
   is source itself is freed once the copy is made (it stays when the copy fails). */
Eant_Element *eant_ElementListCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
/* Draws every top-level element that passes the criteria. */
void eant_ElementListRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                            Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *list,
                            _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                            Eevg_Drawing *drawing, Eerr_ErrorReport **err);
/* Visits at most renderData->budget elements, depth first, drawing those that pass the criteria
   (a group's children one by one); 1 when the walk is complete (or failed), 0 when more is left. */
int32_t eant_ElementListRenderIncremental(Eint_InitToolkitData *toolkit, Eant_RenderData *renderData,
                                          Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                                          Eant_Criteria *criteria, _exfr_XForm *transform,
                                          Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                          Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Element storage. An element is an entry "AntElement_<id>" of design "Element_2_Eant" (layers of
   version 0 and 1: "Element_Eant") with its type's entries below it; a list stored as a whole
   sits below a node "ElementList" or "SymbolElementList" of design "ElementNode_Eant". */

#define EANT_ELEMENTLIST 0
#define EANT_SYMBOLELEMENTLIST 1

/* Writes the common part at the relation code's place (a type's write slot calls it first). */
void eant_ElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                       Eerr_ErrorReport **err);
/* Reads the common part into element (emptied first) or a new bare element. */
Eant_Element *eant_ElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, const char *nodePath,
                               int32_t position, Eant_Element *element, Eerr_ErrorReport **err);
/* Writes the elements through their types, the first at the code's place, each next one as the
   next sibling of the one before; asks for a user interrupt after every element. */
void eant_ElementListWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *list,
                           Eerr_ErrorReport **err);
/* Reads the elements from the code's place through the readers of their types. An element record
   that cannot be read fails the read with a report naming the element (its place in the list and
   its entry); with EANT_FILEIO_KEEP_READ_ELEMENTS in the file I/O record's reserved word it ends
   the list instead, and the elements before it are returned with a warning (severity 1) naming it. */
Eant_Element *eant_ElementListRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, const char *nodePath,
                                   int32_t position, Eerr_ErrorReport **err);
/* Writes the list node (EANT_ELEMENTLIST or EANT_SYMBOLELEMENTLIST) as a new child of nodePath's
   node or the current one, and reads it (a missing node is reported as a warning, severity 1). */
void eant_ElementNodeWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t nodeType,
                           Eerr_ErrorReport **err);
void eant_ElementNodeRead(Eant_FileIO *fileIO, const char *nodePath, int32_t nodeType,
                          Eerr_ErrorReport **err);
/* The list node and the list as its children; an empty list writes nothing (a warning). */
void eant_ElementNodeAndListWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t nodeType,
                                  const char *name, Eant_Element *list, Eerr_ErrorReport **err);
/* The list below the list node; a missing node gives null with a warning, an empty or damaged
   node fails. The node's parent is current afterwards. */
Eant_Element *eant_ElementNodeAndListRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO,
                                          const char *nodePath, int32_t nodeType, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Element keywords: one numbering for the SetValues lists of every element type, each keyword
   followed by its values, 0 ending the list. Codes 1 to 6 serve every type; a type refuses the
   codes that are not its own with its own message. */
typedef enum {
  EANT_ELEMKEY_END = 0,
  EANT_ELEMKEY_NAME = 1,              /* text */
  EANT_ELEMKEY_DESCRIPTION = 2,       /* text */
  EANT_ELEMKEY_XFORMMATRIX = 3,       /* Efga_Polynomial * (copied, with its inverse) */
  EANT_ELEMKEY_BBOX = 4,              /* eight doubles: x and y of four corners */
  EANT_ELEMKEY_SCALEUNITS = 5,        /* 32-bit coordinate system, text units name */
  EANT_ELEMKEY_POSITIONUNITS = 6,     /* 32-bit coordinate system, text units name */
  EANT_ELEMKEY_LINESTYLE = 7,         /* 32-bit line-style number (polyline, point) */
  EANT_ELEMKEY_FILLSTYLE = 8,         /* 32-bit fill-style number (polygon, rectangle, ellipse) */
  EANT_ELEMKEY_TEXTSTYLE = 9,         /* 32-bit text-style number (text) */
  EANT_ELEMKEY_LINESTYLEBYSTYLE = 10, /* Eant_Style * (polyline, point) */
  EANT_ELEMKEY_FILLSTYLEBYSTYLE = 11, /* Eant_Style * (polygon ...) */
  EANT_ELEMKEY_TEXTSTYLEBYSTYLE = 12, /* Eant_Style * (text) */
  EANT_ELEMKEY_RECTANGLECENTER = 13,  /* two doubles x, y (rectangle) */
  EANT_ELEMKEY_RECTANGLEDIMENSIONS = 14, /* two doubles width, height (rectangle) */
  EANT_ELEMKEY_RECTANGLEORIENTATION = 15, /* double, radians (rectangle) */
  EANT_ELEMKEY_ELLIPSECENTER = 16,    /* two doubles x, y (ellipse) */
  EANT_ELEMKEY_ELLIPSEAXES = 17,      /* two doubles semi-major, semi-minor axis (ellipse) */
  EANT_ELEMKEY_ELLIPSEORIENTATION = 18, /* double, radians (ellipse) */
  EANT_ELEMKEY_POLYGONCOORDS = 19,    /* 32-bit source, Efga_CoordinateBlock * (copied) */
  EANT_ELEMKEY_POLYLINECOORDS = 20,   /* 32-bit source, Efga_CoordinateBlock * (copied) */
  EANT_ELEMKEY_POINTCOORD = 21,       /* 32-bit source, Efga_CoordinateBlock * (copied) */
  EANT_ELEMKEY_ARCCENTER = 22,        /* two doubles x, y (arc) */
  EANT_ELEMKEY_ARCAXES = 23,          /* two doubles semi-major, semi-minor axis (arc) */
  EANT_ELEMKEY_ARCORIENTATION = 24,   /* double, radians (arc) */
  EANT_ELEMKEY_ARCANGLES = 25,        /* two doubles start, end angle, radians (arc) */
  EANT_ELEMKEY_TEXTORIGIN = 26,       /* two doubles x, y (text) */
  EANT_ELEMKEY_TEXTORIENTATION = 27,  /* double, radians (text) */
  EANT_ELEMKEY_TEXTSCALE = 28,        /* double height (text) */
  EANT_ELEMKEY_TEXTALIGNMENT = 29,    /* 32-bit xalign, 32-bit yalign (text) */
  EANT_ELEMKEY_TEXT = 30,             /* 32-bit source, 8-bit text (text) */
  EANT_ELEMKEY_UCTEXT = 31,           /* 32-bit source, UTF-16 text (text) */
  EANT_ELEMKEY_SYMBOLCENTER = 32,     /* two doubles x, y (symbol) */
  EANT_ELEMKEY_SYMBOLORIENTATION = 33, /* double, radians (symbol) */
  EANT_ELEMKEY_SYMBOLSCALE = 34,      /* double (symbol) */
  EANT_ELEMKEY_SYMBOLDATA = 35,       /* 32-bit symbol number (symbol) */
  EANT_ELEMKEY_SYMBOLDATABYSTYLE = 36, /* Eant_Style * (symbol) */
  EANT_ELEMKEY_OVERRIDECOLOR = 37,    /* 32-bit flag, 32-bit colour number (symbol) */
  EANT_ELEMKEY_OVERRIDECOLORBYSTYLE = 38, /* 32-bit flag, Eant_Style * (symbol) */
  EANT_ELEMKEY_CHILDREN = 39,         /* Eant_Element *, the first of a list the group takes over */
  /* The grid/tic group (eant_gridtic.h). */
  EANT_ELEMKEY_GRIDTICFRAMEID = 53,             /* 32-bit frame identifier */
  EANT_ELEMKEY_GRIDTICUNITS = 54,               /* text */
  EANT_ELEMKEY_GRIDTICNEATLINE = 55,            /* 32-bit flag, double margin, 32-bit line style */
  EANT_ELEMKEY_GRIDTICLABELTEXTSTYLE = 56,      /* 32-bit text style */
  EANT_ELEMKEY_GRIDTICHORIZONTAL = 57,          /* 32-bit line style, 32-bit full-grid flag, five doubles:
                                                   outside, inside, intersect, start, spacing */
  EANT_ELEMKEY_GRIDTICVERTICAL = 58,            /* as 57 */
  EANT_ELEMKEY_GRIDTICHORIZINTERNALLABELS = 59, /* 32-bit count, double */
  EANT_ELEMKEY_GRIDTICVERTINTERNALLABELS = 60,  /* 32-bit count, double */
  EANT_ELEMKEY_GRIDTICHORIZLABELS = 98,         /* Estr_StringList * (copied) */
  EANT_ELEMKEY_GRIDTICVERTLABELS = 99,          /* Estr_StringList * (copied) */
  EANT_ELEMKEY_GRIDTICLABELMARGIN = 100,        /* double */
  EANT_ELEMKEY_GRIDTICSIZEUNITS = 101,          /* text */
  EANT_ELEMKEY_GRIDTICLABELSIZE = 102,          /* double */
  EANT_ELEMKEY_GRIDTICLABELSIZEUNITS = 103,     /* 32-bit coordinate system, text units */
  EANT_ELEMKEY_GRIDTICFRAMECORNERS = 104,       /* Egda_BaseData * (copied) */
  EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS = 105,   /* Egda_BaseData * (copied) */
  EANT_ELEMKEY_GRIDTICFRAMESIDES = 106,         /* Efga_CoordinateBlock * (copied) */
  EANT_ELEMKEY_GRIDTICUNITTYPE = 107,           /* 32-bit Eant_GridTicUnitType */
  EANT_ELEMKEY_GRIDTICDESTPROJ = 108,           /* Eprj_ProParameters * (copied) */
  EANT_ELEMKEY_GRIDTICHORIZLABELROTATION = 110, /* two doubles: top, bottom */
  EANT_ELEMKEY_GRIDTICVERTLABELROTATION = 111,  /* two doubles: left, right */
  EANT_ELEMKEY_TEXTCOORDS = 86,       /* 32-bit source, Efga_CoordinateBlock * (copied; text) */
  /* Scale bars: each sets the record's member of that name (Eant_ScaleBar). */
  EANT_ELEMKEY_SCALEBARFRAMEID = 40,          /* 32-bit */
  EANT_ELEMKEY_SCALEBARTITLETEXTSTYLE = 41,   /* 32-bit text-style number */
  EANT_ELEMKEY_SCALEBARUNITSTEXTSTYLE = 42,   /* 32-bit text-style number */
  EANT_ELEMKEY_SCALEBARTITLE = 43,            /* text */
  EANT_ELEMKEY_SCALEBARRFFLAG = 44,           /* 32-bit */
  EANT_ELEMKEY_SCALEBARALIGNMENT = 45,        /* text */
  EANT_ELEMKEY_SCALEBARKILOMETERS = 46,       /* 32-bit, the switch and its unit */
  EANT_ELEMKEY_SCALEBARMETERS = 47,           /* 32-bit */
  EANT_ELEMKEY_SCALEBARMILES = 48,            /* 32-bit */
  EANT_ELEMKEY_SCALEBARNAUTICALMILES = 49,    /* 32-bit */
  EANT_ELEMKEY_SCALEBARFEET = 50,             /* 32-bit */
  EANT_ELEMKEY_SCALEBARYARDS = 51,            /* 32-bit */
  EANT_ELEMKEY_SCALEBARMAXLENGTH = 52,        /* double */
  EANT_ELEMKEY_SCALEBARMAXLENGTHUNITS = 88,   /* text */
  EANT_ELEMKEY_SCALEBARUPPERLEFT = 89,        /* two doubles x, y */
  EANT_ELEMKEY_SCALEBARMAPSCALE = 90,         /* double */
  EANT_ELEMKEY_SCALEBARBARRECTHEIGHT = 91,    /* double */
  EANT_ELEMKEY_SCALEBARBARMARGIN = 92,        /* double */
  EANT_ELEMKEY_SCALEBARTITLETEXTSCALE = 93,   /* double */
  EANT_ELEMKEY_SCALEBARUNITSTEXTSCALE = 94,   /* double */
  EANT_ELEMKEY_SCALEBARTEXTMARGIN = 95,       /* double */
  EANT_ELEMKEY_SCALEBARSIZEUNITS = 96,        /* text */
  EANT_ELEMKEY_SCALEBARCOLOR = 97,            /* 32-bit red, green, blue */
  /* The legend's parameters (legend group): 32-bit values, doubles or texts after their fields. */
  EANT_ELEMKEY_LEGENDFRAMEID = 61,             /* 32-bit */
  EANT_ELEMKEY_LEGENDTITLETEXTSTYLE = 62,      /* 32-bit text-style number */
  EANT_ELEMKEY_LEGENDCOLUMNNAMETEXTSTYLE = 63, /* 32-bit text-style number */
  EANT_ELEMKEY_LEGENDDESCRIPTORTEXTSTYLE = 64, /* 32-bit text-style number */
  EANT_ELEMKEY_LEGENDNEATLINESTYLE = 65,       /* 32-bit line-style number */
  EANT_ELEMKEY_LEGENDTITLE = 66,               /* text */
  EANT_ELEMKEY_LEGENDTITLEALIGNMENT = 67,      /* 32-bit EEVG_LEFT, EEVG_XCENTER, EEVG_RIGHT */
  EANT_ELEMKEY_LEGENDNEATLINEFLAG = 68,        /* 32-bit switch */
  EANT_ELEMKEY_LEGENDTITLENEATLINEGAP = 69,    /* double */
  EANT_ELEMKEY_LEGENDTITLEROWGAP = 70,         /* double */
  EANT_ELEMKEY_LEGENDCOLUMNNAMEENTRYGAP = 71,  /* double */
  EANT_ELEMKEY_LEGENDMULTICOLUMNFLAG = 72,     /* 32-bit switch */
  EANT_ELEMKEY_LEGENDNUMENTRIESPERCOL = 73,    /* 32-bit */
  EANT_ELEMKEY_LEGENDENTRYGAP = 74,            /* double */
  EANT_ELEMKEY_LEGENDENTRYCOLUMNGAP = 75,      /* double */
  EANT_ELEMKEY_LEGENDLEFTCOLORPATCH = 76,      /* 32-bit switch */
  EANT_ELEMKEY_LEGENDRIGHTCOLORPATCH = 77,     /* 32-bit switch */
  EANT_ELEMKEY_LEGENDTEXT2PATCHALIGNMENT = 78, /* 32-bit EEVG_TOP, EEVG_YCENTER, EEVG_BOTTOM */
  EANT_ELEMKEY_LEGENDPATCHWIDTH = 79,          /* double */
  EANT_ELEMKEY_LEGENDPATCHHEIGHT = 80,         /* double */
  EANT_ELEMKEY_LEGENDPATCHOUTLINE = 81,        /* 32-bit switch */
  EANT_ELEMKEY_LEGENDPATCHTEXTGAP = 82,        /* double */
  EANT_ELEMKEY_LEGENDTEXTSTACKFLAG = 83,       /* 32-bit switch */
  EANT_ELEMKEY_LEGENDTEXTGAP = 84,             /* double */
  EANT_ELEMKEY_LEGENDSIZEUNITS = 85,           /* text */
  EANT_ELEMKEY_ARCTYPE = 87,          /* 32-bit Eevg_ArcType (arc) */
  EANT_ELEMKEY_LEGENDOTHERPATCHOUTLINE = 109, /* 32-bit switch (legend group) */
  EANT_ELEMKEY_SCALEBARUNITSLIST = 112        /* Eant_ScaleBarUnitsList * (copied) */
} Eant_ElementKeyword;

/* ---------------------------------------------------------------------------------------------
   Sort records of the distribute operation */

/* One entry of the sort array of the distribute operation. */
typedef struct Eant_GeoOrder {
  Evec_Bbox *bBox; /* owned */
  int32_t sequence;
  int32_t rank;
} Eant_GeoOrder;

/* An array of count records, every one zeroed. */
Eant_GeoOrder *eant_GeoOrderCreate(int32_t count, Eerr_ErrorReport **err);
void eant_GeoOrderFree(Eant_GeoOrder **array, int32_t count);
/* Comparators of two records (const Eant_GeoOrder *), for qsort: by the x centre, by the y centre
   of the box, by sequence; 0 when a record or box is missing. */
int32_t eant_GeoOrderOrderHorizontal(const void *a, const void *b);
int32_t eant_GeoOrderOrderVertical(const void *a, const void *b);
int32_t eant_GeoOrderOrderSequential(const void *a, const void *b);

TAVIRON_END_DECLS

#endif
