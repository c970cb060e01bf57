/* The annotation package: vector data and the vertex elements (polylines, polygons, points). */
#ifndef TAVIRON_EANT_VERTEX_H
#define TAVIRON_EANT_VERTEX_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eerr.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Vector data: the coordinates of the vertex elements (one block part per line, ring or group
   of points). Only local data (held in the record) is supported. */

typedef enum { EANT_LOCAL = 0, EANT_VECTORDATA = 1, EANT_DESCRIPTORDATA = 2 } Eant_VectorDataSource;

typedef struct Eant_VectorData {
  int32_t source; /* Eant_VectorDataSource */
  Efga_CoordinateBlock *coords; /* owned; may be null */
  int32_t smooth; /* kept for the stored form */
} Eant_VectorData;

Eant_VectorData *eant_VectorDataCreate(Eerr_ErrorReport **err);
void eant_VectorDataFree(Eant_VectorData **data);
/* Stores a copy of the block (the caller keeps its own). A block whose parts are not all two-row
   f64 coordinate matrices (a part may be null) is refused with 5 "Invalid coordinates in vector
   data": its stored form could not be read back. */
void eant_VectorDataSet(Eant_VectorData *data, int32_t source, const Efga_CoordinateBlock *block,
                        Eerr_ErrorReport **err);
/* The coordinates carried through the transform (null: copied) into block or a new block; the
   caller owns the result. */
Efga_CoordinateBlock *eant_VectorDataGet(Eant_VectorData *data, _exfr_XForm *xform,
                                         Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
/* Source and coordinates (not smooth) into target or a new record. */
Eant_VectorData *eant_VectorDataCopy(const Eant_VectorData *source, Eant_VectorData *target,
                                     Eerr_ErrorReport **err);
void eant_VectorDataPrint(const Eant_VectorData *data, Eerr_ErrorReport **err);
/* The stored forms ("VectorData_Eant", "VectorData_2_Eant"): {source, count, array of matrix
   headers[, smooth]}. The writer's form shares the block's values (free its array, then it); the
   readers' records take the reader's array over, which their block frees once. The writer refuses
   a block the readers would refuse (6 "Invalid coordinate block"). */
void *eant_VectorDataCopyToPrivate(const Eant_VectorData *data, Eerr_ErrorReport **err);
Eant_VectorData *eant_VectorDataCopyFromPrivate(void *stored, Eerr_ErrorReport **err);
Eant_VectorData *eant_VectorDataCopyFromPrivate2(void *stored, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Polyline (EANT_POLYLINE), polygon (EANT_POLYGON) and point (EANT_POINT) elements: a style
   number of the layer's style library (-1: none) and the vector data, in the element's position
   units before its transform. */

typedef struct Eant_Polyline {
  uint32_t flags;
  int32_t lineStyle;
  Eant_VectorData *coords;
} Eant_Polyline;

typedef struct Eant_Polygon {
  uint32_t flags;
  int32_t fillStyle;
  Eant_VectorData *coords;
} Eant_Polygon;

typedef struct Eant_Point {
  uint32_t flags;
  int32_t lineStyle;
  Eant_VectorData *coord;
} Eant_Point;


/* The operations of each vertex type. */
/* Polyline records and elements. */
Eant_Polyline *eant_PolylineCreate(Eerr_ErrorReport **err);
void eant_PolylineFree(Eant_Polyline **record);
Eant_Polyline *eant_PolylineCopy(const Eant_Polyline *source, Eant_Polyline *target, Eerr_ErrorReport **err);
void eant_PolylinePrint(const Eant_Polyline *record, Eerr_ErrorReport **err);
void eant_PolylineWrite(Eant_FileIO *fileIO, const Eant_Polyline *record, Eerr_ErrorReport **err);
Eant_Polyline *eant_PolylineRead(Eant_FileIO *fileIO, Eant_Polyline *record, Eerr_ErrorReport **err);
Eant_Element *eant_PolylineElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The keyword factory: keywords 1 to 6 (name, description, transform, box, scale and position
   units), EANT_ELEMKEY_LINESTYLE, EANT_ELEMKEY_LINESTYLEBYSTYLE and EANT_ELEMKEY_POLYLINECOORDS (one part a line).
   The coordinate block holds one two-row f64 matrix per part, column j being point j (x in row 0,
   y in row 1). Make it with efga_BaseCoordBlockCreate(2, points, parts, EGDA_TYPE_F64, err) (every
   part of the same length) or efga_CoordBlockPtrCreate(parts, err) with each part set to
   egda_BaseDataCreate(2, points, EGDA_TYPE_F64, EGDA_MATRIX, NULL, err); write point j of a part
   at (double *)(part->origin + j * part->pitch) (x, then y); free it with efga_CoordBlockDelete.
   The element keeps a copy. The source word before the block is 0 (the coordinates are in the
   element's position units). A new element when element is null (freed again when a keyword
   fails); the list ends with EANT_ELEMKEY_END. */
Eant_Element *eant_PolylineElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                            Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
void eant_PolylineElementFree(Eant_Element **element);
int32_t eant_PolylineElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err);
Efga_CoordinateBlock *eant_GetPolylineMapVectorData(Eant_Element *element, _exfr_XForm *xform,
                                                    Eant_CoordSysConversion *conversion,
                                                    Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
Efga_CoordinateBlock *eant_PolylineGetVectorData(Eant_Element *element, _exfr_XForm *xform,
                                                 Eant_CoordSysConversion *conversion,
                                                 Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
void eant_PolylineElementReplaceVectorDataElement(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                  Egda_BaseData *part, int32_t index, Eerr_ErrorReport **err);
void eant_PolylineElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, Eant_Element *element,
                              Eerr_ErrorReport **err);
Eant_Element *eant_PolylineElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_PolylineElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_PolylineElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eevg_Drawing *drawing,
                                Eant_Element *element, _exfr_XForm *xform,
                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_PolylineElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                               Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_CoordInPolylineElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                    Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                                    Eant_Element *element, _exfr_XForm *xform,
                                    Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                    Eerr_ErrorReport **err);
Egda_BaseData *eant_PolylineElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                       Eant_CoordSysConversion *conversion,
                                                       Eerr_ErrorReport **err);
void eant_PolylineElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from,
                                              Eant_StyleLibrary *to, Eerr_ErrorReport **err);
void eant_PolylineElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err);
void eant_PolylineElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_PolylineElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                      Eerr_ErrorReport **err);
void eant_PolylineElementTransformMap(Eant_Element *element, _exfr_XForm *xform,
                                      Eant_CoordSysConversion *from, Eant_CoordSysConversion *to,
                                      const char *mapUnits, Eant_ProgressInfo *progress,
                                      Eerr_ErrorReport **err);
void eant_PolylineElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts,
                                        Eerr_ErrorReport **err);
const char *eant_PolylineElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_PolylineElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);

/* Polygon records and elements. */
Eant_Polygon *eant_PolygonCreate(Eerr_ErrorReport **err);
void eant_PolygonFree(Eant_Polygon **record);
Eant_Polygon *eant_PolygonCopy(const Eant_Polygon *source, Eant_Polygon *target, Eerr_ErrorReport **err);
void eant_PolygonPrint(const Eant_Polygon *record, Eerr_ErrorReport **err);
void eant_PolygonWrite(Eant_FileIO *fileIO, const Eant_Polygon *record, Eerr_ErrorReport **err);
Eant_Polygon *eant_PolygonRead(Eant_FileIO *fileIO, Eant_Polygon *record, Eerr_ErrorReport **err);
Eant_Element *eant_PolygonElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The keyword factory: keywords 1 to 6 (name, description, transform, box, scale and position
   units), EANT_ELEMKEY_FILLSTYLE, EANT_ELEMKEY_FILLSTYLEBYSTYLE and EANT_ELEMKEY_POLYGONCOORDS (part 0 the outline, every further part a hole).
   The coordinate block holds one two-row f64 matrix per part, column j being point j (x in row 0,
   y in row 1). Make it with efga_BaseCoordBlockCreate(2, points, parts, EGDA_TYPE_F64, err) (every
   part of the same length) or efga_CoordBlockPtrCreate(parts, err) with each part set to
   egda_BaseDataCreate(2, points, EGDA_TYPE_F64, EGDA_MATRIX, NULL, err); write point j of a part
   at (double *)(part->origin + j * part->pitch) (x, then y); free it with efga_CoordBlockDelete.
   The element keeps a copy. The source word before the block is 0 (the coordinates are in the
   element's position units). A new element when element is null (freed again when a keyword
   fails); the list ends with EANT_ELEMKEY_END. */
Eant_Element *eant_PolygonElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                           Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
void eant_PolygonElementFree(Eant_Element **element);
int32_t eant_PolygonElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err);
Efga_CoordinateBlock *eant_GetPolygonMapVectorData(Eant_Element *element, _exfr_XForm *xform,
                                                   Eant_CoordSysConversion *conversion,
                                                   Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
Efga_CoordinateBlock *eant_PolygonGetVectorData(Eant_Element *element, _exfr_XForm *xform,
                                                Eant_CoordSysConversion *conversion,
                                                Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
void eant_PolygonElementReplaceVectorDataElement(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                 Egda_BaseData *part, int32_t index, Eerr_ErrorReport **err);
void eant_PolygonElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, Eant_Element *element,
                             Eerr_ErrorReport **err);
Eant_Element *eant_PolygonElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_PolygonElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_PolygonElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                               Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eevg_Drawing *drawing,
                               Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                               Eerr_ErrorReport **err);
void eant_PolygonElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                              Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_CoordInPolygonElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                   Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                                   Eant_Element *element, _exfr_XForm *xform,
                                   Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                   Eerr_ErrorReport **err);
Egda_BaseData *eant_PolygonElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                      Eant_CoordSysConversion *conversion,
                                                      Eerr_ErrorReport **err);
void eant_PolygonElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from,
                                             Eant_StyleLibrary *to, Eerr_ErrorReport **err);
void eant_PolygonElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                   Eerr_ErrorReport **err);
void eant_PolygonElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_PolygonElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err);
void eant_PolygonElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                     Eant_CoordSysConversion *to, const char *mapUnits,
                                     Eant_ProgressInfo *progress, Eerr_ErrorReport **err);
void eant_PolygonElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts,
                                       Eerr_ErrorReport **err);
const char *eant_PolygonElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_PolygonElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);

/* Point records and elements. */
Eant_Point *eant_PointCreate(Eerr_ErrorReport **err);
void eant_PointFree(Eant_Point **record);
Eant_Point *eant_PointCopy(const Eant_Point *source, Eant_Point *target, Eerr_ErrorReport **err);
void eant_PointPrint(const Eant_Point *record, Eerr_ErrorReport **err);
void eant_PointWrite(Eant_FileIO *fileIO, const Eant_Point *record, Eerr_ErrorReport **err);
Eant_Point *eant_PointRead(Eant_FileIO *fileIO, Eant_Point *record, Eerr_ErrorReport **err);
Eant_Element *eant_PointElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The keyword factory: keywords 1 to 6 (name, description, transform, box, scale and position
   units), EANT_ELEMKEY_LINESTYLE, EANT_ELEMKEY_LINESTYLEBYSTYLE and EANT_ELEMKEY_POINTCOORD (one part, a point per column).
   The coordinate block holds one two-row f64 matrix per part, column j being point j (x in row 0,
   y in row 1). Make it with efga_BaseCoordBlockCreate(2, points, parts, EGDA_TYPE_F64, err) (every
   part of the same length) or efga_CoordBlockPtrCreate(parts, err) with each part set to
   egda_BaseDataCreate(2, points, EGDA_TYPE_F64, EGDA_MATRIX, NULL, err); write point j of a part
   at (double *)(part->origin + j * part->pitch) (x, then y); free it with efga_CoordBlockDelete.
   The element keeps a copy. The source word before the block is 0 (the coordinates are in the
   element's position units). A new element when element is null (freed again when a keyword
   fails); the list ends with EANT_ELEMKEY_END. */
Eant_Element *eant_PointElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                         Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
void eant_PointElementFree(Eant_Element **element);
int32_t eant_PointElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err);
Efga_CoordinateBlock *eant_GetPointMapVectorData(Eant_Element *element, _exfr_XForm *xform,
                                                 Eant_CoordSysConversion *conversion,
                                                 Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
Efga_CoordinateBlock *eant_PointGetVectorData(Eant_Element *element, _exfr_XForm *xform,
                                              Eant_CoordSysConversion *conversion,
                                              Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
void eant_PointElementReplaceVectorDataElement(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                               Egda_BaseData *part, int32_t index, Eerr_ErrorReport **err);
void eant_PointElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, Eant_Element *element,
                           Eerr_ErrorReport **err);
Eant_Element *eant_PointElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_PointElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_PointElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                             Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eevg_Drawing *drawing,
                             Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                             Eerr_ErrorReport **err);
void eant_PointElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                            Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_CoordInPointElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                 Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *element,
                                 _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                 Egda_BaseData *coord, Eerr_ErrorReport **err);
Egda_BaseData *eant_PointElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                    Eant_CoordSysConversion *conversion,
                                                    Eerr_ErrorReport **err);
void eant_PointElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from,
                                           Eant_StyleLibrary *to, Eerr_ErrorReport **err);
void eant_PointElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err);
void eant_PointElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_PointElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                   Eerr_ErrorReport **err);
void eant_PointElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                   Eant_CoordSysConversion *to, const char *mapUnits,
                                   Eant_ProgressInfo *progress, Eerr_ErrorReport **err);
void eant_PointElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err);
const char *eant_PointElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_PointElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);


/* Style setters: the number (its use count raised by one when info is given), a style reference
   made a number of the layer's own library, and the reference with the box recomputed and the
   callbacks fired. Style selection makes the element's style current; the Only form returns the
   kind of style made current (2 line, 4 fill), 0 on failure. */
void eant_PolylineElementSetLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                      Eerr_ErrorReport **err);
void eant_PolylineElementSetLineStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                             Eant_Style *style, Eerr_ErrorReport **err);
void eant_PolylineElementSetLineStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                          Eant_Style *style,
                                                          Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err);
void eant_PolylineElementSetCoords(Eant_Element *element, int32_t source, const Efga_CoordinateBlock *block,
                                   Eerr_ErrorReport **err);
void eant_PolylineElementSelectLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                         Eant_StyleUpdateFunction update, void *updateData,
                                         Eerr_ErrorReport **err);
int32_t eant_PolylineElementSelectLineStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element,
                                                int32_t flags, Eerr_ErrorReport **err);
void eant_PolygonElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                     Eerr_ErrorReport **err);
void eant_PolygonElementSetFillStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                            Eant_Style *style, Eerr_ErrorReport **err);
void eant_PolygonElementSetFillStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                         Eant_Style *style,
                                                         Eant_CoordSysConversion *conversion,
                                                         Eerr_ErrorReport **err);
void eant_PolygonElementSetCoords(Eant_Element *element, int32_t source, const Efga_CoordinateBlock *block,
                                  Eerr_ErrorReport **err);
void eant_PolygonElementSelectFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                        Eant_StyleUpdateFunction update, void *updateData,
                                        Eerr_ErrorReport **err);
int32_t eant_PolygonElementSelectFillStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element,
                                               int32_t flags, Eerr_ErrorReport **err);
void eant_PointElementSetLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                   Eerr_ErrorReport **err);
void eant_PointElementSetLineStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                          Eerr_ErrorReport **err);
void eant_PointElementSetLineStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                       Eant_Style *style, Eant_CoordSysConversion *conversion,
                                                       Eerr_ErrorReport **err);
void eant_PointElementSetCoord(Eant_Element *element, int32_t source, const Efga_CoordinateBlock *block,
                               Eerr_ErrorReport **err);
void eant_PointElementSelectLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                      Eant_StyleUpdateFunction update, void *updateData,
                                      Eerr_ErrorReport **err);
int32_t eant_PointElementSelectLineStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                             Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
