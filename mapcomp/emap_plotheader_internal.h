// What the plot-file header's builders share.
#ifndef TAVIRON_MAPCOMP_EMAP_PLOTHEADER_INTERNAL_H
#define TAVIRON_MAPCOMP_EMAP_PLOTHEADER_INTERNAL_H

#include <bit>
#include <cstdint>

namespace taviron::emap {

// The number of calibration curves a header keeps for its colour planes: one per plane, and five
// for the four planes of a CMYK device.
constexpr int32_t ResponseSlots(uint32_t color) noexcept {
  const int32_t planes = std::popcount(color);
  return planes == 4 ? 5 : planes;
}

} // namespace taviron::emap

#endif
