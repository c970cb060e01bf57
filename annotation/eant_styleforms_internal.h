// The stored forms of the styles of a style library, one design per stored version. Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_STYLEFORMS_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_STYLEFORMS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "eant_designs_internal.h"
#include "eant_style.h"
#include "record.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// ---- Stored forms of the styles -----------------------------------------------------------
// Every form is a struct of its own: stored arrays hold them. The current forms of colours, line
// and text styles (Color2, LineStyle4, TextStyle2) are also the leading members of the records
// in memory, described by the same items (the *Memory designs, never nested: the kit allocates
// nested records at the design's size). The fill style's parts differ in memory (the pattern
// fill's pixel stack).

inline constexpr const char *kJoins[] = {"EEVG_ROUND_JOIN", "EEVG_BUTT_JOIN", "EEVG_BEVEL_JOIN", "EEVG_MITRE_JOIN"};
inline constexpr const char *kEnds[] = {"EEVG_ROUND_END", "EEVG_BUTT_END", "EEVG_SQUARE_END", "EEVG_ARROW_END"};
inline constexpr const char *kReversedBooleans[] = {"EMSC_TRUE", "EMSC_FALSE"};
inline constexpr const char *kSymbolEffects[] = {"EANT_LINESYMBOL_ASIS", "EANT_LINESYMBOL_ROTATE90",
                                                 "EANT_LINESYMBOL_ROTATE180", "EANT_LINESYMBOL_ROTATE270"};

// A stored counted array of records {count, entries}.
struct StoredArray {
  int32_t count;
  void *data;
};

// The common header of the oldest forms (no flags), and of the later ones.
#define TAVIRON_EANT_HEADER_ITEMS(Record)                                                          \
  TAVIRON_ITEM(Record, useCount, EMIF_TYPE_S32), TAVIRON_ITEM(Record, styleName, EMIF_TYPE_STRING),  \
      TAVIRON_ITEM(Record, description, EMIF_TYPE_STRING),                                         \
      TAVIRON_ITEM(Record, baseStyle, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),              \
      TAVIRON_ITEM(Record, mask, EMIF_TYPE_U32)
#define TAVIRON_EANT_HEADER2_ITEMS(Record)                                                         \
  TAVIRON_EANT_HEADER_ITEMS(Record), TAVIRON_ITEM(Record, flags, EMIF_TYPE_U32)

struct Color0 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  int32_t red, green, blue;
};
inline constexpr record::Item kColor0Items[] = {
    TAVIRON_EANT_HEADER_ITEMS(Color0), TAVIRON_ITEM(Color0, red, EMIF_TYPE_S32),
    TAVIRON_ITEM(Color0, green, EMIF_TYPE_S32), TAVIRON_ITEM(Color0, blue, EMIF_TYPE_S32)};
inline constexpr record::Design kColor0 = record::DesignOf<Color0>("Eant_Color", kColor0Items);
// The current form as its own struct (what stored arrays hold), and as the leading members of
// the record in memory (what copies and frees of a colour walk): one item list, one layout.
struct Color2 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  uint32_t flags;
  int32_t red, green, blue;
  double opacity;
};
#define TAVIRON_EANT_COLOR2_ITEMS(Record)                                                          \
  TAVIRON_EANT_HEADER2_ITEMS(Record), TAVIRON_ITEM(Record, red, EMIF_TYPE_S32),                     \
      TAVIRON_ITEM(Record, green, EMIF_TYPE_S32), TAVIRON_ITEM(Record, blue, EMIF_TYPE_S32),        \
      TAVIRON_ITEM(Record, opacity, EMIF_TYPE_F64)
inline constexpr record::Item kColor2Items[] = {TAVIRON_EANT_COLOR2_ITEMS(Color2)};
inline constexpr record::Design kColor2 = record::DesignOf<Color2>("Color2", kColor2Items);
inline constexpr record::Item kColor2MemoryItems[] = {TAVIRON_EANT_COLOR2_ITEMS(Eant_Color)};
inline constexpr record::Design kColor2Memory =
    record::LeadingDesignOf<Eant_Color>("Color2", kColor2MemoryItems, offsetof(Eant_Color, evaluatedStyle));

inline constexpr record::Item kLineDescriptionItems[] = {TAVIRON_ITEM(Eant_LineDescription, color, EMIF_TYPE_S32),
                                                         TAVIRON_ITEM(Eant_LineDescription, width, EMIF_TYPE_F64)};
inline constexpr record::Design kLineDescription =
    record::DesignOf<Eant_LineDescription>("Eant_LineDescription", kLineDescriptionItems);
inline constexpr record::Item kLineSymbolItems[] = {
    TAVIRON_ITEM(Eant_LineSymbol, scaleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_LineSymbol, positionUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_LineSymbol, scale, EMIF_TYPE_F64), TAVIRON_ITEM(Eant_LineSymbol, spacing, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_LineSymbol, offset, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_LineSymbol, effect, EMIF_TYPE_ENUM).Enum(kSymbolEffects),
    TAVIRON_ITEM(Eant_LineSymbol, symbol, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_LineSymbol, colorOverrideFlag, EMIF_TYPE_ENUM).Enum(kReversedBooleans),
    TAVIRON_ITEM(Eant_LineSymbol, overrideColor, EMIF_TYPE_S32)};
inline constexpr record::Design kLineSymbol = record::DesignOf<Eant_LineSymbol>("Eant_LineSymbol", kLineSymbolItems);

// The line-style forms share their leading members: 0 ends after linePattern, 1 adds the joins,
// ends and arrow end, 2 also carries flags after mask.
struct LineStyle0 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  Eant_CoordDefinition *styleUnits;
  Eant_LineComposition overLines;
  Eevg_LinePattern linePattern;
};
struct LineStyle1 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  Eant_CoordDefinition *styleUnits;
  Eant_LineComposition overLines;
  Eevg_LinePattern linePattern;
  int32_t lineJoin, markEnd, startLineEnd, endLineEnd;
  Eevg_ArrowEnd *arrowEnd;
};
struct LineStyle2 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  uint32_t flags;
  Eant_CoordDefinition *styleUnits;
  Eant_LineComposition overLines;
  Eevg_LinePattern linePattern;
  int32_t lineJoin, markEnd, startLineEnd, endLineEnd;
  Eevg_ArrowEnd *arrowEnd;
};
#define TAVIRON_EANT_LINE_ITEMS(Record)                                                            \
  TAVIRON_ITEM(Record, styleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),       \
      TAVIRON_ITEM(Record, overLines, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT).Nested(kLineDescription), \
      TAVIRON_ITEM(Record, linePattern, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT).Nested(kEevgSegment)
#define TAVIRON_EANT_LINE_END_ITEMS(Record)                                                        \
  TAVIRON_ITEM(Record, lineJoin, EMIF_TYPE_ENUM).Enum(kJoins),                                     \
      TAVIRON_ITEM(Record, markEnd, EMIF_TYPE_ENUM).Enum(kEnds),                                    \
      TAVIRON_ITEM(Record, startLineEnd, EMIF_TYPE_ENUM).Enum(kEnds),                               \
      TAVIRON_ITEM(Record, endLineEnd, EMIF_TYPE_ENUM).Enum(kEnds),                                 \
      TAVIRON_ITEM(Record, arrowEnd, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgArrowEnd)
inline constexpr record::Item kLineStyle0Items[] = {TAVIRON_EANT_HEADER_ITEMS(LineStyle0),
                                                    TAVIRON_EANT_LINE_ITEMS(LineStyle0)};
inline constexpr record::Design kLineStyle0 = record::DesignOf<LineStyle0>("Eant_LineStyle", kLineStyle0Items);
inline constexpr record::Item kLineStyle1Items[] = {TAVIRON_EANT_HEADER_ITEMS(LineStyle1),
                                                    TAVIRON_EANT_LINE_ITEMS(LineStyle1),
                                                    TAVIRON_EANT_LINE_END_ITEMS(LineStyle1)};
inline constexpr record::Design kLineStyle1 = record::DesignOf<LineStyle1>("LineStyle1", kLineStyle1Items);
inline constexpr record::Item kLineStyle2Items[] = {TAVIRON_EANT_HEADER2_ITEMS(LineStyle2),
                                                    TAVIRON_EANT_LINE_ITEMS(LineStyle2),
                                                    TAVIRON_EANT_LINE_END_ITEMS(LineStyle2)};
inline constexpr record::Design kLineStyle2 = record::DesignOf<LineStyle2>("LineStyle2", kLineStyle2Items);
struct LineStyle4 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  uint32_t flags;
  Eant_CoordDefinition *styleUnits;
  Eant_LineComposition overLines;
  Eevg_LinePattern linePattern;
  int32_t lineJoin, markEnd, startLineEnd, endLineEnd;
  Eevg_ArrowEnd *arrowEnd;
  int32_t displayLine, useSymbol;
  Eant_LineSymbol *lineSymbol;
};
#define TAVIRON_EANT_LINE4_ITEMS(Record)                                                           \
  TAVIRON_EANT_HEADER2_ITEMS(Record), TAVIRON_EANT_LINE_ITEMS(Record), TAVIRON_EANT_LINE_END_ITEMS(Record), \
      TAVIRON_ITEM(Record, displayLine, EMIF_TYPE_ENUM).Enum(kBooleans),                           \
      TAVIRON_ITEM(Record, useSymbol, EMIF_TYPE_ENUM).Enum(kBooleans),                             \
      TAVIRON_ITEM(Record, lineSymbol, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kLineSymbol)
inline constexpr record::Item kLineStyle4Items[] = {TAVIRON_EANT_LINE4_ITEMS(LineStyle4)};
inline constexpr record::Design kLineStyle4 = record::DesignOf<LineStyle4>("LineStyle4", kLineStyle4Items);
inline constexpr record::Item kLineStyle4MemoryItems[] = {TAVIRON_EANT_LINE4_ITEMS(Eant_LineStyle)};
inline constexpr record::Design kLineStyle4Memory = record::LeadingDesignOf<Eant_LineStyle>(
    "LineStyle4", kLineStyle4MemoryItems, offsetof(Eant_LineStyle, evaluatedStyle));

struct PatternFill {
  Eant_CoordDefinition *scaleUnits;
  Eant_CoordDefinition *positionUnits;
  double scale, xsep, ysep;
  Eant_Style *symbol;
  int32_t colorOverrideFlag;
  int32_t overrideColor;
  int32_t pixelRectStack; // written as 0, ignored when read
};
inline constexpr record::Item kPatternFillItems[] = {
    TAVIRON_ITEM(PatternFill, scaleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(PatternFill, positionUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(PatternFill, scale, EMIF_TYPE_F64), TAVIRON_ITEM(PatternFill, xsep, EMIF_TYPE_F64),
    TAVIRON_ITEM(PatternFill, ysep, EMIF_TYPE_F64),
    TAVIRON_ITEM(PatternFill, symbol, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(PatternFill, colorOverrideFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(PatternFill, overrideColor, EMIF_TYPE_S32), TAVIRON_ITEM(PatternFill, pixelRectStack, EMIF_TYPE_S32)};
inline constexpr record::Design kPatternFill = record::DesignOf<PatternFill>("Eant_PatternFill", kPatternFillItems);
struct FillPattern0 {
  int32_t color;
};
inline constexpr record::Item kFillPattern0Items[] = {TAVIRON_ITEM(FillPattern0, color, EMIF_TYPE_S32)};
inline constexpr record::Design kFillPattern0 = record::DesignOf<FillPattern0>("Eant_FillPattern", kFillPattern0Items);
struct FillPattern2 {
  int32_t solidFill;
  int32_t color;
  int32_t patternFill;
  PatternFill *pattern;
};
inline constexpr record::Item kFillPattern2Items[] = {
    TAVIRON_ITEM(FillPattern2, solidFill, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(FillPattern2, color, EMIF_TYPE_S32),
    TAVIRON_ITEM(FillPattern2, patternFill, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(FillPattern2, pattern, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kPatternFill)};
inline constexpr record::Design kFillPattern2 = record::DesignOf<FillPattern2>("FillPattern2", kFillPattern2Items);
struct FillStyle0 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  int32_t fill, trace;
  FillPattern0 *pattern;
  int32_t traceStyle;
};
struct FillStyle2 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  uint32_t flags;
  int32_t fill, trace;
  FillPattern2 *pattern;
  int32_t traceStyle;
};
inline constexpr record::Item kFillStyle0Items[] = {
    TAVIRON_EANT_HEADER_ITEMS(FillStyle0), TAVIRON_ITEM(FillStyle0, fill, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(FillStyle0, trace, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(FillStyle0, pattern, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kFillPattern0),
    TAVIRON_ITEM(FillStyle0, traceStyle, EMIF_TYPE_S32)};
inline constexpr record::Design kFillStyle0 = record::DesignOf<FillStyle0>("Eant_FillStyle", kFillStyle0Items);
inline constexpr record::Item kFillStyle2Items[] = {
    TAVIRON_EANT_HEADER2_ITEMS(FillStyle2), TAVIRON_ITEM(FillStyle2, fill, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(FillStyle2, trace, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(FillStyle2, pattern, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kFillPattern2),
    TAVIRON_ITEM(FillStyle2, traceStyle, EMIF_TYPE_S32)};
inline constexpr record::Design kFillStyle2 = record::DesignOf<FillStyle2>("FillStyle2", kFillStyle2Items);

inline constexpr record::Item kTextShadowItems[] = {TAVIRON_ITEM(Eant_TextShadow, dx, EMIF_TYPE_F64),
                                                    TAVIRON_ITEM(Eant_TextShadow, dy, EMIF_TYPE_F64),
                                                    TAVIRON_ITEM(Eant_TextShadow, style, EMIF_TYPE_S32)};
inline constexpr record::Design kTextShadow = record::DesignOf<Eant_TextShadow>("TextShadow", kTextShadowItems);
struct TextStyle0 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  Eant_CoordDefinition *styleUnits;
  Eant_CharStr fontName;
  double textSlant, textChSpace, textLnSpace, textChExt;
  int32_t fillStyle, underline, underlineStyle, shadow;
  Eant_TextShadow textShadow;
  double underlineDist;
};
#define TAVIRON_EANT_TEXT_ITEMS(Record)                                                            \
  TAVIRON_ITEM(Record, styleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),       \
      TAVIRON_ITEM(Record, fontName, EMIF_TYPE_STRING), TAVIRON_ITEM(Record, textSlant, EMIF_TYPE_F64), \
      TAVIRON_ITEM(Record, textChSpace, EMIF_TYPE_F64), TAVIRON_ITEM(Record, textLnSpace, EMIF_TYPE_F64), \
      TAVIRON_ITEM(Record, textChExt, EMIF_TYPE_F64), TAVIRON_ITEM(Record, fillStyle, EMIF_TYPE_S32),    \
      TAVIRON_ITEM(Record, underline, EMIF_TYPE_ENUM).Enum(kBooleans),                             \
      TAVIRON_ITEM(Record, underlineStyle, EMIF_TYPE_S32),                                         \
      TAVIRON_ITEM(Record, shadow, EMIF_TYPE_ENUM).Enum(kBooleans),                                \
      TAVIRON_ITEM(Record, textShadow, EMIF_TYPE_OBJECT).Nested(kTextShadow),                       \
      TAVIRON_ITEM(Record, underlineDist, EMIF_TYPE_F64)
inline constexpr record::Item kTextStyle0Items[] = {TAVIRON_EANT_HEADER_ITEMS(TextStyle0),
                                                    TAVIRON_EANT_TEXT_ITEMS(TextStyle0)};
inline constexpr record::Design kTextStyle0 = record::DesignOf<TextStyle0>("Eant_TextStyle", kTextStyle0Items);
struct TextStyle2 {
  int32_t useCount;
  Eant_CharStr styleName;
  Eant_CharStr description;
  Eant_Style *baseStyle;
  uint32_t mask;
  uint32_t flags;
  Eant_CoordDefinition *styleUnits;
  Eant_CharStr fontName;
  double textSlant, textChSpace, textLnSpace, textChExt;
  int32_t fillStyle, underline, underlineStyle, shadow;
  Eant_TextShadow textShadow;
  double underlineDist;
};
inline constexpr record::Item kTextStyle2Items[] = {TAVIRON_EANT_HEADER2_ITEMS(TextStyle2),
                                                    TAVIRON_EANT_TEXT_ITEMS(TextStyle2)};
inline constexpr record::Design kTextStyle2 = record::DesignOf<TextStyle2>("TextStyle2", kTextStyle2Items);
inline constexpr record::Item kTextStyle2MemoryItems[] = {TAVIRON_EANT_HEADER2_ITEMS(Eant_TextStyle),
                                                          TAVIRON_EANT_TEXT_ITEMS(Eant_TextStyle)};
inline constexpr record::Design kTextStyle2Memory = record::LeadingDesignOf<Eant_TextStyle>(
    "TextStyle2", kTextStyle2MemoryItems, offsetof(Eant_TextStyle, renderStyle));

static_assert(kColor0.Matches() && kColor2.Matches() && kLineDescription.Matches() && kLineSymbol.Matches());
static_assert(kLineStyle0.Matches() && kLineStyle1.Matches() && kLineStyle2.Matches() && kLineStyle4.Matches());
// The stored structs of the current forms are the leading members of the records in memory.
static_assert(kColor2Memory.Matches() && kColor2Memory.size == kColor2.size);
static_assert(kLineStyle4Memory.Matches() && kLineStyle4Memory.size == kLineStyle4.size);
static_assert(kTextStyle2Memory.Matches() && kTextStyle2Memory.size == kTextStyle2.size);
static_assert(kPatternFill.Matches() && kFillPattern0.Matches() && kFillPattern2.Matches());
static_assert(kFillStyle0.Matches() && kFillStyle2.Matches());
static_assert(kTextShadow.Matches() && kTextStyle0.Matches() && kTextStyle2.Matches());

} // namespace taviron::eant

#endif
