/* The annotation package: style libraries (the four numbered lists, stored in a file or a layer),
   their library files, and the selected styles new elements receive. */
#ifndef TAVIRON_EANT_STYLELIB_H
#define TAVIRON_EANT_STYLELIB_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_style.h"
#include "edlm.h"
#include "eerr.h"
#include "eevg.h"
#include "ehfa.h"
#include "eint.h"
#include "emif.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Style libraries */

/* A style library: four numbered lists (dynamic lists of style pointers; a null entry is an
   empty slot). next chains the libraries of the package's list of loaded libraries. */
struct Eant_StyleLibrary {
  struct Eant_StyleLibrary *next;
  Eant_CharStr fileNodeName;
  Edlm_List *lineStyles;
  Edlm_List *fillStyles;
  Edlm_List *textStyles;
  Edlm_List *colors;
  int32_t modified;
  int32_t evaluated;
  Eant_CharStr description;
};


/* A style library opened as a file of its own. */
typedef struct Eant_StyleLibraryLayer {
  char *layerName; /* node path of the library in its file */
  Ehfa_File *file; /* null once a read-only layer has closed its file */
  Eant_StyleLibrary *library;
} Eant_StyleLibraryLayer;


Eant_StyleLibrary *eant_StyleLibraryCreate(Eerr_ErrorReport **err);
/* Gives the library four new empty lists. */
void eant_StyleLibraryInit(Eant_StyleLibrary *library, Eerr_ErrorReport **err);
/* Frees the library, every library chained after it, and all their styles; clears the pointer. */
void eant_StyleLibraryFree(Eant_StyleLibrary **library);
Eant_StyleLibrary *eant_StyleLibraryCopy(const Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                                         Eerr_ErrorReport **err);
/* The default library: one colour ("default color", of the renderer colour or black, opacity 1.0;
   WithOpacity takes the renderer colour's opacity / 255), line style, fill style and text style,
   each number 0. */
Eant_StyleLibrary *eant_StyleLibraryCreateDefault(const Eevg_Color *color, Eerr_ErrorReport **err);
Eant_StyleLibrary *eant_StyleLibraryCreateDefaultWithOpacity(const Eevg_Color *color, Eerr_ErrorReport **err);
/* Drops the cached renderer styles of every list when the library is marked evaluated, and clears
   the mark (a failure leaves it set). Null is accepted. */
void eant_StyleLibraryClearEvaluatedStyles(Eant_StyleLibrary *library, Eerr_ErrorReport **err);
/* Prints the library's flags and names and every style it holds. */
void eant_StyleLibraryListPrint(const Eant_StyleLibrary *library, Eerr_ErrorReport **err);
/* Writes the library as the child nodeName of nodePath's node (or of the current node); only a
   complete write clears its modified mark. */
void eant_StyleLibraryWrite(Eant_FileIO *fileIO, const char *nodePath, const char *nodeName,
                            Eant_StyleLibrary *library, Eerr_ErrorReport **err);
/* Reads the library node at nodePath into library or a new one; the given library's styles and
   description are replaced only when the read succeeds (it is returned unchanged otherwise). */
Eant_StyleLibrary *eant_StyleLibraryRead(Eant_FileIO *fileIO, const char *nodePath,
                                         Eant_StyleLibrary *library, Eerr_ErrorReport **err);
/* Move the arrays of a stored library object of design "StyleLibrary_Eant", "_1_", "_2_" or "_4_"
   into the library's lists, freeing the arrays. */
void eant_StyleLibraryCopyFromPrivate(void *privateStyleLib, Eant_StyleLibrary *library,
                                      Eerr_ErrorReport **err);
void eant_StyleLibraryCopyFromPrivate1(void *privateStyleLib, Eant_StyleLibrary *library,
                                       Eerr_ErrorReport **err);
void eant_StyleLibraryCopyFromPrivate2(void *privateStyleLib, Eant_StyleLibrary *library,
                                       Eerr_ErrorReport **err);
void eant_StyleLibraryCopyFromPrivate4(void *privateStyleLib, Eant_StyleLibrary *library,
                                       Eerr_ErrorReport **err);
/* Frees every library of the chain with library's fileNodeName, appends library and returns the
   chain's head. */
Eant_StyleLibrary *eant_StyleLibraryAddToList(Eant_StyleLibrary *list, Eant_StyleLibrary *library,
                                              Eerr_ErrorReport **err);
/* The loaded library of that fileNodeName, loaded on first use; owned by the package. */
Eant_StyleLibrary *eant_StyleLibraryListLookup(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                               Eerr_ErrorReport **err);
/* The library a style reference points into: library itself for a reference without a
   fileNodeName, else the loaded library of that name (found on the search path; an absolute
   name, or one with a ".." part, is refused with 3 "Style library reference <name> is not a name
   on the search path"). */
Eant_StyleLibrary *eant_StyleLibraryGetFromStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                                 const Eant_Style *style, Eerr_ErrorReport **err);
Eant_StyleLibraryLayer *eant_StyleLibraryLayerCreate(Eerr_ErrorReport **err);
/* Frees the layer and its library; the file is not closed. */
void eant_StyleLibraryLayerFree(Eant_StyleLibraryLayer **layer);
/* Opens the library file named by fileNodeName on NORIX_STYLE_PATH ("r" closes it at once). */
Eant_StyleLibraryLayer *eant_StyleLibraryLayerOpen(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                   const char *mode, Eerr_ErrorReport **err);
/* A layer for a library file to be written: the file is created when missing (the node then
   directly below the root), else opened for update, where the node's parent must exist and an
   existing node is refused unless overwrite is non-zero. The layer takes the library over (a new
   empty one when null); nothing is written until the layer is written or closed modified. */
Eant_StyleLibraryLayer *eant_StyleLibraryLayerNewOverwritable(Eint_InitToolkitData *toolkit,
                                                              const char *fileNodeName,
                                                              Eant_StyleLibrary *library, int32_t overwrite,
                                                              Eerr_ErrorReport **err);
Eant_StyleLibraryLayer *eant_StyleLibraryLayerNew(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                  Eant_StyleLibrary *library, Eerr_ErrorReport **err);
void eant_StyleLibraryLayerRead(Eant_StyleLibraryLayer *layer, Eerr_ErrorReport **err);
/* Writes the library at its node and flushes the file; a library whose write or flush failed stays
   modified. */
void eant_StyleLibraryLayerWrite(Eant_StyleLibraryLayer *layer, Eerr_ErrorReport **err);
/* Writes a modified library, closes the file and frees the layer. */
void eant_StyleLibraryLayerClose(Eant_StyleLibraryLayer *layer, Eerr_ErrorReport **err);
/* The library of the file named by fileNodeName, read through a read-only layer. */
Eant_StyleLibrary *eant_StyleLibraryOpenAndRead(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Selected styles */

/* The styles new elements receive. */
typedef struct Eant_SelectedStyles {
  Eant_Style *selectedLineStyle;
  Eant_Style *selectedFillStyle;
  Eant_Style *selectedTextStyle;
  Eant_Style *selectedColor;
  Eant_Style *selectedSymbolData;
  double selectedTextHeight;
  Eant_CoordDefinition *textHeightScaleUnits;
  double selectedSymbolScale;
  Eant_CoordDefinition *symbolScaleUnits;
  int32_t symbolColorOverride;
  Eant_Style *symbolColor;
  int32_t flags;
} Eant_SelectedStyles;


Eant_SelectedStyles *eant_SelectedStylesCreate(Eerr_ErrorReport **err);
/* Copies every field but flags into target (made when null). */
Eant_SelectedStyles *eant_SelectedStylesCopy(const Eant_SelectedStyles *source, Eant_SelectedStyles *target,
                                             Eerr_ErrorReport **err);
void eant_SelectedStylesFree(Eant_SelectedStyles **styles);
/* Writes the styles as the new child "SelectedStyles" of nodePath's node (or the current node). */
void eant_SelectedStylesWrite(Eant_FileIO *fileIO, const char *nodePath, const Eant_SelectedStyles *styles,
                              Eerr_ErrorReport **err);
/* Reads the child "SelectedStyles" of nodePath's node (or the current node). */
Eant_SelectedStyles *eant_SelectedStylesRead(Eant_FileIO *fileIO, const char *nodePath,
                                             Eant_SelectedStyles *styles, Eerr_ErrorReport **err);

/* The current styles of a layer (its selected styles). The getters return new copies (free
   references with eant_StyleFree, units with eant_CoordDefinitionFree). The setters make the
   record when the layer has none, set the layer's modified flag and return 1; a failing setter
   returns 0 and changes nothing (a text height or symbol size without a finite value fails with
   code 4). The FromLocal setters name a style of the layer's own libraries
   by number (a missing symbol number gives the library's default symbol). */
Eant_Style *eant_GetSelectedLineStyle(const Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
Eant_Style *eant_GetSelectedFillStyle(const Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
Eant_Style *eant_GetSelectedTextStyle(const Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
Eant_Style *eant_GetSelectedColor(const Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
Eant_Style *eant_GetSelectedSymbolData(const Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
Eant_CoordDefinition *eant_GetSelectedTextHeightAndScaleUnits(const Eant_AnnotationInfo *info, double *height,
                                                              Eerr_ErrorReport **err);
Eant_CoordDefinition *eant_GetSelectedSymbolScaleAndScaleUnits(const Eant_AnnotationInfo *info, double *size,
                                                               Eerr_ErrorReport **err);
/* Null without a report when there is no override colour; the flag is delivered either way. */
Eant_Style *eant_GetSelectedSymbolOverrideColor(const Eant_AnnotationInfo *info, int32_t *overrideFlag,
                                                Eerr_ErrorReport **err);
/* The height, and a heap copy of its units name (null when it has none). */
char *eant_GetSelectedTextHeight(const Eant_AnnotationInfo *info, double *height, Eerr_ErrorReport **err);

int32_t eant_SetSelectedLineStyle(Eant_AnnotationInfo *info, const char *fileNodeName, const char *name,
                                  int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedFillStyle(Eant_AnnotationInfo *info, const char *fileNodeName, const char *name,
                                  int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedTextStyle(Eant_AnnotationInfo *info, const char *fileNodeName, const char *name,
                                  int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedColor(Eant_AnnotationInfo *info, const char *fileNodeName, const char *name, int32_t number,
                              Eerr_ErrorReport **err);
int32_t eant_SetSelectedSymbolData(Eant_AnnotationInfo *info, const char *fileNodeName, const char *name,
                                   int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedTextHeightAndScaleUnits(Eant_AnnotationInfo *info, double height, int32_t coordSys,
                                                const char *units, Eerr_ErrorReport **err);
/* In output coordinates. */
int32_t eant_SetSelectedTextHeight(Eant_AnnotationInfo *info, double height, const char *units,
                                   Eerr_ErrorReport **err);
int32_t eant_SetSelectedSymbolScaleAndScaleUnits(Eant_AnnotationInfo *info, double size, int32_t coordSys,
                                                 const char *units, Eerr_ErrorReport **err);
int32_t eant_SetSelectedSymbolOverrideColor(Eant_AnnotationInfo *info, int32_t overrideFlag, const char *fileNodeName,
                                            const char *name, int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedLineStyleFromLocal(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedFillStyleFromLocal(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedTextStyleFromLocal(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedColorFromLocal(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
int32_t eant_SetSelectedSymbolDataFromLocal(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
/* number -1 sets a reference to no colour. */
int32_t eant_SetSelectedSymbolOverrideColorFromLocal(Eant_AnnotationInfo *info, int32_t overrideFlag, int32_t number,
                                                     Eerr_ErrorReport **err);

/* Make a style current and keep the line, fill and text styles consistent: a fill traced with
   another line style makes that line style current (a line style makes a copy of the traced fill
   with that outline current), and the text style follows the fill and its underline. Copies are
   added to the local library with the unique flag. */
void eant_SetSelectedStylesFromLineStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
void eant_SetSelectedStylesFromFillStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
void eant_SetSelectedStylesFromTextStyle(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
/* Makes the symbol of the local library current (an alias as its base). */
void eant_SetSelectedStylesFromSymbolData(Eant_AnnotationInfo *info, int32_t number, Eerr_ErrorReport **err);
/* Makes the referenced symbol current; a definition without elements of its own over a base stands
   for its base. */
void eant_SetSelectedSymbolDataFromBaseSymbol(Eant_AnnotationInfo *info, Eant_SymbolLibrary *library,
                                              const Eant_Style *symbol, Eerr_ErrorReport **err);
/* Number 0 of each local library, the package's text height and symbol size in output units, the
   override on with colour 0. */
void eant_SelectedStylesInit(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
/* Makes the current styles of source current in target (styles copied into target's library),
   then copies them into target's currentStyles and defaultStyles. */
void eant_AnnotationInfoSelectedStylesCopy(Eant_AnnotationInfo *target, Eant_AnnotationInfo *source,
                                           Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
