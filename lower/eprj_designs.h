// The designs of the map-information records (Eprj_Coordinate, Eprj_Size, Eprj_MapInfo), for the
// projection family and for the records of other packages that nest map information.
#ifndef TAVIRON_LOWER_EPRJ_DESIGNS_H
#define TAVIRON_LOWER_EPRJ_DESIGNS_H

#include <cstdint>

#include "emif.h"
#include "eprj.h"
#include "record.h"

namespace taviron::eprj {

// The pointer kind and the record type are added into one code, so a single item type says both
// that the field is a pointer and that it points to a record. Each item with this code below also
// names the design of that record through Nested. Being inline, the constants of this header are
// one object however many source files include it.
inline constexpr int32_t kPointerToRecord = EMIF_POINTER + EMIF_TYPE_RECORD; // 1026
inline constexpr int32_t kDoubles = EMIF_COUNTED_ARRAY + EMIF_TYPE_F64;      // 526

inline constexpr record::Item kCoordinateItems[] = {TAVIRON_ITEM(Eprj_Coordinate, x, EMIF_TYPE_F64),
                                                    TAVIRON_ITEM(Eprj_Coordinate, y, EMIF_TYPE_F64)};
inline constexpr record::Design kCoordinateDesign = record::DesignOf<Eprj_Coordinate>("Eprj_Coordinate", kCoordinateItems);

inline constexpr record::Item kSizeItems[] = {TAVIRON_ITEM(Eprj_Size, width, EMIF_TYPE_F64),
                                              TAVIRON_ITEM(Eprj_Size, height, EMIF_TYPE_F64)};
inline constexpr record::Design kSizeDesign = record::DesignOf<Eprj_Size>("Eprj_Size", kSizeItems);

// The coordinate and size designs must stand above this table, since its pointer items take them
// by name; both centers share the coordinate design.
inline constexpr record::Item kMapInfoItems[] = {
    TAVIRON_ITEM(Eprj_MapInfo, proName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Eprj_MapInfo, upperLeftCenter, kPointerToRecord).Nested(kCoordinateDesign),
    TAVIRON_ITEM(Eprj_MapInfo, lowerRightCenter, kPointerToRecord).Nested(kCoordinateDesign),
    TAVIRON_ITEM(Eprj_MapInfo, pixelSize, kPointerToRecord).Nested(kSizeDesign),
    TAVIRON_ITEM(Eprj_MapInfo, units, EMIF_TYPE_STRING)};
inline constexpr record::Design kMapInfoDesign = record::DesignOf<Eprj_MapInfo>("Eprj_MapInfo", kMapInfoItems);

} // namespace taviron::eprj

#endif
