#include "erfi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "eflt_testing.h"
#include "emsc.h"
#include "erfi_internal.h"
#include "esmg.h"

namespace {

using namespace taviron::testing;

std::vector<std::string> handlersRun;
void Handler(int32_t code, void *name) {
  handlersRun.push_back(std::string(static_cast<const char *>(name)) + " " + std::to_string(code));
}

// Tag files in a folder of the test on NORIX_ETC_PATH; the importers of the build on the
// importers' path.
class Erfi : public ::testing::Test {
protected:
  void SetUp() override {
    // No listing of an earlier test: the formats are listed from this test's tags alone.
    taviron::erfi::ForgetFormats();
    handlersRun.clear();
    Tag("a_noentry.tag", "name: No Entry\ncommand: noentry\n");
    Tag("b_quit3.tag", "name: Quit Three\ncommand: quitter 3\ninputtypedef: Raw (*.qr3, *.q3)\n");
    Tag("c_quit0.tag", "name: Quit Zero\ncommand:\tquitter\t0\ninputtypedef: Raw ()\n");
    Tag("d_titled.tag", "name: Titled\ncommand: writer\ntitlesupported: 1\n");
    Tag("e_writer.tag", "# a comment\nname: Writer Format\ncommand: writer.dll  -x one\ninput: *.raw\n"
                        "inputtypedef: Raw (*.other)\n");
    Tag("f_orphan.tag", "name: Orphan\ncommand: missing -x\n"); // no such plug-in
    Tag("writer.tag", "name: Named After Its File\ninput: *.w\n"); // no command: the file's name
    Tag("g_nameless.tag", "command: writer\n");
  }
  void Tag(const std::string &name, const std::string &text) { WriteText(dir_ / name, text); }
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    Estr_StringList *list = erfi_FormatNamesGet();
    EXPECT_NE(list, nullptr);
    for (int32_t i = 0; list && i < list->count; ++i) names.emplace_back(list->strings[i] ? list->strings[i] : "(null)");
    estr_StringListDelete(list, nullptr);
    return names;
  }
  static std::string Wildcard(const char *format) {
    char *text = erfi_FormatGetWildcard(format);
    std::string result = text ? text : "(null)";
    emsc_HeapFree(text);
    return result;
  }

  TempDir dir_{"erfi_test"};
  ScopedEnv importers_{"NORIX_RASTER_FORMAT_IMPORTERS_PATH", TAVIRON_TEST_IMPORTERS};
  ScopedEnv etc_{"NORIX_ETC_PATH", dir_.str().c_str()};
  // The process's exit path looks for a session manager: its endpoints in the test's folder.
  ScopedEnv runtime_{"TAVIRON_RUNTIME_DIR", (dir_ / "run").c_str()};
  CapturedOutput printed_;
};

TEST_F(Erfi, FormatsAreListedFromTheirTagsAndAnImportNeedsAListing) {
  EXPECT_EQ(erfi_FormatImport("Writer Format", "in", "out", nullptr, nullptr), -1); // not listed yet
  {
    ScopedEnv unset("NORIX_ETC_PATH", nullptr);
    EXPECT_EQ(Names(), (std::vector<std::string>{})); // the previous listing: none
  }
  const std::vector<std::string> listed{"No Entry", "Quit Three", "Quit Zero", "Titled", "Writer Format",
                                        "(null)",   "Named After Its File"};
  EXPECT_EQ(Names(), listed);
  {
    ScopedEnv unset("NORIX_RASTER_FORMAT_IMPORTERS_PATH", nullptr);
    EXPECT_EQ(Names(), listed); // kept
  }
  EXPECT_EQ(Wildcard("Writer Format"), "*.raw");
  EXPECT_EQ(Wildcard("Quit Three"), "*.qr3");
  EXPECT_EQ(Wildcard("Quit Zero"), "(null)");
  EXPECT_EQ(Wildcard("Named After Its File"), "*.w");
  EXPECT_EQ(Wildcard("Orphan"), "(null)");
  EXPECT_EQ(Wildcard(nullptr), "(null)");
  EXPECT_EQ(erfi_FormatImport("Orphan", "in", "out", nullptr, nullptr), -1);
  EXPECT_EQ(erfi_FormatImport(nullptr, "in", "out", nullptr, nullptr), -1);
}

TEST_F(Erfi, AnImporterRunsWithItsArgumentListAndATitleOnlyWhereSupported) {
  Names();
  const std::string out = dir_ / "out.img";
  EXPECT_EQ(erfi_FormatImport("Writer Format", "in.raw", out.c_str(), "A title", "meter-1"), 0);
  EXPECT_EQ(ReadText(out), "writer.dll\n-x\none\n-inputfile\nin.raw\n-outputfile\n" + out + "\n-meter\nmeter-1\n");
  // The title is passed once the format's details say it is supported.
  EXPECT_EQ(erfi_FormatImport("Titled", "in.raw", out.c_str(), "A title", nullptr), 0);
  EXPECT_EQ(ReadText(out), "writer\n-inputfile\nin.raw\n-outputfile\n" + out + "\n");
  Wildcard("Titled");
  EXPECT_EQ(erfi_FormatImport("Titled", "in.raw", out.c_str(), "A title", nullptr), 0);
  EXPECT_EQ(ReadText(out), "writer\n-inputfile\nin.raw\n-outputfile\n" + out + "\n-outputtitle\nA title\n");
  // Without a command the plug-in's path is the program's name.
  EXPECT_EQ(erfi_FormatImport("Named After Its File", "in.w", out.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(ReadText(out), std::string(TAVIRON_TEST_IMPORTERS) + "/writer.dll\n-inputfile\nin.w\n-outputfile\n" + out + "\n");

  // A plug-in without the entry does not start.
  EXPECT_EQ(erfi_FormatImport("No Entry", "in", out.c_str(), nullptr, nullptr), -1);
  EXPECT_NE(printed_.Err().find("#293 from erfiDllLoad"), std::string::npos) << printed_.Err();
  EXPECT_NE(printed_.Err().find("Unable to load the import from args function."), std::string::npos);
}

// A description names its plug-in by name only: a command that names a path (out of the
// importers' folders or into them) lists no format and loads nothing.
TEST_F(Erfi, ADescriptionNamesItsPlugInByNameOnly) {
  const std::string importers = TAVIRON_TEST_IMPORTERS;
  const std::string folder = importers.substr(importers.rfind('/') + 1);
  Tag("h_absolute.tag", "name: Absolute\ncommand: " + importers + "/writer.dll\n");
  Tag("i_up.tag", "name: Up\ncommand: ../" + folder + "/writer\n");
  Tag("j_down.tag", "name: Down\ncommand: ./writer.dll\n");
  const std::vector<std::string> names = Names();
  for (const char *name : {"Absolute", "Up", "Down"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0);
    EXPECT_EQ(erfi_FormatImport(name, "in", (dir_ / "out.img").c_str(), nullptr, nullptr), -1);
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "Writer Format"), 1);
}

TEST_F(Erfi, AnImporterThatEndsTheProcessReturnsItsCode) {
  Names();
  // Handlers registered before the import are not run: the import's handler stops the walk.
  Esmg_ExitHandler *first = esmg_ProcessExitHandlerRegister(Handler, ESMG_EXIT_FIRST, const_cast<char *>("first"));
  Esmg_ExitHandler *every = esmg_ProcessExitHandlerRegister(Handler, ESMG_EXIT_EVERY, const_cast<char *>("every"));
  EXPECT_EQ(erfi_FormatImport("Quit Three", "in", "out", nullptr, nullptr), 3);
  EXPECT_NE(printed_.Err().find("#932 from importButDoNotExit"), std::string::npos) << printed_.Err();
  EXPECT_NE(printed_.Err().find("Exit called by importer!!!"), std::string::npos);
  // An end with success is a success.
  EXPECT_EQ(erfi_FormatImport("Quit Zero", "in", "out", nullptr, nullptr), 0);
  EXPECT_EQ(erfi_FormatImport("Quit Three", "in", "out", nullptr, nullptr), 3);
  EXPECT_EQ(handlersRun, (std::vector<std::string>{}));

  // The process goes on: its exit path is whole again, the import's handler gone.
  esmg_ProcessExitHandlerRemove(first);
  esmg_ProcessExitHandlerRemove(every);
  Esmg_ExitHandler *later = esmg_ProcessExitHandlerRegister(Handler, ESMG_EXIT_EVERY, const_cast<char *>("later"));
  EXPECT_EQ(esmg_ProcessCleanupCode(4), 1);
  EXPECT_EQ(handlersRun, (std::vector<std::string>{"later 4"}));
  EXPECT_EQ(erfi_FormatImport("Quit Three", "in", "out", nullptr, nullptr), 3);
  EXPECT_EXIT(esmg_ProcessExit(6), ::testing::ExitedWithCode(6), "");
  esmg_ProcessExitHandlerRemove(later); // the handler is this test's alone
}

// An importer may run an import of its own: when that one is done, the end of the process the
// outer importer asks for is still turned into the outer import's return.
TEST_F(Erfi, AnImportInsideAnImportLeavesTheOuterOneGuarded) {
  Tag("h_nester.tag", "name: Nester\ncommand: nester\n");
  Names();
  const std::string out = dir_ / "out.img";
  EXPECT_EXIT(
      {
        const int32_t result = erfi_FormatImport("Nester", "in.raw", out.c_str(), nullptr, nullptr);
        std::_Exit(result == 4 ? 0 : 10 + result);
      },
      ::testing::ExitedWithCode(0), "");
  // The inner import ran through the writer.
  EXPECT_EQ(ReadText(out), "writer.dll\n-x\none\n-inputfile\nnested.raw\n-outputfile\n" + out + "\n");
}

TEST_F(Erfi, ImportsOnSeveralThreadsRunOneAtATime) {
  Names();
  constexpr int kThreads = 6;
  std::vector<int32_t> results(kThreads, -100);
  std::vector<std::string> outputs;
  for (int t = 0; t < kThreads; ++t) outputs.push_back(dir_ / ("out" + std::to_string(t)));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      results[t] = t % 2 ? erfi_FormatImport("Quit Three", "in", outputs[t].c_str(), nullptr, nullptr)
                         : erfi_FormatImport("Writer Format", "in", outputs[t].c_str(), nullptr, nullptr);
    });
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], t % 2 ? 3 : 0) << t;
    if (t % 2 == 0) {
      EXPECT_NE(ReadText(outputs[t]).find(outputs[t]), std::string::npos);
    }
  }
}

// Reading a format's tag details while memory runs out at any step of operator new (a value
// longer than a small text takes memory of its own to be kept) leaves none of the values read
// behind; the listing is made anew, with memory, between the tries.
TEST_F(Erfi, TagDetailsReadWithoutMemoryLeaveNothingBehind) {
  const auto relist = [] {
    taviron::erfi::ForgetFormats();
    estr_StringListDelete(erfi_FormatNamesGet(), nullptr);
  };
  relist();
  const int64_t before = NewCount();
  EXPECT_EQ(Wildcard("Writer Format"), "*.raw");
  const int64_t calls = NewCount() - before;
  relist();
  const int64_t live = emsc_TestLiveBlocks();
  for (int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    char *wildcard = nullptr;
    {
      FailNew failing(n);
      wildcard = erfi_FormatGetWildcard("Writer Format");
    }
    emsc_HeapFree(wildcard);
    relist();
    EXPECT_EQ(emsc_TestLiveBlocks(), live);
  }
}

} // namespace
