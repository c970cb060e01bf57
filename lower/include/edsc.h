/* Bin functions: how values fall into the bins of a histogram or the rows of a descriptor table.

   Every bin function has numBins >= 1 bins, numbered 0 .. numBins - 1. A value below the first bin
   falls in bin 0 and one beyond the last in the last bin (NaN falls in bin 0). The rule of each
   type (lower/README.md "edsc"):
     direct       bin i holds [minLimit + i, minLimit + i + 1); maxLimit = minLimit + numBins;
                  the inverse of bin i is minLimit + i
     linear       numBins equal bins over [minLimit, maxLimit]; the inverse is the bin's centre
     logarithmic  numBins bins equal in ln(value) over [minLimit, maxLimit] (minLimit > 0); the
                  inverse is the bin's centre in ln(value)
     explicit     bin i holds [binLimits[i], binLimits[i + 1]) of numBins + 1 ascending limits;
                  the inverse is the bin's centre
   A value on a boundary between two bins falls in the upper one. */
#ifndef TAVIRON_EDSC_H
#define TAVIRON_EDSC_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"
#include "emif.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Bin function types. */
#define EDSC_BIN_DIRECT 0
#define EDSC_BIN_LINEAR 1
#define EDSC_BIN_LOGARITHMIC 2
#define EDSC_BIN_EXPLICIT 3
/* Whether the limits are given (explicit) or computed from the type. */
#define EDSC_BIN_LIMITS_GIVEN 0
#define EDSC_BIN_LIMITS_COMPUTE 1

/* A bin function; exactly the stored record of the design "Edsc_BinFunction" (numBins,
   binFunctionType, minLimit, maxLimit, binLimits, binLimitsType). binLimits is an owned f64 table
   of numBins + 1 values for explicit functions, null otherwise. */
struct Edsc_BinFunction {
  int32_t numBins;
  int32_t type;           /* EDSC_BIN_... */
  double minLimit;
  double maxLimit;
  Egda_BaseData *binLimits;
  int32_t binLimitsType;  /* EDSC_BIN_LIMITS_... */
};

/* numBins direct bins from firstValue. A count below 1 or a value that is not finite is
   refused. */
Edsc_BinFunction *edsc_BinFunctionCreateDirect(double firstValue, int32_t numBins,
                                               Eerr_ErrorReport **err);
/* numBins linear bins over [minimum, maximum]; maximum must be above minimum, both finite. */
Edsc_BinFunction *edsc_BinFunctionCreateLinear(double minimum, double maximum, int32_t numBins,
                                               Eerr_ErrorReport **err);
/* numBins logarithmic bins over [minimum, maximum]; 0 < minimum < maximum, both finite. */
Edsc_BinFunction *edsc_BinFunctionCreateLogarithm(double minimum, double maximum, int32_t numBins,
                                                  Eerr_ErrorReport **err);
/* A copy into destination (its old contents replaced) or a new bin function. */
Edsc_BinFunction *edsc_BinFunctionCopy(const Edsc_BinFunction *source,
                                       Edsc_BinFunction *destination, Eerr_ErrorReport **err);
/* Frees the bin function and its limits; null accepted. */
void edsc_BinFunctionDelete(Edsc_BinFunction *function, Eerr_ErrorReport **err);
/* The bin of a value (clamped to the bins, see above); -1 with a report for a null function or a
   record that gives no bins (a type outside 0 to 3, no bins, explicit limits that are not at
   least numBins + 1 f64 values one after the other). */
int32_t edsc_BinFunctionApply(const Edsc_BinFunction *function, double value,
                              Eerr_ErrorReport **err);
/* The value of a bin (see above); a bin outside 0 .. numBins - 1, and a record refused as by
   edsc_BinFunctionApply, are refused (0.0 returned). */
double edsc_BinFunctionApplyInverse(const Edsc_BinFunction *function, int32_t bin,
                                    Eerr_ErrorReport **err);
int32_t edsc_BinFunctionBinCount(const Edsc_BinFunction *function, Eerr_ErrorReport **err);
double edsc_BinFunctionMinLimit(const Edsc_BinFunction *function, Eerr_ErrorReport **err);
double edsc_BinFunctionMaxLimit(const Edsc_BinFunction *function, Eerr_ErrorReport **err);
int32_t edsc_BinFunctionType(const Edsc_BinFunction *function, Eerr_ErrorReport **err);
/* Makes a bin function from a record of a design of the name "Edsc_BinFunction" with the layout
   above (as read from a file): into *function (an old one there is deleted once the new one is
   made). The record is checked first: a type outside 0 to 3, no bins, a NaN or infinite limit, a
   minimum above the maximum (equal for linear and logarithmic; not positive for logarithmic), or
   explicit limits that are not numBins + 1 ascending real values are refused. 0, or -1 with a
   report (*function unchanged). */
int32_t edsc_BinFunctionConvertFromMIFable(Edsc_BinFunction **function, const void *record,
                                           const Emif_Design *design, Eerr_ErrorReport **err);

/* ---- Descriptor tables and their columns ----

   A descriptor table holds per-row values of a raster layer (one row per class or bin):
   named columns of f64 values (colour components, the histogram, the caller's own) and the class
   names. eimg_TableOpen gives the table of a layer; the layer owns it and frees it when it
   closes. Columns are written to the layer's file at once, each write committed as one unit. */
typedef struct Edsc_Table {
  int32_t numRows;  /* rows of the table */
  void *internal;   /* private */
} Edsc_Table;

/* Column kinds of edsc_ColumnCreate, and the pixel type of the values edsc_ColumnWrite takes. */
#define EDSC_COLUMN_INTEGER 0 /* s32 values (EGDA_TYPE_S32) */
#define EDSC_COLUMN_REAL 1    /* f64 values (EGDA_TYPE_F64) */
#define EDSC_COLUMN_COMPLEX 2 /* c128 values (EGDA_TYPE_C128) */
#define EDSC_COLUMN_STRING 3  /* heap strings or null (EGDA_TYPE_STRING), copied when written */

typedef struct Edsc_Column {
  int32_t numRows;     /* rows of its table when it was made */
  char *columnName;
  Edsc_Table *table;   /* borrowed */
  int32_t kind;        /* EDSC_COLUMN_... */
} Edsc_Column;

/* A column of the table named name (made when it is first written; an existing column of that
   name is written over) holding values of the kind (EDSC_COLUMN_...); reserved must be 0; the
   keyword list after err (ended by 0) takes no keyword yet. A column stored under the name with
   values of another kind is refused (code 2). Free with edsc_ColumnClose. */
Edsc_Column *edsc_ColumnCreate(Edsc_Table *table, const char *name, int32_t kind, int32_t reserved,
                               Eerr_ErrorReport **err, ...);
/* Writes count rows from firstRow: values holds at least count rows in its first column, of the
   column kind's pixel type.
   Rows past the table's end make the table longer (the other columns read 0 or null there).
   0, or -1 with a report (the stored column unchanged). */
int32_t edsc_ColumnWrite(Edsc_Column *column, int32_t firstRow, int32_t count, const Egda_BaseData *values,
                         Eerr_ErrorReport **err);
/* Frees the column handle (the stored column stays); null accepted. */
void edsc_ColumnClose(Edsc_Column *column, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
