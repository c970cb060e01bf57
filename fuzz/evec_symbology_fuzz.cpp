// Whole files of arbitrary bytes opened as a layer's symbology sidecar (".evs"): a symbology or a
// report, never a crash. The seeds are sidecars written by the library (parameter counts, subset
// lists, attribute-based entries, symbol libraries with their own styles); a symbology that opens
// for update is copied, written back and closed. The entries of every class of a symbology read are
// compiled into its feature-style code over a small attribute table (AREA, TYPE, NAME) and its
// rows resolved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "eant_init.h"
#include "eant_toolkit_fuzz_support.h"
#include "eint.h"
#include "emsc.h"
#include "estr.h"
#include "evec_layer.h"
#include "evec_symbology.h"
#include "fuzz_support.h"

namespace {

using taviron::fuzz::Drop;

// A layer of four attribute rows: AREA (real), TYPE (integer), NAME (text).
constexpr int32_t kRows = 4;
attrInfo kColumns[] = {{const_cast<char *>("AREA"), EVEC_COLUMN_REAL, 0, 2, 0, nullptr, nullptr},
                       {const_cast<char *>("TYPE"), EVEC_COLUMN_INTEGER, 0, 0, 0, nullptr, nullptr},
                       {const_cast<char *>("NAME"), EVEC_COLUMN_TEXT, 0, 0, 0, nullptr, nullptr}};
void TableInfo(MVS *, int32_t *rows, int32_t *columns, Eerr_ErrorReport **) {
  *rows = kRows;
  *columns = 3;
}
void ReadAttribute(MVS *, int32_t record, int32_t column, double *number, char **text, Eerr_ErrorReport **) {
  if (column == 2)
    *text = estr_Duplicate(record % 2 ? "road" : "path");
  else
    *number = column == 0 ? record * 7.5 : record;
}
attrInfo *ColumnInfo(MVS *, int32_t column) { return column >= 0 && column < 3 ? &kColumns[column] : nullptr; }

// Compiles and evaluates the code of every class of the symbology.
void ResolveFeatureStyles(Evec_Symbology *symbology) {
  static EvecFuncts *functs = [] {
    EvecFuncts *table = evec_EvecFunctsCreate();
    table->GetAttTableInfo = TableInfo;
    table->GetAttributeByRecNum = ReadAttribute;
    table->GetColumnInfo = ColumnInfo;
    return table;
  }();
  MVS *layer = evec_MVSCreate(nullptr);
  if (!layer) return;
  layer->functs = functs;
  layer->symbology = symbology;
  Eerr_ErrorReport *err = nullptr;
  for (Evec_SymbologyFeature *feature : {&symbology->label, &symbology->attribute, &symbology->arc,
                                         &symbology->polygon, &symbology->tic}) {
    for (int32_t record = 0; record < kRows; ++record) {
      evec_SymbologyFeatureGetFeatureStyle(layer, feature, record, &err);
      Drop(&err);
    }
    emsc_HeapFree(evec_SymbologyFeatureGetFirstRowWithEachFeatureStyle(layer, feature, &err));
    Drop(&err);
  }
  evec_SymbologyClearAllFeatureStylesAndCodes(symbology, &err);
  Drop(&err);
  layer->symbology = nullptr;
  evec_MVSDelete(layer, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *const toolkit = taviron::fuzz::AnnotationToolkit();
  if (size > (1 << 18)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("roads.shp.evs");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Evec_Symbology *read = evec_SymbologyLayerOpen(toolkit, path.c_str(), "r", nullptr, &err);
  Drop(&err);
  if (read) {
    ResolveFeatureStyles(read);
    Evec_Symbology *copy = evec_SymbologyCopy(read, nullptr, &err);
    Drop(&err);
    evec_SymbologyDelete(copy, nullptr);
    evec_SymbologyLayerClose(read, &err);
    Drop(&err);
    Evec_Symbology *open = evec_SymbologyLayerOpen(toolkit, path.c_str(), "r+", nullptr, &err);
    Drop(&err);
    if (open) {
      open->modified = 1;
      evec_SymbologyLayerClose(open, &err);
      Drop(&err);
    }
  }
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
