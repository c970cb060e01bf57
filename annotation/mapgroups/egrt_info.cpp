// The grid/tick engine's description: the record of a drawing and its two axes, the keyword
// operations that fill them, the frees of what the engine hands out and the debug printers.
#include <cmath>
#include <cstring>

#include "egrt.h"
#include "egrt_internal.h"
#include "egda_points.h"
#include "efio.h"
#include "emsc.h"
#include "internal.h"
#include "printf_format.h"
#include "keywords.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::egrt;

namespace {

using V = lower::Value;

constexpr double kTwoPi = 2 * M_PI;

// Most rows store one value in one field. The bounding-box row takes two, because the function and
// the data pointer handed to it on each call belong together and are replaced together.
constexpr lower::KeywordRow<Egrt_Info> kInfoRows[] = {
    lower::Sets<&Egrt_Info::drawNeatline>(EGRT_INFO_DRAWNEATLINE),
    lower::Sets<&Egrt_Info::neatlineOffset>(EGRT_INFO_NEATLINEOFFSET),
    lower::Sets<&Egrt_Info::labelOffset>(EGRT_INFO_LABELOFFSET),
    lower::Sets<&Egrt_Info::allSides>(EGRT_INFO_ALLSIDES),
    lower::Sets<&Egrt_Info::spare>(EGRT_INFO_SPARE),
    {EGRT_INFO_LABELBBOXFUNC, {V::Function, V::Pointer}, [](Egrt_Info &info, const lower::KeywordValues &v) {
       info.labelBboxFunc = v.Function<Egrt_LabelBboxFunc>(0);
       info.labelBboxData = v.Pointer(1);
       return true;
     }}};
constexpr lower::BasicKeywordList<lower::KeywordRows<Egrt_Info>> kInfoList{{kInfoRows}, "Invalid keyword option"};

// Each row lists the types of the values that follow the keyword in the argument list, in order.
// The positions that egrt_AxisSet passes to v.Int, v.Double and v.Pointer are positions in these
// rows, so both must change together.
constexpr lower::Keyword kAxisKeywords[] = {
    {EGRT_AXIS_FULLGRID, {V::Int}},
    {EGRT_AXIS_OUTSIDETICLENGTH, {V::Double}},
    {EGRT_AXIS_INSIDETICLENGTH, {V::Double}},
    {EGRT_AXIS_CROSSTICLENGTH, {V::Double}},
    {EGRT_AXIS_REGULARVALUES, {V::Int, V::Double, V::Double, V::Pointer}},
    {EGRT_AXIS_VALUES, {V::Int, V::Pointer}},
    {EGRT_AXIS_LABELS, {V::Pointer}},
    {EGRT_AXIS_INTERNALLABELS, {V::Int, V::Double}},
    {EGRT_AXIS_LABELANGLES, {V::Double, V::Double}}};
constexpr lower::KeywordList kAxisList{{kAxisKeywords}, "Invalid keyword option"};

// One correction into [0, 2 pi): a value far outside stays outside.
double Normalised(double angle) {
  // For example -M_PI / 2 becomes 3 * M_PI / 2, while -5 * M_PI becomes -3 * M_PI. The second test
  // also catches a tiny negative angle whose sum rounds up to kTwoPi itself and brings it to 0.
  if (angle < 0) angle += kTwoPi;
  if (angle >= kTwoPi) angle -= kTwoPi;
  return angle;
}

// The axis owns its values and labels. Its info pointer only leads back to the owning record and
// is left alone.
void FreeAxis(Egrt_Axis *axis) {
  if (!axis) return;
  emsc_HeapFree(axis->values);
  estr_StringListDelete(axis->labels, nullptr);
  emsc_HeapFree(axis);
}

// A new cleared record with its axes array and two cleared axes; null when the heap is exhausted.
Egrt_Info *NewInfo() {
  auto *info = static_cast<Egrt_Info *>(emsc_HeapMalloc(sizeof(Egrt_Info)));
  if (!info) return nullptr;
  info->axes = static_cast<Egrt_Axis **>(emsc_HeapMalloc(2 * sizeof(Egrt_Axis *)));
  bool made = info->axes != nullptr;
  // The loop stops at the first failed allocation. A slot not reached must read as null, which
  // rests on the array coming cleared, so that egrt_InfoFree can release a half-built record.
  for (int32_t i = 0; made && i < 2; ++i) {
    info->axes[i] = static_cast<Egrt_Axis *>(emsc_HeapMalloc(sizeof(Egrt_Axis)));
    made = info->axes[i] != nullptr;
    if (made) {
      info->axes[i]->index = i;
      info->axes[i]->info = info;
    }
  }
  if (!made) {
    egrt_InfoFree(info, nullptr);
    return nullptr;
  }
  return info;
}

// The values into a new array of count doubles (the old one freed); false when the heap is
// exhausted or the array would pass the largest block (the axis as it was).
bool SetValues(Egrt_Axis &axis, int32_t count, double first, double step, const double *given) {
  auto *values = lower::HeapNewArray<double>(count);
  if (!values) return false;
  // First 100, step 50 and count 3 give 100, 150, 200. Multiplying by i rather than adding step
  // repeatedly keeps rounding errors from piling up. The old array is freed only afterwards, so
  // given may point into it.
  for (int32_t i = 0; i < count; ++i) values[i] = given ? given[i] : i * step + first;
  emsc_HeapFree(axis.values);
  axis.values = values;
  return true;
}

// The axis' values formatted into a new label list (the old one deleted); false on failure or for
// a format that does not take one number (the labels as they were).
bool FormatLabels(Egrt_Axis &axis, const char *format) {
  // The format comes from the caller and estr_Sprintf gets exactly one double, so a format asking
  // for more would read an argument that was not passed. A format with no conversion is accepted
  // and gives every value the same text.
  if (const int32_t n = lower::DoubleConversions(format); n < 0 || n > 1) return false;
  lower::CalleeReport inner;
  // The list is sized by axis.count, which must already be the number of entries in axis.values
  // when this is called.
  Estr_StringList *labels = estr_StringListCreate(axis.count, &inner);
  if (!labels) return false;
  for (int32_t i = 0; i < axis.count; ++i) {
    labels->strings[i] = estr_Sprintf(nullptr, format, &inner, axis.values[i]);
    if (!labels->strings[i]) {
      estr_StringListDelete(labels, nullptr);
      return false;
    }
  }
  estr_StringListDelete(axis.labels, nullptr);
  axis.labels = labels;
  return true;
}

} // namespace

extern "C" {

// A null info asks for a new record, to be released with egrt_InfoFree; a given one is changed in
// place. The outcome of ApplyKeywords does not alter the result: the record is returned even when
// a keyword is refused, so the caller has to look at err as well.
Egrt_Info *egrt_InfoSet(Egrt_Info *info, Eerr_ErrorReport **err, int32_t keyword, ...) try {
  lower::Clear(err);
  if (!info) {
    info = NewInfo();
    if (!info) {
      lower::Report(err, "Egrt_InfoSet", kInfoAllocationCode, "Memory allocation error");
      return nullptr;
    }
  }
  va_list ap;
  va_start(ap, keyword);
  lower::ApplyKeywords(kInfoList, keyword, ap, "Egrt_InfoSet", kInfoKeywordCode, err, *info);
  va_end(ap);
  return info;
} TAVIRON_GUARD(err, nullptr)

int32_t egrt_AxisSet(Egrt_Info *info, int32_t index, Eerr_ErrorReport **err, int32_t keyword, ...) try {
  static const char *reporter = "egrt_AxisSet";
  lower::Clear(err);
  if (!info || !info->axes || index < 0 || index > 1 || !info->axes[index]) {
    lower::Report(err, reporter, kAxisArgumentCode, "Invalid axis");
    return 1;
  }
  Egrt_Axis &axis = *info->axes[index];
  axis.index = index;
  axis.info = info;
  const char *format = nullptr; // of a keyword 5 of this call
  va_list ap;
  va_start(ap, keyword);
  // The handler changes the axis directly and nothing is rolled back: settings made before a
  // failing keyword stay, although the call returns 1.
  const bool ended = lower::ReadKeywords(
      kAxisList, keyword, ap, reporter, kAxisKeywordCode, err, [&](int32_t code, const lower::KeywordValues &v) {
        switch (code) {
        case EGRT_AXIS_FULLGRID: axis.fullGrid = v.Int(0); return true;
        case EGRT_AXIS_OUTSIDETICLENGTH: axis.outsideTicLength = v.Double(0); return true;
        case EGRT_AXIS_INSIDETICLENGTH: axis.insideTicLength = v.Double(0); return true;
        case EGRT_AXIS_CROSSTICLENGTH: axis.crossTicLength = v.Double(0); return true;
        case EGRT_AXIS_INTERNALLABELS:
          axis.internalLabelCount = v.Int(0);
          axis.gapLength = v.Double(1);
          return true;
        case EGRT_AXIS_LABELANGLES:
          // Align compares the angle with 0, a half turn and the quarter turns, so it counts on
          // angles brought into one turn here.
          axis.labelAngleA = Normalised(v.Double(0));
          axis.labelAngleB = Normalised(v.Double(1));
          return true;
        case EGRT_AXIS_LABELS: {
          const auto *given = v.Pointer<const Estr_StringList>(0);
          lower::CalleeReport inner;
          // A null list removes the labels. The copy is made before the old list is deleted, so a
          // failed copy leaves the axis as it was and the caller may pass the axis' own list.
          Estr_StringList *copy = given ? estr_StringListCopy(given, nullptr, &inner) : nullptr;
          if (given && !copy) {
            lower::ReportChained(err, inner, reporter, kLabelCopyCode, "Error copying string list");
            return false;
          }
          estr_StringListDelete(axis.labels, nullptr);
          axis.labels = copy;
          return true;
        }
        default: break; // the values
        }
        const bool regular = code == EGRT_AXIS_REGULARVALUES;
        const int32_t count = v.Int(0);
        // Only the count is stored; the old values and labels remain allocated but unused, since
        // the renderer treats a count below 1 as no grid lines.
        if (count < 1) {
          axis.count = count;
          return true;
        }
        // The format outlives this keyword: a later EGRT_AXIS_VALUES in the same call formats its
        // values with it too. A later regular keyword replaces it, and a null format leaves the
        // existing labels untouched.
        if (regular) format = v.Pointer<const char>(3);
        const double *given = regular ? nullptr : v.Pointer<const double>(1);
        if (!regular && !given) {
          lower::Report(err, reporter, kValuesCode, "Memory allocation error");
          return false;
        }
        // The count changes with the values only: the renderer reads count values.
        if (!SetValues(axis, count, regular ? v.Double(1) : 0, regular ? v.Double(2) : 0, given)) {
          lower::Report(err, reporter, regular ? kRegularValuesCode : kValuesCode, "Memory allocation error");
          return false;
        }
        // This has to come after SetValues succeeded and before FormatLabels, which reads the
        // count. If formatting then fails, the new values stay beside the old labels.
        axis.count = count;
        if (format && !FormatLabels(axis, format)) {
          lower::Report(err, reporter, regular ? kRegularLabelsCode : kValueLabelsCode, "Error creating string list");
          return false;
        }
        return true;
      });
  va_end(ap);
  return ended ? 0 : 1;
} TAVIRON_GUARD(err, 1)

void egrt_InfoFree(Egrt_Info *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return;
  // The array or either axis may be null when NewInfo gives up halfway, so both levels are tested,
  // here and in FreeAxis.
  if (info->axes) {
    FreeAxis(info->axes[0]);
    FreeAxis(info->axes[1]);
    emsc_HeapFree(info->axes);
  }
  emsc_HeapFree(info);
} TAVIRON_GUARD_VOID(err)

void egrt_GridTicsFree(Edlm_List *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The list stores pointers to blocks, so item is the address of a stored pointer and is
  // dereferenced once before the block is deleted.
  edlm_FreeListAndContents(list, [](void *item) {
    efga_CoordBlockDelete(*static_cast<Efga_CoordinateBlock **>(item), nullptr);
  });
} TAVIRON_GUARD_VOID(err)

void egrt_LabelsFree(Edlm_List *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  edlm_FreeListAndContents(list, [](void *item) {
    Egrt_Label *label = *static_cast<Egrt_Label **>(item);
    // An empty slot is skipped; otherwise the text goes first, because it can be reached only
    // through the label.
    if (!label) return;
    emsc_HeapFree(label->text);
    emsc_HeapFree(label);
  });
} TAVIRON_GUARD_VOID(err)

void PrintMatrix(const Egda_BaseData *matrix) try {
  lower::PointView points;
  if (!lower::ViewPoints(matrix, points)) return;
  for (int32_t j = 0; j < points.n; ++j) efio_Printf("%10g\t%10g\n", points.X(j), points.Y(j));
} TAVIRON_GUARD_QUIET_VOID

void PrintBbox(const Evec_Bbox *box) try {
  lower::PointView corners;
  // Point 0 holds the minimum corner and point 1 the maximum, so a box with fewer points prints
  // nothing.
  if (!lower::ViewPoints(box, corners) || corners.n < 2) return;
  efio_Printf("xmin = %10g,\txmax = %10g\n", corners.X(0), corners.X(1));
  efio_Printf("ymin = %10g,\tymax = %10g\n", corners.Y(0), corners.Y(1));
} TAVIRON_GUARD_QUIET_VOID

void PrintLabel(const Egrt_Label *label) try {
  static const char *const xNames[] = {"EGRT_LEFT", "EGRT_XCENTER", "EGRT_RIGHT"};
  static const char *const yNames[] = {"EGRT_TOP", "EGRT_YCENTER", "EGRT_BOTTOM"};
  if (!label) return;
  // An alignment outside 0 to 2 prints as "?" instead of indexing past the name tables.
  const auto name = [](const char *const *names, int32_t align) {
    return align >= 0 && align <= 2 ? names[align] : "?";
  };
  efio_Printf("text = %s\n", label->text ? label->text : "(null)");
  efio_Printf("x = %g, y = %g, angle = %g\n", label->x, label->y, label->angle);
  efio_Printf("xAlign = %s, yAlign = %s\n\n", name(xNames, label->xAlign), name(yNames, label->yAlign));
} TAVIRON_GUARD_QUIET_VOID

void PrintCblock(const Efga_CoordinateBlock *block) try {
  // A block with a count of 0 may lack its parts array, since the loop then never reads it.
  if (!block || (block->count > 0 && !block->parts)) return;
  for (int32_t i = 0; i < block->count; ++i) {
    efio_Printf("Matrix %d:\n", static_cast<int>(i));
    PrintMatrix(block->parts[i]);
  }
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
