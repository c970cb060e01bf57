// What the legacy image targets share: the files of a ".lan" or ".gis" image laid down from the
// input, so that both targets read the same layout and share their seeds.
#ifndef TAVIRON_FUZZ_E7XI_FUZZ_SUPPORT_H
#define TAVIRON_FUZZ_E7XI_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"

namespace taviron::fuzz {

// The input: a flag byte (bit 0 a ".gis" image, bits 1 to 3 a trailer, a ".dsc" and a ".pro"
// beside it); the image, the trailer and the descriptor, each as a 32-bit little-endian length
// (at most 1 MiB taken) and its bytes; the rest the ".pro" text. The files go with the record.
struct LegacyImageFiles {
  static constexpr uint32_t kMaxPart = 1u << 20;
  std::string names[4]; // the image, its trailer, its descriptor, its projection file
  bool written = false;

  LegacyImageFiles(const uint8_t *data, size_t size) {
    Reader in{data, size};
    const uint8_t flags = in.Byte();
    const bool gis = flags & 1;
    std::string parts[3];
    for (std::string &part : parts) part = in.Bytes(std::min(in.Word(4), kMaxPart));
    const std::string pro = in.Bytes(size);
    const std::string stem = ScratchFile("image");
    names[0] = stem + (gis ? ".gis" : ".lan");
    names[1] = stem + (gis ? ".trl" : ".sta");
    names[2] = stem + ".dsc";
    names[3] = stem + ".pro";
    written = WriteFile(names[0], parts[0].data(), parts[0].size());
    for (int i = 1; i < 3; ++i)
      if (flags & (1 << i)) written = written && WriteFile(names[i], parts[i].data(), parts[i].size());
    if (flags & 8) written = written && WriteFile(names[3], pro.data(), pro.size());
  }
  ~LegacyImageFiles() {
    for (const std::string &name : names) std::remove(name.c_str());
  }
  LegacyImageFiles(const LegacyImageFiles &) = delete;
  LegacyImageFiles &operator=(const LegacyImageFiles &) = delete;
  const std::string &Image() const { return names[0]; }
};

} // namespace taviron::fuzz

#endif
