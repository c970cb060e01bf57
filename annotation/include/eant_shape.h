/* The annotation package: the shapes placed by a centre, an orientation and two sizes, carried
   as an affine polynomial that maps the shape's unit frame onto the plane: ellipses (EANT_ELLIPSE;
   the unit circle goes to the ellipse) and rectangles (EANT_RECTANGLE; the unit square centred on
   the origin goes to the rectangle). The centre is in the element's position units, the sizes in
   its scale units, the orientation in radians counter-clockwise from the x axis; one fill style
   of the layer's library (-1: none) fills and outlines the shape. */
#ifndef TAVIRON_EANT_SHAPE_H
#define TAVIRON_EANT_SHAPE_H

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

/* semiMajorAxis lies along the orientation, semiMinorAxis across it. */
typedef struct Eant_Ellipse {
  uint32_t flags; /* stored, not interpreted */
  int32_t fillStyle;
  Eevg_Coord *center; /* owned; may be null */
  double semiMajorAxis;
  double semiMinorAxis;
  double orientation;
} Eant_Ellipse;

/* The full extents: width along the orientation, height across it. */
typedef struct Eant_Rectangle {
  uint32_t flags; /* stored, not interpreted */
  int32_t fillStyle;
  Eevg_Coord *center; /* owned; may be null */
  double width;
  double height;
  double orientation;
} Eant_Rectangle;

/* ---------------------------------------------------------------------------------------------
   Ellipses */

/* Ellipse records and elements. */
Eant_Ellipse *eant_EllipseCreate(Eerr_ErrorReport **err);
void eant_EllipseFree(Eant_Ellipse **record);
/* Style, centre (deep), sizes and orientation into target or a new record; the target's flags
   stay. */
Eant_Ellipse *eant_EllipseCopy(const Eant_Ellipse *source, Eant_Ellipse *target, Eerr_ErrorReport **err);
void eant_EllipsePrint(const Eant_Ellipse *record, Eerr_ErrorReport **err);
/* The child "Ellipse Info" of the current entry, in the current design "Ellipse2"; the reader takes
   the old design "Eant_Ellipse" (no flags) for layer versions 0 and 1. */
void eant_EllipseWrite(Eant_FileIO *fileIO, const Eant_Ellipse *record, Eerr_ErrorReport **err);
Eant_Ellipse *eant_EllipseRead(Eant_FileIO *fileIO, Eant_Ellipse *record, Eerr_ErrorReport **err);
Eant_Element *eant_EllipseElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Keywords 1 to 6, EANT_ELEMKEY_FILLSTYLE, EANT_ELEMKEY_FILLSTYLEBYSTYLE and the ellipse's own
   three (centre, semi-axes, orientation). */
Eant_Element *eant_EllipseElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                          Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
void eant_EllipseElementFree(Eant_Element **element);
Eant_Element *eant_EllipseElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_EllipseElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_EllipseElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_EllipseElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                             Eerr_ErrorReport **err);
const Eant_ElementFunctions *eant_EllipseElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO,
                                                   Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_EllipseElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err);
void eant_EllipseElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                    Eerr_ErrorReport **err);
void eant_EllipseElementSetFillStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                           Eerr_ErrorReport **err);
void eant_EllipseElementSetFillStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                        Eant_Style *style, Eant_CoordSysConversion *conversion,
                                                        Eerr_ErrorReport **err);
void eant_EllipseElementSelectFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                       Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err);
/* 4 (a fill style made current), 0 after a failure. */
int32_t eant_EllipseElementSelectFillStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                              Eerr_ErrorReport **err);
void eant_EllipseElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                            Eerr_ErrorReport **err);
void eant_EllipseElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err);
const char *eant_EllipseElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_EllipseElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);
/* The map placement (a new centre; orientation and sizes out) after the element transform and
   the given one (null: none); in the element's own units the transform is folded in. */
Eevg_Coord *eant_GetEllipseMapLocationData(Eant_Element *element, _exfr_XForm *xform,
                                          Eant_CoordSysConversion *conversion, double *orientation,
                                          double *semiMajor, double *semiMinor, Eerr_ErrorReport **err);
Eevg_Coord *eant_GetEllipseLocationData(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                       double *orientation, double *semiMajor, double *semiMinor,
                                       Eerr_ErrorReport **err);
/* The setters store element units and leave the element transform the identity. */
void eant_EllipseElementSetLocationData(Eant_Element *element, const Eevg_Coord *center, double orientation,
                                       double semiMajor, double semiMinor, Eerr_ErrorReport **err);
void eant_EllipseElementSetCenter(Eant_Element *element, double x, double y, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err);
void eant_EllipseElementSetAxes(Eant_Element *element, double semiMajor, double semiMinor,
                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_EllipseElementSetOrientation(Eant_Element *element, double orientation,
                                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_EllipseElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                              Eant_Criteria *criteria, Eevg_Drawing *drawing, Eant_Element *element,
                              _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
/* 1 when the map coordinate (2 x 1) hits: inside for a filled style, near the outline otherwise;
   0 for a ellipse without a fill style. */
int32_t eant_CoordInEllipseElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                  Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *element,
                                  _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                  Eerr_ErrorReport **err);
/* The corners of the ellipse's box along its own axes (a new 2 x 4 matrix), grown by the outline
   when the element belongs to a layer. */
Egda_BaseData *eant_EllipseElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                     Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_EllipseElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                  Eerr_ErrorReport **err);
void eant_EllipseElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err);
/* A ellipse placed in map units moves and turns through the transform; sized in map units it is
   also scaled, else it keeps its size. The box is recomputed with `to`. */
void eant_EllipseElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                    Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                                    Eerr_ErrorReport **err);
/* The affine polynomial of the ellipse in map units before the element transform. */
Efga_Polynomial *eant_EllipseGetUnXFormedLocationData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                      Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Rectangles */

/* Rectangle records and elements. */
Eant_Rectangle *eant_RectangleCreate(Eerr_ErrorReport **err);
void eant_RectangleFree(Eant_Rectangle **record);
/* Style, centre (deep), sizes and orientation into target or a new record; the target's flags
   stay. */
Eant_Rectangle *eant_RectangleCopy(const Eant_Rectangle *source, Eant_Rectangle *target, Eerr_ErrorReport **err);
void eant_RectanglePrint(const Eant_Rectangle *record, Eerr_ErrorReport **err);
/* The child "Rectangle Info" of the current entry, in the current design "Rectangle2"; the reader takes
   the old design "Eant_Rectangle" (no flags) for layer versions 0 and 1. */
void eant_RectangleWrite(Eant_FileIO *fileIO, const Eant_Rectangle *record, Eerr_ErrorReport **err);
Eant_Rectangle *eant_RectangleRead(Eant_FileIO *fileIO, Eant_Rectangle *record, Eerr_ErrorReport **err);
Eant_Element *eant_RectangleElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Keywords 1 to 6, EANT_ELEMKEY_FILLSTYLE, EANT_ELEMKEY_FILLSTYLEBYSTYLE and the rectangle's own
   three (centre, dimensions, orientation). */
Eant_Element *eant_RectangleElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                          Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
void eant_RectangleElementFree(Eant_Element **element);
Eant_Element *eant_RectangleElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_RectangleElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_RectangleElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_RectangleElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                             Eerr_ErrorReport **err);
const Eant_ElementFunctions *eant_RectangleElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO,
                                                   Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_RectangleElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err);
void eant_RectangleElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                    Eerr_ErrorReport **err);
void eant_RectangleElementSetFillStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                           Eerr_ErrorReport **err);
void eant_RectangleElementSetFillStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                        Eant_Style *style, Eant_CoordSysConversion *conversion,
                                                        Eerr_ErrorReport **err);
void eant_RectangleElementSelectFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                       Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err);
/* 4 (a fill style made current), 0 after a failure. */
int32_t eant_RectangleElementSelectFillStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                              Eerr_ErrorReport **err);
void eant_RectangleElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                            Eerr_ErrorReport **err);
void eant_RectangleElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err);
const char *eant_RectangleElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_RectangleElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);
/* The map placement (a new centre; orientation and sizes out) after the element transform and
   the given one (null: none); in the element's own units the transform is folded in. */
Eevg_Coord *eant_GetRectangleMapLocationData(Eant_Element *element, _exfr_XForm *xform,
                                          Eant_CoordSysConversion *conversion, double *orientation,
                                          double *width, double *height, Eerr_ErrorReport **err);
Eevg_Coord *eant_GetRectangleLocationData(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                       double *orientation, double *width, double *height,
                                       Eerr_ErrorReport **err);
/* The setters store element units and leave the element transform the identity. */
void eant_RectangleElementSetLocationData(Eant_Element *element, const Eevg_Coord *center, double orientation,
                                       double width, double height, Eerr_ErrorReport **err);
void eant_RectangleElementSetCenter(Eant_Element *element, double x, double y, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err);
void eant_RectangleElementSetDimensions(Eant_Element *element, double width, double height,
                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_RectangleElementSetOrientation(Eant_Element *element, double orientation,
                                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_RectangleElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                              Eant_Criteria *criteria, Eevg_Drawing *drawing, Eant_Element *element,
                              _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
/* 1 when the map coordinate (2 x 1) hits: inside for a filled style, near the outline otherwise;
   0 for a rectangle without a fill style. */
int32_t eant_CoordInRectangleElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                  Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *element,
                                  _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                  Eerr_ErrorReport **err);
/* The corners of the rectangle's box along its own axes (a new 2 x 4 matrix), grown by the outline
   when the element belongs to a layer. */
Egda_BaseData *eant_RectangleElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                     Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_RectangleElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                  Eerr_ErrorReport **err);
void eant_RectangleElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err);
/* A rectangle placed in map units moves and turns through the transform; sized in map units it is
   also scaled, else it keeps its size. The box is recomputed with `to`. */
void eant_RectangleElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                    Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                                    Eerr_ErrorReport **err);
/* The centre in map units (new) before the element transform; orientation and sizes out. */
Eevg_Coord *eant_RectangleGetUnXFormedLocationData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                   double *orientation, double *width, double *height,
                                                   Eerr_ErrorReport **err);
/* The four corners in map units, one part of 2 x 4 in the order (-0.5, -0.5), (-0.5, 0.5),
   (0.5, 0.5), (0.5, -0.5) of the unit frame, written into block (returned) or a new block; after a
   failure the given block is returned unchanged. GetVectorData applies the element transform and
   then xform (may be null) to the placement; with the layer's cornerFlag 1 each corner passes
   through xform itself instead. */
Efga_CoordinateBlock *eant_RectangleGetUnXFormedVectorData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                           Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
Efga_CoordinateBlock *eant_RectangleGetVectorData(Eant_Element *element, _exfr_XForm *xform,
                                                  Eant_CoordSysConversion *conversion, Efga_CoordinateBlock *block,
                                                  Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
