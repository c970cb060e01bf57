/* The annotation package: the record of a symbol element, symbol definitions and symbol libraries. */
#ifndef TAVIRON_EANT_SYMBOL_H
#define TAVIRON_EANT_SYMBOL_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_element.h"
#include "edlm.h"
#include "eerr.h"
#include "eevg.h"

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

TAVIRON_END_DECLS

#endif
