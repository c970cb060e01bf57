// The generation of a scale bar's children from its record: per unit in use a group of an
// outline, the finer extension left of zero, the alternating main rectangles, the value labels
// and the unit's name; the title above and the representative fraction below. All in points of
// the output coordinate system. The new children replace the old only once all are made.
#include <cmath>
#include <string>

#include "eant_callback.h"
#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_package_internal.h"
#include "eant_scalebar_internal.h"
#include "eant_shape.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "ecvt.h"
#include "efga.h"
#include "egda.h"
#include "egda_pixel.h"
#include "eint.h"
#include "ellm.h"
#include "emsc.h"
#include "internal.h"
#include "owned_records.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::scalebar;

namespace {

// The bar builder and the entry point below both report under this name, so their codes share one
// number space: MakeBar takes 9 to 15, the entry point the rest.
constexpr const char *kReporter = "eant_ScaleBarGroupElementGenerateScaleBar";
constexpr const char *kPoints = "points";

// A list of elements made here: freed unless handed on.
struct ElementList {
  // Head of the list, null while it is empty; later elements hang on it through ellm_Add.
  Eant_Element *first = nullptr;
  ElementList() = default;
  ElementList(const ElementList &) = delete;
  ElementList &operator=(const ElementList &) = delete;
  ~ElementList() { eant_ElementListFree(&first); }
  // The first element becomes the head itself, since there is nothing yet to append to. Appending
  // keeps the children in the order they were made. Callers test for null before adding.
  void Add(Eant_Element *element) {
    if (!first) first = element;
    else ellm_Add(first, ELLM_APPEND, element);
  }
  // Gives up ownership without freeing. Call it after another owner has taken the list, otherwise
  // nobody frees it.
  Eant_Element *Release() {
    Eant_Element *list = first;
    first = nullptr;
    return list;
  }
};

using DataPtr = lower::Owned<ScaleBarData, emsc_HeapFree>;

// The value in points; a unit the converter does not know leaves it as it is (its report dropped).
double ToPoints(double value, const Eant_CharStr &units) {
  // Starts as the input because the converter's return value is not looked at: if nothing is
  // written, the number passes through as points.
  double points = value;
  ecvt_UnitsConvertByName(&value, Text(units), &points, kPoints, 1, nullptr);
  return points;
}

// The sizes of a generation, in points.
struct Sizes {
  // Length comes from the record's maxLengthUnits, the other five from its sizeUnits. Height is
  // that of one row of rectangles; a bar has two rows, so its outline is twice as high.
  double length, height, margin, titleScale, unitsScale, textMargin;
  // Tests for NaN and infinity but not for sign; the caller adds the test that length is above 0.
  bool Finite() const {
    return std::isfinite(length) && std::isfinite(height) && std::isfinite(margin) && std::isfinite(titleScale) &&
           std::isfinite(unitsScale) && std::isfinite(textMargin);
  }
};

// A text element of the generation.
Eant_Element *MakeText(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const char *name,
                       int32_t style, double x, double y, double height, int32_t xAlign, int32_t yAlign,
                       const char *text, Eerr_ErrorReport **err) {
  // The keyword list is variadic, so arguments are not converted: coordinates and height must be
  // doubles and the style and alignments 32-bit integers, in the order their keywords expect.
  return eant_TextElementSetValues(info, nullptr, conversion, err, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_SCALEUNITS,
                                   EEVG_OUTPUT, kPoints, EANT_ELEMKEY_POSITIONUNITS, EEVG_OUTPUT, kPoints,
                                   EANT_ELEMKEY_TEXTSTYLE, style, EANT_ELEMKEY_TEXTORIGIN, x, y, EANT_ELEMKEY_TEXTSCALE,
                                   height, EANT_ELEMKEY_TEXTALIGNMENT, xAlign, yAlign, EANT_ELEMKEY_TEXT, EANT_LOCAL,
                                   text, EANT_ELEMKEY_END);
}

// Takes the centre and the full width and height, not corners. The index goes into the name alone,
// and the extension and the main divisions both count from 0, so names repeat within one bar.
Eant_Element *MakeRectangle(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, int32_t index,
                            int32_t fill, double cx, double cy, double width, double height, Eerr_ErrorReport **err) {
  const std::string name = lower::Format("Scale Bar Rectangle %d", static_cast<int>(index));
  return eant_RectangleElementSetValues(info, nullptr, conversion, err, EANT_ELEMKEY_NAME, name.c_str(),
                                        EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT, kPoints, EANT_ELEMKEY_POSITIONUNITS,
                                        EEVG_OUTPUT, kPoints, EANT_ELEMKEY_FILLSTYLE, fill, EANT_ELEMKEY_RECTANGLECENTER,
                                        cx, cy, EANT_ELEMKEY_RECTANGLEDIMENSIONS, width, height, EANT_ELEMKEY_END);
}

// The decimals of the labels: the fewest (up to 8) that show v = m * f within 5 %, else 9.
int32_t LabelDecimals(double v) {
  // Works on the label step. For v = 0.5, k = 0 leaves a remainder of 0.5, which is 100 % of v; k
  // = 1 gives 5 with no remainder, so one decimal is used. A step of 2000 passes at once with
  // none.
  double scaled = v;
  for (int32_t k = 0; k <= 8; ++k, scaled *= 10.0)
    if (std::fabs(std::trunc(scaled) - scaled) / v <= 0.05) return k;
  return 9;
}

// The width of 2 pads a single digit with a space: 5 without decimals becomes " 5", while 0.5 with
// one decimal is already three characters and stays as it is.
std::string Label(int32_t decimals, double value) { return lower::Format("%*.*f", 2, static_cast<int>(decimals), value); }

// The bar of one unit, as the children of a new group element "Scale Bar <i>"; null after the
// report.
Eant_Element *MakeBar(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, const Eant_ScaleBar &record,
                      const ScaleBarData &bar, int32_t index, double x, double y, const Sizes &sizes,
                      Efga_CoordinateBlock *block, int32_t line, int32_t fill, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Holds what has been made so far, so an early return through fail frees it without further
  // code.
  ElementList elements;
  const auto fail = [&](int32_t code, const char *text) -> Eant_Element * {
    lower::ReportChained(err, inner, kReporter, code, "%s", text);
    return nullptr;
  };
  // H is the height of one row and h the width of one division. The centre line of the bar is at
  // y, with one row above it and one below.
  const double H = sizes.height, h = bar.divisionLength, length = bar.barLength;
  // The count o includes the m divisions left of zero. With h = 30, o = 14, m = 2 and l = 2, zero
  // lies 60 points from the left end and 12 divisions follow it.
  const int32_t o = bar.divisionCount, m = bar.labelStep, l = bar.subdivisions;
  // The outline, closed.
  Egda_BaseData *part = block->parts[0];
  // The first corner is repeated at the end to close the line, which makes five points; the block
  // allocated by the caller must have room for them.
  const double corners[5][2] = {{x, y - H}, {x, y + H}, {x + length, y + H}, {x + length, y - H}, {x, y - H}};
  for (int32_t i = 0; i < 5; ++i) {
    // Row 0 of the block holds x and row 1 holds y. The same block is rewritten for the next bar.
    lower::At<double>(*part, 0, i) = corners[i][0];
    lower::At<double>(*part, 1, i) = corners[i][1];
  }
  const std::string outlineName = lower::Format("Scale Bar %d Outline", static_cast<int>(index));
  Eant_Element *outline = eant_PolylineElementSetValues(
      info, nullptr, conversion, &inner, EANT_ELEMKEY_NAME, outlineName.c_str(), EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT,
      kPoints, EANT_ELEMKEY_POSITIONUNITS, EEVG_OUTPUT, kPoints, EANT_ELEMKEY_LINESTYLE, line,
      EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block, EANT_ELEMKEY_END);
  if (!outline) return fail(9, "Error creating scalebar outline");
  elements.Add(outline);
  // The extension: m divisions of l sub-rectangles each, left of zero.
  const double s = h / l;
  // Even rectangles lie in the upper row and odd ones in the lower. As l is 2 or 4, m * l is even
  // and the extension ends in the lower row, so the main divisions, which start in the upper row,
  // carry the pattern on across zero.
  for (int32_t j = 0; j < m * l; ++j) {
    Eant_Element *rectangle = MakeRectangle(info, conversion, j, fill, x + s / 2 + j * s, j % 2 ? y - H / 2 : y + H / 2,
                                            s, H, &inner);
    if (!rectangle) return fail(10, "Error creating sub-space rectangle");
    elements.Add(rectangle);
  }
  // The labels are multiples of m * unitsPerDivision, so the decimals that suit this step are used
  // for the whole bar.
  const int32_t decimals = LabelDecimals(m * bar.unitsPerDivision);
  const double labelY = y - H / 2 - sizes.textMargin;
  // The left end is labelled with its distance from zero, as a positive number: 2 divisions of
  // 1000 give 2000, not -2000.
  const std::string first = Label(decimals, m * bar.unitsPerDivision);
  Eant_Element *label = MakeText(info, conversion, first.c_str(), record.unitsTextStyle, x, labelY, sizes.unitsScale,
                                 EEVG_XCENTER, EEVG_TOP, first.c_str(), &inner);
  if (!label) return fail(11, "Error creating left-most scale bar value label");
  elements.Add(label);
  // The main divisions from zero, labelled every m.
  const int32_t N = o - m;
  double value = 0;
  // Runs one pass beyond the last rectangle so that the right end can have a label too. With N =
  // 12 and m = 2 the labels are 0, 2000 and so on to 12000; with N = 13 the last one is still
  // 12000 and the right end stays bare.
  for (int32_t j = 0; j <= N; ++j, value += bar.unitsPerDivision) {
    const double start = x + m * h + j * h;
    if (j < N) {
      Eant_Element *rectangle =
          MakeRectangle(info, conversion, j, fill, start + h / 2, j % 2 ? y - H / 2 : y + H / 2, h, H, &inner);
      if (!rectangle) return fail(12, "Error creating space rectangle");
      elements.Add(rectangle);
    }
    if (j % m == 0) {
      const std::string text = Label(decimals, value);
      Eant_Element *valueLabel = MakeText(info, conversion, text.c_str(), record.unitsTextStyle, start, labelY,
                                          sizes.unitsScale, EEVG_XCENTER, EEVG_TOP, text.c_str(), &inner);
      if (!valueLabel) return fail(13, "Error creating scale bar value label");
      elements.Add(valueLabel);
    }
  }
  // Placed a fixed 12 points beyond the right end and centred on the line between the two rows.
  Eant_Element *units = MakeText(info, conversion, "Units Label", record.unitsTextStyle, x + length + 12, y,
                                 sizes.unitsScale, EEVG_LEFT, EEVG_YCENTER, bar.name, &inner);
  if (!units) return fail(14, "Error creating units label");
  elements.Add(units);
  const std::string groupName = lower::Format("Scale Bar %d", static_cast<int>(index));
  // The group is made empty first and given its children in a second call, so that after a failure
  // it can be told who owns them.
  Eant_Element *group = eant_GroupElementSetValues(info, nullptr, conversion, &inner, EANT_ELEMKEY_NAME,
                                                   groupName.c_str(), EANT_ELEMKEY_END);
  if (!group) return fail(15, "Error creating scale bar group");
  Eant_Element *children = elements.first;
  eant_GroupElementSetValues(info, group, conversion, &inner, EANT_ELEMKEY_CHILDREN, children, EANT_ELEMKEY_END);
  // The group has taken the list exactly when its child pointer is the head. Releasing without
  // this test would leak the children if the group refused them, and not releasing would free them
  // twice.
  if (group->child == children) elements.Release();
  // By now the children belong either to the group or to elements, so freeing the group here
  // leaves no second owner.
  if (inner) {
    eant_GroupElementFree(&group);
    return fail(15, "Error creating scale bar group");
  }
  return group;
}

// The style of the bar's colour in the library, added with the unique flag (codes 1 and 2).
int32_t BarColor(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                 const Eant_ScaleBar &record, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Eant_Color *color = eant_ColorSetValues(toolkit, library, nullptr, &inner, EANT_KEY_STYLENAME, "Scale Bar Color",
                                          EANT_KEY_RGB, record.red, record.green, record.blue, EANT_KEY_END);
  // A colour can come back together with a report, so it is freed on this path as well. The
  // callers take any negative number as failure.
  if (!color || inner) {
    eant_ColorFree(&color);
    lower::ReportCallee(err, inner, reporter, 1, "eant_ColorSetValues");
    return -1;
  }
  const int32_t number = eant_ColorAddToLibrary(color, library, 1, &inner);
  if (inner) {
    eant_ColorFree(&color);
    lower::ReportCallee(err, inner, reporter, 2, "eant_ColorAddToLibrary");
    return -1;
  }
  return number;
}

} // namespace

extern "C" {

// Works out one entry per usable unit and leaves drawing to MakeBar. The length is in points and
// the map scale must be above 0, which the caller tests. The names in the result point into the
// record, so the record must outlive it. The caller frees the array; a count of 0 with a non-null
// result means that no unit was in use or known.
ScaleBarData *eant_ScaleBarGenerateData(const Eant_ScaleBar *record, double maxLength, int32_t *count,
                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarGenerateData";
  lower::Clear(err);
  *count = 0;
  const Eant_ScaleBarUnitsList &list = record->unitsList;
  if (list.count <= 0 || !list.data) {
    lower::Report(err, reporter, 6657, "No units in list");
    return nullptr;
  }
  // Sized for the whole list, though units that are skipped leave the tail unused; count tells how
  // many entries are filled.
  DataPtr data(lower::HeapNewArray<ScaleBarData>(list.count));
  if (!data) {
    lower::Report(err, reporter, 6672, "Error allocating scaleBarData");
    return nullptr;
  }
  const double L = maxLength;
  // c1 is the greatest length of a division and c2 the measure for how often to label. A length of
  // 432 gives 216 and 54, a length of 100 gives 50 for both.
  const double c1 = std::min(L / 2, 216.0), c2 = std::min(L / 2, 54.0);
  // Both are known only after the last unit, which is why the offsets need a second loop.
  double longest = 0, extension = 0;
  int32_t made = 0;
  for (int32_t i = 0; i < list.count; ++i) {
    const Eant_ScaleBarUnits &unit = list.data[i];
    const char *name = Text(unit.unitName);
    // Any flag value other than 1 counts as not in use.
    if (unit.useUnits != 1 || !name) continue;
    // A unit the converter does not know makes no bar.
    const double one = 1.0;
    double p = 0;
    if (ecvt_UnitsConvertByName(&one, name, &p, kPoints, 1, nullptr) != 0) continue;
    // Points on the page for one unit on the ground.
    const double g = p / record->mapScale;
    // The largest power of ten that keeps a division within c1, so h falls between c1 / 10 and c1.
    // With c1 = 216 and g = 0.03, log10(g / c1) is about -3.86, its ceiling -3, f = 1000 and h =
    // 30.
    const double f = std::pow(10.0, -std::ceil(std::log10(g / c1)));
    const double h = f * g;
    // Unlike an unknown unit, which is skipped, a division length out of range ends the whole
    // generation.
    if (!std::isfinite(h) || h < 0) {
      lower::Report(err, reporter, 6680, "Division length of %s is not a number of points", name);
      return nullptr;
    }
    // Whole divisions only: 432 / 30 = 14.4 gives 14. The test for 0 avoids a division by zero.
    const double divisions = h == 0 ? std::trunc(L) : std::trunc(L / h);
    // Written as a negation so that NaN is refused too. The limit must be tested before the cast
    // to 32 bits. Up to a length of 432 there are about 20 divisions at most; beyond that c1 stops
    // growing and the number rises with the length.
    if (!(divisions <= EANT_SCALEBAR_MAX_DIVISIONS)) {
      lower::Report(err, reporter, 6690, "A bar of %s would have more than %d divisions", name,
                    EANT_SCALEBAR_MAX_DIVISIONS);
      return nullptr;
    }
    // The slot is taken after the last check that can skip or refuse the unit, so the filled
    // entries have no gaps.
    ScaleBarData &bar = data.get()[made++];
    bar.name = Text(unit.displayString) ? Text(unit.displayString) : name;
    bar.divisionCount = static_cast<int32_t>(divisions);
    bar.divisionLength = h;
    bar.barLength = bar.divisionCount * h;
    bar.unitsPerDivision = f;
    // Narrow divisions get fewer labels. With c2 = 54 the limits are 10.8, 27 and 54, so h = 30 is
    // labelled every 2 divisions, 60 points apart. The loop below may lower the step but keeps the
    // subdivisions: with length 100 and h = 9.9 there are 10 divisions, and the step goes from 10
    // to 5.
    if (h < c2 / 5) bar.labelStep = 10, bar.subdivisions = 2;
    else if (h < c2 / 2) bar.labelStep = 5, bar.subdivisions = 2;
    else if (h < c2) bar.labelStep = 2, bar.subdivisions = 2;
    else bar.labelStep = 1, bar.subdivisions = 4;
    // A short bar keeps at least one division right of zero: the divisions left of it take the
    // next smaller step until one is left (a division is at most half the length, so a step of 1
    // leaves one).
    while (bar.labelStep >= bar.divisionCount && bar.labelStep > 1)
      bar.labelStep = bar.labelStep == 10 ? 5 : bar.labelStep == 5 ? 2 : 1;
    longest = std::max(longest, bar.barLength);
    extension = std::max(extension, bar.labelStep * h);
  }
  // The horizontal shift of each bar; an alignment that is none of the four aligns left.
  const char *alignment = Text(record->alignment);
  const std::string align = alignment ? alignment : "";
  for (int32_t i = 0; i < made; ++i) {
    ScaleBarData &bar = data.get()[i];
    double offset = 0;
    // Puts the zero marks under one another: shift plus left part equals the widest left part. If
    // that is 60, a bar with 50 points left of zero moves by 10.
    if (align == "Zero") offset = extension - bar.labelStep * bar.divisionLength;
    else if (align == "Right") offset = longest - bar.barLength;
    else if (align == "Center") offset = (longest - bar.barLength) / 2;
    // The shift is cut to whole points, so aligned marks can differ by less than a point.
    bar.offset = static_cast<int32_t>(std::trunc(offset));
  }
  *count = made;
  return data.release();
} TAVIRON_GUARD(err, nullptr)

int32_t eant_ScaleBarCreateBorderLineStyle(Eant_StyleLibrary *library, const Eant_ScaleBar *record,
                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarCreateBorderLineStyle";
  lower::Clear(err);
  Eint_InitToolkitData *toolkit = eint_GetInit();
  const int32_t color = BarColor(reporter, toolkit, library, *record, err);
  // BarColor has already reported with code 1 or 2; the codes here go on from 3.
  if (color < 0) return -1;
  lower::CalleeReport inner;
  Eant_LineStyle *style = eant_LineStyleSetValues(
      toolkit, library, nullptr, &inner, EANT_KEY_STYLENAME, "Scale Bar Border Line", EANT_KEY_STYLEUNITS, EEVG_OUTPUT,
      kPoints, EANT_KEY_OVERLINE, 0, 0.5, color, EANT_KEY_LINEPATTERN, 0, 1.0, 0.0, EANT_KEY_END);
  if (!style || inner) {
    eant_LineStyleFree(&style);
    lower::ReportCallee(err, inner, reporter, 3, "eant_LineStyleSetValues");
    return -1;
  }
  const int32_t number = eant_LineStyleAddToLibrary(style, library, 1, &inner);
  if (inner) {
    eant_LineStyleFree(&style);
    lower::ReportCallee(err, inner, reporter, 4, "eant_LineStyleAddToLibrary");
    return -1;
  }
  return number;
} TAVIRON_GUARD(err, -1)

int32_t eant_ScaleBarCreateSolidFillStyle(Eant_StyleLibrary *library, const Eant_ScaleBar *record,
                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarCreateSolidFillStyle";
  lower::Clear(err);
  Eint_InitToolkitData *toolkit = eint_GetInit();
  const int32_t color = BarColor(reporter, toolkit, library, *record, err);
  if (color < 0) return -1;
  lower::CalleeReport inner;
  Eant_FillStyle *style = eant_FillStyleSetValues(toolkit, library, nullptr, &inner, EANT_KEY_STYLENAME,
                                                  "Scale Bar Fill", EANT_KEY_FILL, 1, color, EANT_KEY_TRACE, 0, -1,
                                                  EANT_KEY_END);
  if (!style || inner) {
    eant_FillStyleFree(&style);
    lower::ReportCallee(err, inner, reporter, 3, "eant_FillStyleSetValues");
    return -1;
  }
  const int32_t number = eant_FillStyleAddToLibrary(style, library, 1, &inner);
  if (inner) {
    eant_FillStyleFree(&style);
    lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleAddToLibrary");
    return -1;
  }
  return number;
} TAVIRON_GUARD(err, -1)

void eant_ScaleBarGroupElementGenerateScaleBar(Eant_Element *element, Eant_AnnotationInfo *info,
                                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) return lower::Report(err, kReporter, 1, "Invalid input element");
  const auto *group = static_cast<const Eant_Group *>(element->info);
  // The type of the element is tested first, so the info pointer is not read as a group unless the
  // element is one.
  if (element->elmType != EANT_GROUP || !group || group->type != EANT_SCALEBAR)
    return lower::Report(err, kReporter, 2, "Input element is not a scaleBar group");
  const auto *record = static_cast<const Eant_ScaleBar *>(group->record);
  if (!record || !record->upperLeft)
    return lower::Report(err, kReporter, 3, "Scale bar does not contain upperLeft coordinate");
  if (!info) return lower::Report(err, kReporter, 18, "Invalid input annotation info");
  // Without a positive scale and length the divisions have no meaning.
  if (!(record->mapScale > 0) || !(record->maxLength > 0))
    return lower::Report(err, kReporter, 19, "Map scale and maximum length must be above 0");
  const Sizes sizes{ToPoints(record->maxLength, record->maxLengthUnits), ToPoints(record->barRectHeight, record->sizeUnits),
                    ToPoints(record->barMargin, record->sizeUnits),     ToPoints(record->titleTextScale, record->sizeUnits),
                    ToPoints(record->unitsTextScale, record->sizeUnits), ToPoints(record->textMargin, record->sizeUnits)};
  if (!sizes.Finite() || !(sizes.length > 0))
    return lower::Report(err, kReporter, 20, "Scale bar sizes do not convert to a finite number of points");
  // Every child is placed from the anchor: one without a value would leave them all nowhere.
  if (!std::isfinite(record->upperLeft->x) || !std::isfinite(record->upperLeft->y))
    return lower::Report(err, kReporter, 21, "Scale bar upperLeft coordinate is not finite");
  lower::CalleeReport inner;
  int32_t count = 0;
  DataPtr data(eant_ScaleBarGenerateData(record, sizes.length, &count, &inner));
  if (!data) return lower::ReportChained(err, inner, kReporter, 4, "Error generating scale bar data");
  // Both styles go into the layer's library before any element is made, because the children refer
  // to them by number.
  const int32_t line = eant_ScaleBarCreateBorderLineStyle(info->styleLib, record, &inner);
  if (line < 0) return lower::ReportChained(err, inner, kReporter, 5, "Error creating scale bar border line style");
  const int32_t fill = eant_ScaleBarCreateSolidFillStyle(info->styleLib, record, &inner);
  if (fill < 0) return lower::ReportChained(err, inner, kReporter, 6, "Error creating scale bar fill style");

  // The title and the fraction are centred on the maximum length, not on the bars, which may be
  // shorter.
  const double x0 = record->upperLeft->x, y0 = record->upperLeft->y, cx = x0 + sizes.length / 2;
  ElementList children;
  if (const char *title = Text(record->title); title && *title) {
    Eant_Element *text = MakeText(info, conversion, "Scale Bar Title", record->titleTextStyle, cx, y0, sizes.titleScale,
                                  EEVG_XCENTER, EEVG_TOP, title, &inner);
    if (!text) return lower::ReportChained(err, inner, kReporter, 7, "Error creating title element");
    children.Add(text);
  }
  lower::CoordBlockPtr block(efga_BaseCoordBlockCreate(2, 5, 1, EGDA_TYPE_F64, &inner));
  if (!block) return lower::ReportChained(err, inner, kReporter, 7, "Error allocating cblock");
  // The title's height is set aside even when there is no title. From y0 = 700, a title of 12 and
  // a margin of 20 put the centre line of the first bar at 668.
  double y = y0 - sizes.titleScale - sizes.margin;
  for (int32_t i = 0; i < count; ++i) {
    const ScaleBarData &bar = data.get()[i];
    // MakeBar gets err itself and reports on its own, so a null result needs no further report
    // here.
    Eant_Element *sub =
        MakeBar(info, conversion, *record, bar, i, x0 + bar.offset, y, sizes, block.get(), line, fill, err);
    if (!sub) return;
    children.Add(sub);
    // With a row height of 5, a units text of 10 and a margin of 20, the next centre line is 40
    // points lower.
    y -= 2 * sizes.height + sizes.unitsScale + sizes.margin;
  }
  block.reset();
  data.reset();
  if (record->rfFlag == 1) {
    std::string fraction = lower::Format("1 : %-1.2lf", record->mapScale);
    // Drops ".00" from a whole scale: "1 : 24000.00" becomes "1 : 24000", while "1 : 24000.50"
    // stays.
    if (fraction.size() >= 3 && fraction.compare(fraction.size() - 2, 2, "00") == 0)
      fraction.resize(fraction.size() - 3);
    Eant_Element *text = MakeText(info, conversion, "Representative Fraction", record->titleTextStyle, cx, y,
                                  sizes.titleScale, EEVG_XCENTER, EEVG_TOP, fraction.c_str(), &inner);
    if (!text) return lower::ReportChained(err, inner, kReporter, 16, "Error creating representative fraction");
    children.Add(text);
  }
  // The old children go once the new are installed and boxed; until then they and the element's
  // box can be put back.
  lower::MatrixPtr box;
  // The copy is made before the element is touched, so a failure here leaves it as it was.
  if (element->bBox && !(box = lower::MatrixPtr(egda_BaseDataCopy(element->bBox, nullptr, &inner))))
    return lower::ReportChained(err, inner, kReporter, 17, "Error setting scale bar children");
  // The old children are taken off first, so that the call below meets an empty group and they
  // remain at hand for the way back.
  Eant_Element *old = element->child;
  element->child = nullptr;
  if (old) old->parent = nullptr;
  // Null when there is no title, bar or fraction; the setter is then called without keywords,
  // which still runs the modified callbacks.
  Eant_Element *made = children.first;
  if (made)
    eant_ScaleBarGroupElementSetValues(info, element, conversion, &inner, EANT_ELEMKEY_CHILDREN, made, EANT_ELEMKEY_END);
  else
    eant_ScaleBarGroupElementSetValues(info, element, conversion, &inner, EANT_ELEMKEY_END);
  // The same ownership test as in MakeBar: the list is let go only if the element holds it.
  if (made && element->child == made) children.Release();
  if (!inner) {
    eant_ElementListFree(&old);
    return;
  }
  // Undoes the installation. If the element did not take the new children, the list object still
  // owns them and frees them on return.
  if (made && element->child == made) {
    element->child = nullptr;
    made->parent = nullptr;
    eant_ElementListFree(&made);
  }
  element->child = old;
  if (old) old->parent = element;
  if (box) {
    // Swaps the boxes: the saved one goes back to the element and the newer one is freed with the
    // local variable.
    Egda_BaseData *now = element->bBox;
    element->bBox = box.release();
    box.reset(now);
  }
  lower::ReportChained(err, inner, kReporter, 17, "Error setting scale bar children");
} TAVIRON_GUARD_VOID(err)

} // extern "C"
