#include "emap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crash_testing.h"
#include "efio.h"
#include "emsc.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

namespace lower = taviron::lower;
using taviron::testing::CapturedOutput;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::ScopedEnv;
using taviron::testing::TempDir;
using taviron::testing::WriteText;

constexpr const char *kVariables[] = {"TAVIRON_HOME", "NORIX_PDF_PATH", "NORIX_PROJECTIONS_PATH", "NORIX_ETC_PATH",
                                      "NORIX_PREFERENCES_PATH", "NORIX_SESSION_GVAR_FILE",
                                      "NORIX_SESSION_TO_APP_PIPE", "NORIX_APP_TO_SESSION", "NORIX_SM_DEBUG_COMMAND",
                                      "NORIX_DEVICES_PATH", "NORIX_CFG_PATH", "NORIX_CFG_DATABASES"};

// A folder of its own as the current directory and an environment without the daemon's variables,
// all put back at the end.
class EmapPrintDaemon : public ::testing::Test {
protected:
  TempDir dir_{"emap_printdaemon"};
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::filesystem::path cwd_ = std::filesystem::current_path();

  void SetUp() override {
    for (const char *name : kVariables) env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    std::filesystem::current_path(dir_.str());
  }
  void TearDown() override { std::filesystem::current_path(cwd_); }

  static std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "<unset>";
  }
  // A plot file in d/ with its comment file naming printer p750 and a printer database "job".
  std::string PlotWithDatabase() {
    std::filesystem::create_directory(Path("d"));
    WriteText(Path("d/printers.job.cfg"), "");
    WriteText(Path("d/job"), "# plot\n##Printer: p750\n");
    return Path("d/job.plt");
  }
  std::string Path(const std::string &name) const { return dir_ / name; }
};

using Heap = lower::Owned<char, emsc_HeapFree>;

TEST_F(EmapPrintDaemon, TheInstallationDirectoryComesFromTheFileWhenUnset) {
  const std::string home = Path("home");
  WriteText(Path("TAVIRON_HOME"), home + "\nignored\n");
  CapturedOutput out;
  ErrorSlot err;
  emap_PrintDaemonEnvSet(&err);
  EXPECT_FALSE(err);
  EXPECT_EQ(out.Err(), "");
  EXPECT_EQ(Env("TAVIRON_HOME"), home);
  EXPECT_EQ(Env("NORIX_ETC_PATH"), home + "/etc");
  EXPECT_EQ(Env("NORIX_PROJECTIONS_PATH"), home + "/etc");
  EXPECT_EQ(Env("NORIX_PDF_PATH"), home + "/defaults");
  EXPECT_EQ(Env("NORIX_PREFERENCES_PATH"), ".");
  EXPECT_EQ(Env("NORIX_SM_DEBUG_COMMAND"), "");
  EXPECT_EQ(Env("NORIX_SESSION_GVAR_FILE"), "");
}

TEST_F(EmapPrintDaemon, AFileWithoutALineEndOrNoFileSetsNothing) {
  CapturedOutput out;
  emap_PrintDaemonEnvSet(nullptr);
  EXPECT_EQ(out.Err(), "Error: Unable to find TAVIRON_HOME\n");
  for (const char *text : {"/opt/taviron", ""}) {
    WriteText(Path("TAVIRON_HOME"), text);
    out.Clear();
    emap_PrintDaemonEnvSet(nullptr);
    EXPECT_EQ(out.Err(), "Error: Unable to get TAVIRON_HOME\n");
  }
  for (const char *name : kVariables) EXPECT_EQ(Env(name), "<unset>") << name;
}

TEST_F(EmapPrintDaemon, ALongInstallationDirectoryIsKeptWhole) {
  const std::string home = "/" + std::string(1000, 'h');
  ScopedEnv set("TAVIRON_HOME", home.c_str());
  emap_PrintDaemonEnvSet(nullptr);
  EXPECT_EQ(Env("NORIX_PDF_PATH"), home + "/defaults");
  EXPECT_EQ(Env("NORIX_ETC_PATH"), home + "/etc");
  ErrorSlot err;
  Heap printer(emap_PrinterCfgSet(Path("none.plt").c_str(), &err));
  EXPECT_EQ(Env("NORIX_DEVICES_PATH"), home + "/devices");
}

TEST_F(EmapPrintDaemon, APlotFileWithItsDatabaseSelectsItOnce) {
  ScopedEnv home("TAVIRON_HOME", "/opt/t");
  ScopedEnv path("NORIX_CFG_PATH", "/etc/a");
  const std::string plot = PlotWithDatabase();
  for (int call = 0; call < 2; ++call) {
    ErrorSlot err;
    Heap printer(emap_PrinterCfgSet(plot.c_str(), &err));
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    ASSERT_TRUE(printer);
    EXPECT_STREQ(printer.get(), " p750");
    EXPECT_EQ(Env("NORIX_CFG_DATABASES"), "job:");
    EXPECT_EQ(Env("NORIX_CFG_PATH"), "/etc/a:" + Path("d"));
    EXPECT_EQ(Env("NORIX_DEVICES_PATH"), "/opt/t/devices");
  }
  // Without a database only the name is read; without a comment file there is none, unreported.
  ErrorSlot err;
  Heap other(emap_PrinterCfgSet(Path("d/other.plt").c_str(), &err));
  EXPECT_FALSE(other);
  EXPECT_FALSE(err);
  EXPECT_EQ(Env("NORIX_CFG_DATABASES"), "job:");
}

// The variables are read in place: memory running out never makes a set variable pass for an
// unset one, whose value the call would then replace (the search path losing its folders) or
// leave unset (the devices' folder).
TEST_F(EmapPrintDaemon, ExhaustedMemoryNeverDropsTheVariablesValues) {
  ScopedEnv home("TAVIRON_HOME", "/opt/t");
  ScopedEnv path("NORIX_CFG_PATH", "/etc/a");
  const std::string plot = PlotWithDatabase();
  for (int64_t n = 1; n <= 200; ++n) {
    SCOPED_TRACE(n);
    setenv("NORIX_CFG_PATH", "/etc/a", 1);
    unsetenv("NORIX_DEVICES_PATH");
    ErrorSlot err;
    char *printer = nullptr;
    {
      taviron::testing::FailAllocation fail(n);
      printer = emap_PrinterCfgSet(plot.c_str(), &err);
    }
    Heap held(printer);
    const std::string searched = Env("NORIX_CFG_PATH");
    EXPECT_TRUE(searched == "/etc/a" || searched == "/etc/a:" + Path("d")) << searched;
    if (printer) {
      EXPECT_EQ(searched, "/etc/a:" + Path("d"));
      EXPECT_EQ(Env("NORIX_DEVICES_PATH"), "/opt/t/devices");
    }
  }
}

// A plot file named without a folder lies in the current directory, and so does its database:
// never at the root of the file system.
TEST_F(EmapPrintDaemon, APlotFileWithoutAFolderIsLookedForInTheCurrentDirectory) {
  WriteText(Path("printers.job.cfg"), "");
  WriteText(Path("job"), "##printer:here\n");
  for (const char *plot : {"job.plt", "./job.plt"}) {
    SCOPED_TRACE(plot);
    ScopedEnv path("NORIX_CFG_PATH", nullptr);
    ScopedEnv databases("NORIX_CFG_DATABASES", nullptr);
    ErrorSlot err;
    Heap printer(emap_PrinterCfgSet(plot, &err));
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    ASSERT_TRUE(printer);
    EXPECT_STREQ(printer.get(), "here");
    EXPECT_EQ(Env("NORIX_CFG_PATH"), ".");
    EXPECT_EQ(Env("NORIX_CFG_DATABASES"), "job:");
  }
}

TEST_F(EmapPrintDaemon, APlotFileOutsideTheConventionsIsReported) {
  std::filesystem::create_directory(Path("d"));
  WriteText(Path("d/printers.job.cfg"), "");
  ErrorSlot err;
  Heap bare(emap_PrinterCfgSet(Path("d/job").c_str(), &err));
  EXPECT_FALSE(bare);
  EXPECT_TRUE(Reported(err, "emap_PrinterCfgSet", 5317, "PLT filename does not follow the naming convention."));
  // A directory the configuration cannot read back: an unfinished variable reference.
  std::filesystem::create_directory(Path("b${x"));
  WriteText(Path("b${x/printers.job.cfg"), "");
  Heap broken(emap_PrinterCfgSet(Path("b${x/job.plt").c_str(), &err));
  EXPECT_FALSE(broken);
  EXPECT_TRUE(Reported(err, "emap_PrinterCfgSet", 5333, "Error: setting NORIX_CFG_DATABASES."));
  EXPECT_EQ(Env("NORIX_CFG_PATH"), Path("d") + ":" + Path("b${x"));
}

// The folder and the name of a plot file go into lists whose entries ":" and ";" separate: a
// folder or name holding either would name other folders and databases than the plot file's, so
// it is refused before anything is set.
TEST_F(EmapPrintDaemon, APlotFileWhoseNameWouldSplitAListIsRefused) {
  for (const char *folder : {"a:b", "a;b"}) {
    std::filesystem::create_directory(Path(folder));
    WriteText(Path(folder) + "/printers.job.cfg", "");
  }
  std::filesystem::create_directory(Path("d"));
  for (const char *base : {"x:y", "x;y"}) WriteText(Path("d/printers.") + base + ".cfg", "");
  for (const char *plot : {"a:b/job.plt", "a;b/job.plt", "d/x:y.plt", "d/x;y.plt"}) {
    SCOPED_TRACE(plot);
    ErrorSlot err;
    Heap printer(emap_PrinterCfgSet(Path(plot).c_str(), &err));
    EXPECT_FALSE(printer);
    EXPECT_TRUE(Reported(err, "emap_PrinterCfgSet", 5317, "PLT filename does not follow the naming convention."))
        << taviron::testing::Chain(err);
    EXPECT_EQ(Env("NORIX_CFG_PATH"), "<unset>");
    EXPECT_EQ(Env("NORIX_CFG_DATABASES"), "<unset>");
  }
}

// Comment files and the value of a key in them.
struct Comment {
  const char *text;
  const char *key;
  const char *value; // null: not found
};

TEST_F(EmapPrintDaemon, CommentValuesAreWholeLinesAfterTheColon) {
  const std::string longValue(400, 'v');
  const std::string longLine = "##Long:" + longValue + "\n";
  const Comment cases[] = {
      {"##Printer: p750\n", "printer", " p750"},
      {"#Printer: no\n## #\tPRINTER:x:y\r\n", "printer", "x:y"},
      {"##Printer p750\n##Printer:after\n", "printer", "after"}, // a line without a colon is skipped
      {"##Printer:last", "printer", "last"},
      {"##:empty\n", "", "empty"},
      {longLine.c_str(), "long", longValue.c_str()},
      {"##Paper: a4\n", "printer", nullptr},
  };
  for (const Comment &c : cases) {
    SCOPED_TRACE(c.text);
    WriteText(Path("job"), c.text);
    ErrorSlot err;
    Heap value(emap_PlotFileConfigInfoGet(Path("job").c_str(), c.key, &err));
    if (c.value) {
      ASSERT_TRUE(value) << taviron::testing::Chain(err);
      EXPECT_EQ(std::string(value.get()), c.value);
      EXPECT_FALSE(err);
    } else {
      EXPECT_FALSE(value);
      EXPECT_TRUE(Reported(err, "emap_PlotFileConfigInfoGet", 12089,
                           ("Value for printer not found in " + Path("job")).c_str()));
    }
  }
  ErrorSlot err;
  EXPECT_FALSE(emap_PlotFileConfigInfoGet(Path("none").c_str(), "printer", &err));
  EXPECT_TRUE(Reported(err, "emap_PlotFileConfigInfoGet", 12034, ("Could not find printer for " + Path("none")).c_str()));
}

TEST_F(EmapPrintDaemon, PanelListsKeepEveryNameWhole) {
  const std::string longName(400, 'p');
  WriteText(Path("panels"), "# panels of job\n\nmap.panel_1\r\n" + longName + "\nmap.panel_2");
  ErrorSlot err;
  lower::StringListPtr list(emap_PlotFilePanelListGet(Path("panels").c_str(), &err));
  ASSERT_TRUE(list) << taviron::testing::Chain(err);
  ASSERT_EQ(list->count, 3);
  EXPECT_STREQ(list->strings[0], "map.panel_1");
  EXPECT_EQ(std::string(list->strings[1]), longName);
  EXPECT_STREQ(list->strings[2], "map.panel_2");
  WriteText(Path("empty"), "#\n\n");
  EXPECT_FALSE(emap_PlotFilePanelListGet(Path("empty").c_str(), &err));
  EXPECT_FALSE(err);
  EXPECT_FALSE(emap_PlotFilePanelListGet(Path("none").c_str(), &err));
  EXPECT_TRUE(Reported(err, "emap_PlotFilePanelListGet", 11938,
                       ("Could not open " + Path("none") + " to read panel list.").c_str()));
}

// A panel list whose reading fails is reported, never taken for a list of no panels (or of the
// panels read before the failure): a regular file whose every read fails stands for a disk that
// fails under the file.
TEST_F(EmapPrintDaemon, APanelListThatCannotBeReadIsReported) {
  const char *failing = "/proc/self/mem";
  FILE *probe = std::fopen(failing, "r");
  if (!probe) GTEST_SKIP() << failing << " cannot be opened here";
  std::fclose(probe);
  ErrorSlot err;
  EXPECT_FALSE(lower::StringListPtr(emap_PlotFilePanelListGet(failing, &err)));
  EXPECT_TRUE(Reported(err, "emap_PlotFilePanelListGet", 11971, "Error reading plot file.")) << taviron::testing::Chain(err);
}

TEST_F(EmapPrintDaemon, ExhaustedMemoryIsReportedAndLeavesNothing) {
  WriteText(Path("panels"), "map.panel_1\nmap.panel_2\nmap.panel_3\n");
  WriteText(Path("job"), "# plot\n##Printer: p750\n");
  Estr_StringList *list = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (list = emap_PlotFilePanelListGet(Path("panels").c_str(), e)) != nullptr; },
      [&] { estr_StringListDelete(list, nullptr); });
  char *value = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (value = emap_PlotFileConfigInfoGet(Path("job").c_str(), "printer", e)) != nullptr;
      },
      [&] { emsc_HeapFree(value); });
}

// A layer node of the kind whose record names the files, appended to the frame.
Emap_Layer *Append(Emap_Frame &frame, Emap_LayerKind kind, void *data, bool temporary) {
  Emap_Layer *node = emap_LayerCreate(1, nullptr);
  node->kind = kind;
  node->data = data;
  node->temporary = temporary ? 1 : 0;
  Emap_Layer **last = &frame.layers;
  while (*last) {
    node->previous = *last;
    last = &(*last)->next;
  }
  *last = node;
  return node;
}

TEST_F(EmapPrintDaemon, DeletingATemporaryMapDeletesOnlyItsTemporaryFiles) {
  for (const char *file : {"map.map", "r.img", "g.img", "b.img", "grey.img", "keep.img", "v.shp", "v.evs"})
    WriteText(Path(file), "x");
  Emap_Composition *map = emap_CompositionCreate(nullptr, nullptr, 1, 1, "meters", 0, 0, 0, nullptr);
  map->name = estr_Duplicate((Path("map.map") + "(:Map Composition)").c_str());
  map->frames = emap_FrameCreate(1, nullptr);
  auto *colour = emap_TrueColorLayerCreate(1, nullptr);
  std::strcpy(colour->redName, (Path("r.img") + "(:Layer_1)").c_str());
  std::strcpy(colour->greenName, Path("g.img").c_str());
  std::strcpy(colour->blueName, Path("b.img").c_str());
  Append(*map->frames, EMAP_TRUECOLOR_LAYER, colour, true);
  auto *grey = emap_GreyScaleLayerCreate(1, nullptr);
  std::strcpy(grey->name, Path("grey.img").c_str());
  Append(*map->frames, EMAP_GREYSCALE_LAYER, grey, true);
  auto *kept = emap_GreyScaleLayerCreate(1, nullptr);
  std::strcpy(kept->name, Path("keep.img").c_str());
  Append(*map->frames, EMAP_GREYSCALE_LAYER, kept, false);
  auto *vector = emap_VectorLayerCreate(1, nullptr);
  std::strcpy(vector->name, Path("v.shp").c_str());
  vector->symbology = estr_Duplicate(Path("v.evs").c_str());
  Append(*map->frames, EMAP_VECTOR_LAYER, vector, true);
  auto *missing = emap_AnnotationLayerCreate(1, nullptr);
  std::strcpy(missing->name, Path("gone.ovr").c_str());
  Append(*map->frames, EMAP_ANNOTATION_LAYER, missing, true);
  Append(*map->frames, EMAP_TERRAMODEL_LAYER, emap_TerraModelLayerCreate(1, nullptr), true); // no names
  ErrorSlot err;
  emap_DeleteTemporaryMap(map, &err);
  EXPECT_TRUE(err); // the missing annotation file; the deletions after it still ran
  for (const char *file : {"map.map", "r.img", "g.img", "b.img", "grey.img", "v.shp", "v.evs"})
    EXPECT_FALSE(std::filesystem::exists(Path(file))) << file;
  EXPECT_TRUE(std::filesystem::exists(Path("keep.img")));
  emap_CompositionDelete(map, nullptr);
  emap_DeleteTemporaryMap(nullptr, &err);
  EXPECT_FALSE(err);
}

// The bands of a true-colour layer are usually layers of one file, and two temporary layers may
// show the same file: each file goes once, and its later names are no failure.
TEST_F(EmapPrintDaemon, AFileNamedMoreThanOnceIsDeletedOnceWithoutAFailure) {
  for (const char *file : {"map.map", "rgb.img", "grey.img"}) WriteText(Path(file), "x");
  Emap_Composition *map = emap_CompositionCreate(nullptr, nullptr, 1, 1, "meters", 0, 0, 0, nullptr);
  map->name = estr_Duplicate(Path("map.map").c_str());
  map->frames = emap_FrameCreate(1, nullptr);
  auto *colour = emap_TrueColorLayerCreate(1, nullptr);
  std::strcpy(colour->redName, (Path("rgb.img") + "(:Layer_1)").c_str());
  std::strcpy(colour->greenName, (Path("rgb.img") + "(:Layer_2)").c_str());
  std::strcpy(colour->blueName, (Path("rgb.img") + "(:Layer_3)").c_str());
  Append(*map->frames, EMAP_TRUECOLOR_LAYER, colour, true);
  for (int i = 0; i < 2; ++i) {
    auto *grey = emap_GreyScaleLayerCreate(1, nullptr);
    std::strcpy(grey->name, (Path("grey.img") + "(:Layer_1)").c_str());
    Append(*map->frames, EMAP_GREYSCALE_LAYER, grey, true);
  }
  ErrorSlot err;
  emap_DeleteTemporaryMap(map, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  for (const char *file : {"map.map", "rgb.img", "grey.img"}) EXPECT_FALSE(std::filesystem::exists(Path(file))) << file;
  // A file that is already gone when the call starts is still reported.
  WriteText(Path("map.map"), "x");
  std::strcpy(colour->greenName, Path("gone.img").c_str());
  emap_DeleteTemporaryMap(map, &err);
  EXPECT_TRUE(err);
  EXPECT_FALSE(std::filesystem::exists(Path("map.map")));
  emap_CompositionDelete(map, nullptr);
}

// The files of temporary layers are named by the composition's file: only those in the
// composition's folder (or below it) and in the temporary directory are deleted; a name that
// leads elsewhere (an absolute path, a ".." part, a link on the way) is reported and its file
// kept, and the deletions after it still run.
TEST_F(EmapPrintDaemon, DeletingATemporaryMapKeepsFilesOutsideItsFolders) {
  for (const char *folder : {"maps", "maps/sub", "scratch", "outside"}) std::filesystem::create_directory(Path(folder));
  std::filesystem::create_directory_symlink(Path("outside"), Path("maps/link"));
  const char *previous = efio_DirectorySetTemporary(Path("scratch").c_str());
  const struct {
    std::string name; // as the layer gives it (relative: to the current folder)
    std::string file; // the file it leads to
    bool deleted;
  } cases[] = {
      {Path("maps/a.img") + "(:Layer_1)", Path("maps/a.img"), true},
      {"maps/sub/b.img", Path("maps/sub/b.img"), true},
      {Path("scratch/c.img"), Path("scratch/c.img"), true},
      {Path("outside/d.img") + "(:Layer_1)", Path("outside/d.img"), false},
      {"maps/../outside/e.img", Path("outside/e.img"), false},
      {"maps/link/f.img", Path("outside/f.img"), false},
      {Path("g.img"), Path("g.img"), false}, // the folder above the composition's
  };
  WriteText(Path("maps/map.map"), "x");
  Emap_Composition *map = emap_CompositionCreate(nullptr, nullptr, 1, 1, "meters", 0, 0, 0, nullptr);
  map->name = estr_Duplicate(Path("maps/map.map").c_str());
  map->frames = emap_FrameCreate(1, nullptr);
  for (const auto &c : cases) {
    WriteText(c.file, "x");
    auto *grey = emap_GreyScaleLayerCreate(1, nullptr);
    std::strcpy(grey->name, c.name.c_str());
    Append(*map->frames, EMAP_GREYSCALE_LAYER, grey, true);
  }
  ErrorSlot err;
  emap_DeleteTemporaryMap(map, &err);
  efio_DirectorySetTemporary(previous);
  EXPECT_TRUE(Reported(err, "emap_DeleteTemporaryMap", 1)) << taviron::testing::Chain(err);
  for (const auto &c : cases) EXPECT_EQ(std::filesystem::exists(c.file), !c.deleted) << c.name;
  EXPECT_FALSE(std::filesystem::exists(Path("maps/map.map")));
  emap_CompositionDelete(map, nullptr);
}

TEST_F(EmapPrintDaemon, UnsetLeavesTheVariableDefinedAndEmpty) {
  ScopedEnv set("NORIX_CFG_DATABASES", "job:");
  EXPECT_EQ(emap_Unsetenv("NORIX_CFG_DATABASES"), 0);
  EXPECT_EQ(Env("NORIX_CFG_DATABASES"), "");
  EXPECT_NE(emap_Unsetenv(""), 0);
}

// A file the daemon reads that is no regular file is none: a pipe nobody writes is never waited
// on, a folder never read (each call runs in a child that an alarm ends should it wait).
TEST_F(EmapPrintDaemon, FilesThatAreNoFilesAreRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(Path("TAVIRON_HOME").c_str(), 0600), 0); // the installation file of the current folder
  using Call = bool (*)(const std::string &file);
  const Call installation = [](const std::string &) {
    CapturedOutput out;
    emap_PrintDaemonEnvSet(nullptr);
    return out.Err() == "Error: Unable to find TAVIRON_HOME\n";
  };
  const Call value = [](const std::string &file) {
    ErrorSlot err;
    return !emap_PlotFileConfigInfoGet(file.c_str(), "printer", &err) && Reported(err, "emap_PlotFileConfigInfoGet", 12034);
  };
  const Call panels = [](const std::string &file) {
    ErrorSlot err;
    return !emap_PlotFilePanelListGet(file.c_str(), &err) && Reported(err, "emap_PlotFilePanelListGet", 11938);
  };
  const struct {
    const char *what;
    Call call;
    const char *file;
  } cases[] = {{"installation file", installation, "TAVIRON_HOME"},
               {"configuration value", value, "pipe"},
               {"configuration value", value, "folder"},
               {"panel list", panels, "pipe"},
               {"panel list", panels, "folder"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " from " + c.file);
    const std::string file = Path(c.file);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      return c.call(file) ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

} // namespace
