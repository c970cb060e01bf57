// What the units of the grid/tick engine share: the fixed report codes of its messages (one
// number per message, whichever unit makes it) and the small helpers of its geometry.
#ifndef TAVIRON_ANNOTATION_EGRT_INTERNAL_H
#define TAVIRON_ANNOTATION_EGRT_INTERNAL_H

#include <cstdint>

#include "egrt.h"

namespace taviron::egrt {

// The description.
inline constexpr int32_t kInfoAllocationCode = 240;     // "Memory allocation error" (a new record)
inline constexpr int32_t kInfoKeywordCode = 301;        // "Invalid keyword option"
inline constexpr int32_t kAxisArgumentCode = 410;       // "Invalid axis"
inline constexpr int32_t kRegularValuesCode = 422;      // "Memory allocation error" (keyword 5)
inline constexpr int32_t kRegularLabelsCode = 436;      // "Error creating string list" (keyword 5)
inline constexpr int32_t kValuesCode = 457;             // "Memory allocation error" (keyword 6)
inline constexpr int32_t kValueLabelsCode = 471;        // "Error creating string list" (keyword 6)
inline constexpr int32_t kLabelCopyCode = 490;          // "Error copying string list" (keyword 7)
inline constexpr int32_t kAxisKeywordCode = 506;        // "Invalid keyword option"

// Projection and clipping.
inline constexpr int32_t kNeatlineFrameCode = 76;       // "Invalid frame outline"
inline constexpr int32_t kNeatlineCopyCode = 84;        // "Error copying coordinate block"
inline constexpr int32_t kNeatlineInteriorCode = 123;   // "Error in line intersection"
inline constexpr int32_t kNeatlineFirstCode = 158;
inline constexpr int32_t kNeatlineLastCode = 185;
inline constexpr int32_t kSolveCode = 269;              // "Error solving linear equation"
inline constexpr int32_t kIntersectListCode = 311;      // "Error initializing dynamic list"
inline constexpr int32_t kIntersectTestCode = 338;      // "Error testing segment intersection"
inline constexpr int32_t kIntersectAddCode = 352;       // "Error adding to intersection list"
inline constexpr int32_t kClipSegmentCode = 405;        // "Error intersecting segment with polygon"
inline constexpr int32_t kClipSortCode = 418;           // "Error sorting intersections"
inline constexpr int32_t kClipInsideCode = 447;         // "Error testing point inside polygon"
inline constexpr int32_t kClipListCode = 468;           // "Error initializing list"
inline constexpr int32_t kClipAddCode = 476;            // "Error adding to list"
inline constexpr int32_t kClipInputCode = 390;          // "Invalid polyline or polygon"
inline constexpr int32_t kThresholdBoxCode = 798;       // "Error finding bounding box"
inline constexpr int32_t kScaleFirstCode = 879;         // "Error performing transform"
inline constexpr int32_t kScaleSecondCode = 897;
inline constexpr int32_t kBlockCreateCode = 929;        // "Error creating coordblock"
inline constexpr int32_t kBlockProjectCode = 939;       // "Error projecting polyline"
inline constexpr int32_t kLineSegmentCode = 977;        // "Error projecting line segment"
inline constexpr int32_t kLineMatrixCode = 999;         // "Error creating matrix"
inline constexpr int32_t kBoxCode = 610;                // "Error creating bounding box"
inline constexpr int32_t kAddPolylineCode = 700;        // "Error adding polyline to coordinate block"

} // namespace taviron::egrt

#endif
