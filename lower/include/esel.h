/* Bit selections and compiled selection code.

   A selection is a set of bits numbered from 0: its first member is its bit count, which callers
   read directly; the bits follow in the same heap block, 32 to a word, bit i in word i / 32 at
   position i % 32. A bit outside 0 .. count - 1 is never written.

   Selection code is a compiled expression or "conditional" statement (the language is described in
   lower/README.md) whose names resolve against a list of expression objects; it is evaluated per
   attribute row, reading the objects' values through their value functions. */
#ifndef TAVIRON_ESEL_H
#define TAVIRON_ESEL_H

#include <stdint.h>

#include "edlm.h"
#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

typedef struct Esel_Selection {
  int32_t count; /* number of bits; the words of the bits follow */
} Esel_Selection;

/* A cleared selection of count bits (0 is an empty set); null for a negative count or when the
   heap is exhausted. */
Esel_Selection *esel_SelectionCreate(int32_t count);
/* Frees the selection; null is accepted. */
void esel_SelectionDestroy(Esel_Selection *selection);
/* Replaces *target (freed when not null) by a copy of source; a null source leaves *target null.
   Returns 0, or -1 when target is null or the copy cannot be made (*target is then unchanged). */
int32_t esel_SelectionCopy(const Esel_Selection *source, Esel_Selection **target);
/* Set or clear one bit: 0, or -1 (nothing written) for a null selection or a bit out of range. */
int32_t esel_SelectionSet(Esel_Selection *selection, int32_t bit);
int32_t esel_SelectionClear(Esel_Selection *selection, int32_t bit);
/* 1 when the bit is set; 0 when it is clear, out of range or the selection is null. */
int32_t esel_SelectionIsSet(const Esel_Selection *selection, int32_t bit);
/* The number of set bits (0 for a null selection). */
int32_t esel_SelectionCount(const Esel_Selection *selection);
/* The first set bit, or the first set bit at or after start (a negative start is taken as 0);
   -1 when there is none. */
int32_t esel_SelectionFirst(const Esel_Selection *selection);
int32_t esel_SelectionNext(const Esel_Selection *selection, int32_t start);

/* A selection in a file: the magic ESEL_FILE_MAGIC (4 bytes), the bit count, the number of set
   bits, then the bit words (ceil(count / 32) of them), every integer int32 little-endian.
   esel_SelectionWrite puts the file in place by rename (a file of that name is replaced whole or
   not at all): 0, or -1 with a report. esel_SelectionRead returns a new selection, or null with a
   report when the file cannot be read or is not such a file: a wrong magic, a negative count, a
   size other than the count's, bits set beyond the count or a set-bit number that does not match
   the bits. */
#define ESEL_FILE_MAGIC "ESL1"
int32_t esel_SelectionWrite(const Esel_Selection *selection, const char *path, Eerr_ErrorReport **err);
Esel_Selection *esel_SelectionRead(const char *path, Eerr_ErrorReport **err);

/* Value kinds of an expression object. */
#define ESEL_OBJECT_STRING 0
#define ESEL_OBJECT_NUMBER 2

/* Value functions: 1 when the value of the row was read, 0 when the row has none. A string function
   gets a buffer of bufferSize bytes and need not terminate what it writes. A text that reaches
   the buffer's last byte but one is asked for again with a buffer twice as large, up to 1 MiB;
   a text that fills even that has no value. */
typedef int32_t (*Esel_StringFunction)(void *data, int32_t row, int32_t column, char *buffer,
                                       int32_t bufferSize);
typedef int32_t (*Esel_NumberFunction)(void *data, int32_t row, int32_t column, double *number);

/* An expression object: what a name of the code stands for. The object list is an edlm list of
   pointers to such records (edlm_InitList(sizeof(void *), ...)); the code keeps the list but never
   reads it after the parse and never frees it. */
typedef struct Esel_ExpressionObject {
  const char *name; /* borrowed */
  int32_t kind;     /* ESEL_OBJECT_STRING or ESEL_OBJECT_NUMBER */
  union {
    Esel_StringFunction string; /* ESEL_OBJECT_STRING */
    Esel_NumberFunction number; /* ESEL_OBJECT_NUMBER */
  } function;
  void *data;     /* first argument of the function */
  int32_t column; /* third argument of the function */
} Esel_ExpressionObject;

typedef struct Esel_Code Esel_Code;

/* Compiles source against the object list (null: no names). Null with a report naming the
   position of the fault when the source is not valid. */
Esel_Code *esel_CodeParse(Edlm_List *objects, const char *source, Eerr_ErrorReport **err);
/* Numbers compare equal when they agree after rounding to places decimal places; -1 (the
   default) compares exactly. Returns 0, or -1 for a null code or places below -1. */
int32_t esel_CodeSetFuzzyPlaces(Esel_Code *code, int32_t places);
/* Evaluates the code for a row: *produced is 1 with the value in *value, or 0 when no value is
   produced (*value is then 0). reservedA and reservedB are 0. Returns 0, or -1 for a null code,
   value or produced. A code is evaluated by one thread at a time. */
int32_t esel_CodeEvaluate(Esel_Code *code, double *value, int32_t reservedA, int32_t reservedB,
                          int32_t row, int32_t *produced);
/* Frees the code (null is accepted); the object list is not touched. */
void esel_CodeDelete(Esel_Code *code);

TAVIRON_END_DECLS

#endif
