// The stored designs that several records of the annotation package nest (the renderer's, which it
// defines, the style reference, the coordinate definition) and the define operations' one step. Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_DESIGNS_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_DESIGNS_INTERNAL_H

#include <initializer_list>

#include "eant_base.h"
#include "eant_coord.h"
#include "eevg.h"
#include "eevg_designs_internal.h"
#include "efga_internal.h"
#include "record.h"

namespace taviron::eant {

namespace lower = taviron::lower;

// ---- Stored designs that several records nest --------------------------------------------

inline constexpr const char *kBooleans[] = {"EMSC_FALSE", "EMSC_TRUE"};
inline constexpr const char *kCoordSystems[] = {"", "EEVG_PIXEL", "EEVG_NDU", "EEVG_MAP", "EEVG_OUTPUT"};

// The renderer's designs, as its own define operations make them, for records that nest them.
inline constexpr const record::Design &kEevgCoord = eevg::kCoordDesign;
inline constexpr const record::Design &kEevgAlign = eevg::kAlignDesign;
inline constexpr const record::Design &kEevgSegment = eevg::kSegmentDesign;
inline constexpr const record::Design &kEevgArrowEnd = eevg::kArrowEndDesign;
inline constexpr const record::Design &kPolynomial = efga::kPolynomialDesign;

inline constexpr record::Item kStyleItems[] = {TAVIRON_ITEM(Eant_Style, fileNodeName, EMIF_TYPE_STRING),
                                               TAVIRON_ITEM(Eant_Style, name, EMIF_TYPE_STRING),
                                               TAVIRON_ITEM(Eant_Style, number, EMIF_TYPE_S32)};
inline constexpr record::Design kStyle = record::DesignOf<Eant_Style>("Eant_Style", kStyleItems);

inline constexpr record::Item kCoordDefinitionItems[] = {
    TAVIRON_ITEM(Eant_CoordDefinition, coordSys, EMIF_TYPE_ENUM).Enum(kCoordSystems),
    TAVIRON_ITEM(Eant_CoordDefinition, units, EMIF_TYPE_STRING)};
inline constexpr record::Design kCoordDefinition =
    record::DesignOf<Eant_CoordDefinition>("Eant_CoordDefinition", kCoordDefinitionItems);

static_assert(kStyle.Matches() && kCoordDefinition.Matches());

// ---- Design definitions -------------------------------------------------------------------

// One design of a define operation, with the text its failure names after
// "Error returned from ": "emif_DefineObject" alone, or "emif_DefineObject for <design>".
struct DesignStep {
  const record::Design *design;
  bool namesDesign = false;
};

// Defines the designs in order (each with its nested designs first) and returns the last. The
// failure of step i is reported as code i + 1.
Emif_Design *DefineDesigns(Emif_Dictionary *dictionary, const char *reporter, std::initializer_list<DesignStep> steps,
                           Eerr_ErrorReport **err);

} // namespace taviron::eant

#endif
