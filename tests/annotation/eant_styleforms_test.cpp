// The stored forms of the styles: every version's design, as the package's dictionary holds it and
// a file's dictionary gets it, is the one files of that version were written with (its entry size
// and a hash of its definition: item names, types, counts, nesting and enumeration names).
#include <string>

#include "annotation_testing.h"
#include "emif_internal.h"

namespace {

using namespace taviron::annotation::testing;

class StyleFormsTest : public PackageTest {};

// FNV-1a of a design's definition (names, types, counts, nesting and enumeration names).
uint64_t Fnv(const std::string &bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  return hash;
}

TEST_F(StyleFormsTest, EveryVersionOfEveryStyleKeepsItsStoredDesign) {
  struct Case {
    const char *design;
    int32_t size; // of a stored entry
    uint64_t definition; // Fnv of its definition
  } cases[] = {
      {"Eant_Color", 64, 0x8cc6fa933ddf3e38ull},
      {"Color2", 80, 0x19fb0902a8d3907eull},
      {"Eant_LineStyle", 96, 0x5e4a977fb02c1d6dull},
      {"LineStyle1", 120, 0x8b1e6bceb34876a2ull},
      {"LineStyle2", 120, 0xa75b16f7fbcd200bull},
      {"LineStyle4", 136, 0x8fcf7688cc9317b1ull},
      {"Eant_PatternFill", 64, 0x170146b83cd50dacull},
      {"Eant_FillPattern", 4, 0x946df4c972b9a955ull},
      {"FillPattern2", 24, 0xa656e402ebf56a59ull},
      {"Eant_FillStyle", 80, 0x1abe60c9cb0db7e6ull},
      {"FillStyle2", 80, 0x30bfb5278ca4de71ull},
      {"Eant_TextStyle", 160, 0x14fb410275af57d4ull},
      {"TextStyle2", 160, 0x722bb121a50d96bbull},
      {"StyleLibrary_Eant", 72, 0xd62f94fd38a4b0beull},
      {"StyleLibrary_1_Eant", 72, 0xea75f03aa307a819ull},
      {"StyleLibrary_2_Eant", 72, 0xdbed8e7dc5207e8bull},
      {"StyleLibrary_4_Eant", 88, 0xec0bd6df6e8c50a6ull},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.design);
    const Emif_Design *design = emif_FindDesignByName(data_->dictionary, c.design, nullptr);
    ASSERT_NE(nullptr, design);
    EXPECT_EQ(c.size, emif_DesignSize(design));
    EXPECT_EQ(c.definition, Fnv(taviron::emif::DesignDefinition(design)));
  }
}

} // namespace
