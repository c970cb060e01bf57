// The stored forms of the vector data, the vertex records, the text data and the text records,
// every version derived from one description of each, and the check of a coordinate part. Not
// installed.
#ifndef TAVIRON_ANNOTATION_EANT_ELEMENTFORMS_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_ELEMENTFORMS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "eant_designs_internal.h"
#include "eant_shape.h"
#include "eant_symbol.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "egda_points.h"
#include "emsc.h"
#include "record.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// ---- Stored vector data and vertex records ------------------------------------------------
// The vector data's stored form {source, count and array of matrix headers, smooth from version 2
// on}, and the records of the vertex types (polyline, polygon, point) that nest it: the flags from
// version 2 on, a style number and the coordinates. Each is described once, by the items of its
// record in memory; the coordinates' stored form differs from their member's (a block in memory),
// so their owners convert them by hand.

inline constexpr const char *kVectorDataSources[] = {"EANT_LOCAL", "EANT_VECTORDATA", "EANT_DESCRIPTORDATA"};
// The stored counted array of matrix headers.
struct MatrixArrayStored {
  int32_t count;
  Egda_BaseData *data;
};
inline constexpr record::Item kVectorDataItems[] = {
    TAVIRON_ITEM(Eant_VectorData, source, EMIF_TYPE_ENUM).Enum(kVectorDataSources),
    TAVIRON_ITEM(Eant_VectorData, coords, EMIF_COUNTED_ARRAY + EMIF_TYPE_BASEDATA).ByHand(),
    TAVIRON_ITEM(Eant_VectorData, smooth, EMIF_TYPE_S32).Since(2)};
inline constexpr record::Design kVectorData0 = record::VersionOf<kVectorDataItems, 0>("VectorData_Eant");
inline constexpr record::Design kVectorData2 = record::VersionOf<kVectorDataItems, 2>("VectorData_2_Eant");
static_assert(kVectorData0.Matches() && kVectorData2.Matches());
// Both versions hold the matrix headers at one place.
inline constexpr std::size_t kVectorDataCoords = offsetof(Eant_VectorData, coords);
static_assert(record::ItemFor(kVectorData0, kVectorDataCoords)->offset ==
                  record::ItemFor(kVectorData2, kVectorDataCoords)->offset &&
              record::ItemFor(kVectorData2, kVectorDataCoords)->size == sizeof(MatrixArrayStored));
// The matrix headers of an entry of either version of the vector data.
inline MatrixArrayStored &StoredMatrices(void *entry) {
  return record::StoredAt<MatrixArrayStored>(kVectorData2, kVectorDataCoords, entry);
}

// A part that the operations can read as coordinates: 2 x n f64 with its values in place, the
// view of its points filled.
inline bool IsCoordinatePart(const Egda_BaseData &part, lower::PointView &points) {
  return lower::ViewPoints(&part, points, 2, 2) && part.count == int64_t{part.rows} * part.columns;
}

// Frees the writer's entry of the vector data (eant_VectorDataCopyToPrivate): its array of headers,
// which share the block's values, then the entry.
inline void FreeWrittenVectorData(void *entry) {
  if (!entry) return;
  emsc_HeapFree(StoredMatrices(entry).data);
  emsc_HeapFree(entry);
}

#define TAVIRON_EANT_VERTEX_ITEMS(Record, style, coords)                                           \
  {TAVIRON_ITEM(Record, flags, EMIF_TYPE_U32).Since(2), TAVIRON_ITEM(Record, style, EMIF_TYPE_S32),   \
   TAVIRON_ITEM(Record, coords, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kVectorData0).Until(1).ByHand(), \
   TAVIRON_ITEM(Record, coords, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kVectorData2).Since(2).ByHand()}
inline constexpr record::Item kPolygonItems[] = TAVIRON_EANT_VERTEX_ITEMS(Eant_Polygon, fillStyle, coords);
inline constexpr record::Item kPolylineItems[] = TAVIRON_EANT_VERTEX_ITEMS(Eant_Polyline, lineStyle, coords);
inline constexpr record::Item kPointItems[] = TAVIRON_EANT_VERTEX_ITEMS(Eant_Point, lineStyle, coord);
#undef TAVIRON_EANT_VERTEX_ITEMS
inline constexpr record::Design kPolygon0 = record::VersionOf<kPolygonItems, 0>("Polygon_Eant");
inline constexpr record::Design kPolygon2 = record::VersionOf<kPolygonItems, 2>("Polygon2");
inline constexpr record::Design kPolyline0 = record::VersionOf<kPolylineItems, 0>("Polyline_Eant");
inline constexpr record::Design kPolyline2 = record::VersionOf<kPolylineItems, 2>("Polyline2");
inline constexpr record::Design kPoint0 = record::VersionOf<kPointItems, 0>("Point_Eant");
inline constexpr record::Design kPoint2 = record::VersionOf<kPointItems, 2>("Point2");
static_assert(kPolygon0.Matches() && kPolygon2.Matches() && kPolyline0.Matches() && kPolyline2.Matches() &&
              kPoint0.Matches() && kPoint2.Matches());
// The current forms are the records' own layouts, which hold their coordinates at one place.
static_assert(record::AtMembers(kPolygon2) && record::AtMembers(kPolyline2) && record::AtMembers(kPoint2));
inline constexpr std::size_t kVertexCoords = offsetof(Eant_Polyline, coords);
static_assert(offsetof(Eant_Polygon, coords) == kVertexCoords && offsetof(Eant_Point, coord) == kVertexCoords);

// ---- Stored text data and text records ----------------------------------------------------
// The text data's stored form {source, counted byte string}: the leading members of Eant_TextData
// (a counted UTF-16 string has the layout of a counted byte string), whose string the writer turns
// into the 8-bit or 16-bit byte form first. The text records nest it, and from version 2 on the
// flags and the coordinates of a text along a line; the current form is the record's layout, but
// for the text data and the coordinates, converted by hand.
struct TextDataStored {
  int32_t source;
  Eant_CharStr string;
};
inline constexpr record::Item kTextDataItems[] = {
    TAVIRON_ITEM(TextDataStored, source, EMIF_TYPE_ENUM).Enum(kVectorDataSources),
    TAVIRON_ITEM(TextDataStored, string, EMIF_TYPE_STRING)};
inline constexpr record::Design kTextData = record::DesignOf<TextDataStored>("Eant_TextData", kTextDataItems);
static_assert(offsetof(TextDataStored, string) == offsetof(Eant_TextData, string) &&
              offsetof(Eant_CharStr, data) == offsetof(Eant_UnicodeStr, data));

inline constexpr record::Item kTextItems[] = {
    TAVIRON_ITEM(Eant_Text, flags, EMIF_TYPE_U32).Since(2),
    TAVIRON_ITEM(Eant_Text, textStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Text, origin, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord),
    TAVIRON_ITEM(Eant_Text, orientation, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Text, coords, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kVectorData2).Since(2).ByHand(),
    TAVIRON_ITEM(Eant_Text, scale, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Text, alignment, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgAlign),
    TAVIRON_ITEM(Eant_Text, text, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kTextData).ByHand()};
inline constexpr record::Design kText0 = record::VersionOf<kTextItems, 0>("Eant_Text");
inline constexpr record::Design kText2 = record::VersionOf<kTextItems, 2>("Text2");
static_assert(kTextData.Matches() && kText0.Matches() && kText2.Matches() && record::AtMembers(kText2));

// Turns a text data's string just read in its stored byte form back into UTF-16 (8-bit form
// widened, 16-bit form without its leading 0 unit); false after the report (under reporter and
// code) when the 16-bit form is damaged. A record without a string stays as it is.
bool TextDataWidenOnRead(Eant_TextData *data, const char *reporter, int32_t code, Eerr_ErrorReport **err);


// ---- Stored symbol records ------------------------------------------------------------------
// The symbol element's record is its current stored form; version 2 adds the flags and the
// colour override.
inline constexpr record::Item kSymbolItems[] = {
    TAVIRON_ITEM(Eant_Symbol, flags, EMIF_TYPE_U32).Since(2),
    TAVIRON_ITEM(Eant_Symbol, center, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord),
    TAVIRON_ITEM(Eant_Symbol, orientation, EMIF_TYPE_F64), TAVIRON_ITEM(Eant_Symbol, scale, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Symbol, symbolData, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Symbol, colorOverrideFlag, EMIF_TYPE_ENUM).Enum(kBooleans).Since(2),
    TAVIRON_ITEM(Eant_Symbol, overrideColor, EMIF_TYPE_S32).Since(2)};
inline constexpr record::Design kSymbol = record::VersionOf<kSymbolItems, 0>("Eant_Symbol");
inline constexpr record::Design kSymbol2 = record::VersionOf<kSymbolItems, 2>("Symbol2");
static_assert(kSymbol.Matches() && kSymbol2.Matches());
static_assert(record::AtMembers(kSymbol2) && kSymbol2.size == sizeof(Eant_Symbol));

// ---- Stored ellipse and rectangle records ------------------------------------------------------
// The shapes placed by a centre store one record each under their own names: the flags from
// version 2 on, the fill style, the centre, two extents and the orientation. The current forms are
// the records' own layouts.
#define TAVIRON_EANT_SHAPE_ITEMS(Record, first, second)                                             \
  {TAVIRON_ITEM(Record, flags, EMIF_TYPE_U32).Since(2), TAVIRON_ITEM(Record, fillStyle, EMIF_TYPE_S32), \
   TAVIRON_ITEM(Record, center, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord),               \
   TAVIRON_ITEM(Record, first, EMIF_TYPE_F64), TAVIRON_ITEM(Record, second, EMIF_TYPE_F64),          \
   TAVIRON_ITEM(Record, orientation, EMIF_TYPE_F64)}
inline constexpr record::Item kRectangleItems[] = TAVIRON_EANT_SHAPE_ITEMS(Eant_Rectangle, width, height);
inline constexpr record::Item kEllipseItems[] = TAVIRON_EANT_SHAPE_ITEMS(Eant_Ellipse, semiMajorAxis, semiMinorAxis);
#undef TAVIRON_EANT_SHAPE_ITEMS
inline constexpr record::Design kRectangle0 = record::VersionOf<kRectangleItems, 0>("Eant_Rectangle");
inline constexpr record::Design kRectangle2 = record::VersionOf<kRectangleItems, 2>("Rectangle2");
inline constexpr record::Design kEllipse0 = record::VersionOf<kEllipseItems, 0>("Eant_Ellipse");
inline constexpr record::Design kEllipse2 = record::VersionOf<kEllipseItems, 2>("Ellipse2");
static_assert(kRectangle0.Matches() && kRectangle2.Matches() && kEllipse0.Matches() && kEllipse2.Matches());
static_assert(record::AtMembers(kRectangle2) && kRectangle2.size == sizeof(Eant_Rectangle) &&
              record::AtMembers(kEllipse2) && kEllipse2.size == sizeof(Eant_Ellipse));

// The arc stores one design in every version: the ellipse's items with the flags throughout, then
// its angles and type. (Its style item is named lineStyle; it holds a fill style.)
inline constexpr const char *kArcTypes[] = {"EEVG_ARC_ONLY", "EEVG_ARC_PIE", "EEVG_ARC_CHORD"};
inline constexpr record::Item kArcItems[] = {
    TAVIRON_ITEM(Eant_Arc, flags, EMIF_TYPE_U32),
    TAVIRON_ITEM(Eant_Arc, lineStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Eant_Arc, center, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord),
    TAVIRON_ITEM(Eant_Arc, semiMajorAxis, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Arc, semiMinorAxis, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Arc, orientation, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Arc, startAngle, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Arc, endAngle, EMIF_TYPE_F64),
    TAVIRON_ITEM(Eant_Arc, type, EMIF_TYPE_ENUM).Enum(kArcTypes)};
inline constexpr record::Design kArc = record::VersionOf<kArcItems, 0>("Eant_Arc");
static_assert(kArc.Matches() && record::AtMembers(kArc) && kArc.size == sizeof(Eant_Arc));

} // namespace taviron::eant

#endif
