/* Legacy (7.x) annotation: the annotation file of fixed 128-byte records, its style library file
   (".sty") and colour scheme, and their import into annotation layers of today's model. */
#ifndef TAVIRON_EANT_7X_H
#define TAVIRON_EANT_7X_H

#include <stdint.h>
#include <stdio.h>

#include "eant_base.h"
#include "eant_element.h"
#include "eant_info.h"
#include "eant_stylelib.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "eint.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Records. A file is a sequence of 128-byte records numbered from 1; record n lies at byte
   (n - 1) x 128. Every record begins with son_ptr (0), next_ptr (4), parent_ptr (8), all signed
   32-bit, rec_type (12) and implane (14), signed 16-bit; the rest is the type's data. Fields are
   little-endian and some are misaligned: they are read by offset (eant_7xRecord... below). The
   element record types are the codes 1 to 12 of Eant_ElementType (EANT_FILLED_POLYGON ...
   EANT_LINE_GRID). */

#define EANT_7X_RECORD_SIZE 128
#define EANT_7X_DATA_OFFSET 16

#define EANT_7X_HEADER_RECORD 0
#define EANT_7X_ELEMENT_DATA_RECORD 1001
#define EANT_7X_STYLE_DEFINITION_RECORD 1002
#define EANT_7X_PROJECTION_RECORD 2001
#define EANT_7X_COLOR_SCHEME_RECORD 3001
#define EANT_7X_FONT_HEADER_RECORD 4001
#define EANT_7X_FONT_DATA_RECORD 4002
#define EANT_7X_PATTERN_RECORD 5002
#define EANT_7X_FONT_NAME_RECORD 10001
#define EANT_7X_TEXT_DATA_RECORD 10002
#define EANT_7X_STYLE_LIBRARY_RECORD 20001

/* implane: colours as indices into the colour scheme, or as three direct components. */
#define EANT_7X_IMPLANE_INDEXED 3
#define EANT_7X_IMPLANE_DIRECT 7

/* Field offsets of the records (from the record's start). */
#define EANT_7X_SON_PTR 0
#define EANT_7X_NEXT_PTR 4
#define EANT_7X_PARENT_PTR 8
#define EANT_7X_REC_TYPE 12
#define EANT_7X_IMPLANE 14
#define EANT_7X_TRANS_MTX 16  /* 6 floats */
#define EANT_7X_BBOX 40       /* 8 floats: four corners, x then y */
#define EANT_7X_VALBUF 72     /* 3 x signed 16 */
#define EANT_7X_DESC_AREA 78  /* 26 characters */
#define EANT_7X_DESC_SIZE 26
/* header record */
#define EANT_7X_AVAIL_PTR 104
#define EANT_7X_END_PTR 108
#define EANT_7X_MAP_TYPE 112
#define EANT_7X_VERSION_NUMBER 114
#define EANT_7X_ASPECT_RATIO 116
/* line elements (types 2, 3, 4 and 7) */
#define EANT_7X_LINE_BG 104       /* 3 x signed 16 */
#define EANT_7X_LINE_STYLENUM 110 /* signed 16 */
/* text elements */
#define EANT_7X_BG_VALUES 104 /* 3 x signed 16 */
#define EANT_7X_ILEGEND 110
#define EANT_7X_RANGE 112 /* 2 x signed 16 */
#define EANT_7X_N_LINES 116
#define EANT_7X_TX_STYLENUM 118
#define EANT_7X_UNDER_WIDTH 120 /* float */
/* data records */
#define EANT_7X_FLOATS_PER_RECORD 28
#define EANT_7X_CHARS_PER_RECORD 112
/* projection record */
#define EANT_7X_MAP_ZONE 16
#define EANT_7X_MAP_SPHER 18
#define EANT_7X_PROJ_AREA 20 /* 13 doubles */
/* style library record */
#define EANT_7X_STYNAMEAREA 16
#define EANT_7X_STYNAME_SIZE 100
#define EANT_7X_LINE_UNITS 116

/* One record as stored: 128 bytes. */
typedef struct Eant_7xAntRecord {
  unsigned char bytes[EANT_7X_RECORD_SIZE];
} Eant_7xAntRecord;

/* A table of style numbers: count entries in data. */
typedef struct Eant_StyleNumArray {
  int32_t count;
  int32_t *data;
} Eant_StyleNumArray;

/* The state of an open legacy annotation file (made by eant_7xAntFileOpen, freed by
   eant_7xAntFileClose). */
typedef struct Eant_7xAntFileInfo {
  FILE *file;
  int32_t colorComponent; /* the colour-scheme cursor: component being filled (0 to 2) */
  int32_t colorIndex;     /* and the next entry (0 to 255) */
  int32_t colorTable[256][3];
  Eant_StyleNumArray lineStyleLookUp; /* legacy line style k (1-based) -> style number */
  Eant_StyleNumArray textStyleLookUp; /* legacy text style k (1-based) -> style number */
  int32_t lineUnits;                  /* line_units of the style library record; 2 until read */
  int32_t recordCount;                /* avail_ptr of the header */
  int32_t recordsRead;
  /* private to the reader: the base library of the conversion, the records the file holds, the
     records a tree walk met, its depth and whether it was cancelled */
  Eant_StyleLibrary *baseLibrary;
  int32_t fileRecords;
  unsigned char *seen;
  int32_t walkDepth;
  int32_t cancelled;
} Eant_7xAntFileInfo;

/* A legacy element: its record, whether data records were read (noData 1 when not), the
   coordinate floats of its element data records and the characters of its text data records
   (text.count characters, followed by a terminating zero). */
typedef struct Eant_7xAntElement {
  Eant_7xAntRecord record;
  int32_t noData;
  int32_t floatCount;
  float *floats;
  Eant_CharStr text;
} Eant_7xAntElement;

/* ---------------------------------------------------------------------------------------------
   The file */

Eant_7xAntFileInfo *eant_7xAntFileOpen(const char *path, const char *mode, Eerr_ErrorReport **err);
/* Record number (from 1) into buffer, or a new record when buffer is null; null on failure (also
   for a short read). */
Eant_7xAntRecord *eant_7xAntFileRecordRead(Eant_7xAntRecord *buffer, Eant_7xAntFileInfo *state, int32_t number,
                                           Eerr_ErrorReport **err);
void eant_7xAntFileClose(Eant_7xAntFileInfo *state, Eerr_ErrorReport **err);
Eant_7xAntRecord *eant_7xAntRecordCreate(Eerr_ErrorReport **err);
/* The element record number with its data records (element data for types 1 to 4, text data for
   type 10), into element or a new one. */
Eant_7xAntElement *eant_7xAntElementRead(Eant_7xAntFileInfo *state, int32_t number, Eant_7xAntElement *element,
                                         Eerr_ErrorReport **err);
Eant_7xAntElement *eant_7xAntElementCreate(Eerr_ErrorReport **err);
void eant_7xAntElementFree(Eant_7xAntElement **element);
/* A new string of the field: it ends at the first "~" or NUL, or after size characters. */
char *eant_Convert7String2C(const char *field, int32_t size, Eerr_ErrorReport **err);
void eant_StyleNumArrayCreate(Eant_StyleNumArray *table, int32_t count, Eerr_ErrorReport **err);
void eant_StyleNumArrayCopy(const Eant_StyleNumArray *source, Eant_StyleNumArray *destination,
                            Eerr_ErrorReport **err);
/* Prints records 1 to avail_ptr - 1 of the file. */
void eant_7xAntFilePrint(const char *path, Eerr_ErrorReport **err);
void eant_7xAntRecordPrint(const Eant_7xAntRecord *record, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Style library file (".sty") and colours */

/* Reads the style library file into library (a new one when null) and fills the file state's
   two style-number tables; returns the library, or null. */
Eant_StyleLibrary *eant_7xAntStyleLibTo8(const char *name, Eant_7xAntFileInfo *state, Eant_StyleLibrary *library,
                                         Eerr_ErrorReport **err);
/* Prints the style library file. */
void eant_7xAntStyleLibRead(const char *name, Eerr_ErrorReport **err);
/* Stores the 112 bytes of a colour scheme record at the state's colour-scheme cursor. */
void eant_7xColorSchemeTo8(Eant_7xAntFileInfo *state, const Eant_7xAntRecord *record, Eerr_ErrorReport **err);
/* A new colour of the annotation's style library from three colour values (an index into the
   colour table for implane 3, components for implane 7); its number, or -1. */
int32_t eant_7xColorTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, const int16_t *values,
                        int32_t implane, Eerr_ErrorReport **err);
/* The style of an element (data: the element record from offset 16): a new style of the
   annotation's style library based on the library style the element names; its number, or -1. */
int32_t eant_7xLineStyleTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, Eant_StyleLibrary *base,
                            int32_t implane, const unsigned char *data, Eerr_ErrorReport **err);
int32_t eant_7xFillStyleTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, int32_t implane, int32_t filled,
                            const unsigned char *data, Eerr_ErrorReport **err);
int32_t eant_7xTextStyleTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, Eant_StyleLibrary *base,
                            int32_t implane, const unsigned char *data, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Import */

/* A new annotation (marked modified) of the legacy file; with an external style library name the
   styles go into that library file and a legacy symbol file, when named, becomes the symbol
   library file named. A cancel returns the elements converted so far with a warning (severity
   1) in err. */
Eant_AnnotationInfo *eant_7xAntFileTo8(Eint_InitToolkitData *toolkit, const char *fileName,
                                       const char *symbolFileName, const char *symbolLibraryName,
                                       const char *styleLibraryName, Eerr_ErrorReport **err);
/* Converts the record tree from record number; the first element made (its siblings linked). */
Eant_Element *eant_7xAntDataTo8(Eant_AnnotationInfo *info, Eant_7xAntFileInfo *state, int32_t number,
                                Eant_StyleLibrary *base, Eerr_ErrorReport **err);
/* Converts one record; the element made, or null for records that make none. */
Eant_Element *eant_7xAntElementTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info,
                                   Eant_7xAntElement *element, Eant_StyleLibrary *base, Eerr_ErrorReport **err);
void eant_7xSymbolLibraryTo8(const char *symbolLibraryName, Eint_InitToolkitData *toolkit,
                             const char *symbolFileName, const Eant_StyleNumArray *lineStyleLookUp,
                             const Eant_StyleNumArray *textStyleLookUp, const int32_t (*colorTable)[3],
                             Eant_StyleLibrary *base, Eerr_ErrorReport **err);

/* Geometry of a legacy record (matrix: the 6 floats m0 .. m5 of trans_mtx, mapping
   x' = m3 + m4 x + m5 y, y' = m0 + m1 x + m2 y; y negated without map information). */
Efga_Polynomial *eant_7xXFormMatrixToPolynomial(Eant_AnnotationInfo *info, const float *matrix,
                                                Efga_Polynomial *polynomial, Eerr_ErrorReport **err);
/* A 2 x 4 matrix of the four corners (8 floats, x then y of each). */
Egda_BaseData *eant_7xBoundingBoxTo8(Eant_AnnotationInfo *info, const float *corners, Eerr_ErrorReport **err);
/* Centre, semi-axes and orientation of an ellipse element from the matrix; the corners (null:
   none) are mapped through it and the matrix becomes the identity. */
void eant_7xXFormMatrixToEllipse(Eant_AnnotationInfo *info, Eant_Element *element, float *matrix, float *corners,
                                 Eerr_ErrorReport **err);
/* Origin, angle and size of a text element from the matrix (corners as for the ellipse, then
   corners 0 and 1 and corners 2 and 3 exchanged). */
void eant_7xXFormMatrixToText(Eant_AnnotationInfo *info, Eant_Element *element, float *matrix, float *corners,
                              Eerr_ErrorReport **err);
/* Vector data of the parts of coordinate floats (a count, an unused float, count pairs; a
   count of 0 or less ends them). */
Eant_VectorData *eant_CopyElmbuf2VectorData(Eant_AnnotationInfo *info, const float *floats, int32_t count,
                                            Eerr_ErrorReport **err);
/* Text data of a legacy text ("~" a line break). */
Eant_TextData *eant_CopyString2TextData(const Eant_CharStr *text, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
