// The digitizing tablet's operations: open from the capability file, initialisation, modes,
// points read on prompt or streamed, the menu template, buttons, callbacks and close.
#include "etab_internal.h"

#include "efga.h"
#include "egda.h"
#include "egda_points.h"
#include "emsc.h"
#include "eprj.h"
#include "internal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

namespace lower = taviron::lower;
namespace etab = taviron::etab;

namespace {

// Turns a capability-file entry into an open tablet and brings its points to the program in two
// ways. On prompt, etab_GetPoint calls etab_GetPointRaw, which sends the prompt command and parses
// the answer, and then looks the point up in the menu template. Streamed bytes reach
// etab_StreamHandler, which gathers them in the tablet's line buffer and passes complete records
// to HandleRecord for the callbacks. A tablet is opened, initialised, used and closed in that
// order; etab_InitTabletDigitizer does the first two steps and prepares the transform. FreeTablet
// releases the tablet, also after a failed open.
constexpr const char *kOpen = "etab_OpenTablet";

// Exchanges of a record format's directives while it is parsed.
class TabletIo final : public etab::RecordIo {
public:
  explicit TabletIo(Etab_Tablet *tablet) : tablet_(tablet) {}
  bool WaitFor(char character, Eerr_ErrorReport **err) override {
    int32_t passed = 0;
    // No buffer is given, so the characters read on the way to the awaited one are not kept; only
    // a negative result counts as failure.
    return etab_Read(tablet_, nullptr, 0, &passed, character, err) >= 0;
  }
  bool Send(const char *text, int32_t length, Eerr_ErrorReport **err) override {
    return etab_Write(err, tablet_, text, length) >= 0;
  }

private:
  Etab_Tablet *tablet_;
};

void FreeText(char *&text) {
  emsc_HeapFree(text);
  text = nullptr;
}

// The tablets made and not yet freed. A message the reader posted just before its tablet was
// closed is still answered with the tablet's address: the stream handler takes only a tablet
// found here. (Made once and never destroyed: a handler may run as the process ends.)
struct LiveTablets {
  std::mutex mutex;
  std::unordered_set<const Etab_Tablet *> tablets;
};
LiveTablets &Live() {
  // The language runs this initialisation once even when two threads arrive together; after that
  // the mutex guards the set.
  static LiveTablets *const live = new LiveTablets;
  return *live;
}
void MarkLive(const Etab_Tablet *tablet) {
  LiveTablets &live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.tablets.insert(tablet);
}
void UnmarkLive(const Etab_Tablet *tablet) {
  LiveTablets &live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.tablets.erase(tablet);
}
// Compares the address alone and never looks into the tablet, so it can be asked about a pointer
// whose memory is already freed.
bool IsLive(const Etab_Tablet *tablet) {
  LiveTablets &live = Live();
  std::lock_guard<std::mutex> lock(live.mutex);
  return live.tablets.count(tablet) != 0;
}

// Frees everything the tablet holds but its port, then the tablet.
void FreeTablet(Etab_Tablet *tablet) {
  if (!tablet) return;
  // Taken out of the set before anything is freed, so that etab_StreamHandler turns a late message
  // away instead of reading a half-freed tablet.
  UnmarkLive(tablet);
  etab_TtyFree(tablet->tty);
  for (char **text : {&tablet->initCommand, &tablet->resetCommand, &tablet->promptCommand, &tablet->streamCommand,
                      &tablet->pointCommand, &tablet->lineSettings, &tablet->tabletName, &tablet->deviceName})
    FreeText(*text);
  // The key and cell counts rise only as their labels are allocated, so a tablet given up halfway
  // through ReadKeys or ReadTemplate frees just the labels it got.
  for (int32_t i = 0; i < tablet->formatCount; ++i) emsc_HeapFree(tablet->formats[i]);
  emsc_HeapFree(tablet->formats);
  for (int32_t i = 0; i < tablet->keyCount; ++i) emsc_HeapFree(tablet->keys[i].label);
  emsc_HeapFree(tablet->keys);
  for (int32_t i = 0; i < tablet->cellCount; ++i) emsc_HeapFree(tablet->cells[i].label);
  emsc_HeapFree(tablet->cells);
  emsc_HeapFree(tablet->rawCallbacks);
  emsc_HeapFree(tablet->callbacks);
  egda_BaseDataDelete(tablet->pointIn, nullptr);
  egda_BaseDataDelete(tablet->pointOut, nullptr);
  efga_PolynomialDelete(tablet->polynomial, nullptr);
  if (tablet->projection) {
    eprj_ProjectionQuit(tablet->projection);
    eprj_ProjectionFree(&tablet->projection);
  }
  emsc_HeapFree(tablet);
}

// A string field of the entry: false with the open's report when the lookup fails or, for a
// field the open needs, when it is missing.
bool ReadString(const char *entry, const char *name, bool needed, int32_t code, const char *message, char *&out,
                Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  out = etab_GetString(entry, name, &inner);
  // A missing optional field is no failure: out is then null and the result true, so code that
  // uses such a field must expect null. A string that is found belongs to the caller.
  if (inner || (needed && !out)) {
    lower::ReportChained(err, inner, kOpen, code, "%s", message);
    return false;
  }
  return true;
}

// A one-character heap string.
char *Label(char c) {
  // Only the first of the two bytes is written; the terminator depends on emsc_HeapMalloc handing
  // out zeroed memory.
  char *label = static_cast<char *>(emsc_HeapMalloc(2));
  if (label) label[0] = c;
  return label;
}

// Two digits of a bi or tn text at the place's offset.
int32_t TwoDigits(const char *text, std::size_t at) {
  // Copied out so that atoi stops after two characters, whatever follows them in the text.
  const char digits[3] = {text[at], text[at + 1], '\0'};
  return std::atoi(digits);
}

bool ReadKeys(Etab_Tablet *tablet, const char *entry, Eerr_ErrorReport **err) {
  char *labels = nullptr, *codes = nullptr, *numbers = nullptr;
  lower::HeapPtr<char> holdLabels, holdCodes, holdNumbers;
  if (!ReadString(entry, "ky", true, 17, "Unable to get -ky- info in the digcap file.", labels, err)) return false;
  holdLabels.reset(labels);
  if (!ReadString(entry, "kc", true, 18, "Unable to get -kc- info in the digcap file.", codes, err)) return false;
  holdCodes.reset(codes);
  if (!ReadString(entry, "bi", true, 19, "Unable to get -bi- info in the digcap file.", numbers, err)) return false;
  holdNumbers.reset(numbers);
  // After the skipped first character: one code per button, a label at the same place, two
  // digits every three characters.
  const std::size_t buttons = std::strlen(codes) > 0 ? std::strlen(codes) - 1 : 0;
  if (buttons == 0) {
    lower::Report(err, kOpen, 18, "Unable to get -kc- info in the digcap file.");
    return false;
  }
  if (std::strlen(labels) < buttons + 1) {
    lower::Report(err, kOpen, 17, "Unable to get -ky- info in the digcap file.");
    return false;
  }
  // The last pair of digits ends at index 3 * buttons - 1, so this length keeps TwoDigits inside
  // the text: two buttons read up to index 5 and need six characters.
  if (std::strlen(numbers) < 3 * buttons) {
    lower::Report(err, kOpen, 19, "Unable to get -bi- info in the digcap file.");
    return false;
  }
  tablet->keys = static_cast<Etab_ButtonKey *>(emsc_HeapMalloc(buttons * sizeof(Etab_ButtonKey)));
  if (!tablet->keys) {
    lower::Report(err, kOpen, 21, "Unable to allocate read keys \t\t\t\t\tstructure.");
    return false;
  }
  // With codes x12, labels xAB and numbers x01 02, two buttons come out: code 1 with label A and
  // number 1, and code 2 with label B and number 2, the numbers read at offsets 1 and 4.
  // ParseRecord later looks for the code in a record and yields the number.
  for (std::size_t i = 0; i < buttons; ++i) {
    Etab_ButtonKey &key = tablet->keys[i];
    key.label = Label(labels[i + 1]);
    if (!key.label) {
      lower::Report(err, kOpen, 20, "Unable to allocate read format structure.");
      return false;
    }
    ++tablet->keyCount;
    key.code = codes[i + 1];
    key.number = TwoDigits(numbers, 1 + 3 * i);
  }
  return true;
}

bool ReadTemplate(Etab_Tablet *tablet, const char *entry, Eerr_ErrorReport **err) {
  char *labels = nullptr, *numbers = nullptr;
  lower::HeapPtr<char> holdLabels, holdNumbers;
  if (!ReadString(entry, "tk", true, 22, "Unable to get -tk- info in the digcap \t\t\t\t\t file.", labels, err)) return false;
  holdLabels.reset(labels);
  if (!ReadString(entry, "tn", true, 23, "Unable to get -tn- info in the digcap\t\t\t\t\t file.", numbers, err)) return false;
  holdNumbers.reset(numbers);
  lower::CalleeReport inner;
  tablet->columns = etab_GetNumber("nx", entry, &inner);
  if (inner || tablet->columns < 0) {
    lower::ReportChained(err, inner, kOpen, 24, "Unable to get -nx- info in the digcap \t\t\t\t\tfile.");
    return false;
  }
  tablet->rows = etab_GetNumber("ny", entry, &inner);
  if (inner || tablet->rows < 0) {
    lower::ReportChained(err, inner, kOpen, 25, "Unable to get -ny- info in the digcap \t\t\t\t\tfile.");
    return false;
  }
  const std::size_t cells = std::strlen(labels) > 0 ? std::strlen(labels) - 1 : 0;
  // The product is taken in 64 bits, so large nx and ny cannot overflow into a false match. A tk
  // text of 13 characters gives 12 cells, which fits 4 columns by 3 rows.
  if (cells == 0 || static_cast<int64_t>(cells) != static_cast<int64_t>(tablet->columns) * tablet->rows) {
    lower::Report(err, kOpen, 26, "Error in template definition in the \t\t\t\t\tdigcap file.");
    return false;
  }
  if (std::strlen(numbers) < 3 * cells) {
    lower::Report(err, kOpen, 23, "Unable to get -tn- info in the digcap\t\t\t\t\t file.");
    return false;
  }
  // One cell more than there are labels: the last one is the area that etab_GetPoint tests first
  // and etab_InitTemplate returns.
  tablet->cells = static_cast<Etab_TemplateCell *>(emsc_HeapMalloc((cells + 1) * sizeof(Etab_TemplateCell)));
  if (!tablet->cells) {
    lower::Report(err, kOpen, 27, "Unable to allocate read template structure.");
    return false;
  }
  for (std::size_t i = 0; i < cells; ++i) {
    Etab_TemplateCell &cell = tablet->cells[i];
    cell.label = Label(labels[i + 1]);
    if (!cell.label) {
      lower::Report(err, kOpen, 28, "Unable to allocate read format structure.");
      return false;
    }
    ++tablet->cellCount;
    cell.number = TwoDigits(numbers, 1 + 3 * i);
  }
  tablet->cells[cells].number = -1; // the whole area
  ++tablet->cellCount;
  return true;
}

// The line settings of br: after the first "#" the baud rate, one space, the data bits and the
// parity.
bool LineSettings(const char *text, int32_t &baud, int32_t &byteSize, int32_t &parity) {
  const char *hash = std::strchr(text, '#');
  if (!hash) return false;
  char *end = nullptr;
  const long rate = std::strtol(hash + 1, &end, 10);
  // strtol leaves end where it started when no number follows the "#"; that case is refused along
  // with rates that are zero, negative or too large for 32 bits.
  if (end == hash + 1 || rate <= 0 || rate > INT32_MAX) return false;
  baud = static_cast<int32_t>(rate);
  byteSize = 8;
  parity = ESER_PARITY_NONE;
  if (*end == '\0') return true;
  // For #9600 7E, end stands at the space, end[1] is 7 and end[2] is E: 9600 baud, seven data
  // bits, even parity. Text that stops after the rate keeps eight bits and no parity, and any bits
  // character but 7 also means eight.
  const char bits = end[1];
  if (bits == '\0') return true;
  byteSize = bits == '7' ? 7 : 8;
  const char kind = end[2];
  parity = kind == 'E' ? ESER_PARITY_EVEN : kind == 'O' ? ESER_PARITY_ODD : ESER_PARITY_NONE;
  return true;
}

Etab_Tablet *Open(const char *tabletName, const char *deviceName, int32_t formatNumber, Eerr_ErrorReport **err) {
  auto *tablet = static_cast<Etab_Tablet *>(emsc_HeapMalloc(sizeof(Etab_Tablet)));
  if (!tablet) {
    lower::Report(err, kOpen, 1, "Unable to allocate tablet information \t\t\t\tstructure.");
    return nullptr;
  }
  // From here on an early return frees the tablet through held, until release() at the end.
  // FreeTablet must therefore cope with a half-filled tablet, which depends on emsc_HeapMalloc
  // returning zeroed memory: pointers not yet set are null and counts are 0.
  lower::Owned<Etab_Tablet, FreeTablet> held(tablet);
  tablet->defaultFormat = -1;
  MarkLive(tablet);
  lower::CalleeReport inner;
  lower::HeapPtr<char> entryHeld(etab_GetEntry(tabletName, &inner));
  const char *entry = entryHeld.get();
  if (!entry) {
    // Code 2 says that the lookup itself reported a failure, code 3 that it gave no entry and no
    // report.
    lower::ReportChained(err, inner, kOpen, inner ? 2 : 3, "Unable to get the entry in the digcap file.");
    return nullptr;
  }
  struct Command {
    const char *name;
    char *Etab_Tablet::*slot;
    int32_t code;
  };
  constexpr Command kCommands[] = {{"is", &Etab_Tablet::initCommand, 4},
                                   {"sh", &Etab_Tablet::resetCommand, 5},
                                   {"pr", &Etab_Tablet::promptCommand, 6},
                                   {"sm", &Etab_Tablet::streamCommand, 7},
                                   {"pm", &Etab_Tablet::pointCommand, 8}};
  // A failed lookup ends the open, but an entry may lack any of these commands. The slot then
  // stays null, which is why etab_CloseTablet tests resetCommand before sending it.
  for (const Command &command : kCommands) {
    const std::string message = std::string("Unable to get -") + command.name + "- info in the digcap file.";
    if (!ReadString(entry, command.name, false, command.code, message.c_str(), tablet->*command.slot, err)) return nullptr;
  }
  tablet->streamMode = etab_GetFlag("st", entry);
  tablet->hasTemplate = etab_GetFlag("mk", entry);
  if (!ReadString(entry, "br", true, 12, "Unable to get -br- info in the digcap file.", tablet->lineSettings, err))
    return nullptr;
  // The list ends with a null pointer; it is counted at once because FreeTablet releases the
  // formats by formatCount.
  tablet->formats = etab_GetTabletFormats(entry, tabletName, &tablet->defaultFormat, &inner);
  if (!tablet->formats) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  while (tablet->formats[tablet->formatCount]) ++tablet->formatCount;
  if (tablet->formatCount == 0) {
    lower::Report(err, kOpen, 13, "Unable to get -r1- info in the digcap file.");
    return nullptr;
  }
  // A number the caller gives names a format from 1 on; only the entry's dr falls back to the first.
  const int32_t chosen = formatNumber == 0 ? tablet->defaultFormat : formatNumber;
  if (formatNumber < 0 || chosen > tablet->formatCount) {
    lower::Report(err, kOpen, 14, "Record format %d is not defined in the digcap file.", chosen);
    return nullptr;
  }
  // Format numbers count from 1, the array from 0. With three formats and formatNumber 0, a
  // default of 2 picks formats[1] and a default of -1 picks formats[0]; formatNumber 4 has been
  // refused above.
  tablet->format = tablet->formats[chosen < 1 ? 0 : chosen - 1];
  const char *end = std::strstr(tablet->format, "%e");
  // etab_StreamHandler cuts the stream into records at this character. A format without %e, or
  // with nothing after it, falls back to the newline.
  tablet->terminator = end && end[2] ? end[2] : '\n';
  if (!ReadKeys(tablet, entry, err)) return nullptr;
  if (tablet->hasTemplate && !ReadTemplate(tablet, entry, err)) return nullptr;
  int32_t baud = 0, byteSize = 8, parity = ESER_PARITY_NONE;
  if (!LineSettings(tablet->lineSettings, baud, byteSize, parity)) {
    lower::Report(err, kOpen, 12, "Unable to get -br- info in the digcap file.");
    return nullptr;
  }
  tablet->tty = etab_TtyCreate(baud, byteSize, parity);
  if (!tablet->tty) {
    lower::Report(err, kOpen, 29, "Cannot initialize TTYINFO structure");
    return nullptr;
  }
  // The device is opened last, so a faulty entry is refused before the port is touched.
  tablet->port = etab_TtyOpen(tablet, deviceName);
  if (!tablet->port) {
    lower::Report(err, kOpen, 29, "Cannot open device: %s ", deviceName ? deviceName : "");
    return nullptr;
  }
  return held.release();
}

bool AddEntry(Etab_CallbackEntry *&list, int32_t &count, Etab_Callback function, void *userData) {
  // The result goes into grown first: if the reallocation fails, the old list and its count stay
  // valid.
  void *grown = emsc_HeapRealloc(list, (static_cast<std::size_t>(count) + 1) * sizeof(Etab_CallbackEntry));
  if (!grown) return false;
  list = static_cast<Etab_CallbackEntry *>(grown);
  list[count++] = {function, userData};
  return true;
}

void ClearEntries(Etab_CallbackEntry *&list, int32_t &count) {
  emsc_HeapFree(list);
  list = nullptr;
  count = 0;
}

bool StrictlyInside(const Etab_TemplateCell &cell, double x, double y) {
  // A point on an edge is outside. A rectangle of no width or height, or with its corners the
  // wrong way round, therefore holds no point at all.
  return x > cell.x0 && x < cell.x1 && y > cell.y0 && y < cell.y1;
}

// A complete streamed record: parsed, to the raw callbacks, then (transformed) to the callbacks.
void HandleRecord(Etab_Tablet *tablet) {
  // There is room for the terminator because etab_StreamHandler stops adding characters once
  // lineLength is ETAB_LINE_SIZE - 1.
  tablet->line[tablet->lineLength] = '\0';
  etab::ParsedPoint parsed;
  TabletIo io(tablet);
  lower::CalleeReport ignored;
  // The result is not looked at: when a directive's exchange fails, the callbacks still get the
  // fields parsed before it.
  etab::ParseRecord(tablet->format, tablet->line, tablet->keys, tablet->keyCount, parsed, &io, &ignored);
  Etab_Point point{parsed.button, 0, parsed.x, parsed.y};
  // The count is read again on each pass, so a callback that calls etab_RemoveRawCallback ends the
  // loop instead of leaving it on a freed list.
  for (int32_t i = 0; i < tablet->rawCallbackCount && tablet->rawCallbacks[i].function; ++i)
    tablet->rawCallbacks[i].function(tablet, &point, tablet->rawCallbacks[i].userData);
  // etab_InitTabletDigitizer creates these three objects. A tablet that lacks them skips the step,
  // and its callbacks get the coordinates as parsed.
  if (tablet->transform && tablet->pointIn && tablet->pointOut && tablet->polynomial) {
    lower::PointView in, out;
    if (lower::ViewPoints(tablet->pointIn, in) && lower::ViewPoints(tablet->pointOut, out)) {
      in.Set(0, point.x, point.y);
      // pointIn and pointOut serve as one-point scratch space. If the transform fails, point keeps
      // its raw coordinates and transformed is not set, so a callback can tell the two cases
      // apart.
      if (efga_PolyTransCoords(tablet->pointIn, tablet->pointOut, tablet->polynomial, 0, &ignored)) {
        point.x = out.X(0);
        point.y = out.Y(0);
        point.transformed = 1;
      }
    }
  }
  for (int32_t i = 0; i < tablet->callbackCount && tablet->callbacks[i].function; ++i) {
    // With transform off only the first callback is called: of three registered, callbacks[0]
    // alone gets the point. With it on all three do, even when the transform of this point failed.
    if (i > 0 && !tablet->transform) break;
    tablet->callbacks[i].function(tablet, &point, tablet->callbacks[i].userData);
  }
}

} // namespace

extern "C" {

Etab_Tablet *etab_OpenTablet(const char *tabletName, const char *deviceName, int32_t formatNumber,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Open(tabletName, deviceName, formatNumber, err);
} TAVIRON_GUARD(err, nullptr)

Etab_Tablet *etab_InitTabletDigitizer(const char *tabletName, const char *deviceName, int32_t, int32_t,
                                      int32_t formatNumber, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_InitTabletDigitizer";
  lower::CalleeReport inner;
  // Owned runs FreeTablet on the failure returns below, so a caller gets either a fully prepared
  // tablet or null.
  lower::Owned<Etab_Tablet, FreeTablet> tablet(etab_OpenTablet(tabletName, deviceName, formatNumber, &inner));
  if (!tablet) {
    lower::ReportChained(err, inner, kReporter, 1, "Unable to open tablet %s:%s", tabletName ? tabletName : "",
                         deviceName ? deviceName : "");
    return nullptr;
  }
  if (etab_InitTablet(tablet.get(), &inner) < 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Unable to Initialize the Digitizer!");
    return nullptr;
  }
  Etab_Tablet *t = tablet.get();
  ClearEntries(t->callbacks, t->callbackCount);
  ClearEntries(t->rawCallbacks, t->rawCallbackCount);
  t->lineLength = 0;
  t->lineDropped = 0;
  t->transform = 0;
  t->tabletName = lower::HeapCopy(tabletName ? tabletName : "", tabletName ? std::strlen(tabletName) : 0);
  t->deviceName = lower::HeapCopy(deviceName ? deviceName : "", deviceName ? std::strlen(deviceName) : 0);
  if (!t->tabletName || !t->deviceName) {
    lower::Report(err, kReporter, 3, "Unable to allocate tablet information \t\t\t\tstructure.");
    return nullptr;
  }
  // Each object is created only if the one before it succeeded, so the single test of polynomial
  // below covers all three.
  t->pointIn = egda_BaseDataCreate(2, 1, 10, 2, nullptr, &inner);
  if (t->pointIn) t->pointOut = egda_BaseDataCreate(2, 1, 10, 2, nullptr, &inner);
  if (t->pointOut) t->polynomial = efga_BasePolynomialCreate(1, 2, 2, 10, &inner);
  // Starting from the identity means that turning transform on before another polynomial is set
  // leaves the coordinates as they are.
  if (!t->polynomial || !efga_PolyCreate2DIdentity(t->polynomial, &inner)) {
    lower::ReportChained(err, inner, kReporter, 4, "Unable to set up the tablet's transform.");
    return nullptr;
  }
  return tablet.release();
} TAVIRON_GUARD(err, nullptr)

int32_t etab_InitTablet(Etab_Tablet *tablet, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_InitTablet";
  lower::CalleeReport inner;
  const auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, kReporter, code, "%s", message);
    if (tablet) {
      etab_TtyFree(tablet->tty);
      // Cleared because FreeTablet later runs on this same tablet and would otherwise free the tty
      // a second time; etab_CloseTablet also takes the null as a sign that no reset can be sent.
      tablet->tty = nullptr;
      tablet->port = nullptr;
    }
    return -1;
  };
  // The null test must come first, since the call reads tablet->initCommand; fail in turn accepts
  // a null tablet.
  if (!tablet || etab_CmdHandling(tablet, &inner, ETAB_WRITE_MODE, tablet->initCommand, nullptr) < 0)
    return fail(1, "Error while initilizing the Tablet Digitizer!");
  // Initialisation ends in point mode, so streaming has to be asked for with etab_SetStreamMode.
  if (etab_SetPointMode(tablet, &inner) < 0) return fail(2, "Error while seting digitizing tablet to point mode!");
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t etab_SetPointMode(Etab_Tablet *tablet, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  if (!tablet || etab_CmdHandling(tablet, &inner, ETAB_WRITE_MODE, tablet->pointCommand, nullptr) < 0) {
    lower::ReportChained(err, inner, "etab_SetPointMode", 1, "ERROR trying to set digitizer to point mode.");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t etab_SetStreamMode(Etab_Tablet *tablet, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_SetStreamMode";
  // A tablet whose entry lacks st is refused before anything is sent. The report is only a
  // warning, yet the result is -1 as for an error. A null tablet passes this test and is reported
  // with code 1 below.
  if (tablet && !tablet->streamMode) {
    if (err)
      *err = eerr_CreateErrorReport(kReporter, 2, EERR_WARNING, nullptr, "Stream mode not supported by this digitizing tablet!");
    return -1;
  }
  lower::CalleeReport inner;
  if (!tablet || etab_CmdHandling(tablet, &inner, ETAB_WRITE_MODE, tablet->streamCommand, nullptr) < 0) {
    lower::ReportChained(err, inner, kReporter, 1, "Error occured when trying to set digitizer to stream mode!");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t etab_CloseTablet(Etab_Tablet *tablet, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!tablet) return 0;
  lower::CalleeReport inner;
  // A tablet without a reset command, or whose port a failed initialisation closed, has nothing
  // to be sent.
  if (tablet->resetCommand && tablet->tty && tablet->tty->port) {
    // When the reset or the drain fails, the tablet is not freed: it stays in the live set and the
    // caller still owns it.
    if (etab_CmdHandling(tablet, &inner, ETAB_WRITE_MODE, tablet->resetCommand, nullptr) < 0) {
      lower::ReportChained(err, inner, "etab_CloseTablet", 1, "Error occured when trying to reset digitizer!");
      return -1;
    }
    // The reset has left the port before the port is closed, or the close fails.
    if (!eser_Drain(tablet->tty->port, ETAB_WRITE_TIMEOUT_MS)) {
      lower::Report(err, "etab_CloseTablet", 1, "Error occured when trying to reset digitizer!");
      return -1;
    }
  }
  FreeTablet(tablet);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t etab_GetPointRaw(Etab_Tablet *tablet, int32_t *button, double *x, double *y, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = "etab_GetPointRaw";
  lower::CalleeReport inner;
  if (!tablet || etab_CmdHandling(tablet, &inner, ETAB_WRITE_MODE, tablet->promptCommand, nullptr) < 0) {
    lower::ReportChained(err, inner, kReporter, 1, "Error occured when trying to prompt the digitizer!");
    return -1;
  }
  // The dr format (the first one below 2; none beyond the list).
  const int32_t number = tablet->defaultFormat < 2 ? 1 : tablet->defaultFormat;
  // A format number given at the open plays no part here; it selects tablet->format, which
  // streamed records are parsed with.
  const char *format = number <= tablet->formatCount ? tablet->formats[number - 1] : nullptr;
  char *response = nullptr;
  if (etab_CmdHandling(tablet, &inner, ETAB_READ_MODE, format, &response) < 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Error occured when trying to read from digitizer!");
    return -1;
  }
  const lower::HeapPtr<char> record(response);
  etab::ParsedPoint point;
  // The exchange above sent the format's texts and waited for its characters: the parse does
  // neither again.
  if (!etab::ParseRecord(format, record.get(), tablet->keys, tablet->keyCount, point, nullptr, &inner)) {
    lower::ReportChained(err, inner, kReporter, 3, "Error occured when trying to read from digitizer.");
    return -1;
  }
  // The outputs are written only after the whole exchange has succeeded, so a failed call leaves
  // the caller's variables alone; any of the three may be null.
  if (button) *button = point.button;
  if (x) *x = point.x;
  if (y) *y = point.y;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t etab_GetPoint(Etab_Tablet *tablet, int32_t *button, double *x, double *y, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  int32_t b = 0;
  double px = 0, py = 0;
  if (etab_GetPointRaw(tablet, &b, &px, &py, &inner) < 0) {
    lower::ReportChained(err, inner, "etab_GetPoint", 1, "Error occured when trying to read from \t\t\t\t digitizer.");
    return -1;
  }
  // The last cell is the whole area. A point outside it keeps the button number that was read.
  if (tablet->hasTemplate && tablet->cellCount > 0 && StrictlyInside(tablet->cells[tablet->cellCount - 1], px, py)) {
    // The loop includes the whole-area cell, which catches points lying on a line between cells.
    // With two columns over x 0 to 20, x 15 finds the second cell, while x 10 is strictly inside
    // neither and gives -1.
    for (int32_t i = 0; i < tablet->cellCount; ++i)
      if (StrictlyInside(tablet->cells[i], px, py)) {
        b = tablet->cells[i].number;
        break;
      }
  }
  if (button) *button = b;
  if (x) *x = px;
  if (y) *y = py;
  return 0;
} TAVIRON_GUARD(err, -1)

Etab_TemplateCell *etab_InitTemplate(Etab_Tablet *tablet, double x0, double y0, double x1, double y1,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const int64_t cells = tablet ? static_cast<int64_t>(tablet->columns) * tablet->rows : 0;
  // The extra cell is required too, because the whole area is written at index cells.
  if (!tablet || cells <= 0 || tablet->cellCount < cells + 1) {
    lower::Report(err, "etab_InitTemplate", 1, "Too little template button structure \t\t\t\t\tfor what we have.");
    return nullptr;
  }
  const double width = (x1 - x0) / tablet->columns;
  const double height = (y1 - y0) / tablet->rows;
  for (int32_t r = 0; r < tablet->rows; ++r)
    for (int32_t c = 0; c < tablet->columns; ++c) {
      // Cells run row by row from the y0 side, in the order of the tk labels. With 4 columns over
      // x 0 to 8, width is 2 and index 5 is row 1, column 1, spanning x 2 to 4. Neighbours compute
      // their common edge with the same expression, so no gap opens between them.
      Etab_TemplateCell &cell = tablet->cells[r * tablet->columns + c];
      cell.x0 = x0 + c * width;
      cell.x1 = x0 + (c + 1) * width;
      cell.y0 = y0 + r * height;
      cell.y1 = y0 + (r + 1) * height;
    }
  Etab_TemplateCell &whole = tablet->cells[cells];
  // Freed before the assignment below overwrites the pointer with null. The cell returned stays
  // the tablet's property and must not be freed by the caller.
  emsc_HeapFree(whole.label);
  whole = {x0, y0, x1, y1, nullptr, -1};
  return &whole;
} TAVIRON_GUARD(err, nullptr)

const char *etab_QueryButtonLabel(Etab_Tablet *tablet, int32_t number, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  for (int32_t i = 0; tablet && i < tablet->keyCount; ++i)
    if (tablet->keys[i].number == number) return tablet->keys[i].label;
  lower::Report(err, "etab_QueryButtonLabel", 1, "Failed to find the label for requested \t\t\t\tbutton.");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

int32_t etab_QueryButtonNumber(Etab_Tablet *tablet, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // This is how many buttons the tablet has, not the number of one of them; a null tablet counts
  // as having none and gets the same report.
  const int32_t count = tablet ? tablet->keyCount : 0;
  if (count == 0) lower::Report(err, "etab_QueryButtonNumber", 1, "No button found ! ");
  return count;
} TAVIRON_GUARD(err, 0)

int32_t etab_AddCallback(Etab_Tablet *tablet, Etab_Callback function, void *userData) try {
  // Success is 1 here and failure 0, unlike the calls that return 0 and -1, and no report is made.
  return tablet && AddEntry(tablet->callbacks, tablet->callbackCount, function, userData) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t etab_AddRawCallback(Etab_Tablet *tablet, Etab_Callback function, void *userData) try {
  return tablet && AddEntry(tablet->rawCallbacks, tablet->rawCallbackCount, function, userData) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

void etab_RemoveCallback(Etab_Tablet *tablet) try {
  if (tablet) ClearEntries(tablet->callbacks, tablet->callbackCount);
} TAVIRON_GUARD_QUIET_VOID

void etab_RemoveRawCallback(Etab_Tablet *tablet) try {
  if (tablet) ClearEntries(tablet->rawCallbacks, tablet->rawCallbackCount);
} TAVIRON_GUARD_QUIET_VOID

void etab_StreamHandler(Etab_Tablet *tablet) try {
  // A message left from a tablet closed since it was posted names no tablet.
  if (!tablet || !IsLive(tablet) || !tablet->tty) return;
  char bytes[1024];
  const int32_t got = etab_TtyRead(tablet->tty, bytes, sizeof bytes);
  // Signalled once the bytes are in the local buffer and before records are handled, so the reader
  // may post again without waiting for the callbacks.
  etab::SignalReady(tablet->tty);
  for (int32_t i = 0; i < got; ++i) {
    const char c = bytes[i];
    // Carriage return and newline end a record whatever the format's terminator is. In 12 followed
    // by both, the first ends the record and the second finds lineLength 0, so no empty record is
    // handled.
    if (c == tablet->terminator || c == '\n' || c == '\r') {
      if (tablet->lineLength > 0 && !tablet->lineDropped) HandleRecord(tablet);
      tablet->lineLength = 0;
      tablet->lineDropped = 0;
    } else if (tablet->lineLength + 1 < ETAB_LINE_SIZE) {
      tablet->line[tablet->lineLength++] = c;
    } else {
      tablet->lineDropped = 1; // longer than the line buffer: passed over to its end
    }
  }
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
