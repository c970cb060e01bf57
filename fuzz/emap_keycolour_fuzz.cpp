// The key-colour blend on input-chosen cases: size, data type, key, transparency level, weights
// and every pixel come from the input; the library must agree with the pixel-by-pixel rules of
// the tests' reference.
#include <cstdint>
#include <cstdlib>

#include "emap.h"
#include "emap_keycolour_reference.h"
#include "fuzz_support.h"

namespace kc = taviron::testing::keycolour;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static constexpr int32_t kTypes[] = {EGDA_TYPE_U1, EGDA_TYPE_U2, EGDA_TYPE_U4, EGDA_TYPE_U8,
                                       EGDA_TYPE_S8, EGDA_TYPE_U16, EGDA_TYPE_S16, EGDA_TYPE_U32};
  static constexpr double kLevels[] = {0.0, 0.25, 0.5, 1.0};
  taviron::fuzz::Reader input{data, size};
  kc::Case k;
  k.width = 1 + input.Byte() % 16;
  k.rows = 1 + input.Byte() % 4;
  k.dataType = kTypes[input.Byte() % 8];
  const bool signedData = k.dataType == EGDA_TYPE_S8 || k.dataType == EGDA_TYPE_S16;
  for (int i = 0; i < 3; ++i) k.key[i] = input.Byte();
  const uint8_t level = input.Byte();
  k.t = level < 4 ? kLevels[level] : level / 255.0;
  k.weights.resize(256);
  for (int w = 0; w < 16; ++w) k.weights[size_t(w)] = input.Byte() % 5 / 4.0;
  for (size_t w = 16; w < 256; ++w) k.weights[w] = k.weights[w % 16];
  // Each pixel value: a byte, but 0xFE/0xFF in the input stand for the key and white.
  for (int i = 0; i < 3; ++i)
    for (int32_t n = 0; n < k.width * k.rows; ++n) {
      const auto pick = [&](uint8_t b) -> int64_t { return b == 0xFE ? k.key[i] : b; };
      k.a[i].push_back(pick(input.Byte()));
      k.c[i].push_back(pick(input.Byte()));
      const uint8_t b = input.Byte();
      k.b[i].push_back(signedData ? int64_t(int8_t(b)) : pick(b));
    }
  kc::Case expected = k;
  kc::Reference(expected);
  Egda_BaseDataStack *a = kc::StackOf(k.a, k.width, k.rows, EGDA_TYPE_U8);
  Egda_BaseDataStack *b = kc::StackOf(k.b, k.width, k.rows, k.dataType);
  Egda_BaseDataStack *c = kc::StackOf(k.c, k.width, k.rows, EGDA_TYPE_U8);
  Eerr_ErrorReport *err = nullptr;
  emap_PixrectOpacityTransparent(a, b, c, k.width, k.rows, k.weights.data(), k.key[0], k.key[1], k.key[2], 0, k.t,
                                 &err);
  if (err || !kc::SameBytes(*c, expected.c, k.width, k.rows) || !kc::SameBytes(*a, expected.a, k.width, k.rows))
    std::abort();
  eimg_PixelRectStackDelete(a, nullptr);
  eimg_PixelRectStackDelete(b, nullptr);
  eimg_PixelRectStackDelete(c, nullptr);
  return 0;
}
