// The plot-file header of a named printer: its preferences (configuration class "printers") and
// the calibration curves of its colour separations, from its calibration file or built in.
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ecfg.h"
#include "ecvt.h"
#include "efio.h"
#include "emap.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "estr.h"
#include "inside_folder.h"
#include "internal.h"
#include "regular_file.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;

constexpr const char *kReporter = "emap_PlotFileHeaderPDFGet";
constexpr const char *kClass = "printers";

// ---- Preferences ----

// The printer's preferences; a failed read gives the default and its report is dropped.
struct Preferences {
  const char *printer;

  double Number(const char *key, double fallback) const {
    lower::CalleeReport ignored;
    return ecfg_GetNumberPreference(kClass, printer, key, fallback, &ignored);
  }
  std::string Enum(const char *key, const char *fallback) const {
    lower::CalleeReport ignored;
    return Text(ecfg_GetEnumPreference(kClass, printer, key, fallback, &ignored), fallback);
  }
  std::string String(const char *key, const char *fallback) const {
    lower::CalleeReport ignored;
    return Text(ecfg_GetStringPreference(kClass, printer, key, fallback, &ignored), fallback);
  }
  // present (when given) tells whether the preference answered without a report.
  int32_t Boolean(const char *key, int32_t fallback, bool *present = nullptr) const {
    lower::CalleeReport report;
    const int32_t value = ecfg_GetBooleanPreference(kClass, printer, key, fallback, &report);
    if (present) *present = !report;
    return value;
  }

private:
  static std::string Text(char *value, const char *fallback) {
    lower::HeapPtr<char> held(value);
    return held ? held.get() : fallback;
  }
};

// A number of the preferences as an integer field: truncated, clamped to the field's range
// (NaN gives 0).
template <class Integer> Integer Truncated(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<Integer>::min())) return std::numeric_limits<Integer>::min();
  if (value >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

// The "color" value, compared whole and with case.
uint32_t ColorMask(const std::string &color) {
  struct Row {
    const char *name;
    uint32_t mask;
  };
  static constexpr Row kMasks[] = {{"KCMY", EMAP_BLACK | EMAP_CYAN | EMAP_MAGENTA | EMAP_YELLOW},
                                   {"CMYK", EMAP_BLACK | EMAP_CYAN | EMAP_MAGENTA | EMAP_YELLOW},
                                   {"CMY", EMAP_CYAN | EMAP_MAGENTA | EMAP_YELLOW},
                                   {"RGB", EMAP_RED | EMAP_GREEN | EMAP_BLUE},
                                   {"Black", EMAP_BLACK}};
  for (const Row &row : kMasks)
    if (color == row.name) return row.mask;
  return 0;
}

// The printer-model code of the "model" value: the first prefix it starts with (any case).
int32_t ModelCode(std::string model) {
  struct Row {
    const char *prefix;
    int32_t code;
  };
  static constexpr Row kModels[] = {{"calcomp 68", 30}, {"calcomp techjet", 32}, {"canon ps-ipu", 35},
                                    {"canon clc", 35},  {"encad novaj", 55},     {"hp des", 80},
                                    {"linotronic 530", 120}, {"lino 530", 120},  {"lino", 120},
                                    {"postscript", 160}, {"eps", 50}};
  estr_LowerCase(model.data());
  for (const Row &row : kModels)
    if (estr_Eqnic(model.c_str(), row.prefix, static_cast<int32_t>(std::strlen(row.prefix)))) return row.code;
  return 999;
}

// The calibration file a model shares with its kin.
const char *ModelFile(int32_t code) {
  switch (code) {
  case 30:
    return "calcomp.cbl";
  case 32:
    return "techjet.cbl";
  case 55:
    return "novajet.cbl";
  case 80:
    return "designjet.cbl";
  default:
    return "printer.cbl";
  }
}

// ---- Curves ----

constexpr int32_t kDefaultSamples = 33; // inputs 0, 8, ..., 256
constexpr int32_t kFileSamples = 256;
constexpr int32_t kPasses = 5;
constexpr int32_t kSlotOfPass[kPasses] = {4, 0, 3, 2, 1};

constexpr int32_t kBlackDefault[kDefaultSamples] = {0,   4,   10,  15,  21,  26,  32,  37,  43,  49,  54,
                                                    60,  65,  71,  77,  82,  88,  93,  99,  105, 110, 116,
                                                    122, 131, 141, 152, 162, 172, 182, 192, 202, 212, 255};
constexpr int32_t kColorDefault[kDefaultSamples] = {0,   5,   12,  17,  24,  31,  36,  43,  49,  56,  62,
                                                    68,  75,  81,  87,  93,  100, 106, 112, 118, 124, 131,
                                                    137, 143, 149, 155, 162, 172, 182, 192, 202, 212, 255};

// The built-in curve of a pass, at the inputs 0, 8, ..., 256.
int32_t DefaultSample(int32_t pass, int32_t i) {
  if (pass == 0) return kBlackDefault[i];
  if (pass <= 2) return kColorDefault[i];
  return i == kDefaultSamples - 1 ? 255 : 8 * i;
}

// The black generated for an input level.
int32_t BlackGeneration(int32_t x) { return x <= 58 ? 0 : (x * 256 - 14848) / 198; }

// The passes the colour planes need: one black, three colours, or four colours with the black
// generation first.
std::vector<int32_t> PassesOf(uint32_t mask) {
  switch (std::popcount(mask)) {
  case 1:
    return {1};
  case 3:
    return {2, 3, 4};
  case 4:
    return {0, 1, 2, 3, 4};
  default:
    return {};
  }
}

// Lines of the calibration file are read in pieces of this size (terminator included).
constexpr int32_t kLinePiece = 29;

// The calibration file being read.
class CalibrationFile {
public:
  CalibrationFile() = default;
  CalibrationFile(const CalibrationFile &) = delete;
  CalibrationFile &operator=(const CalibrationFile &) = delete;
  ~CalibrationFile() {
    if (file_) efio_Close(file_, nullptr);
  }

  // Opens the file when it can; false (and no report) when it cannot. Only a regular file is a
  // calibration file: a pipe is never waited on for a writer.
  bool Open(const std::string &path) {
    file_ = lower::OpenRegularStream(path.c_str());
    if (file_) path_ = path;
    return file_ != nullptr;
  }
  explicit operator bool() const { return file_ != nullptr; }
  const std::string &Path() const { return path_; }

  // Lines 1 and 2; the curve count starts at the 16th character of line 2. False when there is
  // none.
  bool ReadCount(int32_t &count) {
    char line[kLinePiece];
    return Line(line) && Line(line) && Number(line, 15, count);
  }

  // The next curve: 256 pairs whose second numbers are the samples, then the rest of the line
  // and a line whose number from its 10th character counts the pairs that follow and are
  // skipped. False when the file ends or goes wrong before the 256th pair.
  bool ReadCurve(int32_t *samples) {
    for (int32_t i = 0; i < kFileSamples; ++i) {
      int32_t input = 0;
      if (efio_Fscanf(file_, "%d%d", &input, &samples[i]) != 2) return false;
    }
    char line[kLinePiece];
    int32_t skipped = 0;
    if (Line(line) && Line(line) && Number(line, 9, skipped)) {
      for (int32_t i = 0; i < skipped; ++i) {
        int32_t input = 0, sample = 0;
        if (efio_Fscanf(file_, "%d%d", &input, &sample) != 2) break; // the next curve sees the end
      }
    }
    return true;
  }

private:
  bool Line(char *line) {
    lower::CalleeReport ignored;
    return efio_Fgets(line, kLinePiece, file_, &ignored) != nullptr;
  }
  // The decimal integer at the offset of a line (its range clamped); false when there is none.
  static bool Number(const char *line, std::size_t offset, int32_t &value) {
    if (std::strlen(line) <= offset) return false;
    char *end = nullptr;
    const long read = std::strtol(line + offset, &end, 10);
    if (end == line + offset) return false;
    value = read < INT32_MIN ? INT32_MIN : read > INT32_MAX ? INT32_MAX : static_cast<int32_t>(read);
    return true;
  }

  FILE *file_ = nullptr;
  std::string path_;
};

// The installation folder: TAVIRON_HOME, else "/usr/taviron". Read in place: a copy that could
// not be made (memory running out) would pass for an unset variable and lead to another folder.
std::string Home() {
  const char *home = std::getenv("TAVIRON_HOME");
  return home ? home : "/usr/taviron";
}

// The printers' folder: "<home>/etc".
std::string PrintersFolder() { return Home() + "/etc"; }

// The calibration file of the printer (its path inside the printers' folder, made before
// anything is read), else of its model; none when neither opens. A name too long for the system
// is refused with a severity-1 report instead of being tried.
void OpenCalibration(CalibrationFile &file, const std::string &own, int32_t model, Eerr_ErrorReport **err) {
  const std::string home = Home();
  const std::string names[] = {own, home + "/devices/printers/" + ModelFile(model)};
  for (const std::string &name : names) {
    if (name.size() >= PATH_MAX) {
      emap::Warn(err, nullptr, kReporter, 2, "Calibration file name of %zu characters is too long", name.size());
      continue;
    }
    if (file.Open(name)) return;
  }
}

// Gives every slot of the header its curve. False when memory runs out.
bool FillCurves(Emap_PlotFileHeader &header, CalibrationFile &file, Eerr_ErrorReport **err) {
  auto *slots = static_cast<Emap_ResponseSamples *>(emsc_HeapMalloc(sizeof(Emap_ResponseSamples) * kPasses));
  if (!slots) return false;
  header.responseSamples = {kPasses, slots};
  const std::vector<int32_t> passes = PassesOf(header.color);
  const bool fourColours = passes.size() == kPasses;
  int32_t curves = 0;
  if (file && !file.ReadCount(curves))
    emap::Warn(err, nullptr, kReporter, 4, "Calibration file %s holds no curve count", file.Path().c_str());
  for (const int32_t pass : passes) {
    Emap_SampleArray &slot = slots[kSlotOfPass[pass]].layerResponse;
    const int32_t count = file ? kFileSamples : kDefaultSamples;
    slot.data = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t) * count));
    if (!slot.data) return false;
    slot.count = count;
    if (file && (curves == 5 || pass != 0)) {
      if (file.ReadCurve(slot.data)) continue;
      // An incomplete curve would print its separation blank: the built-in curve stands in.
      emap::Warn(err, nullptr, kReporter, 3, "Calibration file %s ends inside curve %d: the default curve is used",
                 file.Path().c_str(), pass + (curves == 5 ? 1 : 0));
      slot.count = kDefaultSamples;
      for (int32_t i = 0; i < kDefaultSamples; ++i) slot.data[i] = DefaultSample(pass, i);
    } else if (fourColours && pass == 0) {
      const int32_t step = count == kDefaultSamples ? 8 : 1;
      for (int32_t i = 0; i < count; ++i) slot.data[i] = BlackGeneration(step * i);
    } else {
      slot.count = kDefaultSamples;
      for (int32_t i = 0; i < kDefaultSamples; ++i) slot.data[i] = DefaultSample(pass, i);
    }
  }
  return true;
}

// Converts two values between named units; a failed conversion leaves them as they were.
void Convert(double (&values)[2], const char *from, const char *to) {
  double converted[2] = {values[0], values[1]};
  lower::CalleeReport ignored;
  if (ecvt_UnitsConvertByName(values, from, converted, to, 2, &ignored) == 0 && !ignored) {
    values[0] = converted[0];
    values[1] = converted[1];
  }
}

bool Reasonable(double density) { return density > 0 && std::isfinite(density); }

} // namespace

extern "C" Emap_PlotFileHeader *emap_PlotFileHeaderPDFGet(const char *printerName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *printer = printerName ? printerName : "";
  // A printer is an entry of the printers' folder: a name that would lead out of it is refused
  // before anything is read.
  std::string calibration;
  if ((*printer && !lower::PlainEntryName(printer)) ||
      !lower::PathInside(PrintersFolder(), std::string(printer) + ".cbl", lower::Links::StayInside, calibration)) {
    lower::Report(err, kReporter, 6, "Printer name \"%.200s\" leads out of the printers' folder", printer);
    return nullptr;
  }
  const Preferences preferences{printer};
  lower::Owned<Emap_PlotFileHeader, emap_PlotFileHeaderDelete> header(emap_PlotFileHeaderCreate(nullptr));
  auto outOfMemory = [&]() -> Emap_PlotFileHeader * {
    lower::Report(err, kReporter, 5, "Out of memory");
    return nullptr;
  };
  if (!header) return outOfMemory();

  double media[2] = {preferences.Number("mediawidth", 0.0), preferences.Number("mediaheight", 0.0)};
  const std::string unitType = preferences.Enum("unittype", "inches");
  Convert(media, unitType.c_str(), "meters");
  header->mediaWidth = media[0];
  header->mediaHeight = media[1];

  double density[2] = {preferences.Number("densitywidth", 0.0), preferences.Number("densityheight", 0.0)};
  if (!Reasonable(density[0]) || !Reasonable(density[1])) {
    lower::Report(err, kReporter, 1, "Unreasonable configuration.");
    return nullptr;
  }
  const std::string dotsUnitType = preferences.Enum("dotsunittype", "inches");
  // Dots per unit taken as a length in metres into the unit: dots per metre.
  Convert(density, "meters", dotsUnitType.c_str());
  header->dotsDensityWidth = density[0];
  header->dotsDensityHeight = density[1];
  if (!emif_EmifStringFromString(&header->unitType, "meters") ||
      !emif_EmifStringFromString(&header->dotsUnitType, "meters"))
    return outOfMemory();

  // A printable area counts its dots (0: unbounded); a count below 0 or no number describes none.
  const double total[2] = {preferences.Number("totalpixelwidth", 0), preferences.Number("totalpixelheight", 0)};
  if (!(total[0] >= 0) || !(total[1] >= 0)) {
    lower::Report(err, kReporter, 1, "Unreasonable configuration.");
    return nullptr;
  }
  header->totalWidthDots = Truncated<uint32_t>(total[0]);
  header->totalHeightDots = Truncated<uint32_t>(total[1]);
  header->postScriptLevel = Truncated<uint16_t>(preferences.Number("postscriptlevel", 0));
  header->postScriptVersion = preferences.Number("postscriptversion", 0.0);
  header->color = ColorMask(preferences.Enum("color", "CMYK"));
  header->model = ModelCode(preferences.String("model", "postscript"));

  lower::CalleeReport warnings;
  {
    CalibrationFile file;
    OpenCalibration(file, calibration, header->model, &warnings);
    if (!FillCurves(*header, file, &warnings)) return outOfMemory();
  }

  header->errorDiffusion = preferences.Boolean("errordiffusion", 0) ? 1 : 0;
  header->screenInfo.size = preferences.Number("screenfrequency", 60.0);
  header->screenInfo.angle[0] = preferences.Number("screenangle_cyan", 45.0);
  header->screenInfo.angle[1] = preferences.Number("screenangle_black", 105.0);
  header->screenInfo.angle[2] = preferences.Number("screenangle_magenta", 75.0);
  header->screenInfo.angle[3] = preferences.Number("screenangle_yellow", 90.0);
  header->intensLevels = Truncated<uint16_t>(preferences.Number("intenselevel", 1.0));

  bool given = false;
  const int32_t additive = preferences.Boolean("additivecolor", 1, &given);
  if (given)
    header->colorType = additive ? EMAP_ADDITIVE : EMAP_SUBTRACTIVE;
  else // red, green or blue planes, or a PostScript device, mix light
    header->colorType = (header->color & ~uint32_t{0xF}) != 0 || header->postScriptLevel != 0 ? EMAP_ADDITIVE
                                                                                             : EMAP_SUBTRACTIVE;
  header->pixelType = header->intensLevels == 16 ? 2 : header->intensLevels == 256 ? 3 : 0;
  header->controlD = preferences.Boolean("control_d", 1) ? 1 : 0;
  lower::PassOn(err, warnings);
  return header.release();
} TAVIRON_GUARD(err, nullptr)
