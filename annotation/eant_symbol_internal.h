// The symbol element and symbol libraries, as the pattern tile, the line symbols and the layer
// use them. Not installed.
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

} // namespace taviron::eant

#endif
