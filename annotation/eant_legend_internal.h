// The stored forms of the legend's record: one description by the items of Eant_Legend, from
// which its three designs follow ("Eant_Legend", "Legend2" with the flags and singleColumnName,
// "Legend4" with otherPatchOutline). Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_LEGEND_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_LEGEND_INTERNAL_H

#include "eant_designs_internal.h"
#include "eant_legend.h"
#include "record.h"

namespace taviron::eant {

// Describes the stored layouts of a legend record at compile time. One item table feeds three
// designs, each taking the items whose starting version is not above its own, and the assertions
// at the end stop the build when a design or the record drifts from the table. The enum name lists
// come first because the items refer to them.
inline constexpr const char *kLegendTitleAlignments[] = {"EEVG_LEFT", "EEVG_XCENTER", "EEVG_RIGHT"};
// Names are given by position alone, with no values beside them, so reordering or inserting one
// changes what the stored enum means.
inline constexpr const char *kLegendPatchAlignments[] = {"EEVG_TOP", "EEVG_YCENTER", "EEVG_BOTTOM"};
// An item without Since belongs to every version. Items stand in stored order, so later additions
// sit in the middle: flags comes second although it starts at version 2. Changing an existing item
// alters each design that includes it.
inline constexpr record::Item kLegendItems[] = {
    TAVIRON_ITEM(Eant_Legend, frameID, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Legend, flags, EMIF_TYPE_U32).Since(2),
    TAVIRON_ITEM(Eant_Legend, titleTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Legend, columnnameTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Legend, descriptorTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Legend, neatLineStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Legend, title, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Eant_Legend, titleAlignment, EMIF_TYPE_ENUM).Enum(kLegendTitleAlignments),
    TAVIRON_ITEM(Eant_Legend, neatlineFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_Legend, titleNeatlineGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, titleRowGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, singleColumnName, EMIF_TYPE_ENUM).Enum(kBooleans).Since(2),
    TAVIRON_ITEM(Eant_Legend, columnnameEntryGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, multiColumnFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_Legend, numEntriesPerCol, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Legend, entryGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, entryColumnGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, leftColorPatch, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_Legend, rightColorPatch, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_Legend, text2patchAlignment, EMIF_TYPE_ENUM).Enum(kLegendPatchAlignments),
    TAVIRON_ITEM(Eant_Legend, patchWidth, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, patchHeight, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, patchOutline, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_Legend, patchTextGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, textStackFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_Legend, textGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Legend, sizeUnits, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Eant_Legend, otherPatchOutline, EMIF_TYPE_ENUM).Enum(kBooleans).Since(4)};
// Takes 25 of the 28 items, leaving out flags, singleColumnName and otherPatchOutline.
inline constexpr record::Design kLegend = record::VersionOf<kLegendItems, 0>("Eant_Legend");
// Takes 27 items; otherPatchOutline, since version 4, is still left out.
inline constexpr record::Design kLegend2 = record::VersionOf<kLegendItems, 2>("Legend2");
inline constexpr record::Design kLegend4 = record::VersionOf<kLegendItems, 4>("Legend4");
static_assert(kLegend.Matches() && kLegend2.Matches() && kLegend4.Matches());
// Only the newest design is held to the layout of Eant_Legend in memory. A member that enlarges
// the record without an item here fails the size check.
static_assert(record::AtMembers(kLegend4) && kLegend4.size == sizeof(Eant_Legend));

} // namespace taviron::eant

#endif
