// The stored designs of the renderer's style objects, each described once by its item table: the
// renderer's define operations make them, and the records of other packages that hold these
// objects nest them. Not installed.
#ifndef TAVIRON_GRAPHICS_EEVG_DESIGNS_INTERNAL_H
#define TAVIRON_GRAPHICS_EEVG_DESIGNS_INTERNAL_H

#include "eevg.h"
#include "record.h"

namespace taviron::eevg {

// The position in the table is the stored value: 0 is EMSC_FALSE and 1 is EMSC_TRUE, so the order
// must not change.
inline constexpr const char *kFalseTrue[] = {"EMSC_FALSE", "EMSC_TRUE"};

inline constexpr record::Item kCoordItems[] = {TAVIRON_ITEM(Eevg_Coord, x, EMIF_TYPE_F64),
                                               TAVIRON_ITEM(Eevg_Coord, y, EMIF_TYPE_F64)};
// A design joins the struct's name to its item table; a member added to the struct needs its own
// item in that table.
inline constexpr record::Design kCoordDesign = record::DesignOf<Eevg_Coord>("Eevg_Coord", kCoordItems);

inline constexpr const char *kYAligns[] = {"EEVG_TOP", "EEVG_YCENTER", "EEVG_BOTTOM"};
// Value 5 spreads a text along its polyline; 3 and 4 have no name.
inline constexpr const char *kXAligns[] = {"EEVG_LEFT", "EEVG_XCENTER", "EEVG_RIGHT", "", "", "EEVG_FULL"};
// Both members are enums, and Enum ties the number to its name table: an xalign of 2 is
// EEVG_RIGHT, a yalign of 2 EEVG_BOTTOM.
inline constexpr record::Item kAlignItems[] = {TAVIRON_ITEM(Eevg_Align, yalign, EMIF_TYPE_ENUM).Enum(kYAligns),
                                               TAVIRON_ITEM(Eevg_Align, xalign, EMIF_TYPE_ENUM).Enum(kXAligns)};
inline constexpr record::Design kAlignDesign = record::DesignOf<Eevg_Align>("Eevg_Align", kAlignItems);

// The index comes first here, while the renderer's device colour has it fourth, after blue.
inline constexpr record::Item kColorItems[] = {
    TAVIRON_ITEM(Eevg_Color, index, EMIF_TYPE_S32), TAVIRON_ITEM(Eevg_Color, red, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eevg_Color, green, EMIF_TYPE_S32), TAVIRON_ITEM(Eevg_Color, blue, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eevg_Color, opacity, EMIF_TYPE_S32)};
inline constexpr record::Design kColorDesign = record::DesignOf<Eevg_Color>("Eevg_Color", kColorItems);

inline constexpr record::Item kSegmentItems[] = {TAVIRON_ITEM(Eevg_LinePatternSegment, lineMark, EMIF_TYPE_F64),
                                                 TAVIRON_ITEM(Eevg_LinePatternSegment, lineSpace, EMIF_TYPE_F64)};
inline constexpr record::Design kSegmentDesign =
    record::DesignOf<Eevg_LinePatternSegment>("Eevg_LinePatternSegment", kSegmentItems);

// The colour is held through a pointer, so its item nests kColorDesign, which has to be defined
// above this table; the width is a plain number in the struct itself.
inline constexpr record::Item kLineDescriptionItems[] = {
    TAVIRON_ITEM(Eevg_LineDescription, color, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kColorDesign),
    TAVIRON_ITEM(Eevg_LineDescription, width, EMIF_TYPE_F64)};
inline constexpr record::Design kLineDescriptionDesign =
    record::DesignOf<Eevg_LineDescription>("Eevg_LineDescription", kLineDescriptionItems);

// The two flags are stored as enums and share kFalseTrue, so they are described by name and not as
// bare integers.
inline constexpr record::Item kArrowEndItems[] = {
    TAVIRON_ITEM(Eevg_ArrowEnd, baseAngle, EMIF_TYPE_F64), TAVIRON_ITEM(Eevg_ArrowEnd, tipAngle, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eevg_ArrowEnd, length, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eevg_ArrowEnd, filled, EMIF_TYPE_ENUM).Enum(kFalseTrue),
    TAVIRON_ITEM(Eevg_ArrowEnd, stick, EMIF_TYPE_ENUM).Enum(kFalseTrue)};
inline constexpr record::Design kArrowEndDesign = record::DesignOf<Eevg_ArrowEnd>("Eevg_ArrowEnd", kArrowEndItems);

// A design that does not match stops the build here. A new design in this header needs its own
// Matches() term, or it goes unchecked.
static_assert(kCoordDesign.Matches() && kAlignDesign.Matches() && kColorDesign.Matches());
static_assert(kSegmentDesign.Matches() && kLineDescriptionDesign.Matches() && kArrowEndDesign.Matches());

} // namespace taviron::eevg

#endif
