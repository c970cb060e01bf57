// Printers from the printer table file.
#include "eprn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guard.h"
#include "regular_file.h"

// Serves printer descriptions, default settings and device measurements from a text table, without
// talking to a device. Enumerating or opening a printer reads the table afresh through ReadTable,
// which hands each line to ParseLine; an opened printer is then a private copy that later edits to
// the table don't reach. A caller takes the settings from eprn_DocumentProperties, may change
// them, and passes them to eprn_CreateDC, which checks them again before eprn_GetDeviceCaps
// calculates from them. Nothing is shared between calls, and what a call hands out belongs to the
// caller until the matching free, close or delete.
struct Eprn_Printer {
  std::string name, driver, port;
  Eprn_DevMode mode;
};

struct Eprn_DeviceContext {
  Eprn_DevMode mode;
};

namespace {

// The table's path; empty (no table) when neither variable names one: without an installation
// the machine's own /etc is not taken for it.
std::string TablePath() {
  // A variable that is set but empty counts as unset, so an empty table variable still falls
  // through to the home folder.
  if (const char *table = std::getenv("TAVIRON_PRINTER_TABLE"); table && *table) return table;
  const char *home = std::getenv("TAVIRON_HOME");
  return home && *home ? std::string(home) + "/etc/printers.tab" : std::string();
}

// Strips the carriage return as well, so a table with CRLF line ends reads the same. For " 210"
// first is 1 and the last kept index 3, giving a length of 3 - 1 + 1 = 3. Blank text gives an
// empty string.
std::string Trim(const std::string &text) {
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A whole decimal number from low to high.
bool Number(const std::string &text, long low, long high, int16_t &out) {
  // Without this test empty text would pass as fully consumed, with the value 0.
  if (text.empty()) return false;
  char *end = nullptr;
  // strtol sets errno on overflow but never clears it, so an error left by an earlier call would
  // otherwise refuse a good number.
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  // Any character left after the digits refuses the field, so "600dpi" is no number. The high
  // bound must fit int16_t, or the cast below would change the value.
  if (errno || *end || value < low || value > high) return false;
  out = static_cast<int16_t>(value);
  return true;
}

bool ParseLine(const std::string &line, Eprn_Printer &printer) {
  // A NUL byte is no text of a field: the name, driver or port would be cut at it.
  if (line.find('\0') != std::string::npos) return false;
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::size_t bar = line.find('|', at);
    // Neighbouring bars give an empty field: "a||b" becomes "a", "", "b". The last field runs to
    // the end of the line.
    fields.push_back(Trim(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at)));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  // Nine fields mean exactly eight bars. Driver and port may be empty; the name may not.
  if (fields.size() != 9 || fields[0].empty()) return false;
  printer.name = fields[0];
  printer.driver = fields[1];
  printer.port = fields[2];
  // The settings are gathered here and stored only when all fields are good. The texts above are
  // already overwritten by then, so after false the caller must drop the printer.
  Eprn_DevMode mode{};
  int16_t width = 0, height = 0;
  if (!Number(fields[3], 1, 9999, mode.copies) || !Number(fields[4], 1, 3000, width) ||
      !Number(fields[5], 1, 3000, height) || !Number(fields[6], 1, 9600, mode.xResolution) ||
      !Number(fields[7], 1, 9600, mode.yResolution))
    return false;
  if (fields[8] == "color")
    mode.color = EPRN_COLOR;
  else if (fields[8] == "mono")
    mode.color = EPRN_MONOCHROME;
  else
    return false;
  // Copies at most one byte less than the field's size; the zeroed mode supplies the terminator. A
  // longer name is cut here only, while printer.name stays whole for lookups.
  std::strncpy(mode.deviceName, printer.name.c_str(), EPRN_DEVICE_NAME_SIZE - 1);
  mode.size = sizeof(Eprn_DevMode);
  // The table gives whole millimetres and the mode holds tenths: 210 becomes 2100. The largest,
  // 3000, becomes 30000 and still fits int16_t.
  mode.paperWidth = static_cast<int16_t>(width * 10);
  mode.paperLength = static_cast<int16_t>(height * 10);
  printer.mode = mode;
  return true;
}

// The printers of the table. Anything but a regular file lists none, like a missing one (a pipe
// is never waited on for a writer, and a device never read without end).
std::vector<Eprn_Printer> ReadTable() {
  std::vector<Eprn_Printer> printers;
  const std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(taviron::lower::OpenRegularStream(TablePath().c_str()),
                                                             std::fclose);
  if (!in) return printers;
  std::string line;
  for (int c = 0; c != EOF;) {
    c = std::getc(in.get());
    if (c != '\n' && c != EOF) {
      line += static_cast<char>(c);
      continue;
    }
    // A last line without a newline is still handled: only an empty rest ends the loop here.
    if (c == EOF && line.empty()) break;
    std::string text = Trim(line);
    line.clear();
    if (text.empty() || text[0] == '#') continue;
    Eprn_Printer printer;
    // A malformed line is skipped on its own; the printers before and after it are still listed.
    if (ParseLine(text, printer)) printers.push_back(std::move(printer));
  }
  return printers;
}

// The copy comes from malloc, so it is released with std::free, and it is null when memory runs
// out.
char *Copy(const std::string &text) { return strdup(text.c_str()); }

// Settings within the ranges of the table (paper in tenths of a millimetre).
bool Valid(const Eprn_DevMode &mode) {
  auto within = [](int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; };
  return mode.size >= sizeof(Eprn_DevMode) && within(mode.copies, 1, 9999) &&
         within(mode.paperWidth, 10, 30000) && within(mode.paperLength, 10, 30000) &&
         within(mode.xResolution, 1, 9600) && within(mode.yResolution, 1, 9600) &&
         (mode.color == EPRN_MONOCHROME || mode.color == EPRN_COLOR);
}

} // namespace

extern "C" {

Eprn_PrinterInfo *eprn_EnumPrinters(int32_t *count) try {
  if (count) *count = 0;
  std::vector<Eprn_Printer> printers = ReadTable();
  if (printers.empty() || !count) return nullptr;
  // Zeroed memory matters for the failure path: pointers not yet filled in are null, which
  // std::free accepts.
  auto *list = static_cast<Eprn_PrinterInfo *>(std::calloc(printers.size(), sizeof(Eprn_PrinterInfo)));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < printers.size(); ++i) {
    list[i].printerName = Copy(printers[i].name);
    list[i].driverName = Copy(printers[i].driver);
    list[i].portName = Copy(printers[i].port);
    if (!list[i].printerName || !list[i].driverName || !list[i].portName) {
      // i + 1 includes the entry that was only partly copied.
      eprn_FreePrinters(list, static_cast<int32_t>(i + 1));
      return nullptr;
    }
  }
  *count = static_cast<int32_t>(printers.size());
  return list;
} TAVIRON_GUARD_QUIET(nullptr)

void eprn_FreePrinters(Eprn_PrinterInfo *printers, int32_t count) try {
  if (!printers) return;
  // The count must be the one delivered with the list, since it alone bounds the loop.
  for (int32_t i = 0; i < count; ++i) {
    std::free(printers[i].printerName);
    std::free(printers[i].driverName);
    std::free(printers[i].portName);
  }
  std::free(printers);
} TAVIRON_GUARD_QUIET_VOID

Eprn_Printer *eprn_OpenPrinter(const char *name) try {
  if (!name) return nullptr;
  // Names compare exactly, case included, and the first of several equal names wins. The printer
  // can be moved out because the vector is a temporary that ends with this loop.
  for (Eprn_Printer &printer : ReadTable())
    if (printer.name == name) return new Eprn_Printer(std::move(printer));
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

void eprn_ClosePrinter(Eprn_Printer *printer) try { delete printer; } TAVIRON_GUARD_QUIET_VOID

int32_t eprn_DocumentProperties(Eprn_Printer *printer, Eprn_DevMode *mode) try {
  if (!printer) return -1;
  // Without a mode the call answers with the size to provide; with one it copies the settings and
  // returns 1.
  if (!mode) return static_cast<int32_t>(sizeof(Eprn_DevMode));
  *mode = printer->mode;
  return 1;
} TAVIRON_GUARD_QUIET(-1)

int32_t eprn_GetPrinter(Eprn_Printer *printer, Eprn_PrinterInfo *info) try {
  if (!printer || !info) return 0;
  info->printerName = Copy(printer->name);
  info->driverName = Copy(printer->driver);
  info->portName = Copy(printer->port);
  if (info->printerName && info->driverName && info->portName) return 1;
  // All or nothing: whichever copies succeeded are released and the pointers cleared, so the
  // caller has nothing to free after 0.
  std::free(info->printerName);
  std::free(info->driverName);
  std::free(info->portName);
  *info = {};
  return 0;
} TAVIRON_GUARD_QUIET(0)

Eprn_DeviceContext *eprn_CreateDC(const char *, const char *, const Eprn_DevMode *mode) try {
  // The settings come from the caller and may have been altered since they were read, hence the
  // check. The two names are ignored.
  if (!mode || !Valid(*mode)) return nullptr;
  return new Eprn_DeviceContext{*mode};
} TAVIRON_GUARD_QUIET(nullptr)

int32_t eprn_GetDeviceCaps(const Eprn_DeviceContext *context, int32_t index) try {
  if (!context) return 0;
  const Eprn_DevMode &mode = context->mode;
  // Millimetres from tenths, dots from millimetres at the resolution (25.4 mm to the inch).
  auto dots = [](int32_t tenths, int32_t dpi) {
    // Tenths of a millimetre over 254 are inches: 2100 at 600 dpi gives 1260000 / 254 = 4960, the
    // fraction dropped.
    return static_cast<int32_t>(static_cast<int64_t>(tenths) * dpi / 254);
  };
  switch (index) {
  case EPRN_HORZSIZE: return mode.paperWidth / 10;
  case EPRN_VERTSIZE: return mode.paperLength / 10;
  case EPRN_HORZRES: return dots(mode.paperWidth, mode.xResolution);
  case EPRN_VERTRES: return dots(mode.paperLength, mode.yResolution);
  case EPRN_LOGPIXELSX: return mode.xResolution;
  case EPRN_LOGPIXELSY: return mode.yResolution;
  default: return 0;
  }
} TAVIRON_GUARD_QUIET(0)

void eprn_DeleteDC(Eprn_DeviceContext *context) try { delete context; } TAVIRON_GUARD_QUIET_VOID

} // extern "C"
