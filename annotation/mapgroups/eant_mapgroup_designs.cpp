// The stored designs of the map furniture's parameter records: grid/tic, legend and scale bar,
// each described once by its item table, from which every version a layer may hold follows.
#include "eant_designs_internal.h"
#include "eant_gridtic_internal.h"
#include "eant_init.h"
#include "eant_scalebar_internal.h"
#include "internal.h"

namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// Each record below is its newest stored form; every item names the version that first stores it,
// and the design of a version is the one before it plus its items (record::VersionOf). The
// grid/tic's stands in eant_gridtic_internal.h, which its reader and writer share.

// ---- Legend ----

struct Legend {
  int32_t frameID;
  uint32_t flags;
  int32_t titleTextStyle, columnnameTextStyle, descriptorTextStyle, neatLineStyle;
  Eant_CharStr title;
  int32_t titleAlignment, neatlineFlag;
  double titleNeatlineGap, titleRowGap;
  int32_t singleColumnName;
  double columnnameEntryGap;
  int32_t multiColumnFlag, numEntriesPerCol;
  double entryGap, entryColumnGap;
  int32_t leftColorPatch, rightColorPatch, text2patchAlignment;
  double patchWidth, patchHeight;
  int32_t patchOutline;
  double patchTextGap;
  int32_t textStackFlag;
  double textGap;
  Eant_CharStr sizeUnits;
  int32_t otherPatchOutline;
};

constexpr const char *kXAlignments[] = {"EEVG_LEFT", "EEVG_XCENTER", "EEVG_RIGHT"};
constexpr const char *kYAlignments[] = {"EEVG_TOP", "EEVG_YCENTER", "EEVG_BOTTOM"};
constexpr record::Item kLegendItems[] = {
    TAVIRON_ITEM(Legend, frameID, EMIF_TYPE_S32),
    TAVIRON_ITEM(Legend, flags, EMIF_TYPE_U32).Since(2),
    TAVIRON_ITEM(Legend, titleTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Legend, columnnameTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Legend, descriptorTextStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Legend, neatLineStyle, EMIF_TYPE_S32),
    TAVIRON_ITEM(Legend, title, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Legend, titleAlignment, EMIF_TYPE_ENUM).Enum(kXAlignments),
    TAVIRON_ITEM(Legend, neatlineFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Legend, titleNeatlineGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, titleRowGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, singleColumnName, EMIF_TYPE_ENUM).Enum(kBooleans).Since(2),
    TAVIRON_ITEM(Legend, columnnameEntryGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, multiColumnFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Legend, numEntriesPerCol, EMIF_TYPE_S32),
    TAVIRON_ITEM(Legend, entryGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, entryColumnGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, leftColorPatch, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Legend, rightColorPatch, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Legend, text2patchAlignment, EMIF_TYPE_ENUM).Enum(kYAlignments),
    TAVIRON_ITEM(Legend, patchWidth, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, patchHeight, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, patchOutline, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Legend, patchTextGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, textStackFlag, EMIF_TYPE_ENUM).Enum(kBooleans),
    TAVIRON_ITEM(Legend, textGap, EMIF_TYPE_F64),
    TAVIRON_ITEM(Legend, sizeUnits, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Legend, otherPatchOutline, EMIF_TYPE_ENUM).Enum(kBooleans).Since(4)};
constexpr record::Design kLegend = record::VersionOf<kLegendItems, 0>("Eant_Legend");
constexpr record::Design kLegend2 = record::VersionOf<kLegendItems, 2>("Legend2");
constexpr record::Design kLegend4 = record::VersionOf<kLegendItems, 4>("Legend4");
static_assert(kLegend.Matches() && kLegend2.Matches() && kLegend4.Matches());
static_assert(record::AtMembers(kLegend4) && kLegend4.size == sizeof(Legend));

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
