/* The annotation package: coordinate definitions (a system and its units), the conversions between
   normalised, paper and map units of a layer, polynomial builders and corner boxes. */
#ifndef TAVIRON_EANT_COORD_H
#define TAVIRON_EANT_COORD_H

#include <stdint.h>

#include "eant_base.h"
#include "eerr.h"
#include "eevg.h"
#include "efga.h"
#include "egda.h"
#include "evec.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Coordinate definitions and conversions */

/* A coordinate system (Eevg_CoordSys) and its units (empty: no units named). */
typedef struct Eant_CoordDefinition {
  int32_t coordSys;
  Eant_CharStr units;
} Eant_CoordDefinition;

/* The factors between normalised, paper and map units of one layer. */
typedef struct Eant_CoordSysConversion {
  double nduScaleX;   /* map units per NDU */
  double nduScaleY;
  double pageScaleX;  /* map units per paper unit */
  double pageScaleY;
  double pageOffsetX; /* map coordinates of the paper origin */
  double pageOffsetY;
  char *pageUnits;    /* heap names, or null */
  char *mapUnits;
  _exfr_XForm *mapTransform;   /* lengths are measured through it, at referenceCoord */
  Eevg_Drawing *fakeDrawing;   /* the layer's measuring drawing; not owned */
  Eevg_Coord *referenceCoord;  /* owned, or null (the origin) */
  int32_t ownsMapTransform;    /* 1: mapTransform is freed with the record */
} Eant_CoordSysConversion;


Eant_CoordDefinition *eant_CoordDefinitionCreate(Eerr_ErrorReport **err);
Eant_CoordDefinition *eant_CoordDefinitionSetValues(Eant_CoordDefinition *definition, int32_t coordSys,
                                                    const char *unitsName, Eerr_ErrorReport **err);
Eant_CoordDefinition *eant_CoordDefinitionCopy(const Eant_CoordDefinition *source,
                                               Eant_CoordDefinition *target, Eerr_ErrorReport **err);
int32_t eant_CoordDefinitionCompare(const Eant_CoordDefinition *a, const Eant_CoordDefinition *b,
                                    Eerr_ErrorReport **err);
void eant_CoordDefinitionPrint(const Eant_CoordDefinition *definition, Eerr_ErrorReport **err);
void eant_CoordDefinitionFree(Eant_CoordDefinition **definition);

Eant_CoordSysConversion *eant_CoordSysConversionCreate(Eerr_ErrorReport **err);
Eant_CoordSysConversion *
eant_CoordSysConversionSetValues(Eant_CoordSysConversion *conversion, double nduScaleX, double nduScaleY,
                                 double pageScaleX, double pageScaleY, double pageOffsetX, double pageOffsetY,
                                 const char *pageUnits, const char *mapUnits, Eerr_ErrorReport **err);
Eant_CoordSysConversion *eant_CoordSysConversionCopy(const Eant_CoordSysConversion *source,
                                                     Eant_CoordSysConversion *target, Eerr_ErrorReport **err);
void eant_CoordSysConversionFree(Eant_CoordSysConversion **conversion);

/* Lengths: from the definition's units into map units, back, and both through mapTransform. A
   scale of the conversion that is not finite, or zero where a length is divided by it (back from
   NDU or paper units), gives the value unchanged with code 5 "Invalid scale ... in coordConvert". */
double eant_CoordSysConversionScaleX(Eant_CoordSysConversion *conversion,
                                     const Eant_CoordDefinition *definition, double value,
                                     Eerr_ErrorReport **err);
double eant_CoordSysConversionScaleY(Eant_CoordSysConversion *conversion,
                                     const Eant_CoordDefinition *definition, double value,
                                     Eerr_ErrorReport **err);
double eant_CoordSysConversionInvScaleX(Eant_CoordSysConversion *conversion,
                                        const Eant_CoordDefinition *definition, double value,
                                        Eerr_ErrorReport **err);
double eant_CoordSysConversionInvScaleY(Eant_CoordSysConversion *conversion,
                                        const Eant_CoordDefinition *definition, double value,
                                        Eerr_ErrorReport **err);
double eant_CoordSysConversionScaleAndTransformX(Eant_CoordSysConversion *conversion,
                                                 const Eant_CoordDefinition *definition, double value,
                                                 Eerr_ErrorReport **err);
double eant_CoordSysConversionScaleAndTransformY(Eant_CoordSysConversion *conversion,
                                                 const Eant_CoordDefinition *definition, double value,
                                                 Eerr_ErrorReport **err);
double eant_CoordSysConversionInvScaleAndTransformX(Eant_CoordSysConversion *conversion,
                                                    const Eant_CoordDefinition *definition, double value,
                                                    Eerr_ErrorReport **err);
double eant_CoordSysConversionInvScaleAndTransformY(Eant_CoordSysConversion *conversion,
                                                    const Eant_CoordDefinition *definition, double value,
                                                    Eerr_ErrorReport **err);
/* Lengths between two systems given by their codes and unit names. */
double eant_CoordSysConversionConvertXScale(Eant_CoordSysConversion *conversion, int32_t fromCoordSys,
                                            const char *fromUnits, int32_t toCoordSys, const char *toUnits,
                                            double value, Eerr_ErrorReport **err);
double eant_CoordSysConversionConvertYScale(Eant_CoordSysConversion *conversion, int32_t fromCoordSys,
                                            const char *fromUnits, int32_t toCoordSys, const char *toUnits,
                                            double value, Eerr_ErrorReport **err);
double eant_CoordSysConversionConvertAndTransformXScale(Eant_CoordSysConversion *conversion,
                                                        int32_t fromCoordSys, const char *fromUnits,
                                                        int32_t toCoordSys, const char *toUnits, double value,
                                                        Eerr_ErrorReport **err);
double eant_CoordSysConversionConvertAndTransformYScale(Eant_CoordSysConversion *conversion,
                                                        int32_t fromCoordSys, const char *fromUnits,
                                                        int32_t toCoordSys, const char *toUnits, double value,
                                                        Eerr_ErrorReport **err);
/* Positions: a new coordinate in map coordinates, back in the definition's system, or between
   two systems (into output when given). Paper positions need finite page scales (non-zero back
   from the map; code 11) and finite page offsets (code 12): otherwise null with the report. */
Eevg_Coord *eant_CoordSysConversionTranslateCoord(Eant_CoordSysConversion *conversion,
                                                  const Eant_CoordDefinition *definition,
                                                  const Eevg_Coord *coord, Eerr_ErrorReport **err);
Eevg_Coord *eant_CoordSysConversionInvTranslateCoord(Eant_CoordSysConversion *conversion,
                                                     const Eant_CoordDefinition *definition,
                                                     const Eevg_Coord *coord, Eerr_ErrorReport **err);
Eevg_Coord *eant_CoordSysConversionConvertCoord(Eant_CoordSysConversion *conversion, int32_t fromCoordSys,
                                                const char *fromUnits, int32_t toCoordSys,
                                                const char *toUnits, const Eevg_Coord *coord,
                                                Eevg_Coord *output, Eerr_ErrorReport **err);
/* The polynomial of the position conversion into map coordinates (null: none needed), the same
   with the identity for null, and their inverses. Paper positions need finite page scales (code
   13 "Invalid scale ... in coordConvert") and finite page offsets (code 14). */
Efga_Polynomial *eant_CoordSysConversionGetTranslationPolyAllowNULL(Eant_CoordSysConversion *conversion,
                                                                   const Eant_CoordDefinition *definition,
                                                                   Eerr_ErrorReport **err);
Efga_Polynomial *eant_CoordSysConversionGetTranslationPoly(Eant_CoordSysConversion *conversion,
                                                           const Eant_CoordDefinition *definition,
                                                           Eerr_ErrorReport **err);
Efga_Polynomial *eant_CoordSysConversionGetInvTranslationPolyAllowNULL(Eant_CoordSysConversion *conversion,
                                                                      const Eant_CoordDefinition *definition,
                                                                      Eerr_ErrorReport **err);
Efga_Polynomial *eant_CoordSysConversionGetInvTranslationPoly(Eant_CoordSysConversion *conversion,
                                                              const Eant_CoordDefinition *definition,
                                                              Eerr_ErrorReport **err);

/* Polynomial builders (into existing when given). */
Efga_Polynomial *eant_IdentityPolynomialCreate(Efga_Polynomial *existing, Eerr_ErrorReport **err);
Efga_Polynomial *eant_TranslatePolynomialCreate(Efga_Polynomial *existing, double dx, double dy,
                                                Eerr_ErrorReport **err);
Efga_Polynomial *eant_RotatePolynomialCreate(Efga_Polynomial *existing, double angle, Eerr_ErrorReport **err);
Efga_Polynomial *eant_ScalePolynomialCreate(Efga_Polynomial *existing, double sx, double sy,
                                            Eerr_ErrorReport **err);
/* A new affine polynomial about origin (null: (0, 0)): rotation by angle, scales sx and sy. */
Efga_Polynomial *eant_AffinePolynomialCreate(const Eevg_Coord *origin, double angle, double sx, double sy,
                                             Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Boxes, transforms and polynomials. A corner box is a 2 x 4 f64 matrix of the corners (x0, y0),
   (x0, y1), (x1, y1), (x1, y0) of a rectangle that may be rotated; element and layer boxes are
   corner boxes in layer coordinates. An axis-aligned box is an Evec_Bbox (row 0 xmin, xmax; row
   1 ymin, ymax). */

/* The angle (radians, counter-clockwise), the lengths of the two linear columns and, returned as
   a new coordinate, the translation of a first-order 2-D polynomial. */
Eevg_Coord *eant_ParametersGetFromPolynomial(const Efga_Polynomial *polynomial, double *angle, double *xScale,
                                             double *yScale, Eerr_ErrorReport **err);
/* A new coordinate: the coordinate mapped by the polynomial. */
Eevg_Coord *eant_CoordTransform(const Eevg_Coord *coord, const Efga_Polynomial *polynomial,
                                Eerr_ErrorReport **err);
/* A new transform applying the polynomial, then the transform (either may be null). */
_exfr_XForm *eant_AddXForm(const Efga_Polynomial *polynomial, const _exfr_XForm *transform,
                           Eerr_ErrorReport **err);
/* The corners carried through the render transform (or copied without one) into output or a new
   matrix. The polynomial is not applied: stored corners are already in layer coordinates. */
Egda_BaseData *eant_GetRotatedBoundingBox(const Egda_BaseData *corners, const Efga_Polynomial *polynomial,
                                          const _exfr_XForm *transform, Egda_BaseData *output,
                                          Eerr_ErrorReport **err);
/* The axis-aligned box of the corners carried through the render transform, into box or a new
   one; work (2 x 4, or null) receives the carried corners. */
Evec_Bbox *eant_GetBoundingBox(const Egda_BaseData *corners, Egda_BaseData *work,
                               const Efga_Polynomial *polynomial, const _exfr_XForm *transform,
                               Evec_Bbox *box, Eerr_ErrorReport **err);
/* A new box covering both boxes. */
Evec_Bbox *eant_BoundingBoxUnion(const Evec_Bbox *a, const Evec_Bbox *b, Eerr_ErrorReport **err);
/* The corners of the box of every part of the block, into corners (2 x 4) or a new matrix. */
Egda_BaseData *eant_GetBboxFromCoordBlock(const Efga_CoordinateBlock *block, Egda_BaseData *corners,
                                          Eerr_ErrorReport **err);
/* The corners turned and moved so that they form an axis-aligned box centred on the origin (a new
   matrix); the angle of the edge from corner 1 to corner 2 and the centre go to the out values. */
Egda_BaseData *eant_OrthoBboxAtOrigin(const Egda_BaseData *corners, double *angle, double *centreX,
                                      double *centreY, Eerr_ErrorReport **err);
/* The corners rotated by angle about the origin, then moved by (dx, dy), into output (reused when
   it is 2 x 4; deleted when it is of another shape) or a new matrix. */
Egda_BaseData *eant_RotateAndTranslateBbox(const Egda_BaseData *corners, double angle, double dx, double dy,
                                           Egda_BaseData *output, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
