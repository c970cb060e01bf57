// The stored designs of the map furniture's parameter records: grid/tic, legend and scale bar,
// each described once by its item table, from which every version a layer may hold follows.
#include "eant_designs_internal.h"
#include "eant_init.h"
#include "eant_legend_internal.h"
#include "internal.h"

namespace record = taviron::record;
using namespace taviron::eant;

namespace {

struct Matrices {
  int32_t count;
  Egda_BaseData *data;
};

// Each record below is its newest stored form; every item names the version that first stores it,
// and the design of a version is the one before it plus its items (record::VersionOf).

// ---- Grid/tic ----

constexpr const char *kUnitTypes[] = {"GT_METERS", "GT_FEET", "GT_DMS", "GT_DD"};

struct GridTic {
  int32_t frameID;
  uint32_t flags;
  Eant_CharStr units;
  int32_t neatLineFlag;
  double neatLineMargin;
  int32_t neatLineStyle, horizLineStyle, vertLineStyle, labelTextStyle;
  int32_t horizFullGrid;
  double horizLengthOutside, horizLengthInside, horizLengthIntersect, horizStartPos, horizSpacing;
  int32_t horizNumberOfTics;
  Eant_CharStr horizLabels;
  int32_t vertFullGrid;
  double vertLengthOutside, vertLengthInside, vertLengthIntersect, vertStartPos, vertSpacing;
  int32_t vertNumberOfTics;
  Eant_CharStr vertLabels;
  double labelMargin;
  Eant_CharStr sizeUnits;
  double labelSize;
  Eant_CoordDefinition *labelSizeUnits;
  Egda_BaseData *frameCorners;
  Egda_BaseData *frameDataCorners;
  Matrices frameSides;
  int32_t unitType;
};

// The tics of one axis; version 2 adds their number, 3 their labels.
#define TAVIRON_EANT_GRID_AXIS(axis)                                                               \
  TAVIRON_ITEM(GridTic, axis##FullGrid, EMIF_TYPE_ENUM).Enum(kBooleans),                            \
      TAVIRON_ITEM(GridTic, axis##LengthOutside, EMIF_TYPE_F64),                                   \
      TAVIRON_ITEM(GridTic, axis##LengthInside, EMIF_TYPE_F64),                                    \
      TAVIRON_ITEM(GridTic, axis##LengthIntersect, EMIF_TYPE_F64),                                 \
      TAVIRON_ITEM(GridTic, axis##StartPos, EMIF_TYPE_F64), TAVIRON_ITEM(GridTic, axis##Spacing, EMIF_TYPE_F64), \
      TAVIRON_ITEM(GridTic, axis##NumberOfTics, EMIF_TYPE_S32).Since(2),                           \
      TAVIRON_ITEM(GridTic, axis##Labels, EMIF_TYPE_STRING).Since(3)
constexpr record::Item kGridTicItems[] = {
    TAVIRON_ITEM(GridTic, frameID, EMIF_TYPE_S32),
    TAVIRON_ITEM(GridTic, flags, EMIF_TYPE_U32).Since(2),
    TAVIRON_ITEM(GridTic, units, EMIF_TYPE_STRING),
    TAVIRON_ITEM(GridTic, neatLineFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(GridTic, neatLineMargin, EMIF_TYPE_F64),
    TAVIRON_ITEM(GridTic, neatLineStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(GridTic, horizLineStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(GridTic, vertLineStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(GridTic, labelTextStyle, EMIF_TYPE_S32),
    TAVIRON_EANT_GRID_AXIS(horiz),
    TAVIRON_EANT_GRID_AXIS(vert),
    TAVIRON_ITEM(GridTic, labelMargin, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(GridTic, sizeUnits, EMIF_TYPE_STRING).Since(3),
    TAVIRON_ITEM(GridTic, labelSize, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(GridTic, labelSizeUnits, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kCoordDefinition).Since(3),
    TAVIRON_ITEM(GridTic, frameCorners, EMIF_POINTER + EMIF_TYPE_BASEDATA).Since(3),
    TAVIRON_ITEM(GridTic, frameDataCorners, EMIF_POINTER + EMIF_TYPE_BASEDATA).Since(3),
    TAVIRON_ITEM(GridTic, frameSides, EMIF_COUNTED_ARRAY + EMIF_TYPE_BASEDATA).Since(4),
    TAVIRON_ITEM(GridTic, unitType, EMIF_TYPE_ENUM).Enum(kUnitTypes).Since(3)};
#undef TAVIRON_EANT_GRID_AXIS
constexpr record::Design kGridTic = record::VersionOf<kGridTicItems, 0>("Eant_GridTic");
constexpr record::Design kGridTic2 = record::VersionOf<kGridTicItems, 2>("GridTic2");
constexpr record::Design kGridTic3 = record::VersionOf<kGridTicItems, 3>("GridTic3");
constexpr record::Design kGridTic4 = record::VersionOf<kGridTicItems, 4>("GridTic4");
static_assert(kGridTic.Matches() && kGridTic2.Matches() && kGridTic3.Matches() && kGridTic4.Matches());
static_assert(record::AtMembers(kGridTic4) && kGridTic4.size == sizeof(GridTic));

// ---- Legend ----

// (described in eant_legend_internal.h: the legend reads and writes them)

// ---- Scale bar ----

struct ScaleBar {
  int32_t frameID;
  uint32_t flags;
  int32_t titleTextStyle, unitsTextStyle;
  Eant_CharStr title;
  int32_t rfFlag;
  Eant_CharStr alignment;
  int32_t kilometers, meters, miles, nauticalMiles, feet, yards;
  double maxLength;
  Eant_CharStr maxLengthUnits;
  Eevg_Coord *upperLeft;
  double mapScale, barRectHeight, barMargin, titleTextScale, unitsTextScale, textMargin;
  Eant_CharStr sizeUnits;
  int32_t red, green, blue;
};
constexpr record::Item kScaleBarItems[] = {
    TAVIRON_ITEM(ScaleBar, frameID, EMIF_TYPE_S32),
    TAVIRON_ITEM(ScaleBar, flags, EMIF_TYPE_U32).Since(2),
    TAVIRON_ITEM(ScaleBar, titleTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(ScaleBar, unitsTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(ScaleBar, title, EMIF_TYPE_STRING),
    TAVIRON_ITEM(ScaleBar, rfFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(ScaleBar, alignment, EMIF_TYPE_STRING),
    TAVIRON_ITEM(ScaleBar, kilometers, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(ScaleBar, meters, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(ScaleBar, miles, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(ScaleBar, nauticalMiles, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(ScaleBar, feet, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(ScaleBar, yards, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(ScaleBar, maxLength, EMIF_TYPE_F64),
    TAVIRON_ITEM(ScaleBar, maxLengthUnits, EMIF_TYPE_STRING).Since(3),
    TAVIRON_ITEM(ScaleBar, upperLeft, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord).Since(3),
    TAVIRON_ITEM(ScaleBar, mapScale, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(ScaleBar, barRectHeight, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(ScaleBar, barMargin, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(ScaleBar, titleTextScale, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(ScaleBar, unitsTextScale, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(ScaleBar, textMargin, EMIF_TYPE_F64).Since(3),
    TAVIRON_ITEM(ScaleBar, sizeUnits, EMIF_TYPE_STRING).Since(3),
    TAVIRON_ITEM(ScaleBar, red, EMIF_TYPE_S32).Since(3),
    TAVIRON_ITEM(ScaleBar, green, EMIF_TYPE_S32).Since(3),
    TAVIRON_ITEM(ScaleBar, blue, EMIF_TYPE_S32).Since(3)};
constexpr record::Design kScaleBar = record::VersionOf<kScaleBarItems, 0>("Eant_ScaleBar");
constexpr record::Design kScaleBar2 = record::VersionOf<kScaleBarItems, 2>("ScaleBar2");
constexpr record::Design kScaleBar3 = record::VersionOf<kScaleBarItems, 3>("ScaleBar3");
static_assert(kScaleBar.Matches() && kScaleBar2.Matches() && kScaleBar3.Matches());
static_assert(record::AtMembers(kScaleBar3) && kScaleBar3.size == sizeof(ScaleBar));

} // namespace

extern "C" {

Emif_Design *eant_GridTicDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_GridTicDesignDefine", {{&kGridTic}, {&kGridTic2}, {&kGridTic3}, {&kGridTic4}},
                       err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_LegendDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_LegendDesignDefine", {{&kLegend}, {&kLegend2}, {&kLegend4}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_ScaleBarDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_ScaleBarDesignDefine", {{&kScaleBar}, {&kScaleBar2}, {&kScaleBar3}}, err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
