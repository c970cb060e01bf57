#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ecls.h"
#include "ehfa.h"
#include "eimg.h"
#include "emif.h"
#include "estr.h"
#include "ordinary_user.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

std::vector<std::string> Texts(const Estr_StringList *list, int32_t count) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < count; ++i) texts.emplace_back(list->strings[i] ? list->strings[i] : "(null)");
  return texts;
}

// A record of one layer name ("<file>(:Layer_1)") and the band count given.
struct OneLayerRecord {
  OneLayerRecord(const char *file, int32_t bands) : name(std::string(file) + "(:Layer_1)") {
    layer.layername = {static_cast<int32_t>(name.size() + 1), name.data()};
    node.bandcount = bands;
    node.layernameCount = 1;
    node.layernames = &layer;
  }
  OneLayerRecord(const OneLayerRecord &) = delete;
  OneLayerRecord &operator=(const OneLayerRecord &) = delete;
  std::string name;
  Ecls_LayerNames layer{};
  Ecls_ClassInfoNode node{};
};

class ClassInfoTest : public ::testing::Test {
protected:
  void SetUp() override { init = eint_InitToolkit(nullptr); }
  void TearDown() override {
    ecls_ClassInfoDelete(info, nullptr);
    estr_StringListDelete(names, nullptr);
  }

  // A record of the three bands of "scene.img", made by maximum likelihood with the
  // parallelepiped pre-selection.
  Ecls_ClassInfo *Make(const char *sigFile = "training.sig") {
    names = estr_StringListCreate(3, nullptr);
    for (int32_t i = 0; i < 3; ++i)
      names->strings[i] = estr_Duplicate(("scene.img(:Layer_" + std::to_string(i + 1) + ")").c_str());
    info = ecls_ClassInfoCreate(sigFile, "scene.img", 3, names, ECLS_PARAMETRIC_MAXLIKE, ECLS_NONPARAMETRIC_PARALLE,
                                &err);
    return info;
  }

  // A classified image of one layer.
  std::string ClassImage() {
    const std::string file = dir / "classes.img";
    Eimg_Layer *layer = eimg_LayerCreate((file + "(:Layer_1)").c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 4, 4, init,
                                         &err, 0);
    EXPECT_NE(layer, nullptr) << Chain(err);
    eimg_LayerClose(layer, nullptr);
    return file;
  }

  static void ExpectEqual(const Ecls_ClassInfo &a, const Ecls_ClassInfo &b) {
    EXPECT_STREQ(a.sigfilename, b.sigfilename);
    EXPECT_STREQ(a.sourcefilename, b.sourcefilename);
    ASSERT_EQ(a.bandcount, b.bandcount);
    EXPECT_EQ(Texts(a.layernames, a.bandcount), Texts(b.layernames, b.bandcount));
    EXPECT_EQ(a.parametricrule, b.parametricrule);
    EXPECT_EQ(a.nonparametricrule, b.nonparametricrule);
  }

  // The root's children named "Classification_Info".
  int32_t StoredCount(const std::string &file) {
    Ehfa_File *opened = ehfa_FileOpen(file.c_str(), "rb", init, &err, 0);
    EXPECT_NE(opened, nullptr) << Chain(err);
    int32_t found = 0;
    ehfa_EntrySeek(opened, EHFA_PATH, ":", nullptr);
    for (Ehfa_Entry *e = ehfa_EntrySeek(opened, EHFA_FIRST_CHILD, nullptr, nullptr); e;
         e = ehfa_EntrySeek(opened, EHFA_NEXT, nullptr, nullptr))
      found += std::string(e->name) == ECLS_CLASS_INFO_NODE;
    ehfa_FileClose(opened, nullptr);
    return found;
  }

  Eint_InitToolkitData *init = nullptr;
  TempDir dir{"ecls_classinfo"};
  ErrorSlot err;
  Estr_StringList *names = nullptr;
  Ecls_ClassInfo *info = nullptr;
};

TEST_F(ClassInfoTest, WrittenIntoTheClassImageReadsBackEqual) {
  ASSERT_NE(Make(), nullptr) << Chain(err);
  const std::string file = ClassImage();
  // A name with a node part writes into its file; a second write replaces the first.
  ecls_ClassInfoWrite((file + "(:Layer_1)").c_str(), info, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  ecls_ClassInfoDelete(info, nullptr);
  estr_StringListDelete(names, nullptr);
  ASSERT_NE(Make("second.sig"), nullptr);
  ecls_ClassInfoWrite(file.c_str(), info, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(StoredCount(file), 1);

  Ecls_ClassInfo *read = ecls_ClassInfoRead(file.c_str(), init, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  ExpectEqual(*info, *read);
  EXPECT_STREQ(read->sigfilename, "second.sig");
  ecls_ClassInfoDelete(read, nullptr);
  // The image is still an image.
  Eimg_Layer *layer = eimg_LayerOpen((file + "(:Layer_1)").c_str(), init, &err, 0);
  EXPECT_NE(layer, nullptr) << Chain(err);
  eimg_LayerClose(layer, nullptr);

  // A missing file is made.
  const std::string made = dir / "made.img";
  ecls_ClassInfoWrite(made.c_str(), info, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  read = ecls_ClassInfoRead(made.c_str(), init, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  ExpectEqual(*info, *read);
  ecls_ClassInfoDelete(read, nullptr);
}

TEST_F(ClassInfoTest, AReadOnlyImageReads) {
  ASSERT_NE(Make(), nullptr) << Chain(err);
  const std::string file = ClassImage();
  ecls_ClassInfoWrite(file.c_str(), info, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Root opens any file for writing: the reader runs as an ordinary user.
  const int result = RunAsOrdinaryUser(
      [&]() -> int {
        if (chmod(file.c_str(), 0444) != 0) return 1;
        Ecls_ClassInfo *read = ecls_ClassInfoRead(file.c_str(), init, nullptr);
        const bool same = read && read->bandcount == 3 && std::string(read->sigfilename) == "training.sig";
        ecls_ClassInfoDelete(read, nullptr);
        return same ? 0 : 2;
      },
      std::chrono::seconds(60), {dir.str(), file});
  if (result == kCannotDrop) GTEST_SKIP() << "cannot run as an ordinary user";
  EXPECT_EQ(result, 0);
}

TEST_F(ClassInfoTest, RefusesWhatItCannotRecordOrFind) {
  // Fewer layer names than bands, rules outside their enumerations.
  names = estr_StringListCreate(1, nullptr);
  names->strings[0] = estr_Duplicate("a.img(:Layer_1)");
  struct Case {
    int32_t bands, parametric, nonparametric;
  };
  for (const Case c : {Case{2, 0, 0}, Case{-1, 0, 0}, Case{1, 5, 0}, Case{1, 0, 3}, Case{1, -1, 0}}) {
    EXPECT_EQ(ecls_ClassInfoCreate("s", "a.img", c.bands, names, c.parametric, c.nonparametric, &err), nullptr);
    EXPECT_TRUE(Reported(err, "ecls_ClassInfoCreate", 2)) << c.bands << " " << c.parametric << " " << c.nonparametric;
  }
  EXPECT_EQ(ecls_ClassInfoNodeCreate(nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoNodeCreate", 1, "Invalid classification info structure"));
  Ecls_ClassInfo liar{nullptr, nullptr, 4, names, 0, 0};  // four bands, one name
  EXPECT_EQ(ecls_ClassInfoNodeCreate(&liar, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoNodeCreate", 1, "Invalid classification info structure"));

  // A refused record makes no file where there was none.
  const std::string unmade = dir / "unmade.img";
  ecls_ClassInfoWrite(unmade.c_str(), &liar, init, &err);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoWrite", 5, "Error reported by function ecls_ClassInfoNodeCreate"));
  EXPECT_FALSE(std::filesystem::exists(unmade));

  Ecls_ClassInfo one{nullptr, nullptr, 1, names, ECLS_PARAMETRIC_FUZZY, ECLS_NONPARAMETRIC_OTHER};
  ecls_ClassInfoWrite((dir / "a.img").c_str(), &one, nullptr, &err);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoWrite", 1, "Toolkit has not been initialized"));
  ecls_ClassInfoWrite((dir / "none/a.img").c_str(), &one, init, &err);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoWrite", 4, "Error reported by function ehfa_FileCreate"));

  const std::string file = ClassImage();
  EXPECT_EQ(ecls_ClassInfoRead(file.c_str(), init, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoRead", 2, "Error reported by function ecls_ClassInfoNodeRead"));
  EXPECT_EQ(ecls_ClassInfoRead((dir / "missing.img").c_str(), init, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoRead", 1, "Error reported by function ehfa_FileOpen"));

  // Null names are kept as such.
  ecls_ClassInfoWrite(file.c_str(), &one, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  Ecls_ClassInfo *read = ecls_ClassInfoRead(file.c_str(), init, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  EXPECT_EQ(read->sigfilename, nullptr);
  EXPECT_EQ(Texts(read->layernames, 1), std::vector<std::string>{"a.img(:Layer_1)"});
  EXPECT_EQ(read->parametricrule, ECLS_PARAMETRIC_FUZZY);
  ecls_ClassInfoDelete(read, nullptr);
}

// A stored node whose band count its names do not cover is refused, not read past its array; a
// file whose node design has another layout gets the design anew.
TEST_F(ClassInfoTest, StoredNodesAreCheckedAndForeignDesignsReplaced) {
  const std::string file = ClassImage();
  Ehfa_File *opened = ehfa_FileOpen(file.c_str(), "r+b", init, &err, 0);
  ASSERT_NE(opened, nullptr) << Chain(err);
  Emif_Design *foreign = emif_DesignCreate(opened->dictionary, "Ecls_ClassInfoNode", &err, EMIF_TYPE_S32, "x", 0);
  ASSERT_NE(foreign, nullptr) << Chain(err);
  OneLayerRecord record("b.img", 3);
  Ecls_ClassInfoNode &node = record.node;
  ecls_ClassInfoNodeWrite(opened, &node, ECLS_CLASS_INFO_NODE, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(ecls_ClassInfoNodeRead(opened, nullptr, init, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoNodeRead", 4, "Corrupt Ecls_ClassInfoNode: 3 bands, 1 layer names, rules 0 and 0"));
  node.bandcount = 1;
  node.parametricrule = ECLS_PARAMETRIC_MAHALAN;
  ecls_ClassInfoNodeWrite(opened, &node, ECLS_CLASS_INFO_NODE, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  Ecls_ClassInfoNode *read = ecls_ClassInfoNodeRead(opened, nullptr, init, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  EXPECT_EQ(read->bandcount, 1);
  EXPECT_EQ(read->parametricrule, ECLS_PARAMETRIC_MAHALAN);
  EXPECT_EQ(read->layernames[0].layername.string, record.name);
  ecls_ClassInfoNodeDelete(read, nullptr);
  ehfa_FileClose(opened, nullptr);
  EXPECT_EQ(StoredCount(file), 1);
}

// A file made anew (ehfa_FileCreate) over one holding a record keeps the old file in place until
// something is committed to the new one: a write of a record into it that fails, wherever it
// fails, leaves readers of the name the old record.
TEST_F(ClassInfoTest, AFileMadeAnewKeepsTheStoredRecordUntilItsWriteCommits) {
  const std::string file = dir / "record.hfa";
  OneLayerRecord record("a.img", 1);
  Ecls_ClassInfoNode &node = record.node;
  auto storedRule = [&] { // the parametric rule of the record a reader of the name finds (-1: none)
    ErrorSlot readErr;
    Ehfa_File *reader = ehfa_FileOpen(file.c_str(), "r", init, &readErr);
    Ecls_ClassInfoNode *read = reader ? ecls_ClassInfoNodeRead(reader, nullptr, init, &readErr) : nullptr;
    const int32_t rule = read ? read->parametricrule : -1;
    ecls_ClassInfoNodeDelete(read, nullptr);
    ehfa_FileClose(reader, nullptr);
    return rule;
  };
  int32_t failures = 0;
  for (int64_t n = 1; n < 400; ++n) {
    SCOPED_TRACE(n);
    Ehfa_File *opened = ehfa_FileCreate(file.c_str(), init, &err);
    ASSERT_NE(opened, nullptr) << Chain(err);
    node.parametricrule = ECLS_PARAMETRIC_MAXLIKE;
    ecls_ClassInfoNodeWrite(opened, &node, ECLS_CLASS_INFO_NODE, init, &err);
    ehfa_FileClose(opened, &err);
    ASSERT_FALSE(err) << Chain(err);
    ASSERT_EQ(storedRule(), ECLS_PARAMETRIC_MAXLIKE);
    opened = ehfa_FileCreate(file.c_str(), init, &err);
    ASSERT_NE(opened, nullptr) << Chain(err);
    node.parametricrule = ECLS_PARAMETRIC_MAHALAN;
    {
      FailAllocation failing(n);
      ecls_ClassInfoNodeWrite(opened, &node, ECLS_CLASS_INFO_NODE, init, &err);
    }
    const bool failed = static_cast<bool>(err);
    EXPECT_EQ(storedRule(), failed ? ECLS_PARAMETRIC_MAXLIKE : ECLS_PARAMETRIC_MAHALAN) << Chain(err);
    err.Reset();
    ehfa_FileClose(opened, nullptr);
    if (!failed) break;
    ++failures;
  }
  EXPECT_GT(failures, 0) << "no write failed";
}

TEST_F(ClassInfoTest, NodesOfOtherKindsAreNotWrittenOver) {
  // The record written under the name of the class layer, or a name that reaches below it, must
  // leave the layer as it was.
  ASSERT_NE(Make(), nullptr) << Chain(err);
  const std::string file = ClassImage();
  Ecls_ClassInfoNode *node = ecls_ClassInfoNodeCreate(info, &err);
  ASSERT_NE(node, nullptr) << Chain(err);
  Ehfa_File *opened = ehfa_FileOpen(file.c_str(), "r+b", init, &err, 0);
  ASSERT_NE(opened, nullptr) << Chain(err);
  for (const char *name : {"Layer_1", "Layer_1:Classification_Info"}) {
    SCOPED_TRACE(name);
    ecls_ClassInfoNodeWrite(opened, node, name, init, &err);
    EXPECT_TRUE(err) << "written over the layer";
  }
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoNodeWrite", 4)) << Chain(err);
  ecls_ClassInfoNodeWrite(opened, node, "Layer_1", init, &err);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoNodeWrite", 5)) << Chain(err);
  ehfa_FileClose(opened, nullptr);
  ecls_ClassInfoNodeDelete(node, nullptr);
  Eimg_Layer *layer = eimg_LayerOpen((file + "(:Layer_1)").c_str(), init, &err, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_EQ(layer->width, 4);
  eimg_LayerClose(layer, nullptr);
}

// A node write that fails takes none of the caller's own changes to the file with it: the entry
// the caller made (not yet committed) before it stays, in the open file and once it is closed.
TEST_F(ClassInfoTest, AFailedNodeWriteKeepsTheCallersOwnChanges) {
  const std::string file = ClassImage();
  Ehfa_File *opened = ehfa_FileOpen(file.c_str(), "r+b", init, &err, 0);
  ASSERT_NE(opened, nullptr) << Chain(err);
  ASSERT_NE(nullptr, ehfa_EntryWrite(opened, ":", "notes", "Note", EHFA_CHILD, &err)) << Chain(err);
  Ecls_ClassInfoNode node{};
  node.bandcount = 2;
  node.layernameCount = 2; // names it does not hold: the record cannot be written
  ecls_ClassInfoNodeWrite(opened, &node, ECLS_CLASS_INFO_NODE, init, &err);
  EXPECT_TRUE(Reported(err, "ecls_ClassInfoNodeWrite", 3)) << Chain(err);
  EXPECT_NE(nullptr, ehfa_EntryPeek(opened, EHFA_PATH_PEEK, ":notes", nullptr));
  ehfa_FileClose(opened, nullptr);
  EXPECT_EQ(StoredCount(file), 0);
  opened = ehfa_FileOpen(file.c_str(), "rb", init, &err, 0);
  ASSERT_NE(opened, nullptr) << Chain(err);
  EXPECT_NE(nullptr, ehfa_EntryPeek(opened, EHFA_PATH_PEEK, ":notes", nullptr));
  EXPECT_NE(nullptr, ehfa_EntryPeek(opened, EHFA_PATH_PEEK, ":Layer_1", nullptr));
  ehfa_FileClose(opened, nullptr);
}

TEST_F(ClassInfoTest, OutOfMemoryLeavesAReportAndNoBlock) {
  ASSERT_NE(Make(), nullptr) << Chain(err);
  const std::string file = ClassImage();
  ecls_ClassInfoWrite(file.c_str(), info, init, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The reading design, kept for the process, is made before the sweep counts.
  Ecls_ClassInfo *made = ecls_ClassInfoRead(file.c_str(), init, &err);
  ASSERT_NE(made, nullptr) << Chain(err);
  ecls_ClassInfoDelete(made, nullptr);
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = ecls_ClassInfoCreate("s", "a", 3, names, 0, 0, e)); },
                          [&] { ecls_ClassInfoDelete(made, nullptr); });
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = ecls_ClassInfoRead(file.c_str(), init, e)); },
                          [&] { ecls_ClassInfoDelete(made, nullptr); });
  // A write into a file that did not stand yet leaves none when it fails, nor a journal.
  const std::string fresh = dir / "fresh.img";
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        ecls_ClassInfoWrite(fresh.c_str(), info, init, e);
        if (!*e) return true;
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_FALSE(std::filesystem::exists(fresh + "-journal"));
        return false;
      },
      [&] { std::filesystem::remove(fresh); });
}

} // namespace
