// What the units of the AOI package share: the table of a member kind and the helpers of the
// members' records.
#ifndef TAVIRON_AOI_EAOI_INTERNAL_H
#define TAVIRON_AOI_EAOI_INTERNAL_H

#include <cstdint>
#include <string>

#include "eaoi.h"
#include "emsc.h"
#include "internal.h"
#include "registry.h"

namespace taviron::record {
struct Design;
}
namespace taviron::lower {
struct PointView;
}

namespace taviron::aoi {

// The operations of one member kind (annotation, vector, raster), looked up by the member's type.
struct MemberFunctions {
  // Frees the record and what it owns.
  void (*free)(void *info) = nullptr;
  // A new member holding a copy of the record; null with a report.
  Eaoi_AoiObject *(*copy)(const void *info, Eerr_ErrorReport **err) = nullptr;
  // Prints the record after the member's heading.
  void (*print)(const void *info) = nullptr;
  // The member's projection as additions compare it.
  void (*projection)(const void *info, const Eprj_MapInfo **mapInfo, const Eprj_ProParameters **parameters) = nullptr;
  // The member's map box (a new box), or null without a report for a kind that has none. ofAoi
  // chooses the box an AOI's box is folded from.
  Evec_Bbox *(*mapBox)(const void *info, bool ofAoi, Eerr_ErrorReport **err) = nullptr;
  // Writes the member's info node, and what it holds below it, below the member node at
  // memberPath; false with a report of the AOI writer.
  bool (*write)(Ehfa_File *file, const std::string &memberPath, void *info, Eerr_ErrorReport **err) = nullptr;
  // Reads the member whose member node is at memberPath; null with a report of the AOI reader.
  Eaoi_AoiObject *(*read)(Ehfa_File *file, const std::string &memberPath, Eerr_ErrorReport **err) = nullptr;
};

inline constexpr lower::KindFamily<MemberFunctions> kMemberKinds{"aoi member"};

// A new member of the kind around info (taken over); null when the heap is exhausted (info is
// then not freed).
Eaoi_AoiObject *NewMember(int32_t kind, void *info);
// A new map box with the two corners.
Evec_Bbox *NewBox(double x1, double y1, double x2, double y2);
// The least and greatest x and y of four corners (a box's, carried through a transform).
struct Extent {
  double x0, y0, x1, y1;
};
Extent CornersExtent(const lower::PointView &corners);
// The pixel rectangle of a map box, or without one of the map information's extent (at least one
// of them given), as eaoi_MapBBoxConvertToPixelBBox makes it: corners rounded half away from
// zero. With ofMask it also holds every pixel the AOI's mask sets for the box (the window that
// the readers of an area walk); null with a report of eaoi_MapBBoxConvertToPixelBBox.
Eirf_Rectangle *PixelBox(const Evec_Bbox *box, const Eprj_MapInfo *mapInfo, bool ofMask, Eerr_ErrorReport **err);

// What the members of a layer file share, their record holding the file name, a table, the
// projection parameters and the map information: its freeing and its projection.
template <class Info> struct LayerMember {
  static void Free(void *info) {
    auto *record = static_cast<Info *>(info);
    emsc_HeapFree(record->filename);
    egda_BaseDataDelete(record->table, nullptr);
    eprj_ProParametersFree(&record->proParameters);
    eprj_MapInfoFree(&record->mapInfo);
    emsc_HeapFree(record);
  }

  static void Projection(const void *info, const Eprj_MapInfo **mapInfo, const Eprj_ProParameters **parameters) {
    const auto *record = static_cast<const Info *>(info);
    *mapInfo = record->mapInfo;
    *parameters = record->proParameters;
  }
};

// ---- Storage ----

inline constexpr const char *kWriter = "eaoi_WriteAoiToHfaFile";
inline constexpr const char *kReader = "eaoi_ReadAoiFromHfaFile";

// Defines the design in the dictionary; on failure reports `message` (code 1) as `reporter`.
Emif_Design *DefineDesign(const record::Design &design, Emif_Dictionary *dictionary, const char *reporter,
                          const char *message, Eerr_ErrorReport **err);
// How a member kind's info record is stored: the definer of its design, the design's name, the
// member's child node that holds it, and the codes and messages of the reports.
struct InfoStorage {
  Emif_Design *(*define)(Emif_Dictionary *, Eerr_ErrorReport **);
  const char *designName;
  const char *node;
  int32_t writeDesignCode;
  const char *writeDesignFailure;
  int32_t writeCode;
  const char *writeFailure;
  int32_t readDesignCode;
  const char *readDesignFailure;
  int32_t readCode;
  const char *readFailure;
};
// Writes the stored info record below the member; false with a report.
bool WriteInfo(Ehfa_File *file, const std::string &memberPath, const InfoStorage &storage, const void *stored,
               Eerr_ErrorReport **err);
// Reads the member's info record into stored, and the path of its node (null when unknown);
// false with a report.
bool ReadInfo(Ehfa_File *file, const std::string &memberPath, const InfoStorage &storage, void *stored,
              lower::HeapPtr<char> &infoPath, Eerr_ErrorReport **err);
// The path of the node `name` below the node at `parent`.
std::string ChildPath(const char *parent, const char *name);
// A stored string over the text (not copied; {0, null} for null).
Emif_String StoredText(const char *text);
// The text of a stored string, taken over (null for an empty one).
char *TakeText(Emif_String &text);
// The projection parameters, then the map information, below the info node (each when given).
bool WriteProjection(Ehfa_File *file, const std::string &infoPath, const Eprj_ProParameters *parameters,
                     const Eprj_MapInfo *mapInfo, int32_t parametersCode, int32_t mapCode, const char *what,
                     Eerr_ErrorReport **err);
// Reads them back; a missing one stays null, one that cannot be read is reported with the
// storage's read code (false).
bool ReadProjection(Ehfa_File *file, const std::string &infoPath, const InfoStorage &storage,
                    Eprj_ProParameters *&parameters, Eprj_MapInfo *&mapInfo, Eerr_ErrorReport **err);

} // namespace taviron::aoi

template <> struct taviron::lower::TableFiller<taviron::aoi::MemberFunctions> {
  template <class Kind> static constexpr taviron::aoi::MemberFunctions Make() {
    taviron::aoi::MemberFunctions t{};
    TAVIRON_SLOT(t, Kind, free, Free);
    TAVIRON_SLOT(t, Kind, copy, Copy);
    TAVIRON_SLOT(t, Kind, print, Print);
    TAVIRON_SLOT(t, Kind, projection, Projection);
    TAVIRON_SLOT(t, Kind, mapBox, MapBox);
    TAVIRON_SLOT(t, Kind, write, Write);
    TAVIRON_SLOT(t, Kind, read, Read);
    return t;
  }
};

#endif
