// Opening compositions of either form, their annotation layer files (made, kept, copied), the
// verification of the files they name and the confirmation of a layer's file.
#include "emap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "annotation_package.h"
#include "crash_testing.h"
#include "eant_info.h"
#include "eant_layer.h"
#include "eant_style.h"
#include "efio.h"
#include "egda_points.h"
#include "emsc.h"
#include "estr.h"
#include "ownership.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;
namespace lower = taviron::lower;
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::ReadText;
using taviron::testing::Reported;
using taviron::testing::WriteText;
using Composition = lower::Owned<Emap_Composition, emap_CompositionDelete>;

// The report is a warning (severity 1) of that reporter, code and message.
::testing::AssertionResult Warned(const Eerr_ErrorReport *report, const char *reporter, int32_t code,
                                  const char *message) {
  if (report && report->severity == 1 && std::string(report->reporter) == reporter && report->code == code &&
      std::string(report->message ? report->message : "") == message)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << (report ? Chain(report) : "no report");
}

enum class Form { Text, Stored };

// The directory a locate function looks in, and the names it refuses to look for.
struct Finder {
  std::string directory;
  std::string refused; // a base name whose search fails with a report
};

int32_t LocateIn(void *userData, const char *fileName, void *, Eerr_ErrorReport **err) {
  const auto *finder = static_cast<const Finder *>(userData);
  if (finder->refused == fileName) {
    *err = eerr_CreateErrorReport("LocateIn", 1, 2, nullptr, "Cannot search for %s", fileName);
    return 0;
  }
  return efio_FileNameVerify((finder->directory + "/" + fileName).c_str(), nullptr, nullptr, 0, err);
}

// A frame holding a grey scale layer that names the image.
Emap_Frame *FrameShowing(const std::string &image) {
  Emap_Frame *frame = emap_FrameCreate(1, nullptr);
  std::strcpy(frame->name, "frame");
  frame->width = frame->height = 0.1;
  frame->scale = 1;
  auto *grey = emap_GreyScaleLayerCreate(1, nullptr);
  std::strcpy(grey->name, image.c_str());
  frame->layers = emap_LayerCreate(1, nullptr);
  frame->layers->kind = EMAP_GREYSCALE_LAYER;
  frame->layers->data = grey;
  return frame;
}

const char *GreyName(const Emap_Frame *frame) {
  return static_cast<const Emap_GreyScaleLayer *>(frame->layers->data)->name;
}

class OpenTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("NORIX_PREFERENCES_PATH", dir_.str().c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(taviron::testing::StartAnnotationPackage(toolkit_));
  }
  void TearDown() override {
    // The search path and the installed locate function are the process's: leave them empty.
    efio_FileNameVerifyAddDefaultPath(nullptr, nullptr);
    efio_FileNameVerify(nullptr, nullptr, nullptr, 0, nullptr);
    taviron::testing::EndAnnotationPackage(toolkit_);
  }
  std::string Path(const std::string &name) const { return dir_ / name; }

  // Stores a composition of the frames (each made by FrameShowing) under the name, in the form.
  void Store(const std::string &name, Form form, std::initializer_list<std::string> images) {
    Composition composition(emap_CompositionCreate(nullptr, nullptr, 0.2, 0.1, "inches", 0, 0, 0, nullptr));
    composition->name = estr_Duplicate(name.c_str());
    Emap_Frame *last = nullptr;
    for (const std::string &image : images) {
      Emap_Frame *frame = FrameShowing(image);
      frame->previous = last;
      (last ? last->next : composition->frames) = frame;
      last = frame;
    }
    ErrorSlot err;
    if (form == Form::Text)
      emap_CompositionWriteToAscii(composition.get(), &err);
    else
      emap_CompositionWrite(composition.get(), &err);
    ASSERT_FALSE(err) << Chain(err);
  }

  taviron::testing::TempDir dir_{"emap_open"};
  Eint_InitToolkitData *toolkit_ = nullptr;
};

// Either form opens with modified 0; with verification and a locate function that finds a moved
// image, the name is corrected and the composition modified.
TEST_F(OpenTest, EitherFormOpensAndTellsWhetherANameWasCorrected) {
  fs::create_directories(dir_ / "moved");
  WriteText(Path("moved/photo.img"), "pixels");
  const std::string old = Path("old/photo.img");
  Finder finder{Path("moved"), ""};
  for (Form form : {Form::Text, Form::Stored}) {
    SCOPED_TRACE(form == Form::Text ? "text" : "stored");
    const std::string name = Path(form == Form::Text ? "page.map" : "page.stored.map");
    ASSERT_NO_FATAL_FAILURE(Store(name, form, {old}));
    ErrorSlot err;
    Composition plain(emap_CompositionParse(name.c_str(), &err));
    ASSERT_TRUE(plain) << Chain(err);
    EXPECT_EQ(plain->modified, 0);
    EXPECT_STREQ(plain->name, name.c_str());
    EXPECT_STREQ(GreyName(plain->frames), old.c_str());

    Composition verified(emap_CompositionParseQuery(name.c_str(), 1, &finder, LocateIn, &err));
    ASSERT_TRUE(verified) << Chain(err);
    EXPECT_EQ(verified->modified, 1);
    EXPECT_EQ(GreyName(verified->frames), Path("moved/photo.img"));
    efio_FileNameVerifyAddDefaultPath(nullptr, nullptr);
  }
}

// The contexts a locate function was handed.
int32_t RecordContext(void *userData, const char *, void *context, Eerr_ErrorReport **) {
  static_cast<std::vector<void *> *>(userData)->push_back(context);
  return 0;
}

// A text composition's verification starts a correction run with the composition as its context;
// once the composition is deleted, a stored composition verified after it (whose reads pass no
// context) must not hand the deleted one to the locate function.
TEST_F(OpenTest, ADeletedCompositionIsNoLongerTheContextOfCorrections) {
  const std::string text = Path("page.map"), stored = Path("page.stored.map");
  ASSERT_NO_FATAL_FAILURE(Store(text, Form::Text, {Path("old/photo.img")}));
  ASSERT_NO_FATAL_FAILURE(Store(stored, Form::Stored, {Path("old/other.img")}));
  std::vector<void *> contexts;
  ErrorSlot err;
  void *deleted = nullptr;
  {
    Composition verified(emap_CompositionParseQuery(text.c_str(), 1, &contexts, RecordContext, &err));
    ASSERT_TRUE(verified) << Chain(err);
    ASSERT_EQ(contexts, std::vector<void *>{verified.get()});
    deleted = verified.get();
  }
  contexts.clear();
  Composition again(emap_CompositionParseQuery(stored.c_str(), 1, &contexts, RecordContext, &err));
  ASSERT_TRUE(again) << Chain(err);
  EXPECT_EQ(contexts, std::vector<void *>{nullptr}) << "the deleted composition was " << deleted;
}

TEST_F(OpenTest, WhatIsNoCompositionIsRefused) {
  WriteText(dir_ / "binary.map", std::string("\x01\x02\x03\x00\x7f", 5));
  WriteText(dir_ / "broken.map", "MAPCOMPOSITION { this is not one");
  // A file cut to nothing (or to blanks) holds no composition, not an empty page of no size.
  WriteText(dir_ / "empty.map", "");
  WriteText(dir_ / "blank.map", " \n\t\r\n");
  struct Case {
    const char *file;
    int32_t code;
    const char *message;
    bool chained;
  } cases[] = {
      {"missing.map", 2, "Composition does not exist", true},
      {"binary.map", 3, "Composition file format is incorrect", false},
      {"broken.map", 4, "Composition Parse Error", true},
      {"empty.map", 3, "Composition file format is incorrect", false},
      {"blank.map", 3, "Composition file format is incorrect", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ErrorSlot err;
    EXPECT_EQ(emap_CompositionParse(Path(c.file).c_str(), &err), nullptr);
    ASSERT_TRUE(Reported(err, "emap_CompositionParseQuery", c.code, c.message));
    EXPECT_EQ(err->next != nullptr, c.chained) << Chain(err);
    EXPECT_EQ(emap_CompositionRead(Path(c.file).c_str(), toolkit_, &err), nullptr);
    ASSERT_TRUE(Reported(err, "emap_CompositionReadQuery", 2, "Error Cannot Read Composition"));
    EXPECT_TRUE(Reported(err->next, "emap_CompositionParseQuery", c.code, c.message));
  }
  ErrorSlot err;
  EXPECT_EQ(emap_CompositionParse(nullptr, &err), nullptr);
  EXPECT_EQ(err->code, 1);
}

// A pipe nobody writes under a composition's name is no composition, at once: it is never waited
// on for a writer (the parse runs in a child that an alarm ends should it wait).
TEST_F(OpenTest, APipeIsNoComposition) {
  const std::string pipe = Path("pipe.map");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    alarm(30);
    ErrorSlot err;
    const bool refused = !emap_CompositionParse(pipe.c_str(), &err) &&
                         Reported(err, "emap_CompositionParseQuery", 2, "Composition does not exist");
    if (!refused) std::fprintf(stderr, "%s", Chain(err).c_str());
    return refused ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

// The annotation layer of a new composition: black on a light page, white on a dark one; map
// information and box in the composition's units; a long name is no limit.
TEST_F(OpenTest, NewAnnotationLayerSpansThePageInItsUnits) {
  // Past the 256 bytes of a name buffer, within what a directory and a file name may hold.
  const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e');
  fs::create_directories(dir_ / deep);
  const std::string longName = Path(deep + "/" + std::string(80, 'f') + ".map");
  ASSERT_GE(longName.size(), 300u);
  struct Case {
    std::string name;
    int32_t red, green, blue;
    int32_t ink;
  } cases[] = {{Path("white.map"), 255, 255, 255, 0},
               {Path("black.map"), 0, 0, 0, 255},
               {Path("navy.map"), 0, 0, 128, 255},
               {longName, 250, 250, 210, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    Composition made(emap_CompositionCreate(c.name.c_str(), toolkit_, 8.5 * 0.0254, 11 * 0.0254, "inches", c.red,
                                            c.green, c.blue, &err));
    ASSERT_TRUE(made) << Chain(err);
    const std::string layerName = c.name + ".ovr(:Annotation)";
    EXPECT_EQ(made->annotation->name, layerName);
    lower::Owned<Eant_Layer, eant_LayerFree> layer(eant_LayerOpen(toolkit_, nullptr, layerName.c_str(), "rb", &err));
    ASSERT_TRUE(layer) << Chain(err);
    const Eant_Color *ink = eant_ColorLookupInLibrary(layer->antInfo->styleLib, 0, &err);
    ASSERT_TRUE(ink) << Chain(err);
    EXPECT_EQ(ink->red, c.ink);
    EXPECT_EQ(ink->green, c.ink);
    EXPECT_EQ(ink->blue, c.ink);
    const Eprj_MapInfo *info = layer->antInfo->mapInfo;
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->proName.data, "Other");
    EXPECT_STREQ(info->units.data, "inches");
    EXPECT_NEAR(info->upperLeftCenter->y, 11, 1e-9);
    EXPECT_NEAR(info->lowerRightCenter->x, 8.5, 1e-9);
    EXPECT_EQ(info->pixelSize->width, 1);
    const lower::PointView box(*layer->antInfo->antHead->bBox); // four corners from (0, 0) round
    EXPECT_EQ(box.X(0), 0);
    EXPECT_EQ(box.Y(0), 0);
    EXPECT_NEAR(box.X(2), 8.5, 1e-9);
    EXPECT_NEAR(box.Y(2), 11, 1e-9);
  }
}

// A composition under a name of more than 300 characters, written in either form and opened
// again, names its annotation layer whole (its name is longer than a name buffer).
TEST_F(OpenTest, ALongNamesAnnotationLayerComesBackWhole) {
  const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e');
  fs::create_directories(dir_ / deep);
  for (Form form : {Form::Text, Form::Stored}) {
    SCOPED_TRACE(form == Form::Text ? "text" : "stored");
    const std::string name = Path(deep + "/" + std::string(80, form == Form::Text ? 't' : 's') + ".map");
    ASSERT_GE(name.size(), 300u);
    ErrorSlot err;
    {
      Composition made(emap_CompositionCreate(name.c_str(), toolkit_, 0.2, 0.1, "meters", 255, 255, 255, &err));
      ASSERT_TRUE(made) << Chain(err);
      if (form == Form::Text)
        emap_CompositionWriteToAscii(made.get(), &err);
      else
        emap_CompositionWrite(made.get(), &err);
      ASSERT_FALSE(err) << Chain(err);
    }
    Composition read(emap_CompositionParse(name.c_str(), &err));
    ASSERT_TRUE(read) << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    ASSERT_TRUE(read->annotation);
    EXPECT_EQ(read->annotation->name, name + ".ovr(:Annotation)");
  }
}

// Reading a composition whose annotation file exists names the layer and leaves the file alone.
TEST_F(OpenTest, AnExistingAnnotationFileIsLeftAsItIs) {
  const std::string name = Path("kept.map");
  ASSERT_NO_FATAL_FAILURE(Store(name, Form::Text, {Path("a.img")}));
  WriteText(name + ".ovr", "not touched");
  ErrorSlot err;
  Composition read(emap_CompositionRead(name.c_str(), toolkit_, &err));
  ASSERT_TRUE(read) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(read->annotation->name, name + ".ovr(:Annotation)");
  EXPECT_EQ(ReadText(name + ".ovr"), "not touched");
  // Without the file, reading makes it.
  ASSERT_NO_FATAL_FAILURE(Store(Path("fresh.map"), Form::Text, {Path("a.img")}));
  Composition fresh(emap_CompositionRead(Path("fresh.map").c_str(), toolkit_, &err));
  ASSERT_TRUE(fresh) << Chain(err);
  EXPECT_TRUE(fs::exists(Path("fresh.map.ovr")));
}

// A composition whose annotation names another file (it was saved under a new name, say) gets the
// layer of its own name: made when that file is missing, left alone when it is there, whatever
// becomes of the file named before.
TEST_F(OpenTest, ANewAnnotationIsLookedForUnderTheCompositionsOwnName) {
  WriteText(Path("kept.map.ovr"), "not touched");
  WriteText(Path("other.ovr"), "someone else's");
  const struct {
    const char *name;
    const char *named; // the annotation the record names before the call
  } cases[] = {
      {"renamed.map", "other.ovr(:Annotation)"}, // the file named exists, the composition's own does not
      {"kept.map", "missing.ovr(:Annotation)"},  // the composition's own exists, the file named does not
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = Path(c.name);
    Composition composition(emap_CompositionCreate(nullptr, nullptr, 0.2, 0.1, "meters", 255, 255, 255, nullptr));
    ASSERT_TRUE(composition);
    composition->name = estr_Duplicate(name.c_str());
    std::strcpy(composition->annotation->name, Path(c.named).c_str());
    ErrorSlot err;
    EXPECT_EQ(emap_CompositionCreateNewAnnotation(composition.get(), toolkit_, &err), 0) << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(composition->annotation->name, name + ".ovr(:Annotation)");
  }
  lower::Owned<Eant_Layer, eant_LayerFree> made(
      eant_LayerOpen(toolkit_, nullptr, Path("renamed.map.ovr(:Annotation)").c_str(), "rb", nullptr));
  EXPECT_TRUE(made);
  EXPECT_EQ(ReadText(Path("other.ovr")), "someone else's");
  EXPECT_EQ(ReadText(Path("kept.map.ovr")), "not touched");
}

// A composition without a name (null or empty) has no annotation file to make or copy to: nothing
// is written, in particular no stray ".ovr" in the working folder.
TEST_F(OpenTest, ACompositionWithoutANameWritesNoAnnotationFile) {
  ErrorSlot err;
  Composition source(emap_CompositionCreate(Path("source.map").c_str(), toolkit_, 0.2, 0.1, "meters", 0, 0, 0, &err));
  ASSERT_TRUE(source) << Chain(err);
  fs::create_directories(dir_ / "work");
  struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path &folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before); }
  } inWork(dir_ / "work");
  for (const char *name : {static_cast<const char *>(nullptr), ""}) {
    for (bool copy : {false, true}) {
      SCOPED_TRACE(std::string(name ? "empty name" : "no name") + (copy ? ", copy" : ", create"));
      Composition composition(emap_CompositionCreate(name, toolkit_, 0.2, 0.1, "meters", 0, 0, 0, &err));
      ASSERT_TRUE(composition) << Chain(err);
      if (copy) std::strcpy(composition->annotation->name, source->annotation->name);
      EXPECT_EQ((copy ? emap_CompositionCopyAnnotation : emap_CompositionCreateNewAnnotation)(composition.get(),
                                                                                              toolkit_, &err),
                0);
      EXPECT_FALSE(err) << Chain(err);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "work"));
}

// A copy carries the template's annotation to its own file; the template's file stays as it was.
TEST_F(OpenTest, CopyWritesTheTemplatesAnnotationUnderTheNewName) {
  const std::string source = Path("template.map"), target = Path("copy.map");
  ErrorSlot err;
  {
    Composition made(emap_CompositionCreate(source.c_str(), toolkit_, 0.3, 0.2, "meters", 255, 255, 255, &err));
    ASSERT_TRUE(made) << Chain(err);
    Emap_Frame *frame = FrameShowing(Path("a.img"));
    made->frames = frame;
    emap_CompositionWriteToAscii(made.get(), &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  {
    Eant_Layer *layer = eant_LayerOpen(toolkit_, nullptr, (source + ".ovr(:Annotation)").c_str(), "r+b", &err);
    ASSERT_TRUE(layer) << Chain(err);
    eant_CharStrCreate("from the template", &layer->antInfo->antHead->name, &err);
    layer->antInfo->modified = 1;
    eant_LayerClose(layer, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  const std::string before = ReadText(source + ".ovr");
  Composition copy(emap_CompositionCopy(source.c_str(), target.c_str(), toolkit_, &err));
  ASSERT_TRUE(copy) << Chain(err);
  EXPECT_STREQ(copy->name, target.c_str());
  EXPECT_EQ(copy->modified, 1);
  EXPECT_EQ(copy->annotation->name, target + ".ovr(:Annotation)");
  EXPECT_EQ(ReadText(source + ".ovr"), before);
  lower::Owned<Eant_Layer, eant_LayerFree> layer(
      eant_LayerOpen(toolkit_, nullptr, (target + ".ovr(:Annotation)").c_str(), "rb", &err));
  ASSERT_TRUE(layer) << Chain(err);
  EXPECT_STREQ(layer->antInfo->antHead->name.data, "from the template");

  EXPECT_EQ(emap_CompositionCopy(Path("none.map").c_str(), target.c_str(), toolkit_, &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_CompositionCopy", 1, "Error: Cannot Read Composition Template"));
  // The copy's annotation node exists now: a second copy to that name cannot write it.
  EXPECT_EQ(emap_CompositionCopy(source.c_str(), target.c_str(), toolkit_, &err), nullptr);
  ASSERT_TRUE(Reported(err, "emap_CompositionCopy", 2, "Error: Cannot Copy Composition Template Annotation"));
  EXPECT_TRUE(Reported(err->next, "emap_CompositionCopyAnnotation", 1, "Error Copying Annotation Layer"));
}

// A new annotation layer whose writing runs out of memory leaves no file: a part-made one was
// taken for the composition's layer by the next call, which found the file, made none and
// succeeded, and the composition named a layer that never opened.
TEST_F(OpenTest, ANewAnnotationLayerThatFailsLeavesNoFileBehind) {
  const std::string name = Path("page.map");
  ErrorSlot err;
  // A layer made first puts the package's set-up of its first layer behind the sweep, whose
  // failures then fall inside the writing of the new file.
  ASSERT_TRUE(Composition(emap_CompositionCreate(Path("first.map").c_str(), toolkit_, 0.3, 0.2, "inches", 0, 0, 0, &err)))
      << Chain(err);
  Composition composition(emap_CompositionCreate(nullptr, toolkit_, 0.3, 0.2, "inches", 0, 0, 0, &err));
  ASSERT_TRUE(composition) << Chain(err);
  composition->name = estr_Duplicate(name.c_str());
  bool made = false;
  for (int64_t n = 1; !made && n < 5000; ++n) {
    SCOPED_TRACE(n);
    int32_t result = 0;
    {
      taviron::testing::FailAllocation fail(n);
      result = emap_CompositionCreateNewAnnotation(composition.get(), toolkit_, &err);
    }
    made = result == 0;
    if (made) {
      EXPECT_FALSE(err) << Chain(err);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(err);
      ASSERT_FALSE(fs::exists(name + ".ovr"));
    }
  }
  ASSERT_TRUE(made);
  lower::Owned<Eant_Layer, eant_LayerFree> layer(
      eant_LayerOpen(toolkit_, nullptr, composition->annotation->name, "rb", &err));
  EXPECT_TRUE(layer) << Chain(err);
}

// A copy that runs out of memory while it writes the new annotation file leaves no file: the
// part-made one held the annotation node, so every later copy to that name failed.
TEST_F(OpenTest, ACopyThatFailsLeavesNoAnnotationFileBehind) {
  const std::string source = Path("template.map"), target = Path("copy.map");
  ErrorSlot err;
  {
    Composition made(emap_CompositionCreate(source.c_str(), toolkit_, 0.3, 0.2, "meters", 255, 255, 255, &err));
    ASSERT_TRUE(made) << Chain(err);
    made->frames = FrameShowing(Path("a.img"));
    emap_CompositionWriteToAscii(made.get(), &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  const auto copy = [&](int64_t failing) {
    std::remove((target + ".ovr").c_str());
    taviron::testing::FailAllocation fail(failing);
    return Composition(emap_CompositionCopy(source.c_str(), target.c_str(), toolkit_, &err));
  };
  const int64_t start = emsc_TestAllocationCount();
  ASSERT_TRUE(copy(0)) << Chain(err);
  const int64_t allocations = emsc_TestAllocationCount() - start;
  for (int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    if (copy(n)) continue;
    EXPECT_TRUE(err);
    ASSERT_FALSE(fs::exists(target + ".ovr"));
  }
  ASSERT_TRUE(copy(0)) << Chain(err);
  lower::Owned<Eant_Layer, eant_LayerFree> layer(
      eant_LayerOpen(toolkit_, nullptr, (target + ".ovr(:Annotation)").c_str(), "rb", &err));
  EXPECT_TRUE(layer) << Chain(err);
}

// A copy that cannot write the new annotation file leaves the composition naming the layer it
// named before, which is still there to be drawn, and reports.
TEST_F(OpenTest, AFailedAnnotationCopyLeavesTheCompositionAsItWas) {
  const std::string source = Path("template.map");
  ErrorSlot err;
  Composition composition(
      emap_CompositionCreate(source.c_str(), toolkit_, 0.3, 0.2, "meters", 255, 255, 255, &err));
  ASSERT_TRUE(composition) << Chain(err);
  const std::string before = composition->annotation->name;
  fs::create_directories(dir_ / "taken");
  {
    Composition taken(emap_CompositionCreate(Path("taken/copy.map").c_str(), toolkit_, 0.3, 0.2, "meters", 0, 0, 0,
                                             &err));
    ASSERT_TRUE(taken) << Chain(err);
  }
  const struct {
    const char *what;
    std::string target;
  } cases[] = {
      {"a folder that does not exist", Path("missing/copy.map")},
      {"a file whose annotation node exists", Path("taken/copy.map")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    emsc_HeapFree(composition->name);
    composition->name = estr_Duplicate(c.target.c_str());
    EXPECT_EQ(emap_CompositionCopyAnnotation(composition.get(), toolkit_, &err), -1);
    EXPECT_TRUE(Reported(err, "emap_CompositionCopyAnnotation", 1, "Error Copying Annotation Layer")) << Chain(err);
    EXPECT_EQ(composition->annotation->name, before);
    lower::Owned<Eant_Layer, eant_LayerFree> layer(
        eant_LayerOpen(toolkit_, nullptr, composition->annotation->name, "rb", &err));
    EXPECT_TRUE(layer) << Chain(err);
  }
}

// A check that fails early in the walk is reported even when later checks pass, and every name
// is still tried.
TEST_F(OpenTest, AnEarlyFailureOfTheWalkIsKept) {
  fs::create_directories(dir_ / "moved");
  WriteText(Path("moved/good.img"), "pixels");
  const std::string name = Path("walk.map");
  ASSERT_NO_FATAL_FAILURE(Store(name, Form::Text, {Path("old/bad.img"), Path("old/good.img")}));
  ErrorSlot err;
  Composition composition(emap_CompositionParse(name.c_str(), &err));
  ASSERT_TRUE(composition) << Chain(err);
  Finder finder{Path("moved"), "bad.img"};
  EXPECT_EQ(emap_CompositionVerify(composition.get(), &finder, LocateIn, &err), 1);
  ASSERT_TRUE(Warned(err.get(), "emap_CompositionVerify", 500, "Error verifying map composition"));
  const Eerr_ErrorReport *report = err->next;
  ASSERT_TRUE(Warned(report, "emap_FrameVerify", 430, "Error verifying frame."));
  ASSERT_TRUE(Warned(report->next, "emap_LayerVerify", 374, "Error verifying layer."));
  ASSERT_TRUE(Warned(report->next->next, "emap_GreyscaleVerify", 134, "Error verifying layer."));
  EXPECT_NE(Chain(err).find("Cannot search for bad.img"), std::string::npos) << Chain(err);
  EXPECT_EQ(GreyName(composition->frames->next), Path("moved/good.img"));
  EXPECT_EQ(GreyName(composition->frames), Path("old/bad.img"));

  // Opening with verification refuses the composition.
  EXPECT_EQ(emap_CompositionParseQuery(name.c_str(), 1, &finder, LocateIn, &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_CompositionParseQuery", 5, "Error Cannot Verify Paths In Composition"));

  // A layer of no known kind.
  int foreign = 0;
  Emap_Layer odd{};
  odd.kind = 9;
  odd.data = &foreign;
  EXPECT_EQ(emap_LayerVerify(&odd, nullptr, nullptr, nullptr, &err), 0);
  EXPECT_TRUE(Warned(err.get(), "emap_LayerVerify", 368, "Unknown layer type 9"));
  EXPECT_EQ(emap_CompositionVerify(nullptr, nullptr, nullptr, &err), 0);
  EXPECT_FALSE(err);
}

TEST_F(OpenTest, FilenameConfirmFindsTheFileOrSaysWhatIsMissing) {
  fs::create_directories(dir_ / "search");
  WriteText(dir_ / "here.img", "x");
  WriteText(Path("search/gone.img"), "x");
  auto list = [](std::initializer_list<std::string> names) {
    Estr_StringList *made = estr_StringListCreate(static_cast<int32_t>(names.size()), nullptr);
    int32_t i = 0;
    for (const std::string &name : names) made->strings[i++] = estr_Duplicate(name.c_str());
    return lower::Owned<Estr_StringList, estr_StringListDelete>(made);
  };
  ErrorSlot err;
  auto plain = list({Path("here.img")});
  EXPECT_EQ(emap_FilenameConfirm(plain.get(), nullptr, &err), 0);
  EXPECT_TRUE(Reported(err, "emap_FilenameConfirm", 1, "Incomplete file name structure"));

  auto present = list({Path("here.img(:Layer_1)")});
  EXPECT_NE(emap_FilenameConfirm(present.get(), Path("search").c_str(), &err), 0);
  EXPECT_EQ(present->strings[0], Path("here.img(:Layer_1)"));

  auto moved = list({Path("old/gone.img(:Layer_1)"), Path("old/gone.img(:Layer_2)")});
  EXPECT_NE(emap_FilenameConfirm(moved.get(), Path("search").c_str(), &err), 0);
  EXPECT_FALSE(err);
  EXPECT_EQ(moved->strings[0], Path("search/gone.img(:Layer_1)"));
  EXPECT_EQ(moved->strings[1], Path("search/gone.img(:Layer_2)"));

  auto lost = list({Path("old/lost.img(:Layer_1)")});
  EXPECT_EQ(emap_FilenameConfirm(lost.get(), Path("search/").c_str(), &err), 0);
  EXPECT_TRUE(Reported(err, "emap_FilenameConfirm", 3,
                       ("Error finding raster file: " + Path("old/lost.img(:Layer_1)")).c_str()));
  EXPECT_EQ(lost->strings[0], Path("old/lost.img(:Layer_1)"));
}

TEST_F(OpenTest, LocateByNameLooksBesideTheComposition) {
  WriteText(dir_ / "beside.img", "x");
  const std::string name = Path("page.map(:Map Composition)");
  char *context[] = {const_cast<char *>(name.c_str())};
  ErrorSlot err;
  EXPECT_NE(emap_ComponentLocateByName(nullptr, "beside.img", context, &err), 0);
  EXPECT_EQ(emap_ComponentLocateByName(nullptr, "absent.img", context, &err), 0);
  EXPECT_EQ(emap_ComponentLocateByName(nullptr, nullptr, context, &err), 0);
  EXPECT_EQ(emap_ComponentLocateByName(nullptr, "beside.img", nullptr, &err), 0);
  // Only inside the composition's folder: a name leading out of it finds nothing.
  fs::create_directories(dir_ / "maps");
  const std::string inner = Path("maps/page.map(:Map Composition)");
  char *innerContext[] = {const_cast<char *>(inner.c_str())};
  for (const std::string &outside : {std::string("../beside.img"), std::string("x/../../beside.img"), Path("beside.img")}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(emap_ComponentLocateByName(nullptr, outside.c_str(), innerContext, &err), 0);
  }
  EXPECT_FALSE(err);
}

} // namespace
