/* The annotation package: the symbol library category list, the symbol library files that
   applications offer, each with a description.

   The list is a dynamic list (edlm) of SymbolLibraryCategory records held by value, in file order.
   Its text file ("symbolliblist.txt" by default, found on NORIX_STYLE_PATH, "." when unset) holds
   one entry per category: the library name and the description, each in double quotes (a double
   quote or a backslash inside written as \" or \\), then a semicolon:
     "roads.plb"  "Road symbols";
   White space and line ends between the tokens do not matter. */
#ifndef TAVIRON_EANT_SYMBOLCATEGORY_H
#define TAVIRON_EANT_SYMBOLCATEGORY_H

#include "edlm.h"
#include "eerr.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

typedef struct SymbolLibraryCategory {
  char *description; /* a heap string */
  char *libraryName; /* a heap string: the symbol library file, as eant_SymbolLibraryLayerOpen takes it */
} SymbolLibraryCategory;

/* The default name of the category list file. */
#define EANT_SYMBOL_CATEGORY_FILE "symbolliblist.txt"

/* A record with both strings null. Code 1 "Error allocating Symbol Library Category". */
SymbolLibraryCategory *eant_SymbolLibraryCategoryCreate(Eerr_ErrorReport **err);
/* Frees both strings, not the record; null is accepted. The free routine of a list's items
   (edlm_FreeListAndContents(list, eant_SymbolLibraryCategoryFreeContents)). */
void eant_SymbolLibraryCategoryFreeContents(void *category);
/* Frees the strings and the record and clears the pointer. */
void eant_SymbolLibraryCategoryFree(SymbolLibraryCategory **category);

/* Appends the record to the list (made when null) and returns the list; null on failure (a list
   made by the call is freed). The list entry takes the record's two strings over: free the
   record afterwards with emsc_HeapFree alone. */
Edlm_List *eant_SymbolLibraryCategoryListAddCategory(Edlm_List *list, const SymbolLibraryCategory *category,
                                                     Eerr_ErrorReport **err);
/* A heap copy of the description of the first category of that library name (two null names are
   equal). Code 4 "Category with library name %s not found on list". */
char *eant_SymbolLibraryCategoryListLookupLibraryName(Edlm_List *list, const char *libraryName,
                                                      Eerr_ErrorReport **err);
/* A heap copy of the library name of the first category of that description. Code 1 "Invalid
   input description" (null), code 4 "Category with description %s not found on list". */
char *eant_SymbolLibraryCategoryListLookupDescription(Edlm_List *list, const char *description,
                                                      Eerr_ErrorReport **err);
/* A new string list of copies of the descriptions, in list order. */
Estr_StringList *eant_SymbolLibraryCategoryListGetDescriptions(Edlm_List *list, Eerr_ErrorReport **err);
/* Writes the list (null: an empty file) to fileName. The new text goes to a temporary file beside
   it, renamed over the old file when complete: a failed write leaves the old file. Codes: 1 the
   count, 2 the temporary file, 3 an entry (also "Category text longer than 4095 characters": a
   library name or description the parser could not read back), 4 "Error returned from
   efio_Close" (and the rename). */
void eant_SymbolLibraryCategoryListWrite(Edlm_List *list, const char *fileName, Eerr_ErrorReport **err);
/* The list read from text, or (text null) from the file found on NORIX_STYLE_PATH; both null read
   EANT_SYMBOL_CATEGORY_FILE. A list with a syntax error gives null. A list that is empty or gives
   null prints, once, "An empty symbolLibList.txt file has been found in the path .:<path>.  This may
   cause problems selecting symbols.  Please remedy." and returns no report. Code 1 "Error returned
   from efio_CreateSLFromEnv", code 2 "Error returned from elex_Parse" (the input cannot be read).
   Free the list with edlm_FreeListAndContents and eant_SymbolLibraryCategoryFreeContents. */
Edlm_List *eant_SymbolLibraryCategoryListParse(const char *text, const char *fileName, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
