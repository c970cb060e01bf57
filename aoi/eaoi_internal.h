// What the units of the AOI package share: the table of a member kind and the helpers of the
// members' records.
#ifndef TAVIRON_AOI_EAOI_INTERNAL_H
#define TAVIRON_AOI_EAOI_INTERNAL_H

#include <cstdint>

#include "eaoi.h"
#include "internal.h"
#include "registry.h"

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
};

inline constexpr lower::KindFamily<MemberFunctions> kMemberKinds{"aoi member"};

// A new member of the kind around info (taken over); null when the heap is exhausted (info is
// then not freed).
Eaoi_AoiObject *NewMember(int32_t kind, void *info);
// A new map box with the two corners.
Evec_Bbox *NewBox(double x1, double y1, double x2, double y2);

} // namespace taviron::aoi

template <> struct taviron::lower::TableFiller<taviron::aoi::MemberFunctions> {
  template <class Kind> static constexpr taviron::aoi::MemberFunctions Make() {
    taviron::aoi::MemberFunctions t{};
    TAVIRON_SLOT(t, Kind, free, Free);
    TAVIRON_SLOT(t, Kind, copy, Copy);
    TAVIRON_SLOT(t, Kind, print, Print);
    TAVIRON_SLOT(t, Kind, projection, Projection);
    TAVIRON_SLOT(t, Kind, mapBox, MapBox);
    return t;
  }
};

#endif
