// The stored forms of the vector data, the vertex records, the text data and the text records.
// Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_ELEMENTFORMS_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_ELEMENTFORMS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "eant_designs_internal.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "record.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// ---- Stored vector data and vertex records ------------------------------------------------
// The vector data's stored forms, {source, count and array of matrix headers[, smooth]}, and the
// records of the vertex types (polyline, polygon, point) that nest them: a style number and the
// coordinates, the current form with flags first.

inline constexpr const char *kVectorDataSources[] = {"EANT_LOCAL", "EANT_VECTORDATA", "EANT_DESCRIPTORDATA"};
struct MatrixArrayStored {
  int32_t count;
  Egda_BaseData *data;
};
struct VectorDataStored {
  int32_t source;
  MatrixArrayStored coords;
};
struct VectorData2Stored {
  int32_t source;
  MatrixArrayStored coords;
  int32_t smooth;
};
inline constexpr record::Item kVectorDataItems[] = {
    TAVIRON_ITEM(VectorDataStored, source, EMIF_TYPE_ENUM).Enum(kVectorDataSources),
    TAVIRON_ITEM(VectorDataStored, coords, EMIF_COUNTED_ARRAY + EMIF_TYPE_BASEDATA)};
inline constexpr record::Design kVectorDataDesign =
    record::DesignOf<VectorDataStored>("VectorData_Eant", kVectorDataItems);
inline constexpr record::Item kVectorData2Items[] = {
    TAVIRON_ITEM(VectorData2Stored, source, EMIF_TYPE_ENUM).Enum(kVectorDataSources),
    TAVIRON_ITEM(VectorData2Stored, coords, EMIF_COUNTED_ARRAY + EMIF_TYPE_BASEDATA),
    TAVIRON_ITEM(VectorData2Stored, smooth, EMIF_TYPE_S32)};
inline constexpr record::Design kVectorData2Design =
    record::DesignOf<VectorData2Stored>("VectorData_2_Eant", kVectorData2Items);
static_assert(kVectorDataDesign.Matches() && kVectorData2Design.Matches());
// The old form begins as the current one does, but for the smooth flag.
static_assert(offsetof(VectorDataStored, coords) == offsetof(VectorData2Stored, coords));

struct VerticesStored {
  int32_t style;
  VectorDataStored *coords;
};
struct Vertices2Stored {
  uint32_t flags;
  int32_t style;
  VectorData2Stored *coords;
};

// ---- Stored text data and text records ----------------------------------------------------
// The text data's stored form {source, counted byte string}: the leading members of Eant_TextData
// (a counted UTF-16 string has the layout of a counted byte string), whose string the writer turns
// into the 8-bit or 16-bit byte form first. The text records nest it: the old form without flags
// and coordinates, the current one with both.
struct TextDataStored {
  int32_t source;
  Eant_CharStr string;
};
inline constexpr record::Item kTextDataItems[] = {
    TAVIRON_ITEM(TextDataStored, source, EMIF_TYPE_ENUM).Enum(kVectorDataSources),
    TAVIRON_ITEM(TextDataStored, string, EMIF_TYPE_STRING)};
inline constexpr record::Design kTextDataDesign = record::DesignOf<TextDataStored>("Eant_TextData", kTextDataItems);
static_assert(offsetof(TextDataStored, string) == offsetof(Eant_TextData, string) &&
              offsetof(Eant_CharStr, data) == offsetof(Eant_UnicodeStr, data));

struct TextStored {
  int32_t textStyle;
  Eevg_Coord *origin;
  double orientation, scale;
  Eevg_Align *alignment;
  TextDataStored *text;
};
struct Text2Stored {
  uint32_t flags;
  int32_t textStyle;
  Eevg_Coord *origin;
  double orientation;
  VectorData2Stored *coords;
  double scale;
  Eevg_Align *alignment;
  TextDataStored *text;
};
inline constexpr record::Item kTextItems[] = {
    TAVIRON_ITEM(TextStored, textStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(TextStored, origin, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord),
    TAVIRON_ITEM(TextStored, orientation, EMIF_TYPE_F64),
    TAVIRON_ITEM(TextStored, scale, EMIF_TYPE_F64),
    TAVIRON_ITEM(TextStored, alignment, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgAlign),
    TAVIRON_ITEM(TextStored, text, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kTextDataDesign)};
inline constexpr record::Design kTextDesign = record::DesignOf<TextStored>("Eant_Text", kTextItems);
inline constexpr record::Item kText2Items[] = {
    TAVIRON_ITEM(Text2Stored, flags, EMIF_TYPE_U32),
    TAVIRON_ITEM(Text2Stored, textStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Text2Stored, origin, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgCoord),
    TAVIRON_ITEM(Text2Stored, orientation, EMIF_TYPE_F64),
    TAVIRON_ITEM(Text2Stored, coords, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kVectorData2Design),
    TAVIRON_ITEM(Text2Stored, scale, EMIF_TYPE_F64),
    TAVIRON_ITEM(Text2Stored, alignment, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kEevgAlign),
    TAVIRON_ITEM(Text2Stored, text, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kTextDataDesign)};
inline constexpr record::Design kText2Design = record::DesignOf<Text2Stored>("Text2", kText2Items);
static_assert(kTextDataDesign.Matches() && kTextDesign.Matches() && kText2Design.Matches());

// Turns a text data's string just read in its stored byte form back into UTF-16 (8-bit form
// widened, 16-bit form without its leading 0 unit); false after the report (under reporter and
// code) when the 16-bit form is damaged. A record without a string stays as it is.
bool TextDataWidenOnRead(Eant_TextData *data, const char *reporter, int32_t code, Eerr_ErrorReport **err);

} // namespace taviron::eant

#endif
