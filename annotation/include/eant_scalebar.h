/* The annotation package: scale bars (a kind of group element), their parameter record, its list
   of units and the generation of the bars from them. */
#ifndef TAVIRON_EANT_SCALEBAR_H
#define TAVIRON_EANT_SCALEBAR_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eant_group.h"
#include "eerr.h"
#include "eevg.h"
#include "emif.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   The parameter record of a scale bar (the record of an Eant_Group of type EANT_SCALEBAR). */

/* One unit in which a bar is drawn: unitName is a name the unit converter knows (the key by which
   units are found, without regard to case); displayString is written beside the bar (empty: the
   unit name); a bar is made only when useUnits is exactly 1. */
typedef struct {
  Eant_CharStr unitName;
  Eant_CharStr displayString;
  int32_t useUnits;
} Eant_ScaleBarUnits;

typedef struct {
  int32_t count;
  Eant_ScaleBarUnits *data; /* count entries, owned */
} Eant_ScaleBarUnitsList;

/* Sizes are in sizeUnits, maxLength in maxLengthUnits; upperLeft is in points of the output
   coordinate system. The six switches mirror the standard units of the list; the list itself is
   held in memory only (the stored record ends before it). */
typedef struct Eant_ScaleBar {
  int32_t frameID;
  uint32_t flags;
  int32_t titleTextStyle; /* -1: none */
  int32_t unitsTextStyle; /* -1: none */
  Eant_CharStr title;
  int32_t rfFlag; /* 1: a representative fraction is drawn */
  Eant_CharStr alignment; /* "Zero", "Left", "Right" or "Center" */
  int32_t kilometers, meters, miles, nauticalMiles, feet, yards;
  double maxLength;
  Eant_CharStr maxLengthUnits;
  Eevg_Coord *upperLeft; /* owned; null: not placed */
  double mapScale;
  double barRectHeight, barMargin, titleTextScale, unitsTextScale, textMargin;
  Eant_CharStr sizeUnits;
  int32_t red, green, blue;
  Eant_ScaleBarUnitsList unitsList;
} Eant_ScaleBar;

/* The most divisions one bar may have: a generation that would make more is refused. */
#define EANT_SCALEBAR_MAX_DIVISIONS 1000

/* Record operations (a null error slot is accepted, except by the writer). */
Eant_ScaleBar *eant_ScaleBarCreate(Eerr_ErrorReport **err);
/* Copies everything but the flags (the target keeps its own); the units list with shrink 1. */
Eant_ScaleBar *eant_ScaleBarCopy(const Eant_ScaleBar *source, Eant_ScaleBar *target, Eerr_ErrorReport **err);
void eant_ScaleBarPrint(const Eant_ScaleBar *record, Eerr_ErrorReport **err);
/* "ScaleBar Info" of design "ScaleBar3" below the current entry; the six switches are first set
   from the units list (when it has entries). */
void eant_ScaleBarWrite(Eant_FileIO *fileIO, Eant_ScaleBar *record, Eerr_ErrorReport **err);
/* Reads the record of the layer's version into record (or a new one); the useUnits of the six
   standard units of the list follow the switches read (the missing ones are added). */
Eant_ScaleBar *eant_ScaleBarRead(Eant_FileIO *fileIO, Eant_ScaleBar *record, Eerr_ErrorReport **err);
void eant_ScaleBarFree(Eant_ScaleBar **record);

/* Units and lists of units (a null error slot is accepted). */
Eant_ScaleBarUnits *eant_ScaleBarUnitsCreate(Eerr_ErrorReport **err);
Eant_ScaleBarUnits *eant_ScaleBarUnitsCopy(const Eant_ScaleBarUnits *source, Eant_ScaleBarUnits *target,
                                           Eerr_ErrorReport **err);
void eant_ScaleBarUnitsPrint(const Eant_ScaleBarUnits *unit, Eerr_ErrorReport **err);
void eant_ScaleBarUnitsFree(Eant_ScaleBarUnits **unit);
Emif_Design *eant_ScaleBarUnitsDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
/* count empty entries (0: the list is freed). */
void eant_ScaleBarUnitsListCreate(int32_t count, Eant_ScaleBarUnitsList *list, Eerr_ErrorReport **err);
/* Copies every source entry into the target; a longer target keeps its further entries with
   shrink 0 and is cut to the source's count otherwise. */
void eant_ScaleBarUnitsListCopy(const Eant_ScaleBarUnitsList *source, Eant_ScaleBarUnitsList *target,
                                int32_t shrink, Eerr_ErrorReport **err);
void eant_ScaleBarUnitsListPrint(const Eant_ScaleBarUnitsList *list, Eerr_ErrorReport **err);
/* Sets the entry at position, growing the list (added entries empty) when needed. */
void eant_ScaleBarUnitsListSetValues(Eant_ScaleBarUnitsList *list, int32_t position, const char *unitName,
                                     const char *displayString, int32_t useUnits, Eerr_ErrorReport **err);
/* The first entry named name (without regard to case), or -1. */
int32_t eant_ScaleBarUnitsListFindUnitsByName(const Eant_ScaleBarUnitsList *list, const char *name,
                                              Eerr_ErrorReport **err);
/* Frees the entries; the list record stays, with count 0. */
void eant_ScaleBarUnitsListFree(Eant_ScaleBarUnitsList *list);

/* ---------------------------------------------------------------------------------------------
   The group record of a scale bar: an Eant_Group of type EANT_SCALEBAR holding the record. */

Eant_Group *eant_ScaleBarGroupCreate(Eerr_ErrorReport **err);
/* "Group Info", then "ScaleBar Info" below it. */
void eant_ScaleBarGroupWrite(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err);
void eant_ScaleBarGroupRead(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err);
/* A new group (the target is freed) holding a copy of the source's record. */
Eant_Group *eant_ScaleBarGroupCopy(const Eant_Group *source, Eant_Group *target, Eerr_ErrorReport **err);
void eant_ScaleBarGroupPrint(const Eant_Group *group, Eerr_ErrorReport **err);
void eant_ScaleBarGroupFree(Eant_Group **group);

/* ---------------------------------------------------------------------------------------------
   Scale-bar elements: group elements (EANT_GROUP) whose info is a scale-bar group. Their children
   are ordinary elements, made by the generation below. */

Eant_Element *eant_ScaleBarGroupElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The factory: keywords 1 to 6, EANT_ELEMKEY_CHILDREN and the EANT_ELEMKEY_SCALEBAR... keywords
   (each one setter below). The box is recomputed and the moved callbacks fire only after keywords
   5, 6 or EANT_ELEMKEY_CHILDREN; the modified callbacks fire whenever info is given. */
Eant_Element *eant_ScaleBarGroupElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
/* Reads the kind's nodes below "Group Info" just read into the element's group. */
void eant_ScaleBarGroupElementRead(Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                                    Eant_Element *element, Eerr_ErrorReport **err);
Eant_Element *eant_ScaleBarGroupElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
/* The target takes the source's values and a copy of its scale bar; a target that is a scale bar
   keeps its own flags, as a copy into a record does. */
void eant_ScaleBarGroupElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementFree(Eant_Element **element);
/* The style (made local) becomes both text styles and height both text sizes; then the children
   get the same. The record keeps its sizeUnits, the height converted into them; a record without
   sizeUnits takes the given units. */
void eant_ScaleBarGroupElementSetTextStyleAndHeightByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                           Eant_Style *style, double height, const char *units,
                                                           Eant_CoordSysConversion *conversion,
                                                           Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetTextStyleHeightAndScaleUnitsByStyle(Eant_AnnotationInfo *info,
                                                                     Eant_Element *element, Eant_Style *style,
                                                                     double height,
                                                                     Eant_CoordDefinition *definition,
                                                                     Eant_CoordSysConversion *conversion,
                                                                     Eerr_ErrorReport **err);
/* The title's text style and size made current (flags are not used). */
void eant_ScaleBarGroupElementSelectTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                              Eant_StyleUpdateFunction update, void *updateData,
                                              Eerr_ErrorReport **err);
/* 8 (a text style) on success, 0 on failure. */
int32_t eant_ScaleBarGroupElementSelectTextStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element,
                                                     int32_t flags, Eerr_ErrorReport **err);

/* Setters of the record (made when the group has none). */
void eant_ScaleBarGroupElementSetFrameID(Eant_Element *element, int32_t frameID, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetTitleTextStyle(Eant_Element *element, int32_t number, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetUnitsTextStyle(Eant_Element *element, int32_t number, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetTitle(Eant_Element *element, const char *title, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetRFFlag(Eant_Element *element, int32_t rfFlag, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetAlignment(Eant_Element *element, const char *alignment, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetMaxLength(Eant_Element *element, double maxLength, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetMaxLengthUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetUpperLeft(Eant_Element *element, double x, double y, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetMapScale(Eant_Element *element, double mapScale, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetBarRectHeight(Eant_Element *element, double height, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetBarMargin(Eant_Element *element, double margin, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetTitleTextScale(Eant_Element *element, double scale, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetUnitsTextScale(Eant_Element *element, double scale, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetTextMargin(Eant_Element *element, double margin, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetSizeUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetColor(Eant_Element *element, int32_t red, int32_t green, int32_t blue,
                                       Eerr_ErrorReport **err);
/* The switch and the standard unit of the list (appended when missing) together. */
void eant_ScaleBarGroupElementSetKilometers(Eant_Element *element, int32_t use, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetMeters(Eant_Element *element, int32_t use, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetMiles(Eant_Element *element, int32_t use, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetNauticalMiles(Eant_Element *element, int32_t use, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetFeet(Eant_Element *element, int32_t use, Eerr_ErrorReport **err);
void eant_ScaleBarGroupElementSetYards(Eant_Element *element, int32_t use, Eerr_ErrorReport **err);
/* A copy of list (shrink 1) replaces the units list. */
void eant_ScaleBarGroupElementSetUnitsList(Eant_Element *element, const Eant_ScaleBarUnitsList *list,
                                           Eerr_ErrorReport **err);

/* Replaces the element's children by the bars, labels, title and representative fraction made
   from its record, in points of the output coordinate system (every bar keeps at least one
   division right of zero, however short); the colour, line and fill style of the bars are added
   to info's library with the unique flag. On failure the element keeps its children. */
void eant_ScaleBarGroupElementGenerateScaleBar(Eant_Element *element, Eant_AnnotationInfo *info,
                                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
