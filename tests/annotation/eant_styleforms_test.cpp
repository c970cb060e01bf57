// The stored forms of the styles, the elements, the map furniture and the renderer's records they
// nest: every version's design, as the package's dictionary holds it and a file's dictionary gets
// it, is the one files of that version were written with (its entry size and a hash of its
// definition: item names, types, counts, nesting and enumeration names).
#include <string>

#include "annotation_testing.h"
#include "emif_internal.h"

namespace {

using namespace taviron::annotation::testing;

class StyleFormsTest : public PackageTest {};

// FNV-1a of a design's definition (names, types, counts, nesting and enumeration names).
uint64_t Fnv(const std::string &bytes) {
  return taviron::annotation::testing::Fnv(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

TEST_F(StyleFormsTest, EveryVersionOfEveryRecordKeepsItsStoredDesign) {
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
      {"Eevg_Coord", 16, 0x2137bb9a1fdae952ull},
      {"Eevg_Align", 8, 0x31780756d1a32185ull},
      {"Eevg_Color", 20, 0xb845b91a9759d885ull},
      {"Eevg_LinePatternSegment", 16, 0x149c19c0e8828236ull},
      {"Eevg_LineDescription", 16, 0xfb0b6772ab1bb07aull},
      {"Eevg_ArrowEnd", 32, 0xece1877fb74dfa1aull},
      {"VectorData_Eant", 24, 0x0ea91e2b6cd4ab9dull},
      {"VectorData_2_Eant", 32, 0x7ecbad2fd62af419ull},
      {"Eant_TextData", 24, 0x530af3c1a81d7a0full},
      {"Eant_Rectangle", 40, 0x7fd3e39a360a2c24ull},
      {"Rectangle2", 40, 0xbeb316a7bf93c95bull},
      {"Eant_Ellipse", 40, 0x7dd1e50cd78e753full},
      {"Ellipse2", 40, 0x41f22ba58ede8702ull},
      {"Polygon_Eant", 16, 0xef10d81fc2a667e3ull},
      {"Polygon2", 16, 0x7c1590a13aa9cc58ull},
      {"Polyline_Eant", 16, 0x113695faa6eb3df1ull},
      {"Polyline2", 16, 0xe045f43adadb18b0ull},
      {"Point_Eant", 16, 0x5be54ee05e407466ull},
      {"Point2", 16, 0x4ea6081c0666b2cbull},
      {"Eant_Arc", 64, 0xd75f64cd21c4c854ull},
      {"Eant_Text", 48, 0xf81adeb414919ab0ull},
      {"Text2", 56, 0x16b573d74912f54eull},
      {"Eant_Symbol", 32, 0xd14cecf008ff78dfull},
      {"Symbol2", 48, 0xbd3a887c20e87679ull},
      {"Group_Eant", 4, 0xdd6f3bf6815ba968ull},
      {"Element_Eant", 88, 0x9a2041b3fdd3277bull},
      {"Element_2_Eant", 96, 0xeb745f65c4cf6b54ull},
      {"SymbolLibrary_Eant", 8, 0xb2b7ae38d3062d34ull},
      {"SymbolLibrary_4_Eant", 24, 0xcf18bbba9c7b765bull},
      {"Eant_GridTic", 152, 0xfe62f1d7da543ff1ull},
      {"GridTic2", 160, 0xfb706891dae28f7cull},
      {"GridTic3", 264, 0xe8df71a8366d47c6ull},
      {"GridTic4", 280, 0xdac3d8ad4a76af10ull},
      {"Eant_Legend", 176, 0x3f5192e566f42747ull},
      {"Legend2", 184, 0xcfbeaef2bef00497ull},
      {"Legend4", 192, 0x7a8133aa8812a7faull},
      {"Eant_ScaleBar", 88, 0xc31c3c2264efd4b9ull},
      {"ScaleBar2", 88, 0x188973109de7e74aull},
      {"ScaleBar3", 192, 0xd4134f68f128357cull},
  };
  // The renderer's colour and line description are no part of the package's dictionary.
  ErrorSlot err;
  ASSERT_NE(nullptr, eevg_LineDescriptionDesignDefine(data_->dictionary, &err)) << Chain(err);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.design);
    const Emif_Design *design = emif_FindDesignByName(data_->dictionary, c.design, nullptr);
    ASSERT_NE(nullptr, design);
    EXPECT_EQ(c.size, emif_DesignSize(design));
    EXPECT_EQ(c.definition, Fnv(taviron::emif::DesignDefinition(design)));
  }
}

} // namespace
