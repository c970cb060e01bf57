#include "eprn.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "crash_testing.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ScopedEnv;
using taviron::testing::TempDir;

// A device mode as a printer of the table gives it.
Eprn_DevMode ModeOf(const char *line) {
  TempDir dir("eprn_test");
  const std::string table = dir / "printers.tab";
  taviron::testing::WriteText(table, std::string(line) + "\n");
  ScopedEnv env("TAVIRON_PRINTER_TABLE", table.c_str());
  Eprn_DevMode mode{};
  Eprn_Printer *printer = eprn_OpenPrinter("P");
  EXPECT_NE(printer, nullptr) << line;
  EXPECT_EQ(eprn_DocumentProperties(printer, &mode), printer ? 1 : -1);
  eprn_ClosePrinter(printer);
  return mode;
}

// A device context is made for settings within the ranges of the printer table, the ones a
// printer gives, and refused for any other (a block handed over by another process included):
// its paper size in millimetres and its resolutions are never zero, so a caller may divide by them.
TEST(DeviceContexts, SettingsOutOfTheTableRangesAreRefused) {
  const Eprn_DevMode smallest = ModeOf("P | drv | lp0 | 1 | 1 | 1 | 1 | 1 | mono");
  const Eprn_DevMode largest = ModeOf("P | drv | lp0 | 9999 | 3000 | 3000 | 9600 | 9600 | color");
  for (const Eprn_DevMode &mode : {smallest, largest}) {
    Eprn_DeviceContext *context = eprn_CreateDC("drv", "P", &mode);
    ASSERT_NE(context, nullptr);
    for (int32_t index : {EPRN_HORZSIZE, EPRN_VERTSIZE, EPRN_LOGPIXELSX, EPRN_LOGPIXELSY})
      EXPECT_GT(eprn_GetDeviceCaps(context, index), 0) << index;
    eprn_DeleteDC(context);
  }
  EXPECT_EQ(eprn_GetDeviceCaps(nullptr, EPRN_HORZSIZE), 0);

  struct Case {
    const char *what;
    void (*change)(Eprn_DevMode &);
  } cases[] = {
      {"size short", [](Eprn_DevMode &m) { m.size = sizeof(Eprn_DevMode) - 1; }},
      {"no copies", [](Eprn_DevMode &m) { m.copies = 0; }},
      {"too many copies", [](Eprn_DevMode &m) { m.copies = 10000; }},
      {"paper under a millimetre", [](Eprn_DevMode &m) { m.paperWidth = 9; }},
      {"no paper length", [](Eprn_DevMode &m) { m.paperLength = 0; }},
      {"paper too wide", [](Eprn_DevMode &m) { m.paperWidth = 30001; }},
      {"paper too long", [](Eprn_DevMode &m) { m.paperLength = 32767; }},
      {"negative resolution", [](Eprn_DevMode &m) { m.xResolution = -300; }},
      {"resolution too fine", [](Eprn_DevMode &m) { m.yResolution = 9601; }},
      {"no colour", [](Eprn_DevMode &m) { m.color = 0; }},
      {"unknown colour", [](Eprn_DevMode &m) { m.color = 3; }},
  };
  for (const Case &c : cases) {
    Eprn_DevMode mode = smallest;
    c.change(mode);
    Eprn_DeviceContext *context = eprn_CreateDC(nullptr, nullptr, &mode);
    EXPECT_EQ(context, nullptr) << c.what;
    eprn_DeleteDC(context);
  }
  EXPECT_EQ(eprn_CreateDC(nullptr, nullptr, nullptr), nullptr);
}

// Every printer the table lists opens by the name listed, with that driver and port: a line
// holding a NUL byte (a damaged table) is skipped like any other line that is not a printer,
// instead of being listed under a name cut at the NUL that then opens nothing.
TEST(PrinterTable, EveryPrinterListedOpensWithWhatTheLineSays) {
  TempDir dir("eprn_test");
  const std::string table = dir / "printers.tab";
  const std::string line = " | 1 | 210 | 297 | 300 | 300 | mono\n";
  taviron::testing::WriteText(table, "# printers\n" + std::string("Cut\0Name | drv | lp0", 20) + line +
                                         "Q | drv | lp1" + line + std::string("R | d\0rv | lp2", 14) + line +
                                         "S | drv | lp3" + line.substr(0, 15));
  ScopedEnv env("TAVIRON_PRINTER_TABLE", table.c_str());
  int32_t count = -1;
  Eprn_PrinterInfo *printers = eprn_EnumPrinters(&count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(printers[0].printerName, "Q");
  for (int32_t i = 0; i < count; ++i) {
    Eprn_Printer *printer = eprn_OpenPrinter(printers[i].printerName);
    ASSERT_NE(printer, nullptr) << printers[i].printerName;
    Eprn_PrinterInfo info{};
    ASSERT_EQ(eprn_GetPrinter(printer, &info), 1);
    EXPECT_STREQ(info.driverName, printers[i].driverName);
    EXPECT_STREQ(info.portName, printers[i].portName);
    free(info.printerName);
    free(info.driverName);
    free(info.portName);
    eprn_ClosePrinter(printer);
  }
  eprn_FreePrinters(printers, count);
  EXPECT_EQ(eprn_OpenPrinter("Cut"), nullptr);
  EXPECT_EQ(eprn_OpenPrinter("R"), nullptr);
}

// A table that is no regular file lists no printers, at once: a pipe nobody writes is never
// waited on, a device never read without end (each reading runs in a child that an alarm ends
// should it wait).
TEST(PrinterTable, ATableThatIsNoFileListsNoPrinters) {
  TempDir dir("eprn_test");
  const std::string pipe = dir / "printers.pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string &table : {pipe, std::string("/dev/zero"), dir.str(), dir / "missing.tab"}) {
    SCOPED_TRACE(table);
    ScopedEnv env("TAVIRON_PRINTER_TABLE", table.c_str());
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([] {
      alarm(30);
      int32_t count = -1;
      Eprn_PrinterInfo *printers = eprn_EnumPrinters(&count);
      return !printers && count == 0 && !eprn_OpenPrinter("P") ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

} // namespace
