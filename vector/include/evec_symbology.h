/* Vector layers: the symbology of a layer (for each of eleven feature classes whether it is drawn
   and with which style of its own style library or symbol of its own symbol library, with
   attribute-based entries per selection expression), its default styles, and its ".evs" sidecar
   file. */
#ifndef TAVIRON_EVEC_SYMBOLOGY_H
#define TAVIRON_EVEC_SYMBOLOGY_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_info.h"
#include "eant_stylelib.h"
#include "eant_symbol.h"
#include "edlm.h"
#include "eerr.h"
#include "eevg.h"
#include "egda.h"
#include "ehfa.h"
#include "eint.h"
#include "emsc.h"
#include "esel.h"
#include "evec_plugin.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The node of a symbology in its sidecar file when the name gives none. */
#define EVEC_SYMBOLOGY_DEFAULT_NODE ":Symbology"
/* The version of the stored symbology this library writes. */
#define EVEC_SYMBOLOGY_VERSION 2

/* Bit 0 of Evec_Symbology.options: point symbols stay upright. */
#define EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS 1

/* Coordinate systems of the sizes of an entry's parameters. */
#define EVEC_SYMBOLOGY_COORD_PIXEL 1
#define EVEC_SYMBOLOGY_COORD_NDC 2
#define EVEC_SYMBOLOGY_COORD_MAP 3
#define EVEC_SYMBOLOGY_COORD_PAPER 4

/* Parameters of an entry: point-like classes (label, node, psNode, dangNode, tic) hold the symbol
   size, the override colour (a colour number of the style library as a double; -1 keeps the
   symbol's colours) and the coordinate system of the size; the attribute class holds the text
   size, the alignment code (vertical code / 3, horizontal code mod 3), the coordinate system and,
   at index 4, an angle added to the text. */
#define EVEC_PARAM_SIZE 0
#define EVEC_PARAM_OVERRIDE_COLOR 1
#define EVEC_PARAM_ALIGNMENT 1
#define EVEC_PARAM_COORDSYS 2
#define EVEC_PARAM_ANGLE 4

/* One style entry. A default entry of a class, or one of its attribute-based entries. */
typedef struct Evec_SymbologyStyleInfo {
  int32_t style;        /* a style number of the style library, or a symbol number; -1 none */
  char *expression;     /* selection expression (attribute-based entries); owned, or null */
  char *units;          /* units name of the sizes in params; owned, or null */
  int32_t paramCount;   /* count of params */
  double *params;       /* owned; null when paramCount is 0 or less */
  void *clientData;     /* a caller's; freed with clientDataFree when both are set */
  void (*clientDataFree)(void *clientData);
  void *renderStyle;         /* cached by drawing for unselected features */
  void *selectedRenderStyle; /* the same for selected features */
  void (*renderStyleFree)(void **style); /* frees both cached styles */
  int32_t noSmartData;  /* 1: the entry's symbol holds no database-linked text */
} Evec_SymbologyStyleInfo;

/* One feature class. */
typedef struct Evec_SymbologyFeature {
  Emsc_Boolean displayed;
  Evec_SymbologyStyleInfo defaultStyle;
  Edlm_List *styleInfoList;   /* pointers to owned entries, or null (not the same as empty) */
  int32_t attributeNumber;    /* column the attribute class draws; 0 in the other classes */
  int32_t precision;          /* fuzzy places of the selection code; -1 by default */
  int32_t featureStyleRowCount;
  uint8_t *featureStyleRows;  /* per row: 0 unresolved, k + 1 entry k of the list; owned */
  Esel_Code *featureStyleCode;       /* owned */
  Edlm_List *featureStyleObjects;    /* the expression objects the code was compiled against */
} Evec_SymbologyFeature;

/* The hooks through which point symbols and attribute text are prepared and drawn. */
typedef int32_t (*Evec_SymbolGetDataFunction)(MVS *layer, Eant_CoordSysConversion *conversion,
                                              Egda_BaseData *point, Eint_InitToolkitData *init,
                                              Evec_SymbologyStyleInfo *styleInfo, int32_t selected,
                                              Eerr_ErrorReport **err);
typedef void (*Evec_SymbolRenderFunction)(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                          Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                          int32_t symbol, Egda_BaseData *point, Eerr_ErrorReport **err);
typedef Eevg_TextStyle *(*Evec_TextGetDataFunction)(MVS *layer, int32_t record,
                                                    Eant_CoordSysConversion *conversion,
                                                    Eint_InitToolkitData *init, char *text,
                                                    Evec_SymbologyStyleInfo *styleInfo, int32_t selected,
                                                    int32_t *alignment, Eerr_ErrorReport **err);
typedef void (*Evec_TextRenderFunction)(_exfr_XForm *transform, Eevg_Drawing *drawing, const char *text,
                                        Eevg_TextStyle *textStyle, Egda_BaseData *point,
                                        Eerr_ErrorReport **err);

/* The symbology of a layer: its eleven classes, always in this order. */
struct Evec_Symbology {
  Emsc_Boolean attrBasedSymb;
  int32_t selectColor; /* colour number of styleLibrary for selected features; -1 none */
  uint32_t options;    /* EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS */
  Evec_SymbologyFeature label;
  Evec_SymbologyFeature attribute;
  Evec_SymbologyFeature arc;
  Evec_SymbologyFeature polygon;
  Evec_SymbologyFeature noLabel;
  Evec_SymbologyFeature multiLabel;
  Evec_SymbologyFeature node;
  Evec_SymbologyFeature psNode;
  Evec_SymbologyFeature dangNode;
  Evec_SymbologyFeature tic;
  Evec_SymbologyFeature bBox;
  Eant_StyleLibrary *styleLibrary;   /* owned */
  Eant_SymbolLibrary *symbolLibrary; /* owned, with its own style library */
  Eant_AnnotationInfo *annotationInfo; /* owned; borrows its element list and both libraries */
  char *fileName;  /* the sidecar file; owned */
  char *nodeName;  /* node path in that file; owned */
  Ehfa_File *file; /* the open sidecar file, or null */
  int32_t modified; /* 1: written back when the symbology layer closes */
  int32_t subsetListsPresent;
  Esel_Selection *arcSubset;
  Esel_Selection *polygonSubset;
  Esel_Selection *pointSubset;
  Esel_Selection *ticSubset;
  Evec_SymbolGetDataFunction symbolGetDataFunc;
  Evec_SymbolRenderFunction symbolRenderFunc;
  Evec_TextGetDataFunction textGetDataFunc;
  Evec_TextRenderFunction textRenderFunc;
};

/* ---------------------------------------------------------------------------------------------
   Style entries */

/* style -1, noSmartData 1, everything else zero. */
Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCreate(Eerr_ErrorReport **err);
/* Sets the style, copies the two strings (null clears them) and sizes params to count (a count
   below 1 frees them; the current count keeps the values; new values are for the caller to
   write). The cached styles are dropped. The entry is made when null. */
Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoSetValues(Evec_SymbologyStyleInfo *styleInfo, int32_t style,
                                                          const char *expression, const char *units,
                                                          int32_t count, Eerr_ErrorReport **err);
/* Copies the style, strings, parameters and noSmartData into target (made when null); the
   target's client data and cached styles are freed, never copied. */
Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopy(const Evec_SymbologyStyleInfo *source,
                                                     Evec_SymbologyStyleInfo *target, Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoStyleDataDelete(Evec_SymbologyStyleInfo *styleInfo, Eerr_ErrorReport **err);
/* Frees the entry and what it holds; null is accepted. */
void evec_SymbologyStyleInfoDelete(Evec_SymbologyStyleInfo *styleInfo, Eerr_ErrorReport **err);
/* The smart-data answer of the entry's symbol; sets noSmartData (1 unless the answer is 1). */
int32_t evec_SymbologyStyleInfoCheckStylesForSmartData(Evec_SymbologyStyleInfo *styleInfo,
                                                       Eant_SymbolLibrary *symbolLibrary, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Lists of style entries */

/* Frees target and returns a deep copy of source (null for a null source); a list copied onto
   itself is returned as it is. */
Edlm_List *evec_SymbologyStyleInfoListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoListDelete(Edlm_List *list, Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoListStyleDataDelete(Edlm_List *list, Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoListCheckStylesForSmartData(Edlm_List *list, Eant_SymbolLibrary *symbolLibrary,
                                                        Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Feature classes */

Evec_SymbologyFeature *evec_SymbologyFeatureCreate(Eerr_ErrorReport **err);
/* Copies displayed, the default entry, the list, attributeNumber and precision into target (made
   when null); the target's resolved rows and compiled code are dropped. A class copied onto itself
   is left as it is. */
Evec_SymbologyFeature *evec_SymbologyFeatureCopy(const Evec_SymbologyFeature *source,
                                                 Evec_SymbologyFeature *target, Eerr_ErrorReport **err);
void evec_SymbologyFeatureDelete(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err);
void evec_SymbologyFeatureStyleDataDelete(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err);
/* Appends the entry (the list takes it over); what edlm_Add answers, 0 on failure. Adding,
   replacing and taking out an entry drop the class's resolved rows and compiled code, which the
   rows are resolved again by. */
int32_t evec_SymbologyFeatureAddStyleInfo(Evec_SymbologyFeature *feature, Evec_SymbologyStyleInfo *styleInfo,
                                          Eerr_ErrorReport **err);
/* 0 with a report for a null list. */
int32_t evec_SymbologyFeatureCountStyleInfos(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err);
Evec_SymbologyStyleInfo *evec_SymbologyFeatureGetStyleInfo(Evec_SymbologyFeature *feature, int32_t position,
                                                           Eerr_ErrorReport **err);
/* Puts the entry at position; the one displaced stays the caller's. */
void evec_SymbologyFeatureReplaceStyleInfo(Evec_SymbologyFeature *feature, Evec_SymbologyStyleInfo *styleInfo,
                                           int32_t position, Eerr_ErrorReport **err);
/* Takes the entry at position out of the list without freeing it. */
void evec_SymbologyFeatureDeleteStyleInfo(Evec_SymbologyFeature *feature, int32_t position,
                                          Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Symbologies */

/* A symbology with its two libraries and the default style of every class, no class displayed. */
Evec_Symbology *evec_SymbologyCreate(Eerr_ErrorReport **err);
/* Copies into target (made when null): never the file association, hooks, rows or codes (a target
   keeps its own file, file name and node). A symbology copied onto itself is left as it is. */
Evec_Symbology *evec_SymbologyCopy(const Evec_Symbology *source, Evec_Symbology *target, Eerr_ErrorReport **err);
/* Frees the symbology and all it owns (its file is not closed); null is accepted. */
void evec_SymbologyDelete(Evec_Symbology *symbology, Eerr_ErrorReport **err);
void evec_SymbologyStyleDataDelete(Evec_Symbology *symbology, Eerr_ErrorReport **err);
Evec_Symbology *evec_SymbologySetSymbolFunctions(Evec_Symbology *symbology, Evec_SymbolGetDataFunction getData,
                                                 Evec_SymbolRenderFunction render, Eerr_ErrorReport **err);
Evec_Symbology *evec_SymbologySetTextFunctions(Evec_Symbology *symbology, Evec_TextGetDataFunction getData,
                                               Evec_TextRenderFunction render, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Default styles. Each answers the number of what it added, -1 on failure. */

/* A colour (added with reuse: equal colours share one number). */
/* ---------------------------------------------------------------------------------------------
   Moving styles between libraries: entry oldNumber of the old library is replaced by a
   self-contained copy of entry newNumber of the new one. Colours are copied (an equal colour
   reused) and the copy numbers them in the old library; an outline, shadow or underline style is
   released when only the old style had one, copied when only the new one has, and replaced in
   place (keeping its number) when both have; a text style's fill is always replaced in place. A
   symbol's definition holds its base's elements, whose styles move to the old symbol library's
   style library. */
void evec_SymbologyReplaceLineStyleBetweenLibs(int32_t newNumber, Eant_StyleLibrary *newLibrary, int32_t oldNumber,
                                               Eant_StyleLibrary *oldLibrary, Eerr_ErrorReport **err);
void evec_SymbologyReplaceFillStyleBetweenLibs(int32_t newNumber, Eant_StyleLibrary *newLibrary, int32_t oldNumber,
                                               Eant_StyleLibrary *oldLibrary, Eerr_ErrorReport **err);
void evec_SymbologyReplaceTextStyleBetweenLibs(int32_t newNumber, Eant_StyleLibrary *newLibrary, int32_t oldNumber,
                                               Eant_StyleLibrary *oldLibrary, Eerr_ErrorReport **err);
void evec_SymbologyReplaceSymbolDataBetweenLibs(int32_t newNumber, Eant_SymbolLibrary *newLibrary, int32_t oldNumber,
                                                Eant_SymbolLibrary *oldLibrary, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Editing entries with the library entries they number. "Source"/"target" name the direction of
   a copy; line, fill and text styles number a style library, symbols a symbol library (their
   override colour, parameter 1, a colour of a style library). */

/* Parameter 1 of target = the source's override colour copied into the target style library
   (reused when an equal colour is there); -1 when the source has none or the copy fails. */
void evec_SymbologyStyleInfoCopyOverrideColor(const Evec_SymbologyStyleInfo *source, Eant_StyleLibrary *sourceLibrary,
                                              Evec_SymbologyStyleInfo *target, Eant_StyleLibrary *targetLibrary,
                                              Eerr_ErrorReport **err);
/* The source entry copied into target (made when null) with its style copied as a new entry of
   the target library; the target is returned, also after a failure (holding no style, -1, when
   the style could not be copied). */
Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopyLineStyle(const Evec_SymbologyStyleInfo *source,
                                                              Evec_SymbologyStyleInfo *target,
                                                              Eant_StyleLibrary *sourceLibrary,
                                                              Eant_StyleLibrary *targetLibrary, Eerr_ErrorReport **err);
Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopyFillStyle(const Evec_SymbologyStyleInfo *source,
                                                              Evec_SymbologyStyleInfo *target,
                                                              Eant_StyleLibrary *sourceLibrary,
                                                              Eant_StyleLibrary *targetLibrary, Eerr_ErrorReport **err);
Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopyTextStyle(const Evec_SymbologyStyleInfo *source,
                                                              Evec_SymbologyStyleInfo *target,
                                                              Eant_StyleLibrary *sourceLibrary,
                                                              Eant_StyleLibrary *targetLibrary, Eerr_ErrorReport **err);
Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopySymbolData(const Evec_SymbologyStyleInfo *source,
                                                               Evec_SymbologyStyleInfo *target,
                                                               Eant_SymbolLibrary *sourceLibrary,
                                                               Eant_SymbolLibrary *targetLibrary,
                                                               Eant_StyleLibrary *sourceStyles,
                                                               Eant_StyleLibrary *targetStyles, Eerr_ErrorReport **err);
/* The entry's own library record becomes a copy of the default entry's style (the entry keeps its
   number) in the colour given: a line style of one line (the first line's width) in that colour,
   its line symbol's override colour too; a fill style filled in it (a pattern keeps its symbol)
   without outline; a text style with its own fill style filled in it, without underline and
   shadow; a symbol whose override colour (parameter 1) is the colour, whose number is returned
   (-1 on failure). */
void evec_SymbologyStyleInfoCreateAndReplaceLineStyle(Evec_SymbologyStyleInfo *info, Eant_StyleLibrary *library,
                                                      const Evec_SymbologyStyleInfo *defaultInfo,
                                                      Eant_StyleLibrary *defaultLibrary, int32_t red, int32_t green,
                                                      int32_t blue, Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoCreateAndReplaceFillStyle(Evec_SymbologyStyleInfo *info, Eant_StyleLibrary *library,
                                                      const Evec_SymbologyStyleInfo *defaultInfo,
                                                      Eant_StyleLibrary *defaultLibrary, int32_t red, int32_t green,
                                                      int32_t blue, Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoCreateAndReplaceTextStyle(Evec_SymbologyStyleInfo *info, Eant_StyleLibrary *library,
                                                      const Evec_SymbologyStyleInfo *defaultInfo,
                                                      Eant_StyleLibrary *defaultLibrary, int32_t red, int32_t green,
                                                      int32_t blue, Eerr_ErrorReport **err);
int32_t evec_SymbologyStyleInfoCreateAndReplaceSymbolData(Evec_SymbologyStyleInfo *info,
                                                          Eant_SymbolLibrary *symbolLibrary,
                                                          Eant_StyleLibrary *styleLibrary,
                                                          const Evec_SymbologyStyleInfo *defaultInfo,
                                                          Eant_SymbolLibrary *defaultLibrary, int32_t red,
                                                          int32_t green, int32_t blue, Eerr_ErrorReport **err);
/* Releases one use of the entry's style (a text style with its fill, shadow and underline styles;
   a symbol from the symbol library's list, the style library unused); the entry then numbers no
   style (-1) and holds no cached renderer styles, a symbol entry no override colour. */
void evec_SymbologyStyleInfoDeleteLineStyle(Evec_SymbologyStyleInfo *info, Eant_StyleLibrary *library,
                                            Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoDeleteFillStyle(Evec_SymbologyStyleInfo *info, Eant_StyleLibrary *library,
                                            Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoDeleteTextStyle(Evec_SymbologyStyleInfo *info, Eant_StyleLibrary *library,
                                            Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoDeleteSymbolData(Evec_SymbologyStyleInfo *info, Eant_SymbolLibrary *symbolLibrary,
                                             Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
/* The new entry's style replaces the old entry's in the old library (keeping the old number, see
   evec_SymbologyReplaceLineStyleBetweenLibs and kin); the new entry then takes that number and is
   copied over the old one (a symbol's override colour copied into the old style library). */
void evec_SymbologyStyleInfoUpdateLineStyle(Evec_SymbologyStyleInfo *newInfo, Eant_StyleLibrary *newLibrary,
                                            Evec_SymbologyStyleInfo *oldInfo, Eant_StyleLibrary *oldLibrary,
                                            Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoUpdateFillStyle(Evec_SymbologyStyleInfo *newInfo, Eant_StyleLibrary *newLibrary,
                                            Evec_SymbologyStyleInfo *oldInfo, Eant_StyleLibrary *oldLibrary,
                                            Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoUpdateTextStyle(Evec_SymbologyStyleInfo *newInfo, Eant_StyleLibrary *newLibrary,
                                            Evec_SymbologyStyleInfo *oldInfo, Eant_StyleLibrary *oldLibrary,
                                            Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoUpdateSymbolData(Evec_SymbologyStyleInfo *newInfo, Eant_SymbolLibrary *newLibrary,
                                             Eant_StyleLibrary *newStyles, Evec_SymbologyStyleInfo *oldInfo,
                                             Eant_SymbolLibrary *oldLibrary, Eant_StyleLibrary *oldStyles,
                                             Eerr_ErrorReport **err);
/* Writes the first count entries of the new list back over the list at *oldList (made when null):
   entries the old list lacks are appended as copies with their styles copied into the old library,
   common entries are updated in place, and old entries past count released from the end; a count
   of 0 leaves *oldList null. A count past the new list's entries is refused (code 1) before
   anything changes. On failure a list made here is freed and *oldList left as it was. */
void evec_SymbologyStyleInfoListUpdateLineStyle(Edlm_List *newList, int32_t count, Eant_StyleLibrary *newLibrary,
                                                Edlm_List **oldList, Eant_StyleLibrary *oldLibrary,
                                                Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoListUpdateFillStyle(Edlm_List *newList, int32_t count, Eant_StyleLibrary *newLibrary,
                                                Edlm_List **oldList, Eant_StyleLibrary *oldLibrary,
                                                Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoListUpdateTextStyle(Edlm_List *newList, int32_t count, Eant_StyleLibrary *newLibrary,
                                                Edlm_List **oldList, Eant_StyleLibrary *oldLibrary,
                                                Eerr_ErrorReport **err);
void evec_SymbologyStyleInfoListUpdateSymbolData(Edlm_List *newList, int32_t count, Eant_SymbolLibrary *newLibrary,
                                                 Eant_StyleLibrary *newStyles, Edlm_List **oldList,
                                                 Eant_SymbolLibrary *oldLibrary, Eant_StyleLibrary *oldStyles,
                                                 Eerr_ErrorReport **err);
/* The names of the styles (symbols) of a list's entries, in list order: a new string list. */
Estr_StringList *evec_SymbologyStyleInfoListGetLineStyleNames(Edlm_List *list, Eant_StyleLibrary *library,
                                                              Eerr_ErrorReport **err);
Estr_StringList *evec_SymbologyStyleInfoListGetFillStyleNames(Edlm_List *list, Eant_StyleLibrary *library,
                                                              Eerr_ErrorReport **err);
Estr_StringList *evec_SymbologyStyleInfoListGetTextStyleNames(Edlm_List *list, Eant_StyleLibrary *library,
                                                              Eerr_ErrorReport **err);
Estr_StringList *evec_SymbologyStyleInfoListGetSymbolDataNames(Edlm_List *list, Eant_SymbolLibrary *library,
                                                               Eerr_ErrorReport **err);
/* The same for the list of a class (arcs, polygons, attributes, labels); an empty string list for
   a class without list. */
Estr_StringList *evec_SymbologyGetArcSymbologyClassNames(Evec_Symbology *symbology, Eerr_ErrorReport **err);
Estr_StringList *evec_SymbologyGetPolygonSymbologyClassNames(Evec_Symbology *symbology, Eerr_ErrorReport **err);
Estr_StringList *evec_SymbologyGetAttributeSymbologyClassNames(Evec_Symbology *symbology, Eerr_ErrorReport **err);
Estr_StringList *evec_SymbologyGetPointSymbologyClassNames(Evec_Symbology *symbology, Eerr_ErrorReport **err);

int32_t evec_SymbologyCreateColor(Eant_StyleLibrary *styleLibrary, int32_t red, int32_t green, int32_t blue,
                                  double opacity, Eerr_ErrorReport **err);
/* Opaque black. */
int32_t evec_SymbologyCreateDefaultColor(Eant_StyleLibrary *styleLibrary, Eerr_ErrorReport **err);
/* "Thin solid-color line": one line of width in units (output coordinates), solid. */
int32_t evec_SymbologyCreateSolidLine(Eant_StyleLibrary *styleLibrary, int32_t color, const char *units,
                                      double width, int32_t reuse, Eerr_ErrorReport **err);
/* "Filled solid color", "Outlined fill" (traced by a line style, unfilled) and the two together. */
int32_t evec_SymbologyCreateSolidFill(Eant_StyleLibrary *styleLibrary, int32_t color, int32_t reuse,
                                      Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateOutlinedFill(Eant_StyleLibrary *styleLibrary, int32_t lineStyle, int32_t reuse,
                                         Eerr_ErrorReport **err);
int32_t evec_SymbologyCreateOutlinedSolidFill(Eant_StyleLibrary *styleLibrary, int32_t color, int32_t lineStyle,
                                              int32_t reuse, Eerr_ErrorReport **err);
/* Sets the default entry of the layer's symbology from one colour, size and units name: the label
   symbol of a point layer, the arc line of an arc layer, and of a polygon layer too (whose
   polygons are then not drawn). The units are those of paper ("points", "inches", "mm" and the
   other length units) or "pixels": pixels of the drawing the layer is drawn into, whatever its
   scale (a symbol that many pixels across, a line that many pixels wide). The label entry's
   previous symbol, and the arc entry's previous line style, is released (one use), so that
   repeated calls keep one label symbol and one arc line. */
void evec_SymbologyCreateFromOldStyleData(MVS *layer, int32_t red, int32_t green, int32_t blue, double size,
                                          const char *units, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   The sidecar file */

/* The symbology (made without libraries when null) tied to a new node of a new or existing file
   ("file.evs:node"; node EVEC_SYMBOLOGY_DEFAULT_NODE when none is given); nothing is written until
   it is written or closed. A file the given symbology held is closed unwritten once the new one is
   open. */
Evec_Symbology *evec_SymbologyLayerNew(Eint_InitToolkitData *init, const char *fileNodeName,
                                       Evec_Symbology *symbology, Eerr_ErrorReport **err);
/* The symbology read from a file and node (a given one is emptied first, a file it held closed
   unwritten, and consumed by a failure). Without "+" in mode the file is closed after reading. */
Evec_Symbology *evec_SymbologyLayerOpen(Eint_InitToolkitData *init, const char *fileNodeName, const char *mode,
                                        Evec_Symbology *symbology, Eerr_ErrorReport **err);
void evec_SymbologyLayerRead(Evec_Symbology *symbology, Eerr_ErrorReport **err);
/* Writes the whole node tree at once: a failure leaves the file with the symbology it held. */
void evec_SymbologyLayerWrite(Evec_Symbology *symbology, Eerr_ErrorReport **err);
/* Writes a modified symbology, closes its file and frees it. */
void evec_SymbologyLayerClose(Evec_Symbology *symbology, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Attribute-based feature styles. A class's entries are compiled into one conditional code over
   the layer's attribute columns; the entry each attribute row resolves to is kept in the class's
   rows (one byte per row, k + 1 for entry k, 0 unresolved; lengths in multiples of 100). */

/* The entry that draws the feature of a record: an entry of the list, or the default entry. */
Evec_SymbologyStyleInfo *evec_SymbologyFeatureGetFeatureStyle(MVS *layer, Evec_SymbologyFeature *feature,
                                                              int32_t record, Eerr_ErrorReport **err);
/* Resolves and stores the entry of one attribute row; a row no entry selects is reported (code 6)
   and keeps its byte. */
void evec_SymbologyFeatureSetFeatureStyle(MVS *layer, Evec_SymbologyFeature *feature, int32_t row,
                                          Eerr_ErrorReport **err);
/* A new array of count + 1 rows (emsc_HeapFree): element 0 the first row drawn with the default
   entry, element k + 1 the first drawn with entry k, -1 where no row is. */
int32_t *evec_SymbologyFeatureGetFirstRowWithEachFeatureStyle(MVS *layer, Evec_SymbologyFeature *feature,
                                                              Eerr_ErrorReport **err);
/* Removes one row: the rows after it move down, the last becomes 0. */
void evec_SymbologyFeatureDeleteFeatureStyleRow(Evec_SymbologyFeature *feature, int32_t row, Eerr_ErrorReport **err);
/* Marks one row unresolved (a row outside the rows is ignored). */
void evec_SymbologyFeatureClearFeatureStyle(Evec_SymbologyFeature *feature, int32_t row, Eerr_ErrorReport **err);
/* Marks every row unresolved and drops the compiled code. */
void evec_SymbologyFeatureClearFeatureStylesAndCode(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err);
void evec_SymbologyClearAllFeatureStylesAndCodes(Evec_Symbology *symbology, Eerr_ErrorReport **err);
/* A new list of pointers to expression objects, one per attribute column (edlm_FreeListAndContents
   with emsc_FreePtrFunc frees it; the names stay the columns'). */
Edlm_List *evec_SymbologyMakeObjectListFromAttributes(MVS *layer, Eerr_ErrorReport **err);
/* Initialises the attribute tables the displayed classes read; elementClass is left at the last
   class initialised. Failures are dropped. */
void evec_SymbologyInitAttributes(MVS *layer, Eerr_ErrorReport **err);
/* 0 when the feature's entry hides it (its fourth parameter is exactly 0.0), else 1; a plug-in's
   FeatureIsVisible slot answers instead. */
int32_t evec_FeatureIsVisible(MVS *layer, int32_t record, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
