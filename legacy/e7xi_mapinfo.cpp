// Georeferencing of legacy images: the header's map fields to and from map information, and the
// ".pro" projection files.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <unistd.h>

#include "c_numbers.h"
#include "e7xi.h"
#include "e7xi_internal.h"
#include "ecvt.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "regular_file.h"

namespace lower = taviron::lower;

namespace {

// A projection file holds this many parameter lines after its number and zone. The reader and the
// writer both loop on it, and both index the parameter array up to slot 14.
constexpr int32_t kProParameterCount = 15;
constexpr int32_t kLastProjection = 20;
constexpr int32_t kGeographicOnFile = EPRJ_7X_GEOGRAPHIC; // number 0 is stored as 100

// The header's map system must be one of the three special codes or lie in 1 to 20. Plain 0 gets
// no case of its own here, because geographic images carry the code that EPRJ_7X_GEOGRAPHIC stands
// for.
bool ValidMapSystem(int32_t maptyp) {
  return maptyp == EPRJ_7X_FILE_COORDINATES || (maptyp >= 1 && maptyp <= kLastProjection) ||
         maptyp == EPRJ_7X_UNKNOWN || maptyp == EPRJ_7X_GEOGRAPHIC;
}

// Gives an empty string in place of missing text, so that the comparisons and "%s" formats below
// get a real pointer. The result points into the structure and lasts no longer than it does.
const char *TextOf(const Eprj_CharStr &text) { return text.count > 0 && text.data ? text.data : ""; }

// The units a map system's header stores its corners and sizes in.
const char *ExpectedUnits(int32_t number) {
  if (number == EPRJ_7X_FILE_COORDINATES) return eprj_UnitsNameOther();
  if (number == 2) return "feet";
  if (number == EPRJ_7X_GEOGRAPHIC) return "dd";
  // Projections 1 and 3 to 20 end here, and so does EPRJ_7X_UNKNOWN, which has no case of its own
  // above.
  return "meters";
}

// A warning (severity 1) of the export: left in the caller's slot, or printed and deleted when
// the caller gave none.
void Warn(Eerr_ErrorReport **err, int32_t code, const std::string &message) {
  // The report already in the slot is handed to the new one before the slot is overwritten. The
  // message goes through "%s", so a percent sign in it is not read as a format.
  Eerr_ErrorReport *warning =
      eerr_CreateErrorReport("e7x_MapInfo7xExport", code, EERR_WARNING, err ? *err : nullptr, "%s", message.c_str());
  if (err) {
    *err = warning;
    return;
  }
  eerr_PrintErrorReport(warning, 1, nullptr);
  eerr_DeleteErrorReportEx(&warning);
}

// A parameter as the file writes it: six decimals, as it always has, when they give the value
// back; else every digit the value needs (a scale factor of seven decimals, a spheroid's
// eccentricity squared), which the reader takes as well. Either has a decimal point whatever the
// process's numeric locale.
std::string ParameterText(double value) {
  // 0.9996 becomes "0.999600", which reads back as the same double and is kept. 0.00676866 becomes
  // "0.006769", which does not, so the longer form replaces it.
  std::string text = lower::CNumber(value, std::chars_format::fixed, 6);
  // Seventeen significant digits are enough to recover any finite double exactly. Comparing the
  // value read back, not the text, is what decides between the two forms.
  if (lower::CStrtod(text.c_str(), nullptr) != value) text = lower::CNumber(value, std::chars_format::general, 17);
  return text;
}

} // namespace

extern "C" {

// Fills the caller's info in place, or makes a new one when info is null, which the caller then
// owns. The steps run in order: check the map system, create the missing parts, set the names,
// then compute the corners.
Eprj_MapInfo *e7xi_MapInfo7xImport(Eint_InitToolkitData *context, const E7xi_Header *header, Eprj_MapInfo *info,
                                   Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_MapInfo7xImport";
  lower::Clear(err);
  if (!header) {
    lower::Report(err, kReporter, 1, "Invalid input 7x Header");
    // Both of these early checks come before the first change, so a caller's info goes back
    // exactly as it came in.
    return info;
  }
  const int32_t maptyp = header->maptyp;
  if (!ValidMapSystem(maptyp)) {
    lower::Report(err, kReporter, 2, "Invalid map projection number %ld", static_cast<long>(maptyp));
    return info;
  }
  lower::CalleeReport inner;
  // Holds only a map information created here, so an early return frees it. It stays empty when
  // the caller supplied one, and that one is never freed here.
  lower::MapInfoPtr made;
  if (!info) {
    made.reset(eprj_MapInfoCreate(&inner));
    if (!made) {
      lower::ReportChained(err, inner, kReporter, 3, "Error returned from eprj_MapInfoCreate");
      return nullptr;
    }
    info = made.get();
  }
  // Reports a failed step and picks what to return: null when the object was made here, since made
  // frees it, else the caller's own info, which may by then be partly filled.
  auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, kReporter, code, "%s", message);
    return made ? nullptr : info;
  };
  // Parts that exist already are kept and overwritten further down. Only the missing ones are
  // created, since the assignments at the end write through all three pointers.
  if (!info->upperLeftCenter && !(info->upperLeftCenter = eprj_CoordinateCreate(&inner)))
    return fail(4, "Error returned from eprj_CoordinateCreate for upperLeft");
  if (!info->lowerRightCenter && !(info->lowerRightCenter = eprj_CoordinateCreate(&inner)))
    return fail(5, "Error returned from eprj_CoordinateCreate for lowerRight");
  if (!info->pixelSize && !(info->pixelSize = eprj_SizeCreate(&inner)))
    return fail(6, "Error returned from eprj_SizeCreate");

  if (maptyp == EPRJ_7X_FILE_COORDINATES || maptyp == EPRJ_7X_UNKNOWN) {
    if (!eprj_CharStrCreate(eprj_ProjectionNameUnknown(), &info->proName, &inner))
      return fail(9, "Error returned from eprj_CharStrCreate");
    if (!eprj_CharStrCreate(eprj_UnitsNameOther(), &info->units, &inner))
      return fail(10, "Error returned from eprj_CharStrCreate");
  } else if (maptyp == EPRJ_7X_GEOGRAPHIC) {
    // The header's code for geographic is not the projection's number, so the name is looked up
    // under 0.
    if (!eprj_ProjName(context, 0, &info->proName, &inner)) return fail(7, "Error returned from eprj_ProjName");
    if (!eprj_CharStrCreate("dd", &info->units, &inner)) return fail(8, "Error returned from eprj_CharStrCreate");
  } else {
    if (!eprj_ProjName(context, maptyp, &info->proName, &inner))
      return fail(11, "Error returned from eprj_ProjName");
    if (!eprj_CharStrCreate(maptyp == 2 ? "feet" : "meters", &info->units, &inner))
      return fail(maptyp == 2 ? 12 : 13, "Error returned from eprj_CharStrCreate");
  }

  // The lower right pixel center is columns - 1 cells to the right and rows - 1 cells down. With a
  // corner of (1000, 5000), 101 columns, 51 rows and cells of 10, it is (2000, 4500). The corner
  // uses the signed cell sizes while pixelSize gets their absolute values. The counts become
  // double before 1 is subtracted, so the subtraction cannot overflow an int32_t.
  double ux = header->xmap, uy = header->ymap, sx = header->xcell, sy = header->ycell;
  // File coordinates keep their corner in the whole-number fields rx and ry and have cells of one
  // unit, so the four float map fields are ignored.
  if (maptyp == EPRJ_7X_FILE_COORDINATES) {
    ux = header->rx;
    uy = header->ry;
    sx = sy = 1.0;
  }
  *info->upperLeftCenter = {ux, uy};
  *info->pixelSize = {std::fabs(sx), std::fabs(sy)};
  *info->lowerRightCenter = {ux + (double(header->rcols) - 1) * sx, uy - (double(header->rows) - 1) * sy};
  // Nothing can fail after this point, so ownership passes to the caller. When the caller gave the
  // info, made is empty and this does nothing.
  made.release();
  return info;
} TAVIRON_GUARD(err, nullptr)

void e7x_MapInfo7xExport(const Eprj_MapInfo *info, Eint_InitToolkitData *context, E7xi_Header *header,
                         Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7x_MapInfo7xExport";
  lower::Clear(err);
  if (!header) {
    lower::Report(err, kReporter, 1, "Invalid input 7x Header");
    return;
  }
  // These are cleared first because only the file coordinates branch sets them. The remaining map
  // fields are written at the very end, so a reported failure on the way leaves them as they were.
  header->rx = header->ry = 0;
  if (!info) {
    header->xmap = header->ymap = 0;
    header->maptyp = EPRJ_7X_FILE_COORDINATES;
    header->xcell = header->ycell = 1.0f;
    return;
  }
  double ux = info->upperLeftCenter ? info->upperLeftCenter->x : 0;
  double uy = info->upperLeftCenter ? info->upperLeftCenter->y : 0;
  double sizes[2] = {info->pixelSize ? info->pixelSize->width : 1.0, info->pixelSize ? info->pixelSize->height : 1.0};
  // Without a lower right corner the upper left stands in for it. The two comparisons below then
  // hold by equality, and the name and units alone decide for file coordinates.
  const Eprj_Coordinate lowerRight = info->lowerRightCenter ? *info->lowerRightCenter : Eprj_Coordinate{ux, uy};
  const char *units = TextOf(info->units);

  int32_t number = 0;
  lower::CalleeReport inner;
  if (estr_Eqic(TextOf(info->proName), eprj_ProjectionNameUnknown())) {
    number = EPRJ_7X_UNKNOWN;
    if (estr_Eqic(units, eprj_UnitsNameOther()) && lowerRight.x >= ux && lowerRight.y >= uy) {
      // File coordinates: the corner goes to rx and ry, whole numbers only.
      number = EPRJ_7X_FILE_COORDINATES;
      // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The limits keep the casts
      // below within int32_t; even a NaN becomes INT32_MAX, since fmin returns its other operand.
      const double rx = std::round(ux), ry = std::round(uy);
      header->rx = static_cast<int32_t>(std::fmax(std::fmin(rx, INT32_MAX), INT32_MIN));
      header->ry = static_cast<int32_t>(std::fmax(std::fmin(ry, INT32_MAX), INT32_MIN));
      // The stored integers are compared with the original doubles, so the warning also comes when
      // a corner was cut to the int32_t range.
      if (header->rx != ux || header->ry != uy)
        Warn(err, 926,
             "NORIX 7.x:  Non-integer translation in database coordinate system unsupported;\n\tusing nearest integer");
      // The corner now lives in rx and ry, so xmap and ymap are stored as zero. The units already
      // match for this system, so the conversion below is skipped.
      ux = uy = 0;
    }
  } else {
    number = eprj_Proj7xNumber(context, info, &inner);
    if (number < 0) {
      lower::ReportChained(err, inner, kReporter, 940, "eprj_Pro7xNumber failed");
      return;
    }
  }

  const char *expected = ExpectedUnits(number);
  if (!estr_Eqic(units, expected)) {
    Eerr_ErrorReport *warning = eerr_CreateErrorReport(
        kReporter, 967, EERR_WARNING, nullptr, "NORIX 7.x:  Cannot use units %s for map system %s; converting to %s",
        units, TextOf(info->proName), expected);
    // This warning is printed and deleted even when the caller gave a slot, so a conversion that
    // succeeds leaves nothing in err.
    eerr_PrintErrorReport(warning, 1, nullptr);
    eerr_DeleteErrorReportEx(&warning);
    // Both unit names are looked up before anything is converted, so that a name that fails is
    // reported under its own code. The null outputs mean that only the result of the lookup is
    // used.
    if (ecvt_UnitSetByName(units, nullptr, nullptr, nullptr, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 974, "ecvt_UnitsSetByName failed");
      return;
    }
    if (ecvt_UnitSetByName(expected, nullptr, nullptr, nullptr, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 979, "ecvt_UnitsSetByName failed");
      return;
    }
    // The corner and the cell sizes are converted as two pairs. The lower right corner is left out
    // because the header does not store it; import derives it from the row and column counts.
    double corner[2] = {ux, uy};
    if (ecvt_UnitsConvert(units, expected, corner, 2, &inner) != 0 ||
        ecvt_UnitsConvert(units, expected, sizes, 2, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 985, "ecvt_UnitsConvert failed");
      return;
    }
    inner.Drop(); // a warning of a conversion to or from "other"
    ux = corner[0];
    uy = corner[1];
  }
  // The header stores 32-bit floats, so large coordinates lose detail. Near 4500000 neighboring
  // floats are 0.5 apart, and 4500000.3 is stored as 4500000.5.
  header->xmap = static_cast<float>(ux);
  header->ymap = static_cast<float>(uy);
  header->xcell = static_cast<float>(sizes[0]);
  header->ycell = static_cast<float>(sizes[1]);
  header->maptyp = static_cast<uint16_t>(number);
} TAVIRON_GUARD_VOID(err)

Eprj_ProParameters *e7xi_7xProRead(Eint_InitToolkitData *context, const char *path, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_7xProRead";
  lower::Clear(err);
  lower::CalleeReport inner;
  // A null path stops the test before the lookup and gets the same code as a file that is not
  // there.
  if (!path || efio_FileExists(path, &inner) != 1) {
    lower::ReportChained(err, inner, kReporter, 1, "File does not exist");
    return nullptr;
  }
  FILE *file = lower::OpenRegularInput(path, "r", &inner);
  if (!file) {
    lower::ReportChained(err, inner, kReporter, 2, "Error opening PRO file");
    return nullptr;
  }
  // Closes the stream on the early returns below. The normal path releases it to efio_Close
  // instead, so that a failed close is reported and the stream is not closed twice.
  lower::Owned<FILE, std::fclose> held(file);
  lower::ProParametersPtr parameters(eprj_ProParametersCreate(&inner));
  if (!parameters) {
    lower::ReportChained(err, inner, kReporter, 3, "Error returned from eprj_ProParametersCreate");
    return nullptr;
  }
  if (!eprj_DblArrayCreate(kProParameterCount, &parameters->proParams, &inner)) {
    lower::ReportChained(err, inner, kReporter, 4, "Error returned from eprj_DblArrayCreate");
    return nullptr;
  }
  int number = 0, zone = 0;
  if (efio_Fscanf(file, "%d %d", &number, &zone) != 2) {
    lower::Report(err, kReporter, 5, "Error reading file");
    return nullptr;
  }
  // From here on geographic is number 0, which the name lookup, the spheroid test and the
  // conversion to radians rely on. The writer makes the opposite change.
  if (number == kGeographicOnFile) number = 0;
  parameters->proType = EPRJ_INTERNAL;
  parameters->proNumber = number;
  parameters->proZone = zone;
  // Each parameter's number, read with a decimal point whatever the process's numeric locale (the
  // widest the writer makes is "%f" of the largest double).
  char value[512];
  for (int32_t i = 0; i < kProParameterCount; ++i) {
    char *end = nullptr;
    // "%*s" skips the label in front of each number and is not counted, so a good line gives 1.
    // The width 511 leaves room for the terminator in value.
    if (efio_Fscanf(file, "%*s %511s", value) == 1) parameters->proParams.data[i] = lower::CStrtod(value, &end);
    // end is still null when the scan found no word, and equals value when the word does not start
    // with a number. It is reset for each parameter, so an earlier success cannot hide a failure.
    if (end == nullptr || end == value) {
      lower::Report(err, kReporter, 6, "Error reading file");
      return nullptr;
    }
  }
  if (efio_Close(held.release(), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 7, "Error returned from efio_Close for the PRO file");
    return nullptr;
  }
  if (!eprj_ProjName(context, number, &parameters->proName, &inner)) {
    lower::ReportChained(err, inner, kReporter, 8, "Error returned from eprj_ProjName");
    return nullptr;
  }
  // Geographic and projection 2 take no spheroid from the parameters; the writer leaves their
  // spheroid slots alone in the same way.
  if (number != 0 && number != 2 &&
      !eprj_SpheroidByParms(context, &parameters->proParams, &parameters->proSpheroid, &inner)) {
    lower::ReportChained(err, inner, kReporter, 9, "Error returned from eprj_SpheroidByParms");
    return nullptr;
  }
  // Converts in place, source and destination being the same array. It comes after the spheroid
  // lookup, which therefore sees the parameters as the file gave them.
  if (eprj_GCTPProParams2Radians(number, &parameters->proParams, &parameters->proParams, 0, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 10, "Error returned from eprj_GCTPProParams2Radians");
    return nullptr;
  }
  return parameters.release();
} TAVIRON_GUARD(err, nullptr)

int32_t e7xi_7xProWrite(Eint_InitToolkitData *context, const char *path, const Eprj_ProParameters *parameters,
                        Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_7XProWrite";
  lower::Clear(err);
  if (!parameters || !path) {
    lower::Report(err, kReporter, 1, "Invalid input projection parameters");
    return -1;
  }
  const int32_t number = parameters->proNumber;
  // Only internal projections numbered 0 to 20 can be written. The test comes before the temporary
  // file is made, so a refusal leaves nothing on disk.
  if (parameters->proType != EPRJ_INTERNAL || number < 0 || number > kLastProjection) {
    lower::Report(err, kReporter, 2, "Projection not a GCTP projection");
    return -1;
  }
  // The file is written under a temporary name beside it and then put in its place, so that it
  // is never seen half written.
  char directory[EFIO_PATH_BUFFER_SIZE * 4];
  lower::CalleeReport inner;
  if (efio_FileNameParse(path, &inner, EFIO_PART_DIRECTORY, directory, sizeof directory) != 0) inner.Drop();
  // The temporary file goes in the target's own directory because a rename can replace a file in
  // one step only within one file system. A path without a directory part uses ".".
  lower::Owned<char, emsc_HeapFree> temporary(efio_TempName(*directory ? directory : ".", "pro", &inner));
  FILE *opened = temporary ? efio_Open(temporary.get(), "w", &inner) : nullptr;
  if (!opened) {
    lower::ReportChained(err, inner, kReporter, 3, "Error opening PRO file");
    return -1;
  }
  // The file being written, the working copy of the parameters and the temporary name: however
  // the write ends short of putting the file in place (memory that runs out for a parameter's
  // text included), the file is closed, the copy freed and the temporary file removed.
  struct Writing {
    // Becomes null once efio_Close has taken the stream, so that the destructor does not close it
    // a second time.
    FILE *file;
    // Borrowed from the owner declared before this object. Locals are destroyed in reverse order,
    // so the name is still there when the destructor removes the file.
    const char *temporary;
    Eprj_DblArray copy{};
    bool placed = false;
    ~Writing() {
      eprj_DblArrayFree(&copy);
      if (file) std::fclose(file);
      if (!placed) std::remove(temporary);
    }
  } writing{opened, temporary.get()};
  // This must stay a reference: setting file to null at the close has to reach the member that the
  // destructor looks at.
  FILE *&file = writing.file;
  Eprj_DblArray &copy = writing.copy;
  const int32_t written = number == 0 ? kGeographicOnFile : number;
  // Only reports and gives the return value; the cleanup is left to the destructor of writing.
  auto failCopy = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, kReporter, code, "%s", message);
    return -1;
  };
  if (!eprj_DblArrayCreate(kProParameterCount, &copy, &inner))
    return failCopy(4, "Error returned from eprj_DblArrayCreate");
  // The copy below takes fifteen doubles unconditionally, so a shorter or missing array has to be
  // refused first.
  if (parameters->proParams.count < kProParameterCount || !parameters->proParams.data) {
    lower::Report(&inner, "eprj_DblArrayCopy", 1, "The projection holds %d parameters", parameters->proParams.count);
    return failCopy(5, "Error returned from eprj_DblArrayCopy");
  }
  // The spheroid slots and the units are changed in this copy, so the caller's parameters stay as
  // they are.
  std::memcpy(copy.data, parameters->proParams.data, sizeof(double) * kProParameterCount);
  if (number != 0 && number != 2) {
    const char *spheroid = TextOf(parameters->proSpheroid.sphereName);
    lower::CalleeReport lookup; // a failed lookup counts as no number
    const int32_t spheroidNumber = eprj_SpheroidNumberByName(context, spheroid, &lookup);
    if (spheroidNumber > 0) {
      // A spheroid found by name is written as its number in slot 0. Otherwise slot 0 gets -1, and
      // the semi-major axis and eccentricity squared go to slots 13 and 14, replacing what was
      // copied there.
      copy.data[0] = spheroidNumber;
    } else {
      copy.data[0] = -1;
      copy.data[13] = parameters->proSpheroid.a;
      copy.data[14] = parameters->proSpheroid.eSquared;
    }
    copy.data[1] = 0;
  }
  if (eprj_Radians2GCTPProParams(number, &copy, &copy, 0, &inner) != 0)
    return failCopy(6, "Error returned from eprj_Radians2GCTPProParams");
  // Projection 1 in zone 17 gives "  1  17", and geographic in zone 0 gives "  100  0". The reader
  // takes the two numbers with "%d %d", whatever the spacing.
  if (efio_Fprintf(file, "  %d  %d\n", written, parameters->proZone) < 0)
    return failCopy(7, "Error writing projection number and zone");
  for (int32_t i = 0; i < kProParameterCount; ++i)
    if (efio_Fprintf(file, "  F  %s\n", ParameterText(copy.data[i]).c_str()) < 0)
      return failCopy(8, "Error writing projection parameters");
  // The contents are pushed to the disk before the rename, so that the final name does not come to
  // stand for data still waiting in memory. When the flush fails, fsync is skipped.
  const bool flushed = std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
  // The close stands first in the condition so that it runs even after a failed flush, and either
  // failure ends the write before the target is touched.
  if (efio_Close(std::exchange(file, nullptr), &inner) != 0 || !flushed) {
    if (!inner) lower::Report(&inner, "efio_Close", 1, "%s", std::strerror(errno));
    lower::ReportChained(err, inner, kReporter, 9, "Error returned from efio_Close for PRO file");
    return -1;
  }
  // Until this succeeds the target keeps its earlier contents. On failure placed is still false,
  // so the destructor removes the temporary file.
  if (efio_FileNameChange(temporary.get(), path, 0, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 9, "Error returned from efio_Close for PRO file");
    return -1;
  }
  // In place (the rename also took away what killed writers left beside it): the write is done,
  // whatever memory is left.
  writing.placed = true;
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
