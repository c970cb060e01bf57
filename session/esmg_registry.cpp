// The product's registry key: its path, the default environment table and the registry value
// "Environment" that lists the variables every program of the product sets up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ereg.h"
#include "esmg.h"
#include "esmg_frame_internal.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace {

// This default and the version below are used in three places: the path, the component getters,
// and the value passed to those getters' guards. Being literals, they can be handed out without an
// allocation.
constexpr const char *kDefaultProduct = "TAVIRON";
constexpr const char *kDefaultVersion = "10";
constexpr const char *kEnvironmentValue = "Environment";

// Process-wide, fixed on first use: the path is made once (the components it takes are filled with
// their defaults then, so later sets are ignored, as they would be after the getters), and the text
// handed out stays valid. One lock
// for all of it, as threads ask for the path at once.
struct RegistryPath {
  // Not recursive: code that holds it must not call another of the path or component functions,
  // since each of them takes it too.
  std::mutex lock;
  // Empty means not chosen yet. Once it holds text it is not assigned again, which is why a getter
  // can return its c_str() after the lock is released; the version follows the same rule.
  std::string product;
  std::string version;
  std::string override;
  // Kept apart from the override text because an empty override can mean "not looked up yet" or
  // "looked up and not set". With the flag the environment is asked once, and a later change of
  // the variable has no effect.
  bool overrideRead = false;
  // Empty until the first request. Both assignments test for that, so the buffer behind the
  // pointer handed out is not replaced.
  std::string path;
};

RegistryPath &R() {
  // Allocated and never deleted, so the lock and the texts handed out can still be used by code
  // that runs during static destruction at exit.
  static RegistryPath *state = new RegistryPath;
  return *state;
}

// The default environment: a variable a line, "+" marking the lists whose meaning belongs to the
// callers of esmg_DefaultEnvironmentGet. Paths use this platform's separator.
#define TAVIRON_PLUGIN_LIST(name, folder) name "=$PERSONAL/" folder ";$TAVIRON_HOME_PATH/usr/lib/$ARCHM_PATH/" folder
// Callers of esmg_DefaultEnvironmentGet receive this array without a length and find its end by
// the empty string, so that string must stay last and no entry before it may be empty. An entry
// with an empty value still has its name and "=".
constexpr const char *kDefaultEnvironment[] = {
    "NORIX_LIBRARY_PATH=$TAVIRON_HOME/usr/lib/$ARCHM",
    "NORIX_VIEWER=$TAVIRON_HOME/bin/$ARCHM/viewer",
    "NORIX_VECTFILE_LINK_PATH=$PERSONAL/norix_vectfile_link_loc",
    "NORIX_BIN_PATH=$PERSONAL;$TAVIRON_HOME_PATH/bin/$ARCHM_PATH",
    "NORIX_ICON_PATH=$PERSONAL;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/icons;$TAVIRON_HOME_PATH/icons/ewkspace",
    "NORIX_SCRIPT_PATH=$PERSONAL;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/scripts/$ARCHM;$TAVIRON_HOME_PATH/scripts",
    "NORIX_MODEL_PATH=$PERSONAL;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/etc/models",
    "+NORIX_PROJECTIONS_PATH=$PERSONAL;$TAVIRON_HOME_PATH/fixes;$TAVIRON_HOME_PATH/etc;$TAVIRON_HOME/bin/$ARCHM_PATH",
    "+NORIX_PROJECTION_PATH=$PERSONAL/projections;$TAVIRON_HOME_PATH/fixes;$TAVIRON_HOME_PATH/etc/projections",
    "NORIX_EXPRO_PATH=$PERSONAL;$TAVIRON_HOME_PATH/etc/expro",
    "NORIX_EXPRO_DIR=$TAVIRON_HOME/etc/expro",
    "NORIX_ETC_PATH=$PERSONAL;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/etc",
    "NORIX_INSTALL_PATH=$TAVIRON_HOME/install",
    "+NORIX_COLOR_PATH=$PERSONAL/Colors;$TAVIRON_HOME_PATH/etc/Colors",
    "+NORIX_ARROWSTYLE_PATH=$PERSONAL/Arrows;$TAVIRON_HOME_PATH/etc/Arrows",
    "+NORIX_LINESTYLE_PATH=$PERSONAL/LineStyles;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/etc/LineStyles",
    "+NORIX_FILLSTYLE_PATH=$PERSONAL/FillStyles;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/etc/FillStyles",
    "+NORIX_TEXTSTYLE_PATH=$PERSONAL/TextStyles;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/etc/TextStyles",
    "+NORIX_SYMBOL_PATH=$PERSONAL/Symbols;$TAVIRON_HOME/fixes;$TAVIRON_HOME_PATH/etc/Symbols;$PERSONAL;$TAVIRON_HOME_PATH/etc",
    "NORIX_FONT_PATH=$PERSONAL/fonts;$TAVIRON_HOME_PATH/etc/fonts",
    "NORIX_HELP_DIR=$TAVIRON_HOME/help",
    "NORIX_DLL_DIR=$TAVIRON_HOME/usr/lib/$ARCHM",
    TAVIRON_PLUGIN_LIST("NORIX_RASTER_FORMATS_PATH", "RasterFormats"),
    TAVIRON_PLUGIN_LIST("NORIX_VECTOR_FORMATS_PATH", "VectorFormats"),
    TAVIRON_PLUGIN_LIST("NORIX_NON_STANDARD_OBJECTS_PATH", "NonStandardObjects"),
    TAVIRON_PLUGIN_LIST("NORIX_DBCONNECT_PATH", "DBConnect"),
    TAVIRON_PLUGIN_LIST("NORIX_FONT_SERVERS_PATH", "FontServers"),
    TAVIRON_PLUGIN_LIST("NORIX_FILE_FILTERS_PATH", "FileFilters"),
    TAVIRON_PLUGIN_LIST("NORIX_GEOMETRIC_MODELS_PATH", "GeometricModels"),
    TAVIRON_PLUGIN_LIST("NORIX_RESAMPLE_METHODS_PATH", "ResampleMethods"),
    TAVIRON_PLUGIN_LIST("NORIX_GEOMODEL_INTERFACES_PATH", "GeomodelInterfaces"),
    TAVIRON_PLUGIN_LIST("NORIX_BLOCKMODEL_INTERFACES_PATH", "BlockmodelInterfaces"),
    TAVIRON_PLUGIN_LIST("NORIX_VIRTUAL_LAYERS_PATH", "VirtualLayers"),
    TAVIRON_PLUGIN_LIST("NORIX_VIRTUAL_MODELS_PATH", "VirtualModels"),
    TAVIRON_PLUGIN_LIST("NORIX_VIRTUAL_EXPORTS_PATH", "VirtualExports"),
    "NORIX_DYNAMIC_MOVIES_DIR=$TAVIRON_HOME/usr/lib/$ARCHM/DynamicMovies",
    TAVIRON_PLUGIN_LIST("NORIX_APPLICATION_FUNCTIONS_PATH", "ApplicationFunctions"),
    "NORIX_PDF_PATH=$PERSONAL;$TAVIRON_HOME/fixes;$TAVIRON_HOME/defaults/$ARCH;$TAVIRON_HOME_PATH/defaults",
    TAVIRON_PLUGIN_LIST("NORIX_PUSHBROOM_SENSORINFO_PATH", "Pushbroom_SI"),
    TAVIRON_PLUGIN_LIST("NORIX_SPECTRUM_READER_PATH", "SpectrumReaders"),
    TAVIRON_PLUGIN_LIST("NORIX_IMAGESPECTROSCOPY_PREPROCESS_PATH", "IS_Preprocesses"),
    TAVIRON_PLUGIN_LIST("NORIX_IMAGESPECTROSCOPY_TASK_PATH", "IS_Tasks"),
    "+NORIX_PREFERENCES_PATH=$TAVIRON_HOME_PATH/defaults;$PERSONAL",
    "+NORIX_BATCH_DIR=$PERSONAL",
    "NORIX_STYLE_PATH=$PERSONAL;$TAVIRON_HOME_PATH/etc",
    "NORIX_TM_PALLETTE_PATH=$TAVIRON_HOME/defaults/$ARCH;$TAVIRON_HOME_PATH/defaults",
    "TMPATH=$TAVIRON_HOME/etc/terramodel/$ARCH",
    "NORIX_EXPRO_EXC_NAME=exprojections",
    "NORIX_DEVICES_PATH=$TAVIRON_HOME_PATH/devices/$ARCHM_PATH;$TAVIRON_HOME_PATH/devices",
    "NORIX_CFG_PATH=$VOD_GLOBAL_DATA/devices/$ARCHM_PATH;$VOD_GLOBAL_DATA/etc;$PERSONAL",
    "NORIX_CFG_DATABASES=",
    "ARCHOME=$TAVIRON_HOME/archome/$ARCHM_PATH",
    "SDE_HOME=$TAVIRON_HOME/archome/$ARCHM_PATH/bin",
    "NORIX_ESRI_BIN_PATH=$TAVIRON_HOME/archome/$ARCHM_PATH/bin",
    "NORIX_VOSKA_CLASS_PATH=$TAVIRON_HOME/voskahome;$TAVIRON_HOME/voskahome/libs",
    "NORIX_BRELAN_CLASS_PATH=$TAVIRON_HOME/brlhome;$TAVIRON_HOME/brlhome/lib",
    "NORIX_SENSORML_CLASS_PATH=$TAVIRON_HOME/SensorML",
    "NORIX_JAVA_CLASSPATH=$NORIX_VOSKA_CLASS_PATH;$NORIX_BRELAN_CLASS_PATH;$NORIX_SENSORML_CLASS_PATH",
    "",
};
#undef TAVIRON_PLUGIN_LIST
// Adjacent string literals join, so a comma forgotten between two entries would silently make one
// entry of both; the count catches that. Adding or removing a variable means changing the number
// here.
static_assert(std::size(kDefaultEnvironment) == 59, "58 entries and the empty one that ends them");

// Text without "=" counts as a name as a whole, because find then gives npos and substr takes
// everything.
std::string EntryName(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// The format must hold exactly two %s, filled with the product and then the version. Both getters
// take the path lock, so this must not be called while it is held.
void Warn(const char *format) {
  const std::string text = lower::Format(format, esmg_RegistryPathProductComponentGet(),
                                         esmg_RegistryPathVersionComponentGet());
  esmg_MessageBox(text.c_str(), esmg_RegistryPathProductComponentGet(),
                  ESMG_MB_ICONERROR | ESMG_MB_TASKMODAL);
}

// The value's bytes: EREG_OK, EREG_NOT_FOUND, or the code of a value that is there but cannot be
// read.
int32_t ReadValue(Ereg_Key *key, const char *name, std::string &bytes) {
  // Starting with this code lets the loop run the first time; afterwards it means that the buffer
  // was too small.
  int32_t read = EREG_MORE_DATA;
  for (int attempt = 0; attempt < 4 && read == EREG_MORE_DATA; ++attempt) { // the value may change between the two reads
    // The first query passes no buffer and only learns the size; the second fills a buffer of that
    // size. If the value grew from 30 to 40 bytes in between, the second query reports
    // EREG_MORE_DATA and the loop asks for the size again.
    uint32_t size = 0;
    read = ereg_QueryValue(key, name, nullptr, nullptr, &size);
    if (read != EREG_OK) return read;
    bytes.assign(size, '\0');
    read = ereg_QueryValue(key, name, nullptr, bytes.data(), &size);
    // The value may have shrunk since its size was asked, so the zeros left at the end of the
    // buffer are cut off.
    if (read == EREG_OK) bytes.resize(size);
  }
  // After four attempts on a value that keeps growing this is EREG_MORE_DATA, which callers must
  // treat as a failed read. The buffer then holds no usable value.
  return read;
}

// The registry entries with the default entries they lack, both taken in the order of their
// names; true when a default entry was added.
bool Merge(std::vector<std::string> entries, std::vector<std::string> defaults,
           std::vector<std::string> &merged) {
  // Only the names are compared, byte by byte and with case. Entries that differ just in their
  // values therefore count as the same variable.
  const auto byName = [](const std::string &a, const std::string &b) { return EntryName(a) < EntryName(b); };
  // The merge below needs both lists in this order. A stable sort also keeps registry entries that
  // share a name in the sequence they had.
  std::stable_sort(entries.begin(), entries.end(), byName);
  std::stable_sort(defaults.begin(), defaults.end(), byName);
  bool changed = false;
  std::size_t i = 0, j = 0;
  while (i < entries.size() || j < defaults.size()) {
    // The end tests come first so that neither list is read past its end. For example, registry
    // entries B and D with defaults A, B and C give A (default), B (registry), C (default), D
    // (registry), and the result is true.
    if (j == defaults.size() || (i < entries.size() && byName(entries[i], defaults[j]))) {
      merged.push_back(entries[i++]);
    } else if (i == entries.size() || byName(defaults[j], entries[i])) {
      merged.push_back(defaults[j++]);
      changed = true;
    } else { // the same name: the registry's entry stays
      merged.push_back(entries[i++]);
      // The default is used up together with the registry's entry. A second registry entry of the
      // same name then meets a later default and is kept as well.
      ++j;
    }
  }
  // False means that merged holds just the registry's own entries, perhaps in another order, so
  // there is nothing worth writing back.
  return changed;
}

} // namespace

namespace taviron::session {

bool ProductKeyValue(const char *name, std::string &bytes) {
  Ereg_Key *key = nullptr;
  if (ereg_OpenKey(esmg_RegistryPathGet(), 0, &key) != EREG_OK) return false;
  // The buffer may have been resized even when the read fails, so callers may use the bytes only
  // after a true result.
  const bool read = ReadValue(key, name, bytes) == EREG_OK;
  ereg_CloseKey(key);
  return read;
}

// The "+" marks are taken off here, as the names must match those in the registry: with the mark
// left on, such a variable would never be found there and would be added under a wrong name. The
// empty last entry is skipped.
std::vector<std::string> DefaultEnvironment() {
  std::vector<std::string> entries;
  for (const char *entry : kDefaultEnvironment)
    if (*entry) entries.emplace_back(entry[0] == '+' ? entry + 1 : entry);
  return entries;
}

// Splits a list of zero-terminated texts that ends with an empty one. The nine bytes of "A=1",
// zero, "B=2", zero, zero give two strings: the offsets go 0, 4, 8, and the zero at 8 stops the
// loop.
std::vector<std::string> MultiStrings(const unsigned char *bytes, std::size_t size) {
  std::vector<std::string> strings;
  for (std::size_t at = 0; at < size && bytes[at];) {
    const auto *text = reinterpret_cast<const char *>(bytes + at);
    // Bounded by the bytes that remain, so a last text without its zero is still taken whole and
    // nothing beyond size is read. The offset then passes size and the loop ends.
    const std::size_t length = strnlen(text, size - at);
    strings.emplace_back(text, length);
    at += length + 1;
  }
  return strings;
}

// The reverse of MultiStrings. No text may be empty, since its lone zero would read back as the
// end of the list; an empty vector gives a single zero byte.
std::string MultiStringBytes(const std::vector<std::string> &strings) {
  std::string bytes;
  for (const std::string &text : strings) {
    // Going through c_str() cuts a text at a zero inside it, which would otherwise split it into
    // two entries.
    bytes += text.c_str();
    bytes += '\0';
  }
  bytes += '\0';
  return bytes;
}

} // namespace taviron::session

extern "C" {

const char *esmg_RegistryPathGet(void) try {
  RegistryPath &r = R();
  const std::lock_guard hold(r.lock);
  if (!r.overrideRead) {
    r.overrideRead = true;
    if (const char *value = std::getenv("REGISTRY_BASE_PATH_OVERRIDE")) r.override = value;
  }
  // The override replaces the whole path, not just its first part, and leaves the components as
  // they are. An override set to empty text counts as none.
  if (r.path.empty() && !r.override.empty()) r.path = r.override;
  if (r.path.empty()) {
    // The defaults are filled in here rather than through the component getters, which would try
    // to take the lock already held. With neither component set the path becomes
    // SOFTWARE\NORIX\TAVIRON\10.
    if (r.product.empty()) r.product = kDefaultProduct;
    if (r.version.empty()) r.version = kDefaultVersion;
    r.path = lower::Format("SOFTWARE\\NORIX\\%s\\%s", r.product.c_str(), r.version.c_str());
  }
  return r.path.c_str();
} TAVIRON_GUARD_QUIET(nullptr)

void esmg_RegistryPathProductComponentSet(const char *text) try {
  RegistryPath &r = R();
  const std::lock_guard hold(r.lock);
  // The first text that is not empty wins; null and "" leave the component open for a later call.
  if (text && r.product.empty()) r.product = text;
} TAVIRON_GUARD_QUIET_VOID

void esmg_RegistryPathVersionComponentSet(const char *text) try {
  RegistryPath &r = R();
  const std::lock_guard hold(r.lock);
  if (text && r.version.empty()) r.version = text;
} TAVIRON_GUARD_QUIET_VOID

const char *esmg_RegistryPathProductComponentGet(void) try {
  RegistryPath &r = R();
  const std::lock_guard hold(r.lock);
  // Storing the default, rather than just returning it, settles the component: the path made later
  // uses the same text the caller was given.
  if (r.product.empty()) r.product = kDefaultProduct;
  return r.product.c_str();
} TAVIRON_GUARD_QUIET(kDefaultProduct)

const char *esmg_RegistryPathVersionComponentGet(void) try {
  RegistryPath &r = R();
  const std::lock_guard hold(r.lock);
  if (r.version.empty()) r.version = kDefaultVersion;
  return r.version.c_str();
} TAVIRON_GUARD_QUIET(kDefaultVersion)

const char *esmg_RegistryPathGetVOD(void) try { return "SOFTWARE\\NORIX\\KVT\\10"; } TAVIRON_GUARD_QUIET(nullptr)

const char *const *esmg_DefaultEnvironmentGet(void) try { return kDefaultEnvironment; } TAVIRON_GUARD_QUIET(nullptr)

void esmg_RegistrySetDefaultEnvironmentValuesIfNecessary(void) try {
  using namespace taviron::session;
  const std::vector<std::string> defaults = DefaultEnvironment();
  const std::string path = esmg_RegistryPathGet();
  Ereg_Key *key = nullptr;
  std::string bytes;
  if (ereg_OpenKey(path.c_str(), 0, &key) != EREG_OK) {
    // The run goes on after this warning with no bytes read, so it still tries to open the key for
    // writing and store the full defaults.
    Warn("Warning: Cannot access the Registry database for '%s - %s', it does not appear to have "
         "been installed correctly");
  } else if (const int32_t read = ReadValue(key, kEnvironmentValue, bytes); read != EREG_OK) {
    // A failed read can leave a buffer of zeros behind; emptied, it leads to the plain defaults
    // below.
    bytes.clear();
    // A value that is there but cannot be read is left as it is: the defaults written over it
    // would drop the entries it holds.
    if (read != EREG_NOT_FOUND) {
      ereg_CloseKey(key);
      return;
    }
  }
  ereg_CloseKey(key);
  std::vector<std::string> value;
  // Two bytes cannot hold even a one-letter name, its "=" and the closing zero, so such a value is
  // treated as an empty list and replaced by the defaults.
  if (bytes.size() <= 2)
    value = defaults;
  else if (!Merge(MultiStrings(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()),
                  defaults, value))
    return;
  // Write access is asked for only now, when something has to be stored; a value that already
  // names every default variable has returned above.
  Ereg_Key *writable = nullptr;
  if (ereg_OpenKey(path.c_str(), 1, &writable) != EREG_OK) {
    Warn("Warning: Cannot open the Registry database for '%s - %s' in order to update it with "
         "default environment values");
    return;
  }
  const std::string updated = MultiStringBytes(value);
  // The size counts the zeros after each entry and the one that ends the list, as they are part of
  // the stored value. The entries go in unexpanded, with names such as $PERSONAL still in them.
  if (ereg_SetValue(writable, kEnvironmentValue, EREG_MULTI_SZ, updated.data(),
                    static_cast<uint32_t>(updated.size())) != EREG_OK)
    Warn("Warning: Cannot update the Registry database for '%s - %s' with default environment "
         "values");
  ereg_CloseKey(writable);
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
