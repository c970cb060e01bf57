/* The annotation package: its version, counted strings and references to numbered styles, and the
   names of the records that the units point to before one of them defines them. */
#ifndef TAVIRON_EANT_BASE_H
#define TAVIRON_EANT_BASE_H

#include <stdint.h>
#include <uchar.h>

#include "eerr.h"
#include "emif.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The version of the annotation format this library writes (node "AnnotationVersion"). */
#define EANT_ANNOTATION_VERSION 4

/* ---------------------------------------------------------------------------------------------
   Counted strings and style references */

/* A counted 8-bit string held inside records: count = bytes of the text with its terminating
   zero (0 for the empty string, data then null). Valid when count is 0, or positive with data
   holding a zero within its count bytes. The same pair as the stored string (Emif_String). */
typedef struct {
  int32_t count;
  char *data;
} Eant_CharStr;

/* A counted UTF-16 string: count = units with the terminating zero unit. */
typedef struct {
  int32_t count;
  char16_t *data;
} Eant_UnicodeStr;

/* A reference to a numbered style, colour or symbol of a library: fileNodeName names the file
   and node of the library (empty: the layer's own library); number -1 names none. */
typedef struct Eant_Style {
  Eant_CharStr fileNodeName;
  Eant_CharStr name;
  int32_t number;
} Eant_Style;

/* The records of the package that the units name before one defines them. */
typedef struct Eant_StyleLibrary Eant_StyleLibrary;
typedef struct Eant_Element Eant_Element;
typedef struct Eant_AnnotationInfo Eant_AnnotationInfo;
typedef struct Eant_SymbolLibrary Eant_SymbolLibrary;
typedef struct Eant_FileIO Eant_FileIO;
typedef struct Eant_Criteria Eant_Criteria;

/* ---------------------------------------------------------------------------------------------
   Counted strings */

/* Makes string a copy of text (null empties it); reuses a buffer of the right size. Returns
   string, or null on failure. */
Eant_CharStr *eant_CharStrCreate(const char *text, Eant_CharStr *string, Eerr_ErrorReport **err);
Eant_CharStr *eant_CharStrCopy(const Eant_CharStr *source, Eant_CharStr *target, Eerr_ErrorReport **err);
/* 1 when both hold the same count and text, else 0 (also for an invalid string, reported). The
   two forms of the empty string (count 0, and the terminator alone that "" is made into) are
   equal. */
int32_t eant_CharStrCompare(const Eant_CharStr *a, const Eant_CharStr *b, Eerr_ErrorReport **err);
/* Frees the text and sets count to 0; the record stays. */
void eant_CharStrFree(Eant_CharStr *string);
Eant_UnicodeStr *eant_UnicodeStrCreate(const char16_t *text, Eant_UnicodeStr *string, Eerr_ErrorReport **err);
Eant_UnicodeStr *eant_UnicodeStrCopy(const Eant_UnicodeStr *source, Eant_UnicodeStr *target,
                                     Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Style references */

Eant_Style *eant_StyleCreate(Eerr_ErrorReport **err);
Eant_Style *eant_StyleSetValues(Eant_Style *style, const char *fileNodeName, const char *name, int32_t number,
                                Eerr_ErrorReport **err);
Eant_Style *eant_StyleCopy(const Eant_Style *source, Eant_Style *target, Eerr_ErrorReport **err);
int32_t eant_StyleCompare(const Eant_Style *a, const Eant_Style *b, Eerr_ErrorReport **err);
/* Orders references by name: -1, 0 or 1 (0 when either reference is null). */
int32_t eant_StyleNameCompare(const Eant_Style *a, const Eant_Style *b);
void eant_StylePrint(const Eant_Style *style, Eerr_ErrorReport **err);
Emif_Design *eant_StyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
void eant_StyleFreeContents(Eant_Style *style);
void eant_StyleFree(Eant_Style **style);

TAVIRON_END_DECLS

#endif
