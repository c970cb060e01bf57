// Sensor wavelength mappings: the mappings file and its cache, the choices of display bands for
// an image and the bands of a choice.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "ecvt.h"
#include "efio.h"
#include "efnp.h"
#include "eimg.h"
#include "eint.h"
#include "elex.h"
#include "ellm.h"
#include "emsc.h"
#include "epmg.h"
#include "esaf.h"
#include "esen.h"
#include "esen_internal.h"
#include "estr.h"
#include "etxt.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

using Mapping = Esen_WaveLengthMapping;
using Text = lower::Owned<char, emsc_HeapFree>;
using Sensor = lower::Owned<Esaf_SensorAttributes, esaf_SensorAttributesFree>;

// This text and kNoAttributes are formats that take one string; the other two are printed through
// "%s" and so need no escaping.
constexpr const char *kNoLayerNames = "Unable to get raster layer names for file %s.";
constexpr const char *kNoSensorList = "No sensor lists found.";
constexpr const char *kNoAttributes = "Unable to get attibutes for sensor %s.";
constexpr const char *kNotAdded = "Unable to add wave length mapping name to list.";

// ---- The mappings file -------------------------------------------------------------------------

// The rules in this order: the action routine is called with these numbers.
const char *const kRules[] = {
    "file: error",                                                               // 1
    "file: mappings",                                                            // 2
    "mappings:",                                                                 // 3
    "mappings: mapping",                                                         // 4
    "mappings: mappings mapping",                                                // 5
    "aftername:",                                                                // 6
    "mapping: name aftername '{' colours units '}'",                             // 7
    "name: STRING",                                                              // 8
    "name: NAME",                                                                // 9
    "colours: colour",                                                           // 10
    "colours: colours colour",                                                   // 11
    "colour: redwindow",                                                         // 12
    "colour: greenwindow",                                                       // 13
    "colour: bluewindow",                                                        // 14
    "redwindow: RED '{' VALUE FLOAT ';' WIDTH FLOAT ';' '}'",                    // 15
    "greenwindow: GREEN '{' VALUE FLOAT ';' WIDTH FLOAT ';' '}'",                // 16
    "bluewindow: BLUE '{' VALUE FLOAT ';' WIDTH FLOAT ';' '}'",                  // 17
    "units: UNITS unitname ';'",                                                 // 18
    "unitname: STRING",                                                          // 19
    "unitname: NAME",                                                            // 20
};

// The second word of each pair is the terminal as kRules spells it, so a renamed terminal has to
// change in both tables.
const Elex_Keyword kKeywords[] = {{"blue", "BLUE"},   {"green", "GREEN"}, {"red", "RED"},
                                  {"units", "UNITS"}, {"value", "VALUE"}, {"width", "WIDTH"}};

// The parse's local data: the list read so far, the mapping being filled and the last name and
// unit name read, all freed with the local data unless the parse handed the list on.
struct Esen_WaveLengthMappingsFileParseLocalData {
  // Finished mappings only: rule 7 appends to it and rule 2 hands it out as the result.
  Mapping *list;
  // Made by rule 6, filled by rules 15 to 18 and moved to the list by rule 7; null between two
  // mappings.
  Mapping *current;
  // Waits here from rule 8 or 9 until rule 6 has a mapping to give it to.
  char *name;
  // Waits here from rule 19 or 20 until rule 18 moves it into the current mapping.
  char *unit;
};
using LocalData = Esen_WaveLengthMappingsFileParseLocalData;

void *esen_WaveLengthMappingsFileParseLocalDataCreate(void *, Eerr_ErrorReport **err) {
  auto *local = static_cast<LocalData *>(emsc_HeapMalloc(sizeof(LocalData)));
  if (!local) lower::Report(err, "esen_WaveLengthMappingsFileParseLocalDataCreate", 1, "Out of memory");
  return local;
}

// Also covers a parse that stopped inside a mapping, where current, name or unit may still be
// held. The struct goes last because the other pointers are read through it.
void esen_WaveLengthMappingsFileParseLocalDataFree(void *data) {
  auto *local = static_cast<LocalData *>(data);
  esen_WaveLengthMappingListFree(&local->list);
  esen_WaveLengthMappingFree(&local->current);
  emsc_HeapFree(local->name);
  emsc_HeapFree(local->unit);
  emsc_HeapFree(local);
}

// A string slot of the local data takes over the token's string.
void Hold(char *&slot, Elex_Value &token) {
  // The slot's earlier string is freed first, and the token's pointer is nulled so that the string
  // has one owner.
  emsc_HeapFree(slot);
  slot = std::exchange(token.string, nullptr);
}

// For one mapping the rules run as follows: 8 or 9 keeps the name, 6 makes the mapping, 15 to 17
// fill the windows, 19 or 20 and then 18 set the units, and 7 puts it on the list. The case
// numbers are positions in kRules counted from 1, so a rule inserted there shifts the cases after
// it.
int32_t WaveLengthMappingsFileParseAction(const Elex_Grammar *, void *data, int32_t rule, Elex_Value *top,
                                          Elex_Value *, void **result, Eerr_ErrorReport **err) {
  auto &local = *static_cast<LocalData *>(data);
  // The window of a colour block: value and width.
  auto window = [&](double &value, double &width) {
    // top is the rule's last symbol, the closing brace, at 0. Counting back gives ';' at -1, the
    // width's FLOAT at -2, WIDTH at -3, ';' at -4 and the value's FLOAT at -5. So "red { value
    // 0.65; width 0.1; }" yields 0.65 and 0.1. A change to the shape of rules 15 to 17 moves these
    // offsets.
    value = top[-5].number;
    width = top[-2].number;
  };
  switch (rule) {
  case 1: // a syntax error: what was read goes with the local data; the parser's report goes on
    return ELEX_FAIL;
  // The exchange empties the local list, as the local data's free routine would otherwise free the
  // mappings being returned.
  case 2: *result = std::exchange(local.list, nullptr); return ELEX_STOP;
  // aftername matches no text. It stands between the name and '{' so that the mapping exists
  // before the first colour block writes into it.
  case 6: {
    lower::CalleeReport inner;
    Mapping *made = esen_WaveLengthMappingCreate(&inner);
    if (!made) {
      lower::PassOn(err, inner);
      return ELEX_FAIL;
    }
    made->name = std::exchange(local.name, nullptr);
    // Rule 7 leaves current null, so this frees something only if an earlier mapping was begun and
    // not finished.
    esen_WaveLengthMappingFree(&local.current);
    local.current = made;
    break;
  }
  case 7:
    // current is nulled as the mapping joins the list; otherwise the next rule 6 would free a
    // mapping that the list still holds.
    ellm_AddToList(&local.list, std::exchange(local.current, nullptr), ELLM_APPEND);
    break;
  case 8:
  case 9: Hold(local.name, top[0]); break;
  // current is not tested here because the grammar puts aftername, and so rule 6, ahead of all
  // colour blocks. A colour given twice keeps the later window, and the grammar asks for at least
  // one block, not for all three.
  case 15: window(local.current->redValue, local.current->redWidth); break;
  case 16: window(local.current->greenValue, local.current->greenWidth); break;
  case 17: window(local.current->blueValue, local.current->blueWidth); break;
  case 18:
    // The unit name moves into the mapping, which frees it from then on.
    emsc_HeapFree(local.current->units);
    local.current->units = std::exchange(local.unit, nullptr);
    break;
  case 19:
  case 20: Hold(local.unit, top[0]); break;
  default: break;
  }
  // The remaining rules only join symbols together and carry no value of their own.
  return ELEX_CONTINUE;
}

const Elex_Grammar kGrammar = {"wavelengthmappings",
                               kRules,
                               static_cast<int32_t>(std::size(kRules)),
                               kKeywords,
                               static_cast<int32_t>(std::size(kKeywords)),
                               WaveLengthMappingsFileParseAction,
                               esen_WaveLengthMappingsFileParseLocalDataCreate,
                               esen_WaveLengthMappingsFileParseLocalDataFree,
                               200,
                               1000};

// ---- The cached mappings of the default file -----------------------------------------------------

struct Cache {
  // Held for reading and writing both fields below, and during the parse that fills them.
  std::mutex mutex;
  // Kept apart from the list because a file without mappings is valid and gives a null list; this
  // flag keeps such a file from being read again on each use.
  bool loaded = false;
  // Owned by the cache; users get it as const and must not free it.
  Mapping *list = nullptr;
};
Cache &TheCache() {
  // A function's static is built on the first call, and the language makes that hold for several
  // threads at once.
  static Cache cache;
  return cache;
}

// The mappings of the default file, read on first use; a failed read is printed and leaves the
// cache empty, so that the next use reads again.
const Mapping *WaveLengthMappingsGet() {
  Cache &cache = TheCache();
  // The lock stays on through the parse, so two threads asking first do not both read the file. It
  // ends on return, while the caller still walks the list, so ForgetCachedMappings must not run
  // during such a walk.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.loaded) return cache.list;
  lower::CalleeReport inner;
  Mapping *list = esen_WaveLengthMappingsFileParse(nullptr, nullptr, &inner);
  if (inner) {
    esen_WaveLengthMappingListFree(&list);
    // There is no report argument to pass a failure on, so it is printed here and callers see the
    // null of an empty list.
    Eerr_ErrorReport *report = nullptr;
    lower::ReportChained(&report, inner, "WaveLengthMappingsGet", ESEN_CODE_MAPPINGS_PARSE,
                         "Unable to parse wave length mappings file.");
    eerr_PrintErrorReport(report, 1, nullptr);
    eerr_DeleteErrorReportEx(&report);
    return nullptr;
  }
  cache.list = list;
  cache.loaded = true;
  return list;
}

const Mapping *WaveLengthMappingGet(const char *name, Eerr_ErrorReport **err) {
  // The first mapping of that name wins when the file repeats one. After a failed read the list is
  // empty, and the name is reported as not found.
  for (const Mapping *m = WaveLengthMappingsGet(); m; m = m->next)
    if (etxt_Text_strcmp(m->name, name) == 0) return m;
  lower::Report(err, "WaveLengthMappingGet", ESEN_CODE_MAPPING_NOT_FOUND, "Wave length mapping %s not found.",
                name ? name : "");
  return nullptr;
}

// ---- Bands of a choice -----------------------------------------------------------------------------

struct Bands {
  // Band indexes from 0 in the order red, green, blue; -1 stands for no band.
  int32_t rgb[3] = {-1, -1, -1};
};

// The bands of the sensor whose windows meet the mapping's colour windows.
bool SensorWaveLengthMappingToRGB(const Esaf_SensorAttributes &sensor, const Mapping &mapping, Bands &bands,
                                  Eerr_ErrorReport **err) {
  const double centres[3] = {mapping.redValue, mapping.greenValue, mapping.blueValue};
  const double widths[3] = {mapping.redWidth, mapping.greenWidth, mapping.blueWidth};
  double windows[3][3]; // centre, low end, high end in the sensor's units
  for (int c = 0; c < 3; ++c) {
    double *w = windows[c];
    w[0] = centres[c];
    // Width is the full width, so half lies on each side: centre 0.65 and width 0.1 give the
    // window 0.60 to 0.70. The ends are worked out in the mapping's units and converted together
    // with the centre.
    w[1] = centres[c] - widths[c] / 2;
    w[2] = centres[c] + widths[c] / 2;
    // A colour whose units do not convert keeps its numbers.
    ecvt_UnitsConvertByName(w, mapping.units, w, sensor.bandUnits, 3, nullptr);
  }
  double best[3] = {2147483647.0, 2147483647.0, 2147483647.0};
  Bands found;
  // A sensor with a count but no band array is taken as having no bands and ends in the report
  // below.
  for (int32_t i = 0; i < sensor.bandCount && sensor.bands; ++i) {
    const double v = sensor.bands[i].value, low = v - sensor.bands[i].width / 2, high = v + sensor.bands[i].width / 2;
    auto within = [&](double x) { return x >= low && x <= high; };
    // Each colour is matched on its own, so one wide band may serve two or three colours.
    for (int c = 0; c < 3; ++c) {
      const double *w = windows[c];
      // The first test catches a narrow band that lies inside the window but off its centre:
      // window 0.60 to 0.70 with centre 0.65 and band 0.67 to 0.69 has none of its three points in
      // the band. The other tests catch partial overlap and a window inside the band.
      const bool candidate = (w[1] <= low && w[2] >= high) || within(w[0]) || within(w[1]) || within(w[2]);
      // The first candidate is taken however far its centre lies: bands in units of large numbers
      // (frequencies in hertz) are as many units apart as the starting value, or more.
      if (candidate && (found.rgb[c] < 0 || std::fabs(w[0] - v) < best[c])) {
        // Of several candidates the one with the nearest centre stays. For red at 0.65, bands
        // centred at 0.63 and 0.66 lie 0.02 and 0.01 away, so the second replaces the first; at
        // equal distance the earlier band stays.
        best[c] = std::fabs(w[0] - v);
        found.rgb[c] = i;
      }
    }
  }
  // All three colours are needed. The result is built in found, so on failure the caller's bands
  // keep their values.
  for (int32_t band : found.rgb) {
    if (band < 0) {
      lower::Report(err, "SensorWaveLengthMappingToRGB", ESEN_CODE_WAVELENGTHS_TO_RGB,
                    "Unable to map wave lengths to RGB.");
      return false;
    }
  }
  bands = found;
  return true;
}

// The first layers whose last node names hold "red", "green" and "blue" (without regard to case).
bool LayerNamesToRGB(const Estr_StringList &names, Bands &bands, Eerr_ErrorReport **err) {
  static const char *const kWords[3] = {"red", "green", "blue"};
  Bands found;
  for (int32_t i = 0; i < names.count; ++i) {
    Text layer;
    {
      char *part = nullptr;
      // A name that does not parse is passed over; its index still counts, so the later layers
      // keep their numbers.
      if (eimg_LayerNameParse(names.strings[i], nullptr, &part, nullptr) != 0) continue;
      layer.reset(part);
    }
    const std::string path = std::string(":") + layer.get();
    Text node(efnp_NodePathGet(path.c_str(), EFNP_NODE_NAME, 0, nullptr));
    // Without a node name the whole layer name is searched.
    const char *text = node ? node.get() : layer.get();
    // A colour already found is kept: layers "Blue", "Green", "Red" and "Red edge" give red 2,
    // green 1 and blue 0, and the fourth changes nothing.
    for (int c = 0; c < 3; ++c)
      if (found.rgb[c] < 0 && estr_SubStringic(text, kWords[c])) found.rgb[c] = i;
  }
  for (int32_t band : found.rgb) {
    if (band < 0) {
      lower::Report(err, "LayerNamesToRGB", ESEN_CODE_NO_RGB_LAYER_NAMES, "Unable to find band names for RGB.");
      return false;
    }
  }
  bands = found;
  return true;
}

// The image's layer names, or null with the report.
lower::LayerNamesPtr ReadLayerNames(const char *imageFile, const char *reporter, int32_t code,
                                    Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(eimg_LayerGetNames(imageFile, eint_GetInit(), &inner));
  // A null file name becomes an empty text, as "%s" must not be given a null pointer.
  if (!names) lower::ReportChained(err, inner, reporter, code, kNoLayerNames, imageFile ? imageFile : "");
  return names;
}

// Appends text to *list; false after the report.
bool Append(Estr_StringList **list, const char *text, const char *reporter, int32_t code, const char *message,
            Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Estr_StringList *grown = estr_StringListAppend(*list, text, &inner);
  // The grown list is stored even when a report came with it, so *list keeps pointing at the list
  // as it now stands.
  if (grown) *list = grown;
  if (!inner && grown) return true;
  lower::ReportChained(err, inner, reporter, code, "%s", message);
  return false;
}

// Parses the listed sensors in turn: visit(sensor) until it returns true. False after the report
// (no sensor file: listCode; one that does not parse: attributesCode naming it).
template <class Visit>
bool ForEachSensor(const char *reporter, int32_t listCode, int32_t attributesCode, Eerr_ErrorReport **err,
                   Visit &&visit) {
  lower::StringListPtr listed(esaf_GetSensorList());
  if (!listed) {
    lower::Report(err, reporter, listCode, "%s", kNoSensorList);
    return false;
  }
  for (int32_t i = 0; i < listed->count; ++i) {
    // The sensor belongs to this turn of the loop and is freed at its end, unless visit moves it
    // out; that is why visit takes it by non-const reference.
    Sensor sensor(esaf_GetSensorAttributes(listed->strings[i]));
    // One sensor that cannot be read ends the whole walk, even if the sensor wanted comes later in
    // the list.
    if (!sensor) {
      lower::Report(err, reporter, attributesCode, kNoAttributes, listed->strings[i] ? listed->strings[i] : "");
      return false;
    }
    if (visit(sensor)) break;
  }
  return true;
}

// The sensor of that sensor name: true with the sensor (null when no file carries the name),
// false after the report.
bool FindSensor(const char *sensorName, const char *reporter, int32_t listCode, int32_t attributesCode,
                Sensor &found, Eerr_ErrorReport **err) {
  return ForEachSensor(reporter, listCode, attributesCode, err, [&](Sensor &sensor) {
    if (etxt_Text_strcmp(sensor->sensorName, sensorName) != 0) return false;
    // Moving it out keeps the attributes alive after the loop's own variable ends.
    found = std::move(sensor);
    return true;
  });
}

// Resets a query's outputs and reads the image's layer names; null after the report.
lower::LayerNamesPtr StartQuery(const char *imageFile, Estr_StringList **list, int32_t *index,
                                const char *reporter, int32_t namesCode, Eerr_ErrorReport **err) {
  // The outputs are set before the image is read, so an unreadable image leaves index 0 and a null
  // list. A list the caller still had in *list is overwritten, not freed.
  if (index) *index = 0;
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid output list");
    return nullptr;
  }
  *list = nullptr;
  return ReadLayerNames(imageFile, reporter, namesCode, err);
}

bool SensorBandCombosGet(const Esaf_SensorAttributes &sensor, Estr_StringList **list, Eerr_ErrorReport **err) {
  // Combinations without a name are left out, since a choice is later looked up by its name.
  for (int32_t i = 0; i < sensor.bandComboCount && sensor.bandCombos; ++i)
    if (sensor.bandCombos[i].name && !Append(list, sensor.bandCombos[i].name, "SensorBandCombosGet", 549,
                                             "Unable to add band combo name to list.", err))
      return false;
  return true;
}

bool SensorWaveLengthMappingsGet(const Esaf_SensorAttributes &sensor, Estr_StringList **list, Eerr_ErrorReport **err) {
  for (const Mapping *m = WaveLengthMappingsGet(); m; m = m->next) {
    Bands bands;
    // The null report slot is deliberate: a mapping that does not fit the sensor is simply not
    // offered, and only a failed append ends the query.
    if (SensorWaveLengthMappingToRGB(sensor, *m, bands, nullptr) &&
        !Append(list, m->name, "SensorWaveLengthMappingsGet", 578, kNotAdded, err))
      return false;
  }
  return true;
}

// The preferences of the bands by layer count: 3, 4, 5, then 6 or more.
constexpr const char *kPreferences[4][3] = {
    {"spot_default_red_band", "spot_default_green_band", "spot_default_blue_band"},
    {"mss_default_red_band", "mss_default_green_band", "mss_default_blue_band"},
    {"avhrr_default_red_band", "avhrr_default_green_band", "avhrr_default_blue_band"},
    {"tm_default_red_band", "tm_default_green_band", "tm_default_blue_band"}};

Bands PreferredBands(int32_t layerCount) {
  Bands bands;
  for (int c = 0; c < 3; ++c) {
    // With fewer than three layers no preference is read and all three colours get band 0, the
    // first layer.
    double band = 1;
    if (layerCount >= 3) {
      // The count picks the row: 3 gives 0, 4 gives 1, 5 gives 2, and 6 or more is held at 6 and
      // gives 3.
      const char *key = kPreferences[std::min(layerCount, 6) - 3][c];
      band = std::trunc(epmg_GetNumberPreference(ESEN_PREFERENCE_CATEGORY, key, 1, nullptr));
      // Written as a negation so that a value that is no number fails too. The limits keep both
      // the conversion and the subtraction below within 32 bits.
      if (!(band > -2147483647.0 && band < 2147483647.0)) band = 1;
    }
    // Preferences count bands from 1, the results from 0: a preference of 3.9 is cut to 3 and
    // gives band 2. A preference of 0 gives -1, which WithinImage then rejects.
    bands.rgb[c] = static_cast<int32_t>(band) - 1;
  }
  return bands;
}

// A caller may pass null for a colour it does not want.
void Put(const Bands &bands, int32_t *red, int32_t *green, int32_t *blue) {
  int32_t *outs[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c)
    if (outs[c]) *outs[c] = bands.rgb[c];
}

// Whether the bands lie among the image's layers (0 to layers - 1); false after the report (code)
// naming the first that does not.
bool WithinImage(const Bands &bands, int32_t layers, const char *imageFile, const char *reporter, int32_t code,
                 Eerr_ErrorReport **err) {
  static const char *const colours[3] = {"red", "green", "blue"};
  for (int c = 0; c < 3; ++c)
    if (bands.rgb[c] < 0 || bands.rgb[c] >= layers) {
      // The message counts from 1: index 4 in an image of 4 layers is reported as band 5.
      lower::Report(err, reporter, code, "Band %d for %s is not among the %d layers of %s", bands.rgb[c] + 1,
                    colours[c], static_cast<int>(layers), imageFile ? imageFile : "");
      return false;
    }
  return true;
}

bool IsNoSensor(const char *sensorName) {
  // The custom choice also counts as no sensor, because esen_SensorImageQuery lists it among the
  // sensor names.
  return !sensorName || estr_Eqic(sensorName, ESEN_SENSOR_UNKNOWN) || estr_Eqic(sensorName, ESEN_CHOICE_CUSTOM);
}

} // namespace

void taviron::esen::ForgetCachedMappings() {
  Cache &cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  // Freeing the list leaves the pointer null, and pointers taken earlier from the cache become
  // invalid. The flag is cleared under the same lock, so no thread sees a loaded cache without its
  // list.
  esen_WaveLengthMappingListFree(&cache.list);
  cache.loaded = false;
}

extern "C" {

Esen_WaveLengthMapping *esen_WaveLengthMappingsFileParse(const char *text, const char *fileName,
                                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "esen_WaveLengthMappingsFileParse";
  lower::Clear(err);
  // The default file is used only when neither a text nor a file name was given.
  if (!text && !fileName) fileName = ESEN_MAPPINGS_FILE;
  lower::CalleeReport inner;
  lower::Owned<Efio_SearchList, efio_FreeSL> path(efio_CreateSLFromEnv(0, ESAF_PATH_VARIABLE, ".", &inner));
  if (!path) {
    lower::ReportCallee(err, inner, reporter, 1, "efio_CreateSLFromEnv");
    return nullptr;
  }
  Mapping *list = static_cast<Mapping *>(
      elex_Parse(&kGrammar, nullptr, emsc_AddressOf_elex_Scanner(), text, fileName, path.get(), 0, &inner));
  // The report decides, not the list: a file without mappings returns null with no report, and
  // callers must tell the two apart by err.
  if (inner) {
    esen_WaveLengthMappingListFree(&list);
    lower::ReportCallee(err, inner, reporter, 2, "elex_Parse");
    return nullptr;
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

Esen_WaveLengthMapping *esen_WaveLengthMappingCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *mapping = static_cast<Mapping *>(emsc_HeapMalloc(sizeof(Mapping)));
  if (!mapping)
    lower::Report(err, "esen_WaveLengthMappingCreate", ESEN_CODE_CREATE, "Unable to allocate wave length mapping.");
  return mapping;
} TAVIRON_GUARD(err, nullptr)

Esen_WaveLengthMapping *esen_WaveLengthMappingCopy(const Esen_WaveLengthMapping *source,
                                                   Esen_WaveLengthMapping *destination,
                                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "esen_WaveLengthMappingCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input source");
    return nullptr;
  }
  // Both strings are copied before the destination is touched, so running out of memory leaves it
  // as it was.
  Text name(source->name ? estr_Duplicate(source->name) : nullptr);
  Text units(source->units ? estr_Duplicate(source->units) : nullptr);
  if ((source->name && !name) || (source->units && !units)) {
    lower::Report(err, reporter, 2, "Out of memory");
    return nullptr;
  }
  if (!destination) {
    lower::CalleeReport inner;
    destination = esen_WaveLengthMappingCreate(&inner);
    if (!destination) {
      lower::ReportChained(err, inner, reporter, ESEN_CODE_COPY_CREATE, "Unable to create wave length mapping.");
      return nullptr;
    }
  }
  // This has to come before the frees below, which would otherwise release the strings of the
  // source itself. The two fresh copies are freed by their owners.
  if (destination == source) return destination;
  // A destination passed in must therefore hold null or heap strings of its own, not uninitialised
  // pointers.
  emsc_HeapFree(destination->name);
  emsc_HeapFree(destination->units);
  *destination = *source;
  // The assignment above also copied the source's links and string pointers. All four are
  // replaced, or two mappings would share strings and a list position. A destination that is
  // already in a list loses its links here, so pass one that stands alone.
  destination->next = destination->previous = nullptr;
  destination->name = name.release();
  destination->units = units.release();
  return destination;
} TAVIRON_GUARD(err, nullptr)

void esen_WaveLengthMappingFree(Esen_WaveLengthMapping **mapping) try {
  // Does not unlink the mapping from its neighbours; a member of a list has to be taken out first.
  if (!mapping || !*mapping) return;
  emsc_HeapFree((*mapping)->name);
  emsc_HeapFree((*mapping)->units);
  emsc_HeapFreeEx(mapping);
} TAVIRON_GUARD_QUIET_VOID

void esen_WaveLengthMappingListFree(Esen_WaveLengthMapping **list) try {
  if (!list) return;
  // The head moves on before the mapping is freed, because next could not be read afterwards.
  // *list ends as null, and a null or empty list does nothing.
  while (Mapping *m = *list) {
    *list = m->next;
    esen_WaveLengthMappingFree(&m);
  }
} TAVIRON_GUARD_QUIET_VOID

void esen_SensorImageQuery(const char *imageFile, Estr_StringList **sensorNames, int32_t *index,
                           Eerr_ErrorReport **err) try {
  static const char *reporter = "esen_SensorImageQuery";
  lower::Clear(err);
  lower::LayerNamesPtr names = StartQuery(imageFile, sensorNames, index, reporter, 100, err);
  if (!names) return;
  bool added = true;
  // A sensor is offered when it has as many bands as the image has layers. The walk reports
  // success even when visit stopped it over a failed append, so added is tested as well.
  if (!ForEachSensor(reporter, 107, 116, err, [&](Sensor &sensor) {
        added = sensor->bandCount != names->count ||
                Append(sensorNames, sensor->sensorName, reporter, 122, "Unable to add sensor name to list.", err);
        // True ends the walk, here only after a failed append; sensors that do not match carry on.
        return !added;
      }) ||
      !added)
    return;
  // Added last, so a query that succeeds has at least this entry. A failure on the way leaves the
  // names appended so far in the list, for the caller to free.
  Append(sensorNames, ESEN_CHOICE_CUSTOM, reporter, 130, "Unable to add sensor name to list.", err);
} TAVIRON_GUARD_VOID(err)

void esen_SensorWaveLengthMappingQuery(const char *imageFile, const char *sensorName, Estr_StringList **choices,
                                       int32_t *defaultIndex, Eerr_ErrorReport **err) try {
  static const char *reporter = "esen_SensorWaveLengthMappingQuery";
  lower::Clear(err);
  lower::LayerNamesPtr names = StartQuery(imageFile, choices, defaultIndex, reporter, 168, err);
  if (!names) return;
  if (!IsNoSensor(sensorName)) {
    Sensor sensor;
    // A sensor name that no file carries is not an error: sensor stays null and only the general
    // choices follow.
    if (!FindSensor(sensorName, reporter, 179, 184, sensor, err)) return;
    lower::CalleeReport inner;
    if (sensor && !SensorBandCombosGet(*sensor, choices, &inner)) {
      lower::ReportChained(err, inner, reporter, 190, "Unable to get band combinations for sensor.");
      return;
    }
    if (sensor && !SensorWaveLengthMappingsGet(*sensor, choices, &inner)) {
      lower::ReportChained(err, inner, reporter, 194, "Unable to get sensor wave length mappings.");
      return;
    }
  }
  // The layer-name and desktop choices need three layers to draw on.
  if (names->count >= 3) {
    Bands bands;
    if (LayerNamesToRGB(*names, bands, nullptr)) {
      if (!Append(choices, ESEN_CHOICE_LAYER_NAMES, reporter, 213, kNotAdded, err)) return;
      // The entry just appended becomes the default: after two combinations and one mapping it has
      // index 3. Without it the default stays 0, the first entry.
      if (defaultIndex) *defaultIndex = (*choices)->count - 1;
    }
    if (!Append(choices, ESEN_CHOICE_DESKTOP_RGB, reporter, 220, kNotAdded, err) ||
        !Append(choices, ESEN_CHOICE_DESKTOP_BGR, reporter, 224, kNotAdded, err))
      return;
  }
  if (Append(choices, ESEN_CHOICE_PREFERENCE, reporter, 230, kNotAdded, err))
    Append(choices, ESEN_CHOICE_CUSTOM, reporter, 235, kNotAdded, err);
} TAVIRON_GUARD_VOID(err)

void esen_SensorWaveLengthMappingAsRGB(const char *imageFile, const char *sensorName, const char *choice,
                                       int32_t *red, int32_t *green, int32_t *blue, Eerr_ErrorReport **err) try {
  static const char *reporter = "esen_SensorWaveLengthMappingAsRGB";
  lower::Clear(err);
  Bands bands;
  // Sets the outputs to -1 at once, so each return before a later Put, with or without a report,
  // leaves them so.
  Put(bands, red, green, blue);
  if (!choice || estr_Eqic(choice, ESEN_CHOICE_CUSTOM)) return;
  // The fixed choices are tested before the sensor's own names, so a band combination that bears
  // one of these names is not reached.
  if (estr_Eqic(choice, ESEN_CHOICE_PREFERENCE)) {
    lower::LayerNamesPtr names = ReadLayerNames(imageFile, reporter, 285, err);
    if (!names) return;
    bands = PreferredBands(names->count);
    if (WithinImage(bands, names->count, imageFile, reporter, 287, err)) Put(bands, red, green, blue);
  } else if (estr_Eqic(choice, ESEN_CHOICE_LAYER_NAMES)) {
    lower::LayerNamesPtr names = ReadLayerNames(imageFile, reporter, 347, err);
    lower::CalleeReport inner;
    if (!names) return;
    if (!LayerNamesToRGB(*names, bands, &inner)) {
      lower::ReportChained(err, inner, reporter, 351, "Unable to get bands for RGB.");
      return;
    }
    // These bands are indexes into the layer names just read, so they need no range check.
    Put(bands, red, green, blue);
  } else if (estr_Eqic(choice, ESEN_CHOICE_DESKTOP_RGB)) {
    // The image is not read for the two desktop choices; the query offers them only from three
    // layers up.
    Put(Bands{{0, 1, 2}}, red, green, blue);
  } else if (estr_Eqic(choice, ESEN_CHOICE_DESKTOP_BGR)) {
    Put(Bands{{2, 1, 0}}, red, green, blue);
  } else if (sensorName && !estr_Eqic(sensorName, ESEN_SENSOR_UNKNOWN)) {
    Sensor sensor;
    // An unknown sensor ends here without a report, and the outputs stay -1.
    if (!FindSensor(sensorName, reporter, 372, 377, sensor, err) || !sensor) return;
    bool combination = false;
    // Combinations come before mappings, as in the query's list, so a name found in both means the
    // combination.
    for (int32_t i = 0; i < sensor->bandComboCount && sensor->bandCombos && !combination; ++i) {
      const Esaf_BandCombo &combo = sensor->bandCombos[i];
      if (etxt_Text_strcmp(combo.name, choice) == 0) {
        // A combination's numbers are used unchanged, as band indexes from 0.
        bands = Bands{{combo.red, combo.green, combo.blue}};
        combination = true;
      }
    }
    if (!combination) {
      lower::CalleeReport inner;
      // Reached only when no combination matched, so the choice must then be a mapping's name, and
      // an unknown one is reported.
      const Mapping *mapping = WaveLengthMappingGet(choice, &inner);
      if (!mapping) {
        lower::ReportChained(err, inner, reporter, 407, "Unable to get wave length mapping %s", choice);
        return;
      }
      if (!SensorWaveLengthMappingToRGB(*sensor, *mapping, bands, &inner)) {
        lower::ReportChained(err, inner, reporter, 412, "Unable to map wave lengths to RGB.");
        return;
      }
    }
    // The sensor's bands are the image's only as far as the image has layers.
    lower::LayerNamesPtr names = ReadLayerNames(imageFile, reporter, 414, err);
    // The check comes before the outputs are written: a band beyond the image's layers is reported
    // and the outputs stay -1.
    if (names && WithinImage(bands, names->count, imageFile, reporter, 416, err)) Put(bands, red, green, blue);
  }
} TAVIRON_GUARD_VOID(err)

char *esen_SensorRGBAsWaveLengthMapping(const char *, const char *, int32_t, int32_t, int32_t, void *,
                                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The arguments before err are not read, so the answer is the custom choice for any bands. The
  // text is a fresh heap copy that the caller frees; null means out of memory.
  char *custom = estr_Duplicate(ESEN_CHOICE_CUSTOM);
  if (!custom) lower::Report(err, "esen_SensorRGBAsWaveLengthMapping", 1, "Out of memory");
  return custom;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
