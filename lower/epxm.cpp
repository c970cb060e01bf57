// Pixel masks and the table of pixel converters.
#include "epxm.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "eimg_convert.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace conv = taviron::lower::eimg;

namespace {

// A byte mask of at least height rows and width columns.
bool MaskHolds(const Egda_BaseData *m, int32_t width, int32_t height) {
  return m && m->origin && m->elementSize == 1 && m->rows >= height && m->columns >= width;
}

template <int32_t From, int32_t To> void ConvertPacked(const void *source, void *destination, int32_t count) {
  if (count <= 0) return; // nothing to convert (a negative count would be a huge copy)
  conv::Convert<From, To>(static_cast<const uint8_t *>(source), sizeof(lower::Pixel<From>),
                          static_cast<uint8_t *>(destination), sizeof(lower::Pixel<To>), count);
}
template <int32_t From, int32_t... To>
constexpr void FillRow(Epxm_ConvertFunction *row, std::integer_sequence<int32_t, To...>) {
  ((row[To] = &ConvertPacked<From, To>), ...);
}
template <int32_t... From>
constexpr std::array<Epxm_ConvertFunction, EPXM_CONVERT_TYPES * EPXM_CONVERT_TYPES>
MakeTable(std::integer_sequence<int32_t, From...>) {
  std::array<Epxm_ConvertFunction, EPXM_CONVERT_TYPES * EPXM_CONVERT_TYPES> table{};
  (FillRow<From>(table.data() + From * EPXM_CONVERT_TYPES, std::make_integer_sequence<int32_t, EPXM_CONVERT_TYPES>{}),
   ...);
  return table;
}
constexpr auto kConverters = MakeTable(std::make_integer_sequence<int32_t, EPXM_CONVERT_TYPES>{});

} // namespace

extern "C" {

int32_t epxm_MaskOperation(Egda_BaseData *destination, const Egda_BaseData *a, const Egda_BaseData *b,
                           int32_t width, int32_t height, int32_t operation, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "epxm_MaskOperation";
  lower::Clear(err);
  if (operation != EPXM_UNION && operation != EPXM_INTERSECTION) {
    lower::Report(err, kReporter, 1, "Invalid mask operation %d", operation);
    return -1;
  }
  if (width < 0 || height < 0 || !MaskHolds(destination, width, height) || !MaskHolds(a, width, height) ||
      !MaskHolds(b, width, height)) {
    lower::Report(err, kReporter, 2, "The masks do not hold %d x %d bytes", width, height);
    return -1;
  }
  const bool both = operation == EPXM_INTERSECTION;
  constexpr int32_t kChunk = 32;
  // Rows of the three masks side by side, a byte each (the destination may be one of the others:
  // each byte is read before it is written).
  if (!lower::IsColumnMajor(*destination) && !lower::IsColumnMajor(*a) && !lower::IsColumnMajor(*b)) {
    for (int32_t r = 0; r < height; ++r) {
      const uint8_t *x = lower::ElementAddress(*a, r, 0), *y = lower::ElementAddress(*b, r, 0);
      uint8_t *to = lower::ElementAddress(*destination, r, 0);
      // Whole chunks through local copies (which the compiler takes in vectors though the
      // destination be one of the masks read), then the last bytes one by one.
      int32_t c = 0;
      for (; c + kChunk <= width; c += kChunk) {
        uint8_t xs[kChunk], ys[kChunk], out[kChunk];
        std::memcpy(xs, x + c, kChunk);
        std::memcpy(ys, y + c, kChunk);
        if (both)
          for (int32_t k = 0; k < kChunk; ++k) out[k] = static_cast<uint8_t>((xs[k] != 0) & (ys[k] != 0));
        else
          for (int32_t k = 0; k < kChunk; ++k) out[k] = static_cast<uint8_t>((xs[k] != 0) | (ys[k] != 0));
        std::memcpy(to + c, out, kChunk);
      }
      for (; c < width; ++c)
        to[c] = static_cast<uint8_t>(both ? (x[c] != 0) & (y[c] != 0) : (x[c] != 0) | (y[c] != 0));
    }
    return 0;
  }
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const bool x = *lower::ElementAddress(*a, r, c) != 0, y = *lower::ElementAddress(*b, r, c) != 0;
      *lower::ElementAddress(*destination, r, c) = both ? (x && y) : (x || y);
    }
  return 0;
} TAVIRON_GUARD(err, -1)

const Epxm_ConvertFunction *emsc_AddressOf_epxm_Convert(void) try {
  return kConverters.data();
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
