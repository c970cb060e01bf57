#include "ehfa.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "crash_testing.h"
#include "efio.h"
#include "emif_internal.h"
#include "emif_records.h"
#include "emsc.h"
#include "hfa_testing.h"
#include "taviron_testing.h"

namespace {

using namespace taviron::lower::testing;
using namespace taviron::testing;

using namespace emif_records;

struct Num {
  int32_t value;
};

class EhfaTest : public taviron::testing::FolderTest {
protected:
  // The "Num" design of the file's dictionary.
  static const Emif_Design *NumDesign(Ehfa_File *f, const char *name = "Num") {
    if (Emif_Design *d = emif_FindDesignByName(f->dictionary, name, nullptr)) return d;
    return emif_DesignCreate(f->dictionary, name, nullptr, 12, "value", 0);
  }
  static void Write(Ehfa_File *f, const char *path, const char *name, int32_t code, int32_t value,
                    const char *design = "Num") {
    Num n{value};
    Eerr_ErrorReport *err = nullptr;
    ASSERT_NE(nullptr, ehfa_ObjectWrite(f, path, name, design, code, &n, NumDesign(f, design), &err))
        << name << ": " << (err ? err->message : "");
  }
  // Value read at the code's place, or -1 when the read fails.
  static int32_t Read(Ehfa_File *f, const char *path, const char *name, int32_t code) {
    Num n{-1};
    Eerr_ErrorReport *err = nullptr;
    if (!ehfa_ObjectRead(f, path, name, code, &n, NumDesign(f), &err)) n.value = -1;
    eerr_DeleteErrorReportEx(&err);
    return n.value;
  }
  static std::string Current(Ehfa_File *f) {
    char *path = ehfa_CurrentEntryPath(f, nullptr);
    std::string text = path ? path : "(null)";
    emsc_HeapFree(path);
    return text;
  }
  static void Seek(Ehfa_File *f, const char *path) { ASSERT_NE(nullptr, ehfa_EntrySeek(f, 8, path, nullptr)) << path; }
  // The children of the entry at path, walked from the first by steps to the next.
  static int32_t ChildCount(Ehfa_File *f, const char *path) {
    Seek(f, path);
    int32_t walked = 0;
    for (Ehfa_Entry *e = ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, nullptr); e;
         e = ehfa_EntrySeek(f, EHFA_NEXT, nullptr, nullptr))
      ++walked;
    return walked;
  }
  // Every entry in file order, as paths.
  static std::vector<std::string> Walk(Ehfa_File *f) {
    std::vector<std::string> paths;
    Seek(f, ":");
    while (ehfa_EntrySeek(f, 18, nullptr, nullptr)) paths.push_back(Current(f));
    return paths;
  }

  // :A (1) with :A:A1 (11), :A:A2 (12, design "Special") with :A:A2:A2x (121), :A:A3 (13);
  // then :B (2) and :C (3).
  Ehfa_File *Fixture(const char *name = "fixture.img") {
    Ehfa_File *f = ehfa_FileCreate(Path(name).c_str(), nullptr, nullptr, 0);
    EXPECT_NE(nullptr, f);
    Write(f, ":", "A", 3, 1);
    Write(f, nullptr, "A1", 3, 11);
    Write(f, nullptr, "A2", 1, 12, "Special");
    Write(f, nullptr, "A2x", 3, 121);
    Seek(f, ":A:A2");
    Write(f, nullptr, "A3", 1, 13);
    Seek(f, ":A");
    Write(f, nullptr, "B", 1, 2);
    Write(f, nullptr, "C", 1, 3);
    return f;
  }

};

TEST_F(EhfaTest, TreeOfEveryItemTypeReadsBackAfterReopening) {
  const std::string name = Path("all.img");
  AllTypes a, b;
  {
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
    ASSERT_NE(nullptr, f);
    ASSERT_TRUE(DefineInner(f->dictionary, nullptr));
    Emif_Design *all = DefineAll(f->dictionary, nullptr);
    Fill(a, all);
    Fill(b, all);
    b.s32 = 42;
    b.pointer->id = 0;
    Eerr_ErrorReport *err = nullptr;
    ASSERT_NE(nullptr, ehfa_ObjectWrite(f, ":", "a", nullptr, 3, &a, all, &err)) << (err ? err->message : "");
    ASSERT_NE(nullptr, ehfa_ObjectWrite(f, nullptr, "b", nullptr, 3, &b, all, nullptr));
    ASSERT_NE(nullptr, ehfa_EntryWrite(f, nullptr, "c", "Marker", 1, nullptr));
    Seek(f, ":a");
    Write(f, nullptr, "d", 1, 7);
    ehfa_FileClose(f, &err);
    ASSERT_EQ(nullptr, err);
  }
  Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ((std::vector<std::string>{":a", ":a:b", ":a:c", ":d"}), Walk(f));
  // The designs came back from the file, nested one included.
  Emif_Design *all = emif_FindDesignByName(f->dictionary, "AllTypes", nullptr);
  ASSERT_NE(nullptr, all);
  EXPECT_NE(nullptr, emif_FindDesignByName(f->dictionary, "Inner", nullptr));
  auto *ra = static_cast<AllTypes *>(ehfa_ObjectRead(f, nullptr, ":a", 8, nullptr, all, nullptr));
  ASSERT_NE(nullptr, ra);
  ExpectEqual(a, *ra);
  EXPECT_EQ(":a", Current(f));
  EXPECT_EQ(std::string("AllTypes"), f->currentEntry->type);
  EXPECT_GT(f->currentEntry->modTime, 1e9);
  auto *rb = static_cast<AllTypes *>(ehfa_ObjectRead(f, nullptr, "b", 12, nullptr, all, nullptr));
  ASSERT_NE(nullptr, rb);
  ExpectEqual(b, *rb);
  EXPECT_EQ(7, Read(f, nullptr, ":d", 8));
  // An entry without data.
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(nullptr, ehfa_ObjectRead(f, ":a", "c", 12, nullptr, all, &err));
  ASSERT_NE(nullptr, err);
  EXPECT_NE(nullptr, std::strstr(err->message, "holds no record"));
  eerr_DeleteErrorReportEx(&err);
  emif_ObjectFree(all, ra);
  emif_ObjectFree(all, rb);
  emif_ObjectFreeContents(all, &a);
  emif_ObjectFreeContents(all, &b);
  ehfa_FileClose(f, nullptr);
}

enum class Op { Seek, Peek };

TEST_F(EhfaTest, RelationCodesMoveTheCurrentEntry) {
  Ehfa_File *f = Fixture();
  struct Case {
    const char *from;
    Op op;
    int32_t code;
    const char *name;
    const char *found; // name of the entry handed back, or null
    const char *after; // current entry afterwards
  };
  const Case cases[] = {
      {":A", Op::Seek, 1, nullptr, "B", ":B"},
      {":C", Op::Seek, 1, nullptr, nullptr, ":C"},
      {":A", Op::Seek, 3, nullptr, "A", ":A"},
      {":A", Op::Seek, 4, nullptr, "A", ":A"},
      {":A", Op::Seek, 5, nullptr, "A1", ":A:A1"},
      {":B", Op::Seek, 5, nullptr, nullptr, ":B"},
      {":A:A2", Op::Seek, 6, nullptr, "A", ":A"},
      {":", Op::Seek, 6, nullptr, nullptr, ":"},
      {":B", Op::Seek, 7, ":A:A2", "A2", ":B"},
      {":B", Op::Seek, 7, ":nowhere", nullptr, ":B"},
      {":B", Op::Seek, 8, ":A:A2", "A2", ":A:A2"},
      {":B", Op::Seek, 8, "::A", "A", ":A"},
      {":A:A1", Op::Seek, 10, "Special", "A2", ":A:A2"},
      {":A:A1", Op::Seek, 10, nullptr, "A2", ":A:A2"},
      {":A", Op::Seek, 12, "A2", "A2", ":A:A2"},
      {":A", Op::Seek, 12, "A2:A2x", "A2x", ":A:A2:A2x"},
      {":A", Op::Seek, 12, "A9", nullptr, ":A"},
      {":A:A1", Op::Seek, 13, "A3", "A3", ":A:A3"},
      {":A:A2", Op::Seek, 13, "A1", nullptr, ":A:A2"},
      {":A", Op::Seek, 14, "Special", "A2", ":A:A2"},
      {":A", Op::Seek, 14, nullptr, "A1", ":A:A1"},
      {":", Op::Seek, 15, "Special", "A2", ":A:A2"},
      {":B", Op::Seek, 15, "Special", nullptr, ":B"},
      {":B", Op::Seek, 16, nullptr, "B", ":B"},
      {":B", Op::Seek, 17, nullptr, "B", ":B"},
      {":A:A2", Op::Seek, 18, nullptr, "A2x", ":A:A2:A2x"},
      {":A:A2:A2x", Op::Seek, 18, nullptr, "A3", ":A:A3"},
      {":A:A3", Op::Seek, 18, nullptr, "B", ":B"},
      {":C", Op::Seek, 18, nullptr, nullptr, ":C"},
      {":A", Op::Peek, 5, nullptr, "A1", ":A"},
      {":A:A3", Op::Peek, 18, nullptr, "B", ":A:A3"},
  };
  for (const Case &c : cases) {
    Seek(f, c.from);
    Eerr_ErrorReport *err = nullptr;
    Ehfa_Entry *e = c.op == Op::Seek ? ehfa_EntrySeek(f, c.code, c.name, &err) : ehfa_EntryPeek(f, c.code, c.name, &err);
    const std::string label = std::string(c.from) + " code " + std::to_string(c.code);
    EXPECT_EQ(nullptr, err) << label;
    eerr_DeleteErrorReportEx(&err);
    if (c.found) {
      ASSERT_NE(nullptr, e) << label;
      EXPECT_STREQ(c.found, e->name) << label;
    } else {
      EXPECT_EQ(nullptr, e) << label;
    }
    EXPECT_EQ(c.after, Current(f)) << label;
  }
  // Sibling and child tests of the current entry.
  Seek(f, ":A:A2");
  EXPECT_TRUE(ehfa_EntryCurrentHasNext(f));
  EXPECT_TRUE(ehfa_EntryCurrentHasPrev(f));
  EXPECT_TRUE(ehfa_EntryCurrentHasChild(f));
  Seek(f, ":C");
  EXPECT_FALSE(ehfa_EntryCurrentHasNext(f));
  EXPECT_FALSE(ehfa_EntryCurrentHasChild(f));
  // A code without a meaning is reported.
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(nullptr, ehfa_EntrySeek(f, 2, nullptr, &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  ehfa_FileClose(f, nullptr);
}

TEST_F(EhfaTest, WritesPlaceEntriesByRelationCode) {
  Ehfa_File *f = Fixture();
  Seek(f, ":A");
  Write(f, nullptr, "A4", 3, 14); // 3 and 4 append after the children already there
  Seek(f, ":A");
  Write(f, nullptr, "A5", 4, 15);
  Seek(f, ":A:A1");
  Write(f, nullptr, "A1b", 1, 111); // 1 inserts right after the current entry
  EXPECT_EQ(":A:A1b", Current(f));
  Write(f, ":B", nullptr, 0, 20); // 0 rewrites the entry at the path
  EXPECT_EQ(":B", Current(f));
  EXPECT_EQ((std::vector<std::string>{":A", ":A:A1", ":A:A1b", ":A:A2", ":A:A2:A2x", ":A:A3", ":A:A4", ":A:A5", ":B", ":C"}),
            Walk(f));
  EXPECT_EQ(20, Read(f, nullptr, ":B", 8));
  // The root has no siblings; node names hold no ":".
  Seek(f, ":");
  Num n{0};
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, nullptr, "X", "Num", 1, &n, NumDesign(f), &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, nullptr, "X:Y", "Num", 3, &n, NumDesign(f), &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  // An entry type that names no design of the file could not be read back.
  EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, nullptr, "X", "Nameless", 3, &n, NumDesign(f), &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  // A design of the file's name with another layout is refused.
  Emif_Design *other = emif_DesignCreate(nullptr, "Num", nullptr, 14, "value", 0);
  EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, nullptr, "X", "Num", 3, &n, other, &err));
  const std::string differs = "Design Num of " + Path("fixture.img") + " differs from the design Num given";
  EXPECT_TRUE(Reported(err, "ehfa_ObjectWrite", 10, differs.c_str()));
  eerr_DeleteErrorReportEx(&err);
  emif_DesignDestroy(other);
  // One that differs from the file's only in the names of enumeration values (an older design of the
  // file naming fewer) is written by the file's design, by which it is read back: a value it names
  // is written, one it does not name is refused.
  ASSERT_NE(nullptr, emif_DesignCreate(f->dictionary, "Kind", nullptr, EMIF_TYPE_ENUM, "kind", "a", "b", nullptr, 0));
  Emif_Design *newer = emif_DesignCreate(nullptr, "Kind", nullptr, EMIF_TYPE_ENUM, "kind", "a", "b", "c", nullptr, 0);
  n.value = 1;
  EXPECT_NE(nullptr, ehfa_ObjectWrite(f, ":", "K", "Kind", 3, &n, newer, &err)) << err->message;
  n.value = -1;
  EXPECT_NE(nullptr, ehfa_ObjectRead(f, ":", "K", EHFA_CHILD_NAMED, &n, newer, &err)) << err->message;
  EXPECT_EQ(1, n.value);
  n.value = 2;
  EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, ":", "K2", "Kind", 3, &n, newer, &err));
  EXPECT_TRUE(Reported(err, "ehfa_ObjectWrite", 12, "Error returned from emif_ObjectEncode"));
  eerr_DeleteErrorReportEx(&err);
  emif_DesignDestroy(newer);
  ehfa_FileClose(f, nullptr);
}

// An element list: the list node, then elements written as first child and next siblings, each
// with its info entry below it; read back entry by entry (flags word 0) and in file order (1).
TEST_F(EhfaTest, ElementListWrittenAndReadBothWays) {
  Ehfa_File *f = ehfa_FileCreate(Path("layer.img").c_str(), nullptr, nullptr);
  Write(f, ":", "Annotation", 3, 0);
  Write(f, nullptr, "ElementList", 3, 0);
  ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 3, 0, 0));
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "AntElement_" + std::to_string(i);
    Write(f, nullptr, name.c_str(), i == 1 ? 3 : 1, i, "Element");
    Write(f, nullptr, "Polyline Info", 3, 100 + i, "Polyline2");
    ASSERT_NE(nullptr, ehfa_EntrySeek(f, 6, nullptr, nullptr));
  }
  ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 3, 1, 0));
  Write(f, ":Annotation", "SelectedStyles", 3, 9);
  for (int flags = 0; flags <= 1; ++flags) {
    SCOPED_TRACE(flags);
    Seek(f, ":Annotation");
    ASSERT_EQ(0, Read(f, nullptr, "ElementList", 12));
    std::vector<int32_t> seen;
    int32_t code = 14;
    for (;;) {
      const int32_t element = Read(f, nullptr, "Element", code);
      ASSERT_GT(element, 0);
      const bool more = ehfa_EntryCurrentHasNext(f);
      seen.push_back(element);
      seen.push_back(Read(f, nullptr, "Polyline2", flags ? 18 : 14));
      if (!flags) {
        ASSERT_NE(nullptr, ehfa_EntrySeek(f, 6, nullptr, nullptr));
      }
      if (!more) break;
      if (!flags) {
        ASSERT_NE(nullptr, ehfa_EntrySeek(f, 1, nullptr, nullptr));
      }
      code = flags ? 18 : 16;
    }
    EXPECT_EQ((std::vector<int32_t>{1, 101, 2, 102, 3, 103}), seen);
  }
  ehfa_FileClose(f, nullptr);
}

// Header and version nodes: a child is rewritten when it exists and added otherwise; the entry
// just written gives its modification time; a rename keeps type and content.
TEST_F(EhfaTest, RewriteOrAddAChildAndRename) {
  Ehfa_File *f = ehfa_FileCreate(Path("header.img").c_str(), nullptr, nullptr);
  Write(f, ":", "Annotation", 3, 0, "AntHeader_Eant");
  for (int pass = 0; pass < 2; ++pass) {
    Seek(f, ":Annotation");
    Ehfa_EntryPosition *position = ehfa_EntryPositionGet(f, nullptr);
    const bool exists = ehfa_EntrySeek(f, 12, "AnnotationVersion", nullptr) != nullptr;
    EXPECT_EQ(pass == 1, exists);
    if (!exists) {
      ASSERT_EQ(0, ehfa_EntryPositionSet(f, position, nullptr));
    }
    ehfa_EntryPositionFree(position);
    Write(f, nullptr, "AnnotationVersion", exists ? 0 : 3, 4 + pass, "AnnotationVersion_Eant");
    Ehfa_Entry *written = ehfa_EntrySeek(f, 17, nullptr, nullptr);
    ASSERT_NE(nullptr, written);
    EXPECT_GT(written->modTime, 1e9);
    EXPECT_EQ(4, written->dataSize);
    ASSERT_NE(nullptr, ehfa_EntrySeek(f, 6, nullptr, nullptr));
  }
  Seek(f, ":Annotation");
  ASSERT_NE(nullptr, ehfa_EntryWrite(f, nullptr, "AnnotationVersionFlags", "AnnotationVersionFlags_Eant", 3, nullptr));
  EXPECT_EQ(0, f->currentEntry->dataSize);
  EXPECT_EQ((std::vector<std::string>{":Annotation", ":Annotation:AnnotationVersion", ":Annotation:AnnotationVersionFlags"}), Walk(f));
  EXPECT_EQ(5, Read(f, ":Annotation", "AnnotationVersion", 12));
  // Rename the layer node: type and content stay.
  Seek(f, ":Annotation");
  ASSERT_NE(nullptr, ehfa_EntryWrite(f, nullptr, "OldAnnotation", nullptr, 0, nullptr));
  EXPECT_EQ(nullptr, ehfa_EntrySeek(f, 8, ":Annotation", nullptr));
  Ehfa_Entry *renamed = ehfa_EntrySeek(f, 8, ":OldAnnotation", nullptr);
  ASSERT_NE(nullptr, renamed);
  EXPECT_STREQ("AntHeader_Eant", renamed->type);
  EXPECT_EQ(5, Read(f, ":OldAnnotation", "AnnotationVersion", 12));
  Seek(f, ":OldAnnotation");
  // Deleting the node takes its subtree; its parent becomes current; the root stays.
  ASSERT_EQ(0, ehfa_EntryDelete(f, nullptr));
  EXPECT_EQ(":", Current(f));
  EXPECT_TRUE(Walk(f).empty());
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(-1, ehfa_EntryDelete(f, &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  ehfa_FileClose(f, nullptr);
}

// A rewrite that would rename its entry to a name no path finds again ("", a name with ":") is
// refused, the entry left as it was: before, it reported success and kept the old name.
TEST_F(EhfaTest, ARenameNoPathWouldFindIsRefused) {
  Ehfa_File *f = ehfa_FileCreate(Path("rename.img").c_str(), nullptr, nullptr);
  Write(f, ":", "x", EHFA_LAST_CHILD, 7);
  const struct {
    const char *path, *name; // the current entry is :x
  } cases[] = {{":x", ""}, {":x", "y:z"}, {":x", ":y"}, {nullptr, ""}, {":", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "(current)") + " to '" + c.name + "'");
    Seek(f, ":x");
    ErrorSlot err;
    EXPECT_EQ(nullptr, ehfa_EntryWrite(f, c.path, c.name, nullptr, EHFA_OVERWRITE, &err));
    EXPECT_TRUE(Reported(err, "ehfa_EntryWrite", 4, ("Invalid node name " + std::string(c.name)).c_str())) << Chain(err);
    Num n{-1};
    EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, c.path, c.name, nullptr, EHFA_OVERWRITE, &n, NumDesign(f), &err));
    EXPECT_TRUE(Reported(err, "ehfa_ObjectWrite", 4, ("Invalid node name " + std::string(c.name)).c_str())) << Chain(err);
    EXPECT_EQ((std::vector<std::string>{":x"}), Walk(f));
    EXPECT_EQ(7, Read(f, ":x", nullptr, EHFA_PATH));
  }
  // A name with ":" and no path names the entry to rewrite, as before.
  Seek(f, ":");
  EXPECT_NE(nullptr, ehfa_EntryWrite(f, nullptr, ":x", nullptr, EHFA_OVERWRITE, nullptr));
  EXPECT_EQ(":x", Current(f));
  ehfa_FileClose(f, nullptr);
}

// Areas of interest: member nodes climbing back to the parent, read by path and first child; the
// time stamp found by design below the current entry.
TEST_F(EhfaTest, AreaOfInterestTreeAndTimeStamp) {
  Ehfa_File *f = ehfa_FileCreate(Path("aoi.img").c_str(), nullptr, nullptr);
  Seek(f, ":");
  Write(f, nullptr, "AOInode", 3, 2, "Eaoi_AreaOfInterest");
  const double stamp = f->currentEntry->modTime;
  for (int i = 1; i <= 2; ++i) {
    const std::string member = "AOIobject_" + std::to_string(i);
    if (i > 1) {
      ASSERT_NE(nullptr, ehfa_EntrySeek(f, 6, nullptr, nullptr));
    }
    Write(f, nullptr, member.c_str(), i == 1 ? 3 : 1, 10 * i, "Eaoi_AoiObjectType");
    Write(f, nullptr, "RasterAOIobject", 3, 10 * i + 1, "Eaoi_RasterAoiInfo");
    Write(f, nullptr, "MapInfo", 3, 10 * i + 2);
    ASSERT_NE(nullptr, ehfa_EntrySeek(f, 6, nullptr, nullptr));
  }
  ASSERT_EQ(2, Read(f, ":", "AOInode", 12));
  const std::string stem = Current(f) + ":AOIobject";
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(10 * i, Read(f, nullptr, (stem + "_" + std::to_string(i)).c_str(), 8));
    EXPECT_EQ(10 * i + 1, Read(f, nullptr, nullptr, 5));
  }
  Seek(f, ":");
  EXPECT_EQ(nullptr, ehfa_EntrySeek(f, 15, "AOIstructure", nullptr));
  ASSERT_NE(nullptr, ehfa_EntrySeek(f, 3, nullptr, nullptr));
  EXPECT_EQ(":", Current(f));
  Ehfa_Entry *aoi = ehfa_EntrySeek(f, 15, "Eaoi_AreaOfInterest", nullptr);
  ASSERT_NE(nullptr, aoi);
  EXPECT_EQ(stamp, aoi->modTime);
  ehfa_FileClose(f, nullptr);
}

// Signature sets: children written with 3 or 4 under a path keep their order; an existing
// node is overwritten through its path.
TEST_F(EhfaTest, SignatureNodesKeepTheirOrder) {
  Ehfa_File *f = ehfa_FileCreate(Path("sig.img").c_str(), nullptr, nullptr);
  Write(f, ":", "set", 3, 4, "Esig_SignatureArrayNode");
  for (int i = 1; i <= 4; ++i)
    Write(f, ":set", ("sig" + std::to_string(i)).c_str(), i % 2 ? 3 : 4, i, "Esig_SignatureNode");
  ASSERT_NE(nullptr, ehfa_EntrySeek(f, 8, ":set:sig3", nullptr));
  Write(f, ":set:sig3", nullptr, 0, 33, "Esig_SignatureNode");
  EXPECT_EQ(4, Read(f, ":", "Esig_SignatureArrayNode", 14));
  std::vector<std::string> names;
  Seek(f, ":set");
  for (Ehfa_Entry *e = ehfa_EntrySeek(f, 5, nullptr, nullptr); e; e = ehfa_EntrySeek(f, 1, nullptr, nullptr)) {
    EXPECT_STREQ("Esig_SignatureNode", e->type);
    names.push_back(e->name);
  }
  EXPECT_EQ((std::vector<std::string>{"sig1", "sig2", "sig3", "sig4"}), names);
  EXPECT_EQ(33, Read(f, ":set", "sig3", 12));
  ehfa_FileClose(f, nullptr);
}

// Compositions: layer-type nodes numbered in order, found with 12 for the first and 13 for the
// next; a frame's first layer node written with 4 beside "Map Frame".
TEST_F(EhfaTest, CompositionLayerNodesByNameAndNextName) {
  Ehfa_File *f = ehfa_FileCreate(Path("map.img").c_str(), nullptr, nullptr);
  Write(f, ":", "Map Composition", 3, 0);
  Write(f, nullptr, "Vue Version", 3, 1);
  for (int i = 0; i < 2; ++i) {
    Write(f, nullptr, ("Layer " + std::to_string(i)).c_str(), 1, 10 + i, "Emap_VueLayerType");
    Ehfa_EntryPosition *frame = ehfa_EntryPositionGet(f, nullptr);
    Write(f, nullptr, "Map Frame", 3, 100 + i);
    ASSERT_EQ(0, ehfa_EntryPositionSet(f, frame, nullptr));
    Write(f, nullptr, "Layer 0", 4, 1000 + i, "Emap_VueLayerType");
    ASSERT_EQ(0, ehfa_EntryPositionSet(f, frame, nullptr));
    ehfa_EntryPositionFree(frame);
  }
  Seek(f, ":");
  ASSERT_EQ(0, Read(f, ":", "Map Composition", 12));
  std::vector<int32_t> values;
  for (int i = 0;; ++i) {
    Num n{-1};
    const std::string name = "Layer " + std::to_string(i);
    Eerr_ErrorReport *err = nullptr;
    if (!ehfa_ObjectReadIfPresent(f, nullptr, name.c_str(), i ? 13 : 12, &n, NumDesign(f, "Emap_VueLayerType"), &err)) {
      EXPECT_EQ(nullptr, err);
      break;
    }
    values.push_back(n.value);
    Ehfa_EntryPosition *layer = ehfa_EntryPositionGet(f, nullptr);
    values.push_back(Read(f, nullptr, "Map Frame", 12));
    ASSERT_EQ(0, ehfa_EntryPositionSet(f, layer, nullptr));
    ehfa_EntryPositionFree(layer);
  }
  EXPECT_EQ((std::vector<int32_t>{10, 100, 11, 101}), values);
  EXPECT_EQ(1001, Read(f, ":Map Composition:Layer 1", "Layer 0", 12));
  ehfa_FileClose(f, nullptr);
}

// Existence tests by path (7) that do not move, overwrites through a path written as ":" plus
// ":name", and reads with 7 given a node path and its last name.
TEST_F(EhfaTest, PathLookupsWithoutMoving) {
  Ehfa_File *f = ehfa_FileCreate(Path("pairs.img").c_str(), nullptr, nullptr);
  Write(f, ":", "other", 3, 0);
  EXPECT_EQ(nullptr, ehfa_EntrySeek(f, 7, ":FS_PairList", nullptr));
  Write(f, ":", "FS_PairList", 3, 1, "Efsp_PairList");
  Seek(f, ":other");
  EXPECT_NE(nullptr, ehfa_EntrySeek(f, 7, ":FS_PairList", nullptr));
  EXPECT_EQ(":other", Current(f));
  Write(f, "::FS_PairList", nullptr, 0, 2, "Efsp_PairList");
  Seek(f, ":other");
  EXPECT_EQ(2, Read(f, ":", "FS_PairList", 7));
  EXPECT_EQ(":other", Current(f));
  EXPECT_EQ(2, Read(f, ":FS_PairList", "FS_PairList", 7));
  ehfa_FileClose(f, nullptr);
}

TEST_F(EhfaTest, WriteBracketsCommitTogether) {
  const std::string name = Path("bracket.img");
  Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Write(f, ":", "kept", 3, 1);
  ehfa_FileFlush(f, nullptr);
  ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 1, 1, 1, 2, 0, 0));
  Write(f, ":", "new", 3, 2);
  ehfa_FileFlush(f, nullptr); // waits for the bracket
  Ehfa_File *reader = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, reader);
  EXPECT_EQ((std::vector<std::string>{":kept"}), Walk(reader));
  ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 1, 0, 1, 2, 1, 0));
  EXPECT_EQ((std::vector<std::string>{":kept", ":new"}), Walk(reader));
  ehfa_FileClose(reader, nullptr);
  // Unbalanced closes and unknown keywords are reported.
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(-1, ehfa_FileChange(f, &err, 1, 0, 0, 7, 0, 0));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(-1, ehfa_FileChange(f, &err, 9, 0));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  // The write mode of keyword 2 and read brackets.
  EXPECT_EQ(0, ehfa_FileChange(f, nullptr, 2, 0, 1, 1, 1, 0));
  EXPECT_EQ(0, ehfa_FileChange(f, nullptr, 1, 1, 0, 7, 1, 0));
  EXPECT_EQ(0, ehfa_FileChange(f, nullptr, 1, 0, 0, 7, 0, 0));
  EXPECT_EQ(0, ehfa_FileChange(f, nullptr, 2, 1, 1, 0, 1, 0));
  ehfa_FileClose(f, nullptr);
}

// A write that fails part way (here past the file size limit) takes the uncommitted writes before
// it with it: the writes after it are refused instead of reaching the file on their own, ahead of
// their commit, and the commit (a flush, the close of the write bracket) reports the loss. The
// file keeps its last commit and the handle goes on from there.
TEST_F(EhfaTest, WritesAfterOneThatFailedPartWayNeverReachTheFileAlone) {
  struct Bytes {
    int32_t count;
    uint8_t *bytes;
  };
  std::vector<uint8_t> payload(std::size_t{4} << 20, 7); // more than the connection caches
  for (const bool bracket : {false, true}) {
    SCOPED_TRACE(bracket ? "in a write bracket" : "between flushes");
    const std::string name = Path("limited.img");
    std::remove(name.c_str());
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
    ASSERT_NE(nullptr, f);
    const Emif_Design *design =
        emif_DesignCreate(f->dictionary, "Bytes", nullptr, EMIF_COUNTED_ARRAY + EMIF_TYPE_U8, "bytes", 0);
    Bytes small{16, payload.data()}, big{static_cast<int32_t>(payload.size()), payload.data()};
    ASSERT_NE(nullptr, ehfa_ObjectWrite(f, ":", "kept", "Bytes", EHFA_CHILD, &small, design, nullptr));
    ErrorSlot err;
    ehfa_FileFlush(f, &err);
    ASSERT_FALSE(err) << err.Message();
    struct stat st{};
    ASSERT_EQ(0, stat(name.c_str(), &st));
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    rlimit small_limit = saved;
    small_limit.rlim_cur = static_cast<rlim_t>(st.st_size) + 65536;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small_limit));
    if (bracket) {
      EXPECT_EQ(0, ehfa_FileChange(f, nullptr, EHFA_CHANGE_BRACKET, 1, 1, 0, 0, 0));
    }
    EXPECT_NE(nullptr, ehfa_ObjectWrite(f, ":", "before", "Bytes", EHFA_CHILD, &small, design, nullptr));
    EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, ":", "big", "Bytes", EHFA_CHILD, &big, design, &err));
    EXPECT_TRUE(err);
    EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, ":", "after", "Bytes", EHFA_CHILD, &small, design, &err));
    EXPECT_TRUE(Reported(err, "ehfa_ObjectWrite", 5)) << Chain(err);
    Ehfa_File *reader = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    ASSERT_NE(nullptr, reader);
    EXPECT_EQ((std::vector<std::string>{":kept"}), Walk(reader));
    if (bracket) {
      EXPECT_EQ(-1, ehfa_FileChange(f, &err, EHFA_CHANGE_BRACKET, 0, 1, 0, 0, 0));
    } else {
      ehfa_FileFlush(f, &err);
    }
    EXPECT_TRUE(err);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ((std::vector<std::string>{":kept"}), Walk(reader));
    // The next change starts afresh.
    EXPECT_NE(nullptr, ehfa_ObjectWrite(f, ":", "next", "Bytes", EHFA_CHILD, &small, design, &err))
        << err.Message();
    ehfa_FileClose(f, &err);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ((std::vector<std::string>{":kept", ":next"}), Walk(reader));
    ehfa_FileClose(reader, nullptr);
  }
}

// An abandoned write bracket drops what was written inside it: the file keeps what it held, the
// handle goes on from there, and an inner bracket's abandon leaves the outer one to decide.
TEST_F(EhfaTest, AbandonedWriteBracketLeavesThePreviousContent) {
  const std::string name = Path("abandon.img");
  Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Write(f, ":", "kept", 3, 1);
  ehfa_FileFlush(f, nullptr);
  ErrorSlot err;
  ASSERT_EQ(0, ehfa_FileChange(f, &err, EHFA_CHANGE_BRACKET, 1, 1, 0, 0, 0)) << err.Message();
  Write(f, ":", "lost", 3, 2);
  ASSERT_EQ(0, ehfa_FileChange(f, &err, EHFA_CHANGE_BRACKET, 1, 1, 0, 0, 0)) << err.Message();
  Write(f, ":", "inner", 3, 3);
  ASSERT_EQ(0, ehfa_FileChange(f, &err, EHFA_CHANGE_ABANDON, 0)) << err.Message();
  EXPECT_EQ((std::vector<std::string>{":kept", ":lost", ":inner"}), Walk(f)); // the outer one decides
  ASSERT_EQ(0, ehfa_FileChange(f, &err, EHFA_CHANGE_ABANDON, 0)) << err.Message();
  EXPECT_EQ((std::vector<std::string>{":kept"}), Walk(f));
  ehfa_FileFlush(f, &err);
  ASSERT_FALSE(err) << err.Message();
  Write(f, ":", "after", 3, 4);
  ehfa_FileClose(f, &err);
  ASSERT_FALSE(err) << err.Message();
  f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ((std::vector<std::string>{":kept", ":after"}), Walk(f));
  EXPECT_EQ(1, Read(f, nullptr, ":kept", 8));
  // Nothing to abandon.
  EXPECT_EQ(-1, ehfa_FileChange(f, &err, EHFA_CHANGE_ABANDON, 0));
  EXPECT_TRUE(Reported(err, "ehfa_FileChange", 4, ("No write bracket is open on " + name).c_str()));
  ehfa_FileClose(f, nullptr);
}

// A process that dies inside a write bracket leaves the previous content of the file.
TEST_F(EhfaTest, WriteBracketThatNeverClosesLeavesThePreviousContent) {
  const std::string name = Path("crash.img");
  Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Write(f, ":", "kept", 3, 1);
  ehfa_FileClose(f, nullptr);
  const pid_t child = fork();
  if (child == 0) {
    Ehfa_File *g = ehfa_FileOpen(name.c_str(), "r+b", nullptr, nullptr);
    ehfa_FileChange(g, nullptr, 1, 1, 1, 2, 0, 0);
    Num n{99};
    const Emif_Design *d = emif_FindDesignByName(g->dictionary, "Num", nullptr);
    ehfa_ObjectWrite(g, ":kept", nullptr, nullptr, 0, &n, d, nullptr);
    // Enough entries for the changes to reach the file before the end of the transaction.
    for (int i = 0; i < 60000; ++i) ehfa_ObjectWrite(g, ":", "lost", "Num", 3, &n, d, nullptr);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  // Even a reader finds the previous content (the interrupted write is rolled back first).
  f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ((std::vector<std::string>{":kept"}), Walk(f));
  ehfa_FileClose(f, nullptr);
  f = ehfa_FileOpen(name.c_str(), "r+b", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ((std::vector<std::string>{":kept"}), Walk(f));
  EXPECT_EQ(1, Read(f, nullptr, ":kept", 8));
  ehfa_FileClose(f, nullptr);
}

TEST_F(EhfaTest, RenameReplacesTheTargetAndTheFileStaysOpen) {
  const std::string target = Path("layer.img");
  Ehfa_File *old = ehfa_FileCreate(target.c_str(), nullptr, nullptr);
  Write(old, ":", "old", 3, 1);
  ehfa_FileClose(old, nullptr);
  const std::string temp = Path("layer.tmp");
  Ehfa_File *f = ehfa_FileCreateWithOptions(temp.c_str(), nullptr, nullptr, 2, 0, 1, 1, 1, 0);
  ASSERT_NE(nullptr, f);
  Write(f, ":", "fresh", 3, 2);
  ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 2, 1, 1, 0, 1, 0));
  ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 4, target.c_str(), 0));
  EXPECT_EQ(target, f->fileName);
  EXPECT_EQ(0, access(target.c_str(), F_OK));
  EXPECT_NE(0, access(temp.c_str(), F_OK));
  Write(f, ":fresh", "more", 3, 3);
  EXPECT_EQ(":fresh:more", Current(f));
  ehfa_FileClose(f, nullptr);
  f = ehfa_FileOpen(target.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ((std::vector<std::string>{":fresh", ":fresh:more"}), Walk(f));
  ehfa_FileClose(f, nullptr);
}

int32_t changedSerial = 0;
std::string changedName;

// Running out of memory while a file is renamed (keyword 4) or a file made over another is put
// in place at its first commit never leaves the handle without its connection: the call fails
// with the file where it was, or succeeds, and the handle goes on reading and writing.
TEST_F(EhfaTest, RenamesAndFirstCommitsRunningOutOfMemoryKeepTheFileOpen) {
  const std::string first = Path("first.img"), second = Path("second.img");
  Ehfa_File *f = ehfa_FileCreate(first.c_str(), nullptr, nullptr);
  Write(f, ":", "kept", 3, 7);
  ehfa_FileFlush(f, nullptr);
  taviron::testing::SweepOptions options{.limit = 200, .steadyHeap = false};
  options.finish = [&] {
    EXPECT_EQ(7, Read(f, nullptr, ":kept", 8));
    ErrorSlot err;
    ASSERT_EQ(0, ehfa_FileChange(f, &err, EHFA_CHANGE_RENAME, first.c_str(), 0)) << err.Message();
    EXPECT_EQ(first, f->fileName);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return ehfa_FileChange(f, err, EHFA_CHANGE_RENAME, second.c_str(), 0) == 0; },
      options);
  ehfa_FileClose(f, nullptr);

  Ehfa_File *fresh = nullptr;
  taviron::testing::SweepOptions commits{.limit = 200, .steadyHeap = false};
  commits.prepare = [&] {
    ASSERT_NE(nullptr, fresh = ehfa_FileCreate(first.c_str(), nullptr, nullptr));
    Write(fresh, ":", "fresh", 3, 8);
  };
  commits.finish = [&] {
    ErrorSlot err;
    ehfa_FileFlush(fresh, &err);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(8, Read(fresh, nullptr, ":fresh", 8));
    ehfa_FileClose(fresh, nullptr);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        ehfa_FileFlush(fresh, err);
        return !*err;
      },
      commits);
}

TEST_F(EhfaTest, CommittedChangesAreAnnounced) {
  ehfa_SetFileChangedCallback([](Ehfa_File *file) {
    changedSerial = file->changeSerial;
    changedName = file->fileName;
  });
  const std::string name = Path("notice.img");
  Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  ehfa_FileFlush(f, nullptr);
  EXPECT_EQ(0, changedSerial);
  Write(f, ":", "x", 3, 1);
  ehfa_FileFlush(f, nullptr);
  EXPECT_EQ(1, changedSerial);
  EXPECT_EQ(name, changedName);
  EXPECT_EQ(static_cast<int32_t>(getpid()), f->changeProcess);
  ehfa_FileClose(f, nullptr);
  EXPECT_EQ(1, changedSerial);
  ehfa_SetFileChangedCallback(nullptr);
}

TEST_F(EhfaTest, ModesAndReadOnlyFiles) {
  const std::string name = Path("modes.img");
  ehfa_FileClose(Fixture("modes.img"), nullptr);
  for (const char *mode : {"w", "a", "w+", "r+w", "x", ""}) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(nullptr, ehfa_FileOpen(name.c_str(), mode, nullptr, &err)) << mode;
    ASSERT_NE(nullptr, err) << mode;
    EXPECT_EQ(2, err->code);
    eerr_DeleteErrorReportEx(&err);
  }
  Eint_InitToolkitData init{};
  Ehfa_File *f = ehfa_FileOpen(name.c_str(), "rb", &init, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(&init, f->init);
  EXPECT_EQ(11, Read(f, ":A", "A1", 12));
  Seek(f, ":A");
  Eerr_ErrorReport *err = nullptr;
  Num n{0};
  EXPECT_EQ(nullptr, ehfa_ObjectWrite(f, nullptr, "X", "Num", 3, &n, NumDesign(f), &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(-1, ehfa_EntryDelete(f, &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  ehfa_FileClose(f, &err);
  EXPECT_EQ(nullptr, err);
  for (const char *mode : {"r", "r+", "r+b", "rb+"}) {
    f = ehfa_FileOpen(name.c_str(), mode, nullptr, nullptr, 0);
    EXPECT_NE(nullptr, f) << mode;
    ehfa_FileClose(f, nullptr);
  }
}

TEST_F(EhfaTest, FilesThatAreNotOursOrBrokenAreReported) {
  ehfa_FileClose(Fixture("good.img"), nullptr);
  const std::string good = ReadText(Path("good.img"));
  ASSERT_GT(good.size(), 1000u);
  WriteText(Path("random.img"), std::string(4096, '\x5a'));
  WriteText(Path("empty.img"), "");
  WriteText(Path("header.img"), good.substr(0, 100));
  WriteText(Path("half.img"), good.substr(0, good.size() / 2));
  Sql(Path("foreign.img"), "CREATE TABLE entry(x); PRAGMA application_id = 7;");
  WriteText(Path("trigger.img"), good);
  Sql(Path("trigger.img"), "CREATE TRIGGER t AFTER INSERT ON entry BEGIN DELETE FROM entry; END;");
  WriteText(Path("roots.img"), good);
  Sql(Path("roots.img"), "INSERT INTO entry(parent, seq, name, type, mtime) VALUES(NULL, 0, 'x', '', 0);");
  WriteText(Path("design.img"), good);
  Sql(Path("design.img"), "UPDATE design SET definition = x'0100000004000000';");
  WriteText(Path("schema.img"), good);
  Sql(Path("schema.img"), "DROP TABLE block;");
  // A damaged page that opening reads nothing from: the page of the (empty) block table. The
  // database's integrity check finds it.
  {
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(Path("good.img").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size()) "
                                                "FROM sqlite_master WHERE name = 'block'", -1, &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    const int64_t at = (sqlite3_column_int64(stmt, 0) - 1) * sqlite3_column_int64(stmt, 1);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    std::string damaged = good;
    ASSERT_LT(static_cast<std::size_t>(at), damaged.size());
    damaged[static_cast<std::size_t>(at)] = '\x01'; // no kind of page
    WriteText(Path("pages.img"), damaged);
  }
  // Indexes that disagree with the entry table (walks by the index would pass an entry over), in
  // a small file and in one of over 1 MiB, whose entries alone are checked.
  WriteText(Path("index.img"), good);
  SqlBehindTheIndexes(Path("index.img"), "UPDATE entry SET seq = 9 WHERE name = 'A2'");
  WriteText(Path("large.img"), good);
  Sql(Path("large.img"), "INSERT INTO block VALUES(1, 0, 0, zeroblob(1200000))");
  WriteText(Path("largeindex.img"), ReadText(Path("large.img")));
  SqlBehindTheIndexes(Path("largeindex.img"), "UPDATE entry SET parent = 99 WHERE name = 'A2'");
  struct Case {
    const char *file;
    int32_t isOurs;
  };
  const Case cases[] = {{"missing.img", 0}, {"random.img", 0}, {"empty.img", 0}, {"header.img", 1},
                        {"foreign.img", 0}, {"trigger.img", 1}, {"roots.img", 1}, {"design.img", 1},
                        {"schema.img", 1},  {"pages.img", 1},  {"index.img", 1}, {"largeindex.img", 1}};
  for (const Case &c : cases)
    for (const char *mode : {"r", "r+"}) {
      EXPECT_EQ(c.isOurs, ehfa_IsHFAFile(Path(c.file).c_str(), nullptr)) << c.file;
      ErrorSlot err;
      EXPECT_EQ(nullptr, ehfa_FileOpen(Path(c.file).c_str(), mode, nullptr, &err)) << c.file << " " << mode;
      EXPECT_STREQ("ehfa_FileOpen", err ? err->reporter : "no report") << c.file << " " << mode;
    }
  Ehfa_File *large = ehfa_FileOpen(Path("large.img").c_str(), "r", nullptr, nullptr);
  EXPECT_NE(nullptr, large) << "a large file whose entries agree with their indexes opens";
  ehfa_FileClose(large, nullptr);
  // Half a file may open; then the walk and reads report instead of crashing.
  Eerr_ErrorReport *err = nullptr;
  if (Ehfa_File *f = ehfa_FileOpen(Path("half.img").c_str(), "r", nullptr, &err)) {
    while (ehfa_EntrySeek(f, 18, nullptr, &err)) {
      Num n{};
      ehfa_ObjectRead(f, nullptr, nullptr, 16, &n, NumDesign(f), nullptr);
    }
    ehfa_FileClose(f, nullptr);
  }
  eerr_DeleteErrorReportEx(&err);
}

// Closing any descriptor of a file drops every lock the process holds on it. Looking at a file
// (whether it is ours, opening it again) while a connection of this process holds it locked in a
// transaction, one of another handle or of other SQL in the program, leaves that lock in place:
// another process cannot write in the middle of the transaction.
// A pipe (or a device) under a file's name is not a hierarchical file: it is neither read as one
// (opening a pipe for reading waits for a writer) nor replaced by a new or renamed file. The test
// holds the pipe open with bytes in it, so that a call that reads it returns.
TEST_F(EhfaTest, PipesAreNeitherOpenedNorReplaced) {
  const std::string pipe = Path("pipe.img");
  const std::string other = Path("other.img");
  enum class Call { IsOurs, OpenRead, OpenUpdate, CreateOver, RenameOnto };
  for (Call call : {Call::IsOurs, Call::OpenRead, Call::OpenUpdate, Call::CreateOver, Call::RenameOnto}) {
    SCOPED_TRACE(static_cast<int>(call));
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    const int held = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    const std::string bytes(4096, '\0');
    ASSERT_EQ(4096, write(held, bytes.data(), bytes.size()));
    ErrorSlot err;
    switch (call) {
    case Call::IsOurs: EXPECT_EQ(0, ehfa_IsHFAFile(pipe.c_str(), &err)); break;
    case Call::OpenRead:
    case Call::OpenUpdate:
      EXPECT_EQ(nullptr, ehfa_FileOpen(pipe.c_str(), call == Call::OpenRead ? "r" : "r+", nullptr, &err));
      EXPECT_TRUE(err);
      break;
    case Call::CreateOver: {
      Ehfa_File *f = ehfa_FileCreate(pipe.c_str(), nullptr, &err);
      EXPECT_EQ(nullptr, f);
      EXPECT_TRUE(err);
      ehfa_FileClose(f, nullptr);
      break;
    }
    case Call::RenameOnto: {
      Ehfa_File *f = ehfa_FileCreate(other.c_str(), nullptr, &err);
      ASSERT_NE(nullptr, f) << err.Message();
      EXPECT_EQ(-1, ehfa_FileChange(f, &err, EHFA_CHANGE_RENAME, pipe.c_str(), 0));
      EXPECT_TRUE(err);
      EXPECT_EQ(other, f->fileName);
      ehfa_FileClose(f, &err);
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(1, ehfa_IsHFAFile(other.c_str(), nullptr));
      break;
    }
    }
    struct stat st;
    ASSERT_EQ(0, lstat(pipe.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    close(held);
    std::remove(pipe.c_str());
    std::remove(other.c_str());
  }
}

TEST_F(EhfaTest, LookingAtALockedFileLeavesItsLocksInPlace) {
  const std::string name = Path("locked.img");
  {
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
    Write(f, ":", "a", EHFA_LAST_CHILD, 1);
    ehfa_FileClose(f, nullptr);
  }
  auto lockedForOthers = [&] { return LockedForOtherProcesses(name); };
  struct Holder {
    const char *what;
    std::function<void()> take, release;
  };
  Ehfa_File *writer = nullptr;
  sqlite3 *db = nullptr;
  const Holder holders[] = {
      {"a write bracket of another handle",
       [&] {
         writer = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
         ASSERT_NE(nullptr, writer);
         ASSERT_EQ(0, ehfa_FileChange(writer, nullptr, EHFA_CHANGE_BRACKET, 1, 1, 0, 0, 0));
         Write(writer, ":", "b", EHFA_LAST_CHILD, 2);
       },
       [&] {
         EXPECT_EQ(0, ehfa_FileChange(writer, nullptr, EHFA_CHANGE_ABANDON, 0));
         ehfa_FileClose(writer, nullptr);
       }},
      {"a transaction of other SQL in the program",
       [&] {
         ASSERT_EQ(SQLITE_OK, sqlite3_open(name.c_str(), &db));
         ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
       },
       [&] {
         sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  struct Look {
    const char *what;
    std::function<void()> run;
  };
  const Look looks[] = {
      {"ehfa_IsHFAFile", [&] { EXPECT_EQ(1, ehfa_IsHFAFile(name.c_str(), nullptr)); }},
      {"an open for reading", [&] {
         Ehfa_File *g = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
         EXPECT_NE(nullptr, g);
         ehfa_FileClose(g, nullptr);
       }},
      {"an open for writing", [&] {
         Ehfa_File *g = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
         EXPECT_NE(nullptr, g);
         ehfa_FileClose(g, nullptr);
       }},
  };
  for (const Holder &holder : holders)
    for (const Look &look : looks) {
      SCOPED_TRACE(std::string(holder.what) + ", " + look.what);
      holder.take();
      ASSERT_TRUE(lockedForOthers());
      look.run();
      EXPECT_TRUE(lockedForOthers());
      holder.release();
      EXPECT_FALSE(lockedForOthers());
    }
}

TEST_F(EhfaTest, CorruptRecordsAndUnknownDesignsAreReported) {
  ehfa_FileClose(Fixture("records.img"), nullptr);
  Sql(Path("records.img"), "UPDATE entry SET data = x'0102' WHERE name = 'A1';"
                           "UPDATE entry SET type = 'Ghost' WHERE name = 'B';");
  Ehfa_File *f = ehfa_FileOpen(Path("records.img").c_str(), "r+", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  Num n{5};
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(nullptr, ehfa_ObjectRead(f, ":A", "A1", 12, &n, NumDesign(f), &err));
  ASSERT_NE(nullptr, err);
  EXPECT_EQ(5, n.value);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(nullptr, ehfa_ObjectRead(f, ":A", "A1", 12, nullptr, NumDesign(f), &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  // An entry of a design the file does not know, read by a design it has nothing in common with.
  Emif_Design *unrelated = emif_DesignCreate(f->dictionary, "Unrelated", nullptr, 12, "other", 0);
  EXPECT_EQ(nullptr, ehfa_ObjectRead(f, nullptr, ":B", 8, &n, unrelated, &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  // No child of an unknown design.
  EXPECT_EQ(nullptr, ehfa_ObjectRead(f, ":", "Ghost2", 14, &n, NumDesign(f), &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(0, ehfa_ObjectReadIfPresent(f, ":", "Ghost2", 14, &n, NumDesign(f), &err));
  EXPECT_EQ(nullptr, err);
  ehfa_FileClose(f, nullptr);
}

TEST_F(EhfaTest, DesignsAddedByCallersAreKeptInTheFile) {
  const std::string name = Path("dict.img");
  Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  ASSERT_NE(nullptr, emif_DesignCreate(f->dictionary, "Lonely", nullptr, 14, "x", 0));
  ehfa_FileClose(f, nullptr);
  f = ehfa_FileOpen(name.c_str(), "r+b", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_NE(nullptr, emif_FindDesignByName(f->dictionary, "Lonely", nullptr));
  emif_DesignDelete(f->dictionary, "Lonely", nullptr);
  ehfa_FileClose(f, nullptr);
  f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  EXPECT_EQ(nullptr, emif_FindDesignByName(f->dictionary, "Lonely", nullptr));
  ehfa_FileClose(f, nullptr);
}

TEST_F(EhfaTest, SearchListOpensFromTheFirstDirectoryHoldingTheFile) {
  ASSERT_EQ(0, mkdir(Path("one").c_str(), 0700));
  ASSERT_EQ(0, mkdir(Path("two").c_str(), 0700));
  ehfa_FileClose(Fixture("two/styles.img"), nullptr);
  Efio_SearchList *list = efio_CreateSLFromEnv(0, "TAVIRON_EHFA_TEST_UNSET_PATH",
                                               (Path("one") + ":" + Path("two")).c_str(), nullptr);
  ASSERT_NE(nullptr, list);
  Ehfa_File *f = ehfa_SearchListFileOpen(list, "styles.img", "r", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(Path("two/styles.img"), f->fileName);
  ehfa_FileClose(f, nullptr);
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(nullptr, ehfa_SearchListFileOpen(list, "absent.img", "r", nullptr, &err));
  EXPECT_NE(nullptr, err);
  eerr_DeleteErrorReportEx(&err);
  efio_FreeSL(list);
}

TEST_F(EhfaTest, AllocationFailuresAreReportedWithoutLeaks) {
  ehfa_FileClose(Fixture("sweep.img"), nullptr);
  const std::string existing = Path("sweep.img");
  const std::string created = Path("created.img");
  for (const char *what : {"create", "create over a file", "open"}) {
    SCOPED_TRACE(what);
    const bool open = what == std::string("open"), over = what == std::string("create over a file");
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          Ehfa_File *f = open ? ehfa_FileOpen(existing.c_str(), "r", nullptr, err)
                              : ehfa_FileCreate(created.c_str(), nullptr, err);
          ehfa_FileClose(f, nullptr);
          return f != nullptr;
        },
        {.limit = 100,
         .prepare = [&] {
           if (over) ehfa_FileClose(ehfa_FileCreate(created.c_str(), nullptr, nullptr), nullptr);
           else std::remove(created.c_str());
         },
         .finish = [&] {
           // A create that failed leaves no temporary file of its own beside the target.
           for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(created).parent_path()))
             EXPECT_NE(0u, entry.path().filename().string().rfind(".created.img", 0)) << entry.path();
         }});
  }
}

// Replacing a file with ehfa_FileCreate, killed at random moments, leaves either the old file or
// a complete new one: never an empty one, never a torn one.
TEST_F(EhfaTest, CreatingOverAFileKilledAtRandomLeavesTheOldFileOrACompleteNewOne) {
  constexpr int kTrials = 60;
  const std::string name = Path("replaced.img");
  std::mt19937 random(15);
  int32_t old = 0, replaced = 0, empty = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
    ASSERT_NE(nullptr, f);
    Write(f, ":", "old", 3, -1);
    ehfa_FileClose(f, nullptr);
    // Every other writer is killed only once it has replaced the file a first time: then the old
    // file is gone for good, and one of the new ones must be there.
    const bool afterFirst = trial % 2 == 1;
    const std::string said = taviron::testing::RunAndKill(
        [&](const taviron::testing::ChildMessages &messages, auto end) {
          if (!afterFirst) messages.Say("ready");
          Num n{0};
          for (; std::chrono::steady_clock::now() < end; ++n.value) {
            Ehfa_File *g = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
            if (!g) _exit(4);
            const Emif_Design *d = NumDesign(g);
            for (int i = 0; i < 20; ++i)
              ehfa_ObjectWrite(g, ":", ("new" + std::to_string(i)).c_str(), "Num", 3, &n, d, nullptr);
            ehfa_FileClose(g, nullptr);
            if (afterFirst && n.value == 0) messages.Say("ready");
          }
        },
        std::chrono::microseconds(random() % 25000));
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    Eerr_ErrorReport *err = nullptr;
    f = ehfa_FileOpen(name.c_str(), "r", nullptr, &err);
    const std::string message = err ? err->message : "";
    eerr_DeleteErrorReportEx(&err);
    ASSERT_NE(nullptr, f) << message;
    const std::vector<std::string> paths = Walk(f);
    if (paths == std::vector<std::string>{":old"}) {
      EXPECT_FALSE(afterFirst);
      EXPECT_EQ(-1, Read(f, nullptr, ":old", 8));
      ++old;
    } else if (paths.empty()) {
      ++empty;
    } else {
      ASSERT_EQ(20u, paths.size());
      const int32_t generation = Read(f, nullptr, ":new0", 8);
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(":new" + std::to_string(i), paths[static_cast<std::size_t>(i)]);
        EXPECT_EQ(generation, Read(f, nullptr, (":new" + std::to_string(i)).c_str(), 8));
      }
      ++replaced;
    }
    ehfa_FileClose(f, nullptr);
  }
  EXPECT_EQ(0, empty) << "of " << kTrials << " kills: " << empty << " empty files, " << old << " old, "
                      << replaced << " replaced";
}

// A file made over another replaces it with its first commit (a flush, its close, the end of a
// write bracket): until then readers of the name find the old file, and the new file stays
// beside it under a temporary name.
TEST_F(EhfaTest, AFileMadeOverAnotherReplacesItAtItsFirstCommit) {
  const std::string name = Path("over.img");
  auto seen = [&] {
    Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    EXPECT_NE(nullptr, f);
    if (!f) return std::vector<std::string>{"(none)"};
    const std::vector<std::string> paths = Walk(f);
    ehfa_FileClose(f, nullptr);
    return paths;
  };
  auto files = [&] { // journals aside
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.str()))
      if (!entry.path().filename().string().ends_with("-journal")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  using Paths = std::vector<std::string>;
  for (const char *commit : {"flush", "close", "bracket", "nothing written"}) {
    SCOPED_TRACE(commit);
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
    Write(f, ":", "old", 3, 1);
    ehfa_FileClose(f, nullptr);
    ErrorSlot err;
    f = ehfa_FileCreate(name.c_str(), nullptr, &err);
    ASSERT_NE(nullptr, f) << err.Message();
    const std::string what = commit;
    if (what == "bracket") {
      ASSERT_EQ(0, ehfa_FileChange(f, &err, EHFA_CHANGE_BRACKET, 1, 1, 0, 0, 0)) << err.Message();
    }
    if (what != "nothing written") Write(f, ":", "new", 3, 2);
    EXPECT_EQ(Paths{":old"}, seen());
    EXPECT_EQ(2u, files().size()); // the new file waits beside the old one
    if (what == "flush") ehfa_FileFlush(f, &err);
    else if (what == "bracket") ehfa_FileChange(f, &err, EHFA_CHANGE_BRACKET, 0, 1, 0, 0, 0);
    else ehfa_FileClose(std::exchange(f, nullptr), &err);
    ASSERT_FALSE(err) << err.Message();
    const Paths now = what == "nothing written" ? Paths{} : Paths{":new"};
    EXPECT_EQ(now, seen());
    EXPECT_EQ(std::vector<std::string>{"over.img"}, files());
    if (f) { // the file goes on under its name
      Write(f, ":", "more", 3, 3);
      ehfa_FileClose(f, &err);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ((Paths{":new", ":more"}), seen());
    }
  }
}

// A file made over another keeps the permission bits of the one it replaces, as a file written
// over in place keeps them: a file kept from other users is not opened to them. A new one gets
// the default.
TEST_F(EhfaTest, AFileMadeOverAnotherKeepsItsMode) {
  const std::string name = Path("private.img");
  const mode_t mask = ::umask(022);
  auto modeOf = [&] {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t{07777};
  };
  for (const bool hierarchical : {true, false}) {
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0664}}) {
      SCOPED_TRACE(std::to_string(hierarchical) + " " + std::to_string(mode));
      if (hierarchical) {
        Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
        ASSERT_NE(nullptr, f);
        Write(f, ":", "old", 3, 1);
        ehfa_FileClose(f, nullptr);
      } else {
        WriteText(name, "a plain file");
      }
      ASSERT_EQ(0, ::chmod(name.c_str(), mode));
      ErrorSlot err;
      Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, &err);
      ASSERT_NE(nullptr, f) << err.Message();
      Write(f, ":", "new", 3, 2);
      ehfa_FileClose(f, &err);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(mode, modeOf());
    }
  }
  std::filesystem::remove(name);
  ErrorSlot err;
  Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, &err);
  ASSERT_NE(nullptr, f) << err.Message();
  ehfa_FileClose(f, &err);
  EXPECT_EQ(mode_t{0644}, modeOf());
  ::umask(mask);
}

// A writer killed while it builds a file under a temporary name leaves that file behind, named
// as this library's with the writer's process id; the next file put in place in that directory
// removes the ones whose writer has ended, never a live writer's nor a file of other names.
// A create whose keyword list fails leaves what was there: an old file of the name whole, and no
// file (nor a temporary one) where there was none.
TEST_F(EhfaTest, ACreateWithOptionsThatFailsLeavesTheFolderAsItWas) {
  enum class Bad { UnknownKeyword, UnopenedBracket };
  for (const bool existing : {true, false}) {
    for (const Bad bad : {Bad::UnknownKeyword, Bad::UnopenedBracket}) {
      SCOPED_TRACE(std::string(existing ? "over a file, " : "new name, ") + std::to_string(static_cast<int>(bad)));
      const std::string name = Path("options.img");
      std::remove(name.c_str());
      if (existing) ehfa_FileClose(NewFileWithEntries(name, "Keep", "t", "Child", "t"), nullptr);
      ErrorSlot err;
      Ehfa_File *f = bad == Bad::UnknownKeyword
                         ? ehfa_FileCreateWithOptions(name.c_str(), nullptr, &err, 99, 0)
                         : ehfa_FileCreateWithOptions(name.c_str(), nullptr, &err, EHFA_CHANGE_BRACKET, 0, 1, 0, 0, 0);
      EXPECT_EQ(nullptr, f);
      EXPECT_TRUE(err);
      std::vector<std::string> files;
      for (const auto &entry : std::filesystem::directory_iterator(Path("")))
        files.push_back(entry.path().filename().string());
      EXPECT_EQ(existing ? std::vector<std::string>{"options.img"} : std::vector<std::string>{}, files);
      if (!existing) continue;
      f = ehfa_FileOpen(name.c_str(), "r", nullptr, &err);
      ASSERT_NE(nullptr, f) << err.Message();
      EXPECT_NE(nullptr, ehfa_EntrySeek(f, EHFA_PATH, ":Keep:Child", nullptr));
      ehfa_FileClose(f, nullptr);
    }
  }
}

// A name whose folder part holds ".." is the folder the system resolves: through a folder that is
// not there the create fails and leaves nothing (the temporary had been made in the folder the
// text named, beside the test, where nothing removed it), and after a link the file is made
// where the link's target has its parent.
TEST_F(EhfaTest, NamesThroughDotDotAreMadeWhereTheSystemResolvesThem) {
  std::filesystem::create_directories(Path("deep/inner"));
  std::filesystem::create_directory_symlink(Path("deep/inner"), Path("link"));
  ErrorSlot err;
  EXPECT_EQ(nullptr, ehfa_FileCreate(Path("missing/../a.img").c_str(), nullptr, &err));
  EXPECT_TRUE(Reported(err, "ehfa_FileCreate", 3, nullptr)) << Chain(err);
  Ehfa_File *f = ehfa_FileCreate(Path("link/../b.img").c_str(), nullptr, &err);
  ASSERT_NE(nullptr, f) << Chain(err);
  ehfa_FileClose(f, &err);
  EXPECT_FALSE(err) << Chain(err);
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(Path("")))
    files.push_back(entry.path().lexically_relative(Path("")).string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"deep", "deep/b.img", "deep/inner", "link"}), files);
}

// A file is made under a temporary name beside it: a file whose name is as long as the folder
// takes with room for its journal (or nearly) is made, written again and read back like any
// other, and leaves nothing else in the folder.
TEST_F(EhfaTest, FilesOfTheLongestNamesAreMadeAndWrittenAgain) {
  const std::size_t limit = static_cast<std::size_t>(pathconf(Path("").c_str(), _PC_NAME_MAX));
  for (const std::size_t length : {limit - 60, limit - std::strlen("-journal")}) {
    SCOPED_TRACE(length);
    const std::string leaf(length, 'n');
    const std::string name = Path(leaf);
    ErrorSlot err;
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, &err);
    ASSERT_NE(nullptr, f) << Chain(err);
    Write(f, ":", "first", EHFA_LAST_CHILD, 1);
    ehfa_FileClose(f, &err);
    ASSERT_FALSE(err) << Chain(err);
    f = ehfa_FileOpen(name.c_str(), "r+", nullptr, &err);
    ASSERT_NE(nullptr, f) << Chain(err);
    Write(f, ":", "second", EHFA_LAST_CHILD, 2);
    ehfa_FileClose(f, &err);
    ASSERT_FALSE(err) << Chain(err);
    f = ehfa_FileOpen(name.c_str(), "r", nullptr, &err);
    ASSERT_NE(nullptr, f) << Chain(err);
    EXPECT_EQ(1, Read(f, ":first", nullptr, EHFA_PATH));
    EXPECT_EQ(2, Read(f, ":second", nullptr, EHFA_PATH));
    ehfa_FileClose(f, nullptr);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(Path("")))
      files.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{leaf}, files);
    std::remove(name.c_str());
  }
}

TEST_F(EhfaTest, TemporaryFilesOfKilledWritersGoWithTheNextWriteBesideThem) {
  const std::string name = Path("layer.ovr");
  // A layer writer's way: the file is built whole under a temporary name, then renamed over the
  // old one.
  auto writeLayer = [&](int32_t value) {
    char *temporary = efio_TempName(dir_.str().c_str(), "layer.ovr", nullptr);
    Ehfa_File *f = temporary ? ehfa_FileCreate(temporary, nullptr, nullptr) : nullptr;
    emsc_HeapFree(temporary);
    if (!f) return false;
    Num n{value};
    const Emif_Design *d = NumDesign(f);
    for (int i = 0; i < 20; ++i) ehfa_ObjectWrite(f, ":", ("e" + std::to_string(i)).c_str(), "Num", 3, &n, d, nullptr);
    const bool renamed = ehfa_FileChange(f, nullptr, EHFA_CHANGE_RENAME, name.c_str(), 0) == 0;
    ehfa_FileClose(f, nullptr);
    return renamed;
  };
  ASSERT_TRUE(writeLayer(0));
  const std::vector<std::string> others = {"notes.txt", "layer.ovr12_3", ".layer.ovr.taviron-x-1-2"};
  for (const std::string &other : others) WriteText(Path(other), "x");
  // Every file but the layer and the others.
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.str())) {
      const std::string file = entry.path().filename();
      if (file != "layer.ovr" && std::find(others.begin(), others.end(), file) == others.end()) names.push_back(file);
    }
    return names;
  };
  std::mt19937 random(31);
  std::vector<std::string> killed; // "-<pid>-" of each killed writer
  std::size_t most = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const std::string said = taviron::testing::RunAndKill(
        [&](const taviron::testing::ChildMessages &messages, auto end) {
          messages.Say("ready");
          messages.Say(std::to_string(getpid()));
          for (int32_t n = 1; std::chrono::steady_clock::now() < end; ++n)
            if (!writeLayer(n)) _exit(4);
        },
        std::chrono::microseconds(random() % 30000));
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    killed.push_back("-" + said.substr(0, said.find('\n')) + "-");
    const std::vector<std::string> left = leftovers();
    most = std::max(most, left.size());
    for (const std::string &file : left)
      EXPECT_TRUE(file.find(".taviron-") != std::string::npos &&
                  std::any_of(killed.begin(), killed.end(), [&](const std::string &pid) { return file.find(pid) != std::string::npos; }))
          << file << " is no temporary file of a killed writer";
  }
  // A live writer's temporary file, made while the next write runs.
  int toLive[2], fromLive[2];
  ASSERT_EQ(0, pipe(toLive));
  ASSERT_EQ(0, pipe(fromLive));
  const pid_t live = fork();
  ASSERT_NE(-1, live);
  if (live == 0) {
    close(toLive[1]);
    close(fromLive[0]);
    char *temporary = efio_TempName(dir_.str().c_str(), "layer.ovr", nullptr);
    WriteText(temporary, "building");
    char c = 'x';
    if (write(fromLive[1], &c, 1) != 1) _exit(1);
    while (read(toLive[0], &c, 1) > 0) {
    }
    std::remove(temporary);
    _exit(0);
  }
  close(toLive[0]);
  close(fromLive[1]);
  char c;
  ASSERT_EQ(1, read(fromLive[0], &c, 1));
  close(fromLive[0]);
  const bool written = writeLayer(-1);
  const std::vector<std::string> left = leftovers();
  close(toLive[1]);
  ASSERT_EQ(live, waitpid(live, nullptr, 0));
  ASSERT_TRUE(written);
  ASSERT_EQ(1u, left.size()) << "after " << killed.size() << " kills up to " << most << " temporary files stayed; "
                             << left.size() << " after the next write";
  EXPECT_NE(std::string::npos, left[0].find("-" + std::to_string(live) + "-")) << left[0];
  for (const std::string &other : others) EXPECT_TRUE(std::filesystem::exists(Path(other))) << other;
}

// Walking the siblings of an entry, and looking each of them up by name, take time in proportion
// to their number.
// A file whose indexes come to disagree with its entry table while it is open (opening checks them):
// a walk in file order never goes back, round in a circle, or on from a place the index does not
// hold (past the entries between); the step that would fails with a report, and the entry it steps
// from reports that it has a next one or a child (a walk does not take the damage for the end).
TEST_F(EhfaTest, WalksOverIndexesThatDisagreeWithTheirTableEndWithAReport) {
  struct Case {
    const char *what, *sql;
    std::vector<std::string> walked;
    const char *failsFrom; // the entry whose step to its next sibling (or first child) fails
    bool child;
  } cases[] = {
      {"a sibling placed back before the first", "UPDATE entry SET seq = 0 WHERE name = 'C'",
       {":A", ":A:A1", ":A:A2", ":A:A2:A2x", ":A:A3", ":B"}, ":B", false},
      {"a sibling placed beside the one before it", "UPDATE entry SET seq = 1 WHERE name = 'B'",
       {":A", ":A:A1", ":A:A2", ":A:A2:A2x", ":A:A3"}, ":A", false},
      {"a child that the table puts under another parent",
       "UPDATE entry SET parent = (SELECT id FROM entry WHERE name = 'C') WHERE name = 'A1'", {":A"}, ":A", true},
      {"a sibling that the table moves on past the next", "UPDATE entry SET seq = 9 WHERE name = 'A2'",
       {":A", ":A:A1"}, ":A:A1", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = Path("stale.img");
    std::remove(name.c_str());
    ehfa_FileClose(Fixture("stale.img"), nullptr);
    ErrorSlot err;
    Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, &err);
    ASSERT_NE(nullptr, f) << Chain(err);
    SqlBehindTheIndexes(name, c.sql);
    std::vector<std::string> walked;
    Seek(f, ":");
    while (walked.size() < 20 && ehfa_EntrySeek(f, EHFA_FOLLOWING, nullptr, &err)) walked.push_back(Current(f));
    EXPECT_EQ(c.walked, walked);
    EXPECT_TRUE(Reported(err, "ehfa_EntrySeek", 5));
    EXPECT_NE(nullptr, std::strstr(err.Message().c_str(), "disagrees with their table")) << Chain(err);
    EXPECT_EQ(c.walked.back(), Current(f));
    Seek(f, c.failsFrom);
    EXPECT_EQ(1, c.child ? ehfa_EntryCurrentHasChild(f) : ehfa_EntryCurrentHasNext(f));
    ehfa_FileClose(f, nullptr);
  }
}

// A file whose siblings are numbered up to the largest place a file holds: a new entry that would
// have to go after that place (as the last child, or before siblings that move on by one) is
// refused with a report and leaves the file as it was; one place below it still takes one more.
TEST_F(EhfaTest, NoEntryIsWrittenPastTheLargestPlaceOfItsSiblings) {
  struct Case {
    const char *what, *last; // the sibling set to the place, and that place
    int64_t place;
    const char *path;
    int32_t code;
    bool written;
  } cases[] = {
      {"a last child after it", "C", INT64_MAX, ":", EHFA_LAST_CHILD, false},
      {"a child after it", "A3", INT64_MAX, ":A", EHFA_CHILD, false},
      {"a next sibling of the entry at it", "C", INT64_MAX, ":C", EHFA_NEXT, false},
      {"a next sibling before it", "C", INT64_MAX, ":A", EHFA_NEXT, false},
      {"a last child after the place below it", "C", INT64_MAX - 1, ":", EHFA_LAST_CHILD, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = Path("places.img");
    ehfa_FileClose(Fixture("places.img"), nullptr);
    Sql(name, ("UPDATE entry SET seq = " + std::to_string(c.place) + " WHERE name = '" + c.last + "'").c_str());
    Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
    ASSERT_NE(nullptr, f);
    const std::vector<std::string> before = Walk(f);
    Num n{5};
    ErrorSlot err;
    const Ehfa_Entry *written = ehfa_ObjectWrite(f, c.path, "N", "Num", c.code, &n, NumDesign(f), &err);
    if (c.written) {
      ASSERT_NE(nullptr, written) << Chain(err);
      EXPECT_EQ(":N", Current(f));
    } else {
      EXPECT_EQ(nullptr, written);
      EXPECT_TRUE(Reported(err, "ehfa_ObjectWrite", 6,
                           ("The entries of " + name + " leave no place for a new entry there").c_str()));
      ehfa_FileClose(f, &err);
      EXPECT_FALSE(err) << Chain(err);
      f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
      ASSERT_NE(nullptr, f);
      EXPECT_EQ(before, Walk(f));
    }
    ehfa_FileClose(f, nullptr);
  }
}

// A record whose stored layout is not the reader's is read item by item, by name. How the two
// layouts match is worked out once for the open file, so such records cost about what records of
// the reader's own layout cost (working it out for every record took time by the square of the
// items).
TEST_F(EhfaTest, RecordsOfAnotherLayoutCostTheirComparisonOnce) {
  constexpr int32_t kItems = 3000, kRecords = 40;
  std::vector<std::string> names;
  for (int32_t i = 0; i < kItems; ++i) names.push_back("i" + std::to_string(i));
  // The items in the given order, or reversed.
  auto define = [&](Emif_Dictionary *dictionary, const char *name, bool reversed) {
    std::vector<taviron::emif::ItemDefinition> items(kItems);
    for (int32_t i = 0; i < kItems; ++i) {
      items[static_cast<std::size_t>(i)].type = EMIF_TYPE_S32;
      items[static_cast<std::size_t>(i)].name = names[static_cast<std::size_t>(reversed ? kItems - 1 - i : i)].c_str();
    }
    return taviron::emif::DefineDesign(dictionary, name, items, nullptr);
  };
  const std::string name = Path("wide.img");
  Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Emif_Design *wide = define(f->dictionary, "Wide", false);
  ASSERT_NE(nullptr, wide);
  std::vector<int32_t> record(kItems);
  for (int32_t i = 0; i < kItems; ++i) record[static_cast<std::size_t>(i)] = i;
  for (int32_t r = 0; r < kRecords; ++r)
    ASSERT_NE(nullptr, ehfa_ObjectWrite(f, ":", ("r" + std::to_string(r)).c_str(), nullptr, EHFA_CHILD,
                                        record.data(), wide, nullptr));
  ehfa_FileClose(f, nullptr);

  Emif_Dictionary *readers = emif_DictionaryCreate(nullptr);
  Emif_Design *reversed = define(readers, "Reversed", true);
  ASSERT_NE(nullptr, reversed);
  // Best of three reads of every record by the design; the last record read is checked.
  auto seconds = [&](bool byReversed) {
    Ehfa_File *file = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    const Emif_Design *design = byReversed ? reversed : emif_FindDesignByName(file->dictionary, "Wide", nullptr);
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
      const double start = ThreadCpuSeconds();
      for (int32_t r = 0; r < kRecords; ++r) {
        std::fill(record.begin(), record.end(), -1);
        ErrorSlot err;
        EXPECT_NE(nullptr, ehfa_ObjectRead(file, ":", ("r" + std::to_string(r)).c_str(), EHFA_CHILD_NAMED,
                                           record.data(), design, &err)) << Chain(err);
      }
      best = std::min(best, ThreadCpuSeconds() - start);
    }
    for (int32_t i = 0; i < kItems; i += 997)
      EXPECT_EQ(byReversed ? kItems - 1 - i : i, record[static_cast<std::size_t>(i)]);
    ehfa_FileClose(file, nullptr);
    return best;
  };
  const double own = seconds(false), other = seconds(true);
  EXPECT_LT(other, 5 * own + 0.05) << own << " s by the stored layout, " << other << " s by another";
  emif_DictionaryDelete(readers, nullptr);
}

TEST_F(EhfaTest, SiblingWalksAndLookupsByNameTakeLinearTime) {
  // Best of five rounds: one slow round (the first, cold one, or one that shared the processor's
  // caches with other work) does not decide.
  auto seconds = [&](int32_t count) {
    const std::string name = Path("siblings" + std::to_string(count) + ".img");
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
    Write(f, ":", "P", 3, 0);
    for (int32_t i = 0; i < count; ++i) Write(f, nullptr, ("s" + std::to_string(i)).c_str(), i ? 1 : 3, i);
    ehfa_FileClose(f, nullptr);
    f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
      const double start = ThreadCpuSeconds();
      Seek(f, ":P");
      int32_t walked = 0, before = 0, found = 0;
      for (Ehfa_Entry *e = ehfa_EntrySeek(f, 5, nullptr, nullptr); e; e = ehfa_EntrySeek(f, 1, nullptr, nullptr)) {
        EXPECT_EQ("s" + std::to_string(walked), e->name);
        before += ehfa_EntryCurrentHasPrev(f);
        ++walked;
      }
      for (int32_t i = 0; i < count; ++i)
        found += ehfa_EntryPeek(f, 7, (":P:s" + std::to_string(i)).c_str(), nullptr) != nullptr;
      best = std::min(best, ThreadCpuSeconds() - start);
      EXPECT_EQ(count, walked);
      EXPECT_EQ(count - 1, before);
      EXPECT_EQ(count, found);
    }
    ehfa_FileClose(f, nullptr);
    return best;
  };
  // Eight times the siblings: about eight times as long, and up to about thirteen with the first,
  // cold round of the larger file (a scan per step would take 64 times).
  const double small = seconds(400);
  const double large = seconds(3200);
  EXPECT_LT(large / small, 32) << small << " s for 400, " << large << " s for 3200";
}

// A file's dictionary may hold any number of designs, and a design any number of items: opening a
// file of count one-item designs and a design of count items, each nesting one of them, copying
// that design into another dictionary and writing a record of it into a new file take time linear
// in count (a name or a design compared with every one before it takes count squared).
TEST_F(EhfaTest, ManyDesignsAndWideDesignsTakeLinearTime) {
  using taviron::emif::PutUnsigned;
  const auto text = [](std::string &out, const std::string &value) {
    PutUnsigned(out, value.size(), 4);
    out += value;
  };
  // A design of a definition: its items, each of s32 or nesting the design of that index.
  const auto design = [&](std::string &out, const std::string &name, const std::vector<std::pair<std::string, int32_t>> &items) {
    text(out, name);
    PutUnsigned(out, items.size(), 4);
    for (const auto &[item, nested] : items) {
      PutUnsigned(out, nested < 0 ? EMIF_TYPE_S32 : EMIF_TYPE_OBJECT, 4);
      text(out, item);
      PutUnsigned(out, 0, 4);
      PutUnsigned(out, static_cast<uint32_t>(nested), 4);
      PutUnsigned(out, 0, 4);
    }
  };
  const auto seconds = [&](int32_t count) {
    const std::string name = Path("designs" + std::to_string(count) + ".img");
    ehfa_FileClose(ehfa_FileCreate(name.c_str(), nullptr, nullptr, 0), nullptr);
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(name.c_str(), &db));
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO design VALUES(?1, ?2)", -1, &stmt, nullptr));
    const auto add = [&](const std::string &designName, const std::string &bytes) {
      sqlite3_bind_text(stmt, 1, designName.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(SQLITE_DONE, sqlite3_step(stmt));
      sqlite3_reset(stmt);
    };
    std::string wide; // the wide design's definition: the designs it nests, then itself
    PutUnsigned(wide, static_cast<uint32_t>(count) + 1, 4);
    std::vector<std::pair<std::string, int32_t>> items;
    for (int32_t i = 0; i < count; ++i) {
      const std::string small = "D" + std::to_string(i);
      std::string one;
      PutUnsigned(one, 1, 4);
      design(one, small, {{"x", -1}});
      add(small, one);
      design(wide, small, {{"x", -1}});
      items.emplace_back("i" + std::to_string(i), i);
    }
    design(wide, "Wide", items);
    add("Wide", wide);
    sqlite3_finalize(stmt);
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    // The best of three rounds of opening, and of copying and writing.
    std::pair<double, double> best{1e9, 1e9};
    for (int round = 0; round < 3; ++round) {
      ErrorSlot err;
      const std::string copy = Path("copy" + std::to_string(count) + ".img");
      const double start = ThreadCpuSeconds();
      Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, &err);
      const double opened = ThreadCpuSeconds();
      EXPECT_NE(nullptr, f) << Chain(err);
      if (!f) break;
      const Emif_Design *wideDesign = emif_FindDesignByName(f->dictionary, "Wide", nullptr);
      Emif_Dictionary *other = emif_DictionaryCreate(nullptr);
      const Emif_Design *copied = emif_AddDesignToDictionary(other, wideDesign, &err);
      EXPECT_NE(nullptr, copied) << Chain(err);
      Ehfa_File *g = ehfa_FileCreate(copy.c_str(), nullptr, nullptr, 0);
      void *record = emif_NewObject(wideDesign, nullptr);
      EXPECT_NE(nullptr, ehfa_ObjectWrite(g, ":", "w", "Wide", EHFA_CHILD, record, wideDesign, &err)) << Chain(err);
      ehfa_FileClose(g, &err);
      EXPECT_EQ(nullptr, err.get()) << Chain(err);
      best = {std::min(best.first, opened - start), std::min(best.second, ThreadCpuSeconds() - opened)};
      EXPECT_EQ(count, emif_DesignItemCount(wideDesign));
      EXPECT_EQ(4 * (count - 1), emif_DesignItemOffset(wideDesign, ("i" + std::to_string(count - 1)).c_str()));
      EXPECT_NE(nullptr, emif_FindDesignByName(f->dictionary, ("D" + std::to_string(count - 1)).c_str(), nullptr));
      EXPECT_NE(nullptr, emif_FindDesignByName(other, ("D" + std::to_string(count - 1)).c_str(), nullptr));
      emsc_HeapFree(record);
      emif_DictionaryDelete(other, nullptr);
      ehfa_FileClose(f, nullptr);
    }
    // The copy's dictionary reads back: the wide design and every design it nests.
    Ehfa_File *g = ehfa_FileOpen(Path("copy" + std::to_string(count) + ".img").c_str(), "r", nullptr, nullptr);
    EXPECT_NE(nullptr, g);
    if (g) {
      EXPECT_EQ(count, emif_DesignItemCount(emif_FindDesignByName(g->dictionary, "Wide", nullptr)));
      ehfa_FileClose(g, nullptr);
    }
    return best;
  };
  // Eight times the designs and items: about eight times as long (squared, 64 times).
  const auto small = seconds(2000);
  const auto large = seconds(16000);
  EXPECT_LT(large.first / small.first, 24) << small.first << " s for 2000, " << large.first << " s for 16000 (open)";
  EXPECT_LT(large.second / small.second, 24)
      << small.second << " s for 2000, " << large.second << " s for 16000 (copy and write)";
}

// What a file open for reading has read stands only while the file is unchanged: after each commit
// of another handle, or of another program's SQL, its walks of siblings (each twice: the second
// goes over what the first read), lookups by name (one by one, and, past the first few, all the
// names of a parent at once) and reads give what the file holds, the same as a file opened
// afresh, a damaged index included.
TEST_F(EhfaTest, ReadersSeeWhatOthersCommitBetweenTheirCalls) {
  const std::string name = Path("shared.img");
  using Children = std::vector<std::pair<std::string, int32_t>>; // the children of :P in order
  Children model;
  {
    Ehfa_File *w = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
    Write(w, ":", "P", 3, 0);
    for (int32_t i = 0; i < 40; ++i) {
      const std::string child = "s" + std::to_string(i);
      Write(w, nullptr, child.c_str(), i ? 1 : 3, i);
      model.push_back({child, i});
    }
    // A second "s7" after s20 and a third after s3: a lookup finds the first in sibling order,
    // which is the last written.
    Seek(w, ":P:s20");
    Write(w, nullptr, "s7", 1, 700);
    model.insert(model.begin() + 21, {"s7", 700});
    Seek(w, ":P:s3");
    Write(w, nullptr, "s7", 1, 701);
    model.insert(model.begin() + 4, {"s7", 701});
    ehfa_FileClose(w, nullptr);
  }
  struct Seen {
    Children walked;
    bool walkFailed = false;
    std::vector<int32_t> found; // the value of each name looked up, -1 for none
    bool operator==(const Seen &) const = default;
  };
  std::vector<std::string> names{"none", "s", "s7x"};
  for (int32_t i = 0; i < 42; ++i) names.push_back("s" + std::to_string(i));
  names.insert(names.end(), {"added", "renamed", "sql"});
  // The steps and lookups alone first, then again with the records read.
  auto look = [&](Ehfa_File *f) {
    Seen seen;
    std::vector<std::string> stepped;
    for (int pass = 0; pass < 2; ++pass) {
      ErrorSlot err;
      Seek(f, ":P");
      for (Ehfa_Entry *e = ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, &err); e;
           e = ehfa_EntrySeek(f, EHFA_NEXT, nullptr, &err)) {
        if (pass == 0) stepped.push_back(e->name);
        else seen.walked.push_back({e->name, Read(f, nullptr, nullptr, EHFA_CURRENT)});
      }
      seen.walkFailed = static_cast<bool>(err);
    }
    EXPECT_EQ(stepped.size(), seen.walked.size());
    for (std::size_t i = 0; i < std::min(stepped.size(), seen.walked.size()); ++i) EXPECT_EQ(stepped[i], seen.walked[i].first);
    std::vector<bool> peeked;
    for (const std::string &n : names) peeked.push_back(ehfa_EntryPeek(f, EHFA_PATH_PEEK, (":P:" + n).c_str(), nullptr) != nullptr);
    for (std::size_t i = 0; i < names.size(); ++i) {
      seen.found.push_back(Read(f, nullptr, (":P:" + names[i]).c_str(), EHFA_PATH));
      EXPECT_EQ(peeked[i], seen.found.back() >= 0) << names[i];
    }
    return seen;
  };
  auto expect = [&](const Children &children) {
    Seen seen;
    seen.walked = children;
    for (const std::string &n : names) {
      const auto it = std::find_if(children.begin(), children.end(), [&](const auto &c) { return c.first == n; });
      seen.found.push_back(it == children.end() ? -1 : it->second);
    }
    return seen;
  };
  auto find = [&](const char *child) {
    return std::find_if(model.begin(), model.end(), [&](const auto &c) { return c.first == child; });
  };
  auto update = [&](const std::function<void(Ehfa_File *)> &change) {
    Ehfa_File *w = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
    ASSERT_NE(nullptr, w);
    change(w);
    ErrorSlot err;
    ehfa_FileClose(w, &err);
    EXPECT_EQ(nullptr, err.get()) << Chain(err);
  };
  struct Change {
    const char *what;
    std::function<void()> apply;
    bool damaged = false;
  } changes[] = {
      {"as written", [] {}},
      {"a sibling added", [&] {
         update([](Ehfa_File *w) {
           Seek(w, ":P:s9");
           Write(w, nullptr, "added", 1, 900);
         });
         model.insert(find("s9") + 1, {"added", 900});
       }},
      {"a sibling deleted", [&] {
         update([](Ehfa_File *w) {
           Seek(w, ":P:s12");
           EXPECT_EQ(0, ehfa_EntryDelete(w, nullptr));
         });
         model.erase(find("s12"));
       }},
      {"the first of a name deleted", [&] {
         update([](Ehfa_File *w) {
           Seek(w, ":P:s7");
           EXPECT_EQ(0, ehfa_EntryDelete(w, nullptr));
         });
         model.erase(find("s7"));
       }},
      {"a sibling renamed", [&] {
         update([](Ehfa_File *w) { EXPECT_NE(nullptr, ehfa_EntryWrite(w, ":P:s2", "renamed", nullptr, 0, nullptr)); });
         find("s2")->first = "renamed";
       }},
      {"a record rewritten", [&] {
         update([](Ehfa_File *w) { Write(w, ":P:s5", nullptr, 0, 555); });
         find("s5")->second = 555;
       }},
      {"another program's SQL", [&] {
         Sql(name, "UPDATE entry SET name = 'sql' WHERE name = 's30'");
         find("s30")->first = "sql";
       }},
      {"an index that disagrees with its table", [&] { SqlBehindTheIndexes(name, "UPDATE entry SET seq = 0 WHERE name = 's25'"); },
       true},
  };
  Ehfa_File *reader = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, reader);
  for (const Change &change : changes) {
    SCOPED_TRACE(change.what);
    change.apply();
    const Seen seen = look(reader);
    Ehfa_File *fresh = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    if (change.damaged) {
      // Opening checks the indexes; the reader open before meets the damage on its way.
      EXPECT_EQ(nullptr, fresh);
      EXPECT_TRUE(seen.walkFailed);
      EXPECT_EQ("s24", seen.walked.back().first);
      continue;
    }
    ASSERT_NE(nullptr, fresh);
    EXPECT_FALSE(seen.walkFailed);
    EXPECT_EQ(expect(model), seen);
    EXPECT_EQ(seen, look(fresh));
    ehfa_FileClose(fresh, nullptr);
  }
  ehfa_FileClose(reader, nullptr);
}

// A reader in the middle of a walk over siblings it has read before (and has looked up by name)
// sees what another writer commits between two of its steps at the very next step and lookup:
// another handle of this process, another process, another program's SQL. A file cut short
// behind its back is refused with a report.
TEST_F(EhfaTest, StepsOfAWalkSeeWhatOthersCommitBetweenThem) {
  const std::string name = Path("steps.img");
  enum class By { Handle, Process, Sql, Truncate };
  struct Case {
    const char *what;
    By by;
    std::function<void(Ehfa_File *)> change; // by a handle (of this or another process)
    const char *sql = nullptr;
    off_t size = 0; // Truncate: the bytes left
    // The siblings the walk meets after s9, where it stands when the change is made; empty: the
    // step fails.
    std::vector<std::string> after;
    // The file is damaged: the walk may hand out the siblings it has read before, but meets the
    // damage at the latest where they end, and every lookup reports it.
    bool damaged = false;
  };
  auto siblings = [](std::vector<std::string> first, int32_t from) {
    for (int32_t i = from; i < 40; ++i) first.push_back("s" + std::to_string(i));
    return first;
  };
  const auto added = [](Ehfa_File *w) {
    Seek(w, ":P:s9");
    Write(w, nullptr, "added", EHFA_NEXT, 900);
  };
  const auto renamed = [](Ehfa_File *w) {
    EXPECT_NE(nullptr, ehfa_EntryWrite(w, ":P:s10", "renamed", nullptr, EHFA_OVERWRITE, nullptr));
  };
  const auto deleted = [](Ehfa_File *w) {
    Seek(w, ":P:s10");
    EXPECT_EQ(0, ehfa_EntryDelete(w, nullptr));
  };
  const Case cases[] = {
      {"a sibling added by another handle", By::Handle, added, nullptr, 0, siblings({"added"}, 10)},
      {"a sibling renamed by another handle", By::Handle, renamed, nullptr, 0, siblings({"renamed"}, 11)},
      {"a sibling deleted by another handle", By::Handle, deleted, nullptr, 0, siblings({}, 11)},
      {"a sibling added by another process", By::Process, added, nullptr, 0, siblings({"added"}, 10)},
      {"a sibling renamed by another process", By::Process, renamed, nullptr, 0, siblings({"renamed"}, 11)},
      {"a sibling deleted by another process", By::Process, deleted, nullptr, 0, siblings({}, 11)},
      {"a sibling renamed by SQL", By::Sql, nullptr, "UPDATE entry SET name = 'renamed' WHERE name = 's10'", 0,
       siblings({"renamed"}, 11)},
      {"a sibling deleted by SQL", By::Sql, nullptr, "DELETE FROM entry WHERE name = 's10'", 0, siblings({}, 11)},
      {"the file emptied", By::Truncate, nullptr, nullptr, 0, {}, true},
      {"the file cut within its header", By::Truncate, nullptr, nullptr, 30, {}, true},
      // The header stays as it was: the walk goes on over what it has read, never past its end.
      {"the file cut after its first page", By::Truncate, nullptr, nullptr, 4096, siblings({}, 10), true},
      {"the file cut after its second page", By::Truncate, nullptr, nullptr, 8192, siblings({}, 10), true},
  };
  std::vector<std::string> names{"added", "renamed", "none"};
  for (int32_t i = 0; i < 40; ++i) names.push_back("s" + std::to_string(i));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(name.c_str());
    {
      Ehfa_File *w = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
      Write(w, ":", "P", EHFA_LAST_CHILD, 0);
      for (int32_t i = 0; i < 40; ++i) Write(w, nullptr, ("s" + std::to_string(i)).c_str(), i ? EHFA_NEXT : EHFA_LAST_CHILD, i);
      ehfa_FileClose(w, nullptr);
    }
    Ehfa_File *reader = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    ASSERT_NE(nullptr, reader);
    // What the reader keeps: the siblings walked, and their names, looked up more than enough
    // times to be read on in the order of the names.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(40, ChildCount(reader, ":P"));
      for (const std::string &n : names) ehfa_EntryPeek(reader, EHFA_PATH_PEEK, (":P:" + n).c_str(), nullptr);
    }
    Seek(reader, ":P");
    ASSERT_NE(nullptr, ehfa_EntrySeek(reader, EHFA_FIRST_CHILD, nullptr, nullptr));
    for (int32_t i = 0; i < 9; ++i) ASSERT_NE(nullptr, ehfa_EntrySeek(reader, EHFA_NEXT, nullptr, nullptr));
    ASSERT_EQ(std::string("s9"), reader->currentEntry->name);
    switch (c.by) {
    case By::Handle: {
      Ehfa_File *w = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
      ASSERT_NE(nullptr, w);
      c.change(w);
      ErrorSlot err;
      ehfa_FileClose(w, &err);
      ASSERT_FALSE(err) << err.Message();
      break;
    }
    case By::Process: {
      const pid_t child = fork();
      ASSERT_NE(-1, child);
      if (child == 0) {
        Ehfa_File *w = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
        if (!w) _exit(1);
        c.change(w);
        Eerr_ErrorReport *err = nullptr;
        ehfa_FileClose(w, &err);
        _exit(err || ::testing::Test::HasFailure() ? 1 : 0);
      }
      int status = -1;
      ASSERT_EQ(child, waitpid(child, &status, 0));
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      break;
    }
    case By::Sql: Sql(name, c.sql); break;
    case By::Truncate: ASSERT_EQ(0, ::truncate(name.c_str(), c.size)); break;
    }
    ErrorSlot err;
    std::vector<std::string> after;
    for (Ehfa_Entry *e = ehfa_EntrySeek(reader, EHFA_NEXT, nullptr, &err); e;
         e = ehfa_EntrySeek(reader, EHFA_NEXT, nullptr, &err))
      after.push_back(e->name);
    if (c.damaged && !c.after.empty()) { // what it hands out is what it had read, in order
      EXPECT_LE(after.size(), c.after.size());
      EXPECT_TRUE(std::equal(after.begin(), after.end(), c.after.begin()));
    } else {
      EXPECT_EQ(c.after, after);
    }
    EXPECT_EQ(c.damaged, static_cast<bool>(err)) << err.Message();
    if (c.damaged) {
      // Asked again, the end of the siblings reports the damage again.
      ErrorSlot again;
      Ehfa_Entry *e = ehfa_EntrySeek(reader, EHFA_PATH, ":P", &again);
      if (e) e = ehfa_EntrySeek(reader, EHFA_FIRST_CHILD, nullptr, &again);
      while (e) e = ehfa_EntrySeek(reader, EHFA_NEXT, nullptr, &again);
      EXPECT_TRUE(again);
    }
    // Lookups by name (a file cut behind a header left as it was may answer them from what the
    // reader read before: only the walk's end is looked at).
    std::vector<std::string> held = c.after; // the siblings of :P now
    if (!held.empty())
      for (int32_t i = 0; i < 10; ++i) held.push_back("s" + std::to_string(i));
    for (const std::string &n : c.damaged && !c.after.empty() ? std::vector<std::string>{} : names) {
      ErrorSlot lookupErr;
      const bool found = ehfa_EntryPeek(reader, EHFA_PATH_PEEK, (":P:" + n).c_str(), &lookupErr) != nullptr;
      EXPECT_EQ(std::find(held.begin(), held.end(), n) != held.end(), found) << n;
      if (c.after.empty()) {
        EXPECT_TRUE(lookupErr) << n;
      }
    }
    ErrorSlot closeErr;
    ehfa_FileClose(reader, &closeErr);
  }
}

// Lookups by name answered from the siblings a walk went over give what the file answers without
// the walk: the first sibling of a name, and none for a name stored as bytes rather than text
// (another program's SQL), which no lookup by name finds.
// Another handle deletes the entry this one stands on (or its parent): the entry is no longer
// found, and nothing is written below it, where no walk would ever reach it.
TEST_F(EhfaTest, AnEntryAnotherHandleDeletedIsNeitherFoundNorWrittenUnder) {
  const std::string name = Path("deleted.img");
  struct Case {
    const char *deleted; // deleted by the other handle while this one stands on :P:C
    int32_t code;        // then a seek (write = false) or a new entry placed by the code
    bool write;
  };
  const Case cases[] = {
      {":P:C", EHFA_CURRENT, false},    {":P:C", EHFA_CURRENT_ENTRY, false}, {":P:C", EHFA_CHILD, false},
      {":P:C", EHFA_LAST_CHILD, false}, {":P", EHFA_CURRENT, false},         {":P:C", EHFA_CHILD, true},
      {":P:C", EHFA_LAST_CHILD, true},  {":P", EHFA_CHILD, true},
      // A walk from the deleted entry is not at its end: the step reports why it cannot be made.
      {":P:C", EHFA_NEXT, false},       {":P:C", EHFA_FIRST_CHILD, false},   {":P:C", EHFA_FOLLOWING, false},
      {":P", EHFA_PARENT, false},       {":P", EHFA_NEXT_OF, false},         {":P", EHFA_CHILD_OF, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.deleted) + " code " + std::to_string(c.code) + (c.write ? " write" : " seek"));
    ehfa_FileClose(NewFileWithEntries(name, "P", "t", "C", "t"), nullptr);
    Ehfa_File *walker = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
    Ehfa_File *other = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
    ASSERT_NE(nullptr, walker);
    ASSERT_NE(nullptr, other);
    Seek(walker, ":P:C");
    Seek(other, c.deleted);
    ASSERT_EQ(0, ehfa_EntryDelete(other, nullptr));
    ErrorSlot err;
    ehfa_FileFlush(other, &err);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_NE(0, ehfa_EntryCurrentHasNext(walker));
    EXPECT_NE(0, ehfa_EntryCurrentHasPrev(walker));
    EXPECT_NE(0, ehfa_EntryCurrentHasChild(walker));
    if (c.write) {
      EXPECT_EQ(nullptr, ehfa_EntryWrite(walker, nullptr, "N", "t", c.code, &err));
      EXPECT_TRUE(err);
    } else {
      EXPECT_EQ(nullptr, ehfa_EntrySeek(walker, c.code, nullptr, &err));
      EXPECT_TRUE(err);
    }
    ehfa_FileClose(walker, &err);
    EXPECT_FALSE(err) << err.Message();
    ehfa_FileClose(other, nullptr);
    // Every entry of the file is in its tree.
    Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(nullptr, ehfa_EntrySeek(f, EHFA_PATH, ":P:C:N", nullptr));
    ehfa_FileClose(f, nullptr);
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM entry e WHERE e.parent IS NOT NULL AND "
                                                "NOT EXISTS (SELECT 1 FROM entry p WHERE p.id = e.parent)",
                                            -1, &stmt, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
    EXPECT_EQ(0, sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}

// An entry made after a delete never takes the place of the deleted one: a position saved on the
// deleted entry, or another handle standing on it, gets a report rather than the new entry, also
// when the newest entry was deleted and the file was closed between the delete and the write.
TEST_F(EhfaTest, ADeletedEntryIsNotFoundAgainInAnEntryMadeAfterIt) {
  const std::string name = Path("reused.img");
  struct Case {
    const char *label;
    const char *deleted;  // the entry deleted (and saved or stood on before)
    bool reopen;          // the deleting handle is closed and the file reopened before the write
  };
  const Case cases[] = {
      {"newest child", ":P:C", false},
      {"subtree with the newest entry", ":P", false},
      {"newest child, written after reopening", ":P:C", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ehfa_FileClose(NewFileWithEntries(name, "P", "t", "C", "t"), nullptr);
    Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
    Ehfa_File *walker = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, walker);
    Seek(walker, c.deleted);
    Seek(f, c.deleted);
    Ehfa_EntryPosition *saved = ehfa_EntryPositionGet(f, nullptr);
    ASSERT_NE(nullptr, saved);
    ASSERT_EQ(0, ehfa_EntryDelete(f, nullptr));
    if (c.reopen) {
      ehfa_EntryPositionFree(saved);
      ehfa_FileClose(f, nullptr);
      f = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
      ASSERT_NE(nullptr, f);
      saved = nullptr;
    }
    ASSERT_NE(nullptr, ehfa_EntryWrite(f, ":", "N", "t", EHFA_CHILD, nullptr));
    ErrorSlot err;
    if (saved) {
      EXPECT_EQ(-1, ehfa_EntryPositionSet(f, saved, &err));
      const std::string gone = "The saved entry of " + name + " no longer exists";
      EXPECT_TRUE(Reported(err, "ehfa_EntryPositionSet", 3, gone.c_str()));
      EXPECT_EQ(":N", Current(f));
      ehfa_EntryPositionFree(saved);
    }
    ehfa_FileFlush(f, &err);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(nullptr, ehfa_EntrySeek(walker, EHFA_CURRENT, nullptr, &err));
    EXPECT_TRUE(err);
    EXPECT_NE(":N", Current(walker));
    ehfa_FileClose(walker, nullptr);
    ehfa_FileClose(f, nullptr);
  }
}

TEST_F(EhfaTest, LookupsAfterAWalkAnswerAsTheFileDoes) {
  const std::string name = Path("walked.img");
  Ehfa_File *w = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Write(w, ":", "P", 3, 0);
  for (const auto &[child, value] : std::vector<std::pair<const char *, int32_t>>{
           {"a", 1}, {"b", 2}, {"a", 3}, {"bytes", 4}, {"c", 5}, {"b", 6}})
    Write(w, nullptr, child, value == 1 ? 3 : 1, value);
  ehfa_FileClose(w, nullptr);
  Sql(name, "UPDATE entry SET name = CAST('x' AS BLOB) WHERE name = 'bytes'");
  const std::vector<std::string> names{"a", "b", "c", "x", "bytes", "d", ""};
  auto lookups = [&](bool walkFirst) {
    Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
    EXPECT_NE(nullptr, f);
    std::vector<int32_t> values;
    if (!f) return values;
    if (walkFirst) {
      EXPECT_EQ(6, ChildCount(f, ":P"));
    }
    for (const std::string &n : names) values.push_back(Read(f, nullptr, (":P:" + n).c_str(), EHFA_PATH_PEEK));
    ehfa_FileClose(f, nullptr);
    return values;
  };
  const std::vector<int32_t> expected{1, 2, 5, -1, -1, -1, 0}; // "" names :P itself
  EXPECT_EQ(expected, lookups(false));
  EXPECT_EQ(expected, lookups(true));
}

// The records a walk hands out are those of the entries' rows, read with the siblings after the
// one stepped to: names (text or not), types, times and data sizes (none, empty, on overflow
// pages), the same from the first walk and from what it kept.
TEST_F(EhfaTest, RecordsOfAWalkAreThoseOfTheEntriesRows) {
  struct Row {
    const char *name, *set;  // the child written, and its row as SQL then sets it
    const char *shown, *type; // the record's name and type
    double time;
    int32_t size;
  };
  const Row rows[] = {
      {"a", "type = 'Num', mtime = 1000.25, data = X'01020304'", "a", "Num", 1000.25, 4},
      {"b", "type = '', mtime = 2000.5, data = NULL", "b", "", 2000.5, 0},
      {"c", "type = 'T3', mtime = 3, data = X''", "c", "T3", 3, 0},
      {"d", "name = CAST('bn' AS BLOB), type = 'a type name past the room of a short string', mtime = 4.75, "
            "data = zeroblob(200000)", "bn", "a type name past the room of a short string", 4.75, 200000},
      {"e", "type = 'Num', mtime = -5.5, data = X'00'", "e", "Num", -5.5, 1},
  };
  const std::string name = Path("rows.img");
  Ehfa_File *w = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Write(w, ":", "P", 3, 0);
  for (const Row &row : rows) Write(w, ":P", row.name, EHFA_LAST_CHILD, 1);
  ehfa_FileClose(w, nullptr);
  for (const Row &row : rows)
    Sql(name, (std::string("UPDATE entry SET ") + row.set + " WHERE name = '" + row.name + "'").c_str());
  Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  for (const char *walk : {"first", "again"}) {
    SCOPED_TRACE(walk);
    Seek(f, ":P");
    std::size_t at = 0;
    for (Ehfa_Entry *e = ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, nullptr); e;
         e = ehfa_EntrySeek(f, EHFA_NEXT, nullptr, nullptr), ++at) {
      ASSERT_LT(at, std::size(rows));
      const Row &row = rows[at];
      EXPECT_STREQ(row.shown, e->name) << row.name;
      EXPECT_STREQ(row.type, e->type) << row.name;
      EXPECT_EQ(row.time, e->modTime) << row.name;
      EXPECT_EQ(row.size, e->dataSize) << row.name;
    }
    EXPECT_EQ(std::size(rows), at);
  }
  ehfa_FileClose(f, nullptr);
}

// Each entry has one record for the open file: a walk hands out the record it handed out before
// for the same entry, whether it comes from what the file kept or after that was dropped (another
// handle committed, the handle's own write began), and the records handed out stay readable.
TEST_F(EhfaTest, AnEntryKeepsItsOneRecordWhenWhatWasKeptIsDropped) {
  const std::string name = Path("records.img");
  Ehfa_File *w = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Write(w, ":", "P", 3, 0);
  for (int32_t i = 0; i < 100; ++i) Write(w, nullptr, ("c" + std::to_string(i)).c_str(), i ? 1 : 3, i);
  ehfa_FileClose(w, nullptr);
  Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  const auto walk = [&] {
    std::vector<Ehfa_Entry *> records;
    Seek(f, ":P");
    for (Ehfa_Entry *e = ehfa_EntrySeek(f, EHFA_FIRST_CHILD, nullptr, nullptr); e;
         e = ehfa_EntrySeek(f, EHFA_NEXT, nullptr, nullptr))
      records.push_back(e);
    return records;
  };
  const std::vector<Ehfa_Entry *> first = walk();
  ASSERT_EQ(100u, first.size());
  const auto same = [&](const std::vector<Ehfa_Entry *> &records) {
    ASSERT_EQ(first.size(), records.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(first[i], records[i]) << i;
      EXPECT_STREQ(("c" + std::to_string(i)).c_str(), first[i]->name) << i;
    }
  };
  {
    SCOPED_TRACE("from what was kept");
    same(walk());
  }
  {
    SCOPED_TRACE("after another handle committed");
    Ehfa_File *other = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    Write(other, ":", "Q", 3, 1);
    ehfa_FileClose(other, nullptr);
    same(walk());
    EXPECT_EQ(first[42], ehfa_EntryPeek(f, EHFA_PATH_PEEK, ":P:c42", nullptr));
  }
  {
    SCOPED_TRACE("inside the handle's own write");
    ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 3, 0, 0));
    Write(f, ":", "R", 3, 2);
    EXPECT_EQ(first[7], ehfa_EntryPeek(f, EHFA_PATH_PEEK, ":P:c7", nullptr));
    same(walk());
    ASSERT_EQ(0, ehfa_FileChange(f, nullptr, 3, 1, 0));
    same(walk());
  }
  ehfa_FileClose(f, nullptr);
}

// Lookups by name among many siblings give the first sibling of that name, or none, whether the
// file answers them one by one or from the names it went on to read in their order (up to a name
// it has read, a name it has not met names no sibling).
TEST_F(EhfaTest, LookupsByNameAmongManySiblingsFindTheFirstOfTheName) {
  const std::string name = Path("many.img");
  Ehfa_File *w = ehfa_FileCreate(name.c_str(), nullptr, nullptr);
  Write(w, ":", "P", 3, 0);
  char child[16];
  // n0000 ... n0999, then n0000 ... n0499 again (found only as the first of the name).
  for (int32_t i = 0; i < 1500; ++i) {
    std::snprintf(child, sizeof child, "n%04d", i % 1000);
    Write(w, nullptr, child, i ? 1 : 3, i);
  }
  ehfa_FileClose(w, nullptr);
  Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  ASSERT_NE(nullptr, f);
  // From the last names down, each with a name between it and the next that is no sibling's.
  for (int32_t k = 1100; k >= 0; --k)
    for (const char *suffix : {"", "x"}) {
      std::snprintf(child, sizeof child, "n%04d%s", k, suffix);
      const std::string path = std::string(":P:") + child;
      const int32_t expected = k < 1000 && !*suffix ? k : -1;
      EXPECT_EQ(expected >= 0, ehfa_EntryPeek(f, EHFA_PATH_PEEK, path.c_str(), nullptr) != nullptr) << path;
      EXPECT_EQ(expected, Read(f, nullptr, path.c_str(), EHFA_PATH)) << path;
    }
  ehfa_FileClose(f, nullptr);
}

// A file written before the index of sibling names existed reads and takes new entries.
TEST_F(EhfaTest, FilesFromBeforeTheNameIndexStillReadAndGrow) {
  const std::string name = Path("before.img");
  WriteText(name, ReadText(std::string(TAVIRON_TEST_DATA_DIR) + "/layers_before_sibling_index.img"));
  std::vector<std::string> expected;
  for (int i = 1; i <= 50; ++i) expected.push_back((i < 10 ? "s0" : "s") + std::to_string(i));
  for (const char *mode : {"r", "r+"}) {
    SCOPED_TRACE(mode);
    Ehfa_File *f = ehfa_FileOpen(name.c_str(), mode, nullptr, nullptr);
    ASSERT_NE(nullptr, f);
    std::vector<std::string> names;
    Seek(f, ":Siblings");
    for (Ehfa_Entry *e = ehfa_EntrySeek(f, 5, nullptr, nullptr); e; e = ehfa_EntrySeek(f, 1, nullptr, nullptr))
      names.push_back(e->name);
    EXPECT_EQ(expected, names);
    EXPECT_EQ(25, Read(f, nullptr, ":Siblings:s25", 8));
    Seek(f, ":Siblings:s25");
    EXPECT_NE(nullptr, ehfa_EntrySeek(f, 13, "s40", nullptr)); // next sibling of that name
    EXPECT_EQ(":Siblings:s40", Current(f));
    ehfa_FileClose(f, nullptr);
  }
  Ehfa_File *f = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr);
  Seek(f, ":Siblings:s25");
  Write(f, nullptr, "s25b", 1, 251);
  ehfa_FileClose(f, nullptr);
  f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr);
  EXPECT_EQ(251, Read(f, nullptr, ":Siblings:s25b", 8));
  Seek(f, ":Siblings:s25b");
  ASSERT_NE(nullptr, ehfa_EntrySeek(f, 1, nullptr, nullptr));
  EXPECT_EQ(":Siblings:s26", Current(f));
  ehfa_FileClose(f, nullptr);
}

} // namespace
