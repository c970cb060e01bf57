// The key-colour blend written pixel by pixel from its rules, over plain arrays, to check the
// library's loops against (the tests and the fuzz target share it); and the pixel rectangles of
// such a case.
#ifndef TAVIRON_TESTS_MAPCOMP_EMAP_KEYCOLOUR_REFERENCE_H
#define TAVIRON_TESTS_MAPCOMP_EMAP_KEYCOLOUR_REFERENCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "egda.h"
#include "eimg.h"

namespace taviron::testing::keycolour {

// One case: three colour planes a, three data planes b (values of the data type), three output
// planes c, all width x rows, row by row.
struct Case {
  int32_t width = 0;
  int32_t rows = 0;
  int32_t dataType = EGDA_TYPE_U8;
  std::vector<int64_t> a[3], b[3], c[3];
  std::vector<double> weights; // indexed by data value
  int32_t key[3] = {0, 0, 0};
  double t = 0;

  // Pixel (x, y) sits at y * width + x; x and y are not checked. The reference returned lets the
  // rules below write into the case.
  int64_t &A(int i, int x, int y) { return a[i][size_t(y) * size_t(width) + size_t(x)]; }
  int64_t &B(int i, int x, int y) { return b[i][size_t(y) * size_t(width) + size_t(x)]; }
  int64_t &C(int i, int x, int y) { return c[i][size_t(y) * size_t(width) + size_t(x)]; }
};

// Cuts toward zero, then keeps the low eight bits without clamping: 17.5 gives 17, 300 gives 44,
// -3.7 gives 253. The value must fit an int32_t.
inline uint8_t Truncate8(double v) { return uint8_t(uint32_t(int32_t(v))); }

// The rules, pixel by pixel; changes a (margins keyed) and c as the library must.
inline void Reference(Case &k) {
  const int w = k.width;
  // Data values can be negative or lie past the table, so those weigh 0 instead of indexing
  // outside it.
  const auto weight = [&](int64_t v) { return v < 0 || size_t(v) >= k.weights.size() ? 0.0 : k.weights[size_t(v)]; };
  const auto aIs = [&](int x, int y, int64_t r, int64_t g, int64_t b) {
    return k.A(0, x, y) == r && k.A(1, x, y) == g && k.A(2, x, y) == b;
  };
  const auto aKey = [&](int x, int y) { return aIs(x, y, k.key[0], k.key[1], k.key[2]); };
  // Both branches change the output, so a type the library leaves alone, such as EGDA_TYPE_F32,
  // cannot be checked against this function.
  if (k.dataType >= EGDA_TYPE_S8) {
    for (int y = 0; y < k.rows; ++y)
      for (int x = 0; x < w; ++x) {
        const bool background = aKey(x, y) || aIs(x, y, 0, 0, 0);
        for (int i = 0; i < 3; ++i) {
          const double a = double(k.A(i, x, y)), c = double(k.C(i, x, y));
          // Here t is the share of a: 0 keeps c and 1 takes a. The row rules further down give t
          // to c instead.
          if (background) k.C(i, x, y) = Truncate8(a * k.t + c * (1 - k.t));
          else {
            const double wi = weight(k.B(i, x, y));
            k.C(i, x, y) = Truncate8((1 - wi) * c + a * wi);
          }
        }
      }
    return;
  }
  for (int y = 0; y < k.rows; ++y) {
    const auto white = [&](int x) { return aIs(x, y, 255, 255, 255); };
    // L is the first column that is neither key nor white, and w when the row has none; R, from
    // the other end, is then -1.
    int L = 0;
    while (L < w && (aKey(L, y) || white(L))) ++L;
    int R = -1;
    for (int x = w - 1; x >= 0; --x)
      if (!(aKey(x, y) || white(x))) {
        R = x;
        break;
      }
    // With content in column 0 alone, R moves to the last column, so white pixels to its right are
    // no margin and stay white.
    if (R == 0 || L == w - 1) R = w - 1;
    // Must come before the blend: the keyed margins then pass the aKey test there and are treated
    // as background.
    for (int x = 0; x < w; ++x)
      if ((x < L || x > R) && white(x))
        for (int i = 0; i < 3; ++i) k.A(i, x, y) = uint8_t(k.key[i]);
    const auto dataBackground = [&](int x) {
      const bool black = k.B(0, x, y) == 0 && k.B(1, x, y) == 0 && k.B(2, x, y) == 0;
      const bool key = k.B(0, x, y) == k.key[0] && k.B(1, x, y) == k.key[1] && k.B(2, x, y) == k.key[2];
      return black || key;
    };
    // The search starts one past L, so the data span never includes column L unless the reset
    // below opens it. Finding nothing leaves L2 at w or beyond, which makes the span empty.
    int L2 = w > L + 1 ? w : L + 1;
    for (int x = L + 1; x <= w - 1; ++x)
      if (!dataBackground(x)) {
        L2 = x;
        break;
      }
    int R2 = -1 < R - 1 ? -1 : R - 1;
    for (int x = R - 1; x >= 0; --x)
      if (!dataBackground(x)) {
        R2 = x;
        break;
      }
    // A span that ends in column 0 or starts in the last column is widened to the whole row.
    if (R2 == 0 || L2 == w - 1) {
      R2 = w - 1;
      L2 = 0;
    }
    for (int x = 0; x < w; ++x) {
      const auto copy = [&] {
        for (int i = 0; i < 3; ++i) k.C(i, x, y) = k.A(i, x, y);
      };
      if (aKey(x, y)) {
        const bool cKey = k.C(0, x, y) == k.key[0] && k.C(1, x, y) == k.key[1] && k.C(2, x, y) == k.key[2];
        // Only strictly between L and R does the key colour replace an output pixel of another
        // colour.
        if (L < x && x < R && !cKey) copy();
        else if (k.t != 0)
          for (int i = 0; i < 3; ++i)
            k.C(i, x, y) = Truncate8(double(k.C(i, x, y)) * k.t + double(k.A(i, x, y)) * (1 - k.t));
        continue;
      }
      double wi[3];
      bool one = false;
      // Stops looking up weights at the first 1.0; the entries of wi left unset are read only when
      // no weight was 1.0.
      for (int i = 0; i < 3; ++i) one = one || (wi[i] = weight(k.B(i, x, y))) == 1.0;
      if (one) {
        // Both ends are excluded here, while the span test for lesser weights below includes them.
        // Outside, c stays as it is.
        if (k.t == 0 ? (L2 < x && x < R2) : (L < x && x < R)) copy();
      } else if (k.t != 0) {
        copy();
      } else if (L2 <= x && x <= R2) {
        copy();
      } else {
        for (int i = 0; i < 3; ++i)
          k.C(i, x, y) = Truncate8((1 - wi[i]) * double(k.C(i, x, y)) + double(k.A(i, x, y)) * wi[i]);
      }
    }
  }
}

// A stack of three planes of the type holding the values.
inline Egda_BaseDataStack *StackOf(const std::vector<int64_t> (&planes)[3], int32_t width, int32_t rows, int32_t type) {
  // Null when the stack cannot be created; otherwise the caller owns it.
  Egda_BaseDataStack *stack = eimg_PixelRectStackCreate(3, width, rows, type, nullptr);
  for (int i = 0; stack && i < 3; ++i) {
    Egda_BaseData &rect = *stack->layers[i];
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const int64_t v = planes[i][size_t(y) * size_t(width) + size_t(x)];
        uint8_t *p = rect.origin + std::ptrdiff_t{y} * rect.pitch + std::ptrdiff_t{x} * rect.elementSize;
        // The unsigned casts keep the low bits, so -3 in one byte is stored as 253. A float type
        // would get the integer's bits, not a converted number.
        switch (rect.elementSize) {
        case 1: *p = uint8_t(v); break;
        case 2: { const uint16_t s = uint16_t(v); std::memcpy(p, &s, 2); break; }
        default: { const uint32_t s = uint32_t(v); std::memcpy(p, &s, 4); break; }
        }
      }
  }
  return stack;
}

// The values of a u8 stack's planes.
inline bool SameBytes(const Egda_BaseDataStack &stack, const std::vector<int64_t> (&planes)[3], int32_t width,
                      int32_t rows) {
  // Reads one byte per element, so it suits stacks of one-byte types only.
  for (int i = 0; i < 3; ++i)
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (stack.layers[i]->origin[std::ptrdiff_t{y} * stack.layers[i]->pitch + x] !=
            uint8_t(planes[i][size_t(y) * size_t(width) + size_t(x)]))
          return false;
  return true;
}

} // namespace taviron::testing::keycolour

#endif
