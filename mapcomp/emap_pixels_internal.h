// What the pixel loops of the output (mapping, opacity, separation, the key-colour blend) share:
// the read rules of data rectangles, bounded table lookups, rows and extents.
#ifndef TAVIRON_MAPCOMP_EMAP_PIXELS_INTERNAL_H
#define TAVIRON_MAPCOMP_EMAP_PIXELS_INTERNAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "egda_pixel.h"
#include "emap.h"

namespace taviron::emap::pixels {

// A table whose size the caller vouches for (a bare array): only negative values are refused.
inline constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();

// The read rules of data rectangles: types 0 to 3 an unsigned byte, 4 a signed byte, 5 u16, 6 s16,
// 7 u32. Calls f(T{}) with the rule's C type, so every rule is one instantiation; false for any
// other type.
template <class F> bool DispatchReadRule(int32_t type, F &&f) {
  bool known = false;
  lower::DispatchPixelType(type, [&](auto tag) {
    constexpr int32_t kType = decltype(tag)::value;
    if constexpr (kType <= EGDA_TYPE_U32) {
      known = true;
      f(lower::Pixel<kType>{});
    }
  });
  return known;
}

// Whether the data rectangle's elements are those of the read rule T: data whose elements are
// narrower (or wider) than its pixel type says has no read rule.
template <class T> inline bool HoldsRule(const Egda_BaseData &data) {
  return data.elementSize == static_cast<int32_t>(sizeof(T));
}

// DispatchReadRule over the data rectangle's pixel type, false (f not called) when its elements
// are not of the rule's size.
template <class F> bool DispatchDataRule(const Egda_BaseData &data, F &&f) {
  bool held = false;
  DispatchReadRule(data.pixelType, [&](auto rule) {
    if ((held = HoldsRule<decltype(rule)>(data))) f(rule);
  });
  return held;
}

// Whether a data value indexes an entry of a table of `limit` entries.
template <class T> inline bool Indexes(T value, int64_t limit) {
  if constexpr (std::is_signed_v<T>)
    if (value < 0) return false;
  return static_cast<int64_t>(value) < limit;
}

// Row r of a raster of element type T.
template <class T> inline T *Row(const Egda_BaseData &rect, int32_t r) {
  return reinterpret_cast<T *>(rect.origin + std::ptrdiff_t{r} * rect.pitch);
}

// The part of a width x rows window that a rectangle holds: rows walked by pitch need a raster (or
// scalar) stored row by row; anything else holds nothing.
struct Extent {
  int32_t width;
  int32_t rows;
  bool Empty() const { return width <= 0 || rows <= 0; }
};
// The rows and columns a raster stored row by row holds from its origin: its rows and columns
// count from the start of its buffer, so an origin inside a border leaves that many fewer (an
// origin before the buffer, none). A row holds no more columns than its pitch has room for.
inline Extent FromOrigin(const Egda_BaseData &rect) {
  const std::ptrdiff_t at = rect.data ? rect.origin - rect.data : 0;
  if (at < 0 || rect.elementSize < 1) return {0, 0};
  const std::ptrdiff_t row = rect.pitch > 0 ? at / rect.pitch : 0;
  const std::ptrdiff_t column = (rect.pitch > 0 ? at % rect.pitch : at) / rect.elementSize;
  const std::ptrdiff_t columns =
      rect.pitch > 0 ? std::min<std::ptrdiff_t>(rect.columns, rect.pitch / rect.elementSize) : rect.columns;
  return {static_cast<int32_t>(std::max<std::ptrdiff_t>(0, columns - column)),
          static_cast<int32_t>(std::max<std::ptrdiff_t>(0, rect.rows - row))};
}
inline Extent Within(Extent extent, const Egda_BaseData *rect) {
  if (!rect || !rect->origin || lower::IsColumnMajor(*rect)) return {0, 0};
  const Extent held = FromOrigin(*rect);
  return {std::min(extent.width, held.width), std::min(extent.rows, held.rows)};
}
template <class... Rects> inline Extent Within(Extent extent, const Egda_BaseData *rect, Rects... rest) {
  return Within(Within(extent, rect), rest...);
}

// The 8 low bits of the integer part of a blend (a value no int holds gives 0).
inline uint8_t Store8(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(value)));
}

// The plane of a stack, null when the stack has no such plane.
inline Egda_BaseData *Plane(const Egda_BaseDataStack *stack, int32_t i) {
  return stack && stack->layers && i >= 0 && i < stack->count ? stack->layers[i] : nullptr;
}

// The opacity blend of one colour plane into one output plane with the weights of the data values
// (limit: the weights there are; values beyond it weigh 0). false for data without a read rule
// (another type, or elements not of its type's size: nothing changes).
bool BlendPlane(const Egda_BaseData *color, const Egda_BaseData *data, Egda_BaseData *output, Extent extent,
                const double *weights, int64_t limit);

} // namespace taviron::emap::pixels

#endif
