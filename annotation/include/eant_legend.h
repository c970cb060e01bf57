/* The annotation package: the legend, a group of kind EANT_LEGEND whose Eant_Group carries the
   layout parameters of a map legend. A legend generates nothing: its entries (patches, texts,
   lines) are elements the caller builds and hands over as the group's children; drawing, hit
   tests, boxes, moves and restyling are the plain group's. Lengths are in the units sizeUnits
   names. */
#ifndef TAVIRON_EANT_LEGEND_H
#define TAVIRON_EANT_LEGEND_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eant_group.h"
#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Switches are EMSC_FALSE (0) or EMSC_TRUE (1). */
typedef struct Eant_Legend {
  int32_t frameID; /* the frame the legend belongs to; not interpreted */
  uint32_t flags;  /* stored only: no setter, not printed, not copied */
  int32_t titleTextStyle;
  int32_t columnnameTextStyle;
  int32_t descriptorTextStyle;
  int32_t neatLineStyle; /* a line style */
  Eant_CharStr title;
  int32_t titleAlignment; /* EEVG_LEFT, EEVG_XCENTER, EEVG_RIGHT */
  int32_t neatlineFlag;
  double titleNeatlineGap;
  double titleRowGap;
  int32_t singleColumnName; /* stored only: no setter, not printed, not copied */
  double columnnameEntryGap;
  int32_t multiColumnFlag;
  int32_t numEntriesPerCol;
  double entryGap;
  double entryColumnGap;
  int32_t leftColorPatch;
  int32_t rightColorPatch;
  int32_t text2patchAlignment; /* EEVG_TOP, EEVG_YCENTER, EEVG_BOTTOM */
  double patchWidth;
  double patchHeight;
  int32_t patchOutline;
  double patchTextGap;
  int32_t textStackFlag;
  double textGap;
  Eant_CharStr sizeUnits;
  int32_t otherPatchOutline;
} Eant_Legend;

/* ---------------------------------------------------------------------------------------------
   The record */

/* Both alignments 1 (centred), everything else 0 or empty. */
Eant_Legend *eant_LegendCreate(Eerr_ErrorReport **err);
/* Every field but flags and singleColumnName (the target keeps its own) into target or a new
   record. */
Eant_Legend *eant_LegendCopy(const Eant_Legend *source, Eant_Legend *target, Eerr_ErrorReport **err);
void eant_LegendPrint(const Eant_Legend *legend, Eerr_ErrorReport **err);
/* The child "Legend Info" of the current entry, in the current design "Legend4". */
void eant_LegendWrite(Eant_FileIO *fileIO, const Eant_Legend *legend, Eerr_ErrorReport **err);
/* Reads "Legend Info" into legend (a new record when null) in the design of the layer version:
   "Eant_Legend" (0, 1) and "Legend2" (2, 3) leave the record's singleColumnName, the first its
   flags too (the second sets them 0), and take otherPatchOutline from patchOutline; "Legend4"
   (4) is read whole. A record made here is freed on a failure. */
Eant_Legend *eant_LegendRead(Eant_FileIO *fileIO, Eant_Legend *legend, Eerr_ErrorReport **err);
void eant_LegendFree(Eant_Legend **legend);

/* ---------------------------------------------------------------------------------------------
   The group record of a legend (type EANT_LEGEND, record an Eant_Legend) */

Eant_Group *eant_LegendGroupCreate(Eerr_ErrorReport **err);
/* "Group Info" with "Legend Info" below it; the current entry is the element's after the write. */
void eant_LegendGroupWrite(Eant_FileIO *fileIO, const Eant_Group *group, Eerr_ErrorReport **err);
void eant_LegendGroupRead(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err);
/* A new group copied from source (target, when given, is freed once the copy is made). */
Eant_Group *eant_LegendGroupCopy(const Eant_Group *source, Eant_Group *target, Eerr_ErrorReport **err);
void eant_LegendGroupPrint(const Eant_Group *group, Eerr_ErrorReport **err);
void eant_LegendGroupFree(Eant_Group **group);

/* ---------------------------------------------------------------------------------------------
   The legend element: a group element (EANT_GROUP) of a legend group */

Eant_Element *eant_LegendGroupElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* The factory: keywords 1 to 6, EANT_ELEMKEY_CHILDREN (the entries, appended after the legend's
   children) and the legend's parameters (EANT_ELEMKEY_LEGENDFRAMEID ...
   EANT_ELEMKEY_LEGENDSIZEUNITS, EANT_ELEMKEY_LEGENDOTHERPATCHOUTLINE). The units and the entries
   recompute the box and fire the moved callbacks; with info the modified callbacks fire after
   every list. An element made by the call is freed on a failure. */
Eant_Element *eant_LegendGroupElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);
/* Reads the legend's group below the element's entry ("Group Info" read into its group) and
   returns the legend's table. */
const Eant_ElementFunctions *eant_LegendGroupElementRead(Eant_FileIO *fileIO, Eant_Element *element,
                                                         Eerr_ErrorReport **err);
/* The slots a legend replaces of the group's table. */
void eant_LegendGroupElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                                  Eerr_ErrorReport **err);
Eant_Element *eant_LegendGroupElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
/* The target takes the source's values and a copy of its legend; a target that is a legend keeps
   its own flags and singleColumnName, as a copy into a record does. */
void eant_LegendGroupElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_LegendGroupElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_LegendGroupElementFree(Eant_Element **element);

/* The setters: each stores its value as given in the field of its name (the record made when the
   legend has none). */
void eant_LegendGroupElementSetFrameID(Eant_Element *element, int32_t frameID, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetTitleTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetColumnnameTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetDescriptorTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetNeatLineStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err);
/* null empties the title */
void eant_LegendGroupElementSetTitle(Eant_Element *element, const char *title, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetTitleAlignment(Eant_Element *element, int32_t alignment, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetNeatlineFlag(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetTitleNeatlineGap(Eant_Element *element, double gap, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetTitleRowGap(Eant_Element *element, double gap, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetColumnnameEntryGap(Eant_Element *element, double gap, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetMultiColumnFlag(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetNumEntriesPerCol(Eant_Element *element, int32_t count, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetEntryGap(Eant_Element *element, double gap, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetEntryColumnGap(Eant_Element *element, double gap, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetLeftColorPatch(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetRightColorPatch(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetText2PatchAlignment(Eant_Element *element, int32_t alignment, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetPatchWidth(Eant_Element *element, double width, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetPatchHeight(Eant_Element *element, double height, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetPatchOutline(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetOtherPatchOutline(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetPatchTextGap(Eant_Element *element, double gap, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetTextStackFlag(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err);
void eant_LegendGroupElementSetTextGap(Eant_Element *element, double gap, Eerr_ErrorReport **err);
/* null empties the units */
void eant_LegendGroupElementSetSizeUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
