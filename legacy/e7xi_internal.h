// Legacy 7.x images: what the units share (the stored designs of the format, the packing table,
// byte positions, the companions' reading helpers). Not part of the C interface.
#ifndef TAVIRON_LEGACY_E7XI_INTERNAL_H
#define TAVIRON_LEGACY_E7XI_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "e7xi.h"
#include "record.h"

namespace taviron::e7xi {

inline constexpr char kHeadWord[] = "HEAD74";
inline constexpr char kTrailWord[] = "TRAIL74";
inline constexpr char kDescriptorWord[] = "DESCRIPTOR~";
inline constexpr int32_t kHeadWordSize = 6;
inline constexpr int32_t kTrailWordSize = 7;
inline constexpr int32_t kDescriptorWordSize = 11;
inline constexpr int32_t kPadding = 512;
inline constexpr int32_t kClassNamePadding = 128;
inline constexpr int32_t kTableEntries = 256;
inline constexpr char kPaddingMark[] = "LNB";

// The packing table, indexed by ipack.
struct Packing {
  int32_t bits;
  double bytes;
  int32_t pixelType;
};
inline constexpr Packing kPackings[] = {{8, 1.0, EGDA_TYPE_U8}, {4, 0.5, EGDA_TYPE_U4}, {16, 2.0, EGDA_TYPE_U16}};
inline bool ValidPacking(int32_t ipack) { return ipack >= E7XI_PACK_8BIT && ipack <= E7XI_PACK_16BIT; }

// ---- Stored designs ----

inline constexpr int32_t kChars = EMIF_FIXED_ARRAY + EMIF_TYPE_CHAR;

inline constexpr record::Item kHeaderItems[] = {
    TAVIRON_ITEM(E7xi_Header, hdword, kChars),        TAVIRON_ITEM(E7xi_Header, ipack, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_Header, nbands, EMIF_TYPE_U16), TAVIRON_ITEM(E7xi_Header, filler1, kChars),
    TAVIRON_ITEM(E7xi_Header, rcols, EMIF_TYPE_S32),  TAVIRON_ITEM(E7xi_Header, rows, EMIF_TYPE_S32),
    TAVIRON_ITEM(E7xi_Header, rx, EMIF_TYPE_S32),     TAVIRON_ITEM(E7xi_Header, ry, EMIF_TYPE_S32),
    TAVIRON_ITEM(E7xi_Header, filler2, kChars),       TAVIRON_ITEM(E7xi_Header, maptyp, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_Header, nclass, EMIF_TYPE_U16), TAVIRON_ITEM(E7xi_Header, filler3, kChars),
    TAVIRON_ITEM(E7xi_Header, iautyp, EMIF_TYPE_U16), TAVIRON_ITEM(E7xi_Header, acre, EMIF_TYPE_F32),
    TAVIRON_ITEM(E7xi_Header, xmap, EMIF_TYPE_F32),   TAVIRON_ITEM(E7xi_Header, ymap, EMIF_TYPE_F32),
    TAVIRON_ITEM(E7xi_Header, xcell, EMIF_TYPE_F32),  TAVIRON_ITEM(E7xi_Header, ycell, EMIF_TYPE_F32)};
inline constexpr record::Design kHeader = record::DesignOf<E7xi_Header>("E7xi_Header", kHeaderItems);
static_assert(kHeader.Matches() && sizeof(E7xi_Header) == E7XI_HEADER_SIZE);

inline constexpr record::Item kTrailerLANItems[] = {
    TAVIRON_ITEM(E7xi_TrailerLAN, trword, kChars),
    TAVIRON_ITEM(E7xi_TrailerLAN, band, EMIF_TYPE_U8),
    TAVIRON_ITEM(E7xi_TrailerLAN, maxval1, EMIF_TYPE_U8),
    TAVIRON_ITEM(E7xi_TrailerLAN, minval1, EMIF_TYPE_U8),
    TAVIRON_ITEM(E7xi_TrailerLAN, filler1, kChars),
    TAVIRON_ITEM(E7xi_TrailerLAN, rmean, EMIF_TYPE_F32),
    TAVIRON_ITEM(E7xi_TrailerLAN, rmode, EMIF_TYPE_F32),
    TAVIRON_ITEM(E7xi_TrailerLAN, rmed, EMIF_TYPE_F32),
    TAVIRON_ITEM(E7xi_TrailerLAN, rstdev, EMIF_TYPE_F32),
    TAVIRON_ITEM(E7xi_TrailerLAN, maxval2, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_TrailerLAN, minval2, EMIF_TYPE_U16),
    TAVIRON_ITEM(E7xi_TrailerLAN, filler2, kChars),
    TAVIRON_ITEM(E7xi_TrailerLAN, histogram, EMIF_FIXED_ARRAY + EMIF_TYPE_F32)};
inline constexpr record::Design kTrailerLAN = record::DesignOf<E7xi_TrailerLAN>("E7xi_TrailerLAN", kTrailerLANItems);
static_assert(kTrailerLAN.Matches() && sizeof(E7xi_TrailerLAN) == E7XI_TRAILER_LAN_SIZE);

inline constexpr record::Item kTrailerGISItems[] = {
    TAVIRON_ITEM(E7xi_TrailerGIS, trword1, kChars),
    TAVIRON_ITEM(E7xi_TrailerGIS, filler1, kChars),
    TAVIRON_ITEM(E7xi_TrailerGIS, name, kChars),
    TAVIRON_ITEM(E7xi_TrailerGIS, filler2, kChars),
    TAVIRON_ITEM(E7xi_TrailerGIS, gtable, EMIF_FIXED_ARRAY + EMIF_TYPE_U8),
    TAVIRON_ITEM(E7xi_TrailerGIS, rtable, EMIF_FIXED_ARRAY + EMIF_TYPE_U8),
    TAVIRON_ITEM(E7xi_TrailerGIS, btable, EMIF_FIXED_ARRAY + EMIF_TYPE_U8),
    TAVIRON_ITEM(E7xi_TrailerGIS, trword2, kChars),
    TAVIRON_ITEM(E7xi_TrailerGIS, filler3, kChars),
    TAVIRON_ITEM(E7xi_TrailerGIS, histogram, EMIF_FIXED_ARRAY + EMIF_TYPE_F32)};
inline constexpr record::Design kTrailerGIS = record::DesignOf<E7xi_TrailerGIS>("E7xi_TrailerGIS", kTrailerGISItems);
static_assert(kTrailerGIS.Matches() && sizeof(E7xi_TrailerGIS) == E7XI_TRAILER_GIS_SIZE);

inline constexpr record::Item kClassNameItems[] = {TAVIRON_ITEM(E7xi_TrailerGISClassName, classnames, kChars)};
inline constexpr record::Design kClassName =
    record::DesignOf<E7xi_TrailerGISClassName>("E7xi_TrailerGISClassName", kClassNameItems);
static_assert(kClassName.Matches() && sizeof(E7xi_TrailerGISClassName) == E7XI_CLASS_NAME_SIZE);

inline constexpr int32_t kShorts = EMIF_FIXED_ARRAY + EMIF_TYPE_S16;
inline constexpr record::Item kDSCItems[] = {
    TAVIRON_ITEM(E7xi_DSCTable, dscid, kChars),         TAVIRON_ITEM(E7xi_DSCTable, varname, kChars),
    TAVIRON_ITEM(E7xi_DSCTable, histoflag, EMIF_TYPE_S16), TAVIRON_ITEM(E7xi_DSCTable, colorflag, EMIF_TYPE_S16),
    TAVIRON_ITEM(E7xi_DSCTable, fldcount, EMIF_TYPE_S16),  TAVIRON_ITEM(E7xi_DSCTable, version, EMIF_TYPE_S16),
    TAVIRON_ITEM(E7xi_DSCTable, histdate, kChars),      TAVIRON_ITEM(E7xi_DSCTable, recsize, EMIF_TYPE_S16),
    TAVIRON_ITEM(E7xi_DSCTable, recused, EMIF_TYPE_S16),   TAVIRON_ITEM(E7xi_DSCTable, filler1, kChars),
    TAVIRON_ITEM(E7xi_DSCTable, redclr, kShorts),       TAVIRON_ITEM(E7xi_DSCTable, greenclr, kShorts),
    TAVIRON_ITEM(E7xi_DSCTable, blueclr, kShorts),      TAVIRON_ITEM(E7xi_DSCTable, fldnames, kChars),
    TAVIRON_ITEM(E7xi_DSCTable, fldtypes, kShorts),     TAVIRON_ITEM(E7xi_DSCTable, fldsizes, kShorts),
    TAVIRON_ITEM(E7xi_DSCTable, fldpos, kShorts),       TAVIRON_ITEM(E7xi_DSCTable, filler2, kChars)};
inline constexpr record::Design kDSCTable = record::DesignOf<E7xi_DSCTable>("E7xi_DSCTable", kDSCItems);
static_assert(kDSCTable.Matches() && sizeof(E7xi_DSCTable) == E7XI_DSC_HEADER_SIZE);

struct MifShort {
  int16_t mifshort;
};
struct MifFloat {
  float miffloat;
};
inline constexpr record::Item kMifShortItems[] = {TAVIRON_ITEM(MifShort, mifshort, EMIF_TYPE_S16)};
inline constexpr record::Design kMifShort = record::DesignOf<MifShort>("mifshort", kMifShortItems);
inline constexpr record::Item kMifFloatItems[] = {TAVIRON_ITEM(MifFloat, miffloat, EMIF_TYPE_F32)};
inline constexpr record::Design kMifFloat = record::DesignOf<MifFloat>("miffloat", kMifFloatItems);
static_assert(kMifShort.Matches() && kMifFloat.Matches());

// The designs of the format, defined once per process in a dictionary of their own (never freed).
struct Designs {
  const Emif_Design *header = nullptr;
  const Emif_Design *trailerLAN = nullptr;
  const Emif_Design *trailerGIS = nullptr;
  const Emif_Design *className = nullptr;
  const Emif_Design *dscTable = nullptr;
  const Emif_Design *mifshort = nullptr;
  const Emif_Design *miffloat = nullptr;
};
// The designs, defined on first use; null with a report (code) when they cannot be.
const Designs *FormatDesigns(const char *reporter, int32_t code, Eerr_ErrorReport **err);

// ---- Positions ----

// The byte position (possibly ending in a half) of pixel (row, band, column).
inline double PixelPosition(const E7xi_File &file, int32_t band, int32_t column, int32_t row) {
  return E7XI_HEADER_SIZE + band * file.bytesPerLine + row * file.bytesPerRow + column * file.bytesPerPixel;
}
// Nearest whole number, halves away from zero.
inline int64_t Nearest(double x) { return static_cast<int64_t>(std::llround(x)); }

// Sets bits and bytes per pixel, L, R, ipack and pixel type from the header (ipack valid).
void SetPacking(E7xi_File &file);
// The companion name: the path without its extension plus `extension`; empty when the path
// cannot be split.
bool CompanionName(const char *path, const char *extension, char **name, bool *isLAN);

// Reads one record of the design at offset: true, or false with a report of code (the callee
// chained).
bool ReadRecordAt(FILE *file, int64_t offset, const Emif_Design *design, void *record, const char *reporter,
                  int32_t seekCode, int32_t readCode, Eerr_ErrorReport **err);
// The size of an open file (-1 when it cannot be told).
int64_t SizeOf(FILE *file);
// Moves count bytes between the file at position and memory without moving the stream (its
// buffer is flushed first, so that what it held is written or dropped): the bytes moved (fewer
// only at the end of the file), or -1 with errno set. Whole band-lines go this way, one system
// call each.
int64_t ReadAt(FILE *file, int64_t position, void *bytes, int64_t count);
int64_t WriteAt(FILE *file, int64_t position, const void *bytes, int64_t count);

} // namespace taviron::e7xi

#endif
