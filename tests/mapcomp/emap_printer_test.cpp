// Printer headers: the preferences of class "printers", the colour planes and model codes, and
// the calibration curves from the printer's file, its model's file or built in.
#include "emap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crash_testing.h"
#include "ecfg.h"
#include "estr.h"
#include "eprf.h"
#include "ownership.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
namespace lower = taviron::lower;
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::ScopedEnv;
using taviron::testing::WriteText;
using Header = lower::Owned<Emap_PlotFileHeader, emap_PlotFileHeaderDelete>;
using Samples = std::vector<int32_t>;

const Samples kBlack = {0,  4,  10, 15, 21, 26, 32, 37,  43,  49,  54,  60,  65,  71,  77,  82, 88,
                        93, 99, 105, 110, 116, 122, 131, 141, 152, 162, 172, 182, 192, 202, 212, 255};
const Samples kColor = {0,   5,   12,  17,  24,  31,  36,  43,  49,  56,  62,  68,  75,  81,  87,  93, 100,
                        106, 112, 118, 124, 131, 137, 143, 149, 155, 162, 172, 182, 192, 202, 212, 255};

Samples Linear() {
  Samples s;
  for (int32_t i = 0; i < 32; ++i) s.push_back(8 * i);
  s.push_back(255);
  return s;
}

Samples Slot(const Emap_PlotFileHeader &header, int32_t slot) {
  const Emap_SampleArray &a = header.responseSamples.data[slot].layerResponse;
  return Samples(a.data, a.data + a.count);
}

// A calibration file of the curves given (each 256 samples), declaring `declared` curves; every
// curve is followed by its count line and that many pairs to skip. cut > 0 keeps only the
// file's first cut bytes.
std::string Calibration(int32_t declared, const std::vector<Samples> &curves, std::size_t cut = 0) {
  std::string text = "calibration of test\ncurves in file: " + std::to_string(declared) + "\n";
  for (const Samples &curve : curves) {
    for (std::size_t i = 0; i < curve.size(); ++i)
      text += std::to_string(i) + " " + std::to_string(curve[i]) + (i % 4 == 3 ? "\n" : "  ");
    text += "skipped: 2\n0 1\n255 254\n";
  }
  return cut ? text.substr(0, cut) : text;
}

Samples Curve(int32_t base) {
  Samples s;
  for (int32_t i = 0; i < 256; ++i) s.push_back(base + i);
  return s;
}

// The keys the preference hook was asked for, in order, with their class and instance.
std::vector<std::string> gAsked;
void AnswerEverything(Epmg_Preference **record, Eerr_ErrorReport **err) {
  gAsked.push_back(std::string((*record)->className) + "/" + (*record)->category + "/" + (*record)->name);
  (*record)->valueType = EPMG_TYPE_STRING;
  (*record)->value.string = estr_Duplicate("300");
  *err = nullptr;
}

class PrinterTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Cfg());
    fs::create_directories(Home() / "etc");
    fs::create_directories(Home() / "devices" / "printers");
    Reload();
  }
  void TearDown() override { eprf_DefaultDatabaseTerminate(); }
  fs::path Cfg() const { return dir_.path() / "cfg"; }
  fs::path Home() const { return dir_.path() / "home"; }
  // The printers' configuration, then read afresh.
  void Printers(const std::string &text) {
    WriteText(Cfg() / "printers.cfg", text);
    Reload();
  }
  void Reload() {
    eprf_DefaultDatabaseTerminate();
    ecfg_Init(nullptr);
  }

  taviron::testing::TempDir dir_{"emap_printer"};
  ScopedEnv cfg_{"NORIX_CFG_PATH", (dir_.path() / "cfg").c_str()};
  ScopedEnv databases_{"NORIX_CFG_DATABASES", nullptr};
  ScopedEnv preferences_{"NORIX_PREFERENCES_PATH", dir_.str().c_str()};
  ScopedEnv home_{"TAVIRON_HOME", (dir_.path() / "home").c_str()};
};

constexpr const char *kFourColours = "densitywidth = 300\ndensityheight = 300\nmediawidth = 8.5\nmediaheight = 11\n"
                                     "totalpixelwidth = 2400\ntotalpixelheight = 3200.7\n";

TEST_F(PrinterTest, WithoutDensitiesTheConfigurationIsRefused) {
  Printers("[halfway]\ndensitywidth = 300\n[negative]\ndensitywidth = -3\ndensityheight = 3\n");
  for (const char *printer : {"nothing", "halfway", "negative"}) {
    SCOPED_TRACE(printer);
    ErrorSlot err;
    EXPECT_EQ(emap_PlotFileHeaderPDFGet(printer, &err), nullptr);
    EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderPDFGet", 1, "Unreasonable configuration."));
  }
}

// A printable area of a negative number of dots is no printer's: refused, never taken as the
// unbounded area of 0 dots.
TEST_F(PrinterTest, APrintableAreaOfNoDotsIsRefused) {
  Printers("[wide]\ndensitywidth = 300\ndensityheight = 300\ntotalpixelwidth = -2400\n"
           "[high]\ndensitywidth = 300\ndensityheight = 300\ntotalpixelheight = -0.5e1\n"
           "[roll]\ndensitywidth = 300\ndensityheight = 300\ntotalpixelwidth = 2400\n");
  for (const char *printer : {"wide", "high"}) {
    SCOPED_TRACE(printer);
    ErrorSlot err;
    EXPECT_FALSE(Header(emap_PlotFileHeaderPDFGet(printer, &err)));
    EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderPDFGet", 1, "Unreasonable configuration.")) << Chain(err);
  }
  // Without a count, or with 0, the area is unbounded.
  ErrorSlot err;
  Header roll(emap_PlotFileHeaderPDFGet("roll", &err));
  ASSERT_TRUE(roll) << Chain(err);
  EXPECT_EQ(roll->totalWidthDots, 2400u);
  EXPECT_EQ(roll->totalHeightDots, 0u);
}

// Four colours without a calibration file: the black generation over 33 inputs, then the
// built-in curves; the preferences converted into metres.
TEST_F(PrinterTest, FourColoursWithoutFileTakeTheBuiltInCurves) {
  Printers(std::string("[four]\n") + kFourColours + "[lower]\n" + kFourColours + "color = cmyk\n");
  ErrorSlot err;
  Header header(emap_PlotFileHeaderPDFGet("four", &err));
  ASSERT_TRUE(header) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(header->color, 15u);
  ASSERT_EQ(header->responseSamples.count, 5);
  const Samples generation = Slot(*header, 4);
  ASSERT_EQ(generation.size(), 33u);
  for (int32_t i = 0; i <= 7; ++i) EXPECT_EQ(generation[i], 0) << "input " << 8 * i;
  EXPECT_EQ(generation[8], 7);
  EXPECT_EQ(generation[16], 90);
  EXPECT_EQ(generation[32], 256);
  EXPECT_EQ(Slot(*header, 0), kColor); // pass 1
  EXPECT_EQ(Slot(*header, 3), kColor); // pass 2
  EXPECT_EQ(Slot(*header, 2), Linear());
  EXPECT_EQ(Slot(*header, 1), Linear());
  EXPECT_NEAR(header->mediaWidth, 0.2159, 1e-12);
  EXPECT_NEAR(header->mediaHeight, 0.2794, 1e-12);
  EXPECT_NEAR(header->dotsDensityWidth, 300 / 0.0254, 1e-6);
  EXPECT_STREQ(header->unitType.string, "meters");
  EXPECT_STREQ(header->dotsUnitType.string, "meters");
  EXPECT_EQ(header->totalWidthDots, 2400u);
  EXPECT_EQ(header->totalHeightDots, 3200u);
  EXPECT_EQ(header->model, 160);
  EXPECT_EQ(header->colorType, EMAP_SUBTRACTIVE);
  EXPECT_EQ(header->intensLevels, 1);
  EXPECT_EQ(header->pixelType, 0);
  EXPECT_EQ(header->controlD, 1);
  EXPECT_EQ(header->errorDiffusion, 0);
  EXPECT_EQ(header->screenInfo.size, 60.0);
  EXPECT_EQ(header->screenInfo.angle[1], 105.0);

  // The colour name is compared whole and with case: no plane, five empty slots.
  Header lower(emap_PlotFileHeaderPDFGet("lower", &err));
  ASSERT_TRUE(lower) << Chain(err);
  EXPECT_EQ(lower->color, 0u);
  ASSERT_EQ(lower->responseSamples.count, 5);
  for (int32_t slot = 0; slot < 5; ++slot) EXPECT_EQ(Slot(*lower, slot), Samples{}) << slot;
}

// The printer's own file: with 4 curves the black generation is computed over 256 inputs and the
// file's curves fill slots 0, 3, 2, 1; with 5 the file's first curve is the black generation.
TEST_F(PrinterTest, TheCalibrationFileGivesTheCurves) {
  Printers(std::string("[four]\n") + kFourColours + "[five]\n" + kFourColours);
  WriteText(Home() / "etc" / "four.cbl", Calibration(4, {Curve(1000), Curve(2000), Curve(3000), Curve(4000)}));
  WriteText(Home() / "etc" / "five.cbl",
            Calibration(5, {Curve(500), Curve(1000), Curve(2000), Curve(3000), Curve(4000)}));
  ErrorSlot err;
  Header four(emap_PlotFileHeaderPDFGet("four", &err));
  ASSERT_TRUE(four) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  const Samples generation = Slot(*four, 4);
  ASSERT_EQ(generation.size(), 256u);
  EXPECT_EQ(generation[58], 0);
  EXPECT_EQ(generation[128], 90);
  EXPECT_EQ(generation[255], (255 * 256 - 14848) / 198);
  EXPECT_EQ(Slot(*four, 0), Curve(1000));
  EXPECT_EQ(Slot(*four, 3), Curve(2000));
  EXPECT_EQ(Slot(*four, 2), Curve(3000));
  EXPECT_EQ(Slot(*four, 1), Curve(4000));
  Header five(emap_PlotFileHeaderPDFGet("five", &err));
  ASSERT_TRUE(five) << Chain(err);
  EXPECT_EQ(Slot(*five, 4), Curve(500));
  EXPECT_EQ(Slot(*five, 1), Curve(4000));
}

// A file that ends inside a curve: the curves read stay, the rest take the built-in curves, and
// a warning names the file.
TEST_F(PrinterTest, AFileEndingInsideACurveFallsBackWithAWarning) {
  Printers(std::string("[short]\n") + kFourColours);
  const std::string whole = Calibration(5, {Curve(500), Curve(1000), Curve(2000), Curve(3000), Curve(4000)});
  const std::string file = (Home() / "etc" / "short.cbl").string();
  ASSERT_NE(whole.find("128 2128"), std::string::npos);
  WriteText(file, whole.substr(0, whole.find("128 2128") + 4)); // inside the third curve
  ErrorSlot err;
  Header header(emap_PlotFileHeaderPDFGet("short", &err));
  ASSERT_TRUE(header) << Chain(err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->severity, 1);
  EXPECT_STREQ(err->reporter, "emap_PlotFileHeaderPDFGet");
  EXPECT_NE(Chain(err).find(file + " ends inside curve 3"), std::string::npos) << Chain(err);
  EXPECT_EQ(Slot(*header, 4), Curve(500));
  EXPECT_EQ(Slot(*header, 0), Curve(1000));
  EXPECT_EQ(Slot(*header, 3), kColor); // pass 2, cut short
  EXPECT_EQ(Slot(*header, 2), Linear());
  EXPECT_EQ(Slot(*header, 1), Linear());

  // Nothing but a first line: no curve count, every curve built in.
  WriteText(file, "calibration\n");
  Header empty(emap_PlotFileHeaderPDFGet("short", &err));
  ASSERT_TRUE(empty) << Chain(err);
  EXPECT_NE(Chain(err).find("holds no curve count"), std::string::npos) << Chain(err);
  EXPECT_EQ(Slot(*empty, 0), kColor);
  EXPECT_EQ(Slot(*empty, 4).size(), 256u); // the black generation at every input

  // A home path too long for a file name is refused, not cut: the built-in curves stand.
  ScopedEnv longHome("TAVIRON_HOME", std::string(5000, 'h').c_str());
  Header refused(emap_PlotFileHeaderPDFGet("short", &err));
  ASSERT_TRUE(refused) << Chain(err);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, 2);
  EXPECT_EQ(err->severity, 1);
  EXPECT_EQ(Slot(*refused, 3), kColor);
  EXPECT_EQ(Slot(*refused, 4).size(), 33u);
}

// The model's prefix gives its code and, without the printer's own file, the model's file.
// A printer's calibration file that is no regular file is none: the built-in curves, at once (a
// pipe nobody writes is never waited on; the header is made in a child that an alarm ends should
// it wait).
TEST_F(PrinterTest, ACalibrationFileThatIsNoFileIsPassedOver) {
  Printers(std::string("[four]\n") + kFourColours);
  ASSERT_EQ(mkfifo((Home() / "etc" / "four.cbl").c_str(), 0600), 0);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([] {
    alarm(30);
    ErrorSlot err;
    Header header(emap_PlotFileHeaderPDFGet("four", &err));
    return header && !err && Slot(*header, 0) == kColor && Slot(*header, 2) == Linear() ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

TEST_F(PrinterTest, ModelsGiveTheirCodesAndFiles) {
  struct Case {
    const char *model;
    int32_t code;
    const char *file;
  } cases[] = {{"Calcomp 68436", 30, "calcomp.cbl"},    {"CALCOMP TECHJET 720", 32, "techjet.cbl"},
               {"Canon PS-IPU Color", 35, "printer.cbl"}, {"canon clc 1000", 35, "printer.cbl"},
               {"Encad NovaJet Pro", 55, "novajet.cbl"},  {"HP DesignJet 755", 80, "designjet.cbl"},
               {"Linotronic 530", 120, "printer.cbl"},    {"Lino 530", 120, "printer.cbl"},
               {"Linotype 300", 120, "printer.cbl"},      {"PostScript Level 2", 160, "printer.cbl"},
               {"EPS", 50, "printer.cbl"},                {"Plotter", 999, "printer.cbl"}};
  std::string configuration;
  int32_t id = 0;
  for (const char *file : {"calcomp.cbl", "techjet.cbl", "novajet.cbl", "designjet.cbl", "printer.cbl"})
    WriteText(Home() / "devices" / "printers" / file, Calibration(5, {Curve(100 * ++id)}));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    configuration += "[p" + std::to_string(i) + "]\ndensitywidth = 100\ndensityheight = 100\ncolor = Black\nmodel = " +
                     cases[i].model + "\n";
  Printers(configuration);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.model);
    ErrorSlot err;
    Header header(emap_PlotFileHeaderPDFGet(("p" + std::to_string(i)).c_str(), &err));
    ASSERT_TRUE(header) << Chain(err);
    EXPECT_EQ(header->model, c.code);
    const char *files[] = {"calcomp.cbl", "techjet.cbl", "novajet.cbl", "designjet.cbl", "printer.cbl"};
    int32_t which = 0;
    while (std::string(files[which]) != c.file) ++which;
    EXPECT_EQ(Slot(*header, 0), Curve(100 * (which + 1))); // one black separation: the file's first curve
  }
}

// The colour type follows "additivecolor" when it is given, else the planes and the PostScript
// level; the pixel type follows the intensity levels.
TEST_F(PrinterTest, ColourAndPixelTypes) {
  Printers("[ps0]\ndensitywidth = 1\ndensityheight = 1\ncolor = Black\n"
           "[ps2]\ndensitywidth = 1\ndensityheight = 1\ncolor = Black\npostscriptlevel = 2\nintenselevel = 16\n"
           "[rgb]\ndensitywidth = 1\ndensityheight = 1\ncolor = RGB\nintenselevel = 256\n"
           "[told]\ndensitywidth = 1\ndensityheight = 1\ncolor = RGB\nadditivecolor = no\nintenselevel = 2\n");
  struct Case {
    const char *printer;
    int32_t colorType;
    int32_t pixelType;
  } cases[] = {{"ps0", EMAP_SUBTRACTIVE, 0},
               {"ps2", EMAP_ADDITIVE, 2},
               {"rgb", EMAP_ADDITIVE, 3},
               {"told", EMAP_SUBTRACTIVE, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.printer);
    ErrorSlot err;
    Header header(emap_PlotFileHeaderPDFGet(c.printer, &err));
    ASSERT_TRUE(header) << Chain(err);
    EXPECT_EQ(header->colorType, c.colorType);
    EXPECT_EQ(header->pixelType, c.pixelType);
  }
}

} // namespace

namespace {

// Every preference is read once, in the order of the printer's table.
TEST_F(PrinterTest, PreferencesAreReadInTheirOrder) {
  gAsked.clear();
  ErrorSlot err;
  ecfg_ImplementationMethodsSet(ECFG_METHOD_PREFERENCE_GET, &AnswerEverything, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  Header header(emap_PlotFileHeaderPDFGet("lp", &err));
  ecfg_ImplementationMethodsSet(ECFG_METHOD_PREFERENCE_GET, nullptr, 0, nullptr);
  ASSERT_TRUE(header) << Chain(err);
  std::vector<std::string> expected;
  for (const char *key : {"mediawidth", "mediaheight", "unittype", "densitywidth", "densityheight", "dotsunittype",
                          "totalpixelwidth", "totalpixelheight", "postscriptlevel", "postscriptversion", "color",
                          "model", "errordiffusion", "screenfrequency", "screenangle_cyan", "screenangle_black",
                          "screenangle_magenta", "screenangle_yellow", "intenselevel", "additivecolor", "control_d"})
    expected.push_back(std::string("printers/lp/") + key);
  EXPECT_EQ(gAsked, expected);
  EXPECT_EQ(header->totalWidthDots, 300u);
  EXPECT_EQ(header->screenInfo.angle[3], 300.0);
}

// A printer name that would lead out of the printers' folder is refused before any preference or
// file is read: a path in the name, or the printer's calibration file a link to a file outside.
// A link that stays inside the folder is followed.
TEST_F(PrinterTest, ANameLeadingOutOfThePrintersFolderIsRefused) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "etc");
  for (const char *file : {"x.cbl", "etc/x.cbl", "secret.cbl"})
    WriteText(outside / file, Calibration(4, {Curve(1), Curve(2), Curve(3), Curve(4)}));
  fs::create_symlink(outside / "secret.cbl", Home() / "etc" / "out.cbl");
  fs::create_directories(Home() / "etc" / "models");
  WriteText(Home() / "etc" / "models" / "inside.cbl", Calibration(4, {Curve(10), Curve(20), Curve(30), Curve(40)}));
  fs::create_symlink(Home() / "etc" / "models" / "inside.cbl", Home() / "etc" / "linked.cbl");
  gAsked.clear();
  ErrorSlot err;
  ecfg_ImplementationMethodsSet(ECFG_METHOD_PREFERENCE_GET, &AnswerEverything, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  const std::string absolute = (outside / "x").string();
  for (const std::string &name : {std::string("../x"), std::string("a/../../x"), std::string("/etc/x"), absolute,
                                  std::string("../../outside/etc/x"), std::string(".."), std::string("out")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(emap_PlotFileHeaderPDFGet(name.c_str(), &err), nullptr);
    EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderPDFGet", 6,
                         ("Printer name \"" + name + "\" leads out of the printers' folder").c_str()))
        << Chain(err);
  }
  ecfg_ImplementationMethodsSet(ECFG_METHOD_PREFERENCE_GET, nullptr, 0, nullptr);
  EXPECT_EQ(gAsked, std::vector<std::string>{});
  Printers(std::string("[linked]\n") + kFourColours);
  Header linked(emap_PlotFileHeaderPDFGet("linked", &err));
  ASSERT_TRUE(linked) << Chain(err);
  EXPECT_EQ(Slot(*linked, 0), Curve(10));
}



// The printers' folder comes from TAVIRON_HOME whatever memory is left: a header either fails
// with a report or holds the curves of the printer's own calibration file, never the built-in
// curves of a folder the variable does not name.
TEST_F(PrinterTest, ExhaustedMemoryNeverLosesTheCalibrationFile) {
  Printers(std::string("[four]\n") + kFourColours);
  WriteText(Home() / "etc" / "four.cbl", Calibration(4, {Curve(1000), Curve(2000), Curve(3000), Curve(4000)}));
  {
    ErrorSlot err;
    Header first(emap_PlotFileHeaderPDFGet("four", &err)); // the preferences are read once
    ASSERT_TRUE(first) << Chain(err);
  }
  Emap_PlotFileHeader *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        made = emap_PlotFileHeaderPDFGet("four", e);
        if (made) {
          EXPECT_EQ(Slot(*made, 0), Curve(1000));
          EXPECT_EQ(Slot(*made, 1), Curve(4000));
        }
        return made != nullptr;
      },
      [&] { emap_PlotFileHeaderDelete(made, nullptr); },
      {.limit = 5000, .newStride = 3, .heapThrough = 300, .steadyHeap = false});
}

} // namespace
