/* The annotation package: the shapes placed by a centre, an orientation and two sizes, carried
   as an affine polynomial that maps the shape's unit frame onto the plane: ellipses (EANT_ELLIPSE;
   the unit circle goes to the ellipse) and rectangles (EANT_RECTANGLE; the unit square centred on
   the origin goes to the rectangle). The centre is in the element's position units, the sizes in
   its scale units, the orientation in radians counter-clockwise from the x axis; one fill style
   of the layer's library (-1: none) fills and outlines the shape. Arcs (EANT_ARC) are pieces of
   an ellipse between two angles, drawn open, as a pie or closed by their chord. */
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

/* An ellipse's piece, counter-clockwise from startAngle to endAngle (radians from the semi-major
   axis in the arc's own frame, the directions from the centre to the end points; stored as
   given). An end not above the start (once both are taken into [0, 2 pi)) runs through 0; equal
   angles give the whole ellipse. */
typedef struct Eant_Arc {
  uint32_t flags;     /* stored, not interpreted */
  int32_t lineStyle;  /* the number of the arc's fill style (-1: none) */
  Eevg_Coord *center; /* owned; may be null */
  double semiMajorAxis;
  double semiMinorAxis;
  double orientation;
  double startAngle;
  double endAngle;
  int32_t type; /* Eevg_ArcType */
} Eant_Arc;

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
/* The keyword factory: keywords 1 to 6 (EANT_ELEMKEY_NAME, _DESCRIPTION, _XFORMMATRIX, _BBOX,
   _SCALEUNITS, _POSITIONUNITS), EANT_ELEMKEY_FILLSTYLE, EANT_ELEMKEY_FILLSTYLEBYSTYLE and the
   ellipse's own three: EANT_ELEMKEY_ELLIPSECENTER (x, y), EANT_ELEMKEY_ELLIPSEAXES (semi-major,
   semi-minor) and EANT_ELEMKEY_ELLIPSEORIENTATION (radians). A new element when element is null;
   the list ends with EANT_ELEMKEY_END. */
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
/* The keyword factory: keywords 1 to 6 (EANT_ELEMKEY_NAME, _DESCRIPTION, _XFORMMATRIX, _BBOX,
   _SCALEUNITS, _POSITIONUNITS), EANT_ELEMKEY_FILLSTYLE, EANT_ELEMKEY_FILLSTYLEBYSTYLE and the
   rectangle's own three: EANT_ELEMKEY_RECTANGLECENTER (x, y), EANT_ELEMKEY_RECTANGLEDIMENSIONS
   (width, height) and EANT_ELEMKEY_RECTANGLEORIENTATION (radians). A new element when element is
   null; the list ends with EANT_ELEMKEY_END. */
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

/* ---------------------------------------------------------------------------------------------
   Arcs: the ellipse's operations with the arc's names, and the angles and the type. */

Eant_Arc *eant_ArcCreate(Eerr_ErrorReport **err);
void eant_ArcFree(Eant_Arc **record);
/* Style, centre (deep), sizes, orientation, angles and type into target or a new record; the
   target's flags stay. */
Eant_Arc *eant_ArcCopy(const Eant_Arc *source, Eant_Arc *target, Eerr_ErrorReport **err);
void eant_ArcPrint(const Eant_Arc *record, Eerr_ErrorReport **err);
/* The child "Arc Info" of the current entry, in the one design "Eant_Arc" of every layer version. */
void eant_ArcWrite(Eant_FileIO *fileIO, const Eant_Arc *record, Eerr_ErrorReport **err);
Eant_Arc *eant_ArcRead(Eant_FileIO *fileIO, Eant_Arc *record, Eerr_ErrorReport **err);
Eant_Element *eant_ArcElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The keyword factory: keywords 1 to 6 (EANT_ELEMKEY_NAME, _DESCRIPTION, _XFORMMATRIX, _BBOX,
   _SCALEUNITS, _POSITIONUNITS), EANT_ELEMKEY_FILLSTYLE, EANT_ELEMKEY_FILLSTYLEBYSTYLE and the arc's
   own five: EANT_ELEMKEY_ARCCENTER (x, y), EANT_ELEMKEY_ARCAXES (semi-major, semi-minor),
   EANT_ELEMKEY_ARCORIENTATION (radians), EANT_ELEMKEY_ARCANGLES (start, end, radians) and
   EANT_ELEMKEY_ARCTYPE (an Eevg_ArcType). A new element when element is null; the list ends with
   EANT_ELEMKEY_END. */
Eant_Element *eant_ArcElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                       Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
void eant_ArcElementFree(Eant_Element **element);
Eant_Element *eant_ArcElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_ArcElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_ArcElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_ArcElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                          Eerr_ErrorReport **err);
const Eant_ElementFunctions *eant_ArcElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO,
                                                 Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_ArcElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err);
void eant_ArcElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                 Eerr_ErrorReport **err);
void eant_ArcElementSetFillStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                        Eerr_ErrorReport **err);
void eant_ArcElementSetFillStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                     Eant_Style *style, Eant_CoordSysConversion *conversion,
                                                     Eerr_ErrorReport **err);
void eant_ArcElementSelectFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                    Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err);
/* 4 (a fill style made current), 0 after a failure. */
int32_t eant_ArcElementSelectFillStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                           Eerr_ErrorReport **err);
void eant_ArcElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                         Eerr_ErrorReport **err);
void eant_ArcElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err);
const char *eant_ArcElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_ArcElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);
Eevg_Coord *eant_GetArcMapLocationData(Eant_Element *element, _exfr_XForm *xform,
                                       Eant_CoordSysConversion *conversion, double *orientation,
                                       double *semiMajor, double *semiMinor, Eerr_ErrorReport **err);
Eevg_Coord *eant_GetArcLocationData(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                    double *orientation, double *semiMajor, double *semiMinor,
                                    Eerr_ErrorReport **err);
/* The location setters keep the angles and the type. */
void eant_ArcElementSetLocationData(Eant_Element *element, const Eevg_Coord *center, double orientation,
                                    double semiMajor, double semiMinor, Eerr_ErrorReport **err);
void eant_ArcElementSetCenter(Eant_Element *element, double x, double y, Eant_CoordSysConversion *conversion,
                              Eerr_ErrorReport **err);
void eant_ArcElementSetAxes(Eant_Element *element, double semiMajor, double semiMinor,
                            Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_ArcElementSetOrientation(Eant_Element *element, double orientation, Eant_CoordSysConversion *conversion,
                                   Eerr_ErrorReport **err);
/* The angles and the type as given (the record made when missing). */
void eant_ArcElementSetAngles(Eant_Element *element, double startAngle, double endAngle, Eerr_ErrorReport **err);
void eant_ArcElementSetType(Eant_Element *element, int32_t type, Eerr_ErrorReport **err);
/* The angles taken into [0, 2 pi) and the type the arc is drawn with: with a style library at
   hand (the layer's, else that of the symbol library the element belongs to) EEVG_ARC_PIE for a
   filled fill style and EEVG_ARC_ONLY otherwise; without one, or without a fill style, the stored
   type. Returns 0, or -1 after a report (the type then unset). */
int32_t eant_GetArcAnglesAndType(Eant_Element *element, double *startAngle, double *endAngle, int32_t *type,
                                 Eerr_ErrorReport **err);
void eant_ArcElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                           Eant_Criteria *criteria, Eevg_Drawing *drawing, Eant_Element *element,
                           _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
/* 1 when the map coordinate (2 x 1) hits: an open arc near its curve, a pie inside the ellipse and
   between the angles (its centre always), a chord arc anywhere inside the ellipse. An open arc
   without a fill style is missed. */
int32_t eant_CoordInArcElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                               Eant_Criteria *criteria, Eant_Element *element, _exfr_XForm *xform,
                               Eant_CoordSysConversion *conversion, Egda_BaseData *coord, Eerr_ErrorReport **err);
/* The corners of the arc's box along its own axes (a new 2 x 4 matrix): the end points and the
   extremes of the ellipse the arc passes, with the centre for a pie; grown by the outline when the
   element belongs to a layer. */
Egda_BaseData *eant_ArcElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_ArcElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_ArcElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err);
/* As the ellipse's; the angles are not changed. */
void eant_ArcElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                 Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                                 Eerr_ErrorReport **err);
/* The affine polynomial of the arc's ellipse in map units before the element transform. */
Efga_Polynomial *eant_ArcGetUnXFormedLocationData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                  Eerr_ErrorReport **err);
/* Points along the arc in map units before the element transform (a new block of one 2 x n part):
   5000 steps a full turn, at least one, and the centre appended for a pie that is not whole. */
Efga_CoordinateBlock *eant_ArcElementGetApproxPoly(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                   Eerr_ErrorReport **err);
/* Mirrors the angles (start 2 pi - end, end 2 pi - start) and composes the flip polynomial into
   the element transform; with the layer recording undo, one modification is registered first.
   info and flipData are required. */
void eant_ArcElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                         void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
