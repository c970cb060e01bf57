// The symbol element and symbol libraries, as the pattern tile and the line symbols use them.
// Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_SYMBOL_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_SYMBOL_INTERNAL_H

#include <cstdint>

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eant_symbol.h"
#include "eint.h"
#include "internal.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// The placement of a symbol element: what the symbol element's keyword factory is given by the
// pattern tile and the line symbols.
struct SymbolPlacement {
  int32_t scaleCoordSys;
  const char *scaleUnits; // may be null
  int32_t positionCoordSys;
  const char *positionUnits;
  double x, y;            // the centre, in position units
  double orientation;     // radians
  double scale;           // in scale units
  const Eant_Style *symbol; // the definition by reference, or null: by number
  int32_t number;
  int32_t colorOverrideFlag, overrideColor;
};
// Places the element (a new symbol element of the registered symbol type when null: "no symbol
// element type" without one) and recomputes its box through the conversion; null after the
// report (an element made by the call is freed).
Eant_Element *SymbolElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                     Eant_CoordSysConversion *conversion, const SymbolPlacement &placement,
                                     Eerr_ErrorReport **err);
} // namespace taviron::eant

#endif
