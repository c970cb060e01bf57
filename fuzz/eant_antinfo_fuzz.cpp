// Annotation layers read from a file whose records are damaged. A layer (header, version node,
// version-flags node, style library, symbol library, one element, selected styles) is written
// once; for each input the record of one of its entries is replaced by the input's bytes and the
// layer is read. The first byte picks the entry (bits 0-2) and whether sequential reading is
// allowed (bit 3). The symbol library holds the crosshair, a definition by reference to it and
// one whose base chain comes back to itself. What is read is copied, renumbered, rendered into a
// measuring drawing, its symbols evaluated, boxed and drawn, and written back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "eant.h"
#include "eant_fuzz_support.h"
#include "emsc.h"
#include "fuzz_support.h"

namespace {

// An element type of the common part alone that, drawn, makes the renderer's line styles.
struct FuzzType : taviron::fuzz::CommonElementType<FuzzType> {
  static const Eant_ElementFunctions table;
  static void Render(Eint_InitToolkitData *, Eant_StyleLibrary *styles, Eant_SymbolLibrary *, Eant_Criteria *,
                     Eevg_Drawing *, Eant_Element *, _exfr_XForm *, Eant_CoordSysConversion *conversion,
                     Eerr_ErrorReport **err) {
    // What a shape draws with: every line style of the library as the renderer's.
    const int32_t count = styles && styles->lineStyles ? edlm_CountList(styles->lineStyles, nullptr) : 0;
    for (int32_t i = 0; i < count; ++i) {
      Eevg_LineStyle *line = eant_GetLineStyle(eint_GetInit(), styles, i, conversion, err);
      eevg_LineStyleFree(&line);
      eerr_DeleteErrorReportEx(err);
    }
  }
};
const Eant_ElementFunctions FuzzType::table = FuzzType::MakeTable();
// The fuzz type in place of the package's polyline.
const taviron::eant::ElementType kFuzzType{&FuzzType::table, &FuzzType::Read, nullptr};
const taviron::lower::KindRegistration kFuzzTypeEntry(taviron::eant::kElementTypes.name, EANT_POLYLINE, "fuzz",
                                                      &kFuzzType);

const char *const kEntries[] = {"Annotation",     "AnnotationVersion", "StyleLibrary", "SelectedStyles",
                                "AntElement_0",   "SymbolLibrary",     "SymbolData_2", "SymbolData_3"};

using taviron::fuzz::Drop;

struct Setup {
  Eint_InitToolkitData *toolkit = nullptr;
  std::string layer; // the bytes of the layer file
  Setup() {
    toolkit = taviron::fuzz::AnnotationToolkit();
    const std::string path = taviron::fuzz::ScratchFile("layer.ovr");
    Ehfa_File *file = ehfa_FileCreate(path.c_str(), toolkit, nullptr);
    if (!file) return;
    Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit, nullptr);
    eant_AnnotationInfoInit(info, nullptr, nullptr, nullptr);
    Eant_Element *element = eant_ElementCreate(info, nullptr);
    element->elmType = EANT_POLYLINE;
    element->functions = &FuzzType::table;
    eant_ElementSetBBox(element, 0, 0, 0, 5, 5, 5, 5, 0, nullptr);
    info->elements = element;
    Eant_LineStyle *dashed = eant_LineStyleSetValues(
        toolkit, info->styleLib, nullptr, nullptr, EANT_KEY_STYLENAME, "dashed", EANT_KEY_BASESTYLE, nullptr,
        "", 0, EANT_KEY_LINEPATTERN, 0, 2.0, 1.0, EANT_KEY_ARROWEND, 0.5, 0.5, 3.0, 1, 0, EANT_KEY_END);
    eant_LineStyleAddToLibrary(dashed, info->styleLib, 0, nullptr);
    // A definition by reference to the crosshair, and one based on itself.
    for (int32_t base : {0, 2}) {
      Eant_SymbolData *reference = eant_SymbolDataSetValues(toolkit, info->symbolLib, nullptr, nullptr,
                                                            EANT_KEY_BASESTYLE, nullptr, nullptr, base, EANT_KEY_END);
      eant_SymbolDataAddToLibrary(reference, info->symbolLib, nullptr);
    }
    eant_AnnotationInfoWrite(file, ":", "Annotation", info, nullptr);
    eant_AnnotationInfoFree(&info);
    ehfa_FileClose(file, nullptr);
    std::ifstream in(path, std::ios::binary);
    layer.assign(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Setup setup;
  if (size < 1 || size > (1 << 16) || setup.layer.empty()) return 0;
  const char *entry = kEntries[data[0] & 7];
  const int32_t permission = (data[0] >> 3) & 1;
  const std::string path = taviron::fuzz::ScratchFile("in.ovr"), out = taviron::fuzz::ScratchFile("out.ovr");
  taviron::fuzz::WriteLayerWithEntry(path, setup.layer, entry, data + 1, size - 1);

  Eerr_ErrorReport *err = nullptr;
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r", setup.toolkit, &err);
  Drop(&err);
  if (file) {
    Eant_AnnotationInfo *info = eant_AnnotationInfoReadWithOptions(
        file, ":Annotation", nullptr, &err, EANT_OPTION_VERSION_FLAGS, permission, EANT_OPTION_END);
    Drop(&err);
    ehfa_FileClose(file, &err);
    Drop(&err);
    if (info) {
      Eant_AnnotationInfo *copy = eant_AnnotationInfoCopy(info, nullptr, &err);
      Drop(&err);
      eant_AnnotationInfoFree(&copy);
      eant_AnnotationInfoMakeUniqueElementIDs(info, &err);
      Drop(&err);
      eant_AnnotationInfoInit(info, nullptr, nullptr, &err);
      Drop(&err);
      Eant_CoordSysConversion *conversion = eant_CoordSysConversionCreate(&err);
      Drop(&err);
      if (conversion) eant_AnnotationRender(info, nullptr, conversion, info->fakeDrawing, &err);
      Drop(&err);
      if (conversion && info->symbolLib) {
        for (int32_t i = 0; i < 3; ++i) {
          const Eant_SymbolData *symbol = eant_SymbolDataLookupInLibrary(info->symbolLib, i, &err);
          Drop(&err);
          if (!symbol) continue;
          Eant_SymbolData *evaluated = eant_SymbolDataEvaluate(setup.toolkit, info->symbolLib, symbol, 1, &err);
          Drop(&err);
          eant_SymbolDataFree(&evaluated);
          Evec_Bbox *box = eant_SymbolDataGetBbox(setup.toolkit, info->symbolLib, symbol, conversion, &err);
          Drop(&err);
          evec_BboxDelete(box, nullptr);
          eant_SymbolDataRender(setup.toolkit, info->symbolLib->styleLibrary, info->symbolLib, nullptr, symbol,
                                nullptr, conversion, info->fakeDrawing, &err);
          Drop(&err);
        }
      }
      eant_CoordSysConversionFree(&conversion);
      Ehfa_File *back = ehfa_FileCreate(out.c_str(), setup.toolkit, &err);
      Drop(&err);
      if (back) {
        eant_AnnotationInfoWrite(back, ":", "Annotation", info, &err);
        Drop(&err);
        ehfa_FileClose(back, &err);
        Drop(&err);
      }
      eant_AnnotationInfoFree(&info);
    }
  }
  for (const std::string &name : {path, out}) {
    std::remove(name.c_str());
    std::remove((name + "-journal").c_str());
  }
  return 0;
}
