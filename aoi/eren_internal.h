// What the units of annotation burning share: the table of an element kind that can be burnt.
#ifndef TAVIRON_AOI_EREN_INTERNAL_H
#define TAVIRON_AOI_EREN_INTERNAL_H

#include <cstdint>

#include "eren.h"
#include "registry.h"

namespace taviron::aoi {

// How the elements of one type are burnt. A type without a table is never drawn.
struct BurnFunctions {
  // True when the element can be drawn (its units allow it).
  bool (*renderable)(const Eant_Element *element) = nullptr;
  // Draws the element with the value; false after a report of eren_RenderElement.
  bool (*render)(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *conversion, double value,
                 Egda_BaseData *window, Eerr_ErrorReport **err) = nullptr;
};

inline constexpr lower::KindFamily<BurnFunctions> kBurnKinds{"burnt element"};

} // namespace taviron::aoi

template <> struct taviron::lower::TableFiller<taviron::aoi::BurnFunctions> {
  template <class Kind> static constexpr taviron::aoi::BurnFunctions Make() {
    taviron::aoi::BurnFunctions t{};
    TAVIRON_SLOT(t, Kind, renderable, Renderable);
    TAVIRON_SLOT(t, Kind, render, Render);
    return t;
  }
};

#endif
