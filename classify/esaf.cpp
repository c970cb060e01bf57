// Sensor attribute files: the sensor record, the parser of a ".saf" file and the lookups of the
// sensor files on the search list.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "efio.h"
#include "elex.h"
#include "emsc.h"
#include "esaf.h"
#include "estr.h"
#include "etxt.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

constexpr const char *kAction = "SAFParseAction";

// ---- A scanner that remembers the line of the last token ---------------------------------------

// Wraps the lower layer's scanner so that the actions can name the line they refuse. The scanner
// open during a parse on this thread is the current one (parses do not nest here).
struct LineScanner {
  Elex_Scanner base; // first: the parser sees an Elex_Scanner
  Elex_Scanner *inner;
  LineScanner *outer;
  int32_t line;
  const char *source;
};
thread_local LineScanner *tCurrentScanner = nullptr;

int32_t LineScannerNext(Elex_Scanner *base, Elex_Token *token, Eerr_ErrorReport **err) {
  auto *s = reinterpret_cast<LineScanner *>(base);
  const int32_t status = s->inner->next(s->inner, token, err);
  if (status == 0) s->line = token->line;
  return status;
}

void LineScannerClose(Elex_Scanner *base) {
  auto *s = reinterpret_cast<LineScanner *>(base);
  tCurrentScanner = s->outer;
  s->inner->close(s->inner);
  emsc_HeapFree(s);
}

Elex_Scanner *LineScannerOpen(const char *text, const char *fileName, void *searchList, int32_t flags,
                              Eerr_ErrorReport **err) {
  Elex_Scanner *inner = emsc_AddressOf_elex_Scanner()(text, fileName, searchList, flags, err);
  if (!inner) return nullptr;
  auto *s = static_cast<LineScanner *>(emsc_HeapMalloc(sizeof(LineScanner)));
  if (!s) {
    inner->close(inner);
    lower::Report(err, "esaf_SAFParse", 1, "Out of memory opening the scanner");
    return nullptr;
  }
  *s = LineScanner{{LineScannerNext, LineScannerClose}, inner, tCurrentScanner, 0, fileName ? fileName : "text"};
  tCurrentScanner = s;
  return &s->base;
}

// Refuses the entry at the current line: the report in err, ELEX_FAIL.
int32_t Refuse(Eerr_ErrorReport **err, int32_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));
int32_t Refuse(Eerr_ErrorReport **err, int32_t code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string message = lower::VFormat(format, ap);
  va_end(ap);
  const LineScanner *s = tCurrentScanner;
  lower::Report(err, kAction, code, "%s at line %d of %s", message.c_str(), s ? static_cast<int>(s->line) : 0,
                s ? s->source : "text");
  return ELEX_FAIL;
}

// ---- The grammar -------------------------------------------------------------------------------

// The rules in this order: the action routine is called with these numbers.
const char *const kRules[] = {
    "file: error",                                                        // 1
    "file: sensor",                                                       // 2
    "aftername:",                                                         // 3
    "sensor: NAME aftername '{' entries '}'",                             // 4
    "entries: entry",                                                     // 5
    "entries: entries entry",                                             // 6
    "entry: sensorname",                                                  // 7
    "entry: sensormeasurement",                                           // 8
    "entry: sensorunits",                                                 // 9
    "entry: bandmeasurement",                                             // 10
    "entry: bandunits",                                                   // 11
    "entry: bandsection",                                                 // 12
    "entry: combosection",                                                // 13
    "sensorname: SENSORNAME STRING ';'",                                  // 14
    "sensormeasurement: SENSORMEASUREMENT STRING ';'",                    // 15
    "sensorunits: SENSORUNITS STRING ';'",                                // 16
    "bandmeasurement: BANDMEASUREMENT STRING ';'",                        // 17
    "bandunits: BANDUNITS STRING ';'",                                    // 18
    "aftercount:",                                                        // 19
    "bandsection: BANDCOUNT number ';' aftercount bandlist",              // 20
    "bandlist: band",                                                     // 21
    "bandlist: bandlist band",                                            // 22
    "afterband:",                                                         // 23
    "band: BAND number afterband '{' banditems '}'",                      // 24
    "banditems: banditem",                                                // 25
    "banditems: banditems banditem",                                      // 26
    "banditem: VALUE number ';'",                                         // 27
    "banditem: WIDTH number ';'",                                         // 28
    "aftercombocount:",                                                   // 29
    "combosection: BANDCOMBOCOUNT number ';' aftercombocount combolist",  // 30
    "combolist: combo",                                                   // 31
    "combolist: combolist combo",                                         // 32
    "combo: STRING '{' INTEGER ',' INTEGER ',' INTEGER '}'",              // 33
    "number: FLOAT",                                                      // 34
    "number: INTEGER",                                                    // 35
    "number: '-' FLOAT",                                                  // 36
    "number: '-' INTEGER",                                                // 37
};

// "bandcombo" is a keyword that no rule uses.
const Elex_Keyword kKeywords[] = {
    {"band", "BAND"},
    {"bandcount", "BANDCOUNT"},
    {"bandcombo", "BANDCOMBO"},
    {"bandcombocount", "BANDCOMBOCOUNT"},
    {"bandunits", "BANDUNITS"},
    {"sensorname", "SENSORNAME"},
    {"sensormeasurement", "SENSORMEASUREMENT"},
    {"bandmeasurement", "BANDMEASUREMENT"},
    {"sensorunits", "SENSORUNITS"},
    {"value", "VALUE"},
    {"width", "WIDTH"},
};

// The parse's local data: the record being filled (freed with the local data unless the parse
// handed it on), the current band and the last combination filled.
struct LocalData {
  Esaf_SensorAttributes *sensor;
  int32_t band;
  int32_t lastCombo;
};

void *LocalDataInit(void *, Eerr_ErrorReport **err) {
  auto *local = static_cast<LocalData *>(emsc_HeapMalloc(sizeof(LocalData)));
  if (local) local->sensor = esaf_SensorCreate();
  if (!local || !local->sensor) {
    emsc_HeapFree(local);
    lower::Report(err, "localDataInit", 1, "Out of memory");
    return nullptr;
  }
  local->band = -1;
  local->lastCombo = -1;
  return local;
}

void LocalDataFree(void *data) {
  auto *local = static_cast<LocalData *>(data);
  esaf_SensorAttributesFree(&local->sensor);
  emsc_HeapFree(local);
}

void FreeCombos(Esaf_SensorAttributes &sensor) {
  for (int32_t i = 0; i < sensor.bandComboCount && sensor.bandCombos; ++i) emsc_HeapFree(sensor.bandCombos[i].name);
  emsc_HeapFreeEx(&sensor.bandCombos);
  sensor.bandComboCount = 0;
}

// A string member takes over the token's string, replacing an earlier value.
void Take(char *&member, Elex_Value &token) {
  emsc_HeapFree(member);
  member = std::exchange(token.string, nullptr);
}

// A count announced by the file: refused when negative or beyond ESAF_MAX_COUNT.
bool CountOf(double number, int32_t &count) {
  if (!(number >= 0.0 && number < ESAF_MAX_COUNT + 1.0)) return false;
  count = static_cast<int32_t>(number);
  return true;
}

// A 1-based band number of the file as a 0-based index, or -1 when it is below 1 or too large.
int32_t IndexOf(double number) {
  if (!(number >= 1.0 && number < 2147483648.0)) return -1;
  return static_cast<int32_t>(number) - 1;
}

template <class Entry> int32_t NewArray(Entry *&array, int32_t &count, double number, const char *what,
                                        Eerr_ErrorReport **err) {
  int32_t n = 0;
  if (!CountOf(number, n)) return Refuse(err, 2, "%s %.17g out of range 0 to %d", what, number, ESAF_MAX_COUNT);
  Entry *made = lower::HeapNewArray<Entry>(n);
  if (!made) return Refuse(err, 3, "Out of memory for %d entries of %s", static_cast<int>(n), what);
  array = made;
  count = n;
  return ELEX_CONTINUE;
}

int32_t SAFParseAction(const Elex_Grammar *, void *data, int32_t rule, Elex_Value *top, Elex_Value *value,
                       void **result, Eerr_ErrorReport **err) {
  auto &local = *static_cast<LocalData *>(data);
  Esaf_SensorAttributes &sensor = *local.sensor;
  switch (rule) {
  case 1: // a syntax error: the parser's report goes on
    return ELEX_FAIL;
  case 2:
    // A combination names bands of this sensor: the sections may come in any order, so the
    // combinations are checked against the band count once the whole file is read.
    for (int32_t i = 0; i < sensor.bandComboCount && sensor.bandCombos; ++i) {
      const Esaf_BandCombo &combo = sensor.bandCombos[i];
      if (combo.name && std::max({combo.red, combo.green, combo.blue}) >= sensor.bandCount)
        return Refuse(err, 7, "Band combination %s { %d, %d, %d } names a band beyond the %d of the sensor",
                      combo.name, static_cast<int>(combo.red + 1), static_cast<int>(combo.green + 1),
                      static_cast<int>(combo.blue + 1), static_cast<int>(sensor.bandCount));
    }
    *result = std::exchange(local.sensor, nullptr);
    return ELEX_STOP;
  case 3: Take(sensor.name, top[0]); break;
  case 14: Take(sensor.sensorName, top[-1]); break;
  case 15: Take(sensor.sensorMeasurement, top[-1]); break;
  case 16: Take(sensor.sensorUnits, top[-1]); break;
  case 17: Take(sensor.bandMeasurement, top[-1]); break;
  case 18: Take(sensor.bandUnits, top[-1]); break;
  case 19:
    emsc_HeapFreeEx(&sensor.bands);
    sensor.bandCount = 0;
    return NewArray(sensor.bands, sensor.bandCount, top[-1].number, "Band count", err);
  case 23: {
    const double number = top[0].number;
    // The rules give a band block only after a band count: the array is there.
    local.band = IndexOf(number);
    if (!sensor.bands || local.band < 0 || local.band >= sensor.bandCount)
      return Refuse(err, 4, "Band number %.17g outside 1 to %d", number, static_cast<int>(sensor.bandCount));
    break;
  }
  case 27: sensor.bands[local.band].value = top[-1].number; break;
  case 28: sensor.bands[local.band].width = top[-1].number; break;
  case 29:
    FreeCombos(sensor);
    local.lastCombo = -1;
    return NewArray(sensor.bandCombos, sensor.bandComboCount, top[-1].number, "Band combination count", err);
  case 33: {
    lower::Owned<char, emsc_HeapFree> name(std::exchange(top[-7].string, nullptr));
    if (local.lastCombo + 1 >= sensor.bandComboCount)
      return Refuse(err, 5, "More band combinations than the %d announced", static_cast<int>(sensor.bandComboCount));
    const int32_t red = IndexOf(top[-5].number), green = IndexOf(top[-3].number), blue = IndexOf(top[-1].number);
    if (red < 0 || green < 0 || blue < 0)
      return Refuse(err, 6, "Band numbers %.17g, %.17g, %.17g of a combination out of range", top[-5].number,
                    top[-3].number, top[-1].number);
    Esaf_BandCombo &combo = sensor.bandCombos[++local.lastCombo];
    combo.name = name.release();
    combo.red = red;
    combo.green = green;
    combo.blue = blue;
    break;
  }
  case 36:
  case 37: value->number = -top[0].number; break;
  default: break;
  }
  return ELEX_CONTINUE;
}

const Elex_Grammar kGrammar = {"saffile",
                               kRules,
                               static_cast<int32_t>(std::size(kRules)),
                               kKeywords,
                               static_cast<int32_t>(std::size(kKeywords)),
                               SAFParseAction,
                               LocalDataInit,
                               LocalDataFree,
                               200,
                               1000};

// ---- The sensor files --------------------------------------------------------------------------

// The part of a path after its last "/".
const char *FileNameOf(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The sensor name of a path: its file name without the part from the last "." on.
std::string SensorNameOf(const std::string &path) {
  const std::string name = FileNameOf(path);
  return name.substr(0, name.rfind('.'));
}

// Prints a report that a search of the sensor files could not use; the search goes on.
void PrintRefusal(const char *reporter, int32_t code, const char *format, const char *directory, const char *name) {
  Eerr_ErrorReport *report = nullptr;
  lower::Report(&report, reporter, code, format, directory, name);
  eerr_PrintErrorReport(report, 1, nullptr);
  eerr_DeleteErrorReportEx(&report);
}

// The ".saf" files on the search list, the first directory holding a file name winning.
std::vector<std::string> SensorFiles(const char *reporter) {
  std::vector<std::string> paths;
  lower::Owned<Efio_SearchList, efio_FreeSL> list(efio_CreateSLFromEnv(0, ESAF_PATH_VARIABLE, nullptr, nullptr));
  if (!list) return paths;
  for (int32_t d = 0; d < list->count; ++d) {
    const char *directory = list->directories[d];
    const std::string pattern = std::string(directory) + "/*" ESAF_EXTENSION;
    if (pattern.size() >= ESAF_MAX_PATH) {
      PrintRefusal(reporter, 1, "The sensor directory %s%s is too long", directory, "");
      continue;
    }
    // The listing is ended however the walk stops (memory may run out in the middle).
    struct Walk {
      Efio_Listing *listing = nullptr;
      ~Walk() {
        char *none = nullptr;
        if (listing) efio_NextFilename(nullptr, &none, listing, nullptr);
      }
    } walk;
    char *name = nullptr;
    while ((walk.listing = efio_NextFilename(pattern.c_str(), &name, walk.listing, nullptr)) != nullptr) {
      lower::Owned<char, emsc_HeapFree> held(name);
      std::string path = std::string(directory) + "/" + name;
      if (path.size() >= ESAF_MAX_PATH) {
        PrintRefusal(reporter, 2, "The sensor file %s/%s has too long a path", directory, name);
        continue;
      }
      bool seen = false;
      for (const std::string &earlier : paths) seen = seen || etxt_Text_strcmp(FileNameOf(earlier), name) == 0;
      if (!seen) paths.push_back(std::move(path));
    }
  }
  return paths;
}

} // namespace

extern "C" {

Esaf_SensorAttributes *esaf_SensorCreate(void) try {
  return static_cast<Esaf_SensorAttributes *>(emsc_HeapMalloc(sizeof(Esaf_SensorAttributes)));
} TAVIRON_GUARD_QUIET(nullptr)

void esaf_SensorAttributesFree(Esaf_SensorAttributes **sensor) try {
  if (!sensor || !*sensor) return;
  Esaf_SensorAttributes &s = **sensor;
  for (char **text : {&s.name, &s.sensorName, &s.sensorMeasurement, &s.sensorUnits, &s.bandMeasurement, &s.bandUnits})
    emsc_HeapFree(*text);
  emsc_HeapFree(s.bands);
  FreeCombos(s);
  emsc_HeapFreeEx(sensor);
} TAVIRON_GUARD_QUIET_VOID

Esaf_SensorAttributes *esaf_SAFParse(const char *fileName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return static_cast<Esaf_SensorAttributes *>(
      elex_Parse(&kGrammar, nullptr, LineScannerOpen, nullptr, fileName, nullptr, 0, err));
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *esaf_GetSensorList(void) try {
  const std::vector<std::string> paths = SensorFiles("esaf_GetSensorList");
  lower::StringListPtr names;
  for (const std::string &path : paths) {
    lower::CalleeReport inner;
    Estr_StringList *grown = estr_StringListAppend(names.get(), SensorNameOf(path).c_str(), &inner);
    if (inner || !grown) return nullptr;
    (void)names.release();
    names.reset(grown);
  }
  return names.release();
} TAVIRON_GUARD_QUIET(nullptr)

Esaf_SensorAttributes *esaf_GetSensorAttributes(const char *sensorName) try {
  if (!sensorName) return nullptr;
  for (const std::string &path : SensorFiles("esaf_GetSensorAttributes")) {
    if (etxt_Text_strcmp(SensorNameOf(path).c_str(), sensorName) != 0) continue;
    return esaf_SAFParse(path.c_str(), nullptr);
  }
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
