/* The annotation package: its package data, the dictionary of its stored designs and the
   definitions of those designs. */
#ifndef TAVIRON_EANT_INIT_H
#define TAVIRON_EANT_INIT_H

#include <stdint.h>

#include "eant_base.h"
#include "eerr.h"
#include "eint.h"
#include "emif.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Package data */

/* The annotation package data, in word 0 of the toolkit record. */
typedef struct Eant_InitData {
  Emif_Dictionary *dictionary;
  Eant_StyleLibrary *styleLibraryCache;
  Eant_SymbolLibrary *symbolLibraryCache;
  double mitreLimit;
  double textHeight;
  char *textUnits; /* lower case */
  double symbolSize;
  char *symbolUnits; /* lower case */
  Estr_StringList *missingSymbolLibraryNames; /* symbol libraries already reported missing */
  Eant_SymbolLibrary *fallbackSymbolLibrary;  /* stands in for every library that cannot be opened */
} Eant_InitData;

/* ---------------------------------------------------------------------------------------------
   Package initialisation and the design dictionary */

/* Builds the package data into word 0 of the toolkit record (freeing what was there). */
void eant_Init(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
/* eant_Init when word 0 is null. */
void eant_InitIfNeeded(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
Eant_InitData *eant_InitDataCreate(Eerr_ErrorReport **err);
void eant_InitDataFree(Eant_InitData **data);
/* A new dictionary holding every stored design of the package, nested designs first. */
Emif_Dictionary *eant_InitDictionaryCreate(Eerr_ErrorReport **err);
/* The package's design of that name, by which a writer encodes its record, after copying it into
   the file's dictionary when the file has no design of that name (with its nested designs).
   ehfa_ObjectWrite compares the file's own design of the name with it and refuses a record whose
   layout in memory the file's design does not share. */
Emif_Design *eant_PutDesignInDictionary(Eant_InitData *data, const char *designName,
                                        Emif_Dictionary *fileDictionary, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Design definitions (dictionary, err): each defines its record's designs in the dictionary,
   nested designs first, and returns the current one. */

Emif_Design *eant_AntHeaderDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_AnnotationVersionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_CoordDefinitionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_ElementDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_ElementNodeDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_ColorDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_LineDescriptionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_LineSymbolDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_PatternFillDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_FillPatternDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_LineStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_FillStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_TextShadowDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_TextStyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_StyleLibraryDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_SelectedStylesDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_VectorDataDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_TextDataDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_RectangleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_EllipseDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_PolygonDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_PolylineDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_PointDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_ArcDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_TextDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_SymbolDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_GroupDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_SymbolDataDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_SymbolLibraryDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_GridTicDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_LegendDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eant_ScaleBarDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
