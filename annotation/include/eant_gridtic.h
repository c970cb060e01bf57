/* The annotation package: map grids. The parameters of a grid (neat line, tics, labels, full grid
   lines and crosses), the grid/tic group element that holds them (a group of kind EANT_GRIDTIC)
   and the generation of its children from them. */
#ifndef TAVIRON_EANT_GRIDTIC_H
#define TAVIRON_EANT_GRIDTIC_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eant_group.h"
#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "egrt.h"
#include "eprj.h"
#include "estr.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The unit of the grid values. */
typedef enum { GT_METERS = 0, GT_FEET = 1, GT_DMS = 2, GT_DD = 3 } Eant_GridTicUnitType;

/* Room a caller's buffer must have for eant_GridTicFormXLabelString and ...YLabelString (with the
   terminating zero): texts that would not fit are refused. */
#define EANT_GRIDTIC_LABEL_SIZE 64

/* The parameters of a grid. Lengths and margins are in the paper units named by sizeUnits; grid
   values (start positions, spacings) in the units of unitType. The label lists hold one label per
   grid value, by index; the numbers of tics are their counts. frameCorners and frameDataCorners
   are 2 x 4 f64 matrices of the frame's corners (columns 0 and 2: lower-left and upper-right) in
   the layer's and in the data's map coordinates. destProj: the grid's projection when it is not
   the data's (null: the data's). Every pointer is owned. */
typedef struct Eant_GridTic {
  int32_t frameID;
  uint32_t flags; /* never set: 0 */
  Eant_CharStr units;
  int32_t neatLineFlag;
  double neatLineMargin;
  int32_t neatLineStyle;
  int32_t horizLineStyle;
  int32_t vertLineStyle;
  int32_t labelTextStyle;
  int32_t horizFullGrid;
  double horizLengthOutside;
  double horizLengthInside;
  double horizLengthIntersect;
  double horizStartPos;
  double horizSpacing;
  int32_t horizNumberOfTics;
  int32_t horizInternalLabelCount;    /* carried for the rotated generation; not stored */
  double horizInternalLabelParameter; /* likewise */
  Estr_StringList *horizLabels;
  int32_t vertFullGrid;
  double vertLengthOutside;
  double vertLengthInside;
  double vertLengthIntersect;
  double vertStartPos;
  double vertSpacing;
  int32_t vertNumberOfTics;
  int32_t vertInternalLabelCount;
  Estr_StringList *vertLabels;
  double vertInternalLabelParameter;
  double labelMargin;
  Eant_CharStr sizeUnits;
  double labelSize;
  Eant_CoordDefinition *labelSizeUnits;
  Egda_BaseData *frameCorners;
  Egda_BaseData *frameDataCorners;
  Efga_CoordinateBlock *frameSides;
  int32_t unitType; /* Eant_GridTicUnitType */
  Eprj_ProParameters *destProj;
  double horizTopLabelRotation;
  double horizBottomLabelRotation;
  double vertLeftLabelRotation;
  double vertRightLabelRotation;
} Eant_GridTic;

/* ---------------------------------------------------------------------------------------------
   The parameter record */

/* Every style -1, everything else 0 or null. */
Eant_GridTic *eant_GridTicCreate(Eerr_ErrorReport **err);
/* Into target (its old values replaced) or a new record; flags and the internal-label settings
   are not copied. */
Eant_GridTic *eant_GridTicCopy(const Eant_GridTic *source, Eant_GridTic *target, Eerr_ErrorReport **err);
void eant_GridTicPrint(const Eant_GridTic *record, Eerr_ErrorReport **err);
/* "GridTic Info" (design "GridTic4") below the current entry, then destProj's projection node
   below it; the current entry is the starting one again after. */
void eant_GridTicWrite(Eant_FileIO *fileIO, const Eant_GridTic *record, Eerr_ErrorReport **err);
/* Reads "GridTic Info" in the design of the layer's version, and destProj, into record (or a new
   record). Stored numbers of tics that are negative, or differ from their label lists, are
   refused. */
Eant_GridTic *eant_GridTicRead(Eant_FileIO *fileIO, Eant_GridTic *record, Eerr_ErrorReport **err);
void eant_GridTicFree(Eant_GridTic **record);

/* A point from the map coordinates of one conversion to those of another (through paper meters);
   the point unchanged when either is null or a step fails. */
void eant_GridTicConvertMapToMap(Eant_CoordSysConversion *from, double x, double y, Eant_CoordSysConversion *to,
                                 double *outX, double *outY);
/* Distances between map units and the named paper units (X through the X scale, Y through Y). */
void eant_GridTicConvertMapToPaperScale(Eant_CoordSysConversion *conversion, double dx, double dy, double *outX,
                                        double *outY, const char *paperUnits);
void eant_GridTicConvertPaperToMapScale(Eant_CoordSysConversion *conversion, double dx, double dy, double *outX,
                                        double *outY, const char *paperUnits);
/* Proposals for grid parameters. A null output, or an extent or spacing that is not a finite value
   above 0, is refused with a report (outputs untouched; the starting position gives min, the tic
   count 0). The spacing is the first of firstSpacing, 10 firstSpacing, ... below largestSpacing
   that cuts extentX into fewestIntervals to mostIntervals intervals (both axes take it), else,
   per axis, 10 to the power of log10(extent / 2) cut toward zero (so an extent below 2 gets 1).
   The starting position is the first grid value (a whole multiple of spacing) from min,
   or min when that is more than tolerance away; the tic count counts the grid values from start
   to min + extent, both ends included. A quotient by the spacing within rounding of a whole
   number is taken as that number, so that a grid value on an edge is not lost to rounding. */
void eant_GridTicCalculateDefaultSpacing(double unused, double extentX, double extentY, double firstSpacing,
                                         double largestSpacing, double fewestIntervals, double mostIntervals,
                                         double *spacingX, double *spacingY, Eerr_ErrorReport **err);
double eant_GridTicCalculateDefaultStartingPosition(double min, double tolerance, double spacing,
                                                    Eerr_ErrorReport **err);
int32_t eant_GridTicCalculateTicCount(double min, double extent, double start, double spacing, int32_t maxCount,
                                      Eerr_ErrorReport **err);
/* The label of a grid value into buffer (EANT_GRIDTIC_LABEL_SIZE bytes), trailing blanks removed;
   a unit type outside 0 to 3 leaves the text as it was. Longitudes (X) in degrees are brought into
   [-180, 180]. A label that reads zero has no minus sign and no hemisphere. Values that are not
   finite, or whose text would not fit, are refused. */
void eant_GridTicFormXLabelString(int32_t unitType, double value, char *buffer, Eerr_ErrorReport **err);
void eant_GridTicFormYLabelString(int32_t unitType, double value, char *buffer, Eerr_ErrorReport **err);
/* A new list of count labels for start, start + spacing, ... (the i-th value start + i * spacing,
   as the generation places the tics); null for count 0. */
Estr_StringList *eant_GridTicGenerateDefaultXLabels(int32_t unitType, double start, double spacing, int32_t count,
                                                    Eerr_ErrorReport **err);
Estr_StringList *eant_GridTicGenerateDefaultYLabels(int32_t unitType, double start, double spacing, int32_t count,
                                                    Eerr_ErrorReport **err);
/* A tic: up to two polylines through (x, y) at angle (radians), appended to *list; block is a
   caller's scratch block of one part of two points. With clip 1 and a clip rectangle (2 x 2:
   lower-left, upper-right) the segments are clipped. 1 when a polyline was made. */
int32_t eant_GridTicMakeTic(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Eant_Element **list,
                            Efga_CoordinateBlock *block, const char *name, double x, double y, double acrossLeft,
                            double acrossRight, int32_t alongStyle, double alongBack, double alongForward,
                            int32_t acrossStyle, double angle, int32_t clip, const Egda_BaseData *clipRectangle,
                            const _exfr_XForm *transform, Eerr_ErrorReport **err);
/* A label appended to *list; trailing blanks are cut off text in place, and an empty text makes
   nothing. sizeUnits is required. point: a 2 x 1 scratch matrix for the transform. */
void eant_GridTicMakeLabel(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Eant_Element **list,
                           const char *name, char *text, double x, double y, double orientation, int32_t xAlign,
                           int32_t yAlign, int32_t textStyle, const Eant_CoordDefinition *sizeUnits, double size,
                           const _exfr_XForm *transform, Egda_BaseData *point, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   The grid/tic group record (an Eant_Group of type EANT_GRIDTIC holding an Eant_GridTic) */

Eant_Group *eant_GridTicGroupCreate(Eerr_ErrorReport **err);
/* A new group (the target's old record freed) copied from source. */
Eant_Group *eant_GridTicGroupCopy(const Eant_Group *source, Eant_Group *target, Eerr_ErrorReport **err);
void eant_GridTicGroupPrint(const Eant_Group *group, Eerr_ErrorReport **err);
void eant_GridTicGroupWrite(Eant_FileIO *fileIO, const Eant_Group *group, Eerr_ErrorReport **err);
Eant_Group *eant_GridTicGroupRead(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err);
void eant_GridTicGroupFree(Eant_Group **group);

/* ---------------------------------------------------------------------------------------------
   The grid/tic group element */

Eant_Element *eant_GridTicGroupElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The factory: element keywords 1 to 6, EANT_ELEMKEY_CHILDREN (39) and the EANT_ELEMKEY_GRIDTIC...
   keywords (53 to 111, each listed with its values in eant_element.h); with keywords
   5, 6 or 39 the box is recomputed and the moved callbacks fire; the modified callbacks fire
   whenever info is given. An element made by the call is freed on failure. */
Eant_Element *eant_GridTicGroupElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
/* Called by the group reader for a stored group of type EANT_GRIDTIC, "Group Info" just read. */
void eant_GridTicGroupElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, Eant_Element *element,
                                  Eerr_ErrorReport **err);
/* Always a new element (target ignored). */
Eant_Element *eant_GridTicGroupElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_GridTicGroupElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_GridTicGroupElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                                   Eant_Element *element, Eerr_ErrorReport **err);
void eant_GridTicGroupElementFree(Eant_Element **element);
/* The target takes the source's values and a copy of its grid/tic record; a target that is a
   grid/tic group keeps its own flags and internal-label settings, as a copy into a record does. */
void eant_GridTicGroupElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);

/* The style slots: the record's styles are set as well as the children's. Carried into another
   style library (eant_ElementListCopyStyleBetweenLibs, a paste), the record's neat line, grid line
   and label styles take the numbers of their equals there, as the children's styles do. */
void eant_GridTicGroupElementSetLineStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                 Eant_Style *style, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetLineStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                              int32_t number, Eant_CoordSysConversion *conversion,
                                                              Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetTextStyleAndHeightByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                          int32_t number, double height, const char *heightUnits,
                                                          Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetTextStyleHeightAndScaleUnitsByStyle(Eant_AnnotationInfo *info,
                                                                    Eant_Element *element, int32_t number,
                                                                    double height, Eant_CoordDefinition *heightUnits,
                                                                    Eant_CoordSysConversion *conversion,
                                                                    Eerr_ErrorReport **err);
void eant_GridTicGroupElementSelectLineStyleAndTextStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                         int32_t flags, Eant_StyleUpdateFunction update,
                                                         void *updateData, Eerr_ErrorReport **err);
/* 10 on success, 0 on failure. */
int32_t eant_GridTicGroupElementSelectLineStyleAndTextStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element,
                                                                int32_t flags, Eerr_ErrorReport **err);

/* The setters (no callback, nothing recomputed). Pointers are copied; a failed copy leaves the
   field as it was. */
void eant_GridTicGroupElementSetFrameID(Eant_Element *element, int32_t frameID, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetNeatLine(Eant_Element *element, int32_t flag, double margin, int32_t style,
                                         Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetLabelTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetHorizontal(Eant_Element *element, int32_t lineStyle, int32_t fullGrid,
                                           double outside, double inside, double intersect, double start,
                                           double spacing, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetVertical(Eant_Element *element, int32_t lineStyle, int32_t fullGrid, double outside,
                                         double inside, double intersect, double start, double spacing,
                                         Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetHorizLabels(Eant_Element *element, const Estr_StringList *labels,
                                            Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetVertLabels(Eant_Element *element, const Estr_StringList *labels,
                                           Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetLabelMargin(Eant_Element *element, double margin, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetSizeUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetLabelSize(Eant_Element *element, double size, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetLabelSizeUnits(Eant_Element *element, int32_t coordSys, const char *units,
                                               Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetFrameCorners(Eant_Element *element, const Egda_BaseData *corners,
                                             Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetFrameDataCorners(Eant_Element *element, const Egda_BaseData *corners,
                                                 Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetFrameSides(Eant_Element *element, const Efga_CoordinateBlock *sides,
                                           Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetUnitType(Eant_Element *element, int32_t unitType, Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetDestProj(Eant_Element *element, const Eprj_ProParameters *projection,
                                         Eerr_ErrorReport **err);
/* These two accept a null error slot and report with fixed codes. */
void eant_GridTicGroupElementSetHorizontalLabelRotation(Eant_Element *element, double top, double bottom,
                                                        Eerr_ErrorReport **err);
void eant_GridTicGroupElementSetVerticalLabelRotation(Eant_Element *element, double left, double right,
                                                      Eerr_ErrorReport **err);

/* Replaces the group's children by the grid generated from its parameters: layer is the layer's
   conversion, frame the data frame's; mapProjection (the data's projection) is required when the
   record has destProj; rotation in radians about the frame's centre. A record holding a length,
   margin, grid value or label angle without a finite value is refused (both generations), and so
   is one whose frame corners (layer or data) hold a value that is not finite, and a rotation that
   is not finite (code 4). The old children stay on failure and when nothing would be generated. */
void eant_GridTicGroupElementGenerateGridTic(Eant_Element *element, Eant_AnnotationInfo *info,
                                             Eant_CoordSysConversion *layer, Eant_CoordSysConversion *frame,
                                             const Eprj_ProParameters *mapProjection, double rotation,
                                             Eerr_ErrorReport **err);

/* Replaces the group's children by the grid drawn by the grid/tick engine for a frame that may
   lie at any angle on the page: its frameSides (four sides in the layer, following each other
   around the frame; sides 0 and 2 are those the lines of constant y cross) carried to paper, grid
   lines, tics and labels made on paper and carried back, gathered in a "Polyline Group" and a
   "Label Group". mapUnits names the frame's map units; the four transforms carry the layer to the
   frame's map coordinates and to paper, and back; mapProjection (the frame's projection) is
   required when the record has destProj; rotation (radians) is added to every label's angle (one
   that is not finite is refused, code 4). The old children stay on failure and when nothing
   would be drawn. */
void eant_GridTicGroupElementGenerateRotatedGridTic(Eant_Element *element, Eant_AnnotationInfo *info,
                                                    Eant_CoordSysConversion *conversion, const char *mapUnits,
                                                    const _exfr_XForm *layerToFrame,
                                                    const _exfr_XForm *frameToLayer,
                                                    const _exfr_XForm *layerToPaper,
                                                    const _exfr_XForm *paperToLayer,
                                                    const Eprj_ProParameters *mapProjection, double rotation,
                                                    Eerr_ErrorReport **err);
/* The grid/tick engine's label box function of that generation: the paper box of the label drawn
   as a text element of the generation's scratch layer (data). A new box, null on failure. */
Evec_Bbox *eant_GridTicComputeLabelBbox(const Egrt_Label *label, void *data, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
