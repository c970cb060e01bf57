// The stored form of the grid/tic parameters (Eant_GridTic): one struct, its newest version, carries
// the items, and every version a layer may hold follows from them. The designs' define operation
// and the record's reader and writer share it.
#ifndef TAVIRON_ANNOTATION_MAPGROUPS_EANT_GRIDTIC_INTERNAL_H
#define TAVIRON_ANNOTATION_MAPGROUPS_EANT_GRIDTIC_INTERNAL_H

#include "eant_designs_internal.h"
#include "record.h"

namespace taviron::eant::gridtic {

namespace record = taviron::record;

// An array of matrices as stored (the frame's sides).
struct Matrices {
  int32_t count;
  Egda_BaseData *data;
};

inline constexpr const char *kUnitTypes[] = {"GT_METERS", "GT_FEET", "GT_DMS", "GT_DD"};

// Every item names the version that first stores it; the design of a version is the one before
// it plus its items.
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
inline constexpr record::Item kGridTicItems[] = {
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
inline constexpr record::Design kGridTic = record::VersionOf<kGridTicItems, 0>("Eant_GridTic");
inline constexpr record::Design kGridTic2 = record::VersionOf<kGridTicItems, 2>("GridTic2");
inline constexpr record::Design kGridTic3 = record::VersionOf<kGridTicItems, 3>("GridTic3");
inline constexpr record::Design kGridTic4 = record::VersionOf<kGridTicItems, 4>("GridTic4");
static_assert(kGridTic.Matches() && kGridTic2.Matches() && kGridTic3.Matches() && kGridTic4.Matches());
static_assert(record::AtMembers(kGridTic4) && kGridTic4.size == sizeof(GridTic));

} // namespace taviron::eant::gridtic

#endif
