/* The esym package: identifiers interned once per process and symbol tables that bind them to
   values.

   Identifiers are compared without regard to case (ASCII letters) and kept in lower case. The
   process-wide identifier table exists from esym_InitIdTable to esym_RemoveIdTable: 65 buckets by
   length (bucket 64 holds the lengths from 64 on), each of 26 chains by initial letter, each chain
   in order of addition. A name that does not begin with a letter is never found and cannot be
   interned (null is returned and the table is left as it is); so can nothing be interned while no
   table exists.

   Identifiers, symbols and symbol tables are shared by reference count (plain integers). A
   symbol table may be nested in an enclosing one, which an outward lookup searches next. Nothing
   here reports errors: bad input and exhausted memory give null or do nothing. Not safe for
   concurrent use. */
#ifndef TAVIRON_ESYM_H
#define TAVIRON_ESYM_H

#include <stdint.h>

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

#define ESYM_LENGTH_BUCKETS 65 /* lengths 0 to 63, then 64 and more */
#define ESYM_INITIALS 26       /* "a" to "z" */

typedef struct Esym_Identifier {
  int32_t refCount;             /* 1 when made */
  struct Esym_Identifier *next; /* the next identifier of its chain */
  int32_t length;               /* of the text */
  char *text;                   /* the name in lower case, owned */
} Esym_Identifier;

/* An identifier table: per length bucket an array of 26 chain heads. */
typedef struct {
  Esym_Identifier **buckets[ESYM_LENGTH_BUCKETS];
  void *index; /* the table's own lookup index over the chains; never touched by callers */
} Esym_IdTable;

typedef struct Esym_Symbol {
  int32_t refCount;             /* 1 when made */
  struct Esym_Symbol *next;     /* the next symbol of its table */
  Esym_Identifier *identifier;  /* holds one reference */
  int32_t tag;                  /* given at creation, kept by a duplication */
  int32_t value;                /* 0: empty */
} Esym_Symbol;

typedef struct Esym_SymbolTable {
  int32_t refCount;                  /* 1 when made */
  struct Esym_SymbolTable *enclosing; /* searched next by an outward lookup, or null */
  Esym_Symbol *symbols;              /* in order of addition */
} Esym_SymbolTable;

/* Makes the process's identifier table when it does not exist. */
void esym_InitIdTable(void);
/* Frees the process's identifier table (esym_FreeIdTable) and forgets it. */
void esym_RemoveIdTable(void);
/* A new empty identifier table, or null when memory runs out. */
Esym_IdTable *esym_NewIdTable(void);
/* Releases one reference of every identifier of the table (freeing those that reach 0), then
   frees the table: 1, or 0 for a null table. */
int32_t esym_FreeIdTable(Esym_IdTable *table);

/* The interned identifier equal to name ignoring case, or null. */
Esym_Identifier *esym_FindIdentifier(const char *name);
/* A new identifier of the name (refCount 1, text in lower case), not interned; null for a null
   name or when memory runs out. */
Esym_Identifier *esym_NewIdentifier(const char *name);
/* Interns the identifier at the end of its chain and returns it; null when it cannot be
   interned. An identifier already interned is returned as it is, left where it stands. */
Esym_Identifier *esym_AddIdentifier(Esym_Identifier *identifier);
/* The interned identifier of the name, made and interned when absent; null when the name cannot
   be interned. */
Esym_Identifier *esym_GetIdentifier(const char *name);
/* Releases one reference; frees the identifier when none is left. Null is accepted. */
void esym_FreeIdentifier(Esym_Identifier *identifier);

/* A new empty symbol table nested in enclosing (may be null), or null. */
Esym_SymbolTable *esym_NewSymbolTable(Esym_SymbolTable *enclosing);
/* Frees a table held once: every symbol loses one reference (those reaching 0 are freed). A null
   table or one held more than once is left alone. */
void esym_FreeSymbolTable(Esym_SymbolTable *table);
/* A new table with the same enclosing table and, in order, a new symbol of each symbol's
   identifier and tag with value 0; null for null or when memory runs out. */
Esym_SymbolTable *esym_SymbolTableDup(const Esym_SymbolTable *table);

/* A new symbol holding one more reference of the identifier (when given), or null. */
Esym_Symbol *esym_NewSymbol(Esym_Identifier *identifier, int32_t value, int32_t tag);
/* Releases one reference; at 0 releases the identifier and frees the symbol. Null is accepted. */
void esym_FreeSymbol(Esym_Symbol *symbol);
/* Appends the symbol to the table (when given) and returns it; a symbol already in the table is
   left where it stands. */
Esym_Symbol *esym_AddSymbol(Esym_SymbolTable *table, Esym_Symbol *symbol);
/* Unlinks the first symbol of the identifier from the table and returns it (not freed), or null. */
Esym_Symbol *esym_RemoveSymbolFromTable(Esym_SymbolTable *table, const Esym_Identifier *identifier);
/* The first symbol of the table bound to the identifier, or null. */
Esym_Symbol *esym_FindSymbol(const Esym_SymbolTable *table, const Esym_Identifier *identifier);
/* The same, searching the table, then its enclosing tables outward. */
Esym_Symbol *esym_FindSymbolUpstream(const Esym_SymbolTable *table, const Esym_Identifier *identifier);
/* Defines the name in the table (no outward search) and returns its symbol: an empty symbol takes
   the value; one that has a value keeps it and, unless the name is "null", "Redefining existing
   symbol %s!\n" is printed; an absent name gets a new symbol {identifier, tag, value}, appended to
   the table when one is given. Null when the name cannot be interned. */
Esym_Symbol *esym_GetEmptySymbol(Esym_SymbolTable *table, const char *name, int32_t value, int32_t tag);

TAVIRON_END_DECLS

#endif
