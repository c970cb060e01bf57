// Projection designs, the projection package, and map-information and projection nodes of
// hierarchical files.
#include "eprj.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "ehfa.h"
#include "emif.h"
#include "emsc.h"
#include "hfa_testing.h"
#include "projection_reference.h"
#include "taviron_testing.h"

namespace {

using taviron::lower::testing::Sql;
using taviron::lower::testing::Current;

// Builds the record through the library's own setters, so the names, corners and size are heap
// blocks the record owns. The caller releases the result with eprj_MapInfoFree. No error report is
// taken here, so a failing setter would surface later as a mismatch in the test.
Eprj_MapInfo *MapInfo(const char *projection, double ulx, double uly, double lrx, double lry,
                      double width, double height, const char *units) {
  // A null argument asks for no error report, here and in the setter calls below.
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(info, projection, nullptr);
  eprj_MapInfoUpperLeftCenterSet(info, ulx, uly, nullptr);
  eprj_MapInfoLowerRightCenterSet(info, lrx, lry, nullptr);
  eprj_MapInfoPixelSizeSet(info, width, height, nullptr);
  eprj_MapInfoUnitsSet(info, units, nullptr);
  return info;
}

// UTM zone 32 on WGS 84 with its datum, every parameter set.
Eprj_ProParameters *Utm() {
  Eprj_ProParameters *p = projection_test::Parameters(1, 32, {}, "WGS 84", "WGS 84");
  // The values run from -1 at index 0 through 0 at index 8 to 0.75 at index 14. Steps of 0.125 are
  // exact in binary floating point, so the values can be compared with plain equality after a
  // round trip. The loop relies on the parameter array holding at least 15 elements.
  for (int i = 0; i < 15; ++i) p->proParams.data[i] = i * 0.125 - 1;
  return p;
}

// Compares two records first through eprj_MapInfosEqual and then field by field, so the result
// doesn't hang on how strictly that function compares. An ASSERT that fails here ends this helper
// but not the calling test, which goes on to its next statement.
void ExpectSameMapInfo(const Eprj_MapInfo *a, const Eprj_MapInfo *b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(eprj_MapInfosEqual(a, b, nullptr), 1);
  EXPECT_EQ(a->proName.count, b->proName.count);
  EXPECT_EQ(a->units.count, b->units.count);
  // Pointers to members let one loop body check both corners. A corner must be missing in both
  // records or present in both; when both are missing there is nothing further to compare.
  for (auto part : {&Eprj_MapInfo::upperLeftCenter, &Eprj_MapInfo::lowerRightCenter}) {
    ASSERT_EQ(a->*part == nullptr, b->*part == nullptr);
    if (a->*part) {
      EXPECT_EQ((a->*part)->x, (b->*part)->x);
      EXPECT_EQ((a->*part)->y, (b->*part)->y);
    }
  }
  ASSERT_EQ(a->pixelSize == nullptr, b->pixelSize == nullptr);
  if (a->pixelSize) {
    EXPECT_EQ(a->pixelSize->width, b->pixelSize->width);
    EXPECT_EQ(a->pixelSize->height, b->pixelSize->height);
  }
}

// Works like ExpectSameMapInfo: the library's own comparison first, then exact values, so that
// rounding in a stored double would show.
void ExpectSameParameters(const Eprj_ProParameters *a, const Eprj_ProParameters *b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(eprj_ProParametersEqual(a, b, nullptr), 1);
  EXPECT_EQ(a->proType, b->proType);
  // The counts must agree before the loop, because the loop indexes b up to the count of a.
  ASSERT_EQ(a->proParams.count, b->proParams.count);
  for (int i = 0; i < a->proParams.count; ++i) EXPECT_EQ(a->proParams.data[i], b->proParams.data[i]);
  EXPECT_EQ(a->proSpheroid.eSquared, b->proSpheroid.eSquared);
  EXPECT_EQ(a->proSpheroid.datum.type, b->proSpheroid.datum.type);
  ASSERT_EQ(a->proSpheroid.datum.params.count, b->proSpheroid.datum.params.count);
  for (int i = 0; i < a->proSpheroid.datum.params.count; ++i)
    EXPECT_EQ(a->proSpheroid.datum.params.data[i], b->proSpheroid.datum.params.data[i]);
  EXPECT_EQ(a->proSpheroid.datum.gridname.count, b->proSpheroid.datum.gridname.count);
}

// Adds to the temporary-folder fixture the steps the node tests share: creating a file with a
// small entry tree, closing and reopening it, and moving to an entry by path.
class EprjStoreTest : public taviron::testing::FolderTest {
protected:
  // A new file holding the data-less entries ":Layer" and ":Layer:Band".
  Ehfa_File *NewFile(const std::string &name) {
    return taviron::lower::testing::NewFileWithEntries(Path(name), "Layer", "Layer_Type", "Band", "Band_Type");
  }
  // Closes the given handle and opens the same file again, so that what follows is read from
  // storage and not from the old handle's memory. The old pointer is dead afterwards, so callers
  // assign the result back to it. A failed open is recorded by EXPECT and null is returned, since
  // ASSERT can't be used in a function that returns a value.
  Ehfa_File *Reopen(Ehfa_File *f, const char *mode = "r") {
    // The name is copied before the close because it is read through the handle that is about to
    // be closed.
    const std::string name = f->fileName;
    ehfa_FileClose(f, nullptr);
    Ehfa_File *g = ehfa_FileOpen(name.c_str(), mode, nullptr, nullptr, 0);
    EXPECT_NE(g, nullptr);
    return g;
  }
  // Makes the entry at the path the current one, which the later calls with a null path start
  // from. A failed seek ends just this helper, and the test carries on from wherever the file then
  // stands.
  static void Seek(Ehfa_File *f, const char *path) {
    ASSERT_NE(ehfa_EntrySeek(f, EHFA_PATH, path, nullptr), nullptr) << path;
  }

};

// ---- designs and the package ----

TEST(EprjDesigns, EachDesignMatchesItsRecord) {
  // Zeroed, so the first eprj_Init finds no projection package in it and has to create one.
  Eint_InitToolkitData init{};
  Eerr_ErrorReport *err = nullptr;
  ASSERT_EQ(eprj_Init(&init, &err), 0);
  ASSERT_NE(init.projectionData, nullptr);
  ASSERT_NE(init.projectionDataFree, nullptr);
  // The init record carries the package as an untyped pointer, so the cast is needed to reach the
  // dictionary that holds the designs.
  const Emif_Dictionary *dictionary = static_cast<Eprj_PackageData *>(init.projectionData)->dictionary;
  // Pairs a design name with the size and member offsets the compiler gives the matching C
  // structure. The offsets are listed in the order of the design's fields.
  struct Case {
    const char *name;
    std::size_t size;
    std::vector<int32_t> offsets;
  };
  const Case cases[] = {
      {"Eprj_Coordinate", sizeof(Eprj_Coordinate), {offsetof(Eprj_Coordinate, x), offsetof(Eprj_Coordinate, y)}},
      {"Eprj_Size", sizeof(Eprj_Size), {offsetof(Eprj_Size, width), offsetof(Eprj_Size, height)}},
      {"Eprj_MapInfo",
       sizeof(Eprj_MapInfo),
       {offsetof(Eprj_MapInfo, proName), offsetof(Eprj_MapInfo, upperLeftCenter),
        offsetof(Eprj_MapInfo, lowerRightCenter), offsetof(Eprj_MapInfo, pixelSize),
        offsetof(Eprj_MapInfo, units)}},
      {"Eprj_Datum",
       sizeof(Eprj_Datum),
       {offsetof(Eprj_Datum, datumname), offsetof(Eprj_Datum, type), offsetof(Eprj_Datum, params),
        offsetof(Eprj_Datum, gridname)}},
      {"Eprj_Spheroid",
       sizeof(Eprj_Spheroid),
       {offsetof(Eprj_Spheroid, sphereName), offsetof(Eprj_Spheroid, a), offsetof(Eprj_Spheroid, b),
        offsetof(Eprj_Spheroid, eSquared), offsetof(Eprj_Spheroid, radius),
        offsetof(Eprj_Spheroid, datum)}},
      {"Eprj_ProParameters",
       sizeof(Eprj_ProParameters),
       {offsetof(Eprj_ProParameters, proType), offsetof(Eprj_ProParameters, proNumber),
        offsetof(Eprj_ProParameters, proName), offsetof(Eprj_ProParameters, proZone),
        offsetof(Eprj_ProParameters, proParams), offsetof(Eprj_ProParameters, proSpheroid)}},
  };
  for (const Case &c : cases) {
    const Emif_Design *design = emif_FindDesignByName(dictionary, c.name, nullptr);
    ASSERT_NE(design, nullptr) << c.name;
    // Both the total size and the member offsets are handed over, so adding, moving or resizing a
    // member in the structure without changing its design makes this fail. The number of offsets
    // counts too: Eprj_Coordinate passes 2 and Eprj_Spheroid passes 6.
    EXPECT_TRUE(emif_DesignMatchesLayout(design, static_cast<int32_t>(c.size), c.offsets.data(),
                                         static_cast<int32_t>(c.offsets.size())))
        << c.name;
  }
  // A second initialisation keeps the package as it is.
  void *data = init.projectionData;
  EXPECT_EQ(eprj_Init(&init, &err), 0);
  EXPECT_EQ(init.projectionData, data);
  init.projectionDataFree(init.projectionData);
}

TEST(EprjDesigns, InitReportsANullRecordAndSurvivesEveryAllocationFailure) {
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(eprj_Init(nullptr, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "eprj_Init");
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);

  // Declared outside the callbacks because the attempt fills it and the cleanup after a success
  // frees from it.
  Eint_InitToolkitData init{};
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // Each attempt must start from an empty record. eprj_Init keeps a package it finds already
        // there, so a pointer left from an earlier attempt would let it succeed without allocating
        // anything.
        init = {};
        if (eprj_Init(&init, e) == 0) return true;
        // A failed initialisation must not leave a half-built package behind, as the caller would
        // have no way to tell it from a finished one.
        EXPECT_EQ(init.projectionData, nullptr);
        return false;
      },
      [&] { init.projectionDataFree(init.projectionData); }, {.limit = 500});
}

TEST(EprjDesigns, DefineNeedsADictionaryAndRefusesAConflictingDesign) {
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(eprj_MapInfoDesignDefine(nullptr, &err), nullptr);
  ASSERT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  Emif_Dictionary *dictionary = emif_DictionaryCreate(nullptr);
  // Plants a different design under the name of one that the projection parameters are built from.
  // Defining the parameters then meets a clash and has to fail with code 3 instead of adopting the
  // planted design.
  ASSERT_NE(emif_DesignCreate(dictionary, "Eprj_Spheroid", nullptr, 14, "a", 0), nullptr);
  EXPECT_EQ(eprj_ProParametersDesignDefine(dictionary, &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->reporter, "eprj_ProParametersDesignDefine");
  EXPECT_EQ(err->code, 3);
  eerr_DeleteErrorReportEx(&err);
  // The map-information designs are independent of it and define twice to the same design.
  Emif_Design *first = eprj_MapInfoDesignDefine(dictionary, nullptr);
  ASSERT_NE(first, nullptr);
  // Comparing pointers shows that the second call hands back the existing design and not an equal
  // second one.
  EXPECT_EQ(eprj_MapInfoDesignDefine(dictionary, nullptr), first);
  emif_DictionaryDelete(dictionary, nullptr);
}

// ---- nodes ----

TEST_F(EprjStoreTest, MapInfoAndParametersReadBackAfterReopening) {
  // The records in the cases are owned by the test. They are reused as the expected values after
  // each read and freed in a separate loop at the end.
  struct Case {
    const char *label;
    Eprj_MapInfo *info;
  };
  // Starts as a complete record, from which the lower right corner and the name are then taken
  // away. The pointer is set to null after the free so that eprj_MapInfoFree doesn't release the
  // same block twice.
  Eprj_MapInfo *partial = MapInfo("", 10.5, 20.5, 0, 0, 1, 1, "other");
  emsc_HeapFree(partial->lowerRightCenter); // a missing part stays missing
  partial->lowerRightCenter = nullptr;
  eprj_CharStrCreate(nullptr, &partial->proName, nullptr); // and an empty name empty
  const Case cases[] = {
      {"utm", MapInfo("UTM", 500000.5, 4649775.5, 509999.5, 4640000.5, 30, 30, "meters")},
      {"geographic", MapInfo("Geographic (Lat/Lon)", -120.25, 45.75, -119.5, 45.0, 0.00025, 0.00025, "dd")},
      {"partial", partial},
  };
  Eprj_ProParameters *utm = Utm();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    Ehfa_File *f = NewFile(std::string(c.label) + ".img");
    Eerr_ErrorReport *err = nullptr;
    // The call sequence of layers and AOI members: each node below the entry, climbing back after.
    Seek(f, ":Layer:Band");
    ASSERT_EQ(eprj_ProParametersWrite(f, nullptr, utm, &err), 0) << (err ? err->message : "");
    EXPECT_EQ(Current(f), ":Layer:Band:Projection");
    // A write with a null path puts the node below the current entry and leaves that node current.
    // Without climbing back from Projection to Band, the next write would create Map_Info below
    // Projection.
    ASSERT_NE(ehfa_EntrySeek(f, EHFA_PARENT, nullptr, nullptr), nullptr);
    ASSERT_EQ(eprj_MapInfoWrite(f, nullptr, c.info, &err), 0) << (err ? err->message : "");
    EXPECT_EQ(Current(f), ":Layer:Band:Map_Info");
    // With a path the node goes below that entry.
    ASSERT_EQ(eprj_MapInfoWrite(f, ":Layer", c.info, &err), 0);
    // The path is resolved from the root: the file stood on ":Layer:Band:Map_Info" before the
    // call, yet the node lands directly below Layer.
    EXPECT_EQ(Current(f), ":Layer:Map_Info");

    f = Reopen(f);
    ASSERT_NE(f, nullptr);
    Seek(f, ":Layer:Band");
    // With a null record the reader allocates one, which the test must free. As with writing, the
    // node that was read becomes the current entry.
    Eprj_ProParameters *p = eprj_ProParametersRead(f, nullptr, nullptr, 0, &err);
    ExpectSameParameters(p, utm);
    EXPECT_EQ(Current(f), ":Layer:Band:Projection");
    ASSERT_NE(ehfa_EntrySeek(f, EHFA_PARENT, nullptr, nullptr), nullptr);
    Eprj_MapInfo *info = eprj_MapInfoRead(f, nullptr, nullptr, 0, &err);
    ExpectSameMapInfo(info, c.info);
    EXPECT_EQ(Current(f), ":Layer:Band:Map_Info");
    // Into given records: their old contents are replaced (and freed).
    Eprj_MapInfo *given = MapInfo("Old", 1, 2, 3, 4, 5, 6, "feet");
    // A read into a given record returns that same pointer on success, so there is one record to
    // free and not two.
    ASSERT_EQ(eprj_MapInfoRead(f, ":Layer", given, 0, &err), given);
    ExpectSameMapInfo(given, c.info);
    EXPECT_EQ(Current(f), ":Layer:Map_Info");
    // The old record holds another name and an array of 3 elements. The read has to replace those
    // blocks and not just fill them, since the count must come back equal to that of the written
    // parameters.
    Eprj_ProParameters *old = eprj_ProParametersCreate(nullptr);
    eprj_CharStrCreate("Mercator", &old->proName, nullptr);
    eprj_DblArrayCreate(3, &old->proParams, nullptr);
    ASSERT_EQ(eprj_ProParametersRead(f, ":Layer:Band", old, 0, &err), old);
    ExpectSameParameters(old, utm);

    eprj_ProParametersFree(&old);
    eprj_MapInfoFree(&given);
    eprj_MapInfoFree(&info);
    eprj_ProParametersFree(&p);
    ehfa_FileClose(f, nullptr);
  }
  for (const Case &c : cases) {
    // The cases are const, while the free function takes the address of the pointer, so it is
    // given a local copy.
    Eprj_MapInfo *info = c.info;
    eprj_MapInfoFree(&info);
  }
  eprj_ProParametersFree(&utm);
}

TEST_F(EprjStoreTest, WritingAgainRewritesTheNode) {
  Ehfa_File *f = NewFile("again.img");
  Eprj_MapInfo *first = MapInfo("UTM", 1, 2, 3, 4, 5, 6, "meters");
  // Differs from the first record in each field, 7 to 12 against 1 to 6 and other texts, so
  // anything left over from the first write would show up in the comparison.
  Eprj_MapInfo *second = MapInfo("State Plane", 7, 8, 9, 10, 11, 12, "feet");
  ASSERT_EQ(eprj_MapInfoWrite(f, ":Layer", first, nullptr), 0);
  ASSERT_EQ(eprj_MapInfoWrite(f, ":Layer", second, nullptr), 0);
  EXPECT_EQ(Current(f), ":Layer:Map_Info");
  // One node, the new content.
  Seek(f, ":Layer:Map_Info");
  // Searching onward from the node just found turns up no further entry of that name, so the
  // second write reused the node instead of adding another beside it.
  EXPECT_EQ(ehfa_EntrySeek(f, EHFA_NEXT_NAMED, "Map_Info", nullptr), nullptr);
  f = Reopen(f);
  Eprj_MapInfo *read = eprj_MapInfoRead(f, ":Layer", nullptr, 0, nullptr);
  ExpectSameMapInfo(read, second);
  eprj_MapInfoFree(&read);
  eprj_MapInfoFree(&first);
  eprj_MapInfoFree(&second);
  ehfa_FileClose(f, nullptr);
}

// A counted string whose count reaches past its text (the record's own functions stop at the
// text's zero) is stored as far as the text goes: the writer never reads past the text's block.
TEST_F(EprjStoreTest, CountsReachingPastTheirTextsStoreTheTexts) {
  Ehfa_File *f = NewFile("counts.img");
  Eprj_MapInfo *info = MapInfo("UTM", 1, 2, 3, 4, 5, 6, "meters");
  Eprj_ProParameters *parameters = Utm();
  // The grid name is filled in so that the null checks below hold for all six strings and each of
  // them is exercised.
  eprj_CharStrCreate("grid.gsb", &parameters->proSpheroid.datum.gridname, nullptr);
  // Returns the strings in a fixed order, the two of the map information first and then the four
  // of the parameters. The texts saved before writing are matched to those read back by this
  // index.
  const auto stringsOf = [](Eprj_MapInfo *i, Eprj_ProParameters *p) {
    return std::vector<Eprj_CharStr *>{&i->proName, &i->units, &p->proName, &p->proSpheroid.sphereName,
                                       &p->proSpheroid.datum.datumname, &p->proSpheroid.datum.gridname};
  };
  std::vector<std::string> texts;
  for (Eprj_CharStr *text : stringsOf(info, parameters)) {
    ASSERT_NE(text->data, nullptr);
    // Copies the text up to its terminating zero, which gives the expected value before the count
    // is falsified.
    texts.emplace_back(text->data);
    // Sets the count to 1048576, far past the few bytes each text occupies. A writer that trusted
    // the count would read beyond the allocated block.
    text->count = 1 << 20;
  }
  Eerr_ErrorReport *err = nullptr;
  ASSERT_EQ(eprj_MapInfoWrite(f, ":Layer", info, &err), 0) << (err ? err->message : "");
  ASSERT_EQ(eprj_ProParametersWrite(f, ":Layer", parameters, &err), 0) << (err ? err->message : "");
  // The simple form takes no path and writes below the current entry. Moving to Band keeps its
  // node apart from the one just written below Layer, so each can be read back on its own.
  Seek(f, ":Layer:Band");
  ASSERT_EQ(eprj_ProParametersWriteSimple(f, 0, parameters), 0);
  f = Reopen(f);
  Eprj_MapInfo *readInfo = eprj_MapInfoRead(f, ":Layer", nullptr, 0, &err);
  Eprj_ProParameters *readParameters = eprj_ProParametersRead(f, ":Layer", nullptr, 0, &err);
  Seek(f, ":Layer:Band");
  Eprj_ProParameters *readSimple = eprj_ProParametersReadSimple(f, 0);
  ASSERT_NE(readInfo, nullptr);
  // Both parameter nodes go through the same checks, each joined with the one map-information
  // record.
  for (Eprj_ProParameters *back : {readParameters, readSimple}) {
    ASSERT_NE(back, nullptr);
    const std::vector<Eprj_CharStr *> read = stringsOf(readInfo, back);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_NE(read[i]->data, nullptr) << texts[i];
      EXPECT_EQ(read[i]->data, texts[i]);
      // The stored count includes the terminating zero: "UTM" went in with a count of 1048576 and
      // must come back with 4.
      EXPECT_EQ(read[i]->count, static_cast<int32_t>(texts[i].size() + 1)) << texts[i];
    }
  }
  eprj_MapInfoFree(&readInfo);
  eprj_ProParametersFree(&readParameters);
  eprj_ProParametersFree(&readSimple);
  eprj_MapInfoFree(&info);
  eprj_ProParametersFree(&parameters);
  ehfa_FileClose(f, nullptr);
}

TEST_F(EprjStoreTest, SimpleFormsKeepTheCallerOnItsEntryAndReadSequentially) {
  Ehfa_File *f = NewFile("simple.img");
  Eprj_ProParameters *utm = Utm();
  // A parameter node written after it, then a return to the parent: the same with or without.
  Seek(f, ":Layer");
  // Writing a child makes it the current entry, and that is where the simple writer puts its node.
  ASSERT_NE(ehfa_EntryWrite(f, nullptr, "GridTic Info", "Info_Type", EHFA_CHILD, nullptr), nullptr);
  ASSERT_EQ(eprj_ProParametersWriteSimple(f, 0, utm), 0);
  // Unlike eprj_ProParametersWrite, the simple form returns to the entry it was called on instead
  // of staying on the new node.
  EXPECT_EQ(Current(f), ":Layer:GridTic Info");
  // One step up is therefore enough to reach Layer, which makes Plain Info a sibling of GridTic
  // Info.
  ASSERT_NE(ehfa_EntrySeek(f, EHFA_PARENT, nullptr, nullptr), nullptr);
  ASSERT_NE(ehfa_EntryWrite(f, nullptr, "Plain Info", "Info_Type", EHFA_CHILD, nullptr), nullptr);
  // A null file or null parameters give -1, and the current entry checked below has not moved.
  EXPECT_EQ(eprj_ProParametersWriteSimple(nullptr, 0, utm), -1);
  EXPECT_EQ(eprj_ProParametersWriteSimple(f, 0, nullptr), -1);
  EXPECT_EQ(Current(f), ":Layer:Plain Info");
  f = Reopen(f);

  // Sequential reading: the node follows its entry in file order and reading it moves there.
  Seek(f, ":Layer:GridTic Info");
  // Looks at the following entry without moving to it; the read just below still has to start from
  // GridTic Info.
  Ehfa_Entry *next = ehfa_EntryPeek(f, EHFA_FOLLOWING, nullptr, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->name, "Projection");
  Eprj_ProParameters *p = eprj_ProParametersReadSimple(f, 0);
  ExpectSameParameters(p, utm);
  EXPECT_EQ(Current(f), ":Layer:GridTic Info:Projection");
  eprj_ProParametersFree(&p);
  // The other reader finds the same node.
  Seek(f, ":Layer:GridTic Info");
  p = eprj_ProParametersRead(f, nullptr, nullptr, 0, nullptr);
  ExpectSameParameters(p, utm);
  eprj_ProParametersFree(&p);
  // Without a node nothing is read and nothing moves.
  Seek(f, ":Layer:Plain Info");
  EXPECT_EQ(eprj_ProParametersReadSimple(f, 0), nullptr);
  EXPECT_EQ(Current(f), ":Layer:Plain Info");
  EXPECT_EQ(eprj_ProParametersReadSimple(nullptr, 0), nullptr);
  eprj_ProParametersFree(&utm);
  ehfa_FileClose(f, nullptr);
}

TEST_F(EprjStoreTest, FailuresReportAndLeaveEntryAndRecordAlone) {
  Ehfa_File *f = NewFile("bad.img");
  Eprj_MapInfo *info = MapInfo("UTM", 1, 2, 3, 4, 5, 6, "meters");
  ASSERT_EQ(eprj_MapInfoWrite(f, ":Layer:Band", info, nullptr), 0);
  // The second node has the expected name but another type. The type also keeps it out of the SQL
  // update below, so the two nodes fail for different reasons.
  ASSERT_NE(ehfa_EntryWrite(f, ":Layer", "Map_Info", "Something_Else", EHFA_CHILD, nullptr), nullptr);
  // The file is closed first, so the SQL statement changes it while the library doesn't have it
  // open.
  ehfa_FileClose(f, nullptr);
  // Replaces the stored map information below Band with five bytes that don't form a complete
  // record. The entry itself stays, so the node is still found and the failure comes from its
  // content.
  Sql(Path("bad.img"), "UPDATE entry SET data = X'0500000041' WHERE name = 'Map_Info' AND type = 'Eprj_MapInfo'");
  f = ehfa_FileOpen(Path("bad.img").c_str(), "r", nullptr, nullptr, 0);
  ASSERT_NE(f, nullptr);

  // Separates the two kinds of failure by code: 4 when the node exists but can't be read as map
  // information, 3 when the node or its parent entry isn't there.
  struct Case {
    const char *label;
    const char *path;
    int32_t code;
  };
  const Case cases[] = {
      {"corrupt record", ":Layer:Band", 4},
      {"node of another design", ":Layer", 4},
      {"no node", ":", 3},
      {"no entry", ":Missing", 3},
  };
  Eprj_MapInfo *given = MapInfo("Kept", 9, 9, 9, 9, 9, 9, "feet");
  // A separate copy to compare with, since the given record is passed to each failing read and
  // must come back unchanged.
  Eprj_MapInfo *copy = eprj_MapInfoCopy(given, nullptr, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from the same entry, so the check after the read shows that a failure part
    // of the way along the path puts the position back.
    Seek(f, ":Layer:Band");
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(eprj_MapInfoRead(f, c.path, given, 0, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err->reporter, "eprj_MapInfoRead");
    EXPECT_EQ(err->code, c.code);
    eerr_DeleteErrorReportEx(&err);
    EXPECT_EQ(Current(f), ":Layer:Band");
    ExpectSameMapInfo(given, copy);
    // No projection node was written to this file, so this read has to fail for each of the paths.
    // Just the presence of a report is checked, as the code is not the point here.
    EXPECT_EQ(eprj_ProParametersRead(f, c.path, nullptr, 0, &err), nullptr);
    EXPECT_NE(err, nullptr);
    eerr_DeleteErrorReportEx(&err);
  }
  // A file open for reading takes no writes; the current entry stays.
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(eprj_MapInfoWrite(f, ":Layer", info, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->code, 4);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(Current(f), ":Layer:Band");
  EXPECT_EQ(eprj_ProParametersWriteSimple(f, 0, nullptr), -1);
  // A null file is reported with code 1 by the writer and the reader alike, but the writer returns
  // -1 and the reader a null pointer.
  EXPECT_EQ(eprj_MapInfoWrite(nullptr, nullptr, info, &err), -1);
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(eprj_MapInfoRead(nullptr, nullptr, nullptr, 0, &err), nullptr);
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);

  eprj_MapInfoFree(&copy);
  eprj_MapInfoFree(&given);
  eprj_MapInfoFree(&info);
  ehfa_FileClose(f, nullptr);
}

// Every allocation of a read may fail: each failure is reported, leaves the given record and the
// current entry as they were, and leaks nothing.
TEST_F(EprjStoreTest, AReadSurvivesEveryAllocationFailure) {
  const std::string name = Path("sweep.img");
  Eprj_ProParameters *utm = Utm();
  {
    Ehfa_File *f = NewFile("sweep.img");
    ASSERT_EQ(eprj_ProParametersWrite(f, ":Layer", utm, nullptr), 0);
    ehfa_FileClose(f, nullptr);
  }
  // The given record holds a name the stored one doesn't, so a read that failed after changing
  // part of it would differ from the copy taken here.
  Eprj_ProParameters *given = eprj_ProParametersCreate(nullptr);
  eprj_CharStrCreate("Mercator", &given->proName, nullptr);
  Eprj_ProParameters *copy = eprj_ProParametersCopy(given, nullptr, nullptr);
  // The file is opened afresh for every run. A failed read leaves the given record and the
  // file's position as they were; after a successful run the given record is put back.
  Ehfa_File *f = nullptr;
  // Carries the outcome of the attempt to the finish callback, which needs it to know which state
  // to expect.
  bool succeeded = false;
  taviron::testing::SweepOptions options{.limit = 2000};
  // A fresh handle for each run means that the allocations for loading entries and data happen
  // again, instead of being met from what an earlier run left in memory.
  options.prepare = [&] {
    ASSERT_NE(f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr, 0), nullptr);
    Seek(f, ":Layer");
  };
  // After a success the given record must hold the stored parameters and the file must stand on
  // the node. After a failure both must be as they were before. The first branch needs the record
  // as the read left it, so this has to run before the restoring callback passed below.
  options.finish = [&] {
    if (succeeded) {
      ExpectSameParameters(given, utm);
      EXPECT_EQ(Current(f), ":Layer:Projection");
    } else {
      ExpectSameParameters(given, copy);
      EXPECT_EQ(Current(f), ":Layer");
    }
    ehfa_FileClose(f, nullptr);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        Eprj_ProParameters *read = eprj_ProParametersRead(f, nullptr, given, 0, err);
        succeeded = read != nullptr;
        if (succeeded) {
          // Success must hand back the given record itself, otherwise the newly allocated one
          // would be lost to the test.
          EXPECT_EQ(read, given);
        }
        return succeeded;
      },
      [&] { ASSERT_NE(eprj_ProParametersCopy(copy, given, nullptr), nullptr); }, options);
  eprj_ProParametersFree(&copy);
  eprj_ProParametersFree(&given);
  eprj_ProParametersFree(&utm);
}

} // namespace
