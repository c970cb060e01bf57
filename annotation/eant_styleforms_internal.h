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
// Each record is described once, by the items of its members, each stored since the version that
// added it: the design of a version is the previous one plus its items (record::VersionOf), and
// entries of any version move into the record item by item (record::TakeVersion). The current
// forms of colours, line and text styles are the leading members of the records in memory (the
// *Memory designs, never nested: the kit allocates nested records at the design's size). The fill
// style's pattern differs in memory (the pattern fill's pixel stack): it is converted by hand.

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

// The common header of every style: its flags are stored from version 2 on.
#define TAVIRON_EANT_HEADER_ITEMS(Record)                                                          \
  TAVIRON_ITEM(Record, useCount, EMIF_TYPE_S32), TAVIRON_ITEM(Record, styleName, EMIF_TYPE_STRING),  \
      TAVIRON_ITEM(Record, description, EMIF_TYPE_STRING),                                         \
      TAVIRON_ITEM(Record, baseStyle, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),              \
      TAVIRON_ITEM(Record, mask, EMIF_TYPE_U32), TAVIRON_ITEM(Record, flags, EMIF_TYPE_U32).Since(2)

inline constexpr record::Item kColorItems[] = {
    TAVIRON_EANT_HEADER_ITEMS(Eant_Color), TAVIRON_ITEM(Eant_Color, red, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Color, green, EMIF_TYPE_S32), TAVIRON_ITEM(Eant_Color, blue, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Color, opacity, EMIF_TYPE_F64).Since(2)};
inline constexpr record::Design kColor0 = record::VersionOf<kColorItems, 0>("Eant_Color");
inline constexpr record::Design kColor2 = record::VersionOf<kColorItems, 2>("Color2");
inline constexpr record::Design kColor2Memory =
    record::LeadingDesignOf<Eant_Color>("Color2", kColorItems, offsetof(Eant_Color, evaluatedStyle));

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

// Version 1 adds the joins, ends and arrow end; 2 the flags; 4 the symbol along the line.
inline constexpr record::Item kLineStyleItems[] = {
    TAVIRON_EANT_HEADER_ITEMS(Eant_LineStyle),
    TAVIRON_ITEM(Eant_LineStyle, styleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_LineStyle, overLines, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT).Nested(kLineDescription),
    TAVIRON_ITEM(Eant_LineStyle, linePattern, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT).Nested(kEevgSegment),
    TAVIRON_ITEM(Eant_LineStyle, lineJoin, EMIF_TYPE_ENUM).Enum(kJoins).Since(1),
    TAVIRON_ITEM(Eant_LineStyle, markEnd, EMIF_TYPE_ENUM).Enum(kEnds).Since(1),
    TAVIRON_ITEM(Eant_LineStyle, startLineEnd, EMIF_TYPE_ENUM).Enum(kEnds).Since(1),
    TAVIRON_ITEM(Eant_LineStyle, endLineEnd, EMIF_TYPE_ENUM).Enum(kEnds).Since(1),
    TAVIRON_ITEM(Eant_LineStyle, arrowEnd, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgArrowEnd).Since(1),
    TAVIRON_ITEM(Eant_LineStyle, displayLine, EMIF_TYPE_ENUM).Enum(kBooleans).Since(4),
    TAVIRON_ITEM(Eant_LineStyle, useSymbol, EMIF_TYPE_ENUM).Enum(kBooleans).Since(4),
    TAVIRON_ITEM(Eant_LineStyle, lineSymbol, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kLineSymbol).Since(4)};
inline constexpr record::Design kLineStyle0 = record::VersionOf<kLineStyleItems, 0>("Eant_LineStyle");
inline constexpr record::Design kLineStyle1 = record::VersionOf<kLineStyleItems, 1>("LineStyle1");
inline constexpr record::Design kLineStyle2 = record::VersionOf<kLineStyleItems, 2>("LineStyle2");
inline constexpr record::Design kLineStyle4 = record::VersionOf<kLineStyleItems, 4>("LineStyle4");
inline constexpr record::Design kLineStyle4Memory = record::LeadingDesignOf<Eant_LineStyle>(
    "LineStyle4", kLineStyleItems, offsetof(Eant_LineStyle, evaluatedStyle));

// The pattern fill's pixel stack is never stored: its place holds a zero, ignored when read.
inline constexpr record::Item kPatternFillItems[] = {
    TAVIRON_ITEM(Eant_PatternFill, scaleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_PatternFill, positionUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_PatternFill, scale, EMIF_TYPE_F64), TAVIRON_ITEM(Eant_PatternFill, xsep, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_PatternFill, ysep, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_PatternFill, symbol, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle),
    TAVIRON_ITEM(Eant_PatternFill, colorOverrideFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_PatternFill, overrideColor, EMIF_TYPE_S32),
    record::Item::StoredOnly<int32_t>("pixelRectStack", EMIF_TYPE_S32)};
inline constexpr record::Design kPatternFill = record::VersionOf<kPatternFillItems, 0>("Eant_PatternFill");
// The oldest fill pattern knows only its solid colour.
inline constexpr record::Item kFillPatternItems[] = {
    TAVIRON_ITEM(Eant_FillPattern, solidFill, EMIF_TYPE_ENUM).Enum(kBooleans).Since(2),
    TAVIRON_ITEM(Eant_FillPattern, color, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_FillPattern, patternFill, EMIF_TYPE_ENUM).Enum(kBooleans).Since(2),
    TAVIRON_ITEM(Eant_FillPattern, pattern, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kPatternFill).Since(2).ByHand()};
inline constexpr record::Design kFillPattern0 = record::VersionOf<kFillPatternItems, 0>("Eant_FillPattern");
inline constexpr record::Design kFillPattern2 = record::VersionOf<kFillPatternItems, 2>("FillPattern2");
inline constexpr record::Item kFillStyleItems[] = {
    TAVIRON_EANT_HEADER_ITEMS(Eant_FillStyle), TAVIRON_ITEM(Eant_FillStyle, fill, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_FillStyle, trace, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_FillStyle, pattern, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kFillPattern0).Until(1).ByHand(),
    TAVIRON_ITEM(Eant_FillStyle, pattern, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kFillPattern2).Since(2).ByHand(),
    TAVIRON_ITEM(Eant_FillStyle, traceStyle, EMIF_TYPE_S32)};
inline constexpr record::Design kFillStyle0 = record::VersionOf<kFillStyleItems, 0>("Eant_FillStyle");
inline constexpr record::Design kFillStyle2 = record::VersionOf<kFillStyleItems, 2>("FillStyle2");

inline constexpr record::Item kTextShadowItems[] = {TAVIRON_ITEM(Eant_TextShadow, dx, EMIF_TYPE_F64),
                                                    TAVIRON_ITEM(Eant_TextShadow, dy, EMIF_TYPE_F64),
                                                    TAVIRON_ITEM(Eant_TextShadow, style, EMIF_TYPE_S32)};
inline constexpr record::Design kTextShadow = record::DesignOf<Eant_TextShadow>("TextShadow", kTextShadowItems);
inline constexpr record::Item kTextStyleItems[] = {
    TAVIRON_EANT_HEADER_ITEMS(Eant_TextStyle),
    TAVIRON_ITEM(Eant_TextStyle, styleUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition),
    TAVIRON_ITEM(Eant_TextStyle, fontName, EMIF_TYPE_STRING), TAVIRON_ITEM(Eant_TextStyle, textSlant, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_TextStyle, textChSpace, EMIF_TYPE_F64), TAVIRON_ITEM(Eant_TextStyle, textLnSpace, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_TextStyle, textChExt, EMIF_TYPE_F64), TAVIRON_ITEM(Eant_TextStyle, fillStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_TextStyle, underline, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_TextStyle, underlineStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_TextStyle, shadow, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_TextStyle, textShadow, EMIF_TYPE_OBJECT).Nested(kTextShadow),
    TAVIRON_ITEM(Eant_TextStyle, underlineDist, EMIF_TYPE_F64)};
inline constexpr record::Design kTextStyle0 = record::VersionOf<kTextStyleItems, 0>("Eant_TextStyle");
inline constexpr record::Design kTextStyle2 = record::VersionOf<kTextStyleItems, 2>("TextStyle2");
inline constexpr record::Design kTextStyle2Memory = record::LeadingDesignOf<Eant_TextStyle>(
    "TextStyle2", kTextStyleItems, offsetof(Eant_TextStyle, renderStyle));

static_assert(kColor0.Matches() && kColor2.Matches() && kLineDescription.Matches() && kLineSymbol.Matches());
static_assert(kLineStyle0.Matches() && kLineStyle1.Matches() && kLineStyle2.Matches() && kLineStyle4.Matches());
// The current forms are the leading members of the records in memory.
static_assert(kColor2Memory.Matches() && kColor2Memory.size == kColor2.size && record::AtMembers(kColor2));
static_assert(kLineStyle4Memory.Matches() && kLineStyle4Memory.size == kLineStyle4.size &&
              record::AtMembers(kLineStyle4));
static_assert(kTextStyle2Memory.Matches() && kTextStyle2Memory.size == kTextStyle2.size &&
              record::AtMembers(kTextStyle2));
static_assert(kPatternFill.Matches() && kFillPattern0.Matches() && kFillPattern2.Matches());
static_assert(kFillStyle0.Matches() && kFillStyle2.Matches() && record::AtMembers(kFillStyle2));
static_assert(kTextShadow.Matches() && kTextStyle0.Matches() && kTextStyle2.Matches());
// Every style's entries begin with their use count (-1: an empty slot of a stored array).
static_assert(offsetof(Eant_Color, useCount) == 0 && offsetof(Eant_LineStyle, useCount) == 0 &&
              offsetof(Eant_FillStyle, useCount) == 0 && offsetof(Eant_TextStyle, useCount) == 0);

} // namespace taviron::eant

#endif
