/* The annotation package: the styles of a style library (colours, fill, line and text styles and
   their parts), their keyword lists and override masks, the numbered-style operations of each kind,
   and the renderer objects made from them. */
#ifndef TAVIRON_EANT_STYLE_H
#define TAVIRON_EANT_STYLE_H

#include <stdint.h>

#include "eant_base.h"
#include "eant_coord.h"
#include "edlm.h"
#include "eerr.h"
#include "eevg.h"
#include "egda.h"
#include "eint.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   Style keywords and override masks */

/* The keywords of the styles' SetValues lists, each followed by its values; 0 ends a list.
   Codes 1 to 3 serve every kind; 14 to 24 are the text styles'. */
typedef enum {
  EANT_KEY_END = 0,
  EANT_KEY_STYLENAME = 1,     /* text (null empties the name) */
  EANT_KEY_DESCRIPTION = 2,   /* text (null empties it) */
  EANT_KEY_BASESTYLE = 3,     /* text fileNodeName, text name, 32-bit number */
  EANT_KEY_STYLEUNITS = 4,    /* line: 32-bit coordSys, text unit name */
  EANT_KEY_OVERLINE = 5,      /* line: 32-bit position (0: the first of the overlaid lines; the
                                 list grows to position + 1), double width, 32-bit colour number */
  EANT_KEY_LINEPATTERN = 6,   /* line: 32-bit segment index, double lineMark, double lineSpace */
  EANT_KEY_LINEJOIN = 7,      /* line: 32-bit join */
  EANT_KEY_MARKEND = 8,       /* line: 32-bit end */
  EANT_KEY_STARTLINEEND = 9,  /* line: 32-bit end */
  EANT_KEY_ENDLINEEND = 10,   /* line: 32-bit end */
  EANT_KEY_ARROWEND = 11,     /* line: double baseAngle, tipAngle, length, 32-bit filled, stick */
  EANT_KEY_FILL = 12,         /* fill: 32-bit fill (1: filled with the colour, 0: not filled),
                                 32-bit colour number */
  EANT_KEY_TRACE = 13,        /* fill: 32-bit trace (1: outlined with the line style, 0: not),
                                 32-bit line-style number */
  EANT_KEY_TEXTUNITS = 14,    /* text: 32-bit coordSys, text unit name */
  EANT_KEY_FONTNAME = 15,     /* text: text font file name */
  EANT_KEY_TEXTSLANT = 16,    /* text: double, radians */
  EANT_KEY_TEXTCHSPACE = 17,  /* text: double */
  EANT_KEY_TEXTLNSPACE = 18,  /* text: double */
  EANT_KEY_TEXTCHEXT = 19,    /* text: double */
  EANT_KEY_TEXTFILL = 20,     /* text: 32-bit fill-style number */
  EANT_KEY_UNDERLINE = 21,    /* text: 32-bit underline, double underlineDist */
  EANT_KEY_UNDERLINESTYLE = 22, /* text: 32-bit line-style number */
  EANT_KEY_SHADOW = 23,       /* text: 32-bit shadow, double dx, double dy */
  EANT_KEY_SHADOWSTYLE = 24,  /* text: 32-bit fill-style number */
  EANT_KEY_RGB = 25,          /* colour: 32-bit red, green, blue */
  EANT_KEY_PATTERN = 26,      /* fill: 32-bit fill, then the 13 values of a fill pattern */
  EANT_KEY_OPACITY = 27,      /* colour: double */
  EANT_KEY_DISPLAYLINE = 28,  /* line: 32-bit */
  EANT_KEY_USESYMBOL = 29,    /* line: 32-bit */
  EANT_KEY_LINESYMBOL = 30,   /* line: the 11 values of a line symbol */
  EANT_KEY_ELEMENTLIST = 31   /* symbol: Eant_Element *, the first of a list (copied) */
} Eant_StyleKeyword;

/* The override mask of a style: a set bit says the style defines that part itself, a clear one
   that it comes from the base style. */
#define EANT_COLOR_RED 0x2u
#define EANT_COLOR_GREEN 0x4u
#define EANT_COLOR_BLUE 0x8u
#define EANT_COLOR_OPACITY 0x10u
#define EANT_FILL_FILL 0x2u
#define EANT_FILL_TRACE 0x4u
#define EANT_FILL_PATTERN 0x8u
#define EANT_FILL_TRACESTYLE 0x10u
#define EANT_LINE_STYLEUNITS 0x2u
#define EANT_LINE_OVERLINES 0x4u
#define EANT_LINE_LINEPATTERN 0x8u
#define EANT_LINE_LINEJOIN 0x10u
#define EANT_LINE_MARKEND 0x20u
#define EANT_LINE_STARTLINEEND 0x40u
#define EANT_LINE_ENDLINEEND 0x80u
#define EANT_LINE_ARROWEND 0x100u
#define EANT_LINE_DISPLAYLINE 0x200u
#define EANT_LINE_USESYMBOL 0x400u
#define EANT_LINE_LINESYMBOL 0x800u
#define EANT_TEXTSTYLE_STYLEUNITS 0x2u
#define EANT_TEXTSTYLE_FONTNAME 0x4u
#define EANT_TEXTSTYLE_SLANT 0x8u
#define EANT_TEXTSTYLE_CHSPACE 0x10u
#define EANT_TEXTSTYLE_LNSPACE 0x20u
#define EANT_TEXTSTYLE_CHEXT 0x40u
#define EANT_TEXTSTYLE_FILLSTYLE 0x80u
#define EANT_TEXTSTYLE_UNDERLINE 0x100u
#define EANT_TEXTSTYLE_UNDERLINESTYLE 0x200u
#define EANT_TEXTSTYLE_UNDERLINEDIST 0x400u
#define EANT_TEXTSTYLE_SHADOW 0x800u
#define EANT_TEXTSTYLE_SHADOWSTYLE 0x1000u
#define EANT_TEXTSTYLE_SHADOWDX 0x2000u
#define EANT_TEXTSTYLE_SHADOWDY 0x4000u

/* ---------------------------------------------------------------------------------------------
   Styles of a style library. Each begins with the common header (useCount, styleName,
   description, baseStyle, mask, flags) and ends with its cached renderer object, never stored. */

typedef struct Eant_Color {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;  /* 0x2 red, 0x4 green, 0x8 blue, 0x10 opacity */
  uint32_t flags; /* reserved, 0 */
  int32_t red;
  int32_t green;
  int32_t blue;
  double opacity; /* 1.0 opaque */
  Eevg_Color *evaluatedStyle;
} Eant_Color;

/* A symbol of a symbol library repeated on a grid. */
typedef struct Eant_PatternFill {
  Eant_CoordDefinition *scaleUnits;
  Eant_CoordDefinition *positionUnits;
  double scale;
  double xsep;
  double ysep;
  Eant_Style *symbol;
  int32_t colorOverrideFlag;
  int32_t overrideColor;
  Egda_BaseDataStack *pixelRectStack; /* never stored; freed with the record */
} Eant_PatternFill;

typedef struct Eant_FillPattern {
  int32_t solidFill;
  int32_t color; /* colour number */
  int32_t patternFill;
  Eant_PatternFill *pattern;
} Eant_FillPattern;

typedef struct Eant_FillStyle {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask; /* 0x2 fill, 0x4 trace, 0x8 pattern, 0x10 traceStyle */
  uint32_t flags;
  int32_t fill;
  int32_t trace;
  Eant_FillPattern *pattern;
  int32_t traceStyle; /* line-style number of the outline */
  Eevg_FillStyle *evaluatedStyle;
} Eant_FillStyle;

typedef struct Eant_LineDescription {
  int32_t color; /* colour number */
  double width;
} Eant_LineDescription;

/* The overlaid lines of a line style: count descriptions in data. */
typedef struct Eant_LineComposition {
  int32_t count;
  Eant_LineDescription *data;
} Eant_LineComposition;


/* A symbol repeated along a line. effect: 0 as is, 1, 2, 3 quarter turns. */
enum {
  EANT_LINESYMBOL_ASIS = 0,
  EANT_LINESYMBOL_ROTATE90 = 1,
  EANT_LINESYMBOL_ROTATE180 = 2,
  EANT_LINESYMBOL_ROTATE270 = 3
};
typedef struct Eant_LineSymbol {
  Eant_CoordDefinition *scaleUnits;
  Eant_CoordDefinition *positionUnits;
  double scale;
  double spacing;
  double offset;
  int32_t effect;
  Eant_Style *symbol;
  int32_t colorOverrideFlag;
  int32_t overrideColor;
} Eant_LineSymbol;

/* A line style. markEnd caps every mark of linePattern at both ends (see Eevg_LineStyle in
   eevg.h: a round or square mark end closes the spaces narrower than the line's width), while
   startLineEnd and endLineEnd cap the line's own ends. */
typedef struct Eant_LineStyle {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  uint32_t flags;
  Eant_CoordDefinition *styleUnits;
  Eant_LineComposition overLines;
  Eevg_LinePattern linePattern;
  int32_t lineJoin;
  int32_t markEnd;
  int32_t startLineEnd;
  int32_t endLineEnd;
  Eevg_ArrowEnd *arrowEnd;
  int32_t displayLine;
  int32_t useSymbol;
  Eant_LineSymbol *lineSymbol;
  Eevg_LineStyle *evaluatedStyle;
} Eant_LineStyle;

typedef struct Eant_TextShadow {
  double dx;
  double dy;
  int32_t style; /* fill-style number */
} Eant_TextShadow;

typedef struct Eant_TextStyle {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  uint32_t flags;
  Eant_CoordDefinition *styleUnits;
  Eant_CharStr fontName;
  double textSlant;
  double textChSpace;
  double textLnSpace;
  double textChExt;
  int32_t fillStyle;
  int32_t underline;
  int32_t underlineStyle;
  int32_t shadow;
  Eant_TextShadow textShadow;
  double underlineDist;
  Eevg_TextStyle *renderStyle;
} Eant_TextStyle;

/* ---------------------------------------------------------------------------------------------
   Styles: records, copies and the stored arrays of a library's lists. A stored array holds one
   entry per slot of the list in slot order (an empty slot as an entry of useCount -1); the
   ListToPrivateArray operations share the styles' strings and parts with the array, which is one
   heap block the caller frees alone (emsc_HeapFree); the PrivateNArrayToList operations take the
   entries' parts over and leave the array to the caller. */

Eant_Color *eant_ColorCreate(Eerr_ErrorReport **err);
Eant_Color *eant_ColorCopy(const Eant_Color *source, Eant_Color *target, Eerr_ErrorReport **err);
void eant_ColorFree(Eant_Color **color);
Edlm_List *eant_ColorListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err);
void *eant_ColorListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err);
void eant_ColorPrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);
void eant_ColorPrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);

Eant_PatternFill *eant_PatternFillCreate(Eerr_ErrorReport **err);
Eant_PatternFill *eant_PatternFillCopy(const Eant_PatternFill *source, Eant_PatternFill *target,
                                       Eerr_ErrorReport **err);
void eant_PatternFillFree(Eant_PatternFill **pattern);
Eant_FillPattern *eant_FillPatternCreate(Eerr_ErrorReport **err);
Eant_FillPattern *eant_FillPatternCopy(const Eant_FillPattern *source, Eant_FillPattern *target,
                                       Eerr_ErrorReport **err);
void eant_FillPatternFree(Eant_FillPattern **pattern);
/* A pattern (new when null) of the solid colour alone: solidFill 1, patternFill 0; a pattern fill
   it holds stays. */
Eant_FillPattern *eant_FillPatternSetValues(Eant_FillPattern *pattern, int32_t color, Eerr_ErrorReport **err);
/* Sets a pattern (new when null); with patternFill 1 its pattern fill is set (made when absent)
   with the other values, else it is freed. A pattern made by the call is freed on failure. */
Eant_FillPattern *eant_FillPatternSetAllValues(Eant_FillPattern *pattern, int32_t solidFill, int32_t color,
                                               int32_t patternFill, int32_t scaleCoordSys,
                                               const char *scaleUnits, int32_t positionCoordSys,
                                               const char *positionUnits, double scale, double xsep,
                                               double ysep, Eant_Style *symbol, int32_t colorOverrideFlag,
                                               int32_t overrideColor, Eerr_ErrorReport **err);
/* Sets a pattern fill (new when null; freed again on failure); the units are updated in place and
   the symbol reference is taken over, not copied. */
Eant_PatternFill *eant_PatternFillSetValues(Eant_PatternFill *fill, int32_t scaleCoordSys,
                                            const char *scaleUnits, int32_t positionCoordSys,
                                            const char *positionUnits, double scale, double xsep, double ysep,
                                            Eant_Style *symbol, int32_t colorOverrideFlag,
                                            int32_t overrideColor, Eerr_ErrorReport **err);
/* 1 when both are null or equal (the pixel stack plays no part), else 0. */
int32_t eant_FillPatternCompare(const Eant_FillPattern *a, const Eant_FillPattern *b, Eerr_ErrorReport **err);
int32_t eant_PatternFillCompare(const Eant_PatternFill *a, const Eant_PatternFill *b, Eerr_ErrorReport **err);
void eant_FillPatternPrint(const Eant_FillPattern *pattern, Eerr_ErrorReport **err);
void eant_PatternFillPrint(const Eant_PatternFill *fill, Eerr_ErrorReport **err);
Eant_FillStyle *eant_FillStyleCreate(Eerr_ErrorReport **err);
Eant_FillStyle *eant_FillStyleCopy(const Eant_FillStyle *source, Eant_FillStyle *target,
                                   Eerr_ErrorReport **err);
void eant_FillStyleFree(Eant_FillStyle **style);
Edlm_List *eant_FillStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err);
void *eant_FillStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err);
void eant_FillStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);
void eant_FillStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);

Eant_LineSymbol *eant_LineSymbolCreate(Eerr_ErrorReport **err);
Eant_LineSymbol *eant_LineSymbolCopy(const Eant_LineSymbol *source, Eant_LineSymbol *target,
                                     Eerr_ErrorReport **err);
void eant_LineSymbolFree(Eant_LineSymbol **symbol);
/* Makes the record when null; sets both units in place, the numbers and the override; takes over
   reference as the symbol (not copied). A record made by the call is freed on failure. */
Eant_LineSymbol *eant_LineSymbolSetValues(Eant_LineSymbol *symbol, int32_t scaleCoordSys,
                                          const char *scaleUnits, int32_t positionCoordSys,
                                          const char *positionUnits, double scale, double spacing,
                                          double offset, int32_t effect, Eant_Style *reference,
                                          int32_t colorOverrideFlag, int32_t overrideColor,
                                          Eerr_ErrorReport **err);
int32_t eant_LineSymbolCompare(const Eant_LineSymbol *a, const Eant_LineSymbol *b, Eerr_ErrorReport **err);
void eant_LineSymbolPrint(const Eant_LineSymbol *symbol, Eerr_ErrorReport **err);
/* The effect's quarter turn about (x, y) as a new transform; null (no report) as is. */
_exfr_XForm *eant_LineSymbolEffectMakeTransform(int32_t effect, double x, double y, Eerr_ErrorReport **err);
Eant_LineStyle *eant_LineStyleCreate(Eerr_ErrorReport **err);
/* Copy: the overlaid lines are copied over the destination's first lines; a destination with more
   overlaid lines than the source keeps its extra ones. */
Eant_LineStyle *eant_LineStyleCopy(const Eant_LineStyle *source, Eant_LineStyle *target,
                                   Eerr_ErrorReport **err);
void eant_LineStyleFree(Eant_LineStyle **style);
Edlm_List *eant_LineStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err);
void *eant_LineStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err);
void eant_LineStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);
void eant_LineStylePrivate1ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);
void eant_LineStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);
void eant_LineStylePrivate4ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);

Eant_TextStyle *eant_TextStyleCreate(Eerr_ErrorReport **err);
Eant_TextStyle *eant_TextStyleCopy(const Eant_TextStyle *source, Eant_TextStyle *target,
                                   Eerr_ErrorReport **err);
void eant_TextStyleFree(Eant_TextStyle **style);
Edlm_List *eant_TextStyleListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err);
void *eant_TextStyleListToPrivateArray(Edlm_List *list, int32_t *count, Eerr_ErrorReport **err);
void eant_TextStylePrivate0ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);
void eant_TextStylePrivate2ArrayToList(void *array, int32_t count, Edlm_List *list, Eerr_ErrorReport **err);

/* Frees a line composition's array and sets count to 0; the record stays. */
void eant_LineCompositionFree(Eant_LineComposition *composition);

/* ---------------------------------------------------------------------------------------------
   Numbered styles of a library (colours, fill, line and text styles): one family of operations per
   kind. A style's number is its index in its library's list; an empty slot (null) keeps every
   other number. The list owns its styles: AddToList and AddToLibrary take the style given over
   (with unique 1 and an equal style in the list already, the one given is freed at once and the
   number of the other returned), and only a failed add leaves it the caller's.
   Every operation reports into the slot it takes last;
   AddToList, AddToLibrary and AddToLocalLibrary return 0 on failure (tell it from number 0 by the
   slot), LookupInLibraryByName -1, CopyBetweenLibraries -1 (0 when its final add failed). The
   toolkit record is the one holding the package data; it is needed where a reference names
   another library. A copy or replacement between libraries takes the colours and styles the
   style names along; the override colour of a line symbol or pattern fill whose override is off
   is taken only when it names a colour of the source (else its number is left as it is). */

/* Colours: the renderer target is an Eevg_Color; Evaluate fills defaults (black, opacity 1.0). */
int32_t eant_ColorCompare(const Eant_Color *a, const Eant_Color *b, Eerr_ErrorReport **err);
void eant_ColorPrint(const Eant_Color *style, Eerr_ErrorReport **err);
Eant_Color *eant_ColorSetValues(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, Eant_Color *style,
                                Eerr_ErrorReport **err, ...);
int32_t eant_ColorAddToList(Eant_Color *style, Edlm_List *list, int32_t unique, Eerr_ErrorReport **err);
void eant_ColorDeleteFromList(int32_t number, Edlm_List *list, Eerr_ErrorReport **err);
int32_t eant_ColorAddToLibrary(Eant_Color *style, Eant_StyleLibrary *library, int32_t unique,
                               Eerr_ErrorReport **err);
void eant_ColorDeleteFromLibrary(int32_t number, Eant_StyleLibrary *library, Eerr_ErrorReport **err);
void eant_ColorReplaceInLibrary(Eant_Color *style, int32_t number, Eant_StyleLibrary *library,
                                Eerr_ErrorReport **err);
Eant_Color *eant_ColorLookupInLibrary(Eant_StyleLibrary *library, int32_t number, Eerr_ErrorReport **err);
int32_t eant_ColorLookupInLibraryByName(Eant_StyleLibrary *library, const char *name, Eerr_ErrorReport **err);
void eant_ColorIncrementUseCount(Eant_StyleLibrary *library, int32_t number, Eerr_ErrorReport **err);
void eant_ColorIncrementUseCountByStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        const Eant_Style *style, Eerr_ErrorReport **err);
Edlm_List *eant_ColorGetNamedFromList(Edlm_List *list, const char *fileNodeName, Eerr_ErrorReport **err);
Edlm_List *eant_ColorGetNamedFromLibrary(Eant_AnnotationInfo *info, const char *fileNodeName,
                                         Eerr_ErrorReport **err);
void eant_ColorListClearEvaluatedStyles(Edlm_List *list, Eerr_ErrorReport **err);
Eant_Color *eant_ColorEvaluate(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                               const Eant_Color *style, int32_t followExternal, Eevg_Color *target,
                               Eerr_ErrorReport **err);
Eant_Color *eant_ColorEvaluateFromStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        const Eant_Style *style, int32_t followExternal, Eevg_Color *target,
                                        Eerr_ErrorReport **err);
int32_t eant_ColorCopyBetweenLibraries(int32_t number, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                                       int32_t unique, Eerr_ErrorReport **err);
int32_t eant_ColorCopyBetweenLibs(int32_t number, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                                  Eerr_ErrorReport **err);
void eant_ColorReplaceBetweenLibraries(int32_t sourceNumber, Eant_StyleLibrary *source, int32_t targetNumber,
                                       Eant_StyleLibrary *target, Eerr_ErrorReport **err);
int32_t eant_ColorAddToLocalLibrary(Eant_AnnotationInfo *info, const Eant_Style *style,
                                    Eerr_ErrorReport **err);
/* Fill styles: the renderer target is an Eevg_FillStyle. */
int32_t eant_FillStyleCompare(const Eant_FillStyle *a, const Eant_FillStyle *b, Eerr_ErrorReport **err);
void eant_FillStylePrint(const Eant_FillStyle *style, Eerr_ErrorReport **err);
Eant_FillStyle *eant_FillStyleSetValues(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        Eant_FillStyle *style, Eerr_ErrorReport **err, ...);
int32_t eant_FillStyleAddToList(Eant_FillStyle *style, Edlm_List *list, int32_t unique,
                                Eerr_ErrorReport **err);
void eant_FillStyleDeleteFromList(int32_t number, Edlm_List *list, Eerr_ErrorReport **err);
int32_t eant_FillStyleAddToLibrary(Eant_FillStyle *style, Eant_StyleLibrary *library, int32_t unique,
                                   Eerr_ErrorReport **err);
void eant_FillStyleDeleteFromLibrary(int32_t number, Eant_StyleLibrary *library, Eerr_ErrorReport **err);
void eant_FillStyleReplaceInLibrary(Eant_FillStyle *style, int32_t number, Eant_StyleLibrary *library,
                                    Eerr_ErrorReport **err);
Eant_FillStyle *eant_FillStyleLookupInLibrary(Eant_StyleLibrary *library, int32_t number,
                                              Eerr_ErrorReport **err);
int32_t eant_FillStyleLookupInLibraryByName(Eant_StyleLibrary *library, const char *name,
                                            Eerr_ErrorReport **err);
void eant_FillStyleIncrementUseCount(Eant_StyleLibrary *library, int32_t number, Eerr_ErrorReport **err);
void eant_FillStyleIncrementUseCountByStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                            const Eant_Style *style, Eerr_ErrorReport **err);
Edlm_List *eant_FillStyleGetNamedFromList(Edlm_List *list, const char *fileNodeName, Eerr_ErrorReport **err);
Edlm_List *eant_FillStyleGetNamedFromLibrary(Eant_AnnotationInfo *info, const char *fileNodeName,
                                             Eerr_ErrorReport **err);
void eant_FillStyleListClearEvaluatedStyles(Edlm_List *list, Eerr_ErrorReport **err);
Eant_FillStyle *eant_FillStyleEvaluate(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                       const Eant_FillStyle *style, int32_t followExternal,
                                       Eevg_FillStyle *target, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err);
Eant_FillStyle *eant_FillStyleEvaluateFromStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                                const Eant_Style *style, int32_t followExternal,
                                                Eevg_FillStyle *target, Eant_CoordSysConversion *conversion,
                                                Eerr_ErrorReport **err);
int32_t eant_FillStyleCopyBetweenLibraries(int32_t number, Eant_StyleLibrary *source,
                                           Eant_StyleLibrary *target, int32_t unique, Eerr_ErrorReport **err);
int32_t eant_FillStyleCopyBetweenLibs(int32_t number, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                                      Eerr_ErrorReport **err);
void eant_FillStyleReplaceBetweenLibraries(int32_t sourceNumber, Eant_StyleLibrary *source,
                                           int32_t targetNumber, Eant_StyleLibrary *target,
                                           Eerr_ErrorReport **err);
int32_t eant_FillStyleAddToLocalLibrary(Eant_AnnotationInfo *info, const Eant_Style *style,
                                        Eerr_ErrorReport **err);
/* Line styles: the renderer target is the composition of an Eevg_LineStyle (widths in map
   units through the conversion, renderer colours). */
int32_t eant_LineStyleCompare(const Eant_LineStyle *a, const Eant_LineStyle *b, Eerr_ErrorReport **err);
void eant_LineStylePrint(const Eant_LineStyle *style, Eerr_ErrorReport **err);
Eant_LineStyle *eant_LineStyleSetValues(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        Eant_LineStyle *style, Eerr_ErrorReport **err, ...);
int32_t eant_LineStyleAddToList(Eant_LineStyle *style, Edlm_List *list, int32_t unique,
                                Eerr_ErrorReport **err);
void eant_LineStyleDeleteFromList(int32_t number, Edlm_List *list, Eerr_ErrorReport **err);
int32_t eant_LineStyleAddToLibrary(Eant_LineStyle *style, Eant_StyleLibrary *library, int32_t unique,
                                   Eerr_ErrorReport **err);
void eant_LineStyleDeleteFromLibrary(int32_t number, Eant_StyleLibrary *library, Eerr_ErrorReport **err);
void eant_LineStyleReplaceInLibrary(Eant_LineStyle *style, int32_t number, Eant_StyleLibrary *library,
                                    Eerr_ErrorReport **err);
Eant_LineStyle *eant_LineStyleLookupInLibrary(Eant_StyleLibrary *library, int32_t number,
                                              Eerr_ErrorReport **err);
int32_t eant_LineStyleLookupInLibraryByName(Eant_StyleLibrary *library, const char *name,
                                            Eerr_ErrorReport **err);
void eant_LineStyleIncrementUseCount(Eant_StyleLibrary *library, int32_t number, Eerr_ErrorReport **err);
void eant_LineStyleIncrementUseCountByStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                            const Eant_Style *style, Eerr_ErrorReport **err);
Edlm_List *eant_LineStyleGetNamedFromList(Edlm_List *list, const char *fileNodeName, Eerr_ErrorReport **err);
Edlm_List *eant_LineStyleGetNamedFromLibrary(Eant_AnnotationInfo *info, const char *fileNodeName,
                                             Eerr_ErrorReport **err);
void eant_LineStyleListClearEvaluatedStyles(Edlm_List *list, Eerr_ErrorReport **err);
Eant_LineStyle *eant_LineStyleEvaluate(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                       const Eant_LineStyle *style, int32_t followExternal,
                                       Eevg_LineComposition *target, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err);
Eant_LineStyle *eant_LineStyleEvaluateFromStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                                const Eant_Style *style, int32_t followExternal,
                                                Eevg_LineComposition *target,
                                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
int32_t eant_LineStyleCopyBetweenLibraries(int32_t number, Eant_StyleLibrary *source,
                                           Eant_StyleLibrary *target, int32_t unique, Eerr_ErrorReport **err);
int32_t eant_LineStyleCopyBetweenLibs(int32_t number, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                                      Eerr_ErrorReport **err);
void eant_LineStyleReplaceBetweenLibraries(int32_t sourceNumber, Eant_StyleLibrary *source,
                                           int32_t targetNumber, Eant_StyleLibrary *target,
                                           Eerr_ErrorReport **err);
int32_t eant_LineStyleAddToLocalLibrary(Eant_AnnotationInfo *info, const Eant_Style *style,
                                        Eerr_ErrorReport **err);
/* Text styles: the renderer target is an Eevg_TextStyle (font, spacings, character fill,
   underline and shadow; its lengths are set by eant_GetTextStyle). Evaluate fills the defaults:
   output units, font "galaxy.otl", slant 0, character spacing and extension 1, line spacing 0,
   no underline, no shadow. */
int32_t eant_TextStyleCompare(const Eant_TextStyle *a, const Eant_TextStyle *b, Eerr_ErrorReport **err);
void eant_TextStylePrint(const Eant_TextStyle *style, Eerr_ErrorReport **err);
Eant_TextStyle *eant_TextStyleSetValues(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        Eant_TextStyle *style, Eerr_ErrorReport **err, ...);
int32_t eant_TextStyleAddToList(Eant_TextStyle *style, Edlm_List *list, int32_t unique,
                                Eerr_ErrorReport **err);
void eant_TextStyleDeleteFromList(int32_t number, Edlm_List *list, Eerr_ErrorReport **err);
int32_t eant_TextStyleAddToLibrary(Eant_TextStyle *style, Eant_StyleLibrary *library, int32_t unique,
                                   Eerr_ErrorReport **err);
void eant_TextStyleDeleteFromLibrary(int32_t number, Eant_StyleLibrary *library, Eerr_ErrorReport **err);
void eant_TextStyleReplaceInLibrary(Eant_TextStyle *style, int32_t number, Eant_StyleLibrary *library,
                                    Eerr_ErrorReport **err);
Eant_TextStyle *eant_TextStyleLookupInLibrary(Eant_StyleLibrary *library, int32_t number,
                                              Eerr_ErrorReport **err);
int32_t eant_TextStyleLookupInLibraryByName(Eant_StyleLibrary *library, const char *name,
                                            Eerr_ErrorReport **err);
void eant_TextStyleIncrementUseCount(Eant_StyleLibrary *library, int32_t number, Eerr_ErrorReport **err);
void eant_TextStyleIncrementUseCountByStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                            const Eant_Style *style, Eerr_ErrorReport **err);
Edlm_List *eant_TextStyleGetNamedFromList(Edlm_List *list, const char *fileNodeName, Eerr_ErrorReport **err);
Edlm_List *eant_TextStyleGetNamedFromLibrary(Eant_AnnotationInfo *info, const char *fileNodeName,
                                             Eerr_ErrorReport **err);
void eant_TextStyleListClearEvaluatedStyles(Edlm_List *list, Eerr_ErrorReport **err);
Eant_TextStyle *eant_TextStyleEvaluate(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                       const Eant_TextStyle *style, int32_t followExternal,
                                       Eevg_TextStyle *target, Eant_CoordSysConversion *conversion,
                                       Eerr_ErrorReport **err);
Eant_TextStyle *eant_TextStyleEvaluateFromStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                                const Eant_Style *style, int32_t followExternal,
                                                Eevg_TextStyle *target, Eant_CoordSysConversion *conversion,
                                                Eerr_ErrorReport **err);
int32_t eant_TextStyleCopyBetweenLibraries(int32_t number, Eant_StyleLibrary *source,
                                           Eant_StyleLibrary *target, int32_t unique, Eerr_ErrorReport **err);
int32_t eant_TextStyleCopyBetweenLibs(int32_t number, Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                                      Eerr_ErrorReport **err);
void eant_TextStyleReplaceBetweenLibraries(int32_t sourceNumber, Eant_StyleLibrary *source,
                                           int32_t targetNumber, Eant_StyleLibrary *target,
                                           Eerr_ErrorReport **err);
int32_t eant_TextStyleAddToLocalLibrary(Eant_AnnotationInfo *info, const Eant_Style *style,
                                        Eerr_ErrorReport **err);

/* Text styles for drawing. Evaluate as eant_TextStyleEvaluate, for the drawing; the symbol
   library is what the fill styles' drawing form uses. GetTextStyle makes a new renderer text style
   with its lengths (underline distance, shadow offsets) in map units and the alignment given (null
   keeps centre, centre); the caller frees it with eevg_TextStyleFree. The Ptr form caches it in
   the style (height and angle are the caller's to set) and marks the library evaluated; a second
   call takes the new alignment. Number -1 gives null without a report. */
Eant_TextStyle *eant_TextStyleEvaluateForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                   Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                   const Eant_TextStyle *style, int32_t followExternal,
                                                   Eevg_TextStyle *target,
                                                   Eant_CoordSysConversion *conversion,
                                                   Eerr_ErrorReport **err);
Eevg_TextStyle *eant_GetTextStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                  const Eevg_Align *align, int32_t number,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
Eevg_TextStyle *eant_GetTextStyleForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                              Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                              const Eevg_Align *align, int32_t number,
                                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
Eevg_TextStyle *eant_GetTextStyleForRenderingPtr(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                 Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                 const Eevg_Align *align, int32_t number,
                                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
/* Grows a text's corner box (2 x 4, corner 1 to corner 2 along the text) by the style's character
   fill outline, slant, underline (distance and half the line width) and shadow offset. */
void eant_ModifyBboxByTextStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox,
                                Eerr_ErrorReport **err);

/* A new renderer object for the numbered style, evaluated following external bases (null for
   number -1, without a report); the caller frees it. The Ptr forms cache it in the style (the
   style keeps it until its list's evaluated styles are cleared) and mark the library evaluated. */
Eevg_Color *eant_GetColor(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                          Eerr_ErrorReport **err);
Eevg_Color *eant_GetColorPtr(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                             Eerr_ErrorReport **err);
Eevg_FillStyle *eant_GetFillStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
Eevg_LineStyle *eant_GetLineStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
Eevg_LineStyle *eant_GetLineStylePtr(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                     int32_t number, Eant_CoordSysConversion *conversion,
                                     Eerr_ErrorReport **err);
/* While the flag is non-zero every colour made for the renderer is opaque; returns the flag. */
int32_t eant_ColorSetIgnoreOpacityForEevg(int32_t flag);

/* The default styles, added with unique 1 (a library holding an equal style keeps only that):
   the colour of the renderer colour (black when null) with opacity 1.0, or with the renderer
   colour's opacity; "Filled default color" (fill with colour 0, no outline) and its outline form
   (no fill, outline line style 0; returns its number); "Medium solid default color line". */
void eant_ColorCreateDefault(Eant_StyleLibrary *library, const Eevg_Color *color, Eerr_ErrorReport **err);
void eant_ColorCreateDefaultWithOpacity(Eant_StyleLibrary *library, const Eevg_Color *color,
                                        Eerr_ErrorReport **err);
void eant_FillStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err);
int32_t eant_FillStyleCreateOutlineDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err);
void eant_LineStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err);
/* The default fill style (as above) and the text style "Solid default color Zorude" (output units
   in points, font "galaxy.otl", characters filled with that fill style). */
void eant_TextStyleCreateDefault(Eant_StyleLibrary *library, Eerr_ErrorReport **err);

/* Line compositions and descriptions. A composition made, grown or re-made holds lines
   {color -1, width 0.0}. Copy re-makes the destination when it is shorter than the source, or
   longer and shrink is non-zero; a longer destination otherwise keeps its extra lines. Compare
   gives 1 for equal, 0 otherwise (two nulls are equal). */
Eant_LineComposition *eant_LineCompositionCreate(int32_t count, Eant_LineComposition *composition,
                                                 Eerr_ErrorReport **err);
Eant_LineComposition *eant_LineCompositionSetValues(Eant_LineComposition *composition, int32_t position,
                                                    double width, int32_t color, Eerr_ErrorReport **err);
Eant_LineComposition *eant_LineCompositionCopy(const Eant_LineComposition *source,
                                               Eant_LineComposition *target, int32_t shrink,
                                               Eerr_ErrorReport **err);
int32_t eant_LineCompositionCompare(const Eant_LineComposition *a, const Eant_LineComposition *b,
                                    Eerr_ErrorReport **err);
void eant_LineCompositionPrint(const Eant_LineComposition *composition, Eerr_ErrorReport **err);
Eant_LineDescription *eant_LineDescriptionCreate(Eerr_ErrorReport **err);
Eant_LineDescription *eant_LineDescriptionCopy(const Eant_LineDescription *source,
                                               Eant_LineDescription *target, Eerr_ErrorReport **err);
int32_t eant_LineDescriptionCompare(const Eant_LineDescription *a, const Eant_LineDescription *b,
                                    Eerr_ErrorReport **err);
void eant_LineDescriptionPrint(const Eant_LineDescription *description, Eerr_ErrorReport **err);
void eant_LineDescriptionFree(Eant_LineDescription **description);

/* The parts of a line style as the renderer's, lengths in layer map units (a length in the style's
   units through the conversion; as it is without conversion or units). GetLineComposition fills
   target (re-sized to the composition's count) with the widths and the colours of the library;
   GetLinePattern fills target (re-sized to the pattern's count) with the dash lengths; both return
   target, null on failure. GetArrowEnd gives a new arrow end (freed with eevg_ArrowEndFree) with
   its length converted, or null without a report for a null arrow end. */
Eevg_LineComposition *eant_GetLineComposition(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                              const Eant_LineComposition *composition,
                                              Eevg_LineComposition *target, const Eant_CoordDefinition *units,
                                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
Eevg_LinePattern *eant_GetLinePattern(const Eevg_LinePattern *pattern, Eevg_LinePattern *target,
                                      const Eant_CoordDefinition *units, Eant_CoordSysConversion *conversion,
                                      Eerr_ErrorReport **err);
Eevg_ArrowEnd *eant_GetArrowEnd(const Eevg_ArrowEnd *arrowEnd, const Eant_CoordDefinition *units,
                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);

/* Measures of a numbered line style in layer map units (0 on failure): the first overlaid line's
   width; the arrow wing (arrow length times the sine of the tip angle) when an end is an arrow;
   the width times the package's mitre limit when the join is a mitre; the symbol's extent beside
   the line (|offset| plus half its size) when the style draws its symbol. */
double eant_LineStyleGetWidth(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
double eant_LineStyleGetArrowWingLength(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                        int32_t number, Eant_CoordSysConversion *conversion,
                                        Eerr_ErrorReport **err);
double eant_LineStyleGetMitreLength(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                    Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
double eant_LineStyleGetSymbolScaleAndOffset(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                             int32_t number, Eant_CoordSysConversion *conversion,
                                             Eerr_ErrorReport **err);
/* Grows the corner box (2 x 4) in its own frame by the largest of half the width, the arrow wing
   (withArrows 1), half the mitre length (withMitre 1) and the symbol extent. */
void eant_ModifyBboxByLineStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox, int32_t withArrows,
                                int32_t withMitre, Eerr_ErrorReport **err);
/* The renderer's fill pattern of a fill pattern: its colour from the library, usePattern 1 for a
   symbol pattern (no pixels are made); null without a report for a null pattern. */
Eevg_FillPattern *eant_GetFillPattern(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                      const Eant_FillPattern *pattern, Eerr_ErrorReport **err);
/* The box grown by the outline's line style (no arrows) when the numbered fill style is traced;
   unchanged otherwise. */
void eant_ModifyBboxByFillStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library, int32_t number,
                                Eant_CoordSysConversion *conversion, Egda_BaseData *bbox, int32_t withMitre,
                                Eerr_ErrorReport **err);

/* What a pre-rendered symbol pattern hands to the renderer as its user data: the drawing,
   conversion, style library and symbol library it was made for (borrowed), a copy of the pattern
   fill and of the pattern's colour (opacity 255; null without one), and solidFill. */
typedef struct Eant_PatternFillRenderData {
  Eevg_Drawing *drawing;
  Eant_CoordSysConversion *coordConvert;
  Eant_StyleLibrary *styleLibrary;
  Eant_SymbolLibrary *symbolLibrary;
  Eant_PatternFill *patternFill;
  Eevg_Color *color;
  int32_t solidFill;
} Eant_PatternFillRenderData;
Eant_PatternFillRenderData *eant_PatternFillRenderDataCreate(Eerr_ErrorReport **err);
/* Frees the pattern-fill copy, the colour copy and the record, and clears the pointer. */
void eant_PatternFillRenderDataFree(Eant_PatternFillRenderData **data);
/* The pattern fill drawn once into a tile of four unsigned 8-bit planes (red, green, blue,
   coverage) of one symbol size plus the gaps, in the drawing's device pixels: the symbol centred,
   over the colour when solidFill is 1 and a colour is given, else over nothing. A tile larger
   than the drawing is made at the drawing's size, with a warning (severity 1) in err beside the
   tile. */
Egda_BaseDataStack *eant_RenderPixRectStackCreate(const Eevg_Color *color, Eint_InitToolkitData *toolkit,
                                                  Eevg_Drawing *drawing, Eant_CoordSysConversion *conversion,
                                                  Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                  const Eant_PatternFill *patternFill, int32_t solidFill,
                                                  Eerr_ErrorReport **err);
/* eant_GetFillPattern, with a symbol pattern drawn into its tile for the drawing (null without a
   report for a null pattern). A capped tile's warning is passed on beside the result. */
Eevg_FillPattern *eant_GetFillPatternForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                  Eant_CoordSysConversion *conversion,
                                                  Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                  const Eant_FillPattern *pattern, Eerr_ErrorReport **err);
/* Evaluation for drawing: every base followed, the renderer fill style (required) filled, and
   the symbol pattern of the level that sets the pattern drawn into its tile. The evaluated
   record. */
Eant_FillStyle *eant_FillStyleEvaluateForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                   Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                   const Eant_FillStyle *style, Eevg_FillStyle *target,
                                                   Eant_CoordSysConversion *conversion,
                                                   Eerr_ErrorReport **err);
/* A new renderer fill style of the numbered style evaluated for drawing (null for number -1);
   the Ptr form caches it in the style (the tile stays that of the drawing and conversion of the
   call that made it) and sets the library's evaluated flag. */
Eevg_FillStyle *eant_GetFillStyleForRendering(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                              Eant_CoordSysConversion *conversion, Eant_StyleLibrary *library,
                                              Eant_SymbolLibrary *symbols, int32_t number,
                                              Eerr_ErrorReport **err);
Eevg_FillStyle *eant_GetFillStyleForRenderingPtr(Eint_InitToolkitData *toolkit, Eevg_Drawing *drawing,
                                                 Eant_CoordSysConversion *conversion,
                                                 Eant_StyleLibrary *library, Eant_SymbolLibrary *symbols,
                                                 int32_t number, Eerr_ErrorReport **err);
/* A new renderer line symbol (null without a report for a null symbol): scale, spacing and
   offset in layer map units, each symbol drawn through the symbol element's renderer. The plain
   form draws every symbol at its own size; the fast form scales it by the renderer's factor. */
Eevg_LineSymbol *eant_GetLineSymbol(const Eant_LineSymbol *symbol, Eant_StyleLibrary *library,
                                    Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);
Eevg_LineSymbol *eant_GetLineSymbolFast(const Eant_LineSymbol *symbol, Eant_StyleLibrary *library,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Font list: the renderer's font data base under annotation names */

Eevg_FontDataBaseRecord *eant_FontListCreate(Eerr_ErrorReport **err);
char *eant_FontListLookupFontName(Eevg_FontDataBaseRecord *fontList, const char *fontFileName,
                                  Eerr_ErrorReport **err);
char *eant_FontListLookupFontFileName(Eevg_FontDataBaseRecord *fontList, const char *fontName,
                                      Eerr_ErrorReport **err);
Eevg_FontDataBaseRecord *eant_FontListLookupByFontName(Eevg_FontDataBaseRecord *fontList,
                                                       const char *fontName, Eerr_ErrorReport **err);
Eevg_FontDataBaseRecord *eant_FontListLookupByFontFileName(Eevg_FontDataBaseRecord *fontList,
                                                           const char *fontFileName, Eerr_ErrorReport **err);
/* Clears the pointer only: the font data base is the process's. */
void eant_FontListFree(Eevg_FontDataBaseRecord **fontList);

TAVIRON_END_DECLS

#endif
