// The blend of a true-colour layer over the output with one colour, the key, as background:
// key-coloured (and, for wide data, black) pixels blend by a transparency level of their own, and
// for one-byte data the white and key margins of each row are background too.
#include "emap.h"
#include "emap_pixels_internal.h"
#include "internal.h"

namespace {

namespace lower = taviron::lower;
namespace px = taviron::emap::pixels;
using px::Extent;

struct Key {
  int32_t rgb[3];
  bool Is(uint8_t r, uint8_t g, uint8_t b) const { return r == rgb[0] && g == rgb[1] && b == rgb[2]; }
};

// The three planes' rows of one stack.
template <class T> struct Rows {
  T *p[3];
  Rows(const Egda_BaseDataStack &stack, int32_t r) {
    for (int32_t i = 0; i < 3; ++i) p[i] = px::Row<T>(*stack.layers[i], r);
  }
  bool Is(int32_t x, uint8_t r, uint8_t g, uint8_t b) const { return p[0][x] == r && p[1][x] == g && p[2][x] == b; }
};

// The weights of the pixel's three data values.
template <class T> struct Weights {
  const double *weights;
  int64_t limit;
  double Of(T value) const { return px::Indexes(value, limit) ? weights[value] : 0.0; }
};

inline void Mix(uint8_t &c, uint8_t a, double keep, double take) { c = px::Store8(double(c) * keep + double(a) * take); }

// Data of types 4 to 7: key and black pixels blend by t, the others by their weights.
template <class T>
void SimpleMethod(const Egda_BaseDataStack &color, const Egda_BaseDataStack &data, Egda_BaseDataStack &output,
                  Extent extent, Weights<T> weights, Key key, double t) {
  for (int32_t r = 0; r < extent.rows; ++r) {
    const Rows<const uint8_t> a(color, r);
    const Rows<const T> b(data, r);
    Rows<uint8_t> c(output, r);
    for (int32_t x = 0; x < extent.width; ++x) {
      if (key.Is(a.p[0][x], a.p[1][x], a.p[2][x]) || a.Is(x, 0, 0, 0)) {
        for (int32_t i = 0; i < 3; ++i) c.p[i][x] = px::Store8(double(a.p[i][x]) * t + double(c.p[i][x]) * (1.0 - t));
      } else {
        for (int32_t i = 0; i < 3; ++i) {
          const double w = weights.Of(b.p[i][x]);
          Mix(c.p[i][x], a.p[i][x], 1.0 - w, w);
        }
      }
    }
  }
}

// Data of types 0 to 3: each row's white and key margins become the key colour in the colour stack
// and, with the data's own margins, decide which pixels are copied and which blended.
void RowTrimmingMethod(Egda_BaseDataStack &color, const Egda_BaseDataStack &data, Egda_BaseDataStack &output,
                       Extent extent, Weights<uint8_t> weights, Key key, double t) {
  const int32_t width = extent.width;
  const auto k0 = static_cast<uint8_t>(key.rgb[0]), k1 = static_cast<uint8_t>(key.rgb[1]),
             k2 = static_cast<uint8_t>(key.rgb[2]);
  for (int32_t r = 0; r < extent.rows; ++r) {
    Rows<uint8_t> a(color, r);
    const Rows<const uint8_t> b(data, r);
    Rows<uint8_t> c(output, r);
    const auto keyAt = [&](int32_t x) { return key.Is(a.p[0][x], a.p[1][x], a.p[2][x]); };
    const auto background = [&](int32_t x) { return keyAt(x) || a.Is(x, 255, 255, 255); };
    const auto dataBackground = [&](int32_t x) { return b.Is(x, 0, 0, 0) || key.Is(b.p[0][x], b.p[1][x], b.p[2][x]); };
    // The span of the layer's own colours.
    int32_t left = 0;
    while (left < width && background(left)) ++left;
    int32_t right = width - 1;
    while (right >= 0 && background(right)) --right;
    if (right == 0 || left == width - 1) right = width - 1;
    // White in the margins is background: it becomes the key colour.
    const auto keyWhite = [&](int32_t x) {
      if (a.Is(x, 255, 255, 255)) {
        a.p[0][x] = k0;
        a.p[1][x] = k1;
        a.p[2][x] = k2;
      }
    };
    for (int32_t x = 0; x < left && x < width; ++x) keyWhite(x);
    for (int32_t x = std::max(right + 1, 0); x < width; ++x) keyWhite(x);
    // The span of the data.
    int32_t left2 = std::max(width, left + 1);
    for (int32_t x = left + 1; x < width; ++x)
      if (!dataBackground(x)) {
        left2 = x;
        break;
      }
    int32_t right2 = std::min(-1, right - 1);
    for (int32_t x = std::min(right - 1, width - 1); x >= 0; --x)
      if (!dataBackground(x)) {
        right2 = x;
        break;
      }
    if (right2 == 0 || left2 == width - 1) {
      right2 = width - 1;
      left2 = 0;
    }
    const auto copy = [&](int32_t x) {
      for (int32_t i = 0; i < 3; ++i) c.p[i][x] = a.p[i][x];
    };
    for (int32_t x = 0; x < width; ++x) {
      const bool inside = left < x && x < right;
      if (keyAt(x)) {
        if (inside && !key.Is(c.p[0][x], c.p[1][x], c.p[2][x])) copy(x);
        else if (t != 0.0)
          for (int32_t i = 0; i < 3; ++i) Mix(c.p[i][x], a.p[i][x], t, 1.0 - t);
        continue;
      }
      const double w[3] = {weights.Of(b.p[0][x]), weights.Of(b.p[1][x]), weights.Of(b.p[2][x])};
      if (w[0] == 1.0 || w[1] == 1.0 || w[2] == 1.0) {
        if (t == 0.0 ? (left2 < x && x < right2) : inside) copy(x);
      } else if (t != 0.0 || (left2 <= x && x <= right2)) {
        copy(x);
      } else {
        for (int32_t i = 0; i < 3; ++i) Mix(c.p[i][x], a.p[i][x], 1.0 - w[i], w[i]);
      }
    }
  }
}

bool ThreePlanes(const Egda_BaseDataStack *stack) {
  return stack->count == 3 && stack->layers && stack->layers[0] && stack->layers[1] && stack->layers[2];
}

} // namespace

void emap_PixrectOpacityTransparent(Egda_BaseDataStack *color, const Egda_BaseDataStack *data,
                                    Egda_BaseDataStack *output, int32_t width, int32_t rows, const double *weights,
                                    int32_t keyRed, int32_t keyGreen, int32_t keyBlue, int32_t,
                                    double transparency, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "emap_PixrectOpacityTransparent";
  lower::Clear(err);
  if (!color || !data || !output) {
    lower::Report(err, kReporter, 1, "At least one of the PixRects is NULL");
    return;
  }
  if (!ThreePlanes(color) || !ThreePlanes(data) || !ThreePlanes(output) ||
      data->layers[1]->pixelType != data->layers[0]->pixelType ||
      data->layers[2]->pixelType != data->layers[0]->pixelType) {
    lower::Report(err, kReporter, 2, "One of the PixRects doesn't have enough data layers");
    return;
  }
  if (!weights) return;
  Extent extent{width, rows};
  for (int32_t i = 0; i < 3; ++i)
    extent = px::Within(extent, color->layers[i], data->layers[i], output->layers[i]);
  if (extent.Empty()) return;
  const Key key{{keyRed, keyGreen, keyBlue}};
  const int32_t type = data->layers[0]->pixelType;
  px::DispatchReadRule(type, [&](auto rule) {
    using T = decltype(rule);
    for (int32_t i = 0; i < 3; ++i)
      if (!px::HoldsRule<T>(*data->layers[i])) return; // elements not of the type: no read rule
    const Weights<T> bounded{weights, px::kUnbounded};
    if (type <= EGDA_TYPE_U8) {
      if constexpr (std::is_same_v<T, uint8_t>) RowTrimmingMethod(*color, *data, *output, extent, bounded, key, transparency);
    } else {
      SimpleMethod<T>(*color, *data, *output, extent, bounded, key, transparency);
    }
  });
} TAVIRON_GUARD_VOID(err)
