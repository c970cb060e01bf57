// The grid/tic parameters: the record with its copy, print, storage and free, and what both grid
// generators use: conversions between map and paper units, proposals for spacing and counts, label
// texts, and the makers of one tic and one label.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "eant_gridtic.h"
#include "eant_gridtic_internal.h"
#include "eant_box_internal.h"
#include "eant_init.h"
#include "eant_package_internal.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "efio.h"
#include "ecvt.h"
#include "egda_points.h"
#include "ehfa.h"
#include "ellm.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::gridtic;

namespace {

// Shared by eant_GridTicCopy and eant_GridTicPrint, which both report a null record with code 1;
// eant_GridTicWrite has its own text for that case.
constexpr const char *kInvalidRecord = "Invalid input Eant_GridTic";
// Name of the node eant_GridTicWrite creates. eant_GridTicRead does not look for this name; it
// finds the entry by the name of the design for the layer version.
constexpr const char *kNode = "GridTic Info";

// The designs by layer version: 0 and 1 the first, then one per version.
constexpr const record::Design *kVersions[] = {&kGridTic, &kGridTic, &kGridTic2, &kGridTic3, &kGridTic4};

using DefinitionPtr = lower::Owned<Eant_CoordDefinition, eant_CoordDefinitionFree>;
using CoordPtr = lower::Owned<Eevg_Coord, eevg_CoordFree>;

// Frees everything the record owns and clears those members.
void FreeOwned(Eant_GridTic &r) {
  eant_CharStrFree(&r.units);
  eant_CharStrFree(&r.sizeUnits);
  estr_StringListDelete(r.horizLabels, nullptr);
  estr_StringListDelete(r.vertLabels, nullptr);
  // The list deleters take the pointer by value and cannot clear the member, unlike the Free
  // functions that get its address. Without these assignments a second FreeOwned on the same
  // record would free the lists again. The same holds for the corner matrices and the sides below.
  r.horizLabels = r.vertLabels = nullptr;
  eant_CoordDefinitionFree(&r.labelSizeUnits);
  egda_BaseDataDelete(r.frameCorners, nullptr);
  egda_BaseDataDelete(r.frameDataCorners, nullptr);
  r.frameCorners = r.frameDataCorners = nullptr;
  efga_CoordBlockDelete(r.frameSides, nullptr);
  r.frameSides = nullptr;
  eprj_ProParametersFree(&r.destProj);
}

// Sets only the members whose starting value is not zero by nature. The style value -1 is also
// what eant_GridTicRead puts into its stored form before reading, so keep the two in step.
void SetDefaults(Eant_GridTic &r) {
  r.neatLineStyle = r.horizLineStyle = r.vertLineStyle = r.labelTextStyle = -1;
  r.unitType = GT_METERS;
}

// A label list as stored: every label followed by a zero byte (a missing one as an empty label);
// the count is the number of bytes.
bool JoinLabels(const Estr_StringList *list, std::vector<char> &joined, Eant_CharStr &stored) {
  // The result borrows the vector's memory: joined must outlive stored and must not be changed
  // while stored is in use. The labels "A", null, "10" become the bytes A 0 0 1 0 0, where the 1
  // and the third 0 are the digits of "10", giving a count of 6.
  joined.clear();
  stored = {0, nullptr};
  // A null or empty list is no failure; stored keeps count 0 and a null pointer.
  if (!list || list->count <= 0 || !list->strings) return true;
  for (int32_t i = 0; i < list->count; ++i) {
    if (const char *text = list->strings[i]) joined.insert(joined.end(), text, text + std::strlen(text));
    joined.push_back('\0');
  }
  // The stored count is an int32_t, so the size is checked before the cast. This is the only way
  // the function returns false.
  if (joined.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
  stored = {static_cast<int32_t>(joined.size()), joined.data()};
  return true;
}

// The number of labels of a stored list: its zero bytes within the count.
int64_t StoredLabelCount(const Eant_CharStr &stored) {
  // Characters after the last zero byte belong to no label and are not counted. SplitLabels relies
  // on this: each label it takes has its terminator within the stored bytes.
  if (stored.count <= 0 || !stored.data) return 0;
  int64_t count = 0;
  for (int32_t i = 0; i < stored.count; ++i) count += stored.data[i] == '\0';
  return count;
}

// The stored labels split into a new list; null when there are none or the list cannot be made.
Estr_StringList *SplitLabels(const Eant_CharStr &stored) {
  // The count cannot exceed stored.count, an int32_t, so the cast below loses nothing. A null
  // label that JoinLabels stored as a lone zero byte comes back as an empty string, not as null.
  const int64_t count = StoredLabelCount(stored);
  if (count == 0) return nullptr;
  Estr_StringList *list = estr_StringListCreate(static_cast<int32_t>(count), nullptr);
  if (!list) return nullptr;
  const char *at = stored.data;
  for (int32_t i = 0; i < list->count; ++i) {
    list->strings[i] = estr_Duplicate(at);
    if (!list->strings[i]) {
      // A half-filled list is given up as a whole, so a caller sees either a complete set of
      // labels or null.
      estr_StringListDelete(list, nullptr);
      return nullptr;
    }
    // Steps over the text and its zero byte to the next label. An empty label moves on by exactly
    // one byte. After the last label the pointer may stand at the end of the stored bytes, but it
    // is not read again.
    at += std::strlen(at) + 1;
  }
  return list;
}

// The label text of a value: the form by unit type, then trailing blanks cut (never the first
// character). False with a report for a value that is not finite or a text that would not fit.
bool FormLabel(const char *reporter, bool longitude, int32_t unitType, double value, char *buffer,
               Eerr_ErrorReport **err) {
  // The text is built in a local array and reaches the caller's buffer only when it is complete,
  // so a refused value leaves the buffer as it was. The buffer must have room for
  // EANT_GRIDTIC_LABEL_SIZE characters, the terminator included.
  lower::Clear(err);
  if (!buffer) {
    lower::Report(err, reporter, 1, "Invalid input buffer");
    return false;
  }
  if (!std::isfinite(value)) {
    lower::Report(err, reporter, 2, "Invalid label value %g", value);
    return false;
  }
  const bool degrees = unitType == GT_DMS || unitType == GT_DD;
  // Only longitudes in degrees wrap around. fmod keeps the sign and leaves less than one full
  // turn, after which one step of 360 is enough: 190 becomes -170, -190 becomes 170, 370 becomes
  // 10. Both 180 and -180 stay as they are, so they get different hemispheres.
  if (degrees && longitude) {
    value = std::fmod(value, 360.0);
    if (value < -180.0) value += 360.0;
    if (value > 180.0) value -= 360.0;
  }
  char text[EANT_GRIDTIC_LABEL_SIZE];
  // Stays -1 when the unit type is none of the four known ones. The steps below test for this, and
  // no text is then copied to the buffer.
  int written = -1;
  switch (unitType) {
  case GT_METERS:
  // Metres and feet are rounded to whole numbers and padded on the right to ten characters: 100000
  // gives six digits and four blanks, and the blanks are cut at the end.
  case GT_FEET: written = std::snprintf(text, sizeof text, "%-10.0f", value); break;
  case GT_DMS: {
    double d = 0, m = 0, s = 0;
    // The sign of the value is carried by the hemisphere letter alone, which is why the degrees
    // are printed as an absolute value and the letter is chosen from value rather than from d.
    ecvt_DD2DMS(value, &d, &m, &s);
    // The whole degrees stay a double: a latitude is not brought into range, and one too long for
    // the label is refused below.
    const double whole = std::trunc(std::fabs(d));
    // A label that reads zero names no hemisphere.
    const bool zero = whole == 0 && static_cast<int>(m) == 0 && static_cast<int>(s) == 0;
    // W and E for longitudes, S and N for latitudes. The blank chosen for a zero label stands last
    // in the text, so the trimming at the end removes it.
    const char hemisphere =
        zero ? ' ' : value < 0 ? (longitude ? 'W' : 'S') : value > 0 ? (longitude ? 'E' : 'N') : ' ';
    // Degrees take at least three digits for a longitude and two for a latitude. A longitude of
    // -75.5 yields 075, then 30'00'' and W. The value 176 goes in through %c as a single byte
    // between degrees and minutes, and it counts as one character towards the label size.
    written = std::snprintf(text, sizeof text, longitude ? "%03.0f%c%02d'%02d''%c" : "%02.0f%c%02d'%02d''%c",
                            whole, 176, static_cast<int>(m), static_cast<int>(s), hemisphere);
    break;
  }
  case GT_DD: written = std::snprintf(text, sizeof text, "%-10.6f", value); break;
  default: break;
  }
  // snprintf returns the length the whole text would have had, without its terminator. A length
  // equal to the array size therefore already means a cut text, hence >= and not >.
  if (written >= static_cast<int>(sizeof text)) {
    lower::Report(err, reporter, 3, "Label of %g does not fit in %d characters", value, EANT_GRIDTIC_LABEL_SIZE - 1);
    return false;
  }
  // A number that reads zero has no sign ("-0" of a value rounding left at -1e-17).
  if (written > 0 && text[0] == '-' && !std::strpbrk(text, "123456789")) {
    // Moves the text one place left over the minus sign. The length still counts that sign, so
    // moving this many bytes takes the terminator along: "-0" padded to ten characters moves nine
    // characters and the zero byte. In metres, -0.4 also lands here and becomes "0".
    std::memmove(text, text + 1, static_cast<std::size_t>(written));
    --written;
  }
  // The extra byte is the terminator.
  if (written >= 0) std::memcpy(buffer, text, static_cast<std::size_t>(written) + 1);
  // For an unknown unit type the buffer still holds whatever the caller put there, and only its
  // trailing blanks are cut. It must therefore already contain a terminated string; DefaultLabels
  // starts its text as "" for this reason.
  std::size_t length = std::strlen(buffer);
  while (length > 1 && buffer[length - 1] == ' ') buffer[--length] = '\0';
  return true;
}

// Builds one label for each tic through FormLabel and returns a list the caller owns. In metres a
// start of 100000, a spacing of 50000 and a count of 3 give "100000", "150000" and "200000". One
// label that cannot be formed gives up the whole list.
Estr_StringList *DefaultLabels(const char *reporter, bool longitude, int32_t unitType, double start, double spacing,
                               int32_t count, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (count < 0) {
    lower::Report(err, reporter, 1, "Input ticCount < 0");
    return nullptr;
  }
  // Zero tics give null without a report, so a null result alone does not mean failure; the caller
  // has to look at err as well.
  if (count == 0) return nullptr;
  lower::CalleeReport inner;
  Estr_StringList *list = estr_StringListCreate(count, &inner);
  if (!list) {
    lower::ReportChained(err, inner, reporter, 2, "Error creating list for labels");
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    // Each value as the generation places its tic, without the rounding a running sum gathers.
    const double value = i * spacing + start;
    char text[EANT_GRIDTIC_LABEL_SIZE] = "";
    // FormLabel reports under the name of the matching public function, and that report is then
    // chained below the one of this generator.
    if (!FormLabel(longitude ? "eant_GridTicFormXLabelString" : "eant_GridTicFormYLabelString", longitude, unitType,
                   value, text, &inner)) {
      estr_StringListDelete(list, nullptr);
      lower::ReportChained(err, inner, reporter, 3, "Error forming label");
      return nullptr;
    }
    if (!(list->strings[i] = estr_Duplicate(text))) {
      estr_StringListDelete(list, nullptr);
      lower::Report(err, reporter, 2, "Error creating list for labels");
      return nullptr;
    }
  }
  return list;
}

// Grid values are counted in steps of the spacing: a quotient within rounding of a whole number
// of steps is that number (0.3 / 0.1 is three steps, not 2.9999...), else it is cut up or down.
double NearestWhole(double quotient, bool &near) {
  // The tolerance is 1e-9 for quotients up to 1 and grows in proportion above that, because the
  // rounding error of a division grows with its result. At a quotient of 5000000 it is 0.005. For
  // an infinite quotient the difference is not a number, the comparison fails and near is false,
  // so the callers pass the infinity on.
  const double whole = std::round(quotient);
  near = std::fabs(quotient - whole) <= 1e-9 * std::max(1.0, std::fabs(quotient));
  return whole;
}
// Used to find the first grid value at or above a minimum: 2.3 gives 3, but 2.0000000001 gives 2,
// since a plain ceiling would skip a grid value that lies on the minimum.
double WholeOrCeiling(double quotient) {
  bool near = false;
  const double whole = NearestWhole(quotient, near);
  return near ? whole : std::ceil(quotient);
}
// Used to count the steps that fit into an extent: 2.7 gives 2, but 2.9999999999 gives 3, since a
// plain floor would lose the last tic on the edge.
double WholeOrFloor(double quotient) {
  bool near = false;
  const double whole = NearestWhole(quotient, near);
  return near ? whole : std::floor(quotient);
}

// A coordinate definition of the paper (output) space in the named units; null when it cannot be
// made.
Eant_CoordDefinition *PaperDefinition(const char *units) {
  // The caller owns the result; the functions here hold it in a DefinitionPtr, which frees it on
  // every way out.
  return eant_CoordDefinitionSetValues(nullptr, EEVG_OUTPUT, units, nullptr);
}

// A null list prints as a count of 0, just like an empty one. Missing labels within a list are
// printed as NULL, which tells them apart from empty ones.
void PrintLabels(const char *name, const Estr_StringList *list) {
  efio_Printf("%s - %d\n", name, list ? list->count : 0);
  if (!list || !list->strings) return;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->strings[i])
      efio_Printf("\t%ld, %s\n", static_cast<long>(i), list->strings[i]);
    else
      efio_Printf("\t%ld, NULL\n", static_cast<long>(i));
  }
}

// The heading is printed even when there are no corners or they cannot be viewed as points; the
// lines with coordinates are then left out.
void PrintCorners(const char *name, const Egda_BaseData *corners) {
  efio_Printf("%s -\n", name);
  lower::PointView points;
  if (!corners || !lower::ViewPoints(corners, points)) return;
  for (int32_t j = 0; j < points.n; ++j) efio_Printf("\t%lg, %lg\n", points.X(j), points.Y(j));
}

// Keeps a null pointer from reaching a %s when the string has no text.
const char *TextOr(const Eant_CharStr &s, const char *fallback) { return Text(s) ? Text(s) : fallback; }

// Lengths scaled by the conversion against paper in the given units (map to paper or back, by
// the pair of scale functions); a length that cannot be scaled is left as given.
using ScaleFunction = double (*)(Eant_CoordSysConversion *, const Eant_CoordDefinition *, double, Eerr_ErrorReport **);
// Shared by the two public scale functions, which differ only in the pair of functions they pass.
// The outputs get the unscaled lengths first, so each early return below leaves usable values.
// Failures are not reported, and a caller cannot tell an unscaled length from a scaled one.
void ScaleThroughPaper(Eant_CoordSysConversion *conversion, double dx, double dy, double *outX, double *outY,
                       const char *paperUnits, ScaleFunction scaleX, ScaleFunction scaleY) {
  if (outX) *outX = dx;
  if (outY) *outY = dy;
  if (!conversion || !outX || !outY) return;
  DefinitionPtr paper(PaperDefinition(paperUnits));
  if (!paper) return;
  lower::CalleeReport inner;
  const double x = scaleX(conversion, paper.get(), dx, &inner);
  if (!inner) *outX = x;
  // The report of a failed x must go before y is scaled. Otherwise the test after the second call
  // would take it for a failure of y and leave a good y unscaled. The two directions succeed or
  // fail independently.
  inner.Drop();
  const double y = scaleY(conversion, paper.get(), dy, &inner);
  if (!inner) *outY = y;
}

} // namespace

extern "C" {

// ---- The record ----

Eant_GridTic *eant_GridTicCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *made = lower::HeapNew<Eant_GridTic>();
  if (!made) {
    lower::Report(err, "eant_GridTicCreate", 1, "Error allocating GridTic");
    return nullptr;
  }
  // Must follow the allocation directly, because a style left at 0 would differ from the -1 that
  // marks the starting state.
  SetDefaults(*made);
  return made;
} TAVIRON_GUARD(err, nullptr)

void eant_GridTicFree(Eant_GridTic **r) try {
  if (!r || !*r) return;
  // The contents have to go before the record, since the pointers to them live in it. Clearing the
  // caller's pointer afterwards makes a second call do nothing, and the failure paths of copy and
  // read call this function with pointers that may still be null.
  FreeOwned(**r);
  lower::HeapDelete(*r);
  *r = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eant_GridTic *eant_GridTicCopy(const Eant_GridTic *source, Eant_GridTic *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, kInvalidRecord);
    // A null source returns the target as given, while the failures below return null. In those
    // cases the target is unchanged and still belongs to the caller, so the result must not
    // replace the caller's only pointer to it unchecked.
    return target;
  }
  // Everything is copied into a new record first, so that a failure leaves the target as it was.
  lower::CalleeReport inner;
  Eant_GridTic *copy = eant_GridTicCreate(&inner);
  if (!copy) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_GridTicCreate");
    return nullptr;
  }
  // Drops the partly filled copy; the members not reached yet are skipped or still null. The codes
  // 3 to 11 follow the order in which the owned members are copied.
  const auto fail = [&](int32_t code, const char *callee) -> Eant_GridTic * {
    eant_GridTicFree(&copy);
    lower::ReportCallee(err, inner, reporter, code, callee);
    return nullptr;
  };
  copy->frameID = source->frameID;
  // Here and in the copies below, a null result and a report left in inner both count as failure.
  if (!eant_CharStrCopy(&source->units, &copy->units, &inner) || inner)
    return fail(3, "eant_CharStrCopy for units");
  copy->neatLineFlag = source->neatLineFlag;
  copy->neatLineMargin = source->neatLineMargin;
  copy->neatLineStyle = source->neatLineStyle;
  copy->horizLineStyle = source->horizLineStyle;
  copy->vertLineStyle = source->vertLineStyle;
  copy->labelTextStyle = source->labelTextStyle;
  copy->horizFullGrid = source->horizFullGrid;
  copy->horizLengthOutside = source->horizLengthOutside;
  copy->horizLengthInside = source->horizLengthInside;
  copy->horizLengthIntersect = source->horizLengthIntersect;
  copy->horizStartPos = source->horizStartPos;
  copy->horizSpacing = source->horizSpacing;
  copy->horizNumberOfTics = source->horizNumberOfTics;
  // A null member of the source is legal and leaves the copy's member null; only a member that
  // exists and cannot be copied is a failure.
  if (source->horizLabels && (!(copy->horizLabels = estr_StringListCopy(source->horizLabels, nullptr, &inner)) || inner))
    return fail(4, "estr_StringListCopy for horizLabels");
  copy->vertFullGrid = source->vertFullGrid;
  copy->vertLengthOutside = source->vertLengthOutside;
  copy->vertLengthInside = source->vertLengthInside;
  copy->vertLengthIntersect = source->vertLengthIntersect;
  copy->vertStartPos = source->vertStartPos;
  copy->vertSpacing = source->vertSpacing;
  copy->vertNumberOfTics = source->vertNumberOfTics;
  if (source->vertLabels && (!(copy->vertLabels = estr_StringListCopy(source->vertLabels, nullptr, &inner)) || inner))
    return fail(5, "estr_StringListCopy for vertLabels");
  copy->labelMargin = source->labelMargin;
  if (!eant_CharStrCopy(&source->sizeUnits, &copy->sizeUnits, &inner) || inner)
    return fail(6, "eant_CharStrCopy for sizeUnits");
  copy->labelSize = source->labelSize;
  if (source->labelSizeUnits &&
      (!(copy->labelSizeUnits = eant_CoordDefinitionCopy(source->labelSizeUnits, nullptr, &inner)) || inner))
    return fail(7, "eant_CoordDefinitionCopy for labelSizeUnits");
  if (source->frameCorners &&
      (!(copy->frameCorners = egda_BaseDataCopy(source->frameCorners, nullptr, &inner)) || inner))
    return fail(8, "efga_MatrixCopy for frameCorners");
  if (source->frameDataCorners &&
      (!(copy->frameDataCorners = egda_BaseDataCopy(source->frameDataCorners, nullptr, &inner)) || inner))
    return fail(9, "efga_MatrixCopy for frameDataCorners");
  if (source->frameSides && (!(copy->frameSides = efga_CoordBlockCopy(source->frameSides, nullptr, &inner)) || inner))
    return fail(10, "efga_CoordBlockCopy for frameSides");
  if (source->destProj && (!(copy->destProj = eprj_ProParametersCopy(source->destProj, nullptr, &inner)) || inner))
    return fail(11, "eprj_ProParametersCopy for destProj");
  copy->unitType = source->unitType;
  copy->horizTopLabelRotation = source->horizTopLabelRotation;
  copy->horizBottomLabelRotation = source->horizBottomLabelRotation;
  copy->vertLeftLabelRotation = source->vertLeftLabelRotation;
  copy->vertRightLabelRotation = source->vertRightLabelRotation;
  // Without a target the flags and the internal-label settings of the source are not passed on;
  // the new record keeps the ones eant_GridTicCreate gave it.
  if (!target) return copy;
  // The target keeps what is not copied: flags and the internal-label settings.
  copy->flags = target->flags;
  // The target is overwritten as a whole struct below, so what it is to keep must first be put
  // into the copy. A new member that copying should leave alone has to be added here too.
  copy->horizInternalLabelCount = target->horizInternalLabelCount;
  copy->horizInternalLabelParameter = target->horizInternalLabelParameter;
  copy->vertInternalLabelCount = target->vertInternalLabelCount;
  copy->vertInternalLabelParameter = target->vertInternalLabelParameter;
  // The target's old contents are released only now that no step can fail any more. This order
  // also lets source and target be the same record: its contents have been duplicated before they
  // are freed.
  FreeOwned(*target);
  *target = *copy;
  // Only the shell of the copy is released. Its pointers now belong to the target, and
  // eant_GridTicFree would free what they point to.
  lower::HeapDelete(copy);
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_GridTicPrint(const Eant_GridTic *r, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!r) return lower::Report(err, "eant_GridTicPrint", 1, kInvalidRecord);
  efio_Printf("GridTic info:\n");
  efio_Printf("frameID - %ld\n", static_cast<long>(r->frameID));
  efio_Printf("flags - %lu\n", static_cast<unsigned long>(r->flags));
  efio_Printf("units - %s\n", TextOr(r->units, ""));
  efio_Printf("neatLineFlag - %ld\n", static_cast<long>(r->neatLineFlag));
  efio_Printf("neatLineMargin - %lg\n", r->neatLineMargin);
  efio_Printf("neatLineStyle - %ld\n", static_cast<long>(r->neatLineStyle));
  efio_Printf("horizLineStyle - %ld\n", static_cast<long>(r->horizLineStyle));
  efio_Printf("vertLineStyle - %ld\n", static_cast<long>(r->vertLineStyle));
  efio_Printf("labelTextStyle - %ld\n", static_cast<long>(r->labelTextStyle));
  efio_Printf("horizFullGrid - %ld\n", static_cast<long>(r->horizFullGrid));
  efio_Printf("horizLengthOutside - %lg\n", r->horizLengthOutside);
  efio_Printf("horizLengthInside - %lg\n", r->horizLengthInside);
  efio_Printf("horizLengthIntersect - %lg\n", r->horizLengthIntersect);
  efio_Printf("horizStartPos - %lg\n", r->horizStartPos);
  efio_Printf("horizSpacing - %lg\n", r->horizSpacing);
  efio_Printf("horizNumberOfTics - %ld\n", static_cast<long>(r->horizNumberOfTics));
  efio_Printf("horizInternalLabelCount - %ld\n", static_cast<long>(r->horizInternalLabelCount));
  efio_Printf("horizInternalLabelParameter - %lg\n", r->horizInternalLabelParameter);
  PrintLabels("horizLabels", r->horizLabels);
  efio_Printf("vertFullGrid - %ld\n", static_cast<long>(r->vertFullGrid));
  efio_Printf("vertLengthOutside - %lg\n", r->vertLengthOutside);
  efio_Printf("vertLengthInside - %lg\n", r->vertLengthInside);
  efio_Printf("vertLengthIntersect - %lg\n", r->vertLengthIntersect);
  efio_Printf("vertStartPos - %lg\n", r->vertStartPos);
  efio_Printf("vertSpacing - %lg\n", r->vertSpacing);
  efio_Printf("vertNumberOfTics - %ld\n", static_cast<long>(r->vertNumberOfTics));
  efio_Printf("vertInternalLabelCount - %ld\n", static_cast<long>(r->vertInternalLabelCount));
  efio_Printf("vertInternalLabelParameter - %lg\n", r->vertInternalLabelParameter);
  PrintLabels("vertLabels", r->vertLabels);
  efio_Printf("labelMargin - %lg\n", r->labelMargin);
  efio_Printf("sizeUnits - %s\n", TextOr(r->sizeUnits, ""));
  efio_Printf("labelSize - %lg\n", r->labelSize);
  // A coordinate system other than map or output prints no coordSys line, only the units.
  if (const Eant_CoordDefinition *units = r->labelSizeUnits) {
    if (units->coordSys == EEVG_MAP) efio_Printf("labelSizeUnits coordSys - EEVG_MAP\n");
    if (units->coordSys == EEVG_OUTPUT) efio_Printf("labelSizeUnits coordSys - EEVG_PAPER\n");
    efio_Printf("labelSizeUnits units - %s\n", TextOr(units->units, ""));
  }
  PrintCorners("frameCorners", r->frameCorners);
  PrintCorners("frameDataCorners", r->frameDataCorners);
  // Just the number of sides is printed, not their points.
  efio_Printf("frameSides - %d\n", r->frameSides ? r->frameSides->count : 0);
  static constexpr const char *kUnitNames[] = {"GT_METERS", "GT_FEET", "GT_DMS", "GT_DD"};
  // The unit type can come straight from a stored entry and is not checked on reading, so it is
  // tested before it indexes the four names. Other values are printed as numbers.
  if (r->unitType >= 0 && r->unitType < 4)
    efio_Printf("unitType - %s\n", kUnitNames[r->unitType]);
  else
    efio_Printf("unitType - %ld\n", static_cast<long>(r->unitType));
  // No error slot is passed, so a failure to print the projection is not reported here and the
  // rotations still follow.
  if (r->destProj) eprj_ProParametersPrint(r->destProj, nullptr);
  efio_Printf("horizTopLabelRotation - %lg\n", r->horizTopLabelRotation);
  efio_Printf("horizBottomLabelRotation - %lg\n", r->horizBottomLabelRotation);
  efio_Printf("vertLeftLabelRotation - %lg\n", r->vertLeftLabelRotation);
  efio_Printf("vertRightLabelRotation - %lg\n", r->vertRightLabelRotation);
} TAVIRON_GUARD_VOID(err)

void eant_GridTicWrite(Eant_FileIO *fileIO, const Eant_GridTic *r, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicWrite";
  lower::Clear(err);
  // The check gets err and the reporter's name itself, so a null result needs no further report.
  // The codes of this function start at 4.
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!r) return lower::Report(err, reporter, 4, "Invalid input gridTic");
  lower::CalleeReport inner;
  Emif_Dictionary *dictionary = fileIO->file->dictionary;
  // The record holds a coordinate definition in labelSizeUnits, so the design of that type is put
  // into the file's dictionary ahead of the design of the record.
  if (!eant_PutDesignInDictionary(data, "Eant_CoordDefinition", dictionary, &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 5, "eant_PutDesignInDictionary for Eant_CoordDefinition");
  // Writing uses the newest form, kGridTic4, whatever the file's annotationVersion says; only
  // reading chooses a form by version.
  const Emif_Design *design = eant_PutDesignInDictionary(data, kGridTic4.name, dictionary, &inner);
  if (!design || inner) return lower::ReportCallee(err, inner, reporter, 6, "eant_PutDesignInDictionary for Eant_GridTic");
  // The stored form shares the record's values; only the joined labels and the array of the
  // sides' matrix headers are made for it.
  GridTic stored{};
  // These own the memory the stored form points to and must live until ehfa_ObjectWrite has
  // returned.
  std::vector<char> horiz, vert;
  std::vector<Egda_BaseData> sides;
  // The counts of tics are stored as they stand, without comparing them with the labels.
  // eant_GridTicRead refuses an entry of version 3 or 4 whose counts differ, so a record with 5
  // horizontal tics needs 5 horizontal labels to be read back.
  if (!JoinLabels(r->horizLabels, horiz, stored.horizLabels) || !JoinLabels(r->vertLabels, vert, stored.vertLabels))
    return lower::Report(err, reporter, 7, "Labels of the gridTic are too long to be stored");
  stored.frameID = r->frameID;
  stored.flags = r->flags;
  // Strings, matrices and the coordinate definition are shared by pointer with the caller's
  // record. The stored form must therefore not be released here, in contrast to the one in
  // eant_GridTicRead.
  stored.units = r->units;
  stored.neatLineFlag = r->neatLineFlag;
  stored.neatLineMargin = r->neatLineMargin;
  stored.neatLineStyle = r->neatLineStyle;
  stored.horizLineStyle = r->horizLineStyle;
  stored.vertLineStyle = r->vertLineStyle;
  stored.labelTextStyle = r->labelTextStyle;
  stored.horizFullGrid = r->horizFullGrid;
  stored.horizLengthOutside = r->horizLengthOutside;
  stored.horizLengthInside = r->horizLengthInside;
  stored.horizLengthIntersect = r->horizLengthIntersect;
  stored.horizStartPos = r->horizStartPos;
  stored.horizSpacing = r->horizSpacing;
  stored.horizNumberOfTics = r->horizNumberOfTics;
  stored.vertFullGrid = r->vertFullGrid;
  stored.vertLengthOutside = r->vertLengthOutside;
  stored.vertLengthInside = r->vertLengthInside;
  stored.vertLengthIntersect = r->vertLengthIntersect;
  stored.vertStartPos = r->vertStartPos;
  stored.vertSpacing = r->vertSpacing;
  stored.vertNumberOfTics = r->vertNumberOfTics;
  stored.labelMargin = r->labelMargin;
  stored.sizeUnits = r->sizeUnits;
  stored.labelSize = r->labelSize;
  stored.labelSizeUnits = r->labelSizeUnits;
  stored.frameCorners = r->frameCorners;
  stored.frameDataCorners = r->frameDataCorners;
  if (const Efga_CoordinateBlock *block = r->frameSides; block && block->count > 0 && block->parts) {
    // Sized once before any header is filled in, because the stored form takes the address of the
    // array and a later growth would move it.
    sides.resize(static_cast<std::size_t>(block->count));
    for (int32_t i = 0; i < block->count; ++i) {
      if (block->parts[i]) {
        // Copies the matrix header only; the points stay those of the record.
        sides[i] = *block->parts[i];
      } else {
        // A missing side becomes an f64 matrix of two rows whose other members are zero. It keeps
        // its place in the array, so the sides after it keep their index.
        sides[i].rows = 2;
        sides[i].pixelType = EGDA_TYPE_F64;
        sides[i].objectType = EGDA_MATRIX;
        sides[i].elementSize = sizeof(double);
      }
      // The header does not own the points it refers to; the record's own block does.
      sides[i].ownsData = 0;
    }
    stored.frameSides = {block->count, sides.data()};
  }
  // The internal-label counts and parameters are not part of the stored form. On reading they stay
  // as they are in the record that is passed in.
  stored.unitType = r->unitType;
  // On failure the function returns before the seek below, so that seek runs only after the new
  // entry has been written.
  if (!ehfa_ObjectWrite(fileIO->file, nullptr, kNode, kGridTic4.name, EHFA_CHILD, &stored, design, &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 7, "ehfa_ObjectWrite");
  // The projection is not a member of the stored form but is written separately, after the entry.
  // A failure is reported without returning, so that the file position is still moved back below.
  if (r->destProj && eprj_ProParametersWriteSimple(fileIO->file, 0, r->destProj) != 0) {
    lower::Report(err, reporter, 8, "Error returned from eprj_ProParametersWriteSimple");
  }
  // Moves the file position from the new entry back to its parent, where the caller left it. The
  // seek has its own report, which is not passed on: a record that was written counts as written.
  lower::CalleeReport seek;
  ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &seek);
} TAVIRON_GUARD_VOID(err)

Eant_GridTic *eant_GridTicRead(Eant_FileIO *fileIO, Eant_GridTic *r, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicRead";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  const int32_t version = fileIO->annotationVersion;
  // The version indexes kVersions, which has the five entries 0 to 4, so it must be checked before
  // the lookup. This also comes before any record is made, so there is nothing to free yet.
  if (version < 0 || version > 4) {
    lower::Report(err, reporter, 9, "Invalid annotation layer version number %ld", static_cast<long>(version));
    return nullptr;
  }
  lower::CalleeReport inner;
  Eant_GridTic *made = nullptr;
  // made is set only when the caller passed no record. It tells fail what may be freed: a record
  // made here goes, one supplied by the caller is left alone.
  if (!r && !(r = made = eant_GridTicCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_GridTicCreate");
    return nullptr;
  }
  const auto fail = [&]() -> Eant_GridTic * {
    eant_GridTicFree(&made);
    return nullptr;
  };
  const record::Design &form = *kVersions[version];
  // Compares addresses, so versions 0 and 1, which share one design, are both treated as oldest.
  // Here it only selects the report codes, 5 and 6 instead of 7 and 8.
  const bool oldest = &form == &kGridTic;
  const Emif_Design *design = ReadDesign(data, form.name, reporter, oldest ? 5 : 7, err);
  if (!design) return fail();
  // The entry starts with every style -1 and everything else 0.
  GridTic stored{};
  stored.neatLineStyle = stored.horizLineStyle = stored.vertLineStyle = stored.labelTextStyle = -1;
  record::Entry<kGridTic4.size> entry;
  // Carries the starting values into the entry in the layout of the chosen version, before the
  // read fills it.
  record::PutVersion(form, &stored, entry.Data());
  // Decides how the entry is found: as the one following in the file, or as a child of the current
  // position. The projection below is read in the matching way.
  const bool sequential = fileIO->versionFlags == 1;
  Ehfa_File *file = fileIO->file;
  const void *read = ehfa_ObjectRead(file, nullptr, form.name, sequential ? EHFA_FOLLOWING : EHFA_CHILD_OF,
                                     entry.Data(), design, &inner);
  // Runs before the result of the read is checked, so that whatever a failed read has already
  // placed in the entry belongs to stored and is freed with it.
  record::TakeVersion(form, entry.Data(), &stored);
  // Covers each return below. Whatever is moved to the new record has to leave an empty member
  // behind in stored, or it would be freed here while the record still uses it; this is why the
  // code below swaps instead of assigning pointers.
  struct Release { // what the stored form still owns goes when the read ends
    GridTic &s;
    ~Release() { record::FreeContents(kGridTic4, &s); }
  } release{stored};
  if (!read || inner) {
    lower::ReportChained(err, inner, reporter, oldest ? 6 : 8, "Error returned from ehfa_ObjectRead for child");
    return fail();
  }
  // The stored numbers of tics drive the generators' loops: a damaged one is refused.
  const bool hasLabels = version >= 3;
  // Negative counts are refused for all versions. From version 3 on the labels must match as well:
  // 4 tics with 3 stored labels are refused, and so are 4 tics with no labels.
  if (stored.horizNumberOfTics < 0 || stored.vertNumberOfTics < 0 ||
      (hasLabels && (StoredLabelCount(stored.horizLabels) != stored.horizNumberOfTics ||
                     StoredLabelCount(stored.vertLabels) != stored.vertNumberOfTics))) {
    lower::Report(err, reporter, 10, "Invalid number of tics in gridTic (%ld, %ld)",
                  static_cast<long>(stored.horizNumberOfTics), static_cast<long>(stored.vertNumberOfTics));
    return fail();
  }
  Eant_GridTic next = *r; // the settings the file does not hold stay
  // The struct copy above duplicated the old record's pointers. They are cleared because the old
  // record still owns their targets; FreeOwned on next would otherwise destroy them, and after
  // FreeOwned(*r) they would dangle.
  next.units = {0, nullptr};
  next.sizeUnits = {0, nullptr};
  next.horizLabels = next.vertLabels = nullptr;
  next.labelSizeUnits = nullptr;
  next.frameCorners = next.frameDataCorners = nullptr;
  next.frameSides = nullptr;
  next.destProj = nullptr;
  // The flags are written by eant_GridTicWrite but not taken over here; a record that has been
  // read starts with flags 0.
  next.flags = 0;
  next.frameID = stored.frameID;
  // The swap hands the string to next and leaves the empty one in stored, so it is freed by one
  // owner only.
  std::swap(next.units, stored.units);
  next.neatLineFlag = stored.neatLineFlag;
  next.neatLineMargin = stored.neatLineMargin;
  next.neatLineStyle = stored.neatLineStyle;
  next.horizLineStyle = stored.horizLineStyle;
  next.vertLineStyle = stored.vertLineStyle;
  next.labelTextStyle = stored.labelTextStyle;
  next.horizFullGrid = stored.horizFullGrid;
  next.horizLengthOutside = stored.horizLengthOutside;
  next.horizLengthInside = stored.horizLengthInside;
  next.horizLengthIntersect = stored.horizLengthIntersect;
  next.horizStartPos = stored.horizStartPos;
  next.horizSpacing = stored.horizSpacing;
  next.vertFullGrid = stored.vertFullGrid;
  next.vertLengthOutside = stored.vertLengthOutside;
  next.vertLengthInside = stored.vertLengthInside;
  next.vertLengthIntersect = stored.vertLengthIntersect;
  next.vertStartPos = stored.vertStartPos;
  next.vertSpacing = stored.vertSpacing;
  // The numbers of tics count from version 2 on; for versions 0 and 1 the record gets 0 in both
  // directions.
  next.horizNumberOfTics = version >= 2 ? stored.horizNumberOfTics : 0;
  next.vertNumberOfTics = version >= 2 ? stored.vertNumberOfTics : 0;
  if (hasLabels) {
    // With 0 tics there are no stored labels and the list is null. The record gets lists of its
    // own, while the joined bytes stay with stored and are freed at the end.
    next.horizLabels = SplitLabels(stored.horizLabels);
    next.vertLabels = SplitLabels(stored.vertLabels);
    next.labelMargin = stored.labelMargin;
    std::swap(next.sizeUnits, stored.sizeUnits);
    next.labelSize = stored.labelSize;
    std::swap(next.labelSizeUnits, stored.labelSizeUnits);
    std::swap(next.frameCorners, stored.frameCorners);
    std::swap(next.frameDataCorners, stored.frameDataCorners);
    next.unitType = stored.unitType;
    // A reference, because it has to be emptied in stored itself once the block has taken over the
    // array.
    Matrices &sides = stored.frameSides;
    if (sides.count > 0 && sides.data) {
      // When no block can be made the sides stay in stored and are freed with it; the read goes on
      // and the record has no frame sides.
      if (Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(sides.count, nullptr)) {
        // The parts point into the one array the read produced, so they cannot be freed one by one
        // as separate headers. The ownership flag and the emptying of sides belong together: with
        // only one of the two, the array would be freed twice or not at all.
        for (int32_t i = 0; i < sides.count; ++i) block->parts[i] = &sides.data[i];
        block->ownsHeaderArray = 1; // the block now frees the reader's array
        next.frameSides = block;
        sides = {0, nullptr};
      }
    }
  } else {
    // Versions 0 to 2 hold none of these settings, so fixed values replace whatever a record
    // passed in had. Labels, corners, sides and projection stay null.
    next.labelMargin = 0.1;
    next.labelSize = 0;
    next.unitType = GT_METERS;
    if (!eant_CharStrCreate("inches", &next.sizeUnits, &inner) || inner) {
      // At this point next already owns the units string taken from stored and must be emptied.
      // The caller's record has not been touched.
      FreeOwned(next);
      lower::ReportCallee(err, inner, reporter, 4, "eant_CharStrCreate");
      return fail();
    }
  }
  if (hasLabels) {
    // The projection node, when there is one, below "GridTic Info"; its absence is no error.
    if (sequential) {
      // Only versions 3 and 4 look for a projection. No report is taken, and a null result just
      // leaves the record without one.
      next.destProj = eprj_ProParametersReadSimple(file, 0);
    } else {
      // Collects the report of a missing projection so that it does not reach err. Only a
      // projection that was found has moved the file position, so only then is there a step back
      // to the parent.
      lower::CalleeReport projection;
      next.destProj = eprj_ProParametersRead(file, nullptr, nullptr, 0, &projection);
      if (next.destProj) ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &projection);
    }
  }
  // The old contents are released last, when no failure can follow. Until here a failed read
  // leaves the caller's record complete and unchanged.
  FreeOwned(*r);
  *r = next;
  return r;
} TAVIRON_GUARD(err, nullptr)

// ---- Conversions and proposals ----

void eant_GridTicConvertMapToMap(Eant_CoordSysConversion *from, double x, double y, Eant_CoordSysConversion *to,
                                 double *outX, double *outY) try {
  // The outputs start as the input point, which is what the caller gets when a conversion is
  // missing or the last step fails. Failures are not reported.
  if (outX) *outX = x;
  if (outY) *outY = y;
  if (!from || !to || !outX || !outY) return;
  // Both maps are related to the paper, so the paper serves as the common ground between them.
  // Both steps must use the same definition, or the units of the intermediate point would not
  // agree.
  DefinitionPtr paper(PaperDefinition("meters"));
  if (!paper) return;
  const Eevg_Coord point{x, y};
  // First from the source map to paper by the inverse conversion, then from paper to the target
  // map by the forward one.
  CoordPtr onPaper(eant_CoordSysConversionInvTranslateCoord(from, paper.get(), &point, nullptr));
  // If the first step yields nothing, the given coordinates enter the second step as they are.
  const Eevg_Coord middle = onPaper ? *onPaper : point;
  CoordPtr result(eant_CoordSysConversionTranslateCoord(to, paper.get(), &middle, nullptr));
  if (!result) return;
  *outX = result->x;
  *outY = result->y;
} TAVIRON_GUARD_QUIET_VOID

void eant_GridTicConvertMapToPaperScale(Eant_CoordSysConversion *conversion, double dx, double dy, double *outX,
                                        double *outY, const char *paperUnits) try {
  // The inverse scale functions turn map lengths into paper lengths;
  // eant_GridTicConvertPaperToMapScale passes the forward ones for the opposite direction.
  ScaleThroughPaper(conversion, dx, dy, outX, outY, paperUnits, eant_CoordSysConversionInvScaleX,
                    eant_CoordSysConversionInvScaleY);
} TAVIRON_GUARD_QUIET_VOID

void eant_GridTicConvertPaperToMapScale(Eant_CoordSysConversion *conversion, double dx, double dy, double *outX,
                                        double *outY, const char *paperUnits) try {
  ScaleThroughPaper(conversion, dx, dy, outX, outY, paperUnits, eant_CoordSysConversionScaleX,
                    eant_CoordSysConversionScaleY);
} TAVIRON_GUARD_QUIET_VOID

void eant_GridTicCalculateDefaultSpacing(double, double extentX, double extentY, double firstSpacing,
                                         double largestSpacing, double fewestIntervals, double mostIntervals,
                                         double *spacingX, double *spacingY, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicCalculateDefaultSpacing";
  lower::Clear(err);
  if (!spacingX || !spacingY) return lower::Report(err, reporter, 1, "Invalid input spacing");
  // Only a finite extent above 0 has a spacing to propose (else 0 or no value at all).
  if (!(std::isfinite(extentX) && extentX > 0 && std::isfinite(extentY) && extentY > 0))
    return lower::Report(err, reporter, 2, "Invalid input extent");
  *spacingX = *spacingY = largestSpacing;
  // A first spacing of 0 or less would never reach the largest one by multiplying, and the loop
  // would not end; such input goes to the fallback at the end.
  if (largestSpacing > firstSpacing && firstSpacing > 0) {
    // Tries firstSpacing, then 10 times it and so on, below largestSpacing. With an extentX of
    // 5000, a first spacing of 1 and 4 to 10 intervals, the steps 1, 10 and 100 give 5000, 500 and
    // 50 intervals, and 1000 gives 5 and is chosen. If none fits, each direction takes a power of
    // ten from half its own extent: 2500 has the logarithm 3.4, cut to 3, which gives 1000.
    for (double s = firstSpacing; s < largestSpacing; s *= 10) {
      const double intervals = extentX / s;
      // Both limits are inclusive. Only the extent in x is tested, and the spacing found is used
      // for both directions, which keeps the grid square.
      if (fewestIntervals <= intervals && intervals <= mostIntervals) {
        *spacingX = *spacingY = s;
        return;
      }
    }
  }
  *spacingX = std::pow(10.0, std::trunc(std::log10(extentX * 0.5)));
  *spacingY = std::pow(10.0, std::trunc(std::log10(extentY * 0.5)));
} TAVIRON_GUARD_VOID(err)

double eant_GridTicCalculateDefaultStartingPosition(double min, double tolerance, double spacing,
                                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Written as a negated condition so that a spacing that is not a number is refused as well; the
  // same form is used for the extents above and the count below.
  if (!(std::isfinite(spacing) && spacing > 0)) {
    lower::Report(err, "eant_GridTicCalculateDefaultStartingPosition", 1, "Invalid input spacing");
    return min;
  }
  // The first multiple of the spacing at or above min. For min 12 and spacing 5 the quotient 2.4
  // goes up to 3 steps, giving 15.
  const double first = WholeOrCeiling(min / spacing) * spacing;
  // A spacing so far below min that the count of steps passes the largest double: the grid
  // value next to min is min itself within rounding, not an infinite one.
  if (!std::isfinite(first)) return min;
  // The grid value is used only if it lies close enough to min. In the example 15 is 3 above 12: a
  // tolerance of 5 accepts it, a tolerance of 2 returns 12 instead.
  return first - min > tolerance ? min : first;
} TAVIRON_GUARD(err, min)

int32_t eant_GridTicCalculateTicCount(double min, double extent, double start, double spacing, int32_t maxCount,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!(std::isfinite(spacing) && spacing > 0)) {
    lower::Report(err, "eant_GridTicCalculateTicCount", 1, "Invalid input spacing");
    return 0;
  }
  // Counts the steps that fit between start and the far end, plus one for the tic at start itself.
  // With min 0, extent 100, start 10 and spacing 25, 90 / 25 is 3.6, cut to 3, and the count is 4:
  // tics at 10, 35, 60 and 85.
  const double n = WholeOrFloor((extent - (start - min)) / spacing) + 1;
  // A start beyond the far end can make the count negative, and there are no tics then: with the
  // same values but start 130, -1.2 goes down to -2 and the count would be -1.
  const double m = n < 0 || std::isnan(n) ? 0 : n;
  // Compared as doubles before the cast, because a tiny spacing can give a count that no int32_t
  // holds, or an infinite one; these end up as maxCount.
  if (maxCount <= m) return maxCount;
  return static_cast<int32_t>(m); // below maxCount, so within range
} TAVIRON_GUARD(err, 0)

void eant_GridTicFormXLabelString(int32_t unitType, double value, char *buffer, Eerr_ErrorReport **err) try {
  // The result of FormLabel is dropped because err tells the same. An x value is a longitude in
  // the degree unit types and is wrapped into -180 to 180.
  FormLabel("eant_GridTicFormXLabelString", true, unitType, value, buffer, err);
} TAVIRON_GUARD_VOID(err)

void eant_GridTicFormYLabelString(int32_t unitType, double value, char *buffer, Eerr_ErrorReport **err) try {
  // A y value is a latitude in the degree unit types: it is not wrapped, and it gets S or N.
  FormLabel("eant_GridTicFormYLabelString", false, unitType, value, buffer, err);
} TAVIRON_GUARD_VOID(err)

Estr_StringList *eant_GridTicGenerateDefaultXLabels(int32_t unitType, double start, double spacing, int32_t count,
                                                    Eerr_ErrorReport **err) try {
  return DefaultLabels("eant_GridTicGenerateDefaultXLabels", true, unitType, start, spacing, count, err);
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *eant_GridTicGenerateDefaultYLabels(int32_t unitType, double start, double spacing, int32_t count,
                                                    Eerr_ErrorReport **err) try {
  return DefaultLabels("eant_GridTicGenerateDefaultYLabels", false, unitType, start, spacing, count, err);
} TAVIRON_GUARD(err, nullptr)

// ---- One tic, one label ----

int32_t eant_GridTicMakeTic(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Eant_Element **list,
                            Efga_CoordinateBlock *block, const char *name, double x, double y, double acrossLeft,
                            double acrossRight, int32_t alongStyle, double alongBack, double alongForward,
                            int32_t acrossStyle, double angle, int32_t clip, const Egda_BaseData *clipRectangle,
                            const _exfr_XForm *transform, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicMakeTic";
  lower::Clear(err);
  // One of the two strokes of a tic: its end points and line style, with the codes and texts to
  // report for each step, so that one loop serves both.
  struct Segment {
    bool wanted;
    double x0, y0, x1, y1;
    int32_t style;
    const char *description;
    int32_t clipCode, transformCode, createCode;
    const char *clipMessage, *transformMessage, *createMessage;
  };
  // Angles are in radians. The first stroke runs across the direction of angle, acrossLeft at a
  // quarter turn and acrossRight at three quarters; the second runs along it, backwards and
  // forwards. For a tic at (10, 20) with angle 0, acrossLeft 2 and acrossRight 1 give (10, 22) to
  // (10, 19), and alongBack 3 and alongForward 4 give (7, 20) to (14, 20). The descriptions match
  // an angle of a quarter turn, where the second stroke is vertical.
  const Segment segments[2] = {
      {acrossLeft > 0 || acrossRight > 0, x + acrossLeft * std::cos(angle + M_PI / 2),
       y + acrossLeft * std::sin(angle + M_PI / 2), x + acrossRight * std::cos(angle + 3 * M_PI / 2),
       y + acrossRight * std::sin(angle + 3 * M_PI / 2), acrossStyle, "Horizontal Portion of Tic", 1, 2, 3,
       "Error clipping horizontal portion of tic", "Error transforming horizontal portion of tic",
       "Error creating horizontal portion of tic"},
      {alongBack > 0 || alongForward > 0, x + alongBack * std::cos(angle + M_PI), y + alongBack * std::sin(angle + M_PI),
       x + alongForward * std::cos(angle), y + alongForward * std::sin(angle), alongStyle, "Vertical Portion of Tic", 4,
       5, 6, "Error clipping vertical portion of tic", "Error transforming vertical portion of tic",
       "Error creating vertical portion of tic"}};
  // A tic without any length is no error, and it returns before the block and the list are
  // checked.
  if (!segments[0].wanted && !segments[1].wanted) return 0;
  lower::PointView points;
  // The caller's block is working space: its first part must offer at least two points, and their
  // values are overwritten.
  if (!list || !block || block->count < 1 || !block->parts || !lower::ViewPoints(block->parts[0], points, 2) ||
      points.n < 2) {
    lower::Report(err, reporter, 7, "Invalid input block or list");
    return 0;
  }
  const char *mapUnits = conversion ? conversion->mapUnits : nullptr;
  int32_t made = 0;
  lower::CalleeReport inner;
  for (const Segment &s : segments) {
    if (!s.wanted) continue;
    // Both end points are set anew for each stroke, because the transform below may have changed
    // the block in place during the previous one.
    points.Set(0, s.x0, s.y0);
    points.Set(1, s.x1, s.y1);
    lower::CoordBlockPtr clipped;
    Efga_CoordinateBlock *use = block;
    if (clip == 1 && clipRectangle) {
      // Clipping comes before the transform, so the rectangle must be given in the same
      // coordinates as x and y. The result is a new block, and the caller's block keeps the
      // unclipped stroke.
      clipped.reset(efga_ClipPolylineToRectangle(block->parts[0], clipRectangle, &inner));
      if (inner) {
        lower::ReportChained(err, inner, reporter, s.clipCode, "%s", s.clipMessage);
        return 0;
      }
      // A null result without a report means that nothing of the stroke lies inside the rectangle;
      // it is skipped and the other stroke is still tried.
      if (!clipped) continue;
      use = clipped.get();
    }
    // Transforms in place: the clipped block if there is one, else the caller's own block.
    if (transform && (!exfr_CoordBlockTransform(transform, use, use, &inner) || inner)) {
      lower::ReportChained(err, inner, reporter, s.transformCode, "%s", s.transformMessage);
      return 0;
    }
    // The keys and values form an open argument list closed by EANT_ELEMKEY_END. Such a list
    // converts nothing to the expected type, hence the explicit casts to int.
    Eant_Element *line = eant_PolylineElementSetValues(
        info, nullptr, conversion, &inner, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_DESCRIPTION, s.description,
        EANT_ELEMKEY_SCALEUNITS, static_cast<int>(EEVG_MAP), mapUnits, EANT_ELEMKEY_POSITIONUNITS,
        static_cast<int>(EEVG_MAP), mapUnits, EANT_ELEMKEY_LINESTYLE, static_cast<int>(s.style),
        EANT_ELEMKEY_POLYLINECOORDS, 0, use, EANT_ELEMKEY_END);
    if (!line || inner) {
      // An element can come back together with a report; it is not in the list yet and has to be
      // freed here. If this happens at the second stroke, the first stays in the list although the
      // result is 0.
      if (line) eant_ElementFreeElement(&line);
      lower::ReportChained(err, inner, reporter, s.createCode, "%s", s.createMessage);
      return 0;
    }
    *list = static_cast<Eant_Element *>(ellm_Add(*list, ELLM_APPEND, line));
    // The result says whether the tic has left at least one stroke in the list; a tic with both
    // strokes still returns 1.
    made = 1;
  }
  return made;
} TAVIRON_GUARD(err, 0)

void eant_GridTicMakeLabel(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Eant_Element **list,
                           const char *name, char *text, double x, double y, double orientation, int32_t xAlign,
                           int32_t yAlign, int32_t textStyle, const Eant_CoordDefinition *sizeUnits, double size,
                           const _exfr_XForm *transform, Egda_BaseData *point, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicMakeLabel";
  lower::Clear(err);
  // A missing label, and below one that consists of blanks only, makes no element and no report.
  if (!text) return;
  // The trailing blanks are cut in the caller's own text, so it must be writable, not a string
  // literal.
  std::size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  if (length == 0) return;
  if (!list) return lower::Report(err, reporter, 3, "Invalid input element list");
  if (!sizeUnits) return lower::Report(err, reporter, 4, "Label size units are required");
  lower::CalleeReport inner;
  // Only the position goes through the transform; orientation and size are used as given. The
  // point matrix is working space that is needed just in this case, so it may be missing when
  // there is no transform.
  if (transform) {
    lower::PointView at;
    if (!lower::ViewPoints(point, at, 2) || at.n < 1)
      return lower::Report(err, reporter, 1, "Error transforming label position");
    // The position is written into the matrix, transformed in place and read back through the same
    // view.
    at.Set(0, x, y);
    if (!exfr_Transform(transform, point, point, &inner) || inner)
      return lower::ReportChained(err, inner, reporter, 1, "Error transforming label position");
    x = at.X(0);
    y = at.Y(0);
  }
  const char *mapUnits = conversion ? conversion->mapUnits : nullptr;
  // Size and position use different units: the text size follows sizeUnits, which can be paper
  // units, while the origin is in map units. The values must keep the types their keys expect, as
  // in eant_GridTicMakeTic.
  Eant_Element *label = eant_TextElementSetValues(
      info, nullptr, conversion, &inner, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_SCALEUNITS,
      static_cast<int>(sizeUnits->coordSys), Text(sizeUnits->units), EANT_ELEMKEY_POSITIONUNITS,
      static_cast<int>(EEVG_MAP), mapUnits, EANT_ELEMKEY_TEXTSTYLE, static_cast<int>(textStyle),
      EANT_ELEMKEY_TEXTORIGIN, x, y, EANT_ELEMKEY_TEXTSCALE, size, EANT_ELEMKEY_TEXTORIENTATION, orientation,
      EANT_ELEMKEY_TEXTALIGNMENT, static_cast<int>(xAlign), static_cast<int>(yAlign), EANT_ELEMKEY_TEXT, 0,
      static_cast<const char *>(text), EANT_ELEMKEY_END);
  // As with the strokes of a tic, an element returned together with a report is freed and does not
  // enter the list.
  if (!label || inner) {
    if (label) eant_ElementFreeElement(&label);
    return lower::ReportChained(err, inner, reporter, 2, "Error creating label element");
  }
  *list = static_cast<Eant_Element *>(ellm_Add(*list, ELLM_APPEND, label));
} TAVIRON_GUARD_VOID(err)

} // extern "C"
