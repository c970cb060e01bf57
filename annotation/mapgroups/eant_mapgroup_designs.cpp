// The stored designs of the map furniture's parameter records: grid/tic, legend and scale bar,
// each described once by its item table, from which every version a layer may hold follows.
#include "eant_designs_internal.h"
#include "eant_gridtic_internal.h"
#include "eant_init.h"
#include "eant_legend_internal.h"
#include "eant_scalebar_internal.h"
#include "internal.h"

namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// Each record below is its newest stored form; every item names the version that first stores it,
// and the design of a version is the one before it plus its items (record::VersionOf). The
// grid/tic's stands in eant_gridtic_internal.h, which its reader and writer share.

// ---- Legend ----

// (described in eant_legend_internal.h: the legend reads and writes them)

// ---- Scale bar: its items are shared with its reader and writer (eant_scalebar_internal.h) ----

using scalebar::kScaleBar;
using scalebar::kScaleBar2;
using scalebar::kScaleBar3;

} // namespace

extern "C" {

Emif_Design *eant_GridTicDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_GridTicDesignDefine", {{&gridtic::kGridTic}, {&gridtic::kGridTic2}, {&gridtic::kGridTic3}, {&gridtic::kGridTic4}},
                       err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_LegendDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_LegendDesignDefine", {{&kLegend}, {&kLegend2}, {&kLegend4}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_ScaleBarDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_ScaleBarDesignDefine", {{&kScaleBar}, {&kScaleBar2}, {&kScaleBar3}}, err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
