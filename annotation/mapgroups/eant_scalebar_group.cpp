// The scale-bar kind of group element: a group whose Eant_Group (type EANT_SCALEBAR) holds the
// parameter record. It replaces the group's copy, print, free, write, text-style and replace
// slots; everything else (drawing, hit test, box, transforms) is the plain group's, applied to
// the children the generation made. Also: the group record's operations, the setters of the
// parameters and the factory.
#include <cstdarg>

#include "eant_callback.h"
#include "eant_elementtype_internal.h"
#include "eant_package_internal.h"
#include "eant_scalebar_internal.h"
#include "eant_stylelib.h"
#include "ecvt.h"
#include "ehfa.h"
#include "eant_kindgroup_internal.h"
#include "elements/eant_element_internal.h"
#include "internal.h"
#include "keywords.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::scalebar;

namespace {

// The scale bar's record and operations, for the operations every map-furniture kind shares.
struct ScaleBarTraits {
  using Record = Eant_ScaleBar;
  static constexpr int32_t kCode = EANT_SCALEBAR;
  static constexpr const char *kFamily = "ScaleBar";
  static constexpr const char *kName = "scaleBar";
  // References to the exported functions, through which the shared template can reach this kind's
  // operations. Many of those functions forward to the template in turn, so a change of signature
  // touches both sides.
  static constexpr auto &Create = eant_ScaleBarCreate;
  static constexpr auto &Copy = eant_ScaleBarCopy;
  static constexpr auto &Free = eant_ScaleBarFree;
  static constexpr auto &Print = eant_ScaleBarPrint;
  static constexpr auto &Read = eant_ScaleBarRead;
  static constexpr auto &Write = eant_ScaleBarWrite;
  static constexpr auto &GroupCreate = eant_ScaleBarGroupCreate;
  static constexpr auto &GroupCopy = eant_ScaleBarGroupCopy;
  static constexpr auto &GroupPrint = eant_ScaleBarGroupPrint;
  static constexpr auto &GroupRead = eant_ScaleBarGroupRead;
  static constexpr auto &GroupWrite = eant_ScaleBarGroupWrite;
  static constexpr auto &ElementFree = eant_ScaleBarGroupElementFree;
  // Defined further down, because the table is built from ScaleBarKind, which is not declared yet
  // at this point.
  static const Eant_ElementFunctions *Table();
  // The flags, which a copy leaves to its target.
  static void KeepOwn(Eant_ScaleBar &copy, const Eant_ScaleBar &old) { copy.flags = old.flags; }
};
using Group = element::KindGroup<ScaleBarTraits>;

// Yields a writable record even from a const element and reports nothing; callers test for null
// and report under their own name.
Eant_ScaleBar *RecordOf(const Eant_Element *element) { return Group::RecordOf(Group::GroupOf(element)); }

// A setter storing one value.
template <class Apply> void Set(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err, Apply &&apply) {
  // Parameters does the reporting when the element has no usable record, and apply is then not
  // run. Values are stored without a range check; scale, length and sizes are tested when the bar
  // is generated. The children already drawn stay as they are until then.
  lower::Clear(err);
  if (Eant_ScaleBar *record = Group::Parameters(reporter, element, err)) apply(*record);
}

// A setter of a text member (code 4 when the text cannot be stored).
void SetText(const char *reporter, Eant_Element *element, Eant_CharStr Eant_ScaleBar::*member, const char *text,
             Eerr_ErrorReport **err) {
  // The pointer to member lets one function serve the title, the alignment and both unit names.
  lower::Clear(err);
  Eant_ScaleBar *record = Group::Parameters(reporter, element, err);
  if (!record) return;
  lower::CalleeReport inner;
  if (!eant_CharStrCreate(text, &(record->*member), &inner))
    lower::ReportCallee(err, inner, reporter, 4, "eant_CharStrCreate");
}

// A unit switch and its standard unit in the list together (the five codes of the setter).
void SetSwitch(const char *reporter, std::size_t index, const int32_t (&codes)[5], Eant_Element *element,
               int32_t use, Eerr_ErrorReport **err) {
  // The generation reads the units list and not the switches, so a switch set without its list
  // entry would have no effect on the bar. The five codes are, in order, three for Parameters, one
  // for the search and one for the new entry.
  lower::Clear(err);
  Eant_ScaleBar *record = Group::Parameters(reporter, element, err, codes[0], codes[1], codes[2]);
  if (!record) return;
  // The index must follow the order of kStandardUnits, which supplies the switch member, the
  // unit's name and its display text together.
  const StandardUnit &unit = kStandardUnits[index];
  record->*unit.flag = use;
  lower::CalleeReport inner;
  Eant_ScaleBarUnitsList &list = record->unitsList;
  const int32_t at = eant_ScaleBarUnitsListFindUnitsByName(&list, unit.unitName, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, codes[3], "eant_ScaleBarUnitsListFindUnitsByName");
  // In an entry that exists just the use flag changes, so a display text set by the caller is
  // kept.
  if (at >= 0) {
    list.data[at].useUnits = use;
    return;
  }
  // A unit not yet listed is written at the index just past the end: with three entries, at 3. A
  // list without data starts at 0 whatever its count says. The entry is added even when use is 0.
  eant_ScaleBarUnitsListSetValues(&list, list.data ? list.count : 0, unit.unitName, unit.displayString, use, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, codes[4], "eant_ScaleBarUnitsListSetValues");
}

// The scale bar as a kind of group: the slots it replaces and its reader.
struct ScaleBarKind : GroupType {
  // Members named here hide those of GroupType when the function table is built; what is not named
  // stays the plain group's.
  static constexpr int32_t kCode = EANT_SCALEBAR;
  static constexpr auto &Copy = eant_ScaleBarGroupElementCopy;
  static constexpr auto &Print = eant_ScaleBarGroupElementPrint;
  static constexpr auto &Free = eant_ScaleBarGroupElementFree;
  static constexpr auto &Write = eant_ScaleBarGroupElementWrite;
  // The table's style setters name a style of the layer's own library by its number.
  static void SetTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                           const char *units, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    // The by-style functions expect a style record, so the number is wrapped in one with both of
    // its texts left null.
    Eant_Style style{{0, nullptr}, {0, nullptr}, number};
    eant_ScaleBarGroupElementSetTextStyleAndHeightByStyle(info, element, &style, height, units, conversion, err);
  }
  static void SetTextStyleAndHeight(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                                    Eant_CoordDefinition *definition, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err) {
    Eant_Style style{{0, nullptr}, {0, nullptr}, number};
    eant_ScaleBarGroupElementSetTextStyleHeightAndScaleUnitsByStyle(info, element, &style, height, definition,
                                                                    conversion, err);
  }
  static constexpr auto &SelectStyle = eant_ScaleBarGroupElementSelectTextStyle;
  static constexpr auto &ReplaceValues = eant_ScaleBarGroupElementReplaceValues;
  static constexpr auto &SelectSingleStyleOnly = eant_ScaleBarGroupElementSelectTextStyleOnly;
  // The table passes annotation info to its readers; this reader needs just the file and the
  // element.
  static void ReadKind(Eant_AnnotationInfo *, Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err) {
    eant_ScaleBarGroupElementRead(fileIO, element, err);
  }
  static void CopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to, Eerr_ErrorReport **err);
};
// An object at namespace scope, so the kind is entered in kGroupKinds during static initialisation
// and no code has to call for it.
const lower::RegisterKind<GroupKind, ScaleBarKind> kRegistration{kGroupKinds, "scale bar"};

// One table for this kind, shared by its elements; it is returned by address and not built per
// call.
const Eant_ElementFunctions *ScaleBarTraits::Table() { return &lower::kTableOf<Eant_ElementFunctions, ScaleBarKind>; }

void ScaleBarKind::CopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                             Eerr_ErrorReport **err) {
  // Style numbers have meaning within one library, so both numbers in the record must be carried
  // over when the element changes library. A further style member in the record would have to be
  // added to this list. The reporter is spelled out because __func__ would give just CopyStyle.
  Group::CopyStyles("eant_ScaleBarGroupElementCopyStyleBetweenLibs", element, from, to,
                    {Group::TextStyle(&Eant_ScaleBar::titleTextStyle), Group::TextStyle(&Eant_ScaleBar::unitsTextStyle)},
                    err);
}

} // namespace

extern "C" {

// ---- The group record ----

Eant_Group *eant_ScaleBarGroupCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The __func__ here supplies the exported name for reports, so it has to be written in the
  // exported function itself and not in a helper. The same holds for the forwarding functions
  // below.
  return Group::NewGroup(__func__, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ScaleBarGroupWrite(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::WriteGroup(__func__, fileIO, group, err);
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupRead(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::ReadGroup(__func__, fileIO, group, err);
} TAVIRON_GUARD_VOID(err)

Eant_Group *eant_ScaleBarGroupCopy(const Eant_Group *source, Eant_Group *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::CopyGroup(__func__, source, target, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ScaleBarGroupPrint(const Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::PrintGroup(__func__, group, err);
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupFree(Eant_Group **group) try {
  // There is no report parameter, so a failure while freeing cannot be told to the caller.
  Group::FreeGroup(group);
} TAVIRON_GUARD_QUIET_VOID

// ---- The element ----

Eant_Element *eant_ScaleBarGroupElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::NewElement(__func__, info, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ScaleBarGroupElementRead(Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Fills an element that exists already; creating it is left to the caller.
  Group::ReadElement(__func__, fileIO, element, err);
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                                    Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::WriteElement(__func__, fileIO, nodePath, position, element, err);
} TAVIRON_GUARD_VOID(err)

Eant_Element *eant_ScaleBarGroupElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::CopyElement(__func__, source, target, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ScaleBarGroupElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::ReplaceValues(__func__, source, target, err);
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::PrintElement(__func__, element, err);
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupElementFree(Eant_Element **element) try {
  // Takes the address of the caller's pointer, as the factory does when it gives up an element it
  // has just made.
  Group::FreeElement(element);
} TAVIRON_GUARD_QUIET_VOID

void eant_ScaleBarGroupElementSetTextStyleAndHeightByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                           Eant_Style *style, double height, const char *units,
                                                           Eant_CoordSysConversion *conversion,
                                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarGroupElementSetTextStyleAndHeightByStyle";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Wraps the unit name in a temporary definition in output coordinates, so that the work is done
  // by the function below alone.
  Eant_CoordDefinition *definition = eant_CoordDefinitionSetValues(nullptr, EEVG_OUTPUT, units, &inner);
  if (!definition) return lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionSetValues");
  eant_ScaleBarGroupElementSetTextStyleHeightAndScaleUnitsByStyle(info, element, style, height, definition,
                                                                  conversion, &inner);
  // Freed before the report is looked at, so that success and failure both pass through here.
  eant_CoordDefinitionFree(&definition);
  if (inner)
    lower::ReportCallee(err, inner, reporter, 2, "eant_ScaleBarGroupElementSetTextStyleHeightAndScaleUnitsByStyle");
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupElementSetTextStyleHeightAndScaleUnitsByStyle(Eant_AnnotationInfo *info,
                                                                     Eant_Element *element, Eant_Style *style,
                                                                     double height,
                                                                     Eant_CoordDefinition *definition,
                                                                     Eant_CoordSysConversion *conversion,
                                                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarGroupElementSetTextStyleHeightAndScaleUnitsByStyle";
  lower::Clear(err);
  // Brings the record and the drawn children to one text style and height. The record serves the
  // next generation, while the group's own function changes the children that are there now.
  Eant_ScaleBar *record = Group::Parameters(reporter, element, err);
  if (!record) return;
  lower::CalleeReport inner;
  // The style may come from elsewhere, so it is first added to the layer's library, and the number
  // stored below is the one it has there. A failure up to this point leaves the record unchanged.
  const int32_t number = eant_TextStyleAddToLocalLibrary(info, style, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_TextStyleAddToLocalLibrary");
  // The record keeps its size units: the height is converted into them. A record without size
  // units takes the given ones.
  const char *given = definition ? Text(definition->units) : nullptr;
  // Keeps the plain height when there is nothing to convert. If both units are known, 5
  // millimeters for a record in centimeters becomes 0.5. If the record has no size units, it takes
  // over the given ones, which then also apply to its bar height and margins. If none are given,
  // the height counts as being in the record's units.
  double size = height;
  if (Text(record->sizeUnits) && given) {
    if (ecvt_UnitsConvertByName(&height, given, &size, Text(record->sizeUnits), 1, &inner) != 0)
      return lower::ReportCallee(err, inner, reporter, 5, "ecvt_UnitsConvertByName");
    // A report that comes with a successful conversion is dropped; left in place, it would be
    // taken for a failure by the test at the end.
    inner.Drop();
  } else if (!Text(record->sizeUnits) && definition && !eant_CharStrCopy(&definition->units, &record->sizeUnits, &inner)) {
    return lower::ReportCallee(err, inner, reporter, 6, "eant_CharStrCopy");
  }
  // Title and units text are set alike, which is why the selection functions below can read the
  // title's values for both.
  record->titleTextStyle = record->unitsTextStyle = number;
  record->titleTextScale = record->unitsTextScale = size;
  // The children get the unconverted height together with its own definition, not the size stored
  // in the record.
  eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle(info, element, number, height, definition, conversion,
                                                          &inner);
  if (inner)
    lower::ReportCallee(err, inner, reporter, 7, "eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle");
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupElementSelectTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                              Eant_StyleUpdateFunction update, void *updateData,
                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarGroupElementSelectTextStyle";
  lower::Clear(err);
  if (!Group::Check(reporter, element, err)) return;
  const Eant_ScaleBar *record = RecordOf(element);
  if (!record) return lower::Report(err, reporter, 3, "Input element scaleBar info is not valid");
  // The title's style stands for the whole scale bar. Reports of this call and the next are
  // dropped, so a style that cannot be selected does not keep the update from running.
  eant_SetSelectedStylesFromTextStyle(info, record->titleTextStyle, nullptr);
  eant_SetSelectedTextHeightAndScaleUnits(info, record->titleTextScale, EEVG_OUTPUT, Text(record->sizeUnits), nullptr);
  if (!update) return;
  lower::CalleeReport inner;
  // Runs after the selected style and height are in place, so that the callback finds the new
  // values.
  update(updateData, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "dialogUpdate");
} TAVIRON_GUARD_VOID(err)

int32_t eant_ScaleBarGroupElementSelectTextStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                                     Eerr_ErrorReport **err) try {
  // Like the function above, but without an update callback. It returns 0 when the element or its
  // record is not valid and 8 once both selections have been called for.
  static const char *reporter = "eant_ScaleBarGroupElementSelectTextStyleOnly";
  lower::Clear(err);
  if (!Group::Check(reporter, element, err)) return 0;
  const Eant_ScaleBar *record = RecordOf(element);
  if (!record) {
    lower::Report(err, reporter, 3, "Input element scaleBar info is not valid");
    return 0;
  }
  eant_SetSelectedTextStyleFromLocal(info, record->titleTextStyle, nullptr);
  eant_SetSelectedTextHeightAndScaleUnits(info, record->titleTextScale, EEVG_OUTPUT, Text(record->sizeUnits), nullptr);
  return 8;
} TAVIRON_GUARD(err, 0)

// ---- Setters ----

void eant_ScaleBarGroupElementSetFrameID(Eant_Element *element, int32_t frameID, Eerr_ErrorReport **err) try {
  // The name is passed from outside the lambda, because inside it __func__ would name the lambda's
  // call operator and reports would carry that.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.frameID = frameID; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetTitleTextStyle(Eant_Element *element, int32_t number, Eerr_ErrorReport **err) try {
  // The representative fraction is drawn in this style too, not just the title.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.titleTextStyle = number; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetUnitsTextStyle(Eant_Element *element, int32_t number, Eerr_ErrorReport **err) try {
  // Used for the value labels under the bars and for the unit's name beside them.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.unitsTextStyle = number; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetTitle(Eant_Element *element, const char *title, Eerr_ErrorReport **err) try {
  // With an empty title the generation makes no title element, but the bars keep the same distance
  // from the anchor.
  SetText(__func__, element, &Eant_ScaleBar::title, title, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetRFFlag(Eant_Element *element, int32_t rfFlag, Eerr_ErrorReport **err) try {
  // The generation draws the fraction for the value 1 and for no other.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.rfFlag = rfFlag; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetAlignment(Eant_Element *element, const char *alignment, Eerr_ErrorReport **err) try {
  // The text is compared exactly, with case, against "Zero", "Right" and "Center" when the bar is
  // generated; any other text aligns left.
  SetText(__func__, element, &Eant_ScaleBar::alignment, alignment, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetMaxLength(Eant_Element *element, double maxLength, Eerr_ErrorReport **err) try {
  // The limit for a whole bar, in maxLengthUnits. Bars are cut to whole divisions and are
  // therefore usually shorter. A value of 0 or below is stored but refused by the generation.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.maxLength = maxLength; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetMaxLengthUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err) try {
  // The number already stored is not converted, so set length and units together. The generation
  // reads the length as points if the converter does not know the unit.
  SetText(__func__, element, &Eant_ScaleBar::maxLengthUnits, units, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetUpperLeft(Eant_Element *element, double x, double y, Eerr_ErrorReport **err) try {
  // The generation takes x and y as points, whatever the size units are, and builds downwards from
  // here by lowering y.
  static const char *reporter = "eant_ScaleBarGroupElementSetUpperLeft";
  lower::Clear(err);
  Eant_ScaleBar *record = Group::Parameters(reporter, element, err);
  if (!record) return;
  lower::CalleeReport inner;
  // The coordinate is made on first use and reused afterwards. Until then the pointer is null and
  // the generation refuses the record.
  if (!record->upperLeft && !(record->upperLeft = eevg_CoordCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 4, "eevg_CoordCreate");
  record->upperLeft->x = x;
  record->upperLeft->y = y;
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetMapScale(Eant_Element *element, double mapScale, Eerr_ErrorReport **err) try {
  // The number after "1 :" in the fraction, so 24000 and not 1 / 24000. It divides the length of a
  // unit, and the generation refuses 0 and negative values.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.mapScale = mapScale; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetBarRectHeight(Eant_Element *element, double height, Eerr_ErrorReport **err) try {
  // The height of one row of rectangles. The outline encloses two rows, so a height of 5 draws a
  // bar 10 high.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.barRectHeight = height; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetBarMargin(Eant_Element *element, double margin, Eerr_ErrorReport **err) try {
  // Enters the distance from the title to the first bar and that from one bar to the next.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.barMargin = margin; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetTitleTextScale(Eant_Element *element, double scale, Eerr_ErrorReport **err) try {
  // Also the size of the representative fraction, and the space kept for the title at the top.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.titleTextScale = scale; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetUnitsTextScale(Eant_Element *element, double scale, Eerr_ErrorReport **err) try {
  // Also enters the step from one bar to the next, so larger labels move the lower bars down.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.unitsTextScale = scale; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetTextMargin(Eant_Element *element, double margin, Eerr_ErrorReport **err) try {
  // Lowers the value labels; it does not widen the step between bars, which is made of row height,
  // text scale and bar margin.
  Set(__func__, element, err, [&](Eant_ScaleBar &r) { r.textMargin = margin; });
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetSizeUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err) try {
  // One unit for the bar height, the bar margin, both text scales and the text margin. Stored
  // numbers are not converted: a height of 5 set in millimeters becomes 5 centimeters if the unit
  // is changed afterwards.
  SetText(__func__, element, &Eant_ScaleBar::sizeUnits, units, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetColor(Eant_Element *element, int32_t red, int32_t green, int32_t blue,
                                       Eerr_ErrorReport **err) try {
  Set(__func__, element, err, [&](Eant_ScaleBar &r) {
    // One colour serves both the outline and the filled rectangles. The values are stored as given
    // and first used when the generation makes the colour style.
    r.red = red;
    r.green = green;
    r.blue = blue;
  });
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupElementSetKilometers(Eant_Element *element, int32_t use, Eerr_ErrorReport **err) try {
  // The second argument is the unit's place in kStandardUnits, 0 to 5 over these six setters. It
  // must change along with that table, or a setter would switch another unit.
  SetSwitch(__func__, 0, {3409, 3418, 3427, 3442, 3450}, element, use, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetMeters(Eant_Element *element, int32_t use, Eerr_ErrorReport **err) try {
  SetSwitch(__func__, 1, {3507, 3516, 3525, 3540, 3548}, element, use, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetMiles(Eant_Element *element, int32_t use, Eerr_ErrorReport **err) try {
  SetSwitch(__func__, 2, {3605, 3614, 3623, 3638, 3646}, element, use, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetNauticalMiles(Eant_Element *element, int32_t use, Eerr_ErrorReport **err) try {
  SetSwitch(__func__, 3, {3704, 3713, 3722, 3737, 3746}, element, use, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetFeet(Eant_Element *element, int32_t use, Eerr_ErrorReport **err) try {
  SetSwitch(__func__, 4, {3803, 3812, 3821, 3836, 3844}, element, use, err);
} TAVIRON_GUARD_VOID(err)
void eant_ScaleBarGroupElementSetYards(Eant_Element *element, int32_t use, Eerr_ErrorReport **err) try {
  SetSwitch(__func__, 5, {3901, 3910, 3919, 3934, 3942}, element, use, err);
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarGroupElementSetUnitsList(Eant_Element *element, const Eant_ScaleBarUnitsList *list,
                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarGroupElementSetUnitsList";
  lower::Clear(err);
  Eant_ScaleBar *record = Group::Parameters(reporter, element, err, 5153, 5162, 5171);
  if (!record) return;
  lower::CalleeReport inner;
  // The generation works from this list alone, so it decides which units get a bar and in what
  // order. Names outside the standard ones are allowed, provided the converter knows them.
  eant_ScaleBarUnitsListCopy(list, &record->unitsList, 1, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5181, "eant_ScaleBarUnitsListCopy");
} TAVIRON_GUARD_VOID(err)

// ---- The factory ----

Eant_Element *eant_ScaleBarGroupElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                                                 ...) try {
  static const char *reporter = "eant_ScaleBarGroupElementSetValues";
  using V = lower::Value;
  // Each row tells the reader which argument types follow a keyword. They must match what callers
  // pass: an integer literal where Double is listed is undefined behaviour in a variadic call, so
  // write 5.0 and not 5.
  static constexpr lower::Keyword kKeywords[] = {
      TAVIRON_EANT_COMMON_KEYWORDS,
      {EANT_ELEMKEY_CHILDREN, {V::Pointer}},
      {EANT_ELEMKEY_SCALEBARFRAMEID, {V::Int}},
      {EANT_ELEMKEY_SCALEBARTITLETEXTSTYLE, {V::Int}},
      {EANT_ELEMKEY_SCALEBARUNITSTEXTSTYLE, {V::Int}},
      {EANT_ELEMKEY_SCALEBARTITLE, {V::Pointer}},
      {EANT_ELEMKEY_SCALEBARRFFLAG, {V::Int}},
      {EANT_ELEMKEY_SCALEBARALIGNMENT, {V::Pointer}},
      {EANT_ELEMKEY_SCALEBARKILOMETERS, {V::Int}},
      {EANT_ELEMKEY_SCALEBARMETERS, {V::Int}},
      {EANT_ELEMKEY_SCALEBARMILES, {V::Int}},
      {EANT_ELEMKEY_SCALEBARNAUTICALMILES, {V::Int}},
      {EANT_ELEMKEY_SCALEBARFEET, {V::Int}},
      {EANT_ELEMKEY_SCALEBARYARDS, {V::Int}},
      {EANT_ELEMKEY_SCALEBARMAXLENGTH, {V::Double}},
      {EANT_ELEMKEY_SCALEBARMAXLENGTHUNITS, {V::Pointer}},
      {EANT_ELEMKEY_SCALEBARUPPERLEFT, {V::Double, V::Double}},
      {EANT_ELEMKEY_SCALEBARMAPSCALE, {V::Double}},
      {EANT_ELEMKEY_SCALEBARBARRECTHEIGHT, {V::Double}},
      {EANT_ELEMKEY_SCALEBARBARMARGIN, {V::Double}},
      {EANT_ELEMKEY_SCALEBARTITLETEXTSCALE, {V::Double}},
      {EANT_ELEMKEY_SCALEBARUNITSTEXTSCALE, {V::Double}},
      {EANT_ELEMKEY_SCALEBARTEXTMARGIN, {V::Double}},
      {EANT_ELEMKEY_SCALEBARSIZEUNITS, {V::Pointer}},
      {EANT_ELEMKEY_SCALEBARCOLOR, {V::Int, V::Int, V::Int}},
      {EANT_ELEMKEY_SCALEBARUNITSLIST, {V::Pointer}}};
  static constexpr lower::KeywordList kList{{kKeywords}, "Invalid keyword option for group element"};
  // The codes for the common keywords, handed as a block to ApplyCommonKeyword; their order is
  // fixed by that function.
  static constexpr int32_t kCommonCodes[] = {2453, 2459, 2465, 2480, 2488, 2497};
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_Element *made = nullptr;
  // Without an element a new one is made. The second pointer remembers that it belongs to this
  // call, so that a later failure frees it but not an element of the caller.
  if (!element && !(element = made = eant_ScaleBarGroupElementCreate(info, &inner))) {
    lower::ReportCallee(err, inner, reporter, 2419, "eant_ScaleBarGroupElementCreate");
    return nullptr;
  }
  if (!Group::Check(reporter, element, err, 2430, 2430)) return nullptr;
  // Set when a keyword changes the place or extent of the element; the box and the moved callbacks
  // below depend on it.
  bool moved = false;
  va_list ap;
  va_start(ap, err);
  const bool ended = lower::ReadKeywords(kList, ap, reporter, 2680, err, [&](int32_t key, const lower::KeywordValues &v) {
    bool handled = false;
    // Common keywords are tried first. If handled comes back true, the result is final and the
    // switch below is not reached.
    const bool applied = element::ApplyCommonKeyword(reporter, element, key, v, handled, moved, err, kCommonCodes);
    if (handled) return applied;
    // Each parameter keyword is its setter; the code of its failure follows the keyword's row.
    int32_t code = 0;
    const char *callee = nullptr;
    switch (key) {
// Calls the setter and notes its code and name, so that one report after the switch serves the
// whole list. The variable arguments allow for setters of one, two or three values.
#define TAVIRON_SCALEBAR_KEY(KEY, CODE, SETTER, ...)                                                               \
  case KEY:                                                                                                         \
    SETTER(element, __VA_ARGS__, &inner);                                                                           \
    code = CODE;                                                                                                    \
    callee = #SETTER;                                                                                               \
    break;
      // Every keyword in the table that is neither common nor the children needs a row here. One
      // added to the table alone would fall into the default case and have its value taken for a
      // list of children.
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARFRAMEID, 2513, eant_ScaleBarGroupElementSetFrameID, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARTITLETEXTSTYLE, 2520, eant_ScaleBarGroupElementSetTitleTextStyle, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARUNITSTEXTSTYLE, 2527, eant_ScaleBarGroupElementSetUnitsTextStyle, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARTITLE, 2534, eant_ScaleBarGroupElementSetTitle, v.Pointer<const char>(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARRFFLAG, 2541, eant_ScaleBarGroupElementSetRFFlag, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARALIGNMENT, 2548, eant_ScaleBarGroupElementSetAlignment, v.Pointer<const char>(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARKILOMETERS, 2555, eant_ScaleBarGroupElementSetKilometers, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARMETERS, 2562, eant_ScaleBarGroupElementSetMeters, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARMILES, 2569, eant_ScaleBarGroupElementSetMiles, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARNAUTICALMILES, 2576, eant_ScaleBarGroupElementSetNauticalMiles, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARFEET, 2583, eant_ScaleBarGroupElementSetFeet, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARYARDS, 2590, eant_ScaleBarGroupElementSetYards, v.Int(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARMAXLENGTH, 2597, eant_ScaleBarGroupElementSetMaxLength, v.Double(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARMAXLENGTHUNITS, 2604, eant_ScaleBarGroupElementSetMaxLengthUnits, v.Pointer<const char>(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARUPPERLEFT, 2612, eant_ScaleBarGroupElementSetUpperLeft, v.Double(0), v.Double(1))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARMAPSCALE, 2619, eant_ScaleBarGroupElementSetMapScale, v.Double(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARBARRECTHEIGHT, 2626, eant_ScaleBarGroupElementSetBarRectHeight, v.Double(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARBARMARGIN, 2633, eant_ScaleBarGroupElementSetBarMargin, v.Double(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARTITLETEXTSCALE, 2640, eant_ScaleBarGroupElementSetTitleTextScale, v.Double(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARUNITSTEXTSCALE, 2647, eant_ScaleBarGroupElementSetUnitsTextScale, v.Double(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARTEXTMARGIN, 2654, eant_ScaleBarGroupElementSetTextMargin, v.Double(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARSIZEUNITS, 2661, eant_ScaleBarGroupElementSetSizeUnits, v.Pointer<const char>(0))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARCOLOR, 2670, eant_ScaleBarGroupElementSetColor, v.Int(0), v.Int(1), v.Int(2))
      TAVIRON_SCALEBAR_KEY(EANT_ELEMKEY_SCALEBARUNITSLIST, 2677, eant_ScaleBarGroupElementSetUnitsList, v.Pointer<const Eant_ScaleBarUnitsList>(0))
#undef TAVIRON_SCALEBAR_KEY
    default: // the children
      // New children change the extent of the group, so the box has to be computed again
      // afterwards.
      eant_GroupElementSetChildren(element, v.Pointer<Eant_Element>(0), &inner);
      code = 2505;
      callee = "eant_GroupElementSetChildren";
      moved = true;
    }
    // The setters clear the report on entry, so what is left here comes from this keyword.
    // Keywords applied before a failing one are not undone.
    if (!inner) return true;
    lower::ReportCallee(err, inner, reporter, code, callee);
    return false;
  });
  // Reached after failed keywords as well, since the reader returns its result instead of leaving
  // the function.
  va_end(ap);
  bool ok = ended;
  // The order matters: the box is computed first, so that the moved callbacks find the new one,
  // and the modified callbacks come last. Each step runs only if those before it succeeded.
  if (ok && moved) {
    // An empty group has no box to compute.
    if (element->child) {
      eant_ElementBboxComputeAndReset(element, conversion, &inner);
      // The comma expression files the report and then yields false for ok.
      if (inner) ok = (lower::ReportCallee(err, inner, reporter, 2695, "eant_ElementBboxComputeAndReset"), false);
    }
    // Callbacks need the annotation info; without it the values are still set and the box still
    // computed.
    if (ok && info) {
      eant_DoElementMovedCallbacks(info, element, &inner);
      if (inner) ok = (lower::ReportCallee(err, inner, reporter, 2704, "eant_DoElementMovedCallbacks"), false);
    }
  }
  // Runs even when no keyword was given, which the generation relies on when it has no children to
  // install.
  if (ok && info) {
    eant_DoElementModifiedCallbacks(info, element, &inner);
    if (inner) ok = (lower::ReportCallee(err, inner, reporter, 2715, "eant_DoElementModifiedCallbacks"), false);
  }
  // An element made here is freed on failure and null returned.
  if (!ok && made) {
    eant_ScaleBarGroupElementFree(&made);
    return nullptr;
  }
  // An element passed in is returned even after a failure, with the changes made up to then.
  // Callers must therefore look at the report and not at the result, as the generation does before
  // it restores the old children.
  return element;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
