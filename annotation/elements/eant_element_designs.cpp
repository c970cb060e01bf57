// The stored designs of the element types' records, each described once by its item table: the
// vector data, the text data and the records of rectangles, ellipses, polygons, polylines, points,
// arcs, texts, symbols and groups (the old design of a type first, then the current one).
#include "eant_elementforms_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_symbol.h"
#include "internal.h"

namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// ---- Shapes placed by a centre ----

// (the rectangle's, the ellipse's and the arc's designs are described in
// eant_elementforms_internal.h: their elements read and write them)

// ---- Shapes of vertices, texts ----

// (described in eant_elementforms_internal.h: their elements read and write them)

// ---- Symbols, groups ----

// (the symbol element's designs are described in eant_elementforms_internal.h: its element reads
// and writes them)

constexpr const char *kGroupTypes[] = {"EANT_UNDEFINEDGROUPTYPE", "EANT_GRIDTIC", "EANT_LEGEND", "EANT_SCALEBAR",
                                       "EANT_GCP"};
struct Group {
  int32_t type;
};
constexpr record::Item kGroupItems[] = {TAVIRON_ITEM(Group, type, EMIF_TYPE_ENUM).Enum(kGroupTypes)};
constexpr record::Design kGroup = record::DesignOf<Group>("Group_Eant", kGroupItems);

static_assert(kGroup.Matches());

} // namespace

extern "C" {

Emif_Design *eant_VectorDataDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_VectorDataDesignDefine",
                       {{&kVectorData0, true}, {&kVectorData2, true}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_TextDataDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_TextDataDesignDefine", {{&kTextData}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_RectangleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_RectangleDesignDefine", {{&kRectangle0}, {&kRectangle2}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_EllipseDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_EllipseDesignDefine", {{&kEllipse0}, {&kEllipse2}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_PolygonDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_PolygonDesignDefine", {{&kPolygon0}, {&kPolygon2}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_PolylineDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_PolylineDesignDefine", {{&kPolyline0}, {&kPolyline2}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_PointDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_PointDesignDefine", {{&kPoint0}, {&kPoint2}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_ArcDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_ArcDesignDefine", {{&kArc}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_TextDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_TextDesignDefine", {{&kText0, true}, {&kText2, true}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_SymbolDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_SymbolDesignDefine", {{&kSymbol}, {&kSymbol2}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_GroupDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_GroupDesignDefine", {{&kGroup}}, err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
