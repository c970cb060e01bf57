// What the tests of legacy images share: writing an image of known pixels.
#ifndef TAVIRON_TESTS_LEGACY_E7XI_TESTING_H
#define TAVIRON_TESTS_LEGACY_E7XI_TESTING_H

#include <cstdint>
#include <string>

#include "e7xi.h"
#include "eimg.h"
#include "taviron_testing.h"

namespace taviron::testing {

// The pixel of (band, row, column) in the test images: every value of the packing's range.
inline int32_t TestPixel(int32_t ipack, int32_t band, int32_t row, int32_t column) {
  const int32_t value = band * 37 + row * 11 + column * 3 + 1;
  return ipack == E7XI_PACK_4BIT ? value % 16 : ipack == E7XI_PACK_8BIT ? value % 256 : (value * 331) % 65536;
}

// Creates the image with TestPixel in every band-line and leaves it open (for its companions);
// null when something failed.
inline E7xi_File *CreateTestImage(const std::string &path, int32_t ipack, int32_t bands, int32_t columns,
                                  int32_t rows) {
  ErrorSlot err;
  E7xi_File *file = e7xi_FileCreate(path.c_str(), ipack, bands, columns, rows, nullptr, nullptr, &err);
  if (!file) return nullptr;
  bool ok = true;
  for (int32_t r = 0; r < rows && ok; ++r)
    for (int32_t b = 0; b < bands && ok; ++b) {
      for (int32_t c = 0; c < columns; ++c) {
        const int32_t v = TestPixel(ipack, b, r, c);
        if (ipack == E7XI_PACK_16BIT) reinterpret_cast<uint16_t *>(file->line->origin)[c] = static_cast<uint16_t>(v);
        else file->line->origin[c] = static_cast<uint8_t>(v);
      }
      ok = e7xi_WriteLine(file, b, 0, r, file->line, columns, &err) == 0;
    }
  if (ok) return file;
  e7xi_FileClose(file, nullptr);
  return nullptr;
}

// The same, closed; false when something failed.
inline bool WriteTestImage(const std::string &path, int32_t ipack, int32_t bands, int32_t columns, int32_t rows) {
  E7xi_File *file = CreateTestImage(path, ipack, bands, columns, rows);
  return file && e7xi_FileClose(file, nullptr) == 0;
}

} // namespace taviron::testing

#endif
