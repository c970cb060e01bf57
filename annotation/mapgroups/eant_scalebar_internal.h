// What the units of the scale bar share: the stored forms of its record and of a unit, the
// standard units and the division data of the generation. Not installed.
#ifndef TAVIRON_ANNOTATION_MAPGROUPS_EANT_SCALEBAR_INTERNAL_H
#define TAVIRON_ANNOTATION_MAPGROUPS_EANT_SCALEBAR_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "eant_designs_internal.h"
#include "eant_scalebar.h"
#include "eant_style.h"
#include "record.h"

namespace taviron::eant::scalebar {

// The record as stored, newest version last: every item names the version that first stores it.
// The units list after the stored members is held in memory only.
inline constexpr record::Item kScaleBarItems[] = {
    TAVIRON_ITEM(Eant_ScaleBar, frameID, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_ScaleBar, flags, EMIF_TYPE_U32).Since(2),
    TAVIRON_ITEM(Eant_ScaleBar, titleTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_ScaleBar, unitsTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_ScaleBar, title, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Eant_ScaleBar, rfFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_ScaleBar, alignment, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Eant_ScaleBar, kilometers, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_ScaleBar, meters, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_ScaleBar, miles, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_ScaleBar, nauticalMiles, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_ScaleBar, feet, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_ScaleBar, yards, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Eant_ScaleBar, maxLength, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_ScaleBar, maxLengthUnits, EMIF_TYPE_STRING).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, upperLeft, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, mapScale, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, barRectHeight, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, barMargin, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, titleTextScale, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, unitsTextScale, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, textMargin, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, sizeUnits, EMIF_TYPE_STRING).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, red, EMIF_TYPE_S32).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, green, EMIF_TYPE_S32).Since(3),
    TAVIRON_ITEM(Eant_ScaleBar, blue, EMIF_TYPE_S32).Since(3)};
inline constexpr record::Design kScaleBar = record::VersionOf<kScaleBarItems, 0>("Eant_ScaleBar");
inline constexpr record::Design kScaleBar2 = record::VersionOf<kScaleBarItems, 2>("ScaleBar2");
inline constexpr record::Design kScaleBar3 = record::VersionOf<kScaleBarItems, 3>("ScaleBar3");
static_assert(kScaleBar.Matches() && kScaleBar2.Matches() && kScaleBar3.Matches());
static_assert(record::AtMembers(kScaleBar3) && kScaleBar3.size == offsetof(Eant_ScaleBar, unitsList));

inline constexpr record::Item kUnitsItems[] = {TAVIRON_ITEM(Eant_ScaleBarUnits, unitName, EMIF_TYPE_STRING),
                                               TAVIRON_ITEM(Eant_ScaleBarUnits, displayString, EMIF_TYPE_STRING),
                                               TAVIRON_ITEM(Eant_ScaleBarUnits, useUnits, EMIF_TYPE_ENUM).Enum(kBooleans)};
inline constexpr record::Design kUnits = record::DesignOf<Eant_ScaleBarUnits>("Eant_ScaleBarUnits", kUnitsItems);
static_assert(kUnits.Matches());

// The six units the stored switches stand for, in the order of the standard list.
struct StandardUnit {
  const char *unitName;
  const char *displayString;
  int32_t Eant_ScaleBar::*flag;
};
inline constexpr StandardUnit kStandardUnits[] = {
    {"Kilometers", "Kilometers", &Eant_ScaleBar::kilometers},
    {"Meters", "Meters", &Eant_ScaleBar::meters},
    {"Miles", "Miles", &Eant_ScaleBar::miles},
    {"International_Nautical_Miles", "Nautical Miles", &Eant_ScaleBar::nauticalMiles},
    {"Feet", "Feet", &Eant_ScaleBar::feet},
    {"Yards", "Yards", &Eant_ScaleBar::yards}};

// One bar of the generation, in points.
struct ScaleBarData {
  const char *name;        // the unit's display string, else its name (not owned)
  int32_t divisionCount;   // o
  double divisionLength;   // h
  double barLength;        // o * h
  double unitsPerDivision; // f
  int32_t labelStep;       // m
  int32_t subdivisions;    // l
  int32_t offset;          // shift from the anchor, whole points
};

} // namespace taviron::eant::scalebar

// Used by the generation only.
extern "C" {
// The division data of every unit in use (count entries; a heap array), for the longest bar L in
// points; null with a report when the list is empty or a bar would be too long to draw.
taviron::eant::scalebar::ScaleBarData *eant_ScaleBarGenerateData(const Eant_ScaleBar *record, double maxLength,
                                                                 int32_t *count, Eerr_ErrorReport **err);
// The bar's border line and fill style in the library (its colour added with them); -1 on failure.
int32_t eant_ScaleBarCreateBorderLineStyle(Eant_StyleLibrary *library, const Eant_ScaleBar *record,
                                           Eerr_ErrorReport **err);
int32_t eant_ScaleBarCreateSolidFillStyle(Eant_StyleLibrary *library, const Eant_ScaleBar *record,
                                          Eerr_ErrorReport **err);
}

#endif
