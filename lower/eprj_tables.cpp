// Spheroid and datum tables, the numbered projections and the file convention of their
// parameters (packed angles).
#include "eprj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecvt.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "eprj_internal.h"
#include "estr.h"
#include "internal.h"

namespace lower = taviron::lower;
using namespace taviron::eprj;

namespace {

// ---- packed angles ------------------------------------------------------------------------------

// Angles (0-based indexes) among the fifteen parameters of each numbered projection. The Hotine
// oblique Mercator (20) takes its other angles by the form in parameter 13.
struct AngleSet {
  // Only the first count elements of index mean anything; the rest are zero and must not be taken
  // for parameter 0.
  int8_t count;
  int8_t index[4];
};
// The row's position is the projection number, so rows must not be reordered. Row 3, for example,
// marks indexes 2 to 5, which are parameters 3 to 6 in the 1-based numbering of the messages.
constexpr AngleSet kAngles[kProjectionCount] = {
    {0, {}},           {0, {}},           {0, {}},     {4, {2, 3, 4, 5}}, {4, {2, 3, 4, 5}},
    {2, {4, 5}},       {2, {4, 5}},       {2, {4, 5}}, {4, {2, 3, 4, 5}}, {2, {4, 5}},
    {2, {4, 5}},       {2, {4, 5}},       {2, {4, 5}}, {2, {4, 5}},       {2, {4, 5}},
    {2, {4, 5}},       {1, {4}},          {2, {4, 5}}, {1, {4}},          {2, {4, 5}},
    {1, {5}},
};

// Fills angles with the indexes of the angle parameters of `number` given the parameters
// (needed for the Hotine form); returns the number of parameters that must exist.
int32_t AngleIndexes(int32_t number, const double *params, int32_t count, int32_t *angles,
                     int32_t &angleCount) {
  // The number is used unchecked as an index; ConvertParams has refused anything outside the table
  // before this call.
  const AngleSet &set = kAngles[number];
  angleCount = 0;
  int32_t needed = 0;
  for (int8_t i = 0; i < set.count; ++i) {
    angles[angleCount++] = set.index[i];
    // The highest angle index decides the length: {2, 3, 4, 5} needs 6 parameters, {4} needs 5,
    // and an empty set needs none.
    needed = std::max<int32_t>(needed, set.index[i] + 1);
  }
  if (number == 20) {
    // The form is read from index 12, so 13 parameters must exist. That also covers the highest
    // angle index used below, 11.
    needed = 13;
    // Must come before params[12] is read. The angle list is incomplete at this point, but the
    // caller sees that count is below the returned number and never uses it.
    if (count < 13) return needed;
    // Together with index 5 from the table, a zero here gives the angles 5, 8, 9, 10 and 11, and
    // any other value gives 5, 3 and 4.
    const bool formA = params[12] == 0;
    const int32_t extra[4] = {8, 9, 10, 11}, extraB[2] = {3, 4};
    if (formA)
      for (int32_t index : extra) angles[angleCount++] = index;
    else
      for (int32_t index : extraB) angles[angleCount++] = index;
  }
  return needed;
}

// Degrees, minutes and seconds of |degrees| (whole degrees and minutes).
void SplitDegrees(double degrees, double &d, double &m, double &s) {
  ecvt_DD2DMS(std::fabs(degrees), &d, &m, &s);
}

// Takes a packed angle apart as degrees times 1e6 plus minutes times 1e3 plus seconds. For
// 75030015.5, d is 75, the rest is 30015.5, m is 30 and s is 15.5, about 75.5043 degrees. The sign
// belongs to the whole value and is put back at the end. On false, radians is not set.
bool UnpackAngle(double packed, double &radians) {
  if (!std::isfinite(packed)) return false;
  const double v = std::fabs(packed);
  const double d = std::floor(v / 1e6);
  const double rest = v - d * 1e6;
  const double m = std::floor(rest / 1e3);
  const double s = rest - m * 1e3;
  // Minutes and seconds each have room for values up to 999, so this is what tells a packed angle
  // from an arbitrary number: 75060000 is refused because m is 60.
  if (m >= 60 || s >= 60 || s < 0) return false;
  radians = std::copysign((d + m / 60 + s / 3600) * kPi / 180, packed);
  return true;
}

// The reverse of UnpackAngle. The split works on the absolute value and the sign is applied to the
// finished number, so -75.5 degrees becomes -75030000, and -0.5 degrees keeps its sign as -30000
// although its degrees are zero.
double PackAngle(double radians) {
  double d, m, s;
  SplitDegrees(radians * 180 / kPi, d, m, s);
  return std::copysign(d * 1e6 + m * 1e3 + s, radians);
}

// Converts the angle parameters in a copy and replaces out only when all of them have succeeded,
// so a failure leaves out unchanged and in and out may be the same array. Parameters that are not
// angles are copied as they are. The old contents of out are freed, so it must be zeroed or valid
// on entry.
int32_t ConvertParams(int32_t number, const Eprj_DblArray *in, Eprj_DblArray *out, int32_t flag,
                      bool toRadians, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (number < 0 || number >= kProjectionCount) {
    lower::Report(err, reporter, 1, "Projection number %d is not a numbered projection", number);
    return -1;
  }
  // An empty array may have null data. It then passes for projections that need no parameters,
  // such as 0 to 2.
  if (!in || !out || in->count < 0 || (in->count > 0 && !in->data)) {
    lower::Report(err, reporter, 2, "Invalid parameter array");
    return -1;
  }
  // At most five are filled, by projection 20 in its form with the four extra angles; larger sets
  // in the table would need a new look at this size.
  int32_t angles[8], angleCount = 0;
  const int32_t needed = AngleIndexes(number, in->data, in->count, angles, angleCount);
  if (in->count < needed) {
    lower::Report(err, reporter, 3, "Projection %d needs %d parameters, %d given", number, needed,
                  in->count);
    return -1;
  }
  Eprj_DblArray result{};
  if (!CopyDoubles(*in, result)) {
    lower::Report(err, reporter, 4, "Out of memory");
    return -1;
  }
  for (int32_t i = 0; i < angleCount; ++i) {
    // A reference into the copy, so the conversion happens in place. It is invalid as soon as
    // result is freed.
    double &v = result.data[angles[i]];
    if (!std::isfinite(v)) {
      FreeDblArray(result);
      lower::Report(err, reporter, 5, "Parameter %d is not a finite angle", angles[i] + 1);
      return -1;
    }
    // A nonzero flag means plain decimal degrees instead of packed ones: 90 becomes pi / 2, and
    // back again in the other direction.
    if (flag != 0) {
      v = toRadians ? v * kPi / 180 : v * 180 / kPi;
    } else if (toRadians) {
      double radians;
      if (!UnpackAngle(v, radians)) {
        // The report comes before the free because v, which it prints, lies in the freed array.
        lower::Report(err, reporter, 5,
                      "Parameter %d (%.17g) is not a packed degrees-minutes-seconds angle",
                      angles[i] + 1, v);
        FreeDblArray(result);
        return -1;
      }
      v = radians;
    } else {
      v = PackAngle(v);
    }
    // The message quotes the value from in, since v already holds the converted one.
    if (!std::isfinite(v)) {
      // An angle whose converted form leaves the doubles (radians of 1e306 packed, say).
      lower::Report(err, reporter, 5, "Parameter %d (%.17g) is too large to convert", angles[i] + 1,
                    in->data[angles[i]]);
      FreeDblArray(result);
      return -1;
    }
  }
  FreeDblArray(*out);
  *out = result;
  return 0;
}

// The spheroid filled from the table's entry number (from 1); null after a report (code 3) when
// out of memory.
Eprj_Spheroid *SpheroidNumbered(Eprj_Spheroid &spheroid, int32_t number, const char *reporter, Eerr_ErrorReport **err) {
  // Spheroid numbers start at 1 and table indexes at 0. The range is not checked here; both
  // callers pass a number known to be in the table.
  if (FillSpheroidEntry(spheroid, number - 1)) return &spheroid;
  lower::Report(err, reporter, 3, "Out of memory");
  return nullptr;
}

} // namespace

extern "C" {

// ---- spheroids and datums -----------------------------------------------------------------------

Eprj_Spheroid *eprj_SpheroidByName(Eint_InitToolkitData * /*init*/, const char *name,
                                   Eprj_Spheroid *spheroid, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_SpheroidByName";
  lower::Clear(err);
  if (!name || !spheroid) {
    lower::Report(err, kReporter, 1, "Invalid input: spheroid name and record are needed");
    return nullptr;
  }
  // The lookup gets no error argument, because a name that is not found is reported below under
  // this function's own name and code.
  const int32_t number = eprj_SpheroidNumberByName(nullptr, name, nullptr);
  if (number == 0) {
    lower::Report(err, kReporter, 2, "Unknown spheroid \"%s\"", name);
    return nullptr;
  }
  return SpheroidNumbered(*spheroid, number, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

Eprj_Spheroid *eprj_SpheroidByNum(Eint_InitToolkitData * /*init*/, int32_t number,
                                  Eprj_Spheroid *spheroid, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_SpheroidByNum";
  lower::Clear(err);
  if (!spheroid) {
    lower::Report(err, kReporter, 1, "Invalid output spheroid");
    return nullptr;
  }
  if (number < 1 || number > kSpheroidCount) {
    lower::Report(err, kReporter, 2, "Invalid spheroid number %d", number);
    return nullptr;
  }
  return SpheroidNumbered(*spheroid, number, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

Eprj_Spheroid *eprj_SpheroidByParms(Eint_InitToolkitData * /*init*/,
                                    const Eprj_DblArray *parameters, Eprj_Spheroid *spheroid,
                                    Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_SpheroidByParms";
  lower::Clear(err);
  if (!spheroid || !parameters || parameters->count < 2 || !parameters->data) {
    lower::Report(err, kReporter, 1, "Invalid input: parameter array and spheroid are needed");
    return nullptr;
  }
  const double *p = parameters->data;
  double a = 0, b = 0, eSquared = 0;
  // Stays -1 while no table entry is chosen; a, b and eSquared then describe the spheroid. The
  // branches below set either the index or the three values.
  int32_t index = -1;
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) {
    lower::Report(err, kReporter, 2, "Spheroid parameters are not finite");
    return nullptr;
  }
  // The first parameter selects the case: negative takes the axis and squared eccentricity from
  // parameters 14 and 15, two zeros take the first entry, a whole number in the table's range is a
  // spheroid number, and 1000 or more is an axis length. Values between these, such as 7.5, end
  // with code 6.
  if (p[0] < 0) {
    if (parameters->count < 15) {
      lower::Report(err, kReporter, 3, "Parameters 14 and 15 are missing");
      return nullptr;
    }
    a = p[13];
    eSquared = p[14];
    // The comparisons are written as negations so that a NaN, for which every comparison is false,
    // is refused too. Infinity needs the separate test.
    if (!(a > 0) || !(eSquared >= 0 && eSquared < 1) || !std::isfinite(a)) {
      lower::Report(err, kReporter, 4, "Invalid spheroid axis %.17g or eccentricity %.17g", a,
                    eSquared);
      return nullptr;
    }
    b = a * std::sqrt(1 - eSquared);
  } else if (p[0] == 0 && p[1] == 0) {
    index = 0;
  } else if (p[0] >= 1 && p[0] <= kSpheroidCount && p[0] == std::floor(p[0])) {
    index = static_cast<int32_t>(p[0]) - 1;
  } else if (p[0] >= 1000) {
    a = p[0];
    // The size of the second parameter tells what it is: 0 gives a sphere, a value below 1 is the
    // squared eccentricity, and one from 1 up to a is the semi-minor axis. So (5000, 0.36) gives b
    // = 4000, and (5000, 4000) gives eSquared = 0.36.
    if (p[1] == 0) {
      b = a;
      eSquared = 0;
    } else if (p[1] > 0 && p[1] < 1) {
      eSquared = p[1];
      b = a * std::sqrt(1 - eSquared);
    } else if (p[1] >= 1 && p[1] <= a) {
      b = p[1];
      eSquared = 1 - (b / a) * (b / a);
    } else {
      lower::Report(err, kReporter, 5, "Invalid semi-minor axis %.17g", p[1]);
      return nullptr;
    }
  } else {
    lower::Report(err, kReporter, 6, "Parameters %.17g and %.17g name no spheroid", p[0], p[1]);
    return nullptr;
  }
  // Axes that agree with a table entry within 5e-5 take that entry, so its name and exact values
  // are used and not the user-defined name. The first match wins.
  if (index < 0)
    for (int32_t i = 0; i < kSpheroidCount; ++i)
      if (std::fabs(kSpheroids[i].a - a) <= 5e-5 && std::fabs(kSpheroids[i].b - b) <= 5e-5) {
        index = i;
        break;
      }
  const bool filled = index >= 0 ? FillSpheroidEntry(*spheroid, index)
                                 : FillSpheroid(*spheroid, kUserDefined, a, b, eSquared);
  if (!filled) {
    lower::Report(err, kReporter, 7, "Out of memory");
    return nullptr;
  }
  return spheroid;
} TAVIRON_GUARD(err, nullptr)

int32_t eprj_SpheroidNumberByName(Eint_InitToolkitData * /*init*/, const char *name,
                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!name) {
    lower::Report(err, "eprj_SpheroidNumberByName", 1, "Invalid input spheroid name");
    return 0;
  }
  for (int32_t i = 0; i < kSpheroidCount; ++i)
    if (estr_Eqic(kSpheroids[i].name, name)) return i + 1;
  // An unknown name is not an error here: 0 comes back without a report, which is possible because
  // numbers start at 1.
  return 0;
} TAVIRON_GUARD(err, 0)

Eprj_Datum *eprj_DatumByName(Eint_InitToolkitData * /*init*/, const char *spheroidName,
                             const char *datumName, Eprj_Datum *datum, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_DatumByName";
  lower::Clear(err);
  if (!spheroidName || !datumName || !datum) {
    lower::Report(err, kReporter, 1,
                  "Invalid input: spheroid name, datum name and record are needed");
    return nullptr;
  }
  const DatumEntry *entry = nullptr;
  for (const DatumEntry &e : kDatums)
    if (estr_Eqic(e.name, datumName)) entry = &e;
  if (!entry) {
    lower::Report(err, kReporter, 2, "Unknown datum \"%s\"", datumName);
    return nullptr;
  }
  // The datum is found by its own name alone; the spheroid name only confirms it, and a mismatch
  // gets a different code from an unknown datum.
  if (!estr_Eqic(entry->spheroid, spheroidName)) {
    lower::Report(err, kReporter, 3, "Datum \"%s\" is not defined on spheroid \"%s\"", datumName,
                  spheroidName);
    return nullptr;
  }
  // Starts zeroed so that FreeDatum can clean up when only the first of the two copies has been
  // made.
  Eprj_Datum made{};
  made.type = EPRJ_DATUM_PARAMETRIC;
  // These two records only point into the constant table, which is why the const is cast away.
  // They serve as sources for the copies and must not end up in the caller's datum. The text count
  // includes the terminating null.
  Eprj_CharStr name{static_cast<int32_t>(std::strlen(entry->name) + 1),
                    const_cast<char *>(entry->name)};
  Eprj_DblArray values{7, const_cast<double *>(entry->params)};
  if (!CopyText(name, made.datumname) || !CopyDoubles(values, made.params)) {
    FreeDatum(made);
    lower::Report(err, kReporter, 4, "Out of memory");
    return nullptr;
  }
  // The old contents go only after both copies exist, so running out of memory leaves the caller's
  // datum intact. The datum must be zeroed or valid on entry.
  FreeDatum(*datum);
  *datum = made;
  return datum;
} TAVIRON_GUARD(err, nullptr)

// ---- numbered projections -----------------------------------------------------------------------

const Eprj_ProjectionEntry *eprj_QueryByName(Eint_InitToolkitData * /*init*/, const char *name,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The result points to the entry inside the table, not to a copy, so the caller must not free
  // it. A null name skips the search and is reported like an unknown one.
  if (name)
    for (const Eprj_ProjectionEntry &e : kProjections.entries)
      if (estr_Eqic(e.name, name)) return &e;
  lower::Report(err, "eprj_QueryByName", 1, "Unknown projection \"%s\"", name ? name : "(null)");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eprj_CharStr *eprj_ProjName(Eint_InitToolkitData * /*init*/, int32_t number, Eprj_CharStr *name,
                            Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ProjName";
  lower::Clear(err);
  if (!name) {
    lower::Report(err, kReporter, 1, "Invalid output name");
    return nullptr;
  }
  // Projection numbers start at 0, unlike spheroid numbers, so 0 is valid here.
  if (number < 0 || number >= kProjectionCount) {
    lower::Report(err, kReporter, 2, "Invalid projection number %d", number);
    return nullptr;
  }
  lower::CalleeReport inner;
  if (!eprj_CharStrCreate(kProjectionNames[number], name, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 3, "eprj_CharStrCreate");
    return nullptr;
  }
  return name;
} TAVIRON_GUARD(err, nullptr)

int32_t eprj_Proj7xNumber(Eint_InitToolkitData * /*init*/, const Eprj_MapInfo *info,
                          Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_Proj7xNumber";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, kReporter, 1, "Invalid input map information");
    return -1;
  }
  const char *name = Text(info->proName);
  // Checked before the table so that the name for an unknown projection gives its own number
  // instead of the error below.
  if (name && estr_Eqic(name, kUnknownName)) return EPRJ_7X_UNKNOWN;
  // The table index is the number to return, except for index 0, which has a constant of its own.
  if (name)
    for (int32_t i = 0; i < kProjectionCount; ++i)
      if (estr_Eqic(kProjectionNames[i], name)) return i == 0 ? EPRJ_7X_GEOGRAPHIC : i;
  lower::Report(err, kReporter, 2, "Projection \"%s\" has no legacy map system number",
                name ? name : "(none)");
  return -1;
} TAVIRON_GUARD(err, -1)

int32_t eprj_GCTPProParams2Radians(int32_t number, const Eprj_DblArray *in, Eprj_DblArray *out,
                                   int32_t flag, Eerr_ErrorReport **err) try {
  return ConvertParams(number, in, out, flag, true, "eprj_GCTPProParams2Radians", err);
} TAVIRON_GUARD(err, -1)

int32_t eprj_Radians2GCTPProParams(int32_t number, const Eprj_DblArray *in, Eprj_DblArray *out,
                                   int32_t flag, Eerr_ErrorReport **err) try {
  return ConvertParams(number, in, out, flag, false, "eprj_Radians2GCTPProParams", err);
} TAVIRON_GUARD(err, -1)

double eprj_Adjl(double x, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!std::isfinite(x)) {
    lower::Report(err, "eprj_Adjl", 1, "Longitude %g is not finite", x);
    // The value is returned unchanged, so only the report tells the caller that nothing was
    // adjusted.
    return x;
  }
  // Values already in range, both ends included, are returned exactly as given, without rounding.
  if (std::fabs(x) <= kPi) return x;
  // The remainder is taken to the nearest multiple of 2 pi, so the result lies between -pi and pi:
  // 4.0 becomes about -2.2832.
  return std::remainder(x, 2 * kPi);
} TAVIRON_GUARD(err, x)

} // extern "C"
