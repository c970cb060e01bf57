/* The annotation package: the record of a symbol element, symbol definitions and symbol libraries. */
#ifndef TAVIRON_EANT_SYMBOL_H
#define TAVIRON_EANT_SYMBOL_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_element.h"
#include "edlm.h"
#include "eerr.h"
#include "eevg.h"
#include "ehfa.h"
#include "eint.h"
#include "evec.h"
#include "exfr.h"
#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Symbol elements and symbol libraries */

/* The record of a symbol element: a definition of a symbol library (by number) placed at center
   (position units; null in a new record), turned by orientation (radians), of size scale (scale
   units), drawn in overrideColor when colorOverrideFlag is 1. */
typedef struct Eant_Symbol {
  uint32_t flags;
  Eevg_Coord *center;
  double orientation;
  double scale;
  int32_t symbolData;
  int32_t colorOverrideFlag;
  int32_t overrideColor;
} Eant_Symbol;

/* A symbol definition: elements in symbol space, over an optional base symbol. */
typedef struct Eant_SymbolData {
  int32_t useCount;
  Eant_CharStr symbolName;
  Eant_CharStr description;
  Eant_Style *baseSymbol;
  Eant_Element *elementList;
} Eant_SymbolData;

typedef void (*Eant_ClientReleaseFunction)(void *clientData, void *clientData2);

struct Eant_SymbolLibrary {
  Eant_SymbolLibrary *next;
  Eant_CharStr fileNodeName;
  Eant_StyleLibrary *styleLibrary;
  Edlm_List *symbolDataList; /* Eant_SymbolData pointers; null entries are empty slots */
  int32_t modified;
  Edlm_List *cachedStyleRefs; /* Eant_Style records held by value, or null */
  void *clientData;
  void *clientData2;
  Eant_ClientReleaseFunction clientRelease;
  int32_t defaultSymbolNumber;
  Eant_CharStr description;
};


Eant_SymbolData *eant_SymbolDataCreate(Eerr_ErrorReport **err);
/* Frees the strings, the base reference, the element list and the record. */
void eant_SymbolDataFree(Eant_SymbolData **symbolData);
Eant_SymbolLibrary *eant_SymbolLibraryCreate(Eerr_ErrorReport **err);
/* Gives the library a new empty symbolDataList. */
void eant_SymbolLibraryInit(Eant_SymbolLibrary *library, Eerr_ErrorReport **err);
/* Frees the libraries chained behind library, then library with its style library, definitions
   and cached references (calling clientRelease when set); clears the pointer. */
void eant_SymbolLibraryFree(Eant_SymbolLibrary **library);

/* A symbol library opened as a file of its own. */
typedef struct Eant_SymbolLibraryLayer {
  char *layerName; /* node path of the library in its file */
  Ehfa_File *file; /* null once a read-only layer has closed its file */
  Eant_SymbolLibrary *library;
} Eant_SymbolLibraryLayer;

/* The most slots a stored library may declare; a stored count outside 0 to this is refused, and a
   library of more slots is not written (code 4 of its writer). */
#define EANT_SYMBOLLIBRARY_MAX_SLOTS 65536

/* ---------------------------------------------------------------------------------------------
   Symbol definitions */

/* Copies every member into target (made when null; a made one is freed on failure). */
Eant_SymbolData *eant_SymbolDataCopy(const Eant_SymbolData *source, Eant_SymbolData *target,
                                     Eerr_ErrorReport **err);
/* 1 when both are null or both are reference-only definitions of equal names, description and
   base; definitions with elements never compare equal. */
int32_t eant_SymbolDataCompare(const Eant_SymbolData *a, const Eant_SymbolData *b, Eerr_ErrorReport **err);
void eant_SymbolDataPrint(const Eant_SymbolData *symbolData, Eerr_ErrorReport **err);
/* The keyword factory: EANT_KEY_STYLENAME, EANT_KEY_DESCRIPTION, EANT_KEY_BASESTYLE and
   EANT_KEY_ELEMENTLIST, ended by 0. toolkit and library are not used. */
Eant_SymbolData *eant_SymbolDataSetValues(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                          Eant_SymbolData *symbolData, Eerr_ErrorReport **err, ...);
/* Writes the definition as the object nodeName at the position code, its elements as the child
   "SymbolElementList"; the definition's node is current afterwards. */
void eant_SymbolDataWrite(Eant_FileIO *fileIO, int32_t position, const char *nodeName,
                          Eant_SymbolData *symbolData, Eerr_ErrorReport **err);
/* Reads the next definition at the position code; *number gets the number in its node name
   ("SymbolData_%d"). A missing element list is a reference-only definition. */
Eant_SymbolData *eant_SymbolDataRead(Eant_FileIO *fileIO, int32_t position, Eant_SymbolData *symbolData,
                                     int32_t *number, Eerr_ErrorReport **err);

/* Adding takes the definition over: the number of its slot (0 after a failure). */
int32_t eant_SymbolDataAddToListCheckDups(Eant_SymbolData *symbolData, Edlm_List *list, int32_t checkDups,
                                          Eerr_ErrorReport **err);
int32_t eant_SymbolDataAddToList(Eant_SymbolData *symbolData, Edlm_List *list, Eerr_ErrorReport **err);
int32_t eant_SymbolDataAddToLibraryCheckDups(Eant_SymbolData *symbolData, Eant_SymbolLibrary *library,
                                             int32_t checkDups, Eerr_ErrorReport **err);
int32_t eant_SymbolDataAddToLibrary(Eant_SymbolData *symbolData, Eant_SymbolLibrary *library,
                                    Eerr_ErrorReport **err);
/* A local reference's own number; else a reference-only definition of the reference added. */
int32_t eant_SymbolDataAddToLibraryByStyle(const Eant_Style *style, Eant_SymbolLibrary *library, int32_t checkDups,
                                           Eerr_ErrorReport **err);
int32_t eant_SymbolDataAddToLocalLibrary(Eant_AnnotationInfo *info, const Eant_Style *style,
                                         Eerr_ErrorReport **err);
/* Counts one use of the slot's definition off; the definition goes when none is left. */
void eant_SymbolDataDeleteFromList(int32_t number, Edlm_List *list, Eerr_ErrorReport **err);
void eant_SymbolDataDeleteFromLibrary(int32_t number, Eant_SymbolLibrary *library, Eerr_ErrorReport **err);
/* Frees the slot's definition and stores the given one there (the one there already stays). */
void eant_SymbolDataReplaceInLibrary(Eant_SymbolData *symbolData, int32_t number, Eant_SymbolLibrary *library,
                                     Eerr_ErrorReport **err);

/* The slot's definition, or null without a report. */
Eant_SymbolData *eant_SymbolDataLookupInList(Edlm_List *list, int32_t number, Eerr_ErrorReport **err);
/* The slot's definition, else the library's default symbol (made on the first miss, with a warning
   printed once per library). */
Eant_SymbolData *eant_SymbolDataLookupInLibrary(Eant_SymbolLibrary *library, int32_t number,
                                                Eerr_ErrorReport **err);
Eant_SymbolData *eant_SymbolDataLookup(Eant_SymbolLibrary *library, const Eant_Style *style,
                                       Eerr_ErrorReport **err);
int32_t eant_SymbolDataLookupInLibraryByName(Eant_SymbolLibrary *library, const char *name,
                                             Eerr_ErrorReport **err);
int32_t eant_SymbolDataGetNumberByName(const char *libraryName, const char *symbolName, Eerr_ErrorReport **err);
/* Lists of Eant_Style records held by value, one per named definition (free each record with
   eant_StyleFreeContents, then the list). */
Edlm_List *eant_SymbolDataGetNamedFromList(Edlm_List *list, const char *fileNodeName, Eerr_ErrorReport **err);
Edlm_List *eant_SymbolDataGetNamedFromLibrary(Eant_AnnotationInfo *info, const char *libraryName,
                                              Eerr_ErrorReport **err);

/* A self-contained copy: the base's elements first, then the definition's own. */
Eant_SymbolData *eant_SymbolDataEvaluate(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                         const Eant_SymbolData *symbolData, int32_t followExternal,
                                         Eerr_ErrorReport **err);
/* Copies the slot's definition with the styles and symbols it uses; its number there, -1. */
int32_t eant_SymbolDataCopyBetweenLibrariesExternal(int32_t number, Eant_SymbolLibrary *source,
                                                    Eant_SymbolLibrary *target, int32_t followExternal,
                                                    int32_t checkDups, Eerr_ErrorReport **err);
int32_t eant_SymbolDataCopyBetweenLibraries(int32_t number, Eant_SymbolLibrary *source, Eant_SymbolLibrary *target,
                                            int32_t checkDups, Eerr_ErrorReport **err);
int32_t eant_SymbolDataCopyBetweenLibs(int32_t number, Eant_SymbolLibrary *source, Eant_SymbolLibrary *target,
                                       Eerr_ErrorReport **err);
void eant_SymbolDataReplaceBetweenLibraries(int32_t sourceNumber, Eant_SymbolLibrary *source, int32_t targetNumber,
                                            Eant_SymbolLibrary *target, Eerr_ErrorReport **err);
int32_t eant_SymbolDataCheckForSmartData(int32_t number, Eant_SymbolLibrary *library, Eerr_ErrorReport **err);

void eant_SymbolDataRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                           Eant_Criteria *criteria, const Eant_SymbolData *symbolData, _exfr_XForm *transform,
                           Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing, Eerr_ErrorReport **err);
int32_t eant_CoordInSymbolData(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                               Eant_SymbolLibrary *symbols, Eant_Criteria *criteria,
                               const Eant_SymbolData *symbolData, _exfr_XForm *transform,
                               Eant_CoordSysConversion *conversion, Egda_BaseData *coordinate,
                               Eerr_ErrorReport **err);
/* A new box in symbol space. */
Evec_Bbox *eant_SymbolDataGetBbox(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                  const Eant_SymbolData *symbolData, Eant_CoordSysConversion *conversion,
                                  Eerr_ErrorReport **err);

/* A definition of a copy of the group, its box centred on the origin, its longer side 1. */
Eant_SymbolData *eant_SymbolDataMakeFromGroup(Eant_Element *group, Eant_CoordSysConversion *conversion,
                                              Eerr_ErrorReport **err);
int32_t eant_SymbolDataMakeFromGroupAndAddToLibrary(Eant_SymbolLibrary *library, Eant_Element *group,
                                                    const char *name, Eant_CoordSysConversion *conversion,
                                                    Eerr_ErrorReport **err);
/* Adds the crosshair "Crosshair symbol" drawn in line style 0; its number. */
int32_t eant_SymbolDataCreateDefault(Eant_SymbolLibrary *library, Eerr_ErrorReport **err);
/* Adds a black colour, a 2-point line style and a nameless crosshair drawn with it; its number. */
int32_t eant_SymbolDataCreateDefaultAndStyles(Eant_SymbolLibrary *library, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Symbol libraries */

Eant_SymbolLibrary *eant_SymbolLibraryCreateDefault(Eerr_ErrorReport **err);
/* Every slot at its number (empty ones kept), modified 1; defaultSymbolNumber is not copied. */
Eant_SymbolLibrary *eant_SymbolLibraryCopy(const Eant_SymbolLibrary *source, Eant_SymbolLibrary *target,
                                           Eerr_ErrorReport **err);
void eant_SymbolLibrarySetModifiedFlag(Eant_SymbolLibrary *library, int32_t value, Eerr_ErrorReport **err);
void eant_SymbolLibraryClearEvaluatedStyles(Eant_SymbolLibrary *library, Eerr_ErrorReport **err);
void eant_SymbolLibraryListClearEvaluatedStyles(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
void eant_SymbolLibraryListPrint(const Eant_SymbolLibrary *library, Eerr_ErrorReport **err);

/* Writes the library as the child nodeName of nodePath's node. The options after err are pairs
   (EANT_OPTION_VERSION_FLAGS, value) ended by EANT_OPTION_END (eant_info.h). */
void eant_SymbolLibraryWriteWithOptions(Eant_FileIO *fileIO, const char *nodePath, const char *nodeName,
                                        Eant_SymbolLibrary *library, Eerr_ErrorReport **err, ...);
void eant_SymbolLibraryWrite(Eant_FileIO *fileIO, const char *nodePath, const char *nodeName,
                             Eant_SymbolLibrary *library, Eerr_ErrorReport **err);
/* Reads the library node at nodePath into library or a new one; a given library is changed only
   when the read succeeds. */
Eant_SymbolLibrary *eant_SymbolLibraryReadWithOptions(Eant_FileIO *fileIO, const char *nodePath,
                                                      Eant_SymbolLibrary *library, Eerr_ErrorReport **err, ...);
Eant_SymbolLibrary *eant_SymbolLibraryRead(Eant_FileIO *fileIO, const char *nodePath, Eant_SymbolLibrary *library,
                                           Eerr_ErrorReport **err);

Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerCreate(Eerr_ErrorReport **err);
void eant_SymbolLibraryLayerFree(Eant_SymbolLibraryLayer **layer);
/* Opens a library file found on NORIX_SYMBOL_PATH; without "+" in mode the file is closed at once. */
Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerOpen(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                     const char *mode, Eerr_ErrorReport **err);
Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerNewOverwritable(Eint_InitToolkitData *toolkit,
                                                                 const char *fileNodeName,
                                                                 Eant_SymbolLibrary *library, int32_t overwrite,
                                                                 Eerr_ErrorReport **err);
Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerNew(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                    Eant_SymbolLibrary *library, Eerr_ErrorReport **err);
void eant_SymbolLibraryLayerRead(Eant_SymbolLibraryLayer *layer, Eerr_ErrorReport **err);
/* Writes the library back; a failed write leaves the file and the layer as they were, the library
   still modified. */
void eant_SymbolLibraryLayerWrite(Eant_SymbolLibraryLayer *layer, Eerr_ErrorReport **err);
void eant_SymbolLibraryLayerClose(Eant_SymbolLibraryLayer *layer, Eerr_ErrorReport **err);
Eant_SymbolLibrary *eant_SymbolLibraryOpenAndRead(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                  Eerr_ErrorReport **err);

/* The loaded library of that name (loaded on first use); a library that cannot be opened gives
   the fallback library, with a warning printed once per name. */
Eant_SymbolLibrary *eant_SymbolLibraryListLookup(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary **list,
                                                 const char *fileNodeName, Eerr_ErrorReport **err);
Eant_SymbolLibrary *eant_SymbolLibraryLookupByName(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                   Eerr_ErrorReport **err);
/* The library a reference points into: the given one for a reference without a file name, else
   the library of that name on the search path (an absolute name, or one with a ".." part, is
   refused with 3 "Symbol library reference <name> is not a name on the search path"). */
Eant_SymbolLibrary *eant_SymbolLibraryGetFromStyle(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                                   const Eant_Style *style, Eerr_ErrorReport **err);
/* Replaces the libraries of the same name and appends library; the head. */
Eant_SymbolLibrary *eant_SymbolLibraryAddToList(Eant_SymbolLibrary *list, Eant_SymbolLibrary *library,
                                                Eerr_ErrorReport **err);
void eant_SymbolLibraryListDelete(Eant_SymbolLibrary **list, const char *fileNodeName, Eerr_ErrorReport **err);
void eant_SymbolLibraryDeleteByName(Eint_InitToolkitData *toolkit, const char *fileNodeName, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   The symbol element (EANT_SYMBOL): a definition of a symbol library placed on the map. A point
   (u, v) of symbol space goes to c + s R(orientation) (u, v), c and s in map units, then through
   the element transform. */

Eant_Symbol *eant_SymbolCreate(Eerr_ErrorReport **err);
void eant_SymbolFree(Eant_Symbol **symbol);
/* Copies every member but flags into target (made when null). */
Eant_Symbol *eant_SymbolCopy(const Eant_Symbol *source, Eant_Symbol *target, Eerr_ErrorReport **err);
void eant_SymbolPrint(const Eant_Symbol *symbol, Eerr_ErrorReport **err);
/* Writes the record as the child "Symbol Info" of the current entry. */
void eant_SymbolWrite(Eant_FileIO *fileIO, const Eant_Symbol *symbol, Eerr_ErrorReport **err);
/* Reads "Symbol Info" by the layer version of the file context (0 to 4). */
Eant_Symbol *eant_SymbolRead(Eant_FileIO *fileIO, Eant_Symbol *symbol, Eerr_ErrorReport **err);

Eant_Element *eant_SymbolElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Reads the record below an element whose common part was just read; the element's table. */
const Eant_ElementFunctions *eant_SymbolElementRead(Eant_AnnotationInfo *info, Eant_FileIO *fileIO,
                                                    Eant_Element *element, Eerr_ErrorReport **err);
/* The keyword factory: keywords 1 to 6 (EANT_ELEMKEY_NAME, _DESCRIPTION, _XFORMMATRIX, _BBOX,
   _SCALEUNITS, _POSITIONUNITS) and the symbol's own: EANT_ELEMKEY_SYMBOLCENTER (x, y),
   EANT_ELEMKEY_SYMBOLORIENTATION (radians), EANT_ELEMKEY_SYMBOLSCALE (double), EANT_ELEMKEY_SYMBOLDATA
   (the number of a definition of info's symbol library) or EANT_ELEMKEY_SYMBOLDATABYSTYLE (an
   Eant_Style naming a symbol-library file and a symbol), and EANT_ELEMKEY_OVERRIDECOLOR or
   EANT_ELEMKEY_OVERRIDECOLORBYSTYLE (flag, then the colour). The list ends with EANT_ELEMKEY_END. A
   new element when element is null (freed again when a keyword fails). */
Eant_Element *eant_SymbolElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                          Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...);

int32_t eant_SymbolElementGetSymbol(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_SymbolElementGetOverrideColor(Eant_Element *element, int32_t *overrideFlag, Eerr_ErrorReport **err);
void eant_SymbolElementSetSymbolData(Eant_Element *element, int32_t number, Eerr_ErrorReport **err);
void eant_SymbolElementSetOverrideColor(Eant_Element *element, int32_t overrideFlag, int32_t color,
                                        Eerr_ErrorReport **err);
void eant_SymbolElementSetSymbolDataByStyle(Eant_AnnotationInfo *info, Eant_Element *element, const Eant_Style *style,
                                            Eerr_ErrorReport **err);
void eant_SymbolElementSetOverrideColorByStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t overrideFlag,
                                               const Eant_Style *color, Eerr_ErrorReport **err);
/* Centre, orientation and scale in the element's units; the element transform becomes identity. */
void eant_SymbolElementSetLocationData(Eant_Element *element, const Eevg_Coord *center, double orientation,
                                       double scale, Eerr_ErrorReport **err);
/* Each replaces one value of the current placement and keeps the other two. */
void eant_SymbolElementSetCenter(Eant_Element *element, double x, double y, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err);
void eant_SymbolElementSetOrientation(Eant_Element *element, double orientation, Eant_CoordSysConversion *conversion,
                                      Eerr_ErrorReport **err);
void eant_SymbolElementSetScale(Eant_Element *element, double scale, Eant_CoordSysConversion *conversion,
                                Eerr_ErrorReport **err);

/* The placement from symbol space to map coordinates, without the element transform. */
Efga_Polynomial *eant_GetUncompositedSymbolTransform(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                     Eerr_ErrorReport **err);
/* The placement, then the element transform, then xform (may be null); free with exfr_XFormFree. */
_exfr_XForm *eant_GetSymbolTransform(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err);
/* The centre (a new coordinate), orientation and scale in map units / in the element's units. */
Eevg_Coord *eant_GetSymbolMapLocationData(Eant_Element *element, _exfr_XForm *xform,
                                          Eant_CoordSysConversion *conversion, double *orientation, double *scale,
                                          Eerr_ErrorReport **err);
Eevg_Coord *eant_GetSymbolLocationData(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                       double *orientation, double *scale, Eerr_ErrorReport **err);

/* The slots of the symbol element's table. */
Eant_Element *eant_SymbolElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_SymbolElementFree(Eant_Element **element);
void eant_SymbolElementPrint(Eant_Element *element, Eerr_ErrorReport **err);
void eant_SymbolElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                             Eerr_ErrorReport **err);
void eant_SymbolElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                              Eant_Criteria *criteria, Eevg_Drawing *drawing, Eant_Element *element,
                              _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
int32_t eant_CoordInSymbolElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                  Eant_SymbolLibrary *symbols, Eant_Criteria *criteria, Eant_Element *element,
                                  _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                  Eerr_ErrorReport **err);
/* The corners of the definition's box (-0.5 to 0.5 without a library) through the full transform. */
Egda_BaseData *eant_SymbolElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                     Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_SymbolElementSetSymbolDataScaleAndOverrideColor(Eant_AnnotationInfo *info, Eant_Element *element,
                                                          int32_t number, double scale,
                                                          Eant_CoordDefinition *scaleUnits, int32_t overrideFlag,
                                                          int32_t overrideColor, Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err);
void eant_SymbolElementSelectSymbolData(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                        Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err);
/* 16 (the symbol kind), 0 on failure. */
int32_t eant_SymbolElementSelectSymbolDataOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t flags,
                                               Eerr_ErrorReport **err);
/* The override colour (when not -1) taken into the other library; with the override off, a colour
   number that names no colour of from is left as it is. */
void eant_SymbolElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                            Eerr_ErrorReport **err);
void eant_SymbolElementCopySymbolDataBetweenLibs(Eant_Element *element, Eant_SymbolLibrary *from,
                                                 Eant_SymbolLibrary *to, Eerr_ErrorReport **err);
void eant_SymbolElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
void eant_SymbolElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err);
void eant_SymbolElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err);
void eant_SymbolElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                    Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *progress,
                                    Eerr_ErrorReport **err);
void eant_SymbolElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err);
const char *eant_SymbolElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err);
int32_t eant_SymbolElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err);
/* flipData: three 32-bit words, top-bottom flag, left-right flag, mode. */
void eant_SymbolElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                            void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
