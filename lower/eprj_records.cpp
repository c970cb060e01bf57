// Map information and projection parameters: counted strings and arrays, the records and their
// parts, equality and printing.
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

namespace taviron::eprj {

// Relative comparison: the gap may be up to 1e-9 of the larger magnitude, so 1000000 and
// 1000000.0005 match (gap 0.0005, limit about 0.001). There is no absolute slack, so zero is near
// only zero, and a NaN is near nothing, itself included. The first test also settles equal
// infinities, whose difference would be NaN.
bool Near(double a, double b) {
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// Text of a counted string, or null when it holds none: a count that takes in no terminator
// holds no text (the text would run past the bytes the count gives).
const char *Text(const Eprj_CharStr &s) {
  if (s.count <= 0 || !s.data) return nullptr;
  // The search is bounded by count, so a missing terminator is noticed without reading past the
  // buffer. The pointer returned is the string's own data and lasts only as long as that does.
  return std::memchr(s.data, 0, static_cast<std::size_t>(s.count)) ? s.data : nullptr;
}

// Two strings without text are equal whatever the reason (zero count, null data, no terminator). A
// string holding "" has count 1 and does have text, so it differs from one with none.
bool TextEqic(const Eprj_CharStr &a, const Eprj_CharStr &b) {
  const char *x = Text(a), *y = Text(b);
  if (!x || !y) return !x && !y;
  return estr_Eqic(x, y) != 0;
}

// Releases the characters but not the struct, which belongs to the caller. Clearing both fields
// leaves a valid empty string that can be filled again and holds no stale pointer.
void FreeCharStr(Eprj_CharStr &s) {
  emsc_HeapFree(s.data);
  s.data = nullptr;
  s.count = 0;
}

void FreeDblArray(Eprj_DblArray &a) {
  emsc_HeapFree(a.data);
  a.data = nullptr;
  a.count = 0;
}

// A view of the string cut after its first terminator: the seven bytes "utm", 0, "xx", 0 give
// count 4. It shares the data of its source and owns nothing, so it must not be freed. Bounding
// strnlen by count - 1 is enough because Text has already found a terminator within count. A
// string without text comes back unchanged.
Eprj_CharStr TextPart(const Eprj_CharStr &s) {
  const char *text = Text(s);
  if (!text) return s;
  return {static_cast<int32_t>(strnlen(text, static_cast<std::size_t>(s.count - 1)) + 1), s.data};
}

// A heap copy of the counted string's text into out (empty for an empty source); false when out
// of memory.
bool CopyText(const Eprj_CharStr &source, Eprj_CharStr &out) {
  // The old contents of out are overwritten, not freed, so callers pass a fresh local and release
  // the previous value themselves. It also means out is empty when the allocation fails.
  out = Eprj_CharStr{};
  if (!Text(source)) return true;
  const Eprj_CharStr part = TextPart(source);
  // Counts include the terminator while HeapCopy is given the length without it, hence the - 1.
  char *copy = lower::HeapCopy(part.data, static_cast<std::size_t>(part.count - 1));
  if (!copy) return false;
  out = {part.count, copy};
  return true;
}

// The array counterpart of CopyText, with the same contract: out is overwritten without being
// freed, an empty source gives an empty result and true, and false leaves out empty. A negative
// count or null data is taken as empty here; callers that want it refused must check first.
bool CopyDoubles(const Eprj_DblArray &source, Eprj_DblArray &out) {
  out = Eprj_DblArray{};
  if (source.count <= 0 || !source.data) return true;
  auto *data = static_cast<double *>(
      emsc_HeapMalloc(static_cast<std::size_t>(source.count) * sizeof(double)));
  if (!data) return false;
  std::memcpy(data, source.data, static_cast<std::size_t>(source.count) * sizeof(double));
  // Count and data are set only once the block is filled, so out never claims elements it does not
  // have.
  out.count = source.count;
  out.data = data;
  return true;
}

// An array with null data or a negative count has length zero, so it equals any other empty array.
// Lengths must match exactly; elements are compared in order with the tolerance of Near.
bool DoublesEqual(const Eprj_DblArray &a, const Eprj_DblArray &b) {
  const int32_t na = a.data ? std::max(a.count, 0) : 0, nb = b.data ? std::max(b.count, 0) : 0;
  if (na != nb) return false;
  for (int32_t i = 0; i < na; ++i)
    if (!Near(a.data[i], b.data[i])) return false;
  return true;
}

// Mean radius, with the equatorial axis weighted twice: a = 6378137 and b = 6356752.3142 give
// about 6371008.7714. Equal axes return a itself, so a sphere keeps its radius without rounding.
double SphereRadius(double a, double b) {
  if (a == b) return a;
  const double radius = (2 * a + b) / 3;
  // Axes near the largest double: the sum leaves the doubles, its thirds do not.
  return std::isfinite(radius) ? radius : 2 * (a / 3) + b / 3;
}

// The radius is worked out here so that it stays in step with the axes. eSquared is stored as
// given and is not checked against them, so callers must pass a matching value. The name and datum
// are left alone.
void SetSpheroidValues(Eprj_Spheroid &s, double a, double b, double eSquared) {
  s.a = a;
  s.b = b;
  s.eSquared = eSquared;
  s.radius = SphereRadius(a, b);
}

// Sets the spheroid's name and axes; false when out of memory (the spheroid then as it was).
bool FillSpheroid(Eprj_Spheroid &s, const char *name, double a, double b, double eSquared) {
  Eprj_CharStr text{};
  // The count takes in the terminator, otherwise Text would find no text and the name would be
  // copied as empty. The cast only satisfies the non-const field; CopyText just reads through it.
  Eprj_CharStr source{static_cast<int32_t>(std::strlen(name) + 1), const_cast<char *>(name)};
  if (!CopyText(source, text)) return false;
  // The old name goes only after the new one exists. This keeps the spheroid whole on failure and
  // lets name point into the very string being replaced.
  FreeCharStr(s.sphereName);
  s.sphereName = text;
  SetSpheroidValues(s, a, b, eSquared);
  return true;
}

// The same from table entry `index` (0-based).
bool FillSpheroidEntry(Eprj_Spheroid &s, int32_t index) {
  // The index is not checked here, so it must already lie within kSpheroids.
  const SpheroidEntry &e = kSpheroids[index];
  // Squared eccentricity from the axis ratio: a = 2, b = 1 gives 1 - 0.25 = 0.75, and a sphere
  // gives 0.
  const double eSquared = 1 - (e.b / e.a) * (e.b / e.a);
  return FillSpheroid(s, e.name, e.a, e.b, eSquared);
}

} // namespace taviron::eprj

namespace {

// ---- map information ----------------------------------------------------------------------------

// Sign of the step from a to b: +1 when b lies above a, -1 below, `level` when equal.
double Direction(double a, double b, double level) { return b > a ? 1 : b < a ? -1 : level; }

// The grid of map information: upper-left centre and signed steps per column and row.
struct Grid {
  // Position and steps are in map units. A negative sy means that y falls as the row number grows,
  // the usual north-up layout.
  double x, y, sx, sy;
};

// Fills the grid from the record, or returns false when the upper-left centre or pixel size is
// missing or a result is not finite; the grid must not be used then. Steps of zero pass, so a
// caller that divides by them has to test for that. Units play no part here.
bool GridOf(const Eprj_MapInfo *info, Grid &grid) {
  if (!info || !info->upperLeftCenter || !info->pixelSize) return false;
  grid.x = info->upperLeftCenter->x;
  grid.y = info->upperLeftCenter->y;
  // The stored signs of the pixel size are dropped; direction comes from the two corners alone.
  grid.sx = std::fabs(info->pixelSize->width);
  grid.sy = std::fabs(info->pixelSize->height);
  // Only the side on which the lower-right centre lies matters, not its distance. With upper left
  // (100, 500), lower right (190, 410) and size 10 by 10, the steps are +10 and -10. In a grid one
  // column wide or one row high the centres coincide on that axis, and the defaults +1 and -1
  // apply.
  if (info->lowerRightCenter) {
    grid.sx *= Direction(grid.x, info->lowerRightCenter->x, 1);
    grid.sy *= Direction(grid.y, info->lowerRightCenter->y, -1);
  } else {
    // Without a lower-right centre the same defaults hold: columns to larger x, rows to smaller y.
    grid.sy = -grid.sy;
  }
  return std::isfinite(grid.x) && std::isfinite(grid.y) && std::isfinite(grid.sx) &&
         std::isfinite(grid.sy);
}

// Shared body of the corner and pixel size setters; the member pointer picks the part to write. A
// missing part is allocated and attached to the record, which then owns it, while an existing one
// is overwritten in place so pointers to it stay valid. Values are stored unchecked: non-finite
// ones come to light only in GridOf. Returns 0, or -1 with the record unchanged.
template <class T> int32_t SetPart(Eprj_MapInfo *info, T *Eprj_MapInfo::*part, double first,
                                   double second, const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input map information");
    return -1;
  }
  if (!(info->*part)) {
    info->*part = static_cast<T *>(emsc_HeapMalloc(sizeof(T)));
    if (!(info->*part)) {
      lower::Report(err, reporter, 2, "Out of memory");
      return -1;
    }
  }
  T *p = info->*part;
  // The two part types name their fields differently, so the choice is made at compile time; an
  // ordinary if would not compile for either type.
  if constexpr (std::is_same_v<T, Eprj_Coordinate>) {
    p->x = first;
    p->y = second;
  } else {
    p->width = first;
    p->height = second;
  }
  return 0;
}

// Shared body of the name and units setters. The work is left to eprj_CharStrCreate, so a null
// text clears the field and counts as success, and a failure leaves the previous text in place.
// The inner report is passed on under the public function's name.
int32_t SetName(Eprj_MapInfo *info, Eprj_CharStr Eprj_MapInfo::*field, const char *text,
                const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input map information");
    return -1;
  }
  lower::CalleeReport inner;
  if (!eprj_CharStrCreate(text, &(info->*field), &inner)) {
    lower::ReportCallee(err, inner, reporter, 2, "eprj_CharStrCreate");
    return -1;
  }
  return 0;
}

// Two missing parts are equal; a missing and a present one are not, even if the present one holds
// zeros.
bool PartsEqual(const Eprj_Coordinate *a, const Eprj_Coordinate *b) {
  if (!a || !b) return !a && !b;
  return Near(a->x, b->x) && Near(a->y, b->y);
}

// Signs count here although GridOf ignores them: widths 10 and -10 differ as parts but describe
// the same step.
bool PartsEqual(const Eprj_Size *a, const Eprj_Size *b) {
  if (!a || !b) return !a && !b;
  return Near(a->width, b->width) && Near(a->height, b->height);
}

// ---- printing -----------------------------------------------------------------------------------

void Line(std::string &out, int indent, const char *field, const std::string &value) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += field;
  out += " - ";
  out += value;
  out += '\n';
}

// "(none)" stands for a string without text; a string that holds "" prints as nothing, so the two
// can be told apart.
std::string Str(const Eprj_CharStr &s) {
  const char *text = Text(s);
  return text ? std::string(text, strnlen(text, static_cast<std::size_t>(s.count - 1)))
              : std::string("(none)");
}

// Fifteen significant digits keep decimal input readable (0.1 prints as 0.1), but doubles that
// differ only in their last bits may print alike.
std::string Num(double v) { return lower::Format("%.15g", v); }

// Prints the element count on the field's own line, then one element per line, indented two
// further and numbered from 1. Null data or a negative count prints as 0 with no elements.
void PrintDoubles(std::string &out, int indent, const char *field, const Eprj_DblArray &a) {
  const int32_t n = a.data ? std::max(a.count, 0) : 0;
  Line(out, indent, field, lower::Format("%d", n));
  for (int32_t i = 0; i < n; ++i) {
    out.append(static_cast<std::size_t>(indent + 2), ' ');
    out += lower::Format("%d: %.15g\n", i + 1, a.data[i]);
  }
}

// Values outside the known constants give "unknown", so a damaged record can still be printed. The
// result is a literal and needs no freeing.
const char *TypeName(int32_t type) {
  switch (type) {
  case EPRJ_INTERNAL: return "EPRJ_INTERNAL";
  case EPRJ_EXTERNAL: return "EPRJ_EXTERNAL";
  case EPRJ_PROTYPE_UNKNOWN: return "EPRJ_PROTYPE_UNKNOWN";
  default: return "unknown";
  }
}

const char *DatumTypeName(int32_t type) {
  switch (type) {
  case EPRJ_DATUM_PARAMETRIC: return "EPRJ_DATUM_PARAMETRIC";
  case EPRJ_DATUM_GRID: return "EPRJ_DATUM_GRID";
  case EPRJ_DATUM_NONE: return "EPRJ_DATUM_NONE";
  default: return "unknown";
  }
}

} // namespace

extern "C" {

// ---- names --------------------------------------------------------------------------------------

const char *eprj_ProjectionNameUnknown(void) try { return kUnknownName; } TAVIRON_GUARD_QUIET(nullptr)
const char *eprj_UnitsNameOther(void) try { return kOtherUnits; } TAVIRON_GUARD_QUIET(nullptr)

// ---- parts --------------------------------------------------------------------------------------

Eprj_CharStr *eprj_CharStrCreate(const char *text, Eprj_CharStr *target, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_CharStrCreate";
  lower::Clear(err);
  if (!target) {
    lower::Report(err, kReporter, 1, "Invalid output Eprj_CharStr");
    return nullptr;
  }
  // Null text empties the target and succeeds. It is not the same as "", which gives a count of 1
  // and a one-byte buffer.
  if (!text) {
    FreeCharStr(*target);
    return target;
  }
  const std::size_t length = std::strlen(text);
  // The count is a 32-bit number that includes the terminator, so the longest text allowed is one
  // character below its maximum.
  if (length >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    lower::Report(err, kReporter, 2, "String too long");
    return nullptr;
  }
  const auto count = static_cast<int32_t>(length + 1);
  // A buffer of exactly the right size is reused. memmove is needed because text may point to the
  // target's own data. Since data and count are read here, the target must be initialised before
  // the call.
  if (target->data && target->count == count) {
    std::memmove(target->data, text, length + 1);
    return target;
  }
  char *copy = lower::HeapCopy(text, length);
  if (!copy) {
    lower::Report(err, kReporter, 3, "Out of memory");
    return nullptr;
  }
  // The old buffer is freed last: text may lie inside it, and a failed allocation must leave the
  // target as it was.
  emsc_HeapFree(target->data);
  target->data = copy;
  target->count = count;
  return target;
} TAVIRON_GUARD(err, nullptr)

Eprj_CharStr *eprj_CharStrCopy(const Eprj_CharStr *source, Eprj_CharStr *target,
                               Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_CharStrCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, kReporter, 1, "Invalid input Eprj_CharStr");
    return nullptr;
  }
  if (!target) {
    lower::Report(err, kReporter, 2, "Invalid output Eprj_CharStr");
    return nullptr;
  }
  // Copying onto itself does nothing, so bytes after the first terminator stay; a copy to another
  // target drops them and may have a smaller count than the source.
  if (source == target) return target;
  Eprj_CharStr copy;
  if (!CopyText(*source, copy)) {
    lower::Report(err, kReporter, 3, "Out of memory");
    return nullptr;
  }
  // The copy is already complete, so the target loses its old text only on success.
  FreeCharStr(*target);
  *target = copy;
  return target;
} TAVIRON_GUARD(err, nullptr)

Eprj_Coordinate *eprj_CoordinateCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *c = static_cast<Eprj_Coordinate *>(emsc_HeapMalloc(sizeof(Eprj_Coordinate)));
  if (!c) lower::Report(err, "eprj_CoordinateCreate", 1, "Out of memory");
  return c;
} TAVIRON_GUARD(err, nullptr)

Eprj_Size *eprj_SizeCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *s = static_cast<Eprj_Size *>(emsc_HeapMalloc(sizeof(Eprj_Size)));
  if (!s) lower::Report(err, "eprj_SizeCreate", 1, "Out of memory");
  return s;
} TAVIRON_GUARD(err, nullptr)

Eprj_DblArray *eprj_DblArrayCreate(int32_t count, Eprj_DblArray *array, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_DblArrayCreate";
  lower::Clear(err);
  // A count of 0 is valid and gives an empty array with null data; only negative counts are
  // refused.
  if (!array || count < 0) {
    lower::Report(err, kReporter, 1, "Invalid input: array %s, count %d",
                  array ? "given" : "missing", count);
    return nullptr;
  }
  double *data = nullptr;
  if (count > 0) {
    data = lower::HeapNewArray<double>(count); // null past the largest block
    if (!data) {
      lower::Report(err, kReporter, 2, "Out of memory for %d doubles", count);
      return nullptr;
    }
  }
  // The old elements are dropped, not carried over into the new block. Up to this point the array
  // is untouched, so a failure costs the caller nothing.
  FreeDblArray(*array);
  array->data = data;
  array->count = count;
  return array;
} TAVIRON_GUARD(err, nullptr)

Eprj_DblArray *eprj_DblArrayCopy(const Eprj_DblArray *source, Eprj_DblArray *destination,
                                 Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_DblArrayCopy";
  lower::Clear(err);
  // Stricter than CopyDoubles, which would quietly treat a negative count or missing data as an
  // empty array; here they are errors.
  if (!source || source->count < 0 || (source->count > 0 && !source->data)) {
    lower::Report(err, kReporter, 1, "Invalid input eprj_DblArray");
    return nullptr;
  }
  if (!destination) {
    lower::Report(err, kReporter, 2, "Invalid output eprj_DblArray");
    return nullptr;
  }
  if (source == destination) return destination;
  Eprj_DblArray copy;
  if (!CopyDoubles(*source, copy)) {
    lower::Report(err, kReporter, 3, "Out of memory");
    return nullptr;
  }
  FreeDblArray(*destination);
  *destination = copy;
  return destination;
} TAVIRON_GUARD(err, nullptr)

void eprj_DblArrayFree(Eprj_DblArray *array) try {
  // Releases the elements and leaves an empty array; the struct itself remains the caller's.
  if (array) FreeDblArray(*array);
} TAVIRON_GUARD_QUIET_VOID

// ---- map information ----------------------------------------------------------------------------

Eprj_MapInfo *eprj_MapInfoCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *info = static_cast<Eprj_MapInfo *>(emsc_HeapMalloc(sizeof(Eprj_MapInfo)));
  if (info) {
    info->upperLeftCenter =
        static_cast<Eprj_Coordinate *>(emsc_HeapMalloc(sizeof(Eprj_Coordinate)));
    info->lowerRightCenter =
        static_cast<Eprj_Coordinate *>(emsc_HeapMalloc(sizeof(Eprj_Coordinate)));
    info->pixelSize = static_cast<Eprj_Size *>(emsc_HeapMalloc(sizeof(Eprj_Size)));
    // The record is handed out only with all three parts in place. If one allocation failed, the
    // record is released together with the parts that were obtained.
    if (info->upperLeftCenter && info->lowerRightCenter && info->pixelSize) return info;
    eprj_MapInfoFree(&info);
  }
  lower::Report(err, "eprj_MapInfoCreate", 1, "Out of memory");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eprj_MapInfo *eprj_MapInfoCopy(const Eprj_MapInfo *source, Eprj_MapInfo *destination,
                               Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_MapInfoCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, kReporter, 1, "Invalid input map information");
    return nullptr;
  }
  // Must come before the replacement below, which frees the destination's contents and would
  // otherwise free the source's too.
  if (source == destination) return destination;
  Eprj_MapInfo copy;
  // The copy is built aside in a local, so running out of memory leaves the destination as it was.
  if (!CopyMapInfo(*source, copy)) {
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  // A null destination asks for a new record, which the caller releases with eprj_MapInfoFree.
  if (!destination) {
    destination = static_cast<Eprj_MapInfo *>(emsc_HeapMalloc(sizeof(Eprj_MapInfo)));
    if (!destination) {
      // The local copy owns its strings and parts by now, and nothing else would release them.
      FreeMapInfoContents(copy);
      lower::Report(err, kReporter, 2, "Out of memory");
      return nullptr;
    }
  }
  // A record allocated just above passes through here too, so this relies on emsc_HeapMalloc
  // giving cleared memory. An existing destination must likewise be initialised, as its old
  // contents are freed.
  FreeMapInfoContents(*destination);
  *destination = copy;
  return destination;
} TAVIRON_GUARD(err, nullptr)

void eprj_MapInfoFree(Eprj_MapInfo **info) try {
  if (!info || !*info) return;
  // The contents go first, since the pointers to them live in the block freed next. The caller's
  // pointer is then nulled, which makes a second call harmless.
  FreeMapInfoContents(**info);
  emsc_HeapFree(*info);
  *info = nullptr;
} TAVIRON_GUARD_QUIET_VOID

int32_t eprj_MapInfoUpperLeftCenterSet(Eprj_MapInfo *info, double x, double y,
                                       Eerr_ErrorReport **err) try {
  return SetPart(info, &Eprj_MapInfo::upperLeftCenter, x, y, "eprj_MapInfoUpperLeftCenterSet",
                 err);
} TAVIRON_GUARD(err, -1)

int32_t eprj_MapInfoLowerRightCenterSet(Eprj_MapInfo *info, double x, double y,
                                        Eerr_ErrorReport **err) try {
  // For the transforms this point only decides the direction of the steps; it is not checked
  // against the pixel size.
  return SetPart(info, &Eprj_MapInfo::lowerRightCenter, x, y, "eprj_MapInfoLowerRightCenterSet",
                 err);
} TAVIRON_GUARD(err, -1)

int32_t eprj_MapInfoPixelSizeSet(Eprj_MapInfo *info, double width, double height,
                                 Eerr_ErrorReport **err) try {
  return SetPart(info, &Eprj_MapInfo::pixelSize, width, height, "eprj_MapInfoPixelSizeSet", err);
} TAVIRON_GUARD(err, -1)

int32_t eprj_MapInfoProjectionNameSet(Eprj_MapInfo *info, const char *name,
                                      Eerr_ErrorReport **err) try {
  // A null name clears the field, as it does for the units.
  return SetName(info, &Eprj_MapInfo::proName, name, "eprj_MapInfoProjectionNameSet", err);
} TAVIRON_GUARD(err, -1)

int32_t eprj_MapInfoUnitsSet(Eprj_MapInfo *info, const char *units, Eerr_ErrorReport **err) try {
  return SetName(info, &Eprj_MapInfo::units, units, "eprj_MapInfoUnitsSet", err);
} TAVIRON_GUARD(err, -1)

int32_t eprj_MapInfosEqual(const Eprj_MapInfo *a, const Eprj_MapInfo *b, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Missing records are not an error: two of them are equal, one alone is not.
  if (!a || !b) return !a && !b;
  if (a == b) return 1;
  // This compares what the records hold, not the grids they describe: a missing lower-right centre
  // differs from a present one even when GridOf would derive the same steps from both.
  return TextEqic(a->proName, b->proName) && TextEqic(a->units, b->units) &&
         PartsEqual(a->upperLeftCenter, b->upperLeftCenter) &&
         PartsEqual(a->lowerRightCenter, b->lowerRightCenter) &&
         PartsEqual(a->pixelSize, b->pixelSize);
} TAVIRON_GUARD(err, 0)

Efga_Polynomial *eprj_MapInfoToPolynomial(const Eprj_MapInfo *info, int32_t /*reserved*/,
                                          Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_MapInfoToPolynomial";
  lower::Clear(err);
  Grid grid;
  // GridOf also catches a null record, so no separate test is needed.
  if (!GridOf(info, grid)) {
    lower::Report(err, kReporter, 1, "Invalid input map information");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Takes pixel positions to map positions, in the record's own units. With origin (100, 500) and
  // steps 10 and -10, column 3, row 2 falls on (130, 480).
  Efga_Polynomial *poly = efga_PolyCreate2DAffine(grid.x, grid.y, 0, grid.sx, grid.sy, &inner);
  if (!poly) lower::ReportCallee(err, inner, kReporter, 2, "efga_PolyCreate2DAffine");
  return poly;
} TAVIRON_GUARD(err, nullptr)

Efga_Polynomial *eprj_ComputeTransformBetweenMapInfos(const Eprj_MapInfo *from,
                                                      const Eprj_MapInfo *to,
                                                      Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ComputeTransformBetweenMapInfos";
  lower::Clear(err);
  Grid a, b;
  if (!GridOf(from, a)) {
    lower::Report(err, kReporter, 1, "Invalid input map information to transform from");
    return nullptr;
  }
  // The steps of this grid are divisors below, so zero is refused here, while zero steps in the
  // source grid are accepted.
  if (!GridOf(to, b) || b.sx == 0 || b.sy == 0) {
    lower::Report(err, kReporter, 2, "Invalid input map information to transform to");
    return nullptr;
  }
  // Map units of `from` into those of `to`: every unit is a plain factor of its standard unit.
  double factor = 1;
  const char *fromUnits = Text(from->units), *toUnits = Text(to->units);
  lower::CalleeReport inner;
  // The factor stays 1 when either side has no units text or both names match, so missing units
  // are taken to be the same as the other side's.
  if (fromUnits && toUnits && !estr_Eqic(fromUnits, toUnits)) {
    const double one = 1;
    // Converting the single value 1 yields the scale between the two units, which is then applied
    // to both origin and steps.
    if (ecvt_UnitsConvertByName(&one, fromUnits, &factor, toUnits, 1, &inner) != 0) {
      lower::ReportCallee(err, inner, kReporter, 3, "ecvt_UnitsConvertByName");
      return nullptr;
    }
    // Dropping it also empties the report holder for its second use, in the call that creates the
    // polynomial.
    inner.Drop(); // a warning only: "other" units are taken as they are
  }
  // column' = (factor (x0 + sx column) - x1) / sx1, and the same for rows.
  const double cx = (factor * a.x - b.x) / b.sx, cy = (factor * a.y - b.y) / b.sy;
  // Example with factor 1: origin x 100 and step 10 into origin 0 and step 20 give cx = 5 and sx =
  // 0.5. Column 4 lies at x = 140, which is column 5 + 0.5 * 4 = 7 of the target. Two steps of the
  // same sign give a positive scale, so rows running downwards in both grids stay in order.
  const double sx = factor * a.sx / b.sx, sy = factor * a.sy / b.sy;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(sx) || !std::isfinite(sy)) {
    // Grids so far apart or so different in size that the pixels of one are beyond the doubles
    // in the pixels of the other.
    lower::Report(err, kReporter, 5, "The pixels of the grid transformed from cannot be expressed in those of the "
                                     "grid transformed to");
    return nullptr;
  }
  Efga_Polynomial *poly = efga_PolyCreate2DAffine(cx, cy, 0, sx, sy, &inner);
  if (!poly) lower::ReportCallee(err, inner, kReporter, 4, "efga_PolyCreate2DAffine");
  return poly;
} TAVIRON_GUARD(err, nullptr)

// ---- projection parameters ----------------------------------------------------------------------

Eprj_ProParameters *eprj_ProParametersCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *p = static_cast<Eprj_ProParameters *>(emsc_HeapMalloc(sizeof(Eprj_ProParameters)));
  if (!p) lower::Report(err, "eprj_ProParametersCreate", 1, "Out of memory");
  return p;
} TAVIRON_GUARD(err, nullptr)

Eprj_ProParameters *eprj_ProParametersCopy(const Eprj_ProParameters *source,
                                           Eprj_ProParameters *destination,
                                           Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ProParametersCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, kReporter, 1, "Invalid input projection parameters");
    return nullptr;
  }
  // As with map information, this guards against freeing the source while replacing the
  // destination's contents.
  if (source == destination) return destination;
  // Everything is copied into this local first, so a failure part way leaves the destination
  // unchanged.
  Eprj_ProParameters copy;
  if (!CopyProParameters(*source, copy)) {
    lower::Report(err, kReporter, 2, "Out of memory");
    return nullptr;
  }
  if (!destination) {
    destination = static_cast<Eprj_ProParameters *>(emsc_HeapMalloc(sizeof(Eprj_ProParameters)));
    if (!destination) {
      // The finished copy has no other owner if the new record cannot be allocated.
      FreeProParametersContents(copy);
      lower::Report(err, kReporter, 2, "Out of memory");
      return nullptr;
    }
  }
  // Also reached by a newly allocated record, which must therefore start out cleared; in an
  // existing one this releases the old name, parameters and spheroid data before they are
  // overwritten.
  FreeProParametersContents(*destination);
  *destination = copy;
  return destination;
} TAVIRON_GUARD(err, nullptr)

void eprj_ProParametersFree(Eprj_ProParameters **parameters) try {
  if (!parameters || !*parameters) return;
  FreeProParametersContents(**parameters);
  emsc_HeapFree(*parameters);
  *parameters = nullptr;
} TAVIRON_GUARD_QUIET_VOID

void eprj_ProParametersPrint(const Eprj_ProParameters *p, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!p) {
    lower::Report(err, "eprj_ProParametersPrint", 1, "Invalid input projection parameters");
    return;
  }
  // The whole text is gathered first and written by one call at the end, so a failure while
  // building it prints nothing rather than half a record.
  std::string out = "Projection parameters:\n";
  Line(out, 2, "proType", TypeName(p->proType));
  Line(out, 2, "proNumber", lower::Format("%d", p->proNumber));
  Line(out, 2, "proName", Str(p->proName));
  Line(out, 2, "proZone", lower::Format("%d", p->proZone));
  PrintDoubles(out, 2, "proParams", p->proParams);
  const Eprj_Spheroid &s = p->proSpheroid;
  out += "  proSpheroid:\n";
  Line(out, 4, "sphereName", Str(s.sphereName));
  Line(out, 4, "a", Num(s.a));
  Line(out, 4, "b", Num(s.b));
  Line(out, 4, "eSquared", Num(s.eSquared));
  Line(out, 4, "radius", Num(s.radius));
  // The datum appears only when it has a name. The type, parameters and grid name of an unnamed
  // datum are not shown, yet eprj_ProParametersEqual compares them, so two records can print alike
  // and still be unequal.
  if (Text(s.datum.datumname)) {
    out += "    datum:\n";
    Line(out, 6, "datumname", Str(s.datum.datumname));
    Line(out, 6, "type", DatumTypeName(s.datum.type));
    PrintDoubles(out, 6, "params", s.datum.params);
    Line(out, 6, "gridname", Str(s.datum.gridname));
  }
  lower::Write(lower::Stream::Out, out);
} TAVIRON_GUARD_VOID(err)

int32_t eprj_ProParametersEqual(const Eprj_ProParameters *a, const Eprj_ProParameters *b,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!a || !b) return !a && !b;
  if (a == b) return 1;
  const Eprj_Spheroid &sa = a->proSpheroid, &sb = b->proSpheroid;
  // Numbers that select something (type, projection, zone) must match exactly, measured values
  // only within the tolerance of Near. eSquared and radius are left out: both describe the shape
  // that the axes already fix, so records differing only there count as equal.
  return a->proType == b->proType && a->proNumber == b->proNumber && a->proZone == b->proZone &&
         TextEqic(a->proName, b->proName) && DoublesEqual(a->proParams, b->proParams) &&
         TextEqic(sa.sphereName, sb.sphereName) && Near(sa.a, sb.a) && Near(sa.b, sb.b) &&
         TextEqic(sa.datum.datumname, sb.datum.datumname) && sa.datum.type == sb.datum.type &&
         DoublesEqual(sa.datum.params, sb.datum.params) &&
         TextEqic(sa.datum.gridname, sb.datum.gridname);
} TAVIRON_GUARD(err, 0)

} // extern "C"
